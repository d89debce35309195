// The SDM device API on the simulated device manager: flash identification,
// the device queries, the remote-update structures and the .rpd transfers.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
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
#include "pgmio_sdm_firmware.h"
#include "pgmtcl_export.h"
#include "prog_devices_flash.h"
#include "prog_famdb.h"

namespace {

// A connection to the GLM196 of data/sim/sdm.chain (or of another chain),
// its API open, its device manager's state at hand.
class PgmtclFlash : public ::testing::Test {
protected:
    // The interpreter comes first because connect asks the manager for this interpreter's device,
    // and because the messages that result() reads end up in it.
    void SetUp() override
    {
        m_interp = Tcl_CreateInterp();
        ptcl_set_interpreter(m_interp);
        connect(PGM_TEST::read_file(std::string(PGM_SOURCE_DATA_DIR) + "/sim/sdm.chain"));
    }
    // Connects to the first device of a chain text, its API open.
    void connect(const std::string& chain)
    {
        // A second connect within one test clears the earlier connection before the simulator is
        // reset, the same order that TearDown keeps.
        if (m_device) m_device->clear();
        pji_sim_reset();
        std::string error;
        // A failed ASSERT leaves just this helper. Called from SetUp, googletest then skips the
        // test body; a test that calls connect itself carries on after the failure.
        ASSERT_TRUE(pji_sim_load_chain_text(chain, "t", &error)) << error;
        PJI_HARDWARE hw{};
        ASSERT_EQ(pji_find_hardware(1u, &hw, 0), PJI_NO_ERROR);
        // The pointer leads to the simulator's own state, so tests can plant flash bytes and
        // refusals through it as well as read its counters. It is fetched again for each chain
        // loaded.
        ASSERT_EQ(pji_sim_sdm_mailbox(hw.chain, 0, &m_state), PJI_NO_ERROR);
        // The manager hands out the device and the fixture clears it but does not delete it. Cable
        // and index must be chosen before init opens the API.
        m_device = PGMTCL_MGR::get_manager()->get_device(m_interp);
        ASSERT_TRUE(m_device->set_device_cable("USB-Fennick"));
        ASSERT_TRUE(m_device->set_device_index(1));
        ASSERT_TRUE(m_device->init());
        // Empties the result, so that a test sees the texts of its own calls and nothing left over
        // from connecting.
        Tcl_ResetResult(m_interp);
    }
    // The device is cleared while the simulated chain still exists, and the binding lets go of the
    // interpreter before that is deleted. The null check covers a connect that failed before it
    // had a device.
    void TearDown() override
    {
        if (m_device) m_device->clear();
        pji_sim_reset();
        ptcl_set_interpreter(nullptr);
        Tcl_DeleteInterp(m_interp);
    }
    std::string result() const { return Tcl_GetStringResult(m_interp); }
    // Length of the simulator's command log. Comparing it before and after a call shows whether
    // the call reached the device at all.
    size_t commands() const { return m_state->commands.size(); }

    Tcl_Interp* m_interp = nullptr;
    PGMTCL_DEVICE* m_device = nullptr;
    SDM_SIM_STATE* m_state = nullptr;
};

TEST_F(PgmtclFlash, FlashIdentification)
{
    // The id bytes are given in the order the flash sends them, the expected texts from the third
    // byte down to the first: 20 BA 19 gives key 0 "0x19", key 1 "0xBA" and key 2 "0x20". The
    // fourth byte does not appear.
    const struct {
        std::uint8_t id[4];
        std::vector<std::string> keys;
    } cases[] = {
        // Unknown to the databases: the bytes alone, and the 0xAF fallback.
        {{0x20, 0xBA, 0x19, 0x00}, {"0x19", "0xBA", "0x20"}},
        // The serial-flash database's device-manager flash KRDQ512 (64 MB:
        // no size text below 128 MB).
        {{0x20, 0xBA, 0x0D, 0x00}, {"0x0D (PEMBRY)", "0xBA", "0x20"}},
        // A flash of the family flash database (QSPI1GB): its property texts.
        {{0x21, 0xBA, 0xDD, 0x00}, {"0xDD (PEMBRY)", "0xBA", "0x21 (128 MB)"}},
    };
    for (const auto& c : cases) {
        std::copy(std::begin(c.id), std::end(c.id), m_state->flash_id);
        // The log runs on from row to row, so the search for the fallback opcode starts at the
        // commands this row added.
        const size_t before = commands();
        PGMTCL_QSPI_FLASH_INFO_MAP info;
        ASSERT_TRUE(m_device->qspi_read_flash_info(info)) << result();
        EXPECT_EQ(info, (PGMTCL_QSPI_FLASH_INFO_MAP{{0, c.keys[0]}, {1, c.keys[1]}, {2, c.keys[2]}}));
        // open, chip select, 0x9F[, 0xAF], close
        bool fallback = false;
        // Element 1 of a logged command is where the register opcode shows up. The size test keeps
        // commands of a single element from being read past their end.
        for (size_t i = before; i < commands(); ++i)
            fallback = fallback || (m_state->commands[i].size() > 1 && m_state->commands[i][1] == 0xAF);
        // Just the first row has a third byte of 0x19. The other two are found in a database, so
        // 0xAF must not be sent for them.
        EXPECT_EQ(fallback, c.id[2] == 0x19);
    }
    EXPECT_EQ(m_state->qspi_opens, m_state->qspi_closes);
}

TEST_F(PgmtclFlash, RemoteUpdateStructuresOfTheChain)
{
    // The two rounds read copy 0 and then copy 1 of each structure, and both copies must give the
    // same contents.
    for (bool first : {true, false}) {
        // The call returns a raw pointer that the caller owns, or null with a message in the
        // result, hence the unique_ptr and the check that prints result().
        std::unique_ptr<PGMTCL_RSU_CONFIG_POINTER_BLOCK> cpb(m_device->rsu_get_configuration_pointer_block(first));
        ASSERT_TRUE(cpb) << result();
        EXPECT_EQ(cpb->get_total_pointer_slots(), 3u);
        // The block has three slots but two of them hold a pointer. Indexes run over the pointers
        // found, so get_pointer(2) throws although a third slot exists.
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
    // Starting from all ones makes any slot that is not written look erased, which the parser
    // takes as an unused slot. Word 3 is left that way too.
    std::vector<uint32_t> w(PGMTCL_RSU_BLOCK_WORDS, 0xFFFFFFFF);
    w[0] = 0x57789609, w[1] = 24, w[2] = 4096, w[4] = offset, w[5] = slots;
    // A pointer takes two words, the low one first: with offset 32, pointer 1 goes to words 10 and
    // 11. The bound on the vector's size allows headers whose offset lies outside the block
    // without writing there.
    for (size_t i = 0; i < pointers.size() && offset / 4 + 2 * i + 1 < w.size(); ++i) {
        w[offset / 4 + 2 * i] = uint32_t(pointers[i]);
        w[offset / 4 + 2 * i + 1] = uint32_t(pointers[i] >> 32);
    }
    return w;
}

std::vector<uint32_t> spt_words(uint32_t count, const std::string& name)
{
    // Eight header words are followed by entries of eight words. Each entry gets the same name in
    // its first four words, and the rest stays zero.
    std::vector<uint32_t> w(PGMTCL_RSU_BLOCK_WORDS, 0);
    w[0] = 0x57713427, w[1] = 2, w[2] = count, w[3] = 0xC5;
    // The second condition stops at the last entry that fits: in 1,024 words entry 126 ends
    // exactly at word 1024, while entry 127 would need 1,032. A count of 128 is therefore written
    // to the header with one entry missing. Name bytes are packed lowest first, so byte 5 lands in
    // bits 8 to 15 of the entry's word 1.
    for (uint32_t i = 0; i < count && 8 + 8 * i + 8 <= w.size(); ++i)
        for (size_t b = 0; b < 16; ++b) w[8 + 8 * i + b / 4] |= uint32_t(b < name.size() ? uint8_t(name[b]) : 0) << (8 * (b % 4));
    return w;
}

TEST(PgmtclRsuParse, EdgesOfTheStructures)
{
    // The middle slot is all ones and is skipped, not taken as the end: three slots give two
    // pointers, and index 1 is the value of the third slot.
    std::unique_ptr<PGMTCL_RSU_CONFIG_POINTER_BLOCK> cpb(
        pgmtcl_rsu_parse_cpb(cpb_words(32, 3, {0x1000, ~uint64_t{0}, 0x2000}).data(), PGMTCL_RSU_BLOCK_WORDS));
    ASSERT_TRUE(cpb);
    EXPECT_EQ(cpb->get_pointers_count(), 2u);
    EXPECT_EQ(cpb->get_pointer(1), 0x2000u);
    // Slots past the 4,096 bytes read, or a wrong magic: no block.
    EXPECT_EQ(pgmtcl_rsu_parse_cpb(cpb_words(4088, 2, {}).data(), PGMTCL_RSU_BLOCK_WORDS), nullptr);
    // The sum must not be done in 32 bits: 0xFFFFFFFF slots of 8 bytes plus the offset 32 would
    // wrap round to 24 and seem to fit. The case before it is a plain overrun, 4088 + 16 = 4104
    // bytes.
    EXPECT_EQ(pgmtcl_rsu_parse_cpb(cpb_words(32, 0xFFFFFFFF, {}).data(), PGMTCL_RSU_BLOCK_WORDS), nullptr);
    std::vector<uint32_t> bad = cpb_words(32, 1, {0x1000});
    bad[0] ^= 1;
    EXPECT_EQ(pgmtcl_rsu_parse_cpb(bad.data(), PGMTCL_RSU_BLOCK_WORDS), nullptr);

    // A table without partitions is valid and comes back as an object with a count of 0; null is
    // kept for structures that are refused.
    std::unique_ptr<PGMTCL_RSU_SUB_PARTITION_TABLE> empty(pgmtcl_rsu_parse_spt(spt_words(0, "").data(), 1024));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->get_version(), 2u);
    EXPECT_EQ(empty->get_checksum(), 0xC5u);
    EXPECT_EQ(empty->get_partitions_count(), 0u);
    // 127 is the largest count that fits, (1024 - 8) / 8, so this table and the one of 128 stand
    // on either side of the limit.
    std::unique_ptr<PGMTCL_RSU_SUB_PARTITION_TABLE> full(pgmtcl_rsu_parse_spt(spt_words(127, "P").data(), 1024));
    ASSERT_TRUE(full);
    EXPECT_EQ(full->get_partitions_count(), 127u);
    EXPECT_EQ(pgmtcl_rsu_parse_spt(spt_words(128, "P").data(), 1024), nullptr);
    // Sixteen letters fill the whole name field and leave no room for a closing zero, which the
    // parser refuses.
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
    // Without this the first message would still stand in the result when the pointer block's
    // message is looked for.
    Tcl_ResetResult(m_interp);
    // A CPB whose magic is wrong.
    m_state->qspi[0x8000] ^= 1;
    // One flipped bit in the first byte of copy 0 is enough to lose the magic. The flash was
    // already open by then, so the open and close counts compared below also cover this way out.
    EXPECT_EQ(m_device->rsu_get_configuration_pointer_block(true), nullptr);
    EXPECT_NE(result().find("configuration pointer block (CPB)"), std::string::npos) << result();
    EXPECT_EQ(m_state->qspi_opens, m_state->qspi_closes);
}

TEST_F(PgmtclFlash, RpdRoundTripIsByteIdentical)
{
    PGM_TEST::TempDir dir;
    const std::string in = dir.file("in.rpd"), out = dir.file("out.rpd");
    const std::string bytes = "\x44\x33\x22\x11\x01\x02\x03\x04";
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the device reads it.
    std::ofstream(in, std::ios::binary) << bytes;
    // The erase size counts KB, whereas reads count 32-bit words: 4 covers 0x20000 to 0x20FFF.
    ASSERT_TRUE(m_device->qspi_erase_memory(0x20000, 4)) << result();
    ASSERT_TRUE(m_device->qspi_write_memory(0x20000, FIO_PATH(in))) << result();
    // File bytes go to the flash in file order. A word is then read with its lowest byte first, so
    // 44 33 22 11 becomes 0x11223344.
    EXPECT_EQ(m_state->qspi[0x20000], 0x44);
    EXPECT_EQ(m_state->qspi[0x20003], 0x11);
    uint32_t* word = nullptr;
    ASSERT_TRUE(m_device->qspi_read_memory(0x20000, 1, &word));
    EXPECT_EQ(*word, 0x11223344u);
    // This overload of qspi_read_memory allocates the words as an array and leaves it to the
    // caller, so it takes delete[].
    delete[] word;
    ASSERT_TRUE(m_device->qspi_verify_memory(0x20000, FIO_PATH(in))) << result();
    // Two words are the whole file of 8 bytes. Comparing complete contents also catches an output
    // of the wrong length.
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
    // Ten bytes are not a whole number of 4-byte words, so the file is refused before the flash is
    // opened.
    EXPECT_FALSE(m_device->qspi_write_memory(0, FIO_PATH(ten)));
    EXPECT_FALSE(m_device->qspi_write_memory(0, FIO_PATH(dir.file("missing.rpd"))));
    // The count and the folder are fine here; the ending other than .rpd is what gets the call
    // refused.
    EXPECT_FALSE(m_device->qspi_read_memory(0, 4, FIO_PATH(dir.file("wrong.txt"))));
    // 0x40000000 words are 2^32 bytes, which a 32-bit byte count would turn into 0. The range has
    // to be worked out in a wider type to be refused.
    EXPECT_FALSE(m_device->qspi_read_memory(0xFFFFFFF0u, 0x40000000u, FIO_PATH(dir.file("big.rpd"))));
    EXPECT_EQ(commands(), before);
    // The four failures above all report into the same result, so the text is searched for, not
    // compared whole.
    EXPECT_NE(result().find("Cannot save or open file " + ten), std::string::npos) << result();
    // Requests of no size say so, not that they lie past the flash space.
    const struct {
        // The calls are stored as functions so that each runs inside the loop, after the result
        // has been emptied for its own message.
        std::function<bool()> call;
        const char* expected;
    } empty[] = {
        {[&] { return m_device->qspi_read_memory(0, 0, FIO_PATH(dir.file("none.rpd"))); },
         "No flash words to read: the word count is 0"},
        {[&] { return m_device->qspi_erase_memory(0, 0); }, "Nothing to erase: the erase size is 0 KB"},
    };
    for (const auto& c : empty) {
        Tcl_ResetResult(m_interp);
        EXPECT_FALSE(c.call());
        EXPECT_EQ(result(), c.expected);
    }
    EXPECT_EQ(commands(), before);
    EXPECT_FALSE(FIO_FILE_SYSTEM::exists(dir.file("none.rpd")));
    // The folder does not exist, so the output cannot be created. The ".part" name beside it is
    // checked as well, to notice a partial file left behind.
    const std::string unwritable = dir.file("no/such/folder/out.rpd");
    EXPECT_FALSE(m_device->qspi_read_memory(0, 4, FIO_PATH(unwritable)));
    EXPECT_FALSE(FIO_FILE_SYSTEM::exists(unwritable));
    EXPECT_FALSE(FIO_FILE_SYSTEM::exists(unwritable + ".part"));
}

TEST_F(PgmtclFlash, FailedFlashCommandIsReportedOnceAndTheAccessClosed)
{
    // Commands listed here are refused by the simulated device. With the read refused, the open
    // before it and the close after it still work.
    m_state->failing_commands = {SDM_CMD_QSPI_READ};
    uint32_t* words = nullptr;
    EXPECT_FALSE(m_device->qspi_read_memory(0, 4, &words));
    // On failure the output pointer stays null, so the caller has nothing to free.
    EXPECT_EQ(words, nullptr);
    const std::string text = result();
    EXPECT_NE(text.find("QSPI_READ"), std::string::npos) << text;
    // Reports are joined with a newline, so a text without one is a single message: the failure is
    // not reported again on the way out.
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    // A failed open is not closed.
    m_state->failing_commands = {SDM_CMD_QSPI_OPEN};
    // The new list replaces the old one, so the open is now what fails and the read is not
    // reached. A close sent after it would upset the balance of the two counts.
    EXPECT_FALSE(m_device->qspi_read_memory(0, 4, &words));
    EXPECT_EQ(m_state->qspi_opens, m_state->qspi_closes);
    EXPECT_FALSE(m_state->qspi_open);
}

// A close the device refuses fails the access with the device's answer, and
// nothing read before it is handed out.
TEST_F(PgmtclFlash, RefusedCloseFailsTheAccessWithItsCause)
{
    // Set once for all rows. The commands before the close succeed, so in each case the data had
    // been read when the access failed.
    m_state->failing_commands = {SDM_CMD_QSPI_CLOSE};
    PGM_TEST::TempDir dir;
    uint32_t* words = nullptr;
    uint8_t* bytes = nullptr;
    const struct {
        const char* what;
        // For words and registers the call also answers true when a pointer was handed out, so one
        // EXPECT_FALSE checks both the failure and the missing data.
        std::function<bool()> call;
    } cases[] = {
        {"words", [&] { return m_device->qspi_read_memory(0, 4, &words) || words != nullptr; }},
        {"register", [&] { return m_device->qspi_read_register(0x9F, 4, &bytes) || bytes != nullptr; }},
        {"file", [&] { return m_device->qspi_read_memory(0, 4, FIO_PATH(dir.file("out.rpd"))); }},
        {"pointer block",
         [&] {
             // The unique_ptr frees a block that is returned against expectation.
             std::unique_ptr<PGMTCL_RSU_CONFIG_POINTER_BLOCK> block(
                 m_device->rsu_get_configuration_pointer_block(true));
             return block != nullptr;
         }},
    };
    for (const auto& c : cases) {
        // The refused close of the case before left the access open.
        m_state->qspi_open = false;
        Tcl_ResetResult(m_interp);
        EXPECT_FALSE(c.call()) << c.what;
        EXPECT_NE(result().find("QSPI_CLOSE"), std::string::npos) << c.what << ": " << result();
    }
    // The file row had its data in full, yet the refused close must keep the output from
    // appearing.
    EXPECT_FALSE(FIO_FILE_SYSTEM::exists(dir.file("out.rpd")));
}

// A flash access the device refuses is reported with the device's answer and,
// for reads, writes and erases, the flash range it was for.
TEST_F(PgmtclFlash, RefusedFlashAccessSaysWhatTheDeviceAnswered)
{
    const uint32_t end = m_state->qspi_bytes;
    const uint32_t words[2] = {0x11223344, 0x55667788};
    uint32_t* read = nullptr;
    const struct {
        // The ranges in the texts are inclusive. Two words from 0xFFFFC are 8 bytes, ending at
        // 0x100003; 2 KB from 0xFFC00 are 0x800 bytes, ending at 0x1003FF. The start is inside the
        // flash each time and the end outside.
        const char* what;
        std::function<bool()> call;
        std::string expected;
    } cases[] = {
        {"read past the end", [&] { return m_device->qspi_read_memory(end - 4, 2, &read); },
         "could not complete QSPI_READ: the device answered \"bad argument\" for flash bytes 0xFFFFC to 0x100003"},
        {"write past the end", [&] { return m_device->qspi_write_memory(end - 4, 2, words); },
         "could not complete QSPI_WRITE: the device answered \"bad argument\" for flash bytes 0xFFFFC to 0x100003"},
        {"erase past the end", [&] { return m_device->qspi_erase_memory(end - 1024, 2); },
         "could not complete QSPI_ERASE: the device answered \"bad argument\" for flash bytes 0xFFC00 to 0x1003FF"},
        {"status refused",
         [&] {
             // The refusal is set when the row runs, so the rows before it meet a device that
             // refuses nothing but the bad range.
             m_state->failing_commands = {SDM_CMD_RSU_STATUS};
             std::map<uint32_t, std::string> status;
             return m_device->rsu_get_status(status);
         },
         "could not complete RSU_STATUS: the device answered \"not allowed\""},
    };
    // The expected texts spell out addresses for a 1 MB flash. A simulator with another default
    // size would stop here instead of failing on each text.
    ASSERT_EQ(end, 0x100000u);
    for (const auto& c : cases) {
        Tcl_ResetResult(m_interp);
        EXPECT_FALSE(c.call()) << c.what;
        EXPECT_NE(result().find(c.expected), std::string::npos) << c.what << ": " << result();
    }
    EXPECT_EQ(read, nullptr);
    EXPECT_EQ(m_state->qspi_opens, m_state->qspi_closes);
}

TEST_F(PgmtclFlash, RemoteUpdateStatusAndCalls)
{
    // Fourteen distinct texts show that key i of the map takes text i.
    for (int i = 0; i < 14; ++i) m_state->rsu_status_texts[i] = "text" + std::to_string(i);
    for (const uint8_t more : {0, 1}) {
        // The second flag says whether the later eight texts count: 0 gives keys 0 to 5, 1 gives
        // keys 0 to 13.
        m_state->rsu_status_flags[1] = more;
        std::map<uint32_t, std::string> status;
        ASSERT_TRUE(m_device->rsu_get_status(status)) << result();
        EXPECT_EQ(status.size(), more ? 14u : 6u);
        EXPECT_EQ(status[5], "text5");
        if (more) EXPECT_EQ(status[13], "text13");
    }
    // The address needs more than 32 bits, its upper word being 0x1000 and its lower 0x200000. The
    // logged call shows that both halves arrive.
    EXPECT_TRUE(m_device->rsu_image_update(0x100000200000ull));
    EXPECT_TRUE(m_device->rsu_reset_retry_counter());
    EXPECT_TRUE(m_device->rsu_clean_log());
    // Resetting the retry counter and cleaning the log are the same command with different
    // arguments, 1 and 2, so refusing RSU_NOTIFY below makes the log call fail.
    EXPECT_EQ(m_state->rsu_calls, (std::vector<std::string>{"image_update 0x100000200000", "notify 1", "notify 2"}));
    m_state->failing_commands = {SDM_CMD_RSU_NOTIFY};
    EXPECT_FALSE(m_device->rsu_clean_log());
    EXPECT_NE(result().find("RSU_NOTIFY"), std::string::npos) << result();
}

// The identification of a flash by the family flash database, then by the
// device-manager entries of the serial-flash list in order.
TEST(PgmtclDescribeFlash, FamilyFlashesThenTheSerialFlashList)
{
    GFPDB_MGR family(static_cast<DEV_FAMILY_ENUM>(10), {});
    GFPDB_FLASH known;
    // The id holds the first flash byte lowest: 0x0014BA20 stands for the bytes 20 BA 14. The
    // serial-flash records write the same order as text, "14BA20".
    known.name = "FAMQ", known.id = 0x0014BA20, known.size_bytes = 1u << 26;
    // Property 3 gives the size text and property 7 the maker, which is shown in capitals. The
    // size appears although 64 MB is below the limit that applies to the list's entries.
    known.properties = {{3, "64 MB"}, {7, "Pembry"}};
    family.add_flash(known);
    const auto entry = [](bool sdm, const char* id, const char* name, const char* maker, uint64_t bytes) {
        PGMDEV_FLASH_RECORD r;
        // Callers give bytes and the record keeps bits, so the size is multiplied by 8. For 1 GB
        // that is 2^33, more than 32 bits hold, hence the 64-bit parameter.
        r.sdm = sdm, r.id_bytes = id, r.device_name = name, r.manufacturer = maker, r.density_bits = bytes * 8;
        return r;
    };
    // The order matters. A later match replaces an earlier one, and the NONE entry ends the
    // search, so moving records changes which rows below are found.
    const std::vector<PGMDEV_FLASH_RECORD> records = {
        entry(false, "19BA20", "OFF512", "Oskaro", 0x8000000),      // not reached through the device manager
        entry(true, "18BA20", "VQ27RX01", "Varsk", 0x8000000),      // the part name gives the maker
        entry(true, "17BA20", "CW1G", "Cadwen", 0x7FFFFFF),         // below 128 MB: no size text
        entry(true, "13BA20", "HD8G", "Hallow", 0x40000000),        // 1 GB
        entry(true, "16BA20", "HD8G", "Hallow", 0x40000000),        // replaced by the next match
        entry(true, "16BA20", "OS1G", "Oskaro", 0x8000000),         //
        entry(true, "NONE", "END", "Nobody", 0x8000000),            // the search ends here
        entry(true, "15BA20", "LATE", "Varsk", 0x8000000),          // never reached
    };
    const struct {
        uint32_t id;
        bool found;
        std::vector<std::string> keys;
    } cases[] = {
        {0x0014BA20, true, {"0x14 (PEMBRY)", "0xBA", "0x20 (64 MB)"}},
        {0x0019BA20, false, {"0x19", "0xBA", "0x20"}},
        {0x0018BA20, true, {"0x18 (VESMARK)", "0xBA", "0x20 (128 MB)"}},
        {0x0017BA20, true, {"0x17 (CADWEN)", "0xBA", "0x20"}},
        {0x0013BA20, true, {"0x13 (HALLOW)", "0xBA", "0x20 (1 GB)"}},
        {0x0016BA20, true, {"0x16 (OSKARO)", "0xBA", "0x20 (128 MB)"}},
        {0x0015BA20, false, {"0x15", "0xBA", "0x20"}},
    };
    for (const auto& c : cases) {
        PGMTCL_QSPI_FLASH_INFO_MAP info;
        // The map is filled in either case: when nothing matches, the call answers false and the
        // three bytes stand there without maker or size.
        EXPECT_EQ(pgmtcl_describe_flash(c.id, &family, records, info), c.found) << std::hex << c.id;
        EXPECT_EQ(info, (PGMTCL_QSPI_FLASH_INFO_MAP{{0, c.keys[0]}, {1, c.keys[1]}, {2, c.keys[2]}})) << std::hex << c.id;
    }
}

// Device information: the connection's name and IDCODE, the boot status, the
// configuration status record as far as its flags say, the chip ID.
TEST_F(PgmtclFlash, DeviceInformationFollowsTheStatusRecord)
{
    m_state->boot_status = {0x1, 0xA5};
    m_state->chip_id = {0x11223344, 0x55667788};
    // Numbered texts make it visible which field of the record ends up under which key.
    for (int i = 0; i < 9; ++i) m_state->config_status_texts[size_t(i)] = "t" + std::to_string(i);
    const std::string boot = pgmtcl_format_dwords(m_state->boot_status.data(), 2);
    const struct {
        uint8_t flags[2];
        // A set first flag ends the record early: name, IDCODE, boot status and first text are 4
        // keys. Otherwise the chip ID, the second text and eleven flags make 17, and a set second
        // flag adds seven more texts for 24.
        size_t keys;  // how many keys the map holds
    } cases[] = {{{1, 1}, 4}, {{0, 0}, 17}, {{0, 1}, 24}};
    for (const auto& c : cases) {
        std::copy(std::begin(c.flags), std::end(c.flags), m_state->config_status_flags);
        PGMTCL_DEVICE_INFO_MAP info;
        ASSERT_TRUE(m_device->get_device_info(info)) << result();
        EXPECT_EQ(info.size(), c.keys) << int(c.flags[0]) << int(c.flags[1]);
        EXPECT_EQ(info[PGMTCL_DEVICE_INFO_NAME], "GLM196");
        EXPECT_EQ(info[PGMTCL_DEVICE_INFO_BOOT_STATUS], boot);
        EXPECT_EQ(info[PGMTCL_DEVICE_INFO_CONFIG_STATUS], "t0");
        if (c.keys < 17) continue;
        // The chip ID is printed with its second word in front, as one 64-bit number whose low
        // half comes first.
        EXPECT_EQ(info[PGMTCL_DEVICE_INFO_CHIP_ID], "0x5566778811223344");
        EXPECT_EQ(info[PGMTCL_DEVICE_INFO_CONFIG_STATUS_2], "t1");
        for (uint32_t i = 0; i < 11; ++i)
            EXPECT_EQ(info[PGMTCL_DEVICE_INFO_CONFIG_FLAGS + i], m_state->config_status_bytes[i] ? "1" : "0") << i;
        if (c.keys == 24) EXPECT_EQ(info[PGMTCL_DEVICE_INFO_CONFIG_MORE + 6], "t8");
    }
    // A refused query: its message, once; a refused chip ID only leaves key 2 out.
    m_state->failing_commands = {SDM_CMD_GET_CHIPID};
    // The flags of the last row, 0 and 1, still hold, so the chip ID would be present if its query
    // were not refused.
    PGMTCL_DEVICE_INFO_MAP info;
    ASSERT_TRUE(m_device->get_device_info(info)) << result();
    EXPECT_EQ(info.count(PGMTCL_DEVICE_INFO_CHIP_ID), 0u);
    m_state->failing_commands = {SDM_CMD_GET_CONFIG_RECORD};
    EXPECT_FALSE(m_device->get_device_info(info));
    EXPECT_NE(result().find("GET_CONFIG_RECORD"), std::string::npos) << result();
    EXPECT_EQ(result().find('\n'), std::string::npos) << result();
    // Without an open API: the connection's two keys only.
    m_device->terminate();
    // The map is emptied because a leftover key would count towards its size. The configuration
    // query is still refused at this point, so the success shows that it is not sent.
    info.clear();
    ASSERT_TRUE(m_device->get_device_info(info));
    EXPECT_EQ(info.size(), 2u);
}

// Control blocks made by the firmware writers, programmed where the locator
// (the firmware's decision pointers) says, read back through the API.
TEST_F(PgmtclFlash, WriterMadeBlocksReadBackFromTheFlash)
{
    // Erases the whole simulated flash, so the reads below cannot be satisfied by the structures
    // the chain came with.
    m_state->qspi.assign(m_state->qspi_bytes, 0xFF);
    // Start and end are both inclusive: CPB0 from 0x20000 to 0x20FFF is 0x1000 bytes long, which
    // is why the length check below adds 1.
    const PGMIO_SUB_PARTITION_LIST partitions = {{"BOOT_INFO", 0, 0xFFFF, PGMIO_SUB_PARTITION::SYSTEM},
                                                 {"CPB0", 0x20000, 0x20FFF, PGMIO_SUB_PARTITION::SYSTEM},
                                                 {"CPB1", 0x21000, 0x21FFF, PGMIO_SUB_PARTITION::SYSTEM},
                                                 {"SPT0", 0x30000, 0x37FFF, PGMIO_SUB_PARTITION::SYSTEM},
                                                 {"SPT1", 0x38000, 0x3FFFF, PGMIO_SUB_PARTITION::SYSTEM},
                                                 {"FACTORY_IMAGE", 0x40000, 0x7FFFF, PGMIO_SUB_PARTITION::BOOT_IMAGE},
                                                 {"P1", 0x80000, 0xFFFFF, PGMIO_SUB_PARTITION::ORDINARY}};
    std::vector<uint8_t> cpb(PGMIO_CMF_POINTER_BLOCK_BYTES, 0xFF), spt(PGMIO_SUB_PARTITION_BLOCK_BYTES, 0xFF);
    pgmio_write_cmf_pointer_block(cpb.data(), cpb.size(), {0x40000, 0x80000});
    pgmio_write_sub_partition_block(spt.data(), spt.size(), partitions);
    // The locator as the image stores it: little-endian words, bit-reversed.
    std::vector<uint8_t> locator(256, 0xFF);
    // Each pair is an offset in the locator and the address stored there: 0x30 and 0x38 for the
    // two pointer blocks, 0x50 and 0x58 for the two tables. An entry takes 8 bytes; for 0x20000
    // the third one is 0x02, stored as 0x40.
    const uint32_t at[4][2] = {{0x30, 0x20000}, {0x38, 0x21000}, {0x50, 0x30000}, {0x58, 0x38000}};
    for (const auto& a : at)
        for (uint32_t b = 0; b < 8; ++b) locator[a[0] + b] = pgmio_reverse_byte_bits(uint8_t(uint64_t{a[1]} >> (8 * b)));
    // The hand-made locator goes through the same placing call as the writers' blocks, so it has
    // to be in the image's bit order like them.
    ASSERT_TRUE(sdm_sim_place_image_block(*m_state, 0x1F00, locator.data(), locator.size()));
    for (uint32_t copy : {0x20000u, 0x21000u}) ASSERT_TRUE(sdm_sim_place_image_block(*m_state, copy, cpb.data(), cpb.size()));
    for (uint32_t copy : {0x30000u, 0x38000u}) ASSERT_TRUE(sdm_sim_place_image_block(*m_state, copy, spt.data(), spt.size()));
    // Eight bytes at the last four of the flash would run past its end; the block is refused.
    EXPECT_FALSE(sdm_sim_place_image_block(*m_state, m_state->qspi_bytes - 4, cpb.data(), 8));

    for (bool first : {true, false}) {
        std::unique_ptr<PGMTCL_RSU_CONFIG_POINTER_BLOCK> block(m_device->rsu_get_configuration_pointer_block(first));
        ASSERT_TRUE(block) << result();
        EXPECT_EQ(block->get_total_pointer_slots(), PGMIO_CMF_POINTER_SLOTS);
        EXPECT_EQ(block->get_offset_to_pointers(), 32u);
        ASSERT_EQ(block->get_pointers_count(), 2u);
        EXPECT_EQ(block->get_pointer(0), 0x40000u);
        EXPECT_EQ(block->get_pointer(1), 0x80000u);
        std::unique_ptr<PGMTCL_RSU_SUB_PARTITION_TABLE> table(m_device->rsu_get_sub_partition_table(first));
        ASSERT_TRUE(table) << result();
        ASSERT_EQ(table->get_partitions_count(), partitions.size());
        for (uint32_t i = 0; i < partitions.size(); ++i) {
            const PGMTCL_RSU_SUB_PARTITION* p = table->get_partition(i);
            EXPECT_EQ(p->name, partitions[i].name);
            EXPECT_EQ(p->offset, partitions[i].start);
            EXPECT_EQ(p->length, partitions[i].end - partitions[i].start + 1);
            EXPECT_EQ(p->flags, partitions[i].type);
        }
    }
}

// A device line's flash size and .rpd preload: the file's bytes from address
// 0 in file order; the flash ends at its size.
TEST_F(PgmtclFlash, ChainFilePreloadsTheFlashFromAnRpd)
{
    PGM_TEST::TempDir dir;
    const std::string rpd = dir.file("image.rpd");
    std::ofstream(rpd, std::ios::binary) << std::string("\x44\x33\x22\x11\xEF\xBE\xAD\xDE", 8);
    // Connecting again replaces the fixture's chain, and m_state and m_device then belong to this
    // one.
    connect("cable USB-Fennick USB-0\ndevice GLM196 qspi=0x10000 rpd=" + rpd + "\n");
    EXPECT_EQ(m_state->qspi_bytes, 0x10000u);
    uint32_t* raw = nullptr;
    // Three words are read though the file fills two. The third shows that flash behind the
    // preload reads as erased.
    ASSERT_TRUE(m_device->qspi_read_memory(0, 3, &raw)) << result();
    std::unique_ptr<uint32_t[]> words(raw);
    EXPECT_EQ(words[0], 0x11223344u);
    EXPECT_EQ(words[1], 0xDEADBEEFu);
    EXPECT_EQ(words[2], 0xFFFFFFFFu);
    // The read starts in the last word and runs 4 bytes past 0x10000. raw still holds the address
    // of the first read, which words now owns, so the failing call must set it to null itself.
    EXPECT_FALSE(m_device->qspi_read_memory(0xFFFC, 2, &raw));
    EXPECT_EQ(raw, nullptr);
    // A file larger than the flash, a missing file, a size that is no power of two.
    std::string error;
    EXPECT_FALSE(pji_sim_load_chain_text("cable U 0\ndevice GLM196 qspi=0x10000 rpd=" + dir.file("none.rpd") + "\n",
                                         "bad", &error));
    EXPECT_NE(error.find("cannot read the rpd file"), std::string::npos) << error;
    // One byte more than the flash of 0x10000 holds, the smallest file that is too large.
    std::ofstream(dir.file("big.rpd"), std::ios::binary) << std::string(0x10001, '\0');
    EXPECT_FALSE(pji_sim_load_chain_text("cable U 0\ndevice GLM196 qspi=0x10000 rpd=" + dir.file("big.rpd") + "\n",
                                         "bad", &error));
    EXPECT_NE(error.find("larger than the flash"), std::string::npos) << error;
    EXPECT_FALSE(pji_sim_load_chain_text("cable U 0\ndevice GLM196 qspi=0x10001\n", "bad", &error));
}

}  // namespace
