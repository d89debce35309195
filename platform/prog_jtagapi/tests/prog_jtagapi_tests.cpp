// The JTAG API wrapper over the simulated JTAG server: the chain with its
// placeholder TAPs, per-position engine devices, and opening one device.
#include "prog_jtagapi.h"

#include "jtag_sim.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <sstream>
#include <string>

namespace {

// Moves the injected clock on until the waiter, held up by another client,
// has given up.
template <class T>
T pass_time_until_done(PJI_SIM_MANUAL_CLOCK& clock, std::future<T>& waiter)
{
    while (waiter.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) clock.advance_ms(1000);
    // The loop ends only once the result is ready, so get does not block here; it rethrows
    // anything the worker threw and leaves the future spent.
    return waiter.get();
}

// The simulator's state is reached through free functions and outlives a test object, so every
// test starts and ends with a reset. A chain, clock or lock left behind would otherwise reach the
// next test.
class Japi : public ::testing::Test {
protected:
    void SetUp() override { pji_sim_reset(); }
    void TearDown() override { pji_sim_reset(); }

    // Returns the chain of hardware 1, which is the first cable the text declares. The checks are
    // EXPECT because gtest's ASSERT macros need a void function, so a failed load is reported but
    // the test goes on.
    PJI_CHAIN* load(const std::string& text)
    {
        std::string error;
        EXPECT_TRUE(pji_sim_load_chain_text(text, "test", &error)) << error;
        PJI_HARDWARE hw{};
        EXPECT_EQ(pji_find_hardware(1u, &hw, 0), PJI_NO_ERROR);
        return hw.chain;
    }
};

TEST_F(Japi, ChainInfoMarksTheChainFilesDummyTaps)
{
    // One flag per TAP position, 1 for a placeholder; the vector's size is also the expected chain
    // length.
    struct CASE {
        std::string devices;
        std::vector<int> dummies;
    };
    std::ifstream shipped(std::string(PGM_SOURCE_DATA_DIR) + "/sim/dummy_bit.chain");
    std::ostringstream text;
    text << shipped.rdbuf();
    const CASE cases[] = {
        {text.str(), {0, 1, 0}},
        {"cable USB-Fennick USB-0\ndummy\ndevice ORB140\ndummy\ndummy\n", {1, 0, 1, 1}},
        {"cable USB-Fennick USB-0\ndevice ORB140\ndevice KRN58\n", {0, 0}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.devices);
        PJI_CHAIN* chain = load(c.devices);
        JAPI_MANUAL manual("Brenmor Programmer", chain);
        // 99 matches no case, so an output left unwritten shows up in the checks after the chain
        // is opened.
        std::uint32_t count = 99, known = 99;
        EXPECT_EQ(manual.get_chain_info(count, known), nullptr);  // not open yet
        std::string error;
        ASSERT_TRUE(manual.open_chain(&error)) << error;
        JAPI_CHAIN_INFO* info = manual.get_chain_info(count, known);
        ASSERT_NE(info, nullptr);
        // This has to stop the test on a mismatch, because the loop below indexes dummies up to
        // count.
        ASSERT_EQ(count, c.dummies.size());
        std::uint32_t expected_known = 0;
        for (std::uint32_t i = 0; i < count; ++i) {
            EXPECT_EQ(info[i].dummy != 0, c.dummies[i] != 0) << i;
            if (c.dummies[i] != 0) {
                // A placeholder shows as a one-bit instruction register with a zero IDCODE, and it
                // is left out of the known count. The second case, for example, has four TAPs but
                // only one known.
                EXPECT_EQ(info[i].ir_length, 1u);
                EXPECT_EQ(info[i].idcode, 0u);
            } else {
                ++expected_known;
            }
        }
        EXPECT_EQ(known, expected_known);
        // The caller gives the array back through this static function rather than deleting it.
        JAPI_MANUAL::release_chain_info(info);
        manual.close_chain();
        EXPECT_EQ(manual.get_chain_info(count, known), nullptr);
        // Each case loads its own cable and expects it as hardware 1, so the simulator is emptied
        // between cases, after the chain is closed.
        pji_sim_reset();
    }
}

TEST_F(Japi, OpenChainFailsWhileAnotherClientHoldsTheChain)
{
    PJI_CHAIN* chain = load("cable USB-Fennick USB-0\ndevice ORB140\n");
    // With a manual clock the lock timeout passes in simulated time, so the test need not sit
    // through the real one.
    auto clock = std::make_shared<PJI_SIM_MANUAL_CLOCK>();
    pji_sim_set_clock(clock);
    PJI_SIM_FOREIGN_CLIENT other("Other Tool");
    ASSERT_EQ(other.lock_chain(chain, 0), PJI_NO_ERROR);
    JAPI_MANUAL manual("Brenmor Programmer", chain);
    std::string error;
    // open_chain waits on a clock that only this thread advances, so calling it directly would
    // never return. The worker writes error by reference; it is read only after the future has
    // delivered its result.
    auto waiter = std::async(std::launch::async, [&] { return manual.open_chain(&error); });
    EXPECT_FALSE(pass_time_until_done(*clock, waiter));
    EXPECT_NE(error.find("locked"), std::string::npos) << error;
}

TEST_F(Japi, EnginePositionsAreActiveOnlyWhenSetUpAndOpen)
{
    PJI_CHAIN* chain = load("cable USB-Fennick USB-0\ndevice ORB140\ndevice KRN58\ndevice TMB52\n");
    JAPI_ENGINE engine("Brenmor Programmer", chain, 3, 2);
    EXPECT_TRUE(engine.setup_element(0, 2, 0));
    EXPECT_TRUE(engine.setup_element(2, 6, 0));
    EXPECT_FALSE(engine.setup_element(3, 6, 0));   // past the chain
    EXPECT_FALSE(engine.setup_element(1, 31, 1));  // claim type 0 only
    // Setting a position up does not activate it; that takes the open below.
    for (std::uint32_t p = 0; p < 3; ++p) EXPECT_FALSE(engine.is_possible_active(p));
    // -1 opens every position that was set up. Positions 0 and 2 become active, while 1 stays
    // inactive because its only setup was refused.
    ASSERT_EQ(engine.open_pji_devices(-1), PJI_NO_ERROR);
    EXPECT_TRUE(engine.is_possible_active(0));
    EXPECT_FALSE(engine.is_possible_active(1));
    EXPECT_TRUE(engine.is_possible_active(2));
    // A position past the chain's end answers false instead of being an error.
    EXPECT_FALSE(engine.is_possible_active(7));
    // Naming one position requires an accepted setup for it, which position 1 lacks.
    EXPECT_EQ(engine.open_pji_devices(1), PJI_INVALID_PARAMETER);
    // The opened device is locked for this client: its IDCODE reads.
    std::uint32_t capture = 0;
    EXPECT_EQ(pji_access_ir(engine.get_open(0), 0x006, &capture, 0), PJI_NO_ERROR);
    // Closing one position leaves the others open.
    ASSERT_EQ(engine.close_pji_devices(0), PJI_NO_ERROR);
    EXPECT_FALSE(engine.is_possible_active(0));
    EXPECT_TRUE(engine.is_possible_active(2));
}

// The scan queue: both devices' IDCODEs in one instruction and one data
// scan, into the engine's buffers or the caller's; an instruction for a
// position that is not open fails the next flush only.
TEST_F(Japi, EngineQueueReadsTheIdcodesOfItsPositions)
{
    PJI_CHAIN* chain = load("cable USB-Fennick USB-0\ndevice ORB140\ndevice KRN58\ndevice ORB140\n");
    PJI_DEVICE devices[3] = {};
    std::uint32_t count = 3;
    // This separate read of the chain supplies the expected IDCODEs. count goes in as the room in
    // devices.
    ASSERT_EQ(pji_read_device_chain(chain, &count, devices, true), PJI_NO_ERROR);
    JAPI_ENGINE engine("Brenmor Programmer", chain, 3, 2);
    ASSERT_TRUE(engine.setup_element(0, 2, 0));
    ASSERT_TRUE(engine.setup_element(2, 2, 0));
    ASSERT_EQ(engine.open_pji_devices(-1), PJI_NO_ERROR);
    std::uint8_t mine[4] = {};
    for (std::uint32_t p : {0u, 2u}) {
        engine.set_instruction(10, 0x006, p);
        engine.set_dr_access(32, 0, 32, p, 0);
    }
    // Position 2's 32 bits go to mine, while position 0 keeps the engine's own buffer, so both
    // destinations are covered by one scan.
    engine.set_dr_read_access_ptr(32, mine, 2);
    // The instruction scan goes first, since it selects the register that the data scan reads.
    // Results are looked at only after flush, so mine must live until then.
    engine.send_instruction(16, false);
    engine.send_dr(1);
    ASSERT_EQ(engine.flush(), PJI_NO_ERROR);
    // Joins four bytes, lowest first: 78 56 34 12 (hex) gives 0x12345678. The top byte is cast
    // before the shift because a value of 0x80 or more shifted by 24 does not fit a signed int.
    auto word = [](const std::uint8_t* d) { return d[0] | d[1] << 8 | d[2] << 16 | std::uint32_t(d[3]) << 24; };
    EXPECT_EQ(word(engine.get_element_read_dr_data(0)), devices[0].device_id);
    EXPECT_EQ(word(mine), devices[2].device_id);
    // After a reset the engine no longer offers the earlier read data.
    engine.reset();
    EXPECT_EQ(engine.get_element_read_dr_data(0), nullptr);
    // Position 1 was never set up. The call itself returns nothing to check, so the error surfaces
    // at flush, which reports it once.
    engine.set_instruction(10, 0x006, 1);
    EXPECT_EQ(engine.flush(), PJI_INVALID_PARAMETER);
    EXPECT_EQ(engine.flush(), PJI_NO_ERROR);
}

TEST_F(Japi, OpenPjiDeviceOpensAndLocksOrLeavesNothingOpen)
{
    PJI_CHAIN* chain = load("cable USB-Fennick USB-0\ndevice KRN58\ndevice ORB140\n");
    const PJI_CLAIM claims[] = {{0, 0x00D}, {0, 0x006}, {0, 0x3FF}};
    PJI_OPEN* open = nullptr;
    ASSERT_EQ(JAPI::open_pji_device(chain, 1, &open, claims, 3, "Brenmor Programmer reconfigure IOCSR", true, true),
              PJI_NO_ERROR);
    ASSERT_NE(open, nullptr);
    // Locked: a foreign client cannot take the device.
    auto clock = std::make_shared<PJI_SIM_MANUAL_CLOCK>();
    pji_sim_set_clock(clock);
    PJI_SIM_FOREIGN_CLIENT other("Other Tool");
    PJI_OPEN* theirs = nullptr;
    // Opening is shared between clients; only the lock excludes the other one.
    ASSERT_EQ(other.open_device(chain, 1, &theirs, nullptr, 0), PJI_NO_ERROR);
    EXPECT_EQ(other.lock(theirs, 0), PJI_DEVICE_IN_USE);
    EXPECT_EQ(pji_unlock(open), PJI_NO_ERROR);
    EXPECT_EQ(pji_close_device(open), PJI_NO_ERROR);
    // Unlocking and closing the device is enough for the other client to get in, so no chain lock
    // was left behind. The other client keeps this lock for the loop below.
    EXPECT_EQ(other.lock(theirs, 0), PJI_NO_ERROR);
    // Now the device is held by the other client: the open fails (at the
    // chain lock, or at the device lock) and leaves nothing open.
    for (const auto& [lock_chain, answer] : {std::pair{true, PJI_CHAIN_BUSY}, std::pair{false, PJI_DEVICE_IN_USE}}) {
        // A non-null marker, never dereferenced, so that the null check afterwards proves the
        // failed call cleared the pointer.
        open = reinterpret_cast<PJI_OPEN*>(0x1);
        // The structured binding is copied by an init capture, because C++17 does not let a lambda
        // capture one directly.
        auto waiter = std::async(std::launch::async, [&, lock_chain = lock_chain] {
            return JAPI::open_pji_device(chain, 1, &open, claims, 3, "Brenmor Programmer", lock_chain, true);
        });
        EXPECT_EQ(pass_time_until_done(*clock, waiter), answer) << lock_chain;
        EXPECT_EQ(open, nullptr);
    }
    // Neither lock is requested here, so these calls cannot wait on the manual clock and may run
    // on this thread. Position 9 lies past the two devices.
    EXPECT_EQ(JAPI::open_pji_device(chain, 9, &open, claims, 3, "Brenmor Programmer", false, false),
              PJI_INVALID_PARAMETER);
    EXPECT_EQ(JAPI::open_pji_device(chain, 0, nullptr, claims, 3, "Brenmor Programmer", false, false),
              PJI_INVALID_PARAMETER);
}

TEST_F(Japi, OpenSldNodeFindsTheMakersNodeOfThatType)
{
    // Node 1 has type 11 under another maker's code; node 3 is the maker's.
    PJI_CHAIN* chain = load(
        "cable USB-Fennick USB-0\ndevice ORB140\nhub\nnode id=11 manufacturer=50\nnode pr\nnode qpfl\n"
        "device KRN58\n");
    struct CASE {
        std::uint32_t position, chain_length, node_id;
        int answer;
        std::uint32_t index;  // of the node found
    };
    // Node indices count from 0 within the hub, so type 11 is found at 2, past the other maker's
    // node at 0. Position 1 has no hub, and position 2 equals the chain length.
    const CASE cases[] = {
        {0, 2, 11, SLD_NO_ERROR, 2}, {0, 2, 113, SLD_NO_ERROR, 1},         {0, 2, 6, SLD_NODE_NOT_FOUND, 0},
        {1, 2, 11, SLD_NO_HUB, 0},   {2, 2, 11, SLD_INVALID_PARAMETER, 0},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(testing::Message() << "position " << c.position << " node " << c.node_id);
        // 77 differs from the -1 and 0 that a failure must store, so outputs left untouched are
        // noticed.
        std::int32_t hub = 77;
        std::uint32_t node = 77, index = 77;
        SLD_NODE_INFO info;
        ASSERT_EQ(
            JAPI::open_sld_node(chain, &hub, &node, c.position, c.chain_length, c.node_id, true, true, &info, &index),
            c.answer);
        if (c.answer != SLD_NO_ERROR) {
            // A failed open hands out no handles, so there is nothing to unlock or close before
            // the next case.
            EXPECT_EQ(hub, -1);
            EXPECT_EQ(node, 0u);
            continue;
        }
        EXPECT_EQ(index, c.index);
        EXPECT_EQ(info.node_id, c.node_id);
        EXPECT_EQ(info.manufacturer_id, 110u);
        // Opened and locked by this client.
        EXPECT_EQ(sld_node_lock_manual(node, 0), SLD_ALREADY_LOCKED);
        EXPECT_EQ(sld_node_unlock(node), SLD_NO_ERROR);
        EXPECT_EQ(sld_hub_close(static_cast<std::uint32_t>(hub)), SLD_NO_ERROR);
        EXPECT_EQ(sld_node_close(node), SLD_INVALID_HANDLE);  // closed with its hub
    }
    std::int32_t hub = 0;
    // Position, length and type repeat the first case, which succeeds, so the null arguments are
    // what is refused.
    EXPECT_EQ(JAPI::open_sld_node(chain, &hub, nullptr, 0, 2, 11, true, true, nullptr, nullptr), SLD_INVALID_PARAMETER);
}

}  // namespace

namespace {

TEST_F(Japi, HardwareNamesOfAChainAndFindingTheCableAgainByThem)
{
    PJI_CHAIN* chain = load("cable \"My Fennick\" USB-3\ndevice ORB140\ncable Other USB-4\ndevice KRN58\n");
    // Starting from an error value shows that success is really written to e.
    PJI_ERROR e = PJI_UNKNOWN_HARDWARE;
    EXPECT_EQ(JAPI::get_hardware_name_string(chain, &e, false), "My Fennick");
    EXPECT_EQ(e, PJI_NO_ERROR);
    EXPECT_EQ(JAPI::get_hardware_name_string(chain, &e, true), "My Fennick [USB-3]");
    // The result is an array the caller must free with delete[]. With the port in brackets it also
    // serves as a search name for pji_find_hardware, which leads back to the same chain.
    char* name = JAPI::get_hardware_name(chain, &e, true);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(e, PJI_NO_ERROR);
    PJI_HARDWARE hw{};
    ASSERT_EQ(pji_find_hardware(name, &hw, 0), PJI_NO_ERROR);
    EXPECT_EQ(hw.chain, chain);
    delete[] name;

    // No chain: no name, and the error says so.
    EXPECT_EQ(JAPI::get_hardware_name_string(nullptr, &e, false), "");
    EXPECT_EQ(e, PJI_UNKNOWN_HARDWARE);
    EXPECT_EQ(JAPI::get_hardware_name(nullptr, &e, true), nullptr);
    EXPECT_EQ(e, PJI_UNKNOWN_HARDWARE);
}

}  // namespace
