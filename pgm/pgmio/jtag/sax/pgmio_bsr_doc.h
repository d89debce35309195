// The SAX2 handler behind I/O pin state files (pgmio_ips_export.h): built
// into the XML reader module only, with the XML library it derives from.
#pragma once

#include <string>

#include <xercesc/sax2/DefaultHandler.hpp>

#include "core_fileio.h"

class DIZ_IVOICE;
class PGM_JTAG_BSR;

// Applies the elements of an I/O pin state file to a register while the file
// is parsed, and records the first problem it meets (each new one replaces
// the one before): 1 version missing, 2 pin name missing, 3 value missing,
// 4 a bsr_cell before the ips element (or no ips element at all), 5 unknown
// pin, 8 XML error or a value the register cannot take.
class PGMIO_BSR_DOC : public xercesc::DefaultHandler {
public:
    enum ERROR_CODE : int {
        ERROR_NONE = 0,
        VERSION_MISSING = 1,
        PIN_NAME_MISSING = 2,
        VALUE_MISSING = 3,
        IPS_TAG_MISSING = 4,
        UNKNOWN_PIN = 5,
        UNKNOWN_ERROR = 8
    };

    // The register must not be null (internal error).
    PGMIO_BSR_DOC(PGM_JTAG_BSR* jtag_bsr, FIO_PATH path);
    ~PGMIO_BSR_DOC() override = default;
    PGMIO_BSR_DOC(const PGMIO_BSR_DOC&) = delete;
    PGMIO_BSR_DOC& operator=(const PGMIO_BSR_DOC&) = delete;

    void startElement(const XMLCh* const uri, const XMLCh* const localname, const XMLCh* const qname,
                      const xercesc::Attributes& attrs) override;
    void endDocument() override;
    void warning(const xercesc::SAXParseException& e) override;
    void error(const xercesc::SAXParseException& e) override;
    void fatalError(const xercesc::SAXParseException& e) override;

    int get_error_code() const { return m_error; }
    // The device the file names, null when it names none or an unknown one.
    const DIZ_IVOICE* get_device() const { return m_device; }
    // The name given by the file's device element ("" without one).
    const std::string& get_device_name() const { return m_device_name; }
    // The version of the ips element; 0 is an internal error.
    int get_version() const;
    // Posts the message of the recorded error code (nothing for 0).
    void report_error() const;

private:
    void post_xml_error(const xercesc::SAXParseException& e);
    void start_ips(const xercesc::Attributes& attrs);
    void start_bsr_cell(const xercesc::Attributes& attrs);
    void start_device(const xercesc::Attributes& attrs);

    PGM_JTAG_BSR* m_jtag_bsr;
    FIO_PATH m_path;
    int m_error = ERROR_NONE;
    const DIZ_IVOICE* m_device = nullptr;
    std::string m_device_name;
    int m_ver = 0;
    bool m_ips_seen = false;
};
