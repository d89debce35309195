// Adapter records for the tests: one mapping that fills every field.
#pragma once

#include "pgmio_adapter_export.h"

namespace ADAPTER_TEST {

inline DEV_DEVICE_ENUM die(int value)
{
    return static_cast<DEV_DEVICE_ENUM>(value);
}

// Each mask is copied into its own allocation because reading refuses a mask reached twice. An
// empty list still gives the die an entry, so a lookup finds an empty list, not null.
inline PGMIO_PIN_BIT_MASK_MAP masks(int die_value, std::initializer_list<PGMIO_PIN_BIT_MASK> list)
{
    PGMIO_PIN_BIT_MASK_MAP map;
    auto* masks = new PGMIO_PIN_BIT_MASK_LIST();
    map.emplace(die(die_value), masks);
    for (const PGMIO_PIN_BIT_MASK& mask : list) masks->push_back(new PGMIO_PIN_BIT_MASK(mask));
    return map;
}

// Dies 410 and 430 in 44 pins, die 420 in 48 pins.
inline PGMIO_ADAPTER_MAPPING* full_mapping(int seed = 0)
{
    // The seed shifts only the channel group count and IO1's channel, so seed 1 gives 3 groups and
    // channel 6, and different small seeds compare unequal.
    auto* m = new PGMIO_ADAPTER_MAPPING(static_cast<DEV_PKG_ENUM>(3), {die(410), die(430)}, 44);
    m->set_n_chgrps(static_cast<std::uint8_t>(2 + seed));
    m->set_exc_chn_list({0, -1, 47});
    // Channel 1 appears twice and "io2" is lower-case on purpose: the lookup tests rely on both.
    m->set_channel_pin_pair_list({{"TCK", 1}, {"TDI", 2}, {"IO1", 5 + seed}, {"io2", 6}, {"TDO", 1}});
    m->set_compatible_pkg_list({{die(420), 48}, {die(410), 100}});
    PGMIO_DEV_CHANNEL_MAP channels;
    channels.emplace(die(410), new PGMIO_CHANNEL_PIN_PAIR_LIST{{"TCK", 1}, {"TDI", 2}});
    channels.emplace(die(430), new PGMIO_CHANNEL_PIN_PAIR_LIST{});
    m->set_dev_channel_map(std::move(channels));
    m->set_sdin_map(masks(410, {{2, 0x4}, {3, 0xFFFFFFFFu}}));
    m->set_rdin_map(masks(430, {{5, 0xE0}}));
    m->set_sco_map(masks(410, {}));
    m->set_rdo_sdo_map(masks(430, {{255, 0x80000000u}}));
    return m;
}

}  // namespace ADAPTER_TEST
