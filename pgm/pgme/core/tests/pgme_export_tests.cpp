// The one-device programming export and the engineering-sample test, on the
// simulated chain. The private programmer's phase objects are recording
// stand-ins that capture the chain engage receives.
#include <sys/stat.h>

#include <algorithm>

#include "pgm_test_support.h"
#include "pgme_phase.h"
#include "pgme_export.h"
#include "jtag_sim.h"
#include "pgme_test_fixture.h"
#include "pgmio_device_export.h"

using PGME_TEST::EngineTest;

namespace {

std::string sample(const std::string& name)
{
    return std::string(PGM_SAMPLE_DIR) + "/" + name;
}

struct SEEN {
    std::vector<std::string> devices;
    std::vector<uint32_t> masks;
    std::vector<uint32_t> child_masks;  // of the programmed element
    std::string path;                   // of the programmed element
    bool called = false;
};

class PHASE_NONE : public PGME_PHASE_ALGORITHM {
public:
    unsigned count(unsigned, bool, bool, unsigned) override { return 0; }
    unsigned step(PGME_STEP, unsigned, unsigned, unsigned, uint32_t* out) override
    {
        if (out) *out = 0;
        return 1;
    }
};

// Accepts the chain after recording it; no phase claims work.
class CAPTURING_FACTORY : public PGME_ENGAGE_FACTORY {
public:
    explicit CAPTURING_FACTORY(SEEN& seen) : m_seen(seen) {}
    std::unique_ptr<PGME_PHASE_ALGORITHM> create(PGME_PHASE, const PGME_PHASE_ARGS&) override
    {
        return std::make_unique<PHASE_NONE>();
    }
    bool check_chain(PGME_PROGRAMMER*, PGM_PROGRAMMING_MODE, PGME_ALGORITHM::CHAIN* chain) override
    {
        m_seen.called = true;
        for (PGM_CHAIN_ELEMENT* e : *chain) {
            m_seen.devices.push_back(e->get_device() ? e->get_device()->get_name() : "");
            m_seen.masks.push_back(e->get_operation_mask());
            if (e->get_operation_mask() != 0 || !e->get_path().empty()) {
                m_seen.path = e->get_path().fullpath();
                for (uint32_t c = 0; c < e->get_n_children(7); ++c)
                    m_seen.child_masks.push_back(e->get_child_operation_mask(c));
            }
        }
        return true;
    }

private:
    SEEN& m_seen;
};

class ExportTest : public EngineTest {
protected:
    bool program(unsigned position, const char* file, size_t length = 0, int child_mask = -1)
    {
        return pgme_program_device_in_chain_using(1, position, file, length, nullptr, child_mask, nullptr,
                                                  std::make_unique<CAPTURING_FACTORY>(m_seen));
    }
    SEEN m_seen;
};

TEST_F(ExportTest, PositionPastTheChain)
{
    load("cable USB-Fennick USB-0\ndevice ORB140\n");
    const std::string file = sample("orb140.sof");
    EXPECT_FALSE(program(1, file.c_str()));
    EXPECT_EQ(ids(), std::vector<unsigned>{209029});
    EXPECT_FALSE(m_seen.called);
    bool result = true;
    m_messages.clear();
    EXPECT_FALSE(pgme_export_program_device_in_chain(1, 1, file.c_str(), 0, nullptr, &result));
    EXPECT_FALSE(result);
    EXPECT_EQ(ids(), std::vector<unsigned>{209029});
}

TEST_F(ExportTest, NeighboursAreIdentified)
{
    PJI_CHAIN* chain = load("cable USB-Fennick USB-0\ndevice ORB140\ndummy\ndummy\ndevice TEV3A36\n");
    const PJI_DEVICE variant{0, 0, 1, 0, "TEV3A36/X"};
    ASSERT_EQ(pji_define_device(chain, 1, &variant), PJI_NO_ERROR);
    const std::string file = sample("orb140.sof");
    EXPECT_TRUE(program(0, file.c_str())) << m_messages.dump();
    EXPECT_EQ(m_seen.devices, (std::vector<std::string>{"ORB140", "TEV3A36", "UNKNOWN_0", "TEV3A36"}));
    EXPECT_EQ(m_seen.masks, (std::vector<uint32_t>{1, 0, 0, 0}));
    EXPECT_EQ(m_seen.path, file);
    // The placeholder device lives only for the call.
    EXPECT_EQ(DIZ_IVOICE_INDEX::lookup_device("UNKNOWN_0"), nullptr);
}

TEST_F(ExportTest, ClockAutoAdjustMessage)
{
    const struct {
        const char* adjusted;
        const char* text;  // null: no message
    } cases[] = {{"6000000", "6 MHz"}, {"10000", "10 kHz"}, {"1500", "1500 Hz"}, {"24000000", nullptr}};
    const std::string file = sample("orb140.sof");
    for (const auto& c : cases) {
        load(std::string("cable USB-Fennick USB-0 clock=24000000 auto_adjust=1 adjusted_clock=") + c.adjusted +
             "\ndevice ORB140\n");
        m_messages.clear();
        EXPECT_TRUE(program(0, file.c_str())) << m_messages.dump();
        const bool posted = m_messages.has_id(20419);
        EXPECT_EQ(posted, c.text != nullptr) << c.adjusted;
        if (c.text && posted) {
            EXPECT_NE(m_messages.dump().find(std::string("adjusted to ") + c.text), std::string::npos);
        }
    }
}

TEST_F(ExportTest, ChildMaskAndInMemoryImage)
{
    load("cable USB-Fennick USB-0\ndevice ORB140\n");
    const std::string jic = sample("orb140.jic");
    EXPECT_TRUE(program(0, jic.c_str(), 0, int(0x80000005u))) << m_messages.dump();
    EXPECT_EQ(m_seen.masks, std::vector<uint32_t>{0});
    for (uint32_t m : m_seen.child_masks) EXPECT_EQ(m, 5u);

    m_seen = SEEN{};
    EXPECT_TRUE(program(0, jic.c_str(), 0, 5));
    EXPECT_EQ(m_seen.masks, std::vector<uint32_t>{1});
    for (uint32_t m : m_seen.child_masks) EXPECT_EQ(m, 5u);

    // An image held in memory goes through a temporary file that is gone afterwards.
    m_seen = SEEN{};
    const std::string bytes = PGM_TEST::read_file(sample("orb140.sof"));
    EXPECT_TRUE(program(0, bytes.data(), bytes.size())) << m_messages.dump();
    ASSERT_FALSE(m_seen.path.empty());
    EXPECT_NE(m_seen.path, sample("orb140.sof"));
    struct stat st {};
    EXPECT_NE(::stat(m_seen.path.c_str(), &st), 0);

    // Bytes that are no image are refused before anything is written.
    m_seen = SEEN{};
    m_messages.clear();
    const std::string junk(64, 'x');
    EXPECT_FALSE(program(0, junk.data(), junk.size()));
    EXPECT_FALSE(m_seen.called);
    EXPECT_EQ(ids(), std::vector<unsigned>{209029});
}

TEST_F(ExportTest, EngineeringSampleTest)
{
    PJI_CHAIN* chain = load("cable USB-Fennick USB-0\ndevice ORB140\ndevice KR1K10P es\ndevice KR1K10P\n");
    add("ORB140", 0);
    add("KR1K10P", 0);
    add("KR1K10P", 0);
    EXPECT_TRUE(pgme_check_for_p1_device(chain, &m_chain));
    EXPECT_EQ(m_chain[0]->get_device()->get_name(), "ORB140");
    EXPECT_EQ(m_chain[1]->get_device()->get_name(), "kr1k10");
    EXPECT_EQ(m_chain[1]->get_user_display_name(), "KR1K10-ES");
    EXPECT_EQ(m_chain[2]->get_device()->get_name(), "KR1K10P");
    EXPECT_TRUE(m_messages.messages().empty());

    // Without die type 987 every device is opened and closed, nothing changes.
    PJI_CHAIN* plain = load("cable USB-Fennick USB-0\ndevice ORB140\ndevice TEV3A36\n");
    m_chain.clear();
    m_elements.clear();
    add("ORB140", 0);
    add("TEV3A36", 0);
    EXPECT_TRUE(pgme_check_for_p1_device(plain, &m_chain));
    EXPECT_EQ(m_chain[1]->get_device()->get_name(), "TEV3A36");
}

// A word-line CPLD programmed through the export, alone and past a one-bit
// TAP that no device names: the placeholder for that TAP counts its
// instruction bit, so the CPLD's byte code reaches the CPLD.
TEST_F(ExportTest, WordLineCpldPastADummyTapIsProgrammed)
{
    const std::string file = sample("tev7s88.pof");
    // The programmed arrays are kept in a folder of the test's own, so that
    // no later test (or run) of this program finds them.
    const PGM_TEST::TempDir state;
    const std::string cable = "cable USB-Fennick USB-0 state=" + state.file("arrays") + "\n";
    const struct {
        const char* devices;
        unsigned position;
    } cases[] = {
        {"device TEV7S88\n", 0},
        {"dummy\ndevice TEV7S88\n", 1},
        {"device TEV7S88\ndummy\n", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.devices);
        m_messages.clear();
        PJI_CHAIN* chain = load(cable + c.devices);
        PJI_SIM_WORDLINE_CPLD* cpld = nullptr;
        ASSERT_EQ(pji_sim_wordline_cpld(chain, c.position, &cpld), PJI_NO_ERROR);
        cpld->memory.clear();
        EXPECT_TRUE(pgme_program_device_in_chain_using(1, c.position, file.c_str(), 0, nullptr, -1, nullptr, nullptr))
            << m_messages.dump();
        size_t programmed = 0;
        for (const auto& [line, bits] : cpld->memory)
            if (std::find(bits.begin(), bits.end(), false) != bits.end()) ++programmed;
        EXPECT_GT(programmed, 2u);
        EXPECT_EQ(DIZ_IVOICE_INDEX::lookup_device("UNKNOWN_0"), nullptr);
    }
    pji_sim_reset();  // the arrays are saved before their folder goes
}

}  // namespace
