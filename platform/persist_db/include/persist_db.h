// persist_db: the persistent object database.
//
// An archive is one file ("<path>.ddb") holding named segments. Each segment
// holds one root object graph. Record classes bind themselves with a static
// class thunk (fixed class id) and one field-list member that hands every
// persistent field to a PDB_SEGMENT; the same member serves writing and
// reading, the segment knows which one is under way.
//
// Byte format (ours, versioned, little-endian):
//   file    = "BPDB" u16 version u16 0 u32 body_length u32 body_crc32 body
//   body    = u32 n_segments { string name, string extension,
//                              string root_type, u32 flags,
//                              u32 payload_length, payload }
//   string  = u32 length, bytes
// Inside a payload, values are stored at their width; objects start with
// their u32 class id; pointers are a tag byte (0 null, 1 new object followed
// by the class id of its dynamic class, 2 reference to an object already
// stored: u32 index); collections carry their count first.
//
// Ownership: a pointer is owned (one owner: owned fields, container and
// array elements) or shared (the root, shared fields, and the elements that
// shared_elements hands over). Only a shared pointer may refer back to an
// object already stored, and only to one that came in through a shared
// pointer itself: an object with an owner never gets a second one.
//
// Reading never trusts the archive: every count and length is checked against
// the bytes that remain, and anything out of place throws PDB_EXCEPTION;
// objects created by a failed read are released again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

class PDB_SEGMENT;
class PDB_VIRTUAL_OBJECT;

// Error codes carried by PDB_EXCEPTION.
enum PDB_ERRC {
    PDB_NO_ERRC = 0,
    PDB_INVALID_PATH_ERRC,  // archive file or segment does not exist
    PDB_OLD_VERSION_ERRC,   // archive written by an older format version
    PDB_CORRUPT_ERRC,       // archive content is damaged or does not match the classes
    PDB_IO_ERRC,            // the file could not be read or written
    PDB_CLASS_ERRC          // no class registered for a stored class id
};

class PDB_EXCEPTION : public std::runtime_error {
public:
    PDB_EXCEPTION(PDB_ERRC errc, const std::string& text) : std::runtime_error(text), m_errc(errc) {}
    PDB_ERRC get_errc() const { return m_errc; }

private:
    PDB_ERRC m_errc;
};

// Largest element count of any persisted collection.
constexpr uint32_t PDB_MAX_COLLECTION_SIZE = 0x3FFFFFFEu;
// Deepest nesting of objects that a read accepts.
constexpr unsigned PDB_MAX_NESTING = 512;
// Current archive format version; archives with a smaller one are "old".
constexpr uint16_t PDB_FORMAT_VERSION = 1;

// Class thunk: the persistence descriptor of one class. Built once per class
// as a static member (`s_thunk`) and registered for the whole process.
struct PDB_STATIC_THUNK_INFO {
    using CREATE_FN = void* (*)();
    using DESTROY_FN = void (*)(void*);
    using CREATE_VIRTUAL_FN = PDB_VIRTUAL_OBJECT* (*)();

    uint32_t class_id = 0;
    size_t object_size = 0;
    const char* class_name = "";
    const char* module = "";
    const PDB_STATIC_THUNK_INFO* base = nullptr;  // thunk of the base class, or null
    bool polymorphic = false;                     // derives from PDB_VIRTUAL_OBJECT
    bool abstract = false;
    const std::type_info* type = nullptr;
    CREATE_FN create = nullptr;  // new object (null for abstract classes)
    DESTROY_FN destroy = nullptr;
    CREATE_VIRTUAL_FN create_virtual = nullptr;  // polymorphic, non-abstract classes only

    PDB_STATIC_THUNK_INFO(uint32_t id, size_t size, const char* name, const char* mod,
                          const PDB_STATIC_THUNK_INFO* base_thunk, bool is_polymorphic, bool is_abstract,
                          const std::type_info* t, CREATE_FN c, DESTROY_FN d, CREATE_VIRTUAL_FN cv);
    ~PDB_STATIC_THUNK_INFO();
    PDB_STATIC_THUNK_INFO(const PDB_STATIC_THUNK_INFO&) = delete;
    PDB_STATIC_THUNK_INFO& operator=(const PDB_STATIC_THUNK_INFO&) = delete;

    // True when this thunk is `other` or derives from it.
    bool is_a(const PDB_STATIC_THUNK_INFO* other) const;

    // Builds (and registers) the thunk of class T:
    //   PDB_STATIC_THUNK_INFO MY_CLASS::s_thunk =
    //       PDB_STATIC_THUNK_INFO::make<MY_CLASS>(0x12345678, "MY_CLASS", "PGMIO");
    template <class T>
    static PDB_STATIC_THUNK_INFO make(uint32_t id, const char* name, const char* mod,
                                      const PDB_STATIC_THUNK_INFO* base_thunk = nullptr);
};

// All registered thunks with the given class id (two classes may share one).
std::vector<const PDB_STATIC_THUNK_INFO*> pdb_find_thunks(uint32_t class_id);

// Base of the polymorphic persisted classes.
class PDB_VIRTUAL_OBJECT {
public:
    virtual ~PDB_VIRTUAL_OBJECT() = default;
    virtual void serialize(PDB_SEGMENT& seg) = 0;
    virtual const PDB_STATIC_THUNK_INFO* pdb_thunk_info() const = 0;
    virtual void* pdb_this_ptr() { return this; }
};

// A persisted record class offers a static thunk and a field serialiser.
template <class T>
concept pdb_record = requires(T& t, PDB_SEGMENT& s)
{
    {
        T::pdb_thunk()
        } -> std::convertible_to<const PDB_STATIC_THUNK_INFO*>;
    t.serialize(s);
};

namespace pdb_detail {
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T>
struct is_deque : std::false_type {};
template <class T, class A>
struct is_deque<std::deque<T, A>> : std::true_type {};
template <class T>
struct is_map : std::false_type {};
template <class K, class V, class C, class A>
struct is_map<std::map<K, V, C, A>> : std::true_type {};
template <class T>
inline constexpr bool is_container_v = is_vector<T>::value || is_deque<T>::value || is_map<T>::value;
template <class T>
inline constexpr bool is_value_v = std::is_arithmetic_v<T> || std::is_enum_v<T>;
}  // namespace pdb_detail

// One segment of an archive while it is written or read. Record classes hand
// their fields to it; every call works in both directions.
class PDB_SEGMENT {
public:
    // A segment that writes into its own byte buffer.
    PDB_SEGMENT();
    // A segment that reads the given bytes (kept by reference: they must
    // outlive the segment). `context` names the source in error texts.
    PDB_SEGMENT(const std::vector<uint8_t>& bytes, std::string context);
    ~PDB_SEGMENT();
    PDB_SEGMENT(const PDB_SEGMENT&) = delete;
    PDB_SEGMENT& operator=(const PDB_SEGMENT&) = delete;

    bool is_reading() const { return m_reading; }
    bool is_writing() const { return !m_reading; }
    const std::vector<uint8_t>& bytes() const { return m_out; }
    size_t remaining() const { return m_in ? m_in->size() - m_pos : 0; }
    bool at_end() const { return !m_reading || m_pos == m_in->size(); }

    // Diagnostics: the field now handed over (name text and binding line).
    PDB_SEGMENT& name(const char* field_name, int line = 0);

    // Object framing: every field serialiser begins with the class thunk and
    // ends after its last field. Reading checks the stored class id.
    void begin_object(const PDB_STATIC_THUNK_INFO* thunk);
    void end_object();

    // Any field: values (u8/u16/u32/s32/u64/bool, enumerations as s32),
    // strings, vectors, maps, deques, records by value, pointers to records
    // and pointers to containers (all owned; see shared and shared_elements).
    template <class T>
    PDB_SEGMENT& field(const char* field_name, T& value, int line = 0)
    {
        name(field_name, line);
        item(value);
        return *this;
    }

    // N raw bytes of a fixed-size member.
    PDB_SEGMENT& block(const char* field_name, void* data, size_t n, int line = 0);
    template <class T, size_t N>
    PDB_SEGMENT& block(const char* field_name, T (&arr)[N], int line = 0)
    {
        static_assert(std::is_trivially_copyable_v<T>);
        return block(field_name, static_cast<void*>(arr), sizeof(arr), line);
    }

    // Owned pointer to one record, possibly null; stored inline, never shared.
    template <class T>
    PDB_SEGMENT& owned(const char* field_name, T*& ptr, int line = 0)
    {
        name(field_name, line);
        record_pointer(ptr, false);
        return *this;
    }
    // Pointer to a record, possibly null, that other fields may share: an
    // object reached twice is stored once and comes back shared.
    template <class T>
    PDB_SEGMENT& shared(const char* field_name, T*& ptr, int line = 0)
    {
        name(field_name, line);
        record_pointer(ptr, true);
        return *this;
    }
    // A vector or map whose pointer elements are shared like shared():
    // the container holds them without owning them. (Through field() the
    // elements of a container are owned.) Stored as field() stores it.
    template <class T, class A>
    PDB_SEGMENT& shared_elements(const char* field_name, std::vector<T*, A>& v, int line = 0);
    template <class K, class T, class C, class A>
    PDB_SEGMENT& shared_elements(const char* field_name, std::map<K, T*, C, A>& m, int line = 0);
    // Owned pointer to a container (vector, map, deque), possibly null.
    template <class C>
    PDB_SEGMENT& container(const char* field_name, C*& ptr, int line = 0)
    {
        name(field_name, line);
        container_pointer(ptr);
        return *this;
    }

    // Owned array whose length the reader already knows (an earlier field or a
    // constant); the count is stored at the width of N (u16 or u32) and a
    // stored count that differs is a read error. Null when the count is 0.
    template <class T, class N>
    PDB_SEGMENT& array(const char* field_name, T*& data, N count, int line = 0)
    {
        static_assert(std::is_same_v<N, uint16_t> || std::is_same_v<N, uint32_t>);
        name(field_name, line);
        N stored = count;
        put_or_get(stored);
        if (m_reading && stored != count)
            read_error("count " + std::to_string(stored) + " differs from the expected " + std::to_string(count));
        array_elements(data, static_cast<uint32_t>(count));
        return *this;
    }
    // Owned array that carries its own length: written from `count`, read into it.
    template <class T, class N>
    PDB_SEGMENT& array_counted(const char* field_name, T*& data, N& count, int line = 0)
    {
        static_assert(std::is_same_v<N, uint16_t> || std::is_same_v<N, uint32_t>);
        name(field_name, line);
        put_or_get(count);
        array_elements(data, static_cast<uint32_t>(count));
        return *this;
    }

    // Reports damaged content found by a field serialiser (reading only).
    [[noreturn]] void read_error(const std::string& text) const;

    // Root object of the segment (used by pdb_read_ptr / pdb_write_ptr).
    template <class T>
    void root(T*& ptr)
    {
        if (!m_reading) {
            record_pointer(ptr, true);
            return;
        }
        T* p = nullptr;
        try {
            record_pointer(p, true);
            if (!at_end()) read_error("bytes left after the root object");
        } catch (...) {
            rollback();
            throw;
        }
        commit();
        ptr = p;
    }

    // The generic element hand-over behind field().
    template <class T>
    void item(T& v);

private:
    template <class T>
    void put_or_get(T& v);
    void put_bytes(const void* p, size_t n);
    void get_bytes(void* p, size_t n);
    void put_u32(uint32_t v) { put_or_get(v); }
    uint32_t get_u32()
    {
        uint32_t v = 0;
        put_or_get(v);
        return v;
    }
    uint8_t get_u8()
    {
        uint8_t v = 0;
        put_or_get(v);
        return v;
    }

    uint32_t collection_count(size_t size, size_t min_element_bytes);
    void check_room(uint64_t count, size_t min_element_bytes);

    template <class T>
    static constexpr size_t min_bytes()
    {
        if constexpr (std::is_same_v<T, bool>)
            return 1;
        else if constexpr (std::is_enum_v<T>)
            return 4;
        else if constexpr (std::is_arithmetic_v<T>)
            return sizeof(T);
        else if constexpr (std::is_pointer_v<T>)
            return 1;
        else if constexpr (pdb_record<T>)
            return 4;
        else
            return 4;  // strings and collections start with a u32 count
    }

    template <class T>
    void record_pointer(T*& ptr, bool shared);
    template <class C>
    void container_pointer(C*& ptr);
    template <class T>
    void array_elements(T*& data, uint32_t count);
    template <class T, class A>
    void vector_item(std::vector<T, A>& v);
    template <class T, class A>
    void deque_item(std::deque<T, A>& d);
    template <class K, class V, class C, class A>
    void map_item(std::map<K, V, C, A>& m);
    void string_item(std::string& s);

    // Reading bookkeeping: undo steps for a failed read.
    template <class T>
    void note_slot(T*& slot)
    {
        T** where = &slot;
        m_undo_slots.push_back([where] { *where = nullptr; });
    }
    void note_created(std::function<void()> destroy) { m_undo_objects.push_back(std::move(destroy)); }
    void rollback();
    void commit();

    void enter();
    void leave() { --m_depth; }
    std::string where() const;

    struct READ_ENTRY {
        void* object;
        const std::type_info* type;
        PDB_VIRTUAL_OBJECT* virtual_object;
        bool shareable;  // came in through a shared pointer
    };
    struct WRITE_KEY {
        const void* object;
        std::type_index type;
        bool operator==(const WRITE_KEY& o) const { return object == o.object && type == o.type; }
    };
    struct WRITE_KEY_HASH {
        size_t operator()(const WRITE_KEY& k) const
        {
            return std::hash<const void*>()(k.object) ^ (k.type.hash_code() << 1);
        }
    };

    bool m_reading;
    std::vector<uint8_t> m_out;
    const std::vector<uint8_t>* m_in = nullptr;
    size_t m_pos = 0;
    std::string m_context;
    const char* m_field = "";
    int m_line = 0;
    std::vector<const char*> m_classes;
    unsigned m_depth = 0;
    int m_uncaught = std::uncaught_exceptions();
    std::vector<READ_ENTRY> m_read_objects;
    std::unordered_map<WRITE_KEY, uint32_t, WRITE_KEY_HASH> m_written;
    uint32_t m_n_written = 0;
    std::vector<std::function<void()>> m_undo_slots;
    std::vector<std::function<void()>> m_undo_objects;
};

// The segment types named by the record bindings: all of them are PDB_SEGMENT.
struct PDB_DDB_SEG_BASE {
    // Extension of the standard (unnamed) database segment.
    static const char* extension() { return ".ddb"; }
};
template <class BASE>
using PDB_SEGMENT_TEMPLATE = PDB_SEGMENT;

// RAII object framing for field serialisers.
class PDB_OBJECT_SCOPE {
public:
    PDB_OBJECT_SCOPE(PDB_SEGMENT& seg, const PDB_STATIC_THUNK_INFO* thunk) : m_seg(seg) { m_seg.begin_object(thunk); }
    ~PDB_OBJECT_SCOPE()
    {
        if (!m_failed_unwinding()) m_seg.end_object();
    }
    PDB_OBJECT_SCOPE(const PDB_OBJECT_SCOPE&) = delete;
    PDB_OBJECT_SCOPE& operator=(const PDB_OBJECT_SCOPE&) = delete;

private:
    bool m_failed_unwinding() const { return std::uncaught_exceptions() > m_uncaught; }
    PDB_SEGMENT& m_seg;
    int m_uncaught = std::uncaught_exceptions();
};

// An archive file: "<path>.ddb" (the extension is added unless present).
class PDB_ARCHIVE {
public:
    PDB_ARCHIVE() = default;
    ~PDB_ARCHIVE() { close(); }
    PDB_ARCHIVE(const PDB_ARCHIVE&) = delete;
    PDB_ARCHIVE& operator=(const PDB_ARCHIVE&) = delete;

    // Opens an archive on a path; a missing file is no error here (reading
    // a segment of it then reports PDB_INVALID_PATH_ERRC, writing creates it).
    void open(const std::string& path);
    // Opens a path for a new archive: existing content is dropped at the next write.
    void create(const std::string& path);
    void close();
    bool is_open() const { return m_open; }
    const std::string& file_path() const { return m_file; }
    static bool exists(const std::string& path);

    // Raw segment access (pdb_read_ptr / pdb_write_ptr build on these).
    // read_segment throws PDB_EXCEPTION; write_segment replaces or adds the
    // segment and rewrites the file through a temporary file.
    std::vector<uint8_t> read_segment(const std::string& name, const std::string& extension,
                                      std::string* root_type = nullptr);
    void write_segment(const std::string& name, const std::string& extension, const std::string& root_type,
                       uint32_t flags, const std::vector<uint8_t>& payload);
    std::vector<std::pair<std::string, std::string>> segment_names();

private:
    struct SEGMENT {
        std::string name, extension, root_type;
        uint32_t flags = 0;
        std::vector<uint8_t> payload;
    };
    std::vector<SEGMENT> load(bool for_write);
    static std::string file_of(const std::string& path);

    bool m_open = false;
    bool m_fresh = false;
    std::string m_file;
};

// Reads the root object of a segment: `field_name` (normally "ptr") is the
// pointer that receives it. Throws PDB_EXCEPTION; returns true on success.
template <class T>
bool pdb_read_ptr(PDB_ARCHIVE& archive, const std::string& segment_name, const std::string& extension,
                  const std::string& root_type_name, const char* field_name, T*& ptr, const char* module = nullptr)
{
    (void)module;
    (void)root_type_name;  // the class to build is T; the stored type name is informative
    std::vector<uint8_t> bytes = archive.read_segment(segment_name, extension);
    PDB_SEGMENT seg(bytes, archive.file_path() + " [" + segment_name + extension + "]");
    seg.name(field_name);
    seg.root(ptr);
    return true;
}

// Writes `ptr` as the root object of a segment. `flags`, `value` and
// `compression` are kept for the callers' sake; only flags is stored.
// Throws PDB_EXCEPTION when the file cannot be written; returns true.
template <class T>
bool pdb_write_ptr(PDB_ARCHIVE& archive, const std::string& segment_name, const std::string& extension,
                   const std::string& root_type_name, const char* field_name, T* ptr, unsigned flags = 0, int value = 7,
                   int compression = 0, const char* module = nullptr)
{
    (void)value;
    (void)compression;
    (void)module;
    PDB_SEGMENT seg;
    seg.name(field_name);
    seg.root(ptr);
    archive.write_segment(segment_name, extension, root_type_name, flags, seg.bytes());
    return true;
}

// Reports a broken invariant of the layer (module "PDB") for the source tag
// and line; does not return.
void pdb_internal_error(const char* condition, const char* source, int line);

// ---------------------------------------------------------------------------
// Template members.

template <class T>
PDB_STATIC_THUNK_INFO PDB_STATIC_THUNK_INFO::make(uint32_t id, const char* name, const char* mod,
                                                  const PDB_STATIC_THUNK_INFO* base_thunk)
{
    constexpr bool poly = std::is_base_of_v<PDB_VIRTUAL_OBJECT, T>;
    constexpr bool abst = std::is_abstract_v<T>;
    CREATE_FN c = nullptr;
    CREATE_VIRTUAL_FN cv = nullptr;
    if constexpr (!abst) {
        c = []() -> void* { return new T(); };
        if constexpr (poly) cv = []() -> PDB_VIRTUAL_OBJECT* { return new T(); };
    }
    DESTROY_FN d = [](void* p) { delete static_cast<T*>(p); };
    return PDB_STATIC_THUNK_INFO(id, sizeof(T), name, mod, base_thunk, poly, abst, &typeid(T), c, d, cv);
}

template <class T>
void PDB_SEGMENT::put_or_get(T& v)
{
    static_assert(std::is_arithmetic_v<T>);
    if constexpr (std::is_same_v<T, bool>) {
        uint8_t b = v ? 1 : 0;
        put_or_get(b);
        if (m_reading) {
            if (b > 1) read_error("bool value " + std::to_string(b));
            v = (b != 0);
        }
    } else {
        using U = std::conditional_t<
            sizeof(T) == 1, uint8_t,
            std::conditional_t<sizeof(T) == 2, uint16_t, std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>>;
        uint8_t buf[sizeof(T)];
        if (!m_reading) {
            U u;
            std::memcpy(&u, &v, sizeof(T));
            for (size_t i = 0; i < sizeof(T); ++i) buf[i] = static_cast<uint8_t>(u >> (8 * i));
            put_bytes(buf, sizeof(T));
        } else {
            get_bytes(buf, sizeof(T));
            U u = 0;
            for (size_t i = 0; i < sizeof(T); ++i) u = static_cast<U>(u | (static_cast<U>(buf[i]) << (8 * i)));
            std::memcpy(&v, &u, sizeof(T));
        }
    }
}

template <class T>
void PDB_SEGMENT::item(T& v)
{
    using namespace pdb_detail;
    if constexpr (std::is_enum_v<T>) {
        int32_t s = static_cast<int32_t>(v);
        put_or_get(s);
        if (m_reading) v = static_cast<T>(s);
    } else if constexpr (std::is_arithmetic_v<T>) {
        put_or_get(v);
    } else if constexpr (std::is_same_v<T, std::string>) {
        string_item(v);
    } else if constexpr (is_vector<T>::value) {
        vector_item(v);
    } else if constexpr (is_deque<T>::value) {
        deque_item(v);
    } else if constexpr (is_map<T>::value) {
        map_item(v);
    } else if constexpr (std::is_pointer_v<T>) {
        // Elements of containers and arrays: owned by their container.
        using P = std::remove_pointer_t<T>;
        if constexpr (is_container_v<P>)
            container_pointer(v);
        else
            record_pointer(v, false);
    } else if constexpr (pdb_record<T>) {
        enter();
        v.serialize(*this);
        leave();
    } else {
        static_assert(sizeof(T) == 0, "persist_db: field kind not supported");
    }
}

template <class T>
void PDB_SEGMENT::record_pointer(T*& ptr, bool shared)
{
    static_assert(pdb_record<T>, "persist_db: pointer to a class without a persistence binding");
    constexpr bool poly = std::is_base_of_v<PDB_VIRTUAL_OBJECT, T>;
    const PDB_STATIC_THUNK_INFO* static_thunk = T::pdb_thunk();
    if (!m_reading) {
        uint8_t tag = 0;
        if (!ptr) {
            put_or_get(tag);
            return;
        }
        const PDB_STATIC_THUNK_INFO* thunk = static_thunk;
        const void* identity = ptr;
        std::type_index type = typeid(T);
        if constexpr (poly) {
            thunk = ptr->pdb_thunk_info();
            identity = ptr->pdb_this_ptr();
            type = typeid(*ptr);
        }
        if (shared) {
            auto found = m_written.find(WRITE_KEY{identity, type});
            if (found != m_written.end()) {
                tag = 2;
                put_or_get(tag);
                uint32_t index = found->second;
                put_or_get(index);
                return;
            }
            m_written.emplace(WRITE_KEY{identity, type}, m_n_written);
        }
        ++m_n_written;
        tag = 1;
        put_or_get(tag);
        uint32_t id = thunk->class_id;
        put_or_get(id);
        enter();
        ptr->serialize(*this);
        leave();
        return;
    }

    // Reading.
    uint8_t tag = get_u8();
    note_slot(ptr);
    if (tag == 0) {
        ptr = nullptr;
        return;
    }
    if (tag == 2) {
        // A back reference where the pointer owns its object would give the
        // object a second owner (a double free later): a read error.
        if (!shared) read_error("reference to an object already stored, in an owning pointer");
        uint32_t index = get_u32();
        if (index >= m_read_objects.size())
            read_error("reference to object " + std::to_string(index) + " that was not stored");
        const READ_ENTRY& e = m_read_objects[index];
        if (!e.shareable) read_error("reference to object " + std::to_string(index) + " that already has an owner");
        T* p = nullptr;
        if constexpr (poly) {
            if (e.virtual_object) p = dynamic_cast<T*>(e.virtual_object);
        } else {
            if (*e.type == typeid(T)) p = static_cast<T*>(e.object);
        }
        if (!p) read_error("reference to an object of another class");
        ptr = p;
        return;
    }
    if (tag != 1) read_error("pointer tag " + std::to_string(tag));
    uint32_t id = get_u32();
    T* p = nullptr;
    READ_ENTRY entry{nullptr, &typeid(T), nullptr, shared};
    if constexpr (poly) {
        const PDB_STATIC_THUNK_INFO* use = nullptr;
        if (static_thunk->class_id == id && static_thunk->create_virtual) use = static_thunk;
        if (!use) {
            for (const PDB_STATIC_THUNK_INFO* t : pdb_find_thunks(id))
                if (t->create_virtual && t->is_a(static_thunk)) {
                    use = t;
                    break;
                }
        }
        if (!use)
            read_error("no class registered for class id " + std::to_string(id) + " as " + static_thunk->class_name);
        PDB_VIRTUAL_OBJECT* vo = use->create_virtual();
        p = dynamic_cast<T*>(vo);
        if (!p) {
            delete vo;
            read_error("class id " + std::to_string(id) + " does not derive from " + static_thunk->class_name);
        }
        note_created([vo] { delete vo; });
        entry.virtual_object = vo;
        entry.type = use->type;
    } else {
        if (static_thunk->class_id != id)
            read_error("class id " + std::to_string(id) + " where " + static_thunk->class_name + " was expected");
        p = new T();
        note_created([p] { delete p; });
    }
    entry.object = p;
    ptr = p;
    m_read_objects.push_back(entry);
    enter();
    p->serialize(*this);
    leave();
}

template <class C>
void PDB_SEGMENT::container_pointer(C*& ptr)
{
    static_assert(pdb_detail::is_container_v<C>);
    uint8_t tag = ptr ? 1 : 0;
    put_or_get(tag);
    if (!m_reading) {
        if (ptr) item(*ptr);
        return;
    }
    note_slot(ptr);
    if (tag == 0) {
        ptr = nullptr;
        return;
    }
    if (tag != 1) read_error("container tag " + std::to_string(tag));
    C* c = new C();
    note_created([c] { delete c; });
    ptr = c;
    enter();
    item(*c);
    leave();
}

// An array of const elements is written from copies and read into a new
// array that the const pointer then owns.
template <class T>
void PDB_SEGMENT::array_elements(T*& data, uint32_t count)
{
    using E = std::remove_const_t<T>;
    if (!m_reading) {
        if (count && !data) pdb_internal_error("data != nullptr", "platform/persist_db/include/persist_db", __LINE__);
        for (uint32_t i = 0; i < count; ++i) {
            if constexpr (std::is_const_v<T>) {
                E copy = data[i];
                item(copy);
            } else {
                item(data[i]);
            }
        }
        return;
    }
    check_room(count, min_bytes<E>());
    note_slot(data);
    data = nullptr;
    if (count == 0) return;
    E* a = new E[count]();
    note_created([a] { delete[] a; });
    data = a;
    if constexpr (std::is_arithmetic_v<E> && !std::is_same_v<E, bool> && sizeof(E) == 1) {
        get_bytes(a, count);
    } else {
        for (uint32_t i = 0; i < count; ++i) item(a[i]);
    }
}

template <class T, class A>
void PDB_SEGMENT::vector_item(std::vector<T, A>& v)
{
    uint32_t n = collection_count(v.size(), min_bytes<T>());
    if (m_reading) {
        v.clear();
        v.resize(n);
    }
    if constexpr (std::is_arithmetic_v<T> && !std::is_same_v<T, bool> && sizeof(T) == 1) {
        // vector of bytes: one block
        if (n) {
            if (m_reading)
                get_bytes(v.data(), n);
            else
                put_bytes(v.data(), n);
        }
    } else if constexpr (std::is_same_v<T, bool>) {
        for (uint32_t i = 0; i < n; ++i) {
            bool b = v[i];
            put_or_get(b);
            if (m_reading) v[i] = b;
        }
    } else {
        for (uint32_t i = 0; i < n; ++i) item(v[i]);
    }
}

template <class T, class A>
PDB_SEGMENT& PDB_SEGMENT::shared_elements(const char* field_name, std::vector<T*, A>& v, int line)
{
    name(field_name, line);
    uint32_t n = collection_count(v.size(), min_bytes<T*>());
    if (m_reading) {
        v.clear();
        v.resize(n);
    }
    for (uint32_t i = 0; i < n; ++i) record_pointer(v[i], true);
    return *this;
}

template <class K, class T, class C, class A>
PDB_SEGMENT& PDB_SEGMENT::shared_elements(const char* field_name, std::map<K, T*, C, A>& m, int line)
{
    name(field_name, line);
    uint32_t n = collection_count(m.size(), min_bytes<K>() + min_bytes<T*>());
    if (!m_reading) {
        for (auto& [key, value] : m) {
            K k = key;
            item(k);
            record_pointer(value, true);
        }
        return *this;
    }
    m.clear();
    for (uint32_t i = 0; i < n; ++i) {
        K k{};
        item(k);
        auto [it, inserted] = m.try_emplace(k, nullptr);
        if (!inserted) read_error("duplicate map key");
        record_pointer(it->second, true);
    }
    return *this;
}

template <class T, class A>
void PDB_SEGMENT::deque_item(std::deque<T, A>& d)
{
    uint32_t n = collection_count(d.size(), min_bytes<T>());
    if (m_reading) {
        d.clear();
        d.resize(n);
    }
    for (uint32_t i = 0; i < n; ++i) item(d[i]);
}

template <class K, class V, class C, class A>
void PDB_SEGMENT::map_item(std::map<K, V, C, A>& m)
{
    uint32_t n = collection_count(m.size(), min_bytes<K>() + min_bytes<V>());
    if (!m_reading) {
        for (auto& [key, value] : m) {
            K k = key;
            item(k);
            item(value);
        }
        return;
    }
    m.clear();
    for (uint32_t i = 0; i < n; ++i) {
        K k{};
        item(k);
        auto [it, inserted] = m.try_emplace(k);
        if (!inserted) read_error("duplicate map key");
        item(it->second);
    }
}
