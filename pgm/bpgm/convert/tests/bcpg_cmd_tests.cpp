/*
 * Checks the convert program's command line in process: exit code, posted messages and the state
 * left in the program object. Most tests are tables of rows. For each row, run resets the shared
 * BCPG_FRAMEWORK object and calls bcpg_main_callback, then check_rows compares the captured
 * messages and reads fields through k_fields. The object keeps its state until the next reset, so
 * it must be read before another run. The remaining tests walk the option table, read the help
 * text or call the program object directly. One folder of small input files serves the whole
 * process.
 */
#include "bcpg_cmd.h"

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <sstream>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "bpgm_msg.h"
#include "core_fileio.h"
#include "pgm_packet_builder.h"
#include "prog_famdb.h"
#include "pgm_test_support.h"

namespace {

// The input files the command lines name, in one temporary folder.
class Files {
public:
    // The .sof files are built as packet files, so they get past the first look at the input and
    // are refused later by the reader with NOT_A_SOF. bad.sof is plain text and stops earlier,
    // with 210001. Rows depend on this difference, so changing the contents here changes the
    // expected message ids.
    Files()
    {
        PGM_TEST::PacketFileBuilder sof("SOF");
        sof.version(0).text(1, "test").text(2, "TMB52").terminator();
        sof.write(m_dir.file("a.sof"));
        sof.write(m_dir.file("b.sof"));
        sof.write(m_dir.file("design.sof.gz"), true);
        m_dir.write("bad.sof", "not a programming file");
        // These files need only exist: the rows test their extensions, their order on the command
        // line and the first reader's refusal. Rows that want a missing file use names not in this
        // list, such as none.sof or c.sof.
        for (const char* name : {"a.pof", "m.msf", "m2.msf", "m3.msf", "p.pmsf", "p2.pmsf", "x.psm", "mem.mif",
                                 "map.amif", "setup.cof", "v.smsf"})
            m_dir.write(name, "x");
        // Both .gz files carry a second extension in front, which the rows use to check that the
        // input type comes from the inner name: type 2 for design.sof.gz, type 15 for
        // setup.cof.gz.
        PGM_TEST::PacketFileBuilder::write_bytes(m_dir.file("setup.cof.gz"), {'<', 'c', 'o', 'f', '>'}, true);
    }
    // "$/" stands for the folder.
    std::string expand(const std::string& text) const
    {
        // Every occurrence is replaced, since an expected message may hold the mark anywhere in
        // its text. The search goes on from the start of the inserted path, so the loop ends on
        // the condition that the folder's own path contains no such mark.
        std::string out = text;
        for (size_t p = out.find("$/"); p != std::string::npos; p = out.find("$/", p))
            out.replace(p, 2, m_dir.path() + "/");
        return out;
    }

private:
    PGM_TEST::TempDir m_dir;
};

const Files& files()
{
    // Built on the first call and then shared by all tests, so the folder's path stays the same
    // between the command line and the expected texts of a row. Tests get it as const and must not
    // count on files that an earlier run might have left there.
    static Files f;
    return f;
}

// Runs one command line through the program's start callback on a fresh
// program object; returns the exit code.
int run(const std::vector<std::string>& args, PGM_TEST::MessageCapture& capture)
{
    // Options write into the shared object, and several handlers refuse a second or conflicting
    // option. Without a new object, the options of the previous row would cause refusals in this
    // one.
    BCPG_FRAMEWORK::reset_instance();
    std::vector<std::string> words = {"brenmor_convert"};
    for (const std::string& a : args) words.push_back(files().expand(a));
    // The pointers go into the strings of words, so they are taken only once words is complete.
    // Adding a word later could move the strings and leave argv pointing at freed memory.
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    // The list ends with a null pointer, like the argv of a main function, but the count passed
    // below is words.size() and leaves it out.
    argv.push_back(nullptr);
    capture.clear();
    // The -w dialogue reads no answers here: it ends at once.
    std::istringstream no_answers;
    // The old buffer is kept because cin is global: other tests in the process share it.
    std::streambuf* previous = std::cin.rdbuf(no_answers.rdbuf());
    // Reports and help would otherwise mix with the test output. The captured text is dropped, so
    // a test that wants to read it has to call bcpg_main_callback itself, as the help tests do.
    testing::internal::CaptureStdout();
    const int code = bcpg_main_callback(static_cast<int>(words.size()), argv.data());
    testing::internal::GetCapturedStdout();
    // This has to happen before no_answers goes out of scope, or cin would hold a pointer to a
    // destroyed buffer.
    std::cin.rdbuf(previous);
    std::cin.clear();
    return code;
}

// Gives upper-case digits without leading zeros, and rows must write masks the same way: 0x41C,
// not 0x041c. The longest result, 0x and eight digits, fits the buffer with room to spare.
std::string hex(uint32_t v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", v);
    return buf;
}

// Rows compare bare file names so that they do not depend on where the temporary folder is. A key
// file given as /keys/a.key therefore shows as a.key.
std::string name_of(const FIO_PATH& p)
{
    return p.filename();
}

// The fields of the program object that the rows look at.
const std::map<std::string, std::function<std::string(const BCPG_FRAMEWORK&)>> k_fields = {
    {"output", [](const BCPG_FRAMEWORK& f) { return std::to_string(f.m_output_type); }},
    {"input_type", [](const BCPG_FRAMEWORK& f) { return std::to_string(f.m_input_type); }},
    {"accepted", [](const BCPG_FRAMEWORK& f) { return hex(f.m_accepted_inputs); }},
    {"input", [](const BCPG_FRAMEWORK& f) { return name_of(f.m_input_file); }},
    {"output_file", [](const BCPG_FRAMEWORK& f) { return name_of(f.m_output_file); }},
    {"option_file", [](const BCPG_FRAMEWORK& f) { return name_of(f.m_option_file); }},
    {"option_strings",
     [](const BCPG_FRAMEWORK& f) {
         // Strings keep the order of the -o options: mode=PS followed by x=1 gives "mode=PS,x=1".
         std::string s;
         for (const std::string& o : f.m_option_strings) s += (s.empty() ? "" : ",") + o;
         return s;
     }},
    {"device", [](const BCPG_FRAMEWORK& f) { return f.m_device_name; }},
    {"sfl", [](const BCPG_FRAMEWORK& f) { return f.m_sfl_device_name; }},
    {"mode", [](const BCPG_FRAMEWORK& f) { return std::to_string(f.m_configuration_mode); }},
    {"default_mode", [](const BCPG_FRAMEWORK& f) { return std::to_string(f.m_use_default_mode); }},
    {"count_up", [](const BCPG_FRAMEWORK& f) { return std::to_string(f.m_count_up); }},
    {"start", [](const BCPG_FRAMEWORK& f) { return std::to_string(f.m_start_address); }},
    {"voltage", [](const BCPG_FRAMEWORK& f) { return std::to_string(f.m_voltage); }},
    {"frequency", [](const BCPG_FRAMEWORK& f) { return f.m_frequency; }},
    {"svf",
     [](const BCPG_FRAMEWORK& f) {
         // The letters come out in the fixed order p, v, b, whatever order the option used. After
         // a refusal they show what was set before it: the value vb is refused at b and leaves
         // "v".
         return std::string(f.m_svf_program ? "p" : "") + (f.m_svf_verify ? "v" : "") +
                (f.m_svf_blank_check ? "b" : "");
     }},
    {"keys",
     [](const BCPG_FRAMEWORK& f) {
         // Two file and id pairs, then three digits for m_key_given, m_key1_pending and
         // m_both_keys_in_file1. One -k with two ids gives "a.key|k1||k2|111": the second file
         // stays empty because both ids belong to the first. Two -k options with one id each fill
         // both files and end in 100.
         return name_of(f.m_key_file1) + "|" + f.m_key_id1 + "|" + name_of(f.m_key_file2) + "|" + f.m_key_id2 + "|" +
                std::to_string(f.m_key_given) + std::to_string(f.m_key1_pending) +
                std::to_string(f.m_both_keys_in_file1);
     }},
    {"fw",
     [](const BCPG_FRAMEWORK& f) {
         // Each source shows as index:path. A source without a usable index shows -1 and keeps its
         // full text, so "fw.zip@two" becomes "-1:fw.zip@two", while "a@b@0x10" is split at the
         // last @ and becomes "16:a@b".
         std::string s;
         for (const auto& [index, path] : f.m_fw_sources) {
             if (!s.empty()) s += ',';
             s += std::to_string(index);
             s += ':';
             s += path;
         }
         return s;
     }},
    {"bootloader", [](const BCPG_FRAMEWORK& f) { return f.m_bootloader_file; }},
    {"merge",
     [](const BCPG_FRAMEWORK& f) {
         // The count is shown even when no inputs were stored, because a refused count leaves the
         // array pointer null. "1:" thus means that a count of 1 was read and no file was taken.
         std::string s = std::to_string(f.m_n_merge_in_file) + ":";
         if (f.m_merge_in_file)
             for (int32_t i = 0; i < f.m_n_merge_in_file; ++i) s += name_of(f.m_merge_in_file[i]) + ",";
         return s;
     }},
    {"msf", [](const BCPG_FRAMEWORK& f) { return name_of(f.m_msf_file); }},
    {"psm", [](const BCPG_FRAMEWORK& f) { return name_of(f.m_psm_file); }},
    {"pr_base", [](const BCPG_FRAMEWORK& f) { return name_of(f.m_pr_base_file); }},
    {"flags",
     [](const BCPG_FRAMEWORK& f) {
         // Lists just the flags that are set, in the order of the table below and not of the
         // command line. "update" stands for two members together and is missing if either one is
         // unset.
         std::string s;
         const std::pair<const char*, bool> flags[] = {
             {"cvp", f.m_cvp},
             {"hps", f.m_hps},
             {"iocsr", f.m_iocsr},
             {"convert", f.m_convert},
             {"smsf", f.m_smsf},
             {"pr_base", f.m_pr_base},
             {"gen_pmsf", f.m_gen_pmsf},
             {"gen_ppb", f.m_gen_ppb},
             {"verify", f.m_verify_invariance},
             {"merge_msf", f.m_merge_msf},
             {"merge_pmsf", f.m_merge_pmsf},
             {"update", f.m_update_file && f.m_update_emb},
         };
         for (const auto& [name, on] : flags)
             if (on) {
                 if (!s.empty()) s += ',';
                 s += name;
             }
         return s;
     }},
    {"update",
     [](const BCPG_FRAMEWORK& f) {
         // The four places are always separated by three commas, so ",,," means that no file was
         // taken and "mem.mif,map.amif,," that the run stopped before the input .sof was stored.
         const BCPG_MEMORY_UPDATE& u = f.m_update_job;
         return name_of(u.m_mif_path) + "," + name_of(u.m_amif_path) + "," + name_of(u.m_input_sof_path) + "," +
                name_of(u.m_output_sof_path);
     }},
};

// Every field, for comparing two runs whole.
std::string dump(const BCPG_FRAMEWORK& f)
{
    // Covers just the members listed in k_fields. A new member that an option sets must be added
    // there, or two runs that differ in it compare as equal. The map sorts its names, so the order
    // of the lines is stable.
    std::string s;
    for (const auto& [name, get] : k_fields) s += name + "=" + get(f) + "\n";
    return s;
}

// One command line and what it must lead to. The message ids are compared as a whole list, so an
// additional message fails the row, whereas state names only the fields of interest and leaves the
// others unchecked. In the rows, a missing input argument gives exit code 2 and a named file that
// does not exist gives 1.
struct ROW {
    std::vector<std::string> args;
    int exit_code;
    std::vector<unsigned> messages;  // ids of the posted messages, in order
    std::vector<std::string> state;  // "field=value"
    std::string first_text = "";     // the first message's text ("" = not checked); "$/" = the folder
};

constexpr unsigned NOT_AVAILABLE = 19444;  // a route whose conversion is not built yet
// The drivers' readers on the test folder's stand-in files: a.sof is no
// valid SRAM object file, a.pof not one the SOF reader takes.
constexpr unsigned NOT_A_SOF = 210026;
// Rows also expect this id from runs that reach a reader with one of the files holding a single x,
// such as a.pof or the merge inputs m.msf and m2.msf.
constexpr unsigned NOT_VALID_SOF = 210001;
constexpr unsigned NO_INPUT = 213028;  // a run without a file argument

// Runs the rows in order with one message capture, which run clears each time. A mismatch in code,
// messages or values is recorded and the next check goes on; a malformed state entry ends the
// whole call, so later rows are then not run.
void check_rows(const std::vector<ROW>& rows)
{
    PGM_TEST::MessageCapture capture;
    for (const ROW& row : rows) {
        std::string line;
        for (const std::string& a : row.args) line += a + " ";
        // Adds the command line, with its "$/" marks unexpanded, to each failure below, since all
        // rows fail at the same source lines.
        SCOPED_TRACE(line);
        const int code = run(row.args, capture);
        EXPECT_EQ(row.exit_code, code);
        std::vector<unsigned> ids;
        for (const PGM_TEST::CapturedMessage& m : capture.messages()) ids.push_back(m.id);
        EXPECT_EQ(row.messages, ids) << capture.dump();
        // With no message captured there is no text to compare, and indexing would go out of
        // bounds. Nothing is lost: a row that lists ids has already failed in the comparison
        // above.
        if (!row.first_text.empty() && !capture.messages().empty()) {
            EXPECT_EQ(files().expand(row.first_text), capture.messages()[0].text);
        }
        // The object is fetched again for each row because run has reset the instance, so a
        // reference kept from the previous row must not be used.
        const BCPG_FRAMEWORK& f = *BCPG_FRAMEWORK::instance();
        for (const std::string& expected : row.state) {
            // Splits at the first equals sign, so the value may contain more of them:
            // "option_strings=mode=PS,x=1" names the field option_strings with the value
            // "mode=PS,x=1".
            const size_t eq = expected.find('=');
            ASSERT_NE(std::string::npos, eq) << expected;
            const std::string field = expected.substr(0, eq);
            // Catches a misspelt field name in a row. Without this stop, the lookup with at()
            // below would throw.
            ASSERT_EQ(1u, k_fields.count(field)) << field;
            EXPECT_EQ(files().expand(expected.substr(eq + 1)), k_fields.at(field)(f)) << field;
        }
    }
}

}  // namespace

// File arguments by mode: which argument is input and output, the output
// kind and the accepted inputs, and what the run does with them.
TEST(ConvertCommandLine, FileArgumentsByMode)
{
    // The accepted value has one bit per input type: type 2, a .sof, is 0x4 and type 3, a .pof, is
    // 0x8. The -c option adds 0x1, so a .pof output shows 0x4 + 0x1 = 0x5 and an .RPD output 0x8 +
    // 0x1 = 0x9. In -p and --genppb rows with two outputs, the later one ends up as output_file
    // and sets the kind. Rows that end in a reader's message prove that all file arguments were
    // accepted before it.
    check_rows({
        {{"-c", "$/a.sof", "$/b.pof"},
         1,
         {NOT_A_SOF},
         {"input=a.sof", "output_file=b.pof", "output=8", "accepted=0x5", "input_type=2"}},
        {{"$/a.sof", "$/b.pof", "--convert"}, 1, {NOT_A_SOF}, {"output=8"}},
        {{"-c", "$/a.pof", "$/B.RPD"}, 1, {NOT_VALID_SOF}, {"output=12", "accepted=0x9", "input_type=3"}},
        {{"-c", "$/a.sof", "$/x.rbf.ppb"}, 1, {NOT_A_SOF}, {"output=10", "accepted=0x6305"}},
        {{"-c", "$/a.sof", "$/x.ppb"}, 2, {213024}, {}, "Output programming file $/x.ppb has illegal file extension"},
        {{"-c", "$/a.sof", "$/b.pof", "$/c.pof"}, 2, {213036}, {}, "Argument $/c.pof is illegal -- argument unknown"},
        {{"-p", "$/m.msf", "$/a.sof", "$/o1.pmsf", "$/o2.pmsf"},
         1,
         {NOT_A_SOF},
         {"output_file=o2.pmsf", "output=6", "msf=m.msf", "flags=gen_pmsf"}},
        {{"-p", "$/m.msf", "$/a.pof"},
         2,
         {213057},
         {"input=a.pof"},
         "Input programming file $/a.pof has illegal file extension"},
        {{"-p", "$/m.msf", "$/none.sof"}, 1, {213009}, {}, "File name \"$/none.sof\" does not exist or can't be read"},
        {{"-p", "$/m.msf", "$/a.sof", "$/o.rbf"}, 2, {213024}, {}},
        {{"--genppb", "$/x.psm", "$/a.sof", "$/o.hexout.ppb"},
         1,
         {NOT_A_SOF},
         {"output=13", "accepted=0x304", "psm=x.psm"}},
        {{"--genppb", "$/x.psm", "$/a.sof", "$/o.ttf.ppb", "$/o.dat.ppb"},
         1,
         {NOT_A_SOF},
         {"output=11", "output_file=o.dat.ppb"}},
        {{"--genppb", "$/x.psm", "$/a.sof", "$/o.pof.ppb"}, 2, {213024}, {}},
        {{"--genppb", "$/x.psm", "$/a.sof", "$/o.rbf"}, 2, {213024}, {}},
        {{"--verify_invariance", "$/m.msf", "$/a.sof", "$/b.sof", "$/c.sof"},
         1,
         {NOT_VALID_SOF},
         {"input=a.sof", "pr_base=b.sof", "output=21"}},
        {{"--verify_invariance", "$/m.msf", "$/a.sof", "$/c.sof"}, 1, {213009}, {}},
        {{"$/a.sof", "$/b.pof"}, 2, {213027}, {}, "Command-line arguments missing convert option"},
        {{"-k", "$/k.key:id", "--cvp", "$/a.sof", "$/b.pof"}, 2, {213027}, {}},
        {{"--bootloader", "boot.hex", "$/a.sof", "$/b.sof"}, 1, {NOT_AVAILABLE}, {"output=22", "bootloader=boot.hex"}},
        {{"-w", "$/o.txt", "$/p.txt"},
         2,
         {213032},
         {},
         "Can't use option write and convert together -- options are mutually exclusive"},
        {{"-c", "-w", "$/o.txt"}, 2, {213032}, {}},
        {{"-i", "$/a.sof", "$/b.pof"},
         2,
         {213032},
         {},
         "Can't use option info and convert together -- options are mutually exclusive"},
        {{"--merge_msf", "3", "$/m.msf", "$/m2.msf", "$/m3.msf", "$/out.msf"},
         1,
         {NOT_VALID_SOF},
         {"merge=3:m.msf,m2.msf,m3.msf,", "output_file=out.msf", "output=5"}},
        {{"--merge_msf", "3", "$/m.msf", "$/m2.msf", "$/m3.msf", "$/out.msf", "$/more.msf"},
         2,
         {12400},
         {},
         "Total number of input files does not match with the specified argument 3"},
        {{"--merge_msf", "2", "$/m.msf", "$/p.pmsf"}, 2, {213057}, {}},
        {{"--merge_pmsf", "2", "$/p.pmsf", "$/p2.pmsf", "$/out.msf"}, 2, {213024}, {}},
        {{"--merge_pmsf", "2", "$/p.pmsf", "$/p2.pmsf"},
         2,
         {12400},
         {"output=6"},
         "Total number of input files does not match with the specified argument 2"},
        {{"-c", "$/a.sof", "$/x.abc"}, 2, {213024}, {}, "Output programming file $/x.abc has illegal file extension"},
        {{"--update_emb", "$/mem.mif", "$/map.amif", "$/a.sof", "$/new.sof"},
         1,
         {213009},
         {"update=mem.mif,map.amif,a.sof,new.sof", "output=20", "accepted=0x4"}},
        {{"--update_emb", "$/mem.mif", "$/map.amif", "$/a.sof", "$/new.sof", "$/more.sof"},
         2,
         {16077},
         {},
         "The file $/more.sof is not expected for the requested operation"},
        {{"--update_emb", "$/map.amif"},
         2,
         {213028},
         {"update=,,,"},
         "The .mif file is missing from the command-line arguments"},
        {{"--update_emb", "$/mem.mif", "$/map.amif", "$/none.sof"}, 1, {213009}, {"update=mem.mif,map.amif,,"}},
    });
}

// The input precheck, the post-check and the routes of execute.
TEST(ConvertCommandLine, PrecheckPostCheckAndRoutes)
{
    // The rows follow a run through its stages. An input whose bit is not in the accepted mask
    // ends in 213023 before a reader sees it: a.sof without an option has mask 0x0. Conflicts
    // between -d or -m and the kind of conversion end with code 2, and their message quotes the
    // extension as typed, so o.TTF shows as .TTF. Rows with a reader's id got through both stages.
    // For -i the mask 0x41C holds bits 2, 3, 4 and 10.
    check_rows({
        {{"-c", "$/design.sof.gz", "$/o.pof"}, 1, {NOT_A_SOF}, {"input_type=2"}},
        {{"-c", "$/setup.cof.gz"},
         1,
         {213023},
         {"input_type=15", "output=0"},
         "Input file $/setup.cof.gz is incompatible with selected output programming file type. Select a different "
         "input file or select a different output programming file type."},
        {{"-c", "$/setup.cof"}, 1, {210019, 213050}, {"input_type=0"}},
        {{"$/a.sof"}, 1, {213023}, {"accepted=0x0", "output=23"}},
        {{"-c"}, 2, {NO_INPUT}, {}, "The input file is missing from the command-line arguments"},
        {{"-c", "$/none.sof", "$/o.pof"}, 1, {213009}, {}},
        {{"-c", "$/bad.sof", "$/o.pof"}, 1, {210001}, {}},
        {{"-c", "-d", "KRDQ64", "$/a.sof", "$/o.rbf"},
         2,
         {213032},
         {"mode=7", "default_mode=0"},
         "Can't use option '--device' and '.sof to .rbf' conversion together -- options are mutually exclusive"},
        {{"-c", "-d", "ORB140", "$/a.sof", "$/o.TTF"},
         2,
         {213032},
         {},
         "Can't use option '--device' and '.sof to .TTF' conversion together -- options are mutually exclusive"},
        {{"-c", "$/a.sof", "$/o.hexout"}, 1, {NOT_A_SOF}, {"output=13"}},
        {{"-c", "-m", "FPP", "$/a.sof", "$/o.pof"},
         2,
         {213032},
         {"mode=6"},
         "Can't use option '--configuration_mode' and '.sof to .pof' conversion together -- options are mutually "
         "exclusive"},
        {{"-c", "-m", "ASx1", "-d", "KRDQ64", "$/a.sof", "$/o.pof"}, 1, {NOT_A_SOF}, {"mode=7"}},
        {{"-c", "-m", "ASx4", "$/a.sof", "$/o.pof"}, 2, {213032}, {}},
        {{"-c", "-d", "QSPI128MB", "$/a.sof", "$/o.jic"}, 2, {213027}, {"mode=7", "default_mode=0", "output=15"}},
        {{"-c", "-d", "ORB140", "$/a.sof", "$/o.pof"}, 1, {NOT_A_SOF, 213035}, {"mode=0"}},
        {{"-e", "$/a.sof", "$/o.ekp"}, 2, {213027}, {"output=16"}, "Command-line arguments missing --key or -k option"},
        {{"-e", "-k", "$/k.key:KeyOne:KEY2", "$/a.sof", "$/o.ekp"}, 1, {NOT_A_SOF}, {"keys=k.key|keyone||key2|111"}},
        {{"-w", "$/o.txt"},
         1,
         {19444},
         {"output=14", "input=o.txt", "output_file=o.txt"},
         "Can't generate programming file $/o.txt - the standard input ended before every question was answered; no "
         "file was written."},
        {{"-w"}, 2, {213042}, {}, "Can't create option file -- file name is missing"},
        {{"-i", "$/a.sof"}, 1, {NOT_A_SOF}, {"output=21", "accepted=0x41C"}},
        {{"-i", "$/a.cdf"}, 1, {213057, 213088}, {}, "Input programming file $/a.cdf has illegal file extension"},
        {{"-c", "$/a.sof", "$/o.smh"}, 1, {NOT_A_SOF}, {"output=17"}},
    });
}

// Each option's handler: the edge cases of the handlers, in rows.
TEST(ConvertCommandLine, OptionHandlers)
{
    // Most rows give no file, so NO_INPUT with code 2 means that the option itself was accepted
    // and the run ended for lack of an input. A refused option shows its own id instead. Start
    // addresses are hexadecimal with or without 0x: 1f gives 31, 0xFFFFFFFF is the largest, and
    // 0x100000000 is refused and leaves 0. State after a refusal matters too: a repeated
    // --bootloader keeps the first file, and a repeated --fw_source index keeps the first source.
    check_rows({
        {{"-u", "DOWN"}, 2, {NO_INPUT}, {"count_up=0"}},
        {{"-u", "down", "-u", "Up"}, 2, {NO_INPUT}, {"count_up=1"}},
        {{"-u", "left"},
         2,
         {213034},
         {},
         "Address count direction value left is illegal -- specify UP or DOWN for address direction"},
        {{"-a", "0x1F"}, 2, {NO_INPUT}, {"start=31"}},
        {{"-a", "1f"}, 2, {NO_INPUT}, {"start=31"}},
        {{"-a", "zz"},
         2,
         {213033},
         {"start=0"},
         "Illegal hexadecimal address zz in option -a/--start_address on the command line -- specify a hexadecimal "
         "address of at most 32 bits"},
        {{"-a", "0xFFFFFFFF"}, 2, {NO_INPUT}, {"start=4294967295"}},
        {{"-a", "0x100000000"}, 2, {213033}, {"start=0"}},
        {{"-a", "0x12G"}, 2, {213033}, {"start=0"}},
        {{"-a", "-5"}, 2, {213033}, {"start=0"}},
        {{"-g", "3.3"}, 2, {NO_INPUT}, {"voltage=3.300000"}},
        {{"-g", "3.30"}, 2, {NO_INPUT}, {"voltage=3.300000"}},
        {{"-g", "3"}, 2, {213029}, {"voltage=3.000000"}},
        {{"-n", "pb"}, 2, {NO_INPUT}, {"svf=pb"}},
        {{"-n", "vb"}, 2, {213039}, {"svf=v"}},
        {{"-n", "pv"}, 2, {213038}, {"svf=p"}},
        {{"-n", "p", "-n", "V"}, 2, {213038}, {"svf=p"}},
        {{"-n", "pvb"},
         2,
         {213037},
         {"svf="},
         "Programming option \"pvb\" is illegal -- option unknown. Refer to --help for legal programming options."},
        {{"-n", "x"}, 2, {213037}, {"svf="}},
        {{"-n", ""}, 2, {NO_INPUT}, {"svf="}},
        {{"-k", "C:\\keys\\a.key:key1"}, 2, {NO_INPUT}, {"keys=C:\\keys\\a.key|key1|||100"}},
        {{"-k", "/keys/a.key:k1:k2"}, 2, {NO_INPUT}, {"keys=a.key|k1||k2|111"}},
        {{"-k", "a.key:k1", "-k", "b.key:k3"}, 2, {NO_INPUT}, {"keys=a.key|k1|b.key|k3|100"}},
        {{"-k", "a.key"},
         2,
         {213008},
         {"keys=||||111"},
         "Programming option string \"a.key\" is illegal. Refer to --help for legal programming option formats."},
        {{"--fw_source", "fw.zip@1", "--fw_source", "other.zip@2"}, 2, {NO_INPUT}, {"fw=1:fw.zip,2:other.zip"}},
        {{"--fw_source", "fw.zip@1", "--fw_source", "again.zip@1"},
         2,
         {19442},
         {"fw=1:fw.zip"},
         "More than one --fw_source option specified"},
        {{"--fw_source", "fw.zip"}, 2, {NO_INPUT}, {"fw=-1:fw.zip"}},
        {{"--fw_source", "fw.zip@-1"}, 2, {NO_INPUT}, {"fw=-1:fw.zip"}},
        {{"--fw_source", "fw.zip", "--fw_source", "fw.zip@-1"}, 2, {19442}, {}},
        {{"--fw_source", "fw.zip@"}, 2, {NO_INPUT}, {"fw=-1:fw.zip@"}},
        {{"--fw_source", "@3"}, 2, {NO_INPUT}, {"fw=-1:@3"}},
        {{"--fw_source", "a@b@0x10"}, 2, {NO_INPUT}, {"fw=16:a@b"}},
        {{"--fw_source", "fw.zip@two"}, 2, {NO_INPUT}, {"fw=-1:fw.zip@two"}},
        {{"-o", "mode=PS", "-o", "x=1"}, 2, {NO_INPUT}, {"option_strings=mode=PS,x=1", "option_file="}},
        {{"-o", "opts.txt"}, 2, {NO_INPUT}, {"option_file=opts.txt"}},
        {{"-o", "opts.txt", "-o", "mode=PS"},
         2,
         {213032},
         {},
         "Can't use option -w and -o together -- options are mutually exclusive"},
        {{"-w", "$/y.txt", "-o", "x.txt"},
         2,
         {213032},
         {},
         "Can't use option -w and -o together -- options are mutually exclusive"},
        {{"-o", "opts.txt", "-w"}, 2, {213032}, {}},
        {{"-o", "opts.txt", "-e"},
         2,
         {213032},
         {},
         "Can't use option write and gen_ekp together -- options are mutually exclusive"},
        {{"-w", "-e"}, 2, {213032}, {}},
        {{"-e", "-w"},
         2,
         {213032},
         {},
         "Can't use option gen_ekp and write together -- options are mutually exclusive"},
        {{"-c", "-i"}, 2, {213032}, {}, "Can't use option info and convert together -- options are mutually exclusive"},
        {{"-i", "-c"}, 2, {NO_INPUT}, {"output=0", "accepted=0x41D"}},
        {{"-w", "-c"},
         2,
         {213032},
         {},
         "Can't use option write and convert together -- options are mutually exclusive"},
        {{"--merge_msf", "1"},
         2,
         {12399},
         {"merge=1:", "flags=merge_msf", "output=5"},
         "Total number of input files 1 specified after merge_msf in the argument is illegal"},
        {{"--merge_msf", "2", "--merge_pmsf", "2"}, 2, {19442}, {"flags=merge_msf"}},
        {{"--custom_db_dir", "$/nowhere", "-d", "KRDQ64"}, 2, {NO_INPUT}, {"mode=7"}},
        {{"--custom_db_dir", "$/nowhere"}, 2, {NO_INPUT}, {"mode=0", "default_mode=1"}},
        {{"-d", "NOSUCH"}, 2, {NO_INPUT}, {"device=NOSUCH", "mode=0", "default_mode=1"}},
        {{"-m", "ASx4", "-d", "KRDQ64"}, 2, {NO_INPUT}, {"mode=13", "default_mode=0"}},
        {{"-m", "lnstx16"},
         2,
         {213032},
         {"mode=21", "default_mode=0"},
         "Can't use option '--configuration_mode' and '. to .' conversion together -- options are mutually exclusive"},
        {{"-m", "AP", "-m", "XYZ"}, 2, {213037}, {"mode=8", "default_mode=1"}},
        {{"--bootloader", "boot.hex"}, 2, {NO_INPUT}, {"bootloader=boot.hex"}},
        {{"--bootloader", "BOOT.IHEX"}, 2, {NO_INPUT}, {"bootloader=BOOT.IHEX"}},
        {{"--bootloader", "boot.bin"},
         2,
         {19443},
         {"bootloader="},
         "Bootloader input file boot.bin is not in hex or ihex extension."},
        {{"--bootloader", "a.hex", "--bootloader", "b.hex"},
         2,
         {19442},
         {"bootloader=a.hex"},
         "More than one --bootloader option specified"},
        {{"--smsf", "$/v.smsf"}, 2, {NO_INPUT}, {"msf=v.smsf", "flags=smsf"}},
        {{"--smsf", "$/m.msf"}, 2, {213057}, {"msf=", "flags=smsf"}},
        {{"--pr_base", "$/none.sof"}, 1, {213009}, {"pr_base=", "flags=pr_base"}},
        {{"-p", "$/a.sof"}, 2, {213057}, {"flags=gen_pmsf", "output=6", "msf="}},
        {{"--genppb", "$/none.psm"}, 1, {213009}, {"flags=gen_ppb", "output=7"}},
        {{"--cvp", "--hps", "--iocsr"}, 2, {NO_INPUT}, {"flags=cvp,hps,iocsr"}},
        // TCK texts: every form the SVF writer reads is taken, the rest refused.
        {{"-q", "10 MHz"}, 2, {NO_INPUT}, {"frequency=10 MHz"}},
        {{"-q", "1.25 KHz"}, 2, {NO_INPUT}, {"frequency=1.25 KHz"}},
        {{"-q", " 10.05 MHz "}, 2, {NO_INPUT}, {"frequency= 10.05 MHz "}},
        {{"-q", ".5MHz"}, 2, {NO_INPUT}, {"frequency=.5MHz"}},
        {{"-q", "10 MHz x"}, 2, {213089}, {"frequency="}},
        {{"-q", "0.5MHz"}, 2, {213089}, {"frequency="}},
        {{"-q", "10000"}, 2, {213089}, {"frequency="}},
        // Mutual exclusion depends on the order of the options.
        {{"-q", "10MHz", "-u", "up"},
         2,
         {213032},
         {},
         "Can't use option frequency and count_dir together -- options are mutually exclusive"},
        // -u and -q collide in either order.
        {{"-u", "up", "-q", "10MHz"}, 2, {213032}, {}},
        {{"-n", "p", "-a", "0"},
         2,
         {213032},
         {},
         "Can't use option operation and start_address together -- options are mutually exclusive"},
        {{"-d", "ORB140", "-q", "1MHz"},
         2,
         {213032},
         {},
         "Can't use option device and frequency together -- options are mutually exclusive"},
        {{"-s", "ORB140", "-g", "3.3"},
         2,
         {213032},
         {},
         "Can't use option sfl_device and voltage together -- options are mutually exclusive"},
        {{"-g", "3.3", "-d", "ORB140"},
         2,
         {213032},
         {},
         "Can't use option voltage and device together -- options are mutually exclusive"},
        {{"-e", "-s", "X"},
         2,
         {213032},
         {},
         "Can't use option gen_ekp and sfl_device together -- options are mutually exclusive"},
        {{"-n", "b", "-w"},
         2,
         {213032},
         {},
         "Can't use option operation and write together -- options are mutually exclusive"},
        {{"-s", "X", "-n", "p"},
         2,
         {213032},
         {},
         "Can't use option sfl_device and operation together -- options are mutually exclusive"},
        // --custom_db_dir counts once the output kind is 0 or 15.
        {{"-d", "QSPI128MB", "-c", "--custom_db_dir", "$/nowhere"}, 2, {213032}, {"mode=7", "default_mode=0"}},
    });
    // The --custom_db_dir rows set a folder that belongs to GFPDB_MGR and not to the program
    // object, so the reset in run is no substitute for this call. It keeps tests that run later
    // from looking up devices with the folder of these rows.
    GFPDB_MGR::set_db_custom_dir("");
}

// A merge count is a plain decimal number from 2 to what the command line
// can hold besides the option and the output; any other is refused before
// the inputs are allocated (2000000000 ran out of memory, 4294967298 and
// "2x" were read as 2). A refusal shows the count as read, 0 for no number.
TEST(ConvertCommandLine, MergeCountsAreBoundByTheCommandLine)
{
    // Both merge options share this start of the message; only the option's name in the rest
    // differs, which is why the --merge_pmsf row spells out its own ending.
    const std::string illegal = "Total number of input files ";
    // Builds a row for a count that must be refused. The two parameters differ when the text is
    // not read as written: "2x" is shown as 0 and 4294967298 as 2147483647. The expected merge
    // state has no names after the colon, since the refusal comes before the first input is
    // stored.
    const auto refused = [&](const char* count, const char* shown) {
        return ROW{{"--merge_msf", count, "$/m.msf", "$/m2.msf", "$/out.msf"},
                   2,
                   {12399},
                   {std::string("merge=") + shown + ":", "flags=merge_msf", "output=5"},
                   illegal + shown + " specified after merge_msf in the argument is illegal"};
    };
    // The limit counts the words after the program name: one for the option, one per input and one
    // for the output. Five words allow 3 inputs, since 1 + 3 + 1 = 5, and 4 would need six. The
    // form --merge_pmsf=3 with three files is four words, so 3 is refused there and 2 fits. A
    // count of 3 given as a separate word passes this limit, and the missing output is found only
    // at the end, with 12400.
    check_rows({
        refused("1", "1"),
        refused("-3", "-3"),
        refused("2x", "0"),
        refused("+2", "0"),
        // Three inputs and an output are more than these five words hold.
        refused("4", "4"),
        // Three could be given (with --merge_msf=3): the output is missing.
        {{"--merge_msf", "3", "$/m.msf", "$/m2.msf", "$/m3.msf"},
         2,
         {12400},
         {"merge=3:m.msf,m2.msf,m3.msf,"},
         "Total number of input files does not match with the specified argument 3"},
        {{"--merge_msf", "2", "$/m.msf", "$/m2.msf", "$/out.msf"},
         1,
         {NOT_VALID_SOF},
         {"merge=2:m.msf,m2.msf,", "output_file=out.msf"}},
        {{"--merge_pmsf=3", "$/p.pmsf", "$/p2.pmsf", "$/out.pmsf"},
         2,
         {12399},
         {"merge=3:", "flags=merge_pmsf"},
         illegal + "3 specified after merge_pmsf in the argument is illegal"},
        {{"--merge_pmsf=2", "$/p.pmsf", "$/p2.pmsf", "$/out.pmsf"},
         1,
         {NOT_VALID_SOF},
         {"merge=2:p.pmsf,p2.pmsf,", "output_file=out.pmsf"}},
        refused("4294967298", "2147483647"),
        refused("99999999999999999999", "2147483647"),
        refused("2000000000", "2000000000"),
    });
}

// A long name and its letter reach the same handler: the same values give
// the same state.
TEST(ConvertCommandLine, LongAndShortNamesReachTheSameHandler)
{
    // One entry for each option that has a letter; an empty text means that the option is given
    // without a value. Each value must move the object away from its default state, or the last
    // check in the loop fails.
    const std::vector<std::pair<std::string, std::string>> values = {
        {"start_address", "1f"}, {"convert", ""},       {"device", "KRDQ64"},   {"gen_ekp", ""},
        {"voltage", "2.5"},      {"info", ""},          {"key", "a.key:k1"},    {"configuration_mode", "FPP"},
        {"operation", "pb"},     {"option", "mode=AS"}, {"genpmsf", "$/m.msf"}, {"frequency", "5MHz"},
        {"sfl_device", "X"},     {"count_dir", "down"}, {"write", ""},
    };
    PGM_TEST::MessageCapture capture;
    size_t lettered = 0;
    // The table ends at the record whose long name is null. Options without a letter are skipped,
    // as they have just one spelling to test.
    for (const BEXE_OPTION_DEFINITION* o = bcpg_option_table; o->long_name; ++o) {
        if (!o->short_name) continue;
        ++lettered;
        SCOPED_TRACE(o->long_name);
        std::string value;
        bool found = false;
        for (const auto& [name, v] : values)
            if (name == o->long_name) value = v, found = true;
        // A newly lettered option without an entry in values stops the test here, instead of being
        // run without the value it may need.
        ASSERT_TRUE(found);
        std::vector<std::string> by_letter = {std::string("-") + o->short_name};
        std::vector<std::string> by_name = {std::string("--") + o->long_name};
        // The two spellings also pass the value differently: the letter takes it as the next word,
        // the long name after an equals sign. For the device option that is "-d KRDQ64" against
        // "--device=KRDQ64".
        if (!value.empty()) {
            by_letter.push_back(value);
            by_name.back() += "=" + value;
        }
        const int letter_code = run(by_letter, capture);
        // Must be taken before the second run, which resets the program object.
        const std::string letter_state = dump(*BCPG_FRAMEWORK::instance());
        const int name_code = run(by_name, capture);
        EXPECT_EQ(letter_code, name_code);
        EXPECT_EQ(letter_state, dump(*BCPG_FRAMEWORK::instance()));
        // Guards against both spellings being ignored: the two states would then be equal, but
        // also equal to that of a newly made object.
        EXPECT_NE(dump(BCPG_FRAMEWORK()), letter_state);
    }
    // Each lettered option has found its entry by now, so a larger table means that an entry names
    // an option that has lost its letter or no longer exists.
    EXPECT_EQ(values.size(), lettered);
}

// The option table: forty records in order, twelve help topics, four hidden;
// --help lists every visible option and topic and no hidden one.
TEST(ConvertCommandLine, HelpListsEveryVisibleOption)
{
    // Compared with the table as a whole, so both the names and their order count. A new option
    // needs its name here at the right place, and in the set below as well if it is hidden.
    const std::vector<std::string> names = {"app_description",
                                            "cvp",
                                            "design_security",
                                            "genppb",
                                            "hexout",
                                            "hps",
                                            "isc",
                                            "jam",
                                            "jbc",
                                            "jic",
                                            "merge_msf",
                                            "merge_pmsf",
                                            "pof",
                                            "rbf",
                                            "rpd",
                                            "svf",
                                            "ttf",
                                            "verify_invariance",
                                            "start_address",
                                            "convert",
                                            "device",
                                            "gen_ekp",
                                            "voltage",
                                            "info",
                                            "key",
                                            "configuration_mode",
                                            "operation",
                                            "option",
                                            "genpmsf",
                                            "frequency",
                                            "sfl_device",
                                            "count_dir",
                                            "write",
                                            "iocsr",
                                            "update_emb",
                                            "bootloader",
                                            "fw_source",
                                            "smsf",
                                            "pr_base",
                                            "custom_db_dir"};
    const std::set<std::string> hidden = {"app_description", "gen_ekp", "iocsr", "pr_base"};
    std::vector<std::string> table;
    int topics = 0;
    for (const BEXE_OPTION_DEFINITION* o = bcpg_option_table; o->long_name; ++o) {
        table.push_back(o->long_name);
        // Compares two truth values, so it fails both for an option hidden without being listed
        // and for a listed one that is visible.
        EXPECT_EQ(hidden.count(o->long_name) == 1, o->hidden != 0) << o->long_name;
        EXPECT_STREQ("bcpg.options.hlp", o->help_file);
        // A help topic has no handler and every other record must have one. The test of the write
        // option calls a handler straight from its record and relies on this.
        EXPECT_EQ(o->argument_kind == BEXE_ARG_HELP_TOPIC, o->handler == nullptr) << o->long_name;
        topics += o->argument_kind == BEXE_ARG_HELP_TOPIC ? 1 : 0;
    }
    EXPECT_EQ(names, table);
    EXPECT_EQ(12, topics);

    // Calls the program directly and not through run, because run discards the standard output
    // that is examined here.
    BCPG_FRAMEWORK::reset_instance();
    // The argument list takes pointers to writable characters, which string literals do not
    // provide, so the words are arrays.
    char arg0[] = "brenmor_convert", arg1[] = "--help";
    char* argv[] = {arg0, arg1, nullptr};
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, bcpg_main_callback(2, argv));
    const std::string help = testing::internal::GetCapturedStdout();
    // The list of usages ends with a null pointer. The line break in the search text makes sure
    // that each usage is printed whole and on its own line.
    for (const char* const* usage = BCPG_FRAMEWORK::instance()->get_usages(); *usage; ++usage)
        EXPECT_NE(std::string::npos, help.find(std::string("  brenmor_convert ") + *usage + "\n")) << *usage;
    // The search text depends on the record. A topic must stand at the start of a line, indented
    // by two blanks, so that its name inside a sentence does not count. An option with a required
    // argument is followed by "=<" and any other by a blank, which keeps a name from matching a
    // longer one that starts the same way.
    for (const BEXE_OPTION_DEFINITION* o = bcpg_option_table; o->long_name; ++o) {
        SCOPED_TRACE(o->long_name);
        // Each line is followed by the option's summary.
        const std::string line =
            o->argument_kind == BEXE_ARG_HELP_TOPIC
                ? std::string("\n  ") + o->long_name + " "
                : std::string("--") + o->long_name + (o->argument_kind == BEXE_ARG_REQUIRED ? "=<" : " ");
        // Works in both directions: a visible entry must be found and a hidden one must not
        // appear.
        EXPECT_EQ(o->hidden == 0, help.find(line) != std::string::npos) << help;
    }
    // For this option the help shows the legal values themselves, in this order, so a new
    // configuration mode changes the expected text.
    EXPECT_NE(std::string::npos,
              help.find("-m, --configuration_mode=<PS|AP|FPP|PPA|PPS|ASx1|ASx4|LNSTx8|LNSTx16|LNSTx32>"));
    EXPECT_NE(std::string::npos, help.find("-w, --write "));
}

// The raw binary topic names both compression keywords that -o takes for
// it (the enhanced one, which partial mask files take, was left out).
TEST(ConvertCommandLine, RbfHelpNamesBothCompressionKeywords)
{
    // Asks for a single topic by giving its name as the value of --help.
    BCPG_FRAMEWORK::reset_instance();
    char arg0[] = "brenmor_convert", arg1[] = "--help=rbf";
    char* argv[] = {arg0, arg1, nullptr};
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, bcpg_main_callback(2, argv));
    const std::string help = testing::internal::GetCapturedStdout();
    // The leading blank is essential: without it, the search for bitstream_compression=on would
    // also succeed inside enhanced_bitstream_compression=on, and a missing plain keyword would go
    // unnoticed.
    for (const char* keyword : {" bitstream_compression=on (-o)", " enhanced_bitstream_compression=on (-o)"})
        EXPECT_NE(std::string::npos, help.find(keyword)) << keyword << "\n" << help;
}

// Output files by extension: the output kind and the inputs it accepts.
TEST(ConvertCommandLine, OutputExtensionTable)
{
    // An output name with the kind and the accepted mask that it must set; the name is never
    // opened.
    struct CASE {
        const char* name;
        uint32_t output;
        uint32_t accepted;
    };
    // The masks are sums of input type bits: 0x9E is bits 1, 2, 3, 4 and 7. A .ppb ending keeps
    // the kind of the extension before it and adds 0x200, so .rbf goes from 0x6104 to 0x6304. The
    // names in mixed case show that case does not matter.
    const CASE cases[] = {
        {"o.jam", 1, 0x9E},        {"o.jbc", 2, 0x9E},      {"o.svf", 3, 0x9E},      {"o.isc", 4, 0xA},
        {"o.pmsf", 6, 0x100},      {"o.pof", 8, 0x4},       {"o.ttf", 9, 0x4},       {"o.rbf", 10, 0x6104},
        {"o.dat", 11, 0x104},      {"o.rpd", 12, 0x8},      {"o.hexout", 13, 0xC},   {"o.jic", 15, 0x4},
        {"o.ekp", 16, 0xC},        {"o.smh", 17, 0x4},      {"o.SMH", 17, 0x4},      {"o.hiof", 18, 0x4},
        {"o.ebin", 19, 0x1800},    {"o.sof", 22, 0x4},      {"o.cof", 0, 0x1},       {"o.Jam", 1, 0x9E},
        {"o.rbf.ppb", 10, 0x6304}, {"o.ttf.ppb", 9, 0x204}, {"o.pof.PPB", 8, 0x204},
    };
    PGM_TEST::MessageCapture capture;
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        BCPG_FRAMEWORK::reset_instance();
        BCPG_FRAMEWORK& f = *BCPG_FRAMEWORK::instance();
        // Set directly and not through the -c option, whose handler would add 0x1 to the mask.
        // That is why .pof is 0x4 here but 0x5 in the command-line rows.
        f.m_convert = true;
        // The first file argument is taken as the input and the second as the output. If this one
        // failed, the tested name could be taken for the input, so the test stops.
        ASSERT_TRUE(f.process_file_argument("in.sof"));
        EXPECT_TRUE(f.process_file_argument(c.name));
        EXPECT_EQ(c.output, f.m_output_type);
        EXPECT_EQ(c.accepted, f.m_accepted_inputs);
    }
    // The list covers an unknown extension, none at all, .ppb with nothing or an unknown extension
    // before it, .hex, which is not .hexout, and .msf, which a merge accepts as output but a
    // conversion does not.
    for (const char* bad : {"o.abc", "o", "o.ppb", "o.x.ppb", "o.hex", "o.msf"}) {
        SCOPED_TRACE(bad);
        BCPG_FRAMEWORK::reset_instance();
        BCPG_FRAMEWORK& f = *BCPG_FRAMEWORK::instance();
        f.m_convert = true;
        f.process_file_argument("in.sof");
        // Drops whatever the input argument posted, so that the count below belongs to the refused
        // output alone.
        capture.clear();
        EXPECT_FALSE(f.process_file_argument(bad));
        // 23 is also what a run without an output argument shows, so a refused name leaves the
        // kind as it was.
        EXPECT_EQ(23u, f.m_output_type);
        ASSERT_EQ(1u, capture.messages().size());
        EXPECT_EQ(213024u, capture.messages()[0].id);
    }
}

// The write handler's value is only tested for presence: an empty value
// reaches execute, which reports the missing file name.
TEST(ConvertCommandLine, WriteWithEmptyValueReportsMissingFileName)
{
    PGM_TEST::MessageCapture capture;
    // Handlers work on the shared object, so it has to be new before the handler is called by hand
    // below.
    BCPG_FRAMEWORK::reset_instance();
    const BEXE_OPTION_DEFINITION* write = nullptr;
    // Finds the record by name, so the test does not depend on its position in the table.
    for (const BEXE_OPTION_DEFINITION* o = bcpg_option_table; o->long_name; ++o)
        if (std::string(o->long_name) == "write") write = o;
    ASSERT_NE(nullptr, write);
    EXPECT_TRUE(write->handler(write, ""));
    BCPG_FRAMEWORK& f = *BCPG_FRAMEWORK::instance();
    // The file argument is accepted, yet execute still posts 213042, the same id that -w gives
    // with no file at all.
    EXPECT_TRUE(f.process_file_argument("opts.txt"));
    EXPECT_FALSE(f.execute());
    ASSERT_EQ(1u, capture.messages().size());
    EXPECT_EQ(213042u, capture.messages()[0].id);
}

// Execute with an output kind it does not route, and the states the option
// handling rules out.
TEST(ConvertCommandLine, UnroutedKindsAndInternalErrors)
{
    PGM_TEST::MessageCapture capture;
    BCPG_FRAMEWORK::reset_instance();
    BCPG_FRAMEWORK& f = *BCPG_FRAMEWORK::instance();
    // The bit for .sof and an existing input file are both needed to get past the input check;
    // with an empty mask the run would end in 213023. The output kind is left unset, which is the
    // case under test.
    f.m_accepted_inputs = bcpg_input_bit(BCPG_CMD_SOF_IN_FILE_TYPE);
    f.m_input_file = files().expand("$/a.sof");
    EXPECT_FALSE(f.execute());
    ASSERT_EQ(1u, capture.messages().size());
    EXPECT_EQ("The output file is missing from the command-line arguments", capture.messages()[0].text);

    PGM_TEST::expect_internal_error(
        "m_n_merge_in_file >= 2", "pgm/bpgm/bcpg_cmd",
        [] {
            BCPG_FRAMEWORK::reset_instance();
            // The option handler refuses counts below 2, so a merge without a count can be reached
            // only by setting the flag directly. The check in execute then reports an internal
            // error, not a message to the user.
            BCPG_FRAMEWORK::instance()->m_merge_msf = true;
            BCPG_FRAMEWORK::instance()->execute();
        },
        "BPGM");
    // Only switching these modes on is tested. The program supports neither, so the request counts
    // as an internal error.
    PGM_TEST::expect_internal_error(
        "TCL not support for BCPG", "pgm/bpgm/bcpg_cmd", [] { BCPG_FRAMEWORK::instance()->set_tcl_mode(true); },
        "BPGM");
    PGM_TEST::expect_internal_error(
        "grunt mode not supported for BCPG", "pgm/bpgm/bcpg_cmd",
        [] { BCPG_FRAMEWORK::instance()->set_grunt_mode(true); }, "BPGM");
}

TEST(ConvertCommandLine, ProgramNamesAndUsages)
{
    BCPG_FRAMEWORK& f = *BCPG_FRAMEWORK::instance();
    EXPECT_STREQ("brenmor_convert", f.get_exe_name());
    EXPECT_STREQ("Convert_programming_file", f.get_app_name());
    EXPECT_STREQ("BCPG", f.get_dbg_name());
    const char* const* usages = f.get_usages();
    // Copied into a vector up to the closing null pointer, so that the comparison covers the
    // number of usages and their order as well as the texts.
    std::vector<std::string> lines;
    for (; *usages; ++usages) lines.push_back(*usages);
    EXPECT_EQ((std::vector<std::string>{
                  "-c [options] <input_file> <output_file> --- to convert file",
                  "-w <option_filename> --- to create option file for configuration device",
                  "-p <input_msf_file> <input_sof_file> <output_pmsf_file> -- to generate the pmsf file for partial "
                  "reconfiguration",
                  "-e -k <keyfile>:<key_id>[:<key_id>] <input_sof_file> <output_ekp_file> --- to generate an "
                  "encryption key programming file"}),
              lines);
    EXPECT_FALSE(f.allows_tcl());
    EXPECT_FALSE(f.is_tcl_mode());
    EXPECT_FALSE(f.is_grunt_mode());
    EXPECT_TRUE(f.write_databases(true));
    EXPECT_FALSE(f.write_reports(false, "x"));
}
