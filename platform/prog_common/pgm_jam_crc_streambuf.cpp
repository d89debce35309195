// The CRC-keeping output buffer of STAPL files.
#include "pgm_jam_crc_streambuf.h"

#include <algorithm>

#include "prog_common_crc.h"

namespace {
// Characters gathered before they go to the target: a STAPL writer puts its
// data a character at a time.
constexpr std::size_t BUFFER_SIZE = 1 << 16;
}  // namespace

PGM_JAM_CRC_OUT_STREAMBUF::PGM_JAM_CRC_OUT_STREAMBUF(std::streambuf* target) : m_target(target), m_buffer(BUFFER_SIZE)
{
    // The put area spans the whole buffer, so overflow() is reached once 65536 characters wait.
    setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
}

PGM_JAM_CRC_OUT_STREAMBUF::~PGM_JAM_CRC_OUT_STREAMBUF()
{
    // Waiting characters still go out here, so the target must outlive this object.
    drain();
}

std::uint16_t PGM_JAM_CRC_OUT_STREAMBUF::add(std::uint16_t crc, const char* s, std::streamsize n)
{
    // The shared lookup takes a lock, so the engine is fetched once and its reference kept.
    static const PGM_REFLECTED_CRC& x25 = pgm_shared_reflected_crc(0x8408);
    return static_cast<std::uint16_t>(x25.bytes(crc, reinterpret_cast<const std::uint8_t*>(s), static_cast<std::size_t>(n)));
}

std::uint16_t PGM_JAM_CRC_OUT_STREAMBUF::get_crc() const
{
    // m_crc covers what the target has taken; the waiting characters are added on the fly, so
    // asking for the CRC forces no write.
    return add(m_crc, pbase(), pptr() - pbase());
}

void PGM_JAM_CRC_OUT_STREAMBUF::reset_crc()
{
    // Drained first, or characters put before the reset would be counted in the new CRC when they
    // leave the buffer later.
    drain();
    m_crc = 0xFFFF;
}

bool PGM_JAM_CRC_OUT_STREAMBUF::drain()
{
    const std::streamsize n = pptr() - pbase();
    if (n == 0) return true;
    if (m_target == nullptr) return false;
    const std::streamsize written = m_target->sputn(pbase(), n);
    if (written > 0) m_crc = add(m_crc, pbase(), written);
    setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
    return written == n;
}

PGM_JAM_CRC_OUT_STREAMBUF::int_type PGM_JAM_CRC_OUT_STREAMBUF::overflow(int_type c)
{
    if (!drain()) return traits_type::eof();
    // An end-of-file argument asks only for a flush, and not_eof() turns it into a value that
    // means success.
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

std::streamsize PGM_JAM_CRC_OUT_STREAMBUF::xsputn(const char* s, std::streamsize n)
{
    if (n <= epptr() - pptr()) {
        std::copy(s, s + n, pptr());
        pbump(static_cast<int>(n));
        return n;
    }
    // drain() succeeds on an empty buffer even without a target, hence the second test. Draining
    // first also keeps the new piece behind the older characters.
    if (!drain() || m_target == nullptr) return 0;
    if (n <= epptr() - pptr()) {
        std::copy(s, s + n, pptr());
        pbump(static_cast<int>(n));
        return n;
    }
    // Long pieces go straight through.
    const std::streamsize written = m_target->sputn(s, n);
    if (written > 0) m_crc = add(m_crc, s, written);
    return written;
}

int PGM_JAM_CRC_OUT_STREAMBUF::sync()
{
    if (!drain() || m_target == nullptr) return -1;
    return m_target->pubsync();
}
