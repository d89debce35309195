// Configuration-device page builder: line interleaving with pre-padding,
// the all-ones tail, growth by whole device sizes for the older
// configuration devices, DRESKAN compression and its failure, and the CFM
// and partial-reconfiguration pages.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "pgm_test_support.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_msg.h"
#include "pgmio_options_export.h"
#include "pgmio_page_builder.h"
#include "pgmio_pcf_info_export.h"

namespace {

using Bits = std::vector<int>;

// Bundles the options with the job that points to them. The options are declared first, so they
// are built before the CCF and destroyed after it; swapping the members would leave the CCF with a
// dangling pointer during destruction. Page 0 is selected because the builds here use that page.
struct Job {
    PGMIO_FILE_OPTIONS options;
    std::unique_ptr<PGMIO_CCF> ccf;
    Job(unsigned width, const std::string& device)
    {
        ccf = std::make_unique<PGMIO_CCF>(FIO_PATH("out.pof"), device, &options, width, 1, false, 10.0, 1.0, false,
                                          false);
        ccf->set_page(0);
    }
};

// Packs a list of 0 and 1 values into a vector, lowest bit first. The vector starts cleared, so
// only the ones are written. The result is a raw pointer that the tests give to a page and do not
// delete.
PGMIO_BIT_VECTOR* vec(const Bits& bits, PGMIO_BIT_VECTOR_TYPE type = PGMIO_GENERAL_BV_FRAME)
{
    auto* bv = new PGMIO_BIT_VECTOR(static_cast<uint32_t>(bits.size()), false, type);
    for (size_t i = 0; i < bits.size(); ++i)
        if (bits[i]) bv->get_base_address()[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
    return bv;
}

// A linear congruential generator, so a given seed repeats the same bits in each run. Bit 16 is
// taken because the low bits of such a generator repeat after very short periods; the unsigned
// arithmetic wraps by design.
Bits pattern(size_t n, unsigned seed)
{
    Bits b(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        b[i] = (seed >> 16) & 1;
    }
    return b;
}

int bit(const PGMIO_LOGICAL_ADDR_DATA& page, uint64_t i)
{
    return (page.get_data()[i / 8] >> (i % 8)) & 1;
}

// Builds page 0 with the skip flag on and takes ownership of the result. A fatal assertion cannot
// be used in a function that returns a value, so a failed build is only recorded here and callers
// must check the pointer before reading it.
std::unique_ptr<PGMIO_LOGICAL_ADDR_DATA> build(PGMIO_LOGICAL_PAGE& page, Job& job)
{
    PGMIO_LOGICAL_ADDR_DATA* out = nullptr;
    EXPECT_TRUE(pgmio_build_page_data(&page, &out, *job.ccf, true, 0));
    return std::unique_ptr<PGMIO_LOGICAL_ADDR_DATA>(out);
}

TEST(PageBuilder, SingleLineIsTheVectorsLastFirstWithAnAllOnesTail)
{
    // Either spelling of NONE and an empty name all mean no configuration device, so the page is
    // exactly as long as its data.
    for (const char* none : {"NONE", "none", ""}) {
        Job job(1, none);
        const Bits a = pattern(12, 1), b = pattern(7, 2);
        PGMIO_LOGICAL_PAGE page(1);
        page.set_bv_list({vec(b), vec(a)}, 0);  // a is the start of the data
        auto out = build(page, job);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->get_n_bits_used(), 19u);
        EXPECT_EQ(out->get_size(), 19u);
        EXPECT_EQ(out->get_name(), "Page_0");
        // The flag holds the number of used bits modulo 16, here 19 % 16 = 3.
        EXPECT_EQ(out->get_flag_a(), 19 % 16);
        for (int i = 0; i < 12; ++i) EXPECT_EQ(bit(*out, i), a[i]) << i;
        for (int i = 0; i < 7; ++i) EXPECT_EQ(bit(*out, 12 + i), b[i]) << i;
        // The 19 bits leave three in byte 2, so its upper five bits must all be ones.
        EXPECT_EQ(out->get_data()[2] >> 3, 0x1F);  // rest of the last byte
    }
}

TEST(PageBuilder, FourLinesEndTogetherWithPrePadding)
{
    // The longest line has 12 bits, so the page has 4 * 12 = 48. The shorter lines are padded at
    // the front by 2 and 4 bits so that all four end together.
    const uint32_t sizes[4] = {10, 12, 12, 8};
    for (int pad : {1, 0}) {
        // The setting gives the value of the padding bits, and both values are tried.
        PGM_TEST::SettingOverride setting("PGMIO_BITSLICE_PRE_PADDING", pad);
        Job job(4, "NONE");
        PGMIO_LOGICAL_PAGE page(4);
        std::vector<Bits> lines;
        for (uint32_t i = 0; i < 4; ++i) {
            lines.push_back(pattern(sizes[i], 10 + i));
            page.set_bv_list({vec(lines.back())}, i);
        }
        auto out = build(page, job);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->get_size(), 48u);
        EXPECT_EQ(out->get_n_bits_used(), 48u);
        for (uint32_t i = 0; i < 4; ++i) {
            const uint32_t start = 12 - sizes[i];
            for (uint32_t d = 0; d < start; ++d) EXPECT_EQ(bit(*out, d * 4 + i), pad) << i << " " << d;
            for (uint32_t k = 0; k < sizes[i]; ++k) EXPECT_EQ(bit(*out, (start + k) * 4 + i), lines[i][k]) << i;
        }
    }
}

TEST(PageBuilder, OlderConfigurationDeviceGrowsByWholeDevices)
{
    const DIZ_IVOICE* dev = DIZ_IVOICE_INDEX::lookup_device("KRD1P24");
    ASSERT_NE(dev, nullptr);
    PGMIO_PCF_FILE_INFO_LIST* records = dev->get_pcf_info()->get_pcf_file_info("krd1p24");
    if (records == nullptr || records->empty()) GTEST_SKIP() << "no programming record for KRD1P24";
    // The expected capacity of one device is its bit count without the option register and without
    // four further bits.
    uint64_t device_bits = records->front()->get_device_bit_count() - records->front()->get_size_of_option_register();
    device_bits -= 4;  // die 320
    Job job(1, "KRD1P24");
    // The first vector leaves 10 bits free and the second needs 20. It is not split: it starts at
    // the next device, and the gap is filled with ones. The page grows to two full devices, while
    // the used bits count the gap and end at device_bits + 20.
    const Bits a = pattern(device_bits - 10, 3), b = pattern(20, 4);
    PGMIO_LOGICAL_PAGE page(1);
    page.set_bv_list({vec(b), vec(a)}, 0);
    auto out = build(page, job);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->get_size(), 2 * device_bits);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(bit(*out, device_bits - 10 + i), 1);  // rest of device 1
    for (int i = 0; i < 20; ++i) EXPECT_EQ(bit(*out, device_bits + i), b[i]) << i;
    EXPECT_EQ(out->get_n_bits_used(), device_bits + 20);
}

TEST(PageBuilder, OlderConfigurationDeviceSkipsTheFirstVectorBehindOlderFpgas)
{
    const DIZ_IVOICE* fpga = DIZ_IVOICE_INDEX::lookup_device("UNL36");  // family 1
    ASSERT_NE(fpga, nullptr);
    const DIZ_IVOICE* dev = DIZ_IVOICE_INDEX::lookup_device("KRD1P24");
    ASSERT_NE(dev, nullptr);
    PGMIO_PCF_FILE_INFO_LIST* records = dev->get_pcf_info()->get_pcf_file_info("krd1p24");
    if (records == nullptr || records->empty()) GTEST_SKIP() << "no programming record for KRD1P24";
    const Bits first = pattern(16, 7), rest = pattern(24, 8);
    for (bool skip : {true, false}) {
        Job job(1, "KRD1P24");
        // The chain element makes the skip rule apply. The test above also builds with the flag on
        // but has no FPGA in its chain, and there the list front is kept.
        auto* element = new PGM_CHAIN_ELEMENT(fpga);
        element->set_bitfield(new PGMIO_BITFIELD("test", 8));
        ASSERT_TRUE(job.ccf->add_chain_element(element, PGMIO_CCF::END, 0, 0));
        PGMIO_LOGICAL_PAGE page(1);
        page.set_bv_list({vec(first), vec(rest)}, 0);  // list front: the first vector in list order
        PGMIO_LOGICAL_ADDR_DATA* out = nullptr;
        ASSERT_TRUE(pgmio_build_page_data(&page, &out, *job.ccf, skip, 0));
        std::unique_ptr<PGMIO_LOGICAL_ADDR_DATA> keep(out);
        // The list front is the end of the data, so skipping it leaves 24 bits and keeping it
        // gives 24 + 16 = 40. The page starts with the same 24 bits either way.
        EXPECT_EQ(out->get_n_bits_used(), skip ? 24u : 40u);
        for (int i = 0; i < 24; ++i) EXPECT_EQ(bit(*out, i), rest[i]) << i;
    }
}

TEST(PageBuilder, DreskanCompressionShrinksOrFailsWithThePrompt)
{
    {
        // Sparse data shrink: the page holds the compressed bits.
        Job job(1, "KRDE64");
        job.options.set_use_compression(true);
        PGMIO_LOGICAL_PAGE page(1);
        Bits data(256, 0);
        data[5] = 1;
        page.set_bv_list({vec(data)}, 0);
        auto out = build(page, job);
        ASSERT_TRUE(out);
        // The limit is the uncompressed length, 256 bits less 16 postamble bits.
        EXPECT_LT(out->get_size(), 240u);
        EXPECT_EQ(out->get_size(), out->get_n_bits_used());
        // Success leaves the compression option on, while the failing case below expects it to be
        // switched off.
        EXPECT_TRUE(static_cast<bool>(job.options.get_option_value(PGMIO_PCF_OPT_USE_COMPRESSION)));
    }
    {
        // A page with a fixed start and end address is compressed to whole
        // 80-bit groups.
        Job job(1, "KRDE64");
        job.options.set_use_compression(true);
        job.ccf->set_addr_scheme(0, PGMIO_PAGE_ADDRESS_BLOCK);
        ASSERT_EQ(job.ccf->get_addr_scheme(0), PGMIO_PAGE_ADDRESS_BLOCK);
        PGMIO_LOGICAL_PAGE page(1);
        Bits data(256, 0);
        data[5] = data[40] = 1;  // 84 bits unaligned, 80 aligned
        page.set_bv_list({vec(data)}, 0);
        auto out = build(page, job);
        ASSERT_TRUE(out);
        EXPECT_LT(out->get_size(), 240u);
        EXPECT_EQ(out->get_size() % 80, 0u) << out->get_size();
    }
    // Data made only of ones do not shrink, and the option is turned off in both flows. The
    // compiler flow then carries on with the uncompressed page, whereas the other flow reports
    // message 210091 and returns no page.
    for (bool compiler_flow : {false, true}) {
        Job job(1, "KRDE64");
        job.options.set_use_compression(true);
        job.ccf->set_compiler_flow(compiler_flow);
        PGMIO_LOGICAL_PAGE page(1);
        page.set_bv_list({vec(Bits(256, 1))}, 0);
        PGM_TEST::MessageCapture capture;
        PGMIO_LOGICAL_ADDR_DATA* out = nullptr;
        // The builder is called directly because the build helper would record the expected
        // failure as a test error.
        const bool ok = pgmio_build_page_data(&page, &out, *job.ccf, true, 0);
        std::unique_ptr<PGMIO_LOGICAL_ADDR_DATA> keep(out);
        EXPECT_FALSE(static_cast<bool>(job.options.get_option_value(PGMIO_PCF_OPT_USE_COMPRESSION)));
        if (compiler_flow) {
            EXPECT_TRUE(ok);
            ASSERT_TRUE(out);
            EXPECT_EQ(out->get_size(), 240u);  // the 16 postamble bits left out
            EXPECT_FALSE(capture.has_id(210091));
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(out, nullptr);
            EXPECT_TRUE(capture.has_id(210091)) << capture.dump();
        }
    }
}

TEST(PageBuilder, ActiveSerialReadOffsetsShiftTheData)
{
    const Bits data = pattern(64, 8);
    // Two vectors: each shift's split lies inside the second.
    const Bits head(data.begin(), data.begin() + 5), tail(data.begin() + 5, data.end());
    // The vector that starts the data goes last in the list. The mode is set before the build
    // because the read offsets are tested for active serial.
    auto run = [&](Job& job) {
        job.options.set_mode(PGMIO_CONFIG_AS);
        PGMIO_LOGICAL_PAGE page(1);
        page.set_bv_list({vec(tail), vec(head)}, 0);
        return build(page, job);
    };
    {
        // First-read padding of 4 bits: four ones in front of the data.
        PGM_TEST::SettingOverride p1("PGM_OVERWRITE_FIRST_READ_PADDING_BITS", 4);
        Job job(1, "KRDQ64");
        auto out = run(job);
        ASSERT_TRUE(out);
        ASSERT_EQ(out->get_size(), 68u);
        EXPECT_EQ(out->get_n_bits_used(), 68u);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(bit(*out, i), 1);
        for (int i = 0; i < 64; ++i) EXPECT_EQ(bit(*out, 4 + i), data[i]) << i;
        EXPECT_EQ(job.ccf->get_extra_front_padding_bit_count(), 4u);
    }
    {
        // Negative padding drops the first bits; the job's padding is 0.
        PGM_TEST::SettingOverride p1("PGM_OVERWRITE_FIRST_READ_PADDING_BITS", -8);
        Job job(1, "KRDQ64");
        // The first 8 of the 64 bits are dropped, which removes all 5 bits of the first vector and
        // 3 of the second.
        auto out = run(job);
        ASSERT_TRUE(out);
        ASSERT_EQ(out->get_size(), 56u);
        for (int i = 0; i < 56; ++i) EXPECT_EQ(bit(*out, i), data[8 + i]) << i;
        EXPECT_EQ(job.ccf->get_extra_front_padding_bit_count(), 0u);
    }
    {
        // Control-block read with a second read at byte 2: the bytes from 2
        // on move behind E = 1 extra byte and 4 padding bits.
        PGM_TEST::SettingOverride p1("PGM_OVERWRITE_FIRST_READ_PADDING_BITS", 0);
        PGM_TEST::SettingOverride cb("PGM_OVERWRITE_CB_READ_FOR_ALL_FAMILY", 1);
        PGM_TEST::SettingOverride s("PGM_OVERWRITE_SECOND_READ_BYTE_OFFSET", 1);
        PGM_TEST::SettingOverride a("PGM_OVERWRITE_SECOND_READ_BYTE_ADDR", 2);
        PGM_TEST::SettingOverride e("PGM_OVERWRITE_SECOND_READ_BYTE_COUNT", 1);
        PGM_TEST::SettingOverride p2("PGM_OVERWRITE_SECOND_READ_PADDING_BITS", 4);
        Job job(1, "KRDQ64");
        auto out = run(job);
        ASSERT_TRUE(out);
        // The first 16 bits stay in place, 8 + 4 ones follow, and the remaining 48 bits start at
        // bit 28, for 76 in all.
        ASSERT_EQ(out->get_size(), 64u + 8 + 4);
        for (int i = 0; i < 16; ++i) EXPECT_EQ(bit(*out, i), data[i]) << i;
        for (int i = 16; i < 28; ++i) EXPECT_EQ(bit(*out, i), 1) << i;
        for (int i = 16; i < 64; ++i) EXPECT_EQ(bit(*out, 12 + i), data[i]) << i;
    }
    // A large page of vectors of odd sizes (the data go to their shifted
    // places vector by vector): every bit lands where it belongs.
    const Bits large = pattern((size_t(1) << 20) + 13, 9);
    // The vectors have 37, 500001 and 548551 bits, so the later ones start in the middle of a
    // byte.
    const Bits first(large.begin(), large.begin() + 37), middle(large.begin() + 37, large.begin() + 500038),
        last(large.begin() + 500038, large.end());
    // An offset of -40 is longer than the first vector: all 37 of its bits go, and 3 more from the
    // middle one.
    for (const int p1 : {5, -3, -40}) {
        SCOPED_TRACE(p1);
        PGM_TEST::SettingOverride padding("PGM_OVERWRITE_FIRST_READ_PADDING_BITS", p1);
        Job job(1, "KRDQ64");
        job.options.set_mode(PGMIO_CONFIG_AS);
        PGMIO_LOGICAL_PAGE page(1);
        page.set_bv_list({vec(last), vec(middle), vec(first)}, 0);
        auto out = build(page, job);
        ASSERT_TRUE(out);
        // A negative p1 is converted to unsigned and wraps, but the sum still comes out right, for
        // example as the size less 40.
        ASSERT_EQ(out->get_qword_size(), large.size() + p1);
        // Wrong bits are counted and checked once, since one expectation per bit could print about
        // a million failures.
        size_t wrong = 0;
        for (int i = 0; i < p1; ++i) wrong += bit(*out, i) != 1;
        // For a negative shift the loop starts at the first bit that is kept, so i + p1 begins at
        // 0 and does not fall below it.
        for (size_t i = p1 < 0 ? size_t(-p1) : 0; i < large.size(); ++i) wrong += bit(*out, i + p1) != large[i];
        EXPECT_EQ(wrong, 0u);
    }
}

TEST(PageBuilder, CfmAndPartialReconfigurationPages)
{
    Job job(1, "NONE");
    PGMIO_LOGICAL_PAGE page(1);
    const Bits a = pattern(9, 5), b = pattern(8, 6);
    page.set_bv_list({vec(b), vec(a)}, 0);
    PGMIO_LOGICAL_ADDR_DATA* out = nullptr;
    ASSERT_TRUE(pgmio_build_cfm_page_data(&page, &out, *job.ccf));
    std::unique_ptr<PGMIO_LOGICAL_ADDR_DATA> keep(out);
    EXPECT_EQ(out->get_name(), "CFM0");
    // The 17 data bits are rounded up to 24, whereas the page built without a device above keeps
    // its exact 19 bits.
    EXPECT_EQ(out->get_size(), 24u);
    EXPECT_EQ(out->get_end_address(), 0xFFFFFFFFu);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(bit(*out, i), a[i]);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(bit(*out, 9 + i), b[i]);

    // A null page must end in an internal error. The earlier page is already owned by keep, so
    // reusing out here does not affect its release.
    PGM_TEST::expect_internal_error("bitstream", "pgm/pgmio/pgmio_pof",
                                    [&] { pgmio_build_pr_sof_page_data(nullptr, &out, *job.ccf, 0); });
}

}  // namespace
