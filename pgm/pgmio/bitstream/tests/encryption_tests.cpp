// In-process encryption (checked by an independent OpenSSL decryption), the
// key-file encryption tool through the stand-in in tests/tools, the
// signing-key CRC and the certificate writer.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "bitstream_test_support.h"
#include "core_messages.h"
#include "bitstream_test_helpers.h"
#include "pgm_progio_fixtures.h"
#include "pgm_test_support.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_chain_services.h"
#include "pgmio_f2p_export.h"
#include "pgmio_process.h"

namespace {

using PGM_TEST::read_file;
void write_file(const std::string& path, const std::string& data)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

// A closing newline adds no empty line at the end, a last line without one is still kept, and
// empty text gives no lines.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// F_OK asks only whether the path exists, so the same check serves files and folders.
bool exists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

// Two lower-case digits per byte, high half first: 0x5C becomes "5c". This is the form openssl
// takes for -K and -iv.
std::string hex_of(const std::vector<uint8_t>& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) out += {digits[b >> 4], digits[b & 15]};
    return out;
}

// Byte i is seed + 7 * i modulo 256, so seed 2 gives 2, 9, 16 and so on. Different seeds keep
// neighbouring vectors apart when their bytes are joined. The caller owns the new vector.
PGMIO_BIT_VECTOR* pattern_vector(uint32_t n_bits, PGMIO_BIT_VECTOR_TYPE type, uint8_t seed)
{
    auto* bv = new PGMIO_BIT_VECTOR(n_bits, false, type);
    for (uint32_t i = 0; i < bv->get_byte_size(); ++i) bv->get_base_address()[i] = uint8_t(seed + 7 * i);
    return bv;
}

using BITSTREAM_TEST::OwnedList;
// Decrypts with the openssl command-line program (independent of the
// library's own cipher code path).
std::vector<uint8_t> openssl_decrypt(const std::string& cipher, const std::vector<uint8_t>& key,
                                     const std::vector<uint8_t>& iv, const std::vector<uint8_t>& data)
{
    PGMIO_PRIVATE_TEMP_DIR dir("enc_test_");
    const std::string in = dir.path() + "/in.bin", out = dir.path() + "/out.bin";
    write_file(in, std::string(data.begin(), data.end()));
    // -nopad makes openssl return every decrypted byte. Without it, CBC data would have its last
    // block checked for padding and shortened, and the comparison with the clear text would fail.
    const int rc = pgmio_run_process(
        {"openssl", "enc", "-d", "-" + cipher, "-K", hex_of(key), "-iv", hex_of(iv), "-nopad", "-in", in, "-out", out});
    // This does not stop the helper: a failed openssl run is reported here and the caller still
    // gets whatever was read.
    EXPECT_EQ(rc, 0);
    const std::string plain = read_file(out);
    return std::vector<uint8_t>(plain.begin(), plain.end());
}

// PATH leads to the stand-in tools while alive; the tool log is a file of a
// private folder.
class StubTools {
public:
    StubTools() : m_dir("stub_log_")
    {
        // The old value is copied at once, because the pointer from getenv may become invalid with
        // the setenv that follows.
        m_old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
        setenv("PATH", (std::string(PGM_TEST_SOURCE_DIR) + "/tools:" + m_old_path).c_str(), 1);
        m_log = m_dir.path() + "/bkcrypt.log";
        setenv("BKCRYPT_STUB_LOG", m_log.c_str(), 1);
        // Clears a failure mode that an earlier test or the outer environment may have set, so
        // each object starts with a tool that works.
        unsetenv("BKCRYPT_STUB_EXIT");
        unsetenv("BKCRYPT_STUB_OUTPUT");
    }
    ~StubTools()
    {
        setenv("PATH", m_old_path.c_str(), 1);
        unsetenv("BKCRYPT_STUB_LOG");
        unsetenv("BKCRYPT_STUB_EXIT");
        unsetenv("BKCRYPT_STUB_OUTPUT");
    }
    // Reads the file anew at each call, so a test has to call it after the run it wants to look
    // at.
    std::vector<std::string> log() const { return lines_of(read_file(m_log)); }
    const std::string& dir() const { return m_dir.path(); }

private:
    PGMIO_PRIVATE_TEMP_DIR m_dir;
    std::string m_old_path;
    std::string m_log;
};

// The value after "name=" in the log, first occurrence.
std::string logged(const std::vector<std::string>& log, const std::string& name)
{
    // The match is anchored at the line start and includes the "=", so asking for "key" finds
    // "key=..." but not "keymode=..." or "--keyfile=...".
    for (const std::string& line : log)
        if (line.rfind(name + "=", 0) == 0) return line.substr(name.size() + 1);
    return std::string();
}

// "/a/b/in.rbf" gives "/a/b". A path without a slash comes back whole, since rfind then returns
// npos.
std::string folder_of(const std::string& path)
{
    return path.substr(0, path.rfind('/'));
}

PGM_BKCRYPT_SECURITY_OPTS default_options()
{
    PGM_BKCRYPT_SECURITY_OPTS options{};
    // The other entries are zero. In the argument test the value 2 adds no argument, while 3 in
    // the same entry adds "--secure=3".
    options[10] = 2;
    return options;
}

}  // namespace

// ---------------------------------------------------------------------------
// In-process AES
// ---------------------------------------------------------------------------
TEST(Encryption, ListFormEncryptsTheCoreAndKeepsTheHeader)
{
    const std::vector<uint8_t> key(32, 0x5C), iv = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    OwnedList l;
    l.list = {pattern_vector(64, PGMIO_OPTION_FRAME, 1), pattern_vector(256, PGMIO_CORE_FRAME, 2),
              pattern_vector(64, PGMIO_POSTAMBLE, 3)};
    // The clear text the device must get back: core, postamble, 136 ones.
    std::vector<uint8_t> plain;
    // The clear bytes are copied before the call, because encrypt replaces the vectors in the
    // list.
    for (size_t i = 1; i < 3; ++i)
        plain.insert(plain.end(), l.list[i]->get_base_address(),
                     l.list[i]->get_base_address() + l.list[i]->get_byte_size());
    // 17 bytes of 0xFF are the 136 filler bits, which makes 32 + 8 + 17 = 57 bytes in all. CTR
    // works on a byte stream, so this need not be a multiple of 16.
    plain.insert(plain.end(), 17, 0xFF);
    const std::vector<uint8_t> option(l.list[0]->get_base_address(), l.list[0]->get_base_address() + 8);

    PGMIO_F2P::encrypt(PGMIO_AES_MODE_1, key.data(), 256, iv.data(), 128, l.list, false);
    // Three vectors become two: the option frame stays, and core and postamble are joined into one
    // encrypted core frame.
    ASSERT_EQ(l.list.size(), 2u);
    EXPECT_EQ(l.list[0]->get_type(), PGMIO_OPTION_FRAME);
    EXPECT_TRUE(l.list[0]->is_dev_cfg_encrypted_compressed() && l.list[0]->is_dev_cfg_encrypted_only());
    EXPECT_EQ(std::vector<uint8_t>(l.list[0]->get_base_address(), l.list[0]->get_base_address() + 8), option);
    const PGMIO_BIT_VECTOR* e = l.list[1];
    EXPECT_EQ(e->get_type(), PGMIO_CORE_FRAME);
    EXPECT_EQ(e->get_bit_size(), 256u + 64u + 136u);
    EXPECT_TRUE(e->is_encrypted_compressed() && e->is_encrypted_only() && e->is_dev_cfg_encrypted_only());
    EXPECT_FALSE(e->is_compressed_only());
    const std::vector<uint8_t> cipher(e->get_base_address(), e->get_base_address() + e->get_byte_size());
    EXPECT_NE(cipher, plain);
    EXPECT_EQ(openssl_decrypt("aes-256-ctr", key, iv, cipher), plain);
}

TEST(Encryption, FillerByModeAndCipherFailure)
{
    const std::vector<uint8_t> key(32, 0x11), iv(16, 0x22);
    // One row per mode and compression state, with the number of filler bits expected after the
    // 128 data bits. Mode 3 appears twice because its filler drops from 256 bits to 0 when the
    // data is compressed.
    struct CASE {
        PGMIO_AES_MODE mode;
        bool compressed;
        uint32_t filler;
    };
    for (const CASE& c : {CASE{PGMIO_AES_MODE_2, false, 136}, CASE{PGMIO_AES_MODE_3, false, 256},
                          CASE{PGMIO_AES_MODE_3, true, 0}, CASE{PGMIO_AES_MODE_4, true, 136}}) {
        SCOPED_TRACE(int(c.mode) * 10 + c.compressed);
        OwnedList l;
        l.list = {pattern_vector(32, PGMIO_CFF_FRAME, 1), pattern_vector(128, PGMIO_CORE_FRAME, 2)};
        l.list[1]->set_compressed_only(c.compressed);
        PGMIO_F2P::encrypt(c.mode, key.data(), 256, iv.data(), 128, l.list, false);
        ASSERT_EQ(l.list.size(), 2u);
        EXPECT_EQ(l.list[1]->get_bit_size(), 128u + c.filler);
        // The compression mark must survive encryption, whichever way it was set.
        EXPECT_EQ(l.list[1]->is_compressed_only(), c.compressed);
    }
    // A key length the cipher refuses: the list ends up empty, never clear.
    OwnedList l;
    l.list = {pattern_vector(32, PGMIO_OPTION_FRAME, 1), pattern_vector(128, PGMIO_CORE_FRAME, 2)};
    // AES takes keys of 128, 192 or 256 bits, so 100 makes the cipher setup fail after the list
    // has been filled.
    PGMIO_F2P::encrypt(PGMIO_AES_MODE_1, key.data(), 100, iv.data(), 128, l.list, false);
    EXPECT_TRUE(l.list.empty());
}

TEST(Encryption, BufferFormDecryptsBack)
{
    const std::vector<uint8_t> key(16, 0x7A), iv(16, 0x01);
    std::vector<uint8_t> src(48);
    // 48 bytes are exactly three AES blocks, so CBC needs no padding and the size stays at 384
    // bits.
    for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i * 13);
    uint8_t* dst = nullptr;
    uint32_t n_bits = 0;
    ASSERT_TRUE(PGMIO_F2P::encrypt(PGMIO_AES_MODE_2, key.data(), 128, iv.data(), 128, src.data(), 384, &dst, n_bits));
    // Takes over the returned array before dst is used again by the failing call below, which must
    // set dst back to null.
    std::unique_ptr<uint8_t[]> owned(dst);
    EXPECT_EQ(n_bits, 384u);
    EXPECT_EQ(openssl_decrypt("aes-128-cbc", key, iv, std::vector<uint8_t>(dst, dst + 48)), src);
    EXPECT_FALSE(PGMIO_F2P::encrypt(PGMIO_AES_MODE_2, key.data(), 64, iv.data(), 128, src.data(), 384, &dst, n_bits));
    EXPECT_EQ(dst, nullptr);
}

namespace {
// Makes gen_random_data callable from the test through a using declaration, without changing
// PGMIO_F2P.
class RandomProbe : public PGMIO_F2P {
public:
    using PGMIO_F2P::gen_random_data;
};
}  // namespace

TEST(Encryption, RandomFillerAndRegressionSwitch)
{
    // Starts as 0xAA so that bits the call leaves untouched would show up as ones.
    std::vector<uint8_t> a(32, 0xAA);
    RandomProbe::gen_random_data(a.data(), 250);
    EXPECT_NE(a, std::vector<uint8_t>(32, 0));
    // 250 bits fill 31 bytes and 2 bits of the last one, so the upper six bits of byte 31 must be
    // zero.
    EXPECT_EQ(a[31] >> 2, 0);  // bits past the count stay clear
    PGM_TEST::SettingOverride regtest("PGMIO_REGTEST", std::string("on"));
    PGM_TEST::SettingOverride fixed("PGMIO_FIXED_F2P_RAND_DATA", std::string("on"));
    RandomProbe::gen_random_data(a.data(), 256);
    EXPECT_EQ(a, std::vector<uint8_t>(32, 0));
}

// ---------------------------------------------------------------------------
// The key-file encryption tool
// ---------------------------------------------------------------------------
TEST(EncryptionTool, ArgumentVector)
{
    PGM_BKCRYPT_SECURITY_OPTS options = default_options();
    EXPECT_EQ(PGMIO_F2P::encryption_tool_arguments("bkcrypt", "in.rbf", "out.rbfe", "", "/k/KEY1.key", "dou9", false,
                                                   false, options),
              (std::vector<std::string>{"bkcrypt", "-e", "--keyfile=/k/KEY1.key", "--keyname=dou9", "-b", "in.rbf",
                                        "-b", "out.rbfe"}));
    options[0] = 1;
    options[9] = 2;
    // Moves entry 10 away from the default, so the second call also shows "--secure". The names
    // with a space and a semicolon must arrive as single arguments, neither split nor quoted.
    options[10] = 3;
    EXPECT_EQ(PGMIO_F2P::encryption_tool_arguments("bkcrypt", "a b.rbf", "o;x", "l.rbfe", "/k/K.key", "dou9", true,
                                                   true, options),
              (std::vector<std::string>{"bkcrypt", "-e", "--keyfile=/k/K.key", "--keyname=dou9", "--lockto=l.rbfe",
                                        "--keystore=battery", "--no-pr=1", "--lock-battery-key=2", "--secure=3", "-b",
                                        "a b.rbf", "-b", "o;x"}));
}

TEST(EncryptionTool, RunThroughTheStandIn)
{
    StubTools tools;
    // The space in the name checks that the path reaches the tool as one argument.
    const std::string in = tools.dir() + "/in put.rbf", out = tools.dir() + "/out.rbfe";
    write_file(in, "clear");
    ASSERT_TRUE(PGMIO_F2P::run_encryption_tool("bkcrypt", in, out, "", "00a1ff", false, false));
    EXPECT_EQ(read_file(out), "ENC:clear");
    const std::vector<std::string> log = tools.log();
    // Seven arguments, a "--" line, and at least one further line of what the tool observed.
    // Checking the size first keeps the fixed indexes below in range.
    ASSERT_GE(log.size(), 9u);
    EXPECT_EQ(log[0], "-e");
    EXPECT_EQ(log[2], "--keyname=dou9");
    EXPECT_EQ(std::vector<std::string>(log.begin() + 3, log.begin() + 8),
              (std::vector<std::string>{"-b", in, "-b", out, "--"}));
    // Read and write for the owner alone: the key lies in this file in clear while the tool runs.
    EXPECT_EQ(logged(log, "keymode"), "600");
    // The file holds the key name and the hex key on one line, and the name must equal the one
    // given with --keyname.
    EXPECT_EQ(logged(log, "key"), "dou9 00a1ff");
    // The key file and its private folder are gone.
    const std::string key_file = logged(log, "--keyfile");
    EXPECT_FALSE(exists(key_file));
    EXPECT_FALSE(exists(folder_of(key_file)));

    // A failing run is reported, and removes its key file too.
    setenv("BKCRYPT_STUB_EXIT", "5", 1);
    PGM_TEST::MessageCapture capture;
    EXPECT_FALSE(PGMIO_F2P::run_encryption_tool("bkcrypt", in, out, "", "00a1ff", false, false));
    EXPECT_TRUE(capture.has_id(210172)) << capture.dump();
    EXPECT_FALSE(exists(logged(lines_of(read_file(tools.dir() + "/bkcrypt.log")), "--keyfile")));
}

namespace {

// An element of the generator-flow device HLW118 whose list 0 holds the
// option block, 630 bytes of CRAM and 362 further bytes.
class ToolElement : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_device = PGM_TEST::find_indexed_device("HLW118");
        ASSERT_NE(m_device, nullptr);
        m_element = std::make_unique<PGM_CHAIN_ELEMENT>(m_device);
        m_element->set_user_display_name("HLW118");
        std::vector<uint8_t> key(32);
        // Bytes 0 to 31 are all different, so the key logged by the tool shows its order: it is
        // written last byte first, from 1f down to 00.
        for (size_t i = 0; i < key.size(); ++i) key[i] = uint8_t(i);
        m_element->set_key_for_pr(key.data(), PGM_AES_KEY_1);
        m_element->init_bv_list(0);
        PGM_CHAIN_ELEMENT::BV_LIST* own = m_element->get_bv_list(0);
        auto* option = pattern_vector(64, PGMIO_OPTION_FRAME, 0);  // 8 bytes
        option->set_fbgen_block_type(33);
        // 528 bits are 66 bytes, all zero, which leaves the options that the builder writes into
        // this block easy to read back.
        auto* block = new PGMIO_BIT_VECTOR(64 * 8 + 16, false, PGMIO_OPTION_FRAME);
        block->set_fbgen_block_type(33);
        auto* cram = pattern_vector(630 * 8, PGMIO_CORE_FRAME, 9);
        cram->set_fbgen_block_type(37);
        // 304 bytes complete the 1000, and the 3 bits beyond them show that a partial last byte is
        // not passed to the tool.
        auto* rest = pattern_vector((1000 - 630 - 66) * 8 + 3, PGMIO_CORE_FRAME, 4);
        rest->set_fbgen_block_type(41);
        delete option;
        own->assign({block, cram, rest});
        m_builder = std::make_unique<PGMIO_F2P>(m_device, "HLW118");
    }
    void TearDown() override
    {
        // The element goes before the database that its device came from is reset.
        m_element.reset();
        PGM_TEST::reset_device_database();
    }

    const DIZ_IVOICE* m_device = nullptr;
    std::unique_ptr<PGM_CHAIN_ELEMENT> m_element;
    std::unique_ptr<PGMIO_F2P> m_builder;
};

}  // namespace

TEST_F(ToolElement, EncryptsTheElementAndLeavesNoFileBehind)
{
    StubTools tools;
    OwnedList l;
    // This 16-bit vector is only a marker. The data to encrypt comes from list 0 of the element,
    // and the marker must be replaced by the result.
    l.list = {pattern_vector(16, PGMIO_CORE_FRAME, 1)};
    ASSERT_TRUE(m_builder->encrypt_with_external_tool("bkcrypt", m_element.get(), l.list, 0, nullptr));
    ASSERT_EQ(l.list.size(), 1u);
    const PGMIO_BIT_VECTOR* e = l.list[0];
    EXPECT_TRUE(e->is_encrypted_only() && e->is_dev_cfg_encrypted_only());
    // The tool got the whole bytes of the element's list: 66 + 630 + 304.
    EXPECT_EQ(e->get_byte_size(), 4u + 1000u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(e->get_base_address()), 4), "ENC:");
    // Size estimate (1000 + 630 / 63) * 8 in option 51, x1 flag 1 in 94.
    const PGMIO_BIT_VECTOR* block = m_element->get_bv_list(0)->front();
    EXPECT_EQ(m_builder->get_fbgen_option_data(block, 51), 8080u);
    EXPECT_EQ(m_builder->get_fbgen_option_data(block, 94), 1u);
    const std::vector<std::string> log = tools.log();
    EXPECT_EQ(logged(log, "key"), "dou9 1f1e1d1c1b1a191817161514131211100f0e0d0c0b0a09080706050403020100");
    // Neither the four bitstream files nor the key file survive the run.
    const std::string input = log[4];
    EXPECT_FALSE(exists(input));
    EXPECT_FALSE(exists(folder_of(input)));

    // The same element is run again in another mode: the estimate becomes 8080 / 4 = 2020 and the
    // x1 flag goes back to 0, so both options are rewritten by each run.
    m_builder->set_pgm_mode(PGMIO_CONFIG_AS4);
    ASSERT_TRUE(m_builder->encrypt_with_external_tool("bkcrypt", m_element.get(), l.list, 0, nullptr));
    EXPECT_EQ(m_builder->get_fbgen_option_data(block, 51), 2020u);
    EXPECT_EQ(m_builder->get_fbgen_option_data(block, 94), 0u);
}

// A tool that fails, or exits 0 without output (none or an empty file),
// fails the run and leaves the list and no temporary folder behind.
TEST_F(ToolElement, AFailingToolLeavesTheListAlone)
{
    struct Case {
        const char* variable;
        const char* value;
        const char* cause;  // in 210172
    };
    for (const Case& c : {Case{"BKCRYPT_STUB_EXIT", "1", "exit status 1"},
                          Case{"BKCRYPT_STUB_OUTPUT", "none", "it wrote no output file "},
                          Case{"BKCRYPT_STUB_OUTPUT", "empty", "its output file "}}) {
        SCOPED_TRACE(c.value);
        StubTools tools;
        setenv(c.variable, c.value, 1);
        OwnedList l;
        l.list = {pattern_vector(16, PGMIO_CORE_FRAME, 1)};
        PGM_TEST::MessageCapture capture;
        EXPECT_FALSE(m_builder->encrypt_with_external_tool("bkcrypt", m_element.get(), l.list, 0, nullptr));
        // The marker vector must still be there with its 16 bits, not an empty list or a partial
        // result.
        ASSERT_EQ(l.list.size(), 1u);
        EXPECT_EQ(l.list[0]->get_bit_size(), 16u);
        EXPECT_TRUE(capture.has_id(210171)) << capture.dump();
        EXPECT_TRUE(capture.has_id(210172)) << capture.dump();
        EXPECT_NE(capture.dump().find(c.cause), std::string::npos) << capture.dump();
        EXPECT_FALSE(exists(folder_of(tools.log()[4])));
    }
}

TEST_F(ToolElement, LockToFileIsCopied)
{
    StubTools tools;
    m_element->set_gen_bkcrypt_lockto(true);
    // The target lies outside the builder's temporary folder, so finding the file here proves that
    // it was copied before that folder went.
    const std::string target = tools.dir() + "/design.blk";
    m_element->set_gen_bkcrypt_blk_path(target);
    OwnedList l;
    PGM_TEST::MessageCapture capture;
    ASSERT_TRUE(m_builder->encrypt_with_external_tool("bkcrypt", m_element.get(), l.list, 0, nullptr));
    EXPECT_EQ(read_file(target), "LOCK");
    EXPECT_TRUE(capture.has_id(17867)) << capture.dump();
}

// Covers the two ends of the copy: a tool that makes no lock-to file, and a target whose folder
// does not exist. Both give message 210006 with the target path and the cause.
TEST_F(ToolElement, ALockToFileThatCannotBeMadeSaysWhy)
{
    struct Case {
        const char* output;
        const char* target;
        const char* cause;
    };
    for (const Case& c : {Case{"noblk", "/design.blk", ": the tool wrote no lock-to file"},
                          Case{"", "/absent/design.blk", ": No such file or directory"}}) {
        SCOPED_TRACE(c.target);
        StubTools tools;
        setenv("BKCRYPT_STUB_OUTPUT", c.output, 1);
        m_element->set_gen_bkcrypt_lockto(true);
        const std::string target = tools.dir() + c.target;
        m_element->set_gen_bkcrypt_blk_path(target);
        OwnedList l;
        PGM_TEST::MessageCapture capture;
        // The run goes on: the encrypted data is still made.
        ASSERT_TRUE(m_builder->encrypt_with_external_tool("bkcrypt", m_element.get(), l.list, 0, nullptr));
        EXPECT_FALSE(exists(target));
        EXPECT_TRUE(capture.has_id(210006)) << capture.dump();
        EXPECT_NE(capture.dump().find(target + c.cause), std::string::npos) << capture.dump();
    }
}

// ---------------------------------------------------------------------------
// Signing-key CRC and certificates
// ---------------------------------------------------------------------------
TEST(SigningKey, BkyCrcThroughTheChainServices)
{
    PGMIO_PRIVATE_TEMP_DIR dir("bky_test_");
    const std::string path = dir.path() + "/root.bky";
    // The tag is followed by the bytes 32, 0, 0, 0, which match a low-byte-first count of the 32
    // key bytes. The zeros are added as a counted string, since a plain literal would end at the
    // first one.
    std::string file = std::string("BKY1") + char(32) + std::string(3, '\0');
    for (int i = 1; i <= 32; ++i) file += char(i);
    write_file(path, file);
    // Golden value of a bit-serial model: the bits least significant first
    // into a right-shifting register from 0x80000000, polynomial 0xC8DF352F.
    EXPECT_EQ(PGMIO_F2P::calculate_bky_crc(path), 0x5EC26EBCu);
    // The service table must lead to the same calculation, so the same golden value is expected.
    EXPECT_EQ(pgmio_chain_services().calculate_bky_crc(FIO_PATH(path)), 0x5EC26EBCu);
    // Replaces the whole file. Without the expected header the result is 0, so a caller can read 0
    // as failure.
    write_file(path, "not a key");
    EXPECT_EQ(pgmio_chain_services().calculate_bky_crc(FIO_PATH(path)), 0u);
}

TEST(SigningKey, CertificateCreatedOnlyOnSuccess)
{
    PGMIO_PRIVATE_TEMP_DIR dir("cert_test_");
    const uint8_t data[4] = {1, 2, 3, 4};
    PGM_TEST::MessageCapture capture;
    EXPECT_TRUE(
        PGMIO_F2P::create_cert("HPS debug certificate", dir.path() + "/a.cert", data, 4, 7, nullptr, {}, 0, "", false));
    EXPECT_TRUE(capture.has_id(20397));
    EXPECT_EQ(read_file(dir.path() + "/a.cert").substr(0, 4), "BCRT");
    // Without this the success message of the first call would still be found by the check after
    // the failing one.
    capture.clear();
    // The folder in this path does not exist, so the file cannot be opened: the call must return
    // false and give 210173 in place of the success message.
    EXPECT_FALSE(PGMIO_F2P::create_cert("HPS debug certificate", dir.path() + "/no/such/a.cert", data, 4, 7, nullptr,
                                        {}, 0, "", false));
    EXPECT_FALSE(capture.has_id(20397));
    EXPECT_TRUE(capture.has_id(210173));
}
