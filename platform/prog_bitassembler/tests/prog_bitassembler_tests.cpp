// The assembler layer's own file forms and its scripts.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pgm_test_support.h"
#include "prog_bitassembler.h"
#include "prog_bitassembler_report.h"

// Runs the assembler's public calls against small files and byte buffers built in place and
// compares the results with values worked out by hand. Tests that need an open design either write
// a small packet container or register a script for a path, which the reader then answers from.
// Scripts, the firmware-call record and the firmware store outlive a single test, so tests that
// count or look up entries clear them first. Readers are released explicitly, while byte arrays
// returned by the calls are held in array unique_ptrs.
TEST(BitAssembler, WritebackRawDescriptorAndScripts)
{
    PGM_TEST::TempDir dir;
    EXPECT_EQ(BITASM_MGR::read_asic_writeback_device(dir.write("a.wbftxt", "# writeback\ndevice GLM196\n")), "GLM196");
    // A word that merely begins with "device" does not name one.
    EXPECT_EQ(BITASM_MGR::read_asic_writeback_device(dir.write("b.wbftxt", "devices X\n")), "");

    // The length is given because the mark holds zero bytes, at which a plain C string would end.
    std::string rbf(BITASM_RBF_DESCRIPTOR_MARK, 8);
    // The name length 05 00 is little-endian and matches the five letters; the 0xFF bytes stand
    // for content after the name.
    rbf += std::string("\x05\x00", 2) + "SKL94" + std::string(16, '\xFF');
    BITASM_RBF_INFO info;
    BITASM_MGR::get_rbf_info(dir.write("s.rbf", rbf), 0, info);
    EXPECT_EQ(info.device_name, "SKL94");
    // info still holds "SKL94" from the call before, so the empty name shows that the call resets
    // it.
    BITASM_MGR::get_rbf_info(dir.write("plain.rbf", std::string(32, '\xFF')), 0, info);
    EXPECT_EQ(info.device_name, "");
    // A name length past the file names nothing.
    BITASM_MGR::get_rbf_info(dir.write("short.rbf", std::string(BITASM_RBF_DESCRIPTOR_MARK, 8) + "\xFF\x0F" + "AB"), 0,
                             info);
    // FF 0F reads as 0x0FFF = 4095, while only two bytes follow.
    EXPECT_EQ(info.device_name, "");

    BITASM_SCRIPT script;
    script.device_name = "SCRIPTED";
    script.prog_mode = 7;
    script.sld_data = std::vector<uint8_t>{1, 2};
    const std::string path = dir.file("scripted.sof");
    // No file is written at this path: the script answers in its place.
    BITASM_MGR::set_script(path, script);
    BITASM_SOF_DEVICE_INFO dev;
    std::vector<BITASM_DATA> d1, d2;
    std::vector<BITASM_MSG> msgs;
    void* reader = BITASM_MGR::get_sof_reader_ptr(path, "", dev, true, false, false, d1, d2, msgs, nullptr);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(dev.int_traits.at("prog_mode"), 7);
    uint32_t size = 0;
    // The returned array belongs to the caller, and the array form of unique_ptr frees it with
    // delete[].
    std::unique_ptr<uint8_t[]> sld(BITASM_MGR::get_sld_data(reader, size));
    EXPECT_EQ(size, 2u);
    BITASM_MGR::delete_sof_reader_ptr(reader);
    BITASM_MGR::clear_scripts();
    // With the script gone the path has nothing behind it, so opening fails and error_detail has
    // to say why.
    reader = BITASM_MGR::get_sof_reader_ptr(path, "", dev, true, false, false, d1, d2, msgs, nullptr);
    EXPECT_EQ(reader, nullptr);
    EXPECT_FALSE(dev.error_detail.empty());
    // The first reader was freed and the second was not created, so none may be left open.
    EXPECT_EQ(BITASM_MGR::open_reader_count(), 0u);
}

namespace {
// Reads back what the pointer update writes: 8 bytes, lowest first.
uint64_t le64(const std::vector<uint8_t>& b, size_t at)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | b[at + i];
    return v;
}
}  // namespace

// Covers what is written, what is left alone, what is refused, and that each of these calls
// reaches the record.
TEST(BitAssembler, FirmwarePointerBlockDescriptorAndRecord)
{
    // The record is shared by the whole process, and the count checked at the end needs an empty
    // start.
    BITASM_MGR::clear_firmware_calls();
    // The fill byte 0xEE makes untouched fields recognisable; zeros could be mistaken for a
    // written count.
    std::vector<uint8_t> fw(BITASM_CMF_POINTER_BLOCK_END, 0xEE);
    // Only the lists given replace their fields.
    ASSERT_TRUE(BITASM_MGR::update_cmf_main_image_pointers(fw.data(), fw.size(), {}, {1, 2, 3, ~0ull, 5, 6}, {7, 8}));
    // The main list was empty, so its count still has the fill byte.
    EXPECT_EQ(fw[BITASM_CMF_MAIN_COUNT_OFFSET], 0xEE);
    // The fourth pointer lies at 3 * 8 = 24, and its value with all bits set proves that all eight
    // bytes are written.
    EXPECT_EQ(le64(fw, BITASM_CMF_DECISION_POINTERS_OFFSET + 24), ~0ull);
    EXPECT_EQ(le64(fw, BITASM_CMF_PUF_POINTERS_OFFSET + 8), 8u);
    ASSERT_TRUE(BITASM_MGR::update_cmf_main_image_pointers(fw.data(), fw.size(), {0x100000, 0x200000}, {}, {}));
    // The lowest byte of the count comes first, so two pointers show as 2 here.
    EXPECT_EQ(fw[BITASM_CMF_MAIN_COUNT_OFFSET], 2);
    EXPECT_EQ(le64(fw, BITASM_CMF_MAIN_POINTERS_OFFSET + 8), 0x200000u);
    // Too short a section or too many pointers: nothing written.
    std::vector<uint8_t> small(16, 0);
    EXPECT_FALSE(BITASM_MGR::update_cmf_main_image_pointers(small.data(), small.size(), {1}, {}, {}));
    // The buffer is long enough this time; three PUF pointers against a limit of two are the
    // cause.
    EXPECT_FALSE(BITASM_MGR::update_cmf_main_image_pointers(fw.data(), fw.size(), {}, {}, {1, 2, 3}));

    std::vector<uint8_t> desc(32, 0);
    std::vector<uint8_t> sig(0x1000, 0);
    ASSERT_TRUE(BITASM_MGR::update_dcio_mdesc_usr_rsu_ver(desc.data(), desc.size(), sig.data(), 0x01020304));
    // Version 0x01020304 is stored lowest byte first: 04 at the start of the field and 01 at its
    // end.
    EXPECT_EQ(desc[BITASM_DCIO_RSU_VERSION_OFFSET], 0x04);
    EXPECT_EQ(desc[BITASM_DCIO_RSU_VERSION_OFFSET + 3], 0x01);
    // The buffer has 32 bytes, but the call is told 8, and it is the stated length that has to be
    // respected.
    EXPECT_FALSE(BITASM_MGR::update_dcio_mdesc_usr_rsu_ver(desc.data(), 8, sig.data(), 1));
    // The second pointer lies 24 bytes after the first, which is the offset looked for in the
    // record.
    BITASM_MGR::update_mdesc_alias_key_tweak(desc.data(), desc.data() + 24, 9);

    const auto calls = BITASM_MGR::firmware_calls();
    // Four pointer updates, two version updates and one key tweak. Three of the seven were refused
    // and are recorded all the same.
    ASSERT_EQ(calls.size(), 7u);
    EXPECT_EQ(calls[0].decision_pointers.size(), 6u);
    EXPECT_EQ(calls[6].name, "update_mdesc_alias_key_tweak");
    EXPECT_EQ(calls[6].offset, 24u);
    EXPECT_EQ(calls[6].value, 9u);
    BITASM_MGR::clear_firmware_calls();
    EXPECT_TRUE(BITASM_MGR::firmware_calls().empty());
}

// Checks both outcomes: a copy of the SOF with an empty answer, and a reason without any output
// file.
TEST(BitAssembler, EmbedBootloaderWritesOutputOrTellsWhy)
{
    PGM_TEST::TempDir dir;
    const std::string sof = dir.write("a.sof", "SOFDATA");
    // The bootloader only has to be readable and not empty; its content is not looked at.
    const std::string hps = dir.write("boot.hex", ":00000001FF\n");
    const std::string out = dir.path() + "/a_hps.sof";
    EXPECT_EQ(BITASM_MGR::embedded_bootloader_into_sof(sof, out, hps), "");
    // The image goes out byte for byte.
    EXPECT_EQ(PGM_TEST::read_file(out), "SOFDATA");
    const std::string missing = dir.path() + "/none.hex";
    const std::string out2 = dir.path() + "/b_hps.sof";
    EXPECT_NE(BITASM_MGR::embedded_bootloader_into_sof(sof, out2, missing), "");
    // The bootloader is read before the output is written, so the failed call must not have
    // created this file.
    EXPECT_FALSE(std::ifstream(out2).good());
}

namespace {

// Writes a key under a passphrase and reads it back, then goes through the ways in which reading
// or writing has to fail.
TEST(BitasmKeyFiles, EncryptionKeyRoundTripAndWrongPassphrase)
{
    PGM_TEST::TempDir dir;
    // A fixed salt keeps the written file the same from run to run.
    const uint8_t salt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    std::vector<uint8_t> key(32);
    // The bytes run from A0 to BF, all different, so a shifted or swapped byte would show in the
    // comparison.
    for (size_t i = 0; i < key.size(); ++i) key[i] = uint8_t(0xA0 + i);
    const std::string path = dir.file("aes.bek");
    ASSERT_TRUE(BITASM_MGR::write_bek_file(path, "pass phrase", key, salt));
    std::vector<uint8_t> got;
    BITASM_MGR::get_bek_fuse_info(path, "pass phrase", got);
    EXPECT_EQ(got, key);
    // The key bytes do not stand in the file as they are.
    EXPECT_EQ(PGM_TEST::read_file(path).find(std::string(key.begin(), key.end())), std::string::npos);
    // Only the case of the last letter differs. got still holds the key from before, so it must be
    // emptied and not merely left alone.
    BITASM_MGR::get_bek_fuse_info(path, "pass phrasE", got);
    EXPECT_TRUE(got.empty());
    // A file of four bytes is too short to hold a key.
    BITASM_MGR::get_bek_fuse_info(dir.write("short.bek", "BEK1"), "pass phrase", got);
    EXPECT_TRUE(got.empty());
    BITASM_MGR::get_bek_fuse_info(dir.file("missing.bek"), "pass phrase", got);
    EXPECT_TRUE(got.empty());
    // Keys of no bytes and of 65 bytes are refused, while the 32-byte key above was accepted.
    EXPECT_FALSE(BITASM_MGR::write_bek_file(dir.file("none.bek"), "p", {}, salt));
    EXPECT_FALSE(BITASM_MGR::write_bek_file(dir.file("big.bek"), "p", std::vector<uint8_t>(65), salt));
}

TEST(BitasmSubdeviceId, FromTheImageDescriptor)
{
    std::string image(BITASM_RBF_DESCRIPTOR_MARK, 8);
    // The descriptor's ten bytes and the name "DEVX" put the tag at offset 14 and the id at 18 to
    // 21. The id bytes 78 56 34 12 read as 0x12345678.
    image += std::string("\x04\x00", 2) + "DEVX" + "DMIN" + std::string("\x78\x56\x34\x12", 4) + "rest";
    const auto* data = reinterpret_cast<const uint8_t*>(image.data());
    EXPECT_EQ(BITASM_MGR::get_dminfo_subdevice_id(data, image.size()), 0x12345678u);
    // 21 bytes end at offset 20, one short of the last id byte.
    EXPECT_EQ(BITASM_MGR::get_dminfo_subdevice_id(data, 21), 0u);  // cut inside the id
    std::string without = image;
    // Offset 14 is the first letter of the tag, which becomes "XMIN"; without the tag the answer
    // is 0.
    without[14] = 'X';
    EXPECT_EQ(BITASM_MGR::get_dminfo_subdevice_id(reinterpret_cast<const uint8_t*>(without.data()), without.size()),
              0u);
    // A null pointer with length 0 is answered like an image without an id.
    EXPECT_EQ(BITASM_MGR::get_dminfo_subdevice_id(nullptr, 0), 0u);
}

}  // namespace

namespace {

// The checks of finished files answer "" for a good file and a reason for
// every other one, the same each time.
TEST(BitasmFileChecks, AnalysisAndIntegrityAnswers)
{
    PGM_TEST::TempDir dir;
    // The size written in the header and the real length are given apart, so that a case can make
    // them disagree.
    auto cert = [](uint32_t size_word, size_t n) {
        std::string bytes(n, '\0');
        // The header's four words; the integrity check looks at the first two, the magic and the
        // size.
        const uint32_t words[] = {0x25D04E7F, size_word, 0, 5};
        // Writes only words that fit: with 15 bytes the fourth word would need 16 and is left out.
        for (size_t w = 0; w < 4 && 4 * w + 4 <= n; ++w)
            for (size_t i = 0; i < 4; ++i) bytes[4 * w + i] = static_cast<char>(words[w] >> (8 * i));
        return bytes;
    };
    struct CASE {
        const char* name;
        std::string bytes;
        bool good;
    };
    // Each bad case breaks one rule: 63 bytes are no whole words, 88 is announced for 80 bytes, 15
    // bytes are less than a header, 16 are a header without content, and the last names a 32-byte
    // device in a file of 14 bytes. The zero-filled good.cmf has no descriptor mark, so only its
    // length counts.
    const CASE cases[] = {
        {"good.rbf", std::string(64, '\x5A'), true}, {"odd.rbf", std::string(63, '\x5A'), false},
        {"good.cmf", std::string(4096, '\0'), true}, {"good.ccert", cert(80, 80), true},
        {"size.ccert", cert(88, 80), false},         {"short.ccert", cert(15, 15), false},
        {"empty.ccert", cert(16, 16), false},        {"sdm.rbf", std::string("SDMIMG\0\0\x20\0abcd", 14), false},
    };
    for (const CASE& c : cases) {
        const std::string path = dir.write(c.name, c.bytes);
        const std::string reason = BITASM_MGR::check_bitstream_integrity(path, 1);
        EXPECT_EQ(c.good, reason.empty()) << c.name << ": " << reason;
        // A second call on the same file must give the same text, so nothing may be carried over
        // from the first.
        EXPECT_EQ(reason, BITASM_MGR::check_bitstream_integrity(path, 1));
    }
    EXPECT_NE("", BITASM_MGR::check_bitstream_integrity(dir.file("missing.rbf"), 1));
    // An empty file gets a reason, although its length of 0 is a multiple of 4.
    EXPECT_NE("", BITASM_MGR::check_bitstream_integrity(dir.write("zero.rbf", ""), 1));
    EXPECT_EQ("", BITASM_MGR::analyze_bitstream(dir.write("boot.bin", std::string(4096, '\1'))));
    // 4097 bytes leave one over after whole words of 4.
    EXPECT_NE("", BITASM_MGR::analyze_bitstream(dir.write("boot2.bin", std::string(4097, '\1'))));
    EXPECT_NE("", BITASM_MGR::analyze_bitstream(dir.file("none.bin")));
}

}  // namespace

// Takes one descriptor-style image through analysis, damages it in several ways, and then uses the
// in-memory store of firmware and certificates.
TEST(BitAssembler, RawImageAnalysisAndFirmwareStore)
{
    PGM_TEST::TempDir dir;
    std::string rbf(BITASM_RBF_DESCRIPTOR_MARK, 8);
    // The name "X12" ends at byte 13, which is where the first tagged value starts.
    rbf += std::string("\x03\x00", 2) + "X12";
    // Trait entries end at the first unknown tag ("BODY").
    const char* const tags[] = {"USRC", "CRC ", "PMOD", "DAPS", "SKCD", "BODY", "PMOD"};
    // Each value is the entry's position counted from 1, so a value names the tag it came from:
    // USRC is 1, PMOD is 3, and the second PMOD after "BODY" would be 7.
    for (uint32_t i = 0; i < 7; ++i) rbf += std::string(tags[i], 4) + std::string(1, char(i + 1)) + std::string(3, '\0');
    // One section and 8 bytes more: this gives a second, short piece and keeps the length a
    // multiple of 4.
    rbf.resize(BITASM_RBF_SECTION_BYTES + 8, '\x5A');
    std::vector<BITASM_DATA> data;
    BITASM_BITSTREAM_INFO info;
    ASSERT_EQ("", BITASM_MGR::analyze_bitstream(dir.write("x.rbf", rbf), data, info));
    EXPECT_EQ(info.opn, "X12");
    EXPECT_EQ(info.family, "SDM");
    EXPECT_EQ(info.jtag_user_code, 1u);
    EXPECT_EQ(info.crc, 2u);
    EXPECT_EQ(info.prog_mode, 3u);  // not the entry after the unknown tag
    EXPECT_EQ(info.hps_dap_split_mode, 4u);
    // Any value other than 0 means true; this entry holds 5.
    EXPECT_TRUE(info.skip_conf_done_check);
    ASSERT_EQ(data.size(), 2u);
    EXPECT_EQ(data[0].bytes.size(), BITASM_RBF_SECTION_BYTES);
    // The short last piece keeps its own length and is not padded to a section.
    EXPECT_EQ(data[1].bytes, std::vector<uint8_t>(8, 0x5A));

    // The zeros carry no mark, the cuts to 13 and 66 bytes leave no whole number of words, and the
    // last one has a name length of 0.
    for (const std::string& bad : {std::string(64, '\0'), rbf.substr(0, 13), rbf.substr(0, 66),
                                   std::string(BITASM_RBF_DESCRIPTOR_MARK, 8) + std::string("\0\0", 2) + "ab"}) {
        EXPECT_NE("", BITASM_MGR::analyze_bitstream(dir.write("bad.rbf", bad), data, info));
        // data and info are reused from the analysis that succeeded, so these lines show that a
        // refusal empties them.
        EXPECT_TRUE(data.empty());
        EXPECT_EQ(info.opn, "");
    }
    // A file that cannot be read says why.
    const std::pair<std::string, std::string> unreadable[] = {
        {dir.write("empty.rbf", ""), "is empty."},
        {dir.file("none.rbf"), "No such file or directory"},
    };
    for (const auto& [file, reason] : unreadable)
        EXPECT_NE(BITASM_MGR::analyze_bitstream(file, data, info).find(reason), std::string::npos) << file;

    // Other tests may have filled the store, and the first lookup has to miss.
    BITASM_MGR::clear_firmware_store();
    // Starts at 7 so that the reset to 0 on a miss can be seen.
    uint32_t size = 7;
    std::string text;
    EXPECT_EQ(BITASM_MGR::get_official_firmware("f", "p", "l.cmf", "SHA_384", size, text, "DEBUG", ""), nullptr);
    EXPECT_EQ(size, 0u);
    BITASM_MGR::register_official_firmware("f", "p", "l.cmf", "SHA_384", {1, 2, 3});
    std::unique_ptr<uint8_t[]> fw(BITASM_MGR::get_official_firmware("f", "p", "l.cmf", "SHA_384", size, text, "", ""));
    ASSERT_NE(fw, nullptr);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(fw[2], 3);
    // The hash name is part of the key, so the image registered under SHA_384 is not found.
    EXPECT_EQ(BITASM_MGR::get_official_firmware("f", "p", "l.cmf", "SHA_256", size, text, "", ""), nullptr);
    // One byte short of the fixed length, hence refused.
    EXPECT_FALSE(BITASM_MGR::register_cert("u", std::vector<uint8_t>(BITASM_ENG_CERT_BYTES - 1)));
    ASSERT_TRUE(BITASM_MGR::register_cert("u", std::vector<uint8_t>(BITASM_ENG_CERT_BYTES, 9)));
    std::unique_ptr<uint8_t[]> cert(BITASM_MGR::read_cert_database("u", true, nullptr, nullptr, nullptr));
    ASSERT_NE(cert, nullptr);
    EXPECT_EQ(cert[BITASM_ENG_CERT_BYTES - 1], 9);
    // The store holds a certificate for "u" only.
    EXPECT_EQ(BITASM_MGR::read_cert_database("v", true, nullptr, nullptr, nullptr), nullptr);
    BITASM_MGR::clear_firmware_store();
}

// A trait already set is replaced only when duplicates are allowed, and each kind of trait has its
// own map.
TEST(BitAssembler, TraitSetters)
{
    BITASM_SOF_DEVICE_INFO info;
    EXPECT_TRUE(info.set_bool_trait("cvp_capable", true, false));
    EXPECT_FALSE(info.set_bool_trait("cvp_capable", false, false));  // no duplicate without allow_duplication
    // The refused call has to leave the earlier value in place.
    EXPECT_TRUE(info.bool_traits.at("cvp_capable"));
    EXPECT_TRUE(info.set_bool_trait("cvp_capable", false, true));
    EXPECT_FALSE(info.bool_traits.at("cvp_capable"));
    EXPECT_TRUE(info.set_int_trait("crc", 1, false));
    EXPECT_FALSE(info.set_int_trait("crc", 2, false));
    EXPECT_TRUE(info.set_int_trait("crc", 5, true));
    EXPECT_EQ(info.int_traits.at("crc"), 5);
    EXPECT_TRUE(info.set_extra_int_trait(std::string(255, 'n'), 2, false));
    // 255 characters are the longest name accepted; allowing duplicates does not lift that limit.
    EXPECT_FALSE(info.set_extra_int_trait(std::string(256, 'n'), 2, true));
    // An empty name is refused, whatever the duplicate flag says.
    EXPECT_FALSE(info.set_int_trait("", 1, true));
    // The two accepted writes to "crc" share one entry, and refused names add none.
    EXPECT_EQ(info.int_traits.size(), 1u);
    EXPECT_EQ(info.extra_int_traits.size(), 1u);
}

// Follows one scripted reader from opening to release, building bitstreams from it on the way,
// then checks the image count and the 64-bit form of the firmware lookup.
TEST(BitAssembler, PhasesFirmwareAndReaders)
{
    PGM_TEST::TempDir dir;
    const std::string path = dir.file("d.sof");
    BITASM_SCRIPT script;
    script.device_name = "SKL94";
    BITASM_MGR::set_script(path, script);
    BITASM_SOF_DEVICE_INFO info;
    std::vector<BITASM_DATA> d1, d2;
    std::vector<BITASM_MSG> msgs;
    void* reader = BITASM_MGR::get_sof_reader_ptr(path, "", info, true, false, false, d1, d2, msgs, nullptr);
    ASSERT_NE(reader, nullptr);
    EXPECT_TRUE(BITASM_MGR::is_sof_reader_file_match(reader, path, ""));
    // The reader was opened without a second file, so asking with one is a mismatch even though
    // the SOF is the same.
    EXPECT_FALSE(BITASM_MGR::is_sof_reader_file_match(reader, path, dir.file("x.smsf")));
    EXPECT_FALSE(BITASM_MGR::is_sof_reader_file_match(reader, dir.file("e.sof"), ""));
    // A reader handed in comes back with what it reported.
    BITASM_SOF_DEVICE_INFO again;
    // The reader passed in is returned as it is, so there is still just one to free.
    EXPECT_EQ(BITASM_MGR::get_sof_reader_ptr(path, "", again, true, false, false, d1, d2, msgs, reader), reader);
    EXPECT_EQ(again.basic_info.device_name, "SKL94");

    // Only the selector and the firmware source vary between builds, so a difference in the output
    // comes from one of the two. The reader is passed on each time, also after its release.
    auto build = [&](const std::string& selector, const std::string& fw) {
        return BITASM_MGR::create_bitstream("SKL94", "skl94", "skelan", path, fw, false, 1, 2, selector, nullptr,
                                            reader, 0, msgs);
    };
    const auto full = build("FULL", "");
    ASSERT_EQ(full.size(), 3u);
    EXPECT_EQ(full[0].type, uint32_t(BITASM_DATA_CMF_DESCRIPTOR));
    EXPECT_EQ(full[0].bytes.size(), BITASM_CMF_SECTION_BYTES);
    EXPECT_EQ(build("FULL", "")[1].bytes, full[1].bytes);           // deterministic
    // Another firmware source changes the first block, and the next line shows that it leaves the
    // design's own block alone.
    EXPECT_NE(build("FULL", "other.zip")[0].bytes, full[0].bytes);  // firmware follows its source
    EXPECT_EQ(build("FULL", "other.zip")[1].bytes, full[1].bytes);
    // The added word changes the block at index 1 compared with the plain "FULL" build.
    EXPECT_NE(build("FULL|FPGA_FIRST", "")[1].bytes, full[1].bytes);
    EXPECT_TRUE(msgs.empty());
    // One unknown word makes the whole selector fail: no blocks, and one message.
    EXPECT_TRUE(build("FULL|NOPE", "").empty());
    EXPECT_EQ(msgs.size(), 1u);
    BITASM_MGR::delete_sof_reader_ptr(reader);
    EXPECT_TRUE(build("FULL", "").empty());  // a freed reader builds nothing

    BITASM_MGR::clear_firmware_calls();
    // A copy is patched, so the block built above stays as it was.
    std::vector<uint8_t> cmf = full[0].bytes;
    // Sets the lowest byte of the main count, which with a last argument of 0 is expected to show
    // up as the image count.
    cmf[BITASM_CMF_MAIN_COUNT_OFFSET] = 2;
    EXPECT_TRUE(BITASM_MGR::update_cmf_main_image_count(cmf.data(), cmf.size(), 0));
    EXPECT_EQ(cmf[BITASM_CMF_IMAGE_COUNT_OFFSET], 2);
    // The count field takes four bytes, and the stated length covers three of them.
    EXPECT_FALSE(BITASM_MGR::update_cmf_main_image_count(cmf.data(), BITASM_CMF_IMAGE_COUNT_OFFSET + 3, 1));
    // One entry for two calls: here the refused one is not expected in the record, unlike with the
    // pointer update.
    EXPECT_EQ(BITASM_MGR::firmware_calls().size(), 1u);

    // The 64-bit size selects a different overload from the one that looks in the in-memory store.
    uint64_t size = 1;
    std::string text;
    std::unique_ptr<uint8_t[]> fw(
        BITASM_MGR::get_official_firmware("skelan", "skl94", "upgrade.cmf", "SHA_384", size, text, "PROD", ""));
    ASSERT_TRUE(fw);
    EXPECT_EQ(size, BITASM_CMF_SECTION_BYTES);
    // size still holds the length of the image found before, so each miss has to set it back to 0.
    for (const char* family : {"skelan_family", "nosuch"}) {
        std::unique_ptr<uint8_t[]> none(
            BITASM_MGR::get_official_firmware(family, "skl94", "upgrade.cmf", "SHA_384", size, text, "PROD", ""));
        EXPECT_FALSE(none);
        EXPECT_EQ(size, 0u);
    }
    BITASM_MGR::clear_scripts();
}

// What the assembler builds is a file of sections its readers take: the
// firmware section with the file descriptor first, then one section per
// descriptor, each named for its data type.
TEST(BitAssembler, AssembledBitstreamsReadBackAsFilesOfSections)
{
    PGM_TEST::TempDir dir;
    const std::string path = dir.file("d.sof");
    BITASM_SCRIPT script;
    script.device_name = "SKL94";
    // A value other than 0, so that it can be told from an unset mode after reading back.
    script.prog_mode = 13;
    BITASM_MGR::set_script(path, script);
    BITASM_SOF_DEVICE_INFO info;
    std::vector<BITASM_DATA> d1, d2;
    std::vector<BITASM_MSG> msgs;
    void* reader = BITASM_MGR::get_sof_reader_ptr(path, "", info, true, false, false, d1, d2, msgs, nullptr);
    ASSERT_NE(reader, nullptr);
    // Little-endian; each byte is widened to unsigned before the shift.
    auto word = [](const std::vector<uint8_t>& b, size_t at) {
        return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
    };
    // The expected names are listed in file order, the firmware section first. "seu" gives a
    // second section without a name, which reads back as an empty string.
    const struct {
        const char* phase;  // a phase of the design, or a special bitstream
        bool special;
        std::vector<std::string> names;
    } rows[] = {
        {"FULL", false, {"CMF", "CORE", "IO"}},
        {"PERIPH|CVP_CAPABLE", false, {"CMF", "IO"}},
        {"FPGA_FIRST", false, {"CMF", "HPS", "CORE", "IO"}},
        {"ru", true, {"CMF", "DCIO"}},
        {"seu", true, {"CMF", ""}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.phase);
        const std::vector<BITASM_DATA> blocks =
            r.special
                ? BITASM_MGR::create_special_bitstream("SKL94", "skl94", "skelan", "", 1, 2, r.phase, msgs, "", {}, {})
                : BITASM_MGR::create_bitstream("SKL94", "skl94", "skelan", path, "", false, 1, 2, r.phase, nullptr,
                                               reader, 0, msgs);
        // Must hold before going on, because the loop below indexes names and blocks side by side.
        ASSERT_EQ(blocks.size(), r.names.size());
        std::string file;
        // The file is the blocks one after another with nothing between them, so the lengths in
        // the descriptors have to match the block sizes.
        for (const BITASM_DATA& b : blocks) file.append(b.bytes.begin(), b.bytes.end());
        const std::vector<uint8_t>& cmf = blocks[0].bytes;
        EXPECT_EQ(word(cmf, 0), BITASM_CMF_MAGIC);
        EXPECT_EQ(word(cmf, 8), 1024u);  // where the firmware's own descriptor lies
        EXPECT_EQ(word(cmf, 1024), BITASM_SECTION_MAGIC);

        std::vector<BITASM_DATA> data;
        BITASM_BITSTREAM_INFO read;
        ASSERT_EQ("", BITASM_MGR::analyze_bitstream(dir.write("a.rbf", file), data, read));
        EXPECT_EQ(read.opn, "SKL94");
        // Special bitstreams are built without a design, so no mode is expected in them.
        EXPECT_EQ(read.prog_mode, r.special ? 0u : 13u);
        ASSERT_EQ(data.size(), blocks.size());
        for (size_t i = 0; i < data.size(); ++i) {
            EXPECT_EQ(data[i].name, r.names[i]) << i;
            // The type is not stored as such: reading derives it from the section name, and it
            // must come out as the builder set it.
            EXPECT_EQ(data[i].type, blocks[i].type) << i;
            EXPECT_EQ(data[i].bytes, blocks[i].bytes) << i;
        }
        BITASM_RBF_INFO rbf;
        // Reads the file just written, which checks that this second way of getting the device
        // name agrees with the analysis.
        BITASM_MGR::get_rbf_info(dir.file("a.rbf"), 0, rbf);
        EXPECT_EQ(rbf.device_name, "SKL94");
    }
    // The user RSU version leaves the name of its DCIO section in place.
    std::vector<BITASM_DATA> ru =
        BITASM_MGR::create_special_bitstream("SKL94", "skl94", "skelan", "", 1, 2, "ru", msgs, "", {}, {});
    ASSERT_EQ(ru.size(), 2u);
    std::vector<uint8_t>& dcio = ru[1].bytes;
    // The firmware block only serves as a signature block that is not null; its bytes are not
    // read.
    ASSERT_TRUE(BITASM_MGR::update_dcio_mdesc_usr_rsu_ver(dcio.data(), dcio.size(), ru[0].bytes.data(), 0x01020304));
    EXPECT_EQ(word(dcio, BITASM_DCIO_RSU_VERSION_OFFSET), 0x01020304u);
    // The name takes bytes 12 to 15 of the section, after the length at 8, and the version must
    // not reach into it.
    EXPECT_EQ(std::string(dcio.begin() + 12, dcio.begin() + 16), std::string("DCIO"));
    EXPECT_TRUE(msgs.empty());
    BITASM_MGR::delete_sof_reader_ptr(reader);
    BITASM_MGR::clear_scripts();
}

// Lays out a two-section file by hand, byte offset by byte offset, and then a signature block with
// one usable chain.
TEST(BitAssembler, FilesMadeOfSectionsAndSignatureChains)
{
    PGM_TEST::TempDir dir;
    // Five sections of 4096 bytes, 20480 in all, filled with zeros so that unset fields read as 0.
    std::string f(5 * 4096, '\0');
    auto put = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) f[at + size_t(i)] = char((v >> (8 * i)) & 0xFF);
    };
    put(0, BITASM_CMF_MAGIC);
    put(1024, BITASM_SECTION_MAGIC);
    // The section descriptor starts at 1024, so its length is at 1032 and its name at 1036. 8192
    // makes the first section end where the next mark is put.
    put(1032, 2 * 4096);
    f.replace(1036, 3, "CMF");
    // Sixteen bytes: the 8-byte mark, the length 02 00, the name "D1" and the tag "USRC". The
    // tag's value follows at byte 16.
    f.replace(BITASM_CMF_DESCRIPTOR_OFFSET, 16, std::string("SDMIMG\0\0\x02\0D1USRC", 16));
    put(BITASM_CMF_DESCRIPTOR_OFFSET + 16, 0x77);
    put(8192, BITASM_SECTION_MAGIC);
    put(8192 + 8, 0);  // a length of 0: the section runs to the end of the file
    // Four letters fill the name field without a terminating zero.
    f.replace(8192 + 12, 4, "HPIO");
    std::vector<BITASM_DATA> data;
    BITASM_BITSTREAM_INFO info;
    ASSERT_EQ("", BITASM_MGR::analyze_bitstream(dir.write("s.rbf", f), data, info));
    EXPECT_EQ("", BITASM_MGR::check_bitstream_integrity(dir.file("s.rbf"), 1));
    EXPECT_EQ("D1", info.opn);
    EXPECT_EQ("SDM", info.family);
    EXPECT_EQ(0x77u, info.jtag_user_code);
    ASSERT_EQ(2u, data.size());
    EXPECT_EQ("CMF", data[0].name);
    EXPECT_EQ(2u, data[0].type);
    EXPECT_EQ(8192u, data[0].bytes.size());
    EXPECT_EQ("HPIO", data[1].name);
    EXPECT_EQ(7u, data[1].type);
    // From 8192 to the end at 20480 are 12288 bytes, three times 4096.
    EXPECT_EQ(3 * 4096u, data[1].bytes.size());
    // Not whole sections, or a section without its mark: refused.
    for (const std::string& bad : {f.substr(0, 8192 + 100), f.substr(0, 4096), [&] {
                                       std::string b = f;
                                       b[8192] = 0;
                                       return b;
                                   }()}) {
        EXPECT_NE("", BITASM_MGR::analyze_bitstream(dir.write("bad.rbf", bad), data, info));
        EXPECT_TRUE(data.empty());
        // The integrity check refuses them too, with the same reason.
        EXPECT_EQ(BITASM_MGR::analyze_bitstream(dir.file("bad.rbf"), data, info),
                  BITASM_MGR::check_bitstream_integrity(dir.file("bad.rbf"), 1));
    }

    // Signature chains: marks at 64; "fosket" reads word pairs.
    std::vector<uint8_t> block(4096, 0), first(4096, 0);
    auto word = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) block[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    // The mark points to the chain record written at byte 200 below.
    word(64, 200);
    // A mark of 0 is passed over in the plain layout; in the paired one it makes the pair (200, 0)
    // incomplete.
    word(68, 0);
    word(72, 4090);  // a record past the block: left out
    // The count 5, then fuse, permission and cancel words, and the first entry 1, 2, 3 at 200 + 16
    // = 216. Further entries read as zeros from the block.
    const uint32_t record[] = {5, 0xF1, 0xF2, 0xF3, 1, 2, 3};
    for (size_t i = 0; i < 7; ++i) word(200 + 4 * i, record[i]);
    std::vector<BITASM_SIGNATURE_CHAIN_INFO> chains;
    BITASM_REPORT::analyze_signature_block(first.data(), block.data(), "other", chains);
    ASSERT_EQ(1u, chains.size());
    EXPECT_EQ(5, chains[0].n_entries);
    EXPECT_EQ(200, chains[0].offset);
    EXPECT_EQ("0x000000F1", chains[0].fuse);
    EXPECT_EQ("0x000000F2", chains[0].permission);
    EXPECT_EQ("0x000000F3", chains[0].cancel_id);
    // The stored count of 5 is kept in n_entries, but only four entries are listed.
    ASSERT_EQ(4u, chains[0].entries.size());  // at most four entries
    EXPECT_EQ("0x00000001", chains[0].entries[0].curve);
    EXPECT_EQ("0x00000003", chains[0].entries[0].y);
    // The call appends, so the chain found before would still be in the list.
    chains.clear();
    BITASM_REPORT::analyze_signature_block(first.data(), block.data(), "fosket", chains);
    EXPECT_TRUE(chains.empty());  // the pair (200, 0) marks nothing
}

namespace {
// A packet container: kind, version 1, the packets (tag, payload).
std::string container(const std::string& kind, const std::vector<std::pair<uint16_t, std::string>>& packets)
{
    // Gives the lowest n bytes of a number, lowest first.
    auto le = [](uint64_t v, int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += char((v >> (8 * i)) & 0xFF);
        return s;
    };
    // The head takes 12 bytes: the kind filled with zeros to 6, the version in 2 and the packet
    // count in 4. The kind may be at most 6 characters, or the padding length would wrap.
    std::string out = kind + std::string(6 - kind.size(), '\0') + le(1, 2) + le(packets.size(), 4);
    // Each packet has 6 bytes before its payload: 2 for the tag and 4 for the length.
    for (const auto& [tag, payload] : packets) out += le(tag, 2) + le(payload.size(), 4) + payload;
    return out;
}
}  // namespace

// The container is read as a stream: its name, creator and design record
// come out of it past a large image packet; a cut or short file says why.
TEST(BitAssembler, ContainerReadAsAStream)
{
    PGM_TEST::TempDir dir;
    // Three MiB, far larger than the other packets, so that the device name before it and the
    // record after it are both read in one pass.
    const std::string image(3 << 20, '\x5A');  // passes through in chunks
    const std::string whole = container("SOF", {{1, std::string("Maker 1.0") + '\0'},
                                                 {2, std::string("SKL94") + '\0'},
                                                 {17, image},
                                                 {29, "\x01\x02\x03"},
                                                 {8, "\x00\x00"}});
    // A design record of 80 MiB announced (its bytes are never there).
    std::string huge_record = container("SOF", {{2, "A"}, {29, ""}});
    // Packet 29 is empty and comes last, so the final four bytes of the file are its length. 00 00
    // 00 05 reads as 0x05000000 = 83886080, which is 80 MiB.
    huge_record.replace(huge_record.size() - 4, 4, std::string("\x00\x00\x00\x05", 4));
    struct Case {
        const char* name;
        std::string bytes;
        const char* detail;  // "" when the file is read
    };
    // 100000 bytes end inside the 3 MiB image. 14 bytes are the 12-byte head and the tag of the
    // first packet without its length.
    const Case cases[] = {
        {"whole", whole, ""},
        {"cut inside the image", whole.substr(0, 100000), "a packet runs past the end of the file"},
        {"cut inside a packet head", whole.substr(0, 14), "a packet runs past the end of the file"},
        {"too short", "SOF", "the file is too short"},
        {"no device", container("SOF", {{8, "\x00\x00"}}), "the file names no device"},
        // Empty maker and options packets hold no text to read.
        {"empty text packets", container("SOF", {{1, ""}, {BITASM_PTAG_OPTIONS, ""}, {8, "\x00\x00"}}),
         "the file names no device"},
        {"design record too large", huge_record,
         "a design record holds 83886080 bytes, more than the 67108864 a design can need"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.write(std::string(c.name) + ".sof", c.bytes);
        BITASM_SOF_DEVICE_INFO info;
        std::vector<BITASM_DATA> d1, d2;
        std::vector<BITASM_MSG> msgs;
        void* reader = BITASM_MGR::get_sof_reader_ptr(path, "", info, true, false, false, d1, d2, msgs, nullptr);
        EXPECT_EQ(info.error_detail, c.detail);
        // A refused file must give no reader, so there is nothing to free and the checks below do
        // not apply.
        if (*c.detail != '\0') {
            EXPECT_EQ(reader, nullptr);
            continue;
        }
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(info.basic_info.device_name, "SKL94");
        uint32_t size = 0;
        std::unique_ptr<uint8_t[]> sld(BITASM_MGR::get_sld_data(reader, size));
        // The three bytes of packet 29 come back, which shows that reading went on past the image.
        ASSERT_EQ(size, 3u);
        EXPECT_EQ(sld[2], 3);
        BITASM_MGR::delete_sof_reader_ptr(reader);
    }
}

// The JTAG user code a design names is reported with its device; a design
// that names none reports no code.
TEST(BitAssembler, DesignUserCodeReported)
{
    PGM_TEST::TempDir dir;
    // A missing code needs a value of its own: 0xFFFFFFFF is kept in an int as -1, so no int could
    // stand for "none".
    const struct {
        const char* options;
        std::optional<int> code;
    } rows[] = {
        {"device.jtag_user_code=0x5A940001\n", 0x5A940001},
        {"device.jtag_user_code=0xFFFFFFFF\n", -1},
        {"device.osc_clk_1_frequency=25000000\n", std::nullopt},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.options);
        // Each row overwrites the same file, so the reader of the row before must already be
        // released.
        const std::string path = dir.write(
            "u.sof",
            container("SOF", {{2, std::string("SKL94") + '\0'}, {BITASM_PTAG_OPTIONS, r.options}, {8, "\x00\x00"}}));
        BITASM_SOF_DEVICE_INFO info;
        std::vector<BITASM_DATA> d1, d2;
        std::vector<BITASM_MSG> msgs;
        void* reader = BITASM_MGR::get_sof_reader_ptr(path, "", info, true, false, false, d1, d2, msgs, nullptr);
        ASSERT_NE(reader, nullptr);
        const auto it = info.int_traits.find("jtag_user_code");
        // Turns "not in the map" into an empty optional, so that one comparison serves rows with
        // and without a code.
        EXPECT_EQ(it == info.int_traits.end() ? std::nullopt : std::optional<int>(it->second), r.code);
        BITASM_MGR::delete_sof_reader_ptr(reader);
    }
}

namespace {
// Little-endian, without a bounds check; the offsets used below lie within a section.
uint32_t word_at(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
}  // namespace

// A design's raw binary file carries what the design and its device name:
// the user code in the file descriptor, the device's JTAG ID in the
// descriptors of its I/O sections with the design's clocks and power
// management, the error-detection flags in the core section, the
// encryption key's storage location, the mark of an encrypted section and
// the fuse options in every main section.
TEST(BitAssembler, DesignSettingsInTheDescriptors)
{
    PGM_TEST::TempDir dir;
    // Each row gives the options and the bytes expected for them. Fields that the options leave
    // out are expected as 0, and the last row does without an option record altogether.
    const struct {
        const char* phase;
        const char* options;  // nullptr: the design has no option record
        uint32_t user_code;
        uint8_t key_storage, encrypted, fuses_259;
        uint32_t clock, as_clock;
        uint8_t vid_on, pm_address;  // of a power-management block; 0, 0: none
        uint8_t scrubbing;
    } rows[] = {
        {"FULL",
         "device.jtag_user_code=0x5A940001\ndevice.osc_clk_1_frequency=25000000\ndevice.as_clock_frequency=100000000\n"
         "device.sdm.power_management.vid_mode=1\n"
         "device.sdm.power_management.mode=1\ndevice.sdm.power_management.slave_address+\n"
         "device.sdm.power_management.slave_address.slave_address=0x4A\n"
         "device.sdm.encryption=true\ndevice.sdm.encryption_key_select=1\n"
         "device.sdm.enable_internal_scrubbing=true\ndevice.fuse.lock_security_efuses=2\n",
         0x5A940001, 2, 1, 0x08, 25000000, 100000000, 1, 0x4A, 1},
        {"FPGA_FIRST",
         "device.jtag_user_code=0x12\ndevice.sdm.encryption=true\ndevice.run_config_cpu_from_int_osc=true\n", 0x12,
         1, 1, 0, 0x80000000, 0, 0, 0, 0},
        {"FULL", "device.sdm.encryption=false\ndevice.fuse.disable_hps_debug=3\n", 0, 0, 0, 0xC0, 0, 0, 0, 0, 0},
        {"FULL", nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.phase) + " " + (r.options ? r.options : "(none)"));
        std::vector<std::pair<uint16_t, std::string>> packets{{2, std::string("SKL94") + '\0'}};
        // Without options the packet is left out, which differs from a packet that is present and
        // empty.
        if (r.options) packets.push_back({BITASM_PTAG_OPTIONS, r.options});
        packets.push_back({8, "\x00\x00"});
        const std::string path = dir.write("s.sof", container("SOF", packets));
        BITASM_SOF_DEVICE_INFO info;
        std::vector<BITASM_DATA> d1, d2;
        std::vector<BITASM_MSG> msgs;
        void* reader = BITASM_MGR::get_sof_reader_ptr(path, "", info, true, false, false, d1, d2, msgs, nullptr);
        ASSERT_NE(reader, nullptr);
        // The two ID numbers are distinct values so that their places in the I/O section can be
        // told apart below.
        const std::vector<BITASM_DATA> blocks = BITASM_MGR::create_bitstream(
            "SKL94", "skl94", "skelan", path, "", false, 0x05A94D1D, 0x0FFFFFFF, r.phase, nullptr, reader, 0, msgs);
        // The blocks hold their own bytes, so the reader can go before they are used.
        BITASM_MGR::delete_sof_reader_ptr(reader);
        std::string file;
        for (const BITASM_DATA& b : blocks) file.append(b.bytes.begin(), b.bytes.end());
        std::vector<BITASM_DATA> data;
        BITASM_BITSTREAM_INFO read;
        ASSERT_EQ("", BITASM_MGR::analyze_bitstream(dir.write("s.rbf", file), data, read));
        EXPECT_EQ(read.jtag_user_code, r.user_code);
        // Set once an I/O section is met; without it a build lacking that section would pass with
        // its checks skipped.
        bool io = false;
        for (const BITASM_DATA& d : data) {
            // The firmware section does not carry the design's settings that the other sections
            // are checked for.
            if (d.type == BITASM_DATA_CMF_DESCRIPTOR) continue;
            // 2 is expected for the key selection 1, 1 when encryption is on without a selection,
            // and 0 without encryption.
            EXPECT_EQ(d.bytes[4080], r.key_storage) << d.name;
            EXPECT_EQ(d.bytes[4086], r.encrypted) << d.name;
            // The fuse byte is the same in each main section: 0x08 for the lock option 2, 0xC0 for
            // the debug option 3.
            EXPECT_EQ(d.bytes[259], r.fuses_259) << d.name;
            if (d.type == BITASM_DATA_FPGA_MAIN) EXPECT_EQ(d.bytes[154], r.scrubbing);
            if (d.type != BITASM_DATA_IO_MAIN) continue;
            // 25000000 is the frequency as given, while the row that runs from the internal
            // oscillator expects 0x80000000.
            EXPECT_EQ(word_at(d.bytes, 148), r.clock);
            EXPECT_EQ(word_at(d.bytes, 156), r.as_clock);
            // The low 16 bits give the place of the power-management block within the section, and
            // 0 means that there is none.
            const uint32_t pm = word_at(d.bytes, 172) & 0xFFFF;
            // The expected address also tells whether a block should exist, as 0 is used only in
            // rows without one.
            EXPECT_EQ(pm != 0, r.pm_address != 0);
            if (pm != 0) {
                // Offsets count from the start of the block: mode at 1, the voltage switch at 7
                // and the slave address at 8.
                EXPECT_EQ(d.bytes[pm + 7], r.vid_on);
                EXPECT_EQ(d.bytes[pm + 1], 1);  // PMBus slave mode
                EXPECT_EQ(d.bytes[pm + 8], r.pm_address);
            }
            io = true;
            // The ID and the value after it are expected as they were passed to create_bitstream.
            EXPECT_EQ(word_at(d.bytes, 128), 0x05A94D1Du);
            EXPECT_EQ(word_at(d.bytes, 132), 0x0FFFFFFFu);
        }
        EXPECT_TRUE(io);
    }
}
