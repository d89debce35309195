// The STAPL writer's flash-loader data: serial flash loader arrays of the
// legacy and the enhanced loader for a chain with a loader image, checked
// against the image, an outside CRC implementation and the compiler.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core_fileio.h"
#include "core_settings.h"
#include "pgm_loader_fixture.h"
#include "pgm_progio_fixtures.h"
#include "pgm_test_support.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_jam_export.h"
#include "prog_bytecode.h"

namespace {

using Chain = std::vector<PGM_CHAIN_ELEMENT*>;

using PGM_TEST::read_file;

// Sets an integer user setting for the life of the object. The destructor writes 0 and not the
// value found before, so a nested object for the same setting ends the outer one's effect too. It
// must be a named variable, since a temporary would reset the setting at the end of its statement.
struct USER_SETTING {
    int n;
    USER_SETTING(int setting, int value) : n(setting) { cfg_set_user_ini_int_value(setting, value); }
    ~USER_SETTING() { cfg_set_user_ini_int_value(n, 0); }
};

// The bits of an uncompressed Boolean array ("BOOLEAN A<k>[n] = $<hex>;"),
// bit 0 the last hexadecimal digit's lowest bit; empty when absent.
std::vector<bool> array_bits(const std::string& text, const std::string& name, std::uint64_t* n_bits = nullptr)
{
    // The bracket is part of the search text, so that asking for A11 can't find A115.
    const std::string head = "BOOLEAN " + name + "[";
    const std::size_t at = text.find(head);
    if (at == std::string::npos) return {};
    // The conversion stops at the closing bracket, so the rest of the text does no harm.
    const std::uint64_t n = std::stoull(text.substr(at + head.size()));
    if (n_bits != nullptr) *n_bits = n;
    // A '$' beyond the ';' belongs to a later array. This one is declared without a value, as in
    // "BOOLEAN A114[1];", and the result is empty although n_bits is already set.
    const std::size_t dollar = text.find('$', at);
    const std::size_t end = text.find(';', at);
    if (dollar == std::string::npos || dollar > end) return {};
    std::string hex;
    for (std::size_t i = dollar + 1; i < end; ++i)
        if (std::isxdigit(static_cast<unsigned char>(text[i]))) hex += text[i];
    std::vector<bool> bits(n, false);
    // Digits are read from the end: in $A3, bit 5 is bit 1 of the second digit from the end, A
    // (1010), so it is one. Bits that the digits don't reach stay false.
    for (std::uint64_t b = 0; b < n && b / 4 < hex.size(); ++b) {
        const int v = std::stoi(std::string(1, hex[hex.size() - 1 - b / 4]), nullptr, 16);
        bits[b] = ((v >> (b % 4)) & 1) != 0;
    }
    return bits;
}

// Reads count bits (at most 64) from position from as a number; positions past the end of the
// array count as zero. The first bit read is the lowest, or the highest with msb_first:
// 0,0,0,1,1,0,1,1 gives 0xD8 by default and 0x1B with msb_first.
std::uint64_t value_of(const std::vector<bool>& bits, std::uint64_t from, unsigned count, bool msb_first = false)
{
    std::uint64_t v = 0;
    for (unsigned b = 0; b < count; ++b) {
        const bool bit = from + b < bits.size() && bits[from + b];
        if (msb_first)
            v = (v << 1) | (bit ? 1 : 0);
        else if (bit)
            v |= std::uint64_t{1} << b;
    }
    return v;
}

using PGM_TEST::as_loader;

class JamLoaderTest : public PGM_TEST::ServerAndIndexTest {
protected:
    void SetUp() override
    {
        PGM_TEST::ServerAndIndexTest::SetUp();
        m_env = std::make_unique<PGM_TEST::EnvOverride>("PGMIO_JAM_TEMPLATE_DIR", "");
    }
    void TearDown() override
    {
        // The chains in the tests hold bare pointers to these elements, so a chain must not be
        // used after this point.
        for (PGM_CHAIN_ELEMENT* e : m_owned) delete e;
        m_owned.clear();
        PGM_TEST::ServerAndIndexTest::TearDown();
    }
    // Makes an element that the fixture deletes. With a file, the element is filled from it, and a
    // .jic is then turned into a loader element; without one it just gets its tree for the device.
    // A failed load is recorded as a test failure, but the element is still returned.
    PGM_CHAIN_ELEMENT* element(const char* device_name, const std::string& file = "")
    {
        auto* e = new PGM_CHAIN_ELEMENT(DIZ_IVOICE_INDEX::lookup_device(device_name));
        m_owned.push_back(e);
        if (!file.empty()) {
            e->set_path(FIO_PATH(file));
            EXPECT_TRUE(
                PGM_CHAIN_ELEMENT::create_chain_element(e, true, nullptr, true, PGMIO_CONFIG_PS, false, false, false))
                << file << m_messages.dump();
            // The length test comes first because size() - 4 would wrap around for a shorter name.
            if (file.size() > 4 && file.compare(file.size() - 4, 4, ".jic") == 0) as_loader(e);
        } else {
            e->create_pcf_tree(true);
        }
        return e;
    }
    // The uncompressed text of the chain's file ("" when refused).
    std::string write(Chain& chain)
    {
        PGMIO_JAM writer;
        // array_bits reads plain hexadecimal digits, so the arrays must not be compressed.
        writer.gen_cmp_file(false);
        if (!writer.create_output_file(&chain, FIO_PATH(m_dir.file("loader.jam")), false)) return "";
        return read_file(m_dir.file("loader.jam"));
    }
    void compiles(const std::string& text)
    {
        std::vector<std::uint8_t> image;
        std::string report;
        EXPECT_EQ(jbc2_compile_text(text, "loader.jam", false, &image, &report), 0) << report;
    }

    std::unique_ptr<PGM_TEST::EnvOverride> m_env;
    // Every element made by a test, including those that the parallel-loader test builds by
    // itself.
    std::vector<PGM_CHAIN_ELEMENT*> m_owned;
};

}  // namespace

TEST_F(JamLoaderTest, LegacyLoaderRecordsHoldTheImagePagesAndCompile)
{
    PGM_TEST::SettingOverride regtest("pgmio_regtest", "on");
    PGM_TEST::SettingOverride only("pgm_sfl_only_jam", "on");
    // Device 0's 8192-page flash taken as 4096 pages (the user's option).
    PGM_TEST::SettingOverride half("pgmio_sfl_8M_support", 1);
    PGM_CHAIN_ELEMENT* fpga = element("ORB140", PGM_TEST::sample_file("orb140.jic"));
    Chain chain = {fpga, element("KRD1P24")};
    const std::string text = write(chain);
    ASSERT_FALSE(text.empty()) << m_messages.dump();
    compiles(text);
    EXPECT_NE(text.find("INTEGER V292 = 0;\n"), std::string::npos);
    EXPECT_NE(text.find("INTEGER A115[5] =\n0, 4096, 4096, 4096, 0;\n"), std::string::npos);
    // One record of 2048 + 33 bits a page and one separator bit a device
    // after each page; verify data has one more leading bit a device.
    std::uint64_t n103 = 0, n104 = 0;
    const std::vector<bool> a103 = array_bits(text, "A103", &n103);
    const std::vector<bool> a104 = array_bits(text, "A104", &n104);
    // Each page takes 2081 record bits and 2 separators, so the records repeat every 2083 bits:
    // 4096 * 2083 = 8531968 bits in all.
    EXPECT_EQ(n103, 4096u * 2 + 4096u * 2081);
    EXPECT_EQ(n104, n103 + 2);
    ASSERT_EQ(a103.size(), n103);
    const std::uint8_t* image = fpga->get_bitfield()->get_sec_base_address(0);
    // The first two pages, one far in and the last: an error in the 2083-bit step grows with the
    // page number and shows up at the later ones.
    for (std::uint64_t page : {0u, 1u, 4000u, 4095u}) {
        const std::uint64_t at = page * 2083;
        EXPECT_EQ(value_of(a103, at, 8), 0x40u) << page;
        // The two leading bits of the verify data, one for each device, move every record up by 2.
        EXPECT_EQ(value_of(a104, 2 + at, 8), 0xC0u) << page;
        // The address is stored highest bit first, unlike the data bytes. Page 4095 gives 4095 *
        // 256 = 1048320.
        EXPECT_EQ(value_of(a103, at + 8, 24, true), page * 256) << page;
        // Data follows the 8 + 24 bits in front of it. The step of 51 visits bytes 0, 51, 102,
        // 153, 204 and 255, so both ends of the page are checked.
        for (unsigned b = 0; b < 256; b += 51) EXPECT_EQ(value_of(a103, at + 32 + 8 * b, 8), image[page * 256 + b]);
        EXPECT_FALSE(a103[at + 2080]);
    }
    // The flash database: the shipped part list, last part first, names
    // right-aligned and reversed.
    EXPECT_NE(text.find("INTEGER V395 = 13;\nINTEGER V396 = 31;\nINTEGER A148[403] = \n"), std::string::npos);
    // One part's 31 values: 12 places for the name, filled with zeros in front, and 19 numbers.
    // Read backwards, the character codes 54, 49, 83, 68, 82, 75 spell KRDS16.
    EXPECT_NE(text.find("0, 0, 0, 0, 0, 0, 54, 49, 83, 68, 82, 75, 20, 20, 0, 0, 0, 28, 65536, 0, 0, 0, 256, 8192, "
                        "-1, 0, 30, 0, 0, 0, 1,\n"),
              std::string::npos);
    // Two rows of 13 values, one row for each device of the chain; the second is all zeros because
    // KRD1P24 has no loader image.
    EXPECT_NE(
        text.find("INTEGER A179[26] = \n1, 0, 0, 0, 0, 0, 0, 54, 49, 81, 68, 82, 75,\n0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "
                  "0, 0, 0;\n"),
        std::string::npos);
    // The V343 line once.
    EXPECT_EQ(text.find("INTEGER V343 = "), text.rfind("INTEGER V343 = "));
    // Declared without values for the legacy loader; the enhanced loader fills this array with its
    // sector data.
    EXPECT_NE(text.find("INTEGER A126[1];\n"), std::string::npos);
}

TEST_F(JamLoaderTest, EnhancedLoaderArraysAndTheirChecksums)
{
    PGM_TEST::SettingOverride regtest("pgmio_regtest", "on");
    PGM_TEST::SettingOverride only("pgm_sfl_only_jam", "on");
    // Selects the enhanced loader, which shows in the file as V292 = 3 where the legacy one has 0.
    USER_SETTING enhanced(79, 1);
    PGM_TEST::SettingOverride half("pgmio_sfl_8M_support", 1);
    PGM_CHAIN_ELEMENT* fpga = element("ORB140", PGM_TEST::sample_file("orb140.jic"));
    // An erased page: flagged, and no data of it in the page data.
    std::memset(fpga->get_bitfield()->get_sec_base_address(0) + 2 * 256, 0xFF, 256);
    Chain chain = {fpga};
    const std::string text = write(chain);
    ASSERT_FALSE(text.empty()) << m_messages.dump();
    compiles(text);
    EXPECT_NE(text.find("INTEGER V292 = 3;\n"), std::string::npos);
    std::uint64_t n = 0;
    const std::vector<bool> map = array_bits(text, "A116", &n), slots = array_bits(text, "A129", &n);
    ASSERT_EQ(map.size(), 4096u);
    ASSERT_EQ(slots.size(), 4096u);
    // This also relies on the sample having no other erased page among its first 4096.
    EXPECT_EQ(std::count(map.begin(), map.end(), true), 1);
    EXPECT_TRUE(map[2]);
    EXPECT_EQ(slots, map);
    // A130 leaves the erased page out and so has 4095 pages, while A118 keeps room for all 4096.
    EXPECT_EQ(array_bits(text, "A130", &n).size(), 4095u * 2048);
    EXPECT_EQ(array_bits(text, "A118", &n).size(), 4096u * 2048);
    const std::vector<bool> a123 = array_bits(text, "A123", &n);
    ASSERT_EQ(a123.size(), 4098u * 32);
    // The entries run two past the last page, and the last one still follows the rule of index
    // times 256.
    EXPECT_EQ(value_of(a123, 32 * 4097, 32, true), 4097u * 256);
    // 32 sectors of 64 KB with 24-bit addresses: 0xD8 stored bit-reversed.
    EXPECT_NE(text.find("INTEGER A126[3] =\n0, 0, 32;\n"), std::string::npos);
    const std::vector<bool> a128 = array_bits(text, "A128", &n);
    ASSERT_EQ(a128.size(), 32u * 32);
    // Entry 1 starts at bit 32, with 8 command bits followed by the 24-bit address of the second
    // sector.
    EXPECT_EQ(value_of(a128, 32, 8), 0x1Bu);
    EXPECT_EQ(value_of(a128, 40, 24, true), 65536u);
    EXPECT_EQ(array_bits(text, "A138", &n), std::vector<bool>{false});

    // The page checksums: CRC-16/XMODEM (outside implementation) of the
    // bit-reversed bytes.
    const std::vector<bool> a117 = array_bits(text, "A117", &n);
    ASSERT_EQ(a117.size(), 4096u * 16);
    const std::uint8_t* image = fpga->get_bitfield()->get_sec_base_address(0);
    for (std::uint64_t page : {0u, 3000u}) {
        std::string hex;
        char digits[3];
        for (unsigned b = 0; b < 256; ++b) {
            // Bit k moves to bit 7 - k, so 0x12 becomes 0x48.
            std::uint8_t r = 0;
            for (int k = 0; k < 8; ++k)
                if ((image[page * 256 + b] >> k) & 1) r = std::uint8_t(r | (0x80 >> k));
            std::snprintf(digits, sizeof digits, "%02x", r);
            hex += digits;
        }
        // Needs the crcmod package in the system's Python. The command prints a decimal number and
        // a newline, which is why the comparison adds one.
        const std::string expected =
            PGM_TEST::run_command("/usr/bin/python3 -c \"import crcmod.predefined;"
                "print('%d' % crcmod.predefined.mkCrcFun('xmodem')(bytes.fromhex('" +
                hex + "')))\"");
        EXPECT_EQ(std::to_string(value_of(a117, page * 16, 16)) + "\n", expected) << page;
    }
}

TEST_F(JamLoaderTest, ParallelLoaderDataSkipFlagsChecksumsAndRefusals)
{
    // A parallel-loader element: an FPGA image with the flash image of an
    // 8-Mbit CFI flash, erased but for two pages.
    auto loader = [&](const char* file) {
        PGM_CHAIN_ELEMENT* e = new PGM_CHAIN_ELEMENT(DIZ_IVOICE_INDEX::lookup_device("ORB140"));
        m_owned.push_back(e);
        e->set_path(FIO_PATH(m_dir.file(file)));
        e->set_bitfield(new PGMIO_BITFIELD("Programmer", 512));
        auto* flash = new PGMIO_SEC_BITFIELD(8388608, true);
        flash->set_device_name("CFI_8MB");
        flash->set_pfl(true);
        std::uint8_t* data = flash->get_base_address();
        // A fatal gtest assertion can't be used in a lambda that returns a value; the exception
        // fails the test instead.
        if (data == nullptr) throw std::runtime_error("no flash image");
        std::memset(data, 0xFF, 8388608 / 8);
        // Ten characters without the terminating zero; the rest of page 3 stays 0xFF.
        std::memcpy(data + 3 * 256, "PBRPGMNAND", 10);
        data[5 * 256 + 7] = 0x12;
        e->get_bitfield()->set_sec_bitfield(flash);
        e->create_pcf_tree(true);
        return e;
    };
    Chain chain = {loader("a.pof")};
    // Runs the parallel-loader section alone, with a new writer for each call, and hands back its
    // text even when it fails. The chain is captured by reference, so a device added later takes
    // part in the next call.
    auto generate = [&](std::string& text) {
        PGMIO_JAM writer;
        writer.gen_cmp_file(false);
        writer.set_chain(&chain);
        std::ostringstream out;
        writer.set_output_stream(&out);
        writer.set_svf_mode(512);
        const bool ok = writer.generate_pfl_data();
        text = out.str();
        return ok;
    };
    struct CASE {
        int setting;
        const char* lines;
    };
    // The count in A145 is the setting kept within 1 to 3: 0 becomes 1, and both 7 and -1 become
    // 3. A146 repeats it as a two-bit value.
    for (const CASE& c :
         {CASE{0, "INTEGER A145 = 1;\nBOOLEAN A146[2] = $1;\n"}, CASE{1, "INTEGER A145 = 1;\nBOOLEAN A146[2] = $1;\n"},
          CASE{2, "INTEGER A145 = 2;\nBOOLEAN A146[2] = $2;\n"}, CASE{7, "INTEGER A145 = 3;\nBOOLEAN A146[2] = $3;\n"},
          CASE{-1, "INTEGER A145 = 3;\nBOOLEAN A146[2] = $3;\n"}}) {
        PGM_TEST::SettingOverride clocks("PGM_IP_FAST_CABLE_EXTRA_CLK", c.setting);
        std::string text;
        ASSERT_TRUE(generate(text)) << m_messages.dump();
        EXPECT_NE(text.find(c.lines), std::string::npos) << c.setting;
        // The remaining checks don't concern the clock setting, so one pass is enough for them.
        if (c.setting != 2) continue;
        // Searching backwards from position 0 can match just there, so this tests that the section
        // starts with these lines.
        EXPECT_EQ(text.rfind("INTEGER V389 = 5;\nINTEGER V390 = 11;\nINTEGER V391 = 12;\n", 0), 0u)
            << text.substr(0, 99);
        EXPECT_NE(text.find("INTEGER V236=8388608;\n"), std::string::npos);
        EXPECT_NE(text.find("INTEGER v275 = 0;\nBOOLEAN A114[1];\n"), std::string::npos);
        EXPECT_NE(text.find("INTEGER A135 = 4096;\n"), std::string::npos);
        EXPECT_NE(text.find("INTEGER V361=0;\n"), std::string::npos);
        EXPECT_EQ(text.find("INTEGER V343 = "), text.rfind("INTEGER V343 = "));
        std::uint64_t n = 0;
        const std::vector<bool> skip = array_bits(text, "A124", &n);
        ASSERT_EQ(skip.size(), 4096u);
        EXPECT_TRUE(skip[0]);
        EXPECT_TRUE(skip[3]);  // the NAND marker page
        // One programmed byte, at offset 7, is enough to keep page 5 from being skipped.
        EXPECT_FALSE(skip[5]);
        // The flash data is written whole, skipped pages included.
        EXPECT_EQ(array_bits(text, "A137", &n).size(), 8388608u);
        EXPECT_EQ(array_bits(text, "A134", &n).size(), 4096u * 32);
        EXPECT_EQ(array_bits(text, "A131", &n).size(), 32768u * 16);
        EXPECT_EQ(array_bits(text, "A216", &n).size(), 4096u * 16);
    }
    // With checksums asked for, A114 holds the CRC-CCITT (from 0) of each
    // 2048-byte chunk of the flash data; a second parallel-loader device is
    // refused.
    {
        // Ends with this block, so the refusal below runs with checksums off again.
        USER_SETTING crc(81, 1);
        std::string text;
        m_messages.clear();
        ASSERT_TRUE(generate(text)) << m_messages.dump();
        EXPECT_NE(text.find("INTEGER v275 = 1;\n"), std::string::npos);
        std::uint64_t n = 0;
        const std::vector<bool> a114 = array_bits(text, "A114", &n);
        ASSERT_GE(a114.size(), 16u);
        std::uint16_t first = 0;
        for (unsigned b = 0; b < 16; ++b)
            if (a114[b]) first = std::uint16_t(first | (1u << b));
        // The first chunk covers pages 0 to 7 and so takes in both pages that are not erased.
        const std::uint8_t* image = chain.front()->get_bitfield()->get_sec_base_address(0);
        std::uint16_t expected = 0;  // an independent CRC-CCITT, most significant bit first
        for (unsigned i = 0; i < 2048; ++i) {
            // The byte enters at the top, in its natural bit order, unlike the reversed bytes of
            // the enhanced loader's page checksums. From 0, a byte 0x01 gives 0x0100, seven shifts
            // make it 0x8000, and the eighth leaves 0x1021.
            expected = std::uint16_t(expected ^ (image[i] << 8));
            for (int k = 0; k < 8; ++k)
                expected =
                    (expected & 0x8000u) ? std::uint16_t((expected << 1) ^ 0x1021u) : std::uint16_t(expected << 1);
        }
        EXPECT_EQ(first, expected);
    }
    chain.push_back(loader("b.pof"));
    std::string text;
    m_messages.clear();
    EXPECT_FALSE(generate(text));
    // The messages were cleared just before, so the last one comes from this refusal.
    EXPECT_EQ(m_messages.messages().back().id, 210957u) << m_messages.dump();
}
