// Document class identifiers (16-byte GUIDs) of the suite's documents.
#pragma once

#include <cstdint>

struct PFC_CLSID {
    std::uint8_t bytes[16];
    bool operator==(const PFC_CLSID& other) const;
    bool operator!=(const PFC_CLSID& other) const { return !(*this == other); }
};
// The chain-description document of the programmer window.
extern const PFC_CLSID PFC_CLSID_PGMW_CDF_DOC;
