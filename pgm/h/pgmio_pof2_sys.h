// The tagged second-generation programming files (SRAM object "SOF",
// "SOF_1", mask "MSF" and partial mask "PMSF" files): their packet kinds, the
// listener that every producer and consumer of packets implements, and the
// interfaces of the data objects, the parser, the writer and the dumper.
//
// Everything is reached through pgmio_pof2_get_factory(); the objects it and
// its products create belong to the caller, who deletes them through the
// interfaces' virtual destructors.
//
// Reading untrusted files: a parse refuses a damaged or foreign file (a
// length that contradicts its payload, a count the file cannot hold, a packet
// the reading listener does not accept) with one line on the standard error
// stream and a false result; no image is built from such a file. The same
// checks raised outside a parse (a program driving a listener or a data
// object directly) are internal errors.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

class FIO_PATH;

// ---------------------------------------------------------------------------
// The listener: one operation per packet kind. Data arguments point at bytes
// that belong to the caller and live only for the call; a listener that keeps
// bytes copies them.
// ---------------------------------------------------------------------------
class PGMIO_IPOF2_LISTENER {
public:
    virtual ~PGMIO_IPOF2_LISTENER() = default;

#define POF2_LISTENER_OP(operation, parameters) virtual void operation parameters = 0;
#include "pgmio_pof2_listener.def"
#undef POF2_LISTENER_OP
    virtual void unknown_tag(uint16_t tag, uint32_t length) = 0;
};

// The listener that refuses every packet ("ERROR IN READING <operation>"): a
// reader derives from it and overrides what it accepts.
class PGMIO_POF2_DEFAULT : public PGMIO_IPOF2_LISTENER {
public:
#define POF2_LISTENER_OP(operation, parameters) void operation parameters override;
#include "pgmio_pof2_listener.def"
#undef POF2_LISTENER_OP
    void unknown_tag(uint16_t tag, uint32_t length) override;
};

// ---------------------------------------------------------------------------
// Section descriptions and references.
// ---------------------------------------------------------------------------
class PGMIO_IPOF2_BITSDESC {
public:
    virtual ~PGMIO_IPOF2_BITSDESC() = default;
    virtual int get_section() const = 0;
    virtual std::string get_section_name() const = 0;
    virtual bool has_2D() const = 0;
    virtual uint32_t get_n_bits() const = 0;
    // (bits + 7) / 8.
    virtual uint32_t get_n_bytes() const = 0;
    // Only for a 2D description (internal error "has_2D()" otherwise).
    virtual uint32_t get_n_data_bits() const = 0;
    virtual uint32_t get_n_add_bits() const = 0;
    virtual const std::vector<uint32_t>& get_segment_sizes() const = 0;
    virtual const std::vector<uint32_t>& get_segment_order() const = 0;
    virtual const std::map<uint32_t, uint32_t>& get_spare_rows() const = 0;
};

class PGMIO_IPOF2_BITSREF : public PGMIO_IPOF2_BITSDESC {
public:
    // Sections of a data object (and the section an undefined one reports).
    static constexpr int MAX_SECTION = 6;
    // Sections of a mask object.
    static constexpr int MAX_MASK_SECTION = 14;

    virtual uint8_t* get_data() const = 0;
    virtual uint16_t get_flags() const = 0;
};

class PGMIO_IPOF2_BITSDEF : public PGMIO_IPOF2_BITSDESC {
public:
    virtual void define_2d(int section, uint32_t n_data_bits, uint32_t n_add_bits) = 0;
    virtual void define_segments(int section, const std::vector<uint32_t>& sizes) = 0;
    virtual void define_plain(int section, uint32_t n_bits) = 0;
    virtual void define_segment_order(int section, const std::vector<uint32_t>& order) = 0;
    virtual void define_spare_rows(int section, const std::map<uint32_t, uint32_t>& rows) = 0;
};

// ---------------------------------------------------------------------------
// Data objects.
// ---------------------------------------------------------------------------
class PGMIO_BITFIELD;

// Image data: sections 0 option register, 1 its shadow, 2 CRAM, 3 CFF,
// 4 ERAM, 5 MCU. Attached arrays are new[] arrays; finish(true) releases
// them, and the destructor releases what sections 4 and 5 point at.
class PGMIO_IPOF2_DATA {
public:
    virtual ~PGMIO_IPOF2_DATA() = default;
    virtual PGMIO_IPOF2_BITSREF& get_ref(int section) = 0;
    virtual void set_section_data(int section, uint32_t n_bits, uint16_t flags, uint8_t* data) = 0;
    virtual void set_section_data_2d(int section, uint32_t n_data_bits, uint32_t n_add_bits, uint16_t flags,
                                     uint8_t* data) = 0;
    virtual void finish(bool release_old) = 0;
    virtual const std::set<int>& get_defined_sections() const = 0;
    // The image built by finish (null before); it stays the object's.
    virtual const PGMIO_BITFIELD* get_bitfield() const = 0;
};

// Mask data: sections 2 CRAM mask, 4 ERAM mask, 6 to 13 the further
// partial-reconfiguration masks.
class PGMIO_IPOF2_MASK : public PGMIO_IPOF2_DATA {
public:
    virtual void take_section_copy(int section, bool release_old) = 0;
    virtual std::string get_name() const = 0;
    virtual void set_name(const std::string& name) = 0;
};

class PGMIO_IPOF2_METADATA {
public:
    // SLD text and debug-files text, each null when absent.
    using DESIGN_FILES = std::pair<const std::string*, const std::string*>;

    virtual ~PGMIO_IPOF2_METADATA() = default;
    virtual std::string get_creator_id() const = 0;
    virtual std::string get_device_name() const = 0;
    virtual std::string get_icd_device_name() const = 0;
    virtual std::string get_icd_version() const = 0;
    virtual std::string get_comment_text() const = 0;
    virtual uint32_t get_pofid() const = 0;
    virtual DESIGN_FILES get_design_files() const = 0;
    virtual std::string get_annotation() const = 0;
    virtual const std::string& get_project_hash() const = 0;
    virtual uint32_t get_prpof_id() const = 0;
    virtual const std::vector<uint64_t>& get_prpof_ids() const = 0;

    virtual void set_creator_id(std::string text) = 0;
    virtual void set_device_name(std::string text) = 0;
    virtual void set_icd_device_name(std::string text) = 0;
    virtual void set_icd_version(std::string text) = 0;
    virtual void set_comment_text(std::string text) = 0;
    virtual void set_pofid(uint32_t id) = 0;
    // Copies each pointed-to text; a null entry marks that text absent.
    virtual void set_design_files(DESIGN_FILES files) = 0;
    virtual void set_annotation(std::string text) = 0;
    virtual void set_project_hash(std::string hash) = 0;
    virtual void set_prpof_id(uint32_t id) = 0;
    virtual void set_prpof_ids(std::vector<uint64_t> ids) = 0;
};

// The user-code source that callers may hand to the SOF readers and writers
// (implemented by callers).
class PGMIO_IPOF2_LEGACY {
public:
    virtual ~PGMIO_IPOF2_LEGACY() = default;
    virtual uint32_t get_jtag_user_code() const = 0;
    virtual void set_jtag_user_code(uint32_t value) = 0;
    // Whether the user code is the image's checksum.
    virtual bool use_checksum() const = 0;
};

// ---------------------------------------------------------------------------
// Parser, IO object, sensitivity writer and factory.
// ---------------------------------------------------------------------------
class PGMIO_IPOF2_PARSER {
public:
    virtual ~PGMIO_IPOF2_PARSER() = default;
    // A listener that writes every call as one packet to path (gzip when
    // compressed); deleting it finishes the file. Null when the file cannot
    // be created.
    virtual PGMIO_IPOF2_LISTENER* create_writer(const FIO_PATH& path, bool compressed) = 0;
    // Reads path and calls the listener once per packet. stop_kind names a
    // packet kind after which reading stops. True when the file was read to
    // its terminator with a matching check value, to the stop kind, or to
    // its packet count; false after a line on the standard error stream.
    virtual bool parse(const FIO_PATH& path, PGMIO_IPOF2_LISTENER& listener, const char* stop_kind) = 0;
    // A listener that prints one line per call on out (kept by the caller).
    virtual PGMIO_IPOF2_LISTENER* create_dumper(std::ostream& out, int option) = 0;
};

class PGMIO_IPOF2_IO {
public:
    virtual ~PGMIO_IPOF2_IO() = default;
    virtual PGMIO_IPOF2_DATA* create_data() = 0;
    virtual PGMIO_IPOF2_METADATA* create_metadata() = 0;
    virtual PGMIO_IPOF2_PARSER& get_parser() = 0;
    // The writers return false when the file could not be written.
    virtual bool write_sof(const FIO_PATH& path, PGMIO_IPOF2_METADATA& metadata, PGMIO_IPOF2_DATA& data,
                           PGMIO_IPOF2_LEGACY* user_code) = 0;
    // The readers return true when the whole file was read and accepted.
    virtual bool read_metadata(const FIO_PATH& path, PGMIO_IPOF2_METADATA& metadata) = 0;
    virtual bool read_sof(const FIO_PATH& path, PGMIO_IPOF2_METADATA& metadata, PGMIO_IPOF2_DATA& data,
                          PGMIO_IPOF2_LEGACY* user_code) = 0;
    virtual PGMIO_IPOF2_MASK* create_mask_data() = 0;
    virtual bool write_msf(const FIO_PATH& path, PGMIO_IPOF2_METADATA& metadata, PGMIO_IPOF2_MASK& mask) = 0;
    virtual bool read_mask(const FIO_PATH& path, PGMIO_IPOF2_METADATA& metadata, PGMIO_IPOF2_MASK& mask) = 0;
    virtual bool write_pmsf(const FIO_PATH& path, PGMIO_IPOF2_METADATA& metadata, PGMIO_IPOF2_DATA& data,
                            PGMIO_IPOF2_MASK& mask, PGMIO_IPOF2_LEGACY* user_code) = 0;
    virtual bool read_pmsf(const FIO_PATH& path, PGMIO_IPOF2_METADATA& metadata, PGMIO_IPOF2_DATA& data,
                           PGMIO_IPOF2_MASK& mask, PGMIO_IPOF2_LEGACY* user_code) = 0;
    // The checksum of the finished image for the metadata's device;
    // 0xFFFFFFFF when the device is unknown.
    virtual uint32_t compute_checksum(PGMIO_IPOF2_METADATA& metadata, PGMIO_IPOF2_DATA& data) = 0;
};

class PGMIO_IPOF2_SENSITIVITY_DATA {
public:
    virtual ~PGMIO_IPOF2_SENSITIVITY_DATA() = default;
    virtual uint32_t get_num_masks() const = 0;
    virtual uint32_t get_mask_value(uint32_t mask) const = 0;
    virtual PGMIO_IPOF2_BITSREF& get_mask_ref(uint32_t mask, int section) = 0;
    // Always refused ("Unsupported sensitivity section <name>").
    virtual void set_section_data(int section, uint32_t n_bits, uint16_t flags, uint8_t* data) = 0;
    // The mask array stays the caller's.
    virtual void add_mask(int section, uint32_t n_data_bits, uint32_t n_add_bits, uint32_t value, uint8_t* data) = 0;
    virtual const std::set<int>& get_defined_sections() const = 0;
};

class PGMIO_IPOF2_SENSITIVITY {
public:
    virtual ~PGMIO_IPOF2_SENSITIVITY() = default;
    virtual PGMIO_IPOF2_SENSITIVITY_DATA* create_sensitivity_data(int n) = 0;
    virtual PGMIO_IPOF2_METADATA* create_metadata() = 0;
    virtual uint32_t write_sensitivity_file(const FIO_PATH& path, PGMIO_IPOF2_METADATA& metadata,
                                            PGMIO_IPOF2_DATA& data, PGMIO_IPOF2_SENSITIVITY_DATA& sensitivity) = 0;
    virtual void write_sensitivity_bytes(const FIO_PATH& path, const uint8_t* bytes, int n_bytes) = 0;
};

class PGMIO_IPOF2_FACTORY {
public:
    virtual ~PGMIO_IPOF2_FACTORY() = default;
    virtual PGMIO_IPOF2_IO* create_io() = 0;
    virtual PGMIO_IPOF2_BITSDEF* create_bitsdef() = 0;
    virtual PGMIO_IPOF2_SENSITIVITY* create_sensitivity() = 0;
};

// The process-wide factory, created on the first call; deleting it makes the
// next call create a new one.
PGMIO_IPOF2_FACTORY* pgmio_pof2_get_factory();
