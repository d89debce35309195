// The CRC-keeping output buffer of STAPL files.
#include "pgm_jam_crc_streambuf.h"

namespace {

struct CRC_TABLE {
    std::uint16_t entry[256];
    CRC_TABLE()
    {
        for (unsigned i = 0; i < 256; ++i) {
            unsigned crc = i;
            for (int b = 0; b < 8; ++b) crc = (crc & 1u) ? (crc >> 1) ^ 0x8408u : crc >> 1;
            entry[i] = std::uint16_t(crc);
        }
    }
};

const CRC_TABLE& table()
{
    static const CRC_TABLE t;
    return t;
}

}  // namespace

PGM_JAM_CRC_OUT_STREAMBUF::PGM_JAM_CRC_OUT_STREAMBUF(std::streambuf* target) : m_target(target) {}

void PGM_JAM_CRC_OUT_STREAMBUF::add(const char* s, std::streamsize n)
{
    const CRC_TABLE& t = table();
    std::uint16_t crc = m_crc;
    for (std::streamsize i = 0; i < n; ++i)
        crc = std::uint16_t((crc >> 8) ^ t.entry[(crc ^ std::uint8_t(s[i])) & 0xFFu]);
    m_crc = crc;
}

PGM_JAM_CRC_OUT_STREAMBUF::int_type PGM_JAM_CRC_OUT_STREAMBUF::overflow(int_type c)
{
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    if (m_target == nullptr) return traits_type::eof();
    const char ch = traits_type::to_char_type(c);
    if (traits_type::eq_int_type(m_target->sputc(ch), traits_type::eof())) return traits_type::eof();
    add(&ch, 1);
    return c;
}

std::streamsize PGM_JAM_CRC_OUT_STREAMBUF::xsputn(const char* s, std::streamsize n)
{
    if (m_target == nullptr) return 0;
    const std::streamsize written = m_target->sputn(s, n);
    if (written > 0) add(s, written);
    return written;
}

int PGM_JAM_CRC_OUT_STREAMBUF::sync()
{
    return m_target == nullptr ? -1 : m_target->pubsync();
}
