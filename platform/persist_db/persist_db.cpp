// persist_db: class registry, segment encoding and the archive file.
#include "persist_db.h"

#include "core_fileio.h"
#include "core_messages.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <unistd.h>

namespace {

// Source tag of the layer's internal errors.
const char* const SOURCE = "platform/persist_db/persist_db";

// Registered thunks by class id. Function-local so that static thunks of
// other libraries can register during their own static initialisation.
std::multimap<uint32_t, const PDB_STATIC_THUNK_INFO*>& registry()
{
    // Because the first thunk constructor to run calls this from its body, the map finishes
    // construction before that thunk does. Static objects are destroyed in reverse order, so the
    // map outlives static thunks and their destructors can still erase from it.
    static std::multimap<uint32_t, const PDB_STATIC_THUNK_INFO*> r;
    return r;
}

// Table-driven CRC-32 with the reflected polynomial, as in zlib: one table step per byte, low bit
// first. Start value and final XOR are both all ones, so empty input gives 0. Changing any of
// these makes existing archives fail the checksum test in load().
uint32_t crc32_of(const uint8_t* data, size_t n)
{
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) c = table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

const char k_magic[4] = {'B', 'P', 'D', 'B'};
// Magic (4), version (2), flags (2), body length (4) and body CRC (4) make 16 bytes. load() and
// write_segment() both rely on this layout.
constexpr size_t k_header_size = 16;

// Bytes are taken out by shifts, so the file is little-endian on any host: 0x01020304 becomes 04
// 03 02 01.
void put_le32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put_le16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void put_str(std::vector<uint8_t>& out, const std::string& s)
{
    put_le32(out, static_cast<uint32_t>(s.size()));
    out.insert(out.end(), s.begin(), s.end());
}

// Bounds-checked reader over the archive body.
class BODY_READER {
public:
    // Vector and file name are held by reference, so both must outlive the reader. pos must not
    // lie beyond the end of the vector, since need() and left() subtract it from the size.
    BODY_READER(const std::vector<uint8_t>& b, size_t pos, const std::string& file) : m_b(b), m_pos(pos), m_file(file)
    {}
    uint32_t u32()
    {
        need(4);
        uint32_t v = 0;
        // The cast comes before the shift because a uint8_t would be promoted to signed int, and a
        // top byte of 0x80 or more would be shifted into the sign bit.
        for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(m_b[m_pos + i]) << (8 * i);
        m_pos += 4;
        return v;
    }
    std::string str()
    {
        uint32_t n = u32();
        // The length comes from the file, so it is checked before the string is built. A length of
        // 0 passes and gives an empty string, even at the end of the body.
        need(n);
        std::string s(reinterpret_cast<const char*>(m_b.data() + m_pos), n);
        m_pos += n;
        return s;
    }
    std::vector<uint8_t> bytes()
    {
        uint32_t n = u32();
        need(n);
        std::vector<uint8_t> v(m_b.begin() + static_cast<std::ptrdiff_t>(m_pos),
                               m_b.begin() + static_cast<std::ptrdiff_t>(m_pos + n));
        m_pos += n;
        return v;
    }
    bool at_end() const { return m_pos == m_b.size(); }
    size_t left() const { return m_b.size() - m_pos; }

private:
    void need(uint64_t n) const
    {
        // Written as a subtraction so that a huge n cannot overflow a sum. m_pos moves only after
        // a successful check and so stays within the size, which keeps the difference from
        // wrapping.
        if (n > m_b.size() - m_pos)
            throw PDB_EXCEPTION(PDB_CORRUPT_ERRC, "persist_db: archive " + m_file + " is truncated");
    }
    const std::vector<uint8_t>& m_b;
    size_t m_pos;
    const std::string& m_file;
};

}  // namespace

// ---------------------------------------------------------------------------
// Class thunks

PDB_STATIC_THUNK_INFO::PDB_STATIC_THUNK_INFO(uint32_t id, size_t size, const char* name, const char* mod,
                                             const PDB_STATIC_THUNK_INFO* base_thunk, bool is_polymorphic,
                                             bool is_abstract, const std::type_info* t, CREATE_FN c, DESTROY_FN d,
                                             CREATE_VIRTUAL_FN cv)
    : class_id(id),
      object_size(size),
      class_name(name),
      module(mod),
      base(base_thunk),
      polymorphic(is_polymorphic),
      abstract(is_abstract),
      type(t),
      create(c),
      destroy(d),
      create_virtual(cv)
{
    registry().emplace(class_id, this);
}

// Several thunks may share a class id, so the entry is found by address and the others stay
// registered. The loop must stop after erase(), which invalidates the iterator.
PDB_STATIC_THUNK_INFO::~PDB_STATIC_THUNK_INFO()
{
    auto& r = registry();
    auto range = r.equal_range(class_id);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second == this) {
            r.erase(it);
            break;
        }
    }
}

// Walks the base chain starting with this thunk itself, so a class counts as its own kind. Thunks
// are compared by address, not by class id: two thunks registered under one id are different here.
// A null argument gives false.
bool PDB_STATIC_THUNK_INFO::is_a(const PDB_STATIC_THUNK_INFO* other) const
{
    for (const PDB_STATIC_THUNK_INFO* t = this; t; t = t->base)
        if (t == other) return true;
    return false;
}

// Returns a copy of the matches in order of registration, empty for an unknown id. The pointers
// are valid only as long as the thunks themselves live.
std::vector<const PDB_STATIC_THUNK_INFO*> pdb_find_thunks(uint32_t class_id)
{
    std::vector<const PDB_STATIC_THUNK_INFO*> out;
    auto range = registry().equal_range(class_id);
    for (auto it = range.first; it != range.second; ++it) out.push_back(it->second);
    return out;
}

void pdb_internal_error(const char* condition, const char* source, int line)
{
    MSG_INTERNAL_ERROR::report(condition, "PDB", source, line);
}

// ---------------------------------------------------------------------------
// Segment

PDB_SEGMENT::PDB_SEGMENT() : m_reading(false) {}

// The segment keeps the address of the bytes and does not copy them, so the vector must stay alive
// and unchanged while reading goes on.
PDB_SEGMENT::PDB_SEGMENT(const std::vector<uint8_t>& bytes, std::string context)
    : m_reading(true), m_in(&bytes), m_context(std::move(context))
{}

PDB_SEGMENT::~PDB_SEGMENT()
{
    // A segment left by an exception in the middle of a read releases what
    // it built; otherwise the objects read belong to their fields.
    if (std::uncaught_exceptions() > m_uncaught) rollback();
}

// Records the field about to be processed so that where() can name it in an error. The pointer is
// kept, not the text, so the name must outlive its use here; string literals do. Null becomes an
// empty string because where() dereferences it.
PDB_SEGMENT& PDB_SEGMENT::name(const char* field_name, int line)
{
    m_field = field_name ? field_name : "";
    m_line = line;
    return *this;
}

std::string PDB_SEGMENT::where() const
{
    std::string s = m_context.empty() ? std::string("segment") : m_context;
    if (!m_classes.empty()) s += std::string(", class ") + m_classes.back();
    if (*m_field) s += std::string(", field ") + m_field;
    if (m_reading) s += ", offset " + std::to_string(m_pos);
    return s;
}

void PDB_SEGMENT::read_error(const std::string& text) const
{
    throw PDB_EXCEPTION(PDB_CORRUPT_ERRC, "persist_db: corrupt archive (" + where() + "): " + text);
}

void PDB_SEGMENT::put_bytes(const void* p, size_t n)
{
    const uint8_t* b = static_cast<const uint8_t*>(p);
    m_out.insert(m_out.end(), b, b + n);
}

// The check comes first and read_error() throws, so a short segment leaves both the target and
// m_pos untouched.
void PDB_SEGMENT::get_bytes(void* p, size_t n)
{
    if (n > remaining()) read_error("needs " + std::to_string(n) + " bytes, " + std::to_string(remaining()) + " left");
    if (n) std::memcpy(p, m_in->data() + m_pos, n);
    m_pos += n;
}

// Rejects a count the remaining bytes cannot hold, before a caller acts on it. With 300 bytes
// left, 100 elements of at least 4 bytes need 400 and are refused. A minimum of 0 is treated as 1,
// so a damaged count stays bounded by the bytes left.
void PDB_SEGMENT::check_room(uint64_t count, size_t min_element_bytes)
{
    if (count > PDB_MAX_COLLECTION_SIZE) read_error("count " + std::to_string(count) + " above the collection limit");
    if (count * std::max<size_t>(min_element_bytes, 1) > remaining())
        read_error("count " + std::to_string(count) + " exceeds the " + std::to_string(remaining()) + " bytes left");
}

// One call serves both directions: writing stores size and returns it, reading ignores size and
// returns the stored count. An excessive count is an internal error when writing but a corrupt
// archive when reading.
uint32_t PDB_SEGMENT::collection_count(size_t size, size_t min_element_bytes)
{
    if (!m_reading) {
        if (size > UINT_MAX) pdb_internal_error("stsize <= UINT_MAX", SOURCE, __LINE__);
        if (size > PDB_MAX_COLLECTION_SIZE) pdb_internal_error("size < PDB_MAX_COLLECTION_SIZE", SOURCE, __LINE__);
        uint32_t n = static_cast<uint32_t>(size);
        put_or_get(n);
        return n;
    }
    uint32_t n = get_u32();
    check_room(n, min_element_bytes);
    return n;
}

// Stored as a 32-bit length followed by the raw bytes without a terminator, so embedded zero bytes
// survive. When reading, the length is checked against the bytes left before anything is assigned.
void PDB_SEGMENT::string_item(std::string& s)
{
    constexpr uint32_t limit = static_cast<uint32_t>(INT_MAX);
    if (!m_reading) {
        if (s.size() >= limit)
            pdb_internal_error("str.size() < static_cast<unsigned int>((STL_NUMERIC_LIMITS(int)::max)())", SOURCE,
                               __LINE__);
        uint32_t n = static_cast<uint32_t>(s.size());
        put_or_get(n);
        put_bytes(s.data(), n);
        return;
    }
    uint32_t n = get_u32();
    if (n >= limit || n > remaining()) read_error("string length " + std::to_string(n));
    s.assign(reinterpret_cast<const char*>(m_in->data() + m_pos), n);
    m_pos += n;
}

// Copies the bytes as they lie in memory, with no length in front. Reader and writer must
// therefore agree on n and on the layout of the data.
PDB_SEGMENT& PDB_SEGMENT::block(const char* field_name, void* data, size_t n, int line)
{
    name(field_name, line);
    if (m_reading)
        get_bytes(data, n);
    else
        put_bytes(data, n);
    return *this;
}

void PDB_SEGMENT::begin_object(const PDB_STATIC_THUNK_INFO* thunk)
{
    MSG_ASSERT(thunk != nullptr, "PDB", SOURCE);
    uint32_t id = thunk->class_id;
    // When writing this stores the expected id; when reading it replaces id with the stored one,
    // which is why the comparison below goes back to the thunk.
    put_or_get(id);
    if (m_reading && id != thunk->class_id)
        read_error("object of class id " + std::to_string(id) + " where " + thunk->class_name + " was expected");
    // Pushed after the id check, so a mismatch is reported within the enclosing class.
    // end_object() must follow for each object, or later errors name the wrong class and the
    // nesting depth keeps growing.
    m_classes.push_back(thunk->class_name);
    enter();
}

void PDB_SEGMENT::end_object()
{
    if (!m_classes.empty()) m_classes.pop_back();
    leave();
}

void PDB_SEGMENT::enter()
{
    // Depth equal to PDB_MAX_NESTING is still accepted. The limit keeps a damaged or very deep
    // object graph from exhausting the stack through recursive reads.
    if (++m_depth > PDB_MAX_NESTING) {
        if (m_reading) read_error("objects nested too deeply");
        pdb_internal_error("depth <= PDB_MAX_NESTING", SOURCE, __LINE__);
    }
}

void PDB_SEGMENT::rollback()
{
    // First cut every link the read made, then release what it created: no
    // destructor can reach an object twice this way.
    auto slots = std::move(m_undo_slots);
    // Both lists are moved to locals before any action runs, so an action that reaches this
    // segment again does not disturb the loops, and a second rollback finds nothing to do. Actions
    // then run newest first.
    auto objects = std::move(m_undo_objects);
    m_undo_slots.clear();
    m_undo_objects.clear();
    for (auto it = slots.rbegin(); it != slots.rend(); ++it) (*it)();
    for (auto it = objects.rbegin(); it != objects.rend(); ++it) (*it)();
    m_read_objects.clear();
}

// Forgets the undo actions without running them, which makes the objects read permanent: a later
// rollback() no longer cuts or releases them.
void PDB_SEGMENT::commit()
{
    m_undo_slots.clear();
    m_undo_objects.clear();
}

// ---------------------------------------------------------------------------
// Archive

std::string PDB_ARCHIVE::file_of(const std::string& path)
{
    const std::string ext = ".ddb";
    // The size test guards the subtraction, which would wrap for a short path. "a" becomes "a.ddb"
    // and "a.ddb" stays; the comparison is case-sensitive, so "a.DDB" becomes "a.DDB.ddb".
    if (path.size() >= ext.size() && path.compare(path.size() - ext.size(), ext.size(), ext) == 0) return path;
    return path + ext;
}

bool PDB_ARCHIVE::exists(const std::string& path)
{
    std::error_code ec;
    // The error_code overload makes an unreachable path answer false instead of throwing. A
    // directory of that name also gives false.
    return std::filesystem::is_regular_file(file_of(path), ec);
}

// Touches no file: a missing or damaged archive is first noticed when load() runs.
void PDB_ARCHIVE::open(const std::string& path)
{
    close();
    m_file = file_of(path);
    m_open = true;
    m_fresh = false;
}

void PDB_ARCHIVE::create(const std::string& path)
{
    open(path);
    // Must follow open(), which clears the flag. An existing file is not removed here; it stays
    // until the first write_segment(), which starts from an empty segment list and replaces it.
    m_fresh = true;
}

void PDB_ARCHIVE::close()
{
    m_open = false;
    m_fresh = false;
}

// Reads and validates the whole archive. With for_write, a fresh, missing or old-format archive
// yields an empty list for the writer to build on; without it the same cases throw. Damage throws
// in both modes, so a write does not replace a corrupt file unless create() was called.
std::vector<PDB_ARCHIVE::SEGMENT> PDB_ARCHIVE::load(bool for_write)
{
    if (!m_open) throw PDB_EXCEPTION(PDB_IO_ERRC, "persist_db: archive is not open");
    std::vector<SEGMENT> segments;
    if (m_fresh && for_write) return segments;
    std::error_code ec;
    if (m_fresh || !std::filesystem::is_regular_file(m_file, ec)) {
        if (for_write) return segments;
        throw PDB_EXCEPTION(PDB_INVALID_PATH_ERRC, "persist_db: archive " + m_file + " does not exist");
    }
    std::ifstream in(m_file, std::ios::binary);
    if (!in) throw PDB_EXCEPTION(PDB_IO_ERRC, "persist_db: cannot open archive " + m_file);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw PDB_EXCEPTION(PDB_IO_ERRC, "persist_db: cannot read archive " + m_file);

    auto corrupt = [&](const std::string& why) {
        return PDB_EXCEPTION(PDB_CORRUPT_ERRC, "persist_db: archive " + m_file + " is damaged: " + why);
    };
    if (file.size() < k_header_size || std::memcmp(file.data(), k_magic, 4) != 0) throw corrupt("not an archive");
    uint16_t version = static_cast<uint16_t>(file[4] | (file[5] << 8));
    // Tested before the flags, length and checksum, so an old archive is reported as old rather
    // than damaged.
    if (version < PDB_FORMAT_VERSION) {
        if (for_write) return segments;  // an old archive is rebuilt whole
        throw PDB_EXCEPTION(PDB_OLD_VERSION_ERRC,
                            "persist_db: archive " + m_file + " has the old format version " + std::to_string(version));
    }
    if (file[6] != 0 || file[7] != 0) throw corrupt("unknown header flags");
    if (version > PDB_FORMAT_VERSION)
        throw corrupt("format version " + std::to_string(version) + " is newer than this program's");
    BODY_READER header(file, 8, m_file);
    uint32_t body_length = header.u32();
    uint32_t body_crc = header.u32();
    // The exact match also guarantees that the checksum below stays inside the buffer, and it
    // catches both cut-off files and trailing bytes.
    if (body_length != file.size() - k_header_size) throw corrupt("length does not match the file size");
    if (crc32_of(file.data() + k_header_size, body_length) != body_crc) throw corrupt("checksum mismatch");

    BODY_READER r(file, k_header_size, m_file);
    uint32_t n = r.u32();
    // A segment takes at least 20 bytes: three string lengths, the flags and the payload length, 4
    // bytes each. With 100 bytes left, a count of 5 passes and 6 is refused.
    if (n > r.left() / 20) throw corrupt("segment count " + std::to_string(n));
    for (uint32_t i = 0; i < n; ++i) {
        SEGMENT s;
        s.name = r.str();
        s.extension = r.str();
        s.root_type = r.str();
        s.flags = r.u32();
        s.payload = r.bytes();
        segments.push_back(std::move(s));
    }
    if (!r.at_end()) throw corrupt("bytes after the last segment");
    return segments;
}

std::vector<uint8_t> PDB_ARCHIVE::read_segment(const std::string& name, const std::string& extension,
                                               std::string* root_type)
{
    for (SEGMENT& s : load(false)) {
        if (s.name == name && s.extension == extension) {
            if (root_type) *root_type = s.root_type;
            // The list is a temporary that dies with this call, so the payload can be moved out
            // instead of copied.
            return std::move(s.payload);
        }
    }
    throw PDB_EXCEPTION(PDB_INVALID_PATH_ERRC,
                        "persist_db: archive " + m_file + " has no segment '" + name + extension + "'");
}

std::vector<std::pair<std::string, std::string>> PDB_ARCHIVE::segment_names()
{
    std::vector<std::pair<std::string, std::string>> out;
    for (const SEGMENT& s : load(false)) out.emplace_back(s.name, s.extension);
    return out;
}

// Replaces the segment with the same name and extension, or appends it, and rewrites the whole
// archive with the other segments carried over.
void PDB_ARCHIVE::write_segment(const std::string& name, const std::string& extension, const std::string& root_type,
                                uint32_t flags, const std::vector<uint8_t>& payload)
{
    if (payload.size() > PDB_MAX_COLLECTION_SIZE)
        throw PDB_EXCEPTION(PDB_IO_ERRC, "persist_db: segment too large for archive " + m_file);
    std::vector<SEGMENT> segments = load(true);
    auto it = std::find_if(segments.begin(), segments.end(),
                           [&](const SEGMENT& s) { return s.name == name && s.extension == extension; });
    if (it == segments.end()) {
        segments.push_back(SEGMENT{});
        // push_back() may reallocate and invalidate the old iterator, so it is taken anew.
        it = segments.end() - 1;
    }
    it->name = name;
    it->extension = extension;
    it->root_type = root_type;
    it->flags = flags;
    it->payload = payload;

    std::vector<uint8_t> body;
    put_le32(body, static_cast<uint32_t>(segments.size()));
    for (const SEGMENT& s : segments) {
        put_str(body, s.name);
        put_str(body, s.extension);
        put_str(body, s.root_type);
        put_le32(body, s.flags);
        put_le32(body, static_cast<uint32_t>(s.payload.size()));
        body.insert(body.end(), s.payload.begin(), s.payload.end());
    }
    // The header keeps the body length in 32 bits; a larger body would be cut by the cast below
    // and rejected on the next load.
    if (body.size() > UINT32_MAX) throw PDB_EXCEPTION(PDB_IO_ERRC, "persist_db: archive " + m_file + " too large");
    std::vector<uint8_t> file(k_magic, k_magic + 4);
    put_le16(file, PDB_FORMAT_VERSION);
    put_le16(file, 0);
    put_le32(file, static_cast<uint32_t>(body.size()));
    put_le32(file, crc32_of(body.data(), body.size()));
    file.insert(file.end(), body.begin(), body.end());

    // Write a temporary file (of a unique name) beside the archive, then
    // rename it over.
    std::string tmp;
    const int fd = fio_create_temp_beside(m_file, tmp);
    bool written = fd >= 0 && fio_write_all(fd, file.data(), file.size());
    // A delayed write error may surface only at close, so a failing close counts as a failed
    // write.
    if (fd >= 0 && ::close(fd) != 0) written = false;
    if (!written) {
        if (fd >= 0) std::remove(tmp.c_str());
        throw PDB_EXCEPTION(PDB_IO_ERRC, "persist_db: cannot write archive " + m_file);
    }
    std::error_code ec;
    // Up to this point the old archive is untouched, so an earlier failure leaves it readable.
    std::filesystem::rename(tmp, m_file, ec);
    if (ec) {
        std::remove(tmp.c_str());
        throw PDB_EXCEPTION(PDB_IO_ERRC, "persist_db: cannot write archive " + m_file + ": " + ec.message());
    }
    // Cleared only after the rename succeeded: later writes now merge with this file, while a
    // failed first write can be retried and still starts empty.
    m_fresh = false;
}
