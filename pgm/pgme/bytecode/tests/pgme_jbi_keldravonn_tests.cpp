// The STAPL byte code of a flash-based FPGA (KLDC22, KELDRAVONN), played on
// the simulated chain with a model of its internal flash: PROGRAM leaves the
// image and the done-bit words in the flash, VERIFY passes and fails on a
// changed bit, BLANKCHECK fails until ERASE, a device whose feature word
// differs is refused before anything is cleared; the SVF writer's program
// file, played on the same model, leaves the same words. With an SRAM image
// the CONFIGURE action and the SVF file program the ICB words and configure
// it beside an SRAM FPGA, raising CONF_DONE on both.
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "pgm_test_support.h"
#include "pgme_jbi.h"
#include "pgme_test_fixture.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_svf_export.h"
#include "prog_devices.h"
#include "svf_player_cable.h"

using PGME_TEST::EngineTest;

namespace {

// The internal flash behind the device's instructions: 716 enters and 513
// leaves programming mode; in it 515 takes a 23-bit word address (most
// significant bit shifted first), 517 reads and 756 / 1012 program 32-bit
// words (least significant bit first), each advancing the address; 1010
// (DSM clear) erases the whole flash and 775 (DSM verify) reads 1.
// Programming only clears bits. The feature word (byte 0x200014) reads
// `feature`.
struct KDV_MODEL {
    enum KIND { ENTER = 716, EXIT = 513, ADDRESS = 515, READ = 517, PROGRAM = 756, PROGRAM_DSM = 1012,
                CLEAR = 1010, DSM_VERIFY = 775 };
    static constexpr KIND KINDS[] = {ENTER, EXIT, ADDRESS, READ, PROGRAM, PROGRAM_DSM, CLEAR, DSM_VERIFY};
    std::map<std::uint32_t, std::uint32_t> words;  // by word address; absent: erased
    std::uint32_t address = 0, feature = 0x1E000000u;
    bool isp = false;
    int clears = 0;
    std::uint32_t word(std::uint32_t a) const
    {
        if (a == 0x200014u / 4) return feature;
        auto it = words.find(a);
        return it == words.end() ? 0xFFFFFFFFu : it->second;
    }
};

class KDV_REGISTER : public PJI_SIM_DATA_REGISTER {
public:
    KDV_REGISTER(KDV_MODEL& model, KDV_MODEL::KIND kind) : m(model), k(kind) {}
    std::uint32_t length() const override
    {
        if (k == KDV_MODEL::ADDRESS) return 23;
        return k == KDV_MODEL::READ || k == KDV_MODEL::PROGRAM || k == KDV_MODEL::PROGRAM_DSM ? 32 : 1;
    }
    void instruction_loaded(std::uint64_t instruction) override
    {
        if (instruction != std::uint64_t(k)) return;
        if (k == KDV_MODEL::ENTER) m.isp = true;
        if (k == KDV_MODEL::EXIT) m.isp = false;
        if (k == KDV_MODEL::CLEAR && m.isp) m.words.clear(), ++m.clears;
    }
    void capture(std::uint64_t* bits) override
    {
        bits[0] = 0;
        if (m.isp && k == KDV_MODEL::READ) bits[0] = m.word(m.address);
        if (m.isp && k == KDV_MODEL::DSM_VERIFY) bits[0] = 1;
    }
    void update(const std::uint64_t* bits) override
    {
        if (!m.isp) return;
        if (k == KDV_MODEL::ADDRESS) {
            m.address = 0;
            for (int i = 0; i < 23; ++i) m.address |= std::uint32_t((bits[0] >> i) & 1u) << (22 - i);
        }
        if (k == KDV_MODEL::PROGRAM || k == KDV_MODEL::PROGRAM_DSM)
            m.words[m.address] = m.word(m.address) & std::uint32_t(bits[0]);
        if (k == KDV_MODEL::READ || k == KDV_MODEL::PROGRAM || k == KDV_MODEL::PROGRAM_DSM) ++m.address;
    }

private:
    KDV_MODEL& m;
    KDV_MODEL::KIND k;
};

void attach(PJI_CHAIN* chain, KDV_MODEL& model)
{
    for (KDV_MODEL::KIND kind : KDV_MODEL::KINDS)
        ASSERT_EQ(pji_sim_set_data_register(chain, 0, kind, std::make_shared<KDV_REGISTER>(model, kind)),
                  PJI_NO_ERROR);
}

}  // namespace

// KLDC22 with a patterned image (and OLV74 in BYPASS) for the actions to
// program: the flash words they must leave, by word address.
class KeldravonnJbiTest : public EngineTest {
protected:
    std::map<std::uint32_t, std::uint32_t> add_kldc22()
    {
        // KLDC22: DSM 1024 bits at byte 0, UFM1 4096 at 0x80, UFM0 4096 at
        // 0x280, CFM2 12288 at 0x480, CFM1 12288 at 0xA80, CFM0 31744 at 0x1080
        // (no block whole 16384-bit chunks); done-bit words at bytes 64 and 72.
        constexpr std::uint32_t BITS = 65536;
        PGM_CHAIN_ELEMENT* e = add("KLDC22", 0x01);
        e->set_path(FIO_PATH("kldc22.pof"));
        e->create_pcf_tree(true);
        e->set_bitfield(new PGMIO_BITFIELD("test", BITS, true));
        std::uint8_t* image = e->get_bitfield()->get_base_address();
        for (std::uint32_t i = 0; i < BITS / 8; ++i) image[i] = std::uint8_t(i * 13 + 3);
        for (std::uint32_t i = 0; i < 12; ++i) image[i] = 0;  // ICB selection: single image, first CFM
        for (std::uint32_t i = 0x2C0; i < 0x300; ++i) image[i] = 0xFF;  // erased words inside UFM0
        e->get_pcf_info()->set_obj_loaded(true);
        add("OLV74", 0);
        // The image's words, and the done-bit and ICB-success words at bytes 64 and 72.
        std::map<std::uint32_t, std::uint32_t> expected;
        for (std::uint32_t w = 0; w < BITS / 32; ++w) {
            std::uint32_t v = 0;
            for (int b = 0; b < 4; ++b) v |= std::uint32_t(image[4 * w + b]) << (8 * b);
            if (w == 16 || w == 18) v &= 0x6C48A50Fu;
            if (v != 0xFFFFFFFFu) expected[w] = v;
        }
        return expected;
    }
};

// The byte code's PROGRAM, VERIFY, ERASE and BLANKCHECK on the simulated
// flash (CFM0 ends with the image: a word past a block would be out of the
// data array).
TEST_F(KeldravonnJbiTest, JbiActionsOfFlashBasedFpgasProgramTheSimulatedFlash)
{
    PGM_TEST::EnvOverride temporary("TMPDIR", m_dir.path());
    const std::string chain_text = "cable USB-Fennick USB-0\ndevice KLDC22\ndevice OLV74\n";
    PJI_CHAIN* chain = load(chain_text);
    auto clock = std::make_shared<PJI_SIM_MANUAL_CLOCK>();  // the waits pass at once
    pji_sim_set_clock(clock);
    struct UNCLOCK {
        ~UNCLOCK() { pji_sim_set_clock(nullptr); }
    } unclock;
    const std::map<std::uint32_t, std::uint32_t> expected = add_kldc22();
    KDV_MODEL model;
    attach(chain, model);
    PGME_ALGORITHM algorithm(&m_programmer, &m_chain, chain, "JBC", "test", "1.0", false);
    auto play = [&](std::uint32_t bits) {
        m_messages.clear();
        return pgme_jbi_play_chain(&algorithm, &m_chain, bits, nullptr);
    };
    // Blank check of the new device, the file written in speed mode (the
    // default; this device has no speed-mode image): the same procedures.
    EXPECT_TRUE(play(0x04)) << m_messages.dump();
    PGM_TEST::SettingOverride normal("PGM_TEV10_POF_SPEEDMODE", "off");
    ASSERT_TRUE(play(0x01)) << m_messages.dump();
    EXPECT_FALSE(model.isp);  // programming mode left
    EXPECT_EQ(model.clears, 1);
    // Words the image leaves erased are absent from both maps.
    std::map<std::uint32_t, std::uint32_t> programmed;
    for (auto [w, v] : model.words)
        if (v != 0xFFFFFFFFu) programmed[w] = v;
    EXPECT_EQ(programmed, expected);
    EXPECT_TRUE(play(0x02)) << m_messages.dump();  // verify
    {
        PGM_TEST::SettingOverride ic("pgmio_gen_ic_comp_jam_file", "on");  // the template without a console
        EXPECT_TRUE(play(0x02)) << m_messages.dump();
    }
    model.words[0x80 / 4 + 70] ^= 0x00010000u;  // one bit of UFM1
    EXPECT_FALSE(play(0x02));
    EXPECT_NE(m_messages.dump().find("flash verify failed"), std::string::npos) << m_messages.dump();
    EXPECT_FALSE(play(0x04));
    EXPECT_TRUE(play(0x80)) << m_messages.dump();  // erase: the DSM clear erases the flash
    EXPECT_TRUE(model.words.empty());
    EXPECT_TRUE(play(0x04)) << m_messages.dump();
    // A feature word outside the device's mask refuses the run before the clear.
    model.feature ^= 0x02000000u;
    EXPECT_FALSE(play(0x01));
    EXPECT_NE(m_messages.dump().find("feature check failed"), std::string::npos) << m_messages.dump();
    EXPECT_EQ(model.clears, 2);
    EXPECT_TRUE(model.words.empty());

}

// The SVF writer's program file, played on the model, leaves the image and
// the done-bit words (its IDCODE and feature checks pass on the simulated
// chain; chunks end with their block).
TEST_F(KeldravonnJbiTest, SvfProgramOfAFlashBasedFpgaLeavesTheImageInTheSimulatedFlash)
{
    PGM_TEST::EnvOverride temporary("TMPDIR", m_dir.path());
    PGM_TEST::SettingOverride normal("PGM_TEV10_POF_SPEEDMODE", "off");
    const std::string chain_text = "cable USB-Fennick USB-0\ndevice KLDC22\ndevice OLV74\n";
    load(chain_text);
    auto clock = std::make_shared<PJI_SIM_MANUAL_CLOCK>();  // the waits pass at once
    pji_sim_set_clock(clock);
    struct UNCLOCK {
        ~UNCLOCK() { pji_sim_set_clock(nullptr); }
    } unclock;
    const std::map<std::uint32_t, std::uint32_t> expected = add_kldc22();
    // The SVF writer's program file, played on a fresh model, leaves the
    // same words (its IDCODE and feature checks pass on the simulated chain).
    PGM_TEST::SVF_CABLE_BACKEND cable(chain_text);
    ASSERT_TRUE(cable.ok());
    pji_sim_set_clock(clock);
    PJI_HARDWARE hw{};
    ASSERT_EQ(pji_find_hardware(1, &hw, 0), PJI_NO_ERROR);
    KDV_MODEL fresh;
    attach(hw.chain, fresh);
    const std::string path = m_dir.path() + "/kdv.svf";
    {
        PGMIO_SVF writer(SVFE_OP_PROGRAM, false, 10000, SVFE_PROG_VOLTAGE_3_3V, false);  // few wait clocks
        ASSERT_TRUE(writer.create_output_file(&m_chain, "10 kHz", FIO_PATH(path))) << m_messages.dump();
    }
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    std::filesystem::remove(path);
    PGM_TEST::SVF_PLAYER player(cable);
    EXPECT_TRUE(player.play(text)) << player.error() << " at line " << player.failed_line();
    std::map<std::uint32_t, std::uint32_t> programmed;
    for (auto [w, v] : fresh.words)
        if (v != 0xFFFFFFFFu) programmed[w] = v;
    EXPECT_EQ(programmed, expected);
}

// KLDC22 with an SRAM image beside ORB140 with the sample, each with the
// builder's bitstream, on a simulated chain whose devices expect exactly
// their configuration bits (176 leading ones, the bitstream, the trailing
// ones of the device's record, 32 without one). The
// CONFIGURE action and the SVF writer's file both write KLDC22's ICB words
// (done-bit block of 64 bits at byte 64: the marker at word addresses 13, 16 and 18,
// the second word at 14) and raise CONF_DONE on both devices; a device that
// keeps CONF_DONE low fails both.
TEST_F(KeldravonnJbiTest, SramImageOfAFlashBasedFpgaGetsItsIcbWordsAndConfigures)
{
    PGM_TEST::EnvOverride temporary("TMPDIR", m_dir.path());
    auto clock = std::make_shared<PJI_SIM_MANUAL_CLOCK>();  // the waits pass at once
    pji_sim_set_clock(clock);
    struct UNCLOCK {
        ~UNCLOCK() { pji_sim_set_clock(nullptr); }
    } unclock;
    PGM_CHAIN_ELEMENT* kld = add("KLDC22", 0x01);
    kld->set_path(FIO_PATH(m_dir.path() + "/kldc22.sof"));
    kld->create_pcf_tree(true);
    kld->set_bitfield(new PGMIO_BITFIELD("test", 32768, false));
    for (std::uint32_t i = 0; i < 32768 / 8; ++i) kld->get_bitfield()->get_base_address()[i] = std::uint8_t(i * 7 + 1);
    PGM_CHAIN_ELEMENT* orb = add("ORB140", 0x01);
    orb->set_path(FIO_PATH(std::string(PGM_SAMPLE_DIR) + "/orb140.sof"));
    ASSERT_TRUE(PGM_CHAIN_ELEMENT::create_chain_element(orb, true, nullptr, true, PGMIO_CONFIG_PS, false, false, false))
        << m_messages.dump();
    std::string devices[2];
    for (PGM_CHAIN_ELEMENT* e : {kld, orb}) {
        e->init_bv_list(0);
        PGMIO_F2P builder(e->get_device(), e->get_user_display_name());
        ASSERT_TRUE(builder.create_bitstream(e, nullptr, nullptr)) << m_messages.dump();
        const std::uint32_t s = e->get_bitstream_size(true, 0);
        ASSERT_GT(s, 1u);
        const PGMDEV_DEVICE_INFO* info = e->get_device()->get_info();
        const std::uint32_t trailing = info != nullptr && info->sram_trailing_ones != 0 ? info->sram_trailing_ones : 32;
        devices[e == orb] = "device " + e->get_device()->get_name() + " bits=" + std::to_string(176 + s + trailing);
    }
    const std::map<std::uint32_t, std::uint32_t> icb = {
        {13, 0x6C48A50Fu}, {14, 0xFFF7E7FFu}, {16, 0x6C48A50Fu}, {18, 0x6C48A50Fu}};
    std::string svf;
    {
        PGMIO_SVF writer(SVFE_OP_PROGRAM, false, 10000, SVFE_PROG_VOLTAGE_3_3V, false);
        const std::string path = m_dir.path() + "/sram.svf";
        ASSERT_TRUE(writer.create_output_file(&m_chain, "10 kHz", FIO_PATH(path))) << m_messages.dump();
        std::ifstream in(path);
        svf.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::filesystem::remove(path);
    }
    std::size_t titles = 0;
    for (std::size_t at = 0; (at = svf.find("!Tev 10 Program ICB\n", at)) != std::string::npos; ++at) ++titles;
    EXPECT_EQ(titles, 4u);
    for (const bool low : {false, true}) {
        SCOPED_TRACE(low ? "CONF_DONE low" : "configures");
        const std::string text =
            "cable USB-Fennick USB-0\n" + devices[0] + (low ? " conf_done=low\n" : "\n") + devices[1] + "\n";
        pji_sim_reset();
        pji_sim_set_clock(clock);
        PJI_CHAIN* chain = load(text);
        KDV_MODEL model;
        attach(chain, model);
        PGME_ALGORITHM algorithm(&m_programmer, &m_chain, chain, "JBC", "test", "1.0", false);
        m_messages.clear();
        EXPECT_EQ(pgme_jbi_play_chain(&algorithm, &m_chain, 0x01, nullptr), !low) << m_messages.dump();
        EXPECT_EQ(model.words, icb);
        EXPECT_FALSE(model.isp);

        pji_sim_reset();
        PGM_TEST::SVF_CABLE_BACKEND cable(text);
        ASSERT_TRUE(cable.ok());
        pji_sim_set_clock(clock);
        PJI_HARDWARE hw{};
        ASSERT_EQ(pji_find_hardware(1, &hw, 0), PJI_NO_ERROR);
        KDV_MODEL fresh;
        attach(hw.chain, fresh);
        PGM_TEST::SVF_PLAYER player(cable);
        EXPECT_EQ(player.play(svf), !low) << player.error() << " at line " << player.failed_line();
        EXPECT_EQ(fresh.words, icb);
    }
}
