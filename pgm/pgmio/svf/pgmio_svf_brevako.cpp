// The SVF writer's BREVAKO flash CPLDs (mode 64): a 16-bit data register
// behind an auto-incrementing address register; the configuration flash
// (CFM) and the user flash (UNVM) are two passes of step scans, the
// program-done bit a pass of its own.
#include <algorithm>
#include <ostream>

#include "core_settings.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_brevako_siid.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_support.h"
#include "pgmio_svf_export.h"

namespace {

// Turns BREVAKO images and constants into scan vectors that erase, identify, program and check
// these parts in a chain. The data, done-bit and silicon-ID routines fill arrays of buffers, start
// addresses and step counts and hand them to generate_brevako_shift_data, which loads address and
// instruction, then writes one data scan per step. Arrays are indexed by position p, which stands
// for chain[n - 1 - p]. The elements' operation masks are shared state: the data and done-bit
// routines set them, a part that runs out of steps early gets its mask cleared, and the silicon-ID
// and erase routines take them as they find them.
const char* const SOURCE_SVF_BREVAKO = "pgm/pgmio/pgmio_svf";

// Yields null when the element has no info, no tree or an empty tree, so callers need a single
// null test.
const PGMIO_PCF_FILE_INFO* first_record(const PGM_CHAIN_ELEMENT& element)
{
    const PGMIO_PCF_INFO* info = element.get_pcf_info();
    if (info == nullptr || info->get_tree() == nullptr || info->get_tree()->empty()) return nullptr;
    return info->get_tree()->front();
}

// The BREVAKO constants of an element's first record, and that record; a
// record without them is an internal error.
const PGMIO_BREVAKO_CONSTANTS* brevako_constants(const PGM_CHAIN_ELEMENT& element, const PGMIO_PCF_FILE_INFO*& record)
{
    // The out parameter is set before the check, so the caller gets the record that the returned
    // constants belong to and can read its shift register size without a second lookup.
    record = first_record(element);
    const PGMIO_BREVAKO_CONSTANTS* brv = record != nullptr ? record->get_brevako_constants() : nullptr;
    PGMIO_CHECK(SOURCE_SVF_BREVAKO, brv != nullptr, "brv != NULL");
    return brv;
}

bool is_brevako(const PGM_CHAIN_ELEMENT& element)
{
    const DIZ_IVOICE* device = element.get_device();
    const int family = device != nullptr ? int(device->get_user_family_type()) : 0;
    return family == 68 || family == 47;
}

// A null buffer reads as 0 bits. There is no length check here, so the caller must size the buffer
// for the highest bit it asks for.
bool bit_of(const std::uint8_t* bytes, std::uint32_t b)
{
    return bytes != nullptr && ((bytes[b / 8] >> (b % 8)) & 1u) != 0;
}

// Grows the vector as needed but never clears a bit: passing false leaves an earlier 1 in place.
// Callers therefore start from a zero-filled vector.
void set_bit(std::vector<std::uint8_t>& v, std::uint32_t i, bool on)
{
    if (v.size() < i / 8 + 1) v.resize(i / 8 + 1, 0);
    if (on) v[i / 8] = std::uint8_t(v[i / 8] | (1u << (i % 8)));
}

// The first `bits` bits of an image part of `available` bits; bits the
// image does not hold read as erased (1), never past its end.
std::vector<std::uint8_t> bounded(const std::uint8_t* source, std::uint64_t available, std::uint64_t bits)
{
    // Starting from all ones and clearing the image's 0 bits makes missing data come out erased.
    // With 10 bits available and 16 asked for, bits 10 to 15 stay 1; a null source gives all ones.
    std::vector<std::uint8_t> out((bits + 7) / 8, 0xFF);
    const std::uint64_t n = std::min(available, bits);
    for (std::uint64_t b = 0; source != nullptr && b < n; ++b)
        if (((source[b / 8] >> (b % 8)) & 1u) == 0) out[b / 8] = std::uint8_t(out[b / 8] & ~(1u << (b % 8)));
    return out;
}

// The position of an index byte: high nibble the 16-bit step, low nibble the
// bit within it.
std::uint32_t index_bit(std::uint8_t index)
{
    // Index 0x25 gives 16 * 2 + 5 = 37, which is bit 5 of step 2.
    return 16u * (index >> 4) + (index & 15u);
}

}  // namespace

// Loads one address per position, highest address bit first, which is the reverse of the bit order
// in the integer. Both vectors need an entry for each position; a length of 0 still sends a single
// 0 bit, so the scan keeps one bit for that position.
bool PGMIO_SVF::shift_brevako_addr(const std::vector<std::uint32_t>& addresses,
                                   const std::vector<std::uint32_t>& lengths)
{
    const std::uint32_t n = std::uint32_t(m_dr_lengths.size());
    std::vector<std::vector<std::uint8_t>> pieces(n);
    std::vector<const std::uint8_t*> tdi(n);
    std::vector<std::uint32_t> bits(n);
    for (std::uint32_t p = 0; p < n; ++p) {
        bits[p] = std::max(lengths[p], 1u);
        pieces[p].assign((bits[p] + 7) / 8, 0);
        for (std::uint32_t j = 0; j < bits[p] && lengths[p] != 0; ++j) {
            // With length 3 and address 1, j = 0 and 1 pick address bits 2 and 1, both 0, and j =
            // 2 picks bit 0, so 0, 0, 1 is shifted. The test a < 32 avoids an undefined shift when
            // the register is longer than the integer.
            const std::uint32_t a = lengths[p] - j - 1;
            set_bit(pieces[p], j, a < 32 && ((addresses[p] >> a) & 1u) != 0);
        }
        tdi[p] = pieces[p].data();
    }
    load_ir(515, 1, nullptr, -1, false);
    load_dr(bits.data(), tdi.data(), nullptr);
    return true;
}

// Writes one pass of n_steps scans over the parts whose operation mask is set. The device advances
// its own address after each step, so the address is loaded at the start and again only when a
// part drops out. A position with fewer steps than n_steps leaves the pass; steps beyond n_steps
// are not written even if its count is larger.
bool PGMIO_SVF::generate_brevako_shift_data(std::uint32_t n_steps, const std::vector<const std::uint8_t*>& data,
                                            const std::vector<std::uint32_t>& starts,
                                            const std::vector<std::uint32_t>& counts, bool done_pass)
{
    const std::vector<PGM_CHAIN_ELEMENT*>& chain = *m_device_chain;
    const std::uint32_t n = std::uint32_t(m_dr_lengths.size());
    // The done pass always programs, whatever m_programming says. Otherwise that flag decides
    // whether the same data is written or is the expected value of a read.
    const bool programming = m_programming || done_pass;
    const std::uint32_t instruction = programming ? 756 : 517;
    std::vector<std::uint32_t> lengths(n, 1), address_lengths(n, 1), addresses(n, 0);
    std::vector<std::uint8_t> done_index(n, 0xFF), security_index(n, 0xFF);
    // Takes a part out of the pass: its mask is cleared on the chain element itself, so the change
    // outlives this call, and its place in later scans shrinks to one bit.
    auto leave = [&](std::uint32_t p) {
        chain[n - 1 - p]->set_operation_mask(0);
        lengths[p] = 1;
        address_lengths[p] = 1;
        addresses[p] = 0;
    };
    for (std::uint32_t p = 0; p < n; ++p) {
        PGM_CHAIN_ELEMENT& element = *chain[n - 1 - p];
        if (element.get_operation_mask() == 0) continue;
        const PGMIO_PCF_FILE_INFO* record = nullptr;
        const PGMIO_BREVAKO_CONSTANTS* brv = brevako_constants(element, record);
        lengths[p] = std::uint32_t(std::max(record->get_size_of_shift_register(), 1));
        address_lengths[p] = brv->m_addr_reg_length;
        addresses[p] = starts[p];
        done_index[p] = brv->m_program_done_index;
        security_index[p] = brv->m_security_index;
    }
    shift_brevako_addr(addresses, address_lengths);
    load_ir(instruction, 1, nullptr, -1, false);
    for (std::uint32_t j = 0; j < n_steps; ++j) {
        bool reload = false;
        for (std::uint32_t p = 0; p < n; ++p) {
            if (chain[n - 1 - p]->get_operation_mask() == 0) continue;
            // With counts 2 and 5, the first part leaves at j = 2 while the second is given
            // address start + 2. Every position is settled before the reload below, so the
            // remaining parts resume at the step they had reached.
            if (counts[p] != 0 && j == counts[p]) {
                leave(p);
                reload = true;
            } else {
                addresses[p] = starts[p] + j;
            }
        }
        if (reload) {
            shift_brevako_addr(addresses, address_lengths);
            load_ir(instruction, 1, nullptr, -1, false);
        }
        std::vector<std::vector<std::uint8_t>> bits(n), masks(n);
        std::vector<const std::uint8_t*> bit_p(n), mask_p(n);
        std::vector<std::uint32_t> sizes(n, 1);
        for (std::uint32_t p = 0; p < n; ++p) {
            bits[p].assign(1, 0);
            // A zero mask keeps the single filler bit of a position without data from being
            // compared.
            masks[p].assign(1, 0);
            const bool part = chain[n - 1 - p]->get_operation_mask() != 0 && j < counts[p];
            if (part) {
                const std::uint32_t length = lengths[p];
                sizes[p] = length;
                bits[p].assign((length + 7) / 8, 0);
                masks[p].assign((length + 7) / 8, 0xFF);
                for (std::uint32_t l = 0; l < length; ++l) {
                    // Reverses the bits within each step. With a length of 16, step 2 sends image
                    // bit 47 at l = 0 and image bit 37 at l = 10.
                    const std::uint32_t t = length * (j + 1) - l - 1;
                    bool value = m_blank_checking ? true : bit_of(data[p], t);
                    // The done and security bits are patched only in a pass that starts at address
                    // 0. In the ordinary programming pass the done bit keeps its image value; the
                    // done pass writes it as 0, and a verify operation expects 0.
                    if (starts[p] == 0 && done_index[p] != 0xFF) {
                        if (t == index_bit(done_index[p]) && (m_operation == SVFE_OP_VERIFY || done_pass))
                            value = false;
                        if (t == index_bit(security_index[p]) && done_pass && m_secured[p]) value = false;
                    }
                    set_bit(bits[p], l, value);
                }
            }
            bit_p[p] = bits[p].data();
            mask_p[p] = masks[p].data();
        }
        if (programming) {
            load_dr(sizes.data(), bit_p.data(), nullptr);
            // Each programmed step needs its pulse time before the next scan. Programming scans
            // carry no expected value, so errors show up only in a later read.
            runtest("IDLE", m_program_pulse, "IDLE", nullptr);
        } else {
            read_dr(sizes.data(), bit_p.data(), mask_p.data(), nullptr);
        }
    }
    return true;
}

// Writes or checks the configuration flash from address 0, then the user flash from its own start
// address. Whether the data is programmed or compared follows m_programming in the shift routine.
bool PGMIO_SVF::generate_brevako_data()
{
    const std::vector<PGM_CHAIN_ELEMENT*>& chain = *m_device_chain;
    const std::uint32_t n = std::uint32_t(m_dr_lengths.size());
    auto select = [&] {
        for (std::uint32_t p = 0; p < n; ++p) {
            PGM_CHAIN_ELEMENT& element = *chain[n - 1 - p];
            const bool part = element.get_bitfield() != nullptr && is_brevako(element);
            if (part)
                PGMIO_CHECK(SOURCE_SVF_BREVAKO, element.get_pcf_info() != nullptr, "(*iter)->get_pcf_info() != NULL");
            element.set_operation_mask(part ? 1 : 0);
        }
    };
    select();
    std::vector<const std::uint8_t*> data(n, nullptr);
    // Owns the bytes that data points into, so it must outlive both shift calls.
    std::vector<std::vector<std::uint8_t>> copies(n);
    std::vector<std::uint32_t> starts(n, 0), counts(n, 0);
    for (std::uint32_t p = 0; p < n; ++p) {
        PGM_CHAIN_ELEMENT& element = *chain[n - 1 - p];
        if (element.get_operation_mask() == 0) continue;
        const PGMIO_PCF_FILE_INFO* record = first_record(element);
        PGMIO_CHECK(SOURCE_SVF_BREVAKO, record != nullptr && record->get_size_of_shift_register() > 0,
                    "shift_reg_size > 0");
        const PGMIO_BITFIELD* image = element.get_bitfield();
        // Whole steps only: 1024 device bits with a 16-bit register make 64 steps. The check above
        // keeps the divisor from being zero, for the second pass as well.
        counts[p] = record->get_device_bit_count() / std::uint32_t(record->get_size_of_shift_register());
        copies[p] = bounded(image->get_base_address(), image->get_bit_size(),
                            std::uint64_t(counts[p]) * std::uint32_t(record->get_size_of_shift_register()));
        data[p] = copies[p].data();
    }
    if (!generate_brevako_shift_data(m_column_count, data, starts, counts, false)) return false;
    // Mended: every device takes part in the user-flash pass again, also one
    // that left the configuration-flash pass early (its user flash was
    // otherwise never written).
    select();
    // The user flash pass runs as long as its largest part needs; smaller ones drop out on the
    // way.
    std::uint32_t largest = 0;
    for (std::uint32_t p = 0; p < n; ++p) {
        PGM_CHAIN_ELEMENT& element = *chain[n - 1 - p];
        data[p] = nullptr;
        starts[p] = counts[p] = 0;
        if (element.get_operation_mask() == 0) continue;
        const PGMIO_PCF_FILE_INFO* record = nullptr;
        const PGMIO_BREVAKO_CONSTANTS* brv = brevako_constants(element, record);
        const PGMIO_BITFIELD* image = element.get_bitfield();
        starts[p] = brv->m_unvm_start_addr;
        counts[p] = brv->m_total_unvm_size / std::uint32_t(record->get_size_of_shift_register());
        copies[p] = bounded(image->get_unvm_base_address(), image->get_unvm_bit_size(),
                            std::uint64_t(counts[p]) * std::uint32_t(record->get_size_of_shift_register()));
        data[p] = copies[p].data();
        largest = std::max(largest, counts[p]);
    }
    return generate_brevako_shift_data(largest, data, starts, counts, false);
}

// Sends the first four steps again from address 0 with the done bit forced to 0, plus the security
// bit where m_secured asks for it. The other bits repeat the image, and the padding in bounded
// covers an image shorter than 64 bits.
bool PGMIO_SVF::generate_brevako_pgm_done_data()
{
    const std::vector<PGM_CHAIN_ELEMENT*>& chain = *m_device_chain;
    const std::uint32_t n = std::uint32_t(m_dr_lengths.size());
    std::vector<const std::uint8_t*> data(n, nullptr);
    std::vector<std::vector<std::uint8_t>> copies(n);
    std::vector<std::uint32_t> starts(n, 0), counts(n, 0);
    for (std::uint32_t p = 0; p < n; ++p) {
        PGM_CHAIN_ELEMENT& element = *chain[n - 1 - p];
        const bool part = element.get_bitfield() != nullptr && is_brevako(element);
        element.set_operation_mask(part ? 1 : 0);
        if (!part) continue;
        const PGMIO_BITFIELD* image = element.get_bitfield();
        copies[p] = bounded(image->get_base_address(), image->get_bit_size(), 4 * 16);
        data[p] = copies[p].data();
        counts[p] = 4;
    }
    return generate_brevako_shift_data(4, data, starts, counts, true);
}

// Compares the silicon ID of each selected part with its table entry. The shift routine compares
// only while m_programming is off, and takes its expected bits from here only while
// m_blank_checking is off. All parts must agree on register size and bits per ID, so they finish
// together and none has its operation mask cleared.
bool PGMIO_SVF::generate_brevako_siid()
{
    const std::vector<PGM_CHAIN_ELEMENT*>& chain = *m_device_chain;
    const std::uint32_t n = std::uint32_t(m_dr_lengths.size());
    const bool es = cfg_is_on("TEVII_ALLOW_ES_SVF");
    std::vector<std::vector<std::uint8_t>> expected(n);
    std::vector<const std::uint8_t*> data(n, nullptr);
    std::vector<std::uint32_t> starts(n, 0), counts(n, 0);
    std::uint32_t shift_reg_size = 0, n_bits_per_siid = 0;
    for (std::uint32_t p = 0; p < n; ++p) {
        PGM_CHAIN_ELEMENT& element = *chain[n - 1 - p];
        if (element.get_operation_mask() == 0) continue;
        const PGMIO_PCF_FILE_INFO* record = nullptr;
        const PGMIO_BREVAKO_CONSTANTS* brv = brevako_constants(element, record);
        PGMIO_CHECK(SOURCE_SVF_BREVAKO, brv->m_siid != nullptr && brv->m_n_siid != 0, "brv->m_siid != NULL");
        PGMIO_CHECK(SOURCE_SVF_BREVAKO, (brv->m_n_siid_bits % 80) == 0, "(brv->m_n_siid_bits % 80) == 0");
        const std::uint32_t size = std::uint32_t(std::max(record->get_size_of_shift_register(), 0));
        if (shift_reg_size == 0) shift_reg_size = size;
        PGMIO_CHECK(
            SOURCE_SVF_BREVAKO, size != 0 && shift_reg_size == size,
            "shift_reg_size == (UINT) element->get_pcf_info()->get_tree()->at(0)->get_size_of_shift_register()");
        PGMIO_CHECK(SOURCE_SVF_BREVAKO, (brv->m_n_siid_bits % shift_reg_size) == 0,
                    "(brv->m_n_siid_bits % shift_reg_size) == 0");
        const std::uint32_t a = brv->m_n_siid_bits / brv->m_n_siid;
        if (n_bits_per_siid == 0) n_bits_per_siid = a;
        PGMIO_CHECK(SOURCE_SVF_BREVAKO, n_bits_per_siid == a, "n_siid_bits == n_bits_per_siid");
        const DIZ_IVOICE* device = element.get_device();
        const int family = int(device->get_user_family_type());
        const std::uint32_t c = pgmio_brevako_siid_entry(*brv, *device, a, es);
        // Mended: an entry the table does not hold is refused, not read past its end.
        PGMIO_CHECK(SOURCE_SVF_BREVAKO, c < brv->m_n_siid, "c < brv->m_n_siid");
        expected[p].assign((a + 7) / 8, 0);
        for (std::uint32_t e = 0; e < a; ++e) {
            bool bit = bit_of(brv->m_siid, a * c + e);
            // Family 47 takes its last eight ID bits from the device's software ID instead of the
            // table. With a = 80 and c = 1, e = 72 gives 152 % 8 = 0, so bit 0 of that value comes
            // first.
            if (family == 47 && e + 8 >= a) bit = ((device->get_swid(0) >> ((a * c + e) % 8)) & 1u) != 0;
            set_bit(expected[p], e, bit);
        }
        data[p] = expected[p].data();
        // The ID is read 32 addresses past the end of the user flash, whose size in bits is
        // divided by 16 to count addresses.
        starts[p] = brv->m_total_unvm_size / 16 + brv->m_unvm_start_addr + 32;
        counts[p] = a / shift_reg_size;
    }
    // No selected part means nothing to compare, which counts as success and writes no vectors.
    if (shift_reg_size == 0) return true;
    return generate_brevako_shift_data(n_bits_per_siid / shift_reg_size, data, starts, counts, false);
}

// Erases at three addresses in turn: 256 above the user flash start, the user flash start, then 0.
// The selected parts share each erase, and positions without a selected part get a one-bit zero
// address.
bool PGMIO_SVF::brevako_bulk_erase(std::uint32_t erase_pulse_ms)
{
    const std::vector<PGM_CHAIN_ELEMENT*>& chain = *m_device_chain;
    const std::uint32_t n = std::uint32_t(m_dr_lengths.size());
    const bool es = cfg_is_on("TEVII_ALLOW_ES_SVF");
    bool es_device = false;
    std::vector<std::vector<std::uint32_t>> addresses(3, std::vector<std::uint32_t>(n, 0));
    std::vector<std::uint32_t> lengths(n, 1);
    for (std::uint32_t p = 0; p < n; ++p) {
        PGM_CHAIN_ELEMENT& element = *chain[n - 1 - p];
        if (element.get_operation_mask() == 0) continue;
        const PGMIO_PCF_FILE_INFO* record = nullptr;
        const PGMIO_BREVAKO_CONSTANTS* brv = brevako_constants(element, record);
        lengths[p] = brv->m_addr_reg_length;
        addresses[0][p] = brv->m_unvm_start_addr + 256;
        addresses[1][p] = brv->m_unvm_start_addr;
        addresses[2][p] = 0;
        const int die = element.get_device() != nullptr ? int(element.get_device()->get_die_type()) : 0;
        if (die == 972 || die == 974) es_device = true;
    }
    // One die of the listed types makes the first two erases repeat ten times for the whole chain,
    // provided the setting is on. The erase at address 0 runs once in either case.
    const int repeat = es && es_device ? 10 : 1;
    for (int k = 0; k < 3; ++k) {
        for (int r = 0; r < (k < 2 ? repeat : 1); ++r) {
            // The address is shifted again before each pulse, since the erase instruction itself
            // carries none. The pulse length is converted from milliseconds to microseconds.
            shift_brevako_addr(addresses[k], lengths);
            load_ir(754, erase_pulse_ms * 1000u, nullptr, -1, false);
        }
    }
    return true;
}
