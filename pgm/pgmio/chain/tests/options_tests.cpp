/*
 * Checks the programming-file options object and the option and frequency types it works with, all
 * through their public calls. Several setters store their value as a numbered option that the
 * tests read back by number, so the converted value, the bit width and the option number all
 * count. Clock settings are derived rather than kept as given, so their tests compare against
 * worked numbers. Each test builds its own objects; the one static is a destruction counter that
 * its test resets.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "pgm_test_support.h"
#include "pgmio_options_export.h"

namespace {

// Goes through the option's number conversion. An option that was never set also reads as 0, so an
// expected 0 alone does not prove that a setter wrote it.
unsigned long value_of(const PGMIO_FILE_OPTIONS& o, PGMIO_PCF_OPTIONS_ENUM opt)
{
    return static_cast<unsigned long>(o.get_option_value(opt));
}
bool flag_of(const PGMIO_FILE_OPTIONS& o, PGMIO_PCF_OPTIONS_ENUM opt)
{
    return static_cast<bool>(o.get_option_value(opt));
}

template <class F>
void expect_internal_error(const char* condition, F body)
{
    PGM_TEST::expect_internal_error(condition, "pgm/pgmio/pgmio_options", body);
}

TEST(FileOptions, Defaults)
{
    PGMIO_FILE_OPTIONS o;
    // The text is the nominal setting and the number the effective one: 10 MHz stands for 12.0,
    // the same step that ClockFrequencyInternalAndExternal checks for an input of 10.
    EXPECT_DOUBLE_EQ(o.get_clock_frequency(), 12.0);
    EXPECT_EQ(o.get_clock_freq_string(), "10 MHz");
    EXPECT_DOUBLE_EQ(o.get_clock_divisor(), 1.0);
    EXPECT_TRUE(o.get_relative_address());
    EXPECT_EQ(o.get_n_pof_files(), 1);
    EXPECT_EQ(o.get_mode(), PGMIO_CONFIG_PS);
    EXPECT_FALSE(o.create_pof_file());
    EXPECT_FALSE(o.create_cfi_hex());
    EXPECT_FALSE(o.is_rsu_upgrade());
    EXPECT_EQ(o.get_hex_start_address(), 0u);
    EXPECT_EQ(o.get_svf_options()->m_not_set, 1u);
    EXPECT_FALSE(o.get_svf_options()->is_set());
    EXPECT_EQ(o.get_rmt_upt_options()->get_value(), 0);
    EXPECT_EQ(o.get_rmt_upt_options()->get_data_size(), 0u);
    EXPECT_EQ(o.get_eprom_jtag_code(), 0ul);
    // Starts non-empty, so the empty result shows that the getter overwrites its argument.
    std::string name = "x";
    o.get_configuration_eprom(name);
    EXPECT_EQ(name, "");
}

// Clock divisor goldens: options 26, 27, 24 and 22 at the default 12 MHz.
TEST(FileOptions, ClockDivisorGoldens)
{
    struct CASE {
        double divisor;
        bool by_1_5, by_2_5;
        unsigned long cclkdiv, sclkdiv;
    };
    // The expected sclkdiv is the formula's result cut to a whole number. A divisor of 4.0 gives
    // (3 + 9.9999) / 10 - 1 = 0.29999, so 0, while its cclkdiv is 4 - 1 = 3. 1.5 and 2.5 have a
    // flag each, with cclkdiv reading 0.
    const CASE cases[] = {
        {1.5, true, false, 0, 0},  // (12 / 1.5 + 9.9999) / 10 - 1 = 0.79999
        {2.5, false, true, 0, 0},  {4.0, false, false, 3, 0},
        {1.0, false, false, 0, 1},  // (12 + 9.9999) / 10 - 1 = 1.19999
        {0.5, false, false, 0, 2},  // (24 + 9.9999) / 10 - 1 = 2.39999
    };
    for (const CASE& c : cases) {
        PGMIO_FILE_OPTIONS o;
        o.set_clock_divisor(c.divisor);
        EXPECT_EQ(flag_of(o, PGMIO_PCF_OPT_CCLKDIV15), c.by_1_5) << c.divisor;
        EXPECT_EQ(flag_of(o, PGMIO_PCF_OPT_CCLKDIV25), c.by_2_5) << c.divisor;
        EXPECT_EQ(value_of(o, PGMIO_PCF_OPT_CCLKDIV), c.cclkdiv) << c.divisor;
        EXPECT_EQ(value_of(o, PGMIO_PCF_OPT_SCLKDIV), c.sclkdiv) << c.divisor;
        // A flag is stored with one bit and a number with 32, so the width shows which kind of
        // value the setter stored.
        EXPECT_EQ(o.get_option_value(PGMIO_PCF_OPT_CCLKDIV15).n_bits(), 1u);
        EXPECT_EQ(o.get_option_value(PGMIO_PCF_OPT_CCLKDIV).n_bits(), 32u);
        EXPECT_DOUBLE_EQ(o.get_clock_divisor(), c.divisor);
    }
}

TEST(FileOptions, ClockDivisorRefusesNonPositive)
{
    // Infinity is above zero and NaN fails every ordered comparison, so a plain test for divisor
    // <= 0 would let both through.
    for (double bad : {0.0, -2.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        PGMIO_FILE_OPTIONS o;
        o.set_clock_divisor(bad);
        EXPECT_DOUBLE_EQ(o.get_clock_divisor(), 1.0);
        // A refused divisor may leave no option behind: NONE is what a lookup returns for an
        // option that was never stored.
        EXPECT_EQ(o.get_option_value(PGMIO_PCF_OPT_SCLKDIV).get_option(), PGMIO_PCF_OPT_NONE);
    }
}

TEST(FileOptions, ClockFrequencyInternalAndExternal)
{
    struct CASE {
        double in, out;
        unsigned long bits;
    };
    // Four nominal frequencies map to an effective one with its own bits, such as 33 to 50 with
    // bits 1. 25 is not one of them: it stays 25 and gets bits 0.
    const CASE internal[] = {{10, 12, 0}, {33, 50, 1}, {50, 66.7, 2}, {66, 88, 3}, {25, 25, 0}};
    for (const CASE& c : internal) {
        PGMIO_FILE_OPTIONS o;
        // A value no case expects, so the cases with bits 0 show that setting the frequency writes
        // the bits.
        o.set_clock_frequency_bits(7);
        o.set_clock_frequency(c.in);
        EXPECT_DOUBLE_EQ(o.get_clock_frequency(), c.out) << c.in;
        EXPECT_EQ(value_of(o, PGMIO_PCF_OPT_CLOCK_FREQUENCY_BITS), c.bits) << c.in;
    }
    PGMIO_FILE_OPTIONS ext;
    // Set before the frequency, so that 33.0 is kept as it is instead of becoming 50.
    ext.set_use_external_clock(true);
    ext.set_clock_frequency(33.0);
    EXPECT_DOUBLE_EQ(ext.get_clock_frequency(), 33.0);
    EXPECT_EQ(value_of(ext, PGMIO_PCF_OPT_CLOCK_FREQUENCY_BITS), 0ul);
}

TEST(FileOptions, ClockFrequencyText)
{
    PGMIO_FILE_OPTIONS o;
    o.set_clock_frequency(std::string());
    EXPECT_EQ(o.get_clock_freq_string(), "10 MHz");
    EXPECT_DOUBLE_EQ(o.get_clock_frequency(), 12.0);

    o.set_clock_frequency("33 MHz");
    EXPECT_EQ(o.get_clock_freq_string(), "33 MHz");
    EXPECT_DOUBLE_EQ(o.get_clock_frequency(), 50.0);
    EXPECT_EQ(value_of(o, PGMIO_PCF_OPT_CLOCK_FREQUENCY_BITS), 1ul);

    o.set_clock_frequency("100 kHz");
    EXPECT_DOUBLE_EQ(o.get_clock_frequency(), 0.1);
}

TEST(Frequency, TextsInMhzAndValidity)
{
    struct CASE {
        const char* text;
        double mhz;
    };
    // Values are rounded to two decimals, 12.345 to 12.35, and a text without a number counts as
    // 0.
    const CASE cases[] = {{"10 MHz", 10},        {"66.7 MHz", 66.7}, {"25MHz", 25}, {"100 kHz", 0.1},
                          {"12.345 MHz", 12.35}, {"0 MHz", 0},       {"junk", 0},   {"", 0}};
    for (const CASE& c : cases) {
        PGMIO_FREQUENCY f(c.text);
        EXPECT_DOUBLE_EQ(f.get_freq_in_mhz(), c.mhz) << c.text;
        EXPECT_DOUBLE_EQ(f.get_freq_in_khz(), c.mhz * 1000.0) << c.text;
    }
    // Zero is refused whatever the limit, even by a huge one or by a limit of 0 that it would not
    // exceed.
    for (double max : {133.0, 0.0, -1.0, 1e9}) EXPECT_FALSE(PGMIO_FREQUENCY("0 MHz").check_valid_freq(max));
    EXPECT_TRUE(PGMIO_FREQUENCY("133 MHz").check_valid_freq(133.0));
    EXPECT_FALSE(PGMIO_FREQUENCY("133.01 MHz").check_valid_freq(133.0));
    EXPECT_TRUE(PGMIO_FREQUENCY("100 kHz").check_valid_freq(133.0));
    EXPECT_FALSE(PGMIO_FREQUENCY("-5 MHz").check_valid_freq(133.0));

    PGMIO_FREQUENCY a("50 MHz");
    PGMIO_FREQUENCY b(a);
    b = PGMIO_FREQUENCY("1 GHz");
    EXPECT_DOUBLE_EQ(b.get_freq_in_mhz(), 1000.0);
    EXPECT_DOUBLE_EQ(a.get_freq_in_mhz(), 50.0);
}

TEST(FileOptions, OptionValuesSetReplaceAndDefault)
{
    PGMIO_FILE_OPTIONS o;
    // A missing option comes back as a one-bit, cleared option numbered NONE, so a caller can
    // convert it without a check first.
    const PGMIO_OPTION missing = o.get_option_value(PGMIO_PCF_OPT_LOW_VOLTAGE);
    EXPECT_EQ(missing.get_option(), PGMIO_PCF_OPT_NONE);
    EXPECT_EQ(missing.n_bits(), 1u);
    EXPECT_FALSE(static_cast<bool>(missing));
    EXPECT_EQ(static_cast<unsigned long>(missing), 0ul);

    o.set_use_compression(true);
    o.set_data_width(0xDEADBEEFul);
    o.set_eprom_jtag_code(0x12345678ul);
    EXPECT_TRUE(flag_of(o, PGMIO_PCF_OPT_USE_COMPRESSION));
    EXPECT_EQ(value_of(o, PGMIO_PCF_OPT_USE_COMPRESSION), 1ul);
    EXPECT_EQ(value_of(o, PGMIO_PCF_OPT_DATA_WIDTH), 0xDEADBEEFul);
    EXPECT_EQ(o.get_eprom_jtag_code(), 0x12345678ul);

    // Replaced in place: the width follows the latest set.
    o.set_use_compression(false);
    o.set_option_value(PGMIO_PCF_OPT_DATA_WIDTH, 7u);
    // An int makes the option 32 bits wide; the single bit of the earlier flag could not hold 5.
    o.set_option_value(PGMIO_PCF_OPT_USE_COMPRESSION, 5);
    EXPECT_EQ(value_of(o, PGMIO_PCF_OPT_DATA_WIDTH), 7ul);
    EXPECT_EQ(o.get_option_value(PGMIO_PCF_OPT_USE_COMPRESSION).n_bits(), 32u);
    EXPECT_EQ(value_of(o, PGMIO_PCF_OPT_USE_COMPRESSION), 5ul);
    EXPECT_EQ(o.get_option_value(PGMIO_PCF_OPT_DATA_WIDTH).get_option(), PGMIO_PCF_OPT_DATA_WIDTH);

    // Other option numbers of the records convert as plain numbers.
    o.set_option_value(static_cast<PGMIO_PCF_OPTIONS_ENUM>(62), true);
    EXPECT_TRUE(flag_of(o, static_cast<PGMIO_PCF_OPTIONS_ENUM>(62)));
}

TEST(Option, ConstructionConversionAndChecks)
{
    PGMIO_OPTION twelve(PGMIO_PCF_OPT_DATA_WIDTH, 0xFFFFul, 12);
    EXPECT_EQ(twelve.n_bits(), 12u);
    EXPECT_EQ(static_cast<unsigned long>(twelve), 0xFFFul);
    EXPECT_TRUE(static_cast<bool>(twelve));

    // The lowest byte comes first, so 0x80 in the second byte is bit 15. A width of 16 reads
    // 0x8000; a width of 15 ends at bit 14 and reads as zero.
    const unsigned char bytes[] = {0x00, 0x80};
    PGMIO_OPTION from_bytes(PGMIO_PCF_OPT_SCLKDIV, bytes, 16);
    EXPECT_EQ(static_cast<unsigned long>(from_bytes), 0x8000ul);
    PGMIO_OPTION low_bits(PGMIO_PCF_OPT_SCLKDIV, bytes, 15);
    EXPECT_FALSE(static_cast<bool>(low_bits));
    // The cast picks the byte constructor. Without bytes the width is still kept and the bits are
    // zero.
    PGMIO_OPTION no_bytes(PGMIO_PCF_OPT_SCLKDIV, static_cast<const unsigned char*>(nullptr), 9);
    EXPECT_EQ(no_bytes.n_bits(), 9u);
    EXPECT_EQ(static_cast<unsigned long>(no_bytes), 0ul);

    PGMIO_OPTION bit(PGMIO_PCF_OPT_PROG_RES, true, 1);
    EXPECT_EQ(static_cast<unsigned long>(bit), 1ul);
    EXPECT_FALSE(static_cast<bool>(!bit));
    bit = false;
    EXPECT_TRUE(static_cast<bool>(!bit));
    EXPECT_EQ(static_cast<unsigned long>(bit), 0ul);
    bit = 0x80000001ul;
    EXPECT_EQ(bit.n_bits(), 32u);
    EXPECT_EQ(static_cast<unsigned long>(bit), 0x80000001ul);
    EXPECT_EQ(bit.get_option(), PGMIO_PCF_OPT_PROG_RES);

    // Assigning another option takes over its number too, unlike assigning a plain value or a bit
    // array, which keeps the number.
    bit = twelve;
    EXPECT_EQ(bit.get_option(), PGMIO_PCF_OPT_DATA_WIDTH);
    PGM_BIT_ARRAY array = static_cast<PGM_BIT_ARRAY>(bit);
    EXPECT_EQ(array.n_bits(), 12u);
    PGMIO_OPTION copy(bit);
    copy.set_option(PGMIO_PCF_OPT_LOW_VOLTAGE);
    // The second argument fills the bits rather than being the value: three bits of 1 read as 7.
    copy = PGM_BIT_ARRAY(3, 1);
    EXPECT_EQ(copy.get_option(), PGMIO_PCF_OPT_LOW_VOLTAGE);
    EXPECT_EQ(static_cast<unsigned long>(copy), 7ul);

    expect_internal_error("n_bits <= (8 * sizeof(DWORD))", [] { PGMIO_OPTION(PGMIO_PCF_OPT_DATA_WIDTH, 1ul, 33); });
    expect_internal_error("n_bits == 1", [] { PGMIO_OPTION(PGMIO_PCF_OPT_PROG_RES, true, 2); });
}

TEST(FileOptions, FlagsRecordsAndFields)
{
    PGMIO_FILE_OPTIONS o;
    o.set_create_jam_file(true);
    o.set_create_cfg_jam_file(true);
    o.set_create_cfi_hex(true);
    o.set_hex_address_count_up(true);
    o.set_rsu_upgrade(true);
    o.allow_partial_frame(true);
    EXPECT_TRUE(o.create_jam_file());
    EXPECT_TRUE(o.create_cfg_jam_file());
    EXPECT_TRUE(o.create_cfi_hex());
    EXPECT_TRUE(o.hex_address_count_up());
    EXPECT_TRUE(o.is_rsu_upgrade());
    EXPECT_TRUE(o.allow_partial_frame());
    // Neighbouring packed flags stay clear.
    EXPECT_FALSE(o.create_pfl_file());
    EXPECT_FALSE(o.create_jbc_file());
    EXPECT_FALSE(o.create_cfg_jbc_file());
    EXPECT_FALSE(o.create_asc_hex());
    EXPECT_FALSE(o.create_sof_rpd_file());
    EXPECT_FALSE(o.get_ignore_prog_mode_check());

    o.set_use_parallel_config();
    EXPECT_EQ(o.get_mode(), PGMIO_CONFIG_FPP);
    o.set_use_asc_config();
    EXPECT_EQ(o.get_mode(), PGMIO_CONFIG_AS);

    // The two flags read back below differ, so swapping them would show.
    o.set_rmt_upt_options(0xA5, false, true, false, 4096);
    EXPECT_EQ(o.get_rmt_upt_options()->get_value(), 0xA5);
    EXPECT_FALSE(o.get_rmt_upt_options()->get_flag_0());
    EXPECT_TRUE(o.get_rmt_upt_options()->get_flag_1());
    EXPECT_EQ(o.get_rmt_upt_options()->get_data_size(), 4096u);

    o.set_svf_options(3, 2, 10000000, true, false);
    const PGMIO_SVF_OPTIONS* svf = o.get_svf_options();
    EXPECT_EQ(svf->m_not_set, 0u);
    EXPECT_EQ(svf->get_operation(), 3);
    EXPECT_EQ(svf->get_voltage(), 2);
    EXPECT_EQ(svf->get_tck_frequency(), 10000000u);
    EXPECT_TRUE(svf->get_blank_check());
    EXPECT_FALSE(svf->get_second_flag());

    o.set_configuration_eprom("KRDQ64");
    o.set_hps_file_names("a;b");
    std::string out;
    o.get_configuration_eprom(out);
    EXPECT_EQ(out, "KRDQ64");
    o.get_hps_file_names(out);
    EXPECT_EQ(out, "a;b");
}

TEST(FileOptions, OwnedOptionsDeletedThroughBase)
{
    // A subclass that counts its destructions: deleting through the base must
    // run it (and then the base's, which frees the options; ASan reports a
    // leak or double delete of those).
    static int destroyed = 0;
    struct DERIVED : PGMIO_FILE_OPTIONS {
        ~DERIVED() override { ++destroyed; }
    };
    // Being static, which the local class needs to reach it, the counter would keep its value when
    // the test is repeated in one process.
    destroyed = 0;
    PGMIO_FILE_OPTIONS* o = new DERIVED;
    for (int i = 0; i < 40; ++i) o->set_option_value(static_cast<PGMIO_PCF_OPTIONS_ENUM>(i), i % 2 == 0);
    EXPECT_EQ(o->get_option_value(static_cast<PGMIO_PCF_OPTIONS_ENUM>(38)).get_option(),
              static_cast<PGMIO_PCF_OPTIONS_ENUM>(38));
    // The override above compiles only with a virtual base destructor, which this delete through
    // the base pointer depends on.
    delete o;
    EXPECT_EQ(destroyed, 1);
}

}  // namespace
