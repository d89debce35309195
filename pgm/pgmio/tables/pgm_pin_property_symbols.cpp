// Registration of the pin and I/O property symbols.
#include "pgm_pin_property_symbols.h"

#include <cstddef>
#include <iterator>

namespace {

// A property with five members fills the array and has no null, so loops must also stop at the end
// of the array.
struct PROPERTY {
    const char* name;
    const char* members[5];  // ends at the first null
};

// The order here fixes the positions in PIN_PROPERTY_SYMBOLS, so a new row shifts later indices.
constexpr PROPERTY k_properties[] = {
    {"adc_noise_tolerant_non_user", {"user_pin_type", "non_user_pin_type"}},
    {"adc_noise_tolerant_user", {"user_pin_type"}},
    {"adc_pin_coupling_factor", {"io_std_internal_name", "current_strength", "termination", "property"}},
    {"adc_pin_type", {"pin_aux"}},
    {"lvds_pkg_properties", {"property"}},
    {"lvds_ii_and_ti_rise", {"io_std", "drive_strength", "termination", "slew_rate", "property"}},
    {"lvds_max_ssn_total", {"property", "iobank"}},
    {"lvds_rx_fvid_factor", {"vid", "property"}},
    {"lvds_rx_sw_pre", {"slew_rate"}},
    {"lvds_rx_sw_ssn_nor", {"iobank", "property"}},
    {"lvds_rx_sw_xtalk_nor", {"slew_rate"}},
    {"lvds_tx_tj_nor", {"iobank", "property"}},
};

// One for the "Properties" namespace, two per property (its symbol and its namespace) and one per
// member: 1 + 2 * 12 + 24 = 49.
constexpr size_t symbol_count()
{
    size_t n = 1;
    for (const PROPERTY& p : k_properties) {
        n += 2;
        for (const char* member : p.members)
            if (member) ++n;
    }
    return n;
}
// The array in register_symbols has this size and is filled without bounds checks, so the two
// counts must agree.
static_assert(symbol_count() == PIN_PROPERTY_SYMBOL_COUNT, "symbol list and count differ");

// Each namespace is registered before the symbols in it, since their
// registration takes its handle.
std::array<BSYM, PIN_PROPERTY_SYMBOL_COUNT> register_symbols()
{
    std::array<BSYM, PIN_PROPERTY_SYMBOL_COUNT> out{};
    size_t n = 0;
    const BSYM properties = BSYM::use_namespace("Properties");
    out[n++] = properties;
    BSYM property_symbols[std::size(k_properties)];
    for (size_t i = 0; i < std::size(k_properties); ++i) {
        property_symbols[i] = BSYM::use(properties, k_properties[i].name);
        out[n++] = property_symbols[i];
    }
    // Runs only after all properties are registered, which places the twelve property symbols
    // together at indices 1 to 12 and the first namespace at 13.
    for (size_t i = 0; i < std::size(k_properties); ++i) {
        const BSYM ns = BSYM::use_namespace(property_symbols[i].cname());
        out[n++] = ns;
        for (const char* member : k_properties[i].members) {
            if (!member) break;
            out[n++] = BSYM::use(ns, member);
        }
    }
    return out;
}

}  // namespace

const std::array<BSYM, PIN_PROPERTY_SYMBOL_COUNT> PIN_PROPERTY_SYMBOLS = register_symbols();
