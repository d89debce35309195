// The NAND flash loader algorithm.
#include "pgme_npfl_algorithm.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core_settings.h"
#include "debughub_api.h"
#include "pgme_clock.h"
#include "pgme_internal.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_export.h"
#include "pgmio_pcf_info_export.h"

namespace {

constexpr const char* k_npfl_source = "pgm/pgme/pgme_npfl_algorithm";
// Passed to the child queries of a chain element, so that child numbers run over every block of
// the image and not just the main one.
constexpr PGM_POF_BLOCK k_all_blocks = PGMIO_ALL_BLOCKS;
// Matched against the node information in init. The old node number replaces the new one when
// pgm_enable_old_pfl_node_id is on.
constexpr uint32_t k_maker = 110, k_node_id = 12, k_old_node_id = 7;
// The first word of a stored bad-block table. The two values differ in the lowest bit alone, so
// masking with 0xFFFE matches both. The flagged form sets m_header_flag, after which erase and
// verify no longer read the bad-block markers of the blocks.
constexpr uint32_t k_header = 0xA100, k_header_flagged = 0xA101;
// The pause between two polls and the total time allowed, both in milliseconds.
constexpr uint64_t k_grant_wait_ms = 500, k_grant_limit_ms = 60000;  // the access grant
constexpr uint64_t k_status_limit_ms = 2000;                      // a ready status
// Instructions of the loader node.
constexpr unsigned k_idle = 16, k_info = 17, k_write = 18, k_read = 19, k_command = 20, k_address = 21,
                   k_header_read = 22;

std::string text(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formats into a fixed buffer, so a message longer than 511 characters is cut.
std::string text(const char* format, ...)
{
    char buffer[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

void status_message(const std::string& s)
{
    pgme_post(pgme_msg_jbi_message(s));
}

bool lock_ok(SLD_ERROR e)
{
    // Code 60 counts as success beside SLD_NO_ERROR. The page and word readers decode other codes
    // as errors; the lock call in init does not use this test.
    return e == SLD_NO_ERROR || static_cast<int>(e) == 60;
}

// Folds the byte onto itself until bit 0 holds the XOR of all eight bits. For 0x07 the steps give
// 0x07, 0x06 and 0x05, so the result is 1: an odd number of set bits.
unsigned parity(uint8_t b)
{
    b ^= static_cast<uint8_t>(b >> 4);
    b ^= static_cast<uint8_t>(b >> 2);
    b ^= static_cast<uint8_t>(b >> 1);
    return b & 1u;
}

}  // namespace

PGME_NPFL_ALGORITHM::PGME_NPFL_ALGORITHM(PGME_PROGRAMMER* programmer, PGME_JTAG_CHAIN* jtag_chain, PJI_CHAIN* chain_id,
                                         uint32_t hardware_id)
    : PGME_JTAG_ALGORITHM(programmer, &jtag_chain->device_chain(), chain_id, jtag_chain, "NPFL",
                          "NPFL programming algorithm", "1.0", false),
      m_hardware_id(hardware_id)
{
    // The family number that the device tests compare against: has_family in set_active_device,
    // and the literal 40 in collect_target_devices.
    set_family(40);
    PGME_CHECK(has_family(40), "family mask is not set", k_npfl_source);
}

PGME_NPFL_ALGORITHM::~PGME_NPFL_ALGORITHM()
{
    // Mends a node and hub left open when end was not reached.
    if (m_node_open) sld_node_close(m_node);
    // Closed after the node that was opened through it, as in end. That method clears both flags,
    // so nothing is closed twice.
    if (m_hub_open) sld_hub_close(m_hub);
}

// Posts the reason and returns false, so that a caller can write "return refuse(...)" and no
// failure on that path goes without a message.
bool PGME_NPFL_ALGORITHM::refuse(const std::string& what)
{
    pgme_post(pgme_msg_processing_error(what));
    return false;
}

// ---- Phases -------------------------------------------------------------------

unsigned PGME_NPFL_ALGORITHM::step(PGME_STEP step, unsigned index, unsigned a, unsigned b, uint32_t* /*out*/)
{
    // The meaning of a and b depends on the step: for ERASE a says that a program follows, for VBE
    // a asks for verify and b for examine. Each phase's bool becomes 1 or 0.
    switch (step) {
        case PGME_STEP::INIT:
            return init(index) ? 1 : 0;
        case PGME_STEP::ERASE:
            return erase_nand(index, a != 0) ? 1 : 0;
        case PGME_STEP::PROGRAM:
            return program(index) ? 1 : 0;
        case PGME_STEP::VBE:
            return verify_blank_check_exam(index, a != 0, b != 0) ? 1 : 0;
        case PGME_STEP::EXAM:
            return exam(index) ? 1 : 0;
        case PGME_STEP::VERIFY:
            return verify(index) ? 1 : 0;
        case PGME_STEP::BLANK_CHECK:
            return blank_check(index) ? 1 : 0;
        case PGME_STEP::END:
            return end(index) ? 1 : 0;
        case PGME_STEP::SELECT:
            // Here index is passed as the flash address and a as the operation mask, not as a
            // chain position like in the other steps.
            return set_active_device(index, a) ? 1 : 0;
        default:
            return refuse(std::string("The NPFL programming algorithm has no such step")) ? 1 : 0;
    }
}

// Rebuilds the list on each call from the elements that have a NAND child with some operation set.
std::vector<unsigned> PGME_NPFL_ALGORITHM::targets()
{
    m_targets.clear();
    collect_target_devices(0xFFFFFFFFu, true);
    return m_targets;
}

unsigned PGME_NPFL_ALGORITHM::collect_target_devices(unsigned op_mask, bool with_children)
{
    unsigned units = 0;
    // The work of this loader hangs on the children of an element, so without them there is
    // nothing to count.
    if (!with_children) return 0;
    for (PGM_CHAIN_ELEMENT* e : *m_device_chain) {
        if (!(e->get_npfl_ip_present() || e->has_npfl_child())) continue;
        const DIZ_IVOICE* child = e->get_sec_device(0);
        if (child == nullptr || child->get_user_family_type() != 40) continue;
        // Children before the page of the flash device are left out. A negative page, which means
        // that none was found, is turned into 0 in the loop below.
        const int32_t first = e->get_bitfield() ? e->find_cfi_device_page() : 0;
        bool listed = false;
        for (uint32_t c = first < 0 ? 0 : uint32_t(first); c < e->get_n_children(k_all_blocks); ++c) {
            if ((e->get_child_operation_mask(c) & op_mask) == 0) continue;
            // Units count children while m_targets gets one position per element: an element with
            // three marked children adds 3 units and one target.
            ++units;
            if (!listed) m_targets.push_back(static_cast<unsigned>(e->get_position()));
            listed = true;
        }
    }
    return units;
}

bool PGME_NPFL_ALGORITHM::set_active_device(uint32_t address, unsigned op_mask, unsigned position, bool next_flash,
                                            bool restart)
{
    // An element becomes active when a child of its current flash has one of the wanted
    // operations, covers the address (or ANY_ADDRESS is given) and sits at the wanted position.
    // The result tells whether at least one did.
    bool any = false;
    for (size_t k = 0; k < m_n_entries && k < m_device_chain->size(); ++k) {
        PGM_CHAIN_ELEMENT* e = (*m_device_chain)[k];
        // Cleared before the tests below, so that an element they skip does not keep the mark of
        // an earlier phase.
        m_op_mask[k].set(PGME_ALG_OP_MASK::ACTIVE, false);
        if (!(e->get_npfl_ip_present() || e->has_npfl_child())) continue;
        if (e->get_n_children(k_all_blocks) < 1) continue;
        const DIZ_IVOICE* device = e->get_sec_device(m_flash_index);
        if (device == nullptr || !has_family(static_cast<unsigned>(device->get_user_family_type()))) continue;
        if (restart) m_flash_index = 0;
        for (;;) {
            uint32_t first = 0, n = e->get_n_children(k_all_blocks);
            // With several flashes behind one device the child list holds them one after the
            // other; just the slice of the current flash is searched.
            if (e->is_multiple_flash()) {
                first = m_flash_index == 0 ? 0 : e->get_n_page_before_flash_index(m_flash_index);
                n = e->get_n_children_in_one_flash(m_flash_index);
            }
            bool active = false;
            for (uint32_t c = first; c < first + n && !active; ++c) {
                const uint32_t mask = e->get_child_operation_mask(c);
                if (mask == 0) continue;
                const uint64_t start = e->get_child_start_addr(c, k_all_blocks);
                // The size in bits is rounded up to bytes, and the range excludes its end: a child
                // at 0x20000 with 1000 bits has 125 bytes and covers 0x20000 to 0x2007C.
                const uint64_t size = (uint64_t(e->get_child_bitstream_size(c, k_all_blocks)) + 7) / 8;
                active = (address == ANY_ADDRESS || (address >= start && address < start + size)) &&
                         (mask & op_mask) != 0 && (position == PGME_ALL_DEVICES || position == k);
            }
            // The search ends at an active flash, at the last one, or after the first when
            // next_flash is off. Otherwise m_flash_index moves on, and it keeps that value for the
            // phase that follows.
            if (active || !next_flash || !e->is_multiple_flash() ||
                m_flash_index + 1 >= e->get_number_of_flash_device()) {
                m_op_mask[k].set(PGME_ALG_OP_MASK::ACTIVE, active);
                any = any || active;
                break;
            }
            ++m_flash_index;
        }
    }
    // The JTAG chain gets the padding and the new marks, so that its scans address the devices
    // selected here.
    m_jtag_chain->set_padding(position);
    m_jtag_chain->set_mask(m_op_mask.get());
    m_active_index = position == PGME_ALL_DEVICES ? -1 : static_cast<int>(position);
    return any;
}

// The phases work on this one element and treat a null result as failure. It reflects the last
// call of set_active_device.
PGM_CHAIN_ELEMENT* PGME_NPFL_ALGORITHM::first_active() const
{
    for (size_t k = 0; k < m_n_entries && k < m_device_chain->size(); ++k)
        if (m_op_mask[k].get(PGME_ALG_OP_MASK::ACTIVE)) return (*m_device_chain)[k];
    return nullptr;
}

// Finds the child that stands for the whole flash by the text "NAND" in its display name. With
// m_flash_index 1 the second such child is returned, and -1 when there are too few.
int PGME_NPFL_ALGORITHM::nand_child(PGM_CHAIN_ELEMENT* e) const
{
    uint32_t seen = 0;
    for (uint32_t c = 0; c < e->get_n_children(k_all_blocks); ++c) {
        if (e->get_child_user_display_name(c).find("NAND") == std::string::npos) continue;
        if (seen++ == m_flash_index) return static_cast<int>(c);
    }
    return -1;
}

// Lists what a phase has to process. Without a NAND child the list is empty, and the phases then
// have no block to work on.
std::vector<PGME_NPFL_ALGORITHM::CHILD> PGME_NPFL_ALGORITHM::work_children(PGM_CHAIN_ELEMENT* e, unsigned op) const
{
    std::vector<CHILD> out;
    const int nand = nand_child(e);
    if (nand < 0) return out;
    auto child = [&](uint32_t c) {
        return CHILD{c, e->get_child_start_addr(c, k_all_blocks),
                     static_cast<uint32_t>((uint64_t(e->get_child_bitstream_size(c, k_all_blocks)) + 7) / 8),
                     c == uint32_t(nand)};
    };
    // The whole-flash child covers its pages, so when it carries the operation it is returned
    // alone; otherwise the pages would be processed twice.
    if ((e->get_child_operation_mask(uint32_t(nand)) & op) != 0) return {child(uint32_t(nand))};
    for (uint32_t c = uint32_t(nand) + 1; c < e->get_n_children(k_all_blocks); ++c)
        if ((e->get_child_operation_mask(c) & op) != 0) out.push_back(child(c));
    return out;
}

void PGME_NPFL_ALGORITHM::progress(uint64_t done, uint64_t total)
{
    // An empty job counts as complete, and the value is capped at 100. 1 of 3 gives 33, since the
    // division truncates.
    const unsigned p = total == 0 ? 100u : static_cast<unsigned>(std::min<uint64_t>(100, done * 100 / total));
    // A percentage is reported when it changes, not for each block or page.
    if (p == m_last_percent) return;
    m_last_percent = p;
    set_percent_complete(p);
}

// ---- Node and bus cycles ------------------------------------------------------

bool PGME_NPFL_ALGORITHM::select_instruction(unsigned instruction)
{
    // The loaded instruction is remembered, so a run of scans with the same instruction costs one
    // instruction load.
    if (m_instruction == static_cast<int>(instruction)) return true;
    // The cache follows the request even when the load fails.
    m_instruction = static_cast<int>(instruction);
    return sld_node_access_ir(m_node, instruction, nullptr, 0) == SLD_NO_ERROR &&
           sld_node_rti(m_node, 1) == SLD_NO_ERROR;
}

bool PGME_NPFL_ALGORITHM::wait_for_flash_access(uint32_t& word, bool wait)
{
    // Reads the 17-bit information word: bit 16 is the grant, the lower 16 bits describe the
    // loader's setup. Without wait the word is returned after one read, whether or not access was
    // granted.
    const uint64_t start = pgme_clock().now_ms();
    for (;;) {
        if (!select_instruction(k_info)) return false;
        uint8_t in[3] = {0, 0, 0};
        if (sld_node_access_dr(m_node, 17, nullptr, in, 0) != SLD_NO_ERROR || sld_node_rti(m_node, 1) != SLD_NO_ERROR ||
            sld_node_flush(m_node) != SLD_NO_ERROR)
            return false;
        // The scan delivers the low byte first. Just bit 0 of the third byte belongs to the 17
        // bits, so the rest is masked off.
        word = in[0] | uint32_t(in[1]) << 8 | uint32_t(in[2] & 1u) << 16;
        const bool granted = (word & (1u << 16)) != 0;
        if (!granted && wait) pgme_debug_print(2, "not ready - waiting for pfl_flash_access_granted to be asserted");
        if (granted || !wait) return true;
        // Checked before the pause, so the limit runs from the first poll and may be passed by up
        // to one pause and scan.
        if (pgme_clock().now_ms() - start > k_grant_limit_ms) {
            pgme_post(pgme_msg_flash_access_time_out());
            return false;
        }
        // A stop request ends the wait without a message of its own.
        if (stopped()) return false;
        pgme_clock().sleep_ms(k_grant_wait_ms);
    }
}

// Puts one command code on the flash bus: the command instruction is selected, then one bus word
// is scanned.
bool PGME_NPFL_ALGORITHM::write_command(uint8_t code)
{
    const uint8_t word[2] = {code, 0};  // a whole bus word, 8 or 16 bits
    return select_instruction(k_command) && sld_node_access_dr(m_node, m_bus_width, word, nullptr, 0) == SLD_NO_ERROR &&
           sld_node_rti(m_node, 1) == SLD_NO_ERROR;
}

// Sends one address byte. A flash command is followed by several of these, which
// write_address_cycles takes from m_address.
bool PGME_NPFL_ALGORITHM::write_address(uint8_t value)
{
    const uint8_t word[2] = {value, 0};
    return select_instruction(k_address) && sld_node_access_dr(m_node, m_bus_width, word, nullptr, 0) == SLD_NO_ERROR &&
           sld_node_rti(m_node, 1) == SLD_NO_ERROR;
}

bool PGME_NPFL_ALGORITHM::write_address_cycles(unsigned count)
{
    PGME_CHECK(count > 0 && count <= 4, "address_cycle > 0 && address_cycle <= 4", k_npfl_source);
    // Four cycles send column and row. Shorter runs are for erase, which takes the row alone:
    // small pages start after one column byte and large pages after two, so 3 cycles send entries
    // 1 to 3 and 2 cycles send entries 2 and 3.
    const unsigned first = count == 4 ? 0 : m_small_page ? 1 : 2;
    for (unsigned i = first; i < first + count; ++i)
        if (!write_address(static_cast<uint8_t>(m_address[i]))) return false;
    return true;
}

bool PGME_NPFL_ALGORITHM::read_data_cycle(uint32_t& word)
{
    uint8_t in[2] = {0, 0};
    if (!select_instruction(k_read) || sld_node_access_dr(m_node, m_bus_width, nullptr, in, 0) != SLD_NO_ERROR ||
        sld_node_rti(m_node, 1) != SLD_NO_ERROR || sld_node_flush(m_node) != SLD_NO_ERROR)
        return false;
    // Built after the flush has succeeded. On an 8-bit bus the second byte is not part of the word
    // and is left out.
    word = in[0] | (m_bus_width == 16 ? uint32_t(in[1]) << 8 : 0u);
    return true;
}

bool PGME_NPFL_ALGORITHM::read_data_cycles(unsigned count, uint32_t& value)
{
    PGME_CHECK(count > 0 && count <= 4, "count > 0 && count <= 4", k_npfl_source);
    value = 0;
    for (unsigned i = 0; i < count; ++i) {
        uint32_t w = 0;
        if (!read_data_cycle(w)) return false;
        value |= w << ((count - 1 - i) * m_bus_width);
    }
    return true;
}

// Reads n bus words in a row with the read instruction held, and flushes once at the end. The
// buffer must hold n * word_bytes() bytes.
bool PGME_NPFL_ALGORITHM::read_bus_words(unsigned n, uint8_t* out, bool strict, bool high_first)
{
    PGME_CHECK(m_bus_width == 8 || m_bus_width == 16, "Invalid Data Bus Width", k_npfl_source);
    if (!select_instruction(k_read)) return false;
    const SLD_ERROR locked = sld_node_lock_manual(m_node, 0);
    // With strict set a failed lock makes the result false, but the words are still read; without
    // it the failure is just decoded.
    bool ok = lock_ok(locked) || !strict;
    if (!lock_ok(locked)) decode_sld_error(locked);
    const unsigned w = word_bytes();
    for (unsigned i = 0; i < n; ++i)
        if (sld_node_access_dr(m_node, m_bus_width, nullptr, out + w * i, 0) != SLD_NO_ERROR ||
            sld_node_rti(m_node, 1) != SLD_NO_ERROR)
            return false;
    // A scan captures its word low byte first.
    if (w == 2 && high_first)
        for (unsigned i = 0; i < n; ++i) std::swap(out[2 * i], out[2 * i + 1]);
    return sld_node_flush(m_node) == SLD_NO_ERROR && ok;
}

bool PGME_NPFL_ALGORITHM::read_page_with_header(unsigned n, uint8_t* out, bool second_half)
{
    // The header describes a whole page, so partial reads are not possible here; the count
    // includes the spare words.
    PGME_CHECK(n == m_nand_single_page_size, "count == m_nand_single_page_size", k_npfl_source);
    const SLD_ERROR locked = sld_node_lock_manual(m_node, 0);
    if (!lock_ok(locked)) decode_sld_error(locked);
    if (!select_instruction(k_header_read)) return false;
    uint8_t h[4] = {0, 0, 0, 0};
    // Four header bytes stand for 16 groups of 32 words. In each byte the high nibble marks groups
    // whose words are uniform, and the low nibble gives their value, ones or zeros.
    for (uint8_t& b : h)
        if (sld_node_rti(m_node, 133) != SLD_NO_ERROR || sld_node_access_dr(m_node, 8, nullptr, &b, 0) != SLD_NO_ERROR)
            return false;
    const uint32_t w = word_bytes();
    // The spare words are read when m_ecc is on; otherwise the caller gets 0xFF for them.
    std::vector<uint8_t> spare(size_t{m_spare} * w, 0xFF);
    if (m_ecc && !read_words_to_devices(m_spare, spare.data())) return false;
    if (sld_node_flush(m_node) != SLD_NO_ERROR) return false;
    const uint32_t header = h[0] | uint32_t(h[1]) << 8 | uint32_t(h[2]) << 16 | uint32_t(h[3]) << 24;
    if (m_extended_debug) pgme_debug_print(2, "header_value : 0x%08X", header);
    // When the high nibbles are full the page can be rebuilt from the header alone, and the data
    // scans below are skipped.
    const bool all_uniform = std::all_of(h, h + 4, [](uint8_t b) { return (b & 0xF0) == 0xF0; });
    // For a mixed page the page read is started again, with the address that read_page left in
    // m_address, before its words are scanned.
    if (!all_uniform && (!start_page_read(second_half, false, false) || !select_instruction(k_read))) return false;
    std::vector<uint8_t> data(size_t{m_page_main} * w, 0xFF);
    uint32_t k = 0;
    // A page under 512 words still needs one pass, hence the minimum of 1; the test on k then ends
    // the loops at the page size.
    for (uint32_t part = 0; part < std::max<uint32_t>(1, m_page_main / 512); ++part)
        for (unsigned byte = 0; byte < 4; ++byte)
            for (unsigned bit = 0; bit < 4; ++bit)
                for (unsigned i = 0; i < 32 && k < m_page_main; ++i, ++k) {
                    const bool uniform = (h[byte] & (0x80u >> bit)) != 0;
                    if (uniform) {
                        // With h[0] = 0x88, words 0 to 31 are filled with 0xFF without being read,
                        // while words 32 to 127 are scanned from the bus.
                        std::memset(&data[k * w], (h[byte] & (0x08u >> bit)) != 0 ? 0xFF : 0x00, w);
                        if (all_uniform) continue;
                        const uint8_t zero = 0;
                        // In a mixed page a uniform word takes a one-bit scan where the others
                        // take a full bus word.
                        if (sld_node_access_dr(m_node, 1, &zero, nullptr, 0) != SLD_NO_ERROR) return false;
                    } else if (sld_node_access_dr(m_node, m_bus_width, nullptr, &data[k * w], 0) != SLD_NO_ERROR) {
                        // A 16-bit word keeps both its bytes, low byte first.
                        return false;
                    }
                    if (sld_node_rti(m_node, 1) != SLD_NO_ERROR) return false;
                }
    // The scanned words are used after this flush; a page built from the header alone has none
    // waiting.
    if (!all_uniform && sld_node_flush(m_node) != SLD_NO_ERROR) return false;
    data.insert(data.end(), spare.begin(), spare.end());
    std::memcpy(out, data.data(), std::min<size_t>(size_t{n} * w, data.size()));
    return true;
}

// ---- Identification, init and end ---------------------------------------------

bool PGME_NPFL_ALGORITHM::identify_nand()
{
    uint32_t id = 0;
    // 0x90 followed by address 0 is the NAND read-ID sequence; the two bytes are fetched below
    // with plain data cycles.
    if (!write_command(0x90) || !write_address(0x00)) return false;
    const SLD_ERROR delayed = sld_node_delay(m_node, m_small_page ? 15 : m_read_delay);
    if (delayed != SLD_NO_ERROR) {
        decode_sld_error(delayed);
        return false;
    }
    // Maker and device code come in the low byte of a bus word each.
    uint32_t maker = 0, code = 0;
    const bool read = read_data_cycle(maker) && read_data_cycle(code);
    // A maker byte 0x12 and a device byte 0x34 give 0x1234, the form split again when the database
    // parts are compared.
    id = (maker & 0xFF) << 8 | (code & 0xFF);
    pgme_debug_print(2, "The NAND flash silicon id is 0x%08X or %d", id, static_cast<int>(id));
    if (!read) return false;
    static const char* const names[] = {"CFI_8MB",   "CFI_16MB",  "CFI_32MB",  "CFI_64MB",
                                        "CFI_128MB", "CFI_256MB", "CFI_512MB", "CFI_1GB"};
    // k is the exponent of the density in megabits: 3 stands for 2^23 bits and "CFI_8MB", 10 for
    // 2^30 bits and "CFI_1GB". The first part with matching ID bytes ends the search.
    for (unsigned k = 3; k <= 10; ++k) {
        // The NAND parts of each density are listed in the CFI flash record of that density.
        const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device(std::string(names[k - 3]));
        PGME_CHECK(device != nullptr, "device != NULL", k_npfl_source);
        PGM_PCF_CONTAINER* container = device->get_pcf_info();
        std::string pcf = device->get_pcf();
        for (char& ch : pcf) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        const PGMIO_PCF_FILE_INFO_LIST* list = container ? container->get_pcf_file_info(pcf) : nullptr;
        // A density whose record has no usable part list is passed over, and the search goes on
        // with the next one.
        if (list == nullptr || list->empty() || list->front() == nullptr) continue;
        const std::vector<PGMIO_CFI_CONSTANTS*>* parts = list->front()->get_cfi_constants_list();
        if (parts == nullptr) continue;
        for (const PGMIO_CFI_CONSTANTS* p : *parts) {
            if (p == nullptr || !p->m_is_nand || p->m_siid[0] != (id >> 8) || p->m_siid[1] != (id & 0xFF)) continue;
            m_density = uint64_t{1} << (20 + k);
            m_found_flash = names[k - 3];
            // From here on the database record decides about bus width and page type, replacing
            // what init took from the loader's information word.
            m_total_blocks = p->m_nand_total_block;
            m_pages_per_block = p->m_nand_total_page_per_block;
            m_bus_width = p->m_nand_bus_width;
            m_spare = p->m_nand_single_page_size_spare;
            m_bbm_location = p->m_nand_bad_block_info_location;
            m_small_page = p->m_nand_tamsell_compatible_command_set;
            // These values are divisors below, so a record with a zero count is refused before
            // they are used.
            if (m_total_blocks == 0 || m_pages_per_block == 0 || (m_bus_width != 8 && m_bus_width != 16)) return false;
            // Counted in bus words. 2^30 bits on an 8-bit bus in 1024 blocks give 131072 words per
            // block, and with 64 pages per block 2048 main words per page.
            const uint64_t block_words = m_density / m_bus_width / m_total_blocks;
            m_page_main = static_cast<uint32_t>(block_words / m_pages_per_block);
            m_nand_single_page_size = m_page_main + m_spare;
            const uint64_t bytes = m_density / 8;
            // Two percent of the flash, rounded up to whole 128-KByte units: 134217728 bytes give
            // 2684354, which becomes 21 units or 0x2A0000 bytes.
            const uint64_t rba_size = (bytes * 2 / 100 + 0x1FFFF) / 0x20000 * 0x20000;
            // The last byte inside the area, not the one after it. The first and last block
            // numbers below include both ends as well.
            m_rba_end = static_cast<uint32_t>(m_rba_start + rba_size - 1);
            const uint64_t block = bytes / m_total_blocks;
            m_first_rba = static_cast<uint32_t>(m_rba_start / block);
            m_last_rba = static_cast<uint32_t>(m_rba_end / block);
            pgme_debug_print(2, "RBA size is 0x%08X or %d", unsigned(rba_size), int(rba_size));
            pgme_debug_print(2, "RBA start byte address is 0x%08X or %d", m_rba_start, int(m_rba_start));
            pgme_debug_print(2, "RBA end byte address is 0x%08X or %d", m_rba_end, int(m_rba_end));
            pgme_debug_print(2, "The RBA first block address is located at 0x%08X or %d", m_first_rba,
                             int(m_first_rba));
            pgme_debug_print(2, "The RBA last block address is located at 0x%08X or %d", m_last_rba, int(m_last_rba));
            return true;
        }
    }
    return false;
}

bool PGME_NPFL_ALGORITHM::init(unsigned position)
{
    // Order matters here: select the device, read the settings, open hub and node, wait for flash
    // access, reset and identify the part. The later phases refuse to run unless m_node_open was
    // set here.
    m_loader_found = false;
    bool ok = set_active_device(ANY_ADDRESS, 0xFFFFFFFFu, position, false, true);
    m_full_chip_erase = cfg_is_on("PGME_NPFL_FULL_CHIP_ERASE", false);
    if (m_full_chip_erase) pgme_debug_print(2, "Enabled the option for the full-chip erase including RBA");
    m_ecc = cfg_user_ini_is_on(static_cast<CFG_USER_INI_ENUMS>(83), false);
    // The wait after starting a page read on a large-page part; it is longer when ECC is on.
    m_read_delay = m_ecc ? 70 : 25;
    if (!m_ecc) pgme_debug_print(2, "Disabled ECC generation, detection, and correction");
    // The setting disables the feature and defaults to on, so header reads need it to be switched
    // off explicitly.
    m_header_read = !cfg_is_on("PGME_NPFL_DISABLE_VERIFY_WITH_HEADER", true);
    if (!m_header_read) pgme_debug_print(2, "Disabled verify with header");
    m_extended_debug = cfg_is_on("PGME_NPFL_EXTENDED_DEBUG", false);
    if (m_extended_debug) pgme_debug_print(2, "Extended debug message ON");

    const char* hardware = nullptr;
    if (sld_get_hardware_name(m_hardware_id, &hardware) != SLD_NO_ERROR) return false;
    uint32_t n_devices = 0;
    const char* const* devices = nullptr;
    // The device list is indexed by chain position below, so its length must match the chain
    // exactly.
    if (sld_refresh_device(hardware) != SLD_NO_ERROR ||
        sld_get_device(hardware, &n_devices, &devices) != SLD_NO_ERROR || n_devices != m_device_chain->size())
        return false;
    const bool old_id = cfg_is_on("pgm_enable_old_pfl_node_id", false);
    for (size_t k = 0; k < m_device_chain->size() && ok; ++k) {
        if (!m_op_mask[k].get(PGME_ALG_OP_MASK::ACTIVE)) continue;
        PGM_CHAIN_ELEMENT* e = (*m_device_chain)[k];
        // One loader node serves an instance: further targets get their own.
        if (m_hub_open) return refuse("NAND flash loaders of several devices must run one device at a time");
        // Mends a silent failure: a device whose debug hub or loader node cannot be reached is named.
        auto not_loaded = [k] {
            pgme_post(pgme_msg_sfl_not_found(static_cast<int>(k + 1)));
            return false;
        };
        if (sld_hub_open(hardware, devices[k], &m_hub) != SLD_NO_ERROR) return not_loaded();
        // Set right after the open, so that end or the destructor closes the hub even when a later
        // step fails.
        m_hub_open = true;
        uint32_t n_nodes = 0;
        if (sld_hub_get_number_of_nodes(m_hub, &n_nodes) != SLD_NO_ERROR) return not_loaded();
        pgme_debug_print(2, "Detected hardware: %s node count->%u", hardware, n_nodes);
        bool found = false;
        for (uint32_t j = 0; j < n_nodes && !found; ++j) {
            SLD_NODE_INFO info;
            if (sld_hub_get_node_info(m_hub, j, &info) != SLD_NO_ERROR) return not_loaded();
            if (info.manufacturer_id != k_maker || info.node_id != (old_id ? k_old_node_id : k_node_id)) continue;
            found = m_loader_found = true;
            // Lets later selections accept this element through its loader, even if it has no NAND
            // child mark.
            e->set_npfl_ip_present(true);
            m_version = info.version;
            pgme_debug_print(2, "Device %zu NPFL IP is version %u", k + 1, m_version);
            if (sld_node_open(m_hub, j, &m_node) != SLD_NO_ERROR) return not_loaded();
            m_node_open = true;
            const SLD_ERROR locked = sld_node_lock_manual(m_node, 0);
            if (locked != SLD_NO_ERROR) decode_sld_error(locked);
            uint32_t word = 0;
            if (!wait_for_flash_access(word, true)) {
                pgme_debug_print(2, "Failed to read PFL info");
                return false;
            }
            pgme_debug_print(2, "PFL info is 0x%08X", word);
            // The low 14 bits count 128-KByte units: 0x3E8 gives 1000 * 131072 = 0x7D00000.
            m_rba_start = (word & 0x3FFF) * 131072u;
            // Page type and bus width are needed before the part is known, because identify_nand
            // already uses them for its scans and delay. A word of 0x43E8 means large pages (bit
            // 14 set) and an 8-bit bus (bit 15 clear).
            m_small_page = (word & (1u << 14)) == 0;
            m_bus_width = (word & (1u << 15)) != 0 ? 16 : 8;
            status_message(text("Reserved block start address (in byte addressing) specified in the PFL IP is 0x%08X",
                                m_rba_start));
            uint32_t start = 0, size = 0;
            if (e->get_nrb_info(start, size, m_flash_index)) {
                status_message(text(
                    "Reserved block start address (in byte addressing) specified in the POF file is 0x%08X", start));
                // The file was laid out around its own reserved area. With another start in the
                // loader, image data and replacement blocks would overlap, so nothing is touched.
                if (start != m_rba_start) {
                    status_message("Reserved block start address mismatch - operation aborted");
                    return false;
                }
            }
        }
        if (!found) return refuse(text("No NAND flash loader was found in device %zu", k + 1));
    }
    if (!ok || !m_loader_found) return false;
    // Selected again now that the loader is marked present, and this time moving on to the first
    // flash that has work.
    if (!set_active_device(ANY_ADDRESS, 0xFFFFFFFFu, position, true, true)) return false;
    // 0xFF resets the flash before it is identified, with a pause before and after. A failed pause
    // is decoded but does not end init; a failed command does.
    SLD_ERROR d = sld_node_delay(m_node, 100);
    if (d == SLD_NO_ERROR && !write_command(0xFF)) return false;
    if (d == SLD_NO_ERROR) d = sld_node_delay(m_node, 1000);
    if (d != SLD_NO_ERROR) decode_sld_error(d);
    if (!identify_nand()) return refuse("The NAND flash device behind the loader is not a known NAND flash part");
    // Mended: a reserved block area that does not fit the part is refused (its blocks were used as found).
    if (uint64_t(m_rba_end) >= m_density / 8 || m_last_rba >= m_total_blocks)
        return refuse(text("The reserved block area (byte addresses 0x%08X to 0x%08X) does not fit the NAND flash "
                           "of %llu bytes",
                           m_rba_start, m_rba_end, static_cast<unsigned long long>(m_density / 8)));
    // The host ECC's spare layout of a 16-bit bus is not defined: refused rather than guessed.
    if (m_ecc && m_small_page && m_bus_width == 16)
        return refuse("Host ECC is not available for a small-page NAND flash of 16-bit bus words");
    // The feature setting below is for large-page parts. Small-page parts get their ECC from the
    // host, in program_page and in the page check of verify.
    if (m_small_page) return true;
    // Four parameter bytes follow the set-features command 0xEF; the first is 0x08 when ECC is on
    // and 0 when it is off.
    const uint8_t params[4] = {static_cast<uint8_t>(m_ecc ? 0x08 : 0x00), 0, 0, 0};
    if (!write_command(0xEF) || !write_address(0x90) || !select_instruction(k_write)) return false;
    for (uint8_t p : params)
        if (sld_node_access_dr(m_node, 8, &p, nullptr, 0) != SLD_NO_ERROR || sld_node_rti(m_node, 1) != SLD_NO_ERROR)
            return false;
    return sld_node_delay(m_node, 1) == SLD_NO_ERROR;
}

bool PGME_NPFL_ALGORITHM::end(unsigned /*position*/)
{
    // The idle instruction is loaded before the unlock. Errors here are decoded at most, since the
    // node and hub must be closed in either case.
    if (m_node_open && select_instruction(k_idle)) {
        const SLD_ERROR e = sld_node_unlock(m_node);
        if (e != SLD_NO_ERROR) decode_sld_error(e);
    }
    if (m_node_open) sld_node_close(m_node);
    if (m_hub_open) sld_hub_close(m_hub);
    m_node_open = m_hub_open = false;
    // An operation mask of 0 matches no child, so this clears the active marks and sets the flash
    // index back to 0.
    set_active_device(ANY_ADDRESS, 0, PGME_ALL_DEVICES, false, true);
    return true;
}

// ---- NAND operations ------------------------------------------------------------

void PGME_NPFL_ALGORITHM::set_page_address(uint32_t b, uint32_t p, uint32_t c)
{
    // Prepares the four address bytes that write_address_cycles sends later; c counts bus words
    // inside the page.
    m_address[0] = c & 0xFF;
    if (m_small_page) {
        // 32 pages per block: the page takes 5 bits and the block number starts above them. Block
        // 10, page 3 is row 0x143, sent as 0x43, 0x01, 0x00.
        m_address[1] = (p | b << 5) & 0xFF, m_address[2] = (b >> 3) & 0xFF, m_address[3] = (b >> 11) & 0xFF;
    } else {
        // 64 pages per block and a two-byte column. Block 10, page 3 is row 0x283, sent as 0x83,
        // 0x02 after the column.
        m_address[1] = (c >> 8) & 0xFF, m_address[2] = (p | b << 6) & 0xFF, m_address[3] = (b >> 2) & 0xFF;
    }
}

// The same row layout as set_page_address with page 0. For block 10 the row bytes are 0x40, 0x01,
// 0x00 on small pages and 0x80, 0x02 on large ones.
void PGME_NPFL_ALGORITHM::set_erase_address(uint32_t b)
{
    m_address[0] = 0;
    if (m_small_page) {
        m_address[1] = ((b & 7) * 32) & 0xFF, m_address[2] = (b >> 3) & 0xFF, m_address[3] = (b >> 11) & 0xFF;
    } else {
        m_address[1] = 0, m_address[2] = ((b & 3) * 64) & 0xFF, m_address[3] = (b >> 2) & 0xFF;
    }
}

bool PGME_NPFL_ALGORITHM::read_nand_status(uint32_t& status, bool check_rewrite)
{
    // 0x70 switches the flash to status output, where further data cycles return fresh status
    // words without a new command.
    if (!write_command(0x70) || sld_node_delay(m_node, m_small_page ? 15 : m_read_delay) != SLD_NO_ERROR ||
        !read_data_cycle(status))
        return false;
    // Bit 7 clear means write-protected. It gets a message of its own, because erase and program
    // would otherwise fail without a visible cause.
    if ((status & 0x80) == 0) {
        status_message("Device is write-protected");
        return false;
    }
    const uint64_t start = pgme_clock().now_ms();
    // Bit 6 is the ready bit. A part that stays busy past the limit counts as failed.
    while ((status & 0x40) == 0) {
        if (pgme_clock().now_ms() - start > k_status_limit_ms || !read_data_cycle(status))
            return false;
    }
    if (m_ecc && !m_small_page && check_rewrite && (status & 0x08) != 0) status_message("Device recommends to rewrite");
    // Bit 0 is the fail bit of the last erase or program, valid once the part is ready.
    return (status & 0x01) == 0;
}

bool PGME_NPFL_ALGORITHM::read_status_wait(uint32_t& status)
{
    // Used for page reads: it waits for ready but does not judge the fail bit. The flash stays in
    // status output afterwards, so callers send 0x00 before reading data.
    if (!write_command(0x70) || sld_node_delay(m_node, m_small_page ? 15 : m_read_delay) != SLD_NO_ERROR) return false;
    const uint64_t start = pgme_clock().now_ms();
    do {
        if (!read_data_cycle(status)) return false;
    } while ((status & 0x40) == 0 && pgme_clock().now_ms() - start < k_status_limit_ms);
    return (status & 0x40) != 0;
}

bool PGME_NPFL_ALGORITHM::erase_block(uint32_t block)
{
    // 0x60, the row bytes and 0xD0 start the erase; the status read then decides. A false result
    // is how callers learn that a block has gone bad.
    set_erase_address(block);
    uint32_t status = 0;
    const bool ok = write_command(0x60) && write_address_cycles(m_small_page ? 3 : 2) && write_command(0xD0) &&
                    sld_node_delay(m_node, 3000) == SLD_NO_ERROR && read_nand_status(status, false);
    if (!ok)
        pgme_debug_print(2, "The ERASE operation FAILED at block address %u. The Status Register value is 0x%08X.",
                         block, status);
    return ok;
}

bool PGME_NPFL_ALGORITHM::start_page_read(bool second_half, bool spare, bool command_only)
{
    // Small-page parts choose the area by command: 0x00 first half, 0x01 second half, 0x50 spare.
    // Large pages use 0x00 and reach the whole page through the column.
    const uint8_t pointer = m_small_page && second_half ? 0x01 : m_small_page && spare ? 0x50 : 0x00;
    if (!write_command(pointer)) return false;
    if (command_only) return true;
    // The address comes from m_address, so set_page_address must have been called for this page.
    if (!write_address_cycles(4)) return false;
    if (m_small_page) return sld_node_delay(m_node, 15) == SLD_NO_ERROR;
    // Large-page parts need the confirming 0x30; small-page parts start reading after the address.
    return write_command(0x30) && sld_node_delay(m_node, m_read_delay) == SLD_NO_ERROR;
}

bool PGME_NPFL_ALGORITHM::is_good_block(uint32_t block)
{
    // Large-page blocks pass unchecked; a bad one shows up when its erase or program fails.
    if (!m_small_page) return true;
    for (uint32_t page = 0; page < 2; ++page) {
        uint32_t word = 0;
        // The marker is read from the spare area of the first two pages. The recorded location
        // counts from 1, so 6 means column 5.
        set_page_address(block, page, m_bbm_location == 0 ? 0 : m_bbm_location - 1);
        // A marker that cannot be read makes the block count as bad, which costs a spare block but
        // loses no data.
        if (!start_page_read(false, true, false) || !read_data_cycle(word)) return false;
        pgme_debug_print(2, "Bad block checking at block address %u page %u is 0x%08X.", block, page, word);
        if (word != (m_bus_width == 16 ? 0xFFFFu : 0xFFu)) return false;
    }
    return true;
}

// ---- Host ECC -------------------------------------------------------------------

void PGME_NPFL_ALGORITHM::compute_ecc(const uint8_t* chunk, uint8_t ecc[3])
{
    // For each of the 7 bits of the byte index, odd[k] collects the parity of the bytes that have
    // the bit set and even[k] that of the others. The XOR of the bytes gives the column parities.
    unsigned odd[7] = {}, even[7] = {};
    uint8_t columns = 0;
    for (unsigned i = 0; i < 128; ++i) {
        const unsigned p = parity(chunk[i]);
        columns ^= chunk[i];
        for (unsigned k = 0; k < 7; ++k) ((i >> k) & 1u ? odd[k] : even[k]) ^= p;
    }
    auto col = [&](uint8_t mask) { return parity(columns & mask); };
    // A lone set bit 3 in byte 5 of an otherwise zero chunk gives 0x66, 0x15, 0x68; correct_ecc
    // finds the same pattern as the difference when that bit flips.
    ecc[0] = static_cast<uint8_t>(odd[3] << 7 | even[3] << 6 | odd[2] << 5 | even[2] << 4 | odd[1] << 3 | even[1] << 2 |
                                  odd[0] << 1 | even[0]);
    // Bits 6 and 7 here and bits 0 and 1 of the third byte stay 0. The page check in verify uses
    // that to tell written ECC bytes from an erased spare area.
    ecc[1] = static_cast<uint8_t>(odd[6] << 5 | even[6] << 4 | odd[5] << 3 | even[5] << 2 | odd[4] << 1 | even[4]);
    ecc[2] = static_cast<uint8_t>(col(0xF0) << 7 | col(0x0F) << 6 | col(0xCC) << 5 | col(0x33) << 4 | col(0xAA) << 3 |
                                  col(0x55) << 2);
}

bool PGME_NPFL_ALGORITHM::correct_ecc(const uint8_t stored[3], const uint8_t computed[3], uint8_t* chunk)
{
    const uint8_t x[3] = {static_cast<uint8_t>(stored[0] ^ computed[0]), static_cast<uint8_t>(stored[1] ^ computed[1]),
                          static_cast<uint8_t>(stored[2] ^ computed[2])};
    unsigned bits = 0;
    for (uint8_t b : x) bits += static_cast<unsigned>(__builtin_popcount(b));
    if (bits == 0) {
        if (m_extended_debug) pgme_debug_print(2, "ECC checking status : No error");
        return true;
    }
    // A single differing bit cannot come from the data, which would change ten of them, so the
    // stored code itself is damaged and the chunk is left as it is.
    if (bits == 1) {
        pgme_debug_print(2, "ECC checking status : ECC error");
        return true;
    }
    // One flipped data bit changes exactly one parity of each pair: seven index pairs and three
    // column pairs, ten bits in all. Other counts cannot be traced to one bit.
    if (bits != 10) {
        pgme_debug_print(2, "ECC checking status : Uncorrectable error");
        return false;
    }
    // LPk.odd sit at bit 2k+1 of bytes 0 and 1; CP5, CP3, CP1 at bits 7, 5, 3 of byte 2.
    unsigned offset = 0;
    // Reads the odd half of each pair as an index bit. A difference of 0x66, 0x15, 0x68 gives
    // offset 5 here and bit 3 below.
    for (unsigned k = 0; k < 7; ++k) offset |= ((k < 4 ? x[0] >> (2 * k + 1) : x[1] >> (2 * (k - 4) + 1)) & 1u) << k;
    const unsigned bit = ((x[2] >> 7) & 1u) << 2 | ((x[2] >> 5) & 1u) << 1 | ((x[2] >> 3) & 1u);
    pgme_debug_print(2, "ECC checking status : Correctable single bit error (offset: 0x%02X, bit: 0x%02X)", offset,
                     bit);
    if (m_extended_debug) pgme_debug_print(2, "Before error correction : datbuf[%u] : 0x%02X", offset, chunk[offset]);
    chunk[offset] = static_cast<uint8_t>(chunk[offset] ^ (1u << bit));
    if (m_extended_debug) pgme_debug_print(2, "After error correction : datbuf[%u] : 0x%02X", offset, chunk[offset]);
    return true;
}

// Builds the spare bytes for a small page; main must hold m_page_main bytes. Bytes without ECC
// stay 0xFF and so remain unprogrammed.
std::vector<uint8_t> PGME_NPFL_ALGORITHM::ecc_spare(const uint8_t* main) const
{
    std::vector<uint8_t> spare(m_spare, 0xFF);
    for (uint32_t chunk = 0; chunk * 128 < m_page_main; ++chunk) {
        uint8_t ecc[3];
        compute_ecc(main + chunk * 128, ecc);
        if (m_extended_debug)
            pgme_debug_print(2, "ECC[0]: 0x%02X; ECC[1]: 0x%02X; ECC[2]: 0x%02X", ecc[0], ecc[1], ecc[2]);
        // The four chunks of a 512-byte page go to spare bytes 2, 6, 9 and 12, three bytes each;
        // byte 5 stays free. Verify computes the same positions, so both must change together.
        const uint32_t at = chunk == 0 ? 2 : 3 * (chunk + 1);
        for (uint32_t i = 0; i < 3 && at + i < spare.size(); ++i) spare[at + i] = ecc[i];
    }
    return spare;
}

// ---- The bad-block table -----------------------------------------------------------

int PGME_NPFL_ALGORITHM::table_entry(uint32_t block) const
{
    // Old and new entries share one number range: below m_bad.size() the index is into the old
    // lists, above it into the new ones. New entries are searched first. Without a match the
    // result is -1.
    for (size_t i = 0; i < m_new_bad.size(); ++i)
        if (m_new_bad[i] == block) return static_cast<int>(m_bad.size() + i);
    for (size_t i = 0; i < m_bad.size(); ++i)
        if (m_bad[i] == block) return static_cast<int>(i);
    return -1;
}

void PGME_NPFL_ALGORITHM::forget_table()
{
    // 0 stands for "no table block known". m_header_flag and m_table_write_pending are not touched
    // here.
    m_table_block = 0;
    m_bad.clear(), m_replacement.clear(), m_new_bad.clear(), m_new_replacement.clear();
}

bool PGME_NPFL_ALGORITHM::find_bad_block_table()
{
    // One less than the number of reserved blocks, because the table itself takes one of them.
    const uint32_t limit = m_last_rba - m_first_rba;
    // Runs from the last reserved block down to the first, both included; comparing before the
    // decrement also works when the first block is 0.
    for (uint32_t b = m_last_rba + 1; b-- > m_first_rba;) {
        // The two pages in which write_bad_block_table puts its copies, so a copy that lost its
        // header is made up for by the other.
        for (uint32_t page : {0u, 16u}) {
            // The header first; the rest of the page only behind a table header.
            // Table words are 16 bits: two bus words on an 8-bit bus, one on a 16-bit bus.
            const uint32_t w = word_bytes(), header_words = 2 / w;
            std::vector<uint8_t> data(size_t{m_nand_single_page_size} * w, 0xFF);
            uint32_t status = 0;
            set_page_address(b, page, 0);
            // The wait leaves the flash in status output; 0x00 brings it back to data output
            // without starting the page again.
            if (!start_page_read(false, false, false) || !read_status_wait(status) || !write_command(0x00) ||
                !read_words(header_words, data.data()))
                return false;
            const uint32_t header = uint32_t(data[0]) << 8 | data[1];
            if (header != k_header && header != k_header_flagged) continue;
            // Continues in the same page read behind the header, which took two bytes on either
            // bus width.
            if (!read_words(m_nand_single_page_size - header_words, data.data() + 2)) return false;
            pgme_debug_print(2, "m_nand_bbt_total_bad_block: 0x%08X or %d", uint32_t(data[2]) << 8 | data[3],
                             int(uint32_t(data[2]) << 8 | data[3]));
            if (!parse_bad_block_table(data.data(), page_bytes(), limit, &m_header_flag, &m_bad, &m_replacement) ||
                !table_is_sound(m_bad, m_replacement, b, m_total_blocks, m_first_rba, m_last_rba)) {
                // Mended: a table whose entries cannot be right counts as missing (it was used as read).
                forget_table();
                m_header_flag = false;
                pgme_debug_print(2, "There is no bad block table in this NAND flash");
                return true;
            }
            m_table_block = b;
            pgme_debug_print(2, "Successfully found the bad block table at block address %u", b);
            return true;
        }
    }
    // No table is not an error: false is returned for failed bus cycles alone.
    pgme_debug_print(2, "There is no bad block table in this NAND flash");
    return true;
}

bool PGME_NPFL_ALGORITHM::parse_bad_block_table(const uint8_t* page, size_t n, uint32_t limit, bool* flagged,
                                                std::vector<uint32_t>* bad, std::vector<uint32_t>* replacement)
{
    if (n < 4) return false;
    // Words have the high byte first: header, count, then pairs of bad block and replacement. A1
    // 01 00 02 00 09 00 38 00 03 00 39 is a flagged table that maps 9 to 56 and 3 to 57.
    const uint32_t header = uint32_t(page[0]) << 8 | page[1], count = uint32_t(page[2]) << 8 | page[3];
    // Rejected: no header, more entries than the reserved area can replace, or than the page holds.
    if ((header != k_header && header != k_header_flagged) || count > limit || 4 + 4 * size_t(count) > n) return false;
    *flagged = header == k_header_flagged;
    // Reached after the checks, so a rejected page leaves the caller's lists as they were.
    bad->clear(), replacement->clear();
    for (uint32_t k = 0; k < count; ++k) {
        bad->push_back(uint32_t(page[4 + 4 * k]) << 8 | page[5 + 4 * k]);
        replacement->push_back(uint32_t(page[6 + 4 * k]) << 8 | page[7 + 4 * k]);
    }
    return true;
}

bool PGME_NPFL_ALGORITHM::table_is_sound(const std::vector<uint32_t>& bad, const std::vector<uint32_t>& replacement,
                                         uint32_t table_block, uint32_t blocks, uint32_t first_reserved,
                                         uint32_t last_reserved)
{
    // Checks what the page parser cannot know: whether the block numbers fit this flash and its
    // reserved area.
    if (bad.size() != replacement.size()) return false;
    std::vector<uint32_t> seen;
    for (size_t k = 0; k < bad.size(); ++k) {
        const uint32_t b = bad[k], r = replacement[k];
        // A bad block lies in the data area; its replacement in the reserved
        // area, never the table's own block.
        if (b >= blocks || (b >= first_reserved && b <= last_reserved)) return false;
        if (r < first_reserved || r > last_reserved || r >= blocks || r == table_block) return false;
        seen.push_back(b);
        seen.push_back(r);
    }
    // Sorting puts equal numbers side by side. Two bad blocks mapped to the same replacement, such
    // as 9 to 56 and 3 to 56, are rejected here.
    std::sort(seen.begin(), seen.end());
    return std::adjacent_find(seen.begin(), seen.end()) == seen.end();
}

void PGME_NPFL_ALGORITHM::sort_bad_block_table(std::vector<uint32_t>& bad, std::vector<uint32_t>& replacement)
{
    // Sorts index numbers instead of the lists, so that each replacement stays with its bad block:
    // {9, 3} with {56, 57} becomes {3, 9} with {57, 56}.
    std::vector<size_t> order(bad.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return bad[a] < bad[b]; });
    std::vector<uint32_t> b2, r2;
    for (size_t i : order) b2.push_back(bad[i]), r2.push_back(replacement[i]);
    bad.swap(b2), replacement.swap(r2);
}

bool PGME_NPFL_ALGORITHM::write_bad_block_table(bool header_flag)
{
    if (m_bad.size() >= 2) sort_bad_block_table(m_bad, m_replacement);
    std::vector<uint8_t> words;
    // The high byte goes first, as parse_bad_block_table expects it.
    auto put = [&](uint32_t w) { words.push_back(uint8_t(w >> 8)), words.push_back(uint8_t(w)); };
    put(header_flag ? k_header_flagged : k_header);
    put(static_cast<uint32_t>(m_bad.size()));
    for (size_t k = 0; k < m_bad.size(); ++k) put(m_bad[k]), put(m_replacement[k]);
    // The rest of the page is 0xFF, and program_page is handed a full page of bytes.
    words.resize(std::max<size_t>(words.size(), page_bytes()), 0xFF);
    // A 16-bit bus takes each table word whole: its bytes go low byte first like image data.
    if (word_bytes() == 2)
        for (size_t i = 0; i + 1 < words.size(); i += 2) std::swap(words[i], words[i + 1]);
    // The downward search must not run into a bad block. With an empty table the value is one that
    // no block number reaches.
    const uint32_t highest_bad = m_bad.empty() ? 0xFFFFFFFFu : *std::max_element(m_bad.begin(), m_bad.end());
    const bool known = m_table_block != 0;
    // A known table is rewritten in its own block first; otherwise the search starts at the end of
    // the reserved area, while replacement blocks are handed out from its start.
    for (uint32_t b = known ? m_table_block : m_last_rba; b >= m_first_rba && b != highest_bad; --b) {
        // A replacement block holds data: the table goes elsewhere.
        const bool used = std::find(m_replacement.begin(), m_replacement.end(), b) != m_replacement.end();
        if (!used && ((known && b == m_table_block) || is_good_block(b)) && erase_block(b) &&
            program_page(b, 0, 0, words.data(), page_bytes()) && program_page(b, 16, 0, words.data(), page_bytes())) {
            m_table_block = b;
            pgme_debug_print(2, "The bad block table was programmed successfully at block address %u.", b);
            return true;
        }
        if (!used) {
            // A half-written table must not be found later.
            unsigned attempt = 0;
            // The erase is repeated until neither page shows a table header, at most 100 times. A
            // page that cannot be read ends the attempts.
            for (; attempt < 100; ++attempt) {
                std::vector<uint8_t> p0, p16;
                erase_block(b);
                if (!read_page(b, 0, 0, false, p0) || !read_page(b, 16, 0, false, p16)) break;
                // Drops the lowest bit, so the plain and the flagged header are both recognized.
                auto head = [&](const std::vector<uint8_t>& d) { return first_word(d) & 0xFFFE; };
                if (head(p0) != k_header && head(p16) != k_header) break;
            }
            if (attempt == 100)
                pgme_debug_print(2,
                                 "Failed to clear the header of the bad block table stored in the bad block address "
                                 "%u after %d attempts.",
                                 b, 100);
        }
        // Without this the unsigned counter would wrap below 0 when the reserved area starts at
        // block 0.
        if (b == 0) break;
    }
    // Mended: a table that no reserved block would take failed the step with no cause named.
    return refuse(
        text("The bad block table could not be written to any block of the NAND flash's reserved block "
             "area (blocks %u to %u)",
             m_first_rba, m_last_rba));
}

bool PGME_NPFL_ALGORITHM::find_replacement_block(uint32_t bad, uint32_t& replacement)
{
    // Starts behind the highest replacement handed out so far, so a block that was given up is not
    // tried again. With 1000 and 1002 in use, the first candidate is 1003.
    uint32_t candidate = m_first_rba;
    for (uint32_t r : m_replacement) candidate = std::max(candidate, r + 1);
    for (uint32_t r : m_new_replacement) candidate = std::max(candidate, r + 1);
    for (; candidate <= m_last_rba; ++candidate) {
        // The block that holds the table must not be erased for data.
        if (m_table_block != 0 && candidate == m_table_block) continue;
        if (!is_good_block(candidate)) continue;
        status_message(
            text("Erasing NAND flash replaced block address %u to replace bad block address %u", candidate, bad));
        // The erase both prepares the block and tests it; on failure the search moves to the next
        // candidate.
        if (erase_block(candidate)) {
            replacement = candidate;
            return true;
        }
    }
    // Mended: running out of replacement blocks failed the step with no cause named.
    return refuse(
        text("No good block is left in the NAND flash's reserved block area (blocks %u to %u) to replace "
             "bad block %u",
             m_first_rba, m_last_rba, bad));
}

bool PGME_NPFL_ALGORITHM::merge_new_entries()
{
    // Both ends belong to the area, hence the + 1.
    const uint32_t reserved = m_last_rba - m_first_rba + 1;
    PGME_CHECK(m_bad.size() + m_new_bad.size() <= reserved,
               "(m_nand_bbt_total_bad_block + vir_bbt_total_bad_block) <= temp_size", k_npfl_source);
    // Both lists get their new entries at the same place, so that equal indexes still belong
    // together.
    m_bad.insert(m_bad.begin(), m_new_bad.begin(), m_new_bad.end());
    m_replacement.insert(m_replacement.begin(), m_new_replacement.begin(), m_new_replacement.end());
    m_new_bad.clear(), m_new_replacement.clear();
    pgme_debug_print(2, "Total bad block = %zu", m_bad.size());
    // One reserved block has to stay free for the table: an area of 21 blocks can replace 20.
    if (m_bad.size() > reserved - 1) {
        status_message(text("Total bad block (%zu blocks) exceed the size of reserved block area (%u blocks)",
                            m_bad.size(), reserved));
        return false;
    }
    return true;
}

// ---- Erase and program --------------------------------------------------------------

bool PGME_NPFL_ALGORITHM::image_spares_reserved_area(PGM_CHAIN_ELEMENT* e, const std::vector<CHILD>& children,
                                                     const uint8_t* image)
{
    // The ten characters that may stand at the start of the reserved area in an image; the
    // comparison leaves out the terminating zero.
    static const char marker[] = "PBRPGMNAND";
    const uint64_t image_bytes = (uint64_t{e->get_bitfield()->get_sec_bit_size(m_flash_index)} + 7) / 8;
    for (const CHILD& c : children) {
        // The range checked is the part shared by the child, the reserved area and the image. When
        // they do not meet, end lies at or below first and the loop does not run.
        const uint64_t first = std::max<uint64_t>(c.start, m_rba_start);
        const uint64_t end = std::min<uint64_t>({uint64_t{c.start} + c.size, uint64_t{m_rba_end} + 1, image_bytes});
        for (uint64_t a = first; a < end; ++a) {
            // 0xFF equals the erased state, so skipping it on the flash loses nothing.
            if (image[a] == 0xFF) continue;
            if (a - m_rba_start < sizeof marker - 1 && image[a] == uint8_t(marker[a - m_rba_start])) continue;
            return refuse(
                text("The programming file holds data at address 0x%08X, inside the NAND flash's reserved "
                     "block area (0x%08X - 0x%08X), which takes no image data",
                     unsigned(a), m_rba_start, m_rba_end));
        }
    }
    return true;
}

bool PGME_NPFL_ALGORITHM::erase_nand(unsigned position, bool program_follows)
{
    if (m_last_percent != 0) progress(0, 1);
    const unsigned op = program_follows ? PGM_OP_PROGRAM : PGM_OP_ERASE;
    // Before a program run, children marked for either operation make the element active, but the
    // blocks erased are those of the children to be programmed.
    set_active_device(ANY_ADDRESS, PGM_OP_ERASE | (program_follows ? PGM_OP_PROGRAM : 0u), position, false, true);
    PGM_CHAIN_ELEMENT* e = first_active();
    if (e == nullptr || !m_node_open) return false;
    const std::vector<CHILD> children = work_children(e, op);
    // Mended: image data in the reserved block area was skipped and the run
    // passed; such a file is refused before the flash is touched.
    const uint8_t* image = e->get_bitfield() ? e->get_bitfield()->get_sec_base_address(m_flash_index) : nullptr;
    if (program_follows && image != nullptr && !image_spares_reserved_area(e, children, image)) return false;
    // The table must be known first: it tells which blocks to leave alone and which replacements
    // to erase in their place.
    if (!find_bad_block_table()) return false;
    // The total counts blocks touched, not bytes: with 0x20000-byte blocks, 0x20000 bytes from
    // 0x10000 on touch two blocks.
    uint64_t total = 0, done = 0;
    for (const CHILD& c : children)
        total += (uint64_t(c.start) + c.size + block_bytes() - 1) / block_bytes() - c.start / block_bytes();
    unsigned manufacturer = 0, developed = 0;
    bool ok = true, nand_processed = false, full_applied = false;
    bool announced = false;
    for (const CHILD& c : children) {
        if (!ok) break;
        if (!announced)
            status_message(text("Erasing NAND flash device at device chain position %d", e->get_position() + 1));
        announced = true;
        pgme_debug_print(2, "The start address (byte addressing) of the child %u is 0x%08X or %d", c.index, c.start,
                         int(c.start));
        pgme_debug_print(2, "The size (in byte) of the child %u is 0x%08X or %d", c.index, c.size, int(c.size));
        nand_processed = nand_processed || c.nand;
        // Reserved blocks are erased too when the setting is on, the whole-flash child is
        // processed and no program follows.
        const bool full = m_full_chip_erase && c.nand && !program_follows;
        full_applied = full_applied || full;
        const uint32_t first = c.start / block_bytes(),
                       last = c.size == 0 ? first : (c.start + c.size - 1) / block_bytes();
        // Progress sits in the loop step so that blocks left by continue are counted as well.
        for (uint32_t b = first; b <= last && ok; ++b, progress(++done, total)) {
            if (stopped()) return false;
            if (in_rba(b)) {
                // The result is ignored, since a reserved block that fails here holds no image
                // data.
                if (full) erase_block(b);
                continue;
            }
            const int entry = table_entry(b);
            if (entry >= 0) {
                // A reference into the list, so that a new replacement found below goes straight
                // into the table entry.
                uint32_t& rep = size_t(entry) < m_replacement.size()
                                    ? m_replacement[size_t(entry)]
                                    : m_new_replacement[size_t(entry) - m_replacement.size()];
                status_message(
                    text("Erasing the replaced block address %u to replace the bad block address %u", rep, b));
                if (is_good_block(rep) && erase_block(rep)) continue;
                ++developed;
                ok = find_replacement_block(b, rep);
                continue;
            }
            pgme_debug_print(2, "Erasing NAND flash block address %u", b);
            // With the flagged header the table is taken as complete and the marker is not read;
            // otherwise a marked block is not erased but replaced.
            const bool good = m_header_flag || is_good_block(b);
            if (good && erase_block(b)) continue;
            // A block with a good marker that fails to erase has worn out in use; one with a bad
            // marker came so from the manufacturer.
            ++(good ? developed : manufacturer);
            m_new_bad.push_back(b);
            uint32_t rep = 0;
            ok = find_replacement_block(b, rep);
            // Added even when the search failed, so that the two lists keep the same length.
            m_new_replacement.push_back(rep);
        }
    }
    if (!ok) {
        m_new_bad.clear(), m_new_replacement.clear();
        return false;
    }
    // Noted before the merge, which empties the list of new entries.
    const bool found_new = !m_new_bad.empty();
    pgme_debug_print(2, "Number of bad block marked by manufacturer = %u", manufacturer);
    pgme_debug_print(2, "Bad block developed during operation = %u", developed);
    if (!merge_new_entries()) return false;
    // Once the whole flash was erased the table must be stored with the flagged header, so a table
    // without it has to be written again.
    if (nand_processed && !m_header_flag) m_table_write_pending = true;
    if (m_table_write_pending || m_table_block == 0 || found_new) {
        const bool blank_requested = count(PGM_OP_BLANK_CHECK, false, true, position) != 0;
        // Mended: after a full-chip erase that no program follows the table is
        // written back now; it was left pending and then forgotten.
        if (program_follows && (!blank_requested || full_applied)) {
            // The program step writes the table at its end, together with bad blocks found while
            // programming, which saves one erase of the table block.
            m_table_write_pending = true;
        } else {
            if (!write_bad_block_table(m_header_flag || nand_processed)) return false;
            m_table_write_pending = false;
        }
    }
    progress(1, 1);
    // Kept in memory when a program follows, because that step uses the replacements without
    // reading the table again.
    if (!program_follows) forget_table();
    return true;
}

bool PGME_NPFL_ALGORITHM::program_page(uint32_t block, uint32_t page, uint32_t column, const uint8_t* data, uint32_t n)
{
    // column counts bus words, n image bytes (one bus word per two bytes on a 16-bit bus).
    const bool second_half = m_small_page && m_bus_width == 8 && column >= 256;
    // On an 8-bit bus the column byte reaches 256 bytes, so column 300 is sent as 44 with the
    // second-half command.
    set_page_address(block, page, second_half ? column - 256 : column);
    uint32_t status = 0;
    // Selects the half of the page before 0x80 starts the data input.
    if (m_small_page && !write_command(second_half ? 0x01 : 0x00)) return false;
    if (!write_command(0x80) || !write_address_cycles(4) || !select_instruction(k_write)) return false;
    const uint32_t w = word_bytes();
    std::vector<uint8_t> main(page_bytes(), 0xFF);
    // The page is padded with 0xFF, which leaves flash bits unprogrammed, and data beyond the page
    // end is cut off.
    std::memcpy(main.data() + column * w, data, std::min(n, page_bytes() - column * w));
    for (uint32_t i = column; i < m_page_main; ++i)
        if (sld_node_access_dr(m_node, m_bus_width, &main[i * w], nullptr, 0) != SLD_NO_ERROR ||
            sld_node_rti(m_node, 1) != SLD_NO_ERROR)
            return false;
    // The spare bytes follow the main bytes directly in the same data input. The ECC covers the
    // padded page, including what lies before column.
    if (m_small_page && m_ecc)
        for (uint8_t s : ecc_spare(main.data()))
            if (sld_node_access_dr(m_node, 8, &s, nullptr, 0) != SLD_NO_ERROR ||
                sld_node_rti(m_node, 1) != SLD_NO_ERROR)
                return false;
    // 0x10 starts the programming of what was loaded; the status read below waits for it and
    // reports the result.
    if (!write_command(0x10)) return false;
    if (read_nand_status(status, false)) return true;
    pgme_debug_print(2,
                     "The PROGRAM operation FAILED at block address %u page %u. The Status Register value is 0x%08X.",
                     block, page, status);
    return false;
}

bool PGME_NPFL_ALGORITHM::program_block(uint32_t block, uint32_t first_page, uint32_t column, const uint8_t* image,
                                        const CHILD& c, uint64_t done)
{
    // Just the first page may start inside the page. done is the caller's value copied, so after a
    // failure the whole span can be written again to another block.
    for (uint32_t p = first_page; p < m_pages_per_block && done < c.size; ++p, column = 0) {
        const uint32_t n =
            static_cast<uint32_t>(std::min<uint64_t>(page_bytes() - column * word_bytes(), c.size - done));
        const uint8_t* data = image + c.start + done;
        done += n;
        // An erased page already reads as 0xFF. With ECC on it is still written, so that its ECC
        // bytes get stored.
        if (!m_ecc && all_bytes_ff(data, n)) continue;
        if (!program_page(block, p, column, data, n)) return false;
    }
    return true;
}

bool PGME_NPFL_ALGORITHM::program(unsigned position)
{
    // Expects a preceding erase with program_follows set, which leaves the block replacements in
    // memory and possibly a table still to be written.
    pgme_post(pgme_msg_performing_program());
    progress(0, 1);
    set_active_device(ANY_ADDRESS, PGM_OP_PROGRAM, position, false, true);
    PGM_CHAIN_ELEMENT* e = first_active();
    if (e == nullptr || !m_node_open) return false;
    const uint8_t* image = e->get_bitfield() ? e->get_bitfield()->get_sec_base_address(m_flash_index) : nullptr;
    if (image == nullptr) return refuse("The NAND flash image is missing");
    const std::vector<CHILD> children = work_children(e, PGM_OP_PROGRAM);
    if (!image_spares_reserved_area(e, children, image)) {
        // Drops what erase had left for this step, so that a later run starts without it.
        m_table_write_pending = false;
        forget_table();
        return false;
    }
    uint64_t total = 0, overall = 0;
    for (const CHILD& c : children) total += c.size;
    unsigned developed = 0;
    bool nand_processed = false, announced = false;
    for (const CHILD& c : children) {
        if (!announced)
            status_message(text("Programming NAND flash device at device chain position %d", e->get_position() + 1));
        announced = true;
        nand_processed = nand_processed || c.nand;
        pgme_debug_print(2, "The start address (byte addressing) of the child %u is 0x%08X or %d", c.index, c.start,
                         int(c.start));
        pgme_debug_print(2, "The size (in byte) of the child %u is 0x%08X or %d", c.index, c.size, int(c.size));
        const uint32_t first = c.start / block_bytes(),
                       last = c.size == 0 ? first : (c.start + c.size - 1) / block_bytes();
        // With 0x20000-byte blocks and 2048-byte pages on an 8-bit bus, start 0x21234 gives block
        // 1, page 2 and column 0x234.
        uint32_t page = (c.start % block_bytes()) / page_bytes(), column = c.start % page_bytes() / word_bytes();
        uint64_t done = 0;
        for (uint32_t b = first; b <= last && done < c.size; ++b, page = 0, column = 0) {
            if (stopped()) return false;
            // The share of the child that belongs to this block; the offset moves by it whether
            // the block is written, replaced or skipped.
            const uint64_t span = std::min<uint64_t>(
                c.size - done, uint64_t(m_pages_per_block - page) * page_bytes() - column * word_bytes());
            if (in_rba(b)) {
                // Reserved blocks receive no data; the image keeps its flash addresses.
                done += span, overall += span;
                continue;
            }
            const int entry = table_entry(b);
            uint32_t target = b;
            if (entry >= 0) {
                target = size_t(entry) < m_replacement.size() ? m_replacement[size_t(entry)]
                                                              : m_new_replacement[size_t(entry) - m_replacement.size()];
                status_message(text("Programming NAND flash replaced block address %u to replace bad block address %u",
                                    target, b));
            }
            bool ok = program_block(target, page, column, image, c, done);
            // The entry is created with a placeholder so that table_entry finds it in the loop
            // below, which fills in the real block.
            if (!ok && entry < 0) m_new_bad.push_back(b), m_new_replacement.push_back(0);
            // Writes the same span to one replacement after another until one takes it. Running
            // out of reserved blocks ends the step with a message.
            while (!ok) {
                ++developed;
                uint32_t rep = 0;
                if (!find_replacement_block(b, rep)) return false;
                const int k = table_entry(b);
                (size_t(k) < m_replacement.size() ? m_replacement[size_t(k)]
                                                  : m_new_replacement[size_t(k) - m_replacement.size()]) = rep;
                status_message(
                    text("Programming NAND flash replaced block address %u to replace bad block address %u", rep, b));
                ok = program_block(rep, page, column, image, c, done);
            }
            done += span, overall += span;
            // One more than the total keeps the display at 99 percent or less until the table is
            // written too.
            progress(overall, total + 1);
        }
    }
    pgme_debug_print(2, "Bad block developed during operation = %u", developed);
    const bool developed_any = !m_new_bad.empty();
    bool ok = merge_new_entries();
    // Written after the data, so that blocks which failed during programming are part of the
    // table.
    if (ok && (m_table_write_pending || developed_any)) ok = write_bad_block_table(m_header_flag || nand_processed);
    if (ok) progress(1, 1);
    m_table_write_pending = false;
    forget_table();
    return ok;
}

// ---- Verify, blank-check and examine ----------------------------------------------------

bool PGME_NPFL_ALGORITHM::read_page(uint32_t block, uint32_t page, uint32_t column, bool header,
                                    std::vector<uint8_t>& out)
{
    const bool second = m_small_page && m_bus_width == 8 && column >= 256;
    set_page_address(block, page, second ? column - 256 : column);
    uint32_t status = 0;
    // start_page_read leaves the flash busy. After the status wait 0x00 returns to data output,
    // else status words would be read as data.
    if (!start_page_read(second, false, false) || !read_status_wait(status) || !write_command(0x00)) return false;
    // Bytes, low byte first on a 16-bit bus; column counts bus words.
    out.assign(size_t{m_nand_single_page_size} * word_bytes(), 0xFF);
    // The header path returns whole pages, so it is used for reads that start at column 0.
    if (header && column == 0) return read_page_with_header(m_nand_single_page_size, out.data(), false);
    // The data lands at its own column in the page buffer; the bytes before it stay 0xFF.
    return read_words_to_devices(m_nand_single_page_size - column, out.data() + column * word_bytes());
}

bool PGME_NPFL_ALGORITHM::verify_blank_check_exam(unsigned position, bool verify, bool examine)
{
    // Examine wins over verify when both are set.
    const unsigned op = examine ? PGM_OP_EXAMINE : verify ? PGM_OP_VERIFY : PGM_OP_BLANK_CHECK;
    if (examine)
        pgme_post(pgme_msg_performing_examine());
    else if (verify)
        pgme_post(pgme_msg_performing_verify("standard "));
    else
        pgme_post(pgme_msg_performing_blank_check());
    if (m_last_percent != 0) progress(0, 1);
    // Unlike erase and program, this moves on to the next flash when the first has no child with
    // this operation.
    set_active_device(ANY_ADDRESS, op, position, true, true);
    PGM_CHAIN_ELEMENT* e = first_active();
    if (e == nullptr || !m_node_open) return false;
    // A table that erase extended for the following program is kept as it is.
    if (m_table_block == 0 && m_bad.empty() && !find_bad_block_table()) return false;
    std::vector<CHILD> children = work_children(e, op);
    const uint8_t* image = e->get_bitfield() ? e->get_bitfield()->get_sec_base_address(m_flash_index) : nullptr;
    if (image == nullptr && verify) return refuse("The NAND flash image is missing");
    // Mended: a verify passed over image data that the reserved block area never receives.
    if (verify && !examine && !image_spares_reserved_area(e, children, image)) return false;
    // Mended: a NAND flash named larger than the part behind the loader was
    // read over the whole named size, past the end of the part, and written
    // so (a 1-Gbit file for an 8-Mbit part); an examine reads the part found.
    const uint64_t found_bytes = m_density / 8;
    if (examine)
        for (CHILD& c : children)
            if (c.nand)
                c.size = static_cast<uint32_t>(
                    std::min<uint64_t>(c.size, found_bytes - std::min<uint64_t>(found_bytes, c.start)));
    uint64_t total = 0, overall = 0;
    for (const CHILD& c : children) total += c.size;
    const char* what = examine ? "Examining" : verify ? "Verifying" : "Blank-checking";
    status_message(text("%s NAND flash device at device chain position %d", what, e->get_position() + 1));
    for (const CHILD& c : children) {
        pgme_debug_print(2, "The start address (byte addressing) of the child %u is 0x%08X or %d", c.index, c.start,
                         int(c.start));
        pgme_debug_print(2, "The size (in byte) of the child %u is 0x%08X or %d", c.index, c.size, int(c.size));
        // Filled with 0xFF so that reserved blocks, which are not read, appear as erased in the
        // result.
        std::vector<uint8_t> exam(examine ? c.size : 0, 0xFF);
        const uint32_t first = c.start / block_bytes();
        uint32_t last = (c.start + c.size) / block_bytes();
        // A range that ends exactly on a block boundary does not reach into the next block:
        // 0x40000 bytes from 0 with 0x20000-byte blocks end in block 1, not 2.
        if ((c.start + c.size) % block_bytes() == 0 && last != 0) --last;
        const uint32_t w = word_bytes();
        uint32_t page = (c.start % block_bytes()) / page_bytes(), column = c.start % page_bytes() / w;
        uint64_t h = 0;
        for (uint32_t b = first; b <= last && h < c.size; ++b, page = 0, column = 0) {
            if (stopped()) return false;
            // Reserved blocks hold the table and replacements, not image data at their own
            // address, so they are neither compared nor examined.
            if (in_rba(b)) {
                if (c.nand)
                    h += std::min<uint64_t>(c.size - h, uint64_t(m_pages_per_block - page) * page_bytes() - column * w);
                continue;
            }
            uint32_t source = b;
            const int entry = table_entry(b);
            if (entry >= 0) {
                // Erase and program have merged or dropped their new entries by now, so the index
                // lies within m_replacement.
                source = m_replacement[size_t(entry)];
                pgme_debug_print(2, "Block address %u is a bad block", b);
                pgme_debug_print(
                    2, "Reading the data stored in the replaced block address %u to replace the bad block address %u",
                    source, b);
            } else if (!m_header_flag && !is_good_block(b)) {
                // Reported for information; the block is still read, as it has no replacement.
                pgme_debug_print(2, "Block address %u is a bad block", b);
            }
            for (uint32_t p = page; p < m_pages_per_block && h < c.size; ++p, column = 0) {
                const uint32_t s = static_cast<uint32_t>(std::min<uint64_t>(c.size - h, page_bytes() - column * w));
                std::vector<uint8_t> data;
                // Verify reads by header for the whole-flash child only, while blank check and
                // examine use it for pages too.
                const bool header = m_header_read && column == 0 && (examine || !verify || c.nand);
                bool good = false;
                // A page with an uncorrectable chunk is read again, up to three times in all.
                // Without host ECC the first read stands.
                for (unsigned attempt = 0; attempt < 3 && !good; ++attempt) {
                    if (!read_page(source, p, column, header, data)) return false;
                    good = true;
                    if (!m_ecc || !m_small_page) break;
                    for (uint32_t chunk = 0; chunk * 128 < m_page_main && good; ++chunk) {
                        // The same spare positions as in ecc_spare, counted from the end of the
                        // main bytes.
                        const uint32_t at = m_page_main + (chunk == 0 ? 2 : 3 * (chunk + 1));
                        const uint8_t* stored = &data[at];
                        // An erased spare area carries no ECC.
                        if (stored[1] > 0x3F || (stored[2] & 3u) != 0) break;
                        uint8_t computed[3];
                        compute_ecc(&data[chunk * 128], computed);
                        // Corrects the page buffer in place, so the compare or copy below sees the
                        // mended data.
                        good = correct_ecc(stored, computed, &data[chunk * 128]);
                    }
                }
                if (!good) return refuse(text("Uncorrectable ECC error in NAND flash block %u page %u", source, p));
                const uint32_t address = c.start + static_cast<uint32_t>(h);
                if (examine) {
                    std::memcpy(exam.data() + h, data.data() + column * w, s);
                } else {
                    for (uint32_t i = 0; i < s; ++i) {
                        // Verify compares with the image at the flash address; blank check expects
                        // 0xFF throughout. The first difference is reported with its address and
                        // ends the run.
                        const uint8_t want = verify ? image[address + i] : 0xFF;
                        if (data[column * w + i] == want) continue;
                        pgme_post(pgme_msg_operation_failed_for_device(
                            text("%s (address 0x%08X)", verify ? "Verify" : "Blank-Check", address + i),
                            e->get_position() + 1));
                        return false;
                    }
                }
                h += s, overall += s;
            }
            progress(overall, total);
        }
        // The bytes read go back into the element's image for the whole-flash child; pages are
        // read but not stored.
        if (examine && c.nand && !stopped()) {
            PGMIO_BITFIELD* bf = e->get_bitfield();
            PGME_CHECK(bf != nullptr && image != nullptr, "examine_data[i] != NULL", k_npfl_source);
            const uint32_t bytes = (bf->get_sec_bit_size(m_flash_index) + 7) / 8;
            // The examined file of a smaller part found holds that part only:
            // only its bytes of the named part's image are copied.
            const bool found_smaller = found_bytes < bytes && !bf->is_multiple_flash();
            const uint64_t kept = found_smaller ? found_bytes : bytes;
            // Starts as a copy of the present image, so bytes outside the examined range keep
            // their old content.
            std::vector<uint8_t> whole(image, image + kept);
            if (c.start < kept)
                std::memcpy(whole.data() + c.start, exam.data(), std::min<uint64_t>(exam.size(), kept - c.start));
            e->set_sfl(false);
            // The reserved area and the last flash address are stored with the element, so the
            // examined file knows the layout of the part.
            e->set_pgme_nrb_start_addr(m_rba_start);
            e->set_pgme_nrb_end_addr(m_rba_end);
            e->set_pgme_max_nrb_addr(static_cast<uint32_t>(m_density / 8 - 1));
            if (found_smaller) {
                // The examined file is the part found, named after it.
                const std::string found = PGM_CHAIN_ELEMENT::convert_cfi_name_to_nand(m_found_flash);
                status_message(text("The NAND flash behind the loader is %s (%llu bytes); the examined file holds it",
                                    found.c_str(), static_cast<unsigned long long>(found_bytes)));
                // Rebuilds the image with the density and name of the part found; the element's
                // flash device is renamed to match.
                if (!bf->init_sec_bitfield(m_density, found, whole.data())) return false;
                e->set_sec_device_name(found);
            } else {
                e->init_sec_bitfield(whole.data(), m_flash_index);
            }
            // Marks the child as examined in the element once its data is in place.
            e->set_child_operation_mask(PGM_OP_EXAMINE, c.index);
        }
    }
    if (stopped()) return false;
    progress(1, 1);
    return true;
}
