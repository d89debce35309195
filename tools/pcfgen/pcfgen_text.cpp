// Reader of the text form of programming records and writer of the
// programming-record file.
#include "pcfgen_text.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "core_fileio.h"
#include "pgmio_jtag_info_export.h"

namespace {

// Everything one record collects before it becomes a PGMIO_PCF_FILE_INFO.
struct DRAFT {
    // Line of the "record" keyword, kept so that a record still open at the end of the text can be
    // reported where it began.
    unsigned line = 0;
    std::uint16_t flags = 0;
    std::uint16_t format_kind = 0;
    std::vector<PGMIO_PCF_FIELD> fields;
    std::vector<PGMIO_PCF_EXCEP> exceptions;
    std::vector<PGMIO_PCF_JEDEC> jedecs;
    // One inner vector per "sid" statement, all of the same length. The parameters below run
    // parallel to it: each "sid" also adds one block there, so both have the same size.
    std::vector<std::vector<std::uint16_t>> sids;
    std::vector<PGMIO_PCF_PARAMETERS> parameters;
    std::vector<std::uint16_t> sequence;
    PGMIO_PTAG_LIST_MAP ptags;
    std::vector<PGMIO_PCF_OPTIONS*> options;  // owned until handed over
    bool has_jtag = false;
    std::uint32_t jtag[4] = {0, 0, 0, 0};
    unsigned ir_length = 0;
    // Slot and code pairs in the order given. build() applies them in that order, so a second
    // "instr" for the same slot overrides the first.
    std::vector<std::pair<unsigned, std::uint64_t>> instructions;
    std::unique_ptr<PGMIO_F2P_CONSTANTS> f2p;
    std::unique_ptr<PGMIO_SPARE_ROW_CONSTANTS> spare_rows;
    std::unique_ptr<PGMIO_BREVAKO_CONSTANTS> brevako;
    std::unique_ptr<PGMIO_DEVICE_CONSTANTS> device;
    std::vector<PGMIO_USERCODE_INFO> usercodes;
    std::vector<std::unique_ptr<PGMIO_DRESKAN_CONSTANTS>> dreskan;
    std::vector<PGMIO_CFI_CONSTANTS> cfi;
    std::vector<PGMIO_ERAM_LOCATIONS> eram;
    std::unique_ptr<PGMIO_ASC_INFO> asc;
    // Three parallel lists, one element each per "internal_flash" statement. build() takes the
    // size of the first as the count for all three.
    std::vector<std::uint32_t> flash_enums, flash_sizes, flash_addrs;
    std::vector<std::int32_t> lutram;
    // Two values per segment, while iocsr_continuity has one, so segment i has its pair at 2 * i
    // and 2 * i + 1.
    std::vector<std::uint32_t> iocsr_pairs;
    std::vector<bool> iocsr_continuity;
    std::vector<std::int32_t> data_position;
    std::int32_t data_position_n = 0;
    // Tells a table of side 0, which is a valid statement, from no table at all; the empty vector
    // would look the same in both cases.
    bool has_data_position = false;
    std::uint32_t prog_mode[2] = {0, 0};
    std::uint32_t pfg_file_mask = 0;
    bool ieee1532 = false;
    bool enable_f2p = true;
    bool compression = false;
    std::uint32_t option_bits = 0;
    std::uint32_t idcode[2] = {0, 0};
    std::int32_t shift_register = 0;
    std::set<std::string> given;  // the single-valued statements seen

    // Frees the options only while the draft still owns them. build() empties the list once the
    // pointers have gone to the record, so an error before that point frees them here and a
    // success leaves nothing to free.
    ~DRAFT()
    {
        for (PGMIO_PCF_OPTIONS* option : options) delete option;
    }
};

// Carries a bare message from the helpers up to PCFGEN_TEXT::parse(), which puts the source name
// and line number in front. The helpers therefore need not know where their text came from.
class PARSE_ERROR {
public:
    explicit PARSE_ERROR(std::string text) : m_text(std::move(text)) {}
    const std::string& text() const { return m_text; }

private:
    std::string m_text;
};

// Reads one whole token as a number from 0 to max. max has to be a power of two less one, because
// a negative value is wrapped with it as a bit mask: with max 0xFF, "-1" gives (255 - 1 + 1) & 255
// = 255 and "-128" gives 128, while "-129" is refused since 128 exceeds 255 / 2 = 127.
std::uint64_t parse_number(const std::string& token, std::uint64_t max)
{
    if (token.empty()) throw PARSE_ERROR("missing number");
    // strtoull sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would make a good number look bad.
    errno = 0;
    char* end = nullptr;
    const bool negative = token[0] == '-';
    const char* text = token.c_str() + (negative ? 1 : 0);
    // strtoull itself would skip blanks and accept another sign. Asking for a digit first turns
    // away "--5", "+5" and a lone "-".
    if (!std::isdigit(static_cast<unsigned char>(*text))) throw PARSE_ERROR("\"" + token + "\" is not a number");
    // Decimal unless 0x-prefixed (mends "010" being read as octal 8).
    const bool hexadecimal = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    // A bare "0x" is refused as well: only the "0" is converted, end stays on the "x", and the
    // test below sees text left over.
    const unsigned long long value = std::strtoull(text, &end, hexadecimal ? 16 : 10);
    if (errno != 0 || *end != '\0') throw PARSE_ERROR("\"" + token + "\" is not a number");
    if (negative) {
        // Negative values are taken in two's complement of the field width.
        if (value == 0) return 0;
        if (value - 1 > max / 2) throw PARSE_ERROR("\"" + token + "\" is out of range");
        return (max - value + 1) & max;
    }
    if (value > max) throw PARSE_ERROR("\"" + token + "\" is out of range");
    return value;
}

// One statement split into tokens: token 0 is the keyword and the values are counted from 0 after
// it. The token list must not be empty, since keyword() reads element 0 unchecked; parse() skips
// blank lines before it builds a LINE. The readers check range as they convert, so a value that
// does not fit its field raises an error instead of being cut.
class LINE {
public:
    LINE(std::vector<std::string> tokens) : m_tokens(std::move(tokens)) {}
    const std::string& keyword() const { return m_tokens[0]; }
    std::size_t args() const { return m_tokens.size() - 1; }
    const std::string& text(std::size_t i) const
    {
        // Guards each reader by itself, so a statement that reads a value it did not count with
        // expect() still ends in an error and not in a read past the tokens.
        if (i + 1 >= m_tokens.size()) throw PARSE_ERROR("\"" + keyword() + "\" needs more values");
        return m_tokens[i + 1];
    }
    std::uint8_t u8(std::size_t i) const { return static_cast<std::uint8_t>(parse_number(text(i), 0xFF)); }
    std::uint16_t u16(std::size_t i) const { return static_cast<std::uint16_t>(parse_number(text(i), 0xFFFF)); }
    std::uint32_t u32(std::size_t i) const { return static_cast<std::uint32_t>(parse_number(text(i), 0xFFFFFFFFu)); }
    // Goes through the unsigned reader, so "-1" and "0xFFFFFFFF" both give -1. A positive decimal
    // above 2147483647 is accepted too and comes out negative.
    std::int32_t s32(std::size_t i) const { return static_cast<std::int32_t>(u32(i)); }
    bool flag(std::size_t i) const { return parse_number(text(i), 1) != 0; }
    void expect(std::size_t n) const
    {
        if (args() != n)
            throw PARSE_ERROR("\"" + keyword() + "\" takes " + std::to_string(n) + " values, not " +
                              std::to_string(args()));
    }
    void expect_at_least(std::size_t n) const
    {
        if (args() < n) throw PARSE_ERROR("\"" + keyword() + "\" needs at least " + std::to_string(n) + " values");
    }

private:
    std::vector<std::string> m_tokens;
};

// Turns hexadecimal text into a new array of n_bytes that the caller owns. Short text leaves the
// high bytes zero: "1A2" for 2 bytes gives byte 0 = 0xA2 and byte 1 = 0x01. All checks come before
// the allocation, so a refused token has nothing to free.
std::uint8_t* parse_hex_bytes(const std::string& token, std::size_t n_bytes)
{
    std::string digits = token;
    if (digits.rfind("0x", 0) == 0 || digits.rfind("0X", 0) == 0) digits = digits.substr(2);
    // For n_bytes 0 this refuses any text, as at least one digit is needed and none fits.
    if (digits.empty() || digits.size() > 2 * n_bytes)
        throw PARSE_ERROR("default data \"" + token + "\" does not fit " + std::to_string(n_bytes) + " bytes");
    for (char c : digits)
        if (!std::isxdigit(static_cast<unsigned char>(c))) throw PARSE_ERROR("\"" + token + "\" is not hexadecimal");
    auto* bytes = new std::uint8_t[n_bytes ? n_bytes : 1]();
    // The text is one number: its last two digits are byte 0.
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // Counts digits from the right. An even count is the low half of a byte and an odd one the
        // high half, so an odd number of digits needs no padding.
        const std::size_t from_end = digits.size() - 1 - i;
        const unsigned v = static_cast<unsigned>(std::stoi(std::string(1, digits[i]), nullptr, 16));
        bytes[from_end / 2] |= static_cast<std::uint8_t>(v << (4 * (from_end % 2)));
    }
    return bytes;
}

// Checks one statement and adds it to the draft. Some statements extend an earlier one and are
// refused without it: "param" needs "sid", "instr" needs "jtag", "f2p_padding" and "f2p_cff" need
// "f2p", "brevako_siid" needs "brevako" and "gia_mask" needs "device". An error here ends the
// whole parse, so a half-applied statement does not reach a record.
void add_statement(DRAFT& d, const LINE& l)
{
    const std::string& k = l.keyword();
    // Mends a repeated statement silently dropping what the first gave (codes, padding, masks, silicon IDs).
    static const std::set<std::string> single = {
        "flags",       "format", "prog_mode", "pfg_file_mask",  "ieee1532",      "enable_f2p", "compression",
        "option_bits", "idcode", "jtag",      "shift_register", "data_position", "f2p",        "spare_rows",
        "brevako",     "device", "asc"};
    // insert() reports false when the keyword is already in the set. Keywords outside the list may
    // be repeated and add to what the draft holds. A new statement that overwrites a value belongs
    // in the list above.
    if (single.count(k) && !d.given.insert(k).second) throw PARSE_ERROR("\"" + k + "\" given twice in one record");
    if (k == "flags") {
        l.expect(1);
        d.flags = l.u16(0);
    } else if (k == "format") {
        l.expect(1);
        d.format_kind = l.u16(0);
    } else if (k == "field") {
        l.expect(7);
        d.fields.emplace_back(l.u16(0), l.u16(1), l.u16(2), l.u16(3), l.u32(4), l.u16(5), l.u32(6));
    } else if (k == "field_bits") {
        l.expect(4);
        // Short form of "field" with both start values 0 and the two counts packed in one number:
        // 0x00020005 passes 5 from the low half and 2 from the high half, the same as "field 0 0 5
        // 2" with the remaining values alike.
        const std::uint32_t bits = l.u32(0);
        d.fields.emplace_back(0, 0, static_cast<std::uint16_t>(bits & 0xFFFF), static_cast<std::uint16_t>(bits >> 16),
                              l.u32(1), l.u16(2), l.u32(3));
    } else if (k == "exception") {
        l.expect(4);
        d.exceptions.emplace_back(l.u16(0), l.u16(1), l.u32(2), l.u32(3));
    } else if (k == "jedec") {
        l.expect(5);
        // The text gives one count and it is passed twice. The writer stores a single count and
        // refuses an entry whose m_n_cols and m_n_rows differ, so the two must stay equal.
        d.jedecs.emplace_back(l.u16(0), l.u16(1), l.u16(2), l.u16(2), l.u32(3), l.u32(4));
    } else if (k == "sid") {
        l.expect_at_least(1);
        std::vector<std::uint16_t> words;
        for (std::size_t i = 0; i < l.args(); ++i) words.push_back(l.u16(i));
        // The record keeps one length for all its ids, and build() joins their words into one
        // array. Ids of different lengths could not be told apart there.
        if (!d.sids.empty() && d.sids.front().size() != words.size())
            throw PARSE_ERROR("every silicon id of a record needs the same number of words");
        d.sids.push_back(words);
        // Adds the block that belongs to this id, even if no "param" follows. The writer reads as
        // many blocks as there are ids, so leaving this out would make it read past the array.
        d.parameters.emplace_back();
    } else if (k == "param") {
        if (d.parameters.empty()) throw PARSE_ERROR("\"param\" before the first \"sid\"");
        // Values go to the block of the latest "sid". Several "param" lines for one id add up, and
        // a name given again replaces its earlier value.
        PGMIO_PCF_PARAMETERS& block = d.parameters.back();
        for (std::size_t i = 0; i < l.args(); ++i) {
            const std::string& item = l.text(i);
            const std::size_t eq = item.find('=');
            if (eq == std::string::npos) throw PARSE_ERROR("\"" + item + "\" is not name=value");
            const std::string name = item.substr(0, eq);
            const std::string value = item.substr(eq + 1);
            if (name == "flags") {
                block.flags = static_cast<std::uint32_t>(parse_number(value, 0xFFFFFFFFu));
                continue;
            }
            // An index of N_SETTINGS or more stands for an unknown name, so it has to be refused
            // before set_setting() uses it.
            const std::size_t index = PGMIO_PCF_PARAMETERS::setting_index(name);
            if (index >= PGMIO_PCF_PARAMETERS::N_SETTINGS) throw PARSE_ERROR("unknown parameter \"" + name + "\"");
            block.set_setting(index, static_cast<std::uint16_t>(parse_number(value, 0xFFFF)));
        }
    } else if (k == "sequence") {
        for (std::size_t i = 0; i < l.args(); ++i) d.sequence.push_back(l.u16(i));
    } else if (k == "ptag") {
        l.expect_at_least(1);
        std::string kind = l.text(0);
        // The kind is a key, so it is lower-cased to let different spellings feed one list. A
        // repeated "ptag" of the same kind appends its values.
        std::transform(kind.begin(), kind.end(), kind.begin(), [](unsigned char c) { return std::tolower(c); });
        PGMIO_PTAG_LIST& tags = d.ptags[kind];
        for (std::size_t i = 1; i < l.args(); ++i) tags.push_back(l.u16(i));
    } else if (k == "option") {
        if (l.args() != 6 && l.args() != 7) throw PARSE_ERROR("\"option\" takes 6 or 7 values");
        // Every value is read before the default data is allocated (mends its leak when one is bad).
        const auto option = static_cast<PGMIO_PCF_OPTIONS_ENUM>(l.s32(0));
        const std::uint32_t addr = l.u32(1);
        const std::uint16_t size = l.u16(2);
        const bool polarity = l.flag(3);
        const std::uint8_t mask = l.u8(4);
        const std::uint16_t position = l.u16(5);
        if (l.args() == 7) {
            // The size is in bits and is rounded up to whole bytes: 12 bits give (12 + 7) / 8 = 2
            // bytes, so up to four hexadecimal digits fit.
            std::uint8_t* data = parse_hex_bytes(l.text(6), (static_cast<std::size_t>(size) + 7) / 8);
            d.options.push_back(new PGMIO_PCF_OPTIONS(option, addr, size, polarity, data, mask, position));
        } else {
            d.options.push_back(new PGMIO_PCF_OPTIONS(option, addr, size, polarity, mask, position));
        }
    } else if (k == "prog_mode") {
        l.expect(2);
        d.prog_mode[0] = l.u32(0);
        d.prog_mode[1] = l.u32(1);
    } else if (k == "pfg_file_mask") {
        l.expect(1);
        d.pfg_file_mask = l.u32(0);
    } else if (k == "ieee1532") {
        l.expect(1);
        d.ieee1532 = l.flag(0);
    } else if (k == "enable_f2p") {
        l.expect(1);
        d.enable_f2p = l.flag(0);
    } else if (k == "compression") {
        l.expect(1);
        d.compression = l.flag(0);
    } else if (k == "option_bits") {
        l.expect(1);
        d.option_bits = l.u32(0);
    } else if (k == "idcode") {
        l.expect(2);
        d.idcode[0] = l.u32(0);
        d.idcode[1] = l.u32(1);
    } else if (k == "shift_register") {
        l.expect(1);
        d.shift_register = l.s32(0);
    } else if (k == "data_position") {
        l.expect_at_least(1);
        const std::uint32_t n = l.u32(0);
        // Bounds the side before it is squared, so the table has at most 65536 values.
        if (n > 256) throw PARSE_ERROR("a data-position table of side " + std::to_string(n) + " is too large");
        // The side itself counts as a value: a table of side 3 needs 1 + 9 = 10.
        l.expect(1 + static_cast<std::size_t>(n) * n);
        d.data_position.clear();
        for (std::size_t i = 0; i < static_cast<std::size_t>(n) * n; ++i) d.data_position.push_back(l.s32(1 + i));
        d.data_position_n = static_cast<std::int32_t>(n);
        d.has_data_position = true;
    } else if (k == "jtag") {
        l.expect(5);
        for (std::size_t i = 0; i < 4; ++i) d.jtag[i] = l.u32(i);
        d.ir_length = l.u32(4);
        // Instruction codes are held in 64 bits, which sets the upper limit. A length of 0 would
        // leave no bits for a code.
        if (d.ir_length == 0 || d.ir_length > 64) throw PARSE_ERROR("instruction length must be 1 to 64 bits");
        d.has_jtag = true;
    } else if (k == "instr") {
        l.expect(2);
        if (!d.has_jtag) throw PARSE_ERROR("\"instr\" before \"jtag\"");
        const std::uint32_t slot = l.u32(0);
        // build() uses the slot as an index into a fixed table without a further check, so this
        // test is what keeps it inside.
        if (slot >= PGMIO_PCF_N_JTAG_INSTRUCTIONS) throw PARSE_ERROR("instruction slot must be 0 to 66");
        // Largest code of the given length: 10 bits allow up to 1023, and "-1" then means all ten
        // bits set. Length 64 is a case of its own because shifting a 64-bit value by 64 is
        // undefined.
        const std::uint64_t max = d.ir_length >= 64 ? ~0ull : (1ull << d.ir_length) - 1;
        d.instructions.emplace_back(slot, parse_number(l.text(1), max));
    } else if (k == "f2p") {
        l.expect(8);
        if (l.text(4).size() >= 15) throw PARSE_ERROR("configuration device name must be shorter than 15 characters");
        // A lone "-" stands for an empty name, since a token split at blanks cannot be empty
        // itself.
        const std::string cfg = l.text(4) == "-" ? std::string() : l.text(4);
        const std::uint32_t width = l.u32(7);
        if (width == 0 || width > 1024) throw PARSE_ERROR("data width must be 1 to 1024");
        d.f2p = std::make_unique<PGMIO_F2P_CONSTANTS>(l.u32(0), l.u32(1), l.u32(2), l.u32(3), cfg.c_str(), l.u32(5),
                                                      l.u32(6), width);
    } else if (k == "f2p_padding" || k == "f2p_cff") {
        l.expect(2);
        if (!d.f2p) throw PARSE_ERROR("\"" + k + "\" before \"f2p\"");
        const std::uint32_t index = l.u32(0);
        // The width given with "f2p" is the limit for both kinds of data. "f2p" cannot be repeated
        // in a record, so the width cannot change between these statements.
        if (index >= d.f2p->m_cb_data_width) throw PARSE_ERROR("index beyond the data width");
        if (k == "f2p_padding")
            d.f2p->set_parallel_padding_data(index, l.u32(1));
        else
            d.f2p->set_pluven_cff_data(index, l.u32(1));
    } else if (k == "spare_rows") {
        l.expect_at_least(1);
        // The count is passed on in 8 bits, so 256 rows would turn into 0. The first value of the
        // statement is not a row and is left out of the count.
        if (l.args() - 1 > 255) throw PARSE_ERROR("at most 255 spare rows");
        std::vector<std::uint16_t> rows;
        for (std::size_t i = 1; i < l.args(); ++i) rows.push_back(l.u16(i));
        d.spare_rows =
            std::make_unique<PGMIO_SPARE_ROW_CONSTANTS>(static_cast<std::uint8_t>(rows.size()), rows.data(), l.u16(0));
    } else if (k == "brevako") {
        l.expect(15);
        // Filled while a local pointer owns it and moved into the draft only when all values are
        // read and checked, so an error on the way frees it.
        auto brv = std::make_unique<PGMIO_BREVAKO_CONSTANTS>();
        brv->m_n_cols = l.u16(0);
        brv->m_n_rows = l.u16(1);
        brv->m_n_long_cols = l.u16(2);
        brv->m_n_words_per_short_col = l.u8(3);
        brv->m_n_words_per_long_col = l.u8(4);
        brv->m_n_bits_per_shift = l.u8(5);
        brv->m_n_error_verify_bits = l.u8(6);
        brv->m_n_cff_bits = l.u16(7);
        brv->m_total_unvm_size = l.u32(8);
        brv->m_unvm_start_addr = l.u32(9);
        brv->m_cff_bit_index = l.u8(10);
        brv->m_addr_reg_length = l.u8(11);
        brv->m_program_done_index = l.u8(12);
        brv->m_security_index = l.u8(13);
        brv->m_test_security_index = l.u8(14);
        if (brv->m_addr_reg_length > 32) throw PARSE_ERROR("address register length must be 0 to 32 bits");
        d.brevako = std::move(brv);
    } else if (k == "brevako_siid") {
        // A silicon-ID entry: its type (0 the family's own, 1 the other), eight
        // characters, byte 8 and byte 9.
        l.expect(4);
        if (!d.brevako) throw PARSE_ERROR("\"brevako_siid\" before \"brevako\"");
        PGMIO_BREVAKO_CONSTANTS& brv = *d.brevako;
        const std::string& text = l.text(1);
        if (text.size() != 8) throw PARSE_ERROR("a silicon ID has eight characters");
        // The tables grow by one entry per statement, ten bytes each in m_siid and one in
        // m_siid_type. For the third entry n is 2: 20 bytes are copied over, the characters go to
        // bytes 20 to 27, the two single values to 28 and 29, and the bit count becomes 240.
        if (brv.m_n_siid >= 16) throw PARSE_ERROR("at most 16 silicon IDs");
        const std::size_t n = brv.m_n_siid;
        // Read before the tables are allocated (mends their leak when one is bad).
        const std::uint8_t type = l.u8(0);
        const std::uint8_t byte8 = l.u8(2);
        const std::uint8_t byte9 = l.u8(3);
        auto* siid = new std::uint8_t[10 * (n + 1)];
        auto* types = new std::uint8_t[n + 1];
        std::copy(brv.m_siid, brv.m_siid + 10 * n, siid);
        std::copy(brv.m_siid_type, brv.m_siid_type + n, types);
        std::copy(text.begin(), text.end(), siid + 10 * n);
        siid[10 * n + 8] = byte8;
        siid[10 * n + 9] = byte9;
        types[n] = type;
        // The old tables may go only now, after their entries have been copied. Count and bit
        // count are then raised with them, so the object is consistent again when the statement
        // ends.
        delete[] brv.m_siid;
        delete[] brv.m_siid_type;
        brv.m_siid = siid;
        brv.m_siid_type = types;
        brv.m_n_siid = static_cast<std::uint8_t>(n + 1);
        brv.m_n_siid_bits = static_cast<std::uint16_t>(80 * (n + 1));
    } else if (k == "device") {
        l.expect(15);
        d.device = std::make_unique<PGMIO_DEVICE_CONSTANTS>(l.u32(0), l.s32(1), l.flag(2), l.flag(3), l.u32(4),
                                                            l.u32(5), l.s32(6), l.s32(7), l.s32(8), l.s32(9), l.s32(10),
                                                            l.s32(11), l.s32(12), l.s32(13), l.s32(14), nullptr);
    } else if (k == "gia_mask") {
        l.expect(2);
        if (!d.device) throw PARSE_ERROR("\"gia_mask\" before \"device\"");
        // The list is created by the first "gia_mask", and later ones append to it.
        if (!d.device->m_gia_mask_list) d.device->m_gia_mask_list = new std::vector<PGMIO_GIA_MASK>();
        d.device->m_gia_mask_list->emplace_back(l.u32(0), l.u32(1));
    } else if (k == "usercode") {
        l.expect(4);
        d.usercodes.emplace_back(l.u8(0), l.u8(1), l.u8(2), l.u8(3));
    } else if (k == "dreskan") {
        l.expect_at_least(3);
        const std::size_t n = l.args() - 3;
        // The number of blocks is passed on as a signed 16-bit value, and a larger one would come
        // out negative.
        if (n > 0x7FFF) throw PARSE_ERROR("too many blocks");
        // Read before the blocks are allocated (mends their leak when one is bad).
        const std::uint32_t option_bits_addr = l.u32(1);
        const std::uint32_t top_address = l.u32(2);
        const std::uint16_t siid = l.u16(0);
        auto* blocks = new std::uint32_t[n ? n : 1]();
        // The array is a bare pointer until the constants object takes it, so a bad block value
        // has to free it here before the error travels on.
        try {
            for (std::size_t i = 0; i < n; ++i) blocks[i] = l.u32(3 + i);
        } catch (...) {
            delete[] blocks;
            throw;
        }
        d.dreskan.push_back(std::make_unique<PGMIO_DRESKAN_CONSTANTS>(option_bits_addr, top_address,
                                                                      static_cast<std::int16_t>(n), blocks, siid));
    } else if (k == "cfi") {
        l.expect(17);
        if (l.text(2).size() > 63) throw PARSE_ERROR("flash name longer than 63 characters");
        const std::uint32_t siid[2] = {l.u32(0), l.u32(1)};
        d.cfi.emplace_back(siid, l.text(2).c_str(), l.u32(3), l.u32(4), l.u32(5), l.u32(6), l.flag(7), l.u32(8),
                           l.flag(9), l.u32(10), l.u32(11), l.u32(12), l.u32(13), l.u32(14), l.flag(15), l.flag(16));
    } else if (k == "eram") {
        l.expect(12);
        // The text order and the constructor order differ: value 5 goes in after value 8, and
        // value 11 before value 10. Changing either order means checking this mapping.
        d.eram.emplace_back(l.u16(0), l.u16(1), l.u16(2), l.u16(3), l.u16(4), l.u16(6), l.u16(7), l.u16(8), l.u16(5),
                            l.u16(9), l.flag(11), static_cast<PGMIO_MEMORY_TYPE_ENUM>(l.s32(10)));
    } else if (k == "asc") {
        l.expect(5);
        d.asc = std::make_unique<PGMIO_ASC_INFO>(l.u32(0), l.u16(1), l.u16(2), l.u8(3), l.u8(4));
    } else if (k == "internal_flash") {
        l.expect(3);
        d.flash_enums.push_back(l.u32(0));
        d.flash_sizes.push_back(l.u32(1));
        d.flash_addrs.push_back(l.u32(2));
    } else if (k == "lutram") {
        for (std::size_t i = 0; i < l.args(); ++i) d.lutram.push_back(l.s32(i));
    } else if (k == "iocsr") {
        l.expect(3);
        d.iocsr_pairs.push_back(l.u32(0));
        d.iocsr_pairs.push_back(l.u32(1));
        d.iocsr_continuity.push_back(l.flag(2));
    } else {
        // Unknown keywords are errors, so a misspelt statement cannot drop out of the record
        // unnoticed.
        throw PARSE_ERROR("unknown statement \"" + k + "\"");
    }
}

// Copies each item into an object of its own and returns a list of them. Deleting the list alone
// does not free the items. build() gives some of these lists to the record for good and uses
// others as temporaries, whose items it deletes itself.
template <class T>
std::vector<T*>* owned_list(const std::vector<T>& items)
{
    auto* list = new std::vector<T*>();
    for (const T& item : items) list->push_back(new T(item));
    return list;
}

// Copies the items into an array made with new[], to be freed with delete[]. An empty vector gives
// an array of length 0, which is not a null pointer but must not be read.
template <class T>
T* owned_array(const std::vector<T>& items)
{
    T* array = new T[items.size()]();
    std::copy(items.begin(), items.end(), array);
    return array;
}

// Turns a complete draft into a record that the caller owns. Lists and arrays made with new are
// given to the record to keep. Other data is passed as pointers to objects that the draft or a
// local still owns and frees afterwards, so a new setter call has to fit one of these two ways.
// Checks that span several statements are made here, as only "end" shows that the record is
// complete.
PGMIO_PCF_FILE_INFO* build(DRAFT& d)
{
    // The record stores these counts in 16 bits. 65536 entries would be cut to 0 while the list
    // stayed full, so the limits are tested before the casts below.
    auto check_count = [](std::size_t n, const char* what) {
        if (n > 0xFFFF) throw PARSE_ERROR(std::string("too many ") + what);
    };
    check_count(d.fields.size(), "data fields");
    check_count(d.exceptions.size(), "exception entries");
    check_count(d.jedecs.size(), "JEDEC-map entries");
    check_count(d.sids.size(), "silicon ids");
    check_count(d.sequence.size(), "sequence words");
    check_count(d.eram.size(), "ERAM locations");
    check_count(d.lutram.size(), "LUT-RAM offsets");
    check_count(d.iocsr_continuity.size(), "I/O configuration segments");
    const std::size_t sid_length = d.sids.empty() ? 0 : d.sids.front().size();
    check_count(sid_length, "silicon-id words");

    // Owned here until the end, so that the error raised for uneven option sizes frees the
    // half-filled record.
    auto info = std::make_unique<PGMIO_PCF_FILE_INFO>();
    info->set_n_fields(static_cast<std::uint16_t>(d.fields.size()));
    info->set_n_sid_values(static_cast<std::uint16_t>(d.sids.size()));
    info->set_n_exceptions(static_cast<std::uint16_t>(d.exceptions.size()));
    info->set_n_jedec_fields(static_cast<std::uint16_t>(d.jedecs.size()));
    info->set_sid_length(static_cast<std::uint16_t>(sid_length));
    info->set_sequence_length(static_cast<std::uint16_t>(d.sequence.size()));
    info->set_flags(d.flags);
    info->set_pcf_field_list(owned_list(d.fields));
    std::vector<std::uint16_t> sid_words;
    // Joins the ids end to end: {1, 2} and {3, 4} become 1 2 3 4. Word w of id i is then at i *
    // sid_length + w.
    for (const auto& sid : d.sids) sid_words.insert(sid_words.end(), sid.begin(), sid.end());
    info->set_sid_values(owned_array(sid_words));
    info->set_parameters(owned_array(d.parameters));
    info->set_pcf_excep_list(owned_list(d.exceptions));
    info->set_pcf_jedec_list(owned_list(d.jedecs));
    info->set_sequence(owned_array(d.sequence));
    if (!d.options.empty()) {
        std::uint32_t option_register_bits = 0;
        for (const PGMIO_PCF_OPTIONS* option : d.options) option_register_bits += option->m_size;
        // Options may have odd sizes as long as their sum fills whole bytes: 12 and 4 bits make 16
        // and pass, 12 and 3 make 15 and are refused. The test stands before the handover, so the
        // draft still owns the options when it fails.
        if (option_register_bits % 8 != 0)
            throw PARSE_ERROR("the option fields add up to " + std::to_string(option_register_bits) +
                              " bits, not whole bytes");
        info->set_options_list(new std::vector<PGMIO_PCF_OPTIONS*>(d.options));
        // The new list holds the same pointers, so the draft has to forget them or its destructor
        // would delete options that the record uses.
        d.options.clear();
    }
    info->set_size_of_shift_register(d.shift_register);
    if (d.has_data_position) info->set_data_position_table(d.data_position.data(), d.data_position_n);
    info->set_ptag_list(d.ptags);
    info->set_prog_mode_mask(d.prog_mode[0], d.prog_mode[1]);
    info->set_pfg_file_mask(d.pfg_file_mask);
    info->set_1532_compliant(d.ieee1532);
    info->set_enable_f2p(d.enable_f2p);
    info->set_compression_support(d.compression);
    info->set_n_options_bits(d.option_bits);
    info->set_jtag_idcode(d.idcode[0]);
    info->set_jtag_idmask(d.idcode[1]);
    if (d.f2p) info->set_f2p_constants(d.f2p.get());
    if (d.spare_rows) info->set_spare_row_constants(d.spare_rows.get());
    if (d.brevako) info->set_brevako_constants(d.brevako.get());
    if (d.device) info->set_device_constants(d.device.get());
    if (d.has_jtag) {
        std::vector<std::unique_ptr<PGM_BIT_ARRAY>> codes;
        // A table of bare pointers into codes. All slots get an array of the instruction length,
        // whether or not an "instr" names them, and codes has to live until the constants have
        // been handed over.
        PGM_BIT_ARRAY* table[PGMIO_PCF_N_JTAG_INSTRUCTIONS];
        for (unsigned i = 0; i < PGMIO_PCF_N_JTAG_INSTRUCTIONS; ++i) {
            codes.push_back(std::make_unique<PGM_BIT_ARRAY>(d.ir_length, 1));
            table[i] = codes.back().get();
        }
        for (const auto& [slot, code] : d.instructions) {
            // Bit 0 of the code goes to the lowest bit of byte 0. For a length of 10, code 0x155
            // puts 0x55 in byte 0 and 01 in the two low bits of byte 1. Bits are cleared as well
            // as set, so what the array held at the start does not show through.
            for (unsigned bit = 0; bit < d.ir_length; ++bit) {
                unsigned char& byte = table[slot]->data()[bit / 8];
                const unsigned char mask = static_cast<unsigned char>(1u << (bit % 8));
                byte = ((code >> bit) & 1u) ? static_cast<unsigned char>(byte | mask)
                                            : static_cast<unsigned char>(byte & ~mask);
            }
        }
        PGMIO_JTAG_CONSTANTS constants(d.jtag[0], d.jtag[1], d.jtag[2], table, d.jtag[3]);
        info->set_jtag_constants(&constants);
    }
    if (!d.usercodes.empty()) {
        std::unique_ptr<std::vector<PGMIO_USERCODE_INFO*>> list(owned_list(d.usercodes));
        info->set_usercode_list(list.get());
        // The smart pointer frees only the vector. The copies in it are deleted here, after the
        // setter has used them; the CFI list below works the same way.
        for (auto* item : *list) delete item;
    }
    if (!d.dreskan.empty()) {
        // Unlike the lists around it, this one borrows objects that the draft owns, so nothing is
        // deleted here.
        std::vector<PGMIO_DRESKAN_CONSTANTS*> list;
        for (auto& item : d.dreskan) list.push_back(item.get());
        info->set_dreskan_constants(&list);
    }
    if (!d.cfi.empty()) {
        std::unique_ptr<std::vector<PGMIO_CFI_CONSTANTS*>> list(owned_list(d.cfi));
        info->set_cfi_constants(list.get());
        for (auto* item : *list) delete item;
    }
    if (!d.eram.empty()) {
        info->set_n_eram_locations(static_cast<std::uint16_t>(d.eram.size()));
        info->set_eram_locations(d.eram.data());
    }
    if (d.asc) info->set_asc_info(d.asc.get());
    if (!d.flash_enums.empty()) {
        info->set_internal_flash_constants(new PGMIO_INTERNAL_FLASH_CONSTANTS(
            static_cast<std::uint32_t>(d.flash_enums.size()), owned_array(d.flash_enums), owned_array(d.flash_sizes),
            owned_array(d.flash_addrs)));
    }
    if (!d.lutram.empty()) info->set_lutram_map_offset(static_cast<std::uint16_t>(d.lutram.size()), d.lutram.data());
    if (!d.iocsr_continuity.empty()) {
        // vector<bool> packs its values as bits and has no array of bool to point to, so the flags
        // are copied into a real one for the call.
        std::unique_ptr<bool[]> continuity(new bool[d.iocsr_continuity.size()]);
        for (std::size_t i = 0; i < d.iocsr_continuity.size(); ++i) continuity[i] = d.iocsr_continuity[i];
        info->set_soc_iocsr_infos(static_cast<std::uint16_t>(d.iocsr_continuity.size()), d.iocsr_pairs.data(),
                                  continuity.get());
    }
    return info.release();
}

// Splits a line at blanks. A "#" starts a comment wherever it stands, even within a word, so no
// value can contain one. Without a "#", find() gives npos and the whole line is kept. A carriage
// return counts as a blank, so lines ending in CR LF read the same.
std::vector<std::string> tokenize(const std::string& line)
{
    std::string text = line.substr(0, line.find('#'));
    std::istringstream in(text);
    std::vector<std::string> tokens;
    std::string token;
    while (in >> token) tokens.push_back(token);
    return tokens;
}

}  // namespace

// Reads all records of a text or none. They are gathered in a local list and appended to the
// caller's only at the end, so on failure the caller's list is unchanged and error says why. On
// success the caller owns the info objects and frees them with release() or hands them on. A text
// without a record is an error.
bool PCFGEN_TEXT::parse(const std::string& text, const std::string& source_name, std::vector<PCFGEN_RECORD>& records,
                        std::string& error)
{
    std::vector<PCFGEN_RECORD> parsed;
    std::unique_ptr<DRAFT> draft;
    std::istringstream in(text);
    std::string line;
    unsigned number = 0;
    try {
        while (std::getline(in, line)) {
            ++number;
            try {
                std::vector<std::string> tokens = tokenize(line);
                if (tokens.empty()) continue;
                if (tokens[0] == "record") {
                    if (draft) throw PARSE_ERROR("\"record\" inside a record (missing \"end\")");
                    if (tokens.size() != 1) throw PARSE_ERROR("\"record\" takes no values");
                    draft = std::make_unique<DRAFT>();
                    draft->line = number;
                } else if (tokens[0] == "end") {
                    if (!draft) throw PARSE_ERROR("\"end\" outside a record");
                    PCFGEN_RECORD record;
                    record.format_kind = draft->format_kind;
                    // An error in build() is reported at the line of "end", as it concerns the
                    // record as a whole.
                    record.info = build(*draft);
                    parsed.push_back(record);
                    draft.reset();
                } else {
                    if (!draft) throw PARSE_ERROR("statement outside a record");
                    add_statement(*draft, LINE(tokens));
                }
            } catch (const PARSE_ERROR& e) {
                // Adds the place, as in "dev.txt:12: missing number". An exception thrown from a
                // handler goes to the outer try, so the prefix is added only once.
                throw PARSE_ERROR(source_name + ":" + std::to_string(number) + ": " + e.text());
            }
        }
        // The errors from here on are raised outside the inner try and so have to carry the source
        // name themselves.
        if (draft) throw PARSE_ERROR(source_name + ":" + std::to_string(draft->line) + ": record without \"end\"");
        if (parsed.empty()) throw PARSE_ERROR(source_name + ": no record");
    } catch (const PARSE_ERROR& e) {
        error = e.text();
        release(parsed);
        return false;
    }
    // Copies the pointers and with them the ownership. parsed must not be released after this, or
    // the caller would hold deleted objects.
    records.insert(records.end(), parsed.begin(), parsed.end());
    return true;
}

// Reads the file as a whole and uses its path as the source name in messages. An empty file gives
// an empty text, which parse() refuses as having no record.
bool PCFGEN_TEXT::parse_file(const std::string& path, std::vector<PCFGEN_RECORD>& records, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot be read";
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return parse(text.str(), path, records, error);
}

// Frees the info objects and empties the list, so a second call does nothing. Copies of a record
// share one info, so only one list may be released. Entries whose info was handed on must be set
// to null first, which delete ignores.
void PCFGEN_TEXT::release(std::vector<PCFGEN_RECORD>& records)
{
    for (PCFGEN_RECORD& record : records) delete record.info;
    records.clear();
}

// ---------------------------------------------------------------------------
// Writer
// ---------------------------------------------------------------------------
namespace {

// Appends the low byte first, whatever the byte order of the host: 0x1234 becomes 34 12. The
// 32-bit form below follows the same order.
void put16(std::string& out, std::uint16_t v)
{
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}

void put32(std::string& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

// Writes an 8-byte file head and then, for each record, a header followed by its body. Everything
// is gathered in memory and goes out in one call, so a record that is refused leaves the stream
// untouched. The records are only read and stay with the caller.
bool PCFGEN_WRITER::write(const std::vector<PCFGEN_RECORD>& records, std::ostream& out, std::string& error)
{
    // The length is given because the text contains zero bytes; without it the string would end
    // after "pcf".
    std::string bytes("pcf\0\0\0", 6);
    put16(bytes, static_cast<std::uint16_t>(PGMIO_PCF_DATA_SERVER::FILE_VERSION));
    for (std::size_t r = 0; r < records.size(); ++r) {
        const PGMIO_PCF_FILE_INFO* info = records[r].info;
        if (!info) {
            error = "record " + std::to_string(r + 1) + " is missing";
            return false;
        }
        const std::size_t n_fields = info->get_data_fields() ? info->get_data_fields()->size() : 0;
        const std::size_t n_exceptions = info->get_exception_list() ? info->get_exception_list()->size() : 0;
        const std::size_t n_jedec = info->get_jedec_list() ? info->get_jedec_list()->size() : 0;
        // The header takes its counts from the counters while the body is written from the lists.
        // If they differed, a reader would take the wrong number of entries.
        if (n_fields != info->get_n_fields() || n_exceptions != info->get_n_exceptions() ||
            n_jedec != info->get_n_jedec_fields()) {
            error = "record " + std::to_string(r + 1) + ": the counts do not match the lists";
            return false;
        }
        const std::size_t n_sid = info->get_n_sid_values();
        const std::size_t sid_words = n_sid * info->get_sid_length();

        std::string body;
        // Offsets count from the start of the record's header, not from the start of the file.
        // They hold only while RECORD_HEADER_SIZE equals the 48 bytes that the header code below
        // puts out, so a new header value means changing both.
        const std::uint32_t base = PGMIO_PCF_DATA_SERVER::RECORD_HEADER_SIZE;
        const std::uint32_t field_offset = base + static_cast<std::uint32_t>(body.size());
        for (std::size_t i = 0; i < n_fields; ++i) {
            const PGMIO_PCF_FIELD& f = *(*info->get_data_fields())[i];
            put16(body, f.m_start_col);
            put16(body, f.m_start_row);
            put16(body, f.m_n_cols);
            put16(body, f.m_n_rows);
            put32(body, f.m_mask);
            put16(body, f.m_flags);
            put32(body, f.m_start_offset);
            // A zero word brings the entry to 20 bytes. With two fields the parameters then start
            // at base + 40. An empty section takes no room, so its offset equals that of the next
            // one.
            put16(body, 0);
        }
        const std::uint32_t parameter_offset = base + static_cast<std::uint32_t>(body.size());
        for (std::size_t i = 0; i < n_sid; ++i) {
            const PGMIO_PCF_PARAMETERS& p = info->get_pcf_parameters()[i];
            put32(body, p.flags);
            for (std::size_t s = 0; s < PGMIO_PCF_PARAMETERS::N_SETTINGS; ++s) put16(body, p.get_setting(s));
            put16(body, 0);
        }
        const std::uint32_t exception_offset = base + static_cast<std::uint32_t>(body.size());
        for (std::size_t i = 0; i < n_exceptions; ++i) {
            const PGMIO_PCF_EXCEP& e = *(*info->get_exception_list())[i];
            put16(body, e.m_col);
            put16(body, e.m_row);
            put32(body, e.m_mask);
            put32(body, e.m_array_addr);
        }
        const std::uint32_t jedec_offset = base + static_cast<std::uint32_t>(body.size());
        for (std::size_t i = 0; i < n_jedec; ++i) {
            const PGMIO_PCF_JEDEC& j = *(*info->get_jedec_list())[i];
            // The entry has room for one count, so differing values would lose one of them. The
            // check covers records that were not built from the text form.
            if (j.m_n_cols != j.m_n_rows) {
                error = "record " + std::to_string(r + 1) + ": a JEDEC entry carries one count only";
                return false;
            }
            put16(body, j.m_col);
            put16(body, j.m_row);
            put16(body, j.m_n_rows);
            put16(body, 0);
            put32(body, j.m_mask);
            put32(body, j.m_flags);
        }
        const std::uint32_t sequence_offset = base + static_cast<std::uint32_t>(body.size());
        for (std::size_t i = 0; i < info->get_sequence_length(); ++i) put16(body, info->get_sequence()[i]);
        const std::uint32_t sid_offset = base + static_cast<std::uint32_t>(body.size());
        for (std::size_t i = 0; i < sid_words; ++i) put16(body, info->get_sid_values()[i]);

        // The offsets above were cast to 32 bits before this test. One can only have been cut if
        // the body is over the limit, and such a record is refused here before its header is made.
        if (body.size() + base > std::numeric_limits<std::uint32_t>::max()) {
            error = "record " + std::to_string(r + 1) + " is too large";
            return false;
        }
        std::string header;
        // The length of the record includes its header, so adding it to the start of one record
        // gives the start of the next.
        put32(header, static_cast<std::uint32_t>(base + body.size()));
        put16(header, info->get_n_fields());
        put16(header, info->get_n_sid_values());
        put16(header, info->get_n_exceptions());
        put16(header, records[r].format_kind);
        put16(header, info->get_n_jedec_fields());
        put16(header, info->get_sid_length());
        put16(header, info->get_sequence_length());
        put16(header, info->get_flags());
        put32(header, field_offset);
        // The header lists the offsets in another order than the body has its sections: the
        // silicon ids come second here, though their words are written last.
        put32(header, sid_offset);
        put32(header, parameter_offset);
        put32(header, exception_offset);
        put32(header, jedec_offset);
        put32(header, sequence_offset);
        // 1 if another record follows and 0 for the last one, so a reader can walk the file
        // without a total count.
        put32(header, r + 1 < records.size() ? 1u : 0u);
        bytes += header;
        bytes += body;
    }
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        error = "the output cannot be written";
        return false;
    }
    return true;
}

// Builds all bytes in memory before the file is opened, so a refused record does not touch the
// target path.
bool PCFGEN_WRITER::write_file(const std::vector<PCFGEN_RECORD>& records, const std::string& path, std::string& error)
{
    std::ostringstream buffer;
    if (!write(records, buffer, error)) return false;
    const std::string bytes = buffer.str();
    FIO_BIN_OFILE file;
    // The steps stop at the first one that fails. close() belongs to the chain because a file
    // counts as written only once closing has succeeded too.
    if (!file.open(FIO_PATH(path)) || !file.write(bytes.data(), bytes.size()) || !file.close()) {
        file.discard();
        error = path + ": cannot be written";
        return false;
    }
    return true;
}
