// The quad-SPI flash loader algorithm.
#include "pgme_qpfl_algorithm.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core_settings.h"
#include "debughub_api.h"
#include "pgme_clock.h"
#include "pgme_internal.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "prog_jtagapi.h"

namespace {

constexpr uint64_t k_loader_limit_ms = 5000;  // the loader's ready flag

constexpr const char* k_qpfl_source = "pgm/pgme/pgme_qpfl_algorithm";
constexpr uint32_t k_node_id = 11, k_old_node_id = 6;
constexpr unsigned k_flash_block = 7;
// A command scan of 49 bits holds 8 opcode bits, one bit of lag and five answer bytes, so answer
// bits run from 9 to 48. A data chunk of 268 bits holds 33 payload bytes (264 bits) and 4 spare
// bits, which is why the chunk buffers are 34 bytes long.
constexpr uint32_t k_cmd_bits = 49, k_chunk_bits = 268, k_chunk_bytes = 33;
// Operation masks are single bits, so a child's mask can be tested with a plain AND. k_op_all is
// 0x80 + 0x08 + 0x04 + 0x02 + 0x01 = 0x8F; the secure bit 0x10 is not part of it.
constexpr unsigned k_op_program = 0x01, k_op_verify = 0x02, k_op_blank = 0x04, k_op_exam = 0x08, k_op_secure = 0x10,
                   k_op_erase = 0x80, k_op_all = 0x8F;
constexpr unsigned k_user_on_chip = 81, k_user_add_wait = 84, k_user_wait_us = 85;
constexpr uint32_t k_pages_per_compare = 64;

// Bits [from, from + n) of a capture, the first one the most significant.
uint32_t msb_value(const uint8_t* bytes, unsigned from, unsigned n)
{
    // Capture bit i sits in byte i / 8 at position i % 8, and each new bit pushes the earlier ones
    // up. With from 9 and n 8, capture bit 9 ends as bit 7 of the result and capture bit 16 as bit
    // 0. n may not exceed 32, or the first bits fall off the top.
    uint32_t v = 0;
    for (unsigned i = from; i < from + n; ++i) v = (v << 1) | ((bytes[i / 8] >> (i % 8)) & 1u);
    return v;
}

// Both ranges include their last address, so callers holding an exclusive end pass end - 1.
// 0x000-0x0FF and 0x100-0x1FF do not overlap; 0x000-0x100 and 0x100-0x1FF do.
bool overlaps(uint32_t a0, uint32_t a1, uint32_t b0, uint32_t b1)
{
    return a0 <= b1 && b0 <= a1;
}

}  // namespace

// Mirrors the low count bits and drops the rest: 0x06 with count 8 gives 0x60, and 0x012345 with
// count 24 gives 0xA2C480. A count of 0 passes the check and returns 0.
uint32_t pgme_qpfl_reverse_bits(uint32_t value, unsigned count)
{
    PGME_CHECK(count <= 32 && (count % 8) == 0, "count <= 32 && (count % 8) == 0", k_qpfl_source);
    uint32_t r = 0;
    for (unsigned i = 0; i < count; ++i) r |= ((value >> i) & 1u) << (count - 1 - i);
    return r;
}

PGME_QPFL_ALGORITHM::PGME_QPFL_ALGORITHM(PGME_PROGRAMMER* programmer, CHAIN* chain, PJI_CHAIN* chain_id)
    : PGME_ALGORITHM(programmer, chain, chain_id, "QPFL", "QPFL programming algorithm", "1.0", false)
{
    set_family(40);
}

PGME_QPFL_ALGORITHM::~PGME_QPFL_ALGORITHM()
{
    // A run that stopped between init and end still holds the node and its lock; they are given
    // back here. After a normal end this does nothing, because close_node returns when no node is
    // open.
    close_node();
}

unsigned PGME_QPFL_ALGORITHM::step(PGME_STEP s, unsigned index, unsigned a, unsigned, uint32_t*)
{
    switch (s) {
        case PGME_STEP::SELECT:
            // A step-level selection has no address: DEFAULT_STATE makes the children's masks
            // decide for the device as a whole, with a as the operation mask. The page and sector
            // loops call the same method with real addresses.
            return set_active_device_at(DEFAULT_STATE, index, a, 0);
        case PGME_STEP::INIT:
            return init(index);
        case PGME_STEP::ERASE:
            return erase(index);
        case PGME_STEP::EXAM:
            return exam(index);
        case PGME_STEP::BLANK_CHECK:
            return blank_check(index);
        case PGME_STEP::PROGRAM:
            return program(index);
        case PGME_STEP::VERIFY:
            return verify(index);
        case PGME_STEP::CHECK_SINGLE_ACTIVE:
            // The check walks all positions and fails unless index is the one active position. The
            // count after it also demands an identified flash, so this step belongs after INIT.
            check_device_active(index);
            return get_total_active(false) == 1;
        case PGME_STEP::SET_BLANK_OPTION:
            // This choice matters to the VBE step, which runs verify_blank_check_exam directly.
            // The BLANK_CHECK, VERIFY and EXAM steps set m_on_chip again themselves and so
            // override it.
            m_on_chip = a != 0;
            return 1;
        case PGME_STEP::VBE:
            return verify_blank_check_exam(index, a);
        case PGME_STEP::CLOSE_NODE:
        case PGME_STEP::END:
            return end(index);
        default:
            MSG_INTERNAL_ERROR::report("Invalid operation", PGME_MODULE, k_qpfl_source, __LINE__);
    }
}

// ---- Element data and the active position --------------------------------------

uint32_t PGME_QPFL_ALGORITHM::image_bytes(unsigned index) const
{
    const PGM_CHAIN_ELEMENT* e = element(index);
    // An element without a bitfield counts as 0 bytes, which makes the address loops of the steps
    // run zero times. The check below refuses an image that does not end on a whole byte.
    const uint64_t bits = e && e->get_bitfield() ? e->get_bitfield()->get_sec_bit_size(0) : 0;
    PGME_CHECK(bits % 8 == 0, "(asc_bit_count % 8) == 0", k_qpfl_source);
    return static_cast<uint32_t>(bits / 8);
}

void PGME_QPFL_ALGORITHM::progress(uint64_t done, uint64_t total, unsigned& last)
{
    // The percentage is capped at 100, and a total of 0 counts as finished instead of dividing by
    // zero. last belongs to the caller and holds the value shown before, so the display is updated
    // only when the whole percent changes.
    const unsigned p = total ? static_cast<unsigned>(std::min<uint64_t>(100, done * 100 / total)) : 100;
    if (p != last) set_percent_complete(p);
    last = p;
}

// Many callers ignore the result and use the call as an assertion: at most one position may be
// active and, unless no_flash_check is set, the flash must have been identified. Paths that run
// before identification pass true.
int PGME_QPFL_ALGORITHM::get_total_active(bool no_flash_check)
{
    PGME_CHECK(no_flash_check || m_flash != nullptr, "no_flash_check || M_FLASH != NULL", k_qpfl_source);
    int result = 0;
    for (unsigned k = 0; k < m_n_entries; ++k) result += m_op_mask[k].is_active() ? 1 : 0;
    PGME_CHECK(result == 0 || result == 1, "result == 0 || result == 1", k_qpfl_source);
    return result;
}

void PGME_QPFL_ALGORITHM::check_device_active(unsigned index)
{
    PGME_CHECK(index < n_elements(),
               "device_index != DEFAULT_STATE && device_index < UINT(this->device_chain().size())", k_qpfl_source);
    for (unsigned k = 0; k < m_n_entries; ++k)
        if (k == index)
            PGME_CHECK(m_op_mask[k].is_active(), "m_op_mask[i].active", k_qpfl_source);
        else
            PGME_CHECK(!m_op_mask[k].is_active(), "!m_op_mask[i].active", k_qpfl_source);
}

// Translates one child's wishes into the position's operation bits and returns whether a bit was
// added. False can therefore also mean that an earlier child had already set the same bits, so
// callers must keep an earlier true answer.
bool PGME_QPFL_ALGORITHM::set_operation_bits(unsigned index, unsigned op_mask, uint32_t child_mask)
{
    if (child_mask == 0) return false;
    uint8_t* b = m_op_mask[index].bytes;
    const uint8_t before0 = b[0], before1 = b[1];
    // A child that is to be programmed needs its sectors erased as well. With op_mask 0x80 and
    // child_mask 0x01 the AND below is 0, yet the erase bit is set here and the child counts as
    // taking part.
    if (op_mask == k_op_erase && (child_mask & (k_op_erase | k_op_program)) != 0) b[0] |= 0x10;
    const unsigned common = op_mask & child_mask;
    if (common & k_op_program) b[0] |= 0x80;
    // Blank-check and verify use different bits depending on the erase bit (0x10) and the program
    // bit (0x80) of the same position, so those two must be settled before these lines. A verify
    // without program sets 0x0A, one with program 0x05.
    if (common & k_op_blank) b[0] |= (b[0] & 0x10) ? 0x20 : 0x40;
    if (common & k_op_verify) b[1] |= (b[0] & 0x80) ? 0x05 : 0x0A;
    if (common & k_op_exam) b[1] |= 0x10;
    if (common & k_op_secure) b[1] |= 0x20;
    return b[0] != before0 || b[1] != before1;
}

// Decides whether an operation touches the range at address and leaves the answer in the
// position's active flag. For an erase it has lasting side effects: it may choose bulk erase, and
// it records parts of unselected children that the erase will destroy, which later program calls
// read back.
bool PGME_QPFL_ALGORITHM::set_active_device_at(uint32_t address, unsigned index, unsigned mask, uint32_t length)
{
    PGME_CHECK(index != DEFAULT_STATE && index < n_elements(),
               "device_index != DEFAULT_STATE && device_index < UINT(this->device_chain().size())", k_qpfl_source);
    PGME_CHECK(mask != DEFAULT_STATE, "current_op_mask != DEFAULT_STATE", k_qpfl_source);
    // Every position starts from nothing, so a selection made for another device or another page
    // cannot linger. The top two bits of the second byte are kept.
    for (unsigned k = 0; k < m_n_entries; ++k) {
        m_op_mask[k].bytes[0] = 0;
        m_op_mask[k].bytes[1] &= 0xC0;
    }
    bool answer = false;
    PGM_CHAIN_ELEMENT* e = element(index);
    if (e && (e->get_qpfl_ip_present() || e->has_qpfl_child())) {
        PGME_CHECK(e->get_n_children(static_cast<PGM_POF_BLOCK>(k_flash_block)) >= 1, "element->get_n_children() >= 1",
                   k_qpfl_source);
        const DIZ_IVOICE* device = e->get_sec_device(0);
        PGME_CHECK(device != nullptr, "device != NULL", k_qpfl_source);
        if (has_family(static_cast<unsigned>(device->get_user_family_type()))) {
            // Before identification only the full mask 0x8F is accepted. A narrower one needs the
            // sector and page geometry of the flash, so it must wait until init has found the
            // part.
            PGME_CHECK(mask == k_op_all || m_flash != nullptr,
                       "(current_op_mask == (PGM_OP_ERASE | PGM_OP_BLANK_CHECK | PGM_OP_PROGRAM | PGM_OP_VERIFY | "
                       "PGM_OP_EXAMINE)) || (M_FLASH != NULL)",
                       k_qpfl_source);
            // Mends a division by zero when the loader reports no parts.
            const uint32_t n = std::max<uint32_t>(1, m_info.device_count);
            const uint32_t size = image_bytes(index);
            if (address == DEFAULT_STATE) {
                // The search starts at the flash's own page among the children, or at child 0 when
                // the lookup gives a negative number. One child from there on that shares an
                // operation with mask is enough to select the device.
                const int32_t first = std::max(0, e->find_cfi_device_page());
                for (uint32_t c = static_cast<uint32_t>(first); c < e->get_n_children(k_flash_block); ++c)
                    answer = answer || (e->get_child_operation_mask(c) & mask) != 0;
            } else if (address < size && m_flash != nullptr) {
                // Without a length the range is one erase unit or one page across all parts. With
                // two parts and 64 KB sectors an erase unit is 128 KB of image addresses.
                const uint32_t span = length ? length : mask == k_op_erase ? m_flash->sector_size * n : PAGE_SIZE * n;
                // last is inclusive, matching overlaps, while the children's end fields are
                // exclusive; hence the - 1 and + 1 in the tests below.
                const uint32_t last = address + span - 1;
                std::vector<CHILD>& children = m_info.children;
                // The first entry is tested by its mask alone, without its range: an operation it
                // asks for applies to each address of the image. The other children are looked at
                // only when it does not ask.
                if (!children.empty() && set_operation_bits(index, mask, children[0].op_mask)) {
                    if (mask == k_op_erase) {
                        // Bulk erase is chosen when erasing sector by sector would take at least
                        // as long, and only for a single-die part. For one part of 2^27 bits with
                        // 64 KB sectors there are 256 sectors; at 1 s each, a bulk time of up to
                        // 256 s wins. It is considered only here, where the first child wants the
                        // whole flash erased, because it spares no child.
                        const uint64_t sectors = uint64_t(m_flash->density) / (uint64_t(n) * m_flash->sector_size * 8);
                        if (sectors * m_flash->sector_erase_s >= m_flash->bulk_erase_s && m_flash->die_count == 1)
                            m_bulk_erase = true;
                        answer = true;
                    } else if (mask == k_op_program) {
                        // Erased flash already reads 0xFF, so a range whose image is all 0xFF
                        // needs no programming. Given a sector length, this lets program skip a
                        // whole sector with one test.
                        const uint8_t* data = e->get_bitfield()->get_sec_base_address(0);
                        const uint32_t end = std::min(size, address + span);  // mends a read past the image
                        answer = !all_bytes_ff(data + address, end - address);
                    } else {
                        answer = true;
                    }
                } else {
                    // The scan does not stop at the first hit, because several children can share
                    // a page or sector and each may add its own operation bits.
                    for (size_t c = 1; c < children.size(); ++c)
                        if (overlaps(address, last, children[c].start, children[c].end - 1) &&
                            set_operation_bits(index, mask, children[c].op_mask))
                            answer = true;
                    // A page no child asks to program is still written when the erase pass
                    // recorded it as collateral damage. This relies on the same child list
                    // surviving from erase to program; end clears it.
                    if (!answer && mask == k_op_program)
                        for (size_t c = 1; !answer && c < children.size(); ++c) {
                            const CHILD& ch = children[c];
                            const struct {
                                bool on;
                                uint32_t s, t;
                                const char* name;
                            } records[] = {{ch.front, ch.front_start, ch.front_end, "Front"},
                                           {ch.middle, ch.middle_start, ch.middle_end, "Middle"},
                                           {ch.tail, ch.tail_start, ch.tail_end, "End"}};
                            for (const auto& r : records)
                                if (!answer && r.on && overlaps(address, last, r.s, r.t - 1)) {
                                    pgme_debug_print(2,
                                                     "Programming address 0x%08X - 0x%08X: Child at position %d "
                                                     "(excluded UFM/CFM) because it had been accidentally erased (%s)",
                                                     address, last, static_cast<int>(c), r.name);
                                    answer = true;
                                }
                        }
                }
                // Sectors do not respect child borders. When a selected erase unit also covers
                // part of a child that asks for neither erase nor program, that part is noted so
                // that program can restore it from the image.
                if (answer && mask == k_op_erase)
                    for (size_t c = 1; c < children.size(); ++c) {
                        CHILD& ch = children[c];
                        if (!overlaps(address, last, ch.start, ch.end - 1) ||
                            (ch.op_mask & (k_op_erase | k_op_program)) != 0)
                            continue;
                        pgme_debug_print(2,
                                         "Erasing address 0x%08X - 0x%08X: Child at position %d (excluded UFM/CFM) is "
                                         "erased accidentally (device %u)",
                                         address, last, static_cast<int>(c), index + 1);
                        m_info.partial_erase = true;
                        // The erase unit begins inside the child and runs past its end. For a
                        // child at 0x01000 up to 0x18000 and the unit 0x10000-0x1FFFF, the record
                        // is 0x10000 up to 0x18000: the front of the unit, which is the back of
                        // the child.
                        if (address >= ch.start && last >= ch.end) {
                            ch.front = true, ch.front_start = address, ch.front_end = ch.end;
                        } else if (address > ch.start && last < ch.end) {
                            // Mended: a range strictly inside the child is recorded (as Middle) so
                            // that the program pass writes it back; it was forgotten.
                            ch.middle_start = ch.middle ? std::min(ch.middle_start, address) : address;
                            // Several units inside one child are merged into a single span. Units
                            // 0x20000-0x2FFFF and 0x40000-0x4FFFF give 0x20000 up to 0x50000, so
                            // the untouched range between them counts as recorded too.
                            ch.middle_end = ch.middle ? std::max(ch.middle_end, last + 1) : last + 1;
                            ch.middle = true;
                        } else if (last < ch.end) {
                            // The unit starts at or before the child and ends inside it. A child
                            // from 0x18000 up to 0x40000 and the unit 0x10000-0x1FFFF give the
                            // record 0x18000 up to 0x20000.
                            ch.tail = true, ch.tail_start = ch.start, ch.tail_end = address + span;
                        } else {
                            // The unit starts before the child and reaches past its end, so the
                            // whole child is recorded. This replaces a narrower middle span if
                            // there was one.
                            ch.middle = true, ch.middle_start = ch.start, ch.middle_end = ch.end;
                        }
                    }
            }
        }
    }
    // A negative answer also clears the flag of the wanted position. The step loops therefore set
    // it again after each call, since their helpers insist on one active position.
    m_op_mask[index].set(PGME_ALG_OP_MASK::ACTIVE, answer);
    m_op_mask[index].bytes[0] |= 0x06;
    return answer;
}

// Fills the list that set_active_device_at works from. With whole_device a single entry with all
// operations and the full address range stands for everything; otherwise the list follows the
// element's flash children.
void PGME_QPFL_ALGORITHM::build_child_mask_info(unsigned index, bool whole_device)
{
    m_info.children.clear();
    if (whole_device) {
        CHILD c;
        c.op_mask = 0xFFFFFFFFu;
        c.end = 0xFFFFFFFFu;
        m_info.children.push_back(c);
        return;
    }
    const PGM_CHAIN_ELEMENT* e = element(index);
    // An element with neither a loader flag nor a loader child leaves the list empty, and then no
    // address is selected for any operation. init sets the loader flags before it calls this
    // method for that reason.
    if (!(e->get_pfl_ip_present() || e->get_qpfl_ip_present() || e->has_pfl_child() || e->has_qpfl_child())) return;
    const auto block = static_cast<PGM_POF_BLOCK>(k_flash_block);
    for (uint32_t i = 0; i < e->get_n_children(block); ++i) {
        const std::string name = e->get_child_user_display_name(i);
        // Skipped children leave no gap, so a position in m_info.children need not equal the
        // element's child number. The first child that remains becomes entry 0, which
        // set_active_device_at treats as covering the whole image.
        if (name.find("UFM") != std::string::npos || name.find("CFM") != std::string::npos) continue;
        CHILD c;
        c.op_mask = e->get_child_operation_mask(i);
        c.start = e->get_child_start_addr(i, block);
        // The size is in bits and is rounded up to bytes: 12 bits take 2 bytes. end is the first
        // address after the child.
        c.end = c.start + (e->get_child_bitstream_size(i, block) + 7) / 8;
        m_info.children.push_back(c);
    }
}

// ---- Node access ----------------------------------------------------------------------

bool PGME_QPFL_ALGORITHM::open_node(unsigned index, bool lock)
{
    // An open node is released first, so opening again neither leaks the handles nor leaves the
    // old lock behind.
    close_node();
    int error =
        JAPI::open_sld_node(m_chain_id, &m_hub, &m_node, index, n_elements(), k_node_id, true, lock, nullptr, nullptr);
    // The old node id is tried only when the first search says that no such node exists and the
    // setting allows it. Any other failure, such as a hub error, is reported as it stands.
    if (error == SLD_NODE_NOT_FOUND && cfg_is_on("pgm_enable_old_pfl_node_id", false))
        error = JAPI::open_sld_node(m_chain_id, &m_hub, &m_node, index, n_elements(), k_old_node_id, true, lock,
                                    nullptr, nullptr);
    m_node_open = error == 0;
    return m_node_open;
}

void PGME_QPFL_ALGORITHM::close_node()
{
    if (!m_node_open) return;
    // The flag is cleared before the calls, so a later close_node, from end or the destructor,
    // cannot release the same handles twice. The node is unlocked and closed before the hub it
    // belongs to.
    m_node_open = false;
    sld_node_unlock(m_node);
    sld_node_close(m_node);
    sld_hub_close(static_cast<uint32_t>(m_hub));
}

bool PGME_QPFL_ALGORITHM::ir(uint32_t instruction, uint32_t* capture)
{
    return sld_node_access_ir(m_node, instruction, capture, 0) == SLD_NO_ERROR;
}

bool PGME_QPFL_ALGORITHM::dr(uint32_t bits, const uint8_t* out, uint8_t* in)
{
    return sld_node_access_dr(m_node, bits, out, in, 0) == SLD_NO_ERROR;
}

// Builds a flash command as the scan needs it. Scans send the lowest bit first while the flash
// expects the highest first, so opcode and argument are mirrored separately and the opcode takes
// the low byte. Opcode 0x06 with the 24-bit argument 0x012345 gives 0xA2C48060; with bits 0 only
// 0x60 remains.
uint64_t PGME_QPFL_ALGORITHM::make_command_word(uint8_t opcode, uint32_t argument, unsigned bits)
{
    const uint64_t word = pgme_qpfl_reverse_bits(opcode, 8);
    return bits == 0 ? word : word | (uint64_t(pgme_qpfl_reverse_bits(argument, bits)) << 8);
}

uint64_t PGME_QPFL_ALGORITHM::put_command_bytes(uint8_t* buffer, uint8_t opcode, uint32_t address,
                                                unsigned address_bits)
{
    PGME_CHECK(address_bits == 24 || address_bits == 32, "addr_size == 24 || addr_size == 32", k_qpfl_source);
    const uint64_t word = make_command_word(opcode, address, address_bits);
    // Writes 4 bytes for a 24-bit address or 5 for a 32-bit one and leaves the rest of the buffer
    // alone. Page data follows directly after them, unmirrored.
    for (unsigned i = 0; i < 1 + address_bits / 8; ++i) buffer[i] = static_cast<uint8_t>(word >> (8 * i));
    return word;
}

// Loads the command word (instruction 2) and runs it under instruction run
// with a 49-bit shift; capture (7 bytes) receives the answer.
bool PGME_QPFL_ALGORITHM::command(uint8_t opcode, uint32_t argument, unsigned bits, uint32_t run, uint8_t* capture)
{
    // The same word is shifted twice: the first scan loads it, the second clocks the transaction
    // and collects the answer. The answer starts at capture bit 9, behind the eight opcode bits
    // and one bit of lag. The largest argument, 32 bits, makes a 40-bit word and fits.
    const uint64_t word = make_command_word(opcode, argument, bits);
    uint8_t out[8];
    for (unsigned i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(word >> (8 * i));
    return ir(2) && dr(k_cmd_bits, out, nullptr) && ir(run) && dr(k_cmd_bits, out, capture);
}

// Chooses the part that the next commands address, as a two-bit value: 2 is the first part and 1
// the second. The choice stays in force until the next call, so callers must know which part an
// earlier check left selected.
bool PGME_QPFL_ALGORITHM::select_flash(unsigned value)
{
    const uint8_t out = static_cast<uint8_t>(value & 3u);
    return ir(1) && dr(2, &out, nullptr);
}

bool PGME_QPFL_ALGORITHM::write_enable()
{
    return command(0x06, 0, 0, 3) && sld_node_flush(m_node) == SLD_NO_ERROR;
}

bool PGME_QPFL_ALGORITHM::write_register(uint8_t opcode, unsigned count, uint32_t value)
{
    PGME_CHECK((value & 0xFFFF0000u) == 0, "(value & 0xFFFF0000) == 0", k_qpfl_source);
    PGME_CHECK(count == 8 || count == 16, "count == 8 || count == 16", k_qpfl_source);
    // Serial flash drops its write enable after each write, so every register write asks for it
    // anew. The value goes out highest bit first: for a count of 16, bits 15 to 8 are the first
    // byte on the wire. The method does not wait for the write to finish; callers poll afterwards.
    return write_enable() && command(opcode, value, count, count == 8 ? 19 : 4) &&
           sld_node_flush(m_node) == SLD_NO_ERROR;
}

// Reads an 8-bit register under instruction 19 or a 16-bit one under 4. On failure value becomes
// 0xFFFFFFFF, which no register of these widths can give, but the return value is what callers
// should test.
bool PGME_QPFL_ALGORITHM::read_register(uint8_t opcode, unsigned bits, uint32_t* value)
{
    PGME_CHECK(bits == 8 || bits == 16, "count == 8 || count == 16", k_qpfl_source);
    uint8_t in[8] = {};
    const bool ok = command(opcode, 0, 0, bits == 8 ? 19 : 4, in) && sld_node_flush(m_node) == SLD_NO_ERROR;
    *value = ok ? msb_value(in, 9, bits) : 0xFFFFFFFFu;
    pgme_debug_print(2, "Read flash with 0x%02X instruction and with %d bits and value is 0x%04X", opcode,
                     static_cast<int>(bits), *value);
    return ok;
}

// Compares only the bits under status_protect_mask with the value the part should have. For
// example, with mask 0x1C and wanted value 0, a status of 0x02 is fine and 0x04 needs a rewrite.
// needs_rewrite is left unwritten when the exchange fails.
bool PGME_QPFL_ALGORITHM::check_status_register(bool* needs_rewrite)
{
    get_total_active(false);
    PGME_CHECK(m_flash->read_status_size == 8, "M_FLASH->read_status_size == 8", k_qpfl_source);
    uint8_t in[8] = {};
    if (!command(0x05, 0, 0, 19, in) || sld_node_flush(m_node) != SLD_NO_ERROR) return false;
    const uint32_t status = msb_value(in, 9, 8);
    pgme_debug_print(2, "Flash status register is 0x%04X", status);
    *needs_rewrite = (status & m_flash->status_protect_mask) != m_flash->status_value;
    if (*needs_rewrite)
        pgme_debug_print(2, "Flash status register is 0x%04X and need to be re-written 0x%04X",
                         status & m_flash->status_protect_mask, m_flash->status_value);
    return true;
}

bool PGME_QPFL_ALGORITHM::unprotect()
{
    get_total_active(false);
    PGME_CHECK(m_flash->write_status_size == 8 || m_flash->write_status_size == 16,
               "M_FLASH->write_status_size == 8 || M_FLASH->write_status_size == 16", k_qpfl_source);
    pgme_debug_print(2, "Unprotect device writing to status register with value 0x%04X", m_flash->status_write_value);
    return write_register(0x01, m_flash->write_status_size, m_flash->status_write_value);
}

// Takes an image address, which is spread over all parts, and sends each part its own share. With
// two parts of 64 KB sectors, image address 0x20000 becomes 0x10000 in each. With 24-bit
// addressing the share must stay below 16 MB.
bool PGME_QPFL_ALGORITHM::erase_sector(uint32_t address)
{
    get_total_active(false);
    PGME_CHECK(m_flash->addessing_bit == 24 || m_flash->addessing_bit == 32,
               "M_FLASH->addessing_bit == 24 || M_FLASH->addessing_bit == 32", k_qpfl_source);
    const uint32_t n = std::max<uint32_t>(1, m_info.device_count);
    PGME_CHECK(address % n == 0, "(wl % m_device_info.device_count) == 0", k_qpfl_source);
    const bool byte4 = m_flash->addessing_bit == 32;
    PGME_CHECK(byte4 || address / n < 0x1000000, "byte4 || single_flash_wl < 0x1000000", k_qpfl_source);
    // Write enable must directly precede the erase command. The wait is bounded by the part's own
    // sector erase time and shows no progress, as erase reports that per sector.
    return write_enable() &&
           command(static_cast<uint8_t>(m_flash->sector_erase_opcode), address / n, m_flash->addessing_bit,
                   byte4 ? 5 : 20) &&
           sld_node_flush(m_node) == SLD_NO_ERROR && wait_until_ready(m_flash->sector_erase_s, false);
}

// Sends a write enable and a register write over two or four data lines, one five-bit scan per
// clock, for a flash that no longer answers single-line commands. No answer is read, so true means
// only that the scans went through.
bool PGME_QPFL_ALGORITHM::send_multi_io_command(uint8_t opcode, unsigned count, uint32_t value, unsigned width)
{
    PGME_CHECK(width == 2 || width == 4, "mode == 2 || mode == 4", k_qpfl_source);
    // An opcode takes 8 / width clocks. The total counts two opcodes, the data and three
    // separators: quad mode with 16 data bits gives 4 + 2 * 2 + 3 = 11 clocks, and quad with 8
    // bits gives the minimum of 9.
    const unsigned n_op = 8 / width, n_data = count / width, total = n_data + 2 * n_op + 3;
    PGME_CHECK(total >= 9, "total_clock >= 9", k_qpfl_source);
    PGME_CHECK(count % 8 == 0 && count / 8 > 0 && count / 8 <= 4, "count > 0 && count <= 4", k_qpfl_source);
    // Bit 4 is high only in the 0x1F separators before, between and after the two commands;
    // put_byte leaves it low. This keeps the write enable and the register write two separate
    // commands.
    std::vector<uint8_t> data{0x1F};
    // One clock's bits onto the data lines: quad DQ3..DQ0; dual DQ1, DQ0 with DQ2, DQ3 high.
    auto put_byte = [&](uint8_t byte) {
        for (int shift = 8 - static_cast<int>(width); shift >= 0; shift -= static_cast<int>(width)) {
            // The highest bits of the byte go first, and within one clock the bits are mirrored.
            // In quad mode 0xB1 becomes 0xD and then 0x8.
            const unsigned v = (byte >> shift) & ((1u << width) - 1);
            uint8_t e = 0;
            if (width == 4)
                e = static_cast<uint8_t>(((v & 1) << 3) | (((v >> 1) & 1) << 2) | (((v >> 2) & 1) << 1) |
                                         ((v >> 3) & 1));
            else
                e = static_cast<uint8_t>(((v & 1) << 3) | (((v >> 1) & 1) << 2) | 0x3);
            data.push_back(e);
        }
    };
    put_byte(0x06);
    const size_t data_opcode_start = data.size();
    data.push_back(0x1F);
    PGME_CHECK(data[data_opcode_start] == 0x1F, "data[data_opcode_start] == 0x1F", k_qpfl_source);
    put_byte(opcode);
    // The low byte of value goes first here, the opposite of write_register: 0xFFEF is sent as
    // 0xEF, 0xFF. A value cannot be moved between the two methods without swapping its bytes.
    for (unsigned i = 0; i < count / 8; ++i) put_byte(static_cast<uint8_t>(value >> (8 * i)));
    data.push_back(0x1F);
    PGME_CHECK(total == data.size(), "total_clock == data_opcode_start", k_qpfl_source);
    if (!ir(250)) return false;
    for (size_t i = 0; i < data.size(); ++i) {
        if (!dr(5, &data[i], nullptr)) return false;
        if (i == n_op + 2 && sld_node_delay(m_node, 1300) != SLD_NO_ERROR) return false;
    }
    return ir(16);
}

bool PGME_QPFL_ALGORITHM::load_idle_instruction()
{
    // The check is made without a flash, because get_device_name comes here even when
    // identification has found none.
    get_total_active(true);
    return ir(255);
}

bool PGME_QPFL_ALGORITHM::power_down(bool release)
{
    // The delay is in microseconds, as the page program time passed to the same call shows, so the
    // flash gets 10 ms to enter or leave power-down before the next command.
    return command(release ? 0xAB : 0xB9, 0, 0, 3) && sld_node_flush(m_node) == SLD_NO_ERROR &&
           sld_node_delay(m_node, 10000) == SLD_NO_ERROR;
}

bool PGME_QPFL_ALGORITHM::read_on_chip_result()
{
    uint8_t in = 0;
    // The loader answers with one bit, 1 for a match. m_on_chip_differs is set only after the
    // scans have succeeded, so a caller can tell a real difference from a failed exchange although
    // both return false.
    if (!ir(25) || !dr(1, nullptr, &in)) return false;
    m_on_chip_differs = (in & 1u) == 0;
    return !m_on_chip_differs;
}

bool PGME_QPFL_ALGORITHM::read_flag_status(bool erasing)
{
    uint8_t in[8] = {};
    if (!command(0x70, 0, 0, 19, in)) return false;
    // The answer comes most significant bit first from register bit 9: bit k
    // of the flag status is register bit 16 - k.
    uint32_t flags = 0;
    for (unsigned k = 0; k < 8; ++k)
        if ((in[(16 - k) / 8] >> ((16 - k) % 8)) & 1u) flags |= 1u << k;
    pgme_debug_print(2, "Flash flag status register is 0x%02X", flags);
    // Mended: an erase (0x20) or program (0x10) error in the flag status fails the step.
    if ((flags & 0x30) == 0) return true;
    pgme_post(pgme_msg_processing_error(std::string("the quad-SPI flash reports ") +
                                        ((flags & 0x20) ? "an erase" : "a program") + " error in its flag status (" +
                                        (erasing ? "erase" : "program") + ")"));
    return false;
}

// Polls the status register until its busy bit clears, the time runs out, the user stops or a scan
// fails. Beyond the result it reports through m_first_poll_ready and m_bulk_erase whether the
// flash was ever seen busy.
bool PGME_QPFL_ALGORITHM::wait_until_ready(unsigned timeout_s, bool with_progress)
{
    if (with_progress && m_last_percent != 0) {
        set_percent_complete(0);
        m_last_percent = 0;
    }
    const uint64_t start = pgme_clock().now_ms();
    bool ok = true, first = true;
    m_first_poll_ready = false;
    for (;;) {
        if (stopped()) return false;
        uint8_t in[8] = {};
        ok = command(0x05, 0, 0, 19, in);
        if (!ok) break;
        // Capture bit 16 is the last of the eight answer bits 9 to 16 and so the lowest status
        // bit, the busy flag.
        const bool ready = ((in[16 / 8] >> (16 % 8)) & 1u) == 0;
        if (ready) {
            // A bulk erase takes long, so a flash that is ready at the very first poll did not
            // start one. Clearing m_bulk_erase tells erase to fall back to sectors.
            if (first) m_bulk_erase = false, m_first_poll_ready = true;
            break;
        }
        first = false;
        const uint64_t elapsed_ms = pgme_clock().now_ms() - start;
        if (elapsed_ms > uint64_t(timeout_s) * 1000) return false;
        if (with_progress && timeout_s) progress(static_cast<unsigned>(elapsed_ms / 1000), timeout_s, m_last_percent);
    }
    // A flash that was busy and then finished early would leave the display at a partial value; 1
    // of 1 brings it to 100. When it was never busy the display is left alone.
    if (ok && with_progress && !m_first_poll_ready) progress(1, 1, m_last_percent);
    return ok;
}

// Waits for the loader to raise its ready flag and takes the number of parts and the recovery flag
// from the same status value. Identification depends on both, so this comes first.
bool PGME_QPFL_ALGORITHM::wait_for_loader(unsigned index)
{
    if (!ir(16)) return false;
    const uint64_t start = pgme_clock().now_ms();
    for (;;) {
        uint32_t status = 0;
        // The instruction scan itself returns the status. Loading 16 once before the loop means
        // that each capture here follows a 16 already in place.
        if (!ir(16, &status)) return false;
        if (status & 0x80u) {
            // Bits 1 to 5 hold the number of parts, bit 6 the recovery flag and bit 7 ready. A
            // status of 0x84 means ready with two parts, and 0xC2 ready with one part and
            // recovery. The count can be 0, which users of it raise to 1.
            m_info.device_count = static_cast<uint8_t>((status >> 1) & 0x1F);
            m_info.recovery = static_cast<uint8_t>((status >> 6) & 1u);
            return true;
        }
        if (pgme_clock().now_ms() - start > k_loader_limit_ms) {
            pgme_post(pgme_msg_sfl_granted_failed(static_cast<int>(index + 1)));
            return false;
        }
    }
}

// ---- Flash set-up -----------------------------------------------------------------------

bool PGME_QPFL_ALGORITHM::check_protection(bool* is_protected)
{
    if (!select_flash(2) || !check_status_register(is_protected)) return false;
    // Returning at once on a protected first part leaves that part selected, so the unprotect that
    // follows writes to the right one. The second part is looked at only when the first is in
    // order.
    if (*is_protected || m_info.device_count < 2) return true;
    return select_flash(1) && check_status_register(is_protected);
}

bool PGME_QPFL_ALGORITHM::quad_enable_set(bool* set)
{
    PGME_CHECK(m_flash->read_cfg_size == 8, "M_FLASH->read_cfg_size == 8", k_qpfl_source);
    uint32_t v = 0;
    if (!read_register(static_cast<uint8_t>(m_flash->read_cfg_opcode), 8, &v)) return false;
    *set = (v & m_flash->quad_enable_mask) != 0;
    return true;
}

bool PGME_QPFL_ALGORITHM::prepare_flash()
{
    bool is_protected = false;
    if (!check_protection(&is_protected)) return false;
    // Each round repairs the one part that check_protection left selected, so two rounds are
    // enough for two protected parts. The wait is needed because the status write runs on inside
    // the flash after the command has been sent.
    for (int attempt = 0; is_protected && attempt < 2; ++attempt)
        if (!unprotect() || !wait_until_ready(1, false) || !check_protection(&is_protected)) return false;
    if (is_protected) return false;
    if (!m_flash->needs_quad_enable) return true;
    bool set = false;
    if (!quad_enable_set(&set)) return false;
    if (set) return true;
    const bool alt = m_flash->alt_quad_enable;
    const unsigned count = alt ? m_flash->alt_write_size : m_flash->write_status_size;
    PGME_CHECK(count == 8 || count == 16, "write_count == 8 || write_count == 16", k_qpfl_source);
    return write_register(alt ? 0x3E : 0x01, count, alt ? m_flash->alt_write_value : m_flash->status_write_value) &&
           wait_until_ready(1, false);
}

// Two jobs share this method: with after_identification it brings the 16-bit register of an
// identified flash to the wanted setting, otherwise it tries to bring back a flash that did not
// answer, using the two- or four-line mode in protocol_mode.
bool PGME_QPFL_ALGORITHM::configure_nv_registers(bool after_identification)
{
    bool ok = true;
    if (after_identification) {
        const bool wide = m_flash->addessing_bit == 32;
        const uint32_t wanted = wide ? 0xEEAF : 0xEFAF, mask = wide ? 0x1DF0 : 0x1CF0;
        for (unsigned part = 0; ok && part < std::min<unsigned>(2, std::max<unsigned>(1, m_info.device_count));
             ++part) {
            uint32_t v = 0;
            ok = select_flash(part == 0 ? 2 : 1) && read_register(0xB5, 16, &v);
            // Only the bits under the mask decide, so a part that is already set up is not written
            // again. Both address widths ask for 0x0CA0 under their mask, but the wide mask also
            // demands that bit 8 be 0.
            if (ok && (v & mask) != (wanted & mask)) {
                ok = write_register(0xB1, 16, wanted) && wait_until_ready(1, false);
                break;
            }
        }
    } else {
        const unsigned mode = m_info.protocol_mode;
        pgme_debug_print(2, mode == 2 ? "Trying Tamsell Dual Mode" : "Trying Tamsell Quad Mode");
        // The flash cannot be polled in this state, so fixed delays stand in for the ready check:
        // 200 ms after the first write, 1 microsecond after the other two.
        ok = send_multi_io_command(0xB1, 16, 0xFFEF, mode) && sld_node_delay(m_node, 200000) == SLD_NO_ERROR &&
             send_multi_io_command(0x81, 8, 0xFB, mode) && sld_node_delay(m_node, 1) == SLD_NO_ERROR &&
             send_multi_io_command(0x61, 8, 0xCF, mode) && sld_node_delay(m_node, 1) == SLD_NO_ERROR;
    }
    // The setting is on by default, so these reads run in normal use. They change no register, but
    // a failed one makes the method return false, and at their end the first part is selected
    // again.
    if (!ok || !cfg_is_on("PGM_QPFL_NV_REGISTER_DEBUG", true)) return ok;
    static const std::pair<uint8_t, unsigned> k_reads[] = {{0xB5, 16}, {0x85, 8}, {0x65, 8}, {0x05, 8}, {0x70, 8}};
    for (unsigned part = 0; ok && part < (m_info.device_count >= 2 ? 2u : 1u); ++part) {
        ok = select_flash(part == 0 ? 2 : 1);
        for (const auto& [op, bits] : k_reads) {
            uint32_t v = 0;
            ok = ok && read_register(op, bits, &v);
        }
    }
    return ok && select_flash(2);
}

// ---- Identification ----------------------------------------------------------------------

void PGME_QPFL_ALGORITHM::reset_flash_info()
{
    m_info = DEVICE_INFO{};
    m_identified = false;
}

// Reads the identification of one part and either stores it or, with compare, holds it against the
// stored one. Parts behind one loader get the same commands and share one description, so a second
// part of another type must fail.
bool PGME_QPFL_ALGORITHM::read_flash_id(unsigned select, bool compare)
{
    uint8_t in[8] = {};
    bool ok = select_flash(select) && command(0x9F, 0, 0, 21, in) && sld_node_flush(m_node) == SLD_NO_ERROR;
    if (ok && cfg_is_on("PGM_QPFL_READ_EXTRA_ID", false)) {
        // This buffer bypasses make_command_word, so the opcode is written already mirrored: 0xF9
        // is 0x9F read backwards.
        uint8_t out[34] = {0xF9}, extra[34] = {};
        ok = ir(8) && dr(k_chunk_bits, out, nullptr) && ir(24) && dr(k_chunk_bits, nullptr, extra) &&
             sld_node_flush(m_node) == SLD_NO_ERROR;
        for (unsigned k = 0; ok && k < 6; ++k)
            pgme_debug_print(2, "Device ID index %u: 0x%02X", k + 1, msb_value(extra, 9 + 8 * k, 8));
    }
    if (!ok) return false;
    // The manufacturer is in answer bits 9 to 16 and the device code in 17 to 32. The extended
    // byte, used below for two device codes only, is in bits 41 to 48, the last byte a 49-bit scan
    // can hold.
    const uint32_t manufacturer = msb_value(in, 9, 8), device = msb_value(in, 17, 16);
    if (compare) {
        ok = manufacturer == m_manufacturer && device == m_device;
    } else {
        m_manufacturer = manufacturer;
        m_device = device;
    }
    if (ok && manufacturer == 0x4B && (device == 0x2018 || device == 0x0219)) {
        const uint32_t extended = msb_value(in, 41, 8);
        if (compare)
            ok = extended == m_extended;
        else
            m_extended = extended;
    }
    return ok;
}

// Identifies and prepares the flash, and returns its name or an empty string. An empty name does
// not imply that m_flash is null: a known part that could not be prepared keeps its entry, so
// callers must test the name.
std::string PGME_QPFL_ALGORITHM::identify_flash(unsigned index)
{
    for (;;) {
        check_device_active(index);
        pgme_debug_print(2, "Reading Device ID of Device %u", index);
        bool ok = ir(16);
        m_flash = nullptr;
        m_manufacturer = m_device = 0;
        // In mode 1 the flash is sent into power-down and released before its identification is
        // read. The later modes skip this.
        if (ok && m_info.protocol_mode == 1) ok = power_down(false) && power_down(true);
        ok = ok && read_flash_id(2, false) && (m_info.device_count < 2 || read_flash_id(1, true));
        const int vendor_bits = cfg_get_int_value("PGM_PFL_QSPI_MFC", 0);
        std::string name;
        if (ok) m_flash = pgme_qpfl_find_part(m_manufacturer, m_device, m_extended, vendor_bits);
        if (m_flash) {
            const unsigned n = std::max<unsigned>(1, m_info.device_count);
            const unsigned mb = m_flash->density >> 20;
            name = n == 1 ? m_flash->name : std::string(m_flash->name) + "*" + std::to_string(n);
            pgme_debug_print(2,
                             "Total of %u %s Quad SPI Flash device detected (%u*%s ==> QSPI_%uMb) - each density is "
                             "%uMb and each sector size is %uKB",
                             n, m_flash->maker, n, m_flash->name, n * mb, mb, m_flash->sector_size / 1024);
            // A page transfer is the opcode, the address and one page for each part, cut into
            // chunks of 33 bytes and rounded up. With a PAGE_SIZE of 256, 24-bit addressing and
            // one part the total is 260: (260 + 32) / 33 = 8 chunks, the last with 260 - 7 * 33 =
            // 29 bytes. program_page and read_page both depend on these two numbers.
            const uint32_t total = 1 + m_flash->addessing_bit / 8 + PAGE_SIZE * n;
            m_info.shift_count = (total + 32) / k_chunk_bytes;
            m_info.last_bytes = total - k_chunk_bytes * (m_info.shift_count - 1);
            pgme_debug_print(2,
                             "Device %u data shift info - Count ==> %u, Last Remaining Byte ==> %u, Last Valid Bit "
                             "==> %u (used by IP)",
                             index + 1, m_info.shift_count, m_info.last_bytes,
                             (m_info.shift_count - 1) * k_chunk_bits + 8 * m_info.last_bytes);
            bool prepared = prepare_flash();
            // Mends 4-byte addressing reaching only the second part (the protection check leaves selector 1).
            if (prepared && m_flash->addessing_bit == 32)
                prepared = select_flash(2) && write_enable() && command(0xB7, 0, 0, 3) &&
                           sld_node_flush(m_node) == SLD_NO_ERROR;
            if (!prepared) name.clear();
            if (!name.empty() && m_flash->manufacturer_id == 0x0D) configure_nv_registers(true);
        }
        // Another attempt is made only when the loader reported recovery. The mode doubles each
        // round, from 1 to 2 to 4, and after 4 the empty name is returned.
        if (!name.empty() || !m_info.recovery || m_info.protocol_mode == 4) return name;
        m_info.protocol_mode = static_cast<uint8_t>(m_info.protocol_mode * 2);
        configure_nv_registers(false);
    }
}

// Returns 1 when the flash is ready for use, 0 when the image is larger than the flash and -1 when
// the loader or flash did not respond as needed. init accepts only 1.
int PGME_QPFL_ALGORITHM::silicon_id(unsigned index)
{
    check_device_active(index);
    get_total_active(true);
    reset_flash_info();
    if (!wait_for_loader(index)) return -1;
    // Mends an unknown or silent flash failing the run with "Operation failed" alone.
    if (identify_flash(index).empty()) {
        pgme_post(pgme_msg_device_siid_error(static_cast<int>(index + 1)));
        return -1;
    }
    // Both sizes are in megabits. The 64-bit factor matters: an image of 512 MB has 2^32 bits,
    // which would wrap to 0 in 32 bits.
    const uint32_t file_mb = image_bytes(index) * 8ull >> 20;
    const uint32_t flash_mb = (m_flash->density >> 20) * std::max<uint32_t>(1, m_info.device_count);
    if (file_mb > flash_mb) {
        pgme_post(pgme_msg_qpfl_pof_size_mismatch(static_cast<int>(file_mb), static_cast<int>(flash_mb)));
        return 0;
    }
    m_identified = true;
    return 1;
}

// Names the flash without a programming run: no image is needed and the node is opened without the
// lock. An empty result covers an unknown chain, a missing loader and an unidentified flash alike.
std::string PGME_QPFL_ALGORITHM::get_device_name(unsigned tap_position)
{
    PGME_CHECK(tap_position != DEFAULT_STATE && tap_position < n_elements(),
               "tap != DEFAULT_STATE && tap < UINT(this->device_chain().size())", k_qpfl_source);
    std::string name;
    if (!check_for_unknown_device() || !open_node(tap_position, false)) return name;
    // Identification checks that exactly this position is active, and no selection step has run
    // here, so the flag is set by hand and taken back at the end.
    for (unsigned k = 0; k < m_n_entries; ++k) m_op_mask[k].set(PGME_ALG_OP_MASK::ACTIVE, k == tap_position);
    reset_flash_info();
    if (wait_for_loader(tap_position)) {
        name = identify_flash(tap_position);
        load_idle_instruction();
    }
    close_node();
    m_op_mask[tap_position].set(PGME_ALG_OP_MASK::ACTIVE, false);
    return name;
}

// ---- Steps -------------------------------------------------------------------------------------

bool PGME_QPFL_ALGORITHM::init(unsigned index)
{
    PGME_CHECK(index != DEFAULT_STATE && index < n_elements(),
               "device_index != DEFAULT_STATE && device_index < UINT(this->device_chain().size())", k_qpfl_source);
    if (!check_for_unknown_device()) {
        pgme_prompt(pgme_msg_sfl_cant_program_unknown_device_chain());
        return false;
    }
    m_bulk_erase = false;
    if (!open_node(index, true)) {
        pgme_post(pgme_msg_sfl_not_found(static_cast<int>(index + 1)));
        return false;
    }
    PGM_CHAIN_ELEMENT* e = element(index);
    PGME_CHECK(e != nullptr, "element != NULL", k_qpfl_source);
    PGME_CHECK(e->get_bitfield() && e->get_bitfield()->get_sec_base_address(0) != nullptr,
               "element->get_bitfield()->get_sec_bitfield() != NULL", k_qpfl_source);
    PGME_CHECK(e->get_sec_device(0) != nullptr, "dev != NULL", k_qpfl_source);
    // The flags must be set before build_child_mask_info, which leaves the list empty for an
    // element it does not recognise as a loader.
    e->set_pfl_ip_present(true);
    e->set_qpfl_ip_present(true);
    if (silicon_id(index) != 1) return false;
    build_child_mask_info(index, false);
    return true;
}

// Walks the image in erase units of one sector across all parts and erases those the children
// select. It must run before program, because the selection also records the collateral erasures
// that program repairs.
bool PGME_QPFL_ALGORITHM::erase(unsigned index)
{
    check_device_active(index);
    get_total_active(false);
    pgme_post(pgme_msg_performing_erase_on_device(static_cast<int>(index + 1)));
    // Mended: the bulk-erase choice belongs to this device; one made for
    // another device (or an earlier run) no longer carries over.
    m_bulk_erase = false;
    const uint64_t start = pgme_clock().now_ms();
    m_info.partial_erase = false;
    const uint32_t size = image_bytes(index), n = std::max<uint32_t>(1, m_info.device_count);
    const uint32_t sector = m_flash->sector_size * n;
    bool ok = select_flash(2), reverted = false;
    m_last_percent = 0;
    set_percent_complete(0);
    unsigned shown = 0;
    // The address is kept in 64 bits so that adding a unit near the 4 GB limit cannot wrap and
    // restart the loop.
    for (uint64_t address = 0; address < size && ok; address += sector) {
        if (stopped()) {
            ok = false;
            break;
        }
        const auto a = static_cast<uint32_t>(address);
        if (set_active_device_at(a, index, k_op_erase, 0)) {
            bool pass = false;
            // After one failed attempt reverted blocks bulk erase for the rest of the run, even
            // though set_active_device_at may choose it again for a later sector or the setting
            // asks for it.
            if (!reverted && (m_bulk_erase || cfg_is_on("PGM_QPFL_BULK_ERASE", false))) {
                pgme_debug_print(2, "Bulk erase");
                // The flag is also raised when the setting made the choice, because
                // wait_until_ready signals a refused bulk erase by clearing it.
                m_bulk_erase = true;
                pass = write_enable() && command(m_flash->bulk_opcode_c7 ? 0xC7 : 0x60, 0, 0, 3) &&
                       sld_node_flush(m_node) == SLD_NO_ERROR && wait_until_ready(m_flash->bulk_erase_s, true);
                if (m_bulk_erase) {
                    address = size;  // the whole flash is erased: the last pass
                } else {
                    pgme_debug_print(2, "Revert to sector erase");
                    reverted = true;
                    // The current sector has not been erased by the refused command, so it is
                    // erased here before the loop moves on to the next one.
                    pass = pass && erase_sector(a);
                }
            } else {
                pass = erase_sector(a);
            }
            // Mended: the flag-status exchange fails the step on its own failure and on an error bit.
            if (pass && m_flash->flag_status) pass = read_flag_status(true);
            ok = pass;
        }
        // The active flag must stay on the position for the following steps.
        m_op_mask[index].set(PGME_ALG_OP_MASK::ACTIVE, true);
        progress(std::min<uint64_t>(address, size), size, shown);
    }
    if (ok) set_percent_complete(100);
    pgme_debug_print(2, "Complete QPFL erase in %d seconds at device %u", static_cast<int>((pgme_clock().now_ms() - start) / 1000),
                     index + 1);
    return ok;
}

// Sends one page: a first chunk with opcode, address and the first data bytes under instruction 8,
// then the rest under instruction 24. It returns when the transfer is done; waiting for the flash
// to program the page is left to program.
bool PGME_QPFL_ALGORITHM::program_page(unsigned index, uint32_t address)
{
    const uint32_t n = std::max<uint32_t>(1, m_info.device_count);
    PGME_CHECK(address % n == 0, "(wl % m_device_info.device_count) == 0", k_qpfl_source);
    const uint32_t part_address = address / n;
    PGME_CHECK(m_flash->addessing_bit == 32 || part_address < 0x1000000,
               "M_FLASH->addessing_bit == 32 || single_flash_wl < 0x1000000", k_qpfl_source);
    const uint8_t* image = element(index)->get_bitfield()->get_sec_base_address(0);
    const uint32_t size = image_bytes(index);
    uint32_t at = address;
    // Mends a read past the image: a page beyond its end goes out as 0xFF.
    auto take = [&](uint8_t* to, uint32_t count) {
        for (uint32_t i = 0; i < count; ++i, ++at) to[i] = at < size ? image[at] : 0xFF;
    };
    uint8_t buffer[34] = {};
    if (!write_enable()) return false;
    put_command_bytes(buffer, static_cast<uint8_t>(m_flash->program_opcode), part_address, m_flash->addessing_bit);
    // The header takes 4 bytes with 24-bit addressing and 5 with 32-bit, so the first chunk has
    // room for 29 or 28 data bytes.
    const unsigned h = 1 + m_flash->addessing_bit / 8;
    take(buffer + h, k_chunk_bytes - h);
    if (!ir(8) || !dr(k_chunk_bits, buffer, nullptr) || !ir(24)) return false;
    // The first and last chunks are sent outside this loop; for a shift_count of 8 it sends 6. The
    // sum on the left avoids the wrap that shift_count - 2 would suffer for small counts.
    for (uint32_t k = 0; k + 2 < m_info.shift_count; ++k) {
        take(buffer, k_chunk_bytes);
        if (!dr(k_chunk_bits, buffer, nullptr)) return false;
    }
    // The last chunk may be shorter than the one before it, whose bytes would otherwise remain
    // behind the new data.
    std::memset(buffer, 0, sizeof buffer);
    take(buffer, m_info.last_bytes);
    PGME_CHECK(at - address == PAGE_SIZE * n,
               "(current_wl - wl) == (QPFL_PROGRAM_PAGE_SIZE * m_device_info.device_count)", k_qpfl_source);
    // The result is held back so that the closing empty scan is sent even if this one fails. With
    // it, instruction 24 sees shift_count scans for a page, the same number as in read_page.
    const bool last = dr(k_chunk_bits, buffer, nullptr);
    return dr(k_chunk_bits, nullptr, nullptr) && last && sld_node_flush(m_node) == SLD_NO_ERROR;
}

// Writes the selected pages, testing whole sectors first and single pages after that. Because
// pages are skipped when nothing selects them, the flash must already be erased where they are
// written.
bool PGME_QPFL_ALGORITHM::program(unsigned index)
{
    check_device_active(index);
    get_total_active(false);
    pgme_post(pgme_msg_performing_program_on_device(static_cast<int>(index + 1)));
    const uint64_t start = pgme_clock().now_ms();
    const uint32_t size = image_bytes(index), n = std::max<uint32_t>(1, m_info.device_count);
    bool ok = select_flash(2);
    set_percent_complete(0);
    unsigned shown = 0;
    // Normally each page is followed by a fixed wait of the part's page program time, lengthened
    // by the user's extra microseconds if that option is on. With the poll setting the busy bit is
    // read instead, for up to one second.
    uint32_t delay = m_flash->page_program_us;
    if (cfg_user_ini_is_on(k_user_add_wait, false))
        delay += static_cast<uint32_t>(cfg_get_user_ini_int_value(k_user_wait_us, 0));
    const uint32_t sector = m_flash->sector_size * n, page = PAGE_SIZE * n;
    const bool poll = cfg_is_on("PGM_QPFL_POLL_STATUS", false);
    for (uint64_t address = 0; address < size && ok; address += page) {
        if (stopped()) {
            ok = false;
            break;
        }
        const auto a = static_cast<uint32_t>(address);
        bool work = true;
        if (a % sector == 0 && !set_active_device_at(a, index, k_op_program, sector)) {
            // Jumps to the last page of the sector, and the loop's own step then reaches the next
            // sector. With sector 0x10000 and page 0x100, address 0x20000 becomes 0x2FF00 and then
            // 0x30000.
            address += sector - page;
            work = false;
        }
        if (work && set_active_device_at(a, index, k_op_program, 0)) {
            ok = program_page(index, a) &&
                 (poll ? wait_until_ready(1, false) : sld_node_delay(m_node, delay) == SLD_NO_ERROR);
            if (ok && m_flash->flag_status) ok = read_flag_status(false);
        }
        m_op_mask[index].set(PGME_ALG_OP_MASK::ACTIVE, true);
        progress(std::min<uint64_t>(address + page, size), size, shown);
    }
    if (ok) set_percent_complete(100);
    pgme_debug_print(2, "Complete QPFL program in %d seconds at device %u",
                     static_cast<int>((pgme_clock().now_ms() - start) / 1000), index + 1);
    return ok;
}

// Reads one page and compares it or stores it, depending on op. In on-chip mode it sends the
// expected bytes instead, and true then says only that they were sent; the verdict comes from
// read_on_chip_result.
bool PGME_QPFL_ALGORITHM::read_page(unsigned index, uint32_t address, unsigned op, uint8_t* exam)
{
    PGME_CHECK((op == k_op_exam) == (exam != nullptr), exam ? "exam_byte_array == NULL" : "exam_byte_array != NULL",
               k_qpfl_source);
    get_total_active(false);
    const uint32_t n = std::max<uint32_t>(1, m_info.device_count);
    PGME_CHECK(address % n == 0, "(wl % m_device_info.device_count) == 0", k_qpfl_source);
    PGME_CHECK(m_flash->addessing_bit == 32 || address / n < 0x1000000,
               "M_FLASH->addessing_bit == 32 || single_flash_wl < 0x1000000", k_qpfl_source);
    const uint8_t* expected = element(index)->get_bitfield()->get_sec_base_address(0);
    const uint32_t size = image_bytes(index);
    const bool on_chip = m_on_chip && op != k_op_exam;
    uint32_t at = address;
    auto take = [&](uint8_t* to, uint32_t count) {
        // The expected data is 0xFF throughout for a blank-check, and past the end of the image
        // for a verify, where the last page is only partly filled.
        for (uint32_t i = 0; i < count; ++i, ++at) to[i] = op == k_op_blank ? 0xFF : at < size ? expected[at] : 0xFF;
    };
    uint8_t out[34] = {}, in[34] = {};
    put_command_bytes(out, static_cast<uint8_t>(m_flash->read_opcode), address / n, m_flash->addessing_bit);
    const unsigned h = 1 + m_flash->addessing_bit / 8;
    if (on_chip) take(out + h, k_chunk_bytes - h);
    if (!ir(8) || !dr(k_chunk_bits, out, nullptr) || !ir(24)) return false;
    bool match = true;
    const uint32_t count = m_info.shift_count;
    for (uint32_t k = 0; k < count; ++k) {
        if (on_chip) {
            // The expected data runs one chunk ahead of the scans, as its first part went out with
            // the command. The short chunk is therefore due at the last scan but one, and the
            // final scan merely repeats the buffer.
            if (k + 2 == count) {
                std::memset(out, 0, sizeof out);
                take(out, m_info.last_bytes);
            } else if (k + 1 < count) {
                take(out, k_chunk_bytes);
            }
            if (!dr(k_chunk_bits, out, nullptr)) return false;
            continue;
        }
        if (!dr(k_chunk_bits, nullptr, in)) return false;
        const unsigned skip = k == 0 ? h : 0;
        // The first capture still contains the header time, so only what follows counts as data.
        // With 8 chunks, a 4-byte header and 29 last bytes this gives 29 + 6 * 33 + 29 = 256
        // bytes.
        const uint32_t bytes = k == 0 ? k_chunk_bytes - h : k + 1 == count ? m_info.last_bytes : k_chunk_bytes;
        for (uint32_t i = 0; i < bytes; ++i, ++at) {
            uint8_t v = 0;
            for (unsigned b = 0; b < 8; ++b) {
                // Answers lag by one bit, hence the + 1. Unlike opcode and address, data bytes
                // arrive lowest bit first, so bit b of the capture goes straight to bit b of the
                // byte.
                const unsigned bit = 8 * (skip + i) + 1 + b;
                v = static_cast<uint8_t>(v | (((in[bit / 8] >> (bit % 8)) & 1u) << b));
            }
            if (op == k_op_exam) {
                // Bits are only ever added, so the caller must hand over a zeroed buffer. Bytes
                // beyond the image are read from the flash but not stored.
                if (at < size) exam[at] |= v;
            } else if (op == k_op_blank || op == k_op_verify) {
                // For a verify, bytes past the image always pass; for a blank-check they must be
                // 0xFF as well. The scan continues after a mismatch, but m_difference keeps the
                // first address.
                const bool same = op == k_op_blank ? v == 0xFF : at >= size || v == expected[at];
                if (!same && m_difference == UINT64_MAX) m_difference = at;
                match = match && same;
            } else {
                MSG_INTERNAL_ERROR::report("Invalid operation", PGME_MODULE, k_qpfl_source, __LINE__);
            }
        }
    }
    // In on-chip mode the captured data is not walked, so the position is set to the page end for
    // the check that follows.
    if (on_chip) at = address + PAGE_SIZE * n;
    PGME_CHECK(at - address == PAGE_SIZE * n,
               "(current_wl - wl) == (QPFL_PROGRAM_PAGE_SIZE * m_device_info.device_count)", k_qpfl_source);
    return match;
}

// The common loop of verify, blank-check and examine. m_on_chip must be set beforehand. The first
// two follow the children's masks; examine reads the whole image range whatever they say, as it
// replaces the image.
bool PGME_QPFL_ALGORITHM::verify_blank_check_exam(unsigned index, unsigned op)
{
    check_device_active(index);
    get_total_active(false);
    PGME_CHECK(op == k_op_verify || op == k_op_blank || op == k_op_exam,
               "operation == PGM_OP_VERIFY || operation == PGM_OP_BLANK_CHECK || operation == PGM_OP_EXAMINE",
               k_qpfl_source);
    const uint32_t size = image_bytes(index), n = std::max<uint32_t>(1, m_info.device_count);
    std::vector<uint8_t> exam(op == k_op_exam ? size : 0, 0);
    const bool on_chip = m_on_chip && op != k_op_exam;
    set_percent_complete(0);
    unsigned shown = 0, pages = 0;
    bool ok = true;
    const uint32_t sector = m_flash->sector_size * n, page = PAGE_SIZE * n;
    m_difference = UINT64_MAX;
    m_on_chip_differs = false;
    uint32_t group_start = 0, group_end = 0;  // the pages of the loader's pending compare
    for (uint64_t address = 0; address < size && ok; address += page) {
        if (stopped()) {
            ok = false;
            break;
        }
        const auto a = static_cast<uint32_t>(address);
        bool active = true;
        if (op != k_op_exam) {
            if (a % sector == 0 && !set_active_device_at(a, index, op, sector)) {
                address += sector - page;
                active = false;
            } else {
                active = set_active_device_at(a, index, op, 0);
            }
        }
        m_op_mask[index].set(PGME_ALG_OP_MASK::ACTIVE, true);
        if (active) {
            // Instruction 9 goes before the first page of each group, and one result bit is read
            // after 64 pages. Skipped pages do not count, so a group can span more than 64 page
            // addresses.
            if (on_chip && pages == 0) {
                ok = ir(9);
                group_start = a;
            }
            group_end = a + page;
            ok = ok && read_page(index, a, op, op == k_op_exam ? exam.data() : nullptr);
            if (on_chip && ++pages == k_pages_per_compare) {
                ok = ok && read_on_chip_result();
                pages = 0;
            }
        }
        progress(std::min<uint64_t>(address + page, size), size, shown);
    }
    m_op_mask[index].set(PGME_ALG_OP_MASK::ACTIVE, true);
    // The last group is usually not full: 100 selected pages give one result after 64 and this one
    // for the remaining 36. Without it those pages would go unjudged.
    if (ok && on_chip && pages != 0) ok = read_on_chip_result();
    if (ok && on_chip) set_percent_complete(100);
    if (op != k_op_exam) {
        pgme_debug_print(2, "%s status is 0x%x", on_chip ? "On-Chip" : "Standard", ok ? 1u : 0u);
        // Mends a verify or blank-check that found a difference ending in "Operation failed" alone.
        const char* what = op == k_op_verify ? "Verify" : "Blank-Check";
        char where[80] = {};
        // The loader tells only that a group differs, so the message gives the group's address
        // range, while the standard mode knows the exact byte. A user stop or a failed scan before
        // any difference posts no message here.
        if (!ok && m_on_chip_differs)
            std::snprintf(where, sizeof where, "%s (addresses 0x%08X-0x%08X)", what, group_start, group_end - 1);
        else if (!ok && m_difference != UINT64_MAX)
            std::snprintf(where, sizeof where, "%s (address 0x%08X)", what, static_cast<uint32_t>(m_difference));
        if (where[0] != 0) pgme_post(pgme_msg_operation_failed_for_device(where, static_cast<int>(index + 1)));
        return ok;
    }
    // The element is changed only after a complete read, so an interrupted examine leaves the
    // previous image in place.
    if (!ok) return false;
    PGM_CHAIN_ELEMENT* e = element(index);
    e->set_sfl(false);
    e->get_bitfield()->init_sec_bitfield(uint64_t(size) * 8, e->get_bitfield()->get_sec_device_name(0), exam.data());
    // Only the first child named after the flash itself is marked as examined; the search stops
    // there.
    for (uint32_t c = 0; c < e->get_n_children(static_cast<PGM_POF_BLOCK>(k_flash_block)); ++c)
        if (e->get_child_user_display_name(c).find("QSPI") != std::string::npos) {
            e->set_child_operation_mask(k_op_exam, c);
            break;
        }
    pgme_debug_print(2, "New Examine");
    return true;
}

bool PGME_QPFL_ALGORITHM::blank_check(unsigned index)
{
    pgme_post(pgme_msg_performing_blank_check_on_device(static_cast<int>(index + 1)));
    // Read from the user's setting on each run, which overrides a choice made earlier by
    // SET_BLANK_OPTION.
    m_on_chip = cfg_user_ini_is_on(k_user_on_chip, false);
    const uint64_t start = pgme_clock().now_ms();
    const bool ok = verify_blank_check_exam(index, k_op_blank);
    pgme_debug_print(2, "Complete QPFL blank-check in %d seconds at device %u",
                     static_cast<int>((pgme_clock().now_ms() - start) / 1000), index + 1);
    return ok;
}

bool PGME_QPFL_ALGORITHM::exam(unsigned index)
{
    pgme_post(pgme_msg_performing_examine_on_device(static_cast<int>(index + 1)));
    // An examine needs the data itself, which the on-chip compare does not return.
    m_on_chip = false;
    const uint64_t start = pgme_clock().now_ms();
    const bool ok = verify_blank_check_exam(index, k_op_exam);
    pgme_debug_print(2, "Complete QPFL exam in %d seconds at device %u", static_cast<int>((pgme_clock().now_ms() - start) / 1000),
                     index + 1);
    return ok;
}

bool PGME_QPFL_ALGORITHM::verify(unsigned index)
{
    check_device_active(index);
    // The mode is settled before the message below, which names it.
    m_on_chip = cfg_user_ini_is_on(k_user_on_chip, false);
    pgme_post(pgme_msg_performing_verify_on_device(m_on_chip ? "on-chip " : "standard ", static_cast<int>(index + 1)));
    const uint64_t start = pgme_clock().now_ms();
    const bool ok = verify_blank_check_exam(index, k_op_verify);
    pgme_debug_print(2, "Complete QPFL verify in %d seconds at device %u", static_cast<int>((pgme_clock().now_ms() - start) / 1000),
                     index + 1);
    return ok;
}

// Puts the loader to rest and releases the node. A second call finds no open node and returns
// true, so CLOSE_NODE followed by END does no harm.
bool PGME_QPFL_ALGORITHM::end(unsigned index)
{
    bool result = true;
    if (m_node_open) {
        result = ir(255);
        // Instruction 0 is loaded only when the element asks for a configuration afterwards and
        // the idle instruction went through. It needs the node, so it must come before close_node.
        if (result && index < n_elements() && element(index) && element(index)->get_initiate_config()) result = ir(0);
        close_node();
    }
    // This drops the records of collateral erasures too, so a program that should repair them has
    // to run before end.
    m_info.children.clear();
    return result;
}
