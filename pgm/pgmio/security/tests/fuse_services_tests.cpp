// The fuse-model banks that the programming engine reads and stores, the
// compact-certificate field readers and the PUF activation data writer.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "pgm_test_support.h"
#include "pgmio_security_export.h"

namespace {

using PGM_TEST::expect_internal_error;
using PGM_TEST::MessageCapture;
using PGM_TEST::TempDir;

// A file that can't be opened reads as an empty string, so a size of 0 also stands for an absent
// file. The activation data test relies on this for the certificate.
std::string read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(FuseBanks, StoredBanksByIndexAndById)
{
    PGMIO_FUSE fuse;
    uint32_t bank = 7, start = 7, rows = 7;
    uint8_t* bv = nullptr;
    uint8_t* write_mask = nullptr;
    uint8_t* read_mask = nullptr;
    // With no bank stored the lookup fails and leaves its outputs alone, which is why they start
    // from the recognisable value 7.
    EXPECT_FALSE(fuse.get_fuse_bank_info(0u, bank, start, rows, &bv, &write_mask, &read_mask));
    EXPECT_EQ(bank, 7u);  // untouched

    // Two rows take 8 bytes, 4 for each row. The getter returns this same pointer below, so the
    // bank holds the array itself and not a copy.
    auto* first = new uint8_t[8]{1, 2, 3, 4, 5, 6, 7, 8};
    // The result is the number of banks after the call: 1, then 2, and still 2 when bank 3 is set
    // again further down.
    EXPECT_EQ(fuse.set_fuse_bank_info(3, 10, 2, first), 1u);
    EXPECT_EQ(fuse.set_fuse_bank_info(5, 0, 1, new uint8_t[4]{9, 9, 9, 9}), 2u);
    // The overload with an output for the bank takes a position, so 0 finds bank 3; the overload
    // without that output takes the bank id.
    ASSERT_TRUE(fuse.get_fuse_bank_info(0u, bank, start, rows, &bv, &write_mask, &read_mask));
    EXPECT_EQ(bank, 3u);
    EXPECT_EQ(start, 10u);
    EXPECT_EQ(rows, 2u);
    EXPECT_EQ(bv, first);
    ASSERT_NE(write_mask, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(write_mask, write_mask + 8), std::vector<uint8_t>(8, 0));
    EXPECT_FALSE(fuse.get_fuse_bank_info(2u, bank, start, rows, &bv, &write_mask, &read_mask));

    // By id; a new value array replaces the old one of the bank.
    auto* second = new uint8_t[8]{};
    EXPECT_EQ(fuse.set_fuse_bank_info(3, 10, 2, second), 2u);
    ASSERT_TRUE(fuse.get_fuse_bank_info(3u, start, rows, &bv, &write_mask, &read_mask));
    EXPECT_EQ(bv, second);
    EXPECT_FALSE(fuse.get_fuse_bank_info(4u, start, rows, &bv, &write_mask, &read_mask));
    // A stored bank keeps its row count: asking for 3 rows where bank 3 has 2 is an internal
    // error, not a resize.
    expect_internal_error("info.get_row_count() == row_count", "pgm/pgmio/pgmio_fuse",
                          [&] { fuse.set_fuse_bank_info(3, 10, 3, nullptr); });

    // Without a bound device there is no fuse database: no parameters behind the banks.
    EXPECT_TRUE(fuse.get_fuse_info_list(0).empty());
    EXPECT_FALSE(fuse.get_fuse_crc_program());
    EXPECT_EQ(fuse.get_fuse_security_options(), 0u);
    uint32_t counters[6] = {};
    EXPECT_FALSE(
        fuse.get_fuse_vab_counters(counters[0], counters[1], counters[2], counters[3], counters[4], counters[5]));
    // The call returns false but still writes this output, so a caller can't expect its old value
    // to survive a failure.
    EXPECT_EQ(counters[5], 0xFFFFFFFFu);
    // Fuse files need a bound device.
    expect_internal_error("m_device", "pgm/pgmio/pgmio_fuse", [&] { fuse.read_fuse_file("settings.fuse", true); });
}

// Least significant byte first: 0x100 becomes the bytes 00 01 00 00.
std::string le(uint32_t v)
{
    std::string out;
    for (unsigned i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i));
    return out;
}

// Puts a 16-byte header of four words before the content. The second word is the total size,
// header included, so empty content gives 16.
std::string cert(uint32_t type, std::string content)
{
    return le(0x25D04E7F) + le(uint32_t(16 + content.size())) + le(0) + le(type) + content;
}

TEST(CompactCertificates, TypeAndSubtypeFromTheBytes)
{
    // The flag word sits at content offset 36, byte 52 of the certificate, which makes 56 bytes in
    // all.
    auto standard = [](uint32_t flag) {
        std::string content(40, '\0');
        content.replace(36, 4, le(flag));
        return cert(1, content);
    };
    auto key = [](uint8_t storage, uint8_t wrap) {
        std::string content(112, '\0');
        content[4] = char(storage);
        content[5] = char(wrap);
        return cert(2, content);
    };
    auto fuse = [](uint32_t kind) {
        return cert(5, le(0) + le(0) + le(kind) + le(0xFFFFFFFF) + std::string(48, '\0'));
    };
    const struct {
        std::string bytes;
        uint32_t type, subtype;
    } cases[] = {
        {std::string(15, '\x01'), 0, 0},
        {cert(1, std::string(24, '\0')), 1, 0},  // 40 bytes: too short for the flag word
        {standard(0x100), 1, 1},
        {standard(0x2), 1, 3},
        {standard(0x01000000), 1, 23},
        {standard(0x8), 1, 0},
        {key(1, 1), 2, 7},
        {key(2, 1), 2, 10},
        {key(3, 2), 2, 4},
        {key(3, 3), 2, 0},  // 5: only with the internal setting
        {key(1, 0), 2, 0},  // 6: likewise
        {key(2, 0), 2, 0},
        {fuse(4), 5, 19},  // SVN counter 2
        {fuse(0), 5, 15},
        {fuse(255), 5, 13},
        {fuse(256), 5, 14},
        {fuse(6), 5, 0},
        {cert(7, ""), 7, 24},
        {cert(8, ""), 8, 25},
        {cert(6, ""), 6, 0},
    };
    for (const auto& c : cases) {
        const auto* data = reinterpret_cast<const uint8_t*>(c.bytes.data());
        const auto n = uint32_t(c.bytes.size());
        EXPECT_EQ(PGMIO_COMPACT_CERT_WRITER::get_compact_cert_type(data, n), c.type) << c.bytes.size();
        EXPECT_EQ(PGMIO_COMPACT_CERT_WRITER::get_compact_cert_subtype(data, n), c.subtype)
            << "type " << c.type << " size " << n;
    }
    EXPECT_EQ(fuse(4).size(), 80u);
    PGM_TEST::SettingOverride all("pgmio_ccert_enable_all_puf_subtypes", "on");
    const std::string five = key(3, 3);
    EXPECT_EQ(PGMIO_COMPACT_CERT_WRITER::get_compact_cert_subtype(reinterpret_cast<const uint8_t*>(five.data()),
                                                                  uint32_t(five.size())),
              5u);
}

// Moves the whole process into a directory for the life of the object. The certificate file is
// expected in the working directory, while the PUF file goes to the path passed in.
class InDirectory {
public:
    explicit InDirectory(const std::string& dir)
    {
        // With a null buffer getcwd allocates the result with malloc, hence the free. If it fails,
        // "." is kept instead.
        char* here = ::getcwd(nullptr, 0);
        m_previous = here ? here : ".";
        std::free(here);
        EXPECT_EQ(::chdir(dir.c_str()), 0);
    }
    ~InDirectory() { EXPECT_EQ(::chdir(m_previous.c_str()), 0); }

private:
    std::string m_previous;
};

TEST(PufActivationData, FilesOfTheBlock)
{
    TempDir dir;
    TempDir output;
    // Declared after dir and therefore destroyed before it, so the process has left the directory
    // when dir goes.
    InDirectory in(dir.path());
    // The layout adds up to 2240 bytes: 1608 of activation data, 8 up to offset 1616 with the
    // score in the first 4, then a 624-byte certificate.
    std::vector<uint8_t> block(2240);
    for (size_t i = 0; i < block.size(); ++i) block[i] = uint8_t(i * 7);
    block[1608] = 0xFE;  // score -2
    block[1609] = block[1610] = block[1611] = 0xFF;
    const std::string puf = output.file("dev1.puf");
    const std::string cert_file = dir.file("dev1_attestation_cert_auto.bin");

    struct CASE {
        size_t size;
        bool attestation;
        bool result;
        bool cert_written;
    };
    // 1700 bytes cover the activation data and the score but not the certificate, so asking for
    // the attestation fails only after the first file is written.
    const CASE cases[] = {{2240, true, true, true}, {2240, false, true, false}, {1700, true, false, false}};
    for (const CASE& c : cases) {
        // Both files are removed first, so that a case can't pass on what the one before it wrote.
        std::remove(puf.c_str());
        std::remove(cert_file.c_str());
        MessageCapture messages;
        EXPECT_EQ(PGMIO_COMPACT_CERT_WRITER::create_puf(puf, block.data(), uint32_t(c.size), c.attestation), c.result)
            << c.size;
        const std::string data = read(puf);
        ASSERT_EQ(data.size(), 1608u);  // the activation data stays also after a failure
        EXPECT_EQ(uint8_t(data[1607]), uint8_t(1607 * 7));
        const std::string certificate = read(cert_file);
        EXPECT_EQ(certificate.size(), c.cert_written ? 624u : 0u);
        if (c.cert_written) {
            EXPECT_EQ(uint8_t(certificate[0]), uint8_t(1616 * 7));
        }
        EXPECT_NE(messages.dump().find("PUF reliability diagnostic score is -2"), std::string::npos) << messages.dump();
        EXPECT_EQ(messages.count(MSG_KIND::ERROR), c.result ? 0u : 1u);
    }
}

}  // namespace
