// The NAND flash loader algorithm on the simulated chain: an FPGA whose
// debug hub holds the NAND loader node with a raw NAND flash behind it
// (small-page part: 512 + 16 bytes a page, 32 pages a block, 64 blocks).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "core_settings.h"
#include "jtag_sim_nand.h"
#include "pgm_test_support.h"
#include "pgme_clock.h"
#include "pgme_npfl_algorithm.h"
#include "pgme_test_fixture.h"
#include "pgmio_bitfield_export.h"

namespace {

constexpr uint32_t k_block = 16 * 1024;  // bytes of a small-page block
// The maker's marks on every block of the reserved area of rba=7.
constexpr const char* k_bad_reserved = "bad=56 bad=57 bad=58 bad=59 bad=60 bad=61 bad=62 bad=63\n";
constexpr uint32_t k_all_ops = PGM_OP_ERASE | PGM_OP_BLANK_CHECK | PGM_OP_PROGRAM | PGM_OP_VERIFY | PGM_OP_EXAMINE;

// The ECC of a 128-byte chunk worked out bit by bit from its definition.
void model_ecc(const uint8_t* d, uint8_t out[3])
{
    int lp_odd[7] = {}, lp_even[7] = {}, bit_parity[8] = {};
    for (int i = 0; i < 128; ++i)
        for (int j = 0; j < 8; ++j) {
            const int v = (d[i] >> j) & 1;
            bit_parity[j] ^= v;
            for (int k = 0; k < 7; ++k) ((i >> k) & 1 ? lp_odd[k] : lp_even[k]) ^= v;
        }
    auto cp = [&](std::initializer_list<int> bits) {
        int p = 0;
        for (int b : bits) p ^= bit_parity[b];
        return p;
    };
    out[0] = out[1] = out[2] = 0;
    for (int k = 0; k < 4; ++k) out[0] |= static_cast<uint8_t>(lp_odd[k] << (2 * k + 1) | lp_even[k] << (2 * k));
    for (int k = 4; k < 7; ++k) out[1] |= static_cast<uint8_t>(lp_odd[k] << (2 * k - 7) | lp_even[k] << (2 * k - 8));
    out[2] = static_cast<uint8_t>(cp({4, 5, 6, 7}) << 7 | cp({0, 1, 2, 3}) << 6 | cp({2, 3, 6, 7}) << 5 |
                                  cp({0, 1, 4, 5}) << 4 | cp({1, 3, 5, 7}) << 3 | cp({0, 2, 4, 6}) << 2);
}

class NpflTest : public PGME_TEST::EngineTest {
protected:
    void TearDown() override
    {
        if (m_algorithm) m_algorithm->end(PGME_ALL_DEVICES);
        m_algorithm.reset();
        cfg_set_user_ini_int_value(static_cast<CFG_USER_INI_ENUMS>(83), 0);
        cfg_remove_value("PGME_NPFL_DISABLE_VERIFY_WITH_HEADER");
        PGME_TEST::EngineTest::TearDown();
    }

    // An FPGA whose flash image (one NAND child from address 0) holds data.
    PGM_CHAIN_ELEMENT* element(uint32_t ops, const std::vector<uint8_t>& data, const char* flash = "CFI_8MB")
    {
        PGM_CHAIN_ELEMENT* e = add("ORB140", ops);
        e->set_path(FIO_PATH(std::string(PGM_SAMPLE_DIR) + "/orb140.sof"));
        EXPECT_TRUE(
            PGM_CHAIN_ELEMENT::create_chain_element(e, true, nullptr, true, PGMIO_CONFIG_PS, false, false, false));
        EXPECT_TRUE(e->get_bitfield()->init_sec_bitfield(data.size() * 8, flash, data.data()));
        PGMIO_SEC_BITFIELD* sec = e->get_bitfield()->get_sec_bitfield();
        if (sec->get_flash_mapping() == nullptr || sec->get_flash_mapping()->get_n_pages(PGMIO_MAIN) == 0) {
            auto* map = new PGMIO_FLASH_MAPPING();
            auto* page = new PGMIO_LOGICAL_ADDR_DATA();
            page->set_name(sec->get_device_name());
            page->set_size_without_data(sec->get_bit_size());
            map->add_page(PGMIO_MAIN, page);
            sec->set_flash_mapping(map);
        }
        e->set_has_npfl_child(true);
        e->set_child_operation_mask(ops, 0);
        return e;
    }

    PGME_NPFL_ALGORITHM& algorithm()
    {
        m_jtag = std::make_unique<PGME_JTAG_CHAIN>(m_chain);
        m_algorithm = std::make_unique<PGME_NPFL_ALGORITHM>(&m_programmer, m_jtag.get(), m_programmer.get_chain_id(),
                                                            m_programmer.get_pji_pid());
        return *m_algorithm;
    }

    bool has_text(const std::string& text) const
    {
        for (const auto& m : m_messages.messages())
            if (m.text.find(text) != std::string::npos) return true;
        return false;
    }

    const uint8_t* image() const { return m_chain[0]->get_bitfield()->get_sec_base_address(0); }
    static std::vector<uint8_t> page(uint32_t block, uint32_t p)
    {
        std::vector<uint8_t> bytes;
        EXPECT_TRUE(pji_sim_nand_page(block * 32 + p, &bytes));
        return bytes;
    }

    std::unique_ptr<PGME_JTAG_CHAIN> m_jtag;
    std::unique_ptr<PGME_NPFL_ALGORITHM> m_algorithm;
    // The engine clock: every read moves it by a millisecond, so waits end at once.
    std::shared_ptr<PGME_STEPPING_CLOCK> m_engine_clock = std::make_shared<PGME_STEPPING_CLOCK>(1000);
    PGME_CLOCK_GUARD m_engine_clock_guard{m_engine_clock};
};

// Counting bytes, a page of zeros, erased pages and a last odd byte.
std::vector<uint8_t> sample(uint32_t bytes, uint32_t from = 0)
{
    std::vector<uint8_t> data(bytes, 0xFF);
    for (uint32_t i = from; i < from + 700 && i < bytes; ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
    for (uint32_t i = from + 1024; i < from + 1536 && i < bytes; ++i) data[i] = 0x00;
    data[bytes - 1] = 0x5A;
    return data;
}

TEST(NpflEcc, ChunksAgainstTheBitModelAndSingleBitCorrection)
{
    uint8_t ecc[3], model[3];
    std::vector<uint8_t> chunk(128, 0xFF);
    PGME_NPFL_ALGORITHM::compute_ecc(chunk.data(), ecc);
    EXPECT_EQ(ecc[0] | ecc[1] | ecc[2], 0);  // an erased chunk
    uint32_t seed = 12345;
    for (int round = 0; round < 20; ++round) {
        for (uint8_t& b : chunk) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
        PGME_NPFL_ALGORITHM::compute_ecc(chunk.data(), ecc);
        model_ecc(chunk.data(), model);
        ASSERT_EQ(std::memcmp(ecc, model, 3), 0) << round;
    }
    // A flipped bit at byte 0x25, bit 3: ten ECC bits differ and it is mended.
    std::vector<uint8_t> read = chunk;
    read[0x25] ^= 0x08;
    uint8_t computed[3];
    PGME_NPFL_ALGORITHM::compute_ecc(read.data(), computed);
    int differing = 0;
    for (int i = 0; i < 3; ++i) differing += __builtin_popcount(ecc[i] ^ computed[i]);
    EXPECT_EQ(differing, 10);
}

TEST_F(NpflTest, EraseProgramVerifyExamineAndTheEmptyTable)
{
    load("cable USB-Fennick USB-0\ndevice ORB140\nhub\nnode npfl rba=7\n");
    const std::vector<uint8_t> data = sample(20 * 1024);
    PGM_CHAIN_ELEMENT* e = element(k_all_ops, data);
    PGME_NPFL_ALGORITHM& npfl = algorithm();
    EXPECT_EQ(npfl.targets(), std::vector<unsigned>{0});
    ASSERT_TRUE(npfl.init(PGME_ALL_DEVICES)) << m_messages.dump();
    EXPECT_TRUE(e->get_npfl_ip_present());
    EXPECT_TRUE(npfl.small_page());
    EXPECT_EQ(npfl.found_size(), 8u << 20);
    EXPECT_EQ(npfl.rba_start(), 0xE0000u);
    EXPECT_EQ(npfl.first_rba_block(), 56u);
    EXPECT_EQ(npfl.last_rba_block(), 63u);
    EXPECT_TRUE(has_text("specified in the PFL IP is 0x000E0000"));

    ASSERT_TRUE(npfl.erase_nand(PGME_ALL_DEVICES, true));
    ASSERT_TRUE(npfl.program(PGME_ALL_DEVICES)) << m_messages.dump();
    EXPECT_EQ(page(0, 1)[3], data[512 + 3]);
    // The table, written once after program: header 0xA101 (the NAND child
    // itself), no entries, 0xFF padding; both copies.
    for (uint32_t p : {0u, 16u}) {
        const std::vector<uint8_t> t = page(63, p);
        EXPECT_EQ(t[0], 0xA1);
        EXPECT_EQ(t[1], 0x01);
        EXPECT_EQ(t[2] | t[3], 0);
        EXPECT_EQ(t[4] & t[511], 0xFF);
    }
    EXPECT_TRUE(npfl.verify(PGME_ALL_DEVICES)) << m_messages.dump();
    EXPECT_TRUE(has_text("Verifying NAND flash device at device chain position 1"));
    std::memset(e->get_bitfield()->get_sec_base_address(0), 0, data.size());
    ASSERT_TRUE(npfl.exam(PGME_ALL_DEVICES));
    EXPECT_EQ(std::memcmp(image(), data.data(), data.size()), 0);
    // Examine leaves the child asking for examine only.
    EXPECT_EQ(e->get_child_operation_mask(0), uint32_t{PGM_OP_EXAMINE});
    e->set_child_operation_mask(k_all_ops, 0);
    // Programmed flash is not blank, and the address is named.
    m_messages.clear();
    EXPECT_FALSE(npfl.blank_check(PGME_ALL_DEVICES));
    EXPECT_TRUE(m_messages.has_id(209048));
    EXPECT_TRUE(has_text("Blank-Check (address 0x00000000)")) << m_messages.dump();
    // A changed byte fails verify.
    e->get_bitfield()->get_sec_base_address(0)[600] ^= 0x01;
    EXPECT_FALSE(npfl.verify(PGME_ALL_DEVICES));
    EXPECT_TRUE(has_text("Verify (address 0x00000258)"));
}

// Reserved blocks 0-7; the image spans blocks 0-9, block 9 is marked bad.
TEST_F(NpflTest, ReservedAreaIsSkippedAndABadBlockGetsTheFirstReservedBlock)
{
    load("cable USB-Fennick USB-0\ndevice ORB140\nhub\nnode npfl rba=0 bad=9\n");
    std::vector<uint8_t> data(10 * k_block, 0xFF);
    const std::vector<uint8_t> tail = sample(2 * k_block);
    std::copy(tail.begin(), tail.end(), data.begin() + 8 * k_block);
    element(PGM_OP_ERASE | PGM_OP_PROGRAM | PGM_OP_VERIFY | PGM_OP_EXAMINE, data);
    PGME_NPFL_ALGORITHM& npfl = algorithm();
    ASSERT_TRUE(npfl.init(PGME_ALL_DEVICES)) << m_messages.dump();
    ASSERT_TRUE(npfl.erase_nand(PGME_ALL_DEVICES, true)) << m_messages.dump();
    ASSERT_EQ(npfl.bad_blocks(), std::vector<uint32_t>{9});
    EXPECT_EQ(npfl.replacements(), std::vector<uint32_t>{0});
    ASSERT_TRUE(npfl.program(PGME_ALL_DEVICES)) << m_messages.dump();
    EXPECT_TRUE(has_text("Programming NAND flash replaced block address 0 to replace bad block address 9"));
    // Block 9's data went to block 0; the table (A101, one entry 9 -> 0) to block 7.
    EXPECT_EQ(page(0, 0)[0], data[9 * k_block]);
    const std::vector<uint8_t> t = page(7, 0);
    EXPECT_EQ(std::vector<uint8_t>(t.begin(), t.begin() + 8), (std::vector<uint8_t>{0xA1, 0x01, 0, 1, 0, 9, 0, 0}));
    for (uint32_t b = 1; b < 7; ++b) EXPECT_EQ(pji_sim_nand_erase_count(b), 0u) << b;
    EXPECT_EQ(page(3, 0)[0], 0xFF);

    m_messages.clear();
    EXPECT_TRUE(npfl.verify(PGME_ALL_DEVICES)) << m_messages.dump();
    std::memset(m_chain[0]->get_bitfield()->get_sec_base_address(0) + 8 * k_block, 0, 2 * k_block);
    ASSERT_TRUE(npfl.exam(PGME_ALL_DEVICES));
    EXPECT_EQ(std::memcmp(image() + 8 * k_block, data.data() + 8 * k_block, 2 * k_block), 0);
}

// Image data in the reserved area (0xE0000 - 0xFFFFF) never reaches the
// flash: erase before program, program and verify refuse it, naming its
// address, before a block is erased. Data up to the area's last byte before
// it and the converter's marker at its start pass.
TEST_F(NpflTest, ImageDataInTheReservedAreaIsRefused)
{
    load("cable USB-Fennick USB-0\ndevice ORB140\nhub\nnode npfl rba=7\n");
    std::vector<uint8_t> data = sample(0xE0000);  // its last byte, 0x5A, at 0xDFFFF
    data.resize(1u << 20, 0xFF);
    std::memcpy(data.data() + 0xE0000, "PBRPGMNAND", 10);
    PGM_CHAIN_ELEMENT* e = element(k_all_ops, data);
    PGME_NPFL_ALGORITHM& npfl = algorithm();
    ASSERT_TRUE(npfl.init(PGME_ALL_DEVICES)) << m_messages.dump();
    ASSERT_TRUE(npfl.erase_nand(PGME_ALL_DEVICES, true)) << m_messages.dump();
    ASSERT_TRUE(npfl.program(PGME_ALL_DEVICES)) << m_messages.dump();
    EXPECT_EQ(page(55, 31)[511], 0x5A);
    EXPECT_TRUE(npfl.verify(PGME_ALL_DEVICES)) << m_messages.dump();

    e->get_bitfield()->get_sec_base_address(0)[0xF0000] = 0x11;
    const uint32_t erased = pji_sim_nand_erase_count(0);
    m_messages.clear();
    EXPECT_FALSE(npfl.verify(PGME_ALL_DEVICES));
    EXPECT_FALSE(npfl.erase_nand(PGME_ALL_DEVICES, true));
    EXPECT_FALSE(npfl.program(PGME_ALL_DEVICES));
    EXPECT_EQ(pji_sim_nand_erase_count(0), erased);
    EXPECT_EQ(std::count_if(m_messages.messages().begin(), m_messages.messages().end(),
                            [](const auto& m) { return m.id == 209004u; }),
              3)
        << m_messages.dump();
    EXPECT_TRUE(
        has_text("data at address 0x000F0000, inside the NAND flash's reserved block area (0x000E0000 - "
                 "0x000FFFFF)"))
        << m_messages.dump();
}

// Every reserved block (56-63) bad: a bad data block finds no replacement
// during erase, and with no bad data block the table finds no block during
// program; each failure names its cause.
TEST_F(NpflTest, ExhaustedReservedAreaIsNamedWhenABlockNeedsAReplacement)
{
    load("cable USB-Fennick USB-0\ndevice ORB140\nhub\nnode npfl rba=7 bad=3 " + std::string(k_bad_reserved));
    element(PGM_OP_ERASE | PGM_OP_PROGRAM, sample(4 * k_block));
    PGME_NPFL_ALGORITHM& npfl = algorithm();
    ASSERT_TRUE(npfl.init(PGME_ALL_DEVICES)) << m_messages.dump();
    EXPECT_FALSE(npfl.erase_nand(PGME_ALL_DEVICES, true));
    EXPECT_TRUE(m_messages.has_id(209004)) << m_messages.dump();
    EXPECT_TRUE(
        has_text("No good block is left in the NAND flash's reserved block area (blocks 56 to 63) to replace "
                 "bad block 3"))
        << m_messages.dump();
}

TEST_F(NpflTest, ExhaustedReservedAreaIsNamedWhenTheTableFindsNoBlock)
{
    load("cable USB-Fennick USB-0\ndevice ORB140\nhub\nnode npfl rba=7 " + std::string(k_bad_reserved));
    element(PGM_OP_ERASE | PGM_OP_PROGRAM, sample(4 * k_block));
    PGME_NPFL_ALGORITHM& npfl = algorithm();
    ASSERT_TRUE(npfl.init(PGME_ALL_DEVICES)) << m_messages.dump();
    ASSERT_TRUE(npfl.erase_nand(PGME_ALL_DEVICES, true)) << m_messages.dump();
    EXPECT_FALSE(npfl.program(PGME_ALL_DEVICES));
    EXPECT_TRUE(m_messages.has_id(209004)) << m_messages.dump();
    EXPECT_TRUE(
        has_text("The bad block table could not be written to any block of the NAND flash's reserved block "
                 "area (blocks 56 to 63)"))
        << m_messages.dump();
}

// With ECC on, a flipped bit in the flash is mended; two are not.
TEST_F(NpflTest, EccMendsOneFlippedBitAndRefusesTwo)
{
    cfg_set_user_ini_int_value(static_cast<CFG_USER_INI_ENUMS>(83), 1);
    load("cable USB-Fennick USB-0\ndevice ORB140\nhub\nnode npfl rba=7\n");
    const std::vector<uint8_t> data = sample(1024);
    element(PGM_OP_PROGRAM | PGM_OP_VERIFY, data);
    PGME_NPFL_ALGORITHM& npfl = algorithm();
    ASSERT_TRUE(npfl.init(PGME_ALL_DEVICES));
    EXPECT_TRUE(npfl.ecc_enabled());
    ASSERT_TRUE(npfl.erase_nand(PGME_ALL_DEVICES, true));
    ASSERT_TRUE(npfl.program(PGME_ALL_DEVICES)) << m_messages.dump();
    std::vector<uint8_t> p = page(0, 0);
    uint8_t ecc[3];
    PGME_NPFL_ALGORITHM::compute_ecc(data.data() + 128, ecc);
    EXPECT_EQ(std::vector<uint8_t>(p.begin() + 518, p.begin() + 521), std::vector<uint8_t>(ecc, ecc + 3));
    EXPECT_EQ(p[517], 0xFF);  // the bad-block marker byte
    p[130] ^= 0x20;
    pji_sim_nand_set_page(0, p);
    EXPECT_TRUE(npfl.verify(PGME_ALL_DEVICES)) << m_messages.dump();
    p[131] ^= 0x01;
    pji_sim_nand_set_page(0, p);
    EXPECT_FALSE(npfl.verify(PGME_ALL_DEVICES));
    EXPECT_TRUE(has_text("Uncorrectable ECC error in NAND flash block 0 page 0"));
}

// The uniform-group header read gives the same data as word reads.
TEST_F(NpflTest, VerifyAndExamineWithTheHeaderRead)
{
    cfg_set_value("PGME_NPFL_DISABLE_VERIFY_WITH_HEADER", "off");
    load("cable USB-Fennick USB-0\ndevice ORB140\nhub\nnode npfl rba=7\n");
    const std::vector<uint8_t> data = sample(2048);
    element(PGM_OP_PROGRAM | PGM_OP_VERIFY | PGM_OP_EXAMINE, data);
    PGME_NPFL_ALGORITHM& npfl = algorithm();
    ASSERT_TRUE(npfl.init(PGME_ALL_DEVICES));
    ASSERT_TRUE(npfl.erase_nand(PGME_ALL_DEVICES, true));
    ASSERT_TRUE(npfl.program(PGME_ALL_DEVICES));
    EXPECT_TRUE(npfl.verify(PGME_ALL_DEVICES)) << m_messages.dump();
    std::memset(m_chain[0]->get_bitfield()->get_sec_base_address(0), 0x77, data.size());
    ASSERT_TRUE(npfl.exam(PGME_ALL_DEVICES));
    EXPECT_EQ(std::memcmp(image(), data.data(), data.size()), 0);
}

TEST_F(NpflTest, LargePageIdentificationAndFeatures)
{
    for (int ecc : {0, 1}) {
        cfg_set_user_ini_int_value(static_cast<CFG_USER_INI_ENUMS>(83), ecc);
        load("cable USB-Fennick USB-0\ndevice ORB140\nhub\nnode npfl nand=0xA1 rba=8\n");
        m_elements.clear(), m_chain.clear();
        element(PGM_OP_PROGRAM, sample(4096), "CFI_1GB");
        PGME_NPFL_ALGORITHM& npfl = algorithm();
        ASSERT_TRUE(npfl.init(PGME_ALL_DEVICES)) << m_messages.dump();
        EXPECT_FALSE(npfl.small_page());
        EXPECT_EQ(npfl.page_main(), 2048u);
        EXPECT_EQ(npfl.single_page_size(), 2112u);
        EXPECT_EQ(npfl.block_bytes(), 131072u);
        EXPECT_EQ(npfl.rba_end() - npfl.rba_start() + 1, 0x2A0000u);
        EXPECT_EQ(pji_sim_nand_features()[0], ecc ? 0x08 : 0x00);
        npfl.set_page_address(1021, 5, 0x123);
        EXPECT_EQ(std::vector<uint32_t>(npfl.address_bytes(), npfl.address_bytes() + 4),
                  (std::vector<uint32_t>{0x23, 0x01, (5 | 1021 << 6) & 0xFF, 1021 >> 2}));
        npfl.end(PGME_ALL_DEVICES);
        m_algorithm.reset();
    }
}

TEST_F(NpflTest, RefusalsWithMessages)
{
    // No loader on the device: (chain, message id, text).
    const struct {
        const char* chain;
        unsigned id;
        const char* text;
    } missing[] = {{"device ORB140\n", 209062, "Flash Loader IP not loaded on device 1"},  // no debug hub
                   {"device ORB140\nhub\nnode sfl\n", 209004, "No NAND flash loader was found in device 1"}};
    for (const auto& c : missing) {
        SCOPED_TRACE(c.chain);
        load(std::string("cable USB-Fennick USB-0\n") + c.chain);
        m_messages.clear();
        m_elements.clear(), m_chain.clear();
        element(PGM_OP_PROGRAM, sample(1024));
        EXPECT_FALSE(algorithm().init(PGME_ALL_DEVICES));
        EXPECT_TRUE(m_messages.has_id(c.id)) << m_messages.dump();
        EXPECT_TRUE(has_text(c.text)) << m_messages.dump();
        m_algorithm.reset();
    }

    // A write-protected part fails the erase.
    load("cable USB-Fennick USB-0\ndevice ORB140\nhub\nnode npfl rba=7 wp\n");
    m_messages.clear();
    PGME_NPFL_ALGORITHM& npfl = algorithm();
    ASSERT_TRUE(npfl.init(PGME_ALL_DEVICES));
    EXPECT_FALSE(npfl.erase_nand(PGME_ALL_DEVICES, true));
    EXPECT_TRUE(has_text("Device is write-protected")) << m_messages.dump();
}

// Eight bad blocks take all eight reserved blocks: one more than a table may list.
TEST_F(NpflTest, TooManyBadBlocksForTheReservedArea)
{
    load(
        "cable USB-Fennick USB-0\ndevice ORB140\nhub\nnode npfl rba=7 bad=0 bad=1 bad=2 bad=3 bad=4 bad=5 bad=6 "
        "bad=7\n");
    element(PGM_OP_ERASE, std::vector<uint8_t>(8 * k_block, 0xFF));
    PGME_NPFL_ALGORITHM& npfl = algorithm();
    ASSERT_TRUE(npfl.init(PGME_ALL_DEVICES));
    EXPECT_FALSE(npfl.erase_nand(PGME_ALL_DEVICES, false));
    EXPECT_TRUE(has_text("Total bad block (8 blocks) exceed the size of reserved block area (8 blocks)"))
        << m_messages.dump();
}

}  // namespace

namespace {

// The flash grant is awaited for 60 s of the engine clock in 500 ms steps.
TEST_F(NpflTest, GrantWaitEndsOnTheEngineClock)
{
    load("cable USB-Fennick USB-0\ndevice ORB140\nhub\nnode npfl nogrant\n");
    element(PGM_OP_PROGRAM, sample(1024));
    EXPECT_FALSE(algorithm().init(PGME_ALL_DEVICES));
    EXPECT_TRUE(m_messages.has_id(209064)) << m_messages.dump();
    const uint64_t waited_ms = m_engine_clock->slept_and_read_us() / 1000;
    EXPECT_GE(waited_ms, 60000u);
    EXPECT_LT(waited_ms, 61000u);
}

// A loader that answers with the node id of older versions is found when
// the setting asks for that id.
TEST_F(NpflTest, OldNodeIdIsFoundWhenAskedFor)
{
    load("cable USB-Fennick USB-0\ndevice ORB140\nhub\nnode npfl old_id\n");
    element(PGM_OP_PROGRAM, sample(1024));
    EXPECT_FALSE(algorithm().init(PGME_ALL_DEVICES));
    m_algorithm->end(PGME_ALL_DEVICES);
    cfg_set_value("pgm_enable_old_pfl_node_id", "on");
    EXPECT_TRUE(algorithm().init(PGME_ALL_DEVICES)) << m_messages.dump();
    cfg_remove_value("pgm_enable_old_pfl_node_id");
}

// A table read from the flash is used only when it can be right: 64
// blocks, reserved area 56-63, the table itself in block 63.
TEST(NpflTable, OnlySoundTablesAreUsed)
{
    struct CASE {
        std::vector<uint32_t> bad, replacement;
        bool sound;
    };
    const CASE cases[] = {
        {{}, {}, true},
        {{3, 9}, {56, 57}, true},
        {{64}, {56}, false},       // past the block count
        {{57}, {58}, false},       // a bad block in the reserved area
        {{3}, {12}, false},        // a replacement outside the reserved area
        {{3}, {63}, false},        // the table's own block as replacement
        {{3, 3}, {56, 57}, false}, // a bad block twice
        {{3, 9}, {56, 56}, false}, // a replacement twice
        {{3, 9}, {56}, false},     // entries that do not pair
    };
    for (const CASE& c : cases)
        EXPECT_EQ(PGME_NPFL_ALGORITHM::table_is_sound(c.bad, c.replacement, 63, 64, 56, 63), c.sound)
            << ::testing::PrintToString(c.bad) << " -> " << ::testing::PrintToString(c.replacement);
    // Seeded mutations of a stored table page: whatever parses and is found
    // sound names only data blocks and reserved replacements, each once.
    uint32_t seed = 7;
    for (int round = 0; round < 2000; ++round) {
        std::vector<uint8_t> page = {0xA1, 0x00, 0, 2, 0, 3, 0, 56, 0, 9, 0, 57};
        page.resize(528, 0xFF);
        for (int m = 0; m < 3; ++m) {
            seed = seed * 1103515245u + 12345u;
            page[(seed >> 8) % 12] = static_cast<uint8_t>(seed >> 20);
        }
        bool flagged = false;
        std::vector<uint32_t> bad, replacement;
        if (!PGME_NPFL_ALGORITHM::parse_bad_block_table(page.data(), 512, 8, &flagged, &bad, &replacement) ||
            !PGME_NPFL_ALGORITHM::table_is_sound(bad, replacement, 63, 64, 56, 63))
            continue;
        for (size_t k = 0; k < bad.size(); ++k) {
            EXPECT_LT(bad[k], 56u);
            EXPECT_TRUE(replacement[k] >= 56 && replacement[k] < 63);
        }
    }
}

// A full-chip erase that no program follows writes the table back into
// the reserved area (block 7 of blocks 7..7 here), with the bad block.
TEST_F(NpflTest, FullChipEraseWithoutProgramKeepsTheTable)
{
    load("cable USB-Fennick USB-0\ndevice ORB140\nhub\nnode npfl rba=7 bad=2\n");
    element(PGM_OP_ERASE, std::vector<uint8_t>(4 * k_block, 0xFF));
    cfg_set_value("PGME_NPFL_FULL_CHIP_ERASE", "on");
    PGME_NPFL_ALGORITHM& npfl = algorithm();
    ASSERT_TRUE(npfl.init(PGME_ALL_DEVICES)) << m_messages.dump();
    EXPECT_TRUE(npfl.erase_nand(PGME_ALL_DEVICES, false)) << m_messages.dump();
    cfg_remove_value("PGME_NPFL_FULL_CHIP_ERASE");
    bool found = false;
    for (uint32_t b = 56; b < 64 && !found; ++b) {
        const std::vector<uint8_t> t = page(b, 0);
        found = t.size() >= 6 && t[0] == 0xA1 && t[3] == 1 && t[5] == 2;
    }
    EXPECT_TRUE(found);
}

// A 16-bit bus: a read scan captures one word; read_words_to_devices keeps
// it low byte first (image data), read_words high byte first (table words).
TEST_F(NpflTest, WordOrderOfTheTwoReads)
{
    struct CASE {
        const char* node;
        std::vector<uint8_t> to_devices, words;  // two scans of a page starting 34 12 78 56
    };
    const CASE cases[] = {
        {"node npfl rba=7", {0x34, 0x12}, {0x34, 0x12}},
        {"node npfl nand=0x46 rba=7", {0x34, 0x12, 0x78, 0x56}, {0x12, 0x34, 0x56, 0x78}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.node);
        if (m_algorithm) m_algorithm->end(PGME_ALL_DEVICES);
        m_algorithm.reset();
        m_elements.clear(), m_chain.clear();
        load(std::string("cable USB-Fennick USB-0\ndevice ORB140\nhub\n") + c.node + "\n");
        element(PGM_OP_VERIFY, sample(1024));
        PGME_NPFL_ALGORITHM& npfl = algorithm();
        ASSERT_TRUE(npfl.init(PGME_ALL_DEVICES)) << m_messages.dump();
        EXPECT_EQ(npfl.bus_width(), c.to_devices.size() == 4 ? 16u : 8u);
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(pji_sim_nand_page(0, &bytes));
        bytes[0] = 0x34, bytes[1] = 0x12, bytes[2] = 0x78, bytes[3] = 0x56;
        ASSERT_TRUE(pji_sim_nand_set_page(0, bytes));
        for (bool high_first : {false, true}) {
            uint32_t status = 0;
            std::vector<uint8_t> out(c.to_devices.size(), 0);
            npfl.set_page_address(0, 0, 0);
            ASSERT_TRUE(npfl.start_page_read(false, false, false) && npfl.read_status_wait(status) &&
                        npfl.write_command(0x00));
            ASSERT_TRUE(high_first ? npfl.read_words(2, out.data()) : npfl.read_words_to_devices(2, out.data()));
            EXPECT_EQ(out, high_first ? c.words : c.to_devices);
        }
    }
}

// A 16-bit small-page part (256 + 8 words a page, block 1 marked bad): the
// image goes on one bus word per two bytes, the table is one word a field
// (0xA101 stored low byte first), the good mark reads 0xFFFF, and verify,
// blank-check and examine read the words back, with and without the
// header read.
TEST_F(NpflTest, SixteenBitRoundTrip)
{
    load("cable USB-Fennick USB-0\ndevice ORB140\nhub\nnode npfl nand=0x46 rba=7 bad=1\n");
    const std::vector<uint8_t> data = sample(k_block + 1024);
    PGM_CHAIN_ELEMENT* e = element(k_all_ops, data);
    PGME_NPFL_ALGORITHM& npfl = algorithm();
    ASSERT_TRUE(npfl.init(PGME_ALL_DEVICES)) << m_messages.dump();
    EXPECT_EQ(npfl.bus_width(), 16u);
    EXPECT_EQ(npfl.page_main(), 256u);
    EXPECT_EQ(npfl.page_bytes(), 512u);
    EXPECT_EQ(npfl.block_bytes(), k_block);
    EXPECT_EQ(npfl.first_rba_block(), 56u);
    EXPECT_FALSE(npfl.is_good_block(1));
    EXPECT_TRUE(npfl.is_good_block(0));
    ASSERT_TRUE(npfl.erase_nand(PGME_ALL_DEVICES, true)) << m_messages.dump();
    EXPECT_EQ(npfl.bad_blocks(), std::vector<uint32_t>{1});
    EXPECT_EQ(npfl.replacements(), std::vector<uint32_t>{56});
    ASSERT_TRUE(npfl.program(PGME_ALL_DEVICES)) << m_messages.dump();
    // Page 1 of block 0 holds image bytes 512..1023 in order.
    const std::vector<uint8_t> p = page(0, 1);
    EXPECT_TRUE(std::equal(data.begin() + 512, data.begin() + 1024, p.begin()));
    EXPECT_EQ(page(56, 1)[511], 0x5A);  // the last byte, in block 1's replacement
    const std::vector<uint8_t> t = page(63, 0);
    EXPECT_EQ(std::vector<uint8_t>(t.begin(), t.begin() + 8), (std::vector<uint8_t>{0x01, 0xA1, 1, 0, 1, 0, 56, 0}));
    EXPECT_EQ(t[8] & t[511], 0xFF);
    for (const char* header_read : {"on", "off"}) {
        SCOPED_TRACE(header_read);
        cfg_set_value("PGME_NPFL_DISABLE_VERIFY_WITH_HEADER", header_read);
        m_algorithm->end(PGME_ALL_DEVICES);
        PGME_NPFL_ALGORITHM& again = algorithm();
        ASSERT_TRUE(again.init(PGME_ALL_DEVICES));
        e->set_child_operation_mask(k_all_ops, 0);
        EXPECT_TRUE(again.verify(PGME_ALL_DEVICES)) << m_messages.dump();
        std::memset(e->get_bitfield()->get_sec_base_address(0), 0, data.size());
        ASSERT_TRUE(again.exam(PGME_ALL_DEVICES));
        EXPECT_EQ(std::memcmp(image(), data.data(), data.size()), 0);
        e->set_child_operation_mask(k_all_ops, 0);
        // One changed byte, the high byte of word 300 of page 0.
        e->get_bitfield()->get_sec_base_address(0)[601] ^= 0x10;
        m_messages.clear();
        EXPECT_FALSE(again.verify(PGME_ALL_DEVICES));
        EXPECT_TRUE(has_text("Verify (address 0x00000259)")) << m_messages.dump();
        EXPECT_FALSE(again.blank_check(PGME_ALL_DEVICES));
        EXPECT_TRUE(has_text("Blank-Check (address 0x00000000)")) << m_messages.dump();
        e->get_bitfield()->get_sec_base_address(0)[601] ^= 0x10;
    }
}

// Host ECC has no spare layout for a 16-bit small-page part: refused.
TEST_F(NpflTest, HostEccOnASixteenBitSmallPagePartIsRefused)
{
    cfg_set_user_ini_int_value(static_cast<CFG_USER_INI_ENUMS>(83), 1);
    load("cable USB-Fennick USB-0\ndevice ORB140\nhub\nnode npfl nand=0x46 rba=7\n");
    element(PGM_OP_PROGRAM, sample(1024));
    EXPECT_FALSE(algorithm().init(PGME_ALL_DEVICES));
    EXPECT_TRUE(has_text("Host ECC is not available for a small-page NAND flash of 16-bit bus words"))
        << m_messages.dump();
}

// A grant that comes after three reads of the information word is awaited
// in 500 ms steps of the engine clock.
TEST_F(NpflTest, DelayedGrantIsAwaited)
{
    load("cable USB-Fennick USB-0\ndevice ORB140\nhub\nnode npfl rba=7 grant_after=3\n");
    element(PGM_OP_PROGRAM, sample(1024));
    ASSERT_TRUE(algorithm().init(PGME_ALL_DEVICES)) << m_messages.dump();
    const uint64_t waited_ms = m_engine_clock->slept_and_read_us() / 1000;
    EXPECT_GE(waited_ms, 1500u);
    EXPECT_LT(waited_ms, 2000u);
}

// A block that wears out on its second erase: the second erase run gives it
// a replacement from the reserved area (developed during operation), and
// the data of the next program goes there.
TEST_F(NpflTest, BlockWornOutDuringOperationIsReplaced)
{
    load("cable USB-Fennick USB-0\ndevice ORB140\nhub\nnode npfl rba=7 worn=1:2\n");
    const std::vector<uint8_t> data = sample(k_block + 1024);
    element(PGM_OP_ERASE | PGM_OP_PROGRAM, data);
    PGME_NPFL_ALGORITHM& npfl = algorithm();
    ASSERT_TRUE(npfl.init(PGME_ALL_DEVICES)) << m_messages.dump();
    ASSERT_TRUE(npfl.erase_nand(PGME_ALL_DEVICES, false)) << m_messages.dump();
    EXPECT_EQ(pji_sim_nand_erase_count(1), 1u);
    ASSERT_TRUE(npfl.erase_nand(PGME_ALL_DEVICES, true)) << m_messages.dump();
    EXPECT_EQ(npfl.bad_blocks(), std::vector<uint32_t>{1});
    EXPECT_EQ(npfl.replacements(), std::vector<uint32_t>{56});
    ASSERT_TRUE(npfl.program(PGME_ALL_DEVICES)) << m_messages.dump();
    EXPECT_EQ(page(56, 1)[511], 0x5A);  // the last byte, in block 1's replacement
}

// A large-page part with on-chip ECC whose program status recommends a
// rewrite: the run says so and goes on.
TEST_F(NpflTest, RewriteRecommendationIsReported)
{
    cfg_set_user_ini_int_value(static_cast<CFG_USER_INI_ENUMS>(83), 1);
    load("cable USB-Fennick USB-0\ndevice ORB140\nhub\nnode npfl nand=0xA1 rba=8 rewrite\n");
    element(PGM_OP_PROGRAM, sample(2048), "CFI_1GB");
    PGME_NPFL_ALGORITHM& npfl = algorithm();
    ASSERT_TRUE(npfl.init(PGME_ALL_DEVICES)) << m_messages.dump();
    uint32_t status = 0;
    ASSERT_TRUE(npfl.write_command(0xFF));
    EXPECT_TRUE(npfl.erase_block(0));
    EXPECT_FALSE(has_text("Device recommends to rewrite"));
    std::vector<uint8_t> bytes(2048, 0x12);
    npfl.set_page_address(0, 0, 0);
    ASSERT_TRUE(npfl.write_command(0x80) && npfl.write_address_cycles(4));
    ASSERT_TRUE(npfl.write_command(0x10));
    EXPECT_TRUE(npfl.read_nand_status(status, true));
    EXPECT_NE(status & 0x08, 0u);
    EXPECT_TRUE(has_text("Device recommends to rewrite")) << m_messages.dump();
}

}  // namespace
