// PR instructions: opcodes, builders, CRC words, word streams and debug text.
#include "pgmio_pr_inst.h"

#include <bit>

#include "core_settings.h"
#include "pgmio_support.h"
#include "prog_common.h"

namespace {

constexpr const char* SOURCE_PR_INST = "pgm/pgmio/pgmio_pr_inst";
constexpr const char* UTIL_SOURCE = "pgm/pgmio/pgmio_pr_util";

// Indexed by the slot that get_opcode computes. Slots 0-7, 8-15, 16-23 and 31-38 hold the frame
// operations as pairs per frame size, the K4 form second. Slots from 39 up repeat words found
// earlier, such as 0x25645 at 5 and 39, so an opcode word alone does not identify its slot.
// Reordering entries breaks the offsets in get_opcode.
constexpr uint32_t OPCODES[PGMIO_PR_INST_SET_SIZE + 1] = {
    0x00000, 0x368C1, 0x09F42, 0x3F783, 0x13E84, 0x25645, 0x1A1C6, 0x2C907, 0x27D08, 0x115C9, 0x2E24A, 0x18A8B, 0x3438C,
    0x02B4D, 0x3DCCE, 0x0B40F, 0x2B4D0, 0x1DC11, 0x22B92, 0x14353, 0x38A54, 0x0E295, 0x31516, 0x07DD7, 0x1C52A, 0x064EC,
    0x0FBAE, 0x193B0, 0x10CF2, 0x0AD34, 0x03276, 0x32760, 0x04FA1, 0x3B822, 0x0D0E3, 0x219E4, 0x17125, 0x286A6, 0x1EE67,
    0x25645, 0x368C1, 0x3F783, 0x2C907, 0x18A8B, 0x02B4D, 0x1A1C6, 0x00000, 0x09F42, 0x00000};

// Indexed by the numeric instruction type, 0 to 38, so the order must follow the type values. Some
// names occur twice: AND is both type 0 and type 19, so debug text does not tell those two apart.
const char* const TYPE_NAMES[] = {"AND", "AND_NOT", "OR", "SCRUB", "LOAD_FIRST", "WRITE_LAST", "WRITE_LAST",
                                  "ERAM_WRITE_LAST", "PR_DONE", "CRAM_CONFIG_DONE", "ERAM_CONFIG_DONE", "CLEAR_AR",
                                  "SKIP_LEFT", "SKIP_RIGHT", "SKIP_UP", "SKIP_DOWN", "ASSERT_AR", "READ_FRAME",
                                  "ERAM_DATA", "AND", "AND_NOT", "OR", "SCRUB", "CB_HEADER_2", "MSEL_2", "SYNC_7",
                                  "EMODE_2", "PAD_6", "SYNC_8", "CRAM_ERAM_IV", "PAD_7", "SYNC_9", "PAD_8", "SYNC_10",
                                  "CRAM_ERAM_MSG_DIGEST", "PAD_9", "POSTAMBLE", "SYNC_11", "DYNAMIC_PAD"};

}  // namespace

// The last word is the slot for the CRC: its low half is covered and its high half receives the
// result. Callers therefore pass a final word whose high 16 bits are not yet meaningful.
uint32_t pgmio_pr_compute_crc_word(const uint32_t* words, uint32_t n)
{
    std::vector<uint8_t> bytes(4u * n);
    PGMIO_CHECK(UTIL_SOURCE, words != nullptr && n != 0, "(byte_arr != 0) && (dword_arr != 0)");
    pgmio_pr_dwords_to_bytes(bytes.data(), words, 4u * n);
    // The bit limit stops 16 bits short of the end, so two words give 48 of their 64 bits. 0xFFFF
    // is the start value and 0xA001 the bit-reversed CRC-16 polynomial.
    uint32_t crc = PGM_COMMON::calculate_crc16(bytes.data(), 0, 32u * n - 16u, 0xFFFF, 0xA001);
    // With this setting on, the computed CRC is replaced, so the returned word is 0xFFFF0000
    // whatever the input.
    if (cfg_is_on("pgm_gen_full_change_mask_pr_bitstream")) crc = 0xFFFF;
    return crc << 16;
}

uint32_t pgmio_pr_count_set_bits(const uint8_t* bytes, uint32_t n)
{
    uint32_t count = 0;
    for (uint32_t i = 0; i < n; ++i) count += static_cast<uint32_t>(std::popcount(bytes[i]));
    return count;
}

// An empty vector gives 0, since the loop in the callee never runs and its pointer is not read.
uint32_t pgmio_pr_count_mask_bits(const std::vector<uint8_t>& bytes)
{
    return pgmio_pr_count_set_bits(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// Writes the low byte of each word first, whatever the host byte order: 0x11223344 becomes 44 33
// 22 11. The size counts bytes and must be a multiple of 4.
void pgmio_pr_dwords_to_bytes(uint8_t* bytes, const uint32_t* words, uint32_t size_in_bytes)
{
    PGMIO_CHECK(UTIL_SOURCE, bytes != nullptr && words != nullptr, "(byte_arr != 0) && (dword_arr != 0)");
    PGMIO_CHECK(UTIL_SOURCE, size_in_bytes % 4 == 0, "(size_in_bytes % sizeof(DWORD)) == 0");
    for (uint32_t i = 0; i < size_in_bytes; ++i) bytes[i] = static_cast<uint8_t>(words[i / 4] >> (8 * (i % 4)));
}

void PGMIO_PR_INST_CODE::to_string(std::string& debug_buf) const
{
    PGMIO_CHECK(SOURCE_PR_INST, debug_buf.empty(), "debug_buf.empty()");
    static const char* const KINDS[] = {" NONE", " K4", " NON_K4"};
    static const char* const SIZES[] = {" NO_SIZE", " REG", " LAST", " FIRST", " SINGLE"};
    // Out-of-range type, kind and size values print as UNKNOWN instead of indexing past the
    // tables. The limits 38, 2 and 4 must move with the table lengths.
    debug_buf = type <= 38 ? TYPE_NAMES[type] : "UNKNOWN";
    debug_buf += kind <= 2 ? KINDS[kind] : " UNKNOWN";
    debug_buf += size <= 4 ? SIZES[size] : " UNKNOWN";
}

PGMIO_PR_INST::PGMIO_PR_INST(PGMIO_PR_INST_CODE code, uint32_t filler) : m_instruction_code(code)
{
    // A filler passed for a code that takes none is dropped.
    if (code.has_filler()) m_filler = filler;
}

// Guards the builders against running on an instruction that already has a body. Builders that
// pass true also require that no value has been set.
void PGMIO_PR_INST::check_fresh(bool value_too) const
{
    PGMIO_CHECK(SOURCE_PR_INST, m_pr_body.empty(), "m_pr_body.empty()");
    if (value_too) PGMIO_CHECK(SOURCE_PR_INST, m_value == PR_ILLEGAL_VALUE, "m_value == PR_ILLEGAL_VALUE");
}

// Takes the words by value so that the zero CRC slot appended here stays out of the caller's list.
// The CRC thus covers each given word plus 16 zero bits.
uint32_t PGMIO_PR_INST::crc_of(std::vector<uint32_t> words) const
{
    words.push_back(0);
    return pgmio_pr_compute_crc_word(words.data(), static_cast<uint32_t>(words.size()));
}

void PGMIO_PR_INST::pack(const uint8_t* data, uint32_t size)
{
    m_pr_body.assign(size / 4, 0);
    // Assembles words low byte first, the reverse of pgmio_pr_dwords_to_bytes. Bytes beyond the
    // last whole word are ignored: a size of 10 yields two words and skips bytes 8 and 9. The OR
    // relies on the zero fill above.
    for (uint32_t i = 0; i < size / 4 * 4; ++i) m_pr_body[i / 4] |= uint32_t(data[i]) << (8 * (i % 4));
    PGMIO_CHECK(SOURCE_PR_INST, m_pr_body.size() == size / 4, "m_pr_body.size() == size / sizeof(DWORD)");
}

uint32_t PGMIO_PR_INST::get_opcode() const
{
    const PGMIO_PR_INST_CODE& c = m_instruction_code;
    uint32_t loc = 0;
    if (c.type <= 3) {
        static const uint32_t BASE[] = {8, 31, 16, 0};
        if (c.size < 1 || c.size > 4) pgmio_internal_error("Illegal Frame Size", SOURCE_PR_INST, __LINE__);
        // Sizes run 1 to 4 (REG, LAST, FIRST, SINGLE) and each takes two slots. An OR (type 2)
        // with size LAST and kind K4 gives 16 + 2 + 1 = 19, which is 0x14353.
        loc = BASE[c.type] + 2 * (c.size - 1) + (c.kind == PR_KIND_K4 ? 1 : 0);
    } else if (c.type >= 18 && c.type <= 22) {
        // Types 19 to 22 share slots 45 to 47, so their opcodes are identical for a given size;
        // the low nibble from get_op_word tells them apart. SINGLE is rejected for this whole
        // group.
        const uint32_t base = c.type == 18 ? 39 : 45;
        if (c.size == PR_FIRST) loc = base;
        else if (c.size == PR_REG) loc = base + 1;
        else if (c.size == PR_LAST) loc = base + 2;
        else
            pgmio_internal_error("Illegal Frame Size", SOURCE_PR_INST, __LINE__);
    } else {
        // Indexed by type, with -1 for types handled above. Several types share a slot: SKIP_LEFT
        // and SKIP_UP use 28, SKIP_RIGHT and SKIP_DOWN use 29.
        static const int32_t FIXED[] = {-1, -1, -1, -1, 24, 25, 25, 43, 26, 26, 44, 27, 28, 29, 28, 29, 30, 24};
        // The type test must come first, as it keeps the lookup inside the 18 entries. Types 23
        // and up, the header and padding kinds among them, have no opcode.
        if (c.type >= 18 || FIXED[c.type] < 0) pgmio_internal_error("Illegal Instruction", SOURCE_PR_INST, __LINE__);
        loc = static_cast<uint32_t>(FIXED[c.type]);
    }
    PGMIO_CHECK(SOURCE_PR_INST, loc <= PGMIO_PR_INST_SET_SIZE, "table_loc <= PGMIO_PR_INST_SET_SIZE");
    return OPCODES[loc];
}

// Puts a 16-bit count in bits 4 to 19 and the operation in the low nibble. For type 21 and count
// 0x25 the word is 0x25E. No nibble is zero, so the result is never zero, and append_to relies on
// that to detect an op word.
uint32_t PGMIO_PR_INST::get_op_word(uint32_t count) const
{
    static const uint32_t NIBBLE[] = {8, 2, 14, 12};
    const uint32_t t = m_instruction_code.type;
    if (t < 19 || t > 22) pgmio_internal_error("Illegal Instruction", SOURCE_PR_INST, __LINE__);
    return ((count & 0xFFFF) << 4) | NIBBLE[t - 19];
}

void PGMIO_PR_INST::build_ar_instruction(uint32_t amount)
{
    PGMIO_CHECK(SOURCE_PR_INST, m_instruction_code.is_ar_instruction(), "m_instruction_code.is_ar_instruction()");
    check_fresh(true);
    const bool skip = m_instruction_code.has_value();
    if (skip) m_value = amount;
    // The CRC covers two words: the opcode, then the skip amount or the filler. The zero words
    // added below for a skip are not part of it.
    m_crc = crc_of({get_opcode(), skip ? m_value : m_filler});
    if (skip) {
        // Must precede the assign, because the amount is also the body length in words.
        PGMIO_CHECK(SOURCE_PR_INST, m_value != PR_ILLEGAL_VALUE, "m_value != PR_ILLEGAL_VALUE");
        m_pr_body.assign(m_value, 0);
    }
}

void PGMIO_PR_INST::build_cb_instruction(uint32_t read_or_write_count, uint32_t pr_done_filler_count)
{
    PGMIO_CHECK(SOURCE_PR_INST, m_instruction_code.is_cb_instruction(), "m_instruction_code.is_cb_instruction()");
    check_fresh(true);
    if (m_instruction_code.type == PR_DONE) {
        PGMIO_CHECK(SOURCE_PR_INST, m_filler == PR_FILLER, "m_filler == PR_FILLER");
        PGMIO_CHECK(SOURCE_PR_INST, read_or_write_count == 0, "read_or_write_count == 0");
        m_crc = crc_of({get_opcode(), m_filler});
    } else {
        // Unlike the skip instructions, the zero words here are covered by the CRC: one slot for
        // the opcode, then one per word read or written.
        std::vector<uint32_t> words(read_or_write_count + 1, 0);
        words[0] = get_opcode();
        m_crc = crc_of(words);
        m_pr_body.assign(read_or_write_count, 0);
    }
    if (m_instruction_code.has_filler_after_crc()) {
        // The body can serve only one purpose, so a type with filler after its CRC must arrive
        // here with a read or write count of zero.
        PGMIO_CHECK(SOURCE_PR_INST, m_pr_body.empty(), "m_pr_body.empty()");
        PGMIO_CHECK(SOURCE_PR_INST,
                    pr_done_filler_count == 4 || pr_done_filler_count == 10 || pr_done_filler_count == 36,
                    "(pr_done_filler_count == 4) || (pr_done_filler_count == 10) || (pr_done_filler_count == 36)");
        m_pr_body.assign(pr_done_filler_count, 0);
    }
}

void PGMIO_PR_INST::build_cb_value_instruction(uint32_t count, uint32_t upper)
{
    PGMIO_CHECK(SOURCE_PR_INST, m_instruction_code.is_cb_instruction(), "m_instruction_code.is_cb_instruction()");
    check_fresh(true);
    // The count fills the low half and upper the high half: count 3 and upper 2 give 0x00020003,
    // followed by three zero words outside the CRC. The body uses the full count, so it matches
    // the field only up to 0xFFFF.
    m_value = (upper << 16) | (count & 0xFFFF);
    m_crc = crc_of({get_opcode(), m_value});
    m_pr_body.assign(count, 0);
}

void PGMIO_PR_INST::build_eram_done_instruction()
{
    PGMIO_CHECK(SOURCE_PR_INST, m_instruction_code.is_eram_done_instruction(),
                "m_instruction_code.is_eram_done_instruction()");
    check_fresh(false);
    m_crc = crc_of({get_opcode()});
}

void PGMIO_PR_INST::build_eram_write_last_instruction()
{
    PGMIO_CHECK(SOURCE_PR_INST, m_instruction_code.is_eram_write_last_instruction(),
                "m_instruction_code.is_eram_write_last_instruction()");
    check_fresh(false);
    // No CRC is computed; append_to likewise leaves the CRC word out for this type.
    m_pr_body.assign(20, 0);
}

void PGMIO_PR_INST::build_data_instruction(const uint8_t* data, uint32_t size, int32_t frame_number)
{
    PGMIO_CHECK(SOURCE_PR_INST, m_instruction_code.is_data_instruction(), "m_instruction_code.is_data_instruction()");
    check_fresh(false);
    pack(data, size);
    // The CRC must see the words in the order append_to emits them, opcode first and then the
    // body.
    std::vector<uint32_t> words{get_opcode()};
    words.insert(words.end(), m_pr_body.begin(), m_pr_body.end());
    m_crc = crc_of(words);
    m_frame_number = frame_number;
}

void PGMIO_PR_INST::build_data_instruction_with_op_word(const uint8_t* data, uint32_t size, int32_t frame_number,
                                                        uint32_t next_frame_size)
{
    PGMIO_CHECK(SOURCE_PR_INST, m_instruction_code.is_data_instruction(), "m_instruction_code.is_data_instruction()");
    check_fresh(false);
    pack(data, size);
    // The op word carries the size of the next frame, not of this one, and sits between opcode and
    // body in both the CRC and the output.
    m_op_word = get_op_word(next_frame_size);
    std::vector<uint32_t> words{get_opcode(), m_op_word};
    words.insert(words.end(), m_pr_body.begin(), m_pr_body.end());
    m_crc = crc_of(words);
    m_frame_number = frame_number;
}

void PGMIO_PR_INST::build_length_prefixed_data_instruction(const uint8_t* data, uint32_t size, uint32_t dra0_length,
                                                           uint32_t dra1_2_3_length, int32_t frame_number)
{
    PGMIO_CHECK(SOURCE_PR_INST, m_instruction_code.is_data_instruction(), "m_instruction_code.is_data_instruction()");
    check_fresh(false);
    pack(data, size);
    // The caller's data must start with a zero word reserved for the lengths, so at least 4 bytes
    // are needed.
    PGMIO_CHECK(SOURCE_PR_INST, !m_pr_body.empty() && m_pr_body[0] == 0, "m_pr_body[0] == 0");
    // Overwrites the reserved word before the CRC is taken, so the lengths are covered. With
    // dra0_length 3 and dra1_2_3_length 5 the word is 0xC0050.
    m_pr_body[0] = (dra0_length << 18) | ((dra1_2_3_length & 0xFFFF) << 4);
    m_op_word = get_op_word(0);
    std::vector<uint32_t> words{get_opcode(), m_op_word};
    words.insert(words.end(), m_pr_body.begin(), m_pr_body.end());
    m_crc = crc_of(words);
    m_frame_number = frame_number;
}

void PGMIO_PR_INST::build_cb_header()
{
    PGMIO_CHECK(SOURCE_PR_INST, m_instruction_code.is_header_data(), "m_instruction_code.is_header_data()");
    check_fresh(true);
    m_pr_body = {0x8001A65Cu, 4};
    m_pr_body.resize(32, 0xFFFFFFFFu);
}

void PGMIO_PR_INST::build_msel_header()
{
    PGMIO_CHECK(SOURCE_PR_INST, m_instruction_code.is_header_data(), "m_instruction_code.is_header_data()");
    check_fresh(true);
    m_pr_body = {0x3D24959B, 0x10000, 0x1010001, 0x1000100, 0x1000001, 0x10101, 0x10101, 0x1000000, 0, 0x10001, 0x10000,
                 0, 0x10001, 0, 0x10000, 1, 0, 1, 1, 0, 0, 0, 0, 1, 1, 0, 0, 1, 0, 1, 0, 0, 0xFFFFFFFFu};
}

// Builds a four-word body whose last two words hold the flags. For example, first, compression and
// third together give mode 0x3C, and encryption with a volatile key gives control 0xA when
// hps_data is false.
void PGMIO_PR_INST::build_emode_header(bool first, bool compression, bool encryption, bool volatile_key, bool hps_data,
                                       bool second, bool third)
{
    PGMIO_CHECK(SOURCE_PR_INST, m_instruction_code.is_header_data(), "m_instruction_code.is_header_data()");
    check_fresh(true);
    // hps_data and second take precedence over third, which counts only when both are false.
    uint32_t mode = (hps_data || second) ? 0 : third ? 0x30 : 0x10;
    if (first) mode |= 0x8;
    if (compression) mode |= 0x4;
    uint32_t control = hps_data ? 0 : 0x2;
    // volatile_key has no effect unless encryption is on.
    if (encryption) control |= volatile_key ? 0x8 : 0x4;
    m_pr_body = {0, 0, mode, control};
}

// Emits first, then either second or the list, then all-ones words up to n. With n 4, first 5,
// second 0 and list {7, 8}, the body is 5, 7, 8, 0xFFFFFFFF. n is a minimum: a longer body is not
// cut.
void PGMIO_PR_INST::build_header_with_list(uint32_t n, uint32_t first, uint32_t second,
                                           const std::vector<uint32_t>& list)
{
    PGMIO_CHECK(SOURCE_PR_INST, m_instruction_code.is_header_data() || m_instruction_code.is_tail_data(),
                "m_instruction_code.is_header_data() || m_instruction_code.is_tail_data()");
    check_fresh(true);
    m_pr_body.reserve(n);
    m_pr_body.push_back(first);
    if (second != 0) m_pr_body.push_back(second);
    else if (!list.empty() && list[0] != 0) m_pr_body.insert(m_pr_body.end(), list.begin(), list.end());
    if (m_pr_body.size() < n) m_pr_body.resize(n, 0xFFFFFFFFu);
}

void PGMIO_PR_INST::build_filled_header(uint32_t n, uint32_t first)
{
    build_header_with_list(n, first, 0, {});
}

void PGMIO_PR_INST::build_sync_header()
{
    build_header_with_list(1, 0x6A6A6A6A, 0, {});
}

void PGMIO_PR_INST::build_pad7_header()
{
    PGMIO_CHECK(SOURCE_PR_INST, m_instruction_code.is_pad7_data(), "m_instruction_code.is_pad7_data()");
    check_fresh(true);
    // Word 0 is a zero placeholder that set_pad7_length fills in later.
    m_pr_body = {0, ~0u, ~0u, ~0u, 0, 0, 0, 0, 0, 0, 0, 0, ~0u, ~0u, ~0u};
}

// Writes the finished instruction, so a builder must have run first. Header and tail kinds are
// copied as they are, with no opcode or CRC. Others go out as opcode, optional op word, filler and
// value, then body and CRC.
void PGMIO_PR_INST::append_to(std::vector<uint32_t>& words) const
{
    const PGMIO_PR_INST_CODE& c = m_instruction_code;
    if (c.is_header_data() || c.is_tail_data()) {
        PGMIO_CHECK(SOURCE_PR_INST, m_value == PR_ILLEGAL_VALUE, "m_value == PR_ILLEGAL_VALUE");
        PGMIO_CHECK(SOURCE_PR_INST, !m_pr_body.empty(), "!m_pr_body.empty()");
        words.insert(words.end(), m_pr_body.begin(), m_pr_body.end());
        return;
    }
    words.push_back(get_opcode());
    if (m_op_word != 0) words.push_back(m_op_word);
    if (c.has_filler()) words.push_back(m_filler);
    if (c.has_value()) words.push_back(m_value);
    if (c.has_filler_after_crc()) {
        PGMIO_CHECK(SOURCE_PR_INST, !m_pr_body.empty(), "!m_pr_body.empty()");
        // For these types the CRC goes before the body, so the trailing zero filler lies outside
        // the checked words.
        words.push_back(m_crc);
    }
    words.insert(words.end(), m_pr_body.begin(), m_pr_body.end());
    if (!c.has_filler_after_crc() && !c.is_eram_write_last_instruction()) words.push_back(m_crc);
}

// Leaves out header and tail kinds, giving just the words of the real instructions.
void PGMIO_PR_INST::append_data_to(std::vector<uint32_t>& words) const
{
    if (!m_instruction_code.is_header_data() && !m_instruction_code.is_tail_data()) append_to(words);
}

// Returns false and changes nothing for other types, so it can be called on any instruction. The
// zero check means build_pad7_header has to come first and a nonzero length cannot be replaced.
bool PGMIO_PR_INST::set_pad7_length(uint32_t n)
{
    if (!m_instruction_code.is_pad7_data()) return false;
    PGMIO_CHECK(SOURCE_PR_INST, !m_pr_body.empty() && m_pr_body[0] == 0, "m_pr_body[0] == 0");
    m_pr_body[0] = n;
    return true;
}

void PGMIO_PR_INST::dump(std::string& debug_buf) const
{
    PGMIO_CHECK(SOURCE_PR_INST, debug_buf.empty(), "debug_buf.empty()");
    m_instruction_code.to_string(debug_buf);
    char text[48];
    if (m_instruction_code.has_value()) {
        // The value is printed as signed, so one with the top bit set shows as negative.
        std::snprintf(text, sizeof text, " %d", static_cast<int32_t>(m_value));
        debug_buf += text;
    }
    // The CRC sits in the high half, so a CRC of 0x1234 prints as 12340000.
    std::snprintf(text, sizeof text, " %08x", m_crc);
    debug_buf += text;
    if (m_instruction_code.is_data_instruction()) {
        std::snprintf(text, sizeof text, " %d", m_frame_number);
        debug_buf += text;
    }
}
