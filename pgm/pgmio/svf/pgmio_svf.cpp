// The SVF writer: its state, the statement writer (the only code that puts
// SVF text into the file), the legal notice and header, the TCK frequency
// texts and the clock arithmetic.
#include <sys/stat.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <ostream>
#include <string_view>

#include "../stapl/pgmio_jtag_uni_engine.h"
#include "core_fileio.h"
#include "core_general.h"
#include "core_settings.h"
#include "core_version.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_msg.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_support.h"
#include "pgmio_svf_export.h"

namespace {

const char* const SOURCE_SVF = "pgm/pgmio/pgmio_svf";
// Column at which scan statements are broken. A continuation line begins with a tab, which counts
// as one column. The other statements are written without breaks.
constexpr std::uint32_t LINE_LIMIT = 256;
// The longest clock count one RUNTEST carries.
constexpr std::uint64_t MAX_RUNTEST_CLOCKS = 2147483647u;

// Indexed by the statement kind, so the order must follow SVFE_STATEMENT. RUNTEST stands twice
// because two kinds share the keyword.
const char* const STATEMENT_KEYWORDS[] = {"ENDDR", "ENDIR", "TRST",    "HDR",     "HIR",   "SDR", "SIR",
                                          "TDR",   "TIR",   "RUNTEST", "RUNTEST", "STATE", ""};

bool has_text(const char* comment)
{
    return comment != nullptr && comment[0] != 0;
}

// Ends a statement's line, with the comment behind it if there is one. The caller's buffer is
// emptied after use, so it must be writable, and a comment passed to several statements in a row
// appears only on the first; write_runtest_clocks depends on that.
void end_line(std::ostream& out, char* comment)
{
    if (has_text(comment)) {
        out << " !" << comment;
        comment[0] = 0;
    }
    out << '\n';
}

constexpr char HEX_DIGITS[] = "0123456789ABCDEF";
// Bytes of a scan that the hex writer assembles at a time.
constexpr std::size_t SCAN_CHUNK = std::size_t(1) << 14;
// The hex writer's output block. Blocks end at multiples of its size in the
// file: writes that start and end inside pages make the page cache handle
// several small pieces per block instead of one large one.
constexpr std::size_t HEX_BLOCK = std::size_t(1) << 20;

// The two hex digits of k bytes, the highest byte (top[-1]) first.
void hex_bytes(const std::uint8_t* top, std::uint32_t k, char* dst)
{
    // The two digits of every byte value, so that a byte is one copy.
    static const auto PAIRS = [] {
        std::array<char, 512> pairs{};
        for (unsigned v = 0; v < 256; ++v) {
            // Byte v has its digits at 2v and 2v + 1: for 0x2B, which is 43, pairs[86] is '2' and
            // pairs[87] is 'B'.
            pairs[2 * v] = HEX_DIGITS[v >> 4];
            pairs[2 * v + 1] = HEX_DIGITS[v & 0xF];
        }
        return pairs;
    }();
#if defined(__SSE2__)
    // Sixteen bytes at a time: reversed, split into nibbles, digits by
    // '0' + n (+ 7 above 9), interleaved high nibble first.
    const __m128i low = _mm_set1_epi8(0x0F), nine = _mm_set1_epi8(9), gap = _mm_set1_epi8(7), zero = _mm_set1_epi8('0');
    const auto digits = [&](__m128i v) {
        return _mm_add_epi8(_mm_add_epi8(v, zero), _mm_and_si128(_mm_cmpgt_epi8(v, nine), gap));
    };
    // The 32 digits of bytes from[15] down to from[0].
    const auto group = [&](const std::uint8_t* from, char* to) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        // The byte order is reversed in three steps, as SSE2 has no general byte shuffle: the four
        // 32-bit words, then the 16-bit halves of each word, then the two bytes of each half.
        x = _mm_shuffle_epi32(x, _MM_SHUFFLE(0, 1, 2, 3));
        x = _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, _MM_SHUFFLE(2, 3, 0, 1)), _MM_SHUFFLE(2, 3, 0, 1));
        x = _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
        // The shift works on 16-bit lanes and so drags bits of the neighbouring byte into the
        // upper nibble; the mask removes them.
        const __m128i high = _mm_and_si128(_mm_srli_epi16(x, 4), low), lows = _mm_and_si128(x, low);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), digits(_mm_unpacklo_epi8(high, lows)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16), digits(_mm_unpackhi_epi8(high, lows)));
    };
    if (k >= 16) {
        // Both ends are kept before the loop moves top and dst, because the closing group is
        // placed from them.
        const std::uint8_t* const lowest = top - k;
        char* const end = dst + 2 * std::size_t(k);
        for (; k >= 16; k -= 16, dst += 32) group(top -= 16, dst);
        // Fewer than 16 bytes left: the last 16 bytes once more, over
        // digits already written with the same values.
        if (k != 0) group(lowest, end - 32);
        return;
    }
#endif
    for (; k > 0; --k, dst += 2) std::memcpy(dst, &PAIRS[2 * *--top], 2);
}

// Gives the index of the highest set bit and -1 for zero, so a zero factor passes the overflow
// test in compute_n_tcks.
int highest_bit(std::uint64_t value)
{
    int index = -1;
    while (value != 0) {
        ++index;
        value >>= 1;
    }
    return index;
}

}  // namespace

const char* pgmio_svf_member_name(PGMIO_SVF_MEMBER member)
{
    static const char* const NAMES[] = {
#define PGMIO_SVF_MEMBER_TEXT(name) #name,
        PGMIO_SVF_FAMILY_MEMBERS(PGMIO_SVF_MEMBER_TEXT)
#undef PGMIO_SVF_MEMBER_TEXT
    };
    // A value outside the list, a negative one included, becomes an index past the end and yields
    // empty text.
    const auto index = std::size_t(member);
    return index < std::size(NAMES) ? NAMES[index] : "";
}

PGMIO_SVF::PGMIO_SVF(SVFE_OPERATION operation, bool blank_check, long tck_frequency, SVFE_PROG_VOLTAGE voltage,
                     bool skip_sram_configuration)
    : m_voltage(int(voltage)),
      m_operation(int(operation)),
      m_blank_check(blank_check),
      m_tck_frequency(std::int32_t(tck_frequency)),
      m_skip_sram_configuration(skip_sram_configuration)
{
    m_operation_mask = 16;
    // Five preload patterns: one bit set in every five, buffer i at the bit
    // positions p with p mod 5 = 4 - i.
    static const std::uint8_t GROUP[5] = {0x10, 0x42, 0x08, 0x21, 0x84};
    for (unsigned i = 0; i < 5; ++i) {
        std::vector<std::uint8_t> buffer(100);
        // Five bytes are 40 bits, a whole number of five-bit periods, so the pattern repeats every
        // five bytes. Starting two bytes later moves it by 16 bits, which is one position modulo
        // 5: buffer 0 begins with 0x10 (bit 4), buffer 1 with 0x08 (bit 3).
        for (unsigned b = 0; b < 100; ++b) buffer[b] = GROUP[(b + 2 * i) % 5];
        m_bit_patterns.push_back(std::move(buffer));
    }
    // A negative setting counts as 0.
    m_sfl_prepad = std::max(0, cfg_get_int_value("svf_sfl_prepad", 0));
    m_sfl_enhanced_ip = cfg_user_ini_is_on(79);
}

PGMIO_SVF::~PGMIO_SVF() = default;

// ---------------------------------------------------------------------------
// Statements
// ---------------------------------------------------------------------------

void PGMIO_SVF::create_statement(SVFE_STATEMENT kind, const char* argument, char* comment)
{
    // The overloads are chosen by their parameters, not by the kind, so each one checks that the
    // kind it was given is one it can write.
    if (kind != SVFE_ENDDR && kind != SVFE_ENDIR && kind != SVFE_TRST)
        pgmio_internal_error("wrong create statement function", SOURCE_SVF, __LINE__);
    PGMIO_CHECK(SOURCE_SVF, argument != nullptr, "create statement type 1");
    std::ostream& out = *m_out;
    out << STATEMENT_KEYWORDS[kind] << ' ' << argument << ';';
    end_line(out, comment);
}

void PGMIO_SVF::create_statement(SVFE_STATEMENT kind, std::uint32_t n_states, const char* const* states, char* comment)
{
    if (kind != SVFE_STATE || n_states == 0 || states == nullptr)
        pgmio_internal_error("wrong create statement function", SOURCE_SVF, __LINE__);
    std::ostream& out = *m_out;
    out << "STATE";
    for (std::uint32_t i = 0; i < n_states; ++i) out << ' ' << states[i];
    out << ';';
    end_line(out, comment);
}

void PGMIO_SVF::create_statement(SVFE_STATEMENT kind, char* comment)
{
    // The '!' is written in any case, so a null or empty comment gives a bare "!" line, used as a
    // spacer.
    if (kind != SVFE_COMMENT) pgmio_internal_error("wrong create statement function", SOURCE_SVF, __LINE__);
    *m_out << '!';
    if (has_text(comment)) {
        *m_out << comment;
        comment[0] = 0;
    }
    *m_out << '\n';
}

void PGMIO_SVF::create_statement(SVFE_STATEMENT kind, const char* run_state, std::uint32_t clocks,
                                 const char* end_state, char* comment)
{
    if (kind != SVFE_RUNTEST && kind != SVFE_RUNTEST2)
        pgmio_internal_error("wrong create statement function", SOURCE_SVF, __LINE__);
    std::ostream& out = *m_out;
    // A state is named only when it differs from the last one written, because an SVF reader keeps
    // it. Two equal waits become "RUNTEST IDLE 100 TCK ENDSTATE IDLE;" and then "RUNTEST 100
    // TCK;". RUNTEST text written around this method would leave m_run_state and m_endstate out of
    // step with the file.
    if (run_state != nullptr && m_run_state != run_state) {
        out << "RUNTEST " << run_state << ' ' << clocks << " TCK";
        m_run_state = run_state;
    } else {
        out << "RUNTEST" << ' ' << clocks << " TCK";
    }
    // The end state is remembered separately; null leaves it out and keeps the remembered one.
    if (end_state != nullptr && m_endstate != end_state) {
        out << " ENDSTATE " << end_state << ';';
        m_endstate = end_state;
    } else {
        out << ';';
    }
    end_line(out, comment);
}

// Writes the n_bits of a scan as hex digits, highest bits first. The runs are listed from bit 0
// upwards; each has source bytes or, with null bytes, is all ones or all zeros. The column comes
// in and goes out so that the caller can go on breaking lines where this method stopped.
void PGMIO_SVF::write_hex(const SCAN_RUN* runs, std::size_t n_runs, std::uint32_t n_bits, std::uint32_t& column)
{
    // The loops below find a run by adding up lengths, so runs that do not cover the scan exactly
    // would send them past the array.
    std::uint64_t covered = 0;
    for (std::size_t k = 0; k < n_runs; ++k) covered += runs[k].n_bits;
    PGMIO_CHECK(SOURCE_SVF, covered == n_bits, "runs cover the scan");
    std::ostream& out = *m_out;
    // The text goes out in large blocks: long configuration scans are most
    // of a file's bytes. The column is kept in a local, which the block's
    // stores cannot alias.
    const std::size_t digits_total = std::size_t(n_bits) / 4 + 2;
    // An upper estimate of digits plus line breaks. A break costs two characters for at most 254
    // digits, so one in 64 is ample. For 1000 bits this gives 252 + 3 + 8 = 263, and a short scan
    // needs only a small buffer and a single write.
    const std::size_t text_total = digits_total + digits_total / 64 + 8;
    const std::size_t block = std::min(HEX_BLOCK, text_total);
    // A block goes out once `limit` bytes are ready; the first ends where
    // the stream's position reaches a multiple of the block size (when the
    // stream tells it), the others are whole blocks.
    std::size_t limit = block;
    if (text_total > HEX_BLOCK) {
        const std::streamoff at = out.tellp();
        // At position 3000000 the stream is 902848 bytes into a block, so the first write has
        // 145728 bytes. A stream that cannot tell its position returns -1 and starts with a whole
        // block.
        if (at > 0) limit = HEX_BLOCK - std::size_t(at) % HEX_BLOCK;
    }
    // Room for a block and one more line.
    if (m_hex_text.size() < block + LINE_LIMIT + 16) m_hex_text.resize(block + LINE_LIMIT + 16);
    // The pointer holds for the whole scan, because the buffer is not resized again below.
    char* const text = m_hex_text.data();
    std::size_t used = 0;
    std::uint32_t col = column;
    // Writes out a full block; called before each line's worth of text.
    const auto make_room = [&] {
        // Between two calls the text grows by at most one break and one line, which is the extra
        // room the buffer was given beyond a block.
        if (used >= limit) {
            out.write(text, std::streamsize(limit));
            used -= limit;
            // The first limit can be very small, so the leftover may overlap its new place; that
            // takes memmove, not memcpy.
            std::memmove(text, text + limit, used);
            limit = HEX_BLOCK;
        }
    };
    // A line break comes before digits that would pass the limit.
    const auto break_line = [&](std::uint32_t digits) {
        // With two digits, column 254 still takes them and column 255 breaks first.
        if (col > LINE_LIMIT - digits) {
            text[used++] = '\n';
            text[used++] = '\t';
            col = 1;
        }
    };
    // Whole bytes base[count - 1] down to base[0], up to a line at a time.
    const auto emit = [&](const std::uint8_t* base, std::uint64_t count) {
        while (count > 0) {
            make_room();
            break_line(2);
            // After break_line(2) the column is at most 254, so k is at least 1 and the loop moves
            // on. A fresh line at column 1 takes 127 bytes, which leaves the column at 255 and
            // forces the next break.
            const std::uint32_t k = std::uint32_t(std::min<std::uint64_t>((LINE_LIMIT - col) / 2, count));
            hex_bytes(base + count, k, text + used);
            count -= k;
            used += 2 * std::size_t(k);
            col += 2 * k;
        }
    };
    // Scan byte j bit by bit from every run (the bytes that runs share).
    const auto mixed_byte = [&](std::uint64_t j) {
        // Scan bits are matched against each run's range in turn; bits beyond the end of the scan
        // stay 0.
        std::uint8_t v = 0;
        std::uint64_t start = 0;
        for (std::size_t k = 0; k < n_runs; start += runs[k++].n_bits) {
            for (unsigned b = 0; b < 8; ++b) {
                const std::uint64_t bit = 8 * j + b;
                if (bit < start || bit >= start + runs[k].n_bits) continue;
                const std::uint64_t at = bit - start;
                if (runs[k].bytes != nullptr ? (runs[k].bytes[at / 8] >> (at % 8)) & 1u : runs[k].ones)
                    v = std::uint8_t(v | (1u << b));
            }
        }
        return v;
    };
    // The bits above the last whole byte go out first, in one digit for up to four bits and two
    // for more. For 10 bits, top is 1 and r is 2: one digit for bits 9 and 8, then byte 0, three
    // digits in all.
    std::uint64_t top = n_bits / 8;
    const std::uint32_t r = n_bits % 8;
    if (r != 0) {
        const std::uint8_t high = std::uint8_t(mixed_byte(top) & ((1u << r) - 1));
        const std::uint32_t digits = r <= 4 ? 1 : 2;
        make_room();
        break_line(digits);
        if (digits == 2) text[used++] = HEX_DIGITS[high >> 4];
        text[used++] = HEX_DIGITS[high & 0xF];
        col += digits;
    }
    // Whole bytes, highest first: stretches inside one run come straight
    // from its source (or through the chunk buffer when shifted or constant).
    if (m_scan_chunk.size() < SCAN_CHUNK) m_scan_chunk.resize(SCAN_CHUNK);
    std::uint8_t* const chunk = m_scan_chunk.data();
    // The runs are walked from the last one down. start is the first scan bit of run k; n_bits
    // with k = n_runs means that no run has been entered yet.
    std::size_t k = n_runs;
    std::uint64_t start = n_bits;
    while (top > 0) {
        const std::uint64_t bit = 8 * (top - 1);
        while (k > 0 && start > bit) start -= runs[--k].n_bits;
        const SCAN_RUN& run = runs[k];
        // Run k holds the lowest bit of this byte but ends before its highest, so the byte is
        // shared. With runs of 12 and 20 bits, bytes 3 and 2 come from the second run, byte 1 is
        // mixed bit by bit, and byte 0 comes from the first run.
        if (bit + 8 > start + run.n_bits) {
            --top;
            chunk[0] = mixed_byte(top);
            emit(chunk, 1);
            continue;
        }
        // The lowest scan byte that lies wholly inside the run. The byte at top - 1 does too, so
        // there is at least one byte to emit and the loop always advances.
        const std::uint64_t first = (start + 7) / 8;
        const unsigned shift = unsigned(start % 8);
        if (run.bytes != nullptr && shift == 0) {
            emit(run.bytes + (first - start / 8), top - first);
            top = first;
            continue;
        }
        // Takes at most one chunk and stays inside the run; the inner min keeps the unsigned
        // subtraction from wrapping when fewer bytes are left.
        const std::uint64_t lo = std::max<std::uint64_t>(first, top - std::min<std::uint64_t>(top, SCAN_CHUNK));
        const std::size_t count = std::size_t(top - lo);
        if (run.bytes == nullptr) {
            std::memset(chunk, run.ones ? 0xFF : 0x00, count);
        } else {
            // Byte j holds source bits 8 j - start up: two source bytes each.
            const std::uint8_t* src = run.bytes + (lo - start / 8);
            // shift is 1 to 7 here, so first lies above start / 8 and src - 1 is still inside the
            // run. For a run that starts at bit 12, scan byte 2 is the low nibble of source byte 1
            // above the high nibble of source byte 0.
            const std::uint8_t* below = src - 1;
            for (std::size_t i = 0; i < count; ++i)
                chunk[i] = std::uint8_t((src[i] << shift) | (below[i] >> (8 - shift)));
        }
        emit(chunk, count);
        top = lo;
    }
    if (used != 0) out.write(text, std::streamsize(used));
    column = col;
}

void PGMIO_SVF::create_statement(SVFE_STATEMENT kind, std::uint32_t n_bits, const std::uint8_t* tdi,
                                 const std::uint8_t* tdo, const std::uint8_t* mask, const std::uint8_t* smask,
                                 char* comment)
{
    // The plain form wraps its TDI bytes as a single run; a null TDI leaves that part out of the
    // statement.
    const SCAN_RUN run{n_bits, tdi, false};
    scan_statement(kind, n_bits, tdi != nullptr ? &run : nullptr, 1, tdo, mask, smask, comment);
}

// Writes an SDR whose TDI is pieced together from runs, so that long constant or shifted stretches
// need no buffer of the whole scan.
void PGMIO_SVF::sdr_runs(std::uint32_t n_bits, const std::vector<SCAN_RUN>& tdi, char* comment)
{
    scan_statement(SVFE_SDR, n_bits, tdi.data(), tdi.size(), nullptr, nullptr, nullptr, comment);
}

void PGMIO_SVF::scan_statement(SVFE_STATEMENT kind, std::uint32_t n_bits, const SCAN_RUN* tdi, std::size_t n_tdi,
                               const std::uint8_t* tdo, const std::uint8_t* mask, const std::uint8_t* smask,
                               char* comment)
{
    // The scan kinds are tested as a range, so HDR to TIR must stay neighbours in the enum.
    if (kind < SVFE_HDR || kind > SVFE_TIR)
        pgmio_internal_error("wrong create statement function", SOURCE_SVF, __LINE__);
    std::ostream& out = *m_out;
    const std::uint32_t n_bytes = (n_bits + 7) / 8;
    if (kind == SVFE_SDR) {
        if (mask != nullptr) {
            // A MASK equal to the last one written for this length is left out of the text. After
            // "SDR 32" with a MASK, another "SDR 32" with the same one is written without it.
            if (n_bits == m_mask_cache_bits && m_mask_cache.size() >= n_bytes &&
                std::equal(mask, mask + n_bytes, m_mask_cache.begin())) {
                mask = nullptr;  // the reader keeps the MASK of the same length
            } else {
                if (m_mask_cache.size() < n_bytes) m_mask_cache.resize(n_bytes);
                std::copy(mask, mask + n_bytes, m_mask_cache.begin());
                m_mask_cache_bits = n_bits;
            }
        } else if (n_bits != m_mask_cache_bits) {
            // An SDR of another length without a MASK ends the reader's stored one, so the copy is
            // dropped too and the next MASK is written in full.
            std::vector<std::uint8_t>().swap(m_mask_cache);
            m_mask_cache_bits = 0;
        }
    }
    const std::string head = std::string(STATEMENT_KEYWORDS[kind]) + ' ' + std::to_string(n_bits);
    out << head;
    // Counting starts behind the keyword and the length, which share the first line with the data.
    std::uint32_t column = std::uint32_t(head.size());
    auto part = [&](const char* opener, const SCAN_RUN* runs, std::size_t n_runs) {
        if (runs == nullptr) return;
        const std::uint32_t length = std::uint32_t(std::strlen(opener));
        // An opener is never split: if it does not fit, it moves to a new line whole.
        if (column > LINE_LIMIT - length) {
            out.write("\n\t", 2);
            column = 1;
        }
        column += length;
        out << opener;
        write_hex(runs, n_runs, n_bits, column);
        // The digits may have filled the line, so the closing bracket gets its own check.
        if (column >= LINE_LIMIT) {
            out.write("\n\t", 2);
            column = 1;
        }
        out.put(')');
        ++column;
    };
    const auto single = [&](const char* opener, const std::uint8_t* bits) {
        const SCAN_RUN run{n_bits, bits, false};
        part(opener, bits != nullptr ? &run : nullptr, 1);
    };
    part(" TDI (", tdi, n_tdi);
    single(" TDO (", tdo);
    single(" MASK (", mask);
    single(" SMASK (", smask);
    if (column >= LINE_LIMIT) {
        out.write("\n\t", 2);
        column = 1;
    }
    out.put(';');
    // A comment that would pass the limit goes to a line of its own: at column 200 with 60
    // characters, 201 > 196 breaks. The min keeps the unsigned subtraction from wrapping for a
    // comment longer than the limit.
    if (has_text(comment) && column + 1 > LINE_LIMIT - std::min<std::size_t>(LINE_LIMIT, std::strlen(comment)))
        out.write("\n\t", 2);
    end_line(out, comment);
}

void PGMIO_SVF::runtest(const char* run_state, std::uint32_t microseconds, const char* end_state, char* comment)
{
    // The wait is turned into clocks at the TCK frequency of this moment, so the frequency must be
    // settled before the first wait is written.
    write_runtest_clocks(SVFE_RUNTEST, run_state, compute_qword_n_tcks(microseconds), end_state, comment);
}

void PGMIO_SVF::write_runtest_clocks(SVFE_STATEMENT kind, const char* run_state, std::uint64_t clocks,
                                     const char* end_state, char* comment)
{
    // Mended: a wait longer than one RUNTEST can carry is written as several
    // (it used to be cut to 32 bits).
    do {
        // 5000000000 clocks become 2147483647, 2147483647 and 705032706. The loop tests at its
        // end, so a wait of 0 clocks still writes one RUNTEST.
        const std::uint64_t now = std::min(clocks, MAX_RUNTEST_CLOCKS);
        create_statement(kind, run_state, std::uint32_t(now), end_state, comment);
        clocks -= now;
    } while (clocks != 0);
}

void PGMIO_SVF::runtest_long(std::uint64_t microseconds, char* comment)
{
    write_runtest_clocks(SVFE_RUNTEST, "IDLE", compute_qword_n_tcks(microseconds), "IDLE", comment);
}

void PGMIO_SVF::banner(const std::string& title)
{
    for (int i = 0; i < 3; ++i) *m_out << "!\n";
    *m_out << '!' << title << '\n';
    for (int i = 0; i < 3; ++i) *m_out << "!\n";
}

// An SVF comment ends with its line, so the title must not contain a line break.
void PGMIO_SVF::title_line(const std::string& title)
{
    *m_out << '!' << title << '\n';
}

void PGMIO_SVF::write_legal_msg(const char* prefix)
{
    // In this mode the legal text is left out here, and the version, file paths and file times are
    // left out of the header, so the output does not depend on them.
    if (cfg_is_on("pgmio_regtest")) return;
    *m_out << gen_get_legal_text(prefix != nullptr ? prefix : "");
}

bool PGMIO_SVF::open_output_file()
{
    // The stream is the caller's (the driver's output file, or a test's).
    if (m_out == nullptr) return false;
    // From here the start of the file is written in a fixed order: legal text, device list, notes,
    // frequency, the default states, and last the step into programming mode, whose result is
    // returned. The device chain must already be set, and its elements are used without a null
    // check.
    std::ostream& out = *m_out;
    const bool regtest = cfg_is_on("pgmio_regtest");
    write_legal_msg("!");
    out << "!\n";
    const std::vector<PGM_CHAIN_ELEMENT*>& chain = *m_device_chain;
    if (!regtest) {
        out << "!Brenmor Vista SVF converter " << ver_get_version() << '\n';
        out << "!\n";
        for (std::size_t i = 0; i < chain.size(); ++i) {
            const PGM_CHAIN_ELEMENT& element = *chain[i];
            const PGMIO_PCF_INFO* info = element.get_pcf_info();
            std::string name = info != nullptr ? info->get_jtag_device_name() : std::string();
            // The device's own name serves only when the programming file information gives none.
            if (name.empty() && element.get_device() != nullptr) name = element.get_device()->get_name();
            out << "!Device #" << (i + 1) << ": " << name;
            struct stat status {};
            const std::string path = info != nullptr ? info->get_pof_filename().fullpath() : std::string();
            // Path and time are printed only for a loaded file that still exists on disk.
            if (info != nullptr && info->is_obj_loaded() && !path.empty() && ::stat(path.c_str(), &status) == 0) {
                std::tm local{};
                ::localtime_r(&status.st_mtime, &local);
                char when[64] = {};
                ::asctime_r(&local, when);
                // The text from asctime_r ends with a line break of its own, which is why only the
                // other branch adds one.
                out << " - " << path << ' ' << when;
            } else {
                out << " - no programming file\n";
            }
        }
    }
    out << "!\n";
    bool any_image = false;
    std::string usercodes, checksums;
    bool any_checksum = false;
    for (std::size_t i = 0; i < chain.size(); ++i) {
        const PGM_CHAIN_ELEMENT& element = *chain[i];
        // Every element gets an entry, "-" when it has no value, so that the position in the list
        // matches the device number: "0000002B, -" for a chain of two.
        const std::string separator = i == 0 ? "" : ", ";
        char text[16];
        if (element.get_bitfield() != nullptr) {
            any_image = true;
            std::snprintf(text, sizeof text, "%08X", element.get_bitfield()->get_jtag_user_code());
            usercodes += separator + text;
        } else {
            usercodes += separator + "-";
        }
        // A checksum of 0 is treated as having none.
        const std::uint32_t checksum = element.get_checksum(true);
        if (checksum != 0) {
            any_checksum = true;
            std::snprintf(text, sizeof text, "%08X", checksum);
            checksums += separator + text;
        } else {
            checksums += separator + "-";
        }
    }
    if (any_image) out << "!NOTE \"USERCODE\" \"" << usercodes << "\";\n";
    out << "!\n";
    if (any_checksum) out << "!NOTE \"CHECKSUM\" \"" << checksums << "\";\n";
    // Two decimals in exponent form: 33000000 is written as 3.30E+07.
    char frequency[64];
    // Mended: a frequency of 2^31 Hz or more was written as a negative number.
    std::snprintf(frequency, sizeof frequency, "FREQUENCY %.2E HZ;\n", double(get_tck_frequency()));
    out << frequency;
    out << "!\n!\n!\n";
    // Sets what later scans rely on: data scans end in IDLE and instruction scans in IRPAUSE,
    // unless a later statement changes it. The STATE statement then brings the chain to IDLE.
    create_statement(SVFE_TRST, "ABSENT", nullptr);
    create_statement(SVFE_ENDDR, "IDLE", nullptr);
    create_statement(SVFE_ENDIR, "IRPAUSE", nullptr);
    const char* idle[] = {"IDLE"};
    create_statement(SVFE_STATE, 1, idle, nullptr);
    return enter_programming_mode();
}

// ---------------------------------------------------------------------------
// Frequency and clocks
// ---------------------------------------------------------------------------

std::uint32_t PGMIO_SVF::convert_frequency_string_to_uint(std::string text)
{
    // Reads a decimal number with an optional fraction and a unit of MHz, KHz or Hz in either
    // case, and returns whole hertz. Every refusal returns 0, which check_tck_frequency takes as
    // no frequency; a number without a unit is refused too.
    auto is_blank = [](char c) { return c == ' ' || c == '\t'; };
    std::size_t start = 0;
    while (start < text.size() && is_blank(text[start])) ++start;
    text.erase(0, start);
    // A leading 0 is refused: ".5MHz" gives 500000, but "0.5MHz" gives 0.
    if (text.empty() || std::strchr("-.123456789", text[0]) == nullptr) return 0;
    errno = 0;
    const long long integer = std::strtoll(text.c_str(), nullptr, 10);
    // Mended: a value beyond 32 bits is refused instead of wrapping.
    if (integer < 0 || errno == ERANGE || integer > 0xFFFFFFFFLL) return 0;
    std::size_t skip = 0;
    while (skip < text.size() && std::strchr("-0123456789", text[skip]) != nullptr) ++skip;
    std::string rest = text.substr(skip);

    std::string fraction;
    // Zeros right after the point are counted and then removed: "10.05" leaves the fraction "5"
    // with leading_zeros 1.
    std::size_t leading_zeros = 0;
    if (rest.size() >= 2 && rest[0] == '.' && std::isdigit(static_cast<unsigned char>(rest[1]))) {
        std::size_t n = 1;
        while (n < rest.size() && std::isdigit(static_cast<unsigned char>(rest[n]))) ++n;
        fraction = rest.substr(1, n - 1);
        rest.erase(0, n);
        while (leading_zeros < fraction.size() && fraction[leading_zeros] == '0') ++leading_zeros;
        fraction.erase(0, leading_zeros);
    }
    // A point that is still here, as in "10..5MHz" or "10.5.5MHz", makes the text invalid;
    // emptying the rest lets the unit search below refuse it.
    if (rest.find('.') != std::string::npos) rest.clear();

    const char* const UNIT_LETTERS = "MmKkHhZz";
    for (char c : rest)
        if (!is_blank(c) && std::strchr(UNIT_LETTERS, c) == nullptr) return 0;
    const std::size_t first_letter = rest.find_first_of(UNIT_LETTERS);
    if (first_letter == std::string::npos) return 0;
    rest.erase(0, first_letter);
    const std::string upper = pgmio_upper(rest);
    unsigned places = 0;
    if (upper.rfind("MHZ", 0) == 0) {
        places = 6;
        rest.erase(0, 3);
    } else if (upper.rfind("KHZ", 0) == 0) {
        places = 3;
        rest.erase(0, 3);
    } else if (upper.rfind("HZ", 0) == 0) {
        places = 0;
        rest.erase(0, 2);
    } else {
        return 0;
    }
    // Only blanks may follow the unit, so "10 MHzz" is refused.
    for (char c : rest)
        if (!is_blank(c)) return 0;

    std::uint64_t value = std::uint64_t(integer);
    std::size_t next = 0;
    // Each place multiplies by ten and takes the next fraction digit once the leading zeros are
    // used up. "10.05 MHz" goes 10, 100, 1005, and four more places give 10050000. Digits finer
    // than one hertz are dropped: "1.2345 KHz" is 1234.
    for (unsigned i = 0; i < places; ++i) {
        value *= 10;
        if (i >= leading_zeros && next < fraction.size()) value += std::uint64_t(fraction[next++] - '0');
        // Tested at every place, so the product cannot outgrow 64 bits before it is refused.
        if (value > 0xFFFFFFFFull) return 0;
    }
    return std::uint32_t(value);
}

// Cuts to one decimal instead of rounding, so the text never names a higher frequency: 1999999
// becomes "1.9 MHz", and 999 becomes "0.9 KHz".
std::string PGMIO_SVF::convert_uint_to_frequency_string(long hz)
{
    const unsigned long value = static_cast<unsigned long>(hz);
    char text[64];
    if (value / 1000000 != 0)
        std::snprintf(text, sizeof text, "%lu.%lu MHz", value / 1000000, (value % 1000000) / 100000);
    else
        std::snprintf(text, sizeof text, "%lu.%lu KHz", value / 1000, (value % 1000) / 100);
    return text;
}

// The blank check matters only for programming, where it adds the bit of value 4 and turns 3 into
// 7. An unknown operation gives 0.
std::uint32_t PGMIO_SVF::convert_svfe_op_to_pgm_op_mask(SVFE_OPERATION operation, bool blank_check)
{
    switch (operation) {
        case SVFE_OP_PROGRAM:
            return blank_check ? 7 : 3;
        case SVFE_OP_VERIFY:
            return 2;
        case SVFE_OP_SILICON_ID:
            return 1;
    }
    return 0;
}

std::uint64_t PGMIO_SVF::compute_qword_n_tcks(std::uint64_t microseconds) const
{
    // The member is signed; the cast restores frequencies of 2^31 Hz and more.
    const std::uint64_t f = std::uint32_t(m_tck_frequency);
    // us x f fits 64 bits for every 32-bit frequency below 2^32 us; beyond,
    // divide first.
    if (microseconds <= 0xFFFFFFFFull) return (microseconds * f + 999999) / 1000000;
    const std::uint64_t q = microseconds / 1000000, r = microseconds % 1000000;
    // Whole seconds give a whole number of clocks, so rounding up only the remainder gives the
    // same result as the direct formula.
    return q * f + (r * f + 999999) / 1000000;
}

std::uint32_t PGMIO_SVF::compute_n_tcks(std::uint32_t microseconds) const
{
    if (cfg_is_on("PGMIO_USE_NEW_TCK_EQN", true)) return std::uint32_t(compute_qword_n_tcks(microseconds));
    // With the setting off, the count is made in 32-bit arithmetic, with the frequency first
    // reduced to v / d clocks per microsecond: 33000000 Hz becomes 33 / 1, and 100000 Hz becomes
    // 100 / 1000.
    const std::uint32_t f = std::uint32_t(m_tck_frequency);
    std::uint32_t v = f, d = 1000000;
    if (f % 1000000 == 0) {
        v = f / 1000000;
        d = 1;
    } else if (f % 1000 == 0) {
        v = f / 1000;
        d = 1000;
    }
    const std::uint32_t us = microseconds;
    // A factor with highest bit h is below 2^(h + 1), so this sum bounds the product below 2^31
    // and it can be formed directly.
    if (highest_bit(us) + highest_bit(v) + 2 < 32) {
        const std::uint32_t product = us * v;
        return product / d + (product % d != 0 ? 1 : 0);
    }
    // The wait is split as q * d + r. For 50000001 us at 100 / 1000, q is 50000 and r is 1:
    // 5000000 clocks plus 100 / 1000 rounded up gives 5000001.
    const std::uint32_t q = us / d, r = us % d;
    const std::uint32_t part = r * v;
    return q * v + part / d + (part % d != 0 ? 1 : 0);
}

// Settles m_tck_frequency, on which all later waits depend. When it returns false the frequency is
// unchanged and a message has been posted.
bool PGMIO_SVF::check_tck_frequency(const std::string& requested, const std::string& maximum)
{
    const std::uint32_t wanted = convert_frequency_string_to_uint(requested);
    const std::uint32_t limit = convert_frequency_string_to_uint(maximum);
    const std::string ini = cfg_get_value("pgm_svf_tck");
    const std::uint32_t ini_hz = convert_frequency_string_to_uint(ini);
    // A setting that parses takes the place of the request and is not compared with the maximum;
    // one that does not parse gives 0 and is passed over.
    if (ini_hz != 0) {
        m_tck_frequency = std::int32_t(ini_hz);
        pgmio_post(pgmio_msg_using_ini_specified_tck_frequency(ini, requested));
        return true;
    }
    if (wanted != 0 && wanted <= limit) {
        m_tck_frequency = std::int32_t(wanted);
        return true;
    }
    // A maximum that reads as 0 comes from the "0" that pgmio_get_max_tck_frequency stores when
    // devices need different fixed frequencies, hence the separate message.
    if (limit != 0)
        pgmio_post(pgmio_msg_invalid_frequency(requested, maximum));
    else
        pgmio_post(pgmio_msg_mixed_fixed_frequency());
    return false;
}

// Finds the highest TCK frequency that suits the whole chain, as text for check_tck_frequency.
// Elements without a programming file do not count; if none counts, the caller's text stays as it
// was.
void pgmio_get_max_tck_frequency(std::vector<PGM_CHAIN_ELEMENT*>* chain, std::string* max_text)
{
    if (chain == nullptr || max_text == nullptr) return;
    std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
    std::uint32_t exact = 0;
    // The text is stored once, after the loop (GCC 12 at -O3 misreads
    // string assignments inside these lambdas as out of bounds).
    const char* chosen = nullptr;
    // For devices with an upper limit: the lowest one wins, whatever the order in the chain.
    auto plain = [&](std::uint32_t hz, const char* text) {
        if (limit > hz) {
            limit = hz;
            chosen = text;
        }
    };
    // For devices that need one exact frequency. The first sets it, and a different one, such as
    // 10 KHz beside 100 KHz, drops the limit to 0 for good. Both lie below every plain limit used
    // here, so a plain device before or after cannot change the outcome.
    auto fixed = [&](std::uint32_t hz, const char* text) {
        if (exact == 0) {
            exact = hz;
            limit = hz;
            chosen = text;
        } else if (exact != hz) {
            limit = 0;
            chosen = "0";
        }
    };
    for (const PGM_CHAIN_ELEMENT* element : *chain) {
        if (element == nullptr) continue;
        const PGMIO_PCF_INFO* info = element->get_pcf_info();
        if (info == nullptr || info->get_pof_filename().empty()) continue;
        int family = 0;
        // For an SFL element the family of its first secondary device counts. Without a device the
        // family stays 0 and takes the default limit.
        if (element->is_sfl()) {
            const DIZ_IVOICE* flash = element->get_sec_device(0);
            family = flash != nullptr ? int(flash->get_user_family_type()) : 0;
        } else if (element->get_device() != nullptr) {
            family = int(element->get_device()->get_user_family_type());
        }
        // True for a key element whose key is not the volatile one; in the families that test it,
        // this asks for an exact slow clock.
        const bool fixed_key = element->is_ekp(false) && !element->get_configure_volatile_security_key();
        const PGMIO_BITFIELD* image = element->get_bitfield();
        switch (family) {
            case 6:
            case 59:
            case 60:
                if (fixed_key)
                    fixed(10000, "10.0 KHz");
                else
                    plain(33000000, "33.0 MHz");
                break;
            case 10:
            case 15:
            case 50:
                plain(33000000, "33.0 MHz");
                break;
            case 7:
            case 8:
            case 9:
            case 19:
            case 54:
            case 61:
            case 65:
            case 66: {
                // Applies to families 8, 9, 19, 54 and 61 of this group. A key element whose image
                // has bit 0x80 set in its device type needs the fixed clock even with a volatile
                // key.
                const bool secure_type = family != 7 && family != 65 && family != 66 && element->is_ekp(false) &&
                                         image != nullptr && (image->get_jam_device_type() & 0x80u) != 0;
                if (fixed_key || secure_type)
                    fixed(100000, "100.0 KHz");
                else
                    plain(33000000, "33.0 MHz");
                break;
            }
            case 14:
            case 16:
            case 17:
            case 18:
            case 57:
            case 64:
            case 72:
                plain(25000000, "25.0 MHz");
                break;
            case 47:
            case 68:
                plain(18000000, "18.0 MHz");
                break;
            // Families not listed get 10 MHz, the lowest of the plain limits.
            default:
                plain(10000000, "10.0 MHz");
                break;
        }
    }
    if (chosen != nullptr) *max_text = std::string_view(chosen);
}
