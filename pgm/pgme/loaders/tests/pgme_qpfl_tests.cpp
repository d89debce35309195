// The quad-SPI flash loader algorithm on the simulated chain: an FPGA whose
// debug hub holds the quad-SPI loader node with one or two flashes behind
// it; the part table and the command words against values worked out by hand.
#include <gtest/gtest.h>

#include <cstring>

#include "core_settings.h"
#include "pgm_loader_fixture.h"
#include "pgm_test_support.h"
#include "pgme_clock.h"
#include "pgme_qpfl_algorithm.h"
#include "pgme_test_fixture.h"
#include "pgmio_bitfield_export.h"

namespace {

constexpr uint32_t k_all = PGM_OP_ERASE | PGM_OP_BLANK_CHECK | PGM_OP_PROGRAM | PGM_OP_VERIFY | PGM_OP_EXAMINE;
constexpr uint32_t k_default = PGME_QPFL_ALGORITHM::DEFAULT_STATE;

TEST(QpflTable, BitsCommandWordsAndIdentification)
{
    EXPECT_EQ(pgme_qpfl_reverse_bits(0x06, 8), 0x60u);
    EXPECT_EQ(pgme_qpfl_reverse_bits(0x05, 8), 0xA0u);
    EXPECT_EQ(pgme_qpfl_reverse_bits(0x0000F1, 24), 0x8F0000u);
    EXPECT_EQ(PGME_QPFL_ALGORITHM::make_command_word(0x9F, 0, 0) & 0xFF, 0xF9u);
    // 0x03, address 0x000001 over 24 bits: the address's last bit lands at bit 31.
    EXPECT_EQ(PGME_QPFL_ALGORITHM::make_command_word(0x03, 1, 24), (uint64_t{1} << 31) | 0xC0u);
    uint8_t bytes[5] = {};
    PGME_QPFL_ALGORITHM::put_command_bytes(bytes, 0x13, 0x80000000u, 32);
    EXPECT_EQ(bytes[0], 0xC8);
    EXPECT_EQ(bytes[1], 0x01);
    EXPECT_EQ(bytes[4], 0x00);

    size_t rows = 0;
    const PGME_QPFL_PART* table = pgme_qpfl_part_table(&rows);
    EXPECT_EQ(rows, 45u);
    EXPECT_EQ(table[rows].manufacturer_id | table[rows].device_id | table[rows].sector_size, 0u);
    struct CASE {
        uint32_t mfr, dev, ext;
        int vendor_bits;
        const char* maker;  // null: not identified
        const char* name;
        uint32_t sector;
    } cases[] = {
        {0x0D, 0xBA18, 0, 0, "Tamsell", "QSPI_128Mb", 65536},
        {0x0D, 0xBA18, 0, 1, "PEMBRY", "QSPI_128Mb", 65536},
        {0x4B, 0x2018, 1, 0, "Oskaro", "QSPI_128Mb", 65536},
        {0x4B, 0x2018, 0, 0, "Oskaro", "QSPI_128Mb", 262144},
        {0x4B, 0x0219, 0, 0, "Oskaro", "QSPI_256Mb", 262144},
        {0x4B, 0x0219, 0xFF, 0, nullptr, nullptr, 0},
        {0x6E, 0x4018, 0, 0, nullptr, nullptr, 0},
        {0x6E, 0x4018, 0, 4, "Dravik", "QSPI_128Mb", 4096},
        {0x3A, 0x8600, 0, 1, nullptr, nullptr, 0},
        {0x3A, 0x8600, 0, 2, "Quenfel", "QSPI_16Mb", 4096},
        {0x5D, 0x2019, 0, 0, "Lysmoor", "QSPI_256Mb", 4096},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.mfr << " " << c.dev << " " << c.ext << " " << c.vendor_bits);
        const PGME_QPFL_PART* p = pgme_qpfl_find_part(c.mfr, c.dev, c.ext, c.vendor_bits);
        if (c.maker == nullptr) {
            EXPECT_EQ(p, nullptr);
            continue;
        }
        ASSERT_NE(p, nullptr);
        EXPECT_STREQ(p->maker, c.maker);
        EXPECT_STREQ(p->name, c.name);
        EXPECT_EQ(p->sector_size, c.sector);
    }
}

class QpflTest : public PGME_TEST::EngineTest {
protected:
    void TearDown() override
    {
        m_algorithm.reset();
        cfg_set_user_ini_int_value(81, 0);
        PGME_TEST::EngineTest::TearDown();
    }

    // An FPGA whose quad-SPI flash image holds the bytes.
    PGM_CHAIN_ELEMENT* loader(uint32_t ops, const std::vector<uint8_t>& data)
    {
        PGM_CHAIN_ELEMENT* e = add_loader_fpga(ops, data, "CFI_16MB");
        e->set_sfl(false);
        e->set_has_qpfl_child(true);
        return e;
    }

    PGME_QPFL_ALGORITHM& algorithm()
    {
        m_algorithm = std::make_unique<PGME_QPFL_ALGORITHM>(&m_programmer, &m_chain, m_programmer.get_chain_id());
        return *m_algorithm;
    }

    bool start(PGME_QPFL_ALGORITHM& q) { return q.set_active_device_at(k_default, 0, k_all, 0) && q.init(0); }

    const uint8_t* image(unsigned k) const { return m_chain[k]->get_bitfield()->get_sec_base_address(0); }

    // init on a chain of one device with this loader node line; a failed
    // wait takes 5 s of the engine clock and names the device.
    void check_start(const char* node, bool ok)
    {
        load(std::string("cable USB-Fennick USB-0\ndevice ORB140 flash KRDQ64\nhub\n") + node + "\n");
        loader(k_all, std::vector<uint8_t>(4096, 0xFF));
        EXPECT_EQ(start(algorithm()), ok) << m_messages.dump();
        if (ok) return;
        EXPECT_TRUE(m_messages.has_id(209075)) << m_messages.dump();
        const uint64_t waited_ms = m_engine_clock->slept_and_read_us() / 1000;
        EXPECT_GE(waited_ms, 5000u);
        EXPECT_LT(waited_ms, 6000u);
    }

    // init on a chain of one device with this loader node line; a flash not
    // identified is named.
    void check_identified(const char* node, bool identified)
    {
        load(std::string("cable USB-Fennick USB-0\ndevice ORB140 flash KRDQ64\nhub\n") + node + "\n");
        loader(k_all, std::vector<uint8_t>(4096, 0xFF));
        EXPECT_EQ(start(algorithm()), identified) << m_messages.dump();
        EXPECT_EQ(m_messages.has_id(209025), !identified) << m_messages.dump();
    }

    bool has_text(const std::string& text) const { return m_messages.dump().find(text) != std::string::npos; }

    std::unique_ptr<PGME_QPFL_ALGORITHM> m_algorithm;
    // The engine clock: every read moves it by a millisecond, so waits end at once.
    std::shared_ptr<PGME_STEPPING_CLOCK> m_engine_clock = std::make_shared<PGME_STEPPING_CLOCK>(1000);
    PGME_CLOCK_GUARD m_engine_clock_guard{m_engine_clock};
};

// Counting bytes in page 0, an erased page 1, data in page 3 and at the end.
std::vector<uint8_t> sample(uint32_t bytes)
{
    std::vector<uint8_t> data(bytes, 0xFF);
    for (unsigned i = 0; i < 256; ++i) data[i] = static_cast<uint8_t>(i);
    for (unsigned i = 768; i < 1024; ++i) data[i] = static_cast<uint8_t>(i * 7 + 1);
    data[bytes - 1] = 0x3C;
    return data;
}

TEST_F(QpflTest, OnePartEraseBlankCheckProgramVerifyExamine)
{
    load("cable USB-Fennick USB-0\ndevice ORB140 flash KRDQ64\nhub\nnode qpfl\n");
    const std::vector<uint8_t> data = sample(128 * 1024);
    PGM_CHAIN_ELEMENT* e = loader(k_all, data);
    PGME_QPFL_ALGORITHM& q = algorithm();
    ASSERT_TRUE(start(q)) << m_messages.dump();
    ASSERT_NE(q.flash(), nullptr);
    EXPECT_STREQ(q.flash()->maker, "Tamsell");
    EXPECT_STREQ(q.flash()->name, "QSPI_64Mb");
    EXPECT_EQ(q.device_info().device_count, 1);
    EXPECT_EQ(q.device_info().shift_count, 8u);
    EXPECT_EQ(q.device_info().last_bytes, 29u);
    EXPECT_TRUE(e->get_qpfl_ip_present());

    ASSERT_TRUE(q.erase(0)) << m_messages.dump();
    // 128 sectors x 3 s reach the 250 s of a bulk erase on a one-die part: one bulk erase.
    EXPECT_TRUE(q.bulk_erase());
    EXPECT_TRUE(q.blank_check(0));
    ASSERT_TRUE(q.program(0));
    EXPECT_EQ(pgme_last_reported_percent, 100u);
    EXPECT_TRUE(q.verify(0));
    EXPECT_FALSE(q.blank_check(0));  // programmed pages are not blank
    EXPECT_TRUE(has_text("Blank-Check (address 0x00000000) failure on device number 1")) << m_messages.dump();
    std::memset(e->get_bitfield()->get_sec_base_address(0), 0, data.size());
    ASSERT_TRUE(q.exam(0));
    EXPECT_EQ(std::memcmp(image(0), data.data(), data.size()), 0);
    EXPECT_FALSE(e->is_sfl());
    PGM_TEST::as_loader(e);  // the examined image keeps (or gets) its flash page
    e->set_sfl(false);
    e->set_child_operation_mask(k_all, 0);
    // A different byte in the file is found, by the host and by the loader,
    // and named: its address, or the pages of the loader's compare.
    e->get_bitfield()->get_sec_base_address(0)[800] ^= 0x10;
    EXPECT_FALSE(q.verify(0));
    EXPECT_TRUE(has_text("Verify (address 0x00000320) failure on device number 1")) << m_messages.dump();
    cfg_set_user_ini_int_value(81, 1);
    EXPECT_FALSE(q.verify(0));
    EXPECT_TRUE(has_text("Verify (addresses 0x00000000-0x00003FFF) failure on device number 1")) << m_messages.dump();
    e->get_bitfield()->get_sec_base_address(0)[800] ^= 0x10;
    EXPECT_TRUE(q.verify(0));
    EXPECT_TRUE(q.end(0));
    EXPECT_TRUE(m_messages.has_id(209043));  // erasing device 1
    EXPECT_TRUE(m_messages.has_id(209024));  // programming device 1
    EXPECT_TRUE(m_messages.has_id(209022));  // verifying device 1
}

TEST_F(QpflTest, TwoWidePartsInterleaveThePages)
{
    load("cable USB-Fennick USB-0\ndevice ORB140 flash KRDQ256\nhub\nnode qpfl parts=2\n");
    // 130 pages of 512 bytes: the on-chip compare runs in groups of 64 pages.
    const std::vector<uint8_t> data = sample(130 * 512);
    PGM_CHAIN_ELEMENT* e = loader(k_all, data);
    PGME_QPFL_ALGORITHM& q = algorithm();
    ASSERT_TRUE(start(q)) << m_messages.dump();
    EXPECT_EQ(q.device_info().device_count, 2);
    EXPECT_EQ(q.device_info().shift_count, 16u);
    EXPECT_EQ(q.device_info().last_bytes, 22u);
    EXPECT_EQ(q.flash()->addessing_bit, 32u);
    ASSERT_TRUE(q.erase(0));
    EXPECT_TRUE(q.bulk_erase());  // 256 combined sectors x 3 s reach the 250 s of a bulk erase
    ASSERT_TRUE(q.program(0));
    EXPECT_TRUE(q.verify(0));
    cfg_set_user_ini_int_value(81, 1);
    EXPECT_TRUE(q.verify(0));
    e->get_bitfield()->get_sec_base_address(0)[130 * 512 - 1] ^= 1;  // in the last group
    EXPECT_FALSE(q.verify(0));
    EXPECT_TRUE(q.end(0));
    EXPECT_EQ(m_programmer.get_qpfl_device_name(m_chain, 0), "QSPI_256Mb*2");
}

TEST_F(QpflTest, TwoDiePartErasesSectorBySector)
{
    load("cable USB-Fennick USB-0\ndevice ORB140 flash KRDQ512\nhub\nnode qpfl\n");
    const std::vector<uint8_t> data = sample(128 * 1024);
    loader(k_all, data);
    PGME_QPFL_ALGORITHM& q = algorithm();
    ASSERT_TRUE(start(q)) << m_messages.dump();
    EXPECT_EQ(q.flash()->die_count, 2u);
    EXPECT_TRUE(q.flash()->flag_status);
    ASSERT_TRUE(q.erase(0));
    EXPECT_FALSE(q.bulk_erase());
    EXPECT_TRUE(q.blank_check(0));
    ASSERT_TRUE(q.program(0));
    EXPECT_TRUE(q.verify(0));
    // Erase once more: the programmed sectors are blank again.
    ASSERT_TRUE(q.erase(0));
    EXPECT_TRUE(q.blank_check(0));
    EXPECT_TRUE(q.end(0));
}

TEST_F(QpflTest, RefusalsWithMessages)
{
    // No loader node: the IP is not loaded.
    load("cable USB-Fennick USB-0\ndevice ORB140 flash KRDQ64\nhub\nnode sfl\n");
    loader(k_all, sample(4096));
    EXPECT_FALSE(start(algorithm()));
    EXPECT_TRUE(m_messages.has_id(209062));
    EXPECT_EQ(m_programmer.get_qpfl_device_name(m_chain, 0), "");
}

TEST_F(QpflTest, AFileLargerThanTheFlashIsRefused)
{
    load("cable USB-Fennick USB-0\ndevice ORB140 flash KRDQ64\nhub\nnode qpfl\n");
    loader(k_all, std::vector<uint8_t>(9u << 20, 0xFF));  // 72 Mb on a 64 Mb part
    EXPECT_FALSE(start(algorithm()));
    EXPECT_TRUE(m_messages.has_id(209079));
    EXPECT_NE(m_messages.dump().find("(72Mb) is larger than the Quad SPI Flash device QSPI_64Mb"), std::string::npos);
}

}  // namespace

namespace {

// The loader's ready flag is awaited for 5 s of the engine clock; a loader
// that answers with the old node id is found as well.
TEST_F(QpflTest, LoaderReadyLateIsAwaited) { check_start("node qpfl ready_after=3", true); }
TEST_F(QpflTest, LoaderWithTheOldNodeId)
{
    cfg_set_value("pgm_enable_old_pfl_node_id", "on");
    check_start("node qpfl old_id", true);
    cfg_remove_value("pgm_enable_old_pfl_node_id");
}
TEST_F(QpflTest, LoaderNeverReadyFailsAfterFiveSeconds) { check_start("node qpfl ready_after=4000000000", false); }

// A flash left in dual or quad I/O answers nothing on one data line: a
// loader that can recover sets it back to single-line I/O over the raw pins
// (dual first, then quad) and identifies it; one that cannot gives up.
TEST_F(QpflTest, FlashLeftInQuadIoIsRecovered)
{
    check_identified("node qpfl parts=2 recovery io=quad", true);
}
TEST_F(QpflTest, FlashLeftInDualIoIsRecovered)
{
    check_identified("node qpfl recovery io=dual", true);
}
TEST_F(QpflTest, FlashLeftInQuadIoWithoutRecoveryIsNotFound)
{
    check_identified("node qpfl io=quad", false);
}

}  // namespace
