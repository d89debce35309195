// Xerces-C initialisation and SAX2 readers that never reach outside their
// input (part of the XML reader module, libpgm_xml).
#include "core_xml_sax.h"

#include <cstdlib>
#include <memory>
#include <mutex>

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/sax/EntityResolver.hpp>
#include <xercesc/sax/InputSource.hpp>
#include <xercesc/sax/SAXException.hpp>
#include <xercesc/sax2/DeclHandler.hpp>
#include <xercesc/sax2/XMLReaderFactory.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/TransService.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLUni.hpp>

using namespace xercesc;

namespace {

// Every external entity (DTD subset or entity reference) resolves to an
// empty document instead of a file or a URL.
class EMPTY_RESOLVER : public EntityResolver {
public:
    // Returns a new source that the parser takes over and deletes. The text is zero bytes long and
    // the last argument, false, leaves the static buffer unowned, so any number of sources may
    // share it. The system id is passed on, so the empty document keeps the name it was asked for
    // under.
    InputSource* resolveEntity(const XMLCh* const /*public_id*/, const XMLCh* const system_id) override
    {
        static const XMLByte nothing[1] = {0};
        return new MemBufInputSource(nothing, 0, system_id ? system_id : u"", false);
    }
};

// Our XML kinds never need a document type definition. Its declarations are
// refused before any can take effect: an internal entity nested within the
// expansion-count limit still expands a few kilobytes into many megabytes
// (this refusal mends that).
class DECLARATION_GUARD : public DeclHandler {
public:
    void elementDecl(const XMLCh* const name, const XMLCh* const) override { refuse("element", name); }
    void attributeDecl(const XMLCh* const element, const XMLCh* const, const XMLCh* const, const XMLCh* const,
                       const XMLCh* const) override
    {
        refuse("attribute list", element);
    }
    void internalEntityDecl(const XMLCh* const name, const XMLCh* const) override { refuse("entity", name); }
    void externalEntityDecl(const XMLCh* const name, const XMLCh* const, const XMLCh* const) override
    {
        refuse("entity", name);
    }

private:
    // The exception passes through the parser to the caller of parse(), which ends the parse
    // there. For an entity n the message reads: a document type definition declares the entity
    // "n"; declarations are not accepted.
    [[noreturn]] static void refuse(const char* kind, const XMLCh* name)
    {
        const std::string text = std::string("a document type definition declares the ") + kind + " \"" +
                                 xml_to_utf8(name) + "\"; declarations are not accepted";
        throw SAXException(text.c_str());
    }
};

// One instance serves every reader. The readers keep plain pointers to the resolver, the guard and
// the security manager, so none of them may be replaced while a reader exists.
struct XML_STATE {
    bool ok = false;
    std::string error;
    EMPTY_RESOLVER resolver;
    DECLARATION_GUARD declarations;
    std::unique_ptr<SecurityManager> security;
};

XML_STATE* g_state = nullptr;
std::once_flag g_once;

// The security manager is dropped while the library is still up. Exceptions are swallowed because
// one that leaves an exit handler ends the process through std::terminate.
void terminate_at_exit()
{
    if (g_state && g_state->ok) {
        g_state->security.reset();
        try {
            XMLPlatformUtils::Terminate();
        } catch (...) {}
    }
}

void initialize_once()
{
    g_state = new XML_STATE;  // lives until the process ends
    try {
        XMLPlatformUtils::Initialize();
        g_state->ok = true;
        g_state->security = std::make_unique<SecurityManager>();
        // A bound on the number of expansions in a parse, not on their size. It still holds when a
        // caller replaces the declaration handler.
        g_state->security->setEntityExpansionLimit(10000);
        // Registered after Initialize has returned, so Terminate is not called for a library that
        // did not start.
        std::atexit(terminate_at_exit);
    } catch (const XMLException& e) {
        g_state->error = xml_to_utf8(e.getMessage());
        if (g_state->error.empty()) g_state->error = "the XML library cannot be initialised";
    }
}

}  // namespace

// std::call_once makes threads that arrive together wait for the first one's result. *error is
// left as it was on success.
bool xml_initialize(std::string* error)
{
    std::call_once(g_once, initialize_once);
    if (!g_state->ok && error) *error = g_state->error;
    return g_state->ok;
}

SAX2XMLReader* xml_create_sax2_reader(XMLGrammarPool* pool)
{
    if (!xml_initialize()) return nullptr;
    SAX2XMLReader* reader = XMLReaderFactory::createXMLReader(XMLPlatformUtils::fgMemoryManager, pool);
    if (!reader) return nullptr;
    reader->setFeature(XMLUni::fgSAX2CoreValidation, false);
    reader->setFeature(XMLUni::fgSAX2CoreNameSpaces, false);
    reader->setFeature(XMLUni::fgXercesSchema, false);
    reader->setFeature(XMLUni::fgXercesLoadSchema, false);
    reader->setFeature(XMLUni::fgXercesLoadExternalDTD, false);
    // Without this the library would open the system id itself whenever a resolver returned null.
    reader->setFeature(XMLUni::fgXercesDisableDefaultEntityResolution, true);
    reader->setFeature(XMLUni::fgXercesSkipDTDValidation, true);
    reader->setProperty(XMLUni::fgXercesSecurityManager, g_state->security.get());
    reader->setEntityResolver(&g_state->resolver);
    reader->setDeclarationHandler(&g_state->declarations);
    return reader;
}

std::string xml_to_utf8(const XMLCh* text)
{
    if (!text) return std::string();
    if (!xml_initialize()) return std::string();
    TranscodeToStr utf8(text, "UTF-8");
    return std::string(reinterpret_cast<const char*>(utf8.str()), utf8.length());
}

// m_text stays null when the library is not available, so get() can return null. The text is
// replicated because the transcoder frees its own buffer when the constructor returns.
XML_STRING::XML_STRING(const std::string& utf8) : m_text(nullptr)
{
    if (!xml_initialize()) return;
    TranscodeFromStr wide(reinterpret_cast<const XMLByte*>(utf8.data()), utf8.size(), "UTF-8");
    m_text = XMLString::replicate(wide.str());
}

// The buffer goes back to the library's memory manager, so an XML_STRING must be gone before the
// library is terminated at exit.
XML_STRING::~XML_STRING()
{
    if (m_text) XMLString::release(&m_text);
}
