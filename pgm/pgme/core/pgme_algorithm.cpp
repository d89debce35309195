// The algorithm base classes: construction, the default slots, families and
// device selection, IDCODE reading and instruction loading, progress, claims,
// the chain check, opening and locking, and the error services.
#include "pgme_algorithm.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core_messages_count.h"
#include "core_settings.h"
#include "pgme_adapter_context.h"
#include "pgme_internal.h"
#include "pgmio_adapter_export.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_pcf_info_export.h"

namespace {

constexpr const char* k_algorithm_source = "pgm/pgme/pgme_algorithm";
constexpr const char* k_jtag_source = "pgm/pgme/pgme_jtag_algorithm";

constexpr uint32_t k_chain_lock_ms = 10000;
constexpr uint32_t k_device_lock_ms = 10000;
// The child count and the flash map lookup must use the same block, or a child index from one
// would not fit the other.
constexpr PGM_POF_BLOCK k_child_block = 7;
// n_operations_for_element strips this bit from an ordinary element's own mask; the flash loader
// branches do not.
constexpr uint32_t k_op_excluded = 0x800;

// The accumulated units of progress_update, shared by every algorithm.
uint64_t s_accumulated_units = 0;

// Gives eight upper-case digits with leading zeros, so 0x20F30DD becomes "020F30DD".
std::string hex8(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

// Dummy elements fill a place in the chain but have no record from the cable, so
// check_device_chain has to step over them.
bool is_dummy(const PGM_CHAIN_ELEMENT* element)
{
    return element && element->get_device() && element->get_device()->get_name() == PGME_DUMMY_PART_NAME;
}

// Serves the mismatch messages only. A device without JTAG information shows as 00000000.
uint32_t first_idcode(const DIZ_IVOICE* device)
{
    const PGM_JTAG_INFO* info = device ? device->jtag_info() : nullptr;
    return info ? info->idcode(0).idcode() : 0;
}

}  // namespace

// ---- Error decoding ---------------------------------------------------------

void pgme_decode_pji_error(uint32_t code)
{
    // Codes 0 and 80 post nothing, so a caller that fails with one of them leaves no message from
    // here.
    switch (code) {
        case 0:
        case 80:
            return;
        case 2:
            pgme_post(pgme_msg_not_responding());
            return;
        case 32:
            pgme_post(pgme_msg_unknown_hardware());
            return;
        case 36:
        case 88:
            pgme_post(pgme_msg_chain_in_use());
            return;
        case 43:
        case 50: {
            const char* txt = pji_get_error_info();
            PGME_CHECK(txt != nullptr, "txt != NULL", k_algorithm_source);
            pgme_post(pgme_msg_device_in_use(txt));
            return;
        }
        case 81:
            pgme_post(pgme_msg_net_down());
            return;
        case 82:
            pgme_post(pgme_msg_server_error());
            return;
        case 83:
            pgme_post(pgme_msg_out_of_memory());
            return;
        case 85:
            pgme_post(pgme_msg_port_in_use());
            return;
        case 86:
            pgme_post(pgme_msg_server_hardware_unavailable());
            return;
        case 87:
            pgme_post(pgme_msg_bad_jtag_chain());
            return;
        case 90:
            pgme_post(pgme_msg_hardware_is_disabled());
            return;
        default:
            pgme_post(pgme_msg_unexpected_error(static_cast<int>(code)));
            return;
    }
}

// These codes are numbered apart from those of pgme_decode_pji_error: unknown hardware is 1 here
// and 32 there. A code must go to the decoder that belongs to its source.
void pgme_decode_sld_error(uint32_t code)
{
    switch (code) {
        case 0:
            return;
        case 1:
            pgme_post(pgme_msg_unknown_hardware());
            return;
        case 11:
            pgme_post(pgme_msg_chain_in_use());
            return;
        default:
            pgme_post(pgme_msg_unexpected_error(static_cast<int>(code)));
            return;
    }
}

// ---- Construction and the default slots ------------------------------------

PGME_ALGORITHM::PGME_ALGORITHM(PGME_PROGRAMMER* programmer, CHAIN* device_chain, PJI_CHAIN* chain_id, const char* name,
                               const char* description, const char* version, bool quiet_device_in_use)
    : m_family_mask(std::make_unique<std::array<uint8_t, 10>>()),
      m_programmer(programmer),
      m_device_chain(device_chain),
      m_name(name),
      m_description(description),
      m_version(version),
      m_chain_id(chain_id),
      m_quiet_device_in_use(quiet_device_in_use)
{
    // Both tables are sized once, from the chain as it is now, and m_n_entries is the bound that
    // position checks use. When the chain grows or shrinks, shift_device_entries has to rebuild
    // them. A null chain gives empty tables.
    const size_t n = device_chain ? device_chain->size() : 0;
    m_n_entries = n;
    m_op_mask = std::make_unique<PGME_ALG_OP_MASK[]>(n);
    m_open_ids = std::make_unique<PJI_OPEN*[]>(n);
}

PGME_ALGORITHM::~PGME_ALGORITHM() = default;

// The default slots return values but have no return statement after this call, so they depend on
// the report not coming back.
void PGME_ALGORITHM::virtual_not_defined(const char* source, int line)
{
    MSG_INTERNAL_ERROR::report("virtual function not defined", PGME_MODULE, source, line);
}

// Each default slot ends in an internal error that carries its own line number. A derived
// algorithm must override every operation its callers may use.
bool PGME_ALGORITHM::init(unsigned)
{
    virtual_not_defined(k_algorithm_source, __LINE__);
}
bool PGME_ALGORITHM::read_silicon_id(unsigned)
{
    virtual_not_defined(k_algorithm_source, __LINE__);
}
unsigned PGME_ALGORITHM::read_idcode(unsigned, bool, bool)
{
    virtual_not_defined(k_algorithm_source, __LINE__);
}
bool PGME_ALGORITHM::read_usercode(unsigned)
{
    virtual_not_defined(k_algorithm_source, __LINE__);
}
bool PGME_ALGORITHM::erase(unsigned)
{
    virtual_not_defined(k_algorithm_source, __LINE__);
}
bool PGME_ALGORITHM::program(unsigned)
{
    virtual_not_defined(k_algorithm_source, __LINE__);
}
bool PGME_ALGORITHM::configure(unsigned)
{
    virtual_not_defined(k_algorithm_source, __LINE__);
}
bool PGME_ALGORITHM::blank_check(unsigned)
{
    virtual_not_defined(k_algorithm_source, __LINE__);
}
bool PGME_ALGORITHM::verify(unsigned)
{
    virtual_not_defined(k_algorithm_source, __LINE__);
}
bool PGME_ALGORITHM::exam(unsigned)
{
    virtual_not_defined(k_algorithm_source, __LINE__);
}
bool PGME_ALGORITHM::secure(unsigned)
{
    virtual_not_defined(k_algorithm_source, __LINE__);
}
bool PGME_ALGORITHM::startup_check(unsigned)
{
    virtual_not_defined(k_algorithm_source, __LINE__);
}
bool PGME_ALGORITHM::end(unsigned)
{
    virtual_not_defined(k_algorithm_source, __LINE__);
}
void PGME_ALGORITHM::reserved_op()
{
    virtual_not_defined(k_algorithm_source, __LINE__);
}
void PGME_ALGORITHM::reserved_chain_op(CHAIN)
{
    virtual_not_defined(k_algorithm_source, __LINE__);
}
std::string PGME_ALGORITHM::get_cfi_type_name(PGM_CHAIN_ELEMENT*)
{
    virtual_not_defined(k_algorithm_source, __LINE__);
}
bool PGME_ALGORITHM::set_active_device(unsigned, unsigned)
{
    virtual_not_defined(k_algorithm_source, __LINE__);
}
void PGME_ALGORITHM::reset_active_devices()
{
    virtual_not_defined(k_algorithm_source, __LINE__);
}

// ---- Families and device selection -----------------------------------------

void PGME_ALGORITHM::set_family(unsigned family)
{
    if (!m_family_mask) MSG_INTERNAL_ERROR::report("family mask is not set", PGME_MODULE, k_algorithm_source, __LINE__);
    // A code outside the range is dropped without an error, and has_family answers false for it.
    // Family 25 sets bit 1 of byte 3.
    if (family >= N_FAMILY_CODES) return;
    (*m_family_mask)[family / 8] = static_cast<uint8_t>((*m_family_mask)[family / 8] | (1u << (family % 8)));
}

bool PGME_ALGORITHM::has_family(unsigned family) const
{
    return m_family_mask && family < N_FAMILY_CODES && (((*m_family_mask)[family / 8] >> (family % 8)) & 1u) != 0;
}

// Flags are looked up by the element's position. A null element or a position outside the table
// counts as inactive instead of failing.
bool PGME_ALGORITHM::is_element_active(const PGM_CHAIN_ELEMENT* element) const
{
    if (!element || !m_op_mask || !m_device_chain) return false;
    const int32_t position = element->get_position();
    if (position < 0 || static_cast<size_t>(position) >= m_n_entries) return false;
    return m_op_mask[position].is_active();
}

// read_idcode calls this slot to choose its devices, so a JTAG algorithm has to override it before
// IDCODE reading can work.
bool PGME_JTAG_ALGORITHM::set_active_device(unsigned, unsigned)
{
    virtual_not_defined(k_jtag_source, __LINE__);
}

// Marks which elements take part in the next operation. An element qualifies when its family is
// one of this algorithm's and it has operations of its own; the requested operations are narrowed
// to those. With a single index the other qualifying elements are visited too, so that they are
// told they are not selected.
bool PGME_JTAG_ALGORITHM::shared_set_active_device(unsigned index, unsigned op_mask)
{
    const bool all = index == PGME_ALL_DEVICES;
    // The count is rebuilt only when all devices are selected; choosing a single device leaves the
    // last full count in place.
    if (all) m_active_count = 0;
    CHAIN& chain = *m_device_chain;
    for (size_t i = 0; i < chain.size(); ++i) {
        PGM_CHAIN_ELEMENT* element = chain[i];
        const DIZ_IVOICE* device = element ? element->get_device() : nullptr;
        if (!device || !has_family(static_cast<unsigned>(device->get_user_family_type()))) continue;
        if (element->get_operation_mask() == 0) continue;
        const int32_t position = element->get_position();
        if (position < 0 || static_cast<size_t>(position) >= m_n_entries) continue;
        PGME_ALG_OP_MASK& flags = m_op_mask[position];
        const bool selected = all || i == index;
        const uint32_t requested = op_mask & element->get_operation_mask();
        flags.select(requested, selected);
        if (all) ++m_active_count;
    }
    // Mends a null dereference: the flash-based algorithms have no JTAG chain object.
    if (m_jtag_chain) {
        m_jtag_chain->set_padding(index);
        m_jtag_chain->set_mask(m_op_mask.get());
    }
    m_active_index = static_cast<int>(index);
    if (all) return true;
    // The flags are read by chain index here but written by get_position() in the loop, so for a
    // single device the two must agree.
    return index < m_n_entries && m_op_mask[index].is_active();
}

// ---- IDCODE reading and instruction loading --------------------------------

unsigned PGME_JTAG_ALGORITHM::read_idcode(unsigned index, bool show, bool report)
{
    CHAIN& chain = *m_device_chain;
    const bool all = index == PGME_ALL_DEVICES;
    // All operation bits are passed, so each element's own mask alone decides whether it is
    // active. The result is not needed, because the steps below ask is_element_active.
    set_active_device(index, 0xFFFFFFFFu);
    std::vector<PGM_BIT_ARRAY*> arrays(chain.size(), nullptr);
    for (size_t i = 0; i < chain.size(); ++i) {
        if (!all && i != index) continue;
        // An active device shifts out its 32-bit IDCODE. The others are put in BYPASS by load_ir
        // and contribute the single bit of that register.
        chain[i]->vdata().resize(is_element_active(chain[i]) ? 32 : 1);
        arrays[i] = &chain[i]->vdata();
    }
    if (!load_ir(PGM_INSTR_IDCODE, 1, nullptr)) return 0;
    if (all) {
        if (!m_jtag_chain->read_dr(arrays, false, 1, m_open_ids.get(), 1)) return 0;
    } else {
        PGME_CHECK(index < chain.size(), "index < chain.size()", k_jtag_source);
        // Handles are stored in the order they were opened, so the chain index has to go through
        // get_index to find the right one.
        if (!m_jtag_chain->read_dr(chain[index]->vdata(), false, 1, m_open_ids[get_index(static_cast<int>(index))], 1))
            return 0;
    }
    // The bits are examined only after the flush has succeeded; until then the buffers must not be
    // trusted to hold the answer.
    if (const PJI_ERROR error = pji_flush(m_open_ids[0]); error != PJI_NO_ERROR) {
        decode_pji_error(error);
        return 0;
    }
    // The result is either 0 or the number of active devices read: the first mismatch returns 0
    // and drops earlier matches, even if their IDCODEs were already shown.
    unsigned matched = 0;
    for (size_t i = 0; i < chain.size(); ++i) {
        if ((!all && i != index) || !is_element_active(chain[i])) continue;
        const PGM_BIT_ARRAY& bits = chain[i]->vdata();
        const uint32_t value = bits.get_data_in_dword(0, 32);
        const std::string text = hex8(value);
        const DIZ_IVOICE* device = chain[i]->get_device();
        const PGM_JTAG_INFO* info = device ? device->jtag_info() : nullptr;
        const int number = chain[i]->get_position() + 1;
        if (!info || !info->compare_idcode(value)) {
            if (report) pgme_post(pgme_msg_device_idcode_error(number, hex8(first_idcode(device)), text));
            return 0;
        }
        if (show) pgme_post(pgme_msg_display_idcode(number, text));
        ++matched;
    }
    return matched;
}

// Loads the instruction into the active devices and BYPASS into the rest. In a chain of three with
// only the middle one active the list is BYPASS, instruction, BYPASS.
bool PGME_JTAG_ALGORITHM::load_ir(PGM_INSTR_NAME instruction, unsigned mode, unsigned long* captured)
{
    // The list covers the whole chain, so padding set for a single device would add surplus bits.
    // It is saved, cleared for this scan and put back afterwards, also when the scan fails,
    // because the following data scan needs it.
    unsigned after = 0, ir_after = 0, before = 0, ir_before = 0;
    m_jtag_chain->get_padding(after, ir_after, before, ir_before);
    m_jtag_chain->set_padding(0, 0, 0, 0);
    CHAIN& chain = *m_device_chain;
    std::vector<const PGM_BIT_ARRAY*> instructions(chain.size(), nullptr);
    std::vector<PJI_OPEN*> handles;
    for (size_t i = 0; i < chain.size(); ++i) {
        if (is_element_active(chain[i])) {
            instructions[i] = &chain[i]->instr(instruction);
            // Handles are packed, active devices only and in chain order, so this list is shorter
            // than the instruction list when some devices are bypassed.
            handles.push_back(m_open_ids[get_index(chain[i]->get_position())]);
        } else {
            instructions[i] = &chain[i]->instr(PGM_INSTR_BYPASS);
        }
    }
    const bool ok = m_jtag_chain->load_ir(instructions, mode, handles.data(), mode == 1 ? 16 : 0, captured);
    m_jtag_chain->set_padding(after, ir_after, before, ir_before);
    return ok;
}

// ---- Progress ---------------------------------------------------------------

void PGME_ALGORITHM::progress_update(unsigned units)
{
    // A call with 0 units restarts the count. Since the count is shared by every algorithm, a new
    // run has to begin with such a call or it continues from the previous one.
    if (units == 0) {
        s_accumulated_units = 0;
        return;
    }
    // Units are added even while the total is 0, so they count as soon as a total is set.
    s_accumulated_units += units;
    // Mends a division by zero: nothing is reported while the total is 0.
    if (m_total_units == 0) return;
    // The division truncates: 50 of 200 units give 25, and 1 of 3 gives 33. The 64-bit count keeps
    // the multiplication by 100 from overflowing 32 bits.
    set_percent_complete(static_cast<unsigned>(s_accumulated_units * 100u / m_total_units));
}

void PGME_ALGORITHM::set_percent_complete(unsigned percent)
{
    if (!m_programmer) return;
    m_programmer->set_percent_complete(percent);
}

// ---- Claims -----------------------------------------------------------------

unsigned PGME_ALGORITHM::n_operations(unsigned op_mask, bool qspi, bool nand, unsigned index)
{
    // For one device this is its own count; for all devices it is the sum over the chain.
    CHAIN& chain = *m_device_chain;
    if (index != PGME_ALL_DEVICES) {
        PGME_CHECK(index < chain.size(), "index < chain.size()", k_algorithm_source);
        return n_operations_for_element(chain[index], op_mask, qspi, nand);
    }
    unsigned total = 0;
    for (PGM_CHAIN_ELEMENT* element : chain) total += n_operations_for_element(element, op_mask, qspi, nand);
    return total;
}

// Tells how many operations this algorithm claims on an element, judged by its name and its family
// mask. The special cases are tried in order, and the first that fits returns, so an element that
// belongs to a flash loader does not reach the ordinary rule at the end. A result of 0 means the
// work is not for this algorithm.
unsigned PGME_ALGORITHM::n_operations_for_element(PGM_CHAIN_ELEMENT* element, unsigned op, bool qspi, bool nand)
{
    PGME_CHECK(element != nullptr, "element != NULL", k_algorithm_source);
    // Elements handled by the unified engine are claimed by none of these algorithms.
    if (element->get_use_unified_engine()) return 0;
    const DIZ_IVOICE* device = element->get_device();
    const unsigned f0 = device ? static_cast<unsigned>(device->get_user_family_type()) : 0;
    const std::string name = m_name ? m_name : "";
    const bool requested = (op & element->get_operation_mask()) != 0;
    const uint32_t n_children = element->get_n_children(k_child_block);

    // The flash-based FPGA family.
    if (f0 == 72 && (name == "SRAM" || name == "Tev 10" || name == "Tev 10 EKP")) {
        if (!has_family(72)) return 0;
        if (element->is_sram_keldravonn(nullptr) && name == "SRAM") return requested ? 1 : 0;
        if (element->is_keldravonn(true) && name == "Tev 10") {
            // An operation on the element itself counts once, whatever its children ask for. Only
            // without one are the children counted: two CFM children with the operation give 2.
            if (requested) return 1;
            unsigned count = 0;
            for (uint32_t c = 0; c < n_children; ++c) {
                const uint32_t type = element->get_child_flash_map_type(c, k_child_block);
                if ((type == PGMIO_FLASH_MAP_CFM0 || type == PGMIO_FLASH_MAP_CFM1 || type == PGMIO_FLASH_MAP_UFM) &&
                    (element->get_child_operation_mask(c) & op) != 0)
                    ++count;
            }
            return count;
        }
        if (element->is_ekp_keldravonn(nullptr) && name == "Tev 10 EKP") return requested ? 1 : 0;
        return 0;
    }

    // The serial flash loader.
    if (element->is_sfl() || element->get_sfl_ip_present() || element->has_sfl_child()) {
        // An algorithm for family 10 works on the flash device behind the loader, so the child's
        // family and operations decide. Exactly one child is expected; another number is an
        // internal error.
        if (has_family(10)) {
            if (element->get_n_children(k_child_block) != 1)
                MSG_INTERNAL_ERROR::report("element->get_n_children() == 1", PGME_MODULE, k_algorithm_source, __LINE__);
            const DIZ_IVOICE* child = element->get_sec_device(0);
            return child && child->get_user_family_type() == 10 && (element->get_child_operation_mask(0) & op) != 0 ? 1
                                                                                                                    : 0;
        }
        // Any other algorithm is judged by the host device's family and the element's own
        // operations.
        if (has_family(f0)) return name == "EKP" ? 0 : (requested ? 1 : 0);
        return 0;
    }

    // The parallel, quad-SPI and NAND flash loaders.
    const bool pfl_target = name == "PFL" && !qspi && !nand &&
                            (element->is_pfl() || element->get_pfl_ip_present() || element->has_pfl_child()) &&
                            !(element->get_qpfl_ip_present() || element->has_qpfl_child() ||
                              element->get_npfl_ip_present() || element->has_npfl_child());
    // Name, caller's flag and loader kind must all agree. The plain parallel target above also
    // gives way whenever a quad-SPI or NAND loader is present.
    const bool qpfl_target = name == "QPFL" && qspi && (element->get_qpfl_ip_present() || element->has_qpfl_child());
    const bool npfl_target = name == "NPFL" && nand && (element->get_npfl_ip_present() || element->has_npfl_child());
    if (pfl_target || qpfl_target || npfl_target) {
        if (has_family(40)) {
            const DIZ_IVOICE* child = element->get_sec_device(0);
            if (!child || child->get_user_family_type() != 40) return 0;
            // Flash children begin at the CFI page. With four children and page 2, children 2 and
            // 3 are counted; a negative page, or no image, starts at 0.
            const int32_t first = element->get_bitfield() ? element->find_cfi_device_page() : 0;
            unsigned count = 0;
            for (uint32_t c = first < 0 ? 0 : static_cast<uint32_t>(first); c < n_children; ++c)
                if ((element->get_child_operation_mask(c) & op) != 0) ++count;
            return count;
        }
        if (!has_family(f0)) return 0;
        if (name == "EKP" || name == "PFL") return 0;
        return requested ? 1 : 0;
    }

    // Any other element.
    if (!has_family(f0)) return 0;
    // The excluded bit is removed from the element's own mask only; operations that children add
    // below may still bring it in.
    uint32_t mask = element->get_operation_mask() & ~k_op_excluded;
    if (element->is_ekp(false)) return name == "EKP" && (op & mask) != 0 ? 1 : 0;
    if (name == "EKP" || name == "PFL") return 0;
    // Only an element with an image has children and flash pages to look up.
    if (!element->has_ufp_child() && n_children > 0 && element->get_bitfield()) {
        const int32_t page = element->find_cfi_device_page();
        // This is the counterpart of the flash count: only children before the CFI page belong to
        // the device itself. With four children and page 2 that is 0 and 1; a negative page takes
        // them all.
        const uint32_t limit = page < 0 ? n_children : std::min<uint32_t>(n_children, static_cast<uint32_t>(page));
        for (uint32_t c = 0; c < limit; ++c) mask |= element->get_child_operation_mask(c);
    }
    // However many children add operations, an ordinary element counts once.
    return (op & mask) != 0 ? 1 : 0;
}

// ---- Hardware and the chain check ------------------------------------------

bool PGME_ALGORITHM::request_hardware()
{
    pgme_debug_print(2, "request_hardware(%d): Requesting hardware", __LINE__);
    // The chain is locked before anything is probed. On success the lock stays held and the caller
    // must call release_hardware; every failure leaves it released.
    if (const PJI_ERROR error = pji_lock_chain(m_chain_id, k_chain_lock_ms); error != PJI_NO_ERROR) {
        decode_pji_error(error);
        return false;
    }
    bool ok;
    if (m_programmer && (m_programmer->get_pji_feautures() & PJI_FEATURE_SOCKET_ADAPTER) != 0) {
        ok = request_adapter_hardware();
    } else {
        // One family 10 device anywhere in the chain is enough to skip the chain check.
        const bool serial_config = std::any_of(m_device_chain->begin(), m_device_chain->end(), [](auto* element) {
            return element && element->get_device() && element->get_device()->get_user_family_type() == 10;
        });
        ok = serial_config || check_device_chain(true);
    }
    if (!ok) pji_unlock_chain(m_chain_id);
    return ok;
}

// An unlock error is reported but does not turn into a failure, so the result is true in either
// case.
bool PGME_ALGORITHM::release_hardware()
{
    if (const PJI_ERROR error = pji_unlock_chain(m_chain_id); error != PJI_NO_ERROR) decode_pji_error(error);
    return true;
}

bool PGME_ALGORITHM::request_adapter_hardware()
{
    // Mended: a socket whose adapter or device did not answer failed the run
    // without a message; the adapter is named unless a cause was posted.
    const unsigned errors_before = msg_posted_error_count();
    const bool ready = probe_adapter_hardware();
    if (!ready && msg_posted_error_count() == errors_before) pgme_post(pgme_msg_unsupported_adapter());
    return ready;
}

// Tries the programming file's records from the last to the first and lets the first one the
// socket accepts decide. Only the first element of the chain is looked at, and without a device or
// file information the probe fails silently.
bool PGME_ALGORITHM::probe_adapter_hardware()
{
    PGM_CHAIN_ELEMENT* element = m_device_chain && !m_device_chain->empty() ? (*m_device_chain)[0] : nullptr;
    const DIZ_IVOICE* device = element ? element->get_device() : nullptr;
    PGMIO_PCF_INFO* pcf = element ? element->get_pcf_info() : nullptr;
    if (!device || !pcf) return false;
    const int family = device->get_user_family_type();
    const uint32_t n = pcf->get_n_trees();
    uint32_t saved = pcf->get_device_tree();
    for (uint32_t i = 0; i < n; ++i) {
        // With two records the order is tree 1, then tree 0.
        uint32_t tree = n - i - 1;
        // Families 42 and 45 work with one fixed tree, so each pass tries the same one. For 45 the
        // saved tree is cleared as well, which keeps the restore below from replacing tree 0.
        if (family == 42) tree = 1;
        if (family == 45) tree = 0, saved = 0;
        pcf->set_device_tree(tree);
        const PGMIO_PCF_FILE_INFO_LIST* records = pcf->get_tree();
        // A tree beyond the list gives no record and hence no parameters; setting() then answers 0
        // for every level.
        const PGMIO_PCF_FILE_INFO* record = records && tree < records->size() ? (*records)[tree] : nullptr;
        // Each try starts with a fresh context, so a mapping found for one record does not carry
        // over to the next.
        PGME_ADAPTER_CONTEXT context;
        // open_device probes the hardware before it has its handle, so for the first device there
        // is no open id yet and this stays null.
        context.device = m_open_ids && m_open_count > 0 ? m_open_ids[0] : nullptr;
        context.chain = m_chain_id;
        context.element = element;
        context.family_element = element;
        context.parameters = record ? record->get_pcf_parameters() : nullptr;
        bool probed = false;
        switch (family) {
            case 10:
                probed = context.prepare_socket_family10();
                break;
            case 25:
            case 26:
                probed = context.prepare_socket();
                break;
            case 41:
            case 43:
            case 44:
                probed = context.prepare_socket_family41();
                break;
            case 42:
            case 45: {
                // These families have no power sequence, only identification, the "z" word and the
                // socket check. The database must be open across all three, because the socket
                // check uses the mapping.
                PGMIO_ADAPTER_MANAGER::get_instance()->begin();
                probed = context.identify_adapter() &&
                         pji_set_parameter(m_chain_id, "z", context.parameters ? context.parameters->vcc : 0) ==
                             PJI_NO_ERROR &&
                         context.check_socket();
                PGMIO_ADAPTER_MANAGER::get_instance()->end();
                break;
            }
            case 69:
                probed = context.prepare_socket_family69();
                break;
            default:
                // This continues the loop, not the switch: a family without a case goes through
                // all records and ends with false.
                continue;
        }
        if (!probed) continue;
        // A tree that was chosen before the probe is put back; if it was 0, the tree that just
        // worked stays selected.
        if (saved != 0) pcf->set_device_tree(saved);
        if (family == 42 || family == 45 || family == 10) return true;
        // Device mismatches are reported only when tree 0 answered. For another tree the check
        // stays quiet about them, since a lone device on its second record is accepted all the
        // same.
        return check_device_chain(tree == 0) || single_device_uses_second_record();
    }
    return false;
}

// True only for a chain of one device of family type 26 with tree 1 selected. The socket probe
// uses this to accept such a device although the chain check failed.
bool PGME_ALGORITHM::single_device_uses_second_record() const
{
    if (!m_device_chain || m_device_chain->size() != 1) return false;
    const PGM_CHAIN_ELEMENT* element = (*m_device_chain)[0];
    const DIZ_IVOICE* device = element ? element->get_device() : nullptr;
    const PGMIO_PCF_INFO* pcf = element ? element->get_pcf_info() : nullptr;
    return device && device->get_family_type() == 26 && pcf && pcf->get_device_tree() == 1;
}

// Compares what the cable found with the expected chain, device by device. The report flag
// silences only the messages about a single device; read errors and a wrong length are posted in
// any case, apart from the one exception below.
bool PGME_ALGORITHM::check_device_chain(bool report)
{
    CHAIN& chain = *m_device_chain;
    const uint32_t dummies = PGME_PROGRAMMER::get_device_chain_dummy_bits(&chain);
    std::vector<PJI_DEVICE> records;
    const PJI_ERROR error = pji_read_device_records(m_chain_id, records, true);
    const auto count = static_cast<uint32_t>(records.size());
    if (error != PJI_NO_ERROR) {
        // A bad chain is not reported for a lone device on its second record, because
        // probe_adapter_hardware goes on to accept it.
        if (!(error == PJI_BAD_JTAG_CHAIN && single_device_uses_second_record())) decode_pji_error(error);
        return false;
    }
    // Dummies are expected to have no record: a chain of four with one dummy needs exactly three
    // records.
    if (count == 0 || chain.size() != dummies + count) {
        pgme_post(pgme_msg_chain_length_mismatch(static_cast<int>(chain.size()), static_cast<int>(count)));
        return false;
    }
    // This also reads the records again, so the comparison below works on the chain as it stands
    // after the definitions.
    if (!define_devices_without_idcode(records.data(), count)) return false;

    uint32_t d = 0;
    for (size_t position = 0; position < chain.size(); ++position) {
        PGM_CHAIN_ELEMENT* element = chain[position];
        if (is_dummy(element)) {
            ++d;
            continue;
        }
        // Records do not count dummies. For a device, a dummy and a second device, the second
        // device is at position 2 with d = 1 and so uses record 1.
        const size_t slot = position - d;
        if (slot >= records.size()) return false;
        const PJI_DEVICE& record = records[slot];
        const DIZ_IVOICE* device = element->get_device();
        const PGM_JTAG_INFO* info = device ? device->jtag_info() : nullptr;
        const bool allow_none = info && info->allow_none();
        const bool ir_known = (record.instruction_length & 0xFF) != 0;

        // An element without operations is accepted whatever device is found in its place.
        bool match = element->get_operation_mask() == 0;
        if (!match && ir_known && (record.device_id != 0 || !allow_none)) {
            const PGMIO_PCF_INFO* pcf = element->get_pcf_info();
            const PGMIO_PCF_FILE_INFO_LIST* tree = pcf ? pcf->get_tree() : nullptr;
            // When a record other than the first is selected, its own IDCODE and mask replace the
            // device's list. A mask of 0x0FFFFFFF ignores the top four bits, so 0x120F30DD matches
            // 0x020F30DD.
            if (pcf && pcf->get_device_tree() != 0 && tree && tree->size() >= 2 &&
                pcf->get_device_tree() < tree->size() && (*tree)[pcf->get_device_tree()]) {
                const PGMIO_PCF_FILE_INFO* file = (*tree)[pcf->get_device_tree()];
                match =
                    (record.device_id & file->get_jtag_idmask()) == (file->get_jtag_idcode() & file->get_jtag_idmask());
            } else if (info) {
                for (unsigned k = 0; k < info->n_idcodes() && !match; ++k)
                    match = info->idcode(k).matches(record.device_id);
            }
        }
        // A device that may lack an IDCODE matches on a zero id, provided its instruction length
        // is known.
        if (!match && ir_known && record.device_id == 0 && allow_none) match = true;
        // Family 69 devices may also answer with an IDCODE of die 975, unless the setting turns
        // this second chance off.
        if (!match && ir_known && device && device->get_user_family_type() == 69 &&
            !cfg_is_on("PGME_REVERT_DRESKAN_ALGO", false)) {
            const DIZ_IVOICE* brv2210 = DIZ_IVOICE_INDEX::lookup_device(static_cast<DEV_DEVICE_ENUM>(975));
            PGME_CHECK(brv2210 != nullptr, "brv2210 != NULL", k_algorithm_source);
            const PGM_JTAG_INFO* brv2210m_jtag_info = brv2210->jtag_info();
            PGME_CHECK(brv2210m_jtag_info != nullptr, "brv2210m_jtag_info != NULL", k_algorithm_source);
            match = brv2210m_jtag_info->compare_idcode(record.device_id);
        }
        if (!match) {
            if (report) {
                const int number = static_cast<int>(slot) + 1;
                // The instruction length decides the message: without one the device could not be
                // identified at all, so an IDCODE comparison would say nothing. The number counts
                // records, not chain positions.
                if (ir_known)
                    pgme_post(pgme_msg_device_idcode_error(number, hex8(first_idcode(device)), hex8(record.device_id)));
                else
                    pgme_post(pgme_msg_unknown_jtag_ir_length(device ? device->get_name() : std::string(), number));
            }
            return false;
        }
    }
    return true;
}

// Tells the server the instruction length of devices that returned no IDCODE, then reads the chain
// again into the same records. The buffer must hold count entries.
bool PGME_ALGORITHM::define_devices_without_idcode(PJI_DEVICE* records, uint32_t count)
{
    CHAIN& chain = *m_device_chain;
    for (PGM_CHAIN_ELEMENT* element : chain) {
        const int32_t position = element ? element->get_position() : -1;
        if (position < 0 || static_cast<uint32_t>(position) >= count) continue;
        const DIZ_IVOICE* device = element->get_device();
        if (!device || records[position].device_id != 0) continue;
        const unsigned ir = device->ir_length();
        // A JTAG instruction register has at least 2 bits; lengths outside 2 to 255 are left
        // undefined and not treated as an error.
        if (ir < 2 || ir > 255) continue;
        const std::string name = device->get_name();
        // The definition only points at the text of name, so the string must live until the call
        // below has returned.
        PJI_DEVICE definition{0, 0, ir, 0, name.c_str()};
        const PJI_ERROR error = pji_define_device(m_chain_id, static_cast<uint32_t>(position), &definition);
        // A chain that is in use does not stop the loop; any other error does.
        if (error != PJI_NO_ERROR && error != PJI_CHAIN_IN_USE) {
            pgme_post(pgme_msg_unable_to_define_no_idcode_device(name, position + 1, static_cast<int>(ir)));
            return false;
        }
    }
    uint32_t n = count;
    return pji_read_device_chain(m_chain_id, &n, records, false) == PJI_NO_ERROR;
}

// ---- Opening and locking ----------------------------------------------------

bool PGME_ALGORITHM::lock(const int* claim_values, unsigned claim_count, bool /*flag*/)
{
    // Opens every active device with the given claims. The handle table is replaced without
    // closing what it held, so unlock must come before another lock.
    std::vector<PJI_CLAIM> claims(claim_count);
    for (unsigned i = 0; i < claim_count; ++i) claims[i] = {0, static_cast<uint32_t>(claim_values[i])};
    m_open_count = 0;
    m_open_ids = std::make_unique<PJI_OPEN*[]>(m_n_entries);
    m_tap_positions.clear();
    for (PGM_CHAIN_ELEMENT* element : *m_device_chain) {
        if (!is_element_active(element)) continue;
        // The first failure ends the loop. Handles opened so far stay in the table until unlock
        // closes them.
        if (!open_device(claims.data(), claim_count, element->get_position())) return false;
    }
    return true;
}

// Holds the chain lock only while the device is opened. The handle goes into the next free slot,
// so active positions 0 and 2 use slots 0 and 1, and m_tap_positions records which is which.
bool PGME_ALGORITHM::open_device(const PJI_CLAIM* claims, unsigned claim_count, int tap_position)
{
    PJI_OPEN* handle = nullptr;
    bool ok = request_hardware();
    if (ok) {
        const PJI_ERROR error = pji_open_device(m_chain_id, static_cast<uint32_t>(tap_position), &handle, claims,
                                                claim_count, PGME_APPLICATION_NAME);
        if (error != PJI_NO_ERROR) {
            // With the quiet flag a chain that is not ready still fails, but without a message.
            if (!(error == PJI_CHAIN_NOT_READY && m_quiet_device_in_use)) decode_pji_error(error);
            handle = nullptr;
            ok = false;
        }
        // The release stands first in the expression, so the chain is unlocked even when the open
        // failed.
        ok = release_hardware() && ok;
    }
    // A failed open also takes a slot, with a null handle. Since lock stops there, a null is the
    // last slot in use, which unlock relies on.
    if (m_open_ids && m_open_count < m_n_entries) {
        m_open_ids[m_open_count] = handle;
        m_tap_positions.emplace(tap_position, m_open_count);
        ++m_open_count;
    }
    return ok && handle != nullptr;
}

// Translates a chain position into its slot in m_open_ids. Asking for a position that was not
// opened is an internal error, so callers must check that the element is active first.
unsigned PGME_ALGORITHM::get_index(int tap_position)
{
    const auto it = m_tap_positions.find(tap_position);
    if (it == m_tap_positions.end())
        MSG_INTERNAL_ERROR::report("Illegal tap position", PGME_MODULE, k_algorithm_source, __LINE__);
    return it->second;
}

bool PGME_ALGORITHM::unlock(bool all)
{
    bool ok = true;
    size_t h = 0;
    const size_t n = m_n_entries;
    for (PGM_CHAIN_ELEMENT* element : *m_device_chain) {
        if (!m_open_ids) break;
        // Handles are used up in slot order, one per element that passes. With all set, they are
        // closed even if the active flags have changed since lock.
        if (!(all || is_element_active(element)) || h >= n) continue;
        PJI_OPEN* handle = m_open_ids[h];
        if (!handle) continue;
        // A close error is reported and remembered, but the loop goes on so that the remaining
        // handles are closed too.
        if (const PJI_ERROR error = pji_close_device(handle); error != PJI_NO_ERROR) {
            decode_pji_error(error);
            ok = false;
        }
        m_open_ids[h] = nullptr;
        if (PGMIO_PCF_INFO* pcf = element->get_pcf_info()) pcf->set_device_tree(0);
        ++h;
    }
    // With the table gone a second unlock finds nothing to close and returns true.
    m_open_ids.reset();
    m_open_count = 0;
    m_tap_positions.clear();
    return ok;
}

// Packs the handles of the active devices into out in chain order; the caller's array needs room
// for all of them. Only the first one is locked. With no active device the result is false without
// a message.
bool PGME_ALGORITHM::get_locked_active_opens(PJI_OPEN** out)
{
    size_t k = 0;
    for (PGM_CHAIN_ELEMENT* element : *m_device_chain)
        if (is_element_active(element)) out[k++] = m_open_ids[get_index(element->get_position())];
    if (k == 0) return false;
    if (const PJI_ERROR error = pji_lock(out[0], k_device_lock_ms, 2); error != PJI_NO_ERROR) {
        decode_pji_error(error);
        return false;
    }
    return true;
}

bool PGME_ALGORITHM::shift_device_entries(unsigned index, bool remove)
{
    if (!m_op_mask) MSG_INTERNAL_ERROR::report("m_op_mask", PGME_MODULE, k_algorithm_source, __LINE__);
    if (!m_open_ids) MSG_INTERNAL_ERROR::report("m_open_ids", PGME_MODULE, k_algorithm_source, __LINE__);
    // The chain has already been changed when this runs, so n is the new size while m_n_entries is
    // still the old one.
    const size_t n = m_device_chain->size();
    auto new_op_mask = std::make_unique<PGME_ALG_OP_MASK[]>(n);
    auto new_open_ids = std::make_unique<PJI_OPEN*[]>(n);
    if (remove) {
        // To remove, index runs from 1 to n and old entry index - 1 is dropped. With n = 3 and
        // index 2, the new entries come from old 0, 2 and 3.
        if (index == 0 || index > n) return false;
        for (size_t i = 0; i < n; ++i) {
            const size_t from = i < index - 1 ? i : i + 1;
            if (from >= m_n_entries) continue;
            new_op_mask[i] = m_op_mask[from];
            new_open_ids[i] = m_open_ids[from];
        }
    } else {
        // To insert, index runs from 0 to n - 2 and names the new empty entry. With n = 4 and
        // index 1, entries 0, 2 and 3 come from old 0, 1 and 2.
        if (n < 2 || index > n - 2) return false;
        for (size_t i = 0; i < n; ++i) {
            if (i == index) continue;
            const size_t from = i < index ? i : i - 1;
            if (from >= m_n_entries) continue;
            new_op_mask[i] = m_op_mask[from];
            new_open_ids[i] = m_open_ids[from];
        }
    }
    // The members are replaced only here, so a refused index leaves both tables untouched.
    m_op_mask = std::move(new_op_mask);
    m_open_ids = std::move(new_open_ids);
    m_n_entries = n;
    return true;
}

// ---- Data comparison --------------------------------------------------------

bool PGME_ALGORITHM::compare_device_data(uint8_t* const* expected, uint8_t* const* read, unsigned n_bytes,
                                         bool blank_check)
{
    // Buffers are looked up by chain position and only for active devices. The loop does not stop
    // at a difference, so each failing device gets its own message.
    bool same = true;
    for (PGM_CHAIN_ELEMENT* element : *m_device_chain) {
        if (!is_element_active(element)) continue;
        const int32_t position = element->get_position();
        if (std::memcmp(expected[position], read[position], n_bytes) == 0) continue;
        pgme_post(pgme_msg_operation_failed_for_device(blank_check ? "Blank-Check" : "Verify", position + 1));
        same = false;
    }
    return same;
}

// An empty range gives true.
bool PGME_ALGORITHM::all_bytes_ff(const uint8_t* data, unsigned n_bytes)
{
    return std::all_of(data, data + n_bytes, [](uint8_t b) { return b == 0xFF; });
}

// The result is true when no unknown device is present. Both the family type 73 and the text in
// the name are required for a device to count as unknown.
bool PGME_ALGORITHM::check_for_unknown_device()
{
    for (const PGM_CHAIN_ELEMENT* element : *m_device_chain) {
        const DIZ_IVOICE* device = element ? element->get_device() : nullptr;
        if (device && device->get_family_type() == 73 && device->get_name().find("UNKNOWN") != std::string::npos) {
            pgme_debug_print(2, "Unknown device chain");
            return false;
        }
    }
    return true;
}
