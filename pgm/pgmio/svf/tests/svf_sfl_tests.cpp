// The SVF writer's serial flash loader: files for loader chains, played by
// the tests' SVF player on the simulated cable, whose loader nodes drive
// modelled serial flashes; what the flashes hold afterwards is compared with
// the images.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "core_fileio.h"
#include "core_settings.h"
#include "jtag_link.h"
#include "jtag_sim.h"
#include "pgm_loader_fixture.h"
#include "pgm_progio_fixtures.h"
#include "pgm_test_support.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_svf_export.h"
#include "pgmio_svf_sfl.h"
#include "svf_player.h"
#include "svf_player_cable.h"

namespace {

using Chain = std::vector<PGM_CHAIN_ELEMENT*>;

std::uint8_t reversed(std::uint8_t b)
{
    std::uint8_t r = 0;
    for (int i = 0; i < 8; ++i)
        if ((b >> i) & 1) r = std::uint8_t(r | (0x80 >> i));
    return r;
}

// A user setting for the test's time.
struct USER_SETTING {
    int n;
    USER_SETTING(int setting, int value) : n(setting) { cfg_set_user_ini_int_value(setting, value); }
    ~USER_SETTING() { cfg_set_user_ini_int_value(n, 0); }
};

// The statements of an SVF text, comments dropped.
std::vector<std::string> loader_statements(const std::string& text)
{
    std::vector<std::string> out;
    std::string current;
    bool comment = false;
    for (char c : text) {
        if (comment) {
            comment = c != '\n';
            continue;
        }
        if (c == '!' || (c == '/' && !current.empty() && current.back() == '/')) {
            if (c == '/') current.pop_back();
            comment = true;
            continue;
        }
        if (c == ';') {
            std::size_t a = current.find_first_not_of(" \t\r\n");
            out.push_back(a == std::string::npos ? std::string() : current.substr(a));
            current.clear();
            continue;
        }
        current += c == '\n' || c == '\r' || c == '\t' ? ' ' : c;
    }
    return out;
}

// The bits (first shifted first) of "SDR n TDI (hex)".
std::vector<bool> field(const std::string& statement, const std::string& name, std::uint32_t* n_bits = nullptr)
{
    std::vector<bool> bits;
    std::size_t at = statement.find(' ');
    const std::uint32_t n = std::uint32_t(std::stoul(statement.substr(at + 1)));
    if (n_bits != nullptr) *n_bits = n;
    at = statement.find(name + " (");
    if (at == std::string::npos) return bits;
    std::string hex;
    for (std::size_t i = at + name.size() + 2; i < statement.size() && statement[i] != ')'; ++i)
        if (statement[i] != ' ') hex += statement[i];
    bits.assign(n, false);
    for (std::uint32_t b = 0; b < n; ++b) {
        const std::size_t digit = hex.size() - 1 - b / 4;
        if (digit >= hex.size()) break;
        const int v = std::stoi(std::string(1, hex[digit]), nullptr, 16);
        bits[b] = ((v >> (b % 4)) & 1) != 0;
    }
    return bits;
}

// The legacy loader's flash traffic of a one-device chain (the loader at
// position 0, instruction register of ir bits), decoded from the file
// through the counter windows and the prepad: the flash bytes that page
// programs wrote, the USER1 scan lengths and the counter pairs seen.
struct LEGACY_DECODE {
    std::map<std::uint64_t, std::uint8_t> flash;
    std::vector<std::uint32_t> user1_lengths;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> windows;
};

LEGACY_DECODE decode_legacy(const std::string& text, std::uint32_t prepad)
{
    LEGACY_DECODE d;
    std::uint64_t ir = 0;
    std::uint32_t virtual_ir = 0, start = 0, end = 0;
    for (const std::string& st : loader_statements(text)) {
        if (st.rfind("SIR ", 0) == 0) {
            ir = PGM_TEST::svf_value(field(st, "TDI"), 0, 10);
            continue;
        }
        if (st.rfind("SDR ", 0) != 0) continue;
        std::uint32_t n = 0;
        const std::vector<bool> tdi = field(st, "TDI", &n);
        if (ir == 14) {
            d.user1_lengths.push_back(n);
            virtual_ir = std::uint32_t(PGM_TEST::svf_value(tdi, 0, 4));
        } else if (ir == 12 && virtual_ir == 2) {
            start = std::uint32_t(PGM_TEST::svf_value(tdi, 0, 27));
        } else if (ir == 12 && virtual_ir == 4) {
            end = std::uint32_t(PGM_TEST::svf_value(tdi, 0, 27));
            d.windows.emplace_back(start, end);
        } else if (ir == 12 && virtual_ir == 8) {
            // The flash takes TDI bit c - prepad on clock c of the window.
            std::vector<std::uint8_t> bytes;
            for (std::uint32_t c = start, k = 0; c <= end; ++c, ++k) {
                if (k % 8 == 0) bytes.push_back(0);
                const bool bit = c >= prepad && c - prepad < tdi.size() && tdi[c - prepad];
                if (bit) bytes.back() = std::uint8_t(bytes.back() | (0x80 >> (k % 8)));
            }
            if ((end - start + 1) % 8 != 0) bytes.pop_back();
            if (bytes.size() > 4 && bytes[0] == 0x02) {
                const std::uint64_t address = std::uint64_t(bytes[1]) << 16 | bytes[2] << 8 | bytes[3];
                for (std::size_t k = 4; k < bytes.size(); ++k) d.flash[address + k - 4] = bytes[k];
            }
        }
    }
    return d;
}

using PGM_TEST::as_loader;

class SvfLoaderTest : public PGM_TEST::ServerAndIndexTest {
protected:
    void SetUp() override
    {
        PGM_TEST::ServerAndIndexTest::SetUp();
        pji_sim_reset();
    }
    void TearDown() override
    {
        pji_sim_reset();
        m_owned.clear();
        PGM_TEST::ServerAndIndexTest::TearDown();
    }
    // An FPGA with the flash image of a loader file.
    PGM_CHAIN_ELEMENT* loader(const char* device, const std::string& file)
    {
        m_owned.push_back(std::make_unique<PGM_CHAIN_ELEMENT>(DIZ_IVOICE_INDEX::lookup_device(device)));
        PGM_CHAIN_ELEMENT* e = m_owned.back().get();
        e->set_path(FIO_PATH(file));
        EXPECT_TRUE(
            PGM_CHAIN_ELEMENT::create_chain_element(e, true, nullptr, true, PGMIO_CONFIG_PS, false, false, false))
            << file << m_messages.dump();
        as_loader(e);
        return e;
    }
    // The file of one operation ("" when refused).
    std::string generate(Chain& chain, SVFE_OPERATION operation, bool blank_check = false)
    {
        const FIO_PATH out(m_dir.file("loader.svf"));
        // A slow clock keeps the waits short for the player, which clocks
        // every TCK of a RUNTEST.
        PGMIO_SVF writer(operation, blank_check, 10000, SVFE_PROG_VOLTAGE_3_3V, false);
        if (!writer.create_output_file(&chain, "10 kHz", out)) return "";
        return PGM_TEST::read_file(out.fullpath());
    }
    std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> m_owned;
};

// Leaves the image erased but for a few pages (the tests stay fast: the
// writer skips erased pages where it may).
const std::vector<std::uint64_t> DATA_PAGES = {0, 1, 5, 700, 4095};

void sparse(PGM_CHAIN_ELEMENT* e, std::uint64_t pages)
{
    std::uint8_t* image = e->get_bitfield()->get_sec_base_address(0);
    std::vector<std::uint8_t> keep;
    for (std::uint64_t p : DATA_PAGES) keep.insert(keep.end(), image + p * 256, image + p * 256 + 256);
    std::memset(image, 0xFF, pages * 256);
    for (std::size_t k = 0; k < DATA_PAGES.size(); ++k)
        std::memcpy(image + DATA_PAGES[k] * 256, keep.data() + k * 256, 256);
}

// The text before the banner (the whole text when it is absent).
std::string before(const std::string& text, const std::string& banner)
{
    const std::size_t at = text.find("!" + banner + "\n");
    return at == std::string::npos ? text : text.substr(0, at);
}

std::size_t flash_differences(const PGM_CHAIN_ELEMENT* e, std::uint32_t bytes)
{
    PJI_HARDWARE hw{};
    if (pji_find_hardware(1, &hw, 0) != PJI_NO_ERROR) return bytes;
    std::vector<std::uint8_t> flash(bytes);
    if (pji_sim_read_flash(hw.chain, 0, 0, bytes, flash.data()) != PJI_NO_ERROR) return bytes;
    const std::uint8_t* image = e->get_bitfield()->get_sec_base_address(0);
    std::size_t differ = 0;
    for (std::uint32_t i = 0; i < bytes; ++i) differ += flash[i] != reversed(image[i]);
    return differ;
}

TEST_F(SvfLoaderTest, LegacyLoaderProgramsVerifiesAndFindsADifferentByte)
{
    PGM_TEST::SettingOverride regtest("pgmio_regtest", "on");
    PGM_TEST::SettingOverride skip("pgm_skip_all_ones_sfl_block", "on");
    PGM_CHAIN_ELEMENT* fpga = loader("ORB140", PGM_TEST::sample_file("orb140.jic"));
    ASSERT_TRUE(fpga->is_sfl());
    ASSERT_EQ(fpga->get_bitfield()->get_qword_sec_bit_size(0), 16777216u);
    sparse(fpga, 8192);
    Chain chain = {fpga};
    const std::string program = generate(chain, SVFE_OP_PROGRAM, true);
    ASSERT_FALSE(program.empty()) << m_messages.dump();
    EXPECT_NE(program.find("!CHECKING SFL IP VERSION\n"), std::string::npos);
    EXPECT_NE(program.find("!POLL BLOCK PROTECT BITS\n"), std::string::npos);
    EXPECT_NE(program.find("!BLANK CHECK\n"), std::string::npos);

    PGM_TEST::SVF_CABLE_BACKEND cable("cable T 0\ndevice ORB140 flash KRDQ16\nhub m_width=4\nnode sfl untimed\n");
    ASSERT_TRUE(cable.ok());
    PGM_TEST::SVF_PLAYER player(cable);
    ASSERT_TRUE(player.play(program)) << player.error();
    EXPECT_EQ(flash_differences(fpga, 16777216 / 8), 0u);
    // The file loads the loader image into the FPGA and starts it before it
    // talks to the loader, as the programmer does with the same file.
    const std::string loading = before(program, "CHECKING SFL IP VERSION");
    const std::uint32_t loader_bits = fpga->get_bitstream_size(true, 0);
    ASSERT_GT(loader_bits, 1u);
    EXPECT_NE(loading.find("SDR " + std::to_string(64 + 176 + loader_bits) + " TDI ("), std::string::npos);
    {
        PJI_HARDWARE hw{};
        ASSERT_EQ(pji_find_hardware(1, &hw, 0), PJI_NO_ERROR);
        PJI_SIM_DEVICE_STATE state;
        ASSERT_EQ(pji_sim_get_device_state(hw.chain, 0, &state), PJI_NO_ERROR);
        EXPECT_TRUE(state.conf_done);
    }

    // One different byte in page 5: the verify stops at that page's scan.
    std::uint8_t* image = fpga->get_bitfield()->get_sec_base_address(0);
    image[5 * 256 + 17] ^= 0x10;
    const std::string wrong = generate(chain, SVFE_OP_VERIFY);
    image[5 * 256 + 17] ^= 0x10;
    EXPECT_FALSE(player.play(wrong));
    EXPECT_NE(player.error().find("TDO differs"), std::string::npos) << player.error();
    // A loader of another version fails the version check.
    pji_sim_reset();
    PGM_TEST::SVF_CABLE_BACKEND other(
        "cable T 0\ndevice ORB140 flash KRDQ16\nhub m_width=4\nnode sfl version=1 untimed\n");
    PGM_TEST::SVF_PLAYER second(other);
    EXPECT_FALSE(second.play(program));
}

TEST_F(SvfLoaderTest, LegacyDataShiftsDecodeBackToTheImageWithEveryPrepad)
{
    PGM_TEST::SettingOverride regtest("pgmio_regtest", "on");
    PGM_TEST::SettingOverride skip("pgm_skip_all_ones_sfl_block", "on");
    PGM_CHAIN_ELEMENT* fpga = loader("ORB140", PGM_TEST::sample_file("orb140.jic"));
    sparse(fpga, 8192);
    Chain chain = {fpga};
    const std::uint8_t* image = fpga->get_bitfield()->get_sec_base_address(0);
    for (std::uint32_t prepad : {0u, 1u, 2u}) {
        PGM_TEST::SettingOverride pad("svf_sfl_prepad", int(prepad));
        const std::string text = generate(chain, SVFE_OP_PROGRAM);
        ASSERT_FALSE(text.empty()) << m_messages.dump();
        const LEGACY_DECODE d = decode_legacy(before(text, "VERIFY"), prepad);
        ASSERT_EQ(d.flash.size(), DATA_PAGES.size() * 256) << prepad;
        std::size_t differ = 0;
        for (const auto& [address, byte] : d.flash) differ += byte != reversed(image[address]);
        EXPECT_EQ(differ, 0u) << prepad;
        // Every virtual instruction load is 5 bits (4 instruction bits and
        // node address 1; the 32-bit scan is the hub's information read); a
        // page record of 2048 + 33 bits starts at the prepad (a 1-bit prepad
        // shifts the counters only).
        for (std::uint32_t n : d.user1_lengths) EXPECT_TRUE(n == 5 || n == 32) << n;
        EXPECT_NE(std::find(d.windows.begin(), d.windows.end(), std::make_pair(prepad, prepad + 2080)), d.windows.end())
            << prepad;
        if (prepad == 0) {
            // In the verify pass the counters are loaded, and the MASK
            // written, on the first page only (the device set stays).
            const std::string verify = text.substr(text.find("!VERIFY\n"));
            std::size_t reads = 0, masks = 0;
            for (const std::string& st : loader_statements(verify)) {
                if (st.rfind("SDR 2082 ", 0) != 0) continue;
                ++reads;
                if (st.find("MASK") != std::string::npos) ++masks;
            }
            EXPECT_EQ(reads, DATA_PAGES.size());
            EXPECT_EQ(masks, 1u);
        }
        if (prepad == 2) {
            // The simulated loader with the same prepad takes the same data.
            PGM_TEST::SVF_CABLE_BACKEND cable(
                "cable T 0\ndevice ORB140 flash KRDQ16\nhub m_width=4\nnode sfl prepad=2 untimed\n");
            PGM_TEST::SVF_PLAYER player(cable);
            EXPECT_TRUE(player.play(text)) << player.error();
            EXPECT_EQ(flash_differences(fpga, 16777216 / 8), 0u);
            pji_sim_reset();
        }
    }
}

TEST_F(SvfLoaderTest, EnhancedLoaderProgramsAndVerifiesByBytesAndByChecksums)
{
    PGM_TEST::SettingOverride regtest("pgmio_regtest", "on");
    // Half of the 8192-page flash (the user's option), erased but for a few pages.
    PGM_TEST::SettingOverride half("pgmio_sfl_8M_support", 1);
    USER_SETTING enhanced(79, 1);
    PGM_CHAIN_ELEMENT* fpga = loader("ORB140", PGM_TEST::sample_file("orb140.jic"));
    sparse(fpga, 8192);
    Chain chain = {fpga};
    const std::string program = generate(chain, SVFE_OP_PROGRAM);
    ASSERT_FALSE(program.empty()) << m_messages.dump();
    EXPECT_NE(program.find("!Standard verify on device 1"), std::string::npos);
    std::string crc_verify;
    {
        USER_SETTING crc(81, 1);
        crc_verify = generate(chain, SVFE_OP_VERIFY);
    }
    ASSERT_FALSE(crc_verify.empty()) << m_messages.dump();
    EXPECT_NE(crc_verify.find("!CRC verify on device 1"), std::string::npos);

    PGM_TEST::SVF_CABLE_BACKEND cable(
        "cable T 0\ndevice ORB140 flash KRDQ16\nhub m_width=12\nnode sfl version=2 untimed\n");
    ASSERT_TRUE(cable.ok());
    PGM_TEST::SVF_PLAYER player(cable);
    // The program part (its byte verify is checked below on a changed image).
    ASSERT_TRUE(player.play(before(program, "VERIFY"))) << player.error();
    EXPECT_EQ(flash_differences(fpga, 16777216 / 8), 0u);
    ASSERT_TRUE(player.play(crc_verify)) << player.error();

    // One different byte in page 5: both verifies stop.
    std::uint8_t* image = fpga->get_bitfield()->get_sec_base_address(0);
    image[5 * 256 + 3] ^= 0x01;
    const std::string wrong = generate(chain, SVFE_OP_VERIFY);
    std::string wrong_crc;
    {
        USER_SETTING crc(81, 1);
        wrong_crc = generate(chain, SVFE_OP_VERIFY);
    }
    image[5 * 256 + 3] ^= 0x01;
    EXPECT_FALSE(player.play(wrong));
    EXPECT_NE(player.error().find("TDO differs"), std::string::npos) << player.error();
    EXPECT_FALSE(player.play(before(wrong_crc, "CRC verify on device 2")));
    EXPECT_NE(player.error().find("TDO differs"), std::string::npos) << player.error();
}

// The loader at node 3 of a hub whose virtual instructions are 14 bits wide:
// the identification, the access request and its grant (bit 11 of the
// instruction register) are found there.
TEST_F(SvfLoaderTest, EnhancedLoaderBehindAWideHubIsGrantedItsFlash)
{
    PGM_TEST::SettingOverride regtest("pgmio_regtest", "on");
    PGM_TEST::SettingOverride nodes("pgm_svf_total_sld_node", 3);
    PGM_TEST::SettingOverride active("pgm_svf_sfl_active_sld_node", 3);
    PGM_TEST::SettingOverride width("pgm_svf_sld_node_ir_length", 14);
    USER_SETTING enhanced(79, 1);
    PGM_CHAIN_ELEMENT* fpga = loader("ORB140", PGM_TEST::sample_file("orb140.jic"));
    Chain chain = {fpga};
    const std::string program = generate(chain, SVFE_OP_PROGRAM);
    ASSERT_FALSE(program.empty()) << m_messages.dump();
    PGM_TEST::SVF_CABLE_BACKEND cable("cable T 0\ndevice ORB140 flash KRDQ16\nhub m_width=14\nnode pr\nnode pr\n"
                                      "node sfl version=2 untimed\n");
    ASSERT_TRUE(cable.ok());
    PGM_TEST::SVF_PLAYER player(cable);
    EXPECT_TRUE(player.play(before(program, "CHECKING SILICON ID"))) << player.error();
}

// A writer in enhanced-loader mode on a one-element chain, with the text
// written so far taken (and cleared) by take().
struct EnhancedWriter {
    explicit EnhancedWriter(PGM_CHAIN_ELEMENT* element) : chain{element}
    {
        writer.set_chain(&chain, &out);
        writer.set_svf_mode(128);
    }
    std::string take()
    {
        std::string t = out.str();
        out.str("");
        return t;
    }
    Chain chain;
    std::ostringstream out;
    PGMIO_SVF writer{SVFE_OP_PROGRAM, false, 10000000, SVFE_PROG_VOLTAGE_3_3V, false};
    PGMIO_SVF_SFL sfl{writer};
};

TEST_F(SvfLoaderTest, EnhancedCommandGoldens)
{
    PGM_TEST::SettingOverride regtest("pgmio_regtest", "on");
    EnhancedWriter w(loader("ORB140", PGM_TEST::sample_file("orb140.jic")));
    PGMIO_SVF_SFL& sfl = w.sfl;
    auto take = [&] { return w.take(); };
    // nCS codes: 1 << n, and 0xA5 above 7.
    sfl.generate_sfl_ncs(0, 3);
    std::string t = take();
    EXPECT_NE(t.find("!Set device 0 ncs 3\n"), std::string::npos) << t;
    EXPECT_NE(t.find("SDR 8 TDI (08);"), std::string::npos) << t;
    sfl.generate_sfl_ncs(0, 9);
    EXPECT_NE(take().find("SDR 8 TDI (A5);"), std::string::npos);
    // Dummy clocks 6 on a small flash: 0xB1, 0xEF, 0x6F, each bit-reversed.
    w.chain[0]->set_operation_mask(1);
    sfl.enhanced_sfl_adjust_dummy_clock(0, false, false, false, 0, 6);
    t = take();
    EXPECT_NE(t.find("SDR 24 TDI (F6F78D);"), std::string::npos) << t;
    // An erase wait beyond one RUNTEST: 2147483647 clocks and the rest.
    bool valid = true;
    sfl.sfl_enhanced_bulk_erase(300000000, -1, valid);
    EXPECT_FALSE(valid);
    t = take();
    EXPECT_NE(t.find("2147483647 TCK"), std::string::npos) << t;
    EXPECT_NE(t.find("RUNTEST 852516353 TCK;"), std::string::npos) << t;
    // Program register with a 4-byte address: the page data from bit 56.
    PGM_BIT_ARRAY reg(2108u, 0);
    std::vector<std::uint8_t> page(256, 0);
    page[0] = 0x5A;
    PGMIO_SVF_SFL::make_asc_enhanced_program_instruction(reg, 32, 0x01020304, 0, 256, page.data());
    EXPECT_EQ(reg.data()[0], 0x60);
    EXPECT_EQ(reg.data()[2], 0x40);
    EXPECT_EQ(reg.data()[3], 0x80);  // address bits 31..24 most significant first
    EXPECT_EQ(reg.data()[6], 0x20);
    EXPECT_EQ(reg.get_data_in_dword(56, 8), 0x5Au);
    // The page checksum over bit-reversed image bytes: the CRC-16/XMODEM
    // check value of "123456789".
    std::vector<std::uint8_t> check;
    for (char c : std::string("123456789")) check.push_back(reversed(std::uint8_t(c)));
    EXPECT_EQ(PGMIO_SVF_SFL::page_crc(check.data(), 9, false), 0x31C3);
    // 600 pages: a full checksum block and a partial one of 88 pages, its
    // MASK limited to them (no page goes unchecked).
    ASSERT_TRUE(sfl.determine_sfl_file_version());
    w.chain[0]->set_operation_mask(1);
    take();
    sfl.generate_sfl_enhanced_verify_crc_data({600}, 2048);
    t = take();
    std::size_t blocks = 0;
    for (std::size_t at = t.find("SDR 8192 "); at != std::string::npos; at = t.find("SDR 8192 ", at + 1)) ++blocks;
    EXPECT_EQ(blocks, 2u);
    const std::string last = t.substr(t.rfind("SDR 8192 "));
    std::string mask;
    for (std::size_t i = last.find("MASK (") + 6; i < last.size() && last[i] != ')'; ++i)
        if (std::isxdigit(static_cast<unsigned char>(last[i]))) mask += last[i];
    ASSERT_EQ(mask.size(), 2048u);
    EXPECT_EQ(mask.find_first_not_of('0'), 2048u - 88 * 4);
    EXPECT_EQ(std::count(mask.begin(), mask.end(), 'F'), 88 * 4);
    // The checksum stream of a partial block: only its pages, low byte first.
    PGM_BIT_ARRAY stream(8192u, 0);
    PGMIO_SVF_SFL::make_enhanced_crc_verify_vdata(stream, 9, check.data(), 1, false);
    EXPECT_EQ(stream.data()[0], 0xC3);
    EXPECT_EQ(stream.data()[1], 0x31);
    EXPECT_EQ(stream.data()[2], 0x00);
}

TEST_F(SvfLoaderTest, SinglePageReadBackAndDmaCommandScans)
{
    PGM_TEST::SettingOverride regtest("pgmio_regtest", "on");
    EnhancedWriter w(loader("ORB140", PGM_TEST::sample_file("orb140.jic")));
    PGMIO_SVF_SFL& sfl = w.sfl;
    auto take = [&] { return w.take(); };
    // The 80-bit command: b, a (least significant byte first), the
    // instruction and 0x80; instruction 0 clears both in the check scan,
    // -1 writes flag byte 0.
    sfl.make_command(PGMIO_PCF_DATA::PGMIO_CONF_DMA_INSTRUCTION(5), 0x11223344, 0xAABBCCDD, 0);
    std::string t = take();
    EXPECT_NE(t.find("SDR 80 TDI (800511223344AABBCCDD);"), std::string::npos) << t;
    EXPECT_NE(t.find(" 1000 TCK"), std::string::npos) << t;
    EXPECT_NE(t.find("TDO (00000000000000000000) MASK (80000000000000000000);"), std::string::npos) << t;
    sfl.make_command(PGMIO_PCF_DATA::PGMIO_CONF_DMA_INSTRUCTION(0), 1, 2, 0);
    t = take();
    EXPECT_NE(t.find("SDR 80 TDI (80000000000100000002);"), std::string::npos) << t;
    EXPECT_NE(t.find("SDR 80 TDI (00000000000100000002) TDO"), std::string::npos) << t;
    sfl.make_command(PGMIO_PCF_DATA::PGMIO_CONF_DMA_INSTRUCTION(0xFFFFFFFFu), 0, 0, 0);
    EXPECT_NE(take().find("SDR 80 TDI (00FF0000000000000000);"), std::string::npos);

    // One page read back: a read scan one bit short, then TDI, TDO and MASK
    // of the page at its byte address.
    const std::uint8_t* image = w.chain[0]->get_bitfield()->get_sec_base_address(0);
    ASSERT_NE(image, nullptr);
    sfl.read_sfl_enhanced_verify(0, 1, 0, 256, {4}, 2048);
    t = take();
    EXPECT_NE(t.find("SDR 2080 TDI ("), std::string::npos) << t.substr(0, 300);
    const std::size_t at = t.find("SDR 2081 TDI (");
    ASSERT_NE(at, std::string::npos);
    auto field = [&](const char* name) {
        std::string hex;
        for (std::size_t i = t.find(std::string(name) + " (", at) + std::strlen(name) + 2; t[i] != ')'; ++i)
            if (std::isxdigit(static_cast<unsigned char>(t[i]))) hex += t[i];
        std::vector<bool> bits(2081, false);
        for (std::size_t b = 0; b < bits.size(); ++b)
            bits[b] = ((std::stoi(std::string(1, hex[hex.size() - 1 - b / 4]), nullptr, 16) >> (b % 4)) & 1) != 0;
        return bits;
    };
    const std::vector<bool> tdi = field("TDI"), tdo = field("TDO"), mask = field("MASK");
    for (std::size_t b = 0; b < 33; ++b) EXPECT_FALSE(mask[b]) << b;
    for (std::size_t b = 33; b < 2081; ++b) {
        ASSERT_TRUE(mask[b]) << b;
        ASSERT_EQ(tdo[b], ((image[256 + (b - 33) / 8] >> ((b - 33) % 8)) & 1u) != 0) << b;
    }
    for (std::size_t b = 0; b < 8; ++b) EXPECT_EQ(tdi[b], b >= 6) << b;  // 0xC0
    std::uint32_t address = 0;
    for (std::size_t b = 8; b < 32; ++b) address = (address << 1) | (tdi[b] ? 1u : 0u);
    EXPECT_EQ(address, 256u);
}

}  // namespace
