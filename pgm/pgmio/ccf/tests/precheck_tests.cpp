// Conversion prechecks and the values a job derives from its devices: case
// tables of job fixtures with the result code and the messages posted.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "devdb_options.h"
#include "ccf_test_helpers.h"
#include "pgm_packet_builder.h"
#include "pgm_test_support.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_cpf_advanced_options_export.h"
#include "pgmio_device_export.h"

namespace {

using CCF_TEST::END;
using CCF_TEST::SOURCE;

// Bundles a job with the option objects it is given, so that table-driven tests can build a new
// one per row and no state passes from one row to the next.
struct PRECHECK_JOB {
    PRECHECK_JOB(const std::string& output, const std::string& device, unsigned n_pages)
        : job(std::make_unique<PGMIO_CCF>(FIO_PATH(output), device, &options, 1, n_pages, false, 10.0, 1.0, false,
                                          false))
    {
        job->set_cpf_advanced_options(&advanced);
    }
    // Appends a sample SOF file to a chain of a page. A failed ASSERT leaves this method but not
    // the calling test, which then goes on with a job that lacks the file.
    void add(const std::string& file, unsigned chain = 0, unsigned page = 0)
    {
        const FIO_PATH path(PGM_TEST::sample_file(file));
        ASSERT_TRUE(job->add_sof_file(&path, END, chain, page)) << file;
    }
    // The two option objects stand before job because it receives their addresses. Members are
    // destroyed in reverse order, so job goes first and the objects outlive it.
    PGMIO_FILE_OPTIONS options;
    PGMIO_CPF_ADVANCED_OPTIONS advanced;
    std::unique_ptr<PGMIO_CCF> job;
};

// A set drops order and repetition: the tables state which messages appear, not how often or in
// what sequence.
std::set<unsigned> ids(const PGM_TEST::MessageCapture& messages)
{
    std::set<unsigned> out;
    for (const auto& m : messages.messages()) out.insert(m.id);
    return out;
}

struct CASE {
    const char* what;
    std::string output;
    std::string device;
    unsigned n_pages;
    // Runs on the finished job before the check. Messages posted by it are cleared and do not
    // count towards the expected ones.
    std::function<void(PRECHECK_JOB&)> setup;
    int result;
    // The complete set of expected ids. An empty set means that the check has to stay silent.
    std::set<unsigned> messages;
};

TEST(Prechecks, PrecheckListCases)
{
    const std::vector<CASE> cases = {
        {"parse error", "out.pof", "NONE", 1, [](PRECHECK_JOB& j) { j.job->set_parse_error(true); }, 10, {210061}},
        {"output name of three characters", "a.p", "NONE", 1, [](PRECHECK_JOB& j) { j.add("tmb52.sof"); }, 5, {210019}},
        {"active serial x4 cascade on page 1",
         "out.rbf",
         "NONE",
         2,
         [](PRECHECK_JOB& j) {
             j.job->set_passive_prog_mode(PGMIO_CONFIG_AS4);
             j.add("tmb52.sof", 0, 0);
             // Page 0 holds one device and page 1 two, so the cascade is found only if the check
             // goes on past the first page.
             j.add("tmb52.sof", 0, 1);
             j.add("tmb52.sof", 0, 1);
         },
         12,
         {210124}},
        {"HPS IO file with two pages", "out.hiof", "NONE", 2, [](PRECHECK_JOB&) {}, 14, {11875, 210061}},
        {"tabular text with two pages",
         "out.ttf",
         "NONE",
         2,
         [](PRECHECK_JOB& j) {
             j.add("tmb52.sof", 0, 0);
             j.add("tmb52.sof", 0, 1);
         },
         2,
         {210013}},
        {"tabular text in 4-bit passive serial",
         "out.ttf",
         "NONE",
         1,
         [](PRECHECK_JOB& j) { j.job->set_passive_prog_mode(PGMIO_CONFIG_PS4); },
         9,
         {210024}},
        {"raw binary in passive serial", "out.rbf", "NONE", 1, [](PRECHECK_JOB& j) { j.add("tmb52.sof"); }, 0, {}},
        {"raw binary without a file", "out.rbf", "NONE", 1, [](PRECHECK_JOB&) {}, 7, {210020}},
        {"device without the mode",
         "out.rbf",
         "NONE",
         1,
         [](PRECHECK_JOB& j) {
             // The data file row further down repeats this set-up with another output extension
             // and passes, so it is the extension that decides whether the mode is tested.
             j.job->set_passive_prog_mode(PGMIO_CONFIG_PPA);
             j.add("tmb52.sof");
         },
         9,
         {16051}},
        {"fast passive parallel of a family without that layout (ORB140)",
         "out.rbf",
         "NONE",
         1,
         [](PRECHECK_JOB& j) {
             // This row and the next differ in the SOF file alone: the same mode gives 9 for one
             // family and 0 for the other.
             j.job->set_passive_prog_mode(PGMIO_CONFIG_FPP);
             j.add("orb140.sof");
         },
         9,
         {16051}},
        {"fast passive parallel of a family with that layout (TMB52)",
         "out.rbf",
         "NONE",
         1,
         [](PRECHECK_JOB& j) {
             j.job->set_passive_prog_mode(PGMIO_CONFIG_FPP);
             j.add("tmb52.sof");
         },
         0,
         {}},
        {"data file skips the mode test",
         "out.dat",
         "NONE",
         1,
         [](PRECHECK_JOB& j) {
             j.job->set_passive_prog_mode(PGMIO_CONFIG_PPA);
             j.add("tmb52.sof");
         },
         0,
         {}},
        {"fault injection file from a compressed image",
         "out.rbf",
         "NONE",
         1,
         [](PRECHECK_JOB& j) {
             j.add("tmb52.sof");
             // The file has to be added first, since compression is set for the element at
             // position 0 of chain 0 on page 0.
             j.job->set_compress_bitstream(0, 0, 0);
             j.job->set_create_fif_file(true);
         },
         17,
         {17949}},
        {"unknown configuration device in active serial",
         "out.pof",
         "NOPE",
         1,
         [](PRECHECK_JOB& j) {
             // The mode selects the message for an unknown device name: 20643 here, 210009 in the
             // passive serial row that follows. The code is 1 in both.
             j.job->set_passive_prog_mode(PGMIO_CONFIG_AS);
             j.add("tmb52.sof");
         },
         1,
         {20643}},
        {"unknown configuration device in passive serial",
         "out.pof",
         "NOPE",
         1,
         [](PRECHECK_JOB& j) { j.add("tmb52.sof"); },
         1,
         {210009}},
        {"configuration device without the mode",
         "out.pof",
         "KRDQ64",
         1,
         [](PRECHECK_JOB& j) { j.add("tmb52.sof"); },
         9,
         {210023}},
        {"KRD2 device with two pages",
         "out.pof",
         "KRD2P20",
         2,
         [](PRECHECK_JOB& j) {
             // Both pages are filled, so the result comes from the number of pages and not from an
             // empty page.
             j.add("tmb52.sof", 0, 0);
             j.add("tmb52.sof", 0, 1);
         },
         2,
         {210011}},
        {"KRD2 device with an appended update",
         "out.pof",
         "KRD2P20",
         1,
         [](PRECHECK_JOB& j) {
             j.add("tmb52.sof");
             j.job->set_apnd_remote_update(true);
         },
         1,
         {210044}},
        {"KRD2 device with one page", "out.pof", "KRD2P20", 1, [](PRECHECK_JOB& j) { j.add("tmb52.sof"); }, 0, {}},
        {"configuration device outside every configuration-device kind",
         "out.pof",
         "KRDF32",
         1,
         [](PRECHECK_JOB& j) {
             // Shares code 1 and message 210009 with the unknown device name in passive serial, so
             // those two values do not tell the causes apart.
             j.job->set_passive_prog_mode(PGMIO_CONFIG_FPP);
             j.add("tmb52.sof");
         },
         1,
         {210009}},
        {"raw programming data needs one serial device",
         "out.rpd",
         "NONE",
         1,
         [](PRECHECK_JOB& j) { j.add("tmb52.sof"); },
         2,
         {210065}},
    };
    for (const CASE& c : cases) {
        PGM_TEST::MessageCapture messages;
        PRECHECK_JOB j(c.output, c.device, c.n_pages);
        c.setup(j);
        // Building the job and adding files may post messages of their own; without this they
        // would be counted as results of the check.
        messages.clear();
        const int r = j.job->precheck_list(false);
        EXPECT_EQ(r, c.result) << c.what << "\n" << messages.dump();
        EXPECT_EQ(ids(messages), c.messages) << c.what << "\n" << messages.dump();
    }
}

// A design of an assembler-flow device checked before the assembler has
// run: the mode its image keeps decides (13 active serial x4 passes, 0 is
// refused with the prompt and code 9).
TEST(Prechecks, AssemblerDesignModeBeforeTheAssemblerRuns)
{
    PGM_TEST::TempDir dir;
    for (uint32_t mode : {13u, 0u}) {
        SCOPED_TRACE(mode);
        // A minimal SOF file: the device name as text in packet 2 and the mode as a 32-bit value
        // in packet 52, the one value that changes between the two passes.
        const std::string sof =
            PGM_TEST::PacketFileBuilder("SOF").text(2, "GLM196").u32(52, mode).terminator().write(dir.file("g.sof"));
        PGM_TEST::MessageCapture messages;
        PRECHECK_JOB j(dir.file("out.pof"), "KRDQ32", 1);
        j.options.set_mode(PGMIO_CONFIG_AS4);
        j.options.set_create_pof_file(true);
        j.job->set_passive_prog_mode(PGMIO_CONFIG_AS4);
        const FIO_PATH path(sof);
        ASSERT_TRUE(j.job->add_sof_file(&path, END, 0, 0)) << messages.dump();
        // Precondition of the test: with assembler information present, the mode would not have to
        // come from the image alone.
        ASSERT_EQ(j.job->get_element(0, 0, 0)->get_bitasm_device_info(), nullptr);
        EXPECT_EQ(int(j.job->precheck_list(false)), mode == 13 ? 0 : 9) << messages.dump();
        EXPECT_EQ(messages.has_id(19114), mode != 13) << messages.dump();
    }
}

// A job that names no input for the flash, or an element whose image is
// gone, is a missing input file for every output kind: the prompt and code 7.
TEST(Prechecks, MissingInputsAreUserErrors)
{
    PGM_TEST::MessageCapture messages;
    struct ROW {
        const char* what;
        std::string output;
        std::string device;
        PGMIO_CONFIG_SCHEME mode;
        const char* element_without_image;  // the element's device, or none
    };
    const std::vector<ROW> rows = {
        {"flash file without a file", "out.jic", "KRDQ64", PGMIO_CONFIG_AS, nullptr},
        {"flash file of a database flash without a file", "out.jic", "QSPI128MB", PGMIO_CONFIG_AS, nullptr},
        {"flash file", "out.jic", "KRDQ64", PGMIO_CONFIG_AS, "TMB52"},
        {"configuration device file", "out.pof", "KRD2P20", PGMIO_CONFIG_PS, "TMB52"},
        {"internal configuration file", "out.pof", "NONE", PGMIO_CONFIG_INTERNAL, "KLDC22"},
        {"raw binary file", "out.rbf", "NONE", PGMIO_CONFIG_PS, "TMB52"},
    };
    for (const ROW& row : rows) {
        PRECHECK_JOB j(row.output, row.device, 1);
        j.job->set_passive_prog_mode(row.mode);
        j.job->set_hlpr_device("TMB52");
        // Rows without an element name leave the job empty; the others build an element whose
        // image is taken away afterwards.
        if (row.element_without_image != nullptr) {
            auto* element = new PGM_CHAIN_ELEMENT(DIZ_IVOICE_INDEX::lookup_device(row.element_without_image));
            element->set_path(FIO_PATH("design.sof"));
            element->set_bitfield(new PGMIO_BITFIELD("test", 1024, true));
            ASSERT_TRUE(j.job->add_chain_element(element, 0, 0, 0));
            // Dropped after the element has joined the job, through the pointer kept here. The job
            // then has an element with a path but no image, which has to count as no input.
            element->set_bitfield(nullptr);
        }
        messages.clear();
        EXPECT_EQ(j.job->precheck_list(false), 7) << row.what << "\n" << messages.dump();
        // Set equality also rules out extra messages, so a lost image must not lead to a second
        // complaint about device or mode.
        EXPECT_EQ(ids(messages), std::set<unsigned>{210020}) << row.what << "\n" << messages.dump();
    }
}

TEST(Prechecks, OutputKindsAndWidth)
{
    PGM_TEST::MessageCapture messages;
    {  // A parse error sets no output kind.
        PRECHECK_JOB j("out.pof", "NONE", 1);
        j.job->set_parse_error(true);
        j.job->precheck_list(false);
        EXPECT_FALSE(j.options.create_pof_file());
    }
    {  // A PPB output over a programming object file sets both kinds.
        // The name has two extensions: the outer one asks for the PPB file and the inner one names
        // the kind it is made over. Dropping the inner one gives the setup error of the next
        // block.
        PRECHECK_JOB j("out.pof.ppb", "NONE", 1);
        j.job->precheck_list(true);
        EXPECT_TRUE(j.options.create_ppb_file());
        EXPECT_TRUE(j.options.create_pof_file());
    }
    {  // A PPB output without an inner extension is a setup error.
        PRECHECK_JOB j("out.ppb", "NONE", 1);
        EXPECT_EQ(j.job->precheck_list(true), 10);
    }
    {  // Passive parallel modes make the job one data line wide first.
        PRECHECK_JOB j("a.p", "NONE", 1);
        ASSERT_TRUE(j.job->set_width(3));
        j.job->set_passive_prog_mode(PGMIO_CONFIG_PPS);
        // Code 5 is the refusal of the short name "a.p", as in the case table. The width is 1 even
        // so, which shows that it is reduced before the name is tested.
        EXPECT_EQ(j.job->precheck_list(false), 5);
        EXPECT_EQ(j.job->get_width(), 1u);
    }
    {  // A HEX output from a programming object file: the HEX-from-POF kind.
        PRECHECK_JOB j("out.hexout", "NONE", 1);
        // This flag is what turns the HEX output into the other kind. The two kinds exclude each
        // other, hence the check that the plain HEX one stays off.
        j.job->set_pof_hex(true);
        j.job->precheck_list(true);
        EXPECT_TRUE(j.options.create_hexpof_file());
        EXPECT_FALSE(j.options.create_hex_file());
    }
}

// TMB52 takes two keys: key 0 alone is complete at the limited design-
// security level only; with key 1 the keys join at either level.
TEST(Prechecks, KeysOfAnEncryptingElementFollowTheDesignSecurityLevel)
{
    for (const int level : {0, 1}) {
        SCOPED_TRACE(level);
        PRECHECK_JOB j("out.rbf", "NONE", 1);
        j.add("tmb52.sof");
        // Set after the job: its advanced options re-read the settings file.
        PGM_TEST::SettingOverride setting("PGM_AES_SUPPORT_LEVEL", level);
        PGM_TEST::MessageCapture messages;
        PGM_CHAIN_ELEMENT* e = j.job->get_element(0, 0, 0);
        ASSERT_NE(e, nullptr);
        // The element has the first key only. At level 1 that is enough and the check passes; at
        // level 0 it ends in a mode error until the second key is set.
        ASSERT_TRUE(e->init_key(PGM_AES_KEY_1));
        EXPECT_EQ(j.job->precheck_list(false), level == 1 ? PGMIO_SRAM_NO_ERROR : PGMIO_SRAM_MODE_ERROR);
        ASSERT_TRUE(e->init_key(PGM_AES_KEY_2));
        // The same job is checked again, so a refusal must leave nothing behind that would spoil a
        // later check.
        EXPECT_EQ(j.job->precheck_list(false), PGMIO_SRAM_NO_ERROR);
        // Covers both checks: the mode error at level 0 is reported through the result code alone,
        // without a message.
        EXPECT_TRUE(messages.messages().empty()) << messages.dump();
        // The element carries key data: it stays with the test.
        ASSERT_TRUE(j.job->del_sof_file(0, 0, 0));
        delete e;
    }
}

TEST(Prechecks, InternalConfigurationPages)
{
    struct PAGE_CASE {
        const char* what;
        // The place in this vector is the index of the page in the job; the number is a value
        // stored for that page and may repeat.
        std::vector<std::pair<unsigned, std::string>> pages;  // page number, user name
        int result;
        std::set<unsigned> messages;
    };
    // "Page_1" as the name of page 0 is refused with the same message as two equal names, although
    // page 1 has no user name here: the names of pages with numbers are part of the comparison.
    const std::vector<PAGE_CASE> cases = {
        {"two pages in order", {{0, ""}, {1, ""}}, 0, {}},
        {"second page with the number of the first", {{0, ""}, {0, ""}}, 8, {16053}},
        {"page 0 named as page 1", {{0, "Page_1"}, {1, ""}}, 8, {16054}},
        {"duplicate user names", {{0, "img"}, {1, "img"}}, 8, {16054}},
    };
    for (const PAGE_CASE& c : cases) {
        PGM_TEST::MessageCapture messages;
        PRECHECK_JOB j("out.pof", "NONE", static_cast<unsigned>(c.pages.size()));
        for (unsigned i = 0; i < c.pages.size(); ++i) {
            // Both setters take the value first and the page index second. Swapped arguments would
            // still compile for the page number.
            j.job->set_page_number(c.pages[i].first, i);
            j.job->set_page_user_name(c.pages[i].second, i);
        }
        EXPECT_EQ(j.job->precheck_internal_configuration_page(), c.result) << c.what;
        EXPECT_EQ(ids(messages), c.messages) << c.what << "\n" << messages.dump();
    }
}

TEST(Prechecks, InternalConfigurationChain)
{
    PGM_TEST::MessageCapture messages;
    {  // No file on a page.
        PRECHECK_JOB j("out.pof", "NONE", 1);
        // An empty page has its own code 6 here, whereas precheck_list reports a job without input
        // as 7.
        EXPECT_EQ(j.job->precheck_internal_configuration_chain(false), 6);
        EXPECT_TRUE(messages.has_id(210046));
    }
    {  // Two devices on a page.
        PRECHECK_JOB j("out.pof", "NONE", 1);
        j.add("tmb52.sof");
        // Both files go to chain 0 of page 0, making a cascade of two. Code and message are those
        // of the active serial x4 cascade in the case table.
        j.add("tmb52.sof");
        messages.clear();
        EXPECT_EQ(j.job->precheck_internal_configuration_chain(false), 12);
        EXPECT_TRUE(messages.has_id(210124));
    }
    {  // A device without internal configuration.
        PRECHECK_JOB j("out.pof", "NONE", 1);
        j.add("tmb52.sof");
        messages.clear();
        // The device is fine for other modes, as the case table shows; it is refused because
        // internal configuration is not among its modes, with the code and message of an
        // unsupported mode.
        EXPECT_EQ(j.job->precheck_internal_configuration_chain(false), 9);
        EXPECT_TRUE(messages.has_id(16051));
    }
}

TEST(Prechecks, InternalConfigurationOptions)
{
    // Set ahead of the device lookup below, so that the name is looked up with this database
    // directory in place.
    PGM_TEST::EnvOverride devdb("BRENMOR_DEVDB_DIR", PGM_BUILT_DEVDB_DIR);
    PGM_TEST::TempDir dir;
    PGM_TEST::MessageCapture messages;
    const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device("KLDC22");
    ASSERT_NE(device, nullptr);
    // One page of a single internal image, with encrypted-file-only on and no
    // encrypted page: warned about from a conversion, not from a setup file.
    for (const bool from_setup_file : {false, true}) {
        PRECHECK_JOB j("out.pof", "KLDC22", 1);
        DSET_KDV_DEV_OPTIONS_INFO ico;
        ico.epof = true;
        j.job->set_internal_configuration_option(&ico);
        auto* element = new PGM_CHAIN_ELEMENT(device);
        element->set_path(FIO_PATH(dir.file("design.sof")));
        auto* image = new PGMIO_BITFIELD("test", 1024, true);
        image->set_prog_mode(PGMIO_CONFIG_SINGLE_IMAGE);
        element->set_bitfield(image);
        ASSERT_TRUE(j.job->add_chain_element(element, 0, 0, 0));
        messages.clear();
        // The code is 0 in both passes. The argument decides about the warning and not about the
        // outcome.
        EXPECT_EQ(j.job->precheck_internal_configuration_chain(from_setup_file), 0) << messages.dump();
        EXPECT_EQ(messages.has_id(16259), !from_setup_file);
        // The test never sets this mode: the chain check itself writes it to the options.
        EXPECT_EQ(j.options.get_mode(), PGMIO_CONFIG_INTERNAL);
    }

    // The user flash source.
    const std::string mif = dir.write("ufm.mif", "WIDTH=8;DEPTH=2;CONTENT BEGIN 0 : 5A; END;");
    // The record announces four data bytes at address 4 and then stops after its type, with
    // neither data nor checksum, so the file exists but cannot be read as HEX.
    dir.write("broken.hex", ":04000400\n");
    struct UFM_CASE {
        const char* what;
        unsigned n_pages;
        uint32_t source;
        std::string path;
        // Source and path as the check leaves them. A fall back to source 0 also empties the path
        // in the rows below.
        uint32_t source_after;
        std::string path_after;
        bool warned;
    };
    // Source 1 needs a second page and source 2 a readable file; otherwise the source becomes 0
    // with a warning. The path ufm.dat was not written, but ufm.mif beside it was, so the
    // extension is exchanged. The unknown source 7 falls back without a warning.
    const std::vector<UFM_CASE> cases = {
        {"second page of one", 1, 1, "", 0, "", true},
        {"second page of two", 2, 1, "", 1, "", false},
        {"file without a path", 1, 2, "", 0, "", true},
        {"memory initialisation file", 1, 2, mif, 2, mif, false},
        {"other extension gets the memory data one", 1, 2, dir.file("ufm.dat"), 2, mif, false},
        {"unreadable HEX file", 1, 2, dir.file("broken.hex"), 0, "", true},
        {"unknown source", 1, 7, "", 0, "", false},
    };
    for (const UFM_CASE& c : cases) {
        PRECHECK_JOB j("out.pof", "KLDC22", c.n_pages);
        DSET_KDV_DEV_OPTIONS_INFO ico;
        ico.ufm_source = c.source;
        ico.ufm_filepath = c.path;
        j.job->set_internal_configuration_option(&ico);
        // Gives the pages the distinct numbers 0 to n - 1, since repeated numbers would end the
        // check with code 8 before the result could be 0.
        for (unsigned i = 0; i < c.n_pages; ++i) j.job->set_page_number(i, i);
        messages.clear();
        EXPECT_EQ(j.job->precheck_internal_configuration_page(), 0) << c.what;
        // The check edits the structure handed to the job, so the outcome is read from the test's
        // own ico.
        EXPECT_EQ(ico.ufm_source, c.source_after) << c.what;
        EXPECT_EQ(ico.ufm_filepath, c.path_after) << c.what;
        EXPECT_EQ(messages.has_id(16066), c.warned) << c.what << messages.dump();
    }
}

// --- Derived values ---------------------------------------------------------

TEST(DerivedValues, ClockCheckOfDreskanDevices)
{
    PGM_TEST::MessageCapture messages;
    const DIZ_IVOICE* dreskan = DIZ_IVOICE_INDEX::lookup_device("KRDE64");
    const DIZ_IVOICE* serial = DIZ_IVOICE_INDEX::lookup_device("KRDQ64");
    ASSERT_NE(dreskan, nullptr);
    ASSERT_NE(serial, nullptr);
    struct CLOCK {
        const char* frequency;
        double divisor;
        bool ok;
    };
    // The quotients are 26.4, about 3.9, 30 and 0.625 MHz. The second is refused although the
    // slower fourth passes, so the check is not a plain lower limit on the resulting clock.
    for (const CLOCK& c : {CLOCK{"66 MHz", 2.5, true}, CLOCK{"66 MHz", 17, false}, CLOCK{"60 MHz", 2, false},
                           CLOCK{"10 MHz", 16, true}}) {
        PRECHECK_JOB j("out.pof", "KRDE64", 1);
        j.job->set_ext_clk(false);
        j.job->set_int_clk_freq(c.frequency);
        j.options.set_clock_divisor(c.divisor);
        messages.clear();
        EXPECT_EQ(j.job->check_file_options(dreskan), c.ok) << c.frequency << " / " << c.divisor;
        EXPECT_EQ(messages.has_id(210054), !c.ok);
    }
    PRECHECK_JOB j("out.pof", "KRDQ64", 1);
    j.job->set_base_remote_update(true);
    messages.clear();
    // A serial device with this setting is accepted although a message is posted, unlike the clock
    // rows, where the message and the refusal go together.
    EXPECT_TRUE(j.job->check_file_options(serial));
    EXPECT_TRUE(messages.has_id(210059));
}

TEST(DerivedValues, AccessorsAndCounts)
{
    PGM_TEST::MessageCapture messages;
    PRECHECK_JOB j("out.pof", "NONE", 1);
    j.options.set_clock_divisor(2);
    // The job's value is not the stored divisor: 2 in the options reads as 3 here. Setting 0
    // through the job then leaves the stored 2 in place.
    EXPECT_EQ(j.job->get_freq_div(), 3.0);
    j.job->set_freq_div(0);
    EXPECT_EQ(j.options.get_clock_divisor(), 2.0);
    // A count of 4 is not taken and the value reads 1, while 3 is accepted. The other cascade
    // count stays at 1 and so is kept apart from the final one.
    j.job->set_final_cascaded_asc_count(4);
    EXPECT_EQ(j.job->get_final_cascaded_asc_count(), 1u);
    j.job->set_final_cascaded_asc_count(3);
    EXPECT_EQ(j.job->get_final_cascaded_asc_count(), 3u);
    EXPECT_EQ(j.job->get_cascaded_asc_count(), 1u);

    // Address modes: page 0 only for serial, parallel-flash and DRESKAN
    // configuration devices, or without the limits.
    struct MODE {
        const char* device;
        bool page0;
    };
    for (const MODE& m : {MODE{"CFI_64MB", true}, MODE{"KRDQ64", true}, MODE{"KRDE64", true}, MODE{"KRD2P20", false}}) {
        // Two pages are needed because the mode of page 1 is set as well. Where page 0 does not
        // take its mode, it reads AUTO while page 1 keeps BLOCK.
        PRECHECK_JOB k("out.pof", m.device, 2);
        k.job->set_addr_scheme(0, PGMIO_PAGE_ADDRESS_START);
        k.job->set_addr_scheme(1, PGMIO_PAGE_ADDRESS_BLOCK);
        EXPECT_EQ(k.job->get_addr_scheme(0), m.page0 ? PGMIO_PAGE_ADDRESS_START : PGMIO_PAGE_ADDRESS_AUTO) << m.device;
        EXPECT_EQ(k.job->get_addr_scheme(1), PGMIO_PAGE_ADDRESS_BLOCK) << m.device;
    }

    // The firmware source of an element; nothing for no element.
    j.add("tmb52.sof");
    j.job->set_fw_source("cmf.bin", 0, 0, 0);
    EXPECT_EQ(j.job->get_fw_source(0, 0, 0), "cmf.bin");
    // Position 1 is past the single file of the chain, and the lookup answers with an empty string
    // instead of an internal error.
    EXPECT_EQ(j.job->get_fw_source(1, 0, 0), "");
}

TEST(DerivedValues, DefaultModeAndActiveParallelUpgrade)
{
    PGM_TEST::MessageCapture messages;
    {
        PRECHECK_JOB j("out.pof", "NONE", 1);
        j.add("tmb52.sof");
        j.job->set_default_prog_mode();
        EXPECT_EQ(j.options.get_mode(), PGMIO_CONFIG_AS);  // the database's default of the family
        j.add("mrv14.sof");                                // active serial x4
        PGM_TEST::expect_internal_error("The device chain contains devices with different default configuration mode.",
                                        SOURCE, [&] { j.job->set_default_prog_mode(); });
        // One page without a file and, below, no page at all are separate failures with texts of
        // their own.
        PRECHECK_JOB empty("out.pof", "NONE", 1);
        PGM_TEST::expect_internal_error("Missing SOF file.", SOURCE, [&] { empty.job->set_default_prog_mode(); });
        PRECHECK_JOB none("out.pof", "NONE", 0);
        PGM_TEST::expect_internal_error("Can't find default configuration mode.", SOURCE,
                                        [&] { none.job->set_default_prog_mode(); });
    }
    {  // Three devices in chain 0: the two after the first move to chain 2.
        PRECHECK_JOB j("out.pof", "NONE", 1);
        j.add("tmb52.sof");
        j.add("mrv14.sof");
        j.add("skl94.sof");
        // The width grows from 1 to 3 to make room for chain 2. The moved files keep their
        // relative order, and one ranking of kind 2 and index 0 stands for both.
        ASSERT_TRUE(j.job->ap_cof_upgrade());
        EXPECT_EQ(j.job->get_width(), 3u);
        EXPECT_EQ(j.job->get_n_sof_files(0, 0), 1u);
        ASSERT_EQ(j.job->get_n_sof_files(2, 0), 2u);
        EXPECT_EQ(j.job->get_sof_file(0, 2, 0).filename(), "mrv14.sof");
        EXPECT_EQ(j.job->get_sof_file(1, 2, 0).filename(), "skl94.sof");
        ASSERT_EQ(j.job->get_rankings()->size(), 1u);
        EXPECT_EQ(j.job->get_rankings()->front(), (PGMIO_CCF::CCF_RANK{2, 0}));
    }
}

TEST(DerivedValues, SizeOfExistingData)
{
    // Page table at byte 8: page 0 starts at 256 words, 64 nibbles; page 1
    // at 8192 words, 16 nibbles; the rest unused (mask 0xFC).
    std::vector<uint8_t> image(8 + 48, 0);
    const auto entry = [&](unsigned page, uint32_t start, uint32_t length) {
        // An entry holds the start in its low 23 bits and the length from bit 23 upwards, stored
        // with the lowest byte first.
        const uint64_t v = static_cast<uint64_t>(start) | (static_cast<uint64_t>(length) << 23);
        for (unsigned b = 0; b < 6; ++b) image[8 + 6 * page + b] = static_cast<uint8_t>(v >> (8 * b));
    };
    entry(0, 256, 64);
    entry(1, 8192, 16);
    const unsigned base = 0;
    // The table address is in bits: 64 is byte 8. Bits 0 and 1 of the mask are clear, so pages 0
    // and 1 count. Page 1 ends last: 16 nibbles are 4 words of 16 bits, giving (8192 + 4) * 16 =
    // 131136 bits, against (256 + 16) * 16 = 4352 for page 0.
    EXPECT_EQ(PGMIO_CCF::get_size_of_pof_data(image.data(), 0xFC, 64, base, nullptr, image.size()),
              (8192ul + 4) * 16 - base);
    // Bit address 3 does not fall on a byte boundary, which is an internal error and not an empty
    // result.
    PGM_TEST::expect_internal_error("(master_page_option_address %8) == 0", SOURCE, [&] {
        PGMIO_CCF::get_size_of_pof_data(image.data(), 0xFC, 3, base, nullptr, image.size());
    });
    // A table past the end of the image reads as empty pages.
    EXPECT_EQ(PGMIO_CCF::get_size_of_pof_data(image.data(), 0x00, 800, base, nullptr, image.size()), 0ul);
}

}  // namespace
