// Conversion end to end: a sample SRAM object file of a shipped device
// through convert_sram_files to written files, each read back: the raw
// binary file against the element's own bitstream, the HEX file through
// objcopy against the raw binary file, and the programming object and JTAG
// indirect files through the file reader.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <vector>

#include "bitstream_test_support.h"
#include "pgm_test_support.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_device_file_reader_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_options_export.h"
#include "pgmio_pofio_export.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr size_t TMB52_OPTION_FRAME_BYTES = 40;
using PGM_TEST::MessageCapture;
using PGM_TEST::TempDir;

Bytes e2e_read_all(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A one-page job of one sample SRAM object file on chain 0.
struct SampleJob {
    PGMIO_FILE_OPTIONS options;
    std::unique_ptr<PGMIO_CCF> ccf;

    SampleJob(const std::string& output, const std::string& eprom, const char* sample, PGMIO_CONFIG_SCHEME scheme)
    {
        options.set_mode(scheme);
        options.set_configuration_eprom(eprom);
        ccf = std::make_unique<PGMIO_CCF>(FIO_PATH(output), eprom, &options, 1, 1, false, 10.0, 1.0, false, false);
        const FIO_PATH path(std::string(PGM_SAMPLE_DIR) + "/" + sample);
        EXPECT_TRUE(ccf->add_sof_file(&path, 0xFFFFFFFFu, 0, 0)) << sample;
    }
    PGM_CHAIN_ELEMENT* element() const { return ccf->get_device_chain(0, 0).front(); }
};

// The element's own bitstream (list 0) in bitstream order.
Bytes own_bitstream(const PGM_CHAIN_ELEMENT& e)
{
    Bytes out;
    for (const PGMIO_BIT_VECTOR* v : *e.get_bv_list(0)) {
        EXPECT_EQ(v->get_bit_size() % 8, 0u);
        out.insert(out.end(), v->get_base_address(), v->get_base_address() + v->get_bit_size() / 8);
    }
    return out;
}

// Bits [first, first + n) of bytes, least significant bit first.
std::vector<int> e2e_bits_of(const Bytes& bytes, size_t first, size_t n)
{
    std::vector<int> out(n);
    for (size_t i = 0; i < n && (first + i) / 8 < bytes.size(); ++i)
        out[i] = (bytes[(first + i) / 8] >> ((first + i) % 8)) & 1;
    return out;
}

// The element's own bitstream split where compression starts: the bytes of
// the leading option frames and the configuration data after them (the last
// vector's padding left out).
struct Split {
    size_t head_bytes = 0;
    std::vector<int> data;
};

Split split_own_bitstream(const PGM_CHAIN_ELEMENT& e)
{
    Split s;
    const Bytes own = own_bitstream(e);
    bool head = true;
    size_t head_bits = 0;
    for (const PGMIO_BIT_VECTOR* v : *e.get_bv_list(0)) {
        head = head && (v->get_type() == PGMIO_OPTION_FRAME || v->get_type() == PGMIO_CFF_FRAME);
        if (head) head_bits += v->get_bit_size();
    }
    s.head_bytes = head_bits / 8;
    const size_t data_bits = own.size() * 8 - head_bits - e.get_bv_list(0)->back()->get_padding();
    s.data = e2e_bits_of(own, head_bits, data_bits);
    return s;
}

class ConvertEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        advanced_ = std::make_unique<PGM_TEST::SettingOverride>("PGMIO_USING_CPF_ADVANCED_OPTIONS", "on");
    }
    std::unique_ptr<PGM_TEST::SettingOverride> advanced_;
    MessageCapture messages_;
    TempDir dir_;
};

}  // namespace

TEST_F(ConvertEndToEnd, SofToRawBinaryAndHex)
{
    // The sample SRAM object file whose bitstream carries no count (the
    // written file then holds the element's own bitstream unchanged).
    for (const char* sample : {"orb140.sof"}) {
        SCOPED_TRACE(sample);
        const std::string rbf = dir_.file(std::string(sample) + ".rbf");
        SampleJob job(rbf, "NONE", sample, PGMIO_CONFIG_PS);
        job.options.set_create_rbf_file(true);
        job.options.set_create_hex_file(true);
        job.options.set_hex_address_count_up(true);
        ASSERT_TRUE(PGMIO_F2P::convert_sram_files(*job.ccf)) << messages_.dump();

        // The page took the element's frames (its list is left empty); the
        // file is the element's bitstream, built again, followed by the
        // post-chain pad.
        ASSERT_TRUE(job.element()->get_bv_list(0)->empty());
        ASSERT_TRUE(job.element()->generate_bv_list(false)) << messages_.dump();
        const Bytes own = own_bitstream(*job.element());
        const Bytes written = e2e_read_all(rbf);
        ASSERT_GT(own.size(), 0u);
        ASSERT_GE(written.size(), own.size());
        EXPECT_TRUE(std::equal(own.begin(), own.end(), written.begin()));
        for (size_t i = own.size(); i < written.size(); ++i) EXPECT_EQ(written[i], 0xFF) << i;

        const std::string bin = dir_.file("hex.bin");
        const std::string cmd =
            "objcopy -I ihex -O binary '" + rbf.substr(0, rbf.size() - 4) + ".hexout' '" + bin + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        EXPECT_EQ(e2e_read_all(bin), written);
    }
}

// The programming object road: the written file reads back as an image of
// the configuration device; a JTAG indirect file reads back through the
// flash loader device with the flash named and the raw binary data of the
// image at the start of the flash.
TEST_F(ConvertEndToEnd, SofToProgrammingObjectAndJtagIndirectFiles)
{
    struct Case {
        const char* output;
        const char* eprom;
        const char* sample;
        PGMIO_CONFIG_SCHEME scheme;
    };
    for (const Case& c : {Case{"design.pof", "KRD2P20", "orb140.sof", PGMIO_CONFIG_PS},
                          Case{"serial.pof", "KRDQ64", "tmb52.sof", PGMIO_CONFIG_AS},
                          Case{"listed.jic", "KRDQ64", "tmb52.sof", PGMIO_CONFIG_AS},
                          Case{"database.jic", "QSPI128MB", "tmb52.sof", PGMIO_CONFIG_AS}}) {
        SCOPED_TRACE(c.output);
        const bool jic = std::string(c.output).ends_with(".jic");
        SampleJob job(dir_.file(c.output), c.eprom, c.sample, c.scheme);
        if (jic) {
            job.options.set_create_pfl_file(true);
            job.ccf->set_hlpr_device("TMB52");
        } else {
            job.options.set_create_pof_file(true);
        }
        ASSERT_TRUE(PGMIO_F2P::convert_sram_files(*job.ccf)) << messages_.dump();
        if (!jic) {
            PGMIO_BITFIELD* image = nullptr;
            const DIZ_IVOICE* device = nullptr;
            ASSERT_TRUE(PGMIO_DEVICE_FILE_READER::read_file(FIO_PATH(dir_.file(c.output)), nullptr, &image, &device,
                                                            FIO_PATH()))
                << messages_.dump();
            std::unique_ptr<PGMIO_BITFIELD> owned(image);
            ASSERT_NE(device, nullptr);
            EXPECT_EQ(device->get_name(), c.eprom);
            continue;
        }
        PGMIO_POFIO reader(DIZ_IVOICE_INDEX::lookup_device("TMB52"), "jic");
        PGMIO_BITFIELD* image = nullptr;
        ASSERT_TRUE(reader.read_pof(dir_.file(c.output), &image, nullptr, nullptr, nullptr)) << messages_.dump();
        std::unique_ptr<PGMIO_BITFIELD> owned(image);
        const PGMIO_SEC_BITFIELD* flash = owned->get_sec_bitfield();
        ASSERT_NE(flash, nullptr);
        EXPECT_EQ(flash->get_device_name(), c.eprom);
        // The flash holds the raw binary data of the same image from address 0;
        // the option frame (TMB52's first 40 bytes) differs only in the
        // configuration device's ID check and the frame CRC.
        const std::string rbf = dir_.file(std::string(c.output) + ".rbf");
        SampleJob raw(rbf, "NONE", c.sample, c.scheme);
        raw.options.set_create_rbf_file(true);
        ASSERT_TRUE(PGMIO_F2P::convert_sram_files(*raw.ccf)) << messages_.dump();
        const Bytes expected = e2e_read_all(rbf);
        ASSERT_GT(expected.size(), 0u);
        ASSERT_GE(flash->get_qword_bit_size() / 8, expected.size());
        const uint8_t* bytes = flash->get_base_address();
        EXPECT_EQ(bytes[0], expected[0]);
        for (size_t i = TMB52_OPTION_FRAME_BYTES; i < expected.size(); ++i) ASSERT_EQ(bytes[i], expected[i]) << i;
    }
}

// Compression in the frame-bits-generator flow: the blocks in front of the
// first CRAM frame stay as they are, the frames from it up to the postamble
// become one compressed vector, which the decompression FIFO expands to the
// element's own uncompressed blocks. The samples' configuration data are
// zeroed in parts first, as a design's are, so that they compress.
TEST_F(ConvertEndToEnd, CompressedGeneratorStreamsDecompressToTheirWindow)
{
    for (const char* sample : {"vlg47.sof", "brm38.sof", "hlw118.sof", "mrv14.sof", "olv74es.sof"}) {
        SCOPED_TRACE(sample);
        const std::string rbf = dir_.file("compressed.rbf");
        SampleJob job(rbf, "NONE", sample, PGMIO_CONFIG_PS);
        ASSERT_TRUE(job.element()->get_device()->get_fbgen_flow());
        PGMIO_BITFIELD* image = job.element()->get_bitfield();
        ASSERT_NE(image, nullptr);
        for (uint64_t i = 0; i < image->get_byte_size(); ++i)
            if ((i / 64) % 4 != 0) image->get_base_address()[i] = 0;
        job.options.set_create_rbf_file(true);
        job.ccf->set_compress_bitstream(0, 0, 0);
        ASSERT_TRUE(PGMIO_F2P::convert_sram_files(*job.ccf)) << messages_.dump();
        EXPECT_TRUE(job.element()->compress_bitstream());

        // The window of the element's own bitstream: from the first CRAM
        // frame (block type 37) through the postamble (39), the last block.
        const Bytes own = own_bitstream(*job.element());
        size_t head_bits = 0;
        for (const PGMIO_BIT_VECTOR* v : *job.element()->get_bv_list(0)) {
            if (v->get_fbgen_block_type() == 37) break;
            head_bits += v->get_bit_size();
        }
        ASSERT_EQ(job.element()->get_bv_list(0)->back()->get_fbgen_block_type(), 39u);
        ASSERT_GT(head_bits, 0u);
        const std::vector<int> expected = e2e_bits_of(own, head_bits, own.size() * 8 - head_bits);
        const Bytes written = e2e_read_all(rbf);
        ASSERT_LT(written.size(), own.size()) << "not smaller than the data";
        const std::vector<int> compressed = e2e_bits_of(written, head_bits, written.size() * 8 - head_bits);
        EXPECT_EQ(BITSTREAM_TEST::fifo_decompress(compressed, expected.size()), expected);
    }
}

// A flash of the family flash database names no device of the device list:
// it is of its flash manager's family (not a parallel flash), not unknown.
TEST_F(ConvertEndToEnd, DatabaseFlashIsNotPacketized)
{
    SampleJob job(dir_.file("both.jic"), "QSPI128MB", "tmb52.sof", PGMIO_CONFIG_AS);
    job.options.set_create_pof_file(true);
    job.options.set_create_pfl_file(true);
    EXPECT_FALSE(PGMIO_F2P::must_packetize(*job.ccf));
}

// Compression through the whole conversion: the raw binary file keeps the
// option frame in front of the compressed data, and the compressed data,
// read the way the device's decompression FIFO reads them, give back the
// configuration data of the element's own uncompressed bitstream (in active
// serial mode followed by the 8-bit postamble of the families that take it).
// Every family whose records allow compression and whose leading frames the
// compressor knows takes part. TEMBRIVAL's programming object file holds the
// same bytes as the raw binary file of the same job.
TEST_F(ConvertEndToEnd, CompressedOutputsDecompressToTheConfigurationData)
{
    const struct {
        const char* sample;
        PGMIO_CONFIG_SCHEME scheme;
        bool postamble;    // the active-serial postamble follows the data
        bool pof = false;  // compare with the programming object file
    } rows[] = {
        {"tmb52.sof", PGMIO_CONFIG_PS, false}, {"tmb52.sof", PGMIO_CONFIG_AS, true, true},
        {"pel18.sof", PGMIO_CONFIG_PS, false}, {"pel18.sof", PGMIO_CONFIG_AS, false},
        {"vlp26.sof", PGMIO_CONFIG_AS, false}, {"vle34.sof", PGMIO_CONFIG_PS, false},
        {"fwd62.sof", PGMIO_CONFIG_AS, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.sample) + " scheme " + std::to_string(row.scheme));
        const std::string rbf = dir_.file("compressed.rbf");
        SampleJob job(rbf, "NONE", row.sample, row.scheme);
        job.options.set_create_rbf_file(true);
        job.ccf->set_compress_bitstream(0, 0, 0);
        ASSERT_TRUE(PGMIO_F2P::convert_sram_files(*job.ccf)) << messages_.dump();
        EXPECT_TRUE(job.element()->compress_bitstream());

        const Split own = split_own_bitstream(*job.element());
        std::vector<int> expected = own.data;
        if (row.postamble) expected.insert(expected.end(), 8, 1);
        const Bytes written = e2e_read_all(rbf);
        ASSERT_GT(own.head_bytes, 0u);
        ASSERT_LT(written.size() * 8, own.head_bytes * 8 + expected.size()) << "not smaller than the data";
        const std::vector<int> compressed =
            e2e_bits_of(written, own.head_bytes * 8, written.size() * 8 - own.head_bytes * 8);
        EXPECT_EQ(BITSTREAM_TEST::fifo_decompress(compressed, expected.size()), expected);

        if (!row.pof) continue;
        const std::string pof = dir_.file("compressed.pof");
        SampleJob flash(pof, "KRDQ64", row.sample, row.scheme);
        flash.options.set_create_pof_file(true);
        flash.ccf->set_compress_bitstream(0, 0, 0);
        ASSERT_TRUE(PGMIO_F2P::convert_sram_files(*flash.ccf)) << messages_.dump();
        PGMIO_BITFIELD* image = nullptr;
        const DIZ_IVOICE* device = nullptr;
        ASSERT_TRUE(PGMIO_DEVICE_FILE_READER::read_file(FIO_PATH(pof), nullptr, &image, &device, FIO_PATH()))
            << messages_.dump();
        std::unique_ptr<PGMIO_BITFIELD> owned(image);
        ASSERT_GE(owned->get_byte_size(), written.size());
        // Past the option frame (whose configuration-device ID check and
        // CRC differ) the flash holds the raw binary file's bytes.
        const uint8_t* bytes = owned->get_base_address();
        for (size_t i = own.head_bytes; i < written.size(); ++i) ASSERT_EQ(bytes[i], written[i]) << i;
    }
}
