// Bitstream update scripts: the two modes, the exact argument vector of an
// interpreter run, the order of entries and the bytes each one sees, the
// failure messages with the script's output, no temporary file left behind,
// and the family encryption script on an element's bitstream.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "pgm_test_support.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_update_script_export.h"

namespace {

// Runs the update script call and the element encryption call against real shell scripts, then
// compares the bytes in the vectors, the returned flag and the captured messages. A test builds
// its vector list with Bitstream, hands the list over and reads the joined bytes back with text().
// The UpdateScript fixture points TMPDIR at a private folder before the test body and counts the
// entries there afterwards, so a leaked temporary file fails the test that caused it. Scripts and
// argument records live in a second folder, which is not counted.
const std::string TOOLS = PGM_SIDEFILES_TOOLS;
const std::string PYTHON = TOOLS + "/stand_in_python";

using Bytes = std::vector<uint8_t>;

// Owned vectors and the list that refers to them.
struct Bitstream {
    // The unique_ptr keeps each vector at a fixed address while the outer container grows, so the
    // raw pointers in list stay valid for as long as this object lives.
    std::vector<std::unique_ptr<PGMIO_BIT_VECTOR>> owned;
    PGMIO_BV_LIST list;
    explicit Bitstream(const std::vector<std::string>& parts)
    {
        for (const std::string& p : parts) {
            // The size is given in bits: "abc" makes a vector of 24 bits, and the copy below fills
            // exactly its three bytes.
            owned.push_back(std::make_unique<PGMIO_BIT_VECTOR>(uint32_t(8 * p.size()), false, PGMIO_GENERAL_BV_FRAME));
            std::copy(p.begin(), p.end(), owned.back()->get_base_address());
            list.push_back(owned.back().get());
        }
    }
    // Walks list and not owned, so the result shows what the called code sees. The parts are
    // joined without a mark between them: {"ab", "cd"} reads as "abcd".
    std::string text() const
    {
        std::string out;
        for (const PGMIO_BIT_VECTOR* bv : list)
            out.append(reinterpret_cast<const char*>(bv->get_base_address()), bv->get_bit_size() / 8);
        return out;
    }
};

// Counts the names directly inside the folder, subfolders and hidden files included, without
// descending. The "." and ".." entries are left out, so an empty folder gives 0.
size_t entries_in(const std::string& folder)
{
    size_t n = 0;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* e = readdir(dir)) n += std::string(e->d_name) != "." && std::string(e->d_name) != "..";
        closedir(dir);
    }
    return n;
}

// Temporary files go to a folder of the test's own, so that what is left
// behind can be counted; the environment is restored afterwards.
class UpdateScript : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* old = std::getenv("TMPDIR");
        // Copied at once, because the setenv below may invalidate the pointer that getenv
        // returned. The separate flag tells a variable that was unset from one that was set but
        // empty.
        m_old_tmp = old ? old : "";
        m_had_tmp = old != nullptr;
        setenv("TMPDIR", m_temp.path().c_str(), 1);
    }
    void TearDown() override
    {
        // An EXPECT and not an ASSERT, so that TMPDIR is restored even when the count is wrong.
        EXPECT_EQ(entries_in(m_temp.path()), 0u) << "temporary files left behind";
        if (m_had_tmp)
            setenv("TMPDIR", m_old_tmp.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }
    // A shell script file for the stand-in interpreter.
    std::string script(const std::string& name, const std::string& body) { return m_scripts.write(name, body); }

    // A folder apart from m_temp: scripts and records written here must not count as files left
    // behind.
    PGM_TEST::TempDir m_scripts;

private:
    PGM_TEST::TempDir m_temp;
    std::string m_old_tmp;
    bool m_had_tmp = false;
};

TEST_F(UpdateScript, InterpreterRunGetsItsArgumentsThenInputAndOutput)
{
    const std::string record = m_scripts.file("args.txt");
    // The script first records its arguments one per line, then prints a line that a successful
    // run must not turn into a message. With -a and -b as $1 and $2, the input file is $3 and the
    // output file $4.
    const std::string tool = script("upper.py", "printf '%s\\n' \"$@\" > '" + record +
                                                    "'\necho working\n"
                                                    "tr a-z A-Z < \"$3\" > \"$4\"\n");
    Bitstream bs({"abc", "de"});
    PGM_TEST::MessageCapture capture;
    // The fields of an entry are separated by semicolons: the interpreter, the script file, then
    // the script's own arguments.
    ASSERT_TRUE(pgmio_run_update_script(&bs.list, {PYTHON + ";" + tool + ";-a;-b"}, "sign"));
    // Five upper-case bytes over a vector of three and one of two: the script's single output was
    // spread back over both vectors.
    EXPECT_EQ(bs.text(), "ABCDE");
    EXPECT_TRUE(capture.messages().empty()) << capture.dump();
    // The script saw -a, -b, the input file and the output file, nothing else.
    const std::string args = PGM_TEST::read_file(record);
    ASSERT_EQ(args.rfind("-a\n-b\n", 0), 0u) << args;
    // Six characters make up the checked prefix, "-a\n-b\n"; what remains is the two file names,
    // each followed by a newline.
    const std::string files = args.substr(6);
    const size_t cut = files.find('\n');
    // The subtraction drops the newline at cut and the closing one. For "x.rbf\ny.rbf\n" the size
    // is 12 and cut is 5, so out takes 12 - 5 - 2 = 5 characters from position 6.
    const std::string in = files.substr(0, cut), out = files.substr(cut + 1, files.size() - cut - 2);
    EXPECT_EQ(in.substr(in.size() - 4), ".rbf");
    EXPECT_EQ(out.substr(out.size() - 4), ".rbf");
    EXPECT_NE(in, out);
    // A further argument would have ended up inside out, behind a newline; the count of two rules
    // that out.
    EXPECT_EQ(std::count(files.begin(), files.end(), '\n'), 2);
}

TEST_F(UpdateScript, EntriesRunInOrderOnTheBytesAsTheyStand)
{
    const std::string upper = script("upper.py", "tr a-z A-Z < \"$1\" > \"$2\"\n");
    // Swaps a with c in both cases and leaves b and d alone, so "abcd" becomes "cbad" and "ABCD"
    // becomes "CBAD".
    const std::string rev = script("rev.py", "tr abcABC cbaCBA < \"$1\" > \"$2\"\n");
    const std::string fail = script("fail.py", "echo key rejected\necho second line\nexit 3\n");
    // The shell ends with the status of echo, which is 0, yet $2 is not written; the exit status
    // alone must not count as success.
    const std::string none = script("none.py", "echo wrote nothing\n");
    const std::string shorter = script("short.py", "printf ab > \"$2\"\n");
    const std::string up = PYTHON + ";" + upper, flip = PYTHON + ";" + rev, bad = PYTHON + ";" + fail;
    const struct {
        const char* name;
        std::vector<std::string> entries;
        std::string operation;
        // In these cases the result follows the last entry. With {up, bad} the vectors stay "abcd"
        // although the first script succeeded, so its output must be held back until the later
        // entry has run.
        bool result;
        std::string bytes;                  // the vectors afterwards
        std::vector<std::string> messages;  // texts in order
    } cases[] = {
        {"two good entries", {up, flip}, "sign", true, "CBAD", {}},
        {"first fails, second still runs on the original bytes",
         {bad, flip},
         "sign",
         true,
         "cbad",
         {"Failed to sign the bitstream through python script " + fail, "key rejected", "second line"}},
        {"last fails: nothing changes",
         {up, bad},
         "",
         false,
         "abcd",
         {"Failed to update the bitstream through python script " + fail, "key rejected", "second line"}},
        {"exit 0 without output",
         {PYTHON + ";" + none},
         "encrypt",
         false,
         "abcd",
         {"Failed to encrypt the bitstream through python script " + none, "wrote nothing"}},
        {"output of another length",
         {PYTHON + ";" + shorter},
         "sign",
         false,
         "abcd",
         {"Failed to sign the bitstream through python script " + shorter, "the script changed the bitstream length"}},
        // Not a .py file: the bridge runs field 0 with field 1 as the function.
        {"interpreter without a script file is the bridge",
         {PYTHON + ";" + m_scripts.file("fail.txt")},
         "sign",
         false,
         "abcd",
         {"Failed to sign the bitstream through python script " + PYTHON}},
        {"bridge: script and function", {"sh;-c;tr a-d A-D < \"$0\" > \"$1\""}, "sign", true, "ABCD", {}},
        {"one field only", {"sh"}, "sign", false, "abcd", {"Failed to sign the bitstream through python script sh"}},
        {"relative script path",
         {"tools/x.py;f"},
         "sign",
         false,
         "abcd",
         {"Failed to sign the bitstream through python script tools/x.py"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bitstream bs({"ab", "cd"});
        PGM_TEST::MessageCapture capture;
        EXPECT_EQ(pgmio_run_update_script(&bs.list, c.entries, c.operation), c.result);
        EXPECT_EQ(bs.text(), c.bytes);
        const auto& got = capture.messages();
        // More messages than listed are accepted, since a shell may print lines of its own. The
        // assertion also keeps got[i] below within range.
        ASSERT_GE(got.size(), c.messages.size()) << capture.dump();
        for (size_t i = 0; i < c.messages.size(); ++i) EXPECT_EQ(got[i].text, c.messages[i]) << capture.dump();
        for (const auto& m : got) EXPECT_TRUE(m.id == 20352 || m.id == 20355) << capture.dump();
    }
}

TEST_F(UpdateScript, NullOrEmptyListRunsNothing)
{
    // This file comes into being only if the script runs, so its absence at the end proves that
    // neither call started it.
    const std::string record = m_scripts.file("ran");
    const std::string tool = script("touch.py", "touch '" + record + "'\n");
    PGM_TEST::MessageCapture capture;
    PGMIO_BV_LIST empty;
    EXPECT_FALSE(pgmio_run_update_script(nullptr, {PYTHON + ";" + tool}, "sign"));
    EXPECT_FALSE(pgmio_run_update_script(&empty, {PYTHON + ";" + tool}, "sign"));
    EXPECT_TRUE(capture.messages().empty());
    EXPECT_NE(access(record.c_str(), F_OK), 0);
    // The bitstream list is empty here too, and still the empty entry list raises the internal
    // error: the entries must be checked before an empty bitstream returns false.
    PGM_TEST::expect_internal_error("pythons.size()", "pgm/pgmio/pgmio_fbgen_proxy",
                                    [&] { pgmio_run_update_script(&empty, {}, "sign"); });
    // Seven bits do not fill a byte, so such a vector cannot be exchanged with a script through a
    // file.
    PGMIO_BIT_VECTOR odd_bits(7, false, PGMIO_GENERAL_BV_FRAME);
    PGMIO_BV_LIST odd = {&odd_bits};
    PGM_TEST::expect_internal_error("bit_size > 0 && ((bit_size % 8) == 0)", "pgm/pgmio/pgmio_fbgen_proxy",
                                    [&] { pgmio_run_update_script(&odd, {"sh;-c"}, "sign"); });
}

// The family encryption script of the processor-managed devices: the
// stand-in script is found on PATH, gets the function, the key and the
// passphrase file, and its output replaces the element's bytes.
TEST_F(UpdateScript, EncryptionScriptOfAnElement)
{
    const char* old_path = std::getenv("PATH");
    const std::string saved = old_path ? old_path : "";
    setenv("PATH", (TOOLS + ":" + saved).c_str(), 1);
    setenv("PGM_STANDIN_RECORD", m_scripts.file("args.txt").c_str(), 1);
    const std::string key = m_scripts.write("design key.bek", "\x01\x02\x03");
    // The semicolon in this name and the space in the key's name check that a path reaches the
    // script as one argument, although a semicolon separates the fields of an update entry.
    const std::string pass = m_scripts.write("pass;word.txt", "secret");
    PGM_CHAIN_ELEMENT element(nullptr);
    element.set_bek_path(FIO_PATH(key));
    for (bool with_pass : {false, true}) {
        SCOPED_TRACE(with_pass);
        element.set_password_path(FIO_PATH(with_pass ? pass : ""));
        Bitstream bs({"\x10\x20", "\x30"});
        PGM_TEST::MessageCapture capture;
        ASSERT_TRUE(PGMIO_F2P::encrypt_with_python_script("korvath10_encrypt.py", &element, bs.list)) << capture.dump();
        // Without a passphrase 0x10 must become 0x16; with one, x is 0x5C and 0x10 must become
        // 0x4C. The same mask holds for the bytes of both vectors.
        const uint8_t x = with_pass ? (6 ^ 0x5A) : 6;
        EXPECT_EQ(bs.text(), std::string({char(0x10 ^ x), char(0x20 ^ x), char(0x30 ^ x)}));
        const std::string args = PGM_TEST::read_file(m_scripts.file("args.txt"));
        const std::string expected = "external_encrypt_function\n--key=" + key + "\n" +
                                     (with_pass ? "--passphrase=" + pass + "\n" : std::string());
        // Compares the leading arguments only; whatever the call appends after them is left open.
        EXPECT_EQ(args.substr(0, expected.size()), expected);
    }
    // A key file the script cannot read: the element's bytes stay.
    element.set_bek_path(FIO_PATH(m_scripts.file("missing.bek")));
    element.set_password_path(FIO_PATH(""));
    Bitstream bs({"xyz"});
    PGM_TEST::MessageCapture capture;
    EXPECT_FALSE(PGMIO_F2P::encrypt_with_python_script("korvath10_encrypt.py", &element, bs.list));
    EXPECT_EQ(bs.text(), "xyz");
    EXPECT_TRUE(capture.has_id(20352));
    EXPECT_NE(capture.dump().find("cannot read the key file"), std::string::npos) << capture.dump();
    unsetenv("PGM_STANDIN_RECORD");
    setenv("PATH", saved.c_str(), 1);
}

}  // namespace
