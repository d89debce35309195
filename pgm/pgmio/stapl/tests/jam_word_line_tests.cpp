// STAPL data of the word-line CPLDs against the SVF writer: for one chain
// the program and verify arrays must hold exactly the bits that the SVF
// file shifts into the address/data registers and expects from the
// margin-compare registers; the TX7AE section writes its clamp vector first
// and no verify data; refusals of broken clamp states and of a full buffer.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core_fileio.h"
#include "core_general.h"
#include "core_messages.h"
#include "pgm_progio_fixtures.h"
#include "pgm_test_support.h"
#include "pgm_word_line_fixture.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_jam_export.h"
#include "pgmio_jtag_bsr_export.h"
#include "pgmio_jbi_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_svf_export.h"
#include "prog_bytecode.h"

namespace {

using Chain = std::vector<PGM_CHAIN_ELEMENT*>;
using Bits = std::vector<bool>;

std::string wl_read_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A Boolean array of the compiled file, bit i at bit i % 32 of word i / 32.
Bits boolean_array(const std::string& jam_text, const char* name)
{
    std::vector<std::uint8_t> image;
    std::string report;
    EXPECT_EQ(jbc2_compile_text(jam_text, "chain.jam", false, &image, &report), 0) << report;
    PGMIO_JBI_JTAG jtag;
    std::uint32_t* values = nullptr;
    std::uint32_t size = 0;
    int is_integer = 0;
    if (jtag.jbi_get_data(image.data(), std::uint32_t(image.size()), nullptr, 0, name, &is_integer, &size, &values) !=
        0)
        return {};
    Bits bits(size);
    for (std::uint32_t i = 0; i < size; ++i) bits[i] = (values[i / 32] >> (i % 32)) & 1u;
    delete[] values;
    return bits;
}

// The bits of one hexadecimal field (TDI, TDO ...) of an SDR statement.
Bits sdr_field(const std::string& statement, const std::string& field)
{
    static const std::regex length(R"(^SDR\s+(\d+))");
    std::smatch m;
    if (!std::regex_search(statement, m, length)) return {};
    const std::uint32_t n = std::uint32_t(std::stoul(m[1]));
    const std::regex value(field + R"(\s*\(([0-9A-Fa-f\s]+)\))");
    if (!std::regex_search(statement, m, value)) return {};
    std::string hex;
    for (char ch : std::string(m[1]))
        if (!std::isspace(static_cast<unsigned char>(ch))) hex += ch;
    Bits bits(n, false);
    for (std::uint32_t i = 0; i < n && i / 4 < hex.size(); ++i)
        bits[i] = (std::stoi(std::string(1, hex[hex.size() - 1 - i / 4]), nullptr, 16) >> (i % 4)) & 1;
    return bits;
}

// The statements of an SVF text after the banner line "!title" (to the
// next banner), comments left out.
std::vector<std::string> section(const std::string& text, const std::string& title)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line, current;
    bool inside = false;
    while (std::getline(in, line)) {
        if (line.rfind("!", 0) == 0) {
            if (line.size() > 1) inside = line == "!" + title;
            continue;
        }
        if (!inside) continue;
        current += line;
        if (!line.empty() && line.back() == ';') {
            out.push_back(current);
            current.clear();
        }
    }
    return out;
}

class JamWordLineTest : public PGM_TEST::WordLineTest {
protected:
    void SetUp() override
    {
        PGM_TEST::WordLineTest::SetUp();
        m_env = std::make_unique<PGM_TEST::EnvOverride>("PGMIO_JAM_TEMPLATE_DIR", "");
    }
    std::string jam(Chain& chain)
    {
        PGM_TEST::SettingOverride regtest("pgmio_regtest", "on");
        PGMIO_JAM writer;
        writer.gen_cmp_file(false);
        EXPECT_TRUE(writer.create_output_file(&chain, FIO_PATH(m_dir.file("wl.jam")), false)) << m_messages.dump();
        return wl_read_text(m_dir.file("wl.jam"));
    }
    std::string svf(Chain& chain, SVFE_OPERATION op)
    {
        PGM_TEST::SettingOverride regtest("pgmio_regtest", "on");
        PGMIO_SVF writer(op, false, 10000000, SVFE_PROG_VOLTAGE_3_3V, false);
        EXPECT_TRUE(writer.create_output_file(&chain, "10 MHz", FIO_PATH(m_dir.file("wl.svf")))) << m_messages.dump();
        return wl_read_text(m_dir.file("wl.svf"));
    }
    // A CPLD of the device with twelve word lines of columns, its silicon ID
    // records kept.
    PGM_CHAIN_ELEMENT* tx7ae(const char* name)
    {
        PGM_CHAIN_ELEMENT* cpld = element(name, true);
        m_shapes.push_back(std::make_unique<PGM_TEST::WL_SHAPE>(cpld, 4, 40, 0, 336, 16));
        const std::vector<PGMIO_PCF_WL_RECORD> siid = PGM_TEST::wl_entry(cpld).m_siid_records;
        PGM_TEST::wl_load_columns(
            cpld, 12, [](std::uint32_t) { return 88u; }, 0xFF, 5, 1);
        PGM_TEST::wl_entry(cpld).m_siid_records = siid;
        return cpld;
    }
    std::unique_ptr<PGM_TEST::EnvOverride> m_env;
};

}  // namespace

// A21 is every ADSR scan of the SVF program section in order, A22 every
// MCSC expectation of a verify file, reordered pass-major; the device
// after the CPLD in the chain contributes its bypass bit first.
TEST_F(JamWordLineTest, Tx7ArraysEqualTheSvfScans)
{
    for (const int part : {571, 574}) {
        PGM_CHAIN_ELEMENT* cpld = tx7(part, 21u + std::uint32_t(part));
        Chain chain = {cpld, element("OLV74", false)};
        const std::string text = jam(chain);
        const Bits a21 = boolean_array(text, "A21"), a22 = boolean_array(text, "A22");
        const std::uint32_t n = PGM_TEST::wl_tx7_pairs(part);
        const std::uint32_t adsr_length = 80 * n + 1, mcsc_length = 16 * n + 1;

        Bits adsr;
        for (const std::string& s : section(svf(chain, SVFE_OP_PROGRAM), "PROGRAM"))
            if (s.rfind("SDR " + std::to_string(adsr_length) + " ", 0) == 0) {
                const Bits b = sdr_field(s, "TDI");
                EXPECT_FALSE(b[0]) << "the bypass bit of the later device comes first";
                adsr.insert(adsr.end(), b.begin(), b.end());
            }
        EXPECT_EQ(adsr.size(), 11u * 2 * adsr_length);
        EXPECT_EQ(a21, adsr) << part;

        std::vector<Bits> reads;
        for (const std::string& s : section(svf(chain, SVFE_OP_VERIFY), "VERIFY"))
            if (s.rfind("SDR " + std::to_string(mcsc_length) + " ", 0) == 0) reads.push_back(sdr_field(s, "TDO"));
        Bits expected;
        std::size_t at = 0;
        for (std::uint32_t c = 0; c < 132; ++c) {
            if (PGM_TEST::wl_tx7_rows(c) == 0) continue;
            const std::size_t passes = c < 89 ? 5 : 1;
            for (std::size_t r = 0; r < passes; ++r)
                for (std::size_t h = 0; h < 2; ++h) {
                    ASSERT_LT(at + h * passes + r, reads.size());
                    const Bits& b = reads[at + h * passes + r];
                    expected.insert(expected.end(), b.begin(), b.end());
                }
            at += 2 * passes;
        }
        EXPECT_EQ(at, reads.size());
        EXPECT_EQ(a22, expected) << part;
        m_shapes.clear();
    }
}

// The shipped TX7 device with its own records: A21 equals the SVF
// program file's ADSR scans over its 112 WLs, and the file's program action
// runs the procedures that shift them.
TEST_F(JamWordLineTest, ShippedTx7DevicesWriteTheSvfScans)
{
    for (const char* name : {"TEV7S88"}) {
        PGM_CHAIN_ELEMENT* cpld = element(name, true);
        PGMIO_PCF_MAPPED_DATA& entry = PGM_TEST::wl_entry(cpld);
        std::mt19937 rng(9);
        for (PGMIO_PCF_MAPPED_COLUMN* column : entry.m_array_columns)
            for (std::uint32_t k = 0; column != nullptr && k < column->m_rows; ++k)
                column->data()[k] = rng() & column->used_mask()[k];
        cpld->get_pcf_info()->set_obj_loaded(true);
        Chain chain = {cpld, element("OLV74", false)};
        const std::string text = jam(chain);
        Bits adsr;
        for (const std::string& s : section(svf(chain, SVFE_OP_PROGRAM), "PROGRAM"))
            if (s.rfind("SDR 161 ", 0) == 0) {
                const Bits b = sdr_field(s, "TDI");
                adsr.insert(adsr.end(), b.begin(), b.end());
            }
        EXPECT_EQ(adsr.size(), 112u * 2 * 161) << name;  // WLs 0-107 and 128-131
        EXPECT_EQ(boolean_array(text, "A21"), adsr) << name;
        EXPECT_EQ(boolean_array(text, "A22").size(), (89u * 5 + 23) * 2 * 33) << name;
        // The program action runs the word-line procedures over the 112
        // WLs that the records cover.
        const std::size_t program = text.find("PROCEDURE L_PROGRAM ");
        ASSERT_NE(program, std::string::npos);
        EXPECT_LT(text.find("CALL L_TX7_RUN;", program), text.find("ENDPROC;", program)) << name;
        EXPECT_GT(text.find("EXIT 10;", program), text.find("ENDPROC;", program)) << name;
        EXPECT_NE(text.find("INTEGER WL_COLUMNS = 112;"), std::string::npos);
        EXPECT_NE(text.find("INTEGER WL_TAKES[224] = 1, 0,"), std::string::npos);
        // The silicon-ID data are the SVF check's MCSC expectations and
        // masks (its reads half-major, the STAPL records pass-major).
        std::vector<Bits> tdo, mask;
        for (const std::string& s : section(svf(chain, SVFE_OP_VERIFY), "CHECKING SILICON ID"))
            if (s.rfind("SDR 33 ", 0) == 0 && s.find("TDO") != std::string::npos) {
                tdo.push_back(sdr_field(s, "TDO"));
                mask.push_back(sdr_field(s, "MASK"));
            }
        ASSERT_EQ(tdo.size(), 10u);
        Bits sid, sidm;
        for (std::size_t r = 0; r < 5; ++r)
            for (std::size_t h = 0; h < 2; ++h) {
                sid.insert(sid.end(), tdo[h * 5 + r].begin(), tdo[h * 5 + r].end());
                sidm.insert(sidm.end(), mask[h * 5 + r].begin(), mask[h * 5 + r].end());
            }
        EXPECT_EQ(boolean_array(text, "WL_SID"), sid);
        EXPECT_EQ(boolean_array(text, "WL_SIDM"), sidm);
        EXPECT_NE(std::count(sidm.begin(), sidm.end(), true), 0);
        EXPECT_NE(text.find("INTEGER WL_SEC = -1;"), std::string::npos);
        // Secured, by its image or by its entry's secure operation: the
        // security WL of the record (151) and the device marked.
        for (bool by_image : {true, false}) {
            if (by_image)
                cpld->get_pcf_info()->set_obj_security(1);
            else
                cpld->set_operation_mask(cpld->get_operation_mask() | 0x10);
            const std::string secured = jam(chain);
            cpld->get_pcf_info()->set_obj_security(0);
            cpld->set_operation_mask(cpld->get_operation_mask() & ~0x10u);
            EXPECT_NE(secured.find("INTEGER WL_SEC = 151;"), std::string::npos) << by_image;
            EXPECT_NE(secured.find("INTEGER WL_SECURE[2] = 1, 0;"), std::string::npos) << by_image;
        }
        // The template for players without a console compiles with the
        // same procedures and no PRINT.
        PGM_TEST::SettingOverride ic("pgmio_gen_ic_comp_jam_file", "on");
        const std::string quiet = jam(chain);
        EXPECT_EQ(boolean_array(quiet, "A21"), adsr);
        EXPECT_NE(quiet.find("CALL L_TX7_RUN;"), std::string::npos);
        EXPECT_EQ(quiet.find("PRINT "), std::string::npos);
    }
}

// A family-43 CPLD whose pins are to be held gets no bits in the clamp
// vector: the file is refused (210066, naming it) instead of programming it
// with its pins loose; with its pins left alone the file is written.
TEST_F(JamWordLineTest, Tx7aeOfAFamilyWithoutClampBitsHoldingPinsIsRefused)
{
    PGM_CHAIN_ELEMENT* cpld = tx7ae("TEV7AE48");
    Chain chain = {element("OLV74", false), cpld};
    EXPECT_NE(jam(chain).find("CALL L_TX7AE_RUN;"), std::string::npos);
    PGM_JTAG_BSR* bsr = cpld->get_jtag_bsr();
    ASSERT_NE(bsr, nullptr);
    bsr->set_bsr_setting(0, '1');
    ASSERT_TRUE(bsr->use_isp_clamp());
    m_messages.clear();
    PGM_TEST::SettingOverride regtest("pgmio_regtest", "on");
    PGMIO_JAM writer;
    writer.gen_cmp_file(false);
    EXPECT_FALSE(writer.create_output_file(&chain, FIO_PATH(m_dir.file("held.jam")), false));
    ASSERT_EQ(m_messages.count(MSG_KIND::ERROR), 1u) << m_messages.dump();
    EXPECT_EQ(m_messages.of_kind(MSG_KIND::ERROR)[0].id, 210066u);
    EXPECT_NE(m_messages.dump().find("TEV7AE48"), std::string::npos) << m_messages.dump();
}

// A family-44 CPLD whose pins are to be held: A98 holds two bits per cell
// (0 1 driving 1, 0 0 driving 0, 1 0 tri-stated) and AE_CLAMP its cells,
// cell offsets and its sample, clamped-entry and exit codes, so the file
// preloads and clamps it instead of refusing to run; the element before it
// has one bit and a row of zeros.
TEST_F(JamWordLineTest, Tx7aeFamily44HoldingPinsGetsItsClampTable)
{
    PGM_CHAIN_ELEMENT* cpld = element("TEV7B36", true);
    m_shapes.push_back(std::make_unique<PGM_TEST::WL_SHAPE>(cpld, 4, 40, 0, 336, 16));
    const std::vector<PGMIO_PCF_WL_RECORD> siid = PGM_TEST::wl_entry(cpld).m_siid_records;
    PGM_TEST::wl_load_columns(
        cpld, 12, [](std::uint32_t) { return 88u; }, 0xFF, 5, 1);
    PGM_TEST::wl_entry(cpld).m_siid_records = siid;
    PGM_JTAG_BSR* bsr = cpld->get_jtag_bsr();
    ASSERT_NE(bsr, nullptr);
    ASSERT_EQ(bsr->n_bsr_cells(), 4u);
    for (unsigned i = 0; i < 4; ++i) bsr->set_bsr_setting(i, "10ZZ"[i]);
    ASSERT_TRUE(bsr->use_isp_clamp());
    Chain chain = {element("OLV74", false), cpld};
    const std::string text = jam(chain);
    EXPECT_EQ(m_messages.count(MSG_KIND::ERROR), 0u) << m_messages.dump();
    // Writer order: the CPLD's cells first, then the other element's bit.
    EXPECT_EQ(boolean_array(text, "A98"), (Bits{0, 1, 0, 0, 1, 0, 1, 0, 0}));
    EXPECT_NE(text.find("INTEGER AE_CLAMPS = 7;"), std::string::npos);
    const std::string row = std::string("4, ") + std::to_string(bsr->get_input_offset(0)) + ", " +
                            std::to_string(bsr->get_oe_offset(0)) + ", " + std::to_string(bsr->get_output_offset(0)) +
                            ", 5, 206, 6";
    EXPECT_NE(text.find("INTEGER AE_CLAMP[14] = 0, 0, 0, 0, 0, 0, 0,\n" + row + ";"), std::string::npos) << text;
    const std::size_t run = text.find("PROCEDURE L_TX7AE_RUN ");
    ASSERT_NE(run, std::string::npos);
    EXPECT_LT(text.find("CALL L_TX7AE_CLAMP;", run), text.find("CALL L_TX7AE_SIID;", run));
    // The template for players without a console clamps the same way.
    PGM_TEST::SettingOverride ic("pgmio_gen_ic_comp_jam_file", "on");
    const std::string quiet = jam(chain);
    EXPECT_EQ(boolean_array(quiet, "A98"), (Bits{0, 1, 0, 0, 1, 0, 1, 0, 0}));
    EXPECT_NE(quiet.find("PROCEDURE L_TX7AE_CELLS "), std::string::npos);
    EXPECT_NE(quiet.find("CALL L_TX7AE_CLAMP;"), std::string::npos);
}

// A TX7AE chain: the clamp vector array comes before the program data, and
// the section writes no verify data.
TEST_F(JamWordLineTest, Tx7aeWritesTheClampVectorFirstAndNoVerifyData)
{
    PGM_CHAIN_ELEMENT* cpld = tx7ae("TEV7B72");
    Chain chain = {element("OLV74", false), cpld};
    const std::string text = jam(chain);
    const std::size_t clamp = text.find("BOOLEAN A98["), data = text.find("BOOLEAN A50[");
    ASSERT_NE(clamp, std::string::npos) << text;
    ASSERT_NE(data, std::string::npos);
    EXPECT_LT(clamp, data);
    EXPECT_EQ(text.find("BOOLEAN A22["), std::string::npos);
    // Without a boundary-scan register each element adds one bit.
    EXPECT_EQ(boolean_array(text, "A98").size(), 2u);
    // One record per WL: the CPLD's register, then the bypass bit of the
    // element before it in the chain.
    EXPECT_EQ(boolean_array(text, "A50").size(), 12u * 337u);
    // Its program action runs the TX7AE procedures.
    const std::size_t program = text.find("PROCEDURE L_PROGRAM ");
    ASSERT_NE(program, std::string::npos);
    EXPECT_LT(text.find("CALL L_TX7AE_RUN;", program), text.find("ENDPROC;", program));
    EXPECT_GT(text.find("EXIT 10;", program), text.find("ENDPROC;", program));
    EXPECT_NE(text.find("INTEGER AE_COLUMNS = 12;"), std::string::npos);
    EXPECT_NE(text.find("INTEGER AE_PERWL = 1;"), std::string::npos);
    EXPECT_NE(text.find("INTEGER AE_CLAMPS = 0;"), std::string::npos);
    // The silicon-ID data are the SVF check's expectation and mask.
    const std::vector<std::string> check = section(svf(chain, SVFE_OP_VERIFY), "CHECKING SILICON ID");
    const auto read = std::find_if(check.begin(), check.end(), [](const std::string& s) {
        return s.rfind("SDR 337 ", 0) == 0 && s.find("TDO") != std::string::npos;
    });
    ASSERT_NE(read, check.end());
    EXPECT_EQ(boolean_array(text, "AE_SID"), sdr_field(*read, "TDO"));
    const Bits sidm = sdr_field(*read, "MASK");
    EXPECT_EQ(boolean_array(text, "AE_SIDM"), sidm);
    EXPECT_NE(std::count(sidm.begin(), sidm.end(), true), 0);
    // A50 holds the data scans of the SVF program section, AE_SECDATA the
    // scan of its security step.
    cpld->get_pcf_info()->set_obj_security(1);
    const std::string secured = jam(chain), programming = svf(chain, SVFE_OP_PROGRAM);
    cpld->get_pcf_info()->set_obj_security(0);
    auto data_scans = [&](const char* title) {
        Bits bits;
        for (const std::string& s : section(programming, title))
            if (s.rfind("SDR 337 ", 0) == 0 && s.find("TDO") == std::string::npos) {
                const Bits b = sdr_field(s, "TDI");
                bits.insert(bits.end(), b.begin(), b.end());
            }
        return bits;
    };
    EXPECT_EQ(boolean_array(secured, "A50"), data_scans("PROGRAM"));
    const Bits security = data_scans("PROGRAMMING SECURITY BIT");
    EXPECT_EQ(security.size(), 337u);
    EXPECT_EQ(boolean_array(secured, "AE_SECDATA"), security);
    EXPECT_NE(secured.find("INTEGER AE_SEC = 1;"), std::string::npos);
    // The template without a console compiles the same procedures, no PRINT.
    PGM_TEST::SettingOverride ic("pgmio_gen_ic_comp_jam_file", "on");
    const std::string quiet = jam(chain);
    EXPECT_EQ(boolean_array(quiet, "A50"), boolean_array(text, "A50"));
    EXPECT_NE(quiet.find("CALL L_TX7AE_RUN;"), std::string::npos);
    EXPECT_EQ(quiet.find("PRINT "), std::string::npos);
}

// --- CRC routines ------------------------------------------------------------

namespace {

// CRC-16/X-25 written bit by bit (reflected 0x8408, start 0xFFFF,
// complemented).
std::uint16_t x25(const std::string& text)
{
    std::uint16_t c = 0xFFFF;
    for (unsigned char ch : text) {
        c ^= ch;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? std::uint16_t((c >> 1) ^ 0x8408) : std::uint16_t(c >> 1);
    }
    return std::uint16_t(~c);
}

// The data CRC as a polynomial division of the message bits (bit 0 first)
// by 0x104C11DB7, without augmentation: the register is the remainder of
// the bits shifted in so far.
std::uint32_t division(const std::vector<bool>& message)
{
    std::vector<bool> r(32, false);  // r[0] is the highest power
    for (bool b : message) {
        const bool out = r[0];
        r.erase(r.begin());
        r.push_back(b);
        if (out)
            for (int i = 0; i < 32; ++i) r[i] = r[i] != (((0x04C11DB7u >> (31 - i)) & 1u) != 0);
    }
    std::uint32_t v = 0;
    for (int i = 0; i < 32; ++i) v = (v << 1) | (r[i] ? 1u : 0u);
    return v;
}

}  // namespace

TEST(JamCrc, CcittAndTheArrayCrc)
{
    std::uint16_t crc = 0xFFFF;
    PGMIO_JAM::calculate_crc_ccitt(crc, reinterpret_cast<const std::uint8_t*>("123456789"), 9);
    EXPECT_EQ(crc, 0x29B1);
    // Continued in two parts: the same.
    crc = 0xFFFF;
    PGMIO_JAM::calculate_crc_ccitt(crc, reinterpret_cast<const std::uint8_t*>("1234"), 4);
    PGMIO_JAM::calculate_crc_ccitt(crc, reinterpret_cast<const std::uint8_t*>("56789"), 5);
    EXPECT_EQ(crc, 0x29B1);

    std::mt19937 rng(4);
    std::vector<std::uint8_t> bytes(40);
    for (auto& b : bytes) b = std::uint8_t(rng());
    const std::vector<std::uint32_t> skipped = {3, 4, 200, 311};
    std::vector<bool> message;
    for (std::uint32_t i = 0; i < 315; ++i)
        if (std::find(skipped.begin(), skipped.end(), i) == skipped.end())
            message.push_back((bytes[i / 8] >> (i % 8)) & 1);
    std::uint32_t value = 0;
    std::vector<std::uint32_t> skip = skipped;
    PGMIO_JAM::calulate_1532_crc(bytes.data(), value, skip, 315);
    EXPECT_EQ(value, division(message));
    EXPECT_TRUE(skip.empty());
}

// --- IEEE 1532 file ------------------------------------------------------------

TEST_F(JamWordLineTest, IscFileRowsUserCodeAndCrcs)
{
    PGM_CHAIN_ELEMENT* cpld = element("TEV7B72", true);
    m_shapes.push_back(std::make_unique<PGM_TEST::WL_SHAPE>(cpld, 4, 40, 0, 336, 16));
    PGM_TEST::wl_load_columns(
        cpld, 33, [](std::uint32_t) { return 88u; }, 0xFF, 9, 1);
    PGMIO_PCF_FILE_INFO* record = cpld->get_pcf_info()->get_tree()->front();
    const std::int32_t saved = record->get_size_of_shift_register();
    record->set_size_of_shift_register(336);
    Chain chain = {cpld};
    {
        PGM_TEST::SettingOverride regtest("pgmio_regtest", "on");
        PGMIO_JAM writer;
        ASSERT_TRUE(writer.create_output_file(&chain, FIO_PATH(m_dir.file("wl.isc")), false)) << m_messages.dump();
    }
    // Without its data register the record cannot place the user-code bits:
    // refused by name before any file is opened (an internal error before,
    // which left the temporary file behind).
    record->set_size_of_shift_register(0);
    {
        m_messages.clear();
        PGMIO_JAM writer;
        EXPECT_FALSE(writer.create_output_file(&chain, FIO_PATH(m_dir.file("bad.isc")), false));
        ASSERT_EQ(m_messages.count(MSG_KIND::ERROR), 1u) << m_messages.dump();
        EXPECT_EQ(m_messages.of_kind(MSG_KIND::ERROR)[0].id, 210083u);
    }
    record->set_size_of_shift_register(saved);
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir.path())) left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"wl.isc"});
    const std::string text = wl_read_text(m_dir.file("wl.isc"));
    EXPECT_EQ(text.rfind("\n\n\n\nIEEE_1532_DATA\n(\nHeader\n(\n STD_Version STD_1532_2001\n Entity ", 0), 0u) << text;
    EXPECT_EQ(text.find("Creation_Date"), std::string::npos);
    EXPECT_EQ(text.find("POF file name"), std::string::npos);

    // 33 rows of 336 bits: 32 in INITIALIZE, then REPEAT with the last.
    const std::size_t init = text.find("INITIALIZE\n  (\n\t "), repeat = text.find("\n  )\n REPEAT\n  (\n\t ");
    ASSERT_NE(init, std::string::npos);
    ASSERT_NE(repeat, std::string::npos);
    std::string rows = text.substr(init + 17, repeat - init - 17);
    std::vector<std::string> fields;
    for (std::size_t at = 0;;) {
        const std::size_t next = rows.find(",\n\t ", at);
        std::string f = rows.substr(at, next - at);
        // Long fields break their lines after 70 digits.
        for (std::size_t b; (b = f.find("\n\t ")) != std::string::npos;) f.erase(b, 3);
        fields.push_back(f);
        if (next == std::string::npos) break;
        at = next + 4;
    }
    // Row 6 (WL 8) holds the two user-code bits 176 and 175 as one run:
    // three fields of 160, 2 and 174 bits; every other row one field.
    ASSERT_EQ(fields.size(), 32u + 2u);
    EXPECT_EQ(fields[6].size(), 40u);  // bits 177 .. 335
    EXPECT_EQ(fields[7].size(), 1u);   // bits 175, 176
    EXPECT_EQ(fields[8].size(), 44u);  // bits 0 .. 174
    EXPECT_EQ(fields[0].size(), 84u);

    // The text CRC: X-25 over the non-empty lines before the final ")".
    const std::size_t close = text.rfind(")\n");
    ASSERT_NE(close, std::string::npos);
    std::string covered;
    std::istringstream in(text.substr(0, close));
    std::string line;
    while (std::getline(in, line))
        if (!line.empty()) covered += line;
    char want[8];
    std::snprintf(want, sizeof want, "%04X", x25(covered));
    EXPECT_EQ(text.substr(close), std::string(")\n") + want) << text.substr(close);
    EXPECT_NE(text.find("DATA usercode\n (\n\tINITIALIZE ( 00000000 )\n )\n)"), std::string::npos);
    m_shapes.clear();

    // A device of the flash family is compliant but not supported; a
    // word-line device of another class is refused the same way.
    for (const char* name : {"TEVV620", "TEV7S88"}) {
        m_messages.clear();
        Chain other = {element(name, true)};
        PGMIO_JAM writer;
        EXPECT_FALSE(writer.create_output_file(&other, FIO_PATH(m_dir.file("x.isc")), false));
        ASSERT_EQ(m_messages.count(MSG_KIND::ERROR), 1u) << name << m_messages.dump();
        EXPECT_EQ(m_messages.of_kind(MSG_KIND::ERROR)[0].id, 210083u) << name;
        EXPECT_FALSE(std::ifstream(m_dir.file("x.isc")).good());
    }
}

// --- Conversion of a STAPL file ------------------------------------------------

TEST_F(JamWordLineTest, ConvertJamToJbcAndItsCrcReport)
{
    const std::string body =
        "NOTE \"DEVICE\" \"KX100\";\nACTION RUN = MAIN;\nDATA D;\nINTEGER X = 5;\nENDDATA;\n"
        "PROCEDURE MAIN USES D;\nENDPROC;\n";
    char crc[16];
    std::snprintf(crc, sizeof crc, "%04X",
                  unsigned(jbc2_crc16(reinterpret_cast<const std::uint8_t*>(body.data()), body.size())));
    auto convert = [&](const std::string& text, bool* ok) {
        const std::string path = m_dir.file("in.jam");
        std::ofstream(path, std::ios::binary) << text;
        std::string jbc;
        std::int64_t time = 0;
        *ok = PGMIO_JAM::convert_jam_to_jbc(FIO_PATH(path), jbc, time);
        EXPECT_GT(time, 0);
        return jbc;
    };
    bool ok = false;
    std::string jbc = convert(body + "CRC " + crc + ";\n", &ok);
    EXPECT_TRUE(ok) << m_messages.dump();
    {
        const std::string bytes = wl_read_text(jbc);
        PGMIO_JBI_JTAG jtag;
        std::uint32_t* values = nullptr;
        std::uint32_t size = 0;
        int is_integer = 0;
        ASSERT_EQ(jtag.jbi_get_data(reinterpret_cast<const std::uint8_t*>(bytes.data()), std::uint32_t(bytes.size()),
                                    nullptr, 0, "X", &is_integer, &size, &values),
                  0);
        EXPECT_EQ(values[0], 5u);
        delete[] values;
        struct stat st {};
        ASSERT_EQ(::stat(jbc.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    std::remove(jbc.c_str());

    // A wrong CRC: asked in a user-interface process (yes converts, no
    // fails), refused without asking on the command line.
    const std::string wrong = body + "CRC 1234;\n";
    for (const int answer : {MSG_ANSWER_YES, MSG_ANSWER_NO}) {
        gen_set_is_ui_process(true);
        m_messages.clear();
        m_messages.answer_next_prompt(answer);
        jbc = convert(wrong, &ok);
        gen_set_is_ui_process(false);
        EXPECT_EQ(ok, answer == MSG_ANSWER_YES);
        EXPECT_EQ(m_messages.count(MSG_KIND::YES_NO), 1u) << m_messages.dump();
        std::remove(jbc.c_str());
    }
    m_messages.clear();
    jbc = convert(wrong, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(m_messages.messages().size(), 0u) << m_messages.dump();
    std::remove(jbc.c_str());
    // A missing CRC statement.
    jbc = convert(body, &ok);
    EXPECT_FALSE(ok);
    ASSERT_EQ(m_messages.messages().size(), 1u) << m_messages.dump();
    EXPECT_EQ(m_messages.messages()[0].id, 210002u);
    std::remove(jbc.c_str());
    // A file that does not exist.
    m_messages.clear();
    std::string none;
    std::int64_t time = 0;
    EXPECT_FALSE(PGMIO_JAM::convert_jam_to_jbc(FIO_PATH(m_dir.file("none.jam")), none, time));
    EXPECT_EQ(m_messages.messages().size(), 1u);
}
