// The PROGRAM, VERIFY, ERASE and BLANKCHECK actions of DRESKAN configuration
// devices in the byte code the STAPL writer makes, played on the simulated
// chain with a DRESKAN model, and the SVF writer's file for the same chain
// played on the same model.
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "pgm_prom_fixture.h"
#include "pgm_test_support.h"
#include "pgme_jbi.h"
#include "pgme_test_fixture.h"
#include "pgmio_svf_export.h"
#include "svf_player_cable.h"

using PGME_TEST::EngineTest;

namespace {

constexpr std::uint32_t USER0 = 0x00C, USER1 = 0x00E;

// A DRESKAN device behind the simulated TAP, as its instructions use it:
// 270 loads the half-word address (24 bits); 422 reads the half-word there
// (bits 2 and up, 2 in bits 0 and 1) and moves on; 406 moves on and
// programs the half-word there (bits only go to 0); 402 with a 23-bit byte
// address erases that block (4096 bytes below 0x8000, else 32768), and 402
// left without an address erases the whole device; 62 and 68 read 2; 59
// reads the silicon-ID word 1 at address 0 and word 0 at address 1. A
// tunnelled device takes each instruction from a USER1 command with bit 10
// set and serves it under USER0; it reads the fixed identifiers, and erases
// a block only after a setup (69), not after an unlock (68).
struct DRESKAN_MODEL {
    std::map<std::uint32_t, std::uint16_t> words;  // half-word address; absent: erased
    std::vector<std::uint32_t> erased;             // block addresses, in order
    std::uint32_t full_erases = 0;
    std::uint32_t address = 0, tunnel = 0;
    std::uint8_t sid[2] = {0x3C, 0xA6};
    std::uint32_t id_xor = 0;  // changes the fixed identifiers
    bool second = false, armed = false, pending = false;

    std::uint16_t word(std::uint32_t a) const
    {
        auto it = words.find(a);
        return it == words.end() ? 0xFFFF : it->second;
    }
    // The programmed half-words other than erased ones.
    std::map<std::uint32_t, std::uint16_t> programmed() const
    {
        std::map<std::uint32_t, std::uint16_t> out;
        for (auto [a, w] : words)
            if (w != 0xFFFF) out[a] = w;
        return out;
    }
    void loaded(std::uint32_t code)
    {
        if (pending && code != 402) words.clear(), ++full_erases;
        pending = code == 402 && !second;
    }
    std::uint32_t length(std::uint32_t code) const
    {
        switch (code) {
            case 270:
                return 24;
            case 422:
            case 59:
                return 18;
            case 406:
                return 16;
            case 402:
                return 23;
            case 62:
            case 68:
            case 69:
                return 2;
            case USER1:
                return 11;
            case USER0:
                return length(tunnel);
            default:
                return 1;
        }
    }
    std::uint64_t capture(std::uint32_t code) const
    {
        switch (code) {
            case 422:
                return 2u | (std::uint32_t(word(address)) << 2);
            case 62:
            case 68:
                return 2;
            case 59:
                if (second) return (address == 0 ? 0x082 : 0x2EE) ^ id_xor;
                return 2u | (std::uint32_t(sid[address == 0 ? 1 : 0]) << 2);
            case USER0:
                return capture(tunnel);
            default:
                return 0;
        }
    }
    void update(std::uint32_t code, std::uint64_t bits)
    {
        switch (code) {
            case 270:
                address = std::uint32_t(bits & 0xFFFFFF);
                break;
            case 422:
                address = (address + 1) & 0xFFFFFF;
                break;
            case 406:
                address = (address + 1) & 0xFFFFFF;
                words[address] = std::uint16_t(word(address) & bits);
                break;
            case 402: {
                pending = false;
                if (second && !armed) break;
                armed = false;
                const std::uint32_t at = std::uint32_t(bits & 0x7FFFFF), size = at < 0x8000 ? 4096 : 32768;
                erased.push_back(at);
                words.erase(words.lower_bound(at / 2), words.lower_bound((at + size) / 2));
                break;
            }
            case 68:
                armed = false;
                break;
            case 69:
                armed = bits == 1;
                break;
            case USER1:
                if (bits & 0x400) tunnel = std::uint32_t(bits & 0x3FF), loaded(tunnel);
                break;
            case USER0:
                update(tunnel, bits);
                break;
            default:
                break;
        }
    }
};

class DRESKAN_REGISTER : public PJI_SIM_DATA_REGISTER {
public:
    DRESKAN_REGISTER(DRESKAN_MODEL& model, std::uint32_t code) : m(model), c(code) {}
    std::uint32_t length() const override { return m.length(c); }
    void instruction_loaded(std::uint64_t instruction) override
    {
        if (instruction == c) m.loaded(c);
    }
    void capture(std::uint64_t* bits) override { bits[0] = m.capture(c); }
    void update(const std::uint64_t* bits) override { m.update(c, bits[0]); }

private:
    DRESKAN_MODEL& m;
    std::uint32_t c;
};

void attach(PJI_CHAIN* chain, std::uint32_t position, DRESKAN_MODEL& model)
{
    for (std::uint32_t code : {270u, 422u, 406u, 402u, 62u, 68u, 69u, 59u, USER0, USER1})
        ASSERT_EQ(pji_sim_set_data_register(chain, position, code, std::make_shared<DRESKAN_REGISTER>(model, code)),
                  PJI_NO_ERROR);
}

// Pages 0 and 2 hold data, page 1 is all ones (left out, so page 2 is
// addressed on its own).
std::uint32_t page_words(std::uint32_t c, std::uint32_t r)
{
    return c == 1 ? 0xFFFFFFFFu : (0x5A000000u ^ (c * 0x01357911u) ^ (r * 0x00024683u)) & 0xFFFF7FFFu;
}

// The programmed half-words of pages 0 to pages - 1 (page 1 is all ones).
std::map<std::uint32_t, std::uint16_t> expected_words(std::uint32_t pages)
{
    std::map<std::uint32_t, std::uint16_t> out;
    for (std::uint32_t c = 0; c < pages; c += 2)
        for (std::uint32_t h = 0; h < 2048; ++h) {
            const std::uint32_t w = page_words(c, h / 2);
            out[c * 2048 + h] = std::uint16_t(h % 2 ? w >> 16 : w);
        }
    return out;
}

void leave_junk(DRESKAN_MODEL& model)
{
    for (std::uint32_t a = 0; a < 3 * 2048; a += 7) model.words[a] = std::uint16_t(0x1234 ^ a);
}

class DreskanJbiTest : public EngineTest {
protected:
    void TearDown() override
    {
        pji_sim_set_clock(nullptr);
        m_chain.clear();
        m_elements.clear();
        m_factory.clear();
        EngineTest::TearDown();
    }
    // The DRESKAN element with pages 0 to pages - 1 at chain position 0.
    void add_device(const char* name, std::uint16_t pages)
    {
        m_elements.emplace_back(m_factory.make({name, 32, {{0, pages}}, page_words, 0, {0x3C, 0xA6, 0x12, 0x34}}));
        m_elements.back()->set_operation_mask(0x01);
        m_elements.back()->set_position(0);
        m_chain.push_back(m_elements.back().get());
    }
    bool play(PJI_CHAIN* chain, std::uint32_t bits)
    {
        PGME_ALGORITHM algorithm(&m_programmer, &m_chain, chain, "JBC", "test", "1.0", false);
        m_messages.clear();
        return pgme_jbi_play_chain(&algorithm, &m_chain, bits, nullptr);
    }
    // The SVF writer's program file up to its verify, played on a fresh
    // simulated chain (at 1 kHz: the erase waits stay short to play).
    bool play_svf(const std::string& chain_text, DRESKAN_MODEL& model)
    {
        const std::string path = m_dir.path() + "/krw.svf";
        {
            PGMIO_SVF writer(SVFE_OP_PROGRAM, false, 1000, SVFE_PROG_VOLTAGE_3_3V, false);
            EXPECT_TRUE(writer.create_output_file(&m_chain, "1 kHz", FIO_PATH(path))) << m_messages.dump();
        }
        std::ifstream in(path);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::filesystem::remove(path);
        const std::size_t verify = text.find("!VERIFY\n");
        EXPECT_NE(verify, std::string::npos);
        PGM_TEST::SVF_CABLE_BACKEND cable(chain_text);
        EXPECT_TRUE(cable.ok());
        pji_sim_set_clock(m_clock);
        PJI_HARDWARE hw{};
        EXPECT_EQ(pji_find_hardware(1, &hw, 0), PJI_NO_ERROR);
        attach(hw.chain, 0, model);
        PGM_TEST::SVF_PLAYER player(cable);
        const bool ok = player.play(text.substr(0, verify));
        EXPECT_TRUE(ok) << player.error() << " at line " << player.failed_line();
        return ok;
    }
    PGM_TEST::PROM_FACTORY m_factory;
    // The erase waits pass at once.
    std::shared_ptr<PJI_SIM_MANUAL_CLOCK> m_clock = std::make_shared<PJI_SIM_MANUAL_CLOCK>();
};

}  // namespace

// A die-981 device on the first controller beside a device in BYPASS: the
// program erases its 23 blocks (eight of 4096 bytes, then steps of 32768),
// leaves the file's half-words and verifies them; verify fails on one
// changed bit; blank check fails until an erase. The SVF writer's program file leaves the same half-words and
// erases the same blocks.
TEST_F(DreskanJbiTest, FirstControllerActionsProgramTheModelAsTheSvfFileDoes)
{
    PGM_TEST::EnvOverride temporary("TMPDIR", m_dir.path());
    const std::string chain_text = "cable USB-Fennick USB-0\ndevice KRDW8\ndevice KRDW8\n";
    PJI_CHAIN* chain = load(chain_text);
    pji_sim_set_clock(m_clock);
    add_device("KRDW8", 3);
    add("KRDW8", 0);  // no data: BYPASS
    DRESKAN_MODEL model;
    attach(chain, 0, model);
    leave_junk(model);
    ASSERT_TRUE(play(chain, 0x01)) << m_messages.dump();
    EXPECT_EQ(model.programmed(), expected_words(3));
    std::vector<std::uint32_t> blocks;
    for (std::uint32_t k = 0; k < 8; ++k) blocks.push_back(k * 4096);
    for (std::uint32_t k = 0; k < 15; ++k) blocks.push_back((8 + 8 * k) * 4096);
    EXPECT_EQ(model.erased, blocks);
    EXPECT_EQ(model.full_erases, 0u);
    model.words[5] ^= 0x0100;
    EXPECT_FALSE(play(chain, 0x02));                      // verify
    EXPECT_FALSE(play(chain, 0x04));                      // blank check
    EXPECT_TRUE(play(chain, 0x80)) << m_messages.dump();  // erase
    EXPECT_TRUE(model.words.empty());
    EXPECT_TRUE(play(chain, 0x04)) << m_messages.dump();

    DRESKAN_MODEL fresh;
    leave_junk(fresh);
    ASSERT_TRUE(play_svf(chain_text, fresh));
    EXPECT_EQ(fresh.programmed(), expected_words(3));
    EXPECT_EQ(fresh.erased, blocks);
}

// A tunnelled device (second controller): its instructions reach it through
// USER1 and USER0; the program unlocks and erases its blocks, programs the
// page and verifies it, as the SVF writer's file does; verify fails on one
// changed bit and on an identifier that differs.
TEST_F(DreskanJbiTest, SecondControllerActionsTunnelTheirInstructions)
{
    PGM_TEST::EnvOverride temporary("TMPDIR", m_dir.path());
    PGM_TEST::SettingOverride second("pgm_brv_dreskan_position", "1");
    const std::string chain_text = "cable USB-Fennick USB-0\ndevice KRDE64\ndevice KRDW8\n";
    PJI_CHAIN* chain = load(chain_text);
    pji_sim_set_clock(m_clock);
    add_device("KRDE64", 1);
    add("KRDW8", 0);
    DRESKAN_MODEL model;
    model.second = true;
    attach(chain, 0, model);
    leave_junk(model);
    ASSERT_TRUE(play(chain, 0x01)) << m_messages.dump();
    EXPECT_EQ(model.programmed(), expected_words(1));
    ASSERT_EQ(model.erased.size(), 39u);  // die 982
    EXPECT_EQ(model.erased[8], 8u * 4096);
    model.words[5] ^= 0x0001;
    EXPECT_FALSE(play(chain, 0x02));
    model.words[5] ^= 0x0001;
    model.id_xor = 0x100;
    EXPECT_FALSE(play(chain, 0x02));
    EXPECT_NE(m_messages.dump().find("silicon ID does not match"), std::string::npos) << m_messages.dump();

    DRESKAN_MODEL fresh;
    fresh.second = true;
    leave_junk(fresh);
    ASSERT_TRUE(play_svf(chain_text, fresh));
    EXPECT_EQ(fresh.programmed(), expected_words(1));
    EXPECT_EQ(fresh.erased, model.erased);
}

// A die without an erase-block table on the first controller: PROGRAM and
// ERASE, which erase block by block, are refused before the device changes;
// VERIFY still reads it; without the full-chip erase setting ERASE erases
// the whole device at once.
TEST_F(DreskanJbiTest, DieWithoutBlockTableIsErasedOnlyAsAWhole)
{
    PGM_TEST::EnvOverride temporary("TMPDIR", m_dir.path());
    PJI_CHAIN* chain = load("cable USB-Fennick USB-0\ndevice KRDF32\n");
    pji_sim_set_clock(m_clock);
    add_device("KRDF32", 1);  // die 984
    DRESKAN_MODEL model;
    attach(chain, 0, model);
    model.words = expected_words(1);
    for (std::uint32_t bits : {0x01u, 0x80u}) {
        EXPECT_FALSE(play(chain, bits));
        EXPECT_NE(m_messages.dump().find("cannot program, verify, erase or blank-check these configuration devices"),
                  std::string::npos)
            << m_messages.dump();
    }
    EXPECT_EQ(model.words, expected_words(1));
    EXPECT_TRUE(play(chain, 0x02)) << m_messages.dump();
    PGM_TEST::SettingOverride whole("SVF_KRW_FULL_CHIP_ERASE", "off");
    EXPECT_TRUE(play(chain, 0x80)) << m_messages.dump();
    EXPECT_TRUE(model.words.empty());
    EXPECT_EQ(model.full_erases, 1u);
    EXPECT_TRUE(model.erased.empty());
}
