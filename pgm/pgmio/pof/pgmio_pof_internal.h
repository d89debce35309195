// Helpers shared by the programming-file readers and writers of this area
// (not exported).
#pragma once

#include <cstdint>
#include <string>

#include "core_messages.h"

// Internal errors of the programming-file code name this source.
#define PGMIO_POF_SOURCE "pgm/pgmio/pgmio_pof"
#define PGMIO_POF_CHECK(cond)                                                              \
    do {                                                                                   \
        if (!(cond)) MSG_INTERNAL_ERROR::report(#cond, "PGMIO", PGMIO_POF_SOURCE, __LINE__); \
    } while (0)
#define PGMIO_POF_FAIL(text) MSG_INTERNAL_ERROR::report(text, "PGMIO", PGMIO_POF_SOURCE, __LINE__)

// The library's debug line (module "PGMIO") at the given level.
void pgmio_debug_print(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Posts and deletes a built message (null is allowed: suppressed messages).
template <class M> void pgmio_post(M* msg)
{
    if (msg == nullptr) return;
    msg->post();
    delete msg;
}

std::string pgmio_lower(std::string text);
std::string pgmio_upper(std::string text);

// Writes the bytes to a new file beside path and renames it onto path, so
// that a failed write leaves the earlier file (or none) in place. With
// append the earlier content of path is kept in front of the bytes. False
// when any step fails (nothing is posted).
bool pgmio_replace_file(const std::string& path, const std::string& bytes, bool append = false);
