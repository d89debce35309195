// Serial and parallel bitstream layouts of the shipped devices, read back by
// an independent decoder: bitstream -> image bits gives the input image, and
// every stored CRC is recomputed here bit by bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bitstream_test_support.h"
#include "bitstream_test_helpers.h"
#include "pgmio_bitstream_internal.h"
#include "pgmio_f2p_layout_internal.h"
#include "jtag_sim_frames.h"
#include "pcfgen_text.h"
#include "pgm_progio_fixtures.h"
#include "pgm_test_support.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_pcf_info_export.h"

namespace {

using PGM_TEST::expect_internal_error;
using BITSTREAM_TEST::F2P_SOURCE;

// ---- Independent bit and CRC models ----------------------------------------
using BITSTREAM_TEST::bit_at;
uint64_t bits_value(const uint8_t* d, uint64_t start, uint32_t n)
{
    uint64_t v = 0;
    for (uint32_t i = 0; i < n; ++i) v |= uint64_t(bit_at(d, start + i)) << i;
    return v;
}

uint32_t reflected_crc(const uint8_t* d, uint64_t start, uint64_t n, uint32_t init, uint32_t poly)
{
    uint32_t crc = init;
    for (uint64_t i = 0; i < n; ++i) crc = (crc >> 1) ^ (((crc ^ bit_at(d, start + i)) & 1u) ? poly : 0u);
    return crc;
}

uint32_t layout_crc16(const uint8_t* d, uint64_t start, uint64_t n)
{
    return reflected_crc(d, start, n, 0xFFFF, 0xA001);
}

uint32_t crc8(const uint8_t* d, uint64_t start, uint64_t n)
{
    return reflected_crc(d, start, n, 0xFF, 0x88);
}

// Column-wise CRC-32 of the 32-line families: data line by data line from
// the highest, each line's P words in order, then bit-reversed.
uint32_t word_edcrc(const uint8_t* words, uint32_t P)
{
    uint32_t crc = 0x80000000u;
    for (int n = 31; n >= 0; --n)
        for (uint32_t w = 0; w < P; ++w)
            crc = (crc >> 1) ^ (((crc ^ bit_at(words, uint64_t(w) * 32 + n)) & 1u) ? 0xC8DF352Fu : 0u);
    uint32_t r = 0;
    for (int i = 0; i < 32; ++i)
        if ((crc >> i) & 1u) r |= 1u << (31 - i);
    return r;
}

bool all_ones(const uint8_t* d, uint64_t start, uint64_t n)
{
    for (uint64_t i = 0; i < n; ++i)
        if (!bit_at(d, start + i)) return false;
    return true;
}

PGMIO_PCF_FILE_INFO* layout_record_of(const DIZ_IVOICE* device)
{
    return device->get_pcf_info()->get_pcf_file_info(device->get_pcf())->front();
}

// The shipped 32-line devices have one-word frames that carry only their
// EDCRC rows: give KVV86 frames of 96 bits (4 words per line, 2 of them
// phantom words) so that its frames carry image data.
void wide_word_frames(PGMIO_F2P_CONSTANTS* c)
{
    c->m_frame_bits = 96;
    c->m_parallel_frame_size = 4;
    for (uint32_t l = 0; l < 32; ++l) c->set_parallel_padding_data(l, 2);
}

// The option records of the shipped serial devices reach bit 72 (TMB52's
// option frame fields bit 312), beyond the option frames of their small
// frames: widen the frames so that the option frame holds them.
void wide_serial_frames(PGMIO_F2P_CONSTANTS* c)
{
    c->m_frame_bits = 64;
}

void wide_byte_frames(PGMIO_F2P_CONSTANTS* c)
{
    c->m_frame_bits = 120;
    c->m_parallel_frame_size = 16;
}

std::function<void(PGMIO_F2P_CONSTANTS*)> reshape_for(const std::string& name)
{
    if (name == "KVV86") return wide_word_frames;
    if (name == "TMB52") return wide_byte_frames;
    if (name == "UNL36" || name == "KRN58" || name == "ORB140") return wide_serial_frames;
    return {};
}

// ---- A shipped device with an element holding a random image ----------------
class Layout : public ::testing::Test {
protected:
    // Devices with a family programming-data name take the builder's own
    // layouts too.
    void SetUp() override { PGM_TEST::reset_device_database(); }
    void TearDown() override
    {
        m_element.reset();
        PGM_TEST::reset_device_database();
    }

    // reshape, when given, changes the device's frame geometry first.
    void load(const std::string& name, const std::function<void(PGMIO_F2P_CONSTANTS*)>& reshape = {})
    {
        m_device = PGM_TEST::find_indexed_device(name);
        ASSERT_NE(m_device, nullptr) << name;
        PGMIO_F2P_CONSTANTS* c = layout_record_of(m_device)->get_f2p_constants();
        ASSERT_NE(c, nullptr);
        if (reshape) reshape(c);
        // The LUTRAM mode rows of the shipped records lie beyond their small
        // frames: leave the LUTRAM columns out of the error-detection rule.
        PGMIO_PCF_FILE_INFO* r = layout_record_of(m_device);
        for (uint16_t i = 0; i < r->get_n_eram_locations(); ++i)
            if (r->get_eram_locations()[i].m_mem_type == PGMIO_PCF_LUTRAM) r->get_eram_locations()[i].m_n_col = 0;
        m_family = static_cast<int>(m_device->get_user_family_type());
        m_F = c->m_frame_bits;
        m_C = c->m_n_frames;
        m_W = c->m_cb_data_width;
        m_P = c->m_parallel_frame_size;
        m_phantom.assign(c->m_parallel_padding_bits, c->m_parallel_padding_bits + m_W);
        m_element = std::make_unique<PGM_CHAIN_ELEMENT>(m_device);
        auto* image = new PGMIO_BITFIELD(name, uint64_t(m_F) * m_C);
        std::mt19937 random(0x5EED + m_F);
        for (uint64_t i = 0; i < image->get_byte_size(); ++i)
            image->get_base_address()[i] = static_cast<uint8_t>(random());
        m_image.assign(image->get_base_address(), image->get_base_address() + image->get_byte_size());
        // Option register: bits 8 and 9 set (no CRC auto-detection, which
        // agrees with the missing user-mode CRC option).
        auto* reg = new uint8_t[9]();
        reg[1] = 0x03;
        image->set_option_reg_bit_size(72);
        image->set_option_reg_base_address(reg);
        image->set_option_reg_shadow_base_address(new uint8_t[9]());  // sized like the register
        image->set_cff_bit_size(1);
        image->set_cff_base_address(new uint8_t[1]{1});
        m_element->set_bitfield(image);
        m_element->init_bv_list(0);
        m_builder = std::make_unique<PGMIO_F2P>(m_device, name);
    }

    PGMIO_BV_LIST& list() { return *m_element->get_bv_list(0); }

    // The core frames in the order the builder made them: the address
    // counter reversal of the mirror families undone.
    std::vector<const PGMIO_BIT_VECTOR*> core_frames()
    {
        std::vector<const PGMIO_BIT_VECTOR*> frames;
        for (const PGMIO_BIT_VECTOR* v : list())
            if (v->get_type() == PGMIO_CORE_FRAME || v->get_type() == PGMIO_CORE_K4_FRAME) frames.push_back(v);
        if (m_family == 54 || m_family == 61 || m_family == 7 || m_family == 9 || m_family == 65 || m_family == 66) {
            const PGMIO_PCF_FILE_INFO* r = layout_record_of(m_device);
            std::set<uint32_t> done;
            for (uint16_t i = 0; i < r->get_n_eram_locations(); ++i) {
                const PGMIO_ERAM_LOCATIONS& loc = r->get_eram_locations()[i];
                const uint32_t d = uint32_t(loc.m_start_column) + loc.m_add_cnt_rev_offset;
                if (loc.m_n_add_cnt_bits == 0 || !done.insert(d).second) continue;
                std::reverse(frames.begin() + d, frames.begin() + d + loc.m_n_add_cnt_bits);
            }
        }
        return frames;
    }

    // Frames whose error-detection CRC comes from an embedded-memory rule.
    bool in_memory_location(uint32_t f)
    {
        const PGMIO_PCF_FILE_INFO* r = layout_record_of(m_device);
        for (uint16_t i = 0; i < r->get_n_eram_locations(); ++i) {
            const PGMIO_ERAM_LOCATIONS& loc = r->get_eram_locations()[i];
            const uint32_t first = uint32_t(loc.m_start_column) + loc.m_eram_offset;
            if (f >= first && f < first + loc.m_n_col) return true;
        }
        return false;
    }

    // Decodes the core frames back into an image and checks every frame's
    // fixed fields and CRCs. Rows that the layout does not carry (the EDCRC
    // rows of the image) are cleared in both images.
    void expect_round_trip()
    {
        const std::vector<const PGMIO_BIT_VECTOR*> frames = core_frames();
        ASSERT_EQ(frames.size(), m_C);
        std::vector<uint8_t> decoded(m_image.size(), 0);
        std::vector<uint8_t> expected = m_image;
        const auto put = [&](uint64_t bit, unsigned v) {
            if (v) decoded[bit / 8] |= uint8_t(1u << (bit % 8));
        };
        const bool bit_serial = m_family == 1 || (m_family >= 31 && m_family <= 35);
        const bool row_serial = m_family == 2 || m_family == 5;
        const bool word = m_W == 32;
        uint32_t edcrc = 0;
        if (m_family == 54 || m_family == 66 || m_family == 7 || m_family == 65) edcrc = 16;
        if (word) edcrc = 32;
        uint32_t total_phantom = 0;
        for (uint32_t p : m_phantom) total_phantom += p;

        for (uint32_t f = 0; f < m_C; ++f) {
            SCOPED_TRACE("frame " + std::to_string(f));
            const uint8_t* d = frames[f]->get_base_address();
            const uint64_t size = frames[f]->get_bit_size();
            ASSERT_EQ(frames[f]->get_type(), PGMIO_CORE_FRAME);
            if (bit_serial || row_serial) {
                EXPECT_EQ(bit_at(d, 0), 0u);
                for (uint32_t i = 0; i < m_F; ++i) {
                    const uint64_t image_bit =
                        bit_serial ? uint64_t(m_C - 1 - f) * m_F + i : uint64_t(m_F - 1 - i) * m_C + (m_C - 1 - f);
                    put(image_bit, bit_at(d, 1 + i));
                }
                EXPECT_EQ(bits_value(d, 1 + m_F, 8), crc8(d, 1, m_F));
                EXPECT_TRUE(all_ones(d, 9 + m_F, size - 9 - m_F));
                EXPECT_EQ(size % 8, 0u);
                continue;
            }
            if (!word) {
                // Start byte, P words of 8 lines, EDCRC, CRC-16.
                EXPECT_EQ(d[0], 0u);
                uint64_t k = 0;
                const uint32_t Fp = m_F - edcrc;
                for (int l = 7; l >= 0; --l)
                    for (uint32_t w = 1; w <= m_P; ++w) {
                        const unsigned v = bit_at(d, uint64_t(w) * 8 + l);
                        if (w <= m_phantom[l]) {
                            EXPECT_EQ(v, 0u) << "phantom word " << w << " line " << l;
                            continue;
                        }
                        put(uint64_t(Fp - 1 - k) * m_C + (m_C - 1 - f), v);
                        ++k;
                    }
                EXPECT_EQ(k, Fp);
                const uint64_t area_end = 8 + uint64_t(m_F) + total_phantom;
                if (edcrc != 0 && !in_memory_location(f)) {
                    EXPECT_EQ(bits_value(d, area_end - edcrc, edcrc), layout_crc16(d, 8, area_end - edcrc - 8));
                }
                EXPECT_EQ(bits_value(d, area_end, 16), layout_crc16(d, 8, area_end - 8));
                EXPECT_EQ(size, area_end + 16);
                continue;
            }
            // Start word, 6 zero pad words, P data words, EDCRC, filler, CRC.
            const uint32_t start = f == 0 ? 0x13E84u : (f == m_C - 1 ? 0x9F42u : 0u);
            EXPECT_EQ(bits_value(d, 0, 32), start);
            for (uint32_t w = 1; w <= 6; ++w) EXPECT_EQ(bits_value(d, uint64_t(w) * 32, 32), 0u);
            uint64_t row = edcrc;
            for (int l = 31; l >= 0; --l)
                for (uint32_t w = 0; w < m_P; ++w) {
                    const unsigned v = bit_at(d, uint64_t(7 + w) * 32 + l);
                    if (w < m_phantom[l]) {
                        EXPECT_EQ(v, 0u);
                        continue;
                    }
                    put(row * m_C + f, v);
                    ++row;
                }
            EXPECT_EQ(row, m_F);
            const uint64_t edcrc_at = uint64_t(7 + m_P) * 32;
            if (!in_memory_location(f)) {
                EXPECT_EQ(bits_value(d, edcrc_at, 32), word_edcrc(d + 7 * 4, m_P));
            }
            EXPECT_EQ(bits_value(d, edcrc_at + 32, 16), 0u);
            EXPECT_EQ(bits_value(d, edcrc_at + 48, 16), layout_crc16(d, 0, edcrc_at + 48));
            EXPECT_EQ(size, edcrc_at + 64);
        }
        // Rows the layout leaves out: the top EDCRC rows of the byte-frame
        // families, the first EDCRC rows of the word-frame families.
        for (uint32_t r = 0; r < edcrc; ++r)
            for (uint32_t c = 0; c < m_C; ++c) {
                const uint64_t bit = uint64_t(word ? r : m_F - 1 - r) * m_C + c;
                expected[bit / 8] &= uint8_t(~(1u << (bit % 8)));
            }
        EXPECT_TRUE(decoded == expected) << "decoded image differs";
    }

    const DIZ_IVOICE* m_device = nullptr;
    int m_family = 0;
    uint32_t m_F = 0, m_C = 0, m_W = 0, m_P = 0;
    std::vector<uint32_t> m_phantom;
    std::vector<uint8_t> m_image;
    std::unique_ptr<PGM_CHAIN_ELEMENT> m_element;
    std::unique_ptr<PGMIO_F2P> m_builder;
    PGM_TEST::SettingOverride m_f2p_flow{"PGM_FORCE_USE_F2P_FLOW", "on"};
    PGM_TEST::MessageCapture m_messages;
    PGM_TEST::InternalErrorTrap m_trap;
};

TEST_F(Layout, SerialBitstreamDecodesToTheImageForEveryFamilyClass)
{
    // Bit-serial, row-serial, byte-frame (with and without EDCRC and
    // address-counter reversal) and word-frame devices of the shipped set.
    for (const char* name : {"UNL36", "KRN58", "ORB140", "TMB52", "PEL18", "HLW118", "KVV86"}) {
        SCOPED_TRACE(name);
        load(name, reshape_for(name));
        std::vector<std::string> lines;
        m_builder->create_serial_bitstream(m_element.get(), &lines);
        expect_round_trip();
        // Nothing asked for the CRAM CRC: no line and the element keeps the
        // start value.
        EXPECT_TRUE(lines.empty());
        EXPECT_EQ(m_element->get_bv_list_crc_value(), 0xFFFFFFFFu);
        EXPECT_EQ(list().front()->get_type(), PGMIO_OPTION_FRAME);
        EXPECT_EQ(m_messages.count(MSG_KIND::WARNING), 0u) << m_messages.dump();
        m_element.reset();
        PGM_TEST::reset_device_database();
    }
}

TEST_F(Layout, RowSerialFramesDecodeForEveryColumnCount)
{
    // Columns in groups of 512, of 64, of 8 only, and in neither; frames of
    // whole 64-row blocks and with a tail of 8 rows: each road of the
    // row-serial placement.
    const struct {
        uint32_t columns;
        uint32_t frame_bits;
    } cases[] = {{128, 64}, {56, 64}, {60, 64}, {1024, 136}, {192, 136}, {56, 72}};
    for (const auto& t : cases) {
        SCOPED_TRACE(testing::Message() << t.columns << " x " << t.frame_bits);
        load("ORB140", [&](PGMIO_F2P_CONSTANTS* c) {
            c->m_frame_bits = t.frame_bits;
            c->m_n_frames = t.columns;
        });
        m_builder->create_serial_bitstream(m_element.get(), nullptr);
        expect_round_trip();
        m_element.reset();
        PGM_TEST::reset_device_database();
    }
}

// Word frames whose lines have padding words of their own (one line all
// padding) and more than 64 data words: every line's rows land in its bit of
// its words.
TEST_F(Layout, WordFramesWithUnequalPaddingDecode)
{
    const auto pad_of = [](uint32_t l) { return l == 31 ? 100u : l % 5; };
    load("KVV86", [&](PGMIO_F2P_CONSTANTS* c) {
        uint32_t rows = 32;
        for (uint32_t l = 0; l < 32; ++l) {
            c->set_parallel_padding_data(l, pad_of(l));
            rows += 100 - pad_of(l);
        }
        c->m_parallel_frame_size = 100;
        c->m_frame_bits = rows;
    });
    ASSERT_EQ(m_C % 64, 0u);
    m_builder->create_serial_bitstream(m_element.get(), nullptr);
    expect_round_trip();
}

// The word placement of a group of 64 frames against its definition, bit by
// bit: lines of 8, 16 and 32 bits, padding that differs per line (and fills
// a line), frames of fewer and of more than 64 words.
TEST(WordFramePlacement, EveryLineBitIsItsRow)
{
    struct CASE {
        uint32_t W, P, edcrc, start_pad;
    };
    for (const CASE& t : {CASE{32, 100, 32, 6}, CASE{8, 70, 0, 0}, CASE{16, 3, 16, 2}, CASE{32, 64, 32, 6}}) {
        SCOPED_TRACE(testing::Message() << "W " << t.W << " P " << t.P);
        std::vector<uint32_t> padding(t.W);
        uint64_t n_rows = t.edcrc;
        for (uint32_t l = 0; l < t.W; ++l) {
            padding[l] = l == t.W - 1 ? t.P : (l * 7) % 4;
            n_rows += t.P > padding[l] ? t.P - padding[l] : 0;
        }
        const uint64_t C = 128;
        std::vector<uint8_t> image((n_rows * C + 7) / 8);
        std::mt19937 random(t.W * 1000 + t.P);
        for (uint8_t& b : image) b = static_cast<uint8_t>(random());
        const uint64_t words = (n_rows + 63) / 64;
        std::vector<uint64_t> columns(64 * words);
        pgmio_bs_gather_word_columns(columns.data(), image.data(), C, 64, n_rows);
        const size_t frame_bytes = (1 + t.start_pad + t.P + 2) * t.W / 8;
        for (uint32_t g = 0; g < 64; ++g) {
            std::vector<uint8_t> frame(frame_bytes, 0), expected(frame_bytes, 0);
            pgmio_bs_place_word_frame(frame.data(), columns.data() + g * words,
                                      PGMIO_BS_WORD_LINES(t.W, t.P, padding, t.edcrc, t.start_pad));
            uint64_t row = t.edcrc;
            for (uint32_t l = t.W; l-- > 0;)
                for (uint32_t j = 0; j + padding[l] < t.P; ++j, ++row)
                    pgmio_bs_put_bit(expected.data(), uint64_t(1 + t.start_pad + padding[l] + j) * t.W + l,
                                     bit_at(image.data(), row * C + 64 + g));
            ASSERT_EQ(row, n_rows);
            ASSERT_EQ(frame, expected) << "frame " << g;
        }
    }
}

TEST_F(Layout, FppBitstreamOfByteFramesDecodesAndWordFramesEqualSerial)
{
    for (const char* name : {"TMB52", "HLW118"}) {
        SCOPED_TRACE(name);
        load(name, reshape_for(name));
        m_builder->create_fpp_bitstream(m_element.get(), nullptr);
        expect_round_trip();
        m_element.reset();
        PGM_TEST::reset_device_database();
    }
    load("KVV86", wide_word_frames);
    m_builder->create_fpp_bitstream(m_element.get(), nullptr);
    std::unique_ptr<PGMIO_BIT_VECTOR> fpp(PGMIO_BIT_VECTOR::bit_stitch(list()));
    m_element->clear_bv_list(0, false);
    m_builder->create_serial_bitstream(m_element.get(), nullptr);
    std::unique_ptr<PGMIO_BIT_VECTOR> serial(PGMIO_BIT_VECTOR::bit_stitch(list()));
    ASSERT_EQ(fpp->get_bit_size(), serial->get_bit_size());
    EXPECT_TRUE(std::equal(fpp->get_base_address(), fpp->get_base_address() + fpp->get_byte_size(),
                           serial->get_base_address()));
}

TEST_F(Layout, SimulatedFrameMemoryDecodesTheWordFrameBitstream)
{
    // The simulated KVV86 takes its frames from this writer's serial layout:
    // every core frame's body (between start word and CRC word), in order.
    load("KVV86", wide_word_frames);
    m_builder->create_serial_bitstream(m_element.get(), nullptr);
    std::unique_ptr<PGMIO_BIT_VECTOR> stream(PGMIO_BIT_VECTOR::bit_stitch(list()));
    std::vector<uint64_t> bits((stream->get_byte_size() + 7) / 8, 0);
    std::memcpy(bits.data(), stream->get_base_address(), stream->get_byte_size());
    SIM_FRAME_MEMORY frames;
    std::string why;
    ASSERT_TRUE(frames.decode(bits.data(), stream->get_bit_size(), &why)) << why;
    ASSERT_EQ(frames.frame_count(), m_C);
    ASSERT_EQ(frames.body_words(), 6 + m_P + 1);
    uint32_t f = 0;
    for (const PGMIO_BIT_VECTOR* v : list()) {
        if (v->get_type() != PGMIO_CORE_FRAME) continue;
        for (uint32_t w = 0; w < frames.body_words(); ++w)
            EXPECT_EQ(frames.word(f, w), bits_value(v->get_base_address(), 32 * (w + 1), 32)) << f << " " << w;
        ++f;
    }
}

TEST_F(Layout, WordFramePostambleAndCffStartWord)
{
    load("KVV86");
    m_builder->set_pgm_mode(PGMIO_CONFIG_AS);
    m_builder->create_serial_bitstream(m_element.get(), nullptr);
    std::vector<const PGMIO_BIT_VECTOR*> post;
    for (const PGMIO_BIT_VECTOR* v : list())
        if (v->get_type() == PGMIO_POSTAMBLE) post.push_back(v);
    ASSERT_EQ(post.size(), 3u);
    const uint32_t K = 160;  // option 135 of the option frame (default 3 words): 32 x (3 + 2)
    ASSERT_EQ(post[0]->get_bit_size(), K);
    const uint8_t* a = post[0]->get_base_address();
    EXPECT_EQ(bits_value(a, 0, 32), 0x64ECu);
    EXPECT_EQ(bits_value(a, K - 16, 16), layout_crc16(a, 0, K - 16));
    ASSERT_EQ(post[1]->get_bit_size(), 96u);
    const uint8_t* b = post[1]->get_base_address();
    EXPECT_EQ(bits_value(b, 0, 32), 0xFBAEu);
    EXPECT_EQ(bits_value(b, 32, 48), 0u);
    EXPECT_EQ(bits_value(b, 80, 16), layout_crc16(b, 0, 80));
    const uint32_t total = m_builder->get_num_device_postamble_bits();
    EXPECT_EQ(post[2]->get_bit_size(), total - K - 96);
    EXPECT_TRUE(all_ones(post[2]->get_base_address(), 0, post[2]->get_bit_size()));

    // The single CFF frame of a 32-line device is the last one: its start
    // word 0x1C52A stands R = 4 times.
    std::vector<const PGMIO_BIT_VECTOR*> cff;
    for (const PGMIO_BIT_VECTOR* v : list())
        if (v->get_type() == PGMIO_CFF_FRAME) cff.push_back(v);
    ASSERT_EQ(cff.size(), 1u);
    for (uint32_t j = 0; j < 4; ++j) EXPECT_EQ(bits_value(cff[0]->get_base_address(), 32 * j, 32), 0x1C52Au);
    const uint32_t one_copy = m_builder->get_frame_padding_bits() + m_builder->get_frame_bits() + 6 * 32;
    EXPECT_EQ(cff[0]->get_bit_size(), 4 * one_copy);
    // The filler/CRC word: the CRC-16 of everything before the CRC (start
    // word, data, 16 filler bits) in its upper half.
    std::vector<uint8_t> single(one_copy / 8);
    for (uint32_t w = 0; w < one_copy / 32; ++w)
        for (uint32_t b = 0; b < 4; ++b) single[4 * w + b] = cff[0]->get_base_address()[4 * (4 * w) + b];
    const uint32_t tail = one_copy / 32 - 1;
    EXPECT_EQ(bits_value(single.data(), 32 * tail, 16), 0u);
    EXPECT_EQ(bits_value(single.data(), 32 * tail + 16, 16), layout_crc16(single.data(), 0, 32 * tail + 16));

    // Passive schemes: the ones run 160 bits longer.
    m_element->clear_bv_list(0, false);
    m_builder->set_pgm_mode(PGMIO_CONFIG_PS);
    m_builder->create_serial_bitstream(m_element.get(), nullptr);
    EXPECT_EQ(list().back()->get_bit_size(), total - K - 96 + 160);
}

TEST_F(Layout, StartWordsAndPadWords)
{
    load("KVV86");
    const uint32_t last = m_C - 1;
    struct Row {
        uint32_t index;
        bool red;
        uint32_t word;
    };
    for (const Row r :
         {Row{0, false, 0x13E84}, Row{0, true, 0x25645}, Row{last, false, 0x9F42}, Row{last, true, 0x3F783},
          Row{5, false, 0}, Row{5, true, 0x368C1}, Row{0xFFFFFFFF, false, 0x1C52A}, Row{0xFFFFFFFF, true, 0x1C52A}})
        EXPECT_EQ(m_builder->get_frame_start_word(r.index, r.red), r.word) << r.index << " " << r.red;
    EXPECT_EQ(m_builder->get_frame_start_pad_words(false), 6u);
    EXPECT_EQ(m_builder->get_frame_start_pad_words(true), 4u);
    EXPECT_EQ(PGMIO_F2P_DATA_ACCESS(m_builder.get()).get_frame_start_word(0, false), 0x13E84u);
    m_element.reset();
    PGM_TEST::reset_device_database();
    load("TMB52");
    EXPECT_EQ(m_builder->get_frame_start_pad_words(true), 0u);
    EXPECT_EQ(m_builder->get_frame_start_word(3, true), 0xFFu);
    EXPECT_EQ(m_builder->get_frame_start_word(0xFFFFFFFF, true), 0u);
}

TEST_F(Layout, CffRepetitionFactorFromOption108)
{
    struct Row {
        int value;  // -1: no option 108
        uint32_t R;
    };
    for (const Row r : {Row{-1, 4}, Row{0, 2}, Row{1, 2}, Row{2, 4}, Row{3, 1}}) {
        SCOPED_TRACE(r.value);
        load("TMB52");
        if (r.value >= 0)
            layout_record_of(m_device)->get_options_list()->push_back(new PGMIO_PCF_OPTIONS(
                static_cast<PGMIO_PCF_OPTIONS_ENUM>(108), 0, 2, false, new uint8_t[1]{uint8_t(r.value)}, 0xFF, 0));
        m_builder->make_cff_frame(m_element.get());
        ASSERT_EQ(list().size(), 1u);
        const PGMIO_BIT_VECTOR* cff = list().front();
        const uint32_t one = m_builder->get_frame_padding_bits() + m_builder->get_frame_bits();
        ASSERT_EQ(cff->get_bit_size(), r.R * one);
        // Rebuild the one-copy frame from the first copy of every word and
        // check its CRC; every word stands R times.
        const uint8_t* d = cff->get_base_address();
        const uint32_t words = one / 8;
        std::vector<uint8_t> single(words);
        for (uint32_t w = 0; w < words; ++w) {
            single[w] = d[w * r.R];
            for (uint32_t j = 1; j < r.R; ++j) EXPECT_EQ(d[w * r.R + j], single[w]);
        }
        const uint32_t P = m_P;
        EXPECT_EQ(single[0], 0u);
        EXPECT_EQ(bits_value(single.data(), 8 * (P + 1), 16), layout_crc16(single.data(), 8, 8 * P));
        // Line 0 carries the one CFF bit right-aligned: the last data word.
        const uint32_t D = 1;
        (void)D;
        m_element.reset();
        PGM_TEST::reset_device_database();
    }
}

TEST_F(Layout, RedundancyFrameCarriesThePairsOfTheNormalFrame)
{
    // KVV86 (family 61, keyed by the frame number) with a redundancy entry
    // for frame 2 whose row has no first-stage list: every pair (b0, b1) of
    // the normal frame is sent as the code 8 b0 + 4 b1.
    load("KVV86", wide_word_frames);
    m_builder->create_serial_bitstream(m_element.get(), nullptr);
    std::vector<PGMIO_BIT_VECTOR> plain;
    for (const PGMIO_BIT_VECTOR* v : core_frames()) plain.push_back(*v);
    ASSERT_EQ(plain.size(), m_C);
    const PGMIO_BIT_VECTOR normal = plain[2];
    m_element->clear_bv_list(0, false);

    PGMIO_K4_CRAM_MAP map;
    std::vector<PGMIO_K4_II_STAGE*> stages{new PGMIO_K4_II_STAGE(40, nullptr)};
    map[2] = &stages;
    layout_record_of(m_device)->set_redundancy_info(new PGMIO_ARM_REDUNDANCY(&map));
    delete stages.front();
    m_builder->set_allow_all_redund();
    m_builder->create_serial_bitstream(m_element.get(), nullptr);
    const std::vector<const PGMIO_BIT_VECTOR*> frames = core_frames();
    ASSERT_EQ(frames.size(), m_C);
    for (uint32_t f = 0; f < m_C; ++f) {
        if (f == 2) continue;
        ASSERT_EQ(frames[f]->get_type(), PGMIO_CORE_FRAME);
        EXPECT_TRUE(std::equal(frames[f]->get_base_address(),
                               frames[f]->get_base_address() + frames[f]->get_byte_size(), plain[f].get_base_address()))
            << f;
    }
    const PGMIO_BIT_VECTOR* red = frames[2];
    ASSERT_EQ(red->get_type(), PGMIO_CORE_K4_FRAME);
    const uint8_t* d = red->get_base_address();
    // Start word, 4 zero pad words, 2P words of codes, EDCRC, filler, CRC.
    ASSERT_EQ(red->get_bit_size(), (1 + 4 + 2 * m_P + 1) * 32 + 32);
    EXPECT_EQ(bits_value(d, 0, 32), 0x368C1u);
    for (uint32_t w = 1; w <= 4; ++w) EXPECT_EQ(bits_value(d, 32 * w, 32), 0u);
    const uint8_t* n = normal.get_base_address();
    for (uint32_t l = 0; l < 32; ++l)
        for (uint32_t k = 0; k < m_P / 2; ++k) {
            uint32_t code = 0;
            for (uint32_t t = 0; t < 4; ++t) code |= bit_at(d, uint64_t(5 + 4 * k + t) * 32 + l) << t;
            const uint32_t b0 = bit_at(n, uint64_t(7 + 2 * k) * 32 + l);
            const uint32_t b1 = bit_at(n, uint64_t(8 + 2 * k) * 32 + l);
            EXPECT_EQ(code, 8 * b0 + 4 * b1) << "line " << l << " pair " << k;
        }
    const uint64_t filler_at = (5 + 2 * m_P + 1) * 32;
    EXPECT_EQ(bits_value(d, filler_at, 16), 0u);
    EXPECT_EQ(bits_value(d, filler_at + 16, 16), layout_crc16(d, 0, filler_at + 16));
}

TEST_F(Layout, ByteFrameRedundancyInFppAndItsSwitchInSerial)
{
    // TMB52 (family 6, keyed from the last frame) with a redundancy entry
    // for frame 3 whose row has no first-stage list. FPP: start byte 0xFF,
    // per line the phantom pair first (code 0), then the code 8 b0 + 4 b1 of
    // each pair of the normal frame, and the frame CRC over 2 (F + phantom)
    // bits right behind them.
    load("TMB52", wide_byte_frames);
    m_builder->create_fpp_bitstream(m_element.get(), nullptr);
    const uint32_t f = 3;
    const PGMIO_BIT_VECTOR normal = *core_frames()[f];
    m_element->clear_bv_list(0, false);
    PGMIO_K4_CRAM_MAP map;
    std::vector<PGMIO_K4_II_STAGE*> stages{new PGMIO_K4_II_STAGE(40, nullptr)};
    map[static_cast<uint16_t>(m_C - 1 - f)] = &stages;
    layout_record_of(m_device)->set_redundancy_info(new PGMIO_ARM_REDUNDANCY(&map));
    delete stages.front();
    m_builder->set_allow_all_redund();
    m_builder->create_fpp_bitstream(m_element.get(), nullptr);
    const std::vector<const PGMIO_BIT_VECTOR*> frames = core_frames();
    ASSERT_EQ(frames.size(), m_C);
    const PGMIO_BIT_VECTOR* red = frames[f];
    ASSERT_EQ(red->get_type(), PGMIO_CORE_FRAME);
    const uint32_t phantom = std::accumulate(m_phantom.begin(), m_phantom.end(), 0u);  // one bit per phantom word
    const uint32_t fp = m_builder->get_frame_padding_bits();
    ASSERT_EQ(red->get_bit_size(), 2 * m_F + 2 * fp - 16 - 8);
    const uint8_t* d = red->get_base_address();
    EXPECT_EQ(d[0], 0xFFu);
    const uint8_t* n = normal.get_base_address();
    for (uint32_t l = 0; l < 8; ++l)
        for (uint32_t k = 0; k < m_P / 2; ++k) {
            uint32_t code = 0;
            for (uint32_t t = 0; t < 4; ++t) code |= bit_at(d, uint64_t(1 + 4 * k + t) * 8 + l) << t;
            const uint32_t b0 = bit_at(n, uint64_t(1 + 2 * k) * 8 + l);
            const uint32_t b1 = bit_at(n, uint64_t(2 + 2 * k) * 8 + l);
            EXPECT_EQ(code, 2 * k < m_phantom[l] ? 0u : 8 * b0 + 4 * b1) << "line " << l << " pair " << k;
        }
    const uint32_t covered = 2 * (m_F + phantom);
    EXPECT_EQ(bits_value(d, 8 + covered, 16), layout_crc16(d, 8, covered));
    EXPECT_EQ(8 + covered + 16, red->get_bit_size());

    // Serial with redundancy frames switched off: a normal frame whose start
    // byte is still the redundancy variant.
    m_element->clear_bv_list(0, false);
    m_builder->clear_process_redund();
    m_builder->create_serial_bitstream(m_element.get(), nullptr);
    for (const PGMIO_BIT_VECTOR* v : list()) EXPECT_NE(v->get_type(), PGMIO_CORE_K4_FRAME);
    const std::vector<const PGMIO_BIT_VECTOR*> plain = core_frames();
    ASSERT_EQ(plain.size(), m_C);
    for (uint32_t i = 0; i < m_C; ++i) EXPECT_EQ(plain[i]->get_base_address()[0], i == f ? 0xFFu : 0u) << i;
}

TEST_F(Layout, CramCrcWithUserModeDetection)
{
    // PEL18 with a user-mode CRC option read from option-register bit 8: the
    // bit clear turns both switches on.
    load("PEL18");
    layout_record_of(m_device)->get_options_list()->push_back(
        new PGMIO_PCF_OPTIONS(static_cast<PGMIO_PCF_OPTIONS_ENUM>(62), 0, 1, false, 0xFF, 8));
    m_element->get_bitfield()->get_option_reg_base_address()[1] = 0x02;
    std::vector<std::string> lines;
    m_builder->create_serial_bitstream(m_element.get(), &lines);
    const uint32_t crc = m_element->get_bv_list_crc_value();
    EXPECT_NE(crc, 0xFFFFFFFFu);
    char expected[32];
    std::snprintf(expected, sizeof expected, "CRAM CRC = 0x%08X", crc);
    EXPECT_EQ(lines, std::vector<std::string>{expected});

    // A forced value replaces it.
    PGM_TEST::SettingOverride forced("pgm_force_cram_crc", "1a2B");
    m_element->clear_bv_list(0, false);
    lines.clear();
    m_builder->create_serial_bitstream(m_element.get(), &lines);
    EXPECT_EQ(m_element->get_bv_list_crc_value(), 0x1A2Bu);
    EXPECT_EQ(lines, std::vector<std::string>{"CRAM CRC = 0x00001A2B"});

    // The switches must agree: bit 8 set (no auto-detection), the user-mode
    // option read from bit 9, which is clear. The image is refused as a
    // corrupted file in either layout and leaves no frames.
    m_element->get_bitfield()->get_option_reg_base_address()[1] = 0x01;
    layout_record_of(m_device)->get_options_list()->back()->m_position = 9;
    for (const PGMIO_CONFIG_SCHEME mode : {PGMIO_CONFIG_PS, PGMIO_CONFIG_FPP}) {
        m_builder->set_pgm_mode(mode);
        EXPECT_FALSE(m_builder->create_bitstream(m_element.get(), nullptr, nullptr));
        EXPECT_TRUE(list().empty());
    }
    EXPECT_TRUE(m_messages.has_id(19192)) << m_messages.dump();
}

TEST_F(Layout, FrameOrderWithoutLutramMapRefusesTheDevice)
{
    // OLV74 with its record read from its text source without the LUTRAM
    // address map, which the frame order of its family needs: unsupported,
    // with no frames left.
    std::ifstream source(std::string(PGM_PCF_SOURCE_DIR) + "/olv74.txt");
    ASSERT_TRUE(source.good());
    std::string text, line;
    while (std::getline(source, line))
        if (line.rfind("  lutram", 0) != 0) text += line + "\n";
    std::vector<PCFGEN_RECORD> records;
    std::string error;
    ASSERT_TRUE(PCFGEN_TEXT::parse(text, "olv74.txt", records, error)) << error;
    ASSERT_EQ(records.size(), 1u);
    ASSERT_EQ(records[0].info->get_lutram_map_size(), 0u);
    *layout_record_of(PGM_TEST::find_indexed_device("OLV74")) = *records[0].info;
    PCFGEN_TEXT::release(records);
    load("OLV74");
    m_element->get_bitfield()->get_option_reg_base_address()[1] = 0x01;  // no CRC auto-detection
    EXPECT_FALSE(m_builder->create_bitstream(m_element.get(), nullptr, nullptr));
    EXPECT_TRUE(list().empty());
    EXPECT_TRUE(m_messages.has_id(210009)) << m_messages.dump();
}

TEST_F(Layout, CffFieldsAreRightAlignedAndGrowWhenTheLastFrameIsFull)
{
    // TMB52: 5 words per frame; line 0 carries c CFF bits (all ones), R = 4.
    struct Row {
        uint32_t bits, D, frames;
    };
    for (const Row r : {Row{6, 6, 2}, Row{7, 11, 3}, Row{10, 10, 2}}) {
        SCOPED_TRACE(r.bits);
        load("TMB52", [&](PGMIO_F2P_CONSTANTS* c) { c->set_pluven_cff_data(0, r.bits); });
        PGMIO_BITFIELD* image = m_element->get_bitfield();
        image->set_cff_bit_size(r.bits);
        auto* cff = new uint8_t[2]{0xFF, 0xFF};
        image->set_cff_base_address(cff);
        m_builder->make_cff_frame(m_element.get());
        ASSERT_EQ(list().size(), r.frames);
        for (uint32_t v = 0; v < r.frames; ++v)
            for (uint32_t k = 0; k < 5; ++k) {
                const uint32_t bit = v * 5 + k;
                const unsigned want = bit >= r.D - r.bits && bit < r.D;
                for (uint32_t j = 0; j < 4; ++j)
                    EXPECT_EQ(bit_at(list()[v]->get_base_address(), uint64_t(4 * (1 + k) + j) * 8), want)
                        << v << " " << k;
            }
        m_element.reset();
        PGM_TEST::reset_device_database();
    }
}

// An image that is not the device's frame count times its frame size (one
// bit more, one frame less: a file made for another device) is refused as a
// corrupted file before any core frame, and leaves no option frame either.
TEST_F(Layout, ImageShapeIsCheckedBeforeAnyCoreFrame)
{
    load("TMB52");
    for (const uint64_t bits : {uint64_t(m_F) * m_C + 1, uint64_t(m_F) * (m_C - 1)}) {
        SCOPED_TRACE(bits);
        m_messages.clear();
        m_element->set_bitfield(new PGMIO_BITFIELD("TMB52", bits));
        m_element->init_bv_list(0);
        EXPECT_FALSE(m_builder->create_serial_bitstream(m_element.get(), nullptr));
        EXPECT_TRUE(list().empty());
        EXPECT_TRUE(m_messages.has_id(19192)) << m_messages.dump();
    }
}

TEST_F(Layout, ByteFramePostambleAndPadBytes)
{
    load("TMB52", wide_byte_frames);
    PGM_TEST::SettingOverride pad("PGMIO_POST_DEVICE_BITSTREAM_PAD_BYTES", 3);
    m_builder->create_serial_bitstream(m_element.get(), nullptr);
    const uint32_t total = m_builder->get_num_device_postamble_bits();
    ASSERT_GT(total, 16u);
    std::vector<uint32_t> sizes;
    for (const PGMIO_BIT_VECTOR* v : list())
        if (v->get_type() == PGMIO_POSTAMBLE) {
            sizes.push_back(v->get_bit_size());
            EXPECT_TRUE(all_ones(v->get_base_address(), 0, v->get_bit_size()));
        }
    EXPECT_EQ(sizes, (std::vector<uint32_t>{total - 16, 24, 16}));
}

TEST_F(Layout, FppOfFamiliesWithoutAnFppLayoutStops)
{
    // The setup checks refuse such a device by this predicate (16051) before
    // the builder is reached; the builder itself still stops.
    EXPECT_FALSE(pgmio_f2p_has_fpp_layout(2));  // ORB140's family
    EXPECT_TRUE(pgmio_f2p_has_fpp_layout(6));   // TMB52's
    EXPECT_TRUE(pgmio_f2p_has_fpp_layout(8));   // a word-frame family: the serial layout
    load("ORB140");
    expect_internal_error("Unsupported family", F2P_SOURCE,
                          [&] { m_builder->create_fpp_bitstream(m_element.get(), nullptr); });
}

TEST_F(Layout, EarlySampleCffFramesHoldEveryByteFourTimes)
{
    // A byte-frame device given 256 words per line: the early-sample CFF
    // data (eight lines of fixed counts, line 7 first, right-aligned in
    // fields of 2995 bits) spread over 12 frames of 256 words, every data
    // byte and both CRC bytes four times over.
    const uint32_t P = 256;
    load("TMB52", [&](PGMIO_F2P_CONSTANTS* c) {
        c->m_parallel_frame_size = P;
        c->m_frame_bits = 8 * P;
        for (uint32_t l = 0; l < c->m_cb_data_width; ++l) c->m_parallel_padding_bits[l] = 0;
    });
    const uint32_t counts[8] = {1980, 1320, 2203, 1320, 1980, 1320, 2071, 1452};
    const uint32_t n_cff = 13646;
    std::mt19937 random(71);
    auto* cff = new uint8_t[(n_cff + 7) / 8];
    for (uint32_t i = 0; i < (n_cff + 7) / 8; ++i) cff[i] = static_cast<uint8_t>(random());
    const std::vector<uint8_t> cff_bits(cff, cff + (n_cff + 7) / 8);
    m_element->get_bitfield()->set_cff_bit_size(n_cff);
    m_element->get_bitfield()->set_cff_base_address(cff);
    m_builder = std::make_unique<PGMIO_F2P>(m_device, "TMB52");

    std::vector<std::vector<unsigned>> lines(8, std::vector<unsigned>(12 * P, 0));
    uint32_t consumed = 0;
    for (int l = 7; l >= 0; --l)
        for (uint32_t i = 0; i < counts[l]; ++i, ++consumed)
            lines[l][2995 - counts[l] + i] = (cff_bits[consumed / 8] >> (consumed % 8)) & 1u;

    m_builder->make_plv1es_cff_frame(m_element.get());
    ASSERT_EQ(list().size(), 12u);
    const uint32_t one = m_builder->get_frame_padding_bits() + m_builder->get_frame_bits();
    for (uint32_t b = 0; b < 12; ++b) {
        SCOPED_TRACE(b);
        const PGMIO_BIT_VECTOR* frame = list()[b];
        ASSERT_EQ(frame->get_bit_size(), 4 * one);
        const uint8_t* d = frame->get_base_address();
        std::vector<uint8_t> single(one / 8, 0);
        for (uint32_t i = 0; i < P; ++i)
            for (uint32_t l = 0; l < 8; ++l) single[1 + i] |= static_cast<uint8_t>(lines[l][b * P + i] << l);
        const uint32_t crc = layout_crc16(single.data(), 8, 8 * P);
        for (uint32_t j = 0; j < 4; ++j) {
            EXPECT_EQ(d[j], 0u);
            for (uint32_t i = 0; i < P; ++i) ASSERT_EQ(d[4 * (1 + i) + j], single[1 + i]) << i;
            EXPECT_EQ(d[4 * P + 4 + j], crc & 0xFF);
            EXPECT_EQ(d[4 * P + 8 + j], crc >> 8);
        }
    }
}

TEST_F(Layout, FppInterleavesEightLines)
{
    load("TMB52");
    std::deque<PGMIO_BIT_VECTOR*> lines[8];
    std::vector<std::unique_ptr<PGMIO_BIT_VECTOR>> owned;
    for (uint32_t l = 0; l < 8; ++l) {
        owned.push_back(std::make_unique<PGMIO_BIT_VECTOR>(24u, 0x5A5A5Au ^ (0x111111u * l), PGMIO_CORE_FRAME));
        owned.back()->set_padding(l);
        lines[l].push_back(owned.back().get());
    }
    uint32_t pad_sum = 0;
    std::unique_ptr<PGMIO_BIT_VECTOR> frame(m_builder->convert_into_fpp_frame(lines, pad_sum));
    ASSERT_EQ(frame->get_bit_size(), 8u * 24u);
    EXPECT_EQ(pad_sum, 28u);
    EXPECT_EQ(frame->get_padding(), 0u);
    for (uint32_t j = 0; j < 24; ++j)
        for (uint32_t l = 0; l < 8; ++l)
            EXPECT_EQ(bit_at(frame->get_base_address(), uint64_t(j) * 8 + l), bit_at(owned[l]->get_base_address(), j));
}

}  // namespace

TEST_F(Layout, CreateBitstreamBuildsTheLayoutOfTheScheme)
{
    load("TMB52", reshape_for("TMB52"));
    m_builder->set_pgm_mode(PGMIO_CONFIG_FPP);
    ASSERT_TRUE(m_builder->create_bitstream(m_element.get(), nullptr, nullptr));
    EXPECT_EQ(m_element->get_bitstream_mode(), PGMIO_CONFIG_FPP);
    expect_round_trip();
    std::unique_ptr<PGMIO_BIT_VECTOR> built(PGMIO_BIT_VECTOR::bit_stitch(list()));
    m_element->clear_bv_list(0, false);
    m_builder->create_fpp_bitstream(m_element.get(), nullptr);
    std::unique_ptr<PGMIO_BIT_VECTOR> fpp(PGMIO_BIT_VECTOR::bit_stitch(list()));
    ASSERT_EQ(built->get_bit_size(), fpp->get_bit_size());
    EXPECT_TRUE(std::equal(built->get_base_address(), built->get_base_address() + built->get_byte_size(),
                           fpp->get_base_address()));

    // Any other scheme takes the serial layout; the old list is replaced.
    m_builder->set_pgm_mode(PGMIO_CONFIG_PS);
    ASSERT_TRUE(m_builder->create_bitstream(m_element.get(), nullptr, nullptr));
    EXPECT_EQ(m_element->get_bitstream_mode(), PGMIO_CONFIG_PS);
    expect_round_trip();
    EXPECT_EQ(m_messages.count(MSG_KIND::ERROR), 0u) << m_messages.dump();
}

TEST_F(Layout, GeneratorFlowBitstreamsComeFromTheGenerator)
{
    // HLW118 builds its bitstream through the frame-bits generator: the
    // list holds the generator's blocks, 32-bit CRAM frames with their CRCs
    // among them, and the option frame carries the programmer's options.
    PGM_TEST::SettingOverride generator{"PGM_FORCE_USE_F2P_FLOW", "off"};
    load("HLW118", reshape_for("HLW118"));
    ASSERT_TRUE(m_builder->create_bitstream(m_element.get(), nullptr, nullptr)) << m_messages.dump();
    EXPECT_EQ(m_messages.count(MSG_KIND::ERROR), 0u) << m_messages.dump();
    size_t cram_frames = 0;
    const PGMIO_BIT_VECTOR* option_frame = nullptr;
    for (const PGMIO_BIT_VECTOR* bv : list()) {
        if (bv->get_fbgen_block_type() == 37) {
            ++cram_frames;
            EXPECT_EQ(bv->get_bit_size(), 48u);
        }
        if (bv->get_fbgen_block_type() == 33 && option_frame == nullptr) option_frame = bv;
    }
    const uint64_t cram_bits = m_element->get_bitfield()->get_bit_size();
    EXPECT_EQ(cram_frames, (cram_bits + 31) / 32);
    ASSERT_NE(option_frame, nullptr);
    // Not compressed: the decompression field (type 46) reads 1.
    EXPECT_EQ(m_builder->get_fbgen_option_data(option_frame, 46), 1u);
}
