// Device option records of the device database.
#pragma once

#include <cstdint>
#include <string>

// The internal-configuration options of the flash-based family with
// internal configuration (power-up settings kept in the device's ICB block).
// A default record holds the database's starting values.
struct DSET_KDV_DEV_OPTIONS_INFO {
    enum : uint32_t { POR_INSTANT_ON = 0, POR_FAST = 1, POR_SLOW = 2, POR_MAX_TYPE = 3 };
    enum : uint32_t { UFM_FIRST_IMAGE = 0, UFM_SECOND_IMAGE = 1, UFM_FILE = 2, UFM_SOURCE_MAX_TYPE = 3 };

    uint32_t por = POR_INSTANT_ON;  // power-on-reset scheme
    bool io_pullup = true;          // weak pull-up on the user I/Os during configuration
    bool spi_io_pullup = true;      // weak pull-up on the SPI I/Os
    // Stored inverted: false means the device configures from CFM0 only
    // (true: automatic reconfiguration).
    bool config_from_cfm0_only = true;
    bool isp_source = false;  // ISP clamp settings from the secondary image
    bool secured_jtag = false;
    bool verify_protect = false;
    bool epof = false;  // encrypted programming object file only
    bool watchdog_enable = false;
    uint32_t watchdog_value = 0;
    bool spi = false;  // active-serial (SPI) configuration
    bool fallback_enable = false;
    uint32_t fallback_address = 0;
    bool use_ssmclk = true;  // force SSMCLK to use ISMCLK
    uint32_t ufm_source = UFM_FIRST_IMAGE;
    std::string ufm_filepath;  // the user-flash data file of source 2
    bool reserved = true;
    bool rpd_little_endian = false;  // raw programming data written little-endian
    bool enable_test = false;
    bool disable_test = true;

    bool operator==(const DSET_KDV_DEV_OPTIONS_INFO&) const = default;
};
