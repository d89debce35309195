/*
 * Checks the softcpu engine in two parts: the text decoders, driven by tables of accepted and
 * refused inputs, and one full session from the first refused run to a second common_init. The
 * session test depends on its order, since each expectation builds on the files, arguments and
 * runs recorded before it. It also changes the process-wide exit code and puts it back to 0.
 */
#include <gtest/gtest.h>

#include "pgm_test_support.h"
#include "prog_softcpu.h"

namespace {

TEST(Kest2Decoders, Ranges)
{
    struct CASE {
        const char* text;
        bool ok;
        uint32_t start;
        uint32_t end;
    };
    // The rows cover decimal and hex, blanks around numbers, equal bounds and the largest 32-bit
    // value; 0x100000000 is one past it and must fail.
    const CASE cases[] = {
        {"0-255", true, 0, 255},
        {"0x100-0x1FF", true, 0x100, 0x1FF},
        {" 16 - 32 ", true, 16, 32},
        {"7-7", true, 7, 7},
        {"0-0xFFFFFFFF", true, 0, 0xFFFFFFFF},
        {"32-16", false, 0, 0},
        {"16", false, 0, 0},
        {"-16", false, 0, 0},
        {"1-2-3", false, 0, 0},
        {"a-b", false, 0, 0},
        {"0-0x100000000", false, 0, 0},
        {"", false, 0, 0},
    };
    KEST2_PROGRAMMER_ENGINE engine;
    for (const CASE& c : cases) {
        // Marker values that no row expects, so a decoder that writes its outputs on failure is
        // caught.
        uint32_t start = 0xAAAA;
        uint32_t end = 0xBBBB;
        EXPECT_EQ(engine.decode_range(c.text, start, end), c.ok) << c.text;
        EXPECT_EQ(start, c.ok ? c.start : 0xAAAAu) << c.text;
        EXPECT_EQ(end, c.ok ? c.end : 0xBBBBu) << c.text;
    }
    uint32_t s = 0, e = 0;
    EXPECT_FALSE(engine.decode_range(nullptr, s, e));
}

TEST(Kest2Decoders, IntOptions)
{
    struct CASE {
        const char* text;
        bool ok;
        int value;
    };
    // With the limits 1 and 255 used below, 0 and 256 lie just outside and 1 and 255 just inside.
    const CASE cases[] = {
        {"8", true, 8},    {"255", true, 255}, {"1", true, 1},   {"0x20", true, 32}, {"0", false, 0},
        {"256", false, 0}, {"-8", false, 0},   {"8x", false, 0}, {"", false, 0},     {"4294967295", false, 0},
    };
    KEST2_PROGRAMMER_ENGINE engine;
    for (const CASE& c : cases) {
        int value = -1;
        EXPECT_EQ(engine.decode_int_option(c.text, 1, 255, value), c.ok) << c.text;
        EXPECT_EQ(value, c.ok ? c.value : -1) << c.text;
    }
}

TEST(Kest2Engine, RecordsRunsAndReturnsTheScriptedCode)
{
    PGM_TEST::TempDir dir;
    const std::string file = dir.write("child.pof", "data");
    KEST2_PROGRAMMER_ENGINE engine;
    // This run is refused before it is recorded, so it does not count in the total checked at the
    // end.
    EXPECT_EQ(engine.execute(), 2);  // no argument set yet
    engine.common_init();
    EXPECT_EQ(engine.process_file_input(file.c_str()), 0);
    EXPECT_EQ(engine.process_file_input(dir.file("missing").c_str()), 1);
    // The missing file was answered with 1 and must not have been added.
    EXPECT_EQ(engine.input_files(), std::vector<std::string>{file});
    // The values -1, 2 and 5 and the scattered true switches make a shifted parameter show up in
    // the checks below.
    engine.arguments_parser("Cable 1 [usb-1]", nullptr, nullptr, 0x1000, 0x2000, 0, 0, 0, 0, -1, 0, 0, 2, 5, 0, false,
                            true, false, false, false, false, false, true, true, false, true, false, false, false,
                            false, false, false, false, false, true, false);
    ASSERT_TRUE(engine.arguments());
    const KEST2_ARGUMENTS& args = *engine.arguments();
    EXPECT_EQ(*args.cable, "Cable 1 [usb-1]");
    // The null passed for the read file must stay unset and not turn into an empty string.
    EXPECT_FALSE(args.read_file);
    EXPECT_EQ(args.base_address(), 0x1000u);
    EXPECT_EQ(args.csr_base_address(), 0x2000u);
    // Index 6 is n10: base and csr_base take 0 and 1, and n6 starts at 2.
    EXPECT_EQ(args.numbers.at(6), -1);
    EXPECT_EQ(args.device_index(), 2);
    EXPECT_EQ(args.instance_id(), 5);
    // flag takes the parameter's number, not an index: 17 is cfg_device, and 23, 24 and 25 are
    // erase, program and verify.
    EXPECT_TRUE(args.flag(17));
    EXPECT_TRUE(args.flag(23));
    EXPECT_TRUE(args.flag(24));
    EXPECT_FALSE(args.flag(25));
    EXPECT_TRUE(args.flag(26));
    EXPECT_TRUE(args.flag(35));
    EXPECT_FALSE(args.flag(36));

    EXPECT_EQ(engine.execute(), 0);
    KEST2_PROGRAMMER_ENGINE::set_scripted_exit_code(7);
    EXPECT_EQ(engine.execute(), 7);
    // The code outlives this engine, so it is put back for other tests in the same process.
    KEST2_PROGRAMMER_ENGINE::set_scripted_exit_code(0);
    EXPECT_EQ(engine.executed().size(), 2u);
    engine.common_init();
    EXPECT_TRUE(engine.input_files().empty());
    EXPECT_FALSE(engine.arguments());
    EXPECT_EQ(engine.common_init_count(), 2);
}

}  // namespace
