// The STAPL writer's family data: key and fuse arrays of the SRAM FPGA key
// devices against the bits the SVF writer shifts for the same chain, the
// flash-based family's key records and the refusal of an image without its
// key; the configuration PROM columns and DRESKAN pages against the SVF
// scans and an independent model of the block headers; the flash CPLD rows;
// the flash-based family's refusals and speed-mode declarations.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core_fileio.h"
#include "jam_text_support.h"
#include "pgm_progio_fixtures.h"
#include "pgm_prom_fixture.h"
#include "pgm_test_support.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_jam_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_svf_export.h"
#include "prog_bytecode.h"

namespace {

using Chain = std::vector<PGM_CHAIN_ELEMENT*>;

// The bits of an uncompressed Boolean array ("BOOLEAN A<k>[n] = $<hex>;"),
// bit 0 the last hexadecimal digit's lowest bit; empty when absent.
std::vector<bool> family_array_bits(const std::string& text, const std::string& name)
{
    const std::string head = "BOOLEAN " + name + "[";
    const std::size_t at = text.find(head);
    if (at == std::string::npos) return {};
    const std::uint64_t n = std::stoull(text.substr(at + head.size()));
    const std::size_t dollar = text.find('$', at), end = text.find(';', at);
    if (dollar == std::string::npos || dollar > end) return {};
    std::string hex;
    for (std::size_t i = dollar + 1; i < end; ++i)
        if (std::isxdigit(static_cast<unsigned char>(text[i]))) hex += text[i];
    std::vector<bool> bits(n, false);
    for (std::uint64_t b = 0; b < n && b / 4 < hex.size(); ++b)
        bits[b] = ((std::stoi(std::string(1, hex[hex.size() - 1 - b / 4]), nullptr, 16) >> (b % 4)) & 1) != 0;
    return bits;
}

std::vector<bool> family_bits_of(const std::uint8_t* bytes, std::uint32_t n)
{
    std::vector<bool> out(n);
    for (std::uint32_t i = 0; i < n; ++i) out[i] = ((bytes[i / 8] >> (i % 8)) & 1u) != 0;
    return out;
}

std::uint64_t family_value_of(const std::vector<bool>& bits, std::size_t from, std::size_t n)
{
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n && from + i < bits.size(); ++i)
        if (bits[from + i]) v |= 1ull << i;
    return v;
}

// The hexadecimal TDI (or TDO) values of the SVF scans "SDR <n> TDI (" in
// order, read by hand.
std::vector<std::uint64_t> sdr_values(const std::string& text, std::uint32_t n, bool tdo = false)
{
    std::vector<std::uint64_t> out;
    const std::string head = "SDR " + std::to_string(n) + " TDI (";
    for (std::size_t at = text.find(head); at != std::string::npos; at = text.find(head, at + 1)) {
        std::size_t open = at + head.size();
        if (tdo) {
            const std::size_t t = text.find("TDO (", at);
            if (t == std::string::npos || t > text.find(';', at)) continue;
            open = t + 5;
        }
        out.push_back(std::stoull(text.substr(open, text.find(')', open) - open), nullptr, 16));
    }
    return out;
}

std::string read_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// True when the project's compiler turns the STAPL text into byte code.
bool compiles(const std::string& text)
{
    std::vector<std::uint8_t> image;
    std::string report;
    return jbc2_compile_text(text, "family.jam", false, &image, &report) == 0 && report.empty() && !image.empty();
}

using WORDS = std::function<std::uint32_t(std::uint32_t column, std::uint32_t row)>;

struct OWNED_RECORD {
    std::unique_ptr<PGMIO_PCF_FILE_INFO> record;
    PGMIO_PCF_FILE_INFO_LIST list;
};

class JamFamilyTest : public PGM_TEST::ServerAndIndexTest {
protected:
    void SetUp() override
    {
        PGM_TEST::ServerAndIndexTest::SetUp();
        m_env = std::make_unique<PGM_TEST::EnvOverride>("PGMIO_JAM_TEMPLATE_DIR", "");
    }
    void TearDown() override
    {
        for (PGM_CHAIN_ELEMENT* e : m_owned) delete e;
        m_owned.clear();
        m_records.clear();
        m_proms.clear();
        PGM_TEST::ServerAndIndexTest::TearDown();
    }
    PGM_CHAIN_ELEMENT* plain(const char* name)
    {
        auto* e = new PGM_CHAIN_ELEMENT(DIZ_IVOICE_INDEX::lookup_device(name));
        m_owned.push_back(e);
        e->create_pcf_tree(true);
        return e;
    }
    // A configuration PROM (mode 16 KRD: 16 rows per column; mode 32
    // DRESKAN: 1024 rows) with its columns in runs and a 16-bit data register.
    PGM_CHAIN_ELEMENT* prom(const char* name, std::uint32_t mode,
                            std::vector<std::pair<std::uint16_t, std::uint16_t>> runs, const WORDS& words)
    {
        PGM_CHAIN_ELEMENT* e =
            m_proms.make({name, mode, std::move(runs), words, std::uint16_t(mode == 16 ? 1656 : 0)});
        m_owned.push_back(e);
        return e;
    }
    // A flash CPLD with cfm_bits of configuration flash and ufm_bits of user
    // flash in 16-bit rows.
    PGM_CHAIN_ELEMENT* flash_cpld(const char* name, std::uint16_t cfm_bits, std::uint32_t ufm_bits, std::uint8_t seed)
    {
        auto holder = std::make_unique<OWNED_RECORD>();
        holder->record = std::make_unique<PGMIO_PCF_FILE_INFO>();
        PGMIO_PCF_FILE_INFO& r = *holder->record;
        r.set_n_fields(1);
        r.set_pcf_field_list(
            new std::vector<PGMIO_PCF_FIELD*>{new PGMIO_PCF_FIELD(0, 0, cfm_bits, 0, 0xFFFFFFFFu, 0, 0)});
        r.set_size_of_shift_register(16);
        PGMIO_DEVICE_CONSTANTS constants;
        constants.m_mode = 64;
        constants.m_n_adsr_bits = 16;
        r.set_device_constants(&constants);
        holder->list.push_back(&r);
        auto* info = new PGMIO_PCF_INFO;
        info->set_tree(&holder->list);
        info->set_obj_loaded(true);
        info->set_pof_filename(FIO_PATH("cpld.pof"));
        auto* e = new PGM_CHAIN_ELEMENT(DIZ_IVOICE_INDEX::lookup_device(name));
        m_owned.push_back(e);
        e->set_path(FIO_PATH("cpld.pof"));
        e->set_pcf_info(info);
        auto* image = new PGMIO_BITFIELD("test", cfm_bits, false, 0, false, ufm_bits, false);
        for (std::uint32_t i = 0; i < cfm_bits / 8u; ++i) image->get_base_address()[i] = std::uint8_t(seed ^ (i * 7));
        for (std::uint32_t i = 0; i < ufm_bits / 8u; ++i)
            image->get_unvm_base_address()[i] = std::uint8_t(seed + 0x40 + i * 3);
        e->set_bitfield(image);
        m_records.push_back(std::move(holder));
        return e;
    }
    std::string write_jam(Chain& chain, bool expect_ok = true)
    {
        PGMIO_JAM writer;
        writer.gen_cmp_file(false);
        const std::string path = m_dir.file("family.jam");
        const bool ok = writer.create_output_file(&chain, FIO_PATH(path), false);
        EXPECT_EQ(ok, expect_ok) << m_messages.dump();
        return ok ? read_text(path) : std::string();
    }
    std::string write_svf(Chain& chain, SVFE_OPERATION operation)
    {
        PGMIO_SVF writer(operation, false, 10000, SVFE_PROG_VOLTAGE_3_3V, false);
        const FIO_PATH out(m_dir.file("family.svf"));
        EXPECT_TRUE(writer.create_output_file(&chain, "10 kHz", out)) << m_messages.dump();
        return read_text(out.fullpath());
    }
    std::vector<std::unique_ptr<OWNED_RECORD>> m_records;
    PGM_TEST::PROM_FACTORY m_proms;
    std::unique_ptr<PGM_TEST::EnvOverride> m_env;
    PGM_CHAIN_ELEMENT* key_element(const char* name, std::uint32_t n_key, std::uint32_t n_fuse, std::uint8_t seed)
    {
        auto* e = new PGM_CHAIN_ELEMENT(DIZ_IVOICE_INDEX::lookup_device(name));
        m_owned.push_back(e);
        e->create_pcf_tree(true);
        e->set_path(FIO_PATH("k.ekp"));
        auto* image = new PGMIO_BITFIELD("test");
        if (n_key != 0) {
            auto* key = new std::uint8_t[(n_key + 7) / 8];
            for (std::uint32_t i = 0; i < (n_key + 7) / 8; ++i) key[i] = std::uint8_t(seed + i * 37);
            image->set_n_key_bits(n_key);
            image->set_key_data_base_address(key);
        }
        if (n_fuse != 0) {
            auto* fuse = new std::uint8_t[(n_fuse + 7) / 8]();
            fuse[0] = 0x09;
            image->set_n_fuse_bits(n_fuse);
            image->set_fuse_data_base_address(fuse);
        }
        e->set_bitfield(image);
        return e;
    }
    std::string generate(Chain& chain, bool* ok, bool flash_family = false)
    {
        PGMIO_JAM writer;
        writer.gen_cmp_file(false);
        writer.set_chain(&chain);
        std::ostringstream out;
        *ok = flash_family ? writer.jam2_generate_keldravonn_ekp_data(out) : writer.jam2_generate_ekp_data(out);
        return out.str();
    }
    std::vector<PGM_CHAIN_ELEMENT*> m_owned;
};

TEST_F(JamFamilyTest, KeyAndFuseArraysHoldTheBitsTheSvfWriterShifts)
{
    PGM_CHAIN_ELEMENT* a = key_element("TMB52", 128, 4, 0x11);
    PGM_CHAIN_ELEMENT* b = key_element("OLV74", 256, 0, 0x5A);
    Chain chain = {a, b};
    bool ok = false;
    const std::string text = generate(chain, &ok);
    ASSERT_TRUE(ok) << m_messages.dump();
    // Writer order: the last chain element's key first.
    std::vector<bool> keys = family_bits_of(b->get_bitfield()->get_key_data_base_address(), 256);
    const std::vector<bool> first = family_bits_of(a->get_bitfield()->get_key_data_base_address(), 128);
    keys.insert(keys.end(), first.begin(), first.end());
    EXPECT_EQ(family_array_bits(text, "A110"), keys);
    EXPECT_EQ(family_array_bits(text, "A108"), family_bits_of(a->get_bitfield()->get_fuse_data_base_address(), 4));

    // The SVF writer shifts the same key bits into each device.
    std::ostringstream svf;
    PGMIO_SVF writer(SVFE_OP_PROGRAM, false, 10000000, SVFE_PROG_VOLTAGE_3_3V, false);
    writer.set_chain(&chain, &svf);
    writer.set_svf_mode(256);
    ASSERT_TRUE(writer.generate_ekp_data());
    // Device b is position 0: its key bits are the low end of its scan.
    for (const auto& [element, n] : {std::pair{b, 256u}}) {
        const std::vector<bool> key = family_bits_of(element->get_bitfield()->get_key_data_base_address(), n);
        std::string hex;
        for (std::uint32_t at = 0; at < n; at += 4) {
            unsigned v = 0;
            for (unsigned k = 0; k < 4; ++k) v |= key[at + k] ? 1u << k : 0u;
            hex.insert(hex.begin(), "0123456789ABCDEF"[v]);
        }
        EXPECT_NE(svf.str().find(hex + ")"), std::string::npos) << n;
    }

    // An element that names key bits without carrying them: refused.
    PGM_CHAIN_ELEMENT* bare = key_element("OLV74", 0, 0, 0);
    bare->get_bitfield()->set_n_key_bits(128);
    Chain broken = {bare};
    m_messages.clear();
    generate(broken, &ok);
    EXPECT_FALSE(ok);
    ASSERT_EQ(m_messages.messages().size(), 1u);
    EXPECT_EQ(m_messages.messages()[0].id, 210970u);
}

TEST_F(JamFamilyTest, FlashFamilyKeyRecordsInChainOrder)
{
    auto kdv = [&](std::uint8_t seed) {
        PGM_CHAIN_ELEMENT* e = key_element("KLDA06", 0, 0, 0);
        auto* icb = new std::uint8_t[128];
        auto* backup = new std::uint8_t[16];
        auto* address = new std::uint8_t[3]{seed, 0x02, 0x03};
        for (int i = 0; i < 128; ++i) icb[i] = std::uint8_t(seed ^ i);
        for (int i = 0; i < 16; ++i) backup[i] = std::uint8_t(seed + i);
        e->get_bitfield()->set_kdv_ekp_icb_data(icb);
        e->get_bitfield()->set_kdv_ekp_backup_data(backup);
        e->get_bitfield()->set_kdv_ekp_backup_address(address);
        return e;
    };
    PGM_CHAIN_ELEMENT* first = kdv(0x40);
    PGM_CHAIN_ELEMENT* second = kdv(0x80);
    Chain chain = {first, second};
    bool ok = false;
    const std::string text = generate(chain, &ok, true);
    ASSERT_TRUE(ok) << m_messages.dump();
    auto joined = [&](const std::uint8_t* (PGMIO_BITFIELD::*get)() const, std::uint32_t bytes) {
        std::vector<bool> out = family_bits_of((first->get_bitfield()->*get)(), bytes * 8);
        const std::vector<bool> more = family_bits_of((second->get_bitfield()->*get)(), bytes * 8);
        out.insert(out.end(), more.begin(), more.end());
        return out;
    };
    EXPECT_EQ(family_array_bits(text, "A176"), joined(&PGMIO_BITFIELD::get_kdv_ekp_icb_data, 128));
    EXPECT_EQ(family_array_bits(text, "A177"), joined(&PGMIO_BITFIELD::get_kdv_ekp_backup_data, 16));
    EXPECT_EQ(family_array_bits(text, "A178"), joined(&PGMIO_BITFIELD::get_kdv_ekp_backup_address, 3));
    // KEY_PROGRAM's body writes each device's records in turn: the second
    // device's address, backup and last ICB word from its part of the arrays.
    PGMIO_JAM writer;
    writer.set_chain(&chain);
    std::ostringstream body;
    ASSERT_EQ(writer.jam2_generate_key_section("KELDRAVONN_EKP_PROGRAM", body), std::optional<bool>(true));
    for (const char* line : {"C_TARGET = 1;", "DRSCAN 23, A178[46..24];", "DRSCAN 32, A177[255..224];",
                             "COMPARE A177[159..128], $FFFFFFFF, C_KEY_OK;", "DRSCAN 32, A176[2047..2016];"})
        EXPECT_NE(body.str().find(line), std::string::npos) << line << body.str();
}

// KRD: 16 records per column, each device's L bits from the low 16 bits of
// the column's words; the records equal the SVF writer's data scans.
TEST_F(JamFamilyTest, KrdColumnsHoldSixteenRecordsPerColumnAsTheSvfScans)
{
    PGM_TEST::SettingOverride regtest("pgmio_regtest", "on");
    const WORDS distinct = [](std::uint32_t c, std::uint32_t r) { return 0xFFFF0000u | (c * 0x1111u + r * 0x0F01u); };
    // Column 1 is a gap.
    Chain chain = {prom("KRD2P20", 16, {{0, 1}, {2, 2}}, distinct), plain("OLV74")};
    const std::string text = write_jam(chain);
    const std::vector<bool> a53 = family_array_bits(text, "A53");
    // Writer order: the bypassed device's zero bit, then the PROM's 16 bits.
    ASSERT_EQ(a53.size(), 3u * 16 * 17) << text.substr(0, 400);
    std::vector<std::uint64_t> records, model;
    for (std::size_t at = 0; at < a53.size(); at += 17) records.push_back(family_value_of(a53, at, 17));
    for (std::uint32_t c : {0u, 2u, 3u})
        for (std::uint32_t r = 0; r < 16; ++r) model.push_back(std::uint64_t(distinct(c, r) & 0xFFFFu) << 1);
    EXPECT_EQ(records, model);
    EXPECT_EQ(text.find("BOOLEAN A54["), std::string::npos);  // program data only
    EXPECT_TRUE(compiles(text));
    // The tables the procedures walk: register lengths per device in chain
    // order; per column its record length and its selection (reset
    // address, an address record of the PROM's 24-bit register after the
    // bypass bit, none when it follows); the address records.
    EXPECT_NE(text.find("INTEGER A102[4] = \n16, 2,\n1, 1;\n"), std::string::npos);
    EXPECT_NE(text.find("INTEGER V55 = 3;\nINTEGER A55[12] = \n0, 17, -1,\n2, 17, 25,\n3, 17, 0,\n0, 0, 0;\n"),
              std::string::npos);
    const std::vector<bool> a58 = family_array_bits(text, "A58");
    ASSERT_EQ(a58.size(), 25u);
    EXPECT_EQ(family_value_of(a58, 0, 25), 2u << 1);

    const std::string svf = write_svf(chain, SVFE_OP_PROGRAM);
    EXPECT_EQ(sdr_values(svf.substr(0, svf.find("!VERIFY\n")), 17), records);

    // The shipped records of the family's devices carry their register
    // constants: 16 records of 16 bits for every one of their columns.
    for (auto [name, columns] : {std::pair{"KRD1064", 4096u}, std::pair{"KRD2S16", 32768u}}) {
        PGM_CHAIN_ELEMENT* shipped = plain(name);
        ASSERT_NE(shipped->get_pcf_info(), nullptr) << name;
        shipped->set_path(FIO_PATH("prom.pof"));
        shipped->get_pcf_info()->set_pof_filename(FIO_PATH("prom.pof"));
        shipped->get_pcf_info()->set_obj_loaded(true);
        Chain one = {shipped};
        const std::string file = write_jam(one);
        EXPECT_NE(file.find("BOOLEAN A53[" + std::to_string(columns * 256) + "] = $"), std::string::npos) << name;
    }
}

// The older KRD2 silicon reads on only inside a block of 128 words (8
// columns): A56 gives per column the length of its reload record in K_RELOADS,
// the address of a column that follows the one before but starts a block
// (the PROM's 24-bit register after the bypassed device's bit); a column
// after a gap has its record in A58 already, and a PROM of another part
// gets none.
TEST_F(JamFamilyTest, KrdColumnsStartingAReadBlockCarryTheirAddress)
{
    const WORDS constant = [](std::uint32_t, std::uint32_t) { return 0x0000A5C3u; };
    const std::int64_t r = 25;  // a reload record: the bypass bit, then 24 address bits
    const struct {
        const char* device;
        std::vector<std::pair<std::uint16_t, std::uint16_t>> runs;
        std::vector<std::int64_t> a56;      // per column, then the closing 0
        std::vector<std::uint32_t> reloads;  // the columns of the K_RELOADS records
    } cases[] = {
        {"KRD2P20", {{0, 17}}, {0, 0, 0, 0, 0, 0, 0, 0, r, 0, 0, 0, 0, 0, 0, 0, r, 0}, {8, 16}},
        {"KRD2P20", {{0, 8}}, {0, 0, 0, 0, 0, 0, 0, 0, 0}, {}},
        {"KRD2P20", {{0, 4}, {8, 9}}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, r, 0}, {16}},
        {"KRD1064", {{0, 17}}, std::vector<std::int64_t>(18, 0), {}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(std::string(row.device) + " from column " + std::to_string(row.runs.back().first));
        Chain chain = {prom(row.device, 16, row.runs, constant), plain("OLV74")};
        const std::string text = write_jam(chain);
        EXPECT_EQ(JAM_TEXT::integers(text, "A56"), row.a56);
        const std::vector<bool> reload_bits = family_array_bits(text, "K_RELOADS");
        std::vector<std::uint32_t> reloads;
        for (std::size_t at = 0; reload_bits.size() > 1 && at + r <= reload_bits.size(); at += r) {
            EXPECT_FALSE(reload_bits[at]);  // the bypassed device's bit
            reloads.push_back(std::uint32_t(family_value_of(reload_bits, at + 1, 24)));
        }
        EXPECT_EQ(reloads, row.reloads);
        EXPECT_TRUE(compiles(text));
    }
}

// The done bits that the program action clears after its verify (A103, in
// the first record of column 0): the synthetic 16-bit PROM's word 1 lies
// past its record, the shipped KRD2P20's is bit 30 of its 64-bit record,
// after the bypassed device's bit.
TEST_F(JamFamilyTest, KrdDoneBitsFollowTheRecordsDoneEntries)
{
    const WORDS ones = [](std::uint32_t, std::uint32_t) { return 0xFFFFFFFFu; };
    Chain synthetic = {prom("KRD2P20", 16, {{0, 1}}, ones), plain("OLV74")};
    const std::vector<bool> none = family_array_bits(write_jam(synthetic), "A103");
    EXPECT_EQ(none, std::vector<bool>(17, false));

    PGM_CHAIN_ELEMENT* shipped = plain("KRD2P20");
    ASSERT_NE(shipped->get_pcf_info(), nullptr);
    shipped->set_path(FIO_PATH("prom.pof"));
    shipped->get_pcf_info()->set_pof_filename(FIO_PATH("prom.pof"));
    shipped->get_pcf_info()->set_obj_loaded(true);
    Chain chain = {shipped, plain("OLV74")};
    const std::string text = write_jam(chain);
    const std::vector<bool> done = family_array_bits(text, "A103");
    std::vector<bool> expected(65, false);
    expected[1 + 30] = true;
    EXPECT_EQ(done, expected);
    EXPECT_TRUE(compiles(text));
}

// TEV II: the kind and revision tables, then CFM and UFM rows in writer
// order; a device without row r gives one 0 bit for it.
TEST_F(JamFamilyTest, FlashCpldRowsWithAnUnevenUserFlash)
{
    PGM_CHAIN_ELEMENT* big = flash_cpld("BRV36", 64, 64, 0x10);
    PGM_CHAIN_ELEMENT* small = flash_cpld("TEVV620", 32, 32, 0x80);
    Chain chain = {big, small};
    const std::string text = write_jam(chain);
    const std::uint32_t revision = small->get_device()->get_swid(0) << 8;
    EXPECT_NE(text.find("INTEGER A143[2] = \n1, 3;\n"), std::string::npos) << text.substr(0, 2000);
    EXPECT_NE(text.find("INTEGER A144[2] = \n0, " + std::to_string(revision) + ";\n"), std::string::npos);
    auto rows = [&](bool ufm) {
        std::vector<bool> bits;
        for (std::uint32_t r = 0; r < 4; ++r)
            for (PGM_CHAIN_ELEMENT* e : {small, big}) {  // writer order
                const PGMIO_BITFIELD* image = e->get_bitfield();
                const std::uint32_t n_rows = (ufm ? image->get_unvm_bit_size() : image->get_bit_size()) / 16;
                if (r >= n_rows) {
                    bits.push_back(false);
                    continue;
                }
                const std::uint8_t* base = ufm ? image->get_unvm_base_address() : image->get_base_address();
                const std::uint32_t word = base[2 * r] | (base[2 * r + 1] << 8);
                for (int b = 15; b >= 0; --b) bits.push_back(((word >> b) & 1u) != 0);
            }
        return bits;
    };
    EXPECT_EQ(family_array_bits(text, "A99"), rows(false));
    EXPECT_EQ(family_array_bits(text, "A100"), rows(true));
    EXPECT_EQ(rows(true).size(), 4u * 16 + 2 * 16 + 2);
    EXPECT_TRUE(compiles(text));
    // The program action runs the flash CPLD procedures; without the
    // devices' flash constants they refuse the file.
    const std::size_t program = text.find("PROCEDURE L_PROGRAM ");
    ASSERT_NE(program, std::string::npos);
    EXPECT_LT(text.find("CALL L_T2_RUN;", program), text.find("ENDPROC;", program));
    EXPECT_EQ(text.find("blank-check flash devices"), std::string::npos);
    EXPECT_NE(text.find("INTEGER T2_DEV[28] = \n1, 4, 4,"), std::string::npos);
    EXPECT_NE(text.find("INTEGER T2_OK = 0;"), std::string::npos);
    PGM_TEST::SettingOverride ic("pgmio_gen_ic_comp_jam_file", "on");
    const std::string quiet = write_jam(chain);
    EXPECT_NE(quiet.find("CALL L_T2_RUN;"), std::string::npos);
    EXPECT_EQ(quiet.find("PRINT "), std::string::npos);
    EXPECT_TRUE(compiles(quiet));
    // The engineering-sample switch repeats the UFM sector erases of a die-972 device.
    PGM_TEST::SettingOverride es("TEVII_ALLOW_ES_SVF", "on");
    EXPECT_NE(write_jam(chain).find("INTEGER T2_ERASES = 1;"), std::string::npos);
    EXPECT_NE(text.find("INTEGER T2_BG = 0;"), std::string::npos);
    big->set_back_ground_prog(true);  // background programming: ISP without the clamp (409, 358)
    EXPECT_NE(write_jam(chain).find("INTEGER T2_BG = 1;"), std::string::npos);
    Chain sample = {flash_cpld("BRV12", 64, 64, 0x20)};
    EXPECT_NE(write_jam(sample).find("INTEGER T2_ERASES = 10;"), std::string::npos);
}

// The flash-based family: the clamp declarations and the user-mode delay,
// and images the 32-bit words and flash blocks cannot hold refused by name.
TEST_F(JamFamilyTest, FlashFamilyDataRefusesImagesItsBlocksCannotHold)
{
    // Not a multiple of 32 bits; more words than the device's blocks hold.
    for (auto [bits, id] : {std::pair{24584u, 210971u}, std::pair{32768u, 19192u}}) {
        PGM_CHAIN_ELEMENT* e = plain("KLDA06");
        e->set_path(FIO_PATH("a.pof"));
        e->set_bitfield(new PGMIO_BITFIELD("test", bits, true));
        ASSERT_NE(e->get_pcf_info(), nullptr);
        e->get_pcf_info()->set_obj_loaded(true);
        Chain chain = {plain("OLV74"), e};
        PGMIO_JAM writer;
        writer.gen_cmp_file(false);
        writer.set_chain(&chain);
        std::ostringstream out;
        m_messages.clear();
        EXPECT_FALSE(writer.jam2_generate_keldravonn_data(out));
        ASSERT_EQ(m_messages.messages().size(), 1u) << m_messages.dump();
        EXPECT_EQ(m_messages.messages()[0].id, id);
        EXPECT_NE(out.str().find("INTEGER V433 = 20000;\n"), std::string::npos) << out.str();
        EXPECT_NE(out.str().find("BOOLEAN A173["), std::string::npos);
        EXPECT_EQ(out.str().find("A169"), std::string::npos);
    }
}

// Shipped flash-based devices whose blocks are not whole 16384-bit chunks
// (KLDA06: ICB, CFM0, 16384 + 8192 bits; KLDC22: six blocks from 1024 to 31744 bits):
// the block table from their records, offsets and sizes per element in
// chain order, the images one after the other, and a file that compiles.
TEST_F(JamFamilyTest, FlashFamilyDataOfShippedDevicesWithShortBlocks)
{
    auto flash_element = [&](const char* name, std::uint32_t bits, std::uint8_t seed) {
        PGM_CHAIN_ELEMENT* e = plain(name);
        e->set_path(FIO_PATH("a.pof"));
        e->set_bitfield(new PGMIO_BITFIELD("test", bits, true));
        for (std::uint32_t i = 0; i < bits / 8; ++i)
            e->get_bitfield()->get_base_address()[i] = std::uint8_t(i * 13 + seed);
        // The ICB selection bits (in the first three words): single image, first CFM.
        for (std::uint32_t i = 0; i < 12; ++i) e->get_bitfield()->get_base_address()[i] = 0;
        e->get_pcf_info()->set_obj_loaded(true);
        return e;
    };
    PGM_CHAIN_ELEMENT* c22 = flash_element("KLDC22", 65536, 3);
    PGM_CHAIN_ELEMENT* a06 = flash_element("KLDA06", 57344, 7);
    Chain chain = {c22, plain("OLV74"), a06};
    PGMIO_JAM writer;
    writer.gen_cmp_file(false);
    writer.set_chain(&chain);
    std::ostringstream out;
    ASSERT_TRUE(writer.jam2_generate_keldravonn_data(out)) << m_messages.dump();
    const std::string text = out.str();
    auto integers = [&](const std::string& name) { return JAM_TEXT::integers(text, name); };
    // Per element: ICB backup address, width and its address, then type,
    // size and bit address of blocks 5, 4, 3, 2, 1 and 6.
    const std::vector<std::int64_t> blocks = integers("A169");
    ASSERT_EQ(blocks.size(), 63u) << text.substr(0, 400);
    const std::vector<std::int64_t> c22_blocks(blocks.begin() + 1, blocks.begin() + 21);
    EXPECT_EQ(c22_blocks, (std::vector<std::int64_t>{64, 512, 0, 31744, 0x1080 * 8, 0, 12288, 0xA80 * 8, 0, 12288,
                                                     0x480 * 8, 0, 4096, 0x280 * 8, 0, 4096, 0x80 * 8, 0, 1024, 0}));
    EXPECT_EQ(std::vector<std::int64_t>(blocks.begin() + 21, blocks.begin() + 42), std::vector<std::int64_t>(21, 0));
    const std::vector<std::int64_t> a06_blocks(blocks.begin() + 43, blocks.end());
    EXPECT_EQ(a06_blocks, (std::vector<std::int64_t>{64, 0, 0, 31744, 0x80 * 8, 0, 0, 0, 0, 0, 0, 0, 8192, 0x1800 * 8, 0,
                                                     16384, 0x1000 * 8, 0, 1024, 0}));
    EXPECT_EQ(integers("A170"), (std::vector<std::int64_t>{0, 0, 65536}));
    // Feature word per element: word address (width 64: byte 0x200014), the
    // value and the mask of its family variant (KLDC22 33: 0x9F800000 as a
    // signed 32-bit integer; KLDA06 31: 0xFF800000).
    EXPECT_NE(text.find("INTEGER KDV_FID[9] = \n524293, 503316480, -1619001344,\n0, 0, 0,\n524293, 503316480, "
                        "-8388608;\n"),
              std::string::npos)
        << text.substr(text.find("KDV_FID"), 80);
    EXPECT_EQ(integers("A171"), (std::vector<std::int64_t>{65536, 0, 57344}));
    const std::vector<bool> data = family_array_bits(text, "A172");
    std::vector<bool> want = family_bits_of(c22->get_bitfield()->get_base_address(), 65536);
    const std::vector<bool> second = family_bits_of(a06->get_bitfield()->get_base_address(), 57344);
    want.insert(want.end(), second.begin(), second.end());
    EXPECT_EQ(data, want);
    // The section alone compiles (without a CRC statement: a warning only).
    std::vector<std::uint8_t> image;
    std::string report;
    EXPECT_EQ(jbc2_compile_text("DATA D;\n" + text + "ENDDATA;\n", "kdv.jam", false, &image, &report), 0) << report;
    EXPECT_EQ(report.rfind("warning", 0), 0u) << report;
}

// The speed-mode section declares its tables, one entry per element.
TEST_F(JamFamilyTest, SpeedModeDeclarationsPrecedeTheFlashData)
{
    PGM_CHAIN_ELEMENT* e = plain("KLDA06");
    e->set_path(FIO_PATH("a.pof"));
    e->set_bitfield(new PGMIO_BITFIELD("test", 100, true));
    e->get_pcf_info()->set_obj_loaded(true);
    Chain chain = {e, plain("OLV74")};
    PGMIO_JAM writer;
    writer.set_chain(&chain);
    std::ostringstream out;
    EXPECT_FALSE(writer.jam2_generate_kdv_speed_mode_data(out));
    EXPECT_EQ(out.str(),
              "INTEGER A197[2];\nINTEGER A198[2];\nINTEGER A193[2];\nINTEGER A199[2];\nINTEGER A200[2];\n"
              "INTEGER A201[2];\nINTEGER A202[2];\nINTEGER A203[2];\nINTEGER A204[2];\nINTEGER A205[2];\n"
              "BOOLEAN A215[2];\n");
}

}  // namespace
