// Reading the type back from compact-certificate bytes.
#include "pgmio_security_export.h"
#include "prog_common.h"

PGM_COMPACT_CERT::TYPE PGMIO_COMPACT_CERT_WRITER::get_compact_cert_type(const uint8_t* data, uint64_t size)
{
    uint32_t type = 0;
    if (size < 16 || !PGM_COMMON::get_dword(data, size, 12, type)) return 0;
    return type;
}
