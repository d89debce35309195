/*
 * Runs the programming algorithms on a simulated cable and checks both their results and what the
 * simulated device holds afterwards. The fixture loads a chain of two devices, makes one element
 * per device and takes an algorithm through create, init, execute and terminate. A test usually
 * puts its input into elements[1], runs a key, then looks at device(), the simulator state at the
 * same chain position. Scripts, the database text and the simulator live outside the fixture
 * object, so they have to be put back between tests. Expected words are spelled out, since byte
 * order, masks and row placement are what these tests pin down.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>

#include "jtag_sim.h"
#include "jtag_sim_sdm.h"
#include "pgm_test_support.h"
#include "pgmalgo_test.h"
#include "prog_algorithms.h"

namespace {

using KEYS = std::map<std::string, PGMALGO_ENGINE_TYPE>;

// Queries the database twice, first as shipped and then with a text set here, so that a key, mask
// or flag built into the code instead of read from the text would show.
TEST(PgmalgoDatabase, KeysPerMaskAndFlagsComeFromTheFile)
{
    // The shipped file.
    KEYS keys;
    PGMALGO::gen_operation_keys(0x01, "SKELAN:CONFIG:", PGMALGO_ENGINE_CONFIG, keys);
    EXPECT_EQ(keys, (KEYS{{"SKELAN:CONFIG:PROGRAM", PGMALGO_ENGINE_CONFIG},
                          {"SKELAN:CONFIG:STATUS", PGMALGO_ENGINE_CONFIG}}));
    // Key programming is deferred (the files take its data); the status
    // check, which comes after it in key order, is not.
    EXPECT_LT(PGMALGO::get_algo_db_info("SKELAN:BKY:PROGRAM").flags, 0);
    // Flags are signed, so a set bit 31 reads as a negative number; the deferred key above is
    // below zero, while this one has no flag at all.
    EXPECT_EQ(PGMALGO::get_algo_db_info("SKELAN:CONFIG:STATUS").flags, 0);
    EXPECT_NE(PGMALGO::get_algo_db_info("GLIMSEN:QSPI:EXAMINE").flags & 0x10, 0);
    // An unknown family is no error: the record comes back with found false.
    EXPECT_FALSE(PGMALGO::get_algo_db_info("NOFAMILY:CONFIG:PROGRAM").found);

    // A database of our own: keys, masks and flags are the file's.
    pgmalgo_test_set_database_text(
        "# test\n"
        "FAM:CONFIG:A 0x01 0x40000000 configure\n"
        "FAM:CONFIG:B 0x03 0x80000010 check_status  # deferred, read back\n"
        "FAM:QSPI:C   0x01 0x1 qspi_program\n"
        "FAM:CONFIG:BAD 0xZZ 0 none\n"
        "too few fields\n");
    // One query of the text above: a mask, a key prefix and the keys expected, listed in the
    // sorted order of the map.
    struct CASE {
        uint32_t mask;
        std::string prefix;
        std::vector<std::string> keys;
    };
    // A line is chosen when its mask shares a bit with the query. B has 0x03, so 0x01 and 0x02
    // both find it and 0x04 does not. The last case finds no SKELAN key even with 0xFF, because
    // the text set here replaces the shipped lines instead of adding to them.
    const CASE cases[] = {
        {0x01, "FAM:CONFIG:", {"FAM:CONFIG:A", "FAM:CONFIG:B"}},
        {0x02, "FAM:CONFIG:", {"FAM:CONFIG:B"}},
        {0x04, "FAM:CONFIG:", {}},
        {0x01, "FAM:QSPI:", {"FAM:QSPI:C"}},
        {0xFF, "SKELAN:", {}},
    };
    for (const CASE& c : cases) {
        // Starts each case with an empty map, so keys of the case before cannot be counted again.
        keys.clear();
        PGMALGO::gen_operation_keys(c.mask, c.prefix, PGMALGO_ENGINE_QSPI, keys);
        std::vector<std::string> got;
        for (const auto& [key, type] : keys) {
            got.push_back(key);
            // The type is the caller's argument handed back, not something derived from the key:
            // the CONFIG keys also come back as QSPI here.
            EXPECT_EQ(type, PGMALGO_ENGINE_QSPI);
        }
        EXPECT_EQ(got, c.keys) << c.prefix << " " << c.mask;
    }
    const PGMALGO_DB_INFO b = PGMALGO::get_algo_db_info("FAM:CONFIG:B");
    EXPECT_TRUE(b.found);
    // 0x80000010 has bit 31 set and is held as a negative number, so it is cast before the
    // comparison with the unsigned literal.
    EXPECT_EQ(uint32_t(b.flags), 0x80000010u);
    EXPECT_EQ(PGMALGO::get_algo_db_info("FAM:QSPI:C").flags, 1);
    // The mask 0xZZ does not parse, so this line gives no record, while the well-formed lines of
    // the same text are still found.
    EXPECT_FALSE(PGMALGO::get_algo_db_info("FAM:CONFIG:BAD").found);
    // The text outlives this test. It is set again so that later lookups of SKELAN keys do not
    // meet the FAM lines, which hold none of them.
    pgmalgo_test_set_database_text("");
}

TEST(PgmalgoNames, EngineTypesAndHelpers)
{
    EXPECT_EQ(PGMALGO_STRING::get_engine_type_name(PGMALGO_ENGINE_CONFIG), "CONFIG");
    EXPECT_EQ(PGMALGO_STRING::get_engine_type_name(PGMALGO_ENGINE_SDM_UTIL), "SDM_UTIL");
    // A number outside the enumeration gives an empty name.
    EXPECT_EQ(PGMALGO_STRING::get_engine_type_name(static_cast<PGMALGO_ENGINE_TYPE>(99)), "");
    const uint8_t in[] = {0x01, 0x80, 0xF0, 0x3C};
    uint8_t out[4] = {};
    // Reverses the bits inside each byte and keeps the bytes in their order: 0x01 becomes 0x80 and
    // 0xF0 becomes 0x0F, while 0x3C reads the same both ways.
    PGMALGO::reverse_data_bytes(in, out, 4);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{0x80, 0x01, 0x0F, 0x3C}));
    EXPECT_EQ(PGMALGO_DO_SDM_UTIL::decode_command(SDM_CMD_QSPI_WRITE), "QSPI_WRITE");
    // A code without a name keeps its number in the text, so a log still shows which command was
    // meant.
    EXPECT_EQ(PGMALGO_DO_SDM_UTIL::decode_command(0x7AB), "UNKNOWN(0x7AB)");
    // A reply header has the layout of a command header: the code field carries the status, 0 for
    // OK, and the length field the number of words that follow.
    EXPECT_EQ(PGMALGO_DO_SDM_UTIL::decode_response(sdm_mailbox_header(0, 3)), "OK, 3 data words");
    EXPECT_EQ(PGMALGO_DO_SDM_UTIL::decode_response(sdm_mailbox_header(SDM_ERR_UNKNOWN_COMMAND, 0)), "unknown command");
}

// A simulated cable with two device-manager FPGAs, and one engine element
// per device.
class PgmalgoChain : public testing::Test {
protected:
    // Builds the elements from the instruction length and device id that the chain read reports,
    // so they match the simulated devices. After a fatal failure here googletest skips the test
    // body but still calls TearDown, which deletes the elements made so far.
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(pji_sim_load_chain_text("cable USB-Fennick USB-0\ndevice SKL94\ndevice SKL94\n", "test", &error))
            << error;
        PJI_HARDWARE hw{};
        ASSERT_EQ(pji_find_hardware(1u, &hw, 0), PJI_NO_ERROR);
        chain = hw.chain;
        uint32_t count = 2;
        PJI_DEVICE devices[2] = {};
        ASSERT_EQ(pji_read_device_chain(chain, &count, devices, true), PJI_NO_ERROR);
        for (uint32_t i = 0; i < 2; ++i) {
            PGMALGO_JTAG_INFO jtag(devices[i].instruction_length);
            jtag.add_idcode(devices[i].device_id, 0xFFFFFFFF, false);
            // The index i is the element's position in the chain. The list holds plain owning
            // pointers, so whoever takes an element out must also delete it.
            elements.push_back(new PGMALGO_ELEMENT(64, 264, jtag, i, 0, nullptr));
        }
        // Tests compare counts such as the missing terminates with fixed numbers, so each one has
        // to begin from a cleared state.
        pgmalgo_test_clear();
    }
    // Deletes what is in the list at the end of the test, which need not be what SetUp put there:
    // a scripted run can remove and delete an element or add a new one.
    void TearDown() override
    {
        for (PGMALGO_ELEMENT* e : elements) delete e;
        pgmalgo_test_clear();
        pji_sim_reset();
    }

    // The live state of the device at chain position 1, the default index of run(). Being a
    // reference, it also lets a test prepare fuses or flash contents before a run.
    SDM_SIM_STATE& device()
    {
        SDM_SIM_STATE* s = nullptr;
        EXPECT_EQ(pji_sim_sdm_mailbox(chain, 1, &s), PJI_NO_ERROR);
        return *s;
    }

    // create, init, execute, terminate: the bridge's order.
    bool run(const std::string& key, PGMALGO_ENGINE_TYPE type, uint32_t index = 1)
    {
        std::unique_ptr<PGMALGO> algo(
            PGMALGO::create_algo_object(key, &elements, index, chain, type, 0, progress, &stop, 0, nullptr));
        // A key without work gives no object; that counts as a failed run and leaves last_failure
        // as it was.
        if (!algo) return false;
        bool ok = algo->init() && algo->execute();
        // Copied while the algorithm still exists, since the object is deleted on return and tests
        // look at the failure afterwards.
        last_failure = algo->get_failure();
        // Called after a failure too, with the result, because an object deleted after a
        // successful init without terminate is reported.
        algo->terminate(ok);
        return ok;
    }
    PGMALGO_FAILURE last_failure;  // what the last run() found

    // Gives the device-manager utility for element 1, already initialised, so the caller must call
    // terminate before letting it go. The factory returns the base type; the pointer is cast first
    // and then released, which leaves the returned pointer as the only owner.
    std::unique_ptr<PGMALGO_DO_SDM_UTIL> util()
    {
        std::unique_ptr<PGMALGO> algo(
            PGMALGO::create_custom_pgmalgo_object(PGMALGO_ENGINE_SDM_UTIL, &elements, 1, chain));
        auto* sdm = dynamic_cast<PGMALGO_DO_SDM_UTIL*>(algo.get());
        EXPECT_NE(sdm, nullptr);
        algo.release();
        std::unique_ptr<PGMALGO_DO_SDM_UTIL> out(sdm);
        EXPECT_TRUE(out && out->init());
        return out;
    }

    // The algorithms take a plain function pointer, so this is static and the list it fills is
    // too. The list therefore keeps its values from test to test, and a test that reads it clears
    // it first.
    static void progress(uint32_t percent) { percents.push_back(percent); }
    static inline std::vector<uint32_t> percents;
    volatile bool stop = false;
    PJI_CHAIN* chain = nullptr;
    // Algorithms get the address of this list, so elements added or removed by a run show up here
    // at once.
    PGMALGO_ELEMENT_LIST elements;
};

TEST_F(PgmalgoChain, ConfigurationShowsInTheDeviceAndInItsStatus)
{
    std::vector<uint8_t> bitstream(5000);
    // The value wraps at 256: byte 4 is 28 (0x1C), while byte 37 is 259 and is stored as 3.
    for (size_t i = 0; i < bitstream.size(); ++i) bitstream[i] = uint8_t(i * 7);
    elements[1]->set_data(bitstream.data(), bitstream.size());
    percents.clear();
    EXPECT_FALSE(run("SKELAN:CONFIG:VERIFY", PGMALGO_ENGINE_CONFIG));  // not configured yet
    ASSERT_TRUE(run("SKELAN:CONFIG:PROGRAM", PGMALGO_ENGINE_CONFIG));
    EXPECT_TRUE(device().configured);
    // 5000 bytes make exactly 1250 words, so no word is partly filled.
    ASSERT_EQ(device().config_data.size(), 1250u);
    EXPECT_EQ(device().config_data[1], 0x312A231Cu);  // bytes 4..7: 1C 23 2A 31
    EXPECT_EQ(percents.back(), 100u);
    EXPECT_TRUE(run("SKELAN:CONFIG:VERIFY", PGMALGO_ENGINE_CONFIG));
    // The refused verify counts here as well: run() terminated it like the two that succeeded.
    EXPECT_EQ(pgmalgo_test_open_objects(), 0u);

    std::unique_ptr<PGMALGO_DO_SDM_UTIL> sdm = util();
    std::string text;
    ASSERT_TRUE(sdm->get_device_status(64, "CONFIG", text, nullptr));
    EXPECT_EQ(text, "CONFIG status: configured, 5000 bytes");
    sdm->terminate(true);
}

TEST_F(PgmalgoChain, KeyWithoutWorkGivesNoObject)
{
    // The unique_ptr deletes whatever object comes back. It was never initialised, so no terminate
    // is due.
    auto create = [&](const std::string& key) {
        return std::unique_ptr<PGMALGO>(PGMALGO::create_algo_object(key, &elements, 1, chain, PGMALGO_ENGINE_CONFIG, 0,
                                                                    nullptr, &stop, 0, nullptr));
    };
    EXPECT_FALSE(create("SKELAN:CONFIG:BLANK_CHECK"));  // procedure "none"
    EXPECT_FALSE(create("SKELAN:CONFIG:NO_SUCH"));
    // The chain has two elements, so index 5 names none and the result is null, which leaves
    // nothing to delete.
    EXPECT_FALSE(PGMALGO::create_algo_object("SKELAN:CONFIG:PROGRAM", &elements, 5, chain, PGMALGO_ENGINE_CONFIG, 0,
                                             nullptr, &stop, 0, nullptr));
    EXPECT_TRUE(create("SKELAN:CONFIG:PROGRAM"));
    PGMALGO_SCRIPT script;
    // The script turns the same key that gave an object just above into one that gives none.
    script.no_object = true;
    pgmalgo_test_set_script("SKELAN:CONFIG:PROGRAM", script);
    EXPECT_FALSE(create("SKELAN:CONFIG:PROGRAM"));
}

TEST_F(PgmalgoChain, ScriptedChainChangesAndFailures)
{
    std::vector<uint8_t> data(16, 0xAB);
    elements[0]->set_data(data.data(), data.size());
    elements[1]->set_data(data.data(), data.size());
    // Remembered by pointer because its index changes: 1 at first, 0 after the removal, 1 after
    // the first addition and 2 after the second.
    PGMALGO_ELEMENT* second = elements[1];

    // The element before the one acted on goes (and is deleted).
    PGMALGO_SCRIPT remove;
    remove.chain_action = PGMALGO_CHAIN_ACTION::REMOVE;
    pgmalgo_test_set_script("SKELAN:CONFIG:PROGRAM", remove);
    // Index 1 is the element acted on, so the one removed is index 0 and the list shrinks to the
    // second element alone.
    ASSERT_TRUE(run("SKELAN:CONFIG:PROGRAM", PGMALGO_ENGINE_CONFIG, 1));
    ASSERT_EQ(elements, (PGMALGO_ELEMENT_LIST{second}));

    // One more, before the element acted on.
    PGMALGO_SCRIPT add;
    add.chain_action = PGMALGO_CHAIN_ACTION::ADD;
    add.added_name = "HPS_N26";
    add.added_idcode = 0x026001BB;
    add.added_ir_length = 4;
    pgmalgo_test_set_script("SKELAN:CONFIG:PROGRAM", add);
    // The element acted on is now at index 0. The new one goes in before it and pushes it to index
    // 1.
    ASSERT_TRUE(run("SKELAN:CONFIG:PROGRAM", PGMALGO_ENGINE_CONFIG, 0));
    ASSERT_EQ(elements.size(), 2u);
    PGMALGO_ELEMENT* added = elements[0];
    EXPECT_EQ(elements[1], second);
    // An added element knows only the name, IDCODE and instruction length of the script; it stays
    // marked as partly initialised until build() completes it.
    EXPECT_TRUE(added->get_partial_init());
    EXPECT_EQ(added->get_dev_name(), "HPS_N26");
    EXPECT_EQ(added->get_idcode(), 0x026001BBu);
    EXPECT_EQ(added->get_ir_length(), 4u);
    EXPECT_FALSE(second->get_partial_init());
    PGMALGO_JTAG_INFO jtag(4);
    added->build(9, 3, jtag);
    EXPECT_FALSE(added->get_partial_init());
    // An empty name does not stop the addition; the element goes in without a name, for the caller
    // to sort out.
    add.added_name = "";
    pgmalgo_test_set_script("SKELAN:CONFIG:PROGRAM", add);
    ASSERT_TRUE(run("SKELAN:CONFIG:PROGRAM", PGMALGO_ENGINE_CONFIG, 1));
    ASSERT_EQ(elements.size(), 3u);
    EXPECT_TRUE(elements[1]->get_partial_init());
    EXPECT_EQ(elements[1]->get_dev_name(), "");
    // The test takes this element out itself, so it must delete it as well; TearDown would no
    // longer see it. The erase also brings the second element back to index 1, where run() expects
    // it.
    delete elements[1];
    elements.erase(elements.begin() + 1);

    PGMALGO_SCRIPT fail;
    fail.fail = true;
    pgmalgo_test_set_script("SKELAN:CONFIG:PROGRAM", fail);
    EXPECT_FALSE(run("SKELAN:CONFIG:PROGRAM", PGMALGO_ENGINE_CONFIG));
    // The script asks for a failure and no chain change, so the list keeps its two elements.
    EXPECT_EQ(elements.size(), 2u);
    EXPECT_EQ(pgmalgo_test_open_objects(), 0u);
}

// An object that was initialised must be terminated before it is deleted. This test breaks that
// rule on purpose and checks that the destructor notices.
TEST_F(PgmalgoChain, MissingTerminateIsCaught)
{
    std::vector<uint8_t> data(8, 1);
    elements[1]->set_data(data.data(), data.size());
    std::unique_ptr<PGMALGO> algo(PGMALGO::create_algo_object("SKELAN:CONFIG:PROGRAM", &elements, 1, chain,
                                                              PGMALGO_ENGINE_CONFIG, 0, nullptr, &stop, 0, nullptr));
    ASSERT_TRUE(algo->init());
    EXPECT_EQ(pgmalgo_test_open_objects(), 1u);
    // The report is written by the destructor, so the capture has to begin before reset() deletes
    // the object.
    testing::internal::CaptureStderr();
    algo.reset();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("deleted after init without terminate"), std::string::npos);
    EXPECT_EQ(pgmalgo_test_missing_terminates(), 1u);
    // The deleted object is no longer counted as open, although it was never terminated; only the
    // count of missing terminates remembers it.
    EXPECT_EQ(pgmalgo_test_open_objects(), 0u);
    // With terminate, nothing is reported; a failed init needs none.
    EXPECT_TRUE(run("SKELAN:CONFIG:PROGRAM", PGMALGO_ENGINE_CONFIG));
    std::unique_ptr<PGMALGO> no_chain(PGMALGO::create_algo_object(
        "SKELAN:CONFIG:PROGRAM", &elements, 1, nullptr, PGMALGO_ENGINE_CONFIG, 0, nullptr, &stop, 0, nullptr));
    // Without a chain init fails, so deleting the object next must leave the count of missing
    // terminates at 1.
    EXPECT_FALSE(no_chain->init());
    no_chain.reset();
    EXPECT_EQ(pgmalgo_test_missing_terminates(), 1u);
}

TEST_F(PgmalgoChain, DeviceManagerUtility)
{
    std::unique_ptr<PGMALGO_DO_SDM_UTIL> sdm = util();
    const std::pair<const char*, const char*> statuses[] = {
        {"CONFIG", "CONFIG status: not configured"},
        {"RSU", "RSU status: image 0 running, no failures"},
        {"PR", "PR status: no partial reconfiguration"},
        {"PROV", "PROV status: service root key not stored, 0 fuse banks written"},
        {"TRNG", "TRNG status: entropy source ready"},
    };
    for (const auto& [type, expected] : statuses) {
        std::string text;
        EXPECT_TRUE(sdm->get_device_status(64, type, text, nullptr)) << type;
        EXPECT_EQ(text, expected);
    }
    // Filled beforehand, so that the empty text below proves the call cleared it. The type names
    // are case-sensitive: "CONFIG" is known, "config" is not.
    std::string text = "x";
    EXPECT_FALSE(sdm->get_device_status(64, "config", text, nullptr));
    EXPECT_EQ(text, "");

    EXPECT_TRUE(sdm->reload_efuse_cache());
    EXPECT_TRUE(sdm->reload_efuse_cache());
    // Both calls reach the device; the second is not skipped because the first already succeeded.
    EXPECT_EQ(device().efuse_reloads, 2u);

    uint8_t key[32];
    for (int i = 0; i < 32; ++i) key[i] = uint8_t(i);
    // The key must be 32 bytes, eight words; one byte less is refused.
    EXPECT_FALSE(sdm->set_service_root_key(true, key, 31));
    ASSERT_TRUE(sdm->set_service_root_key(false, key, 32));
    EXPECT_FALSE(device().service_root_key_volatile);
    ASSERT_EQ(device().service_root_key.size(), 8u);
    // Bytes 0 to 3 are 00 01 02 03 and the first is the least significant, which gives 0x03020100.
    EXPECT_EQ(device().service_root_key[0], 0x03020100u);
    EXPECT_EQ(device().service_root_key[7], 0x1F1E1D1Cu);
    // Read back through a raw packet.
    const uint32_t get_key[] = {sdm_mailbox_header(SDM_CMD_GET_SERVICE_ROOT_KEY, 0)};
    uint32_t* reply = nullptr;
    uint32_t n = 0;
    ASSERT_TRUE(sdm->send_packet(get_key, 1, &reply, n, nullptr));
    // The reply is its header and the eight key words, so the last key word is reply[8].
    ASSERT_EQ(n, 9u);
    EXPECT_EQ(reply[0], sdm_mailbox_header(SDM_ERR_OK, 8));
    EXPECT_EQ(reply[8], 0x1F1E1D1Cu);
    std::string error;
    // The header announces two words, but only the header itself is sent. The mismatch is refused,
    // and the reply pointer, still set from the packet before, is cleared.
    const uint32_t bad[] = {sdm_mailbox_header(SDM_CMD_NOOP, 2)};
    EXPECT_FALSE(sdm->send_packet(bad, 1, &reply, n, &error));
    EXPECT_EQ(reply, nullptr);
    EXPECT_NE(error.find("length"), std::string::npos);
    // With the volatile choice a null key of length 0 is accepted, and the device still reports a
    // stored key afterwards.
    ASSERT_TRUE(sdm->set_service_root_key(true, nullptr, 0));
    EXPECT_TRUE(device().service_root_key_volatile);
    ASSERT_TRUE(sdm->get_device_status(64, "PROV", text, nullptr));
    EXPECT_EQ(text, "PROV status: service root key stored, 0 fuse banks written");

    const uint32_t wkey[] = {0x11111111, 0x22222222, 0x33333333};
    ASSERT_TRUE(sdm->qspi_write_puf_wkey(wkey, 3));
    ASSERT_EQ(device().qspi.size(), SDM_FLASH_BYTES);
    // Byte 4 is the first byte of the second word. Byte 12 lies just past the three words and
    // still reads as erased, so no more than the key was written.
    EXPECT_EQ(device().qspi[PGMALGO_WKEY_FLASH_ADDRESS + 4], 0x22);
    EXPECT_EQ(device().qspi[PGMALGO_WKEY_FLASH_ADDRESS + 12], 0xFF);
    // The flash was opened for the key and closed again.
    EXPECT_EQ(device().qspi_opens, 1u);
    EXPECT_EQ(device().qspi_closes, 1u);
    EXPECT_FALSE(device().qspi_open);
    // util() returned an initialised object, so it needs its terminate before it is deleted.
    sdm->terminate(true);
}

TEST_F(PgmalgoChain, FuseBankReadsBackAfterAWrite)
{
    const uint32_t rows[4] = {0x1, 0xF0F0F0F0, 0xFFFFFFFF, 0x12345678};
    // Bank 3, four rows from row 8, with one write mask and one read mask that hold for all four
    // rows.
    elements[1]->add_fuse_bank_info(std::make_unique<PGMALGO_FUSE_BANK_INFO>(3, 8, 4, rows, 0xFFFF0000u, 0xFFFFFFFFu));
    ASSERT_TRUE(run("SKELAN:FUSE:PROGRAM", PGMALGO_ENGINE_FUSE));
    ASSERT_TRUE(run("SKELAN:FUSE:EXAMINE", PGMALGO_ENGINE_FUSE));
    const uint32_t* back = elements[1]->get_fuse_bank_info(0)->get_readback_bv();
    ASSERT_NE(back, nullptr);
    // The write mask lets only the upper half of each row through, so 0x1 is read back as 0 and
    // 0x12345678 as 0x12340000.
    EXPECT_EQ(std::vector<uint32_t>(back, back + 4), (std::vector<uint32_t>{0x0, 0xF0F00000, 0xFFFF0000, 0x12340000}));
    // Rows 8 to 11 were written, so the simulated bank reaches up to 12 rows.
    EXPECT_EQ(device().fuse_banks.at(3).size(), 12u);
}

// A bank of a fuse model carries a mask word per row: a masked row, an
// unmasked row and a fully masked row are each written and read under
// their own words; a bank without masks writes and reads nothing.
TEST_F(PgmalgoChain, FuseBankMasksApplyRowByRow)
{
    const uint32_t rows[3] = {0xAAAAAAAA, 0x12345678, 0xFFFFFFFF};
    const uint32_t write[3] = {0x0000FFFF, 0x0, 0xFFFFFFFF};
    const uint32_t read[3] = {0xFFFFFFFF, 0xFF00FF00, 0x0000000F};
    // from_rows takes bytes, four a row with the least significant first, so the words are taken
    // apart in that order.
    auto bytes = [](const uint32_t* words) {
        std::vector<uint8_t> out;
        for (int i = 0; i < 3; ++i)
            for (int b = 0; b < 4; ++b) out.push_back(uint8_t(words[i] >> (8 * b)));
        return out;
    };
    const std::vector<uint8_t> data = bytes(rows), wm = bytes(write), rm = bytes(read);
    elements[1]->add_fuse_bank_info(PGMALGO_FUSE_BANK_INFO::from_rows(2, 4, 3, data.data(), wm.data(), rm.data()));
    elements[1]->add_fuse_bank_info(PGMALGO_FUSE_BANK_INFO::from_rows(6, 0, 2, data.data(), nullptr, nullptr));
    const PGMALGO_FUSE_BANK_INFO* masked = elements[1]->get_fuse_bank_info(0);
    for (uint32_t r = 0; r < 3; ++r) {
        // The masks are numbered from the first row of the description, not of the bank: r = 0 is
        // bank row 4.
        EXPECT_EQ(masked->get_write_mask_row(r), write[r]);
        EXPECT_EQ(masked->get_read_mask_row(r), read[r]);
    }
    EXPECT_FALSE(masked->is_write_mask_empty());
    EXPECT_TRUE(elements[1]->get_fuse_bank_info(1)->is_write_mask_empty());
    EXPECT_TRUE(elements[1]->get_fuse_bank_info(1)->is_read_mask_empty());
    ASSERT_TRUE(run("SKELAN:FUSE:PROGRAM", PGMALGO_ENGINE_FUSE));
    const std::vector<uint32_t>& bank = device().fuse_banks.at(2);
    // The bank starts at row 4, hence the offset. Row 1 has a write mask of 0 and stays 0,
    // although its value is 0x12345678.
    EXPECT_EQ(std::vector<uint32_t>(bank.begin() + 4, bank.end()), (std::vector<uint32_t>{0xAAAA, 0x0, 0xFFFFFFFF}));
    // The bank without masks is still sent as two rows, but as zeros, so its values blow no fuse.
    EXPECT_EQ(device().fuse_banks.at(6), (std::vector<uint32_t>{0, 0}));
    ASSERT_TRUE(run("SKELAN:FUSE:EXAMINE", PGMALGO_ENGINE_FUSE));
    const uint32_t* back = masked->get_readback_bv();
    ASSERT_NE(back, nullptr);
    // What is read is cut by the read mask of its row: the last row holds 0xFFFFFFFF, but its mask
    // 0x0000000F leaves 0xF.
    EXPECT_EQ(std::vector<uint32_t>(back, back + 3), (std::vector<uint32_t>{0xAAAA, 0x0, 0xF}));
}

// What the fuse details ask for reaches the device where the family's fuse
// database places it (SKL94: bank 0 rows 0-1 the user fuses, bank 1 from row
// 16 the security options, bank 2 from row 32 the counters); a request the
// device cannot take fails the procedure and writes nothing.
TEST_F(PgmalgoChain, FuseDetailsAreBlownWhereTheFamilyPlacesThem)
{
    // Stands for a counter that is not requested. Zero would not do, since it is a count a file
    // could ask for.
    constexpr uint32_t none = 0xFFFFFFFF;
    // One request and what the device should hold afterwards. Only the rows listed in words are
    // compared; for a refused request the device must hold no bank at all.
    struct CASE {
        const char* what;
        int die;
        std::function<void(PGMALGO_FUSE_DETAILS&)> ask;
        bool result;
        std::map<uint32_t, std::map<uint32_t, uint32_t>> words;  // bank -> row -> word
    };
    using ASK = std::function<void(PGMALGO_FUSE_DETAILS&)>;
    // Two option bits are set, and the expected word 0xF000000F has two groups of four fuses.
    const ASK options = [](PGMALGO_FUSE_DETAILS& d) { d.security_options = 0x5; };
    const ASK crc = [](PGMALGO_FUSE_DETAILS& d) { d.crc_program = true; };
    const ASK user_fuses = [](PGMALGO_FUSE_DETAILS& d) { d.user_fuses[2] = 2; };  // bank 0 from row 0
    // The expected words follow from the numbers: 5 over a base of 2 leaves 3 ones, the word 7;
    // the base itself is 2 in the upper half of its row, 0x20000; 33 ones fill row 46 and put one
    // more into row 47.
    const ASK counters = [](PGMALGO_FUSE_DETAILS& d) {
        d.vab_counters[0] = 5, d.vab_counters[1] = 2, d.vab_counters[5] = 33;
    };
    // 65 is one more than the 64 fuses of two rows, so the request cannot be stored as ones.
    const ASK svn_too_high = [](PGMALGO_FUSE_DETAILS& d) { d.vab_counters[2] = 65; };
    // A count of 3 over a base of 5 would leave a negative number of ones.
    const ASK pts_below_base = [](PGMALGO_FUSE_DETAILS& d) { d.vab_counters[0] = 3, d.vab_counters[1] = 5; };
    const CASE cases[] = {
        {"JTAG disabled, firmware co-signing", 264, options, true, {{1, {{16, 0xF000000F}, {17, 0}}}}},
        {"the user CRC", 264, crc, true, {{1, {{17, 0x000F0000}}}}},
        {"the user fuses", 264, user_fuses, true, {{0, {{0, 0x89ABCDEF}, {1, 0x01234567}}}}},
        {"PTS 5 over base 2, SVN 3 at 33", 264, counters, true, {{2, {{32, 7}, {39, 0x20000}, {46, ~0u}, {47, 1}}}}},
        {"an SVN counter above its width", 264, svn_too_high, false, {}},
        {"a PTS counter below its base", 264, pts_below_base, false, {}},
        {"a device whose family has no fuse database", 0, options, false, {}},
    };
    // The zeros are enough for the longest bank here, 18 rows of four bytes; the bank of 8 rows
    // uses only the start of them.
    std::vector<uint8_t> user(8), zeros(18 * 4);
    for (int i = 0; i < 8; ++i) user[size_t(i)] = uint8_t(0xEF - 0x22 * i);  // 0x0123456789ABCDEF
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        // Blown fuses stay in the simulator between cases. Left there, they could satisfy a later
        // comparison or spoil the check that a refused request wrote nothing.
        device().fuse_banks.clear();
        PGMALGO_ELEMENT& e = *elements[1];
        e.build(64, c.die, e.get_jtag_info());
        // The element is reused for all cases, so the banks of the case before are dropped first;
        // otherwise they would pile up.
        e.clear_fuse_bank_info();
        // None of the three banks has a write mask, so their values alone blow nothing; what
        // reaches the device comes from the fuse details.
        e.add_fuse_bank_info(PGMALGO_FUSE_BANK_INFO::from_rows(0, 0, 2, user.data(), nullptr, user.data()));
        e.add_fuse_bank_info(PGMALGO_FUSE_BANK_INFO::from_rows(1, 16, 8, zeros.data(), nullptr, nullptr));
        e.add_fuse_bank_info(PGMALGO_FUSE_BANK_INFO::from_rows(2, 32, 18, zeros.data(), nullptr, nullptr));
        PGMALGO_FUSE_DETAILS& d = e.fuse_details();
        d = PGMALGO_FUSE_DETAILS();
        // The reset above is not enough by itself: each counter must be marked as not requested
        // before the case sets its own.
        std::fill(std::begin(d.vab_counters), std::end(d.vab_counters), none);
        c.ask(d);
        EXPECT_EQ(run("SKELAN:FUSE:PROGRAM", PGMALGO_ENGINE_FUSE), c.result);
        // The request is refused before the first bank goes out, so the device is not left half
        // programmed.
        if (!c.result) EXPECT_TRUE(device().fuse_banks.empty());
        for (const auto& [bank, rows] : c.words)
            for (const auto& [row, word] : rows) {
                // Indexing the map creates a missing bank as an empty one, so the size is checked
                // before the row is read; a bank never written fails here.
                ASSERT_GT(device().fuse_banks[bank].size(), row) << bank;
                EXPECT_EQ(device().fuse_banks[bank][row], word) << bank << " " << row;
            }
    }
}

// The banks of a device examined without a fuse file carry no values and
// no masks: the examination reads their rows whole.
TEST_F(PgmalgoChain, FuseBankWithoutValuesReadsWholeRows)
{
    // Put into the device directly, without a programming run. The description below starts at row
    // 1, so row 0 is not part of the result.
    device().fuse_banks[5] = {0x0, 0xA5A5000F, 0xFFFFFFFF, 0x80000001};
    elements[1]->add_fuse_bank_info(PGMALGO_FUSE_BANK_INFO::from_rows(5, 1, 3, nullptr, nullptr, nullptr));
    ASSERT_TRUE(run("SKELAN:FUSE_VOLATILE:EXAMINE", PGMALGO_ENGINE_FUSE_VOLATILE));
    const uint32_t* back = elements[1]->get_fuse_bank_info(0)->get_readback_bv();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(std::vector<uint32_t>(back, back + 3), (std::vector<uint32_t>{0xA5A5000F, 0xFFFFFFFF, 0x80000001}));
}

TEST_F(PgmalgoChain, QuadSpiDataWrittenThroughTheMailboxReadsBack)
{
    std::vector<uint8_t> image(6000);
    // The high part of the index is mixed in so that the pattern does not repeat every 256 bytes:
    // byte 0 is 0 and byte 256 is 1. Data written one page off would therefore be noticed.
    for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i ^ (i >> 8));
    elements[1]->add_flash_info(
        std::make_unique<PGMALGO_FLASH_INFO_QSPI>("QSPI01", image.size(), image.data(), image.size(), 0x1000, 1));
    ASSERT_TRUE(run("SKELAN:QSPI:PROGRAM", PGMALGO_ENGINE_QSPI));
    EXPECT_TRUE(run("SKELAN:QSPI:VERIFY", PGMALGO_ENGINE_QSPI));
    // The last byte of the image sits at its offset from the start address, and the byte just
    // below the start is still erased, so the write kept to its range.
    EXPECT_EQ(device().qspi[0x1000 + 5999], image[5999]);
    EXPECT_EQ(device().qspi[0xFFF], 0xFF);

    std::vector<uint8_t> back(image.size(), 0);
    // The description refers to the caller's buffer, which is how the bytes read from the flash
    // arrive in back.
    elements[1]->add_flash_info(
        std::make_unique<PGMALGO_FLASH_INFO_QSPI>("QSPI01", back.size(), back.data(), back.size(), 0x1000, 1));
    ASSERT_TRUE(run("SKELAN:QSPI:EXAMINE", PGMALGO_ENGINE_QSPI));
    EXPECT_EQ(back, image);

    // The programmer examines a flash described without a buffer: the
    // description then holds the flash read.
    elements[1]->add_flash_info(
        std::make_unique<PGMALGO_FLASH_INFO_QSPI>("QSPI01", image.size(), nullptr, image.size(), 0x1000, 1));
    ASSERT_TRUE(run("SKELAN:QSPI:EXAMINE", PGMALGO_ENGINE_QSPI));
    // The third description, index 2, had no buffer, so data found there now was read by the
    // examination.
    const PGMALGO_FLASH_INFO* examined = elements[1]->get_flash_info(2);
    ASSERT_NE(examined->get_data(), nullptr);
    ASSERT_EQ(examined->get_data_size(), image.size());
    EXPECT_EQ(std::vector<uint8_t>(examined->get_data(), examined->get_data() + image.size()), image);

    // The device holds what was written: a verify against other data fails.
    image[100] ^= 0x01;
    // The first description still refers to image, so one flipped bit in the vector is enough to
    // make the comparison with the flash fail.
    EXPECT_FALSE(run("SKELAN:QSPI:VERIFY", PGMALGO_ENGINE_QSPI));
    // Each run opened the flash and closed it again, the failed one too.
    EXPECT_EQ(device().qspi_opens, 5u);
    // Five runs in all: one program, two examinations and two verifies.
    EXPECT_EQ(device().qspi_closes, 5u);
    EXPECT_FALSE(device().qspi_open);
}

TEST_F(PgmalgoChain, QuadSpiBlankCheckNamesTheFirstByteNotErased)
{
    // Every device-manager family blank-checks its flash after the erase and
    // before the program (an element's keys run in the order of their text).
    for (const std::string family : {"SKELAN", "GLIMSEN", "FOSKET", "GARNOTHCOVE", "VINTALCOVE"}) {
        // Declared inside the loop so that each family is compared on its own keys alone.
        KEYS keys;
        PGMALGO::gen_operation_keys(0x85, family + ":QSPI:", PGMALGO_ENGINE_QSPI, keys);
        std::vector<std::string> got;
        for (const auto& [key, type] : keys) got.push_back(key.substr(key.rfind(':') + 1));
        // ERASE sorts before ERASED_CHECK because it is its beginning. A key ending in BLANK_CHECK
        // would sort before ERASE and check the flash too early, which is why key and action name
        // differ here.
        EXPECT_EQ(got, (std::vector<std::string>{"ERASE", "ERASED_CHECK", "PROGRAM"})) << family;
        const PGMALGO_DB_INFO info = PGMALGO::get_algo_db_info(family + ":QSPI:ERASED_CHECK");
        EXPECT_EQ(info.procedure, "qspi_blank_check") << family;
        EXPECT_EQ(info.action_name, "BLANK_CHECK") << family;
    }

    // The first 4321 bytes of the image are erased ones: the first byte in
    // use lies in the third read of the range.
    std::vector<uint8_t> image(6000, 0xFF);
    // Byte 4321 is 4321 - 16 * 256 = 225, or 0xE1, so it is really the first one that differs from
    // 0xFF.
    for (size_t i = 4321; i < image.size(); ++i) image[i] = uint8_t(i);
    elements[1]->add_flash_info(
        std::make_unique<PGMALGO_FLASH_INFO_QSPI>("QSPI01", image.size(), image.data(), image.size(), 0x1000, 1));
    // The programmer's blank check describes the flash without data.
    elements[1]->add_flash_info(
        std::make_unique<PGMALGO_FLASH_INFO_QSPI>("QSPI01", image.size(), nullptr, image.size(), 0x1000, 1));
    const auto blank_check = [&] { return run("SKELAN:QSPI:ERASED_CHECK", PGMALGO_ENGINE_QSPI); };
    // Nothing has been written yet, and the simulated flash starts out erased.
    EXPECT_TRUE(blank_check());
    ASSERT_TRUE(run("SKELAN:QSPI:PROGRAM", PGMALGO_ENGINE_QSPI));
    EXPECT_FALSE(blank_check());
    EXPECT_EQ(last_failure.kind, PGMALGO_FAILURE::FLASH_NOT_ERASED);
    // The address is that of the flash and not an offset into the image: 4096 + 4321 = 8417.
    EXPECT_EQ(last_failure.address, 0x1000u + 4321u);
    // Erased again, the flash is blank; every run closed the flash.
    ASSERT_TRUE(run("SKELAN:QSPI:ERASE", PGMALGO_ENGINE_QSPI));
    EXPECT_TRUE(blank_check());
    EXPECT_EQ(device().qspi_opens, 5u);
    // Three blank checks, one program and one erase make five, the failed check included.
    EXPECT_EQ(device().qspi_closes, 5u);
}

// PUF activation data that the device takes goes to the PUF store of its
// quad-SPI flash; an examination from the flash reads the store back
// without activating the PUF.
TEST_F(PgmalgoChain, PufDataReadFromTheConfigurationFlash)
{
    // The packet is the header, the type 2 and then the data words; the length in the header
    // counts the type as well, hence the 1 added.
    std::vector<uint32_t> load{sdm_mailbox_header(SDM_CMD_PUF_LOAD, 1 + SDM_PUF_DATA_WORDS), 2};
    for (uint32_t i = 0; i < SDM_PUF_DATA_WORDS; ++i) load.push_back(i * 0x01030507u + 9);
    auto examine = [&](uint32_t type, std::vector<uint8_t>& back) {
        // A new description for each examination, so bytes read earlier cannot pass for a result
        // of this one.
        elements[1]->set_puf_info(std::make_unique<PGMALGO_PUF_INFO>(type, true));
        const bool ok = run("SKELAN:PUF:EXAMINE", PGMALGO_ENGINE_PUF);
        back = elements[1]->get_puf_info()->readback();
        return ok;
    };
    // Starts with one byte in it, so that finding it empty shows that the examination really
    // returned nothing.
    std::vector<uint8_t> back{1};
    ASSERT_TRUE(examine(2, back));  // an erased flash holds none
    EXPECT_TRUE(back.empty());
    // Sent straight to the simulated device, so the store is filled without any algorithm taking
    // part.
    ASSERT_EQ(sdm_sim_run_command(device(), load)[0], sdm_mailbox_header(SDM_ERR_OK, 0));
    ASSERT_TRUE(examine(2, back));
    EXPECT_EQ(back, device().puf_data);
    // 1608 bytes are 402 words of activation data; the type sent with them is not part of what is
    // read back.
    ASSERT_EQ(back.size(), 1608u);
    EXPECT_EQ(back[4], 0x10);  // word 1 is 0x01030510, least significant byte first
    ASSERT_TRUE(examine(1, back));  // the slot of another type is empty
    EXPECT_TRUE(back.empty());

    // The count of the slot decides how much is read, never beyond the slot.
    const uint32_t slot = sdm_puf_flash_slot(2);
    // Pairs of a stored count and the bytes expected for it. 100 is taken as it is, 0xFFFFFF00 is
    // cut to the slot less its 8 leading bytes, and 0 gives nothing.
    const std::pair<uint32_t, size_t> counts[] = {{100, 100}, {0xFFFFFF00u, SDM_PUF_FLASH_SLOT_BYTES - 8}, {0, 0}};
    for (const auto& [count, expected] : counts) {
        // The count is kept 4 bytes into the slot, least significant byte first. It is changed in
        // the flash itself while the data stays.
        for (int i = 0; i < 4; ++i) device().qspi[slot + 4 + i] = uint8_t(count >> (8 * i));
        ASSERT_TRUE(examine(2, back)) << count;
        EXPECT_EQ(back.size(), expected) << count;
    }
    EXPECT_EQ(device().puf_activations, 0u);
    // Every examination opened the flash and closed it again.
    EXPECT_EQ(device().qspi_opens, 6u);
    EXPECT_EQ(device().qspi_closes, 6u);
    EXPECT_FALSE(device().qspi_open);
}

// A wrapped key examined: from the configuration flash, the key the device
// keeps in its wrapped-key store (loaded through the mailbox or pushed to the
// flash); otherwise the key of an AES root-key certificate for off-chip
// storage, wrapped by the device. Other certificates are refused.
TEST_F(PgmalgoChain, WrappedKeyExaminedFromTheFlashOrTheDevice)
{
    // Builds a certificate of the given number of words. Word 1 is its length in bytes and word 5
    // holds the storage in its low byte and the wrapping in the next, so (3, 3) gives 0x303. From
    // word 8 on the words are recognisable: word 8 is 0x88888888, word 15 is 0xFFFFFFFF and word
    // 16 is 0.
    auto certificate = [](uint32_t storage, uint32_t wrap, size_t words) {
        std::vector<uint32_t> c(words, 0);
        c[0] = 0x25D04E7F, c[1] = uint32_t(words * 4), c[3] = 2, c[4] = 0xD0850CAA, c[5] = storage | wrap << 8;
        for (size_t i = 8; i < words; ++i) c[i] = 0x11111111u * uint32_t(i % 16);
        std::vector<uint8_t> bytes;
        for (uint32_t w : c)
            for (int b = 0; b < 4; ++b) bytes.push_back(uint8_t(w >> (8 * b)));
        return bytes;
    };
    // Joins bytes back into words, least significant first. Bytes beyond the last whole word are
    // dropped.
    auto words_of = [](const std::vector<uint8_t>& bytes) {
        std::vector<uint32_t> w(bytes.size() / 4, 0);
        for (size_t i = 0; i < w.size() * 4; ++i) w[i / 4] |= uint32_t(bytes[i]) << (8 * (i % 4));
        return w;
    };
    // Without data the description gets none, which the flash examinations and the last refused
    // case rely on.
    auto examine = [&](bool from_flash, const std::vector<uint8_t>& data, std::vector<uint32_t>& back) {
        elements[1]->set_puf_info(std::make_unique<PGMALGO_PUF_INFO>(1, from_flash));
        if (!data.empty()) elements[1]->get_puf_info()->set_data(data.data(), data.size());
        const bool ok = run("SKELAN:WKEY:EXAMINE", PGMALGO_ENGINE_WKEY);
        back = words_of(elements[1]->get_puf_info()->readback());
        return ok;
    };
    std::vector<uint32_t> back{1};
    ASSERT_TRUE(examine(true, {}, back));  // an erased flash holds none
    EXPECT_TRUE(back.empty());
    const std::vector<uint32_t> load{sdm_mailbox_header(SDM_CMD_WRAPPED_KEY_LOAD, 3), 0xA1, 0xB2, 0xC3};
    ASSERT_EQ(sdm_sim_run_command(device(), load)[0], sdm_mailbox_header(SDM_ERR_OK, 0));
    // Only the three words loaded come back, so the store keeps the key's length along with it.
    ASSERT_TRUE(examine(true, {}, back));
    EXPECT_EQ(back, (std::vector<uint32_t>{0xA1, 0xB2, 0xC3}));
    const uint32_t pushed[] = {0x0D0D0D0D, 0x0E0E0E0E};
    std::unique_ptr<PGMALGO_DO_SDM_UTIL> sdm = util();
    ASSERT_TRUE(sdm->qspi_write_puf_wkey(pushed, 2));
    sdm->terminate(true);
    ASSERT_TRUE(examine(true, {}, back));
    // The shorter key has replaced the one loaded before; no third word is left over from it.
    EXPECT_EQ(back, (std::vector<uint32_t>(std::begin(pushed), std::end(pushed))));

    const std::vector<uint32_t> cert = words_of(certificate(3, 3, 40));  // a signature after the content
    ASSERT_TRUE(examine(false, certificate(3, 3, 40), back));
    ASSERT_EQ(back.size(), SDM_WKEY_WORDS);
    EXPECT_EQ(std::vector<uint32_t>(back.begin(), back.begin() + 6),
              (std::vector<uint32_t>{SDM_WKEY_MAGIC, 3, cert[8], cert[9], cert[10], cert[11]}));
    // Four words of the content are copied as they are, and the 20 after them are combined with
    // the device's PUF words. The last one used is word 12 + 19 = 31, so the extra words 32 to 39
    // do not appear in the result.
    for (uint32_t i = 0; i < 20; ++i) EXPECT_EQ(back[6 + i], cert[12 + i] ^ sdm_sim_puf_word(device().idcode, 3, i));
    // Each entry breaks one condition: the storage, the wrapping, the length, or having a
    // certificate at all. 31 words are one short of the content that ends with word 31.
    const struct {
        const char* what;
        std::vector<uint8_t> data;
    } refused[] = {
        {"a key kept in battery-backed RAM", certificate(1, 1, 32)},
        {"an off-chip key wrapped without the PUF", certificate(3, 1, 32)},
        {"a certificate without the whole content", certificate(3, 2, 31)},
        {"no certificate", {}},
    };
    for (const auto& r : refused) EXPECT_FALSE(examine(false, r.data, back)) << r.what;
}

// An SD/MMC card takes the description's data (the programmer's prepared
// bytes), partition after partition at their addresses, not the partitions'
// source bytes; an examination given no buffer reads the partitions back
// into the description's own data.
TEST_F(PgmalgoChain, SdmmcPartitionsWrittenThroughTheMailboxReadBack)
{
    // The prepared bytes are the complement of the source, so no byte is equal in both and a write
    // from the wrong buffer cannot go unnoticed.
    std::vector<uint8_t> source(3000), prepared(3000);
    for (size_t i = 0; i < source.size(); ++i) {
        source[i] = uint8_t(i ^ (i >> 8));
        prepared[i] = uint8_t(~source[i]);
    }
    // The partitions lie apart on the card, but their 1000 and 2000 bytes follow each other
    // without a gap in the 3000 bytes of data.
    const struct {
        uint64_t start, size;
    } parts[] = {{0x2000, 1000}, {0x10000, 2000}};
    // Describes the card with both partitions over the given data. The partitions always point
    // into source, each at the sum of the sizes before it, whatever buffer the card itself has.
    auto card = [&](uint8_t* data, uint64_t size) {
        auto f = std::make_unique<PGMALGO_FLASH_INFO_SDMMC>("SDMMC01", SDM_FLASH_BYTES, data, size);
        uint64_t at = 0;
        for (const auto& p : parts) {
            f->add_partition(source.data() + at, p.start, p.size);
            at += p.size;
        }
        return f;
    };
    elements[1]->add_flash_info(card(prepared.data(), prepared.size()));
    ASSERT_TRUE(run("SKELAN:SDMMC:PROGRAM", PGMALGO_ENGINE_SDMMC));
    ASSERT_GE(device().sdmmc.size(), size_t{0x10000 + 2000});
    EXPECT_EQ(std::vector<uint8_t>(device().sdmmc.begin() + 0x2000, device().sdmmc.begin() + 0x2000 + 1000),
              std::vector<uint8_t>(prepared.begin(), prepared.begin() + 1000));
    // The second partition takes the data from offset 1000, where the first one ended.
    EXPECT_EQ(std::vector<uint8_t>(device().sdmmc.begin() + 0x10000, device().sdmmc.begin() + 0x10000 + 2000),
              std::vector<uint8_t>(prepared.begin() + 1000, prepared.end()));

    elements[1]->add_flash_info(card(nullptr, 0));
    ASSERT_TRUE(run("SKELAN:SDMMC:EXAMINE", PGMALGO_ENGINE_SDMMC));
    const PGMALGO_FLASH_INFO* examined = elements[1]->get_flash_info(1);
    ASSERT_NE(examined->get_data(), nullptr);
    // The description was given a size of 0; it now has the sum of both partitions, 3000 bytes.
    ASSERT_EQ(examined->get_data_size(), prepared.size());
    EXPECT_EQ(std::vector<uint8_t>(examined->get_data(), examined->get_data() + prepared.size()), prepared);
    EXPECT_EQ(source[0], uint8_t(0));  // the partitions' source is left as it was
}

TEST_F(PgmalgoChain, TraceLogPacketsOfTheDevice)
{
    ASSERT_TRUE(run("SKELAN:CERT:EXAMINE", PGMALGO_ENGINE_CERT));
    PGMALGO_TRACE_LOG_MGR mgr;
    mgr.set_packet_list(*elements[1]->get_trace_log_packets());
    uint32_t n = 0;
    // With remove set to false the packet stays in the list, so the pointer refers to the list's
    // own bytes.
    const uint8_t* uid = mgr.get_packet(PGMALGO_TRACE_LOG_DEVICE_UID, n, false);
    ASSERT_NE(uid, nullptr);
    EXPECT_EQ(n, 12u);  // header and two words
    EXPECT_NE(mgr.get_packet(PGMALGO_TRACE_LOG_CHALLENGE, n, false), nullptr);
    // 20 bytes are five words. The length is written anew by each call, so it belongs to the
    // latest packet.
    EXPECT_EQ(n, 20u);
    EXPECT_NE(mgr.get_packet(PGMALGO_TRACE_LOG_DEVICE_IDENTITY, n, false), nullptr);  // for engineering and RMA
    // The three packets come from one run, which asked the device for a single challenge.
    EXPECT_EQ(device().challenges, 1u);
}

TEST_F(PgmalgoChain, NamedProceduresOfTheCustomEngine)
{
    std::unique_ptr<PGMALGO> algo(PGMALGO::create_custom_pgmalgo_object(PGMALGO_ENGINE_SDMMC, &elements, 1, chain));
    ASSERT_TRUE(algo);
    // Only the device-manager type gives the utility class; other types give an object that is
    // used through execute_procedure.
    EXPECT_EQ(dynamic_cast<PGMALGO_DO_SDM_UTIL*>(algo.get()), nullptr);
    EXPECT_TRUE(
        algo->execute_procedure("set_flash_detect_mode", {PGMALGO_PARAM::alloc_bool(algo.get(), true, true, "")}));
    // Two double words that receive the 64-bit flash size, high half first. They are used again
    // for the later calls, so each call must overwrite what they hold.
    PGMALGO_PARAM* high = PGMALGO_PARAM::alloc_dword(algo.get(), 0, true, "");
    PGMALGO_PARAM* low = PGMALGO_PARAM::alloc_dword(algo.get(), 0, true, "");
    EXPECT_FALSE(algo->execute_procedure("get_flash_size_bytes", {high, low}));  // before init
    ASSERT_TRUE(algo->init());
    ASSERT_TRUE(algo->execute_procedure("get_flash_size_bytes", {high, low}));
    EXPECT_EQ(high->get_dword(0), 0u);
    EXPECT_EQ(low->get_dword(0), SDM_FLASH_BYTES);
    PGMALGO_SCRIPT script;
    // Scripted results take the place of the device's answer, in the order of the parameters: the
    // high half becomes 1.
    script.results = {1, 0};
    pgmalgo_test_set_script("get_flash_size_bytes", script);
    ASSERT_TRUE(algo->execute_procedure("get_flash_size_bytes", {high, low}));
    EXPECT_EQ(high->get_dword(0), 1u);
    EXPECT_FALSE(algo->execute_procedure("cb_status_check", {}));  // not configured
    EXPECT_TRUE(algo->execute_procedure("write_status_check", {}));
    // An unknown name is reported as a failure, like a procedure whose check does not pass.
    EXPECT_FALSE(algo->execute_procedure("no_such_procedure", {}));
    // The object was initialised above, so terminate is due even though nothing was programmed.
    algo->terminate(false);
}

}  // namespace
