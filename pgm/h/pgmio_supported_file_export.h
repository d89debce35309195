// The output kinds that one device can take for one set of file options:
// the writers of a design's programming files skip the kinds a device does
// not support and warn when such a kind was requested.
#pragma once

#include <cstdint>
#include <string>

class DIZ_IVOICE;
class PGMIO_FILE_OPTIONS;

// Bit numbers of the output kinds in the masks below.
enum PGMIO_OUTPUT_KIND : std::uint32_t {
#define PGMIO_OUTPUT_KIND(bit, name, option) PGMIO_OUTPUT_##name = bit,
#include "pgmio_output_kinds.def"
#undef PGMIO_OUTPUT_KIND
};

class PGMIO_SUPPORTED_FILE {
public:
    // requested_mask: the kinds the options request; supported_mask: those
    // of them that the device's user family allows.
    PGMIO_SUPPORTED_FILE(const DIZ_IVOICE* device, const PGMIO_FILE_OPTIONS* options);

    std::uint32_t supported_mask = 0;
    std::uint32_t requested_mask = 0;
    std::string device_name;
};

// True when the kind is supported; otherwise false, with the warning
// WPGMIO_ILLEGAL_FILE_TYPE_REQUESTED (device name, kind text) when the kind
// was requested.
bool pgmio_check_output_kind(const PGMIO_SUPPORTED_FILE& record, std::uint32_t kind, const std::string& kind_text);
