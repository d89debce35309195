// The byte-code player's JTAG layer: its own TAP model, pad bits around every
// scan, and one pending TMS/TDI sequence that goes to the JTAG server only
// before a capture, before a timed wait and at the end of a run.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <new>

#include "pgme_internal.h"
#include "pgme_jbi.h"
#include "pgmio_f2p_export.h"
#include "pgmio_jbi_export.h"

namespace {

const char* const SOURCE = "pgm/pgme/pgme_jbi_jtag";

constexpr int NEXT[16][2] = {{1, 0}, {1, 2},  {3, 9},   {4, 5},   {4, 5},   {6, 8},   {6, 7},   {4, 8},
                             {1, 2}, {10, 0}, {11, 12}, {11, 12}, {13, 15}, {13, 14}, {11, 15}, {1, 2}};
// Bit t of MASK[s]: the TMS that leads from state s towards state t.
// Mends Exit2 -> Shift passing Update and Capture: a scan resumed from Pause shifts on, no new capture.
constexpr std::uint16_t MASK[16] = {0x0001, 0xFFFD, 0xFE01, 0xFFEF, 0xFFEF, 0xFF0F, 0xFFBF, 0xFFEF,
                                    0xFEFD, 0x0001, 0xF7FF, 0xF7FF, 0x87FF, 0xDFFF, 0xF7FF, 0x7FFD};

// The pending sequence never grows beyond this; longer waits are sent in
// parts.
constexpr std::uint64_t MAX_PENDING_BITS = std::uint64_t(1) << 30;
constexpr std::uint32_t CLOCK_CHUNK = 1u << 20;
// A shift at least this long without a capture goes to the server from its
// own bits instead of through the pending sequence: a configuration scan is
// a quarter of a billion bits, and copying it there doubled its memory.
constexpr std::uint32_t DIRECT_SHIFT_BITS = 1u << 20;

// Appends one clock; room was made before.
void append(PGME_JBI_STATE* s, bool tms, bool tdi)
{
    pgme_jbi_set_bit(s->tms_buffer.data(), std::uint64_t(s->pending_bits), tms);
    pgme_jbi_set_bit(s->tdi_buffer.data(), std::uint64_t(s->pending_bits), tdi);
    ++s->pending_bits;
}

int set_pad(PGME_JBI_STATE::PAD& pad, int count, std::uint32_t first, const std::uint8_t* source)
{
    if (count < 0) return 0;
    try {
        if (std::size_t(count) > pad.bits.size() * 8) pad.bits.assign((std::size_t(count) + 7) / 8, 0);
    } catch (const std::bad_alloc&) {
        return 1;
    }
    pad.count = count;
    for (int i = 0; i < count; ++i)
        pgme_jbi_set_bit(pad.bits.data(), std::uint64_t(i),
                         source == nullptr || pgme_jbi_bit(source, std::uint64_t(first) + i));
    return 0;
}

// Pad bits, then count payload bits, then pad bits, in a new scan buffer.
int assemble(std::vector<std::uint8_t>& buffer, const PGME_JBI_STATE::PAD& pre, const PGME_JBI_STATE::PAD& post,
             std::uint32_t count, const std::uint8_t* source, std::uint32_t first, std::uint64_t* total)
{
    *total = std::uint64_t(pre.count) + count + std::uint64_t(post.count);
    if (*total > MAX_PENDING_BITS) return 1;
    try {
        buffer.assign(std::size_t((*total + 7) / 8), 0);
    } catch (const std::bad_alloc&) {
        return 1;
    }
    // Copied by bytes where the offsets allow (a configuration scan is a quarter of a billion bits).
    const std::uint64_t pre_bits = pre.count > 0 ? std::uint64_t(pre.count) : 0;
    if (pre_bits > 0) PGMIO_BIT_VECTOR::bit_copy(pre.bits.data(), 0, buffer.data(), 0, pre_bits);
    if (count > 0) PGMIO_BIT_VECTOR::bit_copy(source, first, buffer.data(), pre_bits, count);
    if (post.count > 0)
        PGMIO_BIT_VECTOR::bit_copy(post.bits.data(), 0, buffer.data(), pre_bits + count, std::uint64_t(post.count));
    return 0;
}

// The bits to shift: source itself when it needs no pad bits and starts on
// a byte, else the scan assembled in buffer; null when that fails.
const std::uint8_t* assemble_or_point(std::vector<std::uint8_t>& buffer, const PGME_JBI_STATE::PAD& pre,
                                      const PGME_JBI_STATE::PAD& post, std::uint32_t count, const std::uint8_t* source,
                                      std::uint32_t first, std::uint64_t* total)
{
    if (pre.count <= 0 && post.count <= 0 && first % 8 == 0 && source != nullptr) {
        *total = count;
        return source + first / 8;
    }
    return assemble(buffer, pre, post, count, source, first, total) == 0 ? buffer.data() : nullptr;
}

int scan(PGME_JBI_STATE* s, bool ir, std::uint32_t count, const std::uint8_t* source, std::uint32_t first,
         std::uint8_t* target, std::uint32_t target_first)
{
    std::vector<std::uint8_t>& buffer = ir ? s->ir_scan_buffer : s->dr_scan_buffer;
    const PGME_JBI_STATE::PAD& pre = ir ? s->ir_preamble : s->dr_preamble;
    const PGME_JBI_STATE::PAD& post = ir ? s->ir_postamble : s->dr_postamble;
    std::uint64_t total = 0;
    if (target == nullptr) {
        // Nothing comes back: the payload is shifted where it lies when it
        // needs no pad bits.
        const std::uint8_t* bits = assemble_or_point(buffer, pre, post, count, source, first, &total);
        if (bits == nullptr) return 1;
        if (total == 0) return 0;
        return pgme_jbi_shift(s, ir ? PGME_JBI_IRSHIFT : PGME_JBI_DRSHIFT, std::uint32_t(total), bits, nullptr);
    }
    if (assemble(buffer, pre, post, count, source, first, &total) != 0) return 1;
    if (total == 0) return 0;
    const int status = pgme_jbi_shift(s, ir ? PGME_JBI_IRSHIFT : PGME_JBI_DRSHIFT, std::uint32_t(total), buffer.data(),
                                      target != nullptr ? buffer.data() : nullptr);
    if (status != 0 || target == nullptr) return status;
    if (count > 0)
        PGMIO_BIT_VECTOR::bit_copy(buffer.data(), pre.count > 0 ? std::uint64_t(pre.count) : 0, target, target_first,
                                   count);
    return 0;
}

// The kept silicon-ID text, with a two-digit bracket at its end rewritten as
// " (%X)".
void keep_silicon_id(PGME_JBI_STATE* s, const char* text)
{
    if (std::strstr(text, "Silicon ID") == nullptr && std::strstr(text, "Copyright") == nullptr) return;
    const char* start = std::strstr(text, "PEMBRY");
    std::size_t bracket = 8;
    if (start == nullptr) {
        start = std::strstr(text, "A98");
        bracket = 3;
    }
    if (start == nullptr) return;
    std::string kept(start, std::min<std::size_t>(std::strlen(start), sizeof s->silicon_id - 1));
    if (kept.size() == bracket + 4 && kept[bracket] == '(' && kept[bracket + 3] == ')' &&
        std::isxdigit(static_cast<unsigned char>(kept[bracket + 1])) &&
        std::isxdigit(static_cast<unsigned char>(kept[bracket + 2]))) {
        const unsigned value = unsigned(std::stoul(kept.substr(bracket + 1, 2), nullptr, 16));
        char rewritten[16];
        std::snprintf(rewritten, sizeof rewritten, " (%X)", value);
        kept = kept.substr(0, bracket) + rewritten;
    }
    std::snprintf(s->silicon_id, sizeof s->silicon_id, "%s", kept.c_str());
}

// Trades the device lock for the chain lock, sets the TCK parameters, and
// locks the device again; 25 when any step fails.
int frequency_step(PGME_JBI_STATE* s, bool set_frequency, std::uint32_t khz, std::uint32_t control)
{
    PJI_CHAIN* chain = s->programmer != nullptr ? s->programmer->get_chain_id() : nullptr;
    if (pji_unlock(s->open_device) != PJI_NO_ERROR) return 25;
    bool ok = pji_lock_chain(chain, 10000) == PJI_NO_ERROR;
    if (ok) {
        if (set_frequency) ok = pji_set_parameter(chain, "Set_TCK_Frequency_KHz", khz) == PJI_NO_ERROR;
        if (ok) ok = pji_set_parameter(chain, "Set_TCK_Frequency_Control", control) == PJI_NO_ERROR;
        ok = pji_unlock_chain(chain) == PJI_NO_ERROR && ok;
    }
    // The device is locked again also after a failed step, so that the run
    // ends with the device as it found it.
    ok = pji_lock(s->open_device, 10000, 0) == PJI_NO_ERROR && ok;
    return ok ? 0 : 25;
}

}  // namespace

int pgme_jbi_next_state(int state, int tms)
{
    return NEXT[state & 15][tms != 0 ? 1 : 0];
}

int pgme_jbi_walk_tms(int state, int target)
{
    return (MASK[state & 15] >> (target & 15)) & 1;
}

int pgme_jbi_grow_buffers(PGME_JBI_STATE* s, std::uint64_t extra)
{
    const std::uint64_t needed = std::uint64_t(s->pending_bits) + extra;
    if (needed > MAX_PENDING_BITS) return 1;
    if (needed + 100 <= std::uint64_t(s->capacity) && s->tms_buffer.size() * 8 >= std::uint64_t(s->capacity)) return 0;
    // Half again what is needed (twice a full pending sequence, 2^31 bits, overflowed the capacity count).
    const std::size_t bytes = std::size_t((needed + 107) / 8 + (needed + 107) / 16);
    try {
        s->tms_buffer.resize(bytes, 0);
        s->tdi_buffer.resize(bytes, 0);
    } catch (const std::bad_alloc&) {
        return 1;
    }
    s->capacity = int(bytes * 8);
    return 0;
}

int pgme_jbi_flush(PGME_JBI_STATE* s, std::uint8_t* capture)
{
    if (s->pending_bits == 0) return 0;
    const PJI_ERROR rc = pji_any_sequence(s->open_device, std::uint32_t(s->pending_bits), s->tdi_buffer.data(),
                                          s->tms_buffer.data(), capture);
    // Every bit past the pending ones is 0 (append and the shift write
    // only pending bits): clearing the bytes sent keeps the whole buffer 0.
    const std::size_t used = std::min(s->tms_buffer.size(), std::size_t((std::uint64_t(s->pending_bits) + 7) / 8));
    s->pending_bits = 0;
    std::fill_n(s->tms_buffer.begin(), used, 0);
    std::fill_n(s->tdi_buffer.begin(), std::min(used, s->tdi_buffer.size()), 0);
    if (rc != PJI_NO_ERROR) {
        pgme_decode_pji_error(rc);
        return 25;
    }
    return 0;
}

int pgme_jbi_goto_state(PGME_JBI_STATE* s, int target, std::uint32_t clocks)
{
    PGME_CHECK(target >= 0 && target < 16, "target state", SOURCE);
    if (target != PGME_JBI_RESET && target != PGME_JBI_IDLE && target != PGME_JBI_DRPAUSE && target != PGME_JBI_IRPAUSE)
        clocks = 0;
    int path[16];
    int n = 0;
    // Every walk of the tables reaches its target within 9 clocks.
    for (int state = s->current_state; state != target && n < 16;) {
        const int tms = pgme_jbi_walk_tms(state, target);
        path[n++] = tms;
        state = pgme_jbi_next_state(state, tms);
    }
    const std::uint32_t first = std::min(clocks, CLOCK_CHUNK);
    if (pgme_jbi_grow_buffers(s, std::uint64_t(n) + first) != 0) return 1;
    for (int i = 0; i < n; ++i) append(s, path[i] != 0, true);
    s->current_state = target;
    const bool tms = target == PGME_JBI_RESET;
    while (clocks > 0) {
        const std::uint32_t part = std::min(clocks, CLOCK_CHUNK);
        if (pgme_jbi_grow_buffers(s, part) != 0) return 1;
        for (std::uint32_t i = 0; i < part; ++i) append(s, tms, true);
        clocks -= part;
        // A long wait goes out in parts rather than in one huge sequence.
        if (clocks > 0) {
            const int status = pgme_jbi_flush(s, nullptr);
            if (status != 0) return status;
        }
    }
    return 0;
}

int pgme_jbi_shift(PGME_JBI_STATE* s, int shift_state, std::uint32_t count, const std::uint8_t* data,
                   std::uint8_t* capture)
{
    if (count == 0) return 0;
    const bool direct = capture == nullptr && count >= DIRECT_SHIFT_BITS;
    if (direct ? count > MAX_PENDING_BITS : pgme_jbi_grow_buffers(s, count) != 0) return 1;
    const bool ir = shift_state == PGME_JBI_IRSHIFT;
    const int end_state = ir ? s->ir_stop_state : s->dr_stop_state;
    int status = pgme_jbi_goto_state(s, shift_state, 0);
    if (status != 0) return status;
    if ((capture != nullptr || direct) && s->pending_bits > 0) {
        status = pgme_jbi_flush(s, nullptr);
        if (status != 0) return status;
    }
    // Mends a TAP that would leave Shift while the layer believes it stays
    // there: with the shift state as stop state the last bit keeps TMS 0.
    const bool leave = end_state != shift_state;
    if (direct) {
        // All but the last bit with TMS 0 from the caller's bits; the last
        // one (TMS 1 when the scan leaves Shift) becomes the pending sequence.
        const PJI_ERROR rc = pji_any_sequence(s->open_device, count - 1, data, nullptr, nullptr);
        if (rc != PJI_NO_ERROR) {
            pgme_decode_pji_error(rc);
            return 25;
        }
        if (pgme_jbi_grow_buffers(s, 1) != 0) return 1;
        append(s, leave, pgme_jbi_bit(data, count - 1));
    } else {
        if (pgme_jbi_grow_buffers(s, count) != 0) return 1;
        // The data by bytes where the offsets allow; TMS stays 0 (the bits past
        // the pending ones are 0) but for the last bit when the scan leaves Shift.
        const std::uint64_t at = std::uint64_t(s->pending_bits);
        PGMIO_BIT_VECTOR::bit_copy(data, 0, s->tdi_buffer.data(), at, count);
        if (leave) pgme_jbi_set_bit(s->tms_buffer.data(), at + count - 1, true);
        s->pending_bits = int(at + count);
    }
    if (capture != nullptr) {
        status = pgme_jbi_flush(s, capture);
        if (status != 0) return status;
    }
    if (leave) {
        s->current_state = ir ? PGME_JBI_IREXIT1 : PGME_JBI_DREXIT1;
        status = pgme_jbi_goto_state(s, end_state, 0);
    }
    return status;
}

int pgme_jbi_dr_scan(PGME_JBI_STATE* s, std::uint32_t count, const std::uint8_t* source, std::uint32_t first)
{
    return scan(s, false, count, source, first, nullptr, 0);
}

int pgme_jbi_ir_scan(PGME_JBI_STATE* s, std::uint32_t count, const std::uint8_t* source, std::uint32_t first)
{
    return scan(s, true, count, source, first, nullptr, 0);
}

int pgme_jbi_dr_scan_capture(PGME_JBI_STATE* s, std::uint32_t count, const std::uint8_t* source, std::uint32_t first,
                             std::uint8_t* target, std::uint32_t target_first)
{
    return scan(s, false, count, source, first, target, target_first);
}

int pgme_jbi_ir_scan_capture(PGME_JBI_STATE* s, std::uint32_t count, const std::uint8_t* source, std::uint32_t first,
                             std::uint8_t* target, std::uint32_t target_first)
{
    return scan(s, true, count, source, first, target, target_first);
}

int pgme_jbi_set_dr_preamble(PGME_JBI_STATE* s, int count, std::uint32_t first, const std::uint8_t* source)
{
    return set_pad(s->dr_preamble, count, first, source);
}

int pgme_jbi_set_dr_postamble(PGME_JBI_STATE* s, int count, std::uint32_t first, const std::uint8_t* source)
{
    return set_pad(s->dr_postamble, count, first, source);
}

int pgme_jbi_set_ir_preamble(PGME_JBI_STATE* s, int count, std::uint32_t first, const std::uint8_t* source)
{
    return set_pad(s->ir_preamble, count, first, source);
}

int pgme_jbi_set_ir_postamble(PGME_JBI_STATE* s, int count, std::uint32_t first, const std::uint8_t* source)
{
    return set_pad(s->ir_postamble, count, first, source);
}

void pgme_jbi_print(PGME_JBI_STATE* s, const char* text)
{
    keep_silicon_id(s, text);
    if (s->quiet_print)
        pgme_post(pgme_msg_jbi_dummy_message(text));
    else
        pgme_post(pgme_msg_jbi_message(text));
}

int pgme_jbi_wait(PGME_JBI_STATE* s, int wait_state, int end_state, std::uint32_t clocks, std::uint32_t microseconds)
{
    int status = 0;
    if (clocks != 0) {
        status = pgme_jbi_goto_state(s, wait_state, clocks);
        if (status != 0) return status;
    }
    if (microseconds != 0) {
        if (s->current_state != wait_state) {
            status = pgme_jbi_goto_state(s, wait_state, 0);
            if (status != 0) return status;
        }
        status = pgme_jbi_flush(s, nullptr);
        if (status != 0) return status;
        const PJI_ERROR rc = pji_delay(s->open_device, microseconds);
        if (rc != PJI_NO_ERROR) pgme_decode_pji_error(rc);
    }
    if (end_state != wait_state) status = pgme_jbi_goto_state(s, end_state, 0);
    return status;
}

int pgme_jbi_export_integer(PGME_JBI_STATE* s, const char* key, std::int32_t value)
{
    if (jbi_stricmp(key, "SET_NCS") == 0) {
        std::uint32_t pins = 0;
        return pji_direct_pin_control(s->open_device, PJI_PIN_CHIP_SELECT, value != 0 ? PJI_PIN_CHIP_SELECT : 0,
                                      &pins) == PJI_NO_ERROR
                   ? 0
                   : 25;
    }
    pgme_debug_print(2, "Export: key = \"%s\", value = %ld\n", key, long(value));
    return 0;
}

void pgme_jbi_reset_jtag(PGME_JBI_STATE* s)
{
    s->dr_stop_state = PGME_JBI_IDLE;
    s->ir_stop_state = PGME_JBI_IDLE;
    s->dr_preamble = {};
    s->dr_postamble = {};
    s->ir_preamble = {};
    s->ir_postamble = {};
    PJI_ERROR rc = pji_test_logic_reset(s->open_device);
    if (rc != PJI_NO_ERROR) pgme_decode_pji_error(rc);
    rc = pji_run_test_idle(s->open_device, 16);
    if (rc != PJI_NO_ERROR) pgme_decode_pji_error(rc);
    s->current_state = PGME_JBI_IDLE;
}

int pgme_jbi_end_jtag(PGME_JBI_STATE* s)
{
    const int status = pgme_jbi_flush(s, nullptr);
    s->dr_preamble = {};
    s->dr_postamble = {};
    s->ir_preamble = {};
    s->ir_postamble = {};
    s->dr_scan_buffer = {};
    s->ir_scan_buffer = {};
    return status;
}

int pgme_jbi_set_frequency(PGME_JBI_STATE* s, const std::uint8_t* image, std::uint32_t size)
{
    char max_f[1024] = {}, min_f[1024] = {}, nominal[1024] = {};
    struct NOTE {
        const char* key;
        char* value;
    };
    for (const NOTE& n : {NOTE{"MAX_FREQUENCY", max_f}, NOTE{"MIN_FREQUENCY", min_f}, NOTE{"NOM_FREQUENCY", nominal}}) {
        const int rc = PGMIO_JBI_JTAG::jbi_get_note(image, size, nullptr, const_cast<char*>(n.key), n.value, 1024);
        if (rc == 4) return 0;
        if (rc != 0) return rc;
    }
    char need[8] = {};
    const int rc = PGMIO_JBI_JTAG::jbi_get_note(image, size, nullptr, const_cast<char*>("NEED_FREQUENCY_CONTROL"), need,
                                                sizeof need);
    if (rc == 0 && std::strcmp(need, "0") == 0) return 0;
    const std::uint32_t hz = jbi_atol(nominal);
    s->quiet_print = true;
    s->frequency_controlled = true;
    return frequency_step(s, hz != 0, hz / 1000, hz != 0 ? 1 : 0);
}

int pgme_jbi_restore_frequency(PGME_JBI_STATE* s)
{
    if (!s->frequency_controlled) return 0;
    s->frequency_controlled = false;
    return frequency_step(s, false, 0, 0);
}
