// The parallel flash loader algorithm on the simulated chain: an FPGA whose
// debug hub holds the loader node, with CFI flash devices behind it. The
// simulated flash contents are the oracle of program and erase; examine
// reads them back into the element.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <cstdio>
#include <cstring>
#include <string>

#include "core_settings.h"
#include "pgm_test_support.h"
#include "pgme_clock.h"
#include "pgme_pfl_algorithm.h"
#include "pgme_test_fixture.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_user_flash_export.h"
#include "sys_registry.h"

namespace {

// The child straddles the first two 64-KB blocks.
constexpr uint32_t k_child_start = 0xF000, k_child_bytes = 0x1100;
constexpr uint32_t k_all = PGM_OP_ERASE | PGM_OP_BLANK_CHECK | PGM_OP_PROGRAM | PGM_OP_VERIFY | PGM_OP_EXAMINE;

class PflTest : public PGME_TEST::EngineTest {
protected:
    void SetUp() override
    {
        PGME_TEST::EngineTest::SetUp();
        pji_sim_set_clock(m_clock);
    }
    void TearDown() override
    {
        m_pfl.reset();
        m_jtag.reset();
        m_chain.clear();
        m_elements.clear();  // before the device index goes
        for (const char* key : {"PGM_FLASH_USE_WORD_PGM_MODE", "PGM_PFL_OVERWRITE_CFI_DEVICE_ID",
                                "PGM_PFL_CFI_DEVICE_ID", "PGM_PFL_IGNORE_FLASH_DEVICE_ID_MISMATCH",
                                "PGME_PFL_W42_AREA_PROGRAMMING", "PGM_PFL_FIFOSM_N_SECOND_ATTEMPTS",
                                "msg_local_debug"})
            cfg_remove_value(key);
        cfg_set_user_ini_int_value(93, 0);
        PGME_TEST::EngineTest::TearDown();
    }

    // An FPGA whose one CFI child (flash part `part`) covers [start, start +
    // bytes) of the image, which holds a pattern there and 0xFF elsewhere.
    PGM_CHAIN_ELEMENT* loader(uint32_t ops, const std::string& part = "CFI_8MB", uint32_t start = 0,
                              uint32_t bytes = k_child_bytes, const char* device = "ORB140")
    {
        PGM_CHAIN_ELEMENT* e = add(device, ops);
        std::string name = part;
        EXPECT_TRUE(e->setup_cfi_child_device(&name, ops, false));
        PGMIO_SEC_BITFIELD* sec = e->get_bitfield()->get_sec_bitfield();
        auto* map = new PGMIO_FLASH_MAPPING();
        auto* page = new PGMIO_LOGICAL_ADDR_DATA();
        page->set_name(part);
        page->set_start_address(start);
        page->set_size_without_data(uint64_t(bytes) * 8);
        map->add_page(PGMIO_MAIN, page);
        sec->set_flash_mapping(map);
        e->set_child_operation_mask(ops, 0);
        uint8_t* image = e->get_bitfield()->get_sec_base_address(0);
        const uint64_t size = e->get_bitfield()->get_qword_sec_bit_size(0) / 8;
        std::fill(image, image + size, 0xFF);
        for (uint32_t i = 0; i < std::min(bytes, 3000u); ++i) image[start + i] = static_cast<uint8_t>(i * 7 + 1);
        if (start + bytes > 0x10001) image[0x10001] = 0x5A;  // an odd last byte in the second block
        return e;
    }

    PGME_PFL_ALGORITHM& algorithm()
    {
        m_jtag = std::make_unique<PGME_JTAG_CHAIN>(m_chain);
        m_pfl = std::make_unique<PGME_PFL_ALGORITHM>(&m_programmer, m_jtag.get(), m_programmer.get_chain_id(),
                                                     m_programmer.get_pji_pid(), false);
        return *m_pfl;
    }

    std::vector<uint8_t>& flash(uint32_t k = 0)
    {
        std::vector<uint8_t>* contents = nullptr;
        EXPECT_EQ(pji_sim_cfi_flash(m_programmer.get_chain_id(), 0, k, &contents), PJI_NO_ERROR);
        static std::vector<uint8_t> none;
        return contents ? *contents : none;
    }

    bool has_text(const std::string& text) const
    {
        for (const auto& m : m_messages.messages())
            if (m.text.find(text) != std::string::npos) return true;
        return false;
    }

    std::unique_ptr<PGME_JTAG_CHAIN> m_jtag;
    std::unique_ptr<PGME_PFL_ALGORITHM> m_pfl;
    std::shared_ptr<PJI_SIM_MANUAL_CLOCK> m_clock = std::make_shared<PJI_SIM_MANUAL_CLOCK>();
    // The engine clock: every read moves it by a millisecond, so waits end at once.
    std::shared_ptr<PGME_STEPPING_CLOCK> m_engine_clock = std::make_shared<PGME_STEPPING_CLOCK>(1000);
    PGME_CLOCK_GUARD m_engine_clock_guard{m_engine_clock};
};

// Each loader and flash kind: erase, blank-check, program, verify and
// examine, with the simulated flash as the oracle.
TEST_F(PflTest, ProgramVerifyExamineRoundTrips)
{
    struct CASE {
        const char* node;
        const char* cable_extra;
        bool word_mode;
        bool crc;
        const char* name;
        uint32_t width;
    };
    const CASE cases[] = {
        {"node pfl version=4", "", false, false, "CFI_8MB", 16},
        {"node pfl version=4 set=2", "", false, false, "CFI_8MB_ALT", 16},
        {"node pfl version=4 set=2", "", true, false, "CFI_8MB_ALT", 16},
        {"node pfl version=3 width=8", " clock=24000000", true, false, "CFI_8MB", 8},
        {"node pfl version=6", "", false, true, "CFI_8MB", 16},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.node + std::string(c.word_mode ? " word" : "") + (c.crc ? " crc" : ""));
        TearDown();
        SetUp();
        if (c.word_mode) cfg_set_value("PGM_FLASH_USE_WORD_PGM_MODE", "on");
        if (c.crc) cfg_set_user_ini_int_value(93, 0x100);
        load(std::string("cable USB-Fennick USB-0") + c.cable_extra + "\ndevice ORB140\nhub\n" + c.node + " cfi=8\n");
        PGM_CHAIN_ELEMENT* e = loader(k_all, "CFI_8MB", k_child_start, k_child_bytes);
        const std::vector<uint8_t> data(e->get_bitfield()->get_sec_base_address(0),
                                        e->get_bitfield()->get_sec_base_address(0) + 0x100000);
        flash()[0xF020] = 0x00;  // not blank at first
        PGME_PFL_ALGORITHM& pfl = algorithm();
        ASSERT_TRUE(pfl.init(0)) << m_messages.dump();
        EXPECT_TRUE(e->get_pfl_ip_present());
        ASSERT_NE(pfl.flash(0), nullptr);
        EXPECT_EQ(pfl.flash(0)->name, c.name);
        EXPECT_EQ(pfl.flash(0)->width, c.width);
        EXPECT_EQ(pfl.flash(0)->density, 8u);
        EXPECT_EQ(pfl.flash(0)->mode, c.word_mode ? PGME_PFL_ALGORITHM::MOD_WORD : PGME_PFL_ALGORITHM::MOD_BUFF);
        EXPECT_EQ(pfl.found_size(0), 8u << 20);

        EXPECT_EQ(pfl.verify(0, false), 0u);  // the stray byte
        EXPECT_TRUE(has_text(c.crc ? "Blank-Check (Block 0x0000F000-0x0000F800)" : "Blank-Check (address 0x0000F020) "))
            << m_messages.dump();
        EXPECT_EQ(pfl.program(0, false), 1u) << m_messages.dump();
        EXPECT_TRUE(has_text("block at address 0x0000F000 is not aligned on flash block boundary"));
        EXPECT_EQ(std::count(flash().begin(), flash().begin() + 0x20000, 0xFF), 0x20000);
        EXPECT_EQ(pfl.verify(0, false), 1u) << m_messages.dump();
        EXPECT_EQ(pfl.program(0, true), 1u) << m_messages.dump();
        EXPECT_TRUE(std::equal(data.begin(), data.begin() + 0x20000, flash().begin()));
        EXPECT_EQ(pfl.verify(0, true), 1u) << m_messages.dump();
        EXPECT_TRUE(has_text(c.crc ? "verify on flash device 1  (" : "verify on flash device 1 ("));
        // A changed byte fails the verify, with its address.
        flash()[0x10001] = 0x00;
        m_messages.clear();
        EXPECT_EQ(pfl.verify(0, true), 0u);
        EXPECT_TRUE(has_text(c.crc ? "Verify (Block 0x00010000-0x00010800)" : "Verify (address 0x00010001) "))
            << m_messages.dump();
        flash()[0x10001] = 0x5A;
        // Examine replaces the element's image with what the flash holds.
        std::memset(e->get_bitfield()->get_sec_base_address(0), 0, 0x100000);
        EXPECT_TRUE(pfl.exam(0)) << m_messages.dump();
        const uint8_t* examined = e->get_bitfield()->get_sec_base_address(0);
        EXPECT_TRUE(std::equal(data.begin() + k_child_start, data.begin() + k_child_start + k_child_bytes,
                               examined + k_child_start));
        EXPECT_EQ(e->get_child_operation_mask(0), uint32_t(PGM_OP_EXAMINE));
        EXPECT_TRUE(pfl.end(0));
    }
}

// The size checks before a program run.
TEST_F(PflTest, SizeChecks)
{
    struct CASE {
        const char* node;
        const char* part;
        unsigned result;
        unsigned id;  // message expected
    };
    const CASE cases[] = {
        {"node pfl version=4 cfi=16", "CFI_8MB", 1, 209078},          // smaller file: a warning only
        {"node pfl version=4 cfi=8 ip=16", "CFI_16MB", 0, 209068},    // file larger than the flash
        {"node pfl version=4 cfi=16 ip=8", "CFI_16MB", 0, 209069},    // file larger than the loader addresses
        {"node pfl version=4 cfi=16 ip=8", "CFI_8MB", 1, 209070},     // flash larger than the loader: a warning
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.node + std::string(" ") + c.part);
        TearDown();
        SetUp();
        load(std::string("cable USB-Fennick USB-0\ndevice ORB140\nhub\n") + c.node + "\n");
        loader(PGM_OP_PROGRAM, c.part, 0, 0x100);
        PGME_PFL_ALGORITHM& pfl = algorithm();
        ASSERT_TRUE(pfl.init(0)) << m_messages.dump();
        EXPECT_EQ(pfl.program(0, true), c.result) << m_messages.dump();
        EXPECT_TRUE(m_messages.has_id(c.id)) << m_messages.dump();
        pfl.end(0);
    }
}

// Program then verify through the loader's FIFO state machine (versions 5,
// 7 and 8 with buffers under 128 bytes): the flash ends up holding the
// image. A child that starts inside a buffer is written word by word up to
// the buffer boundary first. Blocks named by fifo_fail= fail one attempt
// each: the block is erased and programmed again, and the third failure
// ends the run.
TEST_F(PflTest, StateMachineProgramsAndRetries)
{
    struct CASE {
        const char* node;
        const char* cable_extra;
        bool word_mode;
        uint32_t start;
        unsigned result;
        const char* text;  // a message expected
    };
    const CASE cases[] = {
        {"node pfl version=5 cfi=8", "", false, k_child_start, 1, "block at byte address 0x0000F000 is not aligned"},
        {"node pfl version=8 cfi=8 set=2", "", false, 0xF012, 1, "programming flash memory at byte address 0x00010000"},
        {"node pfl version=7 cfi=8", "", true, k_child_start, 1, "programming flash memory at byte address 0x0000F000"},
        {"node pfl version=8 cfi=8 set=2", "", true, 0xF012, 1, "programming flash memory at byte address 0x0000F012"},
        {"node pfl version=5 cfi=8 width=8", "", false, 0xF012, 1, "programming flash memory at byte address 0x0000F012"},
        {"node pfl version=8 cfi=8", " clock=24000000", false, k_child_start, 1, "byte address 0x0000F000"},
        {"node pfl version=5 cfi=8 fifo_fail=0", "", false, k_child_start, 1,
         "reprogramming flash memory at byte address 0x0000F000"},
        {"node pfl version=5 cfi=8 fifo_fail=1 fifo_fail=1", "", true, k_child_start, 1,
         "erasing flash memory at byte address 0x00010000"},
        {"node pfl version=5 cfi=8 fifo_fail=1 fifo_fail=1 fifo_fail=1", "", false, k_child_start, 0,
         "Program failure"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.node + std::string(c.word_mode ? " word " : " ") + std::to_string(c.start));
        TearDown();
        SetUp();
        if (c.word_mode) cfg_set_value("PGM_FLASH_USE_WORD_PGM_MODE", "on");
        load(std::string("cable USB-Fennick USB-0") + c.cable_extra + "\ndevice ORB140\nhub\n" + c.node + "\n");
        PGM_CHAIN_ELEMENT* e = loader(PGM_OP_PROGRAM | PGM_OP_VERIFY, "CFI_8MB", c.start, k_child_bytes);
        const uint8_t* data = e->get_bitfield()->get_sec_base_address(0);
        PGME_PFL_ALGORITHM& pfl = algorithm();
        ASSERT_TRUE(pfl.init(0)) << m_messages.dump();
        ASSERT_LT(pfl.flash(0)->buffer, 128u);
        EXPECT_EQ(pfl.program(0, true), c.result) << m_messages.dump();
        EXPECT_TRUE(has_text(c.text)) << m_messages.dump();
        EXPECT_FALSE(has_text("block at address")) << m_messages.dump();  // not the plain block walk
        EXPECT_EQ(std::equal(data, data + 0x20000, flash().begin()), c.result == 1);
        if (&c == cases) { EXPECT_EQ(pfl.verify(0, true), 1u) << m_messages.dump(); }  // the loader reads it back
        pfl.end(0);
    }
}

// The delay of each attempt: none first, the typical time on the retry;
// once as many blocks as PGM_PFL_FIFOSM_N_SECOND_ATTEMPTS needed the typical
// delay, later blocks start with it and retry with the maximum.
TEST_F(PflTest, StateMachineLearnsTheDelay)
{
    cfg_set_value("PGM_PFL_FIFOSM_N_SECOND_ATTEMPTS", "1");
    load("cable USB-Fennick USB-0\ndevice ORB140\nhub\nnode pfl version=5 cfi=8 fifo_fail=0 fifo_fail=1\n");
    PGM_CHAIN_ELEMENT* e = loader(PGM_OP_PROGRAM, "CFI_8MB", k_child_start, k_child_bytes);
    PGME_PFL_ALGORITHM& pfl = algorithm();
    ASSERT_TRUE(pfl.init(0)) << m_messages.dump();
    const unsigned typ = pfl.flash(0)->typical_us, max = pfl.flash(0)->maximum_us;
    ASSERT_LT(typ, max);
    cfg_set_value("msg_local_debug", "2");
    testing::internal::CaptureStderr();
    const unsigned result = pfl.program(0, true);
    const std::string log = testing::internal::GetCapturedStderr();
    cfg_remove_value("msg_local_debug");
    EXPECT_EQ(result, 1u) << m_messages.dump();
    const uint8_t* data = e->get_bitfield()->get_sec_base_address(0);
    EXPECT_TRUE(std::equal(data, data + 0x20000, flash().begin()));
    const std::string lines[] = {
        "programming block 0x0000F000: block size 0xBB8, using delay of 0us",
        "reprogramming attempt 2, using delay of " + std::to_string(typ) +
            "us (typical delay attempts=1, maximum delay attempts=0)",
        "1 or more previous blocks programming attempts using no delay failed, typical delay is used as default value",
        "programming block 0x00010000: block size 0x2, using delay of " + std::to_string(typ) + "us",
        "reprogramming attempt 2, using delay of " + std::to_string(max) +
            "us (typical delay attempts=2, maximum delay attempts=1)",
    };
    size_t at = 0;
    for (const std::string& line : lines) {
        const size_t found = log.find(line, at);
        EXPECT_NE(found, std::string::npos) << line << "\n" << log.substr(0, 4000);
        if (found != std::string::npos) at = found;
    }
    pfl.end(0);
}

// Long-erase flash (command-set code 0x0200) is programmed through its
// block areas (loaders before version 5, or by default), or through the
// state machine's variant for it when the block-area setting is off.
TEST_F(PflTest, LongEraseFlashPrograms)
{
    struct CASE {
        const char* node;
        bool area;  // PGME_PFL_W42_AREA_PROGRAMMING
        bool word_mode;
        const char* text;
    };
    const CASE cases[] = {
        {"node pfl version=4 cfi=8 long_erase", false, false, "block at address 0x0000F000 is not aligned"},
        {"node pfl version=8 cfi=8 long_erase", true, false, "block at address 0x0000F000 is not aligned"},
        {"node pfl version=8 cfi=8 long_erase", false, false, "block at byte address 0x0000F000 is not aligned"},
        {"node pfl version=5 cfi=8 long_erase fifo_fail=0", false, false, "reprogramming flash memory at byte address"},
        {"node pfl version=7 cfi=8 long_erase", false, false, "programming flash memory at byte address 0x0000F012"},
        // Word programming chosen for such a flash fails with a message.
        {"node pfl version=4 cfi=8 long_erase", true, true, "through its write buffer only"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.node + std::string(c.area ? " area" : ""));
        TearDown();
        SetUp();
        cfg_set_value("PGME_PFL_W42_AREA_PROGRAMMING", c.area ? "on" : "off");
        if (c.word_mode) cfg_set_value("PGM_FLASH_USE_WORD_PGM_MODE", "on");
        load(std::string("cable USB-Fennick USB-0\ndevice ORB140\nhub\n") + c.node + "\n");
        // The version-7 case starts inside a buffer: words first, with the program command 0x40.
        const uint32_t start = std::strstr(c.node, "version=7") ? 0xF012 : k_child_start;
        PGM_CHAIN_ELEMENT* e = loader(PGM_OP_PROGRAM | PGM_OP_VERIFY, "CFI_8MB", start, k_child_bytes);
        const uint8_t* data = e->get_bitfield()->get_sec_base_address(0);
        PGME_PFL_ALGORITHM& pfl = algorithm();
        ASSERT_TRUE(pfl.init(0)) << m_messages.dump();
        EXPECT_TRUE(pfl.flash(0)->long_erase);
        EXPECT_EQ(pfl.program(0, true), c.word_mode ? 0u : 1u) << m_messages.dump();
        EXPECT_TRUE(has_text(c.text)) << m_messages.dump();
        EXPECT_EQ(std::equal(data, data + 0x20000, flash().begin()), !c.word_mode);
        EXPECT_EQ(pfl.verify(0, true), c.word_mode ? 0u : 1u) << m_messages.dump();
        pfl.end(0);
    }
}

// Identification: the loader found or not, the flash recognised or not.
TEST_F(PflTest, IdentificationCases)
{
    struct CASE {
        const char* chain;
        const char* overwrite_id;  // PGM_PFL_CFI_DEVICE_ID (0x891234), or null
        bool ignore;
        bool ok;
        unsigned id;  // message expected (0: none)
    };
    const CASE cases[] = {
        {"device ORB140\nhub\nnode pr\n", nullptr, false, false, 209062},        // no loader node
        {"device ORB140\n", nullptr, false, false, 209062},                      // no hub at all
        {"device ORB140\nhub\nnode pfl version=5\n", "8983092", false, false, 18591},  // unknown flash
        {"device ORB140\nhub\nnode pfl version=5\n", "8983092", true, true, 209006},   // ... accepted
        {"device ORB140\nhub\nnode pfl version=4\n", "8983092", false, true, 0},  // override outside enhanced mode
        {"device ORB140\nhub\nnode pfl version=4 never_granted\n", nullptr, false, false, 209064},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.chain);
        TearDown();
        SetUp();
        if (c.overwrite_id) {
            cfg_set_value("PGM_PFL_OVERWRITE_CFI_DEVICE_ID", "on");
            cfg_set_value("PGM_PFL_CFI_DEVICE_ID", c.overwrite_id);
        }
        if (c.ignore) cfg_set_value("PGM_PFL_IGNORE_FLASH_DEVICE_ID_MISMATCH", "on");
        load(std::string("cable USB-Fennick USB-0\n") + c.chain);
        loader(PGM_OP_EXAMINE, "CFI_64MB", 0, 0x100);
        PGME_PFL_ALGORITHM& pfl = algorithm();
        const uint64_t before = m_engine_clock->slept_and_read_us();
        EXPECT_EQ(pfl.init(0), c.ok) << m_messages.dump();
        if (c.id) { EXPECT_TRUE(m_messages.has_id(c.id)) << m_messages.dump(); }
        // The access wait: 60 s of the engine clock in 500 ms steps.
        const uint64_t waited_ms = (m_engine_clock->slept_and_read_us() - before) / 1000;
        if (c.id == 209064) EXPECT_TRUE(waited_ms >= 60000 && waited_ms < 61000) << waited_ms;
        pfl.end(0);
    }
}

// The number of flash devices behind a loader: from the information
// register from version 6, one before.
TEST_F(PflTest, FlashCount)
{
    for (const char* node : {"node pfl version=6 flashes=3", "node pfl version=4 flashes=3"}) {
        SCOPED_TRACE(node);
        TearDown();
        SetUp();
        load(std::string("cable USB-Fennick USB-0\ndevice ORB140\nhub\n") + node + "\n");
        add("ORB140", 0)->set_has_pfl_child(true);
        EXPECT_EQ(algorithm().get_n_cfi_flash(0), node[17] == '6' ? 3u : 1u) << m_messages.dump();
    }
}

// end hands the flash back and starts the configuration that the chain
// asks for: a device of family 14, 16 or 18 loads instruction 28 once the
// node is closed (or, when its description has no such instruction, has
// its loader start it); for another family the loader starts it
// (information bits 0 and 1). A query of the flash count does neither.
TEST_F(PflTest, EndStartsTheConfigurationThatTheChainAsksFor)
{
    struct CASE {
        const char* device;
        bool ask;
        bool own_family;  // family 14, 16 or 18
    };
    const CASE cases[] = {
        {"PEL18", true, true}, {"VLP26", true, true}, {"VLE34", true, true},
        {"ORB140", true, false}, {"PEL18", false, true},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(std::string(c.device) + (c.ask ? " asks" : ""));
        TearDown();
        SetUp();
        load(std::string("cable USB-Fennick USB-0\ndevice ") + c.device + "\nhub\nnode pfl version=4 cfi=8\n");
        PGM_CHAIN_ELEMENT* e = loader(PGM_OP_EXAMINE, "CFI_8MB", 0, 0x100, c.device);
        e->set_initiate_config(c.ask);
        const uint32_t code = e->instr(PGM_INSTR_NAME(28)).get_data_in_dword(0, 10);
        char text[24];
        std::snprintf(text, sizeof text, "[0x%X]", code);
        const bool instruction = c.ask && c.own_family && code != 0x3FF;
        const bool request = c.ask && !instruction;
        EXPECT_EQ(algorithm().get_n_cfi_flash(0), 1u);
        PGME_PFL_ALGORITHM& pfl = algorithm();
        ASSERT_TRUE(pfl.init(0)) << m_messages.dump();
        pji_sim_clear_call_log();
        pji_sim_enable_call_log(true);
        EXPECT_TRUE(pfl.end(0)) << m_messages.dump();
        pji_sim_enable_call_log(false);
        bool loaded = false;
        for (const std::string& line : pji_sim_call_log())
            if (line.find("pji_access_ir") != std::string::npos && line.find(text) != std::string::npos) loaded = true;
        EXPECT_EQ(loaded, instruction) << text;
        std::vector<std::string> log;
        ASSERT_EQ(pji_sim_get_device_log(m_programmer.get_chain_id(), 0, &log), PJI_NO_ERROR);
        EXPECT_EQ(log.size(), request ? 1u : 0u);
    }
}

// The verify's way: the loader's CRCs from version 6 when the verify
// setting (93) asks, never for a long-erase flash; read back otherwise,
// including a version-5 loader with the compare-in-loader setting (81).
TEST_F(PflTest, VerifyChoosesReadBackOrTheLoaderCrc)
{
    struct CASE {
        const char* node;
        unsigned setting;  // user setting and the value given
        int value;
        bool crc;
    };
    const CASE cases[] = {
        {"node pfl version=5 cfi=8", 81, 1, false},
        {"node pfl version=6 cfi=8", 93, 0x100, true},
        {"node pfl version=6 cfi=8 long_erase", 93, 0x100, false},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.node);
        TearDown();
        SetUp();
        cfg_set_user_ini_int_value(static_cast<CFG_USER_INI_ENUMS>(c.setting), c.value);
        load(std::string("cable USB-Fennick USB-0\ndevice ORB140\nhub\n") + c.node + "\n");
        loader(PGM_OP_PROGRAM | PGM_OP_VERIFY, "CFI_8MB", 0, 0x100);
        PGME_PFL_ALGORITHM& pfl = algorithm();
        ASSERT_TRUE(pfl.init(0)) << m_messages.dump();
        ASSERT_EQ(pfl.program(0, true), 1u) << m_messages.dump();
        m_messages.clear();
        EXPECT_EQ(pfl.verify(0, true), 1u) << m_messages.dump();
        EXPECT_EQ(has_text("Performing CRC verification"), c.crc) << m_messages.dump();
        pfl.end(0);
        cfg_set_user_ini_int_value(static_cast<CFG_USER_INI_ENUMS>(c.setting), 0);
    }
}

// The user's own flash parts are matched before the database's rows: on
// command set 1 by maker and device, on command set 2 with the extended ID
// as well.
TEST_F(PflTest, UserDefinedPartIsMatchedFirst)
{
    std::shared_ptr<REG_STORE> store = REG_STORE::create_in_memory();
    REG_STORE::set_user_store(store);
    struct CASE {
        const char* node;
        uint32_t maker, device;
        bool set1;
        bool same_extended;
        const char* name;
    };
    const CASE cases[] = {
        {"node pfl version=4 cfi=8", 0x89, 0x14, true, true, "USERFLASH_A"},
        {"node pfl version=4 cfi=8", 0x89, 0x14, false, true, "CFI_8MB"},  // flagged for the other set
        {"node pfl version=4 cfi=8 set=2", 0x01, 0x54, false, true, "USERFLASH_A"},
        {"node pfl version=4 cfi=8 set=2", 0x01, 0x54, false, false, "CFI_8MB_ALT"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(std::string(c.node) + " " + c.name);
        TearDown();
        SetUp();
        load(std::string("cable USB-Fennick USB-0\ndevice ORB140\nhub\n") + c.node + "\n");
        loader(PGM_OP_EXAMINE, "CFI_8MB", 0, 0x100);
        uint32_t extended = 0;
        {
            PGME_PFL_ALGORITHM& probe = algorithm();
            ASSERT_TRUE(probe.init(0)) << m_messages.dump();
            extended = probe.flash(0)->extended_id;
            probe.end(0);
        }
        FLASH_DEVICE part;
        part.manufacturer_id = c.maker;
        part.device_id = c.device;
        part.extended_id = c.same_extended ? extended : extended ^ 0x010001;
        part.uses_orvix_command_set = c.set1;
        part.name = "USERFLASH_A";
        part.typ_word_program_time = 11, part.max_word_program_time = 22;
        part.typ_buffer_program_time = 33, part.max_buffer_program_time = 44;
        PGM_USER_FLASH users;
        ASSERT_TRUE(users.add_user_defined_flash(&part));
        PGME_PFL_ALGORITHM& pfl = algorithm();
        ASSERT_TRUE(pfl.init(0)) << m_messages.dump();
        EXPECT_EQ(pfl.flash(0)->name, c.name);
        if (std::string(c.name) == "USERFLASH_A") EXPECT_EQ(pfl.flash(0)->maximum_us, pfl.flash(0)->mode == PGME_PFL_ALGORITHM::MOD_BUFF ? 44u : 22u);
        pfl.end(0);
        users.remove_user_defined_flash(c.maker, c.device, part.extended_id);
    }
    REG_STORE::set_user_store(nullptr);
}

// Command-set-2 parts whose device code is 0x7E (maker 0x01 or 0x20) are
// told apart by their extended IDs: a row matches only when those agree
// (no row: the flash is not recognised).
TEST_F(PflTest, ExtendedIdsPickTheRowOfA7EPart)
{
    struct CASE {
        const char* node;
        const char* flash;
        bool named;  // the row's name, else not recognised
        const char* name;
    };
    const CASE cases[] = {
        {"node pfl version=4 cfi=64 set=2 autoselect=0x227E:0x220C:0x2201", "CFI_64MB", true, "CFI_64MB_EXT"},
        {"node pfl version=4 cfi=64 set=2 autoselect=0x227E:0x220C:0x2202", "CFI_64MB", false, ""},
        {"node pfl version=4 cfi=128 set=2 width=8 autoselect=0x7E:0x21:0x01", "CFI_128MB", true, "CFI_128MB_EXT"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.node);
        TearDown();
        SetUp();
        load(std::string("cable USB-Fennick USB-0\ndevice ORB140\nhub\n") + c.node + "\n");
        loader(PGM_OP_EXAMINE, c.flash, 0, 0x100);
        m_messages.clear();
        PGME_PFL_ALGORITHM& pfl = algorithm();
        EXPECT_EQ(pfl.init(0), c.named) << m_messages.dump();
        ASSERT_NE(pfl.flash(0), nullptr);
        EXPECT_EQ(pfl.flash(0)->id & 0xFF00FF, 0x1007Eu);
        if (c.named) EXPECT_EQ(pfl.flash(0)->name, c.name);
        EXPECT_EQ(m_messages.has_id(18591), !c.named) << m_messages.dump();  // cannot recognise the flash
        pfl.end(0);
    }
}

// Identification over the authored query images of data/sim/cfi: a
// 16-bit part found after the 32-bit pass, an 8-bit part answering at
// consecutive addresses found after spreading, the region fix of a 32-bit
// status-command part; five regions are refused. The 32-bit part then
// programs and verifies a child across its first blocks, the simulated
// flash as the oracle. (The other images of the folder, long-erase, top-
// and bottom-boot and dual-die parts, identify alike; the erase of a
// top-boot part's boot blocks is the simulator's own test.)
TEST_F(PflTest, AuthoredQueryImagesAreIdentified)
{
    struct CASE {
        const char* file;
        const char* part;  // child part, "" when the flash is refused
        const char* name;
        uint32_t width, density, first_block;
        bool top, status_command, program;
    };
    const CASE cases[] = {
        {"buffered16", "CFI_32MB", "CFI_32MB", 16, 32, 64 * 1024, false, false, false},
        {"byte8_consecutive", "CFI_8MB", "CFI_8MB", 8, 8, 64 * 1024, false, false, false},
        {"status32", "CFI_32MB", "CFI_32MB_RB", 32, 32, 16 * 1024, false, true, true},
        {"five_regions", "", "", 16, 8, 0, false, false, false},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.file);
        TearDown();
        SetUp();
        load(std::string("cable USB-Fennick USB-0\ndevice ORB140\nhub\nnode pfl version=4 query=") +
             PGM_SOURCE_DATA_DIR + "/sim/cfi/" + c.file + ".cfi\n");
        const bool found = *c.part != '\0';
        PGM_CHAIN_ELEMENT* e =
            loader(PGM_OP_PROGRAM | PGM_OP_VERIFY, found ? c.part : "CFI_8MB", k_child_start, k_child_bytes);
        PGME_PFL_ALGORITHM& pfl = algorithm();
        ASSERT_EQ(pfl.init(0), found) << m_messages.dump();
        if (!found) EXPECT_TRUE(m_messages.has_id(209025)) << m_messages.dump();  // no width gives a usable answer
        if (found) {
            const PGME_PFL_ALGORITHM::FLASH& f = *pfl.flash(0);
            EXPECT_EQ(f.name, c.name);
            EXPECT_EQ(f.width, c.width);
            EXPECT_EQ(f.density, c.density);
            ASSERT_FALSE(f.regions.empty());
            EXPECT_EQ(f.regions[0].size, c.first_block);
            EXPECT_EQ(f.top_boot, c.top);
            EXPECT_EQ(f.status_command, c.status_command);
        }
        if (c.program) {
            EXPECT_EQ(pfl.program(0, true), 1u) << m_messages.dump();
            const uint8_t* data = e->get_bitfield()->get_sec_base_address(0);
            EXPECT_TRUE(std::equal(data + k_child_start, data + k_child_start + k_child_bytes,
                                   flash().begin() + k_child_start));
            EXPECT_EQ(pfl.verify(0, true), 1u) << m_messages.dump();
        }
        pfl.end(0);
    }
}

// A seeded mutation of an authored part's query (three of its table
// address, interface code, buffer size, region count and sizes, table
// bytes), the first the simulated part takes: the loader identifies the
// part or refuses it with a message, never an internal error or a
// sanitizer report. (One case keeps the run short; 60 seeds passed when
// this was written.)
TEST_F(PflTest, QueryMutationsEndIdentifiedOrRefused)
{
    std::ifstream in(std::string(PGM_SOURCE_DATA_DIR) + "/sim/cfi/buffered16.cfi");
    std::stringstream text;
    text << in.rdbuf();
    ASSERT_FALSE(text.str().empty());
    const uint32_t words[] = {0x15, 0x16, 0x28, 0x2A, 0x2B, 0x2C, 0x2F, 0x30, 0x40, 0x43, 0x45, 0x48, 0x4F};
    PGM_TEST::TempDir dir;
    std::mt19937 random(84);
    int reached = 0;  // mutations the simulated part takes (the others it refuses itself)
    for (int n = 0; n < 40 && reached < 1; ++n) {
        std::string mutated = text.str();
        for (int k = 0; k < 3; ++k) {
            char line[40];
            std::snprintf(line, sizeof line, "query %X %X\n", words[random() % std::size(words)],
                          static_cast<unsigned>(random() % 0x100));
            mutated += line;
        }
        SCOPED_TRACE(mutated.substr(text.str().size()));
        TearDown();
        SetUp();
        const std::string file = dir.write("m" + std::to_string(n) + ".cfi", mutated);
        std::string error;
        if (!pji_sim_load_chain_text("cable USB-Fennick USB-0\ndevice ORB140\nhub\nnode pfl version=4 query=" + file + "\n",
                                     "test", &error))
            continue;  // a query the simulated part does not take
        ASSERT_TRUE(m_programmer.set_hardware(1));
        ++reached;
        loader(PGM_OP_EXAMINE, "CFI_32MB", 0, 0x100);
        PGM_TEST::InternalErrorTrap trap;
        PGME_PFL_ALGORITHM& pfl = algorithm();
        try {
            if (!pfl.init(0)) { EXPECT_GT(m_messages.count(MSG_KIND::ERROR), 0u) << m_messages.dump(); }
            pfl.end(0);
        } catch (const PGM_TEST::InternalError& e) {
            ADD_FAILURE() << "internal error " << e.condition;
        }
    }
    EXPECT_EQ(reached, 1);
}

// The simulated part's times and faults reach the loader: a timed part
// gives the state machine's first, undelayed attempt at a buffer the FIFO
// ERROR bit and the retry with the typical delay programs it (later
// buffers start with that delay); a block whose first word program sets
// the error bit is programmed again; a part whose first operation never
// ends fails the step.
TEST_F(PflTest, SimulatedTimesAndFaultsReachTheLoader)
{
    struct CASE {
        const char* node;
        unsigned result;
        const char* text;  // a message expected
    };
    const CASE cases[] = {
        {"version=5 cfi=8 timed", 1, "reprogramming flash memory at byte address 0x0000F000"},
        {"version=4 cfi=8 fail=0", 1, "programming flash memory"},
        {"version=4 cfi=8 stuck", 0, "Program (the flash was not ready after "},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.node);
        TearDown();
        SetUp();
        cfg_set_value("PGM_PFL_FIFOSM_N_SECOND_ATTEMPTS", "1");
        load(std::string("cable USB-Fennick USB-0\ndevice ORB140\nhub\nnode pfl ") + c.node + "\n");
        PGM_CHAIN_ELEMENT* e = loader(PGM_OP_PROGRAM, "CFI_8MB", k_child_start, 0x80);
        const uint8_t* data = e->get_bitfield()->get_sec_base_address(0);
        PGME_PFL_ALGORITHM& pfl = algorithm();
        ASSERT_TRUE(pfl.init(0)) << m_messages.dump();
        EXPECT_EQ(pfl.program(0, true), c.result) << m_messages.dump();
        EXPECT_TRUE(has_text(c.text)) << m_messages.dump();
        if (c.result == 1) { EXPECT_TRUE(std::equal(data, data + 0x20000, flash().begin())); }
        pfl.end(0);
    }
}

// Faults of the programming file end the step with a message, not an
// internal error: a child at an odd byte address.
TEST_F(PflTest, FileFaultsAreReported)
{
    load("cable USB-Fennick USB-0\ndevice ORB140\nhub\nnode pfl version=4 cfi=8\n");
    loader(PGM_OP_PROGRAM, "CFI_8MB", 0xF001, 0x100);
    PGME_PFL_ALGORITHM& pfl = algorithm();
    ASSERT_TRUE(pfl.init(0)) << m_messages.dump();
    EXPECT_EQ(pfl.program(0, true), 0u);
    EXPECT_TRUE(has_text("odd byte address 0x0000F001")) << m_messages.dump();
    pfl.end(0);
}

}  // namespace

// Two 16-bit flashes side by side on a 32-bit bus are one 32-bit flash of
// twice the density, matched by the row of one part at half the density;
// without a device word that allows the pairing the first is found alone.
TEST_F(PflTest, TwoSixteenBitFlashesServeAsOneOfThirtyTwoBits)
{
    struct CASE {
        const char* node;
        const char* name;
        uint32_t width, density;
    };
    const CASE cases[] = {
        {"node pfl version=5 cfi=8 pair autoselect=0x8961:1:1", "2*CFI_8MB_W16", 32, 16},
        {"node pfl version=5 cfi=8 pair long_erase autoselect=0x8961:1:1", "2*CFI_8MB_W16", 32, 16},
        {"node pfl version=5 cfi=8 pair", "CFI_8MB", 16, 8},
        {"node pfl version=5 cfi=8 autoselect=0x8961:1:1", "CFI_8MB_W16", 16, 8},
        {"node pfl version=5 cfi=8 pair set=2 maker=0x89 autoselect=0x227E:1:1", "2*CFI_8MB_P7E", 32, 16},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.node);
        TearDown();
        SetUp();
        load(std::string("cable USB-Fennick USB-0\ndevice ORB140\nhub\n") + c.node + "\n");
        loader(PGM_OP_EXAMINE, c.density == 16 ? "CFI_16MB" : "CFI_8MB", 0, 0x100);
        PGME_PFL_ALGORITHM& pfl = algorithm();
        ASSERT_TRUE(pfl.init(0)) << m_messages.dump();
        ASSERT_NE(pfl.flash(0), nullptr);
        EXPECT_EQ(pfl.flash(0)->name, c.name);
        EXPECT_EQ(pfl.flash(0)->width, c.width);
        EXPECT_EQ(pfl.flash(0)->density, c.density);
        if (c.width == 32) {
            // A data cycle reaches both flashes: 0x90 is the 33 bits 0x121 + (0x90 << 17), low byte first.
            pji_sim_clear_call_log();
            pji_sim_enable_call_log(true);
            EXPECT_TRUE(pfl.write_data(0x90));
            pji_sim_enable_call_log(false);
            const std::vector<std::string> log = pji_sim_call_log();
            EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& line) {
                return line.rfind("pji_access_dr(", 0) == 0 && line.find(", 33, 0x0, 0, 33, 2101200100,") != std::string::npos;
            })) << (log.empty() ? "" : log.back());
            EXPECT_EQ(pfl.flash(0)->buffer,
                      std::string(c.name).find("P7E") != std::string::npos ? 64u : 128u);  // both buffers
            ASSERT_EQ(pfl.flash(0)->regions.size(), 1u);
            EXPECT_EQ(pfl.flash(0)->regions[0].size, 128u * 1024);
        }
        pfl.end(0);
    }

    // The pair erases, programs, verifies and examines: bits 0..15 of each
    // bus word live in the first flash, bits 16..31 in the second.
    for (const char* node : {"set=1 autoselect=0x8961:1:1", "set=2 maker=0x89 autoselect=0x227E:1:1"}) {
        SCOPED_TRACE(node);
        TearDown();
        SetUp();
        load(std::string("cable USB-Fennick USB-0\ndevice ORB140\nhub\nnode pfl version=5 cfi=8 pair ") + node + "\n");
        PGM_CHAIN_ELEMENT* e = loader(k_all, "CFI_16MB", k_child_start, k_child_bytes);
        const uint8_t* image = e->get_bitfield()->get_sec_base_address(0);
        const std::vector<uint8_t> data(image, image + 0x40000);
        PGME_PFL_ALGORITHM& pfl = algorithm();
        ASSERT_TRUE(pfl.init(0)) << m_messages.dump();
        EXPECT_EQ(pfl.program(0, false), 1u) << m_messages.dump();
        EXPECT_EQ(pfl.verify(0, false), 1u) << m_messages.dump();
        EXPECT_EQ(pfl.program(0, true), 1u) << m_messages.dump();
        for (uint32_t i = k_child_start; i < k_child_start + k_child_bytes; ++i)
            ASSERT_EQ(flash(i / 2 % 2)[i / 4 * 2 + i % 2], data[i]) << "image byte " << i;
        EXPECT_EQ(pfl.verify(0, true), 1u) << m_messages.dump();
        std::memset(e->get_bitfield()->get_sec_base_address(0), 0, 0x40000);
        EXPECT_TRUE(pfl.exam(0)) << m_messages.dump();
        EXPECT_TRUE(std::equal(data.begin() + k_child_start, data.begin() + k_child_start + k_child_bytes,
                               e->get_bitfield()->get_sec_base_address(0) + k_child_start));
        EXPECT_TRUE(pfl.end(0));
    }
}
