// The debug hubs of a simulated chain through the sld_* calls, and the
// partial-reconfiguration IP node as a PR run observes it.
#include "debughub_api.h"
#include "jtag_sim.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// What a chain line's "node pr" is expected to report as its manufacturer and type. The qpfl node
// shares the manufacturer but not the type.
constexpr std::uint32_t MAKER = 110, PR_TYPE = 113;

// Status bits of the PR IP.
constexpr std::uint32_t CRC_ERROR = 1u << 0, PR_ERROR = 1u << 1, PR_DONE = 1u << 2, PR_READY = 1u << 3,
                        FREEZE = 1u << 4, READY_FOR_DATA = 1u << 5, JTAG_IDLE = 1u << 6, CRC_ERROR_REG = 1u << 10,
                        PR_ERROR_REG = 1u << 11, PR_DONE_REG = 1u << 12, INTERNAL_HOST = 1u << 13,
                        INCOMPATIBLE_REG = 1u << 14, ENHANCED = 1u << 15, FIFO_EMPTY = 1u << 16;
// The mask also takes in the three error and done bits, so comparing with READY_VALUE demands that
// they are clear, not only that the ready bits are set. The mask is 0x3F and the value 0x38, so a
// status with CRC_ERROR up gives 0x39 and does not pass.
constexpr std::uint32_t READY_MASK = PR_READY | FREEZE | READY_FOR_DATA | CRC_ERROR | PR_ERROR | PR_DONE;
constexpr std::uint32_t READY_VALUE = PR_READY | FREEZE | READY_FOR_DATA;

// The word sequences that end a stream, sent in this order through words(). A double-cycle run
// needs its sequence twice.
const std::vector<std::uint16_t> PLAIN_DONE = {0xFBAE, 0, 0, 0, 0, 0x4460, 0, 0, 0, 0, 0, 0, 0, 0};
const std::vector<std::uint16_t> COMPRESSED_DONE = {0xB43C, 0xBAEF, 0x000F, 0x46E0, 0x0004, 0x0000, 0x000E};

// Base of the fixtures here. The simulator's chain is state of the whole process, so it is reset
// on both sides of each test and no chain or lock leaks into the next one. load() puts a single
// cable on it, which is why hardware 1 is always the right one to ask for.
class DebugHub : public ::testing::Test {
protected:
    void SetUp() override { pji_sim_reset(); }
    void TearDown() override { pji_sim_reset(); }

    // Loads a chain of one cable and returns its hardware name.
    const char* load(const std::string& lines)
    {
        // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions that
        // return void. After a failed load the returned name may be null.
        std::string error;
        EXPECT_TRUE(pji_sim_load_chain_text("cable USB-Fennick USB-0\n" + lines, "test", &error)) << error;
        const char* name = nullptr;
        EXPECT_EQ(sld_get_hardware_name(1, &name), SLD_NO_ERROR);
        return name;
    }

    // Opens the hub of the device at position and the node at index.
    std::uint32_t open_node(const char* hardware, std::uint32_t position, std::uint32_t index, std::uint32_t* hub)
    {
        // The position counts from 0 and must lie within the chain, while the device text counts
        // from 1: position 1 is "@2: ...". The hub handle goes back through the pointer so that
        // the caller can close it or open more nodes on it.
        std::uint32_t count = 0;
        const char* const* devices = nullptr;
        EXPECT_EQ(sld_get_device(hardware, &count, &devices), SLD_NO_ERROR);
        EXPECT_LT(position, count);
        EXPECT_EQ(sld_hub_open(hardware, devices[position], hub), SLD_NO_ERROR);
        std::uint32_t node = 0;
        EXPECT_EQ(sld_node_open(*hub, index, &node), SLD_NO_ERROR);
        return node;
    }
};

// A PR run's view of the IP: node instructions, the status word and data words.
class PrIp : public DebugHub {
protected:
    // Width of the status scan: 17 bits reach up to FIFO_EMPTY at bit 16, while a version 1 node
    // is read with 15.
    std::uint32_t m_node = 0, m_hub = 0, m_status_bits = 17;

    // The node under test is neither on the first device nor the first on its hub, so wrong device
    // or node addressing would show up. An ASSERT that fails in these helpers leaves the helper
    // only, not the test that called it.
    void open(const std::string& pr_line, std::uint32_t status_bits = 17)
    {
        const char* hw = load("device KRN58\ndevice ORB140\nhub\nnode sfl\n" + pr_line + "\n");
        m_node = open_node(hw, 1, 1, &m_hub);
        m_status_bits = status_bits;
        ASSERT_EQ(sld_node_lock_manual(m_node, 10000), SLD_NO_ERROR);
    }
    void ir(std::uint32_t instruction) { ASSERT_EQ(sld_node_access_ir(m_node, instruction, nullptr, 0), SLD_NO_ERROR); }
    std::uint32_t status()
    {
        // Reading the status replaces the node's instruction with 7. A test that goes on streaming
        // must therefore load 5 again before its next words().
        ir(7);
        std::uint8_t in[3] = {};
        EXPECT_EQ(sld_node_access_dr(m_node, m_status_bits, nullptr, in, 0), SLD_NO_ERROR);
        // Scans may still be queued, so the buffer is looked at only after the flush.
        EXPECT_EQ(sld_node_flush(m_node), SLD_NO_ERROR);
        return in[0] | in[1] << 8 | in[2] << 16;
    }
    void words(const std::vector<std::uint16_t>& data)
    {
        for (std::uint16_t w : data) {
            // Low byte first, because bit i of a scan sits in bit i % 8 of byte i / 8: 0xFBAE is
            // stored as 0xAE, 0xFB and its bit 0 is shifted first.
            const std::uint8_t out[2] = {static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(w >> 8)};
            ASSERT_EQ(sld_node_access_dr(m_node, 16, out, nullptr, 0), SLD_NO_ERROR);
        }
    }
    // The filler value occurs in neither done sequence, so it cannot be taken for a part of one.
    static std::vector<std::uint16_t> filler(std::size_t n) { return std::vector<std::uint16_t>(n, 0x1234); }
    // Instructions 8, 1, [2,] 3 and 5, as a PR run starts its stream.
    void request(bool double_cycle)
    {
        // Instruction 5 is left to the caller: the tests read the status between the request and
        // the data, and that would replace it.
        ir(8);
        ir(1);
        if (double_cycle) ir(2);
        ir(3);
    }
};

TEST_F(DebugHub, DevicesHubsAndNodes)
{
    const char* hw = load(
        "device KRN58\n"
        "device ORB140\n"
        "hub version=1 m_width=10\n"
        "node pr version=1\n"
        "node qpfl version=3\n"
        "node id=7 manufacturer=99 version=4 instance=2\n"
        "dummy\n");
    EXPECT_STREQ(hw, "USB-Fennick [USB-0]");
    const char* again = nullptr;
    ASSERT_EQ(sld_get_hardware_name(1, &again), SLD_NO_ERROR);
    // Compares the addresses, not the characters: the second call must hand out the very same
    // text.
    EXPECT_EQ(again, hw);  // one text per hardware
    EXPECT_EQ(sld_refresh_device(hw), SLD_NO_ERROR);

    std::uint32_t count = 0;
    const char* const* devices = nullptr;
    ASSERT_EQ(sld_get_device(hw, &count, &devices), SLD_NO_ERROR);
    ASSERT_EQ(count, 3u);
    EXPECT_STREQ(devices[0], "@1: KRN58");
    EXPECT_STREQ(devices[1], "@2: ORB140");
    const char* const* same = nullptr;
    ASSERT_EQ(sld_get_device(hw, &count, &same), SLD_NO_ERROR);
    EXPECT_EQ(same, devices);  // the list handed out stays valid

    // The placeholder TAP described (as the programmer describes its dummy positions).
    PJI_HARDWARE cable{};
    // Index 2 is the third device, counted from 0. It is described before its hub is tried below.
    ASSERT_EQ(pji_find_hardware(1u, &cable, 0), PJI_NO_ERROR);
    const PJI_DEVICE dummy{0, 0, 1, 0, "dummy"};
    ASSERT_EQ(pji_define_device(cable.chain, 2, &dummy), PJI_NO_ERROR);

    std::uint32_t hub = 0;
    EXPECT_EQ(sld_hub_open(hw, devices[0], &hub), SLD_NO_HUB);  // a device without a hub
    EXPECT_EQ(sld_hub_open(hw, devices[2], &hub), SLD_NO_HUB);  // a one-bit placeholder TAP
    ASSERT_EQ(sld_hub_open(hw, devices[1], &hub), SLD_NO_ERROR);
    std::uint32_t nodes = 0;
    ASSERT_EQ(sld_hub_get_number_of_nodes(hub, &nodes), SLD_NO_ERROR);
    ASSERT_EQ(nodes, 3u);
    struct EXPECTED {
        std::uint32_t manufacturer, id, version, instance;
    };
    // In the order of the chain's node lines. An instance that is not given reads as 0; the third
    // line sets all four values itself.
    const EXPECTED expected[] = {{MAKER, PR_TYPE, 1, 0}, {MAKER, 11, 3, 0}, {99, 7, 4, 2}};
    for (std::uint32_t j = 0; j < nodes; ++j) {
        SLD_NODE_INFO info;
        ASSERT_EQ(sld_hub_get_node_info(hub, j, &info), SLD_NO_ERROR);
        EXPECT_EQ(info.manufacturer_id, expected[j].manufacturer) << j;
        EXPECT_EQ(info.node_id, expected[j].id) << j;
        EXPECT_EQ(info.version, expected[j].version) << j;
        EXPECT_EQ(info.instance, expected[j].instance) << j;
    }
    SLD_NODE_INFO info;
    // With three nodes the valid indexes are 0 to 2, so 3 is the first one past the end.
    EXPECT_EQ(sld_hub_get_node_info(hub, 3, &info), SLD_NODE_NOT_FOUND);
    std::uint32_t node = 0;
    EXPECT_EQ(sld_node_open(hub, 3, &node), SLD_NODE_NOT_FOUND);
    ASSERT_EQ(sld_node_open(hub, 0, &node), SLD_NO_ERROR);
    // With m_width=10 the largest instruction is 0x3FF; 1 << 10 needs an eleventh bit.
    EXPECT_EQ(sld_node_access_ir(node, 1u << 10, nullptr, 0), SLD_INVALID_PARAMETER);  // wider than m_width

    // Closing the hub closes its nodes.
    EXPECT_EQ(sld_hub_close(hub), SLD_NO_ERROR);
    EXPECT_EQ(sld_node_rti(node, 1), SLD_INVALID_HANDLE);
    EXPECT_EQ(sld_hub_close(hub), SLD_INVALID_HANDLE);
}

TEST_F(DebugHub, BadNamesAndHandles)
{
    const char* hw = load("device ORB140\nnode pr\n");
    std::uint32_t hub = 0, count = 0;
    const char* const* devices = nullptr;
    const char* name = nullptr;
    EXPECT_EQ(sld_get_hardware_name(7, &name), SLD_UNKNOWN_HARDWARE);
    EXPECT_EQ(sld_get_device("NoSuchCable [X]", &count, &devices), SLD_UNKNOWN_HARDWARE);
    EXPECT_EQ(sld_hub_open("NoSuchCable [X]", "@1: ORB140", &hub), SLD_UNKNOWN_HARDWARE);
    // The chain has one device, so "@2" is past its end and "@0" before its start; the others
    // break the "@<number>: <name>" form. All are bad parameters, not unknown hardware, since the
    // cable itself exists.
    for (const char* device : {"@2: ORB140", "@0: x", "ORB140", "@", "@1x", ""})
        EXPECT_EQ(sld_hub_open(hw, device, &hub), SLD_INVALID_PARAMETER) << device;
    EXPECT_EQ(sld_hub_get_number_of_nodes(99, &count), SLD_INVALID_HANDLE);
    // 0 is tried as well, so a handle variable still at its initial value is refused.
    for (std::uint32_t bad : {0u, 99u}) {
        EXPECT_EQ(sld_node_lock_manual(bad, 0), SLD_INVALID_HANDLE);
        EXPECT_EQ(sld_node_access_dr(bad, 8, nullptr, nullptr, 0), SLD_INVALID_HANDLE);
        EXPECT_EQ(sld_node_close(bad), SLD_INVALID_HANDLE);
    }
    std::uint32_t node = open_node(hw, 0, 0, &hub);
    // The lengths just outside the allowed 1 to 2^24, on a node that is otherwise usable.
    EXPECT_EQ(sld_node_access_dr(node, 0, nullptr, nullptr, 0), SLD_INVALID_PARAMETER);
    EXPECT_EQ(sld_node_access_dr(node, (1u << 24) + 1, nullptr, nullptr, 0), SLD_INVALID_PARAMETER);
    EXPECT_EQ(sld_node_close(node), SLD_NO_ERROR);
    EXPECT_EQ(sld_hub_close(hub), SLD_NO_ERROR);
    EXPECT_STREQ(sld_error_text(SLD_IN_USE), "the device or node is in use by another application");
    EXPECT_STREQ(sld_error_text(12345), "unknown answer");
}

TEST_F(DebugHub, NodeLocks)
{
    const char* hw = load("device ORB140\nnode pr\nnode sfl\n");
    std::uint32_t hub = 0;
    const std::uint32_t pr = open_node(hw, 0, 0, &hub);
    std::uint32_t sfl = 0;
    ASSERT_EQ(sld_node_open(hub, 1, &sfl), SLD_NO_ERROR);

    PJI_HARDWARE cable{};
    ASSERT_EQ(pji_find_hardware(1u, &cable, 0), PJI_NO_ERROR);
    {
        // Another application holds the device: the node lock answers 11.
        PJI_SIM_FOREIGN_CLIENT other("Chain Debugger Elsewhere");
        // The scope bounds the other application's lock: it goes with the client at the closing
        // brace, and the lock that follows succeeds only because of that. A timeout of 0 answers
        // at once instead of waiting.
        PJI_OPEN* theirs = nullptr;
        ASSERT_EQ(other.open_device(cable.chain, 0, &theirs, nullptr, 0), PJI_NO_ERROR);
        ASSERT_EQ(other.lock(theirs, 0), PJI_NO_ERROR);
        EXPECT_EQ(sld_node_lock_manual(pr, 0), SLD_IN_USE);
        // Instruction access is refused too, though this node never asked for a lock.
        EXPECT_EQ(sld_node_access_ir(pr, 7, nullptr, 0), SLD_IN_USE);
    }
    ASSERT_EQ(sld_node_lock_manual(pr, 0), SLD_NO_ERROR);
    // Locks are counted by node although both nodes sit on one device: a second lock of pr is
    // refused, a first one of sfl is granted.
    EXPECT_EQ(sld_node_lock_manual(pr, 0), SLD_ALREADY_LOCKED);
    ASSERT_EQ(sld_node_lock_manual(sfl, 0), SLD_NO_ERROR);
    {
        // While either node holds the lock, nobody else locks the device.
        PJI_SIM_FOREIGN_CLIENT other("Chain Debugger Elsewhere");
        PJI_OPEN* theirs = nullptr;
        ASSERT_EQ(other.open_device(cable.chain, 0, &theirs, nullptr, 0), PJI_NO_ERROR);
        EXPECT_NE(other.lock(theirs, 0), PJI_NO_ERROR);
        // Unlocking pr still leaves sfl's lock on the device, so the other client fails once more.
        // Closing sfl without unlocking it gives up the last one, and then the other client gets
        // in.
        EXPECT_EQ(sld_node_unlock(pr), SLD_NO_ERROR);
        EXPECT_NE(other.lock(theirs, 0), PJI_NO_ERROR);
        EXPECT_EQ(sld_node_close(sfl), SLD_NO_ERROR);
        EXPECT_EQ(other.lock(theirs, 0), PJI_NO_ERROR);
    }
    EXPECT_EQ(sld_node_close(pr), SLD_NO_ERROR);
    EXPECT_EQ(sld_hub_close(hub), SLD_NO_ERROR);
}

TEST_F(PrIp, RequestMakesItReadyAndOnePlainDoneEndsIt)
{
    open("node pr internal_host");
    const std::uint32_t before = status();
    // FREEZE is in the mask but not in the expected value, so it must be clear before the request.
    EXPECT_EQ(before & (FREEZE | JTAG_IDLE | INTERNAL_HOST | FIFO_EMPTY), JTAG_IDLE | INTERNAL_HOST | FIFO_EMPTY);
    EXPECT_EQ(before & ENHANCED, 0u);
    request(false);
    EXPECT_EQ(status() & READY_MASK, READY_VALUE);
    ir(5);
    words(filler(100));
    words(PLAIN_DONE);
    words(filler(3));
    ir(6);
    ASSERT_EQ(sld_node_rti(m_node, 1000), SLD_NO_ERROR);
    const std::uint32_t after = status();
    // The mask names the three error registers and FREEZE so that they must be clear: done alone
    // would not prove a clean end.
    EXPECT_EQ(after & (PR_DONE_REG | FREEZE | JTAG_IDLE | CRC_ERROR_REG | PR_ERROR_REG | INCOMPATIBLE_REG),
              PR_DONE_REG | JTAG_IDLE);
    ir(9);
    EXPECT_EQ(sld_node_unlock(m_node), SLD_NO_ERROR);
    EXPECT_EQ(sld_node_close(m_node), SLD_NO_ERROR);
    EXPECT_EQ(sld_hub_close(m_hub), SLD_NO_ERROR);
}

TEST_F(PrIp, DoubleCycleNeedsTheSecondDone)
{
    struct CASE {
        const char* name;
        // A reference is enough, as both sequences live as long as the program.
        const std::vector<std::uint16_t>& done;
    };
    for (const CASE& c : {CASE{"plain", PLAIN_DONE}, CASE{"compressed", COMPRESSED_DONE}}) {
        SCOPED_TRACE(c.name);
        open("node pr");
        request(true);
        ASSERT_EQ(status() & READY_MASK, READY_VALUE);
        ir(5);
        words(filler(100));
        words(c.done);
        words(filler(15));
        ASSERT_EQ(sld_node_rti(m_node, 5000), SLD_NO_ERROR);
        std::uint32_t s = status();
        // The first done neither sets PR_DONE_REG nor lifts the freeze; both happen only after the
        // second sequence.
        EXPECT_EQ(s & (PR_DONE_REG | FREEZE), FREEZE) << "after the first PR_DONE";
        ir(5);
        words(filler(50));
        words(c.done);
        s = status();
        EXPECT_EQ(s & (PR_DONE_REG | FREEZE), PR_DONE_REG) << "after the second PR_DONE";
        // Each round loads its own chain, so the simulator is emptied before the next open().
        pji_sim_reset();
    }
}

TEST_F(PrIp, ScriptedErrorsShowAndResetClearsTheFreeze)
{
    struct CASE {
        const char* option;
        std::uint32_t bits;
    };
    // The number is the count of the data word at which the error strikes: 39 filler words leave
    // the bits clear and the 40th sets them. The incompatible case has a register bit only.
    const CASE cases[] = {
        {"crc_error=40", CRC_ERROR | CRC_ERROR_REG},
        {"pr_error=40", PR_ERROR | PR_ERROR_REG},
        {"incompatible=40", INCOMPATIBLE_REG},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.option);
        open(std::string("node pr ") + c.option);
        request(false);
        ir(5);
        words(filler(39));
        std::uint32_t s = status();
        EXPECT_EQ(s & c.bits, 0u) << "before the scripted word";
        ir(5);
        words(filler(1));
        s = status();
        EXPECT_EQ(s & c.bits, c.bits);
        // PR_DONE_REG comes up on an error as well, so it means success only together with clear
        // error bits and a lifted freeze.
        EXPECT_EQ(s & (PR_DONE_REG | FREEZE | READY_FOR_DATA), PR_DONE_REG | FREEZE);
        ir(6);
        EXPECT_EQ(status() & (FREEZE | JTAG_IDLE), FREEZE | JTAG_IDLE) << "left frozen";
        // Instruction 6 makes the JTAG side idle but keeps the freeze. Instructions 1 and 4
        // followed by idle clocks clear the freeze, the error bits and PR_DONE_REG.
        ir(1);
        ir(4);
        ASSERT_EQ(sld_node_rti(m_node, 5000), SLD_NO_ERROR);
        s = status();
        EXPECT_EQ(s & (FREEZE | JTAG_IDLE | c.bits | PR_DONE_REG), JTAG_IDLE) << "after the reset";
        pji_sim_reset();
    }
}

TEST_F(PrIp, NeverReadyFrozenAndStuckFifo)
{
    open("node pr never_ready");
    request(false);
    for (int i = 0; i < 3; ++i) EXPECT_NE(status() & READY_MASK, READY_VALUE);
    pji_sim_reset();

    open("node pr frozen");
    request(false);
    ir(4);
    for (int i = 0; i < 3; ++i) {
        // The same instruction that clears the freeze elsewhere has no effect on this node,
        // however often it is repeated.
        ir(4);
        EXPECT_EQ(status() & (FREEZE | JTAG_IDLE), FREEZE | JTAG_IDLE) << "an IP that stays frozen";
    }
    pji_sim_reset();

    // The FIFO drains between status reads unless it is stuck.
    for (const bool stuck : {false, true}) {
        SCOPED_TRACE(stuck ? "stuck" : "draining");
        open(std::string("node pr enhanced") + (stuck ? " fifo_stuck" : ""));
        request(false);
        EXPECT_NE(status() & ENHANCED, 0u);
        ir(5);
        words(filler(32));
        // The two reads are meant to differ: the first still sees the 32 words, and by the second
        // a working FIFO has drained. Merging them would lose the check.
        EXPECT_EQ(status() & FIFO_EMPTY, 0u);
        EXPECT_EQ(status() & FIFO_EMPTY, stuck ? 0u : FIFO_EMPTY);
        // The words in a stuck FIFO never reach the controller: its PR_DONE is never found.
        ir(5);
        words(PLAIN_DONE);
        words(filler(3));
        ir(6);
        ASSERT_EQ(sld_node_rti(m_node, 1000), SLD_NO_ERROR);
        EXPECT_EQ(status() & PR_DONE_REG, stuck ? 0u : PR_DONE_REG);
        pji_sim_reset();
    }
}

TEST_F(PrIp, VersionOneShowsFifteenBits)
{
    // Fifteen bits cover bits 0 to 14, so INTERNAL_HOST at bit 13 is still seen, while ENHANCED at
    // 15 and FIFO_EMPTY at 16 lie beyond the scan.
    open("node pr version=1 enhanced internal_host", 15);
    const std::uint32_t s = status();
    EXPECT_EQ(s & INTERNAL_HOST, INTERNAL_HOST);
    EXPECT_EQ(s >> 15, 0u);  // no enhanced decompression, no FIFO bit on version 1
    // The node information says version 1.
    SLD_NODE_INFO info;
    ASSERT_EQ(sld_hub_get_node_info(m_hub, 1, &info), SLD_NO_ERROR);
    EXPECT_EQ(info.version, 1u);
    EXPECT_EQ(info.node_id, PR_TYPE);
}

}  // namespace

namespace {

// The parallel flash loader node: the information register, the CFI query
// of its flash, a word program (the flash clears bits only) and read-back.
class PflNode : public DebugHub {
protected:
    std::uint32_t m_node = 0, m_hub = 0;

    void open(const std::string& node_line)
    {
        const char* hw = load("device ORB140\nhub\n" + node_line + "\n");
        m_node = open_node(hw, 0, 0, &m_hub);
        ASSERT_EQ(sld_node_lock_manual(m_node, 0), SLD_NO_ERROR);
    }
    // Loads 0x20 | code, so code 17 goes out as 0x31, then shifts n bits of value in while the old
    // register contents come out. The buffers hold 8 bytes, so n must not exceed 64.
    std::uint64_t shift(std::uint32_t code, std::uint32_t n, std::uint64_t value)
    {
        EXPECT_EQ(sld_node_access_ir(m_node, 0x20 | code, nullptr, 0), SLD_NO_ERROR);
        std::uint8_t in[8] = {}, out[8] = {};
        for (int i = 0; i < 8; ++i) in[i] = static_cast<std::uint8_t>(value >> (8 * i));
        EXPECT_EQ(sld_node_access_dr(m_node, n, in, out, 0), SLD_NO_ERROR);
        EXPECT_EQ(sld_node_flush(m_node), SLD_NO_ERROR);
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v |= std::uint64_t(out[i]) << (8 * i);
        // Keeps the low n bits: n = 17 gives the mask 0x1FFFF. For 64 the shift would be
        // undefined, so 0 - 1 wraps to all ones instead.
        return v & ((n < 64 ? (1ull << n) : 0) - 1);
    }
    void write(std::uint32_t address, std::uint32_t data, bool last = true)
    {
        shift(20, 22, address);
        // The data sits in bits 1 to 16 and the last flag in bit 0: 0x98 with the flag goes out as
        // 0x131.
        shift(24, 17, std::uint64_t(data) << 1 | (last ? 1u : 0u));
    }
    std::uint32_t read(std::uint32_t address)
    {
        shift(20, 22, address);
        // The address must be set first. Bit 0 of what comes out is not data and is shifted away.
        return static_cast<std::uint32_t>(shift(18, 17, 0) >> 1);
    }
};

TEST_F(PflNode, InformationRegisterQueryAndProgram)
{
    open("node pfl version=6 cfi=64 flashes=3 option=0x20000");
    shift(17, 32, 1);  // the access request
    // A second scan is needed, because the first one captured the register before its request went
    // in.
    const std::uint64_t info = shift(17, 32, 0);
    EXPECT_EQ((info >> 2) & 1, 1u);                         // granted
    // The exponent of the word count is split over bits 3 to 5 and bit 22: 19 + 3 + 0 = 22, and
    // 2^22 words also match the 22 address bits that write() shifts.
    EXPECT_EQ(19 + ((info >> 3) & 7) + 8 * ((info >> 22) & 1), 22u);  // 4M words
    // The option address is held in units of 8192, so 0x20000 is stored as 16.
    EXPECT_EQ(((info >> 6) & 0xFFFF) * 8192, 0x20000u);
    EXPECT_EQ((info >> 23) & 0xF, 3u);
    // The CFI query command: until 0xFF is written, reads return the query table and not the
    // array.
    write(0x55, 0x98);
    EXPECT_EQ(read(0x10), 'Q');
    EXPECT_EQ(read(0x11), 'R');
    EXPECT_EQ(read(0x13), 1u);     // command set 1
    // The size is given as a power of two in bytes: 2^23 is 8 MB, the 64 Mbit of cfi=64.
    EXPECT_EQ(read(0x27), 23u);    // 8 MB
    EXPECT_EQ(read(0x40), 'P');
    write(0, 0xFF);
    // 0x40 announces a word program and the next write carries the data. The 0xFF after it returns
    // the flash to array reads, without which the read would not show the stored word.
    write(0x100, 0x40);
    write(0x100, 0x1234);
    write(0x100, 0xFF);
    EXPECT_EQ(read(0x100), 0x1234u);
    write(0x100, 0x40);
    // Programming ANDs into what is there: 0x1234 & 0xFF0F leaves 0x1204.
    write(0x100, 0xFF0F);  // bits only clear
    write(0x100, 0xFF);
    EXPECT_EQ(read(0x100), 0x1204u);
    std::vector<std::uint8_t>* flash = nullptr;
    PJI_HARDWARE hw{};
    ASSERT_EQ(pji_find_hardware(1u, &hw, 0), PJI_NO_ERROR);
    ASSERT_EQ(pji_sim_cfi_flash(hw.chain, 0, 0, &flash), PJI_NO_ERROR);
    // The flash image is in bytes, low byte first, so word 0x100 starts at byte 0x200.
    EXPECT_EQ((*flash)[0x200], 0x04);
    EXPECT_EQ((*flash)[0x201], 0x12);
    // With flashes=3 the last valid flash index is 2.
    EXPECT_EQ(pji_sim_cfi_flash(hw.chain, 0, 3, &flash), PJI_NOT_SUPPORTED);
}

TEST_F(PflNode, ChainLinesThatAreRefused)
{
    // Two of these clash with the information register checked above: 17 flashes do not fit its
    // four-bit count, and 100 is not a multiple of 8192.
    for (const char* line : {"node pfl cfi=12", "node pfl width=32", "node pfl flashes=17", "node pfl set=3",
                             "node pfl option=100", "node pfl prepad=2", "node pfl query=/nonexistent/part.cfi"}) {
        SCOPED_TRACE(line);
        std::string error;
        EXPECT_FALSE(pji_sim_load_chain_text(std::string("cable USB-Fennick USB-0\ndevice ORB140\nhub\n") + line + "\n",
                                             "test", &error));
        // The message must name the node line, so that a refusal for some other reason does not
        // pass.
        EXPECT_NE(error.find("node pfl"), std::string::npos) << error;
    }
}

}  // namespace
