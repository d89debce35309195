// Reader of HEX (Orvix-format) data files: data records grouped into runs
// of consecutive addresses.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

// One run of consecutive data bytes: byte k lies at base_address +
// start_offset + k; end_offset is inclusive (start_offset - 1 for no bytes).
struct PGMIO_HEX_RECORD {
    uint32_t start_offset = 0;
    uint32_t end_offset = 0;
    uint32_t base_address = 0;
    std::vector<uint8_t> data;

    uint64_t absolute_start() const { return uint64_t{base_address} + start_offset; }
    uint64_t absolute_end() const { return uint64_t{base_address} + end_offset; }
};

// The most data bytes a HEX file may hold unless a reader says less: the
// largest flash of the device library (4 Gbit, 512 MiB).
constexpr uint64_t PGMIO_HEX_MAX_BYTES = uint64_t{512} << 20;

class PGMIO_HEX_READER {
public:
    void set_file(const std::string& path) { m_path = path; }
    // Reads the file in one pass, holding one line and the data read so far;
    // with swap_bytes the two bytes of every 16-bit word of a run are
    // exchanged. False for a file that cannot be read (not a regular file)
    // or is not a valid HEX file (bad syntax or checksum, a line longer than
    // any record, no end record, more than max_bytes data bytes).
    bool read_hex_file(bool swap_bytes, bool quiet = false, uint64_t max_bytes = PGMIO_HEX_MAX_BYTES);
    // Reads HEX text (as read_hex_file without a file).
    bool read_hex_text(const std::string& text, bool swap_bytes, uint64_t max_bytes = PGMIO_HEX_MAX_BYTES);
    const std::vector<PGMIO_HEX_RECORD>& get_records() const { return m_records; }
    void free_records() { m_records.clear(); }

private:
    bool read_hex_stream(std::istream& in, bool swap_bytes, uint64_t max_bytes);

    std::string m_path;
    std::vector<PGMIO_HEX_RECORD> m_records;
};
