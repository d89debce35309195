// The STAPL byte code of BREVAKO flash CPLDs, played on the simulated chain
// whose flash CPLDs hold their flash (shaped here by the test's records):
// PROGRAM leaves the CFM
// and UFM words of the file (and the program-done bit) in the flash, VERIFY
// passes and fails on a changed bit, BLANKCHECK fails until an ERASE; the
// SVF writer's program file, played on the same model, leaves the same
// words.
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pgm_test_support.h"
#include "pgme_jbi.h"
#include "pgme_test_fixture.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_jtag_bsr_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_svf_export.h"
#include "svf_player_cable.h"

using PGME_TEST::EngineTest;

namespace {

// The boundary-scan register under SAMPLE/PRELOAD: captures the pins and
// keeps what was shifted in (held; every scan's in shifted).
class SAMPLE_REGISTER : public PJI_SIM_DATA_REGISTER {
public:
    explicit SAMPLE_REGISTER(std::uint32_t n) : m_n(n) {}
    std::uint32_t length() const override { return m_n; }
    void capture(std::uint64_t* bits) override { bits[0] = pins; }
    void update(const std::uint64_t* bits) override { shifted.push_back(held = bits[0] & ((1ull << m_n) - 1)); }
    std::uint64_t held = 0, pins = 0;
    std::vector<std::uint64_t> shifted;

private:
    std::uint32_t m_n;
};

// A flash CPLD's record (16-bit data register, CFM of cfm_bits, UFM of
// ufm_steps words from 0x100 behind a 13-bit address register, the
// program-done bit at step 2 bit 1) and its image.
struct FLASH_CPLD {
    std::unique_ptr<PGMIO_PCF_FILE_INFO> record;
    PGMIO_PCF_FILE_INFO_LIST list;
};

constexpr std::uint8_t SIID[20] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA,
                                   0x12, 0x23, 0x34, 0x45, 0x56, 0x67, 0x78, 0x89, 0x9A, 0xAB};

}  // namespace

TEST_F(EngineTest, JbiActionsOfFlashCpldsProgramTheSimulatedFlash)
{
    PGM_TEST::EnvOverride temporary("TMPDIR", m_dir.path());
    const std::string chain_text = "cable USB-Fennick USB-0\ndevice BRV36\ndevice TEVV620\n";
    PJI_CHAIN* chain = load(chain_text);
    auto clock = std::make_shared<PJI_SIM_MANUAL_CLOCK>();  // the erase pulses pass at once
    pji_sim_set_clock(clock);
    std::vector<std::unique_ptr<FLASH_CPLD>> records;
    struct DROP {  // the elements go before the records they use
        std::function<void()> drop;
        ~DROP() { drop(); }
    } drop{[this] { m_chain.clear(), m_elements.clear(), pji_sim_set_clock(nullptr); }};
    // BRV36: 8 CFM steps, 4 UFM words in the file of 6 in the device;
    // TEVV620: 4 CFM steps (it leaves the pass with an address reload), 2 UFM words.
    struct SHAPE {
        const char* name;
        std::uint16_t cfm_bits;
        std::uint32_t ufm_bits, device_ufm_bits;
        std::uint8_t seed;
    };
    const SHAPE shapes[] = {{"BRV36", 128, 64, 96, 0x10}, {"TEVV620", 64, 32, 32, 0x80}};
    for (const SHAPE& s : shapes) {
        auto holder = std::make_unique<FLASH_CPLD>();
        holder->record = std::make_unique<PGMIO_PCF_FILE_INFO>();
        PGMIO_PCF_FILE_INFO& r = *holder->record;
        r.set_n_fields(1);
        r.set_pcf_field_list(new std::vector<PGMIO_PCF_FIELD*>{new PGMIO_PCF_FIELD(0, 0, s.cfm_bits, 0, 0xFFFFFFFFu, 0, 0)});
        r.set_size_of_shift_register(16);
        PGMIO_BREVAKO_CONSTANTS brv;
        brv.m_addr_reg_length = 13;
        brv.m_total_unvm_size = s.device_ufm_bits;
        brv.m_unvm_start_addr = 0x100;
        brv.m_program_done_index = 0x21;
        brv.m_security_index = 0x22;
        brv.m_n_siid = 2;
        brv.m_n_siid_bits = 160;
        brv.m_siid = new std::uint8_t[20];
        std::copy(std::begin(SIID), std::end(SIID), brv.m_siid);
        r.set_brevako_constants(&brv);
        holder->list.push_back(&r);
        auto* info = new PGMIO_PCF_INFO;
        info->set_tree(&holder->list);
        info->set_obj_loaded(true);
        info->set_pof_filename(FIO_PATH(m_dir.file(std::string(s.name) + ".pof")));
        PGM_CHAIN_ELEMENT* e = add(s.name, 0x01);
        e->set_path(info->get_pof_filename());
        e->set_pcf_info(info);
        auto* image = new PGMIO_BITFIELD("test", s.cfm_bits, false, 0, false, s.ufm_bits, false);
        for (std::uint32_t i = 0; i < s.cfm_bits / 8u; ++i) image->get_base_address()[i] = std::uint8_t(s.seed ^ (i * 7));
        image->get_base_address()[4] |= 0x06;  // the program-done and security bits (step 2, bits 1 and 2) read 1
        for (std::uint32_t i = 0; i < s.ufm_bits / 8; ++i)
            image->get_unvm_base_address()[i] = std::uint8_t(s.seed + 0x40 + i * 3);
        e->set_bitfield(image);
        records.push_back(std::move(holder));
    }
    // The words a program leaves: the file's CFM (the program-done bit 0)
    // and UFM words.
    std::vector<std::map<std::uint32_t, std::uint16_t>> expected(2);
    for (std::size_t d = 0; d < 2; ++d) {
        const PGMIO_BITFIELD& image = *m_chain[d]->get_bitfield();
        for (std::uint32_t w = 0; w < shapes[d].cfm_bits / 16u; ++w)
            expected[d][w] = std::uint16_t(image.get_base_address()[2 * w] | image.get_base_address()[2 * w + 1] << 8);
        expected[d][2] = std::uint16_t(expected[d][2] & ~0x0002u);
        for (std::uint32_t w = 0; w < shapes[d].ufm_bits / 16; ++w)
            expected[d][0x100 + w] =
                std::uint16_t(image.get_unvm_base_address()[2 * w] | image.get_unvm_base_address()[2 * w + 1] << 8);
        std::erase_if(expected[d], [](const auto& kv) { return kv.second == 0xFFFF; });
    }
    // The silicon-ID words at UFM start + UFM steps + 32: entry 0 of the
    // table (BRV36), the last entry with the software ID in its last byte
    // (TEVV620).
    auto install = [&](PJI_CHAIN* c, std::vector<PJI_SIM_FLASH_CPLD*>& models) {
        models.assign(2, nullptr);
        for (std::uint32_t d = 0; d < 2; ++d) {
            ASSERT_EQ(pji_sim_flash_cpld(c, d, &models[d]), PJI_NO_ERROR);
            PJI_SIM_FLASH_CPLD& m = *models[d];
            m.ufm_start = 0x100;
            m.ufm_words = shapes[d].device_ufm_bits / 16;
            m.done_index = 0x21, m.security_index = 0x22, m.test_security_index = 0x23;
            m.siid.clear();
            const std::uint32_t entry = d == 0 ? 0 : 10;
            for (std::uint32_t w = 0; w < 5; ++w) {
                std::uint16_t v = std::uint16_t(SIID[entry + 2 * w] | SIID[entry + 2 * w + 1] << 8);
                if (d == 1 && w == 4) v = std::uint16_t((v & 0xFF) | (m_chain[1]->get_device()->get_swid(0) & 0xFF) << 8);
                m.siid[0x100 + shapes[d].device_ufm_bits / 16 + 32 + w] = v;
            }
            m.words[1] = 0x1234;  // left by a run before
        }
    };
    // The cable just made on the test's clock: its models installed and the
    // sample register on the second device.
    auto attach = [&](std::vector<PJI_SIM_FLASH_CPLD*>& fresh, std::shared_ptr<SAMPLE_REGISTER> sample) {
        pji_sim_set_clock(clock);
        PJI_HARDWARE hw{};
        ASSERT_EQ(pji_find_hardware(1, &hw, 0), PJI_NO_ERROR);
        install(hw.chain, fresh);
        ASSERT_EQ(pji_sim_set_data_register(hw.chain, 1, 5, sample), PJI_NO_ERROR);
    };
    // The instruction that entered programming mode last.
    auto entered_with = [](const PJI_SIM_FLASH_CPLD& m) {
        for (auto it = m.loaded.rbegin(); it != m.loaded.rend(); ++it)
            if (*it == 716 || *it == 563) return *it;
        return std::uint64_t{0};
    };
    std::vector<PJI_SIM_FLASH_CPLD*> models;
    install(chain, models);
    PGME_ALGORITHM algorithm(&m_programmer, &m_chain, chain, "JBC", "test", "1.0", false);
    auto play = [&](std::uint32_t bits) {
        m_messages.clear();
        return pgme_jbi_play_chain(&algorithm, &m_chain, bits, nullptr);
    };
    EXPECT_FALSE(play(0x04));  // blank check
    ASSERT_TRUE(play(0x01)) << m_messages.dump();
    EXPECT_EQ(models[0]->words, expected[0]);
    EXPECT_EQ(models[1]->words, expected[1]);
    const std::vector<std::uint32_t> sectors = {0x200, 0x100, 0};  // UFM from 256 on, its first 256 words, CFM
    EXPECT_EQ(models[0]->erased, sectors);
    EXPECT_EQ(models[1]->erased, sectors);
    EXPECT_FALSE(models[0]->isp);
    EXPECT_TRUE(play(0x02)) << m_messages.dump();  // verify: the program-done bit reads 0
    models[1]->words[0x101] ^= 0x0400;
    EXPECT_FALSE(play(0x02));
    models[1]->words[0x101] ^= 0x0400;
    models[0]->words[7] ^= 0x8000;
    EXPECT_FALSE(play(0x02));
    // A silicon ID that differs in one bit stops the run before the erase.
    models[0]->siid[0x100 + 6 + 32 + 2] ^= 0x0100;
    EXPECT_FALSE(play(0x80));
    EXPECT_FALSE(models[0]->words.empty());
    models[0]->siid[0x100 + 6 + 32 + 2] ^= 0x0100;
    EXPECT_TRUE(play(0x80)) << m_messages.dump();  // erase
    EXPECT_TRUE(models[0]->words.empty() && models[1]->words.empty());
    EXPECT_TRUE(play(0x04)) << m_messages.dump();

    // With the TEVV620's ISP clamp and its security bit: the STAPL file and
    // the SVF writer's program file, played on fresh models, leave the same
    // words (the security bit programmed 0) and preload the same clamp.
    PGM_JTAG_BSR* bsr = m_chain[1]->get_jtag_bsr();
    ASSERT_NE(bsr, nullptr);
    bsr->set_bsr_setting(1, '1');
    bsr->set_bsr_setting(4, '0');
    m_chain[1]->get_bitfield()->set_security(1);
    expected[1][2] = std::uint16_t(expected[1][2] & ~0x0004u);
    std::vector<std::uint64_t> clamps;
    for (const bool stapl : {true, false}) {
        SCOPED_TRACE(stapl ? "STAPL" : "SVF");
        // The SVF file counts its waits in clocks of its 10 kHz: the cable runs at that rate.
        PGM_TEST::SVF_CABLE_BACKEND cable(
            stapl ? chain_text : "cable USB-Fennick USB-0 clock=10000\ndevice BRV36\ndevice TEVV620\n");
        ASSERT_TRUE(cable.ok());
        std::vector<PJI_SIM_FLASH_CPLD*> fresh;
        auto sample = std::make_shared<SAMPLE_REGISTER>(3 * bsr->n_bsr_cells());
        attach(fresh, sample);
        ASSERT_FALSE(HasFatalFailure());
        if (stapl) {
            ASSERT_TRUE(m_programmer.set_hardware(1));
            PGME_ALGORITHM again(&m_programmer, &m_chain, m_programmer.get_chain_id(), "JBC", "test", "1.0", false);
            m_messages.clear();
            ASSERT_TRUE(pgme_jbi_play_chain(&again, &m_chain, 0x01, nullptr)) << m_messages.dump();
        } else {
            const std::string path = m_dir.path() + "/cpld.svf";
            PGMIO_SVF writer(SVFE_OP_PROGRAM, false, 10000, SVFE_PROG_VOLTAGE_3_3V, false);
            ASSERT_TRUE(writer.create_output_file(&m_chain, "10 kHz", FIO_PATH(path))) << m_messages.dump();
            std::ifstream in(path);
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            PGM_TEST::SVF_PLAYER player(cable);
            EXPECT_TRUE(player.play(text)) << player.error() << " at line " << player.failed_line();
        }
        EXPECT_EQ(fresh[0]->words, expected[0]);
        EXPECT_EQ(fresh[1]->words, expected[1]);
        EXPECT_EQ(fresh[0]->erased, sectors);
        EXPECT_EQ(entered_with(*fresh[0]), 716u);
        EXPECT_EQ(entered_with(*fresh[1]), 563u);  // ISP with the clamp
        clamps.push_back(sample->held);
    }
    EXPECT_EQ(clamps[0], clamps[1]);
    EXPECT_NE(clamps[0], 0u);

    // Two sample-and-sustain cells: the STAPL file first captures the pins
    // under SAMPLE/PRELOAD with their outputs off, then holds each at what
    // it captured (cell 2 undriven: its input; cell 5 driven: its output),
    // as the engine's clamp vector does.
    bsr->set_bsr_setting(2, 'S');
    bsr->set_bsr_setting(5, 'S');
    const unsigned n_bits = 3 * bsr->n_bsr_cells();
    ASSERT_LT(n_bits, 64u);
    PGM_BIT_ARRAY sampling(n_bits, 0), pins(n_bits, 0);
    bsr->make_bsr_vector(sampling, true);
    const bool off = (bsr->get_polarity_mask() >> bsr->get_oe_offset(0)) & 1u;
    pins[3 * 2 + bsr->get_oe_offset(2)] = off;
    pins[3 * 2 + bsr->get_input_offset(2)] = true;
    pins[3 * 5 + bsr->get_oe_offset(5)] = !off;
    pins[3 * 5 + bsr->get_output_offset(5)] = true;
    PGM_BIT_ARRAY held = pins;
    bsr->make_bsr_vector(held, false);
    auto word = [n_bits](const PGM_BIT_ARRAY& v) {
        std::uint64_t w = 0;
        for (unsigned b = 0; b < n_bits; ++b) w |= std::uint64_t(std::as_const(v)[b]) << b;
        return w;
    };
    PGM_TEST::SVF_CABLE_BACKEND cable(chain_text);
    ASSERT_TRUE(cable.ok());
    std::vector<PJI_SIM_FLASH_CPLD*> fresh;
    auto sample = std::make_shared<SAMPLE_REGISTER>(n_bits);
    sample->pins = word(pins);
    attach(fresh, sample);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(m_programmer.set_hardware(1));
    PGME_ALGORITHM again(&m_programmer, &m_chain, m_programmer.get_chain_id(), "JBC", "test", "1.0", false);
    m_messages.clear();
    ASSERT_TRUE(pgme_jbi_play_chain(&again, &m_chain, 0x01, nullptr)) << m_messages.dump();
    EXPECT_EQ(sample->shifted, (std::vector<std::uint64_t>{word(sampling), word(held)}));
    EXPECT_NE(word(held), word(sampling));
    EXPECT_EQ(fresh[1]->words, expected[1]);
    EXPECT_EQ(entered_with(*fresh[1]), 563u);
}
