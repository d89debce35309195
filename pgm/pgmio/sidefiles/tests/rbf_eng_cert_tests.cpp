// Raw binary files of assembler-flow devices identified into chain elements,
// the engineering loader and certificate in front of a bitstream, and the
// design root key file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core_fileio.h"
#include "pgm_packet_builder.h"
#include "pgm_test_support.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_fbgen_proxy_export.h"
#include "prog_bitassembler.h"
#include "prog_common.h"

namespace {

using PGM_TEST::Bytes;
using PGM_TEST::MessageCapture;

const char* const BA_DEVICE = "SKL94";  // use_sdm, support_ba_flow
const char* const SOURCE = "pgm/pgmio/pgmio_fbgen_proxy";

// Appends one trait entry of eight bytes: exactly four tag characters, then the value with its low
// byte first, so 0xC0DE0042 goes out as 42 00 DE C0. Tags must be four characters long, which is
// why "CRC " carries a trailing space.
void put32(std::string& out, const char* tag, uint32_t v)
{
    out.append(tag, 4);
    for (int i = 0; i < 4; ++i) out += char((v >> (8 * i)) & 0xFF);
}

// A raw image: descriptor, trait entries, then payload up to total bytes
// (whole 32-bit words).
std::string rbf_image(const std::string& opn, size_t total)
{
    std::string s(BITASM_RBF_DESCRIPTOR_MARK, 8);
    // The part name is preceded by its length in two bytes, low byte first.
    s += char(opn.size() & 0xFF);
    s += char(opn.size() >> 8);
    s += opn;
    put32(s, "DMIN", 3);
    put32(s, "USRC", 0xC0DE0042);
    put32(s, "CRC ", 0x89ABCDEF);
    put32(s, "PMOD", 7);
    put32(s, "DAPS", 18);
    put32(s, "SKCD", 1);
    // The second condition pads to a whole word even once total is passed. With "SKL94" the header
    // takes 8 + 2 + 5 + 48 = 63 bytes, so a total of 0 still yields 64; "NOPART77" takes 66 and
    // yields 68. The filler depends on the offset, so data cut at a slightly wrong place compares
    // unequal.
    for (size_t i = s.size(); i < total || i % 4 != 0; ++i) s += char((i * 31 + 7) & 0xFF);
    return s;
}

Bytes cert_bytes_of(const PGMIO_BIT_VECTOR* bv)
{
    return Bytes(bv->get_base_address(), bv->get_base_address() + bv->get_byte_size());
}

// A missing trait gives -1 instead of an exception, so the calling check fails with a readable
// value. A stored -1 looks the same.
int trait(const std::map<std::string, int>& m, const std::string& name)
{
    const auto it = m.find(name);
    return it == m.end() ? -1 : it->second;
}

}  // namespace

TEST(RbfIdentify, FillsTheElementFromTheFile)
{
    PGM_TEST::TempDir dir;
    MessageCapture capture;
    // Two full sections and 12 bytes more, so the last section is a short one.
    const std::string image = rbf_image(BA_DEVICE, 2 * BITASM_RBF_SECTION_BYTES + 12);
    const std::string path = dir.write("design.rbf", image);
    // The element starts with another device, so the name check below can pass only if the device
    // was taken from the file.
    PGM_CHAIN_ELEMENT element(DIZ_IVOICE_INDEX::lookup_device("FWD62"));
    element.set_path(FIO_PATH(path));
    // Earlier list contents and traits are replaced.
    element.init_bv_list(0);
    // Five old vectors against three expected ones: appending would give eight, and overwriting in
    // place would leave five.
    for (int i = 0; i < 5; ++i) element.get_bv_list(0)->push_back(new PGMIO_BIT_VECTOR(8, false, PGMIO_OPTION_FRAME));
    element.make_bitasm_device_info()->set_int_trait("crc", 1, true);

    ASSERT_TRUE(pgmio_identify_rbf_device(&element)) << capture.dump();
    EXPECT_EQ(capture.count(MSG_KIND::ERROR), 0u) << capture.dump();
    ASSERT_NE(element.get_device(), nullptr);
    EXPECT_EQ(element.get_device()->get_name(), BA_DEVICE);

    // One vector per 4 KiB section of the file, in file order.
    const PGM_CHAIN_ELEMENT::BV_LIST* list = element.get_bv_list(0);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
        const size_t at = k * BITASM_RBF_SECTION_BYTES;
        // For k = 2 only 12 bytes remain, and the minimum keeps the expected range inside the
        // image.
        const size_t n = std::min<size_t>(BITASM_RBF_SECTION_BYTES, image.size() - at);
        EXPECT_EQ((*list)[k]->get_type(), PGMIO_BITASM_DATA);
        EXPECT_EQ((*list)[k]->get_fbgen_block_type(), 76u);
        EXPECT_EQ(cert_bytes_of((*list)[k]), Bytes(image.begin() + long(at), image.begin() + long(at + n))) << k;
    }
    ASSERT_NE(element.get_bitfield(), nullptr);
    // The bitfield holds the whole file in one piece, beside the per-section vectors, and its size
    // is counted in bits.
    EXPECT_EQ(element.get_bitfield()->get_qword_bit_size(), image.size() * 8);
    EXPECT_EQ(Bytes(element.get_bitfield()->get_base_address(), element.get_bitfield()->get_base_address() + image.size()),
              Bytes(image.begin(), image.end()));

    const BITASM_SOF_DEVICE_INFO* info = element.get_bitasm_device_info();
    ASSERT_NE(info, nullptr);
    // Traits are stored as int, where 0x89ABCDEF turns negative; both sides are compared as
    // unsigned for that reason.
    EXPECT_EQ(uint32_t(trait(info->int_traits, "crc")), 0x89ABCDEFu);
    EXPECT_EQ(uint32_t(trait(info->int_traits, "jtag_user_code")), 0xC0DE0042u);
    EXPECT_EQ(trait(info->int_traits, "prog_mode"), 7);
    EXPECT_EQ(trait(info->extra_int_traits, "hps_dap_split_mode"), 18);
    // The split mode belongs to the extra traits alone; it must not turn up in both maps.
    EXPECT_EQ(info->int_traits.count("hps_dap_split_mode"), 0u);
    // Asserted first because at() throws when the key is absent.
    ASSERT_EQ(info->bool_traits.count("skip_conf_done_check"), 1u);
    EXPECT_EQ(info->bool_traits.at("skip_conf_done_check"), 1);
    // The chain element reads the user code from the same traits.
    EXPECT_EQ(element.get_usercode(), 0xC0DE0042u);

    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(*element.get_filetime(), int64_t(st.st_mtime));
    EXPECT_TRUE(element.get_prevent_bitstream_recreation());
}

// Runs the same identification through the general factory. The element starts without a device,
// and 256 bytes fit in one section, hence a single vector.
TEST(RbfIdentify, ChainElementFactoryLoadsARawImage)
{
    PGM_TEST::TempDir dir;
    MessageCapture capture;
    const std::string image = rbf_image(BA_DEVICE, 256);
    PGM_CHAIN_ELEMENT element(nullptr);
    element.set_path(FIO_PATH(dir.write("factory.rbf", image)));
    ASSERT_TRUE(PGM_CHAIN_ELEMENT::create_chain_element(&element, true, nullptr, false, PGMIO_CONFIG_ILLEGAL, false,
                                                        false, false))
        << capture.dump();
    ASSERT_NE(element.get_device(), nullptr);
    EXPECT_EQ(element.get_device()->get_name(), BA_DEVICE);
    ASSERT_NE(element.get_bv_list(0), nullptr);
    EXPECT_EQ(element.get_bv_list(0)->size(), 1u);
    EXPECT_EQ(element.get_usercode(), 0xC0DE0042u);
    EXPECT_EQ(capture.count(MSG_KIND::ERROR), 0u) << capture.dump();
}

// Separates three outcomes: a quiet false when the element or its path does not qualify, false
// with an error message when the content is refused, and an internal error when the named file
// does not exist.
TEST(RbfIdentify, NotSuchAFileOrRefused)
{
    PGM_TEST::TempDir dir;
    MessageCapture capture;
    EXPECT_FALSE(pgmio_identify_rbf_device(nullptr));
    PGM_CHAIN_ELEMENT empty(nullptr);
    EXPECT_FALSE(pgmio_identify_rbf_device(&empty));
    PGM_CHAIN_ELEMENT other(nullptr);
    // The content is a valid image, so the extension alone causes the refusal.
    other.set_path(FIO_PATH(dir.write("design.bin", rbf_image(BA_DEVICE, 64))));
    EXPECT_FALSE(pgmio_identify_rbf_device(&other));
    EXPECT_EQ(capture.messages().size(), 0u);

    // An upper-case extension counts as the extension check says.
    PGM_CHAIN_ELEMENT upper(nullptr);
    upper.set_path(FIO_PATH(dir.write("design.RBF", rbf_image(BA_DEVICE, 64))));
    // Compared with the extension check's own answer, so the test does not fix whether case
    // matters.
    EXPECT_EQ(pgmio_identify_rbf_device(&upper), PROG_COMMON::match_extension(upper.get_path().fullpath(), {".rbf"}));

    const DIZ_IVOICE* none_pcf = nullptr;
    // Looks for a device without programming data. If neither name qualifies, the pointer stays
    // null and that case is left out below.
    for (const char* name : {"HPS_N26", "VLE34N"}) {
        const DIZ_IVOICE* d = DIZ_IVOICE_INDEX::lookup_device(name);
        if (d != nullptr && PROG_COMMON::compare_string(d->get_pcf(), "none", false)) none_pcf = d;
    }
    // Each case breaks one thing. The 64 'x' bytes have a valid size but no descriptor; the odd
    // size is 64 + 2 = 66 bytes, which leaves 2 over a whole word; the unknown part is otherwise
    // well formed. The id and in_text fields are the message number and a piece of text that must
    // appear in the captured output.
    struct Case {
        const char* what;
        std::string content;
        unsigned id;
        std::string in_text;
    } cases[] = {
        {"no descriptor", std::string(64, 'x'), 19192, "invalid"},
        {"odd size", rbf_image(BA_DEVICE, 64) + "ab", 19192, "multiple of 4"},
        {"unknown part", rbf_image("NOPART77", 64), 210009, "NOPART77"},
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    if (none_pcf != nullptr)
        all.push_back({"no programming data", rbf_image(none_pcf->get_name(), 64), 210009, none_pcf->get_name()});
    for (const Case& c : all) {
        // Without this, a message from the previous case could satisfy the id check.
        capture.clear();
        const DIZ_IVOICE* before = DIZ_IVOICE_INDEX::lookup_device("FWD62");
        PGM_CHAIN_ELEMENT element(before);
        element.init_bv_list(0);
        // A device and one vector are set beforehand so that the checks at the end of the loop can
        // show that a refusal leaves the element as it was.
        element.get_bv_list(0)->push_back(new PGMIO_BIT_VECTOR(8, false, PGMIO_OPTION_FRAME));
        element.set_path(FIO_PATH(dir.write("bad.rbf", c.content)));
        EXPECT_FALSE(pgmio_identify_rbf_device(&element)) << c.what;
        EXPECT_TRUE(capture.has_id(c.id)) << c.what << capture.dump();
        EXPECT_NE(capture.dump().find(c.in_text), std::string::npos) << c.what << capture.dump();
        EXPECT_EQ(element.get_device(), before) << c.what;
        EXPECT_EQ(element.get_bv_list(0)->size(), 1u) << c.what;
        EXPECT_EQ(element.get_bitasm_device_info(), nullptr) << c.what;
    }

    // A file of one section larger than a bit vector holds (512 MiB and
    // more) is refused; the file's bytes past its firmware block are a hole.
    {
        std::string head(8192, '\0');
        // Overwrites four bytes in place, low byte first; unlike put32 it never changes the length
        // of the block.
        auto put = [&](size_t at, uint32_t v) {
            for (int i = 0; i < 4; ++i) head[at + size_t(i)] = char((v >> (8 * i)) & 0xFF);
        };
        put(0, 0x62294895);  // a firmware section whose descriptor (at 1024) runs to the end of the file
        put(8, 1024);
        put(1024, 0x97566593);
        const std::string descriptor = rbf_image(BA_DEVICE, 0);
        // Replaces as many bytes as it inserts, so the block stays 8192 bytes long. The 64-byte
        // image ends at 320, well before the descriptor at 1024.
        head.replace(256, descriptor.size(), descriptor);
        const std::string big = dir.write("big.rbf", head);
        // 512 MiB is 2^32 bits, the first count that 32 bits cannot hold. With the 8192 bytes
        // added the file has 536879104 bytes, the number expected in the message.
        std::filesystem::resize_file(big, (uint64_t{512} << 20) + 8192);
        capture.clear();
        PGM_CHAIN_ELEMENT element(nullptr);
        element.set_path(FIO_PATH(big));
        EXPECT_FALSE(pgmio_identify_rbf_device(&element));
        EXPECT_TRUE(capture.has_id(19192)) << capture.dump();
        EXPECT_NE(capture.dump().find("section 0 holds 536879104 bytes"), std::string::npos) << capture.dump();
        EXPECT_EQ(element.get_device(), nullptr);
    }

    PGM_CHAIN_ELEMENT missing(nullptr);
    missing.set_path(FIO_PATH(dir.file("missing.rbf")));
    PGM_TEST::expect_internal_error("RBF file " + dir.file("missing.rbf") + " does not exist", SOURCE,
                                    [&] { pgmio_identify_rbf_device(&missing); });
}

// ---------------------------------------------------------------------------
// Engineering loader and certificate
// ---------------------------------------------------------------------------
class EngCert : public ::testing::Test {
protected:
    // The firmware store is shared through static functions, so it is cleared before and after
    // each test to keep registrations from leaking between them. A failed assertion here makes
    // gtest skip the test body.
    void SetUp() override
    {
        BITASM_MGR::clear_firmware_store();
        m_device = DIZ_IVOICE_INDEX::lookup_device(BA_DEVICE);
        ASSERT_NE(m_device, nullptr);
        // The two patterns start differently (1, 6, 11 and 3, 14, 25), so swapped loader and
        // certificate contents would be noticed.
        for (size_t i = 0; i < m_loader.size(); ++i) m_loader[i] = uint8_t(i * 5 + 1);
        for (size_t i = 0; i < m_cert.size(); ++i) m_cert[i] = uint8_t(i * 11 + 3);
    }
    void TearDown() override { BITASM_MGR::clear_firmware_store(); }
    // Registers the loader under the family name without its "_family" ending, so "abc_family"
    // would become "abc". The ending is cut here by hand, which keeps the setup independent of
    // pgmio_firmware_family_name. The certificate is filed under UID-7, the id a test must set on
    // its element to find it.
    void install()
    {
        std::string family = m_device->get_family_pcf();
        const std::string suffix = "_family";
        if (family.size() > suffix.size() && family.compare(family.size() - suffix.size(), suffix.size(), suffix) == 0)
            family.resize(family.size() - suffix.size());
        BITASM_MGR::register_official_firmware(family, m_device->get_pcf(), "eng_loader.cmf", "SHA_384", m_loader);
        ASSERT_TRUE(BITASM_MGR::register_cert("UID-7", m_cert));
    }

    const DIZ_IVOICE* m_device = nullptr;
    std::vector<uint8_t> m_loader = std::vector<uint8_t>(300);
    std::vector<uint8_t> m_cert = std::vector<uint8_t>(BITASM_ENG_CERT_BYTES);
    MessageCapture m_capture;
};

TEST_F(EngCert, FamilyNames)
{
    EXPECT_EQ(pgmio_firmware_family_name("abc_family"), "abc");
    EXPECT_EQ(pgmio_firmware_family_name("abc"), "abc");
    // Only one ending is removed.
    EXPECT_EQ(pgmio_firmware_family_name("x_family_family"), "x_family");
    // Refused are a suffix in the middle of the name and a name with nothing in front of the
    // suffix.
    for (const char* bad : {"a_family_b", "_family"})
        PGM_TEST::expect_internal_error("Invalid family name", SOURCE, [&] { pgmio_firmware_family_name(bad); });
}

TEST_F(EngCert, LoaderAndCertificateGoInFront)
{
    install();
    PGM_CHAIN_ELEMENT element(m_device);
    std::deque<PGMIO_BIT_VECTOR*> list;
    // Loader and certificate are already installed, so the UID is the only thing lacking.
    EXPECT_FALSE(pgmio_add_engineering_cert(&element, &list));  // no UID
    element.set_uid("UID-7");
    auto* a = new PGMIO_BIT_VECTOR(16, true, PGMIO_CORE_FRAME);
    auto* b = new PGMIO_BIT_VECTOR(8, false, PGMIO_CFF_FRAME);
    list = {a, b};
    ASSERT_TRUE(pgmio_add_engineering_cert(&element, &list));
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0]->get_type(), PGMIO_CMF_DESCRIPTOR);
    // 300 loader bytes make 2400 bits; the certificate's 65536 bits below are 8192 bytes.
    EXPECT_EQ(list[0]->get_bit_size(), 8u * 300);
    EXPECT_EQ(cert_bytes_of(list[0]), m_loader);
    EXPECT_EQ(list[1]->get_type(), PGMIO_ENG_CERT_DATA);
    EXPECT_EQ(list[1]->get_bit_size(), 65536u);
    EXPECT_EQ(cert_bytes_of(list[1]), m_cert);
    // Pointers are compared: the caller's vectors move back two places and are not copied.
    EXPECT_EQ(list[2], a);
    EXPECT_EQ(list[3], b);
    // The caller frees the two added vectors along with its own.
    for (PGMIO_BIT_VECTOR* bv : list) delete bv;
    EXPECT_EQ(m_capture.messages().size(), 0u) << m_capture.dump();
}

// Each refusal lacks one requirement while the others are met, and it must leave the list empty
// and report nothing. The first call has to come before install(), since afterwards the loader is
// present.
TEST_F(EngCert, WithoutLoaderCertificateOrAssemblerFlowNothingIsAdded)
{
    PGM_CHAIN_ELEMENT element(m_device);
    element.set_uid("UID-7");
    std::deque<PGMIO_BIT_VECTOR*> list;
    EXPECT_FALSE(pgmio_add_engineering_cert(&element, &list));  // no loader
    install();
    element.set_uid("UID-8");
    EXPECT_FALSE(pgmio_add_engineering_cert(&element, &list));  // no certificate for this UID
    PGM_CHAIN_ELEMENT plain(DIZ_IVOICE_INDEX::lookup_device("FWD62"));
    plain.set_uid("UID-7");
    EXPECT_FALSE(pgmio_add_engineering_cert(&plain, &list));  // not an assembler-flow device
    EXPECT_TRUE(list.empty());
    EXPECT_FALSE(BITASM_MGR::register_cert("short", std::vector<uint8_t>(100)));
    PGM_TEST::expect_internal_error("bit_vector_list_ptr", SOURCE, [&] { pgmio_add_engineering_cert(&element, nullptr); });
    PGM_TEST::expect_internal_error("element", SOURCE, [&] { pgmio_add_engineering_cert(nullptr, &list); });
    EXPECT_EQ(m_capture.messages().size(), 0u) << m_capture.dump();
}

TEST_F(EngCert, CertificateOnlyFile)
{
    install();
    PGM_TEST::TempDir dir;
    // With this setting the same call also writes a file, holding the loader followed directly by
    // the certificate: 300 + 8192 = 8492 bytes.
    PGM_TEST::SettingOverride setting("PGMIO_WRITE_ENG_CERT_ONLY_RBF", dir.file("only.rbf"));
    PGM_CHAIN_ELEMENT element(m_device);
    element.set_uid("UID-7");
    std::deque<PGMIO_BIT_VECTOR*> list;
    ASSERT_TRUE(pgmio_add_engineering_cert(&element, &list));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(cert_bytes_of(list[0]), m_loader);
    for (PGMIO_BIT_VECTOR* bv : list) delete bv;
    Bytes expected = m_loader;
    expected.insert(expected.end(), m_cert.begin(), m_cert.end());
    const std::string written = PGM_TEST::read_file(dir.file("only.rbf"));
    EXPECT_EQ(Bytes(written.begin(), written.end()), expected);
}

// ---------------------------------------------------------------------------
// Design root key file
// ---------------------------------------------------------------------------
TEST(DesignRootKey, OwnerOnlyFileOfTheKeyBytes)
{
    PGM_TEST::TempDir dir;
    const char* old_tmp = std::getenv("TMPDIR");
    // The value is copied before setenv, which may invalidate the pointer from getenv. The pointer
    // is later used only to tell an unset variable from an empty one.
    const std::string saved = old_tmp != nullptr ? old_tmp : "";
    ::setenv("TMPDIR", dir.path().c_str(), 1);
    MessageCapture capture;
    EXPECT_EQ(pgmio_write_design_root_key_temp_file(nullptr), "");
    PGM_CHAIN_ELEMENT element(DIZ_IVOICE_INDEX::lookup_device(BA_DEVICE));
    // No element, no device info and info without a key each give an empty path.
    EXPECT_EQ(pgmio_write_design_root_key_temp_file(&element), "");
    element.make_bitasm_device_info()->set_int_trait("crc", 5, true);
    EXPECT_EQ(pgmio_write_design_root_key_temp_file(&element), "");

    // An odd length, so padding to whole words would show in the comparison. The values run from
    // 255 down to 159.
    std::vector<uint8_t> key(97);
    for (size_t i = 0; i < key.size(); ++i) key[i] = uint8_t(255 - i);
    element.make_bitasm_device_info()->byte_traits["device_design_bky"] = key;
    const std::string path = pgmio_write_design_root_key_temp_file(&element);
    // Restored before the first assertion, because a failing ASSERT returns at once and would
    // leave TMPDIR changed for later tests.
    if (old_tmp != nullptr) ::setenv("TMPDIR", saved.c_str(), 1);
    else ::unsetenv("TMPDIR");
    ASSERT_FALSE(path.empty()) << capture.dump();
    // rfind with position 0 tests for a prefix only.
    EXPECT_EQ(path.rfind(dir.path() + "/BKY", 0), 0u) << path;
    EXPECT_EQ(path.substr(path.size() - 4), ".bky");
    const std::string written = PGM_TEST::read_file(path);
    EXPECT_EQ(Bytes(written.begin(), written.end()), key);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type bits; only the owner may read and write the key.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Nothing but the key file is left behind.
    EXPECT_FALSE(FIO_FILE_SYSTEM::exists(path.substr(0, path.size() - 4)));

    // A key that is present but empty is an internal error, unlike an absent one, which gives an
    // empty path.
    element.make_bitasm_device_info()->byte_traits["device_design_bky"].clear();
    PGM_TEST::expect_internal_error("values.size()", SOURCE, [&] { pgmio_write_design_root_key_temp_file(&element); });
}
