// HPS handoff folders: parsing the assembler's file-names string, first and
// later runs with their messages, the id file's signature against md5sum and
// an independent CRC model, and folder handling that stays inside the
// handoff root.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core_settings.h"
#include "pgm_progio_fixtures.h"
#include "pgm_test_support.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_hps_iocsr_access.h"

namespace fs = std::filesystem;

namespace {

using PGM_TEST::read_file;

// Checks HPS handoff generation end to end: a string of entities such as #name@file;file; goes in,
// and folders, an id file and message ids come out. The fixture keeps the project and the source
// files in two temporary directories and installs a fake configuration writer, so the signed bytes
// are known. Tests build the string with entity, pass it through run, then look at ids and at the
// folder. Two helpers work out the expected signature separately from the code under test.
void write_file(const std::string& path, const std::string& text)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Bit-serial reflected CRC-32 0xF4ACFB13, initial 0, no final XOR.
uint32_t crc_model(const std::string& bytes)
{
    uint32_t reg = 0;
    for (unsigned char c : bytes)
        for (int i = 0; i < 8; ++i) {
            // Bits enter lowest first, so the polynomial is used mirrored: 0xF4ACFB13 reversed
            // over 32 bits is 0xC8DF352F. For the byte 0x01 the first step turns 0 into
            // 0xC8DF352F, and seven steps with zero bits follow.
            const unsigned bit = (c >> i) & 1u;
            reg = ((reg ^ bit) & 1u) ? (reg >> 1) ^ 0xC8DF352Fu : reg >> 1;
        }
    return reg;
}

// Runs the system's md5sum and keeps the 32 hex digits that its output line starts with. If the
// pipe can't be opened or the tool prints less, the result is shorter than 32 characters, which
// the caller has to check.
std::string md5sum_of(const std::string& path)
{
    const std::string command = "md5sum '" + path + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return std::string();
    char buffer[64] = {};
    const size_t n = fread(buffer, 1, 32, pipe);
    pclose(pipe);
    return std::string(buffer, n);
}

// Writes "IOCSR <content>" as the configuration file.
class FakeIocsr : public PGMIO_HPS_IOCSR_ACCESS {
public:
    bool support_hps_iocsr(PGM_CHAIN_ELEMENT&, bool, bool* hps_first, bool) override
    {
        if (hps_first) *hps_first = m_hps_first;
        return true;
    }
    // The file is written even when m_write_ok is false, so a simulated failure still leaves
    // content on disk for the caller to deal with.
    bool write_hps_iocsr_file(PGM_CHAIN_ELEMENT&, const std::string& path) override
    {
        std::ofstream out(path, std::ios::binary);
        out << "IOCSR " << m_content;
        return m_write_ok && out.good();
    }
    bool m_hps_first = false;
    bool m_write_ok = true;
    std::string m_content = "v1";
};

// m_src lies outside m_project, which lets the tests notice when clearing a handoff folder reaches
// too far. The access is installed as a raw pointer to a member, so TearDown must put the previous
// one back before the fixture is destroyed. TearDown also runs after a failed assertion, so
// settings don't leak into the next test.
class HpsHandoff : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("BRENMOR_PROJECT_DIR", m_project.path().c_str(), 1);
        m_previous = pgmio_set_hps_iocsr_access(&m_access);
        m_device = DIZ_IVOICE_INDEX::lookup_device("ORB140");
        ASSERT_NE(m_device, nullptr);
        write_file(m_src.file("emif.pre.xml"), "<emif/>\n");
        write_file(m_src.file("hps.pre.h"), "#define HPS 1\n");
    }
    void TearDown() override
    {
        pgmio_set_hps_iocsr_access(m_previous);
        unsetenv("BRENMOR_PROJECT_DIR");
        for (const char* s : {"PGM_SKIP_HPS_ISW_GENERATION", "PGMIO_USE_PROJECT_NAME_FOR_HPS_HIOF",
                              "PGMIO_FORCE_DELETE_READ_ONLY_FILE"})
            cfg_remove_value(s);
    }

    // The last file name ends with a semicolon too, so several results can be joined with + into
    // one string.
    std::string entity(const std::string& name) const
    {
        return "#" + name + "@" + m_src.file("emif.pre.xml") + ";" + m_src.file("hps.pre.h") + ";";
    }
    std::string folder(const std::string& name) const { return m_project.path() + "/hps_isw_handoff/" + name + "/"; }
    // The design: the sample SRAM object file without its extension.
    FIO_PATH design() const { return FIO_PATH(std::string(PGM_SAMPLE_DIR) + "/orb140"); }

    // Clearing first makes ids report this run alone. The tests expect true for several reported
    // failures too, so the return value has to be read together with the message ids.
    bool run(const std::string& text)
    {
        m_messages.clear();
        return PGMIO_F2P::create_hps_isw(design(), text, m_device);
    }
    std::vector<unsigned> ids() const
    {
        std::vector<unsigned> out;
        for (const auto& m : m_messages.messages()) out.push_back(m.id);
        return out;
    }

    PGM_TEST::TempDir m_project;
    PGM_TEST::TempDir m_src;
    FakeIocsr m_access;
    PGMIO_HPS_IOCSR_ACCESS* m_previous = nullptr;
    const DIZ_IVOICE* m_device = nullptr;
    PGM_TEST::MessageCapture m_messages;
    PGM_TEST::InternalErrorTrap m_trap;
};

TEST(HpsString, Parse)
{
    struct Case {
        std::string text;
        bool ok;
        std::vector<std::vector<std::string>> entities;
    };
    // The refused cases lack, in turn, any text, the leading #, the @ and the closing semicolon;
    // in the last one the good entity a is dropped along with the broken b. Text after the final
    // semicolon, as in tail, is ignored.
    const Case cases[] = {
        {"#hps_0@handoff/emif.pre.xml;handoff/hps.pre.h;",
         true,
         {{"hps_0", "handoff/emif.pre.xml", "handoff/hps.pre.h"}}},
        {"#e@dir/x.pre.h;tail", true, {{"e", "dir/x.pre.h"}}},
        {"#a@x/1.pre.h;#b@y/2.pre.h;", true, {{"a", "x/1.pre.h"}, {"b", "y/2.pre.h"}}},
        {"", false, {}},
        {"e@dir/a.pre.x;", false, {}},
        {"#e", false, {}},
        {"#e@dir/a.pre.x", false, {}},
        {"#a@x/1.pre.h;#b", false, {}},
    };
    for (const Case& c : cases) {
        // The stale entry shows that the parser replaces the list on success and empties it on
        // failure.
        std::vector<std::vector<std::string>> out{{"stale"}};
        EXPECT_EQ(PGMIO_F2P::parse_asm_hps_string(false, c.text, out), c.ok) << c.text;
        EXPECT_EQ(out, c.entities) << c.text;
    }
}

// An empty string makes the call return false, while an unparsable one returns true, though both
// report 11712. With the skip setting on, a valid string gives true, no message and no root
// folder.
TEST_F(HpsHandoff, EmptyStringAndSkipSetting)
{
    EXPECT_FALSE(run(""));
    EXPECT_EQ(ids(), std::vector<unsigned>{11712});
    cfg_set_value("PGM_SKIP_HPS_ISW_GENERATION", "on");
    EXPECT_TRUE(run(entity("hps_0")));
    EXPECT_TRUE(ids().empty());
    EXPECT_FALSE(fs::exists(m_project.file("hps_isw_handoff")));
    // A string that cannot be parsed is reported, and the call still succeeds.
    cfg_remove_value("PGM_SKIP_HPS_ISW_GENERATION");
    EXPECT_TRUE(run("#e@dir/a.pre.x"));
    EXPECT_EQ(ids(), std::vector<unsigned>{11712});
}

// Message 11713 marks a run that found something new, 11878 a run that found nothing changed. Each
// later run compares with the id file left by the one before it, so moving a step changes the
// expected ids.
TEST_F(HpsHandoff, RunsReportChangesAndTheIdFileHoldsTheSignature)
{
    ASSERT_TRUE(run(entity("hps_0")));
    ASSERT_EQ(ids(), std::vector<unsigned>{11713}) << m_messages.dump();
    EXPECT_NE(m_messages.messages()[0].text.find("Using hps_isw_handoff/hps_0/, run"), std::string::npos);
    const std::string dir = folder("hps_0");
    EXPECT_EQ(read_file(dir + "emif.xml"), "<emif/>\n");
    EXPECT_EQ(read_file(dir + "hps.h"), "#define HPS 1\n");
    EXPECT_EQ(read_file(dir + "hps_0.hiof"), "IOCSR v1");

    // The signature runs over the configuration file, then the ISW files.
    const std::string all = read_file(dir + "hps_0.hiof") + read_file(dir + "emif.xml") + read_file(dir + "hps.h");
    write_file(m_src.file("all.bin"), all);
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08X", crc_model(all));
    const std::string md5 = md5sum_of(m_src.file("all.bin"));
    ASSERT_EQ(md5.size(), 32u);
    EXPECT_EQ(read_file(dir + "id"),
              "Do not change the content of this file\nMD5 : " + md5 + "\nCRC32 : 0x" + crc + "\n");

    ASSERT_TRUE(run(entity("hps_0")));
    EXPECT_EQ(ids(), std::vector<unsigned>{11878}) << m_messages.dump();

    write_file(m_src.file("hps.pre.h"), "#define HPS 2\n");
    ASSERT_TRUE(run(entity("hps_0")));
    EXPECT_EQ(ids(), std::vector<unsigned>{11713});
    ASSERT_TRUE(run(entity("hps_0")));
    EXPECT_EQ(ids(), std::vector<unsigned>{11878});

    // A changed configuration counts as well.
    m_access.m_content = "v2";
    ASSERT_TRUE(run(entity("hps_0")));
    EXPECT_EQ(ids(), std::vector<unsigned>{11713});
}

// Sources and configuration stay the same, so an intact id file would give 11878; getting 11713 is
// due to the damaged id file alone.
TEST_F(HpsHandoff, AnUnusableIdFileCountsAsMissing)
{
    ASSERT_TRUE(run(entity("hps_0")));
    const std::string id = folder("hps_0") + "id";
    const std::string good = read_file(id);
    // The first text has a changed heading above the right signature lines; the second keeps the
    // heading but has a malformed MD5 line. good is read before the loop, so the two kinds of
    // damage don't add up.
    for (const std::string& bad : {std::string("Do not change this file\n") + good.substr(good.find('\n') + 1),
                                   good.substr(0, good.find('\n') + 1) + "MD5: x\nCRC32 : 0x0\n"}) {
        write_file(id, bad);
        ASSERT_TRUE(run(entity("hps_0")));
        EXPECT_EQ(ids(), std::vector<unsigned>{11713}) << bad;
    }
}

TEST_F(HpsHandoff, OnceAnEntityChangedEveryLaterOneIsReported)
{
    ASSERT_TRUE(run(entity("a") + entity("b") + entity("c")));
    ASSERT_EQ(ids(), std::vector<unsigned>{11713});
    EXPECT_NE(m_messages.messages()[0].text.find(
                  "Using hps_isw_handoff/a/, \nhps_isw_handoff/b/ and \nhps_isw_handoff/c/, run"),
              std::string::npos)
        << m_messages.messages()[0].text;
    // Only the first entity changed: both are named.
    fs::remove(folder("a") + "id");
    // b still has its matching id file; it is named because a, which comes before it, has lost its
    // own.
    ASSERT_TRUE(run(entity("a") + entity("b")));
    ASSERT_EQ(ids(), std::vector<unsigned>{11713});
    EXPECT_NE(m_messages.messages()[0].text.find("Using hps_isw_handoff/a/ and \nhps_isw_handoff/b/, run"),
              std::string::npos);
}

TEST_F(HpsHandoff, FileNamesAndConfigurationFileNames)
{
    write_file(m_src.file("a.pre.b.pre.c"), "abc");
    // Just the last .pre. is shortened to a dot: a.pre.b.pre.c becomes a.pre.b.c.
    ASSERT_TRUE(run("#e@" + m_src.file("a.pre.b.pre.c") + ";"));
    EXPECT_TRUE(fs::exists(folder("e") + "a.pre.b.c"));
    EXPECT_TRUE(fs::exists(folder("e") + "e.hiof"));

    cfg_set_value("PGMIO_USE_PROJECT_NAME_FOR_HPS_HIOF", "on");
    ASSERT_TRUE(run(entity("p")));
    EXPECT_TRUE(fs::exists(folder("p") + "orb140.hiof"));
    cfg_remove_value("PGMIO_USE_PROJECT_NAME_FOR_HPS_HIOF");

    m_access.m_hps_first = true;
    ASSERT_TRUE(run(entity("f")));
    EXPECT_TRUE(fs::exists(folder("f") + "f.periph.rbf"));
    EXPECT_FALSE(fs::exists(folder("f") + "f.hiof"));

    // A file without ".pre." fails its entity: the file is named, no summary.
    write_file(m_src.file("plain.h"), "x");
    const std::string plain = m_src.file("plain.h");
    // g has valid files and h fails; one failed entity is enough to suppress 11713 for the whole
    // run.
    ASSERT_TRUE(run(entity("g") + "#h@" + plain + ";"));
    ASSERT_EQ(ids(), std::vector<unsigned>{210006}) << m_messages.dump();
    EXPECT_EQ(m_messages.messages()[0].text, "Can't save or open file " + plain);
}

TEST_F(HpsHandoff, ClearingStaysInsideTheEntityFolder)
{
    ASSERT_TRUE(run(entity("hps_0")));
    const std::string dir = folder("hps_0");
    // A read-only file, a sub-folder and a link to a file outside.
    write_file(dir + "old.txt", "old");
    fs::permissions(dir + "old.txt", fs::perms::owner_read, fs::perm_options::replace);
    write_file(dir + "sub/deep.txt", "deep");
    write_file(m_src.file("outside.txt"), "keep");
    fs::create_symlink(m_src.file("outside.txt"), dir + "link");
    fs::create_directory_symlink(m_src.path(), dir + "dirlink");
    ASSERT_TRUE(run(entity("hps_0")));
    EXPECT_FALSE(fs::exists(dir + "old.txt"));
    EXPECT_FALSE(fs::exists(dir + "sub"));
    // symlink_status looks at the link itself; a plain exists would follow it and report a link
    // with a lost target as gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir + "link")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir + "dirlink")));
    EXPECT_EQ(read_file(m_src.file("outside.txt")), "keep");
    EXPECT_TRUE(fs::exists(m_src.file("emif.pre.xml")));

    // Entity names that leave the handoff root, and an entity folder that
    // is a link to elsewhere, fail without touching anything outside.
    fs::create_directories(m_project.file("hps_isw_handoff"));
    fs::create_directory_symlink(m_src.path(), m_project.file("hps_isw_handoff/linked"));
    // Both .. and x/../.. resolve to the project directory, one level above the handoff root,
    // while linked has an ordinary name but resolves to m_src.
    for (const std::string name : {"..", "x/../..", "linked"}) {
        ASSERT_TRUE(run(entity(name)));
        EXPECT_EQ(ids(), std::vector<unsigned>{210006}) << name << m_messages.dump();
        EXPECT_EQ(read_file(m_src.file("outside.txt")), "keep") << name;
        EXPECT_TRUE(fs::exists(m_src.file("emif.pre.xml"))) << name;
    }
}

TEST_F(HpsHandoff, ConfigurationFileFailures)
{
    m_access.m_write_ok = false;
    ASSERT_TRUE(run(entity("hps_0")));
    EXPECT_EQ(ids(), std::vector<unsigned>{11714});

    // create_hps_hiof is called directly here, without run, so the earlier message has to be
    // cleared by hand.
    m_messages.clear();
    EXPECT_FALSE(PGMIO_F2P::create_hps_hiof(false, FIO_PATH(m_src.file("missing.sof")), m_src.file("x.hiof")));
    ASSERT_EQ(ids(), std::vector<unsigned>{210126});
    EXPECT_EQ(m_messages.messages()[0].text, "Can't locate programming file " + m_src.file("missing.sof"));

    // Without an installed access the chain element answers: this device
    // has no HPS I/O configuration, which is reported; nothing is written
    // and the call succeeds.
    pgmio_set_hps_iocsr_access(nullptr);
    ASSERT_TRUE(run(entity("other")));
    EXPECT_EQ(ids(), std::vector<unsigned>{11219});
    EXPECT_FALSE(fs::exists(folder("other")));
}

}  // namespace
