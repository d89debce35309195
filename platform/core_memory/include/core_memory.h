// core_memory: memory-module registration and the string helpers that live
// beside it (printf-style formatting into std::string, ASCII case changes).
#pragma once

#include <cstdarg>
#include <string>
#include <vector>

// One object per module (or source unit) registers the module's tag for as
// long as it lives. Registration only records the tag.
class MEM_INITIALIZER {
public:
    explicit MEM_INITIALIZER(const char* module_tag);
    ~MEM_INITIALIZER();
    MEM_INITIALIZER(const MEM_INITIALIZER&) = delete;
    MEM_INITIALIZER& operator=(const MEM_INITIALIZER&) = delete;

    const std::string& get_module_tag() const { return m_tag; }

private:
    std::string m_tag;
};

// Whether a MEM_INITIALIZER with that tag is alive.
bool mem_is_module_registered(const std::string& module_tag);

namespace MEM_DETAIL {
// printf-style formatting into a new string.
std::string stl_raw_sprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// printf-style formatting into out (replacing its text); returns out.
std::string& stl_raw_sprintf(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
std::string stl_raw_vsprintf(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
}  // namespace MEM_DETAIL

// ASCII case changes. The reference forms change the string in place and
// return it; the const forms return a changed copy.
std::string& stl_toupper(std::string& text);
std::string& stl_tolower(std::string& text);
std::string stl_toupper(const std::string& text);
std::string stl_tolower(const std::string& text);
