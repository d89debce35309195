// Speed mode of the flash-based FPGA algorithm through engage, on the
// simulated KLDA14 (its internal flash and the helper IP of its helper
// image): the flash equals what a plain JTAG run leaves, the IP's memories
// are kept full, failing blocks are retried with erase, a status that
// over-reports fails, the closing pass always runs, verify and blank-check
// also run alone, and real-time ISP rules speed mode out.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pgm_test_support.h"
#include "pgme_clock.h"
#include "pgme_keldravonn_algorithm.h"
#include "pgme_test_fixture.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_pcf_info_export.h"

using PGME_TEST::EngineTest;

namespace {

constexpr uint32_t k_bytes = 0x3000;  // past the KLDA14's last block (0x2400 + 2,560)
constexpr uint32_t k_icb_bytes = 0x80;
constexpr uint32_t k_ufm1 = 0x1000, k_ufm0 = 0x2400, k_ufm1_bytes = 5120, k_ufm0_bytes = 2560;

class KeldravonnSpeedTest : public EngineTest {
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
    // A KLDA14 asking the operations, with the node line (options of the
    // helper IP) when given, and device options.
    void chain(uint32_t ops, const std::string& node = "", const std::string& options = "")
    {
        m_chain.clear();
        m_elements.clear();
        PJI_CHAIN* id = load("cable USB-Fennick USB-0\ndevice KLDA14 " + options + "\n" +
                             (node.empty() ? "" : "node kdv_ip " + node + "\n"));
        PGM_CHAIN_ELEMENT* e = add("KLDA14", ops);
        e->set_path(FIO_PATH("klda14.pof"));
        e->create_pcf_tree(true);
        e->set_bitfield(new PGMIO_BITFIELD("test", 8 * k_bytes, true));
        uint8_t* image = e->get_bitfield()->get_base_address();
        for (uint32_t i = 0; i < k_bytes; ++i) image[i] = uint8_t(i * 29 + 7);
        // The ICB block is all ones outside its option fields, where the
        // done words go.
        std::fill(image, image + k_icb_bytes, 0xFF);
        e->get_pcf_info()->set_obj_loaded(true);
        ASSERT_EQ(pji_sim_internal_flash(id, 0, &m_flash), PJI_NO_ERROR);
        erase();  // whatever an earlier run left in the state folder
    }
    void erase()
    {
        for (const auto& [address, value] : m_flash->programmed_words()) m_flash->set_word(address, 0xFFFFFFFFu);
    }
    bool run()
    {
        m_messages.clear();
        return m_programmer.engage(PGM_PROGRAMMING_MODE_JTAG, &m_chain, false, nullptr);
    }
    // The flash bytes of the two user-flash blocks equal the image's.
    bool blocks_hold_image() const
    {
        const uint8_t* image = m_chain[0]->get_bitfield()->get_base_address();
        for (auto [start, size] : {std::pair{k_ufm1, k_ufm1_bytes}, std::pair{k_ufm0, k_ufm0_bytes}})
            for (uint32_t a = start; a < start + size; a += 4) {
                uint32_t v = 0;
                for (int b = 0; b < 4; ++b) v |= uint32_t(image[a + b]) << (8 * b);
                if (m_flash->word(a / 4) != v) return false;
            }
        return true;
    }
    std::vector<std::string> log() const
    {
        std::vector<std::string> lines;
        pji_sim_get_device_log(m_programmer.get_chain_id(), 0, &lines);
        return lines;
    }
    size_t count(const std::string& prefix) const
    {
        size_t n = 0;
        for (const std::string& line : log()) n += line.rfind(prefix, 0) == 0;
        return n;
    }

    std::shared_ptr<PJI_SIM_MANUAL_CLOCK> m_clock = std::make_shared<PJI_SIM_MANUAL_CLOCK>();
    PGME_CLOCK_GUARD m_engine_clock{std::make_shared<PGME_STEPPING_CLOCK>()};
    PJI_SIM_INTERNAL_FLASH* m_flash = nullptr;
};

// Program with verify through the helper IP: the blocks and both done
// words hold what a plain JTAG run leaves, and the device ends running the
// design of its flash. Chunks go out while a memory is free; the IP is
// waited on only when both memories are busy or all chunks are sent.
TEST_F(KeldravonnSpeedTest, ProgramsThroughTheHelperLikeAPlainRun)
{
    chain(PGM_OP_PROGRAM | PGM_OP_VERIFY);
    ASSERT_TRUE(run()) << m_messages.dump();
    EXPECT_TRUE(blocks_hold_image());
    EXPECT_TRUE(m_flash->runs_flash_design());
    EXPECT_EQ(count("ip start e0 b0 p1 v1"), 3u);  // one operation per block
    EXPECT_EQ(count("ip chunk lost"), 0u);
    // 62 + 80 + 40 chunks of 16 words (CFM0, UFM1, UFM0), two memories:
    // one wait per two chunks.
    EXPECT_EQ(count("ip wait holding 2"), 91u);
    EXPECT_EQ(count("ip wait holding 0"), 0u);
    const std::map<uint32_t, uint32_t> speed = m_flash->programmed_words();

    PGM_TEST::SettingOverride plain("PGM_TEV10_POF_SPEEDMODE", "off");
    chain(PGM_OP_PROGRAM | PGM_OP_VERIFY);
    ASSERT_TRUE(m_flash->programmed_words().empty());
    ASSERT_TRUE(run()) << m_messages.dump();
    EXPECT_EQ(count("ip start"), 0u);
    EXPECT_EQ(m_flash->programmed_words(), speed);
    EXPECT_TRUE(m_flash->runs_flash_design());
}

// Scripted IP faults, a table: a block failing once is retried with erase
// and passes; failing three times ends the run; a status over-reporting
// the finished chunks fails; one failing memory status is passed over. The
// closing pass runs in every case (the device leaves programming mode).
TEST_F(KeldravonnSpeedTest, HelperFaults)
{
    struct CASE {
        std::string node;
        bool ok;
        size_t starts;
        const char* retry;  // an operation code the retries use ("" none)
    };
    const uint32_t word = k_ufm0 / 4 + 5;
    const std::string block = "fail_block=" + std::to_string(word);
    const CASE cases[] = {
        {"", true, 3, ""},
        {block + ":1", true, 4, "ip start e1 b0 p1 v1"},
        {block + ":3", false, 4, "ip start e1 b0 p1 v1"},
        {"over_report", false, 3, ""},
        {"fail_status=5", true, 3, ""},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.node);
        chain(PGM_OP_PROGRAM | PGM_OP_VERIFY, c.node.empty() ? "count=2" : c.node);
        EXPECT_EQ(run(), c.ok) << m_messages.dump();
        EXPECT_EQ(count("ip start"), c.starts);
        if (*c.retry) EXPECT_GE(count(c.retry), 1u);
        EXPECT_EQ(c.ok, m_flash->runs_flash_design());
    }
}

// Runs one after another on the same device, a table: verify alone after
// program and blank-check alone after erase go through the helper IP and
// pass (the helper's configuration leaves a programmed flash as it is and
// prepares an erased one outside the flash blocks); blank-check on the
// programmed device and verify of an image that differs in one word fail,
// each named as the JTAG path names it.
TEST_F(KeldravonnSpeedTest, VerifyAndBlankCheckAloneThroughTheHelper)
{
    struct RUN {
        const char* name;
        uint32_t ops;
        bool change;  // one word of the image differs from what was programmed
        bool ok;
        const char* start;    // the operation the IP is started with ("" none)
        const char* failure;  // the failure message ("" none)
    };
    const RUN runs[] = {
        {"PV", PGM_OP_PROGRAM | PGM_OP_VERIFY, false, true, "ip start e0 b0 p1 v1", ""},
        {"V", PGM_OP_VERIFY, false, true, "ip start e0 b0 p0 v1", ""},
        {"B", PGM_OP_BLANK_CHECK, false, false, "ip start e0 b1 p0 v0", "Blank-Check failure on device number 1"},
        {"V of another image", PGM_OP_VERIFY, true, false, "ip start e0 b0 p0 v1", "Verify failure on device number 1"},
        {"R", PGM_OP_ERASE, false, true, "", ""},
        {"B after R", PGM_OP_BLANK_CHECK, false, true, "ip start e0 b1 p0 v0", ""},
    };
    chain(PGM_OP_PROGRAM | PGM_OP_VERIFY);
    uint8_t* changed = m_chain[0]->get_bitfield()->get_base_address() + k_ufm0 + 0x100;
    for (const RUN& r : runs) {
        SCOPED_TRACE(r.name);
        m_chain[0]->set_operation_mask(r.ops);
        const size_t starts = count("ip start"), wanted = *r.start ? count(r.start) : 0;
        if (r.change) *changed ^= 0x10;
        EXPECT_EQ(run(), r.ok) << m_messages.dump();
        if (r.change) *changed ^= 0x10;
        if (*r.start)
            EXPECT_GT(count(r.start), wanted);
        else
            EXPECT_EQ(count("ip start"), starts);
        bool named = false, program_named = false;
        for (const auto& m : m_messages.messages()) {
            named = named || (*r.failure && m.text.find(r.failure) != std::string::npos);
            program_named = program_named || m.text.find("Program failure") != std::string::npos;
        }
        EXPECT_EQ(named, *r.failure != 0) << m_messages.dump();
        EXPECT_FALSE(program_named) << m_messages.dump();
    }
}

// Speed mode is ruled out by real-time ISP (the element asks background
// programming) and by examine; the run then goes over JTAG.
TEST_F(KeldravonnSpeedTest, RuledOut)
{
    chain(PGM_OP_PROGRAM | PGM_OP_VERIFY);
    m_chain[0]->set_back_ground_prog(true);
    ASSERT_TRUE(run()) << m_messages.dump();
    EXPECT_EQ(count("ip start"), 0u);
    EXPECT_EQ(count("flash enter real-time"), 1u);
    EXPECT_TRUE(blocks_hold_image());
}

}  // namespace
