// Conversion setup file reader, in the XML reader module (libpgm_xml):
// recognises the XML form by its header and reads it with a SAX2 handler
// (PGMIO_SAX_DOC); other files go to the older text reader. Then checks the
// configuration device and finishes the job.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/sax/Locator.hpp>
#include <xercesc/sax/SAXException.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/sax2/Attributes.hpp>
#include <xercesc/sax2/DefaultHandler.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/XMLException.hpp>

#include "core_fileio.h"
#include "core_fileio_input.h"
#include "core_general.h"
#include "core_settings.h"
#include "core_xml_sax.h"
#include "pgmio_cof_sax.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_icb_internal.h"
#include "pgmio_ccf_internal.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_cpf_advanced_options_export.h"
#include "pgmio_device_export.h"
#include "pgmio_device_file_reader_export.h"
#include "pgmio_msg.h"
#include "pgmio_pof_internal.h"
#include "pgmio_support.h"
#include "prog_famdb.h"
#include "progio_nvkeys.h"

using namespace xercesc;

// A conversion setup file lists a chain's files and options: 16 MiB is far
// more than any needs.
constexpr uint64_t MAX_SETUP_FILE_BYTES = uint64_t{16} << 20;

namespace {

const char* const SOURCE = "pgm/pgmio/pgmio_cof";

// The elements of a setup file: (kind, element name).
#define PGMIO_COF_ELEMENT_LIST(X)                                         \
    X(COF, "cof")                                                         \
    X(MAIN_BLOCK, "main_block")                                           \
    X(BOTTOM_BOOT_BLOCK, "bottom_boot_block")                             \
    X(HEX_BLOCK, "hex_block")                                             \
    X(OPTIONS, "options")                                                 \
    X(EPROM_NAME, "eprom_name")                                           \
    X(FLASH_LOADER_DEVICE, "flash_loader_device")                         \
    X(OUTPUT_FILENAME, "output_filename")                                 \
    X(N_PAGES, "n_pages")                                                 \
    X(WIDTH, "width")                                                     \
    X(MODE, "mode")                                                       \
    X(SOF_DATA, "sof_data")                                               \
    X(PAGE_FLAGS, "page_flags")                                           \
    X(USER_NAME, "user_name")                                             \
    X(START_ADDRESS, "start_address")                                     \
    X(END_ADDRESS, "end_address")                                         \
    X(OPTION_START_ADDRESS, "option_start_address")                       \
    X(BIT0, "bit0")                                                       \
    X(BIT1, "bit1")                                                       \
    X(BIT2, "bit2")                                                       \
    X(BIT3, "bit3")                                                       \
    X(BIT4, "bit4")                                                       \
    X(BIT5, "bit5")                                                       \
    X(BIT6, "bit6")                                                       \
    X(BIT7, "bit7")                                                       \
    X(AP_CONF_MASTER, "ap_conf_master")                                   \
    X(AP_HIGH_BYTE, "ap_high_byte")                                       \
    X(AP_LOW_BYTE, "ap_low_byte")                                         \
    X(SOF_FILENAME, "sof_filename")                                       \
    X(COMPRESS_BITSTREAM, "compress_bitstream")                           \
    X(ENCRYPT_BITSTREAM, "encrypt_bitstream")                             \
    X(VOLATILE, "volatile")                                               \
    X(COMPRESSION_DURING_PR, "compression_during_pr")                     \
    X(DECRYPTION_DURING_PR, "decryption_during_pr")                       \
    X(SECURITY_OPT_NO_PR, "security_opt_no_pr")                           \
    X(SECURITY_OPT_NO_JTAG_KEY, "security_opt_no_jtag_key")               \
    X(SECURITY_OPT_NO_JTAG_EXT, "security_opt_no_jtag_ext")               \
    X(SECURITY_OPT_NO_JTAG, "security_opt_no_jtag")                       \
    X(BLK_FILE, "blk_file")                                               \
    X(EKP_FILE, "ekp_file")                                               \
    X(KEY_FILE1, "key_file1")                                             \
    X(KEYID1, "keyid1")                                                   \
    X(KEY_FILE2, "key_file2")                                             \
    X(KEYID2, "keyid2")                                                   \
    X(MAIN_FILENAME, "main_filename")                                     \
    X(MAIN_ADDRESSING, "main_addressing")                                 \
    X(BOTTOM_BOOT_FILENAME, "bottom_boot_filename")                       \
    X(HEX_FILENAME, "hex_filename")                                       \
    X(BOTTOM_ADDRESSING, "bottom_addressing")                             \
    X(HEX_ADDRESSING, "hex_addressing")                                   \
    X(HEX_OFFSET, "hex_offset")                                           \
    X(HEX_LITTLE_ENDIAN, "hex_little_endian")                             \
    X(JTAG_USER_CODE, "jtag_user_code")                                   \
    X(AUTO_INC, "auto_inc")                                               \
    X(DISABLE_PULLUPS, "disable_pullups")                                 \
    X(AUTO_USERCODE, "auto_usercode")                                     \
    X(LOW_VOLTAGE, "low_voltage")                                         \
    X(COMPRESSION, "compression")                                         \
    X(USE_INTERNAL_CLOCK, "use_internal_clock")                           \
    X(CLOCK_FREQUENCY, "clock_frequency")                                 \
    X(CLOCK_DIVISOR, "clock_divisor")                                     \
    X(HEX_START_ADDRESS, "hex_start_address")                             \
    X(COUNT, "count")                                                     \
    X(VERSION, "version")                                                 \
    X(MAP_FILE, "map_file")                                               \
    X(CFG_HEX, "cfg_hex")                                                 \
    X(ASC_BIN, "asc_bin")                                                 \
    X(REMOTE_UPDATE, "remote_update")                                     \
    X(LOCAL_UPDATE, "local_update")                                       \
    X(DIFF_FILE_NAME, "diff_file_name")                                   \
    X(NAND_FLASH_RESERVED_BLOCK, "nand_flash_reserved_block")             \
    X(DYNAMIC_COMPRESSION, "dynamic_compression")                         \
    X(CREATE_CVP_FILE, "create_cvp_file")                                 \
    X(CREATE_HPS_IOCSR, "create_hps_iocsr")                               \
    X(AUTO_CREATE_RPD, "auto_create_rpd")                                 \
    X(CREATE_FIF_FILE, "create_fif_file")                                 \
    X(RPD_LITTLE_ENDIAN, "rpd_little_endian")                             \
    X(BOOT_PAGE, "boot_page")                                             \
    X(IGNORE_KRDS_ID_CHECK, "ignore_krds_id_check")                       \
    X(IGNORE_CONDONE_CHECK, "ignore_condone_check")                       \
    X(PLC_ADJUSTMENT, "plc_adjustment")                                   \
    X(POST_CHAIN_BITSTREAM_PAD_BYTES, "post_chain_bitstream_pad_bytes")   \
    X(POST_DEVICE_BITSTREAM_PAD_BYTES, "post_device_bitstream_pad_bytes") \
    X(BITSLICE_PRE_PADDING, "bitslice_pre_padding")                       \
    X(QSPI_ASX1_DUMMY_CLK, "QSPI_ASx1_dummy_clk")                         \
    X(QSPI_ASX4_DUMMY_CLK, "QSPI_ASx4_dummy_clk")                         \
    X(POR, "por")                                                         \
    X(IO_PULLUP, "io_pullup")                                             \
    X(SPI_IO_PULLUP, "spi_io_pullup")                                     \
    X(ISP_SOURCE, "isp_source")                                           \
    X(SECURED_JTAG, "secured_jtag")                                       \
    X(VERIFY_PROTECT, "verify_protect")                                   \
    X(EPOF, "epof")                                                       \
    X(SPI, "spi")                                                         \
    X(USE_SSMCLK, "use_ssmclk")                                           \
    X(ENABLE_TEST, "enable_test")                                         \
    X(DISABLE_TEST, "disable_test")                                       \
    X(WATCHDOG_VALUE, "watchdog_value")                                   \
    X(FALLBACK_ADDRESS, "fallback_address")                               \
    X(AUTO_RECONFIGURE, "auto_reconfigure")                               \
    X(CONFIG_FROM_CFM0_ONLY, "config_from_cfm0_only")                     \
    X(UFM_SOURCE, "ufm_source")                                           \
    X(UFM_FILEPATH, "ufm_filepath")

// The enumerators follow the order of the element list, and code below counts on it: startElement
// subtracts K_BIT0 to get a chain number, and act subtracts K_SECURITY_OPT_NO_PR to index a table.
// Keep bit0 to bit7 and the four security options contiguous and in order. K_NONE stands for no
// open element, K_OTHER for an element that is unknown or was refused.
enum COF_KIND : int {
    K_NONE = 0,
    K_OTHER,
#define PGMIO_COF_KIND_ENUM(kind, name) K_##kind,
    PGMIO_COF_ELEMENT_LIST(PGMIO_COF_KIND_ENUM)
#undef PGMIO_COF_KIND_ENUM
};

struct COF_NAME {
    COF_KIND kind;
    const char* name;
};

// Built from the same list as the enumeration, so a new element needs one list entry to get both
// its kind and its name.
const COF_NAME COF_NAMES[] = {
#define PGMIO_COF_NAME_ENTRY(kind, name) {K_##kind, name},
    PGMIO_COF_ELEMENT_LIST(PGMIO_COF_NAME_ENTRY)
#undef PGMIO_COF_NAME_ENTRY
};

// Compares in lower case on both sides, since some table names hold capitals:
// "QSPI_ASx1_dummy_clk" would not match a lowered input otherwise. A name that is not in the table
// gives K_OTHER, whose text is ignored rather than refused.
COF_KIND kind_of(const std::string& name)
{
    const std::string lower = pgmio_lower(name);
    for (const COF_NAME& entry : COF_NAMES)
        if (lower == pgmio_lower(entry.name)) return entry.kind;
    return K_OTHER;
}

bool is_one_of(COF_KIND k, std::initializer_list<COF_KIND> kinds)
{
    for (COF_KIND x : kinds)
        if (x == k) return true;
    return false;
}

// Whether the line is the header of the XML form: double or single quotes
// in matching pairs, optionally followed by one CR.
bool is_cof_header(const std::string& line)
{
    static const char* const header = "<?xml version=\"1.0\" encoding=\"US-ASCII\" standalone=\"yes\"?>";
    size_t i = 0;
    // Holds the quote character that opened the current value, or 0 between values. In
    // version='1.0' the first quote stores the apostrophe, and the closing one must then be an
    // apostrophe too; a double quote there fails the match.
    char open_quote = 0;
    for (const char* h = header; *h; ++h, ++i) {
        if (i >= line.size()) return false;
        const char c = line[i];
        if (*h == '"') {
            if (open_quote == 0) {
                if (c != '"' && c != '\'') return false;
                open_quote = c;
            } else {
                if (c != open_quote) return false;
                open_quote = 0;
            }
        } else if (c != *h) {
            return false;
        }
    }
    // The whole line must be used up. A header followed on the same line by an element, or even by
    // a blank, is not recognised, and the file goes to the text reader.
    return i == line.size() || (i + 1 == line.size() && line[i] == '\r');
}

// Skips a UTF-8 byte-order mark at the start of the stream, which editors
// put before the header; anything else is left unread.
void skip_byte_order_mark(std::istream& in)
{
    char mark[3] = {};
    const std::streampos start = in.tellg();
    if (in.read(mark, 3) && std::string_view(mark, 3) == FIO_UTF8_BOM) return;
    // A file shorter than three bytes leaves the stream in a failed state, in which the seek would
    // do nothing. The state is therefore cleared before going back to the start.
    in.clear();
    in.seekg(start);
}

// The first line of the file with other than white space, without its
// leading white space; false when there is none. Reads at most `limit`
// characters of that line (the header is far shorter).
bool first_content_line(std::istream& in, std::string& out)
{
    const size_t limit = 512;
    while (in) {
        std::string line;
        char c;
        bool content = false;
        // The rest of a line beyond the limit is still consumed, so the stream stands at the start
        // of the next line on return. A last line without a line feed ends the loop through the
        // failed get and is still returned if it had content.
        while (in.get(c) && c != '\n') {
            if (!content && (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v')) continue;
            content = true;
            if (line.size() < limit) line += c;
        }
        if (content) {
            out = line;
            return true;
        }
    }
    return false;
}

// Whether the rest of the file holds a document type declaration. The
// setup file never has one; refusing it keeps every declaration and
// external subset out of the parse.
bool has_doctype(std::istream& in)
{
    // The search is case-sensitive, as the keyword is in XML, and plain text: the nine characters
    // also count inside an XML comment. It starts after the header line, which cannot hide a
    // declaration because is_cof_header accepts nothing behind the header.
    static const std::string key = "<!DOCTYPE";
    std::string window;
    char buffer[4096];
    // The last read usually fails because it is short, yet it has delivered bytes; the gcount test
    // keeps them from being skipped.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        window.append(buffer, static_cast<size_t>(in.gcount()));
        if (window.find(key) != std::string::npos) return true;
        // Keeps the last nine characters, the length of the key, so that a key split over two
        // reads is found: "<!DOC" at the end of one buffer joins "TYPE" at the start of the next.
        // The window thus never grows much beyond one buffer.
        if (window.size() > key.size()) window.erase(0, window.size() - key.size());
    }
    return false;
}

// Reads the leading hexadecimal digits, with or without a 0x prefix, and stops at the first other
// character: "0x00010000" gives 65536 and "12G4" gives 0x12. Empty text or text without a leading
// hexadecimal number gives 0, which the caller cannot tell from a real zero.
uint32_t scan_hex(const std::string& text)
{
    unsigned value = 0;
    if (std::sscanf(text.c_str(), "%X", &value) != 1) return 0;
    return value;
}

}  // namespace

// The SAX2 handler of one read_cof call.
class PGMIO_SAX_DOC : public DefaultHandler {
public:
    explicit PGMIO_SAX_DOC(PGMIO_CCF* job) : m_job(job) {}
    ~PGMIO_SAX_DOC() override = default;

    // PGMIO_CCF::read_cof (the entry of the XML reader module calls it).
    static bool read_cof(FIO_PATH path, PGMIO_CCF* job, bool* nand, bool mark_cvp);

    void startElement(const XMLCh* const, const XMLCh* const local_name, const XMLCh* const qname,
                      const Attributes&) override;
    void characters(const XMLCh* const text, const XMLSize_t length) override;
    void endElement(const XMLCh* const, const XMLCh* const local_name, const XMLCh* const qname) override;
    // Both error callbacks record and post the error but do not throw, so parse() can return
    // normally after a malformed document. That is why read_cof asks error_seen() as well as
    // whether parse() came back.
    void error(const SAXParseException& e) override { report(e); }
    void fatalError(const SAXParseException& e) override { report(e); }
    // A document type declaration is refused: the setup file has none.
    void startDTD(const XMLCh* const, const XMLCh* const, const XMLCh* const) override
    {
        throw SAXException("a document type declaration is not accepted in a conversion setup file");
    }
    void setDocumentLocator(const Locator* const locator) override { m_locator = locator; }
    void reset_element() { m_current = K_NONE; }
    bool error_seen() const { return m_error_seen; }

private:
    void report(const SAXParseException& e);
    // Mended: a setting the job refused failed the read without a message
    // (the run ended in "failed without naming the cause"); it is now named
    // with its place in the file. Only the first is named: later ones often
    // follow from it. An empty reason: the refusal has posted its own message.
    void parse_error(const std::string& reason = std::string());
    // Acts on the text gathered for the current element, once.
    void flush();
    void act(COF_KIND kind, const std::string& text);
    // One element of the internal-configuration block.
    void internal_configuration_setting(COF_KIND kind, const std::string& text, int value);
    bool context_holds(COF_KIND kind) const;
    // Why the job took no SRAM object file at the current place.
    std::string add_sof_refusal(const std::string& file) const;
    // These casts turn the "none yet" value -1 into 4294967295. Code that must tell the two apart
    // tests the signed member instead, as add_sof_refusal does with m_chain.
    unsigned page() const { return static_cast<unsigned>(m_page); }
    unsigned chain() const { return static_cast<unsigned>(m_chain); }
    unsigned sof() const { return static_cast<unsigned>(m_sof); }
    PGMIO_FILE_OPTIONS* options() const { return m_job->options(); }

    // Borrowed from the caller of read_cof, which checks it for null before this handler is built.
    // Settings are written to it while the parse runs, so a failed read can leave it partly
    // filled.
    PGMIO_CCF* m_job;
    // Belongs to the parser and is meaningful only during its callbacks; parse_error reads it
    // there to name the place of a refusal.
    const Locator* m_locator = nullptr;
    // Positions of the page, chain, SRAM object file and HEX file being read, counted from 0, with
    // -1 for none yet. Page and HEX numbers run through the whole document, while chain and file
    // numbers go back to -1 when a chain element ends.
    int32_t m_page = -1;
    int32_t m_chain = -1;
    int32_t m_sof = -1;
    int32_t m_hex = -1;
    // The element whose text is being gathered. It falls back to K_NONE at every end tag, so after
    // a nested element has closed, its parent is no longer current.
    COF_KIND m_current = K_NONE;
    // The last element that was accepted, kept after it closes. context_holds needs it to check
    // the order of settings that follow one another inside one parent.
    COF_KIND m_previous = K_NONE;
    bool m_error_seen = false;
    // Limits the named refusals to one per read; the parse error on the job is still raised each
    // time.
    bool m_refusal_named = false;
    // True between a page's start address and its end address, so that the two are accepted only
    // as a pair in that order.
    bool m_start_address_seen = false;
    std::string m_text;
    bool m_has_text = false;
};

void PGMIO_SAX_DOC::report(const SAXParseException& e)
{
    m_error_seen = true;
    pgmio_post(pgmio_msg_xml_error(xml_to_utf8(e.getSystemId()), static_cast<int>(e.getLineNumber()),
                                   static_cast<int>(e.getColumnNumber()), xml_to_utf8(e.getMessage())));
}

// Marks the job as failed and lets the parse go on; read_cof turns the mark into a failed result
// at the end. Without a locator the message carries an empty file name and position 0, 0.
void PGMIO_SAX_DOC::parse_error(const std::string& reason)
{
    m_job->set_parse_error(true);
    if (reason.empty() || m_refusal_named) return;
    m_refusal_named = true;
    std::string file;
    int line = 0;
    int column = 0;
    if (m_locator != nullptr) {
        file = xml_to_utf8(m_locator->getSystemId());
        line = static_cast<int>(m_locator->getLineNumber());
        column = static_cast<int>(m_locator->getColumnNumber());
    }
    pgmio_post(pgmio_msg_xml_error(file, line, column, reason));
}

// Tests the likely causes from the outside in: no chain, page beyond the page count, chain beyond
// the width, then a general text. Pages are shown counted from 1 and chains by their element name,
// so index page 1 with a count of 1 reads as "page 2, beyond the page count 1".
std::string PGMIO_SAX_DOC::add_sof_refusal(const std::string& file) const
{
    if (m_chain < 0) return "SRAM object file " + file + " outside a <bit0> to <bit7> chain";
    if (m_page >= 0 && page() >= m_job->get_n_pages())
        return "SRAM object file " + file + " is on <sof_data> page " + std::to_string(m_page + 1) +
               ", beyond the page count " + std::to_string(m_job->get_n_pages()) + " that <n_pages> gives";
    if (chain() >= m_job->get_width())
        return "SRAM object file " + file + " is in chain <bit" + std::to_string(m_chain) + ">, beyond the width " +
               std::to_string(m_job->get_width()) + " that <width> gives";
    return "SRAM object file " + file + " cannot be added to page " + std::to_string(m_page + 1) + ", chain " +
           std::to_string(m_chain);
}

// Tells whether an element may start here. Nesting is checked through m_current, which still names
// the open parent, and order through m_previous, which names the last accepted sibling. For a file
// with compression and encryption, <compress_bitstream> sees m_current at K_SOF_FILENAME; its end
// tag clears m_current, so <encrypt_bitstream> is accepted through m_previous at
// K_COMPRESS_BITSTREAM.
bool PGMIO_SAX_DOC::context_holds(COF_KIND kind) const
{
    // The elements that can come directly before a key file. The list is static, and so is the
    // array behind it, which a non-static initializer_list kept beyond its scope would lose.
    static const std::initializer_list<COF_KIND> security = {K_ENCRYPT_BITSTREAM,        K_VOLATILE,
                                                             K_COMPRESSION_DURING_PR,    K_DECRYPTION_DURING_PR,
                                                             K_SECURITY_OPT_NO_PR,       K_SECURITY_OPT_NO_JTAG_KEY,
                                                             K_SECURITY_OPT_NO_JTAG_EXT, K_SECURITY_OPT_NO_JTAG};
    const COF_KIND p = m_previous;
    switch (kind) {
        case K_COMPRESS_BITSTREAM:
            return m_current == K_SOF_FILENAME;
        case K_ENCRYPT_BITSTREAM:
            // Accepts encryption either as the first setting inside the file element or after
            // compression, because compression is optional.
            return m_current == K_SOF_FILENAME || p == K_COMPRESS_BITSTREAM;
        case K_VOLATILE:
            return p == K_ENCRYPT_BITSTREAM;
        case K_COMPRESSION_DURING_PR:
            // From here each case lists all settings that may precede it, so that optional ones
            // can be left out but not swapped. With encryption followed by <security_opt_no_pr>, a
            // later <volatile> is refused, as it accepts only K_ENCRYPT_BITSTREAM.
            return is_one_of(p, {K_ENCRYPT_BITSTREAM, K_VOLATILE});
        case K_DECRYPTION_DURING_PR:
            return is_one_of(p, {K_ENCRYPT_BITSTREAM, K_VOLATILE, K_COMPRESSION_DURING_PR});
        case K_SECURITY_OPT_NO_PR:
            return is_one_of(p, {K_ENCRYPT_BITSTREAM, K_VOLATILE, K_COMPRESSION_DURING_PR, K_DECRYPTION_DURING_PR});
        case K_SECURITY_OPT_NO_JTAG_KEY:
            return is_one_of(p, {K_ENCRYPT_BITSTREAM, K_VOLATILE, K_COMPRESSION_DURING_PR, K_DECRYPTION_DURING_PR,
                                 K_SECURITY_OPT_NO_PR});
        case K_SECURITY_OPT_NO_JTAG_EXT:
            return is_one_of(p, {K_ENCRYPT_BITSTREAM, K_VOLATILE, K_COMPRESSION_DURING_PR, K_DECRYPTION_DURING_PR,
                                 K_SECURITY_OPT_NO_PR, K_SECURITY_OPT_NO_JTAG_KEY});
        case K_SECURITY_OPT_NO_JTAG:
            return is_one_of(p, {K_ENCRYPT_BITSTREAM, K_VOLATILE, K_COMPRESSION_DURING_PR, K_DECRYPTION_DURING_PR,
                                 K_SECURITY_OPT_NO_PR, K_SECURITY_OPT_NO_JTAG_KEY, K_SECURITY_OPT_NO_JTAG_EXT});
        case K_BLK_FILE:
            return is_one_of(p, security);
        case K_EKP_FILE:
            return is_one_of(p, security) || p == K_BLK_FILE;
        case K_KEY_FILE1:
            return is_one_of(p, security) || p == K_BLK_FILE || p == K_EKP_FILE;
        case K_KEYID1:
            // The first key name must be nested inside its key file element, while that element is
            // still current. The second key is looser: its name may follow the first key name
            // directly, without a second key file.
            return m_current == K_KEY_FILE1;
        case K_KEY_FILE2:
            return p == K_KEYID1;
        case K_KEYID2:
            return p == K_KEYID1 || p == K_KEY_FILE2;
        // The other elements are not tied to a place. Unknown ones pass as well, but they become
        // m_previous, so an unknown element between two settings of a file makes the second one
        // out of place.
        default:
            return true;
    }
}

void PGMIO_SAX_DOC::startElement(const XMLCh* const, const XMLCh* const local_name, const XMLCh* const qname,
                                 const Attributes&)
{
    // Text gathered so far belongs to the element that is still open: it is
    // acted on before the new element starts, so a file is added before its
    // compression or encryption marks arrive.
    flush();
    // The qualified name is preferred, and the local name serves only when the parser gives no
    // qualified one.
    const std::string name = xml_to_utf8(qname != nullptr ? qname : local_name);
    const COF_KIND kind = kind_of(name);
    if (!context_holds(kind)) {
        // The name comes from the file, so it is quoted as an excerpt of limited length before it
        // goes into the message. m_previous is left alone: the next element is judged against the
        // last accepted one.
        parse_error("element <" + fio_quote_excerpt(name, 256) +
                    "> is out of place: the settings of an SRAM object file go inside its <sof_filename> element, "
                    "in their fixed order");
        // The refused element's text is not given to any element.
        m_current = K_OTHER;
        return;
    }
    // Set only after flush() and context_holds(), which both still need the values of the element
    // before this one.
    m_current = kind;
    m_previous = kind;
    switch (kind) {
        case K_COF:
        case K_MAIN_BLOCK:
        case K_BOTTOM_BOOT_BLOCK:
        case K_HEX_BLOCK:
        case K_OPTIONS:
            // These elements only group others. With no current element, the line breaks and
            // indents between their children are not gathered as text.
            m_current = K_NONE;
            break;
        case K_SOF_DATA:
            // Acted on at the start tag: a page starts whether or not text
            // follows (mends a compact document losing its pages).
            ++m_page;
            // A new page begins without a start address. The page counter has already moved on,
            // and later settings use it through page() even when the job refused the page.
            if (m_job->set_page(page()))
                m_start_address_seen = false;
            else
                parse_error("more <sof_data> pages than a setup file can hold");
            m_current = K_NONE;
            break;
        case K_BIT0:
        case K_BIT1:
        case K_BIT2:
        case K_BIT3:
        case K_BIT4:
        case K_BIT5:
        case K_BIT6:
        case K_BIT7:
            // The digit in the element name is the chain number: K_BIT3 - K_BIT0 gives chain 3.
            m_chain = kind - K_BIT0;
            break;
        case K_AP_CONF_MASTER:
            // The three ap_ elements are other names for fixed chains: master is 0, high byte is 1
            // and low byte is 2. They set the same m_chain as <bit0> to <bit2>.
            m_chain = 0;
            break;
        case K_AP_HIGH_BYTE:
            m_chain = 1;
            break;
        case K_AP_LOW_BYTE:
            m_chain = 2;
            break;
        default:
            break;
    }
}

// Gathers text only and never acts on it, because the parser may split one value over several
// calls. The piece is copied by its length into a terminated string before conversion. Once 1 MiB
// has been gathered, further pieces are dropped.
void PGMIO_SAX_DOC::characters(const XMLCh* const text, const XMLSize_t length)
{
    if (m_current == K_NONE || m_current == K_OTHER) return;
    // Text delivered in several pieces is gathered into one value.
    if (m_text.size() < (1u << 20)) m_text += xml_to_utf8(std::u16string(text, length).c_str());
    // Set apart from the text itself, so that flush() can tell an element that received characters
    // from one such as <user_name/>, which received none.
    m_has_text = true;
}

void PGMIO_SAX_DOC::endElement(const XMLCh* const, const XMLCh* const local_name, const XMLCh* const qname)
{
    // Must run before m_current is cleared below, as it uses m_current to know which setting the
    // text belongs to. If a nested element has already started, the parent's text was handled then
    // and nothing is left here.
    flush();
    const std::string name = xml_to_utf8(qname != nullptr ? qname : local_name);
    const std::string lower = pgmio_lower(name);
    if (name.compare(0, 3, "bit") == 0 || lower == "ap_conf_master" || lower == "ap_high_byte" ||
        lower == "ap_low_byte") {
        // The chain is closed: the next one numbers its files from 0 again, and a file element
        // outside a chain finds m_chain at -1 and can be refused by name.
        m_chain = -1;
        m_sof = -1;
    }
    // Also cleared when a nested element ends. Otherwise the white space between the last setting
    // and </sof_filename> would be gathered as a second file name.
    m_current = K_NONE;
}

void PGMIO_SAX_DOC::flush()
{
    // An element without text is not acted on, so an empty <output_filename> leaves the job's
    // value as it was. Text is cleared in either case, which keeps it from being applied twice or
    // reaching the next element.
    if (m_has_text && m_current != K_NONE && m_current != K_OTHER) act(m_current, m_text);
    m_text.clear();
    m_has_text = false;
}

// Takes the text besides the number, since the watchdog value and the fallback address are
// hexadecimal and the user flash path is a string.
void PGMIO_SAX_DOC::internal_configuration_setting(COF_KIND kind, const std::string& text, int value)
{
    DSET_KDV_DEV_OPTIONS_INFO* ico = m_job->get_internal_configuration_option();
    if (ico == nullptr) {
        // A job without the record cannot keep the setting: the read fails
        // rather than dropping it.
        parse_error("internal-configuration settings are not taken by this conversion");
        return;
    }
    // Only 1 counts as on; another number, such as 2, switches the flag off.
    const bool is_flag = value == 1;
    switch (kind) {
        case K_POR:
            ico->por = static_cast<uint32_t>(value);
            break;
        case K_IO_PULLUP:
            ico->io_pullup = is_flag;
            // Without active serial support one pull-up setting governs both records. The
            // assignment also replaces a value that an earlier <spi_io_pullup> stored, so the
            // element that comes last decides.
            if (!pgmio_tev10_active_serial_enabled()) ico->spi_io_pullup = is_flag;
            break;
        case K_SPI_IO_PULLUP:
            ico->spi_io_pullup = is_flag;
            break;
        case K_ISP_SOURCE:
            ico->isp_source = is_flag;
            break;
        case K_SECURED_JTAG:
            ico->secured_jtag = is_flag;
            break;
        case K_VERIFY_PROTECT:
            ico->verify_protect = is_flag;
            break;
        case K_EPOF:
            ico->epof = is_flag;
            break;
        case K_SPI:
            ico->spi = is_flag;
            break;
        case K_USE_SSMCLK:
            ico->use_ssmclk = is_flag;
            break;
        case K_ENABLE_TEST:
            ico->enable_test = is_flag;
            break;
        case K_DISABLE_TEST:
            ico->disable_test = is_flag;
            break;
        case K_WATCHDOG_VALUE:
            // The presence of the element enables the watchdog, whatever its value; "0" still
            // enables it. The value is hexadecimal: "1000" is stored as 4096. The fallback address
            // below works in the same way.
            ico->watchdog_enable = true;
            ico->watchdog_value = scan_hex(text);
            break;
        case K_FALLBACK_ADDRESS:
            ico->fallback_enable = true;
            ico->fallback_address = scan_hex(text);
            break;
        case K_AUTO_RECONFIGURE:
            // Shares its field with <config_from_cfm0_only>, with the opposite sense:
            // <auto_reconfigure> 1 and <config_from_cfm0_only> 0 both store true. If both elements
            // occur, the later one decides.
            ico->config_from_cfm0_only = is_flag;
            break;
        case K_CONFIG_FROM_CFM0_ONLY:
            // Stored inverted: the record keeps the automatic reconfiguration.
            ico->config_from_cfm0_only = value != 1;
            break;
        case K_UFM_SOURCE:
            ico->ufm_source = static_cast<uint32_t>(value);
            break;
        case K_UFM_FILEPATH:
            ico->ufm_filepath = text;
            break;
        default:
            break;
    }
}

// Applies one complete element value to the job. The number, the flag and the path are derived
// from the text up front, whether or not the kind uses them; hexadecimal settings go back to the
// text. The page, chain and file they belong to come from the counters kept by startElement and
// endElement, so this must run while those still stand at the element's place.
void PGMIO_SAX_DOC::act(COF_KIND kind, const std::string& text)
{
    PGMIO_CCF& job = *m_job;
    const int value = gen_local_atoi(text);
    const bool is_flag = value == 1;
    const FIO_PATH path(text);
    // Can be null, and the advanced options are then skipped without an error. The
    // internal-configuration settings differ: they fail the read when their record is missing.
    PGMIO_CPF_ADVANCED_OPTIONS* adv = job.get_cpf_advanced_options();
    switch (kind) {
        case K_EPROM_NAME:
            job.set_device(text);
            // The builder and the writers read the device from the options.
            if (job.get_file_options() != nullptr) job.get_file_options()->set_configuration_eprom(text);
            break;
        case K_FLASH_LOADER_DEVICE:
            job.set_hlpr_device(text);
            break;
        case K_OUTPUT_FILENAME:
            job.set_output_file(path);
            break;
        case K_N_PAGES:
            // The sign is tested before the cast, since -1 would reach the job as 4294967295. The
            // job itself refuses a count that is too large.
            if (value < 0 || !job.set_n_pages(static_cast<unsigned>(value)))
                parse_error("page count " + fio_quote_excerpt(text, 256) + " is not from 0 to " +
                            std::to_string(PGMIO_CCF::MAX_PAGES));
            break;
        case K_WIDTH:
            job.set_width(static_cast<unsigned>(value));
            break;
        case K_MODE:
            // Decides more than the conversion mode: read_cof takes the scheme from the job's
            // options after the parse, and both the device check and the final checks depend on
            // it.
            job.set_passive_prog_mode(static_cast<PGMIO_CONFIG_SCHEME>(value));
            break;
        case K_PAGE_FLAGS: {
            std::string page_name;
            // Each set bit assigns one of the page numbers 0 to 7 to the current page and adds to
            // a default name. Value 5 has bits 0 and 2 set: the first gives "Page_0", the second
            // appends "_2", and the name becomes "Page_0_2".
            for (unsigned p = 0; p < 8; ++p) {
                if ((static_cast<unsigned>(value) & (1u << p)) == 0) continue;
                if (!job.set_page_number(p, page()))
                    parse_error("page " + std::to_string(m_page + 1) + " is more than the " +
                                std::to_string(PGMIO_CCF::MAX_PAGES) + " pages a setup file can hold");
                char part[16];
                std::snprintf(part, sizeof part, page_name.empty() ? "Page_%u" : "_%u", p);
                page_name += part;
            }
            // The generated name fills a gap only, so a <user_name> read earlier is kept; one read
            // later replaces it. A value without any of the eight bits generates no name.
            if (!page_name.empty() && job.get_page_user_name(page()).empty()) job.set_page_user_name(page_name, page());
            break;
        }
        case K_USER_NAME:
            job.set_page_user_name(text, page());
            break;
        case K_START_ADDRESS:
            job.set_start_address(scan_hex(text), page());
            // With a start address alone the page counts as start-addressed. A following end
            // address raises the scheme to a block with both ends fixed.
            job.set_addr_scheme(page(), PGMIO_PAGE_ADDRESS_START);
            if (m_start_address_seen)
                parse_error("a second start address of the page before its end address");
            else
                m_start_address_seen = true;
            break;
        case K_END_ADDRESS:
            if (m_start_address_seen) {
                job.set_end_address(scan_hex(text), page());
                job.set_addr_scheme(page(), PGMIO_PAGE_ADDRESS_BLOCK);
            } else {
                parse_error("an end address without the start address of its page");
            }
            // Closes the pair, whether it was accepted or not, so another end address needs a new
            // start address first.
            m_start_address_seen = false;
            break;
        case K_OPTION_START_ADDRESS:
            job.set_option_start_address(scan_hex(text));
            break;
        case K_SOF_FILENAME: {
            // Counted before the file is added, because the index passed to the job is that of the
            // new file: the first file in a chain gets 0.
            ++m_sof;
            const DIZ_IVOICE* device = nullptr;
            std::string device_name;
            // A failed precheck raises the parse error; a passing one never
            // clears an earlier one (mends a later good file hiding a bad one).
            if (!PGMIO_POFIO_UTIL_EXPORT::precheck_pof(path, &device, &device_name, false, true)) {
                parse_error();
            } else if (!job.add_sof_file(&path, sof(), chain(), page())) {
                parse_error(add_sof_refusal(fio_quote_excerpt(text, 1024)));
                // Gives the index back, so the next file of the chain does not leave a gap. If the
                // refused file was the first, m_sof is -1 again and a following
                // <compress_bitstream> fails too, but only the file's refusal is reported.
                --m_sof;
            }
            break;
        }
        case K_COMPRESS_BITSTREAM:
            if (m_sof == -1 || m_chain == -1)
                parse_error("<compress_bitstream> outside an SRAM object file");
            else if (is_flag)
                job.set_compress_bitstream(sof(), chain(), page());
            break;
        case K_ENCRYPT_BITSTREAM:
            // Encryption needs design security; without it the read fails.
            if (m_sof == -1 || m_chain == -1)
                parse_error("<encrypt_bitstream> outside an SRAM object file");
            else if (job.get_aes_support_level(true) == PGM_AES_NOT_SUPPORTED)
                parse_error("<encrypt_bitstream>: design security is not enabled");
            break;
        case K_VOLATILE:
            job.set_volatile_encryption(is_flag, sof(), chain(), page());
            break;
        case K_COMPRESSION_DURING_PR:
            if (is_flag) job.set_decompression_pr_bitstream(sof(), chain(), page());
            break;
        case K_DECRYPTION_DURING_PR:
            if (is_flag) job.set_decryption_pr_bitstream(sof(), chain(), page());
            break;
        case K_SECURITY_OPT_NO_PR:
        case K_SECURITY_OPT_NO_JTAG_KEY:
        case K_SECURITY_OPT_NO_JTAG_EXT:
        case K_SECURITY_OPT_NO_JTAG: {
            static const PGM_BKCRYPT_SECURITY_OPT_ENUM option_of[4] = {
                PGM_BKCRYPT_SECURITY_OPT_NO_PR, PGM_BKCRYPT_SECURITY_OPT_NO_JTAG_KEY,
                PGM_BKCRYPT_SECURITY_OPT_NO_JTAG_EXT, PGM_BKCRYPT_SECURITY_OPT_NO_JTAG};
            // The index is the distance from the first security element: K_SECURITY_OPT_NO_JTAG
            // lies 3 behind K_SECURITY_OPT_NO_PR and picks the last entry. The table must keep the
            // order of the element list.
            job.set_bkcrypt_security_opt(option_of[kind - K_SECURITY_OPT_NO_PR], static_cast<uint32_t>(value), sof(),
                                         chain(), page());
            // The cast catches negative values with the same test, as -1 becomes 4294967295. The
            // option has been handed to the job by then, but the parse error fails the read as a
            // whole.
            if (static_cast<unsigned>(value) > 3)
                parse_error("security option value " + fio_quote_excerpt(text, 256) + " is not from 0 to 3");
            break;
        }
        // The key settings go through the job's gated setters: a job without
        // design security keeps none of them.
        case K_BLK_FILE:
            // Naming the file also switches its creation on; there is no separate element for
            // that. The <ekp_file> setting below does the same.
            job.set_gen_bkcrypt_lockto(true, sof(), chain(), page());
            job.set_gen_bkcrypt_lockto_path(path, sof(), chain(), page());
            break;
        case K_EKP_FILE:
            job.set_gen_kpf(true, sof(), chain(), page());
            job.set_kpf_path(path, sof(), chain(), page());
            break;
        case K_KEY_FILE1:
            job.set_keyf1_path(path, sof(), chain(), page());
            break;
        case K_KEYID1:
            // Key names are stored in lower case, so the spelling in the setup file does not
            // matter.
            job.set_key1_id(pgmio_lower(text), sof(), chain(), page());
            break;
        case K_KEY_FILE2:
            job.set_keyf2_path(path, sof(), chain(), page());
            break;
        case K_KEYID2:
            job.set_key2_id(pgmio_lower(text), sof(), chain(), page());
            break;
        case K_MAIN_FILENAME: {
            const HEX_FILE file(path, 0, false);
            if (!job.add_main_block_file(&file, 0, 0))
                parse_error("main block file " + fio_quote_excerpt(text, 1024) + " cannot be added");
            break;
        }
        case K_MAIN_ADDRESSING:
            // Only the word "absolute", in any letter case, selects absolute addressing; other
            // text selects the opposite without an error.
            job.get_main_block_file(0).m_absolute = pgmio_lower(text) == "absolute";
            break;
        case K_BOTTOM_BOOT_FILENAME:
        case K_HEX_FILENAME: {
            // Bottom boot files and HEX files share one numbering, in document order: a bottom
            // boot file followed by a HEX file get 0 and 1. The addressing, offset and byte-order
            // elements below apply to the file counted last, so they must follow its name.
            ++m_hex;
            const HEX_FILE file(path, 0, false);
            if (!job.add_hex_file(&file, static_cast<unsigned>(m_hex), 0, 0xFFFFFFFFu))
                parse_error("HEX file " + fio_quote_excerpt(text, 1024) + " cannot be added");
            break;
        }
        case K_BOTTOM_ADDRESSING:
        case K_HEX_ADDRESSING:
            job.get_hex_file(static_cast<unsigned>(m_hex)).m_absolute = pgmio_lower(text) == "absolute";
            break;
        case K_HEX_OFFSET:
            job.get_hex_file(static_cast<unsigned>(m_hex)).m_offset = static_cast<uint32_t>(value);
            break;
        case K_HEX_LITTLE_ENDIAN:
            job.get_hex_file(static_cast<unsigned>(m_hex)).m_little_endian = value != 0;
            break;
        case K_JTAG_USER_CODE:
            options()->set_eprom_jtag_code(scan_hex(text));
            break;
        case K_AUTO_INC:
            options()->set_increment_jtag_eprom(is_flag);
            break;
        case K_DISABLE_PULLUPS:
            options()->set_prog_res(is_flag);
            break;
        case K_AUTO_USERCODE:
            options()->set_use_eprom_auto_usercode(is_flag);
            break;
        case K_LOW_VOLTAGE:
            options()->set_low_voltage(is_flag);
            break;
        case K_COMPRESSION:
            options()->set_use_compression(is_flag);
            break;
        case K_USE_INTERNAL_CLOCK:
            // Stored with the opposite sense: 1 turns the external clock off, and another number
            // turns it on.
            job.set_ext_clk(value != 1);
            break;
        case K_CLOCK_FREQUENCY: {
            std::string frequency = text;
            // A bare number is taken as megahertz: "12.5" becomes "12.5 MHz". Text that already
            // holds a unit, such as "10 MHz" or "500 kHz", contains "Hz" and stays as it is.
            if (frequency.find("Hz") == std::string::npos && frequency.find("HZ") == std::string::npos &&
                frequency.find("hz") == std::string::npos)
                frequency += " MHz";
            job.set_int_clk_freq(frequency);
            break;
        }
        case K_CLOCK_DIVISOR:
            job.set_freq_div(gen_local_atof(text));
            break;
        case K_HEX_START_ADDRESS:
            options()->set_hex_start_address(static_cast<unsigned>(value));
            break;
        case K_COUNT:
            options()->set_hex_address_count_up(is_flag);
            break;
        case K_VERSION:
            job.set_version(static_cast<uint32_t>(value));
            break;
        case K_MAP_FILE:
            job.set_mem_map_file(is_flag);
            break;
        case K_CFG_HEX:
            job.set_pof_hex(is_flag);
            break;
        case K_ASC_BIN:
            options()->set_create_krds_bin_file(is_flag);
            break;
        case K_REMOTE_UPDATE:
            job.set_apnd_remote_update(is_flag);
            break;
        case K_LOCAL_UPDATE:
            job.set_apnd_local_update(is_flag);
            break;
        case K_DIFF_FILE_NAME:
            job.set_diff_path(path);
            break;
        case K_NAND_FLASH_RESERVED_BLOCK:
            job.set_nrb_addr(scan_hex(text));
            break;
        case K_DYNAMIC_COMPRESSION:
            job.set_dynamic_cmp(is_flag);
            break;
        case K_CREATE_CVP_FILE:
            job.set_create_cvp_file(is_flag);
            break;
        case K_CREATE_HPS_IOCSR:
            job.set_create_hps_iocsr_file(is_flag);
            break;
        case K_AUTO_CREATE_RPD:
            job.set_auto_create_rpd(is_flag);
            break;
        case K_CREATE_FIF_FILE:
            job.set_create_fif_file(is_flag);
            break;
        case K_RPD_LITTLE_ENDIAN:
            job.set_rpd_little_endian(value != 0);
            // The byte order is kept in two places. The record is optional here, so a job without
            // it still keeps the setting and the read does not fail.
            if (DSET_KDV_DEV_OPTIONS_INFO* ico = job.get_internal_configuration_option())
                ico->rpd_little_endian = value != 0;
            break;
        case K_BOOT_PAGE:
            job.set_boot_page(text);
            break;
        case K_IGNORE_KRDS_ID_CHECK:
            if (adv) adv->set_ignore_krds_id_check_state(value);
            break;
        case K_IGNORE_CONDONE_CHECK:
            if (adv) adv->set_ignore_condone_checks_state(value);
            break;
        case K_PLC_ADJUSTMENT:
            if (adv) adv->set_plc_adjustment(value);
            break;
        case K_POST_CHAIN_BITSTREAM_PAD_BYTES:
            if (adv) adv->set_n_post_chain_bitstream_pad_bytes(value);
            break;
        case K_POST_DEVICE_BITSTREAM_PAD_BYTES:
            if (adv) adv->set_n_post_device_bitstream_pad_bytes(value);
            break;
        case K_BITSLICE_PRE_PADDING:
            if (adv) adv->set_bitslice_pre_padding(value);
            break;
        case K_QSPI_ASX1_DUMMY_CLK:
            // Sets the two top bits as a marker beside the value: 4 becomes 0xC4, and 0 becomes
            // 0xC0. commit_dummy_clk tests bit 0x80, so that an explicit 0 can be told from a
            // value that was not given.
            if (adv) adv->set_asc_asx1_dummy_clk(static_cast<uint8_t>((value | 0xC0) & 0xFF));
            break;
        case K_QSPI_ASX4_DUMMY_CLK:
            if (adv) adv->set_asc_asx4_dummy_clk(static_cast<uint8_t>((value | 0xC0) & 0xFF));
            break;
        case K_POR:
        case K_IO_PULLUP:
        case K_SPI_IO_PULLUP:
        case K_ISP_SOURCE:
        case K_SECURED_JTAG:
        case K_VERIFY_PROTECT:
        case K_EPOF:
        case K_SPI:
        case K_USE_SSMCLK:
        case K_ENABLE_TEST:
        case K_DISABLE_TEST:
        case K_WATCHDOG_VALUE:
        case K_FALLBACK_ADDRESS:
        case K_AUTO_RECONFIGURE:
        case K_CONFIG_FROM_CFM0_ONLY:
        case K_UFM_SOURCE:
        case K_UFM_FILEPATH:
            internal_configuration_setting(kind, text, value);
            break;
        default:
            break;
    }
}

// Works in stages: open the file and tell its form, read it with the matching reader, check the
// device, then check the scheme. The later stages run partly even after a failed read, to set
// *nand and to post device messages, but they can only turn the result to false, never back to
// true. Each failure found here is meant to reach the user as a posted message, not as an
// exception: the parser's own exceptions are caught inside.
bool PGMIO_SAX_DOC::read_cof(FIO_PATH path, PGMIO_CCF* job, bool* nand, bool mark_cvp)
{
    PGMIO_CHECK(SOURCE, job != nullptr, "cof != NULL");
    bool result = false;
    bool header = false;
    bool content = false;
    {
        std::ifstream in;
        // Mended: a FIFO or device named as the setup file blocked the reader.
        if (FIO_FILE_SYSTEM::exists(path) && !FIO_FILE_SYSTEM::is_directory(path.fullpath()))
            fio_open_input(in, path.fullpath(), MAX_SETUP_FILE_BYTES);
        // Covers both ways of having no open stream: the path was missing or a directory, so no
        // opening was tried, or the opening itself was refused. The error text is worked out from
        // the path afterwards.
        if (!in.is_open()) {
            // Mends the refusal of a FIFO, a folder or a missing file naming the file but not why.
            pgmio_post(pgmio_msg_file_io_error(fio_input_error_text(path.fullpath(), MAX_SETUP_FILE_BYTES)));
        } else {
            std::string first;
            // Mended: a setup file saved with a UTF-8 byte-order mark was read as the older text form and refused.
            skip_byte_order_mark(in);
            content = first_content_line(in, first);
            header = content && is_cof_header(first);
            result = true;
            if (header && has_doctype(in)) {
                pgmio_post(
                    pgmio_msg_xml_init_error("a document type declaration is not accepted in a conversion setup file"));
                result = false;
            }
        }
    }
    if (result && content && header) {
        // Starts again from false, so each way out below, be it a failed start of the XML library,
        // too deep nesting, an exception or a reported error, counts as a failure. Only the
        // finishing step sets it to true.
        result = false;
        std::string init_error;
        if (!xml_initialize(&init_error)) {
            pgmio_post(pgmio_msg_xml_init_error(init_error));
        } else {
            std::unique_ptr<SAX2XMLReader> parser(xml_create_sax2_reader());
            PGMIO_CHECK(SOURCE, parser != nullptr, "parser");
            PGMIO_SAX_DOC doc(job);
            parser->setContentHandler(&doc);
            parser->setErrorHandler(&doc);
            // The document type callback belongs to the lexical handler. Without this registration
            // startDTD would not be called, and only the text search in has_doctype would refuse a
            // declaration.
            parser->setLexicalHandler(&doc);
            bool parsed = false;
            // The text is read whole (bounded) and its nesting checked before
            // the parser runs: a file nested a million deep kept it for minutes.
            std::string text;
            {
                std::ifstream whole;
                // The file is opened a second time, because the first stream has been used up by
                // the search for a declaration. If this opening fails, the text stays empty, which
                // is not a well-formed document.
                if (fio_open_input(whole, path.fullpath(), MAX_SETUP_FILE_BYTES))
                    text.assign(std::istreambuf_iterator<char>(whole), std::istreambuf_iterator<char>());
            }
            // The mark would contradict the US-ASCII declaration.
            fio_strip_utf8_bom(text);
            std::string too_deep;
            if (!xml_check_nesting(text, XML_MAX_DEPTH, &too_deep)) {
                pgmio_post(pgmio_msg_xml_init_error(path.fullpath() + ", " + too_deep));
            } else
                try {
                    const XML_STRING id(path.fullpath());
                    // The source refers to the bytes of the text without copying them, so the
                    // string must stay unchanged until the parse ends. The path is given as the
                    // system identifier, which is what error messages and the locator name as the
                    // file.
                    MemBufInputSource source(reinterpret_cast<const XMLByte*>(text.data()), text.size(), id.get());
                    parser->parse(source);
                    parsed = true;
                } catch (const XMLException& e) {
                    pgmio_post(pgmio_msg_xml_init_error(xml_to_utf8(e.getMessage())));
                } catch (const SAXParseException& e) {
                    // SAXParseException derives from SAXException, so its handler has to come
                    // first; in the other order the line and column would be lost.
                    pgmio_post(pgmio_msg_xml_error(path.fullpath(), static_cast<int>(e.getLineNumber()),
                                                   static_cast<int>(e.getColumnNumber()), xml_to_utf8(e.getMessage())));
                } catch (const SAXException& e) {
                    pgmio_post(pgmio_msg_xml_init_error(xml_to_utf8(e.getMessage())));
                } catch (const OutOfMemoryException&) {
                    pgmio_post(pgmio_msg_xml_init_error("out of memory"));
                }
            // Both tests are needed: an exception leaves parsed at false, while an error given to
            // the handler's callbacks lets parse() return normally.
            if (parsed && !doc.error_seen()) {
                // Finishing step.
                if (job->is_parse_error()) {
                    // The document was well-formed but the job refused a setting. The refusal has
                    // its message already, so none is added here.
                    result = false;
                } else if (!job->is_apnd_remote_update() && !job->is_apnd_local_update()) {
                    result = true;
                } else {
                    // Remote or local update data is drawn from the first file of the first chain
                    // on the first page, so that file must exist. The call is used as a test: its
                    // mask is not read afterwards and the two other outputs are passed as null. On
                    // failure that chain is emptied.
                    PGM_CHAIN_ELEMENT* first = job->get_element(0, 0, 0);
                    unsigned char mask = 0;
                    result = first != nullptr &&
                             PGMIO_CCF::get_ru_info(first->get_bitfield(), first->get_device(), job->get_file_options(),
                                                    mask, job->is_apnd_remote_update(), nullptr, nullptr,
                                                    first->get_path().fullpath());
                    if (!result) job->clear_chain(0, 0);
                }
            }
        }
    } else if (result && content) {
        // The file has content but not the XML header, so the older text reader takes the path and
        // opens the file itself.
        if (!PGMIO_CCF::open_ccf(path, job)) {
            // Mended: a file that was read but refused was reported as one
            // that could not be opened; the refusal is named after the file.
            const std::string& why = pgmio_ccf_text_refusal();
            pgmio_post(pgmio_msg_file_io_error(path.fullpath() + (why.empty() ? "" : ": " + why)));
            result = false;
        }
    }

    // Device check.
    PGMIO_FILE_OPTIONS* options = job->options();
    const PGMIO_CONFIG_SCHEME scheme = options->get_mode();
    // The lookup is skipped only after a successful read whose device the flash database knows for
    // this scheme; *nand then keeps the value the caller gave it. After a failed read the lookup
    // still runs, as the first operand is false.
    if (!(result && GFPDB_HELPER::is_gfpdb_flash(job->get_device(), static_cast<int>(scheme), true, false))) {
        bool is_nand = false;
        // Copied before the lookup, because set_device below replaces the name in the job, while a
        // NAND flash still needs the name as it was given.
        const std::string given = job->get_device();
        const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device(given, &is_nand);
        if (nand != nullptr) *nand = is_nand;
        if (device != nullptr) {
            // Replaces the spelling from the file by the name in the device table, in the options
            // and in the job alike, so that later code sees one name. For a NAND flash the options
            // are set back to the given name just below, which therefore has to come after this
            // line.
            options->set_configuration_eprom(device->get_name());
            job->set_device(device->get_name());
            // Mended: a NAND flash ("NAND_8MB") stands for the CFI entry of its
            // size, and the file was written as a CFI flash file without the
            // NAND reserved block; the job keeps the NAND kind and the file
            // names the NAND flash.
            if (is_nand) {
                job->set_is_nrb_reg_used(true);
                options->set_configuration_eprom(given);
            }
        } else if (pgmio_lower(job->get_device()) != "none") {
            if (scheme == PGMIO_CONFIG_AS || scheme == PGMIO_CONFIG_AS4)
                pgmio_post(pgmio_msg_unrecognized_configuration_device(job->get_device()));
            else
                pgmio_post(pgmio_msg_unsupported_device(job->get_device()));
            result = false;
        }
    }

    if (scheme == PGMIO_CONFIG_AP) {
        // One page with more than one file in its first chain is enough, and the upgrade is then
        // applied once to the whole job, not per page.
        bool cascaded = false;
        for (unsigned p = 0; p < job->get_n_pages(); ++p)
            if (job->get_n_sof_files(0, p) > 1) cascaded = true;
        if (cascaded) job->ap_cof_upgrade();
    } else if (result && scheme >= PGMIO_CONFIG_INTERNAL && scheme <= PGMIO_CONFIG_DUAL_COMP_IMAGE) {
        if (job->precheck_internal_configuration_chain(true) != PGMIO_SRAM_NO_ERROR ||
            job->precheck_internal_configuration_page() != PGMIO_SRAM_NO_ERROR)
            result = false;
    }

    if (result && mark_cvp && job->get_create_cvp_file()) {
        // The flag is set only when the first chain of the first page holds exactly one device;
        // with several devices nothing is marked and the read still succeeds.
        const std::vector<PGM_CHAIN_ELEMENT*> chain = job->get_device_chain(0, 0);
        if (chain.size() == 1 && chain[0] != nullptr) chain[0]->set_cvp_pcie_enabled_flag(true);
    }
    return result;
}

// C linkage keeps the symbol name unmangled, so the module's entry can be found by its plain name.
// The parameters are still C++ types, so caller and module must be built with matching definitions
// of them.
extern "C" bool pgmio_xml_read_cof(FIO_PATH path, PGMIO_CCF* job, bool* nand, bool mark_cvp)
{
    return PGMIO_SAX_DOC::read_cof(std::move(path), job, nand, mark_cvp);
}
