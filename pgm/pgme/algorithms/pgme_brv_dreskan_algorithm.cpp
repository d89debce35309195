// The DRESKAN PROM algorithm: raw whole-chain scans, identification and the
// array operations of both PROM kinds.
#include "pgme_brv_dreskan_algorithm.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core_settings.h"
#include "pgme_internal.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"

namespace {

constexpr const char* k_brv_dreskan_source = "pgm/pgme/pgme_brv_dreskan_algorithm";
constexpr uint32_t k_maker = 0x0DD;  // the maker's JEDEC code (bits 11..1 of its IDCODEs)
// Works out to 0x0100A1BB: 0x100A in the part field from bit 12 up, 0x0DD shifted left by one, and
// the fixed 1 in bit 0. check_sld_node compares whole 32-bit captures with it, so a different
// version nibble in bits 31..28 fails the match.
constexpr uint32_t k_prom_idcode = (0x100Au << 12) | (k_maker << 1) | 1u;
// By the same layout this is 0x020A41BB, the answer that marks a position where the PROM sits
// behind a hub and not directly on the chain.
constexpr uint32_t k_controller_idcode = (0x20A4u << 12) | (k_maker << 1) | 1u;
// The two words check_sld_node assembles from sixteen nibbles must equal these exactly: 0x0808DD0A
// for the hub and 0x0380DD00 for its node.
constexpr uint32_t k_hub_info = (1u << 27) | (1u << 19) | (k_maker << 8) | 10u;
constexpr uint32_t k_node_info = (112u << 19) | (k_maker << 8);
// Raw 10-bit instruction codes, used where a scan is built by hand. Other instructions come from
// the element's own table by slot number through load_prom_ir.
constexpr uint32_t k_idcode_ir = 0x059, k_std_idcode_ir = 0x006, k_user0 = 0x00C, k_user1 = 0x00E;
// Slot numbers in the element's instruction table, not instruction codes. m_current_instruction
// holds such a slot, and poll_status picks its status length by comparing it with k_erase.
constexpr unsigned k_erase = 11, k_program = 12;
constexpr unsigned k_all_ops = 0xFFFFFFFFu;
// One chunk in three units: 2048 words, 4096 bytes, and 2048 * 100 progress units. With the factor
// of 100 built in, units / words is directly a percentage.
constexpr uint32_t k_chunk_words = 2048, k_chunk_bytes = 4096, k_chunk_units = 204800;

std::string hex8(uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08X", v);
    return text;
}

}  // namespace

// ---- Bits ------------------------------------------------------------------

PGME_BRV_DRESKAN_ALGORITHM::BITS::BITS(uint32_t n_bits, uint64_t value) : bytes((n_bits + 7) / 8, 0), n(n_bits)
{
    // Bit i of value lands in bit i % 8 of byte i / 8, the order in which the scans shift. Bits
    // from 64 up stay zero, and an n of 0 gives an empty object, which scan reads as "no data for
    // this device".
    for (uint32_t i = 0; i < n && i < 64; ++i) set(i, ((value >> i) & 1u) != 0);
}

void PGME_BRV_DRESKAN_ALGORITHM::BITS::set(uint32_t i, bool on)
{
    // Positions past the end are ignored, so a set can't write outside bytes.
    if (i >= n) return;
    const auto flag = static_cast<uint8_t>(1u << (i % 8));
    bytes[i / 8] = static_cast<uint8_t>(on ? (bytes[i / 8] | flag) : (bytes[i / 8] & ~flag));
}

// Packs the low 64 bits into an integer; longer contents are cut off there without notice.
uint64_t PGME_BRV_DRESKAN_ALGORITHM::BITS::value() const
{
    uint64_t v = 0;
    for (uint32_t i = 0; i < n && i < 64; ++i)
        if (get(i)) v |= uint64_t(1) << i;
    return v;
}

// Collects up to 32 bits from position i, a byte-sized piece at a time, because read_words calls
// it for 2048 words per device and chunk. With i = 5 and width = 16 it takes 3 bits of byte 0, 8
// of byte 1 and 5 of byte 2. Positions at or past n contribute zeros.
uint32_t PGME_BRV_DRESKAN_ALGORITHM::BITS::field(uint32_t i, unsigned width) const
{
    uint32_t v = 0;
    for (unsigned got = 0; got < width && got < 32 && i + got < n;) {
        const uint32_t at = i + got, shift = at % 8;
        const unsigned take = std::min({8u - shift, width - got, n - at});
        v |= ((uint32_t(bytes[at / 8]) >> shift) & ((1u << take) - 1u)) << got;
        got += take;
    }
    return v;
}

// ---- Object ------------------------------------------------------------------

PGME_BRV_DRESKAN_ALGORITHM::PGME_BRV_DRESKAN_ALGORITHM(PGME_PROGRAMMER* programmer, PGME_JTAG_CHAIN* jtag_chain,
                                                       PJI_CHAIN* chain_id)
    : PGME_JTAG_ALGORITHM(programmer, &jtag_chain->device_chain(), chain_id, jtag_chain, "BREVAKO DRESKAN",
                          "JTAG ISP multi-device DRESKAN/BREVAKO DRESKAN programming algorithm", "1.0", false)
{
    // The family is set before select, which filters the chain by has_family, and the per-position
    // vectors are sized before any scan indexes them. All kinds are selected because nothing has
    // been identified yet.
    set_family(69);
    m_brv_dreskan.assign(n_elements(), 0);
    m_done.assign(n_elements(), 0);
    m_pdata.resize(n_elements());
    m_vdata.resize(n_elements());
    select(PGME_ALL_DEVICES, k_all_ops, true);
}

PGME_BRV_DRESKAN_ALGORITHM::~PGME_BRV_DRESKAN_ALGORITHM()
{
    close_chain();
}

// Entry point for the phases. Counted steps return the number of devices served and the others 1
// or 0, so 0 means failure for both. The identification steps have to come before the array steps:
// they fill m_siids, the hub flags and the m_chain_got flags that load_prom_ir insists on.
unsigned PGME_BRV_DRESKAN_ALGORITHM::step(PGME_STEP step, unsigned index, unsigned a, unsigned b, uint32_t*)
{
    switch (step) {
        case PGME_STEP::OPEN_CHAIN:
            return open_chain() ? 1 : 0;
        case PGME_STEP::CLOSE_CHAIN:
            close_chain();
            return 1;
        case PGME_STEP::CHECK_SLD_NODE:
            return check_sld_node(index);
        case PGME_STEP::CHECK_POF_COMPATIBILITY:
            return check_pof_compatibility(index) ? 1 : 0;
        case PGME_STEP::READ_SILICON_ID:
            return read_silicon_ids(index);
        case PGME_STEP::SET_SECOND_PASS:
            // Picks the kind that later selections keep: 0 for PROMs directly on the chain,
            // anything else for those behind a hub. The two kinds need different mode values and
            // set-up, so the array steps handle one kind per pass.
            m_pass = a != 0;
            return 1;
        case PGME_STEP::SELECT:  // the number selected, so that a step's count can be checked against it
            return select(index, a, b != 0) ? m_n_active : 0;
        case PGME_STEP::INIT:
            return init(index) ? 1 : 0;
        case PGME_STEP::ERASE:
            return erase(index) ? 1 : 0;
        case PGME_STEP::BLANK_CHECK:
            return read_pass(index, PGM_OP_BLANK_CHECK);
        case PGME_STEP::PROGRAM:
            return program_devices(index);
        case PGME_STEP::EXAM:
            return read_pass(index, PGM_OP_EXAMINE);
        case PGME_STEP::VERIFY:
            return read_pass(index, PGM_OP_VERIFY);
        case PGME_STEP::END:
            return end(index) ? 1 : 0;
        // Succeeds with nothing to do here; the lock and the handle are given up in close_chain.
        case PGME_STEP::UNLOCK:
        case PGME_STEP::RELEASE_HARDWARE:
            return 1;
        default:
            pgme_post(pgme_msg_processing_error("The DRESKAN PROM algorithm has no such step"));
            return 0;
    }
}

// ---- Device data -------------------------------------------------------------

const PGMIO_PCF_FILE_INFO* PGME_BRV_DRESKAN_ALGORITHM::prom_record(const PGM_CHAIN_ELEMENT* e)
{
    // Takes the first record of the element's tree. Every missing link, from a null element to an
    // empty tree, gives null, so callers need a single test.
    const PGMIO_PCF_INFO* info = e ? e->get_pcf_info() : nullptr;
    const PGMIO_PCF_FILE_INFO_LIST* tree = info ? info->get_tree() : nullptr;
    return tree && !tree->empty() ? tree->front() : nullptr;
}

// Finds the block addresses and option address for one silicon ID. Null means that the record has
// no entry for that ID, or that there is no record; read_silicon_ids turns this into an ID error.
const PGMIO_DRESKAN_CONSTANTS* PGME_BRV_DRESKAN_ALGORITHM::prom_constants(const PGM_CHAIN_ELEMENT* e, uint16_t siid)
{
    const PGMIO_PCF_FILE_INFO* r = prom_record(e);
    const auto* list = r ? r->get_dreskan_constants_list() : nullptr;
    if (!list) return nullptr;
    for (const PGMIO_DRESKAN_CONSTANTS* c : *list)
        if (c && c->m_siid == siid) return c;
    return nullptr;
}

uint32_t PGME_BRV_DRESKAN_ALGORITHM::prom_bit_count(const PGM_CHAIN_ELEMENT* e)
{
    const PGMIO_PCF_FILE_INFO* r = prom_record(e);
    return r ? r->get_device_bit_count() : 0;
}

// Image words are stored low byte first: word 0x8000 is built from bytes 0x10000 (low) and 0x10001
// (high). Bytes missing from the image read 0xFF, the erased value, so callers may run past a
// short image.
uint16_t PGME_BRV_DRESKAN_ALGORITHM::prom_image_word(const PGM_CHAIN_ELEMENT* e, uint32_t word)
{
    const PGMIO_BITFIELD* bf = e ? e->get_bitfield() : nullptr;
    const uint8_t* data = bf ? bf->get_base_address() : nullptr;
    const uint64_t size = bf ? bf->get_byte_size() : 0;
    // Computed in 64 bits so that doubling a large word number can't wrap and pass the size test.
    const uint64_t at = uint64_t(word) * 2;
    const uint8_t lo = data && at < size ? data[at] : 0xFF, hi = data && at + 1 < size ? data[at + 1] : 0xFF;
    return uint16_t(lo | (hi << 8));
}

// The range is in bytes with byte_end excluded, and is cut to the image size. No image, or a start
// at or past the end, counts as blank, in line with prom_image_word reading 0xFF there.
bool PGME_BRV_DRESKAN_ALGORITHM::prom_image_blank(const PGM_CHAIN_ELEMENT* e, uint32_t byte_start, uint32_t byte_end)
{
    const PGMIO_BITFIELD* bf = e ? e->get_bitfield() : nullptr;
    const uint8_t* data = bf ? bf->get_base_address() : nullptr;
    const uint64_t size = bf ? bf->get_byte_size() : 0;
    const uint64_t end = std::min<uint64_t>(byte_end, size);
    return !data || byte_start >= end || all_bytes_ff(data + byte_start, unsigned(end - byte_start));
}

// Tells program_devices which cables get a fixed delay after each word in place of a status read.
// Either the feature bit or the first 11 characters of the hardware name is enough; no programmer
// means not paced.
bool PGME_BRV_DRESKAN_ALGORITHM::prom_paced_cable(const PGME_PROGRAMMER* programmer)
{
    if (!programmer) return false;
    const char* name = programmer->get_pji_hardware_name();
    return (programmer->get_pji_feautures() & 0x400) != 0 || (name && std::strncmp(name, "USB-Fennick", 11) == 0);
}

void PGME_BRV_DRESKAN_ALGORITHM::prom_hand_over_examined(PGM_CHAIN_ELEMENT* e, std::vector<uint8_t>& bytes)
{
    const uint32_t bits = prom_bit_count(e);
    // Byte 0x10001 is the high half of word 0x8000, so 0x20 here is bit 13 (0x2000) of that word,
    // the bit that end() clears after programming. Setting it gives the kept image the value from
    // before that write.
    if (bytes.size() > 0x10001) bytes[0x10001] |= 0x20;  // the done bit reads 1
    // The image carries the record's option register, read from the option
    // words of the array as the object file maker places them (mends an
    // examine whose file could not be written for want of that register).
    const PGMIO_PCF_FILE_INFO* record = prom_record(e);
    const uint32_t option_bits = record ? record->get_n_options_bits() : 0;
    auto* image = new PGMIO_BITFIELD("Programmer", bits, false, 0, false, 0, false, option_bits, false);
    // Copies the shorter of the two sizes, so neither a short read-back nor a short image is
    // overrun.
    std::memcpy(image->get_base_address(), bytes.data(), std::min<size_t>(bytes.size(), image->get_byte_size()));
    const PGMIO_DRESKAN_CONSTANTS* c = record ? record->get_dreskan_constants(-1) : nullptr;
    if (c && option_bits != 0) {
        const size_t at = c->m_option_bits_addr, n = record->get_size_of_option_register() / 8;
        // The option register is treated as having at least 32 bits of storage: 20 option bits
        // give 4 bytes of room, 40 give 5. The copy below is held to the smallest of the register
        // size, this room and the bytes left in the array.
        const size_t room = (std::max<uint32_t>(option_bits, 32) + 7) / 8;
        if (at < bytes.size())
            std::memcpy(image->get_option_reg_base_address(), bytes.data() + at,
                        std::min({n, room, bytes.size() - at}));
    }
    // The array read back is one main page, so that its file records a page
    // layout as a converted one does (mends the same refused write).
    char layout[48];
    // A single page from 0 to the bit count. The text takes 26 characters and its terminator, so
    // it fits the 48-byte buffer.
    std::snprintf(layout, sizeof layout, "mPage_0 %08X %08X;", 0u, bits);
    image->set_flash_mapping_text(layout);
    e->set_bitfield(image);
}

// Takes one device out of the current round only; the next select brings it back. The test at the
// top keeps m_n_active right when the same device is dropped twice.
void PGME_BRV_DRESKAN_ALGORITHM::drop(unsigned k)
{
    if (!active(k)) return;
    set_active(k, false);
    --m_n_active;
}

// Supplies the condition text for the PGME_CHECK around a repeated select. The combined program
// and erase mask, 0x81, has no case of its own and lands in the default.
const char* PGME_BRV_DRESKAN_ALGORITHM::prom_selection_text(unsigned op)
{
    switch (op) {
        case PGM_OP_PROGRAM:
            return "this->set_active_device(device_index, PGM_OP_PROGRAM)";
        case PGM_OP_VERIFY:
            return "this->set_active_device(device_index, PGM_OP_VERIFY)";
        case PGM_OP_BLANK_CHECK:
            return "this->set_active_device(device_index, PGM_OP_BLANK_CHECK)";
        case PGM_OP_EXAMINE:
            return "this->set_active_device(device_index, PGM_OP_EXAMINE)";
        default:
            return "this->set_active_device(device_index, PGM_OP_PROGRAM | PGM_OP_ERASE)";
    }
}

// ---- Selection and scans -----------------------------------------------------

bool PGME_BRV_DRESKAN_ALGORITHM::select(unsigned index, unsigned op_mask, bool all_kinds)
{
    // Rebuilds the active set from nothing each time, which undoes earlier drops. The array loops
    // rely on this and call it at the top of every round before dropping the devices that have no
    // work in that round.
    m_n_active = 0;
    for (unsigned i = 0; i < n_elements() && i < m_n_entries; ++i) {
        PGM_CHAIN_ELEMENT* e = (*m_device_chain)[i];
        const DIZ_IVOICE* device = e ? e->get_device() : nullptr;
        PGME_ALG_OP_MASK& flags = m_op_mask[i];
        // An entry without a device, of another family or with no requested operation loses its
        // flags, so it is inactive and scan fills its place with bypass bits.
        if (!device || !has_family(unsigned(device->get_user_family_type())) || e->get_operation_mask() == 0) {
            flags = PGME_ALG_OP_MASK{};
            continue;
        }
        const bool selected = index == PGME_ALL_DEVICES || index == i;
        // Only operations that the element was itself given can make it active; op_mask narrows
        // that set and can't widen it.
        const uint32_t requested = op_mask & e->get_operation_mask();
        flags.select(requested, selected);
        if (flags.is_active()) ++m_n_active;
    }
    m_active_index = int(index);
    // Keeps the kind that belongs to the current pass. Identification passes all_kinds because the
    // hub flags that is_brv_dreskan depends on are still being found out.
    if (m_n_active > 0 && !all_kinds)
        for (unsigned i = 0; i < n_elements(); ++i)
            if (active(i) && is_brv_dreskan(i) != m_pass) drop(i);
    m_active_count = m_n_active;
    return m_n_active != 0;
}

// An empty BITS means that the device takes no part. scan leaves the buffers as they are, so a
// caller has to clear them before filling in the next scan, or the old lengths and data would be
// shifted again.
void PGME_BRV_DRESKAN_ALGORITHM::clear_scan_data()
{
    for (unsigned k = 0; k < n_elements(); ++k) m_pdata[k] = BITS(), m_vdata[k] = BITS();
}

// Shifts the whole chain once: m_pdata goes out and m_vdata is filled from what comes back.
// Devices with no data are padded, in an IR scan by the length of their BYPASS instruction and in
// a DR scan by the one bit of the bypass register.
bool PGME_BRV_DRESKAN_ALGORITHM::scan(bool ir, unsigned rti_clocks)
{
    const unsigned n = n_elements();
    auto filler = [&](unsigned k) { return ir ? (*m_device_chain)[k]->instr(PGM_INSTR_BYPASS).n_bits() : 1u; };
    bool any_p = false, any_v = false;
    uint32_t wl = 0, rl = 0;
    for (unsigned k = 0; k < n; ++k) {
        any_p = any_p || m_pdata[k].n > 0;
        any_v = any_v || m_vdata[k].n > 0;
        wl += m_pdata[k].n ? m_pdata[k].n : filler(k);
        rl += m_vdata[k].n ? m_vdata[k].n : filler(k);
        // A device that both sends and captures must use one length, as both share the same
        // clocks.
        if (m_pdata[k].n && m_vdata[k].n)
            PGME_CHECK(m_pdata[k].n == m_vdata[k].n, "element->pdata().n_bits() == element->vdata().n_bits()",
                       k_brv_dreskan_source);
    }
    // The sums include padding even when no device has data in that direction, so an unused
    // direction is set back to zero length. An instruction scan must send something; a data scan
    // may do either or both.
    if (!any_p) wl = 0;
    if (!any_v) rl = 0;
    PGME_CHECK(ir ? any_p : (any_p || any_v), ir ? "program" : "program | read", k_brv_dreskan_source);
    if (any_p && any_v) PGME_CHECK(wl == rl, "program_total_bit == read_total_bit", k_brv_dreskan_source);
    const uint32_t length = any_v ? rl : wl;
    BITS tdi(length, 0), tdo(length, 0);
    // All ones is the JTAG BYPASS instruction, so each position without data is put in bypass. In
    // a data scan the padding stays zero.
    if (ir) std::fill(tdi.bytes.begin(), tdi.bytes.end(), 0xFF);
    // The highest position is packed first, since the first bit shifted in ends up in the device
    // nearest TDO. With three devices and 16 data bits for position 1, bit 0 is padding for
    // position 2, bits 1 to 16 are the data and bit 17 is padding for position 0.
    for (unsigned k = n, pos = 0; k-- > 0;) {
        for (uint32_t i = 0; i < m_pdata[k].n; ++i) tdi.set(pos + i, m_pdata[k].get(i));
        pos += m_pdata[k].n ? m_pdata[k].n : filler(k);
    }
    const uint32_t error =
        ir ? pji_access_ir(handle(), length, tdi.bytes.data(), any_v ? tdo.bytes.data() : nullptr, 0)
           : pji_access_dr(handle(), length, 16, 0, wl, tdi.bytes.data(), 0, rl, any_v ? tdo.bytes.data() : nullptr);
    if (!pji_ok(error)) return false;
    // Captured bits come out in the same order, so the same walk finds them. After a failed access
    // this point isn't reached and m_vdata keeps the values it was given before the scan.
    for (unsigned k = n, pos = 0; k-- > 0;) {
        for (uint32_t i = 0; i < m_vdata[k].n; ++i) m_vdata[k].set(i, tdo.get(pos + i));
        pos += m_vdata[k].n ? m_vdata[k].n : filler(k);
    }
    return rti_clocks == 0 || pji_ok(pji_run_test_idle(handle(), rti_clocks));
}

// ---- Command primitives ------------------------------------------------------

bool PGME_BRV_DRESKAN_ALGORITHM::load_prom_ir(unsigned slot, unsigned mode)
{
    // Loads an instruction by slot into every active device of both kinds. The check makes sure
    // identification has run first. Of the mode values only 1 has an effect: it adds 16 idle
    // clocks after the scan that delivers the instruction.
    PGME_CHECK(m_chain_got_dreskan || m_chain_got_brv_dreskan, "m_chain_got_dreskan | m_chain_got_brv_dreskan",
               k_brv_dreskan_source);
    // Joins the low byte and the top two bits into the 10-bit code; a table entry of any other
    // length trips the check.
    auto code = [&](unsigned k) {
        const PGM_BIT_ARRAY& c = (*m_device_chain)[k]->instr(PGM_INSTR_NAME(slot));
        PGME_CHECK(c.n_bits() == 10, "element->instr(instr)->n_bits() == 10", k_brv_dreskan_source);
        return uint32_t(c.data()[0] | (c.data()[1] << 8)) & 0x3FFu;
    };
    bool plain = false, krde = false;
    for (unsigned k = 0; k < n_elements(); ++k)
        if (active(k)) (is_brv_dreskan(k) ? krde : plain) = true;
    if (m_chain_got_brv_dreskan && krde) {
        // The hub forwards the instruction to the PROM behind node 1.
        clear_scan_data();
        // Through the hub an instruction is data. USER1 opens the path, then 11 bits follow: bit
        // 10 addresses node 1 and the low ten carry the code, so 0x059 goes out as 0x459. Plain
        // PROMs sit in bypass during these two scans.
        for (unsigned k = 0; k < n_elements(); ++k)
            if (active(k) && is_brv_dreskan(k)) m_pdata[k] = BITS(10, k_user1);
        if (!scan(true, 0)) return false;
        clear_scan_data();
        for (unsigned k = 0; k < n_elements(); ++k)
            if (active(k) && is_brv_dreskan(k)) m_pdata[k] = BITS(11, 0x400u | code(k));
        if (!scan(false, mode == 1 ? 16 : 0)) return false;
    }
    clear_scan_data();
    // One instruction scan finishes both kinds. Plain PROMs get the code itself, while hub devices
    // get USER0, which makes the following data scans reach the PROM's register.
    for (unsigned k = 0; k < n_elements(); ++k)
        if (active(k)) m_pdata[k] = BITS(10, is_brv_dreskan(k) ? k_user0 : code(k));
    const bool ok = scan(true, mode == 1 && plain ? 16 : 0);
    // Recorded even when the last scan failed. poll_status depends on this slot, so an instruction
    // loaded by another route leaves it describing the earlier one.
    m_current_instruction = slot;
    return ok;
}

// Enters in-system mode. Mode 3 needs only two idle clocks after the instruction; modes 1 and 2
// are shifted in as two bits, and each active device must answer with bit 1 set. The first one
// that doesn't posts an error and ends the check.
bool PGME_BRV_DRESKAN_ALGORITHM::set_isc_mode(unsigned mode, unsigned)
{
    bool ok = load_prom_ir(5, 13);
    if (ok && mode == 3) {
        ok = pji_ok(pji_run_test_idle(handle(), 2));
    } else if (ok) {
        clear_scan_data();
        for (unsigned k = 0; k < n_elements(); ++k)
            if (active(k)) m_pdata[k] = BITS(2, mode & 3u), m_vdata[k] = BITS(2);
        ok = scan(false, 1);
        for (unsigned k = 0; ok && k < n_elements(); ++k)
            if (active(k) && !m_vdata[k].get(1)) ok = false, pgme_post(pgme_msg_operation_failed());
    }
    // The settling delay and the flush run after a failure too, so queued scans don't stay behind.
    pji_delay(handle(), 1000);
    pji_flush(handle());
    return ok;
}

// Sets the 23-bit address, counted in 16-bit words, in all active devices at once. Bit 1 of what
// the same scan captures must be set in each of them. Reads and programming then move on word by
// word without a new address.
bool PGME_BRV_DRESKAN_ALGORITHM::shift_address(uint32_t word_address)
{
    if (!load_prom_ir(10, 15)) return false;
    clear_scan_data();
    for (unsigned k = 0; k < n_elements(); ++k)
        if (active(k)) m_pdata[k] = BITS(23, word_address), m_vdata[k] = BITS(23);
    if (!scan(false, 1)) return false;
    for (unsigned k = 0; k < n_elements(); ++k)
        if (active(k) && !m_vdata[k].get(1)) {
            pgme_post(pgme_msg_operation_failed());
            return false;
        }
    return true;
}

// Sends a word address under the erase instruction without judging the answer. It is used for hub
// devices ahead of programming, by program_setup per block and by end() for the block at 0x8000.
void PGME_BRV_DRESKAN_ALGORITHM::shift_setup_command(uint32_t value)
{
    if (load_prom_ir(k_erase, 13)) {
        clear_scan_data();
        for (unsigned k = 0; k < n_elements(); ++k)
            if (active(k)) m_pdata[k] = BITS(23, value), m_vdata[k] = BITS(23);
        scan(false, 1);
    }
    // Set by hand although the erase slot was loaded last, so that a poll_status from here on
    // would use the 16-bit form and skip its erase handling.
    m_current_instruction = k_program;
}

// Reads the status until every active device is ready. The low two bits count: 2 is ready, 1 is
// busy, 0 and 3 are failures. One busy device keeps all waiting, one failure ends the call, and
// 100 polls without ready return false.
bool PGME_BRV_DRESKAN_ALGORITHM::poll_status(uint32_t wait_us, bool after_erase, unsigned index, bool rti_first)
{
    bool failed = rti_first && !pji_ok(pji_run_test_idle(handle(), 1));
    clear_scan_data();
    // The status comes out of the register of the loaded instruction, which is 23 bits long for
    // erase and 16 otherwise.
    const uint32_t bits = m_current_instruction == k_erase ? 23 : 16;
    for (unsigned k = 0; k < n_elements(); ++k)
        if (active(k)) m_vdata[k] = BITS(bits);
    bool ready = false;
    for (unsigned poll = 0; poll < 100 && !ready && !failed; ++poll) {
        // Whole millions of wait_us turn into delays of 10000 before each poll: 6000000 gives six,
        // while 1500 and 0 give none and poll back to back.
        for (uint32_t d = 0; d < (wait_us + 9) / 1000000; ++d) pji_delay(handle(), 10000);
        if (!scan(false, 0)) failed = true;
        ready = !failed;
        for (unsigned k = 0; !failed && k < n_elements(); ++k) {
            if (!active(k)) continue;
            const unsigned status = unsigned(m_vdata[k].value() & 3u);
            if (status == 0 || status == 3) failed = true;
            if (status == 1) ready = false;
        }
    }
    // After such an erase the devices leave in-system mode and enter it again before the next
    // block. Setting m_erase_rearm makes erase repeat its extra command on hub devices, since the
    // mode was entered anew.
    if (after_erase && !failed) {
        PGME_CHECK(m_current_instruction == k_erase, "m_current_instruction == ERASE", k_brv_dreskan_source);
        PGME_CHECK(select(index, 0x81, false), "this->set_active_device(device_index, PGM_OP_PROGRAM | PGM_OP_ERASE)",
                   k_brv_dreskan_source);
        const bool again = exit_isc(index) && set_isc_mode(m_pass ? 2 : 1, index);
        m_erase_rearm = true;
        // Mends a success reported for an erase that never showed ready.
        return again && ready;
    }
    // Hub devices need the same leave and re-enter after every erase that succeeded, even when the
    // caller didn't ask for it.
    if (!after_erase && m_pass && m_current_instruction == k_erase && ready && !failed) {
        m_erase_rearm = true;
        return exit_isc(index) && set_isc_mode(2, index);
    }
    return ready && !failed;
}

// Leaves in-system mode. The delay and flush follow even when the instruction load failed, but
// success needs both the load and the flush.
bool PGME_BRV_DRESKAN_ALGORITHM::exit_isc(unsigned)
{
    const bool ok = load_prom_ir(7, 1);
    pji_ok(pji_delay(handle(), 100000));
    return pji_ok(pji_flush(handle())) && ok;
}

// The longest active device sets how far the array loops run; shorter ones are dropped once the
// offset passes their end. With no active device, or a size that isn't whole bytes, the check
// trips.
uint32_t PGME_BRV_DRESKAN_ALGORITHM::get_max_bit_count()
{
    uint32_t bits = 0;
    for (unsigned k = 0; k < n_elements(); ++k)
        if (active(k)) bits = std::max(bits, bit_count(k));
    PGME_CHECK(bits > 0 && bits % 8 == 0, "(krd_bit_count > 0) && ((krd_bit_count % 8) == 0)", k_brv_dreskan_source);
    return bits;
}

// Reads 32 bits from one device by a raw instruction code while the others are in bypass. It needs
// no identified chain, unlike load_prom_ir. The value is written only on success.
bool PGME_BRV_DRESKAN_ALGORITHM::read_register(unsigned k, uint32_t ir_code, uint32_t* value)
{
    clear_scan_data();
    m_pdata[k] = BITS(10, ir_code);
    if (!scan(true, 0)) return false;
    clear_scan_data();
    m_vdata[k] = BITS(32);
    if (!scan(false, 0)) return false;
    *value = uint32_t(m_vdata[k].value());
    return true;
}

PGME_BRV_DRESKAN_ALGORITHM::BITS PGME_BRV_DRESKAN_ALGORITHM::repeat_dr_capture(uint32_t n_bits, uint32_t n_reads)
{
    // Runs many data scans as one TMS sequence, which saves a call per word. Each read takes
    // n_bits + 5 clocks: three to reach Shift-DR, n_bits of shifting with TMS high on the last,
    // then Update-DR and Run-Test/Idle. One 18-bit device read 2048 times takes 2048 * 23 = 47104
    // clocks. The TAP must start in Run-Test/Idle.
    const uint32_t per = n_bits + 5, total = n_reads * per;
    BITS tms(total), tdo(total);
    for (uint32_t r = 0; r < n_reads; ++r) {
        tms.set(r * per, true);               // Select-DR, then Capture-DR and Shift-DR
        tms.set(r * per + n_bits + 2, true);  // Exit1-DR
        tms.set(r * per + n_bits + 3, true);  // Update-DR, then Run-Test/Idle
    }
    // An empty result signals failure; read_words tests for n of 0.
    if (!pji_ok(pji_any_sequence(handle(), total, nullptr, tms.bytes.data(), tdo.bytes.data()))) return BITS();
    return tdo;
}

// Reads one full chunk from every active device. prepare_read must have set address and
// instruction before the first chunk of a run, and words[k] must already hold 2048 entries for
// each active k.
bool PGME_BRV_DRESKAN_ALGORITHM::read_words(std::vector<std::vector<uint16_t>>& words)
{
    clear_scan_data();
    uint32_t n_bits = 0;
    // An active device returns two leading bits and a 16-bit word; a device in bypass adds one
    // bit.
    for (unsigned k = 0; k < n_elements(); ++k) n_bits += active(k) ? 18 : 1;
    const BITS reads = repeat_dr_capture(n_bits, k_chunk_words);
    if (reads.n == 0) return false;
    // The data of read r starts three clocks into its slice, after the steps to Shift-DR.
    // Positions run from last to first as in scan.
    for (uint32_t r = 0; r < k_chunk_words; ++r)
        for (unsigned k = n_elements(), pos = r * (n_bits + 5) + 3; k-- > 0;) {
            if (!active(k)) {
                ++pos;
                continue;
            }
            words[k][r] = uint16_t(reads.field(pos + 2, 16));
            pos += 18;
        }
    return true;
}

// ---- Set-up and identification -----------------------------------------------

bool PGME_BRV_DRESKAN_ALGORITHM::open_chain()
{
    // The chain lock covers only the opening and is given back whatever the result. The handle
    // gets its own lock further down and keeps it until close_chain.
    if (!pji_ok(pji_lock_chain(m_chain_id, 10000))) return false;
    PJI_OPEN* open = nullptr;
    const uint32_t error = pji_open_entire_device_chain(m_chain_id, &open, PJI_CHAIN_TYPE_JTAG, "JTAG Chain Debugger");
    pji_unlock_chain(m_chain_id);
    if (!pji_ok(error) || m_n_entries == 0) return false;
    // One handle stands for the whole chain and is kept in the first slot, because scan lays out
    // the bits of all devices itself.
    m_open_ids[0] = open;
    m_open_count = 1;
    // Mends a lost open: a failed lock or reset still leaves it to be closed.
    m_opened = true;
    uint8_t tdo = 0;
    // Five clocks with TMS high bring every TAP to Test-Logic-Reset from whatever state it was in.
    return pji_ok(pji_lock(open, 1000, 1)) && pji_ok(pji_any_sequence(open, 5, nullptr, uint8_t(0xFF), &tdo));
}

void PGME_BRV_DRESKAN_ALGORITHM::close_chain()
{
    // Makes a second call harmless, which matters because the destructor calls this after a
    // CLOSE_CHAIN step may already have done so.
    if (!m_opened) return;
    pji_unlock(handle());
    pji_close_device(handle());
    m_open_ids[0] = nullptr;
    m_open_count = 0;
    m_opened = false;
}

bool PGME_BRV_DRESKAN_ALGORITHM::init(unsigned index)
{
    if (!open_chain()) return false;
    const unsigned n = n_operations(k_all_ops, false, false, PGME_ALL_DEVICES);
    // The order is fixed: check_sld_node finds out which positions have a hub, the compatibility
    // check uses that result, and the silicon ID read needs it to route instructions. Both counts
    // must equal n, so a partly identified chain is refused.
    return n == check_sld_node(index) && check_pof_compatibility(index) && n == read_silicon_ids(index);
}

// Identifies the active devices one at a time, the rest in bypass, and returns how many passed. A
// PROM that answers directly is done after one read; otherwise the controller and the hub behind
// it must both match. The first mismatch or failed scan returns 0.
unsigned PGME_BRV_DRESKAN_ALGORITHM::check_sld_node(unsigned index)
{
    if (!select(index, k_all_ops, true)) return 0;
    unsigned count = 0;
    for (unsigned k = 0; k < n_elements(); ++k) {
        if (!active(k)) continue;
        clear_scan_data();
        m_pdata[k] = BITS(10, k_idcode_ir);
        if (!scan(true, 0)) return 0;
        clear_scan_data();
        m_vdata[k] = BITS(32);
        if (!scan(false, 0)) return 0;
        if (uint32_t(m_vdata[k].value()) == k_prom_idcode) {
            m_chain_got_dreskan = true;
            pgme_post(pgme_msg_display_idcode(int(k) + 1, hex8(k_prom_idcode)));
            ++count;
            continue;
        }
        uint32_t controller = 0;
        if (!read_register(k, k_std_idcode_ir, &controller)) return 0;
        if (controller != k_controller_idcode) {
            pgme_post(pgme_msg_device_idcode_error(int(k) + 1, hex8(k_prom_idcode), hex8(controller)));
            return 0;
        }
        // The hub node check: the PROM's IDCODE through node 1, then the
        // hub and node information words, a nibble per scan.
        auto one = [&](bool ir, uint32_t n_bits, uint64_t value, bool capture) {
            // One scan for device k alone. With capture the bits are read back into m_vdata[k];
            // without it value is sent from m_pdata[k].
            clear_scan_data();
            (capture ? m_vdata[k] : m_pdata[k]) = BITS(n_bits, value);
            return scan(ir, 0);
        };
        // First the PROM is asked for its IDCODE through the hub: 0x459 selects node 1 with code
        // 0x059, and USER0 reads the 32-bit answer. Then 32 zero bits under USER1 go to the hub
        // before its information is read through USER0.
        bool ok = one(true, 10, k_user1, false) && one(false, 11, 0x400u | k_idcode_ir, false) &&
                  one(true, 10, k_user0, false) && one(false, 32, 0, true) &&
                  uint32_t(m_vdata[k].value()) == k_prom_idcode && one(true, 10, k_user1, false) &&
                  one(false, 32, 0, false) && one(true, 10, k_user0, false);
        uint32_t info[2] = {0, 0};
        for (unsigned s = 0; ok && s < 16; ++s) {
            ok = one(false, 4, 0, true);
            // Nibbles arrive lowest first: scans 0 to 7 build the hub word and 8 to 15 the node
            // word. For 0x0808DD0A the first capture is 0xA, then 0x0.
            info[s / 8] |= uint32_t(m_vdata[k].value() & 0xF) << (4 * (s % 8));
        }
        if (!ok || info[0] != k_hub_info || info[1] != k_node_info) {
            pgme_post(pgme_msg_device_sld_error(int(k) + 1));
            return 0;
        }
        // The chain flag allows load_prom_ir to run at all, and the per-device flag sends this
        // position through the hub and into the second pass.
        m_chain_got_brv_dreskan = true;
        m_brv_dreskan[k] = 1;
        pgme_post(pgme_msg_display_idcode(int(k) + 1, hex8(controller)));
        ++count;
    }
    return count;
}

bool PGME_BRV_DRESKAN_ALGORITHM::check_pof_compatibility(unsigned index)
{
    // Nothing selected means nothing to contradict, so this passes where the counted steps would
    // return 0.
    if (!select(index, k_all_ops, true)) return true;
    for (unsigned k = 0; k < n_elements(); ++k) {
        if (!active(k)) continue;
        const bool file_krde = DIZ_IVOICE_INDEX::is_brv_dreskan_device((*m_device_chain)[k]->get_device()->get_name());
        const bool found_krde = is_brv_dreskan(k);
        // The kind named by the image's device must match the kind found on the chain, unless a
        // setting allows the mix. Each direction has its own setting, with true passed for a plain
        // image in a hub device and false for the reverse.
        const bool pass = file_krde == found_krde || (found_krde && cfg_is_on("PGM_ALLOW_DRESKAN_POF_IN_KRDE", true)) ||
                          (!found_krde && cfg_is_on("PGM_ALLOW_KRDE_POF_IN_DRESKAN", false));
        if (!pass) {
            pgme_post(pgme_msg_device_siid_error(int(k) + 1));
            return false;
        }
    }
    return true;
}

// Reads the 16-bit silicon ID of all active devices in parallel, one byte from each of the
// addresses 0 and 1, and stores it in m_siids. The constants lookup of erase and program_setup
// depends on these values.
unsigned PGME_BRV_DRESKAN_ALGORITHM::read_silicon_ids(unsigned index)
{
    if (!select(index, k_all_ops, true)) return 0;
    m_siids.assign(n_elements(), 0);
    if (!set_isc_mode(2, index)) return 0;
    for (uint32_t i = 0; i < 2; ++i) {
        if (shift_address(i)) load_prom_ir(21, 1);
        clear_scan_data();
        for (unsigned k = 0; k < n_elements(); ++k)
            if (active(k)) m_vdata[k] = BITS(18);
        if (!scan(false, 0)) return 0;
        for (unsigned k = 0; k < n_elements(); ++k) {
            if (!active(k)) continue;
            if (!m_vdata[k].get(1)) {
                pgme_post(pgme_msg_device_siid_error(int(k) + 1));
                return 0;
            }
            // The byte sits above two leading bits, of which bit 1 must be set. A capture of 0x4A
            // gives 0x12; if address 1 then gives 0x34, the ID is 0x1234.
            const auto byte = uint16_t((m_vdata[k].value() >> 2) & 0xFF);
            m_siids[k] = uint16_t(m_siids[k] | (i == 0 ? byte << 8 : byte));
        }
    }
    unsigned count = 0;
    for (unsigned k = 0; k < n_elements(); ++k) {
        if (!active(k)) continue;
        // An ID is accepted only if the image's record has constants for it, as the block layout
        // would otherwise be unknown.
        if (!constants(k)) {
            pgme_debug_print(2, "Brv Dreskan Silicon ID : 0x%.4X", unsigned(m_siids[k]));
            pgme_post(pgme_msg_device_siid_error(int(k) + 1));
            return 0;
        }
        char text[16];
        std::snprintf(text, sizeof text, "0x%X", unsigned(m_siids[k]));
        pgme_post(pgme_msg_display_siid(int(k) + 1, text));
        ++count;
    }
    PGME_CHECK(select(index, k_all_ops, true), "this->set_active_device(device_index, DEFAULT_STATE, true)",
               k_brv_dreskan_source);
    return exit_isc(index) ? count : 0;
}

// ---- Operations --------------------------------------------------------------

bool PGME_BRV_DRESKAN_ALGORITHM::erase(unsigned index)
{
    set_percent_complete(0);
    m_erase_rearm = true;
    if (!select(index, 0x81, false)) return false;
    if (!set_isc_mode(m_pass ? 2 : 1, index)) return false;
    if (index == PGME_ALL_DEVICES)
        pgme_post(pgme_msg_performing_erase("KRD(4|8|16)/KRDE(4|8|16)"));
    else
        pgme_post(pgme_msg_performing_erase_on_device(int(index) + 1));
    // True when any device has no image or has data in its first 0x10000 bytes. It holds reinit at
    // false, and with it the leave and re-enter that poll_status does on request.
    bool boot_data = false;
    int block_count = 0;
    for (unsigned k = 0; k < n_elements(); ++k) {
        if (!active(k)) continue;
        boot_data = boot_data || !(*m_device_chain)[k]->get_bitfield() || !image_blank(k, 0, 0x10000);
        PGME_CHECK(record(k) != nullptr, "tree != NULL", k_brv_dreskan_source);
        // The device with the most blocks sets the scale of the progress figure.
        if (const PGMIO_DRESKAN_CONSTANTS* c = constants(k)) block_count = std::max(block_count, int(c->block_count()));
    }
    PGME_CHECK(block_count > 0, "int(block_count) > 0", k_brv_dreskan_source);
    const bool by_blocks = cfg_is_on("erase_blocks", false);
    bool reinit = true;
    for (int i = 0;;) {
        // Restores devices that were dropped in the round before, because a block that was blank
        // for a device says nothing about its next one.
        PGME_CHECK(select(index, 0x81, false), prom_selection_text(0x81), k_brv_dreskan_source);
        bool last = true, needed = false;
        for (unsigned k = 0; k < n_elements(); ++k) {
            if (!active(k)) continue;
            const PGMIO_DRESKAN_CONSTANTS* c = constants(k);
            const int nb = c ? int(c->block_count()) : 0;
            // Stays true only if i is at or past the final block of every active device, so the
            // loop ends with the longest one. A device that has run out of blocks is dropped for
            // the round.
            last = last && i >= nb - 1;
            if (i >= nb) {
                drop(k);
                continue;
            }
            // Without the erase_blocks setting every block is erased. With it, a block is erased
            // only in devices whose image has data there.
            if (!by_blocks) continue;
            // Block addresses count words and the blank test counts bytes, hence the doubling. The
            // last block has no successor and ends at the size of the array.
            const uint32_t start = 2 * c->m_block_address[i];
            const uint32_t end = i + 1 < nb ? 2 * c->m_block_address[i + 1] : bit_count(k) / 8;
            PGME_CHECK(end > start, "next_block > start_block", k_brv_dreskan_source);
            if (image_blank(k, start, end))
                drop(k);
            else
                needed = true;
        }
        bool ok = true;
        if (!by_blocks || needed) {
            // Sends block i's own address to each active device in one scan, so devices with
            // different layouts erase side by side. It also updates reinit, which stays false once
            // it has become so.
            auto address_scan = [&]() {
                clear_scan_data();
                for (unsigned k = 0; k < n_elements(); ++k) {
                    if (!active(k)) continue;
                    const PGMIO_DRESKAN_CONSTANTS* c = constants(k);
                    const uint32_t address = c->m_block_address[i];
                    pgme_debug_print(2, "Erase address: 0x%.8X", address);
                    reinit = reinit && !boot_data && address < c->m_option_bits_addr;
                    m_pdata[k] = BITS(23, address), m_vdata[k] = BITS(23);
                }
                return scan(false, 3);
            };
            ok = load_prom_ir(k_erase, 8) && address_scan();
            // Hub devices need one more command after entering the mode, followed by the erase
            // instruction and address again. Clearing the flag limits this to once per entry;
            // poll_status sets it when it re-enters.
            if (ok && m_pass && m_erase_rearm) {
                clear_scan_data();
                ok = load_prom_ir(43, 13);
                for (unsigned k = 0; k < n_elements(); ++k)
                    if (active(k)) m_pdata[k] = BITS(2, 1), m_vdata[k] = BITS(2);
                ok = ok && scan(false, 1) && load_prom_ir(k_erase, 8) && address_scan();
                m_erase_rearm = false;
            }
            ok = ok && poll_status(6000000, reinit, PGME_ALL_DEVICES, true);
        }
        ++i;
        // Taken after the increment, so the third of eight blocks shows 37 percent.
        set_percent_complete(unsigned(i * 100 / block_count));
        if (!ok || stopped()) return false;
        if (last) {
            PGME_CHECK(select(index, 0x81, false), prom_selection_text(0x81), k_brv_dreskan_source);
            const bool done = exit_isc(index);
            if (done) set_percent_complete(100);
            return done;
        }
    }
}

unsigned PGME_BRV_DRESKAN_ALGORITHM::program_devices(unsigned index)
{
    set_percent_complete(0);
    // Marks the devices whose end was passed, so that each forces a new set-up only once although
    // select brings it back in every round.
    m_done.assign(n_elements(), 0);
    if (!select(index, PGM_OP_PROGRAM, false)) return 0;
    const uint32_t words = get_max_bit_count() / 16;
    // Hub devices need a set-up command for each block that holds data before programming starts;
    // plain ones only enter mode 2.
    if (!(m_pass ? program_setup(index) : set_isc_mode(2, index))) return 0;
    if (index == PGME_ALL_DEVICES)
        pgme_post(pgme_msg_performing_program());
    else
        pgme_post(pgme_msg_performing_program_on_device(int(index) + 1));
    uint32_t offset = cfg_is_on("dreskan_skip_bottom_boot_during_program", false) ? 0x8000 : 0;
    // Words skipped at the start count as finished: 0x8000 of 1048576 words starts the progress at
    // 3 percent.
    uint64_t units = uint64_t(offset) * 100;
    bool setup = true;
    const bool paced = paced_cable();
    for (;; offset += k_chunk_words) {
        if (offset >= words) {
            select(index, PGM_OP_PROGRAM, false);
            // Set only after the last chunk. end() writes the done bit on the strength of this
            // flag.
            m_programmed = true;
            PGME_CHECK(select(index, PGM_OP_PROGRAM, false), prom_selection_text(PGM_OP_PROGRAM), k_brv_dreskan_source);
            // The repeated select has brought back devices that were dropped for being shorter, so
            // the count covers all that were programmed.
            return exit_isc(index) ? m_n_active : 0;
        }
        PGME_CHECK(select(index, PGM_OP_PROGRAM, false), prom_selection_text(PGM_OP_PROGRAM), k_brv_dreskan_source);
        const uint32_t len = std::min<uint32_t>(k_chunk_bytes, 2 * (words - offset));
        bool data = false;
        for (unsigned k = 0; k < n_elements(); ++k) {
            if (!active(k)) continue;
            // The whole chunk is programmed if one device has data in it. Blank words of the
            // others go out as ones, which leave erased flash unchanged.
            if (offset < bit_count(k) / 16) {
                data = data || !image_blank(k, 2 * offset, 2 * offset + len);
                continue;
            }
            drop(k);
            // Once the set of active devices changes, address and program instruction are loaded
            // again for those that remain.
            if (!m_done[k]) m_done[k] = 1, setup = true;
        }
        bool ok = true;
        if (!data) {
            // A blank chunk is not sent, so the devices' address stays behind and has to be set
            // before the next chunk with data.
            setup = true;
            units += k_chunk_units;
        } else {
            if (setup) {
                // Set-up in fixed order: 18 ones under slot 15, then the start address, then the
                // program instruction, which must be last because the word scans below send data
                // only.
                ok = load_prom_ir(15, 2);
                clear_scan_data();
                for (unsigned k = 0; k < n_elements(); ++k)
                    if (active(k)) m_pdata[k] = BITS(18, 0x3FFFF);
                setup = false;
                if (scan(false, 3)) {
                    if (ok) shift_address(offset);
                    ok = load_prom_ir(k_program, 2);
                }
            }
            // Covers the full chunk even when the array ends inside it. The user stop is looked at
            // before every word, so a stop takes effect within a chunk.
            for (uint32_t w = offset; ok && w < offset + k_chunk_words; ++w) {
                if (stopped()) {
                    ok = false;
                    break;
                }
                clear_scan_data();
                for (unsigned k = 0; k < n_elements(); ++k)
                    if (active(k)) m_pdata[k] = BITS(16, image_word(k, w));
                // Mends a failed word scan that was passed over: the chunk fails.
                if (!scan(false, 3)) ok = false;
                // Ordinary cables read the status back between words; the paced ones wait a fixed
                // time.
                if (ok && !paced) {
                    poll_status(0, false, index, false);
                    clear_scan_data();
                } else if (ok) {
                    pji_delay(handle(), 200);
                }
            }
            units += k_chunk_units;
            set_percent_complete(unsigned(std::min<uint64_t>(100, units / words)));
        }
        if (!ok || stopped()) break;
    }
    select(index, PGM_OP_PROGRAM, false);
    // With the flag cleared, end() leaves the done bit unwritten after a failed or stopped run.
    m_programmed = false;
    return 0;
}

bool PGME_BRV_DRESKAN_ALGORITHM::program_setup(unsigned index)
{
    // Each hub device is set up alone, as block layouts and the blocks that hold data differ. The
    // active flags are saved here and put back at the end; m_n_active isn't touched in between.
    std::vector<uint8_t> saved(n_elements(), 0);
    for (unsigned k = 0; k < n_elements(); ++k) saved[k] = active(k), set_active(k, false);
    bool result = true;
    for (unsigned k = 0; k < n_elements(); ++k) {
        if (!saved[k] || !is_brv_dreskan(k) || (index != PGME_ALL_DEVICES && index != k)) continue;
        set_active(k, true);
        result = set_isc_mode(2, index);
        PGME_CHECK(record(k) != nullptr, "tree != NULL", k_brv_dreskan_source);
        const PGMIO_DRESKAN_CONSTANTS* c = constants(k);
        const size_t nb = c ? c->block_count() : 0;
        for (size_t i = 0; i < nb; ++i) {
            // Word addresses, doubled for the blank test: a block from 0x8000 to 0x10000 checks
            // bytes 0x10000 to 0x1FFFF. Blocks without data get no command.
            const uint32_t start = c->m_block_address[i];
            const uint32_t end = i + 1 < nb ? c->m_block_address[i + 1] : bit_count(k) / 16;
            if (image_blank(k, 2 * start, 2 * end)) continue;
            pgme_debug_print(2, "Program Setup at 0x%.8X (word addressing) 0x%.8X (BYTE addressing)", start, 2 * start);
            shift_setup_command(start);
        }
        set_active(k, false);
    }
    for (unsigned k = 0; k < n_elements(); ++k) set_active(k, saved[k] != 0);
    return result;
}

// Needed at the start and after each gap only, since consecutive chunks continue from the address
// the last read reached.
bool PGME_BRV_DRESKAN_ALGORITHM::prepare_read(uint32_t offset)
{
    return shift_address(offset) && load_prom_ir(m_read_instruction, 1) && pji_ok(pji_delay(handle(), 100));
}

// Blank check (4), verify (2) and examine (8): the devices read back chunk by
// chunk and compared with ones, with the image, or kept as a new image.
unsigned PGME_BRV_DRESKAN_ALGORITHM::read_pass(unsigned index, unsigned op)
{
    set_percent_complete(0);
    m_done.assign(n_elements(), 0);
    if (!select(index, op, false)) return 0;
    const uint32_t words = get_max_bit_count() / 16;
    // Plain PROMs are read in mode 3, which shifts no mode bits; hub devices use mode 2 here as
    // elsewhere.
    if (!set_isc_mode(m_pass ? 2 : 3, index)) return 0;
    const bool all = index == PGME_ALL_DEVICES;
    if (op == PGM_OP_BLANK_CHECK)
        pgme_post(all ? pgme_msg_performing_blank_check() : pgme_msg_performing_blank_check_on_device(int(index) + 1));
    else if (op == PGM_OP_VERIFY)
        pgme_post(all ? pgme_msg_performing_verify("") : pgme_msg_performing_verify_on_device("", int(index) + 1));
    else
        pgme_post(all ? pgme_msg_performing_examine() : pgme_msg_performing_examine_on_device(int(index) + 1));
    std::vector<std::vector<uint8_t>> examined(n_elements());
    if (op == PGM_OP_EXAMINE)
        for (unsigned k = 0; k < n_elements(); ++k)
            if (active(k)) {
                PGME_CHECK(bit_count(k) % 8 == 0, "(count % 8) == 0", k_brv_dreskan_source);
                // Sized to the device's own array, which later bounds the copy when the last chunk
                // reaches past its end.
                examined[k].assign(bit_count(k) / 8, 0);
            }
    bool setup = true;
    uint64_t units = 0;
    std::vector<std::vector<uint16_t>> got(n_elements());
    std::vector<std::vector<uint8_t>> read_bytes(m_n_entries), expected(m_n_entries);
    std::vector<uint8_t*> read_ptr(m_n_entries, nullptr), expected_ptr(m_n_entries, nullptr);
    for (uint32_t offset = 0;; offset += k_chunk_words) {
        // Runs before the end test so that devices dropped for being short are active again when
        // the loop ends. The hand-over and the returned count both rely on that.
        PGME_CHECK(select(index, op, false), prom_selection_text(op), k_brv_dreskan_source);
        if (offset >= words) break;
        const uint32_t len = std::min<uint32_t>(k_chunk_bytes, 2 * (words - offset));
        // Blank check and examine have to read everything. Verify reads a chunk only when at least
        // one device's image has data there.
        bool data = op != PGM_OP_VERIFY;
        for (unsigned k = 0; k < n_elements(); ++k) {
            if (!active(k)) continue;
            if (offset >= bit_count(k) / 16) {
                drop(k);
                if (!m_done[k]) m_done[k] = 1, setup = true;
            } else if (!data) {
                data = !image_blank(k, 2 * offset, 2 * offset + len);
            }
        }
        if (!data) {  // verify passes blank chunks unread
            setup = true;
            set_percent_complete(unsigned(uint64_t(offset + k_chunk_words) * 100 / words));
            continue;
        }
        bool ok = true;
        // Cleared after use, so a run of chunks is read without sending the address again.
        if (setup) ok = prepare_read(offset), setup = false;
        for (unsigned k = 0; k < n_elements(); ++k) got[k].assign(active(k) ? k_chunk_words : 0, 0);
        ok = ok && read_words(got);
        if (ok && op != PGM_OP_EXAMINE) {
            for (unsigned k = 0; k < n_elements() && k < m_n_entries; ++k) {
                if (!active(k)) continue;
                read_bytes[k].assign(k_chunk_bytes, 0);
                // For a blank check these ones are the expected data; verify overwrites them with
                // the image, low byte first like the bytes read.
                expected[k].assign(k_chunk_bytes, 0xFF);
                for (uint32_t w = 0; w < k_chunk_words; ++w) {
                    read_bytes[k][2 * w] = uint8_t(got[k][w]), read_bytes[k][2 * w + 1] = uint8_t(got[k][w] >> 8);
                    if (op != PGM_OP_VERIFY) continue;
                    uint16_t want = image_word(k, offset + w);
                    // Bit 13 of word 0x8000 is expected as end() leaves it, so 0xFFFF becomes
                    // 0xDFFF, unless flag 7 is set in the device's operation mask.
                    if (offset + w == 0x8000 && !m_op_mask[k].get(7)) want = uint16_t(want & ~0x2000u);
                    expected[k][2 * w] = uint8_t(want), expected[k][2 * w + 1] = uint8_t(want >> 8);
                }
                read_ptr[k] = read_bytes[k].data(), expected_ptr[k] = expected[k].data();
            }
            ok = compare_device_data(expected_ptr.data(), read_ptr.data(), k_chunk_bytes, op == PGM_OP_BLANK_CHECK);
        } else if (ok) {
            for (unsigned k = 0; k < n_elements(); ++k)
                for (uint32_t w = 0; active(k) && w < k_chunk_words && 2 * (offset + w) + 1 < examined[k].size(); ++w) {
                    examined[k][2 * (offset + w)] = uint8_t(got[k][w]);
                    examined[k][2 * (offset + w) + 1] = uint8_t(got[k][w] >> 8);
                }
        }
        units += k_chunk_units;
        set_percent_complete(unsigned(std::min<uint64_t>(100, units / words)));
        if (!ok || stopped()) return 0;
    }
    if (!exit_isc(index)) return 0;
    if (op == PGM_OP_EXAMINE)
        for (unsigned k = 0; k < n_elements(); ++k)
            if (active(k)) prom_hand_over_examined(element(k), examined[k]);
    return m_n_active;
}

bool PGME_BRV_DRESKAN_ALGORITHM::end(unsigned index)
{
    bool result = true;
    // The done bit is written only when program_devices ran to its end. It comes as a separate
    // last step, so an interrupted run isn't marked as finished.
    if (select(index, PGM_OP_PROGRAM, false) && m_programmed) {
        if (!set_isc_mode(2, index)) return false;
        bool ok;
        if (m_pass) {
            // Repeats for the block at 0x8000 what hub devices get before programming: the set-up
            // command, 18 ones under slot 15, the address and the program instruction.
            shift_setup_command(0x8000);
            ok = load_prom_ir(15, 2);
            clear_scan_data();
            for (unsigned k = 0; k < n_elements(); ++k)
                if (active(k)) m_pdata[k] = BITS(18, 0x3FFFF);
            ok = scan(false, 3) && shift_address(0x8000) && load_prom_ir(k_program, 2) && ok;
        } else {
            ok = shift_address(0x8000) && load_prom_ir(k_program, 2);
        }
        if (ok) {
            clear_scan_data();
            for (unsigned k = 0; k < n_elements(); ++k)
                if (active(k)) m_pdata[k] = BITS(16, image_word(k, 0x8000) & ~0x2000u);
            ok = scan(false, 3) && poll_status(1500, false, PGME_ALL_DEVICES, true);
        }
        if (!ok) return false;
    }
    // Widens the selection from programmed devices to all of this pass, as those that were only
    // read leave the mode here too. With none left the result is still success.
    if (!select(index, k_all_ops, false)) return result;
    bool init_config = false;
    for (unsigned k = 0; k < n_elements(); ++k)
        init_config = init_config || (active(k) && (*m_device_chain)[k]->get_initiate_config());
    exit_isc(index);
    if (init_config && m_programmed) {
        // Comes after exit_isc, once the devices are out of in-system mode. One device asking for
        // it is enough, and the instruction then goes to all active ones, followed by 256 idle
        // clocks.
        result = load_prom_ir(18, 1);
        pji_run_test_idle(handle(), 256);
    }
    return result;
}
