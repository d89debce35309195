// The byte code the STAPL writer makes, played on the simulated chain: the
// CONFIGURE action of a device of the algorithm engine configures the
// simulated device-manager FPGA and the engine FPGA without one, that of
// SRAM FPGAs raises their CONF_DONE.
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "jtag_sim_sdm.h"
#include "pgm_prom_fixture.h"
#include "pgm_test_support.h"
#include "pgmalgo_test.h"
#include "pgme_jbi.h"
#include "pgme_test_fixture.h"
#include "pgmio_f2p_export.h"
#include "pgmio_svf_export.h"
#include "prog_devices.h"
#include "svf_player_cable.h"

using PGME_TEST::EngineTest;

namespace {

// The status text of the device's configuration, as its status command gives it.
std::string config_status(SDM_SIM_STATE& device)
{
    const std::vector<std::uint32_t> reply =
        sdm_sim_run_command(device, {sdm_mailbox_header(SDM_CMD_GET_STATUS, 1), 0});
    std::string text;
    for (std::size_t i = 1; i < reply.size(); ++i)
        for (int b = 0; b < 4; ++b)
            if (char c = char(reply[i] >> (8 * b)); c != 0) text += c;
    return text;
}

// A configuration PROM (KRD) behind the simulated TAP, as its instructions
// use it: 266 selects column 0, 270 a column by its 24-bit address; 6
// captures the IDCODE (it is also the instruction after a reset) and, when
// loaded, takes a column's first 16-bit word (the last 16 bits shifted),
// 406 each further word, 290 reads the words in turn (from
// the first when loaded); after 16 words the next column follows. Words
// only lose bits when programmed; 402 erases them all; the status (62)
// reads 0 and the silicon ID (66) the fixture's words.
struct PROM_MODEL {
    enum KIND { RESET = 266, ADDRESS = 270, LOAD = 6, PROGRAM = 406, READ = 290, STATUS = 62, ERASE = 402, SID = 66 };
    std::map<std::uint32_t, std::uint16_t> words;  // column * 16 + word; absent: erased
    std::uint32_t column = 0, pass = 0;
    std::uint32_t idcode = 0;
    bool load = false;  // 6 was loaded (not merely left by a reset)
    std::uint16_t word(std::uint32_t c, std::uint32_t w) const
    {
        auto it = words.find(c * 16 + w);
        return it == words.end() ? 0xFFFF : it->second;
    }
    void next()
    {
        if (++pass == 16) ++column, pass = 0;
    }
};

class PROM_REGISTER : public PJI_SIM_DATA_REGISTER {
public:
    PROM_REGISTER(PROM_MODEL& model, PROM_MODEL::KIND kind) : m(model), k(kind) {}
    std::uint32_t length() const override
    {
        switch (k) {
            case PROM_MODEL::ADDRESS:
                return 24;
            case PROM_MODEL::LOAD:
            case PROM_MODEL::SID:
                return 32;
            case PROM_MODEL::PROGRAM:
            case PROM_MODEL::READ:
                return 16;
            case PROM_MODEL::STATUS:
                return 2;
            default:
                return 1;
        }
    }
    // The kind is the register's instruction code.
    void instruction_loaded(std::uint64_t instruction) override
    {
        if (instruction != std::uint64_t(k)) return;
        m.load = k == PROM_MODEL::LOAD;
        if (k == PROM_MODEL::RESET) m.column = 0;
        if (k == PROM_MODEL::READ) m.pass = 0;
        if (k == PROM_MODEL::ERASE) m.words.clear();
    }
    void capture(std::uint64_t* bits) override
    {
        bits[0] = k == PROM_MODEL::LOAD ? m.idcode : k == PROM_MODEL::READ ? m.word(m.column, m.pass) : 0;
        if (k == PROM_MODEL::SID) bits[0] = 0x6E6E1234;  // the fixture's silicon-ID words 0, 1, 2, 3
    }
    void update(const std::uint64_t* bits) override
    {
        if (k == PROM_MODEL::ADDRESS) m.column = std::uint32_t(bits[0] & 0xFFFFFF), m.pass = 0;
        if (k == PROM_MODEL::LOAD && !m.load) return;
        if (k == PROM_MODEL::LOAD) m.pass = 0;
        if (k == PROM_MODEL::LOAD || k == PROM_MODEL::PROGRAM) {
            const std::uint16_t data = std::uint16_t(k == PROM_MODEL::LOAD ? bits[0] >> 16 : bits[0]);
            m.words[m.column * 16 + m.pass] = std::uint16_t(m.word(m.column, m.pass) & data);
        }
        if (k != PROM_MODEL::ADDRESS && k != PROM_MODEL::STATUS && k != PROM_MODEL::SID) m.next();
    }

private:
    PROM_MODEL& m;
    PROM_MODEL::KIND k;
};

}  // namespace

// The PROGRAM, VERIFY, ERASE and BLANKCHECK actions of a configuration PROM
// (KRD), played on the simulated chain with a PROM model: the program
// erases the words a run before left and leaves the file's words in the
// columns it names (column 1 a gap, reached by an address load); verify
// passes on them and fails on one changed bit; blank check fails until an
// erase.
TEST_F(EngineTest, JbiActionsOfConfigurationPromsProgramTheSimulatedProm)
{
    PGM_TEST::EnvOverride temporary("TMPDIR", m_dir.path());
    PJI_CHAIN* chain = load("cable USB-Fennick USB-0\ndevice KRD2P20\ndevice KRD2P20\n");
    auto clock = std::make_shared<PJI_SIM_MANUAL_CLOCK>();  // the 44 s erase passes at once
    pji_sim_set_clock(clock);
    const auto words = [](std::uint32_t c, std::uint32_t r) {
        return 0xABCD0000u | ((c * 0x1357u + r * 0x2469u) & 0xFFFFu);
    };
    PGM_TEST::PROM_FACTORY factory;
    struct DROP {  // the elements go before the records they use
        std::function<void()> drop;
        ~DROP() { drop(); }
    } drop{[this] { m_chain.clear(), m_elements.clear(); }};
    m_elements.emplace_back(factory.make({"KRD2P20", 16, {{0, 1}, {2, 2}}, words, 1656}));
    m_chain.push_back(m_elements.back().get());
    m_chain.back()->set_operation_mask(0x01);
    add("KRD2P20", 0);  // no data: BYPASS
    PROM_MODEL model;
    model.idcode = DIZ_IVOICE_INDEX::lookup_device("KRD2P20")->jtag_info()->idcode(0).idcode();
    for (PROM_MODEL::KIND kind : {PROM_MODEL::RESET, PROM_MODEL::ADDRESS, PROM_MODEL::LOAD, PROM_MODEL::PROGRAM,
                                  PROM_MODEL::READ, PROM_MODEL::STATUS, PROM_MODEL::ERASE})
        ASSERT_EQ(pji_sim_set_data_register(chain, 0, kind, std::make_shared<PROM_REGISTER>(model, kind)),
                  PJI_NO_ERROR);
    for (std::uint32_t i = 0; i < 80; ++i) model.words[i] = std::uint16_t(0x5A5A ^ i);  // left by a run before
    PGME_ALGORITHM algorithm(&m_programmer, &m_chain, chain, "JBC", "test", "1.0", false);
    auto play = [&](std::uint32_t bits) {
        m_messages.clear();
        return pgme_jbi_play_chain(&algorithm, &m_chain, bits, nullptr);
    };
    EXPECT_FALSE(play(0x04));  // blank check
    ASSERT_TRUE(play(0x01)) << m_messages.dump();
    std::map<std::uint32_t, std::uint16_t> expected;
    for (std::uint32_t c : {0u, 2u, 3u})
        for (std::uint32_t r = 0; r < 16; ++r) expected[c * 16 + r] = std::uint16_t(words(c, r));
    EXPECT_EQ(model.words, expected);
    EXPECT_TRUE(play(0x02)) << m_messages.dump();  // verify
    model.words[2 * 16 + 7] ^= 0x0100;
    EXPECT_FALSE(play(0x02));
    EXPECT_FALSE(play(0x04));
    EXPECT_TRUE(play(0x80)) << m_messages.dump();  // erase
    EXPECT_TRUE(model.words.empty());
    EXPECT_TRUE(play(0x04)) << m_messages.dump();

    // The SVF writer's program file of a PROM without gaps, played on the
    // same model, leaves the words the STAPL file leaves.
    m_elements.emplace_back(factory.make({"KRD2P20", 16, {{0, 3}}, words, 1656}));
    m_chain[0] = m_elements.back().get();
    m_chain[0]->set_operation_mask(0x01);
    for (const bool stapl : {true, false}) {
        SCOPED_TRACE(stapl ? "STAPL" : "SVF");
        PGM_TEST::SVF_CABLE_BACKEND cable("cable USB-Fennick USB-0\ndevice KRD2P20\ndevice KRD2P20\n");
        ASSERT_TRUE(cable.ok());
        pji_sim_set_clock(clock);
        PJI_HARDWARE hw{};
        ASSERT_EQ(pji_find_hardware(1, &hw, 0), PJI_NO_ERROR);
        PROM_MODEL fresh;
        fresh.idcode = model.idcode;
        for (PROM_MODEL::KIND kind : {PROM_MODEL::RESET, PROM_MODEL::ADDRESS, PROM_MODEL::LOAD, PROM_MODEL::PROGRAM,
                                      PROM_MODEL::READ, PROM_MODEL::STATUS, PROM_MODEL::ERASE, PROM_MODEL::SID})
            ASSERT_EQ(pji_sim_set_data_register(hw.chain, 0, kind, std::make_shared<PROM_REGISTER>(fresh, kind)),
                      PJI_NO_ERROR);
        for (std::uint32_t i = 0; i < 48; ++i) fresh.words[i] = std::uint16_t(0x5A5A ^ i);
        if (stapl) {
            ASSERT_TRUE(m_programmer.set_hardware(1));
            PGME_ALGORITHM again(&m_programmer, &m_chain, m_programmer.get_chain_id(), "JBC", "test", "1.0", false);
            m_messages.clear();
            ASSERT_TRUE(pgme_jbi_play_chain(&again, &m_chain, 0x01, nullptr)) << m_messages.dump();
        } else {
            const std::string path = m_dir.path() + "/prom.svf";
            PGMIO_SVF writer(SVFE_OP_PROGRAM, false, 10000, SVFE_PROG_VOLTAGE_3_3V, false);
            ASSERT_TRUE(writer.create_output_file(&m_chain, "10 kHz", FIO_PATH(path))) << m_messages.dump();
            std::ifstream in(path);
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            std::filesystem::remove(path);
            PGM_TEST::SVF_PLAYER player(cable);
            EXPECT_TRUE(player.play(text)) << player.error() << " at line " << player.failed_line();
        }
        expected.clear();
        for (std::uint32_t c = 0; c < 3; ++c)
            for (std::uint32_t r = 0; r < 16; ++r) expected[c * 16 + r] = std::uint16_t(words(c, r));
        EXPECT_EQ(fresh.words, expected);
    }
    pji_sim_set_clock(nullptr);
}

TEST_F(EngineTest, JbiPlayOfAnEngineDeviceConfiguresTheSimulatedDevice)
{
    PGM_TEST::EnvOverride temporary("TMPDIR", m_dir.path());
    PJI_CHAIN* chain = load("cable USB-Fennick USB-0\ndevice SKL94\n");
    // The algorithm library's emulation image is the configuration (the
    // bitstream builder makes none for this family here).
    std::vector<std::uint8_t> image(70);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = std::uint8_t(i * 37 + 5);
    pgmalgo_test_set_emu_bitstream(image);
    struct CLEAR {
        ~CLEAR() { pgmalgo_test_clear(); }
    } clear;
    PGM_CHAIN_ELEMENT* e = add("SKL94", 0x01);
    e->set_path(FIO_PATH(std::string(PGM_SAMPLE_DIR) + "/skl94.sof"));
    ASSERT_TRUE(PGM_CHAIN_ELEMENT::create_chain_element(e, true, nullptr, true, PGMIO_CONFIG_PS, false, false, false))
        << m_messages.dump();
    SDM_SIM_STATE* device = nullptr;
    ASSERT_EQ(pji_sim_sdm_mailbox(m_programmer.get_chain_id(), 0, &device), PJI_NO_ERROR);
    EXPECT_EQ(config_status(*device), "not configured");
    PGME_ALGORITHM algorithm(&m_programmer, &m_chain, chain, "JBC", "test", "1.0", false);
    m_messages.clear();
    EXPECT_TRUE(pgme_jbi_play_chain(&algorithm, &m_chain, 0x01, nullptr)) << m_messages.dump();
    EXPECT_TRUE(device->configured);
    EXPECT_EQ(config_status(*device), "configured, 72 bytes");  // 70 bytes in whole words
    // The device received the image, least significant byte of each word first.
    ASSERT_EQ(device->config_data.size(), 18u);
    for (std::size_t i = 0; i < 70; ++i)
        EXPECT_EQ(std::uint8_t(device->config_data[i / 4] >> (8 * (i % 4))), std::uint8_t(i * 37 + 5)) << i;
    EXPECT_TRUE(std::filesystem::is_empty(m_dir.path()));
}

// The CONFIGURE action of SRAM FPGAs, played on the simulated chain: each
// device, the last of the chain first and the other in BYPASS, takes
// exactly its configuration bits (176 leading ones, the builder's
// bitstream, the 64 trailing ones of its record) and raises CONF_DONE; a device that keeps CONF_DONE
// low, or expects another bit count, fails the action.
TEST_F(EngineTest, JbiConfigureOfSramFpgasRaisesConfDoneOnEachDevice)
{
    PGM_TEST::EnvOverride temporary("TMPDIR", m_dir.path());
    auto fpga = [&] {
        PGM_CHAIN_ELEMENT* e = add("ORB140", 0x01);
        e->set_path(FIO_PATH(std::string(PGM_SAMPLE_DIR) + "/orb140.sof"));
        EXPECT_TRUE(
            PGM_CHAIN_ELEMENT::create_chain_element(e, true, nullptr, true, PGMIO_CONFIG_PS, false, false, false))
            << m_messages.dump();
        bool built = false;
        std::unique_ptr<PGMIO_BIT_VECTOR> bits(PGMIO_F2P::create_concatenated_bitstream(
            e, &built, true, true, 0, PGMIO_CONFIG_SCHEME(0), false, nullptr));
        EXPECT_TRUE(built && bits != nullptr) << m_messages.dump();
        e->init_bv_list(0);
        if (bits != nullptr) e->get_bv_list(0)->push_back(new PGMIO_BIT_VECTOR(bits->get_bit_size(), PGMIO_CORE_FRAME));
        return e;
    };
    PGM_CHAIN_ELEMENT* first = fpga();
    fpga();
    const std::uint32_t s = first->get_bitstream_size(true, 0);
    ASSERT_GT(s, 1u);
    const std::uint32_t trailing = first->get_device()->get_info()->sram_trailing_ones;
    ASSERT_EQ(trailing, 64u);
    const std::string exact = "bits=" + std::to_string(176 + s + trailing);
    struct CASE {
        std::string first, last;
        bool ok;
    };
    const CASE cases[] = {
        {exact, exact, true},
        {exact + " conf_done=low", exact, false},
        {exact, "bits=" + std::to_string(176 + s + trailing - 1), false},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.first + " / " + c.last);
        pji_sim_reset();
        PJI_CHAIN* chain =
            load("cable USB-Fennick USB-0\ndevice ORB140 " + c.first + "\ndevice ORB140 " + c.last + "\n");
        PGME_ALGORITHM algorithm(&m_programmer, &m_chain, chain, "JBC", "test", "1.0", false);
        m_messages.clear();
        EXPECT_EQ(pgme_jbi_play_chain(&algorithm, &m_chain, 0x01, nullptr), c.ok) << m_messages.dump();
    }
}

// Three devices, the first without a design: the IDCODE check before the
// configuration reads each device's own IDCODE (scans that resume from
// Pause-DR do not capture again) against that device's entry of the IDCODE
// list (the chain is no palindrome, so the order shows) and the SRAM FPGAs
// configure; a simulated chain whose first or last device has another IDCODE
// fails the check with that device's number. The SVF file of the same chain, played
// on it by the test SVF player, configures every SRAM FPGA as well.
TEST_F(EngineTest, IdcodeCheckOfThreeDifferentDevicesReadsEachDevice)
{
    PGM_TEST::EnvOverride temporary("TMPDIR", m_dir.path());
    auto fpga = [&] {
        PGM_CHAIN_ELEMENT* e = add("ORB140", 0x01);
        e->set_path(FIO_PATH(std::string(PGM_SAMPLE_DIR) + "/orb140.sof"));
        EXPECT_TRUE(
            PGM_CHAIN_ELEMENT::create_chain_element(e, true, nullptr, true, PGMIO_CONFIG_PS, false, false, false))
            << m_messages.dump();
        bool built = false;
        PGMIO_BIT_VECTOR* bits =
            PGMIO_F2P::create_concatenated_bitstream(e, &built, true, true, 0, PGMIO_CONFIG_SCHEME(0), false, nullptr);
        EXPECT_TRUE(built && bits != nullptr) << m_messages.dump();
        e->init_bv_list(0);
        if (bits != nullptr) e->get_bv_list(0)->push_back(bits);
        return e;
    };
    add("ORB140F4", 0);
    PGM_CHAIN_ELEMENT* first = fpga();
    fpga();
    const std::uint32_t s = first->get_bitstream_size(true, 0);
    ASSERT_GT(s, 1u);
    const std::string orb = "device ORB140 bits=" + std::to_string(176 + s + 64) + "\n";
    struct CASE {
        std::string first, last, failure;
    };
    const CASE cases[] = {
        {"device ORB140F4\n", orb, ""},
        // The IDCODE read and the one expected, in hexadecimal.
        {"device TEV3A36\n", orb, "Device 1: unexpected IDCODE 0x041001BB (expected 0x"},
        {"device ORB140F4\n", "device ORB140F4\n", "Device 3: unexpected IDCODE 0x002011BB (expected 0x"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.first + c.last);
        pji_sim_reset();
        PJI_CHAIN* chain = load("cable USB-Fennick USB-0\n" + c.first + orb + c.last);
        PGME_ALGORITHM algorithm(&m_programmer, &m_chain, chain, "JBC", "test", "1.0", false);
        m_messages.clear();
        EXPECT_EQ(pgme_jbi_play_chain(&algorithm, &m_chain, 0x01, nullptr), c.failure.empty()) << m_messages.dump();
        const std::string printed = m_messages.dump();
        EXPECT_EQ(printed.find("unexpected IDCODE") == std::string::npos, c.failure.empty()) << printed;
        if (!c.failure.empty()) { EXPECT_NE(printed.find(c.failure), std::string::npos) << printed; }
    }

    pji_sim_reset();
    m_messages.clear();
    const FIO_PATH svf(m_dir.file("three.svf"));
    ASSERT_TRUE(m_programmer.generate_svf_files(&m_chain, svf, 0, false, "10 MHz", 0)) << m_messages.dump();
    const std::string text = PGM_TEST::read_file(svf.fullpath());
    std::filesystem::remove(svf.fullpath());
    pji_sim_reset();
    PGM_TEST::SVF_CABLE_BACKEND cable("cable T 0\ndevice ORB140F4\n" + orb + orb);
    ASSERT_TRUE(cable.ok());
    PGM_TEST::SVF_PLAYER player(cable);
    EXPECT_TRUE(player.play(text)) << player.error();
}

// The engine FPGA without a device manager: its STAPL file, played, hands
// the device its configuration image (the emulation image: the bitstream
// builder has no geometry for this family).
TEST_F(EngineTest, JbiPlayConfiguresTheEngineFpgaWithoutDeviceManager)
{
    PGM_TEST::EnvOverride temporary("TMPDIR", m_dir.path());
    PJI_CHAIN* chain = load("cable USB-Fennick USB-0\ndevice VST20\n");
    std::vector<std::uint8_t> image(1030);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = std::uint8_t(i * 31 + 7);
    pgmalgo_test_set_emu_bitstream(image);
    struct CLEAR {
        ~CLEAR() { pgmalgo_test_clear(); }
    } clear;
    PGM_CHAIN_ELEMENT* e = add("VST20", 0x01);
    e->set_path(FIO_PATH(std::string(PGM_SAMPLE_DIR) + "/vst20.sof"));
    ASSERT_TRUE(PGM_CHAIN_ELEMENT::create_chain_element(e, true, nullptr, true, PGMIO_CONFIG_PS, false, false, false))
        << m_messages.dump();
    SDM_SIM_STATE* device = nullptr;
    ASSERT_EQ(pji_sim_sdm_mailbox(m_programmer.get_chain_id(), 0, &device), PJI_NO_ERROR);
    PGME_ALGORITHM algorithm(&m_programmer, &m_chain, chain, "JBC", "test", "1.0", false);
    m_messages.clear();
    EXPECT_TRUE(pgme_jbi_play_chain(&algorithm, &m_chain, 0x01, nullptr)) << m_messages.dump();
    EXPECT_TRUE(device->configured);
    ASSERT_EQ(device->config_data.size(), 258u);
    for (std::size_t i = 0; i < image.size(); ++i)
        ASSERT_EQ(std::uint8_t(device->config_data[i / 4] >> (8 * (i % 4))), image[i]) << i;
    EXPECT_TRUE(std::filesystem::is_empty(m_dir.path()));
}
