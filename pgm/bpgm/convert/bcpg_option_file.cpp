// brenmor_convert: option files of KEYWORD=VALUE lines (the -o reader) and
// the -w console dialogue that writes one for a configuration device.
#include <cerrno>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "bcpg_cmd.h"
#include "bpgm_msg.h"
#include "core_fileio.h"
#include "core_fileio_input.h"
#include "core_general.h"
#include "core_settings.h"
#include "pgmio_ccf_export.h"
#include "pgmio_device_export.h"
#include "pgmio_hex_reader.h"
#include "pgmio_mif_reader.h"
#include "prog_common_ini.h"

namespace {

// A line, with its line end, must be shorter than this.
constexpr size_t MAX_LINE = 1023;
// An option file holds a few dozen KEYWORD=VALUE lines; 1 MiB is far more
// than every option of every device.
constexpr uint64_t MAX_OPTION_FILE_BYTES = uint64_t{1} << 20;

// The carriage return counts as blank because option files are read in binary mode, so a line from
// a CRLF file still ends in one when it reaches the splitter.
bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// ON / OFF in any case; false for any other value.
bool read_on_off(const std::string& value, bool& on)
{
    // The output is written only on a match, so a caller's variable keeps its old value when the
    // function returns false.
    if (gen_stricmp(value, "ON") == 0) {
        on = true;
        return true;
    }
    if (gen_stricmp(value, "OFF") == 0) {
        on = false;
        return true;
    }
    return false;
}

// Takes the digits with or without a 0x prefix, so "10" and "0x10" both give 16. Nothing is
// reported for other text: strtoul stops at the first character that is not a hexadecimal digit
// and gives 0 when there was none before it.
uint32_t read_hex(const std::string& value)
{
    return static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 16));
}

// A value that must be 0, 1 or 2; false (nothing stored) otherwise.
bool read_0_to_2(const std::string& value, uint32_t& out)
{
    // The size test comes first, so the two reads of value[0] see a real character and forms such
    // as "01" or "1 " are refused rather than shortened.
    if (value.size() != 1 || value[0] < '0' || value[0] > '2') return false;
    out = static_cast<uint32_t>(value[0] - '0');
    return true;
}

// Looks at the name alone, ignoring case; the file is not opened, so callers that care about the
// content must check it themselves.
bool extension_is(const std::string& file, FIO_FILE_TYPE type)
{
    return gen_stricmp(bcpg_dot_extension(FIO_PATH(file)), fio_get_default_extension_string(type)) == 0;
}

}  // namespace

// Trims both ends, then cuts at the first blank or equals sign and skips the whole run of them
// before the value. "  clock_source = external \r" is trimmed to "clock_source = external"; stop
// is 12, value_start is 15, giving "clock_source" and "external". Only the first run separates, so
// "A=B=C" gives the value "B=C" and a file name may contain blanks.
bool BCPG_FRAMEWORK::split_option_line(const std::string& line, std::string& keyword, std::string& value)
{
    keyword.clear();
    value.clear();
    size_t begin = 0, end = line.size();
    while (begin < end && is_blank(line[begin])) ++begin;
    while (end > begin && is_blank(line[end - 1])) --end;
    // A blank line counts as a successful split with both strings empty, so callers have to test
    // the keyword as well as the result.
    if (begin == end) return true;
    const std::string text = line.substr(begin, end - begin);
    // Mended: line breaks separate like blanks, so a value never starts with one.
    const size_t stop = text.find_first_of(" \t\r\n=");
    // A keyword alone ("compression") or with nothing after the sign ("compression=") fails here
    // or two lines below, with both outputs still empty. A line such as "=ON" does pass, with an
    // empty keyword and the value "ON".
    if (stop == std::string::npos) return false;
    const size_t value_start = text.find_first_not_of(" \t\r\n=", stop);
    if (value_start == std::string::npos) return false;
    keyword = text.substr(0, stop);
    value = text.substr(value_start);
    return true;
}

// Matches one line against a chain of keywords, ignoring case, and stores the value in the
// converter settings, in m_internal_config or in members of this class. False means an unknown
// keyword, a refused value or an unusable file; apply_options then reports the whole line. Nothing
// is rolled back, so options applied by earlier calls stay in force.
bool BCPG_FRAMEWORK::apply_option(PGMIO_CCF* ccf, const std::string& line)
{
    // The three gates decide whether some keywords exist at all. With a gate off, its keyword
    // misses its own branch, falls through to the last else and is refused like a misspelt one.
    const bool active_serial = cfg_is_on("ENABLE_TEV10_ACTIVE_SERIAL", false);
    // Mended: these two gates read settings of names nobody sets; they are
    // the programming-common settings that offer the same options elsewhere.
    const bool test_keywords =
        PROG_COMMON_INI::is_internal_on(PGM_COMMON_INI_INTERNAL_2, PGM_INI_INTERNAL_TEST_OPTIONS);
    const bool jtag_security = PROG_COMMON_INI::get_boolean(PGM_INI_BOOLEAN_JTAG_SECURITY_OPTION, false);

    std::string keyword, value;
    bool result = split_option_line(line, keyword, value);
    // Mended: a line with an empty keyword (blanks only) is illegal, not
    // silently accepted.
    if (keyword.empty()) return false;
    // Compares the whole keyword, so "no_jtag" does not match "no_jtag_key" and the order of the
    // branches does not matter for names that share a beginning.
    auto is = [&keyword](const char* name) { return gen_stricmp(keyword, name) == 0; };
    bool on = false;
    // ON/OFF keywords: false for any other value.
    auto flag = [&](const std::function<void(bool)>& apply) {
        if (!read_on_off(value, on)) return false;
        apply(on);
        return true;
    };
    // A reference, so the assignments through it below change the member directly, even when a
    // later option is refused.
    DSET_KDV_DEV_OPTIONS_INFO& ic = m_internal_config;

    bool recognised = true;
    if (is("clock_divisor")) {
        ccf->set_freq_div(gen_local_atof(value));
        bpgm_debug_print(2, "Clock divisor: %s", value.c_str());
    } else if (is("clock_source")) {
        if (gen_stricmp(value, "internal") == 0) {
            ccf->set_ext_clk(false);
            bpgm_debug_print(2, "Clock source: internal");
        } else if (gen_stricmp(value, "external") == 0) {
            ccf->set_ext_clk(true);
            bpgm_debug_print(2, "Clock source: external");
        } else {
            recognised = false;
        }
    } else if (is("clock_frequency")) {
        ccf->set_int_clk_freq(value);
        bpgm_debug_print(2, "Clock frequency: %s", value.c_str());
    } else if (is("auto_usercode")) {
        recognised = flag([&](bool b) {
            ccf->use_chksum_as_usercode(b);
            bpgm_debug_print(2, b ? "auto_usercode: on" : "auto_usercode: off");
        });
    } else if (is("jtag_usercode")) {
        const uint32_t code = read_hex(value);
        ccf->set_user_code(code);
        // The code is printed as a signed decimal number: FFFFFFFF, which the dialogue writes as
        // its default, shows up as -1.
        bpgm_debug_print(2, "jtag_usercode: %d", static_cast<int>(code));
    } else if (is("auto_jtag_usercode_inc") || is("auto_inc_jtag_usercode")) {
        // The -w dialogue writes the second spelling; both are read.
        recognised = flag([&](bool b) {
            ccf->set_auto_inc_user_code(b);
            bpgm_debug_print(2, b ? "auto_jtag_usercode_inc: on" : "auto_jtag_usercode_inc: off");
        });
    } else if (is("disable_pullups")) {
        recognised = flag([&](bool b) {
            // The keyword speaks of disabling while the setter takes the opposite sense, hence the
            // negation: ON passes false.
            ccf->set_prog_res(!b);
            bpgm_debug_print(2, b ? "disable_pullups: on" : "disable_pullups: off");
        });
    } else if (is("compression")) {
        recognised = flag([&](bool b) {
            ccf->set_use_compression(b);
            bpgm_debug_print(2, b ? "compression: on" : "compression: off");
        });
    } else if (is("bitstream_compression")) {
        recognised = flag([&](bool b) {
            // OFF is a legal value that changes nothing. It therefore does not undo an ON given
            // earlier, for instance by an -o option when the file says OFF.
            if (!b) return;
            m_bitstream_compression = true;
            ccf->set_compress_bitstream(0, 0, 0);
            bpgm_debug_print(2, "bitstream compression: on");
        });
    } else if (is("enhanced_bitstream_compression")) {
        recognised = flag([&](bool b) {
            if (!b) return;
            m_enhanced_bitstream_compression = true;
            ccf->set_dynamic_cmp(true);
            bpgm_debug_print(2, "enhanced bitstream compression: on");
        });
    } else if (is("bitstream_decompression_during_pr")) {
        recognised = flag([&](bool b) {
            // As with the two compression keywords above, only ON stores anything; OFF just prints
            // its debug line.
            if (b) {
                m_decompression_during_pr = true;
                ccf->set_decompression_pr_bitstream(0, 0, 0);
            }
            bpgm_debug_print(2, b ? "bitstream decompression during PR: on" : "bitstream decompression during PR: off");
        });
    } else if (is("decryption_during_pr") || is("bitstream_decryption_during_pr")) {
        recognised = flag([&](bool b) {
            if (b) m_decryption_during_pr = true;
            bpgm_debug_print(2, b ? "bitstream decryption during PR: on" : "bitstream decryption during PR: off");
        });
    } else if (is("memory_map_file")) {
        recognised = flag([&](bool b) {
            ccf->set_mem_map_file(b);
            bpgm_debug_print(2, b ? "memory_map_file: on" : "memory_map_file: off");
        });
    } else if (is("use_low_voltage")) {
        recognised = flag([&](bool b) {
            ccf->set_low_voltage_eprom(b);
            bpgm_debug_print(2, b ? "use_low_voltage: on" : "use_low_voltage: off");
        });
    } else if (is("non_volatile_key")) {
        bpgm_post(bpgm_msg_design_security_key());
        recognised = flag([&](bool b) {
            ccf->set_volatile_encryption(!b);
            if (b) m_volatile_key = false;
        });
    } else if (is("background_programming")) {
        recognised = flag([&](bool b) {
            // The flag can only be raised here; OFF is accepted and leaves it as it was.
            if (b) m_background_programming = true;
        });
    } else if (is("create_cvp_files")) {
        recognised = flag([&](bool b) {
            ccf->set_create_cvp_file(b);
            if (b) m_cvp = true;
        });
    } else if (is("create_ekp_file")) {
        recognised = flag([&](bool b) {
            if (b) m_create_ekp = true;
            bpgm_debug_print(2, b ? "create ekp file: on" : "create ekp file: off");
        });
    } else if (is("create_hps_ioscr")) {
        recognised = flag([&](bool b) { m_hps = b; });
    } else if (is("auto_create_rpd")) {
        recognised = flag([&](bool b) {
            ccf->set_auto_create_rpd(b);
            m_auto_create_rpd = b;
        });
    } else if (is("rpd_little_endian")) {
        recognised = flag([&](bool b) { ccf->set_rpd_little_endian(b); });
    } else if (is("use_scrub")) {
        recognised = flag([&](bool b) { ccf->set_use_scrub(b); });
    } else if (is("use_clear_set_scrub")) {
        recognised = flag([&](bool b) {
            // Clear-and-set scrubbing needs plain scrubbing, so ON switches both on. OFF clears
            // only its own setting and leaves use_scrub as an earlier line set it. A later
            // use_scrub=OFF still switches plain scrubbing off, so the order of these two lines
            // matters.
            if (b) ccf->set_use_scrub(true);
            ccf->set_use_clearset_scrub(b);
        });
    } else if (is("write_block_memory_contents")) {
        recognised = flag([&](bool b) { ccf->set_write_block_memory_contents(b); });
    } else if (is("ignore_krds_id_check")) {
        recognised = flag([&](bool b) { ccf->set_ignore_krds_id_check(b); });
    } else if (is("ignore_condone_check")) {
        recognised = flag([&](bool b) { ccf->set_ignore_condone_check(b); });
    } else if (is("generate_signature")) {
        // Dereferences the file options without a test; apply_options checks that pointer before
        // the first option is applied.
        recognised = flag([&](bool b) { ccf->get_file_options()->set_create_signature_file(b); });
    } else if (is("power_on_scheme")) {
        recognised = read_0_to_2(value, ic.por);
    } else if (is("enable_user_IOs_weak_pullup")) {
        recognised = flag([&](bool b) {
            ic.io_pullup = b;
            // Without the active serial setting the SPI pins have no keyword of their own and
            // follow the user pins. With it, enable_SPI_IOs_weak_pullup sets them separately and
            // this keyword must leave them alone.
            if (!active_serial) ic.spi_io_pullup = b;
        });
    } else if (active_serial && is("enable_SPI_IOs_weak_pullup")) {
        recognised = flag([&](bool b) { ic.spi_io_pullup = b; });
    } else if (is("auto_reconfig")) {
        recognised = flag([&](bool b) { ic.config_from_cfm0_only = b; });
    } else if (is("config_from_cfm0_only")) {
        recognised = flag([&](bool b) { ic.config_from_cfm0_only = !b; });
    } else if (is("isp_source")) {
        recognised = flag([&](bool b) { ic.isp_source = b; });
    } else if (active_serial && is("enable_SPI_mode")) {
        recognised = flag([&](bool b) { ic.spi = b; });
    } else if (active_serial && is("force_ssmclk_to_use_ismclk")) {
        recognised = flag([&](bool b) { ic.use_ssmclk = b; });
    } else if (jtag_security && is("enable_JTAG_security")) {
        recognised = flag([&](bool b) { ic.secured_jtag = b; });
    } else if (is("enable_verify_protect")) {
        recognised = flag([&](bool b) { ic.verify_protect = b; });
    } else if (is("enable_encrypted_POF_only")) {
        recognised = flag([&](bool b) { ic.epof = b; });
    } else if (is("watchdog_value")) {
        // Giving a value is what enables the watchdog; there is no separate ON/OFF keyword in this
        // chain. The value is hexadecimal although the debug line prints decimal: "100" is stored
        // and shown as 256.
        ic.watchdog_enable = true;
        ic.watchdog_value = read_hex(value);
        bpgm_debug_print(2, "dual boot watchdog value: %d", static_cast<int>(ic.watchdog_value));
    } else if (active_serial && is("fallback_address")) {
        // Works like the watchdog: naming an address, read as hexadecimal, also enables the
        // fallback.
        ic.fallback_enable = true;
        ic.fallback_address = read_hex(value);
        bpgm_debug_print(2, "fallback adress: %d", static_cast<int>(ic.fallback_address));
    } else if (is("ufm_source")) {
        // Shares ic.ufm_source with ufm_source_file below. If both appear, the later line decides
        // the source, while a file path stored earlier stays in ic.ufm_filepath.
        recognised = read_0_to_2(value, ic.ufm_source);
        if (recognised) bpgm_debug_print(2, "User Flash Memory Source: %s", value.c_str());
    } else if (is("ufm_source_file")) {
        // The file is checked in stages and each stage runs only while cause is still empty: it
        // must exist, be usable as input, have a known extension and then be read by the reader
        // for that kind. A refusal posts its own message here, and the false result makes
        // apply_options post the general one as well.
        if (!FIO_FILE_SYSTEM::exists(FIO_PATH(value))) {
            bpgm_post(bpgm_msg_file_io_error(value));
            return false;
        }
        // Mended: a file that could not be used was refused only as an illegal
        // option; the cause (a folder, a bad record, a wrong kind) is now said.
        std::string cause = fio_input_file_problem(value, UINT64_MAX);
        if (cause.empty() && extension_is(value, FIO_FILE_TYPE_HEX)) {
            PGMIO_HEX_READER reader;
            reader.set_file(value);
            if (!reader.read_hex_file(false, true))
                cause = "it is not a valid HEX file (a bad record or checksum, or no end record)";
        } else if (cause.empty() && extension_is(value, FIO_FILE_TYPE_MIF)) {
            PGMIO_MIF_READER reader;
            reader.set_file(value);
            // Relies on the reader's message opening with the file name and two separating
            // characters. They are cut off because the refusal below puts the quoted name in front
            // itself; a change to that message format has to be matched here, as substr throws
            // when the start lies beyond the end.
            if (!reader.can_read_mif_file(true)) cause = reader.get_error().substr(value.size() + 2);
        } else if (cause.empty()) {
            cause = std::string("it is neither a HEX (") + fio_get_default_extension_string(FIO_FILE_TYPE_HEX) +
                    ") nor a memory initialisation (" + fio_get_default_extension_string(FIO_FILE_TYPE_MIF) + ") file";
        }
        if (!cause.empty()) {
            bpgm_post(bpgm_msg_input_file_refused(fio_quote_excerpt(value, MAX_LINE) + ": " + cause));
            return false;
        }
        // Source and path are stored together and only after the file has passed the checks, so a
        // refused file leaves the earlier choice untouched.
        ic.ufm_source = DSET_KDV_DEV_OPTIONS_INFO::UFM_FILE;
        ic.ufm_filepath = value;
        bpgm_debug_print(2, "User Flash Memory Load Memory File: %s", value.c_str());
    } else if (test_keywords && is("enable_test")) {
        recognised = flag([&](bool b) { ic.enable_test = b; });
    } else if (test_keywords && is("disable_test")) {
        recognised = flag([&](bool b) { ic.disable_test = b; });
    } else if (is("generate_blk_file") || is("use_blk_file") || is("use_ekp_file")) {
        const bool ekp = is("use_ekp_file");
        // Both BLK keywords want the LOCK extension and use_ekp_file wants the EKP one. Only the
        // name is tested here; whether the file exists is not looked at in this function.
        if (!extension_is(value, ekp ? FIO_FILE_TYPE_EKP : FIO_FILE_TYPE_LOCK)) {
            bpgm_post(bpgm_msg_unexpected_file_encountered(FIO_PATH(value).fullpath()));
            return false;
        }
        if (ekp) {
            m_use_ekp_file = true;
            m_ekp_file = FIO_PATH(value);
        } else if (is("use_blk_file")) {
            m_use_blk_file = true;
            m_blk_file = FIO_PATH(value);
        } else {
            m_generate_blk_file = true;
            m_generate_blk_path = FIO_PATH(value);
        }
    } else if (is("create_fif_file")) {
        recognised = flag([&](bool b) {
            ccf->set_create_fif_file(b);
            if (b) m_create_fif = true;
        });
    } else {
        // The position in this array is the index into m_security_options, so no_pr fills element
        // 0 and no_jtag element 3. Reordering the names would store the levels under the wrong
        // option.
        const char* const security[] = {"no_pr", "no_jtag_key", "no_jtag_ext", "no_jtag"};
        recognised = false;
        for (unsigned i = 0; i < 4; ++i) {
            if (!is(security[i])) continue;
            const bool digits = value.find_first_not_of("0123456789") == std::string::npos;
            // Anything but one or two decimal digits becomes 99, which the test below refuses. "3"
            // and "03" give 3, "4" stays 4 and is refused, and "123" or "1x" turn into 99. The
            // length limit also keeps atoi well inside the range of int.
            const int number = digits && value.size() < 3 ? std::atoi(value.c_str()) : 99;
            if (number <= 3) {
                m_security_options[i] = static_cast<uint32_t>(number);
                recognised = true;
            }
        }
    }
    return recognised && result;
}

// Applies the -o strings first and the lines of the option file after them, so where both store
// the same setting the file has the last word. It stops at the first refused option, with those
// before it already applied.
bool BCPG_FRAMEWORK::apply_options(PGMIO_CCF* ccf)
{
    if (ccf == nullptr) MSG_INTERNAL_ERROR::report("ccf != NULL", BPGM_MODULE, BCPG_SOURCE, __LINE__);
    if (ccf->get_file_options() == nullptr)
        MSG_INTERNAL_ERROR::report("file_options != NULL", BPGM_MODULE, BCPG_SOURCE, __LINE__);
    for (const std::string& text : m_option_strings) {
        if (!apply_option(ccf, text)) {
            // Mended: an -o value was reported as a line of an option file.
            bpgm_post(bpgm_msg_invalid_option_value(fio_quote_excerpt(text, MAX_LINE)));
            return false;
        }
    }
    // Reached only when the command-line options were accepted; read_option_file posts its own
    // message when it fails.
    if (!read_option_file()) return false;
    for (const std::string& line : m_option_file_lines) {
        // The line end counts towards the limit.
        const bool too_long = line.size() + 1 >= MAX_LINE;
        // MAX_LINE is 1023 and the line end counts as one, so 1021 characters pass (1022 is below
        // 1023) and 1022 are refused. A carriage return kept from a CRLF file is one of those
        // characters.
        if (!too_long) {
            std::string bare = line;
            if (!bare.empty() && bare.back() == '\r') bare.pop_back();
            // Only a truly empty line, with or without a carriage return, is skipped. A line of
            // spaces or tabs goes on to apply_option, which refuses it for its empty keyword.
            // There is no comment syntax, so a line starting with "#" is treated as an option too.
            if (bare.empty()) continue;
            if (apply_option(ccf, line)) continue;
        }
        bpgm_post(bpgm_msg_invalid_option(fio_quote_excerpt(line, MAX_LINE)));
        return false;
    }
    return true;
}

// Loads the lines into m_option_file_lines without interpreting them. Having no option file is a
// success. The path of the last file read is remembered, so repeated calls for the same path reuse
// the lines and do not notice that the file has changed on disk since.
bool BCPG_FRAMEWORK::read_option_file()
{
    if (!m_option_file.has_filename() || m_option_file_lines_of == m_option_file.fullpath()) return true;
    m_option_file_lines.clear();
    // Mended: a folder, a FIFO or a device named as the option file was
    // ignored (or read without end) and the run succeeded without the options.
    const std::string refused = fio_check_input_file(m_option_file.fullpath(), MAX_OPTION_FILE_BYTES);
    if (!refused.empty()) {
        bpgm_post(bpgm_msg_input_file_refused(refused));
        return false;
    }
    if (!FIO_FILE_SYSTEM::exists(m_option_file)) {
        bpgm_post(bpgm_msg_file_io_error(m_option_file.fullpath()));
        return false;
    }
    // Binary mode passes the bytes on unchanged, so carriage returns stay in the lines and are
    // dealt with by apply_options and split_option_line.
    std::ifstream in(m_option_file.fullpath(), std::ios::binary);
    if (!in) {
        bpgm_post(bpgm_msg_option_file_read_error(m_option_file.fullpath(), std::strerror(errno)));
        return false;
    }
    std::string line;
    while (std::getline(in, line)) m_option_file_lines.push_back(line);
    // Mended: a file saved with a UTF-8 byte-order mark was refused at its first line.
    if (!m_option_file_lines.empty()) fio_strip_utf8_bom(m_option_file_lines[0]);
    // The loop above ends both at the end of the file and on a read error. Only bad() tells them
    // apart, since reaching the end sets the fail state as well.
    if (in.bad()) {
        bpgm_post(bpgm_msg_option_file_read_error(m_option_file.fullpath(), std::strerror(errno)));
        return false;
    }
    // Recorded only after a complete read, so after a failure the next call for this path tries
    // the file again instead of accepting a partial list.
    m_option_file_lines_of = m_option_file.fullpath();
    return true;
}

// ---- The -w dialogue ---------------------------------------------------------

namespace {

// The dialogue's console: questions to standard output, answers from
// standard input as whitespace-separated words. End of input quits.
class DIALOGUE {
public:
    // Keeps a reference to the caller's vector, which must outlive the dialogue.
    explicit DIALOGUE(std::vector<std::string>& lines) : m_lines(lines) {}

    static void say(const char* text) { std::fputs(text, stdout); }

    bool word(std::string& out)
    {
        // The prompts end without a newline and would otherwise stay in the buffer of standard
        // output while the program waits for the answer.
        std::fflush(stdout);
        return static_cast<bool>(std::cin >> out);
    }

    // A yes/no question: false when the user quits (or the input ends).
    bool yes_no(const char* question, const char* prompt, const char* on_line, const char* off_line, bool* answer)
    {
        // Repeats the question until the answer is y, n or q in either case. Exactly one line is
        // added for y or n and none for a wrong answer or a quit, so callers can chain questions
        // and stop at the first false.
        for (;;) {
            say(question);
            say(prompt);
            std::string w;
            if (!word(w)) return false;
            if (w == "y" || w == "Y" || w == "n" || w == "N") {
                const bool yes = w == "y" || w == "Y";
                m_lines.push_back(yes ? on_line : off_line);
                if (answer) *answer = yes;
                return true;
            }
            if (w == "q" || w == "Q") return false;
            std::printf("Invalid selection %s\n\n", w.c_str());
        }
    }

    // Asks for the code that JTAG_USERCODE carries and adds one line for it. All eight digits are
    // wanted: "1234" is refused as too short and must be typed as 00001234. The letters q and t
    // are not hexadecimal digits, so they cannot be mistaken for a code.
    bool user_code()
    {
        for (;;) {
            say("\nPlease enter JTAG usecode (default 0xFFFFFFFF):\n");
            say("Please type q to quit\n");
            say("Please type t for default or enter 32 bits HEX value: 0x");
            std::string w;
            if (!word(w)) return false;
            if (w == "q" || w == "Q") return false;
            if (w == "t" || w == "T") {
                m_lines.push_back("JTAG_USERCODE=FFFFFFFF");
                return true;
            }
            // Mended: only hexadecimal digits are taken, so the line written
            // is one the reader accepts as the value typed.
            const bool hex_digits = !w.empty() && w.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
            if (hex_digits && w.size() == 8) {
                m_lines.push_back("JTAG_USERCODE=" + w);
                return true;
            }
            if (hex_digits)
                say("Invalid JTAG ID value. Please enter 32 bit value\n");
            else
                std::printf("Invalid JTAG ID value %s\n\n", w.c_str());
        }
    }

    // Reads a number; false at the end of input. A word that is not a
    // number reads as -1 (an invalid selection).
    bool number(double& out)
    {
        std::string w;
        if (!word(w)) return false;
        char* end = nullptr;
        out = std::strtod(w.c_str(), &end);
        // The whole word must be a number: "2x" leaves the x unread and gives -1, as "abc" does.
        // No question accepts -1, so the callers' own range checks turn it into an invalid
        // selection.
        if (end == w.c_str() || *end != '\0') out = -1;
        return true;
    }

    // The answers so far, one KEYWORD=VALUE text each without a line end, in the order in which
    // the questions were answered.
    std::vector<std::string>& m_lines;
};

// The four internal clock frequencies in MHz, and the 18 clock divisors.
constexpr int k_internal_mhz[] = {10, 33, 50, 66};

bool valid_divisor(double d)
{
    // Both fractions are exact in binary, so comparing with == is reliable. Whole numbers from 1
    // to 16 pass the second test; 3.5 fails it because floor gives 3.
    if (d == 1.5 || d == 2.5) return true;
    return d >= 1.0 && d <= 16.0 && d == std::floor(d);
}

// Asks the clock source and frequency, the divisor and then the ON/OFF options. False means the
// user quit or the input ended, and the caller then writes no file.
bool family69_questions(DIALOGUE& d)
{
    const char* const yn = "Press [y]yes or [n]no, [q]quit:";
    for (;;) {
        DIALOGUE::say("\nPlease enter the clock source:\n");
        DIALOGUE::say("1. Internal    2. External 0. Quit\n");
        DIALOGUE::say("\nPlease enter the selection number:");
        double source = 0;
        if (!d.number(source)) return false;
        if (source == 0) return false;
        if (source == 1) {
            d.m_lines.push_back("CLOCK_SOURCE=INTERNAL");
            DIALOGUE::say("\nValid clock frequency values (MHz): 10, 33, 50, 66");
            DIALOGUE::say("\nPlease enter the value:");
            double mhz = 0;
            if (!d.number(mhz)) return false;
            bool ok = false;
            for (int v : k_internal_mhz) ok = ok || mhz == v;
            if (ok) {
                // The value equals one of the listed whole numbers, so the cast loses nothing: 33
                // becomes "CLOCK_FREQUENCY=33MHz".
                d.m_lines.push_back("CLOCK_FREQUENCY=" + std::to_string(static_cast<int>(mhz)) + "MHz");
                break;
            }
            std::printf("Invalid selection %g\n\n", mhz);
        } else if (source == 2) {
            d.m_lines.push_back("CLOCK_SOURCE=EXTERNAL");
            DIALOGUE::say("\nPlease enter the clock frequency:\n");
            DIALOGUE::say("valid values: 1Hz to 133MHz");
            DIALOGUE::say("\nPlease enter the value with units:");
            std::string w;
            if (!d.word(w)) return false;
            // Stored as typed, without a check against the range shown. The answer is a single
            // word, so the unit has to follow the number without a blank, as in "50MHz".
            d.m_lines.push_back("CLOCK_FREQUENCY=" + w);
            break;
        } else {
            std::printf("Invalid selection %g\n\n", source);
        }
    }
    for (;;) {
        DIALOGUE::say("\nPlease enter the clock divisor:\n");
        DIALOGUE::say("valid values: 1 to 16, 1.5, and 2.5");
        DIALOGUE::say("\nPlease enter the value:");
        double divisor = 0;
        if (!d.number(divisor)) return false;
        if (valid_divisor(divisor)) {
            char text[32];
            // One decimal is enough for each permitted divisor: 1.5 is written as 1.5 and 16 as
            // 16.0. The longest text has 18 characters and fits the buffer.
            std::snprintf(text, sizeof text, "CLOCK_DIVISOR=%.1f", divisor);
            d.m_lines.push_back(text);
            break;
        }
        std::printf("Invalid selection %g\n\n", divisor);
    }
    bool yes = false;
    if (!d.yes_no("\nEnable Compression:\n", "Press [y]yes, [n]no, [q]quit:", "COMPRESSION=ON", "COMPRESSION=OFF",
                  nullptr))
        return false;
    if (!d.yes_no("\nEnable Auto Usercode:\n", yn, "AUTO_USERCODE=ON", "AUTO_USERCODE=OFF", &yes)) return false;
    // With the automatic usercode on, the checksum serves as the usercode, so the code is asked
    // for only after a "no".
    if (!yes && !d.user_code()) return false;
    if (!d.yes_no("\nDisable Internal pullups:\n", yn, "DISABLE_PULLUPS=ON", "DISABLE_PULLUPS=OFF", nullptr))
        return false;
    return d.yes_no("\nMemory Map File:\n", yn, "MEMORY_MAP_FILE=ON", "MEMORY_MAP_FILE=OFF", nullptr);
}

// Picks the questions by family number; the chains stop at the first one that is quit. A family
// without a case returns false just as a quit does, so a family added to the list in
// write_option_file needs a case here too.
bool family_questions(DIALOGUE& d, DEV_FAMILY_ENUM family)
{
    const char* const yn = "Press [y]yes or [n]no, [q]quit:";
    switch (static_cast<int>(family)) {
        case 10:
            return d.yes_no("\nEnable Compression:\n", "Press [y]yes, [n]no, [q]quit:", "BITSTREAM_COMPRESSION=ON",
                            "BITSTREAM_COMPRESSION=OFF", nullptr) &&
                   d.yes_no("\nCreate data config RPD:\n", "Press [y]yes, [n]no, [q]quit:", "AUTO_CREATE_RPD=ON",
                            "AUTO_CREATE_RPD=OFF", nullptr);
        case 25:
            return d.yes_no("\nUse low voltage:\n", "Press [y]yes or [n]no:, [q]quit", "USE_LOW_VOLTAGE=ON",
                            "USE_LOW_VOLTAGE=OFF", nullptr);
        case 26: {
            bool yes = false;
            if (!d.yes_no("\nDisable Internal pullups:\n", yn, "DISABLE_PULLUPS=ON", "DISABLE_PULLUPS=OFF", nullptr))
                return false;
            if (!d.yes_no("\nEnable Auto Usercode:\n", yn, "AUTO_USERCODE=ON", "AUTO_USERCODE=OFF", &yes)) return false;
            if (!yes && !d.user_code()) return false;
            return d.yes_no("\nAuto Increment JTAG usercode:\n", yn, "AUTO_INC_JTAG_USERCODE=ON",
                            "AUTO_INC_JTAG_USERCODE=OFF", nullptr);
        }
        case 69:
            return family69_questions(d);
        default:
            return false;
    }
}

}  // namespace

// Lists the devices, asks for one, runs the questions of its family and writes the collected lines
// to the output file. The lines stay in memory until the last question is answered, so quitting
// halfway leaves an existing file as it was.
bool BCPG_FRAMEWORK::write_option_file()
{
    std::vector<const DIZ_IVOICE*> devices;
    for (const DIZ_IVOICE* device : DIZ_IVOICE_INDEX::get_device_list()) {
        // Hidden devices are left out before numbering, so the numbers shown run on without gaps
        // and match positions in the devices vector.
        if (device == nullptr || device->get_is_hidden()) continue;
        const int family = static_cast<int>(device->get_family_type());
        if (family > static_cast<int>(DEV_FAMILY_GENERIC))
            MSG_INTERNAL_ERROR::report("family_type <= DEV_FAMILY_GENERIC", BPGM_MODULE, BCPG_SOURCE, __LINE__);
        if (family == static_cast<int>(DEV_FAMILY_ASC)) {
            if (DIZ_IVOICE_INDEX::enable_asc_device(device, true, true)) devices.push_back(device);
        } else if (family == 25 || family == 26 || family == 69) {
            devices.push_back(device);
        }
    }
    std::printf("Please select the Configuration Device:\n");
    for (size_t i = 0; i < devices.size(); ++i) {
        std::printf("%2d %-25s", static_cast<int>(i + 1), devices[i]->get_name().c_str());
        // Two devices go on each row; the second condition ends the last row when the number of
        // devices is odd.
        if (i % 2 == 1 || i + 1 == devices.size()) std::printf("\n");
    }
    std::printf("\n\nPlease enter the selection number:");
    std::vector<std::string> lines;
    DIALOGUE dialogue(lines);
    // Mended: every way the dialogue ends without a file is said (it ended
    // with exit code 1 and no message).
    const auto refuse = [&](const std::string& why) {
        // Posts the reason and returns false, so an exit can be written as a single return
        // statement.
        bpgm_post(bpgm_msg_generic_error(m_output_file.fullpath(), why + "; no file was written"));
        return false;
    };
    const auto ended = [&]() {
        return refuse(std::cin.eof() || std::cin.fail() ? "the standard input ended before every question was answered"
                                                        : "the questions were quit");
    };
    double selection = 0;
    if (!dialogue.number(selection)) return ended();
    // Without the floor test 2.5 would be cut to 2 and pick a device nobody asked for. It also
    // refuses "nan", which strtod accepts and which passes both range comparisons. An empty list
    // refuses any number, as nothing lies between 1 and 0.
    if (selection < 1 || selection > static_cast<double>(devices.size()) || selection != std::floor(selection)) {
        std::printf("Invalid selection: %g\n\n", selection);
        char text[96];
        std::snprintf(text, sizeof text, "selection %g is not one of the %zu listed devices", selection,
                      devices.size());
        return refuse(text);
    }
    // The numbers shown start at 1 and the vector at 0, so answer 2 takes devices[1].
    const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device(devices[static_cast<size_t>(selection) - 1]->get_name());
    if (device == nullptr) return refuse("the selected device is not in the device list");
    if (!family_questions(dialogue, device->get_family_type())) return ended();

    // Written to a temporary file and renamed into place.
    const std::string target = m_output_file.fullpath();
    std::string text;
    // Each answer gets its own line end, which is the form read_option_file splits on when the
    // file is later given as the option file.
    for (const std::string& line : lines) text += line + "\n";
    std::string error;
    if (!fio_write_whole_file(target, text.data(), text.size(), &error)) {
        std::printf("failed to create: %s\n", target.c_str());
        // Mended: the message named the file without the system's reason.
        bpgm_post(bpgm_msg_file_write_failure(error));
        return false;
    }
    return true;
}
