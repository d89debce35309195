// The XML element base, its attribute registry, the writer of element trees,
// and the entries of their reader and schema check (in the XML reader
// module, sax/pgm_common_xml_sax.cpp).
#include "pgm_common_xml.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include "core_messages.h"
#include "core_fileio_input.h"
#include "core_xml.h"
#include "sax/pgm_common_xml_sax.h"

namespace {

const char* const MODULE = "PGM_COMMON";
const char* const SOURCE = "platform/prog_common/pgm_common_xml";

bool is_control_name(const std::string& name)
{
    // Attributes with these names steer processing and have no member behind them: the attribute
    // constructor demands a null pointer for them, and the writer leaves them out.
    return name == "__if_continue__" || name == "__if_skip__" || name == "__hidden__";
}

std::vector<std::string> split_allowed(const std::string& allowed)
{
    std::vector<std::string> values;
    // An empty list must give no values; the loop below would return one empty value instead.
    if (allowed.empty()) return values;
    size_t start = 0;
    for (;;) {
        const size_t bar = allowed.find('|', start);
        // The piece after the last bar runs to the end of the text. For "A|BC" the bar is at 1,
        // giving "A", then start is 2 and no further bar is found, giving "BC".
        values.push_back(allowed.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    return values;
}

bool is_allowed(const std::string& allowed, const std::string& text)
{
    // An empty list means that no restriction applies, not that nothing is permitted.
    if (allowed.empty()) return true;
    for (const std::string& v : split_allowed(allowed))
        if (v == text) return true;
    return false;
}

std::string trim(const std::string& text)
{
    const char* blanks = " \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// A value read from its text form: the member's value and the canonical text.
struct PARSED {
    // The type decides which field counts: flag for a boolean, number for a DWORD or an
    // enumeration. On success parse_value fills text for each type, and that is what the attribute
    // keeps as its value.
    bool flag = false;
    uint32_t number = 0;
    std::string text;
};

// Reads text in the text form of type; the reason in *why on failure.
bool parse_value(uint8_t type, const std::string& allowed, const std::string& text, PARSED& out, std::string* why)
{
    switch (type) {
        case PGM_XML_TYPE_BOOL: {
            // Case matters, and blanks around the word do not. Whatever form was read, the
            // canonical text is a word, so "1" is kept and written as "true".
            const std::string t = trim(text);
            if (t == "true" || t == "1")
                out.flag = true;
            else if (t == "false" || t == "0")
                out.flag = false;
            else {
                if (why) *why = "not a boolean (true or false)";
                return false;
            }
            out.text = out.flag ? "true" : "false";
            return true;
        }
        case PGM_XML_TYPE_DWORD: {
            std::string t = trim(text);
            // One leading plus sign is accepted. A plus sign alone leaves an empty text, which the
            // next check refuses; a minus sign fails as a non-digit.
            if (!t.empty() && t[0] == '+') t.erase(0, 1);
            uint64_t value = 0;
            bool ok = !t.empty();
            for (char c : t) {
                if (c < '0' || c > '9') {
                    ok = false;
                    break;
                }
                value = value * 10 + static_cast<unsigned>(c - '0');
                // Testing after each digit keeps value within 32 bits before the next
                // multiplication, so the 64-bit sum cannot overflow however long the text is.
                // 4294967295 passes and 4294967296 fails.
                if (value > 0xFFFFFFFFull) {
                    ok = false;
                    break;
                }
            }
            if (!ok) {
                if (why) *why = "not an unsigned 32-bit decimal number";
                return false;
            }
            out.number = static_cast<uint32_t>(value);
            // Formatting the number again drops a plus sign and leading zeros: "+007" becomes "7".
            out.text = std::to_string(out.number);
            return true;
        }
        case PGM_XML_TYPE_ENUM: {
            const std::string t = trim(text);
            const PGM_COMMON_XML_ENUM value = PGM_COMMON_XML_UTIL::convert_string_to_enum(t, true);
            // The conversion also returns the invalid marker for the marker's own name, so that
            // name is refused as a value. Only parse_default lets it through.
            if (value == PGM_XML_ENUM__INVALID__ || !is_allowed(allowed, t)) {
                if (why) *why = allowed.empty() ? "not an enumeration name" : "not one of " + allowed;
                return false;
            }
            out.number = value;
            out.text = t;
            return true;
        }
        case PGM_XML_TYPE_STRING:
            // Strings are taken as they are, without trimming and without a look at the allowed
            // list, so this case cannot fail.
            out.text = text;
            return true;
        default:
            if (why) *why = "an attribute of unknown type";
            return false;
    }
}

void store(uint8_t type, void* ptr, const PARSED& value)
{
    // Control attributes have no member, so there is nothing to set.
    if (!ptr) return;
    // The type is the only hint of what ptr points to. It must match the real type of the member,
    // or the casts below write the wrong kind of object.
    switch (type) {
        case PGM_XML_TYPE_BOOL:
            *static_cast<bool*>(ptr) = value.flag;
            break;
        case PGM_XML_TYPE_DWORD:
            *static_cast<uint32_t*>(ptr) = value.number;
            break;
        case PGM_XML_TYPE_ENUM:
            *static_cast<PGM_COMMON_XML_ENUM*>(ptr) = static_cast<PGM_COMMON_XML_ENUM>(value.number);
            break;
        case PGM_XML_TYPE_STRING:
            *static_cast<std::string*>(ptr) = value.text;
            break;
        default:
            break;
    }
}

// A default text: like a value, and "_INVALID__" marks an enumeration as not given.
bool parse_default(uint8_t type, const std::string& allowed, const std::string& text, PARSED& out)
{
    // The member then holds the invalid marker, by which code can tell that no value was given.
    // Ordinary values go through parse_value, which would refuse this name.
    if (type == PGM_XML_TYPE_ENUM && text == PGM_COMMON_XML_ENUM_NAMES[PGM_XML_ENUM__INVALID__]) {
        out.number = PGM_XML_ENUM__INVALID__;
        return true;
    }
    return parse_value(type, allowed, text, out, nullptr);
}

std::vector<PGM_COMMON_XML_FILE_KIND>& file_kinds()
{
    // Built on first use, so a registration that runs during static initialisation finds the list
    // ready.
    static std::vector<PGM_COMMON_XML_FILE_KIND> kinds;
    return kinds;
}

int child_rank(PGM_COMMON_XML_ENUM parent, PGM_COMMON_XML_ENUM child)
{
    // The kinds are asked in the order of registration, and the first one that knows this parent
    // and child decides. A negative rank means unknown.
    for (const PGM_COMMON_XML_FILE_KIND& k : file_kinds()) {
        const int rank = k.child_rank(parent, child);
        if (rank >= 0) return rank;
    }
    return -1;
}

}  // namespace

// ---------------------------------------------------------------------------
// Attribute descriptor and element base
// ---------------------------------------------------------------------------

PGM_COMMON_XML_ATTRIBUTE::PGM_COMMON_XML_ATTRIBUTE(const std::string& name_, uint8_t type_, uint8_t exist_,
                                                   const std::string& default_value_,
                                                   const std::string& allowed_values_, void* ptr_, const char* module)
    : name(name_), default_value(default_value_), allowed_values(allowed_values_), type(type_), exist(exist_), ptr(ptr_)
{
    // These checks catch mistakes in the element classes, not in the XML being read, so they are
    // reported as internal errors with the caller's module name.
    if (!name.size()) MSG_INTERNAL_ERROR::report("name.size()", module, SOURCE, __LINE__);
    if (!(type < PGM_XML_TYPE_INVALID))
        MSG_INTERNAL_ERROR::report("type < PGM_XML_TYPE_INVALID", module, SOURCE, __LINE__);
    if (!(exist < PGM_XML_EXIST_INVALID))
        MSG_INTERNAL_ERROR::report("exist < PGM_XML_EXIST_INVALID", module, SOURCE, __LINE__);
    // A control attribute must have no member and every other attribute must have one. Later code
    // relies on this and uses a null ptr as the sign to skip an attribute.
    if (is_control_name(name)) {
        if (ptr != nullptr) MSG_INTERNAL_ERROR::report("ptr == NULL", module, SOURCE, __LINE__);
    } else if (ptr == nullptr) {
        MSG_INTERNAL_ERROR::report("ptr != NULL", module, SOURCE, __LINE__);
    }
}

// The braces fill m_text in the order of its members, ending with an empty value, which stands for
// text not yet given. The default text reaches the member only when init_check runs.
PGM_COMMON_XML_ELEMENT::PGM_COMMON_XML_ELEMENT(PGM_COMMON_XML_ENUM type, PGM_COMMON_XML_ENUM sub_class_type,
                                               uint8_t text_type, uint8_t text_exist, const std::string& text_default,
                                               const std::string& text_allowed, void* text_ptr)
    : m_type(type), m_sub_class_type(sub_class_type), m_text{text_type,    text_exist, text_default,
                                                             text_allowed, text_ptr,   std::string()}
{}

// The children are held by unique_ptr, so destroying an element destroys its whole subtree.
PGM_COMMON_XML_ELEMENT::~PGM_COMMON_XML_ELEMENT() = default;

bool PGM_COMMON_XML_ELEMENT::check_child_count()
{
    // The walk goes on after a failing child, so that one pass checks all the subtrees. No counts
    // are tested at this level; check_count does that for one child type.
    bool ok = true;
    for (const auto& child : m_children)
        if (!child->check_child_count()) ok = false;
    return ok;
}

// The base element keeps no lists of children by kind, so this and group_child do nothing here.
void PGM_COMMON_XML_ELEMENT::clear_child_groups() {}

// The first flag is true when remove_child takes the child out and false when add_child puts it
// in.
void PGM_COMMON_XML_ELEMENT::group_child(PGM_COMMON_XML_ELEMENT*, bool, bool) {}

std::string PGM_COMMON_XML_ELEMENT::get_name() const
{
    std::string name = pgm_common_xml_enum_name(m_type);
    // The cast to unsigned char is needed because tolower is undefined for negative char values.
    // The result is the tag name that the writer uses.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

// Checks the attribute descriptions and then puts the defaults into the members. It needs the
// attribute list to be complete, and it discards values written earlier.
void PGM_COMMON_XML_ELEMENT::init_check()
{
    for (size_t i = 0; i < m_attributes.size(); ++i) {
        PGM_COMMON_XML_ATTRIBUTE& a = m_attributes[i];
        // Comparing with earlier attributes only still covers each pair once.
        for (size_t j = 0; j < i; ++j)
            if (m_attributes[j].name == a.name)
                MSG_INTERNAL_ERROR::report("attribute names are unique", MODULE, SOURCE, __LINE__);
        if (a.type == PGM_XML_TYPE_NONE || a.exist == PGM_XML_EXIST_NONE)
            MSG_INTERNAL_ERROR::report("attribute has a type and may exist", MODULE, SOURCE, __LINE__);
        // An allowed list makes sense only for enumerations, and each name in it must be known;
        // otherwise no text could ever match that entry. An empty list gives no passes through
        // this loop.
        for (const std::string& v : split_allowed(a.allowed_values))
            if (a.type != PGM_XML_TYPE_ENUM || PGM_COMMON_XML_UTIL::convert_string_to_enum(v, true) == 0)
                MSG_INTERNAL_ERROR::report("allowed values are enumeration names", MODULE, SOURCE, __LINE__);
        PARSED value;
        if (a.ptr && !parse_default(a.type, a.allowed_values, a.default_value, value))
            MSG_INTERNAL_ERROR::report("default fits the attribute", MODULE, SOURCE, __LINE__);
        store(a.type, a.ptr, value);
        // An empty value marks the attribute as not given, although its member now holds the
        // default. The writer and is_attribute_empty go by this mark.
        a.value.clear();
    }
    if (m_text.type != PGM_XML_TYPE_NONE) {
        if (m_text.type != PGM_XML_TYPE_STRING || !m_text.ptr)
            MSG_INTERNAL_ERROR::report("element text is a string with a member", MODULE, SOURCE, __LINE__);
        *static_cast<std::string*>(m_text.ptr) = m_text.default_value;
    }
}

PGM_COMMON_XML_ATTRIBUTE* PGM_COMMON_XML_ELEMENT::find(const std::string& name)
{
    // Control attributes are found too, so callers that write must still check ptr. The result
    // points into the element's own list.
    for (PGM_COMMON_XML_ATTRIBUTE& a : m_attributes)
        if (a.name == name) return &a;
    return nullptr;
}

const PGM_COMMON_XML_ATTRIBUTE* PGM_COMMON_XML_ELEMENT::find_attribute(const std::string& name) const
{
    for (const PGM_COMMON_XML_ATTRIBUTE& a : m_attributes)
        if (a.name == name) return &a;
    return nullptr;
}

bool PGM_COMMON_XML_ELEMENT::add_child(PGM_COMMON_XML_ELEMENT* child, PGM_COMMON_XML_ELEMENT* before)
{
    // An element has one owner at most, so a child that already has a parent must be removed from
    // it first. On any false return the child still belongs to the caller; on success this element
    // owns it.
    if (!child || child == this || child->m_parent) return false;
    auto at = m_children.end();
    if (before) {
        at = std::find_if(m_children.begin(), m_children.end(), [&](const auto& c) { return c.get() == before; });
        // The element named by before must be a direct child; one deeper in the tree is refused.
        if (at == m_children.end()) return false;
    }
    // Worked out before the insertion, which makes the iterator invalid.
    const bool at_back = at == m_children.end();
    m_children.insert(at, std::unique_ptr<PGM_COMMON_XML_ELEMENT>(child));
    child->m_parent = this;
    if (at_back) {
        // A child added at the end can simply be appended to its list by kind, since those lists
        // follow document order.
        group_child(child, false, true);
    } else {
        // Inserted in the middle: the per-kind lists are rebuilt in document order.
        clear_child_groups();
        for (const auto& c : m_children) group_child(c.get(), false, true);
    }
    return true;
}

PGM_COMMON_XML_ELEMENT* PGM_COMMON_XML_ELEMENT::remove_child(PGM_COMMON_XML_ELEMENT* child, bool dispose)
{
    auto at = std::find_if(m_children.begin(), m_children.end(), [&](const auto& c) { return c.get() == child; });
    // A null return has two meanings: nothing was removed, or the child was removed and destroyed
    // because dispose was set.
    if (!child || at == m_children.end()) return nullptr;
    // Called while the child is still alive and in the list, so an override can look at it.
    group_child(child, true, true);
    // Ownership is taken out before the erase, which would otherwise destroy the child.
    std::unique_ptr<PGM_COMMON_XML_ELEMENT> owned = std::move(*at);
    m_children.erase(at);
    owned->m_parent = nullptr;
    if (dispose) return nullptr;
    // The caller now owns the child and, as its parent is cleared, may add it to another element.
    return owned.release();
}

std::vector<PGM_COMMON_XML_ELEMENT*> PGM_COMMON_XML_ELEMENT::get_childs(PGM_COMMON_XML_ENUM type,
                                                                        bool children_only) const
{
    std::vector<PGM_COMMON_XML_ELEMENT*> found;
    // A match is listed before the matches below it, so the result follows document order. The
    // element itself is not included, and a matching child is still searched for deeper matches.
    for (const auto& c : m_children) {
        if (c->m_type == type) found.push_back(c.get());
        if (!children_only) {
            const auto below = c->get_childs(type, false);
            found.insert(found.end(), below.begin(), below.end());
        }
    }
    return found;
}

std::vector<PGM_COMMON_XML_ELEMENT*> PGM_COMMON_XML_ELEMENT::get_childs() const
{
    std::vector<PGM_COMMON_XML_ELEMENT*> all;
    // The pointers are borrowed: the elements stay owned by this one, and a pointer is good only
    // as long as its child exists.
    for (const auto& c : m_children) all.push_back(c.get());
    return all;
}

size_t PGM_COMMON_XML_ELEMENT::get_child_count(PGM_COMMON_XML_ENUM type, bool children_only) const
{
    return get_childs(type, children_only).size();
}

PGM_COMMON_XML_ELEMENT* PGM_COMMON_XML_ELEMENT::get_element(PGM_COMMON_XML_ENUM type, size_t index,
                                                            bool children_only) const
{
    const auto found = get_childs(type, children_only);
    // The index counts matches in document order from 0, and one past the last match or beyond
    // gives null. The search is repeated on each call, so a loop over many matches does better
    // with get_childs.
    return index < found.size() ? found[index] : nullptr;
}

bool PGM_COMMON_XML_ELEMENT::write_string(const std::string& text)
{
    // Elements declared without text have another type here and refuse the call.
    if (m_text.type != PGM_XML_TYPE_STRING || !m_text.ptr) return false;
    *static_cast<std::string*>(m_text.ptr) = text;
    m_text.value = text;
    return true;
}

bool PGM_COMMON_XML_ELEMENT::write_attribute_string(const std::string& name, const std::string& text)
{
    PGM_COMMON_XML_ATTRIBUTE* a = find(name);
    PARSED value;
    // Everything that can fail comes before the first change, so a refused text leaves both the
    // member and the kept value as they were.
    if (!a || !a->ptr || !parse_value(a->type, a->allowed_values, text, value, nullptr)) return false;
    store(a->type, a->ptr, value);
    // The canonical form is kept, not the text passed in: "1" for a boolean is stored as "true".
    // Member and value must change together, since the writer uses only the value.
    a->value = value.text;
    return true;
}

bool PGM_COMMON_XML_ELEMENT::write_attribute_enum(const std::string& name, PGM_COMMON_XML_ENUM value)
{
    const PGM_COMMON_XML_ATTRIBUTE* a = find_attribute(name);
    // Without this type check, write_attribute_value would put the enumeration's number into a
    // DWORD or string attribute as decimal text.
    if (!a || a->type != PGM_XML_TYPE_ENUM) return false;
    return write_attribute_value(name, value);
}

bool PGM_COMMON_XML_ELEMENT::write_attribute_value(const std::string& name, uint32_t value)
{
    PGM_COMMON_XML_ATTRIBUTE* a = find(name);
    if (!a || !a->ptr) return false;
    // Each case turns the number into text and goes through write_attribute_string, so the allowed
    // list and the canonical form apply here too.
    switch (a->type) {
        case PGM_XML_TYPE_BOOL:
            if (value > 1) return false;
            return write_attribute_string(name, value ? "true" : "false");
        case PGM_XML_TYPE_ENUM:
            // The range is checked before the number is used as an index into the name table.
            if (value == PGM_XML_ENUM__INVALID__ || value >= PGM_COMMON_XML_ENUM_COUNT) return false;
            return write_attribute_string(name, PGM_COMMON_XML_ENUM_NAMES[value]);
        default:
            // A DWORD or string attribute receives the decimal digits, so 12 becomes "12". Other
            // types are refused by parse_value.
            return write_attribute_string(name, std::to_string(value));
    }
}

bool PGM_COMMON_XML_ELEMENT::is_attribute_empty(const std::string& name) const
{
    const PGM_COMMON_XML_ATTRIBUTE* a = find_attribute(name);
    // An unknown name counts as empty. So does an attribute that holds only its default, because
    // init_check leaves the kept value empty.
    return !a || a->value.empty();
}

bool PGM_COMMON_XML_ELEMENT::check_count(PGM_COMMON_XML_ENUM type, const std::vector<std::vector<uint32_t>>& counts)
{
    // Only direct children count. The groups in counts are treated as one flat list of permitted
    // numbers.
    const size_t n = get_child_count(type, true);
    bool many = false;
    for (const auto& entry : counts)
        for (uint32_t c : entry) {
            // The "many" entry is only noted here and stands for one or more. With 2 and "many"
            // permitted, 1 and 5 children pass, but none at all fails.
            if (c == PGM_XML_COUNT_MANY)
                many = true;
            else if (c == n)
                return true;
        }
    if (many && n >= 1) return true;
    std::string permitted;
    for (const auto& entry : counts)
        for (uint32_t c : entry)
            permitted += (permitted.empty() ? "" : ", ") + (c == PGM_XML_COUNT_MANY ? "more" : std::to_string(c));
    // The line is appended, so the report gathers the findings of several checks on this element.
    m_check_report += "Element \"" + get_name() + "\" has " + std::to_string(n) + " child elements \"" +
                      pgm_common_xml_enum_name(type) + "\"; permitted: " + permitted + "\n";
    return false;
}

// ---------------------------------------------------------------------------
// Enumeration names
// ---------------------------------------------------------------------------

PGM_COMMON_XML_ENUM PGM_COMMON_XML_UTIL::convert_string_to_enum(const std::string& text, bool case_sensitive)
{
    // The first match in table order wins. Names are compared by length first, so most entries
    // cost no character comparison.
    for (uint32_t v = 0; v < PGM_COMMON_XML_ENUM_COUNT; ++v) {
        const std::string& name = PGM_COMMON_XML_ENUM_NAMES[v];
        if (name.size() != text.size()) continue;
        bool equal = true;
        for (size_t i = 0; equal && i < name.size(); ++i)
            equal = case_sensitive ? name[i] == text[i]
                                   : std::toupper(static_cast<unsigned char>(name[i])) ==
                                         std::toupper(static_cast<unsigned char>(text[i]));
        if (equal) return static_cast<PGM_COMMON_XML_ENUM>(v);
    }
    // Also the answer for unknown text, so callers cannot tell it from the name of the invalid
    // marker itself.
    return PGM_XML_ENUM__INVALID__;
}

// ---------------------------------------------------------------------------
// Writer
// ---------------------------------------------------------------------------

namespace {

// Whether text is well-formed UTF-8 made only of characters XML 1.0 carries.
bool is_xml_text(const std::string& text)
{
    // Read as unsigned bytes, because the range tests below would fail for bytes from 0x80 up if
    // char is signed.
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned c = p[i];
        if (c < 0x80) {
            // Tab, line feed and carriage return are the only characters below 0x20 that XML 1.0
            // permits.
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
            ++i;
            continue;
        }
        // The first byte gives the length of the sequence. Length 0 marks a byte that cannot start
        // one: 0x80 to 0xBF only continue a sequence, and 0xC0 and 0xC1 could only begin overlong
        // forms.
        size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
        // Bytes above 0xF4 would lead past the last Unicode character. The length test keeps the
        // loop below from reading past the end when a sequence is cut short.
        if (len == 0 || c > 0xF4 || i + len > n) return false;
        // The mask keeps the payload bits of the first byte: 0x1F, 0x0F or 0x07 for lengths 2, 3
        // and 4. For E2 82 AC, cp goes from 0x2 to 0x82 and then to 0x20AC.
        uint32_t cp = c & (0xFF >> (len + 1));
        for (size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // Refuses longer forms than needed, such as E0 80 80, then values above 0x10FFFF,
        // surrogates and the two noncharacters that XML excludes. Overlong forms of two bytes were
        // already stopped by the first byte.
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF)
            return false;
        i += len;
    }
    return true;
}

bool write_element(const PGM_COMMON_XML_ELEMENT* e, std::string& out, const std::string& indent, bool defaults,
                   bool single_line)
{
    const std::string name = e->get_name();
    // On failure out may already hold part of the element; write_xml_element throws that text
    // away.
    if (name.empty()) return false;
    if (!single_line) out += indent;
    out += "<" + name;
    for (const PGM_COMMON_XML_ATTRIBUTE& a : e->get_attributes()) {
        // Leaves out control attributes, which have no member, and attributes that were not given
        // unless defaults are wanted.
        if (!a.ptr || (a.value.empty() && !defaults)) continue;
        const std::string& value = a.value.empty() ? a.default_value : a.value;
        if (!is_xml_text(value)) return false;
        out += " " + a.name + "=\"";
        xml_escape(value, true, out);
        out += "\"";
    }
    // This is a list of borrowed pointers, so sorting it changes the order of writing but not the
    // tree.
    auto children = e->get_childs();
    // A stable sort keeps children of equal rank in document order. The cast turns the rank -1 of
    // an unknown child into the largest unsigned value, which puts such children last.
    std::stable_sort(children.begin(), children.end(), [&](const auto* a, const auto* b) {
        return static_cast<unsigned>(child_rank(e->get_type(), a->get_type())) <
               static_cast<unsigned>(child_rank(e->get_type(), b->get_type()));
    });
    const std::string& text = e->get_text_value();
    if (!is_xml_text(text)) return false;
    // Without text and children the element is closed in its own start tag.
    if (children.empty() && text.empty()) {
        out += "/>";
        return true;
    }
    out += ">";
    // The text comes before all the children, wherever it stood in the source.
    xml_escape(text, false, out);
    if (!children.empty()) {
        for (const PGM_COMMON_XML_ELEMENT* c : children) {
            if (!single_line) out += "\n";
            if (!write_element(c, out, indent + "  ", defaults, single_line)) return false;
        }
        // The end tag gets a line of its own only after children. An element with text alone stays
        // on one line, so no blanks are added to its text.
        if (!single_line) out += "\n" + indent;
    }
    out += "</" + name + ">";
    return true;
}

}  // namespace

bool PGM_COMMON_XML::write_xml_element(const PGM_COMMON_XML_ELEMENT* element, std::string& text,
                                       const std::string& indent, bool no_declaration, bool write_defaults,
                                       bool single_line)
{
    if (!element) return false;
    // Built apart and appended at the end, so on failure the caller's text is unchanged. Text
    // already there is kept.
    std::string out;
    if (!no_declaration)
        out +=
            single_line ? "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" : "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    if (!write_element(element, out, indent, write_defaults, single_line)) return false;
    text += out;
    return true;
}

void PGM_COMMON_XML::register_file_kind(const PGM_COMMON_XML_FILE_KIND& kind)
{
    for (PGM_COMMON_XML_FILE_KIND& k : file_kinds())
        if (k.file_kind == kind.file_kind) {
            // Registering a kind again replaces its entry in place, so each kind occurs once and
            // child_rank still asks the kinds in the same order.
            k = kind;
            return;
        }
    file_kinds().push_back(kind);
}

bool pgm_common_xml_check_value(uint8_t type, const std::string& allowed, const std::string& text, std::string* why)
{
    // Only the verdict and the reason are wanted; the parsed value is dropped.
    PARSED value;
    return parse_value(type, allowed, text, value, why);
}

// ---------------------------------------------------------------------------
// Reader and schema check: in the XML reader module
// ---------------------------------------------------------------------------

bool PGM_COMMON_XML::check_xsd(const std::string& file_name, const std::string& xsd_file, std::string& error,
                               std::string& warning)
{
    std::string reason;
    // The function is looked up by name when needed. The cast hides its real type from the
    // compiler, so the type named here must match the function in the reader module exactly.
    const auto check =
        reinterpret_cast<PGM_COMMON_XML_CHECK_XSD>(xml_reader_entry("pgm_common_xml_check_xsd", &reason));
    // A null entry means the reader module could not supply the function; reason carries the cause
    // into the message.
    if (check == nullptr) {
        error = "The XML library cannot be initialised: " + reason;
        return false;
    }
    return check(file_name, xsd_file, error, warning);
}

PGM_COMMON_XML_ELEMENT* PGM_COMMON_XML::parse_xml(PGM_COMMON_XML_FILE_ENUM kind, const std::string& file_name,
                                                  const std::string& xsd_file, bool validate, std::string& error,
                                                  std::string& warning, std::string& info)
{
    info.clear();
    const PGM_COMMON_XML_FILE_KIND* format = nullptr;
    for (const PGM_COMMON_XML_FILE_KIND& k : file_kinds())
        if (k.file_kind == kind) format = &k;
    if (!format) {
        error = "No reader is registered for XML file kind " + std::to_string(kind);
        return nullptr;
    }
    // The schema check runs before parsing, so a file that fails it yields no tree. An empty
    // schema name skips the check even when validate is set.
    if (validate && !xsd_file.empty() && !check_xsd(file_name, xsd_file, error, warning)) {
        // A failed check may have left only a warning; copying it makes sure that the cause
        // reaches callers who look at error alone.
        if (error.empty()) error = warning;
        return nullptr;
    }
    std::string reason;
    const auto parse = reinterpret_cast<PGM_COMMON_XML_PARSE>(xml_reader_entry("pgm_common_xml_parse", &reason));
    if (parse == nullptr) {
        error = "The XML library cannot be initialised: " + reason;
        return nullptr;
    }
    // The registered format goes along, so the reader works from the description of this file
    // kind.
    return parse(*format, file_name, error, warning);
}
