// Memory-module registration and string helpers.
#include "core_memory.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace {
// A static inside a function is built on first use, so initialisers that run before main in other
// source units find the mutex ready.
std::mutex& registry_mutex()
{
    static std::mutex m;
    return m;
}
// Tags of the live initialisers (a tag appears once per live object).
std::vector<std::string>& registry()
{
    static std::vector<std::string>* tags = new std::vector<std::string>();  // outlives static dtors
    return *tags;
}
}  // namespace

// A null tag is recorded as the empty text.
MEM_INITIALIZER::MEM_INITIALIZER(const char* module_tag) : m_tag(module_tag ? module_tag : "")
{
    std::lock_guard<std::mutex> lock(registry_mutex());
    registry().push_back(m_tag);
}

MEM_INITIALIZER::~MEM_INITIALIZER()
{
    std::lock_guard<std::mutex> lock(registry_mutex());
    auto& tags = registry();
    auto it = std::find(tags.begin(), tags.end(), m_tag);
    // Removes a single entry, so when two objects share a tag it stays registered until both are
    // gone.
    if (it != tags.end()) tags.erase(it);
}

bool mem_is_module_registered(const std::string& module_tag)
{
    std::lock_guard<std::mutex> lock(registry_mutex());
    const auto& tags = registry();
    return std::find(tags.begin(), tags.end(), module_tag) != tags.end();
}

namespace MEM_DETAIL {

std::string stl_raw_vsprintf(const char* format, va_list args)
{
    if (!format) return std::string();
    va_list copy;
    va_copy(copy, args);
    // The first pass only measures. It works on a copy because vsnprintf uses up its va_list, and
    // args is still needed for the second pass. For "-42" it returns 3, so the buffer takes 4
    // bytes with the terminator and is then cut back to 3.
    int needed = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (needed <= 0) return std::string();
    std::string out(static_cast<std::size_t>(needed) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<std::size_t>(needed));
    return out;
}

std::string stl_raw_sprintf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string out = stl_raw_vsprintf(format, args);
    va_end(args);
    return out;
}

std::string& stl_raw_sprintf(std::string& out, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // The text is completed in a temporary before out changes, so an argument may point into out's
    // old text.
    out = stl_raw_vsprintf(format, args);
    va_end(args);
    return out;
}

}  // namespace MEM_DETAIL

std::string& stl_toupper(std::string& text)
{
    // Plain range tests keep the result independent of the locale and leave bytes above 127 alone.
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

std::string& stl_tolower(std::string& text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string stl_toupper(const std::string& text)
{
    std::string copy = text;
    // The copy is not const, so this picks the in-place overload; a const copy would call this
    // function again without end.
    return stl_toupper(copy);
}

std::string stl_tolower(const std::string& text)
{
    std::string copy = text;
    return stl_tolower(copy);
}
