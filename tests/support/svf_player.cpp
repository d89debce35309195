// The tests' SVF player: statements parsed strictly, moved along the
// standard's default state paths, TDO compared under MASK.
#include "svf_player.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>

namespace PGM_TEST {

// One step of the IEEE 1149.1 state diagram. The chain model and the player both step through this
// function, so their states agree as long as they start alike and see the same TMS bits. Five
// clocks of TMS 1 lead to RESET from any state, for example DRSHIFT, DREXIT1, DRUPDATE, DRSELECT,
// IRSELECT, RESET.
TAP_STATE tap_next(TAP_STATE s, bool tms)
{
    using T = TAP_STATE;
    switch (s) {
        case T::RESET:
            return tms ? T::RESET : T::IDLE;
        case T::IDLE:
            return tms ? T::DRSELECT : T::IDLE;
        case T::DRSELECT:
            return tms ? T::IRSELECT : T::DRCAPTURE;
        case T::DRCAPTURE:
            return tms ? T::DREXIT1 : T::DRSHIFT;
        case T::DRSHIFT:
            return tms ? T::DREXIT1 : T::DRSHIFT;
        case T::DREXIT1:
            return tms ? T::DRUPDATE : T::DRPAUSE;
        case T::DRPAUSE:
            return tms ? T::DREXIT2 : T::DRPAUSE;
        case T::DREXIT2:
            return tms ? T::DRUPDATE : T::DRSHIFT;
        case T::DRUPDATE:
            return tms ? T::DRSELECT : T::IDLE;
        case T::IRSELECT:
            return tms ? T::RESET : T::IRCAPTURE;
        case T::IRCAPTURE:
            return tms ? T::IREXIT1 : T::IRSHIFT;
        case T::IRSHIFT:
            return tms ? T::IREXIT1 : T::IRSHIFT;
        case T::IREXIT1:
            return tms ? T::IRUPDATE : T::IRPAUSE;
        case T::IRPAUSE:
            return tms ? T::IREXIT2 : T::IRPAUSE;
        case T::IREXIT2:
            return tms ? T::IRUPDATE : T::IRSHIFT;
        case T::IRUPDATE:
            return tms ? T::DRSELECT : T::IDLE;
    }
    return T::RESET;
}

// ---------------------------------------------------------------------------
// Chain model
// ---------------------------------------------------------------------------

SVF_CHAIN_MODEL::SVF_CHAIN_MODEL(std::vector<DEVICE> devices)
{
    for (DEVICE& d : devices) {
        LIVE live;
        live.def = std::move(d);
        // Starts as after Test-Logic-Reset: IDCODE for a device that has one, else BYPASS. clock()
        // repeats this choice on entering RESET.
        live.instruction = live.def.idcode != 0 ? live.def.idcode_instruction : all_ones(live.def.ir_length);
        live.ir.assign(live.def.ir_length, false);
        m_devices.push_back(std::move(live));
    }
}

// Loads the data register that the current instruction selects; its length decides how many clocks
// the device delays the chain. The tests run in order of precedence: BYPASS, IDCODE, then the
// first declared register with this instruction.
void SVF_CHAIN_MODEL::capture_dr(LIVE& d)
{
    // The all-ones code is BYPASS whatever else a device declares.
    if (d.instruction == all_ones(d.def.ir_length)) {
        d.dr.assign(1, false);
        return;
    }
    if (d.instruction == d.def.idcode_instruction && d.def.idcode != 0) {
        d.dr.assign(32, false);
        for (int i = 0; i < 32; ++i) d.dr[i] = (d.def.idcode >> i) & 1u;
        return;
    }
    for (const REGISTER& r : d.def.registers) {
        if (r.instruction != d.instruction) continue;
        d.dr.assign(r.length, false);
        // Bits from 64 up have no source in r.capture and capture 0, so a 100-bit register has
        // zeros in bits 64 to 99.
        for (std::uint32_t i = 0; i < r.length && i < 64; ++i) d.dr[i] = (r.capture >> i) & 1u;
        return;
    }
    d.dr.assign(1, false);  // BYPASS, and every instruction without a register
}

// Each clock shifts in the present state, then steps the state and does what the new state calls
// for. tdi needs at least as many bits as tms; the result has one bit per clock, 0 outside the
// shift states.
BITS SVF_CHAIN_MODEL::clock(const BITS& tms, const BITS& tdi)
{
    BITS tdo(tms.size(), false);
    for (std::size_t c = 0; c < tms.size(); ++c) {
        // Taken before the step, so the clock that leaves a shift state with TMS 1 still moves a
        // bit, and the clock that enters one from capture moves none.
        const bool ir = m_state == TAP_STATE::IRSHIFT, dr = m_state == TAP_STATE::DRSHIFT;
        if (ir || dr) {
            bool in = tdi[c];
            // The bit leaving one device enters the next, so the first device is nearest TDI and
            // the last one drives TDO. With two devices in BYPASS, a bit put in on clock 1 comes
            // out on clock 3.
            for (LIVE& d : m_devices) {
                BITS& reg = ir ? d.ir : d.dr;
                if (reg.empty()) continue;
                const bool out = reg.front();
                reg.erase(reg.begin());
                reg.push_back(in);
                in = out;
            }
            tdo[c] = in;
        }
        m_state = tap_next(m_state, tms[c]);
        for (LIVE& d : m_devices) {
            switch (m_state) {
                case TAP_STATE::RESET:
                    d.instruction = d.def.idcode != 0 ? d.def.idcode_instruction : all_ones(d.def.ir_length);
                    break;
                case TAP_STATE::IRCAPTURE:
                    // The capture pattern: ...0001.
                    d.ir.assign(d.def.ir_length, false);
                    if (!d.ir.empty()) d.ir[0] = true;
                    break;
                case TAP_STATE::IRUPDATE: {
                    std::uint64_t v = 0;
                    // After a shift of the full length, the bit sent first is at the front and
                    // becomes bit 0.
                    for (std::size_t i = 0; i < d.ir.size() && i < 64; ++i)
                        if (d.ir[i]) v |= 1ull << i;
                    d.instruction = v;
                    break;
                }
                case TAP_STATE::DRCAPTURE:
                    capture_dr(d);
                    break;
                case TAP_STATE::DRUPDATE:
                    d.updated = d.dr;
                    break;
                default:
                    break;
            }
        }
    }
    return tdo;
}

// ---------------------------------------------------------------------------
// Player
// ---------------------------------------------------------------------------

namespace {

bool stable(TAP_STATE s)
{
    return s == TAP_STATE::RESET || s == TAP_STATE::IDLE || s == TAP_STATE::DRPAUSE || s == TAP_STATE::IRPAUSE;
}

// Leaves *state alone when the word is no state name, which RUNTEST relies on to keep its earlier
// run state. Names match in upper case, so callers pass upper(word).
bool state_name(const std::string& word, TAP_STATE* state)
{
    static const std::map<std::string, TAP_STATE> NAMES = {
        {"RESET", TAP_STATE::RESET},         {"IDLE", TAP_STATE::IDLE},           {"DRSELECT", TAP_STATE::DRSELECT},
        {"DRCAPTURE", TAP_STATE::DRCAPTURE}, {"DRSHIFT", TAP_STATE::DRSHIFT},     {"DREXIT1", TAP_STATE::DREXIT1},
        {"DRPAUSE", TAP_STATE::DRPAUSE},     {"DREXIT2", TAP_STATE::DREXIT2},     {"DRUPDATE", TAP_STATE::DRUPDATE},
        {"IRSELECT", TAP_STATE::IRSELECT},   {"IRCAPTURE", TAP_STATE::IRCAPTURE}, {"IRSHIFT", TAP_STATE::IRSHIFT},
        {"IREXIT1", TAP_STATE::IREXIT1},     {"IRPAUSE", TAP_STATE::IRPAUSE},     {"IREXIT2", TAP_STATE::IREXIT2},
        {"IRUPDATE", TAP_STATE::IRUPDATE}};
    const auto it = NAMES.find(word);
    if (it == NAMES.end()) return false;
    *state = it->second;
    return true;
}

// The standard's default paths between the stable states.
BITS default_path(TAP_STATE from, TAP_STATE to)
{
    using T = TAP_STATE;
    // RESET is reached by ones: three from IDLE by DRSELECT and IRSELECT, five from a pause state
    // by Exit2, Update, DRSELECT and IRSELECT.
    if (to == T::RESET) return from == T::RESET ? BITS{1} : from == T::IDLE ? BITS{1, 1, 1} : BITS{1, 1, 1, 1, 1};
    // Row: RESET, IDLE, DRPAUSE, IRPAUSE. Column: IDLE, DRPAUSE, IRPAUSE. An unstable state would
    // silently land in the last row or column, so go() refuses it beforehand.
    const int f = from == T::RESET ? 0 : from == T::IDLE ? 1 : from == T::DRPAUSE ? 2 : 3;
    const int t = to == T::IDLE ? 0 : to == T::DRPAUSE ? 1 : 2;
    // No path enters a shift state, so moving between stable states shifts no bits. IDLE to
    // IRPAUSE, {1, 1, 0, 1, 0}, runs DRSELECT, IRSELECT, IRCAPTURE, IREXIT1, IRPAUSE.
    static const BITS PATHS[4][3] = {
        {{0}, {0, 1, 0, 1, 0}, {0, 1, 1, 0, 1, 0}},
        {{0}, {1, 0, 1, 0}, {1, 1, 0, 1, 0}},
        {{1, 1, 0}, {1, 1, 1, 0, 1, 0}, {1, 1, 1, 1, 0, 1, 0}},
        {{1, 1, 0}, {1, 1, 1, 0, 1, 0}, {1, 1, 1, 1, 0, 1, 0}},
    };
    return PATHS[f][t];
}

std::string upper(std::string text)
{
    for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

// Unpacks lowest bit first, the order in which scans send them: bit 9 is bit 1 of bytes[1]. bytes
// must hold n_bits rounded up to whole bytes.
BITS svf_bits(const std::uint8_t* bytes, std::uint32_t n_bits)
{
    BITS bits(n_bits);
    for (std::uint32_t i = 0; i < n_bits; ++i) bits[i] = (bytes[i / 8] >> (i % 8)) & 1u;
    return bits;
}

// Reads up to 64 bits with bits[from] as the lowest; positions past the end count as 0. For bits
// {1, 0, 1, 1}, from 1 and n 3 the result is 6.
std::uint64_t svf_value(const BITS& bits, std::size_t from, std::size_t n)
{
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n && i < 64 && from + i < bits.size(); ++i)
        if (bits[from + i]) v |= std::uint64_t{1} << i;
    return v;
}

std::string svf_hex(const BITS& bits)
{
    static const char DIGITS[] = "0123456789ABCDEF";
    std::string text;
    // Rounds up, so a partial top digit is written too, its absent bits as 0: the five bits {1, 0,
    // 0, 0, 1} give "11". No bits give an empty text.
    const std::size_t n_digits = (bits.size() + 3) / 4;
    for (std::size_t d = n_digits; d-- > 0;) {
        unsigned v = 0;
        for (unsigned b = 0; b < 4; ++b)
            if (d * 4 + b < bits.size() && bits[d * 4 + b]) v |= 1u << b;
        text += DIGITS[v];
    }
    return text;
}

bool SVF_PLAYER::fail(const std::string& text)
{
    m_error = "statement " + std::to_string(m_statement) + " (line " + std::to_string(m_line) + "): " + text;
    m_failed_statement = m_statement;
    m_failed_line = m_line;
    return false;
}

void SVF_BACKEND::idle(TAP_STATE state, std::uint64_t count)
{
    const bool tms = state == TAP_STATE::RESET;
    // Long waits go out in pieces of at most 1048576 clocks, so memory stays bounded: 2500000
    // clocks become two full pieces and one of 402848. A full piece reuses the same vectors.
    const BITS chunk(std::size_t(std::min<std::uint64_t>(count, 1u << 20)), tms);
    const BITS tdi(chunk.size(), false);
    for (std::uint64_t left = count; left > 0;) {
        const std::size_t now = std::size_t(std::min<std::uint64_t>(left, chunk.size()));
        if (now == chunk.size())
            clock(chunk, tdi);
        else
            clock(BITS(now, tms), BITS(now, false));
        left -= now;
    }
}

// The player follows the states itself instead of asking the back end, so clocks that change state
// must pass through here. idle() may bypass it, because its clocks hold the state.
void SVF_PLAYER::clock(const BITS& tms, const BITS& tdi, BITS* tdo)
{
    if (tms.empty()) return;
    BITS out = m_backend.clock(tms, tdi);
    for (bool b : tms) m_state = tap_next(m_state, b);
    if (tdo != nullptr) *tdo = std::move(out);
}

bool SVF_PLAYER::go(TAP_STATE to)
{
    if (!stable(m_state) || !stable(to)) return false;
    // Already there: no clocks, except that RESET to RESET still sends one clock of TMS 1.
    if (m_state == to && to != TAP_STATE::RESET) return true;
    const BITS path = default_path(m_state, to);
    clock(path, BITS(path.size(), false));
    return m_state == to;
}

// Cuts the text into words and runs each statement at its ';', stopping at the first that fails.
// TAP state, sticky scan values and the statement count carry over into a further call; the error
// text and line number start afresh.
bool SVF_PLAYER::play(const std::string& text)
{
    m_error.clear();
    std::vector<std::string> words;
    std::string word;
    int statement_line = 1;
    m_line = 1;
    bool in_paren = false;
    auto flush = [&] {
        if (!word.empty()) {
            if (words.empty()) statement_line = m_line;
            words.push_back(word);
            word.clear();
        }
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Inside parentheses these characters start no comment; they stay in the value, where
        // scan() rejects them as digits.
        if (!in_paren && (c == '!' || (c == '/' && i + 1 < text.size() && text[i + 1] == '/'))) {
            flush();
            while (i < text.size() && text[i] != '\n') ++i;
            if (i < text.size()) ++m_line;
            continue;
        }
        if (c == '\n') ++m_line;
        if (in_paren) {
            if (c == ')') {
                in_paren = false;
                // A parenthesised value becomes one word with its spaces and line breaks dropped,
                // brackets kept: "(0F", a newline and "3A)" arrive as "(0F3A)".
                words.push_back(word + ")");
                word.clear();
            } else if (!std::isspace(static_cast<unsigned char>(c))) {
                word += c;
            }
            continue;
        }
        if (c == '(') {
            flush();
            in_paren = true;
            word = "(";
            continue;
        }
        if (c == ';') {
            flush();
            ++m_statement;
            const int line = m_line;
            m_line = statement_line;
            if (words.empty()) return fail("empty statement");
            if (!statement(words)) return false;
            if (m_hook) m_hook(m_statement, m_state, m_scans);
            m_line = line;
            words.clear();
            continue;
        }
        if (std::isspace(static_cast<unsigned char>(c))) {
            flush();
            continue;
        }
        word += c;
    }
    flush();
    if (in_paren) return fail("unterminated parenthesis");
    if (!words.empty()) {
        ++m_statement;
        m_line = statement_line;
        return fail("missing ';' after " + words.front());
    }
    return true;
}

// Runs one statement; w[0] is the keyword in any letter case. Words are checked before clocks go
// out for everything but STATE, which moves while it reads its list.
bool SVF_PLAYER::statement(const std::vector<std::string>& w)
{
    const std::string key = upper(w[0]);
    if (key == "ENDIR" || key == "ENDDR") {
        TAP_STATE s;
        if (w.size() != 2 || !state_name(upper(w[1]), &s) || !stable(s)) return fail(key + " needs a stable state");
        (key == "ENDIR" ? m_end_ir : m_end_dr) = s;
        return true;
    }
    if (key == "TRST") {
        static const char* const MODES[] = {"ON", "OFF", "Z", "ABSENT"};
        if (w.size() != 2 ||
            std::none_of(std::begin(MODES), std::end(MODES), [&](const char* m) { return upper(w[1]) == m; }))
            return fail("bad TRST");
        return true;
    }
    if (key == "FREQUENCY") {
        if (w.size() == 1) return true;
        char* end = nullptr;
        const double f = std::strtod(w[1].c_str(), &end);
        if (w.size() != 3 || *end != 0 || upper(w[2]) != "HZ" || f <= 0) return fail("bad FREQUENCY");
        m_frequency = f;
        return true;
    }
    if (key == "STATE") {
        if (w.size() < 2) return fail("STATE without a state");
        for (std::size_t i = 1; i < w.size(); ++i) {
            TAP_STATE s;
            if (!state_name(upper(w[i]), &s)) return fail("unknown state " + w[i]);
            if (i + 1 == w.size() && !stable(s)) return fail("STATE must end in a stable state");
            if (stable(s)) {
                if (!go(s)) return fail("no path to " + w[i]);
            } else {
                // One step to a neighbouring state.
                if (tap_next(m_state, false) == s)
                    clock({false}, {false});
                else if (tap_next(m_state, true) == s)
                    clock({true}, {false});
                else
                    return fail("state " + w[i] + " is not next to the current state");
            }
        }
        return true;
    }
    if (key == "RUNTEST") {
        std::size_t i = 1;
        TAP_STATE run = m_run_state;
        if (i < w.size() && state_name(upper(w[i]), &run)) {
            if (!stable(run)) return fail("RUNTEST run state must be stable");
            ++i;
        }
        if (i + 1 >= w.size() || upper(w[i + 1]) != "TCK") return fail("RUNTEST needs a count of TCK");
        for (char c : w[i])
            if (!std::isdigit(static_cast<unsigned char>(c))) return fail("bad RUNTEST count " + w[i]);
        const std::uint64_t count = std::strtoull(w[i].c_str(), nullptr, 10);
        i += 2;
        TAP_STATE end = run;
        bool end_given = false;
        if (i < w.size()) {
            if (upper(w[i]) != "ENDSTATE" || i + 2 != w.size() || !state_name(upper(w[i + 1]), &end) || !stable(end))
                return fail("bad RUNTEST end state");
            end_given = true;
        } else if (m_run_end_given) {
            end = m_run_end;
        }
        // The new defaults are stored once the whole statement has parsed, so a malformed RUNTEST
        // leaves the old ones in place.
        if (end_given) {
            m_run_end = end;
            m_run_end_given = true;
        }
        m_run_state = run;
        if (!go(run)) return fail("no path to the run state");
        // Clocks in the run state (TMS 1 holds Test-Logic-Reset, 0 the others).
        if (count > 0) m_backend.idle(run, count);
        m_run_clocks += count;
        if (!go(end)) return fail("no path to the end state");
        return true;
    }
    if (key == "SIR" || key == "SDR") return full_scan(key == "SIR", key, w);
    if (key == "HIR" || key == "HDR" || key == "TIR" || key == "TDR") {
        // Headers and trailers are recorded here and sent later, by each full_scan() of the same
        // kind.
        STICKY& s = key == "HIR" ? m_hir : key == "HDR" ? m_hdr : key == "TIR" ? m_tir : m_tdr;
        return scan(w, s, false, nullptr);
    }
    return fail("unknown statement " + w[0]);
}

// Parses a scan statement into its sticky record; out (when given) gets
// the TDO expectation and the MASK as pairs (compare only where mask is 1).
bool SVF_PLAYER::scan(const std::vector<std::string>& w, STICKY& s, bool, BITS* out)
{
    if (w.size() < 2) return fail(w[0] + " without a length");
    for (char c : w[1])
        if (!std::isdigit(static_cast<unsigned char>(c))) return fail("bad length " + w[1]);
    const std::uint32_t length = std::uint32_t(std::strtoul(w[1].c_str(), nullptr, 10));
    const bool changed = !s.known || length != s.length;
    BITS tdo, tdi, mask, smask;
    bool has_tdo = false, has_tdi = false, has_mask = false, has_smask = false;
    for (std::size_t i = 2; i < w.size(); i += 2) {
        const std::string part = upper(w[i]);
        if (i + 1 >= w.size() || w[i + 1].size() < 2 || w[i + 1].front() != '(' || w[i + 1].back() != ')')
            return fail("bad " + part + " value");
        const std::string digits = w[i + 1].substr(1, w[i + 1].size() - 2);
        BITS bits(length, false);
        std::size_t bit = 0;
        // The last digit holds bits 0 to 3, so digits are read from the end. With length 6, "2D"
        // sets bits 0, 2 and 3 from D and bit 5 from 2.
        for (std::size_t d = digits.size(); d-- > 0; bit += 4) {
            const char c = char(std::toupper(static_cast<unsigned char>(digits[d])));
            int v;
            if (c >= '0' && c <= '9')
                v = c - '0';
            else if (c >= 'A' && c <= 'F')
                v = c - 'A' + 10;
            else
                return fail(std::string("non-hexadecimal digit '") + digits[d] + "'");
            for (int b = 0; b < 4; ++b) {
                if (!((v >> b) & 1)) continue;
                // Judged by set bits alone, so leading zeros are fine: for length 5, "1F" and
                // "001F" fit, "3F" does not.
                if (bit + b >= length) return fail("value wider than the length");
                bits[bit + b] = true;
            }
        }
        BITS* target = nullptr;
        bool* flag = nullptr;
        if (part == "TDI") {
            target = &tdi;
            flag = &has_tdi;
        } else if (part == "TDO") {
            target = &tdo;
            flag = &has_tdo;
        } else if (part == "MASK") {
            target = &mask;
            flag = &has_mask;
        } else if (part == "SMASK") {
            target = &smask;
            flag = &has_smask;
        } else {
            return fail("unknown scan part " + w[i]);
        }
        if (*flag) return fail(part + " given twice");
        *target = std::move(bits);
        *flag = true;
    }
    // Old TDI bits would not fit a new length. Up to here s is untouched, so a rejected statement
    // leaves the sticky values as they were.
    if (changed && !has_tdi && length > 0) return fail("TDI required when the length changes");
    if (changed) {
        // A new length resets both masks to all ones; with an unchanged length an earlier MASK
        // holds. After SDR 8 with MASK (0F), another SDR 8 without one compares the low four bits,
        // an SDR 16 all sixteen.
        s.mask.assign(length, true);
        s.smask.assign(length, true);
    }
    if (length == 0) s.tdi.clear();  // a header or trailer of length 0 shifted its old TDI bits again
    s.length = length;
    s.known = true;
    if (has_tdi) s.tdi = std::move(tdi);
    if (has_mask) s.mask = std::move(mask);
    if (has_smask) s.smask = std::move(smask);
    if (out != nullptr) {
        out->clear();
        if (has_tdo) {
            out->reserve(2 * std::size_t{length});
            for (std::uint32_t i = 0; i < length; ++i) {
                out->push_back(tdo[i]);
                out->push_back(s.mask[i]);
            }
        }
    }
    return true;
}

// Sends header, data and trailer as one shift and compares the data part. The three records belong
// to the same register kind, so an HDR never affects an SIR.
bool SVF_PLAYER::full_scan(bool ir, const std::string& keyword, const std::vector<std::string>& w)
{
    STICKY& s = ir ? m_sir : m_sdr;
    BITS expected;
    if (!scan(w, s, true, &expected)) return false;
    const STICKY& header = ir ? m_hir : m_hdr;
    const STICKY& trailer = ir ? m_tir : m_tdr;
    BITS tdi;
    auto add = [&](const STICKY& part) {
        if (part.known) tdi.insert(tdi.end(), part.tdi.begin(), part.tdi.end());
    };
    const bool bare = (!header.known || header.tdi.empty()) && (!trailer.known || trailer.tdi.empty());
    std::size_t data_at = 0;
    if (bare) {
        tdi = s.tdi;  // a whole copy moves words, not bits
    } else {
        tdi.reserve((header.known ? header.tdi.size() : 0) + s.tdi.size() + (trailer.known ? trailer.tdi.size() : 0));
        add(header);
        // Header bits go first and so end in the devices nearest TDO; their captured bits also
        // come out first. The data therefore starts at the same offset in TDI and in TDO.
        data_at = tdi.size();
        tdi.insert(tdi.end(), s.tdi.begin(), s.tdi.end());
        add(trailer);
    }
    if (!stable(m_state)) return fail("scan from an unstable state");
    // To Select-DR-Scan along the default paths, then to the shift state.
    BITS tms;
    // From a pause state the ones lead through Exit2 and Update to DRSELECT, so a register left
    // pausing is updated on the way.
    switch (m_state) {
        case TAP_STATE::RESET:
            tms = {0, 1};
            break;
        case TAP_STATE::IDLE:
            tms = {1};
            break;
        default:
            tms = {1, 1, 1};
            break;
    }
    // One more 1 moves on to IRSELECT; the two zeros then go through capture into the shift state.
    if (ir) tms.push_back(1);
    tms.push_back(0);
    tms.push_back(0);
    // The whole scan (to the shift state, the shift, Exit1 to the end state)
    // goes to the back end in one call; the states are followed here first.
    TAP_STATE state = m_state;
    for (bool b : tms) state = tap_next(state, b);
    if (state != (ir ? TAP_STATE::IRSHIFT : TAP_STATE::DRSHIFT)) return fail("did not reach the shift state");
    // The clock at this index is the first to shift. From IDLE an SDR has tms {1, 0, 0} here, so
    // shifting starts at index 3.
    const std::size_t shift_at = tms.size();
    BITS all_tdi;
    all_tdi.reserve(shift_at + tdi.size() + 8);
    all_tdi.resize(shift_at, false);
    if (!tdi.empty()) {
        // The last bit shifts on the clock that leaves the shift state: eight bits take seven
        // zeros and a one.
        tms.insert(tms.end(), tdi.size() - 1, false);
        tms.push_back(true);
        all_tdi.insert(all_tdi.end(), tdi.begin(), tdi.end());
    } else {
        tms.push_back(true);
        all_tdi.push_back(false);
    }
    const TAP_STATE end = ir ? m_end_ir : m_end_dr;
    // From Exit1 to the end state. Ending in the pause state of the same register takes one 0 and
    // skips Update, which then happens when a later statement leaves the pause; the last case
    // crosses through Update to the other register's pause state.
    BITS rest;
    if (end == TAP_STATE::IDLE)
        rest = {1, 0};
    else if (end == TAP_STATE::RESET)
        rest = {1, 1, 1, 1};
    else if (end == (ir ? TAP_STATE::IRPAUSE : TAP_STATE::DRPAUSE))
        rest = {0};
    else
        rest = ir ? BITS{1, 1, 0, 1, 0} : BITS{1, 1, 1, 0, 1, 0};
    tms.insert(tms.end(), rest.begin(), rest.end());
    all_tdi.resize(tms.size(), false);
    BITS out;
    clock(tms, all_tdi, &out);
    if (m_state != end) return fail("did not reach the end state");
    const auto data = tdi.begin() + std::ptrdiff_t(data_at);
    SVF_SCAN record{ir, data_at == 0 && tdi.size() == s.length ? tdi : BITS(data, data + std::ptrdiff_t(s.length)), {}};
    if (!tdi.empty()) {
        // Skips the way in and the header: for an SIR from IDLE behind a 4-bit header, shift_at is
        // 4 and data_at 4, so data starts at out[8].
        const auto from = out.begin() + std::ptrdiff_t(shift_at + data_at);
        record.tdo.assign(from, from + std::ptrdiff_t(s.length));
    }
    for (std::size_t i = 0; i + 1 < expected.size(); i += 2) {
        const std::size_t bit = i / 2;
        if (expected[i + 1] && record.tdo[bit] != expected[i]) {
            BITS wanted;
            for (std::size_t k = 0; k + 1 < expected.size(); k += 2) wanted.push_back(expected[k]);
            // Taken before the move below empties record; the scan is kept even when it fails, so
            // its TDO can be examined.
            const std::string hex = svf_hex(record.tdo);
            m_scans.push_back(std::move(record));
            return fail(keyword + " TDO differs at bit " + std::to_string(bit) + ": expected " + svf_hex(wanted) +
                        " got " + hex);
        }
    }
    m_scans.push_back(std::move(record));
    return true;
}

}  // namespace PGM_TEST
