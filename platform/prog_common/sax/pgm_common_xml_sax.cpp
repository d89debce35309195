// The reader and schema check of element trees, in the XML reader module
// (libpgm_xml): the entries that PGM_COMMON_XML::check_xsd and parse_xml
// call once the module is loaded.
#include "pgm_common_xml_sax.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/XMLGrammarPoolImpl.hpp>
#include <xercesc/sax/Locator.hpp>
#include <xercesc/sax/SAXException.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/sax2/Attributes.hpp>
#include <xercesc/sax2/DefaultHandler.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLUni.hpp>
#include <xercesc/validators/common/Grammar.hpp>

#include "core_fileio_input.h"
#include "core_xml_sax.h"
#include "pgm_common_xml_enum.h"

namespace {

// Setup files are small; anything larger than this is refused unread.
constexpr std::streamoff MAX_FILE_SIZE = 64 * 1024 * 1024;

}  // namespace

namespace {

using namespace xercesc;

// The whole file, or false with the reason.
bool read_file(const std::string& path, std::string& content, std::string& error)
{
    if (const std::string refused = fio_check_input_file(path, MAX_FILE_SIZE); !refused.empty()) {
        error = refused;
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "Cannot open file \"" + path + "\"";
        return false;
    }
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0 || size > MAX_FILE_SIZE) {
        error = "File \"" + path + "\" is too large to be an XML setup file";
        return false;
    }
    in.seekg(0, std::ios::beg);
    content.assign(static_cast<size_t>(size), '\0');
    if (size > 0 && !in.read(content.data(), size)) {
        error = "Cannot read file \"" + path + "\"";
        return false;
    }
    // Mended: a file nested hundreds of thousands of levels deep kept the
    // parser busy for minutes; the depth is checked before it runs.
    std::string too_deep;
    if (!xml_check_nesting(content, XML_MAX_DEPTH, &too_deep)) {
        error = "File \"" + path + "\", " + too_deep;
        return false;
    }
    return true;
}

std::string located(const std::string& file, const SAXParseException& e)
{
    return file + ", line " + std::to_string(e.getLineNumber()) + ", column " + std::to_string(e.getColumnNumber()) +
           ": " + xml_to_utf8(e.getMessage());
}

// Collects the reader's reports; fatal errors end the parse.
class REPORTS : public DefaultHandler {
public:
    explicit REPORTS(std::string file) : m_file(std::move(file)) {}
    void warning(const SAXParseException& e) override { add(m_warning, located(m_file, e)); }
    void error(const SAXParseException& e) override { add(m_error, located(m_file, e)); }
    void fatalError(const SAXParseException& e) override
    {
        add(m_error, located(m_file, e));
        throw e;
    }
    void add_error(const std::string& text) { add(m_error, text); }
    // Setup files never carry a document type declaration.
    void startDTD(const XMLCh* const, const XMLCh* const, const XMLCh* const) override
    {
        throw SAXException("a document type declaration is not accepted");
    }

    std::string m_file;
    std::string m_error;
    std::string m_warning;

private:
    static void add(std::string& to, const std::string& text)
    {
        if (!to.empty()) to += "\n";
        to += text;
    }
};

// Runs a parse and turns every way it can end into the reports.
template <class F>
void guarded(REPORTS& reports, F parse)
{
    try {
        parse();
    } catch (const SAXParseException&) {
        // already reported through fatalError
    } catch (const SAXException& e) {
        reports.add_error(reports.m_file + ": " + xml_to_utf8(e.getMessage()));
    } catch (const XMLException& e) {
        reports.add_error(reports.m_file + ": " + xml_to_utf8(e.getMessage()));
    } catch (const std::bad_alloc&) {
        reports.add_error(reports.m_file + ": out of memory");
    }
}

// Ends a parse that the tree builder refused (the reason is reported).
struct BUILD_REFUSED {};

// Builds the element tree of a file kind while the reader walks the file.
class TREE_BUILDER : public REPORTS {
public:
    TREE_BUILDER(std::string file, const PGM_COMMON_XML_FILE_KIND& kind) : REPORTS(std::move(file)), m_kind(kind) {}

    void setDocumentLocator(const Locator* const locator) override { m_locator = locator; }

    void startElement(const XMLCh* const, const XMLCh* const, const XMLCh* const qname,
                      const Attributes& attrs) override
    {
        const std::string name = xml_to_utf8(qname);
        PGM_COMMON_XML_ENUM type = PGM_XML_ENUM__INVALID__;
        if (!name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
                return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
            }))
            type = PGM_COMMON_XML_UTIL::convert_string_to_enum(name, false);
        PGM_COMMON_XML_ELEMENT* parent = m_stack.empty() ? nullptr : m_stack.back();
        if (!parent) {
            if (type != m_kind.root_type || m_root)
                fail("the root element is \"" + name + "\", not \"" + lower(m_kind.root_type) + "\"");
        } else if (type == PGM_XML_ENUM__INVALID__ || m_kind.child_rank(parent->get_type(), type) < 0) {
            fail("element \"" + parent->get_name() + "\" does not take a child element \"" + name + "\"");
        }
        std::unique_ptr<PGM_COMMON_XML_ELEMENT> element(m_kind.create(type));
        if (!element) fail("element \"" + name + "\" is not supported");
        for (XMLSize_t i = 0; i < attrs.getLength(); ++i) {
            const std::string attr = xml_to_utf8(attrs.getQName(i));
            // Namespace declarations and schema hints are not setup data.
            if (attr == "xmlns" || attr.find(':') != std::string::npos) continue;
            const PGM_COMMON_XML_ATTRIBUTE* a = element->find_attribute(attr);
            if (!a) fail("element \"" + name + "\" has no attribute \"" + attr + "\"");
            const std::string value = xml_to_utf8(attrs.getValue(i));
            std::string why;
            if (!pgm_common_xml_check_value(a->type, a->allowed_values, value, &why))
                fail("attribute \"" + attr + "\" of element \"" + name + "\": \"" + shortened(value) + "\" is " + why);
            element->write_attribute_string(attr, value);
        }
        PGM_COMMON_XML_ELEMENT* raw = element.release();
        if (parent)
            parent->add_child(raw, nullptr);
        else
            m_root.reset(raw);
        m_stack.push_back(raw);
        m_texts.emplace_back();
    }

    void characters(const XMLCh* const chars, const XMLSize_t length) override
    {
        if (!m_texts.empty()) m_texts.back().append(chars, length);
    }

    void endElement(const XMLCh* const, const XMLCh* const, const XMLCh* const) override
    {
        PGM_COMMON_XML_ELEMENT* e = m_stack.back();
        const std::string text = xml_to_utf8(m_texts.back().c_str());
        if (e->has_text()) {
            if (!text.empty()) e->write_string(text);
        } else if (text.find_first_not_of(" \t\r\n") != std::string::npos) {
            fail("element \"" + e->get_name() + "\" holds no text");
        }
        m_stack.pop_back();
        m_texts.pop_back();
    }

    std::unique_ptr<PGM_COMMON_XML_ELEMENT> m_root;

private:
    [[noreturn]] void fail(const std::string& why)
    {
        std::string where = m_file;
        if (m_locator)
            where += ", line " + std::to_string(m_locator->getLineNumber()) + ", column " +
                     std::to_string(m_locator->getColumnNumber());
        add_error(where + ": " + why);
        throw BUILD_REFUSED();
    }
    static std::string lower(PGM_COMMON_XML_ENUM type)
    {
        std::string s = pgm_common_xml_enum_name(type);
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    }
    static std::string shortened(const std::string& value)
    {
        return value.size() <= 64 ? value : value.substr(0, 64) + "...";
    }

    const PGM_COMMON_XML_FILE_KIND& m_kind;
    const Locator* m_locator = nullptr;
    std::vector<PGM_COMMON_XML_ELEMENT*> m_stack;
    std::vector<std::basic_string<XMLCh>> m_texts;
};

std::string first_check_report(const PGM_COMMON_XML_ELEMENT* e)
{
    if (!e->get_check_report().empty()) return e->get_check_report();
    for (const PGM_COMMON_XML_ELEMENT* c : e->get_childs()) {
        const std::string r = first_check_report(c);
        if (!r.empty()) return r;
    }
    return std::string();
}

}  // namespace

namespace {

// The features of a schema check: the named schema is the only grammar, the
// file's own schema hints are not followed and nothing is cached from the file.
void set_schema_features(SAX2XMLReader& reader)
{
    reader.setFeature(XMLUni::fgSAX2CoreNameSpaces, true);
    reader.setFeature(XMLUni::fgXercesSchema, true);
    reader.setFeature(XMLUni::fgSAX2CoreValidation, true);
    reader.setFeature(XMLUni::fgXercesDynamic, false);
    reader.setFeature(XMLUni::fgXercesLoadSchema, false);
    reader.setFeature(XMLUni::fgXercesSchemaFullChecking, true);
    reader.setFeature(XMLUni::fgXercesUseCachedGrammarInParse, true);
    reader.setFeature(XMLUni::fgXercesCacheGrammarFromParse, false);
}

// A schema's grammar, loaded and fully checked into a pool of its own that
// is then locked (read-only, so readers of several threads may share it).
// Null with the reason in error.
std::unique_ptr<XMLGrammarPool> load_schema(const std::string& xsd_file, const std::string& schema, std::string& error)
{
    auto pool = std::make_unique<XMLGrammarPoolImpl>(XMLPlatformUtils::fgMemoryManager);
    {
        std::unique_ptr<SAX2XMLReader> reader(xml_create_sax2_reader(pool.get()));
        if (!reader) {
            error = "The XML library cannot make a reader";
            return nullptr;
        }
        set_schema_features(*reader);
        REPORTS schema_reports(xsd_file);
        reader->setErrorHandler(&schema_reports);
        const XML_STRING schema_id(xsd_file);
        MemBufInputSource schema_source(reinterpret_cast<const XMLByte*>(schema.data()), schema.size(),
                                        schema_id.get());
        Grammar* grammar = nullptr;
        guarded(schema_reports,
                [&] { grammar = reader->loadGrammar(schema_source, Grammar::SchemaGrammarType, true); });
        if (!grammar || !schema_reports.m_error.empty()) {
            error = "The schema file \"" + xsd_file + "\" cannot be used" +
                    (schema_reports.m_error.empty() ? std::string() : ": " + schema_reports.m_error);
            return nullptr;
        }
    }
    pool->lockPool();
    return pool;
}

// The grammars of the schemas checked so far, by file name and text: loading
// and fully checking a schema costs far more than a check, so it is done
// once per process. A few schemas exist; past the cap a schema is loaded
// for each check.
class SCHEMA_CACHE {
public:
    static constexpr size_t MAX_SCHEMAS = 16;

    // The pool of the schema (loaded now when new); null with error set.
    // A pool handed out stays until the process ends.
    XMLGrammarPool* find(const std::string& xsd_file, const std::string& schema, std::string& error,
                         std::unique_ptr<XMLGrammarPool>& uncached)
    {
        const std::string key = xsd_file + '\0' + schema;
        std::lock_guard<std::mutex> guard(m_lock);
        const auto found = m_pools.find(key);
        if (found != m_pools.end()) return found->second;
        std::unique_ptr<XMLGrammarPool> pool = load_schema(xsd_file, schema, error);
        if (!pool) return nullptr;
        if (m_pools.size() >= MAX_SCHEMAS) {
            uncached = std::move(pool);
            return uncached.get();
        }
        // Kept for the life of the process (the XML library ends after it).
        return m_pools[key] = pool.release();
    }

private:
    std::mutex m_lock;
    std::map<std::string, XMLGrammarPool*> m_pools;
};

}  // namespace

extern "C" bool pgm_common_xml_check_xsd(const std::string& file_name, const std::string& xsd_file, std::string& error,
                                         std::string& warning)
{
    std::string init_error;
    if (!xml_initialize(&init_error)) {
        error = "The XML library cannot be initialised: " + init_error;
        return false;
    }
    std::string document, schema;
    if (!read_file(file_name, document, error) || !read_file(xsd_file, schema, error)) return false;
    static SCHEMA_CACHE* const schemas = new SCHEMA_CACHE;  // lives until the process ends
    std::unique_ptr<XMLGrammarPool> uncached;
    XMLGrammarPool* pool = schemas->find(xsd_file, schema, error, uncached);
    if (pool == nullptr) return false;
    std::unique_ptr<SAX2XMLReader> reader(xml_create_sax2_reader(pool));
    if (!reader) {
        error = "The XML library cannot make a reader";
        return false;
    }
    set_schema_features(*reader);

    REPORTS reports(file_name);
    reader->setErrorHandler(&reports);
    reader->setContentHandler(&reports);
    reader->setLexicalHandler(&reports);
    const XML_STRING id(file_name);
    MemBufInputSource source(reinterpret_cast<const XMLByte*>(document.data()), document.size(), id.get());
    guarded(reports, [&] { reader->parse(source); });
    error = reports.m_error;
    warning = reports.m_warning;
    return error.empty() && warning.empty();
}

extern "C" PGM_COMMON_XML_ELEMENT* pgm_common_xml_parse(const PGM_COMMON_XML_FILE_KIND& kind,
                                                        const std::string& file_name, std::string& error,
                                                        std::string& warning)
{
    const PGM_COMMON_XML_FILE_KIND* format = &kind;
    std::string init_error;
    if (!xml_initialize(&init_error)) {
        error = "The XML library cannot be initialised: " + init_error;
        return nullptr;
    }
    std::string document;
    if (!read_file(file_name, document, error)) return nullptr;
    if (document.find_first_not_of(" \t\r\n") == std::string::npos) {
        error = file_name + ": the file holds no element";
        return nullptr;
    }
    std::unique_ptr<SAX2XMLReader> reader(xml_create_sax2_reader());
    if (!reader) {
        error = "The XML library cannot make a reader";
        return nullptr;
    }
    TREE_BUILDER builder(file_name, *format);
    reader->setContentHandler(&builder);
    reader->setErrorHandler(&builder);
    reader->setLexicalHandler(&builder);
    const XML_STRING id(file_name);
    MemBufInputSource source(reinterpret_cast<const XMLByte*>(document.data()), document.size(), id.get());
    try {
        guarded(builder, [&] { reader->parse(source); });
    } catch (const BUILD_REFUSED&) {
        // a refusal of the builder, already reported
    }
    warning = builder.m_warning;
    if (builder.m_error.empty() && !builder.m_root) builder.add_error(file_name + ": the file holds no element");
    if (builder.m_error.empty() && !builder.m_root->check_child_count())
        builder.add_error(file_name + ": " + first_check_report(builder.m_root.get()));
    if (!builder.m_error.empty()) {
        error = builder.m_error;
        while (!error.empty() && error.back() == '\n') error.pop_back();
        return nullptr;
    }
    return builder.m_root.release();
}
