// One partial-reconfiguration instruction: its code (type, frame format,
// frame position), opcode, body words and CRC word, and how it appends
// itself to the word stream of a PR bitstream.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// All ones stands for a field that holds nothing yet: the initialisers of m_value and m_crc use
// it, so a getter that returns it cannot be told from one returning a real word of 0xFFFFFFFF.
constexpr uint32_t PR_ILLEGAL_VALUE = 0xFFFFFFFFu;
constexpr uint32_t PR_FILLER = 0;
constexpr uint32_t PGMIO_PR_INST_SET_SIZE = 48;

// Instruction types.
enum PGMIO_PR_INST_TYPE : uint32_t {
    // The numbers are part of the contract: PGMIO_PR_INST_CODE compares type with bare numbers and
    // ranges, so a value inserted or moved here silently changes which predicates hold.
    PR_AND = 0, PR_AND_NOT = 1, PR_OR = 2, PR_SCRUB = 3, PR_LOAD_FIRST = 4, PR_WRITE_LAST = 5,
    PR_WRITE_LAST_VALUE = 6, PR_ERAM_WRITE_LAST = 7, PR_DONE = 8, PR_CRAM_CONFIG_DONE = 9, PR_ERAM_CONFIG_DONE = 10,
    PR_CLEAR_AR = 11, PR_SKIP_LEFT = 12, PR_SKIP_RIGHT = 13, PR_SKIP_UP = 14, PR_SKIP_DOWN = 15, PR_ASSERT_AR = 16,
    PR_READ_FRAME = 17, PR_ERAM_DATA = 18, PR_K4_AND = 19, PR_K4_AND_NOT = 20, PR_K4_OR = 21, PR_K4_SCRUB = 22,
    PR_CB_HEADER_2 = 23, PR_MSEL_2 = 24, PR_SYNC_7 = 25, PR_EMODE_2 = 26, PR_PAD_6 = 27, PR_SYNC_8 = 28,
    PR_CRAM_ERAM_IV = 29, PR_PAD_7 = 30, PR_SYNC_9 = 31, PR_PAD_8 = 32, PR_SYNC_10 = 33, PR_CRAM_ERAM_MSG_DIGEST = 34,
    PR_PAD_9 = 35, PR_POSTAMBLE = 36, PR_SYNC_11 = 37, PR_DYNAMIC_PAD = 38,
};
enum PGMIO_PR_KIND : uint32_t { PR_KIND_NONE = 0, PR_KIND_K4 = 1, PR_KIND_NON_K4 = 2 };
enum PGMIO_PR_SIZE : uint32_t { PR_NO_SIZE = 0, PR_REG = 1, PR_LAST = 2, PR_FIRST = 3, PR_SINGLE = 4 };

struct PGMIO_PR_INST_CODE {
    // Starts at 0, which is PR_AND, so a default-made code already counts as a data instruction
    // rather than as an unset one.
    uint32_t type = 0;
    uint32_t kind = 0;
    uint32_t size = 0;
    // The predicates read type alone, not kind or size. The seven groups from here to is_tail_data
    // split 0 to 38 without overlap: 17 (PR_READ_FRAME) is a CB instruction, 18 (PR_ERAM_DATA) a
    // data one.
    bool is_data_instruction() const { return type <= 3 || (type >= 18 && type <= 22); }
    bool is_cb_instruction() const { return type == 4 || type == 5 || type == 6 || type == 8 || type == 9 || type == 17; }
    bool is_ar_instruction() const { return type >= 11 && type <= 16; }
    bool is_eram_write_last_instruction() const { return type == 7; }
    bool is_eram_done_instruction() const { return type == 10; }
    bool is_header_data() const { return type >= 23 && type <= 31; }
    bool is_tail_data() const { return type >= 32 && type <= 38; }
    // Lies inside the header range, so is_header_data() holds for type 30 as well; code that
    // treats it apart has to test this one first.
    bool is_pad7_data() const { return type == 30; }
    bool has_filler_after_crc() const
    {
        // These are the types of has_value() plus 8 (PR_DONE); a type added to one list has to be
        // weighed for the other.
        return type == 6 || type == 8 || type == 9 || (type >= 12 && type <= 15) || type == 17;
    }
    bool has_value() const { return type == 6 || type == 9 || (type >= 12 && type <= 15) || type == 17; }
    // No type has both a value and this filler; 8 is the one type that also appears in
    // has_filler_after_crc().
    bool has_filler() const { return type == 8 || type == 11 || type == 16; }
    void to_string(std::string& debug_buf) const;
};

class PGMIO_PR_INST {
public:
    PGMIO_PR_INST(PGMIO_PR_INST_CODE code, uint32_t filler = 0);

    void build_ar_instruction(uint32_t amount);
    void build_cb_instruction(uint32_t read_or_write_count, uint32_t pr_done_filler_count);
    void build_cb_value_instruction(uint32_t count, uint32_t upper);
    void build_eram_done_instruction();
    void build_eram_write_last_instruction();
    void build_data_instruction(const uint8_t* data, uint32_t size, int32_t frame_number);
    void build_data_instruction_with_op_word(const uint8_t* data, uint32_t size, int32_t frame_number,
                                             uint32_t next_frame_size);
    void build_length_prefixed_data_instruction(const uint8_t* data, uint32_t size, uint32_t dra0_length,
                                                uint32_t dra1_2_3_length, int32_t frame_number);
    void build_cb_header();
    void build_msel_header();
    void build_emode_header(bool first, bool compression, bool encryption, bool volatile_key, bool hps_data,
                            bool second, bool third);
    void build_header_with_list(uint32_t n, uint32_t first, uint32_t second, const std::vector<uint32_t>& list);
    void build_filled_header(uint32_t n, uint32_t first);
    void build_sync_header();
    void build_pad7_header();

    uint32_t get_opcode() const;
    uint32_t get_op_word(uint32_t count) const;
    void append_to(std::vector<uint32_t>& words) const;
    void append_data_to(std::vector<uint32_t>& words) const;
    bool set_pad7_length(uint32_t n);
    void dump(std::string& debug_buf) const;

    const PGMIO_PR_INST_CODE& code() const { return m_instruction_code; }
    // Refers to the member itself, so it lasts no longer than the instruction and shows whatever
    // is later put into the body.
    const std::vector<uint32_t>& body() const { return m_pr_body; }
    uint32_t get_value() const { return m_value; }
    uint32_t get_crc() const { return m_crc; }
    uint32_t get_op() const { return m_op_word; }
    // Gives -1 as long as no frame number has been stored.
    int32_t get_frame_number() const { return m_frame_number; }

private:
    void check_fresh(bool value_too) const;
    void pack(const uint8_t* data, uint32_t size);
    // Takes the words by value, so it can change its copy, for instance to make room for the CRC,
    // without touching the caller's vector.
    uint32_t crc_of(std::vector<uint32_t> words) const;

    PGMIO_PR_INST_CODE m_instruction_code;
    uint32_t m_filler = PR_ILLEGAL_VALUE;
    uint32_t m_value = PR_ILLEGAL_VALUE;
    uint32_t m_op_word = 0;
    std::vector<uint32_t> m_pr_body;
    uint32_t m_crc = PR_ILLEGAL_VALUE;
    int32_t m_frame_number = -1;
};

// CRC word of words[0..n) (the last word is the CRC's place, 0): the
// CRC-16 (initial 0xFFFF, reflected polynomial 0xA001) of all bits but the
// last 16, in the upper half-word.
uint32_t pgmio_pr_compute_crc_word(const uint32_t* words, uint32_t n);
uint32_t pgmio_pr_count_set_bits(const uint8_t* bytes, uint32_t n);
uint32_t pgmio_pr_count_mask_bits(const std::vector<uint8_t>& bytes);
void pgmio_pr_dwords_to_bytes(uint8_t* bytes, const uint32_t* words, uint32_t size_in_bytes);
