// sys_registry: the key/value store (see sys_registry.h).
#include "sys_registry.h"

#include "core_fileio.h"
#include "core_memory.h"
#include "core_settings.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

namespace {

// The largest store file we are prepared to read.
constexpr std::size_t MAX_STORE_FILE_SIZE = 64u << 20;
// parse compares the first line of a file with this text byte for byte, so any change to it makes
// existing stores unreadable. A file with CRLF line ends fails here too, because the carriage
// return stays on the line.
const char STORE_HEADER[] = "# brenmor registry store, version 1";

// Keys and values are filed in their maps under the result of this function. Every lookup has to
// go through it as well, or names that differ in case would no longer meet.
std::string lower(const std::string& text)
{
    return stl_tolower(text);
}

bool has_control_char(const std::string& text)
{
    // The loop variable is unsigned so that bytes from 0x80 up, as in UTF-8 names, pass. With a
    // signed char they would be negative and count as below 0x20.
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

// Splits and checks a key path; "" is the root key. The canonical form joins
// the components with single backslashes.
bool canonical_path(const std::string& path, std::string& out)
{
    // On failure out may hold the components accepted so far, so callers must use it only after a
    // true result.
    out.clear();
    if (path.empty()) return true;
    if (path.size() > REG_MAX_KEY_PATH) return false;
    std::size_t start = 0;
    for (;;) {
        // For "Soft\App" the first round finds the backslash at 4 and takes "Soft", then start
        // becomes 5 and the second round takes "App" up to the end.
        std::size_t end = path.find('\\', start);
        std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // An empty component means a leading, trailing or doubled backslash. All of these are
        // refused rather than repaired.
        if (part.empty() || part.size() > REG_MAX_KEY_NAME || has_control_char(part)) return false;
        if (!out.empty()) out += '\\';
        out += part;
        if (end == std::string::npos) break;
        // After a trailing backslash start equals the length of the path. substr still accepts
        // that position and gives an empty part, which the next round rejects.
        start = end + 1;
    }
    return true;
}

std::string join_path(const std::string& base, const std::string& relative)
{
    // The root key has the empty path, so joining without these two cases would give a leading or
    // trailing backslash, which canonical_path refuses.
    if (base.empty()) return relative;
    if (relative.empty()) return base;
    return base + "\\" + relative;
}

// Unlike key components, a value name may be empty and may hold control characters such as tabs,
// which escape makes storable. A NUL byte is refused.
bool valid_value_name(const std::string& name)
{
    return name.size() <= REG_MAX_VALUE_NAME && name.find('\0') == std::string::npos;
}

std::size_t value_size(const REG_VALUE& value)
{
    switch (value.type) {
        case REG_TYPE::STRING:
            return value.text.size();
        case REG_TYPE::BINARY:
            return value.bytes.size();
        default:
            return 8;
    }
}

bool valid_value(const REG_VALUE& value)
{
    // The number field is 64 bits wide for both integer types, so a DWORD needs its own range
    // check: 0xFFFFFFFF passes and 0x100000000 does not. A type outside the enumeration falls
    // through to false.
    switch (value.type) {
        case REG_TYPE::STRING:
        case REG_TYPE::BINARY:
            return value_size(value) <= REG_MAX_VALUE_SIZE;
        case REG_TYPE::DWORD:
            return value.number <= 0xFFFFFFFFull;
        case REG_TYPE::QWORD:
            return true;
    }
    return false;
}

// ----- text escapes of the store file ------------------------------------

const char HEX_DIGITS[] = "0123456789ABCDEF";

// Tabs separate fields and newlines end lines in the store file, so neither may appear raw in a
// name or text. The backslash is doubled to keep unescape unambiguous. Bytes from 0x80 up are
// copied as they are.
std::string escape(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    out += "\\x";
                    // The high four bits come first: 0x1F gives 1 and then 15, written as \x1F.
                    // There are two digits even for small codes, so 0x01 becomes \x01.
                    out += HEX_DIGITS[c >> 4];
                    out += HEX_DIGITS[c & 15];
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out;
}

// Both letter cases are accepted, although escape and serialise write upper case. The result is -1
// for any other character, which callers must test before combining digits.
int hex_digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Reverses escape, but also takes \x forms that escape would not write, such as \x41 for "A". An
// unknown escape letter or a backslash at the very end fails the whole text, and out then holds a
// partial result.
bool unescape(const std::string& text, std::string& out)
{
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c != '\\') {
            out += c;
            continue;
        }
        // This moves i onto the letter after the backslash, and the loop's own increment then
        // moves past it.
        if (++i >= text.size()) return false;
        switch (text[i]) {
            case '\\':
                out += '\\';
                break;
            case 't':
                out += '\t';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 'x': {
                // i stands on the x, so both i + 1 and i + 2 must lie inside the text. "\x1F" has
                // length 4 and i is 1, so 3 is still in range; "\x1" has length 3 and is refused.
                if (i + 2 >= text.size()) return false;
                int high = hex_digit(text[i + 1]);
                int low = hex_digit(text[i + 2]);
                if (high < 0 || low < 0) return false;
                out += static_cast<char>(high * 16 + low);
                // Leaves i on the second digit so that the loop increment goes on to the next
                // character.
                i += 2;
                break;
            }
            default:
                return false;
        }
    }
    return true;
}

// Reads a whole decimal number into T. from_chars reports overflow for the width of T, so
// 4294967296 fails for a 32-bit target. The check of ptr refuses trailing characters, as in "12a";
// spaces and a plus sign are not accepted either.
template <class T>
bool parse_number(const std::string& text, T& value)
{
    if (text.empty()) return false;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    return ec == std::errc() && ptr == text.data() + text.size();
}

// Empty fields are kept, and the result has at least one element even for an empty line, so parse
// may read fields[0] unchecked. An unnamed empty string value, "V", "", "sz", "", therefore still
// counts as four fields.
std::vector<std::string> split_tabs(const std::string& line)
{
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = line.find('\t', start);
        if (end == std::string::npos) {
            fields.push_back(line.substr(start));
            return fields;
        }
        fields.push_back(line.substr(start, end - start));
        start = end + 1;
    }
}

// ----- the key tree ----------------------------------------------------------

struct KEY_NODE {
    std::string path;  // canonical path as created
    // lower-cased value name -> (name as set, value)
    std::map<std::string, std::pair<std::string, REG_VALUE>> values;
};

// lower-cased canonical path -> key
using KEY_MAP = std::map<std::string, KEY_NODE>;

// Adds a key and every missing parent.
KEY_NODE& ensure_key(KEY_MAP& keys, const std::string& path)
{
    // The recursion climbs to the root, whose path is empty, and creates from the top down. For
    // "A\B" it makes the root, then "A", then "A\B", so no key is added without its parent.
    if (!path.empty()) {
        std::size_t pos = path.rfind('\\');
        ensure_key(keys, pos == std::string::npos ? std::string() : path.substr(0, pos));
    }
    std::string id = lower(path);
    auto it = keys.find(id);
    if (it == keys.end()) {
        // An existing key keeps its values and the spelling of its first creation. The returned
        // reference stays valid while other keys are added, because std::map does not move its
        // nodes; parse depends on that.
        it = keys.emplace(id, KEY_NODE{}).first;
        it->second.path = path;
    }
    return it->second;
}

// The direct subkeys of a key, in case-insensitive order: their last path
// component as created.
std::vector<std::string> direct_subkeys(const KEY_MAP& keys, const std::string& path)
{
    std::vector<std::string> names;
    // The trailing backslash keeps siblings with a common beginning apart: the prefix for "App" is
    // "app\", which does not match "apple".
    std::string prefix = path.empty() ? std::string() : lower(path) + "\\";
    // Ids that share a prefix are neighbours in the sorted map, so the scan starts at the first
    // possible one and stops at the first that does not match.
    for (auto it = keys.lower_bound(prefix); it != keys.end(); ++it) {
        const std::string& id = it->first;
        if (id.compare(0, prefix.size(), prefix) != 0) break;
        if (id.size() == prefix.size()) continue;  // the root key itself (prefix "")
        // A further backslash marks a deeper descendant. It needs no entry here, as its ancestor
        // directly below this key has one of its own.
        if (id.find('\\', prefix.size()) != std::string::npos) continue;
        // The prefix is measured on the lower-cased id but cut from the path as created, so lower
        // must keep the length of a path. With "Soft\App" and the prefix "soft\", 5 characters go
        // and "App" remains.
        names.push_back(it->second.path.substr(prefix.size()));
    }
    return names;
}

// Writes the header, then a K line for each key followed by its V lines. A V line carries no path
// and belongs to the K line before it, so this order must stay. A DWORD named Port reads V, Port,
// dword, 8080, separated by tabs.
std::string serialise(const KEY_MAP& keys)
{
    std::string out = STORE_HEADER;
    out += '\n';
    for (const auto& [id, node] : keys) {
        (void)id;
        out += "K\t" + escape(node.path) + "\n";
        for (const auto& [lname, entry] : node.values) {
            (void)lname;
            const REG_VALUE& v = entry.second;
            out += "V\t" + escape(entry.first) + "\t";
            switch (v.type) {
                case REG_TYPE::STRING:
                    out += "sz\t" + escape(v.text);
                    break;
                case REG_TYPE::DWORD:
                    out += "dword\t" + std::to_string(v.number);
                    break;
                case REG_TYPE::QWORD:
                    out += "qword\t" + std::to_string(v.number);
                    break;
                case REG_TYPE::BINARY: {
                    // A binary value without bytes leaves this last field empty, which parse_value
                    // reads back as zero bytes.
                    out += "hex\t";
                    for (std::uint8_t b : v.bytes) {
                        out += HEX_DIGITS[b >> 4];
                        out += HEX_DIGITS[b & 15];
                    }
                    break;
                }
            }
            out += '\n';
        }
    }
    return out;
}

// The type words must match those written by serialise. value is assigned after its data has been
// decoded, and the final valid_value applies the same size limits as set_value to what comes from
// a file.
bool parse_value(const std::string& type, const std::string& data, REG_VALUE& value)
{
    if (type == "sz") {
        std::string text;
        if (!unescape(data, text)) return false;
        value = REG_VALUE::make_string(std::move(text));
    } else if (type == "dword") {
        // The 32-bit variable is what makes parse_number refuse values that do not fit a DWORD.
        std::uint32_t n = 0;
        if (!parse_number(data, n)) return false;
        value = REG_VALUE::make_dword(n);
    } else if (type == "qword") {
        std::uint64_t n = 0;
        if (!parse_number(data, n)) return false;
        value = REG_VALUE::make_qword(n);
    } else if (type == "hex") {
        // Two digits make one byte, so an odd count is malformed. The check also keeps data[i + 1]
        // in range in the loop.
        if (data.size() % 2 != 0) return false;
        std::vector<std::uint8_t> bytes;
        bytes.reserve(data.size() / 2);
        for (std::size_t i = 0; i < data.size(); i += 2) {
            int high = hex_digit(data[i]);
            int low = hex_digit(data[i + 1]);
            if (high < 0 || low < 0) return false;
            bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
        }
        value = REG_VALUE::make_binary(std::move(bytes));
    } else {
        return false;
    }
    return valid_value(value);
}

// One malformed line fails the entire file, and keys may then be partly filled. refresh therefore
// parses into a local map and adopts it after success.
bool parse(const std::string& text, KEY_MAP& keys)
{
    keys.clear();
    // The root is present even in an empty file or one without a K line for it, so opening the
    // empty path works in a new store.
    ensure_key(keys, "");
    if (text.empty()) return true;  // an empty file is an empty store
    std::size_t pos = 0;
    bool first = true;
    KEY_NODE* current = nullptr;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        // A last line without its newline is taken as a sign of a truncated file, even if the line
        // itself could be parsed.
        if (end == std::string::npos) return false;  // a complete store ends every line
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (first) {
            if (line != STORE_HEADER) return false;
            first = false;
            continue;
        }
        std::vector<std::string> fields = split_tabs(line);
        if (fields[0] == "K" && fields.size() == 2) {
            std::string raw, path;
            if (!unescape(fields[1], raw) || !canonical_path(raw, path) || path != raw) return false;
            // The pointer stays usable as later keys are added, since map nodes keep their
            // address. Missing parents are created too, and a repeated K line leads back to the
            // same key.
            current = &ensure_key(keys, path);
        } else if (fields[0] == "V" && fields.size() == 4 && current != nullptr) {
            std::string name;
            REG_VALUE value;
            if (!unescape(fields[1], name) || !valid_value_name(name) || !parse_value(fields[2], fields[3], value))
                return false;
            // emplace does not overwrite, so a second value whose name differs at most in case is
            // detected and makes the file invalid.
            if (!current->values.emplace(lower(name), std::make_pair(name, std::move(value))).second) return false;
        } else {
            return false;
        }
    }
    return !first;
}

bool read_whole_file(int fd, std::string& text)
{
    text.clear();
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            // A read interrupted by a signal has transferred nothing and is simply repeated.
            if (errno == EINTR) continue;
            return false;
        }
        if (got == 0) return true;
        // The limit is tested before appending, so text does not grow beyond it. A file of exactly
        // 67108864 bytes is still accepted.
        if (text.size() + static_cast<std::size_t>(got) > MAX_STORE_FILE_SIZE) return false;
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

// Creates a folder and its parents (mode 0700 for new ones).
bool make_folders(const std::string& folder)
{
    // An empty folder ends the climb for a relative path and needs no work.
    if (folder.empty()) return true;
    struct stat st;
    if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    std::size_t pos = folder.find_last_of('/');
    // Parents come first, as mkdir makes one level at a time. For "/a/b" the slash at 2 leads to
    // "/a"; there the slash is at 0, which stops the recursion before the root folder.
    if (pos != std::string::npos && pos > 0 && !make_folders(folder.substr(0, pos))) return false;
    // EEXIST counts as success because another process may create the folder between the stat
    // above and this call.
    return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

// Identifies a state of the store file so that refresh can skip reading it again. Device and inode
// reveal a replaced file, size and time one changed in place. Two missing files compare equal, as
// both keep the default values.
struct FILE_SIGNATURE {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    long mtime_sec = 0;
    long mtime_nsec = 0;
    bool operator==(const FILE_SIGNATURE&) const = default;
};

}  // namespace

// ----- the store ---------------------------------------------------------------

class REG_STORE_IMPL {
public:
    // The file is not touched here. The first read or write loads it, so problems with it show up
    // there.
    explicit REG_STORE_IMPL(std::string path) : m_path(std::move(path)) { ensure_key(m_keys, ""); }

    // Needs no lock, because m_path is set in the constructor and not changed afterwards.
    const std::string& path() const { return m_path; }

    // Runs fn on the current keys.
    template <class FN>
    REG_STATUS read(FN&& fn)
    {
        // The mutex stays held while fn runs, so fn must not call back into the same store:
        // std::mutex cannot be locked twice by one thread. fn should copy out what it needs rather
        // than keep pointers into the map.
        std::lock_guard<std::mutex> guard(m_mutex);
        if (!refresh()) return REG_STATUS::STORE_ERROR;
        return fn(static_cast<const KEY_MAP&>(m_keys));
    }

    // Runs fn on a copy of the keys; when it answers OK the copy is written
    // (file stores) and becomes the current state.
    template <class FN>
    REG_STATUS write(FN&& fn)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // Later reads see the change at once, although the file does not have it yet. fn works on
        // a copy, so a failed change leaves earlier ones of the batch intact.
        if (m_batch_lock_fd >= 0) {
            // Inside a batch: the file stays locked, the change is written at its end.
            KEY_MAP copy = m_keys;
            const REG_STATUS status = fn(copy);
            if (status == REG_STATUS::OK) {
                m_keys = std::move(copy);
                m_batch_dirty = true;
            }
            return status;
        }
        // Stays -1 for an in-memory store, which then skips both locking and unlocking.
        int lock_fd = -1;
        if (!m_path.empty()) {
            std::size_t slash = m_path.find_last_of('/');
            if (slash != std::string::npos && !make_folders(m_path.substr(0, slash))) return REG_STATUS::STORE_ERROR;
            // The lock is on a file of its own because save puts a new file in the place of
            // m_path. A lock on the store file would stay with the replaced one and not hold back
            // later writers.
            std::string lock_path = m_path + ".lock";
            lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (lock_fd < 0) return REG_STATUS::STORE_ERROR;
            // flock waits until other holders let go. A signal can interrupt that wait, in which
            // case it is tried again.
            while (::flock(lock_fd, LOCK_EX) != 0) {
                if (errno != EINTR) {
                    ::close(lock_fd);
                    return REG_STATUS::STORE_ERROR;
                }
            }
        }
        REG_STATUS status = REG_STATUS::STORE_ERROR;
        // The refresh has to come after the lock is taken. Otherwise another process could save in
        // between, and this write would overwrite its change with an older state.
        if (refresh()) {
            KEY_MAP copy = m_keys;
            status = fn(copy);
            if (status == REG_STATUS::OK) {
                // The file is saved before m_keys changes, so after a failed save the memory does
                // not show a change that was reported as an error.
                if (m_path.empty() || save(copy))
                    m_keys = std::move(copy);
                else
                    status = REG_STATUS::STORE_ERROR;
            }
        }
        if (lock_fd >= 0) {
            ::flock(lock_fd, LOCK_UN);
            ::close(lock_fd);
        }
        return status;
    }

private:
    FILE_SIGNATURE signature() const
    {
        FILE_SIGNATURE sig;
        struct stat st;
        if (::stat(m_path.c_str(), &st) == 0) {
            sig.exists = true;
            sig.dev = st.st_dev;
            sig.ino = st.st_ino;
            sig.size = st.st_size;
            sig.mtime_sec = static_cast<long>(st.st_mtim.tv_sec);
            sig.mtime_nsec = static_cast<long>(st.st_mtim.tv_nsec);
        }
        return sig;
    }

    // Brings the keys in line with the file; false when the file cannot be
    // read or parsed (the store then refuses every call until it is fixed).
    bool refresh()
    {
        if (m_path.empty()) return true;
        // The signature is taken before the file is read. If the file changes in between, the next
        // call sees a different signature and reads again; the other way round, old contents could
        // be kept under the new signature.
        FILE_SIGNATURE sig = signature();
        if (m_loaded && sig == m_signature) return !m_broken;
        m_loaded = true;
        m_signature = sig;
        m_broken = false;
        // A missing file is an empty store and no error, so a first write can create it.
        if (!sig.exists) {
            m_keys.clear();
            ensure_key(m_keys, "");
            return true;
        }
        int fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
        std::string text;
        bool ok = fd >= 0 && read_whole_file(fd, text);
        if (fd >= 0) ::close(fd);
        KEY_MAP keys;
        if (ok && parse(text, keys)) {
            m_keys = std::move(keys);
            return true;
        }
        // Keys of an earlier good load are dropped too, so nothing stale is left once the file has
        // become unreadable.
        m_keys.clear();
        ensure_key(m_keys, "");
        m_broken = true;
        // Read again next time, in case the file is repaired meanwhile.
        m_loaded = false;
        return false;
    }

public:
    // Begins a batch of writes (file stores): the file is locked and read
    // now and written once, by end_batch.
    REG_STATUS begin_batch()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // An in-memory store has no file to lock. With a batch already open, locking again through
        // a second descriptor would wait for the lock this object itself holds.
        if (m_path.empty() || m_batch_lock_fd >= 0) return REG_STATUS::OK;
        std::size_t slash = m_path.find_last_of('/');
        if (slash != std::string::npos && !make_folders(m_path.substr(0, slash))) return REG_STATUS::STORE_ERROR;
        const std::string lock_path = m_path + ".lock";
        const int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lock_fd < 0) return REG_STATUS::STORE_ERROR;
        while (::flock(lock_fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                ::close(lock_fd);
                return REG_STATUS::STORE_ERROR;
            }
        }
        // Reading under the lock gives the batch the latest file contents to start from; writes
        // inside the batch do not refresh again.
        if (!refresh()) {
            ::flock(lock_fd, LOCK_UN);
            ::close(lock_fd);
            return REG_STATUS::STORE_ERROR;
        }
        // Set after every step has succeeded, since this descriptor is what tells write that a
        // batch is open. The mutex is released on return, so writes from other threads through
        // this object join the batch.
        m_batch_lock_fd = lock_fd;
        m_batch_dirty = false;
        return REG_STATUS::OK;
    }

    // Without an open batch, as for in-memory stores, this does nothing and answers OK. Otherwise
    // the lock is given up whether or not saving worked.
    REG_STATUS end_batch()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_batch_lock_fd < 0) return REG_STATUS::OK;
        REG_STATUS status = REG_STATUS::OK;
        // A batch in which no write succeeded leaves the file untouched.
        if (m_batch_dirty && !save(m_keys)) {
            status = REG_STATUS::STORE_ERROR;
            m_loaded = false;  // read the file again: the batch's changes are lost
        }
        ::flock(m_batch_lock_fd, LOCK_UN);
        ::close(m_batch_lock_fd);
        m_batch_lock_fd = -1;
        m_batch_dirty = false;
        return status;
    }

private:
    // Writes the complete store to a temporary file and puts it in place after its data has been
    // flushed, so a failure while writing leaves the old file as it was. The caller holds m_mutex
    // and the file lock, and must make keys the current state if this succeeds.
    bool save(const KEY_MAP& keys)
    {
        std::string temp;
        int fd = fio_create_temp_beside(m_path, temp);
        if (fd < 0) return false;
        const std::string text = serialise(keys);
        bool ok = ::fchmod(fd, 0600) == 0 && fio_write_all(fd, text.data(), text.size()) && ::fsync(fd) == 0;
        // close stands first so that it runs even if an earlier step failed. Its own error counts
        // as well, since it can report a failed write.
        ok = (::close(fd) == 0) && ok;
        if (!ok) {
            ::unlink(temp.c_str());
            return false;
        }
        if (!fio_commit_temp(temp, m_path)) return false;
        // Recording the new file's signature keeps the next refresh from reading back what this
        // object has just written.
        m_signature = signature();
        m_loaded = true;
        m_broken = false;
        return true;
    }

    // Guards the members below except m_path between threads of this process. Other processes are
    // kept out by the lock file.
    std::mutex m_mutex;
    std::string m_path;  // "" = in memory
    KEY_MAP m_keys;
    // True while m_signature describes the file state that m_keys was taken from. Clearing it
    // forces the next refresh to read the file.
    bool m_loaded = false;
    bool m_broken = false;
    FILE_SIGNATURE m_signature;
    int m_batch_lock_fd = -1;  // a batch is open (file stores)
    // Set when a write inside the batch succeeds; it tells end_batch whether there is anything to
    // save.
    bool m_batch_dirty = false;
};

// ----- REG_VALUE ---------------------------------------------------------------

REG_VALUE REG_VALUE::make_string(std::string text)
{
    REG_VALUE v;
    v.type = REG_TYPE::STRING;
    v.text = std::move(text);
    return v;
}

REG_VALUE REG_VALUE::make_dword(std::uint32_t value)
{
    REG_VALUE v;
    v.type = REG_TYPE::DWORD;
    v.number = value;
    return v;
}

REG_VALUE REG_VALUE::make_qword(std::uint64_t value)
{
    REG_VALUE v;
    v.type = REG_TYPE::QWORD;
    v.number = value;
    return v;
}

REG_VALUE REG_VALUE::make_binary(std::vector<std::uint8_t> bytes)
{
    REG_VALUE v;
    v.type = REG_TYPE::BINARY;
    v.bytes = std::move(bytes);
    return v;
}

// Compares just the field that belongs to the type, so leftovers in the others do not matter. A
// DWORD 5 and a QWORD 5 are different values.
bool REG_VALUE::operator==(const REG_VALUE& other) const
{
    if (type != other.type) return false;
    switch (type) {
        case REG_TYPE::STRING:
            return text == other.text;
        case REG_TYPE::BINARY:
            return bytes == other.bytes;
        default:
            return number == other.number;
    }
}

const char* reg_status_text(REG_STATUS status)
{
    switch (status) {
        case REG_STATUS::OK:
            return "success";
        case REG_STATUS::NOT_FOUND:
            return "not found";
        case REG_STATUS::ACCESS_DENIED:
            return "access denied";
        case REG_STATUS::INVALID_NAME:
            return "invalid name";
        case REG_STATUS::WRONG_TYPE:
            return "value of another type";
        case REG_STATUS::HAS_SUBKEYS:
            return "key has subkeys";
        case REG_STATUS::NO_MORE_ITEMS:
            return "no more items";
        case REG_STATUS::STORE_ERROR:
            return "store cannot be read or written";
    }
    return "unknown status";
}

// ----- REG_STORE ---------------------------------------------------------------

REG_STORE::REG_STORE(std::unique_ptr<REG_STORE_IMPL> impl) : m_impl(std::move(impl)) {}
// Defined here because destroying the unique_ptr needs the complete REG_STORE_IMPL, which this
// source file defines.
REG_STORE::~REG_STORE() = default;

REG_STATUS REG_STORE::write_batch(const std::function<REG_STATUS()>& fn)
{
    // If the lock or the load fails, fn does not run at all.
    if (REG_STATUS begun = m_impl->begin_batch(); begun != REG_STATUS::OK) return begun;
    const REG_STATUS status = fn();
    // Runs even when fn reports an error, so that the lock is released. There is no rollback:
    // writes that succeeded before the error are still saved.
    const REG_STATUS ended = m_impl->end_batch();
    // An error from fn takes precedence over one from saving.
    return status != REG_STATUS::OK ? status : ended;
}

const std::string& REG_STORE::file_path() const
{
    return m_impl->path();
}

std::shared_ptr<REG_STORE> REG_STORE::create_in_memory()
{
    // The empty path is what marks a store as in memory throughout REG_STORE_IMPL.
    return std::shared_ptr<REG_STORE>(new REG_STORE(std::make_unique<REG_STORE_IMPL>(std::string())));
}

std::shared_ptr<REG_STORE> REG_STORE::open_file(const std::string& path)
{
    // An empty path would silently give an in-memory store, so it is refused. A missing or damaged
    // file is not noticed here but at the first access.
    if (path.empty()) return nullptr;
    return std::shared_ptr<REG_STORE>(new REG_STORE(std::make_unique<REG_STORE_IMPL>(path)));
}

namespace {
std::mutex g_user_store_mutex;
// While set, this store is handed out in place of the file store. Passing null to set_user_store
// removes it again.
std::shared_ptr<REG_STORE> g_user_store_override;
// Replaced when the configuration folder leads to another path. Keys opened on the former store
// keep it alive through their own shared pointers.
std::shared_ptr<REG_STORE> g_user_store_file;
}  // namespace

std::shared_ptr<REG_STORE> REG_STORE::user_store()
{
    std::lock_guard<std::mutex> guard(g_user_store_mutex);
    if (g_user_store_override) return g_user_store_override;
    std::string folder = cfg_get_user_config_dir();
    // Callers may pass the null store on: open_or_create answers ACCESS_DENIED for it.
    if (folder.empty()) return nullptr;
    std::string path = folder + "/registry.txt";
    // One store object per file, so this process sees its own changes at once.
    if (!g_user_store_file || g_user_store_file->file_path() != path) g_user_store_file = open_file(path);
    return g_user_store_file;
}

void REG_STORE::set_user_store(std::shared_ptr<REG_STORE> store)
{
    std::lock_guard<std::mutex> guard(g_user_store_mutex);
    g_user_store_override = std::move(store);
}

// ----- REG_KEY -----------------------------------------------------------------

namespace {
const KEY_NODE* find_key(const KEY_MAP& keys, const std::string& path)
{
    auto it = keys.find(lower(path));
    return it == keys.end() ? nullptr : &it->second;
}

KEY_NODE* find_key(KEY_MAP& keys, const std::string& path)
{
    // as_const selects the const overload; without it this function would call itself endlessly.
    // Casting the const away is valid because the map passed in is not const.
    return const_cast<KEY_NODE*>(find_key(std::as_const(keys), path));
}

bool valid_access(unsigned access)
{
    // At least one right must be asked for, and no bit outside the two known rights may be set.
    return access != 0 && (access & ~(REG_ACCESS_READ | REG_ACCESS_WRITE)) == 0;
}
}  // namespace

// Opens (or, with create, makes) the key at path with the given rights.
REG_STATUS REG_KEY::open_or_create(const std::shared_ptr<REG_STORE>& store, const std::string& path, unsigned access,
                                   bool create, REG_KEY& key)
{
    // Closing first leaves key closed on every failure below. It also resets key's own store
    // pointer, so store must not refer to that member.
    key.close();
    if (!store || !valid_access(access)) return REG_STATUS::ACCESS_DENIED;
    std::string canonical;
    if (!canonical_path(path, canonical)) return REG_STATUS::INVALID_NAME;
    std::string found_path;
    REG_STATUS status = store->m_impl->read([&](const KEY_MAP& keys) {
        const KEY_NODE* node = find_key(keys, canonical);
        if (!node) return REG_STATUS::NOT_FOUND;
        // The handle takes over the stored spelling, so opening "soft" yields "Soft" if the key
        // was created that way.
        found_path = node->path;
        return REG_STATUS::OK;
    });
    // An existing key is found by the read alone, without locking or saving the file. If another
    // process creates the key in between, ensure_key just finds it. A STORE_ERROR does not lead to
    // a creation attempt.
    if (create && status == REG_STATUS::NOT_FOUND) {
        status = store->m_impl->write([&](KEY_MAP& keys) {
            found_path = ensure_key(keys, canonical).path;
            return REG_STATUS::OK;
        });
    }
    if (status == REG_STATUS::OK) {
        key.m_store = store;
        key.m_path = found_path;
        key.m_access = access;
    }
    return status;
}

REG_STATUS REG_KEY::open(const std::shared_ptr<REG_STORE>& store, const std::string& path, unsigned access,
                         REG_KEY& key)
{
    return open_or_create(store, path, access, false, key);
}

REG_STATUS REG_KEY::create(const std::shared_ptr<REG_STORE>& store, const std::string& path, unsigned access,
                           REG_KEY& key)
{
    return open_or_create(store, path, access, true, key);
}

REG_STATUS REG_KEY::open_subkey(const std::string& relative, unsigned access, REG_KEY& key) const
{
    if (!is_open()) {
        key.close();
        return REG_STATUS::ACCESS_DENIED;
    }
    std::shared_ptr<REG_STORE> store = m_store;  // key may be *this
    // An empty relative path opens this same key again, possibly with other rights.
    return open(store, join_path(m_path, relative), access, key);
}

REG_STATUS REG_KEY::create_subkey(const std::string& relative, unsigned access, REG_KEY& key) const
{
    if (REG_STATUS status = check(REG_ACCESS_WRITE); status != REG_STATUS::OK) {
        key.close();
        return status;
    }
    // As in open_subkey, key may be this object. The copy keeps the store alive when
    // open_or_create closes key.
    std::shared_ptr<REG_STORE> store = m_store;
    return create(store, join_path(m_path, relative), access, key);
}

void REG_KEY::close()
{
    m_store.reset();
    m_path.clear();
    m_access = 0;
}

REG_STATUS REG_KEY::check(unsigned needed) const
{
    // All the needed bits must be present, not just one of them.
    if (!is_open() || (m_access & needed) != needed) return REG_STATUS::ACCESS_DENIED;
    return REG_STATUS::OK;
}

// A key holds its path and no pointer into the map, so each call looks the key up afresh. If it
// has been deleted meanwhile, the answer is NOT_FOUND. value is left unchanged on any failure.
REG_STATUS REG_KEY::get_value(const std::string& name, REG_VALUE& value) const
{
    if (REG_STATUS status = check(REG_ACCESS_READ); status != REG_STATUS::OK) return status;
    if (!valid_value_name(name)) return REG_STATUS::INVALID_NAME;
    return m_store->m_impl->read([&](const KEY_MAP& keys) {
        const KEY_NODE* node = find_key(keys, m_path);
        if (!node) return REG_STATUS::NOT_FOUND;
        auto it = node->values.find(lower(name));
        if (it == node->values.end()) return REG_STATUS::NOT_FOUND;
        value = it->second.second;
        return REG_STATUS::OK;
    });
}

// A missing value, one of another type and a store error all give nullopt; callers who must tell
// them apart need get_value.
std::optional<std::string> REG_KEY::get_string(const std::string& name) const
{
    REG_VALUE value;
    if (get_value(name, value) != REG_STATUS::OK || value.type != REG_TYPE::STRING) return std::nullopt;
    return std::move(value.text);
}

std::optional<std::uint32_t> REG_KEY::get_dword(const std::string& name) const
{
    REG_VALUE value;
    if (get_value(name, value) != REG_STATUS::OK || value.type != REG_TYPE::DWORD) return std::nullopt;
    // The cast loses nothing, since valid_value keeps stored DWORD numbers within 32 bits.
    return static_cast<std::uint32_t>(value.number);
}

REG_STATUS REG_KEY::set_value(const std::string& name, const REG_VALUE& value)
{
    if (REG_STATUS status = check(REG_ACCESS_WRITE); status != REG_STATUS::OK) return status;
    // INVALID_NAME also stands for a value that is too large or out of range.
    if (!valid_value_name(name) || !valid_value(value)) return REG_STATUS::INVALID_NAME;
    return m_store->m_impl->write([&](KEY_MAP& keys) {
        KEY_NODE* node = find_key(keys, m_path);
        // A deleted key is not brought back by setting a value through an old handle.
        if (!node) return REG_STATUS::NOT_FOUND;
        // The spelling is replaced along with the value: setting "Port" and then "PORT" leaves one
        // entry, listed as "PORT".
        node->values[lower(name)] = std::make_pair(name, value);
        return REG_STATUS::OK;
    });
}

REG_STATUS REG_KEY::set_string(const std::string& name, const std::string& text)
{
    return set_value(name, REG_VALUE::make_string(text));
}

REG_STATUS REG_KEY::set_dword(const std::string& name, std::uint32_t number)
{
    return set_value(name, REG_VALUE::make_dword(number));
}

REG_STATUS REG_KEY::delete_value(const std::string& name)
{
    if (REG_STATUS status = check(REG_ACCESS_WRITE); status != REG_STATUS::OK) return status;
    if (!valid_value_name(name)) return REG_STATUS::INVALID_NAME;
    return m_store->m_impl->write([&](KEY_MAP& keys) {
        KEY_NODE* node = find_key(keys, m_path);
        if (!node) return REG_STATUS::NOT_FOUND;
        // erase returns the number of entries removed. With 0 the NOT_FOUND status makes write
        // drop its copy without saving.
        return node->values.erase(lower(name)) ? REG_STATUS::OK : REG_STATUS::NOT_FOUND;
    });
}

REG_STATUS REG_KEY::get_value_names(std::vector<std::string>& names) const
{
    names.clear();
    if (REG_STATUS status = check(REG_ACCESS_READ); status != REG_STATUS::OK) return status;
    return m_store->m_impl->read([&](const KEY_MAP& keys) {
        const KEY_NODE* node = find_key(keys, m_path);
        if (!node) return REG_STATUS::NOT_FOUND;
        // The names come in the order of their lower-cased form, but spelled as last set.
        for (const auto& entry : node->values) names.push_back(entry.second.first);
        return REG_STATUS::OK;
    });
}

REG_STATUS REG_KEY::enum_subkey(std::size_t index, std::string& name) const
{
    if (REG_STATUS status = check(REG_ACCESS_READ); status != REG_STATUS::OK) return status;
    return m_store->m_impl->read([&](const KEY_MAP& keys) {
        if (!find_key(keys, m_path)) return REG_STATUS::NOT_FOUND;
        // The list is built anew for each call, so an index holds only while the subkeys stay the
        // same. After deleting the first of A, B and C, index 0 is B, and a loop that goes on with
        // index 1 would skip it.
        std::vector<std::string> names = direct_subkeys(keys, m_path);
        if (index >= names.size()) return REG_STATUS::NO_MORE_ITEMS;
        name = names[index];
        return REG_STATUS::OK;
    });
}

REG_STATUS REG_KEY::delete_subkey(const std::string& name)
{
    if (REG_STATUS status = check(REG_ACCESS_WRITE); status != REG_STATUS::OK) return status;
    std::string canonical;
    // Just one component is allowed: an empty name would mean this key itself, and a backslash
    // would reach deeper than a direct subkey.
    if (name.empty() || !canonical_path(name, canonical) || canonical.find('\\') != std::string::npos)
        return REG_STATUS::INVALID_NAME;
    std::string target = join_path(m_path, canonical);
    return m_store->m_impl->write([&](KEY_MAP& keys) {
        if (!find_key(keys, m_path)) return REG_STATUS::NOT_FOUND;
        auto it = keys.find(lower(target));
        if (it == keys.end()) return REG_STATUS::NOT_FOUND;
        // Removing a key that still has subkeys would leave them without a parent, which
        // ensure_key otherwise prevents. The key's own values do not hinder deletion and go with
        // it.
        if (!direct_subkeys(keys, target).empty()) return REG_STATUS::HAS_SUBKEYS;
        keys.erase(it);
        return REG_STATUS::OK;
    });
}
