// PGMTQ_SVF_LINES: an SVF file's lines, read a large block at a time and
// handed out as views into the block, with the rules of a line buffer of a
// fixed size: a line of that many characters or more is refused, never cut
// short. The run driver counts lines with it and the parse thread reads them.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

class PGMTQ_SVF_LINES {
public:
    enum RESULT {
        LINE,        // a line (ended by a line feed, or the last bytes of the file)
        TOO_LONG,    // a line of limit characters or more
        READ_ERROR,  // the file could not be read (error() tells why)
    };

    // limit: the size of the line buffer (lines up to limit - 1 characters).
    explicit PGMTQ_SVF_LINES(std::size_t limit);
    ~PGMTQ_SVF_LINES();
    PGMTQ_SVF_LINES(const PGMTQ_SVF_LINES&) = delete;
    PGMTQ_SVF_LINES& operator=(const PGMTQ_SVF_LINES&) = delete;

    // False when the file cannot be opened (error() tells why).
    bool open(const std::string& path);
    // The next line, without its line feed. at_end is set when the line is
    // the file's last one (no line feed after it; empty after a final line
    // feed), as a line-by-line reader's last read at the end of a file.
    // The view is valid until the next call.
    RESULT next(std::string_view& line, bool& at_end);
    // The errno of a failed open or read.
    int error() const { return m_error; }

private:
    bool fill();

    std::size_t m_limit;
    int m_fd = -1;
    int m_error = 0;
    std::unique_ptr<char[]> m_block;
    std::size_t m_capacity;
    std::size_t m_begin = 0, m_end = 0;  // the bytes read and not yet handed out
    bool m_eof = false;
    bool m_done = false;  // the last line was handed out
};
