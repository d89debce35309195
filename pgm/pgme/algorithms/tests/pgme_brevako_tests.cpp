// The flash CPLD algorithm through the programmer's run on the simulated
// chain, whose flash CPLDs hold their flash (shaped here by the test's
// records): program and
// verify leave the image in the flash (done bit written by the end),
// verify, blank-check and the identification checks refuse with their
// messages, erase pulses follow the silicon, examine reads the image back.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pgm_test_support.h"
#include "pgme_brevako_algorithm.h"
#include "pgme_test_fixture.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_pcf_info_export.h"

using PGME_TEST::EngineTest;

namespace {

constexpr std::uint8_t k_siid[2][10] = {{'B', 'R', 'V', 'X', '3', '6', 'A', 'A', 0x42, 0x07},
                                        {'B', 'R', 'V', 'X', '1', '2', 'E', 'S', 0x42, 0x00}};

// A chain of two flash CPLDs: BRV36 (CFM of 100 words, UFM of 8) and BRV12
// (die 972, CFM of 40 words, UFM of 6), each with a flash model.
class BrevakoTest : public EngineTest {
protected:
    struct SHAPE {
        const char* name;
        std::uint32_t cfm_words, ufm_words;
        std::uint8_t seed;
    };
    static constexpr SHAPE k_shapes[2] = {{"BRV36", 100, 8, 0x31}, {"BRV12", 40, 6, 0x85}};

    void SetUp() override
    {
        EngineTest::SetUp();
        m_clock = std::make_shared<PJI_SIM_MANUAL_CLOCK>();  // delays pass at once
        pji_sim_set_clock(m_clock);
        load("cable USB-Fennick USB-0\ndevice BRV36\ndevice BRV12\n");
        for (unsigned d = 0; d < 2; ++d) {
            const SHAPE& s = k_shapes[d];
            auto& r = m_records[d];
            r = std::make_unique<PGMIO_PCF_FILE_INFO>();
            r->set_n_fields(1);
            r->set_pcf_field_list(
                new std::vector<PGMIO_PCF_FIELD*>{new PGMIO_PCF_FIELD(0, 0, 16 * s.cfm_words, 0, 0xFFFFFFFFu, 0, 0)});
            r->set_size_of_shift_register(16);
            PGMIO_BREVAKO_CONSTANTS brv;
            brv.m_addr_reg_length = 13;
            brv.m_total_unvm_size = 16 * s.ufm_words;
            brv.m_unvm_start_addr = 0x100;
            brv.m_program_done_index = 0x21;
            brv.m_security_index = 0x22;
            brv.m_test_security_index = 0x23;
            brv.m_n_siid = 2;
            brv.m_n_siid_bits = 160;
            brv.m_siid = new std::uint8_t[20];
            std::copy(&k_siid[0][0], &k_siid[0][0] + 20, brv.m_siid);
            brv.m_siid_type = new std::uint8_t[2]{0, 0};
            r->set_brevako_constants(&brv);
            m_lists[d].push_back(r.get());
            auto* info = new PGMIO_PCF_INFO;
            info->set_tree(&m_lists[d]);
            info->set_obj_loaded(true);
            info->set_pof_filename(FIO_PATH(m_dir.file(std::string(s.name) + ".pof")));
            PGM_CHAIN_ELEMENT* e = add(s.name, 0x03);
            e->set_path(info->get_pof_filename());
            e->set_pcf_info(info);
            auto* image = new PGMIO_BITFIELD("test", 16 * s.cfm_words, false, 0, false, 16 * s.ufm_words, false);
            for (std::uint32_t i = 0; i < 2 * s.cfm_words; ++i)
                image->get_base_address()[i] = std::uint8_t(s.seed ^ (i * 7));
            image->get_base_address()[4] |= 0x0E;  // done, security and test-security bits read 1
            for (std::uint32_t i = 0; i < 2 * s.ufm_words; ++i)
                image->get_unvm_base_address()[i] = std::uint8_t(s.seed + 0x40 + i * 3);
            e->set_bitfield(image);
        }
        for (unsigned d = 0; d < 2; ++d) {
            ASSERT_EQ(pji_sim_flash_cpld(m_programmer.get_chain_id(), d, &m_models[d]), PJI_NO_ERROR);
            PJI_SIM_FLASH_CPLD& m = *m_models[d];
            for (unsigned slot : {5u, 7u, 10u, 11u, 12u, 13u, 14u, 15u, 23u, 24u, 25u, 26u})
                m_code[d][slot] = m_chain[d]->instr(static_cast<PGM_INSTR_NAME>(slot)).get_data_in_dword(0, 10);
            m.ufm_start = 0x100;
            m.ufm_words = k_shapes[d].ufm_words;
            m.done_index = 0x21, m.security_index = 0x22, m.test_security_index = 0x23;
            m.siid.clear();
            set_siid(d, 0);
            m.words[1] = 0x1234;  // left by a run before
        }
    }
    void TearDown() override
    {
        m_chain.clear();
        m_elements.clear();
        pji_sim_set_clock(nullptr);
        EngineTest::TearDown();
    }

    // The silicon-ID words of device d: table entry e as the device holds it.
    void set_siid(unsigned d, unsigned entry)
    {
        for (std::uint32_t w = 0; w < 5; ++w)
            m_models[d]->siid[0x100 + k_shapes[d].ufm_words + 32 + w] =
                std::uint16_t(k_siid[entry][2 * w] | k_siid[entry][2 * w + 1] << 8);
    }
    void set_ops(std::uint32_t ops)
    {
        for (PGM_CHAIN_ELEMENT* e : m_chain) e->set_operation_mask(ops);
    }
    bool run(std::uint32_t ops)
    {
        set_ops(ops);
        m_messages.clear();
        for (PJI_SIM_FLASH_CPLD* m : m_models) m->erased.clear(), m->loads.clear(), m->reads_by.clear(), m->loaded.clear();
        return m_programmer.engage(PGM_PROGRAMMING_MODE_JTAG, &m_chain, false, nullptr);
    }
    // The words a program leaves: the image's CFM with the done bit 0, and its UFM.
    std::map<std::uint32_t, std::uint16_t> expected(unsigned d) const
    {
        std::map<std::uint32_t, std::uint16_t> out;
        const PGMIO_BITFIELD& image = *m_chain[d]->get_bitfield();
        for (std::uint32_t w = 0; w < k_shapes[d].cfm_words; ++w)
            out[w] = std::uint16_t(image.get_base_address()[2 * w] | image.get_base_address()[2 * w + 1] << 8);
        out[2] = std::uint16_t(out[2] & ~0x0002u);
        for (std::uint32_t w = 0; w < k_shapes[d].ufm_words; ++w)
            out[0x100 + w] =
                std::uint16_t(image.get_unvm_base_address()[2 * w] | image.get_unvm_base_address()[2 * w + 1] << 8);
        std::erase_if(out, [](const auto& kv) { return kv.second == 0xFFFF; });
        return out;
    }
    // Whether the instruction of a slot was loaded into device d.
    bool loaded(unsigned d, unsigned slot)
    {
        const auto& all = m_models[d]->loaded;
        return std::find(all.begin(), all.end(), m_code[d][slot]) != all.end();
    }
    bool has_text(const std::string& text) const
    {
        for (const auto& m : m_messages.messages())
            if (m.text.find(text) != std::string::npos) return true;
        return false;
    }

    std::shared_ptr<PJI_SIM_MANUAL_CLOCK> m_clock;
    std::unique_ptr<PGMIO_PCF_FILE_INFO> m_records[2];
    PGMIO_PCF_FILE_INFO_LIST m_lists[2];
    PJI_SIM_FLASH_CPLD* m_models[2] = {};
    std::map<unsigned, std::uint64_t> m_code[2];  // instruction code by slot
};

}  // namespace

TEST_F(BrevakoTest, ProgramThenVerifyLeavesTheImageAndVerifyCatchesAChange)
{
    ASSERT_TRUE(run(0x03)) << m_messages.dump();
    for (unsigned d = 0; d < 2; ++d) {
        SCOPED_TRACE(d);
        EXPECT_EQ(m_models[d]->words, expected(d));
        // UFM sector 1, sector 0, then the CFM.
        const std::vector<std::uint32_t> sectors = {0x100 + (k_shapes[d].ufm_words + 1) / 2, 0x100, 0};
        EXPECT_EQ(m_models[d]->erased, sectors);
        EXPECT_TRUE(loaded(d, 5));
        EXPECT_FALSE(m_models[d]->isp);  // left at the end
    }
    EXPECT_TRUE(has_text("BRVX36AA-7")) << m_messages.dump();  // the silicon ID shown
    // The verify walk of the larger device reloads its address where the smaller one ends.
    EXPECT_NE(std::find(m_models[0]->loads.begin(), m_models[0]->loads.end(), 40u), m_models[0]->loads.end());

    // Verify alone expects the done bit 0; a changed word fails with the device's number.
    EXPECT_TRUE(run(0x02)) << m_messages.dump();
    m_models[0]->words[70] ^= 0x0100;
    EXPECT_FALSE(run(0x02));
    EXPECT_TRUE(has_text("Verify failure on device number 1")) << m_messages.dump();
    EXPECT_TRUE(m_models[0]->erased.empty());  // nothing programmed in this run: nothing erased
    m_models[0]->words[70] ^= 0x0100;
    m_models[1]->words[0x101] ^= 0x0004;  // the user flash too
    EXPECT_FALSE(run(0x02));
    EXPECT_TRUE(has_text("Verify failure on device number 2")) << m_messages.dump();
}

TEST_F(BrevakoTest, BlankCheckEraseAndExamine)
{
    EXPECT_FALSE(run(0x04));  // the word left by a run before
    EXPECT_TRUE(has_text("Blank-Check failure on device number 1")) << m_messages.dump();
    ASSERT_TRUE(run(0x80)) << m_messages.dump();
    EXPECT_TRUE(m_models[0]->words.empty());
    EXPECT_TRUE(run(0x04)) << m_messages.dump();
    ASSERT_TRUE(run(0x01)) << m_messages.dump();
    // Examine reads both flashes back into a new image (the special bits read 1).
    ASSERT_TRUE(run(0x08)) << m_messages.dump();
    for (unsigned d = 0; d < 2; ++d) {
        const PGMIO_BITFIELD* image = m_chain[d]->get_bitfield();
        ASSERT_NE(image, nullptr);
        std::map<std::uint32_t, std::uint16_t> read;
        for (std::uint32_t w = 0; w < k_shapes[d].cfm_words; ++w)
            read[w] = std::uint16_t(image->get_base_address()[2 * w] | image->get_base_address()[2 * w + 1] << 8);
        for (std::uint32_t w = 0; w < k_shapes[d].ufm_words; ++w)
            read[0x100 + w] =
                std::uint16_t(image->get_unvm_base_address()[2 * w] | image->get_unvm_base_address()[2 * w + 1] << 8);
        std::erase_if(read, [](const auto& kv) { return kv.second == 0xFFFF; });
        auto want = m_models[d]->words;
        want[2] |= 0x000E;
        EXPECT_EQ(read, want) << d;
    }
}

TEST_F(BrevakoTest, SecureClearsTheSecurityBitsAndTheEndStillChecksThem)
{
    ASSERT_TRUE(run(0x13)) << m_messages.dump();
    for (unsigned d = 0; d < 2; ++d) {
        auto want = expected(d);
        want[2] = std::uint16_t(want[2] & ~0x000Eu);  // done, security and test security programmed
        EXPECT_EQ(m_models[d]->words, want) << d;
    }
    EXPECT_FALSE(m_messages.has_id(209048)) << m_messages.dump();
}

TEST_F(BrevakoTest, BackgroundProgrammingEntersAndLeavesWithItsOwnInstructions)
{
    PGM_TEST::SettingOverride background("tevii_background_programming", "on");
    ASSERT_TRUE(run(0x03)) << m_messages.dump();
    EXPECT_EQ(m_models[0]->words, expected(0));
    auto has = [&](unsigned slot) { return loaded(0, slot); };
    EXPECT_TRUE(has(25) && has(26));
    EXPECT_FALSE(has(5) || has(7));
}

TEST_F(BrevakoTest, VerifyCanBeSkippedBySetting)
{
    PGM_TEST::SettingOverride skip("pgme_ignore_verify_after_programming", "on");
    m_models[0]->words[70] = 0;
    EXPECT_TRUE(run(0x02)) << m_messages.dump();
    EXPECT_LT(m_models[0]->reads_by.size(), 8u);  // the silicon ID and the end's scan: no flash walk
}

// Every identification refusal stops the run before anything is erased.
TEST_F(BrevakoTest, ChangedSiliconIdIsRefused)
{
    m_models[0]->siid[0x100 + 8 + 32 + 1] ^= 0x0100;
    EXPECT_FALSE(run(0x03));
    EXPECT_TRUE(m_messages.has_id(209025)) << m_messages.dump();
    EXPECT_TRUE(m_models[0]->erased.empty() && m_models[1]->erased.empty());
}

TEST_F(BrevakoTest, ConfigurationDeviceControllerIsRefused)
{
    m_models[1]->hub = 0x08000000ull | 1u << 19 | 110u << 8 | 10u;
    EXPECT_FALSE(run(0x03));
    EXPECT_TRUE(has_text("Device 2 is detected as KRD device instead of TEV II/TEV V.")) << m_messages.dump();
    EXPECT_FALSE(m_messages.has_id(209025));
    EXPECT_TRUE(m_models[0]->erased.empty() && m_models[1]->erased.empty());
    EXPECT_FALSE(loaded(0, 5));
}

TEST_F(BrevakoTest, EngineeringSiliconWithAProductionFileStopsQuietly)
{
    set_siid(1, 1);
    m_chain[1]->set_es_pof(false);  // a file for production silicon
    EXPECT_FALSE(run(0x03));
    EXPECT_FALSE(m_messages.has_id(209025)) << m_messages.dump();
    EXPECT_TRUE(m_models[0]->erased.empty() && m_models[1]->erased.empty());
}

TEST_F(BrevakoTest, EngineeringSiliconWithItsFileTakesTenUserFlashPulses)
{
    set_siid(1, 1);
    m_chain[1]->set_es_pof(true);
    ASSERT_TRUE(run(0x81)) << m_messages.dump();
    // The production device: one pulse per sector; the engineering device ten per UFM sector.
    EXPECT_EQ(m_models[0]->erased.size(), 3u);
    EXPECT_EQ(m_models[1]->erased.size(), 21u);
    EXPECT_EQ(m_models[1]->words, expected(1));
}

TEST_F(BrevakoTest, HighMarginVerifyReadsTheFlashWithItsOwnInstruction)
{
    ASSERT_TRUE(run(0x03)) << m_messages.dump();
    set_ops(0x02);
    m_messages.clear();
    for (PJI_SIM_FLASH_CPLD* m : m_models) m->reads_by.clear();
    PGME_JTAG_CHAIN jtag(m_chain);
    PGME_TEVII_ALGORITHM tevii(&m_programmer, &jtag, m_programmer.get_chain_id(), false);
    ASSERT_EQ(tevii.step(PGME_STEP::INIT, PGME_ALL_DEVICES, 0, 0, nullptr), 1u) << m_messages.dump();
    m_models[0]->reads_by.clear();
    EXPECT_EQ(tevii.step(PGME_STEP::VERIFY, 0, 14, 0, nullptr), 1u) << m_messages.dump();
    EXPECT_TRUE(has_text("Performing high-margin verification on device 1")) << m_messages.dump();
    const auto& reads = m_models[0]->reads_by;
    ASSERT_EQ(reads.size(), k_shapes[0].cfm_words + k_shapes[0].ufm_words);
    EXPECT_EQ(reads.front(), m_code[0][14]);
    EXPECT_EQ(reads.back(), m_code[0][15]);  // the user flash is read with the standard read
    EXPECT_TRUE(tevii.step(PGME_STEP::END, PGME_ALL_DEVICES, 0, 0, nullptr));
    EXPECT_FALSE(tevii.in_programming_mode());
}

// A flash CPLD whose record leaves the flash instructions undefined is
// refused with a message instead of being sent BYPASS.
TEST_F(EngineTest, FlashCpldWithoutFlashInstructionsIsRefused)
{
    load("cable USB-Fennick USB-0\ndevice TEVV620\n");
    PGM_CHAIN_ELEMENT* e = add("TEVV620", 0x01);
    e->set_bitfield(new PGMIO_BITFIELD("test", 256, true, 0, false, 256, true));
    auto has = [&](const char* text) {
        for (const auto& m : m_messages.messages())
            if (m.text.find(text) != std::string::npos) return true;
        return false;
    };
    // The device's own record is made to leave slot 5 undefined for the
    // run; the element's record gives the flash-CPLD constants.
    const PGM_TEST::UndefinedInstruction undefined(e->get_device(), 5);
    ASSERT_TRUE(undefined.active());
    PGMIO_PCF_FILE_INFO record;
    record.set_n_fields(1);
    record.set_pcf_field_list(new std::vector<PGMIO_PCF_FIELD*>{new PGMIO_PCF_FIELD(0, 0, 256, 0, 0xFFFFFFFFu, 0, 0)});
    PGMIO_BREVAKO_CONSTANTS brv;
    brv.m_addr_reg_length = 13;
    record.set_brevako_constants(&brv);
    PGMIO_PCF_FILE_INFO_LIST list{&record};
    auto* info = new PGMIO_PCF_INFO;
    info->set_tree(&list);
    info->set_obj_loaded(true);
    e->set_pcf_info(info);
    EXPECT_FALSE(m_programmer.engage(PGM_PROGRAMMING_MODE_JTAG, &m_chain, false, nullptr));
    EXPECT_TRUE(has("Device 1 does not define flash instruction 5")) << m_messages.dump();
    m_chain.clear();
    m_elements.clear();
}
