// Common programmer utilities: device-database file access and number and
// text conversions.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <string>
#include <vector>

class PGM_COMMON {
public:
    // Full path of a file of the device database folder
    // (gen_get_device_db_fullpath). The flag selects nothing yet and is kept
    // for callers that pass it.
    static std::string pgm_get_bin_pgm_parts(int flag, const std::string& file_name);

    // The programmer's common data folder, which holds the schemas
    // (xsd/pfg.xsd), with a trailing '/'. Looked up like the device
    // database: $BRENMOR_DATA_DIR, the setting "common_programmer_path",
    // ../share/brenmor beside the running program when it holds xsd/, else
    // the nearest data/ folder holding xsd/pfg.xsd in the program's folder or
    // a folder above it (the source tree's).
    static std::string pgm_get_common_programmer();

    // The whole content of the parts file as a new buffer (release it with
    // delete[]) with one terminating NUL that *count does not include; null
    // when the file cannot be read (*count is then 0).
    static char* read_pgm_parts(const std::string& path, size_t* count);

    // A 32-bit number: decimal, or hexadecimal after "0x"/"0X"; leading and
    // trailing blanks are allowed. A text that is no number, or that does not
    // fit in 32 bits, gives 0 and *success false. With strict clear, a number
    // followed by other text counts (the number is returned, *success true);
    // with strict set the whole text must be the number.
    static unsigned long convert_string_to_dword(const std::string& text, bool strict = false, bool* success = nullptr);

    // A list of 32-bit numbers separated by blanks (spaces, tabs, line
    // breaks), each in the syntax of convert_string_to_dword (decimal, or
    // hexadecimal after "0x"): "0x10 2 0xFF". Returns a new array (release
    // it with delete[]) and its count; null, *count 0 and *success false for
    // a text without numbers or with anything that is no whole number.
    static uint32_t* convert_string_to_dword_array(const std::string& text, uint32_t* count, bool* success = nullptr);

    // The bytes of a hexadecimal text (an optional "0x" prefix, then digits;
    // an odd digit count is read as if a 0 stood in front). The text is read
    // as one number: byte 0 holds its two last digits (least significant
    // byte first), unless text_order is set, in which case byte 0 holds the
    // first two digits. At most max_bytes bytes (0xFFFFFFFF: no limit).
    // Returns a new buffer (release it with delete[]) and its length in
    // *byte_count, or null for an empty text, a bad digit or too many bytes.
    static unsigned char* convert_hex_string_to_byte_array(const std::string& text, unsigned max_bytes,
                                                           unsigned* byte_count, bool text_order = false,
                                                           bool* success = nullptr);

    // Text comparison; without case_sensitive, upper and lower case are equal.
    static bool compare_string(const std::string& a, const std::string& b, bool case_sensitive = false);
    // Whether the file name's extension (lower-cased, with its leading '.')
    // is one of the extensions (given as ".sof", compared ignoring case). A
    // text that is itself an extension (".sof") is compared whole.
    static bool match_extension(const std::string& file_name, const std::vector<std::string>& extensions);
    // Whether the text equals one of the list (compared as compare_string).
    static bool compare_strings(const std::string& text, const std::vector<std::string>& list,
                                bool case_sensitive = false);
    // The pieces of text between the separators, in order; blanks around a
    // piece are removed, empty pieces are kept (an empty text gives none).
    static std::vector<std::string> split_string(const std::string& text, char separator);

    // The whole binary file as a new buffer (release it with delete[]) and
    // its size; null (size 0) when the file cannot be read, is empty or is
    // larger than max_bytes.
    static uint8_t* pgm_open_input_bin_file(const std::string& path, uint64_t& size,
                                            uint64_t max_bytes = uint64_t{1} << 30);

    // Little-endian 32-bit words of a byte buffer: the word of the four
    // bytes at bytes, and the bytes of value written there. The bounded
    // form reads the word at offset of a buffer of size bytes; false (value
    // 0) when the word does not lie wholly inside.
    static uint32_t get_dword(const uint8_t* bytes);
    static void put_dword(uint8_t* bytes, uint32_t value);
    static bool get_dword(const uint8_t* bytes, uint64_t size, uint64_t offset, uint32_t& value);

    // The folder of the suite's programs (the running program's), ending
    // with '/'.
    static std::string pgm_get_bin_directory();

    // Hexadecimal text of n_bytes bytes: with msb_first the last byte comes
    // first (the bytes read as one little-endian number), else buffer order;
    // with prefix the text starts with "0x". Upper-case digits.
    static std::string convert_byte_array_to_hex_string(const uint8_t* bytes, uint32_t n_bytes, bool msb_first,
                                                        bool prefix);

    // A reflected CRC-16 over n_bits bits of bytes, from bit start_bit on
    // (bit i is bit i % 8 of byte i / 8, least significant bit first), with
    // the given initial value and reflected polynomial (0xA001 for the
    // CRC-16 of 0x8005); no final inversion. Chained calls continue a CRC.
    // Whole bytes go through the table-driven CRC of PGM_REFLECTED_CRC.
    static uint16_t calculate_crc16(const uint8_t* bytes, uint32_t start_bit, uint32_t n_bits, uint16_t initial,
                                    uint16_t polynomial);

    // A CRC-32 taken most significant bit first (register shifted left,
    // polynomial in its normal form, e.g. 0x04C11DB7) over n_bytes bytes of
    // bytes from start_byte, starting from initial; no reflection and no
    // final XOR (the callers complement it themselves). whole_bytes must be
    // true: the CRC runs over whole bytes only.
    // A reflected CRC-32 (polynomial in its reflected form) over n_bits bits
    // from start_bit, bits least significant first, from initial; with
    // complement the result is inverted. lsb_first must be true.
    static uint32_t lsb_calculate_crc32(const uint8_t* bytes, uint64_t start_bit, uint64_t n_bits, uint32_t initial,
                                        uint32_t reflected_polynomial, bool complement, bool lsb_first);

    // A DAT file block: the header as a "// " comment line, then the bytes
    // in lines of bytes_per_line two-digit upper-case hex values separated
    // by blanks.
    static void print_dat_file(std::FILE* file, const std::string& header, const uint8_t* bytes, uint64_t n_bytes,
                               uint32_t bytes_per_line);

    static uint32_t msb_calculate_crc32(const uint8_t* bytes, uint32_t start_byte, uint32_t n_bytes, uint32_t initial,
                                        uint32_t polynomial, bool whole_bytes);

    // The SHA-512 digest of length bytes at block into digest (digest_size
    // bytes, at least 64; 64 are written), or the SHA-384 digest when
    // digest_size is 48. False for a null argument or another digest size.
    static bool get_block_sha(const uint8_t* block, uint64_t length, uint8_t* digest, uint32_t digest_size);
};

// Both names are in use for the same class.
using PROG_COMMON = PGM_COMMON;

// ---------------------------------------------------------------------------
// Reflected CRCs of up to 32 bits (register shifted right, polynomial given
// in its reflected form, no final XOR), bits taken least significant first
// within each byte. Whole bytes go through slicing-by-16 tables; any bit
// range gives the same result as the bit-serial definition.
// ---------------------------------------------------------------------------
class PGM_REFLECTED_CRC {
public:
    explicit PGM_REFLECTED_CRC(std::uint32_t reflected_poly);

    std::uint32_t poly() const { return m_poly; }
    // The byte table (one step of eight bits from index i).
    std::uint32_t table(std::uint8_t i) const { return m_table[0][i]; }
    // One bit.
    std::uint32_t bit(std::uint32_t crc, unsigned b) const { return (crc >> 1) ^ (((crc ^ b) & 1u) ? m_poly : 0u); }
    // One byte.
    std::uint32_t byte(std::uint32_t crc, std::uint8_t b) const { return (crc >> 8) ^ m_table[0][(crc ^ b) & 0xFFu]; }
    // n whole bytes.
    std::uint32_t bytes(std::uint32_t crc, const std::uint8_t* data, std::size_t n) const;
    // n_bits bits from bit start_bit of data.
    std::uint32_t bits(std::uint32_t crc, const std::uint8_t* data, std::uint64_t start_bit,
                       std::uint64_t n_bits) const;

    // The register after n_bits zero bits fed into crc (a 32 x 32 matrix
    // over GF(2), built once per length by squaring): with it the CRC of a
    // concatenation is the shifted CRC of the first part XOR the CRC of the
    // second part started from 0.
    struct ZEROS {
        std::uint32_t column[32];
    };
    ZEROS zeros_operator(std::uint64_t n_bits) const;
    static std::uint32_t apply(const ZEROS& op, std::uint32_t crc);

    // Sixteen bytes at once, given as two little-endian 64-bit words.
    std::uint32_t step16(std::uint32_t crc, std::uint64_t first, std::uint64_t second) const;

    // Long runs of whole bytes fold 64 bytes at a time with carry-less
    // multiplication where the processor has it (the register is linear in
    // the data, so a block may be replaced by any block congruent to it
    // modulo the polynomial); the tables serve the rest. Tests switch the
    // folding off to compare both roads; the previous state is returned.
    static bool set_folding(bool on);
    static bool folding();

    // Long runs go through LANES interleaved lanes of LANE_BYTES each (four
    // independent table chains), joined by the zero-shift of one lane.
    // blocks() takes n_blocks whole blocks of BLOCK_BYTES stream bytes, where
    // load(offset, first, second) gives the sixteen bytes from that offset
    // as two little-endian words. The register is linear in (start value,
    // data): lanes a b c d from crc give Z(Z(Z(A) ^ B) ^ C) ^ D, with A lane
    // a from crc, B C D the others from 0 and Z the shift over one lane.
    static constexpr std::size_t LANES = 4;
    static constexpr std::size_t LANE_BYTES = 512;
    static constexpr std::size_t BLOCK_BYTES = LANES * LANE_BYTES;
    template <class LOAD>
    std::uint32_t blocks(std::uint32_t crc, std::size_t n_blocks, const LOAD& load) const
    {
        static_assert(LANES == 4 && LANE_BYTES % 16 == 0);
        for (std::size_t b = 0; b < n_blocks; ++b) {
            const std::size_t base = b * BLOCK_BYTES;
            std::uint32_t c0 = crc, c1 = 0, c2 = 0, c3 = 0;
            for (std::size_t i = 0; i < LANE_BYTES; i += 16) {
                std::uint64_t w[8];
                load(base + i, w[0], w[1]);
                load(base + LANE_BYTES + i, w[2], w[3]);
                load(base + 2 * LANE_BYTES + i, w[4], w[5]);
                load(base + 3 * LANE_BYTES + i, w[6], w[7]);
                c0 = step16(c0, w[0], w[1]);
                c1 = step16(c1, w[2], w[3]);
                c2 = step16(c2, w[4], w[5]);
                c3 = step16(c3, w[6], w[7]);
            }
            crc = shift_lane(shift_lane(shift_lane(c0) ^ c1) ^ c2) ^ c3;
        }
        return crc;
    }

private:
    std::uint32_t shift_lane(std::uint32_t crc) const
    {
        return m_lane_shift[0][crc & 0xFFu] ^ m_lane_shift[1][(crc >> 8) & 0xFFu] ^
               m_lane_shift[2][(crc >> 16) & 0xFFu] ^ m_lane_shift[3][crc >> 24];
    }

    std::uint32_t m_poly;
    // R64 forms of x^(D+63) and x^(D-1) modulo the polynomial for the fold
    // distances D = 512, 384, 256 and 128 bits.
    std::uint64_t m_fold[4][2];
    std::uint32_t m_table[16][256];
    std::uint32_t m_lane_shift[4][256];  // LANE_BYTES zero bytes, byte-wise
};
