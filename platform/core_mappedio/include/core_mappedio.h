// Memory-initialisation files (MIF): a reader that gives the words of a
// memory as digit texts in the file's data radix.
//
//   WIDTH = 8;  DEPTH = 4;  ADDRESS_RADIX = HEX;  DATA_RADIX = HEX;
//   CONTENT BEGIN
//       0 : 12;
//       [1..2] : FF;
//       3 : 0A;
//   END;
//
// "--" starts a comment to the end of the line; "%...%" is a comment too.
// A content line may give several words ("4 : 01 02 03;" fills 4, 5 and 6);
// a range repeats its words in turn ("[0..3] : 1 2;" gives 1 2 1 2). Both
// radixes are HEX unless the header names another. Words that the content
// does not name read as "0". Nothing may follow "END;".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Radix numbers of MIO_FILE.
enum MIO_RADIX : uint32_t {
    MIO_RADIX_BIN = 0,
    MIO_RADIX_DEC = 1,
    MIO_RADIX_UNS = 2,
    MIO_RADIX_HEX = 3,
    MIO_RADIX_OCT = 4,
    MIO_RADIX_NONE = 5,
};

class MIO_FILE {
public:
    // The file kinds: 1 is a memory-initialisation file (the only one read).
    static constexpr uint32_t MIO_FILE_TYPE_MIF = 1;
    // Bounds of what the reader accepts (allocations stay bounded).
    static constexpr uint32_t MAX_WIDTH = 4096;
    static constexpr uint32_t MAX_DEPTH = 1u << 22;
    static constexpr uint64_t MAX_BITS = 1ull << 26;  // WIDTH * DEPTH
    static constexpr uint64_t MAX_FILE_BYTES = 256ull << 20;

    explicit MIO_FILE(bool quiet) : m_quiet(quiet) {}

    void set_file_type(uint32_t type) { m_type = type; }
    void set_file_name(const std::string& name) { m_name = name; }
    // A file kind that the reader reads and a file name are set.
    bool can_proceed_with_read() const { return m_type == MIO_FILE_TYPE_MIF && !m_name.empty(); }
    // Reads the file (the two numbers are reserved, pass 0). False for a file
    // that cannot be opened or is not a valid memory-initialisation file;
    // get_error tells why.
    bool read_file(uint32_t, uint32_t);
    // Reads MIF text (as read_file without a file).
    bool read_text(const std::string& text);

    uint32_t get_word_size() const { return m_width; }
    uint32_t get_number_of_words() const { return m_depth; }
    uint32_t get_lowest_address() const { return 0; }
    // The end address of the memory: one past its last word, the word count.
    uint32_t get_highest_address() const { return m_depth; }
    uint32_t get_memory_radix() const { return m_data_radix; }
    uint32_t get_address_radix() const { return m_address_radix; }
    // One text per word, in address order: the word's digits in the data
    // radix as the file writes them.
    const std::vector<std::string>& get_data_words() const { return m_words; }
    const std::string& get_error() const { return m_error; }

private:
    bool fail(const std::string& why);

    bool m_quiet;
    uint32_t m_type = 0;
    std::string m_name;
    uint32_t m_width = 0;
    uint32_t m_depth = 0;
    uint32_t m_address_radix = MIO_RADIX_NONE;
    uint32_t m_data_radix = MIO_RADIX_NONE;
    std::vector<std::string> m_words;
    std::string m_error;
};
