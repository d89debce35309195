// Reading STAPL text in the writer's tests.
#pragma once

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

namespace JAM_TEXT {

// The values of the declaration "INTEGER <name>[n] = v, v, ...;" (none when
// the text has no such declaration).
inline std::vector<std::int64_t> integers(const std::string& text, const std::string& name)
{
    std::vector<std::int64_t> values;
    const std::size_t at = text.find("INTEGER " + name + "[");
    if (at == std::string::npos) return values;
    const std::size_t end = text.find(';', at);
    for (std::size_t i = text.find('=', at) + 1; i < end;) {
        const bool negative = text[i] == '-' && i + 1 < end && std::isdigit(static_cast<unsigned char>(text[i + 1]));
        if (!negative && !std::isdigit(static_cast<unsigned char>(text[i]))) {
            ++i;
            continue;
        }
        std::size_t used = 0;
        values.push_back(std::stoll(text.substr(i, end - i), &used));
        i += used;
    }
    return values;
}

}  // namespace JAM_TEXT
