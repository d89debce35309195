// The KRD2 configuration-device algorithm through engage, against the
// simulated chain's KRD2: the array answers reads at an address counter
// (the older silicon's counter wraps inside its 128-word block),
// programming clears bits only, erase sets every bit once its time has
// passed, while the status reads busy.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "pgm_test_support.h"
#include "pgme_clock.h"
#include "pgme_cpld_algorithm.h"
#include "pgme_test_fixture.h"
#include "pgmio_bitfield_export.h"

namespace {

constexpr unsigned k_words = PGME_CPLD_ALGORITHM::N_WORDS;
constexpr uint64_t k_done = uint64_t(1) << PGME_CPLD_ALGORITHM::DONE_BIT;

constexpr uint32_t siid(const char* text, uint8_t low)
{
    return uint32_t(uint8_t(text[0])) << 24 | uint32_t(uint8_t(text[1])) << 16 | uint32_t(uint8_t(text[2])) << 8 | low;
}

class CpldTest : public PGME_TEST::EngineTest {
protected:
    void SetUp() override
    {
        PGME_TEST::EngineTest::SetUp();
        pji_sim_set_clock(m_clock);  // the waits pass at once
    }

    // KRD2 devices on the cable, each with a model and an element of the ops
    // whose image is the pattern of its position.
    void chain(unsigned n, uint32_t ops)
    {
        std::string text = "cable USB-Fennick USB-0\n";
        for (unsigned i = 0; i < n; ++i) text += "device KRD2P20\n";
        PJI_CHAIN* id = load(text);
        pji_sim_set_clock(m_clock);  // the waits pass at once (again after a reset)
        m_models.assign(n, nullptr);
        for (unsigned i = 0; i < n; ++i) {
            PGM_CHAIN_ELEMENT* e = add("KRD2P20", ops);
            auto* image = new PGMIO_BITFIELD("test", uint64_t(k_words) * 64);
            for (unsigned w = 0; w < k_words; ++w) {
                const uint64_t v = pattern(i, w);
                std::memcpy(image->get_base_address() + w * 8, &v, 8);
            }
            e->set_bitfield(image);
            ASSERT_EQ(pji_sim_krd2(id, i, &m_models[i]), PJI_NO_ERROR);
            m_models[i]->array.assign(k_words, 0x0123456789ABCDEFull);  // not erased
        }
    }
    static uint64_t pattern(unsigned device, unsigned word)
    {
        return (uint64_t(word) * 0x9E3779B97F4A7C15ull) ^ (uint64_t(device + 1) << 56) ^ k_done;
    }
    bool run()
    {
        m_messages.clear();
        return m_programmer.engage(PGM_PROGRAMMING_MODE_JTAG, &m_chain, false, nullptr);
    }
    bool has_text(const std::string& text) const
    {
        for (const auto& m : m_messages.messages())
            if (m.text.find(text) != std::string::npos) return true;
        return false;
    }
    // The model holds the element's image, with the done bit as given.
    bool holds_image(unsigned i, bool done_cleared) const
    {
        for (unsigned w = 0; w < k_words; ++w)
            if (m_models[i]->array[w] != (w == 0 && done_cleared ? pattern(i, 0) & ~k_done : pattern(i, w))) return false;
        return true;
    }

    std::vector<PJI_SIM_KRD2*> m_models;
    std::shared_ptr<PJI_SIM_MANUAL_CLOCK> m_clock = std::make_shared<PJI_SIM_MANUAL_CLOCK>();
};

// One older and one newer device: erase, program and verify leave both
// holding their images, the older silicon makes both reload the address
// before every block, and end marks both done and starts the configuration
// that one of them asks for.
TEST_F(CpldTest, ProgramAndVerifyMarkBothDevicesDone)
{
    chain(2, PGM_OP_PROGRAM | PGM_OP_VERIFY);
    m_models[1]->silicon_id = siid("A98", 0x00);  // the older silicon
    m_chain[1]->set_initiate_config(true);
    ASSERT_TRUE(run()) << m_messages.dump();
    EXPECT_TRUE(has_text("Device 1 silicon ID is A9801"));
    EXPECT_TRUE(has_text("Device 2 silicon ID is A9800"));
    for (unsigned i = 0; i < 2; ++i) {
        EXPECT_EQ(m_models[i]->erases, 1u);
        EXPECT_EQ(m_models[i]->address_loads, (k_words + 127) / 128);  // the verify's blocks
        EXPECT_TRUE(holds_image(i, true)) << i;
        EXPECT_EQ(m_models[i]->configure_starts, 1u);  // asked by one device, loaded into both
    }
    EXPECT_EQ(pgme_last_reported_percent, 100u);
}

// Verify alone expects the done mark and examine returns what the device
// holds with the done bit set (the rest of the record's size erased); a
// changed word or a device without the mark fails verify with the device
// named, and end without a program leaves the done bit alone.
TEST_F(CpldTest, VerifyAndExamineOfAProgrammedDevice)
{
    chain(1, PGM_OP_VERIFY);
    for (unsigned w = 0; w < k_words; ++w) m_models[0]->array[w] = pattern(0, w);
    m_models[0]->array[0] &= ~k_done;
    ASSERT_TRUE(run()) << m_messages.dump();
    EXPECT_TRUE(holds_image(0, true));

    m_chain[0]->set_operation_mask(PGM_OP_EXAMINE);
    m_chain[0]->set_bitfield(new PGMIO_BITFIELD("stale", 64));
    ASSERT_TRUE(run()) << m_messages.dump();
    const PGMIO_BITFIELD* image = m_chain[0]->get_bitfield();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->get_creator(), "Programmer");
    ASSERT_GE(image->get_byte_size(), uint64_t(PGME_CPLD_ALGORITHM::ARRAY_BYTES));
    const uint8_t* data = image->get_base_address();
    for (unsigned w = 0; w < k_words; ++w) {
        uint64_t v;
        std::memcpy(&v, data + w * 8, 8);
        ASSERT_EQ(v, pattern(0, w)) << w;
    }
    for (uint64_t b = PGME_CPLD_ALGORITHM::ARRAY_BYTES; b < image->get_byte_size(); b += 4099) ASSERT_EQ(data[b], 0xFF);

    // The failures end at the first block.
    m_chain[0]->set_operation_mask(PGM_OP_VERIFY);
    m_models[0]->array[5] ^= 0x100;
    EXPECT_FALSE(run());
    EXPECT_TRUE(has_text("Verify failure on device number 1")) << m_messages.dump();
    m_models[0]->array[5] ^= 0x100;
    m_models[0]->array[0] |= k_done;
    EXPECT_FALSE(run());
    EXPECT_TRUE(m_models[0]->array[0] & k_done);
}

// Blank-check fails on data at its first block; an erase run erases; a
// user stop ends a blank-check.
TEST_F(CpldTest, BlankCheckAndErase)
{
    chain(1, PGM_OP_BLANK_CHECK);
    EXPECT_FALSE(run());
    EXPECT_TRUE(has_text("Blank-Check failure on device number 1")) << m_messages.dump();
    EXPECT_TRUE(has_text("Blank-checking device(s)"));
    m_chain[0]->set_operation_mask(PGM_OP_ERASE);
    ASSERT_TRUE(run()) << m_messages.dump();
    EXPECT_TRUE(has_text("Erasing KRD2 configuration device(s)"));
    EXPECT_EQ(m_models[0]->erases, 1u);
    EXPECT_EQ(m_models[0]->array, std::vector<uint64_t>(k_words, ~0ull));

    // A user stop ends the block loop with failure.
    m_chain[0]->set_operation_mask(PGM_OP_BLANK_CHECK);
    bool* stop = m_programmer.get_user_stop_ptr();
    const unsigned stop_after = m_models[0]->reads + 200;
    PJI_SIM_KRD2* device = m_models[0];
    device->after_read = [device, stop, stop_after] {
        if (device->reads == stop_after) *stop = true;
    };
    EXPECT_FALSE(run());
    EXPECT_TRUE(m_messages.has_id(209028)) << m_messages.dump();  // cancelled
    EXPECT_LT(m_models[0]->reads, stop_after + 128);
    *m_programmer.get_user_stop_ptr() = false;
}

// Refusals: an unknown silicon ID, a failing erase status (no done mark
// follows), an image shorter than the array.
TEST_F(CpldTest, RefusedRuns)
{
    const struct {
        uint32_t silicon_id;
    } ids[] = {{siid("A98", 0x02)}, {siid("B98", 0x01)}, {siid("A97", 0x00)}};
    for (const auto& c : ids) {
        pji_sim_reset();
        m_chain.clear();
        m_elements.clear();
        chain(1, PGM_OP_PROGRAM);
        m_models[0]->silicon_id = c.silicon_id;
        EXPECT_FALSE(run());
        EXPECT_TRUE(m_messages.has_id(209025)) << m_messages.dump();
        EXPECT_TRUE(has_text("Can't recognize silicon ID for device 1."));
        EXPECT_EQ(m_models[0]->erases, 0u);
    }

    m_models[0]->silicon_id = siid("A98", 0x01);
    m_models[0]->fail = true;
    EXPECT_FALSE(run());
    EXPECT_TRUE(m_messages.has_id(209012));
    EXPECT_EQ(m_models[0]->erases, 1u);
    EXPECT_EQ(m_models[0]->array[0], ~0ull);  // neither data nor the done mark written

    m_models[0]->fail = false;
    m_chain[0]->set_bitfield(new PGMIO_BITFIELD("short", 1024 * 8));
    EXPECT_FALSE(run());
    EXPECT_TRUE(has_text("does not cover the KRD2 array")) << m_messages.dump();
}

// When end cannot lock the devices to leave programming mode, it waits its
// 1000 us on the engine's clock (not the system's) and fails.
TEST_F(CpldTest, EndWaitsOnTheEngineClockWhenItCannotLock)
{
    chain(1, PGM_OP_ERASE);
    pji_sim_enable_call_log(true);
    pji_sim_clear_call_log();
    ASSERT_TRUE(run()) << m_messages.dump();
    unsigned locks = 0;
    for (const std::string& line : pji_sim_call_log()) locks += line.rfind("pji_lock(", 0) == 0;
    pji_sim_enable_call_log(false);
    ASSERT_GT(locks, 0u);

    auto clock = std::make_shared<PGME_STEPPING_CLOCK>();
    PGME_CLOCK_GUARD guard(clock);
    pji_sim_inject_fault("pji_lock", locks, PJI_INVALID_PARAMETER);  // end's lock
    EXPECT_FALSE(run());
    pji_sim_clear_faults();
    EXPECT_EQ(clock->slept_and_read_us(), 1000u);
}

}  // namespace
