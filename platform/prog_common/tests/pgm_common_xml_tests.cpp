/*
 * Checks the table of XML enum names and its conversion back to numbers, the checks an attribute
 * descriptor makes when constructed, the lookup of the common programmer folder, and validation of
 * documents against schemas. The enum tests fix both the numbers and the identity of the one
 * shared table. The schema tests write small documents and schemas to a temporary folder and pass
 * their paths to check_xsd, which returns false and puts the reason in the error text.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "pgm_common_xml.h"
#include "pgm_test_support.h"
#include "prog_common.h"

namespace {

const char* const SOURCE = "platform/prog_common/pgm_common_xml";

TEST(PgmCommonXmlEnum, NamesAreUniqueAndConvertBack)
{
    ASSERT_EQ(482u, std::size(PGM_COMMON_XML_ENUM_NAMES));
    // Fixed number and name pairs catch a shifted table. The loop further down would not: if a
    // name were inserted in the middle, the later ones would move together with their indexes and
    // still convert back. Note that the names "0" and "3" stand at 108 and 111, not at their own
    // numbers.
    const struct {
        uint32_t value;
        const char* name;
    } golden[] = {{0, "_INVALID__"},
                  {43, "QSPI"},
                  {44, "SDMMC"},
                  {97, "AUTO"},
                  {108, "0"},
                  {111, "3"},
                  {155, "OFF"},
                  {156, "ON"},
                  {236, "BITSTREAM"},
                  {309, "SETTINGS"},
                  {314, "HEX"},
                  {322, "PTS_COUNTER"},
                  {340, "FUSE"},
                  {389, "PS"},
                  {397, "RBF"},
                  {423, "RIM"},
                  {439, "INVALID"},
                  {460, "RAW_FILES"},
                  {479, "FLASH_DEVICE_ID"},
                  {480, "PFG"},
                  {481, "_MAX__"}};
    for (const auto& g : golden) {
        EXPECT_EQ(g.name, PGM_COMMON_XML_ENUM_NAMES[g.value]);
        EXPECT_EQ(g.value, static_cast<uint32_t>(PGM_COMMON_XML_UTIL::convert_string_to_enum(g.name, true)));
    }
    // Names must differ by more than case, because a lookup that ignores case could otherwise
    // match two values. The loop starts at 1, since 0 is also the answer for an unknown name.
    std::set<std::string> folded;
    for (uint32_t v = 1; v < PGM_COMMON_XML_ENUM_COUNT; ++v) {
        const std::string& name = PGM_COMMON_XML_ENUM_NAMES[v];
        std::string lower = name;
        // The cast matters because std::tolower is undefined for negative values other than EOF,
        // which a signed char could give.
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_TRUE(folded.insert(lower).second) << name << " is not unique ignoring case";
        EXPECT_EQ(v, PGM_COMMON_XML_UTIL::convert_string_to_enum(name, true)) << name;
        EXPECT_EQ(v, PGM_COMMON_XML_UTIL::convert_string_to_enum(lower, false)) << name;
    }
    // Lookup compares whole names: a trailing blank is not trimmed and a mere prefix does not
    // match.
    for (const char* unknown : {"", "rbf ", "NOT_A_NAME", "R"})
        EXPECT_EQ(PGM_XML_ENUM__INVALID__, PGM_COMMON_XML_UTIL::convert_string_to_enum(unknown, false)) << unknown;
    // The table spells this name RBF, so the exact comparison finds nothing.
    EXPECT_EQ(PGM_XML_ENUM__INVALID__, PGM_COMMON_XML_UTIL::convert_string_to_enum("rbf", true));
}

TEST(PgmCommonXmlEnum, NameTableIsOneTableWhateverThreadReadsItFirst)
{
    // The table is built on its first read: threads that read it at once all
    // get the same elements, and a range loop visits them in index order.
    std::vector<const std::string*> seen(4, nullptr);
    std::vector<std::thread> readers;
    // Each thread writes its own slot, which needs no lock, and t is captured by value because the
    // loop goes on changing it. The slots are read only after the joins.
    for (size_t t = 0; t < seen.size(); ++t)
        readers.emplace_back([&seen, t] { seen[t] = &PGM_COMMON_XML_ENUM_NAMES[PGM_XML_ENUM__MAX__]; });
    for (std::thread& r : readers) r.join();
    // Addresses are compared, not texts, because a second copy of the table would hold equal
    // strings and go unnoticed.
    for (const std::string* p : seen) EXPECT_EQ(PGM_COMMON_XML_ENUM_NAMES.data() + PGM_XML_ENUM__MAX__, p);
    uint32_t v = 0;
    for (const std::string& name : PGM_COMMON_XML_ENUM_NAMES) EXPECT_EQ(&PGM_COMMON_XML_ENUM_NAMES[v++], &name);
    EXPECT_EQ(PGM_COMMON_XML_ENUM_COUNT, v);
    EXPECT_EQ("_MAX__", *seen[0]);
}

TEST(PgmCommonXmlAttribute, DescriptorChecksAreInternalErrors)
{
    int member = 0;
    // One descriptor per check, with the condition text that the internal error must carry.
    // Control names such as __hidden__ must come with a null pointer, while an ordinary name needs
    // a real one; member just supplies an address.
    struct CASE {
        const char* name;
        uint8_t type;
        uint8_t exist;
        void* ptr;
        const char* condition;
    } cases[] = {
        {"", PGM_XML_TYPE_STRING, PGM_XML_EXIST_OPTIONAL, &member, "name.size()"},
        {"id", PGM_XML_TYPE_INVALID, PGM_XML_EXIST_OPTIONAL, &member, "type < PGM_XML_TYPE_INVALID"},
        {"id", 200, PGM_XML_EXIST_OPTIONAL, &member, "type < PGM_XML_TYPE_INVALID"},
        {"id", PGM_XML_TYPE_STRING, PGM_XML_EXIST_INVALID, &member, "exist < PGM_XML_EXIST_INVALID"},
        {"__hidden__", PGM_XML_TYPE_STRING, PGM_XML_EXIST_OPTIONAL, &member, "ptr == NULL"},
        {"__if_skip__", PGM_XML_TYPE_STRING, PGM_XML_EXIST_OPTIONAL, &member, "ptr == NULL"},
        {"id", PGM_XML_TYPE_STRING, PGM_XML_EXIST_OPTIONAL, nullptr, "ptr != NULL"},
    };
    for (const CASE& c : cases)
        PGM_TEST::expect_internal_error(
            c.condition, SOURCE, [&] { PGM_COMMON_XML_ATTRIBUTE(c.name, c.type, c.exist, "", "", c.ptr); },
            "PGM_COMMON");
    // Control names come without a member; type 10 is still a valid code.
    PGM_TEST::InternalErrorTrap trap;
    const PGM_COMMON_XML_ATTRIBUTE control("__if_continue__", 10, PGM_XML_EXIST_NONE, "", "", nullptr);
    EXPECT_EQ("", control.value);
    EXPECT_EQ(nullptr, control.ptr);
}

TEST(PgmCommonXml, CommonProgrammerFolderEndsInASlash)
{
    {
        // The inner scope ends this override before the next one starts. The value has no final
        // slash, so one must be added.
        PGM_TEST::EnvOverride env("BRENMOR_DATA_DIR", "/opt/somewhere");
        EXPECT_EQ("/opt/somewhere/", PGM_COMMON::pgm_get_common_programmer());
    }
    // An empty variable counts as not set, and the setting is used instead. Its path already ends
    // in a slash and must not get a second one.
    PGM_TEST::EnvOverride env("BRENMOR_DATA_DIR", "");
    PGM_TEST::SettingOverride setting("common_programmer_path", "/srv/brenmor/");
    EXPECT_EQ("/srv/brenmor/", PGM_COMMON::pgm_get_common_programmer());
}

TEST(PgmCommonXml, UnregisteredKindAndMissingFilesAreReported)
{
    PGM_TEST::TempDir dir;
    std::string error, warning, info;
    // No file a.xml was written either, yet the error must name the kind, 77.
    EXPECT_EQ(nullptr, PGM_COMMON_XML::parse_xml(static_cast<PGM_COMMON_XML_FILE_ENUM>(77), dir.file("a.xml"), "",
                                                 false, error, warning, info));
    EXPECT_NE(std::string::npos, error.find("77")) << error;
    EXPECT_FALSE(PGM_COMMON_XML::check_xsd(dir.file("missing.pfg"), dir.file("missing.xsd"), error, warning));
    EXPECT_NE(std::string::npos, error.find("missing.pfg")) << error;
    const std::string file = dir.write("a.pfg", "<pfg/>");
    // The text breaks off inside a tag, so the schema is not well-formed XML; the error must name
    // the schema and not the document.
    const std::string bad_schema = dir.write("bad.xsd", "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'><oops");
    EXPECT_FALSE(PGM_COMMON_XML::check_xsd(file, bad_schema, error, warning));
    EXPECT_NE(std::string::npos, error.find("bad.xsd")) << error;
}

// A schema is loaded once per process by its name and text: a check after
// the schema file changed uses the new text, and the same schema serves
// several documents (and several threads) alike.
TEST(PgmCommonXml, SchemaChecksFollowTheSchemaText)
{
    PGM_TEST::TempDir dir;
    // Builds a schema whose single root element has the given name and takes an integer attribute
    // n, so n='3' passes and n='x' does not.
    auto schema = [](const char* root) {
        return std::string("<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'><xs:element name='") + root +
               "'><xs:complexType><xs:attribute name='n' type='xs:int'/></xs:complexType></xs:element></xs:schema>";
    };
    const std::string xsd = dir.write("s.xsd", schema("pfg"));
    const std::string good = dir.write("good.pfg", "<pfg n='3'/>");
    const std::string bad = dir.write("bad.pfg", "<pfg n='x'/>");
    std::string error, warning;
    EXPECT_TRUE(PGM_COMMON_XML::check_xsd(good, xsd, error, warning)) << error << warning;
    EXPECT_FALSE(PGM_COMMON_XML::check_xsd(bad, xsd, error, warning));
    std::vector<std::thread> threads;
    std::atomic<int> passed{0};
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            // Each thread has its own message strings; the threads share just the two paths, which
            // they read, and the atomic counter.
            std::string e, w;
            if (PGM_COMMON_XML::check_xsd(good, xsd, e, w)) ++passed;
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(passed.load(), 4);
    // The path stays the same, but the schema now declares another root, so the document that
    // passed before must fail. Schemas remembered by name alone would still accept it.
    dir.write("s.xsd", schema("other"));
    EXPECT_FALSE(PGM_COMMON_XML::check_xsd(good, xsd, error, warning));
}

}  // namespace
