// The JTAG server: cables, the chain list, locks and claims against a
// foreign client, scans in pieces and queued, faults, the call log,
// progress, parameters, chain files and a second cable driver.
#include "jtag_link_driver.h"
#include "jtag_sim.h"

#include "pgm_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using PGM_TEST::EnvOverride;
using PGM_TEST::MessageCapture;
using PGM_TEST::SettingOverride;
using PGM_TEST::TempDir;

// Checks the JTAG server through its public calls, mostly against simulated cables described as
// text. A test usually loads a chain text, finds the cable, reads or scans its device list, then
// opens a device and locks or scans it, so a failure early on that path shows up in the later
// steps too. The server's state outlives a single test, so the fixture resets it before and after
// each one. The helpers check with EXPECT because they return values, and ASSERT works only in
// functions returning void.
class Server : public ::testing::Test {
protected:
    void SetUp() override { pji_sim_reset(); }
    void TearDown() override { pji_sim_reset(); }

    // Returns the chain of cable number 1, so the text's first cable is the one under test. A
    // second call in one test is expected to replace the earlier text: ParametersAndClockAdjust
    // loads three times and takes cable 1 as the newest.
    PJI_CHAIN* load(const std::string& text)
    {
        std::string error;
        EXPECT_TRUE(pji_sim_load_chain_text(text, "test", &error)) << error;
        PJI_HARDWARE hw{};
        EXPECT_EQ(pji_find_hardware(1u, &hw, 0), PJI_NO_ERROR);
        return hw.chain;
    }

    // Each claim value goes into a pair whose first member is 0. Without claims the vector is
    // empty, so its data pointer goes with a count of 0. The handle starts as null, which lets a
    // caller test for a failed open with ASSERT_NE.
    PJI_OPEN* open_device(PJI_CHAIN* chain, std::uint32_t position, std::vector<std::uint32_t> claims = {})
    {
        std::vector<PJI_CLAIM> c;
        for (std::uint32_t v : claims) c.push_back({0, v});
        PJI_OPEN* open = nullptr;
        EXPECT_EQ(pji_open_device(chain, position, &open, c.data(), static_cast<std::uint32_t>(c.size()),
                                  "Brenmor Programmer"),
                  PJI_NO_ERROR);
        return open;
    }
};

// Moves the injected clock by steps of the waiter's timeout until it has
// given up (the waiter may start before or after a step).
PJI_ERROR pass_time_until_done(PJI_SIM_MANUAL_CLOCK& clock, std::future<PJI_ERROR>& waiter, std::uint64_t ms)
{
    while (waiter.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) clock.advance_ms(ms);
    // get() takes the result out and leaves the future empty, so a given waiter can go through
    // this function only once.
    return waiter.get();
}

// Positions count from 0 in the order of the lines: OLV74 is 0, TEV7A18 is 1 and HPS_N26 is 2.
const char* const k_three =
    "cable USB-Fennick USB-0 features=0x2404 clock=24000000\n"
    "device OLV74\ndevice TEV7A18\ndevice HPS_N26\n";

// Holds the parts of a PJI_DEVICE that the tests compare, with the name copied into a string so
// that == compares text and not pointers.
struct RECORD {
    std::uint32_t idcode, ir;
    std::string name;
    bool operator==(const RECORD&) const = default;
};

// Lets a failed EXPECT_EQ print readable records, for example 31001bb/10/KRN58. The stream keeps
// its number base, so std::dec has to come back before the length is written.
std::ostream& operator<<(std::ostream& os, const RECORD& r)
{
    return os << std::hex << r.idcode << std::dec << "/" << r.ir << "/" << r.name;
}

// Reads the list and checks the size protocol on the way: a call without an array gives the count,
// a call with too small a count fails and corrects it, and the last call fills the array. The
// chain needs at least one device, since count - 1 would wrap round at zero.
std::vector<RECORD> read_chain(PJI_CHAIN* chain)
{
    std::uint32_t count = 0;
    EXPECT_EQ(pji_read_device_chain(chain, &count, nullptr, true), PJI_TOO_MANY_DEVICES);
    std::vector<PJI_DEVICE> devices(count);
    // With three devices this claims room for two; the call must fail and put 3 back into small.
    // The array itself has room for the full list.
    std::uint32_t small = count - 1;
    EXPECT_EQ(pji_read_device_chain(chain, &small, devices.data(), true), PJI_TOO_MANY_DEVICES);
    EXPECT_EQ(small, count);
    // No new scan is asked for here, so the list comes from the scans of the two calls before.
    EXPECT_EQ(pji_read_device_chain(chain, &count, devices.data(), false), PJI_NO_ERROR);
    std::vector<RECORD> out;
    for (const PJI_DEVICE& d : devices) out.push_back({d.device_id, d.instruction_length, d.device_name});
    return out;
}

TEST_F(Server, FindsCablesByIndexNameAndId)
{
    std::string error;
    ASSERT_TRUE(
        pji_sim_load_chain_text("cable USB-Fennick USB-0\ndevice OLV74\n"
                                "cable EthernetFennick IP-1 server=labhost features=0x400\ndevice OLV74\n"
                                "cable USB-Fennick USB-1\ndevice OLV74\n",
                                "t", &error))
        << error;
    PJI_HARDWARE hw{};
    // Name, server and port are matched without regard to case: the text was loaded as
    // EthernetFennick, labhost and IP-1.
    ASSERT_EQ(pji_find_hardware("ethernetfennick on LABHOST [ip-1]", &hw, 0), PJI_NO_ERROR);
    EXPECT_STREQ(hw.hw_name, "EthernetFennick");
    EXPECT_STREQ(hw.port, "IP-1");
    EXPECT_STREQ(hw.server, "labhost");
    EXPECT_EQ(hw.features, 0x400u);
    // Persistent ids start at this bound, well apart from small list numbers, and the same integer
    // argument takes either one, as by_id and by_index show.
    EXPECT_GE(hw.persistent_id, PJI_FIRST_PERSISTENT_ID);
    char name[128];
    ASSERT_EQ(pji_print_hardware_name(hw.chain, name, sizeof name), PJI_NO_ERROR);
    EXPECT_STREQ(name, "EthernetFennick on labhost [IP-1]");

    PJI_HARDWARE by_id{};
    ASSERT_EQ(pji_find_hardware(hw.persistent_id, &by_id, 0), PJI_NO_ERROR);
    EXPECT_EQ(by_id.chain, hw.chain);
    PJI_HARDWARE by_index{};
    ASSERT_EQ(pji_find_hardware(2u, &by_index, 0), PJI_NO_ERROR);
    EXPECT_EQ(by_index.chain, hw.chain);
    // Two cables carry this name, on USB-0 and USB-1, so the server reports the ambiguity and does
    // not pick the first. The port in brackets settles it in the next call.
    EXPECT_EQ(pji_find_hardware("USB-Fennick", &hw, 0), PJI_MULTIPLE_HARDWARE);
    ASSERT_EQ(pji_find_hardware("usb-fennick [USB-1]", &hw, 0), PJI_NO_ERROR);
    EXPECT_STREQ(hw.port, "USB-1");
    // hw still held the ethernet cable's server from above; a local cable must set the pointer
    // back to null.
    EXPECT_EQ(hw.server, nullptr);
    EXPECT_EQ(pji_find_hardware("Nothing", &hw, 0), PJI_UNKNOWN_HARDWARE);
    // The list has three cables, so 9 lies past its end.
    EXPECT_EQ(pji_find_hardware(9u, &hw, 0), PJI_UNKNOWN_HARDWARE);
    // The number of a cable in the list, as text (the programs' "-c 2").
    PJI_HARDWARE by_number{};
    ASSERT_EQ(pji_find_hardware(" 2 ", &by_number, 0), PJI_NO_ERROR);
    EXPECT_EQ(by_number.chain, by_index.chain);
    // Numbers start at 1, so "0" fails, and "4" is one past the three cables. "1a" is not wholly a
    // number, and the last text is larger than 32 bits can hold.
    for (const char* none : {"0", "4", "99999", "1a", "123456789012"})
        EXPECT_EQ(pji_find_hardware(none, &hw, 0), PJI_UNKNOWN_HARDWARE) << none;
}

TEST_F(Server, WaitsForACableUntilTheTimeout)
{
    auto clock = std::make_shared<PJI_SIM_MANUAL_CLOCK>();
    pji_sim_set_clock(clock);
    PJI_HARDWARE hw{};
    // The manual clock is not advanced for this search, so the timeout cannot end it; only the
    // cable's arrival can. It makes no difference whether the load below comes before or after the
    // search starts.
    auto late = std::async(std::launch::async, [&] { return pji_find_hardware("Late", &hw, 5000); });
    ASSERT_TRUE(pji_sim_load_chain_text("cable Late 0\ndevice OLV74\n"));
    // Waiting for the first search here also keeps the two threads from writing hw at the same
    // time.
    EXPECT_EQ(late.get(), PJI_NO_ERROR);
    auto never = std::async(std::launch::async, [&] { return pji_find_hardware("Never", &hw, 5000); });
    EXPECT_EQ(pass_time_until_done(*clock, never, 5000), PJI_UNKNOWN_HARDWARE);
}

// Under BRENMOR_SIM_TIME=virtual the wait for a cable that never comes ends
// too (its polling moves the virtual clock).
TEST_F(Server, VirtualTimeWaitForAMissingCableEnds)
{
    PGM_TEST::EnvOverride time("BRENMOR_SIM_TIME", "virtual");
    // The fixture's reset ran before the variable was set, so the server is started over with it
    // in place.
    pji_sim_reset();
    PJI_HARDWARE hw{};
    EXPECT_EQ(pji_find_hardware("Never", &hw, 5000), PJI_UNKNOWN_HARDWARE);
}

TEST_F(Server, ChainListAndDefinitions)
{
    // One device of known length, one bare bit and one device that cannot identify itself give the
    // three cases a definition can meet.
    PJI_CHAIN* chain = load("cable C 0\ndevice KRN58\ndummy\ndevice TMB52 idcode=none\n");
    // The dummy bit is a one-bit TAP; the device without IDCODE is of unknown length.
    EXPECT_EQ(read_chain(chain), (std::vector<RECORD>{{0x031001BB, 10, "KRN58"}, {0, 1, ""}, {0, 0, ""}}));
    // A device of unknown instruction length keeps the chain from opening.
    PJI_OPEN* open = nullptr;
    EXPECT_EQ(pji_open_device(chain, 0, &open, nullptr, 0, "x"), PJI_BAD_JTAG_CHAIN);

    // The third value is the instruction length, 10 here. The id stays 0 because the device
    // reports none.
    PJI_DEVICE tmb{0, 0, 10, 0, "TMB52"};
    EXPECT_EQ(pji_define_device(chain, 2, &tmb), PJI_NO_ERROR);
    // The error for an unchanged definition is the same one that refuses to redefine a device with
    // an IDCODE, so the code alone does not tell the two cases apart.
    EXPECT_EQ(pji_define_device(chain, 2, &tmb), PJI_CHAIN_IN_USE);  // already so
    PJI_DEVICE krn{0, 0, 10, 0, "KRN58"};
    EXPECT_EQ(pji_define_device(chain, 0, &krn), PJI_CHAIN_IN_USE);  // has an IDCODE
    // Valid positions are 0 to 2, so 3 is one past the end.
    EXPECT_EQ(pji_define_device(chain, 3, &krn), PJI_INVALID_PARAMETER);
    // An instruction length of 0 is no definition, since it would leave the device as unknown as
    // before.
    PJI_DEVICE bad{0, 0, 0, 0, "X"};
    EXPECT_EQ(pji_define_device(chain, 1, &bad), PJI_INVALID_PARAMETER);
    // read_chain scans the chain again, so this also shows that the definition outlives a scan.
    EXPECT_EQ(read_chain(chain), (std::vector<RECORD>{{0x031001BB, 10, "KRN58"}, {0, 1, ""}, {0, 10, "TMB52"}}));

    // Every length known: the chain opens past the dummy bit, and an
    // instruction scan through it works.
    ASSERT_EQ(pji_open_device(chain, 0, &open, nullptr, 0, "x"), PJI_NO_ERROR);
    ASSERT_EQ(pji_lock(open, 0, 1), PJI_NO_ERROR);
    // The instruction path is now 10 + 1 + 10 = 21 bits long. The server can place the 6 for
    // device 0 only because it knows the lengths of the other two.
    EXPECT_EQ(pji_access_ir(open, 6, nullptr, 0), PJI_NO_ERROR);
    ASSERT_EQ(pji_unlock(open), PJI_NO_ERROR);
    ASSERT_EQ(pji_close_device(open), PJI_NO_ERROR);
    PJI_DEVICE dummy{0, 0, 1, 0, "DUMMY"};
    ASSERT_EQ(pji_define_device(chain, 1, &dummy), PJI_NO_ERROR);
    ASSERT_EQ(pji_scan_device_chain(chain), PJI_NO_ERROR);  // definitions stay
    // The length was already 1, so only the name changes.
    EXPECT_EQ(read_chain(chain)[1], (RECORD{0, 1, "DUMMY"}));
    EXPECT_EQ(pji_open_device(chain, 0, &open, nullptr, 0, "x"), PJI_NO_ERROR);
}

TEST_F(Server, ChainNotReadWithoutScan)
{
    PJI_CHAIN* chain = load(k_three);
    std::uint32_t count = 0;
    // With the last argument false the call does not scan by itself, and nothing has scanned this
    // chain since it was loaded.
    EXPECT_EQ(pji_read_device_chain(chain, &count, nullptr, false), PJI_CHAIN_NOT_READY);
    EXPECT_EQ(pji_scan_device_chain(chain), PJI_NO_ERROR);
    // This error is the normal answer when only the count is wanted: there is no array, yet count
    // is set.
    EXPECT_EQ(pji_read_device_chain(chain, &count, nullptr, false), PJI_TOO_MANY_DEVICES);
    EXPECT_EQ(count, 3u);
}

TEST_F(Server, LocksAndClaimsAgainstAForeignClient)
{
    PJI_CHAIN* chain = load(k_three);
    ASSERT_EQ(pji_scan_device_chain(chain), PJI_NO_ERROR);
    // The other client's blocking steps run in threads of their own. Joining each thread at once
    // keeps the order of the steps fixed.
    PJI_SIM_FOREIGN_CLIENT other("Chain Debugger Elsewhere");

    // The chain lock.
    ASSERT_EQ(pji_lock_chain(chain, 0), PJI_NO_ERROR);
    // The chain lock does not nest. A second lock by its holder gives IN_USE, while a lock held by
    // another client gives BUSY, as below.
    EXPECT_EQ(pji_lock_chain(chain, 0), PJI_CHAIN_IN_USE);
    std::thread([&] { EXPECT_EQ(other.lock_chain(chain, 0), PJI_CHAIN_BUSY); }).join();
    ASSERT_EQ(pji_unlock_chain(chain), PJI_NO_ERROR);
    std::thread([&] { EXPECT_EQ(other.lock_chain(chain, 0), PJI_NO_ERROR); }).join();
    EXPECT_EQ(pji_lock_chain(chain, 0), PJI_CHAIN_BUSY);
    // After a refusal the error text names the client that holds the lock.
    EXPECT_STREQ(pji_get_error_info(), "Chain Debugger Elsewhere");
    PJI_OPEN* mine = nullptr;
    EXPECT_EQ(pji_open_device(chain, 1, &mine, nullptr, 0, "Brenmor Programmer"), PJI_CHAIN_LOCKED_BY_OTHER);
    ASSERT_EQ(other.unlock_chain(chain), PJI_NO_ERROR);

    // Claims: the foreign client holds instruction 0x0C of device 1; IDCODE
    // and BYPASS are shared.
    PJI_OPEN* theirs = nullptr;
    PJI_CLAIM their_claims[] = {{0, 0x00C}, {0, 0x006}, {0, 0x3FF}};
    std::thread([&] { EXPECT_EQ(other.open_device(chain, 1, &theirs, their_claims, 3), PJI_NO_ERROR); }).join();
    PJI_CLAIM wanted[] = {{0, 0x006}, {0, 0x00C}};
    // One claim in conflict refuses the whole open: 0x006 could be shared, but 0x00C is held by
    // the other client.
    EXPECT_EQ(pji_open_device(chain, 1, &mine, wanted, 2, "Brenmor Programmer"), PJI_CHAIN_NOT_READY);
    PJI_CLAIM too_wide[] = {{0, 0x400}};
    // 0x400 needs 11 bits and the instruction register has 10, so no such instruction exists to be
    // claimed.
    EXPECT_EQ(pji_open_device(chain, 0, &mine, too_wide, 1, "Brenmor Programmer"), PJI_CHAIN_NOT_READY);
    // Both clients now have device 1 open. 0x006 and 0x3FF are shared, and 0x010 is claimed by
    // nobody else.
    mine = open_device(chain, 1, {0x006, 0x3FF, 0x010});
    ASSERT_NE(mine, nullptr);

    // Device locks: 43 while the foreign client holds the device, naming it.
    std::thread([&] { EXPECT_EQ(other.lock(theirs, 0), PJI_NO_ERROR); }).join();
    // A timeout of 0 makes this a single attempt that does not wait.
    EXPECT_EQ(pji_lock(mine, 0, 1), PJI_DEVICE_IN_USE);
    EXPECT_STREQ(pji_get_error_info(), "Chain Debugger Elsewhere");
    std::uint32_t capture = 0;
    EXPECT_EQ(pji_access_ir(mine, 0x006, &capture, 0), PJI_DEVICE_IN_USE);  // no scan past the lock
    PJI_OPEN* first = open_device(chain, 0);
    EXPECT_EQ(pji_lock(first, 0, 2), PJI_NO_ERROR);  // another device is free

    // Handles are their owner's.
    EXPECT_EQ(pji_unlock(theirs), PJI_INVALID_HANDLE);
    EXPECT_EQ(pji_close_device(theirs), PJI_INVALID_HANDLE);
    EXPECT_EQ(other.close_device(mine), PJI_INVALID_HANDLE);
    // The value points at no real object, so the server has to look a handle up before it reads
    // through it.
    EXPECT_EQ(pji_access_dr(reinterpret_cast<PJI_OPEN*>(std::uintptr_t{0x12345}), 8, 0, 0, 0, nullptr, 0, 0, nullptr),
              PJI_INVALID_HANDLE);

    // The foreign client unlocks from its thread while this one waits.
    std::promise<void> waiting;
    std::thread release([&] {
        waiting.get_future().wait();
        EXPECT_EQ(other.unlock(theirs), PJI_NO_ERROR);
    });
    waiting.set_value();
    // The limit is ten minutes, so a slow machine does not turn the wait into a timeout.
    EXPECT_EQ(pji_lock(mine, 600000, 1), PJI_NO_ERROR);
    release.join();

    // With the server's clock injected, a lock times out when the clock
    // passes the timeout.
    auto clock = std::make_shared<PJI_SIM_MANUAL_CLOCK>();
    pji_sim_set_clock(clock);
    // The handle still holds the lock from the wait above; the other client could not take the
    // device otherwise.
    ASSERT_EQ(pji_unlock(mine), PJI_NO_ERROR);
    std::thread([&] { EXPECT_EQ(other.lock(theirs, 0), PJI_NO_ERROR); }).join();
    auto locking = std::async(std::launch::async, [&] { return pji_lock(mine, 10000, 1); });
    EXPECT_EQ(pass_time_until_done(*clock, locking, 10000), PJI_DEVICE_IN_USE);
    // The error text belongs to a thread: one that has made no failing call reads an empty string,
    // whatever failed elsewhere.
    EXPECT_EQ(std::async(std::launch::async, [] { return std::string(pji_get_error_info()); }).get(), "");

    // A whole-chain lock of the foreign client stops every device; its chain
    // lock stops device locks with 50.
    ASSERT_EQ(pji_unlock(first), PJI_NO_ERROR);
    std::thread([&] {
        EXPECT_EQ(other.unlock(theirs), PJI_NO_ERROR);
        EXPECT_EQ(other.lock_chain(chain, 0), PJI_NO_ERROR);  // no device of the chain is locked now
    }).join();
    // The device itself is free, so the error reports the chain lock and not a device in use.
    EXPECT_EQ(pji_lock(first, 0, 1), PJI_CHAIN_LOCKED_BY_OTHER);
    EXPECT_STREQ(pji_get_error_info(), "Chain Debugger Elsewhere");
    EXPECT_EQ(pji_close_device(first), PJI_NO_ERROR);
    // A closed handle is gone from the server, so closing it twice is an error and not a silent
    // success.
    EXPECT_EQ(pji_close_device(first), PJI_INVALID_HANDLE);
}

TEST_F(Server, DataScansInPiecesQueuedAndOutOfRange)
{
    PJI_CHAIN* chain = load(k_three);
    PJI_OPEN* open = open_device(chain, 1);
    ASSERT_EQ(pji_lock(open, 0, 2), PJI_NO_ERROR);
    // A 20-bit register behind instruction 0x0C of device 1, checked by what
    // it holds after the scans.
    struct REG : PJI_SIM_DATA_REGISTER {
        std::uint64_t value = 0xABCDE, updated = 0;
        std::uint32_t length() const override { return 20; }
        void capture(std::uint64_t* bits) override { bits[0] = value; }
        // The word has 64 bits and the register 20, so the mask drops whatever lies above the
        // register.
        void update(const std::uint64_t* bits) override { updated = bits[0] & 0xFFFFF; }
    };
    auto reg = std::make_shared<REG>();
    ASSERT_EQ(pji_sim_set_data_register(chain, 1, 0x00C, reg), PJI_NO_ERROR);
    // The register is reached only while its instruction is loaded, so this has to come before the
    // data scans.
    ASSERT_EQ(pji_access_ir(open, 0x00C, nullptr, 0), PJI_NO_ERROR);

    // Pieces of 8, 8 and 4 bits with flags 0x20, 0x60 and 0x40 make one scan.
    const std::uint8_t in[3] = {0x21, 0x43, 0x05};
    std::uint8_t out[3] = {0, 0, 0};
    ASSERT_EQ(pji_access_dr(open, 8, PJI_DR_MORE, 0, 8, in, 0, 8, out), PJI_NO_ERROR);
    std::uint32_t ignored = 0;
    // An instruction scan in the middle would break up the data scan, so it is refused until a
    // piece without PJI_DR_MORE ends the scan.
    EXPECT_EQ(pji_access_ir(open, 0x007, &ignored, 0), PJI_SCAN_OUT_OF_RANGE);  // the scan is open
    ASSERT_EQ(pji_access_dr(open, 8, PJI_DR_MORE | PJI_DR_CONTINUE, 0, 8, in + 1, 0, 8, out + 1), PJI_NO_ERROR);
    ASSERT_EQ(pji_access_dr(open, 4, PJI_DR_CONTINUE, 0, 4, in + 2, 0, 4, out + 2), PJI_NO_ERROR);
    // The least significant byte goes first: 0x21, 0x43 and the low four bits of 0x05 join to
    // 0x54321.
    EXPECT_EQ(reg->updated, 0x54321u);
    // The last piece read only four bits, so the upper half of the third byte is masked off.
    EXPECT_EQ(out[0] | (out[1] << 8) | ((out[2] & 0xF) << 16), 0xABCDE);
    PJI_SIM_DEVICE_STATE s;
    ASSERT_EQ(pji_sim_get_device_state(chain, 1, &s), PJI_NO_ERROR);
    // The last piece came without PJI_DR_MORE, so the scan is finished and the TAP is back in
    // idle.
    EXPECT_EQ(s.tap_state, PJI_TAP_STATE::RUN_TEST_IDLE);

    // A queued read is valid after the flush.
    reg->value = 0x12345;
    std::uint8_t queued[3] = {0xEE, 0xEE, 0xEE};
    // Reads 16 bits from bit 4 on: 0x12345 without its lowest four bits is 0x1234. The buffer has
    // to stay alive until the flush, because that is when it is filled.
    ASSERT_EQ(pji_access_dr(open, 20, PJI_DR_QUEUE_READ, 0, 0, nullptr, 4, 16, queued), PJI_NO_ERROR);
    // Still the fill value, so the call has returned before the data is there.
    EXPECT_EQ(queued[0], 0xEE);
    ASSERT_EQ(pji_flush(open), PJI_NO_ERROR);
    EXPECT_EQ(queued[0] | (queued[1] << 8), 0x1234);
    EXPECT_EQ(queued[2], 0xEE);  // nothing written past the read

    // Ranges outside the scan.
    std::uint8_t buffer[8] = {};
    // Writing 11 bits from bit 10 ends at 21, one bit past the scan.
    EXPECT_EQ(pji_access_dr(open, 20, 0, 10, 11, buffer, 0, 0, nullptr), PJI_SCAN_OUT_OF_RANGE);
    // In 32 bits 0xFFFFFFFF + 2 wraps round to 1, which would look like a range inside the scan;
    // it must be refused all the same.
    EXPECT_EQ(pji_access_dr(open, 20, 0, 0, 0, nullptr, 0xFFFFFFFF, 2, buffer), PJI_SCAN_OUT_OF_RANGE);
    // Four bits are to be written, but there is no source for them.
    EXPECT_EQ(pji_access_dr(open, 20, 0, 0, 4, nullptr, 0, 0, nullptr), PJI_SCAN_OUT_OF_RANGE);
    EXPECT_EQ(pji_access_dr(open, 0, 0, 0, 0, nullptr, 0, 0, nullptr), PJI_SCAN_OUT_OF_RANGE);
    // A flag the server does not take gives INVALID_PARAMETER, unlike the range errors around it.
    EXPECT_EQ(pji_access_dr(open, 8, 0x80, 0, 0, nullptr, 0, 0, nullptr), PJI_INVALID_PARAMETER);
    // There is no open scan that this piece could continue.
    EXPECT_EQ(pji_access_dr(open, 8, PJI_DR_CONTINUE, 0, 0, nullptr, 0, 0, nullptr), PJI_SCAN_OUT_OF_RANGE);
    EXPECT_EQ(pji_access_ir(open, 0x400, nullptr, 0), PJI_SCAN_OUT_OF_RANGE);  // 11 bits into 10

    // Delays run on the server's clock.
    auto clock = std::make_shared<PJI_SIM_MANUAL_CLOCK>();
    pji_sim_set_clock(clock);
    ASSERT_EQ(pji_delay(open, 1500), PJI_NO_ERROR);
    // The manual clock starts at 0 and the delay counts in microseconds, so the delay alone has
    // moved it by 1500.
    EXPECT_EQ(clock->now_us(), 1500u);
}

TEST_F(Server, RepeatPollsUntilReady)
{
    PJI_CHAIN* chain = load(k_three);
    PJI_OPEN* open = open_device(chain, 0);
    // Status bits 1..0 read 10 (ready) from the third capture on.
    struct STATUS : PJI_SIM_DATA_REGISTER {
        int captures = 0, updates = 0;
        std::uint32_t length() const override { return 16; }
        // The first two captures give 01 and the third 10. The counter is raised before it is
        // compared.
        void capture(std::uint64_t* bits) override { bits[0] = ++captures >= 3 ? 0b10 : 0b01; }
        void update(const std::uint64_t*) override { ++updates; }
    };
    auto status = std::make_shared<STATUS>();
    ASSERT_EQ(pji_sim_set_data_register(chain, 0, 0x00E, status), PJI_NO_ERROR);
    ASSERT_EQ(pji_access_ir(open, 0x00E, nullptr, 0), PJI_NO_ERROR);
    const std::uint8_t word[2] = {0x34, 0x12};
    const std::uint8_t* sources[] = {word};
    // Two bits are read, and polling ends when the bits under mask 3 equal 2, that is binary 10.
    const std::uint8_t mask[2] = {3, 0}, ready[2] = {2, 0};
    EXPECT_EQ(pji_access_dr_repeat_multiple(1, 15, &open, 16, 0, 16, sources, 0, 2, nullptr, mask, ready, nullptr,
                                            nullptr, 30),
              PJI_NO_ERROR);
    // Polling stops at the first ready capture and makes no further one.
    EXPECT_EQ(status->captures, 3);
    // Starting from -100 the count stays below 3 for the whole call, so the device does not become
    // ready.
    status->captures = -100;
    EXPECT_EQ(pji_access_dr_repeat_multiple(1, 15, &open, 16, 0, 16, sources, 0, 2, nullptr, mask, ready, nullptr,
                                            nullptr, 30),
              PJI_NOT_RESPONDING);
    // A repeat count of 30 means one first scan and 30 repeats, 31 captures in all.
    EXPECT_EQ(status->captures, -100 + 31);
}

TEST_F(Server, FaultInjectionAndCallLog)
{
    PJI_CHAIN* chain = load(k_three);
    PJI_OPEN* open = open_device(chain, 2);
    pji_sim_enable_call_log(true);
    // Counts calls of this one function from here on. The first succeeds, the second fails and the
    // third works again, so the fault strikes once.
    pji_sim_inject_fault("pji_access_dr", 2, PJI_HARDWARE_UNAVAILABLE);
    const std::uint8_t data[4] = {0xBB, 0x01, 0x56, 0x00};
    std::uint8_t read[4] = {};
    EXPECT_EQ(pji_access_ir(open, 0x6, nullptr, 0), PJI_NO_ERROR);
    EXPECT_EQ(pji_access_dr(open, 32, PJI_DR_NOW, 0, 32, data, 0, 32, read), PJI_NO_ERROR);
    EXPECT_EQ(pji_access_dr(open, 32, 0, 0, 16, data, 0, 0, nullptr), PJI_HARDWARE_UNAVAILABLE);
    // No bits are given to shift in, and the instruction loaded above is still in force after the
    // failed call.
    EXPECT_EQ(pji_access_dr(open, 32, 0, 0, 0, nullptr, 0, 32, read), PJI_NO_ERROR);
    EXPECT_EQ(read[0] | (read[1] << 8) | (read[2] << 16) | (read[3] << 24), 0x056001BB);  // HPS_N26's IDCODE
    pji_sim_enable_call_log(false);
    // Made after logging was switched off, so it must not appear in the list below.
    EXPECT_EQ(pji_flush(open), PJI_NO_ERROR);
    // Builds the handle's name the way the log does, from the pointer shifted right by four and
    // written in decimal.
    const std::string h = "open#" + std::to_string(reinterpret_cast<std::uintptr_t>(open) >> 4);
    // The call that met the fault is logged too. Written data appears as bytes in buffer order,
    // cut to the written length: 16 bits give BB01. A read buffer appears only as out.
    EXPECT_EQ(pji_sim_call_log(), (std::vector<std::string>{
                                      "pji_access_ir(" + h + ", 0x6, null, 0x0)",
                                      "pji_access_dr(" + h + ", 32, 0x10, 0, 32, BB015600, 0, 32, out)",
                                      "pji_access_dr(" + h + ", 32, 0x0, 0, 16, BB01, 0, 0, null)",
                                      "pji_access_dr(" + h + ", 32, 0x0, 0, 0, null, 0, 32, out)",
                                  }));
    pji_sim_clear_call_log();
    EXPECT_TRUE(pji_sim_call_log().empty());
}

TEST_F(Server, ProgressDuringLongShifts)
{
    PJI_CHAIN* chain = load(k_three);
    PJI_OPEN* open = open_device(chain, 1);
    std::vector<std::uint32_t> counts;
    // A lambda without captures converts to a plain function pointer, so the vector has to travel
    // through the context argument.
    auto callback = [](void* context, std::uint32_t done) {
        static_cast<std::vector<std::uint32_t>*>(context)->push_back(done);
    };
    ASSERT_EQ(pji_register_progress_callback(open, callback, &counts), PJI_NO_ERROR);
    ASSERT_EQ(pji_access_ir(open, 0x3FF, nullptr, 0), PJI_NO_ERROR);  // BYPASS
    // One bit more than a multiple of eight: the buffer takes 300008 / 8 = 37501 bytes, and the
    // last byte carries a single bit.
    const std::uint32_t length = 300001;
    std::vector<std::uint8_t> data((length + 7) / 8, 0x5A), read(data.size(), 0);
    ASSERT_EQ(pji_access_dr(open, length, 0, 0, length, data.data(), 0, length, read.data()), PJI_NO_ERROR);
    ASSERT_GE(counts.size(), 4u);
    EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end()));
    // Sorted and without equal neighbours means strictly rising, so no count is reported twice.
    EXPECT_EQ(std::adjacent_find(counts.begin(), counts.end()), counts.end());
    EXPECT_EQ(counts.back(), length);
    // What went in comes out three bits later, through the three one-bit
    // BYPASS registers.
    EXPECT_EQ(read[1], (0x5A5A >> 5) & 0xFF);

    counts.clear();
    // Registering a null callback takes the earlier one away; the scan after it must report
    // nothing.
    ASSERT_EQ(pji_register_progress_callback(open, nullptr, nullptr), PJI_NO_ERROR);
    ASSERT_EQ(pji_access_dr(open, length, 0, 0, length, data.data(), 0, 0, nullptr), PJI_NO_ERROR);
    EXPECT_TRUE(counts.empty());

    // Closing the handle drops its callback.
    ASSERT_EQ(pji_register_progress_callback(open, callback, &counts), PJI_NO_ERROR);
    ASSERT_EQ(pji_close_device(open), PJI_NO_ERROR);
    // The new handle is for the same device, so silence here shows that the callback belonged to
    // the old handle and not to the device.
    PJI_OPEN* again = open_device(chain, 1);
    ASSERT_EQ(pji_access_dr(again, length, 0, 0, 0, nullptr, 0, 0, nullptr), PJI_NO_ERROR);
    EXPECT_TRUE(counts.empty());
}

TEST_F(Server, ParametersAndClockAdjust)
{
    PJI_CHAIN* chain = load(
        "cable C 0 clock=24000000 auto_adjust=1 adjusted_clock=16000000 max_shift=4096\n"
        "device OLV74\n");
    std::uint32_t v = 0;
    ASSERT_EQ(pji_get_parameter(chain, "JtagClock", &v), PJI_NO_ERROR);
    EXPECT_EQ(v, 24000000u);
    ASSERT_EQ(pji_get_parameter(chain, "JtagClockAutoAdjust", &v), PJI_NO_ERROR);
    EXPECT_EQ(v, 1u);
    // The scan inside read_chain is what applies the adjusted clock. Before it JtagClock reads 24
    // MHz, after it 16 MHz.
    read_chain(chain);
    ASSERT_EQ(pji_get_parameter(chain, "JtagClock", &v), PJI_NO_ERROR);
    EXPECT_EQ(v, 16000000u);
    ASSERT_EQ(pji_get_parameter(chain, "MaxShiftLen", &v), PJI_NO_ERROR);
    EXPECT_EQ(v, 4096u);
    // The value can be read but not set.
    EXPECT_EQ(pji_set_parameter(chain, "MaxShiftLen", 1), PJI_NOT_SUPPORTED);
    {
        // A cable without this limit must report the parameter as unsupported and not return some
        // number.
        PJI_CHAIN* old_firmware = load("cable C 0 max_shift=none\ndevice OLV74\n");
        EXPECT_EQ(pji_get_parameter(old_firmware, "MaxShiftLen", &v), PJI_NOT_SUPPORTED);
        // Loading puts the clock back to 24 MHz, so the chain has to be read again before the
        // adjusted value applies.
        chain = load("cable C 0 clock=24000000 auto_adjust=1 adjusted_clock=16000000\ndevice OLV74\n");
        read_chain(chain);
    }
    // The frequency is given in kHz and JtagClock reads in Hz, so 1000 becomes 1000000. The
    // control parameter switches the chosen frequency on and off.
    ASSERT_EQ(pji_set_parameter(chain, "Set_TCK_Frequency_KHz", 1000), PJI_NO_ERROR);
    ASSERT_EQ(pji_set_parameter(chain, "Set_TCK_Frequency_Control", 1), PJI_NO_ERROR);
    ASSERT_EQ(pji_get_parameter(chain, "JtagClock", &v), PJI_NO_ERROR);
    EXPECT_EQ(v, 1000000u);
    ASSERT_EQ(pji_set_parameter(chain, "Set_TCK_Frequency_Control", 0), PJI_NO_ERROR);
    ASSERT_EQ(pji_get_parameter(chain, "JtagClock", &v), PJI_NO_ERROR);
    // Switching the control off returns to the adjusted clock, not to the 24 MHz the cable was
    // loaded with.
    EXPECT_EQ(v, 16000000u);

    // An unfamiliar name cannot be read until a value has been set; from then on the cable returns
    // what was stored.
    EXPECT_EQ(pji_get_parameter(chain, "z", &v), PJI_NOT_SUPPORTED);
    ASSERT_EQ(pji_set_parameter(chain, "z", 3300), PJI_NO_ERROR);
    ASSERT_EQ(pji_get_parameter(chain, "z", &v), PJI_NO_ERROR);
    EXPECT_EQ(v, 3300u);
    const std::uint8_t bytes[5] = {1, 2, 3, 4, 5};
    ASSERT_EQ(pji_set_parameter(chain, "Id", bytes, 5), PJI_NO_ERROR);
    // Claims less room than there is, so the first read must fail and report 5. The same variable
    // then serves the second read.
    std::uint32_t size = 2;
    std::uint8_t back[5] = {};
    EXPECT_EQ(pji_get_parameter(chain, "Id", back, &size), PJI_TOO_MANY_DEVICES);
    EXPECT_EQ(size, 5u);
    ASSERT_EQ(pji_get_parameter(chain, "Id", back, &size), PJI_NO_ERROR);
    EXPECT_EQ(std::memcmp(back, bytes, 5), 0);
    // JtagClock is a number, so the form of the call that takes bytes is refused.
    EXPECT_EQ(pji_set_parameter(chain, "JtagClock", bytes, 5), PJI_NOT_SUPPORTED);
}

TEST_F(Server, ChainFilesFromTheVariableOrTheSetting)
{
    struct CASE {
        std::string text, error;
    };
    const CASE cases[] = {
        {"cable C 0\ndevice NOSUCH\n", "t:2: unknown device \"NOSUCH\""},
        {"cable C 0 clock=fast\n", "t:1: \"fast\" is not a number for clock"},
        {"device OLV74\n", "t:1: a device line before the first cable line"},
        {"cable C 0\ndevice KRDQ16\n", "t:2: device \"KRDQ16\" is not a JTAG device"},
        {"cable \"C 0\ndevice OLV74\n", "t:1: a quoted name is not closed"},
        {"cable C 0\nwire\n", "t:2: \"wire\" is not a cable, device, dummy, tap, socket, hub, node or define line"},
    };
    for (const CASE& c : cases) {
        std::string error;
        EXPECT_FALSE(pji_sim_load_chain_text(c.text, "t", &error));
        // Only the beginning is compared, so a message may go on after the expected text.
        EXPECT_EQ(error.substr(0, c.error.size()), c.error);
        PJI_HARDWARE hw{};
        // A bad text leaves no cable behind, even where its cable line was good and only the
        // device line after it failed.
        EXPECT_EQ(pji_find_hardware(1u, &hw, 0), PJI_UNKNOWN_HARDWARE) << c.text;
    }

    TempDir dir;
    const std::string good = dir.write("good.chain", "cable \"Sim Cable\" P1\ndevice OLV74\n");
    const std::string bad = dir.write("bad.chain", "cable C 0\ndevice OLV74\ndevice NOSUCH\n");
    {
        EnvOverride env("BRENMOR_SIM_CHAIN", good);
        pji_sim_reset();
        PJI_HARDWARE hw{};
        EXPECT_EQ(pji_find_hardware("Sim Cable [P1]", &hw, 0), PJI_NO_ERROR);
    }
    // A file that cannot be used is named with its line, or with the
    // system's reason when it cannot be opened.
    const std::string missing = dir.file("missing.chain");
    for (const auto& [file, reason] : {std::pair{bad, bad + ":3: unknown device"},
                                       std::pair{missing, "'" + missing + "': No such file or directory"}}) {
        EnvOverride env("BRENMOR_SIM_CHAIN", "");
        SettingOverride setting("jtag_sim_chain_file", file);
        // Has to exist before the reset, so that a message given while the server starts over is
        // caught as well.
        MessageCapture messages;
        pji_sim_reset();
        PJI_HARDWARE hw{};
        EXPECT_EQ(pji_find_hardware(1u, &hw, 0), PJI_UNKNOWN_HARDWARE);
        // The reset and the search together must give one message, not one each.
        ASSERT_EQ(messages.messages().size(), 1u);
        EXPECT_NE(messages.messages()[0].text.find(reason), std::string::npos) << messages.dump();
    }
    {
        EnvOverride env("BRENMOR_SIM_CHAIN", "");
        pji_sim_reset();
        PJI_HARDWARE hw{};
        EXPECT_EQ(pji_find_hardware(1u, &hw, 0), PJI_UNKNOWN_HARDWARE);  // no cable
    }
}

// ---------------------------------------------------------------------------
// A second driver: one cable whose chain is a single device of a 10-bit
// instruction register and a 32-bit IDCODE register, without TAP states.

class LOOP_CHAIN : public PJI_DRIVER_CHAIN {
public:
    // Models a single shift register: it is loaded with the captured value, shifted n times with
    // the lowest bit first and, for an instruction scan, copied into ir at the end. A data scan
    // changes nothing that lasts.
    PJI_ERROR scan(PJI_SCAN_KIND kind, std::uint64_t n, const std::uint64_t* tdi, std::uint64_t* tdo,
                   unsigned piece) override
    {
        // Only whole scans of up to 1048576 bits are taken; a scan in pieces is refused.
        if (piece != 0 || n > 1 << 20) return PJI_NOT_SUPPORTED;
        // The instruction register has 10 bits. For data, instruction 0x7 selects the 32-bit
        // IDCODE, and other instructions select a one-bit bypass register.
        const std::uint64_t width = kind == PJI_SCAN_KIND::IR ? 10 : (ir == 0x7 ? 32 : 1);
        std::vector<bool> reg(width);
        const std::uint64_t capture = kind == PJI_SCAN_KIND::IR ? 1 : 0x008001BB;
        // The one-bit register captures 0, as JTAG requires of BYPASS; bit 0 of the IDCODE is 1
        // and would be wrong there.
        for (std::uint64_t i = 0; i < width; ++i) reg[i] = width > 1 ? (capture >> i) & 1 : false;
        for (std::uint64_t i = 0; i < n; ++i) {
            // Clears the bit before setting it, so old contents of tdo do not matter and bits
            // beyond n stay as they were.
            if (tdo) tdo[i / 64] = (tdo[i / 64] & ~(1ull << (i % 64))) | (std::uint64_t{reg[0]} << (i % 64));
            reg.erase(reg.begin());
            // Without tdi, zeros are shifted in.
            reg.push_back(tdi && ((tdi[i / 64] >> (i % 64)) & 1));
        }
        if (kind == PJI_SCAN_KIND::IR) {
            // After shifting, the register is the new instruction. With n = 10 that is exactly the
            // ten bits of tdi; a shorter scan would leave captured bits in the low end.
            ir = 0;
            for (std::uint64_t i = 0; i < width; ++i) ir |= std::uint64_t{reg[i]} << i;
        }
        ++scans;
        return PJI_NO_ERROR;
    }
    PJI_ERROR sequence(std::uint64_t, const std::uint64_t*, const std::uint64_t*, std::uint64_t*) override
    {
        return PJI_NOT_SUPPORTED;
    }
    PJI_ERROR run_test_idle(std::uint64_t) override { return PJI_NO_ERROR; }
    PJI_ERROR test_logic_reset() override
    {
        // JTAG selects IDCODE after a reset where a device has one, so a data scan right after it
        // reads the 32-bit id.
        ir = 0x7;
        return PJI_NO_ERROR;
    }
    PJI_ERROR delay(std::uint64_t) override { return PJI_NO_ERROR; }
    PJI_TAP_STATE tap_state() const override { return PJI_TAP_STATE::RUN_TEST_IDLE; }
    PJI_ERROR get_parameter(const std::string&, std::uint32_t&) override { return PJI_NOT_SUPPORTED; }
    PJI_ERROR set_parameter(const std::string&, std::uint32_t) override { return PJI_NOT_SUPPORTED; }
    PJI_ERROR get_parameter(const std::string&, std::vector<std::uint8_t>&) override { return PJI_NOT_SUPPORTED; }
    PJI_ERROR set_parameter(const std::string&, const std::vector<std::uint8_t>&) override { return PJI_NOT_SUPPORTED; }

    std::uint64_t ir = 0x7;
    int scans = 0;
};

class LOOP_DRIVER : public PJI_CABLE_DRIVER {
public:
    std::vector<PJI_DRIVER_CABLE> list_cables() override { return {PJI_DRIVER_CABLE{"LoopCable", "L0", "", 0x4}}; }
    // The index is a place in the list from list_cables, which has one entry. The caller owns the
    // returned chain, and error is written only on failure.
    std::unique_ptr<PJI_DRIVER_CHAIN> open_chain(std::size_t index, PJI_ERROR* error) override
    {
        if (index != 0) {
            *error = PJI_UNKNOWN_HARDWARE;
            return nullptr;
        }
        return std::make_unique<LOOP_CHAIN>();
    }
};

TEST_F(Server, ASecondDriverServesItsCableThroughTheSameCore)
{
    // The server takes ownership of the driver; the id is what is left to remove it by.
    const std::uint32_t id = pji_server_add_driver(std::make_unique<LOOP_DRIVER>());
    PJI_HARDWARE hw{};
    ASSERT_EQ(pji_find_hardware("loopcable [L0]", &hw, 0), PJI_NO_ERROR);
    EXPECT_EQ(hw.features, 0x4u);
    // LOOP_CHAIN supplies only the IDCODE bits. The name must come from the server's side.
    EXPECT_EQ(read_chain(hw.chain), (std::vector<RECORD>{{0x008001BB, 10, "OLV74"}}));
    PJI_OPEN* open = open_device(hw.chain, 0, {0x7});
    std::uint32_t capture = 0;
    ASSERT_EQ(pji_access_ir(open, 0x7, &capture, 0), PJI_NO_ERROR);
    // The two lowest captured bits are 01, as JTAG requires of an instruction register.
    EXPECT_EQ(capture & 3, 1u);
    std::uint8_t id_bytes[4] = {};
    ASSERT_EQ(pji_access_dr(open, 32, PJI_DR_NOW, 0, 0, nullptr, 0, 32, id_bytes), PJI_NO_ERROR);
    EXPECT_EQ(id_bytes[0] | (id_bytes[1] << 8) | (id_bytes[2] << 16) | (id_bytes[3] << 24), 0x008001BB);
    // The driver refuses sequences, and its error must reach the caller unchanged.
    EXPECT_EQ(pji_any_sequence(open, 5, nullptr, 0xFF, nullptr), PJI_NOT_SUPPORTED);
    pji_server_remove_driver(id);
    // Removing the driver ends the handles opened through it, so the old one is refused and does
    // not reach a chain that is gone.
    EXPECT_EQ(pji_access_ir(open, 0x7, &capture, 0), PJI_INVALID_HANDLE);
    EXPECT_EQ(pji_find_hardware("LoopCable", &hw, 0), PJI_UNKNOWN_HARDWARE);
}

// The built-in driver is the one its library sets (the simulated cable's
// here): the server starts it on its first call and names the devices of
// any driver from the device data alone.
TEST_F(Server, TheBuiltinDriverIsTheOneItsLibrarySets)
{
    EnvOverride env("BRENMOR_SIM_CHAIN", "");
    // The call returns what was set before, which is kept here to be put back at the end.
    auto simulated = pji_server_set_builtin_driver(
        []() -> std::unique_ptr<PJI_CABLE_DRIVER> { return std::make_unique<LOOP_DRIVER>(); });
    ASSERT_TRUE(simulated);
    // The server may have started with the earlier driver, so it is started over to take up the
    // new one.
    pji_sim_reset();
    PJI_HARDWARE hw{};
    ASSERT_EQ(pji_find_hardware(1u, &hw, 0), PJI_NO_ERROR);
    EXPECT_STREQ(hw.hw_name, "LoopCable");
    EXPECT_EQ(read_chain(hw.chain), (std::vector<RECORD>{{0x008001BB, 10, "OLV74"}}));
    // The setting is global to the test program, so without this later tests would meet LoopCable
    // in place of the simulated cables.
    pji_server_set_builtin_driver(std::move(simulated));
    pji_sim_reset();
    EXPECT_EQ(pji_find_hardware(1u, &hw, 0), PJI_UNKNOWN_HARDWARE);  // no chain file: no simulated cable
}

}  // namespace
