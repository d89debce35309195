// The family flash database: flash devices, grouped by family under one
// manager each, that the programmer and the file converters may use as
// configuration flashes although the device list may not know them.
//
// The content is read from "gfpdb.json" of the device database folder, and
// from a "gfpdb.json" in a custom folder (GFPDB_MGR::set_db_custom_dir) that
// adds flashes or replaces same-named ones. Nothing is built in.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "devdb_devices.h"

// One flash device of the database.
struct GFPDB_FLASH {
    std::string name;             // the name users give (compared ignoring case)
    std::string generic_name;     // density name of the flash ("QSPI128MB"), else the name
    uint32_t id = 0;              // flash identifier read from the part (manufacturer, type, capacity)
    uint64_t size_bytes = 0;      // capacity in bytes
    uint32_t die_count = 1;       // dies stacked in the package
    uint32_t sector_bytes = 0;    // erase-sector size in bytes; 0 when not given
    bool in_device_list = false;  // the device list holds a device of this name
    // Property texts by number ("properties" of the data file): 3 the size
    // text shown for the flash ("128 MB"), 7 its maker's name.
    std::map<uint32_t, std::string> properties;

    uint64_t get_size() const { return size_bytes; }
    // The property text of a number; "" when the flash has none.
    std::string get_property_text(uint32_t key) const
    {
        const auto it = properties.find(key);
        return it == properties.end() ? std::string() : it->second;
    }
    uint32_t get_die_count() const { return die_count; }
};

// The flashes of one family and the configuration schemes they serve.
// Managers belong to the database: callers never delete them.
class GFPDB_MGR {
public:
    GFPDB_MGR(DEV_FAMILY_ENUM family, std::vector<int> schemes);
    GFPDB_MGR(const GFPDB_MGR&) = default;
    GFPDB_MGR& operator=(const GFPDB_MGR&) = default;
    virtual ~GFPDB_MGR();

    // The device family under which configuration devices of these flashes
    // are created.
    DEV_FAMILY_ENUM get_device_family() const { return m_family; }
    // The configuration schemes (PGMIO_CONFIG_SCHEME values) served.
    const std::vector<int>& get_supported_schemes() const { return m_schemes; }
    bool supports_scheme(int scheme) const;

    // The description of a flash, or null when the manager has none of
    // that name.
    const GFPDB_FLASH* get_flash(const std::string& name, bool ignore_case = true) const;
    // Whether the flash is one the device list holds as a device of its own
    // (false for unknown names).
    virtual bool is_legacy_flash(const std::string& name, bool ignore_case = true) const;
    // Capacity in bytes of a flash; 0 for unknown names.
    uint64_t get_flash_size(const std::string& name) const;
    // The first flash whose identifier matches id under the mask; null when none.
    const GFPDB_FLASH* lookup_flash_by_id(uint32_t id, uint32_t mask = 0xFFFFFFFFu) const;
    // The first flash of exactly that capacity; null when none.
    const GFPDB_FLASH* lookup_flash_by_size(uint64_t size_bytes) const;
    const std::vector<GFPDB_FLASH>& get_flashes() const { return m_flashes; }

    // Adds the flash, replacing one of the same name (ignoring case).
    void add_flash(const GFPDB_FLASH& flash);

    // A folder whose "gfpdb.json" extends the shipped database; "" drops it.
    // Later lookups use the new content.
    static void set_db_custom_dir(const std::string& dir);
    static std::string get_db_custom_dir();

private:
    DEV_FAMILY_ENUM m_family;
    std::vector<int> m_schemes;
    std::vector<GFPDB_FLASH> m_flashes;
};

class GFPDB_HELPER {
public:
    // Whether the name is a flash of the database that the device list does
    // not hold (with include_device_list set, also one it holds):
    //  - for a configuration scheme (a plain integer or PGMIO_CONFIG_SCHEME):
    //    a flash of a manager serving the scheme;
    //  - for a device family (pass DEV_FAMILY_ENUM): a flash of that family;
    //  - for the name alone: a flash of any manager.
    static bool is_gfpdb_flash(const std::string& name, int scheme, bool ignore_case = true,
                               bool include_device_list = false);
    static bool is_gfpdb_flash(const std::string& name, DEV_FAMILY_ENUM family, bool ignore_case = true,
                               bool include_device_list = false);
    static bool is_gfpdb_flash(const std::string& name);

    // The manager of a device family (by_family true) or of a configuration
    // scheme (by_family false); null when there is none.
    static GFPDB_MGR* get_flash_manager(int code, bool by_family);
    static GFPDB_MGR* get_flash_manager(DEV_FAMILY_ENUM family, bool = true);
    // The manager that holds a flash of the name (also device-list flashes);
    // null when none does.
    static GFPDB_MGR* get_flash_manager(const std::string& name, bool ignore_case = true, bool = false);

    // Every manager, in the order of the data file.
    static const std::vector<GFPDB_MGR*>& get_managers();
    // Drops the loaded database; the next call reads the files again.
    static void reset();
};
