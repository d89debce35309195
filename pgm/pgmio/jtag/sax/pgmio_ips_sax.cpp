// I/O pin state files: applying such a file to a chain element's register
// through a SAX2 handler, in the XML reader module (libpgm_xml).
#include "pgmio_ips_sax.h"

#include "pgmio_bsr_doc.h"
#include "pgmio_ips_export.h"

#include <cctype>
#include <cstdlib>
#include <memory>
#include <string>

#include <xercesc/framework/LocalFileInputSource.hpp>
#include <xercesc/sax/SAXException.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/sax2/Attributes.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/XMLException.hpp>

#include "core_fileio_input.h"
#include "core_messages.h"
#include "core_xml_sax.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_jtag_bsr_export.h"
#include "pgmio_msg.h"
#include "pgmio_support.h"

using namespace xercesc;

namespace {

const char* const SOURCE = "pgm/pgmio/pgmio_ips";

bool same_name_ignoring_case(const std::string& a, const char* b)
{
    size_t i = 0;
    // The casts matter for UTF-8 bytes above 0x7F: where char is signed they would be negative,
    // which tolower does not accept.
    for (; i < a.size() && b[i]; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    // Both strings must end together, otherwise "ip" would match "ips".
    return i == a.size() && b[i] == '\0';
}

// The attribute's value; false when the element does not carry it.
bool attribute(const Attributes& attrs, const char* name, std::string& value)
{
    const XML_STRING key(name);
    const XMLCh* v = attrs.getValue(key.get());
    // An attribute that is present but empty counts as found. When it is missing, value keeps what
    // the caller had in it, so callers must test the result before using the string.
    if (v == nullptr) return false;
    value = xml_to_utf8(v);
    return true;
}

// An attribute value escaped for XML.

}  // namespace

// ---------------------------------------------------------------------------
// The SAX2 handler

PGMIO_BSR_DOC::PGMIO_BSR_DOC(PGM_JTAG_BSR* jtag_bsr, FIO_PATH path) : m_jtag_bsr(jtag_bsr), m_path(std::move(path))
{
    // Checked once here because the element handlers use the register without testing it.
    if (m_jtag_bsr == nullptr) pgmio_internal_error("jtag_bsr != NULL", SOURCE, __LINE__);
}

void PGMIO_BSR_DOC::startElement(const XMLCh* const /*uri*/, const XMLCh* const /*localname*/, const XMLCh* const qname,
                                 const Attributes& attrs)
{
    // Matching uses the qualified name without regard to case, so an element written with a prefix
    // is not recognised. Unknown elements are ignored, and nesting is not checked.
    const std::string name = xml_to_utf8(qname);
    if (same_name_ignoring_case(name, "ips"))
        start_ips(attrs);
    else if (same_name_ignoring_case(name, "bsr_cell"))
        start_bsr_cell(attrs);
    else if (same_name_ignoring_case(name, "device"))
        start_device(attrs);
}

void PGMIO_BSR_DOC::start_ips(const Attributes& attrs)
{
    // Set before the attributes are looked at, so cells after an ips element without a version are
    // still processed and can record problems of their own.
    m_ips_seen = true;
    std::string value;
    // Just the first character of the attribute is used. The default goes to the register even if
    // the version turns out to be missing.
    if (attribute(attrs, "default_value", value) && !value.empty()) m_jtag_bsr->set_default_bsr_setting(value[0]);
    if (!attribute(attrs, "version", value)) {
        m_error = VERSION_MISSING;
        return;
    }
    // atoi reads leading digits and gives 0 for text without them: "2.5" counts as version 2,
    // "abc" as 0.
    m_ver = std::atoi(value.c_str());
    if (m_ver == 0) m_error = UNKNOWN_ERROR;  // no usable version number
}

void PGMIO_BSR_DOC::start_bsr_cell(const Attributes& attrs)
{
    // Such a cell is skipped whole; nothing in it reaches the register.
    if (!m_ips_seen) {
        m_error = IPS_TAG_MISSING;
        return;
    }
    // Each problem of the cell is recorded in turn (the last one stays): a
    // cell without a usable pin still has its value checked.
    unsigned index = PGM_JTAG_BSR::ILLEGAL_INDEX;
    std::string pin_name;
    if (!attribute(attrs, "pin_name", pin_name)) {
        m_error = PIN_NAME_MISSING;
    } else {
        index = m_jtag_bsr->get_bsr_index(pin_name.c_str());
        if (index == PGM_JTAG_BSR::ILLEGAL_INDEX) m_error = UNKNOWN_PIN;
    }
    const bool known = index != PGM_JTAG_BSR::ILLEGAL_INDEX;
    std::string value;
    if (known && attribute(attrs, "user_name", value)) m_jtag_bsr->set_user_name(index, value.c_str());
    // For a cell with an unknown pin and no value, UNKNOWN_PIN is recorded first and VALUE_MISSING
    // then replaces it. With a valid value UNKNOWN_PIN stays and the register is left untouched.
    if (!attribute(attrs, "value", value) || value.empty())
        m_error = VALUE_MISSING;
    else if (!PGM_JTAG_BSR::is_valid_setting(value[0]))
        m_error = UNKNOWN_ERROR;  // a setting the register cannot take
    else if (known)
        m_jtag_bsr->set_bsr_setting(index, value[0]);
    // The value 1 locks the pin. Other values, including text that atoi turns into 0, make it
    // editable; without the attribute the flag is not touched.
    if (known && attribute(attrs, "locked", value)) m_jtag_bsr->set_is_editable(index, std::atoi(value.c_str()) != 1);
}

void PGMIO_BSR_DOC::start_device(const Attributes& attrs)
{
    std::string name;
    if (!attribute(attrs, "name", name)) {
        m_error = UNKNOWN_ERROR;  // a device element must name the device
        return;
    }
    // The name is kept even when the lookup finds nothing, so the reader can later tell an unknown
    // device from a file that names none.
    m_device_name = name;
    m_device = DIZ_IVOICE_INDEX::lookup_device(name);
}

void PGMIO_BSR_DOC::endDocument()
{
    // An error recorded earlier is more specific, so it is not replaced here.
    if (!m_ips_seen && m_error == ERROR_NONE) m_error = IPS_TAG_MISSING;
}

void PGMIO_BSR_DOC::post_xml_error(const SAXParseException& e)
{
    pgmio_post(pgmio_msg_xml_error(xml_to_utf8(e.getSystemId()), static_cast<int>(e.getLineNumber()),
                             static_cast<int>(e.getColumnNumber()), xml_to_utf8(e.getMessage())));
    // The message with the position is posted at once; the code recorded here makes the read fail
    // later, and report_error() then adds the general message for the file.
    m_error = UNKNOWN_ERROR;
}

void PGMIO_BSR_DOC::warning(const SAXParseException& /*e*/) {}

void PGMIO_BSR_DOC::error(const SAXParseException& e)
{
    post_xml_error(e);
}

void PGMIO_BSR_DOC::fatalError(const SAXParseException& e)
{
    // Returns normally instead of throwing, so the failure reaches the caller through the recorded
    // code, which is tested after parse().
    post_xml_error(e);
}

int PGMIO_BSR_DOC::get_version() const
{
    // The version is known only once an ips element with a usable number has been read, so callers
    // must check the error code first, as pgmio_xml_read_ips_file() does.
    if (m_ver == 0) pgmio_internal_error("m_ver != 0", SOURCE, __LINE__);
    return m_ver;
}

void PGMIO_BSR_DOC::report_error() const
{
    const std::string& path = m_path.fullpath();
    switch (m_error) {
        case VERSION_MISSING:
            pgmio_post(pgmio_msg_pgmio_bsr_verion_missing(path));
            break;
        case PIN_NAME_MISSING:
            pgmio_post(pgmio_msg_pgmio_bsr_dev_pin_missing(path));
            break;
        case VALUE_MISSING:
            pgmio_post(pgmio_msg_pgmio_bsr_value_missing(path));
            break;
        case IPS_TAG_MISSING:
            pgmio_post(pgmio_msg_pgmio_bsr_ips_tag_mising(path));
            break;
        case UNKNOWN_PIN:
            pgmio_post(pgmio_msg_pgmio_bsr_unknown_pin(path));
            break;
        case UNKNOWN_ERROR:
            pgmio_post(pgmio_msg_pgmio_bsr_unknown_error(path));
            break;
        default:
            break;
    }
}

// ---------------------------------------------------------------------------
// Reading

extern "C" bool pgmio_xml_read_ips_file(PGM_CHAIN_ELEMENT* element, const FIO_PATH& path)
{
    if (element == nullptr || element->get_device() == nullptr)
        pgmio_internal_error("m_device != NULL", SOURCE, __LINE__);
    PGM_JTAG_BSR* jtag_bsr = element->get_jtag_bsr();
    // Without a register there is nothing to set, so the read succeeds without looking at the
    // file, even if it does not exist.
    if (jtag_bsr == nullptr) return true;

    // Mended: a FIFO named as the pin state file blocked the run in its open;
    // a file that cannot be read is refused with why, without opening it.
    if (path.empty() || !fio_input_file_problem(path.fullpath(), UINT64_MAX).empty()) {
        pgmio_post(pgmio_msg_file_io_error(fio_input_error_text(path.fullpath())));
        return false;
    }

    std::string init_error;
    if (!xml_initialize(&init_error)) {
        pgmio_post(pgmio_msg_bsr_init_error(init_error));
        return false;
    }
    std::unique_ptr<SAX2XMLReader> reader(xml_create_sax2_reader());
    if (!reader) pgmio_internal_error("parser", SOURCE, __LINE__);
    PGMIO_BSR_DOC doc(jtag_bsr, path);
    // One object receives both the elements and the XML errors, so both end in a single error
    // code. It must stay alive until parse() has returned.
    reader->setContentHandler(&doc);
    reader->setErrorHandler(&doc);
    try {
        const XML_STRING file(path.fullpath());
        LocalFileInputSource source(file.get());
        // The handlers change the register while parsing runs and nothing here undoes it: a file
        // that fails halfway, or names the wrong device, may already have applied some settings.
        reader->parse(source);
    } catch (const XMLException& e) {
        pgmio_post(pgmio_msg_bsr_init_error(xml_to_utf8(e.getMessage())));
        return false;
    } catch (const SAXException& e) {
        // The reader's refusals (declarations of a document type): the file
        // is named beside the reason.
        pgmio_post(pgmio_msg_bsr_init_error(path.fullpath() + " -- " + xml_to_utf8(e.getMessage())));
        return false;
    } catch (const OutOfMemoryException&) {
        pgmio_post(pgmio_msg_pgmio_bsr_unknown_error(path.fullpath()));
        return false;
    }

    if (doc.get_error_code() != PGMIO_BSR_DOC::ERROR_NONE) {
        doc.report_error();
        return false;
    }
    if (doc.get_device() != nullptr) {
        // A different object with the same name also counts as the same device.
        if (doc.get_device() == element->get_device() ||
            doc.get_device()->get_name() == element->get_device()->get_name())
            return true;
        pgmio_post(pgmio_msg_ips_device_mismatch(element->get_device()->get_name(), doc.get_device()->get_name()));
        return false;
    }
    // A file that names no device is accepted only as version 1; version 2 without one is a
    // mismatch. get_version() cannot fail here, since a missing or zero version has already ended
    // in an error above.
    if (doc.get_device_name().empty() && doc.get_version() == 1) return true;
    // A device the index does not know, or a newer file without a device.
    pgmio_post(pgmio_msg_ips_device_mismatch(element->get_device()->get_name(), doc.get_device_name()));
    return false;
}
