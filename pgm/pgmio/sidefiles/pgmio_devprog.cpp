// The device-programming description: a small JSON reader (tokens, then a
// value tree), the section readers that turn the description into bits
// definitions of the programming-object model, and the text dump.
#include <cctype>
#include <cmath>
#include <cstring>
#include <istream>
#include <iterator>
#include <locale>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>

#include "pgmio_devprog_export.h"

// Turns a JSON description of a device's programming layout into bits definitions, and prints such
// definitions as text. pgmio_devprog_parse drives three stages through read_description: SCANNER
// cuts the whole text into tokens with their positions, PARSER builds a VALUE tree from them, and
// the section readers create one bits definition for each known section present. Malformed input
// leaves any stage as a json exception, so no partly read description reaches the caller. The
// output operator is for reading by people: its names are unquoted, so the scanner would not
// accept it back.
const char* const PGMIO_DEVPROG_SECTION_NAMES[7] = {"OPTION", "OPTION",  "CRAM",       "IO_CSR",
                                                    "ERAM",   "AUX_CSR", "MAX_SECTION"};

namespace {

// ---------------------------------------------------------------------------
// JSON text
// ---------------------------------------------------------------------------
using LOCATION = json::Reader::Location;

// begin and end exist for error messages; end lies just behind the last character of the token.
struct TOKEN {
    // NEXT is the comma and MEMBER the colon; the name of an object member arrives as a plain
    // STRING.
    enum KIND { OBJECT_BEGIN, OBJECT_END, ARRAY_BEGIN, ARRAY_END, NEXT, MEMBER, STRING, NUMBER, BOOLEAN, NUL } kind;
    std::string text;  // the token as written (strings: their value)
    LOCATION begin, end;
};

// Takes in the whole stream when constructed. It serves for one pass, because m_at stays at the
// end after tokens().
class SCANNER {
public:
    explicit SCANNER(std::istream& in) : m_text(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()) {}

    std::vector<TOKEN> tokens()
    {
        std::vector<TOKEN> out;
        // Blanks are skipped before the end test, so trailing blanks do not lead to a call of
        // next() with nothing left.
        for (skip_blanks(); m_at < m_text.size(); skip_blanks()) out.push_back(next());
        return out;
    }

private:
    // Gives '\0' at the end, but the text itself may hold that character too, so loops test m_at
    // as well.
    char peek() const { return m_at < m_text.size() ? m_text[m_at] : '\0'; }
    // The one place that moves m_at, which keeps the line and column in step with it. It does not
    // test for the end; callers do that first.
    char get()
    {
        const char c = m_text[m_at++];
        if (c == '\n') {
            ++m_loc.m_nLine;
            m_loc.m_nLineOffset = 0;
        } else {
            ++m_loc.m_nLineOffset;
        }
        m_loc.m_nDocOffset = static_cast<unsigned>(m_at);
        return c;
    }
    void skip_blanks()
    {
        while (m_at < m_text.size() && (peek() == ' ' || peek() == '\t' || peek() == '\r' || peek() == '\n')) get();
    }
    // Reports the current position: the offending character itself if it was only peeked at, or
    // the one behind it if it was already taken.
    [[noreturn]] void fail(const std::string& what) const { throw json::Reader::ScanException(what, m_loc); }

    TOKEN next()
    {
        // The kind is provisional, and every path below sets it or fails. The begin position is
        // recorded here, before anything is consumed.
        TOKEN t{TOKEN::NUL, {}, m_loc, m_loc};
        const char c = peek();
        // Only chooses the kind of a punctuation token; the character is consumed further down.
        switch (c) {
            case '{':
                t.kind = TOKEN::OBJECT_BEGIN;
                break;
            case '}':
                t.kind = TOKEN::OBJECT_END;
                break;
            case '[':
                t.kind = TOKEN::ARRAY_BEGIN;
                break;
            case ']':
                t.kind = TOKEN::ARRAY_END;
                break;
            case ',':
                t.kind = TOKEN::NEXT;
                break;
            case ':':
                t.kind = TOKEN::MEMBER;
                break;
            default:
                break;
        }
        if (c == '{' || c == '}' || c == '[' || c == ']' || c == ',' || c == ':') {
            t.text = std::string(1, get());
        } else if (c == '"') {
            t.kind = TOKEN::STRING;
            t.text = string();
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            t.kind = TOKEN::NUMBER;
            // Collects any run of number characters without checking the form. "1-2" passes here
            // as one token and is refused when PARSER::value converts it.
            while (m_at < m_text.size() && std::string("0123456789.eE-+").find(peek()) != std::string::npos)
                t.text += get();
        } else if (word("true") || word("false")) {
            t.kind = TOKEN::BOOLEAN;
            // Nothing has been consumed yet, so the first letter still tells which word matched.
            t.text = peek() == 't' ? "true" : "false";
            for (size_t i = 0; i < t.text.size(); ++i) get();
        } else if (word("null")) {
            t.kind = TOKEN::NUL;
            t.text = "null";
            for (int i = 0; i < 4; ++i) get();
        } else {
            fail(std::string("Unexpected character in stream: ") + c);
        }
        t.end = m_loc;
        return t;
    }
    // Compares a prefix only: "trueish" yields a boolean, and the scan then fails at the "i". Near
    // the end the compared part is shorter than the word and simply does not match.
    bool word(const char* w) const { return m_text.compare(m_at, std::strlen(w), w) == 0; }

    // Returns the value with the quotes removed and the escapes resolved. Raw control characters,
    // line breaks included, are accepted as they stand.
    std::string string()
    {
        get();  // the opening quote
        std::string value;
        for (;;) {
            if (m_at >= m_text.size()) fail("Unexpected end of stream in a string");
            const char c = get();
            if (c == '"') return value;
            if (c != '\\') {
                value += c;
                continue;
            }
            // A backslash may be the last character of the text, so the end is tested again before
            // the escape letter is taken.
            if (m_at >= m_text.size()) fail("Unexpected end of stream in a string");
            const char e = get();
            switch (e) {
                case '"':
                case '\\':
                case '/':
                    value += e;
                    break;
                case 'b':
                    value += '\b';
                    break;
                case 'f':
                    value += '\f';
                    break;
                case 'n':
                    value += '\n';
                    break;
                case 'r':
                    value += '\r';
                    break;
                case 't':
                    value += '\t';
                    break;
                case 'u': {
                    unsigned code = 0;
                    for (int i = 0; i < 4; ++i) {
                        if (m_at >= m_text.size() || !std::isxdigit(static_cast<unsigned char>(peek())))
                            fail("Bad unicode escape in a string");
                        // After lower-casing, one comparison separates digits from letters, since
                        // '9' sorts before 'a': 'e' gives 14.
                        const char h = static_cast<char>(std::tolower(static_cast<unsigned char>(get())));
                        code = code * 16 + unsigned(h <= '9' ? h - '0' : h - 'a' + 10);
                    }
                    // UTF-8 of the code unit (surrogates are kept as they are).
                    if (code < 0x80) {
                        value += static_cast<char>(code);
                    } else if (code < 0x800) {
                        value += static_cast<char>(0xC0 | (code >> 6));
                        value += static_cast<char>(0x80 | (code & 0x3F));
                    } else {
                        value += static_cast<char>(0xE0 | (code >> 12));
                        value += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                        value += static_cast<char>(0x80 | (code & 0x3F));
                    }
                    break;
                }
                default:
                    fail(std::string("Unrecognized escape sequence found in string: \\") + e);
            }
        }
    }

    std::string m_text;
    size_t m_at = 0;
    LOCATION m_loc;
};

// One type for all kinds of value, where kind tells which fields count. A boolean is kept in
// number as 0 or 1.
struct VALUE {
    enum KIND { NUL, BOOLEAN, NUMBER, STRING, ARRAY, OBJECT } kind = NUL;
    double number = 0;
    std::string text;
    std::vector<VALUE> items;
    // Names and values side by side: a pair would need VALUE complete here.
    std::vector<std::string> member_names;
    // Entry i belongs to member_names[i], so the two lists must be extended together.
    std::vector<VALUE> member_values;

    // The first member of that name, or null.
    const VALUE* member(const std::string& name) const
    {
        // The returned pointer leads into member_values and holds only as long as that list is
        // unchanged.
        for (std::size_t i = 0; i < member_names.size(); ++i)
            if (member_names[i] == name) return &member_values[i];
        return nullptr;
    }
};

// A recursive descent over the token list with m_at as its only cursor; an object parses one
// document.
class PARSER {
public:
    explicit PARSER(std::vector<TOKEN> tokens) : m_tokens(std::move(tokens)) {}

    VALUE document()
    {
        VALUE v = value(0);
        // Exactly one value is allowed: for "{} {}" the error points at the second opening brace.
        if (m_at < m_tokens.size()) {
            const TOKEN& t = m_tokens[m_at];
            throw json::Reader::ParseException("Expected End of token stream; found " + t.text, t.begin, t.end);
        }
        return v;
    }

private:
    // Deeper documents are refused instead of exhausting the stack.
    static constexpr int MAX_DEPTH = 256;

    // The reference stays valid through the recursion because m_tokens is not changed after
    // construction. At the end of the tokens the error is placed behind the last one, or at a
    // default position for an empty text.
    const TOKEN& take(const char* expected)
    {
        if (m_at >= m_tokens.size()) {
            const LOCATION end = m_tokens.empty() ? LOCATION{} : m_tokens.back().end;
            throw json::Reader::ParseException(std::string("Unexpected end of token stream; expected ") + expected, end,
                                               end);
        }
        return m_tokens[m_at++];
    }
    [[noreturn]] static void unexpected(const TOKEN& t, const char* expected)
    {
        throw json::Reader::ParseException("Unexpected token: " + t.text + "; expected " + expected, t.begin, t.end);
    }

    // Parses one value and leaves m_at just behind it. The document starts at depth 0 and each
    // container passes depth + 1 to its contents.
    VALUE value(int depth)
    {
        const TOKEN& t = take("a value");
        // Tested before any descent: depth 256 is still accepted, and any value at 257, even a
        // plain number, is refused.
        if (depth > MAX_DEPTH) throw json::Reader::ParseException("Nesting too deep", t.begin, t.end);
        VALUE v;
        switch (t.kind) {
            case TOKEN::OBJECT_BEGIN:
                v.kind = VALUE::OBJECT;
                // The empty object is settled before the loop, so the loop can demand a name after
                // every comma and a trailing comma as in {"a":1,} is an error.
                if (m_at < m_tokens.size() && m_tokens[m_at].kind == TOKEN::OBJECT_END) {
                    ++m_at;
                    return v;
                }
                for (;;) {
                    const TOKEN& name = take("a member name");
                    if (name.kind != TOKEN::STRING) unexpected(name, "a member name");
                    const TOKEN& colon = take("':'");
                    if (colon.kind != TOKEN::MEMBER) unexpected(colon, "':'");
                    std::string key = name.text;
                    VALUE member = value(depth + 1);
                    // Refused rather than overwritten, so the first-match search in member() is
                    // never ambiguous. The error points at the repeated name.
                    if (v.member(key) != nullptr)
                        throw json::Reader::ParseException("Duplicate object member token: " + key, name.begin,
                                                           name.end);
                    v.member_names.push_back(std::move(key));
                    v.member_values.push_back(std::move(member));
                    const TOKEN& next = take("',' or '}'");
                    if (next.kind == TOKEN::OBJECT_END) return v;
                    if (next.kind != TOKEN::NEXT) unexpected(next, "',' or '}'");
                }
            case TOKEN::ARRAY_BEGIN:
                v.kind = VALUE::ARRAY;
                // As with objects, handling the empty array first makes "[1,]" an error.
                if (m_at < m_tokens.size() && m_tokens[m_at].kind == TOKEN::ARRAY_END) {
                    ++m_at;
                    return v;
                }
                for (;;) {
                    v.items.push_back(value(depth + 1));
                    const TOKEN& next = take("',' or ']'");
                    if (next.kind == TOKEN::ARRAY_END) return v;
                    if (next.kind != TOKEN::NEXT) unexpected(next, "',' or ']'");
                }
            case TOKEN::STRING:
                v.kind = VALUE::STRING;
                v.text = t.text;
                return v;
            case TOKEN::NUMBER: {
                v.kind = VALUE::NUMBER;
                std::istringstream in(t.text);
                // Fixes the decimal point as '.', whatever the program's global locale is.
                in.imbue(std::locale::classic());
                in >> v.number;
                // The whole token must be used up: "1.5.2" stops at the second point and is
                // refused.
                if (in.fail() || in.peek() != std::char_traits<char>::eof())
                    throw json::Reader::ParseException("Bad number: " + t.text, t.begin, t.end);
                return v;
            }
            case TOKEN::BOOLEAN:
                v.kind = VALUE::BOOLEAN;
                v.number = t.text == "true";
                return v;
            case TOKEN::NUL:
                return v;
            default:
                unexpected(t, "a value");
        }
    }

    std::vector<TOKEN> m_tokens;
    size_t m_at = 0;
};

// Typed access with the reader's errors.
const VALUE& required(const VALUE& object, const std::string& name)
{
    const VALUE* v = object.member(name);
    // For members the description must have; optional ones go through member() and a null test.
    if (v == nullptr) throw json::Exception("Object member not found: " + name);
    return *v;
}

// Demands the exact kind without conversion, so a number written in quotes is refused.
const VALUE& as(const VALUE& v, VALUE::KIND kind)
{
    if (v.kind != kind) throw json::Exception("Bad cast");
    return v;
}

// Truncated toward zero; the low 32 bits of the integer (so -1 is
// 0xFFFFFFFF). Values that are no finite number count as 0.
uint32_t to_u32(double d)
{
    if (!std::isfinite(d)) return 0;
    // The remainder by 2^32 is taken before the cast, since casting a double outside the target's
    // range is undefined. 4294967298.7 is cut to 4294967298 and gives 2.
    double r = std::fmod(std::trunc(d), 4294967296.0);
    // fmod keeps the sign of its argument, so -1 is lifted to 4294967295.
    if (r < 0) r += 4294967296.0;
    return static_cast<uint32_t>(r);
}

// Throws for anything but a number, unlike the lists of a segment section, which put 0 in its
// place.
uint32_t number(const VALUE& v)
{
    return to_u32(as(v, VALUE::NUMBER).number);
}

// ---------------------------------------------------------------------------
// The description
// ---------------------------------------------------------------------------
class PGMIO_POF2_DEVPROG : public PGMIO_IPOF2_DEVPROG {
public:
    PGMIO_POF2_DEVPROG() : m_factory(pgmio_pof2_get_factory()) {}
    ~PGMIO_POF2_DEVPROG() override
    {
        // The definitions belong to this object; the factory that made them is not deleted here.
        for (PGMIO_IPOF2_BITSDEF* def : m_bitsdefs) delete def;
    }
    // A copy would hold the same pointers and delete them a second time.
    PGMIO_POF2_DEVPROG(const PGMIO_POF2_DEVPROG&) = delete;
    PGMIO_POF2_DEVPROG& operator=(const PGMIO_POF2_DEVPROG&) = delete;

    const std::string& get_icd_device() const override { return m_icd_device; }
    const std::string& get_icd_version() const override { return m_icd_version; }
    int get_section_count() const override { return static_cast<int>(m_bitsdefs.size()); }
    // at() throws for an index out of range; a negative one turns into a huge unsigned value and
    // is caught the same way.
    PGMIO_IPOF2_BITSDEF* get_section(int index) const override { return m_bitsdefs.at(static_cast<size_t>(index)); }

    // Meant for a fresh object, since a second call would append to the definitions already there.
    // The JSON tree lives only during this call. A root that is not an object counts as an empty
    // one and yields empty names and no sections.
    void read_description(std::istream& in)
    {
        const VALUE root = PARSER(SCANNER(in).tokens()).document();
        static const VALUE EMPTY{VALUE::OBJECT, 0, {}, {}, {}, {}};
        const VALUE& object = root.kind == VALUE::OBJECT ? root : EMPTY;
        // Lenient on purpose of its callers: a missing name or a value that is no string gives an
        // empty text, not an error.
        auto text = [&](const char* name) {
            const VALUE* v = object.member(name);
            return v != nullptr && v->kind == VALUE::STRING ? v->text : std::string();
        };
        m_icd_device = text("icd_device");
        m_icd_version = text("icd_version");
        const VALUE* s = object.member("sections");
        const VALUE sections = s != nullptr && s->kind == VALUE::OBJECT ? *s : EMPTY;
        // The order of these calls fixes the indexes seen through get_section: CRAM, ERAM, OPTION,
        // IO_CSR, AUX_CSR, with absent ones left out. The order in the JSON text plays no part.
        read_2d_section(sections, 2);
        read_2d_section(sections, 4);
        read_offset_section(sections, 0);
        read_segment_section(sections, 3);
        read_segment_section(sections, 5);
    }

private:
    // An absent section is allowed and gives null; one that is present but no object throws. Kinds
    // 0 and 1 share the name OPTION, and only kind 0 is read.
    const VALUE* section(const VALUE& sections, int kind) const
    {
        const VALUE* v = sections.member(PGMIO_DEVPROG_SECTION_NAMES[kind]);
        return v == nullptr ? nullptr : &as(*v, VALUE::OBJECT);
    }
    PGMIO_IPOF2_BITSDEF* add()
    {
        // The slot is made before the definition, so growing the list cannot fail while holding an
        // unowned object. If the creation throws, a null is left, which the destructor may delete.
        m_bitsdefs.push_back(nullptr);
        m_bitsdefs.back() = m_factory->create_bitsdef();
        return m_bitsdefs.back();
    }

    // The simplest form: a single number gives the size of the section.
    void read_offset_section(const VALUE& sections, int kind)
    {
        const VALUE* s = section(sections, kind);
        if (s == nullptr) return;
        const uint32_t dimension = number(required(*s, "dimension"));
        add()->define_plain(kind, dimension);
    }

    // Reads and checks everything before add() is called, so a malformed section leaves no
    // half-filled definition in the list.
    void read_2d_section(const VALUE& sections, int kind)
    {
        const VALUE* s = section(sections, kind);
        if (s == nullptr) return;
        const VALUE& dimension = as(required(*s, "dimension"), VALUE::OBJECT);
        const uint32_t data = number(required(dimension, "data"));
        // The product with data is tested in 64 bits below: 65536 by 65536 gives 2^32, one more
        // than the limit.
        const uint32_t add_bits = number(required(dimension, "add"));
        std::map<uint32_t, uint32_t> spare;
        // The spare list is optional; without it an empty map is passed on.
        if (const VALUE* list = s->member("spare")) {
            static const VALUE EMPTY{VALUE::OBJECT, 0, {}, {}, {}, {}};
            for (const VALUE& item : as(*list, VALUE::ARRAY).items) {
                // An item that is no object is replaced by an empty one, so it fails with the
                // error for a missing "start".
                const VALUE& entry = item.kind == VALUE::OBJECT ? item : EMPTY;
                const uint32_t start = number(required(entry, "start"));
                const uint32_t rows = number(required(entry, "rows"));
                spare.emplace(start, rows);  // the first entry of a start wins
            }
        }
        // Mended: an array whose bit count does not fit 32 bits is refused
        // as a malformed description instead of stopping the process.
        if (uint64_t(data) * add_bits > 0xFFFFFFFFu)
            throw json::Exception(std::string(PGMIO_DEVPROG_SECTION_NAMES[kind]) + ": data x add exceeds 32 bits");
        PGMIO_IPOF2_BITSDEF* def = add();
        def->define_2d(kind, data, add_bits);
        def->define_spare_rows(kind, spare);
    }

    // Needs two lists: the segment sizes under "dimension" and their order under "order". As in
    // the 2D reader, the definition is added only after all checks have passed.
    void read_segment_section(const VALUE& sections, int kind)
    {
        const VALUE* s = section(sections, kind);
        if (s == nullptr) return;
        const std::string name = PGMIO_DEVPROG_SECTION_NAMES[kind];
        auto numbers = [](const VALUE& list) {
            std::vector<uint32_t> out;
            // An item that is no number becomes 0 instead of being dropped, so the items behind it
            // keep their positions.
            for (const VALUE& item : as(list, VALUE::ARRAY).items)
                out.push_back(item.kind == VALUE::NUMBER ? to_u32(item.number) : 0);
            return out;
        };
        const std::vector<uint32_t> sizes = numbers(required(*s, "dimension"));
        // Mended: empty lists and a total above 32 bits are refused as a
        // malformed description instead of stopping the process.
        if (sizes.empty()) throw json::Exception(name + ": segment_sizes.size() > 0");
        const std::vector<uint32_t> order = numbers(required(*s, "order"));
        if (order.empty()) throw json::Exception(name + ": segment_order.size() > 0");
        // Summed in 64 bits, because a 32-bit sum would wrap around and slip past the limit test.
        uint64_t total = 0;
        for (uint32_t size : sizes) total += size;
        if (total > 0xFFFFFFFFu) throw json::Exception(name + ": the segment sizes exceed 32 bits");
        PGMIO_IPOF2_BITSDEF* def = add();
        def->define_segments(kind, sizes);
        def->define_segment_order(kind, order);
    }

    std::string m_icd_device;
    std::string m_icd_version;
    // Owned here and released by the destructor; the position in the list is the index for
    // get_section.
    std::vector<PGMIO_IPOF2_BITSDEF*> m_bitsdefs;
    PGMIO_IPOF2_FACTORY* m_factory;
};

// Commas go in front of every value but the first, so an empty list prints nothing.
template <class LIST>
void put_list(std::ostream& out, const LIST& list)
{
    bool first = true;
    for (uint32_t v : list) {
        out << (first ? "" : ",") << v;
        first = false;
    }
}

}  // namespace

// The caller owns the returned object. Until the reading has succeeded a unique_ptr holds it, so
// an exception frees it together with the definitions made so far.
PGMIO_IPOF2_DEVPROG* pgmio_devprog_parse(std::istream& in)
{
    auto description = std::make_unique<PGMIO_POF2_DEVPROG>();
    description->read_description(in);
    return description.release();
}

// Prints the sections in index order, each in the form that its definition shows.
std::ostream& operator<<(std::ostream& out, const PGMIO_IPOF2_DEVPROG& description)
{
    out << "{\n";
    out << "   icd_device : " << description.get_icd_device() << ",\n";
    out << "   icd_version : " << description.get_icd_version() << ",\n";
    out << "   sections : {\n";
    for (int i = 0; i < description.get_section_count(); ++i) {
        const PGMIO_IPOF2_BITSDEF* def = description.get_section(i);
        const int id = def->get_section();
        // An id outside 0 to 5 is printed under the last name, MAX_SECTION, which keeps the table
        // access in range.
        out << "       " << PGMIO_DEVPROG_SECTION_NAMES[(id >= 0 && id < 6) ? id : 6] << " :  ";
        // The tests run from the specific to the general: a 2D array, then a segment list, and
        // whatever is neither is printed as a plain size.
        if (def->has_2D()) {
            out << "{ type : data_add, dimension : { data : " << def->get_n_data_bits()
                << ", add : " << def->get_n_add_bits() << "}, spare : [";
            bool first = true;
            for (const auto& [start, rows] : def->get_spare_rows()) {
                out << (first ? "" : ",") << "{ start : " << start << ", rows : " << rows << " }";
                first = false;
            }
            out << "] },\n";
        } else if (!def->get_segment_sizes().empty()) {
            out << "{ type : segment_offset, dimension : [";
            put_list(out, def->get_segment_sizes());
            out << "], \n"
                << "order : [";
            put_list(out, def->get_segment_order());
            out << "] }\n";
        } else {
            out << "{ type : offset, dimension : " << def->get_n_bits() << " },\n";
        }
    }
    out << "      }\n";
    out << "}\n";
    return out;
}
