// The device index's instance, shared by the sources of the device list
// (parts file, lookups, user-defined devices). Not exported.
#pragma once

#include <charconv>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "pgmio_device_export.h"
#include "pgmio_support.h"

class PGMIO_PCF_FILE_INFO;

// Number readers of the device-list readers.

// The whole token as a decimal number, with an optional leading '+'.
template <class T>
bool pgmio_parse_decimal(const std::string& t, T& out)
{
    const char* b = t.data();
    const char* e = b + t.size();
    if (b != e && *b == '+') ++b;
    auto r = std::from_chars(b, e, out);
    return r.ec == std::errc() && r.ptr == e && b != e;
}

// The whole token as a 32-bit hexadecimal number, with an optional "0x".
inline bool pgmio_parse_hex_u32(const std::string& t, uint32_t& out)
{
    const size_t start = (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) ? 2 : 0;
    const char* b = t.data() + start;
    const char* e = t.data() + t.size();
    auto r = std::from_chars(b, e, out, 16);
    return r.ec == std::errc() && r.ptr == e && b != e;
}

// The first programming record of a device, loaded through its container.
// Null for a device without a programming-data name ("NONE" or empty), and
// null, after an error message, when its records cannot be loaded or form an
// empty list. The device must have a container (internal error).
const PGMIO_PCF_FILE_INFO* pgmio_device_first_record(const DIZ_IVOICE* device);

// The lock of the device index, held while the index is built, while its
// caches fill, and by the lookups and the user-device operations, which may
// run on worker threads. Recursive: the operations call one another.
std::recursive_mutex& pgmio_index_lock();
using PGMIO_INDEX_GUARD = std::lock_guard<std::recursive_mutex>;

struct DIZ_IVOICE_INDEX::INSTANCE {
    bool user_devices_fetched = false;
    std::deque<const DIZ_IVOICE*> devices;
    std::map<std::string, int> status_cache;
    std::map<DEV_PART_ENUM, PART_CACHE_ENTRY> part_cache;

    ~INSTANCE()
    {
        while (!devices.empty()) {
            delete devices.back();
            devices.pop_back();
        }
        status_cache.clear();
        part_cache.clear();
    }
};
