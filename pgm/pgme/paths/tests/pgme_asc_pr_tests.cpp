// Active serial and partial reconfiguration on the simulated cable: the
// serial configuration flash behind the active-serial port, programmed,
// verified, examined, blank-checked and erased through engage; the PR IP
// behind a debug hub, configured and its status decoded.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "pgm_test_support.h"
#include "pgme_clock.h"
#include "pgme_jtag_export.h"
#include "pgme_pr_algorithm.h"
#include "pgme_test_fixture.h"
#include "pgmio_bitfield_export.h"

namespace {

using PGME_TEST::EngineTest;

constexpr uint32_t k_16_mbit = 16u << 20;
constexpr uint32_t k_op_secure = 0x10;  // work that needs no read or write of the array

class ActiveSerialTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        pji_sim_set_clock(m_clock);
    }

    // A cable with an FPGA and the named flash behind its active-serial port.
    void attach(const std::string& flash, const std::string& state = "run")
    {
        load("cable USB-Fennick USB-0 features=0x2000 state=" + m_state.file(state) + "\ndevice OLV74 flash " + flash +
             "\n");
    }

    // The single element of the chain: the configuration device with the
    // operation mask and, when given, its image.
    PGM_CHAIN_ELEMENT* element(const std::string& device, uint32_t mask, const std::vector<uint8_t>* image = nullptr)
    {
        m_elements.clear();
        m_chain.clear();
        PGM_CHAIN_ELEMENT* e = add(device, mask);
        if (image) {
            auto* bits = new PGMIO_BITFIELD("Programmer", image->size() * 8);
            std::memcpy(bits->get_base_address(), image->data(), image->size());
            e->set_bitfield(bits);
        }
        return e;
    }

    bool run()
    {
        m_messages.clear();
        pji_sim_clear_call_log();
        pji_sim_enable_call_log(true);
        return m_programmer.engage(PGM_PROGRAMMING_MODE_AS, &m_chain, false, nullptr);
    }

    bool posted(unsigned id) const { return m_messages.has_id(id); }

    // The frames sent to the flash (hex of their first bytes) that start
    // with the command byte.
    static std::vector<std::string> frames(const std::string& command)
    {
        std::vector<std::string> out;
        for (const std::string& line : calls("pji_active_serial_command")) {
            const std::string bytes = arg(line, 2);
            if (bytes.rfind(command, 0) == 0) out.push_back(bytes);
        }
        return out;
    }

    // Raw flash access outside engage: the status register written.
    void write_status(uint8_t value)
    {
        PJI_OPEN* open = nullptr;
        ASSERT_EQ(pji_open_entire_device_chain(m_programmer.get_chain_id(), &open, 3, "test"), PJI_NO_ERROR);
        ASSERT_EQ(pji_lock(open, 1000, 1), PJI_NO_ERROR);
        ASSERT_EQ(pji_direct_pin_control(open, PJI_PIN_CONFIG_CONTROL, 0, nullptr), PJI_NO_ERROR);
        const uint8_t we = 0x06;
        const uint8_t ws[2] = {0x01, value};
        ASSERT_EQ(pji_active_serial_command(open, 8, &we, 0, nullptr), PJI_NO_ERROR);
        ASSERT_EQ(pji_active_serial_command(open, 16, ws, 0, nullptr), PJI_NO_ERROR);
        m_clock->advance_ms(100);
        ASSERT_EQ(pji_direct_pin_control(open, PJI_PIN_CONFIG_CONTROL, PJI_PIN_CONFIG_CONTROL, nullptr), PJI_NO_ERROR);
        ASSERT_EQ(pji_close_device(open), PJI_NO_ERROR);
    }

    std::shared_ptr<PJI_SIM_MANUAL_CLOCK> m_clock = std::make_shared<PJI_SIM_MANUAL_CLOCK>();
    PGM_TEST::TempDir m_state;
};

// A 16-Mbit image: a first page of counting bytes, an erased second page,
// a third page of data, and data in the second sector; the rest erased.
std::vector<uint8_t> sample_image()
{
    std::vector<uint8_t> image(k_16_mbit / 8, 0xFF);
    for (unsigned i = 0; i < 256; ++i) image[i] = static_cast<uint8_t>(i);
    for (unsigned i = 512; i < 768; ++i) image[i] = static_cast<uint8_t>(i * 7);
    image[0x10010] = 0x5A;
    return image;
}

TEST_F(ActiveSerialTest, ProgramVerifyExamineRoundTrip)
{
    attach("KRDS16");
    const std::vector<uint8_t> image = sample_image();
    element("KRDQ16", PGM_OP_ERASE | PGM_OP_PROGRAM | PGM_OP_VERIFY, &image);
    ASSERT_TRUE(run());
    EXPECT_TRUE(posted(209011));
    EXPECT_TRUE(posted(209018));  // the silicon ID shown
    EXPECT_EQ(pgme_last_reported_percent, 100u);

    // Every sector erased (the image has no child blocks); the erased page
    // 0x100 and the empty pages after the data are never written.
    EXPECT_EQ(frames("D8").size(), 32u);
    const std::vector<std::string> pages = frames("02");
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[0].substr(0, 10), "0200000000");  // command, address, first byte 0x00
    // Bytes go to the flash bit-reversed: 0x01 at address 1 is 0x80.
    EXPECT_EQ(pages[0].substr(10, 2), "80");
    EXPECT_EQ(pages[1].substr(0, 8), "02000200");
    EXPECT_EQ(pages[2].substr(0, 8), "02010000");

    // Examine reads the flash back into a new image equal to the file.
    PGM_CHAIN_ELEMENT* e = element("KRDQ16", PGM_OP_EXAMINE);
    ASSERT_TRUE(run());
    ASSERT_NE(e->get_bitfield(), nullptr);
    ASSERT_EQ(e->get_bitfield()->get_bit_size(), k_16_mbit);
    EXPECT_EQ(std::memcmp(e->get_bitfield()->get_base_address(), image.data(), image.size()), 0);

    // A changed byte fails the verify with the device named.
    std::vector<uint8_t> other = image;
    other[300] = 0x00;
    element("KRDQ16", PGM_OP_VERIFY, &other);
    EXPECT_FALSE(run());
    EXPECT_TRUE(posted(209027));
    EXPECT_TRUE(posted(209012));

    // Blank check fails on the programmed flash, passes after an erase.
    element("KRDQ16", PGM_OP_BLANK_CHECK);
    EXPECT_FALSE(run());
    EXPECT_TRUE(posted(209026));
    element("KRDQ16", PGM_OP_ERASE);
    ASSERT_TRUE(run());
    element("KRDQ16", PGM_OP_BLANK_CHECK);
    EXPECT_TRUE(run());
    EXPECT_FALSE(posted(209026));
}

TEST_F(ActiveSerialTest, IdentificationRefusals)
{
    // The flash holds fewer bits than the device's file.
    attach("KRDS16");
    const std::vector<uint8_t> image(16, 0x00);
    element("KRDQ64", PGM_OP_PROGRAM, &image);
    EXPECT_FALSE(run());
    EXPECT_TRUE(posted(209025));
    EXPECT_TRUE(frames("02").empty());

    // A file below 256 Mbit on a flash of 512 Mbit is not recognized; the
    // same file on a 64-Mbit flash is.
    attach("KRDQ512");
    element("KRDQ64", k_op_secure, &image);
    EXPECT_FALSE(run());
    EXPECT_TRUE(posted(209025));
    attach("KRDQ64");
    element("KRDQ64", k_op_secure, &image);
    EXPECT_TRUE(run());
    EXPECT_FALSE(posted(209025));
}

TEST_F(ActiveSerialTest, ProtectedSectorsAreNotErased)
{
    attach("KRDS16");
    write_status(0x1C);
    const std::vector<uint8_t> image = sample_image();
    element("KRDQ16", PGM_OP_ERASE | PGM_OP_PROGRAM, &image);
    EXPECT_FALSE(run());
    EXPECT_TRUE(posted(209077));
    EXPECT_TRUE(posted(209012));
    EXPECT_TRUE(frames("D8").empty());
    EXPECT_TRUE(frames("02").empty());
}

TEST_F(ActiveSerialTest, HalfSizeQuirkHandlesTheLowerHalf)
{
    attach("HD16H");
    std::vector<uint8_t> image(k_16_mbit / 8, 0xFF);
    image[0] = 0x11;
    image[0x100000] = 0x22;  // in the upper half: never written
    element("KRDQ16", PGM_OP_PROGRAM | PGM_OP_VERIFY, &image);
    ASSERT_TRUE(run());
    EXPECT_TRUE(posted(209074));
    const std::vector<std::string> pages = frames("02");
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].substr(0, 8), "02000000");

    // Examine fills the upper half with erased bytes.
    PGM_CHAIN_ELEMENT* e = element("KRDQ16", PGM_OP_EXAMINE);
    ASSERT_TRUE(run());
    const uint8_t* read = e->get_bitfield()->get_base_address();
    EXPECT_EQ(read[0], 0x11);
    EXPECT_EQ(read[0x100000], 0xFF);
    for (const std::string& f : frames("0B")) EXPECT_LT(f.substr(2, 6), "100000") << f;
}

// The non-volatile configuration register's expected values by the
// image's active-serial mode word: the written bytes (low, high) or none.
TEST_F(ActiveSerialTest, ConfigurationRegisterTable)
{
    struct CASE {
        uint32_t mode;
        const char* written;  // frame of command 0xB1 on a fresh flash
    };
    const CASE cases[] = {
        {7, "B1EFCF"},               // plain
        {7 | (3u << 9), "B1EF3F"},   // field n = 3
        {7 | (15u << 9), "B1EFFF"},  // field n = 15
        {7 | 0x20, "B1EF8F"},        // bit 0x20
        {0, "B1EFFF"},               // neither 7 nor 13: own upper nibble and bit 0 kept
    };
    unsigned n = 0;
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.mode);
        attach("KRDQ64", std::to_string(n++));  // a fresh flash
        const std::vector<uint8_t> image(16, 0xFF);
        PGM_CHAIN_ELEMENT* e = element("KRDQ64", k_op_secure, &image);
        std::vector<uint8_t> full(8u << 20, 0xFF);
        e->get_bitfield()->init_sec_bitfield(full.size() * 8, "KRDQ64", full.data());
        e->get_bitfield()->get_sec_bitfield()->set_asc_mode_info(c.mode);
        ASSERT_TRUE(run());
        const std::vector<std::string> writes = frames("B1");
        ASSERT_EQ(writes.size(), 1u);
        EXPECT_EQ(writes[0], c.written);
        // A register already holding the expected values is not rewritten.
        ASSERT_TRUE(run());
        EXPECT_TRUE(frames("B1").empty());
    }
}

// A stop asked from a second thread while the flash is being programmed:
// the progress callback hands over to the stopping thread and waits until
// it has set the flag; the run ends at the next page as cancelled.
struct STOP_HANDSHAKE {
    std::mutex mutex;
    std::condition_variable cv;
    bool asked = false;
    bool stopped = false;
} g_stop;

void progress_asks_stop(uint32_t percent)
{
    if (percent < 10) return;
    std::unique_lock<std::mutex> lock(g_stop.mutex);
    if (g_stop.asked) return;
    g_stop.asked = true;
    g_stop.cv.notify_all();
    g_stop.cv.wait(lock, [] { return g_stop.stopped; });
}

TEST_F(ActiveSerialTest, StopFromAnotherThreadCancels)
{
    attach("KRDS16");
    std::vector<uint8_t> image(k_16_mbit / 8);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i);
    element("KRDQ16", PGM_OP_PROGRAM, &image);
    m_programmer.set_progress_func(progress_asks_stop);
    std::thread stopper([this] {
        std::unique_lock<std::mutex> lock(g_stop.mutex);
        g_stop.cv.wait(lock, [] { return g_stop.asked; });
        m_programmer.set_user_stop(true);
        g_stop.stopped = true;
        g_stop.cv.notify_all();
    });
    const bool ok = run();
    stopper.join();
    m_programmer.set_progress_func(nullptr);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(posted(209028));
    EXPECT_FALSE(posted(209012));
    // Stopped near a tenth of the pages, long before the end.
    EXPECT_LT(frames("02").size(), image.size() / 256 / 2);
}

// The percentages a run reports, in order.
std::vector<uint32_t> g_percents;
void record_percent(uint32_t percent)
{
    g_percents.push_back(percent);
}

// Every operation of a run (erase, program, verify, blank check, examine)
// reports a rising percentage that ends at 100 before the next one starts
// again from the bottom, so a progress display never stops short.
TEST_F(ActiveSerialTest, ProgressRisesToAHundredInEveryOperation)
{
    attach("KRDS16");
    const std::vector<uint8_t> image = sample_image();
    struct CASE {
        uint32_t mask;
        size_t operations;
    };
    const CASE cases[] = {
        {PGM_OP_ERASE | PGM_OP_PROGRAM | PGM_OP_VERIFY, 3},
        {PGM_OP_EXAMINE, 1},
        {PGM_OP_ERASE | PGM_OP_BLANK_CHECK, 2},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.mask);
        element("KRDQ16", c.mask, (c.mask & PGM_OP_PROGRAM) ? &image : nullptr);
        g_percents.clear();
        m_programmer.set_progress_func(record_percent);
        const bool ok = run();
        m_programmer.set_progress_func(nullptr);
        ASSERT_TRUE(ok) << m_messages.dump();
        // Split where the percentage falls back: one segment per operation.
        std::vector<std::vector<uint32_t>> segments(1);
        for (size_t i = 0; i < g_percents.size(); ++i) {
            if (i > 0 && g_percents[i] < g_percents[i - 1]) segments.emplace_back();
            segments.back().push_back(g_percents[i]);
        }
        EXPECT_EQ(segments.size(), c.operations);
        for (const std::vector<uint32_t>& segment : segments) {
            ASSERT_FALSE(segment.empty());
            EXPECT_TRUE(std::is_sorted(segment.begin(), segment.end()));
            EXPECT_EQ(segment.back(), 100u);
        }
    }
}

// ---- Partial reconfiguration ---------------------------------------------------

// An image of n words, with plain PR_DONE patterns at the given words.
std::vector<uint8_t> pr_image(uint32_t words, std::vector<uint32_t> done_at = {}, bool enhanced = false)
{
    std::vector<uint16_t> w(words, 0x1234);
    if (enhanced) {
        w[0] = 0x0200;
        w[1] = 0x0000;
    }
    for (uint32_t at : done_at) {
        const uint16_t plain[14] = {0xFBAE, 0, 0, 0, 0, 0x4460, 0, 0, 0, 0, 0, 0, 0, 0};
        std::copy(plain, plain + 14, w.begin() + at);
    }
    std::vector<uint8_t> out;
    for (uint16_t v : w) {
        out.push_back(static_cast<uint8_t>(v));
        out.push_back(static_cast<uint8_t>(v >> 8));
    }
    return out;
}

class PartialReconfigTest : public EngineTest {
protected:
    // A cable with one FPGA whose hub holds the PR IP with the options.
    void attach(const std::string& options)
    {
        load("cable USB-Fennick USB-0\ndevice ORB140\nhub\nnode pr " + options + "\n");
        PGM_CHAIN_ELEMENT* e = add("ORB140", 0);
        e->set_prpof(FIO_PATH("region.pr"));  // named only: the tests hand the image over directly
        e->set_prpof_operation_mask(1);
        m_jtag = std::make_unique<PGME_JTAG_CHAIN>(m_chain);
        m_pr = std::make_unique<PGME_PR_ALGORITHM>(&m_programmer, m_jtag.get(), m_programmer.get_chain_id(), 1);
    }

    // init, the image, the release; the configuration's result.
    bool configure(const std::vector<uint8_t>& image, uint64_t bits = 0)
    {
        m_messages.clear();
        EXPECT_TRUE(m_pr->init(0));
        const bool ok = m_pr->configure_image(image.data(), bits ? bits : image.size() * 8);
        EXPECT_TRUE(m_pr->end(0));
        return ok;
    }

    bool has_text(const std::string& text) const
    {
        for (const auto& m : m_messages.messages())
            if (m.text.find(text) != std::string::npos) return true;
        return false;
    }

    // The engine's clock, one second on at every read: the status waits
    // reach their time limit after a few polls.
    std::shared_ptr<PGME_STEPPING_CLOCK> m_engine_clock = std::make_shared<PGME_STEPPING_CLOCK>(1'000'000);
    PGME_CLOCK_GUARD m_engine_clock_guard{m_engine_clock};
    std::unique_ptr<PGME_JTAG_CHAIN> m_jtag;
    std::unique_ptr<PGME_PR_ALGORITHM> m_pr;
};

TEST_F(PartialReconfigTest, SizesAndPrDonePatterns)
{
    // 24 bits: 3 bytes, one more for the odd half word, 2 words.
    const std::vector<uint8_t> small = {0x01, 0x02, 0x03};
    EXPECT_EQ(PGME_PR_ALGORITHM::get_data_word(16, small.data(), 24), 0xFF03);

    uint32_t first = 0;
    bool compressed = true;
    std::vector<uint8_t> one = pr_image(200, {100});
    EXPECT_FALSE(PGME_PR_ALGORITHM::find_pr_done(one.data(), 200, 200 * 16, &first, &compressed));
    std::vector<uint8_t> two = pr_image(300, {100, 200});
    EXPECT_TRUE(PGME_PR_ALGORITHM::find_pr_done(two.data(), 300, 300 * 16, &first, &compressed));
    EXPECT_EQ(first, 100u);
    EXPECT_FALSE(compressed);
}

TEST_F(PartialReconfigTest, ConfiguresAndDecodesTheFinalStatus)
{
    attach("internal_host");
    pji_sim_clear_call_log();
    ASSERT_TRUE(configure(pr_image(400, {300})));
    EXPECT_TRUE(m_chain[0]->get_pr_ip_present());
    EXPECT_TRUE(has_text("Detected PR IP is configured as Internal Host"));
    EXPECT_TRUE(has_text("Detected PR_DONE goes high during operation"));
    EXPECT_FALSE(m_messages.has_id(12897));
}

TEST_F(PartialReconfigTest, DoubleCyclePausesAfterTheFirstPrDone)
{
    attach("");
    pji_sim_enable_call_log(true);
    ASSERT_TRUE(configure(pr_image(400, {100, 200})));
    EXPECT_TRUE(has_text("Found 2 PR_DONE instructions in the specified bitstream"));
    EXPECT_TRUE(has_text("Configuring Partial Reconfiguration IP to handle double PR cycle"));
    // 5000 idle clocks follow the data access of word 115.
    const std::vector<std::string> log = pji_sim_call_log();
    size_t data_scans = 0;
    bool paused_after_115 = false;
    for (size_t i = 0; i < log.size(); ++i) {
        if (log[i].rfind("pji_run_test_idle(", 0) == 0 && arg(log[i], 1) == "5000" && data_scans == 116)
            paused_after_115 = true;
        if (log[i].rfind("pji_access_dr(", 0) == 0 && log[i].find(", 16,") != std::string::npos) ++data_scans;
    }
    EXPECT_TRUE(paused_after_115);
}

// A PR raw file of an odd byte count ends in half a word: the PR_DONE search
// and the data read only its bytes (the search read one byte past them).
TEST_F(PartialReconfigTest, ImagesOfAnOddByteCountStayInsideTheirBytes)
{
    const std::vector<uint8_t> whole = pr_image(400, {300});
    struct CASE {
        std::vector<uint8_t> image;
        bool configured;
    };
    const CASE cases[] = {
        {std::vector<uint8_t>(whole.begin(), whole.end() - 1), true},
        {{0x01, 0x02, 0x03}, false},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.image.size());
        m_elements.clear();
        m_chain.clear();
        m_pr.reset();
        attach("");
        EXPECT_EQ(configure(c.image), c.configured);
    }
}

TEST_F(PartialReconfigTest, FailurePaths)
{
    struct CASE {
        const char* options;
        bool enhanced;
        const char* text;
    };
    const CASE cases[] = {
        {"version=1 enhanced", true,
         "This bitstream is enhanced compressed, but enhanced decompression isn't enabled in the PR IP."},
        {"pr_error=50", false, "Detected PR_ERROR goes high during operation"},
        {"never_ready", false, ""},
        {"frozen pr_error=50", false, "Can't reset the PR IP."},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.options);
        m_elements.clear();
        m_chain.clear();
        m_pr.reset();
        attach(c.options);
        pji_sim_enable_call_log(true);
        pji_sim_clear_call_log();
        const std::uint64_t clock_before = m_engine_clock->slept_and_read_us();
        EXPECT_FALSE(configure(pr_image(400, {300}, c.enhanced)));
        if (*c.text) {
            EXPECT_TRUE(has_text(c.text));
        }
        if (c.enhanced) {
            // No data word went out, and the final status was still decoded.
            EXPECT_TRUE(has_text("PR_DONE did not go high at the end of the PR operation"));
        }
        if (std::string(c.options) == "never_ready") {
            // The time limit is the engine clock's, not the wall clock's.
            EXPECT_TRUE(m_messages.has_id(12872));
            EXPECT_GT(m_engine_clock->slept_and_read_us() - clock_before, 10'000'000u);
        }
    }
}

// Through engage: the PR phase reads the element's PR file (a configuration
// image without a PR_DONE instruction, which the IP never finishes), then a
// file that is missing.
TEST_F(PartialReconfigTest, EngageRunsThePrPhase)
{
    load("cable USB-Fennick USB-0\ndevice ORB140\nhub\nnode pr\n");
    PGM_CHAIN_ELEMENT* e = add("ORB140", 0);
    e->set_prpof(FIO_PATH(std::string(PGM_SAMPLE_DIR) + "/orb140.sof"));
    e->set_prpof_operation_mask(1);
    m_messages.clear();
    EXPECT_FALSE(m_programmer.engage(PGM_PROGRAMMING_MODE_JTAG, &m_chain, false, nullptr));
    EXPECT_TRUE(m_messages.has_id(12898));
    EXPECT_TRUE(e->get_pr_ip_present());
    EXPECT_TRUE(has_text("Timed out waiting for PR_DONE."));
    EXPECT_TRUE(has_text("Failed to perform Partial Reconfiguration operation at device index 1"));
    EXPECT_TRUE(m_messages.has_id(209012));

    PGM_TEST::TempDir dir;
    e->set_prpof(FIO_PATH(dir.file("missing.sof")));
    m_messages.clear();
    EXPECT_FALSE(m_programmer.engage(PGM_PROGRAMMING_MODE_JTAG, &m_chain, false, nullptr));
    EXPECT_TRUE(has_text("Failed to perform Partial Reconfiguration operation at device index 1"));
    EXPECT_TRUE(m_messages.has_id(209012));
}

TEST_F(PartialReconfigTest, InitWithoutPrIpFails)
{
    load("cable USB-Fennick USB-0\ndevice ORB140\nhub\nnode sfl\n");
    PGM_CHAIN_ELEMENT* e = add("ORB140", 0);
    e->set_prpof(FIO_PATH("region.pr"));
    e->set_prpof_operation_mask(1);
    PGME_JTAG_CHAIN jc(m_chain);
    PGME_PR_ALGORITHM pr(&m_programmer, &jc, m_programmer.get_chain_id(), 1);
    EXPECT_FALSE(pr.init(0));
    EXPECT_TRUE(m_messages.has_id(12896));
}

// The CFI naming query of a device without the parallel loader: no names,
// the element's loader-child flag cleared, and no image left behind. (A
// count above 0 names 1-Gbit children first, too large an image for a unit
// test, as is the NAND query's.)
using LoaderNamingTest = PGME_TEST::EngineTest;

TEST_F(LoaderNamingTest, CfiNamesWithoutALoader)
{
    load("cable USB-Fennick USB-0\ndevice ORB140\n");
    PGM_CHAIN_ELEMENT* e = add("ORB140", 0);
    e->set_has_pfl_child(true);
    std::vector<std::string> names;
    m_programmer.get_cfi_name_list(&names, m_chain, 0, 0);
    EXPECT_TRUE(names.empty());
    EXPECT_FALSE(e->has_pfl_child());
    EXPECT_EQ(e->get_bitfield(), nullptr);
}

}  // namespace
