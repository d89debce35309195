// PFG_UTIL: the input file checks (boot information, integrity, firmware
// source) and the whole-setup check over setup fixtures of sample SRAM
// object files.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pfg_assistant_fixtures.h"
#include "pfg_file_assistant.h"
#include "pfg_generate_fixtures.h"
#include "pfg_util.h"
#include "pgm_test_support.h"
#include "pgmio_security_export.h"
#include "prog_common.h"

namespace {

using namespace PFG_TEST;

// Runs the PFG_UTIL checks on valid and deliberately broken inputs and compares the verdict, the
// error text and the posted messages with expected values. For the file checks, small byte strings
// are built in memory, written to a temporary directory and passed by path. For the setup checks,
// string helpers produce XML fragments, text_of joins them, read_text parses the result into a
// tree and PFG_UTIL::check runs on its root. Message captures are declared inside the loops, so a
// case counts just its own messages. The shared k_ fragments build on one another and must keep
// their order.
constexpr unsigned ID_SETTINGS_CHECK_ERROR = 19516;
constexpr unsigned ID_INTEGRITY_CHECK_ERROR = 20715;
// Posted when the firmware source path names no file; a file that exists but has the wrong
// extension or is too short gets ID_INVALID_FILE instead.
constexpr unsigned ID_FILE_MISSING = 22054;
constexpr unsigned ID_INVALID_FILE = 22055;

std::string sample(const std::string& name)
{
    return std::string(PGM_SAMPLE_DIR) + "/" + name;
}

// Overwrites four bytes in place and never grows the string. There is no bounds check, so the
// caller must size the string first and keep offset + 4 within it.
void put(std::string& bytes, size_t offset, uint32_t value)
{
    PGM_COMMON::put_dword(reinterpret_cast<uint8_t*>(bytes.data()) + offset, value);
}

// A boot information file of n bytes, its second descriptor at d.
std::string boot_info(size_t n, uint32_t d, uint32_t first_word = 0x62294895)
{
    // The full size is allocated up front because put writes into existing bytes only. The fixed
    // fields below reach up to byte 1038, so n must be at least 1039; the smallest size used here
    // is 4096.
    std::string bytes(n, '\0');
    put(bytes, 0, first_word);
    // Both descriptors share one layout: the mark at +0 and the name at +12. The first sits at
    // 1024, which puts its name at 1036, and its word at +8 (1032) holds the offset of the second.
    put(bytes, 1024, 0x97566593);
    put(bytes, 1032, d);
    bytes.replace(1036, 3, "CMF");
    // The sum is taken in 64 bits because d + 16 would wrap in 32 bits: 0xFFFFFFF8 + 16 would
    // become 8, pass the test and write far outside the string. With d = 8176 and n = 8192 the sum
    // is exactly 8192 and the descriptor is written; with d = 4090 and n = 4096 it is 4106, so
    // only the offset pointing to it is stored.
    if (uint64_t{d} + 16 <= n) {
        put(bytes, d, 0x97566593);
        bytes.replace(d + 12, 4, "DCIO");
    }
    return bytes;
}

TEST(PfgUtilInputFiles, BootInformationFormat)
{
    PGM_TEST::TempDir dir;
    struct CASE {
        const char* name;
        std::string bytes;
        // Compared as a whole string; empty means that the file must be accepted.
        std::string error;
    };
    // The 4097-byte row is well formed apart from its length, so it isolates the size rule and its
    // own message. The other failing rows keep a length that is a multiple of 4096 and share the
    // general format message.
    const CASE cases[] = {
        {"good", boot_info(4096, 2048), ""},
        {"good, two blocks", boot_info(8192, 8176), ""},
        {"wrong first word", boot_info(4096, 2048, 0x62294896), "Invalid boot info file format."},
        {"4097 bytes", boot_info(4097, 2048), "File size is 4097 bytes, which is not multiple of 4K bytes"},
        {"descriptor past the end", boot_info(4096, 4090), "Invalid boot info file format."},
        {"descriptor far outside", boot_info(4096, 0xFFFFFFF8), "Invalid boot info file format."},
        {"no DCIO",
         [] {
             std::string b = boot_info(4096, 2048);
             // 2060 is 2048 + 12, the first letter of the second descriptor's name, which turns
             // DCIO into XCIO while the mark and the offset stay valid.
             b[2060] = 'X';
             return b;
         }(),
         "Invalid boot info file format."},
    };
    for (const CASE& c : cases) {
        // Starts non-empty so that the passing rows prove check_boot_info clears the text on
        // success; an implementation that sets it only on failure would leave "stale" here.
        std::string error = "stale";
        // The rows reuse one file name, so each write has to replace the previous contents before
        // the check reads them.
        const std::string path = dir.write("boot.bin", c.bytes);
        EXPECT_EQ(c.error.empty(), PFG_UTIL::check_boot_info(path, error)) << c.name;
        EXPECT_EQ(c.error, error) << c.name;
    }
    std::string error;
    // dir.file only forms the path and nothing is written there. The expected text covers an
    // unreadable file and an empty one with the same words.
    EXPECT_FALSE(PFG_UTIL::check_boot_info(dir.file("none.bin"), error));
    EXPECT_EQ("Fail to read " + dir.file("none.bin") + " or the file is empty", error);
}

TEST(PfgUtilInputFiles, IntegrityCheckPostsOneMessage)
{
    PGM_TEST::TempDir dir;
    // An 80-byte block whose word at offset 4 repeats that length and whose word at 12 is the
    // type. Changing the size means changing both 80s together.
    auto cert = [](uint32_t type) {
        std::string bytes(80, '\0');
        put(bytes, 0, 0x25D04E7F);
        put(bytes, 4, 80);
        put(bytes, 12, type);
        return bytes;
    };
    struct CASE {
        const char* name;
        std::string bytes;
        // Searched for as a substring, since the posted text also carries other words. The empty
        // string has to be handled apart, because find would report it as present in every text.
        std::string needle;  // in the posted text; "" for an intact file
    };
    // A raw image of a secure-device-manager device starts with its
    // descriptor (mark, name length, name).
    auto sdm_image = [](size_t size) {
        std::string bytes(size, '\x11');
        // The explicit length of 10 keeps the zero bytes; built from the literal alone, the string
        // would stop after the six letters. Being exactly as long as the range it replaces, it
        // leaves the requested size unchanged, so sdm_image(13) really has 13 bytes.
        bytes.replace(0, 10, std::string("SDMIMG\0\0\0\0", 10));
        return bytes;
    };
    // The file name is part of the test, as the extension selects the kind of check. classic.rbf
    // has 3934 bytes, which is 2 more than a multiple of 4, yet the row expects the complaint
    // about the kind of file; odd.rbf carries the start of a proper image, so its 13 bytes are
    // what gets reported. Certificate type 5 passes, while 9 and 0 are refused with the value
    // printed as eight hexadecimal digits.
    const CASE cases[] = {
        {"good.rbf", sdm_image(256), ""},
        {"good.ccert", cert(5), ""},
        {"new.ccert", cert(9), "containing newer ccert type than this tool could support (0x00000009). "},
        {"zero.ccert", cert(0), "(0x00000000). "},
        {"data.hex", ":00000001FF\n", "contains an unsupported file extension. "},
        // Files the programs write that the check does not cover are told
        // apart from damaged files, with the kinds it takes.
        {"design.pof", "POF\0", "unsupported file extension. The integrity check takes raw binary files (.rbf)"},
        {"classic.rbf", std::string(3934, '\xFF'), "is not a raw binary file of a device with a secure device manager"},
        {"empty.rbf", "", "is empty. "},
        {"odd.rbf", sdm_image(13), "not a multiple of 4 bytes"},
    };
    for (const CASE& c : cases) {
        const std::string path = dir.write(c.name, c.bytes);
        PGM_TEST::MessageCapture capture;
        EXPECT_EQ(c.needle.empty(), PFG_UTIL::check_integrity(path)) << c.name;
        if (c.needle.empty()) {
            // Every kind of message counts here, so an intact file must not even cause an
            // information or warning message.
            EXPECT_TRUE(capture.messages().empty()) << capture.dump();
            continue;
        }
        // ASSERT rather than EXPECT, because front() on an empty list is undefined behaviour.
        ASSERT_EQ(1u, capture.messages().size()) << c.name << capture.dump();
        EXPECT_EQ(ID_INTEGRITY_CHECK_ERROR, capture.messages().front().id);
        EXPECT_NE(std::string::npos, capture.messages().front().text.find(c.needle)) << capture.dump();
    }
    PGM_TEST::MessageCapture capture;
    EXPECT_FALSE(PFG_UTIL::check_integrity(dir.file("missing.rbf")));
    ASSERT_EQ(1u, capture.messages().size());
    EXPECT_NE(std::string::npos, capture.messages().front().text.find("Cannot find '" + dir.file("missing.rbf")));
    // The certificate type reader of the security library.
    const std::string c = cert(7);
    // The type occupies bytes 12 to 15, so a length of 16 is just enough to read it. With 15 the
    // reader returns 0 instead of reading past the given length, and 0 is also a type that
    // check_integrity refuses.
    EXPECT_EQ(7u, PGMIO_COMPACT_CERT_WRITER::get_compact_cert_type(reinterpret_cast<const uint8_t*>(c.data()), 16));
    EXPECT_EQ(0u, PGMIO_COMPACT_CERT_WRITER::get_compact_cert_type(reinterpret_cast<const uint8_t*>(c.data()), 15));
}

// ---------------------------------------------------------------------------
// Setup fixtures
// ---------------------------------------------------------------------------

struct SETUP {
    std::string mode, raw_files, assignments, bitstreams, flash_devices, output_files;
};

std::string text_of(const SETUP& s)
{
    return PFG_GEN::setup_text(s.mode, s.raw_files, s.assignments, s.bitstreams, s.flash_devices, s.output_files);
}

// The attributes land on the path element, not on the bitstream element. Signing, encryption and
// firmware source options are passed this way.
std::string bitstream(const std::string& id, const std::string& path, const std::string& attributes = "")
{
    return "<bitstream id=\"" + id + "\"><path " + attributes + ">" + path + "</path></bitstream>";
}

// Here the attributes belong to the output_file element itself, such as device="NOPE1" for a
// helper device. The child names the input, either a bitstream id or a flash device id.
std::string output(const std::string& type, const std::string& child, const std::string& attributes = "")
{
    return "<output_file type=\"" + type + "\" name=\"o\" directory=\"d\" " + attributes + ">" + child +
           "</output_file>";
}

// The addresses are inserted as plain text without checking, which lets a row pass "auto" or a
// malformed value such as 12abc.
std::string partition(const std::string& id, const std::string& s, const std::string& e)
{
    return "<partition id=\"" + id + "\" s_addr=\"" + s + "\" e_addr=\"" + e + "\"/>";
}

// The loader is a sibling placed before the device, not a child of it, so an empty loader string
// leaves the element out entirely. The device id is fixed to F1, which the JIC and POF outputs
// below refer to.
std::string flash(const std::string& partitions, const std::string& loader = "<flash_loader>FSK66</flash_loader>",
                  const std::string& type = "KRDQ64")
{
    return loader + "<flash_device type=\"" + type + "\" id=\"F1\">" + partitions + "</flash_device>";
}

// The partition id and the ids inside child are only references. They have to match a partition,
// bitstream or raw file elsewhere in the setup, unless a row wants the dangling reference
// reported, as with R9.
std::string assign(const std::string& partition_id, int page, const std::string& child)
{
    return "<assignment partition_id=\"" + partition_id + "\" page=\"" + std::to_string(page) + "\">" + child +
           "</assignment>";
}

// Variables in one source file are initialized from top to bottom, so this path must come before
// the bitstream fragments that copy it. Moved below them, it would still be empty when they are
// built.
const std::string k_sof = sample("fsk66.sof");
const std::string k_b1 = bitstream("B1", k_sof);
// Both ids point to the same file. That is enough for the rows about several SOF files, which
// expect two inputs to be counted even though the path is identical.
const std::string k_two = bitstream("B1", k_sof) + bitstream("B2", k_sof);
const std::string k_jic = output("JIC", "<flash_device_id>F1</flash_device_id>");
const std::string k_rbf = output("RBF", "<bitstream_id>B1</bitstream_id>");
const std::string k_pof = output("POF", "<flash_device_id>F1</flash_device_id>");
const std::string k_id1 = "<bitstream_id>B1</bitstream_id>";
const std::string k_id2 = "<bitstream_id>B2</bitstream_id>";

struct ROW {
    const char* name;
    SETUP setup;
    std::string error;  // "" for a setup that passes
    // Must be stated separately from the error, because failing rows occur with both values:
    // overlapping partitions expect false, while a partition that ends before its start expects
    // true. Passing rows expect false.
    bool settings_fault;
};

// The texts are compared whole, so a change of wording, spacing or spelling in the checks has to
// be repeated here. An empty mode is not a fault in itself: a JAM output passes without one, and
// the JIC row without a mode is reported under the name 'LNST x8'.
std::vector<ROW> rows()
{
    const std::string p1 = partition("P1", "0x0", "auto");
    // A partition with this id is what switches the setup to remote update. It then needs more
    // than one page, so a single SOF file on page 0 fails.
    const std::string factory = partition("FACTORY_IMAGE", "auto", "auto");
    // The added FACTORY_IMAGE partition changes the outcome for two SOF files. Without it, pages 0
    // and 1 give the multiple SOF error; with it they pass. Page numbers must then start at 0,
    // have no gap and hold one SOF file each: 0 and 2 reports page 1 as missing, 1 and 2 reports
    // page 0, and 0 used twice is refused.
    const std::string pages_prefix = factory + partition("P1", "auto", "auto") + partition("P2", "auto", "auto");
    // Partition ends are inclusive: 0x0-0xFFFF followed by 0x10000-0x1FFFF passes, while a second
    // partition starting at 0x8000 conflicts. An "auto" end appears as 00000000 in the conflict
    // text, hence the range [00008000-00000000]. The later partition is named first, also when it
    // encloses the earlier one. Flash rows that expect success or a later error must satisfy the
    // loader, device and mode rules as well, or they would stop at a different message.
    return {
        {"no output file",
         {"", "", "", k_b1, "", ""},
         "Missing output file setting. Please select the output file type in Output Files tab.",
         true},
        {"no input",
         {"", "", "", "", "", k_rbf},
         "Missing input file setting. Please add the input file(s) into Input Files tab.",
         true},
        {"mode message names LNST x8",
         {"", "", "", k_b1, "", k_jic},
         "Configuration mode 'LNST x8' does not support output file type '.jic'",
         false},
        {"JAM of a .sof needs no helper device", {"", "", "", k_b1, "", output("JAM", k_id1)}, "", false},
        {"JAM of a .bek needs a helper device",
         {"", "", "", bitstream("B1", "key.bek"), "", output("JAM", k_id1)},
         "Missing 'helper_device' option or user have specified an invalid value.",
         false},
        {"unknown helper device",
         {"", "", "", k_b1, "", output("JAM", k_id1, "device=\"NOPE1\"")},
         "Helper device 'NOPE1' is not supported.",
         false},
        // A helper image needs a device with the device manager and the
        // helper-image mark; VLG47 (a frame-bits generator device) has neither.
        {"helper image of a device without the mark",
         {"", "", "", k_b1, "", output("HELPER_RBF_CMD", k_id1, "device=\"VLG47\" subtype=\"FUSE\"")},
         "Helper image is not supported on device 'VLG47'.",
         false},
        {"input type conflict",
         {"", "", "", k_b1, "", k_rbf + output("RIM", k_id1)},
         "Output file conflict due to input file type not match",
         false},
        {"no flash devices",
         {"ASX4", "", "", k_b1, "", k_jic},
         "Missing configuration device setting. Please add the device into Configuration Device tab.",
         true},
        {"no loader",
         {"ASX4", "", "", k_b1, flash(p1, ""), k_jic},
         "Missing flash loader. Please assign the flash loader in Configuration Device tab.",
         true},
        {"unknown loader",
         {"ASX4", "", "", k_b1, flash(p1, "<flash_loader>NOPE9</flash_loader>"), k_jic},
         "Unrecognized flash loader NOPE9",
         true},
        {"good flash setup", {"ASX4", "", assign("P1", 0, k_id1), k_b1, flash(p1), k_jic}, "", false},
        {"secondary raw data file of its own type",
         {"ASX4", "", assign("P1", 0, k_id1), k_b1, flash(p1),
          output("JIC", "<flash_device_id>F1</flash_device_id><secondary_file type=\"SEC_RPD\" name=\"s\"/>")},
         "",
         false},
        {"primary type given as a secondary file",
         {"ASX4", "", assign("P1", 0, k_id1), k_b1, flash(p1),
          output("JIC", "<flash_device_id>F1</flash_device_id><secondary_file type=\"RPD\" name=\"s\"/>")},
         "Secondary file type 'RPD' is not supported by output file type 'JIC'.",
         false},
        // The configuration mode serves configuration devices of its families only; internal configuration
        // also needs a device that configures itself from its own flash.
        {"internal configuration from a serial flash",
         {"INTERNAL", "", assign("P1", 0, k_id1), k_b1, flash(p1, "", "KRDQ64"), k_pof},
         "Configuration mode 'Internal Configuration' does not support configuration device 'KRDQ64'",
         true},
        {"internal configuration from a CFI flash",
         {"INTERNAL", "", assign("P1", 0, k_id1), k_b1, flash(p1, "", "CFI_64MB"), k_pof},
         "Configuration mode 'Internal Configuration' does not support configuration device 'CFI_64MB'",
         true},
        {"internal configuration from a device without internal flash",
         {"INTERNAL", "", assign("P1", 0, k_id1), k_b1, flash(p1, "", "GRC82"), k_pof},
         "Configuration mode 'Internal Configuration' does not support configuration device 'GRC82'",
         true},
        {"internal configuration from a flash-based device",
         {"INTERNAL", "", assign("P1", 0, k_id1), k_b1, flash(p1, "", "KLDA06"), k_pof},
         "",
         false},
        {"active serial from a CFI flash",
         {"ASX4", "", assign("P1", 0, k_id1), k_b1, flash(p1, "", "CFI_64MB"), k_pof},
         "Configuration mode 'Active Serial x4' does not support configuration device 'CFI_64MB'",
         true},
        {"LNST from a CFI flash",
         {"LNSTX16", "", assign("P1", 0, k_id1), k_b1, flash(p1, "", "CFI_64MB"), k_pof},
         "",
         false},
        {"unknown configuration device",
         {"ASX4", "", assign("P1", 0, k_id1), k_b1, flash(p1, "<flash_loader>FSK66</flash_loader>", "NOPE"), k_jic},
         "Unrecognized configuration device NOPE. If this is a custom-defined configuration device, ensure that you "
         "have set the correct custom database directory.",
         true},
        {"overlap from an auto end",
         {"ASX4", "", assign("P1", 0, k_id1), k_b1,
          flash(partition("P1", "0x0", "0xFFFF") + partition("P2", "0x8000", "auto")), k_jic},
         "Flash partition address range [00008000-00000000] conflicts with range [00000000-0000ffff]",
         false},
        {"a containing range",
         {"ASX4", "", assign("P1", 0, k_id1), k_b1,
          flash(partition("P1", "0x1000", "0x2000") + partition("P2", "0x0", "0xFFFFF")), k_jic},
         "Flash partition address range [00000000-000fffff] conflicts with range [00001000-00002000]",
         false},
        {"adjacent ranges",
         {"ASX4", "", assign("P1", 0, k_id1), k_b1,
          flash(partition("P1", "0x0", "0xFFFF") + partition("P2", "0x10000", "0x1FFFF")), k_jic},
         "",
         false},
        {"an address that is no number",
         {"ASX4", "", assign("P1", 0, k_id1), k_b1, flash(partition("P1", "12abc", "auto")), k_jic},
         "Invalid start address '12abc' of flash partition P1. Use a decimal number or a hexadecimal number after 0x.",
         true},
        {"an end below its start",
         {"ASX4", "", assign("P1", 0, k_id1), k_b1, flash(partition("P1", "0x2000", "0x1000")), k_jic},
         "Flash partition P1 ends at 0x1000, before its start address 0x2000.",
         true},
        {"MBR partitions",
         {"ASX4", "", assign("P1", 0, k_id1), k_b1, flash(p1 + "<mbr id=\"M\" type=\"t\" s_addr=\"0\" e_addr=\"1\"/>"),
          k_jic},
         "Flash device F1 has MBR partitions, which are not supported.",
         true},
        {"PUF raw file id naming no raw file",
         {"ASX4", "", assign("PUF", 0, "<raw_file_id>R9</raw_file_id>"), k_b1,
          flash(p1 + partition("PUF", "auto", "auto")), k_jic},
         "Missing raw file setting for raw_file_id R9",
         true},
        {"PUF partition without PUF file",
         {"ASX4", "<raw_file type=\"HEX\" id=\"R1\">a.hex</raw_file>",
          assign("PUF", 0, "<raw_file_id>R1</raw_file_id>"), k_b1, flash(p1 + partition("PUF", "auto", "auto")), k_jic},
         "Missing puf file for partition PUF",
         false},
        {"TTF raw file",
         {"ASX4", "<raw_file type=\"TTF\" id=\"R1\">a.ttf</raw_file>", assign("P1", 0, "<raw_file_id>R1</raw_file_id>"),
          k_b1, flash(p1), k_jic},
         "Unrecogized raw file type " + std::to_string(PGM_XML_ENUM_TTF),
         false},
        {"several SOF files without remote update",
         {"ASX4", "", assign("P1", 0, k_id1) + assign("P2", 1, k_id2), k_two,
          flash(partition("P1", "auto", "auto") + partition("P2", "auto", "auto")), k_jic},
         "Multiple SOF files been assigned to the flash device. However, the flash device does not have remote update "
         "feature enabled. Make sure there is only one SOF file been assigned to device flash partition. If you want "
         "to create the programming file for remote update, make sure there are multiple SOF files being added into "
         "Input Files tab, then you remove the existing flash device and add the new flash device again in "
         "Configuration Device tab.",
         true},
        {"pages 0 and 1",
         {"ASX4", "", assign("P1", 0, k_id1) + assign("P2", 1, k_id2), k_two, flash(pages_prefix), k_jic},
         "",
         false},
        {"pages 0 and 2",
         {"ASX4", "", assign("P1", 0, k_id1) + assign("P2", 2, k_id2), k_two, flash(pages_prefix), k_jic},
         "Missing page 1 when adding SOF file. The page must be presented in sequence: 0,1,2...",
         true},
        {"pages 1 and 2",
         {"ASX4", "", assign("P1", 1, k_id1) + assign("P2", 2, k_id2), k_two, flash(pages_prefix), k_jic},
         "Missing page 0. Page 0 must be presented.",
         true},
        {"two SOF files on one page",
         {"ASX4", "", assign("P1", 0, k_id1) + assign("P2", 0, k_id2), k_two, flash(pages_prefix), k_jic},
         "There are more than one SOF files have been assigned to page 0. One page can only has one SOF file.",
         true},
        {"single-page FACTORY_IMAGE",
         {"ASX4", "", assign("FACTORY_IMAGE", 0, k_id1), k_b1, flash(factory), k_jic},
         "RSU is enabled (FACTORY_IMAGE exists), but there is only one page. Expects to have multiple images.",
         false},
        {"unsupported device",
         {"", "", "", bitstream("B1", sample("orb140.sof")), "", k_rbf},
         "Device ORB140 is not supported.",
         true},
        {"signing with sign_later",
         {"", "", "", bitstream("B1", k_sof, "signing=\"PEM\" sign_later=\"true\""), "", k_rbf},
         "The signing and sign_later options cannot both be enabled at the same time",
         true},
        {"PEM file missing",
         {"", "", "", bitstream("B1", k_sof, "signing=\"PEM\" signing_pem_file=\"/nowhere/k.pem\""), "", k_rbf},
         "Cannot find '/nowhere/k.pem'. Make sure the file is located at the expected location or update the setting.",
         true},
        {"encryption without key name",
         {"", "", "", bitstream("B1", k_sof, "encryption=\"true\" key_file1=\"k.key\""), "", k_rbf},
         "Missing key_file or key is not set.",
         true},
        {"skipped finalization without sign_later",
         {"", "", "", bitstream("B1", k_sof, "finalize_encryption_later=\"true\""), "", k_rbf},
         "Cannot skip encryption finalization if signing is enabled",
         true},
        {"BEK file without finalization",
         {"", "", "", bitstream("B1", k_sof, "bek_file=\"a.bek\""), "", k_rbf},
         "BEK file is specified but finalize encryption option is not enabled",
         true},
        {"missing bitstream id",
         {"", "", "", k_b1, "", output("RBF", "<bitstream_id>B7</bitstream_id>")},
         "Missing settings for bitstream ID B7.",
         true},
        {"both inputs in one output",
         {"", "", "", k_b1, "", output("RBF", "<flash_device_id>F1</flash_device_id>" + k_id1)},
         "Conflict input setting in output element, both flash_device_id and bitstream_id are set in output element",
         false},
    };
}

TEST(PfgUtilCheck, SetupFixtureTable)
{
    for (const ROW& row : rows()) {
        // Adds the row name to each failure below, which is needed because all the rows share the
        // same assertions.
        SCOPED_TRACE(row.name);
        ROOT root = read_text(text_of(row.setup));
        ASSERT_NE(nullptr, root);
        // Both passes use the same tree, so check must leave it in a state that gives the same
        // result again. The quiet pass shows that suppressing messages changes neither the verdict
        // nor the returned text.
        for (bool quiet : {false, true}) {
            PGM_TEST::MessageCapture capture;
            // The two permissions start as true and the fault flag as false, so a failing row
            // proves that check clears the permissions and, where expected, raises the flag.
            bool can_save = true, can_generate = true, settings_fault = false;
            std::string error;
            const bool ok = PFG_UTIL::check(root.get(), can_save, can_generate, error, settings_fault, quiet);
            EXPECT_EQ(row.error.empty(), ok);
            EXPECT_EQ(row.error, error);
            EXPECT_EQ(row.settings_fault, settings_fault);
            EXPECT_EQ(ok, can_save);
            EXPECT_EQ(ok, can_generate);
            if (quiet || ok) {
                // Only errors are counted, so a setup that passes may still post messages of other
                // kinds.
                EXPECT_EQ(0u, capture.count(MSG_KIND::ERROR)) << capture.dump();
                continue;
            }
            ASSERT_EQ(1u, capture.count(MSG_KIND::ERROR)) << capture.dump();
            const PGM_TEST::CapturedMessage m = capture.of_kind(MSG_KIND::ERROR).front();
            EXPECT_EQ(ID_SETTINGS_CHECK_ERROR, m.id);
            // The posted text is the returned error behind a fixed prefix; the caller's error
            // string does not contain that prefix.
            EXPECT_EQ("Detected Programming File Generator settings error: " + row.error, m.text);
        }
    }
}

// Two flash loaders fail only when some output type needs a loader.
TEST(PfgUtilCheck, TwoFlashLoaders)
{
    // The same fragments as the "good flash setup" row, which passes, so the loader added below is
    // the only reason for failure. The JIC output matters: it needs a loader, whereas the table
    // has POF setups that pass with none.
    SETUP s{"ASX4", "", assign("P1", 0, k_id1), k_b1, flash(partition("P1", "0x0", "auto")), k_jic};
    ROOT root = read_text(text_of(s));
    ASSERT_NE(nullptr, root);
    PGM_COMMON_XML_ELEMENT* devices = root->flash_devices.front();
    auto* second = new PGM_COMMON_XML_PFG_FLASH_LOADER(PGM_XML_ENUM_FLASH_LOADER);
    second->write_string("FSK66");
    // The parsed text already supplied one FSK66 loader through flash(), so this child makes two.
    // They name the same loader, which shows that the number of elements is checked and not
    // whether they differ.
    ASSERT_TRUE(devices->add_child(second, nullptr));
    bool can_save = false, can_generate = false, settings_fault = false;
    std::string error;
    EXPECT_FALSE(PFG_UTIL::check(root.get(), can_save, can_generate, error, settings_fault, true));
    EXPECT_EQ("Found multiple flash loaders, however only allow one.", error);
    EXPECT_TRUE(settings_fault);
}

// The firmware source of the first bitstream: a .zip of at least 4096 bytes;
// its own messages are posted and no settings error follows.
TEST(PfgUtilCheck, FirmwareSource)
{
    PGM_TEST::TempDir dir;
    struct CASE {
        std::string file;
        unsigned id;  // 0: passes
    };
    // 4096 and 4095 bytes lie on either side of the minimum size. The .bin file is long enough, so
    // its extension alone causes the refusal. The contents are just repeated letters and no real
    // archive, so the passing row also shows that check does not open the archive.
    const CASE cases[] = {
        {dir.write("fw4096.zip", std::string(4096, 'z')), 0},
        {dir.write("fw4095.zip", std::string(4095, 'z')), ID_INVALID_FILE},
        {dir.write("fw.bin", std::string(8192, 'z')), ID_INVALID_FILE},
        {dir.file("missing.zip"), ID_FILE_MISSING},
    };
    for (const CASE& c : cases) {
        SETUP s{"", "", "", bitstream("B1", k_sof, "fw_source=\"" + c.file + "\""), "", k_rbf};
        ROOT root = read_text(text_of(s));
        ASSERT_NE(nullptr, root);
        PGM_TEST::MessageCapture capture;
        bool can_save = false, can_generate = false, settings_fault = false;
        std::string error;
        // Quiet is false because the posted messages are the subject of this test.
        EXPECT_EQ(c.id == 0, PFG_UTIL::check(root.get(), can_save, can_generate, error, settings_fault, false))
            << c.file;
        // Stays empty even when check returns false, so a caller must decide by the return value
        // and not by whether the error text is empty.
        EXPECT_EQ("", error);
        if (c.id == 0) {
            EXPECT_TRUE(capture.messages().empty()) << capture.dump();
            continue;
        }
        ASSERT_EQ(1u, capture.messages().size()) << capture.dump();
        EXPECT_EQ(c.id, capture.messages().front().id);
        // The message has to name the offending path, so that the user can tell which file to
        // correct.
        EXPECT_NE(std::string::npos, capture.messages().front().text.find(c.file));
    }
}

// The family of a setup comes from its first input.
TEST(PfgUtilCheck, FamilyOfTheFirstInput)
{
    SETUP s{"", "", "", bitstream("B1", sample("vnc57.sof")), "", k_rbf};
    ROOT root = read_text(text_of(s));
    ASSERT_NE(nullptr, root);
    // Compared through a cast from the number, so this expectation depends on the numeric values
    // of the enumeration; renumbering it breaks the test.
    EXPECT_EQ(static_cast<DEV_FAMILY_ENUM>(28), PFG_UTIL::get_family(root.get()));
    // With an input that does not exist, get_family still returns a value, 73, instead of failing,
    // so callers can ask for the family before the files have been checked.
    SETUP missing{"", "", "", bitstream("B1", "/nowhere/x.sof"), "", k_rbf};
    ROOT other = read_text(text_of(missing));
    EXPECT_EQ(static_cast<DEV_FAMILY_ENUM>(73), PFG_UTIL::get_family(other.get()));
}

}  // namespace
