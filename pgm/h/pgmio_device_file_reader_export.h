// Reading any programming file into an image and a device: the input
// dispatcher (PGMIO_DEVICE_FILE_READER), the header prechecks
// (PGMIO_POFIO_UTIL_EXPORT), the bitstream-assembler input path and
// programming files handed over in memory (PGMIO_POF_IMAGE_WRITER).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core_fileio.h"

class DIZ_IVOICE;
class PGMIO_BITFIELD;
class PGMIO_FILE_OPTIONS;
class PGMIO_SENSITIVITY_MAP;
class PGMIO_PR_MASK;
class PGMIO_REGION_MASK;

// How the dispatcher reads a file, by its extension.
enum PGMIO_INPUT_GROUP {
    PGMIO_INPUT_UNSUPPORTED = 0,
    PGMIO_INPUT_PACKET = 1,     // packet containers and writeback files
    PGMIO_INPUT_BYTE_CODE = 2,  // STAPL text, byte code, compressed byte code
    PGMIO_INPUT_RAW = 3         // raw binary files
};

struct PGMIO_INPUT_KIND {
    PGMIO_INPUT_GROUP group = PGMIO_INPUT_UNSUPPORTED;
    FIO_EXTENSION_TYPE type = FIO_NO_EXT;  // of the inner extension for ".gz" names
    std::string extension;                 // that extension, lower case, without the dot
    bool compressed_name = false;          // the name ends in ".gz"
};

// The largest programming image any device of the device list takes: the
// largest flash (4 Gbit). A raw binary or byte-code file larger than this
// is refused by its size before it is read.
constexpr uint64_t PGMIO_MAX_DEVICE_IMAGE_BYTES = uint64_t(512) << 20;

// Posts that the file of the kind ("raw binary", "byte-code") is larger than
// any device takes and returns true when its size is above the limit;
// false, nothing posted, otherwise.
bool pgmio_refuse_oversized_file(const std::string& path, uint64_t size, const char* kind);

// The kind of a path: its lower-cased extension, or the one in front of
// ".gz" ("design.sof.gz" is an SRAM object file).
PGMIO_INPUT_KIND pgmio_classify_input(const FIO_PATH& path);

class PGMIO_DEVICE_FILE_READER {
public:
    // Finds the file (also beside the referring chain description or
    // conversion setup file), classifies it and reads it into a new image
    // and its device. The outputs that are not null receive what the read
    // created (the caller deletes it). See the parameters in order:
    // path, file time (set to 0 first), image, device, referrer, device
    // name (copied on success), sensitivity map, quiet, PR mask, short
    // missing-file message, region mask, path found beside a chain
    // description file (required when the referrer is one), reverse the
    // bits of raw inputs, SMSF path for the assembler.
    static bool read_file(const FIO_PATH& path, int64_t* file_time, PGMIO_BITFIELD** image, const DIZ_IVOICE** device,
                          const FIO_PATH& referrer, std::string* device_name = nullptr,
                          PGMIO_SENSITIVITY_MAP** sensitivity_map = nullptr, bool quiet = false,
                          PGMIO_PR_MASK** pr_mask = nullptr, bool short_missing_message = false,
                          PGMIO_REGION_MASK** region_mask = nullptr, FIO_PATH* new_path = nullptr,
                          bool reverse_bits = false, const std::string& smsf_path = std::string());
    // read_file without referrer or optional outputs, messages on.
    static bool read_rbf_file(const FIO_PATH& path, bool reverse_bits, PGMIO_BITFIELD** image);
};

class PGMIO_POFIO_UTIL_EXPORT {
public:
    // The device of a packet-container file from its header and device-name
    // packet only. Sets *device (or null) and the name.
    static bool precheck_pof(const FIO_PATH& path, const DIZ_IVOICE** device, std::string* device_name, bool quiet,
                             bool require_conversion_support);
    // The device of a raw binary file of a secure-device-manager device, as
    // the bitstream assembler tells it.
    static bool precheck_rbf(const FIO_PATH& path, const DIZ_IVOICE** device, std::string* device_name, uint32_t flag);
    // The standard file set of a design (STAPL, byte code, IEEE 1532, SVF and,
    // for configuration-device files, HEX): reads the programming file(s)
    // just written into a chain and writes every requested kind the device
    // supports, adding one report line per file. The file name is the
    // override's when it has one, else the output path's, extended by
    // "_krd" (configuration-device files) or the suffix. True when nothing
    // is requested; else the result of the last file written.
    static bool write_standard_files(const FIO_PATH& output_path, const PGMIO_FILE_OPTIONS& options, bool cfg_files,
                                     bool pof_input, std::vector<std::string>* report, const std::string& suffix,
                                     const FIO_PATH& input_path, const FIO_PATH& output_override);
};

class PGM_CHAIN_ELEMENT;
// Replaces *element by a new element of the named device that takes the
// record data of the source's record-tree entry `index`.
bool pgmio_copy_element_for_device_variant(const PGM_CHAIN_ELEMENT* source, uint32_t index,
                                           const std::string& device_name, PGM_CHAIN_ELEMENT** element);

// Opens an SRAM object, partial mask or writeback file through the bitstream
// assembler: a new image (no configuration bits, the assembler's reader
// handle, programming mode and SLD data) and, for a partial mask file when
// pr_mask is given, an empty mask named "Dummy".
bool pgmio_read_sof_through_bitstream_assembler(const FIO_PATH& path, PGMIO_BITFIELD** image,
                                                const std::string& smsf_path, PGMIO_PR_MASK** pr_mask = nullptr);

// Programming files handed over in memory. An image is a whole packet
// container of the given length; it counts as one only by its complete
// header (kind text "SOF", "POF" or "JIC", zero-padded, in any case, and
// the kind's version), and every read stays inside the length.
class PGMIO_POF_IMAGE_WRITER {
public:
    // FIO_SOF_EXT, FIO_POF_EXT, FIO_JIC_EXT, or 0 (also for null data or a
    // length below the header).
    static FIO_EXTENSION_TYPE get_pof_image_type(const char* data, size_t length);
    static bool is_pof_image(const char* data, size_t length);
    // Checks the image (at most 128 packets, tags up to 65, a terminator of
    // length 2 last, all inside the length) and writes it, up to its
    // terminator, to a new owner-only temporary file. On success *data is
    // replaced by a new[] copy of that file's path; on failure it stays.
    static bool write_pof_image(const char** data, size_t length);
    // Removes a file written by write_pof_image and releases its path.
    static void remove_pof_image(const char* path);
};
