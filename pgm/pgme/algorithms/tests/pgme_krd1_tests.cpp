// The KRD1 PROM algorithm through engage, against the one-time-programmable
// PROM in the socket of the simulated programming unit. The unit's own
// controller sits on its JTAG side (a TAP with a short instruction
// register, which refuses the KRD2 claims of the socket probe); a KRD2 in
// the socket answers the probe on that side instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "pgme_krd1_algorithm.h"
#include "pgme_test_fixture.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_pcf_info_export.h"

namespace {

constexpr uint32_t k_words = 4096;
constexpr uint32_t k_bits = 65536;

// The word-and-bit of every image bit, as the record lays it out: 32 lanes
// of 2048 words (column 0 then column 2, bit 0 to 15 each).
uint32_t word_of(uint32_t p)
{
    return (p / 2048 / 16) * 2048 + p % 2048;
}
uint32_t bit_of(uint32_t p)
{
    return (p / 2048) % 16;
}

// The KRD2 silicon ID answered by instruction 0x042.
class KRD2_SIID : public PJI_SIM_DATA_REGISTER {
public:
    std::uint32_t length() const override { return 32; }
    void capture(std::uint64_t* bits) override { bits[0] = 0x41393801u; }  // "A98" and revision 01
    void update(const std::uint64_t*) override {}
};

class Krd1Test : public PGME_TEST::EngineTest {
protected:
    void SetUp() override
    {
        PGME_TEST::EngineTest::SetUp();
        for (uint32_t i = 0; i < k_bits / 8; ++i) m_image.push_back(static_cast<uint8_t>((i * 37u + 11u) ^ (i >> 5)));
    }

    // A socket cable with the PROM (options of the cable line) and the
    // unit's JTAG side.
    PJI_CHAIN* cable(const std::string& options, const std::string& jtag = "device HPS_N26")
    {
        return load("cable USB-Fennick USB-0 features=0x404 adapter=36 socket=one " + options + "\n" + jtag + "\n");
    }

    // The KRD1P24 element with the operations; with_image: the image of the
    // test as its programming data.
    PGM_CHAIN_ELEMENT* element(uint32_t ops, bool with_image = true)
    {
        m_elements.clear();
        m_chain.clear();
        PGM_CHAIN_ELEMENT* e = add("KRD1P24", ops);
        if (with_image) {
            auto image = std::make_unique<PGMIO_BITFIELD>("test", k_bits, true);
            std::copy(m_image.begin(), m_image.end(), image->get_base_address());
            e->set_bitfield(image.release());
            e->set_path(FIO_PATH(m_dir.path() + "/krd1p24.pof"));
        }
        EXPECT_TRUE(e->create_pcf_tree(!with_image)) << m_messages.dump();
        return e;
    }

    bool run(uint32_t ops, bool with_image = true)
    {
        element(ops, with_image);
        m_messages.clear();
        return m_programmer.engage(PGM_PROGRAMMING_MODE_IN_SOCKET, &m_chain, false, nullptr);
    }

    // The PROM words the image gives, by an independent walk of its bits.
    std::vector<uint32_t> expected_words() const
    {
        std::vector<uint32_t> words(k_words, 0);
        for (uint32_t p = 0; p < k_bits; ++p)
            if ((m_image[p / 8] >> (p % 8)) & 1u) words[word_of(p)] |= 1u << bit_of(p);
        return words;
    }

    std::vector<uint32_t>& prom()
    {
        std::vector<uint32_t>* words = nullptr;
        EXPECT_EQ(pji_sim_socket_prom(m_programmer.get_chain_id(), &words), PJI_NO_ERROR);
        static std::vector<uint32_t> none;
        return words ? *words : none;
    }

    std::vector<std::string> log() const
    {
        std::vector<std::string> out;
        EXPECT_EQ(pji_sim_get_parameter_log(m_programmer.get_chain_id(), &out), PJI_NO_ERROR);
        return out;
    }
    size_t logged(const std::string& entry) const
    {
        const std::vector<std::string> l = log();
        return static_cast<size_t>(std::count(l.begin(), l.end(), entry));
    }

    bool chain_free()
    {
        PJI_SIM_FOREIGN_CLIENT other("other");
        const bool free = other.lock_chain(m_programmer.get_chain_id(), 0) == PJI_NO_ERROR;
        if (free) other.unlock_chain(m_programmer.get_chain_id());
        return free;
    }

    std::vector<uint8_t> m_image;
};

}  // namespace

TEST_F(Krd1Test, ProgramAndVerifyLeaveTheDataAndExamineReadsItBack)
{
    cable("prom=4096");
    EXPECT_TRUE(run(PGM_OP_BLANK_CHECK | PGM_OP_PROGRAM | PGM_OP_VERIFY)) << m_messages.dump();
    EXPECT_EQ(prom(), expected_words());
    // Revision 3 matched the second candidate: its 200-unit pulses.
    EXPECT_TRUE(m_messages.has_id(209018));
    EXPECT_NE(m_messages.dump().find("Device 1 silicon ID is KRD1-P24 (3)"), std::string::npos) << m_messages.dump();
    EXPECT_EQ(logged("H=0xC8"), 1u);
    EXPECT_EQ(logged("I=0x3"), 1u);
    EXPECT_EQ(logged("K=0xFF"), 1u);  // column 1 has no data
    EXPECT_TRUE(chain_free());

    EXPECT_TRUE(run(PGM_OP_EXAMINE, false)) << m_messages.dump();
    const PGMIO_BITFIELD* examined = m_chain[0]->get_bitfield();
    ASSERT_NE(examined, nullptr);
    EXPECT_EQ(examined->get_creator(), "Programmer");
    ASSERT_EQ(examined->get_byte_size(), m_image.size());
    EXPECT_TRUE(std::equal(m_image.begin(), m_image.end(), examined->get_base_address()));
    EXPECT_TRUE(chain_free());
}

TEST_F(Krd1Test, ProgrammedPromFailsBlankCheckVerifyOfChangedDataAndErase)
{
    cable("prom=4096");
    ASSERT_TRUE(run(PGM_OP_PROGRAM)) << m_messages.dump();
    // A blank PROM passes, a programmed one fails.
    EXPECT_FALSE(run(PGM_OP_BLANK_CHECK));
    EXPECT_TRUE(m_messages.has_id(209026)) << m_messages.dump();
    EXPECT_NE(m_messages.dump().find("Blank-Check failed on device 1"), std::string::npos) << m_messages.dump();
    EXPECT_TRUE(chain_free());

    // One bit the image asks as 1 reads 0: verify names the device.
    const std::vector<uint32_t> words = expected_words();
    const auto w = static_cast<size_t>(std::find_if(words.begin(), words.end(), [](uint32_t v) { return v != 0; }) -
                                       words.begin());
    prom()[w] &= words[w] & (words[w] - 1);
    EXPECT_FALSE(run(PGM_OP_VERIFY));
    EXPECT_TRUE(m_messages.has_id(209027)) << m_messages.dump();
    EXPECT_NE(m_messages.dump().find("Verification failed for device number 1"), std::string::npos);
    EXPECT_TRUE(chain_free());

    // Programming it again cannot set that bit back: the group fails.
    EXPECT_FALSE(run(PGM_OP_PROGRAM));
    EXPECT_TRUE(chain_free());

    // Erase is refused at once, before the PROM is touched.
    const size_t before = log().size();
    EXPECT_FALSE(run(PGM_OP_ERASE | PGM_OP_PROGRAM));
    EXPECT_NE(m_messages.dump().find("cannot be erased"), std::string::npos) << m_messages.dump();
    const std::vector<std::string> after = log();
    for (size_t i = before; i < after.size(); ++i) EXPECT_TRUE(after[i] != "F=0x0" && after[i][0] != 'I') << after[i];
    EXPECT_TRUE(chain_free());
}

TEST_F(Krd1Test, Krd2InTheSocketRefusesTheKrd1File)
{
    PJI_CHAIN* chain = cable("", "device KRD2");
    ASSERT_EQ(pji_sim_set_data_register(chain, 0, 0x042, std::make_shared<KRD2_SIID>()), PJI_NO_ERROR);
    EXPECT_FALSE(run(PGM_OP_PROGRAM));
    EXPECT_TRUE(m_messages.has_id(209054)) << m_messages.dump();
    EXPECT_NE(m_messages.dump().find("Can't program KRD2 device with KRD1 Programmer Object File"), std::string::npos)
        << m_messages.dump();
    // Nothing of the KRD1 sequence reached the unit.
    for (const std::string& entry : log()) EXPECT_TRUE(entry[0] != 'F' && entry[0] != 'H' && entry[0] != 'm') << entry;
    EXPECT_TRUE(chain_free());
}

// Every failure path of the steps puts the saved parameters back and
// releases the socket; the matched candidate's parameters are in use while
// the steps succeed.
TEST_F(Krd1Test, FailurePathsRestoreTheParameters)
{
    struct CASE {
        const char* options;
        bool program_first;
        PGME_STEP step;
        unsigned message;
    };
    const CASE cases[] = {
        {"prom=4096 prom_id=KRD9-P24", false, PGME_STEP::READ_SILICON_ID, 209025},  // unknown silicon ID
        {"prom=4096 prom_rev=2", true, PGME_STEP::BLANK_CHECK, 209026},
        // Revision 5 differs from the second candidate in its last word only.
        {"prom=4096 prom_rev=5", false, PGME_STEP::VERIFY, 209027},  // blank PROM, data expected
        {"prom=64", false, PGME_STEP::PROGRAM, 209053},   // the array is too small
        {"prom=64", false, PGME_STEP::EXAM, 209053},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.options);
        cable(c.options);
        if (c.program_first) {
            ASSERT_TRUE(run(PGM_OP_PROGRAM)) << m_messages.dump();
        }
        element(0x0F);
        m_messages.clear();
        PGME_JTAG_CHAIN jc(m_chain);
        PGME_KRD1_ALGORITHM krd1(&m_programmer, &jc, m_programmer.get_chain_id());
        EXPECT_EQ(krd1.step(PGME_STEP::KRD2_PROBE, PGME_ALL_DEVICES, 0, 0, nullptr), 0u) << m_messages.dump();
        EXPECT_TRUE(m_messages.messages().empty()) << m_messages.dump();
        krd1.step(PGME_STEP::SELECT, PGME_ALL_DEVICES, 0xFFFFFFFFu, 0, nullptr);
        krd1.step(PGME_STEP::SAVE_PARAMETERS, PGME_ALL_DEVICES, 0, 0, nullptr);
        const PGMIO_PCF_PARAMETERS* saved = krd1.saved_parameters();
        ASSERT_NE(saved, nullptr);
        ASSERT_EQ(krd1.step(PGME_STEP::REQUEST_HARDWARE, PGME_ALL_DEVICES, 0, 0, nullptr), 1u) << m_messages.dump();
        EXPECT_FALSE(chain_free());
        EXPECT_EQ(pji_set_parameter(m_programmer.get_chain_id(), "F", 0), PJI_NO_ERROR);
        if (c.step != PGME_STEP::READ_SILICON_ID) {
            ASSERT_EQ(krd1.step(PGME_STEP::READ_SILICON_ID, PGME_ALL_DEVICES, 0, 0, nullptr), 1u)
                << m_messages.dump();
            // Revision 2 matches the first candidate (100-unit pulses, the
            // saved ones), any other the second.
            ASSERT_NE(krd1.parameters(), nullptr);
            const bool rev2 = std::string(c.options).find("rev=2") != std::string::npos;
            EXPECT_EQ(krd1.parameters()->prog1_pulse_length, rev2 ? 100 : 200);
            EXPECT_EQ(krd1.parameters() == saved, rev2);
        }
        EXPECT_EQ(krd1.step(c.step, PGME_ALL_DEVICES, 0, 0, nullptr), 0u);
        EXPECT_TRUE(m_messages.has_id(c.message)) << m_messages.dump();
        EXPECT_EQ(krd1.parameters(), saved);
        EXPECT_TRUE(chain_free());
    }
}

// The PROM is served when it is not the chain's first element, and a
// session start refused right after the hardware request leaves the socket
// free (init, and the unlock of a failed run).
TEST_F(Krd1Test, ServesTheChainsKrd1AndReleasesARefusedSession)
{
    PJI_CHAIN* chain = cable("prom=4096");
    PGM_CHAIN_ELEMENT* krd1 = element(PGM_OP_PROGRAM);
    PGM_CHAIN_ELEMENT* other = add("ORB140", 0);
    std::swap(m_chain[0], m_chain[1]);
    other->set_position(0);
    krd1->set_position(1);
    PGME_JTAG_CHAIN jc(m_chain);
    PGME_KRD1_ALGORITHM a(&m_programmer, &jc, chain);
    EXPECT_EQ(a.count(0xFFFFFFFFu, false, false, PGME_ALL_DEVICES), 1u);

    pji_sim_enable_call_log(true);
    ASSERT_TRUE(a.request_hardware()) << m_messages.dump();
    m_messages.clear();
    const size_t sets = calls("pji_set_parameter").size();
    EXPECT_EQ(a.step(PGME_STEP::UNLOCK, PGME_ALL_DEVICES, 1, 0, nullptr), 1u);
    EXPECT_TRUE(chain_free());

    pji_sim_inject_fault("pji_set_parameter", static_cast<std::uint32_t>(sets) + 1, PJI_NOT_RESPONDING);
    EXPECT_FALSE(a.init(PGME_ALL_DEVICES));
    EXPECT_EQ(ids(), std::vector<unsigned>{209052}) << m_messages.dump();  // "F" refused: not responding
    EXPECT_TRUE(chain_free());
    EXPECT_EQ(a.parameters(), a.saved_parameters());
    pji_sim_clear_faults();

    ASSERT_TRUE(a.init(PGME_ALL_DEVICES)) << m_messages.dump();
    EXPECT_TRUE(a.program(PGME_ALL_DEVICES)) << m_messages.dump();
    EXPECT_TRUE(a.end(PGME_ALL_DEVICES));
    EXPECT_EQ(prom(), expected_words());
    EXPECT_TRUE(chain_free());
}
