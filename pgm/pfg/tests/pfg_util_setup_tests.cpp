// PFG_UTIL: setup files (parse, save and the adjustments of older files), the
// number reader and the reserved flash partitions.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pfg_assistant_fixtures.h"
#include "pfg_file_assistant.h"
#include "pfg_msg.h"
#include "pfg_util.h"
#include "pgm_full_disk.h"
#include "pgm_test_support.h"

namespace {

using namespace PFG_TEST;

constexpr unsigned ID_FILE_IO_ERROR = 19478;
constexpr unsigned ID_SAVED = 19515;
constexpr unsigned ID_CORRUPTED = 19504;
constexpr unsigned ID_NO_SETUP_FILE = 19855;

struct PARSED {
    ROOT root;
    bool ok = false;
};

PARSED parse(const std::string& file)
{
    PARSED p;
    PGM_COMMON_XML_PFG_PFG* root = nullptr;
    p.ok = PFG_UTIL::parse(&root, file);
    p.root.reset(root);
    return p;
}

std::string setup_text(const std::string& body)
{
    return "<?xml version=\"1.0\"?>\n<pfg version=\"3\">" + body + "</pfg>\n";
}

const char* const k_rbf_output =
    "<output_files><output_file type=\"RBF\" name=\"out\" directory=\"d\">"
    "<file_options s_addr=\"0x100\"/><secondary_file type=\"QSPI_HELPER_RBF\" name=\"h\"/>"
    "<bitstream_id>B1</bitstream_id></output_file></output_files>";

// Parse, save, parse, save: the two saved files are byte-identical, say
// version 1 and satisfy xmllint; each save reports itself.
TEST(PfgUtilSetupFile, RoundTripIsStableAndSchemaValid)
{
    PGM_TEST::TempDir dir;
    PGM_TEST::SettingOverride allow("PFG_ALWAYS_ALLOW_SAVE_FILE", "1");
    const std::string first = dir.write("first.pfg", write(full_tree().get()));
    PARSED a = parse(first);
    ASSERT_TRUE(a.ok);
    ASSERT_NE(nullptr, a.root);
    PGM_TEST::MessageCapture capture;
    ASSERT_TRUE(PFG_UTIL::save(a.root.get(), dir.file("a.pfg")));
    PARSED b = parse(dir.file("a.pfg"));
    ASSERT_TRUE(b.ok);
    ASSERT_TRUE(PFG_UTIL::save(b.root.get(), dir.file("b.pfg")));
    const std::string saved = PGM_TEST::read_file(dir.file("a.pfg"));
    EXPECT_EQ(saved, PGM_TEST::read_file(dir.file("b.pfg")));
    EXPECT_NE(std::string::npos, saved.find("<pfg version=\"1\""));
    EXPECT_EQ('\n', saved.back());
    EXPECT_TRUE(xmllint_accepts(dir.file("b.pfg"), shipped_schema_path()));
    EXPECT_EQ(2u, capture.count(MSG_KIND::INFO)) << capture.dump();
    EXPECT_TRUE(capture.has_id(ID_SAVED));
    // No temporary file is left beside the saved ones.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(std::string::npos, entry.path().filename().string().find(".tmp")) << entry.path();
}

// The three adjustments of an older file, and the cases that leave it alone.
TEST(PfgUtilSetupFile, AdjustmentsOfOlderFiles)
{
    PGM_TEST::TempDir dir;
    const std::string bitstream = "<bitstreams><bitstream id=\"B1\"><path>design.sof</path></bitstream></bitstreams>";
    auto flash = [](const std::string& factory, const std::string& other) {
        return "<flash_devices><flash_device type=\"KRDQ64\" id=\"F1\">" + other + factory +
               "</flash_device><flash_device type=\"KRDQ64\" id=\"F2\"><partition id=\"FACTORY_IMAGE\" "
               "s_addr=\"0\" e_addr=\"auto\" extra_space=\"16\"/></flash_device></flash_devices>";
    };
    const std::string factory_auto =
        "<partition id=\"FACTORY_IMAGE\" s_addr=\"0x0\" e_addr=\"auto\" extra_space=\"4096\"/>";
    struct CASE {
        const char* name;
        std::string body;
        bool use_relative;        // of the output's file options
        uint32_t extra_space[2];  // of the FACTORY_IMAGE partitions of F1 and F2
    };
    const CASE cases[] = {
        {"s_addr without use_relative", bitstream + flash(factory_auto, "") + k_rbf_output, false, {262144, 16}},
        {"use_relative given",
         bitstream + flash(factory_auto, "") +
             std::string(k_rbf_output).replace(std::string(k_rbf_output).find("s_addr"), 0, "use_relative=\"true\" "),
         true,
         {262144, 16}},
        {"extra space already large",
         bitstream +
             flash("<partition id=\"FACTORY_IMAGE\" s_addr=\"0\" e_addr=\"auto\" extra_space=\"262144\"/>", "") +
             k_rbf_output,
         false,
         {262144, 16}},
        {"fixed end",
         bitstream +
             flash("<partition id=\"FACTORY_IMAGE\" s_addr=\"0\" e_addr=\"0xFFFF\" extra_space=\"4096\"/>", "") +
             k_rbf_output,
         false,
         {4096, 16}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir.write("old.pfg", setup_text(c.body));
        ASSERT_TRUE(xmllint_accepts(file, shipped_schema_path()));
        PARSED p = parse(file);
        ASSERT_TRUE(p.ok);
        auto* output = PFG_FILE_ASSISTANT::get_output_file_elements(p.root.get()).front();
        EXPECT_EQ(c.use_relative, PFG_FILE_ASSISTANT::get_file_options_element(output)->use_relative);
        EXPECT_EQ(PGM_XML_ENUM_HELPER_RBF, PFG_FILE_ASSISTANT::get_secondary_file_elements(output).front()->type);
        EXPECT_EQ(c.extra_space[0],
                  PFG_FILE_ASSISTANT::get_partition_element(p.root.get(), "FACTORY_IMAGE", "F1")->extra_space);
        // Only the first FACTORY_IMAGE of the setup is looked at.
        EXPECT_EQ(c.extra_space[1],
                  PFG_FILE_ASSISTANT::get_partition_element(p.root.get(), "FACTORY_IMAGE", "F2")->extra_space);
    }
    // A file_options element on a line shorter than 12 characters is not
    // looked at: its s_addr does not count.
    const std::string short_line =
        setup_text(bitstream +
                   "<output_files><output_file type=\"RBF\" name=\"o\" directory=\"d\">\n<file_options\ns_addr=\"1\"/>"
                   "<bitstream_id>B1</bitstream_id></output_file></output_files>");
    PARSED p = parse(dir.write("short.pfg", short_line));
    ASSERT_TRUE(p.ok);
    EXPECT_TRUE(
        PFG_FILE_ASSISTANT::get_file_options_element(PFG_FILE_ASSISTANT::get_output_file_elements(p.root.get()).front())
            ->use_relative);
}

// Files that are no setup give EPFG_CORRUPTED_FILE_WITH_REASON and no tree; a
// missing one EPFG_FILE_IO_ERROR.
TEST(PfgUtilSetupFile, RefusedFilesGiveNoTree)
{
    PGM_TEST::TempDir dir;
    struct CASE {
        const char* name;
        std::string text;
        unsigned id;
    };
    const CASE cases[] = {
        {"unknown element", setup_text("<nonsense/>"), ID_CORRUPTED},
        {"no version", "<pfg/>", ID_CORRUPTED},
        {"doctype", "<?xml version=\"1.0\"?><!DOCTYPE pfg [<!ENTITY e \"1\">]><pfg version=\"&e;\"/>", ID_CORRUPTED},
        {"not xml", "\x01\x02garbage", ID_CORRUPTED},
        {"empty", "", ID_CORRUPTED},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        PGM_TEST::MessageCapture capture;
        PARSED p = parse(dir.write("bad.pfg", c.text));
        EXPECT_FALSE(p.ok);
        EXPECT_EQ(nullptr, p.root);
        ASSERT_EQ(1u, capture.messages().size()) << capture.dump();
        EXPECT_EQ(c.id, capture.messages().front().id);
    }
    // A file that cannot be read is named with the reason.
    const std::pair<std::string, std::string> unreadable[] = {
        {dir.file("missing.pfg"), "No such file or directory"},
        {dir.path(), "it is a folder, not a regular file"},
    };
    for (const auto& [file, reason] : unreadable) {
        PGM_TEST::MessageCapture capture;
        PARSED p = parse(file);
        EXPECT_FALSE(p.ok);
        EXPECT_EQ(nullptr, p.root);
        EXPECT_TRUE(capture.has_id(ID_FILE_IO_ERROR));
        EXPECT_NE(capture.dump().find(file + ": " + reason), std::string::npos) << capture.dump();
    }
}

// A first output type that only the command line makes: a warning and no
// file, unless the ini setting allows it.
TEST(PfgUtilSetupFile, CommandLineOnlyTypeIsNotSaved)
{
    PGM_TEST::TempDir dir;
    ROOT root = read_text(
        "<pfg version=\"7\"><output_files><output_file type=\"JAM\" name=\"o\" directory=\"d\"/>"
        "</output_files></pfg>");
    ASSERT_NE(nullptr, root);
    {
        PGM_TEST::MessageCapture capture;
        EXPECT_TRUE(PFG_UTIL::save(root.get(), dir.file("jam.pfg")));
        EXPECT_TRUE(capture.has_id(ID_NO_SETUP_FILE)) << capture.dump();
        EXPECT_NE(std::string::npos, capture.messages().front().text.find(".jam"));
        EXPECT_NE(0, ::access(dir.file("jam.pfg").c_str(), F_OK));
    }
    PGM_TEST::SettingOverride allow("PFG_ALWAYS_ALLOW_SAVE_FILE", "1");
    EXPECT_TRUE(PFG_UTIL::save(root.get(), dir.file("jam.pfg")));
    EXPECT_NE(std::string::npos, PGM_TEST::read_file(dir.file("jam.pfg")).find("version=\"1\""));
}

// A save that cannot be written: EPFG_FILE_IO_ERROR naming the file and the
// system's reason, false, and an earlier file of that name unchanged.
TEST(PfgUtilSetupFile, FailedSaveKeepsTheEarlierFile)
{
    PGM_TEST::TempDir dir;
    ROOT root = new_setup();
    auto failing = [&](const std::string& file, const std::string& reason) {
        PGM_TEST::MessageCapture capture;
        EXPECT_FALSE(PFG_UTIL::save(root.get(), file)) << file;
        EXPECT_TRUE(capture.has_id(ID_FILE_IO_ERROR)) << file;
        EXPECT_FALSE(capture.has_id(ID_SAVED)) << file;
        EXPECT_NE(capture.dump().find(file + ": " + reason), std::string::npos) << capture.dump();
    };
    failing("/dev/full", "No space left on device");
    // A setup holding a character that XML cannot carry: the cause is named
    // and no file is written.
    {
        ROOT odd = read_text("<pfg version=\"1\"><settings mode=\"PS\" custom_db_dir=\"db\"/></pfg>");
        ASSERT_NE(nullptr, odd);
        ASSERT_TRUE(odd->settings.front()->write_attribute_string("custom_db_dir", "db\x01"));
        PGM_TEST::MessageCapture capture;
        EXPECT_FALSE(PFG_UTIL::save(odd.get(), dir.file("odd.pfg")));
        EXPECT_TRUE(capture.has_id(ID_FILE_IO_ERROR));
        EXPECT_FALSE(capture.has_id(ID_SAVED));
        EXPECT_NE(capture.dump().find(dir.file("odd.pfg") + ": the setup holds a control character"), std::string::npos)
            << capture.dump();
        EXPECT_NE(0, ::access(dir.file("odd.pfg").c_str(), F_OK));
    }
    failing(dir.file("no/such/folder/a.pfg"), "No such file or directory");
    failing(dir.path(), "Is a directory");
    // A write that runs out of room (the file size limit stands in for a full
    // disk): the earlier file stays as it was.
    const std::string earlier = dir.write("setup.pfg", std::string(200, 'x'));
    {
        struct sigaction ignore {
        }, previous{};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGXFSZ, &ignore, &previous);
        rlimit old_limit{};
        getrlimit(RLIMIT_FSIZE, &old_limit);
        rlimit limit = old_limit;
        limit.rlim_cur = 16;
        setrlimit(RLIMIT_FSIZE, &limit);
        failing(earlier, "File too large");
        setrlimit(RLIMIT_FSIZE, &old_limit);
        sigaction(SIGXFSZ, &previous, nullptr);
    }
    EXPECT_EQ(std::string(200, 'x'), PGM_TEST::read_file(earlier));
    if (::geteuid() != 0) {
        const std::string locked = dir.path() + "/locked";
        ASSERT_EQ(0, ::mkdir(locked.c_str(), 0555));
        failing(locked + "/a.pfg", "Permission denied");
        ::chmod(locked.c_str(), 0755);
    }
    // A full disk: nothing is left there, not even the temporary file.
    const auto run = PGM_TEST::run_on_full_disk(dir.file("full"), [&](const std::string& d) {
        PGM_TEST::MessageCapture capture;
        return std::to_string(PFG_UTIL::save(root.get(), d + "/a.pfg")) + " " + capture.dump();
    });
    if (!run) GTEST_SKIP() << "no private mount namespace";
    EXPECT_NE(run->text.find("0 Error (" + std::to_string(ID_FILE_IO_ERROR) + "): "), std::string::npos) << run->text;
    EXPECT_NE(run->text.find(dir.file("full/a.pfg: No space left on device")), std::string::npos) << run->text;
    EXPECT_TRUE(run->left.empty()) << run->left.front();
}

// The number reader reads the whole text or refuses it.
TEST(PfgUtilNumbers, ConvertStringToDword)
{
    struct CASE {
        const char* text;
        bool ok;
        uint32_t value;
    };
    const CASE cases[] = {
        {"0x10000", true, 65536},  {"65536", true, 65536},   {"0X10000", true, 65536}, {"0xFFFFFFFF", true, ~0u},
        {"4294967295", true, ~0u}, {"0", true, 0},           {"auto", false, 0},       {"12abc", false, 0},
        {"0x100000000", false, 0}, {"4294967296", false, 0}, {"", false, 0},           {"0x", false, 0},
        {"-1", false, 0},          {"0xG1", false, 0},
    };
    for (const CASE& c : cases) {
        uint32_t value = 7;
        EXPECT_EQ(c.ok, PFG_UTIL::convert_string_to_dword(c.text, value)) << c.text;
        EXPECT_EQ(c.value, value) << c.text;
        EXPECT_EQ(c.value, PFG_UTIL::convert_string_to_dword(std::string(c.text))) << c.text;
    }
}

std::vector<std::string> ids_of(const std::vector<PFG_UTIL_PARTITION_INFO>& rows)
{
    std::vector<std::string> ids;
    for (const auto& r : rows) ids.push_back(r.id);
    return ids;
}

DEV_FAMILY_ENUM family(int f)
{
    return static_cast<DEV_FAMILY_ENUM>(f);
}

const DEV_DEVICE_ENUM NO_DEVICE = static_cast<DEV_DEVICE_ENUM>(0);

// The rule table of reserved partitions.
TEST(PfgUtilReservedPartitions, RuleTable)
{
    struct CASE {
        int scheme, family;
        bool multi, puf;
        std::vector<std::string> ids;
    };
    const CASE cases[] = {
        {20, 28, true, true, {"OPTIONS"}},
        {0, 73, false, false, {"OPTIONS"}},
        {7, 73, false, false, {}},
        {13, 73, true, true, {}},
        {13, 0, false, false, {}},
        {13, 28, true, false, {"BOOT_INFO", "FACTORY_IMAGE", "SPT0", "SPT1", "CPB0", "CPB1"}},
        {7, 23, true, true, {"BOOT_INFO", "FACTORY_IMAGE", "PUF", "SPT0", "SPT1", "CPB0", "CPB1"}},
        {13, 48, false, true, {"BOOT_INFO", "PUF"}},
        {13, 28, false, false, {"BOOT_INFO"}},
        {13, 15, true, true, {"BOOT_INFO"}},
        {7, 50, false, false, {"BOOT_INFO"}},
        {13, 2, false, false, {}},
        {16, 72, false, false, {"UFM", "CFM0"}},
        {19, 72, false, false, {"UFM", "CFM1", "CFM0"}},
        {23, 28, false, false, {}},
    };
    for (const CASE& c : cases) {
        const auto rows = PFG_UTIL::get_reserved_partitions(static_cast<PGMIO_CONFIG_SCHEME>(c.scheme),
                                                            family(c.family), NO_DEVICE, c.multi, c.puf, 75);
        EXPECT_EQ(c.ids, ids_of(rows)) << c.scheme << " " << c.family;
        for (const auto& r : rows) EXPECT_TRUE(r.reserved);
    }
}

// The addresses and flags of the firmware rows, for a block of 0x10000.
TEST(PfgUtilReservedPartitions, FirmwareRowsOfFamily28)
{
    const auto multi = PFG_UTIL::get_reserved_partitions(PGMIO_CONFIG_AS4, family(28), NO_DEVICE, true, false, 82);
    ASSERT_EQ(6u, multi.size());
    EXPECT_EQ("0x00000000", multi[0].s_addr);
    EXPECT_EQ("0x0004FFFF", multi[0].e_addr);
    EXPECT_TRUE(multi[0].editable);  // several images from a raw binary file
    EXPECT_FALSE(multi[0].has_page);
    EXPECT_EQ("0x00050000", multi[1].s_addr);
    EXPECT_EQ("auto", multi[1].e_addr);
    EXPECT_EQ(0x40000u, multi[1].extra_space);
    EXPECT_TRUE(multi[1].flag4 && multi[1].has_page && multi[1].fixed_s_addr && !multi[1].fixed_e_addr);
    for (size_t i = 2; i < 6; ++i) {
        EXPECT_EQ(0x8000u, multi[i].size);
        EXPECT_FALSE(multi[i].editable || multi[i].removable);
    }
    const auto single = PFG_UTIL::get_reserved_partitions(PGMIO_CONFIG_AS, family(28), NO_DEVICE, false, true, 75);
    ASSERT_EQ(2u, single.size());
    EXPECT_EQ("0x0003FFFF", single[0].e_addr);
    EXPECT_FALSE(single[0].editable);
    EXPECT_EQ("PUF", single[1].id);
    EXPECT_TRUE(single[1].removable);
    EXPECT_EQ(0x10000u, single[1].size);
    // A device's own record: the device of family 28 gives the same rows.
    const auto by_device = PFG_UTIL::get_reserved_partitions(PGMIO_CONFIG_AS, family(0),
                                                             static_cast<DEV_DEVICE_ENUM>(280), false, true, 75);
    EXPECT_EQ(ids_of(single), ids_of(by_device));
    const auto fixed = PFG_UTIL::get_reserved_partitions(PGMIO_CONFIG_AS, family(50), NO_DEVICE, false, false, 75);
    ASSERT_EQ(1u, fixed.size());
    EXPECT_EQ("0x00000020", fixed[0].e_addr);
    // Scheme 19: CFM1 on page 1 with a page, CFM0 on page 0.
    const auto dual =
        PFG_UTIL::get_reserved_partitions(PGMIO_CONFIG_DUAL_COMP_IMAGE, family(72), NO_DEVICE, false, false, 75);
    ASSERT_EQ(3u, dual.size());
    EXPECT_EQ(1, dual[1].page);
    EXPECT_TRUE(dual[1].has_page);
    EXPECT_EQ(0, dual[2].page);
    // The three queries: a reserved partition's flags; any other id is
    // editable, removable and has a page.
    EXPECT_FALSE(PFG_UTIL::partition_has_page("BOOT_INFO", PGMIO_CONFIG_AS4, family(28), NO_DEVICE, true, false, 75));
    EXPECT_TRUE(
        PFG_UTIL::partition_has_page("FACTORY_IMAGE", PGMIO_CONFIG_AS4, family(28), NO_DEVICE, true, false, 75));
    EXPECT_FALSE(PFG_UTIL::partition_is_removable("SPT0", PGMIO_CONFIG_AS4, family(28), NO_DEVICE, true, false, 75));
    EXPECT_FALSE(PFG_UTIL::partition_is_editable("CPB1", PGMIO_CONFIG_AS4, family(28), NO_DEVICE, true, false, 75));
    EXPECT_TRUE(PFG_UTIL::partition_is_editable("P1", PGMIO_CONFIG_AS4, family(28), NO_DEVICE, true, false, 75));
    EXPECT_TRUE(
        PFG_UTIL::partition_is_removable("boot_info", PGMIO_CONFIG_AS4, family(28), NO_DEVICE, true, false, 75));
    EXPECT_TRUE(PFG_UTIL::partition_has_page("P1", PGMIO_CONFIG_AS4, family(28), NO_DEVICE, true, false, 75));
}

// The setup form takes the scheme, the image count and the PUF file from the
// setup; a setup without scheme has none.
TEST(PfgUtilReservedPartitions, SetupForm)
{
    ROOT multi = read_text(
        "<pfg version=\"1\"><settings mode=\"ASX4\"/><raw_files><raw_file type=\"PUF\" id=\"R1\">a.puf</raw_file>"
        "</raw_files><bitstreams><bitstream id=\"B1\"><path>a.sof</path></bitstream>"
        "<bitstream id=\"B2\"><path>b.sof</path></bitstream></bitstreams></pfg>");
    ASSERT_NE(nullptr, multi);
    EXPECT_EQ((std::vector<std::string>{"BOOT_INFO", "FACTORY_IMAGE", "PUF", "SPT0", "SPT1", "CPB0", "CPB1"}),
              ids_of(PFG_UTIL::get_reserved_partitions(multi.get(), family(23))));
    // Several images count for families 23, 28 and 48 only.
    EXPECT_EQ((std::vector<std::string>{"BOOT_INFO"}),
              ids_of(PFG_UTIL::get_reserved_partitions(multi.get(), family(15))));
    EXPECT_FALSE(PFG_UTIL::partition_has_page(multi.get(), "BOOT_INFO", family(28)));
    EXPECT_TRUE(PFG_UTIL::partition_has_page(multi.get(), "FACTORY_IMAGE", family(28)));
    ROOT raw_only =
        read_text("<pfg version=\"1\"><raw_files><raw_file type=\"HEX\" id=\"R1\">a.hex</raw_file></raw_files></pfg>");
    ASSERT_NE(nullptr, raw_only);
    EXPECT_TRUE(PFG_UTIL::get_reserved_partitions(raw_only.get(), family(28)).empty());
    // A setup whose only input is no programming file has the generic family.
    EXPECT_EQ(family(73), PFG_UTIL::get_family(raw_only.get()));
    EXPECT_EQ(family(73), PFG_UTIL::get_family(new_setup().get()));
}

}  // namespace
