/*
 * Checks that creating a device from a part makes its pads and package pins readable through the
 * current-device pointer. The order matters: a filter picks the part, its device is created, read
 * and then destroyed. Lookups outside the data are expected to end in an empty list, null or
 * false.
 */
#include <gtest/gtest.h>

#include <vector>

#include "devdb_devices.h"
#include "devdb_manager.h"

namespace {

TEST(DevdbManager, PadsAndPackagePinsOfTheCurrentDevice)
{
    std::vector<DEV_PART_ENUM> parts;
    ASSERT_TRUE(DEV_PART_MANAGER::filter_part_list(parts, "TEVV", "ANY", "FBGA", "256"));
    ASSERT_TRUE(DMGR_UTILITY::create_device(parts[0]));
    const DMGR_DEVICE* d = DMGR_UTILITY::get_current_device();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->get_device_enum(), 470);
    EXPECT_EQ(d->get_n_pins(), 256u);
    ASSERT_NE(d->get_pad_info(), nullptr);
    int cells = 0;
    EXPECT_TRUE(d->get_pad_info()->get_int_value(DMGR_PAD_INFO_INT_N_BSR_CELLS, cells));
    EXPECT_EQ(cells, 6);
    ASSERT_NE(d->get_pkg_info(), nullptr);
    EXPECT_EQ(d->get_pkg_info()->get_pin_string(DMGR_PIN_STRING_NAME, 2), "B1");
    // Pin 2 leads to pad 3, the same pad whose BSR index is read below.
    EXPECT_EQ(d->get_pkg_info()->get_pad_ids(2), std::vector<int>{3});
    EXPECT_TRUE(d->get_pkg_info()->get_pad_ids(99).empty());
    const DMGR_PAD* pad = d->get_pad(3);
    ASSERT_NE(pad, nullptr);
    int index = 0;
    bool fixed = false;
    EXPECT_TRUE(pad->get_int_value(DMGR_PAD_INT_BSR_INDEX, index));
    EXPECT_EQ(index, 3);
    EXPECT_TRUE(pad->get_bool_value(DMGR_PAD_BOOL_BSR_NOT_EDITABLE, fixed));
    EXPECT_TRUE(fixed);
    // Pad 7 has to exist, as the result is dereferenced unchecked; it just has no BSR index.
    EXPECT_FALSE(d->get_pad(7)->get_int_value(DMGR_PAD_INT_BSR_INDEX, index));
    EXPECT_EQ(d->get_pad(1000), nullptr);
    DMGR_UTILITY::destroy_device();
    EXPECT_EQ(DMGR_UTILITY::get_current_device(), nullptr);

    EXPECT_TRUE(DMGR_UTILITY::device_pgm_basic_info_exist(static_cast<DEV_DEVICE_ENUM>(410)));
    EXPECT_FALSE(DMGR_UTILITY::device_pgm_basic_info_exist(static_cast<DEV_DEVICE_ENUM>(430)));
    EXPECT_FALSE(DMGR_UTILITY::create_device(static_cast<DEV_PART_ENUM>(100000)));
}

}  // namespace
