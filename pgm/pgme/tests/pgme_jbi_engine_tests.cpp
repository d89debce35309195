// The byte code the STAPL writer makes, played on the simulated chain: the
// CONFIGURE action of a device of the algorithm engine configures the
// simulated device-manager FPGA and the engine FPGA without one, that of
// SRAM FPGAs raises their CONF_DONE.
#include <filesystem>
#include <string>
#include <vector>

#include "jtag_sim_sdm.h"
#include "pgm_test_support.h"
#include "pgmalgo_test.h"
#include "pgme_jbi.h"
#include "pgme_test_fixture.h"
#include "pgmio_f2p_export.h"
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

}  // namespace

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
// bitstream, 32 more) and raises CONF_DONE; a device that keeps CONF_DONE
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
    const std::string exact = "bits=" + std::to_string(176 + s + 32);
    struct CASE {
        std::string first, last;
        bool ok;
    };
    const CASE cases[] = {
        {exact, exact, true},
        {exact + " conf_done=low", exact, false},
        {exact, "bits=" + std::to_string(176 + s + 31), false},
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

// Three different devices, the middle one without a design: the IDCODE
// check before the configuration reads each device's own IDCODE (scans that
// resume from Pause-DR do not capture again) and the SRAM FPGAs configure;
// a simulated chain whose middle or last device has another IDCODE fails the
// check with that device's number. The SVF file of the same chain, played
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
    PGM_CHAIN_ELEMENT* first = fpga();
    add("ORB140F4", 0);
    fpga();
    const std::uint32_t s = first->get_bitstream_size(true, 0);
    ASSERT_GT(s, 1u);
    const std::string orb = "device ORB140 bits=" + std::to_string(176 + s + 32) + "\n";
    struct CASE {
        std::string middle, last, failure;
    };
    const CASE cases[] = {
        {"device ORB140F4\n", orb, ""},
        {"device TEV3A36\n", orb, "Device 2: unexpected IDCODE " + std::to_string(0x041001BB)},
        {"device ORB140F4\n", "device ORB140F4\n", "Device 3: unexpected IDCODE " + std::to_string(0x002011BB)},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.middle + c.last);
        pji_sim_reset();
        PJI_CHAIN* chain = load("cable USB-Fennick USB-0\n" + orb + c.middle + c.last);
        PGME_ALGORITHM algorithm(&m_programmer, &m_chain, chain, "JBC", "test", "1.0", false);
        m_messages.clear();
        EXPECT_EQ(pgme_jbi_play_chain(&algorithm, &m_chain, 0x01, nullptr), c.failure.empty()) << m_messages.dump();
        const std::string printed = m_messages.dump();
        EXPECT_EQ(printed.find("unexpected IDCODE") == std::string::npos, c.failure.empty()) << printed;
        if (!c.failure.empty()) EXPECT_NE(printed.find(c.failure), std::string::npos) << printed;
    }

    pji_sim_reset();
    m_messages.clear();
    const FIO_PATH svf(m_dir.file("three.svf"));
    ASSERT_TRUE(m_programmer.generate_svf_files(&m_chain, svf, 0, false, "10 MHz", 0)) << m_messages.dump();
    const std::string text = PGM_TEST::read_file(svf.fullpath());
    std::filesystem::remove(svf.fullpath());
    pji_sim_reset();
    PGM_TEST::SVF_CABLE_BACKEND cable("cable T 0\n" + orb + "device ORB140F4\n" + orb);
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
