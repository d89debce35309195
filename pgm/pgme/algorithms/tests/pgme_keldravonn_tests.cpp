// The flash-based FPGA algorithm through engage, against the simulated
// internal flash of a KLDC22 (instruction codes from the device): program
// with verify leaves the image and the done words, verify and blank check
// fail on the changed or written device, erase clears it, a wrong IDCODE and
// a failing DSM status are refused. Examine gives the flash back as an image
// with its ICB rebuilt from the backup copy and its flash map; key mode
// writes the key backup and ICB words of a key image.
#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <string>

#include "pgm_test_support.h"
#include "pgme_keldravonn_algorithm.h"
#include "pgme_test_fixture.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_pofio_export.h"

using PGME_TEST::EngineTest;

namespace {

// What a test sets of and reads from the simulated device's internal flash
// (the chain's flash-based FPGA model): its words (absent: erased), the
// factory ID, bits every read gives inverted, the DSM status; and, after a
// run, programming mode and the DSM clears and sector erases so far. The
// words carry over when the test builds its chain again.
struct FLASH_MODEL {
    std::map<uint32_t, uint32_t> words;
    uint32_t feature = 0x1E000000u, read_flip = 0;
    bool isp = false, dsm_ok = true;
    int clears = 0, sector_erases = 0;
    PJI_SIM_INTERNAL_FLASH* flash = nullptr;
    unsigned seen_clears = 0, seen_erases = 0;

    void attach(PJI_SIM_INTERNAL_FLASH* f)
    {
        flash = f;
        seen_clears = f ? f->clears() : 0;
        seen_erases = f ? f->sector_erases() : 0;
    }
    void push()
    {
        if (!flash) return;
        for (const auto& [address, value] : flash->programmed_words()) flash->set_word(address, 0xFFFFFFFFu);
        for (const auto& [address, value] : words) flash->set_word(address, value);
        flash->set_factory_id(feature);
        flash->set_read_flip(read_flip);
        flash->set_dsm_fails(!dsm_ok);
    }
    void pull()
    {
        if (!flash) return;
        words = flash->programmed_words();
        isp = flash->in_programming_mode();
        clears += int(flash->clears() - seen_clears);
        sector_erases += int(flash->sector_erases() - seen_erases);
        seen_clears = flash->clears();
        seen_erases = flash->sector_erases();
    }
};

constexpr uint32_t k_bits = 65536;  // the KLDC22 image: blocks up to byte 0x2000

class KeldravonnTest : public EngineTest {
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
    // KLDC22 (or name) at position 0 with the operations, OLV74 (or with
    // two, a second one) behind it; options go to the first device line.
    void chain(uint32_t ops, bool two = false, const std::string& name = "KLDC22", const std::string& options = "")
    {
        m_chain.clear();
        m_elements.clear();
        PJI_CHAIN* id = load("cable USB-Fennick USB-0\ndevice " + name + " " + options +
                             (two ? "\ndevice " + name : "\ndevice OLV74") + "\n");
        for (unsigned d = 0; d < (two ? 2u : 1u); ++d) {
            PGM_CHAIN_ELEMENT* e = add(name, ops);
            e->set_path(FIO_PATH("kldc22.pof"));
            e->create_pcf_tree(true);
            e->set_bitfield(new PGMIO_BITFIELD("test", k_bits, true));
            uint8_t* image = e->get_bitfield()->get_base_address();
            for (uint32_t i = 0; i < k_bits / 8; ++i) image[i] = uint8_t(i * 13 + 3);
            for (uint32_t i = 0; i < 12; ++i) image[i] = 0;            // ICB selection: single image, first CFM
            for (uint32_t i = 0x2C0; i < 0x300; ++i) image[i] = 0xFF;  // erased words inside UFM0
            e->get_pcf_info()->set_obj_loaded(true);
            FLASH_MODEL& model = d == 0 ? m_model : m_second;
            PJI_SIM_INTERNAL_FLASH* flash = nullptr;
            ASSERT_EQ(pji_sim_internal_flash(id, d, &flash), PJI_NO_ERROR);
            model.attach(flash);
        }
        if (!two) {
            add("OLV74", 0);
            m_second.attach(nullptr);
        }
    }
    bool run()
    {
        m_messages.clear();
        push();
        const bool ok = m_programmer.engage(PGM_PROGRAMMING_MODE_JTAG, &m_chain, false, nullptr);
        pull();
        return ok;
    }
    void push()
    {
        m_model.push();
        m_second.push();
    }
    void pull()
    {
        m_model.pull();
        m_second.pull();
    }
    bool has_text(const std::string& text) const { return m_messages.dump().find(text) != std::string::npos; }
    // The image's words with the done and ICB-success words (words 16 and 18)
    // programmed over them; erased words absent.
    std::map<uint32_t, uint32_t> expected() const
    {
        const uint8_t* image = m_chain[0]->get_bitfield()->get_base_address();
        std::map<uint32_t, uint32_t> words;
        for (uint32_t w = 0; w < k_bits / 32; ++w) {
            uint32_t v = 0;
            for (int b = 0; b < 4; ++b) v |= uint32_t(image[4 * w + b]) << (8 * b);
            if (w == 16 || w == 18) v &= 0x6C48A50Fu;
            if (v != 0xFFFFFFFFu) words[w] = v;
        }
        return words;
    }
    std::map<uint32_t, uint32_t> programmed() const
    {
        std::map<uint32_t, uint32_t> words;
        for (auto [w, v] : m_model.words)
            if (v != 0xFFFFFFFFu) words[w] = v;
        return words;
    }

    // The device's flash holds the bytes (word w: bytes 4w..4w+3).
    static void store(FLASH_MODEL& model, const std::vector<uint8_t>& bytes)
    {
        model.words.clear();
        for (uint32_t w = 0; w < bytes.size() / 4; ++w) {
            uint32_t v = 0;
            for (int b = 0; b < 4; ++b) v |= uint32_t(bytes[4 * w + b]) << (8 * b);
            if (v != 0xFFFFFFFFu) model.words[w] = v;
        }
    }
    // The elements become key images (".ekp") carrying the key data unless
    // without_keys.
    void key_chain(bool two, bool without_keys = false)
    {
        chain(PGM_OP_PROGRAM, two);
        for (unsigned d = 0; d < (two ? 2u : 1u); ++d) {
            PGM_CHAIN_ELEMENT* e = m_chain[d];
            e->set_path(FIO_PATH("kldc22.ekp"));
            auto* image = new PGMIO_BITFIELD("test", 0);
            e->set_bitfield(image);
            if (without_keys) continue;
            auto* address = new uint8_t[3]{k_key_address[0], k_key_address[1], k_key_address[2]};
            auto* backup = new uint8_t[16];
            auto* icb = new uint8_t[128];
            for (int i = 0; i < 16; ++i) backup[i] = uint8_t(0xA0 + 7 * i + d);
            for (int i = 0; i < 128; ++i) icb[i] = uint8_t(0x35 * i + 11 * d);
            image->set_kdv_ekp_backup_address(address);
            image->set_kdv_ekp_backup_data(backup);
            image->set_kdv_ekp_icb_data(icb);
        }
    }
    // The words a key image leaves in the flash: the ICB words from word 0,
    // the backup words at the address register's value (bit i of the
    // address bytes is shifted first: register bit 22 - i).
    static std::map<uint32_t, uint32_t> key_words(const PGMIO_BITFIELD& image)
    {
        std::map<uint32_t, uint32_t> words;
        auto word = [](const uint8_t* p) { return uint32_t(p[0]) | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; };
        uint32_t at = 0;
        for (int i = 0; i < 23; ++i)
            at |= uint32_t((image.get_kdv_ekp_backup_address()[i / 8] >> (i % 8)) & 1u) << (22 - i);
        for (uint32_t w = 0; w < 32; ++w) words[w] = word(image.get_kdv_ekp_icb_data() + 4 * w);
        for (uint32_t w = 0; w < 4; ++w) words[at + w] = word(image.get_kdv_ekp_backup_data() + 4 * w);
        return words;
    }
    // Word 0x400 (byte 0x1000, in CFM0): register bit 22 - i takes bit i.
    static constexpr uint8_t k_key_address[3] = {0x00, 0x10, 0x00};

    FLASH_MODEL m_model, m_second;
    std::shared_ptr<PJI_SIM_MANUAL_CLOCK> m_clock = std::make_shared<PJI_SIM_MANUAL_CLOCK>();
};

// Program with verify: the DSM clear, every block, the ICB and both done
// words; programming mode left. A verify run passes; a changed bit fails it.
TEST_F(KeldravonnTest, ProgramVerifyAndAFailingVerify)
{
    PGM_TEST::SettingOverride normal("PGM_TEV10_POF_SPEEDMODE", "off");
    chain(PGM_OP_PROGRAM | PGM_OP_VERIFY);
    ASSERT_TRUE(run()) << m_messages.dump();
    EXPECT_FALSE(m_model.isp);
    EXPECT_EQ(m_model.clears, 1);
    EXPECT_EQ(programmed(), expected());
    EXPECT_TRUE(m_messages.has_id(209017));  // the IDCODE shown

    chain(PGM_OP_VERIFY);
    EXPECT_TRUE(run()) << m_messages.dump();
    m_model.words[0x80 / 4 + 70] ^= 0x00010000u;  // one bit of UFM1
    EXPECT_FALSE(run());
    EXPECT_TRUE(has_text("Verify failure on device number 1")) << m_messages.dump();
    EXPECT_FALSE(m_model.isp);
    EXPECT_EQ(m_model.clears, 1);
}

// Two devices, the second's DSM status stays clear: it is dropped with the
// secure-mode warning, the first is programmed, verified and marked done,
// and then the run fails naming the dropped device.
TEST_F(KeldravonnTest, ADeviceFailingTheDsmStatusIsDropped)
{
    PGM_TEST::SettingOverride normal("PGM_TEV10_POF_SPEEDMODE", "off");
    chain(PGM_OP_PROGRAM | PGM_OP_VERIFY, true);
    m_second.dsm_ok = false;
    EXPECT_FALSE(run());
    EXPECT_TRUE(has_text("Operation failed on device 2. If JTAG secure mode is enabled")) << m_messages.dump();
    EXPECT_TRUE(has_text("device 2 was left out of the run")) << m_messages.dump();
    EXPECT_EQ(programmed(), expected());
    EXPECT_TRUE(m_second.words.empty());
    EXPECT_FALSE(m_model.isp);
    EXPECT_FALSE(m_second.isp);
}

// Blank check passes on the new device and fails once it holds data; an
// erase run clears it with the DSM clear (no sector erases).
TEST_F(KeldravonnTest, BlankCheckAndErase)
{
    chain(PGM_OP_BLANK_CHECK);
    EXPECT_TRUE(run()) << m_messages.dump();
    m_model.words[0x1080 / 4 + 900] = 0x12345678u;  // inside CFM0
    EXPECT_FALSE(run());
    EXPECT_TRUE(has_text("Blank-Check failure on device number 1")) << m_messages.dump();
    chain(0x80);
    EXPECT_TRUE(run()) << m_messages.dump();
    EXPECT_EQ(m_model.clears, 1);
    EXPECT_EQ(m_model.sector_erases, 0);
    EXPECT_TRUE(m_model.words.empty());
    chain(PGM_OP_BLANK_CHECK);
    EXPECT_TRUE(run()) << m_messages.dump();
}

// Refusals: a wrong IDCODE stops before programming mode; a feature word
// outside the device's mask stops before the clear; a DSM status that stays
// clear fails the erase with the secure-mode warning and writes nothing.
TEST_F(KeldravonnTest, RefusedRuns)
{
    PGM_TEST::SettingOverride normal("PGM_TEV10_POF_SPEEDMODE", "off");
    chain(PGM_OP_PROGRAM, false, "KLDC22", "idcode_change=2:0x072031BB");
    EXPECT_FALSE(run());
    EXPECT_TRUE(m_messages.has_id(209015)) << m_messages.dump();
    EXPECT_TRUE(has_text("Can't configure device. Expected JTAG ID code 0x")) << m_messages.dump();
    EXPECT_EQ(m_model.clears, 0);

    chain(PGM_OP_PROGRAM);
    m_model.feature ^= 0x02000000u;
    EXPECT_FALSE(run());
    EXPECT_EQ(m_model.clears, 0);
    EXPECT_FALSE(m_model.isp);

    chain(PGM_OP_PROGRAM);
    m_model.feature ^= 0x02000000u;
    m_model.dsm_ok = false;
    EXPECT_FALSE(run());
    EXPECT_TRUE(m_messages.has_id(22050)) << m_messages.dump();
    EXPECT_EQ(m_model.clears, 1);
    EXPECT_TRUE(m_model.words.empty());
    EXPECT_FALSE(m_model.isp);

    // A read instruction that the device does not define (KLDF26's record
    // without its margin reads, for this run) fails the step with a message
    // instead of scanning bypass.
    chain(PGM_OP_VERIFY, false, "KLDF26");
    const PGM_TEST::UndefinedInstruction no_margin_read(m_chain[0]->get_device(), 13);
    ASSERT_TRUE(no_margin_read.active());
    m_messages.clear();
    push();
    PGME_KELDRAVONN_ALGORITHM alg(&m_programmer, &m_chain, m_programmer.get_chain_id(), 0, false);
    ASSERT_TRUE(alg.step(PGME_STEP::INIT, PGME_ALL_DEVICES, 0, 0, nullptr)) << m_messages.dump();
    EXPECT_EQ(alg.step(PGME_STEP::VERIFY, PGME_ALL_DEVICES, 13, 0, nullptr), 0u);
    EXPECT_TRUE(has_text("defines no JTAG instruction code")) << m_messages.dump();
    alg.step(PGME_STEP::COMPLETE_SEQUENCE, PGME_ALL_DEVICES, 0, 0, nullptr);
    pull();
    EXPECT_FALSE(m_model.isp);
}

// ---- Examine -----------------------------------------------------------------

// The 16-byte ICB backup copy: "PGMICB" in the even bytes, the 64 backup
// bits in the odd ones (least significant byte first), a reflected CRC-16
// (0xA001, start 0xFFFF) of the other 14 bytes in bytes 12 and 14.
std::array<uint8_t, 16> backup_copy(uint64_t bits)
{
    std::array<uint8_t, 16> r{};
    for (int k = 0; k < 8; ++k) r[2 * k + 1] = uint8_t(bits >> (8 * k));
    for (int k = 0; k < 6; ++k) r[2 * k] = uint8_t("PGMICB"[k]);
    uint16_t crc = 0xFFFF;
    for (int i = 0; i < 16; ++i) {
        if (i == 12 || i == 14) continue;
        crc ^= r[i];
        for (int b = 0; b < 8; ++b) crc = (crc & 1u) ? uint16_t((crc >> 1) ^ 0xA001u) : uint16_t(crc >> 1);
    }
    r[12] = uint8_t(crc), r[14] = uint8_t(crc >> 8);
    return r;
}

// The KLDC22's 128 ICB bytes rebuilt from the backup bits: its one-bit
// fields 0, 1, 2, 10, 11, 12 and the two-bit CFM_ADD 8..9 take the backup
// bit of the same number; the key and its pattern field keep their ones.
// ICB bit k sits at image bit 32 (k / 32) + 31 - k % 32.
std::vector<uint8_t> icb_bytes(uint64_t bits)
{
    std::vector<uint8_t> icb(128, 0xFF);
    for (uint32_t k : {0u, 1u, 2u, 8u, 9u, 10u, 11u, 12u}) {
        const uint32_t at = 31 - k;  // all in the first word
        if (!((bits >> k) & 1u)) icb[at / 8] &= uint8_t(~(1u << (at % 8)));
    }
    return icb;
}

constexpr uint32_t k_cfm0 = 0x1080, k_cfm2 = 0x480;  // start bytes of blocks 5 and 3

// Program, then examine: the new image holds the programmed
// blocks, the ICB rebuilt from the copy at the start of CFM0 (the copy in
// CFM2 is not taken: the highest block wins) and the flash map of a
// single image in CFM0 (CFM_ADD 1) with the user flash in UFM1..CFM1.
TEST_F(KeldravonnTest, ProgramThenExamineGivesTheImageBack)
{
    PGM_TEST::SettingOverride normal("PGM_TEV10_POF_SPEEDMODE", "off");
    const uint64_t bits = (1u << 1) | (1u << 8) | (1u << 11);
    ASSERT_TRUE(PGM_CHAIN_ELEMENT::check_icb_backup_integrity(backup_copy(bits).data()));
    chain(PGM_OP_PROGRAM);
    uint8_t* image = m_chain[0]->get_bitfield()->get_base_address();
    const auto copy = backup_copy(bits), decoy = backup_copy(uint64_t(1) << 9);
    std::copy(copy.begin(), copy.end(), image + k_cfm0);
    std::copy(decoy.begin(), decoy.end(), image + k_cfm2);
    const std::vector<uint8_t> programmed(image, image + k_bits / 8);
    ASSERT_TRUE(run()) << m_messages.dump();

    chain(PGM_OP_EXAMINE);
    ASSERT_TRUE(run()) << m_messages.dump();
    EXPECT_TRUE(has_text("Examining devices")) << m_messages.dump();
    EXPECT_FALSE(m_model.isp);
    const PGMIO_BITFIELD* examined = m_chain[0]->get_bitfield();
    ASSERT_NE(examined, nullptr);
    ASSERT_EQ(examined->get_byte_size(), k_bits / 8);
    const uint8_t* got = examined->get_base_address();
    EXPECT_EQ(std::vector<uint8_t>(got, got + 128), icb_bytes(bits));
    EXPECT_TRUE(std::equal(got + 128, got + k_bits / 8, programmed.begin() + 128));
    EXPECT_EQ(examined->get_flash_mapping_text(),
              "bICB 00000000 00000400;mCFM0 00001080 00007C00;tUFM 00000080 00008000;");

    // The programmer writes it as a programming object file that reads back
    // to the same flash.
    PGM_TEST::TempDir dir;
    m_chain[0]->set_path(FIO_PATH(dir.file("examined.pof")));
    ASSERT_TRUE(m_chain[0]->write_pof(false, FIO_PATH(), false)) << m_messages.dump();
    PGMIO_POFIO reader(m_chain[0]->get_device(), "pof");
    PGMIO_BITFIELD* raw = nullptr;
    ASSERT_TRUE(reader.read_pof(dir.file("examined.pof"), &raw, nullptr, nullptr, nullptr)) << m_messages.dump();
    std::unique_ptr<PGMIO_BITFIELD> back(raw);
    ASSERT_EQ(back->get_byte_size(), k_bits / 8);
    EXPECT_TRUE(std::equal(got, got + k_bits / 8, back->get_base_address()));
}

// Examine of a flash written directly: the ICB and the map follow the
// backup bits (dual image whatever CFM_ADD; CFM_ADD 0: CFM1..CFM0); a blank
// device gives an erased image and the default map.
TEST_F(KeldravonnTest, ExamineRebuildsTheIcbAndTheFlashMap)
{
    const struct {
        bool copy;
        uint64_t bits;
        const char* map;
    } cases[] = {
        {true, (1u << 10) | (1u << 8) | 1u,
         "bICB 00000000 00000400;mCFM0 00001080 00007C00;mCFM1 00000480 00006000;tUFM 00000080 00002000;"},
        {true, 1u << 2, "bICB 00000000 00000400;mCFM0 00000A80 0000AC00;tUFM 00000080 00005000;"},
        {false, 0, "bICB 00000000 00000400;mCFM0 00000480 0000DC00;tUFM 00000080 00002000;"},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> flash(k_bits / 8, 0xFF);
        for (uint32_t i = 0x80; i < flash.size(); ++i) flash[i] = c.copy ? uint8_t(i * 7 + 1) : 0xFF;
        const auto copy = backup_copy(c.bits);
        if (c.copy) std::copy(copy.begin(), copy.end(), flash.begin() + k_cfm0);
        store(m_model, flash);
        chain(PGM_OP_EXAMINE);
        ASSERT_TRUE(run()) << m_messages.dump();
        const uint8_t* got = m_chain[0]->get_bitfield()->get_base_address();
        EXPECT_EQ(std::vector<uint8_t>(got, got + 128), c.copy ? icb_bytes(c.bits) : std::vector<uint8_t>(128, 0xFF));
        EXPECT_TRUE(std::equal(got + 128, got + k_bits / 8, flash.begin() + 128)) << c.map;
        EXPECT_EQ(m_chain[0]->get_bitfield()->get_flash_mapping_text(), c.map);
        EXPECT_FALSE(m_model.isp);
        // The map reads back as the configuration image(s) and the user flash.
        PGMIO_FLASH_MAPPING map;
        ASSERT_TRUE(map.parse_partition_tag_string(c.map, "KLDC22", 1, k_bits)) << c.map;
        EXPECT_EQ(map.get_n_pages(PGMIO_MAIN), c.bits & (1u << 10) ? 3u : 2u) << c.map;
    }
}

// A read that fails (a JTAG error in a word scan) fails the examine and
// leaves the element's image alone; two devices asking examine, or a device
// without configuration flash, are refused with a message before any read.
TEST_F(KeldravonnTest, ExamineFailures)
{
    chain(PGM_OP_EXAMINE);
    const PGMIO_BITFIELD* before = m_chain[0]->get_bitfield();
    m_messages.clear();
    push();
    {
        PGME_KELDRAVONN_ALGORITHM alg(&m_programmer, &m_chain, m_programmer.get_chain_id(), 0, false);
        ASSERT_TRUE(alg.step(PGME_STEP::INIT, PGME_ALL_DEVICES, 0, 0, nullptr)) << m_messages.dump();
        pji_sim_inject_fault("pji_access_dr_multiple", 10, PJI_NOT_RESPONDING);
        EXPECT_EQ(alg.step(PGME_STEP::EXAM, PGME_ALL_DEVICES, 0, 0, nullptr), PGME_ALL_DEVICES);
        pji_sim_clear_faults();
        EXPECT_EQ(alg.step(PGME_STEP::COMPLETE_SEQUENCE, PGME_ALL_DEVICES, 0, 0, nullptr), 0u);
    }
    pull();
    EXPECT_EQ(m_chain[0]->get_bitfield(), before);
    EXPECT_FALSE(m_model.isp);
    EXPECT_FALSE(m_messages.dump().empty());

    chain(PGM_OP_EXAMINE, true);
    EXPECT_FALSE(run());
    EXPECT_TRUE(has_text("examine reads one Tev 10 device per run, but 2 devices ask for it")) << m_messages.dump();
    EXPECT_FALSE(m_model.isp);
    EXPECT_FALSE(m_second.isp);

    // A device whose flash has only user flash blocks (KLDF26's record with
    // its configuration flash named as another kind, for this run) is
    // refused before the read.
    chain(PGM_OP_EXAMINE, false, "KLDF26");
    const PGM_TEST::FlashBlockKindOverride no_cfm(m_chain[0]->get_device(), 1, 5, 7);
    ASSERT_TRUE(no_cfm.active());
    m_model.feature = 0;
    EXPECT_FALSE(run());
    EXPECT_TRUE(has_text("device 1 has no configuration and user flash blocks to examine")) << m_messages.dump();
    EXPECT_FALSE(m_model.isp);
    m_model.feature = FLASH_MODEL{}.feature;
}

// ---- Key mode ------------------------------------------------------------------

std::vector<uint32_t> g_percents;  // the progress the programmer reported

// Two key images: the DSM clear, the backup words at the image's address and
// the ICB words from word 0 in each device; programming mode left. A backup
// that reads back wrong still gets the ICB words (the step follows them).
TEST_F(KeldravonnTest, KeyModeWritesTheBackupAndIcbWords)
{
    key_chain(true);
    m_model.words[5] = 0x1234u;  // cleared by the DSM clear
    ASSERT_TRUE(run()) << m_messages.dump();
    EXPECT_EQ(m_model.words, key_words(*m_chain[0]->get_bitfield()));
    EXPECT_EQ(m_second.words, key_words(*m_chain[1]->get_bitfield()));
    EXPECT_NE(m_model.words, m_second.words);
    EXPECT_EQ(m_model.clears, 1);
    EXPECT_FALSE(m_model.isp);
    EXPECT_FALSE(m_second.isp);

    key_chain(false);
    m_model.read_flip = 0x00000100u;
    m_model.words.clear();
    m_messages.clear();
    push();
    {
        PGME_KELDRAVONN_ALGORITHM alg(&m_programmer, &m_chain, m_programmer.get_chain_id(), 0, true);
        ASSERT_TRUE(alg.step(PGME_STEP::INIT, PGME_ALL_DEVICES, 0, 0, nullptr)) << m_messages.dump();
        g_percents.clear();
        m_programmer.set_progress_func([](uint32_t percent) { g_percents.push_back(percent); });
        EXPECT_EQ(alg.step(PGME_STEP::PROGRAM_EKP, PGME_ALL_DEVICES, 0, 0, nullptr), 1u) << m_messages.dump();
    }
    m_programmer.set_progress_func(nullptr);
    pull();
    // The backup stages stop at 2 of 4; the ICB words complete the step.
    EXPECT_EQ(g_percents, (std::vector<uint32_t>{0, 25, 50, 100}));
    EXPECT_EQ(m_model.words, key_words(*m_chain[0]->get_bitfield()));
    EXPECT_FALSE(m_model.isp);
}

// A device whose DSM status stays clear is dropped with the secure-mode
// warning while the other gets its key, and the run fails naming it; a key image without key data is
// refused with a message and nothing written.
TEST_F(KeldravonnTest, KeyModeRefusals)
{
    key_chain(true);
    m_second.dsm_ok = false;
    EXPECT_FALSE(run());
    EXPECT_TRUE(has_text("Operation failed on device 2. If JTAG secure mode is enabled")) << m_messages.dump();
    EXPECT_TRUE(has_text("device 2 was left out of the run")) << m_messages.dump();
    EXPECT_EQ(m_model.words, key_words(*m_chain[0]->get_bitfield()));
    EXPECT_TRUE(m_second.words.empty());
    EXPECT_FALSE(m_second.isp);

    key_chain(false, true);
    m_model.words.clear();
    m_model.clears = 0;
    EXPECT_FALSE(run());
    EXPECT_TRUE(has_text("the key programming image of device 1 carries no key data")) << m_messages.dump();
    EXPECT_TRUE(m_model.words.empty());
    EXPECT_EQ(m_model.clears, 0);
    EXPECT_FALSE(m_model.isp);
}

}  // namespace
