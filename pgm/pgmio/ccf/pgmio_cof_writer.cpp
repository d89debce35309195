// Conversion setup file (XML) writer of the conversion job, and the two small
// output functions of the convert command line (one-image programming object
// file, sensitivity-map HEX file).
#include <cerrno>
#include <cstdio>
#include <sstream>

#include "core_fileio.h"
#include "core_messages.h"
#include "core_settings.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_icb_internal.h"
#include "pgmio_ccf_internal.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_chain_services.h"
#include "pgmio_cpf_advanced_options_export.h"
#include "pgmio_device_export.h"
#include "pgmio_msg.h"
#include "pgmio_pof_internal.h"
#include "pgmio_output_writers_export.h"
#include "pgmio_pofio_export.h"
#include "pgmio_side_files_export.h"
#include "pgmio_support.h"
#include "prog_devices.h"

namespace {

// Source label handed to PGMIO_CHECK by the functions below.
const char* const SOURCE_COF_WRITER = "pgm/pgmio/pgmio_cof";

// Lower-case hexadecimal without prefix or leading zeros: 255 gives "ff" and 0 gives "0". The
// longest result has eight digits, so the buffer suffices.
std::string hex32(uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof text, "%x", v);
    return text;
}

// Fixed form for page addresses, eight upper-case digits: 255 gives "000000FF".
std::string addr32(uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08X", v);
    return text;
}

std::string flag(bool on)
{
    return on ? "1" : "0";
}

// Appends one element line: TABs, <name>value</name>, line break.
void element(std::string& out, int tabs, const char* name, const std::string& value)
{
    // The value goes out as it stands, so free text such as paths and names must pass through
    // pgmio_cof_escape before it gets here.
    out.append(static_cast<size_t>(tabs), '\t');
    out += '<';
    out += name;
    out += '>';
    out += value;
    out += "</";
    out += name;
    out += ">\n";
}

// Writes markup that the caller has already put together. Nothing is escaped here, because that
// would also destroy the tags in the text.
void line(std::string& out, int tabs, const std::string& text)
{
    out.append(static_cast<size_t>(tabs), '\t');
    out += text;
    out += '\n';
}

bool option_flag(const PGMIO_FILE_OPTIONS* options, int option)
{
    return static_cast<bool>(options->get_option_value(static_cast<PGMIO_PCF_OPTIONS_ENUM>(option)));
}

// The option value is converted to unsigned long and then cut to 32 bits, the width hex32 prints.
uint32_t option_u32(const PGMIO_FILE_OPTIONS* options, int option)
{
    return static_cast<uint32_t>(
        static_cast<unsigned long>(options->get_option_value(static_cast<PGMIO_PCF_OPTIONS_ENUM>(option))));
}

}  // namespace

// Turns text into pure ASCII that can stand in element content, which the US-ASCII declaration in
// cof_text depends on. Markup characters become named entities, and bytes outside ASCII become
// numeric references. Input that is not valid UTF-8 is never refused.
std::string pgmio_cof_escape(const std::string& text)
{
    std::string out;
    // The input length is a starting size; the string grows when characters expand.
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                if (c >= 0x20 && c < 0x7F) {
                    out += static_cast<char>(c);
                } else if (c == '\t' || c == '\n' || c == '\r') {
                    // Written as numeric references because an XML parser turns a literal CR into
                    // a line feed. As a reference, the character keeps its value.
                    char ref[16];
                    std::snprintf(ref, sizeof ref, "&#%u;", c);
                    out += ref;
                } else if (c < 0x20 || c == 0x7F) {
                    out += '?';  // not representable in XML 1.0
                } else {
                    // Non-ASCII: a character reference (the document is US-ASCII).
                    // Valid UTF-8 sequences give their code point; other bytes are
                    // taken as Latin-1.
                    uint32_t cp = c;
                    // The high bits of the lead byte tell how many continuation bytes follow: 1, 2
                    // or 3. Zero means that the byte cannot start a sequence, such as a stray
                    // continuation byte.
                    size_t extra = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 0;
                    // The last continuation byte must still lie within the text. A sequence cut
                    // off at the end falls back to Latin-1.
                    bool valid = extra > 0 && i + extra < text.size();
                    if (valid) {
                        // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for
                        // 1, 2 or 3 following bytes. For C3 A9 this gives 3, and the loop makes (3
                        // << 6) | 0x29 = 0xE9.
                        uint32_t v = c & (0x3F >> extra);
                        for (size_t k = 1; k <= extra; ++k) {
                            const unsigned char n = static_cast<unsigned char>(text[i + k]);
                            if ((n & 0xC0) != 0x80) {
                                valid = false;
                                break;
                            }
                            v = (v << 6) | (n & 0x3F);
                        }
                        // Surrogates, values above 0x10FFFF, and FFFE and FFFF are not XML
                        // characters, and a value below 0x80 has no place in a multi-byte
                        // sequence. In these cases the lead byte alone is written, and the loop
                        // then visits the following bytes one by one.
                        if (valid && v >= 0x80 && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF) && v != 0xFFFE &&
                            v != 0xFFFF) {
                            cp = v;
                            // Passes over the continuation bytes just used; the loop's own
                            // increment then moves to the next character. Without it they would be
                            // written a second time as Latin-1.
                            i += extra;
                        }
                    }
                    char ref[16];
                    std::snprintf(ref, sizeof ref, "&#x%X;", cp);
                    out += ref;
                }
        }
    }
    return out;
}

// Writes one HEX file block from the list that the type selects. The index is a position in that
// list, not in the rankings. Another type, or an entry with an empty path, adds nothing to the
// output.
void PGMIO_CCF::write_hex_data_xml(std::string& out, unsigned index, PGMIO_COF_TREE_ITEM_TYPE type)
{
    const HEX_FILE* file = nullptr;
    switch (type) {
        case PGMIO_COF_MAIN_BLOCK:
            file = &get_main_block_file(index);
            break;
        case PGMIO_COF_BOTTOM_BOOT:
            file = &get_bottom_boot_file(index);
            break;
        case PGMIO_COF_HEX_DATA:
            file = &get_hex_file(index);
            break;
        default:
            return;
    }
    if (file->m_path.empty()) return;
    line(out, 1, "<hex_block>");
    element(out, 2, "hex_filename", pgmio_cof_escape(file->m_path.fullpath()));
    element(out, 2, "hex_addressing", file->m_absolute ? "absolute" : "relative");
    // The offset has a meaning for relative files alone and is written as a signed 32-bit number,
    // so 0xFFFFFFF0 appears as -16.
    if (!file->m_absolute) element(out, 2, "hex_offset", std::to_string(static_cast<int32_t>(file->m_offset)));
    element(out, 2, "hex_little_endian", flag(file->m_little_endian));
    line(out, 1, "</hex_block>");
}

// Writes one page: its addresses, name and flags, then one element per chain with the files of
// that chain in order. The security settings of an encrypted file follow that file, one level
// deeper.
void PGMIO_CCF::write_sof_data_xml(std::string& out, unsigned page)
{
    // The resolved number is used from here on. The page given by the caller must not be mixed
    // with it in later lookups.
    const unsigned p = resolve(page);
    // Addresses are read for pages within the page count and for the CMF page. For another page
    // number, zero is written instead of asking the job.
    const bool known = p < m_n_pages || p == CCF_PAGE_CMF;
    line(out, 1, "<sof_data>");
    // Start mode writes the start address, block mode writes start and end, and other modes write
    // neither.
    const PGMIO_PAGE_ADDRESS_MODE mode = get_addr_scheme(p);
    if (mode == PGMIO_PAGE_ADDRESS_BLOCK || mode == PGMIO_PAGE_ADDRESS_START)
        element(out, 2, "start_address", addr32(known ? get_start_address(p) : 0));
    if (mode == PGMIO_PAGE_ADDRESS_BLOCK) element(out, 2, "end_address", addr32(known ? get_end_address(p) : 0));
    const std::string user_name = get_page_user_name(p);
    if (!user_name.empty()) element(out, 2, "user_name", pgmio_cof_escape(user_name));
    element(out, 2, "page_flags", std::to_string(get_page_flags(p)));

    static const char* const ap_names[3] = {"ap_conf_master", "ap_high_byte", "ap_low_byte"};
    const bool ap = options()->get_mode() == PGMIO_CONFIG_AP;
    for (unsigned i = 0; i < m_width; ++i) {
        // AP mode has three named chains, so a larger width must not index past the end of the
        // name table.
        if (ap && i >= 3) continue;
        line(out, 2, ap ? std::string("<") + ap_names[i] + "> " : "<bit" + std::to_string(i) + ">");
        // The chain is looked up for counted pages alone. For others the element is still written,
        // but empty, so the number of chain elements stays equal to the width outside AP mode.
        const CCF_PAGE::CHAIN* chain = p < m_n_pages ? chain_of(i, p) : nullptr;
        const unsigned n = chain ? chain->n_items() : 0;
        for (unsigned j = 0; j < n; ++j) {
            const PGM_CHAIN_ELEMENT* e = (*chain)[j];
            // An empty position is passed over, but j still counts it, so the accessors below keep
            // asking about the right file.
            if (e == nullptr) continue;
            // The compression and encryption marks are nested inside the file name element, after
            // the path, which is why this line is put together by hand instead of through element.
            std::string text = "<sof_filename>" + pgmio_cof_escape(e->get_path().fullpath());
            const bool encrypt = e->encrypt_bitstream();
            // Compression is written when the element also has its bitfield. The encryption mark
            // does not depend on one.
            if (e->get_bitfield() != nullptr && e->compress_bitstream())
                text += "<compress_bitstream>1</compress_bitstream>";
            if (encrypt) text += "<encrypt_bitstream>1</encrypt_bitstream>";
            text += "</sof_filename> ";
            line(out, 3, text);
            // What follows describes the encryption, so a plain file ends here.
            if (!encrypt) continue;
            // The security settings come through the job's accessors, so a job
            // without design security writes none of its keys or key files.
            if (!is_volatile_encryption(j, i, p)) line(out, 4, "<volatile>0</volatile> ");
            if (e->get_bitfield() != nullptr && e->decompress_pr_bitstream())
                line(out, 4, "<compression_during_pr>1</compression_during_pr>");
            if (e->get_bitfield() != nullptr && e->decrypt_pr_bitstream())
                line(out, 4, "<decryption_during_pr>1</decryption_during_pr>");
            static const struct {
                PGM_BKCRYPT_SECURITY_OPT_ENUM option;
                const char* name;
            } opts[4] = {{PGM_BKCRYPT_SECURITY_OPT_NO_PR, "security_opt_no_pr"},
                         {PGM_BKCRYPT_SECURITY_OPT_NO_JTAG_KEY, "security_opt_no_jtag_key"},
                         {PGM_BKCRYPT_SECURITY_OPT_NO_JTAG_EXT, "security_opt_no_jtag_ext"},
                         {PGM_BKCRYPT_SECURITY_OPT_NO_JTAG, "security_opt_no_jtag"}};
            for (const auto& o : opts) {
                // The accessors take the position in the chain first, then the chain, then the
                // page. A zero option is left out of the file.
                const uint32_t v = get_bkcrypt_security_opt(o.option, j, i, p);
                if (v != 0) line(out, 4, std::string("<") + o.name + ">" + std::to_string(v) + "</" + o.name + "> ");
            }
            // Mended: a gated path getter answers null without design
            // security; that is an empty path, not a null dereference.
            auto path_text = [](const FIO_PATH* path) {
                return path != nullptr ? pgmio_cof_escape(path->fullpath()) : std::string();
            };
            // The lock file and the key programming file are named when their generation is
            // switched on. Key file paths and ids below are read without such a switch.
            if (is_gen_bkcrypt_lockto(j, i, p))
                line(out, 4, "<blk_file>" + path_text(get_gen_bkcrypt_lockto_path(j, i, p)) + "</blk_file> ");
            if (is_gen_kpf(j, i, p)) line(out, 4, "<ekp_file>" + path_text(get_kpf_path(j, i, p)) + "</ekp_file> ");
            const std::string key1 = path_text(get_keyf1_path(j, i, p));
            const std::string key2 = path_text(get_keyf2_path(j, i, p));
            const std::string key1_id = get_key1_id(j, i, p);
            const std::string key2_id = get_key2_id(j, i, p);
            const std::string id1 =
                key1_id.empty() ? std::string() : "<keyid1>" + pgmio_cof_escape(key1_id) + "</keyid1>";
            const std::string id2 =
                key2_id.empty() ? std::string() : "<keyid2>" + pgmio_cof_escape(key2_id) + "</keyid2>";
            // With a second key file, each id is written beside its own file. Without one, both
            // ids go into the first element. That element is written for an encrypted file even
            // when its path is empty.
            if (!key2.empty()) {
                line(out, 4, "<key_file1>" + key1 + id1 + "</key_file1> ");
                line(out, 4, "<key_file2>" + key2 + id2 + "</key_file2> ");
            } else {
                line(out, 4, "<key_file1>" + key1 + id1 + id2 + "</key_file1> ");
            }
        }
        line(out, 2, ap ? std::string("</") + ap_names[i] + "> " : "</bit" + std::to_string(i) + ">");
    }
    line(out, 1, "</sof_data>");
}

// Writes the device options block for the internal scheme. The record must exist: write_cof turns
// a job without it away before the text is built, and the check here guards other calls.
void PGMIO_CCF::write_internal_configuration_xml(std::string& out) const
{
    const DSET_KDV_DEV_OPTIONS_INFO* ico = m_internal_configuration_option;
    PGMIO_CHECK(SOURCE_COF_WRITER, ico != nullptr, "internal_configuration_option != NULL");
    // Read once, because it governs the pull-up element here and the group of serial elements
    // further down, which have to appear or vanish together.
    const bool active_serial = pgmio_tev10_active_serial_enabled();
    line(out, 1, "<TEV10_device_options>");
    element(out, 2, "por", std::to_string(static_cast<int32_t>(ico->por)));
    element(out, 2, "io_pullup", flag(ico->io_pullup));
    if (active_serial) element(out, 2, "spi_io_pullup", flag(ico->spi_io_pullup));
    // The record keeps the automatic reconfiguration; the file names its negation.
    element(out, 2, "config_from_cfm0_only", flag(!ico->config_from_cfm0_only));
    element(out, 2, "isp_source", flag(ico->isp_source));
    if (pgmio_tev10_jtag_security_enabled()) element(out, 2, "secured_jtag", flag(ico->secured_jtag));
    element(out, 2, "verify_protect", flag(ico->verify_protect));
    element(out, 2, "epof", flag(ico->epof));
    // Written when the watchdog is enabled, so a missing element stands for a disabled one. The
    // fallback address below works the same way, within the active serial group.
    if (ico->watchdog_enable) element(out, 2, "watchdog_value", hex32(ico->watchdog_value));
    if (active_serial) {
        element(out, 2, "spi", flag(ico->spi));
        element(out, 2, "use_ssmclk", flag(ico->use_ssmclk));
        if (ico->fallback_enable) element(out, 2, "fallback_address", hex32(ico->fallback_address));
    }
    element(out, 2, "ufm_source", std::to_string(static_cast<int32_t>(ico->ufm_source)));
    // The path belongs to the one source setting that names a file; for the others it is left out.
    if (ico->ufm_source == DSET_KDV_DEV_OPTIONS_INFO::UFM_FILE)
        element(out, 2, "ufm_filepath", pgmio_cof_escape(ico->ufm_filepath));
    if (pgmio_tev10_internal_settings()) {
        element(out, 2, "enable_test", flag(ico->enable_test));
        element(out, 2, "disable_test", flag(ico->disable_test));
    }
    line(out, 1, "</TEV10_device_options>");
}

// Builds the whole setup file in memory and writes nothing to disk. It is not const because it
// also updates the stored HPS IOCSR flag. The device and the internal options must have passed the
// tests in write_cof, since here a missing one is an internal check and no longer an orderly
// refusal.
std::string PGMIO_CCF::cof_text()
{
    const PGMIO_FILE_OPTIONS* opts = options();
    const PGMIO_CONFIG_SCHEME scheme = opts->get_mode();
    std::string out;
    // The encoding named here holds as long as free text is escaped to ASCII before it is
    // appended.
    out += "<?xml version=\"1.0\" encoding=\"US-ASCII\" standalone=\"yes\"?>\n";
    out += "<cof>\n";
    // The internal scheme uses no configuration device, so no name is written for it.
    if (scheme != PGMIO_CONFIG_INTERNAL) element(out, 1, "eprom_name", pgmio_cof_escape(m_device));
    if (!m_hlpr_device.empty()) element(out, 1, "flash_loader_device", pgmio_cof_escape(m_hlpr_device));
    element(out, 1, "output_filename", pgmio_cof_escape(m_output_file.fullpath()));
    element(out, 1, "n_pages", std::to_string(m_n_pages));
    element(out, 1, "width", std::to_string(m_width));
    element(out, 1, "mode", std::to_string(static_cast<unsigned>(scheme)));

    // The order of the rankings is the order of the page and HEX blocks in the file. Sorting or
    // grouping them here would change the flash mapping that the file describes.
    for (const CCF_RANK& rank : m_rankings) {
        if (rank.kind == PGMIO_COF_SOF_PAGE) {
            write_sof_data_xml(out, rank.index);
        } else if (rank.kind == PGMIO_COF_BOOT_BLOCK || rank.kind == PGMIO_COF_BOTTOM_BOOT ||
                   rank.kind == PGMIO_COF_HEX_DATA) {
            // Kind 0 selects no list: the main-block and top-boot files are
            // not part of the setup file.
            write_hex_data_xml(out, rank.index, static_cast<PGMIO_COF_TREE_ITEM_TYPE>(rank.kind));
        } else {
            // Another kind ends the walk, so entries behind it are not written either.
            break;
        }
    }
    element(out, 1, "version", "10");

    // The first device of chain 0 on page 0 decides the CvP and HPS settings below. An empty chain
    // is allowed and counts as a device without them.
    const std::vector<PGM_CHAIN_ELEMENT*> chain = get_device_chain(0, 0);
    const PGM_CHAIN_ELEMENT* first = chain.empty() ? nullptr : chain[0];
    if (!chain.empty()) PGMIO_CHECK(SOURCE_COF_WRITER, first != nullptr, "first_element_in_chain != NULL");
    // The device's CvP flag and the job's switch must agree in both directions, and a CvP chain
    // holds exactly one device. A job where the two differ fails a check instead of writing a
    // contradictory file.
    if (first != nullptr && first->get_cvp_pcie_enabled_flag()) {
        PGMIO_CHECK(SOURCE_COF_WRITER, chain.size() == 1, "chain.size() == 1");
        PGMIO_CHECK(SOURCE_COF_WRITER, m_create_cvp_file, "m_create_cvp_file");
        element(out, 1, "create_cvp_file", "1");
    } else {
        PGMIO_CHECK(SOURCE_COF_WRITER, !m_create_cvp_file, "!m_create_cvp_file");
        element(out, 1, "create_cvp_file", "0");
    }
    // The stored switch itself is narrowed: it stays on when a first device exists and supports
    // the file. Once cleared here, it stays off for later uses of the job.
    m_create_hps_iocsr_file =
        m_create_hps_iocsr_file && first != nullptr && pgmio_chain_services().support_hps_iocsr(*first);
    element(out, 1, "create_hps_iocsr", flag(m_create_hps_iocsr_file));
    if (m_create_fif_file) element(out, 1, "create_fif_file", "1");
    element(out, 1, "auto_create_rpd", flag(m_auto_create_rpd));
    element(out, 1, "rpd_little_endian", flag(m_rpd_little_endian));

    line(out, 1, "<options>");
    if (m_pof_hex) element(out, 2, "cfg_hex", "1");
    if (opts->create_krds_bin_file()) element(out, 2, "asc_bin", "1");
    if (m_apnd_remote_update) {
        element(out, 2, "remote_update", "1");
        element(out, 2, "diff_file_name", pgmio_cof_escape(m_diff_path.fullpath()));
    }
    if (m_apnd_local_update) {
        element(out, 2, "local_update", "1");
        element(out, 2, "diff_file_name", pgmio_cof_escape(m_diff_path.fullpath()));
    }
    element(out, 2, "map_file", flag(m_mem_map_file));
    // Device settings go with a programming object file outside the internal scheme. The HEX
    // settings are the alternative branch, so one file never holds both.
    if (opts->create_pof_file() && scheme != PGMIO_CONFIG_INTERNAL) {
        bool nand = false;
        // The lookup also reports through its last argument whether the device is NAND flash,
        // which decides on the reserved block element below.
        const DIZ_IVOICE* device =
            DIZ_IVOICE_INDEX::lookup_device(PGMDEV_DEVICE_GRAMMAR_MGR::get_pgm_name(m_device), &nand);
        PGMIO_CHECK(SOURCE_COF_WRITER, device != nullptr, "eprom_device != NULL");  // refused by write_cof
        const int family = static_cast<int>(device->get_family_type());
        const int die = static_cast<int>(device->get_die_type());
        // Within these two families the die selects the elements. Dies 320 and 321 have the
        // voltage setting, 322 has the user code group, and another die adds nothing.
        if (family == DEV_FAMILY_KRD1 || family == DEV_FAMILY_KRD2) {
            if (die == 320 || die == 321) {
                element(out, 2, "low_voltage", flag(option_flag(opts, PGMIO_PCF_OPT_LOW_VOLTAGE)));
            } else if (die == 322) {
                element(out, 2, "jtag_user_code", hex32(option_u32(opts, PGMIO_PCF_OPT_EPROM_JTAG_CODE)));
                element(out, 2, "auto_inc", flag(opts->is_increment_jtag_eprom()));
                element(out, 2, "disable_pullups", flag(option_flag(opts, PGMIO_PCF_OPT_PROG_RES)));
                element(out, 2, "auto_usercode", flag(opts->get_use_eprom_auto_usercode()));
            }
        } else if (family == DEV_FAMILY_ORVIX_CFI) {
            // The option address is written when the job has at least one page.
            if (m_n_pages > 0) element(out, 2, "option_start_address", hex32(m_option_start_address));
            if (nand) element(out, 2, "nand_flash_reserved_block", hex32(m_nrb_addr));
            element(out, 2, "dynamic_compression", flag(m_dynamic_cmp));
        } else if (family == DEV_FAMILY_DRESKAN) {
            element(out, 2, "jtag_user_code", hex32(option_u32(opts, PGMIO_PCF_OPT_EPROM_JTAG_CODE)));
            element(out, 2, "disable_pullups", flag(option_flag(opts, PGMIO_PCF_OPT_PROG_RES)));
            element(out, 2, "auto_usercode", flag(opts->get_use_eprom_auto_usercode()));
            element(out, 2, "compression", flag(option_flag(opts, PGMIO_PCF_OPT_USE_COMPRESSION)));
            element(out, 2, "use_internal_clock", flag(option_flag(opts, PGMIO_PCF_OPT_USE_INTERNAL_CLOCK)));
            element(out, 2, "clock_frequency", pgmio_cof_escape(opts->get_clock_freq_string()));
            // The stream gives the short form of the number, "2" or "2.5", where std::to_string
            // would pad a floating-point value to six decimals.
            std::ostringstream divisor;
            divisor << opts->get_clock_divisor();
            element(out, 2, "clock_divisor", divisor.str());
        }
    } else if (opts->create_hex_file() || m_pof_hex) {
        element(out, 2, "hex_start_address", std::to_string(opts->get_hex_start_address()));
        element(out, 2, "count", flag(opts->hex_address_count_up()));
    }
    // The boot page needs an active serial scheme, a POF or PFL output and a name that is not
    // empty. If one is lacking, the element is left out.
    if ((scheme == PGMIO_CONFIG_AS || scheme == PGMIO_CONFIG_AS4) &&
        (opts->create_pof_file() || opts->create_pfl_file()) && !m_boot_page.empty())
        element(out, 2, "boot_page", pgmio_cof_escape(m_boot_page));
    line(out, 1, "</options>");
    if (scheme == PGMIO_CONFIG_INTERNAL) write_internal_configuration_xml(out);

    line(out, 1, "<advanced_options>");
    const PGMIO_CPF_ADVANCED_OPTIONS* adv = m_cpf_advanced_options;
    // The advanced options are part of each setup file, so the job must hold them by now, even if
    // they keep their defaults.
    PGMIO_CHECK(SOURCE_COF_WRITER, adv != nullptr, "m_cpf_advanced_options != NULL");
    element(out, 2, "ignore_krds_id_check", std::to_string(adv->get_ignore_krds_id_check_state()));
    element(out, 2, "ignore_condone_check", std::to_string(adv->get_ignore_condone_checks_state()));
    element(out, 2, "plc_adjustment", std::to_string(adv->get_plc_adjustment()));
    element(out, 2, "post_chain_bitstream_pad_bytes", std::to_string(adv->get_n_post_chain_bitstream_pad_bytes()));
    element(out, 2, "post_device_bitstream_pad_bytes", std::to_string(adv->get_n_post_device_bitstream_pad_bytes()));
    element(out, 2, "bitslice_pre_padding", std::to_string(adv->get_bitslice_pre_padding()));
    const uint8_t x1 = adv->get_asc_asx1_dummy_clk();
    const uint8_t x4 = adv->get_asc_asx4_dummy_clk();
    // Both bytes must have their top two bits set, or neither element is written. The low four
    // bits are the value: 0xCA passes the test and gives 10.
    if ((x1 & 0xC0) == 0xC0 && (x4 & 0xC0) == 0xC0) {
        element(out, 2, "QSPI_ASx1_dummy_clk", std::to_string(x1 & 0x0F));
        element(out, 2, "QSPI_ASx4_dummy_clk", std::to_string(x4 & 0x0F));
    }
    line(out, 1, "</advanced_options>");
    out += "</cof>";
    return out;
}

// Tests what would make cof_text fail its internal checks, builds the text, then replaces the
// target. Each failure posts a message and returns false. The two early refusals come before the
// target is touched.
bool PGMIO_CCF::write_cof(FIO_PATH path)
{
    const PGMIO_CONFIG_SCHEME scheme = options()->get_mode();
    // A configuration device the index does not know is refused before
    // anything is written (an orderly failure instead of an internal error).
    if (options()->create_pof_file() && scheme != PGMIO_CONFIG_INTERNAL &&
        DIZ_IVOICE_INDEX::lookup_device(PGMDEV_DEVICE_GRAMMAR_MGR::get_pgm_name(m_device)) == nullptr) {
        // Two messages go out: the first names the device as the cause, the second the file that
        // was not written.
        pgmio_post(pgmio_msg_unsupported_device(m_device));
        pgmio_post(pgmio_msg_file_io_error(path.fullpath()));
        return false;
    }
    // The internal-configuration block needs the job's device-options record.
    if (scheme == PGMIO_CONFIG_INTERNAL && m_internal_configuration_option == nullptr) {
        pgmio_debug_print(2, "internal-configuration setup without device options");
        pgmio_post(pgmio_msg_file_io_error(path.fullpath()));
        return false;
    }
    // The text is complete before the file is replaced, so a failed check while building it cannot
    // leave half a file.
    const std::string text = cof_text();
    // Written beside the target and renamed into place: a failed write or
    // close is reported and leaves any earlier file intact.
    if (!pgmio_replace_file(path.fullpath(), text)) {
        // errno is taken at once, because the calls that build and post the message may change it.
        const int error = errno;
        pgmio_post(pgmio_msg_file_io_error(fio_output_error_text(path.fullpath(), error)));
        return false;
    }
    return true;
}

// Writes one image as a programming object file. A null device is accepted here and gives an empty
// device name; the optional inputs of the writer are passed as null, zero or false.
bool PGMIO_CCF::write_pof(const FIO_PATH& path, const PGMIO_BITFIELD* image, const DIZ_IVOICE* device)
{
    PGMIO_POFIO pofio(device, "pof");
    return pofio.write_pof(path, image, device != nullptr ? device->get_name() : std::string(), nullptr, nullptr,
                           nullptr, nullptr, 0, false, false, 0);
}

// Writes the sensitivity map of the first device in chain 0 of page 0 to the job's output file.
// The map data are turned into ASD data by the device's definition, then written as HEX.
bool PGMIO_CCF::write_smh()
{
    const std::vector<PGM_CHAIN_ELEMENT*> chain = get_device_chain(0, 0);
    // Each step passes a null on to the next, so an empty chain, a device without a map and a map
    // without data meet in the single test below, together with a map of zero regions.
    const PGM_CHAIN_ELEMENT* e = chain.empty() ? nullptr : chain[0];
    const PGMIO_SENSITIVITY_MAP* map = e != nullptr ? e->get_sensitivity_map() : nullptr;
    PGMIO_SENSITIVITY_MAP_DATA* data = map != nullptr ? map->get_data() : nullptr;
    if (data == nullptr || data->get_num_regions() == 0) {
        pgmio_post(pgmio_msg_sof_no_adv_seu_detection());
        return false;
    }
    // The ASD data come from the device's sensitivity definition: a device
    // without one has nothing to write them with.
    PGMIO_SENSITIVITY_DEFINITION* definition = map->get_definition();
    if (definition == nullptr) {
        pgmio_post(pgmio_msg_unsupported_device(map->get_device_name()));
        return false;
    }
    // The definition fills the output buffer inside the map data, so this call must come before
    // the buffer is read. A failure or an empty result returns false without posting a message
    // here.
    if (!definition->create_asd_data(data, e->get_bitfield()) || data->m_output_length == 0) return false;
    // Fresh options keep the job's own HEX settings, such as its start address, out of this file;
    // the upward count is set explicitly. The writer takes the length in bits, so the byte count
    // is widened to 64 bits before it is multiplied by 8.
    PGMIO_FILE_OPTIONS hex_options;
    hex_options.set_hex_address_count_up(true);
    // The HEX writer's result: a failed write is no success.
    return pgmio_write_hex_file(m_output_file, data->m_output.data(), uint64_t(data->m_output_length) * 8,
                                hex_options, false, true, true);
}
