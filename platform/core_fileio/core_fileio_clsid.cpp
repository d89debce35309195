// Document class identifiers.
#include <cstring>

#include "core_fileio_clsid.h"

// Compares class identifiers over all 16 bytes in stored order and defines the one constant
// identifier.
bool PFC_CLSID::operator==(const PFC_CLSID& other) const
{
    return std::memcmp(bytes, other.bytes, sizeof bytes) == 0;
}

const PFC_CLSID PFC_CLSID_PGMW_CDF_DOC = {
    {0x5b, 0x3e, 0x91, 0x27, 0xc4, 0x0d, 0x4f, 0x61, 0x9a, 0x28, 0x6e, 0x15, 0xd2, 0x73, 0xa0, 0x4c}};
