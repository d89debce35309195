// Reader of memory initialisation files as bits: the file is parsed by the
// memory-initialisation file reader of core_mappedio (MIO_FILE: its format,
// radix defaults and bounds), and each word's digits must lie in the data
// radix and its value in WIDTH bits (decimal words at most 64 bits).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class MIO_FILE;

class PGMIO_MIF_READER {
public:
    // The largest memory a file may describe, in bits (MIO_FILE::MAX_BITS).
    static constexpr uint64_t MAX_BITS = 1ull << 26;

    void set_file(const std::string& path) { m_path = path; }
    // Reads and checks the file; false for a file that cannot be read or is
    // not a valid memory initialisation file (the reason in get_error()).
    // quiet: nothing is printed on failure.
    bool can_read_mif_file(bool quiet);
    // Reads memory initialisation text (as can_read_mif_file without a file).
    bool read_mif_text(const std::string& text);

    // Word a occupies bits a * width .. a * width + width - 1, least
    // significant bit first; words the file does not give are 0.
    const std::vector<uint8_t>& get_data() const { return m_data; }
    uint64_t get_bit_size() const { return m_width * m_depth; }
    uint32_t get_width() const { return m_width; }
    uint32_t get_depth() const { return m_depth; }
    const std::string& get_error() const { return m_error; }

private:
    // Turns the parsed words into bits; false (data empty) for a bad word.
    bool take(const MIO_FILE& file);

    std::string m_path;
    std::vector<uint8_t> m_data;
    uint32_t m_width = 0;
    uint32_t m_depth = 0;
    std::string m_error;
};
