// An SVF file's lines, a block at a time.
#include "pgmtq_svf_lines.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Bytes read at a time (at least twice the line limit).
constexpr std::size_t BLOCK_BYTES = std::size_t(1) << 20;

}  // namespace

PGMTQ_SVF_LINES::PGMTQ_SVF_LINES(std::size_t limit)
    : m_limit(std::max<std::size_t>(limit, 1)), m_capacity(std::max(BLOCK_BYTES, 2 * m_limit))
{}

PGMTQ_SVF_LINES::~PGMTQ_SVF_LINES()
{
    if (m_fd >= 0) ::close(m_fd);
}

bool PGMTQ_SVF_LINES::open(const std::string& path)
{
    if (m_fd >= 0) ::close(m_fd);
    m_begin = m_end = 0;
    m_eof = m_done = false;
    m_error = 0;
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0) {
        m_error = errno;
        return false;
    }
    if (!m_block) m_block.reset(new char[m_capacity]);
    return true;
}

// Moves the bytes not yet handed out to the front and reads behind them;
// false on a read error.
bool PGMTQ_SVF_LINES::fill()
{
    if (m_begin != 0) {
        std::memmove(m_block.get(), m_block.get() + m_begin, m_end - m_begin);
        m_end -= m_begin;
        m_begin = 0;
    }
    for (;;) {
        const ssize_t n = ::read(m_fd, m_block.get() + m_end, m_capacity - m_end);
        if (n > 0) {
            m_end += std::size_t(n);
            return true;
        }
        if (n == 0) {
            m_eof = true;
            return true;
        }
        if (errno != EINTR) {
            m_error = errno;
            return false;
        }
    }
}

PGMTQ_SVF_LINES::RESULT PGMTQ_SVF_LINES::next(std::string_view& line, bool& at_end)
{
    line = {};
    at_end = true;
    if (m_fd < 0 || m_done) return LINE;
    for (;;) {
        const char* start = m_block.get() + m_begin;
        const std::size_t available = m_end - m_begin;
        // Only the first limit bytes can hold the line feed of a line that fits.
        const std::size_t look = std::min(available, m_limit);
        const void* feed = std::memchr(start, '\n', look);
        if (feed != nullptr) {
            const std::size_t length = std::size_t(static_cast<const char*>(feed) - start);
            line = std::string_view(start, length);
            at_end = false;
            m_begin += length + 1;
            return LINE;
        }
        if (available >= m_limit) return TOO_LONG;
        if (m_eof) {
            line = std::string_view(start, available);
            m_begin = m_end;
            m_done = true;
            return LINE;
        }
        if (!fill()) return READ_ERROR;
    }
}
