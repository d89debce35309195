// The simulated TAP controllers against IEEE 1149.1, and handle-level scans
// against the same scans clocked as raw sequences.
#include "jtag_sim.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <string>
#include <vector>

namespace {

using S = PJI_TAP_STATE;

// The TAP controller's state diagram of IEEE 1149.1, written out here:
// {state, next with TMS 0, next with TMS 1}.
struct EDGE {
    S state, tms0, tms1;
};
// Each of the sixteen states has one row. diagram_next takes the first match, so a second row for
// a state would be ignored and a dropped one reported as a failure.
const EDGE k_diagram[] = {
    {S::TEST_LOGIC_RESET, S::RUN_TEST_IDLE, S::TEST_LOGIC_RESET},
    {S::RUN_TEST_IDLE, S::RUN_TEST_IDLE, S::SELECT_DR},
    {S::SELECT_DR, S::CAPTURE_DR, S::SELECT_IR},
    {S::CAPTURE_DR, S::SHIFT_DR, S::EXIT1_DR},
    {S::SHIFT_DR, S::SHIFT_DR, S::EXIT1_DR},
    {S::EXIT1_DR, S::PAUSE_DR, S::UPDATE_DR},
    {S::PAUSE_DR, S::PAUSE_DR, S::EXIT2_DR},
    {S::EXIT2_DR, S::SHIFT_DR, S::UPDATE_DR},
    {S::UPDATE_DR, S::RUN_TEST_IDLE, S::SELECT_DR},
    {S::SELECT_IR, S::CAPTURE_IR, S::TEST_LOGIC_RESET},
    {S::CAPTURE_IR, S::SHIFT_IR, S::EXIT1_IR},
    {S::SHIFT_IR, S::SHIFT_IR, S::EXIT1_IR},
    {S::EXIT1_IR, S::PAUSE_IR, S::UPDATE_IR},
    {S::PAUSE_IR, S::PAUSE_IR, S::EXIT2_IR},
    {S::EXIT2_IR, S::SHIFT_IR, S::UPDATE_IR},
    {S::UPDATE_IR, S::RUN_TEST_IDLE, S::SELECT_DR},
};

S diagram_next(S s, bool tms)
{
    for (const EDGE& e : k_diagram)
        if (e.state == s) return tms ? e.tms1 : e.tms0;
    // ADD_FAILURE records the failure but does not leave the function, so a state must still be
    // returned. Returning s adds nothing to the path search, which has already marked s as seen.
    ADD_FAILURE() << "state missing from the diagram";
    return s;
}

// TMS bits from Test-Logic-Reset to a state, found on the diagram.
std::vector<bool> tms_path_from_reset(S target)
{
    // Breadth-first search, so the path found is a shortest one. Shift-DR gives the bits 0, 1, 0,
    // 0: Run-Test/Idle, Select-DR, Capture-DR, Shift-DR. Test-Logic-Reset itself gives an empty
    // path.
    std::deque<std::pair<S, std::vector<bool>>> queue{{S::TEST_LOGIC_RESET, {}}};
    std::vector<S> seen{S::TEST_LOGIC_RESET};
    while (!queue.empty()) {
        auto [s, bits] = queue.front();
        queue.pop_front();
        if (s == target) return bits;
        for (bool tms : {false, true}) {
            S n = diagram_next(s, tms);
            // States are marked when they are queued, so each one is queued once, with the first
            // path that reached it. This also drops the self-loops, without which the search would
            // not end for a target it cannot reach.
            if (std::find(seen.begin(), seen.end(), n) != seen.end()) continue;
            seen.push_back(n);
            auto more = bits;
            more.push_back(tms);
            queue.push_back({n, more});
        }
    }
    // An unreachable target yields the same empty path as Test-Logic-Reset; the ASSERT on the
    // start state in the transition test tells the two apart.
    return {};
}

// Bit i goes to byte i / 8 at weight 1 << (i % 8), so the first clock is the lowest bit of byte 0.
// The size is rounded up plus one spare byte: 9 bits take 3 bytes, and an empty sequence still has
// a buffer to point at.
std::vector<std::uint8_t> pack(const std::vector<bool>& bits)
{
    std::vector<std::uint8_t> out((bits.size() + 7) / 8 + 1, 0);
    for (std::size_t i = 0; i < bits.size(); ++i)
        if (bits[i]) out[i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
    return out;
}

// Reads the bit order that pack writes. The index is not checked, so it must stay below eight
// times the number of bytes.
bool bit(const std::vector<std::uint8_t>& bytes, std::size_t i)
{
    return (bytes[i / 8] >> (i % 8)) & 1u;
}

// Loading a chain takes no simulator handle, so the tests share one simulator per process; the
// reset on both sides keeps a test from depending on the one before.
class SimChain : public ::testing::Test {
protected:
    void SetUp() override { pji_sim_reset(); }
    void TearDown() override { pji_sim_reset(); }

    // Uses EXPECT because googletest's ASSERT macros only work in functions returning void. A
    // failed load therefore still goes on to the hardware lookup, and the caller continues with
    // whatever chain that gives.
    PJI_CHAIN* load(const std::string& text, int cable = 1)
    {
        std::string error;
        EXPECT_TRUE(pji_sim_load_chain_text(text, "test", &error)) << error;
        PJI_HARDWARE hw{};
        EXPECT_EQ(pji_find_hardware(static_cast<std::uint32_t>(cable), &hw, 0), PJI_NO_ERROR);
        return hw.chain;
    }

    PJI_SIM_DEVICE_STATE state(PJI_CHAIN* chain, std::uint32_t position)
    {
        PJI_SIM_DEVICE_STATE s;
        EXPECT_EQ(pji_sim_get_device_state(chain, position, &s), PJI_NO_ERROR);
        return s;
    }

    // Clocks TMS bits (TDI 0) and returns TDO.
    std::vector<std::uint8_t> clock(PJI_OPEN* open, const std::vector<bool>& tms, const std::vector<bool>& tdi = {})
    {
        std::vector<std::uint8_t> tdo((tms.size() + 7) / 8 + 1, 0);
        std::vector<bool> in = tdi;
        // Fills the missing TDI bits with 0, so callers pass only the leading bits that matter. A
        // tdi longer than tms would be cut to the number of clocks.
        in.resize(tms.size(), false);
        // The packed vectors are temporaries that live until the end of this full expression,
        // which keeps their data() pointers valid for the whole call.
        EXPECT_EQ(pji_any_sequence(open, static_cast<std::uint32_t>(tms.size()), pack(in).data(), pack(tms).data(),
                                   tdo.data()),
                  PJI_NO_ERROR);
        return tdo;
    }
};

TEST_F(SimChain, EveryTransitionOfTheStateDiagram)
{
    // Two devices, because TMS is common to the chain: the last check in the inner loop requires
    // the second controller to have moved with the first.
    PJI_CHAIN* chain = load("cable T 0\ndevice OLV74\ndevice HPS_N26\n");
    PJI_OPEN* open = nullptr;
    ASSERT_EQ(pji_open_entire_device_chain(chain, &open, PJI_CHAIN_TYPE_JTAG, "test"), PJI_NO_ERROR);
    for (const EDGE& e : k_diagram) {
        for (bool tms : {false, true}) {
            // Five is the longest way back. From Shift-DR, TMS 1 leads through Exit1-DR,
            // Update-DR, Select-DR and Select-IR to Test-Logic-Reset. Starting each case with it
            // makes the case independent of where the previous one ended.
            std::vector<bool> bits(5, true);  // to Test-Logic-Reset from anywhere
            for (bool b : tms_path_from_reset(e.state)) bits.push_back(b);
            clock(open, bits);
            // Confirms the start state before the transition is tried; otherwise a wrong path
            // would show up as a wrong edge of the diagram.
            ASSERT_EQ(state(chain, 0).tap_state, e.state);
            clock(open, {tms});
            EXPECT_EQ(state(chain, 0).tap_state, tms ? e.tms1 : e.tms0)
                << "from state " << static_cast<int>(e.state) << " with TMS " << tms;
            EXPECT_EQ(state(chain, 1).tap_state, state(chain, 0).tap_state);
        }
        // Five TMS-1 clocks reach Test-Logic-Reset from this state.
        std::vector<bool> bits(5, true);
        for (bool b : tms_path_from_reset(e.state)) bits.push_back(b);
        clock(open, bits);
        clock(open, std::vector<bool>(5, true));
        EXPECT_EQ(state(chain, 0).tap_state, S::TEST_LOGIC_RESET);
    }
}

TEST_F(SimChain, CaptureBypassAndIdcodeAfterReset)
{
    PJI_CHAIN* chain = load("cable T 0\ndevice OLV74\n");
    PJI_OPEN* open = nullptr;
    ASSERT_EQ(pji_open_entire_device_chain(chain, &open, PJI_CHAIN_TYPE_JTAG, "test"), PJI_NO_ERROR);
    // A snapshot taken before any scan. Only ir_length and idcode are used from it; values that
    // change with the scans are fetched again with state().
    const PJI_SIM_DEVICE_STATE d = state(chain, 0);

    // IDCODE is selected after reset: Shift-DR shows the IDCODE, LSB first.
    std::vector<bool> tms = {true, true, true, true, true, false, true, false, false};
    // The ninth clock enters Shift-DR, so index 9 is the first clock made in that state and
    // carries bit 0 of the register on TDO.
    const std::size_t start = tms.size();
    tms.resize(start + 32, false);
    std::vector<std::uint8_t> tdo = clock(open, tms);
    std::uint32_t id = 0;
    // The bit is widened to 32 unsigned bits before the shift, so that bit 31 does not land in the
    // sign bit of an int.
    for (int i = 0; i < 32; ++i) id |= std::uint32_t{bit(tdo, start + i)} << i;
    EXPECT_EQ(id, 0x008001BBu);
    EXPECT_EQ(d.idcode, 0x008001BBu);

    // The instruction register captures binary 01 (bit 0 is 1, bit 1 is 0).
    tms = {true, true, true, true, true, false, true, true, false, false};
    // Ten here: five clocks to reset, one to Run-Test/Idle, then Select-DR, Select-IR, Capture-IR
    // and Shift-IR.
    const std::size_t ir_start = tms.size();
    // TMS is 1 on the last bit only, since the clock that leaves for Exit1-IR still shifts.
    // Raising it after the last bit would shift one bit too many. The two clocks that follow pass
    // Update-IR, where the instruction takes effect, and end in Run-Test/Idle.
    for (std::uint32_t i = 0; i < d.ir_length; ++i) tms.push_back(i + 1 == d.ir_length);  // BYPASS in
    tms.push_back(true);
    tms.push_back(false);
    // TDI is 1 exactly during the ir_length shift clocks, because the all-ones instruction is
    // BYPASS; clock() fills the remaining two bits with 0.
    tdo = clock(open, tms, [&] {
        std::vector<bool> tdi(ir_start, false);
        tdi.resize(ir_start + d.ir_length, true);
        return tdi;
    }());
    EXPECT_TRUE(bit(tdo, ir_start));
    EXPECT_FALSE(bit(tdo, ir_start + 1));
    EXPECT_EQ(state(chain, 0).instruction, (1u << d.ir_length) - 1);

    // BYPASS is one bit: a 1 shifted in comes out one clock later.
    tms = {true, false, false};
    // The move starts from Run-Test/Idle, where the instruction scan ended. Going through
    // Test-Logic-Reset again would replace BYPASS with IDCODE.
    const std::size_t dr_start = tms.size();
    tms.resize(dr_start + 8, false);
    std::vector<bool> tdi(dr_start, false);
    tdi.push_back(true);
    tdo = clock(open, tms, tdi);
    // The bypass register captures 0, so that 0 comes out first, then the 1 shifted in, then the 0
    // that followed it.
    EXPECT_FALSE(bit(tdo, dr_start));
    EXPECT_TRUE(bit(tdo, dr_start + 1));
    EXPECT_FALSE(bit(tdo, dr_start + 2));
    EXPECT_EQ(state(chain, 0).dr_length, 1u);
}

// ---------------------------------------------------------------------------
// Handle-level scans against raw sequences.

struct DEV {
    std::string line;
    // Must agree with the simulator's length for this line, since the test lays out the raw
    // instruction stream from it.
    std::uint32_t ir_length;
    bool defined;  // a device without IDCODE that the test defines
};
const DEV k_devices[] = {
    {"device OLV74", 10, false},
    {"device HPS_N26", 4, false},
    {"dummy", 1, true},
    {"device TEV7A18", 10, false},
};

std::vector<bool> bits_of(const std::vector<std::uint8_t>& bytes, std::size_t n)
{
    std::vector<bool> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = bit(bytes, i);
    return out;
}

std::vector<bool> bits_of(std::uint64_t v, std::size_t n)
{
    std::vector<bool> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = (v >> i) & 1u;
    return out;
}

// Both chains must list the same devices in the same order, as they are compared position by
// position. A failing ASSERT leaves only this helper, and the calling test goes on.
void expect_same_state(PJI_CHAIN* a, PJI_CHAIN* b, std::size_t n, const std::string& where)
{
    for (std::uint32_t p = 0; p < n; ++p) {
        PJI_SIM_DEVICE_STATE x, y;
        ASSERT_EQ(pji_sim_get_device_state(a, p, &x), PJI_NO_ERROR);
        ASSERT_EQ(pji_sim_get_device_state(b, p, &y), PJI_NO_ERROR);
        EXPECT_EQ(x.tap_state, y.tap_state) << where << " position " << p;
        EXPECT_EQ(x.instruction, y.instruction) << where << " position " << p;
        EXPECT_EQ(x.ir_shift, y.ir_shift) << where << " position " << p;
        EXPECT_EQ(x.dr_length, y.dr_length) << where << " position " << p;
        EXPECT_EQ(x.dr_shift, y.dr_shift) << where << " position " << p;
    }
}

TEST_F(SimChain, HandleScansEqualRawSequences)
{
    // The fixed seed gives the same chains and scans on every run, so the trial and step named in
    // a failure are enough to find it again.
    std::mt19937 random(1149);
    for (int trial = 0; trial < 40; ++trial) {
        const std::size_t n = 1 + random() % 5;
        std::vector<DEV> devices;
        std::string text = "cable A 0\n";
        for (std::size_t i = 0; i < n; ++i) devices.push_back(k_devices[random() % std::size(k_devices)]);
        for (const DEV& d : devices) text += d.line + "\n";
        // The copy starts at the newline that ends the cable line, so appending it to "cable B 1"
        // completes that line and repeats the device list for the second cable.
        std::string copy = text.substr(text.find('\n'));
        text += "cable B 1" + copy;
        PJI_CHAIN* a = load(text, 1);
        PJI_HARDWARE hb{};
        ASSERT_EQ(pji_find_hardware("B", &hb, 0), PJI_NO_ERROR);
        PJI_CHAIN* b = hb.chain;
        for (std::uint32_t p = 0; p < n; ++p) {
            // Definitions go to chain A only, where devices are addressed by handle; chain B is
            // driven purely as raw bits.
            if (!devices[p].defined) continue;
            PJI_DEVICE def{0, 0, devices[p].ir_length, 0, "DUMMY"};
            ASSERT_EQ(pji_define_device(a, p, &def), PJI_NO_ERROR);
        }
        ASSERT_EQ(pji_scan_device_chain(a), PJI_NO_ERROR);  // the definitions stay
        ASSERT_EQ(pji_scan_device_chain(b), PJI_NO_ERROR);
        std::vector<PJI_OPEN*> opens(n);
        for (std::uint32_t p = 0; p < n; ++p)
            ASSERT_EQ(pji_open_device(a, p, &opens[p], nullptr, 0, "test"), PJI_NO_ERROR);
        PJI_OPEN* raw = nullptr;
        ASSERT_EQ(pji_open_entire_device_chain(b, &raw, PJI_CHAIN_TYPE_JTAG, "test"), PJI_NO_ERROR);
        // Both chains must agree before the first step, otherwise later differences could not be
        // blamed on the scans.
        expect_same_state(a, b, n, "after the chain scan");

        for (int step = 0; step < 6; ++step) {
            const std::string where = "trial " + std::to_string(trial) + " step " + std::to_string(step);
            // Targets: one or two positions.
            std::vector<std::uint32_t> targets{static_cast<std::uint32_t>(random() % n)};
            if (n > 1 && random() % 2) {
                std::uint32_t t2 = static_cast<std::uint32_t>(random() % n);
                // Drawing the same position twice leaves a single target. Handles, lengths, data
                // and offsets all share the index k into this list.
                if (t2 != targets[0]) targets.push_back(t2);
            }
            std::sort(targets.begin(), targets.end());
            auto is_target = [&](std::uint32_t p) {
                return std::find(targets.begin(), targets.end(), p) != targets.end();
            };
            // Instruction and data scans alternate, so each data scan runs with instructions
            // loaded by the step before.
            const bool ir = step % 2 == 0;
            std::vector<bool> stream;  // TDI of the scan, TDO side first
            std::vector<std::uint64_t> values(targets.size());
            std::vector<std::uint32_t> lengths(targets.size());
            std::vector<std::vector<std::uint8_t>> data(targets.size());
            std::vector<std::size_t> offsets(targets.size());
            for (std::size_t k = 0; k < targets.size(); ++k) {
                // Data lengths run from 1 to 150 bits whatever the selected register's own length
                // is, which covers scans within one 64-bit word and across several.
                lengths[k] = ir ? devices[targets[k]].ir_length : 1 + random() % 150;
                data[k].resize((lengths[k] + 7) / 8 + 1);
                for (auto& byte : data[k]) byte = static_cast<std::uint8_t>(random());
                if (ir) values[k] = random() & ((1ull << lengths[k]) - 1);
            }
            // The first bit shifted in travels furthest, so the highest position comes first. With
            // instruction lengths 10 and 4 at positions 0 and 1, position 1 has offset 0 and
            // position 0 has offset 4. The test p-- > 0 lets the unsigned counter stop after 0.
            for (std::uint32_t p = static_cast<std::uint32_t>(n); p-- > 0;) {
                if (is_target(p)) {
                    const std::size_t k = std::find(targets.begin(), targets.end(), p) - targets.begin();
                    offsets[k] = stream.size();
                    for (bool v : ir ? bits_of(values[k], lengths[k]) : bits_of(data[k], lengths[k]))
                        stream.push_back(v);
                } else {
                    // A device that is not a target gets all ones in an instruction scan, which is
                    // BYPASS, and a single 0 in a data scan, the width of the bypass register.
                    for (std::uint32_t i = 0; i < (ir ? devices[p].ir_length : 1); ++i) stream.push_back(ir);
                }
            }
            // Handle level on A.
            std::vector<PJI_OPEN*> handles;
            for (std::uint32_t t : targets) handles.push_back(opens[t]);
            std::vector<std::vector<bool>> captured(targets.size());
            if (ir) {
                std::vector<std::uint32_t> in(values.begin(), values.end()), caps(targets.size());
                ASSERT_EQ(pji_access_ir_multiple(static_cast<std::uint32_t>(targets.size()), handles.data(), in.data(),
                                                 caps.data()),
                          PJI_NO_ERROR);
                for (std::size_t k = 0; k < targets.size(); ++k) captured[k] = bits_of(caps[k], lengths[k]);
            } else {
                // The zeros and the full lengths are each passed twice, for the written and for
                // the read range, so both cover the whole scan.
                std::vector<std::uint32_t> zero(targets.size(), 0);
                std::vector<const std::uint8_t*> w;
                std::vector<std::vector<std::uint8_t>> reads(targets.size());
                std::vector<std::uint8_t*> r;
                for (std::size_t k = 0; k < targets.size(); ++k) {
                    w.push_back(data[k].data());
                    reads[k].assign(data[k].size(), 0);
                    r.push_back(reads[k].data());
                }
                ASSERT_EQ(pji_access_dr_multiple(static_cast<std::uint32_t>(targets.size()), PJI_DR_NOW, handles.data(),
                                                 lengths.data(), zero.data(), lengths.data(), w.data(), zero.data(),
                                                 lengths.data(), r.data()),
                          PJI_NO_ERROR);
                for (std::size_t k = 0; k < targets.size(); ++k) captured[k] = bits_of(reads[k], lengths[k]);
            }
            // The same as one raw sequence on B, from Run-Test/Idle.
            std::vector<bool> tms =
                ir ? std::vector<bool>{true, true, false, false} : std::vector<bool>{true, false, false};
            // Four clocks lead to Shift-IR and three to Shift-DR. Offsets in the stream count from
            // here, for TDI and TDO alike.
            const std::size_t start = tms.size();
            std::vector<bool> tdi(start, false);
            for (std::size_t i = 0; i < stream.size(); ++i) {
                tms.push_back(i + 1 == stream.size());
                tdi.push_back(stream[i]);
            }
            // Update, then Run-Test/Idle, which is where the next step's sequence expects to
            // begin.
            tms.push_back(true);
            tms.push_back(false);
            const std::vector<std::uint8_t> tdo = clock(raw, tms, tdi);
            for (std::size_t k = 0; k < targets.size(); ++k)
                for (std::uint32_t i = 0; i < lengths[k]; ++i)
                    ASSERT_EQ(captured[k][i], bit(tdo, start + offsets[k] + i)) << where << " bit " << i;
            // Matching TDO alone would not show a different final state, so the controllers,
            // instructions and shift registers are compared too.
            expect_same_state(a, b, n, where);
        }
    }
}

}  // namespace

namespace {

// A data register that keeps what is shifted into it and shows it again at
// the next capture.
class KEEPING_REGISTER : public PJI_SIM_DATA_REGISTER {
public:
    // Rounds up to whole 64-bit words: 70001 bits take 1094. They start at zero, which is what the
    // first scan is expected to read.
    explicit KEEPING_REGISTER(std::uint32_t bits) : m_bits(bits), m_words((bits + 63) / 64, 0) {}
    std::uint32_t length() const override { return m_bits; }
    // The caller's buffer must hold as many words as m_words, because whole words are copied in
    // both directions.
    void capture(std::uint64_t* bits) override { std::copy(m_words.begin(), m_words.end(), bits); }
    void update(const std::uint64_t* bits) override { std::copy(bits, bits + m_words.size(), m_words.begin()); }

private:
    std::uint32_t m_bits;
    std::vector<std::uint64_t> m_words;
};

}  // namespace

// Long data registers between devices in bypass, on and off word lengths:
// each scan reads back exactly the bits of the scan before and leaves the
// bypass bits out.
TEST_F(SimChain, LongRegisterScansReadBackThePreviousScan)
{
    constexpr std::uint32_t CODE = 0x002;
    for (const std::uint32_t length : {4096u, 5000u, 70001u}) {
        SCOPED_TRACE(length);
        // SetUp runs once per test, not once per length, so the loop resets the simulator itself.
        pji_sim_reset();
        PJI_CHAIN* chain = load("cable USB-Fennick USB-0\ndevice OLV74\ndevice TEV7A18\ndevice HPS_N26\n");
        ASSERT_EQ(pji_scan_device_chain(chain), PJI_NO_ERROR);
        // Position 1 is the middle device, so there is a bypass bit on either side of the long
        // register that must not appear in the data read.
        ASSERT_EQ(pji_sim_set_data_register(chain, 1, CODE, std::make_shared<KEEPING_REGISTER>(length)), PJI_NO_ERROR);
        PJI_OPEN* open = nullptr;
        const PJI_CLAIM claim{0, CODE};
        ASSERT_EQ(pji_open_device(chain, 1, &open, &claim, 1, "test"), PJI_NO_ERROR);
        ASSERT_EQ(pji_lock(open, 10000, 1), PJI_NO_ERROR);
        ASSERT_EQ(pji_access_ir(open, CODE, nullptr, 0), PJI_NO_ERROR);
        std::mt19937 random(length);
        const std::size_t bytes = (length + 7) / 8;
        std::vector<std::uint8_t> previous(bytes, 0);
        for (int scan = 0; scan < 3; ++scan) {
            // The output is prefilled with a nonzero pattern; bytes the call failed to write would
            // otherwise pass for the zeros expected from the first scan.
            std::vector<std::uint8_t> in(bytes), out(bytes, 0xA5);
            for (auto& b : in) b = static_cast<std::uint8_t>(random());
            // Clears the bits past the end of the scan: 70001 % 8 is 1, so the last byte keeps bit
            // 0. The lengths 4096 and 5000 fill their last byte, and a remainder of 0 would make
            // the mask 0 and wipe it.
            if (length % 8 != 0) in.back() &= static_cast<std::uint8_t>((1u << (length % 8)) - 1);
            ASSERT_EQ(pji_access_dr(open, length, PJI_DR_NOW, 0, length, in.data(), 0, length, out.data()),
                      PJI_NO_ERROR);
            for (std::uint32_t i = 0; i < length; ++i) ASSERT_EQ(bit(out, i), bit(previous, i)) << "bit " << i;
            // The register now holds this scan's input, so the next scan must return it.
            previous = in;
        }
        pji_unlock(open);
        pji_close_device(open);
    }
}
