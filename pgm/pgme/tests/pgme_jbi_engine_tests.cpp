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
