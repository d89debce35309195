// The byte code the STAPL writer makes for a device of the algorithm engine,
// played on the simulated chain: its CONFIGURE action configures the
// simulated device-manager FPGA.
#include <filesystem>
#include <string>
#include <vector>

#include "jtag_sim_sdm.h"
#include "pgm_test_support.h"
#include "pgmalgo_test.h"
#include "pgme_jbi.h"
#include "pgme_test_fixture.h"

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
