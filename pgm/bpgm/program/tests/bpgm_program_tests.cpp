// brenmor_program: the command-line rewrite, the options, the messages of the
// programmer, the cable selection and chain check, the chain elements and the
// certificate options.
#include "bpgm_cmd.h"
#include "bpgm_program_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "bpgm_msg.h"
#include "core_fileio.h"
#include "core_settings.h"
#include "jtag_sim.h"
#include "pgm_msg_catalogue_test.h"
#include "pgm_progio_fixtures.h"
#include "pgm_text_constants.h"
#include "pgme_programmer_export.h"
#include "pgmio_f2p_export.h"
#include "prog_common.h"
#include "prog_famdb.h"

namespace {

// Adds to the fixture the two ways these tests fill m_chain of the framework: read_chain() scans a
// simulated cable, append() builds an element by hand without a JTAG server. The tests then call
// one framework method at a time and compare the captured message ids. The framework is a single
// shared instance, so a test that runs several cases must reset it, or repeat TearDown() and
// SetUp(), between them.
class ProgramTest : public BPGM_TEST::ProgramFixture {
protected:
    // Loads the chain, selects its cable in JTAG mode and reads the chain.
    void read_chain(const std::string& text)
    {
        // The ASSERT macros return from the function they stand in and so need one that returns
        // void. That is why this helper hands nothing back: the tests look at fw()->m_chain and
        // m_messages afterwards.
        load(text);
        // Mode and cable name have to be in place before set_hardware(), which picks the cable by
        // the name and checks it against the mode. The mode counts again in
        // read_chain_from_cable(), which leaves the chain empty outside JTAG mode.
        fw()->m_mode = BPGM_MODE_JTAG;
        fw()->m_cable_name = "USB-Fennick";
        ASSERT_TRUE(fw()->set_hardware()) << m_messages.dump();
        ASSERT_TRUE(fw()->read_chain_from_cable()) << m_messages.dump();
    }
    // The device names of the program's chain.
    static std::vector<std::string> chain_names()
    {
        // The names are copied into strings in chain order, so a comparison also checks the
        // positions, and the result stays usable after the framework is reset and its devices are
        // gone.
        std::vector<std::string> out;
        for (const PGM_CHAIN_ELEMENT* e : fw()->m_chain) out.push_back(e->get_device()->get_name());
        return out;
    }
    // Appends an element of a device to the program's chain.
    static PGM_CHAIN_ELEMENT* append(const std::string& device, uint32_t mask, const std::string& path = "")
    {
        // The raw pointer is put into m_chain and also returned, so that a test can look at the
        // element after the framework has worked on it. No test here deletes it. The device name
        // must be one the index knows, because the result of the lookup goes into the element
        // unchecked.
        auto* e = new PGM_CHAIN_ELEMENT(DIZ_IVOICE_INDEX::lookup_device(device));
        e->set_device(DIZ_IVOICE_INDEX::lookup_device(device));
        e->set_operation_mask(mask);
        // An empty path leaves the element without a file, which is a state of its own: the chain
        // check reports 213015 for it when the operation needs a file.
        if (!path.empty()) e->set_path(FIO_PATH(path));
        fw()->m_chain.push_back(e);
        return e;
    }
};

// Positions count from 1 in messages and after "@", from 0 in m_chain: ORB140 is @1 and
// m_chain[0], KRD1P24 is @2 and m_chain[1]. Tests use @3 as the first index past this chain, so a
// third device here would change their results.
constexpr const char* k_two_devices =
    "cable USB-Fennick USB-0 features=0x0\n"
    "device ORB140\n"
    "device KRD1P24\n";

// The third device, BRM73, is there for the fuse tests: its 0-based index is 2, and they expect
// their element in m_chain[2]. The first index past this chain is @4.
constexpr const char* k_three_devices =
    "cable USB-Fennick USB-0\n"
    "device ORB140\n"
    "device KRD1P24\n"
    "device BRM73\n";

// ---- Command-line rewrite -----------------------------------------------------------

TEST(BpgmRewrite, SoftProcessorArgumentsAsTable)
{
    // The words include the program name as the first one. An empty out list stands for a null
    // result, meaning that the caller goes on with the argv it already has.
    struct CASE {
        std::vector<std::string> in;
        std::vector<std::string> out;  // empty: no rewrite
    };
    // The rewrite keeps the number of words, so argc stays valid: "-d", "2" becomes an empty word
    // followed by "--device=2", and a five-word line is still five words long. Short options turn
    // into long ones, "-Dx" becomes "--debugx", and the dash in "--base-address" becomes an
    // underscore. A line that also has -c or --mode is left alone even though -u or --ufp is in
    // it, as is a line without arguments.
    const CASE cases[] = {
        {{"p", "-u", "-d", "2", "-P"}, {"p", "-u", "", "--device=2", "--program"}},
        {{"p", "--UFP", "--base-address=0x1-0", "-R", "f.bin"},
         {"p", "--UFP", "--base_address=0x1-0", "", "--read=f.bin"}},
        {{"p", "-u", "-Dx", "-x"}, {"p", "-u", "--debugx", "-x"}},
        {{"p", "-U", "-E", "0-4", "-i", "5"}, {"p", "-U", "", "--erase=0-4", "", "--instance=5"}},
        {{"p", "-c", "cable", "-u", "-d", "2"}, {}},
        {{"p", "--mode=JTAG", "--ufp"}, {}},
        {{"p"}, {}},
    };
    for (const CASE& c : cases) {
        std::vector<std::string> words = c.in;
        std::vector<char*> argv;
        // The argv entries point into the strings of words, so words must not grow or shrink from
        // here until the rewrite is done with them.
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        const int argc = static_cast<int>(words.size());
        char** out = bpgm_rewrite_ufp_argv(argc, argv.data());
        // With a null result there is nothing to compare and nothing to free, so the case ends
        // here. The message uses c.in[1], but it is evaluated only on a failure, and the
        // comparison is the first thing to break when a one-word line is rewritten by mistake.
        if (c.out.empty()) {
            EXPECT_EQ(nullptr, out) << c.in[1];
            continue;
        }
        ASSERT_NE(nullptr, out);
        // The words are copied into strings before the array is released below. The range ends at
        // argc because the rewritten line has as many words as the one passed in.
        std::vector<std::string> got(out, out + argc);
        EXPECT_EQ(c.out, got);
        // Like any argv, the rewritten one must end with a null pointer after its last word, since
        // an option parser may stop there and not at argc.
        EXPECT_EQ(nullptr, out[argc]);
        // The rewritten array belongs to the caller and goes back through its own release
        // function, which needs the same argc to know how many words there are.
        bpgm_free_rewritten_argv(argc, out);
    }
}

// ---- Options ----------------------------------------------------------------------------

TEST_F(ProgramTest, OptionsRecordTheirValues)
{
    // No cable is ever there: the search need not wait for one to appear.
    PGM_TEST::SettingOverride no_wait("BPGM_FIND_HW_TIMEOUT_MS", 0);
    // The ids in posted leave out the refusal that ends the run, because that one depends on the
    // empty test server and not on the option. The check function gets the framework after the run
    // and compares the fields the option handlers wrote.
    struct CASE {
        std::vector<std::string> args;
        bool handlers_accept;          // false: a handler refused the command line
        std::vector<unsigned> posted;  // ids besides the refusal of the validation
        std::function<void(BPGM_FRAMEWORK*)> check;
    };
    // The handlers work through the options from left to right, and several rows depend on it:
    // "JTAG" followed by the unknown "XYZ" ends with no mode at all, while a second --cable is
    // refused with 213044 and leaves the first name, "A", in place.
    const CASE cases[] = {
        {{"--mode", "as"}, true, {}, [](BPGM_FRAMEWORK* f) { EXPECT_EQ(BPGM_MODE_AS, f->m_mode); }},
        {{"-m", "ASX4"}, true, {}, [](BPGM_FRAMEWORK* f) { EXPECT_EQ(BPGM_MODE_AS, f->m_mode); }},
        {{"--mode=jtag"}, true, {}, [](BPGM_FRAMEWORK* f) { EXPECT_EQ(BPGM_MODE_JTAG, f->m_mode); }},
        {{"-m", "ps"}, true, {}, [](BPGM_FRAMEWORK* f) { EXPECT_EQ(BPGM_MODE_PS, f->m_mode); }},
        {{"-m", "Sd"}, true, {}, [](BPGM_FRAMEWORK* f) { EXPECT_EQ(BPGM_MODE_SD, f->m_mode); }},
        {{"-m", "JTAG", "--mode", "XYZ"},
         false,
         {213000},
         [](BPGM_FRAMEWORK* f) { EXPECT_EQ(BPGM_MODE_NOT_GIVEN, f->m_mode); }},
        {{"--device", "3"},
         true,
         {},
         [](BPGM_FRAMEWORK* f) {
             // One --device value feeds two consumers, the programmer and the soft-processor
             // engine, and marks the index as explicit. The number is stored as typed, counted
             // from 1.
             EXPECT_EQ(3, f->m_device_index);
             EXPECT_EQ(3, f->m_ufp_device);
             EXPECT_TRUE(f->m_explicit_index);
         }},
        {{"-c", "USB-Fennick"},
         true,
         {},
         [](BPGM_FRAMEWORK* f) {
             EXPECT_EQ("USB-Fennick", f->m_cable_name);
             EXPECT_EQ("USB-Fennick", f->m_ufp_hw_name);
         }},
        {{"-c", "A", "--cable", "B"}, false, {213044}, [](BPGM_FRAMEWORK* f) { EXPECT_EQ("A", f->m_cable_name); }},
        {{"-o", "p;a.sof", "--operation=v;b.pof@2", "--pr", "x.rbf", "--trace", "t"},
         true,
         {},
         [](BPGM_FRAMEWORK* f) {
             // Repeated -o options add up in the order given, and the strings are kept unparsed.
             // They are taken apart later by process_operation(), when mode and cable are known.
             EXPECT_EQ((std::vector<std::string>{"p;a.sof", "v;b.pof@2"}), f->m_operation_args);
             EXPECT_EQ(std::vector<std::string>{"x.rbf"}, f->m_pr_args);
             EXPECT_TRUE(f->m_pr_given);
             EXPECT_TRUE(f->m_trace_given);
         }},
        {{"--base", "1F0", "--csr=ff", "--sidp", "10", "--id", "0x20", "--timestamp", "010", "--instance", "4"},
         true,
         {},
         [](BPGM_FRAMEWORK* f) {
             // The base, csr and sidp values are hexadecimal even without a prefix: "1F0" gives
             // 0x1F0, "ff" gives 0xFF and "10" gives 16, not ten.
             EXPECT_EQ(0x1F0u, f->m_ufp_base);
             EXPECT_EQ(0xFFu, f->m_ufp_csr_base);
             EXPECT_EQ(0x10u, f->m_ufp_sidp);
             EXPECT_EQ(0x20u, f->m_ufp_id);
             EXPECT_TRUE(f->m_ufp_id_given);
             // The timestamp follows the C rule for prefixes instead: the leading zero makes "010"
             // octal, which is 8. Read in the way of --sidp it would be 16.
             EXPECT_EQ(8u, f->m_ufp_timestamp);
             EXPECT_EQ(4, f->m_ufp_instance);
         }},
        {{"--erase", "0x10-0x20", "--read_bytes", "5-2", "--width", "16"},
         true,
         {},
         [](BPGM_FRAMEWORK* f) {
             // The range is inclusive text of the form start-end. The valid erase range stays
             // recorded although the --read_bytes value after it is rejected and raises the shared
             // error flag.
             EXPECT_EQ(0x10u, f->m_ufp_erase_start);
             EXPECT_EQ(0x20u, f->m_ufp_erase_end);
             EXPECT_TRUE(f->m_ufp_arg_error);  // 5-2 is no range
             EXPECT_EQ(16u, f->m_ufp_width);
         }},
        {{"--width", "24", "--width=0", "--device", "2"},
         true,
         {},
         [](BPGM_FRAMEWORK* f) {
             // A bad soft-processor value does not make its handler refuse the command line. It
             // raises m_ufp_arg_error, and parsing continues, which the --device option placed
             // last is there to show: its 2 must still arrive.
             EXPECT_TRUE(f->m_ufp_arg_error);
             EXPECT_EQ(0u, f->m_ufp_width);
             EXPECT_EQ(2, f->m_device_index);  // parsing went on
         }},
        {{"--read", "", "--override", "o.bin", "--no_keep_nearby", "--kest2"},
         true,
         {},
         [](BPGM_FRAMEWORK* f) {
             // An empty word is a legal value for --read and must not be taken for a missing one.
             // The row also shows that soft-processor mode gets switched on without --ufp being on
             // the line.
             EXPECT_EQ("", f->m_ufp_read_filename);
             EXPECT_EQ("o.bin", f->m_ufp_override_filename);
             EXPECT_FALSE(f->m_ufp_keep_nearby);
             EXPECT_TRUE(f->m_ufp_mode);
         }},
        {{"--bkp_sim", "--bkp_options", "o.txt", "-x", "u.bud", "--force", "-abiklz"},
         true,
         {},
         [](BPGM_FRAMEWORK* f) {
             // The key-provisioning options switch the ordinary programmer off: m_run_programmer
             // starts as true in a fresh framework and must be false after this line.
             EXPECT_TRUE(f->m_bkp_sim);
             EXPECT_FALSE(f->m_run_programmer);
             EXPECT_TRUE(f->m_bkp_mode);
             EXPECT_EQ("o.txt", f->m_bkp_options_file);
             EXPECT_TRUE(f->m_import_bud);
             EXPECT_EQ("u.bud", f->m_user_file.filename());
             // The cluster "-abiklz" is six options in one word and sets six of these flags; the
             // seventh, m_force, comes from --force. The option -x cannot join the cluster here
             // because it takes a value, the file name.
             EXPECT_TRUE(f->m_force && f->m_auto_detect && f->m_bgp && f->m_init_cfg && f->m_non_volatile_key &&
                         f->m_list_hw && f->m_halt_cc);
         }},
        {{"--ccert_type", "RMA_ENABLE", "--rma_counter", "7", "--iv", "00", "--pem_file", "k.pem"},
         true,
         {},
         [](BPGM_FRAMEWORK* f) {
             // The certificate values are stored as plain text without a look at their content.
             // The counter "7" is checked later by parse_ccert_type(), so a malformed one would
             // pass the handlers.
             EXPECT_EQ("RMA_ENABLE", f->m_ccert_type);
             EXPECT_EQ("7", f->m_rma_counter);
             EXPECT_EQ("00", f->m_iv);
             EXPECT_EQ("k.pem", f->m_pem_file);
         }},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.args.front() + " " + c.args.back());
        // Options live in fields of the shared framework, so without a new instance the mode or
        // cable of one row would still be set in the next and could change which refusal ends its
        // run.
        BPGM_FRAMEWORK::reset_instance();
        m_messages.clear();
        // The rows with bad widths or ranges print to standard error. Capturing it keeps the
        // test's own output readable; the wording is checked in a test of its own below.
        testing::internal::CaptureStderr();
        const int code = run(c.args);
        testing::internal::GetCapturedStderr();
        std::vector<unsigned> posted = ids();
        // The cable asked for and those attached, named before a missing cable.
        std::erase_if(posted, [](unsigned id) { return id == 213085u || id == 213086u; });
        // No cable is a failed run; every other refusal refuses the command line.
        const bool no_cable = std::find(posted.begin(), posted.end(), 213013u) != posted.end();
        // The two exit codes must stay apart: a run that found no cable is a failure of the run,
        // while a rejected option or missing mode is a usage error. The id 213013 in the captured
        // list decides which one is expected.
        EXPECT_EQ(no_cable ? BEXE_EXIT_FAILURE : BEXE_EXIT_USAGE, code) << m_messages.dump();
        if (c.handlers_accept) {
            // Only the validation refuses: no cable on the test server, or
            // no mode.
            ASSERT_FALSE(posted.empty());
            // When the handlers accept, the last message has to be one of the two validation
            // refusals. It is then removed, so a run that captured {213013} is compared as an
            // empty list, which is what most rows name.
            EXPECT_TRUE(posted.back() == 213013u || posted.back() == 213041u) << m_messages.dump();
            posted.pop_back();
        }
        EXPECT_EQ(c.posted, posted) << m_messages.dump();
        // This reads the instance that run() has just filled, so nothing may reset the framework
        // between the run and this call.
        c.check(fw());
    }
}

// Three bad values on one line must give three messages in a single run, which proves that the
// first error does not end the parsing. The value "24" is no valid width, "x" is no number and "9"
// has no end of range.
TEST_F(ProgramTest, BadSoftProcessorValuesAreReportedOnStandardError)
{
    // These errors are printed and not posted as messages, so they do not show up in ids() and the
    // stream itself must be captured around the run.
    testing::internal::CaptureStderr();
    run({"--width", "24", "--erase", "x", "--read_bytes", "9"});
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("Error: Valid widths are 8, 16 and 32\n\n"));
    EXPECT_NE(std::string::npos, err.find("Error: You must pass a valid byte range to --erase\n\n"));
    EXPECT_NE(std::string::npos, err.find("Error: You must pass a valid byte range to --read_bytes\n\n"));
}

TEST_F(ProgramTest, CustomDatabaseDirectoryTakesEffectAtOnce)
{
    const std::string dir = m_dir.path();
    // The mode refuses after the directory is taken: nothing else is checked first.
    EXPECT_EQ(BEXE_EXIT_USAGE, run({"--custom_db_dir", dir, "--mode", "XYZ"}));
    // The directory sits in GFPDB_MGR and not in the framework instance. Resetting the framework
    // would not clear it, so the line after this one puts the empty default back before other
    // tests look up device data.
    EXPECT_EQ(dir, GFPDB_MGR::get_db_custom_dir());
    GFPDB_MGR::set_db_custom_dir("");
}

// The option table as the help shows it: every visible option once, no
// hidden one, and the help topic only by name.
TEST_F(ProgramTest, HelpListsTheVisibleOptions)
{
    // Hidden options are accepted on the command line but must not appear in the help. A new
    // option belongs in exactly one of these two lists, or the count below no longer fits.
    const std::set<std::string> hidden = {"cdf",      "bsdl",    "import_bud", "export_bud", "key_storage", "password",
                                          "bkp_test", "bkp_sim", "puf_type",   "entropy",    "skip_init"};
    const std::vector<std::string> visible = {"auto",
                                              "bgp",
                                              "cable",
                                              "initcfg",
                                              "non_volatile_key",
                                              "list",
                                              "mode",
                                              "operation",
                                              "ufp",
                                              "haltcc",
                                              "pr",
                                              "kest2",
                                              "device",
                                              "instance",
                                              "erase_all",
                                              "program",
                                              "read",
                                              "verify",
                                              "go",
                                              "no_keep_nearby",
                                              "debug",
                                              "base",
                                              "csr",
                                              "erase",
                                              "read_bytes",
                                              "override",
                                              "width",
                                              "krds",
                                              "onchip",
                                              "krdq",
                                              "krdq2",
                                              "mmu",
                                              "sidp",
                                              "id",
                                              "timestamp",
                                              "accept_bad_sysid",
                                              "quiet",
                                              "dualdie",
                                              "host_mode",
                                              "trace",
                                              "force",
                                              "bkp_options",
                                              "custom_db_dir",
                                              "ccert_type",
                                              "rma_counter",
                                              "bky_file",
                                              "pem_file",
                                              "bek_file",
                                              "iv",
                                              "status",
                                              "status_type",
                                              "ccert_file",
                                              "service_root_key",
                                              "dev_info",
                                              "pr_pubkey",
                                              "reload_efuse_cache"};
    // The 56 visible and 11 hidden names must add up to the table's own count of 67. This catches
    // an option that was added to the table but to neither list.
    EXPECT_EQ(BPGM_OPTION_COUNT, visible.size() + hidden.size());

    const BEXE_OPTION_DEFINITION* const tables[] = {bexe_get_common_options(), bpgm_option_table, nullptr};
    const std::string help = bexe_help_text(fw(), tables);
    // A multiset keeps repeated names, so an option that the help shows twice is counted as 2 and
    // fails the test; a plain set would hide it.
    std::multiset<std::string> listed;
    // The pattern takes the longest run of name characters after two dashes, so "--sidp" does not
    // count as "id". The "---" of the usage lines yields no name either, since the two dashes are
    // followed there by a dash or a blank.
    const std::regex option(R"(--([a-z0-9_]+))");
    for (auto it = std::sregex_iterator(help.begin(), help.end(), option); it != std::sregex_iterator(); ++it)
        listed.insert((*it)[1]);
    for (const std::string& name : visible) EXPECT_EQ(1u, listed.count(name)) << name;
    for (const std::string& name : hidden) EXPECT_EQ(0u, listed.count(name)) << name;
    EXPECT_EQ(std::string::npos, help.find("app_description"));
    for (const char* usage : {"-l --- to display the list of available hardware",
                              "-c <cable name> -a --- to display the list of devices connected to the cable"})
        EXPECT_NE(std::string::npos, help.find(usage)) << usage;

    // Every record names the help file; the table ends with a zero record.
    size_t n = 0;
    // The loop relies on the closing record having a null long_name. Without that record it would
    // run past the end of the table.
    for (const BEXE_OPTION_DEFINITION* o = bpgm_option_table; o->long_name; ++o, ++n)
        EXPECT_STREQ("bpgm.options.hlp", o->help_file) << o->long_name;
    // The table holds one record more than there are options: the first is a help topic and not an
    // option, so the loop sees 68 records for 67 options.
    EXPECT_EQ(BPGM_OPTION_COUNT + 1, n);
    EXPECT_EQ(BEXE_ARG_HELP_TOPIC, bpgm_option_table[0].argument_kind);
}

// Besides the names, this fixes the state of a fresh framework, on which the other tests build: no
// mode, both programmers created, the ordinary programmer switched on.
TEST_F(ProgramTest, FrameNamesAndRefusedModes)
{
    EXPECT_STREQ("brenmor_program", fw()->get_exe_name());
    EXPECT_STREQ("Programmer", fw()->get_app_name());
    EXPECT_STREQ("BPGM", fw()->get_dbg_name());
    // Asking for one of these modes is an internal error. The fixture turns internal errors into
    // exceptions, so the refusal can be observed here without ending the test program.
    EXPECT_THROW(fw()->set_tcl_mode(true), PGM_TEST::InternalError);
    EXPECT_THROW(fw()->set_grunt_mode(true), PGM_TEST::InternalError);
    EXPECT_NE(nullptr, fw()->m_programmer);
    EXPECT_NE(nullptr, fw()->m_kest2_flash_programmer);
    EXPECT_EQ(BPGM_MODE_NOT_GIVEN, fw()->m_mode);
    EXPECT_TRUE(fw()->m_run_programmer);
    // The default base address is all ones and not zero, so code that asks whether a base was
    // given cannot simply compare it with zero.
    EXPECT_EQ(0xFFFFFFFFu, fw()->m_ufp_base);
}

// ---- Messages -----------------------------------------------------------------------------

// The programmer's messages and the ids it registers besides them.
TEST(BpgmProgramMessages, RegisteredWithTheirKinds)
{
    // These are the ids that bpgm_msg_find() must know, together with their kind. The ids in
    // extras below are registered as well, but are checked by type alone.
    const unsigned program_ids[] = {
        16077,  18492,  18530,  18532,  18534,  19703,  19945,  19946,  20304,  20305,  20416,  20420,  20432,
        20461,  20462,  20528,  20612,  20656,  20948,  21578,  21583,  21595,  21596,  21597,  21599,  21600,
        21601,  21603,  21792,  21914,  21922,  21949,  21950,  22180,  22253,  22389,  22452,  213000, 213001,
        213002, 213003, 213004, 213005, 213006, 213007, 213008, 213009, 213010, 213011, 213012, 213013, 213014,
        213015, 213016, 213017, 213018, 213019, 213020, 213021, 213022, 213025, 213027, 213035, 213036, 213040,
        213041, 213043, 213044, 213045, 213046, 213047, 213054, 213055};
    // An id that is not in this set is expected to be an error; there are no warnings among the
    // programmer's own messages. A new informational message has to be entered here too.
    const std::set<unsigned> information = {18532, 20420, 21597, 213011, 213045, 213046};
    std::map<unsigned, MSG_POST_TYPE> expected;
    for (unsigned id : program_ids) {
        const BPGM_MSG_INFO* info = bpgm_msg_find(id);
        ASSERT_NE(nullptr, info) << id;
        EXPECT_EQ(information.count(id) ? MSG_KIND::INFO : MSG_KIND::ERROR, info->kind) << id;
        expected[id] = information.count(id) ? MSG_POST_TYPE_INFO : MSG_POST_TYPE_ERROR;
    }
    // The map drops repeated keys, so a size of 73 shows that no id stands twice in the list
    // above.
    EXPECT_EQ(73u, expected.size());

    std::vector<unsigned> extras = {11984, 11985, 11986, 11987, 12399, 12400,  14910,  14911,  16108,
                                    16109, 16110, 16111, 16217, 17868, 17947,  18803,  18804,  19442,
                                    19443, 19444, 19730, 19849, 20644, 213023, 213024, 213026, 213042};
    // The bounds of these loops are inclusive: this one adds seven ids, 213028 to 213034. The gaps
    // between the loops are ids that belong to program_ids or to no message.
    for (unsigned id = 213028; id <= 213034; ++id) extras.push_back(id);
    for (unsigned id = 213037; id <= 213039; ++id) extras.push_back(id);
    for (unsigned id = 213048; id <= 213053; ++id) extras.push_back(id);
    for (unsigned id = 213056; id <= 213063; ++id) extras.push_back(id);
    extras.insert(extras.end(), {213081, 213082});  // key lines of brenmor_convert
    // Examined-data and progress lines, the cable asked for and those attached,
    // a run without an operation.
    extras.insert(extras.end(), {213083, 213084, 213085, 213086, 213087, 213088, 213089});
    for (unsigned id = 213100; id <= 213103; ++id) extras.push_back(id);
    const std::set<unsigned> extra_information = {11987, 14911, 19849, 213056, 213061,
                                                  213083, 213084, 213085, 213086, 213088};
    const std::set<unsigned> extra_warnings = {11986, 19730};
    for (unsigned id : extras) {
        // An id in both lists would overwrite its expected type without notice, so each extra id
        // is first checked to be new.
        EXPECT_EQ(0u, expected.count(id)) << id;
        // The type falls through from information to warning to error, so an extra id that is in
        // neither set counts as an error.
        expected[id] = extra_information.count(id) ? MSG_POST_TYPE_INFO
                       : extra_warnings.count(id)  ? MSG_POST_TYPE_WARNING
                                                   : MSG_POST_TYPE_ERROR;
    }

    const MSG_POST_TYPE* types = nullptr;
    size_t count = 0;
    // The call returns the ids and sets types to a second array that runs parallel to it; count
    // holds for both, and entry i of one belongs to entry i of the other.
    const unsigned* registered = bpgm_msg_registered_ids(&types, &count);
    std::map<unsigned, MSG_POST_TYPE> got;
    for (size_t i = 0; i < count; ++i) got[registered[i]] = types[i];
    // Comparing whole maps works in both directions: an id that is registered but not listed here
    // fails the test just as a listed id that is not registered does.
    EXPECT_EQ(expected, got);
    for (const auto& [id, type] : expected) {
        MSG_POST_TYPE in_library = MSG_POST_TYPE_ERROR;
        // The table of the program is one thing and the message library another. This asks the
        // library itself, so it also proves that the registration has taken place and that the
        // types arrived unchanged.
        EXPECT_TRUE(msg_is_id_registered(id, &in_library)) << id;
        EXPECT_EQ(type, in_library) << id;
    }
}

TEST(BpgmProgramMessages, TextsAndSuppression)
{
    PGM_TEST::MessageCapture capture;
    // The message functions return a new object that the caller owns, so each one is put into a
    // unique_ptr. Creating a message does not post it; the capture fills only through post().
    std::unique_ptr<MSG_E> index(bpgm_msg_diz_ivo_index_not_allowed(3));
    EXPECT_EQ("Device index 3 can be used only in JTAG mode -- remove device index 3 or use JTAG mode",
              index->get_text());
    std::unique_ptr<MSG_I> checksum(bpgm_msg_file_checksum("a.sof", "0012ABCD", "ORB140", 2));
    EXPECT_EQ("Using programming file a.sof with checksum 0x0012ABCD for device ORB140@2", checksum->get_text());
    std::unique_ptr<MSG_E> idcode(bpgm_msg_diz_ivoice_idcode_error(1, "02001BB", "0DEAD"));
    // A find() result of 0 means that the text starts with this sentence. The message goes on
    // after it, and the rest is left open.
    EXPECT_EQ(0u, idcode->get_text().find(
                      "Can't configure device. Expected JTAG ID code 0x02001BB for device 1, but found JTAG ID code "
                      "0x0DEAD."));
    std::unique_ptr<MSG_I> cable(bpgm_msg_hw_cable("USB-Fennick", "USB-0"));
    EXPECT_EQ("Using programming cable \"USB-Fennick [USB-0]\"", cable->get_text());
    {
        // The suppression is tied to the lifetime of this object, hence the inner block. The
        // message about the cable was created with its full text just before the block, under the
        // same arguments.
        PGM_MSG_SUPPRESS suppress(213045);
        std::unique_ptr<MSG_I> suppressed(bpgm_msg_hw_cable("USB-Fennick", "USB-0"));
        // A suppressed message is a null message and not a null pointer: it has id 0, and posting
        // it does nothing. Code can therefore create and post without asking first whether the id
        // is suppressed.
        EXPECT_TRUE(suppressed->is_null());
        EXPECT_EQ(0u, suppressed->get_id());
        suppressed->post();
        EXPECT_TRUE(capture.messages().empty());
        // Errors are never suppressed.
        PGM_MSG_SUPPRESS suppress_error(213013);
        std::unique_ptr<MSG_E> error(bpgm_msg_no_hardware());
        EXPECT_FALSE(error->is_null());
    }
}

// ---- Cable selection ------------------------------------------------------------------------

TEST_F(ProgramTest, CableSelectionByNameAndFeature)
{
    // The row with "Other-Cable" finds no match. With the default timeout the search could wait
    // for a cable to turn up, so the waiting time is set to zero.
    PGM_TEST::SettingOverride no_wait("BPGM_FIND_HW_TIMEOUT_MS", 0);
    struct CASE {
        const char* chain;
        const char* cable;
        int32_t mode;
        bool selected;
        std::vector<unsigned> posted;
        const char* text;  // of the last message
    };
    // The feature bits decide which modes a cable offers: with 0x2000 it passes for AS and fails
    // for SD, with 0x400 it is the other way round, and JTAG needs neither. Names match without
    // regard to case. Two cables of the same name are ambiguous, 213043, unless the port is given
    // as in "USB-Fennick [USB-0]".
    const CASE cases[] = {
        {"cable USB-Fennick USB-0 features=0x2000\ndevice ORB140\n", "USB-Fennick", BPGM_MODE_AS, true, {}, ""},
        {"cable USB-Fennick USB-0 features=0x400\ndevice ORB140\n",
         "USB-Fennick",
         BPGM_MODE_AS,
         false,
         {213047},
         "Programming cable does not support AS (Active Serial) programming mode"},
        {"cable USB-Fennick USB-0 features=0x400\ndevice ORB140\n", "USB-Fennick [USB-0]", BPGM_MODE_SD, true, {}, ""},
        {"cable USB-Fennick USB-0 features=0x2000\ndevice ORB140\n",
         "USB-Fennick",
         BPGM_MODE_SD,
         false,
         {213047},
         "Programming cable does not support SD (In-Socket) programming mode"},
        {"cable USB-Fennick USB-0\ndevice ORB140\n", "usb-fennick", BPGM_MODE_JTAG, true, {}, ""},
        {"cable USB-Fennick USB-0\ndevice ORB140\ncable USB-Fennick USB-1\ndevice ORB140\n",
         "USB-Fennick",
         BPGM_MODE_JTAG,
         false,
         {213043},
         ""},
        {"cable USB-Fennick USB-0\ndevice ORB140\n",
         "Other-Cable",
         BPGM_MODE_JTAG,
         false,
         {213085, 213013},
         "Programming hardware cable not detected"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(std::string(c.cable) + " mode " + std::to_string(c.mode));
        BPGM_FRAMEWORK::reset_instance();
        m_messages.clear();
        // The simulator is not reset between the rows, so each load must replace the cables of the
        // row before. If they piled up, a second "USB-Fennick" would make the name ambiguous and
        // the later rows would end with 213043.
        load(c.chain);
        fw()->m_cable_name = c.cable;
        fw()->m_mode = c.mode;
        EXPECT_EQ(c.selected, fw()->set_hardware());
        // The flag m_hardware_set must agree with the returned value, so that later steps can rely
        // on it alone.
        EXPECT_EQ(c.selected, fw()->m_hardware_set);
        EXPECT_EQ(c.posted, ids()) << m_messages.dump();
        // An empty text means that the row does not check the wording. The rows that have a text
        // also expect an id, which matters because back() must not be called on an empty list.
        if (*c.text) {
            EXPECT_EQ(c.text, m_messages.messages().back().text);
        }
        if (c.selected) {
            // The framework and its programmer must hold the same cable handle, or the two would
            // talk to different hardware. Zero is not a valid handle.
            EXPECT_EQ(fw()->m_programmer->get_pji_pid(), fw()->m_cable_handle);
            EXPECT_NE(0u, fw()->m_cable_handle);
        }
    }
    // Saving the chain description needs no cable.
    BPGM_FRAMEWORK::reset_instance();
    // The cable name matches nothing on the server, yet the call must succeed: with m_save_cdf
    // set, the missing cable does not count.
    fw()->m_save_cdf = true;
    fw()->m_cable_name = "Nothing";
    EXPECT_TRUE(fw()->set_hardware());
}

TEST(BpgmOperationMask, Letters)
{
    // The letters come out in the fixed order P V B L E R C I F, whatever the bit values: 0x18 is
    // "LE" although E has the lower bit. Example: 0x8F is 0x1, 0x2, 0x4, 0x8 and 0x80, so "PVBER".
    // Bits without a letter are passed over: 0x7FF has eleven bits but gives nine letters, and
    // 0x20 alone gives "S", as zero does.
    const std::pair<uint32_t, const char*> cases[] = {
        {0, "S"}, {0x1, "P"}, {0x8F, "PVBER"}, {0x10 | 0x8, "LE"}, {0x7FF, "PVBLERCIF"}, {0x20, "S"}, {0x400, "F"}};
    for (const auto& [mask, letters] : cases) {
        // The string starts with other content to show that the function replaces it and does not
        // append to it.
        std::string text = "old";
        BPGM_FRAMEWORK::format_operation_mask(mask, text);
        EXPECT_EQ(letters, text) << mask;
    }
}

// ---- Chain check ----------------------------------------------------------------------------

TEST_F(ProgramTest, ChainCheckAsTable)
{
    // The mask uses the bits of the operation letters, for example 0x1 for P and 0x84 for B with
    // R. A row that leaves pr out gets an element without a partial-reconfiguration file.
    struct ELEMENT {
        const char* device;
        uint32_t mask;
        const char* path;
        const char* pr = "";  // a chain description's PR file, asked for
    };
    struct CASE {
        const char* name;
        int32_t mode;
        std::vector<ELEMENT> chain;
        bool ok;
        std::vector<unsigned> posted;
        std::string text;
    };
    // Some rows show which check wins. Mask 0x3 on ORB140 has no file either, but 213002 is posted
    // and not 213015, so the legality of the operation comes first. In PS mode the rule is turned
    // round: the mask has to be zero and each element needs a file. In JTAG mode an element with
    // mask zero may stay without one, as long as another element has an operation.
    const CASE cases[] = {
        {"program in JTAG", BPGM_MODE_JTAG, {{"ORB140", 0, ""}, {"KRD1P24", 0x1, "a.pof"}}, true, {}, ""},
        {"program without a file",
         BPGM_MODE_JTAG,
         {{"ORB140", 0, ""}, {"KRD1P24", 0x1, ""}},
         false,
         {213015},
         "No programming file specified for device number 2. Specify a legal programming file name."},
        {"blank check and erase without a file", BPGM_MODE_JTAG, {{"KRD1P24", 0x84, ""}}, true, {}, ""},
        {"PS operation mask",
         BPGM_MODE_PS,
         {{"ORB140", 0, "a.rbf"}, {"ORB140", 0x1, "b.rbf"}},
         false,
         {213016},
         "Can't use programming option(s) for device 2 while using Passive Serial mode. Remove programming "
         "option(s) or change programming mode."},
        {"incomplete PS chain",
         BPGM_MODE_PS,
         {{"ORB140", 0, "a.rbf"}, {"ORB140", 0, ""}},
         false,
         {213015},
         "No programming file specified for device number 2. Specify a legal programming file name."},
        {"PS chain with files", BPGM_MODE_PS, {{"ORB140", 0, "a.rbf"}, {"ORB140", 0, "b.rbf"}}, true, {}, ""},
        {"no operation", BPGM_MODE_JTAG, {{"ORB140", 0, ""}, {"KRD1P24", 0, ""}}, false, {213005}, ""},
        {"fuse-only mask cleared", BPGM_MODE_JTAG, {{"BRM73", 0x400, ""}}, false, {213005}, ""},
        {"illegal operation",
         BPGM_MODE_JTAG,
         {{"ORB140", 0x3, ""}},
         false,
         {213002},
         "Programming option PV is illegal. Refer to --help for legal programming option combinations."},
        {"device not supported", BPGM_MODE_AS, {{"ORB140", 0x1, ""}}, false, {213006}, ""},
        {"two devices in AS", BPGM_MODE_AS, {{"KRDQ16", 0x1, ""}, {"KRDQ16", 0x1, ""}}, false, {213017}, ""},
        // A PMSF PR file needs a device with a security manager, as with --pr.
        {"PR mask settings file without a security manager",
         BPGM_MODE_JTAG,
         {{"KVV86", 0x1, "a.sof", "a.pmsf"}},
         false,
         {19703},
         "Target device does not support programming file with file extension .pmsf for Partial Reconfiguration"},
        {"PR raw file", BPGM_MODE_JTAG, {{"KVV86", 0x1, "a.sof", "a.rbf"}}, true, {}, ""},
        {"PR mask settings file with a security manager", BPGM_MODE_JTAG, {{"SKL94", 0x1, "a.sof", "a.pmsf"}}, true,
         {}, ""},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        BPGM_FRAMEWORK::reset_instance();
        m_messages.clear();
        // The mode belongs to the framework instance, so it has to be set after the reset. The
        // elements are appended by hand, and no cable is needed for this check.
        fw()->m_mode = c.mode;
        for (const ELEMENT& e : c.chain) {
            PGM_CHAIN_ELEMENT* element = append(e.device, e.mask, e.path);
            // Setting the file alone is not enough: the second mask says that partial
            // reconfiguration is asked for, and both must be present for the rows that expect
            // 19703.
            if (*e.pr != 0) {
                element->set_prpof(FIO_PATH(e.pr));
                element->set_prpof_operation_mask(1);
            }
        }
        EXPECT_EQ(c.ok, fw()->check_chain_operations());
        EXPECT_EQ(c.posted, ids()) << m_messages.dump();
        // If the expected message is missing, the comparison of ids above has already failed; this
        // guard then keeps back() away from an empty list.
        if (!c.text.empty() && !m_messages.messages().empty()) {
            EXPECT_EQ(c.text, m_messages.messages().back().text);
        }
    }
    // The fuse-only mask is cleared in the element.
    BPGM_FRAMEWORK::reset_instance();
    fw()->m_mode = BPGM_MODE_JTAG;
    // The check may change the elements it looks at, so the pointer is kept to read the mask
    // afterwards.
    PGM_CHAIN_ELEMENT* fuse = append("BRM73", 0x400);
    fw()->check_chain_operations();
    // A mask of 0x400 alone, the letter F, must be zero after the check. That is also why such a
    // chain ends with 213005 in the table: with the bit cleared, no operation is left.
    EXPECT_EQ(0u, fuse->get_operation_mask());
}

// A raw binary file that holds a provisioning descriptor is not programmed
// from the command line.
TEST_F(ProgramTest, ChainCheckRefusesAProvisioningBitstream)
{
    fw()->m_mode = BPGM_MODE_JTAG;
    // The path names a file that is not written, because the decision hangs on the element's bit
    // vectors and not on the disk. The test puts the descriptor in place by hand in the next two
    // steps.
    PGM_CHAIN_ELEMENT* e = append("ORB140", BPGM_OP_PROGRAM, m_dir.file("p.rbf"));
    // The list for index 0 has to be created before it can be fetched and filled.
    e->init_bv_list(0);
    e->get_bv_list(0)->push_back(new PGMIO_BIT_VECTOR(32, PGMIO_DPB_MAIN_DESCRIPTOR));
    EXPECT_FALSE(fw()->check_chain_operations());
    EXPECT_EQ(std::vector<unsigned>{22180}, ids()) << m_messages.dump();
    EXPECT_EQ("Programming of a non-JTAG provisioning bitstream file " + m_dir.file("p.rbf") + " is not allowed.",
              text_of(22180));
}

// ---- Chain elements -----------------------------------------------------------------------------

TEST_F(ProgramTest, ChainFromTheCable)
{
    // The scan makes one element per device in cable order with mask zero, meaning that nothing is
    // to be done with the device until an operation entry replaces its element.
    read_chain(k_three_devices);
    EXPECT_EQ((std::vector<std::string>{"ORB140", "KRD1P24", "BRM73"}), chain_names());
    for (const PGM_CHAIN_ELEMENT* e : fw()->m_chain) EXPECT_EQ(0u, e->get_operation_mask());
    // A chain already there is kept; outside JTAG mode nothing is read.
    EXPECT_TRUE(fw()->read_chain_from_cable());
    // Still three and not six: a second read must not append to a chain that already exists, so
    // callers may ask for the chain without knowing whether it has been read.
    EXPECT_EQ(3u, fw()->m_chain.size());
    BPGM_FRAMEWORK::reset_instance();
    fw()->m_mode = BPGM_MODE_PS;
    EXPECT_TRUE(fw()->read_chain_from_cable());
    // Outside JTAG mode the call succeeds without doing anything. An empty chain after a true
    // result is therefore normal, and the operation entries append to it.
    EXPECT_TRUE(fw()->m_chain.empty());
}

TEST_F(ProgramTest, ChainFromTheCableFailsWithoutCable)
{
    fw()->m_mode = BPGM_MODE_JTAG;
    // The mode is set but set_hardware() was not called, so there is no cable to scan. This order
    // mistake gives 213019, which differs from 213013 for a cable that was not found.
    EXPECT_FALSE(fw()->read_chain_from_cable());
    EXPECT_EQ(std::vector<unsigned>{213019}, ids());
}

// A device without IDCODE that the server knows by a name text with a "/"
// is looked up by the part before it; a TAP that nothing names is a
// made-up device, removed from the device list when the program ends.
TEST_F(ProgramTest, ChainFromTheCableNamesAndUnknownDevices)
{
    load("cable USB-Fennick USB-0\ndevice ORB140 idcode=none\ndummy\ndevice KRD1P24\n");
    fw()->m_mode = BPGM_MODE_JTAG;
    fw()->m_cable_name = "USB-Fennick";
    ASSERT_TRUE(fw()->set_hardware());
    const PJI_DEVICE named = {0, 0, 10, 0, "ORB140/variant"};
    // The definition needs the chain id of the programmer, so it can come only after
    // set_hardware(), and it must be there before the chain is read, when the names are looked up.
    ASSERT_EQ(PJI_NO_ERROR, pji_define_device(fw()->m_programmer->get_chain_id(), 0, &named));
    ASSERT_TRUE(fw()->read_chain_from_cable()) << m_messages.dump();
    const std::vector<std::string> names = chain_names();
    ASSERT_EQ(3u, names.size());
    EXPECT_EQ("ORB140", names[0]);
    // The call rfind(text, 0) looks at position 0 alone, so this checks that the name starts with
    // "UNKNOWN_". The rest of the made-up name is left open.
    EXPECT_EQ(0u, names[1].rfind("UNKNOWN_", 0)) << names[1];
    EXPECT_EQ("KRD1P24", names[2]);
    // One entry and not two: the device without IDCODE was resolved to ORB140 through its name
    // text, so only the dummy needed a made-up device.
    ASSERT_EQ(1u, fw()->m_unknown_devices.size());
    const std::string made_up = names[1];
    EXPECT_NE(nullptr, PGM_TEST::find_indexed_device(made_up));
    // Made-up devices go into the shared device index but belong to the framework instance. Ending
    // the instance must take them out again, or a later chain could find a device that nobody
    // defined.
    BPGM_FRAMEWORK::reset_instance();
    EXPECT_EQ(nullptr, PGM_TEST::find_indexed_device(made_up));
}

TEST_F(ProgramTest, OperationEntriesReplaceTheCableChainInOrder)
{
    read_chain(k_two_devices);
    // Without an index the entries take the positions in turn: the first goes to slot 0, the
    // second to slot 1. The new element replaces the one from the cable, so the chain keeps its
    // length of two.
    PGM_CHAIN_ELEMENT* first = fw()->add_operation_element("ORB140", "", BPGM_OP_PROGRAM, BPGM_NO_INDEX);
    ASSERT_NE(nullptr, first) << m_messages.dump();
    EXPECT_EQ(first, fw()->m_chain[0]);
    PGM_CHAIN_ELEMENT* second = fw()->add_operation_element("KRD1P24", "", BPGM_OP_VERIFY, BPGM_NO_INDEX);
    ASSERT_NE(nullptr, second) << m_messages.dump();
    EXPECT_EQ(second, fw()->m_chain[1]);
    EXPECT_EQ(BPGM_OP_VERIFY, second->get_operation_mask());
    // This counts the positions already taken, so it is also the 0-based slot of the next entry.
    // At 2 the chain is full, and the third entry is refused as device index 3.
    EXPECT_EQ(2, fw()->m_last_position);
    EXPECT_EQ(nullptr, fw()->add_operation_element("ORB140", "", BPGM_OP_PROGRAM, BPGM_NO_INDEX));
    EXPECT_EQ(std::vector<unsigned>{213021}, ids());
    EXPECT_EQ(
        "Device index 3 must be less than device index of physical JTAG chain. Check board or choose legal "
        "device index.",
        text_of(213021));
    // A refused entry must leave the chain as it was and not append its element.
    EXPECT_EQ(2u, fw()->m_chain.size());
}

TEST_F(ProgramTest, OperationEntriesWithIndexAsTable)
{
    // The text form "@N" is 1-based, so an entry written @5 has index 4 here and @0 has index -1.
    // The marker for no index is thus a value other than -1, and the two lead to different
    // results.
    struct ENTRY {
        const char* device;
        int index;  // 0-based; BPGM_NO_INDEX for none
    };
    struct CASE {
        const char* name;
        int32_t mode;
        std::vector<ENTRY> entries;  // all accepted but the last
        unsigned posted;
        std::string text;
    };
    // Messages show the 1-based number again, so index 1 is reported as device index 2. Mixing
    // entries with and without an index is refused once an index has been used, since the position
    // of the entry without one could not be determined.
    const CASE cases[] = {
        {"@0",
         BPGM_MODE_JTAG,
         {{"ORB140", -1}},
         21792,
         "Device index 0 is invalid. The device index must start with 1."},
        {"@5 on three devices", BPGM_MODE_JTAG, {{"ORB140", 4}}, 213021, ""},
        {"@2 twice",
         BPGM_MODE_JTAG,
         {{"KRD1P24", 1}, {"KRD1P24", 1}},
         213014,
         "Device index 2 is already used. Specify a unique device index."},
        {"@index in PS mode",
         BPGM_MODE_PS,
         {{"ORB140", BPGM_NO_INDEX}, {"ORB140", 0}},
         213022,
         "Device index 1 can be used only in JTAG mode -- remove device index 1 or use JTAG mode"},
        {"@index of the first entry in AS mode",
         BPGM_MODE_AS,
         {{"KRDQ64", 0}},
         213022,
         "Device index 1 can be used only in JTAG mode -- remove device index 1 or use JTAG mode"},
        {"no @index after @index",
         BPGM_MODE_JTAG,
         {{"KRD1P24", 1}, {"ORB140", BPGM_NO_INDEX}},
         213020,
         "Can't determine JTAG chain. Device index is missing after file name \"\". Either specify a device index "
         "for all devices or do not specify a device index for any device."},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row needs more than a new framework: the chain, the simulated cable and the device
        // index have to start afresh. Repeating the fixture's own steps gives that without writing
        // one test per row.
        TearDown();
        SetUp();
        if (c.mode == BPGM_MODE_JTAG)
            read_chain(k_three_devices);
        else
            fw()->m_mode = c.mode;
        // The condition is written with i + 1 so that the unsigned size is not reduced. For a
        // single entry the loop does not run, and that entry is the one expected to fail.
        for (size_t i = 0; i + 1 < c.entries.size(); ++i)
            ASSERT_NE(nullptr,
                      fw()->add_operation_element(c.entries[i].device, "", BPGM_OP_PROGRAM, c.entries[i].index))
                << m_messages.dump();
        const ENTRY& last = c.entries.back();
        EXPECT_EQ(nullptr, fw()->add_operation_element(last.device, "", BPGM_OP_PROGRAM, last.index));
        EXPECT_EQ(std::vector<unsigned>{c.posted}, ids()) << m_messages.dump();
        if (!c.text.empty()) {
            EXPECT_EQ(c.text, text_of(c.posted));
        }
    }
}

TEST_F(ProgramTest, OperationEntryOfAnUnknownDeviceOrWithAChainFile)
{
    // No cable is set up: the device name is checked before the chain matters, so 213001 comes
    // even with an empty chain.
    fw()->m_mode = BPGM_MODE_JTAG;
    EXPECT_EQ(nullptr, fw()->add_operation_element("NO_SUCH_DEVICE", "", BPGM_OP_PROGRAM, BPGM_NO_INDEX));
    EXPECT_EQ("Device name NO_SUCH_DEVICE is illegal", text_of(213001));
    m_messages.clear();
    // Operation entries and a chain description file exclude each other. The device name is a
    // known one this time, so 213007 can come only from this flag.
    fw()->m_cdf_file = true;
    EXPECT_EQ(nullptr, fw()->add_operation_element("ORB140", "", BPGM_OP_PROGRAM, BPGM_NO_INDEX));
    EXPECT_EQ(std::vector<unsigned>{213007}, ids());
}

TEST_F(ProgramTest, OperationEntryCopiesTheElementSettings)
{
    fw()->m_mode = BPGM_MODE_JTAG;
    // The settings are copied when the element is made, so they have to be set before the entry is
    // added. The third setting is left off to show that its flag stays false in the element.
    fw()->m_halt_cc = true;
    fw()->m_init_cfg = true;
    PGM_CHAIN_ELEMENT* e = fw()->add_operation_element("ORB140", "", BPGM_OP_PROGRAM, BPGM_NO_INDEX);
    ASSERT_NE(nullptr, e) << m_messages.dump();
    // Without a chain from the cable the element is appended.
    EXPECT_EQ(std::vector<PGM_CHAIN_ELEMENT*>{e}, fw()->m_chain);
    EXPECT_TRUE(e->use_config_io());
    EXPECT_TRUE(e->get_initiate_config());
    EXPECT_FALSE(e->get_back_ground_prog());
}

TEST_F(ProgramTest, RawBitstreamNeedsForce)
{
    read_chain(k_two_devices);
    // The word "bitstream" in place of a device name means a raw file for whatever device is at
    // the given position. As such a file is not matched to a device by name, it is refused unless
    // --force was given.
    EXPECT_EQ(nullptr, fw()->add_operation_element("bitstream", "", BPGM_OP_PROGRAM, 0));
    EXPECT_EQ(std::vector<unsigned>{20304}, ids());
    m_messages.clear();
    fw()->m_force = true;
    PGM_CHAIN_ELEMENT* e = fw()->add_operation_element("bitstream", "", BPGM_OP_PROGRAM, 0);
    ASSERT_NE(nullptr, e) << m_messages.dump();
    // The element takes over the device that the cable scan found at index 0, so it ends up as
    // ORB140 and not as a device called "bitstream".
    EXPECT_EQ("ORB140", e->get_device()->get_name());
    EXPECT_EQ(e, fw()->m_chain[0]);
}

TEST_F(ProgramTest, RawBitstreamFileNeedsForce)
{
    // A raw file of a device without a secure device manager reads as the
    // placeholder device: the same refusal, not the search for its records
    // ("none.pcf").
    read_chain(k_two_devices);
    const std::string rbf = m_dir.write("x.rbf", std::string(64, '\xFF'));
    // With an empty device name the device is derived from the file. The result must be the same
    // 20304 as for the explicit "bitstream" entry.
    EXPECT_EQ(nullptr, fw()->add_operation_element("", rbf, BPGM_OP_PROGRAM, 0));
    EXPECT_EQ(std::vector<unsigned>{20304}, ids()) << m_messages.dump();
}

TEST_F(ProgramTest, FuseElementsAsTable)
{
    struct CASE {
        const char* name;
        const char* device;
        int index;
        int last_position;
        unsigned posted;  // 0: accepted
    };
    // The row for the next position has two positions taken, so its slot is 2, where BRM73 is.
    // With three taken, the slot would be 3, past the chain, hence 213021. ORB140 at index 0 is
    // really on the chain but is refused all the same, because its family has no variant that
    // takes fuses.
    const CASE cases[] = {
        {"system-on-chip device at its index", "BRM73", 2, 0, 0},
        {"next position", "BRM73", BPGM_NO_INDEX, 2, 0},
        {"other family", "HPS_N26", 2, 0, 213001},
        {"family without the variant", "ORB140", 0, 0, 213001},
        {"no further element", "BRM73", BPGM_NO_INDEX, 3, 213021},
        {"@0", "BRM73", -1, 0, 21792},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        read_chain(k_three_devices);
        // Setting the counter by hand stands for operation entries that came earlier on the
        // command line, without having to add them.
        fw()->m_last_position = c.last_position;
        PGM_CHAIN_ELEMENT* e = fw()->add_fuse_element(c.device, "f.txt", BPGM_OP_FUSE, c.index);
        if (c.posted == 0) {
            ASSERT_NE(nullptr, e) << m_messages.dump();
            // Both accepted rows lead to slot 2, one by its index and the other by the counter,
            // and the new element replaces the one read from the cable.
            EXPECT_EQ(e, fw()->m_chain[2]);
            EXPECT_EQ(BPGM_OP_FUSE, e->get_operation_mask());
            EXPECT_TRUE(ids().empty()) << m_messages.dump();
        } else {
            EXPECT_EQ(nullptr, e);
            EXPECT_EQ(std::vector<unsigned>{c.posted}, ids()) << m_messages.dump();
        }
    }
}

// The number of the JTAG server's user-defined devices of a name.
size_t server_definitions(const std::string& name)
{
    // The list is fetched in two steps. The first call offers room for zero devices, and the
    // server answers PJI_TOO_MANY_DEVICES and writes the number needed into count. If no device is
    // defined, that answer does not come and the function returns 0.
    uint32_t count = 0;
    if (pji_get_defined_devices(&count, nullptr) != PJI_TOO_MANY_DEVICES) return 0;
    std::vector<PJI_DEVICE> devices(count);
    if (pji_get_defined_devices(&count, devices.data()) != PJI_NO_ERROR) return 0;
    // A definition may come without a name, so the pointer is tested before it is compared.
    return static_cast<size_t>(std::count_if(
        devices.begin(), devices.end(), [&](const PJI_DEVICE& d) { return d.device_name && name == d.device_name; }));
}

TEST_F(ProgramTest, UserDevicesExportThenImport)
{
    const unsigned idcode = 0x0ABC10DDu;
    const unsigned mask = 0xFFFFFFFFu;
    DIZ_IVOICE_INDEX::get_user_device_list();
    // A user device is kept twice, in the device index and on the JTAG server. The export below
    // needs it to exist, so a failure here ends the test.
    ASSERT_TRUE(DIZ_IVOICE_INDEX::define_user_device("MYPART", 8, 1, &idcode, &mask));
    fw()->m_export_bud = true;
    fw()->m_user_file = FIO_PATH(m_dir.file("parts.txt"));
    // The file was named parts.txt but the export writes parts.bud: the extension is replaced, not
    // added.
    EXPECT_TRUE(fw()->exchange_user_devices());
    EXPECT_TRUE(ids().empty()) << m_messages.dump();
    const std::string bud = m_dir.file("parts.bud");
    ASSERT_TRUE(FIO_FILE_SYSTEM::exists(bud));

    // Forget the device, then import it again (--import_bud wins over
    // --export_bud).
    const PJI_DEVICE defined = {idcode, ~mask, 8, 0, "MYPART"};
    // The server's mask marks the bits to ignore and the index's mask the bits to compare, so the
    // complement is passed: 0xFFFFFFFF becomes 0. The device is then removed from both places; if
    // it stayed on the server, the count after the import would prove nothing.
    ASSERT_EQ(PJI_NO_ERROR, pji_undefine_device(&defined));
    DIZ_IVOICE_INDEX::remove_user_device(DIZ_IVOICE_INDEX::lookup_device("MYPART"));
    ASSERT_EQ(0u, server_definitions("MYPART"));
    // The export flag is still set from the first half of the test, which is how the precedence of
    // the import is checked.
    fw()->m_import_bud = true;
    fw()->m_user_file = FIO_PATH(bud);
    EXPECT_TRUE(fw()->exchange_user_devices());
    EXPECT_TRUE(ids().empty()) << m_messages.dump();
    // Exactly one definition: the import must restore the device on the server and must not enter
    // it twice.
    EXPECT_EQ(1u, server_definitions("MYPART"));
    const DIZ_IVOICE* again = DIZ_IVOICE_INDEX::lookup_device("MYPART");
    ASSERT_NE(nullptr, again);
    // Looking up by name and by IDCODE must lead to the same object, so the imported IDCODE was
    // entered for this device as well.
    EXPECT_EQ(again, DIZ_IVOICE_INDEX::lookup_device(static_cast<int>(idcode)));

    // A missing file is named.
    fw()->m_user_file = FIO_PATH(m_dir.file("missing.bud"));
    EXPECT_FALSE(fw()->exchange_user_devices());
    EXPECT_EQ("Cannot find Brenmor User-Defined Device or BSDL File " + m_dir.file("missing.bud"), text_of(213055));
    m_messages.clear();
    // The BSDL import reads its name from the same field as the user-device import and reports a
    // missing file with the same id.
    EXPECT_FALSE(fw()->import_bsdl());
    EXPECT_EQ(std::vector<unsigned>{213055}, ids());
}

// --bsdl, --import_bud and --export_bud end with 1 after any failure, each
// named; a device file that defines its device, or a user device defined
// again, ends with 0.
TEST_F(ProgramTest, UserDeviceCommandsEndWithTheirOutcome)
{
    const std::string bsdl = m_dir.write("mine.bsd", "entity MYCHIP2 is\n"
                                                     "attribute INSTRUCTION_LENGTH of MYCHIP2 : entity is 8;\n"
                                                     "attribute IDCODE_REGISTER of MYCHIP2 : entity is\n"
                                                     "\"00010010001101000101000011011101\";\nend MYCHIP2;\n");
    // The reason is a part of the text of message 20416, which names the cause found while reading
    // the file. Rows with another message leave it empty.
    struct CASE {
        const char* name;
        std::vector<std::string> args;
        int exit_code;
        std::vector<unsigned> posted;
        const char* reason;  // in the text of 20416
    };
    // The order of the first two rows matters: the second defines a device that the first has
    // already defined, which must count as success. The test files are written while this table is
    // built, so they exist before the first run. Where two ids are listed, the cause comes first
    // and the failed command after it.
    const CASE cases[] = {
        {"a BSDL file", {"--bsdl", bsdl}, 0, {}, ""},
        {"the same BSDL file again", {"--bsdl", bsdl}, 0, {}, ""},
        {"a missing BSDL file", {"--bsdl", m_dir.file("none.bsd")}, 1, {213055}, ""},
        {"a file that is no BSDL file", {"--bsdl", m_dir.write("text.bsd", "hello\n")}, 1, {20416},
         "no ENTITY line or no INSTRUCTION_LENGTH"},
        {"a folder named as the BSDL file", {"--bsdl", m_dir.path()}, 1, {20416}, "is a folder, not a regular file"},
        {"a BSDL file of a device of the list",
         {"--bsdl", m_dir.write("orb.bsd", "entity ORB140 is\nattribute INSTRUCTION_LENGTH of ORB140 : entity is "
                                           "10;\nend ORB140;\n")},
         1,
         {20416},
         "Device ORB140 is a device of the device list."},
        {"an instruction length out of range",
         {"--bsdl", m_dir.write("ir.bsd", "entity BIGIR is\nattribute INSTRUCTION_LENGTH of BIGIR : entity is "
                                          "300;\nend BIGIR;\n")},
         1,
         {20416},
         "instruction length 300"},
        {"a missing user-device file", {"--import_bud", m_dir.file("none.bud")}, 1, {213055}, ""},
        {"a user-device file that does not read", {"--import_bud", m_dir.write("bad.bud", "hello\n")}, 1,
         {210008, 213054}, ""},
        {"an export into a missing folder", {"--export_bud", m_dir.file("none/x.bud")}, 1, {210006, 213054}, ""},
        {"an export", {"--export_bud", m_dir.file("x.bud")}, 0, {}, ""},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the framework is renewed here. The device index and the server keep what earlier
        // rows defined, which the row with the same BSDL file depends on.
        BPGM_FRAMEWORK::reset_instance();
        m_messages.clear();
        EXPECT_EQ(c.exit_code, run(c.args)) << m_messages.dump();
        EXPECT_EQ(c.posted, ids()) << m_messages.dump();
        // For an empty reason this holds without a message too: text_of() then returns an empty
        // string, and finding an empty string in it gives position 0.
        EXPECT_NE(std::string::npos, text_of(20416).find(c.reason)) << m_messages.dump();
    }
}

TEST_F(ProgramTest, ProvisionHelperTargetIndex)
{
    read_chain(k_two_devices);
    fw()->m_explicit_index = true;
    // The field holds the 1-based number as typed, so 0 is invalid, and 3 lies past a chain of two
    // devices. Both count only because m_explicit_index is set.
    fw()->m_device_index = 0;
    EXPECT_FALSE(fw()->configure_provision_helper(PGM_HELPER_TYPE_PROVISION));
    EXPECT_EQ(std::vector<unsigned>{21792}, ids());
    m_messages.clear();
    fw()->m_device_index = 3;
    EXPECT_FALSE(fw()->configure_provision_helper(PGM_HELPER_TYPE_PROVISION));
    EXPECT_EQ(std::vector<unsigned>{213021}, ids());
    // A device not served by the custom engine is refused without a message.
    m_messages.clear();
    fw()->m_explicit_index = false;
    // Without an explicit index the target is the first device, although m_device_index still
    // holds the 3 from above.
    EXPECT_EQ(1, fw()->target_device_index());
    // A false result is not tied to a message: here the list stays empty, so a caller that wants
    // to explain the refusal has to post something itself.
    EXPECT_FALSE(fw()->configure_provision_helper(PGM_HELPER_TYPE_PROVISION));
    EXPECT_TRUE(ids().empty());
}

// ---- Certificate and key options ------------------------------------------------------------------

TEST_F(ProgramTest, CertificateTypesAsTable)
{
    // Category and subtype are outputs that are compared even when the parsing fails, because the
    // type may be recognised before the counter is rejected.
    struct CASE {
        const char* type;
        const char* counter;
        bool ok;
        uint32_t category;
        int subtype;
        std::vector<unsigned> posted;
        std::string text;
    };
    // For the RMA types the counter is needed, and a leading digit is enough: "7x" is accepted
    // while "x7" is refused with 21600. In both failing counter rows the category 3 and subtype 2
    // are already set, so a caller must go by the returned value and not by these outputs.
    const CASE cases[] = {
        {"ENGINEERING", "", true, 1, 1, {}, ""},
        {"engineering", "", true, 1, 1, {}, ""},
        {"RMA_ENABLE", "", false, 3, 2, {213027}, "Command-line arguments missing --rma_counter option"},
        {"RMA_ENABLE", "7x", true, 3, 2, {}, ""},
        {"RMA_ENABLE", "x7", false, 3, 2, {21600}, "Invalid RMA counter value 'x7'"},
        {"RMA_CANCEL_ALL_DEVICES", "12", true, 3, 3, {}, ""},
        {"FPGA_DEBUG", "", true, 4, 21, {}, ""},
        {"FABRIC_TAP_ENABLE", "", true, 4, 22, {}, ""},
        {"HPS_DEBUG", "", true, 4, 23, {}, ""},
        {"SOMETHING", "", false, 0, 0, {21599}, "Invalid compact certificate type 'SOMETHING'."},
        {"", "", false, 0, 0, {213027}, "Command-line arguments missing --ccert_type option"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.counter);
        m_messages.clear();
        fw()->m_ccert_type = c.type;
        fw()->m_rma_counter = c.counter;
        // Both start at zero, so the rows with an unknown or empty type show that the function
        // left them at that.
        uint32_t category = 0;
        int subtype = 0;
        EXPECT_EQ(c.ok, fw()->parse_ccert_type(category, subtype));
        EXPECT_EQ(c.category, category);
        EXPECT_EQ(c.subtype, subtype);
        EXPECT_EQ(c.posted, ids()) << m_messages.dump();
        if (!c.text.empty()) {
            EXPECT_EQ(c.text, m_messages.messages().back().text);
        }
    }
    // The name lists the check reads.
    EXPECT_TRUE(PGM_COMMON::compare_strings("RMA_CANCEL_ALL_DEVICES", RMA_FEATURE_NAMES, false));
    EXPECT_TRUE(PGM_COMMON::compare_strings("FABRIC_TAP_ENABLE", DEBUG_FEATURE_NAMES, false));
    // The other two groups must not contain this name: if they did, an engineering certificate
    // could be taken for one that needs a counter or for a debug feature.
    EXPECT_FALSE(PGM_COMMON::compare_strings("ENGINEERING", RMA_FEATURE_NAMES, false));
    EXPECT_FALSE(PGM_COMMON::compare_strings("ENGINEERING", DEBUG_FEATURE_NAMES, false));
}

TEST_F(ProgramTest, KeyFilesAsTable)
{
    // The contents are no real keys. The check asks whether the files are there and does not read
    // a key from them.
    const std::string pem = m_dir.write("k.pem", "pem");
    const std::string bky = m_dir.write("k.bky", "bky");
    const std::string bek = m_dir.write("k.bek", "bek");
    // This is 32 hexadecimal digits, which make 16 bytes. Two more digits, as in the second row,
    // are already too many.
    const std::string iv16(32, 'a');
    struct CASE {
        const char* name;
        std::string pem, bky, bek, iv;
        bool ok;
        std::vector<unsigned> posted;
    };
    // The check goes through all four options and does not stop at the first problem, so a user
    // sees the whole list at once: with nothing given, 213027 is posted four times, and two
    // missing files give 21601 twice.
    const CASE cases[] = {
        {"all given", pem, bky, bek, iv16, true, {}},
        {"34 digits", pem, bky, bek, iv16 + "00", false, {21603}},
        {"not hexadecimal", pem, bky, bek, "zz", false, {21603}},
        {"no key files", "", "", bek, iv16, false, {213027, 213027}},
        {"missing files", m_dir.file("no.pem"), bky, m_dir.file("no.bek"), iv16, false, {21601, 21601}},
        {"no iv", pem, bky, bek, "", false, {213027}},
        {"nothing", "", "", "", "", false, {213027, 213027, 213027, 213027}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        m_messages.clear();
        fw()->m_pem_file = c.pem;
        fw()->m_bky_file = c.bky;
        fw()->m_bek_file = c.bek;
        fw()->m_iv = c.iv;
        EXPECT_EQ(c.ok, fw()->check_key_files());
        EXPECT_EQ(c.posted, ids()) << m_messages.dump();
    }
    // The two key-file messages come first, in order.
    m_messages.clear();
    // The value for --bek_file is still empty from the last row, so a third message may follow the
    // two that matter here. The size is therefore checked with "at least two".
    fw()->m_pem_file.clear();
    fw()->m_bky_file.clear();
    fw()->m_iv = iv16;
    fw()->check_key_files();
    ASSERT_GE(m_messages.messages().size(), 2u);
    EXPECT_EQ("Command-line arguments missing --pem_file option", m_messages.messages()[0].text);
    EXPECT_EQ("Command-line arguments missing --bky_file option", m_messages.messages()[1].text);
}

}  // namespace

namespace {

// The sample files are read from a folder fixed at build time and not from the test's temporary
// one, so tests must not write to them.
std::string sample(const std::string& name)
{
    return std::string(PGM_SAMPLE_DIR) + "/" + name;
}

// A programming file found from the file alone, placed in a passive-serial
// chain: the chain check names its checksum.
TEST_F(ProgramTest, ChainCheckNamesTheFileChecksum)
{
    fw()->m_mode = BPGM_MODE_PS;
    // The empty device name makes the framework find the device from the file. The mask is zero
    // because passive-serial mode allows no operation letters; the file alone is the order to
    // configure.
    PGM_CHAIN_ELEMENT* e = fw()->add_operation_element("", sample("orb140.sof"), 0, BPGM_NO_INDEX);
    ASSERT_NE(nullptr, e) << m_messages.dump();
    EXPECT_EQ("ORB140", e->get_device()->get_name());
    EXPECT_TRUE(fw()->check_chain_operations()) << m_messages.dump();
    ASSERT_EQ(std::vector<unsigned>{213011}, ids()) << m_messages.dump();
    char hex[16];
    // The eight digits are padded with zeros, so a checksum of 12ABCD is written as 0012ABCD. With
    // the closing zero byte this takes nine of the sixteen characters.
    std::snprintf(hex, sizeof hex, "%08X", e->get_checksum(true));
    // The message names the full path and the 1-based position of the device, so the relative form
    // passed in above must be expanded in the same way here.
    EXPECT_EQ("Using programming file " + FIO_PATH(sample("orb140.sof")).fullpath() + " with checksum 0x" + hex +
                  " for device ORB140@1",
              m_messages.messages()[0].text);
}

// A file entry with a device name on the chain read from the cable.
TEST_F(ProgramTest, FileEntryReplacesTheCableElement)
{
    read_chain(k_two_devices);
    // Index 0 is the first device, written @1 on the command line. It is a real index, so the
    // entry must also set m_explicit_index, which is checked below.
    PGM_CHAIN_ELEMENT* e = fw()->add_operation_element("ORB140", sample("orb140.sof"), BPGM_OP_PROGRAM, 0);
    ASSERT_NE(nullptr, e) << m_messages.dump();
    EXPECT_EQ(e, fw()->m_chain[0]);
    EXPECT_EQ(FIO_PATH(sample("orb140.sof")).fullpath(), e->get_path().fullpath());
    EXPECT_TRUE(fw()->m_explicit_index);
    EXPECT_TRUE(fw()->check_chain_operations()) << m_messages.dump();
}

}  // namespace

namespace {

// A cable whose clock the chain scan adjusts: the new clock is named.
TEST_F(ProgramTest, ChainFromTheCableNamesTheAdjustedClock)
{
    // The helper already requires that the scan succeeds, so the adjusted clock is news and not an
    // error: one informational message and an intact chain.
    read_chain("cable USB-Fennick USB-0 clock=24000000 auto_adjust=1 adjusted_clock=16000000\ndevice ORB140\n");
    EXPECT_EQ(std::vector<unsigned>{20420}, ids()) << m_messages.dump();
    // Only the start of the text is compared, so the way the frequency is written may change
    // without breaking this test.
    EXPECT_EQ(0u, text_of(20420).rfind("Hardware frequency is auto-adjusted to ", 0)) << text_of(20420);
    EXPECT_EQ(std::vector<std::string>{"ORB140"}, chain_names());
}

// A flash name that only the flash-device database knows gets a
// configuration device of its own, which lives as long as its element.
TEST_F(ProgramTest, OperationEntryOfAFlashName)
{
    fw()->m_mode = BPGM_MODE_PS;
    // This is the condition the test stands on: if the ordinary device index knew the name, the
    // entry would take its device from there and m_flash_devices would not be tried at all.
    ASSERT_EQ(nullptr, DIZ_IVOICE_INDEX::lookup_device("SDMMC_16GB"));
    PGM_CHAIN_ELEMENT* e = fw()->add_operation_element("SDMMC_16GB", "", 0, BPGM_NO_INDEX);
    ASSERT_NE(nullptr, e) << m_messages.dump();
    EXPECT_EQ(std::vector<PGM_CHAIN_ELEMENT*>{e}, fw()->m_chain);
    EXPECT_EQ("SDMMC_16GB", e->get_device()->get_name());
    // The framework keeps the device it made in this list, because the element refers to it and
    // the device index does not hold it.
    EXPECT_EQ(1u, fw()->m_flash_devices.size());
}

}  // namespace

// ---- Operation strings, validation and the run ---------------------------------

namespace {

// The folder of the files these tests write, removed at the program's end.
const PGM_TEST::TempDir& scratch()
{
    // A local static is made at the first call and removed at the end of the program. Unlike data
    // tied to the fixture, its files are untouched by the TearDown() and SetUp() calls that the
    // table tests make between rows.
    static const PGM_TEST::TempDir dir;
    return dir;
}

// Writes a root-key file holding the fuse bytes.
std::string write_bky(const std::string& name, uint8_t fill)
{
    std::string bytes = "BKY1";
    // The length is passed explicitly because the literal contains zero bytes; without it the
    // string would end at the first of them.
    bytes += std::string("\x04\x00\x00\x00", 4);
    // The fill byte alone makes the difference between two keys. Files written with the same value
    // have equal contents under different names, which the test for identical root keys needs.
    bytes += std::string(4, static_cast<char>(fill));
    return scratch().write(name, bytes);
}

TEST(BpgmOperationLetters, LegalAndIllegalCombinations)
{
    PGM_TEST::MessageCapture messages;
    struct CASE {
        const char* letters;
        bool legal;
        uint32_t mask;
    };
    // Letters count in any order and case, and a repeated one changes nothing: "PPV" is 0x1 | 0x2
    // = 0x3. "PVBLC" is 0x7 | 0x10 | 0x40 = 0x57. Whether a combination is legal is not a matter
    // of single letters: "PVBLC" passes but "PVBLCI" does not, "V" works with "P" but not with "B"
    // alone, and "S" must stand by itself.
    const CASE cases[] = {
        {"pvb", true, 0x7},   {"VP", true, 0x3},    {"PV", true, 0x3},  {"PPV", true, 0x3},    {"S", true, 0},
        {"s", true, 0},       {"BR", true, 0x84},   {"F", true, 0x400}, {"EI", true, 0x108},   {"PS", false, 0},
        {"X", false, 0},      {"PE", false, 0},     {"", false, 0},     {"PVBLC", true, 0x57}, {"VB", false, 0},
        {"BRI", true, 0x184}, {"PVBLCI", false, 0}, {"LC", true, 0x50}, {"R", true, 0x80},     {"PF", false, 0},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.letters);
        messages.clear();
        // The starting value is not a possible result, so a legal "S" has to write its zero and
        // cannot pass by leaving the variable alone.
        uint32_t mask = 0xDEAD;
        EXPECT_EQ(c.legal, parse_operation_letters(c.letters, mask));
        if (c.legal) {
            EXPECT_EQ(c.mask, mask);
            EXPECT_TRUE(messages.messages().empty());
        } else {
            ASSERT_EQ(1u, messages.messages().size());
            EXPECT_EQ(213002u, messages.messages()[0].id);
            // The message quotes the letters as they were typed, including none at all for the
            // empty string, and not in the order of the mask.
            EXPECT_EQ(std::string("Programming option ") + c.letters +
                          " is illegal. Refer to --help for legal programming option combinations.",
                      messages.messages()[0].text);
        }
    }
}

TEST_F(ProgramTest, OperationStringsAsTable)
{
    const std::string sof = sample("orb140.sof");
    // The keys a and a2 are filled with the same byte and so have equal contents, while the other
    // three differ. The row for identical root keys relies on this pair.
    const std::string key_a = write_bky("a.bky", 1), key_b = write_bky("b.bky", 2), key_c = write_bky("c.bky", 3),
                      key_d = write_bky("d.bky", 4), key_a2 = write_bky("a2.bky", 1);
    const std::string fuse = m_dir.write("s.fuse", "dis_jtag = Blown\n"), bad_fuse = m_dir.write("b.fuse", "no pair\n"),
                      out_fuse = m_dir.file("examined.fuse");
    // The function check runs after the ids have been compared, so it may call further framework
    // methods that post messages of their own. The flag pr_pubkey is last so that rows can leave
    // it out.
    struct CASE {
        const char* name;
        int32_t mode;
        const char* chain;  // simulated cable for JTAG and AS; null: none
        std::vector<std::string> values;
        bool result;
        std::vector<unsigned> posted;
        std::function<void()> check;
        bool pr_pubkey = false;  // --pr_pubkey
    };
    const std::string no_device_field = "E;out.pof";
    // The rows differ in how the fields after the letters are read. With P the second field is an
    // input that must exist and can supply the device; with E it is an output, so the device has
    // to be named and the file may be absent. B and R need no file, and there the second field is
    // the device itself.
    const CASE cases[] = {
        {"before -m", BPGM_MODE_NOT_GIVEN, nullptr, {"P;" + sof}, false, {213018}, {}},
        {"@0", BPGM_MODE_JTAG, k_two_devices, {"p;" + sof + "@0"}, false, {21792}, {}},
        {"PS letters", BPGM_MODE_JTAG, k_two_devices, {"PS;" + sof}, false, {213002}, {}},
        {"X letter", BPGM_MODE_JTAG, k_two_devices, {"X;" + sof}, false, {213002}, {}},
        {"pvb",
         BPGM_MODE_JTAG,
         k_two_devices,
         {"pvb;" + sof},
         true,
         {},
         [] {
             // No index and no device were given: the entry took the first position and its device
             // from the file. The names show that the second element of the chain was kept.
             EXPECT_EQ(0x7u, fw()->m_chain[0]->get_operation_mask());
             EXPECT_EQ(std::vector<std::string>({"ORB140", "KRD1P24"}), chain_names());
         }},
        {"VP equals PV",
         BPGM_MODE_JTAG,
         k_two_devices,
         {"VP;" + sof + ";ORB140@1"},
         true,
         {},
         [] {
             EXPECT_EQ(0x3u, fw()->m_chain[0]->get_operation_mask());
             EXPECT_TRUE(fw()->m_explicit_index);
         }},
        {"BR names a device without a file",
         BPGM_MODE_AS,
         nullptr,
         {"BR;KRDQ256"},
         true,
         {},
         [] {
             ASSERT_EQ(1u, fw()->m_chain.size());
             EXPECT_EQ("KRDQ256", fw()->m_chain[0]->get_device()->get_name());
             // B is 0x4 and R is 0x80, together 0x84. No cable chain exists in AS mode, so this
             // element is the whole chain.
             EXPECT_EQ(0x84u, fw()->m_chain[0]->get_operation_mask());
         }},
        {"P needs a file", BPGM_MODE_AS, nullptr, {"P;KRDQ256"}, false, {213008}, {}},
        {"unknown device", BPGM_MODE_AS, nullptr, {"B;NO_SUCH_PART"}, false, {213001}, {}},
        {"E without a device field", BPGM_MODE_JTAG, k_two_devices, {no_device_field}, false, {213008}, {}},
        {"E in AS mode: the output need not exist",
         BPGM_MODE_AS,
         nullptr,
         {"E;" + scratch().file("never.pof") + ";KRDQ256"},
         true,
         {},
         [] {
             // Examine writes the file, so a path that does not exist is accepted, whereas a P
             // entry with a missing file gives 213009.
             ASSERT_EQ(1u, fw()->m_chain.size());
             EXPECT_EQ(FIO_PATH(scratch().file("never.pof")).fullpath(),
                       fw()->m_chain[0]->get_path().fullpath());
         }},
        // Outside JTAG mode no chain is read: the entry appends its element,
        // and the chain check refuses an examine the device does not offer.
        {"E in socket mode of a device without examine",
         BPGM_MODE_SD,
         nullptr,
         {"E;" + scratch().file("s.pof") + ";TEV7S88"},
         true,
         {},
         [&] {
             ASSERT_EQ(1u, fw()->m_chain.size());
             EXPECT_EQ(BPGM_OP_EXAMINE, fw()->m_chain[0]->get_operation_mask());
             // Parsing the string and judging the device are separate steps. The entry is accepted
             // above, and the refusal comes only from the chain check, so both must run before
             // anything is done with the device.
             EXPECT_FALSE(fw()->check_chain_operations());
             EXPECT_EQ(std::vector<unsigned>{213002}, ids());
             EXPECT_EQ("Programming option E is illegal. Refer to --help for legal programming option combinations.",
                       text_of(213002));
         }},
        {"E in socket mode of a PROM that examines",
         BPGM_MODE_SD,
         nullptr,
         {"E;" + scratch().file("k.pof") + ";KRD1P24"},
         true,
         {},
         [&] {
             ASSERT_EQ(1u, fw()->m_chain.size());
             EXPECT_EQ(FIO_PATH(scratch().file("k.pof")).fullpath(), fw()->m_chain[0]->get_path().fullpath());
             // The same mode and letter as in the row before, but this device offers examine, so
             // the chain check agrees.
             EXPECT_TRUE(fw()->check_chain_operations()) << m_messages.dump();
         }},
        {"E into a file kind examine does not write", BPGM_MODE_JTAG, k_two_devices, {"E;out.sof;ORB140"}, false,
         {16077}, {}},
        {"E of a device into a programming object file",
         BPGM_MODE_JTAG,
         k_two_devices,
         {"E;out.pof;KRD1P24@2"},
         true,
         {},
         [] {
             // The entry with @2 fills slot 1 of the chain that was read from the cable, and the
             // first element is kept, so the length is still two.
             ASSERT_EQ(2u, fw()->m_chain.size());
             EXPECT_EQ(BPGM_OP_EXAMINE, fw()->m_chain[1]->get_operation_mask());
             EXPECT_EQ(FIO_PATH("out.pof").fullpath(), fw()->m_chain[1]->get_path().fullpath());
         }},
        {"E of a root-key file", BPGM_MODE_AS, nullptr, {"E;out.bky;KRDQ256"}, false, {16077}, {}},
        {"E into an indirect configuration file of a flash that is no configuration device",
         BPGM_MODE_JTAG,
         k_two_devices,
         {"E;out.jic;QSPI_64MB@1"},
         false,
         {213035},
         [&] {
             EXPECT_EQ("Configuration device QSPI_64MB is illegal -- specify a legal configuration device",
                       text_of(213035));
         }},
        // Outside JTAG mode the examined data go to a programming object file
        // only: no other name is announced, written as .pof, or read as input.
        {"E in AS mode into a raw binary name", BPGM_MODE_AS, nullptr, {"E;out.rbf;KRDQ256"}, false, {16077}, {}},
        {"E in AS mode into a name without extension", BPGM_MODE_AS, nullptr, {"E;out;KRDQ256"}, false, {16077}, {}},
        {"E in AS mode into an indirect configuration file", BPGM_MODE_AS, nullptr, {"E;out.jic;KRDQ256"}, false,
         {16077}, {}},
        {"E in AS mode into a fuse file", BPGM_MODE_AS, nullptr, {"E;out.fuse;KRDQ256"}, false, {16077}, {}},
        {"E in socket mode into a raw binary name", BPGM_MODE_SD, nullptr, {"E;out.rbf;KRD1P24"}, false, {16077},
         {}},
        {"E in AS mode into a .POF name",
         BPGM_MODE_AS,
         nullptr,
         {"E;" + scratch().file("UP.POF") + ";KRDQ256"},
         true,
         {},
         [] {
             // The extension is compared without regard to case, and the name is kept as typed.
             ASSERT_EQ(1u, fw()->m_chain.size());
             EXPECT_EQ(FIO_PATH(scratch().file("UP.POF")).fullpath(), fw()->m_chain[0]->get_path().fullpath());
         }},
        {"PS: .sof alone", BPGM_MODE_PS, nullptr, {sof}, true, {}, [] { EXPECT_EQ(1u, fw()->m_chain.size()); }},
        {"PS: .pof alone", BPGM_MODE_PS, nullptr, {"a.pof"}, false, {213010}, {}},
        {"PS: missing file", BPGM_MODE_PS, nullptr, {"missing.sof"}, false, {213009}, {}},
        {"PS: missing raw binary file", BPGM_MODE_PS, nullptr, {"missing.RBF"}, false, {213009}, {}},
        {"PS: @index", BPGM_MODE_PS, nullptr, {sof + "@2"}, false, {213008}, {}},
        {"JTAG: file alone", BPGM_MODE_JTAG, k_two_devices, {sof}, false, {213008}, {}},
        {"F outside JTAG", BPGM_MODE_AS, nullptr, {"F;x.hpsfs"}, false, {213000}, {}},
        {"missing file", BPGM_MODE_JTAG, k_two_devices, {"P;missing.sof"}, false, {213009}, {}},
        {"unknown file kind", BPGM_MODE_JTAG, k_two_devices, {"P;" + write_bky("k.txt", 5)}, false, {213010}, {}},
        {"two fields too many", BPGM_MODE_JTAG, k_two_devices, {"P;" + sof + ";ORB140;x"}, false, {213008}, {}},
        {"@index past the chain", BPGM_MODE_JTAG, k_two_devices, {"P;" + sof + "@3"}, false, {213021}, {}},
        {"four root keys",
         BPGM_MODE_JTAG,
         "cable USB-Fennick USB-0\ndevice SKL94\n",
         {"P;" + key_a + ";" + key_b + ";" + key_c + ";" + key_d},
         false,
         {21949},
         {}},
        {"identical root keys",
         BPGM_MODE_JTAG,
         "cable USB-Fennick USB-0\ndevice SKL94\n",
         {"P;" + key_a + ";" + key_a2},
         false,
         {21950},
         {}},
        {"three root keys",
         BPGM_MODE_JTAG,
         "cable USB-Fennick USB-0\ndevice SKL94\n",
         {"P;" + key_a + ";" + key_b + ";" + key_c},
         true,
         {},
         [&] {
             PGM_CHAIN_ELEMENT* e = fw()->m_chain[0];
             // Root keys do not use the ordinary mask: the operation goes into the fuse mask, and
             // the files go into the fuse paths 0 to 2 in the order given. Three is the limit,
             // since the row with a fourth key ends with 21949.
             EXPECT_EQ(0u, e->get_operation_mask());
             EXPECT_EQ(0x1u, e->get_fuse_operation_mask());
             EXPECT_EQ(FIO_PATH(key_c).fullpath(), e->get_fuse_path(2).fullpath());
         }},
        {"root key on a device without a security manager",
         BPGM_MODE_JTAG,
         k_two_devices,
         {"P;" + key_a},
         false,
         {20305},
         {}},
        {"fuse file",
         BPGM_MODE_JTAG,
         "cable USB-Fennick USB-0\ndevice SKL94\n",
         {"P;" + fuse},
         true,
         {},
         [&] {
             PGM_CHAIN_ELEMENT* e = fw()->m_chain[0];
             // A fuse file takes the same route as a single root key: fuse mask 0x1 and fuse path
             // 0. It is parsed when the entry is read, as the row with the unreadable fuse file
             // shows.
             EXPECT_EQ(0x1u, e->get_fuse_operation_mask());
             EXPECT_EQ(FIO_PATH(fuse).fullpath(), e->get_fuse_path(0).fullpath());
         }},
        {"fuse file that does not parse",
         BPGM_MODE_JTAG,
         "cable USB-Fennick USB-0\ndevice SKL94\n",
         {"P;" + bad_fuse},
         false,
         {20416},
         {}},
        {"fuse file on a device without a security manager",
         BPGM_MODE_JTAG,
         k_two_devices,
         {"P;" + fuse},
         false,
         {20305},
         {}},
        {"E of a fuse file",
         BPGM_MODE_JTAG,
         "cable USB-Fennick USB-0\ndevice SKL94\n",
         {"E;" + out_fuse + ";SKL94"},
         true,
         {},
         [&] {
             PGM_CHAIN_ELEMENT* e = fw()->m_chain[0];
             // The fuse mask uses the same bit for examine as the ordinary mask does, 0x8 for the
             // letter E, and the path is the file to be written.
             EXPECT_EQ(0x8u, e->get_fuse_operation_mask());
             EXPECT_EQ(FIO_PATH(out_fuse).fullpath(), e->get_fuse_path(0).fullpath());
         }},
        {"E of a fuse file without a security manager",
         BPGM_MODE_JTAG,
         k_two_devices,
         {"E;" + out_fuse + ";ORB140"},
         false,
         {20528},
         {}},
        {"partial-reconfiguration owner key on a device of another family",
         BPGM_MODE_JTAG,
         "cable USB-Fennick USB-0\ndevice SKL94\n",
         {"P;" + key_a},
         false,
         {22389},
         {},
         true},
        {"root-key list with another kind",
         BPGM_MODE_JTAG,
         "cable USB-Fennick USB-0\ndevice SKL94\n",
         {"P;" + key_a + ";" + sof},
         false,
         {16077},
         {}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        // Rows without a chain need no cable, because outside JTAG mode no chain is read. For the
        // others the cable is selected here, but the chain is not read: process_operation() does
        // that when it meets the first entry.
        if (c.chain != nullptr) {
            load(c.chain);
            fw()->m_cable_name = "USB-Fennick";
            fw()->m_mode = c.mode;
            ASSERT_TRUE(fw()->set_hardware()) << m_messages.dump();
        }
        // The mode is set once more for the rows that skipped the block above, among them the row
        // that expects 213018 for an operation before any mode.
        fw()->m_mode = c.mode;
        fw()->m_pr_pubkey = c.pr_pubkey;
        bool result = true;
        for (const std::string& value : c.values) {
            // The values are handled one after the other as the validation would do it, and the
            // first refusal ends the row, so a later value cannot add messages of its own.
            result = process_operation(*fw(), value);
            if (!result) break;
        }
        EXPECT_EQ(c.result, result) << m_messages.dump();
        EXPECT_EQ(c.posted, ids()) << m_messages.dump();
        // Many rows have no function here. An empty std::function must not be called, as that
        // would throw.
        if (c.check) c.check();
    }
}

// A byte-code entry describes the whole chain: the elements before it go.
TEST_F(ProgramTest, OperationMaskTotalDecidesWhetherTheProgrammerRuns)
{
    read_chain(k_two_devices);
    // The total is preset with another operation to show that an entry adds its bits and does not
    // replace what earlier entries left there.
    fw()->m_op_mask_total = BPGM_OP_FUSE;
    ASSERT_TRUE(process_operation(*fw(), "P;" + sample("orb140.sof"))) << m_messages.dump();
    EXPECT_EQ(BPGM_OP_FUSE | BPGM_OP_PROGRAM, fw()->m_op_mask_total);
    EXPECT_TRUE(fw()->m_run_programmer);
}

TEST_F(ProgramTest, ValidationOrderAsTable)
{
    // The function set plays the part of the option handlers: it writes the fields they would have
    // written, and the validation then starts from there.
    struct CASE {
        const char* name;
        std::function<void()> set;
        bool result;
        std::vector<unsigned> posted;
        std::string text;
    };
    // The rows show where the validation stops: --list, --auto and --bsdl are dealt with before
    // the mode, so they pass without one. Each options group then has its own demands. Key
    // provisioning, for example, gives 213018 without a mode, 20948 in AS mode and 20656 in JTAG
    // mode on a device that does not offer it.
    const CASE cases[] = {
        {"--list alone", [] { fw()->m_list_hw = true; }, true, {}, ""},
        {"--list with a cable",
         [] {
             fw()->m_list_hw = true;
             fw()->m_cable_name = "USB-Fennick";
         },
         false,
         {213041},
         "Can't run Programmer (brenmor_program) -- option \"list\" is illegal or missing"},
        {"--cdf without the setting", [] { fw()->m_save_cdf = true; }, false, {}, ""},
        {"--auto with a mode",
         [] {
             fw()->m_auto_detect = true;
             fw()->m_mode = BPGM_MODE_JTAG;
         },
         false,
         {213041},
         "Can't run Programmer (brenmor_program) -- option \"auto\" is illegal or missing"},
        {"--auto selects the cable",
         [] {
             fw()->m_auto_detect = true;
             fw()->m_cable_name = "USB-Fennick";
         },
         true,
         {},
         ""},
        {"--bsdl", [] { fw()->m_bsdl = true; }, true, {}, ""},
        {"no mode",
         [] {},
         false,
         {213041},
         "Can't run Programmer (brenmor_program) -- option \"mode\" is illegal or missing"},
        {"key provisioning without a mode",
         [] {
             fw()->m_bkp_options_file = "opts.txt";
             fw()->m_cable_name = "USB-Fennick";
         },
         false,
         {213018},
         ""},
        {"key provisioning outside JTAG",
         [] {
             fw()->m_bkp_options_file = "opts.txt";
             fw()->m_cable_name = "USB-Fennick";
             fw()->m_mode = BPGM_MODE_AS;
         },
         false,
         {20948},
         ""},
        {"key provisioning on a device of another family",
         [] {
             fw()->m_bkp_options_file = "opts.txt";
             fw()->m_cable_name = "USB-Fennick";
             fw()->m_mode = BPGM_MODE_JTAG;
         },
         false,
         {20656},
         "Target device at index 1 does not support Black Key Provision feature."},
        {"status outside JTAG",
         [] {
             fw()->m_status = true;
             fw()->m_cable_name = "USB-Fennick";
             fw()->m_mode = BPGM_MODE_AS;
         },
         false,
         {19945},
         ""},
        {"trace on a device without a security manager",
         [] {
             // The file is an output and need not exist. The device alone leads to the refusal:
             // without an index the target is the first one, ORB140, which has no security
             // manager.
             fw()->m_trace_args = {"t.txt"};
             fw()->m_cable_name = "USB-Fennick";
             fw()->m_mode = BPGM_MODE_JTAG;
         },
         false,
         {19946},
         "Target device at device index 1 does not support trace log."},
        {"trace index past the chain",
         [] {
             // The chain loaded below has two devices, so @3 is the first index past its end.
             fw()->m_trace_args = {"t.txt@3"};
             fw()->m_cable_name = "USB-Fennick";
             fw()->m_mode = BPGM_MODE_JTAG;
         },
         false,
         {213021},
         ""},
        {"pr outside JTAG",
         [] {
             fw()->m_pr_args = {"p.rbf"};
             fw()->m_cable_name = "USB-Fennick";
             fw()->m_mode = BPGM_MODE_AS;
         },
         false,
         {18492},
         ""},
        {"pr of a missing file",
         [] {
             fw()->m_pr_args = {"missing.rbf"};
             fw()->m_cable_name = "USB-Fennick";
             fw()->m_mode = BPGM_MODE_JTAG;
         },
         false,
         {213009},
         ""},
        {"operation strings build the chain",
         [] {
             // The string is still raw here. The validation itself selects the cable, reads the
             // chain and processes the entry, so this row covers the whole path.
             fw()->m_operation_args = {"P;" + sample("orb140.sof")};
             fw()->m_cable_name = "USB-Fennick";
             fw()->m_mode = BPGM_MODE_JTAG;
         },
         true,
         {},
         ""},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        // The feature bit 0x2000 makes this cable fit for AS mode. Without it the rows in AS mode
        // would end with 213047 at the cable selection and not reach the check they are about.
        load("cable USB-Fennick USB-0 features=0x2000\ndevice ORB140\ndevice KRD1P24\n");
        // This has to follow SetUp(), which replaces the framework instance; fields set before it
        // would be lost.
        c.set();
        EXPECT_EQ(c.result, fw()->post_check_arguments()) << m_messages.dump();
        EXPECT_EQ(c.posted, ids()) << m_messages.dump();
        if (!c.text.empty() && !c.posted.empty()) {
            EXPECT_EQ(c.text, text_of(c.posted[0]));
        }
    }
}

TEST_F(ProgramTest, EmptyJtagChainIsNotConnected)
{
    load("cable USB-Fennick USB-0\n");
    fw()->m_cable_name = "USB-Fennick";
    fw()->m_mode = BPGM_MODE_JTAG;
    // Without any operation the command line says so before the chain is blamed.
    EXPECT_FALSE(fw()->post_check_arguments());
    // The cable exists but has no devices. Since no operation was asked for either, the message
    // about the missing operation must win, because that is what the user has to put right first.
    EXPECT_EQ(std::vector<unsigned>{213087}, ids()) << m_messages.dump();
}

TEST_F(ProgramTest, TraceTargetsAndDuplicates)
{
    read_chain("cable USB-Fennick USB-0\ndevice SKL94\ndevice GLM196\n");
    // The counter is 1-based and gives the target to arguments without an index: one.txt goes to
    // device 1 and two.txt to device 2.
    fw()->m_next_index = 1;
    ASSERT_TRUE(fw()->process_trace_argument("one.txt")) << m_messages.dump();
    ASSERT_TRUE(fw()->process_trace_argument("two.txt")) << m_messages.dump();
    // Trace has a bit of its own in the ordinary mask, the one above the 0x400 of the letter F.
    // The output file takes the element's normal path, as the next line shows.
    EXPECT_EQ(0x800u, fw()->m_chain[0]->get_operation_mask());
    EXPECT_EQ("two.txt", fw()->m_chain[1]->get_path().filename());
    // Device 1 already has its trace file from the first call, so naming it again is refused with
    // 213014 and not overwritten.
    EXPECT_FALSE(fw()->process_trace_argument("three.txt@1"));
    EXPECT_EQ(std::vector<unsigned>{213014}, ids());
    m_messages.clear();
    EXPECT_FALSE(fw()->process_trace_argument("zero.txt@0"));
    EXPECT_EQ(std::vector<unsigned>{21792}, ids());
}

TEST_F(ProgramTest, ChainFileArguments)
{
    EXPECT_FALSE(fw()->process_file_argument("notes.txt"));
    EXPECT_EQ(std::vector<unsigned>{213012}, ids());
    m_messages.clear();
    EXPECT_TRUE(fw()->process_file_argument(""));
    // An empty argument is accepted without a message just before this. The missing file here is
    // refused, but it still counts as the one chain file that is allowed, which the next call
    // depends on.
    EXPECT_FALSE(fw()->process_file_argument("missing.cdf"));
    EXPECT_EQ(std::vector<unsigned>{213009}, ids());
    m_messages.clear();
    // This file is missing too, but the answer is 213036 for a surplus argument and not 213009.
    // The framework must not be reset between the two calls. The capital extension is recognised
    // like the small one.
    EXPECT_FALSE(fw()->process_file_argument("second.CDF"));
    EXPECT_EQ(std::vector<unsigned>{213036}, ids());
    EXPECT_EQ("Argument second.CDF is illegal -- argument unknown", text_of(213036));

    // In soft-processor mode the argument is the engine's file.
    BPGM_FRAMEWORK::reset_instance();
    // In this mode the ending is not checked against that of a chain file, so image.elf is
    // accepted and stored under another field.
    fw()->m_ufp_mode = true;
    EXPECT_TRUE(fw()->process_file_argument("image.elf"));
    EXPECT_EQ("image.elf", fw()->m_ufp_filename);
}

// The run announces the cable, checks the chain and engages the engine;
// the exit code follows the engine's result.
TEST_F(ProgramTest, RunAnnouncesTheCableChecksTheChainAndEngages)
{
    load(k_two_devices);
    // This takes the whole way from the command line to the engine, so the exit code depends on
    // the simulated device. The test does not fix it and ties it to the messages below.
    const int code = run({"-c", "USB-Fennick", "-m", "JTAG", "-o", "P;" + sample("orb140.sof")});
    const std::vector<unsigned> got = ids();
    const auto has = [&](unsigned id) { return std::find(got.begin(), got.end(), id) != got.end(); };
    EXPECT_TRUE(has(213045u)) << m_messages.dump();
    EXPECT_TRUE(has(213011u)) << m_messages.dump();
    EXPECT_TRUE(has(209060u)) << m_messages.dump();  // the engine started
    // Either both or neither: the engine's failure message 209012 must appear exactly when the
    // exit code is not zero.
    EXPECT_EQ(has(209012u), code != 0) << m_messages.dump();

    // A failing chain check stops the run before the engine.
    TearDown();
    SetUp();
    load(k_two_devices);
    // The letter L without P is no operation for this device. What counts is that the run fails
    // and that 209060 is missing below, meaning that the engine was not started.
    EXPECT_NE(0, run({"-c", "USB-Fennick", "-m", "JTAG", "-o", "L;" + sample("orb140.sof")}));
    const std::vector<unsigned> second = ids();
    EXPECT_EQ(second.end(), std::find(second.begin(), second.end(), 209060u)) << m_messages.dump();
}

TEST_F(ProgramTest, RunWithoutCable)
{
    // Here execute() is called directly and the option validation is passed by, so it must notice
    // the missing cable on its own and post 213013 once.
    fw()->m_mode = BPGM_MODE_JTAG;
    EXPECT_FALSE(fw()->execute());
    EXPECT_EQ(std::vector<unsigned>{213013}, ids());
}

}  // namespace

namespace {

TEST_F(ProgramTest, PartialReconfigurationFilesAsTable)
{
    struct CASE {
        std::string value;
        unsigned posted;
    };
    // The rows with an index show the order of the checks: the file is the same one that gives
    // 19703 on ORB140, but with @0 or @3 the bad index is reported instead. A .sof is no file for
    // partial reconfiguration even though it exists.
    const CASE cases[] = {
        {sample("orb140_tagged.pmsf"), 19703},  // ORB140 has no security manager
        {sample("orb140.sof"), 213010},
        {sample("orb140_tagged.pmsf") + "@0", 21792},
        {sample("orb140_tagged.pmsf") + "@3", 213021},
        {"missing.rbf", 213009},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.value);
        TearDown();
        SetUp();
        read_chain(k_two_devices);
        // Arguments without an index go to this position, so the first row addresses ORB140, the
        // first device of the chain.
        fw()->m_next_index = 1;
        EXPECT_FALSE(fw()->process_pr_argument(c.value));
        EXPECT_EQ(std::vector<unsigned>{c.posted}, ids()) << m_messages.dump();
        // A refused argument must not leave its file behind in the element, where a later chain
        // check would take it for a request.
        EXPECT_FALSE(fw()->m_chain[0]->get_prpof().has_filename());
    }
}

}  // namespace
