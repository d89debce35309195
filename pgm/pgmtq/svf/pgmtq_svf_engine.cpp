// The SVF execute thread: records to TMS and TDI bits, TDO compared under
// its mask, short stretches batched in the vector cache.
#include "pgmtq_svf_engine.h"

#include <QSemaphore>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "core_messages.h"
#include "pgmtq_msg.h"
#include "pgmtq_svf_buffer.h"
#include "pgmtq_tables.h"
#include "pgmtq_types.h"

namespace {

// Runs the records of a command buffer against an open JTAG chain on a thread of its own.
// execute() resets the run's state, then reads one code byte at a time and calls the handler for
// its high nibble. Handlers take their operands through acquire(), which keeps them behind the
// parser, and send bits through add_vectors(), which caches short stretches and shifts long ones
// directly. The tracked TAP state is the state after the cached bits, so whatever bypasses the
// cache must flush it first. A TDO mismatch may therefore surface only at a later flush, at the
// latest before the end checks.
constexpr const char SVF_ENGINE_SOURCE[] = "pgm/pgmtq/pgmtq_svf_engine";
// The cache holds at most 16383 bits, which fill 2048 bytes. The spare byte lets flush_vectors()
// clear one byte past the used ones.
constexpr std::size_t CACHE_BYTES = 2049;
// Scans of this many bits and more are shifted without a TMS buffer of their size.
constexpr std::uint32_t LONG_SCAN_BITS = 1u << 20;
// How long a wait for data or for an answer sleeps before it looks at the
// stop flags again.
constexpr int WAIT_SLICE_MS = 10;

// Rounds up to whole bytes, so 9 bits take 2. The sum is 32 bits wide, so bits must not exceed
// 0xFFFFFFF8 or it wraps to a tiny size.
std::uint32_t bytes_of(std::uint32_t bits)
{
    return (bits + 7) / 8;
}

// Bit 0 is the low bit of byte 0, the order in which all streams here are packed.
bool bit(const std::uint8_t* bytes, std::uint32_t i)
{
    return (bytes[i / 8] >> (i % 8)) & 1u;
}

// ORs n bits of src into dst from bit position at.
void or_bits(std::uint8_t* dst, std::uint32_t at, const std::uint8_t* src, std::uint32_t n)
{
    // A byte of src at a time (its bits land in two bytes of dst when at is
    // not on a byte): the scans of a loader's pages come one after another
    // at any bit of the cache.
    const std::uint32_t shift = at % 8, whole = n / 8, rest = n % 8;
    // With at 13 and n 11, shift is 5: the low three bits of src[0] land at the top of dst[1] and
    // the other five in dst[2]. The remaining three bits then fill dst[2] exactly, so dst[3] is
    // not touched. The target bits must be zero beforehand, since an OR cannot clear them.
    std::uint8_t* d = dst + at / 8;
    for (std::uint32_t i = 0; i < whole; ++i) {
        d[i] |= std::uint8_t(src[i] << shift);
        // On a byte boundary nothing spills over, and the next byte, which may lie past the end,
        // is left alone.
        if (shift != 0) d[i + 1] |= std::uint8_t(src[i] >> (8 - shift));
    }
    if (rest != 0) {
        const unsigned last = src[whole] & ((1u << rest) - 1);
        d[whole] |= std::uint8_t(last << shift);
        if (shift + rest > 8) d[whole + 1] |= std::uint8_t(last >> (8 - shift));
    }
}

// Sets single bits up to a byte boundary, then whole bytes, then the tail. With at 13 and n 11 the
// first loop sets bits 13 to 15 and the memset covers byte 2.
void set_bits(std::uint8_t* dst, std::uint32_t at, std::uint32_t n)
{
    for (; n > 0 && at % 8 != 0; --n, ++at) dst[at / 8] |= std::uint8_t(1u << (at % 8));
    std::memset(dst + at / 8, 0xFF, n / 8);
    at += n / 8 * 8;
    for (n %= 8; n > 0; --n, ++at) dst[at / 8] |= std::uint8_t(1u << (at % 8));
}

// The mask of the valid bits of byte k of an n-bit stream.
std::uint8_t valid_bits(std::uint32_t k, std::uint32_t n)
{
    // k * 8 must be below n or the subtraction wraps. For n 11, byte 0 gives 0xFF and byte 1, with
    // three bits left, gives 0x07.
    const std::uint32_t left = n - k * 8;
    return left >= 8 ? 0xFF : std::uint8_t((1u << left) - 1);
}

// Takes ownership of msg and deletes it once its text is copied. A null message gives an empty
// string, which log() drops.
QString message_text(MSG_POST* msg)
{
    std::unique_ptr<MSG_POST> owned(msg);
    return owned ? QString::fromStdString(owned->get_text()) : QString();
}

}  // namespace

PGMTQ_SVF_ENGINE::PGMTQ_SVF_ENGINE(QObject* parent) : QThread(parent) {}

PGMTQ_SVF_ENGINE::~PGMTQ_SVF_ENGINE() = default;

// A stopped run emits neither signal, whatever execute() returned, so whoever stopped it must not
// wait for one of them.
void PGMTQ_SVF_ENGINE::run()
{
    const bool ok = execute();
    if (m_stop.load()) return;
    if (ok)
        emit emit_executor_done();
    else
        emit emit_executor_error();
}

void PGMTQ_SVF_ENGINE::log(const QString& text, int type)
{
    if (!text.isEmpty()) emit emit_update_session_log(text, type);
}

// The XOR leaves the differing bits, the mask keeps those that count and valid_bits() drops the
// padding of the last byte. Zero bits compare as equal.
bool PGMTQ_SVF_ENGINE::compare_masked(const std::uint8_t* expected, const std::uint8_t* captured,
                                      const std::uint8_t* mask, std::uint32_t bits)
{
    for (std::uint32_t k = 0; k < bytes_of(bits); ++k)
        if (((captured[k] ^ expected[k]) & mask[k] & valid_bits(k, bits)) != 0) return false;
    return true;
}

// Serves direct shifts that have no mask. Cached stretches without a mask get mask bits of 1
// instead, because one cache may mix both sorts.
bool PGMTQ_SVF_ENGINE::compare_exact(const std::uint8_t* expected, const std::uint8_t* captured, std::uint32_t bits)
{
    for (std::uint32_t k = 0; k < bytes_of(bits); ++k)
        if (((captured[k] ^ expected[k]) & valid_bits(k, bits)) != 0) return false;
    return true;
}

// ---------------------------------------------------------------------------
// Reading the buffer
// ---------------------------------------------------------------------------

bool PGMTQ_SVF_ENGINE::acquire(std::uint32_t n)
{
    // A stopped or failed parser may never release what is waited for: the
    // wait is sliced and looks at the flags between slices. A unit released
    // to wake the wait carries no data: with a flag set nothing is read.
    // The units are taken a batch at a time (all that the parser has
    // released, at least what is needed) and spent from the batch: one
    // semaphore operation per field cost more than the run's scans.
    for (;;) {
        // 0 means the credit already covers the need, -1 that the wait timed out, and a positive
        // value is the number of units just taken.
        int take = 0;
        if (m_credit < n) {
            // Fields stay below the buffer's limit; a larger need is taken in parts.
            const std::uint64_t missing = n - m_credit;
            const std::uint64_t released = std::uint64_t(std::max(0, m_data_semaphore->available()));
            // With n 4, credit 1 and 65536 units released, all 65536 are taken and 65533 remain
            // after the read. With only 2 released, the call waits for the 3 that are missing. The
            // cap is there because the semaphore counts in int.
            take = int(std::min<std::uint64_t>(std::max(missing, released), INT32_MAX));
            if (!m_data_semaphore->tryAcquire(take, WAIT_SLICE_MS)) take = -1;
        }
        // This is checked even when the credit suffices, so every acquire is a point where the run
        // can stop. Setting m_stop also makes run() stay silent after a parse error.
        if (m_stop_request.load() || m_parse_error.load()) {
            m_stop.store(true);
            return false;
        }
        if (take > 0) m_credit += std::uint64_t(take);
        if (m_credit >= n) {
            m_credit -= n;
            return true;
        }
    }
}

bool PGMTQ_SVF_ENGINE::read_u8(std::uint8_t* value)
{
    if (!acquire(1)) return false;
    *value = m_buffer->at(m_position++);
    return true;
}

bool PGMTQ_SVF_ENGINE::read_u32(std::uint32_t* value)
{
    if (!acquire(4)) return false;
    std::uint32_t v = 0;
    // The high byte comes first: 00 00 01 2C reads as 300.
    for (int i = 0; i < 4; ++i) v = (v << 8) | m_buffer->at(m_position++);
    *value = v;
    return true;
}

bool PGMTQ_SVF_ENGINE::read_bytes(PGMTQ_SVF_FIELD& out, std::uint32_t n)
{
    // Not zeroed first, nor its old bytes kept: the copy fills the n bytes.
    out.clear();
    // The extra byte is a zero behind the data. If the acquire below fails, the first n bytes hold
    // nothing usable and the caller must give up the record.
    out.resize(std::size_t(n) + 1);
    out[n] = 0;
    if (n != 0 && !acquire(n)) return false;
    m_buffer->copy_out(m_position, out.data(), n);
    m_position += n;
    return true;
}

// Updates what a scan kind remembers between records. With an unchanged length, an omitted TDI or
// MASK keeps its previous bytes, while TDO counts for this record only. An SDR of 32 bits with TDI
// and MASK can thus be followed by one of 32 bits with only TDO, which shifts the same TDI and
// compares under the same mask.
bool PGMTQ_SVF_ENGINE::read_scan_data(std::uint8_t code, KIND& kind, bool zero_allowed)
{
    std::uint32_t length = 0;
    if (!read_u32(&length)) return false;
    if (length == 0) {
        if (!zero_allowed)
            MSG_INTERNAL_ERROR::report("SIR and SDR must have shift length", PGMTQ_MODULE, SVF_ENGINE_SOURCE, __LINE__);
        // A zero length switches a header or trailer off and forgets its data, so a later nonzero
        // length has to bring its own TDI.
        kind = KIND{};
        return true;
    }
    const std::uint32_t n = bytes_of(length);
    if (code & PGMTQ_SVF_FIELD_TDI) {
        if (!read_bytes(kind.tdi, n)) return false;
    } else if (length != kind.length) {
        log("TDI must present", PGMTQ_LOG_ERROR);
        return false;
    }
    kind.tdo.clear();
    kind.had_tdo = false;
    if (code & PGMTQ_SVF_FIELD_TDO) {
        if (!read_bytes(kind.tdo, n)) return false;
        kind.had_tdo = true;
    }
    kind.had_mask = false;
    if (code & PGMTQ_SVF_FIELD_MASK) {
        if (!read_bytes(kind.mask, n)) return false;
        kind.had_mask = true;
    } else if (length != kind.length) {
        // A mask of another length does not fit the new bits. Without one, every TDO bit is
        // compared.
        kind.mask.clear();
    }
    // Stored last, because the tests above compare the new length with the previous one.
    kind.length = length;
    return true;
}

// ---------------------------------------------------------------------------
// Shifting
// ---------------------------------------------------------------------------

bool PGMTQ_SVF_ENGINE::sequence(std::uint32_t n, const std::uint8_t* tdi, const std::uint8_t* tms, std::uint8_t* tdo)
{
    // Counted before the call, so the total includes a shift that then fails. The handle is loaded
    // for each call because the driver's thread writes it.
    m_bits_shifted += n;
    return pji_any_sequence(m_open.load(), n, tdi, tms, tdo) == PJI_NO_ERROR;
}

// Appends n bits to the stream. A null tdi or tms stands for zeros, and a null mask means that all
// TDO bits count. False means a cable error or a TDO mismatch, possibly one in bits cached by an
// earlier call.
bool PGMTQ_SVF_ENGINE::add_vectors(std::uint32_t n, const std::uint8_t* tdi, const std::uint8_t* tms,
                                   const std::uint8_t* tdo, const std::uint8_t* mask, bool read)
{
    if (n == 0) return true;
    bool ok = true;
    // The cache must stay below 16384 bits: with 16000 cached, 383 more still fit, while 384 force
    // a flush. A direct shift always meets this condition too, so older bits go out before it.
    if (m_cached_bits + std::uint64_t(n) >= PGMTQ_SVF_CACHE_BITS) ok = flush_vectors();
    bool direct = n >= PGMTQ_SVF_CACHE_BITS;
    // With this flag a compared stretch is shifted alone and at once, so a mismatch is reported by
    // the call that caused it.
    if (m_flush_on_read && read) {
        if (ok) ok = flush_vectors();
        direct = true;
    }
    if (!ok) return false;
    if (direct) {
        // A long stretch goes to the cable in pieces of whole bytes, one
        // after the other as one stream: the cable's and the simulator's
        // buffers stay the size of a piece, not of a configuration scan.
        const bool compare = read && tdo != nullptr;
        const std::uint32_t most = std::min(n, PGMTQ_SVF_SEQUENCE_PIECE);
        std::vector<std::uint8_t> captured(compare ? std::size_t(bytes_of(most)) + 1 : 0);
        bool same = true;
        for (std::uint32_t done = 0; done < n;) {
            const std::uint32_t piece = std::min(n - done, PGMTQ_SVF_SEQUENCE_PIECE);
            // Exact, since each piece before the last is a whole number of bytes (0x800000 bits,
            // or 1048576 bytes).
            const std::size_t at = done / 8;
            auto from = [at](const std::uint8_t* p) { return p != nullptr ? p + at : nullptr; };
            if (!sequence(piece, from(tdi), from(tms), compare ? captured.data() : nullptr)) return false;
            if (compare) {
                const std::uint8_t* expected = tdo + at;
                // The comparison stands before the && so that it runs for each piece. A mismatch
                // does not end the loop: the rest of the stream is still shifted, and false is
                // returned afterwards.
                same = (mask != nullptr ? compare_masked(expected, captured.data(), mask + at, piece)
                                        : compare_exact(expected, captured.data(), piece)) &&
                       same;
            }
            done += piece;
        }
        return same;
    }
    // The cache is zero beyond the cached bits, so a null pointer needs no work to mean zeros.
    if (tdi != nullptr) or_bits(m_cache_tdi.data(), m_cached_bits, tdi, n);
    if (tms != nullptr) or_bits(m_cache_tms.data(), m_cached_bits, tms, n);
    if (read && tdo != nullptr) {
        // One compared stretch makes the whole batch capture TDO. Stretches that are not compared
        // leave their mask bits at 0 and so cannot fail.
        m_tdo_pending = true;
        or_bits(m_cache_tdo.data(), m_cached_bits, tdo, n);
        if (mask != nullptr)
            or_bits(m_cache_mask.data(), m_cached_bits, mask, n);
        else
            set_bits(m_cache_mask.data(), m_cached_bits, n);
    }
    m_cached_bits += n;
    return true;
}

// Sends the batch as one shift and checks its TDO. The cache is emptied even on failure, and an
// empty cache succeeds without touching the cable.
bool PGMTQ_SVF_ENGINE::flush_vectors()
{
    if (m_cached_bits == 0) return true;
    const std::uint32_t bits = m_cached_bits;
    bool ok;
    if (m_tdo_pending) {
        std::vector<std::uint8_t> captured(std::size_t(bytes_of(bits)) + 1, 0);
        ok = sequence(bits, m_cache_tdi.data(), m_cache_tms.data(), captured.data()) &&
             compare_masked(m_cache_tdo.data(), captured.data(), m_cache_mask.data(), bits);
    } else {
        ok = sequence(bits, m_cache_tdi.data(), m_cache_tms.data(), nullptr);
    }
    // or_bits() can only set bits, so anything left here would leak into the next batch.
    const std::size_t used = std::min<std::size_t>(bytes_of(bits) + 1, CACHE_BYTES);
    for (std::vector<std::uint8_t>* a : {&m_cache_tdi, &m_cache_tdo, &m_cache_mask, &m_cache_tms})
        std::fill_n(a->begin(), used, 0);
    m_cached_bits = 0;
    m_tdo_pending = false;
    return ok;
}

// Queues the TMS bits that lead to target. Being there already costs no clock, so a repeated state
// adds nothing. Both states index a 16 by 16 table, which is why callers check values read from
// the buffer first.
bool PGMTQ_SVF_ENGINE::move_to(int target)
{
    if (target == m_tap_state) return true;
    const PGMTQ_TAP_PATH path = pgmtq_tap_path[m_tap_state][target];
    const std::uint8_t tms = path.tms;
    if (!add_vectors(path.count, nullptr, &tms, nullptr, nullptr, false)) return false;
    // The TMS bits may still be in the cache: this is the state the TAP reaches once they are
    // sent.
    m_tap_state = target;
    return true;
}

// ---------------------------------------------------------------------------
// Commands
// ---------------------------------------------------------------------------

bool PGMTQ_SVF_ENGINE::do_runtest()
{
    // Bit 0x01 says that a run state follows the count and bit 0x20 that an end state does. An
    // omitted state keeps the value of the last RUNTEST that gave it.
    std::uint8_t flags = 0;
    std::uint32_t count = 0;
    if (!read_u8(&flags) || !read_u32(&count)) return false;
    if (flags & 0x01) {
        if (!read_u8(&m_run_state)) return false;
    }
    if (flags & 0x20) {
        if (!read_u8(&m_run_end_state)) return false;
    }
    if (m_run_state > 15 || m_run_end_state > 15) return false;
    if (!move_to(m_run_state)) return false;
    // TMS 1 holds the TAP in reset, TMS 0 in idle and in the pause states.
    const bool high = m_run_state == PGMTQ_TLR;
    // A count of 0 clocks nothing; the moves still take place.
    for (std::uint32_t left = count; left > 0;) {
        // A stop ends the clocking between pieces; the run ends there.
        if (m_stop_request.load()) {
            m_stop.store(true);
            return false;
        }
        // 20000000 clocks go out as 8388608, 8388608 and 3222784, with a look at the stop request
        // before each.
        const std::uint32_t piece = std::min(left, PGMTQ_SVF_RUNTEST_PIECE);
        // A large piece bypasses the cache below, so the bits that lead to the run state must be
        // sent first.
        if (m_cached_bits + std::uint64_t(piece) >= PGMTQ_SVF_CACHE_BITS && !flush_vectors()) return false;
        if (piece < PGMTQ_SVF_CACHE_BITS) {
            std::vector<std::uint8_t> tms(piece / 8 + 1, high ? 0xFF : 0x00);
            if (!add_vectors(piece, nullptr, tms.data(), nullptr, nullptr, false)) return false;
        } else {
            // This call does not go through sequence(), so its bits are counted here. It takes a
            // single TMS byte, which spares a buffer for millions of equal bits.
            m_bits_shifted += piece;
            if (pji_any_sequence(m_open.load(), piece, nullptr, std::uint8_t(high ? 0xFF : 0x00), nullptr) !=
                PJI_NO_ERROR)
                return false;
        }
        left -= piece;
    }
    return move_to(m_run_end_state);
}

// Shifts header, data and trailer as one stream without leaving the shift state. TMS is 1 only on
// the very last bit, which takes the TAP to EXIT1, from where it walks to the end state.
bool PGMTQ_SVF_ENGINE::do_scan(bool ir, std::uint8_t code)
{
    // The slots are SIR, SDR, HIR, HDR, TIR and TDR, so each IR kind sits just before its DR twin.
    KIND& data = m_kinds[ir ? 0 : 1];
    const KIND& header = m_kinds[ir ? 2 : 3];
    const KIND& trailer = m_kinds[ir ? 4 : 5];
    if (!read_scan_data(code, data, false)) return false;
    if (!move_to(ir ? PGMTQ_SHIFT_IR : PGMTQ_SHIFT_DR)) return false;
    auto field = [](const PGMTQ_SVF_FIELD& v) { return v.empty() ? nullptr : v.data(); };
    if (header.length != 0 &&
        !add_vectors(header.length, field(header.tdi), nullptr, header.had_tdo ? field(header.tdo) : nullptr,
                     field(header.mask), header.had_tdo))
        return false;
    const bool has_trailer = trailer.length != 0;
    if (!has_trailer && data.length >= LONG_SCAN_BITS) {
        // A long scan goes in two stretches, all bits but the last with TMS 0
        // and the last with TMS 1: no TMS buffer the size of the scan.
        const std::uint32_t n = data.length - 1;
        const std::uint8_t* tdo = data.had_tdo ? field(data.tdo) : nullptr;
        const std::uint8_t* mask = field(data.mask);
        if (!add_vectors(n, field(data.tdi), nullptr, tdo, mask, data.had_tdo)) return false;
        auto last = [n](const std::uint8_t* bytes) { return std::uint8_t(bytes != nullptr && bit(bytes, n)); };
        // The last bit is lifted out into bit 0 of one-byte buffers, because add_vectors() starts
        // at the low bit of what it is given.
        const std::uint8_t tdi1 = last(field(data.tdi)), tdo1 = last(tdo), mask1 = last(mask), tms1 = 1;
        if (!add_vectors(1, &tdi1, &tms1, tdo ? &tdo1 : nullptr, mask ? &mask1 : nullptr, data.had_tdo)) return false;
        m_tap_state = ir ? PGMTQ_EXIT1_IR : PGMTQ_EXIT1_DR;
        return move_to(ir ? m_end_ir : m_end_dr);
    }
    std::vector<std::uint8_t> tms(std::size_t(bytes_of(data.length)) + 1, 0);
    // For 10 bits this sets bit 1 of byte 1. With a trailer the data must stay in the shift state,
    // and the trailer's last bit gets the 1 instead.
    if (!has_trailer) tms[(data.length - 1) / 8] |= std::uint8_t(1u << ((data.length - 1) % 8));
    if (!add_vectors(data.length, field(data.tdi), tms.data(), data.had_tdo ? field(data.tdo) : nullptr,
                     field(data.mask), data.had_tdo))
        return false;
    if (has_trailer) {
        std::vector<std::uint8_t> ttms(std::size_t(bytes_of(trailer.length)) + 1, 0);
        ttms[(trailer.length - 1) / 8] |= std::uint8_t(1u << ((trailer.length - 1) % 8));
        if (!add_vectors(trailer.length, field(trailer.tdi), ttms.data(),
                         trailer.had_tdo ? field(trailer.tdo) : nullptr, field(trailer.mask), trailer.had_tdo))
            return false;
    }
    // The final TMS bit has already made this move, so only the record of it is updated.
    m_tap_state = ir ? PGMTQ_EXIT1_IR : PGMTQ_EXIT1_DR;
    return move_to(ir ? m_end_ir : m_end_dr);
}

// Walks through the listed states in order, each by its table path. The first bad state ends the
// run.
bool PGMTQ_SVF_ENGINE::do_state()
{
    std::uint8_t n = 0;
    if (!read_u8(&n)) return false;
    for (std::uint8_t i = 0; i < n; ++i) {
        std::uint8_t s = 0;
        if (!read_u8(&s) || s > 15 || !move_to(s)) return false;
    }
    return true;
}

bool PGMTQ_SVF_ENGINE::do_frequency()
{
    std::uint32_t hz = 0;
    if (!read_u32(&hz)) return false;
    // Division drops the remainder: 8000 Hz gives 8 and is requested, 7999 Hz gives 7 and only
    // draws a warning while the clock stays as it is.
    const std::uint32_t khz = hz / 1000;
    if (khz < 8) {
        log(message_text(pgmtq_msg_freq_setting_out_of_range(hz)), PGMTQ_LOG_WARNING);
        return true;
    }
    // Bits queued so far belong to the old clock and the present chain, so they go out before the
    // driver is asked.
    const bool flushed = flush_vectors();
    m_freq_setting_status.store(PGMTQ_SET_FREQ_UNKNOWN);
    if (!flushed) return false;
    m_chain_reopened.store(false);
    // Drops leftover units, so that the wait below ends on the answer to this request. It has to
    // happen before the signal is emitted.
    while (m_reply_semaphore->tryAcquire(1)) {}
    emit emit_set_freq_khz(int(khz));
    // The driver answers on its own thread; a stop ends the wait.
    for (;;) {
        if (m_reply_semaphore->tryAcquire(1, WAIT_SLICE_MS)) break;
        if (m_stop_request.load() || m_parse_error.load()) {
            m_stop.store(true);
            return false;
        }
    }
    // The unit is put back, and the next request drains it.
    m_reply_semaphore->release(1);
    switch (m_freq_setting_status.load()) {
        case PGMTQ_SET_FREQ_DONE:
        case PGMTQ_SET_FREQ_DEFAULT:
            // Only a reopened chain has its TAP reset: one left open was taken for reset and the next move went astray.
            if (m_chain_reopened.load()) m_tap_state = PGMTQ_TLR;
            return true;
        case PGMTQ_SET_FREQ_NOT_SUPPORTED:
            log(message_text(pgmtq_msg_hw_not_support_freq_setting()), PGMTQ_LOG_WARNING);
            return true;
        case PGMTQ_SET_FREQ_OUT_OF_RANGE:
            log(message_text(pgmtq_msg_freq_setting_out_of_range(hz)), PGMTQ_LOG_WARNING);
            return true;
        case PGMTQ_SET_FREQ_FAILURE:
            log(message_text(pgmtq_msg_freq_setting_failure()), PGMTQ_LOG_ERROR);
            return false;
        default:
            MSG_INTERNAL_ERROR::report("m_freq_setting_status != PGMTQ_SET_FREQ_UNKNOWN", PGMTQ_MODULE,
                                       SVF_ENGINE_SOURCE, __LINE__);
    }
}

// Checks only the marker. The two totals behind it stay unread until end_checks(), after the last
// bits have been shifted and compared.
bool PGMTQ_SVF_ENGINE::do_end(bool* end)
{
    std::uint32_t marker = 0;
    if (!read_u32(&marker)) return false;
    if (marker != PGMTQ_SVF_END_MARKER) return false;
    *end = true;
    return true;
}

bool PGMTQ_SVF_ENGINE::end_checks()
{
    std::uint32_t records = 0, bytes = 0;
    if (!read_u32(&records) || !read_u32(&bytes)) return false;
    // A record or byte count that disagrees fails the run instead of ending the process.
    bool ok = true;
    // The END record counts itself on both sides, as m_taken has been raised for it by now.
    if (records != m_taken) {
        log("Invalid total command", PGMTQ_LOG_ERROR);
        ok = false;
    }
    if (bytes != m_position) {
        log("Invalid total byte", PGMTQ_LOG_ERROR);
        ok = false;
    }
    // Units still released or held as credit would mean that the parser committed more bytes than
    // the records used up.
    if (m_data_semaphore->available() != 0 || m_credit != 0) {
        log("Invalid available semaphore count", PGMTQ_LOG_ERROR);
        ok = false;
    }
    return ok;
}

bool PGMTQ_SVF_ENGINE::execute()
{
    m_cache_tdi.assign(CACHE_BYTES, 0);
    m_cache_tdo.assign(CACHE_BYTES, 0);
    m_cache_mask.assign(CACHE_BYTES, 0);
    m_cache_tms.assign(CACHE_BYTES, 0);
    m_cached_bits = 0;
    m_tdo_pending = false;
    m_stop.store(false);
    m_bits_shifted = 0;
    m_position = 0;
    m_taken = 0;
    m_credit = 0;
    // The walk starts from reset, so the chain has to be in that state when the thread starts.
    m_tap_state = PGMTQ_TLR;
    m_run_state = m_run_end_state = PGMTQ_RTI;
    m_end_ir = m_end_dr = PGMTQ_RTI;
    for (KIND& k : m_kinds) k = KIND{};
    MSG_ASSERT(m_buffer != nullptr && m_data_semaphore != nullptr && m_reply_semaphore != nullptr, PGMTQ_MODULE,
               SVF_ENGINE_SOURCE);

    bool ok = true, end = false, progress = false;
    while (ok && !m_stop.load()) {
        // The total stays 0 until parsing is finished, so progress is shown only from then on.
        const std::uint32_t total = m_total_command.load();
        if (progress && total != 0) {
            const std::uint64_t p = std::uint64_t(m_taken) * 100 / total;
            if (p != 0)
                emit emit_update_progress(QString("Execution progress: %0 %").replace("%0", QString::number(p)));
        }
        std::uint8_t code = 0;
        if (!read_u8(&code)) {
            ok = false;
            break;
        }
        // The high nibble names the command, and the low one carries the field flags of a scan.
        switch (code & 0xF0) {
            case PGMTQ_SVF_CODE_RUNTEST:
                ok = do_runtest();
                break;
            case PGMTQ_SVF_CODE_SIR:
            case PGMTQ_SVF_CODE_SDR:
                ok = do_scan((code & 0xF0) == PGMTQ_SVF_CODE_SIR, code);
                break;
            case PGMTQ_SVF_CODE_STATE:
                ok = do_state();
                break;
            case PGMTQ_SVF_CODE_ENDIR:
            case PGMTQ_SVF_CODE_ENDDR: {
                std::uint8_t s = 0;
                ok = read_u8(&s) && s <= 15;
                if (ok) ((code & 0xF0) == PGMTQ_SVF_CODE_ENDIR ? m_end_ir : m_end_dr) = s;
                break;
            }
            case PGMTQ_SVF_CODE_FREQUENCY:
                ok = do_frequency();
                break;
            case PGMTQ_SVF_CODE_HIR:
                ok = read_scan_data(code, m_kinds[2], true);
                break;
            case PGMTQ_SVF_CODE_HDR:
                ok = read_scan_data(code, m_kinds[3], true);
                break;
            case PGMTQ_SVF_CODE_TIR:
                ok = read_scan_data(code, m_kinds[4], true);
                break;
            case PGMTQ_SVF_CODE_TDR:
                ok = read_scan_data(code, m_kinds[5], true);
                break;
            case PGMTQ_SVF_CODE_END:
                ok = do_end(&end);
                break;
            default:
                MSG_INTERNAL_ERROR::report("Unsupported command", PGMTQ_MODULE, SVF_ENGINE_SOURCE, __LINE__);
        }
        if (m_stop_request.load()) m_stop.store(true);
        if (!progress) {
            if (m_parse_error.load()) m_stop.store(true);
            if (m_total_command.load() > 0) progress = true;
        }
        ++m_taken;
        if (ok && m_flush_each_record) ok = flush_vectors();
        if (m_record_hook) m_record_hook(m_taken, m_bits_shifted);
        if (end) break;
    }
    if (ok && !m_stop.load()) {
        // The last batch may hold TDO not yet compared, so a run cannot count as done before this
        // flush.
        ok = flush_vectors();
        if (ok && !m_stop.load()) {
            ok = end_checks();
            if (ok) emit emit_update_progress("Execution progress: 100 %");
        }
    }
    // What a failed or stopped run left in the cache is dropped.
    m_cached_bits = 0;
    m_tdo_pending = false;
    // Swapping in no new storage, this returns the cache memory while the thread object lives on.
    for (std::vector<std::uint8_t>* a : {&m_cache_tdi, &m_cache_tdo, &m_cache_mask, &m_cache_tms}) {
        a->clear();
        a->shrink_to_fit();
    }
    for (KIND& k : m_kinds) k = KIND{};
    return ok;
}
