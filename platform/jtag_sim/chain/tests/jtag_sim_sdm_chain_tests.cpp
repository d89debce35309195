// The mailbox of a device-manager FPGA answers from power-up: whatever drives
// the chain (a byte-code or SVF player, not only the programmer's algorithm
// library) reaches it under its instruction, and the model the library
// attaches later is the same one.
#include "jtag_sim.h"
#include "jtag_sim_sdm.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// One 33-bit mailbox word (bit 32: the word is valid) in, the captured word out.
std::uint64_t exchange(PJI_OPEN* open, std::uint64_t word)
{
    std::uint8_t in[5], out[5] = {};
    for (int i = 0; i < 5; ++i) in[i] = std::uint8_t(word >> (8 * i));
    EXPECT_EQ(pji_access_dr(open, 33, 0, 0, 33, in, 0, 33, out), PJI_NO_ERROR);
    std::uint64_t got = 0;
    for (int i = 0; i < 5; ++i) got |= std::uint64_t(out[i]) << (8 * i);
    return got & ((std::uint64_t{1} << 33) - 1);
}

TEST(SimDeviceManager, MailboxAnswersWithoutBeingAttached)
{
    const struct {
        const char* device;
        bool mailbox;
    } rows[] = {{"GLM196", true}, {"SKL94", true}, {"ORB140", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.device);
        pji_sim_reset();
        std::string error;
        ASSERT_TRUE(pji_sim_load_chain_text(std::string("cable USB-Fennick USB-0\ndevice ") + row.device + "\n", "t",
                                            &error))
            << error;
        PJI_HARDWARE hw{};
        ASSERT_EQ(pji_find_hardware(1u, &hw, 0), PJI_NO_ERROR);
        PJI_OPEN* open = nullptr;
        const PJI_CLAIM claim{0, SDM_MAILBOX_INSTRUCTION};
        ASSERT_EQ(pji_open_device(hw.chain, 0, &open, &claim, 1, "Brenmor Programmer"), PJI_NO_ERROR);
        ASSERT_EQ(pji_lock(open, 10000, 1), PJI_NO_ERROR);
        ASSERT_EQ(pji_access_ir(open, SDM_MAILBOX_INSTRUCTION, nullptr, 0), PJI_NO_ERROR);
        // A no-op command: its header, then a read of the reply's header.
        exchange(open, std::uint64_t{1} << 32 | sdm_mailbox_header(SDM_CMD_NOOP, 0));
        const std::uint64_t reply = exchange(open, 0);
        pji_unlock(open);
        pji_close_device(open);
        EXPECT_EQ((reply >> 32) & 1, row.mailbox ? 1u : 0u);
        if (!row.mailbox) continue;
        EXPECT_EQ(reply & 0xFFFFFFFFu, sdm_mailbox_header(SDM_ERR_OK, 0));
        // The library's handle on the device reaches the same model, which
        // holds the command just run.
        SDM_SIM_STATE* state = nullptr;
        ASSERT_EQ(pji_sim_sdm_mailbox(hw.chain, 0, &state), PJI_NO_ERROR);
        ASSERT_EQ(state->commands.size(), 1u);
        EXPECT_EQ(sdm_mailbox_code(state->commands[0][0]), SDM_CMD_NOOP);
    }
    pji_sim_reset();
}

// The device-manager FPGA of a fresh chain and its state (null on failure).
SDM_SIM_STATE* load_sdm_chain(const std::string& text)
{
    pji_sim_reset();
    std::string error;
    EXPECT_TRUE(pji_sim_load_chain_text(text, "t", &error)) << error;
    PJI_HARDWARE hw{};
    if (pji_find_hardware(1u, &hw, 0) != PJI_NO_ERROR) return nullptr;
    SDM_SIM_STATE* state = nullptr;
    EXPECT_EQ(pji_sim_sdm_mailbox(hw.chain, 0, &state), PJI_NO_ERROR);
    return state;
}

TEST(SimDeviceManager, QuadSpiFlashKeptInTheStateFolderOnly)
{
    char folder[] = "/tmp/sdm_state_XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string dir = folder;
    const std::string kept = "cable USB-Fennick USB-0 state=" + dir + "\ndevice GLM196 qspi=65536\n";
    SDM_SIM_STATE* state = load_sdm_chain(kept);
    ASSERT_NE(state, nullptr);
    const std::vector<std::uint32_t> open{sdm_mailbox_header(SDM_CMD_QSPI_OPEN, 0)};
    const std::vector<std::uint32_t> write{sdm_mailbox_header(SDM_CMD_QSPI_WRITE, 3), 0x100, 4, 0x12345678};
    EXPECT_EQ(sdm_sim_run_command(*state, open)[0], sdm_mailbox_header(SDM_ERR_OK, 0));
    EXPECT_EQ(sdm_sim_run_command(*state, write)[0], sdm_mailbox_header(SDM_ERR_OK, 0));
    pji_sim_reset();  // the chain goes: its flash is written
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) files.push_back(entry.path().string());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_NE(files[0].find("_sdm_qspi.flash"), std::string::npos) << files[0];
    {
        std::ifstream in(files[0], std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_EQ(bytes.size(), 65536u);
        EXPECT_EQ(std::uint8_t(bytes[0x100]), 0x78);
        EXPECT_EQ(std::uint8_t(bytes[0x103]), 0x12);
        EXPECT_EQ(std::uint8_t(bytes[0x104]), 0xFF);
    }
    // The next run finds what the last one wrote.
    state = load_sdm_chain(kept);
    ASSERT_NE(state, nullptr);
    ASSERT_EQ(state->qspi.size(), 65536u);
    EXPECT_EQ(state->qspi[0x101], 0x56);
    // A flash of another size refuses the file and starts erased.
    state = load_sdm_chain("cable USB-Fennick USB-0 state=" + dir + "\ndevice GLM196 qspi=131072\n");
    ASSERT_NE(state, nullptr);
    EXPECT_TRUE(state->qspi.empty());
    // A worn cell reads bit 0 of its byte inverted, whatever was written.
    state = load_sdm_chain("cable USB-Fennick USB-0\ndevice GLM196 qspi=65536 qspi_flip=0x101\n");
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(sdm_sim_run_command(*state, open)[0], sdm_mailbox_header(SDM_ERR_OK, 0));
    EXPECT_EQ(sdm_sim_run_command(*state, write)[0], sdm_mailbox_header(SDM_ERR_OK, 0));
    const std::vector<std::uint32_t> read =
        sdm_sim_run_command(*state, {sdm_mailbox_header(SDM_CMD_QSPI_READ, 2), 0x100, 4});
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[1], 0x12345778u);
    EXPECT_EQ(state->qspi[0x101], 0x56);
    // Without a folder on the cable line nothing is kept or read.
    state = load_sdm_chain("cable USB-Fennick USB-0\ndevice GLM196 qspi=65536\n");
    ASSERT_NE(state, nullptr);
    EXPECT_TRUE(state->qspi.empty());
    pji_sim_reset();
    std::filesystem::remove_all(dir);
}

// Like a real device manager, the quad-SPI flash answers its commands only
// between QSPI_OPEN and QSPI_CLOSE; outside, nothing is read, written or
// erased.
TEST(SimDeviceManager, QuadSpiFlashRefusedWhenNotOpen)
{
    SDM_SIM_STATE* state = load_sdm_chain("cable USB-Fennick USB-0\ndevice GLM196 qspi=65536\n");
    ASSERT_NE(state, nullptr);
    const auto run = [&](std::uint32_t code, std::vector<std::uint32_t> args) {
        std::vector<std::uint32_t> packet{sdm_mailbox_header(code, std::uint32_t(args.size()))};
        packet.insert(packet.end(), args.begin(), args.end());
        return sdm_sim_run_command(*state, packet);
    };
    const struct {
        const char* name;
        std::uint32_t code;
        std::vector<std::uint32_t> args;
        std::size_t reply_words;  // when open
    } rows[] = {
        {"write", SDM_CMD_QSPI_WRITE, {0x100, 4, 0x12345678}, 1},
        {"read", SDM_CMD_QSPI_READ, {0x100, 4}, 2},
        {"erase", SDM_CMD_QSPI_ERASE, {0x100, 4}, 1},
        {"chip select", SDM_CMD_QSPI_SET_CS, {0}, 1},
        {"register", SDM_CMD_QSPI_READ_DEVICE_REG, {0x9F, 4}, 2},
    };
    for (const char* phase : {"never opened", "closed again"}) {
        SCOPED_TRACE(phase);
        for (const auto& row : rows) {
            SCOPED_TRACE(row.name);
            EXPECT_EQ(run(row.code, row.args), std::vector<std::uint32_t>{sdm_mailbox_header(SDM_ERR_NOT_ALLOWED, 0)});
        }
        EXPECT_TRUE(std::all_of(state->qspi.begin(), state->qspi.end(), [](std::uint8_t b) { return b == 0xFF; }));
        // Opened, each answers.
        EXPECT_EQ(run(SDM_CMD_QSPI_OPEN, {})[0], sdm_mailbox_header(SDM_ERR_OK, 0));
        for (const auto& row : rows) {
            SCOPED_TRACE(row.name);
            const std::vector<std::uint32_t> reply = run(row.code, row.args);
            ASSERT_EQ(reply.size(), row.reply_words);
            EXPECT_EQ(reply[0], sdm_mailbox_header(SDM_ERR_OK, std::uint32_t(row.reply_words - 1)));
            if (row.code == SDM_CMD_QSPI_READ) EXPECT_EQ(reply[1], 0x12345678u);
        }
        EXPECT_EQ(run(SDM_CMD_QSPI_CLOSE, {})[0], sdm_mailbox_header(SDM_ERR_OK, 0));
        ASSERT_EQ(state->qspi.size(), 65536u);
        std::fill(state->qspi.begin(), state->qspi.end(), std::uint8_t{0xFF});
    }
    pji_sim_reset();
}

// An SD/MMC card has no erase: a write replaces what the card held, so a
// card programmed again reads back the new data.
TEST(SimDeviceManager, SdmmcCardWriteReplacesItsData)
{
    SDM_SIM_STATE* state = load_sdm_chain("cable USB-Fennick USB-0\ndevice GLM196\n");
    ASSERT_NE(state, nullptr);
    const auto run = [&](std::uint32_t code, std::vector<std::uint32_t> args) {
        std::vector<std::uint32_t> packet{sdm_mailbox_header(code, std::uint32_t(args.size()))};
        packet.insert(packet.end(), args.begin(), args.end());
        return sdm_sim_run_command(*state, packet);
    };
    for (const std::uint32_t word : {0x0F0F0F0Fu, 0xF0F0F0F0u, 0x12345678u}) {
        SCOPED_TRACE(word);
        EXPECT_EQ(run(SDM_CMD_SDMMC_WRITE, {0x200, 4, word})[0], sdm_mailbox_header(SDM_ERR_OK, 0));
        EXPECT_EQ(run(SDM_CMD_SDMMC_READ, {0x200, 4}),
                  (std::vector<std::uint32_t>{sdm_mailbox_header(SDM_ERR_OK, 1), word}));
    }
    pji_sim_reset();
}

}  // namespace
