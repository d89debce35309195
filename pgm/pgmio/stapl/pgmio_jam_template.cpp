// STAPL templates: the control-line language (#IF, #ELSE, #ENDIF, #ERROR,
// #GENERATE), the template's location and the CRC statement that ends the
// file.
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <istream>
#include <ostream>
#include <sstream>
#include <vector>

#include "core_fileio.h"
#include "core_general.h"
#include "core_settings.h"
#include "core_templates.h"
#include "pgm_jam_crc_streambuf.h"
#include "pgmio_jam_export.h"
#include "pgmio_jtag_uni_engine.h"
#include "pgmio_msg.h"
#include "pgmio_support.h"

namespace {

// Turns a STAPL template into an output file or an in-memory string. jam2_create_file opens the
// template, puts a CRC-collecting stream buffer in front of the destination and lets jam2_filter
// copy text lines while control lines steer it. A stack of open #IF blocks decides which lines
// count. jam2_process_if evaluates conditions from the flag word, settings and the optional
// engine, and jam2_process_generate passes section names to the generators that write their data.
// m_checksum must be set before filtering, and the engine must be set up on the same stream before
// its sections are requested.
const char* const SOURCE_JAM_TEMPLATE = "pgm/pgmio/pgmio_jam";

// Enhanced serial flash loader (numbered user setting).
constexpr int USER_SETTING_ENHANCED_SFL = 79;

// Pairs a template word with a flag bit. One table of these serves the #IF conditions, the other
// maps #GENERATE sections to their class.
struct IF_WORD {
    const char* word;
    std::uint32_t flag;
};

// The #IF words that test one template flag alone.
constexpr IF_WORD FLAG_WORDS[] = {
    {"TEV7000", JAM_FLAG_TEV7000},
    {"TEV9000", JAM_FLAG_TEV9000},
    {"TEV7000AE", JAM_FLAG_TEV7000AE},
    {"KRD", JAM_FLAG_KRD},
    {"KRON", JAM_FLAG_KRON},
    {"KRW", JAM_FLAG_KRW},
    {"TEVII", JAM_FLAG_TEVII},
    {"SFL", JAM_FLAG_SFL},
    {"EKP", JAM_FLAG_EKP},
    {"PFL", JAM_FLAG_PFL},
    {"EKC", JAM_FLAG_EKC},
    {"EFP", JAM_FLAG_EFP},
    {"EKS", JAM_FLAG_EKS},
    {"EKG", JAM_FLAG_EKG},
    {"KELDRAVONN_EKP", JAM_FLAG_KELDRAVONN_EKP},
    {"UNI_ENGINE", JAM_FLAG_UNI_ENGINE},
};

struct ACTION_WORD {
    const char* word;
    std::uint32_t mask;
};

// The masks are separate bits handed to the engine's is_action_mask_set, so each word asks about
// one action. Without an engine these conditions are false rather than an error.
constexpr ACTION_WORD ACTION_WORDS[] = {
    {"UNI_ENGINE_ACT_CONFIGURE", 1}, {"UNI_ENGINE_ACT_PROGRAM", 2},     {"UNI_ENGINE_ACT_ERASE", 4},
    {"UNI_ENGINE_ACT_VERIFY", 8},    {"UNI_ENGINE_ACT_BLANKCHECK", 16},
};

// The section generators that belong to the device-class generators and
// the template flag of their class.
constexpr IF_WORD CLASS_SECTIONS[] = {
    {"TEV7000", JAM_FLAG_TEV7000},
    {"TEV9000", JAM_FLAG_TEV9000},
    {"TEV7000AE", JAM_FLAG_TEV7000AE},
    {"KRD", JAM_FLAG_KRD},
    {"KRW", JAM_FLAG_KRW},
    {"TEVII", JAM_FLAG_TEVII},
    {"KELDRAVONN", JAM_FLAG_KELDRAVONN},
    {"KELDRAVONN_EKP", JAM_FLAG_KELDRAVONN_EKP},
    {"KELDRAVONN_SPEED_MODE", JAM_FLAG_KELDRAVONN},
    {"KRON", JAM_FLAG_KRON},
    {"SFL", JAM_FLAG_SFL},
    {"EKG", JAM_FLAG_EKG},
    {"PFL", JAM_FLAG_PFL},
};

// The cast matters because std::isalnum is undefined for negative values and plain char may be
// signed. An underscore does not count here; that is harmless to names such as SFL_ENHANCED
// because the test only trims characters off the end of a word.
bool is_word_char(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0;
}

// Stricter than is_word_char: leading digits are skipped like blanks, so a condition word starts
// at its first letter.
bool is_letter(char c)
{
    return std::isalpha(static_cast<unsigned char>(c)) != 0;
}

}  // namespace

// Looks for the folder in a fixed order: the environment variable, the configuration setting, then
// a place derived from the library's own location. It does not promise that the file exists;
// jam2_create_file reports a failed open with the path returned here.
std::string PGMIO_JAM::get_template_path(const std::string& name)
{
    std::string folder;
    // A variable that is set but empty counts as unset and falls through to the setting.
    if (const char* env = std::getenv("PGMIO_JAM_TEMPLATE_DIR"); env != nullptr && *env != '\0')
        folder = env;
    else
        folder = cfg_get_value("pgmio_jam_template_dir");
    FIO_PATH path;
    if (!folder.empty()) {
        // The slash is added only when missing, so "/opt/t" and "/opt/t/" lead to the same
        // template.
        if (folder.back() != '/') folder += '/';
        path = FIO_PATH(folder + name);
    } else {
        // Beside the library in the build tree; an installed library finds
        // them in <prefix>/share/brenmor/stapl.
        const std::string library = gen_get_module_path(reinterpret_cast<const void*>(&pgmio_jam_compress));
        const std::string installed = library + "../share/brenmor/stapl/";
        // With an error_code the filesystem probes return false on failure instead of throwing, so
        // an unreadable folder just counts as absent.
        std::error_code ec;
        // A template beside the library wins. The installed folder is used only when that file is
        // absent and the folder exists; otherwise the library folder remains the answer.
        const bool beside = std::filesystem::is_regular_file(library + name + ".jam", ec);
        path = FIO_PATH((beside || !std::filesystem::is_directory(installed, ec) ? library : installed) + name);
    }
    path.extension("jam");
    return path.fullpath();
}

// The prefix starts the comment lines of the target format; #GENERATE LEGAL passes an apostrophe,
// which opens a comment in STAPL.
void PGMIO_JAM::write_legal_msg(std::ostream& out, const std::string& prefix)
{
    if (cfg_is_on("pgmio_regtest")) return;
    out << gen_get_legal_text(prefix);
}

// With text given, the result goes to that string and no output file is opened; the string is
// assigned only on success. With text null, the result goes to the file named by m_name. The
// engine may be null, in which case its setup is skipped.
bool PGMIO_JAM::jam2_create_file(std::uint32_t flags, PGMIO_JTAG_UNI_ENGINE* engine, std::string* text)
{
    const std::string template_path = get_template_path(cfg_is_on("pgmio_gen_ic_comp_jam_file") ? "jam2_ic" : "jam2");
    std::ifstream in(template_path);
    if (!in.is_open()) {
        pgmio_post(pgmio_msg_file_io_error(template_path));
        return false;
    }
    // Has to precede the fill, because the template's CHECKSUM condition reads this member.
    m_checksum = cfg_is_on("jam_read_checksum");

    // The filled template, then the CRC statement over it; written: every
    // write went through.
    bool written = true;
    // Reports two outcomes separately: the return value says whether setup and filtering
    // succeeded, while "written" records stream errors. The callers below can therefore post a
    // write error only when the content itself was produced.
    auto fill = [&](std::ostream& file) {
        PGM_JAM_CRC_OUT_STREAMBUF crc(file.rdbuf());
        std::ostream out(&crc);
        // A failed engine setup fails the run (the template would lack the
        // engine's procedures).
        if (engine != nullptr && !engine->jam2_setup(out, m_conversion_mode, m_compress)) return false;
        const bool ok = jam2_filter(flags, engine, in, out);
        // Pushes out pending text before the CRC is read, so the value covers the whole filled
        // template.
        out.flush();
        if (ok) {
            char statement[16];
            // The XOR inverts the low 16 bits: a CRC of 0x1234 is written as "CRC EDCB;". The
            // statement goes to the file directly and not through the CRC buffer, so it is not
            // part of its own checksum.
            std::snprintf(statement, sizeof statement, "CRC %04X;\n", unsigned(crc.get_crc() ^ 0xFFFFu));
            file << statement;
        }
        // Both streams are checked because the template text went through "out" and the CRC
        // statement went straight to "file".
        written = out.good() && file.good();
        return ok;
    };
    if (text != nullptr) {
        std::ostringstream memory;
        if (!fill(memory)) return false;
        if (!written) {
            pgmio_post(pgmio_msg_not_enough_memory_for_data());
            return false;
        }
        *text = std::move(memory).str();
        return true;
    }

    // The output appears under its name only when complete: the stream
    // writes a file beside it and renames it on a successful close.
    BTL_ZOFSTREAM file;
    const std::string target = FIO_PATH(m_name).fullpath();
    // Mended: a file carrying an encryption key or an AES root-key
    // certificate was readable by every user; it is owner-only.
    const bool secret = engine != nullptr && engine->carries_secret_key();
    if (!file.open(m_name, BTL_IOS_OUT | (secret ? BTL_IOS_OWNER_ONLY : 0))) {
        pgmio_post(pgmio_msg_file_io_error(fio_output_error_text(target, file.error())));
        return false;
    }
    // Whatever way the fill ends without success, nothing reaches the
    // output name.
    struct DISCARD_UNLESS_DONE {
        // Holds a reference to the stream, which must outlive the guard; the declaration order in
        // the function ensures that.
        BTL_ZOFSTREAM& stream;
        bool done = false;
        // Runs on each return after the open, and also when an exception unwinds, so new early
        // exits need no cleanup of their own.
        ~DISCARD_UNLESS_DONE()
        {
            if (!done) stream.discard();
        }
    } guard{file};
    bool ok = fill(file);
    // A write or close error (a full disk) fails the run instead of leaving a
    // cut file that looks complete.
    if (ok && !written) {
        // The stream's error is read here, before the guard discards the file on return.
        pgmio_post(pgmio_msg_file_io_error(fio_output_error_text(target, file.error())));
        ok = false;
    }
    if (!ok) return false;
    // Set before close(), so from here the guard does nothing and the result of close() alone
    // decides success.
    guard.done = true;
    if (!file.close()) {
        pgmio_post(pgmio_msg_file_io_error(fio_output_error_text(target, file.error())));
        return false;
    }
    return true;
}

// Classifies by the text before the first blank, so a control word must start in the first column.
// An indented "#IF" yields an empty word and passes as plain text. A word that starts with '#' but
// matches none of the names is an internal error, even inside an inactive block.
bool PGMIO_JAM::jam2_get_statement_type(std::string line, SVF_JAM2_STATEMENT_TYPE* type) const
{
    // Only a line of length zero is empty; one made of blanks is text and is copied.
    if (line.empty()) {
        *type = SVF_JAM2_EMPTY;
        return true;
    }
    const std::string word = line.substr(0, line.find(' '));
    if (word == "#GENERATE")
        *type = SVF_JAM2_GENERATE;
    else if (word == "#IF")
        *type = SVF_JAM2_IF;
    else if (word == "#ELSE")
        *type = SVF_JAM2_ELSE;
    else if (word == "#ENDIF")
        *type = SVF_JAM2_ENDIF;
    else if (word == "#ERROR")
        *type = SVF_JAM2_ERROR;
    else if (word[0] == '#')
        pgmio_internal_error("unrecognized control statement", SOURCE_JAM_TEMPLATE, __LINE__);
    else
        *type = SVF_JAM2_TEXT;
    return true;
}

// Reads the template once from top to bottom. False comes only from a failed generator; structural
// mistakes such as an unmatched #ELSE or #ENDIF are raised as internal errors.
bool PGMIO_JAM::jam2_filter(std::uint32_t flags, PGMIO_JTAG_UNI_ENGINE* engine, std::istream& in, std::ostream& out)
{
    // One entry per open #IF: whether its text is active.
    std::vector<bool> blocks;
    // Looking at the innermost entry is enough, because a block opened inside an inactive one is
    // pushed as false and its #ELSE leaves it false.
    auto active = [&blocks] { return blocks.empty() || blocks.back(); };
    // Lines of any length are read whole (a long line never ends the
    // template early).
    std::string line;
    while (std::getline(in, line)) {
        // Lets templates with CR LF line ends match the control words, and gives LF-only output.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        SVF_JAM2_STATEMENT_TYPE type = SVF_JAM2_TEXT;
        jam2_get_statement_type(line, &type);
        switch (type) {
            case SVF_JAM2_TEXT:
                if (active()) out << line << '\n';
                break;
            // Empty template lines are dropped, even in active blocks.
            case SVF_JAM2_EMPTY:
                break;
            case SVF_JAM2_GENERATE:
                if (active() && !jam2_process_generate(line, flags, engine, out)) return false;
                break;
            case SVF_JAM2_IF: {
                bool value = false;
                // Conditions in inactive text are not evaluated, so an unknown word there raises
                // no error.
                if (active()) jam2_process_if(line, flags, engine, &value);
                // Pushed even in inactive text, so that the matching #ENDIF closes this block and
                // not an outer one.
                blocks.push_back(value);
                break;
            }
            case SVF_JAM2_ELSE:
                if (blocks.empty())
                    pgmio_internal_error("ELSE statement encountered without IF statement", SOURCE_JAM_TEMPLATE,
                                         __LINE__);
                // Flips only if the enclosing block is active. With the outer #IF false, flipping
                // the inner false entry would switch on text that must stay out.
                if (blocks.size() == 1 || blocks[blocks.size() - 2]) blocks.back() = !blocks.back();
                break;
            case SVF_JAM2_ENDIF:
                if (blocks.empty())
                    pgmio_internal_error("ENDIF statement encountered without IF statement", SOURCE_JAM_TEMPLATE,
                                         __LINE__);
                blocks.pop_back();
                break;
            case SVF_JAM2_ERROR:
                // "#ERROR" is six characters long, and whatever follows them, including the blank,
                // becomes the message.
                if (active())
                    pgmio_internal_error(line.size() > 6 ? line.substr(6) : std::string(), SOURCE_JAM_TEMPLATE,
                                         __LINE__);
                break;
        }
    }
    if (!blocks.empty())
        pgmio_internal_error("unterminated block (IF statement without ENDIF)", SOURCE_JAM_TEMPLATE, __LINE__);
    return true;
}

// A condition is one word or several joined by '|', and it holds when at least one of them does.
// There is no other operator.
bool PGMIO_JAM::jam2_process_if(std::string line, std::uint32_t flags, PGMIO_JTAG_UNI_ENGINE* engine,
                                bool* result) const
{
    // Without a blank the text stays empty and ends in the "condition not specified" error.
    const std::size_t blank = line.find(' ');
    std::string text = blank == std::string::npos ? std::string() : line.substr(blank);
    std::size_t first = 0;
    while (first < text.size() && !is_letter(text[first])) ++first;
    text.erase(0, first);
    if (text.empty()) pgmio_internal_error("condition not specified for IF statement", SOURCE_JAM_TEMPLATE, __LINE__);

    auto evaluate = [&](const std::string& word) -> bool {
        for (const IF_WORD& w : FLAG_WORDS)
            if (word == w.word) return (flags & w.flag) != 0;
        if (word == "SFL_ENHANCED") return (flags & JAM_FLAG_SFL) != 0 && cfg_user_ini_is_on(USER_SETTING_ENHANCED_SFL);
        // This word and the next share one flag, and m_speed_mode splits them: when the flag is
        // set exactly one of the two is true, otherwise neither.
        if (word == "KELDRAVONN") return (flags & JAM_FLAG_KELDRAVONN) != 0 && !m_speed_mode;
        if (word == "KELDRAVONN_SPEED_MODE") return (flags & JAM_FLAG_KELDRAVONN) != 0 && m_speed_mode;
        if (word == "CHECKSUM") return m_checksum;
        if (word == "CHIPTEST") return cfg_is_on("pgmio_chiptest");
        for (const ACTION_WORD& w : ACTION_WORDS)
            if (word == w.word) return engine != nullptr && engine->is_action_mask_set(w.mask);
        pgmio_internal_error("invalid condition for IF statement", SOURCE_JAM_TEMPLATE, __LINE__);
    };

    bool value = false;
    // For "KRD | SFL" the first pass finds the bar at 4, trims "KRD " to "KRD" and evaluates it.
    // The text is then cut to " SFL", and the second pass finds no bar, evaluates "SFL" and ends.
    for (;;) {
        const std::size_t bar = text.find('|');
        std::string word = text.substr(0, bar);
        std::size_t start = 0;
        while (start < word.size() && !is_letter(word[start])) ++start;
        std::size_t end = word.size();
        while (end > start && !is_word_char(word[end - 1])) --end;
        // An empty operand, as after a trailing bar, is an error and not a false condition.
        if (start >= end)
            pgmio_internal_error(bar == std::string::npos ? "last_valid_char > -1" : "first_valid_char > -1",
                                 SOURCE_JAM_TEMPLATE, __LINE__);
        // evaluate stands first so that it runs even when the value is already true; the other way
        // round, short-circuiting would let a misspelled later word go unnoticed.
        value = evaluate(word.substr(start, end - start)) || value;
        if (bar == std::string::npos) break;
        text.erase(0, bar);
        // Skips a run of bars, so "A||B" means the same as "A|B".
        const std::size_t next = text.find_first_not_of('|');
        text.erase(0, next == std::string::npos ? text.size() : next);
    }
    *result = value;
    return true;
}

// Posts the "no support" message and returns false, so callers can return its result directly. The
// message names the device recorded for the section's class, or the section itself when none is
// recorded.
bool PGMIO_JAM::refuse_generate(const std::string& type) const
{
    std::uint32_t flag = 0;
    for (const IF_WORD& w : CLASS_SECTIONS)
        if (type == w.word) flag = w.flag;
    // Engine sections are matched by prefix because they are not in the class table.
    if (type.rfind("UNI_ENGINE", 0) == 0) flag = JAM_FLAG_UNI_ENGINE;
    const auto device = m_class_devices.find(flag);
    pgmio_post(pgmio_msg_device_has_no_jamsvf_support(device != m_class_devices.end() ? device->second : type));
    return false;
}

// Tries the handlers in order, and the first that knows the section decides the result. A known
// section without a generator is refused with a user message, while an unknown name is an internal
// error.
bool PGMIO_JAM::jam2_process_generate(std::string line, std::uint32_t flags, PGMIO_JTAG_UNI_ENGINE* engine,
                                      std::ostream& out)
{
    // Takes the last word of the line, so extra blanks before the section name do no harm.
    const std::size_t blank = line.rfind(' ');
    const std::string type = blank == std::string::npos ? line : line.substr(blank + 1);
    if (type == "LEGAL") {
        write_legal_msg(out, "'");
        return true;
    }
    if (type == "NOTES") {
        jam2_generate_notes(flags, out);
        return true;
    }
    if (type == "GLOBAL") return jam2_generate_global_data(out);
    if (type == "TEMP") return jam2_generate_temp_data(out);
    // An empty optional means the section is not this handler's and the next one is asked; a
    // contained value is the final result, including false.
    if (const std::optional<bool> done = jam2_generate_loader_section(type, out)) return *done;
    if (const std::optional<bool> done = jam2_generate_key_section(type, out)) return *done;
    if (const std::optional<bool> done = jam2_generate_family_section(type, out)) return *done;
    if (type == "TEV7000") return jam2_generate_tx7_data(out);
    if (type == "TEV7000AE") return jam2_generate_tx7ae_data(out);
    // Must follow the handlers above: a class section is refused only when none of them took it.
    for (const IF_WORD& w : CLASS_SECTIONS)
        if (type == w.word) return refuse_generate(type);
    if (type.rfind("UNI_ENGINE", 0) == 0 && engine != nullptr) {
        if (type == "UNI_ENGINE_ACT") return engine->jam2_gen_act();
        if (type == "UNI_ENGINE_TEMP_DATA") return engine->jam2_gen_temp_data();
        if (type == "UNI_ENGINE_PROC_LIST") return engine->jam2_gen_proc_list();
        if (type == "UNI_ENGINE_PROC_MAIN_SRAM") return engine->jam2_gen_proc_main(PGMALGO_ENGINE_TYPE(0));
        if (type == "UNI_ENGINE_PROC_MAIN_QSPI") return engine->jam2_gen_proc_main(PGMALGO_ENGINE_TYPE(2));
        if (type == "UNI_ENGINE_PROC_MAIN_SDMMC") return engine->jam2_gen_proc_main(PGMALGO_ENGINE_TYPE(13));
        if (type == "UNI_ENGINE_PROC_MAIN_FUSE") {
            bool ok = true;
            for (int t : {6, 4, 8, 10, 7, 5, 9, 14}) ok = engine->jam2_gen_proc_main(PGMALGO_ENGINE_TYPE(t));
            return ok;
        }
        if (type == "UNI_ENGINE_PROC_SUB") return engine->jam2_gen_proc_sub();
        if (type == "UNI_ENGINE_DEV_DATA") {
            const bool ok = engine->jam2_gen_dev_data();
            // Without the loader section the engine's quad-SPI flash needs the
            // serial-flash database here.
            if (!(flags & 0x80u) && engine->is_gen_mask_set(1)) {
                // generate_sfl_flash_database takes no stream argument, so m_out is pointed at the
                // current output first.
                m_out = &out;
                generate_sfl_flash_database();
            }
            return ok;
        }
    }
    // Matters when there is no engine: with one, each of these names has already returned above.
    // It keeps a valid section from being reported as an unrecognized type.
    static const char* const ENGINE_TYPES[] = {
        "UNI_ENGINE_ACT",
        "UNI_ENGINE_DEV_DATA",
        "UNI_ENGINE_TEMP_DATA",
        "UNI_ENGINE_PROC_LIST",
        "UNI_ENGINE_PROC_MAIN_SRAM",
        "UNI_ENGINE_PROC_MAIN_QSPI",
        "UNI_ENGINE_PROC_MAIN_SDMMC",
        "UNI_ENGINE_PROC_MAIN_FUSE",
        "UNI_ENGINE_PROC_SUB",
    };
    for (const char* engine_type : ENGINE_TYPES)
        if (type == engine_type) return refuse_generate(type);
    pgmio_internal_error("unrecognized type in GENERATE statement", SOURCE_JAM_TEMPLATE, __LINE__);
}
