// A stream buffer that forwards every character to another stream buffer
// and keeps the running CRC of what it forwarded: the CRC of STAPL CRC
// statements (reflected polynomial 0x8408, start 0xFFFF; the statement holds
// the register XOR 0xFFFF).
#pragma once

#include <cstdint>
#include <streambuf>

class PGM_JAM_CRC_OUT_STREAMBUF : public std::streambuf {
public:
    // target is not owned and must outlive the buffer.
    explicit PGM_JAM_CRC_OUT_STREAMBUF(std::streambuf* target);
    PGM_JAM_CRC_OUT_STREAMBUF(const PGM_JAM_CRC_OUT_STREAMBUF&) = delete;
    PGM_JAM_CRC_OUT_STREAMBUF& operator=(const PGM_JAM_CRC_OUT_STREAMBUF&) = delete;

    // The register over every character forwarded so far (without the final
    // inversion).
    std::uint16_t get_crc() const { return m_crc; }
    void reset_crc() { m_crc = 0xFFFF; }

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;

private:
    void add(const char* s, std::streamsize n);

    std::streambuf* m_target;
    std::uint16_t m_crc = 0xFFFF;
};
