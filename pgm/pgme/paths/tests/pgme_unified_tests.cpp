// The unified algorithm over the algorithm engine stand-in and its simulated
// device-manager FPGAs: stages, chain changes, element actions, the custom
// engine and the device-manager queries.
#include <filesystem>
#include <fstream>
#include <regex>

#include "core_threads.h"
#include "jtag_sim_sdm.h"
#include "pgm_test_support.h"
#include "pgmalgo_test.h"
#include "pgme_msg.h"
#include "pgme_test_fixture.h"
#include "pgme_unified_algorithm.h"
#include "pgme_unified_custom_engine.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_security_export.h"
#include "prog_bitassembler.h"

using PGM_TEST::SettingOverride;
using PGM_TEST::TempDir;
using PGME_TEST::EngineTest;

namespace {

// Message ids the tests look up in m_messages. The removal and insertion ids go with texts that
// count devices from 1, whereas the tests index m_chain from 0. ElementActions also expects 21837,
// written there as a plain number.
constexpr unsigned k_remove_id = 20103;
constexpr unsigned k_insert_id = 20104;
constexpr unsigned k_invalid_input_id = 22502;
constexpr unsigned k_processing_error_id = 209004;

// Builds the simulator description that load() takes: one cable line, then n identical device
// lines. For n = 2 the text has three lines, and the devices sit at chain positions 0 and 1.
std::string sdm_chain(int n)
{
    std::string text = "cable USB-Fennick USB-0\n";
    for (int i = 0; i < n; ++i) text += "device SKL94\n";
    return text;
}

// One action as the debug trace shows it: location, key, flags.
struct ACTION {
    // Zero-based chain position at the moment the action ran. After an insertion or removal the
    // same number can mean another element, so compare it with the chain as it stood at that
    // point.
    int location;
    std::string key;
    uint32_t flags;
    bool operator==(const ACTION& o) const { return location == o.location && key == o.key && flags == o.flags; }
};

// GoogleTest finds this operator by argument-dependent lookup when a comparison of action lists
// fails, so it has to stay in the namespace of ACTION. Flags print in hexadecimal to match the
// constants in the expectations; 0x, eight digits and the terminator take 11 of the 16 bytes.
std::ostream& operator<<(std::ostream& out, const ACTION& a)
{
    char flags[16];
    std::snprintf(flags, sizeof flags, "0x%08x", a.flags);
    return out << "{" << a.location << ", " << a.key << ", " << flags << "}";
}

// Recovers the sequence of actions from the captured debug output, keeping the order of the trace.
// Text that does not match the pattern is skipped silently, so if the wording of the trace line
// changes, the result is an empty list and the comparisons fail without any parsing error.
std::vector<ACTION> actions_of(const std::string& trace)
{
    static const std::regex line(
        R"(Device at location (\d+) found unified algo \.\.\. (\S+) \(engine_type = \w+, flags = 0x([0-9a-f]+)\))");
    std::vector<ACTION> out;
    // The pattern leaves the 0x prefix outside the third group, so the digits are converted with
    // base 16 given explicitly. A flag word such as 80000010 needs the unsigned conversion,
    // because it does not fit a signed 32-bit int.
    for (std::sregex_iterator it(trace.begin(), trace.end(), line), end; it != end; ++it)
        out.push_back({std::stoi((*it)[1]), (*it)[2], uint32_t(std::stoul((*it)[3], nullptr, 16))});
    return out;
}

// The removal callback is a plain function with no context argument, so what it sees is kept in
// globals. SetUp empties them, otherwise one test would see the removals of another.
std::vector<PGM_CHAIN_ELEMENT*> g_removed;
std::vector<int32_t> g_removed_positions;
void on_remove(PGM_CHAIN_ELEMENT* element)
{
    // The position has to be read here, while the element still exists. Afterwards the stored
    // pointer serves for address comparison and must not be dereferenced.
    g_removed.push_back(element);
    g_removed_positions.push_back(element->get_position());
}

class Unified : public EngineTest {
protected:
    // The base fixture is set up first, then the state that outlives a test object is cleared: the
    // scripts given to the algorithm library and the removal records.
    void SetUp() override
    {
        EngineTest::SetUp();
        pgmalgo_test_clear();
        g_removed.clear();
        g_removed_positions.clear();
    }
    // A test may have installed its own operation database and scripts. Both are put back before
    // the base fixture goes down, so that the next test does not inherit them.
    void TearDown() override
    {
        pgmalgo_test_set_database_text("");
        pgmalgo_test_clear();
        EngineTest::TearDown();
    }

    // n elements on device-manager FPGAs (the cable shows `devices` of them,
    // n when not given), each with a root file "x.sof" and the mask.
    PJI_CHAIN* sdm(int n, uint32_t mask = 0x1, int devices = 0)
    {
        // With devices left at 0 the cable shows as many devices as there are elements. sdm(2,
        // 0x1, 3) gives two elements on a cable with three devices, which is the state after a
        // configuration has made one more device appear on the chain.
        PJI_CHAIN* chain = load(sdm_chain(devices ? devices : n));
        for (int i = 0; i < n; ++i) add("SKL94", mask)->set_path(FIO_PATH(m_dir.file("x.sof")));
        return chain;
    }

    // Runs a stage over the whole chain with the debug trace on; the actions
    // it shows.
    std::vector<ACTION> run(PGME_UNIFIED_ALGORITHM& algo, PGMALGO_ENGINE_TYPE stage, bool& result,
                            bool* changed = nullptr, unsigned index = PGME_ALL_DEVICES)
    {
        // The list of actions is read from the debug trace on stderr, so the setting must be on
        // before program() starts and the capture has to enclose the call. The outcome of the
        // stage comes back through result, which leaves the return value free for the actions.
        SettingOverride debug("msg_local_debug", 2);
        testing::internal::CaptureStderr();
        result = algo.program(stage, changed, index);
        return actions_of(testing::internal::GetCapturedStderr());
    }

    // The test owns every chain element; a removed one is the bridge's to
    // delete, an added one becomes the test's.
    void release_removed()
    {
        // m_elements holds owning pointers, so a removed element left there would be deleted
        // twice. Releasing leaves an empty slot behind, which does no harm. Call this straight
        // after the run and before the checks, since a failing ASSERT would leave the test early
        // and skip it.
        for (PGM_CHAIN_ELEMENT* gone : g_removed)
            for (auto& owned : m_elements)
                if (owned.get() == gone) (void)owned.release();
    }
    void adopt_added()
    {
        // An element that the run put into m_chain has no owner in m_elements yet and would leak.
        // Elements already owned are recognised by address, so calling this again adds nothing,
        // and an element is not given two owners.
        for (PGM_CHAIN_ELEMENT* e : m_chain) {
            bool known = false;
            for (auto& owned : m_elements) known = known || owned.get() == e;
            if (!known) m_elements.emplace_back(e);
        }
    }
};

constexpr uint32_t k_vab = PGME_UNIFIED_ALGORITHM::FLAG_SUPPORT_VAB;  // SKL94's family supports VAB

// ---- Stages ---------------------------------------------------------------------

TEST_F(Unified, DeferredKeyRunsOnceAfterTheOrdinaryKeysWithTheOredFlags)
{
    // Each line holds a key, the operation mask it answers to, its flags and a name. The element
    // has mask 0x1, so V with 0x02 drops out. A and B run in key order although B is listed first.
    // Y and Z carry bit 31 and are deferred: Z alone runs, with 0x80000000 | 0x80000010 =
    // 0x80000010.
    pgmalgo_test_set_database_text(
        "SKELAN:CONFIG:B 0x01 0x00000000 test\n"
        "SKELAN:CONFIG:A 0x01 0x00000000 test\n"
        "SKELAN:CONFIG:Y 0x01 0x80000000 test\n"
        "SKELAN:CONFIG:Z 0x01 0x80000010 test\n"
        "SKELAN:CONFIG:V 0x02 0x00000000 test\n");
    sdm(1);
    PGME_UNIFIED_ALGORITHM algo(&m_programmer, &m_chain, m_programmer.get_chain_id());
    ASSERT_TRUE(algo.init(PGME_ALL_DEVICES));
    bool ok = false;
    const std::vector<ACTION> got = run(algo, PGMALGO_ENGINE_CONFIG, ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(got, (std::vector<ACTION>{{0, "SKELAN:CONFIG:A", k_vab},
                                        {0, "SKELAN:CONFIG:B", k_vab},
                                        {0, "SKELAN:CONFIG:Z", 0x80000010u | k_vab}}));
    // An action that got its library object marks the element as handled by the unified engine.
    // The two counters then show that the stage closed the objects it opened and terminated them.
    EXPECT_TRUE(m_chain[0]->get_use_unified_engine());
    EXPECT_EQ(pgmalgo_test_open_objects(), 0u);
    EXPECT_EQ(pgmalgo_test_missing_terminates(), 0u);
}

// The result for an element with a deferred key is decided by that key: B fails at both locations
// and the stage still succeeds, because A runs afterwards and succeeds. Two elements are needed to
// see that processing reaches location 1 after a failure at location 0.
TEST_F(Unified, FailedKeyWithSucceedingDeferredKeyLetsTheStageGoOn)
{
    // The deferred key comes first in key order, the failing key second; the
    // third key is skipped after the failure.
    pgmalgo_test_set_database_text(
        "SKELAN:CONFIG:A 0x01 0x80000000 test\n"
        "SKELAN:CONFIG:B 0x01 0x00000000 test\n"
        "SKELAN:CONFIG:C 0x01 0x00000000 test\n");
    sdm(2);
    PGMALGO_SCRIPT fail;
    fail.fail = true;
    pgmalgo_test_set_script("SKELAN:CONFIG:B", fail);
    PGME_UNIFIED_ALGORITHM algo(&m_programmer, &m_chain, m_programmer.get_chain_id());
    ASSERT_TRUE(algo.init(PGME_ALL_DEVICES));
    bool ok = false;
    std::vector<ACTION> got = run(algo, PGMALGO_ENGINE_CONFIG, ok);
    EXPECT_TRUE(ok);
    const uint32_t a = 0x80000000u | k_vab;
    EXPECT_EQ(got, (std::vector<ACTION>{{0, "SKELAN:CONFIG:B", k_vab},
                                        {0, "SKELAN:CONFIG:A", a},
                                        {1, "SKELAN:CONFIG:B", k_vab},
                                        {1, "SKELAN:CONFIG:A", a}}));

    // When the deferred key fails too, the stage stops at the first element.
    pgmalgo_test_set_script("SKELAN:CONFIG:A", fail);
    // The same algorithm object runs the stage again, now with both keys scripted to fail. No
    // action at location 1 may show up, and ok must change from true to false.
    got = run(algo, PGMALGO_ENGINE_CONFIG, ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(got, (std::vector<ACTION>{{0, "SKELAN:CONFIG:B", k_vab}, {0, "SKELAN:CONFIG:A", a}}));
}

// R runs on the third element and reports that a device has gone. The bridge then has to drop the
// element from m_chain and from its own list, tell the callback, and carry on without skipping or
// repeating an element.
TEST_F(Unified, RemovalMirrorsTheChainAndProcessingGoesOnWithTheNextElement)
{
    pgmalgo_test_set_database_text(
        "SKELAN:CONFIG:P 0x01 0x00000000 test\n"
        "SKELAN:CONFIG:R 0x02 0x00000000 test\n");
    sdm(4);
    // Mask 0x3 selects both P (0x01) and R (0x02), so the removal happens in the middle of the
    // chain, after P has already run on the elements at 0, 1 and 2.
    m_chain[2]->set_operation_mask(0x3);
    PGM_CHAIN_ELEMENT* first = m_chain[0];
    PGM_CHAIN_ELEMENT* second = m_chain[1];
    PGM_CHAIN_ELEMENT* third = m_chain[2];
    PGM_CHAIN_ELEMENT* fourth = m_chain[3];
    PGMALGO_SCRIPT remove;
    remove.chain_action = PGMALGO_CHAIN_ACTION::REMOVE;
    pgmalgo_test_set_script("SKELAN:CONFIG:R", remove);
    m_programmer.set_remove_element_callback(on_remove);

    PGME_UNIFIED_ALGORITHM algo(&m_programmer, &m_chain, m_programmer.get_chain_id());
    ASSERT_TRUE(algo.init(PGME_ALL_DEVICES));
    bool ok = false, changed = false;
    const std::vector<ACTION> got = run(algo, PGMALGO_ENGINE_CONFIG, ok, &changed);
    release_removed();
    EXPECT_TRUE(ok);
    EXPECT_TRUE(changed);
    // Location 2 stands for two elements here. R runs on the third element while it is at 2; once
    // the second is gone, the third moves to 1 and the fourth to 2. The closing P at location 2 is
    // therefore the fourth element, not a repeat of the third.
    EXPECT_EQ(got, (std::vector<ACTION>{{0, "SKELAN:CONFIG:P", k_vab},
                                        {1, "SKELAN:CONFIG:P", k_vab},
                                        {2, "SKELAN:CONFIG:P", k_vab},
                                        {2, "SKELAN:CONFIG:R", k_vab},
                                        {2, "SKELAN:CONFIG:P", k_vab}}));
    EXPECT_EQ(m_chain, (std::vector<PGM_CHAIN_ELEMENT*>{first, third, fourth}));
    EXPECT_EQ(g_removed, std::vector<PGM_CHAIN_ELEMENT*>{second});
    EXPECT_EQ(g_removed_positions, std::vector<int32_t>{1});  // seen before its deletion
    EXPECT_EQ(algo.algo_elements().size(), 3u);
    ASSERT_TRUE(m_messages.has_id(k_remove_id)) << m_messages.dump();
    // The text counts from 1, so device index 2 is the element that the callback saw at position
    // 1.
    EXPECT_NE(m_messages.dump().find("Removed SKL94 from device index 2 after reconfiguration."), std::string::npos)
        << m_messages.dump();
}

// The counterpart of the test above: the same removal report, but from the action at location 0.
// The stage must fail with the processing error and leave m_chain as it was, so there is no
// element to release afterwards.
TEST_F(Unified, RemovalReportedAtTheFirstElementFailsTheStageAndChangesNothing)
{
    pgmalgo_test_set_database_text("SKELAN:CONFIG:R 0x01 0x00000000 test\n");
    sdm(2);
    PGMALGO_SCRIPT remove;
    remove.chain_action = PGMALGO_CHAIN_ACTION::REMOVE;  // the element after the first goes
    pgmalgo_test_set_script("SKELAN:CONFIG:R", remove);
    const std::vector<PGM_CHAIN_ELEMENT*> before = m_chain;
    PGME_UNIFIED_ALGORITHM algo(&m_programmer, &m_chain, m_programmer.get_chain_id());
    ASSERT_TRUE(algo.init(PGME_ALL_DEVICES));
    // Starts as true so that the check below proves the stage reported the failure, rather than
    // passing on an untouched variable.
    bool ok = true;
    run(algo, PGMALGO_ENGINE_CONFIG, ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(m_chain, before);
    EXPECT_TRUE(m_messages.has_id(k_processing_error_id)) << m_messages.dump();
    EXPECT_FALSE(m_messages.has_id(k_remove_id));
}

// R on the first element reports a new device, which takes position 0 and pushes the existing
// elements back by one. The run must neither process the new element nor repeat the one that
// caused the insertion.
TEST_F(Unified, InsertionAtTheFirstElementRenumbersTheChain)
{
    pgmalgo_test_set_database_text(
        "SKELAN:CONFIG:P 0x01 0x00000000 test\n"
        "SKELAN:CONFIG:R 0x02 0x00000000 test\n");
    sdm(2, 0x1, 3);  // the cable shows the device the configuration adds
    // Mask 0x3 makes the first element run P and then R, while the second keeps 0x1 and runs P
    // alone.
    m_chain[0]->set_operation_mask(0x3);
    PGM_CHAIN_ELEMENT* first = m_chain[0];
    PGM_CHAIN_ELEMENT* second = m_chain[1];
    PGMALGO_SCRIPT add;
    add.chain_action = PGMALGO_CHAIN_ACTION::ADD;
    add.added_name = "SKL94";
    add.added_idcode = 0x0123A0DD;
    add.added_ir_length = 10;
    pgmalgo_test_set_script("SKELAN:CONFIG:R", add);

    PGME_UNIFIED_ALGORITHM algo(&m_programmer, &m_chain, m_programmer.get_chain_id());
    ASSERT_TRUE(algo.init(PGME_ALL_DEVICES));
    bool ok = false, changed = false;
    const std::vector<ACTION> got = run(algo, PGMALGO_ENGINE_CONFIG, ok, &changed);
    // The added element has no owner until this call, so it comes before the ASSERT on the chain
    // size, which could end the test early.
    adopt_added();
    EXPECT_TRUE(ok);
    EXPECT_TRUE(changed);
    ASSERT_EQ(m_chain.size(), 3u);
    EXPECT_EQ(m_chain[1], first);
    EXPECT_EQ(m_chain[2], second);
    EXPECT_EQ(m_chain[0]->get_device()->get_name(), "SKL94");
    for (size_t i = 0; i < m_chain.size(); ++i) EXPECT_EQ(m_chain[i]->get_position(), int32_t(i));
    // P and R ran while the first element was still at 0. After the insertion it sits at 1 and the
    // second element at 2, so the next action shows location 2, and location 1 does not appear.
    EXPECT_EQ(got, (std::vector<ACTION>{
                       {0, "SKELAN:CONFIG:P", k_vab}, {0, "SKELAN:CONFIG:R", k_vab}, {2, "SKELAN:CONFIG:P", k_vab}}));
    EXPECT_FALSE(algo.algo_elements()[0]->get_partial_init());
    EXPECT_TRUE(m_messages.has_id(k_insert_id)) << m_messages.dump();
    EXPECT_NE(m_messages.dump().find("Added SKL94 at device index 1 after configuration succeeded."), std::string::npos)
        << m_messages.dump();
}

TEST_F(Unified, UnknownAddedDeviceBecomesAUserDevice)
{
    pgmalgo_test_set_database_text("SKELAN:CONFIG:R 0x01 0x00000000 test\n");
    sdm(1);
    // No name is scripted here, just an IDCODE and an instruction register length, so the bridge
    // has to make up a device for the new element.
    PGMALGO_SCRIPT add;
    add.chain_action = PGMALGO_CHAIN_ACTION::ADD;
    add.added_idcode = 0x0ABCDEF1;
    add.added_ir_length = 10;
    pgmalgo_test_set_script("SKELAN:CONFIG:R", add);
    PGME_UNIFIED_ALGORITHM algo(&m_programmer, &m_chain, m_programmer.get_chain_id());
    ASSERT_TRUE(algo.init(PGME_ALL_DEVICES));
    bool ok = false;
    run(algo, PGMALGO_ENGINE_CONFIG, ok);
    adopt_added();
    EXPECT_TRUE(ok);
    ASSERT_EQ(m_chain.size(), 2u);
    // The made-up name is UNKNOWN_ followed by the IDCODE as eight hexadecimal digits with the
    // leading zero kept: 0x0ABCDEF1 gives UNKNOWN_0ABCDEF1. The device must also be found through
    // the device index, and the chain element must point to that same entry.
    const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device("UNKNOWN_0ABCDEF1");
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(m_chain[0]->get_device(), device);
    ASSERT_NE(device->jtag_info(), nullptr);
    EXPECT_EQ(device->jtag_info()->idcode(0).idcode(), 0x0ABCDEF1u);
    EXPECT_EQ(device->jtag_info()->ir_length(), 10u);
}

// With an index given, the location in the trace is still the position in the chain, here 3, not 0
// for the first element processed. The elements at 0 to 2 must stay unmarked, which shows that
// they were not acted on.
TEST_F(Unified, IndexedStageTouchesOnlyThatElement)
{
    pgmalgo_test_set_database_text("SKELAN:CONFIG:P 0x01 0x00000000 test\n");
    sdm(4);
    PGME_UNIFIED_ALGORITHM algo(&m_programmer, &m_chain, m_programmer.get_chain_id());
    ASSERT_TRUE(algo.init(PGME_ALL_DEVICES));
    bool ok = false;
    EXPECT_EQ(run(algo, PGMALGO_ENGINE_CONFIG, ok, nullptr, 3), (std::vector<ACTION>{{3, "SKELAN:CONFIG:P", k_vab}}));
    EXPECT_TRUE(ok);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(m_chain[i]->get_use_unified_engine()) << i;
    EXPECT_TRUE(m_chain[3]->get_use_unified_engine());
}

TEST_F(Unified, HelperImageFlags)
{
    pgmalgo_test_set_database_text("SKELAN:CONFIG:P 0x01 0x00000000 test\n");
    sdm(1);
    // A helper image adds 0x1000000. The file name sdm_only.sof adds 0x4000000 on top, and it has
    // to match in case as well, so SDM_ONLY.SOF gets the first flag without the second.
    const struct {
        const char* helper;
        uint32_t flags;
    } cases[] = {
        {"", k_vab},
        {"sdm_only.sof", k_vab | 0x1000000 | 0x4000000},
        {"SDM_ONLY.SOF", k_vab | 0x1000000},  // exact comparison
        {"other.sof", k_vab | 0x1000000},
    };
    for (const auto& c : cases) {
        // The entry without a helper gets an empty path object rather than a path built inside the
        // temporary folder, which would count as a helper being set.
        m_chain[0]->set_helper_path(c.helper[0] ? FIO_PATH(m_dir.file(c.helper)) : FIO_PATH());
        PGME_UNIFIED_ALGORITHM algo(&m_programmer, &m_chain, m_programmer.get_chain_id());
        ASSERT_TRUE(algo.init(PGME_ALL_DEVICES));
        bool ok = false;
        EXPECT_EQ(run(algo, PGMALGO_ENGINE_CONFIG, ok), (std::vector<ACTION>{{0, "SKELAN:CONFIG:P", c.flags}}))
            << c.helper;
    }
}

// ---- Actions ---------------------------------------------------------------------

std::string bky_file(const TempDir& dir, const std::string& name, size_t n)
{
    // Layout of a root-key file for these tests: the tag BKY1, the payload length as four
    // little-endian bytes, then the payload. For n = 100 the length bytes are 64 00 00 00. The
    // payload starts 01 04 07 0A, which read as a little-endian word is 0x0A070401, the first word
    // ElementActions looks for in the fuse bank.
    std::string content = "BKY1";
    for (int i = 0; i < 4; ++i) content += char((n >> (8 * i)) & 0xFF);
    for (size_t i = 0; i < n; ++i) content += char(i * 3 + 1);
    return dir.write(name, content);
}

// Builds a bare 24-byte certificate with little-endian words: the leading word at 0, the total
// length at 4 and the type at 12, then the storage and wrap bytes at 20 and 21. The rest stays
// zero. It has no signature, so it suits cases that must be refused.
std::string ccert(uint32_t type, uint8_t storage, uint8_t wrap)
{
    std::string bytes(24, '\0');
    auto put = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = char((v >> (8 * i)) & 0xFF);
    };
    put(0, 0x25D04E7F);
    put(4, 24);
    put(12, type);
    bytes[20] = char(storage);
    bytes[21] = char(wrap);
    return bytes;
}

// Lists the keys in the order in which the map iterates. The comparisons are sensitive to that
// order, so expected lists have to be written the same way, with PROGRAM ahead of STATUS.
std::vector<std::string> keys_of(PGMALGO_ELEMENT* e)
{
    std::vector<std::string> out;
    for (const auto& [key, type] : e->get_engine_key_to_type_map()) out.push_back(key);
    return out;
}

TEST_F(Unified, OperationKeysFromTheRootFile)
{
    sdm(1);
    // Bit 0x1 gives PROGRAM and 0x2 gives VERIFY, both joined by STATUS. A .pof root file gives no
    // key, yet init() still succeeds. The value 0x800 selects the special run when it stands
    // alone; in 0x801 it has no effect and the ordinary keys come out.
    const struct {
        const char* file;
        uint32_t mask;
        std::vector<std::string> keys;
    } cases[] = {
        {"design.SOF", 0x1, {"SKELAN:CONFIG:PROGRAM", "SKELAN:CONFIG:STATUS"}},  // extension in capitals
        {"design.rbf", 0x2, {"SKELAN:CONFIG:STATUS", "SKELAN:CONFIG:VERIFY"}},
        {"design.pof", 0x1, {}},
        {"design.sof", 0x800, {"SKELAN:SPECIAL:RUN"}},
        {"design.sof", 0x801, {"SKELAN:CONFIG:PROGRAM", "SKELAN:CONFIG:STATUS"}},  // not the 0x800 case
    };
    for (const auto& c : cases) {
        m_chain[0]->set_path(FIO_PATH(m_dir.file(c.file)));
        m_chain[0]->set_operation_mask(c.mask);
        PGME_UNIFIED_ALGORITHM algo(&m_programmer, &m_chain, m_programmer.get_chain_id());
        ASSERT_TRUE(algo.init(PGME_ALL_DEVICES));
        EXPECT_EQ(keys_of(algo.algo_elements()[0]), c.keys) << c.file << " " << c.mask;
    }
    // The test setting gives the test key only.
    SettingOverride test_position("pgm_uni_engine_test_device_pos", 0);
    // The path is still design.sof from the last table entry, so mask 0x1 would give PROGRAM and
    // STATUS as above. That makes it visible that the setting replaces the ordinary keys instead
    // of adding to them.
    m_chain[0]->set_operation_mask(0x1);
    PGME_UNIFIED_ALGORITHM algo(&m_programmer, &m_chain, m_programmer.get_chain_id());
    ASSERT_TRUE(algo.init(PGME_ALL_DEVICES));
    EXPECT_EQ(keys_of(algo.algo_elements()[0]), std::vector<std::string>{"GENERIC:TEST:RUN"});
}

TEST_F(Unified, FuseFileKeysAndRefusedFuseFiles)
{
    // The operation mask of 0 keeps the root file x.sof from giving keys of its own, so the lists
    // below come from the fuse file alone.
    sdm(1, 0);
    PGM_CHAIN_ELEMENT* e = m_chain[0];
    e->set_fuse_operation_mask(0x1);
    // The volatile flag decides the key for .bky, .bek and .fuse files. The .ccert and .wkey
    // entries get a key without the suffix although the flag is set. For .bek the storage matters
    // too: volatile goes with BBRAM here, non-volatile with real eFuses.
    const struct {
        const char* file;
        bool is_volatile;
        DIZ_IVOICE_SECURITY_KEY_STORAGE_ENUM storage;
        std::vector<std::string> keys;
    } cases[] = {
        {"k.bky", true, DIZ_IVOICE_SECURITY_KEY_STORAGE_NONE, {"SKELAN:BKY_VOLATILE:PROGRAM"}},
        {"k.BKY", false, DIZ_IVOICE_SECURITY_KEY_STORAGE_NONE, {"SKELAN:BKY:PROGRAM"}},  // any case
        {"k.bek", true, DIZ_IVOICE_SECURITY_KEY_STORAGE_BBRAM, {"SKELAN:BEK_VOLATILE_3:PROGRAM"}},
        {"k.bek", false, DIZ_IVOICE_SECURITY_KEY_STORAGE_REAL_EFUSES, {"SKELAN:BEK:PROGRAM"}},
        {"f.fuse", true, DIZ_IVOICE_SECURITY_KEY_STORAGE_NONE, {"SKELAN:FUSE_VOLATILE:PROGRAM"}},
        {"c.ccert", true, DIZ_IVOICE_SECURITY_KEY_STORAGE_NONE, {"SKELAN:CCERT:PROGRAM"}},
        {"w.wkey", true, DIZ_IVOICE_SECURITY_KEY_STORAGE_NONE, {"SKELAN:WKEY:PROGRAM"}},
    };
    for (const auto& c : cases) {
        e->set_fuse_path(FIO_PATH(m_dir.file(c.file)), 0);
        e->set_configure_volatile_security_key(c.is_volatile);
        e->set_device_security_key_storage(c.storage);
        PGME_UNIFIED_ALGORITHM algo(&m_programmer, &m_chain, m_programmer.get_chain_id());
        ASSERT_TRUE(algo.init(PGME_ALL_DEVICES));
        EXPECT_EQ(keys_of(algo.algo_elements()[0]), c.keys) << c.file;
    }
    // A key storage that does not suit the key file, and an unknown
    // extension, fail the run with a message.
    const struct {
        // The first entry combines real eFuses with the volatile flag set in the loop, a pair that
        // the table above does not contain. Both entries must fail in init(), before any stage
        // runs.
        const char* file;
        DIZ_IVOICE_SECURITY_KEY_STORAGE_ENUM storage;
    } refused[] = {{"k.bek", DIZ_IVOICE_SECURITY_KEY_STORAGE_REAL_EFUSES},
                   {"k.xyz", DIZ_IVOICE_SECURITY_KEY_STORAGE_NONE}};
    for (const auto& r : refused) {
        m_messages.clear();
        e->set_fuse_path(FIO_PATH(m_dir.file(r.file)), 0);
        e->set_configure_volatile_security_key(true);
        e->set_device_security_key_storage(r.storage);
        PGME_UNIFIED_ALGORITHM algo(&m_programmer, &m_chain, m_programmer.get_chain_id());
        EXPECT_FALSE(algo.init(PGME_ALL_DEVICES)) << r.file;
        EXPECT_TRUE(m_messages.has_id(k_invalid_input_id)) << r.file;
    }
    // A fuse file examined under either key flag has its examination; an
    // operation the database does not offer fails the run naming it.
    e->set_fuse_path(FIO_PATH(m_dir.file("f.fuse")), 0);
    // Mask 0x8 asks for examination. The volatile flag then selects between two keys, and both
    // must exist in the database for init() to succeed.
    e->set_fuse_operation_mask(0x8);
    for (const bool is_volatile : {true, false}) {
        e->set_configure_volatile_security_key(is_volatile);
        PGME_UNIFIED_ALGORITHM algo(&m_programmer, &m_chain, m_programmer.get_chain_id());
        ASSERT_TRUE(algo.init(PGME_ALL_DEVICES)) << m_messages.dump();
        EXPECT_EQ(keys_of(algo.algo_elements()[0]),
                  std::vector<std::string>{is_volatile ? "SKELAN:FUSE_VOLATILE:EXAMINE" : "SKELAN:FUSE:EXAMINE"});
    }
    // Mask 0x3 asks for program and verify, while the database installed here offers nothing but
    // an examination with mask 0x008. The message has to name both operations, the device by its
    // index from 1, and the file.
    m_messages.clear();
    e->set_fuse_operation_mask(0x3);
    pgmalgo_test_set_database_text("SKELAN:FUSE:EXAMINE 0x008 0x00000010 fuse_examine\n");
    {
        PGME_UNIFIED_ALGORITHM algo(&m_programmer, &m_chain, m_programmer.get_chain_id());
        EXPECT_FALSE(algo.init(PGME_ALL_DEVICES));
        EXPECT_NE(m_messages.dump().find("Target device SKL94 at device index 1 has no algorithm to program and verify "
                                         "the file f.fuse."),
                  std::string::npos)
            << m_messages.dump();
        EXPECT_TRUE(m_messages.has_id(k_processing_error_id)) << m_messages.dump();
    }
    pgmalgo_test_set_database_text("");

    // Another extension counts as device information when asked for.
    e->set_fuse_path(FIO_PATH(m_dir.file("k.xyz")), 0);
    // The extension .xyz was refused further up. With reading of device information switched on,
    // the same file name is accepted as the place for the output, and the key becomes DEVINFO.
    e->set_read_device_info(true);
    e->set_fuse_operation_mask(0x8);
    PGME_UNIFIED_ALGORITHM algo(&m_programmer, &m_chain, m_programmer.get_chain_id());
    ASSERT_TRUE(algo.init(PGME_ALL_DEVICES));
    EXPECT_EQ(keys_of(algo.algo_elements()[0]), std::vector<std::string>{"SKELAN:DEVINFO:EXAMINE"});
}

// Runs single fuse-file stages on the second of two devices and checks the result, the message and
// what arrived in the simulated fuse banks. Acting on position 1 rather than 0 would expose a
// mix-up of element index, device position and the index shown in messages.
TEST_F(Unified, ElementActions)
{
    sdm(2, 0);
    PGM_CHAIN_ELEMENT* e = m_chain[1];
    e->set_fuse_operation_mask(0x1);
    // State of the simulated device at position 1. It lives on from case to case, and so do blown
    // fuses, which is why some setups erase a bank before they write to it.
    SDM_SIM_STATE* device = nullptr;
    ASSERT_EQ(pji_sim_sdm_mailbox(m_programmer.get_chain_id(), 1, &device), PJI_NO_ERROR);
    const bool have_keys = PGM_TEST::make_signing_keys(m_dir, "root");
    ASSERT_TRUE(have_keys) << "the openssl program is needed";
    // A device-kill certificate written by the certificate writer, signed or not.
    auto signed_cert = [&](const std::string& name, bool sign) {
        // Without the signing files the writer still produces a certificate. The missing signature
        // shows up later, when the stage refuses the file with 21837, so creation is expected to
        // succeed either way.
        PGM_COMPACT_CERT::INFO info;
        info.type = 8;
        info.subtype = 25;
        if (sign) {
            info.signing_pem_file = m_dir.file("root.pem");
            info.signing_bky_file = m_dir.file("root.bky");
        }
        EXPECT_TRUE(PGMIO_COMPACT_CERT_WRITER::create_compact_cert(m_dir.file(name), &info, nullptr));
        return m_dir.file(name);
    };

    // One scenario: setup prepares the element and the device, stage is the engine type to run,
    // and check looks at the algorithm element afterwards. A null message means that no particular
    // id is looked for.
    struct CASE {
        const char* what;
        std::function<void()> setup;
        PGMALGO_ENGINE_TYPE stage;
        bool result;
        unsigned message;  // 0: none expected
        std::function<void(PGMALGO_ELEMENT*)> check;
    };
    // Security-option fuses are written only with this setting.
    SettingOverride security_options("pgmio_fuse_program_security_options", std::string("on"));
    // The cases share one element and run in this order. A setup changes just the fuse slots it
    // names, and the others keep what an earlier case put there, so moving or inserting a case can
    // change what its neighbours see.
    const CASE cases[] = {
        {"root keys of 100, none and 60 bytes",
         [&] {
             e->set_fuse_path(FIO_PATH(bky_file(m_dir, "a.bky", 100)), 0);
             e->set_fuse_path(FIO_PATH(), 1);
             e->set_fuse_path(FIO_PATH(bky_file(m_dir, "b.bky", 60)), 2);
         },
         PGMALGO_ENGINE_BKY_VOLATILE, true, 0,
         [&](PGMALGO_ELEMENT* a) {
             // The empty slot 1 is passed over: 100 + 60 = 160 bytes of key from two files, with
             // the 8-byte headers not counted. The device receives them as 160 / 4 = 40 words. The
             // base name x comes from the root file x.sof, not from a key file.
             EXPECT_EQ(a->get_key_size(), 160u);
             EXPECT_EQ(a->get_key_file_count(), 2u);
             EXPECT_EQ(a->get_base_name(), "x");
             EXPECT_EQ(device->fuse_banks[0x10].size(), 40u);  // the key reached the device
             EXPECT_EQ(device->fuse_banks[0x10][0], 0x0A070401u);
         }},
        {"an empty root-key file",
         [&] {
             // Slot 2 still holds b.bky from the case before. It is cleared so that the empty file
             // is the sole key file.
             e->set_fuse_path(FIO_PATH(m_dir.write("empty.bky", "")), 0);
             e->set_fuse_path(FIO_PATH(), 2);
         },
         PGMALGO_ENGINE_BKY_VOLATILE, false, 21837, [](PGMALGO_ELEMENT* a) { EXPECT_EQ(a->get_key_bv(), nullptr); }},
        {"a compact certificate of type 2, subtype 4",
         [&] { e->set_fuse_path(FIO_PATH(m_dir.write("c.ccert", ccert(2, 3, 2))), 0); }, PGMALGO_ENGINE_CCERT, false,
         k_invalid_input_id, [](PGMALGO_ELEMENT* a) { EXPECT_EQ(a->get_key_bv(), nullptr); }},
        {"a signed device-kill certificate",
         [&] {
             e->set_fuse_path(FIO_PATH(signed_cert("kill.ccert", true)), 0);
             device->fuse_banks.erase(0x10);  // fuses keep earlier blown bits: start from a fresh bank
         },
         PGMALGO_ENGINE_CCERT, true, 0,
         [&](PGMALGO_ELEMENT* a) {
             EXPECT_EQ(a->get_ccert_type(), 8u);
             // For a certificate the base name is taken from the certificate file itself, unlike
             // the root keys above, which use the name of the root file.
             EXPECT_EQ(a->get_base_name(), "kill");
             ASSERT_GT(a->get_key_size(), 128u);
             EXPECT_EQ(device->fuse_banks[0x10].size(), a->get_key_size() / 4);  // the certificate reached the device
             EXPECT_EQ(device->fuse_banks[0x10][0], 0x25D04E7Fu);
         }},
        {"an unsigned device-kill certificate",
         [&] { e->set_fuse_path(FIO_PATH(signed_cert("plain.ccert", false)), 0); }, PGMALGO_ENGINE_CCERT, false, 21837,
         [](PGMALGO_ELEMENT* a) { EXPECT_EQ(a->get_key_bv(), nullptr); }},
        {"a certificate of 25 bytes",  // mended: refused, not an internal error of the key-chain check
         [&] { e->set_fuse_path(FIO_PATH(m_dir.write("odd.ccert", ccert(8, 0, 0) + "x")), 0); }, PGMALGO_ENGINE_CCERT,
         false, 21837, [](PGMALGO_ELEMENT* a) { EXPECT_EQ(a->get_key_bv(), nullptr); }},
        {"a fuse file setting bits of two rows with different masks",
         [&] {
             e->set_fuse_path(FIO_PATH(m_dir.write("two.fuse", "dis_jtag = Blown\ndis_puf_aes = Blown\n")), 0);
             e->set_fuse_path(FIO_PATH(), 2);
             device->fuse_banks.erase(1);
         },
         PGMALGO_ENGINE_FUSE_VOLATILE, true, 0,
         [&](PGMALGO_ELEMENT* a) {
             // Each row goes out under its own mask word: row 17's bits 8-11
             // under row 16's mask (bits 0-3) would be lost.
             const PGMALGO_FUSE_BANK_INFO* bank = nullptr;
             // The banks are searched by their number, since the position in the list need not
             // equal the bank number.
             for (size_t i = 0; i < a->get_fuse_bank_count(); ++i)
                 if (a->get_fuse_bank_info(i)->get_bank() == 1) bank = a->get_fuse_bank_info(i);
             ASSERT_NE(bank, nullptr);
             // Entries 0 and 1 of the bank information correspond to device rows 16 and 17. The
             // first setting covers bits 0 to 3, mask 0xF, and the second bits 8 to 11, mask
             // 0xF00. The bank must hold at least 18 words before row 17 can be read.
             EXPECT_EQ(bank->get_write_mask_row(0), 0xFu);
             EXPECT_EQ(bank->get_write_mask_row(1), 0xF00u);
             ASSERT_GE(device->fuse_banks[1].size(), 18u);
             EXPECT_EQ(device->fuse_banks[1][16], 0xFu);
             EXPECT_EQ(device->fuse_banks[1][17], 0xF00u);
         }},
        {"an encryption-key file without the setting",
         [&] {
             e->set_fuse_path(FIO_PATH(m_dir.write("k.bek", "BEK1")), 0);
             e->set_device_security_key_storage(DIZ_IVOICE_SECURITY_KEY_STORAGE_VIRTUAL_EFUSES);
         },
         PGMALGO_ENGINE_BEK_VOLATILE, false, k_processing_error_id, [](PGMALGO_ELEMENT*) {}},
    };
    // A fresh algorithm is built per case, because init() derives the keys from the element as
    // setup left it. Files refused for their contents still pass init(), which is why it is an
    // ASSERT; the refusal is expected from program(). The element given to check belongs to algo
    // and is valid only inside this iteration.
    for (const CASE& c : cases) {
        m_messages.clear();
        c.setup();
        PGME_UNIFIED_ALGORITHM algo(&m_programmer, &m_chain, m_programmer.get_chain_id());
        ASSERT_TRUE(algo.init(PGME_ALL_DEVICES)) << c.what;
        EXPECT_EQ(algo.program(c.stage, nullptr, PGME_ALL_DEVICES), c.result) << c.what << m_messages.dump();
        if (c.message) {
            EXPECT_TRUE(m_messages.has_id(c.message)) << c.what << m_messages.dump();
        }
        c.check(algo.algo_elements()[1]);
    }
    // The processing error names the device by its 1-based index.
    EXPECT_NE(m_messages.dump().find("Target device at device index 2 does not support encryption key file"),
              std::string::npos)
        << m_messages.dump();
}

// A password file or a partial-reconfiguration file that is a FIFO or a
// folder fails its stage naming the file and why; a FIFO is never opened (a
// writer feeds one that is opened, so that the test does not block).
TEST_F(Unified, SideFileThatIsNotARegularFileIsRefused)
{
    sdm(2, 0);
    PGM_CHAIN_ELEMENT* e = m_chain[1];
    // Without this setting the stage would be refused for the encryption-key file, as in
    // ElementActions, and would not get as far as the password file.
    SettingOverride bek(PGME_UNIFIED_ALGORITHM::BEK_SETTING, std::string("on"));
    ASSERT_TRUE(std::filesystem::create_directory(m_dir.file("folder.pw")));
    ASSERT_TRUE(std::filesystem::create_directory(m_dir.file("folder.rbf")));
    const auto password = [&](const std::string& file) {
        e->set_fuse_operation_mask(0x1);
        e->set_fuse_path(FIO_PATH(m_dir.write("k.bek", "BEK1")), 0);
        e->set_device_security_key_storage(DIZ_IVOICE_SECURITY_KEY_STORAGE_VIRTUAL_EFUSES);
        e->set_password_path(FIO_PATH(file));
    };
    // Undoes the fuse setup of the password cases, which ran on the same element, so that partial
    // reconfiguration is the one operation left.
    const auto pr = [&](const std::string& file) {
        e->set_fuse_operation_mask(0);
        e->set_fuse_path(FIO_PATH(), 0);
        e->set_prpof(FIO_PATH(file));
        e->set_prpof_operation_mask(1);
    };
    const struct {
        const char* file;
        bool fifo;
        const char* cause;
        PGMALGO_ENGINE_TYPE stage;
        std::function<void(const std::string&)> setup;
    } cases[] = {{"fifo.pw", true, "it is a FIFO, not a regular file", PGMALGO_ENGINE_BEK_VOLATILE, password},
                 {"folder.pw", false, "it is a folder, not a regular file", PGMALGO_ENGINE_BEK_VOLATILE, password},
                 {"fifo.rbf", true, "it is a FIFO, not a regular file", PGMALGO_ENGINE_PR, pr},
                 {"folder.rbf", false, "it is a folder, not a regular file", PGMALGO_ENGINE_PR, pr}};
    for (const auto& c : cases) {
        m_messages.clear();
        c.setup(m_dir.file(c.file));
        // Starts as true, so a run that ends before program() fails the check below. That can
        // happen: an ASSERT inside the lambda leaves the lambda only, not the test.
        bool result = true;
        const auto run = [&] {
            PGME_UNIFIED_ALGORITHM algo(&m_programmer, &m_chain, m_programmer.get_chain_id());
            ASSERT_TRUE(algo.init(PGME_ALL_DEVICES)) << c.file;
            result = algo.program(c.stage, nullptr, PGME_ALL_DEVICES);
        };
        if (c.fifo)
            PGM_TEST::run_beside_fed_fifo(m_dir.file(c.file), "pw\n", run);
        else
            run();
        EXPECT_FALSE(result) << c.file;
        EXPECT_TRUE(m_messages.has_id(k_invalid_input_id)) << c.file << m_messages.dump();
        EXPECT_NE(m_messages.dump().find(m_dir.file(c.file)), std::string::npos) << m_messages.dump();
        EXPECT_NE(m_messages.dump().find(c.cause), std::string::npos) << m_messages.dump();
    }
}

TEST_F(Unified, ActionWithoutLibraryObjectSucceedsAndLeavesTheElementUnmarked)
{
    sdm(1);
    // The script makes the library hand out no object for this key. The action counts as
    // successful, but as nothing was handled, the element must not be marked for the unified
    // engine, in contrast to an ordinary run.
    PGMALGO_SCRIPT none;
    none.no_object = true;
    pgmalgo_test_set_script("SKELAN:CONFIG:PROGRAM", none);
    PGME_UNIFIED_ALGORITHM algo(&m_programmer, &m_chain, m_programmer.get_chain_id());
    ASSERT_TRUE(algo.init(PGME_ALL_DEVICES));
    EXPECT_TRUE(algo.do_algo_action("SKELAN:CONFIG:PROGRAM", PGMALGO_ENGINE_CONFIG, 0x40000000, m_chain[0],
                                    algo.algo_elements()[0], 0));
    EXPECT_FALSE(m_chain[0]->get_use_unified_engine());
}

// A bitstream that comes out empty (the only vector of a family whose
// JTAG configuration leaves out the leading one) is refused by name and
// never reaches the device.
TEST_F(Unified, EmptyConfigurationBitstreamIsRefused)
{
    load("cable USB-Fennick USB-0\ndevice GLM196\n");
    PGM_CHAIN_ELEMENT* e = add("GLM196", 0x1);
    e->set_path(FIO_PATH(m_dir.file("design.sof")));
    e->set_bitfield(new PGMIO_BITFIELD("design"));
    e->init_bv_list(0);
    // This 64-bit vector is the only one in the list and so also the leading one. Leaving it out
    // for JTAG configuration leaves nothing to send, which is how the empty bitstream arises.
    e->get_bv_list(0)->push_back(new PGMIO_BIT_VECTOR(64, true, PGMIO_GENERAL_BV_FRAME));
    e->set_prevent_bitstream_recreation(true);
    SDM_SIM_STATE* device = nullptr;
    ASSERT_EQ(pji_sim_sdm_mailbox(m_programmer.get_chain_id(), 0, &device), PJI_NO_ERROR);
    PGME_UNIFIED_ALGORITHM algo(&m_programmer, &m_chain, m_programmer.get_chain_id());
    ASSERT_TRUE(algo.init(PGME_ALL_DEVICES));
    EXPECT_FALSE(algo.do_algo_action("GLIMSEN:CONFIG:PROGRAM", PGMALGO_ENGINE_CONFIG, 0x40000000, e,
                                     algo.algo_elements()[0], 0));
    EXPECT_NE(m_messages.dump().find("The configuration bitstream of device GLM196 at device index 1 built from "
                                     "design.sof holds no data."),
              std::string::npos)
        << m_messages.dump();
    // The refusal has to come before any contact with the device: the mailbox saw no command and
    // no configuration was counted.
    EXPECT_TRUE(device->commands.empty());
    EXPECT_EQ(device->configurations, 0u);
}

TEST_F(Unified, ReadBacksBecomeOutputFiles)
{
    sdm(1, 0);
    PGM_CHAIN_ELEMENT* e = m_chain[0];
    // Mask 0x8 asks for examination, so in this test the fuse path names the file to be written,
    // not one to be read.
    e->set_fuse_operation_mask(0x8);

    // Device information: the UID and identity packets the device gave.
    e->set_read_device_info(true);
    e->set_fuse_path(FIO_PATH(m_dir.file("device.txt")), 0);
    {
        PGME_UNIFIED_ALGORITHM algo(&m_programmer, &m_chain, m_programmer.get_chain_id());
        ASSERT_TRUE(algo.init(PGME_ALL_DEVICES));
        EXPECT_TRUE(algo.program(PGMALGO_ENGINE_DEVINFO, nullptr, PGME_ALL_DEVICES)) << m_messages.dump();
        std::ifstream in(m_dir.file("device.txt"));
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(text.find("Device UID = "), std::string::npos) << text;
        EXPECT_NE(text.find("Device Identity = "), std::string::npos) << text;
    }

    // PUF activation data: the block read back goes to the PUF file.
    e->set_fuse_path(FIO_PATH(m_dir.file("dev.puf")), 0);
    // The scripted block is 1700 bytes long with byte i holding i modulo 256, while the file is
    // expected to have 1608. The last 92 bytes are cut off. Byte 1607 must be 1607 - 6 x 256 = 71,
    // which shows that the start of the block was kept.
    PGMALGO_SCRIPT puf;
    puf.readback.resize(1700);
    for (size_t i = 0; i < puf.readback.size(); ++i) puf.readback[i] = uint8_t(i);
    pgmalgo_test_set_script("SKELAN:PUF:EXAMINE", puf);
    {
        PGME_UNIFIED_ALGORITHM algo(&m_programmer, &m_chain, m_programmer.get_chain_id());
        ASSERT_TRUE(algo.init(PGME_ALL_DEVICES));
        EXPECT_TRUE(algo.program(PGMALGO_ENGINE_PUF, nullptr, PGME_ALL_DEVICES)) << m_messages.dump();
        std::ifstream in(m_dir.file("dev.puf"), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_EQ(bytes.size(), 1608u);
        EXPECT_EQ(uint8_t(bytes[1607]), uint8_t(1607));
    }
}

// ---- Custom engine and device-manager queries -------------------------------------

TEST_F(Unified, CustomEngineLivesUntilTerminate)
{
    sdm(3);
    // Creates the engine for position 1, but the holder gets an algorithm element for each device
    // of the chain, numbered by its position.
    EXPECT_TRUE(m_programmer.unified_custom_engine_init(m_chain, 1, PGMALGO_ENGINE_SDM_UTIL));
    PGMALGO* first = m_programmer.get_unified_custom_engine();
    ASSERT_NE(first, nullptr);
    PGME_UNIFIED_CUSTOM_ALGORITHM* holder = m_programmer.get_unified_custom_programmer();
    ASSERT_NE(holder, nullptr);
    ASSERT_EQ(holder->get_elements()->size(), 3u);
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ((*holder->get_elements())[i]->get_index(), i);

    // A second init while an engine is live is refused and must not replace it, even for another
    // device. Callers have to terminate first.
    EXPECT_FALSE(m_programmer.unified_custom_engine_init(m_chain, 0, PGMALGO_ENGINE_SDM_UTIL));
    EXPECT_EQ(m_programmer.get_unified_custom_engine(), first);
    auto* sdm_util = dynamic_cast<PGMALGO_DO_SDM_UTIL*>(first);
    ASSERT_NE(sdm_util, nullptr);
    EXPECT_TRUE(sdm_util->reload_efuse_cache());
    SDM_SIM_STATE* device = nullptr;
    // The reload count at position 1 shows that the engine talks to the device named in the first
    // init and that the refused call did not redirect it.
    ASSERT_EQ(pji_sim_sdm_mailbox(m_programmer.get_chain_id(), 1, &device), PJI_NO_ERROR);
    EXPECT_EQ(device->efuse_reloads, 1u);

    // Terminating deletes the engine, so first and sdm_util must not be used after this line. The
    // checks go through the getters instead.
    m_programmer.unified_custom_engine_terminate();
    EXPECT_EQ(m_programmer.get_unified_custom_engine(), nullptr);
    EXPECT_EQ(m_programmer.get_unified_custom_programmer(), nullptr);
    EXPECT_EQ(pgmalgo_test_open_objects(), 0u);
    m_programmer.unified_custom_engine_terminate();  // harmless
}

TEST_F(Unified, FailedCustomEngineInitLeavesNothing)
{
    sdm(1);
    // A separate programmer is needed because the one in the fixture has its cable selected by
    // load(). After the failed init both getters must return null, and terminate must still be
    // callable.
    PGME_PROGRAMMER no_cable;  // no cable selected: the engine cannot open its device
    EXPECT_FALSE(no_cable.unified_custom_engine_init(m_chain, 0, PGMALGO_ENGINE_SDM_UTIL));
    EXPECT_EQ(no_cable.get_unified_custom_engine(), nullptr);
    EXPECT_EQ(no_cable.get_unified_custom_programmer(), nullptr);
    no_cable.unified_custom_engine_terminate();
    EXPECT_EQ(pgmalgo_test_missing_terminates(), 0u);
}

TEST_F(Unified, DeviceManagerStatusAndTrampoline)
{
    sdm(2);
    EXPECT_FALSE(m_programmer.check_sdm_status(m_chain, 1));  // not configured yet
    SDM_SIM_STATE* device = nullptr;
    ASSERT_EQ(pji_sim_sdm_mailbox(m_programmer.get_chain_id(), 1, &device), PJI_NO_ERROR);
    // Sets the simulated state directly instead of running a configuration, so the two checks
    // depend on the status query alone.
    device->configured = true;
    EXPECT_TRUE(m_programmer.check_sdm_status(m_chain, 1));
    EXPECT_TRUE(m_programmer.check_sdm_trampoline(m_chain, 1));

    // A failing first procedure: no device is opened at all.
    PGMALGO_SCRIPT fail;
    fail.fail = true;
    pgmalgo_test_set_script("set_flash_detect_mode", fail);
    // The call log is switched on only now, after the successful queries, so that their calls to
    // open the device do not appear in the check below.
    pji_sim_enable_call_log(true);
    EXPECT_FALSE(m_programmer.check_sdm_trampoline(m_chain, 1));
    EXPECT_TRUE(calls("pji_open_device").empty());
    EXPECT_EQ(pgmalgo_test_open_objects(), 0u);
}

TEST_F(Unified, FlashNamesFromTheFamilyDatabase)
{
    sdm(1);
    // Three outcomes of a flash lookup: found in the family database, which sets the element's
    // flag, found nowhere, and found in the device library alone, which gives a name with the flag
    // off. Starting with the first also shows that a later lookup clears the flag again.
    PGMALGO_SCRIPT id;
    id.results = {0xDD2019};  // KRDQ256 in the family database
    pgmalgo_test_set_script("get_flash_id", id);
    EXPECT_EQ(m_programmer.get_sdm_qspi_flash_name(m_chain, 0), "QSPI256MB");
    EXPECT_TRUE(m_chain[0]->get_use_gfpdb());
    id.results = {0x123456};  // known nowhere
    pgmalgo_test_set_script("get_flash_id", id);
    EXPECT_EQ(m_programmer.get_sdm_qspi_flash_name(m_chain, 0), "");
    EXPECT_FALSE(m_chain[0]->get_use_gfpdb());
    // Known only to the device library's serial-flash list (KRDQ512's
    // identification bytes): the generic name of its part name.
    id.results = {0x0DBA20};
    pgmalgo_test_set_script("get_flash_id", id);
    EXPECT_EQ(m_programmer.get_sdm_qspi_flash_name(m_chain, 0), "QSPI512MB") << m_messages.dump();
    EXPECT_FALSE(m_chain[0]->get_use_gfpdb());

    PGMALGO_SCRIPT size;
    // The size comes as two 32-bit words with the high word first: {2, 0} is 2 x 2^32 bytes, or 8
    // GiB, and {1, 0} is 0x100000000, or 4 GiB.
    size.results = {2, 0};  // 8 GiB
    pgmalgo_test_set_script("get_flash_size_bytes", size);
    EXPECT_EQ(m_programmer.get_sdm_sdmmc_flash_name(m_chain, 0), "SDMMC_8GB");
    size.results = {1, 0};  // 4 GiB: not in the database
    pgmalgo_test_set_script("get_flash_size_bytes", size);
    SettingOverride debug("msg_local_debug", 2);
    testing::internal::CaptureStderr();
    EXPECT_EQ(m_programmer.get_sdm_sdmmc_flash_name(m_chain, 0), "");
    const std::string trace = testing::internal::GetCapturedStderr();
    // The size is printed right-aligned in 16 columns, so the nine digits of 100000000 have seven
    // spaces before them. The absent generic name shows that the lookup stopped once the database
    // had no entry for this size.
    EXPECT_NE(trace.find("Auto detect found flash size = 0x       100000000"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("Generic flash name"), std::string::npos) << trace;
}

}  // namespace
