// The design-security key storage of the simulated key-family FPGAs: the
// status word of every variant for what a device holds, read through its
// status register; the instruction effects (keys, locks, tamper fuse); what
// the state folder keeps across chains; the key chain of data/sim.
#include "jtag_sim.h"
#include "jtag_sim_flash.h"
#include "jtag_sim_keys.h"
#include "jtag_sim_sram.h"
#include "prog_devices_flash.h"

#include "pgm_test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The key instructions of these devices (device information).
enum : std::uint32_t {
    STATUS = 0x013,
    VOLATILE_KEY = 0x1AD,
    FUSE_KEY = 0x310,
    VOLATILE_LOCK = 0x0E6,
    FUSE_LOCK = 0x0E5,
    TAMPER = 0x356,
    // BRM38's own codes: its 0x013 is the secure fuse read of its HPS block.
    BRM38_STATUS = 0x0E5,
    BRM38_VOLATILE_KEY = 0x01B,
    BRM38_FUSE_KEY = 0x1AD,
    // BRM38's key programming: entry, key mode, preparation of the fuse key,
    // tamper-protection enable; BYPASS ends it.
    BRM38_ENTRY = 0x010,
    BRM38_KEY_MODE = 0x2B0,
    BRM38_PREPARE = 0x2D4,
    BRM38_TAMPER_ENABLE = 0x355,
    BRM38_BYPASS = 0x3FF
};

class KeyStorage : public ::testing::Test {
protected:
    void SetUp() override { pji_sim_reset(); }
    void TearDown() override
    {
        close();
        pji_sim_reset();
    }
    void close()
    {
        if (m_open) pji_close_device(m_open);
        m_open = nullptr;
    }
    // A chain of the one device, its storage emptied unless keep.
    void load(const std::string& device, bool keep = false)
    {
        close();
        std::string error;
        ASSERT_TRUE(pji_sim_load_chain_text("cable USB-Fennick USB-0\ndevice " + device + "\n", "test", &error))
            << error;
        PJI_HARDWARE hw{};
        ASSERT_EQ(pji_find_hardware(1u, &hw, 0), PJI_NO_ERROR);
        std::vector<PJI_CLAIM> claims;
        m_status = device == "BRM38" ? BRM38_STATUS : STATUS;
        for (std::uint32_t c : {STATUS, VOLATILE_KEY, FUSE_KEY, VOLATILE_LOCK, FUSE_LOCK, TAMPER, BRM38_STATUS,
                                BRM38_VOLATILE_KEY, BRM38_ENTRY, BRM38_KEY_MODE, BRM38_PREPARE, BRM38_TAMPER_ENABLE})
            claims.push_back({0, c});
        ASSERT_EQ(pji_open_device(hw.chain, 0, &m_open, claims.data(), std::uint32_t(claims.size()), "test"),
                  PJI_NO_ERROR);
        ASSERT_EQ(pji_lock(m_open, 10000, 1), PJI_NO_ERROR);
        ASSERT_EQ(pji_sim_key_storage(hw.chain, 0, &m_keys), PJI_NO_ERROR);
        if (keep) return;
        m_keys->holds = {};
        m_keys->volatile_key.clear();
        m_keys->fuse_key.clear();
    }
    void ir(std::uint32_t code) { ASSERT_EQ(pji_access_ir(m_open, code, nullptr, 0), PJI_NO_ERROR); }
    std::uint32_t status(std::uint32_t bits)
    {
        ir(m_status);
        std::uint8_t data[4] = {};
        EXPECT_EQ(pji_access_dr(m_open, bits, 0, 0, 0, nullptr, 0, bits, data), PJI_NO_ERROR);
        return std::uint32_t(data[0]) | data[1] << 8 | data[2] << 16 | std::uint32_t(data[3]) << 24;
    }
    void shift_key(std::uint32_t code, std::uint8_t seed)
    {
        ir(code);
        std::vector<std::uint8_t> key(32);
        for (std::size_t i = 0; i < key.size(); ++i) key[i] = std::uint8_t(seed + 29 * i);
        ASSERT_EQ(pji_access_dr(m_open, 256, 0, 0, 256, key.data(), 0, 0, nullptr), PJI_NO_ERROR);
    }

    PJI_OPEN* m_open = nullptr;
    PJI_SIM_KEY_STORAGE* m_keys = nullptr;
    std::uint32_t m_status = STATUS;
};

// The status word of each variant (one device per variant) for each state
// it can be in, read through the status register of its variant's width.
TEST_F(KeyStorage, StatusOfEveryStateOfEveryVariant)
{
    using HOLDS = PJI_SIM_KEY_STORAGE::HOLDS;
    const HOLDS none, vkey{true}, vlocked{true, true}, fkey{false, false, true}, flocked{false, false, true, true},
        tamper{false, false, true, false, true}, both{true, true, true}, both_locked{true, true, true, true};
    // A fuse key over a volatile one reads as the fuse key alone (the state
    // tables have no word for both).
    const struct {
        const char* device;
        std::uint32_t variant, bits;
        // none, volatile key, locked volatile key, fuse key, locked fuse key, tamper fuse, both keys, both locked
        std::uint32_t words[8];
    } cases[] = {
        {"MRV14", 1, 4, {0, 0x1, 0x1, 0xA, 0xE, 0xA, 0xA, 0xE}},
        {"HLW118", 2, 6, {0, 0x1, 0x11, 0xA, 0xE, 0xA, 0xA, 0xE}},
        {"SKL94", 3, 4, {0, 0x1, 0x1, 0, 0, 0, 0x1, 0x1}},
        {"OLV74", 4, 9, {0, 0x1, 0x11, 0xA, 0xE, 0xA, 0xA, 0xE}},
        {"KVV86", 4, 9, {0, 0x1, 0x11, 0xA, 0xE, 0xA, 0xA, 0xE}},
        {"BRM38", 5, 21, {0, 0x1, 0x1, 0xA, 0xA, 0x1A, 0xA, 0xA}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        load(c.device);
        EXPECT_EQ(m_keys->variant(), c.variant);
        const HOLDS* states[] = {&none, &vkey, &vlocked, &fkey, &flocked, &tamper, &both, &both_locked};
        for (std::size_t s = 0; s < 8; ++s) {
            m_keys->holds = *states[s];
            EXPECT_EQ(m_keys->status(), c.words[s]) << s;
            EXPECT_EQ(status(c.bits), c.words[s]) << s;
        }
        m_keys->holds = {};
        m_keys->scripted = 0x80;  // a disabled device
        EXPECT_EQ(status(c.bits), c.bits > 7 ? 0x80u : 0u);
    }
}

// Keys arrive through their registers (a shift of zeros leaves nothing);
// a lock instruction locks a key the device holds where the variant has
// that lock; the tamper instruction blows the fuse.
TEST_F(KeyStorage, InstructionEffects)
{
    load("HLW118");
    ir(VOLATILE_LOCK);
    EXPECT_FALSE(m_keys->holds.volatile_lock);  // no key to lock
    ir(VOLATILE_KEY);
    std::vector<std::uint8_t> zeros(32);
    ASSERT_EQ(pji_access_dr(m_open, 256, 0, 0, 256, zeros.data(), 0, 0, nullptr), PJI_NO_ERROR);
    EXPECT_TRUE(m_keys->volatile_key.empty());
    shift_key(VOLATILE_KEY, 3);
    ASSERT_EQ(m_keys->volatile_key.size(), 4u);
    EXPECT_EQ(m_keys->volatile_key[0] & 0xFF, 3u);
    ir(VOLATILE_LOCK);
    EXPECT_EQ(status(6), 0x11u);
    shift_key(FUSE_KEY, 7);
    ir(FUSE_LOCK);
    EXPECT_EQ(status(6), 0xEu);  // the fuse key hides the locked volatile one

    load("MRV14");  // variant 1: no volatile lock
    shift_key(VOLATILE_KEY, 1);
    ir(VOLATILE_LOCK);
    EXPECT_FALSE(m_keys->holds.volatile_lock);
    m_keys->keeps = false;  // a key that never arrives
    shift_key(FUSE_KEY, 9);
    EXPECT_TRUE(m_keys->fuse_key.empty());

    load("BRM38");
    ir(BRM38_TAMPER_ENABLE);
    ir(TAMPER);
    EXPECT_TRUE(m_keys->holds.tamper);
    EXPECT_EQ(status(21), 0x10u);
}

// BRM38 takes a key only in key programming, entered by its own codes: key
// mode, then entry (and the preparation for the fuse key); the tamper fuse
// only after its enable instruction. Other codes, another order or a BYPASS
// in between leave the storage as it was.
TEST_F(KeyStorage, Brm38TakesKeysOnlyInKeyProgramming)
{
    const struct {
        std::vector<std::uint32_t> before;  // the instructions loaded before the scan or fuse load
        std::uint32_t target;               // key register, or TAMPER
        bool taken;
    } rows[] = {
        {{}, BRM38_VOLATILE_KEY, false},
        {{BRM38_KEY_MODE, BRM38_ENTRY}, BRM38_VOLATILE_KEY, true},
        {{BRM38_ENTRY, BRM38_KEY_MODE}, BRM38_VOLATILE_KEY, false},
        {{BRM38_KEY_MODE, BRM38_ENTRY, BRM38_BYPASS}, BRM38_VOLATILE_KEY, false},
        {{0x029, 0x001}, BRM38_VOLATILE_KEY, false},  // another family's key mode and entry
        {{BRM38_KEY_MODE, BRM38_ENTRY}, BRM38_FUSE_KEY, false},
        {{BRM38_KEY_MODE, BRM38_ENTRY, BRM38_PREPARE}, BRM38_FUSE_KEY, true},
        {{BRM38_KEY_MODE, BRM38_PREPARE, BRM38_ENTRY}, BRM38_FUSE_KEY, false},
        {{0x029, 0x001, 0x324}, BRM38_FUSE_KEY, false},
        {{}, TAMPER, false},
        {{BRM38_TAMPER_ENABLE}, TAMPER, true},
        {{BRM38_TAMPER_ENABLE, BRM38_BYPASS}, TAMPER, false},
    };
    for (std::size_t r = 0; r < std::size(rows); ++r) {
        SCOPED_TRACE(r);
        load("BRM38");
        for (const std::uint32_t code : rows[r].before) ir(code);
        if (rows[r].target == TAMPER) {
            ir(TAMPER);
            EXPECT_EQ(m_keys->holds.tamper, rows[r].taken);
            continue;
        }
        shift_key(rows[r].target, 3);
        const bool fuse = rows[r].target == BRM38_FUSE_KEY;
        EXPECT_EQ(fuse ? m_keys->holds.fuse_key : m_keys->holds.volatile_key, rows[r].taken);
        EXPECT_EQ((fuse ? m_keys->fuse_key : m_keys->volatile_key).empty(), !rows[r].taken);
        EXPECT_EQ(status(21), rows[r].taken ? (fuse ? 0xAu : 0x1u) : 0u);
    }
}

// OLMENV's device information gives its status a leading bit after a lock:
// the first status read after a lock instruction has one more bit, the
// leading bit (0 unless scripted) in front of the status; the reads before
// the lock and after that one keep the variant's width. A device without
// it (HLW118) reads its status alike before and after the lock.
TEST_F(KeyStorage, LeadingStatusBitAfterALock)
{
    const struct {
        const char* device;
        std::uint32_t bits, key, lock;
        bool leading;                         // the leading bit scripted to read 1
        std::uint32_t before;                 // the status with the key
        std::uint32_t lock_bits, after_lock;  // the first read after the lock: its width and word
        std::uint32_t after;                  // the status read after that
    } rows[] = {
        {"OLV74", 9, FUSE_KEY, FUSE_LOCK, false, 0xA, 10, 0xE << 1, 0xE},
        {"OLV74", 9, VOLATILE_KEY, VOLATILE_LOCK, false, 0x1, 10, 0x11 << 1, 0x11},
        {"OLV74", 9, FUSE_KEY, FUSE_LOCK, true, 0xA, 10, 0xE << 1 | 1, 0xE},
        {"HLW118", 6, FUSE_KEY, FUSE_LOCK, false, 0xA, 6, 0xE, 0xE},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.device) + " " + std::to_string(r.lock) + (r.leading ? " leading 1" : ""));
        load(r.device);
        m_keys->leading = r.leading;
        shift_key(r.key, 3);
        EXPECT_EQ(status(r.bits), r.before);
        ir(r.lock);
        EXPECT_EQ(status(r.lock_bits), r.after_lock);
        EXPECT_EQ(status(r.bits), r.after);
    }
}

// The fuses, the battery-backed key, the locks and the tamper fuse are kept
// in the state folder: the next chain finds them.
TEST_F(KeyStorage, StateFolderKeepsTheKeys)
{
    load("OLV74");
    shift_key(VOLATILE_KEY, 5);
    shift_key(FUSE_KEY, 11);
    ir(FUSE_LOCK);
    const std::vector<std::uint64_t> volatile_key = m_keys->volatile_key, fuse_key = m_keys->fuse_key;
    load("OLV74", true);
    EXPECT_EQ(m_keys->volatile_key, volatile_key);
    EXPECT_EQ(m_keys->fuse_key, fuse_key);
    EXPECT_TRUE(m_keys->holds.fuse_lock);
    EXPECT_EQ(status(9), 0xEu);
    load("OLV74");  // emptied again for the tests that follow
}

// The call log keeps no key: the data of a scan that passes key bits reads
// "masked", in the volatile and the fuse key register alike, while other
// scans keep their data.
TEST_F(KeyStorage, CallLogMasksKeyScans)
{
    load("HLW118");
    pji_sim_enable_call_log(true);
    for (const std::uint32_t key_register : {VOLATILE_KEY, FUSE_KEY}) {
        SCOPED_TRACE(key_register);
        pji_sim_clear_call_log();
        shift_key(key_register, 0xA5);
        ir(STATUS);
        const std::uint8_t status_data[1] = {0x3C};
        ASSERT_EQ(pji_access_dr(m_open, 6, 0, 0, 6, status_data, 0, 0, nullptr), PJI_NO_ERROR);
        const std::vector<std::string> log = pji_sim_call_log();
        ASSERT_EQ(log.size(), 4u);
        EXPECT_NE(log[1].find("pji_access_dr("), std::string::npos) << log[1];
        EXPECT_NE(log[1].find(", masked, "), std::string::npos) << log[1];
        EXPECT_EQ(log[1].find("A5C2"), std::string::npos) << log[1];  // the key's first bytes
        EXPECT_NE(log[3].find(", 3C, "), std::string::npos) << log[3];
    }
    EXPECT_FALSE(m_keys->volatile_key.empty() || m_keys->fuse_key.empty());
    pji_sim_enable_call_log(false);
}

// The key chain: one FPGA per key sequence variant that the device list
// offers, each with its key storage.
TEST_F(KeyStorage, KeyChainHasOneDevicePerVariant)
{
    std::ifstream in(std::string(PGM_SOURCE_DATA_DIR) + "/sim/keys.chain");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string error;
    ASSERT_TRUE(pji_sim_load_chain_text(text, "keys", &error)) << error;
    PJI_HARDWARE hw{};
    ASSERT_EQ(pji_find_hardware(1u, &hw, 0), PJI_NO_ERROR);
    std::vector<std::uint32_t> variants;
    for (std::uint32_t position = 0;; ++position) {
        PJI_SIM_KEY_STORAGE* keys = nullptr;
        if (pji_sim_key_storage(hw.chain, position, &keys) != PJI_NO_ERROR) break;
        variants.push_back(keys->variant());
    }
    EXPECT_EQ(variants, (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 0}));
}

// An SRAM FPGA with key storage reloads an encrypted stream from its flash
// only while it holds a key; a plain stream needs none.
TEST(KeyStorageConfiguration, EncryptedStreamNeedsAKey)
{
    const PGMDEV_FLASH_RECORD* record = PGMDEV_FLASH_MANAGER::find_by_name("KRDQ64");
    ASSERT_NE(record, nullptr);
    struct Case {
        const char* what;
        bool encrypted, volatile_key, fuse_key, conf_done;
    };
    const Case cases[] = {
        {"plain, no key", false, false, false, true},
        {"encrypted, no key", true, false, false, false},
        {"encrypted, volatile key", true, true, false, true},
        {"encrypted, fuse key", true, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The option frame as the flash holds it (bytes bit-reversed): the
        // preamble 0x6A 0xFF, then the encryption bit in byte 6 (0: encrypted).
        const std::uint8_t encryption = c.encrypted ? 0xAB : 0xAF;
        const std::uint8_t frame[] = {0x56, 0xFF, 0x4B, 0x0E, 0x88, 0x0F, encryption, 0xAF};
        SIM_SERIAL_FLASH flash(*record);
        for (std::size_t i = 0; i < sizeof frame; ++i) flash.poke(i, frame[i]);
        SIM_KEY_DESCRIPTION k;
        k.present = true;
        SIM_KEY_STORAGE keys(k, std::string());
        keys.holds.volatile_key = c.volatile_key;
        keys.holds.fuse_key = c.fuse_key;
        SIM_SRAM_DESCRIPTION d;
        d.present = true;
        d.config_instruction = 2;
        SIM_SRAM_FPGA fpga(d);
        fpga.set_flash(&flash);
        fpga.set_keys(&keys);
        fpga.instruction_loaded(SIM_SRAM_RECONFIG_INSTRUCTION);
        EXPECT_EQ(fpga.conf_done(), c.conf_done);
        ASSERT_FALSE(fpga.log().empty());
        EXPECT_EQ(fpga.log().back(), c.conf_done ? "reload from flash: CONF_DONE high"
                                                 : "reload from flash: encrypted, no key held: CONF_DONE low");
    }
}

}  // namespace
