// Design-security key programming on the simulated chain: the key device's
// key storage keeps the key bits that reach it and answers the key status
// of its family's variant (bit 0 a volatile key, bits 1 and 3 a
// non-volatile key, bit 2 the non-volatile lock, bit 4 the volatile lock or
// the tamper fuse).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core_settings.h"
#include "pgm_test_support.h"
#include "pgme_ekp_algorithm.h"
#include "pgme_jbi.h"
#include "pgme_test_fixture.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_jam_export.h"
#include "pgmio_svf_export.h"
#include "svf_player_cable.h"

namespace {

constexpr uint32_t k_key_bits = 256;

// What a device without key storage holds: nothing.
struct NO_STORAGE : PJI_SIM_KEY_STORAGE {
    uint32_t status() const override { return 0; }
    uint32_t variant() const override { return 0; }
};

class EkpTest : public PGME_TEST::EngineTest {
protected:
    void SetUp() override
    {
        PGME_TEST::EngineTest::SetUp();
        pji_sim_set_clock(std::make_shared<PJI_SIM_MANUAL_CLOCK>());  // the long waits pass at once
    }
    void TearDown() override
    {
        m_chain.clear();
        m_elements.clear();
        cfg_remove_value("PGME_DISABLE_EKP_SNOB_MODE");
        cfg_set_user_ini_int_value(93, 0);
        PGME_TEST::EngineTest::TearDown();
    }

    // A chain of an ORB140 (nothing to do) and the key device, whose model
    // answers behind its key instructions; the key element is returned.
    PGM_CHAIN_ELEMENT* chain(const char* cable_device, const char* device, bool is_volatile, bool lock,
                             uint32_t tck_hz = 0)
    {
        m_chain.clear();
        m_elements.clear();
        PJI_CHAIN* id = load(std::string("cable USB-Fennick USB-0\ndevice ORB140\ndevice ") + cable_device + "\n");
        add("ORB140", 0);
        PGM_CHAIN_ELEMENT* e = add(device, PGM_OP_PROGRAM);
        e->set_path(FIO_PATH("k.ekp"));
        auto* image = new PGMIO_BITFIELD("test", 0, true);
        auto* key = new uint8_t[k_key_bits / 8];
        for (uint32_t i = 0; i < k_key_bits / 8; ++i) key[i] = static_cast<uint8_t>(0x3C ^ (i * 37));
        image->set_n_key_bits(k_key_bits);
        image->set_key_data_base_address(key);
        image->set_jam_device_type(lock ? 0x80 : 0);
        image->set_tck_freq(tck_hz);
        e->set_bitfield(image);
        e->set_configure_volatile_security_key(is_volatile);
        // The device's key storage, emptied of what an earlier run left in
        // the state folder.
        m_none = NO_STORAGE();
        m_model = &m_none;
        if (pji_sim_key_storage(id, 1, &m_model) != PJI_NO_ERROR) m_model = &m_none;
        m_model->holds = {};
        m_model->volatile_key.clear();
        m_model->fuse_key.clear();
        return e;
    }

    // What the device's key storage holds, to compare a file's replay with
    // the programmer's run of the same key.
    struct KEY_STATE {
        PJI_SIM_KEY_STORAGE::HOLDS holds;
        std::vector<uint64_t> volatile_key, fuse_key;
        uint32_t status;
    };
    KEY_STATE key_state() const
    {
        return {m_model->holds, m_model->volatile_key, m_model->fuse_key, m_model->status()};
    }
    void expect_key_state(const KEY_STATE& want) const
    {
        EXPECT_EQ(m_model->volatile_key, want.volatile_key);
        EXPECT_EQ(m_model->fuse_key, want.fuse_key);
        EXPECT_EQ(m_model->status(), want.status);
        EXPECT_EQ(m_model->holds.volatile_key, want.holds.volatile_key);
        EXPECT_EQ(m_model->holds.volatile_lock, want.holds.volatile_lock);
        EXPECT_EQ(m_model->holds.fuse_key, want.holds.fuse_key);
        EXPECT_EQ(m_model->holds.fuse_lock, want.holds.fuse_lock);
        EXPECT_EQ(m_model->holds.tamper, want.holds.tamper);
    }
    std::vector<uint64_t> key_words(const PGM_CHAIN_ELEMENT* e) const
    {
        std::vector<uint64_t> words(k_key_bits / 64);
        std::memcpy(words.data(), e->get_bitfield()->get_key_data_base_address(), k_key_bits / 8);
        return words;
    }
    // The key phase as engage runs it: claims, program, end, and the
    // unlock of a failed run. (Engage's chain check refuses these FPGA
    // families in JTAG mode while the device database gives them no
    // configuration count.)
    bool run()
    {
        m_messages.clear();
        PGME_JTAG_CHAIN jtag(m_chain);
        PGME_JTAG_EKP_ALGORITHM ekp(&m_programmer, &jtag, m_programmer.get_chain_id());
        const unsigned n = ekp.count(0xFFFFFFFFu, false, false, PGME_ALL_DEVICES);
        EXPECT_EQ(n, 1u);
        const unsigned done = ekp.step(PGME_STEP::PROGRAM, PGME_ALL_DEVICES, 0, 0, nullptr);
        const bool ended = ekp.step(PGME_STEP::END, PGME_ALL_DEVICES, 0, 0, nullptr) != 0;
        const bool ok = done == n && ended;
        if (!ok) ekp.step(PGME_STEP::UNLOCK, PGME_ALL_DEVICES, 1, 0, nullptr);
        return ok;
    }
    bool has_text(const std::string& text) const
    {
        for (const auto& m : m_messages.messages())
            if (m.text.find(text) != std::string::npos) return true;
        return false;
    }
    bool has_id(unsigned id) const
    {
        const std::vector<unsigned> all = ids();
        return std::find(all.begin(), all.end(), id) != all.end();
    }

    // Sets what the device holds from status bits as the variants show them.
    void hold(uint32_t bits) const
    {
        m_model->holds.volatile_key = bits & 0x1;
        m_model->holds.fuse_key = (bits & 0xA) != 0;
        m_model->holds.fuse_lock = bits & 0x4;
        m_model->holds.volatile_lock = (bits & 0x10) && m_model->variant() != 5;
        m_model->holds.tamper = (bits & 0x10) && m_model->variant() == 5;
    }

    NO_STORAGE m_none;
    PJI_SIM_KEY_STORAGE* m_model = &m_none;
};

// Volatile and non-volatile keys of each sequence reach the device's key
// register through engage; the status then shows the key. A second run
// reprograms a volatile key (state 1 is reported) and refuses a
// non-volatile one (state 9).
TEST_F(EkpTest, KeysReachTheDeviceAndTheStatusShowsThem)
{
    struct CASE {
        const char* device;
        bool is_volatile;
        bool expect_volatile;
    } cases[] = {
        {"MRV14", true, true},    {"MRV14", false, false}, {"HLW118", true, true},
        {"HLW118", false, false}, {"SKL94", false, true},  // this family only takes a volatile key
        {"OLV74", true, true},    {"OLV74", false, false}, {"KVV86", false, false},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(std::string(c.device) + (c.is_volatile ? " volatile" : " non-volatile"));
        PGM_CHAIN_ELEMENT* e = chain(c.device, c.device, c.is_volatile, false);
        ASSERT_TRUE(run()) << m_messages.dump();
        EXPECT_TRUE(has_id(209024));  // programming device 2
        EXPECT_EQ(c.expect_volatile ? m_model->volatile_key : m_model->fuse_key, key_words(e));
        EXPECT_TRUE((c.expect_volatile ? m_model->fuse_key : m_model->volatile_key).empty());
        EXPECT_EQ(m_model->status(), c.expect_volatile ? 0x1u : 0xAu);
        // The key bytes themselves appear in no message.
        for (const auto& m : m_messages.messages()) EXPECT_EQ(m.text.find("3C"), std::string::npos) << m.text;

        m_model->volatile_key.clear();
        m_model->fuse_key.clear();
        EXPECT_EQ(run(), c.expect_volatile) << m_messages.dump();
        EXPECT_TRUE(has_text(c.expect_volatile ? "Device 2 has already had a volatile design security key successfully "
                                                 "programmed for optional-secure bitstream configuration.  It can "
                                                 "accept both secured and unsecured configuration bitstreams"
                                               : "Device 2 has already had a non-volatile design security key "
                                                 "successfully programmed for optional-secure"))
            << m_messages.dump();
        EXPECT_EQ((c.expect_volatile ? m_model->volatile_key : m_model->fuse_key).empty(), !c.expect_volatile);
    }
}

// The exclusive-secure lock: carried out for a non-volatile key and for a
// volatile key on the sequences that allow it (message 209071), not
// carried out for a volatile key elsewhere (the device still counts).
// OLV74 reads the status after its lock with the leading bit.
TEST_F(EkpTest, LockRequests)
{
    struct CASE {
        const char* device;
        bool is_volatile, es, locked;
        uint32_t status;
    } cases[] = {
        {"HLW118", true, false, true, 0x11}, {"HLW118", false, false, true, 0xE}, {"MRV14", true, false, false, 0x1},
        {"MRV14", false, false, true, 0xE},  {"KVV86", false, true, true, 0xE},   {"OLV74", true, false, true, 0x11},
        {"OLV74", false, false, true, 0xE},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(std::string(c.device) + (c.is_volatile ? " volatile" : " non-volatile"));
        PGM_CHAIN_ELEMENT* e = chain(c.device, c.device, c.is_volatile, true);
        e->set_es_pof(c.es);
        ASSERT_TRUE(run()) << m_messages.dump();
        EXPECT_EQ(has_text("Programming the " + std::string(c.device) +
                           " device at position 2 for exclusive-secure bitstream configuration"),
                  c.locked);
        EXPECT_EQ(m_model->status(), c.status);
    }
}

// The sequence with the tamper-protection fuse: volatile and non-volatile
// keys (the latter in the second of 264 scans), the fuse after a
// non-volatile key with the lock request, and a fuse already programmed
// skipped with warning 18839 while the device still counts.
TEST_F(EkpTest, TamperFuseSequence)
{
    struct CASE {
        bool is_volatile, lock;
        uint32_t before, after;
        bool warned;
    } cases[] = {
        {true, false, 0, 0x1, false},
        {false, false, 0, 0xA, false},
        {false, true, 0, 0x1A, false},
        {false, true, 0x10, 0x1A, true},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(std::to_string(c.is_volatile) + std::to_string(c.lock) + std::to_string(c.before));
        PGM_CHAIN_ELEMENT* e = chain("BRM38", "BRM38", c.is_volatile, c.lock);
        hold(c.before);
        ASSERT_TRUE(run()) << m_messages.dump();
        EXPECT_EQ(c.is_volatile ? m_model->volatile_key : m_model->fuse_key, key_words(e));
        EXPECT_EQ(m_model->status(), c.after);
        EXPECT_EQ(has_id(18839), c.warned) << m_messages.dump();
    }
}

// A status register read with a leading bit: the bit must be 0.
TEST_F(EkpTest, LeadingStatusBitMustBeZero)
{
    chain("OLV74", "OLV74", false, true);
    m_model->prefix = true;
    PGME_JTAG_CHAIN jtag(m_chain);
    PGME_JTAG_EKP_ALGORITHM ekp(&m_programmer, &jtag, m_programmer.get_chain_id());
    ASSERT_TRUE(ekp.set_active_device(1, 0));
    ASSERT_TRUE(ekp.init(1)) << m_messages.dump();
    EXPECT_EQ(ekp.variant(), 4);
    hold(0xE);
    EXPECT_TRUE(ekp.read_key_status(false, 0x20, 14));
    EXPECT_EQ(ekp.status(), 0xEu);
    EXPECT_EQ(ekp.key_state(), 11u);
    m_model->leading = true;
    EXPECT_FALSE(ekp.read_key_status(false, 0x20, 14));
    EXPECT_EQ(ekp.status(), 0x200000u);
    EXPECT_EQ(ekp.key_state(), 23u);
    EXPECT_TRUE(ekp.step(PGME_STEP::UNLOCK, PGME_ALL_DEVICES, 1, 0, nullptr));
}

// The decoding of status words into key states (the shared table).
TEST_F(EkpTest, DecodeKeyState)
{
    chain("OLV74", "OLV74", false, false);
    PGME_JTAG_CHAIN jtag(m_chain);
    PGME_JTAG_EKP_ALGORITHM ekp(&m_programmer, &jtag, m_programmer.get_chain_id());
    const std::pair<uint32_t, unsigned> cases[] = {{0, 0},  {1, 1},   {3, 1},     {10, 9},   {11, 9},  {14, 11},
                                                   {17, 2}, {32, 17}, {33, 6},    {42, 13},  {46, 15}, {49, 7},
                                                   {81, 3}, {113, 8}, {0x80, 18}, {0xFF, 18}};
    for (const auto& [word, state] : cases) {
        ekp.decode_key_state(word);
        EXPECT_EQ(ekp.key_state(), state) << word;
    }
    ekp.decode_key_state(0x40);  // unknown: the state stays
    EXPECT_EQ(ekp.key_state(), 18u);
}

// Refusals and failures: a state that forbids the key, a key that never
// arrives, a device of another IDCODE, a device without key instructions,
// an image without key data.
TEST_F(EkpTest, RefusalsAndFailures)
{
    // State 2 (a locked-in volatile key): a new volatile key is taken, a
    // non-volatile one refused.
    for (const bool v : {true, false}) {
        chain("HLW118", "HLW118", v, false);
        hold(0x10);
        EXPECT_EQ(run(), v) << m_messages.dump();
        EXPECT_TRUE(
            has_text("Device 2 has already had a volatile design security key successfully programmed for "
                     "exclusive-secure bitstream configuration.  It can only accept secured configuration "
                     "bitstreams"));
        EXPECT_EQ(m_model->fuse_key.empty(), true);
    }
    // A key that never arrives fails the verification of the status.
    chain("MRV14", "MRV14", false, false);
    m_model->keeps = false;
    EXPECT_FALSE(run());
    EXPECT_TRUE(has_text("Verification failed for device number 2")) << m_messages.dump();

    // Another device at the position: its IDCODE is refused, nothing written.
    chain("HLW236", "HLW118", true, false);
    {
        PGME_JTAG_CHAIN jtag(m_chain);
        PGME_JTAG_EKP_ALGORITHM ekp(&m_programmer, &jtag, m_programmer.get_chain_id());
        m_messages.clear();
        ASSERT_TRUE(ekp.set_active_device(1, 0));
        EXPECT_FALSE(ekp.init(1));
        EXPECT_TRUE(has_id(209015)) << m_messages.dump();
        EXPECT_TRUE(ekp.step(PGME_STEP::UNLOCK, PGME_ALL_DEVICES, 0, 0, nullptr));
    }
    EXPECT_TRUE(m_model->volatile_key.empty());

    // Devices whose instruction set has no key instructions of their own,
    // and an image without its key: refused before any scan.
    for (const char* device : {"VLG47", "MRV14"}) {
        SCOPED_TRACE(device);
        PGM_CHAIN_ELEMENT* e = chain(device, device, true, false);
        if (std::string(device) == "MRV14") e->get_bitfield()->set_n_key_bits(0);
        EXPECT_FALSE(run());
        EXPECT_TRUE(has_id(209004)) << m_messages.dump();
        EXPECT_TRUE(has_text(std::string(device) == "MRV14" ? "the key image of device 2 holds no key data"
                                                            : "for design security key programming"));
        EXPECT_TRUE(m_model->volatile_key.empty());
    }
}

// A key run with a TCK frequency: set for the run and released by the end;
// a cable that refuses it stops the run unless the setting allows it.
TEST_F(EkpTest, TckFrequency)
{
    chain("MRV14", "MRV14", false, false, 6000000);
    pji_sim_enable_call_log(true);
    ASSERT_TRUE(run()) << m_messages.dump();
    std::vector<std::string> set;
    for (const std::string& line : calls("pji_set_parameter"))
        set.push_back(arg(line, 1) + "=" + arg(line, 2));  // names quoted
    EXPECT_EQ(set, (std::vector<std::string>{"\"Set_TCK_Frequency_KHz\"=6000", "\"Set_TCK_Frequency_Control\"=1",
                                             "\"Set_TCK_Frequency_Control\"=0"}));
    for (const bool allowed : {false, true}) {
        chain("MRV14", "MRV14", false, false, 6000000);
        if (allowed) cfg_set_value("PGME_DISABLE_EKP_SNOB_MODE", "on");
        pji_sim_inject_fault("pji_set_parameter", 1, PJI_NOT_SUPPORTED);
        EXPECT_EQ(run(), allowed) << m_messages.dump();
        EXPECT_TRUE(has_text("Programming status: Current hardware doesn't support security key programming"));
        EXPECT_EQ(m_model->fuse_key.empty(), !allowed);
    }
    // The programmer's option forces a volatile key.
    cfg_set_user_ini_int_value(93, 0x20000);
    chain("MRV14", "MRV14", false, false);
    ASSERT_TRUE(run()) << m_messages.dump();
    EXPECT_FALSE(m_model->volatile_key.empty());
    EXPECT_TRUE(m_model->fuse_key.empty());
}

}  // namespace

namespace {

// The key device's SVF program file (written from the same chain), played
// by the test player on the simulated cable.
bool play_key_svf(std::vector<PGM_CHAIN_ELEMENT*>& chain, PJI_CHAIN* id, const std::string& path, std::string* why)
{
    {
        PGMIO_SVF writer(SVFE_OP_PROGRAM, false, 10000, SVFE_PROG_VOLTAGE_3_3V, false);
        if (!writer.create_output_file(&chain, "10 MHz", FIO_PATH(path))) {
            *why = "not written";
            return false;
        }
    }
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    PGM_TEST::SVF_CABLE_BACKEND cable(id);
    PGM_TEST::SVF_PLAYER player(cable);
    const bool played = cable.ok() && player.play(text);
    if (!played) *why = player.error() + " at line " + std::to_string(player.failed_line());
    return played;
}

}  // namespace

// The SVF key file of each sequence's device, played on the simulated chain,
// leaves the key storage as the programmer does: the same key in the same
// register and the same status (the file loads the device's own status,
// key and lock instructions).
TEST_F(EkpTest, SvfKeyFilesLeaveTheKeyStorageAsTheProgrammerDoes)
{
    struct CASE {
        const char* device;
        bool is_volatile, lock;
    } cases[] = {{"OLV74", true, false}, {"OLV74", false, false}, {"KVV86", false, false},
                 {"MRV14", true, false}, {"BRM38", true, true},   {"BRM38", false, true}};
    PGM_TEST::TempDir dir;
    PGM_TEST::SettingOverride tck("pgm_svf_tck", "10MHz");  // the element has no file to give its TCK
    for (const CASE& c : cases) {
        SCOPED_TRACE(std::string(c.device) + (c.is_volatile ? " volatile" : " non-volatile"));
        chain(c.device, c.device, c.is_volatile, c.lock);
        ASSERT_TRUE(run()) << m_messages.dump();
        const KEY_STATE programmed = key_state();

        chain(c.device, c.device, c.is_volatile, c.lock);
        std::string why;
        EXPECT_TRUE(play_key_svf(m_chain, m_programmer.get_chain_id(), dir.path() + "/key.svf", &why))
            << why << m_messages.dump();
        expect_key_state(programmed);
    }
    // A device that already holds a non-volatile key fails the file's first
    // status check, and its key register is left alone.
    chain("OLV74", "OLV74", true, false);
    m_model->holds.fuse_key = true;
    std::string why;
    EXPECT_FALSE(play_key_svf(m_chain, m_programmer.get_chain_id(), dir.path() + "/key.svf", &why));
    EXPECT_NE(why.find("TDO differs"), std::string::npos) << why;
    EXPECT_TRUE(m_model->volatile_key.empty());
}

namespace {

// The chain's byte code (written as the converter writes it from the key
// file), loaded into a fresh element and played by the byte-code player's
// program road, which runs the file's key action for the volatile or the
// non-volatile key as the element asks.
bool play_key_jbc(PGME_PROGRAMMER& programmer, std::vector<PGM_CHAIN_ELEMENT*>& chain, const std::string& path,
                  bool is_volatile, std::string* why)
{
    {
        PGMIO_JAM writer;
        if (!writer.create_output_file(&chain, FIO_PATH(path), false)) {
            *why = "not written";
            return false;
        }
    }
    PGM_CHAIN_ELEMENT file(nullptr);
    file.set_path(FIO_PATH(path));
    if (!PGM_CHAIN_ELEMENT::create_chain_element(&file, true, nullptr, false, PGMIO_CONFIG_SCHEME(0), false, false,
                                                 false)) {
        *why = "not loaded";
        return false;
    }
    file.set_operation_mask(PGM_OP_PROGRAM);
    file.set_configure_volatile_security_key(is_volatile);
    PGME_JBI_PLAYER player(&programmer);
    bool played = player.open_chain(programmer.get_chain_id()) && player.prepare_chain_access();
    if (played) {
        played = player.run_operations(&file);
        player.end();
    }
    if (!played) *why = "play failed";
    return played;
}

}  // namespace

// The byte code written from a key file plays its key action on the
// simulated chain (KEY_PROGRAM the non-volatile key; KEY_CONFIGURE, which a
// file written for the volatile key also offers, the volatile key, as the
// player's element asks) and leaves the key storage as the programmer does;
// a device that already holds a non-volatile key refuses a volatile key
// before the key register is written.
TEST_F(EkpTest, ByteCodeKeyFilesLeaveTheKeyStorageAsTheProgrammerDoes)
{
    struct CASE {
        const char* device;
        bool written_volatile, played_volatile, lock;
    } cases[] = {
        {"OLV74", true, true, false},  {"OLV74", true, false, false}, {"OLV74", false, true, false},
        {"KVV86", true, false, true},  {"MRV14", true, true, false},  {"HLW118", true, true, true},
        {"BRM38", true, false, false}, {"BRM38", true, true, true},
    };
    PGM_TEST::TempDir dir;
    PGM_TEST::EnvOverride temporary("TMPDIR", dir.path());
    for (const CASE& c : cases) {
        const bool is_volatile = c.written_volatile && c.played_volatile;
        SCOPED_TRACE(std::string(c.device) + (c.written_volatile ? " written volatile" : " written non-volatile") +
                     (c.played_volatile ? ", played volatile" : ", played non-volatile"));
        chain(c.device, c.device, is_volatile, c.lock);
        ASSERT_TRUE(run()) << m_messages.dump();
        const KEY_STATE programmed = key_state();

        chain(c.device, c.device, c.written_volatile, c.lock);
        std::string why;
        m_messages.clear();
        EXPECT_TRUE(play_key_jbc(m_programmer, m_chain, dir.path() + "/key.jbc", c.played_volatile, &why))
            << why << m_messages.dump();
        expect_key_state(programmed);
    }
    chain("OLV74", "OLV74", true, false);
    m_model->holds.fuse_key = true;
    std::string why;
    m_messages.clear();
    EXPECT_FALSE(play_key_jbc(m_programmer, m_chain, dir.path() + "/key.jbc", true, &why));
    EXPECT_TRUE(m_model->volatile_key.empty());
}
