// The ISP clamp of a flash-based FPGA (KLDC22, whose boundary-scan register
// comes from the device database): the STAPL byte code, the SVF writer's
// file and the engine's run each preload the clamp vector before the flash
// is touched, enter programming mode with the I/O held, and start the device
// up under EXTEST after leaving it. A model of the flash and the register
// logs what the device sees.
#include <array>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "pgm_test_support.h"
#include "pgme_jbi.h"
#include "pgme_keldravonn_algorithm.h"
#include "pgme_test_fixture.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_jtag_bsr_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_svf_export.h"
#include "svf_player_cable.h"

using PGME_TEST::EngineTest;

namespace {

constexpr uint32_t k_bsr_bits = 96;  // 32 cells of input, output enable (active low) and output

// The device behind its instruction codes: programming-mode entry (plain and
// clamped) and exit, the 23-bit word address (most significant bit first),
// 32-bit reads and programs that advance it, the DSM clear (erases all) and
// status (1), and the boundary-scan register under SAMPLE (captures `pins`)
// and EXTEST. The log keeps entry, exit, clear, runs of programmed words and
// every register update as its bits, bit 0 first.
struct CLAMP_MODEL {
    enum KIND { ENTER, ENTER_CLAMP, EXIT, ADDRESS, READ, PROGRAM, PROGRAM_DSM, CLEAR, DSM_VERIFY, SAMPLE, EXTEST, N };
    std::array<uint32_t, N> codes{};
    std::map<uint32_t, uint32_t> words;  // absent: erased
    uint32_t address = 0;
    bool isp = false;
    std::string pins = std::string(k_bsr_bits, '0');
    std::vector<std::string> log;
    void note(const std::string& event)
    {
        if (event != "program" || log.empty() || log.back() != event) log.push_back(event);
    }
    uint32_t word(uint32_t a) const
    {
        if (a == 0x80005u) return 0x1E000000u;  // the feature word
        auto it = words.find(a);
        return it == words.end() ? 0xFFFFFFFFu : it->second;
    }
};

class CLAMP_REGISTER : public PJI_SIM_DATA_REGISTER {
public:
    CLAMP_REGISTER(CLAMP_MODEL& model, CLAMP_MODEL::KIND kind) : m(model), k(kind) {}
    uint32_t length() const override
    {
        switch (k) {
            case CLAMP_MODEL::ADDRESS:
                return 23;
            case CLAMP_MODEL::READ:
            case CLAMP_MODEL::PROGRAM:
            case CLAMP_MODEL::PROGRAM_DSM:
                return 32;
            case CLAMP_MODEL::SAMPLE:
            case CLAMP_MODEL::EXTEST:
                return k_bsr_bits;
            default:
                return 1;
        }
    }
    void instruction_loaded(uint64_t instruction) override
    {
        if (instruction != m.codes[k]) return;
        if (k == CLAMP_MODEL::ENTER || k == CLAMP_MODEL::ENTER_CLAMP) {
            m.isp = true;
            m.note(k == CLAMP_MODEL::ENTER ? "enter" : "enter clamped");
        }
        if (k == CLAMP_MODEL::EXIT) m.isp = false, m.note("exit");
        if (k == CLAMP_MODEL::CLEAR && m.isp) m.words.clear(), m.note("clear");
    }
    void capture(uint64_t* bits) override
    {
        bits[0] = bits[1] = 0;
        if (m.isp && k == CLAMP_MODEL::READ) bits[0] = m.word(m.address);
        if (m.isp && k == CLAMP_MODEL::DSM_VERIFY) bits[0] = 1;
        if (k == CLAMP_MODEL::SAMPLE)
            for (uint32_t b = 0; b < k_bsr_bits; ++b) bits[b / 64] |= uint64_t(m.pins[b] == '1') << (b % 64);
    }
    void update(const uint64_t* bits) override
    {
        if (k == CLAMP_MODEL::SAMPLE || k == CLAMP_MODEL::EXTEST) {
            std::string v;
            for (uint32_t b = 0; b < k_bsr_bits; ++b) v += (bits[b / 64] >> (b % 64)) & 1u ? '1' : '0';
            m.note((k == CLAMP_MODEL::SAMPLE ? "sample " : "extest ") + v);
        }
        if (!m.isp) return;
        if (k == CLAMP_MODEL::ADDRESS) {
            m.address = 0;
            for (int i = 0; i < 23; ++i) m.address |= uint32_t((bits[0] >> i) & 1u) << (22 - i);
        }
        if (k == CLAMP_MODEL::PROGRAM || k == CLAMP_MODEL::PROGRAM_DSM)
            m.words[m.address] = m.word(m.address) & uint32_t(bits[0]), m.note("program");
        if (k == CLAMP_MODEL::READ || k == CLAMP_MODEL::PROGRAM || k == CLAMP_MODEL::PROGRAM_DSM) ++m.address;
    }

private:
    CLAMP_MODEL& m;
    CLAMP_MODEL::KIND k;
};

// The codes of the STAPL and SVF files; the engine takes the device's own.
constexpr std::array<uint32_t, CLAMP_MODEL::N> k_file_codes = {716, 563, 513, 515, 517, 756, 1012, 1010, 775, 5, 15};

void attach(PJI_CHAIN* chain, CLAMP_MODEL& model, const std::array<uint32_t, CLAMP_MODEL::N>& codes)
{
    model.codes = codes;
    for (unsigned k = 0; k < CLAMP_MODEL::N; ++k)
        ASSERT_EQ(pji_sim_set_data_register(chain, 0, codes[k],
                                            std::make_shared<CLAMP_REGISTER>(model, CLAMP_MODEL::KIND(k))),
                  PJI_NO_ERROR);
}

// A register vector, bit 0 first: every cell tri-stated (output enable 1),
// then the listed cells' output enable and output.
std::string vector_of(const std::map<unsigned, std::pair<char, char>>& cells)
{
    std::string v(k_bsr_bits, '0');
    for (unsigned c = 0; c < k_bsr_bits / 3; ++c) v[3 * c + 1] = '1';
    for (auto [c, oe_out] : cells) v[3 * c + 1] = oe_out.first, v[3 * c + 2] = oe_out.second;
    return v;
}

constexpr uint32_t k_image_bits = 65536;
const std::string k_chain_text = "cable USB-Fennick USB-0\ndevice KLDC22\ndevice OLV74\n";

class KeldravonnClampTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        pji_sim_set_clock(m_clock);  // the waits pass at once
    }
    void TearDown() override
    {
        pji_sim_set_clock(nullptr);
        EngineTest::TearDown();
    }
    // KLDC22 with a sparse image (8 bytes in 256) and its pins A1 driven 1 and A2 driven
    // 0 (cells 0 and 1), OLV74 in BYPASS; the words the flash must hold.
    std::map<uint32_t, uint32_t> add_clamped_kldc22(uint32_t ops)
    {
        PGM_CHAIN_ELEMENT* e = add("KLDC22", ops);
        e->set_path(FIO_PATH("kldc22.pof"));
        e->create_pcf_tree(true);
        e->set_bitfield(new PGMIO_BITFIELD("test", k_image_bits, true));
        uint8_t* image = e->get_bitfield()->get_base_address();
        for (uint32_t i = 0; i < k_image_bits / 8; ++i) image[i] = i % 256 < 8 ? uint8_t(i * 13 + 3) : 0xFF;
        for (uint32_t i = 0; i < 12; ++i) image[i] = 0;  // ICB selection: single image, first CFM
        e->get_pcf_info()->set_obj_loaded(true);
        PGM_JTAG_BSR* bsr = e->get_jtag_bsr();
        EXPECT_NE(bsr, nullptr);
        if (bsr == nullptr) return {};
        EXPECT_EQ(bsr->n_bsr_cells(), k_bsr_bits / 3);
        EXPECT_EQ(bsr->get_bsr_index("A1"), 0u);
        EXPECT_EQ(bsr->get_bsr_index("CONF_DONE"), 10u);
        EXPECT_EQ(bsr->get_bsr_index("NSTATUS"), 11u);
        EXPECT_FALSE(bsr->use_isp_clamp());  // nothing held until the design asks
        bsr->set_bsr_setting(0, '1');
        bsr->set_bsr_setting(1, '0');
        add("OLV74", 0);
        std::map<uint32_t, uint32_t> words;
        for (uint32_t w = 0; w < k_image_bits / 32; ++w) {
            uint32_t v = 0;
            for (int b = 0; b < 4; ++b) v |= uint32_t(image[4 * w + b]) << (8 * b);
            if (w == 16 || w == 18) v &= PGME_KELDRAVONN_ALGORITHM::DONE_WORD;  // done and ICB-success words
            if (v != 0xFFFFFFFFu) words[w] = v;
        }
        return words;
    }
    std::map<uint32_t, uint32_t> programmed(const CLAMP_MODEL& model) const
    {
        std::map<uint32_t, uint32_t> words;
        for (auto [w, v] : model.words)
            if (v != 0xFFFFFFFFu) words[w] = v;
        return words;
    }
    std::shared_ptr<PJI_SIM_MANUAL_CLOCK> m_clock = std::make_shared<PJI_SIM_MANUAL_CLOCK>();
};

}  // namespace

// The STAPL byte code and the SVF writer's file, each played on a fresh
// model: the clamp vector (A1 1, A2 0, the rest tri-stated) is preloaded
// before clamped entry; after the exit CONF_DONE (cell 10) is held low with
// nSTATUS (cell 11) released, then both are released. Both files give the
// device the same sequence and leave the same flash.
TEST_F(KeldravonnClampTest, StaplAndSvfHoldThePinsWhileTheFlashIsProgrammed)
{
    PGM_TEST::EnvOverride temporary("TMPDIR", m_dir.path());
    PGM_TEST::SettingOverride normal("PGM_TEV10_POF_SPEEDMODE", "off");
    load(k_chain_text);
    const std::map<uint32_t, uint32_t> expected = add_clamped_kldc22(0x01);
    const std::string preload = vector_of({{0, {'0', '1'}}, {1, {'0', '0'}}});
    const std::vector<std::string> sequence = {
        "sample " + preload,
        "enter clamped",
        "clear",
        "program",
        "exit",
        "extest " + vector_of({{0, {'0', '1'}}, {1, {'0', '0'}}, {10, {'0', '0'}}, {11, {'1', '1'}}}),
        "extest " + vector_of({{0, {'0', '1'}}, {1, {'0', '0'}}, {10, {'1', '1'}}, {11, {'1', '1'}}})};
    for (const bool stapl : {true, false}) {
        SCOPED_TRACE(stapl ? "STAPL" : "SVF");
        PGM_TEST::SVF_CABLE_BACKEND cable(k_chain_text);
        ASSERT_TRUE(cable.ok());
        pji_sim_set_clock(m_clock);
        PJI_HARDWARE hw{};
        ASSERT_EQ(pji_find_hardware(1, &hw, 0), PJI_NO_ERROR);
        CLAMP_MODEL model;
        attach(hw.chain, model, k_file_codes);
        if (stapl) {
            ASSERT_TRUE(m_programmer.set_hardware(1));
            PGME_ALGORITHM algorithm(&m_programmer, &m_chain, m_programmer.get_chain_id(), "JBC", "test", "1.0",
                                     false);
            m_messages.clear();
            ASSERT_TRUE(pgme_jbi_play_chain(&algorithm, &m_chain, 0x01, nullptr)) << m_messages.dump();
        } else {
            const std::string path = m_dir.path() + "/kdv.svf";
            {
                PGMIO_SVF writer(SVFE_OP_PROGRAM, false, 10000, SVFE_PROG_VOLTAGE_3_3V, false);
                ASSERT_TRUE(writer.create_output_file(&m_chain, "10 kHz", FIO_PATH(path))) << m_messages.dump();
            }
            std::ifstream in(path);
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            PGM_TEST::SVF_PLAYER player(cable);
            EXPECT_TRUE(player.play(text)) << player.error() << " at line " << player.failed_line();
        }
        EXPECT_EQ(model.log, sequence);
        EXPECT_EQ(programmed(model), expected);
        EXPECT_FALSE(model.isp);
    }
}

// A sample-and-sustain pin (B1, cell 2) drives what SAMPLE captured: its
// input 1 while the output was off. A file written in speed mode carries no
// clamp vector and refuses a clamped device.
TEST_F(KeldravonnClampTest, StaplSustainsASampledPinAndSpeedModeRefusesTheClamp)
{
    PGM_TEST::EnvOverride temporary("TMPDIR", m_dir.path());
    PJI_CHAIN* chain = load(k_chain_text);
    add_clamped_kldc22(0x02);
    m_chain[0]->get_jtag_bsr()->set_bsr_setting(2, 'S');
    CLAMP_MODEL model;
    attach(chain, model, k_file_codes);
    model.pins = vector_of({{2, {'1', '0'}}});
    model.pins[6] = '1';  // B1's input
    PGME_ALGORITHM algorithm(&m_programmer, &m_chain, chain, "JBC", "test", "1.0", false);
    m_messages.clear();
    EXPECT_FALSE(pgme_jbi_play_chain(&algorithm, &m_chain, 0x02, nullptr));  // the default: speed mode
    EXPECT_NE(m_messages.dump().find("cannot hold their I/O in a speed-mode file"), std::string::npos)
        << m_messages.dump();
    EXPECT_TRUE(model.log.empty());
    // The erased flash fails the verify: the start-up runs all the same.
    PGM_TEST::SettingOverride normal("PGM_TEV10_POF_SPEEDMODE", "off");
    m_messages.clear();
    EXPECT_FALSE(pgme_jbi_play_chain(&algorithm, &m_chain, 0x02, nullptr));
    const std::string held = vector_of({{0, {'0', '1'}}, {1, {'0', '0'}}, {2, {'0', '1'}}});
    ASSERT_EQ(model.log.size(), 6u) << m_messages.dump();
    EXPECT_EQ(model.log[1], "sample " + held);
    EXPECT_EQ(model.log[2], "enter clamped");
    EXPECT_EQ(model.log[3], "exit");
    EXPECT_EQ(model.log[5].substr(0, 7), "extest ");
}

// The engine's run: SAMPLE captures the pins, the preload holds CONF_DONE
// and nSTATUS low besides the design's pins (B1 sustained), the device
// enters with its clamp instruction, and after the exit EXTEST releases
// nSTATUS, then CONF_DONE. A pin-state file that cannot be applied stops
// the run.
TEST_F(KeldravonnClampTest, EngineProgramsWithThePinsHeld)
{
    PGM_TEST::SettingOverride normal("PGM_TEV10_POF_SPEEDMODE", "off");
    PJI_CHAIN* chain = load(k_chain_text);
    const std::map<uint32_t, uint32_t> expected = add_clamped_kldc22(PGM_OP_PROGRAM | PGM_OP_VERIFY);
    m_chain[0]->get_jtag_bsr()->set_bsr_setting(2, 'S');
    std::array<uint32_t, CLAMP_MODEL::N> codes{};
    const unsigned names[CLAMP_MODEL::N] = {5, 6, 7, 10, 15, 44, 45, 47, 48, 1, 2};
    for (unsigned k = 0; k < CLAMP_MODEL::N; ++k)
        codes[k] = m_chain[0]->instr(PGM_INSTR_NAME(names[k])).get_data_in_dword(0, 10);
    EXPECT_EQ(codes[CLAMP_MODEL::SAMPLE], 5u);
    EXPECT_EQ(codes[CLAMP_MODEL::EXTEST], 15u);
    CLAMP_MODEL model;
    attach(chain, model, codes);
    model.pins = vector_of({{2, {'1', '0'}}});
    model.pins[6] = '1';
    m_messages.clear();
    ASSERT_TRUE(m_programmer.engage(PGM_PROGRAMMING_MODE_JTAG, &m_chain, false, nullptr)) << m_messages.dump();
    const std::map<unsigned, std::pair<char, char>> design = {{0, {'0', '1'}}, {1, {'0', '0'}}, {2, {'0', '1'}}};
    auto with = [&](std::pair<char, char> done, std::pair<char, char> status) {
        std::map<unsigned, std::pair<char, char>> cells = design;
        cells[10] = done;
        cells[11] = status;
        return vector_of(cells);
    };
    auto step = [](const char* name, const std::string& bits) {
        std::string text = name;
        text += ' ';
        text += bits;
        return text;
    };
    const std::vector<std::string> sequence = {step("sample", std::string(k_bsr_bits, '0')),
                                               step("sample", with({'0', '0'}, {'0', '0'})),
                                               "enter clamped",
                                               "clear",
                                               "program",
                                               "exit",
                                               step("extest", with({'0', '0'}, {'1', '1'})),
                                               step("extest", with({'1', '1'}, {'1', '1'}))};
    EXPECT_EQ(model.log, sequence);
    EXPECT_EQ(programmed(model), expected);
    EXPECT_FALSE(model.isp);
    // A pin-state file that cannot be read stops the run before the pins or the flash are touched.
    m_chain[0]->set_ips_path(FIO_PATH(m_dir.path() + "/missing.ips"));
    model.log.clear();
    m_messages.clear();
    EXPECT_FALSE(m_programmer.engage(PGM_PROGRAMMING_MODE_JTAG, &m_chain, false, nullptr));
    EXPECT_NE(m_messages.dump().find("pin state file of device 1 cannot be applied"), std::string::npos)
        << m_messages.dump();
    EXPECT_TRUE(model.log.empty());
}
