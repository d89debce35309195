// Network cable discovery replies: each input is a series of datagrams
// (two length bytes, then the datagram) added to one list.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "pgme_efn_export.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PGME_EFN_CABLE_INFO* list = nullptr;
    size_t at = 0;
    while (at + 2 <= size) {
        size_t n = static_cast<size_t>(data[at]) | static_cast<size_t>(data[at + 1]) << 8;
        at += 2;
        if (n > size - at) n = size - at;
        pgme_efn_add_reply(&list, reinterpret_cast<const char*>(data + at), n);
        at += n;
    }
    for (const PGME_EFN_CABLE_INFO* r = list; r; r = r->next)
        if (std::strlen(r->product_name) > 63 || std::strlen(r->host_name) > 63 || std::strlen(r->ip_address) > 23)
            __builtin_trap();
    pgme_efn_free(list);
    return 0;
}
