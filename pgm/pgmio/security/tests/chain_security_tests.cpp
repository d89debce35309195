// Security settings of a chain element: typed keys, IVs, conversions, the
// signing command, EKP files and the security predicates.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pgm_progio_fixtures.h"
#include "pgm_test_support.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_cdf_internal.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_chain_services.h"
#include "pgmio_device_export.h"
#include "pgmio_pcf_info_export.h"

namespace {

using PGM_TEST::expect_internal_error;

const char* const SOURCE = "pgm/pgmio/pgmio_devices";

const DIZ_IVOICE* device_named(const std::string& name)
{
    const DIZ_IVOICE* d = PGM_TEST::find_indexed_device(name);
    // This only records a failure, so a name that is not found still returns null to the caller.
    EXPECT_NE(d, nullptr) << name;
    return d;
}

// The side-files service writes the design root key of a fictional SRAM
// object file into a temporary file.
class KEY_FILE_SERVICES : public PGMIO_CHAIN_SERVICES {
public:
    // Keeps a reference to the directory, which must therefore outlive this object.
    explicit KEY_FILE_SERVICES(const PGM_TEST::TempDir& dir) : m_dir(dir)
    {
        // The service in force before is remembered and put back by the destructor, so such
        // objects must be destroyed in the reverse order of their creation.
        m_previous = pgmio_chain_set_services(this);
    }
    ~KEY_FILE_SERVICES() override { pgmio_chain_set_services(m_previous); }
    std::string write_design_root_key_temp_file(const PGM_CHAIN_ELEMENT&) override
    {
        // An empty path stands for an object file without a key.
        return has_key ? m_dir.write("root.bky", "key") : std::string();
    }
    bool has_key = true;

private:
    const PGM_TEST::TempDir& m_dir;
    PGMIO_CHAIN_SERVICES* m_previous;
};

// Loading a file names its device in its text. A programming object file
// gives an image whose byte i is own_byte(i); an EKP file an image whose
// ICB data byte i is icb_byte(i).
uint8_t own_byte(size_t i)
{
    // Wraps at 256, so own_byte(16) is 113. For the 128 indices in use it differs from icb_byte at
    // the same index, because their difference, 6 * i - 127, is odd. A byte left over from the
    // wrong source therefore always shows.
    return static_cast<uint8_t>(i * 7 + 1);
}
uint8_t icb_byte(size_t i)
{
    return static_cast<uint8_t>(0x80 | i);
}
// 128 bytes or 32 words, enough for word 20, the highest one the EKP tests look at.
constexpr uint32_t IMAGE_BITS = 1024;

class FILE_OPS : public PGMIO_CDF_ELEMENT_OPS {
public:
    FILE_OPS() { m_previous = pgmio_cdf_set_element_ops(this); }
    ~FILE_OPS() override { pgmio_cdf_set_element_ops(m_previous); }
    bool create_chain_element(PGM_CHAIN_ELEMENT* e, bool, const FIO_PATH*, bool, PGMIO_CONFIG_SCHEME, bool, bool,
                              bool) override
    {
        // Counted before the lookup, so failed attempts count too and an unchanged counter proves
        // that no load was tried.
        ++loads;
        // The whole content of a test file is a device name, so a test picks the die of a file by
        // the text it writes.
        const DIZ_IVOICE* d = DIZ_IVOICE_INDEX::lookup_device(PGM_TEST::read_file(e->get_path().fullpath()));
        if (d == nullptr) return false;
        e->set_device(d);
        // The extension alone decides whether the image carries ICB data.
        e->set_bitfield(make_image(e->get_path().extension() == "ekp"));
        return true;
    }
    // Static, so that tests can give an element its image directly without passing through a
    // counted load.
    static PGMIO_BITFIELD* make_image(bool ekp)
    {
        auto* image = new PGMIO_BITFIELD("test", IMAGE_BITS);
        for (size_t i = 0; i < IMAGE_BITS / 8; ++i) image->get_base_address()[i] = own_byte(i);
        if (ekp) {
            auto* icb = new uint8_t[128];
            for (size_t i = 0; i < 128; ++i) icb[i] = icb_byte(i);
            image->set_kdv_ekp_icb_data(icb);
        }
        return image;
    }
    int loads = 0;

private:
    PGMIO_CDF_ELEMENT_OPS* m_previous;
};

class ChainSecurity : public ::testing::Test {
protected:
    void SetUp() override { PGM_TEST::reset_device_database(); }
    void TearDown() override { PGM_TEST::reset_device_database(); }
    PGM_TEST::MessageCapture m_messages;
    PGM_TEST::TempDir m_dir;
};

// ---------------------------------------------------------------------------
// Keys

TEST_F(ChainSecurity, KeyDigitsGoIntoTheirNibbles)
{
    PGM_CHAIN_ELEMENT e(device_named("KLDA06"));           // 128-bit key
    // The false result refers to the digit only; the buffer exists afterwards, as the next line
    // requires.
    EXPECT_FALSE(e.set_key_char(PGM_AES_KEY_1, 1, '\0'));  // creates the buffer, no digit
    ASSERT_NE(e.get_key(PGM_AES_KEY_1), nullptr);
    EXPECT_EQ(128u, e.get_n_key_bits());
    EXPECT_EQ(64u, e.get_n_iv_bits());

    EXPECT_TRUE(e.set_key_char(PGM_AES_KEY_1, 1, 'A'));
    EXPECT_TRUE(e.set_key_char(PGM_AES_KEY_1, 2, '5'));
    // Positions outside the key are ignored yet reported as success, while a character that is not
    // a hex digit gives false. A 128-bit key has 32 digits, so position 33 is the first one past
    // it.
    EXPECT_TRUE(e.set_key_char(PGM_AES_KEY_1, 65, '7'));  // past 64: nothing
    EXPECT_TRUE(e.set_key_char(PGM_AES_KEY_1, 33, '7'));  // past a 128-bit key: nothing
    EXPECT_FALSE(e.set_key_char(PGM_AES_KEY_1, 3, 'g'));
    const uint8_t* key = e.get_key(PGM_AES_KEY_1);
    // Digits are typed from the most significant end and the buffer runs the other way: position 1
    // is the high nibble of the last byte and position 2 its low nibble, so 'A' and '5' make 0xA5
    // in byte 15.
    EXPECT_EQ(0xA5, key[15]);
    for (int i = 0; i < 15; ++i) EXPECT_EQ(0, key[i]) << i;
    // Positions count from 1; 0 is a caller's mistake and raises an internal error instead of a
    // false result.
    expect_internal_error("index > 0", SOURCE, [&] { e.set_key_char(PGM_AES_KEY_1, 0, '1'); });
}

TEST_F(ChainSecurity, TypedKeyReadsBackAsTyped)
{
    const std::string typed = "0123456789abcdefFEDCBA9876543210a5A5c3C3e1E1f00F1234567890ABCDEF";
    // Reading a key back yields lower case whatever case was typed, so the comparison needs a
    // lowered copy.
    std::string lower = typed;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

    PGM_CHAIN_ELEMENT e(device_named("SKL94"));  // 256-bit key
    // Creates the buffer, without which the key length on the next line would not be settled.
    e.set_key_char(PGM_AES_KEY_2, 1, '\0');
    ASSERT_EQ(typed.size(), e.get_n_key_bits() / 4);
    for (uint32_t i = 0; i < typed.size(); ++i) ASSERT_TRUE(e.set_key_char(PGM_AES_KEY_2, i + 1, typed[i]));

    std::string text = "old";
    ASSERT_TRUE(e.get_key_string(PGM_AES_KEY_2, text, true));
    EXPECT_EQ(lower, text);
    // In buffer order the byte pairs come reversed.
    std::string reversed;
    // Whole bytes change places while the two digits of each keep their order: "0123" becomes
    // "2301".
    for (size_t i = lower.size(); i >= 2; i -= 2) reversed += lower.substr(i - 2, 2);
    ASSERT_TRUE(e.get_key_string(PGM_AES_KEY_2, text, false));
    EXPECT_EQ(reversed, text);

    text = "unchanged";
    // A missing key counts as success and leaves the text alone, so a caller cannot tell it from a
    // real key by the result.
    EXPECT_TRUE(e.get_key_string(PGM_AES_KEY_1, text, true));  // no buffer
    EXPECT_EQ("unchanged", text);
    // Confirmation copies cannot be read back as text.
    EXPECT_FALSE(e.get_key_string(PGM_AES_KEY_2_CONFIRM, text, true));
}

TEST_F(ChainSecurity, ConfirmationKeysAndKeysForPartialReconfiguration)
{
    PGM_CHAIN_ELEMENT e(device_named("KLDA06"));
    // Sixteen bytes for the 128-bit key of this device; the bytes go in as they are, with no
    // reversal of the kind typed digits get.
    uint8_t key[16];
    for (int i = 0; i < 16; ++i) key[i] = static_cast<uint8_t>(0x30 + i);
    e.set_key_for_pr(key, PGM_AES_KEY_1);
    EXPECT_EQ(0, memcmp(key, e.get_key(PGM_AES_KEY_1), 16));
    EXPECT_FALSE(e.check_confirm_key(PGM_AES_KEY_1));  // no confirmation copy
    e.set_key_for_pr(key, PGM_AES_KEY_1_CONFIRM);
    EXPECT_TRUE(e.check_confirm_key(PGM_AES_KEY_1));
    // get_key hands out the live buffer, so flipping one bit here changes the stored copy and must
    // break the match.
    e.get_key(PGM_AES_KEY_1_CONFIRM)[3] ^= 1;
    EXPECT_FALSE(e.check_confirm_key(PGM_AES_KEY_1));
    EXPECT_FALSE(e.check_confirm_key(PGM_AES_KEY_2));
    // The check takes the type of the main key and finds the confirmation copy itself; passing a
    // confirmation type is an internal error.
    expect_internal_error("bad key type value", SOURCE, [&] { e.check_confirm_key(PGM_AES_KEY_2_CONFIRM); });
    expect_internal_error("key != NULL", SOURCE, [&] { e.set_key_for_pr(nullptr, PGM_AES_KEY_2); });
}

// ---------------------------------------------------------------------------
// IVs

void put_le32(uint8_t* out, uint32_t v)
{
    // 0x56781234 becomes the bytes 34 12 78 56.
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Regression mode with a fixed seed made of four 16-bit settings, two for each word. The overrides
// are members, so they last as long as the object.
struct FixedIv {
    PGM_TEST::SettingOverride regtest{"PGMIO_REGTEST", "on"};
    PGM_TEST::SettingOverride ldwlw{"PGMIO_FIXED_LDWLW_ICV", 0x1234};
    PGM_TEST::SettingOverride ldwhw{"PGMIO_FIXED_LDWHW_ICV", 0x5678};
    PGM_TEST::SettingOverride hdwlw{"PGMIO_FIXED_HDWLW_ICV", 0x9ABC};
    PGM_TEST::SettingOverride hdwhw{"PGMIO_FIXED_HDWHW_ICV", 0x0DEF};
    // The upper half comes from the ldwhw setting and the lower half from ldwlw; HIGH is put
    // together in the same way from the two hdw settings.
    static constexpr uint32_t LOW = 0x56781234u;
    static constexpr uint32_t HIGH = 0x0DEF9ABCu;
};

// Initialises the IV and returns a copy, so that results of successive calls can be compared. The
// keys must have been initialised first, since otherwise the element has no IV to copy.
std::vector<uint8_t> iv_of(PGM_CHAIN_ELEMENT& e)
{
    e.initialize_iv();
    const uint8_t* iv = e.get_iv();
    return std::vector<uint8_t>(iv, iv + e.get_n_iv_bits() / 8);
}

TEST_F(ChainSecurity, RegressionIvLayout)
{
    FixedIv fixed;
    // A 64-bit IV: the two words, least significant byte first.
    {
        PGM_CHAIN_ELEMENT e(device_named("KLDA06"));
        ASSERT_TRUE(e.init_key(PGM_AES_KEY_1));
        std::vector<uint8_t> expected(8);
        put_le32(&expected[0], FixedIv::LOW);
        put_le32(&expected[4], FixedIv::HIGH);
        EXPECT_EQ(expected, iv_of(e));
        EXPECT_EQ(expected, iv_of(e));  // the same on every call
    }
    // Family 64 shifts option bits into the low word (its records hold none
    // of the mixed options).
    {
        PGM_CHAIN_ELEMENT e(device_named("SKL94"));
        e.set_bitfield(new PGMIO_BITFIELD("test", 64));
        ASSERT_TRUE(e.init_key(PGM_AES_KEY_1));
        std::vector<uint8_t> expected(8);
        // The two words are shifted left by 17 as one 64-bit value. The low word becomes
        // 0x24680000; the high word takes the 0xACF0 pushed out of it and becomes 0x3578ACF0. The
        // low 17 bits are the room for the option bits, here zero.
        put_le32(&expected[0], FixedIv::LOW << 17);
        put_le32(&expected[4], (FixedIv::LOW >> 15) | (FixedIv::HIGH << 17));
        EXPECT_EQ(expected, iv_of(e));
    }
    // A 128-bit IV: not reversed for a fixed seed; then the parallel frame
    // size + 8 and four zero bytes.
    {
        const DIZ_IVOICE* device = device_named("OLV74");
        PGM_CHAIN_ELEMENT e(device);
        ASSERT_TRUE(e.init_key(PGM_AES_KEY_1));
        ASSERT_EQ(128u, e.get_n_iv_bits());
        // The expected frame size is read from the device's own records, so the test does not
        // depend on a copied number.
        const PGMIO_F2P_CONSTANTS* f2p =
            device->get_pcf_info()->get_pcf_file_info(device->get_pcf())->front()->get_f2p_constants();
        // Starts out as zeros, which already gives the expected last four bytes.
        std::vector<uint8_t> expected(16);
        put_le32(&expected[0], FixedIv::LOW);
        put_le32(&expected[4], FixedIv::HIGH);
        put_le32(&expected[8], f2p->m_parallel_frame_size + 8);
        EXPECT_EQ(expected, iv_of(e));
    }
}

TEST_F(ChainSecurity, IvSeedIsRandomOutsideRegressionMode)
{
    PGM_CHAIN_ELEMENT e(device_named("OLV74"));
    ASSERT_TRUE(e.init_key(PGM_AES_KEY_1));
    const std::vector<uint8_t> first = iv_of(e);
    const std::vector<uint8_t> second = iv_of(e);
    ASSERT_EQ(16u, first.size());
    // Only the first eight bytes hold the seed; comparing the whole IV for difference would not
    // show which part had changed.
    EXPECT_NE(std::vector<uint8_t>(first.begin(), first.begin() + 8),
              std::vector<uint8_t>(second.begin(), second.begin() + 8));
    // The format's words stay as they are.
    EXPECT_EQ(std::vector<uint8_t>(first.begin() + 8, first.end()),
              std::vector<uint8_t>(second.begin() + 8, second.end()));
    // The OR is zero only when each of the four bytes is zero.
    EXPECT_EQ(0, first[12] | first[13] | first[14] | first[15]);
}

TEST_F(ChainSecurity, IvOfAnElementThatEncryptsNothingIsZero)
{
    PGM_CHAIN_ELEMENT e(device_named("KLDA06"));
    ASSERT_TRUE(e.init_key(PGM_AES_KEY_1));
    // Deleting the key keeps the IV length settled by init_key, so the result is eight zero bytes
    // and not a missing IV.
    e.delete_key(PGM_AES_KEY_1);
    EXPECT_EQ(std::vector<uint8_t>(8, 0), iv_of(e));
    // A key file named without keys initialised: no IV length, no IV.
    PGM_CHAIN_ELEMENT bek(device_named("KLDA06"));
    bek.set_bek_path(FIO_PATH("k.bek"));
    bek.initialize_iv();
    EXPECT_EQ(nullptr, bek.get_iv());
}

TEST_F(ChainSecurity, ImportedIvLivesOnTheImage)
{
    PGM_CHAIN_ELEMENT e(device_named("KLDA06"));
    e.set_bitfield(new PGMIO_BITFIELD("test", 64));
    // Importing needs both forms of the IV: it is false with neither, still false with the first
    // alone, and true once the swizzled form has joined it.
    EXPECT_FALSE(e.import_iv());
    const uint8_t init[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const uint8_t swizzled[8] = {8, 7, 6, 5, 4, 3, 2, 1};
    e.set_imported_iv_data(init, nullptr, 64);
    EXPECT_FALSE(e.import_iv());
    // A null pointer leaves the form stored earlier in place, and so does the zero length, as the
    // comparison of the first form below confirms.
    e.set_imported_iv_data(nullptr, swizzled, 0);
    EXPECT_TRUE(e.import_iv());
    EXPECT_EQ(0, memcmp(init, e.get_imported_init_iv(), 8));
    EXPECT_EQ(0, memcmp(swizzled, e.get_imported_swizzled_iv(), 8));
}

// ---------------------------------------------------------------------------
// Conversions

TEST_F(ChainSecurity, KeyStorageAndPufConversions)
{
    // The match is exact, including case: "bbram" gives 0, the same value as an empty or unknown
    // text.
    const std::map<std::string, int> storage = {
        {"BBRAM", 3}, {"Virtual eFuses", 1}, {"Real eFuses", 2}, {"bbram", 0}, {"", 0}};
    for (const auto& [text, value] : storage)
        EXPECT_EQ(value, int(PGM_CHAIN_ELEMENT::convert_device_security_key_storage_str_to_enum(text))) << text;
    const std::map<std::string, int> puf = {{"USER_IID", 1}, {"USER_ORVIX", 2}, {"UDS_IID", 3}, {"user_iid", 0}};
    for (const auto& [text, value] : puf) EXPECT_EQ(value, int(PGM_CHAIN_ELEMENT::convert_puf_type_to_enum(text)));
    PGM_CHAIN_ELEMENT e(nullptr);
    e.set_device_security_key_storage(std::string("Real eFuses"));
    EXPECT_EQ(DIZ_IVOICE_SECURITY_KEY_STORAGE_REAL_EFUSES, e.get_device_security_key_storage());

    // Each row holds a code, the storage and the wrap selection expected for it. Codes 4 to 12 are
    // valid; 3 and 13 lie just outside and must give 0 and 4.
    const int table[][3] = {{4, 3, 2},  {5, 3, 3},  {6, 1, 0},  {7, 1, 1}, {8, 1, 2}, {9, 1, 3},
                            {10, 2, 1}, {11, 2, 2}, {12, 2, 3}, {3, 0, 4}, {13, 0, 4}};
    for (const auto& row : table) {
        DIZ_IVOICE_PUF_WRAPPED_KEY_STORAGE_ENUM s = DIZ_IVOICE_PUF_WRAPPED_KEY_STORAGE_EFUSE;
        DIZ_IVOICE_PUF_WRAP_SELECTION_ENUM w = DIZ_IVOICE_PUF_WRAP_SELECTION_NONE;
        // A storage of 0 marks a refused code, so the same column also gives the expected return
        // value. Both outputs are compared for refused codes too, since they are set even then.
        EXPECT_EQ(row[1] != 0, PGM_CHAIN_ELEMENT::get_puf_storage_wrap_enums(row[0], s, w)) << row[0];
        EXPECT_EQ(row[1], int(s)) << row[0];
        EXPECT_EQ(row[2], int(w)) << row[0];
    }
}

// ---------------------------------------------------------------------------
// Signing

TEST_F(ChainSecurity, SigningCommandIsAnArgumentVector)
{
    KEY_FILE_SERVICES services(m_dir);
    PGM_CHAIN_ELEMENT e(device_named("FSK66"));  // family 48
    // The space and the semicolon would split or end a shell command; here the path must arrive
    // unchanged inside a single argument.
    e.set_bky_path(FIO_PATH("/keys/owner; rm -rf x.bky"));
    PGM_SIGNING_TOOL_SETTINGS settings;
    settings.m_pem_file = "/keys/private key.pem";
    e.set_signing_tool(settings);

    // Old content and a true flag go in, so the test also shows that the call resets its outputs.
    std::vector<std::string> command{"stale"};
    std::string key;
    bool temporary = true;
    ASSERT_TRUE(e.get_signing_settings(command, key, "", temporary, false));
    // No object file is named, so the key path comes from the element and there is no temporary
    // file to delete.
    EXPECT_FALSE(temporary);
    EXPECT_EQ((std::vector<std::string>{"korvath10_sign.py", "external_sign_function",
                                        "--bky=" + FIO_PATH("/keys/owner; rm -rf x.bky").fullpath(),
                                        "--pem=/keys/private key.pem"}),
              command);

    // A path that cannot be one argument is refused.
    settings.m_pem_file = "/keys/a\nb.pem";
    e.set_signing_tool(settings);
    EXPECT_FALSE(e.get_signing_settings(command, key, "", temporary, false));
    EXPECT_TRUE(command.empty());
    EXPECT_TRUE(m_messages.has_id(20343));

    // Another family has no signing program: refused with a message.
    PGM_CHAIN_ELEMENT other(device_named("KLDA06"));
    settings.m_pem_file = "k.pem";
    other.set_signing_tool(settings);
    // The same message id was already captured for the line break, so without this the last check
    // would pass by itself.
    m_messages.clear();
    EXPECT_FALSE(other.get_signing_settings(command, key, "design.sof", temporary, false));
    EXPECT_TRUE(command.empty());
    EXPECT_TRUE(m_messages.has_id(20343)) << m_messages.dump();
}

TEST_F(ChainSecurity, SigningRefusalsDeleteTheTemporaryKeyFile)
{
    KEY_FILE_SERVICES services(m_dir);
    PGM_CHAIN_ELEMENT e(device_named("FSK66"));
    // This element gets no key path of its own, so a key can only come from the object file
    // through the service.
    std::vector<std::string> command;
    std::string key;
    bool temporary = false;
    PGM_SIGNING_TOOL_SETTINGS settings;

    // Signing off and no sign-later: the key file in the SRAM object file is
    // an error, and the temporary file goes.
    settings.m_signing_enabled = false;
    e.set_signing_tool(settings);
    EXPECT_FALSE(e.get_signing_settings(command, key, "design.sof", temporary, false));
    // The flag still reports that a temporary file was made, although the file is gone and its
    // path has been emptied.
    EXPECT_TRUE(temporary);
    EXPECT_TRUE(key.empty());
    EXPECT_FALSE(std::filesystem::exists(m_dir.file("root.bky")));
    EXPECT_TRUE(m_messages.has_id(20387));

    // Sign later keeps the key file for the caller.
    settings.m_sign_later = true;
    e.set_signing_tool(settings);
    m_messages.clear();
    EXPECT_TRUE(e.get_signing_settings(command, key, "design.sof", temporary, false));
    // The service wrote the file anew for this call; the earlier refusal had deleted it.
    EXPECT_EQ(m_dir.file("root.bky"), key);
    EXPECT_TRUE(std::filesystem::exists(key));
    EXPECT_TRUE(m_messages.has_id(20596));

    // Sign later or a PEM file without a key: refused (quietly when asked).
    services.has_key = false;
    m_messages.clear();
    EXPECT_FALSE(e.get_signing_settings(command, key, "design.sof", temporary, false));
    EXPECT_TRUE(m_messages.has_id(20593));
    settings.m_signing_enabled = true;
    settings.m_sign_later = false;
    settings.m_pem_file = "k.pem";
    e.set_signing_tool(settings);
    m_messages.clear();
    // The last argument silences the messages but not the refusal; the same call with false then
    // reports the reason.
    EXPECT_FALSE(e.get_signing_settings(command, key, "design.sof", temporary, true));
    EXPECT_TRUE(m_messages.messages().empty());
    EXPECT_FALSE(e.get_signing_settings(command, key, "design.sof", temporary, false));
    EXPECT_TRUE(m_messages.has_id(20390));
}

// ---------------------------------------------------------------------------
// EKP files

class EkpFiles : public ChainSecurity {
protected:
    // An element of `device` holding its own programming object file.
    std::unique_ptr<PGM_CHAIN_ELEMENT> element_of(const std::string& device)
    {
        auto e = std::make_unique<PGM_CHAIN_ELEMENT>(device_named(device));
        // The file holds the device's name, so when the element reloads its own file FILE_OPS
        // finds the same device and rebuilds the own_byte pattern.
        e->set_path(FIO_PATH(m_dir.write(device + ".pof", device)));
        e->set_bitfield(FILE_OPS::make_image(false));
        return e;
    }
    // The five words of the image at the given word indices.
    static std::vector<uint8_t> words(const PGM_CHAIN_ELEMENT& e, const std::vector<int>& indices)
    {
        std::vector<uint8_t> out;
        const uint8_t* data = e.get_bitfield()->get_base_address();
        // Word w covers bytes 4 * w to 4 * w + 3, so word 10 is bytes 40 to 43.
        for (int w : indices) out.insert(out.end(), data + 4 * w, data + 4 * w + 4);
        return out;
    }
    // Builds from one of the two byte patterns what words() should return, so a test can name the
    // source it expects for the same indices.
    static std::vector<uint8_t> expected(const std::vector<int>& indices, uint8_t (*byte)(size_t))
    {
        std::vector<uint8_t> out;
        for (int w : indices)
            for (int k = 0; k < 4; ++k) out.push_back(byte(4 * w + k));
        return out;
    }
    FILE_OPS m_ops;
};

TEST_F(EkpFiles, AttachAndRefuseByDie)
{
    // The words that an EKP file replaces on this device. Its neighbour with the large ICB uses
    // another set, so the indices cannot be shared between the two tests.
    const std::vector<int> small = {0, 1, 2, 3, 10};
    auto e = element_of("KLDA06");
    const std::string same = m_dir.write("same.ekp", "KLDA06");
    ASSERT_TRUE(e->set_ekp_path(FIO_PATH(same)));
    EXPECT_EQ(same, e->get_ekp_path().fullpath());
    EXPECT_EQ(expected(small, icb_byte), words(*e, small));
    EXPECT_EQ(own_byte(16), e->get_bitfield()->get_base_address()[16]);  // word 4 is left alone

    // An EKP file of another die is refused: the five words come back from
    // the element's own file and the EKP path is cleared.
    const std::string other = m_dir.write("other.ekp", "KLDF12");
    // The previous file was accepted and its words are in the image, so this checks a real restore
    // and not just a refusal that changes nothing.
    EXPECT_FALSE(e->set_ekp_path(FIO_PATH(other)));
    EXPECT_TRUE(e->get_ekp_path().empty());
    EXPECT_EQ(expected(small, own_byte), words(*e, small));

    // A file that is not an EKP file, or one that cannot be read.
    EXPECT_FALSE(e->set_ekp_path(FIO_PATH(m_dir.write("plain.pof", "KLDA06"))));
    // file() only names a path here; nothing is written, so the load has nothing to read.
    EXPECT_FALSE(e->set_ekp_path(FIO_PATH(m_dir.file("missing.ekp"))));
    EXPECT_EQ(expected(small, own_byte), words(*e, small));
}

TEST_F(EkpFiles, LargeIcbUsesOtherWordsAndRemovalRestores)
{
    const std::vector<int> large = {0, 1, 4, 5, 20};
    auto e = element_of("KLDA14");
    ASSERT_TRUE(e->set_ekp_path(FIO_PATH(m_dir.write("k.ekp", "KLDA14"))));
    EXPECT_EQ(expected(large, icb_byte), words(*e, large));
    EXPECT_EQ(own_byte(8), e->get_bitfield()->get_base_address()[8]);  // word 2 is left alone
    // An empty path means removal: it succeeds, and the words come back from the element's own
    // file.
    ASSERT_TRUE(e->set_ekp_path(FIO_PATH()));
    EXPECT_TRUE(e->get_ekp_path().empty());
    EXPECT_EQ(expected(large, own_byte), words(*e, large));
}

TEST_F(EkpFiles, OnlyFlashBasedProgrammingObjectFiles)
{
    // Taken before the first attempt, so the comparison below covers the three refusals together.
    const int loads = m_ops.loads;
    auto sof = element_of("KLDA06");
    // The EKP file is good and matches the device, which leaves the element's .sof extension as
    // the cause of the refusal.
    sof->set_path(FIO_PATH(m_dir.write("d.sof", "KLDA06")));
    EXPECT_FALSE(sof->set_ekp_path(FIO_PATH(m_dir.write("a.ekp", "KLDA06"))));
    auto other = element_of("TEV3A36");
    EXPECT_FALSE(other->set_ekp_path(FIO_PATH(m_dir.write("b.ekp", "KLDA06"))));
    // Has a device and a .pof path but no image to put the words into.
    PGM_CHAIN_ELEMENT bare(device_named("KLDA06"));
    bare.set_path(FIO_PATH("x.pof"));
    EXPECT_FALSE(bare.set_ekp_path(FIO_PATH(m_dir.write("c.ekp", "KLDA06"))));
    EXPECT_EQ(loads, m_ops.loads);  // nothing was read
    // Without a device the call is an internal error, unlike the plain refusals above.
    PGM_CHAIN_ELEMENT none(nullptr);
    expect_internal_error("m_device != NULL", SOURCE, [&] { none.set_ekp_path(FIO_PATH("a.ekp")); });
}

// ---------------------------------------------------------------------------
// Predicates

TEST_F(ChainSecurity, JtagDisableBitByFamily)
{
    const struct {
        const char* device;
        // Distance of the bit from the end of the image, in bits; it differs between the two
        // families.
        uint32_t from_end;
    } cases[] = {{"TEV3A36", 33}, {"TEV7A18", 17}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        PGM_CHAIN_ELEMENT e(device_named(c.device));
        // Upper case on purpose: the extension has to be recognised in either case.
        e.set_path(FIO_PATH("design.POF"));
        e.set_bitfield(new PGMIO_BITFIELD("test", 200, true));  // all ones
        EXPECT_FALSE(e.is_jtag_disabled());
        const uint32_t p = 200 - c.from_end;
        // Clears only the bit in question. With 200 bits, a distance of 33 gives bit 167, which is
        // bit 7 of byte 20, and 17 gives bit 183, bit 7 of byte 22. A cleared bit means that JTAG
        // is disabled.
        e.get_bitfield()->get_base_address()[p / 8] &= static_cast<uint8_t>(~(1u << (p % 8)));
        EXPECT_TRUE(e.is_jtag_disabled());
        // The image still has the bit cleared, so only the change of extension can turn the answer
        // back to false.
        e.set_path(FIO_PATH("design.sof"));
        EXPECT_FALSE(e.is_jtag_disabled());
    }
    PGM_CHAIN_ELEMENT other(device_named("KLDA06"));
    other.set_path(FIO_PATH("design.pof"));
    other.set_bitfield(new PGMIO_BITFIELD("test", 200));
    EXPECT_FALSE(other.is_jtag_disabled());
}

TEST_F(ChainSecurity, SdosAndVabSupport)
{
    PGM_CHAIN_ELEMENT skelan(device_named("SKL94"));
    EXPECT_TRUE(skelan.is_support_sdos());
    EXPECT_TRUE(skelan.is_support_vab());
    PGM_CHAIN_ELEMENT kdv(device_named("KLDA06"));
    EXPECT_FALSE(kdv.is_support_sdos());
    EXPECT_FALSE(kdv.is_support_vab());
    // The setting opens SDOS for a device that lacks it by itself, but has no effect on VAB.
    PGM_TEST::SettingOverride sdos("pgm_enable_sdos_support", "on");
    EXPECT_TRUE(kdv.is_support_sdos());
    EXPECT_FALSE(kdv.is_support_vab());
    // The override is still in force here, so a missing device wins over the setting.
    EXPECT_FALSE(PGM_CHAIN_ELEMENT(nullptr).is_support_sdos());
}

}  // namespace
