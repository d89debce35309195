/*
 * Builds element trees and a matching XSD text for the tests from one table of element kinds. The
 * table is expanded a single time from the .def list; the tree builder walks it to learn which
 * children an element takes, while attributes are read from freshly created elements. The schema
 * text joins both sources, so a change in the .def shows up in the trees and in the schema alike.
 * Helpers report trouble through EXPECT macros, so they mark the running test as failed and still
 * carry on and return.
 */
#include "pfg_test_trees.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>

namespace PFG_TEST {

// The .def list is expanded with macros that append to r: an element macro pushes a row, and the
// child and text macros change r.back(). Each element entry must therefore stand before its own
// children and text. The static is filled on the first call and the same rows are returned
// afterwards.
const std::vector<ELEMENT_ROW>& element_rows()
{
    static const std::vector<ELEMENT_ROW> rows = [] {
        std::vector<ELEMENT_ROW> r;
#define PFG_ELEMENT(cls) r.push_back(ELEMENT_ROW{PGM_XML_ENUM_##cls, {}, false});
#define PFG_CHILD(cls, list, child_cls, rule) \
    r.back().children.push_back(CHILD_ROW{#list, PGM_XML_ENUM_##child_cls, #rule});
// Attributes expand to nothing here because their data is read from live elements through
// get_attributes().
#define PFG_ATTR(cls, member, vtype, use, def, allowed)
#define PFG_TEXT(cls) r.back().text = true;
#define PFG_END(cls)
#include "pgm_common_xml_pfg.def"
        return r;
    }();
    return rows;
}

std::string lower(const std::string& text)
{
    std::string s = text;
    // The cast to unsigned char matters: std::tolower is undefined for negative values, and bytes
    // of non-ASCII text can be negative in a plain char.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// "A|B" gives A and B, and "A|" gives A and an empty string. Empty input gives an empty list, so
// callers that take front() or back() need an attribute with at least one allowed value.
std::vector<std::string> split_allowed(const std::string& allowed)
{
    std::vector<std::string> values;
    size_t start = 0;
    while (!allowed.empty()) {
        const size_t bar = allowed.find('|', start);
        values.push_back(allowed.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    return values;
}

std::unique_ptr<PGM_COMMON_XML_ELEMENT> make(PGM_COMMON_XML_ENUM kind)
{
    return std::unique_ptr<PGM_COMMON_XML_ELEMENT>(pgm_common_xml_pfg_create(kind));
}

PGM_COMMON_XML_ELEMENT* add(PGM_COMMON_XML_ELEMENT* parent, PGM_COMMON_XML_ENUM kind)
{
    PGM_COMMON_XML_ELEMENT* child = pgm_common_xml_pfg_create(kind);
    // A refused child is recorded as a test failure, and the pointer is returned all the same.
    EXPECT_TRUE(parent->add_child(child, nullptr));
    return child;
}

namespace {

// A value of the attribute other than its default.
std::string other_value(const PGM_COMMON_XML_ATTRIBUTE& a, int salt)
{
    switch (a.type) {
        case PGM_XML_TYPE_BOOL:
            return a.default_value == "true" ? "false" : "true";
        case PGM_XML_TYPE_DWORD:
            // The default must parse as a decimal number, since std::stoul throws on text without
            // digits. A default of "0" with salt 3 gives "10".
            return std::to_string(std::stoul(a.default_value) + 7 + static_cast<unsigned>(salt));
        case PGM_XML_TYPE_ENUM: {
            const auto values = split_allowed(a.allowed_values);
            // Takes the last allowed value, or the first when the last is the default: "A|B" with
            // default B gives A.
            return values.back() != a.default_value ? values.back() : values.front();
        }
        default:
            // Mixes characters that XML must escape with multi-byte UTF-8. The attribute name
            // keeps the strings of one element apart, the salt those of different elements.
            return "d:/Pfad & <Ordner> \"Größe\" " + a.name + " " + std::to_string(salt) + " \xe8\xb7\xaf";
    }
}

}  // namespace

void fill_required(PGM_COMMON_XML_ELEMENT* e)
{
    // Loops over a copy of the attribute list, so that writing to e cannot disturb the iteration.
    for (const PGM_COMMON_XML_ATTRIBUTE& a : std::vector<PGM_COMMON_XML_ATTRIBUTE>(e->get_attributes()))
        if (a.exist == PGM_XML_EXIST_REQUIRED) {
            const std::string value = a.type == PGM_XML_TYPE_ENUM    ? split_allowed(a.allowed_values).front()
                                      : a.type == PGM_XML_TYPE_DWORD ? "1"
                                                                     : "x";
            EXPECT_TRUE(e->write_attribute_string(a.name, value)) << a.name;
        }
    if (e->has_text()) {
        EXPECT_TRUE(e->write_string("t"));
    }
}

void fill_everything(PGM_COMMON_XML_ELEMENT* e, int salt)
{
    for (const PGM_COMMON_XML_ATTRIBUTE& a : std::vector<PGM_COMMON_XML_ATTRIBUTE>(e->get_attributes()))
        EXPECT_TRUE(e->write_attribute_string(a.name, other_value(a, salt))) << e->get_name() << " " << a.name;
    if (e->has_text()) {
        EXPECT_TRUE(e->write_string("C:\\Entwürfe & <tests> \"a\" " + std::to_string(salt)));
    }
}

std::unique_ptr<PGM_COMMON_XML_ELEMENT> full_tree()
{
    int salt = 0;
    auto root = make(PGM_XML_ENUM_PFG);
    // Depth first: every child kind of every element, twice where the
    // rule allows more than one.
    struct GROW {
        // A reference, so one counter runs through the whole recursion and each element is filled
        // with its own salt.
        int& salt;
        void operator()(PGM_COMMON_XML_ELEMENT* e, int depth)
        {
            fill_everything(e, salt++);
            // Bounds the recursion in case a kind can contain itself: the root has depth 0, and
            // elements at depth 7 are filled but get no children.
            if (depth > 6) return;
            for (const ELEMENT_ROW& row : element_rows()) {
                if (row.kind != e->get_type()) continue;
                for (const CHILD_ROW& c : row.children) {
                    // Two children are enough to show repetition, and two also stays within
                    // ZERO_TO_FOUR.
                    const int n = std::string(c.rule) == "ZERO_OR_ONE" ? 1 : 2;
                    for (int i = 0; i < n; ++i) (*this)(add(e, c.kind), depth + 1);
                }
            }
        }
    };
    GROW{salt}(root.get(), 0);
    return root;
}

namespace {

// Finishes an xs:attribute tag that the caller has left open. The plain types close it at once;
// the enumeration closes only the start tag, adds a nested simpleType and then writes the end tag.
std::string xsd_type(const PGM_COMMON_XML_ATTRIBUTE& a, const std::string& pad)
{
    switch (a.type) {
        case PGM_XML_TYPE_BOOL:
            return " type=\"xs:boolean\"/>\n";
        case PGM_XML_TYPE_DWORD:
            return " type=\"xs:unsignedInt\"/>\n";
        case PGM_XML_TYPE_STRING:
            return " type=\"xs:string\"/>\n";
        default:
            break;
    }
    std::string s = ">\n" + pad + "  <xs:simpleType>\n" + pad + "    <xs:restriction base=\"xs:string\">\n";
    for (const std::string& v : split_allowed(a.allowed_values))
        s += pad + "      <xs:enumeration value=\"" + v + "\"/>\n";
    return s + pad + "    </xs:restriction>\n" + pad + "  </xs:simpleType>\n" + pad + "</xs:attribute>\n";
}

// One element particle of the content model.
std::string particle(PGM_COMMON_XML_ENUM kind, const std::string& pad, const std::string& occurs = "")
{
    // The type name must follow the same pattern as the complexType names written by make_schema,
    // or the reference would not resolve.
    const std::string name = lower(PGM_COMMON_XML_ENUM_NAMES[kind]);
    return pad + "<xs:element name=\"" + name + "\" type=\"" + name + "_type\"" + occurs + "/>\n";
}

// The kinds that may stand anywhere any number of times (loop), and the
// kinds still allowed a limited number of times (left): every order of them,
// as a deterministic model. With first_loop the loop kind must come first at
// least once (a one-or-more kind).
std::string any_order(const std::vector<PGM_COMMON_XML_ENUM>& loop,
                      std::vector<std::pair<PGM_COMMON_XML_ENUM, int>> left, const std::string& pad)
{
    std::string s = pad + "<xs:sequence>\n";
    if (!loop.empty()) {
        s += pad + "  <xs:choice minOccurs=\"0\" maxOccurs=\"unbounded\">\n";
        for (PGM_COMMON_XML_ENUM k : loop) s += particle(k, pad + "    ");
        s += pad + "  </xs:choice>\n";
    }
    std::string branches;
    // Each branch consumes one use of a limited kind and recurses with the rest, so the next
    // element name alone decides the branch. With A and B allowed once each, the branches are A
    // then optional B, and B then optional A. The recursion ends when all counts are 0, and the
    // text grows quickly with more kinds or higher counts.
    for (size_t i = 0; i < left.size(); ++i) {
        if (left[i].second == 0) continue;
        auto rest = left;
        --rest[i].second;
        branches += pad + "    <xs:sequence>\n" + particle(left[i].first, pad + "      ") +
                    any_order(loop, rest, pad + "      ") + pad + "    </xs:sequence>\n";
    }
    if (!branches.empty()) s += pad + "  <xs:choice minOccurs=\"0\">\n" + branches + pad + "  </xs:choice>\n";
    return s + pad + "</xs:sequence>\n";
}

// The content model of an element: its child kinds in any order, each
// within its permitted counts.
std::string content_model(const std::vector<CHILD_ROW>& children)
{
    const std::string pad = "    ";
    bool all_single = true;
    for (const CHILD_ROW& c : children) all_single = all_single && std::string(c.rule) == "ZERO_OR_ONE";
    // A single child kind has no order to model, so its limits go straight into minOccurs and
    // maxOccurs.
    if (children.size() == 1) {
        const std::string rule = children[0].rule;
        const std::string min = rule == "ONE_OR_MORE" ? "1" : "0";
        const std::string max = rule == "ZERO_OR_ONE" ? "1" : rule == "ZERO_TO_FOUR" ? "4" : "unbounded";
        return pad + "<xs:sequence>\n" +
               particle(children[0].kind, pad + "  ", " minOccurs=\"" + min + "\" maxOccurs=\"" + max + "\"") + pad +
               "</xs:sequence>\n";
    }
    // xs:all accepts any order but, in XSD 1.0, no element more than once, so it fits only when
    // every rule is ZERO_OR_ONE.
    if (all_single) {
        std::string s = pad + "<xs:all>\n";
        for (const CHILD_ROW& c : children) s += particle(c.kind, pad + "  ", " minOccurs=\"0\"");
        return s + pad + "</xs:all>\n";
    }
    std::vector<PGM_COMMON_XML_ENUM> loop;
    std::vector<std::pair<PGM_COMMON_XML_ENUM, int>> limited;
    PGM_COMMON_XML_ENUM required = PGM_XML_ENUM__INVALID__;
    for (const CHILD_ROW& c : children) {
        const std::string rule = c.rule;
        if (rule == "ANY")
            loop.push_back(c.kind);
        else if (rule == "ONE_OR_MORE")
            required = c.kind;
        else
            limited.push_back({c.kind, rule == "ZERO_TO_FOUR" ? 4 : 1});
    }
    if (required == PGM_XML_ENUM__INVALID__) return any_order(loop, limited, pad);
    // One kind needed at least once beside limited ones (no free kinds):
    // either it comes first, or one limited kind does and the rest follow.
    EXPECT_TRUE(loop.empty());
    // For a required kind R and a limited kind L allowed once, the result accepts R+ with an
    // optional L R* after it, or L R+. Splitting on the first element keeps the model
    // deterministic while still demanding one R.
    std::string s = pad + "<xs:choice>\n" + pad + "  <xs:sequence>\n" +
                    particle(required, pad + "    ", " maxOccurs=\"unbounded\"");
    std::string branches;
    for (size_t i = 0; i < limited.size(); ++i) {
        auto rest = limited;
        --rest[i].second;
        branches += pad + "      <xs:sequence>\n" + particle(limited[i].first, pad + "        ") +
                    any_order({required}, rest, pad + "        ") + pad + "      </xs:sequence>\n";
    }
    s += pad + "    <xs:choice minOccurs=\"0\">\n" + branches + pad + "    </xs:choice>\n" + pad + "  </xs:sequence>\n";
    for (size_t i = 0; i < limited.size(); ++i) {
        EXPECT_EQ(1, limited[i].second);  // enough for the one table row that needs this
        s += pad + "  <xs:sequence>\n" + particle(limited[i].first, pad + "    ") +
             particle(required, pad + "    ", " maxOccurs=\"unbounded\"") + pad + "  </xs:sequence>\n";
    }
    return s + pad + "</xs:choice>\n";
}

}  // namespace

std::string make_schema()
{
    std::string s =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!-- Schema of the generator setup file (.pfg). Made from pgm/h/pgm_common_xml_pfg.def;\n"
        "     imggen_common_tests checks that the two agree (PGM_UPDATE_SCHEMA=1 rewrites this file). -->\n"
        "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">\n"
        "  <xs:element name=\"pfg\" type=\"pfg_type\"/>\n"
        "  <xs:simpleType name=\"text_type\">\n"
        "    <xs:restriction base=\"xs:string\">\n"
        "      <xs:minLength value=\"1\"/>\n"
        "    </xs:restriction>\n"
        "  </xs:simpleType>\n";
    for (const ELEMENT_ROW& row : element_rows()) {
        const std::string name = lower(PGM_COMMON_XML_ENUM_NAMES[row.kind]);
        const auto e = make(row.kind);
        s += "  <xs:complexType name=\"" + name + "_type\">\n";
        std::string pad = "    ";
        // Text elements extend text_type, which refuses empty text. Their attributes sit two
        // levels deeper, hence the wider pad.
        if (row.text) {
            s += "    <xs:simpleContent>\n      <xs:extension base=\"text_type\">\n";
            pad = "        ";
        }
        // XSD wants the content model ahead of the attributes inside a complexType.
        if (!row.children.empty()) s += content_model(row.children);
        for (const PGM_COMMON_XML_ATTRIBUTE& a : e->get_attributes())
            s += pad + "<xs:attribute name=\"" + a.name + "\" use=\"" +
                 (a.exist == PGM_XML_EXIST_REQUIRED ? "required" : "optional") + "\"" + xsd_type(a, pad);
        if (row.text) s += "      </xs:extension>\n    </xs:simpleContent>\n";
        s += "  </xs:complexType>\n";
    }
    return s + "</xs:schema>\n";
}

std::string write(const PGM_COMMON_XML_ELEMENT* root)
{
    std::string text;
    EXPECT_TRUE(PGM_COMMON_XML::write_xml_element(root, text, "", false, false, false));
    return text + "\n";
}

bool xmllint_accepts(const std::string& file, const std::string& xsd)
{
    // The single quotes let paths contain spaces, but a path must not contain a single quote
    // itself. With --nonet nothing is fetched over the network.
    const std::string command = "xmllint --noout --nonet --schema '" + xsd + "' '" + file + "' 2>/dev/null";
    // A missing xmllint also gives a non-zero status, so false can mean that the tool is not
    // installed.
    return std::system(command.c_str()) == 0;
}

std::string shipped_schema_path()
{
    return std::string(PGM_SOURCE_DATA_DIR) + "/xsd/pfg.xsd";
}

}  // namespace PFG_TEST
