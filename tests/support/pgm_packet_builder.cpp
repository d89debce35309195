/*
 * Builds packet-container files byte by byte, so that a test controls each field, including ones
 * that contradict each other. The chained setters only record header values and packets; nothing
 * is encoded until bytes() walks the packets in the order they were added. It writes a 12-byte
 * header, then a 16-bit tag, a 32-bit length and the payload for each packet. write() passes that
 * result to write_bytes(), which throws std::runtime_error if the file cannot be opened or a write
 * falls short.
 */
#include "pgm_packet_builder.h"

#include <zlib.h>

#include <array>
#include <cstdio>
#include <stdexcept>

namespace PGM_TEST {

void put_u16(Bytes& out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void put_u32(Bytes& out, uint32_t v)
{
    // Low byte first whatever the host's byte order: 0x12345678 gives 78 56 34 12.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

Bytes le16(uint16_t v)
{
    Bytes b;
    put_u16(b, v);
    return b;
}

Bytes le32(uint32_t v)
{
    Bytes b;
    put_u32(b, v);
    return b;
}

uint16_t crc16_x25(const uint8_t* data, size_t n)
{
    // Table-driven form of the reflected 0x8408 polynomial.
    static const std::array<uint16_t, 256> table = [] {
        // Built once, on the first call: each entry is the CRC register after shifting that index
        // through eight bit steps, for example t[1] = 0x1189.
        std::array<uint16_t, 256> t{};
        for (unsigned i = 0; i < 256; ++i) {
            uint16_t c = static_cast<uint16_t>(i);
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? static_cast<uint16_t>((c >> 1) ^ 0x8408) : static_cast<uint16_t>(c >> 1);
            t[i] = c;
        }
        return t;
    }();
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < n; ++i) crc = static_cast<uint16_t>((crc >> 8) ^ table[(crc ^ data[i]) & 0xFF]);
    // The final complement makes an empty buffer give 0, and the nine characters "123456789" give
    // 0x906E.
    return static_cast<uint16_t>(~crc);
}

Bytes data_payload(uint32_t n_bits, const Bytes& data, uint16_t flags, uint32_t address, uint16_t aux)
{
    Bytes p;
    put_u32(p, address);
    put_u16(p, aux);
    // Written as given, never compared with data.size(), so a mismatch reaches the file unchanged.
    put_u32(p, n_bits);
    put_u16(p, flags);
    p.insert(p.end(), data.begin(), data.end());
    return p;
}

Bytes text_payload(const std::string& text)
{
    Bytes p(text.begin(), text.end());
    p.push_back(0);
    return p;
}

static void put_mask_name(Bytes& p, const std::string& name)
{
    // The length counts the closing NUL: the name "ab" is stored as 03 00 'a' 'b' 00.
    put_u16(p, static_cast<uint16_t>(name.size() + 1));
    p.insert(p.end(), name.begin(), name.end());
    p.push_back(0);
}

Bytes dense_mask_payload(const std::string& name, const Bytes& bytes)
{
    Bytes p;
    put_mask_name(p, name);
    put_u32(p, static_cast<uint32_t>(bytes.size() * 8));
    put_u16(p, 1);
    p.insert(p.end(), bytes.begin(), bytes.end());
    return p;
}

Bytes sparse_mask_payload(const std::string& name, uint32_t n_bits,
                          const std::vector<std::pair<uint32_t, uint8_t>>& entries)
{
    Bytes p;
    put_mask_name(p, name);
    put_u32(p, n_bits);
    put_u16(p, 3);
    put_u32(p, static_cast<uint32_t>(entries.size()));
    // Five bytes per entry, in the caller's order; duplicates and indexes beyond n_bits are kept.
    for (const auto& [index, value] : entries) {
        put_u32(p, index);
        p.push_back(value);
    }
    return p;
}

// The version is chosen here only; a later kind() call leaves it alone, so kind("SOF") on a
// default builder still writes version 1.
PacketFileBuilder::PacketFileBuilder(const std::string& kind) : m_version(kind == "POF" ? 1 : 0)
{
    this->kind(kind);
}

PacketFileBuilder& PacketFileBuilder::version(uint16_t v)
{
    m_version = v;
    return *this;
}

PacketFileBuilder& PacketFileBuilder::kind(const std::string& kind_text)
{
    m_kind = kind_text;
    // Keeps the header at a fixed size: "POF" gains three zero bytes, a longer text loses its
    // tail.
    m_kind.resize(6, '\0');
    return *this;
}

PacketFileBuilder& PacketFileBuilder::count(uint32_t n)
{
    // A separate flag, so that a forced count of 0 differs from no count set.
    m_count_set = true;
    m_count = n;
    return *this;
}

PacketFileBuilder& PacketFileBuilder::packet(uint16_t tag, const Bytes& payload)
{
    return packet_declared(tag, static_cast<uint32_t>(payload.size()), payload);
}

PacketFileBuilder& PacketFileBuilder::packet_declared(uint16_t tag, uint32_t declared, const Bytes& payload)
{
    m_packets.push_back(Packet{tag, declared, payload, false});
    return *this;
}

PacketFileBuilder& PacketFileBuilder::text(uint16_t tag, const std::string& text)
{
    return packet(tag, text_payload(text));
}

PacketFileBuilder& PacketFileBuilder::u16(uint16_t tag, uint16_t v)
{
    return packet(tag, le16(v));
}

PacketFileBuilder& PacketFileBuilder::u32(uint16_t tag, uint32_t v)
{
    return packet(tag, le32(v));
}

PacketFileBuilder& PacketFileBuilder::data(uint16_t tag, uint32_t n_bits, const Bytes& bytes, uint16_t flags,
                                           uint32_t address, uint16_t aux)
{
    return packet(tag, data_payload(n_bits, bytes, flags, address, aux));
}

PacketFileBuilder& PacketFileBuilder::terminator()
{
    // The payload stays empty because the check value depends on everything before it, known only
    // in bytes(); the 2 declares the CRC bytes added there.
    m_packets.push_back(Packet{8, 2, {}, true});
    return *this;
}

PacketFileBuilder& PacketFileBuilder::terminator_value(uint16_t check_value)
{
    return packet(8, le16(check_value));
}

Bytes PacketFileBuilder::bytes() const
{
    Bytes out(m_kind.begin(), m_kind.end());
    put_u16(out, m_version);
    // The default count includes the terminator, which is stored as a packet like the others.
    put_u32(out, m_count_set ? m_count : static_cast<uint32_t>(m_packets.size()));
    for (const Packet& p : m_packets) {
        put_u16(out, p.tag);
        put_u32(out, p.declared);
        if (p.auto_crc) {
            // At this point the buffer already holds the terminator's own tag and length, so the
            // CRC covers them too; packets added after the terminator are not covered.
            put_u16(out, crc16_x25(out.data(), out.size()));
        } else {
            out.insert(out.end(), p.payload.begin(), p.payload.end());
        }
    }
    return out;
}

std::string PacketFileBuilder::write(const std::string& path, bool gzip) const
{
    return write_bytes(path, bytes(), gzip);
}

std::string PacketFileBuilder::write_bytes(const std::string& path, const Bytes& bytes, bool gzip)
{
    if (gzip) {
        gzFile f = gzopen(path.c_str(), "wb");
        if (f == nullptr) throw std::runtime_error("cannot write " + path);
        const int n = bytes.empty() ? 0 : gzwrite(f, bytes.data(), static_cast<unsigned>(bytes.size()));
        // Closed before the count is checked, so a short write does not leak the handle when it
        // throws.
        gzclose(f);
        if (n != static_cast<int>(bytes.size())) throw std::runtime_error("cannot write " + path);
        return path;
    }
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) throw std::runtime_error("cannot write " + path);
    const size_t n = bytes.empty() ? 0 : std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    if (n != bytes.size()) throw std::runtime_error("cannot write " + path);
    return path;
}

}  // namespace PGM_TEST
