// The SVF writer's FPGA members: SRAM FPGAs configured over JTAG (replayed
// on the simulated cable, the configuration bits decoded back out of the
// scans), the flash-based family's IDCODE, feature, block and ICB scans, and
// design-security key programming, read back by a decoder of the file text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core_fileio.h"
#include "jtag_sim.h"
#include "jtag_sim_sdm.h"
#include "pgm_progio_fixtures.h"
#include "pgm_test_support.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_jtag_info_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_svf_export.h"
#include "pgmalgo_test.h"
#include "prog_devices.h"
#include "svf_player.h"
#include "svf_player_cable.h"

namespace {

using PGM_TEST::BITS;
using PGM_TEST::SVF_CHAIN_MODEL;
using PGM_TEST::SVF_PLAYER;
using Chain = std::vector<PGM_CHAIN_ELEMENT*>;

// One statement of a file: its keyword and, for scans, length and fields.
struct STATEMENT {
    std::string keyword;
    std::uint32_t length = 0;
    BITS tdi, tdo, mask;
    bool has_tdo = false;
    std::string text;
};

BITS hex_bits(std::string hex, std::uint32_t n)
{
    hex.erase(std::remove_if(hex.begin(), hex.end(), [](char c) { return std::isspace(unsigned(c)) != 0; }), hex.end());
    BITS bits(n, false);
    std::uint32_t at = 0;
    for (auto it = hex.rbegin(); it != hex.rend() && at < n; ++it) {
        const unsigned v = unsigned(std::stoul(std::string(1, *it), nullptr, 16));
        for (unsigned b = 0; b < 4 && at < n; ++b, ++at) bits[at] = ((v >> b) & 1u) != 0;
    }
    return bits;
}

// The statements of an SVF text (comments dropped).
std::vector<STATEMENT> statements(const std::string& text)
{
    std::string clean;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line[0] != '!') clean += line + "\n";
    std::vector<STATEMENT> out;
    std::size_t from = 0;
    for (std::size_t end; (end = clean.find(';', from)) != std::string::npos; from = end + 1) {
        STATEMENT s;
        s.text = clean.substr(from, end - from);
        std::istringstream words(s.text);
        words >> s.keyword;
        if (s.keyword == "SDR" || s.keyword == "SIR") {
            words >> s.length;
            // Fields "NAME (hex)" scanned by hand: a regular expression
            // recurses per digit and overflows the stack on long scans.
            std::string name;
            for (std::size_t i = 0; i < s.text.size(); ++i) {
                const char c = s.text[i];
                if (std::isalpha(static_cast<unsigned char>(c))) {
                    name += c;
                    continue;
                }
                if (c == '(') {
                    const std::size_t close = s.text.find(')', i);
                    if (close == std::string::npos) break;
                    const BITS bits = hex_bits(s.text.substr(i + 1, close - i - 1), s.length);
                    if (name == "TDI") s.tdi = bits;
                    if (name == "TDO") s.tdo = bits, s.has_tdo = true;
                    if (name == "MASK") s.mask = bits;
                    i = close;
                }
                if (!std::isspace(static_cast<unsigned char>(c))) name.clear();
            }
        }
        out.push_back(std::move(s));
    }
    return out;
}

// A register value shifted most significant bit first.
std::uint32_t msb_first(const BITS& bits, std::size_t from, std::size_t n)
{
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = (v << 1) | (bits[from + i] ? 1u : 0u);
    return v;
}

class SvfFpgaTest : public PGM_TEST::ServerAndIndexTest {
protected:
    void TearDown() override
    {
        for (PGM_CHAIN_ELEMENT* e : m_owned) delete e;
        m_owned.clear();
        pji_sim_reset();
        PGM_TEST::ServerAndIndexTest::TearDown();
    }
    PGM_CHAIN_ELEMENT* element(const char* name, const std::string& file = "")
    {
        const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device(name);
        EXPECT_NE(device, nullptr) << name;
        auto* e = new PGM_CHAIN_ELEMENT(device);
        m_owned.push_back(e);
        if (!file.empty()) {
            e->set_path(FIO_PATH(file));
            EXPECT_TRUE(
                PGM_CHAIN_ELEMENT::create_chain_element(e, true, nullptr, true, PGMIO_CONFIG_PS, false, false, false))
                << file << m_messages.dump();
        } else {
            e->create_pcf_tree(true);
        }
        return e;
    }
    // An element with an image of its own (bit_size bits of the pattern)
    // named by path, without reading a file.
    PGM_CHAIN_ELEMENT* imaged(const char* name, const std::string& path, std::uint64_t bit_size,
                              std::uint8_t (*pattern)(std::uint64_t) = nullptr)
    {
        PGM_CHAIN_ELEMENT* e = element(name);
        e->set_path(FIO_PATH(path));
        auto* image = new PGMIO_BITFIELD("test", bit_size, true);
        if (pattern != nullptr)
            for (std::uint64_t i = 0; i < image->get_byte_size(); ++i) image->get_base_address()[i] = pattern(i);
        e->set_bitfield(image);
        return e;
    }
    // A key image: n_key key bits (and n_fuse fuse bits) of a pattern.
    PGM_CHAIN_ELEMENT* key_element(const char* name, std::uint32_t n_key, std::uint32_t n_fuse = 0)
    {
        PGM_CHAIN_ELEMENT* e = imaged(name, "k.ekp", 0);
        PGMIO_BITFIELD* image = e->get_bitfield();
        auto* key = new std::uint8_t[(n_key + 7) / 8];
        for (std::uint32_t i = 0; i < (n_key + 7) / 8; ++i) key[i] = std::uint8_t(0xA5 ^ (i * 29));
        image->set_n_key_bits(n_key);
        image->set_key_data_base_address(key);
        if (n_fuse != 0) {
            auto* fuse = new std::uint8_t[(n_fuse + 7) / 8];
            std::fill(fuse, fuse + (n_fuse + 7) / 8, std::uint8_t(0x05));
            image->set_n_fuse_bits(n_fuse);
            image->set_fuse_data_base_address(fuse);
        }
        return e;
    }
    std::string write_file(Chain& chain, SVFE_OPERATION operation = SVFE_OP_PROGRAM)
    {
        PGMIO_SVF writer(operation, false, 10000000, SVFE_PROG_VOLTAGE_3_3V, false);
        const FIO_PATH out(m_dir.file("fpga.svf"));
        EXPECT_TRUE(writer.create_output_file(&chain, "10 MHz", out)) << m_messages.dump();
        return PGM_TEST::read_file(out.fullpath());
    }
    std::vector<PGM_CHAIN_ELEMENT*> m_owned;
};

// A writer on a stream for the members' own tests.
struct STREAM {
    explicit STREAM(Chain& chain, std::uint32_t mode, SVFE_OPERATION op = SVFE_OP_PROGRAM)
        : writer(op, false, 10000000, SVFE_PROG_VOLTAGE_3_3V, false)
    {
        writer.set_chain(&chain, &out);
        writer.set_svf_mode(mode);
    }
    std::ostringstream out;
    PGMIO_SVF writer;
};

// Instruction fields of an IR scan of equal-length registers, by position.
std::vector<std::uint32_t> codes(const STATEMENT& s, std::uint32_t ir_length)
{
    std::vector<std::uint32_t> out;
    for (std::uint32_t at = 0; at + ir_length <= s.length; at += ir_length)
        out.push_back(std::uint32_t(PGM_TEST::svf_value(s.tdi, at, ir_length)));
    return out;
}

// --- SRAM FPGAs over JTAG ------------------------------------------------------

TEST_F(SvfFpgaTest, ThreeSramFpgasConfigureOneAfterTheOtherAndStartTogether)
{
    Chain chain;
    for (int i = 0; i < 3; ++i) {
        chain.push_back(element("ORB140", PGM_TEST::sample_file("orb140.sof")));
        // The element's configuration bitstream, as a caller builds it.
        bool built = false;
        PGMIO_BIT_VECTOR* v = PGMIO_F2P::create_concatenated_bitstream(chain.back(), &built, true, true, 0,
                                                                       PGMIO_CONFIG_SCHEME(0), false, nullptr);
        ASSERT_TRUE(built && v != nullptr) << m_messages.dump();
        chain.back()->init_bv_list(0);
        chain.back()->get_bv_list(0)->push_back(v);
    }
    const std::uint32_t s = chain[0]->get_bitstream_size(true, 0);
    ASSERT_GT(s, 1u);
    bool ok = false;
    std::unique_ptr<PGMIO_BIT_VECTOR> built(
        PGMIO_F2P::create_concatenated_bitstream(chain[0], &ok, true, true, 0, PGMIO_CONFIG_SCHEME(0), false, nullptr));
    ASSERT_TRUE(ok && built != nullptr);
    const BITS expected_bits = PGM_TEST::svf_bits(built->get_base_address(), s);

    const std::string text = write_file(chain);
    const std::uint32_t ir = chain[0]->get_device()->ir_length();
    const std::uint32_t bypass = (1u << ir) - 1;
    // The ORB140's record: 64 trailing ones, 200 clocks after start-up.
    const std::uint32_t TRAILING = chain[0]->get_device()->get_info()->sram_trailing_ones;
    ASSERT_EQ(TRAILING, 64u);
    ASSERT_EQ(chain[0]->get_device()->get_info()->sram_end_cycles, 200u);
    EXPECT_NE(text.find("RUNTEST 200 TCK;"), std::string::npos);
    EXPECT_EQ(text.find("RUNTEST 512 TCK;"), std::string::npos);
    std::vector<std::uint32_t> configured;
    int startups = 0, checks = 0;
    const std::vector<STATEMENT> list = statements(text);
    for (std::size_t k = 0; k < list.size(); ++k) {
        const STATEMENT& st = list[k];
        if (st.keyword == "SIR") {
            const std::vector<std::uint32_t> c = codes(st, ir);
            if (std::count(c.begin(), c.end(), 3u) == 3) ++startups;
            if (std::count(c.begin(), c.end(), 2u) == 1 && std::count(c.begin(), c.end(), bypass) == 2)
                configured.push_back(std::uint32_t(std::find(c.begin(), c.end(), 2u) - c.begin()));
        }
        if (st.keyword == "SDR" && st.length == 3 + TRAILING + 176 + s - 1) {
            // Device at position p: p bypass bits, 176 ones, the bitstream,
            // the record's trailing ones, zeros.
            const std::uint32_t p = configured.empty() ? 99 : configured.back();
            for (std::uint32_t b = 0; b < 176; ++b) ASSERT_TRUE(st.tdi[p + b]) << b;
            EXPECT_TRUE(std::equal(expected_bits.begin(), expected_bits.end(), st.tdi.begin() + p + 176)) << p;
            EXPECT_EQ(std::count(st.tdi.begin() + p + 176 + s, st.tdi.end(), true), TRAILING);
            EXPECT_EQ(std::count(st.tdi.begin() + p + 176 + s, st.tdi.begin() + p + 176 + s + TRAILING, true),
                      TRAILING);
        }
        if (st.keyword == "SDR" && st.has_tdo && st.length == 3 + 32 - 1) {
            ++checks;
            EXPECT_EQ(std::count(st.mask.begin(), st.mask.end(), true), 1);
            EXPECT_TRUE(st.mask[31 + configured.back()]);
        }
    }
    EXPECT_EQ(configured, (std::vector<std::uint32_t>{0, 1, 2}));
    EXPECT_EQ(checks, 3);
    EXPECT_EQ(startups, 1);

    // Every CONF_DONE check passes on the simulated FPGAs ...
    {
        PGM_TEST::SVF_CABLE_BACKEND cable("cable T 0\ndevice ORB140\ndevice ORB140\ndevice ORB140\n");
        ASSERT_TRUE(cable.ok());
        SVF_PLAYER player(cable);
        EXPECT_TRUE(player.play(text)) << player.error();
    }
    pji_sim_reset();
    // ... and fails at the device that keeps CONF_DONE low (the middle one,
    // configured second).
    {
        PGM_TEST::SVF_CABLE_BACKEND cable("cable T 0\ndevice ORB140\ndevice ORB140 conf_done=low\ndevice ORB140\n");
        ASSERT_TRUE(cable.ok());
        SVF_PLAYER player(cable);
        EXPECT_FALSE(player.play(text));
        std::size_t long_scans = 0;
        for (const auto& scan : player.scans())
            if (!scan.ir && scan.tdi.size() == 3 + TRAILING + 176 + s - 1) ++long_scans;
        EXPECT_EQ(long_scans, 2u) << player.error();
    }
}

// An SRAM FPGA loaded from its file: the writer builds its bitstream (the
// load leaves the list empty) and the file carries the configuration scan;
// in the column modes of PROMs and CPLDs, which its record also names, the
// FPGA has no mapped data and takes no part instead of stopping the writer.
TEST_F(SvfFpgaTest, SramFpgaLoadedFromItsFileIsConfiguredAndSkipsColumnModes)
{
    Chain chain = {element("ORB140", PGM_TEST::sample_file("orb140.sof"))};
    ASSERT_EQ(chain[0]->get_bitstream_size(true, 0), 0u);
    const std::string text = write_file(chain);
    const std::uint32_t s = chain[0]->get_bitstream_size(true, 0);
    ASSERT_GT(s, 3584u * 8 - 64);
    bool configured = false;
    for (const STATEMENT& st : statements(text))
        configured = configured || (st.keyword == "SDR" && st.length == 64 + 176 + s);
    EXPECT_TRUE(configured) << text.substr(0, 3000);

    for (std::uint32_t mode : {1u, 8u, 16u, 32u}) {
        STREAM stream(chain, mode);
        EXPECT_EQ(stream.writer.get_element_operation_flag(0, -1, 0), 1u) << mode;
        EXPECT_EQ(stream.writer.get_element_operation_flag(0, 0, 6), 1u) << mode;
    }
}

// --- Devices of the algorithm engine ------------------------------------------------

// An engine FPGA without a device manager beside a device without a file:
// the engine's objects write the configuration packets and the status check
// into the file; played on the simulated chain they configure
// that device (its mailbox gets the configuration image) and the other one
// sees nothing. The bitstream builder has no geometry for this family, so
// the algorithm library's emulation image is the configuration.
TEST_F(SvfFpgaTest, EngineFpgaWithoutDeviceManagerIsConfiguredByThePlayedFile)
{
    std::vector<std::uint8_t> bitstream(1030);  // 258 words: two packets
    for (std::size_t i = 0; i < bitstream.size(); ++i) bitstream[i] = std::uint8_t(i * 31 + 7);
    pgmalgo_test_set_emu_bitstream(bitstream);
    struct CLEAR {
        ~CLEAR() { pgmalgo_test_clear(); }
    } clear;
    Chain chain = {element("ORB140"), element("VST20", PGM_TEST::sample_file("vst20.sof"))};
    chain[0]->set_operation_mask(0);

    const std::string text = write_file(chain);
    const std::size_t configure = text.find("! CONFIGURE (VESTRAL:CONFIG:PROGRAM)");
    const std::size_t status = text.find("! CHECK_STATUS (VESTRAL:CONFIG:STATUS)");
    ASSERT_NE(configure, std::string::npos) << text.substr(0, 2000);
    EXPECT_LT(configure, status);
    EXPECT_EQ(text.find("! CHECK_STATUS", status + 1), std::string::npos);  // the status check runs once

    PGM_TEST::SVF_CABLE_BACKEND cable("cable T 0\ndevice ORB140\ndevice VST20\n");
    ASSERT_TRUE(cable.ok());
    PJI_HARDWARE hw{};
    ASSERT_EQ(pji_find_hardware(1, &hw, 0), PJI_NO_ERROR);
    SDM_SIM_STATE* device = nullptr;
    ASSERT_EQ(pji_sim_sdm_mailbox(hw.chain, 1, &device), PJI_NO_ERROR);
    SVF_PLAYER player(cable);
    EXPECT_TRUE(player.play(text)) << player.error();
    EXPECT_TRUE(device->configured);
    EXPECT_EQ(device->configurations, 1u);
    std::vector<std::uint8_t> received(device->config_data.size() * 4);
    for (std::size_t i = 0; i < received.size(); ++i)
        received[i] = std::uint8_t(device->config_data[i / 4] >> (8 * (i % 4)));
    ASSERT_GE(received.size(), bitstream.size());
    received.resize(bitstream.size());
    EXPECT_EQ(received, bitstream);
    ASSERT_FALSE(device->commands.empty());
    EXPECT_EQ(sdm_mailbox_code(device->commands.back()[0]), SDM_CMD_GET_STATUS);
}

// The same FPGA with an owner root-key file: the played file writes the
// file's key data into the key fuse bank after the configuration, as the
// algorithm engine does, and leaves the service root key alone.
TEST_F(SvfFpgaTest, EngineFpgaRootKeyFileIsProgrammedByThePlayedFile)
{
    pgmalgo_test_set_emu_bitstream(std::vector<std::uint8_t>(64, 0x5A));
    struct CLEAR {
        ~CLEAR() { pgmalgo_test_clear(); }
    } clear;
    std::string key_file = "BKY1" + std::string("\x30\0\0\0", 4);
    std::vector<std::uint32_t> key_rows(12, 0);
    for (std::uint32_t i = 0; i < 0x30; ++i) {
        key_file += char(0xA1 + 7 * i);
        key_rows[i / 4] |= std::uint32_t(std::uint8_t(0xA1 + 7 * i)) << (8 * (i % 4));
    }
    Chain chain = {element("VST20", PGM_TEST::sample_file("vst20.sof"))};
    chain[0]->set_fuse_path(FIO_PATH(m_dir.write("k.bky", key_file)), 0);
    chain[0]->set_fuse_operation_mask(1);

    const std::string text = write_file(chain);
    EXPECT_NE(text.find("! KEY_PROGRAM (VESTRAL:BKY_VOLATILE:PROGRAM)"), std::string::npos) << text.substr(0, 2000);
    PGM_TEST::SVF_CABLE_BACKEND cable("cable T 0\ndevice VST20\n");
    ASSERT_TRUE(cable.ok());
    PJI_HARDWARE hw{};
    ASSERT_EQ(pji_find_hardware(1, &hw, 0), PJI_NO_ERROR);
    SDM_SIM_STATE* device = nullptr;
    ASSERT_EQ(pji_sim_sdm_mailbox(hw.chain, 0, &device), PJI_NO_ERROR);
    SVF_PLAYER player(cable);
    EXPECT_TRUE(player.play(text)) << player.error();
    EXPECT_TRUE(device->configured);
    EXPECT_EQ(device->fuse_banks[0x10], key_rows);
    EXPECT_TRUE(device->service_root_key.empty());
}

// --- KELDRAVONN --------------------------------------------------------------------

std::uint8_t counting(std::uint64_t i)
{
    return std::uint8_t(i * 7 + 1);
}

TEST_F(SvfFpgaTest, FlashBlockChunksDropAShorterDeviceAfterItsLastChunk)
{
    // Position 0 (last in the chain) has a 40000-bit block, position 1 20000.
    PGM_CHAIN_ELEMENT* big = imaged("KLDA06", "a.pof", 80000 * 8, counting);
    PGM_CHAIN_ELEMENT* small = imaged("KLDA06", "b.pof", 80000 * 8, counting);
    Chain chain = {small, big};
    STREAM w(chain, 1024);
    big->set_operation_mask(1);
    small->set_operation_mask(1);
    const std::vector<std::uint32_t> addresses = {0x100, 0x2000}, sizes = {40000, 20000};
    ASSERT_TRUE(w.writer.create_keldravonn_operation_vector(PGMIO_SVF::KDV_VERIFY, "UFM1", addresses, sizes, 40000));
    std::vector<std::uint32_t> address_scans;
    std::size_t words[3] = {0, 0, 0};
    int chunk = -1;
    std::vector<std::uint32_t> word_addresses;
    for (const STATEMENT& st : statements(w.out.str())) {
        if (st.keyword != "SDR") continue;
        if (!st.has_tdo) {
            address_scans.push_back(st.length);
            ++chunk;
            word_addresses.push_back(msb_first(st.tdi, 0, 23));
            continue;
        }
        ++words[chunk];
        if (words[chunk] == 2 && chunk == 2) {
            // The first device's word 1 of the third chunk: image bytes from
            // 0x100 + 32768 / 8 + 4, least significant bit first.
            std::uint32_t expected = 0;
            for (int b = 0; b < 4; ++b) expected |= std::uint32_t(counting(0x100 + 4096 + 4 + b)) << (8 * b);
            EXPECT_EQ(PGM_TEST::svf_value(st.tdo, 0, 32), expected);
            EXPECT_EQ(st.length, 33u);
        }
    }
    EXPECT_EQ(address_scans, (std::vector<std::uint32_t>{46, 46, 24}));
    EXPECT_EQ(word_addresses, (std::vector<std::uint32_t>{0x100 / 4, (0x100 + 2048) / 4, (0x100 + 4096) / 4}));
    EXPECT_EQ(words[0], 512u);
    EXPECT_EQ(words[2], (40000u - 32768u) / 32);  // the last chunk ends with the block
    EXPECT_FALSE(small->get_operation_mask() != 0);

    // Programming: a chunk ends with the largest block, and the shorter
    // device's words past its block are left erased (all ones).
    big->set_operation_mask(1);
    small->set_operation_mask(1);
    STREAM q(chain, 1024);
    ASSERT_TRUE(q.writer.create_keldravonn_operation_vector(PGMIO_SVF::KDV_PROGRAM, "UFM1", addresses, sizes, 40000));
    std::uint32_t data_words = 0, d = 0, g = 0, past = 0;
    for (const STATEMENT& st : statements(q.out.str())) {
        if (st.keyword != "SDR") continue;
        if (st.length == 46 || st.length == 24) {
            const std::uint32_t at = msb_first(st.tdi, 0, 23) * 32 - 0x100 * 8;
            d = at / 16384 * 16384, g = at % 16384;
            continue;
        }
        ASSERT_TRUE(st.length == 64 || (st.length == 33 && d >= 32768)) << st.length;
        ++data_words;
        if (st.length == 33) {
            g += 32;
            continue;
        }
        if (d + g >= 20000) {
            ++past;
            EXPECT_EQ(PGM_TEST::svf_value(st.tdi, 32, 32), 0xFFFFFFFFu) << d + g;
        } else {
            EXPECT_NE(PGM_TEST::svf_value(st.tdi, 32, 32), 0xFFFFFFFFu) << d + g;
        }
        g += 32;
    }
    EXPECT_EQ(data_words, 40000u / 32);
    EXPECT_EQ(past, (32768u - 20000u) / 32);

    // Programming: an all-ones block writes nothing at all.
    PGM_CHAIN_ELEMENT* blank = imaged("KLDA06", "c.pof", 80000 * 8);
    Chain one = {blank};
    STREAM p(one, 1024);
    blank->set_operation_mask(1);
    ASSERT_TRUE(p.writer.create_keldravonn_operation_vector(PGMIO_SVF::KDV_PROGRAM, "CFM0", {0}, {40000}, 40000));
    EXPECT_EQ(p.out.str(), "");
}

TEST_F(SvfFpgaTest, OnlyTheMiddleDeviceIsActive)
{
    PGM_CHAIN_ELEMENT* mid = imaged("KLDA06", "m.pof", 4096 * 8, counting);
    Chain chain = {element("OLV74"), mid, element("KLDA06")};
    STREAM w(chain, 1024);
    mid->set_operation_mask(1);
    w.writer.create_keldravonn_address_vector({0, 0x444, 0}, 0);
    w.writer.create_keldravonn_dsm_verify_vector();
    const std::vector<STATEMENT> list = statements(w.out.str());
    std::vector<std::uint32_t> sdr;
    for (const STATEMENT& st : list)
        if (st.keyword == "SDR") sdr.push_back(st.length);
    EXPECT_EQ(sdr, (std::vector<std::uint32_t>{1 + 23 + 1, 3}));
    const STATEMENT& address = *std::find_if(list.begin(), list.end(), [](auto& s) { return s.keyword == "SDR"; });
    EXPECT_EQ(msb_first(address.tdi, 1, 23), 0x444u / 4);
    const STATEMENT& dsm = list.back();
    EXPECT_EQ(dsm.tdo, (BITS{false, true, false}));
    EXPECT_EQ(dsm.mask, (BITS{false, true, false}));
}

TEST_F(SvfFpgaTest, IdcodeAndFeatureChecks)
{
    // KLDF26: family variant 35, a 128-bit flash width.
    Chain chain = {imaged("KLDF26", "f.pof", 8), element("OLV74")};
    STREAM w(chain, 1024);
    w.writer.read_keldravonn_idcode();
    const std::string idcode_text = w.out.str();
    w.out.str("");
    w.writer.verify_kdv_fid(false, 1);
    const std::vector<STATEMENT> fid = statements(w.out.str());
    std::vector<const STATEMENT*> sdr;
    for (const STATEMENT& st : fid)
        if (st.keyword == "SDR") sdr.push_back(&st);
    ASSERT_EQ(sdr.size(), 2u);
    // Position 0 is OLV74 (one bypass bit), position 1 the flash device.
    EXPECT_EQ(msb_first(sdr[0]->tdi, 1, 23), 0x200024u / 4);
    EXPECT_EQ(PGM_TEST::svf_value(sdr[1]->tdo, 1, 32), 0x1E000000u);
    EXPECT_EQ(PGM_TEST::svf_value(sdr[1]->mask, 1, 32), 0xDF800000u);

    // The IDCODE check plays on a chain model and fails when one bit differs.
    for (std::uint32_t flip : {0u, 0x100u}) {
        std::vector<SVF_CHAIN_MODEL::DEVICE> defs;
        for (PGM_CHAIN_ELEMENT* e : chain) {
            const DIZ_IVOICE* d = e->get_device();
            defs.push_back({d->ir_length(), 6, d->jtag_info()->idcode(0).idcode(), {}});
        }
        defs[0].idcode ^= flip;
        SVF_CHAIN_MODEL model(defs);
        SVF_PLAYER player(model);
        EXPECT_EQ(player.play(idcode_text), flip == 0) << player.error() << idcode_text;
    }
}

TEST_F(SvfFpgaTest, IcbWordsBeforeSramConfiguration)
{
    PGM_CHAIN_ELEMENT* e = imaged("KLDC44", "s.sof", 8);
    Chain chain = {e};
    STREAM w(chain, 1024);
    w.writer.program_kdv_kron_data();
    std::vector<std::uint32_t> icb;
    bool after_program_title = false;
    std::istringstream lines(w.out.str());
    std::string text = w.out.str();
    std::size_t at = 0;
    // The address scan after each "Program ICB" title.
    while ((at = text.find("!Tev 10 Program ICB", at)) != std::string::npos) {
        const std::vector<STATEMENT> rest = statements(text.substr(at));
        const auto it = std::find_if(rest.begin(), rest.end(), [](auto& s) { return s.keyword == "SDR"; });
        ASSERT_NE(it, rest.end());
        icb.push_back(msb_first(it->tdi, 0, 23));
        after_program_title = true;
        ++at;
    }
    EXPECT_TRUE(after_program_title);
    // Width 128 at address 0: word 0 at -20 (23 bits of the word address),
    // word 1 at byte 112, word 2 at 0, word 3 at 16.
    EXPECT_EQ(icb, (std::vector<std::uint32_t>{((0u - 20u) / 4) & 0x7FFFFF, 112 / 4, 0, 16 / 4}));
}

// A flash-based FPGA with an SRAM image, alone in the chain: the file
// enters programming mode (716), checks the feature word (515, 517), clears
// the DSM (515 at address 0, 1010, 775), programs the four ICB words (515,
// 1012, 775 each: the marker at word addresses 13, 16 and 18, the second
// word at 14, for KLDC22's 64-bit done-bit block at byte 64), leaves
// programming mode
// (513) and only then configures (2) with the builder's bitstream in one scan.
TEST_F(SvfFpgaTest, FlashBasedSramImageGetsItsIcbWordsBeforeItsConfiguration)
{
    PGM_CHAIN_ELEMENT* e = imaged("KLDC22", "s.sof", 32768, [](std::uint64_t i) { return std::uint8_t(i * 5 + 3); });
    e->init_bv_list(0);
    PGMIO_F2P builder(e->get_device(), e->get_user_display_name());
    ASSERT_TRUE(builder.create_bitstream(e, nullptr, nullptr)) << m_messages.dump();
    bool built = false;
    std::unique_ptr<PGMIO_BIT_VECTOR> bits(
        PGMIO_F2P::create_concatenated_bitstream(e, &built, true, true, 0, PGMIO_CONFIG_SCHEME(0), false, nullptr));
    ASSERT_TRUE(built && bits != nullptr);
    const BITS want = PGM_TEST::svf_bits(bits->get_base_address(), bits->get_bit_size());
    e->get_pcf_info()->set_pof_filename(e->get_path());  // loaded from its file
    Chain chain = {e};
    const std::vector<STATEMENT> list = statements(write_file(chain));
    std::vector<std::uint32_t> irs, addresses, words;
    std::uint32_t ir = 0;
    bool configured = false;
    for (const STATEMENT& st : list) {
        if (st.keyword == "SIR") irs.push_back(ir = std::uint32_t(PGM_TEST::svf_value(st.tdi, 0, 10)));
        if (st.keyword != "SDR" || irs.empty() || std::find(irs.begin(), irs.end(), 716u) == irs.end()) continue;
        if (ir == 515) addresses.push_back(msb_first(st.tdi, 0, 23));
        if (ir == 1012) words.push_back(std::uint32_t(PGM_TEST::svf_value(st.tdi, 0, 32)));
        if (ir == 2) configured = std::search(st.tdi.begin(), st.tdi.end(), want.begin(), want.end()) != st.tdi.end();
        if (ir == 2) break;
    }
    const auto from = std::find(irs.begin(), irs.end(), 716u);
    ASSERT_NE(from, irs.end());
    const std::vector<std::uint32_t> order = {716, 515, 517, 515, 1010, 775, 515, 1012, 775, 515, 1012, 775,
                                              515, 1012, 775, 515, 1012, 775, 513, 2};
    const std::ptrdiff_t n = std::min(std::ptrdiff_t(order.size()), irs.end() - from);
    EXPECT_EQ(std::vector<std::uint32_t>(from, from + n), order);
    EXPECT_EQ(addresses, (std::vector<std::uint32_t>{0x200014u / 4, 0, 13, 14, 16, 18}));
    EXPECT_EQ(words, (std::vector<std::uint32_t>{0x6C48A50Fu, 0xFFF7E7FFu, 0x6C48A50Fu, 0x6C48A50Fu}));
    EXPECT_TRUE(configured);
}

// --- Keys ---------------------------------------------------------------------------

TEST_F(SvfFpgaTest, GroupCNonVolatileKeyWrites264ScansWithTheKeyInTheSecond)
{
    PGM_CHAIN_ELEMENT* key = key_element("VLG47", 256);
    key->set_configure_volatile_security_key(false);
    Chain chain = {key, element("OLV74")};
    STREAM w(chain, 256);
    ASSERT_TRUE(w.writer.generate_ekp_data());
    const std::uint32_t ir_key = key->get_device()->ir_length();
    const std::uint32_t ir_other = chain[1]->get_device()->ir_length();
    const std::vector<STATEMENT> list = statements(w.out.str());
    // The key device is position 1: its code follows the other device's.
    auto code_of = [&](const STATEMENT& s) { return std::uint32_t(PGM_TEST::svf_value(s.tdi, ir_other, ir_key)); };
    std::size_t from = 0, to = 0;
    for (std::size_t k = 0; k < list.size(); ++k) {
        if (list[k].keyword == "SIR" && code_of(list[k]) == 784) from = k;
        if (list[k].keyword == "SIR" && code_of(list[k]) == 1023) to = k;
    }
    ASSERT_LT(from, to);
    std::vector<const STATEMENT*> scans;
    for (std::size_t k = from; k < to; ++k)
        if (list[k].keyword == "SDR") scans.push_back(&list[k]);
    ASSERT_EQ(scans.size(), 264u);
    const BITS key_bits = PGM_TEST::svf_bits(key->get_bitfield()->get_key_data_base_address(), 256);
    for (std::size_t k = 0; k < scans.size(); ++k) {
        if (k == 1) {
            ASSERT_EQ(scans[k]->length, 2u + 256 - 1);
            EXPECT_FALSE(scans[k]->tdi[0]);
            EXPECT_TRUE(std::equal(key_bits.begin(), key_bits.end(), scans[k]->tdi.begin() + 1));
        } else {
            EXPECT_EQ(scans[k]->length, 2u);
        }
    }
}

TEST_F(SvfFpgaTest, KeyBitsOfEachGroupReachTheirDevice)
{
    struct CASE {
        const char* device;
        std::uint32_t fuses;
        bool is_volatile;
        std::uint32_t key_instruction, status_instruction;
    };
    // The key and key-status instructions are the device's own, from its
    // records (volatile key 0x1AD, non-volatile key 0x310 after its enable
    // 0x317, status 0x013; BRM38's own volatile key 0x01B and status 0x0E5),
    // the codes the programmer loads too.
    const CASE cases[] = {
        {"TMB52", 4, true, 0x310, 0x013},   // group A: fuses and key
        {"OLV74", 0, true, 0x1AD, 0x013},   // group B, volatile
        {"OLV74", 0, false, 0x310, 0x013},  // group B, non-volatile
        {"SKL94", 0, false, 0x1AD, 0x013},  // family 64: always volatile
        {"BRM38", 0, true, 0x01B, 0x0E5},   // group C, volatile
    };
    for (const CASE& c : cases) {
        PGM_CHAIN_ELEMENT* key = key_element(c.device, 128, c.fuses);
        key->set_configure_volatile_security_key(c.is_volatile);
        Chain chain = {element("ORB140"), key};
        STREAM w(chain, 256);
        ASSERT_TRUE(w.writer.generate_ekp_data()) << c.device;
        EXPECT_EQ(key->get_configure_volatile_security_key(), c.is_volatile) << c.device;
        const std::uint32_t ir = key->get_device()->ir_length();
        const std::vector<STATEMENT> list = statements(w.out.str());
        const BITS key_bits = PGM_TEST::svf_bits(key->get_bitfield()->get_key_data_base_address(), 128);
        bool seen = false;
        for (std::size_t k = 0; k + 1 < list.size(); ++k) {
            if (list[k].keyword != "SIR" || PGM_TEST::svf_value(list[k].tdi, 0, ir) != c.key_instruction) continue;
            for (std::size_t j = k + 1; j < list.size() && !seen; ++j) {
                if (list[j].keyword != "SDR" || list[j].length != 2 + 128 - 1) continue;
                // The key device is position 0: the key bits come first.
                EXPECT_TRUE(std::equal(key_bits.begin(), key_bits.end(), list[j].tdi.begin())) << c.device;
                seen = true;
            }
        }
        EXPECT_TRUE(seen) << c.device << w.out.str().substr(0, 400);
        // Status checks read the status register and put the compared bits
        // at the device's position.
        std::uint64_t last_ir = 0;
        for (const STATEMENT& st : list) {
            if (st.keyword == "SIR") last_ir = PGM_TEST::svf_value(st.tdi, 0, ir);
            if (st.keyword == "SDR" && st.has_tdo) {
                EXPECT_FALSE(st.mask[st.length - 1]) << c.device;
                EXPECT_EQ(last_ir, c.status_instruction) << c.device;
            }
        }
    }
    // An element without its key data refuses the run with a message.
    PGM_CHAIN_ELEMENT* bare = imaged("OLV74", "k.ekp", 0);
    Chain chain = {bare};
    STREAM w(chain, 256);
    m_messages.clear();
    EXPECT_FALSE(w.writer.generate_ekp_data());
    ASSERT_EQ(m_messages.messages().size(), 1u);
    EXPECT_EQ(m_messages.messages()[0].id, 210970u);
}

TEST_F(SvfFpgaTest, FlashFamilyKeyFollowsTheBypassBitOfTheDeviceBefore)
{
    // Writer order: position 0 is the plain device, position 1 the key device.
    PGM_CHAIN_ELEMENT* key = imaged("KLDA06", "k.ekp", 0);
    auto* icb = new std::uint8_t[128];
    for (int i = 0; i < 128; ++i) icb[i] = std::uint8_t(i * 3 + 1);
    auto* backup = new std::uint8_t[16];
    std::fill(backup, backup + 16, std::uint8_t(0x3C));
    auto* address = new std::uint8_t[4]{0x12, 0x34, 0x56, 0};
    key->get_bitfield()->set_kdv_ekp_icb_data(icb);
    key->get_bitfield()->set_kdv_ekp_backup_data(backup);
    key->get_bitfield()->set_kdv_ekp_backup_address(address);
    Chain chain = {key, element("KLDA06")};
    STREAM w(chain, 2048);
    ASSERT_TRUE(w.writer.generate_ekp_keldravonn_data());
    std::vector<std::uint32_t> words;
    for (const STATEMENT& st : statements(w.out.str())) {
        if (st.keyword != "SDR" || st.length != 33 || st.has_tdo) continue;
        EXPECT_FALSE(st.tdi[0]);
        words.push_back(std::uint32_t(PGM_TEST::svf_value(st.tdi, 1, 32)));
    }
    ASSERT_EQ(words.size(), 4u + 32u);
    EXPECT_EQ(words[0], 0x3C3C3C3Cu);
    EXPECT_EQ(words[4], 0x0A070401u);  // ICB word 0: bytes 1, 4, 7, 10
}

}  // namespace
