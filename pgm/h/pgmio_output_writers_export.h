// The small output writers: HEX files (hexadecimal records with extended
// linear addresses), raw binary files with an optional CRC-32 field, raw
// programming data files and tabular text (TTF) files.
//
// Every file writer writes the whole output beside its target and renames
// it into place, so a failed write leaves no partial file; it posts
// EPGMIO_FILE_IO_ERROR with the full path and returns false when the file
// cannot be written. Bit counts must be multiples of 8 (internal error).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <iosfwd>
#include <string>

#include "core_fileio.h"

class PGMIO_BIT_VECTOR;
class PGMIO_FILE_OPTIONS;

// HEX record types.
constexpr uint32_t PGMIO_HEX_RECORD_DATA = 0;
constexpr uint32_t PGMIO_HEX_RECORD_END_OF_FILE = 1;
constexpr uint32_t PGMIO_HEX_RECORD_EXTENDED_LINEAR_ADDRESS = 4;

// One record: ":", count, 16-bit address, type, data, checksum, line break
// (upper-case hex digits). A count of 256 or more is an internal error.
void pgmio_write_hex_record(std::ostream& out, uint32_t byte_count, uint32_t address, uint32_t record_type,
                            const uint8_t* data);
// A data record of byte_count bytes at the low 16 bits of address. Ascending:
// data[start_index] ... in order. Descending: the record lists
// data[start_index + byte_count - 1] down to data[start_index] (the bytes
// counted down from the record's last address).
void pgmio_write_hex_data_record(std::ostream& out, uint32_t byte_count, uint32_t address, const uint8_t* data,
                                 uint64_t start_index, bool ascending);
// The same for the bytes of a bit vector.
void pgmio_write_hex_bit_vector_record(std::ostream& out, uint32_t byte_count, uint32_t address,
                                       const PGMIO_BIT_VECTOR& vector, uint64_t start_index, bool ascending);

// While one lives (on this thread), a HEX output whose data would run past
// address 0xFFFFFFFF (or below 0 counting down), or a raw programming data
// file of an SRAM object file placed so, is refused with
// OPGMIO_BAD_ADDR_SPECIFIED and then the program's function is called with
// the start address, the byte count and the direction, so that the program
// names the option that gave the address and where it came from. Nested
// contexts: the innermost one explains.
class PGMIO_HEX_RANGE_CONTEXT {
public:
    using EXPLAIN = std::function<void(uint32_t start, uint64_t bytes, bool ascending)>;
    explicit PGMIO_HEX_RANGE_CONTEXT(EXPLAIN explain);
    ~PGMIO_HEX_RANGE_CONTEXT();
    PGMIO_HEX_RANGE_CONTEXT(const PGMIO_HEX_RANGE_CONTEXT&) = delete;
    PGMIO_HEX_RANGE_CONTEXT& operator=(const PGMIO_HEX_RANGE_CONTEXT&) = delete;
    // Calls the innermost context's function (nothing without one).
    static void explain(uint32_t start, uint64_t bytes, bool ascending);

private:
    EXPLAIN m_explain;
    PGMIO_HEX_RANGE_CONTEXT* m_outer;
};

// A HEX file of bit_count / 8 bytes from the options' HEX start address,
// counting up when the options say so (or for the DRESKAN HEX file), else
// down. A path without extension gets "hexout". With append the records
// follow the file's earlier content; with end_record the end-of-file record
// closes it. Unless keep_data, a DRESKAN HEX file (which must hold more than
// 65537 bytes) is written with bit 5 of byte 0x10001 cleared; the caller's
// data are never changed.
bool pgmio_write_hex_file(const FIO_PATH& path, const uint8_t* data, uint64_t bit_count,
                          const PGMIO_FILE_OPTIONS& options, bool append, bool end_record, bool keep_data);
// The HEX file of one bit vector: direction from hex_address_count_up alone,
// the first address record even for an empty vector, always the end record.
bool pgmio_write_bit_vector_hex_file(const FIO_PATH& path, const PGMIO_BIT_VECTOR& vector,
                                     const PGMIO_FILE_OPTIONS& options);

// The bytes of the vector, gzip-compressed when asked; an extension without
// "rbf" becomes "rbf". When crc32 is not 0 it replaces the four bytes at
// crc_offset (least significant byte first), and the vector must then hold
// at least crc_offset + 4 bytes (internal error otherwise).
bool pgmio_write_binary_file_with_crc32(const FIO_PATH& path, const PGMIO_BIT_VECTOR& vector, bool gz, uint32_t crc32,
                                        uint32_t crc_offset);
// As pgmio_write_binary_file_with_crc32 without a CRC, for the bytes of the
// list's vectors from its back to its front (a bitstream page's order),
// written as they are, without a joined copy. Every vector holds whole
// bytes (internal error otherwise).
bool pgmio_write_binary_file_of_list(const FIO_PATH& path, const std::deque<PGMIO_BIT_VECTOR*>& list, bool gz);

// A raw programming data file (extension "rpd"): every byte but those from
// skip_start to skip_start + skip_length - 1 (when skip_length is not 0),
// each bit-reversed when asked.
bool pgmio_write_raw_data_file(const FIO_PATH& path, const uint8_t* data, uint64_t bit_count, uint64_t skip_start,
                               uint64_t skip_length, bool bit_reverse);

// A TTF file (an extension without "ttf" becomes "ttf"): the bytes as
// width-3 decimal numbers separated by ",", sixteen to a line.
bool pgmio_write_ttf_file(const FIO_PATH& path, const PGMIO_BIT_VECTOR& vector);

// The byte with its bit order reversed (bit 0 becomes bit 7).
uint8_t pgmio_reverse_bits(uint8_t value);
