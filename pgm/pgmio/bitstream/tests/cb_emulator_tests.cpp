// Control-block emulator files written into a private working folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "pgm_progio_fixtures.h"
#include "pgm_test_support.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_process.h"

namespace {

using PGM_TEST::read_file;
class CbProbe : public PGMIO_F2P {
public:
    using PGMIO_F2P::generate_cb_emulator_files;
};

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
        char* cwd = getcwd(nullptr, 0);
        m_old = cwd;
        free(cwd);
        ASSERT_EQ(chdir(m_dir.path().c_str()), 0);
        const DIZ_IVOICE* device = PGM_TEST::find_indexed_device("TMB52");
        ASSERT_NE(device, nullptr);
        m_element = std::make_unique<PGM_CHAIN_ELEMENT>(device);
        m_element->set_position(0);
        m_element->set_path(FIO_PATH("/projects/x/design.sof"));
        m_element->init_bv_list(0);
    }
    void TearDown() override
    {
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
    EXPECT_EQ(read_file(file("cb_summary")),
              "Option Bits Size: 16\nCBI Option  Size: 12\nCFF Bits Size: 0\nCore Bits Size: 40\n"
              "Non-K4 Bits Size: 24\nK4 Bits Size: 16\nPostamble Bits Size: 0\nPadding Bits Size: 0\n"
              "General Bits Size: 0\n");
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
    EXPECT_EQ(read_file(file("cb_output")), "3412\n");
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
    rmdir(file("cb_summary").c_str());
}
