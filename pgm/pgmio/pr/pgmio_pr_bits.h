// The partial-reconfiguration bitstream generator of one device: its frame
// format and settings, the PR instruction program it builds (fixed groups,
// frame regions with address skips, single instructions), the bitstreams the
// fault-injection files take from it, and the program's bytes and text forms.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core_fileio.h"
#include "pgmio_f2p_export.h"
#include "pgmio_pr_inst.h"

class PGM_CHAIN_ELEMENT;
class PGMIO_CCF;
class PGMIO_ERAM_LOCATIONS;
class FBGEN_IGEN;
class FBGEN_IGEN_FACTORY;
class FBGEN_BLOCK;

// Kinds of a frame-data group.
enum PGMIO_PR_INST_KIND : int { INST_AND = 0, INST_AND_NOT = 1, INST_OR = 2, INST_SCRUB = 3 };
enum PGMIO_PR_SKIP_DIR : int { SKIP_DIR_LEFT = 0, SKIP_DIR_RIGHT = 1, SKIP_DIR_UP = 2, SKIP_DIR_DOWN = 3 };

// A list of frames (position i = frame i) that owns its vectors.
class PGMIO_PR_BV_LIST {
public:
    PGMIO_PR_BV_LIST() = default;
    PGMIO_PR_BV_LIST(PGMIO_PR_BV_LIST&&) = default;
    PGMIO_PR_BV_LIST& operator=(PGMIO_PR_BV_LIST&&) = default;
    PGMIO_PR_BV_LIST(const PGMIO_PR_BV_LIST&) = delete;
    PGMIO_PR_BV_LIST& operator=(const PGMIO_PR_BV_LIST&) = delete;
    std::deque<std::unique_ptr<PGMIO_BIT_VECTOR>> m_bv_list;
    void copy_to(PGMIO_PR_BV_LIST& dst) const;
    PGMIO_PR_BV_LIST& negate_to(PGMIO_PR_BV_LIST& dst) const;
    void bitwise_op(const PGMIO_PR_BV_LIST& rhs, int op);  // 0 AND, 1 OR
    void clear_and_delete() { m_bv_list.clear(); }
    PGMIO_BV_LIST view() const;
};

// Mask kinds of a PR element (mask_kind_name gives the kind's name).
enum PGMIO_PR_MASK_KIND : int {
    PR_MASK_CHANGE,
    PR_MASK_ERAM,
    PR_MASK_FREEZE,
    PR_MASK_FREEZE_RAM,
    PR_MASK_INIT_RAM,
    PR_MASK_LUTRAM,
    PR_MASK_LUTRAM_PREV,
    PR_MASK_BIDIR_LOW,
    PR_MASK_BIDIR_HIGH,
    PR_MASK_FREEZE_MLAB_RAM
};

// The CRAM and ERAM images and masks of the generator flow, byte for byte
// in the layout of their image.
struct PGMIO_PR_MASK_ARRAYS {
    std::vector<uint8_t> original_sof_cram, original_sof_eram, programming_sof_cram, programming_clear_mask,
        programming_change_mask, change_mask, non_m20k_freeze_mask, m20k_freeze_mask, non_ram_freeze_mask,
        ram_freeze_mask, freeze_mask, lutram_mask, lutram_prev_mask, eram_mask, initialized_eram_mask, v27_down_mask,
        v27_up_mask, v27_mask, v27_up_clear_mask, pr_base_sof_cram;
    bool has_v27_down = false;  // the bidirectional-low mask was read
};

// The four frame-number sets made from the device's ERAM locations.
struct PGMIO_PR_ERAM_FRAME_SETS {
    std::set<uint32_t> type1_eram, type1_other, type3_eram, post_eram;
};

class PGMIO_PR_BITS {
public:
    // Setup-only generator of a one-element job (HPS data, fault-injection
    // file bitstreams).
    explicit PGMIO_PR_BITS(PGMIO_CCF* ccf);
    // Generator for a PR chain element (frame families, or the generator
    // families with the frame-bits generator of the device's family).
    PGMIO_PR_BITS(PGM_CHAIN_ELEMENT* element, PGMIO_CCF* ccf);
    ~PGMIO_PR_BITS();
    PGMIO_PR_BITS(const PGMIO_PR_BITS&) = delete;
    PGMIO_PR_BITS& operator=(const PGMIO_PR_BITS&) = delete;

    // ---- fault-injection bitstreams (each a new vector of one group)
    std::unique_ptr<PGMIO_BIT_VECTOR> get_header_data_bitstream();
    std::unique_ptr<PGMIO_BIT_VECTOR> get_generator_header_data_bitstream();
    std::unique_ptr<PGMIO_BIT_VECTOR> get_header_mode_bitstream(bool scrub, bool pr_data);
    std::unique_ptr<PGMIO_BIT_VECTOR> get_header_bottom_data_bitstream();
    std::unique_ptr<PGMIO_BIT_VECTOR> get_load_first_frame_bitstream();
    std::unique_ptr<PGMIO_BIT_VECTOR> get_tail_data_bitstream();

    // ---- the PR flows (false after a posted refusal); generate writes plain,
    //      compressed, encrypted and PR-base forms
    bool process_pr_commands_flow();
    bool create_frame_flow_pr_bitstream();
    bool create_pr_bitstream_with_fbgen();
    // One generator stage: source image, optional mask, kind, EDCRC mode (0
    // normal, 1 collect the K4 frames' EDCRC words only, 2 put the collected
    // words into this stage's K4 frames), ERAM block, stage name.
    bool process_stage(std::vector<uint8_t>* source, const std::vector<uint8_t>* mask, int inst_type, int edcrc_mode,
                       bool eram_block, const std::string& stage_name);
    bool build_hps_data_instructions();
    bool generate();

    // ---- groups
    void add_cram_config_done_group();
    void add_pr_done();
    void add_eram_config_done();
    void add_header_bottom_group();
    void add_header_data_group();
    void add_tail_group();
    void add_generator_header(bool eram_scrub, bool second_header);
    void add_hps_header();
    void add_encryption_header();

    // ---- single instructions
    void add_instruction(const PGMIO_PR_INST& inst) { m_pr_inst_list.push_back(inst); }
    void add_clear_and_assert_ar();
    void add_clear_and_assert_ar_with_id();
    void add_load_first_instruction();
    void add_write_last_instruction();
    void add_write_last_value_instruction();
    void add_read_frame_instruction(uint32_t high);
    void add_eram_write_last_instruction();
    void add_skip_instruction(uint32_t amount, int dir);
    void add_cram_data_instruction(const PGMIO_BIT_VECTOR* frame, uint32_t size_class, int inst_type,
                                   uint32_t frame_number);
    void do_cram_data_instruction(const PGMIO_BIT_VECTOR* frame, uint32_t size_class, int inst_type,
                                  uint32_t frame_number, uint32_t next_frame_size);
    void do_eram_data_instruction(const PGMIO_BIT_VECTOR* frame, uint32_t size_class, int inst_type,
                                  uint32_t frame_number);
    void do_hps_data_instruction(const uint32_t* words, uint32_t first, uint32_t n, uint32_t size_class,
                                 uint32_t frame_number);
    void add_tail_instructions(bool no_dynamic_pad);
    bool stage_enabled(int32_t stage) const;

    // ---- frames to instructions
    void emit_frame_flow_instructions(const PGMIO_BV_LIST& bv_list, const std::vector<uint32_t>& frame_vec,
                                      int inst_type);
    bool is_care_frame(const PGMIO_BIT_VECTOR* frame, uint32_t n, const std::vector<uint32_t>& frame_vec,
                       int inst_type) const;
    bool is_frame_neutral(const PGMIO_BIT_VECTOR* frame, int inst_type) const;
    // A frame-flow group: the list itself, or combined with a mask list.
    void emit_group(const PGMIO_PR_BV_LIST& list, const PGMIO_PR_BV_LIST* mask, int inst_type);
    // Generator flow: K4 CRAM frames (the staging K4 list beside the core
    // frames of bv_list) or ERAM frames, regions reached with SKIP_DOWN/UP.
    void emit_generator_flow_instructions(const PGMIO_BV_LIST& bv_list, const std::vector<uint32_t>& frame_vec,
                                          int inst_type, bool eram_block);

    // ---- frame operations
    uint32_t header_words(const PGMIO_BIT_VECTOR* frame) const;
    uint32_t trailer_words() const { return (m_frame_tail_bits + 16) / 32 + m_edcrc_bits / 32; }
    void zero_type1_other_frames(PGMIO_PR_BV_LIST& list) const;
    void keep_type1_eram_frames(PGMIO_PR_BV_LIST& list) const;
    void keep_type1_other_frames(PGMIO_PR_BV_LIST& list) const;
    void clear_frame_padding(PGMIO_PR_BV_LIST& list, bool lead_mode) const;
    uint32_t count_frame_ones(const PGMIO_BIT_VECTOR* frame, bool lead_mode) const;
    uint32_t count_list_ones(const PGMIO_PR_BV_LIST& list, bool lead_mode) const;
    void make_and_or_frame_data(const PGMIO_BIT_VECTOR* sof, const PGMIO_BIT_VECTOR* mask, PGMIO_BIT_VECTOR* out,
                                int and_or) const;
    void merge_vec_of_bv_list();
    void build_eram_frame_sets(const PGMIO_ERAM_LOCATIONS* locations, uint32_t count);

    // ---- masks (false after a posted refusal)
    static const char* mask_kind_name(int kind);
    bool get_mask(int kind, std::vector<uint8_t>& out);
    bool get_freeze_mlab_ram_mask(std::vector<uint8_t>& out);
    bool open_sof(const FIO_PATH& path, bool eram, std::vector<uint8_t>& out, const char* trace);
    bool prepare_mask_arrays_with_fbgen();
    // Writes the mask as an SRAM object beside the job's output
    // (<output base>_<kind>.sof): the mask as CRAM (ERAM zero) or as ERAM
    // (CRAM zero). A failed write only leaves a trace.
    void dump_mask_as_sof(const std::vector<uint8_t>& mask, const std::string& kind, bool eram) const;

    // ---- mask frames and care frames
    // Frame flow: the frame lists of the scratch masks (false after a posted
    // refusal).
    bool prepare_mask_elements();
    bool convert_mask_to_frames(const std::vector<uint8_t>& mask, PGMIO_PR_BV_LIST& frames);
    void keep_core_frames(PGMIO_PR_BV_LIST& frames) const;
    // Generator flow: one byte array (CRAM or ERAM) into core or K4 frames
    // appended to the list (false after a posted refusal).
    bool create_serial_bitstream_with_fbgen(const std::vector<uint8_t>& mask, PGMIO_PR_BV_LIST& frames,
                                            bool eram_block, bool k4);
    void write_frame_edcrc(PGMIO_BIT_VECTOR* frame, uint32_t frame_number) const;
    std::unique_ptr<PGMIO_BIT_VECTOR> encode_k4_mask_frame(const PGMIO_BIT_VECTOR* frame, uint32_t frame_number,
                                                           int inst_type) const;
    std::unique_ptr<PGMIO_BIT_VECTOR> encode_k4_and_or_mask_frame(const PGMIO_BIT_VECTOR* frame,
                                                                  uint32_t frame_number, int inst_type) const;
    uint32_t get_k4_frame_bit_size(const PGMIO_BIT_VECTOR* frame) const;
    void combine_sof_and_mask_frames(const PGMIO_BV_LIST& sof, const PGMIO_BV_LIST& mask, int kind);
    void collect_care_frames(const PGMIO_BV_LIST& list, std::vector<uint32_t>& frame_vec) const;
    void find_dummy_care_frames(std::set<uint32_t>& dummy, const PGMIO_BV_LIST& list,
                                const std::vector<uint32_t>& frame_vec, int kind, uint32_t last);
    void save_edcrc_words(const PGMIO_BV_LIST& k4_list, PGMIO_PR_BV_LIST& edcrc_list) const;
    void restore_edcrc_words(const PGMIO_BV_LIST& k4_list, const PGMIO_PR_BV_LIST& edcrc_list) const;

    // ---- program to bytes
    std::unique_ptr<PGMIO_BIT_VECTOR> concatenate_instructions(size_t first, size_t end) const;
    void create_bit_vector_lists();
    void create_bit_vector_lists_with_fbgen(bool enable_part);
    // Compression and encryption of the lists (false, or true for the
    // compress routines, after a posted failure).
    bool finish_bit_vector_lists();
    bool finish_bit_vector_lists_with_fbgen(bool enable_part);
    bool compress_list(PGMIO_PR_BV_LIST& list, bool generator_flow);
    bool compress_pr_list(PGMIO_PR_BV_LIST& list);
    bool insert_prpof_id_in_compressed_bitstream();
    bool encrypt_bit_vector_list(PGMIO_PR_BV_LIST& list);
    void set_enhanced_compression_flag();
    bool apply_enhanced_compression();
    bool write_bit_vector_list();
    bool write_text_file();
    bool write_text_file_from_instructions(bool mif, bool comments);
    bool write_text_file_from_rbf(bool mif);

    // The scratch masks of the frame flow, one frame list each.
    struct SCRATCH_FRAMES {
        PGMIO_PR_BV_LIST sof, change, freeze, freeze_m20k, lutram, ram_powerdown, eram, initialized_eram;
    };

    std::vector<PGMIO_PR_INST> m_pr_inst_list;
    SCRATCH_FRAMES m_scratch;
    bool m_scratch_ready = false;
    // The K4 redundancy map of the device's first programming record and the
    // builder of the frame flow.
    const std::map<uint16_t, std::vector<PGMIO_K4_II_STAGE*>*>* m_redund = nullptr;
    std::unique_ptr<PGMIO_F2P> m_f2p;
    // Generator flow: the frame-bits generator and its two design blocks;
    // m_fbgen_error says why it could not be set up (empty: ready).
    std::unique_ptr<FBGEN_IGEN> m_fbgen;
    FBGEN_IGEN_FACTORY* m_fbgen_factory = nullptr;
    FBGEN_BLOCK* m_fbgen_cram_block = nullptr;
    FBGEN_BLOCK* m_fbgen_eram_block = nullptr;
    std::string m_fbgen_error;
    PGMIO_PR_BV_LIST m_tmp_bv_list, m_tmp_k4_bv_list, m_tmp_edcrc_bv_list;
    std::vector<uint32_t> m_frame_vec;
    std::unique_ptr<PGMIO_PR_MASK_ARRAYS> m_masks;  // null until prepare_mask_arrays_with_fbgen
    std::string m_dump_std_mask_in_sof, m_inject_std_mask_type, m_inject_std_mask_filename, m_gen_pr_stage_sof;
    std::vector<PGMIO_PR_BV_LIST> m_vec_of_bv_list;
    PGMIO_PR_ERAM_FRAME_SETS m_eram_frame_sets;
    PGM_CHAIN_ELEMENT* m_element = nullptr;
    PGMIO_CCF* m_ccf = nullptr;
    FIO_PATH m_output_file;
    std::string m_die_name;

    bool m_pr_inject = false, m_pr_dont_skip_ram_contents = false, m_pr_dont_apply_skip_ar_workaround = false;
    int32_t m_pr_skip_ar_workaround_additional_skip = 2;
    bool m_pr_dont_freeze_blocks = false, m_pr_dont_multipass_lutrams = false, m_pr_allow_skips_within_lutrams = false;
    bool m_pr_dont_wake_memory_arrays = false, m_pr_dont_use_two_phases_for_and_or = false;
    bool m_pr_only_initialize_block_rams_with_content = false, m_gen_compress_friendly_pr_bitstream = false;
    bool m_pr_insert_dummy_care_frames = true, m_pr_exclude_skip_for_cram_set = false, m_pr_revert_prev_flow = false;
    bool m_use_new_v27_mask = true, m_pr_use_base = false;
    uint32_t m_frame_header_words = 0, m_fbgen_frame_lead_words = 0, m_n_frames = 0, m_edcrc_bits = 32;
    uint32_t m_frame_tail_bits = 16, m_k4_frame_extra_words = 0, m_core_frame_extra_words = 0;
    uint32_t m_parallel_frame_size = 0, m_nonK4_frame_size = 0, m_write_count = 0, m_read_count = 0;
    bool m_pr_fail_to_write_last_frame = false, m_pr_apply_min_two_k4_segments_workaround = true;
    int32_t m_pr_stage = 0, m_upto_pr_stage = 0, m_current_stage = 15;
    bool m_fbgen_flow = false;
    uint32_t m_prpof_id = 0;
    std::vector<uint32_t> m_hpr_prpof_id_list{0};
    bool m_use_scrub = false, m_use_compression = false, m_use_encryption = false, m_use_enhanced_compression = false;
    bool m_use_32bit_enhanced_compression = true, m_use_any_compression = false, m_use_double_pr = false;
    bool m_pr_debug_encryption = false, m_gen_freeze_mask_pr_bitstream = false;
    bool m_gen_full_change_mask_pr_bitstream = false, m_do_clear_before_scrub = false, m_volatile_key = false;

private:
    void frame_format(int family);
    void read_prpof_id();
    void read_common_settings();
    std::unique_ptr<PGMIO_BIT_VECTOR> start_bitstream(bool need_fbgen, const char* condition);
    void add_header(uint32_t type, uint32_t n, uint32_t first);
    void add_sync(uint32_t type);
    void add_id_pad();
    void add_emode(bool a, bool b, bool c, bool d, bool e, bool f, bool g);
    std::vector<uint8_t> frame_body(const PGMIO_BIT_VECTOR* frame, uint32_t first_word, uint32_t end_word,
                                    uint32_t size_bytes) const;
};
