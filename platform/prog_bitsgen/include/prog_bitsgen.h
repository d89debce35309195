// prog_bitsgen: the frame-bits generator of the families whose configuration
// stream is described by family control data (prog_ctrlfile,
// "ctrl_family.json"). A generator is bound to a family and a device,
// initialised, given the design's data arrays, and then generates one output
// block per block of the family's stream, in stream order.
//
// Output blocks (bits numbered least significant bit first in each byte;
// W = the family's control-block data width, L = a block's length in
// control-block words):
//  - the option-bits block (a block whose dynamic data include the option
//    bits, type 10): one frame. Logical option bit e sits at frame bit
//    (e / L) + (e % L) * W; behind the L * W bits of the area come 16 zero
//    bits when W is not 8, then the CRC-16/MODBUS of everything before it,
//    least significant bit first;
//  - design-data blocks (CRAM, ERAM, IOCSR): one frame per L * W data bits
//    (the whole array in one frame when L is 0), the last one zero-padded,
//    each followed by the CRC-16/MODBUS of its data bytes (in a 32-bit word,
//    upper half 0, when the block's crc_word is set), CRAM frames preceded
//    by the block's frame words (little endian); IOCSR holds the CFF array,
//    then the MCU array, a frame list each;
//  - a CRAM block whose control data give write_last_frame_words N ends its
//    last frame (zero-padded to a whole word) with the write-last-frame
//    block: the word FBGEN_WRITE_LAST_FRAME_MARKER, N, N zero words and the
//    CRC-16/MODBUS of the block's bytes so far in a word (4N + 12 bytes);
//    then the word FBGEN_WRITE_LAST_FRAME_END and three zero words (the
//    done sequence);
//  - every other block: (L + 1 when the block's flag is set) * W bits of
//    ones, with the block's other dynamic data laid from bit 0 in list order.
// The result record's bit-vector-list CRC is the CRC-32 (as zlib) of every
// output byte in order.
//
// PR-stage mode (settings.pr_stage, the stages of the partial-reconfiguration
// generator; generate_block builds one design-data block): frames are made of
// 32-bit words, least significant byte first; D = a CRAM frame's data words
// (L * W / 32), "CRC-32" is the zlib CRC-32 and "tail word" holds the
// CRC-16/MODBUS of every byte in front of it in its lower half (upper half 0).
//  - CRAM core frame (k4_output off): 0, 0, the frame's last frame word (the
//    address word), D data words, the EDCRC word (CRC-32 of the D data words
//    when settings.edcrc, else 0), the tail word. Data bits past the end of
//    the design data are 1 when pr_invert_padding is on (the neutral value of
//    a clearing pass), else 0;
//  - CRAM K4 frame (k4_output on), one per core frame: 0, 0, the
//    segment-layout word (segment count N in bits 8-15, bit 0 set when the
//    EDCRC is 8 bytes, that is when N >= 2), the data in K4 form (every data
//    word w followed by ~w: 2 * D words), the EDCRC (CRC-32 of the D data
//    words; with 8 bytes the CRC-32 of the first D / 2 words, then of the
//    others; 0 without settings.edcrc), the tail word: the EDCRC ends 4 bytes
//    before the frame's end. N is 1 when enforce_k4_segments (S) is 0, else
//    the larger of enforce_k4_segments_min and ceil(2 * D / S);
//  - ERAM frame: 0, the frame's index, the data words (the last one
//    zero-padded), the tail word;
//  - option bytes 0 and 1 (option_bytes()), when not 0, are XORed over every
//    even and odd design-data byte before it is laid out (a bench pattern;
//    the PR generator clears them).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct NPCF_BLOCK;

inline constexpr int FBGEN_NO_ERROR = 0;
inline constexpr int FBGEN_ERR_BAD_ARGUMENT = 1;     // initialisation values not of this interface
inline constexpr int FBGEN_ERR_NO_CONTROL_DATA = 2;  // the family has no control data
inline constexpr int FBGEN_ERR_NO_FIELD = 3;         // no such option field or group in the block
inline constexpr int FBGEN_ERR_SIZE = 4;             // value bits do not match the field

inline constexpr unsigned FBGEN_BLOCK_TYPE_COUNT = 96;

// The words around the write-last-frame block of a CRAM block (bytes
// EC 64 00 00 and AE FB 00 00 in the stream).
inline constexpr uint32_t FBGEN_WRITE_LAST_FRAME_MARKER = 0x000064ECu;
inline constexpr uint32_t FBGEN_WRITE_LAST_FRAME_END = 0x0000FBAEu;

// Kinds of design data.
enum FBGEN_DESIGN_DATA : unsigned { FBGEN_DATA_CRAM = 0, FBGEN_DATA_ERAM = 1, FBGEN_DATA_MCU = 2, FBGEN_DATA_CFF = 3 };

// Kinds of output blocks.
enum FBGEN_OUTPUT_KIND : unsigned {
    FBGEN_KIND_GENERAL = 0,
    FBGEN_KIND_OPTION = 1,
    FBGEN_KIND_CFF = 4,
    FBGEN_KIND_CRAM = 5,
    FBGEN_KIND_ERAM = 8
};

// Frame-generation settings; block types index the per-type arrays.
struct FBGEN_SETTINGS {
    FBGEN_SETTINGS();
    bool set_cram_to_zero = false;
    bool clear_addr_reg = false;
    int32_t start_frame_index[FBGEN_BLOCK_TYPE_COUNT];  // -1: from the first frame
    int32_t end_frame_index[FBGEN_BLOCK_TYPE_COUNT];    // -1: to the last frame
    bool skip_block[FBGEN_BLOCK_TYPE_COUNT];            // leave the block out of the output
    int32_t enforce_k4_segments = 0;
    int32_t enforce_k4_segments_min = 0;  // least K4 segment count (PR-stage mode)
    int32_t random_filler = 0;
    uint8_t error_injection_location_format = 0;
    // Pairs (CRAM frame, bit in the frame's data): the bit is flipped after
    // the frame's CRC was computed, and the fault is reported.
    std::vector<uint32_t> fault_injection_locations;
    bool calculate_column_edcrc = false;
    uint8_t calculate_error_correction_pattern = 0;
    bool skip_eram_frames = false;  // leave out ERAM frames whose data are all zero
    bool skip_cram_phantom_bit_edcec_check = false;
    // PR-stage mode and its frame forms (see the head of this file).
    bool pr_stage = false;
    bool k4_output = false;
    bool edcrc = false;
    bool pr_invert_padding = false;
};

// A request of the generator to change an option-bit field.
struct FBGEN_OPTION_UPDATE {
    uint32_t type = 0;  // option-bit field type
    uint32_t value = 0;
    bool quiet = false;
};

struct FBGEN_RESULT {
    uint32_t pr_write_count = 0;   // CRAM frames written
    uint32_t pr_read_count = 0;    // CRAM frames read back
    uint32_t cram_frame_size = 0;  // data bits of a CRAM frame
    uint32_t bv_list_crc = 0;
    bool cram_pr_fail_to_write_last_frame = false;
    std::vector<FBGEN_OPTION_UPDATE> option_updates;
    // Injected faults: frame number, then bit positions (CRAM frame, output
    // frame and error-detection frame numbering).
    std::vector<std::vector<int32_t>> cram_injected_faults;
    std::vector<std::vector<int32_t>> cram_injected_bs_faults;
    std::vector<std::vector<int32_t>> cram_injected_edcrc_faults;
};

// One block of a generator: its input fields and, after generation, its
// output frames.
class FBGEN_BLOCK {
public:
    FBGEN_BLOCK(const NPCF_BLOCK& description, unsigned cb_data_width);
    ~FBGEN_BLOCK();
    FBGEN_BLOCK(const FBGEN_BLOCK&) = delete;
    FBGEN_BLOCK& operator=(const FBGEN_BLOCK&) = delete;

    const std::string& get_name() const;
    unsigned get_type() const;

    // ---- input
    // Named data: "OPTION_BITS" fills the logical option bits from bit 0;
    // another dynamic-data name fills that data. Unknown names do nothing.
    void write_named_data(const std::string& name, const uint8_t* data, uint32_t reserved, uint32_t n_bits,
                          uint32_t reserved2);
    void write_shadow_option_bits(const std::string& name, const uint8_t* data, uint32_t n_bits);
    void write_design_data(unsigned kind, const uint8_t* data, uint32_t n_bits, uint32_t reserved);
    // Bits of a dynamic data of the block other than the option bits; 0 when none.
    uint32_t get_dyn_data_size(const std::string& name) const;
    // Bits of an option field (all its pieces); 0 when the block has none.
    uint32_t get_option_field_size(const std::string& option, const std::string& group) const;
    // Stages a field value (the field's bits from the value's bit 0); the
    // staged values take effect at commit.
    int set_option_bits(const std::string& option, const std::string& group, const uint8_t* data, uint32_t n_bits,
                        uint32_t reserved);
    void commit();
    // The committed value of a field; false when the block has no such field.
    bool get_option_bits(const std::string& option, std::vector<uint8_t>& value, uint32_t& n_bits) const;
    const std::vector<uint8_t>& get_shadow_option_bits() const;

    // ---- output (after generation)
    unsigned get_kind() const;
    uint64_t get_size() const;                      // bytes of all frames
    uint32_t get_frame_count() const;               // 0: read the block whole
    uint32_t get_frame_size(uint32_t frame) const;  // bytes
    void copy_frame(uint32_t frame, uint8_t* out) const;
    void copy(uint8_t* out) const;

private:
    friend class FBGEN_IGEN;
    struct IMPL;
    std::unique_ptr<IMPL> m;
};

class FBGEN_IGEN {
public:
    FBGEN_IGEN();
    virtual ~FBGEN_IGEN();
    FBGEN_IGEN(const FBGEN_IGEN&) = delete;
    FBGEN_IGEN& operator=(const FBGEN_IGEN&) = delete;

    void set_family_control_file(const std::string& family_pcf);
    void set_device_control_file(const std::string& pcf);
    FBGEN_SETTINGS& settings();
    FBGEN_RESULT& result();
    // version (1), option-bits-only mode (0 or 1: design data are ignored),
    // frame CRCs (1 on), reserved (null), data-format revision (73). 0
    // (FBGEN_NO_ERROR) when the blocks of the family were set up.
    virtual int initialise(int version, int option_bits_only, int frame_crc, void* reserved, int revision);
    // The block of that name (the index-th of that name), or null.
    FBGEN_BLOCK* find_block(const std::string& name, unsigned index = 0);
    // True when the block exists after a successful initialisation; its
    // output frames (and every other block's) are then built.
    bool prepare_block(const std::string& name);
    // Builds the output blocks; false before a successful initialisation.
    virtual bool generate();
    // Builds the frames of one design-data block alone (the block is then
    // the only output block); false before a successful initialisation or
    // for a block of another kind.
    virtual bool generate_block(const std::string& name);
    // The generator's option bytes (8, all 0 at first; see the head).
    std::vector<uint8_t>& option_bytes();
    uint32_t get_output_block_count() const;
    const FBGEN_BLOCK* get_output_block(uint32_t index) const;

private:
    struct IMPL;
    std::unique_ptr<IMPL> m;
};

class FBGEN_IGEN_FACTORY {
public:
    virtual ~FBGEN_IGEN_FACTORY() = default;
    // A new generator owned by the caller, or null.
    virtual FBGEN_IGEN* create_generator();
};

// The process's generator factory.
FBGEN_IGEN_FACTORY* fbgen_get_factory();
// Test seam: the factory fbgen_get_factory returns from now on (null: the
// built-in one); returns the earlier one.
FBGEN_IGEN_FACTORY* fbgen_set_factory(FBGEN_IGEN_FACTORY* factory);
