// The flash-based FPGA algorithm through engage, against a model of the
// internal flash of a KLDC22 (instruction codes from the device): program
// with verify leaves the image and the done words, verify and blank check
// fail on the changed or written device, erase clears it, a wrong IDCODE and
// a failing DSM status are refused.
#include <map>
#include <memory>
#include <string>

#include "pgm_test_support.h"
#include "pgme_keldravonn_algorithm.h"
#include "pgme_test_fixture.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_pcf_info_export.h"

using PGME_TEST::EngineTest;

namespace {

// Flash behind the device's instructions: enter / leave programming mode,
// a 23-bit word address (most significant bit first), 32-bit read and
// program words (least significant bit first) that advance the address,
// sector erase (address (block << 20) + 0x7FFFF: the block's range), DSM
// clear (everything) and DSM verify (reads dsm_ok). Programming clears
// bits only. The feature word (word 0x80005) reads `feature`.
struct FLASH_MODEL {
    enum KIND { ENTER, EXIT, ADDRESS, READ, PROGRAM, ICB_PROGRAM, ERASE, CLEAR, DSM_VERIFY, IDCODE, N };
    static constexpr unsigned NAMES[N] = {5, 7, 10, 15, 44, 45, 11, 47, 48, 3};
    std::map<uint32_t, uint32_t> words;  // absent: erased
    uint32_t address = 0, feature = 0x1E000000u, idcode = 0;
    bool isp = false, dsm_ok = true;
    int clears = 0, sector_erases = 0;
    uint32_t word(uint32_t a) const
    {
        if (a == 0x80005u) return feature;
        auto it = words.find(a);
        return it == words.end() ? 0xFFFFFFFFu : it->second;
    }
};

class FLASH_REGISTER : public PJI_SIM_DATA_REGISTER {
public:
    FLASH_REGISTER(FLASH_MODEL& model, FLASH_MODEL::KIND kind, uint64_t code) : m(model), k(kind), c(code) {}
    uint32_t length() const override
    {
        if (k == FLASH_MODEL::ADDRESS) return 23;
        return k == FLASH_MODEL::READ || k == FLASH_MODEL::PROGRAM || k == FLASH_MODEL::ICB_PROGRAM ||
                       k == FLASH_MODEL::IDCODE
                   ? 32
                   : 1;
    }
    void instruction_loaded(uint64_t instruction) override
    {
        if (instruction != c) return;
        if (k == FLASH_MODEL::ENTER) m.isp = true;
        if (k == FLASH_MODEL::EXIT) m.isp = false;
        if (k == FLASH_MODEL::CLEAR && m.isp) m.words.clear(), ++m.clears;
        if (k == FLASH_MODEL::ERASE && m.isp) ++m.sector_erases;
    }
    void capture(uint64_t* bits) override
    {
        bits[0] = 0;
        if (k == FLASH_MODEL::IDCODE) bits[0] = m.idcode;
        if (m.isp && k == FLASH_MODEL::READ) bits[0] = m.word(m.address);
        if (m.isp && k == FLASH_MODEL::DSM_VERIFY) bits[0] = m.dsm_ok ? 1 : 0;
    }
    void update(const uint64_t* bits) override
    {
        if (!m.isp) return;
        if (k == FLASH_MODEL::ADDRESS) {
            m.address = 0;
            for (int i = 0; i < 23; ++i) m.address |= uint32_t((bits[0] >> i) & 1u) << (22 - i);
        }
        if (k == FLASH_MODEL::PROGRAM || k == FLASH_MODEL::ICB_PROGRAM)
            m.words[m.address] = m.word(m.address) & uint32_t(bits[0]);
        if (k == FLASH_MODEL::READ || k == FLASH_MODEL::PROGRAM || k == FLASH_MODEL::ICB_PROGRAM) ++m.address;
    }

private:
    FLASH_MODEL& m;
    FLASH_MODEL::KIND k;
    uint64_t c;
};

constexpr uint32_t k_bits = 65536;  // the KLDC22 image: blocks up to byte 0x2000

class KeldravonnTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        pji_sim_set_clock(m_clock);  // the waits pass at once
    }
    void TearDown() override
    {
        pji_sim_set_clock(nullptr);
        EngineTest::TearDown();
    }
    // KLDC22 at position 0 with the operations, OLV74 (or with two, a
    // second KLDC22 on the second model) behind it.
    void chain(uint32_t ops, bool two = false)
    {
        m_chain.clear();
        m_elements.clear();
        PJI_CHAIN* id = load(two ? "cable USB-Fennick USB-0\ndevice KLDC22\ndevice KLDC22\n"
                                 : "cable USB-Fennick USB-0\ndevice KLDC22\ndevice OLV74\n");
        for (unsigned d = 0; d < (two ? 2u : 1u); ++d) {
            PGM_CHAIN_ELEMENT* e = add("KLDC22", ops);
            e->set_path(FIO_PATH("kldc22.pof"));
            e->create_pcf_tree(true);
            e->set_bitfield(new PGMIO_BITFIELD("test", k_bits, true));
            uint8_t* image = e->get_bitfield()->get_base_address();
            for (uint32_t i = 0; i < k_bits / 8; ++i) image[i] = uint8_t(i * 13 + 3);
            for (uint32_t i = 0; i < 12; ++i) image[i] = 0;            // ICB selection: single image, first CFM
            for (uint32_t i = 0x2C0; i < 0x300; ++i) image[i] = 0xFF;  // erased words inside UFM0
            e->get_pcf_info()->set_obj_loaded(true);
            FLASH_MODEL& model = d == 0 ? m_model : m_second;
            model.idcode = e->get_device()->jtag_info()->idcode(0).idcode();
            for (unsigned k = 0; k < FLASH_MODEL::N; ++k) {
                const uint64_t code = e->instr(PGM_INSTR_NAME(FLASH_MODEL::NAMES[k])).get_data_in_dword(0, 10);
                ASSERT_EQ(pji_sim_set_data_register(
                              id, d, code, std::make_shared<FLASH_REGISTER>(model, FLASH_MODEL::KIND(k), code)),
                          PJI_NO_ERROR);
            }
        }
        if (!two) add("OLV74", 0);
    }
    bool run()
    {
        m_messages.clear();
        return m_programmer.engage(PGM_PROGRAMMING_MODE_JTAG, &m_chain, false, nullptr);
    }
    bool has_text(const std::string& text) const { return m_messages.dump().find(text) != std::string::npos; }
    // The image's words with the done and ICB-success words (words 0 and 2)
    // programmed over them; erased words absent.
    std::map<uint32_t, uint32_t> expected() const
    {
        const uint8_t* image = m_chain[0]->get_bitfield()->get_base_address();
        std::map<uint32_t, uint32_t> words;
        for (uint32_t w = 0; w < k_bits / 32; ++w) {
            uint32_t v = 0;
            for (int b = 0; b < 4; ++b) v |= uint32_t(image[4 * w + b]) << (8 * b);
            if (w == 0 || w == 2) v &= 0x6C48A50Fu;
            if (v != 0xFFFFFFFFu) words[w] = v;
        }
        return words;
    }
    std::map<uint32_t, uint32_t> programmed() const
    {
        std::map<uint32_t, uint32_t> words;
        for (auto [w, v] : m_model.words)
            if (v != 0xFFFFFFFFu) words[w] = v;
        return words;
    }

    FLASH_MODEL m_model, m_second;
    std::shared_ptr<PJI_SIM_MANUAL_CLOCK> m_clock = std::make_shared<PJI_SIM_MANUAL_CLOCK>();
};

// Program with verify: the DSM clear, every block, the ICB and both done
// words; programming mode left. A verify run passes; a changed bit fails it.
TEST_F(KeldravonnTest, ProgramVerifyAndAFailingVerify)
{
    PGM_TEST::SettingOverride normal("PGM_TEV10_POF_SPEEDMODE", "off");
    chain(PGM_OP_PROGRAM | PGM_OP_VERIFY);
    ASSERT_TRUE(run()) << m_messages.dump();
    EXPECT_FALSE(m_model.isp);
    EXPECT_EQ(m_model.clears, 1);
    EXPECT_EQ(programmed(), expected());
    EXPECT_TRUE(m_messages.has_id(209017));  // the IDCODE shown

    chain(PGM_OP_VERIFY);
    EXPECT_TRUE(run()) << m_messages.dump();
    m_model.words[0x80 / 4 + 70] ^= 0x00010000u;  // one bit of UFM1
    EXPECT_FALSE(run());
    EXPECT_TRUE(has_text("Verify failure on device number 1")) << m_messages.dump();
    EXPECT_FALSE(m_model.isp);
    EXPECT_EQ(m_model.clears, 1);
}

// Two devices, the second's DSM status stays clear: it is dropped with the
// secure-mode warning, the first is programmed, verified and marked done.
TEST_F(KeldravonnTest, ADeviceFailingTheDsmStatusIsDropped)
{
    PGM_TEST::SettingOverride normal("PGM_TEV10_POF_SPEEDMODE", "off");
    chain(PGM_OP_PROGRAM | PGM_OP_VERIFY, true);
    m_second.dsm_ok = false;
    ASSERT_TRUE(run()) << m_messages.dump();
    EXPECT_TRUE(has_text("Operation failed on device 2. If JTAG secure mode is enabled")) << m_messages.dump();
    EXPECT_EQ(programmed(), expected());
    EXPECT_TRUE(m_second.words.empty());
    EXPECT_FALSE(m_model.isp);
    EXPECT_FALSE(m_second.isp);
}

// Blank check passes on the new device and fails once it holds data; an
// erase run clears it with the DSM clear (no sector erases).
TEST_F(KeldravonnTest, BlankCheckAndErase)
{
    chain(PGM_OP_BLANK_CHECK);
    EXPECT_TRUE(run()) << m_messages.dump();
    m_model.words[0x1080 / 4 + 900] = 0x12345678u;  // inside CFM0
    EXPECT_FALSE(run());
    EXPECT_TRUE(has_text("Blank-Check failure on device number 1")) << m_messages.dump();
    chain(0x80);
    EXPECT_TRUE(run()) << m_messages.dump();
    EXPECT_EQ(m_model.clears, 1);
    EXPECT_EQ(m_model.sector_erases, 0);
    EXPECT_TRUE(m_model.words.empty());
    chain(PGM_OP_BLANK_CHECK);
    EXPECT_TRUE(run()) << m_messages.dump();
}

// Refusals: a wrong IDCODE stops before programming mode; a feature word
// outside the device's mask stops before the clear; a DSM status that stays
// clear fails the erase with the secure-mode warning and writes nothing.
TEST_F(KeldravonnTest, RefusedRuns)
{
    PGM_TEST::SettingOverride normal("PGM_TEV10_POF_SPEEDMODE", "off");
    chain(PGM_OP_PROGRAM);
    m_model.idcode ^= 0x00001000u;
    EXPECT_FALSE(run());
    EXPECT_TRUE(m_messages.has_id(209015)) << m_messages.dump();
    EXPECT_TRUE(has_text("Can't configure device. Expected JTAG ID code 0x")) << m_messages.dump();
    EXPECT_EQ(m_model.clears, 0);

    chain(PGM_OP_PROGRAM);
    m_model.feature ^= 0x02000000u;
    EXPECT_FALSE(run());
    EXPECT_EQ(m_model.clears, 0);
    EXPECT_FALSE(m_model.isp);

    chain(PGM_OP_PROGRAM);
    m_model.feature ^= 0x02000000u;
    m_model.dsm_ok = false;
    EXPECT_FALSE(run());
    EXPECT_TRUE(m_messages.has_id(22050)) << m_messages.dump();
    EXPECT_EQ(m_model.clears, 1);
    EXPECT_TRUE(m_model.words.empty());
    EXPECT_FALSE(m_model.isp);

    // A read instruction that the device does not define fails the step
    // with a message instead of scanning bypass.
    chain(PGM_OP_VERIFY);
    m_messages.clear();
    PGME_KELDRAVONN_ALGORITHM alg(&m_programmer, &m_chain, m_programmer.get_chain_id(), 0, false);
    ASSERT_TRUE(alg.step(PGME_STEP::INIT, PGME_ALL_DEVICES, 0, 0, nullptr)) << m_messages.dump();
    EXPECT_EQ(alg.step(PGME_STEP::VERIFY, PGME_ALL_DEVICES, 13, 0, nullptr), 0u);
    EXPECT_TRUE(has_text("defines no JTAG instruction code")) << m_messages.dump();
    alg.step(PGME_STEP::COMPLETE_SEQUENCE, PGME_ALL_DEVICES, 0, 0, nullptr);
    EXPECT_FALSE(m_model.isp);
}

}  // namespace
