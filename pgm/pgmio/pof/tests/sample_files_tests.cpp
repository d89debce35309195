// The sample programming files that the sample tool writes through the
// writers, read back through the input dispatcher.
#include <gtest/gtest.h>

#include <memory>

#include "core_fileio.h"
#include "pgm_packet_builder.h"
#include "pgm_test_support.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_export.h"
#include "pgmio_device_file_reader_export.h"
#include "pgmio_pcf_info_export.h"
#include "prog_bitassembler.h"

using PGM_TEST::Bytes;

namespace {

// The tool's contents: a linear congruential sequence seeded by the FNV-1a
// hash of the file name, one byte (bits 24-31) per step.
Bytes expected_pattern(const std::string& file, size_t n)
{
    uint32_t x = 2166136261u;
    // The unsigned char loop variable keeps a name byte above 0x7F from being sign-extended into
    // the upper bits. The product wraps modulo 2^32, as uint32_t arithmetic does.
    for (unsigned char c : file) x = (x ^ c) * 16777619u;
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) {
        // The state is stepped before a byte is taken, so b[0] comes from the first successor of
        // the hash, not from the hash itself.
        x = x * 1664525u + 1013904223u;
        b[i] = static_cast<uint8_t>(x >> 24);
    }
    return b;
}

// Takes the size from the first record listed for the device's pcf. The device must be known to be
// non-null before the call.
uint64_t device_bits(const DIZ_IVOICE* device)
{
    const PGMIO_PCF_FILE_INFO_LIST* list = device->get_pcf_info()->get_pcf_file_info(device->get_pcf());
    return list->front()->get_device_bit_count(true);
}

}  // namespace

TEST(SampleFiles, EachSampleReadsBackThroughTheDispatcher)
{
    struct Case {
        const char* file;
        const char* device;
        uint32_t user_code;
        bool assembler;  // the bitstream assembler keeps the configuration data
    } cases[] = {
        {"orb140.sof", "ORB140", 0x5A140001, false},
        {"tmb52.sof", "TMB52", 0x5A520001, false},
        {"mrv14.sof", "MRV14", 0x5A140066, false},
        {"fsk66.sof", "FSK66", 0, true},
        {"orb140.pof", "ORB140", 0x5A140002, false},
        {"krd1p24.pof", "KRD1P24", 0x5A240001, false},
        {"skl94.sof", "SKL94", 0, true},
    };
    PGM_TEST::MessageCapture capture;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const FIO_PATH path(std::string(PGM_SAMPLE_DIR) + "/" + c.file);
        PGMIO_BITFIELD* raw = nullptr;
        const DIZ_IVOICE* device = nullptr;
        int64_t file_time = 0;
        std::string name;
        ASSERT_TRUE(
            PGMIO_DEVICE_FILE_READER::read_file(path, &file_time, &raw, &device, FIO_PATH(), &name, nullptr, false))
            << capture.dump();
        // The reader hands back a raw pointer; owning it here frees the image even when a later
        // ASSERT leaves the test early.
        std::unique_ptr<PGMIO_BITFIELD> image(raw);
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->get_name(), c.device);
        EXPECT_EQ(name, c.device);
        EXPECT_NE(file_time, 0);
        // These rows end here with an empty image, so their user code of 0 in the table is never
        // compared.
        if (c.assembler) {
            EXPECT_EQ(image->get_qword_bit_size(), 0u);
            continue;
        }
        const uint64_t bits = device_bits(device);
        // This has to be an ASSERT: the next check copies bits / 8 bytes from the base address and
        // would run past a shorter image.
        ASSERT_EQ(image->get_qword_bit_size(), bits);
        EXPECT_EQ(Bytes(image->get_base_address(), image->get_base_address() + bits / 8),
                  expected_pattern(c.file, bits / 8));
        EXPECT_EQ(image->get_jtag_user_code(), c.user_code);
        EXPECT_EQ(image->get_comment(), std::string("sample ") + c.file);
        EXPECT_NE(image->get_read_file_creator().find("pgmsample"), std::string::npos);
    }
    EXPECT_EQ(capture.count(MSG_KIND::ERROR), 0u) << capture.dump();
    // The images of the loop are destroyed by now, so no reader may still be open.
    EXPECT_EQ(BITASM_MGR::open_reader_count(), 0u);
}
