// HEX (Orvix-format) reader: data, end-of-file, extended segment and
// extended linear address records; every record's checksum is checked.
#include "pgmio_hex_reader.h"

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

}  // namespace

bool PGMIO_HEX_READER::read_hex_file(bool swap_bytes, bool, uint64_t max_bytes)
{
    std::ifstream in(m_path, std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    return read_hex_text(text.str(), swap_bytes, max_bytes);
}

bool PGMIO_HEX_READER::read_hex_text(const std::string& text, bool swap_bytes, uint64_t max_bytes)
{
    m_records.clear();
    std::istringstream in(text);
    std::string line;
    std::vector<uint8_t> bytes;
    uint32_t base = 0;
    uint64_t total = 0;
    bool ended = false;
    while (!ended && std::getline(in, line)) {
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
