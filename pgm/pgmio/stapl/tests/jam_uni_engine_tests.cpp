// The unified engine: element preparation and keys, STAPL algorithm entries,
// the setup into temporary files with a scripted algorithm database, the
// API template filter and the engine's array writer (compiled by the
// project's compiler).
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core_fileio.h"
#include "core_general.h"
#include "core_settings.h"
#include "pgm_progio_fixtures.h"
#include "pgm_test_support.h"
#include "pgmalgo_test.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_jtag_uni_engine.h"
#include "pgmio_security_export.h"
#include "prog_bytecode.h"

namespace {

// A database of the test: two keys sharing one object, a secondary key
// with data, one without, a key whose object fails.
const char* const TEST_DB = R"(
SKELAN:CONFIG:PROGRAM        0x001 0x00000000 configure
SKELAN:CONFIG:VERIFY         0x001 0x00000000 verify_config
SKELAN:PR:PROGRAM            0x001 0x00000000 configure
SKELAN:BKY:PROGRAM           0x001 0xC0000000 key_program
SKELAN:BKY:EXAMINE           0x001 0x80000000 fuse_examine
SKELAN:BKY_VOLATILE:PROGRAM  0x001 0xC0000000 key_program
SKELAN:BKY_VOLATILE:EXAMINE  0x001 0x80000000 fuse_examine
SKELAN:FUSE:PROGRAM          0x001 0x80000000 fuse_program
SKELAN:FUSE_VOLATILE:PROGRAM 0x001 0x80000000 fuse_program
GENERIC:TEST:RUN             0x001 0x00000000 test
)";

using PGM_TEST::read_file;

// The engine's temporary files ("jam" + unique part) in the temporary folder.
std::set<std::string> temp_files()
{
    std::set<std::string> names;
    // A folder that cannot be opened gives an empty set, not a failure, so callers see it as
    // holding none of the engine's files.
    DIR* dir = ::opendir(gen_get_temp_path().c_str());
    if (dir == nullptr) return names;
    while (dirent* e = ::readdir(dir))
        if (std::string(e->d_name).rfind("jam", 0) == 0) names.insert(e->d_name);
    ::closedir(dir);
    return names;
}

// Gives each test a small scripted database, a private temporary folder and chain elements that
// the fixture owns. Tests create engines as locals, so those end before TearDown deletes the
// elements they were given.
class UniEngineTest : public PGM_TEST::ServerAndIndexTest {
protected:
    // The order matters: the base class is set up first, then the database and name table are put
    // in a known state, and the file snapshot comes last so that it looks in the test's own
    // folder.
    void SetUp() override
    {
        PGM_TEST::ServerAndIndexTest::SetUp();
        pgmalgo_test_set_database_text(TEST_DB);
        // The name table is a single instance shared by the whole process, so names handed out by
        // an earlier test would otherwise still be there.
        PGMALGO_DYN_JSTR::get_instance().clear_jstr();
        // A temporary folder of this test's own: other test programs running
        // at the same time make files of the same kind in the shared one.
        const char* tmpdir = std::getenv("TMPDIR");
        m_had_tmpdir = tmpdir != nullptr;
        // The text is copied because the setenv call below may invalidate the pointer that getenv
        // returned.
        if (m_had_tmpdir) m_old_tmpdir = tmpdir;
        ::setenv("TMPDIR", m_dir.path().c_str(), 1);
        // Taken after TMPDIR is switched; a snapshot of the old folder would make new_temp_files
        // compare two different places.
        m_before = temp_files();
    }
    // Runs even when an ASSERT ends a test early, so settings a test changed and did not get to
    // remove are cleared here and cannot reach the next test.
    void TearDown() override
    {
        for (PGM_CHAIN_ELEMENT* e : m_owned) delete e;
        pgmalgo_test_set_database_text("");
        pgmalgo_test_clear();
        cfg_remove_value("pgm_uni_engine_test_device_pos");
        cfg_remove_value("pgm_fkt_enable");
        // A variable that was unset must become unset again; setting it to an empty string would
        // be a different state.
        if (m_had_tmpdir)
            ::setenv("TMPDIR", m_old_tmpdir.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        PGM_TEST::ServerAndIndexTest::TearDown();
    }
    // Builds a chain element for a device name known to the index. An empty path or fuse argument
    // means that file is not set at all. The pointer stays valid until TearDown, and the caller
    // must not delete it.
    PGM_CHAIN_ELEMENT* element(const char* device, const std::string& path = "", const std::string& fuse = "")
    {
        const DIZ_IVOICE* d = DIZ_IVOICE_INDEX::lookup_device(device);
        EXPECT_NE(d, nullptr) << device;
        auto* e = new PGM_CHAIN_ELEMENT(d);
        m_owned.push_back(e);
        if (!path.empty()) e->set_path(FIO_PATH(path));
        // The second argument is the slot of the fuse file; this helper fills slot 0, and a test
        // that needs a second file sets slot 1 itself.
        if (!fuse.empty()) e->set_fuse_path(FIO_PATH(fuse), 0);
        return e;
    }
    // Subtracts the snapshot made in SetUp from the present contents, so only files made during
    // the test count. Call it after the engine's scope has closed to check that the engine cleaned
    // up.
    std::set<std::string> new_temp_files() const
    {
        std::set<std::string> now = temp_files(), added;
        for (const std::string& n : now)
            if (m_before.count(n) == 0) added.insert(n);
        return added;
    }
    std::vector<PGM_CHAIN_ELEMENT*> m_owned;
    std::set<std::string> m_before;
    // Keeps an unset TMPDIR apart from one set to an empty string, which m_old_tmpdir alone could
    // not do.
    bool m_had_tmpdir = false;
    std::string m_old_tmpdir;
};

// Returns the keys in the map's own iteration order, so an expected list has to be written in that
// order too.
std::vector<std::string> keys_of(PGMALGO_ELEMENT* e)
{
    std::vector<std::string> keys;
    for (const auto& [key, type] : e->get_engine_key_to_type_map()) keys.push_back(key);
    return keys;
}

// All four elements go into one engine on purpose: the last part depends on how many were created
// before it.
TEST_F(UniEngineTest, KeysFollowFilesSettingsAndPosition)
{
    PGMIO_JTAG_UNI_ENGINE engine("");
    // Root by the SRAM object extension in any case; fuse extensions exact.
    PGMALGO_ELEMENT* root = engine.create_pgmalgo_element(element("SKL94", "a.SOF"), 0x87, false);
    ASSERT_NE(root, nullptr);
    // The device name SKL94 leads to keys with the SKELAN prefix. Without a fuse file the BKY and
    // FUSE keys of the database stay out, and so does the PR key.
    EXPECT_EQ(keys_of(root), (std::vector<std::string>{"SKELAN:CONFIG:PROGRAM", "SKELAN:CONFIG:VERIFY"}));
    EXPECT_EQ(root->get_jtag_info().get_ir_length(), 10u);
    ASSERT_FALSE(root->get_jtag_info().get_idcodes().empty());

    // No keys asked, or the engine switched off: kept without keys.
    PGMALGO_ELEMENT* bypass = engine.create_pgmalgo_element(element("SKL94", "a.sof"), 0x87, true);
    // An element without keys is still a valid result; null is kept for a refusal.
    ASSERT_NE(bypass, nullptr);
    EXPECT_TRUE(bypass->get_engine_key_to_type_map().empty());
    cfg_set_value("pgm_fkt_enable", "off");
    // The same engine now behaves differently, so the setting is looked up while the element is
    // created and not once in the constructor.
    PGMALGO_ELEMENT* off = engine.create_pgmalgo_element(element("SKL94", "a.sof"), 0x87, false);
    ASSERT_NE(off, nullptr);
    EXPECT_TRUE(off->get_engine_key_to_type_map().empty());
    cfg_remove_value("pgm_fkt_enable");

    // The test device position gives only the generic test key.
    cfg_set_int_value("pgm_uni_engine_test_device_pos", 3);
    // Positions count from zero. Three elements exist already, so this one gets index 3 and
    // matches the setting, and the SRAM object file no longer decides its keys.
    PGMALGO_ELEMENT* test = engine.create_pgmalgo_element(element("SKL94", "a.sof"), 0x87, false);
    ASSERT_NE(test, nullptr);
    EXPECT_EQ(keys_of(test), std::vector<std::string>{"GENERIC:TEST:RUN"});
    // The two elements without keys count as well, which keeps the index in step with the creation
    // order.
    EXPECT_EQ(engine.get_algo_elements().size(), 4u);
    EXPECT_EQ(test->get_index(), 3u);
}

// The file extension picks the kind of key, and the volatile flag picks between the two types of
// that kind: k.bky gives 4 when volatile and 5 when not.
TEST_F(UniEngineTest, FuseExtensionsChooseTheEngineType)
{
    struct CASE {
        const char* fuse;
        bool is_volatile;
        int type;  // -1: refused
    } cases[] = {
        {"k.bky", true, 4},   {"k.bky", false, 5},    {"f.fuse", false, 7}, {"f.fuse_a", true, 6},
        {"k.BKY", false, -1}, {"c.CCERT", false, -1}, {"x.txt", false, -1},
    };
    for (const CASE& c : cases) {
        // A fresh engine for each case, so the check for an empty element list below cannot be
        // upset by an earlier case.
        PGMIO_JTAG_UNI_ENGINE engine("");
        PGM_CHAIN_ELEMENT* e = element("SKL94", "", c.fuse);
        e->set_configure_volatile_security_key(c.is_volatile);
        std::map<std::string, PGMALGO_ENGINE_TYPE> keys;
        engine.get_operation_keys(&keys, e, 0x87);
        // Several keys may belong to one file, such as PROGRAM and EXAMINE for k.bky. Collecting
        // their types in a set shows that they all agree.
        std::set<int> types;
        for (const auto& [key, type] : keys) types.insert(int(type));
        if (c.type < 0) {
            EXPECT_TRUE(types.empty()) << c.fuse;
            // Cleared after the key lookup, so message 22100 has to come from the creation call
            // itself.
            m_messages.clear();
            EXPECT_EQ(engine.create_pgmalgo_element(e, 0x87, false), nullptr) << c.fuse;
            EXPECT_TRUE(m_messages.has_id(22100)) << c.fuse;
            EXPECT_TRUE(engine.get_algo_elements().empty());
        } else {
            EXPECT_EQ(types, std::set<int>{c.type}) << c.fuse;
        }
    }
}

// A fuse file is read into the element's fuse model; its banks, row groups
// and fuse details reach the algorithm element.
TEST_F(UniEngineTest, FuseFilesReachTheElement)
{
    // The fixture's database gives these keys the flags 0x80000000. Here 0x40000000 is added, the
    // bit that asks for the element's data; this test is about that data.
    pgmalgo_test_set_database_text(
        "SKELAN:FUSE:PROGRAM 0x001 0xC0000000 fuse_program\n"
        "SKELAN:FUSE_VOLATILE:PROGRAM 0x001 0xC0000000 fuse_program\n");
    // Each line of this text is looked for again below: one security option, one multi-byte value
    // and two counters that land in different slots.
    const std::string good =
        m_dir.write("s.fuse", "dis_jtag = Blown\nowner_id = 0x12345678\npts_counter = 32\nsvn_counter_1 = 3\n");
    PGMIO_JTAG_UNI_ENGINE engine("");
    PGM_CHAIN_ELEMENT* e = element("SKL94", "", good);
    PGMALGO_ELEMENT* algo = engine.create_pgmalgo_element(e, 0x87, false);
    ASSERT_NE(algo, nullptr) << m_messages.dump();
    ASSERT_EQ(algo->get_fuse_bank_count(), 3u);
    const PGMALGO_FUSE_BANK_INFO* sec = algo->get_fuse_bank_info(1);
    EXPECT_EQ(sec->get_bank(), 1u);
    EXPECT_EQ(sec->get_start_row(), 16u);
    ASSERT_EQ(sec->get_data_bv().size(), 32u);
    // The value 0x12345678 starts at byte 8 of the bank's data and is stored low byte first, which
    // gives 78 56 34 12.
    EXPECT_EQ(std::vector<uint8_t>(sec->get_data_bv().begin() + 8, sec->get_data_bv().begin() + 12),
              (std::vector<uint8_t>{0x78, 0x56, 0x34, 0x12}));
    EXPECT_FALSE(sec->is_write_mask_empty());  // owner_id is written
    EXPECT_EQ(sec->get_fuse_values().size(), 5u);
    EXPECT_TRUE(sec->is_fuse_write_mask_empty(0));  // the option row goes through the option word
    EXPECT_FALSE(sec->is_fuse_write_mask_empty(2));
    EXPECT_TRUE(algo->get_fuse_bank_info(0)->is_read_mask_empty());
    const PGMALGO_FUSE_DETAILS& details = algo->fuse_details();
    // The single blown option, dis_jtag, shows up as bit 2 of the option word, hence 0x4.
    EXPECT_EQ(details.security_options, 0x4u);
    // The counters share one array: pts_counter is found at index 0 with its 32, and svn_counter_1
    // at index 3 with its 3.
    EXPECT_EQ(details.vab_counters[0], 32u);
    EXPECT_EQ(details.vab_counters[3], 3u);
    EXPECT_EQ(details.user_fuses[2], 2u);

    // A value the family refuses fails the element with the reader's message.
    m_messages.clear();
    const std::string bad = m_dir.write("b.fuse", "dis_jtag = maybe\n");
    EXPECT_EQ(engine.create_pgmalgo_element(element("SKL94", "", bad), 0x87, false), nullptr);
    EXPECT_TRUE(m_messages.has_id(22100));
    // The refused element is not kept, while the good one from before stays in the engine.
    EXPECT_EQ(engine.get_algo_elements().size(), 1u);
}

// Goes through the conditions in turn on one engine: first the setting is missing, then the key
// file, then a usable password file. Each step removes the obstacle of the step before, so the
// message belongs to the one under test.
TEST_F(UniEngineTest, EncryptionKeyNeedsTheSettingAndAReadableKey)
{
    pgmalgo_test_set_database_text(
        "SKELAN:BEK:PROGRAM 0x001 0xC0000000 key_program\n"
        "SKELAN:BEK_VOLATILE:PROGRAM 0x001 0xC0000000 key_program\n"
        "SKELAN:BEK_VOLATILE_3:PROGRAM 0x001 0xC0000000 key_program\n");
    PGMIO_JTAG_UNI_ENGINE engine("");
    m_messages.clear();
    // With the setting off the refusal is 22100, and the missing file k.bek is not what gets
    // reported.
    EXPECT_EQ(engine.create_pgmalgo_element(element("SKL94", "", "k.bek"), 0x87, false), nullptr);
    EXPECT_TRUE(m_messages.has_id(22100));
    cfg_set_value("pgm_uni_engine_bek_enable", "on");
    m_messages.clear();
    // With the setting on the same kind of call gets further and fails on the file, which has the
    // different id 19192.
    EXPECT_EQ(engine.create_pgmalgo_element(element("SKL94", "", "/nonexistent/k.bek"), 0x87, false), nullptr);
    EXPECT_TRUE(m_messages.has_id(19192));
    // A password file that is a FIFO or a folder is refused naming it and
    // why; the FIFO is never opened (a writer feeds one that is opened).
    ASSERT_TRUE(std::filesystem::create_directory(m_dir.file("folder.pw")));
    const struct {
        const char* file;
        bool fifo;
        const char* cause;
    } passwords[] = {{"fifo.pw", true, "it is a FIFO, not a regular file"},
                     {"folder.pw", false, "it is a folder, not a regular file"}};
    for (const auto& c : passwords) {
        m_messages.clear();
        // The key file exists and has content here, so the password file is left as the cause of
        // the refusal.
        PGM_CHAIN_ELEMENT* e = element("SKL94", "", m_dir.write("k.bek", "BEK1"));
        e->set_password_path(FIO_PATH(m_dir.file(c.file)));
        // Wrapped in a lambda so that the same check can run directly or next to a thread or
        // process feeding the FIFO.
        const auto run = [&] { EXPECT_EQ(engine.create_pgmalgo_element(e, 0x87, false), nullptr) << c.file; };
        if (c.fifo)
            PGM_TEST::run_beside_fed_fifo(m_dir.file(c.file), "pw\n", run);
        else
            run();
        EXPECT_TRUE(m_messages.has_id(19192)) << m_messages.dump();
        // Both the full path and the reason are searched for, since the id alone would not tell
        // which of the two files was at fault.
        EXPECT_NE(m_messages.dump().find(m_dir.file(c.file)), std::string::npos) << m_messages.dump();
        EXPECT_NE(m_messages.dump().find(c.cause), std::string::npos) << m_messages.dump();
    }
    cfg_remove_value("pgm_uni_engine_bek_enable");
    EXPECT_TRUE(engine.get_algo_elements().empty());
}

// A compact certificate reaches the element whole when its fields suit the
// device and its key chain verifies; otherwise the element is refused.
TEST_F(UniEngineTest, CompactCertificatesNeedTheirKeyChain)
{
    if (!PGM_TEST::make_signing_keys(m_dir, "root")) GTEST_SKIP() << "the openssl program is needed";
    pgmalgo_test_set_database_text("SKELAN:CCERT:PROGRAM 0x001 0xC0000000 key_program\n");
    // Writes a certificate into the test's folder and returns its bytes, so that cases can alter
    // them. Without sign the two signing files stay unset, and the certificate has no key chain.
    auto make = [&](const std::string& name, uint32_t type, uint32_t subtype, bool sign) {
        PGM_COMPACT_CERT::INFO info;
        info.type = type;
        info.subtype = subtype;
        info.counter_value = 3;
        info.pr_slot = 2;
        info.owner_bky_file = m_dir.file("root.bky");
        if (sign) {
            info.signing_pem_file = m_dir.file("root.pem");
            info.signing_bky_file = m_dir.file("root.bky");
        }
        EXPECT_TRUE(PGMIO_COMPACT_CERT_WRITER::create_compact_cert(m_dir.file(name), &info, nullptr));
        return read_file(m_dir.file(name));
    };
    const std::string kill = make("kill.ccert", 8, 25, true);
    std::string tampered = kill;
    // Flipping one bit keeps the length, so this case is refused for its content, unlike
    // odd.ccert, which is refused for its size.
    tampered[20] ^= 1;
    const struct {
        const char* name;
        std::string bytes;
        bool accepted;
    } cases[] = {
        {"kill.ccert", kill, true},
        {"cancel.ccert", make("cancel.ccert", 5, 15, true), true},
        {"pts.ccert", make("pts.ccert", 5, 16, true), true},        // the device supports VAB
        {"pr.ccert", make("pr.ccert", 7, 24, true), false},         // only for family 28
        {"plain.ccert", make("plain.ccert", 8, 25, false), false},  // no key chain
        {"tampered.ccert", tampered, false},
        {"odd.ccert", kill + "x", false},  // not whole words: refused, not an internal error
        {"empty.ccert", "", false},
    };
    for (const auto& c : cases) {
        PGMIO_JTAG_UNI_ENGINE engine("");
        m_messages.clear();
        // Writes the case's bytes under its own name, replacing what make left there, so altered
        // and empty contents reach the engine in the same way as good ones.
        PGM_CHAIN_ELEMENT* e = element("SKL94", "", m_dir.write(c.name, c.bytes));
        PGMALGO_ELEMENT* algo = engine.create_pgmalgo_element(e, 0x87, false);
        if (!c.accepted) {
            EXPECT_EQ(algo, nullptr) << c.name;
            // Every refused case has the same message id; the case name in the output is what
            // tells them apart.
            EXPECT_TRUE(m_messages.has_id(22100)) << c.name << m_messages.dump();
            continue;
        }
        ASSERT_NE(algo, nullptr) << c.name << m_messages.dump();
        EXPECT_EQ(keys_of(algo), std::vector<std::string>{"SKELAN:CCERT:PROGRAM"});
        // The key data is the file as it stands, header included, so its size equals the file
        // size.
        ASSERT_EQ(algo->get_key_size(), c.bytes.size()) << c.name;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(algo->get_key_bv()), c.bytes.size()), c.bytes);
        // The reported type is the one in byte 12 of the file. Going through uint8_t first stops a
        // byte of 0x80 or more from being sign-extended when char is signed.
        EXPECT_EQ(algo->get_ccert_type(), uint32_t(uint8_t(c.bytes[12]))) << c.name;
        // No design file is set on this element, so its base name is taken from the certificate
        // file.
        EXPECT_EQ(algo->get_base_name(), FIO_PATH(c.name).base());
    }
}

TEST_F(UniEngineTest, OwnerRootKeysAreAttachedFromEveryKeyFile)
{
    // The process id keeps the folder name apart from that of another run of the same test
    // program.
    const std::string dir = gen_get_temp_path() + "/uni_engine_bky_" + std::to_string(::getpid());
    ::mkdir(dir.c_str(), 0700);
    std::vector<std::string> paths;
    for (int i = 0; i < 2; ++i) {
        paths.push_back(dir + "/k" + std::to_string(i) + ".bky");
        std::ofstream out(paths.back(), std::ios::binary);
        const std::uint8_t n = 4;
        // Writes the mark BKY1, the count 4 as four bytes with the low byte first, and then four
        // key bytes. The first file holds the key abcd and the second bbcd.
        out << "BKY1" << char(n) << '\0' << '\0' << '\0' << char('a' + i) << "bcd";
    }
    PGMIO_JTAG_UNI_ENGINE engine("");
    PGM_CHAIN_ELEMENT* e = element("SKL94", "design.pof", paths[0]);
    // The second file goes into slot 1; the expected data below shows that the keys are joined in
    // slot order.
    e->set_fuse_path(FIO_PATH(paths[1]), 1);
    PGMALGO_ELEMENT* algo = engine.create_pgmalgo_element(e, 0x87, false);
    ASSERT_NE(algo, nullptr) << m_messages.dump();
    // BKY:EXAMINE (no data) comes before BKY:PROGRAM (data) in key order;
    // the data state is on because one of them asks for data.
    ASSERT_EQ(algo->get_key_size(), 8u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(algo->get_key_bv()), 8), "abcdbbcd");
    EXPECT_EQ(algo->get_key_file_count(), 2u);
    // When a design file is present, its name without the extension is used and not that of a key
    // file.
    EXPECT_EQ(algo->get_base_name(), "design");
    for (const std::string& p : paths) std::remove(p.c_str());
    ::rmdir(dir.c_str());
}

// A key or certificate file that cannot be read refuses its element with
// the system's reason; one that reads but holds no key is corrupted.
TEST_F(UniEngineTest, UnreadableKeyFilesAreRefusedWithTheirCause)
{
    // The fixture's database has no certificate key, so one is added; the .bky cases use the keys
    // that are already in it.
    pgmalgo_test_set_database_text(std::string(TEST_DB) + "SKELAN:CCERT:PROGRAM 0x001 0xC0000000 key_program\n");
    ::mkdir(m_dir.file("folder.bky").c_str(), 0700);
    ::mkdir(m_dir.file("folder.ccert").c_str(), 0700);
    // The wording matters as much as the id: unreadable and corrupted key files share 19192.
    // short.bky opens well but ends right after its mark, which is the corrupted case.
    const struct {
        std::string file;
        unsigned id;
        const char* text;  // in the messages
    } cases[] = {
        {m_dir.file("missing.bky"), 19192, "is unreadable - Cannot retrieve owner root key: No such file or directory"},
        {m_dir.file("folder.bky"), 19192, "is unreadable - Cannot retrieve owner root key: it is a folder"},
        {m_dir.write("short.bky", "BKY1"), 19192, "is corrupted - Cannot retrieve owner root key"},
        {m_dir.file("missing.ccert"), 210006, "missing.ccert: No such file or directory"},
        {m_dir.file("folder.ccert"), 210006, "folder.ccert: it is a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        PGMIO_JTAG_UNI_ENGINE engine("");
        m_messages.clear();
        // Each element also has a design file, which shows that a bad key file refuses the whole
        // element and does not just drop its key.
        EXPECT_EQ(engine.create_pgmalgo_element(element("SKL94", "design.pof", c.file), 0x87, false), nullptr);
        EXPECT_TRUE(m_messages.has_id(c.id)) << m_messages.dump();
        EXPECT_NE(m_messages.dump().find(c.text), std::string::npos) << m_messages.dump();
    }
}

TEST_F(UniEngineTest, EntriesShareObjectsAndChildrenTakeTheParentsName)
{
    PGMIO_JTAG_UNI_ENGINE engine("");
    // The same constant means "not found" as a result and "no parent" as the first argument of
    // add_jam_element.
    EXPECT_EQ(engine.find_jam_element("SKELAN:CONFIG:PROGRAM"), PGMIO_UNI_NO_INDEX);
    PGMALGO_ELEMENT* a = engine.create_pgmalgo_element(element("SKL94", "a.sof"), 0x87, false);
    const unsigned long top =
        engine.add_jam_element(PGMIO_UNI_NO_INDEX, a, PGMALGO_ENGINE_CONFIG, "CONFIGURE", "U1", "CONFIGURE", "f");
    // The child is given a different type, name and procedure name on purpose; the checks below
    // show that the parent's values replace all three.
    const unsigned long child = engine.add_jam_element(top, a, PGMALGO_ENGINE_QSPI, "OTHER", "U9", "VERIFY", "");
    const auto& entries = engine.get_jam_elements();
    EXPECT_EQ(entries[child].m_name, "CONFIGURE");
    EXPECT_EQ(entries[child].m_jstr, "U1");
    EXPECT_EQ(entries[child].m_engine_type, PGMALGO_ENGINE_CONFIG);
    EXPECT_TRUE(entries[child].m_is_child);
    EXPECT_EQ(entries[top].m_children, std::vector<std::uint32_t>{std::uint32_t(child)});
    // CONFIGURE contributes 1 and the child's VERIFY contributes 8, so a parent gathers the
    // actions of its children, and the engine's mask holds them as well.
    EXPECT_EQ(entries[top].m_action_flags, 1u | 8u);
    EXPECT_TRUE(engine.is_action_mask_set(8));
    EXPECT_FALSE(engine.is_action_mask_set(2));
    // The lookup goes through the database: this key was never added, but it names the object
    // configure, for which the entry CONFIGURE exists.
    EXPECT_EQ(engine.find_jam_element("SKELAN:PR:PROGRAM"), top);  // same object "CONFIGURE"

    std::uint8_t dst[2] = {0xFF, 0x00};
    const std::uint8_t src[2] = {0xA5, 0x3C};
    unsigned long d = 4, s = 0;
    // A count of zero copies nothing and leaves both positions where they were.
    EXPECT_EQ(PGMIO_JTAG_UNI_ENGINE::copy_bits(dst, &d, src, &s, 0), 0u);
    EXPECT_EQ(d, 4u);
    // Bits are taken lowest first. The low half of 0xA5 goes to the upper half of dst[0], whose
    // lower half stays F, giving 0x5F. The high half A goes to the lower half of dst[1], giving
    // 0x0A. The positions advance by 8, to 12 and 8.
    EXPECT_EQ(PGMIO_JTAG_UNI_ENGINE::copy_bits(dst, &d, src, &s, 8), 8u);
    EXPECT_EQ(dst[0], 0x5F);
    EXPECT_EQ(dst[1], 0x0A);
    EXPECT_EQ(d, 12u);
    EXPECT_EQ(s, 8u);
}

TEST_F(UniEngineTest, ApiTableAndTemplateRouting)
{
    const auto& table = PGMIO_JTAG_UNI_ENGINE::api_table();
    ASSERT_EQ(table.size(), 26u);
    EXPECT_EQ(table.front(), (JSTR_MAP_ELEMENT{"DO_UNI_API_ACCESS_DR", "J64"}));
    EXPECT_EQ(table.back(), (JSTR_MAP_ELEMENT{"UNKNOWN", "UNKNOWN"}));
    EXPECT_EQ(PGMIO_JTAG_UNI_ENGINE::find_api_jstr({"SEND_PACKET", ""}), "J80");
    // A procedure name that the caller supplies wins over the table; an empty one, as in the line
    // above, is looked up there.
    EXPECT_EQ(PGMIO_JTAG_UNI_ENGINE::find_api_jstr({"SEND_PACKET", "X7"}), "X7");

    PGMIO_JTAG_UNI_ENGINE engine("");
    // Even the common test fails while the engine has no APIs, so a template part for the common
    // code is left out when nothing needs it.
    EXPECT_FALSE(engine.match_api("USE_UNI_COMMON_API", false));  // no APIs yet
    // The third item repeats a name with a different second field. Only the name counts for
    // equality, so two APIs remain.
    const std::vector<JSTR_MAP_ELEMENT> apis = {{"ACCESS_IR", ""}, {"SEND_PACKET", ""}, {"ACCESS_IR", "dup"}};
    engine.add_apis(&apis);
    ASSERT_EQ(engine.get_apis().size(), 2u);
    // Expected routing of a condition line: data for the declaration part, api for the procedure
    // part, neither when no listed API is known to the engine.
    struct ROUTE {
        const char* line;
        bool data;
        bool api;
    } routes[] = {
        {"#IF USE_UNI_API_ACCESS_IR", false, true},
        {"#IF USE_UNI_API_DATA_ACCESS_IR", true, false},
        {"#IF USE_UNI_API_ACCESS_DR", false, false},
        {"#IF USE_UNI_API_ACCESS_DR || USE_UNI_API_DATA_SEND_PACKET", true, false},
        {"#IF  USE_UNI_COMMON_API", false, true},
        {"#IF USE_UNI_COMMON_API_DATA", true, false},
        {"#IF USE_UNI_API_ACCESS_IRX", false, false},
    };
    for (const ROUTE& r : routes) {
        // Both start as true, so an expected false proves that the engine writes the result and
        // does not leave it alone.
        bool data = true, api = true;
        engine.jam2_process_if(r.line, &data, &api);
        EXPECT_EQ(data, r.data) << r.line;
        EXPECT_EQ(api, r.api) << r.line;
    }
    // Text without a leading directive, and an empty line too, is passed on as plain text.
    EXPECT_EQ(PGMIO_JTAG_UNI_ENGINE::jam2_get_statement_type("text"), PGMIO_JAM_ST_TEXT);
    EXPECT_EQ(PGMIO_JTAG_UNI_ENGINE::jam2_get_statement_type(""), PGMIO_JAM_ST_TEXT);
    EXPECT_EQ(PGMIO_JTAG_UNI_ENGINE::jam2_get_statement_type("#IF A"), PGMIO_JAM_ST_IF);
    EXPECT_EQ(PGMIO_JTAG_UNI_ENGINE::jam2_get_statement_type("#ENDIF"), PGMIO_JAM_ST_ENDIF);
    EXPECT_EQ(PGMIO_JTAG_UNI_ENGINE::jam2_get_statement_type("#JSTR x"), PGMIO_JAM_ST_JSTR);
    EXPECT_EQ(PGMIO_JTAG_UNI_ENGINE::jam2_get_statement_type("#GENERATE PROC_HEADER_A"), PGMIO_JAM_ST_GENERATE);
}

// The STAPL program of a setup: the data block, the API procedures and the
// entries' procedures with a plain header for each "#GENERATE PROC_HEADER_"
// line (the header generation is the template's).
std::string program_of(const PGMIO_JTAG_UNI_ENGINE& engine, const std::string& data, const std::string& api,
                       const std::vector<std::string>& entry_texts)
{
    // Header lines refer to a procedure by its readable name, while CALL lines use its short one.
    // This map leads from the first to the second.
    std::map<std::string, std::string> jstr;
    for (const PGMALGO_INFO_PROC* p : engine.get_procs()) jstr[p->get_name()] = p->get_jstr();
    std::ostringstream out;
    // The chain data the APIs use (a one-device chain) as the device data
    // block and the template would declare it.
    out << "ACTION RUN = MAIN;\nDATA DEVICE_DATA;\nINTEGER V1 = 0;\nINTEGER J0[1] = 10;\nINTEGER J1[1] = 0;\n"
        << "BOOLEAN J2[8];\nENDDATA;\nDATA TEMP_DATA;\nINTEGER V439 = 0;\n"
        << data << "ENDDATA;\n" << api;
    for (const std::string& text : entry_texts) {
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line)) {
            // The mark counts only at the start of a line, and the rest of the line is the name:
            // after PROC_HEADER_ comes SDM_COMMAND, which is then looked up in the map.
            const std::string mark = "#GENERATE PROC_HEADER_";
            if (line.rfind(mark, 0) == 0)
                out << "PROCEDURE " << jstr[line.substr(mark.size())] << " USES TEMP_DATA;\n";
            else
                out << line << "\n";
        }
    }
    out << "PROCEDURE MAIN USES TEMP_DATA;\n";
    // Children use the procedure of their parent, so only top entries are called.
    for (const auto& e : engine.get_jam_elements())
        if (!e.m_is_child) out << "\tCALL " << e.m_jstr << ";\n";
    out << "ENDPROC;\n";
    return out.str();
}

// Two elements of the same device need the same two objects. The test follows how the second
// element is attached to the first one's entries and then compiles the text that results.
TEST_F(UniEngineTest, SetupParksProceduresOnceAndTheTextCompiles)
{
    std::ostringstream stapl;
    std::string data, api;
    std::vector<std::string> entry_texts;
    {
        PGMIO_JTAG_UNI_ENGINE engine("");
        ASSERT_NE(engine.create_pgmalgo_element(element("SKL94", "a.sof"), 0x87, false), nullptr);
        ASSERT_NE(engine.create_pgmalgo_element(element("SKL94", "b.sof"), 0x87, false), nullptr);
        ASSERT_TRUE(engine.jam2_setup(stapl, 1, true)) << m_messages.dump();

        // Element 0 makes the two objects; element 1 joins them as children
        // with the database's action names.
        const auto& entries = engine.get_jam_elements();
        // Two elements with two keys each make four entries; the first two own the text and the
        // last two are their children.
        ASSERT_EQ(entries.size(), 4u);
        EXPECT_EQ(entries[0].m_name, "CONFIGURE");
        EXPECT_EQ(entries[0].m_action, "CONFIGURE");
        EXPECT_EQ(entries[1].m_name, "VERIFY_CONFIG");
        EXPECT_EQ(entries[1].m_action, "VERIFY");
        EXPECT_TRUE(entries[2].m_is_child);
        EXPECT_EQ(entries[2].m_name, "CONFIGURE");
        EXPECT_EQ(entries[3].m_action, "VERIFY");
        // Entry 2 is the second element's CONFIGURE, attached to entry 0, which has the same
        // object name.
        EXPECT_EQ(entries[0].m_children, std::vector<std::uint32_t>{2});
        EXPECT_EQ(engine.get_action_mask(), 1u | 8u);
        EXPECT_TRUE(engine.get_actions().empty());  // the entries' own actions are not repeated in the map

        // The shared command procedure is stored twice, generated once.
        int generated = 0, duplicates = 0;
        // Both objects need this procedure. The second request is still recorded but marked as a
        // duplicate, so get_procs can list a name more than once.
        for (const PGMALGO_INFO_PROC* p : engine.get_procs())
            if (p->get_name() == "SDM_COMMAND") (p->is_duplicate ? duplicates : generated)++;
        EXPECT_EQ(generated, 1);
        EXPECT_EQ(duplicates, 1);
        EXPECT_EQ(engine.get_apis().size(), 4u);

        // The files are read inside this scope because the engine removes them when it ends.
        for (const auto& e : entries)
            if (!e.m_is_child) entry_texts.push_back(read_file(e.m_file));
        data = read_file(engine.get_data_file());
        api = read_file(engine.get_api_file());
        EXPECT_NE(data.find("BOOLEAN UA_CAP[33];"), std::string::npos);
        EXPECT_NE(api.find("PROCEDURE J80 USES TEMP_DATA, J81, J89;"), std::string::npos);
        // The two texts are joined before counting, since the header may stand in either of them
        // but must appear once in total.
        std::string text = entry_texts[0] + entry_texts[1];
        std::size_t count = 0;
        for (std::size_t at = text.find("PROC_HEADER_SDM_COMMAND"); at != std::string::npos;
             at = text.find("PROC_HEADER_SDM_COMMAND", at + 1))
            ++count;
        EXPECT_EQ(count, 1u);

        const std::string program = program_of(engine, data, api, entry_texts);
        std::vector<std::uint8_t> image;
        std::string report;
        // The compiler returns 0 on success; the report and the full program are printed on
        // failure because the text exists nowhere else by then.
        EXPECT_EQ(jbc2_compile_text(program, "engine.jam", true, &image, &report), 0) << report << "\n" << program;
        EXPECT_TRUE(stapl.str().empty());  // nothing reaches the output during setup
    }
    // The engine's end removes what no generation consumed.
    EXPECT_TRUE(new_temp_files().empty());
}

// Every procedure of the shipped database, as the object of a key with and
// without the element's data (the test device's key, which attaches no
// bitstream), gives STAPL text that compiles.
TEST_F(UniEngineTest, EveryDatabaseProcedureCompiles)
{
    // A set, because several database keys can name the same procedure and each needs testing just
    // once.
    std::set<std::string> procedures;
    {
        std::istringstream db(read_file(std::string(PGM_SOURCE_DATA_DIR) + "/devdb/pgmalgo_db.txt"));
        std::string line;
        while (std::getline(db, line)) {
            std::istringstream fields(line);
            std::string key, mask, flags, procedure;
            // Blank lines, lines starting with # and lines with fewer than four fields are passed
            // over; only the fourth field is kept.
            if (line.empty() || line[0] == '#' || !(fields >> key >> mask >> flags >> procedure)) continue;
            procedures.insert(procedure);
        }
    }
    // Without this a database that was not read would leave the set empty, and the loop below
    // would pass without testing anything.
    ASSERT_GE(procedures.size(), 10u);
    // Each engine below creates a single element, which has position 0, so it always gets the test
    // key whatever device or file it has.
    cfg_set_int_value("pgm_uni_engine_test_device_pos", 0);
    for (const std::string& procedure : procedures) {
        for (const char* flags : {"0x00000000", "0x40000000"}) {
            pgmalgo_test_set_database_text(std::string("GENERIC:TEST:RUN 0x001 ") + flags + " " + procedure + "\n");
            // Each round starts with an empty name table, so its program does not depend on the
            // procedures tried before.
            PGMALGO_DYN_JSTR::get_instance().clear_jstr();
            // A key programming writes the element's key data, which the
            // engine attaches from the key file; without it the setup fails.
            static const std::uint8_t key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
            if (procedure == "key_program") {
                PGMIO_JTAG_UNI_ENGINE keyless("");
                // Creating the element succeeds even without key data; the lack of it is noticed
                // only when the setup generates the procedure.
                ASSERT_NE(keyless.create_pgmalgo_element(element("SKL94"), 0x87, false), nullptr);
                std::ostringstream refused;
                EXPECT_FALSE(keyless.jam2_setup(refused, 1, true)) << flags;
                // The refused setup may already have taken names from the shared table, so it is
                // emptied again for the real run.
                PGMALGO_DYN_JSTR::get_instance().clear_jstr();
            }
            PGMIO_JTAG_UNI_ENGINE engine("");
            PGMALGO_ELEMENT* algo = engine.create_pgmalgo_element(element("SKL94"), 0x87, false);
            ASSERT_NE(algo, nullptr);
            // Set between creation and setup, since the setup is what writes the data out. The
            // array is static, so the bytes outlive the engine.
            if (procedure == "key_program") algo->set_key_bv_and_size(key, sizeof key);
            std::ostringstream out;
            ASSERT_TRUE(engine.jam2_setup(out, 1, true)) << procedure;
            std::vector<std::string> texts;
            // One element with one key gives no children, so the text of each entry can be used
            // without a filter.
            for (const auto& entry : engine.get_jam_elements()) texts.push_back(read_file(entry.m_file));
            const std::string program =
                program_of(engine, read_file(engine.get_data_file()), read_file(engine.get_api_file()), texts);
            std::vector<std::uint8_t> image;
            std::string report;
            EXPECT_EQ(jbc2_compile_text(program, "p.jam", true, &image, &report), 0)
                << procedure << " " << flags << "\n"
                << report << "\n"
                << program;
        }
    }
}

TEST_F(UniEngineTest, AFailingObjectFailsTheSetupAndLeavesNoFile)
{
    PGMALGO_SCRIPT fail;
    fail.fail = true;
    // The script is tied to the VERIFY key. PROGRAM comes before it in key order and succeeds, so
    // one entry exists when the failure happens.
    pgmalgo_test_set_script("SKELAN:CONFIG:VERIFY", fail);
    {
        PGMIO_JTAG_UNI_ENGINE engine("");
        ASSERT_NE(engine.create_pgmalgo_element(element("SKL94", "a.sof"), 0x87, false), nullptr);
        std::ostringstream out;
        EXPECT_FALSE(engine.jam2_setup(out, 1, true));
        EXPECT_EQ(engine.get_jam_elements().size(), 1u);  // the entries made until then stay
    }
    // Checked after the engine's scope has closed, so the files of the entry that did succeed must
    // be gone as well.
    EXPECT_TRUE(new_temp_files().empty());
}

// Having nothing to write counts as success, and the empty file names tell the caller that no file
// was made.
TEST_F(UniEngineTest, NoApisWriteNothing)
{
    PGMIO_JTAG_UNI_ENGINE engine("");
    EXPECT_TRUE(engine.jam2_setup_files());
    EXPECT_TRUE(engine.get_data_file().empty());
    EXPECT_TRUE(engine.get_api_file().empty());
}

// The engine's array forms, compiled and read back as the declared bits.
TEST_F(UniEngineTest, ArraysCompileInEveryForm)
{
    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 random(7);
    struct CASE {
        std::uint32_t bits;
        // This chooses the test data, a short repeating pattern or random bytes; the next field is
        // the switch handed to the engine.
        bool compressible;
        bool compress;
        const char* ending;
    } cases[] = {
        {1016, false, true, "\n;\n"}, {1017, false, true, ";\n\n"}, {8000, true, true, ";\n\n"},
        {8000, false, true, ";\n\n"}, {37, false, false, ";\n\n"},  {20000, true, false, ";\n\n"},
    };
    for (const CASE& c : cases) {
        // Rounds up to whole bytes: 37 bits take 5 bytes, 1016 take exactly 127, and 1017 already
        // need 128.
        std::vector<std::uint8_t> bytes((c.bits + 7) / 8);
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = c.compressible ? std::uint8_t(i % 3) : random();
        std::ostringstream out;
        PGMIO_JTAG_UNI_ENGINE engine("");
        engine.set_output_stream(&out, 1, c.compress);
        engine.jam2_apl_write_buffer("ARR", bytes.data(), c.bits);
        const std::string text = out.str();
        const std::string tail = text.substr(text.size() - std::min<std::size_t>(text.size(), 3));
        // The 1016-bit array ends with a single line break after the semicolon, while the others
        // are followed by a blank line. One bit more, 1017, is enough to change this.
        if (c.bits == 1016) {
            EXPECT_EQ(text.substr(text.size() - 2), ";\n");
            EXPECT_NE(text.substr(text.size() - 3), ";\n\n");
        } else {
            EXPECT_EQ(tail.substr(tail.size() - 3), ";\n\n") << c.bits;
        }
        // The sign @ starts compressed data in STAPL. Random data with compression switched on is
        // not tied to a form here; that it compiles is enough.
        if (c.compressible && c.compress) {
            EXPECT_NE(text.find("] = @\n"), std::string::npos);
        }
        if (!c.compress) {
            // With compression off the data must be in hexadecimal, which STAPL marks with $, even
            // for the pattern that would compress well.
            EXPECT_NE(text.find("] = $\n"), std::string::npos);
        }
        // The smallest program that can hold the array: a data block and an empty procedure that
        // uses it, so a compile error points to the array text.
        const std::string program = "ACTION RUN = P;\nDATA D;\n" + text + "ENDDATA;\nPROCEDURE P USES D;\nENDPROC;\n";
        std::vector<std::uint8_t> image;
        std::string report;
        EXPECT_EQ(jbc2_compile_text(program, "a.jam", true, &image, &report), 0) << report << c.bits;
    }
}

// An array without data (a flash whose image is not attached) is written as
// zeros of its full length in every form, as the same zero bytes give.
TEST_F(UniEngineTest, ArraysWithoutDataAreZeros)
{
    // A short and a long array, each with compression on and off, to cover the null case for both
    // settings.
    for (const auto& [bits, compress] : {std::pair{40u, true}, std::pair{40u, false}, std::pair{20000u, true},
                                         std::pair{20000u, false}}) {
        std::ostringstream none, zeros;
        // Two engines with separate streams, so that neither output can depend on what the other
        // call wrote.
        PGMIO_JTAG_UNI_ENGINE a(""), b("");
        a.set_output_stream(&none, 1, compress);
        b.set_output_stream(&zeros, 1, compress);
        a.jam2_apl_write_buffer("ARR", nullptr, bits);
        const std::vector<std::uint8_t> bytes((bits + 7) / 8, 0);
        b.jam2_apl_write_buffer("ARR", bytes.data(), bits);
        // Comparing the whole text covers the declared length, the chosen form and the ending at
        // once.
        EXPECT_EQ(none.str(), zeros.str()) << bits << compress;
    }
}

}  // namespace
