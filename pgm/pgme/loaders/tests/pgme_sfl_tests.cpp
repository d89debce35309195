// The serial flash loader algorithm on the simulated chain: FPGAs whose
// debug hub holds the loader node, with a serial flash behind each; the
// scan layer's packing and command images against values worked out by
// hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "core_settings.h"
#include "pgm_loader_fixture.h"
#include "pgm_test_support.h"
#include "pgme_clock.h"
#include "prog_common_crc.h"
#include "pgme_sfl_algorithm.h"
#include "pgme_test_fixture.h"
#include "pgmio_bitfield_export.h"

namespace {

using BITS = PGME_SFL_ALGORITHM::BITS;
constexpr uint32_t k_image_bytes = 64 * 1024;  // the first 64 KB of the flash carry the image

BITS bits(uint32_t n, uint64_t value)
{
    BITS b(n);
    for (uint32_t i = 0; i < n && i < 64; ++i) b.set(i, ((value >> i) & 1u) != 0);
    return b;
}

uint64_t value(const BITS& b, uint32_t from, uint32_t n)
{
    uint64_t v = 0;
    for (uint32_t i = 0; i < n; ++i) v |= uint64_t(b.get(from + i)) << i;
    return v;
}

// An engine clock that follows the simulated server's: a sleep is a wait on
// the server's clock, and every read moves it on by step_us (a poll loop
// that never sleeps still reaches its time limit).
class SIM_FOLLOWING_CLOCK : public PGME_CLOCK {
public:
    SIM_FOLLOWING_CLOCK(std::shared_ptr<PJI_SIM_CLOCK> sim, std::uint64_t step_us)
        : m_sim(std::move(sim)), m_step(step_us)
    {}
    std::uint64_t now_us() override
    {
        m_sim->sleep_us(m_step);
        return m_sim->now_us();
    }
    void sleep_us(std::uint64_t us) override { m_sim->sleep_us(us); }

private:
    std::shared_ptr<PJI_SIM_CLOCK> m_sim;
    std::uint64_t m_step;
};

class SflTest : public PGME_TEST::EngineTest {
protected:
    void SetUp() override
    {
        PGME_TEST::EngineTest::SetUp();
        pji_sim_set_clock(m_clock);
        // The loader's waits run on the simulated flash's time, whatever the machine's load.
        m_engine_clock = std::make_unique<PGME_CLOCK_GUARD>(std::make_shared<SIM_FOLLOWING_CLOCK>(m_clock, 1000));
    }
    void TearDown() override
    {
        m_engine_clock.reset();
        m_algorithm.reset();
        PGME_TEST::EngineTest::TearDown();
    }

    // An FPGA with the loader file and a flash image of the bytes.
    PGM_CHAIN_ELEMENT* loader(uint32_t ops, const std::vector<uint8_t>& data)
    {
        PGM_CHAIN_ELEMENT* e = add_loader_fpga(ops, data, "KRDQ16");
        return e;
    }

    PGME_SFL_ALGORITHM& algorithm()
    {
        m_algorithm = std::make_unique<PGME_SFL_ALGORITHM>(&m_programmer, &m_chain, m_programmer.get_chain_id(),
                                                           m_programmer.get_pji_pid());
        return *m_algorithm;
    }

    bool has_text(const std::string& text) const
    {
        for (const auto& m : m_messages.messages())
            if (m.text.find(text) != std::string::npos) return true;
        return false;
    }

    const uint8_t* flash_image(unsigned k) const { return m_chain[k]->get_bitfield()->get_sec_base_address(0); }

    // A state folder of its own, below the test's folder (removed with it):
    // the chain's flashes start erased.
    std::string fresh_state(const std::string& name)
    {
        return m_states.file(name + "_" + std::to_string(m_n_states++));
    }

    unsigned run(PGME_STEP step) { return m_algorithm->step(step, PGME_ALL_DEVICES, 0, 0, nullptr); }

    // Loaders on the chain's two FPGAs that program, verify and examine the two images.
    PGME_SFL_ALGORITHM& two_loaders(const std::vector<uint8_t>& first, const std::vector<uint8_t>& second)
    {
        constexpr uint32_t ops = PGM_OP_PROGRAM | PGM_OP_VERIFY | PGM_OP_EXAMINE;
        loader(ops, first);
        loader(ops, second);
        return algorithm();
    }

    // A fresh simulated chain: the simulator reset onto the test's clock, no
    // elements and no messages left from before.
    void reload(const std::string& chain)
    {
        pji_sim_reset();
        pji_sim_set_clock(m_clock);
        m_chain.clear();
        m_elements.clear();
        m_messages.clear();
        load(chain);
    }

    PGM_TEST::TempDir m_states;
    int m_n_states = 0;
    std::unique_ptr<PGME_SFL_ALGORITHM> m_algorithm;
    std::shared_ptr<PJI_SIM_MANUAL_CLOCK> m_clock = std::make_shared<PJI_SIM_MANUAL_CLOCK>();
    std::unique_ptr<PGME_CLOCK_GUARD> m_engine_clock;
};

// Counting bytes in page 0, an erased page 1, data in page 3 and at the end.
std::vector<uint8_t> sample(uint32_t bytes = k_image_bytes)
{
    std::vector<uint8_t> data(bytes, 0xFF);
    for (unsigned i = 0; i < 256; ++i) data[i] = static_cast<uint8_t>(i);
    for (unsigned i = 768; i < 1024; ++i) data[i] = static_cast<uint8_t>(i * 7 + 1);
    data[bytes - 1] = 0x3C;
    return data;
}

TEST_F(SflTest, EraseBlankCheckProgramVerifyExamine)
{
    load("cable USB-Fennick USB-0\ndevice ORB140 flash KRDS16\nhub\nnode sfl\n");
    const std::vector<uint8_t> data = sample();
    constexpr uint32_t all = PGM_OP_ERASE | PGM_OP_BLANK_CHECK | PGM_OP_PROGRAM | PGM_OP_VERIFY | PGM_OP_EXAMINE;
    PGM_CHAIN_ELEMENT* e = loader(all, data);
    PGME_SFL_ALGORITHM& sfl = algorithm();
    ASSERT_TRUE(sfl.init(PGME_ALL_DEVICES)) << m_messages.dump();
    EXPECT_TRUE(e->get_sfl_ip_present());
    EXPECT_EQ(sfl.loader_version(0), 0);
    ASSERT_NE(sfl.flash_record(0), nullptr);
    EXPECT_EQ(sfl.flash_record(0)->device_name, "KRDS16");
    EXPECT_TRUE(m_messages.has_id(209018));  // the silicon ID shown
    EXPECT_TRUE(has_text("Device 1 silicon ID is 0x14"));
    EXPECT_EQ(sfl.node_address(0), 1);

    EXPECT_TRUE(sfl.erase(PGME_ALL_DEVICES));
    EXPECT_EQ(run(PGME_STEP::BLANK_CHECK), 1u);
    EXPECT_EQ(run(PGME_STEP::PROGRAM), 1u);
    EXPECT_EQ(pgme_last_reported_percent, 100u);
    EXPECT_EQ(run(PGME_STEP::VERIFY), 1u);
    // Examine replaces the element's image with what the flash holds.
    std::memset(e->get_bitfield()->get_sec_base_address(0), 0, data.size());
    EXPECT_EQ(run(PGME_STEP::EXAM), 1u);
    EXPECT_EQ(std::memcmp(flash_image(0), data.data(), data.size()), 0);
    EXPECT_TRUE(e->is_sfl());
    // Programmed flash is not blank, and the device is named in the message.
    m_messages.clear();
    EXPECT_EQ(run(PGME_STEP::BLANK_CHECK), 0u);
    EXPECT_TRUE(m_messages.has_id(209026));
    EXPECT_TRUE(has_text("Blank-Check failed on device 1"));
    sfl.end(PGME_ALL_DEVICES);
}

TEST_F(SflTest, VerifyFindsADifferentByteAndExamineHonoursTheStopFlag)
{
    load("cable USB-Fennick USB-0\ndevice ORB140 flash KRDS16\nhub\nnode sfl\n");
    std::vector<uint8_t> data = sample();
    loader(PGM_OP_ERASE | PGM_OP_PROGRAM | PGM_OP_VERIFY | PGM_OP_EXAMINE, data);
    PGME_SFL_ALGORITHM& sfl = algorithm();
    ASSERT_TRUE(sfl.init(PGME_ALL_DEVICES));
    ASSERT_TRUE(sfl.erase(PGME_ALL_DEVICES));
    ASSERT_EQ(run(PGME_STEP::PROGRAM), 1u);
    m_chain[0]->get_bitfield()->get_sec_base_address(0)[800] ^= 0x10;
    EXPECT_EQ(run(PGME_STEP::VERIFY), 0u);
    EXPECT_TRUE(m_messages.has_id(209027));
    EXPECT_TRUE(has_text("Verification failed for device number 1"));
    // A stopped examine stores nothing.
    const std::vector<uint8_t> before(flash_image(0), flash_image(0) + data.size());
    m_programmer.set_user_stop(true);
    EXPECT_EQ(run(PGME_STEP::EXAM), 0u);
    m_programmer.set_user_stop(false);
    EXPECT_EQ(std::memcmp(flash_image(0), before.data(), before.size()), 0);
    sfl.end(PGME_ALL_DEVICES);
}

// Two loaders with images of different sizes: past the smaller image only
// the larger one takes part; both program and verify.
TEST_F(SflTest, TwoDevicesOfDifferentSizes)
{
    load(
        "cable USB-Fennick USB-0\ndevice ORB140 flash KRDS16\nhub\nnode sfl\ndevice ORB140 flash KRDS16\nhub\n"
        "node pr\nnode sfl\n");
    const std::vector<uint8_t> small = sample(16 * 1024), large = sample(32 * 1024);
    PGME_SFL_ALGORITHM& sfl = two_loaders(small, large);
    ASSERT_TRUE(sfl.init(PGME_ALL_DEVICES)) << m_messages.dump();
    EXPECT_EQ(sfl.node_address(1), 2);
    EXPECT_EQ(sfl.hub_address_width(1), 2);
    EXPECT_TRUE(sfl.set_active_device_at(16 * 1024 - 1, PGME_ALL_DEVICES, PGM_OP_PROGRAM));
    EXPECT_TRUE(sfl.set_active_device_at(16 * 1024, PGME_ALL_DEVICES, PGM_OP_PROGRAM));
    // Past the smaller image: device 0 neither active nor selected, device 1
    // active with its program flags; both counted.
    EXPECT_EQ(sfl.get_active_count(), 2u);
    EXPECT_EQ(sfl.op_masks()[0].bytes[0], 0x00);
    EXPECT_EQ(sfl.op_masks()[1].bytes[0], 0x97);
    EXPECT_FALSE(sfl.set_active_device_at(32 * 1024, PGME_ALL_DEVICES, PGM_OP_PROGRAM));
    EXPECT_EQ(run(PGME_STEP::PROGRAM), 2u);
    EXPECT_EQ(run(PGME_STEP::VERIFY), 2u);
    EXPECT_EQ(run(PGME_STEP::EXAM), 2u);
    EXPECT_EQ(std::memcmp(flash_image(0), small.data(), small.size()), 0);
    EXPECT_EQ(std::memcmp(flash_image(1), large.data(), large.size()), 0);
    sfl.end(PGME_ALL_DEVICES);
}

TEST_F(SflTest, ProtectedFlashRefusesEraseUnlessTheSettingClearsIt)
{
    load("cable USB-Fennick USB-0\ndevice ORB140 flash KRDS16\nhub\nnode sfl\n");
    loader(PGM_OP_ERASE | PGM_OP_PROGRAM, sample());
    PGME_SFL_ALGORITHM& sfl = algorithm();
    ASSERT_TRUE(sfl.init(PGME_ALL_DEVICES));
    // Block-protect bit 3 set through the loader: write enable, then the
    // status write.
    sfl.set_active_device_at(0, PGME_ALL_DEVICES, PGM_OP_ERASE);
    ASSERT_TRUE(sfl.send_command_byte(0x06));
    std::vector<BITS> images(1, BITS(17));
    PGME_SFL_ALGORITHM::put_command(0x01, images[0], 8, 0x08);
    ASSERT_TRUE(sfl.legacy_transfer(images, nullptr));
    bool is_protected = false;
    ASSERT_TRUE(sfl.check_protection_legacy(&is_protected));
    EXPECT_TRUE(is_protected);
    EXPECT_FALSE(sfl.erase(PGME_ALL_DEVICES));
    EXPECT_TRUE(m_messages.has_id(209077));

    cfg_set_user_ini_int_value(82, 1);
    ASSERT_TRUE(cfg_user_ini_is_on(82, false));
    ASSERT_EQ(pji_lock(m_algorithm->open_ids()[0], 1000, 1), PJI_NO_ERROR);
    EXPECT_TRUE(sfl.erase(PGME_ALL_DEVICES)) << m_messages.dump();
    cfg_set_user_ini_int_value(82, 0);
    ASSERT_TRUE(sfl.check_protection_legacy(&is_protected));
    EXPECT_FALSE(is_protected);
    sfl.end(PGME_ALL_DEVICES);
}

// Loader discovery and versions: (chain, expected init, message id).
TEST_F(SflTest, LoaderDiscoveryAndVersions)
{
    struct CASE {
        const char* chain;
        bool ok;
        unsigned id;
        const char* text;
    } cases[] = {
        {"device ORB140 flash KRDS16\nhub\nnode pr\n", false, 209062, "Flash Loader IP not loaded on device 1"},
        {"device ORB140 flash KRDS16\nhub\nnode sfl\ndevice ORB140 flash KRDS16\n", false, 209062,
         "Flash Loader IP not loaded on device 2"},
        {"device ORB140 flash KRDS16\nhub\nnode sfl\ndevice ORB140 flash KRDS16\nhub\nnode sfl version=1\n", false,
         209072, nullptr},
        {"device ORB140 flash KRDS16\nhub m_width=12\nnode sfl version=2\ndevice ORB140 flash KRDS16\nhub "
         "m_width=12\nnode sfl version=3\n",
         true, 0, nullptr},
        {"device ORB140 flash KRDS16\nhub m_width=12\nnode sfl version=1\n", true, 0, "Device 1 silicon ID is 0x14"},
        {"device ORB140 flash KRDS16\nhub\nnode sfl\ndevice ORB140 flash KRDS16\nhub\nnode sfl\n", true, 0, nullptr},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.chain);
        reload(std::string("cable USB-Fennick USB-0\n") + c.chain);
        loader(PGM_OP_PROGRAM, sample(4096));
        loader(PGM_OP_PROGRAM, sample(4096));
        if (std::string(c.chain).find("device", 10) == std::string::npos) {
            m_chain.pop_back();
            m_elements.pop_back();
        }
        PGME_SFL_ALGORITHM& sfl = algorithm();
        EXPECT_EQ(sfl.init(PGME_ALL_DEVICES), c.ok) << m_messages.dump();
        EXPECT_TRUE(c.id == 0 || m_messages.has_id(c.id)) << m_messages.dump();
        EXPECT_TRUE(c.text == nullptr || has_text(c.text)) << m_messages.dump();
        EXPECT_TRUE(sfl.end(PGME_ALL_DEVICES));
        // The chain is free again.
        PJI_OPEN* open = nullptr;
        ASSERT_EQ(pji_open_entire_device_chain(m_programmer.get_chain_id(), &open, 1, "test"), PJI_NO_ERROR);
        EXPECT_EQ(pji_lock(open, 100, 1), PJI_NO_ERROR);
        pji_close_device(open);
    }
}

// Identification: (flash, name, silicon ID, JEDEC identity).
TEST_F(SflTest, FlashNamesBySignatureOrJedecIdentity)
{
    struct CASE {
        const char* flash;
        const char* name;
        unsigned siid, jedec;
    } cases[] = {
        {"KRDS16", "KRDS16", 0x14, 0x14},
        {"KRDS4", "KRDS4", 0x12, 0x12},
        {"CW8W", "CW8W", 0, 4072833},
        {"KRDQ256", "", 0, 899609},  // needs four-byte addresses: not through a version-0 loader
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.flash);
        reload(std::string("cable USB-Fennick USB-0\ndevice ORB140 flash ") + c.flash +
               "\nhub m_width=5\nnode pr\nnode sfl\n");
        add("ORB140", 0);
        PGME_SFL_ALGORITHM& sfl = algorithm();
        unsigned siid = 1, jedec = 1;
        EXPECT_EQ(sfl.get_flash_device_name(0, &siid, &jedec), c.name);
        EXPECT_EQ(siid, c.siid);
        EXPECT_EQ(jedec, *c.name ? c.jedec : 0u);
        EXPECT_EQ(sfl.get_flash_device_name(5, &siid, &jedec), "");
    }
}

// Through engage: the loader phase programs and verifies, a second run
// examines, also through a loader of version 1.
TEST_F(SflTest, EngageRunsTheLoaderPhase)
{
    load("cable USB-Fennick USB-0\ndevice ORB140 flash KRDS16\nhub\nnode sfl\n");
    const std::vector<uint8_t> data = sample();
    PGM_CHAIN_ELEMENT* e = loader(PGM_OP_ERASE | PGM_OP_PROGRAM | PGM_OP_VERIFY, data);
    e->set_operation_mask(0);
    ASSERT_TRUE(m_programmer.engage(PGM_PROGRAMMING_MODE_JTAG, &m_chain, false, nullptr)) << m_messages.dump();
    EXPECT_TRUE(has_text("Start Serial Flash Loader programming"));
    EXPECT_TRUE(has_text("End Serial Flash Loader programming"));

    e->set_child_operation_mask(PGM_OP_EXAMINE, 0);
    std::memset(e->get_bitfield()->get_sec_base_address(0), 0, data.size());
    ASSERT_TRUE(m_programmer.engage(PGM_PROGRAMMING_MODE_JTAG, &m_chain, false, nullptr)) << m_messages.dump();
    EXPECT_EQ(std::memcmp(flash_image(0), data.data(), data.size()), 0);

    pji_sim_reset();
    pji_sim_set_clock(m_clock);
    load("cable USB-Fennick USB-0\ndevice ORB140 flash KRDS16\nhub m_width=12\nnode sfl version=1\n");
    m_messages.clear();
    e->set_child_operation_mask(PGM_OP_ERASE | PGM_OP_PROGRAM | PGM_OP_VERIFY, 0);
    ASSERT_TRUE(m_programmer.engage(PGM_PROGRAMMING_MODE_JTAG, &m_chain, false, nullptr)) << m_messages.dump();
    EXPECT_FALSE(has_text("not supported")) << m_messages.dump();
    e->set_child_operation_mask(PGM_OP_EXAMINE, 0);
    std::memset(e->get_bitfield()->get_sec_base_address(0), 0, data.size());
    ASSERT_TRUE(m_programmer.engage(PGM_PROGRAMMING_MODE_JTAG, &m_chain, false, nullptr)) << m_messages.dump();
    EXPECT_EQ(std::memcmp(flash_image(0), data.data(), data.size()), 0);
}

// A loader of version 1: bulk erase, page program under 4/64, page reads
// under 8/128 for blank-check, verify and examine; a changed byte fails
// verify, programmed flash fails blank-check.
TEST_F(SflTest, Version1EraseProgramVerifyBlankCheckExamine)
{
    load("cable USB-Fennick USB-0\ndevice ORB140 flash KRDS16\nhub m_width=12\nnode sfl version=1\n");
    const std::vector<uint8_t> data = sample();
    constexpr uint32_t all = PGM_OP_ERASE | PGM_OP_BLANK_CHECK | PGM_OP_PROGRAM | PGM_OP_VERIFY | PGM_OP_EXAMINE;
    PGM_CHAIN_ELEMENT* e = loader(all, data);
    PGME_SFL_ALGORITHM& sfl = algorithm();
    ASSERT_TRUE(sfl.init(PGME_ALL_DEVICES)) << m_messages.dump();
    EXPECT_EQ(sfl.loader_version(0), 1);
    EXPECT_TRUE(sfl.enhanced());
    EXPECT_FALSE(sfl.speed_mode());
    ASSERT_NE(sfl.flash_record(0), nullptr);
    EXPECT_EQ(sfl.flash_record(0)->device_name, "KRDS16");
    // The version-1 loader erases in bulk even when sector erase is asked for.
    cfg_set_value("perform_asc_sector_erase", "on");
    EXPECT_TRUE(sfl.erase(PGME_ALL_DEVICES)) << m_messages.dump();
    cfg_set_value("perform_asc_sector_erase", "off");
    EXPECT_EQ(run(PGME_STEP::BLANK_CHECK), 1u) << m_messages.dump();
    EXPECT_TRUE(has_text("Blank-checking device(s)"));
    EXPECT_EQ(run(PGME_STEP::PROGRAM), 1u) << m_messages.dump();
    EXPECT_EQ(pgme_last_reported_percent, 100u);
    EXPECT_EQ(run(PGME_STEP::VERIFY), 1u) << m_messages.dump();
    EXPECT_TRUE(has_text("Performing standard verification on device(s)"));
    std::memset(e->get_bitfield()->get_sec_base_address(0), 0, data.size());
    EXPECT_EQ(run(PGME_STEP::EXAM), 1u) << m_messages.dump();
    EXPECT_EQ(std::memcmp(flash_image(0), data.data(), data.size()), 0);
    EXPECT_TRUE(e->is_sfl());
    m_messages.clear();
    e->get_bitfield()->get_sec_base_address(0)[770] ^= 0x10;
    EXPECT_EQ(run(PGME_STEP::VERIFY), 0u);
    EXPECT_TRUE(m_messages.has_id(209027)) << m_messages.dump();
    pji_lock(sfl.open_ids()[0], 1000, 1);
    m_messages.clear();
    EXPECT_EQ(run(PGME_STEP::BLANK_CHECK), 0u);
    EXPECT_TRUE(has_text("Blank-Check failed on device 1")) << m_messages.dump();
    pji_lock(sfl.open_ids()[0], 1000, 1);
    EXPECT_TRUE(sfl.end(PGME_ALL_DEVICES));
}

// PGM_ENHANCED_SFL_SWITCH_VERSION: a speed-mode loader programs through the
// page program of version 1, which writes every page with data (the factory
// option limits only the speed-mode program to sector 0).
TEST_F(SflTest, SwitchVersionProgramsSpeedModeLoadersPageByPage)
{
    for (const bool switched : {false, true}) {
        SCOPED_TRACE(switched);
        reload("cable USB-Fennick USB-0\ndevice ORB140 flash KRDS16\nhub m_width=12\nnode sfl version=2\n");
        std::vector<uint8_t> data = sample(2 * 65536);
        data[65536 + 9] = 0x5A;  // data in sector 1
        loader(PGM_OP_ERASE | PGM_OP_PROGRAM | PGM_OP_VERIFY, data);
        PGME_SFL_ALGORITHM& sfl = algorithm();
        ASSERT_TRUE(sfl.init(PGME_ALL_DEVICES)) << m_messages.dump();
        EXPECT_TRUE(sfl.erase(PGME_ALL_DEVICES)) << m_messages.dump();
        cfg_set_value("PGME_SFL_FACTORY_OPTION_ONLY", "on");
        cfg_set_value("PGM_ENHANCED_SFL_SWITCH_VERSION", switched ? "on" : "off");
        EXPECT_EQ(run(PGME_STEP::PROGRAM), 1u) << m_messages.dump();
        cfg_set_value("PGME_SFL_FACTORY_OPTION_ONLY", "off");
        cfg_set_value("PGM_ENHANCED_SFL_SWITCH_VERSION", "off");
        EXPECT_EQ(run(PGME_STEP::VERIFY), switched ? 1u : 0u) << m_messages.dump();
        EXPECT_FALSE(has_text("not supported")) << m_messages.dump();
        EXPECT_TRUE(sfl.end(PGME_ALL_DEVICES));
    }
}

// Loaders with the speed-mode register: sector erase of the sectors that
// hold data, page program, byte and CRC compares, examine.
TEST_F(SflTest, SpeedModeSectorEraseProgramCompareExamine)
{
    load("cable USB-Fennick USB-0\ndevice ORB140 flash KRDS16\nhub m_width=12\nnode sfl version=2\n");
    constexpr uint32_t sector = 65536;
    std::vector<uint8_t> first = sample(2 * sector);
    first[sector + 5] = 0x11;  // data in both sectors
    constexpr uint32_t all = PGM_OP_ERASE | PGM_OP_BLANK_CHECK | PGM_OP_PROGRAM | PGM_OP_VERIFY | PGM_OP_EXAMINE;
    PGM_CHAIN_ELEMENT* e = loader(all, first);
    PGME_SFL_ALGORITHM& sfl = algorithm();
    ASSERT_TRUE(sfl.init(PGME_ALL_DEVICES)) << m_messages.dump();
    EXPECT_TRUE(sfl.speed_mode());
    EXPECT_EQ(sfl.hub_ir_width(0), 12);
    EXPECT_TRUE(has_text("Device 1 silicon ID is 0x14"));
    EXPECT_TRUE(sfl.erase(PGME_ALL_DEVICES)) << m_messages.dump();
    EXPECT_EQ(run(PGME_STEP::BLANK_CHECK), 1u);
    EXPECT_EQ(run(PGME_STEP::PROGRAM), 1u) << m_messages.dump();
    EXPECT_EQ(run(PGME_STEP::VERIFY), 1u) << m_messages.dump();
    cfg_set_user_ini_int_value(81, 1);  // verify by the loader's page CRCs
    EXPECT_EQ(run(PGME_STEP::VERIFY), 1u) << m_messages.dump();
    EXPECT_TRUE(has_text("Performing CRC verification on device(s)"));
    e->get_bitfield()->get_sec_base_address(0)[300] ^= 0x01;
    EXPECT_EQ(run(PGME_STEP::VERIFY), 0u);
    EXPECT_TRUE(m_messages.has_id(209027));
    e->get_bitfield()->get_sec_base_address(0)[300] ^= 0x01;
    m_messages.clear();
    EXPECT_EQ(run(PGME_STEP::BLANK_CHECK), 0u);
    EXPECT_TRUE(m_messages.has_id(209026));
    cfg_set_user_ini_int_value(81, 0);
    pji_lock(sfl.open_ids()[0], 1000, 1);

    // A second image with sector 1 all 0xFF: that sector is neither erased
    // nor programmed, so examine finds the first image's byte there.
    std::vector<uint8_t> second(2 * sector, 0xFF);
    second[7] = 0x77;
    std::memcpy(e->get_bitfield()->get_sec_base_address(0), second.data(), second.size());
    EXPECT_TRUE(sfl.erase(PGME_ALL_DEVICES));
    EXPECT_EQ(run(PGME_STEP::PROGRAM), 1u);
    EXPECT_EQ(run(PGME_STEP::VERIFY), 1u);
    EXPECT_EQ(run(PGME_STEP::EXAM), 1u);
    std::vector<uint8_t> expected = second;
    std::copy(first.begin() + sector, first.end(), expected.begin() + sector);
    EXPECT_EQ(std::memcmp(flash_image(0), expected.data(), expected.size()), 0);
    EXPECT_TRUE(sfl.end(PGME_ALL_DEVICES));
}

// A flash that needs four-byte addresses: through a loader of version 3 it
// is programmed at 32-bit addresses; a loader of version 2 refuses it.
TEST_F(SflTest, FourByteFlashNeedsLoaderVersion3)
{
    load("cable USB-Fennick USB-0\ndevice ORB140 flash KRDQ256\nhub m_width=12\nnode sfl version=3\n");
    const std::vector<uint8_t> data = sample();
    loader(PGM_OP_ERASE | PGM_OP_PROGRAM | PGM_OP_VERIFY | PGM_OP_EXAMINE, data);
    // A file smaller than a flash of 256 Mbit or more takes the ini switch.
    cfg_set_value("PGME_ALLOW_ALL_SMALLER_FILE", "on");
    PGME_SFL_ALGORITHM& sfl = algorithm();
    ASSERT_TRUE(sfl.init(PGME_ALL_DEVICES)) << m_messages.dump();
    ASSERT_NE(sfl.flash_record(0), nullptr);
    EXPECT_EQ(sfl.flash_record(0)->device_name, "KRDQ256");
    EXPECT_TRUE(sfl.erase(PGME_ALL_DEVICES)) << m_messages.dump();
    EXPECT_EQ(run(PGME_STEP::PROGRAM), 1u) << m_messages.dump();
    EXPECT_EQ(run(PGME_STEP::VERIFY), 1u) << m_messages.dump();
    std::memset(m_chain[0]->get_bitfield()->get_sec_base_address(0), 0, data.size());
    EXPECT_EQ(run(PGME_STEP::EXAM), 1u);
    EXPECT_EQ(std::memcmp(flash_image(0), data.data(), data.size()), 0);
    EXPECT_TRUE(sfl.end(PGME_ALL_DEVICES));

    // A bank-register part enters four-byte addressing through its bank
    // register (0x17 <- 0x80) and leaves it at the end.
    pji_sim_reset();
    pji_sim_set_clock(m_clock);
    load("cable USB-Fennick USB-0\ndevice ORB140 flash OS2LB512\nhub m_width=12\nnode sfl version=3\n");
    m_chain.clear();
    m_elements.clear();
    loader(PGM_OP_ERASE | PGM_OP_PROGRAM | PGM_OP_VERIFY, data);
    PGME_SFL_ALGORITHM& bank = algorithm();
    ASSERT_TRUE(bank.init(PGME_ALL_DEVICES)) << m_messages.dump();
    EXPECT_EQ(bank.flash_record(0)->device_name, "OS2LB512");
    EXPECT_TRUE(bank.erase(PGME_ALL_DEVICES)) << m_messages.dump();
    EXPECT_EQ(run(PGME_STEP::PROGRAM), 1u) << m_messages.dump();
    EXPECT_EQ(run(PGME_STEP::VERIFY), 1u) << m_messages.dump();
    EXPECT_TRUE(bank.end(PGME_ALL_DEVICES));

    pji_sim_reset();
    pji_sim_set_clock(m_clock);
    load("cable USB-Fennick USB-0\ndevice ORB140 flash KRDQ256\nhub m_width=12\nnode sfl version=2\n");
    m_messages.clear();
    PGME_SFL_ALGORITHM& second = algorithm();
    EXPECT_FALSE(second.init(PGME_ALL_DEVICES));
    EXPECT_TRUE(has_text("Can't perform operation on KRDS256 with current SFL IP version for device 1"))
        << m_messages.dump();
    EXPECT_TRUE(m_messages.has_id(209080)) << m_messages.dump();
    second.end(PGME_ALL_DEVICES);
    cfg_set_value("PGME_ALLOW_ALL_SMALLER_FILE", "off");
}

// Word-programmed parts: runs of pages that are not all 0xFF, several runs
// as one from address 0; the words go one a shift under 27 and the flash
// holds the image afterwards (one chip beside a page-programmed one).
TEST_F(SflTest, WordProgrammedPartGoesByRuns)
{
    struct RUN_CASE {
        std::vector<unsigned> pages;  // pages holding data, of 16
        std::vector<std::pair<uint64_t, uint64_t>> runs;
    };
    const std::vector<RUN_CASE> cases = {
        {{0, 1, 2, 3, 10, 11}, {{0, 16 * 256}}},
        {{5, 6, 7}, {{5 * 256, 3 * 256}}},
        {{15}, {{15 * 256, 256}}},
        {{}, {}},
    };
    for (const RUN_CASE& c : cases) {
        std::vector<uint8_t> data(16 * 256, 0xFF);
        for (unsigned p : c.pages) data[p * 256 + 9] = 0x12;
        EXPECT_EQ(PGME_SFL_ALGORITHM::word_runs(data.data(), data.size(), 256), c.runs);
    }
    BITS first(48), next(24);
    const uint8_t word[2] = {0x34, 0x12};
    PGME_SFL_ALGORITHM::put_aai_command(first, true, 0x000500, word);
    PGME_SFL_ALGORITHM::put_aai_command(next, false, 0, word);
    EXPECT_EQ(value(first, 0, 48), 0x123400A000B5ull);  // 0xAD, address 0x000500 and the bytes, as shifted
    EXPECT_EQ(value(next, 0, 24), 0x1234B5u);

    load(
        "cable USB-Fennick USB-0\ndevice ORB140 flash CW8W\nhub m_width=12\nnode sfl version=3\n"
        "device ORB140 flash KRDS16\nhub m_width=12\nnode sfl version=3\n");
    std::vector<uint8_t> words(16 * 256, 0xFF);
    for (unsigned i = 5 * 256; i < 8 * 256; ++i) words[i] = static_cast<uint8_t>(i * 5 + 3);
    constexpr uint32_t ops = PGM_OP_ERASE | PGM_OP_PROGRAM | PGM_OP_VERIFY | PGM_OP_EXAMINE;
    loader(ops, words);
    loader(ops, sample());
    PGME_SFL_ALGORITHM& sfl = algorithm();
    ASSERT_TRUE(sfl.init(PGME_ALL_DEVICES)) << m_messages.dump();
    ASSERT_NE(sfl.flash_record(0), nullptr);
    EXPECT_EQ(sfl.flash_record(0)->device_name, "CW8W");
    EXPECT_TRUE(sfl.erase(PGME_ALL_DEVICES)) << m_messages.dump();
    pji_sim_enable_call_log(true);
    pji_sim_clear_call_log();
    EXPECT_EQ(run(PGME_STEP::PROGRAM), 2u) << m_messages.dump();
    pji_sim_enable_call_log(false);
    // 384 words: the first under 10 and 26, the second under 11, the rest and the last again under 27.
    unsigned scans = 0;
    for (const std::string& line : calls("pji_access_dr"))
        if (arg(line, 1) == "49" || arg(line, 1) == "25") ++scans;
    EXPECT_EQ(scans, 2u + 1u + 383u);
    EXPECT_EQ(run(PGME_STEP::VERIFY), 2u) << m_messages.dump();
    std::memset(m_chain[0]->get_bitfield()->get_sec_base_address(0), 0, words.size());
    EXPECT_EQ(run(PGME_STEP::EXAM), 2u);
    EXPECT_EQ(std::memcmp(flash_image(0), words.data(), words.size()), 0);
    EXPECT_TRUE(sfl.end(PGME_ALL_DEVICES));
}

// The command layer as scanned: bit reversal, the pin patterns of a quad
// write, the chip-select scan, register-write failures and the filtered
// exit from four-byte addressing.
TEST_F(SflTest, CommandLayerScans)
{
    EXPECT_EQ(pgme_sfl_reverse_bits(0xCFEF, 16), 0xF7F3u);
    EXPECT_EQ(pgme_sfl_reverse_bits(0x06, 8), 0x60u);
    EXPECT_EQ(PGME_SFL_ALGORITHM::multi_io_clocks(0xB1, 16, 0xCFEF, 4),
              (std::vector<uint8_t>{0x1F, 0x0, 0x6, 0x1F, 0xD, 0x8, 0x7, 0xF, 0x3, 0xF, 0x1F}));
    // Two lines: two bits a clock in bits 2-3, bits 0 and 1 high.
    EXPECT_EQ(PGME_SFL_ALGORITHM::multi_io_clocks(0x81, 8, 0xC8, 2),
              (std::vector<uint8_t>{0x1F, 0x3, 0x3, 0xB, 0x7, 0x1F, 0x7, 0x3, 0x3, 0xB, 0xF, 0x3, 0x7, 0x3, 0x1F}));

    cfg_set_value("PGME_ALLOW_ALL_SMALLER_FILE", "on");
    load(
        "cable USB-Fennick USB-0\ndevice ORB140 flash KRDQ256\nhub m_width=12\nnode sfl version=3\n"
        "device ORB140 flash LM256F\nhub m_width=12\nnode sfl version=3\n");
    loader(PGM_OP_PROGRAM, sample());
    loader(PGM_OP_PROGRAM, sample());
    PGME_SFL_ALGORITHM& sfl = algorithm();
    ASSERT_TRUE(sfl.init(PGME_ALL_DEVICES)) << m_messages.dump();
    EXPECT_EQ(sfl.flash_record(1)->device_name, "LM256F");
    auto scans = [&](const std::string& length) {
        std::vector<std::string> out;
        for (const std::string& line : calls("pji_access_dr"))
            if (arg(line, 1) == length) out.push_back(arg(line, 5));
        return out;
    };
    pji_sim_enable_call_log(true);

    // Chip select 2 of device 0 of two: device 1's bit first, then device 0's field.
    sfl.set_active_device_at(0, PGME_ALL_DEVICES, PGM_OP_PROGRAM);
    pji_sim_clear_call_log();
    ASSERT_TRUE(sfl.select_flash_chip(0, 2));
    EXPECT_EQ(scans("9"), (std::vector<std::string>{"0800"}));
    ASSERT_TRUE(sfl.select_flash_chip(0, 0));

    PGM_TEST::expect_internal_error(
        "write_count == 8 || write_count == 16", "pgm/pgme/pgme_sfl_algorithm",
        [&] { sfl.write_flash_register(0xB1, 12, 0); }, "PGME");
    // A failed write enable sends no register command.
    pji_sim_clear_call_log();
    pji_sim_inject_fault("pji_access_dr", 2, PJI_HARDWARE_UNAVAILABLE);
    EXPECT_FALSE(sfl.write_flash_register(0x01, 8, 0x00));
    EXPECT_TRUE(scans("32").empty());
    pji_sim_clear_faults();

    // Leaving four-byte addressing with the filter: the Lysmoor part takes
    // 0xE9, the Pembry part keeps four-byte addressing.
    for (unsigned k : {0u, 1u}) {
        SCOPED_TRACE(k);
        sfl.set_active_device_at(0, k, PGM_OP_PROGRAM);
        pji_sim_clear_call_log();
        ASSERT_TRUE(sfl.set_four_byte_address_mode(false, true));
        // Nine bits: device 1's word (or bit) first, then device 0's.
        const std::vector<std::string> expected =
            k == 0 ? std::vector<std::string>{"4A01", "C000", "C000", "0000"}
                   : std::vector<std::string>{"A500", "6000", "6000", "9700", "9700", "0000"};
        EXPECT_EQ(scans("9"), expected);
    }
    pji_sim_enable_call_log(false);
    EXPECT_TRUE(sfl.end(PGME_ALL_DEVICES));
    cfg_set_value("PGME_ALLOW_ALL_SMALLER_FILE", "off");
}

// Protection before a sector erase: (flash, status, data sector, setting 82)
// -> (erase, protect message). KRDQ64 has 8 levels over 128 sectors (bit 5
// moves the area to the bottom); HD16H's scheme is unknown.
TEST_F(SflTest, ProtectedAreasAgainstTheImage)
{
    EXPECT_EQ(PGME_SFL_ALGORITHM::protection_chips(1, 1 << 20, 1 << 25), 1u);
    EXPECT_EQ(PGME_SFL_ALGORITHM::protection_chips(2, 1 << 20, 1 << 25), 1u);  // 0 chips counts one
    EXPECT_EQ(PGME_SFL_ALGORITHM::protection_chips(2, 1 << 26, 1 << 25), 2u);
    struct CASE {
        const char* flash;
        uint32_t status;
        unsigned data_sector;
        bool clear;
        bool ok;
    } cases[] = {
        {"KRDQ64", 0x1C, 0, false, true},                                      // the top half
        {"KRDQ64", 0x3C, 0, false, false},                                     // the bottom half
        {"KRDQ64", 0x24, 1, false, true},                                      // sector 0 only
        {"KRDQ64", 0x24, 0, false, false}, {"KRDQ64", 0x5C, 1, false, false},  // all
        {"KRDQ64", 0x5C, 0, true, true},                                       // cleared by the setting
        {"HD16H", 0x1C, 0, false, true},                                       // unknown scheme: unprotected
    };
    constexpr uint32_t sector = 65536;
    for (const CASE& c : cases) {
        SCOPED_TRACE(std::string(c.flash) + " " + std::to_string(c.status) + " " + std::to_string(c.data_sector));
        reload(std::string("cable USB-Fennick USB-0 state=") + fresh_state("protect") + "\ndevice ORB140 flash " +
               c.flash + "\nhub m_width=12\nnode sfl version=2\n");
        std::vector<uint8_t> data(2 * sector, 0xFF);
        data[c.data_sector * sector + 3] = 0x42;
        loader(PGM_OP_ERASE | PGM_OP_PROGRAM | PGM_OP_VERIFY, data);
        PGME_SFL_ALGORITHM& sfl = algorithm();
        ASSERT_TRUE(sfl.init(PGME_ALL_DEVICES)) << m_messages.dump();
        sfl.set_active_device_at(0, PGME_ALL_DEVICES, PGM_OP_ERASE);
        ASSERT_TRUE(sfl.write_flash_register(0x01, 8, c.status));
        uint32_t v = 0;
        bool bottom = false;
        ASSERT_TRUE(sfl.read_protection_bits(0, v, &bottom));
        EXPECT_NE(v, 0u);
        EXPECT_EQ(bottom, (c.status & 0x20) != 0 && std::string(c.flash) == "KRDQ64");
        cfg_set_user_ini_int_value(82, c.clear ? 1 : 0);
        EXPECT_EQ(sfl.erase(PGME_ALL_DEVICES), c.ok) << m_messages.dump();
        cfg_set_user_ini_int_value(82, 0);
        EXPECT_EQ(m_messages.has_id(209077), !c.ok);
        if (c.ok && c.status == 0x1C) {  // the image lies below the protected half
            EXPECT_EQ(run(PGME_STEP::PROGRAM), 1u) << m_messages.dump();
            EXPECT_EQ(run(PGME_STEP::VERIFY), 1u) << m_messages.dump();
        }
        sfl.end(PGME_ALL_DEVICES);
    }
}

// Identification repairs: (flash, image flash, mode word) -> (identity
// that decided, non-volatile configuration or configuration register).
// KRDQ64's image device always takes the JEDEC read; a bank-register part's
// configuration 0x02 becomes 0x82; the name query repairs nothing.
TEST_F(SflTest, IdentificationRepairsRegisters)
{
    EXPECT_EQ(PGME_SFL_ALGORITHM::nv_config_expected(0x207, false).value, 0xEF1F);
    EXPECT_EQ(PGME_SFL_ALGORITHM::nv_config_expected(0x207, true).value, 0xEE1F);
    EXPECT_EQ(PGME_SFL_ALGORITHM::nv_config_expected(0x0D, true).value, 0xEEAF);
    EXPECT_TRUE(PGME_SFL_ALGORITHM::nv_config_expected(0x01, false).keep);
    struct CASE {
        const char* flash;
        const char* image_flash;
        uint32_t mode;
        uint32_t identity;
        uint8_t opcode;
        uint32_t bits, value;
    } cases[] = {
        {"KRDQ64", "KRDQ64", 0x207, 0x0DBA17, 0xB5, 16, 0xEF1F},
        {"KRDQ256", "KRDQ16", 0x207, 0x18, 0xB5, 16, 0xEE1F},
        {"OS2LB512", "KRDQ16", 0x207, 0x4B0220, 0x35, 8, 0x82},
    };
    cfg_set_value("PGME_ALLOW_ALL_SMALLER_FILE", "on");
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.flash);
        reload(std::string("cable USB-Fennick USB-0\ndevice ORB140 flash ") + c.flash +
               "\nhub m_width=12\nnode sfl version=3\n");
        PGM_CHAIN_ELEMENT* e = add_loader_fpga(PGM_OP_PROGRAM, sample(), c.image_flash);
        e->get_bitfield()->get_sec_bitfield()->set_asc_mode_info(c.mode);
        PGME_SFL_ALGORITHM& sfl = algorithm();
        ASSERT_TRUE(sfl.init(PGME_ALL_DEVICES)) << m_messages.dump();
        EXPECT_EQ(sfl.jedec_identity(), c.identity);
        sfl.set_active_device_at(0, PGME_ALL_DEVICES, PGM_OP_PROGRAM);
        uint32_t value = 0;
        ASSERT_TRUE(sfl.read_flash_register(0, c.opcode, c.bits, value));
        EXPECT_EQ(value, c.value);
        if (c.opcode != 0x35) {
            EXPECT_TRUE(sfl.end(PGME_ALL_DEVICES));
            continue;
        }
        // Spoilt again: the name query leaves it, the next run mends it.
        ASSERT_TRUE(sfl.write_flash_register(0x01, 16, 0x0002));
        ASSERT_TRUE(sfl.read_flash_register(0, 0x35, 8, value));
        EXPECT_EQ(value, 0x02u);
        EXPECT_TRUE(sfl.end(PGME_ALL_DEVICES));
        PGME_SFL_ALGORITHM& query = algorithm();
        pji_sim_enable_call_log(true);
        pji_sim_clear_call_log();
        EXPECT_EQ(query.flash_device_name(0), "OS2LB512");
        pji_sim_enable_call_log(false);
        for (const std::string& line : calls("pji_access_dr")) EXPECT_NE(arg(line, 1), "24") << line;
        PGME_SFL_ALGORITHM& again = algorithm();
        ASSERT_TRUE(again.init(PGME_ALL_DEVICES)) << m_messages.dump();
        again.set_active_device_at(0, PGME_ALL_DEVICES, PGM_OP_PROGRAM);
        ASSERT_TRUE(again.read_flash_register(0, 0x35, 8, value));
        EXPECT_EQ(value, 0x82u);
        EXPECT_TRUE(again.end(PGME_ALL_DEVICES));
    }
    cfg_set_value("PGME_ALLOW_ALL_SMALLER_FILE", "off");
}

// A part left in quad or dual I/O answers no single-line read: a loader
// with the recovery bit clocks its configuration back over four, then two
// lines and reads again. (node options) -> init.
TEST_F(SflTest, QuadAndDualRecovery)
{
    const struct {
        const char* options;
        bool ok;
    } cases[] = {{" recovery stuck=quad", true}, {" recovery stuck=dual", true}, {" stuck=quad", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        reload(std::string("cable USB-Fennick USB-0 state=") + fresh_state("recovery") +
               "\ndevice ORB140 flash KRDQ64\nhub m_width=12\nnode sfl version=3" + c.options + "\n");
        loader(PGM_OP_PROGRAM | PGM_OP_VERIFY, sample());
        PGME_SFL_ALGORITHM& sfl = algorithm();
        EXPECT_EQ(sfl.init(PGME_ALL_DEVICES), c.ok) << m_messages.dump();
        if (c.ok) {
            EXPECT_EQ(run(PGME_STEP::PROGRAM), 1u) << m_messages.dump();
            EXPECT_EQ(run(PGME_STEP::VERIFY), 1u) << m_messages.dump();
        } else {
            EXPECT_TRUE(m_messages.has_id(209025));  // the silicon ID cannot be read
        }
        sfl.end(PGME_ALL_DEVICES);
    }
}

// After a bulk erase the speed-mode page loop programs every page with
// data: the smaller image's device leaves at its end ("Changing Page") and
// the larger one goes on; a half-size part takes the first half of its
// 16-Mbit image only.
TEST_F(SflTest, PageLoopAfterBulkErase)
{
    cfg_set_value("perform_enhanced_asc_bulk_erase", "on");
    load("cable USB-Fennick USB-0 state=" + fresh_state("bulk") +
         "\ndevice ORB140 flash KRDQ64\nhub m_width=12\nnode sfl version=3\n"
         "device ORB140 flash KRDQ64\nhub m_width=12\nnode sfl version=3\n");
    const std::vector<uint8_t> small = sample(16 * 1024), large = sample(32 * 1024);
    PGME_SFL_ALGORITHM& sfl = two_loaders(small, large);
    ASSERT_TRUE(sfl.init(PGME_ALL_DEVICES)) << m_messages.dump();
    EXPECT_EQ(run(PGME_STEP::PROGRAM), 2u) << m_messages.dump();  // fresh simulated flashes are erased
    EXPECT_EQ(run(PGME_STEP::VERIFY), 2u) << m_messages.dump();
    EXPECT_EQ(run(PGME_STEP::EXAM), 2u);
    EXPECT_EQ(std::memcmp(flash_image(0), small.data(), small.size()), 0);
    EXPECT_EQ(std::memcmp(flash_image(1), large.data(), large.size()), 0);
    EXPECT_TRUE(sfl.end(PGME_ALL_DEVICES));

    reload("cable USB-Fennick USB-0 state=" + fresh_state("half") +
           "\ndevice ORB140 flash HD16H\nhub m_width=12\nnode sfl version=2\n");
    constexpr uint32_t bytes = 2 * 1024 * 1024;
    const std::vector<uint8_t> twice = sample(bytes);
    loader(PGM_OP_PROGRAM, twice);  // a fresh simulated flash is erased
    PGME_SFL_ALGORITHM& half = algorithm();
    ASSERT_TRUE(half.init(PGME_ALL_DEVICES)) << m_messages.dump();
    EXPECT_EQ(run(PGME_STEP::PROGRAM), 1u) << m_messages.dump();
    EXPECT_TRUE(m_messages.has_id(209074));  // only the first 8 Mb
    uint8_t first = 0, end = 0;
    ASSERT_EQ(pji_sim_read_flash(m_programmer.get_chain_id(), 0, 1, 1, &first), PJI_NO_ERROR);
    ASSERT_EQ(pji_sim_read_flash(m_programmer.get_chain_id(), 0, bytes - 1, 1, &end), PJI_NO_ERROR);
    EXPECT_EQ(first, pgm_reverse_byte(twice[1]));
    EXPECT_EQ(end, 0xFF);
    EXPECT_TRUE(half.end(PGME_ALL_DEVICES));
    cfg_set_value("perform_enhanced_asc_bulk_erase", "off");
}

// A part with a flag-status register: a page program into its protected
// array sets the program-error flag, and the step fails on it.
TEST_F(SflTest, FlagStatusErrorFailsTheStep)
{
    load("cable USB-Fennick USB-0\ndevice ORB140 flash VQ128F\nhub m_width=12\nnode sfl version=3\n");
    loader(PGM_OP_PROGRAM, sample());
    PGME_SFL_ALGORITHM& sfl = algorithm();
    ASSERT_TRUE(sfl.init(PGME_ALL_DEVICES)) << m_messages.dump();
    sfl.set_active_device_at(0, PGME_ALL_DEVICES, PGM_OP_PROGRAM);
    EXPECT_TRUE(sfl.wait_flash_ready(1, true));
    ASSERT_TRUE(sfl.write_flash_register(0x01, 8, 0x3C));  // every protect level
    EXPECT_EQ(run(PGME_STEP::PROGRAM), 0u);
    uint32_t flags = 0;
    sfl.set_active_device_at(0, PGME_ALL_DEVICES, PGM_OP_PROGRAM);
    ASSERT_TRUE(sfl.read_flash_register(0, 0x70, 8, flags));
    EXPECT_EQ(flags, 0x90u);  // ready, program error
    EXPECT_FALSE(sfl.wait_flash_ready(1, true));
    sfl.end(PGME_ALL_DEVICES);
}

// A programming file whose flash part holds two images is refused with a
// message before the chain is touched.
TEST_F(SflTest, FileWithoutOneFlashImageIsRefused)
{
    load("cable USB-Fennick USB-0\ndevice ORB140 flash KRDQ64\nhub m_width=12\nnode sfl version=3\n");
    PGM_CHAIN_ELEMENT* e = loader(PGM_OP_PROGRAM, sample());
    auto* second = new PGMIO_LOGICAL_ADDR_DATA();
    second->set_name("KRDQ16");
    second->set_size_without_data(8);
    e->get_bitfield()->get_sec_bitfield()->get_flash_mapping()->add_page(PGMIO_MAIN, second);
    ASSERT_EQ(e->get_n_children(static_cast<PGM_POF_BLOCK>(7)), 2u);
    EXPECT_FALSE(algorithm().init(PGME_ALL_DEVICES));
    EXPECT_TRUE(has_text("does not hold exactly one serial flash image")) << m_messages.dump();
}

// Cascades and the file checks of identification: (chips of the device
// line, file Mbit, smaller files allowed) -> (init, message id, chips found).
TEST_F(SflTest, CascadeIdentificationAndFileChecks)
{
    struct CASE {
        const char* flashes;
        uint32_t file_mbit;
        bool allow_smaller;
        bool ok;
        unsigned id;
        unsigned chips;
    } cases[] = {
        {"flash KRDQ256 flash KRDQ256", 512, false, true, 0, 2},
        {"flash KRDQ64 flash none", 64, false, false, 16281, 1},  // chip select 1 empty: chip 0 only, too small
        {"flash KRDQ256 flash KRDQ64", 64, false, false, 16280, 0},
        {"flash KRDQ64", 128, false, false, 16284, 1},
        {"flash KRDQ256", 128, false, false, 209025, 1},
        {"flash KRDQ256", 128, true, true, 0, 1},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(std::string(c.flashes) + " " + std::to_string(c.file_mbit));
        cfg_set_value("PGME_ALLOW_ALL_SMALLER_FILE", c.allow_smaller ? "on" : "off");
        reload(std::string("cable USB-Fennick USB-0\ndevice ORB140 ") + c.flashes +
               "\nhub m_width=12\nnode sfl version=3\n");
        std::vector<uint8_t> data(c.file_mbit << 17, 0xFF);
        data[0] = 0x5A;
        loader(PGM_OP_PROGRAM, data);
        PGME_SFL_ALGORITHM& sfl = algorithm();
        EXPECT_EQ(sfl.init(PGME_ALL_DEVICES), c.ok) << m_messages.dump();
        if (c.id != 0) EXPECT_TRUE(m_messages.has_id(c.id)) << m_messages.dump();
        if (c.chips != 0) EXPECT_EQ(sfl.flash_count(0), c.chips);
        sfl.end(PGME_ALL_DEVICES);
    }
    cfg_set_value("PGME_ALLOW_ALL_SMALLER_FILE", "off");
}

// A cascade of two 256-Mbit chips programmed from a 512-Mbit image: the
// pages past 32 MB go to chip 1 at chip address 0 on; the name query calls
// the pair "KRDQ256*2".
// Both through the speed-mode program and, under
// PGM_ENHANCED_SFL_SWITCH_VERSION, the page program at four-byte addresses.
TEST_F(SflTest, CascadeProgramsTheSecondChip)
{
    constexpr uint64_t chip = 32u << 20;
    std::vector<uint8_t> data(2 * chip, 0xFF);
    for (unsigned i = 0; i < 300; ++i)
        data[i] = static_cast<uint8_t>(i), data[chip + 5 + i] = static_cast<uint8_t>(i * 3);
    for (const bool switched : {false, true}) {
        SCOPED_TRACE(switched);
        reload(
            "cable USB-Fennick USB-0\ndevice ORB140 flash KRDQ256 flash KRDQ256\nhub m_width=12\nnode sfl "
            "version=3\n");
        loader(PGM_OP_ERASE | PGM_OP_PROGRAM, data);
        PGME_SFL_ALGORITHM& sfl = algorithm();
        ASSERT_TRUE(sfl.init(PGME_ALL_DEVICES)) << m_messages.dump();
        EXPECT_EQ(sfl.flash_count(0), 2u);
        EXPECT_TRUE(sfl.erase(PGME_ALL_DEVICES)) << m_messages.dump();
        cfg_set_value("PGM_ENHANCED_SFL_SWITCH_VERSION", switched ? "on" : "off");
        EXPECT_EQ(run(PGME_STEP::PROGRAM), 1u) << m_messages.dump();
        cfg_set_value("PGM_ENHANCED_SFL_SWITCH_VERSION", "off");
        EXPECT_TRUE(sfl.end(PGME_ALL_DEVICES));
        std::vector<uint8_t> got(310);
        ASSERT_EQ(pji_sim_read_flash(m_programmer.get_chain_id(), 0, chip, 310, got.data()), PJI_NO_ERROR);
        // The flash holds every image byte with its bits reversed.
        auto held = [&](uint64_t from) {
            std::vector<uint8_t> v(data.begin() + from, data.begin() + from + 310);
            for (uint8_t& b : v) b = pgm_reverse_byte(b);
            return v;
        };
        EXPECT_EQ(got, held(chip));
        ASSERT_EQ(pji_sim_read_flash(m_programmer.get_chain_id(), 0, 0, 310, got.data()), PJI_NO_ERROR);
        EXPECT_EQ(got, held(0));
    }

    m_chain.clear();
    m_elements.clear();
    add("ORB140", 0);
    EXPECT_EQ(algorithm().get_flash_device_name(0, nullptr, nullptr), "KRDQ256*2");
}

// The last page of chip 0 of a cascade is read back from chip 0, although
// the pipelined read that returns it already selects chip 1 for the next
// page: verify (bytes and page CRCs) passes and examine returns the page.
TEST_F(SflTest, CascadeReadsTheLastPageOfTheFirstChip)
{
    constexpr uint64_t chip = 32u << 20;
    std::vector<uint8_t> data(2 * chip, 0xFF);
    for (unsigned i = 0; i < 512; ++i) data[chip - 256 + i] = static_cast<uint8_t>(i * 7 + 1);
    reload("cable USB-Fennick USB-0\ndevice ORB140 flash KRDQ256 flash KRDQ256\nhub m_width=12\nnode sfl version=3\n");
    PGM_CHAIN_ELEMENT* e = loader(PGM_OP_ERASE | PGM_OP_PROGRAM | PGM_OP_VERIFY | PGM_OP_EXAMINE, data);
    PGME_SFL_ALGORITHM& sfl = algorithm();
    ASSERT_TRUE(sfl.init(PGME_ALL_DEVICES)) << m_messages.dump();
    EXPECT_TRUE(sfl.erase(PGME_ALL_DEVICES)) << m_messages.dump();
    EXPECT_EQ(run(PGME_STEP::PROGRAM), 1u) << m_messages.dump();
    for (const int crc : {0, 1}) {
        SCOPED_TRACE(crc);
        cfg_set_user_ini_int_value(81, crc);
        EXPECT_EQ(run(PGME_STEP::VERIFY), 1u) << m_messages.dump();
    }
    cfg_set_user_ini_int_value(81, 0);
    std::memset(e->get_bitfield()->get_sec_base_address(0), 0, data.size());
    EXPECT_EQ(run(PGME_STEP::EXAM), 1u) << m_messages.dump();
    EXPECT_EQ(std::memcmp(flash_image(0) + chip - 256, data.data() + chip - 256, 512), 0);
    EXPECT_TRUE(sfl.end(PGME_ALL_DEVICES));
}

// Erase settings: (ini switch, user setting 93, flash fault) -> (erase result,
// static waits of the sector erase time, sector 1 erased and programmed).
TEST_F(SflTest, StaticWaitAndFactoryOption)
{
    struct CASE {
        const char* ini;
        int setting93;
        const char* fault;
        bool ok;
        size_t static_waits;
        bool sector1;
    } cases[] = {
        {nullptr, 0, "", true, 0, true},
        {"PGM_ENHANCED_SFL_SECTOR_ERASE_STATIC_WAIT", 0, "", true, 2, true},
        {"PGM_ENHANCED_SFL_SECTOR_ERASE_STATIC_WAIT", 0, " stuck_sector=0x10000", false, 2, false},
        {"PGME_SFL_FACTORY_OPTION_ONLY", 0, "", true, 0, false},
        {nullptr, 0x80, "", true, 0, false},
    };
    constexpr uint32_t sector = 65536;
    std::vector<uint8_t> data = sample(2 * sector);
    data[sector + 9] = 0x42;
    for (const CASE& c : cases) {
        SCOPED_TRACE(std::string(c.ini ? c.ini : "-") + " " + std::to_string(c.setting93) + c.fault);
        // A fresh state folder: every case starts from an erased flash.
        reload(std::string("cable USB-Fennick USB-0 state=") + fresh_state("erase") +
               "\ndevice ORB140 flash KRDQ64\nhub m_width=12\n" + "node sfl version=3" + c.fault + "\n");
        if (c.ini) cfg_set_value(c.ini, "on");
        cfg_set_user_ini_int_value(93, c.setting93);
        loader(PGM_OP_ERASE | PGM_OP_PROGRAM, data);
        PGME_SFL_ALGORITHM& sfl = algorithm();
        ASSERT_TRUE(sfl.init(PGME_ALL_DEVICES)) << m_messages.dump();
        pji_sim_clear_call_log();
        pji_sim_enable_call_log(true);
        EXPECT_EQ(sfl.erase(PGME_ALL_DEVICES), c.ok) << m_messages.dump();
        pji_sim_enable_call_log(false);
        size_t waits = 0;
        for (const std::string& line : calls("pji_delay")) waits += arg(line, 1) == "1000000";
        EXPECT_EQ(waits, c.static_waits);
        if (c.ok) {
            EXPECT_EQ(run(PGME_STEP::PROGRAM), 1u) << m_messages.dump();
            uint8_t byte = 0;
            ASSERT_EQ(pji_sim_read_flash(m_programmer.get_chain_id(), 0, sector + 9, 1, &byte), PJI_NO_ERROR);
            EXPECT_EQ(byte == pgm_reverse_byte(0x42), c.sector1);
        }
        sfl.end(PGME_ALL_DEVICES);
        if (c.ini) cfg_set_value(c.ini, "off");
        cfg_set_user_ini_int_value(93, 0);
    }
}

// With the initiate-configuration flag the end of a run has the FPGA reload
// from its flash (instruction 28): CONF_DONE rises once the flash holds the image.
TEST_F(SflTest, InitiateConfigurationReloadsFromTheFlash)
{
    load("cable USB-Fennick USB-0\ndevice ORB140 flash KRDQ64\nhub m_width=12\nnode sfl version=3\n");
    PGM_CHAIN_ELEMENT* e = loader(PGM_OP_ERASE | PGM_OP_PROGRAM, sample());
    e->set_initiate_config(true);
    PGME_SFL_ALGORITHM& sfl = algorithm();
    ASSERT_TRUE(sfl.init(PGME_ALL_DEVICES)) << m_messages.dump();
    ASSERT_TRUE(sfl.erase(PGME_ALL_DEVICES));
    ASSERT_EQ(run(PGME_STEP::PROGRAM), 1u);
    EXPECT_TRUE(sfl.end(PGME_ALL_DEVICES));
    std::vector<std::string> log;
    ASSERT_EQ(pji_sim_get_device_log(m_programmer.get_chain_id(), 0, &log), PJI_NO_ERROR);
    EXPECT_EQ(log, std::vector<std::string>{"reload from flash: CONF_DONE high"});
    PJI_SIM_DEVICE_STATE state;
    ASSERT_EQ(pji_sim_get_device_state(m_programmer.get_chain_id(), 0, &state), PJI_NO_ERROR);
    EXPECT_TRUE(state.conf_done);
}

// A loader that never grants the flash: the wait gives up after 5 s of the
// engine clock, which here moves 1 ms a read, without sleeping.
TEST_F(SflTest, NeverGrantingLoaderTimesOut)
{
    load("cable USB-Fennick USB-0\ndevice ORB140 flash KRDQ64\nhub m_width=12\nnode sfl version=3 never_grant\n");
    loader(PGM_OP_PROGRAM, sample());
    auto clock = std::make_shared<PGME_STEPPING_CLOCK>(1000);
    PGME_CLOCK_GUARD guard(clock);
    PGME_SFL_ALGORITHM& sfl = algorithm();
    EXPECT_FALSE(sfl.init(PGME_ALL_DEVICES));
    EXPECT_TRUE(m_messages.has_id(209075)) << m_messages.dump();
    EXPECT_GT(clock->slept_and_read_us(), 5'000'000u);
    EXPECT_LT(clock->slept_and_read_us(), 5'100'000u);
    sfl.end(PGME_ALL_DEVICES);
}

// Flash faults of the simulated chain: a flipped bit fails verify, a page
// that does not program fails verify, a sector that stays busy fails the
// erase when its poll times out, named so.
TEST_F(SflTest, FlashFaultsFailTheirStep)
{
    struct CASE {
        const char* fault;
        bool erase_ok;
        unsigned id;
        const char* named;  // the address, count or wait named
    } cases[] = {
        {"flip=0x301", true, 209027, "at address 0x00000301: read 0x88, expected 0x8 (1 of the 256"},
        {"dead_page=0x300", true, 209027, "at address 0x00000300"},
        {"stuck_sector=0", false, 209048, "Erase (the flash was not ready after"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.fault);
        reload(std::string("cable USB-Fennick USB-0\ndevice ORB140 flash KRDQ64\nhub m_width=12\nnode sfl version=3 ") +
               c.fault + "\n");
        loader(PGM_OP_ERASE | PGM_OP_PROGRAM | PGM_OP_VERIFY, sample());
        PGME_SFL_ALGORITHM& sfl = algorithm();
        ASSERT_TRUE(sfl.init(PGME_ALL_DEVICES)) << m_messages.dump();
        ASSERT_EQ(sfl.erase(PGME_ALL_DEVICES), c.erase_ok) << m_messages.dump();
        if (!c.erase_ok) EXPECT_TRUE(m_messages.has_id(c.id)) << m_messages.dump();
        if (c.erase_ok) {
            EXPECT_EQ(run(PGME_STEP::PROGRAM), 1u) << m_messages.dump();
            EXPECT_EQ(run(PGME_STEP::VERIFY), 0u);
            EXPECT_TRUE(m_messages.has_id(c.id)) << m_messages.dump();
        }
        EXPECT_NE(m_messages.dump().find(c.named), std::string::npos) << m_messages.dump();
        sfl.end(PGME_ALL_DEVICES);
    }
}

// The scan layer's values, worked out by hand.
TEST(SflScanLayer, WindowsCommandImagesAndCaptureLayouts)
{
    // Two active elements at positions 0 and 2 with 17-bit images.
    std::vector<BITS> images = {BITS(17), BITS(1), BITS(17)};
    EXPECT_EQ(PGME_SFL_ALGORITHM::legacy_window(images, true), (std::vector<uint32_t>{0, 0, 19}));
    EXPECT_EQ(PGME_SFL_ALGORITHM::legacy_window(images, false), (std::vector<uint32_t>{16, 0, 35}));

    BITS id(33);
    PGME_SFL_ALGORITHM::put_command(0x9F, id, 0, 0);
    EXPECT_EQ(id.bytes[0], 0xF9);
    BITS sig(41);
    PGME_SFL_ALGORITHM::put_command(0xAB, sig, 24, 0x012345);
    EXPECT_EQ(sig.bytes[0], 0xD5);
    // The address most significant bit first: 0x01, 0x23, 0x45 bit-reversed.
    EXPECT_EQ(sig.bytes[1], 0x80);
    EXPECT_EQ(sig.bytes[2], 0xC4);
    EXPECT_EQ(sig.bytes[3], 0xA2);
    const uint8_t data[2] = {0x12, 0x80};
    BITS page(8 + 24 + 3 + 16);
    PGME_SFL_ALGORITHM::put_command_data(0x02, page, 24, 0, 3, 2, data);
    EXPECT_EQ(value(page, 0, 8), 0x40u);
    EXPECT_EQ(value(page, 35, 16), 0x8012u);

    // Stream scan: images longer than one bit in chain order, then one bit per element.
    const BITS stream = PGME_SFL_ALGORITHM::pack_stream({bits(3, 0b101), BITS(1), bits(2, 0b11)});
    EXPECT_EQ(stream.n, 8u);
    EXPECT_EQ(value(stream, 0, 8), 0b11101u);
    // A device in the middle of three: its answer after two skipped bits, one bit left.
    std::vector<BITS> answers = {BITS(1), BITS(4), BITS(1)};
    PGME_SFL_ALGORITHM::unpack_stream_capture(bits(7, 0b0110100), answers);
    EXPECT_EQ(value(answers[1], 0, 4), 0b1101u);
    // Register scan: the last element first; one device's answer between the others' bits.
    const std::vector<BITS> reg = {bits(2, 0b01), bits(3, 0b110), bits(1, 1)};
    const BITS packed = PGME_SFL_ALGORITHM::pack_register(reg);
    EXPECT_EQ(value(packed, 0, 6), 0b011101u);
    EXPECT_EQ(value(PGME_SFL_ALGORITHM::unpack_register_one(packed, reg, 1), 0, 3), 0b110u);
}

}  // namespace
