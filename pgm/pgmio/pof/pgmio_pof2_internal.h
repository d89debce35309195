// The implementations behind the tagged-file interfaces (not exported).
#pragma once

#include <array>
#include <iosfwd>
#include <memory>
#include <stdexcept>
#include <string>

#include "pgmio_pof2_sys.h"

#include "pgmio_bitfield_export.h"

// Source tags of the layer's internal errors.
inline constexpr const char* PGMIO_POF2_SOURCE = "pgm/pgmio/pgmio_pof2";
inline constexpr const char* PGMIO_POF2_SYS_SOURCE = "h/pgmio_pof2_sys";

// What a failed check raises while a parse runs: the parse catches it,
// writes the text to the standard error stream and refuses the file.
class PGMIO_POF2_REFUSED : public std::runtime_error {
public:
    explicit PGMIO_POF2_REFUSED(const std::string& text) : std::runtime_error(text) {}
};

// A failed check of the layer: refuses the file being parsed, or (outside a
// parse) reports an internal error.
[[noreturn]] void pgmio_pof2_fail(const std::string& text, const char* source, int line);

// Marks the calls made while a parse runs on this thread.
class PGMIO_POF2_PARSE_SCOPE {
public:
    PGMIO_POF2_PARSE_SCOPE();
    ~PGMIO_POF2_PARSE_SCOPE();
    // Copying is deleted because the mark depends on one construction being paired with one
    // destruction; a copy would run the destructor a second time for the same scope.
    PGMIO_POF2_PARSE_SCOPE(const PGMIO_POF2_PARSE_SCOPE&) = delete;
    PGMIO_POF2_PARSE_SCOPE& operator=(const PGMIO_POF2_PARSE_SCOPE&) = delete;
};

// POF2_CHECK(cond [, text]): pgmio_pof2_fail with text (else the condition).
#define POF2_CHECK(cond, ...)                                                                                      \
    do {                                                                                                           \
        if (!(cond))                                                                                               \
            pgmio_pof2_fail(pgmio_pof2_check_text(#cond __VA_OPT__(, ) __VA_ARGS__), PGMIO_POF2_SOURCE, __LINE__); \
    } while (0)

// Chosen when POF2_CHECK is given no text: the macro turns the condition into a string, so a
// failed POF2_CHECK(n > 0) reports "n > 0".
inline std::string pgmio_pof2_check_text(const char* condition)
{
    return condition;
}
// Chosen when POF2_CHECK is given a text, which then replaces the condition in the report. The
// macro calls this only after the condition has failed, so building a costly message costs nothing
// on the passing path.
inline std::string pgmio_pof2_check_text(const char*, const std::string& text)
{
    return text;
}

// The byte count of a bit count: (bits + 7) / 8.
inline uint32_t pgmio_pof2_n_bytes(uint32_t n_bits)
{
    // The sum is made in 64 bits because adding 7 to a count near the 32-bit limit would wrap. For
    // 0xFFFFFFFF bits the result is 536870912 bytes, where a 32-bit sum would wrap to 6 and give
    // 0. Nine bits need 2 bytes and zero bits need none.
    return static_cast<uint32_t>((uint64_t(n_bits) + 7) / 8);
}

// The name of a section number (sections 0 to 13; "MAX_SECTION" otherwise).
std::string pgmio_pof2_section_name(int section);

// ---------------------------------------------------------------------------
// Section descriptions and references.
// ---------------------------------------------------------------------------
class PGMIO_POF2_BITSDEF : public PGMIO_IPOF2_BITSDEF {
public:
    // Returns MAX_SECTION on a freshly built description. That value is one past the last index of
    // the reference array in PGMIO_POF2_DATA, so it must not be used as an index there.
    int get_section() const override { return m_section; }
    // An undefined description reports MAX_SECTION by name too.
    std::string get_section_name() const override
    {
        return m_defined ? pgmio_pof2_section_name(m_section) : "MAX_SECTION";
    }
    bool has_2D() const override { return m_2d; }
    uint32_t get_n_bits() const override { return m_n_bits; }
    // Worked out from the bit count on each call instead of being stored, so the two cannot
    // disagree.
    uint32_t get_n_bytes() const override { return pgmio_pof2_n_bytes(m_n_bits); }
    uint32_t get_n_data_bits() const override;
    uint32_t get_n_add_bits() const override;
    // This and the next two getters return references to members: they stay valid only while the
    // description lives, and they show later changes to it.
    const std::vector<uint32_t>& get_segment_sizes() const override { return m_segment_sizes; }
    const std::vector<uint32_t>& get_segment_order() const override { return m_segment_order; }
    const std::map<uint32_t, uint32_t>& get_spare_rows() const override { return m_spare_rows; }

    void define_2d(int section, uint32_t n_data_bits, uint32_t n_add_bits) override;
    void define_segments(int section, const std::vector<uint32_t>& sizes) override;
    void define_plain(int section, uint32_t n_bits) override;
    void define_segment_order(int section, const std::vector<uint32_t>& order) override;
    void define_spare_rows(int section, const std::map<uint32_t, uint32_t>& rows) override;

private:
    int m_section = PGMIO_IPOF2_BITSREF::MAX_SECTION;
    // Kept apart from the section number so that the name lookup is skipped until the description
    // has been defined.
    bool m_defined = false;
    bool m_2d = false;
    // The total that get_n_bits reports and from which the byte count is derived; the data and
    // address bit counts below are held separately.
    uint32_t m_n_bits = 0;
    uint32_t m_n_data_bits = 0;
    uint32_t m_n_add_bits = 0;
    std::vector<uint32_t> m_segment_sizes;
    std::vector<uint32_t> m_segment_order;
    std::map<uint32_t, uint32_t> m_spare_rows;
};

// Joins a section description with a data pointer and a flag word. Every question about shape or
// size is forwarded to the embedded description, so no second copy has to be kept in step. A new
// reference has an undefined description, zero flags and null data, and callers must expect that
// state for sections that were not set.
class PGMIO_POF2_BITSREF : public PGMIO_IPOF2_BITSREF {
public:
    int get_section() const override { return m_def.get_section(); }
    std::string get_section_name() const override { return m_def.get_section_name(); }
    bool has_2D() const override { return m_def.has_2D(); }
    uint32_t get_n_bits() const override { return m_def.get_n_bits(); }
    uint32_t get_n_bytes() const override { return m_def.get_n_bytes(); }
    uint32_t get_n_data_bits() const override { return m_def.get_n_data_bits(); }
    uint32_t get_n_add_bits() const override { return m_def.get_n_add_bits(); }
    const std::vector<uint32_t>& get_segment_sizes() const override { return m_def.get_segment_sizes(); }
    const std::vector<uint32_t>& get_segment_order() const override { return m_def.get_segment_order(); }
    const std::map<uint32_t, uint32_t>& get_spare_rows() const override { return m_def.get_spare_rows(); }
    // Constness covers the pointer and not the bytes: a caller holding a const reference can still
    // write to the section data.
    uint8_t* get_data() const override { return m_data; }
    uint16_t get_flags() const override { return m_flags; }

    // Gives the data classes direct access to change the description; the forwarding getters show
    // the change at once.
    PGMIO_POF2_BITSDEF& def() { return m_def; }
    // Stores the pointer and nothing else: the bytes are not copied and the previous pointer is
    // not freed. This class has no destructor of its own, so the object that holds the reference
    // has to settle who releases the memory. Copying a reference also leaves both copies pointing
    // at the same bytes.
    void set_data(uint8_t* data) { m_data = data; }
    void set_flags(uint16_t flags) { m_flags = flags; }

private:
    PGMIO_POF2_BITSDEF m_def;
    uint16_t m_flags = 0;
    uint8_t* m_data = nullptr;
};

// ---------------------------------------------------------------------------
// Data objects.
// ---------------------------------------------------------------------------
class PGMIO_POF2_DATA : public PGMIO_IPOF2_DATA {
public:
    PGMIO_POF2_DATA() = default;
    ~PGMIO_POF2_DATA() override;
    // The references hold raw data pointers, so a member by member copy would leave two objects
    // pointing at the same section memory.
    PGMIO_POF2_DATA(const PGMIO_POF2_DATA&) = delete;
    PGMIO_POF2_DATA& operator=(const PGMIO_POF2_DATA&) = delete;

    PGMIO_IPOF2_BITSREF& get_ref(int section) override;
    void set_section_data(int section, uint32_t n_bits, uint16_t flags, uint8_t* data) override;
    void set_section_data_2d(int section, uint32_t n_data_bits, uint32_t n_add_bits, uint16_t flags,
                             uint8_t* data) override;
    void finish(bool release_old) override;
    const std::set<int>& get_defined_sections() const override { return m_defined; }
    // Null while no image is held. The object keeps ownership, so the pointer must not be deleted
    // and does not outlive the object or a replacement of its image.
    const PGMIO_BITFIELD* get_bitfield() const override { return m_image.get(); }

private:
    std::unique_ptr<PGMIO_BITFIELD> m_image;
    std::set<int> m_defined;
    // Indexed by section number, so valid indexes run from 0 to MAX_SECTION - 1. The array has a
    // fixed size, which keeps references to its elements valid for the life of the object.
    std::array<PGMIO_POF2_BITSREF, PGMIO_IPOF2_BITSREF::MAX_SECTION> m_refs;
};

// The mask counterpart of PGMIO_POF2_DATA. It adds a name, covers its own range of sections and
// has no bitfield image, tracking ownership with a flag for each section instead.
class PGMIO_POF2_MASK_DATA : public PGMIO_IPOF2_MASK {
public:
    PGMIO_POF2_MASK_DATA() = default;
    ~PGMIO_POF2_MASK_DATA() override;
    PGMIO_POF2_MASK_DATA(const PGMIO_POF2_MASK_DATA&) = delete;
    PGMIO_POF2_MASK_DATA& operator=(const PGMIO_POF2_MASK_DATA&) = delete;

    PGMIO_IPOF2_BITSREF& get_ref(int section) override;
    void set_section_data(int section, uint32_t n_bits, uint16_t flags, uint8_t* data) override;
    void set_section_data_2d(int section, uint32_t n_data_bits, uint32_t n_add_bits, uint16_t flags,
                             uint8_t* data) override;
    void finish(bool release_old) override;
    const std::set<int>& get_defined_sections() const override { return m_defined; }
    // A mask has no image, so code that works through the common data interface must handle null
    // here.
    const PGMIO_BITFIELD* get_bitfield() const override { return nullptr; }
    void take_section_copy(int section, bool release_old) override;
    std::string get_name() const override { return m_name; }
    void set_name(const std::string& name) override { m_name = name; }

private:
    std::string m_name;
    std::set<int> m_defined;
    // Bounded by MAX_MASK_SECTION, not MAX_SECTION, so a section number that is valid for the data
    // class has to be checked against this limit before it is used here.
    std::array<PGMIO_POF2_BITSREF, PGMIO_IPOF2_BITSREF::MAX_MASK_SECTION> m_refs;
    // Runs parallel to m_refs, one flag for each section. The empty braces matter: the defaulted
    // constructor would otherwise leave the flags indeterminate, while with them each one starts
    // as false.
    std::array<bool, PGMIO_IPOF2_BITSREF::MAX_MASK_SECTION> m_owned{};
};

// A plain value store between file and caller. Inline setters take their argument by value and
// move it into place, so passing a temporary avoids a copy. No setter shown inline touches another
// field: the single prpof id and the list of ids, for instance, are set independently.
class PGMIO_POF2_METADATA : public PGMIO_IPOF2_METADATA {
public:
    std::string get_creator_id() const override { return m_creator; }
    std::string get_device_name() const override { return m_device; }
    std::string get_icd_device_name() const override { return m_icd_device; }
    std::string get_icd_version() const override { return m_icd_version; }
    std::string get_comment_text() const override { return m_comment; }
    uint32_t get_pofid() const override { return m_pofid; }
    DESIGN_FILES get_design_files() const override
    {
        // A null pointer means that the item is absent, while a pointer to an empty string means
        // that it is present without content. Both pointers lead into this object, so they must
        // not be used after it is destroyed.
        return {m_has_sld ? &m_sld : nullptr, m_has_debug_files ? &m_debug_files : nullptr};
    }
    std::string get_annotation() const override { return m_annotation; }
    const std::string& get_project_hash() const override { return m_project_hash; }
    uint32_t get_prpof_id() const override { return m_prpof_id; }
    const std::vector<uint64_t>& get_prpof_ids() const override { return m_prpof_ids; }

    void set_creator_id(std::string text) override { m_creator = std::move(text); }
    void set_device_name(std::string text) override { m_device = std::move(text); }
    void set_icd_device_name(std::string text) override { m_icd_device = std::move(text); }
    void set_icd_version(std::string text) override { m_icd_version = std::move(text); }
    void set_comment_text(std::string text) override { m_comment = std::move(text); }
    void set_pofid(uint32_t id) override { m_pofid = id; }
    void set_design_files(DESIGN_FILES files) override;
    void set_annotation(std::string text) override { m_annotation = std::move(text); }
    void set_project_hash(std::string hash) override { m_project_hash = std::move(hash); }
    void set_prpof_id(uint32_t id) override { m_prpof_id = id; }
    void set_prpof_ids(std::vector<uint64_t> ids) override { m_prpof_ids = std::move(ids); }

private:
    std::string m_creator;
    std::string m_device;
    std::string m_icd_device;
    std::string m_icd_version;
    std::string m_comment;
    std::string m_sld;
    std::string m_debug_files;
    // All bits set is the value reported until an id is stored, so a stored id of 0xFFFFFFFF
    // cannot be told apart from an unset one. The same holds for m_prpof_id below.
    uint32_t m_pofid = 0xFFFFFFFF;
    // Presence is recorded apart from the text, because an empty string alone could not
    // distinguish an absent item from an empty one.
    bool m_has_sld = false;
    bool m_has_debug_files = false;
    std::string m_annotation;
    std::string m_project_hash;
    uint32_t m_prpof_id = 0xFFFFFFFF;
    std::vector<uint64_t> m_prpof_ids;
};

class PGMIO_POF2_SENSITIVITY_DATA : public PGMIO_IPOF2_SENSITIVITY_DATA {
public:
    explicit PGMIO_POF2_SENSITIVITY_DATA(int n);

    uint32_t get_num_masks() const override { return m_num_masks; }
    uint32_t get_mask_value(uint32_t mask) const override;
    PGMIO_IPOF2_BITSREF& get_mask_ref(uint32_t mask, int section) override;
    void set_section_data(int section, uint32_t n_bits, uint16_t flags, uint8_t* data) override;
    void add_mask(int section, uint32_t n_data_bits, uint32_t n_add_bits, uint32_t value, uint8_t* data) override;
    const std::set<int>& get_defined_sections() const override { return m_defined; }

private:
    // The braces form an initializer list, so the set starts with the single element 2, not with
    // two elements. Section 2 is therefore reported as defined before any data has been set.
    std::set<int> m_defined{2};
    // A vector, unlike the fixed arrays of the data classes: if it grows, references to its
    // elements obtained earlier can become invalid.
    std::vector<PGMIO_POF2_BITSREF> m_cram_masks;
    std::vector<uint32_t> m_values;
    // A separate counter, which get_num_masks reports in place of a vector size; code that changes
    // the masks must keep it in step.
    uint32_t m_num_masks = 0;
};

class PGMIO_POF2_SENSITIVITY : public PGMIO_IPOF2_SENSITIVITY {
public:
    PGMIO_IPOF2_SENSITIVITY_DATA* create_sensitivity_data(int n) override;
    PGMIO_IPOF2_METADATA* create_metadata() override;
    uint32_t write_sensitivity_file(const FIO_PATH& path, PGMIO_IPOF2_METADATA& metadata, PGMIO_IPOF2_DATA& data,
                                    PGMIO_IPOF2_SENSITIVITY_DATA& sensitivity) override;
    void write_sensitivity_bytes(const FIO_PATH& path, const uint8_t* bytes, int n_bytes) override;
};

// ---------------------------------------------------------------------------
// Parser, IO object and factory.
// ---------------------------------------------------------------------------
class PGMIO_POF2_PARSER : public PGMIO_IPOF2_PARSER {
public:
    PGMIO_IPOF2_LISTENER* create_writer(const FIO_PATH& path, bool compressed) override;
    bool parse(const FIO_PATH& path, PGMIO_IPOF2_LISTENER& listener, const char* stop_kind) override;
    PGMIO_IPOF2_LISTENER* create_dumper(std::ostream& out, int option) override;
};

class PGMIO_POF2_IO : public PGMIO_IPOF2_IO {
public:
    // Each call allocates a new object and keeps no pointer to it, so this object will not delete
    // it. The same goes for the metadata and mask creators.
    PGMIO_IPOF2_DATA* create_data() override { return new PGMIO_POF2_DATA; }
    PGMIO_IPOF2_METADATA* create_metadata() override { return new PGMIO_POF2_METADATA; }
    // The parser is a member, so the reference is valid only as long as this IO object and must
    // not be deleted.
    PGMIO_IPOF2_PARSER& get_parser() override { return m_parser; }
    bool write_sof(const FIO_PATH& path, PGMIO_IPOF2_METADATA& metadata, PGMIO_IPOF2_DATA& data,
                   PGMIO_IPOF2_LEGACY* user_code) override;
    bool read_metadata(const FIO_PATH& path, PGMIO_IPOF2_METADATA& metadata) override;
    bool read_sof(const FIO_PATH& path, PGMIO_IPOF2_METADATA& metadata, PGMIO_IPOF2_DATA& data,
                  PGMIO_IPOF2_LEGACY* user_code) override;
    PGMIO_IPOF2_MASK* create_mask_data() override { return new PGMIO_POF2_MASK_DATA; }
    bool write_msf(const FIO_PATH& path, PGMIO_IPOF2_METADATA& metadata, PGMIO_IPOF2_MASK& mask) override;
    bool read_mask(const FIO_PATH& path, PGMIO_IPOF2_METADATA& metadata, PGMIO_IPOF2_MASK& mask) override;
    bool write_pmsf(const FIO_PATH& path, PGMIO_IPOF2_METADATA& metadata, PGMIO_IPOF2_DATA& data,
                    PGMIO_IPOF2_MASK& mask, PGMIO_IPOF2_LEGACY* user_code) override;
    bool read_pmsf(const FIO_PATH& path, PGMIO_IPOF2_METADATA& metadata, PGMIO_IPOF2_DATA& data, PGMIO_IPOF2_MASK& mask,
                   PGMIO_IPOF2_LEGACY* user_code) override;
    uint32_t compute_checksum(PGMIO_IPOF2_METADATA& metadata, PGMIO_IPOF2_DATA& data) override;

private:
    PGMIO_POF2_PARSER m_parser;
};

class PGMIO_POF2_FACTORY : public PGMIO_IPOF2_FACTORY {
public:
    ~PGMIO_POF2_FACTORY() override;
    // As with the creators of the IO object, the factory keeps no record of what it hands out, and
    // destroying the factory does not destroy those objects through any member shown here.
    PGMIO_IPOF2_IO* create_io() override { return new PGMIO_POF2_IO; }
    // The description starts undefined, with MAX_SECTION as its section and zero sizes, until one
    // of its define calls fills it.
    PGMIO_IPOF2_BITSDEF* create_bitsdef() override { return new PGMIO_POF2_BITSDEF; }
    PGMIO_IPOF2_SENSITIVITY* create_sensitivity() override { return new PGMIO_POF2_SENSITIVITY; }
};

// The writer and the dumper (created through the parser).
std::unique_ptr<PGMIO_IPOF2_LISTENER> pgmio_pof2_make_writer(const FIO_PATH& path, bool compressed);
// The dumper class is local to its source file, so this function is how other files obtain one.
// The result owns the dumper but not the stream, which must outlive it.
std::unique_ptr<PGMIO_IPOF2_LISTENER> pgmio_pof2_make_dumper(std::ostream& out, int option);
