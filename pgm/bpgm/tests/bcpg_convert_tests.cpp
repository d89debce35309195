// brenmor_convert end to end on the sample programming files: file
// information, the conversions that the library can write, the conversions
// it still refuses (reported as failures) and the drivers' error table.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bcpg_cmd.h"
#include "core_fileio.h"
#include "pgm_test_support.h"

namespace {

// PGM_SAMPLE_DIR has to be a string literal supplied by the build; the result is that directory, a
// slash and the name.
std::string sample(const std::string& name)
{
    return std::string(PGM_SAMPLE_DIR) + "/" + name;
}

// What one run leaves behind. ids and texts run in parallel: entry i of both describes the same
// captured message.
struct RUN {
    // Stays -1 until the driver returns, so an unfilled RUN matches neither 0 nor 1, the codes the
    // tests expect.
    int code = -1;
    std::vector<unsigned> ids;
    std::vector<std::string> texts;
    std::string out;
};

// Runs the driver inside the test process, so one run's state could reach the next; the framework
// instance is therefore reset before each call. The messages are copied into the result because
// the capture ends with this function.
RUN convert(const std::vector<std::string>& args)
{
    PGM_TEST::MessageCapture capture;
    BCPG_FRAMEWORK::reset_instance();
    std::vector<std::string> words = {"brenmor_convert"};
    words.insert(words.end(), args.begin(), args.end());
    // These pointers lead into the strings of words, so words must not grow or be reassigned
    // between here and the driver call.
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    // The closing null follows the argv convention and is not counted: argc comes from
    // words.size(), not argv.size().
    argv.push_back(nullptr);
    RUN r;
    testing::internal::CaptureStdout();
    r.code = bcpg_main_callback(static_cast<int>(words.size()), argv.data());
    r.out = testing::internal::GetCapturedStdout();
    for (const PGM_TEST::CapturedMessage& m : capture.messages()) {
        r.ids.push_back(m.id);
        r.texts.push_back(m.text);
    }
    return r;
}

// One line per message, id then text, used as the failure text of the assertions.
std::string dump(const RUN& r)
{
    std::string s;
    for (size_t i = 0; i < r.ids.size(); ++i) s += std::to_string(r.ids[i]) + " " + r.texts[i] + "\n";
    return s;
}

TEST(ConvertEndToEnd, InfoPrintsSevenRightAlignedLines)
{
    const RUN r = convert({"-i", sample("orb140.pof")});
    ASSERT_EQ(r.code, 0) << dump(r);
    const char* const labels[] = {"File", "File CRC", "Creator", "Comment", "Device", "Data checksum", "JTAG usercode"};
    size_t at = 0;
    for (const char* label : labels) {
        // Pads the label to 20 columns: "File" gets 16 spaces, "Data checksum" 7. A label longer
        // than 20 characters would wrap the unsigned subtraction.
        const std::string prefix = std::string(20 - std::string(label).size(), ' ') + label + ": ";
        ASSERT_EQ(r.out.compare(at, prefix.size(), prefix), 0) << r.out;
        // Steps to the start of the next line. With no newline left, npos + 1 wraps to 0, and the
        // next comparison or the final size check then fails.
        at = r.out.find('\n', at) + 1;
    }
    // Nothing may follow the seventh line.
    EXPECT_EQ(at, r.out.size());
    EXPECT_NE(r.out.find("JTAG usercode: 0x5A140002\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Comment: sample orb140.pof\n"), std::string::npos) << r.out;
}

// Conversions whose writers the library does not have yet fail with the
// library's message and EBPGM_CAN_NOT_GENERATE, and write nothing.
TEST(ConvertEndToEnd, RefusedConversionsFailWithoutOutput)
{
    PGM_TEST::TempDir dir;
    const std::vector<std::vector<std::string>> rows = {
        {"-c", sample("krd1p24.pof"), dir.file("k.hexout")},
        {"-c", sample("orb140.pof"), dir.file("p.hexout")},
    };
    for (const std::vector<std::string>& args : rows) {
        SCOPED_TRACE(args[args.size() - 1]);
        const RUN r = convert(args);
        EXPECT_EQ(r.code, 1) << dump(r);
        EXPECT_FALSE(r.ids.empty());
        // Each row keeps its output path last, which is why args.back() names the file to look
        // for.
        EXPECT_FALSE(FIO_FILE_SYSTEM::exists(FIO_PATH(args.back())));
    }
}

TEST(ConvertEndToEnd, DriverErrorTable)
{
    PGM_TEST::TempDir dir;
    // An empty text means that only the id is compared.
    struct ROW {
        std::vector<std::string> args;
        unsigned id;
        std::string text;
    };
    const std::string sof = sample("tmb52.sof");
    const ROW rows[] = {
        // JIC without a serial flash loader device.
        {{"-c", "-d", "KRDQ64", "-m", "ASx1", sof, dir.file("o.jic")},
         213027,
         "Command-line arguments missing sfl_device or -s option"},
        // POF with one.
        {{"-c", "-d", "KRDQ64", "-m", "ASx1", "-s", "TMB52", sof, dir.file("o.pof")}, 213025, ""},
        // A configuration device of the CFI family.
        {{"-c", "-d", "CFI_16MB", sof, dir.file("o.pof")}, 16217, ""},
        // A fault-injection file with compression.
        {{"-c", "-o", "create_fif_file=on", "-o", "bitstream_compression=on", sof, dir.file("o.rbf")}, 17947, ""},
        {{"-c", "-o", "create_fif_file=on", sof, dir.file("o.ttf")}, 17947, ""},
        // A key programming file without a key.
        {{"-c", "-o", "create_ekp_file=on", sof, dir.file("o.rbf")},
         213027,
         "Command-line arguments missing --key or -k option"},
        // A bad option string.
        {{"-c", "-o", "compression=maybe", sof, dir.file("o.rbf")}, 213025, ""},
        {{"-c", "-o", "compression=maybe", sof, dir.file("o.hexout")}, 213025, ""},
        {{"-c", "-o", "compression=maybe", sof, dir.file("o.jam")}, 213025, ""},
    };
    for (const ROW& row : rows) {
        // The id tells apart rows that share an output name, such as the two for o.pof.
        SCOPED_TRACE(row.args[row.args.size() - 1] + " " + std::to_string(row.id));
        const RUN r = convert(row.args);
        EXPECT_EQ(r.code, 1);
        // One matching message anywhere in the run is enough; others may come before or after it.
        bool found = false;
        for (size_t i = 0; i < r.ids.size(); ++i)
            found = found || (r.ids[i] == row.id && (row.text.empty() || r.texts[i] == row.text));
        EXPECT_TRUE(found) << dump(r);
        EXPECT_FALSE(FIO_FILE_SYSTEM::exists(FIO_PATH(row.args.back())));
    }
}

}  // namespace
