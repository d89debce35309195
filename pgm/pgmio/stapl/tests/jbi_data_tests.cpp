// Byte-code input loading: the device-type word, the engineering-sample
// suffix, the CRC question, key, fuse and IV packing and the refused
// contradictions.
#include <gtest/gtest.h>

#include <fstream>

#include <unistd.h>
#include <memory>
#include <string>
#include <vector>

#include "core_general.h"
#include "pgm_test_support.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_jbi_export.h"
#include "prog_bytecode.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The CRC covers the text as it stands before the CRC statement is appended, so text must already
// be complete; anything added afterwards would make the stored value wrong.
std::string data_with_crc(const std::string& text)
{
    // "CRC ", four hex digits, ";" and the line break make 10 characters plus the terminator, so
    // 16 bytes leave room to spare.
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "CRC %04X;\n",
                  unsigned(jbc2_crc16(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
    return text + buffer;
}

// A program with these notes, actions and data declarations.
Bytes program(const std::string& notes, const std::string& actions, const std::string& data)
{
    // The DATA block is written even when data is empty, because procedure P names D in its USES
    // clause. The actions passed in have to call P, the one procedure that exists.
    std::string text = notes + actions + "DATA D;\n" + data + "ENDDATA;\nPROCEDURE P USES D;\nENDPROC;\n";
    Bytes image;
    std::string report;
    // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns
    // a value. After a failed compile the test therefore goes on with whatever image holds, and
    // the compiler's report is in the failure output.
    EXPECT_EQ(jbc2_compile_text(data_with_crc(text), "t.jam", false, &image, &report), 0) << report;
    return image;
}

// Each test gets its own temporary directory and message capture. Tests build an image with
// program(), put it on disk with write() and read it back through load_jam_file, so the file path
// of the loader is exercised as well as the parsing.
class JbiData : public ::testing::Test {
protected:
    // The user-interface flag outlives the fixture. Clearing it here, not at the end of
    // CrcQuestion, also covers an ASSERT that leaves that test early; otherwise later tests would
    // run with prompts enabled.
    ~JbiData() override { gen_set_is_ui_process(false); }

    std::string write(const Bytes& image, const std::string& name = "t.jbc")
    {
        const std::string path = m_dir.file(name);
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the file is complete before its path is returned. Opening truncates, so repeated loads
        // within a test can reuse the default name.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
        return path;
    }
    // Loads; the image (null when refused) and the object.
    std::unique_ptr<PGMIO_BITFIELD> load(const Bytes& image, PGMIO_JBI_DATA& data)
    {
        PGMIO_BITFIELD* out = nullptr;
        std::int64_t time = 0;
        const bool ok = data.load_jam_file(write(image), &time, &out);
        // Holds both ways: a load that succeeds has to deliver an object, and a refused one has to
        // leave the pointer null. Every test that goes through this helper checks that rule too.
        EXPECT_EQ(ok, out != nullptr);
        if (ok) {
            EXPECT_GT(time, 0);
        }
        // The caller of load_jam_file owns the returned object; the unique_ptr deletes it at the
        // end of the case.
        return std::unique_ptr<PGMIO_BITFIELD>(out);
    }

    PGM_TEST::TempDir m_dir;
    PGM_TEST::MessageCapture m_messages;
};

}  // namespace

// Each row compiles a small program and compares the whole device-type word, so a stray bit fails
// as well as a missing one. The image and the loader object must report the same word.
TEST_F(JbiData, DeviceTypeWord)
{
    struct Case {
        const char* what;
        std::string notes, actions, data;
        bool loads;
        std::uint32_t type;
        std::uint32_t usercode;
    };
    const std::string device = "NOTE \"DEVICE\" \"KX100\";\nNOTE \"USERCODE\" \"1234ABCD\";\n";
    const std::string both = "ACTION PROGRAM = P;\nACTION CONFIGURE = P;\n";
    // Rows are best read against each other. With both actions and no data the word is 0x15;
    // without a single named device it is 0x14, so bit 0 goes with the device, and the user code
    // then reads 0 even where a USERCODE note is present. Adding A21 gives 0x05 and adding J2
    // gives 0x09. In the DO_ row the action is only called X, so its 0x05 has to come from the
    // declarations.
    const Case cases[] = {
        {"actions without data", device, both, "", true, 0x15, 0x1234ABCD},
        {"program data", device, both, "BOOLEAN A21[8] = $FF;\n", true, 0x05, 0x1234ABCD},
        {"configure data", device, both, "BOOLEAN J2[8] = $FF;\n", true, 0x09, 0x1234ABCD},
        {"DO_ scalars", device, "ACTION X = P;\n",
         "BOOLEAN DO_ERASE = 0;\nBOOLEAN DO_BLANKCHECK = 0;\nBOOLEAN DO_PROGRAM = 1;\nBOOLEAN DO_VERIFY = 1;\n"
         "BOOLEAN A50[2] = $3;\n",
         true, 0x05, 0x1234ABCD},
        {"no DEVICE note", "", both, "", true, 0x14, 0},
        {"two devices by blank", "NOTE \"DEVICE\" \"KX100 KX200\";\nNOTE \"USERCODE\" \"1\";\n", both, "", true, 0x14,
         0},
        {"two devices by comma", "NOTE \"DEVICE\" \"KX100,KX200\";\nNOTE \"USERCODE\" \"1\";\n", both, "", true, 0x14,
         0},
        {"trailing blank is one device", "NOTE \"DEVICE\" \"KX100 \";\nNOTE \"USERCODE\" \"7\";\n", both, "", true,
         0x15, 7},
        {"key program",
         device + "NOTE \"MAX_FREQUENCY\" \"2\";\nNOTE \"MIN_FREQUENCY\" \"1\";\n"
                  "NOTE \"NOM_FREQUENCY\" \"1000\";\nNOTE \"KEY_SECURE\" \"enabled\";\n",
         "ACTION KEY_PROGRAM = P;\nACTION KEY_CONFIGURE = P;\n", "BOOLEAN key_data[16] = $ABCD;\n", true, 0xE1,
         0x1234ABCD},
        {"key data without frequency", device, "ACTION KEY_PROGRAM = P;\n",
         "BOOLEAN key_data[16] = $ABCD;\nBOOLEAN fuse_data[4] = $8;\n", false, 0, 0},
        // The converted file of a flash-based FPGA's key: its ICB words (A176).
        {"flash key records", device, "ACTION KEY_PROGRAM = P;\n", "BOOLEAN A176[16] = $ABCD;\n", true, 0x21,
         0x1234ABCD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh loader for each row, so that no notes or flags from the previous program can
        // carry over into the word under test.
        PGMIO_JBI_DATA data;
        auto image = load(program(c.notes, c.actions, c.data), data);
        ASSERT_EQ(image != nullptr, c.loads) << m_messages.dump();
        // A row that expects refusal ends here: the assertion above has already matched, and there
        // is no image to query.
        if (!image) continue;
        EXPECT_EQ(image->get_jam_device_type(), c.type);
        EXPECT_EQ(data.get_device_type(), c.type);
        EXPECT_EQ(image->get_jtag_user_code(), c.usercode);
    }
    // precheck: a blank makes "MULTIPLE", no DEVICE note fails.
    PGMIO_JBI_DATA multiple;
    // The same note with a trailing blank counts as one device in the type word (0x15 in the table
    // above), yet the precheck reports several. The two deliberately have separate expectations,
    // so a change to one splitting rule must not be assumed to hold for the other.
    auto image = load(program("NOTE \"DEVICE\" \"KX100 \";\n", both, ""), multiple);
    std::string name;
    ASSERT_TRUE(multiple.precheck_jam_file(&name));
    EXPECT_EQ(name, "MULTIPLE");
    PGMIO_JBI_DATA none;
    image = load(program("", both, ""), none);
    EXPECT_FALSE(none.precheck_jam_file(&name));
}

// The suffix depends on both the device name and the data. The first row is the one that gains
// "ES"; the next four keep its data and change the name, and the last two keep the name and change
// one integer, A13 from 4 to 4096 or A12 from 34 to 33.
TEST_F(JbiData, EngineeringSampleSuffix)
{
    const std::string es_data = "BOOLEAN A99[8] = $FF;\nINTEGER A12 = 34;\nINTEGER A13 = 4;\n";
    struct Case {
        std::string device, data, expected;
    };
    const Case cases[] = {
        {"KX10", es_data, "KX10ES"},
        {"KX1S", es_data, "KX1S"},
        {"KXE1", es_data, "KXE1"},
        {"K", es_data, "K"},
        {"5t1270z", es_data, "5t1270z"},
        {"KX10", "BOOLEAN A99[8] = $FF;\nINTEGER A12 = 34;\nINTEGER A13 = 4096;\n", "KX10"},
        {"KX10", "BOOLEAN A99[8] = $FF;\nINTEGER A12 = 33;\nINTEGER A13 = 4;\n", "KX10"},
    };
    for (const Case& c : cases) {
        // The data is part of the trace because the name KX10 occurs in three rows.
        SCOPED_TRACE(c.device + " " + c.data);
        PGMIO_JBI_DATA data;
        auto image = load(program("NOTE \"DEVICE\" \"" + c.device + "\";\n", "ACTION PROGRAM = P;\n", c.data), data);
        ASSERT_TRUE(image);
        EXPECT_EQ(data.get_device_name(), c.expected);
        std::string name;
        ASSERT_TRUE(data.precheck_jam_file(&name));
        // The precheck has to give the same name as the loaded object, suffix included.
        EXPECT_EQ(name, c.expected);
    }
}

TEST_F(JbiData, CrcQuestion)
{
    Bytes image = program("NOTE \"DEVICE\" \"KX100\";\n", "ACTION PROGRAM = P;\n", "");
    // The stored CRC ends the image, so flipping a bit of the last byte makes it disagree with the
    // contents while everything before it stays valid.
    image.back() ^= 0x01;
    {
        PGMIO_JBI_DATA data;
        EXPECT_FALSE(load(image, data));  // no user interface: refused without asking
        EXPECT_TRUE(m_messages.messages().empty());
    }
    // From here the loader may ask. The fixture's destructor turns this off again.
    gen_set_is_ui_process(true);
    for (int answer : {MSG_ANSWER_NO, MSG_ANSWER_YES}) {
        m_messages.clear();
        m_messages.answer_next_prompt(answer);
        PGMIO_JBI_DATA data;
        auto loaded = load(image, data);
        // Yes loads the damaged file and No refuses it. Either way exactly one message, the
        // question itself, may appear.
        EXPECT_EQ(loaded != nullptr, answer == MSG_ANSWER_YES);
        ASSERT_EQ(m_messages.messages().size(), 1u);
        EXPECT_TRUE(m_messages.has_id(210003));
    }
}

TEST_F(JbiData, KeyFuseAndIvPacking)
{
    const std::string notes =
        "NOTE \"DEVICE\" \"KX100\";\nNOTE \"MAX_FREQUENCY\" \"2\";\nNOTE \"MIN_FREQUENCY\" \"1\";\n"
        "NOTE \"NOM_FREQUENCY\" \"5000\";\n";
    PGMIO_JBI_DATA data;
    auto image = load(program(notes, "ACTION KEY_PROGRAM = P;\n",
                              "BOOLEAN key_data[20] = $ABCDE;\nBOOLEAN fuse_data[4] = $8;\n"
                              "BOOLEAN init_iv_data[16] = $1234;\nBOOLEAN swizzled_iv_data[16] = $5678;\n"),
                      data);
    ASSERT_TRUE(image) << m_messages.dump();
    EXPECT_EQ(image->get_n_key_bits(), 20u);
    const std::uint8_t* key = image->get_key_data_base_address();
    // The literal's lowest byte comes first: $ABCDE gives DE, BC, then the last four bits as 0A.
    // Twenty bits take three bytes, and the unused upper half of the third is zero.
    EXPECT_EQ(Bytes(key, key + 3), (Bytes{0xDE, 0xBC, 0x0A}));
    EXPECT_EQ(image->get_fuse_data_base_address()[0], 0x08);
    EXPECT_EQ(image->get_n_iv_bits(), 16u);
    EXPECT_EQ(Bytes(image->get_init_iv_data_base_address(), image->get_init_iv_data_base_address() + 2),
              (Bytes{0x34, 0x12}));
    EXPECT_EQ(Bytes(image->get_swizzled_iv_data_base_address(), image->get_swizzled_iv_data_base_address() + 2),
              (Bytes{0x78, 0x56}));
    // The frequency comes from the NOM_FREQUENCY note, not from the maximum of 2 or the minimum of
    // 1.
    EXPECT_EQ(image->get_tck_freq(), 5000u);
    // Compared with 0xE1 in the "key program" row of DeviceTypeWord, this program has neither the
    // KEY_SECURE note nor the KEY_CONFIGURE action, and the word is lower by 0xC0.
    EXPECT_EQ(image->get_jam_device_type(), 0x21u);
}

TEST_F(JbiData, ContradictionsAreRefused)
{
    const std::string notes =
        "NOTE \"DEVICE\" \"KX100\";\nNOTE \"MAX_FREQUENCY\" \"2\";\nNOTE \"MIN_FREQUENCY\" \"1\";\n"
        "NOTE \"NOM_FREQUENCY\" \"5000\";\n";
    // 256 hex digits are 32 words of 8 digits, the full length of an ICB note. The "incomplete"
    // row is thus refused for its absent backup notes and not for its length.
    const std::string icb = std::string(256, 'A');
    struct Case {
        const char* what;
        std::string notes, data;
    };
    const Case cases[] = {
        {"IV sizes differ", notes,
         "BOOLEAN key_data[8] = $AB;\nBOOLEAN init_iv_data[16] = $1234;\n"
         "BOOLEAN swizzled_iv_data[8] = $56;\n"},
        {"short ICB note", notes + "NOTE \"KDV_ICB_DATA\" \"ABCD\";\n", "BOOLEAN key_data[8] = $AB;\n"},
        {"ICB notes incomplete", notes + "NOTE \"KDV_ICB_DATA\" \"" + icb + "\";\n", "BOOLEAN key_data[8] = $AB;\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_messages.clear();
        PGMIO_JBI_DATA data;
        EXPECT_FALSE(load(program(c.notes, "ACTION KEY_PROGRAM = P;\n", c.data), data));
        EXPECT_TRUE(m_messages.has_id(19192)) << m_messages.dump();
    }
    // All three ICB notes are taken: the ICB and backup notes list their
    // 32-bit words from word 0, and word w takes bytes 4w to 4w + 3, least
    // significant first (as the flash holds it); the address is one number.
    m_messages.clear();
    PGMIO_JBI_DATA data;
    std::string words;
    for (unsigned w = 0; w < 32; ++w) {
        // Eight hex digits and the terminator.
        char word[9];
        // The upper bytes 11, 22 and 33 differ and the low byte counts the words, so both a
        // swapped byte order and a shifted word order show up in the comparison below.
        std::snprintf(word, sizeof word, "%08X", 0x11223300u + w);
        words += word;
    }
    // The backup note takes the first 32 digits, which are words 0 to 3 or 16 bytes.
    auto image = load(program(notes + "NOTE \"KDV_ICB_DATA\" \"" + words + "\";\nNOTE \"KDV_ICB_BACKUP_DATA\" \"" +
                                  words.substr(0, 32) + "\";\nNOTE \"KDV_ICB_BACKUP_ADDRESS\" \"01ABCD\";\n",
                              "ACTION KEY_PROGRAM = P;\n", "BOOLEAN key_data[8] = $AB;\n"),
                      data);
    ASSERT_TRUE(image) << m_messages.dump();
    // Fatal checks, because the loops below read through these pointers.
    ASSERT_NE(image->get_kdv_ekp_icb_data(), nullptr);
    ASSERT_NE(image->get_kdv_ekp_backup_data(), nullptr);
    ASSERT_NE(image->get_kdv_ekp_backup_address(), nullptr);
    // Puts a word together from its lowest byte up: bytes 01 33 22 11 give 0x11223301, which is
    // word 1. The casts keep the shift by 24 in unsigned arithmetic.
    auto word_at = [](const uint8_t* p) {
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    };
    for (unsigned w = 0; w < 32; ++w) EXPECT_EQ(word_at(image->get_kdv_ekp_icb_data() + 4 * w), 0x11223300u + w) << w;
    for (unsigned w = 0; w < 4; ++w) EXPECT_EQ(word_at(image->get_kdv_ekp_backup_data() + 4 * w), 0x11223300u + w) << w;
    const uint8_t* address = image->get_kdv_ekp_backup_address();
    // The address 01ABCD is stored in three bytes as CD, AB, 01.
    EXPECT_EQ(uint32_t(address[0]) | uint32_t(address[1]) << 8 | uint32_t(address[2]) << 16, 0x01ABCDu);
}

TEST_F(JbiData, UnreadableFiles)
{
    PGMIO_JBI_DATA data;
    PGMIO_BITFIELD* out = nullptr;
    // The time pointer is null here: a caller that does not want the time may leave it out.
    EXPECT_FALSE(data.load_jam_file(m_dir.file("missing.jbc"), nullptr, &out));
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(m_messages.has_id(210006));
    m_messages.clear();
    // The leading bytes look like a byte-code file, but six bytes cannot hold the header, so the
    // length alone has to stop the load.
    EXPECT_FALSE(data.load_jam_file(write(Bytes{'J', 'A', 'M', 1, 0, 0}), nullptr, &out));  // too short: no message
    EXPECT_EQ(out, nullptr);
    std::string text;
    const Bytes image = program("NOTE \"DEVICE\" \"KX100\";\n", "", "");
    // This static call works on the bytes in memory, with no loader object and no file, and
    // succeeds even for a program without actions.
    EXPECT_TRUE(PGMIO_JBI_DATA::get_device_list(reinterpret_cast<const char*>(image.data()),
                                                std::uint32_t(image.size()), &text));
    EXPECT_EQ(text, "KX100");
}

// The header is checked before the body is read: a table or CRC offset past
// the file refuses it; bytes after the CRC are not read (a sparse tail of
// 300 MB costs nothing).
TEST_F(JbiData, HeaderBeforeBody)
{
    const Bytes good = program("NOTE \"DEVICE\" \"KX100\";\n", "ACTION PROGRAM = P;\n", "");
    // Guarantees that the cut at 60 bytes and the patched words, the last of which covers bytes 40
    // to 43, lie inside the image.
    ASSERT_GE(good.size(), 68u);
    // Returns a copy of the good image with one 32-bit header word replaced, highest byte first:
    // 0x01020304 at 4 puts 01 02 03 04 into bytes 4 to 7. Since good is untouched, each row
    // differs from a loadable file in one field only.
    const auto with_word = [&](std::size_t at, std::uint32_t value) {
        Bytes b = good;
        for (int i = 0; i < 4; ++i) b[at + std::size_t(i)] = std::uint8_t(value >> (24 - 8 * i));
        return b;
    };
    // One more than the file size, so an offset with this value lies beyond the end.
    const std::uint32_t past = std::uint32_t(good.size()) + 1;
    struct Case {
        const char* what;
        Bytes image;
    };
    // "past - 2" is the offset of the last byte: it lies within the file, but a two-byte CRC
    // starting there would run one byte over. The last row covers the opposite limit, a CRC offset
    // of 8 that falls among the header's own fields.
    const Case refused[] = {
        {"zeros", Bytes(4096, 0)},
        {"header cut short", Bytes(good.begin(), good.begin() + 60)},
        {"action table past the end", with_word(4, past)},
        {"data section past the end", with_word(28, past)},
        {"CRC past the end", with_word(40, past - 2)},
        {"CRC inside the header", with_word(40, 8)},
    };
    for (const Case& c : refused) {
        PGMIO_JBI_DATA data;
        EXPECT_EQ(load(c.image, data), nullptr) << c.what;
    }
    // A tail after the CRC: loaded, and the image holds the declared bytes.
    const std::string path = write(good, "tail.jbc");
    // Extends the file to 300 MiB with a hole, which takes up no disk blocks on file systems with
    // sparse files. The load() helper is not used because it would need the whole tail in memory.
    ASSERT_EQ(::truncate(path.c_str(), 300L << 20), 0);
    PGMIO_JBI_DATA data;
    PGMIO_BITFIELD* out = nullptr;
    ASSERT_TRUE(data.load_jam_file(path, nullptr, &out)) << m_messages.dump();
    const std::unique_ptr<PGMIO_BITFIELD> image(out);
    // The size follows the header's declared end and not the file's length, so the tail adds
    // nothing to the image.
    EXPECT_EQ(image->get_qword_bit_size(), good.size() * 8);
}
