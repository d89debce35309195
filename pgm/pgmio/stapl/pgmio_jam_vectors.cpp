// The STAPL writer's vector sets: the generator of a section's mode, the
// program and verify column loops, the DR records of the array buffer and
// the ISP clamp vector.
#include <algorithm>

#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_jam_export.h"
#include "pgmio_jtag_bsr_export.h"
#include "pgmio_jtag_info_export.h"
#include "pgmio_msg.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_support.h"

namespace {

// Builds the bit data of a STAPL section and hands it on through the shared array buffer.
// create_vectors picks the route from m_svf_mode: some modes go whole to their own generator, the
// others run a program pass and, for some, a verify pass. Each pass clears the buffer, gathers one
// column across the chain with load_column and gives it to the mode's column generator; load_dr
// places records at m_apl_buffer_index. The clamp vector takes a separate route from boundary-scan
// cells but is written through the same buffer.
const char* const SOURCE_JAM_VECTORS = "pgm/pgmio/pgmio_jam";

// The step load_dr requests from apl_alloc_buffer; it asks repeatedly until the record fits.
constexpr std::uint32_t GROWTH = 1048576;

// Returns null when the device has no mapped data, its tree index is out of range or its slot is
// empty, and also when the column lies past its own last one. Devices with fewer columns than the
// chain's maximum thus drop out of a column instead of being read out of range.
PGMIO_PCF_MAPPED_COLUMN* column_item(const PGMIO_PCF_INFO* info, std::uint32_t column)
{
    if (info == nullptr || info->get_mapped_tree() == nullptr) return nullptr;
    const auto& tree = *info->get_mapped_tree();
    if (info->get_device_tree() >= tree.size() || tree[info->get_device_tree()] == nullptr) return nullptr;
    const PGMIO_PCF_MAPPED_DATA& entry = *tree[info->get_device_tree()];
    return column < entry.m_array_columns.size() ? entry.m_array_columns[column] : nullptr;
}

}  // namespace

bool PGMIO_JAM::create_vectors()
{
    switch (m_svf_mode) {
        case 4:
            return apl_create_configuration_bitstream();
        case 64:
            return generate_tevii_data();
        case 1024:
            return generate_keldravonn_data();
        case 1:
        case 8:
        case 16:
        case 32: {
            bool result = create_program_vectors();
            // Modes 8 and 16 have a program pass only. Modes 1 and 32 go on to verify, unless
            // programming failed.
            if (result && m_svf_mode != 8 && m_svf_mode != 16) result = create_verify_vectors();
            // When m_isc is set the passes do not write the buffer themselves, so it is kept here
            // for the caller.
            if (!m_isc) apl_free_buffer();
            return result;
        }
        default: {
            // The data of the other device classes comes from their own
            // generators; without one the section is refused.
            const std::vector<PGM_CHAIN_ELEMENT*>* chain = m_device_chain;
            // Fallback wording for the message when the chain is absent or empty, or its first
            // element has no device.
            std::string name = "this";
            if (chain != nullptr && !chain->empty() && chain->front()->get_device() != nullptr)
                name = chain->front()->get_device()->get_name();
            pgmio_post(pgmio_msg_device_has_no_jamsvf_support(name));
            return false;
        }
    }
}

// Fills four arrays indexed by the device's position in m_pcf_info. Devices with nothing in this
// column keep null pointers and zero counts, so generators must accept both. False means no device
// has data here, and callers skip the column rather than treat it as a failure.
bool PGMIO_JAM::load_column(std::uint32_t column, WORDS& data, WORDS& masks, COUNTS& rows, COUNTS& counts)
{
    const std::uint32_t n = std::uint32_t(m_pcf_info.size());
    data.assign(n, nullptr);
    masks.assign(n, nullptr);
    rows.assign(n, 0);
    counts.assign(n, 0);
    bool any = false;
    for (std::uint32_t p = 0; p < n; ++p) {
        if (get_element_operation_flag(p, std::int32_t(column), m_svf_mode == 4 ? 8 : 0) < 2) continue;
        PGMIO_PCF_MAPPED_COLUMN* item = column_item(m_pcf_info[p], column);
        if (item == nullptr) continue;
        data[p] = item->data();
        masks[p] = item->used_mask();
        // Columns are taken from row 0; read_bytes_on_column checks this.
        rows[p] = 0;
        counts[p] = item->m_rows;
        any = true;
    }
    return any;
}

// m_operation tells the passes apart: 0 here, 3 for verify and 8 for the clamp vector.
bool PGMIO_JAM::create_program_vectors()
{
    m_operation = 0;
    // Zeroes old content but keeps the size, so the storage is reused between passes.
    std::fill(m_apl_buffer.begin(), m_apl_buffer.end(), 0);
    // Mode 32 reserves the first 32 bits for the running total, so its data begins at byte 4;
    // other modes start at bit 0.
    m_apl_buffer_index = m_svf_mode == 32 ? 32 : 0;
    // The DRESKAN total has its 32 bits even when every page is blank.
    if (m_apl_buffer.size() < m_apl_buffer_index / 8) m_apl_buffer.resize(m_apl_buffer_index / 8, 0);
    reset_dreskan_blocks();
    WORDS data, masks;
    COUNTS rows, counts;
    for (std::uint32_t c = 0; c < m_column_count; ++c) {
        if (!load_column(c, data, masks, rows, counts)) continue;
        // Set before the generator runs and only for columns that hold data, so the numbers it
        // takes may have gaps.
        m_current_column = c;
        if (!program_bytes_on_column(data, counts)) return false;
    }
    if (!m_isc) apl_write_buffer();
    return true;
}

bool PGMIO_JAM::create_verify_vectors()
{
    m_operation = 3;
    std::fill(m_apl_buffer.begin(), m_apl_buffer.end(), 0);
    // Mended: DRESKAN verify data also starts at bit 32, so that the running
    // total written at bit 0 does not overwrite the first block header.
    m_apl_buffer_index = m_svf_mode == 32 ? 32 : 0;
    // The DRESKAN total has its 32 bits even when every page is blank.
    if (m_apl_buffer.size() < m_apl_buffer_index / 8) m_apl_buffer.resize(m_apl_buffer_index / 8, 0);
    reset_dreskan_blocks();
    WORDS data, masks;
    COUNTS rows, counts;
    bool result = true;
    // Stops at the first failing column, and the partly filled buffer is then not written.
    for (std::uint32_t c = 0; result && c < m_column_count; ++c) {
        if (!load_column(c, data, masks, rows, counts)) continue;
        m_current_column = c;
        result = read_bytes_on_column(data, masks, rows, counts);
    }
    if (result && !m_isc) apl_write_buffer();
    // Reset on failure as well: mode 1 leaves the largest 32-bit value, other modes leave 0.
    m_current_column = m_svf_mode == 1 ? std::uint32_t(-1) : 0;
    return result;
}

// Modes 4, 64 and 1024 are served in create_vectors and must not arrive here. A mode newly routed
// through the program pass needs a case here too.
bool PGMIO_JAM::program_bytes_on_column(const WORDS& data, const COUNTS& counts)
{
    switch (m_svf_mode) {
        case 1:
            return apl_tx7_program_wl(data, counts);
        case 8:
            return apl_generate_tx7ae_data(data, counts);
        case 16:
            return generate_krd_data(data, counts);
        case 32:
            return generate_dreskan_data(data, counts);
        case 64:
        case 128:
            pgmio_internal_error("illegal branch", SOURCE_JAM_VECTORS, __LINE__);
        default:
            pgmio_internal_error("Unsupported mode", SOURCE_JAM_VECTORS, __LINE__);
    }
}

// Mode 32 uses the same generator as programming and does not pass the masks on; mode 1 uses both
// expected data and masks.
bool PGMIO_JAM::read_bytes_on_column(const WORDS& expected, const WORDS& masks, const COUNTS& first_rows,
                                     const COUNTS& counts)
{
    for (std::uint32_t row : first_rows) PGMIO_CHECK(SOURCE_JAM_VECTORS, row == 0, "read_bytes_on_column");
    switch (m_svf_mode) {
        case 1:
            return apl_tx7_read_wl(expected, masks, counts);
        case 32:
            return generate_dreskan_data(expected, counts);
        default:
            pgmio_internal_error("Unsupported Device", SOURCE_JAM_VECTORS, __LINE__);
    }
}

// Lays the devices' records in the buffer in m_pcf_info order. Both arrays need an entry for each
// device.
bool PGMIO_JAM::load_dr(const std::uint32_t* lengths, const std::uint8_t* const* strings)
{
    const std::uint32_t n = std::uint32_t(m_pcf_info.size());
    for (std::uint32_t p = 0; p < n; ++p) {
        // Rounds up to whole bytes: index 32 plus a 13-bit record gives (45 + 7) / 8 = 6 bytes.
        // The sum is 64 bits wide so that it cannot wrap, and the limit below, 536870911 bytes,
        // keeps bit positions within 32 bits.
        const std::uint64_t needed = (std::uint64_t(m_apl_buffer_index) + lengths[p] + 7) / 8;
        // Mended: a buffer that cannot grow fails the run instead of leaving
        // the device's record out of the array.
        while (m_apl_buffer.size() < needed)
            if (needed > 0xFFFFFFFFull / 8 || !apl_alloc_buffer(GROWTH)) {
                pgmio_post(pgmio_msg_not_enough_memory_for_data());
                return false;
            }
        std::uint32_t from = 0;
        copy_bits(m_apl_buffer.data(), m_apl_buffer_index, strings[p], from, lengths[p]);
    }
    return true;
}

bool PGMIO_JAM::read_dr(const std::uint32_t* lengths, const std::uint8_t* const* expected,
                        const std::uint8_t* const* /*masks: the data carries expected values only*/)
{
    return load_dr(lengths, expected);
}

// Works in two passes, first counting bits to size the vector and then filling it. Both use
// clamp_device, so they agree on which devices contribute cells.
bool PGMIO_JAM::create_clamp_vector(std::vector<std::uint8_t>& clamp, std::uint32_t& n_bits)
{
    const std::vector<PGM_CHAIN_ELEMENT*>& chain = *m_device_chain;
    // Returns null for a device that is not clamped. Mode 1024 decides by is_keldravonn and a
    // non-empty path, other modes by the family number; either way the device must also ask for
    // the ISP clamp.
    auto clamp_device = [this](PGM_CHAIN_ELEMENT& e) -> PGM_JTAG_BSR* {
        PGM_JTAG_BSR* bsr = e.get_jtag_bsr();
        const DIZ_IVOICE* device = e.get_device();
        if (bsr == nullptr || device == nullptr) return nullptr;
        const int family = int(device->get_user_family_type());
        const bool clamp_family = m_svf_mode == 1024 ? !e.get_path().empty() && e.is_keldravonn(false)
                                                     : (family == 44 || family == 47 || family == 68);
        return clamp_family && bsr->use_isp_clamp() ? bsr : nullptr;
    };
    n_bits = 0;
    for (PGM_CHAIN_ELEMENT* e : chain) {
        PGM_JTAG_BSR* bsr = clamp_device(*e);
        // A clamped device takes two bits per cell and any other takes one. A 10-cell clamped
        // device between two others gives 1 + 20 + 1 = 22 bits, stored in 3 bytes.
        n_bits += bsr != nullptr ? 2 * bsr->n_bsr_cells() : 1;
    }
    PGMIO_CHECK(SOURCE_JAM_VECTORS, n_bits > 0, "n_total_clamp_bits > 0");
    clamp.assign((n_bits + 7) / 8, 0);
    std::uint32_t at = 0;
    // Runs backwards, so the last element of the chain fills the lowest bits.
    for (std::size_t j = chain.size(); j-- > 0;) {
        PGM_CHAIN_ELEMENT& e = *chain[j];
        PGM_JTAG_BSR* bsr = clamp_device(e);
        if (bsr == nullptr) {
            // The single bit of an unclamped device stays 0.
            ++at;
            continue;
        }
        const int family = int(e.get_device()->get_user_family_type());
        // The value of the output-enable bit that adds 2 to the state below: 0 for families 68, 47
        // and 72, 1 for the rest.
        const bool polarity = !(family == 68 || family == 47 || family == 72);
        // Mended: the vector holds its cells (it was empty, an internal error on the first cell).
        PGM_BIT_ARRAY settings(3 * bsr->n_bsr_cells(), 0);
        bsr->make_bsr_vector(settings, true);
        PGMIO_CHECK(SOURCE_JAM_VECTORS, settings.n_bits() % 3 == 0, "(bit_vector.n_bits() % 3) == 0");
        const unsigned in0 = bsr->get_input_offset(0), oe0 = bsr->get_oe_offset(0), out0 = bsr->get_output_offset(0);
        // Reads bits lowest first within a byte; an index past the end reads as 0.
        auto bit = [&](unsigned index) {
            return index < settings.n_bits() && ((settings.data()[index / 8] >> (index % 8)) & 1u) != 0;
        };
        for (unsigned i = 0; i < bsr->n_bsr_cells(); ++i) {
            // Packs the cell's three bits into one number: input 1, output enable 2, output 4. A
            // cell with input 0, a matching enable and output 1 gives 2 + 4 = 6.
            const unsigned s =
                (bit(in0 + 3 * i) ? 1u : 0u) + (bit(oe0 + 3 * i) == polarity ? 2u : 0u) + (bit(out0 + 3 * i) ? 4u : 0u);
            bool first = false, second = false;
            // Four states are legal and give the bit pair (first, second): 0 gives 1,0; 1 gives
            // 1,1; 2 gives 0,0; 6 gives 0,1. States 3, 4, 5 and 7 are refused.
            switch (s) {
                case 0:
                    first = true;
                    break;
                case 1:
                    first = second = true;
                    break;
                case 2:
                    break;
                case 6:
                    second = true;
                    break;
                default:
                    // Mended: a state that a user's pin-state file can give
                    // refuses the run instead of stopping the process.
                    pgmio_post(pgmio_msg_isp_clamp_state_illegal(e.get_device()->get_name()));
                    return false;
            }
            // The position advances after each bit whether or not it is set, which keeps it in
            // step with the count made above.
            if (first) clamp[at / 8] = std::uint8_t(clamp[at / 8] | (1u << (at % 8)));
            ++at;
            if (second) clamp[at / 8] = std::uint8_t(clamp[at / 8] | (1u << (at % 8)));
            ++at;
        }
    }
    return true;
}

// Replaces the content of the shared buffer, so data still needed must be written before the call.
// When the vector cannot be built, it returns before touching the buffer.
bool PGMIO_JAM::write_clamp_vector(std::uint32_t& n_bits)
{
    std::vector<std::uint8_t> clamp;
    if (!create_clamp_vector(clamp, n_bits)) return false;
    m_operation = 8;
    apl_free_buffer();
    m_apl_buffer = std::move(clamp);
    // The index counts the bits in use, so it must match the vector moved in; the byte size alone
    // would include padding bits.
    m_apl_buffer_index = n_bits;
    apl_write_buffer();
    apl_free_buffer();
    return true;
}
