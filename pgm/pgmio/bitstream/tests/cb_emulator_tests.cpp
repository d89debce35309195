// Control-block emulator files written into a private working folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "pgm_progio_fixtures.h"
#include "pgm_test_support.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_options_export.h"
#include "pgmio_process.h"

namespace {

using PGM_TEST::read_file;
// Checks the three text files written for the control-block emulator: the data words, a size
// summary and a table of frame locations. CbProbe opens up the generator call so that two tests
// can feed it hand-made bit vectors, and a third reaches it through create_bitstream with a
// setting on or off. The files land in the current working folder, so the fixture moves the
// process into a private one and back. Vectors must be in list 0 of the element before the call,
// because that list is the generator's input.
class CbProbe : public PGMIO_F2P {
public:
    using PGMIO_F2P::generate_cb_emulator_files;
};

// The size is in bits, so 12 bits may come with two bytes. The loop stops at the shorter of the
// given bytes and the buffer. The vector is allocated with new and is meant to be handed to an
// element's list.
PGMIO_BIT_VECTOR* bytes_vector(uint32_t n_bits, PGMIO_BIT_VECTOR_TYPE type, std::vector<uint8_t> bytes)
{
    auto* bv = new PGMIO_BIT_VECTOR(n_bits, false, type);
    for (size_t i = 0; i < bytes.size() && i < bv->get_byte_size(); ++i) bv->get_base_address()[i] = bytes[i];
    return bv;
}

class CbEmulator : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.ok());
        // With a null buffer getcwd allocates the string itself, so it is copied into m_old and
        // then freed.
        char* cwd = getcwd(nullptr, 0);
        m_old = cwd;
        free(cwd);
        ASSERT_EQ(chdir(m_dir.path().c_str()), 0);
        const DIZ_IVOICE* device = PGM_TEST::find_indexed_device("TMB52");
        ASSERT_NE(device, nullptr);
        m_element = std::make_unique<PGM_CHAIN_ELEMENT>(device);
        // Position 0 appears as 1 in the file names. Only the base name of the path below is used
        // in them; its folder does not decide where the files go.
        m_element->set_position(0);
        m_element->set_path(FIO_PATH("/projects/x/design.sof"));
        m_element->init_bv_list(0);
    }
    void TearDown() override
    {
        // The element refers to a device of the database, so it goes before the reset. The process
        // also has to leave the private folder before m_dir is destroyed.
        m_element.reset();
        EXPECT_EQ(chdir(m_old.c_str()), 0);
        PGM_TEST::reset_device_database();
    }
    std::string file(const std::string& prefix) const { return m_dir.path() + "/" + prefix + "_1_design_TMB52.dat"; }

    PGMIO_PRIVATE_TEMP_DIR m_dir{"cb_test_"};
    std::string m_old;
    std::unique_ptr<PGM_CHAIN_ELEMENT> m_element;
};

}  // namespace

TEST_F(CbEmulator, WordsSummaryAndLocations)
{
    // The seven vectors hold 76 bits but ten bytes, because the 12-bit one fills two. Type 9 is
    // none of the named sections and tests the fallback.
    m_element->get_bv_list(0)->assign({
        bytes_vector(8, PGMIO_OPTION_FRAME, {0x12}),
        bytes_vector(8, PGMIO_OPTION_FRAME, {0x34}),
        bytes_vector(12, PGMIO_CBI_OPTION_FRAME, {0x05, 0x06}),
        bytes_vector(16, PGMIO_CORE_FRAME, {0xAB, 0xCD}),
        bytes_vector(16, PGMIO_CORE_K4_FRAME, {0x01, 0x02}),
        bytes_vector(8, PGMIO_CORE_FRAME, {0xEE}),
        bytes_vector(8, PGMIO_BIT_VECTOR_TYPE(9), {0x77}),
    });
    PGM_TEST::MessageCapture capture;
    CbProbe().generate_cb_emulator_files(m_element.get());
    EXPECT_TRUE(capture.has_id(210102));
    // Byte stream 12 34 05 06 AB CD 01 02 EE 77: pairs written second byte first.
    EXPECT_EQ(read_file(file("cb_output")), "3412\n0605\nCDAB\n0201\n77EE\n");
    // Core counts K4 and other core frames together, 16 + 16 + 8 = 40, and is then split into 24
    // and 16. The 8 bits of type 9 appear in no line, although their byte is in the data file.
    EXPECT_EQ(read_file(file("cb_summary")),
              "Option Bits Size: 16\nCBI Option  Size: 12\nCFF Bits Size: 0\nCore Bits Size: 40\n"
              "Non-K4 Bits Size: 24\nK4 Bits Size: 16\nPostamble Bits Size: 0\nPadding Bits Size: 0\n"
              "General Bits Size: 0\n");
    // Begin and end advance by the whole 16-bit words in each vector's own bytes. An 8-bit vector
    // has none, so its end is begin minus 1, which wraps to 4294967295 at 0 and gives 3:2 later
    // on. The 12-bit vector counts as one word. K4 and other core frames share one section
    // counter, hence 0, 1, 2.
    EXPECT_EQ(read_file(file("cb_location")),
              "ABS FRAME NUMBER:SECTION FRAME NUMBER:BEGIN BIT NUMBER:END BIT NUMBER:FRAME BITS:FRAME TYPE\n"
              "0:0:0:4294967295:8:OPTION\n"
              "1:1:0:4294967295:8:OPTION\n"
              "2:0:0:0:12:CBI OPTION\n"
              "3:0:1:1:16:CORE\n"
              "4:1:2:2:16:K4\n"
              "5:2:3:2:8:CORE\n"
              "6:0:3:2:8:UNKNOWN\n");
}

TEST_F(CbEmulator, OddByteIsDroppedAndBlockedFileWritesNothing)
{
    m_element->get_bv_list(0)->assign({bytes_vector(24, PGMIO_CORE_FRAME, {0x12, 0x34, 0x05})});
    CbProbe().generate_cb_emulator_files(m_element.get());
    // Three bytes make one word, and 05 has no partner and is left out.
    EXPECT_EQ(read_file(file("cb_output")), "3412\n");
    // The first run's files must go: mkdir would fail on an existing summary file, and old data
    // would spoil the checks for empty output.
    unlink(file("cb_output").c_str());
    unlink(file("cb_summary").c_str());
    unlink(file("cb_location").c_str());
    // A folder in the place of the summary file: no file gets data, no message.
    ASSERT_EQ(mkdir(file("cb_summary").c_str(), 0700), 0);
    PGM_TEST::MessageCapture capture;
    CbProbe().generate_cb_emulator_files(m_element.get());
    EXPECT_FALSE(capture.has_id(210102));
    EXPECT_EQ(read_file(file("cb_output")), "");
    EXPECT_EQ(read_file(file("cb_location")), "");
    // The obstacle is a folder, so it takes rmdir and not unlink.
    rmdir(file("cb_summary").c_str());
}

TEST_F(CbEmulator, BuildingABitstreamWritesTheFilesWhenTheSettingIsOn)
{
    // One sample of the builder's own layouts, one of the generator flow.
    for (const char* sample : {"orb140", "mrv14"}) {
        // Off runs before on because both rounds use the same file names; a file left by the on
        // round would break the check that none exists.
        for (const bool on : {false, true}) {
            SCOPED_TRACE(std::string(sample) + (on ? " on" : " off"));
            PGM_TEST::SettingOverride setting("debug_pgm_f2p_output_cb_files", on ? "on" : "off");
            PGMIO_FILE_OPTIONS options;
            PGMIO_CCF ccf(FIO_PATH(m_dir.path() + "/out.rbf"), "NONE", &options, 1, 1, false, 10.0, 1.0, false, false);
            const FIO_PATH path(std::string(PGM_SAMPLE_DIR) + "/" + sample + ".sof");
            ASSERT_TRUE(ccf.add_sof_file(&path, 0xFFFFFFFFu, 0, 0));
            PGM_CHAIN_ELEMENT* element = ccf.get_device_chain(0, 0).front();
            // The list is created only if the chain has not already done so, since the bitstream
            // is read back from it below.
            if (element->get_bv_list(0) == nullptr) element->init_bv_list(0);
            PGMIO_F2P builder(element->get_device(), element->get_user_display_name());
            PGM_TEST::MessageCapture capture;
            ASSERT_TRUE(builder.create_bitstream(element, nullptr, nullptr)) << capture.dump();

            const std::string suffix = std::to_string(element->get_position() + 1) + "_" + sample + "_" +
                                       element->get_device()->get_name() + ".dat";
            const std::string output = m_dir.path() + "/cb_output_" + suffix;
            EXPECT_EQ(capture.has_id(210101), on);
            EXPECT_EQ(capture.has_id(210102), on);
            struct stat info {};
            if (!on) {
                // A non-zero result from stat means that the file was not created.
                EXPECT_NE(stat(output.c_str(), &info), 0);
                continue;
            }
            // The output file holds the bitstream just built, word by word.
            std::string bytes;
            // Bit sizes are rounded up to bytes for each vector before joining, so a word may span
            // two vectors as in the generator's output.
            for (const PGMIO_BIT_VECTOR* bv : *element->get_bv_list(0))
                bytes.append(reinterpret_cast<const char*>(bv->get_base_address()), (bv->get_bit_size() + 7) / 8);
            // Without this an empty bitstream would match an empty file and prove nothing.
            ASSERT_GT(bytes.size(), 2u);
            std::ostringstream words;
            // The bound skips an unpaired last byte, just as the generator does.
            for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
                char line[8];
                // The casts keep bytes from 0x80 up from being sign-extended, which would print AB
                // as FFFFFFAB where char is signed. Four digits, the newline and the terminator
                // need 6 of the 8 characters.
                std::snprintf(line, sizeof line, "%02X%02X\n", uint8_t(bytes[i + 1]), uint8_t(bytes[i]));
                words << line;
            }
            // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole bitstreams.
            EXPECT_TRUE(read_file(output) == words.str());
            EXPECT_EQ(stat((m_dir.path() + "/cb_summary_" + suffix).c_str(), &info), 0);
            EXPECT_EQ(stat((m_dir.path() + "/cb_location_" + suffix).c_str(), &info), 0);
        }
    }
}
