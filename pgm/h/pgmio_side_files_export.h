// Design side files: sensitivity (SEU) records and the sensitivity map, the
// frame-bits generator's programmer-bit overrides of a chain element, and
// the secondary-file writers.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "core_fileio.h"
#include "pgmio_persistent_record.h"

class PGMIO_BIT_VECTOR;
class PGMIO_CCF;
class PGMIO_FILE_OPTIONS;
class PGMIO_PR_DATA;
class PGMIO_PRESERVATION_DATA;
class PGMIO_BITFIELD;
class PGMIO_PR_MASK;
class PGMIO_REGION_MASK;
class PGMIO_SENSITIVITY_MAP;
class PGMIO_SUPPORTED_FILE;

class DIZ_IVOICE;
class PGMIO_ASD_DATA;
class PGMIO_IPOF2_SENSITIVITY_DATA;
class PGMIO_PCF_FILE_INFO;
class PGMIO_SENSITIVITY_MAP_DATA;
class PGMIO_SENSITIVITY_SCRIBE;
struct NPCF_DEVICE_INFO;

// ---------------------------------------------------------------------------
// Sensitivity definitions: how a device's CRAM is cut into frames for
// Advanced SEU Detection (ASD), which rectangles of CRAM bits share one
// sensitivity tag, and the offset maps and data blocks that frames of equal
// layout share. Stored per device in the ".seu" segment of the archive
// "<device database>/programmer/<pcf name>.ddb".
//
// CRAM bitmaps hold bit (row, col) as bit col + row x cols, least
// significant bit first. A frame is a column (badd = column, bdata = row),
// or a row with horizontal frames.
// ---------------------------------------------------------------------------

// One placed instance of a block definition.
class PGMIO_SENSITIVITY_BLOCK {
public:
    PGMIO_SENSITIVITY_BLOCK() = default;
    PGMIO_SENSITIVITY_BLOCK(std::string name, uint32_t start_row, uint32_t start_col, uint32_t end_row,
                            uint32_t end_col)
        : m_start_row(start_row), m_start_col(start_col), m_end_row(end_row), m_end_col(end_col),
          m_name(std::move(name))
    {}

    uint32_t get_start_row() const { return m_start_row; }
    uint32_t get_start_col() const { return m_start_col; }
    uint32_t get_end_row() const { return m_end_row; }
    uint32_t get_end_col() const { return m_end_col; }
    std::string& get_name() { return m_name; }
    const std::string& get_name() const { return m_name; }
    // True when any of start row, end row, start column, end column (in that
    // order) is smaller than the other block's.
    bool operator<(const PGMIO_SENSITIVITY_BLOCK& other) const;

    uint32_t m_start_row = 0;
    uint32_t m_start_col = 0;
    uint32_t m_end_row = 0;
    uint32_t m_end_col = 0;
    std::string m_name;

    PGMIO_PERSISTENT_RECORD();
};

// A rectangle of CRAM bits (bounds inclusive) with the indices of the other
// rectangles of its block definition that are marked together with it.
class PGMIO_SENSITIVITY_RECT {
public:
    PGMIO_SENSITIVITY_RECT() = default;
    PGMIO_SENSITIVITY_RECT(int32_t start_row, int32_t start_col, int32_t end_row, int32_t end_col)
        : m_start_row(start_row), m_start_col(start_col), m_end_row(end_row), m_end_col(end_col)
    {}
    // The rectangle moved by the block origin, without links.
    PGMIO_SENSITIVITY_RECT(const PGMIO_SENSITIVITY_RECT& rect, const PGMIO_SENSITIVITY_BLOCK& block);
    PGMIO_SENSITIVITY_RECT(const PGMIO_SENSITIVITY_RECT&) = default;
    PGMIO_SENSITIVITY_RECT& operator=(const PGMIO_SENSITIVITY_RECT&) = default;

    int32_t get_start_row() const { return m_start_row; }
    int32_t get_start_col() const { return m_start_col; }
    int32_t get_end_row() const { return m_end_row; }
    int32_t get_end_col() const { return m_end_col; }
    std::vector<uint32_t>& get_links() { return m_links; }
    const std::vector<uint32_t>& get_links() const { return m_links; }
    void add_link(uint32_t index) { m_links.push_back(index); }

    // The four bounds are equal (links are not compared).
    bool operator==(const PGMIO_SENSITIVITY_RECT& other) const;
    // "Less than" by start row, then end row (sort_by_col: by columns).
    bool sort_by_row(const PGMIO_SENSITIVITY_RECT& other) const;
    bool sort_by_col(const PGMIO_SENSITIVITY_RECT& other) const;
    // False for equal bounds; else true when a start or end row lies in the
    // other's rows and a start or end column in the other's columns.
    bool overlap(const PGMIO_SENSITIVITY_RECT& other) const;

    int32_t m_start_row = 0;
    int32_t m_start_col = 0;
    int32_t m_end_row = 0;
    int32_t m_end_col = 0;
    std::vector<uint32_t> m_links;

    PGMIO_PERSISTENT_RECORD();
};

// A named template of rectangles relative to a block origin.
class PGMIO_SENSITIVITY_BLOCK_DEFINITION {
public:
    PGMIO_SENSITIVITY_BLOCK_DEFINITION() = default;
    PGMIO_SENSITIVITY_BLOCK_DEFINITION(std::string name, uint32_t size_row, uint32_t size_col)
        : m_size_row(size_row), m_size_col(size_col), m_name(std::move(name))
    {}

    const std::string& get_name() const { return m_name; }
    const std::vector<PGMIO_SENSITIVITY_RECT>& get_rects() const { return m_rects; }
    // Rectangle i (standard out-of-range failure beyond the list).
    const PGMIO_SENSITIVITY_RECT& get_rect(uint32_t index) const { return m_rects.at(index); }
    // The index of the first rectangle with the same bounds, else the index
    // of an appended copy (links included).
    uint32_t add_rect(const PGMIO_SENSITIVITY_RECT& rect);

    uint32_t m_size_row = 0;
    uint32_t m_size_col = 0;
    std::string m_name;
    std::vector<PGMIO_SENSITIVITY_RECT> m_rects;

    PGMIO_PERSISTENT_RECORD();
};

// The CRAM geometry and the rectangles of one device.
class PGMIO_SENSITIVITY_SCHEME {
public:
    using RECT_LISTS = std::vector<std::vector<const PGMIO_SENSITIVITY_RECT*>>;

    PGMIO_SENSITIVITY_SCHEME() = default;
    // Copies carry the geometry and rectangles; the maps built on first use
    // are built again.
    PGMIO_SENSITIVITY_SCHEME(const PGMIO_SENSITIVITY_SCHEME& other);
    PGMIO_SENSITIVITY_SCHEME& operator=(const PGMIO_SENSITIVITY_SCHEME& other);
    ~PGMIO_SENSITIVITY_SCHEME();

    uint32_t get_rows() const { return m_rows; }
    uint32_t get_cols() const { return m_cols; }
    // One flag per column, built by create_skip_columns_map (empty before).
    const std::vector<bool>& get_skip_columns_map() const { return m_skip_columns_map; }
    // Bytes of a CRAM bitmap: (rows x cols + 7) / 8.
    std::size_t get_bitmap_bytes() const;

    // Sets bit (row, col) of a CRAM bitmap of this geometry.
    void set_bit(uint8_t* buffer, uint32_t row, uint32_t col) const;
    // Sets every bit of the rectangle.
    void set_coverage_rect(uint8_t* buffer, const PGMIO_SENSITIVITY_RECT& rect) const;
    // Marks the skip columns once; returns the number of columns marked
    // (once per skip rectangle).
    uint32_t create_skip_columns_map();
    // The rectangles of every block moved to its origin, built once.
    void create_translated_rects();
    const std::vector<PGMIO_SENSITIVITY_RECT>& get_translated_rects() const { return m_translated_rects; }
    const PGMIO_SENSITIVITY_BLOCK_DEFINITION* get_block_definition(const std::string& name) const;
    // One list per column (row), always-rectangles first, then the
    // translated ones; lists is resized to the column (row) count.
    void build_column_rects_list(RECT_LISTS& lists);
    void build_row_rects_list(RECT_LISTS& lists);
    // Writes the coverage image "asd_coverage_<pcf>.img" of the device.
    bool create_coverage_data(const DIZ_IVOICE* device);
    // Expands the design's region masks along the rectangles into the map
    // data's sensitivity bitmaps and tags; false when the design has no
    // sensitive region or too many tags.
    bool expand_set_array(PGMIO_SENSITIVITY_MAP_DATA* data, const std::vector<uint32_t>& frames);

    uint32_t m_rows = 0;
    uint32_t m_cols = 0;
    std::vector<PGMIO_SENSITIVITY_RECT> m_never_rects;
    std::vector<PGMIO_SENSITIVITY_RECT> m_always_rects;
    std::vector<PGMIO_SENSITIVITY_RECT> m_skip_columns;
    std::vector<PGMIO_SENSITIVITY_BLOCK_DEFINITION> m_block_definitions;
    std::vector<PGMIO_SENSITIVITY_BLOCK> m_blocks;

    PGMIO_PERSISTENT_RECORD();

private:
    std::vector<PGMIO_SENSITIVITY_RECT> m_translated_rects;
    std::vector<bool> m_skip_columns_map;
    uint32_t m_skip_columns_count = 0;
};

// The sensitivity definition of a device: created as one of its two
// subclasses, by the database when read or by build mode from a scheme.
class PGMIO_SENSITIVITY_DEFINITION : public PDB_VIRTUAL_OBJECT {
public:
    static constexpr uint32_t NONE = 0xFFFFFFFFu;

    // Takes ownership of the scheme (internal error when null).
    explicit PGMIO_SENSITIVITY_DEFINITION(PGMIO_SENSITIVITY_SCHEME* scheme);
    PGMIO_SENSITIVITY_DEFINITION(const PGMIO_SENSITIVITY_DEFINITION&) = delete;
    PGMIO_SENSITIVITY_DEFINITION& operator=(const PGMIO_SENSITIVITY_DEFINITION&) = delete;
    ~PGMIO_SENSITIVITY_DEFINITION() override;

    void serialize(PDB_SEGMENT& seg) override;
    const PDB_STATIC_THUNK_INFO* pdb_thunk_info() const override { return &s_thunk; }
    void* pdb_this_ptr() override { return this; }
    static const PDB_STATIC_THUNK_INFO* pdb_thunk() { return &s_thunk; }
    static PDB_STATIC_THUNK_INFO s_thunk;

    // The ASD data writer of this kind of definition (caller owns it).
    virtual PGMIO_SENSITIVITY_SCRIBE* create_sensitivity_scribe(PGMIO_SENSITIVITY_MAP_DATA* data,
                                                                uint32_t checksum) = 0;

    PGMIO_SENSITIVITY_SCHEME* get_sensitivity_scheme() const { return m_sensitivity_scheme; }
    uint32_t get_badd_width() const;
    uint32_t get_bdata_width() const;
    // The frame-info slot of a skipped frame address (8-bit control block
    // devices), else NONE.
    uint32_t get_frame_for_skipped_badd(uint32_t badd) const;
    const DIZ_IVOICE* get_device() const { return m_device; }
    void set_device(const DIZ_IVOICE* device) { m_device = device; }
    // Checks that a definition read from an archive is usable: every table
    // has the size its counts give and every index stays inside its table.
    // False with a reason.
    bool validate(std::string& reason) const;

    // Makes the ASD data of the design into the map data's output buffer.
    bool create_asd_data(PGMIO_SENSITIVITY_MAP_DATA* data, uint32_t checksum);
    // The same with the checksum of the image's CRAM bits.
    bool create_asd_data(PGMIO_SENSITIVITY_MAP_DATA* data, const PGMIO_BITFIELD* image);
    // Picks the writer of the device family and writes the ASD data.
    bool compress_asd_data(PGMIO_SENSITIVITY_MAP_DATA* data, uint32_t checksum);

    PGMIO_SENSITIVITY_SCHEME* m_sensitivity_scheme = nullptr;  // owned, never null once constructed
    bool m_horisontal_frames = false;
    uint32_t m_frames = 0;
    uint32_t m_frame_bits = 0;
    std::vector<uint32_t> m_bdata_to_boffset;
    std::vector<uint32_t> m_badd_to_asd_frame;
    std::vector<int32_t> m_badd_to_offset_map;
    std::vector<int32_t> m_badd_to_data_offset;
    std::vector<std::vector<uint32_t>> m_offset_map;
    std::vector<uint32_t> m_offset_map_entries;
    uint32_t m_sensitivity_data_bytes = 0;
    uint32_t m_sensitivity_data_bits = 0;
    uint32_t m_total_asd_data_size = 0;
    uint32_t m_header_bits = 0;
    uint32_t m_frame_info_bits = 0;
    uint32_t m_offset_map_bits = 0;
    uint32_t m_num_skip_frames = 0;

protected:
    // The database's constructor: an empty definition filled by the read.
    PGMIO_SENSITIVITY_DEFINITION() = default;
    // Visits the persistent fields (reading and writing alike).
    void visit(PDB_SEGMENT& seg);
    // Build mode: offset maps and data blocks of every ASD frame.
    void create_offset_maps(bool record_device);

private:
    const DIZ_IVOICE* m_device = nullptr;
};

// The definition of a device described by its programming records.
class PGMIO_SENSITIVITY_DEFINITION_PCF : public PGMIO_SENSITIVITY_DEFINITION {
public:
    PGMIO_SENSITIVITY_DEFINITION_PCF() = default;
    explicit PGMIO_SENSITIVITY_DEFINITION_PCF(PGMIO_SENSITIVITY_SCHEME* scheme)
        : PGMIO_SENSITIVITY_DEFINITION(scheme)
    {}

    void serialize(PDB_SEGMENT& seg) override;
    const PDB_STATIC_THUNK_INFO* pdb_thunk_info() const override { return &s_thunk; }
    void* pdb_this_ptr() override { return this; }
    static const PDB_STATIC_THUNK_INFO* pdb_thunk() { return &s_thunk; }
    static PDB_STATIC_THUNK_INFO s_thunk;

    // The device's stored definition (caller owns it), or null when the
    // device (may be null) has none or it cannot be used.
    static PGMIO_SENSITIVITY_DEFINITION* load_definition(const DIZ_IVOICE* device);
    // Build mode: fills the definition from the device's records.
    void create_sensitivity_definition(const std::vector<PGMIO_PCF_FILE_INFO*>& records, int family);
    PGMIO_SENSITIVITY_SCRIBE* create_sensitivity_scribe(PGMIO_SENSITIVITY_MAP_DATA* data, uint32_t checksum) override;

protected:
    uint32_t create_asd_frames_reorder(const std::vector<PGMIO_PCF_FILE_INFO*>& records);
    void create_offset_map_reorder(const std::vector<PGMIO_PCF_FILE_INFO*>& records);
};

// The definition of a device described by control-file data.
class PGMIO_SENSITIVITY_DEFINITION_NPCF : public PGMIO_SENSITIVITY_DEFINITION {
public:
    PGMIO_SENSITIVITY_DEFINITION_NPCF() = default;
    explicit PGMIO_SENSITIVITY_DEFINITION_NPCF(PGMIO_SENSITIVITY_SCHEME* scheme)
        : PGMIO_SENSITIVITY_DEFINITION(scheme)
    {}

    void serialize(PDB_SEGMENT& seg) override;
    const PDB_STATIC_THUNK_INFO* pdb_thunk_info() const override { return &s_thunk; }
    void* pdb_this_ptr() override { return this; }
    static const PDB_STATIC_THUNK_INFO* pdb_thunk() { return &s_thunk; }
    static PDB_STATIC_THUNK_INFO s_thunk;

    static PGMIO_SENSITIVITY_DEFINITION* load_definition(const DIZ_IVOICE* device);
    // Build mode: fills the definition from the device's control data.
    void create_sensitivity_definition(const NPCF_DEVICE_INFO& info, int family);
    uint32_t get_start_bdata(const PGMIO_SENSITIVITY_RECT& rect) const;
    uint32_t get_end_bdata(const PGMIO_SENSITIVITY_RECT& rect) const;
    PGMIO_SENSITIVITY_SCRIBE* create_sensitivity_scribe(PGMIO_SENSITIVITY_MAP_DATA* data, uint32_t checksum) override;

protected:
    uint32_t create_asd_frames_reorder(const NPCF_DEVICE_INFO& info);
    void create_offset_map_reorder(const NPCF_DEVICE_INFO& info);
};

// A design's region masks for one device and the sensitivity bitmaps, tags
// and ASD data made from them.
class PGMIO_SENSITIVITY_MAP_DATA {
public:
    PGMIO_SENSITIVITY_MAP_DATA() = default;
    PGMIO_SENSITIVITY_MAP_DATA(const PGMIO_SENSITIVITY_MAP_DATA&) = delete;
    PGMIO_SENSITIVITY_MAP_DATA& operator=(const PGMIO_SENSITIVITY_MAP_DATA&) = delete;
    virtual ~PGMIO_SENSITIVITY_MAP_DATA();

    // A copy of design region i's mask bytes.
    virtual std::vector<uint8_t> copy_region_mask(uint32_t i) const = 0;
    // The tag of the region combination at data index a of frame b.
    virtual uint32_t get_bit_tag(uint32_t a, uint32_t b) const = 0;
    virtual void set_dimensions(uint32_t rows, uint32_t cols, bool horizontal) = 0;
    virtual bool rect_has_region_bit(uint32_t i, const PGMIO_SENSITIVITY_RECT& rect) const = 0;
    virtual void mark_rect(uint32_t i, const PGMIO_SENSITIVITY_RECT& rect, const std::vector<uint32_t>& frames,
                           bool record) = 0;
    virtual uint32_t get_num_regions() const = 0;
    // Region i's mask bytes (null when absent) and their count.
    virtual const uint8_t* get_region_mask(uint32_t i) const = 0;
    virtual std::size_t get_region_mask_bytes(uint32_t i) const = 0;
    virtual int32_t get_region_id(uint32_t i) const = 0;

    // Sets up one bitmap per region with a non-zero id; returns their count
    // (0 after the region-limit error).
    uint32_t init_regions(uint32_t frame_count);
    void add_region_tag(uint32_t regions);
    bool finalize_region_tags();
    // The region-id mask (bit id - 1 per region) that carries the tag.
    uint16_t get_tag_region_mask(uint32_t tag) const;
    void report_sensitivity(uint64_t total_bits) const;
    bool dump_sensitivity_images(const DIZ_IVOICE* device, bool only_named) const;
    void write_check_points(bool horizontal) const;

    uint32_t get_bit_tag_size() const { return m_bit_tag_size; }
    uint32_t get_expand_regions() const { return m_expand_regions; }
    uint32_t get_rows() const { return m_rows; }
    uint32_t get_cols() const { return m_cols; }
    // Sensitive region i's bitmap and marked-bit count.
    const std::vector<uint8_t>& get_sensitivity_bitmap(uint32_t i) const { return m_regions.at(i).bitmap; }
    uint64_t get_sensitivity_count(uint32_t i) const { return m_regions.at(i).count; }
    bool is_frame_used(uint32_t frame) const { return frame < m_used_frames.size() && m_used_frames[frame]; }
    void set_frame_used(uint32_t frame) { m_used_frames.at(frame) = true; }

    // The ASD data, filled by the writer: the buffer and the length that
    // counts (after compression the bytes beyond it are not part of it).
    std::vector<uint8_t> m_output;
    uint32_t m_output_length = 0;

protected:
    struct SENSITIVE_REGION {
        std::vector<uint8_t> bitmap;
        uint64_t count = 0;
        uint32_t design_region = 0;
    };
    // The combination of sensitive regions that have bit `bit` set.
    uint32_t combination_at(uint64_t bit) const;
    // Whether design region r's mask has bit `bit` set (false beyond it).
    bool region_bit(uint32_t r, uint64_t bit) const;
    // Sets the bit in sensitive region i's bitmap once; true when it was new.
    bool mark_bit(uint32_t i, uint64_t bit);
    void check_regions() const;

    std::vector<uint32_t> m_tags;
    uint32_t m_next_tag = 1;
    uint32_t m_bit_tag_size = 1;
    uint32_t m_rows = 0;
    uint32_t m_cols = 0;
    uint32_t m_expand_regions = 0;
    std::vector<SENSITIVE_REGION> m_regions;
    std::vector<bool> m_used_frames;
};

// Map data of a record-described device: owns its ASD masks.
class PGMIO_SENSITIVITY_MAP_DATA_PCF : public PGMIO_SENSITIVITY_MAP_DATA {
public:
    // One mask over a copy of the bytes, region id 1.
    explicit PGMIO_SENSITIVITY_MAP_DATA_PCF(const std::vector<uint8_t>& bytes);
    // Takes ownership of the masks (null: no region).
    explicit PGMIO_SENSITIVITY_MAP_DATA_PCF(PGMIO_ASD_DATA* data);
    ~PGMIO_SENSITIVITY_MAP_DATA_PCF() override;

    std::vector<uint8_t> copy_region_mask(uint32_t i) const override;
    uint32_t get_bit_tag(uint32_t a, uint32_t b) const override;
    void set_dimensions(uint32_t rows, uint32_t cols, bool horizontal) override;
    bool rect_has_region_bit(uint32_t i, const PGMIO_SENSITIVITY_RECT& rect) const override;
    void mark_rect(uint32_t i, const PGMIO_SENSITIVITY_RECT& rect, const std::vector<uint32_t>& frames,
                   bool record) override;
    uint32_t get_num_regions() const override;
    const uint8_t* get_region_mask(uint32_t i) const override;
    std::size_t get_region_mask_bytes(uint32_t i) const override;
    int32_t get_region_id(uint32_t i) const override;

private:
    std::unique_ptr<PGMIO_ASD_DATA> m_asd;
};

// Map data of a control-file-described device over the tagged programming
// file's sensitivity data (kept by the caller); frames are rows.
class PGMIO_SENSITIVITY_MAP_DATA_NPCF : public PGMIO_SENSITIVITY_MAP_DATA {
public:
    explicit PGMIO_SENSITIVITY_MAP_DATA_NPCF(PGMIO_IPOF2_SENSITIVITY_DATA* data) : m_data(data) {}

    std::vector<uint8_t> copy_region_mask(uint32_t i) const override;
    uint32_t get_bit_tag(uint32_t a, uint32_t b) const override;
    void set_dimensions(uint32_t rows, uint32_t cols, bool horizontal) override;
    bool rect_has_region_bit(uint32_t i, const PGMIO_SENSITIVITY_RECT& rect) const override;
    void mark_rect(uint32_t i, const PGMIO_SENSITIVITY_RECT& rect, const std::vector<uint32_t>& frames,
                   bool record) override;
    uint32_t get_num_regions() const override;
    const uint8_t* get_region_mask(uint32_t i) const override;
    std::size_t get_region_mask_bytes(uint32_t i) const override;
    int32_t get_region_id(uint32_t i) const override;

private:
    void check_horizontal() const;

    PGMIO_IPOF2_SENSITIVITY_DATA* m_data;
    bool m_horizontal = true;
};

// Map data over a tagged programming file's sensitivity data (caller owns).
PGMIO_SENSITIVITY_MAP_DATA_NPCF* pgmio_sensitivity_map_data_npcf_create(PGMIO_IPOF2_SENSITIVITY_DATA* data);
// The design checksum of the ASD data: the reflected CRC-32 0xC8DF352F over
// n_bits bits, initial value 0, not complemented.
uint32_t pgmio_sensitivity_crc32(const uint8_t* data, uint64_t n_bits);
// Writes ASD data as a HEX file with the extension ".smh" (nothing for null
// data); the HEX writer's result.
bool pgmio_write_smh_hex_file(const FIO_PATH& path, const uint8_t* data, uint32_t length);

// The sensitivity map of a chain element: the device it was made for, the
// device's definition (null when none was loaded) and the design's map data.
// Copies share the data and the definition.
class PGMIO_SENSITIVITY_MAP {
public:
    // No region, no device, no definition.
    PGMIO_SENSITIVITY_MAP();
    // Record map data over the bytes (one region, id 1); no device.
    explicit PGMIO_SENSITIVITY_MAP(const std::vector<uint8_t>& bytes);
    // The same, for the named device with its definition.
    PGMIO_SENSITIVITY_MAP(const std::vector<uint8_t>& bytes, const std::string& device_name);
    // Record map data over the masks (ownership taken); no map data for null.
    explicit PGMIO_SENSITIVITY_MAP(PGMIO_ASD_DATA* data);
    PGMIO_SENSITIVITY_MAP(const PGMIO_SENSITIVITY_MAP&) = default;
    PGMIO_SENSITIVITY_MAP& operator=(const PGMIO_SENSITIVITY_MAP&) = default;
    ~PGMIO_SENSITIVITY_MAP();

    PGMIO_SENSITIVITY_MAP_DATA* get_data() const { return m_data.get(); }
    PGMIO_SENSITIVITY_DEFINITION* get_definition() const { return m_definition.get(); }
    const DIZ_IVOICE* get_device() const { return m_device; }
    const std::string& get_device_name() const { return m_device_name; }
    // Looks the device up again and loads its definition (none for a name
    // the device list does not know).
    void set_device_name(const std::string& name);

private:
    std::string m_device_name;
    const DIZ_IVOICE* m_device = nullptr;
    std::shared_ptr<PGMIO_SENSITIVITY_DEFINITION> m_definition;
    std::shared_ptr<PGMIO_SENSITIVITY_MAP_DATA> m_data;
};

class FBGEN_IGEN;

// One programmer-bit override: a generator block, a group and an option
// with the value bits forced into them.
struct PGMIO_FBGEN_BIT_ACCESS_ENTRY {
    std::string block_name;
    std::string group_name;
    std::string option_name;
    std::vector<uint8_t> value;  // (n_bits + 7) / 8 bytes, least significant bit first
    uint32_t n_bits = 0;
};

// The programmer-bit overrides of one chain element, in the order they were
// added; owned by the element.
class PGMIO_FBGEN_BIT_ACCESS {
public:
    PGMIO_FBGEN_BIT_ACCESS();
    PGMIO_FBGEN_BIT_ACCESS(const PGMIO_FBGEN_BIT_ACCESS&) = delete;
    PGMIO_FBGEN_BIT_ACCESS& operator=(const PGMIO_FBGEN_BIT_ACCESS&) = delete;
    ~PGMIO_FBGEN_BIT_ACCESS();  // deletes the generator and the entries

    // The bit-access generator (a second generator of the generator flow,
    // holding the design's option bits with the overrides); null before.
    FBGEN_IGEN* get_generator() const { return m_generator.get(); }
    void set_generator(FBGEN_IGEN* generator);

    std::vector<std::unique_ptr<PGMIO_FBGEN_BIT_ACCESS_ENTRY>>& get_entries() { return m_entries; }
    const std::vector<std::unique_ptr<PGMIO_FBGEN_BIT_ACCESS_ENTRY>>& get_entries() const { return m_entries; }
    void add_entry(std::unique_ptr<PGMIO_FBGEN_BIT_ACCESS_ENTRY> entry)
    {
        if (entry) m_entries.push_back(std::move(entry));
    }

private:
    std::unique_ptr<FBGEN_IGEN> m_generator;
    std::vector<std::unique_ptr<PGMIO_FBGEN_BIT_ACCESS_ENTRY>> m_entries;
};

// Writers of a design's secondary files (static functions only).
class PGMIO_ASSEMBLER_SCRIBE {
public:
    PGMIO_ASSEMBLER_SCRIBE() {}
    PGMIO_ASSEMBLER_SCRIBE& operator=(const PGMIO_ASSEMBLER_SCRIBE&) { return *this; }
    PGMIO_ASSEMBLER_SCRIBE& operator=(PGMIO_ASSEMBLER_SCRIBE&&) { return *this; }

    // Writes nothing.
    static void write_all_secondary_files(const FIO_PATH& /*output*/, const std::string& /*device_name*/,
                                          const PGMIO_FILE_OPTIONS* /*options*/, const PGMIO_SENSITIVITY_MAP* /*map*/,
                                          const PGMIO_PR_DATA* /*pr_data*/,
                                          const PGMIO_PRESERVATION_DATA* /*preservation*/,
                                          const std::vector<std::string>& /*texts*/)
    {}

    // The design-flow entry: reads the design's SRAM object file and writes
    // every file the options request beside it (output base path: the path
    // less its extension).
    static void write_all_files(const FIO_PATH& sof_path, const std::string& device_name,
                                PGMIO_FILE_OPTIONS* options, std::vector<std::string>* receipt);
    // Writes every file the options request for the image (may be null: only
    // the option adjustments). The options are changed as the writing
    // decides; the map, PR data and preservation data are optional.
    static void write_all_files(const FIO_PATH& output_base, PGMIO_BITFIELD* image, const std::string& device_name,
                                PGMIO_FILE_OPTIONS* options, PGMIO_SENSITIVITY_MAP* map, const PGMIO_PR_DATA* pr_data,
                                const PGMIO_PRESERVATION_DATA* preservation, std::vector<std::string>* receipt);
    // The LSB-first CRC-32 (polynomial 0xC8DF352F reflected, initial value
    // 0x80000000) of a whole file: the identity of a static PR region.
    static uint32_t calculate_crc32_for_a_given_file(const FIO_PATH& path);
    // Drops requested configuration-device outputs (POF, RBF, DAT, HEX, TTF)
    // that the device does not support, with a warning each; true when any
    // configuration-device output remains.
    static bool continue_for_create_bitstream(const PGMIO_BITFIELD* image, PGMIO_FILE_OPTIONS* options,
                                              const PGMIO_SUPPORTED_FILE* supported);

    // Reads any programming file without referrer, messages on; on success
    // the image gets the MEAB column reversal of its device. The outputs
    // that are given receive what the read created (the caller deletes it).
    static bool read_pof(const FIO_PATH& path, PGMIO_BITFIELD** image, PGMIO_SENSITIVITY_MAP** sensitivity_map,
                         PGMIO_PR_MASK** pr_mask, PGMIO_REGION_MASK** region_mask, std::string* device_name);
    // Writes the secondary files of a partial-reconfiguration mask settings
    // file through a one-page conversion job.
    static void write_pmsf_secondary_file(const FIO_PATH& pmsf_path, const std::string& output_path,
                                          const PGMIO_FILE_OPTIONS& options, bool first_switch, bool second_switch);
};

// Fault-injection file writer (static functions only).
class PGMIO_FIF_INTERFACE {
public:
    PGMIO_FIF_INTERFACE() {}
    PGMIO_FIF_INTERFACE& operator=(const PGMIO_FIF_INTERFACE&) { return *this; }
    PGMIO_FIF_INTERFACE& operator=(PGMIO_FIF_INTERFACE&&) { return *this; }

    // Writes the fault-injection file of the job's single device beside
    // path (extension "fif" unless it holds "fif") from its bitstream list
    // (the vectors stay the caller's) and the CRC-32 of its raw binary file.
    // False after a posted message when the file cannot be made.
    static bool pgmio_fif_write(FIO_PATH& path, std::deque<PGMIO_BIT_VECTOR*> list, PGMIO_CCF* ccf, uint32_t rbf_crc);
};

// Test-engineering image writer (static functions only): a CRAM bitmap,
// and optionally IOCSR bits, as a binary ".img" file laid out by the
// device's first programming record (spare rows inserted).
class PGMIO_TE_IMG {
public:
    PGMIO_TE_IMG() {}
    PGMIO_TE_IMG& operator=(const PGMIO_TE_IMG&) { return *this; }
    PGMIO_TE_IMG& operator=(PGMIO_TE_IMG&&) { return *this; }

    // cram holds bit (row, frame) as bit row x frames + frame; iocsr may be
    // null (zero words). False when the file cannot be written.
    static bool write(const uint8_t* cram, const uint8_t* iocsr, const DIZ_IVOICE* device, const std::string& name);
    // The image's main array as CRAM and its CFF array as IOCSR.
    static bool write(const PGMIO_BITFIELD* image, const DIZ_IVOICE* device, const std::string& name);
};
