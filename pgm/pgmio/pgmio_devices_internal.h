// The device index's instance, shared by the sources of the device list
// (parts file, lookups, user-defined devices). Not exported.
#pragma once

#include <deque>
#include <map>
#include <string>

#include "pgmio_device_export.h"

class PGMIO_PCF_FILE_INFO;

// The first programming record of a device, loaded through its container.
// Null for a device without a programming-data name ("NONE" or empty), and
// null, after an error message, when its records cannot be loaded or form an
// empty list. The device must have a container (internal error).
const PGMIO_PCF_FILE_INFO* pgmio_device_first_record(const DIZ_IVOICE* device);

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
