// The frame-bits generator proxy: number lists, data masks, the generator
// flow of a generator-flow device into the element's list 0 (decoded here
// independently), programmer-bit overrides and generator feedback.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core_general.h"
#include "pgm_test_support.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_fbgen_proxy_export.h"
#include "pgmio_side_files_export.h"
#include "prog_bitsgen.h"

namespace {

using PGM_TEST::MessageCapture;
using PGM_TEST::SettingOverride;

// A number counts when an '@' stands on both sides of it, so "12" and "@7" give an empty list and
// "head" and "tail" are dropped. Blanks and tabs around a number are accepted, but one bad field
// discards the whole list, including numbers already read.
TEST(FbgenProxy, NumberLists)
{
    const struct {
        const char* text;
        std::vector<uint32_t> expected;
    } cases[] = {
        {"", {}},       {"12", {}}, {"@7", {}}, {"@0@15@32@47@", {0, 15, 32, 47}}, {"head@ 3 @\t9\t@tail", {3, 9}},
        {"@1@@2@", {}},  // an empty field empties the list
        {"@1@x@", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(PGMIO_FBGEN_PROXY::parse_number_list(c.text), c.expected) << c.text;
}

TEST(FbgenProxy, DataMasks)
{
    // The data start as 0xFF, so a cleared bit shows as 0. Bits 2 to 5 are 0x3C: the plain mask
    // keeps them and clears the rest, while MASKOFF clears them and leaves 0xC3. Settings that do
    // not fit the data (end 8 of 8 bits, start above end, size 9, a broken list) leave the byte
    // unchanged.
    const struct {
        const char* what;
        std::vector<std::pair<std::string, std::string>> settings;
        // Picks the rectangle mask, whose list reads start column, start row, end column, end row.
        // "@1@0@2@1@" covers columns 1-2 of rows 0-1. By rows the bit is row x 4 + column, which
        // clears bits 1, 2, 5 and 6 (0x99); by columns it is column x 2 + row, which clears bits 2
        // to 5 (0xC3).
        bool rectangle;
        uint8_t expected;
    } cases[] = {
        {"no settings", {}, false, 0xFF},
        {"linear keeps 2-5",
         {{"PGM_FBGEN_LMASK_CRAM_DATA_SIZE", "8"}, {"PGM_FBGEN_LMASK_CRAM_DATA", "@2@5@"}},
         false,
         0x3C},
        {"linear clears 2-5",
         {{"PGM_FBGEN_LMASK_CRAM_DATA_SIZE", "8"},
          {"PGM_FBGEN_LMASK_CRAM_DATA", "@2@5@"},
          {"PGM_FBGEN_LMASK_CRAM_MASKOFF", "on"}},
         false,
         0xC3},
        {"end = n", {{"PGM_FBGEN_LMASK_CRAM_DATA_SIZE", "8"}, {"PGM_FBGEN_LMASK_CRAM_DATA", "@2@8@"}}, false, 0xFF},
        {"start > end", {{"PGM_FBGEN_LMASK_CRAM_DATA_SIZE", "8"}, {"PGM_FBGEN_LMASK_CRAM_DATA", "@5@2@"}}, false, 0xFF},
        {"size differs",
         {{"PGM_FBGEN_LMASK_CRAM_DATA_SIZE", "9"}, {"PGM_FBGEN_LMASK_CRAM_DATA", "@2@5@"}},
         false,
         0xFF},
        {"empty field",
         {{"PGM_FBGEN_LMASK_CRAM_DATA_SIZE", "8"}, {"PGM_FBGEN_LMASK_CRAM_DATA", "@2@@5@"}},
         false,
         0xFF},
        {"rectangle by rows",
         {{"PGM_FBGEN_RMASK_CRAM_DATA_COL_SIZE", "4"},
          {"PGM_FBGEN_RMASK_CRAM_DATA_ROW_SIZE", "2"},
          {"PGM_FBGEN_RMASK_CRAM_DATA", "@1@0@2@1@"},
          {"PGM_FBGEN_RMASK_CRAM_MASKOFF", "on"}},
         true,
         0x99},
        {"rectangle by columns",
         {{"PGM_FBGEN_RMASK_CRAM_DATA_COL_SIZE", "4"},
          {"PGM_FBGEN_RMASK_CRAM_DATA_ROW_SIZE", "2"},
          {"PGM_FBGEN_RMASK_CRAM_DATA", "@1@0@2@1@"},
          {"PGM_FBGEN_RMASK_CRAM_MASKOFF", "on"},
          {"PGM_SOF_CRAM_DATA_IN_COL_ADDRESSING", "on"}},
         true,
         0xC3},
        {"rectangle out of range",
         {{"PGM_FBGEN_RMASK_CRAM_DATA_COL_SIZE", "4"},
          {"PGM_FBGEN_RMASK_CRAM_DATA_ROW_SIZE", "2"},
          {"PGM_FBGEN_RMASK_CRAM_DATA", "@1@0@4@1@"}},
         true,
         0xFF},
    };
    for (const auto& c : cases) {
        // The overrides live for one round of the loop, so no setting carries over into the next
        // case.
        std::vector<std::unique_ptr<SettingOverride>> overrides;
        for (const auto& [name, value] : c.settings)
            overrides.push_back(std::make_unique<SettingOverride>(name, value));
        uint8_t data = 0xFF;
        uint8_t* array = &data;
        // The mask edits the byte in place. The 8 is the data size in bits, which the configured
        // size, or columns x rows (4 x 2), has to match.
        if (c.rectangle)
            PGMIO_FBGEN_PROXY::apply_rectangle_data_mask(array, 8, "PGM_FBGEN_RMASK", "CRAM");
        else
            PGMIO_FBGEN_PROXY::apply_linear_data_mask(array, 8, "PGM_FBGEN_LMASK", "CRAM");
        EXPECT_EQ(data, c.expected) << c.what;
    }
}

// A generator-flow element of VLG47 (family control data "veldrin10gx":
// 8-bit words, a 64-word option-bits block and a 1024-word pad after it,
// 4-word CRAM frames) with a patterned image of 640 frames of 32 bits.
class FbgenFlow : public ::testing::Test {
protected:
    // The looping tests also call this themselves, to start each case with a new element that
    // holds no frames or overrides of the case before.
    void SetUp() override
    {
        m_device = DIZ_IVOICE_INDEX::lookup_device("VLG47");
        ASSERT_NE(m_device, nullptr);
        ASSERT_TRUE(m_device->get_fbgen_flow());
        m_element = std::make_unique<PGM_CHAIN_ELEMENT>(m_device);
        // 20480 bits are the 640 frames x 32 bits, that is 2560 bytes.
        auto* image = new PGMIO_BITFIELD("test", 20480, false, 0, false, 0, false, 72);
        // Cut to 8 bits, the pattern runs through all 256 values before it repeats, so a frame
        // moved by fewer than 64 places is noticed in the comparison with the image.
        for (uint32_t i = 0; i < 2560; ++i) image->get_base_address()[i] = static_cast<uint8_t>(i * 7 + 1);
        image->set_jtag_user_code(0x5A470001);
        m_element->set_bitfield(image);
        m_element->init_bv_list(0);
    }

    // Runs the builder's generator road through a proxy with the builder's
    // two overrides (plus extra entries).
    bool generate(const std::vector<PGMIO_FBGEN_BIT_ACCESS_ENTRY*>& extra = {})
    {
        // The proxy ends with this function; what the tests look at afterwards is kept in
        // m_element.
        PGMIO_FBGEN_PROXY proxy(m_element.get());
        proxy.create_bit_access();
        proxy.create_bit_access();  // once only
        PGMIO_F2P builder(m_device, "VLG47");
        builder.set_programmer_bits_in_fbgen(&proxy, m_element.get(), nullptr);
        // The entries go into the element's bit access, so create_bit_access() has to come first.
        // Ownership passes with the unique_ptr: a caller must hand over heap entries and not
        // delete them.
        for (auto* entry : extra)
            m_element->bit_access()->add_entry(std::unique_ptr<PGMIO_FBGEN_BIT_ACCESS_ENTRY>(entry));
        return proxy.generate_bitstream();
    }

    // Faults turn DISABLE_COL_BITS_UPDATED on, a field veldrin10gx lacks.
    // Fills db with a device database of links to the built one whose
    // veldrin10gx control data have that one-bit field at logical bit 194
    // (free there), and gives db's folder.
    static std::string database_with_column_bits_field(const PGM_TEST::TempDir& db)
    {
        const std::string built = gen_get_device_db_fullpath();
        // The control file is left out of the links because a changed copy is written under its
        // name below; the built database itself stays as it is.
        for (const auto& entry : std::filesystem::directory_iterator(built))
            if (entry.path().filename() != "ctrl_family.json")
                std::filesystem::create_symlink(entry.path(), db.file(entry.path().filename().string()));
        std::string data = PGM_TEST::read_file(built + "/ctrl_family.json");
        const std::string list = "\"ob_datas\": [";
        // The inner search finds the family's name and the outer one the first "ob_datas" list
        // after it, so lists of families placed earlier are passed over. If the name is missing,
        // the outer search starts at npos and fails too.
        const size_t at = data.find(list, data.find("\"name\": \"veldrin10gx\""));
        // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns
        // a value.
        EXPECT_NE(at, std::string::npos);
        if (at != std::string::npos)
            data.insert(at + list.size(), "{\"type\": 70, \"bit_index\": 194, \"bit_offset\": 0, \"count\": 1}, ");
        db.write("ctrl_family.json", data);
        return db.path();
    }

    // Bits are counted from the lowest bit of byte 0.
    static bool bit(const uint8_t* data, size_t k) { return (data[k / 8] >> (k % 8)) & 1u; }
    // Logical option bit e of the option frame (64 words of 8 bits).
    static bool option_bit(const PGMIO_BIT_VECTOR& frame, uint32_t e)
    {
        // Logical bits run across the words: bit e lies in word e % 64 at position e / 64. Bit
        // 220, for example, is in word 28 at position 3, so it is bit 227 of the frame.
        return bit(frame.get_base_address(), e / 64 + (e % 64) * 8);
    }
    // Finds the frame by its block type, 33. It gives null when the list has no such frame, and
    // the callers dereference the result, so call it after a successful generation.
    const PGMIO_BIT_VECTOR* option_frame() const
    {
        for (const PGMIO_BIT_VECTOR* bv : *m_element->get_bv_list(0))
            if (bv->get_fbgen_block_type() == 33) return bv;
        return nullptr;
    }

    const DIZ_IVOICE* m_device = nullptr;
    // Replaced on each SetUp(), so pointers to its lists or frames must not be kept across that
    // call.
    std::unique_ptr<PGM_CHAIN_ELEMENT> m_element;
};

TEST_F(FbgenFlow, GeneratedFramesDecodeToTheImage)
{
    MessageCapture capture;
    ASSERT_TRUE(generate()) << capture.dump();
    const auto& list = *m_element->get_bv_list(0);
    // PAD1 (8 words), DUMMY1 (4 and its flag word), option bits, DYN_OB_PAD
    // (1024), 640 CRAM frames, POSTAMBLE (16).
    ASSERT_EQ(list.size(), 645u);
    // The types of the four leading frames, in list order. The CRAM frames follow at index 4, and
    // one closing frame makes 4 + 640 + 1 = 645.
    const uint32_t block_types[] = {22, 2, 33, 40};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(list[i]->get_fbgen_block_type(), block_types[i]);
    EXPECT_EQ(list[0]->get_bit_size(), 64u);
    // 64 words x 8 bits are 512 bits; the frame is 16 bits longer than that.
    EXPECT_EQ(list[2]->get_bit_size(), 528u);
    EXPECT_EQ(list.back()->get_fbgen_block_type(), 39u);
    std::vector<uint8_t> cram;
    std::vector<uint8_t> all;
    for (const PGMIO_BIT_VECTOR* bv : list)
        all.insert(all.end(), bv->get_base_address(), bv->get_base_address() + bv->get_byte_size());
    for (size_t i = 4; i < 644; ++i) {
        const PGMIO_BIT_VECTOR& frame = *list[i];
        ASSERT_EQ(frame.get_fbgen_block_type(), 37u);
        ASSERT_EQ(frame.get_type(), PGMIO_BIT_VECTOR_TYPE(3));
        ASSERT_EQ(frame.get_bit_size(), 48u);
        const uint8_t* d = frame.get_base_address();
        // The first 4 of a frame's 6 bytes are image data; the other two are its CRC, stored low
        // byte first.
        cram.insert(cram.end(), d, d + 4);
        // Recomputes the CRC for the first three CRAM frames, entries 4 to 6, with an
        // implementation independent of the generator.
        if (i < 7) {
            const long crc =
                PGM_TEST::crcmod_crc(std::vector<uint8_t>(d, d + 4), "crcmod.predefined.mkCrcFun('modbus')");
            ASSERT_GE(crc, 0) << "python3 crcmod";
            EXPECT_EQ(d[4] | d[5] << 8, crc);
        }
    }
    EXPECT_EQ(cram, std::vector<uint8_t>(m_element->get_bitfield()->get_base_address(),
                                         m_element->get_bitfield()->get_base_address() + 2560));
    // The overrides: not compressed, the image's user code.
    const PGMIO_BIT_VECTOR& ob = *option_frame();
    EXPECT_TRUE(option_bit(ob, 60));
    uint32_t code = 0;
    // The user code lies at logical bits 220 to 251, lowest bit first.
    for (uint32_t j = 0; j < 32; ++j) code |= uint32_t(option_bit(ob, 220 + j)) << j;
    EXPECT_EQ(code, 0x5A470001u);
    // The write count equals the number of CRAM frames.
    EXPECT_EQ(m_element->get_pr_write_count(), 640u);
    // The generator outlives the proxy that ran it, because the element's bit access keeps it.
    EXPECT_NE(m_element->bit_access()->get_generator(), nullptr);
    // The list CRC was taken at generation, before the overrides changed the option frame.
    EXPECT_NE(m_element->get_bv_list_crc_value(), 0u);
}

// Generators that fail one step of the flow.
class FailingGenerator : public FBGEN_IGEN {
public:
    explicit FailingGenerator(bool fail_initialise) : m_fail_initialise(fail_initialise) {}
    int initialise(int version, int option_bits_only, int frame_crc, void* reserved, int revision) override
    {
        // The base class does its normal work first; just the returned code is replaced.
        const int r = FBGEN_IGEN::initialise(version, option_bits_only, frame_crc, reserved, revision);
        return m_fail_initialise ? FBGEN_ERR_NO_CONTROL_DATA : r;
    }
    // With the flag false this returns false without running the base class, so initialisation
    // succeeds and generation is the step that fails.
    bool generate() override { return m_fail_initialise && FBGEN_IGEN::generate(); }

private:
    bool m_fail_initialise;
};

class FailingFactory : public FBGEN_IGEN_FACTORY {
public:
    explicit FailingFactory(bool fail_initialise) : m_fail_initialise(fail_initialise) {}
    // Gives a new object on each call, which the caller has to delete.
    FBGEN_IGEN* create_generator() override { return new FailingGenerator(m_fail_initialise); }

private:
    bool m_fail_initialise;
};

TEST_F(FbgenFlow, FailedStepEndsWithOneErrorAndNoFrames)
{
    const uint8_t one = 1;
    const struct {
        const char* step;
        int factory;  // 0: built-in, 1: initialise fails, 2: generation fails
        bool bad_override;
    } cases[] = {
        {"apply the programmer's option bits", 0, true},
        {"load the design data", 1, false},
        {"generate the frames", 2, false},
    };
    for (const auto& c : cases) {
        SetUp();
        m_element->set_path(FIO_PATH("/designs/f.sof"));
        // Declared outside the if block so that the factory is alive until it is deregistered
        // below.
        std::unique_ptr<FailingFactory> factory;
        if (c.factory != 0) {
            factory = std::make_unique<FailingFactory>(c.factory == 1);
            fbgen_set_factory(factory.get());
        }
        // Serves to make the bad entry; generate() builds its own proxy. No block is called
        // NO_BLOCK, so the entry is accepted here and fails when the option bits are applied.
        PGMIO_FBGEN_PROXY maker(m_element.get());
        std::vector<PGMIO_FBGEN_BIT_ACCESS_ENTRY*> extra;
        if (c.bad_override)
            extra.push_back(maker.make_bit_access_entry("NO_BLOCK", "OPTION_BITS", "DECOMPRESSION", &one, 1));
        MessageCapture capture;
        EXPECT_FALSE(generate(extra)) << c.step;
        // Null brings back the built-in factory. This comes before the fatal assertions, which
        // would otherwise leave a destroyed factory registered.
        fbgen_set_factory(nullptr);
        EXPECT_TRUE(m_element->get_bv_list(0)->empty()) << c.step;
        ASSERT_EQ(capture.count(MSG_KIND::ERROR), 1u) << capture.dump();
        const auto errors = capture.of_kind(MSG_KIND::ERROR);
        const auto& m = errors.front();
        EXPECT_EQ(m.id, 20398u);
        // The step text completes the sentence, so the message tells which step failed.
        EXPECT_EQ(m.text, std::string("Failed to create the bitstream of the file /designs/f.sof. The bitstream "
                                      "generator could not ") +
                              c.step + ".");
    }
    // Without any override the frames come.
    m_element->set_bit_access(nullptr);
    // Uses the element left by the last case with its overrides removed. Having none counts as
    // success, and option bit 60 stays 0, whereas the builder's override sets it to 1.
    PGMIO_FBGEN_PROXY bare(m_element.get());
    EXPECT_TRUE(bare.apply_programmer_bits());
    EXPECT_TRUE(bare.generate_bitstream());
    EXPECT_EQ(m_element->get_bv_list(0)->size(), 645u);
    EXPECT_FALSE(option_bit(*option_frame(), 60));
}

TEST_F(FbgenFlow, InjectedFaultsAreReported)
{
    PGM_TEST::TempDir db;
    PGM_TEST::EnvOverride devdb("BRENMOR_DEVDB_DIR", database_with_column_bits_field(db));
    // With the update setting unset, the fault list makes the field 1; with "off" it keeps its
    // default of 0. The message appears in both cases.
    const struct {
        const char* update_setting;  // null: unset
        const char* value_text;
        bool field;
    } cases[] = {{nullptr, "1 (Disabled)", true}, {"off", "default", false}};
    for (const auto& c : cases) {
        SetUp();
        // Frame 1, bit 3. The four frames ahead of the CRAM data make it bitstream frame 5 in the
        // message.
        SettingOverride faults("PGM_FBGEN_FAULT_INJECTION_LOCATIONS", "@1@3@");
        std::unique_ptr<SettingOverride> update;
        if (c.update_setting) update = std::make_unique<SettingOverride>("PGM_FI_UPDATE_COL_CRC_OB", c.update_setting);
        MessageCapture capture;
        ASSERT_TRUE(generate());
        const auto& messages = capture.messages();
        ASSERT_EQ(messages.size(), 2u) << capture.dump();
        EXPECT_EQ(messages[0].text,
                  std::string("Update DISABLE_COL_BITS_UPDATED option bit to value: ") + c.value_text);
        EXPECT_EQ(messages[1].text,
                  "Inject fault at SOF frame 1, bit(s): 3\n\t\tBS frame 5, bit(s): 3\n\t\tEDCRC frame 1, bit(s): 3");
        EXPECT_EQ(option_bit(*option_frame(), 194), c.field);
        // CRAM frame 1 (list entry 5) carries the flipped bit.
        const uint8_t* frame = (*m_element->get_bv_list(0))[5]->get_base_address();
        // Image bit 35 is bit 3 of byte 4, whose value is 4 x 7 + 1 = 0x1D, so the bit is 1 in the
        // image and must be 0 in the frame.
        EXPECT_EQ(bit(frame, 3), !bit(m_element->get_bitfield()->get_base_address(), 32 + 3));
    }
}

// A generator whose feedback is scripted: faults and option-update requests.
class ScriptedGenerator : public FBGEN_IGEN {
public:
    bool generate() override
    {
        // The real generation runs first, so the frames exist and the scripted lists replace
        // whatever it reported.
        const bool ok = FBGEN_IGEN::generate();
        // The first number is the frame and the others are bits in it, as the expected message
        // shows.
        result().cram_injected_faults = {{12, 3, 7}};
        result().cram_injected_bs_faults = {{40, 100, 101}};
        result().cram_injected_edcrc_faults = {{5, 8, 9}};
        // Each request holds a field type, a value and a quiet flag. The type is not a bit
        // position: type 60 is EMR_DELAY at logical bits 168 to 171, while logical bit 60 belongs
        // to DECOMPRESSION.
        result().option_updates = {{46, 0, true}, {1, 5, false}, {60, 0xA, false}};
        return ok;
    }
};

class ScriptedFactory : public FBGEN_IGEN_FACTORY {
public:
    FBGEN_IGEN* create_generator() override { return new ScriptedGenerator; }
};

TEST_F(FbgenFlow, GeneratorFeedbackIsApplied)
{
    PGM_TEST::TempDir db;
    PGM_TEST::EnvOverride devdb("BRENMOR_DEVDB_DIR", database_with_column_bits_field(db));
    ScriptedFactory factory;
    fbgen_set_factory(&factory);
    MessageCapture capture;
    // The result is kept and checked after the factory is deregistered, since a failing ASSERT
    // returns at once and the factory is a local object.
    const bool generated = generate();
    fbgen_set_factory(nullptr);
    ASSERT_TRUE(generated);
    const auto& messages = capture.messages();
    // Three messages for all the feedback: the quiet request and the one without a field add none.
    ASSERT_EQ(messages.size(), 3u) << capture.dump();
    EXPECT_EQ(messages[1].text,
              "Inject fault at SOF frame 12, bit(s): 3, 7\n\t\tBS frame 40, bit(s): 100, 101\n\t\tEDCRC frame 5, "
              "bit(s): 8, 9");
    // The quiet request changes its field silently; DUMMY1 has no field here.
    EXPECT_EQ(messages[2].text.rfind("Update EMR_DELAY option bit to value: ", 0), 0u) << messages[2].text;
    const PGMIO_BIT_VECTOR& ob = *option_frame();
    // The builder's override had set this bit to 1, so the 0 shows that generator feedback is
    // applied after the overrides.
    EXPECT_FALSE(option_bit(ob, 60));  // DECOMPRESSION forced to 0 by the quiet request
    uint32_t delay = 0;
    // Four bits, lowest first: the value 0xA sets logical bits 169 and 171.
    for (uint32_t j = 0; j < 4; ++j) delay |= uint32_t(option_bit(ob, 168 + j)) << j;
    EXPECT_EQ(delay, 0xAu);
}

TEST_F(FbgenFlow, SpecialBitstreamOfAGeneratorDeviceDoesNothing)
{
    PGMIO_FBGEN_PROXY proxy(m_element.get());
    // The call reports success although it makes no frames and leaves the element's recreation
    // flag unset.
    EXPECT_TRUE(proxy.create_special_bitstream("seu", "", true));
    EXPECT_TRUE(m_element->get_bv_list(0)->empty());
    EXPECT_FALSE(m_element->get_prevent_bitstream_recreation());
}

}  // namespace
