// The SVF parse thread: lines, tokens, the syntax checkers and the record
// writers.
#include "pgmtq_svf_parsing.h"

#include <QSemaphore>

#include <algorithm>
#include <cstring>
#include <utility>

#include "core_general.h"
#include "core_messages.h"
#include "core_settings.h"
#include "pgmtq_msg.h"
#include "pgmtq_svf_buffer.h"
#include "pgmtq_svf_lines.h"
#include "pgmtq_types.h"
#include "prog_devices.h"

namespace {

// Turns an SVF file into the binary records that the execute thread takes from a shared buffer.
// parse() reads lines and handle_line() splits them into upper-case words, while data_line() takes
// the pure digit lines of a long field straight into it. handle_token() opens a statement at its
// keyword and feeds later words to that command's checker, a small state machine kept in members,
// so a statement may span lines. At the semicolon finish_command() writes the record: room_for()
// reserves it whole, and commit_bytes() counts bytes only after they are in the buffer. They are
// released in batches, so parsing and execution overlap.
constexpr const char SVF_PARSING_SOURCE[] = "pgm/pgmtq/pgmtq_svf_parsing";
// Field storage kept between statements; larger storage is freed after its record.
constexpr std::size_t PGMTQ_SVF_KEPT_FIELD_BYTES = 1u << 16;
// Committed bytes are handed to the execute thread in batches of this size
// (and before any wait for room and at the end of the parse).
constexpr std::uint32_t RELEASE_BATCH = 1u << 16;

// Ties a keyword to the first byte of its record. The scan codes have a zero low nibble, into
// which parse_data() ORs the flags of the fields given.
struct COMMAND_ENTRY {
    const char* keyword;
    std::uint8_t code;
};
// handle_token() uses the position in this table as the command number, so the order must match
// the PGMTQ_SVF_ command constants.
constexpr COMMAND_ENTRY k_commands[PGMTQ_SVF_MAX] = {
    {"RUNTEST", 0x10}, {"SIR", 0x20},       {"SDR", 0x30},    {"STATE", 0x40}, {"ENDIR", 0x50},
    {"ENDDR", 0x60},   {"FREQUENCY", 0x70}, {"HIR", 0x80},    {"HDR", 0x90},   {"TIR", 0xA0},
    {"TDR", 0xB0},     {"TRST", 0xC0},      {"PIOMAP", 0xD3}, {"PIO", 0xDA},
};

// Words with a meaning of their own in a statement. is_new_piomap_name() refuses them as names.
constexpr const char* k_words[] = {"HZ",  "TDI", "TDO",     "MASK",     "SMASK", "(",   ")", "IN",     "OUT",  "TCK",
                                   "SCK", "SEC", "MAXIMUM", "ENDSTATE", "ON",    "OFF", "Z", "ABSENT", "INOUT"};

// The position is the state's number, which is written into the records and indexes the execute
// thread's path table, so the order must not change.
constexpr const char* k_states[16] = {"RESET",   "IDLE",    "DRSELECT", "DRCAPTURE", "DRSHIFT",   "DREXIT1",
                                      "DRPAUSE", "DREXIT2", "DRUPDATE", "IRSELECT",  "IRCAPTURE", "IRSHIFT",
                                      "IREXIT1", "IRPAUSE", "IREXIT2",  "IRUPDATE"};

// These four are the states in which the TAP can rest between scans. RUNTEST, ENDIR and ENDDR
// accept no others, while STATE takes all sixteen.
bool is_stable_state(int s)
{
    return s == PGMTQ_TLR || s == PGMTQ_RTI || s == PGMTQ_PAUSE_DR || s == PGMTQ_PAUSE_IR;
}

// Leaves *state alone when the word is refused, so callers can try it as something else.
bool stable_state(const std::string& token, std::uint8_t* state)
{
    int s = 0;
    if (!PGMTQ_SVF_PARSING::find_tap_state(token, &s) || !is_stable_state(s)) return false;
    *state = std::uint8_t(s);
    return true;
}

// An unsigned decimal integer of 32 bits (QString::toUInt, base 10).
bool read_uint(const std::string& token, std::uint32_t* value)
{
    // Signs of failure are a word that is not a number and a value above 4294967295; *value is
    // then left as it was.
    bool ok = false;
    const uint v = QString::fromStdString(token).toUInt(&ok, 10);
    if (ok) *value = v;
    return ok;
}

// Hex digits' values (either case); every other byte has NOT_HEX set.
constexpr std::uint8_t NOT_HEX = 0x10;
// NOT_HEX lies above the four value bits. The entries of a whole run can therefore be ORed
// together, and one test of that bit tells whether any character was bad.
struct HEX_TABLE {
    std::uint8_t v[256];
    constexpr HEX_TABLE() : v()
    {
        // Everything starts as bad, then the digits and both cases of the letters overwrite their
        // entries.
        for (int i = 0; i < 256; ++i) v[i] = NOT_HEX;
        for (int i = 0; i < 10; ++i) v['0' + i] = std::uint8_t(i);
        for (int i = 0; i < 6; ++i) v['A' + i] = v['a' + i] = std::uint8_t(10 + i);
    }
};
constexpr HEX_TABLE k_hex;

// The line feed is absent because lines arrive without it.
bool blank_char(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

// The text without its leading and trailing blanks.
std::string_view trim_blanks(std::string_view text)
{
    // A text of blanks only ends with first equal to last and gives an empty view. The view points
    // into the caller's text and lives no longer than that.
    std::size_t first = 0, last = text.size();
    while (first < last && blank_char(text[first])) ++first;
    while (last > first && blank_char(text[last - 1])) --last;
    return text.substr(first, last - first);
}

// 9 bits take 2 bytes. The limit on scan lengths stays low enough that adding 7 does not wrap.
std::uint32_t field_bytes(std::uint32_t length)
{
    return (length + 7) / 8;
}

// Character classes of the tokenizer, looked up once per character: blanks,
// tabs, line ends and "/" separate words; "(", ")" and ";" are words of
// their own.
enum CHAR_CLASS : std::uint8_t { CHAR_WORD = 0, CHAR_SEPARATOR = 1, CHAR_SINGLE = 2, CHAR_CONTROL = 3 };

// Filled in order, later classes over earlier ones: tab, carriage return and the like are control
// codes first and become separators in the second step.
struct CHAR_TABLE {
    CHAR_CLASS c[256];
    constexpr CHAR_TABLE() : c()
    {
        for (int i = 0; i < 256; ++i) c[i] = i < 0x20 || i == 0x7F ? CHAR_CONTROL : CHAR_WORD;
        for (unsigned char s : {' ', '/', '\t', '\n', '\r', '\v', '\f'}) c[s] = CHAR_SEPARATOR;
        for (unsigned char s : {'(', ')', ';'}) c[s] = CHAR_SINGLE;
    }
};
constexpr CHAR_TABLE k_chars;

// True when the n bytes are text: no NUL or other control byte but white space.
bool is_text(const char* bytes, std::size_t n)
{
    // Bytes from 0x80 up count as word characters and pass. The cast keeps them from becoming
    // negative indexes.
    for (std::size_t i = 0; i < n; ++i)
        if (k_chars.c[static_cast<unsigned char>(bytes[i])] == CHAR_CONTROL) return false;
    return true;
}

// The next word of line from position at (which it advances); false at the end.
bool next_token(const std::string& line, std::size_t& at, std::string& token)
{
    // "SDR 8 TDI(FF);" gives SDR, 8, TDI, (, FF, ) and ; in turn. The line must have passed
    // is_text(): at a control byte this would return an empty word and not advance.
    const std::size_t n = line.size();
    while (at < n && k_chars.c[static_cast<unsigned char>(line[at])] == CHAR_SEPARATOR) ++at;
    if (at >= n) return false;
    const std::size_t first = at;
    if (k_chars.c[static_cast<unsigned char>(line[at])] == CHAR_SINGLE) {
        ++at;
    } else {
        while (at < n && k_chars.c[static_cast<unsigned char>(line[at])] == CHAR_WORD) ++at;
    }
    token.assign(line, first, at - first);
    return true;
}

}  // namespace

// The longest scan the parser accepts, worked out once from the device data on the first call and
// kept for the process.
std::uint32_t pgmtq_svf_max_scan_bits()
{
    static const std::uint32_t limit = [] {
        const unsigned long long largest = PGMDEV_DEV_INFO_MANAGER::largest_int_value("sram_config_bits");
        // Without a known size the limit is 268435456 bits.
        if (largest == 0) return std::uint32_t(1) << 28;
        // A quarter and 1048576 bits are added for headroom: a largest value of 80000000 allows
        // 101048576. The cap in the next line keeps length + 7 within 32 bits.
        const unsigned long long room = largest + largest / 4 + (1ull << 20);
        return std::uint32_t(std::min<unsigned long long>(room, 0xFFFFFFF0ull));
    }();
    return limit;
}

PGMTQ_SVF_PARSING::PGMTQ_SVF_PARSING(QObject* parent) : QThread(parent) {}

PGMTQ_SVF_PARSING::~PGMTQ_SVF_PARSING() = default;

// The record total is announced only after a complete parse. A stopped one emits neither the total
// nor the error, as in the execute thread.
void PGMTQ_SVF_PARSING::run()
{
    const bool ok = parse();
    if (m_stop.load()) return;
    if (ok)
        emit emit_set_total_command(m_total_command);
    else
        emit emit_parser_error();
}

void PGMTQ_SVF_PARSING::log(const QString& text, int type)
{
    emit emit_update_session_log(text, type);
}

// The format is not a printf string: "%d" is simply replaced by the number of the line being
// parsed.
void PGMTQ_SVF_PARSING::log_line(const char* format, int type)
{
    log(QString::fromLatin1(format).replace("%d", QString::number(m_line_number)), type);
}

// ---------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------

std::string PGMTQ_SVF_PARSING::strip_comment(std::string line)
{
    std::size_t at = line.find('!');
    if (at == std::string::npos) at = line.find('/');
    if (at != std::string::npos) line.resize(at);
    return line;
}

// Expects an upper-case word, as handle_line() makes them, and sets *index only on a match.
bool PGMTQ_SVF_PARSING::find_tap_state(const std::string& token, int* index)
{
    for (int i = 0; i < 16; ++i)
        if (token == k_states[i]) {
            *index = i;
            return true;
        }
    return false;
}

// Checks the form only and computes nothing. "10", ".5", "5." and "1E-3" pass, while a leading
// sign or a leading E is refused.
bool PGMTQ_SVF_PARSING::is_real_number(const std::string& token)
{
    if (token.empty() || token[0] == '+' || token[0] == '-' || token[0] == 'E') return false;
    bool point = false, exponent = false, sign = false, digit = false;
    for (std::size_t i = 0; i < token.size(); ++i) {
        const char c = token[i];
        if (c >= '0' && c <= '9') {
            digit = true;
        } else if (c == '.') {
            // The exponent has to be whole, so a point after the E is refused as well as a second
            // point.
            if (point || exponent) return false;
            point = true;
        } else if (c == 'E') {
            if (exponent) return false;
            exponent = true;
        } else if (c == '+' || c == '-') {
            // A sign is accepted only directly behind the E.
            if (sign || i == 0 || token[i - 1] != 'E') return false;
            sign = true;
        } else {
            return false;
        }
    }
    // A lone "." gets this far and fails for want of a digit.
    return digit;
}

// Works in integers, so no rounding error can creep in. "1.25E6" gives 1000000 from the integer
// part and 250000 from the fraction, 1250000 in all. What falls below one hertz is dropped:
// "1.2345E2" gives 123, and "2.7" without an exponent gives 2.
bool PGMTQ_SVF_PARSING::parse_frequency_value(const std::string& token, std::uint32_t* hz)
{
    // digits [ "." digits ] [ "E" [ "+" ] digits ]
    std::size_t i = 0;
    std::string integer, fraction, exponent;
    while (i < token.size() && token[i] >= '0' && token[i] <= '9') integer += token[i++];
    if (i < token.size() && token[i] == '.') {
        ++i;
        while (i < token.size() && token[i] >= '0' && token[i] <= '9') fraction += token[i++];
    }
    bool has_exponent = false;
    if (i < token.size() && token[i] == 'E') {
        has_exponent = true;
        ++i;
        if (i < token.size() && token[i] == '+') ++i;
        while (i < token.size() && token[i] >= '0' && token[i] <= '9') exponent += token[i++];
        // "1E" is refused here, although is_real_number() lets it pass.
        if (exponent.empty()) return false;
    }
    // Leading digits are required (".5E6" is refused, not read as 0).
    if (i != token.size() || integer.empty()) return false;
    // The value is tested against this after each digit and each power of ten, so it is refused as
    // soon as it leaves 32 bits.
    constexpr unsigned __int128 LIMIT = 0xFFFFFFFFu;
    unsigned __int128 value = 0;
    for (char c : integer) {
        value = value * 10 + unsigned(c - '0');
        if (value > LIMIT) return false;
    }
    // Leading zeros do not count towards the length of the exponent, so "E006" is 6. An exponent
    // of only zeros skips the scaling altogether.
    const std::size_t e_digits = exponent.find_first_not_of('0');
    if (has_exponent && e_digits != std::string::npos) {
        if (exponent.size() - e_digits > 2) return false;  // 10^100 and more
        // At most two significant digits are left at this point, so the conversion cannot go out
        // of range.
        const unsigned e = unsigned(std::stoul(exponent));
        for (unsigned k = 0; k < e; ++k) {
            value *= 10;
            if (value > LIMIT) return false;
        }
        while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
        if (fraction.empty()) fraction.push_back('0');  // not a literal assignment: GCC's false -Wrestrict
        const unsigned k = unsigned(fraction.size());
        unsigned __int128 f = 0;
        // With fewer fraction digits than the exponent asks for, the whole fraction is read and
        // padded with zeros: 25 with exponent 6 is multiplied by ten four times.
        if (k < e) {
            for (char c : fraction) f = f * 10 + unsigned(c - '0');
            for (unsigned n = 0; n < e - k && f != 0; ++n) {
                f *= 10;
                if (f > LIMIT) return false;
            }
        } else {
            // With enough digits, only the first e of them lie left of the shifted point. The
            // others are cut off.
            for (unsigned n = 0; n < e; ++n) {
                f = f * 10 + unsigned(fraction[n] - '0');
                if (f > LIMIT) return false;
            }
        }
        value += f;
        if (value > LIMIT) return false;
    }
    *hz = std::uint32_t(value);
    return true;
}

// For "ABC" and 12 bits the buffer holds AB C0. The odd count shifts it by a nibble to 0A BC, and
// the reversal gives BC 0A.
void PGMTQ_SVF_PARSING::hex_digits_to_bytes(PGMTQ_SVF_FIELD& digits, std::uint32_t digit_count, std::uint32_t length)
{
    // digits holds two digits a byte in the order read (the first one in the
    // high nibble): a big-endian number, with a zero nibble after it when
    // the count is odd. It becomes the field in place, least significant
    // byte first (the last digit is the low nibble of byte 0).
    const std::size_t packed = (std::size_t(digit_count) + 1) / 2;
    digits.resize(packed);
    if (digit_count % 2 != 0 && packed != 0) {
        // Runs from the back so that digits[i - 1] still has its old value when its low nibble is
        // fetched.
        for (std::size_t i = packed - 1; i > 0; --i) digits[i] = std::uint8_t((digits[i] >> 4) | (digits[i - 1] << 4));
        digits[0] = std::uint8_t(digits[0] >> 4);
    }
    std::reverse(digits.begin(), digits.end());
    // Supplies the leading zero digits that the file left out: "1" for 32 bits becomes 01 followed
    // by zero bytes. length / 8 + 1 is at least the number of bytes that encode_scan() copies.
    digits.resize(std::size_t(length) / 8 + 1, 0);
}

// Adds a run of digits to the open field; a field may arrive in many runs. checked means that the
// caller has already tested the characters, as data_line() does. On a refusal nothing has been
// stored.
bool PGMTQ_SVF_PARSING::append_hex_digits(const char* text, std::size_t n, std::uint32_t length, SCAN_SYNTAX& syntax,
                                          bool checked)
{
    const auto* in = reinterpret_cast<const unsigned char*>(text);
    if (!checked) {
        std::uint8_t bad = 0;
        for (std::size_t i = 0; i < n; ++i) bad |= k_hex.v[in[i]];
        if (bad & NOT_HEX) return false;
    }
    const std::int64_t total = std::int64_t(syntax.digits) + std::int64_t(n);
    // Allows at most one digit more than needed: both 8 and 10 bits accept up to 3 digits, and a
    // fourth is refused. The sums are 64 bits wide so that a long field cannot wrap them.
    if (4 * total - std::int64_t(length) > 4) return false;
    if (n == 0) return true;
    // The digits are kept as they come, two a byte, in storage reserved for
    // the field when its "(" was read (never moved, never zeroed): the field
    // costs what the file gives, not what its length declares.
    std::size_t i = 0;
    // An odd count so far means that the last byte has only its high nibble set. "ABC" followed by
    // "DE" first turns C0 into CD and then adds E0.
    if (syntax.digits % 2 != 0) m_hex_digits.back() |= k_hex.v[in[i++]];
    const std::size_t pairs = (n - i) / 2;
    const std::size_t at = m_hex_digits.size();
    m_hex_digits.resize(at + pairs + ((n - i) % 2));
    std::uint8_t* out = m_hex_digits.data() + at;
    for (std::size_t k = 0; k < pairs; ++k, i += 2) out[k] = std::uint8_t(k_hex.v[in[i]] << 4 | k_hex.v[in[i + 1]]);
    // The low nibble stays 0 for the next run to OR its first digit into, or for
    // hex_digits_to_bytes() to shift out.
    if (i < n) out[pairs] = std::uint8_t(k_hex.v[in[i]] << 4);
    syntax.digits = std::uint32_t(total);
    return true;
}

// A name must differ from all reserved words, command keywords and state names, and from the names
// already in this PIOMAP.
bool PGMTQ_SVF_PARSING::is_new_piomap_name(const std::string& token) const
{
    for (const char* w : k_words)
        if (token == w) return false;
    for (const COMMAND_ENTRY& c : k_commands)
        if (token == c.keyword) return false;
    int s = 0;
    if (find_tap_state(token, &s)) return false;
    return std::find(m_piomap_names.begin(), m_piomap_names.end(), token) == m_piomap_names.end();
}

// Maps the six scan commands to their slots, in the same order as the execute thread's kinds.
// Calling it for another command is an internal error.
PGMTQ_SVF_PARSING::SCAN& PGMTQ_SVF_PARSING::scan_of(int command)
{
    switch (command) {
        case PGMTQ_SVF_SIR:
            return m_scans[0];
        case PGMTQ_SVF_SDR:
            return m_scans[1];
        case PGMTQ_SVF_HIR:
            return m_scans[2];
        case PGMTQ_SVF_HDR:
            return m_scans[3];
        case PGMTQ_SVF_TIR:
            return m_scans[4];
        case PGMTQ_SVF_TDR:
            return m_scans[5];
        default:
            MSG_INTERNAL_ERROR::report("Invalid Parsed Command", PGMTQ_MODULE, SVF_PARSING_SOURCE, __LINE__);
    }
}

// ---------------------------------------------------------------------------
// The line and token loop
// ---------------------------------------------------------------------------

bool PGMTQ_SVF_PARSING::parse()
{
    // PGMTQ_SVF_MAX as the current command means that no statement is open and the next word must
    // be a keyword.
    m_svf_command = PGMTQ_SVF_MAX;
    for (int c = 0; c < PGMTQ_SVF_MAX; ++c) reset_checker(c);
    m_current_assembly_index = 0;
    m_unreleased = 0;
    m_stop.store(false);
    m_command_count = 0;
    m_total_command = 0;
    m_line_number = 0;
    // Withdraws the total of an earlier run; 0 tells the execute thread that the count is not
    // known yet.
    emit emit_set_total_command(0);

    PGMTQ_SVF_LINES lines(PGMTQ_SVF_LINE_BUFFER);
    // An unreadable file fails the parse instead of running as an empty one.
    if (m_path.empty() || !lines.open(m_path.fullpath())) {
        log(QString("Cannot open file %1").arg(QString::fromStdString(m_path.fullpath())), PGMTQ_LOG_ERROR);
        return false;
    }
    bool result = true;
    int last_progress = 0;
    // At least 1, since the progress is divided by it.
    const std::uint64_t base = std::max<std::uint32_t>(m_line_count, 1);
    // Kept outside the loop so that their storage is reused from line to line.
    std::string line, token;
    while (result && !m_stop.load()) {
        std::string_view text;
        bool at_end = true;
        const PGMTQ_SVF_LINES::RESULT read = lines.next(text, at_end);
        if (read == PGMTQ_SVF_LINES::READ_ERROR) {
            // A failed read is not the end of the file.
            log(QString("Cannot read file %1: %2")
                    .arg(QString::fromStdString(m_path.fullpath()),
                         QString::fromLocal8Bit(std::strerror(lines.error()))),
                PGMTQ_LOG_ERROR);
            result = false;
            break;
        }
        if (read == PGMTQ_SVF_LINES::TOO_LONG) {
            // A line that does not fit is refused, never cut short.
            ++m_line_number;
            log_line("Line %d is too long", PGMTQ_LOG_ERROR);
            result = false;
            break;
        }
        // This is the empty remainder behind a final line feed. It is not counted as a line.
        if (text.empty() && at_end) break;  // nothing more
        ++m_line_number;
        const int progress = int(std::min<std::uint64_t>(std::uint64_t(m_line_number) * 100 / base, 100));
        // Signals only when the percentage changes, not for each line.
        if (progress != last_progress) {
            last_progress = progress;
            emit emit_update_progress(QString("Parsing Progress: %0 %").replace("%0", QString::number(progress)));
        }
        result = handle_line(text, line, token);
        // A failure on the execute side or a stop by the user ends the parse after the current
        // line. result stays as it is, and run() then emits nothing.
        if (m_executor_error.load() || m_user_stop.load()) m_stop.store(true);
        // A last line without a line feed has just been handled, and there is nothing behind it.
        if (at_end) break;
    }
    // A statement still open at the end of the file is an error: dropping it
    // ran a truncated file as a success.
    if (result && !m_stop.load() && m_svf_command != PGMTQ_SVF_MAX) {
        log(QString("The command at line %1 has no \";\" before the end of the file").arg(m_command_line),
            PGMTQ_LOG_ERROR);
        result = false;
    }
    if (result && !m_stop.load()) {
        // Only a complete parse gets an END record.
        result = write_end_record();
        if (result) {
            // The extra one is the END record, which the execute thread counts like the others.
            m_total_command = m_command_count + 1;
            emit emit_update_progress("Parsing Progress: 100 %");
        }
    }
    // Hands over the last partial batch. Without it the execute thread would wait for an END
    // record that is already in the buffer.
    release_pending();
    m_hex_digits.clear();
    m_hex_digits.shrink_to_fit();
    for (SCAN& s : m_scans) {
        s.tdi.clear();
        s.tdo.clear();
        s.mask.clear();
    }
    m_state_list.clear();
    m_piomap_names.clear();
    return result;
}

// One line: a line of digits inside a data field goes straight into the
// field; any other line is trimmed, cut at its comment, put in upper case
// and split into words.
bool PGMTQ_SVF_PARSING::handle_line(std::string_view text, std::string& line, std::string& token)
{
    // The digit lines of a long scan make up the bulk of a file, so they are tried first and skip
    // the copying, upper-casing and splitting below.
    bool handled = false;
    if (!data_line(text, handled)) return false;
    if (handled) return true;
    // A NUL or another control byte is no SVF text: the file is damaged
    // or not an SVF file at all (it used to end the line unseen).
    if (!is_text(text.data(), text.size())) {
        log_line("Invalid character at line %d", PGMTQ_LOG_ERROR);
        return false;
    }
    const std::string_view words = trim_blanks(text);
    // Blank lines and lines that hold only a comment end here, even in the middle of a statement.
    if (words.empty() || words[0] == '!' || words[0] == '/') return true;
    line.assign(words);
    line = strip_comment(std::move(line));
    stl_toupper(line);
    // A line may hold several statements or just a part of one. What is open stays in members
    // until the next line.
    for (std::size_t at = 0; next_token(line, at, token);) {
        if (m_stop.load()) break;
        if (!handle_token(token)) return false;
    }
    return true;
}

// The lines of a long field: blanks, one run of hex digits, blanks. handled
// tells whether the line was such a line inside a field's parentheses;
// false when its digits are refused.
bool PGMTQ_SVF_PARSING::data_line(std::string_view text, bool& handled)
{
    // A line left unhandled is not an error: the caller then sends it through the general word
    // loop.
    handled = false;
    const int c = m_svf_command;
    const bool scan = c == PGMTQ_SVF_SIR || c == PGMTQ_SVF_SDR || c == PGMTQ_SVF_HIR || c == PGMTQ_SVF_HDR ||
                      c == PGMTQ_SVF_TIR || c == PGMTQ_SVF_TDR;
    // Steps 3 and 4 are the ones between a field's parentheses, before and after its first digits.
    // m_scan_syntax may only be trusted while a scan statement is open, hence the test of the
    // command.
    if (!scan || (m_scan_syntax.step != 3 && m_scan_syntax.step != 4)) return true;
    const std::string_view digits = trim_blanks(text);
    if (digits.empty()) return true;  // blank: the general road skips it
    for (const char d : digits)
        if (k_hex.v[static_cast<unsigned char>(d)] & NOT_HEX) return true;
    // A line such as "FF)" has already left the loop above, since its parenthesis is no digit, and
    // is split into words instead.
    handled = true;
    if (m_stop.load()) return true;
    if (!append_hex_digits(digits.data(), digits.size(), scan_of(c).length, m_scan_syntax, true)) return false;
    // Leaves the same state as parse_data() does after a word of digits, so digit lines and words
    // can be mixed within a field.
    m_scan_syntax.step = 4;
    m_complete = false;
    return true;
}

// Routes one word. With no statement open it must be a keyword; otherwise a semicolon closes the
// statement and anything else goes to the checker of the open command.
bool PGMTQ_SVF_PARSING::handle_token(const std::string& token)
{
    if (m_svf_command == PGMTQ_SVF_MAX) {
        for (int c = 0; c < PGMTQ_SVF_MAX; ++c) {
            if (token != k_commands[c].keyword) continue;
            m_svf_command = c;
            // Remembered for the message about a statement that is still open at the end of the
            // file.
            m_command_line = m_line_number;
            m_complete = false;
            m_command_code = k_commands[c].code;
            // The last frequency outlives its statement because encode_runtest() scales by it. A
            // new FREQUENCY starts over from 0.
            if (c == PGMTQ_SVF_FREQUENCY) m_frequency = 0;
            // A finished PIOMAP stays valid for the PIO statements after it, so it is cleared
            // here, when the next one begins, and not when it ends.
            if (c == PGMTQ_SVF_PIOMAP) reset_checker(PGMTQ_SVF_PIOMAP);
            return true;
        }
        log_line("Invalid command at line %d", PGMTQ_LOG_ERROR);
        return false;
    }
    if (token == ";") {
        // m_complete is the checker's verdict after the previous word: it says whether the
        // statement could end there.
        if (!m_complete) {
            log_line("Invalid command termination at line %d", PGMTQ_LOG_ERROR);
            return false;
        }
        return finish_command();
    }
    // Starts as false for each word, so a checker has to set it whenever a semicolon may follow.
    bool complete = false;
    bool ok = false;
    switch (m_svf_command) {
        case PGMTQ_SVF_RUNTEST:
            ok = parse_runtest(token, complete);
            break;
        case PGMTQ_SVF_SIR:
        case PGMTQ_SVF_SDR:
            ok = parse_scan(token, complete);
            break;
        case PGMTQ_SVF_HIR:
        case PGMTQ_SVF_HDR:
            ok = parse_header(token, complete);
            break;
        case PGMTQ_SVF_TIR:
        case PGMTQ_SVF_TDR:
            ok = parse_trailer(token, complete);
            break;
        case PGMTQ_SVF_STATE:
            ok = parse_state(token, complete);
            break;
        case PGMTQ_SVF_ENDIR:
        case PGMTQ_SVF_ENDDR:
            ok = parse_end_state(token, complete);
            break;
        case PGMTQ_SVF_FREQUENCY:
            ok = parse_frequency(token, complete);
            break;
        case PGMTQ_SVF_TRST:
            ok = parse_trst(token, complete);
            break;
        case PGMTQ_SVF_PIOMAP:
            ok = parse_piomap(token, complete);
            break;
        case PGMTQ_SVF_PIO:
            ok = parse_pio(token, complete);
            break;
        default:
            MSG_INTERNAL_ERROR::report("Invalid Parsed Command", PGMTQ_MODULE, SVF_PARSING_SOURCE, __LINE__);
    }
    m_complete = complete;
    return ok;
}

// Writes the record of a finished statement and gets the checker ready for the next one. TRST,
// PIOMAP and PIO are checked but produce no record.
bool PGMTQ_SVF_PARSING::finish_command()
{
    bool ok = true;
    const int c = m_svf_command;
    switch (c) {
        case PGMTQ_SVF_RUNTEST:
            // Only a TCK count can be executed. A RUNTEST with just SCK or SEC is dropped with a
            // warning, and the parse goes on.
            if (m_runtest_flags & 0x02)
                ok = encode_runtest();
            else
                log("Command RUNTEST only supports Test Clock", PGMTQ_LOG_WARNING);
            break;
        case PGMTQ_SVF_SIR:
        case PGMTQ_SVF_SDR:
        case PGMTQ_SVF_HIR:
        case PGMTQ_SVF_HDR:
        case PGMTQ_SVF_TIR:
        case PGMTQ_SVF_TDR:
            ok = encode_scan(scan_of(c));
            break;
        case PGMTQ_SVF_STATE:
            ok = write_state();
            break;
        case PGMTQ_SVF_ENDIR:
        case PGMTQ_SVF_ENDDR:
            ok = write_end_state();
            break;
        case PGMTQ_SVF_FREQUENCY:
            // With this setting on, the clock is left alone, but the value still scales later
            // RUNTEST counts in encode_runtest().
            if (!cfg_is_on("pgmtq_force_no_freq_setting_support")) ok = write_frequency();
            break;
        case PGMTQ_SVF_PIOMAP:
            m_piomap_defined = true;
            break;
        default:
            break;
    }
    if (c != PGMTQ_SVF_PIOMAP) reset_checker(c);
    m_svf_command = PGMTQ_SVF_MAX;
    m_complete = false;
    return ok;
}

// Returns a command's checker to its first step. Values meant to outlast the statement, such as
// m_frequency, are left out.
void PGMTQ_SVF_PARSING::reset_checker(int command)
{
    switch (command) {
        case PGMTQ_SVF_RUNTEST:
            m_run_count = 0;
            m_runtest_flags = 0;
            m_runtest_step = 0;
            m_runtest_pending_int = m_runtest_pending_time = false;
            m_runtest_value = 0;
            m_runtest_maximum = false;
            break;
        case PGMTQ_SVF_SIR:
        case PGMTQ_SVF_SDR:
        case PGMTQ_SVF_HIR:
        case PGMTQ_SVF_HDR:
        case PGMTQ_SVF_TIR:
        case PGMTQ_SVF_TDR: {
            // last_length is kept on purpose: the next scan of this kind compares its length with
            // it to decide whether TDI may be omitted.
            SCAN& s = scan_of(command);
            s.length = 0;
            s.tdi.clear();
            s.tdo.clear();
            s.mask.clear();
            // The six scan commands share one syntax state and one digit buffer, which works
            // because only one statement is open at a time.
            m_scan_syntax = SCAN_SYNTAX{};
            m_hex_digits.clear();
            break;
        }
        case PGMTQ_SVF_STATE:
            m_state_list.clear();
            break;
        case PGMTQ_SVF_ENDIR:
        case PGMTQ_SVF_ENDDR:
            m_end_state_given = false;
            break;
        case PGMTQ_SVF_FREQUENCY:
            m_frequency_step = 0;
            break;
        case PGMTQ_SVF_TRST:
            m_trst_given = false;
            break;
        case PGMTQ_SVF_PIOMAP:
            m_piomap_defined = false;
            m_piomap_count = 0;
            m_piomap_names.clear();
            m_piomap_step = 0;
            break;
        case PGMTQ_SVF_PIO:
            m_pio_step = 0;
            break;
        default:
            break;
    }
}

// ---------------------------------------------------------------------------
// Syntax checkers
// ---------------------------------------------------------------------------

// Steps: 0 start (state or number), 1 number after the run state, 2 unit of a
// number, 3 after TCK or SEC (number, MAXIMUM, ENDSTATE), 4 after SCK
// (MAXIMUM, ENDSTATE), 5 time after MAXIMUM, 6 its SEC, 7 state after
// ENDSTATE, 8 nothing more.
bool PGMTQ_SVF_PARSING::parse_runtest(const std::string& token, bool& complete)
{
    // A statement may end once it has a TCK, SCK or SEC amount (flags 0x02, 0x04, 0x08) and is not
    // waiting for a unit, a maximum time or an end state. "IDLE 100 TCK 1E-3 SEC ENDSTATE IDLE"
    // passes steps 1, 2, 3, 2, 3, 7 and 8, may end after TCK, after SEC and after the last IDLE,
    // and leaves the flags at 0x2B.
    auto done = [&] {
        complete = (m_runtest_flags & (0x02 | 0x04 | 0x08)) != 0 && m_runtest_step != 2 && m_runtest_step != 5 &&
                   m_runtest_step != 6 && m_runtest_step != 7;
        return true;
    };
    std::uint8_t state = 0;
    const int step = m_runtest_step;
    if (step == 0 && stable_state(token, &state)) {
        m_run_state = state;
        m_runtest_flags |= 0x01;
        m_runtest_step = 1;
        return done();
    }
    if (step == 0 || step == 1 || step == 3 || step == 5) {
        std::uint32_t value = 0;
        // Integers are tried first, because TCK and SCK accept nothing else. SEC takes both forms.
        if (step != 5 && read_uint(token, &value)) {
            m_runtest_value = value;
            m_runtest_pending_int = true;
            m_runtest_pending_time = false;
            m_runtest_step = 2;
            return done();
        }
        // After MAXIMUM a plain integer comes here too, since it also has the form of a real
        // number.
        if (is_real_number(token)) {
            m_runtest_pending_int = false;
            m_runtest_pending_time = true;
            m_runtest_step = step == 5 ? 6 : 2;
            return done();
        }
        // Step 3 goes on instead, as its word may still be MAXIMUM or ENDSTATE.
        if (step == 0 || step == 1 || step == 5) return false;
    }
    if (step == 2) {
        // Each unit may appear once. The TCK number is the only amount that is kept; SCK and SEC
        // leave just their flag.
        if (token == "TCK" && m_runtest_pending_int && !(m_runtest_flags & 0x02)) {
            m_run_count = m_runtest_value;
            m_runtest_flags |= 0x02;
            m_runtest_step = 3;
        } else if (token == "SCK" && m_runtest_pending_int && !(m_runtest_flags & 0x04)) {
            m_runtest_flags |= 0x04;
            m_runtest_step = 4;
        } else if (token == "SEC" && !(m_runtest_flags & 0x08)) {
            m_runtest_flags |= 0x08;
            m_runtest_step = 3;
        } else {
            return false;
        }
        m_runtest_pending_int = m_runtest_pending_time = false;
        return done();
    }
    if (step == 6) {
        if (token != "SEC") return false;
        // The time itself is not stored. The flag only prevents a second MAXIMUM.
        m_runtest_flags |= 0x10;
        m_runtest_maximum = false;
        m_runtest_pending_time = false;
        m_runtest_step = 3;
        return done();
    }
    if (step == 3 || step == 4) {
        if (token == "MAXIMUM" && !(m_runtest_flags & 0x10)) {
            m_runtest_maximum = true;
            m_runtest_step = 5;
            return done();
        }
        if (token == "ENDSTATE" && !(m_runtest_flags & 0x20)) {
            m_runtest_step = 7;
            return done();
        }
        return false;
    }
    if (step == 7 && stable_state(token, &state)) {
        // Kept apart from the run state and written to the record only when flag 0x20 is set.
        m_end_state = state;
        m_runtest_flags |= 0x20;
        m_runtest_step = 8;
        return done();
    }
    return false;
}

// SIR and SDR need at least one bit and warn that SMASK has no effect.
bool PGMTQ_SVF_PARSING::parse_scan(const std::string& token, bool& complete)
{
    return parse_data(token, complete, scan_of(m_svf_command), m_scan_syntax, false, true);
}

// Headers may have length 0, which removes them, and skip an SMASK without a warning.
bool PGMTQ_SVF_PARSING::parse_header(const std::string& token, bool& complete)
{
    return parse_data(token, complete, scan_of(m_svf_command), m_scan_syntax, true, false);
}

// Trailers follow the same rules as headers.
bool PGMTQ_SVF_PARSING::parse_trailer(const std::string& token, bool& complete)
{
    return parse_data(token, complete, scan_of(m_svf_command), m_scan_syntax, true, false);
}

// Steps: 0 length, 1 field keyword or end, 2 opening parenthesis, 3 first digits, 4 more digits or
// the closing parenthesis. "SDR 16 TDI (ABCD)" passes steps 1, 2, 3, 4 and back to 1, and leaves
// the command code at 0x31.
bool PGMTQ_SVF_PARSING::parse_data(const std::string& token, bool& complete, SCAN& scan, SCAN_SYNTAX& syntax,
                                   bool zero_allowed, bool smask_warning)
{
    switch (syntax.step) {
        case 0: {  // the length
            std::uint32_t length = 0;
            if (!read_uint(token, &length)) return false;
            if (length == 0 && !zero_allowed) return false;
            // Longer scans than any device needs would only exhaust memory.
            if (length > pgmtq_svf_max_scan_bits()) {
                log_line("Shift length is too long at line %d", PGMTQ_LOG_ERROR);
                return false;
            }
            scan.length = length;
            // An unchanged length lets the statement end right here, because the execute thread
            // still has the TDI of the previous scan. A new length makes that data useless, so TDI
            // is demanded as the first field.
            const bool same = length == scan.last_length;
            scan.last_length = length;
            syntax.step = 1;
            syntax.zero = length == 0;
            syntax.tdi_first = !same && length != 0;
            complete = same || length == 0;
            return true;
        }
        case 1: {  // a field keyword
            // A header or trailer of length 0 has no bits that a field could describe.
            if (syntax.zero) {
                log("No TDI, TDO, MASK and SMASK should be specified", PGMTQ_LOG_ERROR);
                return false;
            }
            std::uint8_t field = 0;
            if (token == "TDI")
                field = 0x01;
            else if (token == "TDO")
                field = 0x02;
            else if (token == "MASK")
                field = 0x04;
            else if (token == "SMASK")
                field = 0x08;
            if (syntax.tdi_first && field != 0x01) {
                log("Shift length had changed, TDI must be specified first", PGMTQ_LOG_ERROR);
                return false;
            }
            // Refuses unknown words and a field given twice.
            if (field == 0 || (syntax.seen & field)) return false;
            syntax.tdi_first = false;
            syntax.seen |= field;
            syntax.active = field;
            // SMASK is read and checked like the others but has no flag in the record, so its
            // digits are thrown away at the closing parenthesis.
            if (field != 0x08) m_command_code |= field;
            syntax.step = 2;
            // The statement cannot end again until this field is closed.
            complete = false;
            return true;
        }
        case 2:
            if (token != "(") return false;
            m_hex_digits.clear();
            // Room for the most digits the length allows and for the field
            // they become, reserved (not touched) so that the digits never move.
            m_hex_digits.reserve(std::size_t(scan.length) / 8 + 2);
            syntax.digits = 0;
            syntax.step = 3;
            return true;
        case 3:
        case 4:
            // Empty parentheses fail: at step 3 the ")" goes on to append_hex_digits(), which
            // refuses it as no digit.
            if (token == ")" && syntax.step == 4) {
                // A long scan must give its data: leading zero digits may be
                // left out of short fields only, so that a few bytes of file
                // cannot declare scans of hundreds of megabytes.
                if (std::uint64_t(scan.length) > 4 * std::uint64_t(syntax.digits) + PGMTQ_SVF_SHORT_FIELD_BITS) {
                    log_line("The data field at line %d is much shorter than its shift length", PGMTQ_LOG_ERROR);
                    return false;
                }
                PGMTQ_SVF_FIELD* target = nullptr;
                switch (syntax.active) {
                    case 0x01:
                        target = &scan.tdi;
                        break;
                    case 0x02:
                        target = &scan.tdo;
                        break;
                    case 0x04:
                        target = &scan.mask;
                        break;
                    case 0x08:
                        if (smask_warning) log("SMASK command is not supported", PGMTQ_LOG_WARNING);
                        break;
                    default:
                        MSG_INTERNAL_ERROR::report(
                            "active_syntax == 0x01 || active_syntax == 0x02 || active_syntax == 0x04 || "
                            "active_syntax == 0x08",
                            PGMTQ_MODULE, SVF_PARSING_SOURCE, __LINE__);
                }
                if (target != nullptr) {
                    // The digits become the field where they are: a long scan is not copied.
                    hex_digits_to_bytes(m_hex_digits, syntax.digits, scan.length);
                    // The swap hands the field's old storage to the digit buffer, where the clear
                    // below empties it for the next field.
                    target->swap(m_hex_digits);
                }
                m_hex_digits.clear();
                syntax.step = 1;
                syntax.active = 0;
                complete = true;
                return true;
            }
            // Digits may be split by blanks into several words. Each one is appended where the
            // last ended, even in the middle of a byte.
            if (!append_hex_digits(token.data(), token.size(), scan.length, syntax, false)) return false;
            syntax.step = 4;
            return true;
        default:
            return false;
    }
}

// Takes exactly one stable state. Which of the two commands it belongs to is already in
// m_command_code.
bool PGMTQ_SVF_PARSING::parse_end_state(const std::string& token, bool& complete)
{
    std::uint8_t state = 0;
    if (m_end_state_given || !stable_state(token, &state)) return false;
    m_scan_end_state = state;
    m_end_state_given = true;
    complete = true;
    return true;
}

// Accepts a value followed by HZ; the statement may end only after both.
bool PGMTQ_SVF_PARSING::parse_frequency(const std::string& token, bool& complete)
{
    if (m_frequency_step == 0) {
        std::uint32_t hz = 0;
        if (!parse_frequency_value(token, &hz)) {
            // Values without leading digits or past 32 bits are named, not misread.
            const bool digits_only_later = !token.empty() && token[0] == '.';
            // Logs a message of its own for words that look like a number but cannot be used. A
            // negative exponent or plain text is refused without one.
            const bool shaped = is_real_number(token) && token.find('-') == std::string::npos;
            if (digits_only_later || shaped) log_line("Invalid FREQUENCY value at line %d", PGMTQ_LOG_ERROR);
            return false;
        }
        m_frequency = hz;
        m_frequency_step = 1;
        return true;
    }
    if (m_frequency_step == 1 && token == "HZ") {
        m_frequency_step = 2;
        complete = true;
        return true;
    }
    return false;
}

// Collects a path of one or more states, unstable ones included, in the order given. Each word
// leaves the statement ready to end.
bool PGMTQ_SVF_PARSING::parse_state(const std::string& token, bool& complete)
{
    int s = 0;
    if (!find_tap_state(token, &s)) return false;
    // The record counts its states in one byte.
    if (m_state_list.size() >= 255) {
        log_line("More than 255 states in STATE at line %d", PGMTQ_LOG_ERROR);
        return false;
    }
    m_state_list.push_back(std::uint8_t(s));
    complete = true;
    return true;
}

// Takes one of the four words and remembers only that it was there, so that a second is refused.
bool PGMTQ_SVF_PARSING::parse_trst(const std::string& token, bool& complete)
{
    if (m_trst_given) return false;
    if (token != "ON" && token != "OFF" && token != "Z" && token != "ABSENT") return false;
    m_trst_given = true;
    complete = true;
    return true;
}

// Reads pairs of direction and name between parentheses. "( IN A OUT B )" leaves a count of 2,
// which is the length every later PIO vector must have.
bool PGMTQ_SVF_PARSING::parse_piomap(const std::string& token, bool& complete)
{
    switch (m_piomap_step) {
        case 0:
            if (token != "(") return false;
            m_piomap_step = 1;
            return true;
        case 1:
            // At least one pair is required. The names served only to find duplicates, so they are
            // dropped and the count remains.
            if (token == ")" && m_piomap_count > 0) {
                m_piomap_names.clear();
                m_piomap_step = 3;
                complete = true;
                return true;
            }
            if (token != "IN" && token != "OUT" && token != "INOUT") return false;
            m_piomap_step = 2;
            return true;
        case 2:
            if (!is_new_piomap_name(token)) return false;
            m_piomap_names.push_back(token);
            ++m_piomap_count;
            m_piomap_step = 1;
            return true;
        default:
            return false;
    }
}

// Reads one vector in parentheses with a letter for each mapped name: after a PIOMAP of three
// names "(HLZ)" fits and "(HL)" does not.
bool PGMTQ_SVF_PARSING::parse_pio(const std::string& token, bool& complete)
{
    // The definition may be any number of statements back, since finish_command() leaves it in
    // place.
    if (!m_piomap_defined) {
        log("Must define PIOMAP before PIO", PGMTQ_LOG_ERROR);
        return false;
    }
    switch (m_pio_step) {
        case 0:
            if (token != "(") return false;
            m_pio_step = 1;
            return true;
        case 1:
            if (token.find_first_not_of("HLZUDX") != std::string::npos) return false;
            if (token.size() != m_piomap_count) {
                log("Invalid PIOMAP size", PGMTQ_LOG_ERROR);
                return false;
            }
            m_pio_step = 2;
            return true;
        case 2:
            if (token != ")") return false;
            m_pio_step = 3;
            complete = true;
            return true;
        default:
            return false;
    }
}

// ---------------------------------------------------------------------------
// Record writers
// ---------------------------------------------------------------------------

bool PGMTQ_SVF_PARSING::room_for(std::uint64_t bytes)
{
    // Called once per record with its full size, before the first byte is put. False ends the
    // parse, with a message only when the record itself is the reason.
    MSG_ASSERT(m_assembly != nullptr, PGMTQ_MODULE, SVF_PARSING_SOURCE);
    // A new block may wait for the execute thread to free room: it must
    // first have everything committed.
    if (!m_assembly->fits(bytes)) release_pending();
    if (m_assembly->reserve(bytes)) return true;
    // A wait for room ended by a stop or by the execute thread's failure:
    // the run ends for that reason, not for this command.
    if (m_user_stop.load() || m_executor_error.load()) return false;
    log_line("The command at line %d does not fit in the command buffer", PGMTQ_LOG_ERROR);
    return false;
}

// Counts bytes that have already been put. Calling it before the put would let the execute thread
// read bytes that are not there yet.
void PGMTQ_SVF_PARSING::commit_bytes(std::uint32_t size)
{
    const std::uint64_t capacity = m_assembly->capacity();
    MSG_ASSERT(size <= capacity, PGMTQ_MODULE, SVF_PARSING_SOURCE);
    MSG_ASSERT((m_current_assembly_index + std::uint64_t(size)) <= capacity, PGMTQ_MODULE, SVF_PARSING_SOURCE);
    MSG_ASSERT(m_semaphore != NULL, PGMTQ_MODULE, SVF_PARSING_SOURCE);
    m_current_assembly_index += size;
    m_unreleased += size;
    // One semaphore operation then covers up to thousands of small records. room_for() and parse()
    // release the remainder where waiting on it would stall the run.
    if (m_unreleased >= RELEASE_BATCH) release_pending();
}

// Each unit stands for one byte. With nothing pending it does not touch the semaphore, so it may
// be called at any time.
void PGMTQ_SVF_PARSING::release_pending()
{
    if (m_unreleased == 0) return;
    m_semaphore->release(int(m_unreleased));
    m_unreleased = 0;
}

bool PGMTQ_SVF_PARSING::encode_runtest()
{
    const bool run = m_runtest_flags & 0x01, end = m_runtest_flags & 0x20;
    // Six bytes are fixed: the code, the flags and four for the count. Each state given adds one.
    if (!room_for(6 + (run ? 1 : 0) + (end ? 1 : 0))) return false;
    std::uint32_t count = m_run_count;
    // Stretches the count so that a cable running at 8 MHz still waits as long as asked: at
    // 1000000 Hz a count of 1000 becomes 8000. From 4000001 Hz up the whole-number factor is 1 and
    // nothing changes.
    if (cfg_is_on("pgmtq_auto_adjust_runtest_tck") && m_frequency > 0 && m_frequency <= 7999999 &&
        8000000 / m_frequency > 1) {
        // The product saturates instead of wrapping to a short run.
        const std::uint64_t adjusted = std::uint64_t(count) * (8000000 / m_frequency);
        count = std::uint32_t(std::min<std::uint64_t>(adjusted, 0xFFFFFFFFu));
    }
    m_assembly->put(PGMTQ_SVF_CODE_RUNTEST);
    m_assembly->put(m_runtest_flags);
    commit_bytes(2);
    m_assembly->put_u32(count);
    commit_bytes(4);
    // The order must match do_runtest(), which reads the run state before the end state.
    if (run) {
        m_assembly->put(m_run_state);
        commit_bytes(1);
    }
    if (end) {
        m_assembly->put(m_end_state);
        commit_bytes(1);
    }
    ++m_command_count;
    return true;
}

// Writes the code, the length and the fields given. Fields left out are not written, as the
// execute thread falls back on what it has kept.
bool PGMTQ_SVF_PARSING::encode_scan(SCAN& scan)
{
    const std::uint32_t n = scan.length == 0 ? 0 : field_bytes(scan.length);
    const std::uint8_t code = m_command_code;
    const int fields = ((code & 0x01) ? 1 : 0) + ((code & 0x02) ? 1 : 0) + ((code & 0x04) ? 1 : 0);
    // Five bytes for the code and the length, then n for each field: 16 bits with TDI and TDO take
    // 9 bytes.
    if (!room_for(5 + std::uint64_t(fields) * n)) return false;
    m_assembly->put(code);
    m_assembly->put_u32(scan.length);
    commit_bytes(5);
    if (scan.length != 0) {
        // TDI, TDO, MASK is the order in which read_scan_data() takes them, whatever order the
        // file used.
        for (std::uint8_t bit : {std::uint8_t(0x01), std::uint8_t(0x02), std::uint8_t(0x04)}) {
            if (!(code & bit)) continue;
            const PGMTQ_SVF_FIELD& f = bit == 0x01 ? scan.tdi : bit == 0x02 ? scan.tdo : scan.mask;
            // Closed fields have length / 8 + 1 bytes, so there can be one more than the n copied.
            MSG_ASSERT(f.size() >= n, PGMTQ_MODULE, SVF_PARSING_SOURCE);
            m_assembly->put_bytes(f.data(), n);
            // Committing field by field lets the execute thread start taking a long scan before
            // all of it is written.
            commit_bytes(n);
        }
    }
    // The fields are in the buffer now; a long scan's memory is given back.
    for (PGMTQ_SVF_FIELD* f : {&scan.tdi, &scan.tdo, &scan.mask})
        if (f->capacity() > PGMTQ_SVF_KEPT_FIELD_BYTES)
            PGMTQ_SVF_FIELD().swap(*f);
        else
            f->clear();
    if (m_hex_digits.capacity() > PGMTQ_SVF_KEPT_FIELD_BYTES) PGMTQ_SVF_FIELD().swap(m_hex_digits);
    scan.length = 0;
    ++m_command_count;
    return true;
}

// Writes the code, the number of states and one byte for each. parse_state() holds the list to
// 255, so the count fits its byte.
bool PGMTQ_SVF_PARSING::write_state()
{
    const std::uint32_t n = std::uint32_t(m_state_list.size());
    if (!room_for(2 + n)) return false;
    m_assembly->put(PGMTQ_SVF_CODE_STATE);
    m_assembly->put(std::uint8_t(n));
    m_assembly->put_bytes(m_state_list.data(), n);
    commit_bytes(n + 2);
    m_state_list.clear();
    ++m_command_count;
    return true;
}

// ENDIR and ENDDR share this writer; the code taken from the keyword table tells them apart.
bool PGMTQ_SVF_PARSING::write_end_state()
{
    if (!room_for(2)) return false;
    m_assembly->put(m_command_code);
    m_assembly->put(m_scan_end_state);
    commit_bytes(2);
    ++m_command_count;
    return true;
}

// The value is written in Hz. The execute thread turns it into kHz and decides whether it can be
// requested.
bool PGMTQ_SVF_PARSING::write_frequency()
{
    if (!room_for(5)) return false;
    m_assembly->put(PGMTQ_SVF_CODE_FREQUENCY);
    m_assembly->put_u32(m_frequency);
    commit_bytes(5);
    ++m_command_count;
    return true;
}

// Writes the marker and two totals, against which end_checks() holds its own counts.
// m_command_count is not raised here, so parse() adds the one for this record itself.
bool PGMTQ_SVF_PARSING::write_end_record()
{
    if (!room_for(PGMTQ_SVF_END_RECORD_SIZE)) return false;
    m_assembly->put(PGMTQ_SVF_CODE_END);
    m_assembly->put_u32(PGMTQ_SVF_END_MARKER);
    m_assembly->put_u32(m_command_count + 1);
    // The position does not yet include these four bytes, so they are added to give the size of
    // the whole stream.
    m_assembly->put_u32(m_assembly->write_position() + 4);
    commit_bytes(PGMTQ_SVF_END_RECORD_SIZE);
    return true;
}
