// Firmware (CMF) sections and the remote-update control blocks of flash
// images of devices with a secure device manager (SDM): CMF pointer blocks,
// sub-partition tables, the addresses handed to the bitstream assembler,
// the main-descriptor alias key tweak, and the SDM boot information.
//
// The control blocks are stored with every byte's bit order reversed (bit 0
// of a value byte is bit 7 of the stored byte); multi-byte values are
// little-endian before the reversal.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_output_writers_export.h"

// Sizes of the control blocks.
constexpr uint32_t PGMIO_CMF_POINTER_BLOCK_BYTES = 4096;
constexpr uint32_t PGMIO_CMF_POINTER_SLOTS = 508;
constexpr uint32_t PGMIO_SUB_PARTITION_BLOCK_BYTES = 32768;
constexpr uint32_t PGMIO_SUB_PARTITION_MAX_ENTRIES = (PGMIO_SUB_PARTITION_BLOCK_BYTES - 32) / 32;  // 1023

// The byte with its bits 0..7 in reverse order.
inline uint8_t pgmio_reverse_byte_bits(uint8_t value)
{
    return pgmio_reverse_bits(value);
}

// Writes the CMF pointer block into data (n_bytes of it): header and the
// image start addresses from byte 32 on, bit-reversed. The list must hold 1
// to 508 pointers and data must be a whole block (internal errors
// otherwise).
void pgmio_write_cmf_pointer_block(uint8_t* data, uint64_t n_bytes, const std::vector<uint64_t>& image_pointers);

// Writes the sub-partition block into data (n_bytes, at least 32768): header,
// one 32-byte entry per record (at most 1023), bit-reversed, with the
// complement of the block's CRC-32 (MSB first) in its CRC word, stored
// without reversal (internal errors otherwise).
void pgmio_write_sub_partition_block(uint8_t* data, uint64_t n_bytes, const PGMIO_SUB_PARTITION_LIST& partitions);

// Hands the remote-update addresses (CPB0, CPB1, FACTORY_IMAGE, all ones,
// SPT0, SPT1) and the PUF addresses to the bitstream assembler, which
// patches the firmware section of n_bytes bytes at data.
void pgmio_update_dcmf_rsu_addresses(uint8_t* data, uint64_t n_bytes, const PGMIO_SUB_PARTITION_LIST& partitions);

// Applies the main-descriptor alias key tweak (0: nothing) to the first CMF
// descriptor of the list, searched from the back, whose main descriptor is
// found.
void pgmio_apply_alias_key_tweak(PGMIO_BV_LIST& list, uint32_t tweak);

// Puts an engineering certificate into the firmware section at the end
// (back) of list: the section's descriptor tail is taken out (its vectors
// are not deleted: the caller owns them), a copy of its last descriptor and
// the certificate data (cert[1], when given) follow, then the certificate
// descriptor cert[0], four times with one-bit filler to block_size bytes
// when the tail held four descriptors (the copy's pointers then move by the
// running offset), else once. offset grows by the bytes the data behind
// the firmware moved.
void add_eng_cert_to_bitstream(PGMIO_BV_LIST& list, const PGMIO_BV_LIST& cert, uint32_t& offset, uint32_t block_size);

// Adds offset to every image pointer of a CMF pointer block of n_bytes (the
// table ends at an entry of 0 or all ones, or after 508 entries).
void pgmio_offset_cmf_pointer_block(uint8_t* data, uint64_t n_bytes, uint64_t offset);

// Adds offset to every non-zero start of a sub-partition block of n_bytes
// (at least 32768) and renews its CRC word.
void pgmio_offset_sub_partition_block(uint8_t* data, uint64_t n_bytes, uint64_t offset);

// SDM boot information: the one CMF descriptor of list (in and out) becomes
// four blocks of block_size bytes, each the descriptor and one-bit filler;
// with with_body, copies of the body's vectors follow, padded with ones to
// 0x80000 bits. New vectors go to the front of list (data order: the list
// read from its back). A descriptor longer than a block or a body longer
// than 0x80000 bits is refused (false, list unchanged).
bool create_sdm_boot_info_bitstream(PGMIO_BV_LIST& list, const PGMIO_BV_LIST& body, uint32_t block_size,
                                    bool with_body);

// The remote-update upgrade image of the raw road, in list (in and out; data
// order: the list read from its back; the caller owns its vectors): the
// firmware image of a factory element read from element's file, then the
// vectors list held (dropped and deleted for firmware-only or
// application-image-only jobs), then the job's application image (its HPS
// file embedded first when it names one); a non-zero RSU version of the job
// is written into each DCIO main descriptor followed by a signature block.
// False when the factory or application image cannot be read (their
// messages posted) or the HPS file cannot be embedded.
bool pgmio_create_rsu_upgrade_image(PGMIO_BV_LIST& list, PGMIO_CCF& ccf, PGM_CHAIN_ELEMENT* element,
                                    const std::string& fw_source, PGMIO_CONFIG_SCHEME mode);
