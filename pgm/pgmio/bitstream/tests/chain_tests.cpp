// Chain concatenation and page data lines: kept element bitstreams joined in
// reverse bitstream order, the element numbering of a missing image, the
// padding setting, the empty-chain filler, the one-vector forms, the
// word-wide splice of two lines, the count written outside JTAG mode, and
// the generator's bitstream of a flash-based FPGA's SRAM image.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <random>
#include <vector>

#include "pgm_test_support.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"

namespace {

using Bytes = std::vector<uint8_t>;
using PGM_TEST::MessageCapture;

// An element of the named device whose list 0 holds one vector per given
// byte string, built for the given scheme.
std::unique_ptr<PGM_CHAIN_ELEMENT> element_with(const char* device, const std::vector<Bytes>& sections,
                                                bool with_image = true)
{
    auto e = std::make_unique<PGM_CHAIN_ELEMENT>(DIZ_IVOICE_INDEX::lookup_device(device));
    if (with_image) e->set_bitfield(new PGMIO_BITFIELD("Programmer", 64));
    e->init_bv_list(0);
    for (const Bytes& b : sections) {
        auto* v = new PGMIO_BIT_VECTOR(static_cast<uint32_t>(b.size() * 8), PGMIO_CORE_FRAME);
        std::copy(b.begin(), b.end(), v->get_base_address());
        e->get_bv_list(0)->push_back(v);
    }
    e->set_bitstream_mode(PGMIO_CONFIG_PS);
    return e;
}

struct Owned {
    PGMIO_BV_LIST list;
    ~Owned()
    {
        for (PGMIO_BIT_VECTOR* v : list) delete v;
    }
    Bytes bytes() const
    {
        std::unique_ptr<PGMIO_BIT_VECTOR> joined(PGMIO_BIT_VECTOR::reverse_byte_stitch(list, false));
        return Bytes(joined->get_base_address(), joined->get_base_address() + joined->get_bit_size() / 8);
    }
};

TEST(ChainConcatenation, KeptBitstreamsJoinInChainOrder)
{
    MessageCapture messages;
    auto first = element_with("TMB52", {{0x01, 0x02}, {0x03}});
    auto last = element_with("TMB52", {{0x04, 0x05}});
    const std::vector<PGM_CHAIN_ELEMENT*> chain = {first.get(), last.get()};
    Owned out;
    ASSERT_TRUE(PGMIO_F2P::create_concatenated_bitstream(&chain, out.list, true, false, PGMIO_CONFIG_PS, nullptr, false,
                                                         nullptr))
        << messages.dump();
    EXPECT_EQ(out.bytes(), (Bytes{0x01, 0x02, 0x03, 0x04, 0x05}));
    // The element's own list stays (copies went out).
    EXPECT_EQ(first->get_bv_list(0)->size(), 2u);

    // A family with a leading descriptor leaves it out in JTAG mode.
    auto glimsen = element_with("GLM196", {{0xAA}, {0x11, 0x22}});
    const std::vector<PGM_CHAIN_ELEMENT*> one = {glimsen.get()};
    Owned skipped;
    ASSERT_TRUE(PGMIO_F2P::create_concatenated_bitstream(&one, skipped.list, true, false, PGMIO_CONFIG_PS, nullptr,
                                                         false, nullptr));
    EXPECT_EQ(skipped.bytes(), (Bytes{0x11, 0x22}));
}

// With a shared list the kept vectors go out uncopied (the element's own),
// the padding is a new vector, and a failure later in the chain deletes
// only what out owns.
TEST(ChainConcatenation, SharedVectorsAreTheElementsOwn)
{
    MessageCapture messages;
    PGM_TEST::SettingOverride pad("PGMIO_POST_CHAIN_BITSTREAM_PAD_BYTES", 1);
    auto first = element_with("TMB52", {{0x01, 0x02}, {0x03}});
    auto last = element_with("TMB52", {{0x04, 0x05}});
    const std::vector<PGM_CHAIN_ELEMENT*> chain = {first.get(), last.get()};
    Owned copied;
    ASSERT_TRUE(PGMIO_F2P::create_concatenated_bitstream(&chain, copied.list, true, false, PGMIO_CONFIG_PS, nullptr,
                                                         false, nullptr));
    EXPECT_EQ(copied.bytes(), (Bytes{0x01, 0x02, 0x03, 0x04, 0x05, 0xFF}));
    PGMIO_BV_LIST out;
    std::vector<const PGMIO_BIT_VECTOR*> shared;
    ASSERT_TRUE(PGMIO_F2P::create_concatenated_bitstream(&chain, out, true, false, PGMIO_CONFIG_PS, nullptr, false,
                                                         nullptr, &shared));
    const std::vector<const PGMIO_BIT_VECTOR*> own = {(*last->get_bv_list(0))[0], (*first->get_bv_list(0))[1],
                                                      (*first->get_bv_list(0))[0]};
    EXPECT_EQ(shared, own);
    // Out: the padding (its own vector, deleted here), then the shared ones.
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(std::vector<const PGMIO_BIT_VECTOR*>(out.begin() + 1, out.end()), own);
    EXPECT_EQ(out.front()->get_type(), PGMIO_PADDING_FRAME);
    delete out.front();

    auto missing = element_with("TMB52", {{0x06}}, false);
    const std::vector<PGM_CHAIN_ELEMENT*> failing = {missing.get(), last.get()};
    PGMIO_BV_LIST none;
    shared.clear();
    EXPECT_FALSE(PGMIO_F2P::create_concatenated_bitstream(&failing, none, true, false, PGMIO_CONFIG_PS, nullptr, false,
                                                          nullptr, &shared));
    EXPECT_TRUE(none.empty());
    ASSERT_EQ(last->get_bv_list(0)->size(), 1u);
    EXPECT_EQ((*last->get_bv_list(0))[0]->get_base_address()[1], 0x05);
}

TEST(ChainConcatenation, MissingImageIsNumberedFromTheChainsEnd)
{
    for (bool last_missing : {true, false}) {
        MessageCapture messages;
        auto a = element_with("TMB52", {{0x01}}, last_missing);
        auto b = element_with("TMB52", {{0x02}}, !last_missing);
        const std::vector<PGM_CHAIN_ELEMENT*> chain = {a.get(), b.get()};
        Owned out;
        EXPECT_FALSE(PGMIO_F2P::create_concatenated_bitstream(&chain, out.list, true, false, PGMIO_CONFIG_PS, nullptr,
                                                              false, nullptr));
        EXPECT_TRUE(out.list.empty());
        ASSERT_EQ(messages.of_kind(MSG_KIND::ERROR).size(), 1u) << messages.dump();
        EXPECT_EQ(messages.of_kind(MSG_KIND::ERROR)[0].id, 210005u);
        EXPECT_NE(messages.of_kind(MSG_KIND::ERROR)[0].text.find(last_missing ? "index 1" : "index 2"),
                  std::string::npos)
            << messages.dump();
    }
}

TEST(ChainConcatenation, PaddingSettingAndEmptyChains)
{
    MessageCapture messages;
    PGM_TEST::SettingOverride pad("PGMIO_POST_CHAIN_BITSTREAM_PAD_BYTES", 3);
    auto e = element_with("TMB52", {{0x10, 0x20}});
    const std::vector<PGM_CHAIN_ELEMENT*> chain = {e.get()};
    Owned out;
    ASSERT_TRUE(PGMIO_F2P::create_concatenated_bitstream(&chain, out.list, true, false, PGMIO_CONFIG_PS, nullptr, false,
                                                         nullptr));
    EXPECT_EQ(out.bytes(), (Bytes{0x10, 0x20, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(out.list.front()->get_type(), PGMIO_PADDING_FRAME);
    EXPECT_TRUE(messages.has_id(210096)) << messages.dump();

    const std::vector<PGM_CHAIN_ELEMENT*> empty;
    Owned filler, none;
    ASSERT_TRUE(PGMIO_F2P::create_concatenated_bitstream(&empty, filler.list, false, false, PGMIO_CONFIG_PS, nullptr,
                                                         false, nullptr));
    EXPECT_EQ(filler.bytes(), Bytes(6, 0x00));
    ASSERT_TRUE(PGMIO_F2P::create_concatenated_bitstream(&empty, none.list, false, false, PGMIO_CONFIG_AP, nullptr,
                                                         false, nullptr));
    EXPECT_TRUE(none.list.empty());
}

TEST(ChainConcatenation, OneVectorForms)
{
    MessageCapture messages;
    auto e = element_with("TMB52", {{0x12, 0x34}});
    bool status = false;
    std::unique_ptr<PGMIO_BIT_VECTOR> v(
        PGMIO_F2P::create_concatenated_bitstream(e.get(), &status, true, false, 8, PGMIO_CONFIG_PS, false, nullptr));
    ASSERT_TRUE(status);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(Bytes(v->get_base_address(), v->get_base_address() + 3), (Bytes{0xFF, 0x12, 0x34}));

    const std::vector<PGM_CHAIN_ELEMENT*> chain = {e.get(), e.get()};
    std::unique_ptr<PGMIO_BIT_VECTOR> both(
        PGMIO_F2P::create_concatenated_bitstream(&chain, &status, true, false, PGMIO_CONFIG_PS, false, nullptr));
    ASSERT_TRUE(status);
    EXPECT_EQ(both->get_bit_size(), 32u);
}

// A TMB52 element whose list 0 is an option frame wide enough for every
// option record of the device, then two core frames of sparse data.
std::unique_ptr<PGM_CHAIN_ELEMENT> framed_element(Bytes& core)
{
    std::mt19937 rng(3);
    core.assign(2048, 0);
    for (size_t i = 0; i < core.size(); i += 5) core[i] = static_cast<uint8_t>(rng());
    auto e = element_with("TMB52", {Bytes(core.begin(), core.begin() + 1024), Bytes(core.begin() + 1024, core.end())});
    e->get_bv_list(0)->push_front(new PGMIO_BIT_VECTOR(65536, PGMIO_OPTION_FRAME));
    return e;
}

TEST(ChainConcatenation, CountIsWrittenOutsideJtagMode)
{
    // In JTAG mode the chain is the element's own bitstream; otherwise the
    // count goes into its leading option frame and nothing else changes.
    MessageCapture messages;
    Bytes core;
    auto e = framed_element(core);
    const std::vector<PGM_CHAIN_ELEMENT*> chain = {e.get()};
    Owned jtag, plain;
    ASSERT_TRUE(PGMIO_F2P::create_concatenated_bitstream(&chain, jtag.list, true, false, PGMIO_CONFIG_PS, nullptr,
                                                         false, nullptr))
        << messages.dump();
    ASSERT_TRUE(PGMIO_F2P::create_concatenated_bitstream(&chain, plain.list, false, false, PGMIO_CONFIG_PS, nullptr,
                                                         false, nullptr))
        << messages.dump();
    ASSERT_EQ(jtag.list.size(), plain.list.size());
    ASSERT_EQ(plain.list.back()->get_type(), PGMIO_OPTION_FRAME);
    const Bytes before = jtag.bytes(), after = plain.bytes();
    ASSERT_EQ(before.size(), after.size());
    EXPECT_TRUE(std::equal(before.begin() + 8192, before.end(), after.begin() + 8192));
    EXPECT_FALSE(std::equal(before.begin(), before.begin() + 8192, after.begin()));
    EXPECT_EQ(messages.count(MSG_KIND::ERROR), 0u) << messages.dump();

    // An empty compressed list gives ratio 0.
    const PGMIO_BV_LIST compressed;
    EXPECT_EQ(PGMIO_F2P::calculate_compression_ratio(nullptr, "TMB52", &compressed, FIO_PATH("x.sof")), 0u);
}

PGMIO_BIT_VECTOR* vec(const Bytes& b)
{
    auto* v = new PGMIO_BIT_VECTOR(static_cast<uint32_t>(b.size() * 8), PGMIO_GENERAL_BV_FRAME);
    std::copy(b.begin(), b.end(), v->get_base_address());
    return v;
}

// The SRAM image of a flash-based FPGA gets its bitstream from the frame-bits
// generator (family control data "keldravonn"): 8 header bytes and 5 sync
// bytes of ones; the option-bits frame (16 words: logical bit e at frame bit
// e / 16 + (e % 16) * 8) with the image's user code at bits 32-63 and the
// decompression flag at bit 64, then its CRC-16/MODBUS (low byte first);
// the configuration array in 512-byte frames, each with its CRC; 16 bytes of
// ones.
TEST(ChainConcatenation, FlashBasedFpgaSramImageGetsTheGeneratorsBitstream)
{
    MessageCapture messages;
    auto modbus = [](const uint8_t* p, size_t n) {
        uint16_t crc = 0xFFFF;
        for (size_t i = 0; i < n; ++i) {
            crc ^= p[i];
            for (int k = 0; k < 8; ++k) crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
        }
        return crc;
    };
    for (const char* name : {"KLDA06", "KLDC44"}) {
        SCOPED_TRACE(name);
        const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device(name);
        ASSERT_NE(device, nullptr);
        EXPECT_TRUE(PGMIO_F2P::can_build(device));
        const uint32_t bits = name[3] == 'A' ? 16384 : 57344;  // the device's configuration array
        PGM_CHAIN_ELEMENT e(device);
        e.set_path(FIO_PATH("design.sof"));
        ASSERT_TRUE(e.is_sram_keldravonn(nullptr));
        e.set_bitfield(new PGMIO_BITFIELD("test", bits, false, 0, false, 0, false, 64));
        e.get_bitfield()->set_jtag_user_code(0xC0DE5A17u);
        uint8_t* image = e.get_bitfield()->get_base_address();
        for (uint32_t i = 0; i < bits / 8; ++i) image[i] = uint8_t(i * 29 + 7);
        bool built = false;
        std::unique_ptr<PGMIO_BIT_VECTOR> out(
            PGMIO_F2P::create_concatenated_bitstream(&e, &built, true, true, 0, PGMIO_CONFIG_SCHEME(0), false, nullptr));
        ASSERT_TRUE(built && out != nullptr) << messages.dump();
        const uint8_t* got = out->get_base_address();
        const size_t frames = bits / 4096, size = 13 + 18 + frames * 514 + 16;
        ASSERT_EQ(out->get_bit_size(), size * 8);
        EXPECT_EQ(Bytes(got, got + 13), Bytes(13, 0xFF));
        const uint8_t* option = got + 13;
        auto logical = [&](uint32_t e) {
            const uint32_t f = e / 16 + (e % 16) * 8;
            return (option[f / 8] >> (f % 8)) & 1;
        };
        uint32_t code = 0;
        for (uint32_t b = 0; b < 32; ++b) code |= uint32_t(logical(32 + b)) << b;
        EXPECT_EQ(code, 0xC0DE5A17u);
        EXPECT_EQ(logical(64), 1);
        EXPECT_EQ(option[16] | option[17] << 8, modbus(option, 16));
        for (size_t f = 0; f < frames; ++f) {
            const uint8_t* frame = option + 18 + 514 * f;
            ASSERT_EQ(Bytes(frame, frame + 512), Bytes(image + 512 * f, image + 512 * (f + 1))) << f;
            EXPECT_EQ(frame[512] | frame[513] << 8, modbus(image + 512 * f, 512)) << f;
        }
        EXPECT_EQ(Bytes(got + size - 16, got + size), Bytes(16, 0xFF));
    }
}

TEST(DataLines, WordWideSplice)
{
    // Lines are reverse ordered: the first entry is the fudge vector (last 16
    // bits), the others the rest of the bitstream from its end.
    Owned even, odd, out;
    even.list = {vec({0xE0, 0xE1}), vec({0x03}), vec({0x01, 0x02})};  // bitstream: 01 02 03 | E0 E1
    odd.list = {vec({0xD0, 0xD1}), vec({0x0A})};                      // bitstream: 0A | D0 D1
    PGMIO_F2P::word_wide_splice(even.list, odd.list, out.list);
    ASSERT_EQ(out.list.size(), 3u);
    // S (even bytes in the even places, odd in the odd, 0xFF beyond), B, A.
    EXPECT_EQ(out.bytes(), (Bytes{0x01, 0x0A, 0x02, 0xFF, 0x03, 0xFF, 0xE1, 0xD1, 0xE0, 0xD0}));

    Owned alone, empty, out2;
    alone.list = {vec({0xE0, 0xE1}), vec({0x05, 0x06})};
    PGMIO_F2P::word_wide_splice(alone.list, empty.list, out2.list);
    EXPECT_EQ(out2.bytes(), (Bytes{0x05, 0xFF, 0x06, 0xFF, 0xE1, 0xFF, 0xE0, 0xFF}));

    Owned bad, out3;
    bad.list = {vec({0xE0})};
    PGM_TEST::expect_internal_error("(*hb_fudge)->get_bit_size() == 16", "pgm/pgmio/pgmio_f2p",
                                    [&] { PGMIO_F2P::word_wide_splice(bad.list, empty.list, out3.list); });
}

}  // namespace
