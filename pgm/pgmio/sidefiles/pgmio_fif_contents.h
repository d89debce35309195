// Fault-injection files: the contents model of one device (sections, PR
// instruction formats and bitstreams, CRAM frame records, types and masks,
// EDCRC bit maps, the 14 nm mask maps), the family classes that fill it, and
// the section builder that turns it into the file's bytes.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core_fileio.h"
#include "pgmio_f2p_export.h"
#include "prog_assistant.h"

class DIZ_IVOICE;
class PGMIO_BITFIELD;
class PGMIO_CCF;
class PGMIO_PR_BITS;

// Section ids of the file; FIF_SECTION_END stands for the closing byte.
enum FIF_SECTION : uint32_t {
    FIF_SECTION_RELEASE = 0,
    FIF_SECTION_HEADER = 1,
    FIF_SECTION_DEVICE = 2,
    FIF_SECTION_PR_INST_FORMAT = 3,
    FIF_SECTION_PR_INST_BITSTREAM = 4,
    FIF_SECTION_PR_INST_BITSTREAM_MAP = 5,
    FIF_SECTION_CRAM_FRAME_GENERAL_INFO = 6,
    FIF_SECTION_CRAM_FRAME_INDEX_MAP = 7,
    FIF_SECTION_CRAM_FRAME_BODY = 8,
    FIF_SECTION_CRAM_FRAME_MASK = 9,
    FIF_SECTION_CRAM_FRAME_MASK_MAP = 10,
    FIF_SECTION_SECTOR_MASK_MAP = 11,
    FIF_SECTION_FRAME_MASK_MAP = 12,
    FIF_SECTION_BIT_MASK_MAP = 13,
    FIF_SECTION_LAST = 14,
    FIF_SECTION_END = 255,
};

// PR instruction names (record name ids) and component ids of the file.
enum FIF_PR_INST : int32_t {
    FIF_PR_INST_HEADER_DATA = 0,
    FIF_PR_INST_HEADER_MODE_SCRUB_DATA = 1,
    FIF_PR_INST_HEADER_MODE_PR_SETUP = 2,
    FIF_PR_INST_HEADER_MODE_PR_DATA = 3,
    FIF_PR_INST_HEADER_BOTTOM_DATA = 4,
    FIF_PR_INST_TAIL_DATA = 5,
    FIF_PR_INST_SKIP_RIGHT = 6,
    FIF_PR_INST_LOAD_FIRST_FRAME = 7,
    FIF_PR_INST_DATA = 8,
    FIF_PR_INST_FIRST_DATA = 9,
    FIF_PR_INST_LAST_DATA = 10,
    FIF_PR_INST_REGULAR_DATA = 11,
    FIF_PR_INST_TEST = 12,
};

enum FIF_COMPONENT : uint32_t {
    FIF_COMPONENT_OPCODE = 0,
    FIF_COMPONENT_FILLER_0 = 1,
    FIF_COMPONENT_FILLER_1 = 2,
    FIF_COMPONENT_CRC_16 = 3,
    FIF_COMPONENT_FRAME_COUNT = 4,
    FIF_COMPONENT_DATA = 5,
    FIF_COMPONENT_DATA_LEN_OF_NEXT_FRAME = 6,
    FIF_COMPONENT_PR_OPERATION = 7,
    FIF_COMPONENT_FIRST_SEGMENT_LEN = 8,
    FIF_COMPONENT_REGULAR_SEGMENT_LEN = 9,
    FIF_COMPONENT_K4_INDICATOR = 10,
    FIF_COMPONENT_END = 255,
};

// The name tables of the values in the file (each ends with "").
struct PGMIO_FIF_FIELD_NAMES {
    static const char* const SECTIONS[];
    static const char* const PR_INSTS[];
    static const char* const COMPONENTS[];
    static const char* const FRAME_TYPES[];
    static const char* const INFO_FIELDS[];
};

struct FIF_CRAM_FRAME {
    uint32_t index = 0;
    uint32_t address = 0;
    uint32_t bs_id = 0;
    int32_t mask_id = 0;  // -1: no mask
    uint8_t trait = 0;
    int32_t type = 0;  // 0 NORMAL, 1 K4_FRAME
};

struct FIF_CRAM_FRAME_TYPE_INFO {
    uint32_t frame_type = 0;
    uint32_t size = 0;
    uint32_t segment_count = 1;
    uint32_t first_segment_size = 0;
    uint32_t regular_segment_size = 0;
};

struct FIF_PR_INST_COMPONENT {
    uint32_t id = FIF_COMPONENT_END;
    uint16_t width = 0;
};

struct FIF_PR_INST_FORMAT {
    int32_t name = 255;
    uint8_t trait = 0;  // bit 0: refers to a PR-instruction bitstream
    uint32_t opcode = 0;
    int32_t bitstream_id = 0;
    std::vector<FIF_PR_INST_COMPONENT> components;
};

using PGMIO_FIF_BV_MAP = std::map<int32_t, std::unique_ptr<PGMIO_BIT_VECTOR>>;

// The contents of one fault-injection file.
class PGMIO_FIF_CONTENTS {
public:
    // Contents of the test device (no device, no FID data): the family
    // classes' test contents fill it. total_frame_count frame records.
    PGMIO_FIF_CONTENTS(const FIO_PATH& path, const PGMIO_BV_LIST& list, uint32_t rbf_crc, int32_t generation,
                       uint32_t total_frame_count);
    // Contents of the job's single device: checks the job and the device,
    // opens the device's fault-injection data and, for the frame-based
    // families, makes the frame records.
    PGMIO_FIF_CONTENTS(const FIO_PATH& path, const PGMIO_BV_LIST& list, PGMIO_CCF* ccf, uint32_t rbf_crc,
                       int32_t generation);
    virtual ~PGMIO_FIF_CONTENTS();
    PGMIO_FIF_CONTENTS(const PGMIO_FIF_CONTENTS&) = delete;
    PGMIO_FIF_CONTENTS& operator=(const PGMIO_FIF_CONTENTS&) = delete;

    virtual bool build() { return false; }
    virtual bool build_test_contents() { return false; }

    // The key of the first stored mask (ascending keys) equal in size and
    // bytes to bv; -1 when there is none.
    int32_t lookup_cram_frame_mask(const PGMIO_BIT_VECTOR* bv) const;
    // The debug dump (ini switch pgmio_fif_dump) beside the output path.
    void dump() const;

    // Whether the device has fault-injection data: the support flag of its
    // information record, a PCF name and its FID file.
    static bool is_device_support_fid_ddb(const DIZ_IVOICE* device);

    FIO_PATH m_path;
    PGMIO_BV_LIST m_bv_list;                     // the caller's vectors (not owned)
    const PGMIO_BITFIELD* m_bitfield = nullptr;  // not owned
    const DIZ_IVOICE* m_device = nullptr;        // not owned; null: the test device
    std::unique_ptr<FIDQ_ASSISTANT> m_fidq_assistant;
    std::unique_ptr<PGMIO_PR_BITS> m_pr_generator;  // null: the test device or 14 nm
    int32_t m_generation = 1;
    uint32_t m_rbf_crc = 0;
    uint32_t m_family_code = 0;
    uint32_t m_total_frame_count = 0;
    std::vector<uint32_t> m_sections;
    std::vector<FIF_PR_INST_FORMAT> m_pr_inst_formats;
    std::vector<FIF_CRAM_FRAME> m_cram_frames;
    PGMIO_FIF_BV_MAP m_cram_frame_masks;
    std::vector<uint32_t> m_frame_info_fields;
    std::map<uint32_t, FIF_CRAM_FRAME_TYPE_INFO> m_cram_frame_types;
    PGMIO_FIF_BV_MAP m_pr_inst_bitstreams;
    std::vector<uint32_t> m_edcrc_to_bs;
    std::vector<uint32_t> m_edcrc_to_img;
    PGMIO_FIF_BV_MAP m_sector_mask_maps;
    PGMIO_FIF_BV_MAP m_frame_mask_maps;
    PGMIO_FIF_BV_MAP m_bit_mask_maps;

protected:
    // One PR instruction record (static: its bitstream is stored too).
    bool add_pr_inst(int32_t name, bool is_static, uint32_t opcode);
    // The bitstream of a static instruction (only the TEST pattern without
    // a PR generator).
    virtual std::unique_ptr<PGMIO_BIT_VECTOR> get_static_pr_inst_bitstream(int32_t name, uint32_t opcode);
    virtual std::vector<FIF_PR_INST_COMPONENT> get_pr_inst_components(int32_t name) const = 0;
    // The PR generator's bitstream of a static instruction (null: refused).
    virtual std::unique_ptr<PGMIO_BIT_VECTOR> get_generator_pr_inst_bitstream(int32_t) { return nullptr; }
    // The mask id of EDCRC frame e (-1: no sensitive bit); fill_maps fills
    // the EDCRC bit maps when they are empty.
    int32_t get_cram_frame_mask_id(uint32_t e, bool fill_maps, const char* source);
    const NPCF_FID_TYPE1& checked_type1(const char* source) const;
    // The bitstream frame that vector number f of the walk maps to: its
    // EDCRC frame, or false when the assistant cannot place it.
    bool edcrc_frame_of(uint32_t bs_frame, uint32_t& e, const char* source) const;
    // Shared part of the test contents: records, masks, types, bit maps.
    void fill_test_frames(const std::vector<FIF_CRAM_FRAME>& frames, const std::vector<uint32_t>& mask_bits,
                          const std::vector<std::pair<uint32_t, uint32_t>>& mask_ranges);
};

// The 28 nm family contents (user families 8, 9, 19, 61).
class PGMIO_FIF_CONTENTS_28NM : public PGMIO_FIF_CONTENTS {
public:
    using PGMIO_FIF_CONTENTS::PGMIO_FIF_CONTENTS;
    bool build() override;
    bool build_test_contents() override;
    bool build_cram_frames();
    void add_cram_frame_type(const FIF_CRAM_FRAME* record, uint32_t size);

protected:
    std::vector<FIF_PR_INST_COMPONENT> get_pr_inst_components(int32_t name) const override;
    std::unique_ptr<PGMIO_BIT_VECTOR> get_generator_pr_inst_bitstream(int32_t name) override;
};

// The 20 nm family contents (user families 15, 50).
class PGMIO_FIF_CONTENTS_20NM : public PGMIO_FIF_CONTENTS {
public:
    using PGMIO_FIF_CONTENTS::PGMIO_FIF_CONTENTS;
    bool build() override;
    bool build_test_contents() override;
    bool build_cram_frames();
    void add_cram_frame_type(const FIF_CRAM_FRAME* record, uint32_t size, uint32_t first_dwords,
                             uint32_t regular_dwords);
    void build_edcrc_bit_maps();

    // Bit position of bitstream bit b in a K4 frame whose segments (3, 2,
    // 1, 0; segment 0 of first_dwords words, the others of regular_dwords)
    // are doubled where their bit of mask is set.
    static uint32_t map_segment_bit(uint32_t mask, uint32_t first_dwords, uint32_t regular_dwords, uint32_t frame_size,
                                    uint32_t b);

protected:
    std::vector<FIF_PR_INST_COMPONENT> get_pr_inst_components(int32_t name) const override;
    std::unique_ptr<PGMIO_BIT_VECTOR> get_generator_pr_inst_bitstream(int32_t name) override;
};

// The 14 nm family contents (user family 48): no frames, but a sector
// table, a frame remap table and the distinct frame masks of the sectors.
class PGMIO_FIF_CONTENTS_14NM : public PGMIO_FIF_CONTENTS {
public:
    using PGMIO_FIF_CONTENTS::PGMIO_FIF_CONTENTS;
    bool build() override;

    bool build_frame_mask_map();
    bool build_bit_mask_map();
    bool build_sector_mask_map();
    uint32_t count_list_frames() const;
    uint32_t count_grid_frames() const;
    uint32_t count_unique_frames(uint32_t type_id) const;
    bool is_sensitive_bit(uint32_t sector_index, uint32_t frame, uint32_t bit) const;

protected:
    std::vector<FIF_PR_INST_COMPONENT> get_pr_inst_components(int32_t name) const override;

private:
    // One sector in the order of the mode: its key and type record.
    struct SECTOR {
        uint32_t key;
        uint32_t index;
        const NPCF_FID_TYPE2_DATA* record;
    };
    const NPCF_FID* checked_fid() const;
    std::vector<SECTOR> sectors(bool grid) const;
    // The frame masks of a sector: tested bit by bit (grid) or stored.
    std::vector<std::vector<uint8_t>> frames_of(const SECTOR& sector, bool grid) const;
    // Per frame, the number of its first equal frame; and the count.
    static std::vector<uint16_t> number_frames(const std::vector<std::vector<uint8_t>>& frames, uint32_t& unique);
    uint32_t unique_of(const SECTOR& sector, bool grid) const;

    std::map<uint32_t, uint32_t> m_sector_unique_frames;
    std::map<uint32_t, uint32_t> m_sector_frame_offsets;
    std::map<uint32_t, uint32_t> m_sector_bit_offsets;
};

// Builds the file's bit vectors from the contents and writes them.
class PGMIO_FIF_BITS {
public:
    explicit PGMIO_FIF_BITS(const PGMIO_FIF_CONTENTS* contents) : m_fif_contents(contents) {}
    bool build_sections();
    // Writes the output list to the contents' path (extension "fif" unless
    // it holds "fif"); true when every byte was written.
    bool write_file();
    void dump_bv_list() const;
    const std::deque<std::unique_ptr<PGMIO_BIT_VECTOR>>& get_out_list() const { return m_out_list; }

private:
    struct FIF_OFFSET_ENTRY {
        uint32_t offset;
        uint32_t byte_size;
    };
    PGMIO_BIT_VECTOR* append(uint32_t n_bits, PGMIO_BIT_VECTOR_TYPE type);
    void add_section_header(uint32_t section, uint32_t payload_bits);
    void add_text(uint32_t section, const std::string& text);
    void add_header(uint32_t section);
    void add_pr_inst_format(uint32_t section);
    void add_vector_map(uint32_t section, const PGMIO_FIF_BV_MAP& map, PGMIO_BIT_VECTOR_TYPE type,
                        std::vector<FIF_OFFSET_ENTRY>* offsets, bool rebase);
    void add_map_section(uint32_t section, uint32_t bits_per_entry, size_t entries);
    void add_cram_frame_general_info(uint32_t section);
    void add_cram_frame_index_map(uint32_t section);
    void add_cram_frame_body(uint32_t section);
    void fill_map_sections();

    const PGMIO_FIF_CONTENTS* m_fif_contents;
    std::deque<std::unique_ptr<PGMIO_BIT_VECTOR>> m_out_list;
    uint32_t m_byte_offset = 0;
    std::vector<FIF_OFFSET_ENTRY> m_pr_bitstream_offsets;
    std::vector<FIF_OFFSET_ENTRY> m_cram_frame_mask_offsets;
    std::map<uint32_t, PGMIO_BIT_VECTOR*> m_map_sections;
};

// Builds the sections of contents, writes the file, then the dumps.
bool pgmio_fif_write_contents(PGMIO_FIF_CONTENTS* contents);
