// The SVF writer's chain scans: the instruction loader, the chain-wide data
// scans assembled from per-position pieces, the loader's shift streams and
// counter scans. Position 0 is the last element of the chain (nearest TDO);
// its bits are shifted first.
#include <algorithm>
#include <memory>
#include <ostream>

#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_jtag_bsr_export.h"
#include "pgmio_jtag_info_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_support.h"
#include "pgmio_svf_export.h"
#include "pgmio_svf_tx7_layout.h"

namespace {

const char* const SOURCE_SVF_SCANS = "pgm/pgmio/pgmio_svf";

// Bits count from the low end of each byte, which is the order the scans shift them: index 10 is
// bit 2 of bytes[1], mask 0x04. Nothing here checks bounds, so the buffer must be sized
// beforehand.
void set_bit(std::uint8_t* bytes, std::uint32_t index, bool value)
{
    const std::uint8_t mask = std::uint8_t(1u << (index % 8));
    bytes[index / 8] = value ? std::uint8_t(bytes[index / 8] | mask) : std::uint8_t(bytes[index / 8] & ~mask);
}

bool get_bit(const std::uint8_t* bytes, std::uint32_t index)
{
    return (bytes[index / 8] >> (index % 8)) & 1u;
}

// Only grows the buffer, and fill reaches just the bytes that are added. Bits left by an earlier
// scan survive, so whoever reuses a buffer has to overwrite or restore them. Nine bits need two
// bytes.
void ensure_bits(std::vector<std::uint8_t>& buffer, std::uint32_t n_bits, std::uint8_t fill)
{
    if (buffer.size() < (n_bits + 7) / 8) buffer.resize((n_bits + 7) / 8, fill);
}

}  // namespace

// Searches down from bit 31, so 0x50 gives 6. Zero has no set bit and gives 0xFFFFFFFF, which must
// be tested for before the result is used as a shift or an index.
std::uint32_t PGMIO_SVF::svf_msb_pos(std::uint32_t value)
{
    for (std::uint32_t i = 32; i-- > 0;)
        if ((value >> i) & 1u) return i;
    return 0xFFFFFFFFu;
}

bool PGMIO_SVF::takes_part(std::uint32_t position, std::uint32_t column) const
{
    return get_element_operation_flag(position, std::int32_t(column), 0) > 1;
}

// Builds one instruction image for the whole chain, writes it as a single SIR and then, unless
// m_ir_without_wait is set, an idle wait. m_total_ir_length has to cover the sum of the devices'
// instruction lengths, because it sizes the buffer that the bit loop fills.
bool PGMIO_SVF::load_ir(std::uint32_t code, std::uint32_t wait_us, char* comment, std::int32_t target, bool flag)
{
    PGMIO_CHECK(SOURCE_SVF_SCANS, m_device_chain != nullptr, "device_chain != NULL");
    const std::uint32_t mode = m_operation_mask;
    const std::uint64_t wait_clocks = compute_qword_n_tcks(wait_us);
    // A setting of -1 means that no minimum wait applies.
    const std::uint64_t min_clocks = m_min_ir_wait == -1 ? 0 : compute_qword_n_tcks(std::uint32_t(m_min_ir_wait));

    std::uint32_t gap = 0;
    bool irpause_delay = false;
    // m_last_instruction still holds the code of the previous call, so this catches 18 loaded
    // directly after 10. The results are used further down, around the SIR.
    if (mode == 1 && m_last_instruction == 10 && code == 18) {
        gap = m_ir_buffer_bits - m_total_ir_length;
        irpause_delay = get_phase(PHASE_BULK_ERASE);
    }

    const std::vector<PGM_CHAIN_ELEMENT*>& chain = *m_device_chain;
    const std::uint32_t n = std::uint32_t(chain.size());
    ensure_bits(m_ir_buffer, m_total_ir_length, 0xFF);
    // ensure_bits keeps the old contents, so the previous image is wiped here.
    std::fill(m_ir_buffer.begin(), m_ir_buffer.end(), 0xFF);
    std::uint32_t bit = 0;
    for (std::uint32_t p = 0; p < n; ++p) {
        // Positions count from TDO while the chain vector runs the other way: with three elements,
        // position 0 is chain[2].
        const PGM_CHAIN_ELEMENT& element = *chain[n - 1 - p];
        const DIZ_IVOICE* device = element.get_device();
        bool selected = false;
        // An explicit target overrides the mode and selects that position alone. With -1 the mode
        // decides which property of the element counts.
        if (target != -1) {
            selected = std::int32_t(p) == target;
        } else if (mode == 0) {
            selected = false;
        } else if (mode == 4) {
            selected = element.get_bitstream_size(true, 0) != 0;
        } else if (mode == 64 || mode == 128 || mode == 1024 || mode == 2048) {
            selected = element.get_operation_mask() != 0;
        } else {
            selected = get_element_operation_flag(p, std::int32_t(m_current_column), 0) > 1;
        }
        // All ones is the JTAG BYPASS code, the default for a device that is not selected.
        std::uint32_t w = 0xFFFFFFFFu;
        if (selected) {
            w = code;
            PGM_JTAG_BSR* bsr = nullptr;
            if ((mode == 8 && code == 818) || ((mode == 64 || mode == 1024) && code == 716))
                bsr = const_cast<PGM_CHAIN_ELEMENT&>(element).get_jtag_bsr();
            // With ISP clamp in use the code is swapped for this device only: 818 becomes 206 in
            // mode 8, and 716 becomes 563 in modes 64 and 1024.
            if (bsr != nullptr && bsr->use_isp_clamp()) w = mode == 8 ? 206 : 563;
            if (flag && code == 85 && (device == nullptr || int(device->get_user_family_type()) != 44)) w = 0xFFFFFFFFu;
        } else if (pgmio_tx7_idles_in_62(element)) {
            w = 62;
        }
        // An element without a device adds no instruction bits, so the next position starts at the
        // same bit.
        const std::uint32_t length = device != nullptr ? device->ir_length() : 0;
        // The low bit goes first: code 12 in a 10-bit register sets bits 2 and 3. Registers longer
        // than 32 bits are extended with ones for BYPASS and with zeros for other codes, which
        // also keeps the shift below 32.
        for (std::uint32_t i = 0; i < length; ++i, ++bit)
            set_bit(m_ir_buffer.data(), bit, i < 32 ? ((w >> i) & 1u) != 0 : w == 0xFFFFFFFFu);
    }

    if (gap != 0) {
        create_statement(SVFE_ENDDR, "DRPAUSE", nullptr);
        // One data bit per chain element is shifted before the pause. The second ENDDR puts the
        // end state back to IDLE for the data scans that follow.
        ensure_bits(m_ones_buffer, n, 0xFF);
        create_statement(SVFE_SDR, n, m_ones_buffer.data(), nullptr, nullptr, nullptr, nullptr);
        create_statement(SVFE_RUNTEST2, "DRPAUSE", 50, "DRPAUSE", nullptr);
        create_statement(SVFE_ENDDR, "IDLE", nullptr);
    }
    create_statement(SVFE_SIR, m_total_ir_length, m_ir_buffer.data(), nullptr, nullptr, nullptr, comment);
    if (irpause_delay) create_statement(SVFE_RUNTEST2, "IRPAUSE", 50, "IDLE", nullptr);
    if (!m_ir_without_wait) {
        std::uint64_t clocks = std::max(wait_clocks, min_clocks);
        // The longer of the two waits is taken, not their sum. Modes 4, 8, 16, 32 and 256 (mask
        // 0x13C) and mode 0 get no extra clocks: waits of 10 and 25 clocks give 28 in mode 1 but
        // 25 in mode 8.
        if (mode != 0 && (mode & 0x13C) == 0) clocks += 3;
        write_runtest_clocks(SVFE_RUNTEST, "IDLE", clocks, "IDLE", nullptr);
    }
    m_last_instruction = code;
    return true;
}

// Joins the pieces in position order, so position 0 lands at bit 0. n_bits needs an entry for
// every position in m_dr_lengths; pieces may be null as a whole or per position, and such
// stretches become zeros.
void PGMIO_SVF::assemble(std::vector<std::uint8_t>& buffer, const std::uint32_t* n_bits,
                         const std::uint8_t* const* pieces, std::uint32_t* total) const
{
    const std::uint32_t n = std::uint32_t(m_dr_lengths.size());
    std::uint32_t sum = 0;
    for (std::uint32_t p = 0; p < n; ++p) sum += n_bits[p];
    ensure_bits(buffer, sum, 0);
    std::uint32_t at = 0;
    for (std::uint32_t p = 0; p < n; ++p) {
        if (pieces != nullptr && pieces[p] != nullptr) {
            std::uint32_t from = 0;
            copy_bits(buffer.data(), at, pieces[p], from, n_bits[p]);
        } else {
            // Written out bit by bit because the buffer is reused and may still hold an earlier
            // scan.
            for (std::uint32_t i = 0; i < n_bits[p]; ++i) set_bit(buffer.data(), at++, false);
        }
    }
    *total = sum;
}

bool PGMIO_SVF::load_dr(const std::uint32_t* n_bits, const std::uint8_t* const* tdi, char* comment)
{
    std::uint32_t total = 0;
    assemble(m_dr_buffer, n_bits, tdi, &total);
    create_statement(SVFE_SDR, total, m_dr_buffer.data(), nullptr, nullptr, nullptr, comment);
    return true;
}

bool PGMIO_SVF::read_dr(const std::uint32_t* n_bits, const std::uint8_t* const* tdo, const std::uint8_t* const* mask,
                        char* comment)
{
    return swap_dr(n_bits, nullptr, tdo, mask, comment);
}

// Shifts tdi and, when tdo is given, compares what comes out. Positions without tdi data are fed
// ones, so the outgoing bits are laid over m_ones_buffer, which is otherwise kept at all ones.
bool PGMIO_SVF::swap_dr(const std::uint32_t* n_bits, const std::uint8_t* const* tdi, const std::uint8_t* const* tdo,
                        const std::uint8_t* const* mask, char* comment)
{
    const std::uint32_t n = std::uint32_t(m_dr_lengths.size());
    std::uint32_t total = 0;
    for (std::uint32_t p = 0; p < n; ++p) total += n_bits[p];
    ensure_bits(m_ones_buffer, total, 0xFF);
    if (tdi != nullptr) {
        std::uint32_t at = 0;
        for (std::uint32_t p = 0; p < n; ++p) {
            if (tdi[p] != nullptr) {
                std::uint32_t from = 0;
                copy_bits(m_ones_buffer.data(), at, tdi[p], from, n_bits[p]);
            } else {
                at += n_bits[p];
            }
        }
    }
    assemble(m_dr_buffer, n_bits, tdo, &total);
    // A null mask array leaves the mask out of the statement altogether; a null entry for one
    // position selects all its bits.
    const std::uint8_t* mask_bits = nullptr;
    if (mask != nullptr) {
        ensure_bits(m_mask_buffer, total, 0);
        std::uint32_t at = 0;
        for (std::uint32_t p = 0; p < n; ++p) {
            if (mask[p] != nullptr) {
                std::uint32_t from = 0;
                copy_bits(m_mask_buffer.data(), at, mask[p], from, n_bits[p]);
            } else {
                // A position without a mask is compared whole.
                for (std::uint32_t i = 0; i < n_bits[p]; ++i) set_bit(m_mask_buffer.data(), at++, true);
            }
        }
        mask_bits = m_mask_buffer.data();
    }
    create_statement(SVFE_SDR, total, m_ones_buffer.data(), tdo != nullptr ? m_dr_buffer.data() : nullptr, mask_bits,
                     nullptr, comment);
    // Restores the all-ones state that load_ir, advance_dr and the next swap_dr count on, since
    // ensure_bits would not refill existing bytes.
    if (tdi != nullptr)
        for (std::uint32_t i = 0; i < total; ++i) set_bit(m_ones_buffer.data(), i, true);
    return true;
}

bool PGMIO_SVF::advance_dr(std::uint32_t n_bits, bool ones, char* comment)
{
    std::vector<std::uint8_t>& source = ones ? m_ones_buffer : m_zeros_buffer;
    ensure_bits(source, n_bits, ones ? 0xFF : 0x00);
    create_statement(SVFE_SDR, n_bits, source.data(), nullptr, nullptr, nullptr, comment);
    return true;
}

// Walks the arrays backwards, which puts the element nearest TDO at bit 0. One-bit arrays are kept
// as the bypass bits. copy_bits moves the write index on, and the check afterwards relies on that.
std::uint32_t PGMIO_SVF::make_last_to_first_shift_stream(const std::vector<PGM_BIT_ARRAY*>& arrays,
                                                         std::vector<std::uint8_t>& out)
{
    std::uint32_t total = 0;
    for (const PGM_BIT_ARRAY* a : arrays) total += a->n_bits();
    out.assign((total + 7) / 8 + 1, 0);
    std::uint32_t at = 0;
    for (std::size_t i = arrays.size(); i-- > 0;) {
        std::uint32_t from = 0;
        copy_bits(out.data(), at, arrays[i]->data(), from, arrays[i]->n_bits());
    }
    PGMIO_CHECK(SOURCE_SVF_SCANS, at == total, "dst_index == n_tdi_bits");
    return total;
}

// Lays the data arrays end to end from the first element and ends with one zero bit per chain
// element to push the data through. Arrays under 2 bits stand for bypassed devices and carry no
// data: two elements with 9 and 1 bits give 9 + 2 = 11 bits.
std::uint32_t PGMIO_SVF::make_first_to_last_shift_stream(const std::vector<PGM_BIT_ARRAY*>& arrays,
                                                         std::vector<std::uint8_t>& out)
{
    std::uint32_t total = std::uint32_t(m_device_chain != nullptr ? m_device_chain->size() : 0);
    for (const PGM_BIT_ARRAY* a : arrays)
        if (a->n_bits() >= 2) total += a->n_bits();
    out.assign((total + 7) / 8 + 1, 0);
    std::uint32_t at = 0;
    for (const PGM_BIT_ARRAY* a : arrays) {
        if (a->n_bits() < 2) continue;
        std::uint32_t from = 0;
        copy_bits(out.data(), at, a->data(), from, a->n_bits());
    }
    PGMIO_CHECK(SOURCE_SVF_SCANS, at <= total, "dst_index <= n_tdi_bits");
    return total;
}

// Puts each tdo array at the same bit offsets as its tdi partner. An entry is skipped by the size
// of its tdi array, so partners must agree in size or the final check fails.
std::uint32_t PGMIO_SVF::make_first_to_last_shift_stream(const std::vector<PGM_BIT_ARRAY*>& tdi_arrays,
                                                         std::vector<std::uint8_t>& tdi_out,
                                                         const std::vector<PGM_BIT_ARRAY*>& tdo_arrays,
                                                         std::vector<std::uint8_t>& tdo_out)
{
    PGMIO_CHECK(SOURCE_SVF_SCANS, tdi_arrays.size() == tdo_arrays.size(), "tdi_bav.size() == tdo_bav.size()");
    const std::uint32_t total = make_first_to_last_shift_stream(tdi_arrays, tdi_out);
    tdo_out.assign(tdi_out.size(), 0);
    std::uint32_t at = 0, tdo_total = std::uint32_t(m_device_chain != nullptr ? m_device_chain->size() : 0);
    for (std::size_t i = 0; i < tdi_arrays.size(); ++i) {
        if (tdi_arrays[i]->n_bits() < 2) continue;
        const std::uint32_t count = tdo_arrays[i]->n_bits();
        tdo_total += count;
        PGMIO_CHECK(SOURCE_SVF_SCANS, at + count <= total, "n_tdi_bits == n_tdo_bits");
        std::uint32_t from = 0;
        copy_bits(tdo_out.data(), at, tdo_arrays[i]->data(), from, count);
    }
    PGMIO_CHECK(SOURCE_SVF_SCANS, tdo_total == total, "n_tdi_bits == n_tdo_bits");
    return total;
}

std::uint32_t PGMIO_SVF::make_tdo_stream(const std::vector<PGM_BIT_ARRAY*>& arrays, std::vector<std::uint8_t>& out)
{
    const std::uint32_t n = std::uint32_t(m_device_chain != nullptr ? m_device_chain->size() : 0);
    std::uint32_t total = n;
    for (const PGM_BIT_ARRAY* a : arrays)
        if (a->n_bits() >= 2) total += a->n_bits();
    out.assign((total + 7) / 8 + 1, 0);
    PGMIO_CHECK(SOURCE_SVF_SCANS, n > 0, "n_tdi_bits - dst_index == 1");
    // Data comes out n - 1 bits late, so the expected bits start there and stop one short of the
    // end. Two elements with 9 and 1 bits fill bits 1 to 9 of 11.
    std::uint32_t at = n - 1;
    for (const PGM_BIT_ARRAY* a : arrays) {
        if (a->n_bits() < 2) continue;
        for (std::uint32_t i = 0; i < a->n_bits(); ++i, ++at)
            if (get_bit(a->data(), i)) set_bit(out.data(), at, true);
    }
    PGMIO_CHECK(SOURCE_SVF_SCANS, total - at == 1, "n_tdi_bits - dst_index == 1");
    return total;
}

// Gives each marked loader a 27-bit counter value marking where its data begins (first) or ends in
// the long shift. With no prepad and two loaders of 17 bits, the first values are 0 and 18 and the
// last ones 16 and 34. Unmarked elements get one bypass bit.
bool PGMIO_SVF::load_counter_value(const std::vector<PGM_BIT_ARRAY*>& arrays, bool first)
{
    PGMIO_CHECK(SOURCE_SVF_SCANS, m_device_chain != nullptr && arrays.size() == m_device_chain->size(),
                "arrays.size() == device_chain->size()");
    if (!member(PGMIO_SVF_MEMBER::load_asc_instruction, first ? 2 : 4)) return false;
    std::uint32_t c = std::uint32_t(m_sfl_prepad);
    std::vector<std::unique_ptr<PGM_BIT_ARRAY>> counters;
    std::vector<PGM_BIT_ARRAY*> pieces;
    for (std::size_t k = 0; k < m_device_chain->size(); ++k) {
        if ((*m_device_chain)[k]->get_operation_mask() != 0) {
            const std::uint32_t count = arrays[k] != nullptr ? arrays[k]->n_bits() : 0;
            if (!first) c += count - 1;
            // The index k adds one bit of delay for every element before this one, marked or not;
            // c counts the prepad and the data bits.
            const std::uint32_t value = std::uint32_t(k) + c;
            counters.push_back(std::make_unique<PGM_BIT_ARRAY>(27u, 0));
            for (unsigned b = 0; b < 27; ++b) (*counters.back())[b] = ((value >> b) & 1u) != 0;
            c += first ? count : 1;
        } else {
            counters.push_back(std::make_unique<PGM_BIT_ARRAY>(1u, 0));
        }
        pieces.push_back(counters.back().get());
    }
    load_ir(12, 1, nullptr, -1, true);
    std::vector<std::uint8_t> stream;
    const std::uint32_t total = make_last_to_first_shift_stream(pieces, stream);
    create_statement(SVFE_SDR, total, stream.data(), nullptr, nullptr, nullptr, nullptr);
    return true;
}

// Start counters, end counters, then instruction 8, stopping at the first failure. The operation
// masks must already be set, as they decide which elements receive counters.
bool PGMIO_SVF::load_data_shift_instruction(const std::vector<PGM_BIT_ARRAY*>& arrays)
{
    return load_counter_value(arrays, true) && load_counter_value(arrays, false) &&
           member(PGMIO_SVF_MEMBER::load_asc_instruction, 8);
}
