// SRAM configuration data of the STAPL writer (mode 4): the A174 pairs, the
// stripe arrays and the configuration array, whose bits are per device in
// writer order the leading ones, the bitstream builder's bits (or those of
// the override file) and the trailing minimum-DR ones; refusals of an
// override file that is missing or longer than a bitstream; the speed-mode
// image standing in for a flash-based device's file (its bitstream from the
// frame-bits generator); the PCIe-core side
// file. Also the 10-byte command record.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core_fileio.h"
#include "core_frame_model.h"
#include "jam_text_support.h"
#include "pgm_progio_fixtures.h"
#include "pgm_test_support.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_jam_export.h"
#include "pgmio_pcf_info_export.h"
#include "prog_devices.h"

namespace {

using Chain = std::vector<PGM_CHAIN_ELEMENT*>;
using Bits = std::vector<bool>;

// The bits of "BOOLEAN name[n] = $<hex>;" (most significant digit first).
Bits hex_array(const std::string& text, const std::string& name)
{
    // Scanned by hand: a regular expression recurses per digit and overflows
    // the stack on a configuration-sized array.
    const std::string head = "BOOLEAN " + name + "[";
    const std::size_t at = text.find(head);
    if (at == std::string::npos) return {};
    const std::size_t close = text.find("] = $", at);
    const std::size_t end = text.find(';', at);
    if (close == std::string::npos || end == std::string::npos || close > end) return {};
    const std::uint32_t n = std::uint32_t(std::stoul(text.substr(at + head.size(), close - at - head.size())));
    std::string hex;
    for (std::size_t i = close + 5; i < end; ++i)
        if (!std::isspace(static_cast<unsigned char>(text[i]))) hex += text[i];
    Bits bits(n, false);
    for (std::uint32_t i = 0; i < n && i / 4 < hex.size(); ++i)
        bits[i] = (std::stoi(std::string(1, hex[hex.size() - 1 - i / 4]), nullptr, 16) >> (i % 4)) & 1;
    return bits;
}

Bits bits_of(const std::uint8_t* bytes, std::uint32_t n)
{
    Bits out(n);
    for (std::uint32_t i = 0; i < n; ++i) out[i] = (bytes[i / 8] >> (i % 8)) & 1u;
    return out;
}

class JamSramTest : public PGM_TEST::ServerAndIndexTest {
protected:
    void TearDown() override
    {
        for (PGM_CHAIN_ELEMENT* e : m_owned) delete e;
        m_owned.clear();
        PGM_TEST::ServerAndIndexTest::TearDown();
    }
    PGM_CHAIN_ELEMENT* element(const char* device_name, const std::string& sample = "")
    {
        auto* e = new PGM_CHAIN_ELEMENT(DIZ_IVOICE_INDEX::lookup_device(device_name));
        m_owned.push_back(e);
        if (sample.empty()) {
            e->create_pcf_tree(true);
            return e;
        }
        e->set_path(FIO_PATH(std::string(PGM_SAMPLE_DIR) + "/" + sample));
        EXPECT_TRUE(
            PGM_CHAIN_ELEMENT::create_chain_element(e, true, nullptr, true, PGMIO_CONFIG_PS, false, false, false))
            << sample << m_messages.dump();
        // The element's bitstream list (its size is what the array counts):
        // one vector as long as the builder's bitstream of the image.
        bool built = true;
        std::unique_ptr<PGMIO_BIT_VECTOR> bits(PGMIO_F2P::create_concatenated_bitstream(
            e, &built, true, true, 0, PGMIO_CONFIG_SCHEME(0), false, nullptr));
        EXPECT_NE(bits, nullptr) << sample << m_messages.dump();
        if (bits == nullptr) return e;
        e->init_bv_list(0);
        e->get_bv_list(0)->push_back(new PGMIO_BIT_VECTOR(bits->get_bit_size(), PGMIO_CORE_FRAME));
        return e;
    }
    // An element loaded from a sample whose bitstream list holds the
    // builder's frames (option frame, CFF frame, core frames, postamble).
    PGM_CHAIN_ELEMENT* loaded(const char* device_name, const std::string& sample)
    {
        auto* e = new PGM_CHAIN_ELEMENT(DIZ_IVOICE_INDEX::lookup_device(device_name));
        m_owned.push_back(e);
        e->set_path(FIO_PATH(std::string(PGM_SAMPLE_DIR) + "/" + sample));
        EXPECT_TRUE(
            PGM_CHAIN_ELEMENT::create_chain_element(e, true, nullptr, true, PGMIO_CONFIG_PS, false, false, false))
            << sample << m_messages.dump();
        return e;
    }
    PGM_CHAIN_ELEMENT* built(const char* device_name, const std::string& sample)
    {
        PGM_CHAIN_ELEMENT* e = loaded(device_name, sample);
        e->init_bv_list(0);
        PGMIO_F2P builder(e->get_device(), e->get_user_display_name());
        EXPECT_TRUE(builder.create_bitstream(e, nullptr, nullptr)) << sample << m_messages.dump();
        return e;
    }
    // The mode-4 data of the chain; ok receives the generator's result.
    std::string data(Chain& chain, bool& ok)
    {
        PGMIO_JAM writer;
        writer.gen_cmp_file(false);
        writer.set_chain(&chain);
        std::ostringstream out;
        writer.set_output_stream(&out);
        writer.set_svf_mode(4);
        ok = writer.create_vectors();
        return out.str();
    }
    std::vector<PGM_CHAIN_ELEMENT*> m_owned;
};

}  // namespace

// Two SRAM devices around a device without a bitstream: A174 is all "0, 0"
// pairs, the stripe arrays are zeros, and A42 holds per device with a
// bitstream (last chain element first) 176 ones, the builder's bits and the
// trailing ones of the device's record (64 for both); the clocks after the
// start-up are the records' 200.
TEST_F(JamSramTest, ConfigurationArrayHoldsTheBuildersBitsInWriterOrder)
{
    PGM_CHAIN_ELEMENT* first = element("ORB140", "orb140.sof");
    PGM_CHAIN_ELEMENT* middle = element("OLV74");
    PGM_CHAIN_ELEMENT* last = element("TMB52", "tmb52.sof");
    Chain chain = {first, middle, last};
    bool ok = false;
    const std::string text = data(chain, ok);
    ASSERT_TRUE(ok) << m_messages.dump();
    EXPECT_NE(text.find("INTEGER A174[6] = 0, 0, 0, 0, 0, 0;\n"), std::string::npos) << text.substr(0, 200);
    EXPECT_NE(text.find("INTEGER A92[3] = 0, 0, 0;\nINTEGER A94[3] = 0, 0, 0;\nBOOLEAN A95[1] = $0;\n"
                        "BOOLEAN A93[1] = $0;\n"),
              std::string::npos);
    Bits want;
    for (PGM_CHAIN_ELEMENT* e : {last, first}) {
        const std::uint32_t s = e->get_bitstream_size(true, 0);
        ASSERT_GT(s, 1u);
        bool built = true;
        std::unique_ptr<PGMIO_BIT_VECTOR> bits(
            PGMIO_F2P::create_concatenated_bitstream(e, &built, true, true, 0, PGMIO_CONFIG_SCHEME(0), false, nullptr));
        ASSERT_NE(bits, nullptr);
        want.insert(want.end(), 176, true);
        const Bits b = bits_of(bits->get_base_address(), bits->get_bit_size());
        want.insert(want.end(), b.begin(), b.end());
        ASSERT_EQ(e->get_device()->get_info()->sram_trailing_ones, 64u);
        want.insert(want.end(), 64, true);
    }
    EXPECT_EQ(hex_array(text, "A42"), want);
    EXPECT_NE(text.find("INTEGER V230 = 200;\n"), std::string::npos);
}

// The override file: its bits replace every device's bitstream (padded with
// zeros to the bitstream's size); one longer than a bitstream, and one that does not exist, is a FIFO or a
// folder, are refused naming the setting's file and why (a FIFO is never opened).
TEST_F(JamSramTest, OverrideFileReplacesTheBitstreamOrIsRefused)
{
    PGM_CHAIN_ELEMENT* fpga = element("ORB140", "orb140.sof");
    Chain chain = {fpga};
    const std::uint32_t s = fpga->get_bitstream_size(true, 0);
    const std::vector<std::uint8_t> small = {0x5A, 0x00, 0xC3, 0x81};
    {
        std::ofstream(m_dir.file("small.rbf"), std::ios::binary)
            .write(reinterpret_cast<const char*>(small.data()), std::streamsize(small.size()));
        PGM_TEST::SettingOverride setting("pgm_jam_svf_use_rbf_file", m_dir.file("small.rbf"));
        bool ok = false;
        const Bits got = hex_array(data(chain, ok), "A42");
        ASSERT_TRUE(ok) << m_messages.dump();
        // The file's 32 bits, zeros up to the device's bitstream size (the
        // length the device table gives the configuration procedure), then
        // the record's trailing ones.
        const std::uint32_t trailing = chain[0]->get_device()->get_info()->sram_trailing_ones;
        ASSERT_EQ(got.size(), 176u + s + trailing);
        ASSERT_GT(s, 32u);
        Bits want(176, true);
        const Bits b = bits_of(small.data(), 32);
        want.insert(want.end(), b.begin(), b.end());
        want.insert(want.end(), s - 32, false);
        want.insert(want.end(), trailing, true);
        EXPECT_EQ(got, want);
    }
    enum KIND { LONG, MISSING, FIFO, FOLDER };
    struct CASE {
        const char* file;
        KIND kind;
        std::uint32_t id;
        const char* cause;
    };
    for (const CASE& c : {CASE{"long.rbf", LONG, 210991u, "longer than the bitstream"},
                          CASE{"missing.rbf", MISSING, 210990u, "No such file or directory"},
                          CASE{"fifo.rbf", FIFO, 210990u, "it is a FIFO, not a regular file"},
                          CASE{"folder.rbf", FOLDER, 210990u, "it is a folder, not a regular file"}}) {
        if (c.kind == LONG) std::ofstream(m_dir.file(c.file), std::ios::binary) << std::string(s / 8 + 1, '\x55');
        if (c.kind == FOLDER) ASSERT_TRUE(std::filesystem::create_directory(m_dir.file(c.file)));
        PGM_TEST::SettingOverride setting("pgm_jam_svf_use_rbf_file", m_dir.file(c.file));
        m_messages.clear();
        bool ok = true;
        std::string text;
        const auto run = [&] { text = data(chain, ok); };
        // A FIFO is fed by a writer, so that a reader that opens it reads its bytes instead of blocking.
        if (c.kind == FIFO)
            PGM_TEST::run_beside_fed_fifo(m_dir.file(c.file), std::string(4, '\x5A'), run);
        else
            run();
        EXPECT_FALSE(ok) << c.file;
        ASSERT_EQ(m_messages.messages().size(), 1u) << c.file << m_messages.dump();
        EXPECT_EQ(m_messages.messages()[0].id, c.id) << c.file;
        EXPECT_NE(m_messages.dump().find(c.file), std::string::npos) << c.file;
        EXPECT_NE(m_messages.dump().find(c.cause), std::string::npos) << c.file << m_messages.dump();
        EXPECT_EQ(text.find("BOOLEAN A42"), std::string::npos) << c.file;
    }
}

// A flash-based device with a programming object file in speed mode: its
// speed-mode image stands in for the file in the chain's SRAM configuration
// data (A42 holds the helper image's bitstream), and the caller's element is
// back in the chain afterwards, also when the section fails (an override
// file longer than the bitstream).
TEST_F(JamSramTest, SpeedModeImageStandsInForTheFlashDevicesFile)
{
    const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device("KLDA14");
    ASSERT_NE(device, nullptr);
    std::string helper;
    ASSERT_TRUE(PGM_CHAIN_ELEMENT::get_pof_speedmode_image(device, helper)) << helper;
    PGM_TEST::EnvOverride templates("PGMIO_JAM_TEMPLATE_DIR", m_dir.path());
    std::ofstream(m_dir.file("jam2.jam")) << "DATA D;\n#GENERATE GLOBAL\n#IF KRON\n#GENERATE KRON\n#ENDIF\nENDDATA;\n";
    auto* flash = new PGM_CHAIN_ELEMENT(device);
    m_owned.push_back(flash);
    flash->create_pcf_tree(true);
    flash->set_path(FIO_PATH(m_dir.file("design.pof")));
    flash->get_pcf_info()->set_pof_filename(flash->get_path());  // the file counts as loaded
    // The helper image's own bitstream, built apart.
    auto* alone = new PGM_CHAIN_ELEMENT(device);
    m_owned.push_back(alone);
    alone->set_path(FIO_PATH(helper));
    ASSERT_TRUE(
        PGM_CHAIN_ELEMENT::create_chain_element(alone, true, nullptr, true, PGMIO_CONFIG_PS, false, false, false));
    bool built = false;
    std::unique_ptr<PGMIO_BIT_VECTOR> bits(
        PGMIO_F2P::create_concatenated_bitstream(alone, &built, true, true, 0, PGMIO_CONFIG_SCHEME(0), false, nullptr));
    ASSERT_TRUE(built && bits != nullptr) << m_messages.dump();
    ASSERT_GT(bits->get_bit_size(), 40960u);  // the helper's whole configuration array and more
    Bits want(176, true);
    const Bits b = bits_of(bits->get_base_address(), bits->get_bit_size());
    want.insert(want.end(), b.begin(), b.end());
    want.insert(want.end(), 32, true);
    for (const bool fail : {false, true}) {
        SCOPED_TRACE(fail ? "failing section" : "section");
        Chain chain = {flash};
        std::ofstream(m_dir.file("long.rbf"), std::ios::binary) << std::string(bits->get_bit_size() / 8 + 1, 'U');
        std::unique_ptr<PGM_TEST::SettingOverride> setting;
        if (fail) setting = std::make_unique<PGM_TEST::SettingOverride>("pgm_jam_svf_use_rbf_file", m_dir.file("long.rbf"));
        PGMIO_JAM writer;
        writer.gen_cmp_file(false);
        m_messages.clear();
        EXPECT_EQ(writer.create_output_file(&chain, FIO_PATH(m_dir.file("speed.jam")), false), !fail)
            << m_messages.dump();
        EXPECT_TRUE(writer.is_speed_mode());
        ASSERT_EQ(chain.size(), 1u);
        EXPECT_EQ(chain[0], flash);
        EXPECT_EQ(flash->get_path().fullpath(), m_dir.file("design.pof"));
        if (fail) {
            EXPECT_TRUE(m_messages.has_id(210991)) << m_messages.dump();
            continue;
        }
        std::ifstream in(m_dir.file("speed.jam"));
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(hex_array(text, "A42"), want);
        // The stand-in's done-bit block (128 bits at word 16) is in A174, and its
        // A13 bit 32 (speed-mode file) keeps the template from writing ICB
        // words that the flash programming writes.
        EXPECT_NE(text.find("INTEGER A174[2] = 128, 16;\n"), std::string::npos);
        const std::size_t a13 = text.find("INTEGER A13[1] = ");
        ASSERT_NE(a13, std::string::npos);
        EXPECT_NE(std::stoul(text.substr(a13 + 17)) & 32u, 0u);
    }
}

// Flash-based devices with programming files in a speed-mode file, where
// only KLDA14 has a speed-mode image: only its A13 entry carries the
// speed-mode bits (32 and 0x80000) beside its A43 size. A KLDC22 with them
// but no configuration data (A43 0) makes the template's configuration
// refuse the whole chain.
TEST_F(JamSramTest, SpeedModeBitsOnlyForDevicesWithASpeedModeImage)
{
    std::string helper;
    ASSERT_TRUE(PGM_CHAIN_ELEMENT::get_pof_speedmode_image(DIZ_IVOICE_INDEX::lookup_device("KLDA14"), helper));
    ASSERT_FALSE(PGM_CHAIN_ELEMENT::get_pof_speedmode_image(DIZ_IVOICE_INDEX::lookup_device("KLDC22"), helper));
    PGM_TEST::EnvOverride templates("PGMIO_JAM_TEMPLATE_DIR", m_dir.path());
    std::ofstream(m_dir.file("jam2.jam")) << "DATA D;\n#GENERATE GLOBAL\nENDDATA;\n";
    const std::vector<std::vector<std::string>> chains = {{"KLDA14", "KLDC22"}, {"KLDC22", "KLDA14"}, {"KLDC22"}};
    for (const std::vector<std::string>& devices : chains) {
        std::string label;
        for (const std::string& d : devices) label += d + " ";
        SCOPED_TRACE(label);
        Chain chain;
        for (const std::string& d : devices) {
            auto* e = new PGM_CHAIN_ELEMENT(DIZ_IVOICE_INDEX::lookup_device(d.c_str()));
            m_owned.push_back(e);
            e->create_pcf_tree(true);
            e->set_path(FIO_PATH(m_dir.file(d + ".pof")));
            e->get_pcf_info()->set_pof_filename(e->get_path());  // the file counts as loaded
            chain.push_back(e);
        }
        PGMIO_JAM writer;
        writer.gen_cmp_file(false);
        m_messages.clear();
        ASSERT_TRUE(writer.create_output_file(&chain, FIO_PATH(m_dir.file("speed.jam")), false)) << m_messages.dump();
        EXPECT_TRUE(writer.is_speed_mode());
        std::ifstream in(m_dir.file("speed.jam"));
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::vector<std::int64_t> a13 = JAM_TEXT::integers(text, "A13"), a43 = JAM_TEXT::integers(text, "A43");
        ASSERT_EQ(a13.size(), devices.size());
        ASSERT_EQ(a43.size(), devices.size());
        for (std::size_t i = 0; i < devices.size(); ++i) {
            const bool image = devices[i] == "KLDA14";
            EXPECT_EQ(a13[i] & 0x80020, image ? 0x80020 : 0) << devices[i];
            EXPECT_EQ(a43[i] > 0, image) << devices[i];
        }
    }
}

// A device-manager FPGA, which the unified engine configures, beside an SRAM
// FPGA: the file's SRAM configuration gives it no size (A43 0) and its data
// (A42) holds the SRAM FPGA's bits alone, so that the device is configured
// once, through the engine.
TEST_F(JamSramTest, DeviceOfTheUnifiedEngineHasNoSramConfigurationData)
{
    PGM_TEST::EnvOverride templates("PGMIO_JAM_TEMPLATE_DIR", m_dir.path());
    std::ofstream(m_dir.file("jam2.jam")) << "DATA D;\n#GENERATE GLOBAL\n#GENERATE KRON\nENDDATA;\n";
    Chain chain = {loaded("GLM196", "glm196.sof"), element("ORB140", "orb140.sof")};
    PGMIO_JAM writer;
    writer.gen_cmp_file(false);
    ASSERT_TRUE(writer.create_output_file(&chain, FIO_PATH(m_dir.file("sdm.jam")), false)) << m_messages.dump();
    std::ifstream in(m_dir.file("sdm.jam"));
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::vector<std::int64_t> a43 = JAM_TEXT::integers(text, "A43");
    ASSERT_EQ(a43.size(), 2u) << text.substr(0, 400);
    EXPECT_EQ(a43[0], 0);
    EXPECT_GT(a43[1], 0);
    EXPECT_EQ(std::int64_t(hex_array(text, "A42").size()), a43[1]);
}

namespace {

using CORE_FRAME_MODEL::bit;
using CORE_FRAME_MODEL::core_model;
using CORE_FRAME_MODEL::file_bytes;
using CORE_FRAME_MODEL::frame_crc;

}  // namespace

// The PCIe-core flag (option 106, register bit 66) is reported by an
// option-bit family's image whose register bit has it set, never by
// TEMBRIVAL (family 6), even with the same bit set; the sample tool set only
// the bits it was asked for (bit 8 of the PELO samples: no CRC
// auto-detection).
TEST_F(JamSramTest, PcieCoreFlagFollowsTheOptionRegisterOfOptionBitFamilies)
{
    struct CASE {
        const char* device;
        const char* sample;
        std::vector<std::uint32_t> set;  // the register bits that are one
        bool flag;
    };
    for (const CASE& c : {CASE{"PEL18", "pel18_pcie.sof", {8, 66}, true}, CASE{"PEL18", "pel18.sof", {8}, false},
                          CASE{"TMB52", "tmb52_pcie.sof", {66}, false}}) {
        PGM_CHAIN_ELEMENT* e = loaded(c.device, c.sample);
        const PGMIO_BITFIELD* image = e->get_bitfield();
        ASSERT_NE(image, nullptr);
        ASSERT_EQ(image->get_option_reg_bit_size(), 72u) << c.sample;
        for (std::uint32_t i = 0; i < 72; ++i)
            EXPECT_EQ(bit(image->get_option_reg_base_address(), i),
                      unsigned(std::find(c.set.begin(), c.set.end(), i) != c.set.end()))
                << c.sample << " bit " << i;
        EXPECT_EQ(e->is_cvp_pcie_image(true), c.flag) << c.sample;
        EXPECT_EQ(e->set_cvp_pcie_enabled_flag(true), c.flag) << c.sample;
        EXPECT_EQ(e->get_cvp_pcie_enabled_flag(), c.flag) << c.sample;
    }
}

// A PELO device whose image reports the PCIe core, with the flag set: the
// STAPL file's configuration data holds the periphery (option frame with 106
// set, 107 clear and a valid frame CRC, CFF frame), zeros up to the device's bitstream size,
// and the core goes to <base>.core.rbf beside the file. The side file is
// checked against a model of the byte-frame layout built from the image:
// per frame the start word, a phantom byte, the 32 rows of the frame's column
// in eight lines of four, the frame CRC; then the 472 postamble ones.
// Without the flag, or on a device that cannot report it, the whole
// bitstream is in the data and no side file is written.
TEST_F(JamSramTest, PcieCoreImageWritesTheCoreSideFile)
{
    PGM_TEST::EnvOverride templates("PGMIO_JAM_TEMPLATE_DIR", m_dir.path());
    std::ofstream(m_dir.file("jam2.jam")) << "DATA D;\n#GENERATE GLOBAL\n#IF KRON\n#GENERATE KRON\n#ENDIF\nENDDATA;\n";
    struct CASE {
        const char* device;
        const char* sample;
        bool flag;  // asked for
        bool side;  // side file expected
    };
    for (const CASE& c : {CASE{"PEL18", "pel18_pcie.sof", true, true}, CASE{"PEL18", "pel18_pcie.sof", false, false},
                          CASE{"TMB52", "tmb52_pcie.sof", true, false}}) {
        SCOPED_TRACE(std::string(c.sample) + (c.flag ? " flag" : ""));
        PGM_CHAIN_ELEMENT* e = built(c.device, c.sample);
        e->set_cvp_pcie_enabled_flag(c.flag);
        const std::uint32_t s = e->get_bitstream_size(true, 0);
        const PGMIO_BV_LIST& frames = *e->get_bv_list(0);
        ASSERT_GE(frames.size(), 3u);
        ASSERT_EQ(frames[0]->get_type(), PGMIO_OPTION_FRAME);
        ASSERT_EQ(frames[1]->get_type(), PGMIO_CFF_FRAME);
        const std::uint32_t head = frames[0]->get_bit_size() + frames[1]->get_bit_size();
        bool built_ok = true;
        std::unique_ptr<PGMIO_BIT_VECTOR> whole(PGMIO_F2P::create_concatenated_bitstream(
            e, &built_ok, true, true, 0, PGMIO_CONFIG_SCHEME(0), false, nullptr));
        ASSERT_NE(whole, nullptr);
        ASSERT_EQ(whole->get_bit_size(), s);
        const Bits all = bits_of(whole->get_base_address(), s);

        Chain chain = {e};
        PGMIO_JAM writer;
        writer.gen_cmp_file(false);
        const std::string base = std::string("out_") + c.device + (c.flag ? "_flag" : "");
        ASSERT_TRUE(writer.create_output_file(&chain, FIO_PATH(m_dir.file(base + ".jam")), false)) << m_messages.dump();
        const Bits a42 = hex_array(PGM_TEST::read_file(m_dir.file(base + ".jam")), "A42");
        ASSERT_EQ(a42.size(), 176u + s + e->get_device()->get_info()->sram_trailing_ones);
        const std::string side_path = m_dir.file(base + ".core.rbf");
        EXPECT_EQ(std::ifstream(side_path).good(), c.side);
        for (std::uint32_t i = 0; i < 176; ++i) ASSERT_TRUE(a42[i]) << i;
        for (std::uint32_t i = 176 + s; i < a42.size(); ++i) ASSERT_TRUE(a42[i]) << i;
        const Bits data(a42.begin() + 176, a42.begin() + 176 + s);
        if (!c.side) {
            EXPECT_EQ(data, all);
            continue;
        }
        // Periphery: the option frame (106 at byte 8, 107 at byte 9, lane
        // 0x20), the CFF frame as in the whole bitstream, then zeros.
        EXPECT_TRUE(data[8 * 8 + 5]);
        EXPECT_FALSE(data[9 * 8 + 5]);
        // Its frame CRC (bits 288-303, over bits 16-287) holds after the
        // changes of the split.
        ASSERT_EQ(frames[0]->get_bit_size(), 320u);
        std::uint8_t option[40] = {};
        for (std::uint32_t i = 0; i < 320; ++i) option[i / 8] = std::uint8_t(option[i / 8] | (data[i] << (i % 8)));
        EXPECT_EQ(option[36] | option[37] << 8, frame_crc(option, 16, 272));
        for (std::uint32_t i = frames[0]->get_bit_size(); i < head; ++i) EXPECT_EQ(data[i], all[i]) << i;
        for (std::uint32_t i = head; i < s; ++i) ASSERT_FALSE(data[i]) << i;

        // The side file against the model.
        const std::vector<std::uint8_t> side = file_bytes(side_path);
        const PGMIO_BITFIELD& image = *e->get_bitfield();
        const std::uint64_t C = 128, rows = 32, postamble = 472 / 8;
        ASSERT_EQ(image.get_bit_size(), C * rows);
        ASSERT_EQ(side.size(), C * 8 + postamble);
        ASSERT_EQ(std::uint64_t(s - head) / 8, side.size());
        // Frames (start word as in the whole bitstream after the head, rows,
        // CRC) and the postamble ones.
        EXPECT_EQ(side, core_model(image, *whole, head));
    }
}

// The command record: second value, first value, instruction code and the
// flag byte (0 only for the instruction -1).
TEST(JamCommand, TenByteRecord)
{
    std::uint8_t record[10] = {};
    PGMIO_JAM::make_command(PGMIO_PCF_DATA::PGMIO_CONF_DMA_INSTRUCTION(0x23), 0x11223344u, 0xA1B2C3D4u, record);
    const std::vector<std::uint8_t> want = {0xD4, 0xC3, 0xB2, 0xA1, 0x44, 0x33, 0x22, 0x11, 0x23, 128};
    EXPECT_EQ(std::vector<std::uint8_t>(record, record + 10), want);
    PGMIO_JAM::make_command(PGMIO_PCF_DATA::PGMIO_CONF_DMA_INSTRUCTION(0xFFFFFFFFu), 1, 2, record);
    EXPECT_EQ(record[8], 0xFF);
    EXPECT_EQ(record[9], 0);
}
