// Memory initialisation file reader: the words that the memory-initialisation
// file parser (core_mappedio) gives, turned into bits and bounded by the
// declared WIDTH.
#include "pgmio_mif_reader.h"

#include <cstdio>

#include "core_mappedio.h"

// Packs the words of a memory initialisation file into one bit array, m_data. Both entry points
// clear m_data, let a MIO_FILE parse the input and pass it to take(), which sets width and depth
// and stores word after word without gaps. After a failure the data is empty, width and depth are
// 0 and m_error holds the reason; can_read_mif_file() also puts the path before it.
static_assert(PGMIO_MIF_READER::MAX_BITS == MIO_FILE::MAX_BITS, "one bound for both readers");

namespace {

unsigned base_of(uint32_t radix)
{
    switch (radix) {
        case MIO_RADIX_BIN:
            return 2;
        case MIO_RADIX_OCT:
            return 8;
        case MIO_RADIX_HEX:
            return 16;
        default:
            return 10;
    }
}

unsigned digit_of(char c)
{
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'z') return static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'Z') return static_cast<unsigned>(c - 'A' + 10);
    // Larger than every base in use, so the callers' range test refuses the character.
    return 99;
}

// Stores the word text at bit `first` of data (width bits, least significant
// first); false for a digit outside the radix or a value wider than width.
// Decimal words are read as 64-bit numbers.
bool store_word(const std::string& text, unsigned base, uint32_t width, uint64_t first, std::vector<uint8_t>& data)
{
    // Bits are only ever set, so data must arrive zeroed and be long enough for first + width
    // bits.
    auto put = [&](uint64_t bit) { data[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8)); };
    if (base == 10) {
        uint64_t value = 0;
        for (char c : text) {
            const unsigned d = digit_of(c);
            // Tests for overflow before multiplying: 1844674407370955161 may still take the digit
            // 5, which gives UINT64_MAX, but not 6.
            if (d >= 10 || value > (UINT64_MAX - d) / 10) return false;
            value = value * 10 + d;
        }
        for (uint32_t k = 0; k < 64 && (value >> k) != 0; ++k) {
            if ((value >> k & 1) == 0) continue;
            // Only set bits are held against the width, so leading zeros do no harm: with width 3,
            // 7 fits and 8 fails at bit 3.
            if (k >= width) return false;
            put(first + k);
        }
        return true;
    }
    const unsigned digit_bits = base == 2 ? 1 : base == 8 ? 3 : 4;
    uint64_t bit = 0;
    // Runs from the last digit, the least significant. Octal 17 sets bits 0 to 2 from the 7 and
    // bit 3 from the 1.
    for (size_t i = text.size(); i-- > 0; bit += digit_bits) {
        const unsigned d = digit_of(text[i]);
        if (d >= base) return false;
        for (unsigned b = 0; b < digit_bits; ++b) {
            if ((d >> b & 1) == 0) continue;
            if (bit + b >= width) return false;
            put(first + bit + b);
        }
    }
    return true;
}

}  // namespace

bool PGMIO_MIF_READER::can_read_mif_file(bool quiet)
{
    m_data.clear();
    MIO_FILE file(true);
    file.set_file_type(MIO_FILE::MIO_FILE_TYPE_MIF);
    file.set_file_name(m_path);
    bool ok = file.read_file(0, 0);
    if (ok) {
        ok = take(file);
    } else {
        m_width = m_depth = 0;
        m_error = file.get_error();
    }
    if (!ok) {
        m_error = m_path + ": " + m_error;
        if (!quiet) std::fprintf(stderr, "%s\n", m_error.c_str());
    }
    return ok;
}

bool PGMIO_MIF_READER::read_mif_text(const std::string& text)
{
    m_data.clear();
    MIO_FILE file(true);
    if (!file.read_text(text)) {
        m_width = m_depth = 0;
        m_error = file.get_error();
        return false;
    }
    return take(file);
}

bool PGMIO_MIF_READER::take(const MIO_FILE& file)
{
    m_error.clear();
    m_width = file.get_word_size();
    m_depth = file.get_number_of_words();
    const std::vector<std::string>& words = file.get_data_words();
    // Rounded up to whole bytes: 3 words of 9 bits are 27 bits and take 4 bytes. The product is
    // formed in 64 bits.
    m_data.assign((uint64_t{m_width} * m_depth + 7) / 8, 0);
    const unsigned base = base_of(file.get_memory_radix());
    for (uint64_t a = 0; a < words.size(); ++a) {
        // Word a starts at bit a * m_width, whatever the byte borders: with width 9, word 2 starts
        // at bit 18, which is bit 2 of byte 2.
        if (!store_word(words[a], base, m_width, a * m_width, m_data)) {
            m_error = "bad value " + words[a];
            // Words stored before the bad one are dropped too, so no partial memory is left to
            // read.
            m_data.clear();
            m_width = m_depth = 0;
            return false;
        }
    }
    return true;
}
