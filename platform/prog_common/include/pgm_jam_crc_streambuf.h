// A stream buffer that forwards every character to another stream buffer
// (through a buffer of its own, emptied on flush and when destroyed) and
// keeps the running CRC of what it forwarded: the CRC of STAPL CRC
// statements (reflected polynomial 0x8408, start 0xFFFF; the statement holds
// the register XOR 0xFFFF).
#pragma once

#include <cstdint>
#include <streambuf>
#include <vector>

class PGM_JAM_CRC_OUT_STREAMBUF : public std::streambuf {
public:
    // target is not owned and must outlive the buffer.
    explicit PGM_JAM_CRC_OUT_STREAMBUF(std::streambuf* target);
    ~PGM_JAM_CRC_OUT_STREAMBUF() override;
    PGM_JAM_CRC_OUT_STREAMBUF(const PGM_JAM_CRC_OUT_STREAMBUF&) = delete;
    PGM_JAM_CRC_OUT_STREAMBUF& operator=(const PGM_JAM_CRC_OUT_STREAMBUF&) = delete;

    // The register over every character put so far (without the final
    // inversion).
    std::uint16_t get_crc() const;
    void reset_crc();

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;

private:
    static std::uint16_t add(std::uint16_t crc, const char* s, std::streamsize n);
    // Forwards the buffered characters; false on a write error.
    bool drain();

    std::streambuf* m_target;
    std::uint16_t m_crc = 0xFFFF;
    std::vector<char> m_buffer;
};
