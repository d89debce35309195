// The SDM device API on the simulated device manager: flash identification,
// the remote-update structures and the .rpd transfers.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core_tclbind.h"
#include "jtag_sim.h"
#include "jtag_sim_sdm.h"
#include "pgm_test_support.h"
#include "pgmtcl_export.h"

namespace {

// A connection to the GLM196 of a chain like data/sim/sdm.chain, its API
// open, its device manager's state at hand.
class PgmtclFlash : public ::testing::Test {
protected:
    void SetUp() override
    {
        pji_sim_reset();
        m_interp = Tcl_CreateInterp();
        ptcl_set_interpreter(m_interp);
        std::string error;
        ASSERT_TRUE(pji_sim_load_chain_text("cable USB-Fennick USB-0\ndevice GLM196 rsu\ndevice ORB140\n", "t", &error))
            << error;
        PJI_HARDWARE hw{};
        ASSERT_EQ(pji_find_hardware(1u, &hw, 0), PJI_NO_ERROR);
        ASSERT_EQ(pji_sim_sdm_mailbox(hw.chain, 0, &m_state), PJI_NO_ERROR);
        m_device = PGMTCL_MGR::get_manager()->get_device(m_interp);
        ASSERT_TRUE(m_device->set_device_cable("USB-Fennick"));
        ASSERT_TRUE(m_device->set_device_index(1));
        ASSERT_TRUE(m_device->init());
        Tcl_ResetResult(m_interp);
    }
    void TearDown() override
    {
        m_device->clear();
        pji_sim_reset();
        ptcl_set_interpreter(nullptr);
        Tcl_DeleteInterp(m_interp);
    }
    std::string result() const { return Tcl_GetStringResult(m_interp); }
    size_t commands() const { return m_state->commands.size(); }

    Tcl_Interp* m_interp = nullptr;
    PGMTCL_DEVICE* m_device = nullptr;
    SDM_SIM_STATE* m_state = nullptr;
};

TEST_F(PgmtclFlash, FlashIdentification)
{
    const struct {
        std::uint8_t id[4];
        std::vector<std::string> keys;
    } cases[] = {
        // Unknown to the databases: the bytes alone, and the 0xAF fallback.
        {{0x20, 0xBA, 0x19, 0x00}, {"0x19", "0xBA", "0x20"}},
        // The serial-flash database's device-manager flash KRDQ512 (64 MB:
        // no size text below 128 MB).
        {{0x20, 0xBA, 0x0D, 0x00}, {"0x0D (PEMBRY)", "0xBA", "0x20"}},
    };
    for (const auto& c : cases) {
        std::copy(std::begin(c.id), std::end(c.id), m_state->flash_id);
        const size_t before = commands();
        PGMTCL_QSPI_FLASH_INFO_MAP info;
        ASSERT_TRUE(m_device->qspi_read_flash_info(info)) << result();
        EXPECT_EQ(info, (PGMTCL_QSPI_FLASH_INFO_MAP{{0, c.keys[0]}, {1, c.keys[1]}, {2, c.keys[2]}}));
        // open, chip select, 0x9F[, 0xAF], close
        bool fallback = false;
        for (size_t i = before; i < commands(); ++i)
            fallback = fallback || (m_state->commands[i].size() > 1 && m_state->commands[i][1] == 0xAF);
        EXPECT_EQ(fallback, c.id[2] == 0x19);
    }
    EXPECT_EQ(m_state->qspi_opens, m_state->qspi_closes);
}

TEST_F(PgmtclFlash, RemoteUpdateStructuresOfTheChain)
{
    for (bool first : {true, false}) {
        std::unique_ptr<PGMTCL_RSU_CONFIG_POINTER_BLOCK> cpb(m_device->rsu_get_configuration_pointer_block(first));
        ASSERT_TRUE(cpb) << result();
        EXPECT_EQ(cpb->get_total_pointer_slots(), 3u);
        ASSERT_EQ(cpb->get_pointers_count(), 2u);
        EXPECT_EQ(cpb->get_pointer(0), 0x100000u);
        EXPECT_EQ(cpb->get_pointer(1), 0x200000u);
        EXPECT_THROW(cpb->get_pointer(2), std::out_of_range);
        std::unique_ptr<PGMTCL_RSU_SUB_PARTITION_TABLE> spt(m_device->rsu_get_sub_partition_table(first));
        ASSERT_TRUE(spt) << result();
        ASSERT_EQ(spt->get_partitions_count(), 7u);
        EXPECT_EQ(spt->get_partition(1)->name, "FACTORY_IMAGE");
        EXPECT_EQ(spt->get_partition(1)->offset, 0x10000u);
        EXPECT_EQ(spt->get_partition(6)->name, "P1");
        EXPECT_THROW(spt->get_partition(7), std::out_of_range);
    }
    EXPECT_EQ(m_state->qspi_opens, m_state->qspi_closes);
}

// An independent writer of the structures, as words.
std::vector<uint32_t> cpb_words(uint32_t offset, uint32_t slots, std::vector<uint64_t> pointers)
{
    std::vector<uint32_t> w(PGMTCL_RSU_BLOCK_WORDS, 0xFFFFFFFF);
    w[0] = 0x57789609, w[1] = 24, w[2] = 4096, w[4] = offset, w[5] = slots;
    for (size_t i = 0; i < pointers.size() && offset / 4 + 2 * i + 1 < w.size(); ++i) {
        w[offset / 4 + 2 * i] = uint32_t(pointers[i]);
        w[offset / 4 + 2 * i + 1] = uint32_t(pointers[i] >> 32);
    }
    return w;
}

std::vector<uint32_t> spt_words(uint32_t count, const std::string& name)
{
    std::vector<uint32_t> w(PGMTCL_RSU_BLOCK_WORDS, 0);
    w[0] = 0x57713427, w[1] = 2, w[2] = count, w[3] = 0xC5;
    for (uint32_t i = 0; i < count && 8 + 8 * i + 8 <= w.size(); ++i)
        for (size_t b = 0; b < 16; ++b) w[8 + 8 * i + b / 4] |= uint32_t(b < name.size() ? uint8_t(name[b]) : 0) << (8 * (b % 4));
    return w;
}

TEST(PgmtclRsuParse, EdgesOfTheStructures)
{
    std::unique_ptr<PGMTCL_RSU_CONFIG_POINTER_BLOCK> cpb(
        pgmtcl_rsu_parse_cpb(cpb_words(32, 3, {0x1000, ~uint64_t{0}, 0x2000}).data(), PGMTCL_RSU_BLOCK_WORDS));
    ASSERT_TRUE(cpb);
    EXPECT_EQ(cpb->get_pointers_count(), 2u);
    EXPECT_EQ(cpb->get_pointer(1), 0x2000u);
    // Slots past the 4,096 bytes read, or a wrong magic: no block.
    EXPECT_EQ(pgmtcl_rsu_parse_cpb(cpb_words(4088, 2, {}).data(), PGMTCL_RSU_BLOCK_WORDS), nullptr);
    EXPECT_EQ(pgmtcl_rsu_parse_cpb(cpb_words(32, 0xFFFFFFFF, {}).data(), PGMTCL_RSU_BLOCK_WORDS), nullptr);
    std::vector<uint32_t> bad = cpb_words(32, 1, {0x1000});
    bad[0] ^= 1;
    EXPECT_EQ(pgmtcl_rsu_parse_cpb(bad.data(), PGMTCL_RSU_BLOCK_WORDS), nullptr);

    std::unique_ptr<PGMTCL_RSU_SUB_PARTITION_TABLE> empty(pgmtcl_rsu_parse_spt(spt_words(0, "").data(), 1024));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->get_version(), 2u);
    EXPECT_EQ(empty->get_checksum(), 0xC5u);
    EXPECT_EQ(empty->get_partitions_count(), 0u);
    std::unique_ptr<PGMTCL_RSU_SUB_PARTITION_TABLE> full(pgmtcl_rsu_parse_spt(spt_words(127, "P").data(), 1024));
    ASSERT_TRUE(full);
    EXPECT_EQ(full->get_partitions_count(), 127u);
    EXPECT_EQ(pgmtcl_rsu_parse_spt(spt_words(128, "P").data(), 1024), nullptr);
    EXPECT_EQ(pgmtcl_rsu_parse_spt(spt_words(1, "SIXTEEN_LETTERS!").data(), 1024), nullptr);
}

TEST_F(PgmtclFlash, DamagedLocatorGivesTheMissingMessage)
{
    // SPT copy 1 erased: the table is missing also when copy 0 is asked for.
    for (int i = 0; i < 4; ++i) m_state->qspi[0x1F00 + 0x58 + i] = 0xFF;
    EXPECT_EQ(m_device->rsu_get_sub_partition_table(true), nullptr);
    EXPECT_EQ(result(),
              "Failed to find the Remote System Update (RSU) sub-partition table (SPT) from flash. Ensure the flash "
              "device is formatted with the RSU layout.");
    Tcl_ResetResult(m_interp);
    // A CPB whose magic is wrong.
    m_state->qspi[0x8000] ^= 1;
    EXPECT_EQ(m_device->rsu_get_configuration_pointer_block(true), nullptr);
    EXPECT_NE(result().find("configuration pointer block (CPB)"), std::string::npos) << result();
    EXPECT_EQ(m_state->qspi_opens, m_state->qspi_closes);
}

TEST_F(PgmtclFlash, RpdRoundTripIsByteIdentical)
{
    PGM_TEST::TempDir dir;
    const std::string in = dir.file("in.rpd"), out = dir.file("out.rpd");
    const std::string bytes = "\x44\x33\x22\x11\x01\x02\x03\x04";
    std::ofstream(in, std::ios::binary) << bytes;
    ASSERT_TRUE(m_device->qspi_erase_memory(0x20000, 4)) << result();
    ASSERT_TRUE(m_device->qspi_write_memory(0x20000, FIO_PATH(in))) << result();
    EXPECT_EQ(m_state->qspi[0x20000], 0x44);
    EXPECT_EQ(m_state->qspi[0x20003], 0x11);
    uint32_t* word = nullptr;
    ASSERT_TRUE(m_device->qspi_read_memory(0x20000, 1, &word));
    EXPECT_EQ(*word, 0x11223344u);
    delete[] word;
    ASSERT_TRUE(m_device->qspi_verify_memory(0x20000, FIO_PATH(in))) << result();
    ASSERT_TRUE(m_device->qspi_read_memory(0x20000, 2, FIO_PATH(out))) << result();
    std::ifstream read(out, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(read), {}), bytes);
}

TEST_F(PgmtclFlash, FileFaultsTouchNoFlashAndLeaveNoFile)
{
    PGM_TEST::TempDir dir;
    const std::string ten = dir.file("ten.rpd");
    std::ofstream(ten, std::ios::binary) << "0123456789";
    const size_t before = commands();
    EXPECT_FALSE(m_device->qspi_write_memory(0, FIO_PATH(ten)));
    EXPECT_FALSE(m_device->qspi_write_memory(0, FIO_PATH(dir.file("missing.rpd"))));
    EXPECT_FALSE(m_device->qspi_read_memory(0, 4, FIO_PATH(dir.file("wrong.txt"))));
    EXPECT_FALSE(m_device->qspi_read_memory(0xFFFFFFF0u, 0x40000000u, FIO_PATH(dir.file("big.rpd"))));
    EXPECT_EQ(commands(), before);
    EXPECT_NE(result().find("Cannot save or open file " + ten), std::string::npos) << result();
    const std::string unwritable = dir.file("no/such/folder/out.rpd");
    EXPECT_FALSE(m_device->qspi_read_memory(0, 4, FIO_PATH(unwritable)));
    EXPECT_FALSE(FIO_FILE_SYSTEM::exists(unwritable));
    EXPECT_FALSE(FIO_FILE_SYSTEM::exists(unwritable + ".part"));
}

TEST_F(PgmtclFlash, FailedFlashCommandIsReportedOnceAndTheAccessClosed)
{
    m_state->failing_commands = {SDM_CMD_QSPI_READ};
    uint32_t* words = nullptr;
    EXPECT_FALSE(m_device->qspi_read_memory(0, 4, &words));
    EXPECT_EQ(words, nullptr);
    const std::string text = result();
    EXPECT_NE(text.find("QSPI_READ"), std::string::npos) << text;
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    // A failed open is not closed.
    m_state->failing_commands = {SDM_CMD_QSPI_OPEN};
    EXPECT_FALSE(m_device->qspi_read_memory(0, 4, &words));
    EXPECT_EQ(m_state->qspi_opens, m_state->qspi_closes);
    EXPECT_FALSE(m_state->qspi_open);
}

TEST_F(PgmtclFlash, RemoteUpdateStatusAndCalls)
{
    for (int i = 0; i < 14; ++i) m_state->rsu_status_texts[i] = "text" + std::to_string(i);
    for (const uint8_t more : {0, 1}) {
        m_state->rsu_status_flags[1] = more;
        std::map<uint32_t, std::string> status;
        ASSERT_TRUE(m_device->rsu_get_status(status)) << result();
        EXPECT_EQ(status.size(), more ? 14u : 6u);
        EXPECT_EQ(status[5], "text5");
        if (more) EXPECT_EQ(status[13], "text13");
    }
    EXPECT_TRUE(m_device->rsu_image_update(0x100000200000ull));
    EXPECT_TRUE(m_device->rsu_reset_retry_counter());
    EXPECT_TRUE(m_device->rsu_clean_log());
    EXPECT_EQ(m_state->rsu_calls, (std::vector<std::string>{"image_update 0x100000200000", "notify 1", "notify 2"}));
    m_state->failing_commands = {SDM_CMD_RSU_NOTIFY};
    EXPECT_FALSE(m_device->rsu_clean_log());
    EXPECT_NE(result().find("RSU_NOTIFY"), std::string::npos) << result();
}

}  // namespace
