// Supported output kinds of a device, the standard file set and the
// assembler scribe's option filter and file CRC.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core_fileio.h"
#include "pgm_test_support.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_device_file_reader_export.h"
#include "pgmio_options_export.h"
#include "pgmio_pr_mask_data_sys.h"
#include "pgmio_side_files_export.h"
#include "pgmio_supported_file_export.h"

namespace {

using PGM_TEST::MessageCapture;
using PGM_TEST::TempDir;

constexpr unsigned ILLEGAL_FILE_TYPE = 210056;

// Looks a device up by name. A failed lookup is recorded with EXPECT, since ASSERT cannot be used
// in a function that returns a value, so the caller still receives the null pointer.
const DIZ_IVOICE* device(const char* name)
{
    const DIZ_IVOICE* d = DIZ_IVOICE_INDEX::lookup_device(name);
    EXPECT_NE(d, nullptr) << name;
    return d;
}

// Output kinds are bits of two masks: what the options ask for, and the part of it that the device
// can take. In these cases a kind that was not requested does not show up as supported either.
TEST(SupportedFile, MasksByUserFamily)
{
    {
        PGMIO_FILE_OPTIONS none;
        const PGMIO_SUPPORTED_FILE s(device("KRDQ16"), &none);
        EXPECT_EQ(s.requested_mask, 0u);
        EXPECT_EQ(s.supported_mask, 0u);
    }
    PGMIO_FILE_OPTIONS options;
    options.set_create_pof_file(true);
    options.set_create_rbf_file(true);
    const PGMIO_SUPPORTED_FILE flash(device("KRDQ16"), &options);  // user family 10
    // 0x8010 is bit 15 for the programming object file plus bit 4 for the raw binary file. The
    // flash device keeps bit 15 and loses bit 4.
    EXPECT_EQ(flash.requested_mask, 0x8010u);
    EXPECT_EQ(flash.supported_mask, 0x8000u);
    EXPECT_EQ(flash.device_name, "KRDQ16");

    // The three added requests are bit 12 (hexout), bit 11 (configuration-device ISC) and bit 13
    // (SVF), which turn 0x8010 into 0xB810. Die 982 keeps 0xB000 of that; die 983 also loses bit
    // 12 and keeps 0xA000.
    options.set_create_hexpof_file(true);
    options.set_create_cfg_isc_file(true);
    options.set_create_cfg_svf_file(true);
    const PGMIO_SUPPORTED_FILE prom_982(device("KRDE64"), &options);   // family 69, die 982
    const PGMIO_SUPPORTED_FILE prom_983(device("KRDE128"), &options);  // family 69, die 983
    EXPECT_EQ(prom_982.requested_mask, 0x8010u | 1u << 12 | 1u << 11 | 1u << 13);
    EXPECT_EQ(prom_982.supported_mask, 0x8000u | 1u << 12 | 1u << 13);
    EXPECT_EQ(prom_983.supported_mask, 0x8000u | 1u << 13);
    const PGMIO_SUPPORTED_FILE cfi(device("CFI_8MB"), &options);  // family 40
    EXPECT_EQ(cfi.supported_mask & (1u << 11), 0u);               // configuration-device ISC never

    MessageCapture capture;
    EXPECT_TRUE(pgmio_check_output_kind(prom_982, 12, "hexout"));
    EXPECT_FALSE(pgmio_check_output_kind(prom_983, 12, "hexout"));
    // Bit 1 was not requested, so the answer is still false but silent. That leaves the refused
    // hexout of the line before as the one source of the single warning expected below.
    EXPECT_FALSE(pgmio_check_output_kind(prom_983, 1, "jam"));  // not requested: no warning
    const auto warnings = capture.of_kind(MSG_KIND::WARNING);
    ASSERT_EQ(warnings.size(), 1u) << capture.dump();
    EXPECT_EQ(warnings[0].id, ILLEGAL_FILE_TYPE);
    EXPECT_NE(warnings[0].text.find("KRDE128"), std::string::npos);
    EXPECT_NE(warnings[0].text.find("hexout"), std::string::npos);
}

TEST(AssemblerScribe, OutputFilterDropsUnsupportedConfigurationOutputs)
{
    PGMIO_FILE_OPTIONS options;
    options.set_create_rbf_file(true);
    options.set_create_pof_file(true);
    const PGMIO_SUPPORTED_FILE flash(device("KRDQ16"), &options);
    MessageCapture capture;
    // The filter edits the options in place: it clears the unsupported raw binary request, leaves
    // the programming object request set, and returns true because there is still something to
    // write.
    EXPECT_TRUE(PGMIO_ASSEMBLER_SCRIBE::continue_for_create_bitstream(nullptr, &options, &flash));
    EXPECT_FALSE(options.create_rbf_file());
    EXPECT_TRUE(options.create_pof_file());
    ASSERT_EQ(capture.count(MSG_KIND::WARNING), 1u) << capture.dump();
    EXPECT_NE(capture.of_kind(MSG_KIND::WARNING)[0].text.find("rbf"), std::string::npos);

    // With the raw binary file as the sole request, nothing is left after filtering, and the false
    // result tells the caller not to go on.
    PGMIO_FILE_OPTIONS only_rbf;
    only_rbf.set_create_rbf_file(true);
    const PGMIO_SUPPORTED_FILE flash2(device("KRDQ16"), &only_rbf);
    EXPECT_FALSE(PGMIO_ASSEMBLER_SCRIBE::continue_for_create_bitstream(nullptr, &only_rbf, &flash2));
}

// LSB-first CRC-32 over the file's bits, reflected polynomial 0xC8DF352F,
// starting at 0x80000000, no final inversion: a bitwise model.
std::uint32_t model_crc(const std::string& bytes)
{
    std::uint32_t crc = 0x80000000u;
    for (unsigned char c : bytes)
        for (int b = 0; b < 8; ++b) crc = (crc >> 1) ^ ((((crc ^ (c >> b)) & 1u) != 0) ? 0xC8DF352Fu : 0u);
    return crc;
}

TEST(AssemblerScribe, FileCrc)
{
    TempDir dir;
    // An empty file feeds no bits, so the result is the bare start value. This pins the start
    // value and the lack of a final inversion without using the model.
    EXPECT_EQ(PGMIO_ASSEMBLER_SCRIBE::calculate_crc32_for_a_given_file(FIO_PATH(dir.write("empty.msf", ""))),
              0x80000000u);
    // The last two bytes are a control character and a value above 0x7F, so reading the file as
    // text or sign-extending its bytes could show up as a different CRC.
    const std::string text = "static region \x01\xFE";
    EXPECT_EQ(PGMIO_ASSEMBLER_SCRIBE::calculate_crc32_for_a_given_file(FIO_PATH(dir.write("s.msf", text))),
              model_crc(text));
}

// Only an SRAM object file asked for: that file, one receipt line, and no
// other file or message (one region mask is not written either).
TEST(AssemblerScribe, WritesTheRequestedSramObjectFileOnly)
{
    TempDir dir;
    PGMIO_BITFIELD* image = nullptr;
    std::string device_name;
    ASSERT_TRUE(PGMIO_ASSEMBLER_SCRIBE::read_pof(FIO_PATH(std::string(PGM_SAMPLE_DIR) + "/orb140.sof"), &image, nullptr,
                                                 nullptr, nullptr, &device_name));
    std::unique_ptr<PGMIO_BITFIELD> owned(image);
    PGMIO_FILE_OPTIONS options;
    options.set_create_sof_file(true);
    PGMIO_PRESERVATION_DATA preservation;
    preservation.push_back(new PGMIO_REGION_MASK("only", 4, 0));
    std::vector<std::string> receipt;
    MessageCapture capture;
    // The path is given without an extension; the scribe adds the one of the kind it writes, so
    // "out" becomes out.sof.
    PGMIO_ASSEMBLER_SCRIBE::write_all_files(FIO_PATH(dir.file("out")), image, device_name, &options, nullptr, nullptr,
                                            &preservation, &receipt);
    EXPECT_TRUE(capture.messages().empty()) << capture.dump();
    EXPECT_TRUE(std::filesystem::exists(dir.file("out.sof")));
    ASSERT_EQ(receipt.size(), 1u);
    EXPECT_NE(receipt[0].find("out.sof"), std::string::npos) << receipt[0];
    // Counts the regular files directly in the folder, adding 0 or 1 per entry. Together with the
    // check that out.sof exists, a count of 1 rules out any side file.
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) files += entry.is_regular_file();
    EXPECT_EQ(files, 1u);

    // The file reads back as the same image.
    PGMIO_BITFIELD* again = nullptr;
    ASSERT_TRUE(PGMIO_ASSEMBLER_SCRIBE::read_pof(FIO_PATH(dir.file("out.sof")), &again, nullptr, nullptr, nullptr,
                                                 &device_name));
    std::unique_ptr<PGMIO_BITFIELD> owned_again(again);
    // The sizes must agree before memcmp, which would otherwise read past the shorter image.
    // Adding 7 before the division rounds up to whole bytes, so 9 bits would compare 2 bytes.
    ASSERT_EQ(again->get_qword_bit_size(), image->get_qword_bit_size());
    EXPECT_EQ(std::memcmp(again->get_base_address(), image->get_base_address(), (image->get_qword_bit_size() + 7) / 8),
              0);
}

// The configuration-device road of the scribe writes the same raw binary
// file as a conversion of the SRAM object file it wrote.
TEST(AssemblerScribe, ConfigurationDeviceFilesMatchTheConversion)
{
    TempDir dir;
    PGMIO_BITFIELD* image = nullptr;
    std::string device_name;
    const std::string sample = std::string(PGM_SAMPLE_DIR) + "/orb140.sof";
    ASSERT_TRUE(PGMIO_ASSEMBLER_SCRIBE::read_pof(FIO_PATH(sample), &image, nullptr, nullptr, nullptr, &device_name));
    std::unique_ptr<PGMIO_BITFIELD> owned(image);
    PGMIO_FILE_OPTIONS options;
    options.set_mode(PGMIO_CONFIG_PS);
    options.set_configuration_eprom("NONE");
    options.set_create_rbf_file(true);
    std::vector<std::string> receipt;
    MessageCapture capture;
    PGMIO_ASSEMBLER_SCRIBE::write_all_files(FIO_PATH(dir.file("out")), image, device_name, &options, nullptr, nullptr,
                                            nullptr, &receipt);
    ASSERT_TRUE(std::filesystem::exists(dir.file("out.rbf"))) << capture.dump();
    ASSERT_EQ(receipt.size(), 1u);
    // The line carries the compression ratio the scribe computed.
    EXPECT_EQ(receipt[0].rfind("Raw Binary File , Compression Ratio = ", 0), 0u) << receipt[0];
    EXPECT_NE(receipt[0].find(" ; " + dir.file("out.rbf")), std::string::npos) << receipt[0];

    PGMIO_FILE_OPTIONS convert_options;
    convert_options.set_mode(PGMIO_CONFIG_PS);
    convert_options.set_create_rbf_file(true);
    // The reference job repeats the scribe's settings, passive serial mode and "NONE" as the
    // configuration device, and starts from the same sample the image was read from. A setting
    // changed on one side has to be changed on the other, or the two files may differ.
    PGMIO_CCF job(FIO_PATH(dir.file("ref.rbf")), "NONE", &convert_options, 1, 1, false, 10.0, 1.0, false, false);
    const FIO_PATH path(sample);
    ASSERT_TRUE(job.add_sof_file(&path, PGMIO_CCF::END, 0, 0));
    ASSERT_TRUE(PGMIO_F2P::convert_sram_files(job)) << capture.dump();
    const std::string written = PGM_TEST::read_file(dir.file("out.rbf"));
    // Guards the comparison below: two empty results would also be equal.
    EXPECT_FALSE(written.empty());
    EXPECT_EQ(written, PGM_TEST::read_file(dir.file("ref.rbf")));
}

// A flash-based device's own programming object file holds its internal
// flash image (a copy of the SRAM object image for this family).
TEST(AssemblerScribe, DeviceProgrammingObjectFileOfAFlashDevice)
{
    TempDir dir;
    const DIZ_IVOICE* tev = device("TEV3A36");
    ASSERT_NE(tev, nullptr);
    const uint32_t n_bits = tev->get_pcf_info()->get_pcf_file_info(tev->get_pcf())->front()->get_device_bit_count();
    PGMIO_BITFIELD image("TEV3A36", n_bits);
    // The factor 13 is odd, so the pattern repeats only after 256 bytes: it starts 5, 18, 31, and
    // byte 20 is 265 - 256 = 9. Shifted or swapped data therefore shows up in the memcmp at the
    // end.
    for (uint64_t i = 0; i < image.get_byte_size(); ++i) image.get_base_address()[i] = uint8_t(i * 13 + 5);
    PGMIO_FILE_OPTIONS options;
    options.set_create_pld_pof_file(true);
    std::vector<std::string> receipt;
    MessageCapture capture;
    PGMIO_ASSEMBLER_SCRIBE::write_all_files(FIO_PATH(dir.file("dev")), &image, "TEV3A36", &options, nullptr, nullptr,
                                            nullptr, &receipt);
    ASSERT_TRUE(std::filesystem::exists(dir.file("dev.pof"))) << capture.dump();
    PGMIO_BITFIELD* read = nullptr;
    const DIZ_IVOICE* read_device = nullptr;
    ASSERT_TRUE(
        PGMIO_DEVICE_FILE_READER::read_file(FIO_PATH(dir.file("dev.pof")), nullptr, &read, &read_device, FIO_PATH()))
        << capture.dump();
    std::unique_ptr<PGMIO_BITFIELD> owned(read);
    ASSERT_NE(read_device, nullptr);
    EXPECT_EQ(read_device->get_name(), "TEV3A36");
    // Equal sizes first, because the memcmp below takes its length from the original image.
    ASSERT_EQ(read->get_byte_size(), image.get_byte_size());
    EXPECT_EQ(std::memcmp(read->get_base_address(), image.get_base_address(), image.get_byte_size()), 0);
}

TEST(StandardFiles, NamesAndKindsOfTheSet)
{
    TempDir dir;
    const std::string design = dir.file("design");
    // The writer is given the base name without an extension, so its input has to lie beside it as
    // design.pof.
    std::filesystem::copy_file(std::string(PGM_SAMPLE_DIR) + "/orb140.pof", design + ".pof");
    std::vector<std::string> report;
    {
        PGMIO_FILE_OPTIONS nothing;
        MessageCapture capture;
        // No file named "absent" exists, yet the call succeeds without a message: with no kind
        // requested, the missing input does not matter.
        EXPECT_TRUE(PGMIO_POFIO_UTIL_EXPORT::write_standard_files(FIO_PATH(dir.file("absent")), nothing, false, true,
                                                                  &report, "", FIO_PATH(), FIO_PATH()));
        EXPECT_TRUE(capture.messages().empty()) << capture.dump();
    }
    // A user-family-10 device takes only programming object
    // files: both requested kinds are refused with a warning each.
    PGMIO_FILE_OPTIONS options;
    options.set_create_cfg_svf_file(true);
    options.set_create_hexpof_file(true);
    {
        MessageCapture capture;
        // A refused kind is a warning and not a failure, so the call returns true while the report
        // stays empty. The checks below also fix the order of the warnings, svf before hexout.
        EXPECT_TRUE(PGMIO_POFIO_UTIL_EXPORT::write_standard_files(FIO_PATH(design), options, true, true, &report, "",
                                                                  FIO_PATH(), FIO_PATH()))
            << capture.dump();
        const auto warnings = capture.of_kind(MSG_KIND::WARNING);
        ASSERT_EQ(warnings.size(), 2u) << capture.dump();
        EXPECT_NE(warnings[0].text.find("svf"), std::string::npos);
        EXPECT_NE(warnings[1].text.find("hexout"), std::string::npos);
    }
    EXPECT_TRUE(report.empty());
    // Two programming files: design.pof, then design_1.pof.
    options.set_n_pof_files(2);
    MessageCapture capture;
    // Only design.pof was copied into the folder, so asking for two files makes the call fail. The
    // loop below accepts a message of any kind, as long as it names design_1.pof.
    EXPECT_FALSE(PGMIO_POFIO_UTIL_EXPORT::write_standard_files(FIO_PATH(design), options, true, true, &report, "",
                                                               FIO_PATH(), FIO_PATH()));
    bool named = false;
    for (const auto& m : capture.messages()) named |= m.text.find("design_1.pof") != std::string::npos;
    EXPECT_TRUE(named) << capture.dump();
}

// Both kinds are written from one SRAM object file, design.sof, which is copied in under the base
// name passed to the writer.
TEST(StandardFiles, StaplAndByteCodeFilesComeFromTheStaplWriter)
{
    TempDir dir;
    PGM_TEST::EnvOverride templates("PGMIO_JAM_TEMPLATE_DIR", "");
    const std::string design = dir.file("design");
    std::filesystem::copy_file(std::string(PGM_SAMPLE_DIR) + "/orb140.sof", design + ".sof");
    PGMIO_FILE_OPTIONS options;
    options.set_create_jam_file(true);
    options.set_create_jbc_file(true);
    std::vector<std::string> report;
    MessageCapture capture;
    EXPECT_TRUE(PGMIO_POFIO_UTIL_EXPORT::write_standard_files(FIO_PATH(design), options, false, false, &report, "",
                                                              FIO_PATH(), FIO_PATH()))
        << capture.dump();
    // Comparing the whole vector fixes the wording, the order (jam before jbc) and the absence of
    // further lines. A line is the kind, " ; " and the full path.
    EXPECT_EQ(report, (std::vector<std::string>{"JEDEC STAPL ASCII file ; " + design + ".jam",
                                                "STAPL Byte Code file ; " + design + ".jbc"}));
    EXPECT_TRUE(std::filesystem::exists(design + ".jam"));
    EXPECT_TRUE(std::filesystem::exists(design + ".jbc"));
}

}  // namespace
