// The non-JTAG provisioning bitstream builder (inputs, checks, the action
// lists and the file) and the PUF data input files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "core_fileio.h"
#include "core_settings.h"
#include "pgm_test_support.h"
#include "pgm_key_release_recorder.h"
#include "pgmio_key_buffer.h"
#include "pgmio_prov_bitstream_builder_export.h"
#include "pgmio_puf_file_export.h"
#include "pgmio_security_export.h"
#include "prog_bitassembler.h"
#include "prog_devices.h"

namespace {

using PGM_TEST::MessageCapture;
using PGM_TEST::TempDir;
using BYTES = std::vector<uint8_t>;

// Least significant byte first, as the key and certificate files of these tests store their
// numbers: le(48) gives the bytes 30 00 00 00. The cast keeps just the low byte of each shifted
// value.
std::string le(uint32_t v)
{
    std::string out;
    for (unsigned i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i));
    return out;
}

// Reverse of le() at a byte offset. Each byte is widened to uint32_t before the shift, so a top
// byte of 0x80 or more never shifts into the sign bit of an int. There is no bounds check: the
// four bytes from the offset on must exist.
uint32_t word(const BYTES& b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// The data of an action, its own or held by the builder.
BYTES payload(const PGMIO_PROV_ACTION& a)
{
    return BYTES(a.bytes(), a.bytes() + a.size());
}

// A file that cannot be opened reads as an empty string, so a caller that needs the file to exist
// has to assert the write first.
std::string read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A FUSE compact certificate: header, then the kind at byte 24 and the
// counter value at byte 28 (kind 0 cancel owner key, 1 PTS, 2-5 SVN 0-3).
std::string fuse_cert(uint32_t kind, uint32_t counter)
{
    // 8 zero bytes, the kind, the counter and 8 filler bytes make 24 bytes of content. With the 16
    // header bytes before it the kind lands at 16 + 8 = 24, the counter at 28, and the size word
    // holds 40, the length of the whole certificate. The last header word, 5, is what makes it a
    // FUSE certificate; the refusal cases below use other values there.
    const std::string content = std::string(8, '\0') + le(kind) + le(counter) + std::string(8, '\x5A');
    return le(0x25D04E7F) + le(uint32_t(16 + content.size())) + le(0) + le(5) + content;
}

// Gives each test a builder without inputs, a private folder, captured messages and a small
// assembler whose output is easy to predict. The builder comes from a static accessor and outlives
// the fixture object, so inputs, callbacks and settings are undone at both ends and no test sees
// what another one left.
class ProvBuilder : public ::testing::Test {
protected:
    void SetUp() override
    {
        b = PGMIO_PROVISION_BITSTREAM_BUILDER::builder();
        b->reset();
        // Replies with two blocks, "DPB0" and one byte holding the length of list A, so a
        // bitstream with two list A actions is the five bytes "DPB0" 02. It also counts the calls
        // and keeps the settings text, which lets a test show that a refused request never got
        // this far.
        b->set_assembler([this](const PGMIO_PROV_ASSEMBLY& request) {
            ++m_assembled;
            m_request_settings = request.settings;
            return std::vector<BYTES>{{'D', 'P', 'B', '0'}, BYTES(1, uint8_t(request.list_a->size()))};
        });
        cfg_set_value("pgmio_prov_any_vab_family", "on");
    }
    void TearDown() override
    {
        b->reset();
        // The assembler set in SetUp captures this fixture object. Leaving it in the builder would
        // let a later write call into a destroyed object.
        b->set_assembler(nullptr);
        b->set_ordering_lookup(nullptr);
        cfg_remove_value("pgmio_prov_any_vab_family");
        cfg_remove_value("pgmio_prov_allow_bek_files");
    }
    std::string bky(const std::string& name, uint8_t seed)
    {
        // Tag, length word and 48 key bytes counting up from the seed. The seed alone decides the
        // key: seed 1 gives 1 to 48, and two files with the same seed hold the same key under
        // different names, which the duplicate check relies on.
        std::string key = "BKY1" + le(48);
        for (int i = 0; i < 48; ++i) key += char(seed + i);
        return m_dir.write(name, key);
    }
    std::string cert(const std::string& name, uint32_t kind, uint32_t counter)
    {
        return m_dir.write(name, fuse_cert(kind, counter));
    }
    // The counter values of the certificate actions of list A, in order.
    std::vector<uint32_t> cert_counters() const
    {
        std::vector<uint32_t> out;
        // The data of action 11 is a 4-byte word followed by the whole certificate, so the counter
        // at byte 28 of the file is found at byte 32 here.
        for (const PGMIO_PROV_ACTION& a : b->get_actions_a())
            if (a.code == 11) out.push_back(word(a.data, 4 + 28));
        return out;
    }
    std::vector<uint32_t> codes(const std::vector<PGMIO_PROV_ACTION>& list) const
    {
        std::vector<uint32_t> out;
        for (const PGMIO_PROV_ACTION& a : list) out.push_back(a.code);
        return out;
    }
    // One path for all outputs of a test: a later write replaces the earlier file, and a test that
    // checks that nothing was written has to remove the old file first.
    std::string out() const { return m_dir.file("p.rbf"); }

    PGMIO_PROVISION_BITSTREAM_BUILDER* b = nullptr;
    TempDir m_dir;
    MessageCapture m_messages;
    unsigned m_assembled = 0;
    std::string m_request_settings;
};

TEST_F(ProvBuilder, DevicesThatCanBeProvisioned)
{
    struct CASE {
        const char* name;
        bool any_family;
        bool ok;
        const char* text;
    };
    const CASE cases[] = {
        {"", true, false, "Missing device name, please specify using helper_device option."},
        {"GRC82", false, true, ""},  // family 23 with authenticated boot
        {"VNC57", true, false, "The device \"VNC57\" is not supported."},  // no authenticated boot
        {"NOPE1", true, false, "The device \"NOPE1\" is not supported."},
        {"SKL94", false, false, "The device \"SKL94\" is not supported."},  // family 64 only by the setting
        {"SKL94", true, true, ""},
    };
    for (const CASE& c : cases) {
        m_messages.clear();
        // Replaces the value from SetUp for this case alone. The two SKL94 rows differ in nothing
        // else, so they show that the setting decides; GRC82 is accepted with it off.
        cfg_set_value("pgmio_prov_any_vab_family", c.any_family ? "on" : "off");
        EXPECT_EQ(c.ok, b->set_device(c.name)) << c.name;
        if (!c.ok) {
            // A missing name and an unsupported device share this message number, so the text has
            // to be compared as well to tell them apart.
            EXPECT_TRUE(m_messages.has_id(22134)) << c.name;
            EXPECT_NE(m_messages.dump().find(c.text), std::string::npos) << m_messages.dump();
        }
    }
}

TEST_F(ProvBuilder, RootKeysInOrderAtMostThree)
{
    ASSERT_TRUE(b->set_device("SKL94"));
    // Four are refused before any is read (none of them exists).
    EXPECT_FALSE(b->add_bky_files({"a.bky", "b.bky", "c.bky", "d.bky"}));
    EXPECT_TRUE(m_messages.has_id(22079)) << m_messages.dump();
    EXPECT_NE(m_messages.dump().find("maximum of 3 allowed"), std::string::npos);
    const std::string k1 = bky("k1.bky", 1), k2 = bky("k2.bky", 60), k3 = bky("k3.bky", 120);
    ASSERT_TRUE(b->add_bky_files({k1, k2, k3})) << m_messages.dump();
    b->set_efuse_write_disable(true);
    ASSERT_TRUE(b->write_bitstream(out())) << m_messages.dump();
    // The write disable request becomes action 1732, which carries no data and goes ahead of the
    // keys. The three keys share the single action 39.
    EXPECT_EQ(codes(b->get_actions_a()), (std::vector<uint32_t>{1732, 39}));
    const BYTES& keys = b->get_actions_a()[1].data;
    // A 4-byte tag and a 4-byte word, then 48 bytes for each key: 8 + 144 = 152 for three keys.
    ASSERT_EQ(keys.size(), 8u + 3 * 48);
    EXPECT_EQ(std::string(keys.begin(), keys.begin() + 4), "FuSe");
    // Bits 8 and up hold the number of keys less one: 2 for three keys, giving 0x80000202, and 0
    // for the single key further down, giving 0x80000002. Bit 31 is set because no non-volatile
    // key was asked for.
    EXPECT_EQ(word(keys, 4), 0x80000002u | (2u << 8));
    EXPECT_EQ(keys[8], 1);
    EXPECT_EQ(keys[8 + 48], 60);
    // Last byte of the third key: seed 120 plus 47 is 167. With the two first-byte checks above it
    // proves that the keys keep the order in which the files were given.
    EXPECT_EQ(keys[8 + 96 + 47], 120 + 47);
    EXPECT_TRUE(b->get_actions_a()[0].data.empty());
    // The file is the assembler's blocks, owner-only.
    EXPECT_EQ(read(out()), std::string("DPB0\x02", 5));
    struct stat st {};
    ASSERT_EQ(0, ::stat(out().c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777u);

    // The same key twice: the second names both files; the first stays.
    m_messages.clear();
    const std::string same = bky("same.bky", 1);
    // Both files were written with seed 1, so the keys are equal although the names differ. The
    // comparison is on the key and not on the path.
    EXPECT_FALSE(b->add_bky_files({k1, same}));
    EXPECT_TRUE(m_messages.has_id(22095));
    EXPECT_NE(m_messages.dump().find(same), std::string::npos);
    EXPECT_NE(m_messages.dump().find(k1), std::string::npos);
    ASSERT_TRUE(b->write_bitstream(out()));
    // 56 bytes mean one key. The refused call has already replaced the three earlier keys and
    // keeps the one it read before the duplicate, so a caller that sees false cannot count on the
    // old set still being there. The action is taken from the back because 1732 still stands in
    // front of it.
    EXPECT_EQ(b->get_actions_a().back().data.size(), 8u + 48);
    EXPECT_EQ(word(b->get_actions_a().back().data, 4), 0x80000002u);

    // Files that are not root-key files, each refused with its cause.
    const std::string folder = m_dir.file("d.bky");
    // The folder carries the right extension on purpose: it passes the name check and is refused
    // for what it is.
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    // Each content case breaks one thing. "short" is consistent in itself but its key has 47
    // bytes, "cut" promises 48 bytes and holds 10, and "foreign" has the right sizes under another
    // tag.
    const struct {
        std::string file;
        const char* cause;
    } bad_files[] = {
        {m_dir.file("none.bky"), "does not exists"},
        {m_dir.write("k.txt", "BKY1"), "File extension does not match."},
        {m_dir.write("short.bky", "BKY1" + le(47) + std::string(47, 'x')), "not 48 bytes"},
        {m_dir.write("cut.bky", "BKY1" + le(48) + std::string(10, 'x')), "The file holds no root key."},
        {m_dir.write("foreign.bky", "BEK1" + le(48) + std::string(48, 'x')), "The file holds no root key."},
        {folder, "The file cannot be read: it is a folder, not a regular file."},
    };
    for (const auto& bad : bad_files) {
        m_messages.clear();
        EXPECT_FALSE(b->add_bky_files({bad.file})) << bad.file;
        // Exactly one error for each refused file, so the user sees the cause and no follow-up
        // messages.
        EXPECT_EQ(m_messages.count(MSG_KIND::ERROR), 1u) << m_messages.dump();
        EXPECT_NE(m_messages.dump().find(bad.cause), std::string::npos) << m_messages.dump();
    }
}

TEST_F(ProvBuilder, CertificatesByKindAndCounter)
{
    ASSERT_TRUE(b->set_device("SKL94"));
    // PTS 5 twice: the second is ignored with a warning.
    ASSERT_TRUE(b->add_ccert_files({cert("p5.ccert", 1, 5), cert("p5b.ccert", 1, 5)}));
    EXPECT_TRUE(m_messages.has_id(22101));
    EXPECT_NE(m_messages.dump().find("PTS Counter"), std::string::npos) << m_messages.dump();
    ASSERT_TRUE(b->write_bitstream(out()));
    // One certificate remains of the two with counter 5. A duplicate here is dropped and the call
    // still succeeds, unlike a duplicate root key, which makes its call fail.
    EXPECT_EQ(cert_counters(), (std::vector<uint32_t>{5}));

    // Counter values by ascending unsigned value; kinds in their order:
    // cancel certificates first, then PTS, then SVN 0 to 3.
    ASSERT_TRUE(b->add_ccert_files({cert("s1.ccert", 3, 9), cert("p7.ccert", 1, 7), cert("c.ccert", 0, 100),
                                    cert("p2.ccert", 1, 2), cert("pm.ccert", 1, 0xFFFFFFFF), cert("s0.ccert", 2, 1)}));
    ASSERT_TRUE(b->write_bitstream(out()));
    // Kind 0 gives 100, kind 1 gives 2, 7 and 0xFFFFFFFF, kind 2 gives 1 and kind 3 gives 9. A
    // signed comparison would read 0xFFFFFFFF as -1 and put it before 2. The counter 5 of the
    // first call is gone, so a new call replaces the certificates of the one before.
    EXPECT_EQ(cert_counters(), (std::vector<uint32_t>{100, 2, 7, 0xFFFFFFFF, 1, 9}));
    const BYTES& first = b->get_actions_a().front().data;
    EXPECT_EQ(word(first, 0), 0x80000000u);
    // 4 + 40 = 44 bytes: the certificate goes in whole, header included, behind the leading word.
    // The arguments of fuse_cert() do not change its length.
    EXPECT_EQ(first.size(), 4u + fuse_cert(0, 0).size());

    // Refusals, each with its text.
    const std::string folder = m_dir.file("d.ccert"), fifo = m_dir.file("f.ccert");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    // A plain open of a FIFO for reading waits until some process opens it for writing. Nobody
    // does here, so a reader that opened the file before looking at its type would hang this test
    // and not merely fail it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct CASE {
        std::string file;
        const char* text;
    };
    // The cases reach different checks in the reader. Type word 3 is refused as a type, while type
    // word 2 gets past that and fails on its content. Kind 9 lies outside 0 to 5. Cutting at 30
    // bytes ends the file inside the counter, which takes bytes 28 to 31. The last file is 2^20 +
    // 8 = 1048584 bytes, the number its message must show.
    const CASE cases[] = {
        {m_dir.write("e.ccert", ""), "The file is empty."},
        {m_dir.write("t.ccert", le(0x25D04E7F) + le(32) + le(0) + le(3) + std::string(16, '\0')),
         "Not supported compacrt certificate type."},
        {cert("k.ccert", 9, 1), "Invalid FUSE subtype found."},
        {m_dir.write("short.ccert", fuse_cert(1, 3).substr(0, 30)), "The counter value is missing."},
        {m_dir.write("aes.ccert", le(0x25D04E7F) + le(28) + le(0) + le(2) + std::string(12, '\x01')),
         "File is corrupted."},
        {m_dir.write("c.txt", fuse_cert(1, 1)), "File extension does not match."},
        // Files that are not read say why, not that they are empty.
        {folder, "The file cannot be read: it is a folder, not a regular file."},
        {fifo, "The file cannot be read: it is a FIFO, not a regular file."},
        {m_dir.write("big.ccert", std::string((1u << 20) + 8, '\0')), "The file cannot be read: it is 1048584 bytes"},
    };
    for (const CASE& c : cases) {
        m_messages.clear();
        EXPECT_FALSE(b->add_ccert_files({c.file})) << c.file;
        EXPECT_NE(m_messages.dump().find(c.text), std::string::npos) << m_messages.dump();
    }
}

TEST_F(ProvBuilder, EncryptionKeyByStorage)
{
    ASSERT_TRUE(b->set_device("SKL94"));
    const uint8_t salt[16] = {1};
    const BYTES key(32, 0xA5);
    const std::string bek = m_dir.file("k.bek");
    ASSERT_TRUE(BITASM_MGR::write_bek_file(bek, "pass", key, salt));
    // Off unless the installation allows key files.
    EXPECT_FALSE(b->add_bek_file(bek, "pass"));
    EXPECT_FALSE(b->set_security_key_storage("BBRAM"));
    EXPECT_TRUE(m_messages.has_id(22460));
    // The same file and pass phrase were refused just before, so from here on a refusal has
    // another cause. TearDown removes the setting.
    cfg_set_value("pgmio_prov_allow_bek_files", "on");
    m_messages.clear();
    EXPECT_FALSE(b->add_bek_file(bek, "wrong"));
    EXPECT_TRUE(m_messages.has_id(21589));
    ASSERT_TRUE(b->add_bek_file(bek, "pass"));
    // The key is accepted without a storage and the gap is found only when the bitstream is
    // written. Key and storage can therefore be given in either order, as long as both are there
    // before the write.
    EXPECT_FALSE(b->write_bitstream(out()));
    EXPECT_NE(m_messages.dump().find("Missing key storage for encryption key"), std::string::npos);
    EXPECT_FALSE(b->set_security_key_storage("flash"));
    EXPECT_TRUE(m_messages.has_id(21591));

    ASSERT_TRUE(b->set_security_key_storage("bbram"));
    ASSERT_TRUE(b->write_bitstream(out()));
    EXPECT_TRUE(b->get_actions_a().empty());
    // For BBRAM the data of action 40 is the bare key, without tag or word. It is read through
    // payload() because the builder may hold the bytes itself and not in the data member.
    ASSERT_EQ(codes(b->get_actions_b()), (std::vector<uint32_t>{40}));
    EXPECT_EQ(payload(b->get_actions_b()[0]), key);

    // Replaces the BBRAM choice and keeps the key already loaded, so the same builder can write
    // again with other options and the lists are built anew.
    ASSERT_TRUE(b->set_security_key_storage("eFuses"));
    b->set_enable_service_root_key(true);
    b->set_non_volatile_key(true);
    ASSERT_TRUE(b->write_bitstream(out()));
    ASSERT_EQ(codes(b->get_actions_b()), (std::vector<uint32_t>{36, 125}));
    const BYTES efuse = payload(b->get_actions_b()[0]);
    // In eFuses the key gets the 8-byte head of tag and word: 32 + 8 = 40 bytes. The tag
    // 0x65537546, stored low byte first, reads "FuSe".
    ASSERT_EQ(efuse.size(), key.size() + 8);
    EXPECT_EQ(word(efuse, 0), 0x65537546u);
    EXPECT_EQ(word(efuse, 4), 0u);  // non-volatile: bit 31 clear
    EXPECT_EQ(BYTES(efuse.begin() + 8, efuse.end()), key);
    // The service root key action has no tag, just the word with the storage bit, so it is zero
    // for a non-volatile key.
    EXPECT_EQ(word(b->get_actions_b()[1].data, 0), 0u);
    // The key file is never named in the output file by its key bytes.
    EXPECT_EQ(read(out()).find(std::string(key.begin(), key.end())), std::string::npos);
}

TEST_F(ProvBuilder, FuseFileRowsOptionsAndUserFuses)
{
    const std::string fuse = m_dir.write("f.fuse", "dis_jtag = Blown\nuser_fuses = 0x0123456789ABCDEF\n");
    m_messages.clear();
    // The fuse fields are looked up for the family of the chosen device, so set_device() has to
    // come first.
    EXPECT_FALSE(b->add_fuse_file(fuse));  // no device yet
    EXPECT_NE(m_messages.dump().find("Device family not specified."), std::string::npos);
    ASSERT_TRUE(b->set_device("SKL94"));
    // By default the security options go as their option word and the
    // user fuses as their area; with the fuse settings both go as rows.
    for (bool as_rows : {false, true}) {
        cfg_set_value("pgmio_fuse_program_security_options", as_rows ? "on" : "off");
        cfg_set_value("pgmio_fuse_program_user_fuses", as_rows ? "on" : "off");
        ASSERT_TRUE(b->add_fuse_file(fuse)) << m_messages.dump();
        for (bool non_volatile : {false, true}) {
            SCOPED_TRACE(std::to_string(as_rows) + std::to_string(non_volatile));
            b->set_non_volatile_key(non_volatile);
            ASSERT_TRUE(b->write_bitstream(out())) << m_messages.dump();
            // The choice shows twice: in the code of the row actions, 33 for non-volatile and 34
            // otherwise, and in bit 31 of the words that v is compared with, which is set when the
            // key is not non-volatile.
            const uint32_t row_code = non_volatile ? 33 : 34, v = non_volatile ? 0 : 0x80000000u;
            // These pointers lead into the builder's own list, so they are collected again after
            // each write and must not be used after the next one.
            std::vector<const PGMIO_PROV_ACTION*> rows;
            const PGMIO_PROV_ACTION* user = nullptr;
            const PGMIO_PROV_ACTION* options = nullptr;
            for (const PGMIO_PROV_ACTION& a : b->get_actions_a()) {
                if (a.code == row_code) rows.push_back(&a);
                if (a.code == 44) user = &a;
                if (a.code == 43) options = &a;
                // The two row codes exclude each other: a bitstream must not mix volatile and
                // non-volatile rows.
                EXPECT_NE(a.code, non_volatile ? 34u : 33u);
            }
            ASSERT_NE(user, nullptr);
            ASSERT_EQ(user->data.size(), 8u + 2 * 4);
            EXPECT_EQ(word(user->data, 0), 0x55736572u);
            // The second byte is the number of rows, 2, so the word is 0x80000200 or 0x200. The
            // root key word is different: it holds its count less one.
            EXPECT_EQ(word(user->data, 4), v | (2u << 8) | 0u);
            // The low half of the value comes first: 0x89ABCDEF at byte 8 and 0x01234567 at byte
            // 12.
            EXPECT_EQ(uint64_t(word(user->data, 12)) << 32 | word(user->data, 8), 0x0123456789ABCDEFull);
            if (!as_rows) {
                EXPECT_TRUE(rows.empty());  // no row has a write mask
                ASSERT_NE(options, nullptr);
                ASSERT_EQ(options->data.size(), 4u);
                EXPECT_EQ(word(options->data, 0) & 0x80000000u, v);
                // The word carries option bits below bit 31. They must not be empty, since the
                // file blows dis_jtag.
                EXPECT_NE(word(options->data, 0) & 0x7FFFFFFFu, 0u);
                continue;
            }
            // Rows with a write mask: user fuse rows 0 and 1 of bank 0 and the
            // JTAG row 16 of bank 1 (a bank that starts at row 16).
            EXPECT_EQ(options, nullptr);
            ASSERT_EQ(rows.size(), 3u);
            EXPECT_EQ(std::string(rows[0]->data.begin(), rows[0]->data.begin() + 4), "FuSe");
            // The row address is ((bank << 6) | row) << 5. Bank 0 row 0 gives 0, row 1 gives 0x20,
            // and bank 1 row 16 gives 80 << 5 = 0xA00. The row value follows at byte 8.
            EXPECT_EQ(word(rows[0]->data, 4), ((0u << 6) | 0u) << 5);
            EXPECT_EQ(word(rows[1]->data, 4), ((0u << 6) | 1u) << 5);
            EXPECT_EQ(word(rows[2]->data, 4), ((1u << 6) | 16u) << 5);
            EXPECT_EQ(word(rows[2]->data, 8), 0xFu);  // Blown: the four bits of the field
            // The user fuses: the same words as their rows.
            EXPECT_EQ(word(user->data, 8), word(rows[0]->data, 8));
            EXPECT_EQ(word(user->data, 12), word(rows[1]->data, 8));
        }
    }
    // These two settings belong to this test alone; TearDown does not remove them.
    cfg_remove_value("pgmio_fuse_program_security_options");
    cfg_remove_value("pgmio_fuse_program_user_fuses");
}

TEST_F(ProvBuilder, RequirementsOutputAndReset)
{
    struct CASE {
        const char* name;
        std::string output;
        bool device;
        const char* text;
    };
    // The third case has a device and no option, yet the complaint is about the extension, so the
    // output name is checked before the options are counted.
    const CASE cases[] = {
        {"no device", out(), false, "Not device specified."},
        {"nothing to do", out(), true, "Please specify at least one option."},
        {"not a raw binary file", m_dir.file("p.bin"), true, "file contains an unsupported file extension."},
    };
    for (const CASE& c : cases) {
        b->reset();
        m_messages.clear();
        if (c.device) {
            ASSERT_TRUE(b->set_device("SKL94"));
        }
        EXPECT_FALSE(b->write_bitstream(c.output)) << c.name;
        EXPECT_NE(m_messages.dump().find(c.text), std::string::npos) << m_messages.dump();
        EXPECT_TRUE(b->get_actions_a().empty() && b->get_actions_b().empty()) << c.name;
    }
    // All three refusals came before the assembler was asked for anything.
    EXPECT_EQ(m_assembled, 0u);

    // A second output after reset holds only its own actions.
    ASSERT_TRUE(b->set_device("SKL94"));
    ASSERT_TRUE(b->add_bky_files({bky("a.bky", 3)}));
    ASSERT_TRUE(b->write_bitstream(out()));
    b->reset();
    ASSERT_TRUE(b->set_device("SKL94"));
    ASSERT_TRUE(b->add_ccert_files({cert("c.ccert", 0, 1)}));
    b->set_enable_service_root_key(true);
    ASSERT_TRUE(b->write_bitstream(out()));
    // Neither the root key action 39 nor its data survived the reset. List B holds the service
    // root key on its own, which needs no encryption key beside it.
    EXPECT_EQ(codes(b->get_actions_a()), (std::vector<uint32_t>{11}));
    EXPECT_EQ(codes(b->get_actions_b()), (std::vector<uint32_t>{125}));
    EXPECT_EQ(word(b->get_actions_b()[0].data, 0), 0x80000000u);

    // An assembler without blocks fails without a file.
    std::remove(out().c_str());
    // The inputs of the last successful write are still in place, so the missing blocks are the
    // one reason left for this write to fail. The old output was removed first, or the check for
    // no file would find it.
    b->set_assembler([](const PGMIO_PROV_ASSEMBLY&) { return std::vector<BYTES>(); });
    EXPECT_FALSE(b->write_bitstream(out()));
    EXPECT_FALSE(FIO_FILE_SYSTEM::exists(out()));
}

// The installation's assembler and ordering data: the file is the "dpb"
// block, which reads back to the settings and both action lists.
TEST_F(ProvBuilder, InstallationAssemblerFileReadsBack)
{
    // With null in both places the builder goes back to the assembler and lookup of the
    // installation. The count of the fixture's assembler must then stay 0, which is checked after
    // each write.
    b->set_assembler(nullptr);
    b->set_ordering_lookup(nullptr);
    cfg_set_value("pgmio_prov_any_vab_family", "off");
    cfg_set_value("pgmio_prov_allow_bek_files", "on");
    for (const char* setting : {"pgmio_fuse_program_security_options", "pgmio_fuse_program_user_fuses",
                                "pgmio_fuse_program_user_crc"})
        cfg_set_value(setting, "on");
    BYTES key(32);
    // 32 different bytes, A0 to BF, so a swapped or shifted key cannot compare equal.
    for (size_t i = 0; i < key.size(); ++i) key[i] = uint8_t(0xA0 + i);
    const uint8_t salt[16] = {1, 2, 3};
    const std::string bek = m_dir.file("k.bek");
    ASSERT_TRUE(BITASM_MGR::write_bek_file(bek, "pass", key, salt));
    const std::string fuse =
        m_dir.write("f.fuse", "dis_jtag = Blown\nuser_crc = Blown\nuser_fuses = 0x0123456789ABCDEF\n");
    const std::vector<std::string> certs = {cert("s1.ccert", 3, 9), cert("c.ccert", 0, 100), cert("p.ccert", 1, 7)};

    struct CASE {
        bool non_volatile;
        const char* storage;
        std::vector<uint32_t> list_a, list_b;
    };
    // Root keys, three fuse rows (user fuses 0 and 1, the JTAG row; the CRC
    // field goes as its own action), user fuses, CRC, then the certificates;
    // the key and the service root key in list B.
    const CASE cases[] = {
        {false, "BBRAM", {39, 34, 34, 34, 44, 1728, 11, 11, 11}, {40, 125}},
        {true, "eFuses", {39, 33, 33, 33, 44, 1728, 11, 11, 11}, {36, 125}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.storage);
        b->reset();
        std::remove(out().c_str());
        ASSERT_TRUE(b->set_device("GRC82")) << m_messages.dump();
        ASSERT_TRUE(b->add_bky_files({bky("a.bky", 3), bky("b.bky", 90)}));
        ASSERT_TRUE(b->add_fuse_file(fuse)) << m_messages.dump();
        ASSERT_TRUE(b->add_ccert_files(certs));
        ASSERT_TRUE(b->add_bek_file(bek, "pass"));
        ASSERT_TRUE(b->set_security_key_storage(c.storage));
        b->set_enable_service_root_key(true);
        b->set_non_volatile_key(c.non_volatile);
        ASSERT_TRUE(b->write_bitstream(out())) << m_messages.dump();
        EXPECT_EQ(m_assembled, 0u);

        struct stat st {};
        ASSERT_EQ(0, ::stat(out().c_str(), &st));
        EXPECT_EQ(0600u, st.st_mode & 0777u);
        const std::string file = read(out());
        BITASM_DPB_CONTENT dpb;
        ASSERT_TRUE(BITASM_MGR::read_dpb_block(reinterpret_cast<const uint8_t*>(file.data()), file.size(), dpb));
        const uint32_t opn = PGMDEV_MGR::get_opn_enum(PGMDEV_MGR::get_possible_full_name("GRC82"));
        ASSERT_NE(opn, 0xFFFFFFFFu);
        char settings[64];
        // The settings carry the ordering number plus one, the same step that turns 5 into
        // 00000006 in the test of format_replacement_string(). The assertion above excludes
        // 0xFFFFFFFF, which stands for no number and would wrap to 0 here.
        std::snprintf(settings, sizeof settings, "OPN_ENUM=%08X|OPN_ENUM_REVISION=0", opn + 1);
        EXPECT_EQ(dpb.settings, settings);

        std::vector<uint32_t> got_a, got_b, counters;
        for (const auto& a : dpb.list_a) {
            got_a.push_back(a.code);
            if (a.code == 11) counters.push_back(word(a.data, 4 + 28));
        }
        for (const auto& a : dpb.list_b) got_b.push_back(a.code);
        // Fatal on purpose: the checks below pick actions by position, 0 for the root keys, 3 for
        // the JTAG row, 4 for the user fuses and 5 for the CRC, and would read the wrong data, or
        // past the end, in another list.
        ASSERT_EQ(got_a, c.list_a);
        ASSERT_EQ(got_b, c.list_b);
        const uint32_t v = c.non_volatile ? 0 : 0x80000000u;
        const BYTES& keys = dpb.list_a[0].data;
        ASSERT_EQ(keys.size(), 8u + 2 * 48);
        EXPECT_EQ(word(keys, 0), 0x65537546u);
        // Two keys, so the count field is 1: 0x80000102 for BBRAM and 0x102 for eFuses.
        EXPECT_EQ(word(keys, 4), v | 2u | (1u << 8));
        EXPECT_EQ(keys[8 + 48], 90);
        EXPECT_EQ(word(dpb.list_a[3].data, 4), ((1u << 6) | 16u) << 5);  // bank 1, row 16
        EXPECT_EQ(dpb.list_a[4].data.size(), 8u + 2 * 4);                // user fuses: two rows
        EXPECT_EQ(word(dpb.list_a[4].data, 4), v | (2u << 8));
        // The bytes of "FuSe" and then the storage word. Nothing but bit 31 can be set in it, so
        // its last byte is 80 or 00 and the others are zero.
        EXPECT_EQ(dpb.list_a[5].data, (BYTES{0x46, 0x75, 0x53, 0x65, 0, 0, 0, uint8_t(v >> 24)}));
        // Cancel owner key, then PTS, then SVN 1, whatever order they came in.
        EXPECT_EQ(counters, (std::vector<uint32_t>{100, 7, 9}));
        const BYTES& key_action = dpb.list_b[0].data;
        if (c.list_b[0] == 40) {
            EXPECT_EQ(key_action, key);
        } else {
            ASSERT_EQ(key_action.size(), key.size() + 8);
            EXPECT_EQ(word(key_action, 4), v);
            EXPECT_EQ(BYTES(key_action.begin() + 8, key_action.end()), key);
        }
        EXPECT_EQ(dpb.list_b[1].data, (BYTES{0, 0, 0, uint8_t(v >> 24)}));
    }

    // Refused before anything is written: an output that is not a raw binary
    // file, a device of another family.
    b->reset();
    m_messages.clear();
    ASSERT_TRUE(b->set_device("GRC82"));
    ASSERT_TRUE(b->add_bky_files({bky("a.bky", 3)}));
    EXPECT_FALSE(b->write_bitstream(m_dir.file("p.bin")));
    EXPECT_FALSE(FIO_FILE_SYSTEM::exists(m_dir.file("p.bin")));
    EXPECT_FALSE(b->set_device("VNC57"));
    EXPECT_TRUE(m_messages.has_id(22134)) << m_messages.dump();
    for (const char* setting : {"pgmio_fuse_program_security_options", "pgmio_fuse_program_user_fuses",
                                "pgmio_fuse_program_user_crc"})
        cfg_remove_value(setting);
}

TEST_F(ProvBuilder, KeyMaterialInLockedPages)
{
    cfg_set_value("pgmio_prov_allow_bek_files", "on");
    const BYTES key = {0xC3, 0x5E, 0x71, 0x9A, 0x0B, 0xD4, 0x26, 0xE8, 0x3F, 0x94, 0x4A, 0xB1, 0x17, 0x6C, 0xF0, 0x2D};
    const uint8_t salt[16] = {7};
    const std::string bek = m_dir.file("k.bek");
    ASSERT_TRUE(BITASM_MGR::write_bek_file(bek, "Xyzzy-42", key, salt));
    const std::string key_text(key.begin(), key.end());
    std::string key_hex;
    // The key is searched for both as raw bytes and as hex digits, since a message could print it
    // either way.
    for (uint8_t k : key) {
        char two[3];
        std::snprintf(two, sizeof two, "%02X", unsigned(k));
        key_hex += two;
    }

    PGM_TEST::KeyReleaseRecorder released;
    // Counting starts after the key file has been written, so the buffers used for writing it do
    // not add to the two expected below.
    PGM_TEST::KeyReleaseRecorder::reset();
    ASSERT_TRUE(b->set_device("SKL94"));
    ASSERT_TRUE(b->add_bek_file(bek, "Xyzzy-42"));
    ASSERT_TRUE(b->set_security_key_storage("eFuses"));
    ASSERT_TRUE(b->write_bitstream(out())) << m_messages.dump();
    // The builder holds the key until it is reset. The buffers have to be released before the
    // recorder is read.
    b->reset();
    // The key and the data of action 36: two buffers, zero when released.
    EXPECT_EQ(released.released(), 2);
    EXPECT_EQ(released.released_dirty(), 0);

    // Pages that cannot be locked: a message, no key, no file.
    std::remove(out().c_str());
    m_messages.clear();
    // Makes the locking of key pages fail and returns the former state, which is put back below so
    // that later tests can lock pages again.
    const bool was = pgmio_key_buffer_fail_locks(true);
    ASSERT_TRUE(b->set_device("SKL94"));
    EXPECT_FALSE(b->add_bek_file(bek, "Xyzzy-42"));
    EXPECT_TRUE(m_messages.has_id(22134)) << m_messages.dump();
    EXPECT_NE(m_messages.dump().find("locked memory"), std::string::npos);
    // If the storage is accepted the write has to fail; if it is refused the write is not tried.
    // In both cases no output may appear.
    EXPECT_FALSE(b->set_security_key_storage("BBRAM") && b->write_bitstream(out()));
    EXPECT_FALSE(FIO_FILE_SYSTEM::exists(out()));
    pgmio_key_buffer_fail_locks(was);

    // Neither the key nor the pass phrase reaches a message.
    for (const std::string& secret : {key_text, key_hex, std::string("Xyzzy-42")})
        EXPECT_EQ(m_messages.dump().find(secret), std::string::npos);
}

TEST_F(ProvBuilder, SettingsFromTheOrderingData)
{
    using B = PGMIO_PROVISION_BITSTREAM_BUILDER;
    // The 32-bit number is used when there is one, plus one and as eight hex digits. All ones in
    // the 64-bit value mean that it is absent.
    EXPECT_EQ(B::format_replacement_string(5, ~uint64_t{0}), "OPN_ENUM=00000006|OPN_ENUM_REVISION=0");
    // Without a 32-bit number the 64-bit value is used. Its low 32 bits, 0x23456789, appear as
    // they are, without the added one.
    EXPECT_EQ(B::format_replacement_string(0xFFFFFFFF, 0x123456789ull),
              "OPN_ENUM=23456789|OPN_ENUM0=000004|OPN_ENUM_REVISION=1");
    EXPECT_EQ(B::format_replacement_string(0xFFFFFFFF, ~uint64_t{0}), "");
    // The lookup is asked with the device name; its answer reaches the assembler.
    b->set_ordering_lookup([](const std::string& name, uint32_t& n, uint64_t& h) {
        // Any other name gives no number and so empty settings. The 00000011 expected below, 0x10
        // plus one, can only appear if the lookup got exactly "SKL94".
        n = name == "SKL94" ? 0x10u : 0xFFFFFFFFu;
        h = ~uint64_t{0};
    });
    ASSERT_TRUE(b->set_device("SKL94"));
    b->set_enable_service_root_key(true);
    ASSERT_TRUE(b->add_bky_files({bky("a.bky", 3)}));
    ASSERT_TRUE(b->write_bitstream(out()));
    EXPECT_EQ(m_request_settings, "OPN_ENUM=00000011|OPN_ENUM_REVISION=0");
}

// ---- PUF data input files ------------------------------------------------------

TEST(PufFiles, ActivationDataAndWrappedKeys)
{
    TempDir dir;
    struct CASE {
        size_t size;
        bool activation;
        bool key;
    };
    // Activation data is 1608 bytes exactly, with 1607 and 1609 as its neighbours. A wrapped key
    // is a multiple of 4 from 4 to 4096 bytes, so 6 and 4100 are refused, and 1608 = 4 * 402
    // passes as both kinds.
    const CASE cases[] = {{0, false, false},    {4, false, true},    {1607, false, false}, {1608, true, true},
                          {1609, false, false}, {4096, false, true}, {4100, false, false}, {6, false, false}};
    for (const CASE& c : cases) {
        std::string bytes(c.size, '\0');
        for (size_t i = 0; i < c.size; ++i) bytes[i] = char(i * 3);
        const std::string path = dir.write("f.puf", bytes);
        std::vector<uint8_t> read_back;
        std::string reason;
        EXPECT_EQ(c.activation, pgmio_read_puf_file(path, PGMIO_PUF_FILE_KIND::ACTIVATION, read_back, reason))
            << c.size;
        // The reason is empty on success and filled on failure, so a caller can show it without a
        // further check.
        EXPECT_EQ(c.activation, reason.empty()) << c.size;
        if (c.activation) {
            EXPECT_EQ(std::string(read_back.begin(), read_back.end()), bytes);
        }
        EXPECT_EQ(c.key, pgmio_read_puf_file(path, PGMIO_PUF_FILE_KIND::WRAPPED_KEY, read_back, reason)) << c.size;
        // Data a device gave back is written only when it is a file of the kind.
        for (const PGMIO_PUF_FILE_KIND kind : {PGMIO_PUF_FILE_KIND::ACTIVATION, PGMIO_PUF_FILE_KIND::WRAPPED_KEY}) {
            const bool good = kind == PGMIO_PUF_FILE_KIND::ACTIVATION ? c.activation : c.key;
            const std::string out = dir.file("out.bin");
            // Both kinds and all sizes use the same path. A file left by an accepted write would
            // otherwise look like the output of a refused one.
            std::remove(out.c_str());
            MessageCapture messages;
            EXPECT_EQ(good, pgmio_write_puf_file(out, kind, reinterpret_cast<const uint8_t*>(bytes.data()), c.size))
                << c.size;
            // One message for each call, whatever the result: 20397 when the file was written and
            // 20398 when it was refused. The capture is created inside the loop so that it holds
            // this call alone.
            ASSERT_EQ(1u, messages.messages().size()) << c.size;
            EXPECT_EQ(good ? 20397u : 20398u, messages.messages()[0].id) << c.size;
            std::ifstream in(out, std::ios::binary);
            // A refused write leaves no file, and a missing file reads as an empty string here.
            EXPECT_EQ(good ? bytes : std::string(),
                      std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
        }
    }
    std::vector<uint8_t> none;
    std::string reason;
    EXPECT_FALSE(pgmio_read_puf_file(dir.file("absent.puf"), PGMIO_PUF_FILE_KIND::ACTIVATION, none, reason));
    EXPECT_FALSE(reason.empty());
}

TEST(PufFiles, ActivationDataIsWrittenOwnerOnlyAndReadsBack)
{
    TempDir dir;
    MessageCapture messages;
    // Four bytes more than the 1608 of activation data. The read below returns just the first
    // 1608, so create_puf() leaves the tail out; with it the file would have the wrong size and be
    // refused.
    std::vector<uint8_t> block(1612);
    for (size_t i = 0; i < block.size(); ++i) block[i] = uint8_t(i * 11);
    const std::string path = dir.file("dev.puf");
    ASSERT_TRUE(PGMIO_COMPACT_CERT_WRITER::create_puf(path, block.data(), uint32_t(block.size()), false));
    struct stat st {};
    ASSERT_EQ(0, ::stat(path.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777u);
    std::vector<uint8_t> back;
    std::string reason;
    ASSERT_TRUE(pgmio_read_puf_file(path, PGMIO_PUF_FILE_KIND::ACTIVATION, back, reason)) << reason;
    EXPECT_EQ(back, std::vector<uint8_t>(block.begin(), block.begin() + 1608));
    // The activation data itself never reaches a message.
    EXPECT_EQ(messages.dump().find(std::string(block.begin() + 16, block.begin() + 24)), std::string::npos);
}

}  // namespace
