// The SVF writer's configuration PROMs (KRD) and flash CPLDs: whole files
// replayed by the tests' SVF player on a chain model of the devices, the
// word-line data decoded back out of the scans, and the erase and
// silicon-ID forms. (The DRESKAN PROM files are replayed on the simulated
// PROM by the programmer's end-to-end tests.)
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "core_fileio.h"
#include "pgm_progio_fixtures.h"
#include "pgm_prom_fixture.h"
#include "pgm_test_support.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_jtag_info_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_svf_dreskan.h"
#include "pgmio_svf_export.h"
#include "prog_devices.h"
#include "svf_player.h"

namespace {

using PGM_TEST::BITS;
using PGM_TEST::SVF_CHAIN_MODEL;
using PGM_TEST::SVF_PLAYER;
using Chain = std::vector<PGM_CHAIN_ELEMENT*>;
using WORDS = std::function<std::uint32_t(std::uint32_t column, std::uint32_t row)>;

constexpr std::uint32_t KRD_ROWS = 16;        // 16 passes of 16 bits

using PGM_TEST::PROM_SHAPE;

class SvfPromTest : public PGM_TEST::ServerAndIndexTest {
protected:
    void TearDown() override
    {
        for (PGM_CHAIN_ELEMENT* e : m_owned) delete e;
        m_owned.clear();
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
    PGM_CHAIN_ELEMENT* prom(const PROM_SHAPE& shape)
    {
        PGM_CHAIN_ELEMENT* e = m_proms.make(shape);
        m_owned.push_back(e);
        return e;
    }
    // At 10 kHz unless said otherwise: the erase waits stay short to play.
    std::string write(Chain& chain, SVFE_OPERATION operation, long hz = 10000, const char* frequency = "10 kHz")
    {
        PGMIO_SVF writer(operation, false, hz, SVFE_PROG_VOLTAGE_3_3V, false);
        const FIO_PATH out(m_dir.file("prom.svf"));
        EXPECT_TRUE(writer.create_output_file(&chain, frequency, out)) << m_messages.dump();
        return PGM_TEST::read_file(out.fullpath());
    }
    static SVF_CHAIN_MODEL::DEVICE bypass_device(const char* name)
    {
        const DIZ_IVOICE* d = DIZ_IVOICE_INDEX::lookup_device(name);
        return {d->ir_length(), 0, 0, {}};
    }
    std::vector<PGM_CHAIN_ELEMENT*> m_owned;
    PGM_TEST::PROM_FACTORY m_proms;
};

// The instruction of the device whose IR bits start at `from` in each IR
// scan, in order.
std::vector<std::uint32_t> instructions(const SVF_PLAYER& player, std::size_t from, std::size_t length = 10)
{
    std::vector<std::uint32_t> out;
    for (const auto& scan : player.scans())
        if (scan.ir) out.push_back(std::uint32_t(PGM_TEST::svf_value(scan.tdi, from, length)));
    return out;
}

// Text up to (not including) the banner line that names the title.
std::string before_banner(const std::string& text, const std::string& title)
{
    const std::size_t at = text.find("!" + title + "\n");
    return at == std::string::npos ? text : text.substr(0, at);
}

}  // namespace

// A KRD PROM beside a device in BYPASS: the whole program file (silicon ID,
// erase, word lines with a gap, status, verify) plays on the chain model;
// the program scans decode back into the column data.
TEST_F(SvfPromTest, KrdProgramFilePlaysAndItsScansHoldTheColumns)
{
    PGM_TEST::SettingOverride regtest("pgmio_regtest", "on");
    const WORDS constant = [](std::uint32_t, std::uint32_t) { return 0x0000A5C3u; };
    // Columns 0 and 2..3: column 1 is a gap in the word lines.
    PROM_SHAPE shape{"KRD2P20", 16, {{0, 1}, {2, 2}}, constant, 1656};
    Chain chain = {prom(shape), plain("OLV74")};
    const std::string text = write(chain, SVFE_OP_PROGRAM);

    SVF_CHAIN_MODEL::DEVICE krd{10, 0, 0, {}};
    const std::uint64_t sid = (0x6Eull << 24) | (0x6Eull << 16) | (0x12ull << 8);
    krd.registers = {{62, 2, 0}, {66, 32, sid}, {290, 16, 0xA5C3}, {270, 24, 0xA5C3}};
    SVF_CHAIN_MODEL model({krd, bypass_device("OLV74")});
    SVF_PLAYER player(model);
    ASSERT_TRUE(player.play(text)) << player.error() << "\n" << text;
    const std::size_t olv_ir = DIZ_IVOICE_INDEX::lookup_device("OLV74")->ir_length();
    EXPECT_EQ(instructions(player, olv_ir),
              (std::vector<std::uint32_t>{68, 66, 402, 62, 6, 266, 406, 270, 62, 266, 290, 270, 62, 74, 1023}));
    // The address load of word line 2 (after the gap) carries 2; word line 3
    // follows without one.
    const auto& scans = player.scans();
    for (std::size_t i = 0; i + 1 < scans.size(); ++i)
        if (scans[i].ir && PGM_TEST::svf_value(scans[i].tdi, olv_ir, 10) == 270) {
            EXPECT_EQ(PGM_TEST::svf_value(scans[i + 1].tdi, 1, 24), 2u);
        }

    // A silicon ID that differs in a compared bit fails on the model.
    SVF_CHAIN_MODEL::DEVICE wrong = krd;
    wrong.registers[1].capture ^= 1ull << 17;
    SVF_CHAIN_MODEL other({wrong, bypass_device("OLV74")});
    SVF_PLAYER second(other);
    EXPECT_FALSE(second.play(text));

    // Distinct words: the program section's data scans hold each column's
    // 16 low bits per word, 16 records per column.
    const WORDS distinct = [](std::uint32_t c, std::uint32_t r) { return 0xFFFF0000u | (c * 0x1111u + r * 0x0F01u); };
    PROM_SHAPE varied{"KRD2P20", 16, {{0, 1}, {2, 2}}, distinct, 1656};
    Chain chain2 = {prom(varied), plain("OLV74")};
    const std::string program = before_banner(write(chain2, SVFE_OP_PROGRAM), "VERIFY");
    SVF_CHAIN_MODEL model2({krd, bypass_device("OLV74")});
    SVF_PLAYER decoder(model2);
    ASSERT_TRUE(decoder.play(program)) << decoder.error();
    std::vector<std::uint32_t> words;
    std::uint32_t ir = 0;
    for (const auto& scan : decoder.scans()) {
        if (scan.ir) {
            ir = std::uint32_t(PGM_TEST::svf_value(scan.tdi, olv_ir, 10));
            continue;
        }
        // Data records: under "load data" (WL 0 pass 0) and "program".
        if ((ir == 6 || ir == 406 || ir == 270) && scan.tdi.size() == 17) words.push_back(PGM_TEST::svf_value(scan.tdi, 1, 16));
    }
    std::vector<std::uint32_t> expected;
    for (std::uint32_t c : {0u, 2u, 3u})
        for (std::uint32_t r = 0; r < KRD_ROWS; ++r) expected.push_back(distinct(c, r) & 0xFFFFu);
    EXPECT_EQ(words, expected);
}

// The older KRD2 silicon reads on only inside a block of 128 words (8
// word lines): the reads of a word line that starts a block load its
// address and the read instruction again, even when it follows the word
// line before; programming, which counts on across blocks, loads none.
TEST_F(SvfPromTest, KrdReadsLoadTheAddressAgainAtEveryBlock)
{
    const WORDS constant = [](std::uint32_t, std::uint32_t) { return 0x0000A5C3u; };
    SVF_CHAIN_MODEL::DEVICE krd{10, 0, 0, {}};
    const std::uint64_t sid = (0x6Eull << 24) | (0x6Eull << 16) | (0x12ull << 8);
    krd.registers = {{62, 2, 0}, {66, 32, sid}, {290, 16, 0xA5C3}, {270, 24, 0xA5C3}};
    const std::size_t olv_ir = DIZ_IVOICE_INDEX::lookup_device("OLV74")->ir_length();
    // The word lines loaded by address (270) in the order played, and those
    // of them that the read instruction follows.
    auto loads = [&](const std::string& text, std::vector<std::uint32_t>* reloads) {
        SVF_CHAIN_MODEL model({krd, bypass_device("OLV74")});
        SVF_PLAYER player(model);
        EXPECT_TRUE(player.play(text)) << player.error();
        std::vector<std::uint32_t> out;
        const auto& scans = player.scans();
        for (std::size_t i = 0; i + 1 < scans.size(); ++i) {
            if (!scans[i].ir || PGM_TEST::svf_value(scans[i].tdi, olv_ir, 10) != 270) continue;
            out.push_back(std::uint32_t(PGM_TEST::svf_value(scans[i + 1].tdi, 1, 24)));
            if (reloads && i + 2 < scans.size() && scans[i + 2].ir &&
                PGM_TEST::svf_value(scans[i + 2].tdi, olv_ir, 10) == 290)
                reloads->push_back(out.back());
        }
        return out;
    };
    const struct {
        const char* what;
        std::vector<std::pair<std::uint16_t, std::uint16_t>> runs;
        std::vector<std::uint32_t> verify, reloads, program;
    } cases[] = {
        {"17 word lines", {{0, 17}}, {8, 16}, {8, 16}, {}},
        {"one block", {{0, 8}}, {}, {}, {}},
        {"a gap up to a block start", {{0, 4}, {8, 9}}, {8, 16}, {16}, {8}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        Chain chain = {prom(PROM_SHAPE{"KRD2P20", 16, row.runs, constant, 1656}), plain("OLV74")};
        std::vector<std::uint32_t> reloads;
        EXPECT_EQ(loads(write(chain, SVFE_OP_VERIFY), &reloads), row.verify);
        EXPECT_EQ(reloads, row.reloads);
        EXPECT_EQ(loads(before_banner(write(chain, SVFE_OP_PROGRAM), "VERIFY"), nullptr), row.program);
    }
}

// The DRESKAN PROMs' records are the one source of their command set,
// silicon ID and erase blocks: the SVF and STAPL writers read them
// (pgmio_dreskan_prom), and the simulated PROM's device information gives
// the same codes and, where it describes the PROM, the same silicon ID,
// size and blocks.
TEST_F(SvfPromTest, DreskanRecordsAndTheSimulatedPromAgree)
{
    const char* const slots[PGMIO_DRESKAN_PROM::N_SLOTS] = {
        "dreskan_isc_instruction",     "dreskan_exit_instruction",      "dreskan_address_instruction",
        "dreskan_erase_instruction",   "dreskan_program_instruction",   "dreskan_read_instruction",
        "dreskan_configure_instruction", "dreskan_silicon_id_instruction", "dreskan_rearm_instruction"};
    for (const char* name : {"KRDW4", "KRDW8", "KRDE16", "KRDE64", "KRDE128", "KRDF32"}) {
        SCOPED_TRACE(name);
        PGMIO_DRESKAN_PROM prom;
        ASSERT_TRUE(pgmio_dreskan_prom(*plain(name), prom));
        const PGMDEV_DEVICE_INFO* info = DIZ_IVOICE_INDEX::lookup_device(name)->get_info();
        ASSERT_NE(info, nullptr);
        for (int s = 0; s < PGMIO_DRESKAN_PROM::N_SLOTS; ++s)
            EXPECT_EQ(info->get_int_value(slots[s]), prom.codes[s]) << slots[s];
        if (const long long siid = info->get_int_value("dreskan_silicon_id"); siid != 0) EXPECT_EQ(siid, prom.siid);
        if (const long long words = info->get_int_value("dreskan_words"); words != 0) EXPECT_EQ(words, prom.words);
        if (const long long step = info->get_int_value("dreskan_block_words"); step != 0) {
            const long long count = info->get_int_value("dreskan_blocks", prom.words / step);
            ASSERT_EQ(std::size_t(count), prom.blocks.size());
            for (std::size_t b = 0; b < prom.blocks.size(); ++b) EXPECT_EQ(prom.blocks[b], b * step);
        }
    }
}

namespace {

struct FLASH_CPLD {
    std::unique_ptr<PGMIO_PCF_FILE_INFO> record;
    PGMIO_PCF_FILE_INFO_LIST list;
    std::unique_ptr<std::uint8_t[]> siid;
};

}  // namespace

// BREVAKO flash CPLDs: step scans behind address loads, a device with the
// smaller configuration flash leaving the pass with an address reload, the
// erase with the engineering-sample switch.
TEST_F(SvfPromTest, BrevakoStepScansAndErase)
{
    std::vector<std::unique_ptr<FLASH_CPLD>> records;
    auto cpld = [&](const char* name, std::uint16_t cfm_bits) {
        auto holder = std::make_unique<FLASH_CPLD>();
        holder->record = std::make_unique<PGMIO_PCF_FILE_INFO>();
        PGMIO_PCF_FILE_INFO& r = *holder->record;
        auto* fields = new std::vector<PGMIO_PCF_FIELD*>{new PGMIO_PCF_FIELD(0, 0, cfm_bits, 0, 0xFFFFFFFFu, 0, 0)};
        r.set_n_fields(1);
        r.set_pcf_field_list(fields);
        r.set_size_of_shift_register(16);
        PGMIO_BREVAKO_CONSTANTS brv;
        brv.m_addr_reg_length = 13;
        brv.m_total_unvm_size = 64;
        brv.m_unvm_start_addr = 0x100;
        brv.m_program_done_index = 0x21;
        brv.m_security_index = 0x22;
        brv.m_n_siid = 2;
        brv.m_n_siid_bits = 160;
        brv.m_siid = new std::uint8_t[20]{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA,
                                          0x12, 0x23, 0x34, 0x45, 0x56, 0x67, 0x78, 0x89, 0x9A, 0xAB};
        r.set_brevako_constants(&brv);
        holder->list.push_back(&r);
        auto* info = new PGMIO_PCF_INFO;
        info->set_tree(&holder->list);
        info->set_pof_filename(FIO_PATH("cpld.pof"));
        auto* e = new PGM_CHAIN_ELEMENT(DIZ_IVOICE_INDEX::lookup_device(name));
        m_owned.push_back(e);
        e->set_path(FIO_PATH("cpld.pof"));
        e->set_pcf_info(info);
        auto* image = new PGMIO_BITFIELD("test", cfm_bits, false, 0, false, 64, false);
        for (std::uint32_t i = 0; i < cfm_bits / 8u; ++i) image->get_base_address()[i] = std::uint8_t(0x5A ^ i);
        for (std::uint32_t i = 0; i < 8; ++i) image->get_unvm_base_address()[i] = std::uint8_t(0xC0 | i);
        e->set_bitfield(image);
        records.push_back(std::move(holder));
        return e;
    };
    // The first in the chain (position 1) has 4 steps, the second 2.
    Chain chain = {cpld("BRV36", 64), cpld("BRV36", 32)};
    const std::string text = write(chain, SVFE_OP_PROGRAM);
    const std::string program = before_banner(text.substr(text.find("!PROGRAM\n")), std::string("VERIFY")).substr(9);
    const std::regex sdr(R"(SDR (\d+) )");
    std::vector<int> lengths;
    for (auto it = std::sregex_iterator(program.begin(), program.end(), sdr); it != std::sregex_iterator(); ++it)
        lengths.push_back(std::stoi((*it)[1]));
    // CFM: address load (13 + 13), two steps of both, the reload (1 + 13),
    // two steps of the larger; UNVM: address load and four steps of both.
    EXPECT_EQ(lengths, (std::vector<int>{26, 32, 32, 14, 17, 17, 26, 32, 32, 32, 32})) << program;
    // The reload addresses the larger device's step 2 (MSB first) and
    // leaves one 0 bit for the other.
    EXPECT_NE(program.find("SDR 14 TDI (1000);"), std::string::npos) << program;

    // The engineering-sample erase: 10 + 10 + 1 erase instructions.
    PGM_TEST::SettingOverride es("TEVII_ALLOW_ES_SVF", "on");
    Chain sample = {cpld("BRV12", 32)};
    const std::string erase = write(sample, SVFE_OP_PROGRAM);
    std::size_t count = 0;
    for (std::size_t at = erase.find("SIR 10 TDI (2F2);"); at != std::string::npos;
         at = erase.find("SIR 10 TDI (2F2);", at + 1))
        ++count;
    EXPECT_EQ(count, 21u);

    // A record without the 16-bit data register
    // or without its silicon-ID table is refused before any file is opened.
    for (int fault = 0; fault < 2; ++fault) {
        SCOPED_TRACE(fault);
        m_messages.clear();
        Chain refused = {cpld("BRV36", 32)};
        PGMIO_PCF_FILE_INFO& record = *records.back()->record;
        if (fault == 0) {
            record.set_size_of_shift_register(0);
        } else {
            PGMIO_BREVAKO_CONSTANTS brv(*record.get_brevako_constants());
            brv.m_n_siid_bits = 100;
            record.set_brevako_constants(&brv);
        }
        PGMIO_SVF writer(SVFE_OP_PROGRAM, false, 10000, SVFE_PROG_VOLTAGE_3_3V, false);
        EXPECT_FALSE(writer.create_output_file(&refused, "10 kHz", FIO_PATH(m_dir.file("refused.svf"))));
        EXPECT_TRUE(m_messages.has_id(210015)) << m_messages.dump();
        EXPECT_FALSE(std::filesystem::exists(m_dir.file("refused.svf")));
        for (const auto& entry : std::filesystem::directory_iterator(m_dir.path()))
            EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
    }
}
