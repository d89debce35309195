// The builder's CRCs: goldens, bit-serial models written from the
// definitions, and python3-crcmod on random data.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bitstream_test_support.h"
#include "bitstream_test_helpers.h"
#include "pgm_progio_fixtures.h"
#include "pgm_test_support.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_pcf_info_export.h"
#include "prog_common.h"

namespace {

using BITSTREAM_TEST::GeometryBuilder;

using BITSTREAM_TEST::bit_at;
// Reflected bit-serial CRC as defined: shift right, XOR poly when the input
// bit differs from the bit shifted out.
uint32_t serial(uint32_t crc, uint32_t poly, const std::vector<uint8_t>& d, uint64_t start, uint64_t n)
{
    for (uint64_t i = 0; i < n; ++i) crc = (crc >> 1) ^ (((crc ^ bit_at(d.data(), start + i)) & 1u) ? poly : 0u);
    return crc;
}

std::vector<uint8_t> seeded_bytes(uint32_t seed, size_t n)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> out(n);
    for (auto& b : out) b = static_cast<uint8_t>(rng());
    return out;
}

// Column-wise model: line n from W-1 down to 0, bit n of each of P words.
uint32_t column_model(const std::vector<uint8_t>& d, uint32_t W, uint32_t P, uint32_t init)
{
    uint32_t crc = init;
    for (uint32_t n = W; n-- > 0;)
        for (uint32_t w = 0; w < P; ++w)
            crc = (crc >> 1) ^ (((crc ^ bit_at(d.data(), uint64_t(w) * W + n)) & 1u) ? 0xC8DF352Fu : 0u);
    return crc;
}

// Runs the Debian python3 with crcmod over a data file and returns its lines.
std::vector<std::string> crcmod_lines(const PGM_TEST::TempDir& dir, const std::string& script,
                                      const std::vector<uint8_t>& data)
{
    const std::string data_path = dir.file("data.bin");
    std::ofstream(data_path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
    const std::string script_path = dir.write("check.py", script);
    const std::string out_path = dir.file("out.txt");
    const std::string command = "/usr/bin/python3 " + script_path + " " + data_path + " > " + out_path;
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::istringstream in(PGM_TEST::read_file(out_path));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Runs a check with the carry-less folding of long runs on and off (off is
// the table road of processors without it).
class FoldingSwitch {
public:
    explicit FoldingSwitch(bool on) : m_previous(PGM_REFLECTED_CRC::set_folding(on)) {}
    ~FoldingSwitch() { PGM_REFLECTED_CRC::set_folding(m_previous); }

private:
    bool m_previous;
};

TEST(BuilderCrc, TablesAndGoldens)
{
    GeometryBuilder builder(8, 0, {});
    EXPECT_EQ(builder.get_crc16_table_entry(1), 0xC0C1);
    EXPECT_EQ(builder.get_crc16_table_entry(255), 0x4040);
    EXPECT_EQ(builder.get_crc16_reverse_table_entry(0xC0), 1);
    // The reverse table is a permutation of the table's high bytes.
    for (unsigned i = 0; i < 256; ++i)
        EXPECT_EQ(builder.get_crc16_reverse_table_entry(builder.get_crc16_table_entry(uint8_t(i)) >> 8), i);

    const uint8_t abc[] = {'a', 'b', 'c'};
    EXPECT_EQ(PGMIO_F2P::calculate_hps_crc(abc, 24, 0), 0xE0983C8Eu);

    // single_crc is one table step of the bit-serial CRC-16.
    const std::vector<uint8_t> byte = {0x5A};
    EXPECT_EQ(builder.single_crc(0x1234, 0x5A), serial(0x1234, 0xA001, byte, 0, 8));
}

TEST(BuilderCrc, TableRoutinesEqualTheirBitSerialDefinitions)
{
    const auto data = seeded_bytes(1, 600);
    GeometryBuilder builder(8, 0, {});
    std::mt19937 rng(3);
    for (int round = 0; round < 200; ++round) {
        const uint32_t start = rng() % 2000;
        const uint32_t n = rng() % (600 * 8 - start);
        const uint16_t init = static_cast<uint16_t>(rng());
        ASSERT_EQ(PROG_COMMON::calculate_crc16(data.data(), start, n, init, 0xA001),
                  serial(init, 0xA001, data, start, n))
            << start << " " << n;
        ASSERT_EQ(PROG_COMMON::calculate_crc16(data.data(), start, n, init, 0x8408),
                  serial(init, 0x8408, data, start, n));
        const uint8_t init8 = static_cast<uint8_t>(rng());
        ASSERT_EQ(builder.calculate_crc8(data.data(), start, n, init8), serial(init8, 0x88, data, start, n));
        if (start == 0) {
            const uint32_t init32 = rng();
            ASSERT_EQ(PGMIO_F2P::calculate_hps_crc(data.data(), n, init32), serial(init32, 0xC8DF352F, data, 0, n));
        }
    }
}

TEST(BuilderCrc, LongRangesEqualTheirBitSerialDefinitions)
{
    // Runs of several interleaved blocks, at byte and odd bit starts, with
    // the tail after the last whole block.
    const auto data = seeded_bytes(5, 9000);
    GeometryBuilder builder(8, 0, {});
    for (const bool fold : {true, false})
        for (const uint32_t start : {0u, 3u, 8u, 8u * 17 + 5}) {
            const FoldingSwitch folding(fold);
            const uint32_t n = 8 * 8500 + 11 - start;
            ASSERT_EQ(PROG_COMMON::calculate_crc16(data.data(), start, n, 0x1D0F, 0xA001),
                      serial(0x1D0F, 0xA001, data, start, n))
                << start << " fold " << fold;
            ASSERT_EQ(builder.calculate_crc8(data.data(), start, n, 0x5A), serial(0x5A, 0x88, data, start, n)) << start;
            ASSERT_EQ(PGM_COMMON::lsb_calculate_crc32(data.data(), start, n, 0xFFFFFFFF, 0xEDB88320, false, true),
                      serial(0xFFFFFFFF, 0xEDB88320, data, start, n));
        }
    ASSERT_EQ(PGMIO_F2P::calculate_hps_crc(data.data(), 8 * 8192, 0x1234567),
              serial(0x1234567, 0xC8DF352F, data, 0, 8 * 8192));
}

TEST(BuilderCrc, ColumnWiseCrcMatchesTheModel)
{
    struct Case {
        uint32_t W, P;
    };
    // Long frames (4096 words and more) of 32 lines go through the data
    // lines where the processor folds: whole stretches, a last stretch
    // that is no multiple of 32 or 8 words, and the table road.
    for (const Case c : {Case{32, 641}, Case{32, 8}, Case{8, 13}, Case{16, 40}, Case{32, 1}, Case{8, 0}, Case{32, 4096},
                         Case{32, 8192 + 45}, Case{32, 16384 + 8}})
        for (const bool fold : {true, false}) {
            const FoldingSwitch folding(fold);
            const auto data = seeded_bytes(c.W + c.P, (size_t(c.W) * c.P) / 8 + 8);
            GeometryBuilder builder(c.W, c.P, {});
            for (uint32_t init : {0u, 0x80000000u, 0x12345678u})
                EXPECT_EQ(builder.calculate_crc32_reverse(data.data(), 0, 12345, init),
                          column_model(data, c.W, c.P, init))
                    << "W " << c.W << " P " << c.P << " fold " << fold;
            // The start bit selects a word; n_bits is ignored.
            std::vector<uint8_t> shifted(c.W / 8 * 3, 0xEE);
            shifted.insert(shifted.end(), data.begin(), data.end());
            EXPECT_EQ(builder.calculate_crc32_reverse(shifted.data(), 3 * c.W, 0, 7),
                      builder.calculate_crc32_reverse(data.data(), 0, 99, 7));
        }
    GeometryBuilder no_width(0, 10, {});
    EXPECT_EQ(no_width.calculate_crc32_reverse(nullptr, 0, 100, 0xABCDu), 0xABCDu);
}

TEST(BuilderCrc, CramCrcOfByteFrames)
{
    const auto data = seeded_bytes(11, 64);
    // Without phantom words and memories: the plain CRC-32 of the bytes.
    GeometryBuilder plain(8, 40, std::vector<uint32_t>(8, 0));
    uint32_t crc = 0xFFFFFFFF;
    plain.calculate_plv_cram_crc(data.data(), 16, 3, 300, &crc);
    EXPECT_EQ(crc, serial(0xFFFFFFFF, 0xEDB88320, data, 16, 304));

    // With phantom words: word j of line k comes from byte j + pad[k]; the
    // last word of a padded line counts as 0.
    const std::vector<uint32_t> pads = {0, 1, 0, 2, 0, 0, 1, 0};
    GeometryBuilder padded(8, 40, pads);
    uint32_t got = 0xFFFFFFFF;
    padded.calculate_plv_cram_crc(data.data(), 0, 0, 240, &got);
    uint32_t want = 0xFFFFFFFF;
    const uint32_t D = 30;
    for (uint32_t j = 0; j < D; ++j)
        for (uint32_t k = 0; k < 8; ++k) {
            const unsigned b = (j == D - 1 && pads[k] != 0) ? 0u : bit_at(data.data(), 8 * (j + pads[k]) + k);
            want = (want >> 1) ^ (((want ^ b) & 1u) ? 0xEDB88320u : 0u);
        }
    EXPECT_EQ(got, want);
}

TEST(BuilderCrc, CramCrcWithPhantomWordsOverLongFrames)
{
    // Long enough for whole gathered blocks before the last word.
    const std::vector<uint32_t> pads = {1, 0, 2, 0, 0, 1, 0, 0};
    const uint32_t D = 9000;
    const auto data = seeded_bytes(23, D + 8);
    GeometryBuilder padded(8, D + 2, pads);
    for (const bool fold : {true, false}) {
        const FoldingSwitch folding(fold);
        uint32_t got = 0xFFFFFFFF;
        padded.calculate_plv_cram_crc(data.data(), 0, 0, 8 * D, &got);
        uint32_t want = 0xFFFFFFFF;
        for (uint32_t j = 0; j < D; ++j)
            for (uint32_t k = 0; k < 8; ++k) {
                const unsigned b = (j == D - 1 && pads[k] != 0) ? 0u : bit_at(data.data(), 8 * (j + pads[k]) + k);
                want = (want >> 1) ^ (((want ^ b) & 1u) ? 0xEDB88320u : 0u);
            }
        EXPECT_EQ(got, want) << "fold " << fold;
    }
}

TEST(BuilderCrc, CrcmodAgreesOnRandomData)
{
    PGM_TEST::TempDir dir;
    const auto data = seeded_bytes(29, 8 * 1024 + 5);
    const std::string script = R"(import sys, crcmod
d = open(sys.argv[1], 'rb').read()
print(crcmod.mkCrcFun(0x18005, initCrc=0xFFFF, rev=True, xorOut=0)(d))
print(crcmod.mkCrcFun(0x111, initCrc=0xFF, rev=True, xorOut=0)(d))
print(crcmod.mkCrcFun(0x1F4ACFB13, initCrc=0, rev=True, xorOut=0)(d))
print(crcmod.mkCrcFun(0x1F4ACFB13, initCrc=0x80000000, rev=True, xorOut=0)(d))
print(crcmod.mkCrcFun(0x104C11DB7, initCrc=0xFFFFFFFF, rev=True, xorOut=0)(d))
# column-wise: 32 data lines of 2048 words, line 31 first
W, P = 32, 2048
bits = []
for n in range(W - 1, -1, -1):
    for w in range(P):
        bit = w * W + n
        bits.append((d[bit // 8] >> (bit % 8)) & 1)
stream = bytes(sum(bits[i + k] << k for k in range(8)) for i in range(0, len(bits), 8))
print(crcmod.mkCrcFun(0x1F4ACFB13, initCrc=0x80000000, rev=True, xorOut=0)(stream))
)";
    const auto lines = crcmod_lines(dir, script, data);
    ASSERT_EQ(lines.size(), 6u);
    const uint64_t n = data.size() * 8;
    GeometryBuilder byte_builder(8, 0, std::vector<uint32_t>(8, 0));
    EXPECT_EQ(std::to_string(PROG_COMMON::calculate_crc16(data.data(), 0, n, 0xFFFF, 0xA001)), lines[0]);
    EXPECT_EQ(std::to_string(byte_builder.calculate_crc8(data.data(), 0, static_cast<uint32_t>(n), 0xFF)), lines[1]);
    EXPECT_EQ(std::to_string(PGMIO_F2P::calculate_hps_crc(data.data(), static_cast<uint32_t>(n), 0)), lines[2]);
    EXPECT_EQ(std::to_string(PGMIO_F2P::calculate_hps_crc(data.data(), static_cast<uint32_t>(n), 0x80000000)),
              lines[3]);
    uint32_t cram = 0xFFFFFFFF;
    byte_builder.calculate_plv_cram_crc(data.data(), 0, 0, static_cast<uint32_t>(n), &cram);
    EXPECT_EQ(std::to_string(cram), lines[4]);
    GeometryBuilder word_builder(32, 2048, {});
    EXPECT_EQ(std::to_string(word_builder.calculate_crc32_reverse(data.data(), 0, 0, 0x80000000)), lines[5]);
}

// The CRC kind of a device's family, on the shipped devices.
class FamilyCrc : public ::testing::Test {
protected:
    void TearDown() override { PGM_TEST::reset_device_database(); }
    PGM_TEST::MessageCapture m_messages;
    PGM_TEST::InternalErrorTrap m_trap;
};

TEST_F(FamilyCrc, DispatchByFamily)
{
    const auto data = seeded_bytes(5, 2048);
    const DIZ_IVOICE* tmb = PGM_TEST::find_indexed_device("TMB52");  // family 6: CRC-16
    const DIZ_IVOICE* unl = PGM_TEST::find_indexed_device("UNL36");  // family 1: CRC-8
    const DIZ_IVOICE* kvv = PGM_TEST::find_indexed_device("KVV86");  // family 61: both
    ASSERT_TRUE(tmb && unl && kvv);
    const PGMIO_F2P f_tmb(tmb, "TMB52");
    const PGMIO_F2P f_unl(unl, "UNL36");
    const PGMIO_F2P f_kvv(kvv, "KVV86");
    EXPECT_EQ(f_tmb.calculate_crc(data.data(), 5, 900, PGMIO_CRC_FRAME), serial(0xFFFF, 0xA001, data, 5, 900));
    EXPECT_EQ(f_tmb.calculate_crc(data.data(), 5, 900, PGMIO_CRC_EDCRC), serial(0xFFFF, 0xA001, data, 5, 900));
    EXPECT_EQ(f_unl.calculate_crc(data.data(), 5, 900, PGMIO_CRC_FRAME), serial(0xFF, 0x88, data, 5, 900));
    EXPECT_EQ(f_kvv.calculate_crc(data.data(), 0, 64, PGMIO_CRC_FRAME), serial(0xFFFF, 0xA001, data, 0, 64));

    // Error detection of family 61: the column-wise CRC from 0x80000000,
    // bit-reversed over the 32 data lines; the ini value changes it.
    const uint32_t P = f_kvv.get_parallel_frame_size();
    const uint32_t column = column_model(data, 32, P, 0x80000000u);
    uint32_t reversed = 0;
    for (int i = 0; i < 32; ++i)
        if ((column >> i) & 1u) reversed |= 1u << (31 - i);
    const uint32_t edcrc = f_kvv.calculate_crc(data.data(), 0, 64, PGMIO_CRC_EDCRC);
    EXPECT_EQ(edcrc, reversed);
    {
        PGM_TEST::SettingOverride iv("PGMIO_CRC32_IV", 5);
        EXPECT_NE(f_kvv.calculate_crc(data.data(), 0, 64, PGMIO_CRC_EDCRC), edcrc);
        EXPECT_EQ(f_kvv.calculate_crc(data.data(), 0, 64, PGMIO_CRC_FRAME), serial(0xFFFF, 0xA001, data, 0, 64));
    }
}

TEST_F(FamilyCrc, BlockMemoryFramesCarryEdcrcZero)
{
    // HLW118: a block memory in frame 4, no memory in frame 2.
    const DIZ_IVOICE* hlw = PGM_TEST::find_indexed_device("HLW118");
    ASSERT_NE(hlw, nullptr);
    const PGMIO_F2P builder(hlw, "HLW118");
    PGMIO_BIT_VECTOR frame(64, true, PGMIO_CORE_FRAME);
    EXPECT_EQ(builder.calculate_edcrc(nullptr, &frame, 4, 0, 64), 0u);
    const std::vector<uint8_t> ones(8, 0xFF);
    EXPECT_EQ(builder.calculate_edcrc(nullptr, &frame, 2, 0, 64), serial(0xFFFF, 0xA001, ones, 0, 64));
}

TEST_F(FamilyCrc, LutramFramesLeaveOutTheCellsOfRamBlocks)
{
    // HLW118's LUT-RAM location (column 48, offset 16: frame 64; blocks of
    // 4 rows every 4 rows) on frames of 64 rows, 8 lines of 11 words with
    // 3 phantom words each, so that the mode rows (2 below each block
    // row, column 2 + C - 32 - 48) lie inside the image. Model: the cells
    // cleared by the definition, bit by bit, then the CRC-16.
    const DIZ_IVOICE* hlw = PGM_TEST::find_indexed_device("HLW118");
    ASSERT_NE(hlw, nullptr);
    const PGMIO_PCF_FILE_INFO* record = hlw->get_pcf_info()->get_pcf_file_info(hlw->get_pcf())->front();
    ASSERT_EQ(record->get_n_eram_locations(), 2);
    const PGMIO_ERAM_LOCATIONS& L = record->get_eram_locations()[1];
    ASSERT_EQ(int(L.m_mem_type), 3);
    const uint32_t F = 64, P = 11, C = 384, mode_row = 2, count_column = 2;
    const std::vector<uint32_t> pads(8, 3);
    GeometryBuilder builder(8, P, pads);
    builder.set_device(hlw);
    builder.set_serial(F, 16, 8, 24);
    builder.set_lutram(16, mode_row, count_column);
    const uint32_t frame_index = uint32_t(L.m_start_column) + L.m_eram_offset;
    const uint32_t mode_col = count_column + C - L.m_col_size - L.m_start_column;

    for (const uint32_t seed : {1u, 2u, 3u}) {
        const auto image_bytes = seeded_bytes(100 + seed, F * C / 8);
        PGMIO_BITFIELD image("HLW118", uint64_t(F) * C);
        std::copy(image_bytes.begin(), image_bytes.end(), image.get_base_address());
        PGMIO_BIT_VECTOR frame(F + 16 + 8 + 24, false, PGMIO_CORE_FRAME);
        const auto frame_bytes = seeded_bytes(200 + seed, frame.get_byte_size());
        std::copy(frame_bytes.begin(), frame_bytes.end(), frame.get_base_address());

        std::vector<uint8_t> model = frame_bytes;
        size_t ram_blocks = 0;
        for (uint32_t i = 0; i < (F - L.m_start_row) / L.m_n_row; ++i) {
            const uint32_t r = i * L.m_n_row + L.m_start_row;
            const bool ram = bit_at(image_bytes.data(), uint64_t(r + mode_row) * C + mode_col) != 0;
            ram_blocks += ram;
            for (uint32_t j = 0; j < L.m_n_row / L.m_row_size; ++j)
                for (uint32_t k = 0; k < L.m_row_size; ++k) {
                    if (!ram && k % 4 != 1 && k % 4 != 2) continue;
                    const uint32_t w = j * (L.m_row_size + L.m_row_step) + r + k;
                    // Line l holds rows [l * (P - 3), (l + 1) * (P - 3)), its
                    // first row in the last word.
                    const uint32_t line = w / (P - 3);
                    const uint32_t word = P - ((w + 3 * line) % P);
                    model[word] &= static_cast<uint8_t>(~(1u << line));
                }
        }
        const uint32_t n = 24 + F - 16;
        EXPECT_EQ(builder.calculate_edcrc(&image, &frame, frame_index, 8, n), serial(0xFFFF, 0xA001, model, 8, n))
            << seed << " (" << ram_blocks << " blocks in RAM mode)";
        // A frame outside every location gets the plain CRC of its bits.
        EXPECT_EQ(builder.calculate_edcrc(&image, &frame, 2, 8, n), serial(0xFFFF, 0xA001, frame_bytes, 8, n));
    }
}

TEST_F(FamilyCrc, CramCrcLeavesOutEmbeddedMemoryRows)
{
    // HLW118's memories: rows of its two locations are left out of the CRAM
    // CRC of the frames in their columns. Model: the definition bit by bit.
    const DIZ_IVOICE* hlw = PGM_TEST::find_indexed_device("HLW118");
    ASSERT_NE(hlw, nullptr);
    const PGMIO_PCF_FILE_INFO* record = hlw->get_pcf_info()->get_pcf_file_info(hlw->get_pcf())->front();
    const std::vector<uint32_t> pads = {1, 0, 2, 1, 0, 0, 3, 1};
    const uint32_t P = 12;
    GeometryBuilder builder(8, P, pads);
    builder.set_device(hlw);
    const auto data = seeded_bytes(17, 64);
    for (uint16_t frame : {uint16_t(2), uint16_t(4), uint16_t(50)}) {
        for (uint32_t start : {0u, 8u, 5u}) {
            const uint32_t n_bits = 8 * 10;
            uint32_t got = 0xFFFFFFFF;
            builder.calculate_plv_cram_crc(data.data(), start, frame, n_bits, &got);
            std::vector<const PGMIO_ERAM_LOCATIONS*> found;
            for (uint16_t i = 0; i < record->get_n_eram_locations(); ++i) {
                const PGMIO_ERAM_LOCATIONS& l = record->get_eram_locations()[i];
                if (l.m_start_column <= frame && frame < l.m_start_column + l.m_col_size) found.push_back(&l);
            }
            uint32_t want = 0xFFFFFFFF;
            const uint32_t D = n_bits / 8;
            for (uint32_t j = 0; j < D; ++j)
                for (uint32_t k = 0; k < 8; ++k) {
                    int64_t start_k = 0;
                    for (uint32_t l = 0; l < k; ++l) start_k += P - pads[l];
                    const int64_t o = start_k + (P - pads[k]) - 1 - j;
                    bool zero = j == D - 1 && pads[k] != 0;
                    for (const PGMIO_ERAM_LOCATIONS* l : found)
                        for (int64_t m = 0; m < l->m_n_row; ++m) {
                            const int64_t first = m * l->m_row_step + l->m_start_row;
                            zero = zero || (o >= first && o < first + l->m_row_size);
                        }
                    const unsigned b = zero ? 0u : bit_at(data.data(), start + 8 * (j + pads[k]) + k);
                    want = (want >> 1) ^ (((want ^ b) & 1u) ? 0xEDB88320u : 0u);
                }
            EXPECT_EQ(got, want) << "frame " << frame << " start " << start;
        }
    }
}

}  // namespace
