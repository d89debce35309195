/*
 * Checks writing a boundary-scan register to an I/O pin state file in XML and reading such a file
 * back. Most reader tests put a document into the fixture's temporary folder, read it into a chain
 * element's register, and compare the return value, the posted messages and the cells. A failed
 * read does not imply an untouched register: cells can be set before or even after the problem
 * that is finally reported, whereas entity declarations stop the read before a cell changes. The
 * last tests use the document handler alone and the element's own read and write methods.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "pgm_test_support.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_ips_export.h"
#include "sax/pgmio_bsr_doc.h"
#include "pgmio_jtag_bsr_export.h"

namespace {

// These ids are compared with those of the posted messages, so renumbering a message means
// changing it here too. This one serves for files that cannot be written as well as for files that
// cannot be read.
constexpr unsigned k_file_io_error = 210006;
constexpr unsigned k_xml_error = 210034;
constexpr unsigned k_ips_tag_missing = 210076;
constexpr unsigned k_unknown_pin = 210077;
// The general case: a version that is not a number, a bad cell value, a device element without a
// name, and the closing message after XML errors.
constexpr unsigned k_unknown_error = 210078;
constexpr unsigned k_version_missing = 210073;
constexpr unsigned k_value_missing = 210075;
constexpr unsigned k_pin_missing = 210074;
// Also expected when a version 2.0 file has no device element, and when the named device does not
// exist.
constexpr unsigned k_device_mismatch = 210082;

// A failed lookup is recorded but does not stop the test; the null pointer is returned as it is.
const DIZ_IVOICE* device(const char* name)
{
    const DIZ_IVOICE* d = DIZ_IVOICE_INDEX::lookup_device(name);
    EXPECT_NE(d, nullptr) << name;
    return d;
}

// The shell-quoted form of a path.
std::string quoted(const std::string& path)
{
    // Inside single quotes the shell takes everything literally except the quote itself, so that
    // one closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
    std::string out = "'";
    for (char c : path) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

class Ips : public ::testing::Test {
protected:
    // An ips document with the given body, version 1, no device element.
    std::string write(const std::string& name, const std::string& text) { return m_dir.write(name, text); }
    // Ids in posting order, one per message. Comparing with a one-element vector therefore also
    // proves that nothing else was posted.
    std::vector<unsigned> error_ids() const
    {
        std::vector<unsigned> ids;
        for (const auto& m : m_messages.messages()) ids.push_back(m.id);
        return ids;
    }

    PGM_TEST::TempDir m_dir;
    PGM_TEST::MessageCapture m_messages;
    PGM_TEST::InternalErrorTrap m_trap;
};

TEST_F(Ips, RegisterWithoutNamedCellsGivesFiveLines)
{
    // Built directly rather than from a device, so its three cells are all named "NC" and the file
    // gets no bsr_cell element.
    PGM_JTAG_BSR bsr(3, 0, 0, 1, 2);
    const std::string path = m_dir.file("empty.ips");
    ASSERT_TRUE(pgmio_write_ips_file(&bsr, "TEV3A36", FIO_PATH(path)));
    EXPECT_EQ(PGM_TEST::read_file(path),
              "<?xml version=\"1.0\" encoding=\"US-ASCII\" standalone=\"yes\"?>\n"
              "<ips version=\"2.0\" default_value=\"Z\">\n"
              "\t<device name=\"TEV3A36\"/>\n"
              "</ips>\n");
}

TEST_F(Ips, WrittenCellsAndReadBack)
{
    PGM_CHAIN_ELEMENT source(device("TEV3A36"));
    PGM_JTAG_BSR& a = *source.get_jtag_bsr();
    a.set_default_bsr_setting('S');
    a.set_bsr_setting(0, '1');
    a.set_user_name(0, "reset_n");
    a.set_bsr_setting(1, 'S');
    a.set_bsr_setting(4, '0');
    // IO4 is locked by the test, while IO3 is already locked by the device data; the file must
    // show locked="1" for both.
    a.set_is_editable(4, false);
    const std::string path = m_dir.file("a.ips");
    ASSERT_TRUE(pgmio_write_ips_file(&a, "TEV3A36", FIO_PATH(path)));
    // The locked attribute is the inverse of the editable flag. Cell 2 is "NC" and is left out, so
    // four of the five cells are written, and the cell index itself is not stored.
    EXPECT_EQ(PGM_TEST::read_file(path),
              "<?xml version=\"1.0\" encoding=\"US-ASCII\" standalone=\"yes\"?>\n"
              "<ips version=\"2.0\" default_value=\"S\">\n"
              "\t<device name=\"TEV3A36\"/>\n"
              "\t<bsr_cell pin_name=\"IO1\" user_name=\"reset_n\" value=\"1\" locked=\"0\"/>\n"
              "\t<bsr_cell pin_name=\"IO2\" user_name=\"\" value=\"S\" locked=\"0\"/>\n"
              "\t<bsr_cell pin_name=\"IO3\" user_name=\"\" value=\"Z\" locked=\"1\"/>\n"
              "\t<bsr_cell pin_name=\"IO4\" user_name=\"\" value=\"0\" locked=\"1\"/>\n"
              "</ips>\n");

    // A fresh element starts with 'Z' everywhere, so the values compared below can only come from
    // the file.
    PGM_CHAIN_ELEMENT target(device("TEV3A36"));
    ASSERT_TRUE(pgmio_read_ips_file(&target, FIO_PATH(path))) << m_messages.dump();
    const PGM_JTAG_BSR& b = *target.get_jtag_bsr();
    EXPECT_EQ(b.get_default_bsr_setting(), 'S');
    for (unsigned i = 0; i < a.n_bsr_cells(); ++i) {
        if (std::string(a.get_pin_name(i)) == "NC") continue;
        EXPECT_EQ(b.get_bsr_setting(i), a.get_bsr_setting(i)) << i;
        EXPECT_EQ(b.get_is_editable(i), a.get_is_editable(i)) << i;
        // A missing user name is written as an empty attribute and is read back as "" instead of
        // null.
        EXPECT_STREQ(b.get_user_name(i), a.get_user_name(i) ? a.get_user_name(i) : "") << i;
    }
    EXPECT_TRUE(m_messages.messages().empty()) << m_messages.dump();
}

TEST_F(Ips, SpecialCharactersAreEscapedAndReadBack)
{
    PGM_CHAIN_ELEMENT source(device("TEVV620"));
    PGM_JTAG_BSR& a = *source.get_jtag_bsr();
    // The final "&amp;" is plain text that looks like an entity. Its ampersand has to be escaped
    // again, or it would be read back as a single "&".
    const std::string nasty = "a&b <c> \"d\" 'e' &amp;";
    a.set_user_name(5, nasty.c_str());
    a.set_bsr_setting(5, '1');
    // The file name holds the same characters.
    const std::string path = m_dir.file("pins & <odd> \"name\" 'x'.ips");
    ASSERT_TRUE(pgmio_write_ips_file(&a, "TEVV620", FIO_PATH(path)));
    // xmllint exits with 0 when the file is well-formed, so it must be installed where the tests
    // run. The path holds quotes and an ampersand, hence the quoting.
    EXPECT_EQ(std::system(("xmllint --noout " + quoted(path) + " 2>/dev/null").c_str()), 0)
        << PGM_TEST::read_file(path);
    // A device name that needs escaping gives a well-formed file too.
    const std::string other = m_dir.file("dev.ips");
    ASSERT_TRUE(pgmio_write_ips_file(&a, "X\"/><evil a=\"", FIO_PATH(other)));
    EXPECT_EQ(std::system(("xmllint --noout " + quoted(other) + " 2>/dev/null").c_str()), 0);

    PGM_CHAIN_ELEMENT target(device("TEVV620"));
    ASSERT_TRUE(pgmio_read_ips_file(&target, FIO_PATH(path))) << m_messages.dump();
    EXPECT_STREQ(target.get_jtag_bsr()->get_user_name(5), nasty.c_str());
    EXPECT_EQ(target.get_jtag_bsr()->get_bsr_setting(5), '1');
}

TEST_F(Ips, WriteFailureIsReported)
{
    PGM_JTAG_BSR bsr(1, 0, 0, 1, 2);
    // The parent folders do not exist, so the file cannot be created.
    const std::string path = m_dir.file("no/such/folder/x.ips");
    EXPECT_FALSE(pgmio_write_ips_file(&bsr, "TEV3A36", FIO_PATH(path)));
    ASSERT_EQ(error_ids(), std::vector<unsigned>{k_file_io_error});
    EXPECT_EQ(m_messages.messages()[0].text, "Can't save or open file " + path);
    // A null register is treated as a programming error and trapped, not reported through the
    // return value.
    EXPECT_THROW(pgmio_write_ips_file(nullptr, "X", FIO_PATH(path)), PGM_TEST::InternalError);
}

TEST_F(Ips, AcceptedForms)
{
    struct CASE {
        const char* what;
        std::string body;
    };
    // All bodies must have the same effect, default 'S' and IO2 (cell 1) set to '1'. They leave
    // out user_name and locked, which are optional, and pin and device names match in either case.
    const CASE cases[] = {
        {"upper-case ips, version 1",
         "<IPS version=\"1\" default_value=\"S\"><BSR_CELL pin_name=\"io2\" value=\"1\"/></IPS>"},
        {"device element of the element's device",
         "<ips version=\"2.0\" default_value=\"S\"><device name=\"tev3a36\"/><bsr_cell pin_name=\"IO2\" "
         "value=\"1\"/></ips>"},
        {"external DTD is not loaded",
         "<!DOCTYPE ips SYSTEM \"/nonexistent/ips.dtd\"><ips version=\"1\" default_value=\"S\">"
         "<bsr_cell pin_name=\"IO2\" value=\"1\"/></ips>"},
    };
    for (const CASE& c : cases) {
        PGM_CHAIN_ELEMENT e(device("TEV3A36"));
        const std::string path = write("ok.ips", "<?xml version=\"1.0\"?>\n" + c.body + "\n");
        EXPECT_TRUE(pgmio_read_ips_file(&e, FIO_PATH(path))) << c.what << "\n" << m_messages.dump();
        EXPECT_EQ(e.get_jtag_bsr()->get_default_bsr_setting(), 'S') << c.what;
        EXPECT_EQ(e.get_jtag_bsr()->get_bsr_setting(1), '1') << c.what;
    }
    EXPECT_TRUE(m_messages.messages().empty()) << m_messages.dump();
}

TEST_F(Ips, RejectedForms)
{
    struct CASE {
        const char* what;
        std::string body;
        unsigned id;
        // A '1' here means that the cell was applied although the read as a whole fails.
        char io1_after;  // the setting of IO1 afterwards
    };
    // One id is expected per row even where a document has several problems, because a later
    // problem replaces an earlier one: a missing version followed by a missing value gives
    // k_value_missing. Problems of version or device do not keep good cells from being applied, as
    // the rows ending in '1' show.
    const CASE cases[] = {
        {"no device, version 2.0", "<ips version=\"2.0\"><bsr_cell pin_name=\"IO1\" value=\"1\"/></ips>",
         k_device_mismatch, '1'},
        {"bsr_cell before ips", "<root><bsr_cell pin_name=\"IO1\" value=\"1\"/><ips version=\"1\"/></root>",
         k_ips_tag_missing, 'Z'},
        {"no ips element", "<root/>", k_ips_tag_missing, 'Z'},
        {"version missing", "<ips><bsr_cell pin_name=\"IO1\" value=\"1\"/></ips>", k_version_missing, '1'},
        {"version 0", "<ips version=\"abc\"><bsr_cell pin_name=\"IO1\" value=\"1\"/></ips>", k_unknown_error, '1'},
        {"pin name missing", "<ips version=\"1\"><bsr_cell value=\"1\"/></ips>", k_pin_missing, 'Z'},
        {"value missing", "<ips version=\"1\"><bsr_cell pin_name=\"IO1\" value=\"\"/></ips>", k_value_missing, 'Z'},
        {"bad value", "<ips version=\"1\"><bsr_cell pin_name=\"IO1\" value=\"Q\"/></ips>", k_unknown_error, 'Z'},
        {"unknown pin between known ones",
         "<ips version=\"1\"><bsr_cell pin_name=\"IO1\" value=\"1\"/><bsr_cell pin_name=\"XX\" value=\"0\"/>"
         "<bsr_cell pin_name=\"IO2\" value=\"0\"/></ips>",
         k_unknown_pin, '1'},
        // Within a cell too the later problem is the one reported.
        {"pin name and value missing", "<ips version=\"1\"><bsr_cell/></ips>", k_value_missing, 'Z'},
        {"unknown pin without value", "<ips version=\"1\"><bsr_cell pin_name=\"XX\" value=\"\"/></ips>",
         k_value_missing, 'Z'},
        {"missing version, then missing value", "<ips><bsr_cell pin_name=\"IO1\"/></ips>", k_value_missing, 'Z'},
        {"device without name", "<ips version=\"1\"><device/></ips>", k_unknown_error, 'Z'},
        {"unknown device", "<ips version=\"1\"><device name=\"NOSUCH\"/></ips>", k_device_mismatch, 'Z'},
    };
    for (const CASE& c : cases) {
        // The capture belongs to the fixture and collects across rows, so it is emptied before the
        // ids of the next row are compared.
        m_messages.clear();
        PGM_CHAIN_ELEMENT e(device("TEV3A36"));
        const std::string path = write("bad.ips", "<?xml version=\"1.0\"?>\n" + c.body + "\n");
        EXPECT_FALSE(pgmio_read_ips_file(&e, FIO_PATH(path))) << c.what;
        EXPECT_EQ(error_ids(), std::vector<unsigned>{c.id}) << c.what << "\n" << m_messages.dump();
        EXPECT_EQ(e.get_jtag_bsr()->get_bsr_setting(0), c.io1_after) << c.what;
    }
    // Later cells of the unknown-pin case were still applied.
    m_messages.clear();
    PGM_CHAIN_ELEMENT e(device("TEV3A36"));
    const std::string path = write("pins.ips",
                                   "<ips version=\"1\"><bsr_cell pin_name=\"XX\" value=\"0\"/>"
                                   "<bsr_cell pin_name=\"IO2\" value=\"0\"/></ips>");
    EXPECT_FALSE(pgmio_read_ips_file(&e, FIO_PATH(path)));
    // IO2 follows the unknown pin XX in the file and is still set, unlike clamp records, where
    // processing stops at the unknown pin.
    EXPECT_EQ(e.get_jtag_bsr()->get_bsr_setting(1), '0');
    ASSERT_EQ(m_messages.messages().size(), 1u);
    EXPECT_EQ(m_messages.messages()[0].text, "I/O Pin State File " + path + " contains one or more unknown pin names");
}

TEST_F(Ips, MessagesNameTheFileAndTheDevices)
{
    PGM_CHAIN_ELEMENT e(device("TEV3A36"));
    // The pin and value are valid, but without an ips element the file is not recognized at all.
    const std::string path = write("tag.ips", "<root><bsr_cell pin_name=\"IO1\" value=\"1\"/></root>");
    EXPECT_FALSE(pgmio_read_ips_file(&e, FIO_PATH(path)));
    ASSERT_EQ(m_messages.messages().size(), 1u);
    EXPECT_EQ(m_messages.messages()[0].text, "Can't recognize file " + path + " as a valid I/O Pin State File");

    // A file for another device changes the register and then fails.
    m_messages.clear();
    const std::string other = write("other.ips",
                                    "<ips version=\"2.0\"><device name=\"TEVV620\"/>"
                                    "<bsr_cell pin_name=\"IO4\" value=\"1\"/></ips>");
    EXPECT_FALSE(pgmio_read_ips_file(&e, FIO_PATH(other)));
    // IO4 is cell 4. It already holds the file's value when the device mismatch is reported, so a
    // caller cannot take false to mean that nothing changed.
    EXPECT_EQ(e.get_jtag_bsr()->get_bsr_setting(4), '1');
    ASSERT_EQ(m_messages.messages().size(), 1u);
    EXPECT_EQ(m_messages.messages()[0].id, k_device_mismatch);
    EXPECT_EQ(m_messages.messages()[0].text,
              "Device in I/O Pin State File TEVV620 does not match device TEV3A36 in Programmer window");
}

TEST_F(Ips, XmlErrorsAreReported)
{
    PGM_CHAIN_ELEMENT e(device("TEV3A36"));
    const std::string path =
        write("broken.ips", "<ips version=\"1\">\n<bsr_cell pin_name=\"IO1\" value=\"1\">\n</ips>\n");
    EXPECT_FALSE(pgmio_read_ips_file(&e, FIO_PATH(path)));
    const auto ids = error_ids();
    // How many errors the parser posts for one mistake is left open; the test fixes just the first
    // and the last message.
    ASSERT_GE(ids.size(), 2u) << m_messages.dump();
    EXPECT_EQ(ids.front(), k_xml_error);
    EXPECT_EQ(ids.back(), k_unknown_error);
    EXPECT_NE(m_messages.messages().front().text.find("Error in file "), std::string::npos);
    EXPECT_NE(m_messages.messages().front().text.find(" at line 3 and column"), std::string::npos)
        << m_messages.messages().front().text;
}

TEST_F(Ips, ExternalEntitiesAreNotResolved)
{
    // If the entity were resolved, its content would set IO1 to '1'.
    const std::string secret = write("secret.xml", "<bsr_cell pin_name=\"IO1\" value=\"1\"/>");
    // The same file is named twice, by an absolute file URL and by a relative name, so that both
    // ways of resolving it are covered.
    const std::string path =
        write("ent.ips", "<?xml version=\"1.0\"?>\n<!DOCTYPE ips [<!ENTITY ext SYSTEM \"file://" + secret +
                             "\"><!ENTITY ext2 SYSTEM \"secret.xml\">]>\n"
                             "<ips version=\"1\">&ext;&ext2;<bsr_cell pin_name=\"IO2\" value=\"0\"/></ips>\n");
    PGM_CHAIN_ELEMENT e(device("TEV3A36"));
    // The declarations are refused before any cell is applied.
    EXPECT_FALSE(pgmio_read_ips_file(&e, FIO_PATH(path)));
    EXPECT_EQ(e.get_jtag_bsr()->get_bsr_setting(0), 'Z');
    // IO2 is set by a plain cell that needs no entity. Its 'Z' shows that the whole document is
    // refused, not merely the references.
    EXPECT_EQ(e.get_jtag_bsr()->get_bsr_setting(1), 'Z');
}

TEST_F(Ips, NestedEntitiesAreRefusedBeforeTheyExpand)
{
    // Ten kilobytes that would expand into eighty megabytes inside one
    // attribute, each level well within the expansion-count limit.
    std::string text = "<?xml version=\"1.0\"?>\n<!DOCTYPE ips [<!ENTITY e0 \"" + std::string(8000, 'x') + "\">";
    // Each level names the one below ten times: e0 has 8,000 characters, e1 80,000, e2 800,000 and
    // e3 8,000,000. The ten references to e3 in user_name bring that to 80,000,000.
    for (int i = 1; i <= 3; ++i) {
        text += "<!ENTITY e" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k) text += "&e" + std::to_string(i - 1) + ";";
        text += "\">";
    }
    text += "]>\n<ips version=\"1\"><bsr_cell pin_name=\"IO1\" value=\"1\" user_name=\"";
    for (int k = 0; k < 10; ++k) text += "&e3;";
    text += "\"/></ips>\n";
    const std::string path = write("nested.ips", text);
    PGM_CHAIN_ELEMENT e(device("TEV3A36"));
    EXPECT_FALSE(pgmio_read_ips_file(&e, FIO_PATH(path)));
    ASSERT_EQ(m_messages.messages().size(), 1u) << m_messages.dump();
    // Searching backwards from position 0 can match only at the start of the text, so the reason
    // after " -- " may vary.
    EXPECT_EQ(m_messages.messages()[0].text.rfind("Can't initialize or parse file " + path + " -- ", 0), 0u)
        << m_messages.messages()[0].text;
    EXPECT_EQ(e.get_jtag_bsr()->get_bsr_setting(0), 'Z');
}

TEST_F(Ips, MissingFileAndElementsWithoutRegister)
{
    const std::string missing = m_dir.file("missing.ips");
    PGM_CHAIN_ELEMENT without_register(device("TMB52"));
    // This device has no register, so there is nothing to fill and the read succeeds without
    // noticing that the file is missing. The same path fails below for an element that has one.
    EXPECT_TRUE(pgmio_read_ips_file(&without_register, FIO_PATH(missing)));
    EXPECT_TRUE(m_messages.messages().empty());

    PGM_CHAIN_ELEMENT e(device("TEV3A36"));
    EXPECT_FALSE(pgmio_read_ips_file(&e, FIO_PATH(missing)));
    EXPECT_EQ(error_ids(), std::vector<unsigned>{k_file_io_error});

    PGM_CHAIN_ELEMENT no_device(nullptr);
    try {
        // An element without a device is an internal error here, although asking such an element
        // for its register simply gives null.
        pgmio_read_ips_file(&no_device, FIO_PATH(missing));
        FAIL() << "no internal error";
    } catch (const PGM_TEST::InternalError& err) {
        EXPECT_EQ(err.condition, "m_device != NULL");
    }
}

// A file that cannot be read is named with why; a FIFO is not opened (the
// open waited for a writer).
TEST_F(Ips, FilesThatCannotBeReadAreNamedWithWhy)
{
    // Just a path at this point; the helper that runs the FIFO case receives it together with the
    // text to feed.
    const std::string fifo = m_dir.file("fifo.ips");
    const std::pair<std::string, std::string> cases[] = {
        {m_dir.file("missing.ips"), ": No such file or directory"},
        {m_dir.path(), ": it is a folder, not a regular file"},
        {fifo, ": it is a FIFO, not a regular file"},
    };
    for (const auto& [path, why] : cases) {
        m_messages.clear();
        PGM_CHAIN_ELEMENT e(device("TEV3A36"));
        // Starts as true so that the check below fails if the reader is never run.
        bool read = true;
        // The path is copied into p because a structured binding cannot be captured by a lambda
        // before C++20.
        auto run = [&, p = path] { read = pgmio_read_ips_file(&e, FIO_PATH(p)); };
        // The text offered through the FIFO is a valid document that would set IO2 to '1', so cell
        // 1 still at 'Z' shows that it was not read.
        if (path == fifo)
            PGM_TEST::run_beside_fed_fifo(fifo, "<ips version=\"1\"><bsr_cell pin_name=\"IO2\" value=\"1\"/></ips>\n",
                                          run);
        else
            run();
        EXPECT_FALSE(read) << path;
        ASSERT_EQ(error_ids(), std::vector<unsigned>{k_file_io_error}) << m_messages.dump();
        EXPECT_EQ(m_messages.messages()[0].text, "Can't save or open file " + path + why);
        EXPECT_EQ(e.get_jtag_bsr()->get_bsr_setting(1), 'Z') << path;
    }
}

TEST_F(Ips, HandlerNeedsARegisterAndAVersion)
{
    EXPECT_THROW(PGMIO_BSR_DOC(nullptr, FIO_PATH("x.ips")), PGM_TEST::InternalError);
    PGM_JTAG_BSR bsr(1, 0, 0, 1, 2);
    PGMIO_BSR_DOC doc(&bsr, FIO_PATH("x.ips"));
    // Before anything is parsed there is no error and no device, and report_error posts nothing.
    EXPECT_EQ(doc.get_error_code(), 0);
    EXPECT_EQ(doc.get_device(), nullptr);
    // The version has no default: asking for it before a document has supplied one is an internal
    // error.
    EXPECT_THROW(doc.get_version(), PGM_TEST::InternalError);
    doc.report_error();
    EXPECT_TRUE(m_messages.messages().empty());
}

TEST_F(Ips, ElementWritesAndReadsItsRegister)
{
    const std::string path = m_dir.file("element.ips");
    PGM_CHAIN_ELEMENT source(device("TEVV620"));
    try {
        // Writing does not build the register on demand; get_jtag_bsr has to be called first.
        source.write_ips_file(FIO_PATH(path));  // the register is not built yet
        // Unlike FAIL, ADD_FAILURE does not return, so the rest of the test still runs.
        ADD_FAILURE() << "no internal error";
    } catch (const PGM_TEST::InternalError& e) {
        EXPECT_EQ(e.condition, "BSR array is not initailized");
    }
    PGM_JTAG_BSR* bsr = source.get_jtag_bsr();
    ASSERT_NE(bsr, nullptr);
    bsr->set_default_bsr_setting('S');
    bsr->set_bsr_setting(5, '1');
    bsr->set_user_name(5, "led");
    bsr->set_is_editable(5, false);
    ASSERT_TRUE(source.write_ips_file(FIO_PATH(path))) << m_messages.dump();
    EXPECT_NE(PGM_TEST::read_file(path).find("<device name=\"TEVV620\"/>"), std::string::npos);

    PGM_CHAIN_ELEMENT target(device("TEVV620"));
    // Reading, in contrast to writing, needs no earlier get_jtag_bsr call on the target.
    ASSERT_TRUE(target.read_ips_file(FIO_PATH(path))) << m_messages.dump();
    const PGM_JTAG_BSR* read = target.get_jtag_bsr();
    EXPECT_EQ(read->get_default_bsr_setting(), 'S');
    EXPECT_EQ(read->get_bsr_setting(5), '1');
    EXPECT_STREQ(read->get_user_name(5), "led");
    EXPECT_FALSE(read->get_is_editable(5));

    PGM_CHAIN_ELEMENT other(device("TEV3A36"));  // pins of other names
    EXPECT_FALSE(other.read_ips_file(FIO_PATH(path)));
    // The file also names a different device, yet the unknown pin is the one problem reported.
    EXPECT_EQ(error_ids(), std::vector<unsigned>{k_unknown_pin});
}

}  // namespace
