/*
 * Runs setup files in the pfg XML format through the writer, the reader and two schema validators,
 * xmllint and the library's own check, and expects them to agree. The schema is generated from the
 * same element table that supplies the test trees, so the table, the classes and the shipped
 * schema are held together. Some tests build trees in memory and write them out; others use
 * handwritten XML to reach orders and contents the writer would not produce. Reads are mostly made
 * without the schema, so that the reader's own checks have to catch what the schema would.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "pfg_test_trees.h"
#include "pgm_common_xml_pfg.h"
#include "pgm_test_support.h"
#include "prog_common.h"

namespace {

using namespace PFG_TEST;

// The outcome of one read: root is null when the file was refused, and error then holds the
// report.
struct READ {
    std::unique_ptr<PGM_COMMON_XML_ELEMENT> root;
    std::string error, warning;
};

// Without validation the schema path is empty and the reader judges by its own rules alone. The
// information text is dropped, as no test here looks at it.
READ read_setup(const std::string& file, bool validate)
{
    READ r;
    std::string info;
    r.root.reset(PGM_COMMON_XML::parse_xml(PGM_COMMON_XML_FILE_PFG, file, validate ? shipped_schema_path() : "",
                                           validate, r.error, r.warning, info));
    return r;
}

// Also holds the check to its contract on each call: it succeeds exactly when it leaves both the
// error and the warning text empty.
bool schema_accepts(const std::string& file)
{
    std::string error, warning;
    const bool ok = PGM_COMMON_XML::check_xsd(file, shipped_schema_path(), error, warning);
    EXPECT_EQ(ok, error.empty() && warning.empty());
    return ok;
}

TEST(PfgSetupFile, ShippedSchemaIsMadeFromTheElementTable)
{
    const std::string made = make_schema();
    const char* update = std::getenv("PGM_UPDATE_SCHEMA");
    // Only the exact value "1" rewrites the shipped schema. The stream is a temporary that closes
    // at the end of this statement, so the comparison below already reads the new content.
    if (update && std::string(update) == "1") std::ofstream(shipped_schema_path(), std::ios::binary) << made;
    EXPECT_EQ(made, PGM_TEST::read_file(shipped_schema_path()))
        << "data/xsd/pfg.xsd differs from the element table; run the test with PGM_UPDATE_SCHEMA=1";
    // The programmer's common folder is where the generator finds it.
    EXPECT_EQ(made, PGM_TEST::read_file(PGM_COMMON::pgm_get_common_programmer() + "xsd/pfg.xsd"));
}

TEST(PfgSetupFile, FullTreeRoundTripsByteForByte)
{
    PGM_TEST::TempDir dir;
    const auto root = full_tree();
    // Guards the round trip against a tree with gaps: each kind in the table except the root
    // itself has to occur somewhere below the root, or its reading and writing would go untested.
    for (const ELEMENT_ROW& row : element_rows())
        if (row.kind != PGM_XML_ENUM_PFG) {
            EXPECT_GE(root->get_child_count(row.kind, false), 1u) << row.kind;
        }
    EXPECT_TRUE(root->check_child_count());
    const std::string text = write(root.get());
    const std::string file = dir.write("full.pfg", text);
    EXPECT_TRUE(xmllint_accepts(file, shipped_schema_path()));
    EXPECT_TRUE(schema_accepts(file));

    const READ back = read_setup(file, true);
    ASSERT_NE(nullptr, back.root) << back.error;
    EXPECT_EQ("", back.warning);
    // Comparing the second writing with the first covers all written attributes, texts and their
    // order in one step, without a comparison of trees.
    EXPECT_EQ(text, write(back.root.get()));
    // Escaped texts come back unchanged.
    const auto* path = dynamic_cast<PGM_COMMON_XML_PFG_PATH*>(back.root->get_element(PGM_XML_ENUM_PATH, 0, false));
    // The generic element does not offer text and key_file1, so the cast to the path class is
    // needed; a null result would mean the reader built the wrong class.
    ASSERT_NE(nullptr, path);
    EXPECT_NE(std::string::npos, path->text.find("C:\\Entwürfe & <tests> \"a\""));
    EXPECT_NE(std::string::npos, path->key_file1.find("& <Ordner> \"Größe\""));
    EXPECT_FALSE(back.root->is_attribute_empty("version"));
}

TEST(PfgSetupFile, WriterFormsAndValuesNotGiven)
{
    PGM_TEST::TempDir dir;
    // The input has output_files before settings and type before name, the reverse of what the
    // writer gives back below.
    const READ r = read_setup(dir.write("small.pfg",
                                        "<pfg version=\"1\"><output_files><output_file type=\"JIC\" "
                                        "name=\"n\" directory=\"d\"><file_options/></output_file>"
                                        "</output_files><settings mode=\"PS\"/></pfg>"),
                              true);
    ASSERT_NE(nullptr, r.root) << r.error;
    PGM_COMMON_XML_ELEMENT* settings = r.root->get_element(PGM_XML_ENUM_SETTINGS, 0, true);
    ASSERT_NE(nullptr, settings);
    EXPECT_FALSE(settings->is_attribute_empty("mode"));
    // An attribute missing from the file stays marked as not given, which lets the writer leave it
    // out later.
    EXPECT_TRUE(settings->is_attribute_empty("custom_db_dir"));
    // The second argument limits the count to direct children. file_options lies under
    // output_files and output_file, so the root finds one at any depth and none directly below
    // itself.
    EXPECT_EQ(1u, r.root->get_child_count(PGM_XML_ENUM_FILE_OPTIONS, false));
    EXPECT_EQ(0u, r.root->get_child_count(PGM_XML_ENUM_FILE_OPTIONS, true));

    // Kinds in any order are read; the writer puts them in table order, given
    // attributes only unless defaults are asked for.
    std::string text;
    ASSERT_TRUE(PGM_COMMON_XML::write_xml_element(r.root.get(), text, "", true, false, true));
    EXPECT_EQ(
        "<pfg version=\"1\"><settings mode=\"PS\"/><output_files><output_file name=\"n\" directory=\"d\" "
        "type=\"JIC\"><file_options/></output_file></output_files></pfg>",
        text);
    std::string with_defaults;
    // This element was read with no attributes at all, so each value in the text expected below is
    // a default.
    const PGM_COMMON_XML_ELEMENT* file_options = r.root->get_element(PGM_XML_ENUM_FILE_OPTIONS, 0, false);
    ASSERT_TRUE(PGM_COMMON_XML::write_xml_element(file_options, with_defaults, "  ", true, true, false));
    // The two blanks at the front are the indent passed in.
    EXPECT_EQ(
        "  <file_options use_relative=\"true\" direction=\"UP\" bitswap=\"false\" s_addr=\"0\" "
        "frequency=\"6MHz\" voltage=\"3_3V\" operation=\"P\"/>",
        with_defaults);
    // A text XML cannot carry is refused rather than written.
    auto path = make(PGM_XML_ENUM_PATH);
    // The hex escape runs on through the b, as b is a hex digit, so the text is an a followed by
    // the character 0x1B, which XML 1.0 does not allow.
    path->write_string(std::string("a\x01b"));
    std::string refused;
    EXPECT_FALSE(PGM_COMMON_XML::write_xml_element(path.get(), refused, ""));
    EXPECT_EQ("", refused);
}

// Starts from the full, valid text and cuts out one required value at a time, so that each refusal
// can come only from that one gap.
TEST(PfgSetupFile, EachMissingRequiredValueIsRefusedByBothValidators)
{
    PGM_TEST::TempDir dir;
    const std::string text = write(full_tree().get());
    int cases = 0;
    for (const ELEMENT_ROW& row : element_rows()) {
        const auto e = make(row.kind);
        const std::string name = e->get_name();
        std::vector<std::string> required;
        // The list of cuts comes from the classes themselves, so an attribute that becomes
        // required is covered without a change here. An empty name stands for the element's text.
        for (const PGM_COMMON_XML_ATTRIBUTE& a : e->get_attributes())
            if (a.exist == PGM_XML_EXIST_REQUIRED) required.push_back(a.name);
        if (row.text) required.push_back("");  // the text
        for (const std::string& attr : required) {
            std::string cut = text;
            // The character after the name keeps longer names out: searching for bitstream must
            // not stop at <bitstreams>. An element without attributes is found by the second form.
            size_t tag = cut.find("<" + name + " ");
            if (tag == std::string::npos) tag = cut.find("<" + name + ">");
            ASSERT_NE(std::string::npos, tag) << name;
            const size_t tag_end = cut.find('>', tag);
            if (attr.empty()) {
                const size_t close = cut.find("</" + name + ">", tag_end);
                ASSERT_NE(std::string::npos, close) << name;
                // Removes what lies between the opening and the closing tag but keeps both tags,
                // so the element stays well-formed and merely empty.
                cut.erase(tag_end + 1, close - tag_end - 1);
            } else {
                const size_t at = cut.find(" " + attr + "=\"", tag);
                // The attribute has to lie inside this very tag. A failed search gives npos, which
                // is larger than tag_end and so fails here too.
                ASSERT_LT(at, tag_end) << name << " " << attr;
                // Cuts from the blank before the name to the closing quote. For id="p" the value
                // starts at + 5 (two letters plus blank, equals sign and quote), the closing quote
                // is at + 6, and seven characters go.
                cut.erase(at, cut.find('"', at + attr.size() + 3) + 1 - at);
            }
            const std::string file = dir.write(name + "_" + attr + ".pfg", cut);
            const std::string what = name + (attr.empty() ? " text" : " " + attr);
            EXPECT_FALSE(xmllint_accepts(file, shipped_schema_path())) << what;
            EXPECT_FALSE(schema_accepts(file)) << what;
            ++cases;
        }
    }
    // Keeps the test from passing on nothing, should the table or the required marks come back
    // nearly empty.
    EXPECT_GE(cases, 20);
}

// Builds a tree below the root; every element gets its required values.
PGM_COMMON_XML_ELEMENT* put(PGM_COMMON_XML_ELEMENT* parent, PGM_COMMON_XML_ENUM kind, int times = 1)
{
    // The last element added is returned so that calls can be nested to go down the tree; with
    // several times, children added afterwards go to the last one only.
    PGM_COMMON_XML_ELEMENT* last = nullptr;
    for (int i = 0; i < times; ++i) {
        last = add(parent, kind);
        fill_required(last);
    }
    return last;
}

// Each row builds a tree that four judges must rate alike: the classes' child count, xmllint, the
// library's schema check and the reader without a schema.
TEST(PfgSetupFile, ChildCountsAreJudgedAlikeByClassesReaderAndSchema)
{
    using BUILD = std::function<void(PGM_COMMON_XML_ELEMENT*)>;
    // Returns the inner flash_device rather than its container, so that a row can hang its
    // children directly on it.
    const auto flash_device = [](PGM_COMMON_XML_ELEMENT* root) {
        return put(put(root, PGM_XML_ENUM_FLASH_DEVICES), PGM_XML_ENUM_FLASH_DEVICE);
    };
    const auto assignment = [](PGM_COMMON_XML_ELEMENT* root) {
        return put(put(root, PGM_XML_ENUM_ASSIGNMENTS), PGM_XML_ENUM_ASSIGNMENT);
    };
    const struct {
        const char* what;
        BUILD build;
        bool ok;
    } cases[] = {
        {"empty root", [](PGM_COMMON_XML_ELEMENT*) {}, true},
        {"four mbr", [&](PGM_COMMON_XML_ELEMENT* r) { put(flash_device(r), PGM_XML_ENUM_MBR, 4); }, true},
        {"five mbr", [&](PGM_COMMON_XML_ELEMENT* r) { put(flash_device(r), PGM_XML_ENUM_MBR, 5); }, false},
        {"partitions in device and mbr",
         [&](PGM_COMMON_XML_ELEMENT* r) {
             PGM_COMMON_XML_ELEMENT* d = flash_device(r);
             // The same kind is allowed under two parents: three partitions sit in the device
             // itself and two in its mbr.
             put(d, PGM_XML_ENUM_PARTITION, 3);
             put(put(d, PGM_XML_ENUM_MBR), PGM_XML_ENUM_PARTITION, 2);
         },
         true},
        {"two bitstream_id", [&](PGM_COMMON_XML_ELEMENT* r) { put(assignment(r), PGM_XML_ENUM_BITSTREAM_ID, 2); },
         false},
        {"raw_file_ids and no bitstream_id",
         [&](PGM_COMMON_XML_ELEMENT* r) { put(assignment(r), PGM_XML_ENUM_RAW_FILE_ID, 3); }, true},
        {"empty bitstreams", [](PGM_COMMON_XML_ELEMENT* r) { put(r, PGM_XML_ENUM_BITSTREAMS); }, false},
        {"bitstream without path",
         [](PGM_COMMON_XML_ELEMENT* r) { put(put(r, PGM_XML_ENUM_BITSTREAMS), PGM_XML_ENUM_BITSTREAM); }, false},
        {"empty assignments", [](PGM_COMMON_XML_ELEMENT* r) { put(r, PGM_XML_ENUM_ASSIGNMENTS); }, false},
        {"empty output_files", [](PGM_COMMON_XML_ELEMENT* r) { put(r, PGM_XML_ENUM_OUTPUT_FILES); }, false},
        {"empty raw_files", [](PGM_COMMON_XML_ELEMENT* r) { put(r, PGM_XML_ENUM_RAW_FILES); }, true},
        {"flash_loader without flash_device",
         [](PGM_COMMON_XML_ELEMENT* r) { put(put(r, PGM_XML_ENUM_FLASH_DEVICES), PGM_XML_ENUM_FLASH_LOADER); }, false},
        {"two settings", [](PGM_COMMON_XML_ELEMENT* r) { put(r, PGM_XML_ENUM_SETTINGS, 2); }, false},
        {"output file with two file_options",
         [](PGM_COMMON_XML_ELEMENT* r) {
             // The innermost call adds output_files, the next the output_file, and the outer one
             // puts two file_options into that single output file.
             put(put(put(r, PGM_XML_ENUM_OUTPUT_FILES), PGM_XML_ENUM_OUTPUT_FILE), PGM_XML_ENUM_FILE_OPTIONS, 2);
         },
         false},
        {"output file in reverse table order",
         [](PGM_COMMON_XML_ELEMENT* r) {
             // The children are added against the table order to show that the classes' count does
             // not depend on it. The writer sorts them, so the files here do not show the reader a
             // mixed order; the next test does that.
             PGM_COMMON_XML_ELEMENT* o = put(put(r, PGM_XML_ENUM_OUTPUT_FILES), PGM_XML_ENUM_OUTPUT_FILE);
             for (PGM_COMMON_XML_ENUM k :
                  {PGM_XML_ENUM_BITSTREAM_ID, PGM_XML_ENUM_FLASH_DEVICE_ID, PGM_XML_ENUM_CCERT_OPTIONS,
                   PGM_XML_ENUM_FILE_OPTIONS, PGM_XML_ENUM_SECONDARY_FILE, PGM_XML_ENUM_PROVISION_OPTIONS})
                 put(o, k);
         },
         true},
    };
    PGM_TEST::TempDir dir;
    int n = 0;
    for (const auto& c : cases) {
        auto root = make(PGM_XML_ENUM_PFG);
        // Without the root's own required values a file could be refused for them, and the verdict
        // would no longer be about child counts.
        fill_required(root.get());
        c.build(root.get());
        EXPECT_EQ(c.ok, root->check_child_count()) << c.what;
        const std::string file = dir.write("count" + std::to_string(n++) + ".pfg", write(root.get()));
        EXPECT_EQ(c.ok, xmllint_accepts(file, shipped_schema_path())) << c.what;
        EXPECT_EQ(c.ok, schema_accepts(file)) << c.what;
        // Validation is off, so that a bad count has to be noticed by the reader itself and not by
        // the schema.
        const READ r = read_setup(file, false);
        EXPECT_EQ(c.ok, r.root != nullptr) << c.what << ": " << r.error;
        if (!c.ok) {
            // The report has to speak of the permitted number, which shows that the file was
            // refused for its count and not for some other reason.
            EXPECT_NE(std::string::npos, r.error.find("permitted")) << c.what << ": " << r.error;
        }
    }
}

// The XML is written by hand because the writer would put the kinds back into table order. Order
// must not matter, while the limits on numbers still hold when children of one kind stand apart.
TEST(PfgSetupFile, ChildrenOfDifferentKindsMayComeInAnyOrder)
{
    const std::string p = "<partition id=\"p\" s_addr=\"0\" e_addr=\"1\"/>";
    const std::string mbr = "<mbr id=\"m\" type=\"t\" s_addr=\"0\" e_addr=\"1\">" + p + "</mbr>";
    // The opening tags in device and out are left open on purpose; each row adds the children and
    // closes them itself.
    const std::string device = "<flash_device type=\"QF\" id=\"f\">";
    const std::string out = "<output_files><output_file type=\"JIC\" name=\"n\" directory=\"d\">";
    // Limits count over the whole parent and not per run of neighbours: four mbr spread among
    // three partitions pass, five spread among two do not, and two file_options with another kind
    // between them are refused.
    const struct {
        const char* what;
        std::string body;
        bool ok;
    } cases[] = {
        {"root kinds reversed",
         "<output_files><output_file type=\"RBF\" name=\"n\" directory=\"d\"/></output_files>"
         "<raw_files/><settings mode=\"PS\"/>",
         true},
        {"loader after the devices",
         "<flash_devices>" + device + "</flash_device>" + device +
             "</flash_device><flash_loader>L</flash_loader>"
             "</flash_devices>",
         true},
        {"loader between devices",
         "<flash_devices>" + device + "</flash_device><flash_loader>L</flash_loader>" + device +
             "</flash_device></flash_devices>",
         true},
        {"two loaders",
         "<flash_devices><flash_loader>L</flash_loader>" + device +
             "</flash_device><flash_loader>K</flash_loader></flash_devices>",
         false},
        {"mbr among partitions",
         "<flash_devices>" + device + p + mbr + p + mbr + mbr + p + mbr + "</flash_device></flash_devices>", true},
        {"five mbr among partitions",
         "<flash_devices>" + device + mbr + p + mbr + mbr + p + mbr + mbr + "</flash_device></flash_devices>", false},
        {"bitstream_id between raw_file_ids",
         "<assignments><assignment partition_id=\"p\"><raw_file_id>a</raw_file_id><bitstream_id>b</bitstream_id>"
         "<raw_file_id>c</raw_file_id></assignment></assignments>",
         true},
        {"two bitstream_id apart",
         "<assignments><assignment partition_id=\"p\"><bitstream_id>b</bitstream_id><raw_file_id>c</raw_file_id>"
         "<bitstream_id>d</bitstream_id></assignment></assignments>",
         false},
        {"output file kinds shuffled",
         out + "<flash_device_id>f</flash_device_id><file_options/><secondary_file type=\"MAP\" name=\"m\"/>"
               "<bitstream_id>b</bitstream_id><flash_device_id>g</flash_device_id><provision_options/>"
               "<ccert_options ccert_type=\"PTS_COUNTER\"/><secondary_file type=\"MAP\" name=\"k\"/>"
               "</output_file></output_files>",
         true},
        {"output file with file_options twice apart",
         out + "<file_options/><flash_device_id>f</flash_device_id><file_options/></output_file></output_files>",
         false},
    };
    PGM_TEST::TempDir dir;
    int n = 0;
    for (const auto& c : cases) {
        const std::string file =
            dir.write("order" + std::to_string(n++) + ".pfg", "<pfg version=\"1\">" + c.body + "</pfg>");
        EXPECT_EQ(c.ok, xmllint_accepts(file, shipped_schema_path())) << c.what;
        EXPECT_EQ(c.ok, schema_accepts(file)) << c.what;
        // The reader gets no schema here either, so its own counting has to cope with the mixed
        // order.
        const READ r = read_setup(file, false);
        EXPECT_EQ(c.ok, r.root != nullptr) << c.what << ": " << r.error;
    }
}

// Pairs each bad file with a piece of the expected report, so a refusal for the wrong reason fails
// as well.
TEST(PfgSetupFile, BadContentFailsTheReadWithAReport)
{
    PGM_TEST::TempDir dir;
    // Close misses are among the rows: 4294967296 is one more than 32 unsigned bits can hold, RBF
    // is a value for raw_file's type but not for the settings mode, and Settings differs from the
    // known name only in case.
    const struct {
        const char* xml;
        const char* report;
    } cases[] = {
        {"<pfg version=\"1\"><bitstreams><bitstream id=\"b\"><path>a.sof<raw_file id=\"r\" type=\"RBF\">x</raw_file>"
         "</path></bitstream></bitstreams></pfg>",
         "does not take a child element \"raw_file\""},
        {"<pfg version=\"1\"><partition id=\"p\" s_addr=\"0\" e_addr=\"1\"/></pfg>", "\"partition\""},
        {"<pfg version=\"1\"><settings mode=\"FAST\"/></pfg>", "not one of"},
        {"<pfg version=\"1\"><settings mode=\"RBF\"/></pfg>", "not one of"},
        {"<pfg version=\"1x\"/>", "not an unsigned"},
        {"<pfg version=\"4294967296\"/>", "not an unsigned"},
        {"<pfg version=\"1\"><raw_files><raw_file id=\"r\" type=\"RBF\" bitswap=\"yes\">x</raw_file></raw_files></pfg>",
         "not a boolean"},
        {"<pfg version=\"1\"><settings mode=\"PS\"/><settings mode=\"FPP\"/></pfg>", "permitted"},
        {"<pfg version=\"1\" colour=\"red\"/>", "no attribute \"colour\""},
        {"<pfg version=\"1\">hello</pfg>", "holds no text"},
        {"<setup version=\"1\"/>", "root element"},
        {"<pfg version=\"1\"><Settings mode=\"PS\"/></pfg>", "\"Settings\""},
        {"", "no element"},
        {"<?xml version=\"1.0\"?><!DOCTYPE pfg [ ]><pfg version=\"1\"/>", "document type declaration"},
    };
    PGM_TEST::InternalErrorTrap trap;  // a refusal here is never an internal error
    int n = 0;
    for (const auto& c : cases) {
        const std::string file = dir.write("bad" + std::to_string(n++) + ".pfg", c.xml);
        const READ r = read_setup(file, false);
        EXPECT_EQ(nullptr, r.root) << c.xml;
        EXPECT_NE(std::string::npos, r.error.find(c.report)) << c.xml << "\n" << r.error;
        // The report must name the file, so that a user with several setup files can tell which
        // one is meant.
        EXPECT_NE(std::string::npos, r.error.find(file)) << r.error;
    }
    // A file that cannot be opened takes the same path as bad content: a null root and a report
    // with the name, here with validation on.
    const READ missing = read_setup(dir.file("none.pfg"), true);
    EXPECT_EQ(nullptr, missing.root);
    EXPECT_NE(std::string::npos, missing.error.find("none.pfg"));
}

// Reports every file opened in a folder while alive.
class OPEN_WATCH {
public:
    explicit OPEN_WATCH(const std::string& folder)
    {
        // Non-blocking, because opened() reads until nothing is left; a blocking descriptor would
        // hang there when no file was touched.
        m_fd = inotify_init1(IN_NONBLOCK);
        // The watch covers the folder and its direct entries, not the content of subfolders. Reads
        // are reported as well as opens, so one file can show up more than once.
        if (m_fd >= 0) inotify_add_watch(m_fd, folder.c_str(), IN_OPEN | IN_ACCESS);
    }
    ~OPEN_WATCH()
    {
        if (m_fd >= 0) close(m_fd);
    }
    bool available() const { return m_fd >= 0; }
    // The names opened since the last call.
    std::string opened()
    {
        std::string names;
        // The events are read in place through a cast pointer, so the buffer needs the alignment
        // of inotify_event.
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = read(m_fd, buffer, sizeof buffer);
            // An empty queue makes read return -1 on this non-blocking descriptor, which is the
            // normal way out of the loop.
            if (n <= 0) break;
            for (ssize_t i = 0; i < n;) {
                const auto* ev = reinterpret_cast<const inotify_event*>(buffer + i);
                // An event on the folder itself carries no name and has len 0, so a fixed word
                // stands in and the result is still not empty.
                names += std::string(ev->len ? ev->name : "(folder)") + ";";
                // Records differ in size: the name follows the fixed part, and len includes its
                // padding, so both are needed to reach the next record.
                i += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
            }
        }
        return names;
    }

private:
    int m_fd = -1;
};

// The rows try to make the readers fetch files from a second folder, or give them cut off and very
// large input. The folder is watched meanwhile, so a fetch is noticed even when its content is not
// used.
TEST(PfgSetupFile, HostileInputsAreRefusedOrHarmless)
{
    PGM_TEST::TempDir dir;
    PGM_TEST::TempDir outside;
    const std::string secret = outside.write("secret.txt", "TOP-SECRET");
    // This schema lets through any child and attribute below pfg. A validator that followed the
    // hint to it would accept the row with <anything/>, which must be refused.
    const std::string permissive = outside.write(
        "permissive.xsd",
        "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"><xs:element name=\"pfg\"><xs:complexType>"
        "<xs:sequence><xs:any processContents=\"skip\" minOccurs=\"0\" maxOccurs=\"unbounded\"/></xs:sequence>"
        "<xs:anyAttribute processContents=\"skip\"/></xs:complexType></xs:element></xs:schema>");
    outside.write("outer.dtd", "<!ENTITY s \"TOP-SECRET\">");
    // Starts after the files in the folder have been written, so that creating them is not
    // reported as an access.
    OPEN_WATCH watch(outside.path());
    ASSERT_TRUE(watch.available());

    // Names the permissive schema in the document itself, the standard way for XML to suggest
    // where its schema is. The valid row carries it too and has to pass, so the hint is ignored
    // rather than treated as an error.
    const std::string hint =
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:noNamespaceSchemaLocation=\"" + permissive + "\" ";
    // Size alone is no reason to refuse: two mebibytes of text in a string attribute pass, while
    // 262144 digits in version fail because no such number fits.
    const struct {
        const char* what;
        std::string xml;
        bool accepted;
    } cases[] = {
        {"external entity",
         "<?xml version=\"1.0\"?><!DOCTYPE pfg [<!ENTITY s SYSTEM \"" + secret +
             "\">]><pfg version=\"1\"><settings mode=\"PS\" custom_db_dir=\"&s;\"/></pfg>",
         false},
        {"external subset",
         "<?xml version=\"1.0\"?><!DOCTYPE pfg SYSTEM \"" + outside.file("outer.dtd") +
             "\"><pfg version=\"1\"><settings mode=\"PS\" custom_db_dir=\"&s;\"/></pfg>",
         false},
        {"permissive schema hint", "<pfg " + hint + "version=\"1\"><anything/></pfg>", false},
        {"schema hint on a valid file", "<pfg " + hint + "version=\"1\"><settings mode=\"PS\"/></pfg>", true},
        {"truncated file", write(full_tree().get()).substr(0, 900), false},
        {"megabyte string attribute",
         "<pfg version=\"1\"><settings mode=\"PS\" custom_db_dir=\"" + std::string(2 << 20, 'a') + "\"/></pfg>", true},
        {"quarter-megabyte number attribute", "<pfg version=\"" + std::string(256 << 10, '7') + "\"/>", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string file = dir.write("hostile" + std::to_string(n++) + ".pfg", c.xml);
        EXPECT_EQ(c.accepted, schema_accepts(file)) << c.what;
        const READ r = read_setup(file, false);
        EXPECT_EQ(c.accepted, r.root != nullptr) << c.what << ": " << r.error;
        if (r.root) {
            // Writing the tree out again brings its attributes and texts into one string, so
            // content pulled in from the secret file would show wherever it ended up.
            const std::string again = write(r.root.get());
            EXPECT_EQ(std::string::npos, again.find("TOP-SECRET")) << c.what;
        }
        // The inputs lie in the other folder and so do not count. The call also empties the queue,
        // so each row answers for its own accesses.
        EXPECT_EQ("", watch.opened()) << c.what << ": a file beside the input was opened";
    }
}

}  // namespace
