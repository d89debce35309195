// Enumerations shared by the conversion options, the programming records and
// the chain element: configuration schemes and option-register fields.
#pragma once

// Configuration schemes of a device or a conversion, with their names: one
// list for the enumeration and the name lookup.
#define PGMIO_CONFIG_SCHEME_LIST(X)                                                          \
    X(PGMIO_CONFIG_PS, 0, "1-bit Passive Serial")                                            \
    X(PGMIO_CONFIG_PS2, 1, "2-bit Passive Serial")                                           \
    X(PGMIO_CONFIG_PS4, 2, "4-bit Passive Serial")                                           \
    X(PGMIO_CONFIG_PS8, 3, "8-bit Passive Serial")                                           \
    X(PGMIO_CONFIG_PPA, 4, "Passive Parallel Asynchronous")                                  \
    X(PGMIO_CONFIG_PPS, 5, "Passive Parallel Synchronous")                                   \
    X(PGMIO_CONFIG_FPP, 6, "Fast Passive Parallel")                                          \
    X(PGMIO_CONFIG_AS, 7, "Active Serial")                                                   \
    X(PGMIO_CONFIG_AP, 8, "Active Parallel")                                                 \
    X(PGMIO_CONFIG_AP_CASCADE, 9, "Active Parallel Cascade")                                 \
    X(PGMIO_CONFIG_PP8, 10, "Passive Parallel x8")                                           \
    X(PGMIO_CONFIG_PP16, 11, "Passive Parallel x16")                                         \
    X(PGMIO_CONFIG_PP32, 12, "Passive Parallel x32")                                         \
    X(PGMIO_CONFIG_AS4, 13, "Active Serial x4")                                              \
    X(PGMIO_CONFIG_INTERNAL, 14, "Internal Configuration")                                   \
    X(PGMIO_CONFIG_SINGLE_IMAGE, 15, "Single Internal Image")                                \
    X(PGMIO_CONFIG_SINGLE_IMAGE_ERAM, 16, "Single Internal Image With ERAM")                 \
    X(PGMIO_CONFIG_SINGLE_COMP_IMAGE, 17, "Single Internal Compressed Image")                \
    X(PGMIO_CONFIG_SINGLE_COMP_IMAGE_ERAM, 18, "Single Internal Compressed Image with ERAM") \
    X(PGMIO_CONFIG_DUAL_COMP_IMAGE, 19, "Dual Compressed Internal Images")                   \
    X(PGMIO_CONFIG_LNST8, 20, "LNST x8")                                                     \
    X(PGMIO_CONFIG_LNST16, 21, "LNST x16")                                                   \
    X(PGMIO_CONFIG_LNST32, 22, "LNST x32")                                                   \
    X(PGMIO_CONFIG_SDMMC4, 23, "SDMMC x4")                                                   \
    X(PGMIO_CONFIG_SDMMC8, 24, "SDMMC x8")                                                   \
    X(PGMIO_CONFIG_ILLEGAL, 25, "Illegal Configuration Scheme")

// Configuration scheme of a device or a conversion; 25 is no scheme.
enum PGMIO_CONFIG_SCHEME : int {
#define PGMIO_CONFIG_SCHEME_ENUM(name, value, text) name = value,
    PGMIO_CONFIG_SCHEME_LIST(PGMIO_CONFIG_SCHEME_ENUM)
#undef PGMIO_CONFIG_SCHEME_ENUM
};

// The name of a scheme ("Illegal Configuration Scheme" outside the list).
inline const char* pgmio_config_scheme_name(PGMIO_CONFIG_SCHEME scheme)
{
    switch (scheme) {
#define PGMIO_CONFIG_SCHEME_CASE(name, value, text) \
    case name:                                      \
        return text;
        PGMIO_CONFIG_SCHEME_LIST(PGMIO_CONFIG_SCHEME_CASE)
#undef PGMIO_CONFIG_SCHEME_CASE
    }
    return "Illegal Configuration Scheme";
}

// Option-register fields of a device. Only the fields the conversion options
// set by name are listed; the programming records use further values, which
// convert to this type as plain numbers.
enum PGMIO_PCF_OPTIONS_ENUM : int {
    PGMIO_PCF_OPT_NONE = 0,
    PGMIO_PCF_OPT_DATA_WIDTH = 1,            // 32 bits
    PGMIO_PCF_OPT_PROG_RES = 2,              // 1 bit
    PGMIO_PCF_OPT_USE_INTERNAL_CLOCK = 5,    // 1 bit
    PGMIO_PCF_OPT_USE_EXTERNAL_CLOCK = 6,    // 1 bit
    PGMIO_PCF_OPT_CFG_DEVICE_DATA = 9,       // 32 bits (a 25-bit value)
    PGMIO_PCF_OPT_EPROM_JTAG_CODE = 10,      // 32 bits
    PGMIO_PCF_OPT_LOW_VOLTAGE = 15,          // 1 bit
    PGMIO_PCF_OPT_SCLKDIV = 22,              // 32 bits
    PGMIO_PCF_OPT_CCLKDIV = 24,              // 32 bits
    PGMIO_PCF_OPT_CCLKDIV15 = 26,            // 1 bit
    PGMIO_PCF_OPT_CCLKDIV25 = 27,            // 1 bit
    PGMIO_PCF_OPT_USE_COMPRESSION = 28,      // 1 bit
    PGMIO_PCF_OPT_CLOCK_FREQUENCY_BITS = 29  // 32 bits
};
