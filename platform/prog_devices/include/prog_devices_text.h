// Byte texts of the device information (silicon IDs that hold NUL bytes):
// the written text with each "\0" read as one NUL byte.
#pragma once

#include <string>

inline std::string pgmdev_escaped_bytes(const std::string& written)
{
    std::string text;
    for (std::size_t i = 0; i < written.size(); ++i) {
        if (written.compare(i, 2, "\\0") == 0) {
            text += '\0';
            ++i;
        } else {
            text += written[i];
        }
    }
    return text;
}
