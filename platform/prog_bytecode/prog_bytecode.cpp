// The STAPL compiler: parser, checks and code generation for the byte-code
// player's stack machine, then the container writer.
#include "prog_bytecode.h"

#include <cerrno>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>

#include "core_fileio.h"
#include "core_templates.h"
#include "prog_bytecode_internal.h"
#include "prog_bytecode_lexer.h"

namespace jbc2 {

namespace {

// The CRC of the first size characters of the source with every CR that ends a
// line (CR LF) left out: the text as a writer on a CR LF platform sums it.
std::uint16_t crc_with_lf_line_ends(const std::string& source, std::size_t size)
{
    // A lone CR stays in the sum. The look-ahead runs to the end of the whole source, not to size,
    // so a CR that is the last character counted is still dropped when its LF follows just behind.
    // For example "A", CR, LF, "B" is summed as the three characters "A", LF, "B".
    std::string text;
    text.reserve(size);
    for (std::size_t i = 0; i < size; ++i)
        if (!(source[i] == '\r' && i + 1 < source.size() && source[i + 1] == '\n')) text += source[i];
    return jbc2_crc16(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// Instruction codes of the stack machine.
enum Op : std::uint8_t {
    // The two top bits of a code tell how many 32-bit operand words follow it: none below 64, one
    // from 64, two from 128, three from 192. OP_PUSH (64) carries one, OP_WAIT (132) two and
    // OP_COMPARE (192) three. A new code must lie in the range that matches its operands.
    OP_DUP = 1,
    OP_ADD = 3,
    OP_SUB = 4,
    OP_MUL = 5,
    OP_DIV = 6,
    OP_MOD = 7,
    OP_SHL = 8,
    OP_SHR = 9,
    OP_NOT = 10,
    OP_AND = 11,
    OP_OR = 12,
    OP_XOR = 13,
    OP_LNOT = 14,
    OP_GT = 15,
    OP_LT = 16,
    OP_RET = 17,
    OP_PRINT_INT = 19,
    OP_PRINT = 20,
    OP_DS = 21,
    OP_IS = 23,
    // Base of a family that amble() computes: 28 + 2 * kind for a count alone and 29 + 2 * kind
    // for a count with a value, kind being 0 to 3. The codes 30 to 35 are therefore in use
    // although they have no names here.
    OP_PREDR_ONES = 28,
    OP_PREDR_VALUE = 29,
    OP_CHR = 36,
    OP_EXIT = 37,
    OP_EQ = 38,
    OP_POP = 39,
    OP_ABS = 44,
    OP_ZERO = 47,
    OP_PUSH = 64,
    OP_PUSHV = 65,
    OP_JMP = 66,
    OP_CALL = 67,
    OP_NEXT = 68,
    OP_PSTR = 69,
    OP_STATE = 71,
    OP_IRSTOP = 73,
    OP_DRSTOP = 74,
    OP_STORE = 77,
    OP_STORE_IELEM = 78,
    OP_STORE_BITS = 79,
    OP_JZ = 80,
    OP_DS_ARRAY = 81,
    OP_IS_ARRAY = 82,
    // Base of four consecutive codes, 83 to 86, one for each kind in amble().
    OP_PREDR_ARRAY = 83,
    OP_EXPORT_INT = 87,
    OP_LOAD_IELEM = 88,
    OP_LOAD_BITS = 89,
    OP_EXPORT_ARRAY = 92,
    OP_COPY = 128,
    OP_DSC = 130,
    OP_ISC = 131,
    OP_WAIT = 132,
    OP_COMPARE = 192,
};

// Int and Bool are single values. BoolVec is the type of slices and Boolean literals, while a bare
// array name has the type IntArray or BoolArray. The checks treat the last two differently: a
// slice may be an operand of an operator, a whole array may not.
enum class Type { Int, Bool, BoolVec, IntArray, BoolArray };

struct Bits {
    std::vector<std::uint8_t> bytes;  // bit i in byte i/8, least significant first
    // For a compressed literal this is the expanded length in bits, a multiple of eight. It is set
    // even when the literal was only measured and bytes stayed empty, so count alone does not
    // prove that bytes can be indexed.
    std::uint32_t count = 0;
    bool compressed = false;           // an "@" literal: stream below
    std::vector<std::uint8_t> stream;  // its compressed stream
};

// One node of an expression tree. Num uses num, Lit uses bits, and Var, Elem and Slice use sym. An
// element keeps its index in a; a slice keeps the high index in a and the low one in b, as they
// are written: A[7..0] has 7 in a and 0 in b.
struct Expr {
    enum Kind { Num, Var, Elem, Slice, Lit, Unary, Binary, Func } kind = Num;
    std::int64_t num = 0;
    int sym = -1;
    std::string op;
    std::unique_ptr<Expr> a, b;
    Bits bits;
    std::uint32_t line = 0;
    int height = 1;  // of the tree below, bounded so that walking it cannot exhaust the stack
    Type type = Type::Int;
};
using ExprPtr = std::unique_ptr<Expr>;

// What the compiler knows of a variable. Its place in m_syms equals the place of its Symbol record
// in the container, and that number is the operand of the instructions that use the variable, so
// both lists must grow together.
struct SymInfo {
    std::string name;
    std::string owner;  // data block or procedure
    Type type = Type::Int;
    std::uint32_t size = 0;  // array bits or elements
    // Set for arrays only. A scalar with an initial value keeps false here, although its container
    // record carries ATTR_HAS_DATA, and so remains assignable.
    bool has_data = false;   // array with initial data (read-only in the player)
};

// A data block or a procedure; both kinds share one map and therefore one name space. names leads
// from an upper-case variable name to its index in m_syms. code_offset has a meaning for
// procedures only.
struct Block {
    bool is_data = false;
    std::vector<std::string> uses;  // upper-case names
    std::map<std::string, int> names;
    std::uint32_t code_offset = 0;
    std::uint32_t line = 0;
};

// An action as parsed. The procedure names stay text until run() has read the whole source,
// because an action may stand before the procedures it lists. The number beside each name is its
// attribute: 0 plain, 1 OPTIONAL, 2 RECOMMENDED.
struct ActionSpec {
    std::string name;
    std::string description;
    std::vector<std::pair<std::string, std::uint8_t>> procedures;
    std::uint32_t line = 0;
};

// A range of bits of a Boolean array: pushes of its first and last index.
struct Range {
    int sym = -1;
    // Calling one of these emits code that pushes the index. The caller thus decides the order on
    // the stack, which differs between instructions, and may emit the same bound more than once.
    // They can refer to the expression they came from, which must outlive the Range.
    std::function<void()> first, last;
};

// Bounds of the compiler's recursions, far below what exhausts a thread's
// stack (also under the sanitizers): expression nesting, expression tree
// height (the code generator and the constant folder walk the tree). IF
// statements nest without recursion; their depth is bounded all the same.
constexpr int MAX_DEPTH = 48;
// Nesting does not limit a long chain: a sum adds one level of height for each operator without a
// parenthesis. A sum of 256 plain operands has height 256 and passes; one more operand is refused.
constexpr int MAX_HEIGHT = 256;
constexpr int MAX_NESTING = 256;
// Mended: 2^28 bits refused the configuration array of a 256 Mbit device
// (its image and header run past 2^28); 2^29 bits hold a 512 Mbit device.
constexpr std::uint32_t MAX_ARRAY_BITS = 1u << 29;
// At four bytes an element, the largest integer array takes 16 MiB of initial data.
constexpr std::uint32_t MAX_INT_ELEMENTS = 1u << 22;

// The position in this table is the number written into the code for a state, so the order is part
// of the output format. RESET is 0 and IDLE is 1; wait() uses that 1 as its default.
const char* const STATES[] = {"RESET",   "IDLE",    "DRSELECT", "DRCAPTURE", "DRSHIFT",   "DREXIT1",
                              "DRPAUSE", "DREXIT2", "DRUPDATE", "IRSELECT",  "IRCAPTURE", "IRSHIFT",
                              "IREXIT1", "IRPAUSE", "IREXIT2",  "IRUPDATE"};

// The cast matters: std::toupper is undefined for a negative char, which a byte above 127 can be
// where char is signed.
std::string upper(std::string s)
{
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// A one-pass compiler: the parse methods pull tokens through peek() and next() and emit code while
// they read, keeping a tree for single expressions only. Targets not yet known are written as 0
// and patched later, labels at the end of their procedure and calls at the end of run(). The state
// is never reset, so one object compiles one source, and the source string must outlive it.
class Compiler {
public:
    // given: the data of "@" and "$" literals given beside the source (moved out as they are used), or null.
    Compiler(const std::string& source, bool compress, std::vector<std::vector<std::uint8_t>>* given = nullptr)
        : m_source(source), m_compress(compress), m_given(given), m_lexer(source, given != nullptr ? given->size() : 0)
    {}

    // Compiles; throws CompileError. Returns the CRC finding (empty when
    // the CRC statement is present and right).
    void run(std::string* crc_report, std::uint32_t* crc_line, std::uint16_t* found, std::uint16_t* expected);
    // The compiled program (after run).
    const Container& container() const { return m_c; }

private:
    // Tokens.
    // The token k places ahead, read from the lexer as needed: only the
    // few tokens looked ahead are held, whatever the size of the source.
    const Token& peek(std::size_t k = 0) const
    {
        // Tokens are read up to place k, but not beyond the End token, which answers for each
        // place behind it. A reference from peek() stays valid while more tokens are appended to
        // the deque, but not once next() removes that token; callers who need it longer copy it.
        while (m_ahead.size() <= k) {
            if (!m_ahead.empty() && m_ahead.back().kind == Tok::End) return m_ahead.back();
            m_ahead.push_back(m_lexer.next());
        }
        return m_ahead[k];
    }
    Token next()
    {
        // Moved out, not copied: a compressed literal is megabytes of text.
        if (peek().kind == Tok::End) return m_ahead.front();
        Token t = std::move(m_ahead.front());
        m_ahead.pop_front();
        return t;
    }
    bool is_punct(const char* p, std::size_t k = 0) const { return peek(k).kind == Tok::Punct && peek(k).text == p; }
    bool is_word(const char* w, std::size_t k = 0) const { return peek(k).kind == Tok::Ident && peek(k).upper == w; }
    // Reports the line of the next unread token. Checks made after the offending text has been
    // consumed use fail_at() with a line saved earlier.
    [[noreturn]] void fail(const std::string& text) const { throw CompileError{peek().line, text}; }
    [[noreturn]] void fail_at(std::uint32_t line, const std::string& text) const { throw CompileError{line, text}; }
    void expect(const char* p)
    {
        if (!is_punct(p)) fail(std::string("expected '") + p + "'" + found_text());
        next();
    }
    void expect_word(const char* w)
    {
        if (!is_word(w)) fail(std::string("expected ") + w + found_text());
        next();
    }
    std::string found_text() const
    {
        const Token& t = peek();
        if (t.kind == Tok::End) return " at the end of the file";
        if (t.kind == Tok::String) return " before a string";
        // The text is cut to 32 characters because a token can be a literal of megabytes.
        return " before '" + t.text.substr(0, 32) + "'";
    }
    std::string ident(const char* what)
    {
        // Returns the name as written, for messages and the container. Callers that compare or
        // store it as a key pass it through upper() first.
        if (peek().kind != Tok::Ident) fail(std::string("expected ") + what + found_text());
        return next().text;
    }

    // Top level.
    void parse_note();
    void parse_action();
    void parse_data();
    void parse_procedure();
    void parse_crc();
    void declaration(const std::string& owner, Block& block);

    // Statements.
    void statement(bool in_if);
    void simple_statement(bool in_if);
    void assignment();
    void store(const Expr& target);
    void scan(bool ir);
    void amble(const std::string& which);
    void wait();
    void print();
    void export_statement();

    // Expressions.
    ExprPtr expression(int depth = 0);
    ExprPtr binary(int level, int depth);
    ExprPtr unary(int depth);
    ExprPtr primary(int depth);
    ExprPtr make_num(std::int64_t v, std::uint32_t line);
    std::optional<std::int64_t> constant(const Expr& e) const;
    std::int64_t const_expr(const char* what);
    void check_slice(const Expr& e) const;
    void gen(const Expr& e, Type want);
    void gen_int(const Expr& e) { gen(e, Type::Int); }
    bool is_array_ref(const Expr& e) const;
    std::optional<std::uint32_t> width(const Expr& e) const;
    Range range_of(const Expr& e, const Expr* length);
    int hidden_array(const Bits& bits, std::uint32_t size);
    int temp_array(std::uint32_t size);
    // expand: a compressed literal's bytes are written out (an array's
    // initial value keeps only its stream and length).
    Bits literal_bits(const Token& t, bool expand = true) const;

    // Symbols and code.
    int lookup(const std::string& name, std::uint32_t line) const;
    int add_symbol(const std::string& name, const std::string& owner, Block& block, SymInfo info, Symbol record,
                   std::uint32_t line);
    void emit(std::uint8_t op) { m_c.code.push_back(op); }
    void emit(std::uint8_t op, std::uint32_t k)
    {
        emit(op);
        word(k);
    }
    void emit(std::uint8_t op, std::uint32_t k1, std::uint32_t k2)
    {
        emit(op, k1);
        word(k2);
    }
    void word(std::uint32_t k)
    {
        // Operands are stored most significant byte first, whatever the host: 258 becomes 00 00 01
        // 02.
        for (int s = 24; s >= 0; s -= 8) m_c.code.push_back(std::uint8_t(k >> s));
    }
    // Overwrites a four-byte operand already in the code. at is the offset of its first byte,
    // which right after emitting a one-operand instruction is here() - 4.
    void patch(std::size_t at, std::uint32_t k)
    {
        for (int i = 0; i < 4; ++i) m_c.code[at + std::size_t(i)] = std::uint8_t(k >> (24 - 8 * i));
    }
    std::uint32_t here() const { return std::uint32_t(m_c.code.size()); }
    // Keeps the low 32 bits only, so -1 goes out as FFFFFFFF, and an unsigned value of 2^31 or
    // more has the same bits as the negative number.
    void push(std::int64_t v) { emit(OP_PUSH, std::uint32_t(v)); }
    std::uint32_t text(const std::string& s)
    {
        // The offset of the string in the text area, which becomes an instruction operand. Each
        // string ends in a zero byte. Equal strings are stored again, not shared.
        const std::uint32_t at = std::uint32_t(m_c.texts.size());
        m_c.texts.insert(m_c.texts.end(), s.begin(), s.end());
        m_c.texts.push_back(0);
        return at;
    }
    std::uint32_t add_data(const std::vector<std::uint8_t>& bytes)
    {
        // Offsets count across all pieces of the data area, as if they were joined: with 100 bytes
        // stored so far, the next array gets offset 100, whichever piece holds it. This form
        // copies into the last piece, so small arrays share one.
        const std::uint32_t at = std::uint32_t(m_c.data_size);
        if (m_c.data.empty()) m_c.data.emplace_back();
        m_c.data.back().insert(m_c.data.back().end(), bytes.begin(), bytes.end());
        m_c.data_size += bytes.size();
        return at;
    }
    // A stream given beside the source: a piece of its own, kept as it came.
    std::uint32_t add_data(std::vector<std::uint8_t>&& bytes)
    {
        const std::uint32_t at = std::uint32_t(m_c.data_size);
        m_c.data_size += bytes.size();
        m_c.data.push_back(std::move(bytes));
        // An empty piece is opened behind the moved one. Without it, the copying form would append
        // the next array to this buffer, and a large stream could be reallocated and copied for a
        // few bytes.
        m_c.data.emplace_back();
        return at;
    }
    // Compares exactly, so the caller passes an upper-case name. Returns -1 for a name that is no
    // state, which wait() uses to tell states from expressions.
    int state_code(const std::string& name) const
    {
        for (int i = 0; i < 16; ++i)
            if (name == STATES[i]) return i;
        return -1;
    }

    const std::string& m_source;
    bool m_compress;
    std::vector<std::vector<std::uint8_t>>* m_given;
    // Mutable, like m_ahead below, because peek() is const but reads further tokens when they are
    // needed.
    mutable Lexer m_lexer;
    mutable std::deque<Token> m_ahead;
    Container m_c;
    std::vector<SymInfo> m_syms;
    std::map<std::string, Block> m_blocks;  // by upper-case name
    std::vector<std::string> m_data_order;  // data blocks in source order
    std::vector<ActionSpec> m_actions;
    // Empty outside a procedure. lookup() then finds no block of that name and searches the data
    // blocks alone.
    std::string m_proc;  // upper-case name of the procedure being compiled
    std::map<std::string, std::uint32_t> m_labels;
    // Each entry is the position of an operand to patch and the token that named the target. The
    // token is kept whole so that an undeclared name can be reported with its spelling and line.
    std::vector<std::pair<std::size_t, Token>> m_label_fixups;
    std::vector<std::pair<std::size_t, Token>> m_call_fixups;
    struct Loop {
        int sym;
        // Zero can stand for none because an operand is never at offset 0: its instruction code
        // comes before it.
        std::size_t exit_fixup;  // 0: none
        std::uint32_t line;
    };
    std::vector<Loop> m_loops;
    bool m_crc_seen = false;
    std::size_t m_crc_offset = 0;
    std::uint32_t m_crc_line = 0;
    std::string m_crc_value;
    // Numbers the names "$0", "$1" and so on of the arrays made by the compiler. These names are
    // not entered in a block, so lookup() cannot find them.
    int m_hidden = 0;
};

// ---------------------------------------------------------------- top level

void Compiler::run(std::string* crc_report, std::uint32_t* crc_line, std::uint16_t* found, std::uint16_t* expected)
{
    while (peek().kind != Tok::End) {
        // Tested before each statement, so a statement of whatever kind after the CRC is an error,
        // a second CRC statement included.
        if (m_crc_seen) fail_at(m_crc_line, "CRC statement is not the last statement");
        if (peek().kind != Tok::Ident) fail("expected a statement" + found_text());
        const std::string w = peek().upper;
        if (w == "NOTE")
            parse_note();
        else if (w == "ACTION")
            parse_action();
        else if (w == "DATA")
            parse_data();
        else if (w == "PROCEDURE")
            parse_procedure();
        else if (w == "CRC")
            parse_crc();
        else
            fail("statement " + peek().text + " is not allowed outside a procedure or data block");
    }
    // Actions: one chain of procedure records each.
    for (const ActionSpec& a : m_actions) {
        ActionRecord rec;
        rec.name = a.name;
        rec.description = a.description;
        // The procedures of one action lie next to each other. Two actions with two and one
        // procedures give the records 0, 1 and 2: the actions start at 0 and 2, and the next
        // fields are 1, 0 and 0. A procedure named by several actions gets a record for each.
        rec.first_procedure = std::uint32_t(m_c.procedures.size());
        for (std::size_t i = 0; i < a.procedures.size(); ++i) {
            auto it = m_blocks.find(upper(a.procedures[i].first));
            if (it == m_blocks.end() || it->second.is_data)
                fail_at(a.line, "action " + a.name + " names an undeclared procedure " + a.procedures[i].first);
            ProcedureRecord p;
            p.name = a.procedures[i].first;
            p.attribute = a.procedures[i].second;
            p.code_offset = it->second.code_offset;
            // Zero ends the chain. It cannot be mistaken for a link, because a following record
            // has at least the index 1.
            p.next = i + 1 < a.procedures.size() ? std::uint32_t(m_c.procedures.size() + 1) : 0;
            m_c.procedures.push_back(p);
        }
        m_c.actions.push_back(rec);
    }
    // Calls are resolved only here, when each procedure has its code offset, so a CALL may stand
    // before the procedure it names. A data block of that name does not count.
    for (const auto& [at, tok] : m_call_fixups) {
        auto it = m_blocks.find(tok.upper);
        if (it == m_blocks.end() || it->second.is_data) fail_at(tok.line, "undeclared procedure " + tok.text);
        patch(at, it->second.code_offset);
    }
    // CRC statement: CRC-16/X-25 of every character before it.
    const std::size_t before = m_crc_seen ? m_crc_offset : m_source.size();
    *expected = jbc2_crc16(reinterpret_cast<const std::uint8_t*>(m_source.data()), before);
    // A missing statement is reported one past the counted lines with 0 as the CRC found. It still
    // only fills the report; run() returns normally and the program is written.
    if (!m_crc_seen) {
        *crc_line = count_lines(m_source) + 1;
        *found = 0;
        *crc_report = "missing CRC statement";
    } else {
        unsigned long v = 0;
        // One to four hexadecimal digits, so the value fits 16 bits. Unlike a wrong CRC, which is
        // a warning, a malformed value is an error and stops the compilation.
        bool ok = !m_crc_value.empty() && m_crc_value.size() <= 4;
        for (char ch : m_crc_value) {
            const int digit = hex_digit_value(ch);
            if (digit < 0)
                ok = false;
            else
                v = v * 16 + unsigned(digit);
        }
        if (!ok) fail_at(m_crc_line, "bad CRC value '" + m_crc_value.substr(0, 16) + "'");
        *found = std::uint16_t(v);
        *crc_line = m_crc_line;
        // Mended: a file whose lines end in CR LF (written on such a platform or
        // converted by an editor) was refused, though its CRC covers the text with
        // LF line ends; the CRC of that text is now accepted too.
        if (*found != *expected && *found == crc_with_lf_line_ends(m_source, before)) *expected = *found;
        if (*found != *expected) *crc_report = "CRC statement does not match the file";
    }
}

void Compiler::parse_crc()
{
    const Token& t = next();
    m_crc_seen = true;
    // The offset of the word CRC itself, so the sum covers the characters before it, including the
    // line end just ahead of the statement.
    m_crc_offset = t.offset;
    m_crc_line = t.line;
    if (peek().kind != Tok::Raw) fail("expected the CRC value");
    m_crc_value = next().text;
    expect(";");
}

void Compiler::parse_note()
{
    next();
    if (peek().kind != Tok::String) fail("expected the note key" + found_text());
    std::string key = next().text;
    if (peek().kind != Tok::String) fail("expected the note value" + found_text());
    std::string value = next().text;
    expect(";");
    // Notes are kept in source order. A repeated key is not refused; both entries go into the
    // container.
    m_c.notes.emplace_back(std::move(key), std::move(value));
}

void Compiler::parse_action()
{
    ActionSpec a;
    a.line = next().line;
    a.name = ident("an action name");
    // Action names are compared without regard to case, though the container receives the spelling
    // of the source.
    for (const ActionSpec& other : m_actions)
        if (upper(other.name) == upper(a.name)) fail("duplicate action " + a.name);
    if (peek().kind == Tok::String) a.description = next().text;
    expect("=");
    // The loop condition consumes the comma and then yields true through the comma operator, so
    // each turn starts at a name or its attribute. A comma with nothing after it fails in ident().
    // Other lists in this parser use the same form.
    do {
        std::uint8_t attribute = 0;
        if (is_word("OPTIONAL")) {
            next();
            attribute = 1;
        } else if (is_word("RECOMMENDED")) {
            next();
            attribute = 2;
        }
        a.procedures.emplace_back(ident("a procedure name"), attribute);
        if (a.procedures.size() > 4096) fail("too many procedures in action " + a.name);
    } while (is_punct(",") && (next(), true));
    expect(";");
    m_actions.push_back(std::move(a));
}

void Compiler::parse_data()
{
    const std::uint32_t line = next().line;
    const std::string name = ident("a data block name");
    expect(";");
    if (m_blocks.count(upper(name)) != 0) fail_at(line, "duplicate name " + name);
    // The block is entered before its contents are parsed. The reference stays valid while other
    // blocks are added, since std::map does not move its entries.
    Block& block = m_blocks[upper(name)];
    block.is_data = true;
    // The map sorts by name, so the source order is recorded here. lookup() needs it to decide
    // which block wins when two declare the same variable.
    m_data_order.push_back(upper(name));
    block.line = line;
    while (!is_word("ENDDATA")) {
        if (peek().kind == Tok::End) fail("missing ENDDATA of data block " + name);
        if (!is_word("BOOLEAN") && !is_word("INTEGER"))
            fail("expected a declaration in data block " + name + found_text());
        declaration(upper(name), block);
    }
    next();
    expect(";");
}

void Compiler::parse_procedure()
{
    const std::uint32_t line = next().line;
    const std::string name = ident("a procedure name");
    if (m_blocks.count(upper(name)) != 0) fail_at(line, "duplicate name " + name);
    Block& block = m_blocks[upper(name)];
    block.line = line;
    // The offset is taken before anything is emitted, so it is the first instruction of the
    // procedure, the target of calls and the entry point in the action records.
    block.code_offset = here();
    if (is_word("USES")) {
        next();
        do {
            // A procedure may be defined later; a data block must come first.
            const std::string used = upper(ident("a data block or procedure name"));
            // Only data blocks already declared are kept. Names of procedures, and names not known
            // yet, are passed over without an error.
            auto it = m_blocks.find(used);
            if (it != m_blocks.end() && it->second.is_data) block.uses.push_back(used);
        } while (is_punct(",") && (next(), true));
    }
    expect(";");
    m_proc = upper(name);
    // Labels and loops belong to one procedure. Clearing them lets two procedures use the same
    // label and keeps a GOTO from leaving its procedure.
    m_labels.clear();
    m_label_fixups.clear();
    m_loops.clear();
    while (!is_word("ENDPROC")) {
        if (peek().kind == Tok::End) fail("missing ENDPROC of procedure " + name);
        statement(false);
    }
    next();
    expect(";");
    if (!m_loops.empty()) fail_at(m_loops.back().line, "FOR without NEXT");
    // Running off the end returns to the caller. A label written just before ENDPROC marks this
    // instruction, so a GOTO to it acts as a return.
    emit(OP_RET);
    for (const auto& [at, tok] : m_label_fixups) {
        auto it = m_labels.find(tok.upper);
        if (it == m_labels.end()) fail_at(tok.line, "undeclared label " + tok.text);
        patch(at, it->second);
    }
    m_proc.clear();
}

// BOOLEAN or INTEGER declaration of a data block or procedure.
void Compiler::declaration(const std::string& owner, Block& block)
{
    const bool integer = next().upper == "INTEGER";
    const std::uint32_t line = peek().line;
    const std::string name = ident("a variable name");
    SymInfo info;
    info.name = name;
    Symbol rec;
    rec.name = name;
    if (is_punct("[")) {
        next();
        const std::int64_t size = const_expr("array size");
        expect("]");
        // The test for less than 1 comes first, so the conversion to unsigned never sees a
        // negative size.
        if (size < 1 || std::uint64_t(size) > (integer ? MAX_INT_ELEMENTS : MAX_ARRAY_BITS))
            fail_at(line, "array size of " + name + " out of range");
        info.size = std::uint32_t(size);
        info.type = integer ? Type::IntArray : Type::BoolArray;
        rec.attributes = ATTR_ARRAY | (integer ? ATTR_INTEGER : 0);
        rec.size = info.size;
        if (is_punct("=")) {
            next();
            info.has_data = true;
            rec.attributes |= ATTR_HAS_DATA;
            if (integer) {
                // Integer elements are stored as four bytes, most significant first, and elements
                // without a value become 0. An array of three with the values 1 and 258 gives 00
                // 00 00 01, 00 00 01 02, 00 00 00 00.
                std::vector<std::uint8_t> words;
                std::uint32_t count = 0;
                do {
                    const std::int64_t v = const_expr("array value");
                    if (++count > info.size) fail_at(line, "too many values for " + name);
                    for (int s = 24; s >= 0; s -= 8) words.push_back(std::uint8_t(std::uint32_t(v) >> s));
                } while (is_punct(",") && (next(), true));
                words.resize(std::size_t(info.size) * 4, 0);
                rec.value = add_data(words);
            } else {
                Bits bits;
                if (peek().kind == Tok::BoolLit) {
                    // With false, a compressed literal is only measured here: bits.count gets its
                    // expanded length and the stream is kept unexpanded. For "$" and "#" literals
                    // the argument has no effect.
                    bits = literal_bits(next(), false);
                } else {
                    // A list of 0 and 1, element 0 first.
                    do {
                        const std::int64_t v = const_expr("Boolean value");
                        if (v != 0 && v != 1) fail_at(line, "Boolean value must be 0 or 1");
                        if (bits.count == info.size) fail_at(line, "too many values for " + name);
                        // A new byte is begun for each eight values. The list 1,0,1 sets the bits
                        // 0 and 2 and gives one byte with the value 5.
                        if (bits.count % 8 == 0) bits.bytes.push_back(0);
                        if (v) bits.bytes.back() |= std::uint8_t(1u << (bits.count % 8));
                        ++bits.count;
                    } while (is_punct(",") && (next(), true));
                }
                const std::size_t bytes = (std::size_t(info.size) + 7) / 8;
                if (bits.compressed) {
                    // The stream must expand to exactly the bytes the array needs: an array of 12
                    // bits needs two bytes, and a stream that expands to one or three is refused.
                    if (bits.count / 8 != bytes)
                        fail_at(line, "compressed data of " + name + " expand to " + std::to_string(bits.count / 8) +
                                          " bytes, not " + std::to_string(bytes));
                    rec.attributes |= ATTR_COMPRESSED;
                    // The size in the record is now the length of the stream in bytes. The size in
                    // bits remains in info.size, which the index checks use.
                    rec.size = std::uint32_t(bits.stream.size());
                    rec.value = add_data(std::move(bits.stream));
                } else {
                    // Bits beyond the array must be 0.
                    for (std::uint32_t i = info.size; i < bits.count; ++i)
                        if ((bits.bytes[i / 8] >> (i % 8)) & 1u) fail_at(line, "initial value too large for " + name);
                    // A literal or list shorter than the array is filled up with zeros at the high
                    // end; it is not an error.
                    bits.bytes.resize(bytes, 0);
                    std::vector<std::uint8_t> stream;
                    // Only a stream smaller than the array is kept.
                    if (m_compress) stream = compress(bits.bytes, bits.bytes.size());
                    if (m_compress && !stream.empty()) {
                        rec.attributes |= ATTR_COMPRESSED;
                        rec.size = std::uint32_t(stream.size());
                        rec.value = add_data(std::move(stream));
                    } else {
                        // Uncompressed data is padded to whole groups of four bytes: an array of 9
                        // bits has two bytes of data and occupies four. Compressed streams are
                        // stored without this padding.
                        bits.bytes.resize((bytes + 3) / 4 * 4, 0);
                        rec.value = add_data(std::move(bits.bytes));
                    }
                }
            }
        }
    } else {
        info.type = integer ? Type::Int : Type::Bool;
        // A scalar holds its value in the record itself, not as an offset into the data area. rec
        // carries the data attribute while info.has_data stays false, so assignments to it are
        // still allowed.
        rec.attributes = ATTR_HAS_DATA | (integer ? ATTR_INTEGER : 0);
        rec.size = 1;
        if (is_punct("=")) {
            next();
            const std::int64_t v = const_expr("initial value");
            if (!integer && v != 0 && v != 1) fail_at(line, "Boolean value must be 0 or 1");
            rec.value = std::uint32_t(v);
        }
    }
    expect(";");
    // The variable is entered only after its size and initial value have been parsed, so these
    // cannot refer to it.
    add_symbol(name, owner, block, info, rec, line);
}

int Compiler::add_symbol(const std::string& name, const std::string& owner, Block& block, SymInfo info, Symbol rec,
                         std::uint32_t line)
{
    const std::string key = upper(name);
    // Duplicates are refused within one block only. A procedure may declare a name that a data
    // block also has, and lookup() then finds the procedure's own variable first.
    if (block.names.count(key) != 0) fail_at(line, "duplicate variable " + name);
    if (m_syms.size() >= 1000000) fail_at(line, "too many variables");
    info.owner = owner;
    // The index must be taken before the two appends below, which keep the variable at the same
    // place in both lists.
    const int index = int(m_syms.size());
    m_syms.push_back(info);
    m_c.symbols.push_back(rec);
    block.names[key] = index;
    return index;
}

int Compiler::lookup(const std::string& name, std::uint32_t line) const
{
    const std::string key = upper(name);
    // The search goes from near to far: the procedure's own variables, then the data blocks in the
    // order of its USES list, then the remaining way below. The first match wins, so the order of
    // USES decides between equal names.
    auto proc = m_blocks.find(m_proc);
    if (proc != m_blocks.end()) {
        auto own = proc->second.names.find(key);
        if (own != proc->second.names.end()) return own->second;
        for (const std::string& used : proc->second.uses) {
            const Block& b = m_blocks.at(used);
            auto it = b.names.find(key);
            if (it != b.names.end()) return it->second;
        }
    }
    // A procedure without the data block in its USES list still sees its
    // variables: the key-programming writer relies on it.
    for (const std::string& block : m_data_order) {
        const Block& b = m_blocks.at(block);
        auto it = b.names.find(key);
        if (it != b.names.end()) return it->second;
    }
    fail_at(line, "undeclared variable " + name);
}

// Turns a literal into a constant array for the instructions that take their bits from an array.
// Each call makes a new one. It appends to m_syms, so a reference to an entry of that list must
// not be used after the call.
int Compiler::hidden_array(const Bits& bits, std::uint32_t size)
{
    Symbol rec;
    rec.name = "$" + std::to_string(m_hidden++);
    rec.attributes = ATTR_ARRAY | ATTR_HAS_DATA;
    rec.size = size;
    std::vector<std::uint8_t> bytes = bits.bytes;
    // Brings the data to whole 32-bit words: 12 bits take four bytes, 33 bits take eight. A
    // literal shorter than size gets zeros, a longer one is cut here and by the two lines below.
    // For size 12, byte 1 is masked with 0F and the bytes from 2 on are cleared.
    bytes.resize((std::size_t(size) + 31) / 32 * 4, 0);
    // Bits of the literal beyond the size are dropped.
    if (size % 8 != 0) bytes[size / 8] &= std::uint8_t((1u << (size % 8)) - 1);
    for (std::size_t i = (size + 7) / 8; i < bytes.size(); ++i) bytes[i] = 0;
    rec.value = add_data(std::move(bytes));
    SymInfo info;
    info.name = rec.name;
    info.type = Type::BoolArray;
    info.size = size;
    info.has_data = true;
    m_syms.push_back(info);
    m_c.symbols.push_back(rec);
    return int(m_syms.size() - 1);
}

// A writable array without initial data, for values that exist only at run time. The instructions
// that fill it must be emitted before those that read it. Like hidden_array(), it can move the
// entries of m_syms.
int Compiler::temp_array(std::uint32_t size)
{
    Symbol rec;
    rec.name = "$" + std::to_string(m_hidden++);
    rec.attributes = ATTR_ARRAY;
    rec.size = size;
    SymInfo info;
    info.name = rec.name;
    info.type = Type::BoolArray;
    info.size = size;
    m_syms.push_back(info);
    m_c.symbols.push_back(rec);
    return int(m_syms.size() - 1);
}

Bits Compiler::literal_bits(const Token& t, bool expand) const
{
    Bits b;
    auto set = [&](std::uint32_t i) { b.bytes[i / 8] |= std::uint8_t(1u << (i % 8)); };
    // Four bits for each hexadecimal digit, so this admits just the largest array. It bounds the
    // text of the other kinds by the same number of characters.
    if (t.text.size() > MAX_ARRAY_BITS / 4) fail_at(t.line, "Boolean literal too long");
    if (t.literal == '$' && t.given >= 0) {
        // The bytes themselves, element 0 in bit 0 of the first byte.
        b.bytes = std::move((*m_given)[std::size_t(t.given)]);
        if (b.bytes.size() > MAX_ARRAY_BITS / 8) fail_at(t.line, "Boolean literal too long");
        b.count = std::uint32_t(b.bytes.size() * 8);
    } else if (t.literal == '$') {
        // The last digit holds the lowest elements. "1A3" has 12 bits: 3 goes into the low half of
        // byte 0 and A into its high half, giving A3, and 1 into the low half of byte 1.
        b.count = std::uint32_t(t.text.size() * 4);
        b.bytes.assign((b.count + 7) / 8, 0);
        // Digit d from the end holds bits 4d to 4d + 3: half a byte.
        const std::size_t n = t.text.size();
        const char* end = t.text.data() + n;
        for (std::size_t d = 0; d < n; ++d)
            b.bytes[d / 2] |= std::uint8_t((unsigned(hex_digit_value(end[-1 - std::ptrdiff_t(d)])) & 15u) << (4 * (d % 2)));
    } else if (t.literal == '#') {
        // One character is one bit and the rightmost is element 0, so "110" sets the elements 1
        // and 2 and gives a byte of 6.
        b.count = std::uint32_t(t.text.size());
        b.bytes.assign((b.count + 7) / 8, 0);
        for (std::size_t d = 0; d < t.text.size(); ++d)
            if (t.text[t.text.size() - 1 - d] == '1') set(std::uint32_t(d));
    } else {
        // A given stream is moved out of the caller's list and can be used once only; otherwise
        // the characters are decoded. Both ways meet at the same length check below, so a damaged
        // stream is refused whatever its origin.
        if (t.given >= 0)
            b.stream = std::move((*m_given)[std::size_t(t.given)]);
        else if (!decode_6bit(t.text, &b.stream))
            fail_at(t.line, "bad character in compressed literal");
        // An array's initial value is checked without its image-size bytes.
        std::size_t length = 0;
        const bool whole = expand ? uncompress(b.stream.data(), b.stream.size(), MAX_ARRAY_BITS / 8, &b.bytes)
                                  : uncompressed_size(b.stream.data(), b.stream.size(), MAX_ARRAY_BITS / 8, &length);
        if (!whole) fail_at(t.line, "compressed literal is damaged");
        b.count = std::uint32_t((expand ? b.bytes.size() : length) * 8);
        b.compressed = true;
    }
    return b;
}

// ---------------------------------------------------------------- statements

void Compiler::statement(bool in_if)
{
    // Labels.
    while (!in_if && peek().kind == Tok::Ident && is_punct(":", 1)) {
        // A copy, since the token leaves the queue here and its name is needed below. Several
        // labels may stand before one statement; they get the same address. No label is accepted
        // once an IF has been read.
        const Token t = next();
        next();
        if (m_labels.count(t.upper) != 0) fail_at(t.line, "duplicate label " + t.text);
        m_labels[t.upper] = here();
        if (is_word("ENDPROC")) return;
    }
    // IF ... THEN nests the statement after it. The nesting is compiled in a
    // loop, not by recursion, so that no depth of it can exhaust the stack;
    // every condition jumps to the end of the innermost statement.
    std::vector<std::size_t> fixes;
    while (is_word("IF")) {
        const Token t = next();
        if (fixes.size() >= std::size_t(MAX_NESTING))
            fail_at(t.line, "IF statements nested too deeply (more than " + std::to_string(MAX_NESTING) + ")");
        ExprPtr cond = expression();
        gen(*cond, Type::Bool);
        expect_word("THEN");
        // The target is written as 0 and patched behind the statement. With a plain variable as
        // the condition at offset 100, the load takes 100 to 104, the jump code is at 105 and its
        // operand at 106. A CALL then fills 110 to 114, and 115 is written at 106.
        emit(OP_JZ, 0);
        fixes.push_back(here() - 4);
        in_if = true;
    }
    simple_statement(in_if);
    for (std::size_t fix : fixes) patch(fix, here());
}

void Compiler::simple_statement(bool in_if)
{
    if (peek().kind != Tok::Ident) fail("expected a statement" + found_text());
    // A copy, because w refers to it for the whole method while the branches consume tokens.
    const Token t = peek();
    const std::string& w = t.upper;
    if (w == "BOOLEAN" || w == "INTEGER") {
        if (in_if) fail("a declaration cannot follow THEN");
        // A declaration may stand between statements. It emits no code, and the variable is known
        // from this point of the source on.
        declaration(m_proc, m_blocks[m_proc]);
        return;
    }
    if (w == "FOR") {
        if (in_if) fail("FOR cannot follow THEN");
        next();
        const Token v = peek();
        const int sym = lookup(ident("a loop variable"), v.line);
        if (m_syms[size_t(sym)].type != Type::Int) fail_at(v.line, "loop variable " + v.text + " must be an INTEGER");
        expect("=");
        ExprPtr from = expression();
        expect_word("TO");
        ExprPtr to = expression();
        ExprPtr step;
        if (is_word("STEP")) {
            next();
            step = expression();
        }
        expect(";");
        // The start value is computed and stored before the limit is evaluated, so a limit that
        // uses the loop variable sees the new value. The limit is emitted twice, once for the test
        // below and once for the values kept for NEXT.
        gen_int(*from);
        emit(OP_STORE, std::uint32_t(sym));
        Loop loop{sym, 0, v.line};
        // A loop whose range is empty does not run (known step direction only).
        const std::optional<std::int64_t> s = step ? constant(*step) : std::optional<std::int64_t>(1);
        if (s) {
            emit(OP_PUSHV, std::uint32_t(sym));
            gen_int(*to);
            // For FOR I = 5 TO 3 the comparison gives 1, the negation 0, and OP_JZ jumps past the
            // loop. With equal bounds the comparison gives 0 and the body runs once. A negative
            // step compares the other way round.
            emit(*s >= 0 ? OP_GT : OP_LT);
            emit(OP_LNOT);
            emit(OP_JZ, 0);
            loop.exit_fixup = here() - 4;
        }
        // Pushes the address of the body, the limit and the step, which the body leaves on the
        // stack for OP_NEXT. The address is known only after the other two have been emitted,
        // hence the patch. The jump for an empty range lies before these pushes, so a skipped loop
        // puts none of them on the stack.
        emit(OP_PUSH, 0);
        const std::size_t start_fix = here() - 4;
        gen_int(*to);
        if (step)
            gen_int(*step);
        else
            push(1);
        patch(start_fix, here());
        m_loops.push_back(loop);
        return;
    }
    if (w == "NEXT") {
        if (in_if) fail("NEXT cannot follow THEN");
        next();
        const Token v = peek();
        const int sym = lookup(ident("a loop variable"), v.line);
        expect(";");
        // Only the innermost open loop can be closed, so nested loops must end in reverse order.
        // The variable is compared by index, not by spelling, which makes the check independent of
        // case.
        if (m_loops.empty() || m_loops.back().sym != sym) fail_at(v.line, "NEXT " + v.text + " without FOR");
        emit(OP_NEXT, std::uint32_t(sym));
        // The empty-range jump lands behind OP_NEXT, since that instruction expects the three
        // values which the jump has not pushed.
        if (m_loops.back().exit_fixup != 0) patch(m_loops.back().exit_fixup, here());
        m_loops.pop_back();
        return;
    }
    if (w == "GOTO") {
        next();
        // Copied before ident() consumes it; the patch list needs the token later. The label may
        // be declared further down in the same procedure.
        const Token l = peek();
        ident("a label");
        expect(";");
        emit(OP_JMP, 0);
        m_label_fixups.emplace_back(here() - 4, l);
        return;
    }
    if (w == "CALL") {
        next();
        const Token p = peek();
        ident("a procedure name");
        expect(";");
        emit(OP_CALL, 0);
        m_call_fixups.emplace_back(here() - 4, p);
        return;
    }
    if (w == "RETURN") {
        next();
        expect(";");
        emit(OP_RET);
        return;
    }
    if (w == "EXIT") {
        next();
        ExprPtr e = expression();
        expect(";");
        gen_int(*e);
        emit(OP_EXIT);
        return;
    }
    if (w == "PRINT") return print();
    if (w == "EXPORT") return export_statement();
    if (w == "WAIT") return wait();
    if (w == "STATE") {
        next();
        // States may be separated by commas or by blanks alone: the condition goes on unless a
        // semicolon follows and skips a comma if there is one. Each state becomes an instruction
        // of its own, in the order written.
        do {
            const Token s = peek();
            const int code = state_code(upper(ident("a JTAG state")));
            if (code < 0) fail_at(s.line, "unknown JTAG state " + s.text);
            emit(OP_STATE, std::uint32_t(code));
        } while (!is_punct(";") && (!is_punct(",") || (next(), true)));
        expect(";");
        return;
    }
    if (w == "IRSTOP" || w == "DRSTOP") {
        next();
        const Token s = peek();
        const int code = state_code(upper(ident("a JTAG state")));
        if (code < 0) fail_at(s.line, "unknown JTAG state " + s.text);
        expect(";");
        emit(w == "IRSTOP" ? OP_IRSTOP : OP_DRSTOP, std::uint32_t(code));
        return;
    }
    if (w == "IRSCAN" || w == "DRSCAN") return scan(w == "IRSCAN");
    if (w == "PREIR" || w == "POSTIR" || w == "PREDR" || w == "POSTDR") return amble(w);
    // LET is optional, so a statement that begins with an unknown word is taken as an assignment.
    // The keywords below are caught first, to give a clearer message than an undeclared variable.
    if (w == "LET")
        next();
    else if (w == "ENDPROC" || w == "ENDDATA" || w == "PROCEDURE" || w == "DATA" || w == "ACTION" || w == "NOTE" ||
             w == "CRC" || w == "THEN" || w == "TO")
        fail("unexpected " + t.text);
    assignment();
}

void Compiler::assignment()
{
    // The target goes through the parser used for values, so its name is resolved and its constant
    // indices are checked in the same way. The kinds accepted below are those that have a symbol.
    ExprPtr target = primary(0);
    if (target->kind != Expr::Var && target->kind != Expr::Elem && target->kind != Expr::Slice)
        fail_at(target->line, "expected a variable to assign");
    expect("=");
    ExprPtr value = expression();
    expect(";");
    // Used only for the check below. hidden_array() and range_of() can append to m_syms later in
    // this method and would leave the reference dangling.
    const SymInfo& s = m_syms[size_t(target->sym)];
    if (s.has_data) fail_at(target->line, "array " + s.name + " has initial data and cannot be changed");
    if (target->type == Type::BoolVec || target->type == Type::BoolArray) {
        // Whole array or slice.
        if (is_array_ref(*value)) {
            Range src = range_of(*value, nullptr);
            Range dst = range_of(*target, nullptr);
            // OP_COPY takes the target's bounds first and the source's after them, each pair with
            // the last index before the first. Its operand words name the source before the
            // target.
            dst.last();
            dst.first();
            src.last();
            src.first();
            emit(OP_COPY, std::uint32_t(src.sym), std::uint32_t(dst.sym));
            return;
        }
        const std::optional<std::uint32_t> wv = width(*value);
        // A literal too wide for the stack is copied from a hidden array instead. That array gets
        // the width of the target where this is constant: a 40-bit literal assigned to 36 elements
        // loses its top four bits, and assigned to 48 elements is extended by zeros.
        if (value->kind == Expr::Lit && wv && *wv > 32) {
            const std::optional<std::uint32_t> wt = width(*target);
            const int h = hidden_array(value->bits, wt ? *wt : *wv);
            Range dst = range_of(*target, nullptr);
            dst.last();
            dst.first();
            push(std::int64_t(wt ? *wt : *wv) - 1);
            push(0);
            emit(OP_COPY, std::uint32_t(h), std::uint32_t(dst.sym));
            return;
        }
        gen(*value, Type::BoolVec);
        Range dst = range_of(*target, nullptr);
        // OP_STORE_BITS expects the value, then the first index, then the last, the reverse of the
        // order for OP_COPY. Both lie within this method, so the two are easily confused.
        dst.first();
        dst.last();
        emit(OP_STORE_BITS, std::uint32_t(dst.sym));
        return;
    }
    // The value is pushed before the index, which store() adds on top.
    gen(*value, target->type);
    store(*target);
}

// Stores t1 into a scalar or an array element.
void Compiler::store(const Expr& target)
{
    const SymInfo& s = m_syms[size_t(target.sym)];
    if (target.kind == Expr::Var && (s.type == Type::Int || s.type == Type::Bool)) {
        emit(OP_STORE, std::uint32_t(target.sym));
    } else if (target.kind == Expr::Elem && s.type == Type::IntArray) {
        if (s.has_data) fail_at(target.line, "array " + s.name + " has initial data and cannot be changed");
        gen_int(*target.a);
        emit(OP_STORE_IELEM, std::uint32_t(target.sym));
    } else if (target.kind == Expr::Elem && s.type == Type::BoolArray) {
        if (s.has_data) fail_at(target.line, "array " + s.name + " has initial data and cannot be changed");
        // A single bit is stored as a range with equal ends, so the index is emitted twice, as
        // first and as last. That does no harm, because expressions here have no side effects.
        gen_int(*target.a);
        gen_int(*target.a);
        emit(OP_STORE_BITS, std::uint32_t(target.sym));
    } else {
        fail_at(target.line, "cannot store into " + s.name);
    }
}

void Compiler::scan(bool ir)
{
    next();
    ExprPtr length = expression();
    if (length->type != Type::Int) fail_at(length->line, "scan length must be an integer");
    expect(",");
    ExprPtr data = expression();
    ExprPtr capture, expected, mask, result;
    if (is_punct(",")) {
        next();
        if (is_word("CAPTURE")) {
            next();
            capture = expression();
            // The captured bits need an array or a slice; even a single element is refused here
            // and has to be written as a slice such as A[3..3].
            if (!is_array_ref(*capture)) fail_at(capture->line, "CAPTURE needs a Boolean array");
            const SymInfo& s = m_syms[size_t(capture->sym)];
            if (s.has_data) fail_at(capture->line, "array " + s.name + " has initial data and cannot be changed");
        } else if (is_word("COMPARE")) {
            next();
            expected = expression();
            expect(",");
            mask = expression();
            expect(",");
            result = primary(0);
            if ((result->kind != Expr::Var && result->kind != Expr::Elem) || result->type != Type::Bool)
                fail_at(result->line, "COMPARE result must be a Boolean variable");
        } else {
            fail("expected CAPTURE or COMPARE" + found_text());
        }
    }
    expect(";");
    const std::optional<std::int64_t> clen = constant(*length);
    if (clen && (*clen < 1 || *clen > std::int64_t(MAX_ARRAY_BITS))) fail_at(length->line, "scan length out of range");
    if (!capture && !expected) {
        // Data that fits in 32 bits travels on the stack: DRSCAN 8, $FF pushes 8 and 255. A
        // literal goes into a hidden array when the length exceeds 32 or is not constant, because
        // its width on the stack could not be decided here. Arrays and slices are used in place.
        if (!is_array_ref(*data) && !(data->kind == Expr::Lit && (!clen || *clen > 32))) {
            gen_int(*length);
            gen(*data, Type::BoolVec);
            emit(ir ? OP_IS : OP_DS);
            return;
        }
        Range r = range_of(*data, length.get());
        gen_int(*length);
        r.last();
        r.first();
        emit(ir ? OP_IS_ARRAY : OP_DS_ARRAY, std::uint32_t(r.sym));
        return;
    }
    // For a value operand, range_of() emits code at once that stores it in a temporary array. It
    // must therefore run here, ahead of the pushes in scan_into, and before the scan that reads
    // the array.
    Range src = range_of(*data, length.get());
    auto scan_into = [&](const Range& dst) {
        gen_int(*length);
        src.last();
        src.first();
        dst.last();
        dst.first();
        emit(ir ? OP_ISC : OP_DSC, std::uint32_t(src.sym), std::uint32_t(dst.sym));
    };
    if (capture) {
        scan_into(range_of(*capture, length.get()));
        return;
    }
    // The captured bits are kept in an array made here, whose size has to be known while
    // compiling.
    if (!clen) fail_at(length->line, "COMPARE needs a constant scan length");
    const std::uint32_t n = std::uint32_t(*clen);
    Range cap;
    cap.sym = temp_array(n);
    cap.first = [this] { push(0); };
    cap.last = [this, n] { push(std::int64_t(n) - 1); };
    scan_into(cap);
    // The scan has been emitted by now, so value operands for the expected bits and the mask are
    // computed after it. Both ranges are made before the first bound is pushed, since making one
    // can emit code.
    Range e = range_of(*expected, length.get());
    Range m = range_of(*mask, length.get());
    // The bounds go on the stack as mask, expected, captured, while the operand words below name
    // the arrays in the opposite order. The pairs must be changed together.
    m.last();
    m.first();
    e.last();
    e.first();
    cap.last();
    cap.first();
    m_c.code.push_back(OP_COMPARE);
    word(std::uint32_t(cap.sym));
    word(std::uint32_t(e.sym));
    word(std::uint32_t(m.sym));
    // The outcome of the comparison is on the stack like the value of an expression, so the
    // ordinary store puts it into the result variable. store() also refuses an element of an array
    // with initial data.
    store(*result);
}

void Compiler::amble(const std::string& which)
{
    next();
    // The number selects the instruction within each family. POSTIR is 3 and so uses 34 for a
    // count alone, 35 for a count with a value and 86 for an array.
    const int kind = which == "PREDR" ? 0 : which == "POSTDR" ? 1 : which == "PREIR" ? 2 : 3;
    ExprPtr count = expression();
    ExprPtr data;
    if (is_punct(",")) {
        next();
        data = expression();
    }
    expect(";");
    if (!data) {
        gen_int(*count);
        emit(std::uint8_t(OP_PREDR_ONES + 2 * kind));
    } else if (is_array_ref(*data) || (data->kind == Expr::Lit && width(*data).value_or(0) > 32)) {
        // No count is pushed in this case: the range carries it. For a whole array the last index
        // is count - 1; for a slice the slice's own bounds are used.
        Range r = range_of(*data, count.get());
        r.last();
        r.first();
        emit(std::uint8_t(OP_PREDR_ARRAY + kind), std::uint32_t(r.sym));
    } else {
        // The value goes first and the count on top, the opposite of the length and value in
        // scan().
        gen(*data, Type::BoolVec);
        gen_int(*count);
        emit(std::uint8_t(OP_PREDR_VALUE + 2 * kind));
    }
}

void Compiler::wait()
{
    const std::uint32_t line = next().line;
    int wait_state = -1, end_state = -1;
    ExprPtr cycles, usec;
    bool time_seen = false;
    do {
        // State names take precedence in this statement: a variable called IDLE would be read as
        // the state. A state before the first time is the one to wait in, a state after it is the
        // one to end in.
        if (peek().kind == Tok::Ident && state_code(peek().upper) >= 0) {
            const int code = state_code(next().upper);
            if (!time_seen && wait_state < 0)
                wait_state = code;
            else if (time_seen && end_state < 0)
                end_state = code;
            else
                fail_at(line, "unexpected JTAG state in WAIT");
            // Goes to the loop condition, not to the top, so a comma is needed after a state too
            // if more follows.
            continue;
        }
        ExprPtr e = expression();
        if (e->type != Type::Int) fail_at(e->line, "WAIT time must be an integer");
        if (end_state >= 0) fail_at(line, "the end state comes last in WAIT");
        if (is_word("CYCLES")) {
            if (cycles) fail("CYCLES given twice");
            cycles = std::move(e);
        } else if (is_word("USEC")) {
            if (usec) fail("USEC given twice");
            usec = std::move(e);
        } else {
            fail("expected CYCLES or USEC" + found_text());
        }
        next();
        time_seen = true;
    } while (is_punct(",") && (next(), true));
    expect(";");
    if (!cycles && !usec) fail_at(line, "WAIT needs CYCLES or USEC");
    // 1 is IDLE in STATES. Without an end state, the wait state is also the end state.
    if (wait_state < 0) wait_state = 1;
    if (end_state < 0) end_state = wait_state;
    // The instruction takes four values: two zeros, the microseconds and the cycles, with 0 for a
    // time not given. The order of the source does not matter: WAIT 10 CYCLES, 5 USEC pushes 0, 0,
    // 5, 10 and names state 1 twice.
    push(0);
    push(0);
    if (usec)
        gen_int(*usec);
    else
        push(0);
    if (cycles)
        gen_int(*cycles);
    else
        push(0);
    emit(OP_WAIT, std::uint32_t(wait_state), std::uint32_t(end_state));
}

void Compiler::print()
{
    next();
    // Each piece gets its own instruction, in source order, and OP_PRINT closes the line. PRINT
    // without pieces emits that last instruction alone, and a comma before the semicolon is
    // accepted because the condition is tested again after it.
    while (!is_punct(";")) {
        if (peek().kind == Tok::String) {
            emit(OP_PSTR, text(next().text));
        } else if (is_word("CHR$")) {
            next();
            expect("(");
            ExprPtr e = expression();
            expect(")");
            gen_int(*e);
            emit(OP_CHR);
        } else {
            ExprPtr e = expression();
            // Boolean values and slices are printed as numbers. gen() refuses those known to be
            // wider than 32 bits.
            gen(*e, e->type == Type::Int ? Type::Int : Type::BoolVec);
            emit(OP_PRINT_INT);
        }
        if (!is_punct(",")) break;
        next();
    }
    expect(";");
    emit(OP_PRINT);
}

void Compiler::export_statement()
{
    next();
    if (peek().kind != Tok::String) fail("expected the export key" + found_text());
    const std::uint32_t key = text(next().text);
    expect(",");
    ExprPtr e = expression();
    expect(";");
    // An array or slice is exported by its bounds and symbol index, so its width is not limited.
    // Since the operand word holds the key, the symbol has to travel on the stack, on top of the
    // bounds.
    if (is_array_ref(*e)) {
        Range r = range_of(*e, nullptr);
        r.last();
        r.first();
        push(r.sym);
        emit(OP_EXPORT_ARRAY, key);
        return;
    }
    gen(*e, e->type == Type::Int ? Type::Int : Type::BoolVec);
    emit(OP_EXPORT_INT, key);
}

// ---------------------------------------------------------------- expressions

ExprPtr Compiler::make_num(std::int64_t v, std::uint32_t line)
{
    auto e = std::make_unique<Expr>();
    e->kind = Expr::Num;
    e->num = v;
    e->line = line;
    e->type = Type::Int;
    return e;
}

ExprPtr Compiler::expression(int depth)
{
    if (depth > MAX_DEPTH) fail("expression nested too deeply");
    return binary(0, depth + 1);
}

namespace {
// Binary operators by precedence level, lowest first.
const std::vector<std::vector<std::string>> LEVELS = {
    {"||"},       {"&&"},     {"|"},          {"^"}, {"&"}, {"==", "!="}, {"<", ">", "<=", ">="},
    {"<<", ">>"}, {"+", "-"}, {"*", "/", "%"}};
}  // namespace

ExprPtr Compiler::binary(int level, int depth)
{
    // Precedence climbing: each level parses its operands with the next higher one, and past the
    // last level come the unary operators. In 1+2*3 the level of + gets 1 on its left and the
    // finished product 2*3 on its right.
    if (level == int(LEVELS.size())) return unary(depth);
    ExprPtr left = binary(level + 1, depth);
    // Operators of one level are gathered in a loop with the result so far on the left, so 8-3-2
    // is (8-3)-2 and gives 3.
    while (peek().kind == Tok::Punct) {
        const std::string op = peek().text;
        bool match = false;
        for (const std::string& o : LEVELS[size_t(level)]) match = match || o == op;
        if (!match) break;
        const std::uint32_t line = next().line;
        ExprPtr right = binary(level + 1, depth + 1);
        if (depth > MAX_DEPTH) fail("expression nested too deeply");
        auto e = std::make_unique<Expr>();
        e->kind = Expr::Binary;
        e->op = op;
        e->line = line;
        // The numbers 0 and 1 have the type Int but also serve as Boolean operands. Slices and
        // Boolean literals are accepted as well; a bare array name is not, because its type is
        // BoolArray.
        const auto boolish = [](const Expr& x) {
            return x.type == Type::Bool || (x.kind == Expr::Num && (x.num == 0 || x.num == 1)) ||
                   ((x.type == Type::BoolVec) && x.kind != Expr::Num);
        };
        const Type lt = left->type, rt = right->type;
        if (op == "||" || op == "&&") {
            if (!boolish(*left) || !boolish(*right)) fail_at(line, "operator " + op + " needs Boolean operands");
            e->type = Type::Bool;
        } else if (op == "==" || op == "!=") {
            const bool ints = lt == Type::Int && rt == Type::Int;
            if (!ints && !(boolish(*left) && boolish(*right)))
                fail_at(line, "operator " + op + " compares values of different types");
            e->type = Type::Bool;
        } else if (op == "<" || op == ">" || op == "<=" || op == ">=") {
            if (lt != Type::Int || rt != Type::Int) fail_at(line, "operator " + op + " needs integer operands");
            e->type = Type::Bool;
        } else if (op == "&" || op == "|" || op == "^") {
            // Two integers are tried first, so 1 & 1 is an integer, while 1 & B with a Boolean B
            // is Boolean. An integer other than 0 or 1 beside a Boolean is refused.
            if (lt == Type::Int && rt == Type::Int)
                e->type = Type::Int;
            else if (boolish(*left) && boolish(*right))
                e->type = Type::Bool;
            else
                fail_at(line, "operator " + op + " mixes integer and Boolean operands");
        } else {
            if (lt != Type::Int || rt != Type::Int) fail_at(line, "operator " + op + " needs integer operands");
            e->type = Type::Int;
        }
        e->height = 1 + std::max(left->height, right->height);
        if (e->height > MAX_HEIGHT) fail_at(line, "expression too long");
        e->a = std::move(left);
        e->b = std::move(right);
        left = std::move(e);
    }
    return left;
}

ExprPtr Compiler::unary(int depth)
{
    // Checked here as well because a run of unary operators recurses through this method alone,
    // without passing expression().
    if (depth > MAX_DEPTH) fail("expression nested too deeply");
    if (is_punct("!") || is_punct("~") || is_punct("-")) {
        const Token t = next();
        ExprPtr a = unary(depth + 1);
        auto e = std::make_unique<Expr>();
        e->kind = Expr::Unary;
        e->op = t.text;
        e->line = t.line;
        if (t.text == "!") {
            if (!(a->type == Type::Bool || (a->kind == Expr::Num && (a->num == 0 || a->num == 1))))
                fail_at(t.line, "operator ! needs a Boolean operand");
            e->type = Type::Bool;
        } else {
            if (a->type != Type::Int) fail_at(t.line, "operator " + t.text + " needs an integer operand");
            e->type = Type::Int;
        }
        e->height = a->height + 1;
        if (e->height > MAX_HEIGHT) fail_at(t.line, "expression too long");
        e->a = std::move(a);
        return e;
    }
    return primary(depth);
}

ExprPtr Compiler::primary(int depth)
{
    if (depth > MAX_DEPTH) fail("expression nested too deeply");
    const Token t = peek();
    if (t.kind == Tok::Number) {
        next();
        return make_num(std::int64_t(t.number), t.line);
    }
    if (t.kind == Tok::BoolLit) {
        next();
        auto e = std::make_unique<Expr>();
        e->kind = Expr::Lit;
        e->bits = literal_bits(t);
        e->line = t.line;
        e->type = Type::BoolVec;
        return e;
    }
    if (is_punct("(")) {
        next();
        ExprPtr e = expression(depth + 1);
        expect(")");
        return e;
    }
    if (t.kind != Tok::Ident) fail("expected an expression" + found_text());
    // These words are functions only when a parenthesis follows, so variables with the same names
    // can still be used.
    if ((t.upper == "ABS" || t.upper == "INT" || t.upper == "BOOL") && is_punct("(", 1)) {
        next();
        next();
        ExprPtr a = expression(depth + 1);
        expect(")");
        auto e = std::make_unique<Expr>();
        e->kind = Expr::Func;
        e->op = t.upper;
        e->line = t.line;
        if (t.upper == "ABS" && a->type != Type::Int) fail_at(t.line, "ABS needs an integer");
        if (t.upper == "BOOL" && a->type != Type::Int) fail_at(t.line, "BOOL needs an integer");
        if (t.upper == "INT" && a->type == Type::IntArray) fail_at(t.line, "INT needs a Boolean value");
        e->type = t.upper == "BOOL" ? Type::Bool : Type::Int;
        e->height = a->height + 1;
        if (e->height > MAX_HEIGHT) fail_at(t.line, "expression too long");
        e->a = std::move(a);
        return e;
    }
    next();
    auto e = std::make_unique<Expr>();
    e->line = t.line;
    e->sym = lookup(t.text, t.line);
    // The reference may be kept while the index expressions are parsed, because parsing an
    // expression adds no symbols. Only code generation for statements does.
    const SymInfo& s = m_syms[size_t(e->sym)];
    if (!is_punct("[")) {
        e->kind = Expr::Var;
        e->type = s.type;
        return e;
    }
    if (s.type != Type::IntArray && s.type != Type::BoolArray) fail_at(t.line, t.text + " is not an array");
    next();
    e->a = expression(depth + 1);
    if (e->a->type != Type::Int) fail_at(t.line, "array index must be an integer");
    if (is_punct("..")) {
        next();
        e->b = expression(depth + 1);
        if (e->b->type != Type::Int) fail_at(t.line, "array index must be an integer");
        if (s.type != Type::BoolArray) fail_at(t.line, "slice of integer array " + t.text);
        e->kind = Expr::Slice;
        e->type = Type::BoolVec;
    } else {
        e->kind = Expr::Elem;
        e->type = s.type == Type::IntArray ? Type::Int : Type::Bool;
    }
    expect("]");
    e->height = 1 + std::max(e->a->height, e->b ? e->b->height : 0);
    if (e->height > MAX_HEIGHT) fail_at(t.line, "expression too long");
    // This comes last because it needs the kind and both indices of the finished node.
    check_slice(*e);
    return e;
}

// Constant indices must lie inside the array.
void Compiler::check_slice(const Expr& e) const
{
    const SymInfo& s = m_syms[size_t(e.sym)];
    // b is null for a single element. Only constant indices can be judged here; for A of 8
    // elements, A[8] is refused and A[I] passes.
    for (const Expr* x : {e.a.get(), e.b.get()}) {
        if (x == nullptr) continue;
        const std::optional<std::int64_t> v = constant(*x);
        if (v && (*v < 0 || *v >= std::int64_t(s.size)))
            fail_at(e.line,
                    "index " + std::to_string(*v) + " outside array " + s.name + "[" + std::to_string(s.size) + "]");
    }
    if (e.kind == Expr::Slice) {
        const std::optional<std::int64_t> hi = constant(*e.a), lo = constant(*e.b);
        if (hi && lo && *hi < *lo) fail_at(e.line, "slice of " + s.name + " must run from the high index down");
    }
}

// Folds an expression to the value the 32-bit machine would have, or returns nothing when it
// depends on run time. gen(), the index checks and the declarations share it. A new operator has
// to be added here, in LEVELS and in the table of gen().
std::optional<std::int64_t> Compiler::constant(const Expr& e) const
{
    switch (e.kind) {
        case Expr::Num:
            return e.num;
        case Expr::Unary: {
            const auto a = constant(*e.a);
            if (!a) return std::nullopt;
            // Wraps to 32 bits. The number 2147483648 does not fit a signed word, but its negation
            // is -2147483648 and does.
            if (e.op == "-") return std::int64_t(std::int32_t(std::uint32_t(-*a)));
            if (e.op == "~") return std::int64_t(std::int32_t(~std::uint32_t(*a)));
            return std::int64_t(*a == 0);
        }
        case Expr::Binary: {
            const auto a = constant(*e.a), b = constant(*e.b);
            if (!a || !b) return std::nullopt;
            const std::int32_t x = std::int32_t(std::uint32_t(*a)), y = std::int32_t(std::uint32_t(*b));
            const std::uint32_t ux = std::uint32_t(x), uy = std::uint32_t(y);
            const std::string& o = e.op;
            // Computed on the unsigned values because signed overflow is undefined in C++:
            // 2147483647 + 1 gives -2147483648.
            if (o == "+") return std::int32_t(ux + uy);
            if (o == "-") return std::int32_t(ux - uy);
            if (o == "*") return std::int32_t(ux * uy);
            if (o == "/" || o == "%") {
                // These two cases have no result in C++ and are left unfolded. In a statement the
                // division is then emitted as code; where a constant is required, const_expr()
                // reports an error.
                if (y == 0 || (x == INT32_MIN && y == -1)) return std::nullopt;
                return o == "/" ? x / y : x % y;
            }
            // Only the low five bits of the count are used, here and for the right shift, since
            // C++ leaves shifts by 32 or more undefined. 1 << 33 gives 2.
            if (o == "<<") return std::int32_t(ux << (uy & 31));
            if (o == ">>") return x >> (uy & 31);
            if (o == "&") return std::int32_t(ux & uy);
            if (o == "|") return std::int32_t(ux | uy);
            if (o == "^") return std::int32_t(ux ^ uy);
            if (o == "==") return x == y;
            if (o == "!=") return x != y;
            if (o == "<") return x < y;
            if (o == ">") return x > y;
            if (o == "<=") return x <= y;
            if (o == ">=") return x >= y;
            if (o == "&&") return x != 0 && y != 0;
            if (o == "||") return x != 0 || y != 0;
            return std::nullopt;
        }
        // Variables, elements, slices, Boolean literals and functions are not folded. ABS(-4) is
        // therefore not a constant and cannot be an array size.
        default:
            return std::nullopt;
    }
}

std::int64_t Compiler::const_expr(const char* what)
{
    // Taken before parsing, so the message points to the start of the expression and not to the
    // token behind it.
    const std::uint32_t line = peek().line;
    ExprPtr e = expression();
    const std::optional<std::int64_t> v = constant(*e);
    if (!v) fail_at(line, std::string(what) + " must be a constant");
    return *v;
}

bool Compiler::is_array_ref(const Expr& e) const
{
    // A single element is not a reference in this sense; it is handled as a value.
    return (e.kind == Expr::Var && e.type == Type::BoolArray) || e.kind == Expr::Slice;
}

std::optional<std::uint32_t> Compiler::width(const Expr& e) const
{
    if (e.kind == Expr::Lit) return e.bits.count;
    if (e.kind == Expr::Var && e.type == Type::BoolArray) return m_syms[size_t(e.sym)].size;
    if (e.kind == Expr::Slice) {
        const auto hi = constant(*e.a), lo = constant(*e.b);
        // Both ends belong to the slice: A[7..0] has 7 - 0 + 1 = 8 bits. With an index known only
        // at run time the width is unknown, and callers must be ready for that.
        if (hi && lo) return std::uint32_t(*hi - *lo + 1);
        return std::nullopt;
    }
    if (e.type == Type::Bool) return 1;
    return std::nullopt;
}

// The bits of an array reference, a literal or (for lengths up to 32) a value.
Range Compiler::range_of(const Expr& e, const Expr* length)
{
    // Not a plain query: for literals and values it adds a hidden or temporary array, and for
    // values it emits code on the spot. It should be called once for each operand, before the
    // pushes of the instruction that uses it.
    Range r;
    std::optional<std::int64_t> clen;
    if (length != nullptr) clen = constant(*length);
    if (e.kind == Expr::Slice) {
        r.sym = e.sym;
        // e is captured by reference, so the caller has to keep the expression until the bounds
        // have been emitted. A slice ignores length and uses its own two indices.
        r.first = [this, &e] { gen_int(*e.b); };
        r.last = [this, &e] { gen_int(*e.a); };
        return r;
    }
    if (e.kind == Expr::Var && e.type == Type::BoolArray) {
        r.sym = e.sym;
        // Copied out, because m_syms may grow before the closure runs.
        const std::uint32_t size = m_syms[size_t(e.sym)].size;
        r.first = [this] { push(0); };
        if (length != nullptr)
            r.last = [this, length] {
                // The last index is length - 1, computed by the player when the length is not
                // constant. A scan of 8 bits from an array of 100 thus uses the elements 0 to 7.
                gen_int(*length);
                push(1);
                emit(OP_SUB);
            };
        else
            r.last = [this, size] { push(std::int64_t(size) - 1); };
        return r;
    }
    std::uint32_t n;
    if (clen)
        n = std::uint32_t(*clen);
    else if (e.kind == Expr::Lit)
        n = e.bits.count;
    else
        fail_at(e.line, "this operand needs a constant scan length");
    // A constant length comes from the source text, so it is checked before an array is sized by
    // it.
    if (n < 1 || n > MAX_ARRAY_BITS) fail_at(e.line, "length out of range");
    if (e.kind == Expr::Lit) {
        if (e.bits.compressed) fail_at(e.line, "a compressed literal can only initialise an array");
        r.sym = hidden_array(e.bits, n);
    } else {
        if (n > 32) fail_at(e.line, "a value operand holds at most 32 bits");
        r.sym = temp_array(n);
        // The value is stored now, as bits 0 to n - 1 of the temporary array; the closures below
        // only name that range.
        gen(e, Type::BoolVec);
        push(0);
        push(std::int64_t(n) - 1);
        emit(OP_STORE_BITS, std::uint32_t(r.sym));
    }
    r.first = [this] { push(0); };
    r.last = [this, n] { push(std::int64_t(n) - 1); };
    return r;
}

// Pushes the value of e. want Int or Bool: that type (0/1 literals pass as
// Boolean); BoolVec: any value of up to 32 bits.
void Compiler::gen(const Expr& e, Type want)
{
    // The type is checked before folding, so a Boolean expression is refused as an integer even
    // when its value is constant.
    if (want == Type::Int && e.type != Type::Int) fail_at(e.line, "integer expected, found a Boolean value");
    if (want == Type::Bool && !(e.type == Type::Bool || (e.kind == Expr::Num && (e.num == 0 || e.num == 1)) ||
                                (e.type == Type::BoolVec && width(e) == std::optional<std::uint32_t>(1))))
        fail_at(e.line, "Boolean expected");
    // A constant expression becomes a single push: 2*3+1 emits OP_PUSH 7 and no arithmetic.
    if (const auto v = constant(e)) {
        push(*v);
        return;
    }
    switch (e.kind) {
        case Expr::Num:
            push(e.num);
            return;
        case Expr::Lit: {
            if (e.bits.compressed) fail_at(e.line, "a compressed literal can only initialise an array");
            // The width of the literal may exceed 32 as long as the bits above are zero: ten
            // hexadecimal digits with the value 1 push 1.
            std::uint32_t v = 0;
            for (std::uint32_t i = 0; i < e.bits.count; ++i)
                if ((e.bits.bytes[i / 8] >> (i % 8)) & 1u) {
                    if (i >= 32) fail_at(e.line, "literal value wider than 32 bits");
                    v |= 1u << i;
                }
            push(std::int64_t(v));
            return;
        }
        case Expr::Var:
            if (e.type == Type::BoolArray || e.type == Type::IntArray) {
                const SymInfo& s = m_syms[size_t(e.sym)];
                // A Boolean array of up to 32 elements can stand for a number, with element 0 as
                // bit 0. An integer array never can.
                if (e.type == Type::IntArray || s.size > 32) fail_at(e.line, "array " + s.name + " used as a value");
                push(0);
                push(std::int64_t(s.size) - 1);
                emit(OP_LOAD_BITS, std::uint32_t(e.sym));
                return;
            }
            emit(OP_PUSHV, std::uint32_t(e.sym));
            return;
        case Expr::Elem:
            gen_int(*e.a);
            if (e.type == Type::Int) {
                emit(OP_LOAD_IELEM, std::uint32_t(e.sym));
            } else {
                // A Boolean element is loaded as a range with equal ends, so the index is
                // duplicated to serve as first and last.
                emit(OP_DUP);
                emit(OP_LOAD_BITS, std::uint32_t(e.sym));
            }
            return;
        case Expr::Slice: {
            const std::optional<std::uint32_t> w = width(e);
            // Only a width known here can be refused; a slice with variable bounds is emitted
            // without this check.
            if (w && *w > 32) fail_at(e.line, "slice wider than 32 bits used as a value");
            gen_int(*e.b);
            gen_int(*e.a);
            emit(OP_LOAD_BITS, std::uint32_t(e.sym));
            return;
        }
        case Expr::Unary:
            if (e.op == "-") {
                // There is no negate instruction in use here, so -x is emitted as 0 - x.
                emit(OP_ZERO);
                gen_int(*e.a);
                emit(OP_SUB);
            } else if (e.op == "~") {
                gen_int(*e.a);
                emit(OP_NOT);
            } else {
                gen(*e.a, Type::Bool);
                emit(OP_LNOT);
            }
            return;
        case Expr::Func:
            if (e.op == "ABS") {
                gen_int(*e.a);
                emit(OP_ABS);
            } else if (e.op == "BOOL") {
                gen_int(*e.a);
                push(0);
                // Comparing with 0 and negating turns each non-zero number into 1: for 6 the
                // comparison gives 0 and the negation 1.
                emit(OP_EQ);
                emit(OP_LNOT);
            } else {
                // INT needs no instruction of its own, because the bits on the stack already are
                // the number.
                gen(*e.a, Type::BoolVec);
            }
            return;
        case Expr::Binary: {
            const std::string& o = e.op;
            // Mixed operands, such as a Boolean compared with 1, are generated as BoolVec, which
            // accepts both types; binary() has already refused the wrong mixtures. Both sides are
            // emitted in full, so && and || do not skip the right one.
            const Type operand = (o == "||" || o == "&&")                             ? Type::BoolVec
                                 : (e.a->type == Type::Int && e.b->type == Type::Int) ? Type::Int
                                                                                      : Type::BoolVec;
            gen(*e.a, operand);
            gen(*e.b, operand);
            // The comparisons without an instruction of their own are built by negating the
            // opposite one. For 3 <= 3, OP_GT gives 0 and OP_LNOT makes it 1.
            static const std::map<std::string, std::vector<std::uint8_t>> OPS = {
                {"+", {OP_ADD}},          {"-", {OP_SUB}},          {"*", {OP_MUL}},  {"/", {OP_DIV}},
                {"%", {OP_MOD}},          {"<<", {OP_SHL}},         {">>", {OP_SHR}}, {"&", {OP_AND}},
                {"|", {OP_OR}},           {"^", {OP_XOR}},          {"&&", {OP_AND}}, {"||", {OP_OR}},
                {"==", {OP_EQ}},          {"!=", {OP_EQ, OP_LNOT}}, {">", {OP_GT}},   {"<", {OP_LT}},
                {"<=", {OP_GT, OP_LNOT}}, {">=", {OP_LT, OP_LNOT}},
            };
            for (std::uint8_t op : OPS.at(o)) emit(op);
            return;
        }
    }
}

// Writes the CRC finding or error into the report.
std::string report_line(const char* kind, const std::string& file, std::uint32_t line, unsigned found,
                        unsigned expected, const std::string& text)
{
    // The longest head has a ten-digit line number, two values of eight digits and four commas, 30
    // characters, so the buffer suffices. The file name is appended outside it and may have
    // whatever length.
    char head[64];
    std::snprintf(head, sizeof head, ",%u,%X,%X,", line, found, expected);
    return std::string(kind) + head + file + "(" + std::to_string(line) + "): " + text;
}

}  // namespace
}  // namespace jbc2

namespace jbc2 {
namespace {

// Compiles the source and hands the compiled program to emit; the result
// and the report as jbc2_compile_text gives them.
int compile(const std::string& source, const std::string& file_name, bool compress,
            std::vector<std::vector<std::uint8_t>>* given, std::string* report,
            const std::function<void(const Container&)>& emit)
{
    // Stands in when the caller wants no report, so the code below can write one without asking.
    std::string local;
    std::string& out = report != nullptr ? *report : local;
    out.clear();
    try {
        Compiler c(source, compress, given);
        std::string crc_text;
        std::uint32_t crc_line = 0;
        std::uint16_t found = 0, expected = 0;
        c.run(&crc_text, &crc_line, &found, &expected);
        if (!crc_text.empty()) out = report_line("warning", file_name, crc_line, found, expected, crc_text);
        // Reached only when the whole source has compiled, with or without a CRC warning. emit
        // runs inside the try block, so running out of memory while the container is written is
        // also reported, with code 2.
        emit(c.container());
        return 0;
    } catch (const CompileError& e) {
        out = report_line("error", file_name, e.line, 0, 0, e.text);
        return 1;
    } catch (const std::bad_alloc&) {
        out = report_line("error", file_name, 0, 0, 0, "out of memory");
        return 2;
    }
}

}  // namespace
}  // namespace jbc2

int jbc2_compile_text(const std::string& source, const std::string& file_name, bool compress,
                      std::vector<std::uint8_t>* image, std::string* report)
{
    return jbc2_compile_text(source, file_name, compress, image, report, nullptr);
}

int jbc2_compile_text(const std::string& source, const std::string& file_name, bool compress,
                      std::vector<std::uint8_t>* image, std::string* report,
                      std::vector<std::vector<std::uint8_t>>* given)
{
    // Cleared first, so that after an error the caller does not find the image of an earlier call.
    if (image != nullptr) image->clear();
    return jbc2::compile(source, file_name, compress, given, report, [image](const jbc2::Container& c) {
        if (image != nullptr) *image = jbc2::write_container(c);
    });
}

int jbc2_compile(const char* stapl_file, const char* output_file, int /*reserved_a*/, int compress, int /*reserved_b*/,
                 std::string* message)
{
    std::string local;
    std::string& report = message != nullptr ? *message : local;
    report.clear();
    if (stapl_file == nullptr || output_file == nullptr) {
        report = "error,0,0,0,no file given";
        return 3;
    }
    std::ifstream in(stapl_file, std::ios::binary);
    if (!in) {
        report = std::string("error,0,0,0,") + stapl_file + ": cannot open the file";
        return 3;
    }
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    // tellg() gives -1 when the size cannot be determined. The size is limited before the buffer
    // is allocated.
    if (size < 0 || std::uint64_t(size) > jbc2::MAX_SOURCE) {
        report = std::string("error,0,0,0,") + stapl_file + ": file too large";
        return 3;
    }
    in.seekg(0);
    std::string source(std::size_t(size), '\0');
    if (!in.read(source.data(), size)) {
        report = std::string("error,0,0,0,") + stapl_file + ": cannot read the file";
        return 3;
    }
    // The name of the file serves as the name in the report. The report has its final form when
    // this returns, and a CRC warning can be in it together with the result 0.
    return jbc2_compile_to_file(source, stapl_file, output_file, compress != 0, nullptr, message);
}

int jbc2_compile_to_file(const std::string& source, const std::string& file_name, const char* output_file,
                         bool compress, std::vector<std::vector<std::uint8_t>>* given, std::string* message,
                         bool owner_only)
{
    std::string local;
    std::string& report = message != nullptr ? *message : local;
    if (output_file == nullptr) {
        report = "error,0,0,0,no file given";
        return 3;
    }
    // The stream writes a temporary file and renames it when complete; a
    // name ending in ".gz" is written gzip-compressed. The program goes out
    // a piece at a time, never gathered into one image.
    BTL_ZOFSTREAM out;
    // Starts as true so that it becomes false only through a failed open. The output is opened
    // inside the callback, after the compilation has succeeded, so a source with errors never
    // touches the output path.
    bool opened = true;
    const int rc = jbc2::compile(source, file_name, compress, given, &report, [&](const jbc2::Container& c) {
        opened = out.open(output_file, BTL_IOS_OUT | BTL_IOS_BINARY | (owner_only ? BTL_IOS_OWNER_ONLY : 0));
        if (opened)
            jbc2::write_container(c, [&out](const std::uint8_t* bytes, std::size_t n) {
                out.write(reinterpret_cast<const char*>(bytes), std::streamsize(n));
            });
    });
    if (rc != 0) {
        // A compilation that failed while it wrote leaves nothing.
        if (out.is_open()) out.discard();
        return rc;
    }
    if (!opened) {
        // The code is saved before the message is built, and errno is set as the last step before
        // returning, because the calls between them may change errno.
        const int error = out.error();
        report = "error,0,0,0," + fio_output_error_text(std::string(output_file) + ": cannot create the file", error);
        errno = error;
        return 4;
    }
    // A stream with a failed write is discarded before it is closed, so an incomplete program does
    // not take the place of an existing file. The result of close() is checked as well, since
    // buffered data may fail to reach the disk only then.
    if (!out.good()) out.discard();
    if (!out.close()) {
        const int error = out.error();
        report = "error,0,0,0," + fio_output_error_text(std::string(output_file) + ": cannot write the file", error);
        errno = error;
        return 4;
    }
    return 0;
}
