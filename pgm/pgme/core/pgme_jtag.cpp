// The scan layer of the engine's JTAG algorithms over the JTAG server.
#include "pgme_jtag_export.h"

#include <algorithm>
#include <memory>

#include "pgme_internal.h"

namespace {

// Source tag that PGME_CHECK and the internal errors raised here report, so a message can be
// traced to the scan layer.
constexpr const char* k_jtag_access_source = "pgm/pgme/pgme_jtag";

// The first n bits (at most 32) of a bit sequence as a value, bit i to bit i.
uint32_t pack_bits(const uint8_t* data, unsigned n_bits)
{
    // Bit i sits in byte i / 8 at position i % 8, lowest bit first: the bytes FF 03 with n_bits =
    // 10 give 0x3FF. Bits from 32 up are dropped without a message, and a length of 0 gives 0.
    uint32_t value = 0;
    for (unsigned i = 0; i < n_bits && i < 32; ++i)
        if ((data[i / 8] >> (i % 8)) & 1u) value |= uint32_t(1) << i;
    return value;
}

// Same packing and 32-bit limit as the raw-byte overload, reading through the bit array's own
// index operator.
uint32_t pack_bits(const PGM_BIT_ARRAY& bits)
{
    uint32_t value = 0;
    for (unsigned i = 0; i < bits.n_bits() && i < 32; ++i)
        if (bits[i]) value |= uint32_t(1) << i;
    return value;
}

// Turns a PJI_ERROR into the bool the scan methods return. The error is decoded here once, so
// callers pass the false on without adding a message of their own.
bool report(PJI_ERROR error)
{
    if (error == PJI_NO_ERROR) return true;
    pgme_decode_pji_error(error);
    return false;
}

}  // namespace

PGME_JTAG_CHAIN::PGME_JTAG_CHAIN(std::vector<PGM_CHAIN_ELEMENT*>& chain) : m_chain(chain) {}

PGME_JTAG_CHAIN::PGME_JTAG_CHAIN(const PGME_JTAG_CHAIN& other) = default;

PGME_JTAG_CHAIN& PGME_JTAG_CHAIN::operator=(const PGME_JTAG_CHAIN& /*other*/)
{
    MSG_INTERNAL_ERROR::report("assignment not allowed", PGME_MODULE, k_jtag_access_source, __LINE__);
}

PGME_JTAG_CHAIN::~PGME_JTAG_CHAIN() = default;

// The result can be a null pointer: empty slots occur in the chain, which is why is_active and
// set_padding test for them.
PGM_CHAIN_ELEMENT* PGME_JTAG_CHAIN::operator[](int index) const
{
    PGME_CHECK(index >= 0 && static_cast<size_t>(index) < m_chain.size(), "index is in the chain",
               k_jtag_access_source);
    return m_chain[static_cast<size_t>(index)];
}

// Takes a chain index but looks the mask up by the element's position, and the two may differ. A
// missing mask, an empty slot or a position outside the chain counts as inactive. Since the range
// is proved here, the loop methods index their position-ordered arrays by get_position() without
// testing it again.
bool PGME_JTAG_CHAIN::is_active(size_t index) const
{
    if (!m_mask || index >= m_chain.size() || !m_chain[index]) return false;
    const int32_t position = m_chain[index]->get_position();
    if (position < 0 || static_cast<size_t>(position) >= m_chain.size()) return false;
    return m_mask[position].is_active();
}

// Runs only after a scan has succeeded. A count of 0 makes no server call at all and counts as
// success.
bool PGME_JTAG_CHAIN::idle_after(PJI_OPEN* open, unsigned idle)
{
    if (idle == 0) return true;
    return report(pji_run_test_idle(open, idle));
}

// ---- Instruction loads ------------------------------------------------------

bool PGME_JTAG_CHAIN::load_ir(const std::vector<const PGM_BIT_ARRAY*>& instructions, unsigned /*mode*/,
                              PJI_OPEN* const* opens, unsigned idle, unsigned long* captured)
{
    // Sized to the active devices: any number of them, not a fixed 100.
    std::vector<uint32_t> values;
    std::vector<PJI_OPEN*> handles;
    // opens is packed over the active devices and not indexed by chain slot. With slots 0 and 2 of
    // three active, slot 0 takes opens[0] and slot 2 takes opens[1], because handles.size() is the
    // number of active devices met so far.
    for (size_t i = 0; i < m_chain.size() && i < instructions.size(); ++i) {
        if (!is_active(i)) continue;
        // An active device without an instruction still gets an entry, with value 0. Leaving it
        // out would pair the later devices with the wrong handles.
        values.push_back(instructions[i] ? pack_bits(*instructions[i]) : 0);
        handles.push_back(opens[handles.size()]);
    }
    // With no active device there is no handles[0] to idle on, so this returns success before any
    // server call and leaves *captured untouched.
    if (values.empty()) return true;
    std::vector<uint32_t> captures(captured ? values.size() : 0);
    if (!report(pji_access_ir_multiple(static_cast<uint32_t>(values.size()), handles.data(), values.data(),
                                       captured ? captures.data() : nullptr)))
        return false;
    // Only the first active device's capture is handed back; the others are dropped. captures has
    // an element here because values is not empty.
    if (captured) *captured = captures[0];
    return idle_after(handles[0], idle);
}

bool PGME_JTAG_CHAIN::load_ir(const PGM_BIT_ARRAY& instruction, unsigned /*mode*/, PJI_OPEN* open, unsigned idle)
{
    if (!report(pji_access_ir(open, pack_bits(instruction), nullptr, 0))) return false;
    return idle_after(open, idle);
}

// A null instruction loads the value 0; otherwise at most the first 32 bits are used, as pack_bits
// limits them.
bool PGME_JTAG_CHAIN::load_ir(unsigned n_bits, const uint8_t* instruction, unsigned /*mode*/, PJI_OPEN* open,
                              unsigned idle)
{
    if (!report(pji_access_ir(open, instruction ? pack_bits(instruction, n_bits) : 0, nullptr, 0))) return false;
    return idle_after(open, idle);
}

// ---- Data-register writes, reads and exchanges ------------------------------

namespace {

// One entry of a multi-device data scan.
struct DR_ENTRY {
    // Lengths and offsets are in bits. An entry for one direction leaves the other direction's
    // fields at zero and null.
    uint32_t length = 0;
    uint32_t write_offset = 0, write_length = 0;
    const uint8_t* write_data = nullptr;
    uint32_t read_offset = 0, read_length = 0;
    uint8_t* read_data = nullptr;
};

// Splits the entries into the parallel arrays the server call takes, entry i going with opens[i].
// A direction that is not wanted is passed as null arrays. The data pointers are the caller's own
// buffers, so a queued read needs its buffer kept alive after this returns.
PJI_ERROR dr_multiple(const std::vector<DR_ENTRY>& entries, PJI_OPEN* const* opens, uint32_t flags, bool writes,
                      bool reads)
{
    const size_t n = entries.size();
    std::vector<uint32_t> lengths(n), woff(n), wlen(n), roff(n), rlen(n);
    std::vector<const uint8_t*> wdata(n);
    std::vector<uint8_t*> rdata(n);
    for (size_t i = 0; i < n; ++i) {
        lengths[i] = entries[i].length;
        woff[i] = entries[i].write_offset;
        wlen[i] = entries[i].write_length;
        wdata[i] = entries[i].write_data;
        roff[i] = entries[i].read_offset;
        rlen[i] = entries[i].read_length;
        rdata[i] = entries[i].read_data;
    }
    return pji_access_dr_multiple(static_cast<uint32_t>(n), flags, opens, lengths.data(),
                                  writes ? woff.data() : nullptr, writes ? wlen.data() : nullptr,
                                  writes ? wdata.data() : nullptr, reads ? roff.data() : nullptr,
                                  reads ? rlen.data() : nullptr, reads ? rdata.data() : nullptr);
}

DR_ENTRY write_entry(uint32_t n_bits, const uint8_t* data)
{
    DR_ENTRY e;
    e.length = e.write_length = n_bits;
    e.write_data = data;
    return e;
}

DR_ENTRY read_entry(uint32_t n_bits, uint8_t* data)
{
    DR_ENTRY e;
    e.length = e.read_length = n_bits;
    e.read_data = data;
    return e;
}

// One length serves both directions, so tdi and tdo must each hold n_bits.
DR_ENTRY swap_entry(uint32_t n_bits, const uint8_t* tdi, uint8_t* tdo)
{
    DR_ENTRY e;
    e.length = e.write_length = e.read_length = n_bits;
    e.write_data = tdi;
    e.read_data = tdo;
    return e;
}

}  // namespace

bool PGME_JTAG_CHAIN::load_dr(const std::vector<const PGM_BIT_ARRAY*>& data, unsigned /*mode*/, PJI_OPEN* const* opens,
                              unsigned idle)
{
    std::vector<DR_ENTRY> entries;
    for (size_t i = 0; i < m_chain.size() && i < data.size(); ++i)
        if (is_active(i) && data[i]) entries.push_back(write_entry(data[i]->n_bits(), data[i]->data()));
    // Nothing to scan is a success, and leaving here avoids reading opens[0] when no device takes
    // part.
    if (entries.empty()) return true;
    if (!report(dr_multiple(entries, opens, 0, true, false))) return false;
    return idle_after(opens[0], idle);
}

bool PGME_JTAG_CHAIN::load_dr(const PGM_BIT_ARRAY& data, unsigned /*mode*/, PJI_OPEN* open, unsigned idle)
{
    if (!report(dr_multiple({write_entry(data.n_bits(), data.data())}, &open, 0, true, false))) return false;
    return idle_after(open, idle);
}

bool PGME_JTAG_CHAIN::load_dr(unsigned n_bits, const uint8_t* data, unsigned /*mode*/, PJI_OPEN* open, unsigned idle,
                              unsigned piece_bits)
{
    // piece_bits = 0 means one undivided scan. With n_bits also 0 the loop below is never entered,
    // so the zero step does no harm and only the idle cycles remain.
    const unsigned piece = piece_bits == 0 ? n_bits : piece_bits;
    // Each later piece starts at byte offset / 8, so a piece that has a successor must be a whole
    // number of bytes.
    PGME_CHECK(piece % 8 == 0 || piece >= n_bits, "piece % 8 == 0 || piece >= n_bits", k_jtag_access_source);
    for (unsigned offset = 0; offset < n_bits; offset += piece) {
        const unsigned length = std::min(piece, n_bits - offset);
        // The flags join the pieces into one register scan. For 20 bits in pieces of 8, the first
        // 8 bits carry MORE, the next 8 CONTINUE and MORE, and the last 4 only CONTINUE. A scan
        // that fits in one piece carries neither.
        uint32_t flags = 0;
        if (offset > 0) flags |= PJI_DR_CONTINUE;
        if (offset + piece < n_bits) flags |= PJI_DR_MORE;
        if (!report(dr_multiple({write_entry(length, data + offset / 8)}, &open, flags, true, false))) return false;
    }
    // The idle cycles come once, after the last piece, not between pieces of the same scan.
    return idle_after(open, idle);
}

bool PGME_JTAG_CHAIN::read_dr(const std::vector<PGM_BIT_ARRAY*>& destinations, bool /*unused*/, unsigned /*mode*/,
                              PJI_OPEN* const* opens, unsigned idle)
{
    std::vector<DR_ENTRY> entries;
    for (size_t i = 0; i < m_chain.size() && i < destinations.size(); ++i)
        if (is_active(i) && destinations[i])
            entries.push_back(read_entry(destinations[i]->n_bits(), destinations[i]->data()));
    if (entries.empty()) return true;
    if (!report(dr_multiple(entries, opens, 0, false, true))) return false;
    return idle_after(opens[0], idle);
}

bool PGME_JTAG_CHAIN::read_dr(PGM_BIT_ARRAY& destination, bool /*unused*/, unsigned /*mode*/, PJI_OPEN* open,
                              unsigned idle)
{
    if (!report(dr_multiple({read_entry(destination.n_bits(), destination.data())}, &open, 0, false, true)))
        return false;
    return idle_after(open, idle);
}

bool PGME_JTAG_CHAIN::read_dr(unsigned n_bits, uint8_t* destination, bool /*unused*/, unsigned /*mode*/, PJI_OPEN* open,
                              unsigned idle)
{
    if (!report(dr_multiple({read_entry(n_bits, destination)}, &open, 0, false, true))) return false;
    return idle_after(open, idle);
}

bool PGME_JTAG_CHAIN::swap_dr(const std::vector<const PGM_BIT_ARRAY*>& tdi, const std::vector<PGM_BIT_ARRAY*>& tdo,
                              unsigned /*mode*/, PJI_OPEN* const* opens, unsigned idle)
{
    std::vector<DR_ENTRY> entries;
    for (size_t i = 0; i < m_chain.size() && i < tdi.size() && i < tdo.size(); ++i) {
        if (!is_active(i) || !tdi[i] || !tdo[i]) continue;
        // swap_entry takes its single length from tdi, so tdo must be exactly as long for the
        // captured bits to fit.
        PGME_CHECK(tdi[i]->n_bits() == tdo[i]->n_bits(), "tdi[i]->n_bits() == tdo[i]->n_bits()", k_jtag_access_source);
        entries.push_back(swap_entry(tdi[i]->n_bits(), tdi[i]->data(), tdo[i]->data()));
    }
    if (entries.empty()) return true;
    if (!report(dr_multiple(entries, opens, 0, true, true))) return false;
    return idle_after(opens[0], idle);
}

bool PGME_JTAG_CHAIN::swap_dr(const PGM_BIT_ARRAY& tdi_ba, PGM_BIT_ARRAY& tdo_ba, unsigned /*mode*/, PJI_OPEN* open,
                              unsigned idle)
{
    PGME_CHECK(tdi_ba.n_bits() == tdo_ba.n_bits(), "tdi_ba.n_bits() == tdo_ba.n_bits()", k_jtag_access_source);
    if (!report(dr_multiple({swap_entry(tdi_ba.n_bits(), tdi_ba.data(), tdo_ba.data())}, &open, 0, true, true)))
        return false;
    return idle_after(open, idle);
}

bool PGME_JTAG_CHAIN::swap_dr(unsigned n_bits, const uint8_t* tdi, uint8_t* tdo, unsigned /*mode*/, PJI_OPEN* open,
                              unsigned idle)
{
    if (!report(dr_multiple({swap_entry(n_bits, tdi, tdo)}, &open, 0, true, true))) return false;
    return idle_after(open, idle);
}

// ---- Loops ------------------------------------------------------------------

bool PGME_JTAG_CHAIN::read_dr_loop(uint8_t* const* destinations, uint8_t bits, PJI_OPEN* const* opens, unsigned count,
                                   unsigned skip)
{
    // Mends an underflow of the read length: more skipped bits than bits per
    // step read nothing.
    if (skip > bits) return false;
    // Bytes per step, rounded up: 10 bits take 2 bytes. It is sized for the full register although
    // only bits - skip are kept.
    const size_t step = (bits + 7u) / 8u;
    std::vector<size_t> active;
    for (size_t i = 0; i < m_chain.size(); ++i)
        if (is_active(i)) active.push_back(i);
    if (active.empty() || count == 0) return true;

    // The reads are queued, so each step needs its own slot that stays in place until the flush;
    // one buffer per device holds count slots of step bytes.
    std::vector<std::vector<uint8_t>> scratch(active.size(), std::vector<uint8_t>(step * count, 0));
    std::vector<DR_ENTRY> entries(active.size());
    for (size_t a = 0; a < active.size(); ++a) {
        entries[a].length = bits;
        entries[a].read_offset = skip;
        entries[a].read_length = bits - skip;
    }
    for (unsigned j = 0; j < count; ++j) {
        // Only the destination moves from step to step; lengths and offsets were set once above.
        for (size_t a = 0; a < active.size(); ++a) entries[a].read_data = scratch[a].data() + j * step;
        PJI_ERROR error = dr_multiple(entries, opens, PJI_DR_QUEUE_READ, false, true);
        if (error == PJI_NO_ERROR) error = pji_run_test_idle(opens[0], 1);
        if (error != PJI_NO_ERROR) {
            pgme_decode_pji_error(error);
            // Flushes the reads already queued before scratch, which they point into, goes out of
            // scope.
            pji_flush(opens[0]);
            return false;
        }
    }
    // scratch may be read only after this flush, since the reads were queued.
    if (!report(pji_flush(opens[0]))) return false;

    const unsigned kept = bits - skip;
    for (size_t a = 0; a < active.size(); ++a) {
        const int32_t position = m_chain[active[a]]->get_position();
        uint8_t* out = destinations[position];
        // A device with a null destination is still scanned, but its bits are discarded.
        if (!out) continue;
        // target runs on across steps, so the kept bits are packed without gaps. With bits = 10,
        // skip = 2 and count = 3, three groups of 8 fill bits 0 to 23 of out. Bits past the last
        // one written keep their old value.
        unsigned target = 0;
        for (unsigned j = 0; j < count; ++j) {
            const uint8_t* slot = scratch[a].data() + j * step;
            for (unsigned b = 0; b < kept; ++b, ++target) {
                const bool bit = ((slot[b / 8] >> (b % 8)) & 1u) != 0;
                const auto flag = static_cast<uint8_t>(1u << (target % 8));
                out[target / 8] = static_cast<uint8_t>(bit ? (out[target / 8] | flag) : (out[target / 8] & ~flag));
            }
        }
    }
    return true;
}

bool PGME_JTAG_CHAIN::load_dr_loop(const uint8_t* const* sources, uint8_t bits, PJI_OPEN* const* opens, unsigned count,
                                   unsigned idle)
{
    const size_t step = (bits + 7u) / 8u;
    std::vector<const uint8_t*> data;
    for (size_t i = 0; i < m_chain.size(); ++i)
        if (is_active(i)) data.push_back(sources[m_chain[i]->get_position()]);
    if (data.empty()) return true;
    const uint8_t ready_mask[2] = {3, 0};
    const uint8_t ready_value[2] = {2, 0};
    // data is captured by reference, so advancing its pointers below changes what the next call
    // sends.
    auto repeat = [&] {
        return pji_access_dr_repeat_multiple(static_cast<uint32_t>(data.size()), 15, opens, bits, 0, bits, data.data(),
                                             0, 2, nullptr, ready_mask, ready_value, nullptr, nullptr, 30);
    };
    // This sends the first piece and the loop makes count more calls, the last repeating the final
    // piece. For 16 bits and count = 3, bytes 0-1, 2-3, 4-5 and again 4-5 are sent. A count of 0
    // still sends the first piece.
    bool ok = report(repeat()) && idle_after(opens[0], idle);
    for (unsigned j = 0; ok && j < count; ++j) {
        const bool last = j + 1 == count;
        // Holding the pointers on the last pass keeps them from running past the end of the
        // sources.
        if (!last)
            for (const uint8_t*& p : data) p += step;
        ok = report(repeat());
        if (ok && !last) ok = idle_after(opens[0], idle);
    }
    // The flush runs after a failure too. It can turn success into failure, never the reverse.
    if (!report(pji_flush(opens[0]))) ok = false;
    return ok;
}

// ---- Bookkeeping ------------------------------------------------------------

void PGME_JTAG_CHAIN::set_padding(unsigned devices_after, unsigned ir_bits_after, unsigned devices_before,
                                  unsigned ir_bits_before)
{
    m_devices_after = devices_after;
    m_ir_bits_after = ir_bits_after;
    m_devices_before = devices_before;
    m_ir_bits_before = ir_bits_before;
}

// Sums devices and instruction bits on either side of index. With instruction lengths 10, 5 and 4
// and index 1, that is one device and 10 bits before, one device and 4 bits after. A slot without
// a device still counts as a device, with 0 bits.
void PGME_JTAG_CHAIN::set_padding(unsigned index)
{
    unsigned after = 0, ir_after = 0, before = 0, ir_before = 0;
    // The value -1 clears the padding. Without this test it would be the largest unsigned number
    // and the whole chain would count as lying before it.
    if (index != static_cast<unsigned>(-1)) {
        for (size_t i = 0; i < m_chain.size(); ++i) {
            const DIZ_IVOICE* device = m_chain[i] ? m_chain[i]->get_device() : nullptr;
            const unsigned ir = device ? device->ir_length() : 0;
            if (i < index) {
                ++before;
                ir_before += ir;
            } else if (i > index) {
                ++after;
                ir_after += ir;
            }
        }
    }
    set_padding(after, ir_after, before, ir_before);
}

// Returns what set_padding last stored; the scan methods above do not use these values themselves.
void PGME_JTAG_CHAIN::get_padding(unsigned& devices_after, unsigned& ir_bits_after, unsigned& devices_before,
                                  unsigned& ir_bits_before) const
{
    devices_after = m_devices_after;
    ir_bits_after = m_ir_bits_after;
    devices_before = m_devices_before;
    ir_bits_before = m_ir_bits_before;
}

// Unlike idle_after, a time of 0 is passed on to the server as well.
bool PGME_JTAG_CHAIN::jtag_delay(unsigned time, PJI_OPEN* open)
{
    return report(pji_delay(open, time));
}
