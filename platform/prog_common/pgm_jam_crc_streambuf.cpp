// The CRC-keeping output buffer of STAPL files.
#include "pgm_jam_crc_streambuf.h"

#include "prog_common_crc.h"

PGM_JAM_CRC_OUT_STREAMBUF::PGM_JAM_CRC_OUT_STREAMBUF(std::streambuf* target) : m_target(target) {}

void PGM_JAM_CRC_OUT_STREAMBUF::add(const char* s, std::streamsize n)
{
    static const PGM_REFLECTED_CRC& x25 = pgm_shared_reflected_crc(0x8408);
    m_crc = static_cast<std::uint16_t>(
        x25.bytes(m_crc, reinterpret_cast<const std::uint8_t*>(s), static_cast<std::size_t>(n)));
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
