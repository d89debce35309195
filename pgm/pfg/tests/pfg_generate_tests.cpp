// PFG_UTIL::generate: output files made end to end from setup fixtures over
// the sample SRAM object files and read back, the direct roads and the
// dispatch of several output files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "core_settings.h"
#include "pfg_assistant_fixtures.h"
#include "pfg_generate_fixtures.h"
#include "pfg_util.h"
#include "pgm_test_support.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_device_export.h"
#include "pgmio_device_file_reader_export.h"
#include "pgmio_options_export.h"
#include "pgmio_pofio_export.h"
#include "pgmio_pr_interface_export.h"
#include "pgmio_prov_bitstream_builder_export.h"
#include "prog_bitassembler.h"
#include "prog_bitsgen.h"
#include "prog_scripting.h"

namespace {

using namespace PFG_TEST;
using namespace PFG_GEN;

// Runs the generator on setup texts built by the fixtures and judges it by its return value, the
// messages it posts and the files it leaves. The usual path is a temporary directory and a message
// capture, a setup text parsed and generated through run(), then the written files read back
// through the helpers. Where a file has a second way of being made, the two results are compared
// byte for byte. Refusals are checked three ways where a file could be left behind: false
// returned, the expected message id, and no output file. A few tests call generate or the
// conversion directly, because they alter the parsed tree or need the job in hand.
constexpr unsigned ID_SETTINGS_CHECK_ERROR = 19516;
constexpr unsigned ID_GENERIC_ERROR = 20809;
constexpr unsigned ID_RIM_UNSUPPORTED_DEVICE = 22308;

// Parses the text and generates from the tree. A text that does not parse also returns false, but
// the expectation on root has by then failed the test, so a test that expects a refusal cannot
// pass on a broken setup.
bool run(const std::string& text, PGM_TEST::MessageCapture& capture)
{
    ROOT root = read_text(text);
    EXPECT_NE(nullptr, root);
    if (root == nullptr) return false;
    const bool ok = PFG_UTIL::generate(root.get());
    if (!ok) {
        // Holds for each failing run made through this helper: false with no error in the capture
        // is itself a test failure. The capture therefore has to exist before the call.
        EXPECT_GT(capture.count(MSG_KIND::ERROR), 0u) << "a failure posts why";
    }
    return ok;
}

// A missing file reads as an empty string, so two missing files compare equal. Tests that compare
// files check a size first or have a content to expect.
std::string bytes_of(const std::string& path)
{
    return FIO_FILE_SYSTEM::exists(path) ? PGM_TEST::read_file(path) : std::string();
}

// A JIC written for TMB52 as it reads back; null where it does not read.
std::unique_ptr<PGMIO_BITFIELD> read_tmb52_jic(const std::string& path)
{
    PGMIO_POFIO reader(DIZ_IVOICE_INDEX::lookup_device("TMB52"), "jic");
    PGMIO_BITFIELD* image = nullptr;
    if (!reader.read_pof(path, &image, nullptr, nullptr, nullptr)) return nullptr;
    return std::unique_ptr<PGMIO_BITFIELD>(image);
}

// The device a written programming file names as it reads back; empty
// where it does not read.
std::string device_of(const std::string& path)
{
    PGMIO_BITFIELD* image = nullptr;
    const DIZ_IVOICE* device = nullptr;
    const bool read = PGMIO_DEVICE_FILE_READER::read_file(FIO_PATH(path), nullptr, &image, &device, FIO_PATH());
    // Ownership is taken before the result is looked at, so an image handed out by the reader is
    // released whether or not the read succeeded.
    const std::unique_ptr<PGMIO_BITFIELD> owned(image);
    return read && device != nullptr ? device->get_name() : std::string();
}

// The bytes of a tabular text file: decimal numbers separated by commas.
std::string ttf_bytes(const std::string& path)
{
    std::string out;
    unsigned value = 0;
    bool in_number = false;
    // The comma added at the end closes the last number, which is stored when a character that is
    // no digit follows it: "12,255" gives the bytes 12 and 255.
    for (char ch : bytes_of(path) + ",") {
        if (ch >= '0' && ch <= '9') {
            value = value * 10 + static_cast<unsigned>(ch - '0');
            // Marks that digits were seen, so that runs of separators such as a comma and a line
            // break add no zero bytes.
            in_number = true;
        } else if (in_number) {
            out.push_back(static_cast<char>(value));
            value = 0;
            in_number = false;
        }
    }
    return out;
}

// The common case of setup_text: one SOF sample as bitstream B1 and no raw files. The outputs come
// first here and last there, so mind the order when moving a call from one to the other.
std::string sof_setup(const std::string& outputs, const std::string& mode = "", const std::string& sof = "tmb52.sof",
                      const std::string& flash_devices = "", const std::string& assignments = "")
{
    return setup_text(mode, "", assignments, bitstream("B1", {sample(sof)}), flash_devices, outputs);
}

// Names the bitstream that sof_setup creates; as the child of an output or of an assignment it
// selects B1.
const std::string ID1 = "<bitstream_id>B1</bitstream_id>";

TEST(PfgGenerate, RawHexAndTabularFilesAgree)
{
    PGM_TEST::TempDir dir;
    PGM_TEST::MessageCapture capture;
    const std::string d = dir.path();
    // The three outputs share the name o and differ by extension: .rbf, .hexout and .ttf. The raw
    // binary is the reference for the other two.
    ASSERT_TRUE(run(sof_setup(output(d, "RBF", ID1) + output(d, "HEX", ID1) + output(d, "TTF", ID1)), capture))
        << capture.dump();
    const std::string rbf = bytes_of(d + "/o.rbf");
    // Without this check a run that wrote nothing would pass, since the missing files would all
    // read as empty and agree.
    ASSERT_GT(rbf.size(), 0u);
    // objcopy turns the Intel HEX text back into flat bytes independently of the generator's own
    // code. It has to be on the path of the machine that runs the test; a missing tool gives a
    // status other than 0.
    ASSERT_EQ(0, std::system(("objcopy -I ihex -O binary '" + d + "/o.hexout' '" + d + "/hex.bin'").c_str()));
    EXPECT_EQ(rbf, bytes_of(d + "/hex.bin"));
    EXPECT_EQ(rbf, ttf_bytes(d + "/o.ttf"));
}

// A PMSF to a PR raw file: the bytes brenmor_convert writes (the PMSF read
// into a one-page job whose PR commands write the file), for a frame-based
// device and a device of the generator's PR flow (CRAM and ERAM); a second
// PMSF in the bitstream is refused, not read over the first.
TEST(PfgGenerate, PrRawFileOfAPmsf)
{
    PGM_TEST::TempDir dir;
    PGM_TEST::MessageCapture capture;
    const std::string d = dir.path();
    const std::string pmsf = d + "/a.pmsf";
    for (const char* stem : {"kvv86_pr_a", "brm38_pr_a"}) {
        SCOPED_TRACE(stem);
        const std::string s = stem;
        // Each round writes its PMSF to the same a.pmsf; the one of the last stem is still there
        // for the refusal at the end.
        ASSERT_TRUE(PGMIO_PR_INTERFACE::pgmio_pr_generate_pmsf(FIO_PATH(sample(s + ".msf")),
                                                               FIO_PATH(sample(s + ".sof")), FIO_PATH(pmsf)));
        ASSERT_TRUE(run(setup_text("", "", "", bitstream("B1", {pmsf}), "", output(d, "PRRBF", ID1)), capture))
            << capture.dump();
        {
            PGMIO_FILE_OPTIONS options;
            options.set_create_rbf_file(true);
            // The reference file is made by a job set up by hand, with one page and width 1, which
            // reads the same PMSF and writes convert.rbf beside the generator's o.rbf.
            PGMIO_CCF job(FIO_PATH(d + "/convert.rbf"), "NONE", &options, 1, 1, false, 10.0, 1.0, false, false);
            job.set_n_pages(1);
            job.set_width(1);
            FIO_PATH input(pmsf);
            ASSERT_TRUE(PGMIO_PR_INTERFACE::read_pmsf_file(&job, input, false, false, false, nullptr, nullptr));
            ASSERT_TRUE(PGMIO_PR_INTERFACE::process_pr_commands(&job)) << capture.dump();
        }
        const std::string ours = bytes_of(d + "/o.rbf");
        EXPECT_GT(ours.size(), 1000u);  // the region's frames, not only a header
        // Compared inside EXPECT_TRUE, so a mismatch reports false and does not print both
        // binaries into the log.
        EXPECT_TRUE(ours == bytes_of(d + "/convert.rbf"));
        // Removed so that the next round cannot be compared with this round's file, and so that
        // the check after the loop sees whether the refused run wrote one.
        std::remove((d + "/o.rbf").c_str());
    }

    // The same path given twice is enough: the refusal is about the number of PMSF files in the
    // bitstream, not about their content.
    EXPECT_FALSE(run(setup_text("", "", "", bitstream("B1", {pmsf, pmsf}), "", output(d, "PRRBF", ID1)), capture));
    EXPECT_TRUE(capture.has_id(ID_SETTINGS_CHECK_ERROR)) << capture.dump();
    EXPECT_FALSE(FIO_FILE_SYSTEM::exists(d + "/o.rbf"));
}

TEST(PfgGenerate, ProgrammingObjectFileWithMap)
{
    PGM_TEST::TempDir dir;
    PGM_TEST::MessageCapture capture;
    const std::string d = dir.path();
    // A flash output needs four things that agree: the partition P1 in the flash, an assignment of
    // B1 to P1, the flash id F1 in the output, and a mode. The map is asked for as a secondary
    // file with a name of its own, hence layout.map and not o.map.
    const std::string text = sof_setup(
        output(d, "POF", "<flash_device_id>F1</flash_device_id><secondary_file type=\"MAP\" name=\"layout\"/>"), "ASX1",
        "tmb52.sof", flash(partition("P1", "0x0", "auto"), "KRDQ64"), assign("P1", 0, ID1));
    ASSERT_TRUE(run(text, capture)) << capture.dump();
    EXPECT_EQ("KRDQ64", device_of(d + "/o.pof")) << capture.dump();
    EXPECT_NE(std::string::npos, bytes_of(d + "/layout.map").find("P1")) << bytes_of(d + "/layout.map");
}

TEST(PfgGenerate, IndirectConfigurationFileThroughItsLoader)
{
    PGM_TEST::TempDir dir;
    PGM_TEST::MessageCapture capture;
    const std::string d = dir.path();
    // A first run writes the plain raw binary of the same SOF, which the second run's flash image
    // is compared with. P1 starts at 0x0, so an offset in the raw file is the same offset in the
    // image.
    ASSERT_TRUE(run(sof_setup(output(d, "RBF", ID1), "", "tmb52.sof"), capture)) << capture.dump();
    const std::string rbf = bytes_of(d + "/o.rbf");
    const std::string text = sof_setup(output(d, "JIC", "<flash_device_id>F1</flash_device_id>"), "ASX1", "tmb52.sof",
                                       flash(partition("P1", "0x0", "auto"), "KRDQ64"), assign("P1", 0, ID1));
    ASSERT_TRUE(run(text, capture)) << capture.dump();
    const std::unique_ptr<PGMIO_BITFIELD> owned = read_tmb52_jic(d + "/o.jic");
    ASSERT_NE(nullptr, owned) << capture.dump();
    const PGMIO_SEC_BITFIELD* data = owned->get_sec_bitfield();
    ASSERT_NE(nullptr, data);
    EXPECT_EQ("KRDQ64", data->get_device_name());
    // The size is counted in bits, hence the division by 8. The image may be longer than the
    // design, but it must cover it, or the loop below would read past its end.
    ASSERT_GE(data->get_qword_bit_size() / 8, rbf.size());
    // The option frame (the first 40 bytes) carries the configuration
    // device's identity check; the configuration data is the same.
    for (size_t i = 40; i < rbf.size(); ++i) ASSERT_EQ(static_cast<char>(data->get_base_address()[i]), rbf[i]) << i;
}

// Raw files in partitions at fixed starts land there: the memory map rows,
// the configuration file's image and the partitions around them agree. The
// HEX file's records (0x100 apart) keep their gap from the partition's start.
TEST(PfgGenerate, RawFilesAtFixedStarts)
{
    // One expected row of the memory map, with the content expected in the flash image from that
    // start.
    struct PLACED {
        std::string partition;
        uint32_t start, last;  // the map row's start and last data byte
        std::string file;      // the raw binary or HEX bytes expected at the start; empty for the bitstream
    };
    struct ROW {
        const char* name;
        std::string partitions, assignments;
        std::vector<PLACED> placed;
    };
    PGM_TEST::TempDir dir;
    const std::string d = dir.path();
    std::string rbf(70000, '\0');
    // The factor 7 alone would repeat every 256 bytes; the slowly growing i / 251 makes later
    // blocks differ. Byte 0 is 0, while byte 256 is 1792 + 1, stored as 1, so data shifted by a
    // whole block is noticed.
    for (size_t i = 0; i < rbf.size(); ++i) rbf[i] = static_cast<char>(i * 7 + i / 251);
    dir.write("r.rbf", rbf);
    // The bytes expected in flash for the HEX file: 16 data bytes at 0, 16 at 0x100, and 0xFF in
    // the gap from 0x10 to 0xFF that no record covers.
    std::string hex_data(0x110, '\xFF');
    for (size_t i = 0; i < 16; ++i) {
        hex_data[i] = static_cast<char>(0x10 + i);
        hex_data[0x100 + i] = static_cast<char>(0xA0 + i);
    }
    // Writes one Intel HEX data record of 16 bytes taken from hex_data at the address. The text
    // takes 44 characters with its line break, so the buffer of 64 holds it.
    auto record = [&](uint32_t address) {
        char text[64];
        // The checksum covers the length, both address bytes, the type, which is 00 and adds
        // nothing, and the data added in the loop.
        unsigned sum = 0x10 + (address >> 8) + (address & 0xFF);
        int n = std::snprintf(text, sizeof text, ":10%04X00", static_cast<unsigned>(address));
        for (size_t i = 0; i < 16; ++i) {
            const unsigned byte = static_cast<unsigned char>(hex_data[address + i]);
            n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), "%02X", byte);
            sum += byte;
        }
        // The checksum is the two's complement of the sum's low byte. For address 0 the sum is
        // 0x188, the low byte 0x88 and the checksum 0x78. The outer mask turns 0x100 into 00 when
        // the low byte is 0; without it three digits would be printed.
        std::snprintf(text + n, sizeof text - static_cast<size_t>(n), "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
        return std::string(text);
    };
    // Two data records and the end-of-file record; nothing is written for 0x10 to 0xFF, which is
    // the gap under test.
    dir.write("h.hex", record(0) + record(0x100) + ":00000001FF\n");
    const std::string raw_files = "<raw_file type=\"RBF\" id=\"R1\">" + d +
                                  "/r.rbf</raw_file><raw_file type=\"HEX\" id=\"R2\">" + d + "/h.hex</raw_file>";
    const std::string to_rbf = "<raw_file_id>R1</raw_file_id>";
    const std::string to_hex = "<raw_file_id>R2</raw_file_id>";
    // The last data byte is not the partition's end: P3 reaches to 0x60FFFF, but its 0x110 bytes
    // end at 0x60010F. For P2 the 70000 bytes from 0x400000 end at 0x41116F. The 0 given as last
    // for the bitstream rows is not looked at, as they have no file to compare.
    const std::vector<ROW> rows = {
        {"bitstream by first fit below them",
         partition("P1", "auto", "auto") + partition("P2", "0x00400000", "auto") +
             partition("P3", "0x00600000", "0x0060FFFF"),
         assign("P1", 0, ID1) + assign("P2", 0, to_rbf) + assign("P3", 0, to_hex),
         {{"P1", 0, 0, ""}, {"P2", 0x400000, 0x400000 + 70000 - 1, rbf}, {"P3", 0x600000, 0x60010F, hex_data}}},
        {"raw binary at 0 placed after a fixed bitstream",
         partition("P2", "0x0", "auto") + partition("P1", "0x00100000", "auto"),
         assign("P2", 0, to_rbf) + assign("P1", 0, ID1),
         {{"P2", 0, 70000 - 1, rbf}, {"P1", 0x100000, 0, ""}}},
    };
    for (const ROW& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh capture for each row, while the directory is shared: each row writes o.jic and
        // layout.map again, and the ASSERT on run keeps a failed row from going on to read the
        // previous row's files.
        PGM_TEST::MessageCapture capture;
        const std::string text = setup_text(
            "ASX1", raw_files, row.assignments, bitstream("B1", {sample("tmb52.sof")}), flash(row.partitions, "KRDQ64"),
            output(d, "JIC", "<flash_device_id>F1</flash_device_id><secondary_file type=\"MAP\" name=\"layout\"/>"));
        ASSERT_TRUE(run(text, capture)) << capture.dump();
        const std::string map = bytes_of(d + "/layout.map");
        const std::unique_ptr<PGMIO_BITFIELD> owned = read_tmb52_jic(d + "/o.jic");
        ASSERT_NE(nullptr, owned) << capture.dump();
        const PGMIO_SEC_BITFIELD* data = owned->get_sec_bitfield();
        ASSERT_NE(nullptr, data);
        for (const PLACED& placed : row.placed) {
            SCOPED_TRACE(placed.partition);
            std::smatch m;
            // The leading line break ties the match to the start of a map line. Group 1 is the
            // start address and group 2 the value in parentheses, the last data byte; the end
            // address between them is matched but not compared.
            ASSERT_TRUE(std::regex_search(
                map, m, std::regex("\n" + placed.partition + " +0x([0-9A-F]{8}) +0x[0-9A-F]{8} \\(0x([0-9A-F]{8})\\)")))
                << map;
            EXPECT_EQ(placed.start, std::stoul(m[1], nullptr, 16)) << map;
            // For the bitstream just the start is known beforehand; its length depends on the
            // sample, so neither last byte nor content is checked.
            if (placed.file.empty()) continue;
            EXPECT_EQ(placed.last, std::stoul(m[2], nullptr, 16)) << map;
            // Checked before the pointer is formed, so that the comparison stays inside the image.
            ASSERT_GE(data->get_qword_bit_size() / 8, uint64_t{placed.start} + placed.file.size());
            const uint8_t* at = data->get_base_address() + placed.start;
            // Counts the equal leading bytes, so that one failure names the first offset that
            // differs, where a check for each byte could report thousands.
            size_t same = 0;
            while (same < placed.file.size() && static_cast<uint8_t>(placed.file[same]) == at[same]) ++same;
            EXPECT_EQ(placed.file.size(), same) << "the bytes differ from there on";
        }
    }
}

// A raw binary file given a fixed start inside the data of a design is
// refused, on a serial and on a parallel flash; nothing is written.
TEST(PfgGenerate, RawFileOverADesignIsRefused)
{
    struct ROW {
        const char* name;
        std::string mode, device, type, extension, design_start, raw_start, fpga, sof;
    };
    // In both rows the raw file starts 0x800 bytes after the design, at 0x800 and at 0x20800, and
    // so inside its data. The parallel flash has its design at 0x20000, so an overlap check that
    // works from 0 and ignores the partition's start would not be enough for it.
    const ROW rows[] = {
        {"serial flash", "ASX4", "KRDQ64", "JIC", "jic", "0x0", "0x800", "FSK66", "fsk66.sof"},
        {"parallel flash", "FPP", "CFI_8MB", "POF", "pof", "0x20000", "0x20800", "VLG47", "vlg47.sof"},
    };
    for (const ROW& row : rows) {
        SCOPED_TRACE(row.name);
        PGM_TEST::TempDir dir;
        const std::string d = dir.path();
        // The content does not matter; the start alone puts the 5000 bytes over the design.
        dir.write("r.rbf", std::string(5000, '\x5A'));
        const std::string text = setup_text(
            row.mode, "<raw_file type=\"RBF\" id=\"R1\">" + d + "/r.rbf</raw_file>",
            assign("P1", 0, ID1) + assign("P2", 0, "<raw_file_id>R1</raw_file_id>"),
            bitstream("B1", {sample(row.sof)}),
            flash(partition("P1", row.design_start, "auto") + partition("P2", row.raw_start, "auto"), row.device,
                  "<flash_loader>" + row.fpga + "</flash_loader>"),
            output(d, row.type, "<flash_device_id>F1</flash_device_id>"));
        ROOT root = read_text(text);
        ASSERT_NE(nullptr, root);
        // Made after the parse, so the messages in it come from generate alone. For the same
        // reason the tree is parsed here and not by run().
        PGM_TEST::MessageCapture capture;
        EXPECT_FALSE(PFG_UTIL::generate(root.get()));
        EXPECT_TRUE(capture.has_id(210064)) << capture.dump();
        EXPECT_FALSE(FIO_FILE_SYSTEM::exists(d + "/o." + row.extension));
    }
}

// A partition larger than the flash is refused, also when its size in bits
// passes 32 bits; nothing is written.
TEST(PfgGenerate, PartitionLargerThanTheFlashIsRefused)
{
    // The second size is 4295000064 bits, 32768 more than 32 bits can count. Cut to 32 bits it
    // would look like a partition of 4 KB, which fits, so the size has to be computed in a wider
    // type.
    for (const char* size : {"16777216", "536875008"}) {  // 16 MB; 512 MB + 4 KB
        SCOPED_TRACE(size);
        PGM_TEST::TempDir dir;
        const std::string d = dir.path();
        // Partition X has no data assigned; its size alone must be enough for the refusal. P1 with
        // its design is in order.
        const std::string text = sof_setup(
            output(d, "POF", "<flash_device_id>F1</flash_device_id>"), "ASX1", "tmb52.sof",
            flash(partition("P1", "0x0", "auto") + partition("X", "auto", "auto", std::string("size=\"") + size + "\""),
                  "KRDQ64"),
            assign("P1", 0, ID1));
        PGM_TEST::MessageCapture capture;
        EXPECT_FALSE(run(text, capture));
        EXPECT_TRUE(capture.has_id(20311)) << capture.dump();
        EXPECT_FALSE(FIO_FILE_SYSTEM::exists(d + "/o.pof"));
    }
}

// A key programming file output whose bitstream asks for no key programming
// file (no ekp_file) has nothing to write: an error, not a silent success.
TEST(PfgGenerate, KeyProgrammingOutputWithoutAKeyFileRequestFails)
{
    PGM_TEST::TempDir dir;
    PGM_TEST::MessageCapture capture;
    const std::string d = dir.path();
    EXPECT_FALSE(run(sof_setup(output(d, "EKP", ID1), "PS", "fsk66.sof"), capture));
    EXPECT_TRUE(capture.has_id(ID_GENERIC_ERROR)) << capture.dump();
    // The message has to name both the output that could not be written and the attribute that was
    // not given, so that the user can find the cause in the setup.
    EXPECT_NE(capture.dump().find(d + "/o.ekp"), std::string::npos) << capture.dump();
    EXPECT_NE(capture.dump().find("ekp_file"), std::string::npos) << capture.dump();
}

TEST(PfgGenerate, RawProgrammingDataFromSof)
{
    PGM_TEST::TempDir dir;
    PGM_TEST::MessageCapture capture;
    const std::string d = dir.path();
    // The plainest form of this output: no mode, no flash device and no file options.
    ASSERT_TRUE(run(sof_setup(output(d, "RPD", ID1)), capture)) << capture.dump();
    EXPECT_GT(bytes_of(d + "/o.rpd").size(), 0u);
}

// The firmware at the front of a device manager's raw programming data
// points at the images behind it from the file's start address; an upgrade
// image with an application image takes no start address (21637; the file
// is still written).
TEST(PfgGenerate, RawProgrammingDataOfAFirmwareImagePointsFromItsStartAddress)
{
    PGM_TEST::TempDir dir;
    const std::string d = dir.path();
    // The file's bytes are written bit-reversed.
    const auto pointer = [](const std::string& rpd, size_t offset) {
        uint64_t value = 0;
        for (size_t i = 0; i < 8; ++i) {
            uint8_t b = static_cast<uint8_t>(rpd[offset + i]);
            uint8_t r = 0;
            // Bit 0 moves to bit 7, bit 1 to bit 6 and so on, so 0x80 becomes 0x01.
            for (int bit = 0; bit < 8; ++bit) r = static_cast<uint8_t>(r | (((b >> bit) & 1u) << (7 - bit)));
            value |= uint64_t{r} << (8 * i);
        }
        return value;
    };
    // The first image lies right behind the firmware section, so its pointer is the start address
    // plus the length of that section. The start 0x0 alone would not show whether the address is
    // added.
    struct ROW {
        const char* start;
        uint64_t first_image;
    };
    for (const ROW& row :
         {ROW{"0x0", BITASM_CMF_SECTION_BYTES}, ROW{"0x100000", 0x100000 + BITASM_CMF_SECTION_BYTES}}) {
        SCOPED_TRACE(row.start);
        PGM_TEST::MessageCapture capture;
        const std::string options = "<file_options use_relative=\"false\" s_addr=\"" + std::string(row.start) + "\"/>";
        ASSERT_TRUE(run(sof_setup(output(d, "RPD", options + ID1), "ASX4", "grc82.sof"), capture)) << capture.dump();
        const std::string rpd = bytes_of(d + "/o.rpd");
        // The pointer lies in the firmware section, so this has to hold before the lambda indexes
        // into the string.
        ASSERT_GE(rpd.size(), size_t{BITASM_CMF_SECTION_BYTES});
        EXPECT_EQ(pointer(rpd, BITASM_CMF_MAIN_POINTERS_OFFSET), row.first_image);
    }
    PGM_TEST::MessageCapture capture;
    // The output is named u, because o.rpd is still in the directory from the loop and would hide
    // a file that was not written.
    const std::string upgrade = setup_text(
        "ASX4", "", "",
        bitstream("B1", {sample("grc82.sof")}, "rsu_upgrade=\"true\" app_image=\"" + sample("grc82.sof") + "\""), "",
        output(d, "RPD", "<file_options use_relative=\"false\" s_addr=\"0x1000\"/>" + ID1, "", "u"));
    // Here false does not mean that no file exists: the run counts as failed because of the
    // message, and the file is checked for below.
    EXPECT_FALSE(run(upgrade, capture));
    EXPECT_TRUE(capture.has_id(21637)) << capture.dump();
    EXPECT_GT(bytes_of(d + "/u.rpd").size(), 0u);
}

// An upgrade image of the application image alone names that image: without
// app_image the setup is refused with a message, and nothing is written.
TEST(PfgGenerate, ApplicationImageOnlyNeedsTheApplicationImage)
{
    PGM_TEST::TempDir dir;
    const std::string d = dir.path();
    // The refusal must not depend on rsu_upgrade: app_image_only is tried alone and together with
    // it.
    for (const char* attributes : {"app_image_only=\"true\"", "rsu_upgrade=\"true\" app_image_only=\"true\""}) {
        SCOPED_TRACE(attributes);
        PGM_TEST::InternalErrorTrap trap;
        PGM_TEST::MessageCapture capture;
        const std::string text =
            setup_text("ASX4", "", "", bitstream("B1", {sample("fsk66.sof")}, attributes), "", output(d, "RPD", ID1));
        EXPECT_FALSE(run(text, capture));
        EXPECT_TRUE(capture.has_id(ID_SETTINGS_CHECK_ERROR)) << capture.dump();
        // The parentheses belong to the search: a bare app_image would also be found inside
        // app_image_only.
        EXPECT_NE(capture.dump().find("(app_image)"), std::string::npos) << capture.dump();
        EXPECT_FALSE(FIO_FILE_SYSTEM::exists(d + "/o.rpd"));
    }
}

// ---------------------------------------------------------------------------
// Direct roads
// ---------------------------------------------------------------------------

TEST(PfgGenerate, CompactCertificateKinds)
{
    // In a gated row the subtype depends on the setting PFG_ENABLE_EXTRA_CCERT_TYPES; the type
    // does not.
    struct ROW {
        PGM_COMMON_XML_ENUM kind;
        uint32_t type, subtype;
        bool gated;
    };
    const ROW rows[] = {
        {PGM_XML_ENUM_IID_PUF_WRAPPED_AES_KEY, 2, 4, false},
        {PGM_XML_ENUM_ORVIX_PUF_WRAPPED_AES_KEY, 2, 5, true},
        {PGM_XML_ENUM_BBRAM_AES_KEY, 2, 6, true},
        {PGM_XML_ENUM_BBRAM_WRAPPED_AES_KEY, 2, 7, false},
        {PGM_XML_ENUM_BBRAM_IID_PUF_WRAPPED_AES_KEY, 2, 8, false},
        {PGM_XML_ENUM_BBRAM_ORVIX_PUF_WRAPPED_AES_KEY, 2, 9, true},
        {PGM_XML_ENUM_EFUSE_WRAPPED_AES_KEY, 2, 10, false},
        {PGM_XML_ENUM_EFUSE_IID_PUF_WRAPPED_AES_KEY, 2, 11, true},
        {PGM_XML_ENUM_EFUSE_ORVIX_PUF_WRAPPED_AES_KEY, 2, 12, true},
        {PGM_XML_ENUM_CANCEL_KEY_HASH, 5, 13, false},
        {PGM_XML_ENUM_CANCEL_ORVIX_KEY, 5, 14, false},
        {PGM_XML_ENUM_CANCEL_OWNER_KEY, 5, 15, false},
        {PGM_XML_ENUM_PTS_COUNTER, 5, 16, false},
        {PGM_XML_ENUM_SVN_COUNTER_0, 5, 17, false},
        {PGM_XML_ENUM_SVN_COUNTER_1, 5, 18, false},
        {PGM_XML_ENUM_SVN_COUNTER_2, 5, 19, false},
        {PGM_XML_ENUM_SVN_COUNTER_3, 5, 20, false},
        {PGM_XML_ENUM_PR_PUBKEY_PROG_AUTH, 7, 24, false},
        {PGM_XML_ENUM_DEVICE_PERMIT_KILL, 8, 25, false},
        {PGM_XML_ENUM_INVALID, 0, 0, false},
        {PGM_XML_ENUM_RBF, 0, 0, false},
    };
    for (const char* gate : {"off", "on"}) {
        // Declared inside the loop, so the override is made anew for each gate value and ends with
        // that round.
        PGM_TEST::SettingOverride setting("PFG_ENABLE_EXTRA_CCERT_TYPES", gate);
        for (const ROW& row : rows) {
            SCOPED_TRACE(std::string(pgm_common_xml_enum_name(row.kind)) + " gate " + gate);
            EXPECT_EQ(row.type, PFG_UTIL::get_compact_cert_type(row.kind));
            // A gated kind reads as subtype 0 while the setting is off. PGM_XML_ENUM_BBRAM_AES_KEY
            // is type 2 in both rounds, with subtype 0 when off and 6 when on. The last two rows
            // are no certificate kinds and give 0 for both values under either setting.
            EXPECT_EQ(row.gated && std::string(gate) == "off" ? 0u : row.subtype,
                      PFG_UTIL::get_compact_cert_subtype(row.kind));
        }
    }
}

TEST(PfgGenerate, CompactCertificateSettingFaults)
{
    PGM_TEST::TempDir dir;
    const std::string d = dir.path();
    struct ROW {
        const char* name;
        std::string child;
        const char* text;
    };
    // The third row sets no override and so relies on the setting being off when the test starts.
    // Its kind is a real one, yet it has to be refused with the same text as INVALID.
    const ROW rows[] = {
        {"no options", "", "Missing ccert type"},
        {"INVALID", "<ccert_options ccert_type=\"INVALID\"/>", "Invalid ccert type"},
        {"gated kind with the setting off", "<ccert_options ccert_type=\"BBRAM_AES_KEY\"/>", "Invalid ccert type"},
    };
    for (const ROW& row : rows) {
        SCOPED_TRACE(row.name);
        PGM_TEST::MessageCapture capture;
        EXPECT_FALSE(run(setup_text("", "", "", "", "", output(d, "CCERT", row.child)), capture));
        // Exactly one error, so that the fault is not reported again by a caller further up. As an
        // ASSERT it also guards the front() below against an empty list.
        ASSERT_EQ(1u, capture.count(MSG_KIND::ERROR)) << capture.dump();
        const PGM_TEST::CapturedMessage m = capture.of_kind(MSG_KIND::ERROR).front();
        EXPECT_EQ(ID_SETTINGS_CHECK_ERROR, m.id);
        // The whole text is compared: the common prefix of settings errors followed by the row's
        // own words.
        EXPECT_EQ(std::string("Detected Programming File Generator settings error: ") + row.text, m.text);
        EXPECT_FALSE(FIO_FILE_SYSTEM::exists(d + "/o.ccert"));
    }
}

TEST(PfgGenerate, ReferenceManifestOfThreeInputs)
{
    PGM_TEST::TempDir dir;
    const std::string d = dir.path();
    PGM_TEST::MessageCapture capture;
    // Three inputs of a device of family 28 (the generator does not check
    // the input kind again; the setup check does).
    std::vector<std::string> rbfs;
    // The name is added behind the SOF's bytes, so the three inputs have different hashes and a
    // swapped or repeated input shows in the manifest.
    for (const char* name : {"a", "b", "c"})
        rbfs.push_back(dir.write(std::string(name) + ".sof", bytes_of(sample("vnc57.sof")) + name));
    ASSERT_TRUE(run(
        setup_text("", "", "", bitstream("B1", rbfs), "", output(d, "RIM", ID1, "allow_device_state=\"5\"")), capture))
        << capture.dump();
    // The expected manifest is built line by line: a fixed head, then one line for each input in
    // the order of the bitstream's paths, with the hash of the whole file and the file name
    // without its directory.
    std::string expected = "# reference integrity manifest\nformat: 1\nfamily: DUNMOR\nallow_device_state: 5\n";
    for (const std::string& rbf : rbfs) {
        const std::string bytes = bytes_of(rbf);
        expected +=
            "input: " + PGM_PYTHON_MGR::sha384_hex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()) + " " +
            FIO_PATH(rbf).filename() + "\n";
    }
    EXPECT_EQ(expected, bytes_of(d + "/o.rim"));

    // A family without manifests.
    capture.clear();
    const std::string t = sample("tmb52.sof");
    // Named t because o.rim exists by now; the check for a missing file needs a name that has not
    // been used.
    EXPECT_FALSE(run(setup_text("", "", "", bitstream("B1", {t}), "", output(d, "RIM", ID1, "", "t")), capture));
    EXPECT_TRUE(capture.has_id(ID_RIM_UNSUPPORTED_DEVICE)) << capture.dump();
    EXPECT_FALSE(FIO_FILE_SYSTEM::exists(d + "/t.rim"));

    // An input path holding the list separator.
    capture.clear();
    // A semicolon is legal in a file name, but a list joined with it could not be split back into
    // the same paths, so the input is refused.
    const std::string odd = dir.write("x;y.sof", bytes_of(sample("vnc57.sof")));
    EXPECT_FALSE(run(setup_text("", "", "", bitstream("B1", {odd}), "", output(d, "RIM", ID1, "", "x")), capture));
    EXPECT_TRUE(capture.has_id(ID_SETTINGS_CHECK_ERROR)) << capture.dump();
    EXPECT_FALSE(FIO_FILE_SYSTEM::exists(d + "/x.rim"));
}

// Provisioning: the builder's steps in order; a failing one stops the road
// before anything is written.
TEST(PfgGenerate, ProvisioningRoad)
{
    PGM_TEST::TempDir dir;
    PGM_TEST::MessageCapture capture;
    const std::string d = dir.path();
    // The key file is a 4-byte tag, the four bytes 30 00 00 00, and the 48 bytes 1 to 48 added
    // below, 56 in all. The explicit length 4 is needed: built from the literal alone, the string
    // would end at the first zero byte.
    std::string key = "BKY1" + std::string("\x30\0\0\0", 4);
    for (int i = 0; i < 48; ++i) key += char(i + 1);
    const std::string bky = dir.write("owner.bky", key);
    // A posted value of 0 means that no particular message is expected.
    struct CASE {
        const char* name;
        std::string device, options;
        bool ok;
        unsigned posted;
    };
    const CASE cases[] = {
        {"family 28 is not supported", "VNC57", "bky_file=\"" + bky + "\"", false, 22134},
        {"key storage without key files", "GRC82", "bky_file=\"" + bky + "\" key_storage=\"BBRAM\"", false, 22460},
        {"a root key", "GRC82", "bky_file=\"" + bky + "\" fw_source=\"fw1\" efuse_write_disable=\"true\"", true, 0},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        capture.clear();
        const std::string out = d + "/o.rbf";
        // Removed before each case, so that the existence check speaks for this run and not for an
        // earlier one.
        std::remove(out.c_str());
        EXPECT_EQ(c.ok, run(setup_text("", "", "", "", "",
                                       output(d, "NON_JTAG_PROVISION_RBF", "<provision_options " + c.options + "/>",
                                              "device=\"" + c.device + "\"")),
                            capture))
            << capture.dump();
        EXPECT_TRUE(c.posted == 0 || capture.has_id(c.posted)) << capture.dump();
        // One line covers both outcomes: a file exists exactly when the case is meant to succeed.
        EXPECT_EQ(c.ok, FIO_FILE_SYSTEM::exists(out));
        if (c.ok) {
            // The assembler's block: write disable, then the root key; the
            // file is owner-only.
            const std::string bytes = bytes_of(out);
            BITASM_DPB_CONTENT dpb;
            ASSERT_TRUE(
                BITASM_MGR::read_dpb_block(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), dpb));
            // An ASSERT, as the entries 0 and 1 are indexed next.
            ASSERT_EQ(2u, dpb.list_a.size());
            EXPECT_EQ(1732u, dpb.list_a[0].code);
            EXPECT_EQ(39u, dpb.list_a[1].code);
            // Eight bytes are skipped on both sides: in the key string the tag and the four bytes
            // after it, and in the entry the bytes before its payload. What remains must be the 48
            // key bytes, unchanged.
            EXPECT_EQ(std::string(key.begin() + 8, key.end()),
                      std::string(dpb.list_a[1].data.begin() + 8, dpb.list_a[1].data.end()));
            EXPECT_TRUE(dpb.list_b.empty());
            struct stat st {};
            ASSERT_EQ(0, ::stat(out.c_str(), &st));
            // The mask drops the file type bits. Read and write for the owner and nothing for
            // others has to hold exactly, whatever the umask.
            EXPECT_EQ(0600u, st.st_mode & 0777u);
        }
    }
}

// A generator whose frames never come.
class NoFramesGenerator : public FBGEN_IGEN {
public:
    // Fails without posting anything, so the one error that the test counts has to come from the
    // flow around the generator.
    bool generate() override { return false; }
};

// Put in place with fbgen_set_factory, so that the flow gets the failing generator where it would
// otherwise make a real one.
class NoFramesFactory : public FBGEN_IGEN_FACTORY {
public:
    FBGEN_IGEN* create_generator() override { return new NoFramesGenerator; }
};

// VLG47 and BRM38 through the generator flow: a raw binary file and a
// programming object file for a serial flash; a failing generator gives one
// error and no file.
TEST(PfgGenerate, GeneratorFlowFamilies)
{
    for (const char* sof : {"vlg47.sof", "brm38.sof"}) {
        for (bool failing : {false, true}) {
            // A directory for each pass: the file of the good pass must not be there when the
            // failing pass checks that none was written.
            PGM_TEST::TempDir dir;
            PGM_TEST::MessageCapture capture;
            const std::string d = dir.path();
            NoFramesFactory factory;
            if (failing) fbgen_set_factory(&factory);
            const bool ok = run(sof_setup(output(d, "RBF", ID1), "", sof), capture);
            // Reset before anything else, in the good pass too: the factory lives on this stack
            // frame, and a pointer left behind would be used by later runs after its end.
            fbgen_set_factory(nullptr);
            EXPECT_EQ(ok, !failing) << sof << capture.dump();
            if (failing) {
                EXPECT_EQ(capture.count(MSG_KIND::ERROR), 1u) << capture.dump();
                EXPECT_TRUE(capture.has_id(20398)) << capture.dump();
                EXPECT_FALSE(FIO_FILE_SYSTEM::exists(d + "/o.rbf")) << sof;
            } else {
                EXPECT_GT(bytes_of(d + "/o.rbf").size(), 1000u) << sof;
            }
        }
        // A programming object file for the serial flash KRDQ16 (active serial).
        PGM_TEST::TempDir dir;
        // This part runs after the factory has been reset, so it uses the regular generator.
        PGM_TEST::MessageCapture capture;
        const std::string d = dir.path();
        ASSERT_TRUE(run(sof_setup(output(d, "POF", "<flash_device_id>F1</flash_device_id>"), "ASX1", sof,
                                  flash(partition("P1", "0x0", "auto"), "KRDQ16"), assign("P1", 0, ID1)),
                        capture))
            << sof << capture.dump();
        EXPECT_EQ("KRDQ16", device_of(d + "/o.pof")) << capture.dump();
    }
}

// ---------------------------------------------------------------------------
// Dispatch
// ---------------------------------------------------------------------------

TEST(PfgGenerate, SecondOfThreeOutputsFailing)
{
    PGM_TEST::TempDir dir;
    PGM_TEST::MessageCapture capture;
    const std::string d = dir.path();
    // The second output points to a directory that does not exist. The first file stays, and the
    // third is not begun: outputs are made in order, and the first failure ends the run without
    // undoing what is done.
    EXPECT_FALSE(run(sof_setup(output(d, "RBF", ID1, "", "first") + output(d + "/missing", "HEX", ID1, "", "second") +
                               output(d, "TTF", ID1, "", "third")),
                     capture));
    EXPECT_TRUE(capture.has_id(20760)) << capture.dump();
    EXPECT_TRUE(FIO_FILE_SYSTEM::exists(d + "/first.rbf"));
    EXPECT_FALSE(FIO_FILE_SYSTEM::exists(d + "/third.ttf"));
}

// An output that names two bitstreams is made in one pass for each. The first pass fails on an
// absent SOF and the second succeeds; the success must not cover the failure.
TEST(PfgGenerate, FailingFirstPassFailsTheOutput)
{
    PGM_TEST::TempDir dir;
    PGM_TEST::MessageCapture capture;
    const std::string d = dir.path();
    ROOT root =
        read_text(setup_text("", "", "", bitstream("B1", {sample("tmb52.sof")}) + bitstream("B0", {d + "/absent.sof"}),
                             "", output(d, "RBF", "<bitstream_id>B0</bitstream_id>")));
    ASSERT_NE(nullptr, root);
    // A second pass over B1 (a setup file can name several bitstreams).
    PGM_COMMON_XML_PFG_OUTPUT_FILE* out = root->output_files.front()->output_file.front();
    // The second id is added to the parsed tree by hand, behind B0, which fixes the order of the
    // passes: the failing one first.
    auto* second = static_cast<PGM_COMMON_XML_PFG_BITSTREAM_ID*>(add(out, PGM_XML_ENUM_BITSTREAM_ID));
    second->text = "B1";
    ASSERT_EQ(2u, out->bitstream_id.size());
    // Called directly, as run() would parse a text again and lose the id added above.
    EXPECT_FALSE(PFG_UTIL::generate(root.get()));
    EXPECT_GT(capture.count(MSG_KIND::ERROR), 0u);
    // The file can come from B1 alone, since B0's SOF does not exist. It shows that the loop went
    // on after the failure, so the false above was carried over from the first pass.
    EXPECT_TRUE(FIO_FILE_SYSTEM::exists(d + "/o.rbf")) << "the second pass ran";
}

TEST(PfgGenerate, SofOutputWithoutBootloaderLeavesTheInput)
{
    PGM_TEST::TempDir dir;
    PGM_TEST::MessageCapture capture;
    const std::string d = dir.path();
    const std::string sof = d + "/in.sof";
    // Kept from the sample, so that the input can be compared with its original content after the
    // run.
    const std::string before = bytes_of(sample("tmb52.sof"));
    dir.write("in.sof", before);
    // The bitstream names no hps_path, so there is nothing to put into the SOF. The run has to say
    // so, and must not write a plain copy under a new name.
    EXPECT_FALSE(run(setup_text("", "", "", bitstream("B1", {sof}), "", output(d, "SOF", ID1)), capture));
    ASSERT_EQ(1u, capture.count(MSG_KIND::ERROR)) << capture.dump();
    const PGM_TEST::CapturedMessage m = capture.of_kind(MSG_KIND::ERROR).front();
    EXPECT_EQ(ID_GENERIC_ERROR, m.id);
    EXPECT_NE(std::string::npos, m.text.find("No supported option is specified, thus, no change on input file"));
    EXPECT_EQ(before, bytes_of(sof));
    EXPECT_FALSE(FIO_FILE_SYSTEM::exists(d + "/o.sof"));
}

TEST(PfgGenerate, CvpWithTwoDevicesFails)
{
    PGM_TEST::TempDir dir;
    PGM_TEST::MessageCapture capture;
    const std::string d = dir.path();
    // The same SOF twice makes a chain of two devices, which is all that the refusal depends on.
    EXPECT_FALSE(run(setup_text("", "", "", bitstream("B1", {sample("tmb52.sof"), sample("tmb52.sof")}), "",
                                output(d, "RBF", ID1, "cvp=\"true\"")),
                     capture));
    ASSERT_EQ(1u, capture.count(MSG_KIND::ERROR)) << capture.dump();
    EXPECT_EQ(
        "Detected Programming File Generator settings error: Fail to generate CVP programming files due to "
        "there are more than one devices in the chain",
        capture.of_kind(MSG_KIND::ERROR).front().text);
    EXPECT_FALSE(FIO_FILE_SYSTEM::exists(d + "/o.rbf"));
}

TEST(PfgGenerate, HpsBootloaderCopyNeverReplacesAFile)
{
    PGM_TEST::TempDir dir;
    PGM_TEST::MessageCapture capture;
    const std::string d = dir.path();
    const std::string sof = d + "/in.sof";
    dir.write("in.sof", bytes_of(sample("tmb52.sof")));
    // Takes the name the copy would get, the input's stem with _hps_auto added, before the run
    // starts.
    dir.write("in_hps_auto.sof", "mine");
    const std::string hex = dir.write("boot.hex", ":00000001FF\n");
    EXPECT_FALSE(
        run(setup_text("", "", "", bitstream("B1", {sof}, "hps_path=\"" + hex + "\""), "", output(d, "RBF", ID1)),
            capture));
    EXPECT_TRUE(capture.has_id(ID_SETTINGS_CHECK_ERROR)) << capture.dump();
    // The content is compared, not just the existence: a file that was overwritten would exist as
    // well.
    EXPECT_EQ("mine", bytes_of(d + "/in_hps_auto.sof"));
}

}  // namespace

namespace {

// The bootloader goes into a copy made for the job only: owner-only, named
// after the input, gone when the job ends.
TEST(PfgGenerate, HpsBootloaderCopyLivesWithTheJob)
{
    PGM_TEST::TempDir dir;
    PGM_TEST::MessageCapture capture;
    const std::string d = dir.path();
    const std::string sof = dir.write("in.sof", bytes_of(sample("tmb52.sof")));
    // One data byte, 0x55 at address 0. Its checksum is 0x100 - (0x01 + 0x55), which is 0xAA.
    const std::string hex = dir.write("boot.hex", ":0100000055AA\n:00000001FF\n");
    ROOT root = read_text(
        setup_text("", "", "", bitstream("B1", {sof}, "hps_path=\"" + hex + "\""), "", output(d, "RBF", ID1)));
    ASSERT_NE(nullptr, root);
    // The list of firmware calls is kept in BITASM_MGR across tests, so it is emptied to make the
    // count below speak for this job.
    BITASM_MGR::clear_firmware_calls();
    std::unique_ptr<PFG_CONVERSION_JOB> job;
    // Stops at the conversion, without writing an output, so that the job is still alive and its
    // copy can be looked at.
    ASSERT_TRUE(PFG_UTIL::convert_pfg_to_ccf(root.get(), root->output_files.front()->output_file.front(), 0, job))
        << capture.dump();
    const std::string copy = d + "/in_hps_auto.sof";
    // The job has to read the copy in place of the input; otherwise the bootloader would be
    // missing from what it writes.
    EXPECT_EQ(copy, job->ccf()->get_sof_file(0, 0, 0).fullpath());
    const std::vector<BITASM_FIRMWARE_CALL> calls = BITASM_MGR::firmware_calls();
    ASSERT_EQ(1u, calls.size());
    // The three paths of the call are the SOF read, the SOF written and the bootloader's HEX file,
    // in that order. The input must not be the file written.
    EXPECT_EQ(sof, calls[0].paths[0]);
    EXPECT_EQ(copy, calls[0].paths[1]);
    EXPECT_EQ(hex, calls[0].paths[2]);
    struct stat st {};
    ASSERT_EQ(0, ::stat(copy.c_str(), &st));
    // No access at all for group and others; the owner's own bits are left open here.
    EXPECT_EQ(0u, st.st_mode & 077);
    // Ends the job while the directory still exists, so the copy's removal is seen to come from
    // the job and not from the cleanup of the directory.
    job.reset();
    EXPECT_FALSE(FIO_FILE_SYSTEM::exists(copy));
    EXPECT_TRUE(FIO_FILE_SYSTEM::exists(sof));
}

TEST(PfgGenerate, SofOutputWithBootloader)
{
    PGM_TEST::TempDir dir;
    PGM_TEST::MessageCapture capture;
    const std::string d = dir.path();
    const std::string sof = dir.write("in.sof", bytes_of(sample("tmb52.sof")));
    const std::string hex = dir.write("boot.hex", ":0100000055AA\n:00000001FF\n");
    ASSERT_TRUE(run(
        setup_text("", "", "", bitstream("B1", {sof}, "hps_path=\"" + hex + "\""), "", output(d, "SOF", ID1)), capture))
        << capture.dump();
    // The output is expected to equal the input byte for byte, so this checks that the whole SOF
    // arrives at o.sof under the requested name. That the bootloader step is called with the right
    // paths is the matter of the test before.
    EXPECT_EQ(bytes_of(sof), bytes_of(d + "/o.sof"));
    // Two inputs: a settings fault, not an internal error.
    capture.clear();
    // Both paths are the same valid file, so their number is the fault. The output is named two,
    // apart from the o.sof of the good run.
    EXPECT_FALSE(run(setup_text("", "", "", bitstream("B1", {sof, sof}, "hps_path=\"" + hex + "\""), "",
                                output(d, "SOF", ID1, "", "two")),
                     capture));
    EXPECT_TRUE(capture.has_id(ID_SETTINGS_CHECK_ERROR)) << capture.dump();
}

}  // namespace
