// The scan layer and the algorithm base against the simulated chain.
#include "pgme_msg.h"
#include "pgme_test_fixture.h"
#include "pgmio_pcf_info_export.h"

using PGME_TEST::EngineTest;
using PGME_TEST::TEST_ALGORITHM;

namespace {

// The value fits the 10-bit instruction register used here. open() claims it by default, so a test
// that loads it already holds the claim.
constexpr uint32_t k_user_code = 0x0A5;  // an instruction of the test registers
const char* const k_one = "cable USB-Fennick USB-0\ndevice ORB140\n";
// The IDCODE scans use devices whose instruction codes agree between the
// device model and the simulated cable.
const char* const k_three = "cable USB-Fennick USB-0\ndevice ORB140\ndevice TEV3A36\ndevice ORB140\n";

// A 10-bit data register that captures the given values in turn.
class SEQUENCE_REGISTER : public PJI_SIM_DATA_REGISTER {
public:
    // The list must hold at least one value, because capture() takes an index modulo its size.
    explicit SEQUENCE_REGISTER(std::vector<uint64_t> values) : m_values(std::move(values)) {}
    uint32_t length() const override { return 10; }
    // Each capture moves on by one value and wraps at the end, so a one-value list answers the
    // same on every scan.
    void capture(uint64_t* bits) override { bits[0] = m_values[m_next++ % m_values.size()]; }
    // Only the low 10 bits are recorded, to match length(); anything above them in the word is not
    // part of the register.
    void update(const uint64_t* bits) override { updates.push_back(bits[0] & 0x3FF); }
    std::vector<uint64_t> updates;

private:
    std::vector<uint64_t> m_values;
    size_t m_next = 0;
};

// Gives the scan tests a handle on a simulated device and, where wanted, a data register whose
// captures and updates the test controls.
class Scans : public EngineTest {
protected:
    // Opens one device with a claim per listed instruction; an empty list opens it without claims.
    // A failed open is recorded by a non-fatal check, so the caller can still receive null.
    PJI_OPEN* open(PJI_CHAIN* chain, uint32_t position, std::vector<uint32_t> claims = {k_user_code})
    {
        std::vector<PJI_CLAIM> c;
        for (uint32_t v : claims) c.push_back({0, v});
        PJI_OPEN* handle = nullptr;
        EXPECT_EQ(pji_open_device(chain, position, &handle, c.data(), static_cast<uint32_t>(c.size()), "test"),
                  PJI_NO_ERROR);
        return handle;
    }

    // One active device on the cable whose test register the instruction
    // k_user_code selects (loaded); its handle, null on a failure.
    PJI_OPEN* one_device_with(std::shared_ptr<SEQUENCE_REGISTER> reg)
    {
        // The register is attached before the instruction is loaded, and the mask marks the single
        // element active before load_ir runs. The tests can then scan data at once, without
        // selecting an instruction themselves.
        PJI_CHAIN* chain = load(k_one);
        add("ORB140", 1);
        PJI_OPEN* h = open(chain, 0);
        if (pji_sim_set_data_register(chain, 0, k_user_code, std::move(reg)) != PJI_NO_ERROR) return nullptr;
        m_jtag = std::make_unique<PGME_JTAG_CHAIN>(m_chain);
        m_mask[0].set(0, true);
        m_jtag->set_mask(m_mask);
        // Instruction bytes go low byte first: 0x0A5 becomes A5 00, of which load_ir takes 10
        // bits.
        const uint8_t code[2] = {k_user_code & 0xFF, k_user_code >> 8};
        return m_jtag->load_ir(10, code, 0, h, 0) ? h : nullptr;
    }

    // Held by the fixture because one_device_with() returns only the handle, while the test goes
    // on scanning through this object and the mask below.
    std::unique_ptr<PGME_JTAG_CHAIN> m_jtag;
    PGME_ALG_OP_MASK m_mask[1];
};

// Sends the same 20 bits twice, first in pieces of at most 8 bits and then whole (piece size 0),
// and compares the library calls made for each.
TEST_F(Scans, DataWrittenInPieces)
{
    PJI_CHAIN* chain = load(k_one);
    add("ORB140", 1);
    PJI_OPEN* h = open(chain, 0);
    PGME_JTAG_CHAIN jtag(m_chain);
    const uint8_t data[3] = {0x12, 0x34, 0x05};
    pji_sim_enable_call_log(true);
    ASSERT_TRUE(jtag.load_dr(20, data, 0, h, 0, 8));
    ASSERT_TRUE(jtag.load_dr(20, data, 0, h, 0, 0));
    const auto lines = calls("pji_access_dr_multiple");
    ASSERT_EQ(lines.size(), 4u);
    // 20 bits in pieces of 8 give 8 + 8 + 4. Flag 0x20 is on each piece but the last and 0x40 on
    // each but the first, so the middle one has both (0x60) and the unsplit scan neither.
    const char* flags[] = {"0x20", "0x60", "0x40", "0x0"};
    const char* lengths[] = {"[8]", "[8]", "[4]", "[20]"};
    const char* bytes[] = {"[12]", "[34]", "[05]", "[123405]"};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(arg(lines[i], 1), flags[i]) << lines[i];
        EXPECT_EQ(arg(lines[i], 3), lengths[i]) << lines[i];
        EXPECT_EQ(arg(lines[i], 6), bytes[i]) << lines[i];
    }
    EXPECT_TRUE(m_messages.messages().empty()) << m_messages.dump();
}

// Reads a 10-bit register three times and drops the first 2 bits of each step, which leaves
// exactly one byte per step in the output.
TEST_F(Scans, RepeatedReadsDropSkippedBits)
{
    const std::vector<uint64_t> captures = {0x3A5, 0x0F3, 0x2C8};
    PJI_OPEN* h = one_device_with(std::make_shared<SEQUENCE_REGISTER>(captures));
    ASSERT_NE(h, nullptr);
    PGME_JTAG_CHAIN& jtag = *m_jtag;
    uint8_t out[3] = {};
    uint8_t* destinations[1] = {out};
    ASSERT_TRUE(jtag.read_dr_loop(destinations, 10, &h, 3, 2)) << m_messages.dump();
    // The skipped bits are the low ones: 0x3A5 gives 0xE9, 0x0F3 gives 0x3C and 0x2C8 gives 0xB2.
    for (size_t j = 0; j < 3; ++j) EXPECT_EQ(out[j], (captures[j] >> 2) & 0xFF) << j;

    // More skipped bits than bits per step: nothing is scanned.
    pji_sim_enable_call_log(true);
    // Skipping 5 of 4 bits would leave a negative count. The log is switched on just before this
    // call, so its being empty shows that the refusal comes before any library call.
    EXPECT_FALSE(jtag.read_dr_loop(destinations, 4, &h, 1, 5));
    EXPECT_TRUE(pji_sim_call_log().empty());
}

// Checks both the calls made and what the register received, since the extra repeat of the last
// step shows in each of them.
TEST_F(Scans, RepeatedWritesRepeatTheLastStep)
{
    auto reg = std::make_shared<SEQUENCE_REGISTER>(std::vector<uint64_t>{0x2});  // ready at once
    PJI_OPEN* h = one_device_with(reg);
    ASSERT_NE(h, nullptr);
    PGME_JTAG_CHAIN& jtag = *m_jtag;
    // Each 10-bit step takes two bytes, low byte first: 11 01 is 0x111, 22 02 is 0x222 and 33 03
    // is 0x333. The third is not used, as at most two steps are asked for.
    const uint8_t source[6] = {0x11, 0x01, 0x22, 0x02, 0x33, 0x03};
    const uint8_t* sources[1] = {source};
    pji_sim_enable_call_log(true);
    ASSERT_TRUE(jtag.load_dr_loop(sources, 10, &h, 1, 0)) << m_messages.dump();
    auto lines = calls("pji_access_dr_repeat_multiple");
    // One step makes two identical calls, the step itself and its repeat, followed by a single
    // flush.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], lines[1]);
    EXPECT_EQ(arg(lines[0], 1), "0xF");
    EXPECT_EQ(arg(lines[0], 6), "[1101]");
    EXPECT_EQ(arg(lines[0], 14), "30");
    EXPECT_EQ(calls("pji_flush").size(), 1u);

    // This clears only the call log. The register keeps its recorded updates, so the final
    // comparison covers both runs.
    pji_sim_clear_call_log();
    ASSERT_TRUE(jtag.load_dr_loop(sources, 10, &h, 2, 0));
    lines = calls("pji_access_dr_repeat_multiple");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(arg(lines[0], 6), "[1101]");
    EXPECT_EQ(arg(lines[1], 6), "[2202]");
    EXPECT_EQ(arg(lines[2], 6), "[2202]");
    // The first run leaves 0x111 twice. The second adds 0x111 once and 0x222 twice, because only
    // its last step is repeated.
    EXPECT_EQ(reg->updates, (std::vector<uint64_t>{0x111, 0x111, 0x111, 0x222, 0x222}));
}

TEST_F(Scans, InstructionLoadIntoManyDevices)
{
    // More than a hundred active devices take one instruction scan.
    constexpr uint32_t n = 101;
    // The chain text, elements, handles and masks are built with the same index, so entry i of
    // each belongs to the same device.
    std::string text = "cable USB-Fennick USB-0\n";
    for (uint32_t i = 0; i < n; ++i) text += "device ORB140\n";
    PJI_CHAIN* chain = load(text);
    std::vector<PJI_OPEN*> handles;
    std::vector<PGME_ALG_OP_MASK> mask(n);
    std::vector<const PGM_BIT_ARRAY*> instructions;
    for (uint32_t i = 0; i < n; ++i) {
        add("ORB140", 1);
        handles.push_back(open(chain, i));
        mask[i].set(0, true);
    }
    // The pointers refer to instructions owned by the chain elements, so the elements must outlive
    // the load_ir call.
    for (PGM_CHAIN_ELEMENT* e : m_chain) instructions.push_back(&e->instr(PGM_INSTR_IDCODE));
    PGME_JTAG_CHAIN jtag(m_chain);
    jtag.set_mask(mask.data());
    unsigned long captured = 0;
    pji_sim_enable_call_log(true);
    ASSERT_TRUE(jtag.load_ir(instructions, 1, handles.data(), 16, &captured)) << m_messages.dump();
    const auto lines = calls("pji_access_ir_multiple");
    ASSERT_EQ(lines.size(), 1u);
    // The first argument is the device count. A single call with 101 shows that the load is not
    // split into groups.
    EXPECT_EQ(arg(lines[0], 0), "101");
    EXPECT_EQ(calls("pji_run_test_idle").size(), 1u);
    PJI_SIM_DEVICE_STATE last;
    // The last device is the one a wrong count or a split would miss, so its instruction is read
    // back from the simulator and compared over 10 bits.
    ASSERT_EQ(pji_sim_get_device_state(chain, n - 1, &last), PJI_NO_ERROR);
    EXPECT_EQ(last.instruction, m_chain[n - 1]->instr(PGM_INSTR_IDCODE).get_data_in_dword(0, 10));
}

TEST_F(Scans, PaddingAndFailures)
{
    // The cable has one device while the element list has four. Padding is worked out from the
    // elements' instruction lengths alone, so the difference does not matter until the scans
    // below, which use only device 0.
    PJI_CHAIN* chain = load(k_one);
    for (const char* name : {"ORB140", "TEV3A36", "KRN58", "TEV7A18"}) add(name, 1);
    PGME_JTAG_CHAIN jtag(m_chain);
    unsigned a, b, c, d;
    jtag.set_padding(3u);
    jtag.get_padding(a, b, c, d);
    unsigned ir_sum = 0;
    for (size_t i = 0; i < 3; ++i) ir_sum += m_chain[i]->get_device()->ir_length();
    // The four values are the devices after the selected one, their instruction bits, the devices
    // before it and their instruction bits. Index 3 is the last of four, so nothing follows it and
    // three precede it.
    EXPECT_EQ(std::vector<unsigned>({a, b, c, d}), std::vector<unsigned>({0, 0, 3, ir_sum}));
    jtag.set_padding(1u);
    jtag.get_padding(a, b, c, d);
    // With index 1, elements 2 and 3 follow and element 0 precedes, which gives the counts 2 and 1
    // with the matching sums of instruction lengths.
    EXPECT_EQ(std::vector<unsigned>({a, b, c, d}),
              std::vector<unsigned>({2, m_chain[2]->get_device()->ir_length() + m_chain[3]->get_device()->ir_length(),
                                     1, m_chain[0]->get_device()->ir_length()}));
    // Selecting the whole chain leaves no device to pad around, so the values of the previous
    // selection are cleared.
    jtag.set_padding(PGME_ALL_DEVICES);
    jtag.get_padding(a, b, c, d);
    EXPECT_EQ(std::vector<unsigned>({a, b, c, d}), std::vector<unsigned>({0, 0, 0, 0}));

    // A failing read is reported once; what was read before stays.
    PJI_OPEN* h = open(chain, 0, {});
    // The handle was opened without claims, and loading IDCODE through it still succeeds.
    ASSERT_TRUE(jtag.load_ir(m_chain[0]->instr(PGM_INSTR_IDCODE), 0, h, 0));
    PGM_BIT_ARRAY first(32, 0), second(32, 0);
    ASSERT_TRUE(jtag.read_dr(first, false, 0, h, 0));
    const uint32_t idcode = first.get_data_in_dword(0, 32);
    EXPECT_EQ(idcode, 0x002001BBu);
    // The fault hits the next data scan. It must give one message only, and the value read before
    // it must stay as it was.
    pji_sim_inject_fault("pji_access_dr_multiple", 1, PJI_HARDWARE_UNAVAILABLE);
    EXPECT_FALSE(jtag.read_dr(second, false, 0, h, 0));
    EXPECT_EQ(first.get_data_in_dword(0, 32), idcode);
    EXPECT_EQ(ids(), std::vector<unsigned>{209037});

    // Assigning one scan object to another raises an internal error at run time.
    PGM_TEST::expect_internal_error(
        "assignment not allowed", "pgm/pgme/pgme_jtag",
        [&] {
            PGME_JTAG_CHAIN other(m_chain);
            other = jtag;
        },
        "PGME");
}

// ---- Algorithm base ------------------------------------------------------------

TEST_F(EngineTest, ActiveDeviceFlags)
{
    // The algorithm takes family 41 only, so the second element stays inactive with both flag
    // bytes zero although it has operations.
    add("TEV3A36", 0x03);
    add("ORB140", 0x03);
    PGME_JTAG_CHAIN jtag(m_chain);
    TEST_ALGORITHM alg(&m_programmer, &m_chain, nullptr, &jtag, {41});
    PGME_ALG_OP_MASK* flags = alg.op_masks();
    EXPECT_EQ(alg.get_active_count(), 1u);
    EXPECT_EQ(flags[1].bytes[0] | flags[1].bytes[1], 0);

    // The flags are cleared before the call so that the bytes compared afterwards hold only what
    // this call sets.
    flags[0] = PGME_ALG_OP_MASK{};
    EXPECT_TRUE(alg.set_active_device(PGME_ALL_DEVICES, 0x02));
    EXPECT_EQ(flags[0].bytes[0], 0x07);  // bits 0, 1, 2
    EXPECT_EQ(flags[0].bytes[1], 0x0A);  // bits 9 and 11 (bit 7 clear)
    EXPECT_EQ(flags[1].bytes[0] | flags[1].bytes[1], 0);

    flags[0] = PGME_ALG_OP_MASK{};
    // Bit 7 is set beforehand because it chooses the second group of flags: the same operation
    // gives bits 8 and 10 with it, and 9 and 11 without it.
    flags[0].set(7, true);
    EXPECT_TRUE(alg.set_active_device(PGME_ALL_DEVICES, 0x02));
    EXPECT_EQ(flags[0].bytes[1], 0x05);  // bits 8 and 10 (bit 7 set)

    // Selecting another index deselects the element; the result tells whether
    // the index is active.
    EXPECT_FALSE(alg.set_active_device(1, 0xFFFFFFFF));
    EXPECT_FALSE(flags[0].get(0));
    EXPECT_FALSE(flags[0].get(1));
    // The index is stored even though the call returned false, so a false result does not mean
    // that the previous selection is still in force.
    EXPECT_EQ(alg.get_active_index(), 1);
    // Operation 0x01 sets bits 0 and 4, where 0x02 above set bits 0, 1 and 2.
    EXPECT_TRUE(alg.set_active_device(0, 0x01));
    EXPECT_TRUE(flags[0].get(0));
    EXPECT_TRUE(flags[0].get(4));
}

TEST_F(EngineTest, ClaimsPerElement)
{
    // Two elements share family 41 but differ in operation, and the third is of family 2. Counts
    // can therefore differ by operation mask, by family and by the algorithm's name.
    PGM_CHAIN_ELEMENT* program = add("TEV3A36", 0x01);
    PGM_CHAIN_ELEMENT* examine = add("TEV3A36", 0x08);
    PGM_CHAIN_ELEMENT* other = add("ORB140", 0x01);
    PGME_JTAG_CHAIN jtag(m_chain);
    TEST_ALGORITHM cpld(&m_programmer, &m_chain, nullptr, &jtag, {41});
    TEST_ALGORITHM ekp(&m_programmer, &m_chain, nullptr, &jtag, {41}, "EKP");
    TEST_ALGORITHM pfl(&m_programmer, &m_chain, nullptr, &jtag, {41}, "PFL");
    TEST_ALGORITHM qpfl(&m_programmer, &m_chain, nullptr, &jtag, {41}, "QPFL");
    TEST_ALGORITHM sram(&m_programmer, &m_chain, nullptr, &jtag, {2});

    struct CASE {
        TEST_ALGORITHM* alg;
        unsigned op;
        bool qspi;
        unsigned index;
        unsigned expected;
    };
    // An element counts when its mask shares a bit with the one asked for: 0x81 meets 0x01 but not
    // 0x08, so it finds one element, while the full mask finds two. EKP and PFL find none in the
    // same family, because the name decides too.
    const CASE cases[] = {
        {&cpld, 0x81, false, PGME_ALL_DEVICES, 1},
        {&cpld, 0xFFFFFFFF, false, PGME_ALL_DEVICES, 2},
        {&cpld, 0x81, false, 1, 0},
        {&cpld, 0x08, false, 1, 1},
        {&cpld, 0x01, false, 2, 0},
        {&sram, 0x01, false, PGME_ALL_DEVICES, 1},
        {&ekp, 0xFFFFFFFF, false, PGME_ALL_DEVICES, 0},
        {&pfl, 0xFFFFFFFF, false, PGME_ALL_DEVICES, 0},
        {&qpfl, 0x01, true, 0, 1},
    };
    for (const CASE& c : cases)
        EXPECT_EQ(c.alg->n_operations(c.op, c.qspi, false, c.index), c.expected)
            << c.alg->get_name() << " op " << c.op << " index " << c.index;

    // A quad-SPI loader target counts for the loader when it is asked for.
    program->set_qpfl_ip_present(true);
    EXPECT_EQ(qpfl.n_operations(0x01, true, false, 0), 1u);
    EXPECT_EQ(pfl.n_operations(0x01, false, false, 0), 0u);
    // Elements of the unified engine count nothing; 0x800 is never work.
    examine->set_use_unified_engine(true);
    // The full mask found two elements before; moving one to the unified engine leaves one.
    EXPECT_EQ(cpld.n_operations(0xFFFFFFFF, false, false, PGME_ALL_DEVICES), 1u);
    examine->set_use_unified_engine(false);
    examine->set_operation_mask(0x800);
    EXPECT_EQ(cpld.n_operations(0xFFFFFFFF, false, false, 1), 0u);
    // A serial-loader element: without the loader's family it is an
    // ordinary element of its own family; with it, it needs one child.
    other->set_sfl_ip_present(true);
    EXPECT_EQ(sram.n_operations(0x01, false, false, 2), 1u);
    // Family 10 makes this algorithm take the serial-loader element as its own. That element has
    // no child here, so the count stops with an internal error instead of returning zero.
    TEST_ALGORITHM sfl(&m_programmer, &m_chain, nullptr, &jtag, {10}, "SFL");
    PGM_TEST::expect_internal_error(
        "element->get_n_children() == 1", "pgm/pgme/pgme_algorithm", [&] { sfl.n_operations(0x01, false, false, 2); },
        "PGME");
    // The flash-based family: nothing without its family bit.
    add("KLDA06", 0x01);
    EXPECT_EQ(sram.n_operations(0x01, false, false, 3), 0u);
}

// The inactive device sits between two active ones, so chain positions and the order of active
// devices differ throughout the test.
TEST_F(EngineTest, ReadIdcodeOverActiveDevices)
{
    PJI_CHAIN* chain = load(k_three);
    ASSERT_NE(chain, nullptr);
    add("ORB140", 0x01);
    add("TEV3A36", 0x01);
    add("ORB140", 0x01);
    PGME_JTAG_CHAIN jtag(m_chain);
    TEST_ALGORITHM alg(&m_programmer, &m_chain, chain, &jtag, {2});
    ASSERT_TRUE(alg.lock(nullptr, 0)) << m_messages.dump();
    EXPECT_EQ(alg.get_open_count(), 2u);
    pji_sim_enable_call_log(true);
    EXPECT_EQ(alg.read_idcode(PGME_ALL_DEVICES, true, true), 2u) << m_messages.dump();
    EXPECT_EQ(m_chain[0]->vdata().n_bits(), 32u);
    // The inactive device in the middle contributes a single bit, whereas the active ones get room
    // for a 32-bit code.
    EXPECT_EQ(m_chain[1]->vdata().n_bits(), 1u);
    EXPECT_EQ(m_chain[2]->vdata().n_bits(), 32u);
    const auto reads = calls("pji_access_dr_multiple");
    // One scan call serves both active devices, with one length entry for each.
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(arg(reads[0], 0), "2");
    EXPECT_EQ(arg(reads[0], 3), "[32, 32]");
    ASSERT_EQ(m_messages.messages().size(), 2u);
    EXPECT_EQ(m_messages.messages()[0].text, "Device 1 contains JTAG ID code 0x002001BB");
    // Messages number devices by chain position from one, so the second active device, at index 2,
    // is reported as device 3.
    EXPECT_EQ(m_messages.messages()[1].text, "Device 3 contains JTAG ID code 0x002001BB");

    // One device through its own handle.
    m_messages.clear();
    // The second argument controls the message for a code that was read and the third the message
    // for a mismatch. With the second false, a matching device is counted silently.
    EXPECT_EQ(alg.read_idcode(2, false, true), 1u);
    EXPECT_TRUE(m_messages.messages().empty());

    // A mismatch on the first device ends the walk.
    m_chain[0]->set_device(device("ORB140F4"));
    m_messages.clear();
    EXPECT_EQ(alg.read_idcode(PGME_ALL_DEVICES, true, true), 0u);
    ASSERT_EQ(ids(), std::vector<unsigned>{209015});
    EXPECT_NE(m_messages.messages()[0].text.find("Expected JTAG ID code 0x002011BB for device 1, but found JTAG ID "
                                                 "code 0x002001BB"),
              std::string::npos);
    m_messages.clear();
    EXPECT_EQ(alg.read_idcode(PGME_ALL_DEVICES, true, false), 0u);
    EXPECT_TRUE(m_messages.messages().empty());
    m_chain[0]->set_device(device("ORB140"));

    // load_ir leaves the padding as it found it, also after a failure.
    jtag.set_padding(1, 2, 3, 4);
    pji_sim_inject_fault("pji_access_ir_multiple", 1, PJI_BAD_JTAG_CHAIN);
    EXPECT_FALSE(alg.load_ir(PGM_INSTR_IDCODE, 1, nullptr));
    unsigned a, b, c, d;
    jtag.get_padding(a, b, c, d);
    EXPECT_EQ(std::vector<unsigned>({a, b, c, d}), std::vector<unsigned>({1, 2, 3, 4}));
    EXPECT_EQ(ids(), std::vector<unsigned>{209040});
    // The fault applied to one call only, and the same load now succeeds on the same locked
    // algorithm.
    EXPECT_TRUE(alg.load_ir(PGM_INSTR_IDCODE, 0, nullptr));

    // The locked handles of the active devices.
    PJI_OPEN* opens[3] = {};
    EXPECT_TRUE(alg.get_locked_active_opens(opens));
    EXPECT_EQ(opens[0], alg.open_ids()[0]);
    EXPECT_EQ(opens[1], alg.open_ids()[1]);
    EXPECT_TRUE(alg.unlock(true));
    EXPECT_EQ(alg.open_ids(), nullptr);
    // Index 2 is refused although the chain has three elements; only two of them are active.
    PGM_TEST::expect_internal_error(
        "Illegal tap position", "pgm/pgme/pgme_algorithm", [&] { alg.get_index(2); }, "PGME");
}

// ---- Chain comparison and opens -------------------------------------------------

TEST_F(EngineTest, ChainComparison)
{
    PJI_CHAIN* chain = load("cable USB-Fennick USB-0\ndevice TEV3A36\ndevice ORB140\n");
    PGME_JTAG_CHAIN jtag(m_chain);
    // Each call makes a new algorithm over the current chain, so changes to the elements between
    // calls take effect and no state carries over from an earlier comparison.
    auto check = [&](bool report) {
        TEST_ALGORITHM alg(&m_programmer, &m_chain, chain, &jtag, {41});
        return alg.check_device_chain(report);
    };
    // A placeholder in the middle: the third element meets the second record.
    add("TEV3A36", 1);
    add(PGME_DUMMY_PART_NAME, 0);
    PGM_CHAIN_ELEMENT* third = add("ORB140", 1);
    EXPECT_TRUE(check(true)) << m_messages.dump();
    EXPECT_TRUE(m_messages.messages().empty());
    // The element now expects 0x041001BB where the cable has 0x002001BB. The message says device
    // 2, not 3, because the placeholder has no record on the cable and is not counted.
    third->set_device(device("TEV3A36"));
    EXPECT_FALSE(check(true));
    ASSERT_EQ(ids(), std::vector<unsigned>{209015});
    EXPECT_NE(m_messages.messages()[0].text.find("0x041001BB for device 2, but found JTAG ID code 0x002001BB"),
              std::string::npos);
    m_messages.clear();
    EXPECT_FALSE(check(false));
    EXPECT_TRUE(m_messages.messages().empty());
    // An element without operations passes whatever the cable reports.
    third->set_operation_mask(0);
    EXPECT_TRUE(check(true));

    // A failed check refuses the hardware and every open; the chain is
    // unlocked again.
    third->set_operation_mask(1);
    m_messages.clear();
    {
        TEST_ALGORITHM alg(&m_programmer, &m_chain, chain, &jtag, {41});
        EXPECT_FALSE(alg.request_hardware());
        EXPECT_FALSE(alg.lock(nullptr, 0));
        // The refused open is still counted: the count is 1 while its handle is null. Code that
        // walks the handles by this count must therefore expect null entries.
        EXPECT_EQ(alg.get_open_count(), 1u);
        EXPECT_EQ(alg.open_ids()[0], nullptr);
        // The request and the lock each run the comparison again, so the same mismatch is posted
        // twice.
        EXPECT_EQ(ids(), (std::vector<unsigned>{209015, 209015}));
    }
    // Taking the lock directly, after the algorithm is gone, shows that the failed attempts left
    // none behind.
    EXPECT_EQ(pji_lock_chain(chain, 0), PJI_NO_ERROR);
    EXPECT_EQ(pji_unlock_chain(chain), PJI_NO_ERROR);

    // Chain lengths differ: posted whatever report says.
    m_chain.clear();
    m_elements.clear();
    add("TEV3A36", 1);
    for (bool report : {true, false}) {
        m_messages.clear();
        EXPECT_FALSE(check(report));
        ASSERT_EQ(ids(), std::vector<unsigned>{209031});
        EXPECT_EQ(m_messages.messages()[0].text,
                  "Device chain in Chain Description File does not match physical device "
                  "chain -- expected 1 device(s) but found 2 device(s).");
    }
}

TEST_F(EngineTest, ControllerAndSerialConfigurationDevices)
{
    // The flash CPLD of die 975 is the controller in front of a KRDE PROM.
    PJI_CHAIN* chain = load("cable USB-Fennick USB-0\ndevice BRV64\n");
    PGM_CHAIN_ELEMENT* e = add("KRDE128", 1);
    PGME_JTAG_CHAIN jtag(m_chain);
    {
        // A DRESKAN device answering with the controller's IDCODE (not its own) is accepted.
        TEST_ALGORITHM alg(&m_programmer, &m_chain, chain, &jtag, {69});
        EXPECT_TRUE(alg.check_device_chain(true)) << m_messages.dump();
        // With this setting on, the controller's IDCODE is no longer accepted in place of the
        // PROM's. The override lasts only to the end of the block, so the check below runs without
        // it.
        PGM_TEST::SettingOverride revert("PGME_REVERT_DRESKAN_ALGO", "on");
        EXPECT_FALSE(alg.check_device_chain(true));
        EXPECT_EQ(ids(), std::vector<unsigned>{209015});
    }
    // A chain with a serial configuration device is not compared.
    m_messages.clear();
    e->set_device(device("KRDQ64"));
    TEST_ALGORITHM alg(&m_programmer, &m_chain, chain, &jtag, {10});
    pji_sim_enable_call_log(true);
    EXPECT_TRUE(alg.request_hardware());
    // Success alone would not show that the comparison was skipped, so the log is searched for the
    // call that reads the chain.
    EXPECT_TRUE(calls("pji_read_device_chain").empty());
    EXPECT_TRUE(alg.release_hardware());
    EXPECT_TRUE(m_messages.messages().empty()) << m_messages.dump();
}

// A device that gives no IDCODE is accepted if its description allows that. The check then defines
// it to the library, which would otherwise not know its name or instruction length.
TEST_F(EngineTest, DevicesWithoutIdcode)
{
    PJI_CHAIN* chain = load("cable USB-Fennick USB-0\ndevice TEV3A36\ndevice TMB52 idcode=none\n");
    PGME_JTAG_CHAIN jtag(m_chain);
    add("TEV3A36", 1);
    PGM_CHAIN_ELEMENT* second = add("TMB52", 1);
    pji_sim_enable_call_log(true);
    {
        TEST_ALGORITHM alg(&m_programmer, &m_chain, chain, &jtag, {41});
        EXPECT_TRUE(alg.check_device_chain(true)) << m_messages.dump();
    }
    const auto defines = calls("pji_define_device");
    ASSERT_EQ(defines.size(), 1u);
    // Position 1 is the silent device. The first device identified itself, and no definition is
    // sent for it.
    EXPECT_EQ(arg(defines[0], 1), "1");
    uint32_t count = 2;
    PJI_DEVICE records[2] = {};
    ASSERT_EQ(pji_read_device_chain(chain, &count, records, false), PJI_NO_ERROR);
    EXPECT_EQ(records[1].instruction_length, 10u);
    EXPECT_STREQ(records[1].device_name, "TMB52");

    // A device that must have an IDCODE fails.
    ASSERT_TRUE(DIZ_IVOICE_INDEX::add_user_device("NEEDSID", new PGM_JTAG_INFO(10, 0x0ABCD0DD, 0xFFFFFFFF, 1, 3, 0)));
    second->set_device(device("NEEDSID"));
    ASSERT_FALSE(second->get_device()->jtag_info()->allow_none());
    {
        TEST_ALGORITHM alg(&m_programmer, &m_chain, chain, &jtag, {41});
        EXPECT_FALSE(alg.check_device_chain(true));
    }
    ASSERT_EQ(ids(), std::vector<unsigned>{209015});
    EXPECT_NE(m_messages.messages()[0].text.find("0x0ABCD0DD for device 2, but found JTAG ID code 0x00000000"),
              std::string::npos);
}

TEST_F(EngineTest, DeviceHeldByAnotherClient)
{
    PJI_CHAIN* chain = load(k_one);
    add("ORB140", 1);
    PGME_JTAG_CHAIN jtag(m_chain);
    PJI_SIM_FOREIGN_CLIENT other("Lab Monitor");
    PJI_OPEN* theirs = nullptr;
    // The other client claims the same instruction that the algorithm asks for below, and that
    // overlap makes the open fail.
    const PJI_CLAIM claim{0, k_user_code};
    ASSERT_EQ(other.open_device(chain, 0, &theirs, &claim, 1), PJI_NO_ERROR);
    const int claims[] = {static_cast<int>(k_user_code)};
    for (bool quiet : {true, false}) {
        m_messages.clear();
        // The quiet setting suppresses only the message. The lock fails in the same way, with one
        // counted open and a null handle.
        TEST_ALGORITHM alg(&m_programmer, &m_chain, chain, &jtag, {2}, "CPLD", quiet);
        EXPECT_FALSE(alg.lock(claims, 1));
        EXPECT_EQ(alg.open_ids()[0], nullptr);
        EXPECT_EQ(alg.get_open_count(), 1u);
        if (quiet) {
            EXPECT_TRUE(m_messages.messages().empty()) << m_messages.dump();
        } else {
            ASSERT_EQ(ids(), std::vector<unsigned>{209053});
            EXPECT_EQ(m_messages.messages()[0].text, "Unexpected error in JTAG server -- error code 38");
        }
        // Unlocking succeeds after a failed lock too, so a caller can unlock without first
        // checking how far the lock got.
        EXPECT_TRUE(alg.unlock(true));
    }
    other.close_device(theirs);
    // Once released, the same claims open.
    TEST_ALGORITHM alg(&m_programmer, &m_chain, chain, &jtag, {2});
    EXPECT_TRUE(alg.lock(claims, 1)) << m_messages.dump();
    EXPECT_TRUE(alg.unlock(false));
}

TEST_F(EngineTest, SocketAdapterRoad)
{
    // The socket path prepares the adapter from the element's device records
    // and then checks the chain; a failed preparation leaves the chain
    // unlocked.
    for (const char* state : {"one", "empty"}) {
        SCOPED_TRACE(state);
        m_elements.clear();
        m_chain.clear();
        m_messages.clear();
        pji_sim_reset();
        PJI_CHAIN* chain = load(std::string("cable USB-Fennick USB-0 features=0x404 adapter=12 socket=") + state +
                                "\ndevice TEV3A36\n");
        PGM_CHAIN_ELEMENT* e = add("TEV3A36", 1);
        // The record list comes from the device's own programming data. Its size also sets how
        // many messages the empty socket gives, as preparation is tried once per record.
        PGMIO_PCF_FILE_INFO_LIST* records = e->get_device()->get_pcf_info()->get_pcf_file_info("tev3a36");
        ASSERT_NE(records, nullptr);
        e->get_pcf_info()->set_tree(records);
        e->get_pcf_info()->set_mapped_tree(nullptr, static_cast<uint32_t>(records->size()));
        PGME_JTAG_CHAIN jtag(m_chain);
        TEST_ALGORITHM alg(&m_programmer, &m_chain, chain, &jtag, {41});
        const bool one = std::string(state) == "one";
        EXPECT_EQ(alg.request_hardware(), one) << m_messages.dump();
        if (one) {
            EXPECT_TRUE(m_messages.messages().empty()) << m_messages.dump();
            EXPECT_TRUE(alg.release_hardware());
        } else {
            EXPECT_EQ(ids(), std::vector<unsigned>(records->size(), 209050));
        }
        EXPECT_EQ(pji_lock_chain(chain, 0), PJI_NO_ERROR);
        EXPECT_EQ(pji_unlock_chain(chain), PJI_NO_ERROR);
        // The element is detached from the borrowed records before the next pass destroys it.
        e->get_pcf_info()->set_tree(nullptr);
    }
}

TEST_F(EngineTest, EntriesFollowTheChain)
{
    for (int i = 0; i < 3; ++i) add("TEV3A36", 1);
    PGME_JTAG_CHAIN jtag(m_chain);
    TEST_ALGORITHM alg(&m_programmer, &m_chain, nullptr, &jtag, {41});
    // Bit 5 marks the last entry so that its move can be followed: after the middle element is
    // removed it must be found at index 1.
    alg.op_masks()[2] = PGME_ALG_OP_MASK{};
    alg.op_masks()[2].set(5, true);
    // Removal of the second element (1-based index 2).
    m_chain.erase(m_chain.begin() + 1);
    ASSERT_TRUE(alg.shift_device_entries(2, true));
    EXPECT_TRUE(alg.op_masks()[1].get(5));
    // Removal at the old last index fails: it is above the new count.
    m_chain.pop_back();
    // One element is left, so the 1-based index 2 lies outside the chain and nothing is shifted.
    EXPECT_FALSE(alg.shift_device_entries(2, true));
    // Insertion at the front.
    m_chain.insert(m_chain.begin(), m_elements[1].get());
    m_chain.insert(m_chain.begin(), m_elements[1].get());
    ASSERT_TRUE(alg.shift_device_entries(0, false));
    EXPECT_EQ(alg.op_masks()[0].bytes[0] | alg.op_masks()[0].bytes[1], 0);
    // Insertion takes a 0-based index, unlike removal. The new entry 0 is cleared, and the old
    // entry 0 with its active bit moves to 1.
    EXPECT_TRUE(alg.op_masks()[1].get(0));
    EXPECT_FALSE(alg.shift_device_entries(2, false));
}

TEST_F(EngineTest, DataComparisonAndUnknownDevices)
{
    for (int i = 0; i < 3; ++i) add("TEV3A36", 1);
    PGME_JTAG_CHAIN jtag(m_chain);
    TEST_ALGORITHM alg(&m_programmer, &m_chain, nullptr, &jtag, {41});
    uint8_t e0[2] = {1, 2}, e1[2] = {3, 4}, e2[2] = {5, 6};
    uint8_t r0[2] = {1, 9}, r1[2] = {3, 4}, r2[2] = {0, 6};
    uint8_t* expected[] = {e0, e1, e2};
    uint8_t* read[] = {r0, r1, r2};
    // Device 1 differs in its second byte and device 3 in its first. Both are reported, so the
    // comparison goes on after the first mismatch.
    EXPECT_FALSE(alg.compare_device_data(expected, read, 2, false));
    ASSERT_EQ(ids(), (std::vector<unsigned>{209048, 209048}));
    EXPECT_EQ(m_messages.messages()[0].text, "Verify failure on device number 1");
    EXPECT_EQ(m_messages.messages()[1].text, "Verify failure on device number 3");
    m_messages.clear();
    // With only one byte compared, the difference in device 1 is out of range and just device 3
    // fails. The last argument changes the wording from verify to blank check.
    EXPECT_FALSE(alg.compare_device_data(expected, read, 1, true));
    ASSERT_EQ(ids(), std::vector<unsigned>{209048});
    EXPECT_EQ(m_messages.messages()[0].text, "Blank-Check failure on device number 3");
    EXPECT_TRUE(alg.compare_device_data(expected, expected, 2, false));

    const uint8_t ff[3] = {0xFF, 0xFF, 0xFF}, mixed[3] = {0xFF, 0xFE, 0xFF};
    EXPECT_TRUE(PGME_ALGORITHM::all_bytes_ff(ff, 3));
    EXPECT_FALSE(PGME_ALGORITHM::all_bytes_ff(mixed, 3));
    // A zero length has no byte that could differ, so the answer is true and the pointer is not
    // needed.
    EXPECT_TRUE(PGME_ALGORITHM::all_bytes_ff(nullptr, 0));

    // True means that no unknown device is in the chain; one such element among three is enough to
    // turn it false.
    EXPECT_TRUE(alg.check_for_unknown_device());
    bool created = false;
    const DIZ_IVOICE* unknown = DIZ_IVOICE_INDEX::lookup_unknown_device(0x0DEAD0DD, created, true);
    ASSERT_NE(unknown, nullptr);
    ASSERT_EQ(unknown->get_family_type(), 73);
    m_chain[1]->set_device(unknown);
    EXPECT_FALSE(alg.check_for_unknown_device());
}

TEST_F(EngineTest, StubsAndProgress)
{
    add("TEV3A36", 1);
    PGME_JTAG_CHAIN jtag(m_chain);
    TEST_ALGORITHM alg(&m_programmer, &m_chain, nullptr, &jtag, {41});
    const std::string source = "pgm/pgme/pgme_algorithm";
    PGM_TEST::expect_internal_error(
        "virtual function not defined", source, [&] { alg.init(0); }, "PGME");
    PGM_TEST::expect_internal_error(
        "virtual function not defined", source, [&] { alg.configure(0); }, "PGME");
    PGM_TEST::expect_internal_error(
        "virtual function not defined", source, [&] { alg.reserved_op(); }, "PGME");

    // Static, so that the lambda below can reach it without a capture. It is cleared because it
    // outlives a single run of the test.
    static std::vector<uint32_t> reported;
    reported.clear();
    m_programmer.set_progress_func([](uint32_t p) { reported.push_back(p); });
    alg.progress_update(5);  // no total yet: nothing
    EXPECT_TRUE(reported.empty());
    alg.set_total_units(10);
    alg.progress_update(0);
    alg.progress_update(3);
    // Zero starts the count again instead of adding nothing. The next 3 units give 30 percent a
    // second time, and 2 more make 5 of 10, which is 50.
    alg.progress_update(0);
    alg.progress_update(3);  // 30 again: not reported twice
    alg.progress_update(2);
    EXPECT_EQ(reported, (std::vector<uint32_t>{30, 50}));
    // The percentage was already reported as 50, so only the following 100 reaches the callback.
    alg.set_percent_complete(50);
    alg.set_percent_complete(100);
    EXPECT_EQ(reported, (std::vector<uint32_t>{30, 50, 100}));
    // The last reported percentage is kept outside the algorithm object. Left at 100, it would
    // keep a later test from seeing its own report of 100.
    pgme_last_reported_percent = 0;
}

}  // namespace
