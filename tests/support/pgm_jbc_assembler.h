// A small byte-code assembler for tests and fuzz seeds: writes version-1 and
// version-2 byte-code images (header, notes, actions, procedures, symbols
// with plain, compressed and zeroed arrays, code) from a readable text form.
//
// Code text: instructions separated by ';' or new lines, each a mnemonic
// (table below) or "op <code>", then its operands. An operand is a number,
// a symbol name (its index), "@label" (a code offset, defined by "label:"),
// "&proc" (a procedure's code offset) or a 'string' (its string-table
// offset). Example: "push 2; push 3; add; exit".
#pragma once

#include <cctype>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace PGM_JBC {

// The top two bits of a code are its operand count: push (64) takes one, copy (128) two, cmpa
// (192) three, and codes below 64 none. assemble() checks operands by that rule, so a new entry
// must follow it.
inline const std::map<std::string, std::uint8_t>& mnemonics()
{
    static const std::map<std::string, std::uint8_t> table = {
        {"nop", 0},      {"dup", 1},      {"swap", 2},     {"add", 3},      {"sub", 4},      {"mul", 5},
        {"div", 6},      {"mod", 7},      {"shl", 8},      {"shr", 9},      {"not", 10},     {"and", 11},
        {"or", 12},      {"xor", 13},     {"lnot", 14},    {"gt", 15},      {"lt", 16},      {"ret", 17},
        {"cmps", 18},    {"pint", 19},    {"print", 20},   {"ds", 21},      {"dsc", 22},     {"is", 23},
        {"isc", 24},     {"predr1", 28},  {"predr", 29},   {"postdr1", 30}, {"postdr", 31},  {"preir1", 32},
        {"preir", 33},   {"postir1", 34}, {"postir", 35},  {"chr", 36},     {"exit", 37},    {"eq", 38},
        {"pop", 39},     {"abs", 44},     {"shuffle", 45}, {"zero", 47},    {"push", 64},    {"pushv", 65},
        {"jmp", 66},     {"call", 67},    {"next", 68},    {"pstr", 69},    {"state", 71},   {"irstop", 73},
        {"drstop", 74},  {"swapn", 75},   {"dupn", 76},    {"store", 77},   {"istore", 78},  {"bstore", 79},
        {"jz", 80},      {"dsa", 81},     {"isa", 82},     {"predra", 83},  {"postdra", 84}, {"preira", 85},
        {"postira", 86}, {"export", 87},  {"iload", 88},   {"bload", 89},   {"resize", 90},  {"exporta", 92},
        {"copy", 128},   {"rcopy", 129},  {"dsca", 130},   {"isca", 131},   {"wait", 132},   {"cmpa", 192},
    };
    return table;
}

// Collects notes, symbols, procedures and actions in calling order and turns them into bytes in
// image(). Names in code are looked up only then, so code may be given before the symbols it uses.
// image() changes nothing in the object and can be called again after more additions. Version 2
// ignores the text given to code().
class ASSEMBLER {
public:
    // version 1 or 2.
    explicit ASSEMBLER(int version) : m_version(version) {}

    void note(const std::string& key, const std::string& value) { m_notes.emplace_back(key, value); }

    // Symbols; each returns its index.
    int scalar(const std::string& name, std::int32_t value, bool integer = true)
    {
        // The value sits in the record itself, with no data. The cast keeps the bits of a negative
        // value: -1 is stored as 0xFFFFFFFF.
        return add(name, integer ? 0x14 : 0x04, std::uint32_t(value), 1, {});
    }
    // Boolean array with data in the image (bit i in byte i / 8).
    int bools(const std::string& name, std::uint32_t bits, std::vector<std::uint8_t> bytes)
    {
        // Rounds up to whole 32-bit words: 12 bits give 43 / 32 * 4 = 4 bytes, 33 bits give 8.
        // Missing bytes become zero and surplus ones are cut off.
        bytes.resize((bits + 31) / 32 * 4, 0);
        return add(name, 0x0C, 0, bits, bytes);
    }
    // The same data stored as a compressed stream (literal runs only).
    int compressed(const std::string& name, const std::vector<std::uint8_t>& bytes)
    {
        // The size of 0 is a placeholder; add() puts the stream's length there.
        return add(name, 0x0E, 0, 0, literal_stream(bytes));
    }
    // Carries a size but no data, so nothing goes into the data section for it.
    int bools_zero(const std::string& name, std::uint32_t bits) { return add(name, 0x08, 0, bits, {}); }
    int ints(const std::string& name, const std::vector<std::int32_t>& values)
    {
        std::vector<std::uint8_t> bytes;
        for (std::int32_t v : values) be32(bytes, std::uint32_t(v));
        // The size counts elements, not bytes: {7, -8, 9} is stored with size 3 and 12 bytes, high
        // byte first.
        return add(name, 0x1C, 0, std::uint32_t(values.size()), bytes);
    }
    int ints_zero(const std::string& name, std::uint32_t count) { return add(name, 0x18, 0, count, {}); }
    // Any record, for malformed cases.
    int raw_symbol(const std::string& name, std::uint8_t attr, std::uint32_t value, std::uint32_t size,
                   std::vector<std::uint8_t> data = {})
    {
        // Two fields are not always kept as given: attribute 0x0E gets the length of data as its
        // size, and non-empty data makes image() replace value with an offset.
        return add(name, attr, value, size, std::move(data));
    }

    // Version 2: a procedure's code and the actions; attribute 0 required,
    // 1 optional, 2 recommended.
    void procedure(const std::string& name, const std::string& code) { m_procedures.push_back({name, code}); }
    // The procedures may be defined later, but before image(), which throws std::out_of_range for
    // a name it does not find. One procedure may appear in several actions.
    void action(const std::string& name, const std::vector<std::pair<std::string, int>>& procedures)
    {
        m_actions.push_back({name, procedures});
    }
    // Version 1: the code.
    void code(const std::string& text) { m_main = text; }

    std::vector<std::uint8_t> image() const;

    // The compressed stream of bytes as literal runs: 32-bit length, then a
    // 0 flag and three bytes per run, least significant bit first.
    static std::vector<std::uint8_t> literal_stream(const std::vector<std::uint8_t>& bytes)
    {
        std::vector<std::uint8_t> out;
        unsigned bit = 0;
        auto put = [&](std::uint32_t v, int n) {
            for (int i = 0; i < n; ++i) {
                // Each eighth bit opens a new zero byte, so only set bits need writing and the
                // last byte is padded with zeros.
                if (bit % 8 == 0) out.push_back(0);
                if ((v >> i) & 1u) out.back() |= std::uint8_t(1u << (bit % 8));
                ++bit;
            }
        };
        // The length goes out low byte first, unlike the numbers be32() writes. Six bytes take 32
        // + 2 * 25 = 82 bits, which is 11 bytes.
        put(std::uint32_t(bytes.size()), 32);
        for (std::size_t i = 0; i < bytes.size(); i += 3) {
            put(0, 1);
            // The last run is filled up with zeros: four bytes become two runs, the second holding
            // one real byte. The length in front tells a reader where the data ends.
            for (std::size_t k = 0; k < 3; ++k) put(i + k < bytes.size() ? bytes[i + k] : 0, 8);
        }
        return out;
    }

private:
    struct SYMBOL {
        std::string name;
        std::uint8_t attr;
        std::uint32_t value, size;
        std::vector<std::uint8_t> data;
    };
    struct PROCEDURE {
        std::string name, code;
    };
    struct ACTION {
        std::string name;
        std::vector<std::pair<std::string, int>> procedures;
    };

    static void be32(std::vector<std::uint8_t>& out, std::uint32_t v)
    {
        for (int s = 24; s >= 0; s -= 8) out.push_back(std::uint8_t(v >> s));
    }
    // Overwrites four bytes that must already be there. It serves values known only later: jump
    // targets and header fields.
    static void put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i) out[at + std::size_t(i)] = std::uint8_t(v >> (24 - 8 * i));
    }
    int add(const std::string& name, std::uint8_t attr, std::uint32_t value, std::uint32_t size,
            std::vector<std::uint8_t> data)
    {
        // Applies to raw_symbol() as well, so a wrong size cannot be given to a compressed symbol
        // that way.
        if (attr == 0x0E) size = std::uint32_t(data.size());
        m_symbols.push_back({name, attr, value, size, std::move(data)});
        // The index is the position in m_symbols, which is also the operand that a symbol's name
        // turns into in code.
        return int(m_symbols.size() - 1);
    }

    // Assembles the code texts; string operands go into texts.
    std::vector<std::uint8_t> assemble(std::vector<std::uint8_t>& texts,
                                       std::map<std::string, std::uint32_t>* starts) const;

    int m_version;
    std::vector<std::pair<std::string, std::string>> m_notes;
    std::vector<SYMBOL> m_symbols;
    std::vector<PROCEDURE> m_procedures;
    std::vector<ACTION> m_actions;
    std::string m_main;
};

// Emits code in one pass, leaving zeros where a label or procedure is named, and patches those
// places at the end, when all offsets are known. Labels are shared by all procedures: one may jump
// to another's label, and a name defined twice keeps its last offset. starts receives each
// procedure's offset and must not be null when there are procedures.
inline std::vector<std::uint8_t> ASSEMBLER::assemble(std::vector<std::uint8_t>& texts,
                                                     std::map<std::string, std::uint32_t>* starts) const
{
    std::vector<std::uint8_t> code;
    std::map<std::string, std::uint32_t> labels;
    std::vector<std::pair<std::size_t, std::string>> fixups;  // @label or &proc
    auto run = [&](const std::string& text) {
        std::vector<std::string> tokens;
        std::string token;
        bool quoted = false;
        auto flush = [&] {
            if (!token.empty()) tokens.push_back(token);
            token.clear();
        };
        // Ends one instruction: takes leading labels, then the code, then the operands. Empty
        // instructions, as between two separators, are skipped.
        auto finish = [&] {
            flush();
            if (tokens.empty()) return;
            std::size_t i = 0;
            // Several labels may stand before one instruction, and one without an instruction
            // marks the offset of whatever comes next. A label needs a space after its colon,
            // since "l:push" is read as a single token.
            while (i < tokens.size() && tokens[i].back() == ':') {
                labels[tokens[i].substr(0, tokens[i].size() - 1)] = std::uint32_t(code.size());
                ++i;
            }
            if (i == tokens.size()) {
                tokens.clear();
                return;
            }
            std::uint8_t op;
            if (tokens[i] == "op") {
                // Base 0 accepts decimal, 0x for hexadecimal and a leading 0 for octal. Only the
                // low eight bits are kept.
                op = std::uint8_t(std::stoul(tokens[++i], nullptr, 0));
            } else {
                auto it = mnemonics().find(tokens[i]);
                if (it == mnemonics().end()) throw std::runtime_error("unknown mnemonic " + tokens[i]);
                op = it->second;
            }
            code.push_back(op);
            std::size_t operands = 0;
            for (++i; i < tokens.size(); ++i, ++operands) {
                const std::string& t = tokens[i];
                std::uint32_t v = 0;
                // The token still has its quotes, which are left out of the copy. In a program
                // whose first string is 'hi', that string gets offset 0 and the next one 3, after
                // the NUL.
                if (t[0] == '\'') {
                    v = std::uint32_t(texts.size());
                    texts.insert(texts.end(), t.begin() + 1, t.end() - 1);
                    texts.push_back(0);
                } else if (t[0] == '@' || t[0] == '&') {
                    // Remembers where the operand is about to go; the zero in v holds the place
                    // until the fixups run.
                    fixups.emplace_back(code.size(), t);
                } else if (std::isdigit(static_cast<unsigned char>(t[0])) || t[0] == '-') {
                    // Reading 64 bits lets both -8 and 0xFFFFFFFF through; the cast turns -8 into
                    // 0xFFFFFFF8.
                    v = std::uint32_t(std::stoll(t, nullptr, 0));
                } else {
                    bool found = false;
                    // The search stops at the first match, so a second symbol of the same name can
                    // be reached only by its number.
                    for (std::size_t s = 0; s < m_symbols.size() && !found; ++s)
                        if (m_symbols[s].name == t) v = std::uint32_t(s), found = true;
                    if (!found) throw std::runtime_error("unknown symbol " + t);
                }
                be32(code, v);
            }
            // This also holds for a code given with "op": op 132 needs two operands, as 132 >> 6
            // is 2.
            if (operands != std::size_t(op >> 6)) throw std::runtime_error("operand count of " + tokens[0]);
            tokens.clear();
        };
        for (char c : text) {
            if (c == '\'') {
                // The quote stays in the token, so finish() can tell a string from a name. Between
                // quotes, spaces, semicolons and line ends belong to the text; there is no way to
                // write a quote inside it.
                quoted = !quoted;
                token += c;
            } else if (!quoted && (c == ';' || c == '\n')) {
                finish();
            } else if (!quoted && std::isspace(static_cast<unsigned char>(c))) {
                flush();
            } else {
                token += c;
            }
        }
        // The last instruction needs no separator, and a text's tokens never run on into the next
        // procedure.
        finish();
    };
    if (m_version == 1) run(m_main);
    for (const PROCEDURE& p : m_procedures) {
        (*starts)[p.name] = std::uint32_t(code.size());
        run(p.code);
    }
    for (const auto& [at, name] : fixups) {
        const auto& table = name[0] == '@' ? labels : *starts;
        auto it = table.find(name.substr(1));
        if (it == table.end()) throw std::runtime_error("unknown target " + name);
        // Patching replaces four bytes with four, so offsets already recorded stay right.
        put32(code, at, it->second);
    }
    return code;
}

// Lays out header, strings, note strings, note table, action table, procedure table, symbol table,
// data and code, then two CRC bytes. The header starts as zeros and is filled in last, once each
// section's offset is known. Each table stores offsets relative to its own string area, while the
// header's offsets count from the start of the image.
inline std::vector<std::uint8_t> ASSEMBLER::image() const
{
    const bool v2 = m_version == 2;
    const std::size_t header = v2 ? 68 : 52;
    std::vector<std::uint8_t> texts;
    std::map<std::string, std::uint32_t> starts;
    // Comes first because it fills texts. These must open the string table, since the string
    // operands in the code are offsets from its start.
    const std::vector<std::uint8_t> code = assemble(texts, &starts);
    std::vector<std::uint8_t> out(header, 0);
    const std::size_t strings = out.size();
    out.insert(out.end(), texts.begin(), texts.end());
    // base is the start of the string area the offset counts from: strings for names, note_strings
    // for notes.
    auto add_string = [&](const std::string& s, std::size_t base) {
        const std::uint32_t at = std::uint32_t(out.size() - base);
        out.insert(out.end(), s.begin(), s.end());
        out.push_back(0);
        return at;
    };
    std::vector<std::uint32_t> symbol_names, action_names, procedure_names;
    for (const SYMBOL& s : m_symbols) symbol_names.push_back(add_string(s.name, strings));
    for (const ACTION& a : m_actions) action_names.push_back(add_string(a.name, strings));
    for (const PROCEDURE& p : m_procedures) procedure_names.push_back(add_string(p.name, strings));
    const std::size_t note_strings = out.size();
    std::vector<std::pair<std::uint32_t, std::uint32_t>> notes;
    for (const auto& n : m_notes) {
        // The key is added in a statement of its own, so that it lies before its value.
        const std::uint32_t k = add_string(n.first, note_strings);
        notes.emplace_back(k, add_string(n.second, note_strings));
    }
    const std::size_t note_table = out.size();
    for (const auto& n : notes) {
        be32(out, n.first);
        be32(out, n.second);
    }
    // Procedure records: one per use in an action, chained in action order.
    struct RECORD {
        std::uint32_t name, next;
        std::uint8_t attr;
        std::uint32_t offset;
    };
    std::vector<RECORD> records;
    std::vector<std::uint32_t> firsts;
    for (const ACTION& a : m_actions) {
        firsts.push_back(std::uint32_t(records.size()));
        for (std::size_t i = 0; i < a.procedures.size(); ++i) {
            std::uint32_t name = 0;
            // The loop runs to the end, so of two procedures with one name the last gives the name
            // offset; starts holds the last one's code offset as well.
            for (std::size_t p = 0; p < m_procedures.size(); ++p)
                if (m_procedures[p].name == a.procedures[i].first) name = procedure_names[p];
            // Zero ends a chain and cannot be mistaken for a link, since a real next is at least
            // 1. Two actions of two procedures each give next values 1, 0, 3, 0 and first records
            // 0 and 2.
            const std::uint32_t next = i + 1 < a.procedures.size() ? std::uint32_t(records.size() + 1) : 0;
            records.push_back({name, next, std::uint8_t(a.procedures[i].second), starts.at(a.procedures[i].first)});
        }
    }
    const std::size_t action_table = out.size();
    for (std::size_t i = 0; i < m_actions.size(); ++i) {
        be32(out, action_names[i]);
        be32(out, 0xFFFFFFFFu);
        be32(out, firsts[i]);
    }
    const std::size_t procedure_table = out.size();
    for (const RECORD& r : records) {
        be32(out, r.name);
        be32(out, r.next);
        // The attribute takes a single byte, so a procedure record is 13 bytes long and later ones
        // are not aligned to four.
        out.push_back(r.attr);
        be32(out, r.offset);
    }
    const std::size_t symbol_table = out.size();
    std::vector<std::uint8_t> data;
    for (std::size_t i = 0; i < m_symbols.size(); ++i) {
        const SYMBOL& s = m_symbols[i];
        std::uint32_t value = s.value;
        if (!s.data.empty()) {
            value = std::uint32_t(data.size());
            data.insert(data.end(), s.data.begin(), s.data.end());
        }
        out.push_back(s.attr);
        if (v2) {
            be32(out, symbol_names[i]);
        } else {
            // Version 1 has two bytes for the name offset, making records of 11 bytes instead of
            // 13. Names must therefore start within the first 65536 bytes of the string table.
            out.push_back(std::uint8_t(symbol_names[i] >> 8));
            out.push_back(std::uint8_t(symbol_names[i]));
        }
        be32(out, value);
        be32(out, s.size);
    }
    const std::size_t data_section = out.size();
    out.insert(out.end(), data.begin(), data.end());
    const std::size_t code_start = out.size();
    out.insert(out.end(), code.begin(), code.end());
    const std::size_t code_end = out.size();
    // Version 2 puts two offsets before the shared ones, moving them by 8, and two counts before
    // the shared counts, moving those by 16. The last count thus ends at byte 68, against 52 in
    // version 1.
    const std::size_t h = v2 ? 8 : 0;
    // The low byte tells the versions apart; set_crc() reads it back as image[3].
    put32(out, 0, v2 ? 0x4A414D01 : 0x4A414D00);
    if (v2) {
        put32(out, 4, std::uint32_t(action_table));
        put32(out, 8, std::uint32_t(procedure_table));
        put32(out, 48, std::uint32_t(m_actions.size()));
        put32(out, 52, std::uint32_t(records.size()));
    }
    put32(out, h + 4, std::uint32_t(strings));
    put32(out, h + 8, std::uint32_t(note_strings));
    put32(out, h + 12, std::uint32_t(note_table));
    put32(out, h + 16, std::uint32_t(symbol_table));
    put32(out, h + 20, std::uint32_t(data_section));
    put32(out, h + 24, std::uint32_t(code_start));
    put32(out, h + 28, std::uint32_t(code_end));
    // The CRC offset, at byte 40 in version 2 and 32 in version 1, where set_crc() looks for it.
    // It equals the end of the code because the CRC follows directly.
    put32(out, h + 32, std::uint32_t(code_end));
    put32(out, 2 * h + 44, std::uint32_t(m_notes.size()));
    put32(out, 2 * h + 48, std::uint32_t(m_symbols.size()));
    // Room for the CRC, which stays zero until set_crc() is called.
    out.push_back(0);
    out.push_back(0);
    return out;
}

// Writes the image's CRC (the two bytes at the CRC offset of the header: the
// complemented reflected CRC-16 of polynomial 0x8408 over every byte before
// them) so that file readers accept the image.
inline void set_crc(std::vector<std::uint8_t>& image)
{
    const bool v2 = image.size() > 4 && image[3] == 1;
    const std::size_t at = (v2 ? 40 : 32);
    if (image.size() < at + 4) return;
    const std::uint32_t offset = std::uint32_t(image[at]) << 24 | std::uint32_t(image[at + 1]) << 16 |
                                 std::uint32_t(image[at + 2]) << 8 | image[at + 3];
    // An offset without room for two bytes behind it leaves the image unchanged, as does an image
    // too short for the header field above.
    if (std::size_t(offset) + 2 > image.size()) return;
    // The sum stops before the CRC's own bytes, so a second call gives the same result. After
    // changing an earlier byte, call it again.
    std::uint16_t crc = 0xFFFF;
    for (std::uint32_t i = 0; i < offset; ++i) {
        crc ^= image[i];
        for (int b = 0; b < 8; ++b) crc = (crc & 1u) ? std::uint16_t((crc >> 1) ^ 0x8408) : std::uint16_t(crc >> 1);
    }
    crc = std::uint16_t(~crc);
    // High byte first, like the other numbers in the image.
    image[offset] = std::uint8_t(crc >> 8);
    image[offset + 1] = std::uint8_t(crc);
}

// A program that touches every kind of symbol, scans with and without
// capture, waits, prints and calls: the seed of the interpreter's fuzz
// target and mutation test. Version 2 names its actions "A", "PROGRAM" and
// "VERIFY".
inline std::vector<std::uint8_t> sample_program(int version)
{
    ASSEMBLER a(version);
    a.note("DEVICE", "TEST");
    a.bools("B", 12, {0x5A, 0x0C});
    a.compressed("C", {1, 2, 3, 4, 5, 6});
    a.bools_zero("Z", 40);
    a.ints("I", {7, -8, 9});
    a.ints_zero("M", 4);
    a.scalar("DO_PROGRAM", 0);
    // Both versions use the same text. "call @f" refers to a label further on and "jz @l" to one
    // already seen, so both directions of patching are covered. B and Z become the symbol indexes
    // 0 and 2.
    const std::string code =
        "push 4; push 11; bload B; push 1; iload I; add; push 2; push 0; dsa Z; push 3; push 0; push 2; push 0; "
        "push 2; push 0; dsca B Z; push 0; push 1; push 2; push 0; wait 6 1; pstr 'hi'; pint; print; "
        "call @f; l: push 1; jz @l; push 0; exit; f: push 5; push 7; is; ret";
    if (version == 1) {
        a.code(code);
    } else {
        a.procedure("P", code);
        a.procedure("Q", "push 1; push 9; ds; ret");
        // The three actions share P and Q, which gives six procedure records for two pieces of
        // code; VERIFY names them in reverse order.
        a.action("A", {{"P", 0}, {"Q", 2}});
        a.action("PROGRAM", {{"P", 0}, {"Q", 1}});
        a.action("VERIFY", {{"Q", 2}, {"P", 0}});
    }
    return a.image();
}

// A STAPL program with notes of key programming, a recommended procedure,
// loops, prints, scans with capture and compare, and a wait: compiled, the
// seed of the interpreter's fuzz target and mutation test.
inline std::string sample_stapl()
{
    // The widths and bounds agree and should be changed together: 64 bits for sixteen hexadecimal
    // digits, a 10-bit scan for $3FF, and a loop from 0 to 2 over three integers.
    return "NOTE \"MAX_FREQUENCY\" \"1000000\";\nNOTE \"MIN_FREQUENCY\" \"1000\";\nNOTE \"NOM_FREQUENCY\" \"100000\";\n"
           "ACTION PROGRAM = P, RECOMMENDED DO_VERIFY;\nACTION KEY_PROGRAM = P;\n"
           "DATA D;\nBOOLEAN b[64] = $0123456789ABCDEF;\nBOOLEAN c[8];\nBOOLEAN ok;\nINTEGER i;\n"
           "INTEGER l[3] = 1, 2, 3;\nENDDATA;\n"
           "PROCEDURE P USES D;\nFOR i = 0 TO 2;\nPRINT \"i \", l[i];\nNEXT i;\nIRSCAN 10, $3FF;\n"
           "DRSCAN 8, b[7..0], CAPTURE c[7..0];\nWAIT IDLE, 10 CYCLES, 1 USEC, IDLE;\nEXIT 0;\nENDPROC;\n"
           "PROCEDURE DO_VERIFY;\nDRSCAN 8, $00, COMPARE $FF, $0F, ok;\nENDPROC;\n";
}

}  // namespace PGM_JBC
