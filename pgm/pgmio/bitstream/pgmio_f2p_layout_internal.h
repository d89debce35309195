// Helpers of the builder's frame layouts (private to the bitstream area).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_bitstream_internal.h"
#include "pgmio_support.h"

// The family classes of the frame layouts, by user family code.
inline bool pgmio_bs_is_bit_serial(int family)
{
    return pgmio_bs_in_list(family, {1, 31, 32, 33, 34, 35});
}

inline bool pgmio_bs_is_row_serial(int family)
{
    return pgmio_bs_in_list(family, {2, 3, 4, 5, 20, 27});
}

inline bool pgmio_bs_is_byte_frame(int family)
{
    return pgmio_bs_in_list(family, {6, 7, 11, 14, 16, 17, 18, 54, 57, 59, 60, 64, 65, 66, 67, 71});
}

inline bool pgmio_bs_is_word_frame(int family)
{
    return pgmio_bs_in_list(family, {8, 9, 19, 61});
}

// The device's first programming record (internal error when missing).
inline const PGMIO_PCF_FILE_INFO* pgmio_bs_first_record(const DIZ_IVOICE* device, const char* source)
{
    PGMIO_CHECK(source, device != nullptr && device->get_pcf_info() != nullptr, "m_device->get_pcf_info() != NULL");
    const PGMIO_PCF_FILE_INFO_LIST* list = device->get_pcf_info()->get_pcf_file_info(device->get_pcf());
    PGMIO_CHECK(source, list != nullptr && !list->empty() && list->front() != nullptr, "tree_list != NULL");
    return list->front();
}

// The device's embedded-memory location table (internal error when missing).
inline const PGMIO_ERAM_LOCATIONS* pgmio_bs_eram_locations(const DIZ_IVOICE* device, const char* source,
                                                           uint16_t& count)
{
    const PGMIO_PCF_FILE_INFO* record = pgmio_bs_first_record(device, source);
    PGMIO_CHECK(source, record->get_eram_locations() != nullptr, "eram_locations != NULL");
    count = record->get_n_eram_locations();
    return record->get_eram_locations();
}

// Writes the low n_bits of value least significant bit first from bit start.
inline void pgmio_bs_put_value(uint8_t* data, uint64_t start, uint32_t n_bits, uint64_t value)
{
    for (uint32_t i = 0; i < n_bits; ++i) pgmio_bs_put_bit(data, start + i, i < 64 ? (value >> i) & 1u : 0u);
}

// Sets n_bits bits from bit start.
inline void pgmio_bs_set_ones(uint8_t* data, uint64_t start, uint64_t n_bits)
{
    for (uint64_t i = 0; i < n_bits; ++i) pgmio_bs_put_bit(data, start + i, 1u);
}

// Places the image column of core frame f (of C) into a zero-filled frame of
// a byte-frame family: bit l of word phantom[l] + 1 + i is image row
// F' - 1 - ((A_l + i) mod F') of column C - 1 - f, A_l the data words of the
// lines above l.
void pgmio_bs_place_byte_frame(uint8_t* frame, const uint8_t* image, uint64_t C, uint64_t f, uint32_t P,
                               const std::vector<uint32_t>& phantom, uint32_t F_prime);

// Row-serial frames f to f + n_lines - 1 (n_lines 8 or a multiple of 64, f and C its
// multiples) of an image of F rows (a multiple of 8) of C columns into
// n_lines lines of F / 8 bytes: bit i of line k is image row F - 1 - i of
// column C - 1 - (f + k).
void pgmio_bs_gather_row_serial_columns(uint8_t* lines, const uint8_t* image, uint64_t C, uint32_t F, uint64_t f,
                                        uint32_t n_lines);

// Transposes a 64 x 64 bit matrix held as 64 words (bit j of word i and bit
// i of word j trade places).
void pgmio_bs_transpose64(uint64_t* a);

// The columns of frames f to f + 63 (f and C multiples of 64) of the first
// n_rows image rows: word w of column g (columns[g * words + w], words =
// n_rows / 64 rounded up) holds rows 64w to 64w + 63 of column f + g, row
// 64w + i in bit i.
void pgmio_bs_gather_word_columns(uint64_t* columns, const uint8_t* image, uint64_t C, uint64_t f, uint64_t n_rows);

// Where the lines of a word-frame family of W lines (W a multiple of 8, at
// most 64) take their rows: bit l of word first_word[l] + j is row
// first_row[l] + j of a frame's column, for j below count[l]
// (P - padding[l]); first_word[l] is 1 + start_pad_words + padding[l] and
// first_row[l] is edcrc plus the rows of the lines above l.
struct PGMIO_BS_WORD_LINES {
    PGMIO_BS_WORD_LINES(uint32_t W, uint32_t P, const std::vector<uint32_t>& padding, uint32_t edcrc,
                        uint32_t start_pad_words);
    uint32_t width = 0;
    uint64_t rows = 0;   // rows the lines take, edcrc included
    uint64_t words = 0;  // words up to the last line bit
    uint64_t first_row[64] = {};
    uint64_t count[64] = {};
    uint64_t first_word[64] = {};
};

// Places one frame's column into a zero-filled frame by its lines.
void pgmio_bs_place_word_frame(uint8_t* frame, const uint64_t* column, const PGMIO_BS_WORD_LINES& lines);

class PGM_CHAIN_ELEMENT;

// The element's user-mode CRC option (62) reads back as one bit of value 0.
bool pgmio_bs_user_mode_crc_detection(const PGM_CHAIN_ELEMENT* element);

// Deletes the frames of the list from index from on.
void pgmio_bs_drop_frames(PGMIO_BV_LIST* list, size_t from);

// Refuses a bitstream whose option register and user-mode CRC option
// disagree on CRC error detection: drops the frames from index from on,
// posts the corrupted-file message and returns false.
bool pgmio_bs_refuse_crc_conflict(PGM_CHAIN_ELEMENT* element, PGMIO_BV_LIST* list, size_t from);

// Refuses an image whose size is not the device's frame count times its
// frame size (a file made for another device, such as a helper image of
// another size): drops the frames from index from on, posts the
// corrupted-file message naming the element's file and returns false.
bool pgmio_bs_refuse_image_size(PGM_CHAIN_ELEMENT* element, PGMIO_BV_LIST* list, size_t from, uint64_t image_bits,
                                uint64_t device_bits);

// Appends a postamble vector of n_bits ones.
void pgmio_bs_append_ones(PGMIO_BV_LIST* list, uint64_t n_bits);

// The CRAM CRC of a bitstream: with auto-detection on, a non-empty setting
// "pgm_force_cram_crc" (hexadecimal) replaces the computed value. Stores it
// as the element's CRC value.
uint32_t pgmio_bs_store_cram_crc(PGM_CHAIN_ELEMENT* element, uint32_t crc, bool auto_detect);

// Appends "CRAM CRC = 0x%08X" to messages when given.
void pgmio_bs_cram_crc_line(std::vector<std::string>* messages, uint32_t crc);
