// Compressed-or-plain file streams over zlib's gzFile.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cstring>
#include <streambuf>

#include "core_fileio.h"
#include "core_templates.h"

namespace {

// Size of the buffer in each stream buffer, and the upper limit of zlib's input buffer when
// reading.
constexpr std::size_t BUFFER_SIZE = 65536;

bool ends_with_gz(const std::string& name)
{
    if (name.size() < 3) return false;
    std::string tail = name.substr(name.size() - 3);
    // tolower needs a value in the unsigned char range, hence the inner cast; "A.GZ" matches as
    // well.
    for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".gz";
}

}  // namespace

// ---------------------------------------------------------------------------
// Input buffer: gzread reads gzip data and passes plain files through.
// ---------------------------------------------------------------------------
class BTL_ZIN_STREAMBUF : public std::streambuf {
public:
    ~BTL_ZIN_STREAMBUF() override { close(); }

    bool open(const char* name)
    {
        // Closing comes before any check, so a failed open leaves no earlier file open.
        close();
        if (!name || !*name) return false;
        struct stat info;
        // Mended: a FIFO or device blocked the open or fed the reader without
        // end; only a regular file is read.
        if (::stat(name, &info) != 0 || !S_ISREG(info.st_mode)) return false;
        int fd = ::open(name, O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        // On success the gzFile owns the descriptor and gzclose_r closes it; only on failure must
        // it be closed here.
        m_gz = gzdopen(fd, "rb");
        if (!m_gz) {
            ::close(fd);
            return false;
        }
        // zlib keeps an input buffer of this size and an output buffer of
        // twice it: a small file gets small ones (the large ones were mapped
        // and unmapped afresh at each open).
        const auto file_size = static_cast<std::size_t>(std::max<off_t>(info.st_size, 0));
        // This must come before gzdirect, which reads the start of the file and so allocates the
        // buffers. A file of 100 bytes gets 8192, one of 20000 gets 20000 and one of 1000000 gets
        // 65536.
        gzbuffer(m_gz, static_cast<unsigned>(std::clamp<std::size_t>(file_size, 8192, BUFFER_SIZE)));
        m_compressed = gzdirect(m_gz) == 0;
        // The size on disk, which is the length of the data only for a plain file; seekoff uses it
        // only then.
        m_plain_size = static_cast<std::int64_t>(info.st_size);
        m_error = false;
        // An empty get area sends the first read to underflow.
        setg(m_buffer, m_buffer, m_buffer);
        return true;
    }

    // m_error is left alone, so has_error() can still be asked after closing; the next successful
    // open resets it.
    void close()
    {
        if (m_gz) gzclose_r(m_gz);
        m_gz = nullptr;
        m_compressed = false;
        setg(m_buffer, m_buffer, m_buffer);
    }

    bool is_open() const { return m_gz != nullptr; }
    bool is_compressed() const { return m_compressed; }
    bool has_error() const { return m_error; }

protected:
    // Up to n bytes from the file; 0 at its end or after an error (a
    // damaged or truncated compressed stream marks the stream failed).
    int read_some(char* to, unsigned n)
    {
        // An error is final: no later call reads on behind damaged data.
        if (!m_gz || m_error) return 0;
        const int got = gzread(m_gz, to, n);
        if (got < 0) {
            m_error = true;
            return 0;
        }
        if (got == 0) {
            int err = Z_OK;
            // gzread can return 0 for a compressed stream cut short just as for a normal end; only
            // gzerror tells them apart.
            gzerror(m_gz, &err);
            if (err != Z_OK)  // truncated compressed data
                m_error = true;
        }
        return got;
    }

    int_type underflow() override
    {
        if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
        const int got = read_some(m_buffer, sizeof m_buffer);
        if (got <= 0) return traits_type::eof();
        setg(m_buffer, m_buffer, m_buffer + got);
        // to_int_type keeps a 0xFF byte distinct from end of file. The character is only peeked
        // at; the caller advances.
        return traits_type::to_int_type(*gptr());
    }

    // Large reads (a whole image) go from the file straight into the
    // caller's memory once the buffered bytes are used up, not through the
    // buffer.
    std::streamsize xsgetn(char* s, std::streamsize n) override
    {
        std::streamsize done = 0;
        const std::streamsize buffered = egptr() - gptr();
        // The direct path is taken only when at least 131072 bytes remain after the buffered ones.
        // With 1000 buffered, a request for 200000 leaves 199000 and goes direct; one for 100000
        // uses the buffer.
        if (n - std::min(buffered, n) < static_cast<std::streamsize>(2 * BUFFER_SIZE))
            return std::streambuf::xsgetn(s, n);
        if (buffered > 0) {
            std::memcpy(s, gptr(), static_cast<std::size_t>(buffered));
            done = buffered;
        }
        // The buffered bytes have been copied out, so the area must be emptied; otherwise the tail
        // read below would deliver them a second time.
        setg(m_buffer, m_buffer, m_buffer);
        while (n - done >= static_cast<std::streamsize>(BUFFER_SIZE)) {
            // The limit of 1 GiB keeps the count within the unsigned argument of gzread and its
            // int result.
            const std::streamsize chunk = std::min<std::streamsize>(n - done, std::streamsize(1) << 30);
            const int got = read_some(s + done, static_cast<unsigned>(chunk));
            if (got <= 0) return done;
            done += got;
        }
        // A tail shorter than the buffer goes through underflow, which reads ahead for the next
        // small request.
        return done + (done < n ? std::streambuf::xsgetn(s + done, n - done) : 0);
    }

    // Positions count uncompressed bytes. Seeking from the end works for plain files only, and
    // after a read error every seek or position query fails.
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override
    {
        if (!m_gz || !(which & std::ios_base::in) || m_error) return pos_type(off_type(-1));
        z_off_t here = gztell(m_gz);
        if (here < 0) return pos_type(off_type(-1));
        // zlib has already delivered the whole buffer, so the unread part is subtracted: gztell
        // 65536 with 65000 bytes unread means position 536.
        off_type current = static_cast<off_type>(here) - (egptr() - gptr());
        off_type target;
        if (dir == std::ios_base::cur)
            target = current + off;
        else if (dir == std::ios_base::beg)
            target = off;
        else if (!m_compressed)
            target = static_cast<off_type>(m_plain_size) + off;
        else
            return pos_type(off_type(-1));  // the uncompressed size is unknown
        if (target < 0) return pos_type(off_type(-1));
        // A mere position query ends here and keeps the buffered bytes.
        if (dir == std::ios_base::cur && off == 0) return pos_type(current);
        if (!m_compressed && target > static_cast<off_type>(m_plain_size)) return pos_type(off_type(-1));
        // Buffered bytes belong to the old position and must go before the next read. In gzip data
        // zlib seeks by decompressing, from the start again when moving backwards.
        setg(m_buffer, m_buffer, m_buffer);
        if (gzseek(m_gz, static_cast<z_off_t>(target), SEEK_SET) < 0) return pos_type(off_type(-1));
        return pos_type(target);
    }

    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override
    {
        return seekoff(off_type(pos), std::ios_base::beg, which);
    }

private:
    gzFile m_gz = nullptr;
    bool m_compressed = false;
    bool m_error = false;
    std::int64_t m_plain_size = 0;
    char m_buffer[BUFFER_SIZE];
};

// ---------------------------------------------------------------------------
// Output buffer: plain bytes through a descriptor or gzip through gzwrite,
// into a temporary file renamed onto the target on a clean close.
// ---------------------------------------------------------------------------
class BTL_ZOUT_STREAMBUF : public std::streambuf {
public:
    // Closing here commits whatever is still open; BTL_ZOFSTREAM closes or discards first, so that
    // a failed stream is not committed this way.
    ~BTL_ZOUT_STREAMBUF() override { close(); }

    bool open(const std::string& name, bool compress, bool append, int level, bool owner_only)
    {
        // Finishing an earlier output comes before m_errno is cleared, so its error is not taken
        // for one of this open.
        close();
        m_errno = 0;
        if (name.empty() || FIO_FILE_SYSTEM::is_directory(name)) {
            m_errno = name.empty() ? ENOENT : EISDIR;
            return false;
        }
        int fd = -1;
        if (append) {
            // An empty m_temp marks output that goes straight into the target; close() then has
            // nothing to rename and discard() nothing to remove.
            fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
            m_temp.clear();
        } else {
            fd = fio_create_temp_beside(name, m_temp);
        }
        // The mode is set before any byte is written. The open's own mode would not do: it is cut
        // by the umask and ignored for an existing file being appended to.
        if (fd >= 0 && owner_only && ::fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
            // Saved first, because the cleanup calls below may change errno.
            m_errno = errno;
            ::close(fd);
            if (!m_temp.empty()) fio_discard_temp(m_temp);
            m_temp.clear();
            return false;
        }
        if (fd < 0) {
            m_errno = errno;
            return false;
        }
        if (compress) {
            std::string gz_mode = "wb";
            // Level 6 gives "wb6"; a level outside 0 to 9 leaves "wb", zlib's default. When
            // appending, the descriptor adds a further gzip member behind the existing data, which
            // gzip readers decode as one stream.
            if (level >= 0 && level <= 9) gz_mode += static_cast<char>('0' + level);
            m_gz = gzdopen(fd, gz_mode.c_str());
            if (!m_gz) {
                m_errno = errno != 0 ? errno : ENOMEM;
                ::close(fd);
                if (!m_temp.empty()) fio_discard_temp(m_temp);
                m_temp.clear();
                return false;
            }
        } else {
            // Exactly one of m_gz and m_fd is set while open. With gzip the descriptor belongs to
            // m_gz, and keeping it in m_fd too would close it twice.
            m_fd = fd;
        }
        m_target = name;
        m_error = false;
        m_written = 0;
        setp(m_buffer, m_buffer + sizeof m_buffer);
        return true;
    }

    // Finishes the output; true when the file is complete and in place.
    bool close()
    {
        if (!is_open()) return false;
        // The order matters: flush the buffer, close the file, then rename. A failure at any
        // earlier step means the temporary file is discarded and the target keeps its old content.
        bool ok = flush_buffer();
        if (m_gz) {
            errno = 0;
            // gzclose_w still writes the remaining compressed data and the trailer, so its result
            // decides whether the file is complete. errno is cleared beforehand to keep a stale
            // value from being recorded.
            if (gzclose_w(m_gz) != Z_OK) ok = failed(errno);
            m_gz = nullptr;
        }
        if (m_fd >= 0) {
            if (::close(m_fd) != 0) ok = failed(errno);
            m_fd = -1;
        }
        if (!m_temp.empty()) {
            if (ok) {
                ok = fio_commit_temp(m_temp, m_target);
                if (!ok) failed(errno);
            } else {
                fio_discard_temp(m_temp);
            }
        }
        m_temp.clear();
        m_target.clear();
        // Without a put area a later write goes to overflow, which refuses it because nothing is
        // open.
        setp(nullptr, nullptr);
        return ok;
    }

    // Buffered bytes are dropped and close results ignored, as the temporary file is thrown away.
    // In append mode there is none, so bytes already passed on stay in the target. errno is
    // preserved for the caller, and m_errno is kept.
    void discard()
    {
        const int error = errno;
        if (m_gz) gzclose_w(m_gz);
        if (m_fd >= 0) ::close(m_fd);
        m_gz = nullptr;
        m_fd = -1;
        if (!m_temp.empty()) fio_discard_temp(m_temp);
        m_temp.clear();
        m_target.clear();
        setp(nullptr, nullptr);
        errno = error;
    }

    bool is_open() const { return m_gz != nullptr || m_fd >= 0; }
    bool is_compressed() const { return m_gz != nullptr; }
    int error() const { return m_errno; }

protected:
    int_type overflow(int_type ch) override
    {
        // A successful flush empties the buffer, so there is room for ch below.
        if (!is_open() || !flush_buffer()) return traits_type::eof();
        if (!traits_type::eq_int_type(ch, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(ch);
            pbump(1);
        }
        return traits_type::not_eof(ch);
    }

    // For gzip this only hands the bytes to zlib, which may hold them back until the close.
    int sync() override { return flush_buffer() ? 0 : -1; }

    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override
    {
        if (!is_open() || !(which & std::ios_base::out)) return pos_type(off_type(-1));
        // With 65536 bytes flushed and 100 still buffered the position is 65636; for gzip it
        // counts uncompressed bytes.
        off_type current = static_cast<off_type>(m_written) + (pptr() - pbase());
        if (dir == std::ios_base::cur && off == 0) return pos_type(current);
        // Repositioning works for plain output only.
        if (m_gz || !flush_buffer()) return pos_type(off_type(-1));
        off_t got = ::lseek(m_fd, static_cast<off_t>(off),
                            dir == std::ios_base::beg   ? SEEK_SET
                            : dir == std::ios_base::cur ? SEEK_CUR
                                                        : SEEK_END);
        if (got < 0) return pos_type(off_type(-1));
        m_written = static_cast<std::uint64_t>(got);
        return pos_type(static_cast<off_type>(got));
    }

    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override
    {
        return seekoff(off_type(pos), std::ios_base::beg, which);
    }

private:
    bool flush_buffer()
    {
        std::size_t n = static_cast<std::size_t>(pptr() - pbase());
        // Even with nothing to write, an earlier failure is reported again.
        if (n == 0) return !m_error;
        if (!m_error) {
            // zlib can fail without setting errno; clearing it makes such a failure count as
            // having no known reason.
            errno = 0;
            if (m_gz)
                m_error = gzwrite(m_gz, pbase(), static_cast<unsigned>(n)) != static_cast<int>(n);
            else
                m_error = !fio_write_all(m_fd, pbase(), n);
            if (m_error) failed(errno);
        }
        m_written += n;
        // The buffer is emptied even after a failure. m_error stays set, so nothing more is
        // written and close() discards the temporary file.
        setp(m_buffer, m_buffer + sizeof m_buffer);
        return !m_error;
    }

    // Keeps the system's reason of the first failure; false.
    bool failed(int error)
    {
        // Later failures are often only consequences, so the first nonzero reason is kept until
        // the next open.
        if (m_errno == 0) m_errno = error;
        return false;
    }

    gzFile m_gz = nullptr;
    int m_fd = -1;
    std::string m_target;
    std::string m_temp;
    bool m_error = false;
    int m_errno = 0;
    // Uncompressed bytes passed on by flush_buffer; a plain seek replaces it with the new file
    // offset.
    std::uint64_t m_written = 0;
    char m_buffer[BUFFER_SIZE];
};

// ---------------------------------------------------------------------------
// BTL_ZIFSTREAM
// ---------------------------------------------------------------------------

BTL_ZIFSTREAM::BTL_ZIFSTREAM(const char* name, int mode) : std::istream(nullptr), m_buf(new BTL_ZIN_STREAMBUF)
{
    // The base class is built before m_buf exists, so it starts with a null buffer and badbit set;
    // rdbuf installs the real one and clears the state.
    rdbuf(m_buf.get());
    if (name) open(name, mode);
}

BTL_ZIFSTREAM::BTL_ZIFSTREAM(const std::string& name, int mode) : BTL_ZIFSTREAM(name.c_str(), mode) {}

BTL_ZIFSTREAM::BTL_ZIFSTREAM(const char* name, std::ios_base::openmode mode)
    : BTL_ZIFSTREAM(static_cast<const char*>(nullptr))
{
    if (name) open(name, mode);
}

// Defined here because the header only declares BTL_ZIN_STREAMBUF, and unique_ptr needs the
// complete type to delete it.
BTL_ZIFSTREAM::~BTL_ZIFSTREAM() = default;

bool BTL_ZIFSTREAM::open(const char* name, int /*mode*/)
{
    if (m_buf->open(name)) {
        // Removes the end-of-file or fail bits left from an earlier file, which would otherwise
        // block every read of the new one.
        clear();
        return true;
    }
    setstate(std::ios_base::failbit);
    return false;
}

bool BTL_ZIFSTREAM::open(const std::string& name, int mode)
{
    return open(name.c_str(), mode);
}

bool BTL_ZIFSTREAM::open(const char* name, std::ios_base::openmode /*mode*/)
{
    return open(name, BTL_IOS_IN);
}

void BTL_ZIFSTREAM::close()
{
    // The stream state bits are not changed; is_zstream() turns false.
    m_buf->close();
}

bool BTL_ZIFSTREAM::is_open() const
{
    return m_buf->is_open();
}

bool BTL_ZIFSTREAM::is_zstream() const
{
    return m_buf->is_compressed();
}

bool BTL_ZIFSTREAM::has_error() const
{
    return m_buf->has_error();
}

// ---------------------------------------------------------------------------
// BTL_ZOFSTREAM
// ---------------------------------------------------------------------------

BTL_ZOFSTREAM::BTL_ZOFSTREAM(const char* name, int mode, bool compress)
    : std::ostream(nullptr), m_buf(new BTL_ZOUT_STREAMBUF)
{
    // Also clears the badbit that the null buffer of the base class had set.
    rdbuf(m_buf.get());
    if (name) open(name, mode, compress);
}

BTL_ZOFSTREAM::BTL_ZOFSTREAM(const std::string& name, int mode, bool compress)
    : BTL_ZOFSTREAM(name.c_str(), mode, compress)
{}

BTL_ZOFSTREAM::BTL_ZOFSTREAM(const char* name, std::ios_base::openmode mode, bool compress)
    : BTL_ZOFSTREAM(static_cast<const char*>(nullptr))
{
    if (name) open(name, mode, compress);
}

BTL_ZOFSTREAM::~BTL_ZOFSTREAM()
{
    // Must run before m_buf is destroyed: only this close() looks at the stream state and discards
    // a failed output. Its result is lost, so call close() directly to learn of errors.
    close();
}

bool BTL_ZOFSTREAM::open(const char* name, int mode, bool compress, const unsigned char* key, int /*key_length*/,
                         int level, bool compress_gz_name)
{
    // A null name becomes an empty target, which the buffer refuses with ENOENT.
    std::string target = name ? fio_get_unc_full_path(name) : std::string();
    bool gz = compress || (compress_gz_name && ends_with_gz(target));
    // Encrypted output is not available: refuse rather than write it in clear.
    if (key != nullptr ||
        !m_buf->open(target, gz, (mode & BTL_IOS_APP) != 0, level, (mode & BTL_IOS_OWNER_ONLY) != 0)) {
        setstate(std::ios_base::failbit);
        return false;
    }
    clear();
    return true;
}

bool BTL_ZOFSTREAM::open(const std::string& name, int mode, bool compress, const unsigned char* key, int key_length,
                         int level, bool compress_gz_name)
{
    return open(name.c_str(), mode, compress, key, key_length, level, compress_gz_name);
}

bool BTL_ZOFSTREAM::open(const char* name, std::ios_base::openmode mode, bool compress)
{
    int bits = BTL_IOS_OUT;
    // Only app has an effect. Without it the output is a fresh temporary file, so trunc needs no
    // bit of its own.
    if (mode & std::ios_base::app) bits |= BTL_IOS_APP;
    return open(name, bits, compress);
}

bool BTL_ZOFSTREAM::close()
{
    if (!m_buf->is_open()) return false;
    // fail() covers badbit too, so one failed write or formatting error anywhere before is enough
    // to discard the output instead of renaming it.
    bool ok = !fail();
    if (!ok)
        m_buf->discard();
    else
        ok = m_buf->close();
    if (!ok) {
        setstate(std::ios_base::failbit);
        // Set last, so that the cleanup before it cannot overwrite the reason the caller finds in
        // errno.
        if (m_buf->error() != 0) errno = m_buf->error();
    }
    return ok;
}

void BTL_ZOFSTREAM::discard()
{
    // The stream state is not changed, and a later close() returns false because nothing is open.
    m_buf->discard();
}

bool BTL_ZOFSTREAM::is_open() const
{
    return m_buf->is_open();
}

bool BTL_ZOFSTREAM::is_zstream() const
{
    return m_buf->is_compressed();
}

int BTL_ZOFSTREAM::error() const
{
    // Still valid after close() or discard(); the buffer resets it at its next open.
    return m_buf->error();
}
