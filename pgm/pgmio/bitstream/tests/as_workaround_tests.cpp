// The Active Serial hold-time workaround: the nibble compression of these
// devices against a decoder model, skip frames with their CRC, boundaries and
// skip layouts, the write-last-frame block, and the rewritten bitstream,
// in which no CRAM section straddles a 32 MiB boundary.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "pgm_test_support.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_bitstream_internal.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_options_export.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t MIB32 = 0x2000000u;
constexpr uint32_t CRAM = 37, ERAM = 38;

// Bit-serial reflected CRC-16 (0xA001), initial value 0xFFFF.
uint16_t crc16_model(const Bytes& bytes)
{
    uint16_t crc = 0xFFFF;
    for (uint8_t b : bytes) {
        for (int i = 0; i < 8; ++i) {
            const bool bit = ((crc ^ (b >> i)) & 1) != 0;
            crc = static_cast<uint16_t>((crc >> 1) ^ (bit ? 0xA001 : 0));
        }
    }
    return crc;
}

// Expands the nibble compression: per group of four source nibbles a header
// nibble and the nibbles it marks.
Bytes expand_model(const uint8_t* packed, size_t source_bytes)
{
    size_t j = 0;
    auto next = [&] {
        const uint8_t n = j % 2 == 0 ? packed[j / 2] & 15 : packed[j / 2] >> 4;
        ++j;
        return n;
    };
    Bytes out(source_bytes, 0);
    for (size_t g = 0; g < source_bytes / 2; ++g) {
        const uint8_t h = next();
        for (int k = 0; k < 4; ++k) {
            const uint8_t nibble = (h >> k) & 1 ? next() : 0;
            const size_t idx = g * 4 + k;
            out[idx / 2] |= static_cast<uint8_t>(idx % 2 == 0 ? nibble : nibble << 4);
        }
    }
    return out;
}

TEST(AsWorkaround, NibbleCompressionGoldenAndRoundTrip)
{
    uint32_t length = 0;
    const Bytes zeros(4, 0);
    std::unique_ptr<uint8_t[]> packed(PGMIO_F2P::compress_bmd5es2(zeros.data(), 4, length, true, 0));
    EXPECT_EQ(Bytes(packed.get(), packed.get() + length), (Bytes{0x0F, 0x00, 0x30, 0x00}));

    std::mt19937 rng(11);
    for (uint32_t n : {4u, 8u, 12u, 64u, 1000u}) {
        for (int density : {0, 2, 4, 16}) {
            Bytes src(n);
            for (auto& b : src) b = density && rng() % density == 0 ? static_cast<uint8_t>(rng()) : 0;
            uint32_t size_only = 0;
            EXPECT_EQ(PGMIO_F2P::compress_bmd5es2(src.data(), n, size_only, false, 0), nullptr);
            std::unique_ptr<uint8_t[]> out(PGMIO_F2P::compress_bmd5es2(src.data(), n, length, true, 0));
            EXPECT_EQ(length, size_only);
            EXPECT_EQ(length % 4, 0u);
            EXPECT_EQ(expand_model(out.get(), n), src) << n << " " << density;
        }
    }
    // All nibbles set: 32 nibbles and 8 headers fill 20 bytes exactly.
    const Bytes full(16, 0x11);
    std::unique_ptr<uint8_t[]> out(PGMIO_F2P::compress_bmd5es2(full.data(), 16, length, true, 0));
    EXPECT_EQ(length, 20u);
    EXPECT_EQ(expand_model(out.get(), 16), full);
    PGM_TEST::expect_internal_error("src_data != NULL && src_byte_count > 0 && (src_byte_count % 4) == 0",
                                    "pgm/pgmio/pgmio_f2p",
                                    [&] { PGMIO_F2P::compress_bmd5es2(full.data(), 6, length, true, 0); });
}

TEST(AsWorkaround, SkipFrames)
{
    Bytes frame(12 + 16, 0xEE);
    PGMIO_F2P::create_bmd5es_skip_frame(frame.data(), 4, true, false, false, 0);
    const Bytes head = {0xF2, 0x0C, 0x01, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 10), head);
    const uint16_t crc = crc16_model(head);
    EXPECT_EQ(frame[10], crc & 0xFF);
    EXPECT_EQ(frame[11], crc >> 8);
    EXPECT_EQ(frame[12], 0xEE);  // uncompressed: only the header is written

    PGMIO_F2P::create_bmd5es_skip_frame(frame.data(), 2, false, false, false, 0);
    EXPECT_EQ(frame[0], 0x34);
    EXPECT_EQ(frame[1], 0xAD);
    EXPECT_EQ(frame[2], 0x00);

    // Compressed: the header nibble-compressed into 12 bytes, the words from
    // the pattern of the care count.
    struct Case {
        bool care;
        uint32_t count;
        Bytes pattern;
    };
    const Case cases[] = {{true, 6, {0x0F, 0x00, 0x30, 0x00, 0x0F, 0x00, 0x30, 0x00}},
                          {true, 8, {0x0F, 0x00, 0xF0, 0x00, 0x00, 0x03, 0x30, 0x00}},
                          {true, 5, {0x07, 0x00, 0x07, 0x00, 0x07, 0x00, 0x07, 0x00}},
                          {false, 8, {0x07, 0x00, 0x07, 0x00, 0x07, 0x00, 0x07, 0x00}}};
    for (const Case& c : cases) {
        Bytes packed(12 + 16, 0);
        PGMIO_F2P::create_bmd5es_skip_frame(packed.data(), 4, true, true, c.care, c.count);
        Bytes header = head;
        header.push_back(static_cast<uint8_t>(crc));
        header.push_back(static_cast<uint8_t>(crc >> 8));
        EXPECT_EQ(expand_model(packed.data(), 12), header);
        for (int rep = 0; rep < 2; ++rep)
            EXPECT_EQ(Bytes(packed.begin() + 12 + 8 * rep, packed.begin() + 20 + 8 * rep), c.pattern);
    }
}

TEST(AsWorkaround, BoundariesAndSkipLayouts)
{
    EXPECT_EQ(pgmio_bmd5es2_next_boundary(MIB32 - 256), MIB32);
    EXPECT_EQ(pgmio_bmd5es2_next_boundary(MIB32), 2ull * MIB32);
    EXPECT_EQ(pgmio_bmd5es2_next_boundary(0), MIB32);
    EXPECT_EQ(pgmio_bmd5es2_next_boundary(0xFFFFFF00u), 0x100000000ull);
    struct Case {
        uint32_t r, skip;
        bool compact;
    };
    const Case cases[] = {{20, 4, false}, {13, 4, false}, {100, 10, true}, {28, 2, false},
                          {36, 4, false}, {40, 4, true},  {61, 6, true}};
    for (const Case& c : cases) {
        uint32_t skip = 0;
        bool compact = false;
        pgmio_bmd5es2_skip_layout(c.r, skip, compact);
        EXPECT_EQ(skip, c.skip) << c.r;
        EXPECT_EQ(compact, c.compact) << c.r;
    }
}

// An element of the flagged early-sample device with a bitstream: a header
// section, m CRAM sections of 64 bytes each holding a write-last-frame block
// at byte 16, one ERAM section and a trailer.
struct FlaggedElement {
    std::unique_ptr<PGM_CHAIN_ELEMENT> element;
    std::set<const PGMIO_BIT_VECTOR*> cram;

    FlaggedElement(uint32_t m, uint32_t header_bytes, bool compressed)
    {
        const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device("OLV74ES");
        EXPECT_NE(device, nullptr);
        element = std::make_unique<PGM_CHAIN_ELEMENT>(device);
        element->set_bitfield(new PGMIO_BITFIELD("Programmer", 64));
        element->set_compress_bitstream(compressed);
        element->init_bv_list(0);
        auto* list = element->get_bv_list(0);
        auto add = [&](uint32_t bytes, uint32_t block) {
            auto* v = new PGMIO_BIT_VECTOR(bytes * 8, PGMIO_CORE_FRAME);
            v->set_fbgen_block_type(block);
            list->push_back(v);
            return v;
        };
        std::fill_n(add(header_bytes, 1)->get_base_address(), header_bytes, 0x5A);
        for (uint32_t i = 0; i < m; ++i) {
            PGMIO_BIT_VECTOR* v = add(64, CRAM);
            uint8_t* d = v->get_base_address();
            for (int k = 0; k < 64; ++k) d[k] = static_cast<uint8_t>(k % 5 == 0 ? 0x30 + i : 0);
            d[8] = d[9] = d[10] = d[11] = 0;                                            // w = 0: block at 16
            const uint8_t block[8] = {0xEC, 0x64, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00};  // 2 words: 20 bytes
            std::copy(block, block + 8, d + 16);
            const uint8_t end[4] = {0xAE, 0xFB, 0x00, 0x00};
            std::copy(end, end + 4, d + 36);
            cram.insert(v);
        }
        std::fill_n(add(32, ERAM)->get_base_address(), 32, 0x11);
        add(16, 2);
    }
};

TEST(AsWorkaround, WriteLastFrameBlock)
{
    FlaggedElement e(5, 8, false);
    uint32_t n = 0, m = 0, tail = 0;
    std::unique_ptr<uint8_t[]> block(PGMIO_F2P::extract_write_last_frame(e.element->get_bv_list(0), n, m, tail, false));
    EXPECT_EQ(n, 20u);
    EXPECT_EQ(m, 5u);
    EXPECT_EQ(tail, 3u * 64 + 32 + 16);
    EXPECT_EQ(block[0], 0xEC);
    EXPECT_EQ(block[4], 0x02);
}

// Walks the rewritten list from the start address: no original CRAM section
// may cross a 32 MiB boundary; the total is the reported size.
void expect_no_straddle(const FlaggedElement& e, uint32_t start, uint32_t size)
{
    uint64_t address = start;
    uint32_t inserted = 0;
    for (const PGMIO_BIT_VECTOR* v : *e.element->get_bv_list(0)) {
        const uint64_t bytes = v->get_bit_size() / 8;
        if (e.cram.count(v)) {
            EXPECT_EQ(address / MIB32, (address + bytes - 1) / MIB32) << "at " << address;
        }
        if (!e.cram.count(v) && v->get_fbgen_block_type() == CRAM) ++inserted;
        address += bytes;
    }
    EXPECT_EQ(address - start, size);
    // A bitstream that reaches past the boundary had the block repeated.
    EXPECT_EQ(inserted > 0, address > MIB32);
}

TEST(AsWorkaround, NoCramSectionStraddlesABoundary)
{
    for (bool compressed : {false, true}) {
        for (uint32_t before : {300u, 700u, 1000u, 1500u, 2100u}) {
            FlaggedElement e(40, 8, compressed);
            uint32_t start = MIB32 - before;
            uint32_t size = 0;
            ASSERT_TRUE(PGMIO_F2P::manipulate_bmd5es2(e.element.get(), start, false, size, false));
            EXPECT_EQ(start, MIB32 - before);
            expect_no_straddle(e, start, size);
            EXPECT_EQ(e.element->compress_bitstream(), compressed);
        }
    }
}

TEST(AsWorkaround, StartMovesToTheBoundaryWhenAllowed)
{
    FlaggedElement fixed(40, 16, false);
    uint32_t start = MIB32 - 8, size = 0;
    EXPECT_FALSE(PGMIO_F2P::manipulate_bmd5es2(fixed.element.get(), start, false, size, false));

    FlaggedElement movable(40, 16, false);
    start = MIB32 - 8;
    ASSERT_TRUE(PGMIO_F2P::manipulate_bmd5es2(movable.element.get(), start, true, size, false));
    EXPECT_EQ(start, MIB32);
}

// Jobs of one chain per page: which setups pass untouched and which fail.
TEST(AsWorkaround, JobSetupDecisions)
{
    PGM_TEST::MessageCapture messages;
    struct Case {
        PGMIO_CONFIG_SCHEME scheme;
        std::vector<std::vector<const char*>> pages;  // devices of chain 0 of each page
        bool fix_on;
        bool result;
    };
    const Case cases[] = {
        {PGMIO_CONFIG_AS, {{"TMB52"}}, true, true},                 // nothing flagged
        {PGMIO_CONFIG_AS, {{"OLV74ES", "TMB52"}}, true, false},     // flagged device in a chain of two
        {PGMIO_CONFIG_AS4, {{"OLV74ES"}, {"TMB52"}}, true, false},  // some pages flagged, not all
        {PGMIO_CONFIG_AS, {{"OLV74ES", "TMB52"}}, false, true},     // workaround switched off
        {PGMIO_CONFIG_PS, {{"OLV74ES", "TMB52"}}, true, true},      // not Active Serial
        {PGMIO_CONFIG_AS, {{"OLV74ES"}}, true, false},              // no bitstream built: refused
    };
    for (const Case& c : cases) {
        PGM_TEST::SettingOverride fix("PGM_BMD5ES_AS_HOLD_TIME_FIX", c.fix_on ? "on" : "off");
        PGMIO_FILE_OPTIONS options;
        options.set_mode(c.scheme);
        PGMIO_CCF job(FIO_PATH("out.pof"), "NONE", &options, 1, static_cast<unsigned>(c.pages.size()), false, 0, 0,
                      false, false);
        for (unsigned page = 0; page < c.pages.size(); ++page) {
            for (unsigned k = 0; k < c.pages[page].size(); ++k) {
                auto* e = new PGM_CHAIN_ELEMENT(DIZ_IVOICE_INDEX::lookup_device(c.pages[page][k]));
                e->set_bitfield(new PGMIO_BITFIELD("Programmer", 64));
                ASSERT_TRUE(job.add_chain_element(e, k, 0, page));
            }
        }
        messages.clear();
        EXPECT_EQ(PGMIO_F2P::check_bmd5es2_setup(job, 0, false, false), c.result) << c.pages.size();
        // Only the lone flagged device without its bitstream is told.
        EXPECT_EQ(messages.has_id(210009), c.pages.size() == 1 && c.pages[0].size() == 1 && c.fix_on &&
                                              std::string(c.pages[0][0]) == "OLV74ES")
            << messages.dump();
    }
}

// The shipped sample of the flagged device, read into an Active Serial job
// as the converter reads it: its generator-built bitstream has CRAM frames
// and an ERAM section, the last CRAM frame closing with the write-last-frame
// block.
struct SampleJob {
    PGMIO_FILE_OPTIONS options;
    std::unique_ptr<PGMIO_CCF> job;
    PGM_CHAIN_ELEMENT* element = nullptr;
    explicit SampleJob(uint32_t start)
    {
        options.set_mode(PGMIO_CONFIG_AS);
        job =
            std::make_unique<PGMIO_CCF>(FIO_PATH("out.pof"), "KRDQ512", &options, 1, 1, false, 10.0, 1.0, false, false);
        const FIO_PATH sof(std::string(PGM_SAMPLE_DIR) + "/olv74es.sof");
        EXPECT_TRUE(job->add_sof_file(&sof, 0xFFFFFFFFu, 0, 0));
        job->set_page_number(0, 0);
        job->set_page_table(0, 0);
        job->set_start_address(start, 0);
        job->set_addr_scheme(0, PGMIO_PAGE_ADDRESS_START);
        element = job->get_element(0, 0, 0);
    }
};

TEST(AsWorkaround, ShippedSampleStepsOverTheBoundary)
{
    SampleJob sample(MIB32 - 256);
    ASSERT_NE(sample.element, nullptr);
    PGMIO_BV_LIST* list = sample.element->get_bv_list(0);
    ASSERT_NE(list, nullptr);
    uint32_t n = 0, m = 0, tail = 0;
    std::unique_ptr<uint8_t[]> block(PGMIO_F2P::extract_write_last_frame(list, n, m, tail, false));
    EXPECT_EQ(n, 4u * 2 + 12);  // marker, count, two words, CRC word
    EXPECT_EQ(m, 32u);
    const std::vector<const PGMIO_BIT_VECTOR*> before(list->begin(), list->end());

    PGM_TEST::SettingOverride fix("PGM_BMD5ES_AS_HOLD_TIME_FIX", "on");
    ASSERT_TRUE(PGMIO_F2P::check_bmd5es2_setup(*sample.job, 0, false, false));
    EXPECT_TRUE(sample.element->get_prevent_bitstream_recreation());
    EXPECT_EQ(sample.job->get_start_address(0), MIB32 - 256);
    // One vector more: the repeated block with its skip frames, in front of
    // the CRAM frame that would have crossed the boundary.
    ASSERT_EQ(list->size(), before.size() + 1);
    uint64_t address = MIB32 - 256;
    for (const PGMIO_BIT_VECTOR* v : *list) {
        const uint64_t bytes = v->get_bit_size() / 8;
        const bool original = std::find(before.begin(), before.end(), v) != before.end();
        if (!original) {
            EXPECT_EQ(v->get_fbgen_block_type(), CRAM);
            EXPECT_EQ(Bytes(v->get_base_address(), v->get_base_address() + n), Bytes(block.get(), block.get() + n));
            EXPECT_LT(address, MIB32);
            EXPECT_GE(address + bytes, MIB32);
        } else if (v->get_fbgen_block_type() == CRAM) {
            EXPECT_EQ(address / MIB32, (address + bytes - 1) / MIB32) << "at " << address;
        }
        address += bytes;
    }
}

TEST(AsWorkaround, SwitchedOffTheJobIsLeftUntouched)
{
    SampleJob sample(MIB32 - 256);
    PGMIO_BV_LIST* list = sample.element->get_bv_list(0);
    ASSERT_NE(list, nullptr);
    const std::vector<const PGMIO_BIT_VECTOR*> before(list->begin(), list->end());
    PGM_TEST::SettingOverride fix("PGM_BMD5ES_AS_HOLD_TIME_FIX", "off");
    ASSERT_TRUE(PGMIO_F2P::check_bmd5es2_setup(*sample.job, 0, false, false));
    EXPECT_EQ(std::vector<const PGMIO_BIT_VECTOR*>(list->begin(), list->end()), before);
    EXPECT_FALSE(sample.element->get_prevent_bitstream_recreation());
    EXPECT_EQ(sample.job->get_addr_scheme(0), PGMIO_PAGE_ADDRESS_START);
    EXPECT_EQ(sample.job->get_start_address(0), MIB32 - 256);
}

}  // namespace
