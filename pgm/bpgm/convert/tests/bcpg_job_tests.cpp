// The option files, key files and memory-contents update of brenmor_convert.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bcpg_cmd.h"
#include "bpgm_msg.h"
#include "core_fileio.h"
#include "pgm_packet_builder.h"
#include "pgm_test_support.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_options_export.h"

namespace {

// A fresh program object and one conversion job with its file options.
struct JOB_FIXTURE {
    // Starts each test block from a newly reset program object. Building another fixture resets
    // that object again, so an earlier fixture's fw must not be used once a later one exists.
    JOB_FIXTURE()
    {
        BCPG_FRAMEWORK::reset_instance();
        fw = BCPG_FRAMEWORK::instance();
    }
    // Borrowed from instance(); the fixture never deletes it.
    BCPG_FRAMEWORK* fw;
    // Declared before ccf because ccf is given its address: members are built in declaration order
    // and destroyed in reverse. The job writes through that pointer, so a copied fixture would
    // have its ccf still pointing at the first fixture's options.
    PGMIO_FILE_OPTIONS options;
    PGMIO_CCF ccf{FIO_PATH("out.rbf"), std::string(), &options, 1, 1, false, 10.0, 1.0, false, true};
};

// Keeps the order in which messages were captured, so comparing the result with a vector checks
// the count, the order and the identity of the messages in one step.
std::vector<unsigned> ids(const PGM_TEST::MessageCapture& capture)
{
    std::vector<unsigned> out;
    for (const PGM_TEST::CapturedMessage& m : capture.messages()) out.push_back(m.id);
    return out;
}

TEST(OptionFiles, SplitsLinesIntoKeywordAndValue)
{
    // One input line with the expected return value and both outputs. A refused line is expected
    // to leave keyword and value empty.
    struct ROW {
        const char* line;
        bool ok;
        const char* keyword;
        const char* value;
    };
    // A run of blanks and equals signs counts as one separator, and blanks at both ends are
    // dropped. Thus " \tCLOCK_DIVISOR = = 2.5 \r\n" gives CLOCK_DIVISOR and 2.5 with the case
    // kept, while the blank inside "10 MHz" belongs to the value. A blank line is legal and yields
    // two empty strings; a keyword without a value is not.
    const ROW rows[] = {
        {"clock_divisor 2.5", true, "clock_divisor", "2.5"},
        {"clock_divisor=2.5", true, "clock_divisor", "2.5"},
        {" \tCLOCK_DIVISOR = = 2.5 \r\n", true, "CLOCK_DIVISOR", "2.5"},
        {"clock_frequency = 10 MHz\r", true, "clock_frequency", "10 MHz"},
        {"", true, "", ""},
        {" \t\r\n", true, "", ""},
        {"compression", false, "", ""},
        {"compression=", false, "", ""},
        {"compression  = \t", false, "", ""},
        // A line break inside the text (an option given on the command line)
        // separates like a blank.
        {"compression\r\n= on", true, "compression", "on"},
    };
    for (const ROW& r : rows) {
        // Both start non-empty, so the rows that expect empty strings prove that the function
        // clears them, even when it returns false.
        std::string keyword = "x", value = "y";
        EXPECT_EQ(BCPG_FRAMEWORK::split_option_line(r.line, keyword, value), r.ok) << r.line;
        EXPECT_EQ(keyword, r.keyword) << r.line;
        EXPECT_EQ(value, r.value) << r.line;
    }
}

TEST(OptionFiles, AppliesKeywordsToTheJobAndTheProgram)
{
    PGM_TEST::MessageCapture capture;
    {
        JOB_FIXTURE j;
        for (const char* line : {"clock_divisor 2.5", "clock_divisor=2.5", "CLOCK_DIVISOR = 2.5"}) {
            // Puts the divisor back to 1.0 so that each spelling has to set 2.5 itself and cannot
            // pass on the value left by the line before.
            j.ccf.set_freq_div(1.0);
            EXPECT_TRUE(j.fw->apply_option(&j.ccf, line)) << line;
            EXPECT_DOUBLE_EQ(j.options.get_clock_divisor(), 2.5) << line;
        }
        // The user code is read as hexadecimal without a prefix, in either case of letter.
        EXPECT_TRUE(j.fw->apply_option(&j.ccf, "jtag_usercode=1234abcd"));
        EXPECT_EQ(j.ccf.get_user_code(), 0x1234ABCDu);
        EXPECT_TRUE(j.fw->apply_option(&j.ccf, "auto_usercode=On"));
        EXPECT_TRUE(j.ccf.use_chksum_as_usercode());
        // The sense is reversed on the way into the job: disabling the pull-ups turns
        // get_prog_res() off.
        EXPECT_TRUE(j.fw->apply_option(&j.ccf, "disable_pullups=ON"));
        EXPECT_FALSE(j.ccf.get_prog_res());
        EXPECT_TRUE(j.fw->apply_option(&j.ccf, "rpd_little_endian=off"));
        EXPECT_FALSE(j.ccf.get_rpd_little_endian());
        // One keyword sets two flags: asking for clear/set scrubbing is expected to turn on
        // scrubbing itself too.
        EXPECT_TRUE(j.fw->apply_option(&j.ccf, "use_clear_set_scrub=ON"));
        EXPECT_TRUE(j.ccf.get_use_scrub());
        EXPECT_TRUE(j.ccf.get_use_clearset_scrub());
        // This keyword has to reach both the job and the program object, which keep separate
        // copies of the setting.
        EXPECT_TRUE(j.fw->apply_option(&j.ccf, "create_fif_file=ON"));
        EXPECT_TRUE(j.ccf.get_create_fif_file());
        EXPECT_TRUE(j.fw->m_create_fif);
        EXPECT_TRUE(j.fw->apply_option(&j.ccf, "auto_reconfig=ON"));
        EXPECT_TRUE(j.fw->apply_option(&j.ccf, "config_from_cfm0_only=ON"));
        EXPECT_FALSE(j.fw->m_internal_config.config_from_cfm0_only);  // the later line wins
        // The value 3 is stored in slot 3 of the array. The refused value 4 must leave that slot
        // as it was, which is why it is read a second time.
        EXPECT_TRUE(j.fw->apply_option(&j.ccf, "no_jtag=3"));
        EXPECT_EQ(j.fw->m_security_options[3], 3u);
        EXPECT_FALSE(j.fw->apply_option(&j.ccf, "no_jtag=4"));
        EXPECT_EQ(j.fw->m_security_options[3], 3u);
        // 2 is accepted and 3 is refused, and the refused line must not disturb the stored 2.
        EXPECT_TRUE(j.fw->apply_option(&j.ccf, "power_on_scheme=2"));
        EXPECT_FALSE(j.fw->apply_option(&j.ccf, "power_on_scheme=3"));
        EXPECT_EQ(j.fw->m_internal_config.por, 2u);
        // Read as hexadecimal, so 1F is 31. Giving a value is expected to switch the watchdog on
        // as well, with no separate keyword for it.
        EXPECT_TRUE(j.fw->apply_option(&j.ccf, "watchdog_value=1F"));
        EXPECT_TRUE(j.fw->m_internal_config.watchdog_enable);
        EXPECT_EQ(j.fw->m_internal_config.watchdog_value, 0x1Fu);

        // Drops whatever the lines above reported, so that the comparison below sees just the
        // message of the key option.
        capture.clear();
        // The line is accepted and still reports a message, so a true return does not mean that
        // nothing was reported.
        EXPECT_TRUE(j.fw->apply_option(&j.ccf, "non_volatile_key=ON"));
        EXPECT_FALSE(j.fw->m_volatile_key);
        EXPECT_EQ(ids(capture), std::vector<unsigned>{213056});
    }
    {
        // Illegal lines: values, unknown or switched-off keywords, no value.
        JOB_FIXTURE j;
        // A blank line is refused here although split_option_line() accepts it, so a reader of
        // option files has to skip blank lines before calling apply_option(). There is no comment
        // syntax either: "#compression=on" is an unknown keyword. The SPI, JTAG security and test
        // keywords are refused until their settings are overridden below, so this loop must run
        // first.
        for (const char* line : {"compression=yes", "compression", "compression=", "   ", "#compression=on",
                                 "enable_SPI_mode=ON", "fallback_address=10", "enable_JTAG_security=ON",
                                 "enable_test=ON", "clock_source=sideways", "no_pr=x", "ufm_source=7"})
            EXPECT_FALSE(j.fw->apply_option(&j.ccf, line)) << line;
        // Made after the loop, which expects the very same enable_SPI_mode line to be refused.
        PGM_TEST::SettingOverride serial("ENABLE_TEV10_ACTIVE_SERIAL", "ON");
        EXPECT_TRUE(j.fw->apply_option(&j.ccf, "enable_SPI_mode=ON"));
        EXPECT_TRUE(j.fw->m_internal_config.spi);
        // The programming-common settings offer the JTAG security and test keywords.
        PGM_TEST::SettingOverride security("PGM_ENABLE_JTAG_SECURITY_OPTION", "ON");
        PGM_TEST::SettingOverride test("PGM_INTERNAL_TEST_OPTIONS", "ON");
        EXPECT_TRUE(j.fw->apply_option(&j.ccf, "enable_JTAG_security=ON"));
        EXPECT_TRUE(j.fw->m_internal_config.secured_jtag);
        EXPECT_TRUE(j.fw->apply_option(&j.ccf, "enable_test=ON"));
        EXPECT_TRUE(j.fw->m_internal_config.enable_test);
    }
    {
        // Files named by keywords: extensions and existence are checked.
        JOB_FIXTURE j;
        PGM_TEST::TempDir dir;
        capture.clear();
        EXPECT_FALSE(j.fw->apply_option(&j.ccf, "use_blk_file=" + dir.file("lock.txt")));
        EXPECT_FALSE(j.fw->apply_option(&j.ccf, "ufm_source_file=" + dir.file("missing.mif")));
        // The wrong extension gives 16077 and the absent file 213009, in the order of the two
        // calls.
        EXPECT_EQ(ids(capture), (std::vector<unsigned>{16077, 213009}));
        // lock.blk is never written, so for this keyword the extension decides and the file need
        // not exist yet.
        EXPECT_TRUE(j.fw->apply_option(&j.ccf, "use_blk_file=" + dir.file("lock.blk")));
        EXPECT_TRUE(j.fw->m_use_blk_file);
        const std::string mif =
            dir.write("ufm.mif", "WIDTH=8;\nDEPTH=2;\nDATA_RADIX=HEX;\nCONTENT BEGIN\n0:12;\n1:34;\nEND;\n");
        EXPECT_TRUE(j.fw->apply_option(&j.ccf, "ufm_source_file=" + mif));
        // Naming a source file selects source 2 by itself; no ufm_source line was applied.
        EXPECT_EQ(j.fw->m_internal_config.ufm_source, 2u);
        // A file that cannot be used is refused with its cause.
        std::filesystem::create_directory(dir.file("folder.mif"));
        // Each row is a path and the cause expected after it in the message. In bad.mif the G is
        // not a hexadecimal digit. In bad.hex the end record 00 00 00 01 needs the checksum FF, so
        // FE is wrong.
        const struct {
            std::string file;
            const char* cause;
        } refused[] = {
            {dir.write("bad.mif", "WIDTH=8;\nDEPTH=2;\nDATA_RADIX=HEX;\nCONTENT BEGIN\n0:1G;\nEND;\n"),
             ": bad value 1G"},
            {dir.write("bad.hex", ":00000001FE\n"),
             ": it is not a valid HEX file (a bad record or checksum, or no end record)"},
            {dir.write("ufm.txt", "0:12;\n"), ": it is neither a HEX (.hex) nor a memory initialisation (.mif) file"},
            {dir.file("folder.mif"), ": it is a folder, not a regular file"},
        };
        for (const auto& row : refused) {
            // The capture is shared by the rows, so it is emptied first; otherwise the
            // single-message check below would count the previous row's report.
            capture.clear();
            EXPECT_FALSE(j.fw->apply_option(&j.ccf, "ufm_source_file=" + row.file)) << row.file;
            ASSERT_EQ(ids(capture), std::vector<unsigned>{213100}) << row.file;
            EXPECT_EQ(capture.messages()[0].text, "Can't read input file: " + row.file + row.cause);
        }
    }
}

TEST(OptionFiles, ReadsTheFileAfterTheStringsAndStopsAtTheFirstFailure)
{
    PGM_TEST::MessageCapture capture;
    PGM_TEST::TempDir dir;
    {
        JOB_FIXTURE j;
        // Mixes CRLF and LF endings with empty lines. The last setting is read back below to show
        // that the reader got past them to the end of the file.
        j.fw->m_option_file = FIO_PATH(dir.write("opt.txt", "compression=on\r\n\r\n\nuse_low_voltage = ON\n"));
        // Given as if by -o. The user code from here and the low-voltage flag from the file are
        // both checked, so both sources must have been applied.
        j.fw->m_option_strings = {"jtag_usercode=55"};
        EXPECT_TRUE(j.fw->apply_options(&j.ccf));
        EXPECT_EQ(j.ccf.get_user_code(), 0x55u);
        EXPECT_TRUE(j.ccf.get_low_voltage_eprom());
        EXPECT_TRUE(ids(capture).empty());
    }
    {
        // A UTF-8 byte-order mark before the first line is passed over.
        JOB_FIXTURE j;
        // The escape \xBF ends at the u because u is not a hexadecimal digit. A keyword starting
        // with a to f would be swallowed by the escape, and the literal would have to be split
        // there.
        j.fw->m_option_file = FIO_PATH(dir.write("bom.txt", "\xEF\xBB\xBFuse_low_voltage=ON\r\n"));
        EXPECT_TRUE(j.fw->apply_options(&j.ccf)) << capture.dump();
        EXPECT_TRUE(j.ccf.get_low_voltage_eprom());
    }
    {
        // A failing -o string: the option file (missing here) is not read.
        JOB_FIXTURE j;
        j.fw->m_option_file = FIO_PATH(dir.file("missing.txt"));
        j.fw->m_option_strings = {"compression=yes"};
        capture.clear();
        EXPECT_FALSE(j.fw->apply_options(&j.ccf));
        // A single message proves the order: had the missing file been looked for, 213009 would
        // appear as well.
        ASSERT_EQ(ids(capture), std::vector<unsigned>{213101});
        EXPECT_NE(capture.messages()[0].text.find("\"compression=yes\" given by -o"), std::string::npos);
        // With the strings gone, the same job gets as far as the file and now reports that it is
        // missing.
        j.fw->m_option_strings.clear();
        capture.clear();
        EXPECT_FALSE(j.fw->apply_options(&j.ccf));
        EXPECT_EQ(ids(capture), std::vector<unsigned>{213009});
    }
    {
        // The first bad line is named; a line of 1023 characters is too long.
        JOB_FIXTURE j;
        // The bad line sits between two good ones. use_low_voltage comes after it, so the flag
        // still being false shows that reading stopped at bogus=1.
        j.fw->m_option_file = FIO_PATH(dir.write("bad.txt", "compression=on\nbogus=1\nuse_low_voltage=ON\n"));
        capture.clear();
        EXPECT_FALSE(j.fw->apply_options(&j.ccf));
        ASSERT_EQ(ids(capture), std::vector<unsigned>{213025});
        EXPECT_NE(capture.messages()[0].text.find("\"bogus=1\""), std::string::npos);
        EXPECT_FALSE(j.ccf.get_low_voltage_eprom());
        // "clock_frequency=" has 16 characters, so this line has 16 + 1006 = 1022 characters, or
        // 1023 with its line feed, and is refused. The next file is one shorter, 1022 with the
        // line feed, and is accepted. The row of x also shows that this value is not checked as a
        // number here.
        j.fw->m_option_file = FIO_PATH(dir.write("long.txt", "clock_frequency=" + std::string(1022 - 16, 'x') + "\n"));
        EXPECT_FALSE(j.fw->apply_options(&j.ccf));
        j.fw->m_option_file = FIO_PATH(dir.write("fits.txt", "clock_frequency=" + std::string(1021 - 16, 'x') + "\n"));
        EXPECT_TRUE(j.fw->apply_options(&j.ccf));
    }
}

// The -w dialogue with the given answers; returns what it printed.
std::string run_dialogue(BCPG_FRAMEWORK& fw, const std::string& answers, bool& result)
{
    // std::cin reads from this stream's buffer until the old buffer is put back, so the stream
    // must outlive the whole dialogue and the restore must come before the return.
    std::istringstream in(answers);
    std::streambuf* previous = std::cin.rdbuf(in.rdbuf());
    std::cin.clear();
    // Google Test allows one stdout capture at a time, so each start needs its matching
    // GetCapturedStdout() before the next dialogue runs.
    testing::internal::CaptureStdout();
    result = fw.write_option_file();
    std::string out = testing::internal::GetCapturedStdout();
    std::cin.rdbuf(previous);
    std::cin.clear();
    return out;
}

// The selection number of a device in the dialogue's list.
std::string number_of(const std::string& listing, const std::string& device)
{
    // Splits the listing at blanks and returns the word just before the first exact match of the
    // name. The name must stand as a word of its own; if it is absent, or is the very first word,
    // the result is empty, which callers check before using it as an answer.
    std::istringstream in(listing);
    std::string word, previous;
    while (in >> word) {
        if (word == device) return previous;
        previous = word;
    }
    return "";
}

TEST(OptionFiles, TheWriterWritesFilesTheReaderAccepts)
{
    PGM_TEST::TempDir dir;
    PGM_TEST::MessageCapture capture;
    // A separate object, not the shared instance: the JOB_FIXTURE made for each row resets the
    // shared one, while this writer has to keep its output path across rows.
    BCPG_FRAMEWORK fw;
    bool result = true;
    // 0 is no valid selection and the input then ends, so the dialogue fails after printing the
    // device list. That text is kept, and the rows below look up their selection numbers in it, so
    // the numbers need not be fixed here.
    const std::string listing = run_dialogue(fw, "0", result);
    EXPECT_FALSE(result);
    EXPECT_NE(listing.find("Please select the Configuration Device:\n"), std::string::npos);
    EXPECT_NE(listing.find("Invalid selection: 0\n\n"), std::string::npos);

    // Answers are words separated by blanks, one per question or repeated question. The lines are
    // the exact file contents, in order.
    struct ROW {
        const char* device;
        std::string answers;  // after the selection number
        std::vector<std::string> lines;
    };
    // A refused answer makes the dialogue ask again. In the first row 3 is no clock source, 17 is
    // no divisor (16 is taken in the second row), x is neither y nor n, and 123 and zz are no user
    // codes; the next word is then used. Answering Y to the automatic user code skips the user
    // code question, and t as the user code is written as FFFFFFFF.
    const ROW rows[] = {
        {"KRDE64",
         "3 1 33 17 2.5 y x n 123 zz 1234ABCD n y",
         {"CLOCK_SOURCE=INTERNAL", "CLOCK_FREQUENCY=33MHz", "CLOCK_DIVISOR=2.5", "COMPRESSION=ON", "AUTO_USERCODE=OFF",
          "JTAG_USERCODE=1234ABCD", "DISABLE_PULLUPS=OFF", "MEMORY_MAP_FILE=ON"}},
        {"KRDE64",
         "2 100kHz 16 n Y Y n",
         {"CLOCK_SOURCE=EXTERNAL", "CLOCK_FREQUENCY=100kHz", "CLOCK_DIVISOR=16.0", "COMPRESSION=OFF",
          "AUTO_USERCODE=ON", "DISABLE_PULLUPS=ON", "MEMORY_MAP_FILE=OFF"}},
        {"KRD2P20",
         "y n t y",
         {"DISABLE_PULLUPS=ON", "AUTO_USERCODE=OFF", "JTAG_USERCODE=FFFFFFFF", "AUTO_INC_JTAG_USERCODE=ON"}},
        {"KRD1P24", "n", {"USE_LOW_VOLTAGE=OFF"}},
        {"KRDQ16", "y n", {"BITSTREAM_COMPRESSION=ON", "AUTO_CREATE_RPD=OFF"}},
    };
    for (const ROW& r : rows) {
        SCOPED_TRACE(r.device);
        const std::string number = number_of(listing, r.device);
        ASSERT_FALSE(number.empty()) << listing;
        fw.m_output_file = FIO_PATH(dir.file("written.opt"));
        // Every row writes to the same path, so the old file is removed first; what is read below
        // must come from this run.
        std::remove(fw.m_output_file.fullpath().c_str());
        run_dialogue(fw, number + " " + r.answers, result);
        ASSERT_TRUE(result);
        // The comparison is exact: one line feed after each line, including the last, and nothing
        // else in the file.
        std::string expected;
        for (const std::string& l : r.lines) expected += l + "\n";
        EXPECT_EQ(PGM_TEST::read_file(fw.m_output_file.fullpath()), expected);

        // Every written file reads back without an illegal line.
        JOB_FIXTURE j;
        // Feeds the written file to the reader through the fixture's own program object, which
        // ties the two formats together: a keyword the writer emits must be one the reader knows.
        j.fw->m_option_file = fw.m_output_file;
        capture.clear();
        EXPECT_TRUE(j.fw->apply_options(&j.ccf)) << capture.dump();

        // Quitting, or the end of the input, at the last question writes
        // nothing.
        std::remove(fw.m_output_file.fullpath().c_str());
        // Cuts the answers at the last blank so that the final question stays open: with selection
        // number 7, "7 y n" becomes "7 y". The first round then answers q, the second lets the
        // input run out.
        std::string partial = number + " " + r.answers;
        partial = partial.substr(0, partial.rfind(' '));
        for (const std::string& end : {std::string(" q"), std::string()}) {
            run_dialogue(fw, partial + end, result);
            EXPECT_FALSE(result);
            EXPECT_FALSE(FIO_FILE_SYSTEM::exists(fw.m_output_file));
        }
    }

    // A file that cannot be written is refused with the system's reason.
    fw.m_output_file = FIO_PATH(dir.file("folder.opt"));
    // A folder at the output path makes opening it for writing fail whatever the user's rights
    // are, which gives a predictable system error.
    std::filesystem::create_directory(fw.m_output_file.fullpath());
    capture.clear();
    const std::string out = run_dialogue(fw, number_of(listing, "KRD1P24") + " n", result);
    EXPECT_FALSE(result);
    // The failure shows up twice: on the console as part of the dialogue, and below as a message
    // carrying the system's reason.
    EXPECT_NE(out.find("failed to create: " + fw.m_output_file.fullpath() + "\n"), std::string::npos);
    ASSERT_EQ(ids(capture), std::vector<unsigned>{16109});
    EXPECT_NE(capture.messages()[0].text.find(fw.m_output_file.fullpath() + "': Is a directory"), std::string::npos)
        << capture.messages()[0].text;
}

// ---- Key files ------------------------------------------------------------------

std::string key64(char first = 'A')
{
    // Zeros apart from the first digit and a final 5. The two ends differ, so a check can tell the
    // byte order, and the first digit tells which key line was used.
    std::string k(64, '0');
    k[0] = first;
    k[63] = '5';
    return k;
}

TEST(KeyFiles, KeyLinesNeedExactlyTheKeyLengthInHexDigits)
{
    // A device with 256-bit keys.
    const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device("MRV14");
    ASSERT_NE(device, nullptr);
    // Shared by all the rows, which look just at the return value; the stored bytes are checked on
    // a fresh element further down.
    PGM_CHAIN_ELEMENT element(device);
    struct ROW {
        std::string line;
        bool ok;
    };
    // 30 digits, a blank and 33 digits make 64 characters, so the length alone would pass and the
    // inner blank must be what fails. Empty and # lines return true because there is nothing to
    // apply. The name k is not judged: apply_key_line() is given no name to compare it with.
    const ROW rows[] = {
        {"k " + key64(), true},
        {"k\t\t" + std::string(64, 'f') + "  \t", true},
        {"k " + std::string(32, 'a') + std::string(32, 'B'), true},
        {"k " + std::string(63, '1'), false},
        {"k " + std::string(65, '1'), false},
        {"k " + std::string(30, '1') + " " + std::string(33, '1'), false},
        {"k " + std::string(63, '1') + "g", false},
        {"k", false},
        {"", true},
        {"# k " + std::string(3, '1'), true},
    };
    for (const ROW& r : rows)
        EXPECT_EQ(BCPG_FRAMEWORK::apply_key_line(r.line, PGM_AES_KEY_1, &element), r.ok) << r.line;

    // Digit 1 is the high nibble of the key buffer's last byte.
    PGM_CHAIN_ELEMENT fresh(device);
    // Uses the second key slot, so that a line stored in the wrong slot would leave get_key()
    // below without the expected bytes.
    ASSERT_TRUE(BCPG_FRAMEWORK::apply_key_line("k " + key64('C'), PGM_AES_KEY_2, &fresh));
    const uint8_t* key = fresh.get_key(PGM_AES_KEY_2);
    // Stops the test before the buffer is indexed. The first digit pair C0 belongs in byte 31 and
    // the last pair 05 in byte 0, so the text runs from the highest byte down.
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key[31], 0xC0);
    EXPECT_EQ(key[0], 0x05);

    // Without a device the key has 128 bits: 32 digits.
    PGM_CHAIN_ELEMENT small(nullptr);
    EXPECT_TRUE(BCPG_FRAMEWORK::apply_key_line("k " + std::string(32, '7'), PGM_AES_KEY_1, &small));
    EXPECT_EQ(small.get_n_key_bits(), 128u);
    // The 64 digits that fit a 256-bit device are too many for this element, so the length comes
    // from the element and not from the line.
    EXPECT_FALSE(BCPG_FRAMEWORK::apply_key_line("k " + key64(), PGM_AES_KEY_1, &small));
}

TEST(KeyFiles, FindsKeysByLowerCasedNameAndReportsWhatIsMissing)
{
    PGM_TEST::MessageCapture capture;
    PGM_TEST::TempDir dir;
    // Each line has its own first digit, which ends up in the high nibble of byte 31: 0x10 would
    // mean the # line was used, 0x20 the MyKey line, 0x30 the second mykey line.
    const std::string file1 = dir.write("k1.key", "# mykey " + key64('1') + "\n\nMyKey " + key64('2') + "\nmykey " +
                                                      key64('3') + "\nother " + key64('4') + "\n");
    // Keeps the element, the program and job, and the outcome of one call together, so the keys
    // can be examined after the call.
    struct RUN {
        std::unique_ptr<PGM_CHAIN_ELEMENT> element =
            std::make_unique<PGM_CHAIN_ELEMENT>(DIZ_IVOICE_INDEX::lookup_device("MRV14"));
        JOB_FIXTURE j;
        bool result = false;
    };
    // Sets up a fresh program object and runs apply_key_files() once. As each call resets the
    // shared program object, earlier results are still good for their element and result but not
    // for their fw.
    auto run = [&](const std::string& k1, const std::string& id1, const std::string& k2, const std::string& id2,
                   bool both, bool one_key) {
        // Held by pointer because the job inside refers to the options beside it; returning the
        // pointer leaves the object where it is.
        auto r = std::make_unique<RUN>();
        // An empty name becomes a path that was never set, which is reported differently (213027)
        // from a named file that does not exist (213009).
        r->j.fw->m_key_file1 = k1.empty() ? FIO_PATH() : FIO_PATH(k1);
        r->j.fw->m_key_file2 = k2.empty() ? FIO_PATH() : FIO_PATH(k2);
        r->j.fw->m_key_id1 = id1;
        r->j.fw->m_key_id2 = id2;
        r->j.fw->m_both_keys_in_file1 = both;
        // one_key travels through the flag that the use_blk_file option also sets.
        r->j.fw->m_use_blk_file = one_key;
        // Emptied just before the call, so that the ids checked after run() belong to this call
        // alone.
        capture.clear();
        r->result = r->j.fw->apply_key_files(r->element.get(), &r->j.ccf);
        return r;
    };

    // The "#" line is skipped; the first line named mykey (any case) wins.
    auto one = run(file1, "mykey", "", "", true, true);
    EXPECT_TRUE(one->result) << capture.dump();
    // 0x20 picks out the MyKey line: the names match regardless of case, and the later mykey line
    // does not replace it.
    EXPECT_EQ(one->element->get_key(PGM_AES_KEY_1)[31], 0x20);
    // The confirmation slot must receive the same key, although the file names it once.
    EXPECT_EQ(one->element->get_key(PGM_AES_KEY_1_CONFIRM)[31], 0x20);

    // A UTF-8 byte-order mark before the first line is passed over.
    const std::string bom = dir.write("bom.key", "\xEF\xBB\xBFmykey " + key64('5') + "\r\n");
    auto marked = run(bom, "mykey", "", "", true, true);
    EXPECT_TRUE(marked->result) << capture.dump();
    EXPECT_EQ(marked->element->get_key(PGM_AES_KEY_1)[31], 0x50);

    auto missing = run(file1, "nokey", "", "", true, true);
    EXPECT_FALSE(missing->result);
    ASSERT_EQ(ids(capture), std::vector<unsigned>{213051});
    // The expected text ends with a blank after the full stop, which the exact comparison needs.
    EXPECT_EQ(capture.messages()[0].text, "File " + FIO_PATH(file1).fullpath() + " does not contain key nokey. ");

    auto no_file = run("", "mykey", "", "", true, true);
    EXPECT_FALSE(no_file->result);
    EXPECT_EQ(ids(capture), std::vector<unsigned>{213027});
    auto gone = run(dir.file("gone.key"), "mykey", "", "", true, true);
    EXPECT_FALSE(gone->result);
    EXPECT_EQ(ids(capture), std::vector<unsigned>{213009});

    // One key wanted, an id 2 given: told it is ignored.
    auto extra = run(file1, "mykey", "", "other", true, true);
    EXPECT_TRUE(extra->result);
    EXPECT_EQ(ids(capture), std::vector<unsigned>{14911});

    // Key 2 from a second file; a second file that is missing is an error
    // only for an element with two keys.
    const std::string file2 = dir.write("k2.key", "second " + key64('9') + "\n");
    // With both set to false, the second id is looked up in the second file. The key there starts
    // with 9, a digit that no line of the first file has.
    auto two_files = run(file1, "mykey", file2, "second", false, true);
    EXPECT_TRUE(two_files->result) << capture.dump();
    EXPECT_EQ(two_files->element->get_key(PGM_AES_KEY_2)[31], 0x90);
    EXPECT_EQ(two_files->element->get_key(PGM_AES_KEY_2_CONFIRM)[31], 0x90);
    // The first key is found as before, so the single 213051 is about the id sought in the second
    // file.
    auto not_in_2 = run(file1, "mykey", file2, "third", false, true);
    EXPECT_FALSE(not_in_2->result);
    EXPECT_EQ(ids(capture), (std::vector<unsigned>{14911, 213051}));

    // A refused key line names the key and the cause, never the key's digits.
    const std::string secret = "0123456789ABCDEF0123456789ABCDEF";
    // "long" has 32 + 32 + 1 = 65 characters, all hexadecimal. "odd" has 32 + 2 + 30 = 64, the
    // right length, but contains X and Y. Each line therefore fails for one reason.
    const std::string bad = dir.write("bad.key", "long " + secret + secret + "0\nodd " + secret + "XY" + secret.substr(2) + "\n");
    // The full texts are compared, so a message that repeated part of a key would fail the test.
    const struct {
        std::string id;
        unsigned message;
        std::string text;
    } refused[] = {{"long", 213081, "Key long in file " + FIO_PATH(bad).fullpath() +
                                        " has 65 characters, but the device takes a 256-bit key of 64 hexadecimal digits."},
                   {"odd", 213082, "Key odd in file " + FIO_PATH(bad).fullpath() +
                                       " holds a character that is not a hexadecimal digit."}};
    for (const auto& r : refused) {
        auto run_bad = run(bad, r.id, "", "", true, true);
        EXPECT_FALSE(run_bad->result);
        ASSERT_EQ(ids(capture), std::vector<unsigned>{r.message}) << capture.dump();
        EXPECT_EQ(capture.messages()[0].text, r.text);
    }
    // One bad line named for both keys is reported once, as bad, not also
    // as missing.
    auto run_both = run(bad, "long", "", "long", true, false);
    EXPECT_FALSE(run_both->result);
    EXPECT_EQ(ids(capture), std::vector<unsigned>{213081}) << capture.dump();
}

// ---- Memory-contents update -------------------------------------------------------

const char* const k_mif =
    "WIDTH=4;\nDEPTH=3;\nADDRESS_RADIX=HEX;\nDATA_RADIX=HEX;\nCONTENT BEGIN\n"
    "0 : A;\n1 : 3;\n2 : F;\nEND;\n";

// The AMIF of the test memory: word w, bit b at configuration bit 8 * w + 2 * b + 1.
std::string amif(const std::string& device = "OLV74", const std::string& extra = "")
{
    // extra goes in between the header statements and CONTENT, so it has to bring its own
    // semicolon and line feed.
    std::string text = "-- mapping\ndevice = " + device + ";\nDEPTH = 3;\nWIDTH = 4;\n" + extra + "CONTENT\nBEGIN\n";
    for (unsigned w = 0; w < 3; ++w) {
        text += std::to_string(w) + " :";
        // Counts b from 3 down to 0 without the unsigned counter dropping below zero inside the
        // body. The highest bit is written first: word 0 becomes "0 : 7 | 5 | 3 | 1;".
        for (unsigned b = 4; b-- > 0;) {
            char address[16];
            // Addresses are hexadecimal, so word 2 reads 17 | 15 | 13 | 11. The separator is left
            // out after bit 0, where the semicolon follows.
            std::snprintf(address, sizeof address, " %X%s", 8 * w + 2 * b + 1, b ? " |" : "");
            text += address;
        }
        text += ";\n";
    }
    return text + "END;\n";
}

PGM_TEST::Bytes data_bytes()
{
    // Eight differing bytes, so that a changed or shifted bit shows up. The cast keeps the low
    // byte: for i = 7, 7 * 37 is 0x103, and 0x5A ^ 0x103 = 0x159 is stored as 0x59.
    PGM_TEST::Bytes bytes;
    for (unsigned i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(0x5A ^ (i * 37)));
    return bytes;
}

PGM_TEST::Bytes sof_bytes(bool eram = false)
{
    PGM_TEST::PacketFileBuilder sof("SOF");
    // Places the memory data between two text packets, so that the tests can check both that the
    // packet before it may grow and that the one after it is carried over. The data packet has 64
    // bits, at addresses 0 to 0x3F.
    sof.text(1, "creator").data(eram ? 41 : 17, 64, data_bytes()).text(2, "OLV74").terminator();
    return sof.bytes();
}

// Runs brenmor_convert --update_emb with the four files; returns the exit code.
int update(const std::vector<std::string>& files, PGM_TEST::MessageCapture& capture)
{
    // Each run stands for a new process, so nothing set by an earlier command line may remain.
    BCPG_FRAMEWORK::reset_instance();
    // Owns the characters that argv points to. The file names are added before the pointers are
    // taken, since a growing vector could move its strings and leave the pointers dangling.
    std::vector<std::string> words = {"brenmor_convert", "--update_emb"};
    words.insert(words.end(), files.begin(), files.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    // argv ends with a null pointer, as main() guarantees, and argc does not count it.
    argv.push_back(nullptr);
    capture.clear();
    return bcpg_main_callback(static_cast<int>(words.size()), argv.data());
}

std::vector<uint8_t> read_bytes(const std::string& path, bool gzip = false)
{
    std::string text;
    if (gzip) {
        // Unpacks with the system's gzip into a file beside the output, so the compressed result
        // is judged by an independent program. The path is put in single quotes for the shell and
        // so must not contain one.
        const std::string plain = path + ".plain";
        const std::string command = "gzip -dc '" + path + "' > '" + plain + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
        text = PGM_TEST::read_file(plain);
    } else {
        text = PGM_TEST::read_file(path);
    }
    return std::vector<uint8_t>(text.begin(), text.end());
}

TEST(MemoryUpdate, WritesTheMemoryBitsAndKeepsEverythingElse)
{
    PGM_TEST::TempDir dir;
    PGM_TEST::MessageCapture capture;
    const std::string mif = dir.write("mem.mif", k_mif);
    const std::string map = dir.write("map.amif", amif());
    const PGM_TEST::Bytes input = sof_bytes();
    // The same memory is updated from a plain and from a compressed input; the output is expected
    // in the form of its input.
    for (bool gzip : {false, true}) {
        SCOPED_TRACE(gzip);
        const std::string in = PGM_TEST::PacketFileBuilder::write_bytes(dir.file("in.sof"), input, gzip);
        const std::string out = dir.file(gzip ? "outz.sof" : "out.sof");
        ASSERT_EQ(update({mif, map, in, out}, capture), 0) << capture.dump();
        const std::vector<uint8_t> got = read_bytes(out, gzip);
        if (gzip) {
            const std::string magic = PGM_TEST::read_file(out).substr(0, 2);
            // 1F 8B are the two bytes that start every gzip stream.
            EXPECT_EQ(magic, "\x1f\x8b");
        }

        // The creator text gains the note; its length field grows with it.
        const std::string note =
            " [Updated with " + FIO_PATH(mif).fullpath() + " using " + FIO_PATH(map).fullpath() + "]";
        const size_t grow = note.size();
        ASSERT_EQ(got.size(), input.size() + grow);
        // The first 12 bytes come before the first packet and must not change.
        EXPECT_TRUE(std::equal(input.begin(), input.begin() + 12, got.begin()));
        // The first packet starts at byte 12, and its length, low byte first, follows a two-byte
        // type. It was 8, the seven letters of "creator" and a closing null, and grows by the
        // length of the note. The text itself starts at byte 18.
        EXPECT_EQ(got[14] | (got[15] << 8), static_cast<int>(8 + grow));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&got[18]), 7 + grow), "creator" + note);

        // Mapped bits carry the words (A, 3, F); every other bit is as before.
        const size_t data_at = 12 + 6 + 8 + grow + 6 + 12;
        // Word 0 is A, binary 1010, so its bits 1 and 3 are set: configuration bits 3 and 7 become
        // 1, and 1 and 5 become 0.
        const uint8_t words[3] = {0xA, 0x3, 0xF};
        const PGM_TEST::Bytes before = data_bytes();
        for (unsigned bit = 0; bit < 64; ++bit) {
            const bool now = (got[data_at + bit / 8] >> (bit % 8)) & 1;
            // Reverses the address formula of amif(): bit 13 gives word 1 and b = (5 - 1) / 2 = 2.
            // At even positions b has no meaning, and at bit % 8 == 0 the unsigned subtraction
            // wraps; the bit % 2 test below keeps such a value from being used.
            const unsigned w = bit / 8, b = (bit % 8 - 1) / 2;
            if (w < 3 && bit % 2 == 1)
                EXPECT_EQ(now, ((words[w] >> b) & 1) != 0) << bit;
            else
                EXPECT_EQ(now, ((before[bit / 8] >> (bit % 8)) & 1) != 0) << bit;
        }
        // The tail after the memory packet is unchanged up to the checksum.
        EXPECT_TRUE(std::equal(input.begin() + 12 + 14 + 6 + 20, input.end() - 2, got.begin() + data_at + 8));
        // The checksum is CRC-16/X-25 of everything before it (check value 0x906E).
        const std::vector<uint8_t> body(got.begin(), got.end() - 2);
        const long crc = PGM_TEST::crcmod_crc(body, "crcmod.predefined.mkCrcFun('x-25')");
        // A negative result means there is no value to compare, and this cross-check is passed
        // over. The comparison with crc16_x25() after it is made in either case.
        if (crc >= 0) {
            // The checksum is stored low byte first in the last two bytes of the file.
            EXPECT_EQ(crc, got[got.size() - 2] | (got[got.size() - 1] << 8));
            const std::vector<uint8_t> check = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
            EXPECT_EQ(PGM_TEST::crcmod_crc(check, "crcmod.predefined.mkCrcFun('x-25')"), 0x906E);
        }
        EXPECT_EQ(PGM_TEST::crc16_x25(body.data(), body.size()), got[got.size() - 2] | (got[got.size() - 1] << 8));
    }

    // DATA_INVERSION = ON writes every bit inverted.
    const std::string inverted = dir.write("inv.amif", amif("OLV74", "DATA_INVERSION = on;\n"));
    // Written again because the last round of the loop left a compressed in.sof at this path.
    const std::string in = PGM_TEST::PacketFileBuilder::write_bytes(dir.file("in.sof"), input);
    ASSERT_EQ(update({mif, inverted, in, dir.file("inv.sof")}, capture), 0) << capture.dump();
    const std::vector<uint8_t> got = read_bytes(dir.file("inv.sof"));
    // The size difference is the length of the note. The rest is the 12-byte head, the 14-byte
    // creator packet, and the 6 and 12 bytes ahead of the memory data.
    const size_t data_at = got.size() - input.size() + 12 + 14 + 6 + 12;
    // Word 0 is A (bits 1 and 3); inverted, configuration bits 1 and 5 are set, 3 and 7 clear.
    EXPECT_EQ((got[data_at] >> 1) & 0x55, 0x11);

    // An input that is also the output is replaced, never removed.
    const std::string same = PGM_TEST::PacketFileBuilder::write_bytes(dir.file("same.sof"), input);
    ASSERT_EQ(update({mif, map, same, same}, capture), 0) << capture.dump();
    // Larger than before because of the note in the creator text, so the file was really rewritten
    // and not left as it was.
    EXPECT_GT(read_bytes(same).size(), input.size());
}

TEST(MemoryUpdate, RefusesBadInputsWithoutWritingAnOutput)
{
    PGM_TEST::TempDir dir;
    PGM_TEST::MessageCapture capture;
    const std::string mif = dir.write("mem.mif", k_mif);
    const std::string map = dir.write("map.amif", amif());
    const std::string in = PGM_TEST::PacketFileBuilder::write_bytes(dir.file("in.sof"), sof_bytes());
    PGM_TEST::Bytes bad_crc = sof_bytes();
    // Flips one bit of the stored checksum and leaves the packets intact, so nothing but the
    // checksum can be the cause of the refusal.
    bad_crc.back() ^= 1;
    const std::string crc = PGM_TEST::PacketFileBuilder::write_bytes(dir.file("crc.sof"), bad_crc);
    PGM_TEST::Bytes pof = sof_bytes();
    // Turns the leading S into P while the file name still ends in .sof. The checksum no longer
    // fits either, yet the row below expects 16077, so the kind of file is judged before the
    // checksum.
    pof[0] = 'P';
    const std::string pof_path = PGM_TEST::PacketFileBuilder::write_bytes(dir.file("pof.sof"), pof);
    // Files with a good checksum whose terminator holds 4 bytes, comes
    // before another packet, or is missing: no output can end with a checksum.
    const auto with_crc = [&](const std::string& name, const PGM_TEST::PacketFileBuilder& built) {
        // Computes the checksum over all but the last two bytes and stores it there, low byte
        // first, whatever packet those bytes belong to. The file then passes the checksum test and
        // must be refused for its structure.
        PGM_TEST::Bytes bytes = built.bytes();
        const uint16_t check = PGM_TEST::crc16_x25(bytes.data(), bytes.size() - 2);
        bytes[bytes.size() - 2] = static_cast<uint8_t>(check);
        bytes.back() = static_cast<uint8_t>(check >> 8);
        return PGM_TEST::PacketFileBuilder::write_bytes(dir.file(name), bytes);
    };
    const PGM_TEST::Bytes two = {0, 0};
    const std::string long_end = with_crc(
        "t4.sof", PGM_TEST::PacketFileBuilder("SOF").text(1, "c").data(17, 64, data_bytes()).packet(8, {0, 0, 0, 0}));
    const std::string mid_end = with_crc(
        "tmid.sof",
        PGM_TEST::PacketFileBuilder("SOF").text(1, "c").packet(8, two).data(17, 64, data_bytes()).packet(2, two));
    const std::string no_end = with_crc(
        "tnone.sof", PGM_TEST::PacketFileBuilder("SOF").text(1, "c").data(17, 64, data_bytes()).packet(2, two));
    // In binary radix the 2 in 1012 is no digit; the message quotes it with its character code,
    // 0x32.
    const std::string bad_digit = dir.write("digit.mif",
                                            "WIDTH=4;\nDEPTH=3;\nDATA_RADIX=BIN;\nCONTENT BEGIN\n"
                                            "0 : 1012;\n1 : 0;\n2 : 1;\nEND;\n");
    const std::string dec = dir.write("dec.mif", "WIDTH=4;\nDEPTH=3;\nDATA_RADIX=DEC;\nCONTENT BEGIN\n0 : 1;\nEND;\n");
    // An AMIF that is a folder or a FIFO is refused without being opened.
    const std::string folder_amif = dir.file("folder.amif");
    ASSERT_TRUE(std::filesystem::create_directory(folder_amif));
    const std::string fifo_amif = dir.file("fifo.amif");
    // Opening a FIFO for reading waits until a writer appears, so a program that opened it would
    // hang this test instead of failing it.
    ASSERT_EQ(::mkfifo(fifo_amif.c_str(), 0600), 0);

    // Three input paths and the last message expected. An empty detail means that the id alone is
    // compared.
    struct ROW {
        std::string mif, amif, sof;
        unsigned id;
        std::string detail;  // the second argument of a processing error
    };
    const auto write_amif = [&](const std::string& name, const std::string& text) { return dir.write(name, text); };
    const std::string head = "DEVICE = OLV74;\nDEPTH = 3;\nWIDTH = 4;\n";
    // All the files are written while this table is built, before the first run. DEPTH=3 shows
    // that the mapping file needs blanks around the equals sign. Word addresses are hexadecimal,
    // so 1A lies beyond the last word, 2. In a9 address 40 is taken by word 0 and met again as the
    // second entry of word 1, which is bit 2. In b5 address 40 is 64, one past the last of the 64
    // bits.
    const ROW rows[] = {
        {mif, map, crc, 16111, ". CRC check failed"},
        {mif, map, pof_path, 16077, ""},
        {mif, map, long_end, 16111, ""},
        {mif, map, mid_end, 16111, ""},
        {mif, map, no_end, 16111, ""},
        {bad_digit, map, in, 16111, ". Illegal character (2 - 0x32) encountered in MIF binary data"},
        {dec, map, in, 16108, ""},
        {mif, folder_amif, in, 213009, ""},
        {mif, fifo_amif, in, 213009, ""},
        {mif, write_amif("a1.amif", "DEPTH=3;\n"), in, 16111, ". Unexpected input encountered at line 1."},
        {mif, write_amif("a2.amif", "DEPTH = 3\n"), in, 16111, ". Missing semi-colon at line 1."},
        {mif, write_amif("a3.amif", "WIDTH 4;\n"), in, 16111, ". Missing assignment at line 1."},
        {mif, write_amif("a4.amif", "BEGIN\n"), in, 16111, ". File format error at line 1."},
        {mif, write_amif("a5.amif", "DEPTH = 4;\nWIDTH = 4;\nCONTENT BEGIN\n"), in, 16111,
         ". Memory configuration mismatch between file " + FIO_PATH(mif).fullpath() + " and file " +
             FIO_PATH(dir.file("a5.amif")).fullpath() + "."},
        {mif, write_amif("a6.amif", head + "CONTENT BEGIN\n1A 1 | 2 | 3 | 4;\nEND;\n"), in, 16111,
         ". Missing colon at line 5."},
        {mif, write_amif("a7.amif", head + "CONTENT BEGIN\n1A : 1 | 2;\nEND;\n"), in, 16111,
         ". Word address 0x0000001A extends beyond end address 0x00000002."},
        {mif, write_amif("a8.amif", head + "CONTENT BEGIN\n1 : 1 | 2;\nEND;\n"), in, 16111,
         ". Insufficient data for word address 0x00000001."},
        {mif,
         write_amif("a9.amif", head + "CONTENT BEGIN\n0 : 40 | 1 | 2 | 3;\n1 : 4 | 40 | 5 | 6;\n2 : 7|8|9|A;\nEND;\n"),
         in, 16111, ". Duplicate address 0x00000040 encountered for bit 2 in word 0x00000001"},
        {mif, write_amif("b1.amif", head + "CONTENT BEGIN\n0:1|2|3|4;\n1:5|6|7|8;\n2:9|A|B|C;\nEND;\nDEPTH = 3;\n"), in,
         16111, ". Unexpected input encountered at line 9."},
        {mif, write_amif("b2.amif", "DEVICE = NOSUCH;\n"), in, 213001, ""},
        {mif, write_amif("b3.amif", "DEVICE = KRDQ16;\n"), in, 213006, ""},
        {mif, write_amif("b4.amif", head), in, 16111, ". File format error at line 3."},
        // The mapping reaches past the memory packet's data.
        {mif, write_amif("b5.amif", head + "CONTENT BEGIN\n0 : 1|2|3|4;\n1 : 5|6|7|8;\n2 : 9|A|B|40;\nEND;\n"), in,
         16110, ""},
    };
    for (const ROW& r : rows) {
        SCOPED_TRACE(r.amif + " " + r.sof + " " + r.detail);
        const std::string out = dir.file("out.sof");
        EXPECT_EQ(update({r.mif, r.amif, r.sof, out}, capture), 1);
        // Guards the back() calls below. Other messages may come before the error, so the last one
        // is what counts.
        ASSERT_FALSE(capture.messages().empty());
        EXPECT_EQ(capture.messages().back().id, r.id) << capture.dump();
        if (!r.detail.empty()) {
            EXPECT_NE(capture.messages().back().text.find(r.detail), std::string::npos) << capture.dump();
        }
        // The rows share one output path, so a file left behind by a row would also make the later
        // rows fail.
        EXPECT_FALSE(FIO_FILE_SYSTEM::exists(FIO_PATH(out)));
    }

    // Words that no content line names keep address 0 and collide.
    const std::string empty = write_amif("empty.amif", head + "CONTENT BEGIN\nEND;\n");
    // Entries are scanned from the highest bit of word 0: bit 3 claims address 0, and bit 2 is the
    // first to find it taken.
    EXPECT_EQ(update({mif, empty, in, dir.file("empty.sof")}, capture), 1);
    ASSERT_FALSE(capture.messages().empty());
    EXPECT_NE(
        capture.messages().back().text.find(". Duplicate address 0x00000000 encountered for bit 2 in word 0x00000000"),
        std::string::npos);

    // No DEVICE: no packet is changed, the creator still gets its note.
    const std::string plain =
        write_amif("plain.amif", "DEPTH = 3;\nWIDTH = 4;\nCONTENT BEGIN\n0:1|2|3|4;\n1:5|6|7|8;\n2:9|A|B|C;\nEND;\n");
    ASSERT_EQ(update({mif, plain, in, dir.file("plain.sof")}, capture), 0) << capture.dump();
    const std::vector<uint8_t> got = read_bytes(dir.file("plain.sof"));
    const PGM_TEST::Bytes input = sof_bytes();
    // The memory packet starts at byte 26 of the input. From there to the checksum the bytes are
    // compared with the same stretch counted back from the end of the output, as the note has
    // moved them. The last two bytes are left out because the note changes the checksum.
    EXPECT_TRUE(std::equal(input.begin() + 12 + 14, input.end() - 2, got.end() - (input.size() - 26)));
}

}  // namespace
