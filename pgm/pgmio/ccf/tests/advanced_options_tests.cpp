// Advanced conversion options: defaults, what commit writes into the ini
// variables, what a later init loads back, and the ini file re-reads.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core_settings.h"
#include "pgm_test_support.h"
#include "pgmio_cpf_advanced_options_export.h"

namespace {

// advanced_variables looks up just these names, so a variable that commit writes but that is not
// in this table stays out of the maps compared in CommitWritesWhatDiffersFromTheDefaults. A new
// option needs its variable added here before that comparison can notice it.
const char* const VARIABLES[] = {
    "PGMIO_IGNORE_KRDS_ID_CHECK",
    "PGMIO_IGNORE_CONDONE_CHECKS",
    "PGMIO_PLC_FINE_TUNING_KNOB",
    "PGMIO_POST_CHAIN_BITSTREAM_PAD_BYTES",
    "PGMIO_POST_DEVICE_BITSTREAM_PAD_BYTES",
    "PGMIO_BITSLICE_PRE_PADDING",
    "PGMIO_ASx1_DUMMY_CLK",
    "PGMIO_ASx4_DUMMY_CLK",
    "PGMIO_USING_CPF_ADVANCED_OPTIONS",
};

// An absent variable comes back as nullopt, not as empty text, so comparing the result with a
// literal such as "9" fails for a variable that was not set.
std::optional<std::string> ini(const std::string& name)
{
    if (!cfg_has_value(name)) return std::nullopt;
    return cfg_get_value(name);
}

// Every advanced-options variable that has a value.
std::map<std::string, std::string> advanced_variables()
{
    std::map<std::string, std::string> out;
    for (const char* name : VARIABLES) {
        // A variable without a value gets no key in the map. Comparing whole maps therefore checks
        // the written values and also that no other variable in the table was written.
        if (std::optional<std::string> v = ini(name)) out[name] = *v;
    }
    return out;
}

// Each test runs on its own ini file; the settings are read afresh before
// and after.
class AdvancedOptionsTest : public ::testing::Test {
protected:
    // May be called again inside a test: the file has the same name each time, so the new text
    // takes the place of the empty file that SetUp made.
    void use_ini(const std::string& text)
    {
        m_env.reset();  // restores the variable before it is set again
        m_env = std::make_unique<PGM_TEST::EnvOverride>("BRENMOR_INI", m_dir.write("brenmor.ini", text));
        // Values read from the former file, or set with cfg_set_value, are dropped here; the next
        // lookup then reads the file just written.
        cfg_close_ini_file();
    }
    void SetUp() override { use_ini(""); }
    // The override goes first, so that anything read after the close already sees the restored
    // variable and not this test's file.
    void TearDown() override
    {
        m_env.reset();
        cfg_close_ini_file();
    }

    PGM_TEST::TempDir m_dir;
    // Declared after m_dir and so destroyed before it: the variable stops naming the file before
    // the directory object goes.
    std::unique_ptr<PGM_TEST::EnvOverride> m_env;
};

TEST_F(AdvancedOptionsTest, NewObjectHoldsTheDefaults)
{
    // Each value differs from the default it stands against (12 against 0, 4 against -1, 0 against
    // 1), so a constructor that loaded the file would fail the first group of checks.
    use_ini(
        "PGMIO_USING_CPF_ADVANCED_OPTIONS = on\n"
        "PGMIO_IGNORE_KRDS_ID_CHECK = off\n"
        "PGMIO_IGNORE_CONDONE_CHECKS = on\n"
        "PGMIO_PLC_FINE_TUNING_KNOB = 12\n"
        "PGMIO_POST_CHAIN_BITSTREAM_PAD_BYTES = 4\n"
        "PGMIO_POST_DEVICE_BITSTREAM_PAD_BYTES = 8\n"
        "PGMIO_BITSLICE_PRE_PADDING = 0\n"
        "PGMIO_ASx1_DUMMY_CLK = 197\n"
        "PGMIO_ASx4_DUMMY_CLK = 3\n");
    PGMIO_CPF_ADVANCED_OPTIONS options;
    EXPECT_EQ(options.get_ignore_krds_id_check_state(), 1);
    EXPECT_EQ(options.get_ignore_condone_checks_state(), 2);
    EXPECT_EQ(options.get_plc_adjustment(), 0);
    EXPECT_EQ(options.get_n_post_chain_bitstream_pad_bytes(), -1);
    EXPECT_EQ(options.get_n_post_device_bitstream_pad_bytes(), -1);
    EXPECT_EQ(options.get_bitslice_pre_padding(), 1);
    EXPECT_EQ(options.get_asc_asx1_dummy_clk(), 0);
    EXPECT_EQ(options.get_asc_asx4_dummy_clk(), 0);
    EXPECT_EQ(ini("PGMW_USING_CPF_ADVANCED_OPTIONS"), "0");

    // A later init loads the variables, keeping the low 4 bits of the
    // dummy clocks.
    options.init();
    // "off" loads as state 0 and "on" as state 1. State 2, the default of the CONF_DONE check, is
    // the one for which commit writes nothing.
    EXPECT_EQ(options.get_ignore_krds_id_check_state(), 0);
    EXPECT_EQ(options.get_ignore_condone_checks_state(), 1);
    EXPECT_EQ(options.get_plc_adjustment(), 12);
    EXPECT_EQ(options.get_n_post_chain_bitstream_pad_bytes(), 4);
    EXPECT_EQ(options.get_n_post_device_bitstream_pad_bytes(), 8);
    EXPECT_EQ(options.get_bitslice_pre_padding(), 0);
    // 197 is 0xC5, whose low four bits are 5. The 3 of the other clock has no higher bits and
    // comes through unchanged.
    EXPECT_EQ(options.get_asc_asx1_dummy_clk(), 5);
    EXPECT_EQ(options.get_asc_asx4_dummy_clk(), 3);
}

TEST_F(AdvancedOptionsTest, CommitWritesWhatDiffersFromTheDefaults)
{
    // The change is a plain function pointer, so the lambdas below can capture nothing. The map is
    // the complete set expected after commit, including the variable that says whether the options
    // are in use.
    struct CASE {
        const char* what;
        void (*change)(PGMIO_CPF_ADVANCED_OPTIONS&);
        std::map<std::string, std::string> written;
    };
    const CASE cases[] = {
        {"unchanged: the KRDS state defaults to 1, not 2",
         [](PGMIO_CPF_ADVANCED_OPTIONS&) {},
         {{"PGMIO_IGNORE_KRDS_ID_CHECK", "1"}, {"PGMIO_USING_CPF_ADVANCED_OPTIONS", "1"}}},
        {"both states left alone",
         [](PGMIO_CPF_ADVANCED_OPTIONS& o) { o.set_ignore_krds_id_check_state(2); },
         {{"PGMIO_USING_CPF_ADVANCED_OPTIONS", "0"}}},
        {"states 0 and 1, dummy clock without marker",
         [](PGMIO_CPF_ADVANCED_OPTIONS& o) {
             o.set_ignore_krds_id_check_state(0);
             o.set_ignore_condone_checks_state(1);
             // 0x05 has no bit set above the low four, and the expected map has no entry for this
             // clock: commit passes over a dummy clock without marker bits.
             o.set_asc_asx1_dummy_clk(0x05);
         },
         {{"PGMIO_IGNORE_KRDS_ID_CHECK", "0"},
          {"PGMIO_IGNORE_CONDONE_CHECKS", "1"},
          {"PGMIO_USING_CPF_ADVANCED_OPTIONS", "1"}}},
        {"numbers and marked dummy clocks",
         [](PGMIO_CPF_ADVANCED_OPTIONS& o) {
             o.set_ignore_krds_id_check_state(2);
             o.set_plc_adjustment(-3);
             // Zero is a real value here because the default is -1, so commit has to write it.
             o.set_n_post_chain_bitstream_pad_bytes(0);
             o.set_n_post_device_bitstream_pad_bytes(16);
             o.set_bitslice_pre_padding(0);
             // Marked clocks are written as the whole byte in decimal: 0xC5 becomes "197" and 0x80
             // becomes "128".
             o.set_asc_asx1_dummy_clk(0xC5);
             o.set_asc_asx4_dummy_clk(0x80);
         },
         {{"PGMIO_PLC_FINE_TUNING_KNOB", "-3"},
          {"PGMIO_POST_CHAIN_BITSTREAM_PAD_BYTES", "0"},
          {"PGMIO_POST_DEVICE_BITSTREAM_PAD_BYTES", "16"},
          {"PGMIO_BITSLICE_PRE_PADDING", "0"},
          {"PGMIO_ASx1_DUMMY_CLK", "197"},
          {"PGMIO_ASx4_DUMMY_CLK", "128"},
          {"PGMIO_USING_CPF_ADVANCED_OPTIONS", "1"}}},
    };
    for (const CASE& c : cases) {
        // Drops what the commit of the case before has set. Without it those variables would still
        // be there and turn up in this case's map.
        cfg_close_ini_file();
        PGMIO_CPF_ADVANCED_OPTIONS options;
        c.change(options);
        options.commit();
        EXPECT_EQ(advanced_variables(), c.written) << c.what;
    }
}

TEST_F(AdvancedOptionsTest, CommittedValuesLoadBack)
{
    // The writer keeps its default of 1 for the pre-padding, which commit does not write, so the 5
    // from the file is what the later init finds.
    use_ini("PGMIO_BITSLICE_PRE_PADDING = 5\n");
    PGMIO_CPF_ADVANCED_OPTIONS writer;
    writer.set_asc_asx1_dummy_clk(0xC5);
    writer.set_plc_adjustment(7);
    writer.commit();

    // A second init of the same object (the first one only re-read the
    // file) loads the committed values; the marker bits are cleared and a
    // non-zero pre-padding reads as 1.
    writer.set_plc_adjustment(0);
    writer.init();
    EXPECT_EQ(writer.get_asc_asx1_dummy_clk(), 5);
    EXPECT_EQ(writer.get_plc_adjustment(), 7);
    EXPECT_EQ(writer.get_bitslice_pre_padding(), 1);

    // Without committed options in force a later init changes nothing.
    cfg_set_value("PGMIO_USING_CPF_ADVANCED_OPTIONS", "0");
    // The variable still holds the committed 7, so a 1 that survives init shows that nothing was
    // loaded.
    writer.set_plc_adjustment(1);
    writer.init();
    EXPECT_EQ(writer.get_plc_adjustment(), 1);
}

TEST_F(AdvancedOptionsTest, ZeroFineTuningLeavesTheFileValue)
{
    use_ini("PGMIO_PLC_FINE_TUNING_KNOB = 9\n");
    PGMIO_CPF_ADVANCED_OPTIONS options;
    // The object's adjustment is 0, the default. Commit takes that as nothing to write and not as
    // an order to set the variable to 0.
    options.commit();
    EXPECT_EQ(ini("PGMIO_PLC_FINE_TUNING_KNOB"), "9");
}

TEST_F(AdvancedOptionsTest, DestructorRereadsUnlessCommittedOptionsAreInForce)
{
    use_ini("PGMIO_PLC_FINE_TUNING_KNOB = 9\n");
    {
        PGMIO_CPF_ADVANCED_OPTIONS options;
        // With both states at 2 and the other options at their defaults, commit sets the use
        // variable to "0", the condition under which the destructor reads the file again.
        options.set_ignore_krds_id_check_state(2);
        options.commit();  // nothing written: not in force
        // Changes the loaded setting but not the file, so a return to 9 after the block can come
        // only from a fresh read.
        cfg_set_value("PGMIO_PLC_FINE_TUNING_KNOB", "1");
    }
    EXPECT_EQ(ini("PGMIO_PLC_FINE_TUNING_KNOB"), "9");
    EXPECT_FALSE(ini("PGMIO_USING_CPF_ADVANCED_OPTIONS").has_value());
    {
        PGMIO_CPF_ADVANCED_OPTIONS options;
        // This time commit sets the use variable to "1". The destructor then leaves the settings
        // alone, and the 4 outlives the object instead of giving way to the file's 9.
        options.set_plc_adjustment(4);
        options.commit();
    }
    EXPECT_EQ(ini("PGMIO_PLC_FINE_TUNING_KNOB"), "4");
    EXPECT_EQ(ini("PGMIO_USING_CPF_ADVANCED_OPTIONS"), "1");
}

}  // namespace
