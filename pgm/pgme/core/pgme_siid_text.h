// The silicon-ID text of IPGME_DISPLAY_SIID: the recorded bytes as
// characters, each byte outside printable ASCII as \xNN, so that no control
// or raw high byte of a silicon ID that is not text reaches a terminal. The
// text ends at a zero byte, as a C string does.
#pragma once

#include <cstdio>
#include <string>

inline std::string pgme_siid_text(const std::string& bytes)
{
    std::string text;
    for (const char c : bytes) {
        if (c == '\0') break;
        const unsigned char b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b < 0x7F && b != '\\') {
            text += c;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", unsigned(b));
            text += escaped;
        }
    }
    return text;
}
