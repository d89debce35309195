// Remote-update control blocks (CMF pointer blocks, sub-partition tables)
// byte by byte, their offsetting, the addresses handed to the bitstream
// assembler, the alias key tweak search and the SDM boot information.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "pgm_test_support.h"
#include "pgmio_sdm_firmware.h"
#include "prog_bitassembler.h"

namespace {

using Bytes = std::vector<uint8_t>;

uint8_t rev(uint8_t b)
{
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i)
        if (b & (1 << i)) r |= static_cast<uint8_t>(0x80 >> i);
    return r;
}

// A little-endian value read from bit-reversed bytes.
uint64_t stored(const Bytes& b, size_t at, int n)
{
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | rev(b[at + i]);
    return v;
}

uint32_t plain32(const Bytes& b, size_t at)
{
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// Bitwise MSB-first CRC-32, initial all ones, no final XOR.
uint32_t crc32_msb(const Bytes& b)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t byte : b) {
        crc ^= static_cast<uint32_t>(byte) << 24;
        for (int k = 0; k < 8; ++k) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : (crc << 1);
    }
    return crc;
}

// The table in plain order with a zero CRC word, as its CRC is taken.
Bytes plain_table(const Bytes& block, uint32_t n_entries)
{
    Bytes plain = block;
    for (size_t i = 0; i < 32 + 32 * n_entries; ++i) plain[i] = rev(block[i]);
    std::memset(plain.data() + 12, 0, 4);
    plain.resize(PGMIO_SUB_PARTITION_BLOCK_BYTES);
    return plain;
}

TEST(SdmControlBlocks, CmfPointerBlockLayoutAndOffsetting)
{
    Bytes block(PGMIO_CMF_POINTER_BLOCK_BYTES, 0x5A);
    pgmio_write_cmf_pointer_block(block.data(), block.size(), {0x100000, 0x2000000, 0x3000000});
    EXPECT_EQ(stored(block, 0, 4), 0x57789609u);
    EXPECT_EQ(stored(block, 4, 4), 24u);
    EXPECT_EQ(stored(block, 8, 8), 4096u);
    EXPECT_EQ(stored(block, 16, 4), 32u);
    EXPECT_EQ(stored(block, 20, 4), 508u);
    EXPECT_EQ(block[24], rev(0x5A));  // not written, but reversed with the header
    EXPECT_EQ(stored(block, 32, 8), 0x100000u);
    EXPECT_EQ(stored(block, 48, 8), 0x3000000u);
    for (size_t i = 56; i < block.size(); ++i) ASSERT_EQ(block[i], 0x5A) << i;

    // Offsetting stops at the first empty slot (0x5A... is not one, so mark
    // the fourth slot empty first).
    for (size_t i = 56; i < 64; ++i) block[i] = 0xFF;
    pgmio_offset_cmf_pointer_block(block.data(), block.size(), 0x20);
    EXPECT_EQ(stored(block, 32, 8), 0x100020u);
    EXPECT_EQ(stored(block, 48, 8), 0x3000020u);
    EXPECT_EQ(stored(block, 56, 8), 0xFFFFFFFFFFFFFFFFull);

    // A table whose first entry is all ones stays unchanged.
    Bytes empty(PGMIO_CMF_POINTER_BLOCK_BYTES, 0xFF);
    pgmio_write_cmf_pointer_block(empty.data(), empty.size(), {0xFFFFFFFFFFFFFFFFull});
    const Bytes before = empty;
    pgmio_offset_cmf_pointer_block(empty.data(), empty.size(), 0x1000);
    EXPECT_EQ(empty, before);

    // A full table: the scan stops at the 508 slots (the block's end).
    Bytes full(PGMIO_CMF_POINTER_BLOCK_BYTES, 0);
    std::vector<uint64_t> many(508, 0x10);
    pgmio_write_cmf_pointer_block(full.data(), full.size(), many);
    pgmio_offset_cmf_pointer_block(full.data(), full.size(), 1);
    EXPECT_EQ(stored(full, 32 + 8 * 507, 8), 0x11u);

    PGM_TEST::expect_internal_error("image_pointers.size() <= 508", "pgm/pgmio/pgmio_pof", [&] {
        std::vector<uint64_t> too_many(509, 1);
        pgmio_write_cmf_pointer_block(full.data(), full.size(), too_many);
    });
    PGM_TEST::expect_internal_error("image_pointers.size() > 0", "pgm/pgmio/pgmio_pof",
                                    [&] { pgmio_write_cmf_pointer_block(full.data(), full.size(), {}); });
}

TEST(SdmControlBlocks, SubPartitionBlockLayoutCrcAndOffsetting)
{
    Bytes block(PGMIO_SUB_PARTITION_BLOCK_BYTES, 0xFF);
    const PGMIO_SUB_PARTITION_LIST parts = {
        {"BOOT_INFO", 0x0, 0xFFFFF, 3},
        {"A_NAME_OF_TWENTY_CHR", 0x00100000, 0x001FFFFF, 0},
        {"ZERO", 0, 0xFFF, 1},
    };
    pgmio_write_sub_partition_block(block.data(), block.size(), parts);
    EXPECT_EQ(stored(block, 0, 4), 0x57713427u);
    EXPECT_EQ(stored(block, 4, 4), 1u);
    EXPECT_EQ(stored(block, 8, 4), 3u);
    // Entry 1: name cut to 15 characters and a NUL; length = end - start + 1.
    const size_t e1 = 32 + 32;
    std::string name;
    for (int i = 0; i < 16; ++i) name += static_cast<char>(rev(block[e1 + i]));
    EXPECT_EQ(name, std::string("A_NAME_OF_TWENT") + '\0');
    EXPECT_EQ(stored(block, e1 + 16, 4), 0x00100000u);
    EXPECT_EQ(stored(block, e1 + 20, 4), 0u);
    EXPECT_EQ(stored(block, e1 + 24, 4), 0x00100000u);
    EXPECT_EQ(stored(block, e1 + 28, 4), 0u);
    // The CRC word: complement of the table's CRC in plain order, unreversed.
    EXPECT_EQ(plain32(block, 12), ~crc32_msb(plain_table(block, 3)));
    // Bytes past the entries are untouched.
    EXPECT_EQ(block[32 + 96], 0xFF);

    pgmio_offset_sub_partition_block(block.data(), block.size(), 0x20);
    EXPECT_EQ(stored(block, 32 + 16, 8), 0x20u - 0x20u);  // start 0 stays 0
    EXPECT_EQ(stored(block, e1 + 16, 8), 0x00100020u);
    EXPECT_EQ(stored(block, e1 + 24, 4), 0x00100000u);  // length unchanged
    EXPECT_EQ(plain32(block, 12), ~crc32_msb(plain_table(block, 3)));
}

TEST(SdmControlBlocks, RemoteUpdateAddressesGoToTheAssembler)
{
    Bytes fw(BITASM_CMF_POINTER_BLOCK_END, 0);
    BITASM_MGR::clear_firmware_calls();
    pgmio_update_dcmf_rsu_addresses(fw.data(), fw.size(), {{"P1", 0x200000, 0x2FFFFF, 0}});
    pgmio_update_dcmf_rsu_addresses(fw.data(), fw.size(),
                                    {{"CPB0", 0x10000, 0x17FFF, 1},
                                     {"SPT1", 0x28000, 0x2FFFF, 1},
                                     {"FACTORY_IMAGE", 0x100000, 0x1FFFFF, 3},
                                     {"CPB0", 0x18000, 0x1FFFF, 1},
                                     {"PUF", 0x30000, 0x3FFFF, 1}});
    const auto calls = BITASM_MGR::firmware_calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_TRUE(calls[0].main_pointers.empty());
    EXPECT_EQ(calls[0].decision_pointers, (std::vector<uint64_t>{0, 0, 0, ~0ull, 0, 0}));
    EXPECT_TRUE(calls[0].puf_pointers.empty());
    EXPECT_EQ(calls[1].decision_pointers, (std::vector<uint64_t>{0x18000, 0, 0x100000, ~0ull, 0, 0x28000}));
    EXPECT_EQ(calls[1].puf_pointers, (std::vector<uint64_t>{0x30000, 0x38000}));
}

PGMIO_BIT_VECTOR* cmf_with(const Bytes& bytes)
{
    auto* bv = new PGMIO_BIT_VECTOR(static_cast<uint32_t>(bytes.size() * 8), PGMIO_CMF_DESCRIPTOR);
    std::memcpy(bv->get_base_address(), bytes.data(), bytes.size());
    return bv;
}

void put32(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

uint64_t stored_le(const PGMIO_BIT_VECTOR* bv, size_t at)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | bv->get_base_address()[at + i];
    return v;
}

TEST(SdmControlBlocks, AliasKeyTweakFindsTheMainDescriptor)
{
    Bytes direct(64, 0);
    put32(direct, 0, 0x97566593u);
    put32(direct, 8, 40);  // data after it at 40
    Bytes indirect(128, 0);
    put32(indirect, 0, 0x62294895u);
    put32(indirect, 8, 16);
    put32(indirect, 16, 0x97566593u);
    put32(indirect, 24, 0x1000);  // past the vector: the descriptor's own place
    Bytes none(16, 0);

    PGMIO_BV_LIST list = {cmf_with(indirect), new PGMIO_BIT_VECTOR(64, true, PGMIO_GENERAL_BV_FRAME), cmf_with(none)};
    BITASM_MGR::clear_firmware_calls();
    pgmio_apply_alias_key_tweak(list, 0);
    EXPECT_TRUE(BITASM_MGR::firmware_calls().empty());
    pgmio_apply_alias_key_tweak(list, 5);
    auto calls = BITASM_MGR::firmware_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].offset, 0u);
    EXPECT_EQ(calls[0].value, 5u);

    list.push_back(cmf_with(direct));  // searched first (from the back)
    BITASM_MGR::clear_firmware_calls();
    pgmio_apply_alias_key_tweak(list, 7);
    calls = BITASM_MGR::firmware_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].offset, 40u);
    for (auto* bv : list) delete bv;
}

TEST(SdmBootInfo, FourDescriptorBlocksAndTheBody)
{
    for (bool with_body : {false, true}) {
        PGMIO_BV_LIST list = {new PGMIO_BIT_VECTOR(3072, false, PGMIO_CMF_DESCRIPTOR)};
        list[0]->get_base_address()[0] = 0xA5;
        PGMIO_BIT_VECTOR body0(0x4000, false, PGMIO_DCIO_MAIN_DESCRIPTOR);
        PGMIO_BIT_VECTOR body1(0x8000, false, PGMIO_BITASM_DATA);
        const PGMIO_BV_LIST body = {&body1, &body0};  // data order: body0, body1
        ASSERT_TRUE(create_sdm_boot_info_bitstream(list, body, 4096, with_body));
        // Data order is the list read from its back.
        std::vector<PGMIO_BIT_VECTOR*> data(list.rbegin(), list.rend());
        ASSERT_EQ(data.size(), with_body ? 11u : 8u);
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(data[2 * k]->get_type(), PGMIO_CMF_DESCRIPTOR);
            EXPECT_EQ(data[2 * k]->get_bit_size(), 3072u);
            EXPECT_EQ(data[2 * k]->get_base_address()[0], 0xA5);
            EXPECT_EQ(data[2 * k + 1]->get_type(), PGMIO_GENERAL_BV_FRAME);
            EXPECT_EQ(data[2 * k + 1]->get_bit_size(), 29696u);
            EXPECT_EQ(data[2 * k + 1]->get_base_address()[0], 0xFF);
        }
        if (with_body) {
            EXPECT_EQ(data[8]->get_type(), PGMIO_DCIO_MAIN_DESCRIPTOR);
            EXPECT_EQ(data[9]->get_type(), PGMIO_BITASM_DATA);
            EXPECT_EQ(data[10]->get_bit_size(), 0x80000u - 0xC000u);
        }
        for (auto* bv : list) delete bv;
    }
    // A descriptor longer than a block is refused.
    PGMIO_BV_LIST big = {new PGMIO_BIT_VECTOR(4096 * 8 + 8, false, PGMIO_CMF_DESCRIPTOR)};
    EXPECT_FALSE(create_sdm_boot_info_bitstream(big, {}, 4096, false));
    EXPECT_EQ(big.size(), 1u);
    delete big[0];
}

// The engineering certificate replaces the four-block boot information by
// the certificate descriptor's blocks, with the old firmware and the
// certificate data behind them (data order), and moves the old firmware's
// pointers by the bytes everything behind it moved.
TEST(SdmEngineeringCertificate, GoesInFrontOfTheFirmware)
{
    const uint32_t block = 0x2000;
    Bytes fw(BITASM_CMF_POINTER_BLOCK_END, 0);
    put32(fw, BITASM_CMF_MAIN_COUNT_OFFSET, 1);
    put32(fw, BITASM_CMF_MAIN_POINTERS_OFFSET, 0x8000);
    fw[0] = 0xC3;
    PGMIO_BV_LIST list = {cmf_with(fw)};
    PGMIO_BIT_VECTOR body(0x100, true, PGMIO_DCIO_MAIN_DESCRIPTOR);
    ASSERT_TRUE(create_sdm_boot_info_bitstream(list, {&body}, block, true));
    const size_t n_body = list.size() - 8;  // filler and body copy stay
    ASSERT_EQ(n_body, 2u);
    PGMIO_BV_LIST before = list;

    Bytes cert_descriptor(0x400, 0xE1);
    auto* cert_data = new PGMIO_BIT_VECTOR(0x300 * 8, false, PGMIO_ENG_CERT_DATA);
    cert_data->get_base_address()[0] = 0x77;
    const PGMIO_BV_LIST cert = {cmf_with(cert_descriptor), cert_data};
    uint32_t offset = 0x10;
    BITASM_MGR::clear_firmware_calls();
    add_eng_cert_to_bitstream(list, cert, offset, block);
    EXPECT_EQ(offset, 0x10u + fw.size() + 0x300);
    std::vector<PGMIO_BIT_VECTOR*> data(list.rbegin(), list.rend());
    ASSERT_EQ(data.size(), 8 + 2 + n_body);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(data[2 * k]->get_type(), PGMIO_CMF_DESCRIPTOR);
        EXPECT_EQ(Bytes(data[2 * k]->get_base_address(), data[2 * k]->get_base_address() + 0x400), cert_descriptor);
        EXPECT_EQ(data[2 * k + 1]->get_type(), PGMIO_GENERAL_BV_FRAME);
        EXPECT_EQ(data[2 * k + 1]->get_bit_size(), block * 8 - 0x400 * 8);
        EXPECT_EQ(data[2 * k + 1]->get_base_address()[0], 0xFF);
    }
    EXPECT_EQ(data[8]->get_type(), PGMIO_ENG_CERT_DATA);
    EXPECT_EQ(data[8]->get_base_address()[0], 0x77);
    EXPECT_NE(data[8], cert_data);  // copies: the certificate list stays the caller's
    EXPECT_EQ(data[9]->get_type(), PGMIO_CMF_DESCRIPTOR);
    EXPECT_EQ(data[9]->get_base_address()[0], 0xC3);
    EXPECT_EQ(data[10]->get_type(), PGMIO_DCIO_MAIN_DESCRIPTOR);
    // The old firmware's main pointer moved by the whole offset.
    const auto calls = BITASM_MGR::firmware_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].main_pointers, (std::vector<uint64_t>{0x8000 + offset}));
    EXPECT_EQ(stored_le(data[9], BITASM_CMF_MAIN_POINTERS_OFFSET), 0x8000u + offset);

    // The removed tail is the caller's to delete; the list's own vectors
    // are the ones in it now.
    for (PGMIO_BIT_VECTOR* bv : before)
        if (std::find(list.begin(), list.end(), bv) == list.end()) delete bv;
    for (auto* bv : list) delete bv;

    // A single firmware descriptor (a plain bitstream): one certificate
    // descriptor goes in front, without data, pointers untouched.
    PGMIO_BV_LIST plain = {new PGMIO_BIT_VECTOR(64, true, PGMIO_FPGA_MAIN_DESCRIPTOR), cmf_with(fw)};
    PGMIO_BIT_VECTOR* old_fw = plain.back();
    offset = 0;
    BITASM_MGR::clear_firmware_calls();
    add_eng_cert_to_bitstream(plain, {cert[0]}, offset, block);
    EXPECT_EQ(offset, fw.size());
    ASSERT_EQ(plain.size(), 3u);
    EXPECT_EQ(plain[0]->get_type(), PGMIO_FPGA_MAIN_DESCRIPTOR);
    EXPECT_EQ(plain[1]->get_base_address()[0], 0xC3);
    EXPECT_EQ(plain[2]->get_base_address()[0], 0xE1);
    EXPECT_TRUE(BITASM_MGR::firmware_calls().empty());
    delete old_fw;
    for (auto* bv : plain) delete bv;
    for (auto* bv : cert) delete bv;

    // Broken lists are internal errors.
    PGMIO_BV_LIST no_fw = {new PGMIO_BIT_VECTOR(64, true, PGMIO_FPGA_MAIN_DESCRIPTOR)};
    PGMIO_BV_LIST one = {cmf_with(fw)};
    PGM_TEST::expect_internal_error("orig_cmf->get_type() == PGMIO_CMF_DESCRIPTOR", "pgm/pgmio/pgmio_pof",
                                    [&] { add_eng_cert_to_bitstream(no_fw, one, offset, block); });
    PGM_TEST::expect_internal_error("cmf->get_type() == PGMIO_CMF_DESCRIPTOR", "pgm/pgmio/pgmio_pof",
                                    [&] { add_eng_cert_to_bitstream(one, no_fw, offset, block); });
    PGMIO_BV_LIST empty;
    PGM_TEST::expect_internal_error("bv_eng_cert.size() > 0", "pgm/pgmio/pgmio_pof",
                                    [&] { add_eng_cert_to_bitstream(one, empty, offset, block); });
    delete no_fw[0];
    delete one[0];
}

}  // namespace
