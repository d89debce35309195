#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pgm_test_support.h"
#include "pgmio_jtag_bsr_export.h"

namespace {

// The three cell bits (input, OE, output) of cell i of a vector.
struct CELL_BITS {
    bool in, oe, out;
    bool operator==(const CELL_BITS&) const = default;
};
std::ostream& operator<<(std::ostream& os, const CELL_BITS& b)
{
    return os << b.in << b.oe << b.out;
}

CELL_BITS bits_of(const PGM_BIT_ARRAY& v, unsigned cell)
{
    return {v[3 * cell + 0], v[3 * cell + 1], v[3 * cell + 2]};
}

TEST(JtagBsr, NewRegisterIsAllTristateWithDefaults)
{
    PGM_JTAG_BSR bsr(4, 0, 0, 1, 2);
    EXPECT_EQ(bsr.n_bsr_cells(), 4u);
    EXPECT_EQ(bsr.get_default_bsr_setting(), 'Z');
    EXPECT_FALSE(bsr.use_isp_clamp());
    for (unsigned i = 0; i < 4; ++i) {
        EXPECT_EQ(bsr.get_bsr_setting(i), 'Z');
        EXPECT_STREQ(bsr.get_pin_name(i), "NC");
        EXPECT_EQ(bsr.get_user_name(i), nullptr);
        EXPECT_FALSE(bsr.get_is_editable(i));
        EXPECT_EQ(bsr.get_oe_offset(i), 1u);
    }
    EXPECT_EQ(bsr.get_bsr_index(""), PGM_JTAG_BSR::ILLEGAL_INDEX);
    EXPECT_EQ(bsr.get_bsr_index(nullptr), PGM_JTAG_BSR::ILLEGAL_INDEX);
    EXPECT_EQ(bsr.get_bsr_index("A1"), PGM_JTAG_BSR::ILLEGAL_INDEX);
}

TEST(JtagBsr, SettingsReadBackAndDriveTheCellBits)
{
    struct CASE {
        char set, get;
        CELL_BITS bits;  // active-high bits as stored
    };
    const CASE cases[] = {
        {'0', '0', {0, 1, 0}}, {'1', '1', {0, 1, 1}}, {'S', 'S', {1, 0, 0}},
        {'s', 'S', {1, 0, 0}}, {'Z', 'Z', {0, 0, 0}}, {'z', 'Z', {0, 0, 0}},
    };
    for (const CASE& c : cases) {
        PGM_JTAG_BSR bsr(2, 0, 0, 1, 2);
        bsr.set_bsr_setting(1, '1');  // a previous setting is fully replaced
        bsr.set_bsr_setting(1, c.set);
        EXPECT_EQ(bsr.get_bsr_setting(1), c.get) << c.set;
        EXPECT_EQ(bsr.get_bsr_setting(0), 'Z');
        EXPECT_EQ(bsr.use_isp_clamp(), c.get != 'Z') << c.set;
        // With sampling, polarity 0 writes the stored bits unchanged.
        PGM_BIT_ARRAY v(6, 0);
        bsr.make_bsr_vector(v, true);
        EXPECT_EQ(bits_of(v, 1), c.bits) << c.set;
    }
}

TEST(JtagBsr, BadSettingAndBadIndexAreInternalErrors)
{
    PGM_TEST::InternalErrorTrap trap;
    PGM_JTAG_BSR bsr(3, 0, 0, 1, 2);
    try {
        bsr.set_bsr_setting(0, 'Q');
        FAIL() << "no internal error";
    } catch (const PGM_TEST::InternalError& e) {
        EXPECT_EQ(e.condition, "PGM_JTAG_BSR : Invalid BSR state");
        EXPECT_EQ(e.module, "PGMIO");
    }
    try {
        bsr.get_bsr_setting(3);
        FAIL() << "no internal error";
    } catch (const PGM_TEST::InternalError& e) {
        EXPECT_EQ(e.condition, "index < m_n_bsr_cells");
    }
    EXPECT_THROW(bsr.set_user_name(7, "x"), PGM_TEST::InternalError);
    EXPECT_THROW(bsr.get_is_editable(3), PGM_TEST::InternalError);
    // A vector shorter than the cells is caught by the bit array.
    PGM_BIT_ARRAY short_vector(8, 0);
    EXPECT_THROW(bsr.make_bsr_vector(short_vector, true), PGM_TEST::InternalError);
}

TEST(JtagBsr, UserNamesAndEditableFlags)
{
    PGM_JTAG_BSR bsr(2, 0, 0, 1, 2);
    bsr.set_user_name(0, "led, red");
    bsr.set_is_editable(1, true);
    EXPECT_STREQ(bsr.get_user_name(0), "led, red");
    EXPECT_EQ(bsr.get_user_name(1), nullptr);
    EXPECT_FALSE(bsr.get_is_editable(0));
    EXPECT_TRUE(bsr.get_is_editable(1));
    bsr.set_default_bsr_setting('1');
    EXPECT_EQ(bsr.get_default_bsr_setting(), '1');

    // A copy owns its own names.
    PGM_JTAG_BSR copy(bsr);
    bsr.set_user_name(0, "other");
    EXPECT_STREQ(copy.get_user_name(0), "led, red");
}

// make_bsr_vector: OE polarity and the sampled value of 'S' cells.
TEST(JtagBsr, ShiftVectorPolarityAndSampling)
{
    struct CASE {
        unsigned char polarity;
        char setting;
        bool sampling;
        CELL_BITS before;  // the vector's cell bits before the call
        CELL_BITS after;
    };
    const CASE cases[] = {
        // Active-high OE (polarity 0).
        {0, '1', false, {1, 0, 0}, {0, 1, 1}},
        {0, '0', false, {1, 1, 1}, {0, 1, 0}},
        {0, 'Z', false, {1, 1, 1}, {0, 0, 0}},
        {0, 'S', true, {0, 1, 1}, {1, 0, 0}},
        // Sampled while disabled: drive the sampled input value.
        {0, 'S', false, {1, 0, 0}, {0, 1, 1}},
        {0, 'S', false, {0, 0, 1}, {0, 1, 0}},
        // OE already enabled: the output bit keeps its value.
        {0, 'S', false, {1, 1, 0}, {0, 1, 0}},
        {0, 'S', false, {0, 1, 1}, {0, 1, 1}},
        // Active-low OE (polarity bit 1 set).
        {2, '1', true, {0, 0, 0}, {0, 0, 1}},
        {2, '0', false, {0, 1, 1}, {0, 0, 0}},
        {2, 'Z', false, {0, 0, 0}, {0, 1, 0}},
        {2, 'S', true, {0, 0, 0}, {1, 1, 0}},
        {2, 'S', false, {1, 1, 0}, {0, 0, 1}},
        {2, 'S', false, {1, 0, 0}, {0, 0, 0}},
        // Polarity bits other than the OE offset's are not consulted.
        {5, '1', false, {0, 0, 0}, {0, 1, 1}},
    };
    for (const CASE& c : cases) {
        PGM_JTAG_BSR bsr(2, c.polarity, 0, 1, 2);
        bsr.set_bsr_setting(1, c.setting);
        PGM_BIT_ARRAY v(8, 0);  // two bits beyond the cells
        v[3] = c.before.in;
        v[4] = c.before.oe;
        v[5] = c.before.out;
        v[6] = true;
        bsr.make_bsr_vector(v, c.sampling);
        EXPECT_EQ(bits_of(v, 1), c.after)
            << "polarity " << int(c.polarity) << " setting " << c.setting << " sampling " << c.sampling;
        EXPECT_EQ(bits_of(v, 0), (CELL_BITS{0, (c.polarity & 2) != 0, 0})) << "cell 0 is Z";
        EXPECT_TRUE(v[6]) << "bits past the cells are left alone";
        EXPECT_FALSE(v[7]);
    }
}

}  // namespace
