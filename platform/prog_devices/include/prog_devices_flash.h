// The serial configuration flash database of the programmer: the flashes
// that the active-serial port and the flash loaders identify by silicon ID
// (the one-byte answer to command 0xAB) or JEDEC ID (the three bytes of
// command 0x9F: manufacturer, memory type, capacity). The records come from
// "serial_flash.json" of the device database folder (see its README).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The settings of one flash record: type, key. Numbers are unsigned; texts
// may hold "NONE".
#define PGMDEV_FLASH_RECORD_FIELDS(X)                                                                                  \
    X(std::string, manufacturer)                                                                                       \
    X(std::string, device_name)                                                                                        \
    X(std::uint32_t, silicon_id)          /* 0xAB answer; 0: the flash has none */                                     \
    X(std::uint32_t, krdq_silicon_id)     /* the silicon-ID value shown for the maker's own KRDQ parts */              \
    X(std::uint32_t, jedec_id)            /* manufacturer << 16 | type << 8 | capacity; 0: none */                     \
    X(std::uint64_t, density_bits)                                                                                     \
    X(std::uint32_t, sector_size)         /* bytes */                                                                  \
    X(std::uint32_t, page_size)           /* bytes of one page-program command */                                      \
    X(std::uint32_t, protection_mask)     /* block-protection bits of the status register */                           \
    X(std::uint32_t, status_value)        /* status expected when ready; written at start when asked */                \
    X(bool, four_byte_addressing)                                                                                      \
    X(bool, write_status_at_start)                                                                                     \
    X(bool, word_program)                 /* two bytes at a time, command 0xAD with auto-increment */                  \
    X(bool, half_size)                    /* a 16-Mbit image is handled as 8 Mbit */                                   \
    X(bool, nv_config_register)           /* 16-bit non-volatile configuration register, 0xB5/0xB1 */                  \
    X(bool, bank_register)                /* configuration register 0x35/0x01 and bank register 0x17 */                \
    X(bool, flag_status)                  /* flag-status register 0x70 */                                              \
    X(std::uint32_t, bulk_erase_poll_unit)                                                                             \
    X(bool, sdm)                          /* reached through the secure device manager */                              \
    X(std::string, id_bytes)              /* identification bytes in hexadecimal, or "NONE" */                         \
    X(std::string, family_text)           /* flash family text, or "NONE" */                                           \
    X(std::uint32_t, page_program_us)     /* program and erase times of the simulated flash */                         \
    X(std::uint32_t, sector_erase_us)                                                                                  \
    X(std::uint32_t, bulk_erase_us)                                                                                    \
    X(std::uint32_t, die_count)           /* dies of the flash (0 or 1: one); 0xC4 erases one die */                   \
    X(std::uint32_t, protect_levels)      /* block-protect levels (0: any protect bit protects all; 255: unknown) */ \
    X(std::uint32_t, bottom_protect_mask) /* status bit that moves the protected area to the bottom */             \
    X(std::uint32_t, unprotect_value)     /* status value that removes the protection */

struct PGMDEV_FLASH_RECORD {
#define PGMDEV_FLASH_DECLARE_FIELD(type, key) type key{};
    PGMDEV_FLASH_RECORD_FIELDS(PGMDEV_FLASH_DECLARE_FIELD)
#undef PGMDEV_FLASH_DECLARE_FIELD
};

class PGMDEV_FLASH_MANAGER {
public:
    // The arguments select nothing yet; they are kept for the callers.
    explicit PGMDEV_FLASH_MANAGER(int = 0, int = 0, int = 0, int = 0) {}

    // Finds the flash of an identification answer: by silicon ID, or with
    // by_jedec by its JEDEC ID (manufacturer << 16 | type << 8 | capacity).
    // True when found; the record becomes the manager's current one.
    bool flash_id_database_mapping(std::uint32_t id, bool by_jedec = false);
    // The current record (null before a successful mapping) and its index.
    const PGMDEV_FLASH_RECORD* get_current() const;
    int get_flash_mapping_index() const { return m_index; }

    // Of the current record ("" and 0 without one).
    std::string sfl_get_manufacturer_name() const;
    std::string sfl_get_device_name() const;
    std::uint32_t sfl_get_protection_mask() const;

    // The whole list, and a record by device name (any case; null when none).
    static const std::vector<PGMDEV_FLASH_RECORD>& records();
    static const PGMDEV_FLASH_RECORD* find_by_name(const std::string& device_name);

private:
    int m_index = -1;
};

// Drops the loaded flash list (after the database folder changed).
void pgmdev_flash_reset();
