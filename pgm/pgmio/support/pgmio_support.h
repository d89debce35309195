// Helpers that progio's own sources share (not exported): internal errors
// with an explicit source tag, ASCII case conversion and the replacement of
// owned pointers.
#pragma once

#include <memory>
#include <string>

#include "core_general.h"
#include "core_messages.h"

// The module tag of progio's internal errors.
inline constexpr const char* PGMIO_MODULE = "PGMIO";

// Reports a broken invariant of progio and does not return. source is the
// source tag, a literal such as "pgm/pgmio/pgmio_bitfield": never __FILE__,
// so no path of the build machine reaches a report.
[[noreturn]] inline void pgmio_internal_error(const char* text, const char* source, int line)
{
    MSG_INTERNAL_ERROR::report(text, PGMIO_MODULE, source, line);
}

[[noreturn]] inline void pgmio_internal_error(const std::string& text, const char* source, int line)
{
    pgmio_internal_error(text.c_str(), source, line);
}

namespace pgmio_support_detail {
inline const char* check_text(const char* condition)
{
    return condition;
}
inline const char* check_text(const char*, const char* text)
{
    return text;
}
inline const char* check_text(const char*, const std::string& text)
{
    return text.c_str();
}
}  // namespace pgmio_support_detail

// PGMIO_CHECK(source, cond [, text]): an internal error of progio when cond
// is false, reporting text (else the condition as written) for the source
// tag and the line.
#define PGMIO_CHECK(source, cond, ...)                                                                         \
    do {                                                                                                       \
        if (!(cond))                                                                                           \
            pgmio_internal_error(pgmio_support_detail::check_text(#cond __VA_OPT__(, ) __VA_ARGS__), (source), \
                                 __LINE__);                                                                    \
    } while (0)

// ASCII case conversion of a copy (through core_general's helpers; other
// bytes stay as they are).
inline std::string pgmio_upper(std::string text)
{
    gen_ascii_toupper(text);
    return text;
}

inline std::string pgmio_lower(std::string text)
{
    gen_ascii_tolower(text);
    return text;
}

// Posts and deletes a built message (null is allowed: suppressed messages).
template <class M>
void pgmio_post(M* msg)
{
    std::unique_ptr<M> owned(msg);
    if (owned) owned->post();
}

// Asks a built prompt and deletes it (null is allowed).
template <class M>
void pgmio_prompt(M* msg)
{
    std::unique_ptr<M> owned(msg);
    if (owned) owned->prompt();
}

// Stores value in an owning slot, deleting what the slot held unless it is
// value itself (setting the held object again keeps it).
template <class T>
void pgmio_replace_owned(T*& slot, T* value)
{
    if (value != slot) delete slot;
    slot = value;
}

template <class T>
void pgmio_replace_owned(std::unique_ptr<T>& slot, T* value)
{
    if (value != slot.get()) slot.reset(value);
}
