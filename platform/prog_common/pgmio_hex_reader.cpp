// HEX (Orvix-format) reader: data, end-of-file, extended segment and
// extended linear address records; every record's checksum is checked.
#include "pgmio_hex_reader.h"

#include "core_fileio_input.h"

#include <cstdint>
#include <fstream>
#include <sstream>

namespace {

int hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The bytes of one record line after its colon; false for bad syntax.
bool line_bytes(const std::string& line, std::vector<uint8_t>& bytes)
{
    bytes.clear();
    if (line.size() < 11 || line[0] != ':' || (line.size() - 1) % 2 != 0) return false;
    for (size_t i = 1; i + 1 < line.size(); i += 2) {
        const int hi = hex_value(line[i]);
        const int lo = hex_value(line[i + 1]);
        if (hi < 0 || lo < 0) return false;
        bytes.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    uint8_t sum = 0;
    for (uint8_t b : bytes) sum = static_cast<uint8_t>(sum + b);
    return sum == 0 && bytes.size() == size_t{bytes[0]} + 5;
}

// The longest line a record can take: a colon, 260 bytes as hex digits and
// blanks at its end.
constexpr size_t MAX_LINE = 1024;

// The next line of in (without its '\n'); false at the end of the input or
// for a line longer than any record (the line is then cleared).
bool next_line(std::istream& in, std::string& line)
{
    line.clear();
    std::streambuf* buffer = in.rdbuf();
    if (buffer == nullptr) return false;
    bool any = false;
    for (;;) {
        const int c = buffer->sbumpc();
        if (c == std::char_traits<char>::eof()) return any;
        any = true;
        if (c == '\n') return true;
        if (line.size() >= MAX_LINE) {
            line = std::string(1, '!');  // a line no record can be
            while (true) {
                const int d = buffer->sbumpc();
                if (d == std::char_traits<char>::eof() || d == '\n') return true;
            }
        }
        line.push_back(static_cast<char>(c));
    }
}

}  // namespace

bool PGMIO_HEX_READER::read_hex_file(bool swap_bytes, bool, uint64_t max_bytes)
{
    // Mended: the whole file was copied three times before any bound (a
    // 1 GB file took 3 GB) and a FIFO blocked; the file is read in one pass.
    if (!fio_check_input_file(m_path, UINT64_MAX).empty()) return false;
    std::ifstream in(m_path, std::ios::binary);
    if (!in) return false;
    return read_hex_stream(in, swap_bytes, max_bytes);
}

bool PGMIO_HEX_READER::read_hex_text(const std::string& text, bool swap_bytes, uint64_t max_bytes)
{
    std::istringstream in(text);
    return read_hex_stream(in, swap_bytes, max_bytes);
}

bool PGMIO_HEX_READER::read_hex_stream(std::istream& in, bool swap_bytes, uint64_t max_bytes)
{
    m_records.clear();
    std::string line;
    std::vector<uint8_t> bytes;
    uint32_t base = 0;
    uint64_t total = 0;
    bool ended = false;
    while (!ended && next_line(in, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
        if (line.empty()) continue;
        if (!line_bytes(line, bytes)) return false;
        const uint32_t count = bytes[0];
        const uint32_t offset = uint32_t{bytes[1]} << 8 | bytes[2];
        switch (bytes[3]) {
            case 0x00: {
                if (count == 0) break;
                total += count;
                if (total > max_bytes) return false;
                PGMIO_HEX_RECORD* last = m_records.empty() ? nullptr : &m_records.back();
                if (last && last->base_address == base && uint64_t{last->end_offset} + 1 == offset) {
                    last->data.insert(last->data.end(), bytes.begin() + 4, bytes.begin() + 4 + count);
                    last->end_offset += count;
                } else {
                    PGMIO_HEX_RECORD record;
                    record.base_address = base;
                    record.start_offset = offset;
                    record.end_offset = offset + count - 1;
                    record.data.assign(bytes.begin() + 4, bytes.begin() + 4 + count);
                    m_records.push_back(std::move(record));
                }
                break;
            }
            case 0x01:
                ended = true;
                break;
            case 0x02:
                if (count != 2) return false;
                base = (uint32_t{bytes[4]} << 8 | bytes[5]) << 4;
                break;
            case 0x04:
                if (count != 2) return false;
                base = (uint32_t{bytes[4]} << 8 | bytes[5]) << 16;
                break;
            case 0x03:
            case 0x05:
                break;
            default:
                return false;
        }
    }
    if (!ended) {
        m_records.clear();
        return false;
    }
    if (swap_bytes)
        for (PGMIO_HEX_RECORD& record : m_records)
            for (size_t k = 0; k + 1 < record.data.size(); k += 2) std::swap(record.data[k], record.data[k + 1]);
    return true;
}
