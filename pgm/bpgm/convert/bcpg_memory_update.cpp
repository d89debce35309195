// brenmor_convert --update_emb: replaces the contents of one embedded memory
// in an SRAM object file. The MIF gives the words, the address-mapping file
// (AMIF) the configuration bit of every word bit; the SOF is copied packet by
// packet with those bits overwritten, a note added to its creator text and a
// new checksum.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "bcpg_cmd.h"
#include "bpgm_msg.h"
#include "core_fileio_input.h"
#include "core_general.h"
#include "core_mappedio.h"
#include "core_templates.h"
#include "pgmio_device_export.h"
#include "pgmio_safe_format.h"
#include "prog_common.h"

namespace {

// Packet tags that decide what run does with a packet: creator text gets the note, the terminator
// gets the new checksum, and the data packet with the tag chosen from the AMIF's DEVICE line is
// patched. A packet with another tag is copied as it is.
constexpr uint16_t TAG_CREATOR = 1;
constexpr uint16_t TAG_TERMINATOR = 8;
constexpr uint16_t TAG_CRAM_DATA = 17;
constexpr uint16_t TAG_ERAM_DATA = 41;
// Length of the file header: the four signature bytes come first, the packet count sits at offset
// 8, and the first packet starts at offset 12.
constexpr size_t HEADER_BYTES = 12;
// Bytes at the front of a data packet's payload that come before configuration bit 0. It equals
// HEADER_BYTES in value only; the two lengths are independent.
constexpr size_t DATA_HEADER_BYTES = 12;

// CRC-16/X-25 (reflected polynomial 0x8408 from 0xFFFF); the stored value
// is the complement of the register. Chained over the written pieces.
void crc_update(uint16_t& reg, const uint8_t* data, size_t n)
{
    constexpr size_t CHUNK = size_t{1} << 24;  // bytes per call (the bit count is 32-bit)
    for (size_t done = 0; done < n; done += CHUNK) {
        const size_t piece = std::min(CHUNK, n - done);
        // The register goes in as the start value and comes back as the result, so cutting the
        // data into chunks gives the same CRC as one pass. A full chunk is 2^27 bits.
        reg = PROG_COMMON::calculate_crc16(data + done, 0, static_cast<uint32_t>(piece * 8), reg, 0x8408);
    }
}

// Little-endian read without a bounds check: the caller makes sure that at + 1 lies inside the
// data.
uint16_t get16(const std::vector<uint8_t>& d, size_t at)
{
    return static_cast<uint16_t>(d[at] | (d[at + 1] << 8));
}

uint32_t get32(const std::vector<uint8_t>& d, size_t at)
{
    // Each byte is widened to 32 unsigned bits before its shift, so a top byte of 0x80 or more
    // does not land in the sign bit of an int.
    return static_cast<uint32_t>(d[at]) | (static_cast<uint32_t>(d[at + 1]) << 8) |
           (static_cast<uint32_t>(d[at + 2]) << 16) | (static_cast<uint32_t>(d[at + 3]) << 24);
}

void put16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// Writes low byte first, the counterpart of get32; the caller provides the four bytes.
void put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A hexadecimal number at the start of text (after white space); false when
// no digit is there. Stops at the first character that is not a digit.
bool scan_hex(const std::string& text, uint32_t& value)
{
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    uint64_t v = 0;
    size_t digits = 0;
    while (i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i]))) {
        const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
        v = (v << 4) | static_cast<unsigned>(c <= '9' ? c - '0' : c - 'A' + 10);
        // Tested after each digit, so v cannot outgrow its 64 bits however long the text is.
        // Leading zeros are harmless, while "100000000" is refused at its ninth digit and leaves
        // value unchanged.
        if (v > 0xFFFFFFFFull) return false;
        ++i;
        ++digits;
    }
    value = static_cast<uint32_t>(v);
    return digits > 0;
}

// "KEY = value" after the keyword (the part from ";" on already dropped):
// white space, "=", white space, one word. False when it does not read.
bool read_assignment(const std::string& statement, size_t keyword_length, std::string& value)
{
    size_t i = keyword_length;
    const size_t blanks = i;
    while (i < statement.size() && std::isspace(static_cast<unsigned char>(statement[i]))) ++i;
    // At least one blank must stand between the keyword and "=", so "DEPTH = 8" and "DEPTH =8"
    // read, but "DEPTH=8" does not.
    if (i == blanks || i >= statement.size() || statement[i] != '=') return false;
    ++i;
    while (i < statement.size() && std::isspace(static_cast<unsigned char>(statement[i]))) ++i;
    const size_t start = i;
    while (i < statement.size() && !std::isspace(static_cast<unsigned char>(statement[i]))) ++i;
    // Only the first word after "=" counts: "16 words" gives "16".
    value = statement.substr(start, i - start);
    return !value.empty();
}

bool read_decimal(const std::string& text, uint32_t& value)
{
    // Nine digits reach 999999999 at most, which fits 32 bits, so the conversion below cannot
    // overflow. Signs, blanks and empty text are refused here.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    value = static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
    return true;
}

}  // namespace

void bcpg_report_illegal_mif_character(char character, const char* radix_name, const std::string& mif_path)
{
    // The character goes through uint8_t first because char may be signed: a byte 0xE9 is then
    // shown as 0xE9 and not as 0xFFFFFFE9.
    const std::string text =
        PGMIO_SAFE_FORMAT::format("Illegal character (%c - 0x%02X) encountered in MIF %s data", character,
                                  static_cast<unsigned>(static_cast<uint8_t>(character)), std::string(radix_name));
    bpgm_post(bpgm_msg_file_processing_error(mif_path, ". " + text));
}

// Gives the argument to the first path that is still empty, so the order on the command line
// decides: MIF, AMIF, input SOF, output SOF. Position alone tells the two SOF files apart. A
// refused argument leaves its slot empty, and a later one would be tried against that same slot.
bool BCPG_MEMORY_UPDATE::add_file_argument(const char* argument)
{
    bpgm_debug_print(2, "Processing file argument *%s*", argument ? argument : "nul");
    if (argument == nullptr || *argument == '\0') return false;
    struct TARGET {
        FIO_PATH* path;
        FIO_EXTENSION_TYPE type;
        bool must_exist;
    };
    // The order of this table is the order of the arguments. Only the output may name a file that
    // does not exist yet.
    const TARGET targets[] = {
        {&m_mif_path, FIO_MIF_EXT, true},
        {&m_amif_path, FIO_AMIF_EXT, true},
        {&m_input_sof_path, FIO_SOF_EXT, true},
        {&m_output_sof_path, FIO_SOF_EXT, false},
    };
    const TARGET* target = nullptr;
    for (const TARGET& t : targets) {
        if (!t.path->has_filename()) {
            target = &t;
            break;
        }
    }
    if (target == nullptr) {
        bpgm_post(bpgm_msg_unexpected_file_encountered(argument));
        return false;
    }
    const FIO_PATH candidate(argument);
    const std::string expected = FIO_EXTENSION_TYPE_INFO::get_extension_string(target->type);
    if (bcpg_dot_extension(candidate) != expected)
        bpgm_post(bpgm_msg_file_missing(expected));
    else if (target->must_exist && !FIO_FILE_SYSTEM::exists(candidate))
        bpgm_post(bpgm_msg_file_io_error(candidate.fullpath()));
    else
        *target->path = candidate;
    // The slot was empty when it was picked, so it has a file name now only if the candidate
    // passed both checks.
    return target->path->has_filename();
}

bool BCPG_MEMORY_UPDATE::check_arguments()
{
    const std::string mif = FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_MIF_EXT);
    const std::string amif = FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_AMIF_EXT);
    const std::string sof = FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_SOF_EXT);
    const std::pair<const FIO_PATH*, std::string> order[] = {{&m_mif_path, mif},
                                                             {&m_amif_path, amif},
                                                             {&m_input_sof_path, "input " + sof},
                                                             {&m_output_sof_path, "output " + sof}};
    // Stops at the first path that is absent, in argument order, so one message is posted even
    // when several are missing.
    for (const auto& [path, text] : order) {
        if (!path->has_filename()) {
            bpgm_post(bpgm_msg_file_missing(text));
            return false;
        }
    }
    return true;
}

// Loads the MIF and turns the text of each word into packed bits: bit b of word w ends up in byte
// b / 8 of m_mif_data_words[w], at position b % 8. run reads the bits back with the same formula.
bool BCPG_MEMORY_UPDATE::read_mif()
{
    MIO_FILE file(true);
    file.set_file_type(MIO_FILE::MIO_FILE_TYPE_MIF);
    file.set_file_name(m_mif_path.fullpath());
    if (!file.can_proceed_with_read() || !file.read_file(0, 0)) {
        bpgm_post(bpgm_msg_file_io_error(m_mif_path.fullpath()));
        return false;
    }
    m_mif_width = file.get_word_size();
    m_mif_n_words = file.get_number_of_words();
    m_mif_end_address = file.get_highest_address();
    m_memory_radix = file.get_memory_radix();
    m_address_radix = file.get_address_radix();
    m_mif_words = file.get_data_words();
    // The highest address and the length of the word list must both agree with the word count,
    // since the conversion loop indexes m_mif_words up to that count.
    if (m_mif_end_address != m_mif_n_words || m_mif_words.size() != m_mif_n_words) {
        bpgm_post(bpgm_msg_file_processing_error(m_mif_path.fullpath(), ""));
        return false;
    }
    // Number of bits one digit stands for. Only radixes that are powers of two are taken, because
    // there each digit maps to whole bits; the others are refused.
    unsigned digit_bits = 0;
    const char* radix_name = "";
    switch (m_memory_radix) {
        case MIO_RADIX_BIN:
            digit_bits = 1;
            radix_name = "binary";
            break;
        case MIO_RADIX_HEX:
            digit_bits = 4;
            radix_name = "hex";
            break;
        case MIO_RADIX_OCT:
            digit_bits = 3;
            radix_name = "octal";
            break;
        default:
            bpgm_post(bpgm_msg_radix_unsupported(m_mif_path.fullpath()));
            return false;
    }
    // Rounded up to whole bytes: a width of 12 bits takes 2 bytes.
    const size_t n_bytes = (m_mif_width + 7) / 8;
    m_mif_data_words.assign(m_mif_n_words, std::vector<uint8_t>(n_bytes, 0));
    for (uint32_t w = 0; w < m_mif_n_words; ++w) {
        const std::string& text = m_mif_words[w];
        uint32_t bit = 0;
        // Runs from the last character to the first, because the last digit holds the lowest bits.
        // With width 12, hex "1A5" puts 5 in bits 0 to 3, A in 4 to 7 and 1 in 8 to 11, giving the
        // bytes A5 01. A short text leaves the upper bits zero.
        for (size_t k = text.size(); k-- > 0;) {
            const char c = text[k];
            // Mended: only digits of the radix are taken (any other character
            // used to count as a value from its code).
            const bool hex_digit = std::isxdigit(static_cast<unsigned char>(c)) != 0;
            unsigned value = 0xFFu;
            if (hex_digit)
                value = c <= '9' ? static_cast<unsigned>(c - '0')
                                 : static_cast<unsigned>(std::toupper(static_cast<unsigned char>(c)) - 'A' + 10);
            // The shift catches digits too large for the radix: an 8 in octal data gives 8 >> 3 =
            // 1 and is refused.
            if (!hex_digit || (value >> digit_bits) != 0) {
                bcpg_report_illegal_mif_character(c, radix_name, m_mif_path.fullpath());
                return false;
            }
            // Digits beyond the word's width are dropped: nothing is written
            // past the word's bytes.
            for (unsigned b = 0; b < digit_bits; ++b, ++bit)
                if (bit < m_mif_width && ((value >> b) & 1u)) m_mif_data_words[w][bit / 8] |= uint8_t(1u << (bit % 8));
        }
    }
    return true;
}

// Reads the AMIF line by line into m_amif_mapping[word][bit], the configuration bit address of
// each word bit. It needs read_mif to have run, because BEGIN compares the two files' dimensions.
// The settings come first, then CONTENT and BEGIN, the list of words, and END.
bool BCPG_MEMORY_UPDATE::read_amif()
{
    const std::string path = m_amif_path.fullpath();
    // Mended: a folder opened as an empty file (the update then succeeded
    // without a mapping) and a FIFO blocked the run; neither is opened now.
    std::ifstream in;
    if (!FIO_FILE_SYSTEM::exists(m_amif_path) || !fio_open_input(in, path, UINT64_MAX)) {
        bpgm_post(bpgm_msg_file_io_error(path));
        return false;
    }
    std::string detail;
    // Records the reason and returns false in one step, so a caller can write "return error(...)".
    // The first reason is kept.
    auto error = [&detail](const std::string& text) {
        if (detail.empty()) detail = text;
        return false;
    };
    auto at_line = [](const char* format, unsigned line) { return PGMIO_SAFE_FORMAT::format(format, line); };

    bool content = false, in_list = false, list_done = false;
    std::string raw;
    unsigned line_number = 0;
    bool device_error = false;
    // Handles one line, so a statement cannot run over several lines. Returns false to stop the
    // reading, with the reason in detail or, for a device error, already posted.
    auto statement = [&](std::string text) -> bool {
        text = gen_remove_leading_and_trailing_white_spaces(text);
        if (text.empty() || text.rfind("--", 0) == 0) return true;
        // Upper case makes keywords and values independent of case: "on" counts as ON, and the
        // device is looked up by its upper-case name.
        text = stl_toupper(text);
        std::string rest;
        // Goes round again only after CONTENT or BEGIN, which may be followed by more text on the
        // same line. "CONTENT BEGIN" takes two passes, and text after BEGIN is already read as a
        // list line.
        for (;;) {
            const size_t word_end = text.find_first_of(" \t\r\n");
            const std::string keyword = text.substr(0, word_end);
            if (in_list) {
                // A prefix test, so "END;" is recognised too. It cannot swallow a word address,
                // because N is not a hexadecimal digit.
                if (keyword.rfind("END", 0) == 0) {
                    in_list = false;
                    list_done = true;
                    // Every configuration bit is mapped once.
                    for (const std::vector<uint32_t>& word : m_amif_mapping)
                        for (uint32_t a : word) {
                            m_lowest_address = std::min(m_lowest_address, a);
                            m_highest_address = std::max(m_highest_address, a);
                        }
                    if (m_amif_mapping.empty()) return true;
                    // The marks cover the mapped bits only (bounded by the
                    // memory's size), whatever the spread of the addresses.
                    std::unordered_set<uint32_t> seen;
                    // Widened before the multiplication; BEGIN has already held the product to
                    // MAX_MAPPED_BITS.
                    seen.reserve(static_cast<size_t>(m_amif_depth) * m_amif_width);
                    for (uint32_t w = 0; w < m_amif_depth; ++w)
                        for (uint32_t b = m_amif_width; b-- > 0;) {
                            const uint32_t a = m_amif_mapping[w][b];
                            // Words absent from the list still hold 0 for each bit, so with a
                            // width of two or more such a gap is refused here as a duplicate as
                            // well.
                            if (!seen.insert(a).second)
                                return error(PGMIO_SAFE_FORMAT::format(
                                    ". Duplicate address 0x%08X encountered for bit %d in word 0x%08X", a, b, w));
                        }
                    return true;
                }
                const size_t colon = text.find(':');
                if (colon == std::string::npos) return error(at_line(". Missing colon at line %d.", line_number));
                uint32_t address = 0;
                if (!scan_hex(text.substr(0, colon), address))
                    return error(at_line(". File format error at line %d.", line_number));
                // Must come before the address is used as an index into m_amif_mapping.
                if (address >= m_amif_depth)
                    return error(PGMIO_SAFE_FORMAT::format(". Word address 0x%08X extends beyond end address 0x%08X.",
                                                           address, m_amif_depth - 1));
                std::vector<uint32_t> bits;
                size_t pos = colon + 1;
                // Takes one address per word bit, separated by "|". For width 2, "3 : 1F | 1E;"
                // gives bits = {1F, 1E}, stored as bit 1 = 1F and bit 0 = 1E of word 3. The number
                // scan stops at the ";" by itself, and values past the width are not looked at.
                while (bits.size() < m_amif_width) {
                    const size_t bar = text.find('|', pos);
                    uint32_t a = 0;
                    if (!scan_hex(text.substr(pos, bar == std::string::npos ? std::string::npos : bar - pos), a)) break;
                    bits.push_back(a);
                    if (bar == std::string::npos) break;
                    pos = bar + 1;
                }
                if (bits.size() < m_amif_width)
                    return error(PGMIO_SAFE_FORMAT::format(". Insufficient data for word address 0x%08X.", address));
                // Listed from the highest bit down to bit 0.
                for (uint32_t k = 0; k < m_amif_width; ++k) m_amif_mapping[address][m_amif_width - 1 - k] = bits[k];
                return true;
            }
            // After END only blank lines and "--" comment lines are accepted.
            if (list_done) return error(at_line(". Unexpected input encountered at line %d.", line_number));
            if (keyword == "CONTENT" || keyword == "BEGIN") {
                if (keyword == "CONTENT") {
                    if (content) return error(at_line(". File format error at line %d.", line_number));
                    content = true;
                } else {
                    if (!content) return error(at_line(". File format error at line %d.", line_number));
                    // run walks the MIF words with the AMIF's depth and width, so both must match
                    // before any mapping is stored. They stay fixed from here on: DEPTH and WIDTH
                    // lines are no longer accepted once the list has begun.
                    if (m_amif_depth != m_mif_n_words || m_amif_width != m_mif_width)
                        return error(
                            PGMIO_SAFE_FORMAT::format(". Memory configuration mismatch between file %s and file %s.",
                                                      m_mif_path.fullpath(), m_amif_path.fullpath()));
                    // The product is taken in 64 bits because two nine-digit numbers exceed 32.
                    // The test precedes the allocation below, which grows with that product.
                    if (uint64_t{m_amif_depth} * m_amif_width > MAX_MAPPED_BITS)
                        return error(at_line(". File format error at line %d.", line_number));
                    m_amif_mapping.assign(m_amif_depth, std::vector<uint32_t>(m_amif_width, 0));
                    in_list = true;
                }
                rest = word_end == std::string::npos ? std::string() : text.substr(word_end);
                rest = gen_remove_leading_and_trailing_white_spaces(rest);
                if (rest.empty()) return true;
                text = rest;
                continue;
            }
            const char* const keywords[] = {"DEVICE", "DEPTH", "WIDTH", "LOCATION", "SADDRESS_RADIX", "DATA_INVERSION"};
            bool known = false;
            for (const char* k : keywords) known = known || keyword == k;
            // END closes a list and has no meaning before BEGIN.
            if (keyword == "END") return error(at_line(". File format error at line %d.", line_number));
            if (!known) return error(at_line(". Unexpected input encountered at line %d.", line_number));
            const size_t semicolon = text.find(';');
            if (semicolon == std::string::npos) return error(at_line(". Missing semi-colon at line %d.", line_number));
            std::string value;
            // Only the part before the semicolon is parsed; what follows it on the line is
            // ignored.
            if (!read_assignment(text.substr(0, semicolon), keyword.size(), value))
                return error(at_line(". Missing assignment at line %d.", line_number));
            if (keyword == "DEVICE") {
                m_amif_device = value;
                const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device(value);
                // A name that is not found gets the same number as the family refused just below,
                // so both cases end in the one message.
                const int family = device ? static_cast<int>(device->get_family_type()) : 73;
                if (family == 73) {
                    bpgm_post(bpgm_msg_invalid_device(value));
                    // Tells the reading loop that a message is already out, so that it does not
                    // add a general file error with an empty reason.
                    device_error = true;
                    return false;
                }
                // The device family decides which packet type holds the memory's bits. A family in
                // neither list is refused, since there would be no packet to patch.
                if (family == 8 || family == 9 || family == 19 || family == 61) {
                    m_data_tag = TAG_CRAM_DATA;
                } else if (family == 15 || family == 50) {
                    m_data_tag = TAG_ERAM_DATA;
                } else {
                    bpgm_post(bpgm_msg_diz_ivoice_is_not_supp(value));
                    device_error = true;
                    return false;
                }
            } else if (keyword == "DEPTH" || keyword == "WIDTH") {
                uint32_t number = 0;
                if (!read_decimal(value, number))
                    return error(at_line(". Missing assignment at line %d.", line_number));
                (keyword == "DEPTH" ? m_amif_depth : m_amif_width) = number;
            } else if (keyword == "LOCATION") {
                m_amif_location = value;
            } else if (keyword == "DATA_INVERSION") {
                // Any value other than ON turns the inversion off.
                m_data_inversion = value == "ON";
            }
            return true;
        }
    };

    while (std::getline(in, raw)) {
        ++line_number;
        if (!statement(raw)) {
            if (!device_error) bpgm_post(bpgm_msg_file_processing_error(path, detail));
            return false;
        }
    }
    // A data packet was chosen but no mapping read: refused before writing.
    if (m_data_tag != 0 && !list_done) {
        // Also reached when the file ends inside the list; the line named is the last one read.
        bpgm_post(bpgm_msg_file_processing_error(path, at_line(". File format error at line %d.", line_number)));
        return false;
    }
    return true;
}

// Loads the whole SOF, proves signature and checksum, then records the tag and length of each
// packet in m_pof_tags. run steps through the buffer by those lengths without bounds checks, so
// what is refused here protects the copying there.
bool BCPG_MEMORY_UPDATE::read_sof()
{
    const std::string path = m_input_sof_path.fullpath();
    if (!FIO_FILE_SYSTEM::exists(m_input_sof_path)) {
        bpgm_post(bpgm_msg_file_io_error(path));
        return false;
    }
    BTL_ZIFSTREAM in(path);
    if (!in.is_open() || in.fail()) {
        bpgm_post(bpgm_msg_file_io_error(path));
        return false;
    }
    // Kept so that run writes the output compressed exactly when the input was.
    m_input_compressed = in.is_zstream();
    m_input_stream_flag = in.is_encrypted();
    // Read to the end (a compressed input is longer than its file), bounded.
    m_input_file_data.clear();
    char buffer[65536];
    while (in) {
        in.read(buffer, sizeof buffer);
        // The last read is usually short and fails the stream; gcount still gives the bytes it
        // delivered, so the tail is kept.
        m_input_file_data.insert(m_input_file_data.end(), buffer, buffer + in.gcount());
        if (m_input_file_data.size() > MAX_SOF_BYTES) {
            bpgm_post(bpgm_msg_file_processing_error(path, ""));
            return false;
        }
    }
    if (in.has_error()) {
        bpgm_post(bpgm_msg_file_io_error(path));
        return false;
    }
    const std::vector<uint8_t>& d = m_input_file_data;
    const size_t size = d.size();
    if (size < 4 || d[0] != 'S' || d[1] != 'O' || d[2] != 'F' || d[3] != 0) {
        bpgm_post(bpgm_msg_unexpected_file_encountered(path));
        return false;
    }
    // Room for the header and the two checksum bytes. Without this test the packet count at offset
    // 8 could lie outside the data.
    if (size < HEADER_BYTES + 2) {
        bpgm_post(bpgm_msg_file_processing_error(path, ""));
        return false;
    }
    uint16_t reg = 0xFFFF;
    crc_update(reg, d.data(), size - 2);
    // The checksum covers everything except its own two bytes at the end. The cast is needed
    // because ~ works on an int and would leave the upper bits set, so the comparison would never
    // match.
    if (static_cast<uint16_t>(~reg) != get16(d, size - 2)) {
        bpgm_post(bpgm_msg_file_processing_error(path, ". CRC check failed"));
        return false;
    }
    m_n_packets = get32(d, 8);
    m_pof_tags.clear();
    uint64_t offset = HEADER_BYTES;
    // A packet is a 2-byte tag, a 4-byte length and the payload: one at offset 12 with length 20
    // is followed by the next at 38. The 64-bit offset keeps a huge length from wrapping back into
    // the data, and the vector grows with the packets found, not with the count the header claims.
    while (m_pof_tags.size() < m_n_packets && offset + 6 <= size) {
        const POF_TAG tag{get16(d, offset), get32(d, offset + 2)};
        m_pof_tags.push_back(tag);
        offset += uint64_t{tag.length} + 6;
    }
    // Mended: the checksum is written after the terminator's 6 bytes, so a
    // terminator that is not the last packet or holds other than 2 bytes (or
    // none at all) gave a broken output reported as written.
    const auto is_terminator = [](const POF_TAG& t) { return t.tag == TAG_TERMINATOR; };
    const bool terminator_last = !m_pof_tags.empty() && m_pof_tags.back().tag == TAG_TERMINATOR &&
                                 m_pof_tags.back().length == 2 &&
                                 std::count_if(m_pof_tags.begin(), m_pof_tags.end(), is_terminator) == 1;
    // The offset must land exactly on the end of the data. A last packet that runs past it, or
    // bytes left over behind it, are refused, so each recorded payload lies inside the buffer.
    if (m_pof_tags.size() != m_n_packets || offset != size || !terminator_last) {
        bpgm_post(bpgm_msg_file_processing_error(path, ""));
        return false;
    }
    return true;
}

bool BCPG_MEMORY_UPDATE::run()
{
    // The order matters: read_amif needs the MIF's dimensions, and all inputs are checked before
    // the output is opened.
    if (!check_arguments() || !read_mif() || !read_amif() || !read_sof()) return false;
    const std::string out_path = m_output_sof_path.fullpath();
    BTL_ZOFSTREAM out;
    out.open(out_path, BTL_IOS_OUT | BTL_IOS_BINARY | BTL_IOS_TRUNC, m_input_compressed, nullptr, 16, -1, false);
    const std::vector<uint8_t>& d = m_input_file_data;
    uint16_t reg = 0xFFFF;
    bool packets_ok = true;
    // Adds to the checksum and writes in one step, so the register covers exactly the bytes put
    // out so far.
    auto emit = [&](const uint8_t* data, size_t n) {
        crc_update(reg, data, n);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(n));
    };
    if (out.is_open()) {
        // The header is copied unchanged, because packets may grow but their number stays the
        // same.
        emit(d.data(), HEADER_BYTES);
        size_t offset = HEADER_BYTES;
        for (const POF_TAG& tag : m_pof_tags) {
            const uint8_t* packet = d.data() + offset;
            const size_t payload = tag.length;
            // An empty creator packet has no last byte to drop and is copied by the plain branch.
            if (tag.tag == TAG_CREATOR && payload > 0) {
                const std::string suffix =
                    " [Updated with " + m_mif_path.fullpath() + " using " + m_amif_path.fullpath() + "]";
                // Leaves out the last payload byte, the end of the text; the note and a new zero
                // byte follow. The payload therefore grows by the note alone: 10 bytes and a note
                // of 40 give 9 + 40 + 1 = 50, the length stored at offset 2.
                std::vector<uint8_t> p(packet, packet + 6 + payload - 1);
                p.insert(p.end(), suffix.begin(), suffix.end());
                p.push_back(0);
                put32(p.data() + 2, static_cast<uint32_t>(payload + suffix.size()));
                emit(p.data(), p.size());
            } else if (m_data_tag != 0 && tag.tag == m_data_tag) {
                std::vector<uint8_t> p(packet, packet + 6 + payload);
                // A payload shorter than its own header counts as no data, so the subtraction
                // cannot wrap and the first address is reported as out of bounds.
                const uint64_t data_bytes = payload >= DATA_HEADER_BYTES ? payload - DATA_HEADER_BYTES : 0;
                for (uint32_t w = 0; w < m_amif_depth && packets_ok; ++w)
                    for (uint32_t b = m_amif_width; b-- > 0;) {
                        const uint32_t a = m_amif_mapping[w][b];
                        if (a / 8 >= data_bytes) {
                            bpgm_post(bpgm_msg_out_of_bounds_address(a, m_amif_path.fullpath()));
                            packets_ok = false;
                            // Leaves the bit loop only; packets_ok then ends the word loop and the
                            // packet loop, so one bad address gives one message.
                            break;
                        }
                        bool bit = (m_mif_data_words[w][b / 8] >> (b % 8)) & 1u;
                        if (m_data_inversion) bit = !bit;
                        // Skips the packet header and the data header. Address 100 is byte 12, bit
                        // 4, and so changes bit 4 of p[6 + 12 + 12] = p[30].
                        uint8_t& target = p[6 + DATA_HEADER_BYTES + a / 8];
                        target = static_cast<uint8_t>(bit ? target | (1u << (a % 8)) : target & ~(1u << (a % 8)));
                    }
                if (!packets_ok) break;
                emit(p.data(), p.size());
            } else if (tag.tag == TAG_TERMINATOR) {
                // The terminator's tag and length belong to the checksum, so they go through emit
                // before the register is taken. The two checksum bytes are written directly, which
                // matches the range read_sof verifies.
                emit(packet, 6);
                uint8_t crc[2];
                put16(crc, static_cast<uint16_t>(~reg));
                out.write(reinterpret_cast<const char*>(crc), 2);
            } else {
                emit(packet, 6 + payload);
            }
            // Steps through the input, so it uses the input's length even where the creator packet
            // became longer in the output.
            offset += 6 + payload;
        }
    }
    if (!out.is_open() || out.fail()) {
        out.discard();
        bpgm_post(bpgm_msg_file_write_failure(out_path));
        return false;
    }
    if (!packets_ok) {
        // The output is not put in place; the input is left alone.
        out.discard();
        return false;
    }
    // Closing can still fail after all writes went well, so success is reported only after it.
    if (!out.close()) {
        bpgm_post(bpgm_msg_file_write_failure(out_path));
        return false;
    }
    return true;
}
