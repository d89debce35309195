// The POF-family reader: good files of each kind, the flags and settings it
// honours, and a table of damaged files that must be refused cleanly.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <set>

#include "pgm_memory_probe.h"
#include "pgm_packet_builder.h"
#include "pgm_test_support.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_export.h"
#include "pgmio_device_file_reader_export.h"
#include "pgmio_packet_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_pofio_export.h"
#include "pgmio_pr_mask_data_sys.h"
#include "pgmio_side_files_export.h"

using PGM_TEST::Bytes;
using PGM_TEST::PacketFileBuilder;

namespace {

// ORB140: 28672 configuration bits, 72 option bits; its tag lists are
// sof 1 2 3 5 17 19 23 44 29 8, pof 1 2 3 17 18 19 8, jic 1 2 3 27 28 30 19 8.
constexpr uint32_t DEVICE_BITS = 28672;
// ORB140's image is 28672 / 8 = 3584 bytes and its option register 72 / 8 = 9 bytes; the
// expectations below count on both sizes.
const char* const DEVICE = "ORB140";

// Byte i is seed + 7 * i cut to eight bits, so with seed 1 the bytes run 1, 8, 15, and byte 37 is
// 260 - 256 = 4. As 7 is odd, 256 bytes pass before the sequence repeats, so data read back from a
// slightly wrong offset does not compare equal.
Bytes pattern(size_t n, uint8_t seed = 1)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
    return b;
}

// The payload of a tag 18 packet: nine register bytes followed by nine shadow bytes, 18 in total
// for the 72 option bits. The shadow bytes start at 0xF1, so a reader that mixes up the two halves
// gives visibly different values.
Bytes option_register()
{
    return Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9};
}

// The packets of a good POF, with the CRAM flags given, before the terminator.
PacketFileBuilder pof_body(uint16_t cram_flags = 1)
{
    // The packets follow ORB140's pof tag list without its closing 8. Leaving the terminator to
    // the caller lets a test append further packets first; the check value sits in the last two
    // bytes of the file and has to cover whatever was added.
    PacketFileBuilder b("POF");
    b.text(1, "Maker 1.0").text(2, DEVICE).text(3, "a comment");
    b.data(17, DEVICE_BITS, pattern(DEVICE_BITS / 8), cram_flags);
    b.packet(18, option_register());
    // The user code is stored low byte first, so 0xC0FFEE11 goes into the file as 11 EE FF C0 and
    // must come back as the same number.
    b.data(19, 32, PGM_TEST::le32(0xC0FFEE11), 1, 0, 32);
    return b;
}

// The outcome of one read. It owns the objects the reader hands out through raw pointers, so they
// are freed when the result goes out of scope, also when an assertion leaves the test early.
struct Result {
    bool ok = false;
    std::unique_ptr<PGMIO_BITFIELD> image;
    std::unique_ptr<PGMIO_PR_MASK> pr_mask;
    std::unique_ptr<PGMIO_REGION_MASK> region;
    std::unique_ptr<PGMIO_SENSITIVITY_MAP> map;
};

// Runs the reader with a context built for the given device and file kind. The context is gone
// when the function returns, so the objects in the result have to live without it.
Result read(const std::string& path, const std::string& kind, const char* device = DEVICE)
{
    // EXPECT is used here because the ASSERT macros return without a value, which a function
    // returning a Result cannot do.
    const DIZ_IVOICE* d = DIZ_IVOICE_INDEX::lookup_device(device);
    EXPECT_NE(d, nullptr);
    PGMIO_POFIO pofio(d, kind);
    // The four pointers start as null, so an object the reader does not deliver shows up as null
    // in the result. Tests rely on this, for instance when they expect no image after a refusal or
    // no PR mask from a plain POF.
    PGMIO_BITFIELD* image = nullptr;
    PGMIO_PR_MASK* pr = nullptr;
    PGMIO_REGION_MASK* region = nullptr;
    PGMIO_SENSITIVITY_MAP* map = nullptr;
    Result r;
    r.ok = pofio.read_pof(path, &image, &map, &pr, &region);
    r.image.reset(image);
    r.pr_mask.reset(pr);
    r.region.reset(region);
    r.map.reset(map);
    return r;
}

}  // namespace

TEST(PofReader, ContextTakesTheDevicesTagList)
{
    const DIZ_IVOICE* d = DIZ_IVOICE_INDEX::lookup_device(DEVICE);
    ASSERT_NE(d, nullptr);
    PGMIO_POFIO pofio(d, "pof");
    // The list is compared in order, duplicates included, because sample_pof further down builds
    // its packets from the same list. The closing 8 is the terminator's tag.
    EXPECT_EQ(pofio.get_ptag_list(), (std::deque<uint16_t>{1, 2, 3, 17, 18, 19, 8}));
    EXPECT_EQ(pofio.get_jtag_user_code_bytes(), 4u);
    EXPECT_EQ(pofio.get_pcf_tree_index(), 0);
    // The selector looks at both the number and the kind: 47 and 68 give tree 1 for sof, 72 gives
    // it for pof but not for sof. The kind is compared by case, so "SOF" falls back to tree 0.
    EXPECT_EQ(pgmio_pof_select_pcf_tree(47, "sof"), 1);
    EXPECT_EQ(pgmio_pof_select_pcf_tree(68, "sof"), 1);
    EXPECT_EQ(pgmio_pof_select_pcf_tree(72, "pof"), 1);
    EXPECT_EQ(pgmio_pof_select_pcf_tree(72, "sof"), 0);
    EXPECT_EQ(pgmio_pof_select_pcf_tree(47, "SOF"), 0);
    EXPECT_EQ(pgmio_pof_select_pcf_tree(2, "sof"), 0);
}

// The plain and the compressed file are held to the same expectations, so compression must leave
// no trace in the image, the texts, the option bits or the check value.
TEST(PofReader, ReadsAPofAndItsCompressedCopyIdentically)
{
    PGM_TEST::TempDir dir;
    PGM_TEST::MessageCapture capture;
    const PacketFileBuilder file = pof_body().terminator();
    const Bytes bytes = file.bytes();
    // The check value is the last two bytes, low byte first. It is taken from the uncompressed
    // bytes, and the packed copy must report the same number, so it belongs to the unpacked
    // content and not to the bytes on disk.
    const uint16_t check = static_cast<uint16_t>(bytes[bytes.size() - 2] | (bytes[bytes.size() - 1] << 8));
    file.write(dir.file("design.pof"));
    file.write(dir.file("packed.pof"), true);

    for (const char* name : {"design.pof", "packed.pof"}) {
        Result r = read(dir.file(name), "pof");
        ASSERT_TRUE(r.ok) << name << capture.dump();
        const PGMIO_BITFIELD& image = *r.image;
        EXPECT_EQ(image.get_qword_bit_size(), DEVICE_BITS);
        EXPECT_EQ(Bytes(image.get_base_address(), image.get_base_address() + DEVICE_BITS / 8),
                  pattern(DEVICE_BITS / 8));
        EXPECT_EQ(image.get_read_file_creator(), "Maker 1.0");
        EXPECT_EQ(image.get_comment(), "a comment");
        EXPECT_EQ(image.get_jtag_user_code(), 0xC0FFEE11u);
        EXPECT_EQ(image.get_option_reg_bit_size(), 72u);
        // The first half of the tag 18 payload is the register. The shadow starts at payload byte
        // 9, so its last byte is payload byte 17, which is 0xF9.
        EXPECT_EQ(Bytes(image.get_option_reg_base_address(), image.get_option_reg_base_address() + 9),
                  (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9}));
        EXPECT_EQ(image.get_option_reg_shadow_base_address()[8], 0xF9);
        EXPECT_EQ(image.get_crc_value(), check);
        EXPECT_FALSE(image.is_remote_update());
        EXPECT_EQ(r.pr_mask, nullptr);
        EXPECT_EQ(r.region, nullptr);
    }
    EXPECT_EQ(capture.count(MSG_KIND::ERROR), 0u) << capture.dump();
}

// Option bits come here in two tag 44 packets instead of one tag 18 packet. The security value,
// the POF id and the user code each arrive in a packet of their own, and the POF id is then
// replaced through a setting.
TEST(PofReader, SofWithOptionsPacketsSecurityAndPofIdSetting)
{
    PGM_TEST::TempDir dir;
    PacketFileBuilder b("SOF");
    b.text(1, "Maker").text(2, DEVICE).u16(5, 3);
    b.data(17, DEVICE_BITS, pattern(DEVICE_BITS / 8));
    b.data(19, 8, Bytes{0x5A}, 1, 0, 8);
    b.u32(23, 7);
    // The first byte of a tag 44 payload selects the target: 0 for the register, 1 for the shadow.
    // The nine bytes after it are the 72 option bits, so each packet is ten bytes long.
    Bytes reg{0}, shadow{1};
    for (int i = 0; i < 9; ++i) {
        reg.push_back(static_cast<uint8_t>(0x10 + i));
        shadow.push_back(static_cast<uint8_t>(0x20 + i));
    }
    b.packet(44, reg).packet(44, shadow).terminator();
    b.write(dir.file("a.sof"));

    Result r = read(dir.file("a.sof"), "sof");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.image->get_security(), 3);
    EXPECT_EQ(r.image->get_pof_id(), 7u);
    EXPECT_EQ(r.image->get_jtag_user_code(), 0x5Au);
    EXPECT_EQ(r.image->get_option_reg_bit_size(), 72u);
    EXPECT_EQ(r.image->get_option_reg_base_address()[0], 0x10);
    // Shadow byte 8 was written as 0x20 + 8 = 0x28. The selector byte is not counted, otherwise
    // this position would hold 0x27.
    EXPECT_EQ(r.image->get_option_reg_shadow_base_address()[8], 0x28);

    // Set after the first read, so that read sees the file's own id 7 and the second one the
    // forced value. What arrives is the low eight bits of the setting: 300 - 256 = 44.
    PGM_TEST::SettingOverride pof_id("pgm_pof_id_value", "300");
    Result forced = read(dir.file("a.sof"), "sof");
    ASSERT_TRUE(forced.ok);
    EXPECT_EQ(forced.image->get_pof_id(), 44u);
}

TEST(PofReader, OptionBuffersShorterThanTheRegisterAreNotHandedOver)
{
    // A later packet of the other option tag may shrink the shadow or widen
    // the register: the image must never get buffers shorter than its size.
    PGM_TEST::TempDir dir;
    // Held for both blocks, so that the messages of a read that fails unexpectedly can be printed
    // with the assertion.
    PGM_TEST::MessageCapture quiet;
    {
        PacketFileBuilder b = pof_body();
        // The payload is the selector 1 with no bytes after it, so the shadow that came with tag
        // 18 shrinks to nothing while the register keeps its nine bytes.
        b.packet(44, Bytes{1}).terminator().write(dir.file("a.pof"));  // empties the shadow
        Result r = read(dir.file("a.pof"), "pof");
        ASSERT_TRUE(r.ok) << quiet.dump();
        EXPECT_EQ(r.image->get_option_reg_bit_size(), 72u);
        // The register bytes still are those of the tag 18 packet; the later shadow packet must
        // not disturb them.
        EXPECT_EQ(r.image->get_option_reg_base_address()[8], 9);
        // Copying takes the image through its option data once more; the copy has to carry the 72
        // bits over although the file emptied the shadow.
        PGMIO_BITFIELD copy(*r.image);
        EXPECT_EQ(copy.get_option_reg_bit_size(), 72u);
    }
    {
        // The register of this file ends up 32 bits wide, not the 72 of ORB140. The same width is
        // refused in the broken-file table, where this setting is off. The override ends with the
        // block.
        PGM_TEST::SettingOverride skip("skip_plv_option_check", "1");
        PacketFileBuilder b("SOF");
        b.text(1, "Maker").text(2, DEVICE).u16(5, 3);
        b.data(17, DEVICE_BITS, pattern(DEVICE_BITS / 8));
        b.data(19, 8, Bytes{0x5A}, 1, 0, 8);
        b.u32(23, 7);
        // Order matters: tag 44 first gives a register of one byte, 8 bits, then tag 18 widens it
        // to 32 bits. The size reported at the end must be the one of the later packet, with a
        // buffer to match.
        b.packet(44, Bytes{0, 0xAB}).u32(18, 0x12345678).terminator().write(dir.file("b.sof"));
        Result r = read(dir.file("b.sof"), "sof");
        ASSERT_TRUE(r.ok) << quiet.dump();
        EXPECT_EQ(r.image->get_option_reg_bit_size(), 32u);
        (void)r.image->get_option_reg();
        PGMIO_BITFIELD copy(*r.image);
        EXPECT_EQ(copy.get_option_reg_bit_size(), 32u);
    }
}

// Each row writes the same POF with other CRAM flags, and some rows force a mode by a setting. All
// the modes are checked for each row, so a flag that leaks into a neighbouring mode is noticed
// too.
TEST(PofReader, CramFlagsAndUpdateModeSettings)
{
    PGM_TEST::TempDir dir;
    // One row: the flags written, the setting held at "1" during the read or null for none, and
    // the values expected from the image. Comparing rows shows the bits: 0x3045 differs from
    // 0x0045 in its top digit alone, and that digit 3 is the version expected. 0x01A1 is 0x100 +
    // 0x80 + 0x20 + 1 and turns on the last three modes together.
    struct Case {
        uint16_t flags;
        const char* setting;
        bool remote, local, sfl;
        int sfl_version;
        bool pfl, qpfl, overlap;
    } cases[] = {
        {0x0045, nullptr, true, false, true, 0, false, false, false},
        {0x3045, nullptr, true, false, true, 3, false, false, false},
        {0x0005, "force_remote_in_local_mode", false, true, false, 0, false, false, false},
        {0x0009, nullptr, false, true, false, 0, false, false, false},
        {0x01A1, nullptr, false, false, false, 0, true, true, true},
        {0x0001, "force_remote_mode", true, false, false, 0, false, false, false},
    };
    for (const Case& c : cases) {
        // The pointer allows a row without a setting, and its destructor ends the override before
        // the next row. Were it to outlive its row, a forced mode would show up in the results of
        // the following ones.
        std::unique_ptr<PGM_TEST::SettingOverride> setting;
        if (c.setting) setting = std::make_unique<PGM_TEST::SettingOverride>(c.setting, "1");
        pof_body(c.flags).terminator().write(dir.file("f.pof"));
        Result r = read(dir.file("f.pof"), "pof");
        // Rows are named in failures by their flags in hexadecimal, the notation of the table.
        ASSERT_TRUE(r.ok) << std::hex << c.flags;
        EXPECT_EQ(r.image->is_remote_update(), c.remote) << std::hex << c.flags;
        EXPECT_EQ(r.image->is_local_update(), c.local) << std::hex << c.flags;
        EXPECT_EQ(r.image->get_sfl_flag(), c.sfl) << std::hex << c.flags;
        EXPECT_EQ(r.image->get_first_sfl_instance_version(), c.sfl_version) << std::hex << c.flags;
        EXPECT_EQ(r.image->get_pfl_flag(), c.pfl) << std::hex << c.flags;
        EXPECT_EQ(r.image->get_qpfl_flag(), c.qpfl) << std::hex << c.flags;
        EXPECT_EQ(r.image->get_pr_regions_vertical_overlap(), c.overlap) << std::hex << c.flags;
    }
}

TEST(PofReader, MissingAndUnlistedTags)
{
    PGM_TEST::TempDir dir;
    PGM_TEST::MessageCapture capture;
    // COMMENT_TEXT may be missing.
    {
        PacketFileBuilder b("POF");
        // Tag 3 is on the device's list and is left out here. Its absence alone does not make the
        // file unreadable.
        b.text(1, "M").text(2, DEVICE).data(17, DEVICE_BITS, pattern(DEVICE_BITS / 8));
        b.packet(18, option_register()).data(19, 32, PGM_TEST::le32(1), 1, 0, 32).terminator();
        EXPECT_TRUE(read(b.write(dir.file("no_comment.pof")), "pof").ok);
    }
    // JTAG_USER may be missing only with SOF_ALLOW_MISSING_PTAG.
    {
        // The same packets with tag 3 and tag 19 left out. As the block above shows that the
        // comment is optional, the refusal below comes down to the user code.
        PacketFileBuilder b("POF");
        b.text(1, "M").text(2, DEVICE).data(17, DEVICE_BITS, pattern(DEVICE_BITS / 8)).packet(18, option_register());
        b.terminator().write(dir.file("no_user.pof"));
        EXPECT_FALSE(read(dir.file("no_user.pof"), "pof").ok);
        // The same file is read a second time, so the setting is the one difference between the
        // refusal and the acceptance.
        PGM_TEST::SettingOverride allow("SOF_ALLOW_MISSING_PTAG", "1");
        EXPECT_TRUE(read(dir.file("no_user.pof"), "pof").ok);
    }
    // An SLD packet is read but, not being listed for the device, not applied;
    // an unknown tag is reported and skipped.
    {
        PacketFileBuilder b = pof_body();
        b.packet(29, Bytes{'s', 'l', 'd'}).packet(60, Bytes{1, 2, 3, 4}).terminator();
        // The messages of the reads above, among them those of the refused file, would otherwise
        // be counted with this one.
        capture.clear();
        Result r = read(b.write(dir.file("extra.pof")), "pof");
        ASSERT_TRUE(r.ok) << capture.dump();
        EXPECT_EQ(r.image->get_sld_tag_size(), 0u);
        // Exactly one information message for two additional packets: tag 29 is known to the
        // reader and passes silently, tag 60 is reported with its number and the file's path.
        ASSERT_EQ(capture.count(MSG_KIND::INFO), 1u) << capture.dump();
        EXPECT_EQ(capture.of_kind(MSG_KIND::INFO)[0].id, 210095u);
        EXPECT_EQ(capture.of_kind(MSG_KIND::INFO)[0].text,
                  "Encountered unknown file construct (tag 60) in file " + dir.file("extra.pof"));
    }
}

// A JIC names its target device in tag 2 and a flash device in tag 27. The flash contents end up
// in a second bit field that hangs off the image, together with the page mapping parsed from the
// partition text.
TEST(PofReader, JicWithFlashDataAndPartitionText)
{
    PGM_TEST::TempDir dir;
    PGM_TEST::MessageCapture capture;
    const uint32_t flash_bits = 16777216;  // KRDQ16
    // 16777216 bits are 2 MiB. Two bytes differ from zero, so the checksum expected below can be
    // worked out by hand: 3 + 4 = 7.
    Bytes flash(flash_bits / 8, 0);
    flash[0] = 3;
    flash[100] = 4;
    const std::string text = "mPAGE_0 00000000 00000800;";
    PacketFileBuilder b("JIC");
    b.text(1, "M").text(2, DEVICE).text(27, "KRDQ16");
    b.data(28, flash_bits, flash);
    // The high byte 3 is the version the bit field reports, and the value also marks the flash
    // data as PFL, which is why the page is expected to be unlocked further down.
    b.u32(30, 0x0301);
    // The packet length is given in bits: the text has 26 characters, so 208. The closing argument
    // 5 is what the mapping returns as its options value. Tag 26 is not on ORB140's jic list, and
    // still its mapping reaches the image.
    b.data(26, uint32_t(text.size() * 8), Bytes(text.begin(), text.end()), 1, 0x1000, 5);
    b.data(19, 32, PGM_TEST::le32(9), 1, 0, 32).terminator();
    Result r = read(b.write(dir.file("a.jic")), "jic");
    ASSERT_TRUE(r.ok) << capture.dump();
    // The file has no CRAM packet, yet the image has the full 28672 bits of the device.
    EXPECT_EQ(r.image->get_qword_bit_size(), DEVICE_BITS);
    const PGMIO_SEC_BITFIELD* sec = r.image->get_sec_bitfield();
    ASSERT_NE(sec, nullptr);
    EXPECT_EQ(sec->get_qword_bit_size(), flash_bits);
    EXPECT_EQ(sec->get_device_name(), "KRDQ16");
    EXPECT_EQ(sec->get_checksum(), 7u);
    EXPECT_TRUE(sec->is_pfl());
    EXPECT_EQ(sec->get_fl_ver(), 3);
    const PGMIO_FLASH_MAPPING* mapping = sec->get_flash_mapping();
    ASSERT_NE(mapping, nullptr);
    EXPECT_EQ(mapping->get_flash_options_value(), 5u);
    // The leading m of the entry selects the main area and is not part of the name, so "mPAGE_0"
    // becomes PAGE_0 with start 0 and a size of 0x800 = 2048 bits.
    EXPECT_EQ(mapping->get_page_name(PGMIO_MAIN, 0), "PAGE_0");
    EXPECT_EQ(mapping->get_qword_page_bit_size(PGMIO_MAIN, 0), 0x800u);
    // A PFL image gives unlocked pages.
    EXPECT_FALSE(mapping->is_page_locked(PGMIO_MAIN, 0));

    // An unknown flash device: the configuration-device error, then the
    // corrupted-file error.
    PacketFileBuilder unknown("JIC");
    unknown.text(1, "M").text(2, DEVICE).text(27, "NOSUCHFLASH").data(28, 64, Bytes(8, 0)).u32(30, 0x0301);
    unknown.data(19, 32, PGM_TEST::le32(9), 1, 0, 32).terminator();
    capture.clear();
    EXPECT_FALSE(read(unknown.write(dir.file("b.jic")), "jic").ok);
    ASSERT_EQ(capture.count(MSG_KIND::ERROR), 2u) << capture.dump();
    EXPECT_EQ(capture.of_kind(MSG_KIND::ERROR)[0].id, 20643u);
    EXPECT_EQ(capture.of_kind(MSG_KIND::ERROR)[1].id, 210026u);
}

// Without CRAM data the reader gives an image of zero bits, and the useful results are the three
// mask objects. The packets 32 and 33 end up in one PR mask, 45 and 46 in one region mask, and 31
// in the sensitivity map.
TEST(PofReader, MaskOnlyMsfGivesPrAndRegionMasks)
{
    PGM_TEST::TempDir dir;
    const DIZ_IVOICE* d = DIZ_IVOICE_INDEX::lookup_device(DEVICE);
    ASSERT_NE(d, nullptr);
    // The device lists no MSF packets: everything read, nothing applied,
    // the masks handed out.
    Bytes mask(600, 0);
    // The expected expansion of the sparse packet below: 600 bytes, zero but for byte 10. The
    // packet lists just the pair of index 10 and value 0x81, so the reader has to fill in the
    // rest.
    mask[10] = 0x81;
    PacketFileBuilder b("MSF");
    b.text(1, "M").text(2, DEVICE);
    // Tag 32 has to come before 33, and 45 before 46, since the second of each pair adds to the
    // object the first one makes. The broken-file table holds both reversed cases.
    b.packet(32, PGM_TEST::sparse_mask_payload("region_a", 600 * 8, {{10, 0x81}}));
    b.packet(33, PGM_TEST::dense_mask_payload("region_b", Bytes(8, 0xFF)));
    b.packet(45, PGM_TEST::dense_mask_payload("reg", Bytes(4, 1)));
    b.packet(46, PGM_TEST::dense_mask_payload("reg2", Bytes(2, 2)));
    b.packet(31, Bytes{9, 8, 7});
    b.terminator();
    b.write(dir.file("m.msf"));
    // The file carries no option packet while ORB140 has 72 option bits, so the read runs with the
    // option check turned off.
    PGM_TEST::SettingOverride skip("skip_plv_option_check", "1");
    Result r = read(dir.file("m.msf"), "msf");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.image->get_qword_bit_size(), 0u);
    ASSERT_NE(r.pr_mask, nullptr);
    // The object takes the name of the packet read last, so "region_b" of tag 33 replaces
    // "region_a" of tag 32. The region mask behaves the same with "reg2".
    EXPECT_EQ(r.pr_mask->get_name(), "region_b");
    EXPECT_EQ(*r.pr_mask->get_mask_buffer_ptr(), mask);
    EXPECT_EQ(*r.pr_mask->get_freeze_high_buffer_ptr(), Bytes(8, 0xFF));
    // A buffer whose packet did not occur in the file is null and not an empty vector, so code
    // that uses the mask has to test for it.
    EXPECT_EQ(r.pr_mask->get_bidir_low_buffer_ptr(), nullptr);
    ASSERT_NE(r.region, nullptr);
    EXPECT_EQ(r.region->get_name(), "reg2");
    EXPECT_EQ(*r.region->get_mask_buffer_ptr(), Bytes(4, 1));
    EXPECT_EQ(*r.region->get_cff_buffer_ptr(), Bytes(2, 2));
    ASSERT_NE(r.map, nullptr);
    ASSERT_EQ(r.map->get_data()->get_num_regions(), 1u);
    // The single tag 31 packet becomes region id 1, although it sits at index 0 of the map.
    EXPECT_EQ(r.map->get_data()->get_region_id(0), 1);
    EXPECT_EQ(r.map->get_data()->copy_region_mask(0), (std::vector<uint8_t>{9, 8, 7}));
}

// A file that cannot be read is named with why.
TEST(PofReader, FileThatCannotBeOpened)
{
    PGM_TEST::TempDir dir;
    const std::string fifo = dir.file("f.pof");
    // Opening a FIFO for reading normally blocks until a writer turns up. No writer exists here,
    // so the reader has to find out the file type without waiting on the FIFO, or this test hangs.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Each path comes with the tail of its message. The first reason is the system's text for an
    // absent file; for a folder and a FIFO the reader names what it found instead.
    const std::pair<std::string, std::string> cases[] = {
        {"/nonexistent-L/a.pof", "/nonexistent-L/a.pof: No such file or directory"},
        {dir.path(), dir.path() + ": it is a folder, not a regular file"},
        {fifo, fifo + ": it is a FIFO, not a regular file"},
    };
    for (const auto& [path, text] : cases) {
        PGM_TEST::MessageCapture capture;
        EXPECT_FALSE(read(path, "pof").ok);
        // One error and no more: a file that could not be opened is not reported as corrupted as
        // well.
        ASSERT_EQ(capture.count(MSG_KIND::ERROR), 1u);
        EXPECT_EQ(capture.messages()[0].id, 210006u);
        EXPECT_EQ(capture.messages()[0].text, "Can't save or open file " + text);
    }
}

namespace {

// One damaged file. The bytes come from a function, so they are built when the row is run and are
// gone before the next row. The defaults make a row a POF read in the context of ORB140 unless it
// says otherwise.
struct Broken {
    const char* what;
    std::function<Bytes()> make;
    const char* kind = "pof";
    const char* device = DEVICE;
};

// SKL94 takes the assembler flow: the reader does not compare its image
// with the device size, and the MEAB column reversal meets what the file
// holds. Its pof tag list is 1 2 3 17 18 19 8.
Bytes skelan_pof(uint32_t n_bits)
{
    // The byte count is rounded up: 33 bits give 5 bytes, 32 give 4, and 0 bits give a CRAM packet
    // without data. The remaining packets are well formed, so the image size is what is being
    // tried.
    PacketFileBuilder b("POF");
    b.text(1, "M").text(2, "SKL94").data(17, n_bits, pattern((n_bits + 7) / 8));
    b.packet(18, option_register()).data(19, 32, PGM_TEST::le32(1), 1, 0, 32);
    return b.terminator().bytes();
}

// A partition text of n entries that each ask for a page of 0xFFFFFFFF bits.
Bytes huge_pages_text(int n)
{
    // An entry is 14 characters long and asks for nearly 512 MiB. Six entries, 84 bytes of text,
    // add up to about 3 GiB.
    Bytes text;
    for (int i = 0; i < n; ++i) {
        const std::string entry = "mA 0 FFFFFFFF;";
        text.insert(text.end(), entry.begin(), entry.end());
    }
    return text;
}

// The peak resident size of the process in KiB.
long peak_rss_kib()
{
    // Linux gives ru_maxrss in KiB. It is a high-water mark that does not fall again, so a caller
    // takes it before and after a read and looks at the difference.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Closes the file with a correct check value, so the parser reaches the damage instead of stopping
// at a checksum mismatch. The builder is taken by value, which leaves the caller's one without a
// terminator.
Bytes with_tail(PacketFileBuilder b)
{
    return b.terminator().bytes();
}

// The table of damaged files. Rows that cut or flip bytes work on one good file; the others build
// a file with a matching check value and a single kind of damage inside, so that the refusal has
// to come from the check for that damage.
std::vector<Broken> broken_files()
{
    using PGM_TEST::le32;
    // The lambdas capture this by value, so each has its own copy and stays usable after the
    // function has returned the table.
    const Bytes good = pof_body().terminator().bytes();
    std::vector<Broken> cases = {
        {"empty file", [] { return Bytes{}; }},
        {"header only", [=] { return Bytes(good.begin(), good.begin() + 12); }},
        {"cut inside the CRAM data", [=] { return Bytes(good.begin(), good.begin() + 500); }},
        {"cut before the check value", [=] { return Bytes(good.begin(), good.end() - 1); }},
        {"wrong check value", [] { return pof_body().terminator_value(0x1234).bytes(); }},
        {"a flipped data bit",
         [=] {
             // The stored check value is left as it was, so the changed bit makes the two disagree
             // while the packet structure stays intact.
             Bytes b = good;
             b[100] ^= 1;
             return b;
         }},
        {"POF with version 0", [] { return pof_body().version(0).terminator().bytes(); }},
        {"SOF with version 1",
         [] {
             // The version a file must carry depends on its kind: 0 is refused for a POF in the
             // row above, 1 for a SOF here.
             PacketFileBuilder b("SOF");
             b.version(1).text(2, DEVICE);
             return b.terminator().bytes();
         },
         "sof"},
        {"kind of another context", [] { return pof_body().kind("SOF").version(0).terminator().bytes(); }},
        {"count larger than the packets", [] { return pof_body().count(9).terminator().bytes(); }},
        {"count 0xFFFFFFFF", [] { return pof_body().count(0xFFFFFFFF).terminator().bytes(); }},
        {"third of three packets not a terminator",
         [] {
             // The count agrees with the three packets present, so the absent terminator is what
             // the reader has to notice.
             PacketFileBuilder b("POF");
             b.text(1, "M").text(2, DEVICE).text(3, "c").count(3);
             return b.bytes();
         }},
        {"terminator as second of three packets",
         [] {
             // Here the count is right as well, but a packet follows the terminator, which has to
             // be the last one counted.
             PacketFileBuilder b("POF");
             b.text(1, "M").terminator().text(2, DEVICE).count(3);
             return b.bytes();
         }},
        {"CRAM bit count inflated",
         [] {
             // The packet declares 0xFFFFFFF0 bits, about 512 MiB, and carries 16 bytes. The
             // declared size must be held against the data present before memory is set aside for
             // it.
             PacketFileBuilder b = pof_body();
             b.data(17, 0xFFFFFFF0, pattern(16));
             return with_tail(b);
         }},
        {"packet length beyond the file",
         [] {
             // The header announces almost 2 GiB for a payload of a few bytes, so the length has
             // to be compared with what is left of the file.
             PacketFileBuilder b = pof_body();
             b.packet_declared(3, 0x7FFFFFFF, PGM_TEST::text_payload("x"));
             return with_tail(b);
         }},
        {"second CRAM packet for a one-packet device",
         [] {
             // ORB140's pof list names tag 17 once. Both packets are valid taken alone; their
             // number is wrong.
             PacketFileBuilder b = pof_body();
             b.data(17, DEVICE_BITS, pattern(DEVICE_BITS / 8));
             return with_tail(b);
         }},
        {"odd option register length",
         [] {
             // A tag 18 payload of this form splits into two equal halves, register and shadow,
             // which 17 bytes do not allow.
             PacketFileBuilder b("POF");
             b.text(1, "M").text(2, DEVICE).data(17, DEVICE_BITS, pattern(DEVICE_BITS / 8));
             b.packet(18, Bytes(17, 1)).data(19, 32, le32(1), 1, 0, 32);
             return with_tail(b);
         }},
        {"option bits differ from the device",
         [] {
             // A 32-bit option value against the 72 bits of the device. With skip_plv_option_check
             // set, a file with such a value is accepted, as the option-buffer test shows.
             PacketFileBuilder b("POF");
             b.text(1, "M").text(2, DEVICE).data(17, DEVICE_BITS, pattern(DEVICE_BITS / 8));
             b.u32(18, 5).data(19, 32, le32(1), 1, 0, 32);
             return with_tail(b);
         }},
        {"image smaller than the device",
         [] {
             PacketFileBuilder b("POF");
             b.text(1, "M").text(2, DEVICE).data(17, 64, pattern(8));
             b.packet(18, option_register()).data(19, 32, le32(1), 1, 0, 32);
             return with_tail(b);
         }},
        {"no CRAM data",
         [] {
             // A missing image is acceptable in a mask-only MSF but not in a POF.
             PacketFileBuilder b("POF");
             b.text(1, "M").text(2, DEVICE).packet(18, option_register()).data(19, 32, le32(1), 1, 0, 32);
             return with_tail(b);
         }},
        {"user code of 16 bits",
         [] {
             // The pof context of this device works with a four-byte user code, so 16 bits are
             // refused, although the packet's own length and data agree.
             PacketFileBuilder b("POF");
             b.text(1, "M").text(2, DEVICE).data(17, DEVICE_BITS, pattern(DEVICE_BITS / 8));
             b.packet(18, option_register()).data(19, 16, Bytes{1, 2}, 1, 0, 16);
             return with_tail(b);
         }},
        {"unknown device name",
         [] {
             PacketFileBuilder b("POF");
             b.text(1, "M").text(2, "NOSUCHDEVICE").data(17, DEVICE_BITS, pattern(DEVICE_BITS / 8));
             b.packet(18, option_register()).data(19, 32, le32(1), 1, 0, 32);
             return with_tail(b);
         }},
        {"another device's name",
         [] {
             // FWD62 is a known device, unlike the name in the row before, but it is not the one
             // the context was made for.
             PacketFileBuilder b("POF");
             b.text(1, "M").text(2, "FWD62").data(17, DEVICE_BITS, pattern(DEVICE_BITS / 8));
             b.packet(18, option_register()).data(19, 32, le32(1), 1, 0, 32);
             return with_tail(b);
         }},
        {"two SLD packets",
         [] {
             // One SLD packet is accepted, as the test of unlisted tags shows; the second one
             // makes the file invalid.
             PacketFileBuilder b = pof_body();
             b.packet(29, Bytes{1}).packet(29, Bytes{2});
             return with_tail(b);
         }},
        {"PR mask family before the PR mask",
         [] {
             PacketFileBuilder b = pof_body();
             b.packet(33, PGM_TEST::dense_mask_payload("m", Bytes(4, 1)));
             return with_tail(b);
         }},
        {"PR mask in a POF without image",
         [] {
             PacketFileBuilder b("POF");
             b.text(2, DEVICE).packet(32, PGM_TEST::dense_mask_payload("m", Bytes(4, 1)));
             return with_tail(b);
         }},
        {"sparse mask index beyond its bytes",
         [] {
             // 64 bits are 8 bytes with indices 0 to 7, so index 8 is the first one outside.
             // Writing it unchecked would go one byte past the mask.
             PacketFileBuilder b = pof_body();
             b.packet(32, PGM_TEST::sparse_mask_payload("m", 64, {{8, 1}}));
             return with_tail(b);
         }},
        {"region data before the region mask",
         [] {
             PacketFileBuilder b = pof_body();
             b.packet(46, PGM_TEST::dense_mask_payload("m", Bytes(4, 1)));
             return with_tail(b);
         }},
        {"flash device name without flash data",
         [] {
             // A name in tag 27 needs the flash contents of tag 28 with it.
             PacketFileBuilder b = pof_body();
             b.text(27, "KRDQ16");
             return with_tail(b);
         }},
        {"flash data of the wrong size",
         [] {
             // KRDQ16 holds 16777216 bits, and the packet brings 64 of them.
             PacketFileBuilder b = pof_body();
             b.text(27, "KRDQ16").data(28, 64, Bytes(8, 0));
             return with_tail(b);
         }},
        {"malformed partition text",
         [] {
             // An entry starts with a letter for its area. The accepted texts in these tests use m
             // and t, while x is none of them.
             const std::string text = "xFOO 00000000 00000008;";
             PacketFileBuilder b = pof_body();
             b.data(26, uint32_t(text.size() * 8), Bytes(text.begin(), text.end()));
             return with_tail(b);
         }},
        {"partition page beyond the flash data",
         [] {
             // The page asks for 0x1000 = 4096 bits while the flash data of the file have 64.
             const std::string text = "mP 00000000 00001000;";
             PacketFileBuilder b = pof_body();
             b.data(28, 64, Bytes(8, 0)).data(26, uint32_t(text.size() * 8), Bytes(text.begin(), text.end()));
             return with_tail(b);
         }},
        {"PRPOF id list count inflated",
         [] {
             // The packet claims 0x40000000 entries in 12 bytes. With entries of 4 or 8 bytes the
             // total size is a multiple of 2^32, so a size computed in 32 bits would come out as 0
             // and seem to fit.
             PacketFileBuilder b = pof_body();
             Bytes p = le32(0x40000000);
             p.resize(12, 0);
             b.packet(63, p);
             return with_tail(b);
         }},
        {"ICD names overrunning their packet",
         [] {
             // The payload opens with the 16-bit number 255, low byte first, but the whole packet
             // is seven bytes long. The packet of the same tag in the mutation test opens with 2
             // and does fit.
             PacketFileBuilder b = pof_body();
             b.packet(47, Bytes{0xFF, 0x00, 'a', 0, 1, 0, 0});
             return with_tail(b);
         }},
        {"number packet of the wrong length",
         [] {
             // Tag 23 holds a 32-bit number, so a payload of two bytes must be refused and not
             // read past its end.
             PacketFileBuilder b = pof_body();
             b.packet(23, Bytes{1, 2});
             return with_tail(b);
         }},
        // Images too small for the device's embedded-RAM columns, and images
        // that are not a whole number of rows.
        {"assembler-flow image of 32 bits", [] { return skelan_pof(32); }, "pof", "SKL94"},
        {"assembler-flow image of 33 bits", [] { return skelan_pof(33); }, "pof", "SKL94"},
        {"assembler-flow image of 0 bits", [] { return skelan_pof(0); }, "pof", "SKL94"},
        {"assembler-flow image of 8-bit rows", [] { return skelan_pof(32 * 8); }, "pof", "SKL94"},
        // Allocations the file asks for beyond what the device holds.
        {"partition pages of 512 MiB without flash data",
         [] {
             PacketFileBuilder b("POF");
             b.text(2, DEVICE).data(17, 64, pattern(8));
             const Bytes text = huge_pages_text(6);
             b.data(26, uint32_t(text.size() * 8), text);
             return with_tail(b);
         }},
        {"partition pages larger than the image together",
         [] {
             // Each page of 4096 bits would fit by itself into the image of 28672. The eighth
             // brings the sum to 32768, so a check of single pages is not enough; the total has to
             // be limited.
             PacketFileBuilder b = pof_body();
             Bytes text;
             for (int i = 0; i < 8; ++i) {
                 const std::string entry = "mP 00000000 00001000;";  // 4096 bits each, 32768 > 28672
                 text.insert(text.end(), entry.begin(), entry.end());
             }
             b.data(26, uint32_t(text.size() * 8), text);
             return with_tail(b);
         }},
        {"ten sparse masks of 0xFFFFFFF8 bits",
         [] {
             PacketFileBuilder b("MSF");
             b.text(2, DEVICE);
             // A sparse mask without entries costs a few bytes in the file, however large it
             // claims to be. Expanded, each would take about 512 MiB and the ten together about 5
             // GiB.
             for (uint16_t tag : {32, 33, 34, 37, 38, 48, 49, 50, 57, 64})
                 b.packet(tag, PGM_TEST::sparse_mask_payload("m", 0xFFFFFFF8u, {}));
             return with_tail(b);
         },
         "msf"},
        {"dense mask larger than the device's frames",
         [] {
             // The limit is 28672 / 8 = 3584 bytes, and the mask has 3585, the smallest size that
             // must fail.
             PacketFileBuilder b("MSF");
             b.text(2, DEVICE).packet(32, PGM_TEST::dense_mask_payload("m", Bytes(DEVICE_BITS / 8 + 1, 1)));
             return with_tail(b);
         },
         "msf"},
        {"mask for a device without frames",
         [] {
             PacketFileBuilder b("MSF");
             b.text(2, "TEV3A36").packet(32, PGM_TEST::sparse_mask_payload("m", 64, {{1, 1}}));
             return with_tail(b);
         },
         "msf", "TEV3A36"},
    };
    return cases;
}

}  // namespace

TEST(PofReader, DamagedFilesAreRefusedWithTheCorruptedFileError)
{
    PGM_TEST::TempDir dir;
    PGM_TEST::InternalErrorTrap trap;
    for (const Broken& c : broken_files()) {
        PGM_TEST::MessageCapture capture;
        // The file's extension follows the kind of the row, and the same path is written again for
        // the next row of that kind.
        const std::string path = PacketFileBuilder::write_bytes(dir.file(std::string("f.") + c.kind), c.make());
        // Whatever the file declares, the refusal stays in bounded memory.
        const long peak_before = peak_rss_kib();
        Result r = read(path, c.kind, c.device);
        // The limit is 64 MiB, far below the 512 MiB and more that some rows declare.
        EXPECT_LT(peak_rss_kib() - peak_before, 64 * 1024) << c.what;
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_EQ(r.image, nullptr) << c.what;
        // ASSERT and not EXPECT, because back() on an empty list in the next line is undefined.
        ASSERT_GE(capture.count(MSG_KIND::ERROR), 1u) << c.what;
        // The last error is looked at because a more specific one may come first, as with the
        // unknown flash device in the JIC test.
        const PGM_TEST::CapturedMessage last = capture.of_kind(MSG_KIND::ERROR).back();
        EXPECT_EQ(last.id, 210026u) << c.what;
        EXPECT_EQ(last.text, "File " + path + " is corrupted") << c.what;
    }
}

TEST(PofReader, MutatedFilesNeverCrash)
{
    // A short mutation fuzz over good files of each shape: random byte
    // changes, truncations and length-field rewrites. Every outcome must be
    // a clean accept or a clean refusal.
    PGM_TEST::TempDir dir;
    PGM_TEST::MessageCapture quiet;
    PGM_TEST::SettingOverride skip("skip_plv_option_check", "1");
    // The second seed adds masks, names, flash data with a partition text and an id list to the
    // plain POF, so that mutations reach the parsers of these optional packets too.
    PacketFileBuilder rich = pof_body();
    rich.packet(32, PGM_TEST::sparse_mask_payload("m", 64, {{3, 1}}));
    rich.packet(33, PGM_TEST::dense_mask_payload("n", Bytes(8, 1)));
    rich.packet(47, Bytes{2, 0, 'a', 0, 2, 0, 'b', 0});
    rich.data(28, 64, Bytes(8, 0xFF));
    // Both pages fit the 64 bits of flash data written above: 16 bits in the m entry and 8 in the
    // t entry.
    const std::string text = "mP 00000000 00000010;tQ 00000002 00000008;";
    rich.data(26, uint32_t(text.size() * 8), Bytes(text.begin(), text.end()));
    rich.packet(63, Bytes{1, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0});
    const std::vector<Bytes> seeds = {pof_body().terminator().bytes(), rich.terminator().bytes()};

    // The seed is fixed and the standard defines the sequence of mt19937, so a failing iteration
    // comes back with the same bytes in the next run.
    std::mt19937 rng(12345);
    int accepted = 0;
    for (int iteration = 0; iteration < 400; ++iteration) {
        Bytes b = seeds[iteration % seeds.size()];
        const int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            const size_t at = rng() % b.size();
            // Four kinds of damage: a byte replaced, a single bit flipped, the file cut at the
            // chosen position, or four bytes overwritten with a number as a length or count field
            // would hold it.
            switch (rng() % 4) {
                case 0:
                    b[at] = static_cast<uint8_t>(rng());
                    break;
                case 1:
                    b[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
                    break;
                case 2:
                    b.resize(at);
                    break;
                default:
                    // Near the end there is no room for four bytes, and the edit is dropped. The
                    // number is 0xFFFFFFFF about one time in three, otherwise below 70000, so both
                    // absurd and believable lengths turn up.
                    if (at + 4 <= b.size()) {
                        const uint32_t v = rng() % 3 == 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(rng() % 70000);
                        for (int k = 0; k < 4; ++k) b[at + k] = static_cast<uint8_t>(v >> (8 * k));
                    }
            }
            // A cut at position 0 leaves nothing, and the next edit would then take a remainder by
            // zero when it picks its position.
            if (b.empty()) break;
        }
        // Keep the check value right half of the time so that the parser,
        // not only the CRC, meets the damage.
        if (iteration % 2 == 0 && b.size() >= 2) {
            // The sum covers the bytes before the last two, and these then receive it, low byte
            // first, which is where the reader looks for it.
            const uint16_t crc = PGM_TEST::crc16_x25(b.data(), b.size() - 2);
            b[b.size() - 2] = static_cast<uint8_t>(crc);
            b[b.size() - 1] = static_cast<uint8_t>(crc >> 8);
        }
        const std::string path = PacketFileBuilder::write_bytes(dir.file("fuzz.pof"), b, iteration % 5 == 0);
        Result r = read(path, "pof");
        if (r.ok) {
            // Whether a mutated file is accepted is left open, since a change may well hit a
            // harmless text. An accepted file must come with an image.
            ++accepted;
            EXPECT_NE(r.image, nullptr);
        }
    }
    SUCCEED() << accepted << " mutated files accepted";
}

namespace {

// Configuration images above this size are left to the flash devices' own
// tests: a sample of every flash size would cost gigabytes.
constexpr uint64_t SAMPLE_BITS_MAX = uint64_t(1) << 27;
// Other devices are read back up to this size: the largest FPGA image
// (KVV293, 270 Mbit) too.
constexpr uint64_t FPGA_SAMPLE_BITS_MAX = uint64_t(1) << 29;

// Finds the records of a device by its PCF name in lower case. The device must have PCF
// information, as the pointer is used without a test; the device loop below passes over those
// without it before it gets here.
const PGMIO_PCF_FILE_INFO_LIST* records_of(const DIZ_IVOICE* d)
{
    std::string name = d->get_pcf();
    // The lambda takes unsigned char because tolower is undefined for negative values other than
    // EOF.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return d->get_pcf_info()->get_pcf_file_info(name);
}

// A valid POF of the device as its tag list asks for it; the image data of
// the file goes to cram. Empty with a reason when the test makes none.
struct Sample {
    // A non-empty skipped text means that bytes and cram were left empty, so it has to be looked
    // at first.
    Bytes bytes;
    Bytes cram;
    std::string skipped;
};

Sample sample_pof(const DIZ_IVOICE* d)
{
    Sample out;
    PGMIO_POFIO context(d, "pof");
    const PGMIO_PCF_FILE_INFO_LIST* records = records_of(d);
    // The bit count comes from the record of the tree that the context selected for pof, the
    // option bits below from record 0. For a device with tree 1 these are two different records.
    const PGMIO_PCF_FILE_INFO* record = (*records)[context.get_pcf_tree_index()];
    const uint64_t n_bits = record->get_device_bit_count(true);
    const uint32_t n_option_bits = (*records)[0]->get_n_options_bits();
    const int family = int(d->get_family_type());
    const bool flash = family == 10 || family == 40 || family == 55;
    if (n_bits > (flash ? SAMPLE_BITS_MAX : FPGA_SAMPLE_BITS_MAX)) {
        out.skipped = "image of " + std::to_string(n_bits) + " bits";
        return out;
    }
    // The size is rounded up to whole bytes. The same bytes go into the file and serve as the
    // expected image after reading.
    out.cram = pattern(static_cast<size_t>((n_bits + 7) / 8), 3);

    std::deque<uint16_t> tags = context.get_ptag_list();
    // Captures the list by reference, so the calls below see the tags as they stand at that
    // moment, after the changes made in between.
    const auto listed = [&](uint16_t tag) { return std::count(tags.begin(), tags.end(), tag) != 0; };
    // The builder adds the terminator at the end. Left in the list, tag 8 would reach the default
    // case and be reported as a tag without a sample.
    if (!tags.empty() && tags.back() == 8) tags.pop_back();
    // The packets the reader needs whatever the tag list says: the device
    // name, an image (ADDRESS_AND_DATA where no CRAM_DATA is listed) and the
    // option bits of the first record.
    if (!listed(2)) tags.push_front(2);
    if (!listed(17)) tags.push_back(7);
    if (!listed(18) && n_option_bits != 0) tags.push_back(44);

    // A device may list tag 17 several times, and the image is then spread over that many packets.
    // If the list has none, tag 7 carries the image and the division by this count is not reached.
    const size_t n_cram = static_cast<size_t>(std::count(tags.begin(), tags.end(), uint16_t(17)));
    size_t cram_packet = 0;
    PacketFileBuilder b("POF");
    for (uint16_t tag : tags) {
        switch (tag) {
            case 1:
                b.text(1, "Sample writer 1.0");
                break;
            case 2:
                b.text(2, d->get_name());
                break;
            case 3:
                b.text(3, "sample");
                break;
            case 5:
                b.u16(5, 0);
                break;
            case 7: {
                // The image data start at byte 12 of a tag 7 payload; the bytes before them stay
                // zero here.
                Bytes payload(12 + out.cram.size(), 0);
                std::copy(out.cram.begin(), out.cram.end(), payload.begin() + 12);
                b.packet(7, payload);
                break;
            }
            case 17: {
                const uint64_t part = n_bits / n_cram;
                EXPECT_EQ(part % 8, 0u) << d->get_name();
                // The packets take consecutive equal parts. With 28672 bits in two packets each
                // would hold 14336 bits, so the first starts at byte 0 and the second at byte
                // 1792.
                const auto from = out.cram.begin() + static_cast<std::ptrdiff_t>(cram_packet++ * part / 8);
                b.data(17, static_cast<uint32_t>(part), Bytes(from, from + static_cast<std::ptrdiff_t>(part / 8)));
                break;
            }
            case 18:
                if (n_option_bits == 16) {
                    b.u16(18, 0x1234);
                } else if (n_option_bits == 32) {
                    b.u32(18, 0x12345678);
                } else {
                    // Twice the register size, for register and shadow: 72 option bits give 9 * 2
                    // = 18 bytes. Widths of 16 and 32 are written above as plain numbers without a
                    // shadow.
                    b.packet(18, pattern(n_option_bits / 8 * 2, 9));
                }
                break;
            case 19:
                b.data(19, 32, PGM_TEST::le32(0x5A5A0001), 1, 0, 32);
                break;
            case 21:
                b.data(21, 16, Bytes{0xA5, 0x5A});
                break;
            case 23:
                b.u32(23, 1);
                break;
            case 24:
                b.data(24, 64, pattern(8, 5));
                break;
            case 35:
                b.u32(35, 0);
                break;
            case 44:
                // One entry of tag 44 in the list yields two packets, selector 0 for the register
                // and selector 1 for the shadow. Their patterns start from different seeds.
                b.packet(44, [&] {
                    Bytes p{0};
                    Bytes r = pattern(n_option_bits / 8, 2);
                    p.insert(p.end(), r.begin(), r.end());
                    return p;
                }());
                b.packet(44, [&] {
                    Bytes p{1};
                    Bytes r = pattern(n_option_bits / 8, 4);
                    p.insert(p.end(), r.begin(), r.end());
                    return p;
                }());
                break;
            case 26:  // optional packets the sample leaves out
            case 56:
                break;
            default:
                // A tag that no case knows makes the test fail by name, so a device whose list
                // gains a new tag cannot pass with an incomplete sample.
                ADD_FAILURE() << d->get_name() << ": no sample packet for tag " << tag;
        }
    }
    out.bytes = b.terminator().bytes();
    return out;
}

// Tells whether the reader is expected to reorder the image: the user family has to be one of
// five, and record 0 must have ERAM locations. It works from the device data alone, so the result
// of the reader can be held against it.
bool reverses_meab_columns(const DIZ_IVOICE* d)
{
    const uint32_t family = uint32_t(d->get_user_family_type());
    if (family != 14 && family != 16 && family != 18 && family != 57 && family != 64) return false;
    return (*records_of(d))[0]->get_n_eram_locations() != 0;
}

}  // namespace

TEST(PofReader, EveryShippedDeviceReadsBackItsSampleFile)
{
    PGM_TEST::TempDir dir;
    PGM_TEST::InternalErrorTrap trap;
    // The names are collected during the loop and compared at its end. Without that, a device that
    // dropped out of the read-back would go unnoticed.
    std::set<std::string> without_records, reversed, skipped;
    for (const DIZ_IVOICE* d : DIZ_IVOICE_INDEX::get_device_list()) {
        // The null test has to come first, and the remaining ones sort out devices without a
        // usable PCF name. records_of depends on all of this.
        if (d->get_pcf_info() == nullptr || d->get_pcf().empty() || d->get_pcf() == "NONE") {
            without_records.insert(d->get_name());
            continue;
        }
        // ORB288's 256 Mbit image reads as ORB140's at KVV293's size, which
        // KVV293 covers: one image of that size is enough under the sanitizers.
        if (d->get_name() == "ORB288") continue;
        PGM_TEST::MessageCapture capture;
        const Sample sample = sample_pof(d);
        if (!sample.skipped.empty()) {
            skipped.insert(d->get_name());
            continue;
        }
        const std::string path = PacketFileBuilder::write_bytes(dir.file("sample.pof"), sample.bytes);
        Result r = read(path, "pof", d->get_name().c_str());
        ASSERT_TRUE(r.ok) << d->get_name() << capture.dump();
        EXPECT_EQ(capture.count(MSG_KIND::ERROR), 0u) << d->get_name() << capture.dump();
        PGMIO_BITFIELD& image = *r.image;
        // Must stop the test on a mismatch: the comparison at the end of the loop reads as many
        // bytes from the image as the sample has.
        ASSERT_EQ(image.get_byte_size(), sample.cram.size()) << d->get_name();

        // The embedded-RAM columns come out reversed, and reversing them
        // again gives the file's bytes back (entries that shared bits would
        // not).
        const bool reverses = reverses_meab_columns(d);
        EXPECT_EQ(image.get_tainted_flag(), reverses) << d->get_name();
        if (reverses) reversed.insert(d->get_name());
        // The reordering undoes itself when applied a second time, and the tainted flag follows:
        // set after the reader's pass, clear after this one. For a device without reordering the
        // call must leave the bytes and the flag as they are.
        pgmio_mask_meab_ram_columns(d, &image);
        EXPECT_FALSE(image.get_tainted_flag()) << d->get_name();
        EXPECT_TRUE(std::equal(sample.cram.begin(), sample.cram.end(), image.get_base_address())) << d->get_name();
    }
    EXPECT_EQ(without_records, (std::set<std::string>{"GENERIC", "HPS_N26", "PGM_DUMMY_PART", "bitstream"}));
    // Every family whose images are reordered is covered by a device with
    // ERAM locations; PELO, VELDRIN10LP and VELDRINIVE devices have none.
    EXPECT_EQ(reversed, (std::set<std::string>{"FWD62", "SKL94"}));
    // Just flash devices may be passed over for their size; rfind(prefix, 0) == 0 tests for a name
    // that starts with the prefix. An FPGA whose image grows above the limit fails here.
    for (const std::string& name : skipped)
        EXPECT_TRUE(name.rfind("KRDQ", 0) == 0 || name.rfind("CFI_", 0) == 0 || name.rfind("SDMMC_", 0) == 0) << name;
}

TEST(PofReader, MaskOnlyMsfOfAReorderingDeviceKeepsItsEmptyImage)
{
    // A mask-only MSF has no configuration bits to reorder.
    PGM_TEST::TempDir dir;
    PGM_TEST::InternalErrorTrap trap;
    PGM_TEST::SettingOverride skip("skip_plv_option_check", "1");
    PacketFileBuilder b("MSF");
    // FWD62 is one of the two devices whose columns get reversed. The file has a mask of 3072
    // bytes and no CRAM data, so the step meets an image of zero bits and must leave the flag
    // clear.
    b.text(1, "M").text(2, "FWD62").packet(32, PGM_TEST::sparse_mask_payload("m", 3072 * 8, {{7, 1}}));
    Result r = read(b.terminator().write(dir.file("m.msf")), "msf", "FWD62");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.image->get_qword_bit_size(), 0u);
    EXPECT_FALSE(r.image->get_tainted_flag());
    ASSERT_NE(r.pr_mask, nullptr);
    EXPECT_EQ(r.pr_mask->get_mask_buffer_ptr()->size(), 3072u);
}

// Raw binary and byte-code files larger than any device takes are refused by
// their size, before anything is read or allocated for them. The files are
// sparse: nothing of them is written.
TEST(DeviceFileReader, OversizedFilesAreRefusedBySize)
{
    PGM_TEST::TempDir dir;
    PGM_TEST::MessageCapture messages;
    struct CASE {
        const char* name;
        uint64_t size;
        const char* kind;
    };
    // The .bin row lies one byte above the limit and so pins its exact place. 3 GiB is above 2^31
    // - 1, so a size kept in a signed 32-bit number would turn negative and could pass as small.
    const CASE cases[] = {
        {"design.rbf", uint64_t(1) << 30, "raw binary"},
        {"flash.bin", PGMIO_MAX_DEVICE_IMAGE_BYTES + 1, "raw binary"},
        {"design.jbc", uint64_t(1) << 30, "byte-code"},
        {"design.jbc", uint64_t(3) << 30, "byte-code"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " of " + std::to_string(c.size));
        const std::string path = dir.write(c.name, "JAM");
        // Extends the three-byte file to the full size with a hole, which takes up next to no disk
        // space on file systems with sparse files.
        ASSERT_EQ(0, ::truncate(path.c_str(), static_cast<off_t>(c.size)));
        // The same read is done twice, once for its messages and once under the memory probe. The
        // pointer starts as null, so the delete does nothing when no image was made.
        auto run = [&] {
            PGMIO_BITFIELD* raw = nullptr;
            const DIZ_IVOICE* device = nullptr;
            const bool ok = PGMIO_DEVICE_FILE_READER::read_file(FIO_PATH(path), nullptr, &raw, &device, FIO_PATH());
            delete raw;
            return ok;
        };
        messages.clear();
        EXPECT_FALSE(run());
        // One message, which tells the size and the limit.
        ASSERT_EQ(1u, messages.messages().size()) << messages.dump();
        EXPECT_EQ(20399u, messages.messages()[0].id);
        EXPECT_NE(std::string::npos, messages.messages()[0].text.find("Failed to parse " + std::string(c.kind)));
        EXPECT_NE(std::string::npos, messages.messages()[0].text.find(std::to_string(c.size) + " bytes"));
        const PGM_TEST::MEMORY_PROBE probe = PGM_TEST::probe_memory([&] { return run() ? 1 : 0; });
        EXPECT_EQ(0, probe.result);
        EXPECT_GE(probe.growth_kib, 0);
        // Growth below 1 MiB for files of a gigabyte shows that the size was judged without
        // loading the contents.
        EXPECT_LT(probe.growth_kib, 1024) << "KiB";
        ::unlink(path.c_str());
    }
}

// A STAPL file that does not compile is refused with the line and the cause
// the compiler found: a file changed after its CRC statement was written, a
// number too large for the language.
TEST(DeviceFileReader, RefusedStaplFilesNameTheLineAndTheCause)
{
    PGM_TEST::TempDir dir;
    PGM_TEST::MessageCapture messages;
    // A valid program and its CRC statement (CRC-16/X-25 of the text before it).
    const std::string text =
        "NOTE \"DEVICE\" \"ORB140\";\nACTION PROGRAM = P;\nDATA D;\nBOOLEAN A21[16] = $FFFF;\n"
        "INTEGER X = 1;\nENDDATA;\nPROCEDURE P USES D;\nEXIT 0;\nENDPROC;\n";
    auto crc = [](const std::string& body) {
        // The bits of each byte go in from the lowest up: the register starts at 0xFFFF, is
        // shifted right, and takes 0x8408 whenever the bit shifted out differs from the data bit.
        // The complement is printed as four hexadecimal digits.
        unsigned c = 0xFFFF;
        for (unsigned char b : body)
            for (int k = 0; k < 8; ++k) c = ((c ^ (b >> k)) & 1u) != 0 ? (c >> 1) ^ 0x8408u : c >> 1;
        char statement[16];
        std::snprintf(statement, sizeof statement, "CRC %04X;\n", ~c & 0xFFFFu);
        return std::string(statement);
    };
    std::string changed = text + crc(text);
    changed.replace(changed.find("X = 1"), 5, "X = 2");
    std::string large = text;
    large.replace(large.find("X = 1"), 5, "X = 99999999999");
    large += crc(large);
    struct CASE {
        const char* name;
        std::string content;
        const char* cause;
    } cases[] = {
        {"changed.jam", changed, ": line 10: CRC statement does not match the file."},
        {"large.jam", large, ": line 5: number too large."},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.write(c.name, c.content);
        messages.clear();
        PGMIO_BITFIELD* raw = nullptr;
        const DIZ_IVOICE* device = nullptr;
        EXPECT_FALSE(PGMIO_DEVICE_FILE_READER::read_file(FIO_PATH(path), nullptr, &raw, &device, FIO_PATH()));
        delete raw;
        ASSERT_EQ(1u, messages.messages().size()) << messages.dump();
        EXPECT_EQ(20399u, messages.messages()[0].id);
        EXPECT_NE(std::string::npos,
                  messages.messages()[0].text.find("does not compile into byte code" + std::string(c.cause)))
            << messages.dump();
    }
}
