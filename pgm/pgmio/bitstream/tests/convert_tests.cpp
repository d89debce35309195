// The conversion driver: the HEX and raw roads of one image (the HEX file
// read back with objcopy equals the raw bytes), the JTAG user codes of
// two-image jobs, the driver's file utilities, and the roads whose writers
// refuse failing with a message.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "pgm_test_support.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_options_export.h"

namespace {

using Bytes = std::vector<uint8_t>;
using PGM_TEST::MessageCapture;
using PGM_TEST::TempDir;

// A path that cannot be opened gives an empty vector, not an error, so a comparison with a
// non-empty image also proves that the file was written.
Bytes read_all(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // The streambuf iterators read raw characters; formatted extraction would skip bytes that
    // happen to be whitespace.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A one-page job whose chain 0 holds one element of the device with an
// image of the given bytes.
struct Job {
    // Declared before ccf, which is given its address: members are destroyed in reverse order, so
    // the options outlive the ccf. Tests change them after construction, before converting.
    PGMIO_FILE_OPTIONS options;
    std::unique_ptr<PGMIO_CCF> ccf;

    Job(const std::string& output, const char* device, const std::vector<Bytes>& images)
    {
        // The page count is the number of images, so each page index of the loop below has a page
        // to go to.
        ccf = std::make_unique<PGMIO_CCF>(FIO_PATH(output), "NONE", &options, 1, static_cast<unsigned>(images.size()),
                                          false, 0.0, 0.0, false, false);
        for (unsigned page = 0; page < images.size(); ++page) {
            auto* e = new PGM_CHAIN_ELEMENT(DIZ_IVOICE_INDEX::lookup_device(device));
            // The size is in bits: the three-byte image makes a field of 24 bits, which the copy
            // below fills exactly.
            auto* image = new PGMIO_BITFIELD("Programmer", images[page].size() * 8);
            std::copy(images[page].begin(), images[page].end(), image->get_base_address());
            e->set_bitfield(image);
            // EXPECT rather than ASSERT, because a fatal assertion returns from its function and
            // cannot be used in a constructor.
            EXPECT_TRUE(ccf->add_chain_element(e, 0, 0, page));
        }
    }
};

// The fixed seed gives the same bytes in each run, so a failing comparison can be repeated.
Bytes random_image(size_t n)
{
    std::mt19937 rng(5);
    Bytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    return b;
}

TEST(ConvertSramFiles, HexAndRawRoadsAgree)
{
    MessageCapture messages;
    PGM_TEST::SettingOverride advanced("PGMIO_USING_CPF_ADVANCED_OPTIONS", "on");
    TempDir dir;
    // 70000 bytes exceed the 65536 that the 16-bit address of an Intel HEX record reaches, so the
    // HEX road also has to carry the upper address part.
    const Bytes image = random_image(70000);

    Job hex(dir.file("out.hexout"), "TMB52", {image});
    hex.options.set_hex_address_count_up(true);
    hex.ccf->set_pof_hex(true);
    ASSERT_TRUE(PGMIO_F2P::convert_sram_files(*hex.ccf)) << messages.dump();

    Job raw(dir.file("out.rpd"), "TMB52", {image});
    raw.options.set_create_krds_bin_file(true);
    raw.ccf->set_rpd_little_endian(true);
    ASSERT_TRUE(PGMIO_F2P::convert_sram_files(*raw.ccf)) << messages.dump();
    EXPECT_EQ(read_all(dir.file("out.rpd")), image);

    const std::string bin = dir.file("hex.bin");
    const std::string cmd = "objcopy -I ihex -O binary '" + dir.file("out.hexout") + "' '" + bin + "'";
    // The exit status is checked first: if objcopy is absent or rejects the file, the test stops
    // here instead of comparing an empty read.
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(read_all(bin), image);

    // Big-endian raw data: every byte bit-reversed.
    Job reversed(dir.file("rev.rpd"), "TMB52", {{0x01, 0x80, 0x0F}});
    reversed.options.set_create_krds_bin_file(true);
    reversed.ccf->set_rpd_little_endian(false);
    ASSERT_TRUE(PGMIO_F2P::convert_sram_files(*reversed.ccf));
    // Bit 0 trades places with bit 7 within each byte while the byte order stays: 0x0F, 00001111,
    // becomes 0xF0, 11110000.
    EXPECT_EQ(read_all(dir.file("rev.rpd")), (Bytes{0x80, 0x01, 0xF0}));
}

TEST(ConvertSramFiles, DifferentJtagUserCodesOfTwoImages)
{
    MessageCapture messages;
    TempDir dir;
    Job job(dir.file("out.pof"), "KLDA06", {{0x00}, {0x00}});
    // Each image sits on its own page of chain 0, so the second argument picks the image and
    // front() is its sole element.
    job.ccf->get_device_chain(0, 0).front()->get_bitfield()->set_jtag_user_code(0x1);
    job.ccf->get_device_chain(0, 1).front()->get_bitfield()->set_jtag_user_code(0x2);
    PGMIO_F2P::check_kdv_jtag_user_code(*job.ccf);
    // With differing codes the job takes the one of the first page, and a single warning names
    // both.
    EXPECT_EQ(job.ccf->get_user_code(), 0x1u);
    ASSERT_EQ(messages.count(MSG_KIND::WARNING), 1u) << messages.dump();
    const auto warning = messages.of_kind(MSG_KIND::WARNING)[0];
    EXPECT_EQ(warning.id, 18385u);
    EXPECT_NE(warning.text.find("0x00000001 and 0x00000002"), std::string::npos) << warning.text;
}

TEST(ConvertSramFiles, FileUtilities)
{
    MessageCapture messages;
    TempDir dir;
    const Bytes data = {1, 2, 3, 4, 5};
    PGMIO_F2P::create_output_file(dir.file("a.rbf"), data.data(), 5);
    EXPECT_EQ(read_all(dir.file("a.rbf")), data);
    ASSERT_TRUE(messages.has_id(20397));
    EXPECT_NE(messages.messages().back().text.find("RBF"), std::string::npos);

    // The caller owns the returned vector, hence the unique_ptr; a file that cannot be read gives
    // null, as checked below.
    std::unique_ptr<PGMIO_BIT_VECTOR> v(PGMIO_F2P::create_bv_from_file(dir.file("a.rbf")));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->get_bit_size(), 40u);
    EXPECT_EQ(v->get_type(), PGMIO_GENERAL_BV_FRAME);
    EXPECT_EQ(Bytes(v->get_base_address(), v->get_base_address() + 5), data);
    EXPECT_EQ(PGMIO_F2P::create_bv_from_file(dir.file("missing.rbf")), nullptr);

    // Drops the messages of the earlier calls, so the id found below can only come from the failed
    // write.
    messages.clear();
    PGMIO_F2P::create_output_file(dir.file("no/such/dir/a.rbf"), data.data(), 5);
    EXPECT_TRUE(messages.has_id(210006)) << messages.dump();
}

}  // namespace
