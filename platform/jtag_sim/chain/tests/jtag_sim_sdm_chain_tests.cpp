// The mailbox of a device-manager FPGA answers from power-up: whatever drives
// the chain (a byte-code or SVF player, not only the programmer's algorithm
// library) reaches it under its instruction, and the model the library
// attaches later is the same one.
#include "jtag_sim.h"
#include "jtag_sim_sdm.h"

#include <gtest/gtest.h>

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

}  // namespace
