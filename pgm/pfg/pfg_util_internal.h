// Helpers shared by the sources of PFG_UTIL (private to imggen_common).
#pragma once

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core_messages.h"
#include "pfg_msg.h"
#include "pfg_util.h"

namespace PFG_UT {

inline constexpr const char SOURCE[] = "pgm/pfg/pfg_util";

[[noreturn]] inline void fail(const char* condition, int line)
{
    MSG_INTERNAL_ERROR::report(condition, PFG_COMMON_MODULE, SOURCE, line);
}

// printf-style text of any length.
std::string format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Posts a message a builder made (a suppressed one comes back null).
template <class M>
void post(M* message)
{
    std::unique_ptr<M> owned(message);
    if (owned) owned->post();
}

// The first element of a list, or null.
template <class T>
T* first(const std::vector<T*>& list)
{
    return list.empty() ? nullptr : list.front();
}

// Whether the file name has one of the extensions (".sof", ignoring case).
bool has_extension(const std::string& file, const std::vector<std::string>& extensions);

// The input file of the setup (a bitstream or raw file) that `file` is, under
// whatever name, or empty when it is none of them.
std::string input_named_by(PGM_COMMON_XML_PFG_PFG* setup, const std::string& file);

// The configuration scheme the setup checks judge a setup by: its settings'
// mode, LNST x8 when it names none.
PGMIO_CONFIG_SCHEME setup_scheme(PGM_COMMON_XML_PFG_PFG* setup);

// A whole file read within a size bound; empty when unreadable or empty.
std::vector<uint8_t> read_whole_file(const std::string& path, uint64_t max_bytes);

}  // namespace PFG_UT
