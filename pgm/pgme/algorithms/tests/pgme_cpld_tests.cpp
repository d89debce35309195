// The KRD2 configuration-device algorithm through engage, against a model
// of the device on the simulated chain: the array answers reads at an
// address counter (the older silicon's counter wraps inside its 128-word
// block), programming clears bits only, erase sets every bit after a few
// busy status polls.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pgm_test_support.h"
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

struct KRD2_MODEL {
    enum KIND { ADDRESS, READ, FIRST, PROGRAM, STATUS, SILICON_ID, ERASE, CONFIGURE };
    std::map<KIND, uint32_t> codes;  // instruction code of each register
    std::vector<uint64_t> array = std::vector<uint64_t>(k_words, 0x0123456789ABCDEFull);  // not erased
    uint32_t silicon_id = siid("A98", 0x01);
    bool old_counter = false;  // the address counter wraps inside its block
    bool fail = false;         // the status shows a failure after an erase or program
    unsigned address = 0, next = 0, busy = 0, address_loads = 0, erases = 0, configure_starts = 0, reads = 0;
    bool* stop = nullptr;  // set after stop_after reads (the user's stop)
    unsigned stop_after = 0;
};

class KRD2_REGISTER : public PJI_SIM_DATA_REGISTER {
public:
    KRD2_REGISTER(KRD2_MODEL& model, KRD2_MODEL::KIND kind) : m(model), k(kind) {}
    std::uint32_t length() const override
    {
        switch (k) {
            case KRD2_MODEL::ADDRESS: return 15;
            case KRD2_MODEL::STATUS: return 3;
            case KRD2_MODEL::SILICON_ID: return 32;
            case KRD2_MODEL::ERASE:
            case KRD2_MODEL::CONFIGURE: return 1;
            default: return 64;
        }
    }
    void instruction_loaded(std::uint64_t instruction) override
    {
        if (instruction != m.codes[k]) return;
        if (k == KRD2_MODEL::CONFIGURE) ++m.configure_starts;
        if (k != KRD2_MODEL::ERASE) return;
        m.array.assign(k_words, ~0ull);
        m.busy = 3;
        ++m.erases;
    }
    void capture(std::uint64_t* bits) override
    {
        bits[0] = 0;
        if (k == KRD2_MODEL::READ) {
            bits[0] = m.array[m.address % k_words];
            if (++m.reads == m.stop_after && m.stop) *m.stop = true;
        }
        if (k == KRD2_MODEL::SILICON_ID) bits[0] = m.silicon_id;
        if (k == KRD2_MODEL::STATUS) {
            bits[0] = m.busy ? 4u : m.fail ? 2u : 0u;
            if (m.busy) --m.busy;
        }
    }
    void update(const std::uint64_t* bits) override
    {
        switch (k) {
            case KRD2_MODEL::ADDRESS:
                m.address = unsigned(bits[0] & 0x7FFF);
                ++m.address_loads;
                break;
            case KRD2_MODEL::READ:
                m.address = m.old_counter ? (m.address & ~127u) | ((m.address + 1) & 127u) : m.address + 1;
                break;
            case KRD2_MODEL::FIRST:
                m.array[0] &= bits[0];
                m.next = 1;
                break;
            case KRD2_MODEL::PROGRAM:
                if (m.next < k_words) m.array[m.next++] &= bits[0];
                break;
            default: break;
        }
    }

private:
    KRD2_MODEL& m;
    KRD2_MODEL::KIND k;
};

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
        m_models.resize(n);
        for (unsigned i = 0; i < n; ++i) {
            PGM_CHAIN_ELEMENT* e = add("KRD2P20", ops);
            auto* image = new PGMIO_BITFIELD("test", uint64_t(k_words) * 64);
            for (unsigned w = 0; w < k_words; ++w) {
                const uint64_t v = pattern(i, w);
                std::memcpy(image->get_base_address() + w * 8, &v, 8);
            }
            e->set_bitfield(image);
            KRD2_MODEL& m = m_models[i];
            const std::pair<KRD2_MODEL::KIND, unsigned> slots[] = {
                {KRD2_MODEL::ADDRESS, 10}, {KRD2_MODEL::READ, 15},   {KRD2_MODEL::FIRST, 8},
                {KRD2_MODEL::PROGRAM, 12}, {KRD2_MODEL::STATUS, 16}, {KRD2_MODEL::SILICON_ID, 17},
                {KRD2_MODEL::ERASE, 11},   {KRD2_MODEL::CONFIGURE, 18}};
            for (auto [kind, slot] : slots) {
                m.codes[kind] = e->instr(PGM_INSTR_NAME(slot)).get_data_in_dword(0, 10);
                ASSERT_EQ(pji_sim_set_data_register(id, i, m.codes[kind], std::make_shared<KRD2_REGISTER>(m, kind)),
                          PJI_NO_ERROR);
            }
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
            if (m_models[i].array[w] != (w == 0 && done_cleared ? pattern(i, 0) & ~k_done : pattern(i, w))) return false;
        return true;
    }

    std::vector<KRD2_MODEL> m_models;
    std::shared_ptr<PJI_SIM_MANUAL_CLOCK> m_clock = std::make_shared<PJI_SIM_MANUAL_CLOCK>();
};

// One older and one newer device: erase, program and verify leave both
// holding their images, the older silicon makes both reload the address
// before every block, and end marks both done and starts the configuration
// that one of them asks for.
TEST_F(CpldTest, ProgramAndVerifyMarkBothDevicesDone)
{
    chain(2, PGM_OP_PROGRAM | PGM_OP_VERIFY);
    m_models[1].silicon_id = siid("A98", 0x00);
    m_models[1].old_counter = true;
    m_chain[1]->set_initiate_config(true);
    ASSERT_TRUE(run()) << m_messages.dump();
    EXPECT_TRUE(has_text("Device 1 silicon ID is A9801"));
    EXPECT_TRUE(has_text("Device 2 silicon ID is A9800"));
    for (unsigned i = 0; i < 2; ++i) {
        EXPECT_EQ(m_models[i].erases, 1u);
        EXPECT_EQ(m_models[i].address_loads, (k_words + 127) / 128);  // the verify's blocks
        EXPECT_TRUE(holds_image(i, true)) << i;
        EXPECT_EQ(m_models[i].configure_starts, 1u);  // asked by one device, loaded into both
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
    for (unsigned w = 0; w < k_words; ++w) m_models[0].array[w] = pattern(0, w);
    m_models[0].array[0] &= ~k_done;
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
    m_models[0].array[5] ^= 0x100;
    EXPECT_FALSE(run());
    EXPECT_TRUE(has_text("Verify failure on device number 1")) << m_messages.dump();
    m_models[0].array[5] ^= 0x100;
    m_models[0].array[0] |= k_done;
    EXPECT_FALSE(run());
    EXPECT_TRUE(m_models[0].array[0] & k_done);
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
    EXPECT_EQ(m_models[0].erases, 1u);
    EXPECT_EQ(m_models[0].array, std::vector<uint64_t>(k_words, ~0ull));

    // A user stop ends the block loop with failure.
    m_chain[0]->set_operation_mask(PGM_OP_BLANK_CHECK);
    m_models[0].stop = m_programmer.get_user_stop_ptr();
    m_models[0].stop_after = m_models[0].reads + 200;
    EXPECT_FALSE(run());
    EXPECT_TRUE(m_messages.has_id(209028)) << m_messages.dump();  // cancelled
    EXPECT_LT(m_models[0].reads, m_models[0].stop_after + 128);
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
        m_models[0].silicon_id = c.silicon_id;
        EXPECT_FALSE(run());
        EXPECT_TRUE(m_messages.has_id(209025)) << m_messages.dump();
        EXPECT_TRUE(has_text("Can't recognize silicon ID for device 1."));
        EXPECT_EQ(m_models[0].erases, 0u);
    }

    m_models[0].silicon_id = siid("A98", 0x01);
    m_models[0].fail = true;
    EXPECT_FALSE(run());
    EXPECT_TRUE(m_messages.has_id(209012));
    EXPECT_EQ(m_models[0].erases, 1u);
    EXPECT_EQ(m_models[0].array[0], ~0ull);  // neither data nor the done mark written

    m_models[0].fail = false;
    m_chain[0]->set_bitfield(new PGMIO_BITFIELD("short", 1024 * 8));
    EXPECT_FALSE(run());
    EXPECT_TRUE(has_text("does not cover the KRD2 array")) << m_messages.dump();
}

}  // namespace
