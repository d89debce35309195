// Builds packet-container files (header, packets, terminator with CRC) for
// tests, including deliberately broken ones: wrong counts, lying lengths,
// bad check values, truncation, gzip compression.
//
// The builder keeps its own CRC-16/X-25 so that fixtures do not depend on
// the library code they test.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace PGM_TEST {

using Bytes = std::vector<uint8_t>;

// Little-endian encoders.
void put_u16(Bytes& out, uint16_t v);
void put_u32(Bytes& out, uint32_t v);
Bytes le16(uint16_t v);
Bytes le32(uint32_t v);

// CRC-16/X-25 check value (~running CRC from 0xFFFF) of a buffer.
uint16_t crc16_x25(const uint8_t* data, size_t n);

// A data packet payload: 12-byte head (address, aux, bit count, flags) and
// the data bytes as given (pass fewer or more bytes than the bit count asks
// to build a contradicting packet).
Bytes data_payload(uint32_t n_bits, const Bytes& data, uint16_t flags = 1, uint32_t address = 0, uint16_t aux = 0);
// A text payload: the text and one NUL.
Bytes text_payload(const std::string& text);
// A named mask payload, dense form (bit count = bytes * 8).
Bytes dense_mask_payload(const std::string& name, const Bytes& bytes);
// A named mask payload, sparse form, with the entries as given.
Bytes sparse_mask_payload(const std::string& name, uint32_t n_bits,
                          const std::vector<std::pair<uint32_t, uint8_t>>& entries);

class PacketFileBuilder {
public:
    // kind: "POF", "SOF", "JIC", ...; the version defaults to 1 for "POF"
    // and 0 otherwise.
    explicit PacketFileBuilder(const std::string& kind = "POF");

    PacketFileBuilder& version(uint16_t v);
    // The 6 kind bytes as given (padded or cut to 6).
    PacketFileBuilder& kind(const std::string& kind_text);
    // The header's packet count; by default the number of packets added.
    PacketFileBuilder& count(uint32_t n);

    // A packet whose length field is the payload size.
    PacketFileBuilder& packet(uint16_t tag, const Bytes& payload);
    // A packet whose length field says `declared` whatever the payload.
    PacketFileBuilder& packet_declared(uint16_t tag, uint32_t declared, const Bytes& payload);
    PacketFileBuilder& text(uint16_t tag, const std::string& text);
    PacketFileBuilder& u16(uint16_t tag, uint16_t v);
    PacketFileBuilder& u32(uint16_t tag, uint32_t v);
    PacketFileBuilder& data(uint16_t tag, uint32_t n_bits, const Bytes& bytes, uint16_t flags = 1, uint32_t address = 0,
                            uint16_t aux = 0);
    // Terminator with the correct check value of everything before it.
    PacketFileBuilder& terminator();
    // Terminator carrying the given check value.
    PacketFileBuilder& terminator_value(uint16_t check_value);

    // The whole file.
    Bytes bytes() const;
    // Writes the file (gzip-compressed when asked) and returns the path.
    std::string write(const std::string& path, bool gzip = false) const;

    // Writes any bytes (gzip-compressed when asked).
    static std::string write_bytes(const std::string& path, const Bytes& bytes, bool gzip = false);

private:
    struct Packet {
        uint16_t tag;
        uint32_t declared;
        Bytes payload;
        bool auto_crc = false;
    };
    std::string m_kind;
    uint16_t m_version;
    bool m_count_set = false;
    uint32_t m_count = 0;
    std::vector<Packet> m_packets;
};

}  // namespace PGM_TEST
