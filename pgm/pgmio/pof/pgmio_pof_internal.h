// Helpers shared by the programming-file readers and writers of this area
// (not exported).
#pragma once

#include <cstdint>
#include <string>

#include "core_messages.h"
#include "pgmio_packet_export.h"
#include "pgmio_support.h"

// Internal errors of the programming-file code name this source.
inline constexpr const char* PGMIO_POF_SOURCE = "pgm/pgmio/pgmio_pof";

// The library's debug line (module "PGMIO") at the given level.
void pgmio_debug_print(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

class BTL_ZIFSTREAM;
// The uncompressed size of a file opened through the compressed stream; 0
// when it cannot be told.
uint64_t pgmio_uncompressed_size(const std::string& path, BTL_ZIFSTREAM& in);

// Writes the bytes to a new file beside path and renames it onto path, so
// that a failed write leaves the earlier file (or none) in place. With
// append the earlier content of path is kept in front of the bytes. False
// when any step fails, errno telling why (nothing is posted).
bool pgmio_replace_file(const std::string& path, const std::string& bytes, bool append = false);

// The partial-reconfiguration mask tags beside PR_MASK and PR_FREEZE_HIGH,
// which a file may hold or leave out.
inline bool pgmio_is_optional_pr_mask_tag(uint16_t tag)
{
    switch (tag) {
        case PGMIO_PTAG_PR_RAM_POWERDOWN_HIGH:
        case PGMIO_PTAG_PR_FREEZE_RAM_HIGH:
        case PGMIO_PTAG_PR_INITIALIZED_BLOCK_RAM:
        case PGMIO_PTAG_PR_ERAM_MASK:
        case PGMIO_PTAG_PR_LUTRAM_HIGH:
        case PGMIO_PTAG_PR_LUTRAM_PREV_HIGH:
        case PGMIO_PTAG_PR_RE_BIDIR_HIGH:
        case PGMIO_PTAG_PR_RE_BIDIR_LOW:
            return true;
        default:
            return false;
    }
}
