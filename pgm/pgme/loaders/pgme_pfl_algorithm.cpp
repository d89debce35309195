// The parallel flash loader algorithm.
#include "pgme_pfl_algorithm.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdarg>
#include <cstdio>

#include "core_settings.h"
#include "debughub_api.h"
#include "pgme_clock.h"
#include "pgme_internal.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_user_flash_export.h"
#include "prog_common_crc.h"

namespace {

constexpr const char* k_pfl_source = "pgm/pgme/pgme_pfl_algorithm";
// discover accepts a hub node as the loader when both its manufacturer id and its node id equal
// these two values. Other nodes on the hub are passed over.
constexpr uint32_t k_maker = 110, k_pfl_node = 5;
constexpr unsigned k_flash_block = 7;
// These bits are tested with AND against a child's operation mask, so one child may take part in
// several passes. A mask of 0 takes the child out of every selection.
constexpr unsigned k_op_program = 0x01, k_op_verify = 0x02, k_op_blank = 0x04, k_op_exam = 0x08;
// Holds bit 7 plus the program bit (0x80 | 0x01), so a child marked for programming alone is also
// picked by the erase walk. A child marked for erase by bit 7 alone is not picked by the program
// pass, which tests 0x01.
constexpr unsigned k_op_erase_work = 0x81;
constexpr unsigned k_user_compare_in_loader = 81, k_user_verify_options = 93;
// Size of one query read in the 16-bit view of query_pass, where CFI entry n sits at byte 2 * n.
// The 576 bytes therefore reach entry 287, and the accessors there return 0 for anything beyond.
constexpr uint32_t k_query_bytes = 576;
constexpr uint64_t k_wait_ms = 500, k_access_limit_ms = 60000;  // the access handshake
constexpr uint64_t k_program_limit_ms = 60000;                   // a FIFO programming pass
constexpr unsigned k_config_instruction = 28;                     // starts the configuration

// Process-wide: the last loader seen, the information-register length and
// the last progress percentage.
uint32_t g_ip_version = 0;
// Set by discover: 23 bits for loaders up to version 5 and 32 bits from version 6. Only the 32-bit
// form has room for the flash number, which goes into bits 27 and up.
uint32_t g_info_bits = 23;
// No percentage can equal ~0u, so setting this value makes the next progress call report whatever
// it computes. Each pass resets it before it starts.
unsigned g_last_percent = ~0u;

// The attribute lets the compiler check the arguments against the format string, hence the
// separate declaration ahead of the definition.
std::string format(const char* f, ...) __attribute__((format(printf, 1, 2)));
// Builds the text in a fixed buffer, so a result longer than 511 characters is cut off there and
// does not overflow. Arguments must be of printf types, which is why callers pass c_str() for
// strings and cast 64-bit addresses to unsigned long long.
std::string format(const char* f, ...)
{
    char text[512];
    va_list args;
    va_start(args, f);
    std::vsnprintf(text, sizeof text, f, args);
    va_end(args);
    return text;
}

void jbi(const std::string& text) { pgme_post(pgme_msg_jbi_message(text)); }

// A fault of the programming file found on the way: reported, the step fails.
bool file_fault(const std::string& text)
{
    pgme_post(pgme_msg_processing_error(text));
    // The constant false lets bool functions write return file_fault(...). The walks, which return
    // a count, call it and then return 0 themselves.
    return false;
}

std::string past_blocks(uint64_t address)
{
    return format("Data of the programming file at byte address 0x%08llX lie past the last erase block of the CFI flash",
                  static_cast<unsigned long long>(address));
}

// Takes the zero-based element index and prints it one-based, as the other messages do. Callers
// test bits % 8 before dividing, because the byte loops below would otherwise lose the last
// partial byte.
std::string odd_bits(unsigned k)
{
    return format("The flash image of the programming file for device %u is not a whole number of bytes", k + 1);
}

}  // namespace

// The ini values of a run (read by init).
struct PGME_PFL_ALGORITHM::SETTINGS {
    // The initial values match the defaults in read, so the record is usable before the first
    // init. A pulse of 0 means that the programming time of the flash record stands.
    int word_pulse = 0, buff_pulse = 0, retry = 2;
    bool use_word = false, default_mode = false, ignore_mismatch = false, debug_cfi = false;
    bool overwrite_set = false, set_orvix = false, overwrite_mode = false, mode_word = false;
    bool overwrite_id = false, force_fast = false, w42_area = true;
    // The FIFO state machine: attempts, status polls, failures before the
    // typical and the maximum delay become the default.
    int fifo_retry = 2, fifo_read_status = 2000, fifo_second = 2, fifo_third = 2;
    bool fifo_overwrite_status = false;
    uint32_t id = 0, id_extended = 0;
    int extra_clocks = 2;
    void read()
    {
        // A non-zero pulse replaces the typical time taken from a database row in match_database.
        // A user-defined part returns earlier there and keeps its own times.
        word_pulse = cfg_get_int_value("PGM_FLASH_WORD_PGM_PULSE_US", 0);
        buff_pulse = cfg_get_int_value("PGM_FLASH_BUFF_PGM_PULSE_US", 0);
        retry = cfg_get_int_value("PGM_PFL_PGM_N_RETRY", 2);
        use_word = cfg_is_on("PGM_FLASH_USE_WORD_PGM_MODE", false);
        default_mode = cfg_is_on("PGM_PFL_DEFAULT_MODE", false);
        // The overwrite values come in pairs: one switch says that an override is wanted, the
        // other carries the value. The value is used only with the switch on and enhanced() true;
        // otherwise a debug line is written or the override is ignored.
        overwrite_set = cfg_is_on("PGM_PFL_OVERWRITE_PARAM_ORVIX_NOSKARO", false);
        set_orvix = cfg_is_on("PGM_PFL_PARAM_ORVIX_NOSKARO", false);
        overwrite_mode = cfg_is_on("PGM_PFL_OVERWRITE_PARAM_WORD_NBUFFER", false);
        mode_word = cfg_is_on("PGM_PFL_PARAM_WORD_NBUFFER", false);
        overwrite_id = cfg_is_on("PGM_PFL_OVERWRITE_CFI_DEVICE_ID", false);
        id = static_cast<uint32_t>(cfg_get_int_value("PGM_PFL_CFI_DEVICE_ID", 0));
        id_extended = static_cast<uint32_t>(cfg_get_int_value("PGM_PFL_CFI_DEVICE_ID_OSKARO", 0));
        force_fast = cfg_is_on("PGM_IP_FORCE_USE_FAST_FENNICK", false);
        // The range 1 to 3 matters later: fifo_program shifts this number into the settings word
        // from bit 13 and chooses its padding clocks by the values 3, 2 or other.
        extra_clocks = std::clamp(cfg_get_int_value("PGM_IP_FAST_CABLE_EXTRA_CLK", 2), 1, 3);
        ignore_mismatch = cfg_is_on("PGM_PFL_IGNORE_FLASH_DEVICE_ID_MISMATCH", false);
        debug_cfi = cfg_is_on("PGME_PFL_EXTENSIVE_DEBUG_MSG", false);
        w42_area = cfg_is_on("PGME_PFL_W42_AREA_PROGRAMMING", true);
        fifo_retry = cfg_get_int_value("PGM_PFL_FIFOSM_N_RETRY", 2);
        fifo_overwrite_status = cfg_is_on("PGM_PFL_OVERWRITE_FIFOSM_N_READ_STATUS", false);
        fifo_read_status = cfg_get_int_value("PGM_PFL_FIFOSM_N_READ_STATUS", 2000);
        fifo_second = cfg_get_int_value("PGM_PFL_FIFOSM_N_SECOND_ATTEMPTS", 2);
        fifo_third = cfg_get_int_value("PGM_PFL_FIFOSM_N_THIRD_ATTEMPTS", 2);
    }
    // Reads the process-wide loader version at the moment of the call, so the answer means
    // something only after discover has stored the version. Before that the version is 0 and the
    // result is false.
    bool enhanced() const { return g_ip_version >= 5 && !default_mode; }
};

namespace {
// One record shared by every instance of the algorithm. init refreshes it from the ini values, so
// all later steps of the run see the same settings; the pointer is never null.
PGME_PFL_ALGORITHM::SETTINGS* settings()
{
    static PGME_PFL_ALGORITHM::SETTINGS s;
    return &s;
}
}  // namespace

// The base class takes its device chain from jtag_chain in the initialiser list, so that pointer
// must not be null. The hardware id is just stored here; discover turns it into a hardware name.
PGME_PFL_ALGORITHM::PGME_PFL_ALGORITHM(PGME_PROGRAMMER* programmer, PGME_JTAG_CHAIN* jtag_chain, PJI_CHAIN* chain_id,
                                       uint32_t hardware_id, bool flag)
    : PGME_JTAG_ALGORITHM(programmer, &jtag_chain->device_chain(), chain_id, jtag_chain, "PFL",
                          "PFL programming algorithm", "1.0", flag),
      m_hardware_id(hardware_id)
{
    // Selections compare device families with this mask: select_active_devices skips an element
    // whose flash device is of a family not set here, and collect_target_devices looks for family
    // 40 directly.
    set_family(40);
    PGME_CHECK(has_family(40), "family mask is not set", k_pfl_source);
}

// Catches a run that ended without finish. The node is closed before the hub it was opened
// through, and finish clears both flags, so nothing is closed twice.
PGME_PFL_ALGORITHM::~PGME_PFL_ALGORITHM()
{
    if (m_node_open) sld_node_close(m_node);
    if (m_hub_open) sld_hub_close(m_hub);
}

// Returns 0 until discover has found a loader in this process. The value then stays until the next
// loader is found, also across instances.
uint32_t PGME_PFL_ALGORITHM::loader_version() { return g_ip_version; }

// Dispatches one programmer step, with 0 as failure and non-zero as success. The argument a
// chooses between two passes of one step: PROGRAM programs when it is non-zero and erases when it
// is 0, VERIFY verifies or does a blank check. INIT has to come first, because the other steps use
// the open node and the flash records it leaves.
unsigned PGME_PFL_ALGORITHM::step(PGME_STEP s, unsigned index, unsigned a, unsigned, uint32_t*)
{
    switch (s) {
        case PGME_STEP::INIT: return init(index);
        case PGME_STEP::PROGRAM: return program(index, a != 0);
        case PGME_STEP::VERIFY: return verify(index, a != 0);
        case PGME_STEP::EXAM: return exam(index);
        // Nothing is done for this flash, but the step must not count as failed, hence the
        // constant 1.
        case PGME_STEP::SECURE: return 1;
        case PGME_STEP::END: return end(index);
        default:
            MSG_INTERNAL_ERROR::report("Invalid operation", PGME_MODULE, k_pfl_source, __LINE__);
    }
}

// ---- Elements and their flash children ------------------------------------

bool PGME_PFL_ALGORITHM::has_loader_data(unsigned k) const
{
    // Three marks are accepted: the element is a loader element, its loader was detected (discover
    // sets that flag), or it has a child for this loader. Elements that belong to the NAND or
    // quad-SPI loader are excluded even when one of these marks is set.
    const PGM_CHAIN_ELEMENT* e = element(k);
    return e && (e->is_pfl() || e->get_pfl_ip_present() || e->has_pfl_child()) && !other_loader(e);
}

bool PGME_PFL_ALGORITHM::other_loader(const PGM_CHAIN_ELEMENT* e)
{
    // Mended: a NAND or quad-SPI flash child (which also sets the CFI child
    // flag) is its own loader's, not taken for a parallel flash.
    return e->has_npfl_child() || e->has_qpfl_child() || e->get_npfl_ip_present() || e->get_qpfl_ip_present();
}

// Gives the half-open range first to first + n of children to look at. With a file for several
// flashes this is the range of m_flash_index alone; otherwise it is all flash children, whatever
// m_flash_index holds. The element must exist.
void PGME_PFL_ALGORITHM::flash_children(unsigned k, uint32_t& first, uint32_t& n) const
{
    const PGM_CHAIN_ELEMENT* e = element(k);
    if (e->get_bitfield() && e->get_bitfield()->is_multiple_flash()) {
        first = e->get_n_page_before_flash_index(m_flash_index);
        n = e->get_n_children_in_one_flash(m_flash_index);
    } else {
        first = 0;
        n = e->get_n_children(static_cast<PGM_POF_BLOCK>(k_flash_block));
    }
}

int PGME_PFL_ALGORITHM::first_active() const
{
    for (unsigned k = 0; k < n_elements(); ++k)
        if (active(k)) return static_cast<int>(k);
    // Callers must test for -1 before using the result as an index, since the cast to unsigned
    // would turn it into a huge number.
    return -1;
}

// Marks the elements that have a child with one of the op_mask bits and, for an address of 0 or
// more, with data at that byte address. A negative address drops the address test. The call
// rewrites all active marks and may also move m_flash_index: restart sets it to 0 and next_flash
// lets it advance to the first flash that matches. Passes that work on a fixed flash therefore
// give false for both.
bool PGME_PFL_ALGORITHM::select_active_devices(int64_t address, unsigned op_mask, unsigned index, bool next_flash,
                                               bool restart)
{
    bool any = false;
    // Marks of the previous call are cleared over the whole table first, because the loop below
    // skips many elements with continue and would leave old marks standing.
    for (unsigned k = 0; k < m_n_entries; ++k) m_op_mask[k].set(PGME_ALG_OP_MASK::ACTIVE, false);
    for (unsigned k = 0; k < n_elements() && k < m_n_entries; ++k) {
        if (!has_loader_data(k) || (index != PGME_ALL_DEVICES && index != k)) continue;
        PGM_CHAIN_ELEMENT* e = element(k);
        // Mended: an element flagged for the loader but without flash children (a
        // naming query of no flash devices) takes no part instead of stopping the program.
        if (e->get_n_children(static_cast<PGM_POF_BLOCK>(k_flash_block)) < 1) continue;
        if (restart) m_flash_index = 0;
        const DIZ_IVOICE* device = e->get_sec_device(m_flash_index);
        PGME_CHECK(device != nullptr, "device != NULL", k_pfl_source);
        if (!has_family(static_cast<unsigned>(device->get_user_family_type()))) continue;
        // A count of 0 is raised to 1, so an element without a bitfield or with an empty count is
        // still searched once.
        const uint32_t n_flash = e->get_bitfield() ? std::max<uint32_t>(1, e->get_bitfield()->get_number_of_flash_device()) : 1;
        bool on = false;
        while (!on) {
            uint32_t first = 0, n = 0;
            flash_children(k, first, n);
            for (uint32_t c = first; c < first + n && !on; ++c) {
                const uint32_t mask = e->get_child_operation_mask(c);
                if (mask == 0 || (mask & op_mask) == 0) continue;
                const uint64_t start = e->get_child_start_addr(c, static_cast<PGM_POF_BLOCK>(k_flash_block));
                // Sizes are in bits and are rounded up, so a child of 12 bits covers 2 bytes.
                const uint64_t bytes =
                    (e->get_child_qword_bitstream_size(c, static_cast<PGM_POF_BLOCK>(k_flash_block)) + 7) / 8;
                // The range includes the start and excludes the end. A child at 0x20000 with
                // 0x80000 bits (0x10000 bytes) is active at 0x2FFFF and no longer at 0x30000.
                on = address < 0 || (uint64_t(address) >= start && uint64_t(address) < start + bytes);
            }
            // The search stops at a match, when it may not change the flash, or at the last flash.
            // If nothing matches, m_flash_index stays at the last flash tried, so it remains a
            // valid flash number.
            if (on || !next_flash || m_flash_index + 1 >= n_flash) break;
            ++m_flash_index;
        }
        m_op_mask[k].set(PGME_ALG_OP_MASK::ACTIVE, on);
        any = any || on;
    }
    return any;
}

// Rebuilds m_targets with the indexes of elements whose first flash is of family 40 and which have
// a child with one of the requested operations. Either flag, or a family mask without 40, gives an
// empty list and 0. It changes neither the active marks nor the flash index.
unsigned PGME_PFL_ALGORITHM::collect_target_devices(unsigned op_mask, bool flag_a, bool flag_b)
{
    m_targets.clear();
    if (flag_a || flag_b || !has_family(40)) return 0;
    for (unsigned k = 0; k < n_elements(); ++k) {
        PGM_CHAIN_ELEMENT* e = element(k);
        if (!e || !(e->is_pfl() || e->get_pfl_ip_present() || e->has_pfl_child()) || other_loader(e)) continue;
        const DIZ_IVOICE* flash = e->get_sec_device(0);
        if (!flash || flash->get_user_family_type() != 40) continue;
        // Children in front of the CFI device page are skipped. A negative page counts as 0, so
        // all children are examined then.
        const int32_t page = e->get_bitfield() ? e->find_cfi_device_page() : 0;
        const uint32_t n = e->get_n_children(static_cast<PGM_POF_BLOCK>(k_flash_block));
        for (uint32_t c = page < 0 ? 0 : static_cast<uint32_t>(page); c < n; ++c)
            if ((e->get_child_operation_mask(c) & op_mask) != 0) {
                m_targets.push_back(k);
                // One matching child is enough. Leaving the loop keeps an element from being
                // listed once per child.
                break;
            }
    }
    return static_cast<unsigned>(m_targets.size());
}

std::vector<unsigned> PGME_PFL_ALGORITHM::targets()
{
    // The mask of all ones accepts a child with any operation bit set, so children with mask 0 are
    // the ones left out.
    collect_target_devices(0xFFFFFFFFu, false, false);
    return m_targets;
}

// ---- The node protocol ------------------------------------------------------

void PGME_PFL_ALGORITHM::post_hub_error(int code) const
{
    // Code 0 is silent, so a caller can pass the result of a call straight in, as finish does with
    // the unlock.
    if (code == 0) return;
    if (code == 1)
        pgme_post(pgme_msg_unknown_hardware());
    else if (code == 11)
        pgme_post(pgme_msg_chain_in_use());
    else
        pgme_post(pgme_msg_unexpected_error(code));
}

// Loads a node instruction and remembers its code in m_code. On failure the cache becomes 255,
// which no caller uses as a code, so the next load_code really loads again instead of trusting a
// register whose content is unknown.
bool PGME_PFL_ALGORITHM::load_instruction(uint32_t instruction, uint32_t code)
{
    if (!m_node_open) return false;
    const bool ok = sld_node_access_ir(m_node, instruction, nullptr, 0) == 0 && sld_node_rti(m_node, 1) == 0;
    m_code = ok ? code : 255;
    return ok;
}

// Skips the load when the code is already active, which matters in loops that send many data
// words. The write form sets bit 5: code 17 goes out as 0x31 and code 24 as 0x38. discover loads
// 0x11 without that bit and must then reset the cache.
bool PGME_PFL_ALGORITHM::load_code(uint32_t code)
{
    return code == m_code || load_instruction(0x20 | code, code);
}

// The capture vector is sized here, but its bits arrive only with the next sld_node_flush. Callers
// flush before they read it, and must not resize or drop it before that.
bool PGME_PFL_ALGORITHM::scan(uint32_t n, uint64_t value, std::vector<uint8_t>* capture)
{
    if (!m_node_open) return false;
    if (capture) capture->assign((n + 7) / 8, 0);
    return scan_into(n, value, capture ? capture->data() : nullptr);
}

// Sends n bits with the lowest bit of value first; bits beyond the 64 of value go out as 0. A null
// capture means that the answer is not wanted. The capture memory must hold (n + 7) / 8 bytes
// until the flush.
bool PGME_PFL_ALGORITHM::scan_into(uint32_t n, uint64_t value, uint8_t* capture)
{
    if (!m_node_open) return false;
    // Scans of a word or two (all but a few) build their bits on the stack.
    std::array<uint8_t, 16> small{};
    std::vector<uint8_t> large;
    uint8_t* in = small.data();
    if ((n + 7) / 8 > small.size()) {
        large.assign((n + 7) / 8, 0);
        in = large.data();
    }
    for (uint32_t i = 0; i < n && i < 64; ++i)
        if ((value >> i) & 1u) in[i / 8] = static_cast<uint8_t>(in[i / 8] | (1u << (i % 8)));
    // With a cable clock above 10 MHz, or when forced, the loader gets extra idle clocks ahead of
    // the scan. Dropping this line would remove the margin that init worked out for the fast
    // cable.
    if (m_fast && sld_node_rti(m_node, m_extra_clocks) != 0) return false;
    return sld_node_access_dr(m_node, n, in, capture, 0) == 0 && sld_node_rti(m_node, 2) == 0;
}

// The loader reports its address lines for a 16-bit bus. A byte-wide bus needs one line more and a
// 32-bit bus one less for the same capacity. With a reported 25 the widths are 26, 25 and 24 bits,
// and 8 << 26, 16 << 25 and 32 << 24 all give 512 Mbit.
uint32_t PGME_PFL_ALGORITHM::address_width() const
{
    const uint32_t w = current().width;
    return w == 8 ? m_pfl_ip_size + 1 : w == 32 ? m_pfl_ip_size - 1 : m_pfl_ip_size;
}

// One scan both writes the control bits and reads the loader's state, which updates m_pfl_ip_size
// and m_granted. The arguments set bits 0, 1 and 22; with the 32-bit register the current flash
// number goes along in each call, so that the selection is not lost.
bool PGME_PFL_ALGORITHM::read_loader_info(bool request, bool bit1, bool bit22)
{
    if (!load_code(17)) return false;
    const uint64_t value = uint64_t(request) | uint64_t(bit1) << 1 | uint64_t(bit22) << 22 |
                           (g_info_bits == 32 ? uint64_t(m_flash_index) << 27 : 0);
    std::vector<uint8_t> got;
    if (!scan(g_info_bits, value, &got) || sld_node_flush(m_node) != 0) return false;
    uint64_t v = 0;
    for (size_t i = 0; i < got.size() && i < 8; ++i) v |= uint64_t(got[i]) << (8 * i);
    // Three bits at position 3 and bit 22 make a number added to 19, so the result lies between 19
    // and 34. A field of 6 with bit 22 clear gives 25 address bits.
    m_pfl_ip_size = 19 + static_cast<uint32_t>((v >> 3) & 7) + 8 * static_cast<uint32_t>((v >> 22) & 1);
    // The grant bit has the opposite sense in loader version 0, where 0 means granted. From
    // version 1 on, 1 means granted.
    m_granted = g_ip_version >= 1 ? ((v >> 2) & 1) != 0 : ((v >> 2) & 1) == 0;
    PGME_CHECK(m_pfl_ip_size != 0, "m_pfl_ip_size != 0", k_pfl_source);
    return true;
}

// Returns 0 when the node access fails, so init treats 0 as an error. Loaders before version 6
// have no count and are taken to serve one flash. The count sits in bits 23 to 26, and bit 31 is
// kept because query_pass uses it to decide about the compare in the loader.
uint32_t PGME_PFL_ALGORITHM::read_flash_count()
{
    if (!load_code(17)) return 0;
    if (g_ip_version < 6) return 1;
    std::vector<uint8_t> got;
    if (!scan(32, uint64_t(m_flash_index) << 27, &got) || sld_node_flush(m_node) != 0) return 0;
    const uint32_t v = uint32_t(got[0]) | uint32_t(got[1]) << 8 | uint32_t(got[2]) << 16 | uint32_t(got[3]) << 24;
    m_count_bit31 = (v >> 31) != 0;
    return (v >> 23) & 0xF;
}

// Asks for the flash and polls until the loader grants it. Each round without a grant posts a
// message and sleeps 500 ms. A failed scan stays recorded in ok, so a grant bit left from an
// earlier read cannot turn that round into a success. The time limit is tested ahead of the grant,
// so a grant first seen after a minute counts as a time-out.
bool PGME_PFL_ALGORITHM::wait_flash_access()
{
    bool ok = true;
    const uint64_t start = pgme_clock().now_ms();
    for (;;) {
        ok = read_loader_info(true, false, false) && ok;
        if (!m_granted)
            pgme_post(pgme_msg_display_siid(1, "not ready - waiting for pfl_flash_access_granted to be asserted"));
        // Waits of 500 ms on the engine clock, for at most a minute.
        if (pgme_clock().now_ms() - start >= k_access_limit_ms) {
            pgme_post(pgme_msg_flash_access_time_out());
            return false;
        }
        if (sld_node_flush(m_node) != 0) ok = false;
        if (m_granted) return ok;
        if (!ok) return false;
        pgme_clock().sleep_ms(k_wait_ms);
    }
}

// Writes the register with the flash number alone, all other bits 0. On the 23-bit register of
// older loaders the word is 0 whatever flash is asked for. m_flash_index is not changed, so
// callers set it as well to keep current() in step with the loader.
bool PGME_PFL_ALGORITHM::select_flash(uint32_t flash)
{
    return load_code(17) && scan(g_info_bits, g_info_bits == 32 ? uint64_t(flash) << 27 : 0) &&
           sld_node_flush(m_node) == 0;
}

// The address counts 16-bit words, whatever the bus. A negative value reuses m_address_table,
// which is how the walks hand their block address to erase_block and program_block; any other
// value replaces it.
bool PGME_PFL_ALGORITHM::write_address(int64_t word_address, uint32_t code)
{
    if (!load_code(code)) return false;
    if (word_address >= 0) m_address_table = word_address;
    const uint32_t w = current().width;
    // Converts 16-bit words into units of the bus. Word 0x8000 (byte 0x10000) becomes 0x10000 on
    // an 8-bit bus, stays 0x8000 on 16 bits and becomes 0x4000 on 32 bits.
    const uint64_t a = w == 8 ? uint64_t(m_address_table) * 2 : w == 32 ? uint64_t(m_address_table) / 2
                                                                         : uint64_t(m_address_table);
    return scan(address_width(), a);
}

// Writes one command cycle to its own address and leaves m_address_table alone. Unlike
// write_address it does not halve for a 32-bit bus, so callers give the address in bus words
// there; an 8-bit bus still gets it doubled.
bool PGME_PFL_ALGORITHM::write_command(uint32_t word_address, uint32_t value)
{
    if (!load_code(20)) return false;
    uint32_t a = current().width == 8 ? word_address * 2 : word_address;
    // Doubling turns the unlock address 0x2AA into 0x554, while this command set expects 0x555 in
    // byte mode. The other unlock address, 0x555, becomes 0xAAA and needs no correction.
    if (current().command_set == CMD_AMD && current().width == 8 && a == 0x554 && value != 0xF0) a = 0x555;
    return scan(address_width(), a) && write_data(value);
}

bool PGME_PFL_ALGORITHM::write_data(uint32_t value)
{
    // Two flashes side by side take the same command, on bits 1..16 and 17..32.
    const uint64_t v = current().doubled ? uint64_t(value & 0xFFFF) * 0x10001u : uint64_t(value);
    // The data start at bit 1, and bit 0 is set as it is on the last word of a chunk in
    // program_block. For a pair, 0x98 becomes 0x00980098 and goes out as 0x01300131 in 33 bits.
    return load_code(24) && scan(current().width + 1, v << 1 | 1u);
}

bool PGME_PFL_ALGORITHM::node_lock()
{
    const int r = sld_node_lock_manual(m_node, 0);
    // Result 60 is accepted as well as 0. Any other code is posted as a message and the caller
    // gives up.
    if (r == 0 || r == 60) return true;
    post_hub_error(r);
    return false;
}

// Reads count bytes from byte address start in one of two ways. With a command, it is written to
// command_address first and the read address is set afterwards; with command 0, the read-array
// command itself goes to the read address. Given a second buffer on a 32-bit bus, the low half of
// each word goes to out and the high half to second, so both receive count bytes.
bool PGME_PFL_ALGORITHM::read_with_command(std::vector<uint8_t>& out, uint64_t start, uint32_t count, uint32_t command,
                                           uint32_t command_address, std::vector<uint8_t>* second)
{
    // Filled with 0xFF up front, so a failed call, or bytes left over when count is not a multiple
    // of the bus word, read as erased flash. On a bus narrower than 32 bits the second buffer
    // keeps this filling.
    out.assign(count, 0xFF);
    if (second) second->assign(count, 0xFF);
    if (!m_node_open || !node_lock()) return false;
    const uint32_t w = current().width;
    const bool commanded = command != 0
                               ? write_command(command_address, command) && write_address(int64_t(start / 2))
                               // Mended: a 32-bit bus reads from its word start / 4, not start / 2.
                               : write_command(static_cast<uint32_t>(start / (w == 32 ? 4 : 2)), read_array_command());
    if (!commanded || !load_code(18)) return false;
    const bool split = second != nullptr && w == 32;
    const uint32_t per = split ? 2 : w / 8;  // bytes of each buffer per read
    const uint32_t n = count / per;
    // One buffer for every word read: the reads are delivered at the flush.
    const size_t word_bytes = (w + 1 + 7) / 8;
    // Must have its final size before the loop, since each scan gets a pointer into it that is
    // written at the flush. On a 16-bit bus a word takes 17 bits and so 3 bytes.
    std::vector<uint8_t> words(size_t(n) * word_bytes, 0);
    for (uint32_t i = 0; i < n; ++i)
        if (!scan_into(w + 1, 0, words.data() + size_t(i) * word_bytes)) return false;
    if (sld_node_flush(m_node) != 0) return false;
    for (uint32_t i = 0; i < n; ++i) {
        uint64_t v = 0;
        for (size_t b = 0; b < word_bytes; ++b) v |= uint64_t(words[size_t(i) * word_bytes + b]) << (8 * b);
        // Bit 0 of each captured word is not flash data, so the bytes start at bit 1; the second
        // flash of a pair starts 16 bits higher, at bit 17.
        for (uint32_t b = 0; b < per; ++b) out[size_t(i) * per + b] = static_cast<uint8_t>(v >> (1 + 8 * b));
        if (split)
            for (uint32_t b = 0; b < 2; ++b) (*second)[size_t(i) * 2 + b] = static_cast<uint8_t>(v >> (17 + 8 * b));
    }
    return true;
}

// ---- Status polls and block erase -----------------------------------------

unsigned PGME_PFL_ALGORITHM::poll_a(uint32_t timeout_us, bool erase, bool post, bool area)
{
    // Polls the status register of the first command set. Returns 0 when ready without an error
    // and 3 for an erase error; 2 covers a failed node access, a program error and a flash that
    // never became ready. As 2 is also the loop's waiting value, a program error is read again
    // until the status changes or the reads run out, while an erase error ends the loop at once.
    const FLASH& f = current();
    // Parts with their own status command need 0x70 before the status can be read. In the area
    // variant this step is left out.
    if (!area && f.status_command && !write_data(0x70)) return 2;
    if (!load_code(18)) return 2;
    // A: up to 99 reads after (t + 9) / 1 s waits of 10 ms; B: t / 100 reads after 100 us each.
    const uint32_t delays = area ? 1 : (timeout_us + 9) / 1000000, wait = area ? 100 : 10000;
    const uint32_t reads = area ? std::max<uint32_t>(timeout_us / 100, 1) : 99;
    unsigned result = 2;
    bool ready = false;
    uint64_t waited_us = 0;
    for (uint32_t i = 0; i < reads && result == 2; ++i) {
        for (uint32_t d = 0; d < delays; ++d)
            if (sld_node_delay(m_node, wait) != 0) return 2;
        waited_us += uint64_t(delays) * wait;
        std::vector<uint8_t> got;
        if (!scan(f.width + 1, 0, &got) || sld_node_flush(m_node) != 0) return 2;
        uint64_t word = 0;
        for (size_t b = 0; b < got.size() && b < 8; ++b) word |= uint64_t(got[b]) << (8 * b);
        // The status of each flash: one, or two side by side (bits 1..16 and 17..32).
        const uint32_t v = static_cast<uint32_t>(word & 0xFFFF);
        const uint32_t v2 = f.doubled ? static_cast<uint32_t>(word >> 16 & 0xFFFF) : v;
        // Bit 8 of the scan is data bit 7, the ready bit. Both flashes of a pair must show it
        // before the error bits mean anything; for a single flash v2 repeats v.
        if (((v >> 8) & 1) == 0 || ((v2 >> 8) & 1) == 0) continue;
        ready = true;
        // Counting the extra bit 0, these are data bit 5 for an erase error and data bit 4 for a
        // program error. The two status words are combined with OR, so an error in either flash of
        // a pair fails the operation.
        const uint32_t bit = erase ? 6 : 5;
        result = (((v | v2) >> bit) & 1) != 0 ? (erase ? 3 : 2) : 0;
        if (result == 0) return 0;
    }
    // Reached after an error or a time-out. The command 0x50 clears the error bits, which the
    // flash would otherwise keep and show to the next poll.
    write_data(0x50);
    // Mended: a time-out on the last try is reported like a status error, not left silent;
    // a flash that never became ready is named so, with the time waited.
    if (post) pgme_post(pgme_msg_operation_failed_for_device(timeout_text(erase, ready, waited_us), m_target + 1));
    return result;
}

std::string PGME_PFL_ALGORITHM::timeout_text(bool erase, bool ready, uint64_t waited_us)
{
    const char* what = erase ? "Erase" : "Program";
    // A flash that became ready but reported an error gets the plain operation name. The waiting
    // time is added just for one that never became ready: 990000 us gives "Erase (the flash was
    // not ready after 990.0 ms)".
    if (ready) return what;
    if (waited_us < 1000000)
        return format("%s (the flash was not ready after %.1f ms)", what, static_cast<double>(waited_us) / 1e3);
    return format("%s (the flash was not ready after %.1f s)", what, static_cast<double>(waited_us) / 1e6);
}

// Polls data bit 7 for the second command set, which reads 0 during an erase and 1 once the block
// holds 0xFF. Returns 0 when done and 0x100 otherwise. A failed node access inside the loop leaves
// it and takes the same path as a time-out, message included.
unsigned PGME_PFL_ALGORITHM::poll_c(uint32_t timeout_us, bool erase, bool post)
{
    if (!load_code(18)) return 0x100;
    // Splits the limit into about ten waits: 1500000 us gives steps of 150000 us. Limits below 100
    // us are waited in one piece. The last wait is shortened so that the sum does not exceed the
    // limit.
    const uint32_t step = timeout_us < 100 ? timeout_us : ((timeout_us / 100 + 9) / 10) * 100;
    for (uint32_t used = 0; used < timeout_us;) {
        const uint32_t d = std::min(step, timeout_us - used);
        used += d;
        std::vector<uint8_t> got;
        if (sld_node_delay(m_node, d) != 0 || !scan(current().width + 1, 0, &got) || sld_node_flush(m_node) != 0)
            break;
        const bool second = !current().doubled || (got.size() > 3 && (got[3] & 1) != 0);  // bit 24: its DQ7
        if ((((got.size() > 1 ? got[1] : 0) >> 0) & 1) != 0 && second) return 0;          // bit 8: DQ7
    }
    if (post) pgme_post(pgme_msg_operation_failed_for_device(timeout_text(erase, false, timeout_us), m_target + 1));
    return 0x100;
}

// Erases the block that contains m_address_table, which the caller must have set. There are two
// passes, and the second has a longer limit and is the one that posts the failure. A failed node
// access returns 7 at once without a second pass; otherwise the result is the code of the last
// poll, with 0 for success.
unsigned PGME_PFL_ALGORITHM::erase_block()
{
    const FLASH& f = current();
    unsigned code = 7;
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) pgme_debug_print(2, "erased twice");
        const uint32_t budget = pass == 0 ? 1500000 : 5000000;
        const bool last = pass == 1;
        code = 7;
        if (f.command_set == CMD_ORVIX) {
            bool ok = write_address(-1);
            // Parts whose query table reports block locking refuse an erase until the block is
            // unlocked with 0x60 and 0xD0.
            if (ok && f.block_unlock) ok = write_data(0x60) && write_data(0xD0);
            if (ok && !f.status_command) {
                ok = write_data(0x20) && write_data(0xD0);
                if (ok) code = poll_a(f.long_erase ? 2000000 : budget, true, last);
            } else if (ok) {
                // These parts take the erase setup 0x20 at command address 0x55 and the
                // confirmation 0xD0 at the block address. The address register must be set back in
                // between, because write_command has overwritten it. A single poll may last about
                // a minute.
                ok = write_command(0x55, 0x20) && write_address(-1) && write_data(0xD0);
                if (ok) code = poll_a(60000000, true, last);
            }
            if (!ok) return 7;
        } else {
            // The six-cycle erase of the second command set: five cycles at fixed command
            // addresses, then 0x30 at the block address. The last cycle chooses the block, so
            // write_address has to stand directly before it.
            const bool ok = write_command(0x555, 0xAA) && write_command(0x2AA, 0x55) && write_command(0x555, 0x80) &&
                            write_command(0x555, 0xAA) && write_command(0x2AA, 0x55) && write_address(-1) &&
                            write_data(0x30);
            if (!ok) return 7;
            code = poll_c(budget, true, last);
        }
        if (code == 0) return 0;
    }
    return code;
}

// ---- Discovery and identification ------------------------------------------

bool PGME_PFL_ALGORITHM::discover(unsigned index)
{
    // Finds the loader on the chain and leaves its node open and locked. m_found, m_target, the
    // loader version and the register length are set on the way. When it returns false after
    // opening the hub or node, the open flags remain set, so finish or the destructor still closes
    // them.
    m_found = false;
    const char* hardware = nullptr;
    uint32_t count = 0;
    const char* const* devices = nullptr;
    int r = sld_get_hardware_name(m_hardware_id, &hardware);
    if (r == 0) r = sld_refresh_device(hardware);
    if (r == 0) r = sld_get_device(hardware, &count, &devices);
    // The chain seen by the hardware must have as many devices as the programmer's chain, since
    // the element index is used directly as index into devices below.
    if (r != 0 || count != n_elements()) {
        if (!m_quiet) pgme_post(pgme_msg_sfl_not_found(0));
        return false;
    }
    // The first element with work is the target. Without one, the requested index is used if it
    // names an element, which serves queries that have no data; PGME_ALL_DEVICES then leads to a
    // failure.
    m_target = first_active();
    if (m_target < 0 && index < n_elements()) m_target = static_cast<int>(index);
    if (m_target < 0) return false;
    const unsigned k = static_cast<unsigned>(m_target);
    uint32_t nodes = 0;
    if (sld_hub_open(hardware, devices[k], &m_hub) == 0) {
        m_hub_open = true;
        if (sld_hub_get_number_of_nodes(m_hub, &nodes) == 0) {
            pgme_debug_print(2, "Detected hardware: %s node count->%u", hardware, nodes);
            for (uint32_t j = 0; j < nodes && !m_found; ++j) {
                SLD_NODE_INFO info;
                if (sld_hub_get_node_info(m_hub, j, &info) != 0) break;
                if (info.manufacturer_id != k_maker || info.node_id != k_pfl_node) continue;
                m_found = true;
                // has_loader_data also accepts this mark, so from here on the element takes part
                // in selections even without other loader marks.
                element(k)->set_pfl_ip_present(true);
                g_ip_version = info.version;
                pgme_debug_print(2, "Device %u PFL IP is version %u", k + 1, g_ip_version);
                // Mended: the register length follows the loader found; kept at 32 bits after a
                // newer loader, the scans of an older one would lose its access request.
                g_info_bits = g_ip_version > 5 ? 32 : 23;
                // Opening and locking are one condition for success: a lock that fails posts its
                // error and ends the search, although the node is already open.
                r = sld_node_open(m_hub, j, &m_node);
                m_node_open = r == 0;
                if (r == 0) r = sld_node_lock_manual(m_node, 0);
                if (r != 0) {
                    post_hub_error(r);
                    return false;
                }
            }
        }
    }
    if (!m_found) {
        if (!m_quiet) pgme_post(pgme_msg_sfl_not_found(static_cast<int>(k + 1)));
        return false;
    }
    // After opening the node, the instruction left in it is not known. The value 255 matches no
    // code, so the next load_code sends its instruction.
    m_code = 255;
    if (g_ip_version >= 3) {
        std::vector<uint8_t> got;
        if (!load_instruction(0x11, 17) || !scan(23, 0, &got) || sld_node_flush(m_node) != 0) return false;
        const uint32_t v = uint32_t(got[0]) | uint32_t(got[1]) << 8 | uint32_t(got[2]) << 16;
        // The 16-bit field at bit 6 counts units of 8192 bytes, so a value of 3 gives address
        // 0x6000. mark_cfi_children hands this address to the children after an examine.
        m_option_address = ((v >> 6) & 0xFFFF) * 8192;
        m_code = 255;  // 0x11 is not the write form of the register
    }
    return true;
}

// Chooses mode, times and name for the flash in the current record, and may correct its buffer
// size and regions. The order of sources is the user's parts, the constants list for the density,
// then fixed defaults. It returns false for the defaults; init then refuses the flash unless the
// ini value allows a mismatch. Command set, density, buffer and id must be filled in before the
// call.
bool PGME_PFL_ALGORITHM::match_database(unsigned k, uint32_t interface_code)
{
    SETTINGS& s = *settings();
    FLASH& f = current();
    // The list knows single parts, so a pair is looked up under half its density: a pair of 1024
    // Mbit in total is searched as CFI_512MB. A single part of 1024 Mbit is searched as CFI_1GB.
    const uint32_t mbit = f.doubled ? f.density / 2 : f.density;
    const std::string density = mbit >= 1024 ? "CFI_" + std::to_string(mbit / 1024) + "GB"
                                             : "CFI_" + std::to_string(mbit) + "MB";
    const DIZ_IVOICE* part = DIZ_IVOICE_INDEX::lookup_device(density);
    // Mended: a density that the device list lacks is an unrecognised flash, not an internal error.
    PGM_PCF_CONTAINER* container = part ? part->get_pcf_info() : nullptr;
    std::string pcf = part ? part->get_pcf() : "";
    for (char& c : pcf) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const PGMIO_PCF_FILE_INFO_LIST* list = container ? container->get_pcf_file_info(pcf) : nullptr;
    const std::vector<PGMIO_CFI_CONSTANTS*>* rows =
        list && !list->empty() && list->front() ? list->front()->get_cfi_constants_list() : nullptr;
    // The user's own parts come first.
    std::vector<FLASH_DEVICE> user_parts;
    PGM_USER_FLASH().get_user_defined_flash(user_parts);
    for (const FLASH_DEVICE& u : user_parts) {
        const uint32_t id = (u.manufacturer_id & 0xFF) << 16 | (u.device_id & 0xFFFF);
        // The first command set compares the whole id. The second compares the low byte of each
        // 16-bit half, and does the same for the extended id.
        const bool match = f.command_set == CMD_ORVIX
                               ? u.uses_orvix_command_set && id == f.id
                               : !u.uses_orvix_command_set && (id & 0xFF00FF) == (f.id & 0xFF00FF) &&
                                     (u.extended_id & 0xFF00FF) == (f.extended_id & 0xFF00FF);
        if (!match) continue;
        pgme_debug_print(2, "Device %u CFI Flash is the user-defined part %s", k + 1, u.name.c_str());
        f.name = u.name.substr(0, 255);
        // Without buffer times the buffer cannot be used, so its size is cleared ahead of the mode
        // choice in the next line, which then falls to word mode.
        if (u.typ_buffer_program_time == 0 && u.max_buffer_program_time == 0) f.buffer = 0;
        f.mode = f.buffer != 0 && !s.use_word ? MOD_BUFF : MOD_WORD;
        f.typical_us = f.mode == MOD_BUFF ? u.typ_buffer_program_time : u.typ_word_program_time;
        f.maximum_us = f.mode == MOD_BUFF ? u.max_buffer_program_time : u.max_word_program_time;
        return true;
    }
    const PGMIO_CFI_CONSTANTS* hit = nullptr;
    for (size_t i = 0; rows && i < rows->size() && !hit; ++i) {
        const PGMIO_CFI_CONSTANTS* row = (*rows)[i];
        if (!row) continue;
        // A row's device word carries the two extended ID bytes of a part
        // that needs them in its bits 24-31 and 16-23.
        const uint32_t id = row->m_siid[0] << 16 | (row->m_siid[1] & 0xFFFF);
        // For a device word 0x2201227E the id half is 0x227E and the extended id is 0x220001. That
        // is the form which an extended id read from the flash takes after masking with 0xFF00FF.
        const uint32_t extended = (row->m_siid[1] >> 24 & 0xFF) << 16 | (row->m_siid[1] >> 16 & 0xFF);
        // A row whose buffer size is 0 fits any flash; otherwise the size must equal the one from
        // the CFI answer.
        const bool buffer = row->m_buffer_size_byte == f.buffer || row->m_buffer_size_byte == 0;
        const bool by_extended = (f.id & 0xFF00FF) == 0x1007E || (f.id & 0xFF00FF) == 0x20007E;
        if (f.command_set == CMD_AMD) {
            const bool same =
                (id & 0xFF00FF) == (f.id & 0xFF00FF) && (!by_extended || extended == (f.extended_id & 0xFF00FF));
            hit = same && buffer ? row : nullptr;
        } else {
            // The buffer of a pair was doubled in query_pass, so a row that describes one of its
            // parts shows half of it.
            const bool half = f.doubled && row->m_buffer_size_byte * 2 == f.buffer;
            hit = id == f.id && (buffer || half) ? row : nullptr;
        }
        if (interface_code == 3 && hit) {
            // For these ids the region table of the CFI answer is replaced. The first list adds up
            // to 64 KB + 64 KB + 3968 KB = 4 MB, the second to 64 KB + 1984 KB = 2 MB. block_end
            // depends on such a sum to cover the flash.
            if (f.id == 0x208837 || f.id == 0x208838) f.regions = {{4, 16384}, {8, 8192}, {62, 65536}};
            if (f.id == 0x208839 || f.id == 0x20883A) f.regions = {{8, 8192}, {31, 65536}};
        }
    }
    if (!hit) {
        // Times for an unknown part: 200 us, with 400 us as maximum, and no status check. They
        // matter when the ini value lets the run go on in spite of the mismatch.
        f.mode = f.width == 32 && f.status_command ? MOD_BUFF : MOD_WORD;
        f.typical_us = 200, f.maximum_us = 400, f.check_status = false;
        if (!m_quiet) pgme_post(pgme_msg_jbi_dummy_message("Using default flash programming values"));
        return false;
    }
    const bool maker_20 = (f.id >> 16) == 0x20;
    // These corrections and the zero-time rule below have to stand before the mode is chosen,
    // because the mode follows from f.buffer being zero or not.
    if (f.command_set == CMD_AMD && !maker_20 && f.buffer == 64 && f.density == 1024) f.buffer = 32;
    if (f.width == 8 && f.buffer == 1024 &&
        (f.id == 0x89001D || ((f.id >> 16) == 0x89 && (f.id & 0xFFFF) == 0x7E &&
                              (f.extended_id == 0x220001 || f.extended_id == 0x230001 || f.extended_id == 0x280001))))
        f.buffer = 256;
    if (hit->m_buff_typ_pgm_time_us == 0 && hit->m_buff_max_pgm_time_us == 0) f.buffer = 0;
    pgme_debug_print(2, "MKPCF device %u CFI Flash Boot Type = %s", k + 1, hit->m_top_boot_device ? "Top Boot" : "Bottom Boot");
    f.name = f.doubled ? "2*" + std::string(hit->m_device_name) : std::string(hit->m_device_name);
    f.check_status = hit->m_check_pgm_status;
    f.mode = f.buffer != 0 && !s.use_word ? MOD_BUFF : MOD_WORD;
    if (s.overwrite_mode) {
        // The override can select buffer mode after the buffer size was set to 0, so code that
        // streams buffers has to test the size itself, as fifo_program and program do.
        if (s.enhanced()) {
            f.mode = s.mode_word ? MOD_WORD : MOD_BUFF;
            pgme_debug_print(2, "Flash programming mode is overwritten by INI: %s mode", s.mode_word ? "word" : "buffer");
        } else {
            pgme_debug_print(2, "Overwritting flash programming mode is only applicable in enhanced-mode");
        }
    }
    if (f.mode == MOD_BUFF) {
        f.typical_us = s.buff_pulse ? uint32_t(s.buff_pulse) : hit->m_buff_typ_pgm_time_us;
        f.maximum_us = hit->m_buff_max_pgm_time_us;
        // Outside enhanced mode the first pulse for these parts is already the maximum time, so a
        // slow buffer does not depend on a retry.
        if (!s.enhanced() && f.command_set == CMD_ORVIX && !f.status_command) f.typical_us = f.maximum_us;
    } else {
        const uint32_t typical = hit->m_word_typ_pgm_time_us;
        // The order is the ini pulse, then the typical time if failures can be noticed or the mode
        // is enhanced, then the maximum. With no status check program_block cannot see that a word
        // failed, so the longer time is taken there; a maximum of 0 falls back to the typical
        // time.
        f.typical_us = s.word_pulse ? uint32_t(s.word_pulse)
                       : (f.check_status || s.enhanced()) ? typical
                       : hit->m_word_max_pgm_time_us      ? hit->m_word_max_pgm_time_us
                                                          : typical;
        f.maximum_us = hit->m_word_max_pgm_time_us;
    }
    return true;
}

// One query pass at the width of the current record: the CFI answer, the
// command set, sizes, regions, the identification and the database match.
int PGME_PFL_ALGORITHM::query_pass(unsigned k, bool& answered, bool& matched)
{
    // Returns -1 when the node fails, 0 when the flash is not identified and 1 when it is. matched
    // says separately whether the database knew the part. It may already be true when a later
    // check returns 0, so callers have to test the return value first.
    SETTINGS& s = *settings();
    FLASH& f = current();
    answered = matched = false;
    // Command 0x98 at address 0x55 puts the flash into query mode. For a pair the two answers go
    // to separate buffers, which allows them to be compared below.
    if (!read_with_command(m_raw, 0, k_query_bytes, 0x98, 0x55, f.doubled ? &m_raw2 : nullptr)) return -1;
    if (s.debug_cfi)
        for (uint32_t i = 0; i < 96; ++i) pgme_debug_print(3, "Device %u CFI byte 0x%04X: 0x%02X", k + 1, i, m_raw[i]);
    // Byte 32 is CFI entry 0x10 and byte 34 is entry 0x12 counted in half steps of 2, that is the
    // first and second letter of the QRY mark.
    auto is_cfi = [&] { return m_raw[32] == 'Q' && m_raw[34] == 'R'; };
    answered = is_cfi();
    // On a byte bus each entry is wanted at an even offset with 0 behind it, as a 16-bit flash
    // delivers it. The spreading runs from the highest entry down, so that a source byte is not
    // overwritten before it has been moved.
    if (f.width == 8) {
        // An 8-bit flash may answer at consecutive addresses: spread its bytes out.
        if (!answered)
            for (int n = 127; n >= 0; --n) m_raw[size_t(2 * n)] = m_raw[size_t(n)];
        for (size_t i = 1; i < m_raw.size(); i += 2) m_raw[i] = 0;
        answered = is_cfi();
    }
    if (!answered) return 0;
    auto cfi = [&](uint32_t n) -> uint32_t { return 2 * n < m_raw.size() ? m_raw[2 * n] : 0; };
    // Entries 0x15 and 0x16 hold the entry number of the vendor table. It is doubled into a byte
    // offset of m_raw, so 0x40 becomes 0x80, the value tested further down.
    const uint32_t table = 2 * (cfi(0x16) << 8 | cfi(0x15));
    if (f.doubled) {
        // The second flash must give the same answer: the first 96 bytes and 20 of its table.
        auto same = [&](size_t from, size_t n) {
            const size_t end = std::min(from + n, m_raw.size());
            return from >= end || std::equal(m_raw.begin() + ptrdiff_t(from), m_raw.begin() + ptrdiff_t(end),
                                             m_raw2.begin() + ptrdiff_t(from));
        };
        if (m_raw2.size() != m_raw.size() || !same(0, 96) || !same(table, 20)) return 0;
    }
    if (table > 538)
        pgme_debug_print(2, "ExtQuery will not unpack completely,  starting offset %u will exceed CFI Query byte size",
                         table);
    auto ext = [&](uint32_t j) -> uint32_t { return table + 2 * j < m_raw.size() ? m_raw[table + 2 * j] : 0; };
    const uint32_t maker = uint32_t(m_raw[0]) | uint32_t(m_raw[1]) << 8;
    const uint32_t device = uint32_t(m_raw[2]) | uint32_t(m_raw[3]) << 8;
    const uint32_t c13 = cfi(0x13), c14 = cfi(0x14);
    bool maker_20_amd = false;
    if (f.width <= 16) {
        // Entries 0x13 and 0x14 are the low and high byte of the command set number. 1, 3 and
        // 0x0200 lead to the first command set and 2 and 4 to the second; a 0 means that no
        // supported set was recognised.
        f.command_set = c13 == 0 ? (c14 == 2 ? CMD_ORVIX : 0) : c13 == 1 || c13 == 3 ? CMD_ORVIX
                                                            : c13 == 2 || c13 == 4   ? CMD_AMD
                                                                                     : 0;
        f.long_erase = c13 == 0 && c14 == 2;
        f.status_command = c13 == 3 && maker == 0x20;
        maker_20_amd = c13 == 2 && maker == 0x20;
    } else if (!f.doubled) {
        // A true 32-bit part is accepted only with command set 3 and interface code 3. Anything
        // else leaves 0, and init goes on with a pair or a narrower bus.
        f.command_set = c13 == 3 && cfi(0x28) == 3 ? CMD_ORVIX : 0;
        f.status_command = f.command_set != 0;
    } else {
        // Two 16-bit flashes: command set 1 parts (long-erase ones too) and the 0x227E part.
        f.long_erase = c13 == 0 && c14 == 2;
        f.command_set = f.long_erase || (c13 == 1 && maker == 0x89)                ? CMD_ORVIX
                        : c13 == 2 && maker == 0x89 && (device & 0xFFFF) == 0x227E ? CMD_AMD
                                                                                   : 0;
    }
    if (s.overwrite_set) {
        if (!s.enhanced()) {
            pgme_debug_print(2, "Overwritting flash manufacturer is only applicable in enhanced-mode");
        } else {
            f.command_set = s.set_orvix ? CMD_ORVIX : CMD_AMD;
            pgme_debug_print(2, "Flash manufacturer is overwritten by INI: %s", s.set_orvix ? "Orvix" : "Oskaro");
        }
    }
    // A failure at 32 bits is kept silent, since that width is just the first try and narrower
    // ones follow.
    if (f.command_set == 0) {
        if (!m_quiet && f.width != 32) pgme_post(pgme_msg_device_siid_error(static_cast<int>(k + 1)));
        return 0;
    }
    // Entry 0x27 is the binary logarithm of the size in bytes. A value of 26 gives 8 << 26 bits, a
    // density of 512 Mbit. A pair doubles it, and a part with two dies doubles it again.
    uint64_t bits = (8ull << cfi(0x27)) * (f.doubled ? 2 : 1);
    f.dual_die = f.command_set == CMD_ORVIX && ((ext(8) >> 6) & 1) != 0;
    if (f.dual_die) bits *= 2;
    f.density = static_cast<uint32_t>(bits >> 20);
    const uint32_t buffer_log = cfi(0x2B) << 8 | cfi(0x2A);
    // The entry is again a logarithm: 5 gives a buffer of 32 bytes. Values from 31 up would
    // overflow the shift and count as no buffer, as does a size of a single byte.
    f.buffer = buffer_log >= 31 ? 0 : 1u << buffer_log;
    if (f.buffer == 1) f.buffer = 0;
    if (f.doubled) f.buffer *= 2;
    const uint32_t n_regions = cfi(0x2C);
    if (n_regions > 4) return 0;
    f.regions.clear();
    for (uint32_t i = 0; i < n_regions; ++i) {
        // A region stores its block count less one and its block size in units of 256 bytes, with
        // 0 standing for 128 bytes. The bytes FF 00 00 02 thus mean 256 blocks of 128 KB. In a
        // pair each block spans both flashes and is twice as large.
        const uint32_t size = (cfi(0x2F + 4 * i) | cfi(0x30 + 4 * i) << 8) * 256;
        f.regions.push_back(
            {(cfi(0x2D + 4 * i) | cfi(0x2E + 4 * i) << 8) + 1, (size ? size : 128) * (f.doubled ? 2 : 1)});
    }
    std::vector<uint8_t> autoselect, autoselect2;  // the second: the other flash of a pair
    if (f.command_set == CMD_ORVIX) {
        f.id = maker << 16 | device;
        if (s.overwrite_id && s.enhanced()) {
            f.id = s.id;
            pgme_debug_print(2, "CFI device ID is overwritten by INI: 0x%08X, the manufacturer should be set accordingly",
                             f.id);
        } else if (s.overwrite_id) {
            pgme_debug_print(2, "Overwritting CFI device ID is only applicable in enhanced-mode");
        }
        const uint32_t w = f.id & 0xFFFF;
        // A pair is accepted only for this set of device words. With any other the result 0 makes
        // init return to the plain 32-bit record.
        if (f.doubled && w != 0x8900 && w != 0x8901 && w != 0x887E && w != 0x88B0 && w != 0x8961 &&
            ((w >> 4) & 0xF) != 6 && ((w >> 4) & 0xF) != 9 && (w & 0xFEC0) != 0x8800)
            return 0;
    } else {
        // Reads the identification of the second command set. The 0xF0 at the front leaves query
        // mode, and the one at the end leaves autoselect mode, in which the array and later
        // commands would not work as expected.
        const bool ok = write_command(0, 0xF0) && write_command(0x555, 0xAA) && write_command(0x2AA, 0x55) &&
                        read_with_command(autoselect, 0, 32, 0x90, 0x555, f.doubled ? &autoselect2 : nullptr) &&
                        write_command(0, 0xF0);
        if (!ok) return -1;
        if (f.width == 8)
            for (size_t i = 1; i < autoselect.size(); i += 2) autoselect[i] = 0;
        auto word = [&](uint32_t n) { return uint32_t(autoselect[2 * n]) | uint32_t(autoselect[2 * n + 1]) << 8; };
        for (uint32_t i = 0; i < 32; ++i)
            pgme_debug_print(3, "Device %u autoselect byte 0x%04X: 0x%02X", k + 1, i, autoselect[i]);
        f.id = word(0) << 16 | word(1);
        // These two device codes have no extended id, so words 14 and 15 are not taken for one.
        const bool short_ids = word(0) == 0x20 && ((word(1) & 0xFF) == 0x56 || (word(1) & 0xFF) == 0x57);
        f.extended_id = short_ids ? 0 : word(14) << 16 | word(15);
        if (s.overwrite_id && s.enhanced()) {
            f.id = s.id, f.extended_id = s.id_extended;
            pgme_debug_print(2, "CFI device ID is overwritten by INI: 0x%08X 0x%08X, the manufacturer should be set accordingly",
                             f.id, f.extended_id);
        }
        pgme_debug_print(2, "Device %u CFI Flash device ID = 0x%08X", k + 1, f.id);
    }
    if (f.command_set == CMD_ORVIX) {
        // Checks that the vendor table starts with the letters PRI before its feature bits are
        // used. A table that lies beyond the bytes read gives 0 here and is refused as well.
        if (!write_data(0x50) || ext(0) != 'P' || ext(1) != 'R' || ext(2) != 'I') return 0;
        // Bit 5 of the feature byte reports block locking. erase_block and the programming code
        // then send 0x60 and 0xD0 first.
        f.block_unlock = ((ext(5) >> 5) & 1) != 0;
        m_compare_in_loader = cfg_user_ini_is_on(k_user_compare_in_loader, false) && !m_count_bit31;
    }
    matched = match_database(k, cfi(0x28));
    if (f.command_set == CMD_AMD || f.status_command) {
        const bool table_ok = table == 0x80 && ext(0) == 'P' && ext(1) == 'R' && ext(2) == 'I';
        if (f.command_set == CMD_AMD && !table_ok) return 0;
        // The place of the small boot blocks comes from three sources: the device id for parts
        // with a status command, entry 15 of tables newer than version "10" (0x3130), or bit 7 of
        // the device code for older tables. If no source applies, the flag keeps its earlier
        // value.
        if (f.status_command)
            f.top_boot = (f.id & 0xFFFF) == 0x8838 || (f.id & 0xFFFF) == 0x883A;
        else if ((ext(3) << 8 | ext(4)) > 0x3130)
            f.top_boot = ext(15) == 3;
        else if (!maker_20_amd && autoselect.size() >= 4)
            f.top_boot = (autoselect[2] >> 7) & 1;
        pgme_debug_print(2, "Device %u CFI Flash Boot Type = %s", k + 1, f.top_boot ? "Top Boot" : "Bottom Boot");
        // Such tables list the regions with the small blocks first. For a top-boot part the order
        // is turned round, so that f.regions runs in address order, which block_end needs.
        if (f.top_boot) std::reverse(f.regions.begin(), f.regions.end());
    }
    return 1;
}

// Prepares a run: settings, cable speed, loader, the list of flashes with work, and one identified
// record per flash of the loader. Flash records, sizes and pages are appended, so record j belongs
// to flash j only if the lists are empty at the start. On failure the node may still be open, and
// end or a query's finish has to close it.
bool PGME_PFL_ALGORITHM::init(unsigned index)
{
    SETTINGS& s = *settings();
    m_found = false;
    select_active_devices(-1, 0xFFFFFFFFu, index, true, false);
    s.read();
    // The cable: a clock above 10 MHz needs idle clocks before every node scan.
    uint32_t hz = 0;
    // If the chain cannot be locked the clock stays 0 and the cable counts as slow, unless the ini
    // value forces the fast setting.
    if (pji_lock_chain(m_chain_id, 10000) == PJI_NO_ERROR) {
        pji_get_parameter(m_chain_id, "JtagClock", &hz);
        pji_unlock_chain(m_chain_id);
    }
    m_fast = hz > 10000000 || s.force_fast;
    // delay_clocks multiplies with this number, so it must not be lower than the real clock or the
    // waits become too short. A clock of 24 MHz gives 24; 10 MHz or less gives 8, or 24 when
    // forced.
    m_cable_mhz = hz > 10000000 ? hz / 1000000 : s.force_fast ? 24 : 8;
    m_extra_clocks = m_fast ? static_cast<uint32_t>(s.extra_clocks) : 0;
    pgme_debug_print(2, "USB-Fennick II extra clock cycle: %u", m_extra_clocks);
    if (!discover(index)) return false;
    const unsigned k = static_cast<unsigned>(m_target);
    PGM_CHAIN_ELEMENT* e = element(k);
    const uint32_t n_children = e->get_n_children(static_cast<PGM_POF_BLOCK>(k_flash_block));
    for (uint32_t c = 0; c < n_children; ++c) {
        if (e->get_child_operation_mask(c) == 0) continue;
        const uint32_t page = e->get_actual_flash_page_index(c);
        // Only neighbouring equal pages are merged, so the children are expected in the order of
        // their flashes. Children without an operation do not add a page.
        if (m_pages.empty() || m_pages.back() != page) m_pages.push_back(page);
    }
    // Mended: data for a second or later flash need a loader that selects
    // flashes (version 6 and later); an older one would work on flash 1
    // under the other flash's name. Refused before any flash cycle.
    if (g_ip_version < 6)
        for (uint32_t page : m_pages)
            if (page > 0)
                return file_fault(format("The programming file holds data for CFI flash %u of device %u, but its "
                                         "parallel flash loader (version %u) serves one flash only",
                                         page + 1, k + 1, g_ip_version));
    // The count covers the flashes that the loader serves, not those with data. Each of them is
    // identified, and a failed read, seen as 0, ends the run here.
    m_flash_count = read_flash_count();
    if (m_flash_count < 1 || m_flash_count > 16) return false;
    bool result = true;
    bool failed = false;
    for (uint32_t j = 0; j < m_flash_count && result; ++j) {
        // The index has to be set before the new record is filled, because loader accesses send
        // m_flash_index along with the 32-bit register.
        m_flash_index = j;
        m_flash.push_back(FLASH());
        m_sizes.push_back(0);
        if (!failed && !select_flash(j)) return false;
        // Pulses bit 22 of the information register, written as 0, 1 and 0 with 50 us after the
        // second and the third write. The flash access is requested after that.
        bool ok = read_loader_info(false, false, false) && read_loader_info(false, false, true) &&
                  sld_node_delay(m_node, 50) == 0 && read_loader_info(false, false, false) &&
                  sld_node_delay(m_node, 50) == 0;
        ok = ok && wait_flash_access();
        if (!ok) return false;
        select_active_devices(-1, 0xFFFFFFFFu, k, false, false);
        FLASH& f = current();
        bool answered = false, matched = false;
        int identified = 0;
        // Tries the bus widths 32, 16 and 8 with a query at each. The command set is cleared
        // first, since a value left from the wider try would end the search below.
        for (f.width = 32; f.width >= 8; f.width /= 2) {
            f.command_set = 0;
            identified = query_pass(k, answered, matched);
            if (identified < 0) return false;
            // The pair is tried when the plain 32-bit query gave no known part. With several
            // flashes on the loader this second try is left out.
            if (f.width == 32 && !(identified > 0 && matched) && m_flash_count == 1) {
                // Two 16-bit flashes side by side may answer as one 32-bit flash.
                pgme_debug_print(2,
                                 "Device %u: Trying with (Virtual 32 bits) 2x16Bits flow as we can Query but "
                                 "device info can't match the database",
                                 k + 1);
                // The pair query overwrites sizes, regions and ids in the same record, so the
                // plain result is kept and put back when the pair does not match either.
                const FLASH plain = f;
                f.doubled = true, f.command_set = 0;
                const int doubled = query_pass(k, answered, matched);
                if (doubled < 0) return false;
                if (doubled > 0 && matched) {
                    identified = doubled;
                    break;
                }
                pgme_debug_print(2,
                                 "Device %u: Revert back to 32 bits flow as Virtual 32 bits doesn't match the "
                                 "database -- so this device might be UNKNOWN 32 bits",
                                 k + 1);
                f = plain;
                matched = false;
            }
            // A recognised command set ends the search even if a later check failed, as the flash
            // did answer at this width. The failure is then handled below.
            if (identified > 0 || f.command_set != 0) break;
        }
        pgme_debug_print(2, "Flash device id match = %d", matched ? 1 : 0);
        if (identified <= 0) {
            // After all three tries the loop leaves a width of 4. It is set to a usable value
            // because finish still writes the read-array command with the width of a record.
            f.width = 16;
            pgme_debug_print(2, "Device %u PFL CFI query not successful", k + 1);
            if (!m_quiet) pgme_post(pgme_msg_device_siid_error(static_cast<int>(k + 1)));
            failed = true;
            result = false;
            continue;
        }
        // Density is in Mbit and the size is kept in bits, the unit in which size_check compares
        // it with the file and the loader.
        m_sizes.back() = uint64_t(f.density) << 20;
        if (!matched && !s.ignore_mismatch) {
            pgme_post(pgme_msg_cant_recognize_flash_device(static_cast<int>(k + 1)));
            result = false;
        }
        if (m_quiet) continue;
        const char* generic = f.command_set == CMD_ORVIX ? "Generic ORVIX device" : "Generic OSKARO device";
        pgme_post(pgme_msg_jbi_dummy_message(format("Device %u CFI Flash %u is %s (%u bits data bus)", k + 1, j + 1,
                                                    matched ? f.name.c_str() : generic, f.width)));
        pgme_debug_print(2, "Device %u CFI Flash programming mode = %s", k + 1,
                         f.mode == MOD_BUFF ? "buffered programming" : "word programming");
        pgme_debug_print(2, "Device %u CFI Flash density = %uMbit", k + 1, f.density);
        pgme_debug_print(2, "Device %u CFI Flash buffer size = %u bytes", k + 1, f.buffer);
        for (size_t i = 0; i < f.regions.size(); ++i)
            pgme_debug_print(2, "Device %u CFI Flash erase block region %zu: %u blocks of size %uKByte", k + 1, i,
                             f.regions[i].blocks, f.regions[i].size / 1024);
    }
    return result;
}

// ---- Size check, block walk, erase and program -----------------------------

bool PGME_PFL_ALGORITHM::size_check(unsigned index)
{
    // Compares three sizes in bits: the file image, the flash found and the range the loader can
    // address. An image larger than the flash or the loader's range is refused. A smaller image,
    // or a flash larger than the loader's range, gives a warning only.
    select_active_devices(-1, 0xFFFFFFFFu, index, false, false);
    for (unsigned k = 0; k < n_elements(); ++k) {
        if (!active(k)) continue;
        PGM_CHAIN_ELEMENT* e = element(k);
        PGME_CHECK(e->get_bitfield() && e->get_bitfield()->get_sec_base_address(m_flash_index) != nullptr,
                   "element->get_bitfield()->get_sec_base_address(m_flash_index) != NULL", k_pfl_source);
        const uint64_t pof_bits = e->get_bitfield()->get_qword_sec_bit_size(m_flash_index);
        const uint64_t flash_bits = found_size(m_flash_index);
        // Bus width times the number of addresses. With 25 reported address bits and a 16-bit bus
        // this is 16 << 25, or 512 Mbit.
        const uint64_t loader_bits = uint64_t(current().width) << address_width();
        const int pof = static_cast<int>(pof_bits >> 20), fl = static_cast<int>(flash_bits >> 20),
                  ip = static_cast<int>(loader_bits >> 20);
        if (pof_bits < flash_bits) pgme_post(pgme_msg_warn_pof_size_is_smaller_than_cfi_flash_size(pof, fl, int(k + 1)));
        if (loader_bits < pof_bits) {
            pgme_post(pgme_msg_ip_pof_size_mismatch(pof, ip));
            return false;
        }
        if (flash_bits < pof_bits) {
            pgme_post(pgme_msg_cfi_pof_size_mismatch(pof, fl));
            return false;
        }
        if (loader_bits < flash_bits) {
            int n = 0;
            // Counts the missing address lines for the warning. A loader that reaches 256 Mbit
            // with a flash of 1024 Mbit lacks 2.
            for (uint64_t b = loader_bits; b && b < flash_bits; b *= 2) ++n;
            pgme_post(pgme_msg_warn_cfi_ip_size_mismatch(fl, ip, n));
        }
        const uint32_t file_version = e->get_bitfield()->get_sec_pfl_ip_version(m_flash_index);
        // A file made for a newer loader than the one found is refused, while an older file is
        // accepted.
        if (g_ip_version < file_version) {
            pgme_post(pgme_msg_operation_failed_for_device(
                format("continue - POF created for PFL version %u but PFL IP is version %u -", file_version,
                       g_ip_version),
                int(k + 1)));
            return false;
        }
    }
    return true;
}

// Returns the first byte address after the erase block that holds address. It walks the regions in
// address order. With the regions 8 x 8 KB and 31 x 64 KB, address 0x12345 lies in the second
// region, which starts at 0x10000, and the result is 0x20000.
uint64_t PGME_PFL_ALGORITHM::block_end(uint64_t address) const
{
    const FLASH& f = current();
    std::vector<REGION> regions = f.regions;
    uint64_t base = 0;
    const uint64_t half = uint64_t(f.density) << 16;  // bytes of one die
    // The upper die of a two-die flash has its regions in mirrored order, counted from the middle
    // of the flash. The density in Mbit shifted by 16 is half the size in bytes.
    if (f.dual_die && address >= half) {
        std::reverse(regions.begin(), regions.end());
        base = half;
    }
    uint64_t start = base;
    for (const REGION& r : regions) {
        const uint64_t end = start + uint64_t(r.blocks) * r.size;
        if (address < end) return start + ((address - start) / r.size + 1) * r.size;
        start = end;
    }
    return 0;  // past the last erase block: the callers report it
}

// Returns a distance, not an address: how far behind address the nearest child starts within the
// given length, or 0 for none. A child that starts exactly at address does not count. For address
// 0x20000, length 0x20000 and a child at 0x28000 the result is 0x8000.
uint64_t PGME_PFL_ALGORITHM::next_child_start(uint64_t address, uint64_t length, unsigned op_mask) const
{
    uint64_t best = 0;
    for (unsigned k = 0; k < n_elements(); ++k) {
        // Once discover has chosen a target, children of other elements are ignored.
        if (!has_loader_data(k) || (m_target >= 0 && int(k) != m_target)) continue;
        uint32_t first = 0, n = 0;
        flash_children(k, first, n);
        for (uint32_t c = first; c < first + n; ++c) {
            if ((element(k)->get_child_operation_mask(c) & op_mask) == 0) continue;
            const uint64_t start = element(k)->get_child_start_addr(c, static_cast<PGM_POF_BLOCK>(k_flash_block));
            if (start > address && start < address + length && (best == 0 || start - address < best))
                best = start - address;
        }
    }
    return best;
}

void PGME_PFL_ALGORITHM::progress(uint64_t done, uint64_t total)
{
    // Totals under 100 would make total / 100 zero and the next line divide by it.
    if (total < 100) return;
    // The result is cut to 100 because callers may pass the end of a full block that lies beyond
    // the image.
    const auto p = static_cast<unsigned>(std::min<uint64_t>(100, done / (total / 100)));
    if (p != g_last_percent) set_percent_complete(p);
    g_last_percent = p;
}

// Programs one piece at address: a single buffer in buffer mode, or all given bytes in word mode.
// m_address_table must already hold address / 2, and image points to the start of the flash image,
// not of the block. Before return the queued scans are flushed, so a node error of this piece is
// noticed here.
bool PGME_PFL_ALGORITHM::program_block(uint64_t address, uint32_t bytes, uint32_t block_length, const uint8_t* image)
{
    const FLASH& f = current();
    const SETTINGS& s = *settings();
    const uint32_t u = f.width / 8;
    const bool buffered = f.mode == MOD_BUFF;
    const bool cs1 = f.command_set == CMD_ORVIX;
    if (f.mode != MOD_WORD && f.mode != MOD_BUFF)
        MSG_INTERNAL_ERROR::report("unknown programming mode", PGME_MODULE, k_pfl_source, __LINE__);
    bool ok = true;
    if (cs1 && !buffered && f.block_unlock) ok = write_address(-1) && write_data(0x60) && write_data(0xD0);
    // In word mode the second command set is switched to unlock bypass, where each word needs just
    // 0xA0 and its data. The 0x90 and 0x00 at the end of the method leave that mode again.
    if (!cs1 && !buffered) ok = write_command(0x555, 0xAA) && write_command(0x2AA, 0x55) && write_command(0x555, 0x20);
    if (!cs1 && buffered) ok = write_command(0x555, 0xAA) && write_command(0x2AA, 0x55);
    // A buffer write may not cross the end of the block nor run past the data, so the smallest of
    // the three lengths counts.
    const uint32_t chunk = buffered ? std::min({f.buffer, block_length, bytes}) : bytes;
    uint32_t pulse = f.typical_us;
    const int attempts = std::max(1, s.retry);
    for (int attempt = 1; ok; ++attempt) {
        ok = write_address(-1);
        if (ok && buffered) {
            if (!cs1)
                ok = write_data(0x25);
            else if (f.status_command)
                ok = write_command(0xAA, 0xE8) && write_address(-1);
            else
                ok = write_data(0xE8);
            // The flash expects the number of words less one. A piece of 64 bytes on a 16-bit bus
            // sends 31.
            ok = ok && write_data(chunk / u - 1);
        }
        for (uint32_t i = 0; ok && i < chunk; i += u) {
            // A command cycle stands before every single word. First command set parts get 0x40,
            // except those with a status command but no block locking, which take 0xA0 like the
            // second set.
            if (!buffered) ok = write_data(cs1 && !(f.status_command && !f.block_unlock) ? 0x40 : 0xA0);
            uint64_t word = 0;
            for (uint32_t b = 0; b < u; ++b) word |= uint64_t(image[address + i + b]) << (8 * b);
            // Flash data occupy the bits from 1 up. Bit 0 is set on the last word of the piece
            // alone.
            ok = ok && load_code(24) && scan(f.width + 1, word << 1 | (i + u >= chunk ? 1u : 0u));
            if (ok && !buffered && pulse && sld_node_delay(m_node, pulse) != 0) {
                post_hub_error(4);
                ok = false;
            }
        }
        // The flash starts writing the buffer with this confirmation, so the pulse is waited once
        // per buffer and not per word.
        if (ok && buffered) ok = write_data(cs1 ? 0xD0 : 0x29) && (!pulse || sld_node_delay(m_node, pulse) == 0);
        if (!ok) break;
        unsigned status = 0;
        // Only this branch can give a non-zero status and so lead to another attempt. In the other
        // cases the first pass is the last.
        if (f.check_status && cs1 && (!f.status_command || f.block_unlock))
            status = poll_a(pulse, false, attempt >= attempts);
        else if (buffered)
            ok = load_code(18) && scan(f.width + 1, 0) && sld_node_flush(m_node) == 0;
        if (status == 0) break;
        if (attempt >= attempts) return false;
        // Each retry waits longer. With a typical time of 200 and a maximum of 400 us the pulses
        // are 200, 400, 800 and 1200; without a maximum, twice the typical time stands in on the
        // second attempt.
        pulse = attempt == 1 ? (f.maximum_us ? f.maximum_us : 2 * f.typical_us)
                             : pulse + (f.maximum_us ? f.maximum_us : f.typical_us);
        pgme_debug_print(2, "programming block again with %uus pulse", pulse);
    }
    if (ok && !cs1 && !buffered) ok = write_data(0x90) && write_data(0x00);
    return ok && sld_node_flush(m_node) == 0;
}

// Goes through the flash block by block, either erasing or programming, and returns the number of
// operations or 0 on failure or stop. m_flash_index must be set and the flash selected in the
// loader. The area flag sends the data through program_area instead of program_block.
unsigned PGME_PFL_ALGORITHM::walk(unsigned index, bool program_pass, bool area)
{
    const unsigned op = program_pass ? k_op_program : k_op_erase_work;
    g_last_percent = ~0u;
    set_percent_complete(0);
    select_active_devices(-1, op, index, false, false);
    uint64_t limit = 0;
    for (unsigned k = 0; k < n_elements(); ++k) {
        if (!active(k)) continue;
        const uint64_t bits = element(k)->get_bitfield()->get_qword_sec_bit_size(m_flash_index);
        if (bits % 8 != 0) {
            file_fault(odd_bits(k));
            return 0;
        }
        // The walk runs to the largest image of the active elements, in bytes.
        limit = std::max(limit, bits / 8);
    }
    const FLASH& f = current();
    // The end of a block's data without its trailing 0xFF bytes, found once
    // per block (a buffered flash is programmed a buffer at a time).
    const uint8_t* trimmed_image = nullptr;
    uint64_t trimmed_block = 0, trimmed_end = 0;
    for (uint64_t address = 0; address < limit;) {
        if (stopped()) return 0;
        // Mended: a child that starts at an odd byte address is refused with a message (an internal error).
        if (address % 2 != 0) {
            file_fault(format("Data of the programming file start at the odd byte address 0x%08llX",
                              static_cast<unsigned long long>(address)));
            return 0;
        }
        // The selection with an address further down may have cleared the marks, so the elements
        // with work are selected again before the first one is looked up.
        select_active_devices(-1, op, index, false, false);
        const int k = first_active();
        if (k < 0) break;
        const uint8_t* image = element(unsigned(k))->get_bitfield()->get_sec_base_address(m_flash_index);
        if (address == 0)
            jbi(format("%s flash device %u (%s) at device chain position %d", program_pass ? "programming" : "erasing",
                       m_flash_index + 1, f.name.c_str(), k + 1));
        const uint64_t end = block_end(address);
        // Mended: data past the flash's last erase block are refused with a message (an internal error).
        if (end == 0) {
            file_fault(past_blocks(address));
            return 0;
        }
        uint64_t length = end - address;
        m_address_table = static_cast<int64_t>(address / 2);
        uint64_t bytes = std::min(length, limit - address);
        // Trailing 0xFF bytes need no programming, as an erased flash already holds them. On a
        // 32-bit bus they are dropped only if the ini value asks for it and the area method is not
        // in use; on narrower buses they always are.
        if (program_pass && !(f.width == 32 && (area || !cfg_is_on("PGME_PFL_FLASH_SKIP_EMPTY_DATA", false)))) {
            if (image != trimmed_image || end != trimmed_block) {
                trimmed_image = image;
                trimmed_block = end;
                trimmed_end = address + bytes;
                while (trimmed_end > address && image[trimmed_end - 1] == 0xFF) --trimmed_end;
            }
            // Behind the last real byte nothing is left, and the piece is skipped. With the last
            // data byte of a block at 0x1234 the trimmed end is 0x1235, and a start at 0 gives
            // 0x1235 bytes, made even as 0x1236.
            bytes = trimmed_end > address ? trimmed_end - address : 0;
            bytes += bytes & 1;
        }
        if (!select_active_devices(int64_t(address), op, index, false, false)) {
            // No child has data at this address. If one starts later in the same block the walk
            // jumps to it, otherwise to the next block; blocks without data are thus not erased.
            const uint64_t v = next_child_start(address, length, op);
            if (v != 0) {
                address += v;
                jbi(format("block at address 0x%08X is not aligned on flash block boundary", uint32_t(address)));
            } else {
                address += length;
            }
            continue;
        }
        if (!program_pass) {
            jbi(format("erasing flash memory at byte address 0x%08X", uint32_t(address)));
            if (erase_block() != 0) return 0;
        } else {
            // A buffered flash advances by one buffer per round, so the same block is visited many
            // times. The message below is therefore limited to every 64 KB.
            if (f.mode == MOD_BUFF) length = std::min<uint64_t>(length, f.buffer);
            if (bytes != 0) {
                if (f.mode == MOD_WORD || address % 0x10000 == 0)
                    jbi(format("programming flash memory at byte address 0x%08X", uint32_t(address)));
                if (area ? !program_area(uint32_t(std::min(length, bytes)), address, image)
                         : !program_block(address, uint32_t(bytes), uint32_t(length), image))
                    return 0;
            }
        }
        // Counts skipped 0xFF pieces too, so the progress follows the address and not the bytes
        // written.
        address += length;
        progress(address, limit);
    }
    return stopped() ? 0 : n_operations(op, false, false, index);
}

// Programs one buffer with command 0xE9: unlock, command, word count less one, the data, and the
// confirmation 0xD0. Other than program_block it does not retry; the poll, in steps of 100 us up
// to the maximum time, posts the error and the walk ends.
bool PGME_PFL_ALGORITHM::program_area(uint32_t chunk, uint64_t address, const uint8_t* image)
{
    const FLASH& f = current();
    const uint32_t u = f.width / 8;
    bool ok = write_address(-1) && write_data(0x60) && write_data(0xD0) && write_data(0xE9) &&
              write_data(chunk / u - 1) && load_code(24);
    for (uint32_t i = 0; ok && i < chunk; i += u) {
        uint64_t word = 0;
        for (uint32_t b = 0; b < u; ++b) word |= uint64_t(image[address + i + b]) << (8 * b);
        ok = scan(f.width + 1, word << 1 | (i + u >= chunk ? 1u : 0u));
    }
    return ok && write_data(0xD0) && poll_a(f.maximum_us, false, true, true) == 0 && sld_node_flush(m_node) == 0;
}

// Sends idle clocks on the node. The count is capped at 32 bits, so an oversized delay becomes the
// longest one and does not wrap round to a short one.
bool PGME_PFL_ALGORITHM::clocks(uint64_t n)
{
    return sld_node_rti(m_node, static_cast<uint32_t>(std::min<uint64_t>(n, 0xFFFFFFFFu))) == 0;
}

// Clock cycles per microsecond times the time gives the count: 24 MHz and 200 us make 4800. A
// multiple of 8 gets 10 more, here 4810, and a delay of 0 therefore still sends 10 clocks.
bool PGME_PFL_ALGORITHM::delay_clocks(uint64_t us)
{
    const uint64_t n = uint64_t(m_cable_mhz) * us;
    return clocks(n % 8 == 0 ? n + 10 : n);
}

// Programs one flash through the loader's state machine: the data are streamed without a status
// read per word, and the state is read after each run of words. A block that fails is erased and
// written again with longer delays. The state machine is left with code 15 before an erase and at
// the end, because commands to the flash otherwise go through codes 20 and 24.
unsigned PGME_PFL_ALGORITHM::fifo_program(unsigned index, bool long_erase_variant)
{
    const SETTINGS& s = *settings();
    FLASH& f = current();
    // The retries multiply the maximum time, so a part without one gets twice its typical time.
    // The change is made in the flash record itself.
    if (f.maximum_us == 0) f.maximum_us = 2 * f.typical_us;
    const uint32_t u = f.width / 8;
    const bool buffered = long_erase_variant || f.mode == MOD_BUFF;
    const bool cs2 = !long_erase_variant && f.command_set == CMD_AMD;
    const bool status_only = long_erase_variant || (f.status_command && !f.block_unlock);
    // Mended: a buffered run without a buffer size would stream empty buffers; refuse it.
    if (buffered && f.buffer < u) {
        pgme_post(pgme_msg_processing_error("The flash reports no write buffer for state-machine programming"));
        return 0;
    }
    const uint32_t words = buffered ? f.buffer / u : 1;
    // The low bits hold the cycles per write: the words of a buffer plus 3 or 5, or 2 in word
    // mode. A 32-byte buffer on a 16-bit bus has 16 words; for a first-set part without a status
    // command on a slow cable this makes 19 with bit 10, or 0x413.
    const uint32_t settings_word = (buffered ? words + (cs2 ? 5 : 3) : 2) | (cs2 && !buffered ? 3u << 8 : 0) |
                                   (long_erase_variant || (!cs2 && !status_only) ? 1u << 10 : 0) |
                                   (buffered ? 0 : 1u << 11) | (status_only ? 1u << 12 : 0) |
                                   (m_fast ? m_extra_clocks << 13 : 0);
    // The word count less one stands above the buffer command. For 16 words of a plain first-set
    // part the value is 0x0FE8.
    const uint32_t buffer_word = (words - 1) << 8 | (long_erase_variant ? 0xE9 : cs2 ? 0x25 : 0xE8);
    // Padding clocks after a word or a buffer, sent on a fast cable only. They grow with the extra
    // clocks per scan: a 32-byte buffer gets 6144, 9216 or 12288 clocks for 1, 2 or 3.
    const uint64_t pad = m_extra_clocks == 3 ? 4800 : m_extra_clocks == 2 ? 3600 : 2400;
    const uint64_t buffer_pad = m_extra_clocks == 3 ? f.buffer * 384ull : m_extra_clocks == 2 ? f.buffer * 288ull
                                                                                              : f.buffer * 192ull;
    g_last_percent = ~0u;
    set_percent_complete(0);
    select_active_devices(-1, k_op_program, index, false, false);
    uint64_t limit = 0;
    for (unsigned k = 0; k < n_elements(); ++k) {
        if (!active(k)) continue;
        const uint64_t bits = element(k)->get_bitfield()->get_qword_sec_bit_size(m_flash_index);
        if (bits % 8 != 0) {
            file_fault(odd_bits(k));
            return 0;
        }
        limit = std::max(limit, bits / 8);
        jbi(format("programming flash device %u (%s) at device chain position %u", m_flash_index + 1, f.name.c_str(),
                   k + 1));
    }
    pgme_debug_print(2, "entering state-machine-mode");
    bool ok = load_code(31) && load_code(1) && load_code(13) &&
              scan(g_ip_version >= 8 ? 15 : g_ip_version < 6 ? 12 : 13, settings_word);
    if (ok && buffered) ok = load_code(12) && scan(g_ip_version < 6 ? 16 : 32, buffer_word);
    ok = ok && sld_node_flush(m_node) == 0;
    // The delay state: attempts with the typical and the maximum delay, and the sticky defaults.
    int typical_attempts = 0, maximum_attempts = 0;
    bool typical_default = false, maximum_default = false;
    auto word_at = [&](const uint8_t* image, uint64_t a) {
        uint64_t word = 0;
        // A last word that reaches past the image is filled with 0xFF, which leaves the cells
        // behind the data erased.
        for (uint32_t b = 0; b < u; ++b) word |= uint64_t(a + b < limit ? image[a + b] : 0xFF) << (8 * b);
        return word;
    };
    for (uint64_t address = 0; ok && address < limit;) {
        if (stopped()) break;  // the walk ends; the state machine is still left below
        if (address % 2 != 0) {
            ok = file_fault(format("Data of the programming file start at the odd byte address 0x%08llX",
                                   static_cast<unsigned long long>(address)));
            break;
        }
        select_active_devices(-1, k_op_program, index, false, false);
        const int k = first_active();
        if (k < 0) break;
        const uint8_t* image = element(unsigned(k))->get_bitfield()->get_sec_base_address(m_flash_index);
        const uint64_t end = block_end(address);
        if (end == 0) {
            ok = file_fault(past_blocks(address));
            break;
        }
        const uint64_t length = end - address;
        uint64_t bytes = std::min(length, limit - address);
        while (bytes && image[address + bytes - 1] == 0xFF) --bytes;
        bytes += bytes & 1;
        if (!select_active_devices(int64_t(address), k_op_program, index, false, false)) {
            const uint64_t v = next_child_start(address, length, k_op_program);
            // Without data at this address the walk goes to the next child in the block or, if
            // there is none, past the block.
            address += v != 0 ? v : length;
            if (v != 0)
                jbi(format("block at byte address 0x%08X is not aligned on flash block boundary", uint32_t(address)));
            continue;
        }
        // Mended: a retry re-erases the whole block, so it programs the whole block again,
        // not only the part after an unaligned start.
        bool good = bytes == 0;
        for (int attempt = 1; ok && !good; ++attempt) {
            uint64_t d = 0;
            // Once enough retries were needed, a longer delay becomes the first choice for all
            // following blocks of this flash. The switch is sticky, and the maximum delay takes
            // precedence over the typical one.
            if (maximum_attempts >= s.fifo_third && !maximum_default) {
                maximum_default = true;
                pgme_debug_print(2, "%d or more previous blocks programming attempts using typical delay failed, "
                                    "maximum delay is used as default value", s.fifo_third);
            } else if (typical_attempts >= s.fifo_second && !typical_default && !maximum_default) {
                typical_default = true;
                pgme_debug_print(2, "%d or more previous blocks programming attempts using no delay failed, "
                                    "typical delay is used as default value", s.fifo_second);
            }
            // With 200 and 400 us the delays of successive attempts are 0, 200, 400, 800 as long
            // as no default is set. With the typical default they are 200, 400, 800, and with the
            // maximum default 400, 800, 1200.
            const uint64_t typ = f.typical_us, max = f.maximum_us;
            if (maximum_default) {
                d = max * uint64_t(attempt), ++maximum_attempts;
            } else if (typical_default) {
                d = attempt == 1 ? typ : max * uint64_t(attempt - 1);
                ++(attempt == 1 ? typical_attempts : maximum_attempts);
            } else if (attempt > 1) {
                d = attempt == 2 ? typ : max * uint64_t(attempt - 2);
                ++(attempt == 2 ? typical_attempts : maximum_attempts);
            }
            // Set back to the block for each attempt, as the loop below moves it on and
            // erase_block erases whatever block it names.
            m_address_table = int64_t(address / 2);
            if (attempt > 1) {
                pgme_debug_print(2, "exiting state-machine-mode");
                jbi(format("erasing flash memory at byte address 0x%08X", uint32_t(address)));
                // The erase uses ordinary flash commands, so the state machine is left first and
                // entered again with code 1 afterwards. If the erase fails the whole pass ends.
                if (!load_code(15) || erase_block() != 0) return 0;
                pgme_debug_print(2, "entering state-machine-mode");
                if (!load_code(1)) return 0;
                pgme_debug_print(2, "reprogramming block 0x%08X: block size 0x%X", uint32_t(address), uint32_t(bytes));
                pgme_debug_print(2, "reprogramming attempt %d, using delay of %uus (typical delay attempts=%d, "
                                    "maximum delay attempts=%d)", attempt, uint32_t(d), typical_attempts,
                                 maximum_attempts);
            } else {
                pgme_debug_print(2, "programming block 0x%08X: block size 0x%X, using delay of %uus",
                                 uint32_t(address), uint32_t(bytes), uint32_t(d));
            }
            jbi(format("%s flash memory at byte address 0x%08X", attempt > 1 ? "reprogramming" : "programming",
                       uint32_t(address)));
            good = true;
            for (uint64_t at = address, end = address + bytes; ok && good && at < end;) {
                // A buffered block that starts inside a buffer goes word by word up to its boundary.
                const bool unaligned = buffered && at % f.buffer != 0;
                // With a 64-byte buffer and a start at 0x1010, words are written singly up to
                // 0x1040. The next round of the loop then begins on a buffer boundary and streams
                // buffers.
                const uint64_t stop = unaligned ? std::min(end, at + f.buffer - at % f.buffer) : end;
                m_address_table = int64_t(at / 2);
                // The start address goes in through code 11 here, where ordinary flash cycles use
                // the default code of write_address.
                ok = write_address(-1, 11) && load_code(1);
                uint64_t written = 0;
                if (ok && (!buffered || unaligned)) {
                    if (cs2) ok = load_code(3) && load_code(4) && load_code(14);
                    ok = ok && load_code(5);
                    // 0xA0 or 0x40 as a command cycle, on both halves of a pair.
                    const uint64_t value = cs2 || (status_only && !long_erase_variant) ? 0xA0 : 0x40;
                    const uint64_t command = (f.doubled ? value * 0x10001u : value) << 1 | 1u;
                    for (; ok && at < stop; at += u, ++written) {
                        // Each word takes two scans, the command with bit 0 set and the data with
                        // bit 0 clear, followed by the delay of this attempt.
                        ok = scan(f.width + 1, command) && scan(f.width + 1, word_at(image, at) << 1) &&
                             delay_clocks(d);
                        // Single words on a buffered part get a further 100 us of clocks, since
                        // the settings word was prepared for buffers and not for this mode.
                        if (ok && unaligned) ok = clocks(uint64_t(m_cable_mhz) * 100 + (m_cable_mhz % 2 ? 0 : 10));
                        if (ok && m_fast) ok = clocks(pad);
                    }
                    if (ok && cs2) {
                        pgme_debug_print(2, "issuing unlock bypass reset command");
                        ok = write_data(0x90) && write_data(0x00);
                    }
                } else {
                    for (; ok && at < stop; at += f.buffer, ++written) {
                        // Every buffer repeats the whole code sequence, so a buffer does not
                        // depend on the state left by the one before. The confirmation code is 9
                        // for the second command set and 8 otherwise.
                        if (cs2) ok = load_code(3) && load_code(4);
                        ok = ok && load_code(6) && load_code(7) && load_code(5);
                        for (uint32_t j = 0; ok && j < words; ++j)
                            ok = scan(f.width + 1, word_at(image, at + uint64_t(j) * u) << 1 | (j + 1 == words));
                        ok = ok && load_code(cs2 ? 9 : 8) && scan(1, 1) && (!m_fast || clocks(buffer_pad)) &&
                             delay_clocks(d);
                    }
                }
                if (!ok) break;
                pgme_debug_print(2, "synchronizing and checking status");
                ok = load_code(10);
                // The number of status reads follows from the work streamed. 1000 words at 8 MHz
                // and a maximum of 400 us allow 400000 reads; written counts buffers in buffer
                // mode. The ini value can replace this, and the result is at least 1 either way.
                const uint64_t budget =
                    s.fifo_overwrite_status ? uint64_t(std::max(s.fifo_read_status, 1))
                                            : std::max<uint64_t>(1, written * m_cable_mhz * (max ? max : 1) / 8);
                const uint64_t start = pgme_clock().now_ms();
                uint64_t polls = 0;
                for (bool waiting = ok; waiting;) {
                    std::vector<uint8_t> got;
                    ok = scan(3, 0, &got) && sld_node_flush(m_node) == 0;
                    ++polls;
                    // Bit 2 means that the FIFO overflowed, bit 1 done and bit 0 error. Overflow
                    // fails at once, done with error fails, and done alone succeeds. An error bit
                    // without done is not judged yet, and the polling goes on.
                    const unsigned bits = ok ? got[0] & 7u : 0;
                    if (bits & 4) pgme_debug_print(2, "FULL_BIT == 1");
                    if (bits & 2) pgme_debug_print(2, "DONE_BIT == 1");
                    if (bits & 1) pgme_debug_print(2, "ERROR_BIT == 1");
                    waiting = false;
                    if (!ok) {
                        good = false;
                    } else if (bits & 4) {
                        pgme_debug_print(2, "error: PGME_PFL_FIFOSM_FULL, scfifo is overloaded, operation aborted");
                        good = false;
                    } else if ((bits & 3) == 3) {
                        pgme_debug_print(2, "error: PGME_PFL_FIFOSM_ERROR, programming operation failed with error");
                        good = false;
                    } else if (bits & 2) {
                        pgme_debug_print(2, "programming operation is successful");
                    } else if (stopped()) {
                        pgme_debug_print(2, "status register is polled %u times (maximum is %u times)",
                                         uint32_t(polls), uint32_t(budget));
                        // A stop request is honoured here only while the operation is still
                        // pending; a finished state is evaluated first.
                        return 0;
                    } else if (pgme_clock().now_ms() - start > k_program_limit_ms ||
                               polls >= budget) {
                        pgme_debug_print(2, "error: PGME_PFL_TIMEOUT, programming operation time out (%ds)", 60);
                        good = false;
                    } else {
                        waiting = true;
                    }
                }
                pgme_debug_print(2, "status register is polled %u times (maximum is %u times)", uint32_t(polls),
                                 uint32_t(budget));
            }
            // The first attempt is not a retry, so a setting of 2 gives three attempts in all.
            if (ok && !good && attempt >= s.fifo_retry + 1) {
                pgme_debug_print(2, "reprogramming attempt(s) failed");
                // Mended: the failure of the last attempt is reported, not only written to the debug log.
                pgme_post(pgme_msg_operation_failed_for_device("Program", k + 1));
                return 0;
            }
        }
        if (!ok) return 0;
        address += length;
        progress(address, limit);
    }
    if (!ok) return 0;
    // The loop leaves the selection of the last address behind. It is widened again to all
    // elements with a program operation before they are counted.
    select_active_devices(-1, k_op_program, index, false, false);
    pgme_debug_print(2, "exiting state-machine-mode");
    if (!load_code(15) || sld_node_flush(m_node) != 0 || stopped()) return 0;
    return n_operations(k_op_program, false, false, index);
}

// Erases or programs every flash that has work, choosing between the plain walk, the area method
// and the state machine for each one. Returns the operation count of the last flash, or 0 as soon
// as one fails.
unsigned PGME_PFL_ALGORITHM::program(unsigned index, bool program_pass)
{
    const SETTINGS& s = *settings();
    // All flashes are checked against the file before the first one is touched, so a size mismatch
    // at a later flash leaves the earlier ones unchanged.
    for (uint32_t page : m_pages) {
        m_flash_index = page;
        if (!size_check(index)) return 0;
    }
    if (program_pass)
        pgme_post(pgme_msg_performing_program());
    else
        pgme_post(pgme_msg_performing_erase("CFI Flash"));
    unsigned result = 0;
    for (uint32_t page : m_pages) {
        m_flash_index = page;
        if (!select_flash(page)) return 0;
        const FLASH& f = current();
        // The state machine is used with loader versions 5, 7 and from 8 up, not with 6. On a fast
        // cable it needs at least version 8, whose settings word can carry the extra clocks.
        const bool fifo_loader = g_ip_version >= 5 && g_ip_version != 6 && !s.default_mode &&
                                 (!m_fast || g_ip_version >= 8);
        if (program_pass && f.long_erase && (!fifo_loader || s.w42_area)) {
            // Mended: a long-erase flash that cannot take buffers (word mode chosen) fails with
            // a message instead of stopping the program.
            if (f.command_set != CMD_ORVIX || f.mode != MOD_BUFF || f.buffer == 0) {
                pgme_post(pgme_msg_processing_error(
                    "Long-erase CFI flash is programmed through its write buffer only; word programming is not available"));
                return 0;
            }
            result = walk(index, true, true);
        } else if (program_pass && f.long_erase) {
            // The state machine takes buffers of at most 64 bytes here; the times scale with them.
            FLASH& clamp = current();
            // The times and the buffer size are changed in the shared record for this one call.
            // They are put back afterwards, because later passes read the same record.
            const FLASH saved = clamp;
            if (clamp.buffer >= 128) {
                // A buffer of 1024 bytes gives a factor of 16, so it is streamed as 64-byte pieces
                // with a sixteenth of the times each.
                const uint32_t factor = clamp.buffer / 64;
                clamp.buffer = 64, clamp.typical_us /= factor, clamp.maximum_us /= factor;
            }
            result = fifo_program(index, true);
            clamp.buffer = saved.buffer, clamp.typical_us = saved.typical_us, clamp.maximum_us = saved.maximum_us;
        } else if (program_pass && fifo_loader && f.buffer < 128) {
            result = fifo_program(index, false);
        } else {
            result = walk(index, program_pass);
        }
        if (result == 0) return 0;
    }
    return result;
}

// ---- Examine, compare, verify and end ---------------------------------------

bool PGME_PFL_ALGORITHM::mark_cfi_children(PGM_CHAIN_ELEMENT* e)
{
    // Older loaders do not report an option address, and discover reads it from version 3 on. The
    // children are then left as they are, which is not an error.
    if (g_ip_version < 3) return true;
    bool found_cfi_dev = false;
    const uint32_t n = e->get_n_children(static_cast<PGM_POF_BLOCK>(k_flash_block));
    for (uint32_t c = 0; c < n; ++c) {
        const DIZ_IVOICE* d = DIZ_IVOICE_INDEX::lookup_device(e->get_child_user_display_name(c));
        if (!d || d->get_family_type() != 40) continue;
        found_cfi_dev = true;
        e->set_has_child_option_address(c, true);
        e->set_child_option_address(static_cast<int32_t>(c), m_option_address, false, m_flash_index);
    }
    // Mended: a file whose children name no CFI flash is refused with a message (an internal error).
    if (!found_cfi_dev)
        return file_fault(format("No flash image of the programming file for device %d names a CFI flash",
                                 e->get_position() + 1));
    return true;
}

// Reads every flash that has work into memory and gives the images to the element. The images are
// attached only after all reads succeeded, so a failure or stop leaves the element's old data in
// place.
bool PGME_PFL_ALGORITHM::exam(unsigned index)
{
    m_flash_index = 0;
    if (!m_node_open || !node_lock()) return false;
    g_last_percent = ~0u;
    bool ok = select_active_devices(-1, k_op_exam, index, true, true);
    const int k = first_active();
    if (!ok || k < 0) return false;
    PGM_CHAIN_ELEMENT* e = element(unsigned(k));
    PGME_CHECK(!m_pages.empty(), "m_active_flash_location.size() != 0", k_pfl_source);
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> images;
    for (uint32_t page : m_pages) {
        m_flash_index = page;
        if (!select_active_devices(-1, k_op_exam, index, false, false) || !select_flash(page)) continue;
        const uint64_t bits = e->get_bitfield()->get_qword_sec_bit_size(page);
        if (bits % 8 != 0) return file_fault(odd_bits(unsigned(k)));
        // Chunks without a child to examine are not read and stay 0xFF, as if erased.
        std::vector<uint8_t> image(bits / 8, 0xFF), chunk;
        jbi(format("examine on flash device %u (%s) at device chain position %d", page + 1, current().name.c_str(),
                   k + 1));
        pgme_post(pgme_msg_performing_examine());
        for (uint64_t offset = 0; offset < image.size() && ok; offset += 8192) {
            if (stopped()) return false;
            // Mended: a chunk in which a child starts is read too, so a child that does not
            // start on a chunk boundary is examined whole.
            const uint64_t v = next_child_start(offset, 8192, k_op_exam);
            if (!select_active_devices(int64_t(offset), k_op_exam, index, false, false) &&
                !(v != 0 && select_active_devices(int64_t(offset + v), k_op_exam, index, false, false)))
                continue;
            const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(8192, image.size() - offset));
            // Command 0 makes read_with_command send the read-array command to the start address
            // itself, which also reaches the right die of a two-die flash.
            ok = read_with_command(chunk, offset, n, 0, 0);
            std::copy(chunk.begin(), chunk.end(), image.begin() + static_cast<std::ptrdiff_t>(offset));
            progress(offset + n, image.size());
        }
        if (!ok) return false;
        images.emplace_back(page, std::move(image));
    }
    if (!mark_cfi_children(e)) return false;
    for (auto& [page, image] : images) {
        e->set_sfl(false);
        e->set_has_pfl_child(true);
        e->init_sec_bitfield(image.data(), page);
        // The child of the flash (its order among the CFI children) takes the examine.
        uint32_t order = 0;
        for (uint32_t c = 0; c < e->get_n_children(static_cast<PGM_POF_BLOCK>(k_flash_block)); ++c)
            if (e->get_child_user_display_name(c).find("CFI") != std::string::npos && order++ == page)
                e->set_child_operation_mask(k_op_exam, c);
    }
    return true;
}

// Lets the loader compute the CRC of 2048 bytes from word_address on. The flash is put into read
// mode first, then the loader gets enough clocks to read the block, and code 29 fetches the
// result. On failure crc is 0, which could also be a real value, so the return value decides.
bool PGME_PFL_ALGORITHM::read_block_crc(uint32_t word_address, uint16_t& crc)
{
    const FLASH& f = current();
    // The longer wait is 6154 clocks instead of 4106, that is 3 or 2 clocks for each of the 2048
    // bytes plus 10.
    const bool long_wait = (m_fast && f.width == 8) || m_extra_clocks > 1;
    std::vector<uint8_t> got;
    const bool ok = select_flash(m_flash_index) && write_address(word_address) && write_data(read_array_command()) &&
                    load_code(18) && load_code(long_wait ? 30 : 28) &&
                    sld_node_rti(m_node, long_wait ? 6154 : 4106) == 0 && load_code(29) && scan(16, 0, &got) &&
                    sld_node_flush(m_node) == 0;
    crc = ok ? static_cast<uint16_t>(got[0] | got[1] << 8) : 0;
    return ok;
}

// Leaves m_flash_index at the last page checked, so callers set it again before they work on a
// flash.
bool PGME_PFL_ALGORITHM::check_locations(unsigned index)
{
    for (uint32_t page : m_pages) {
        m_flash_index = page;
        if (!size_check(index)) return false;
    }
    return true;
}

// One flash location of one device: read back (8192-byte blocks) or the
// loader's CRCs (2048-byte blocks) against the image or 0xFF.
bool PGME_PFL_ALGORITHM::verify_location(unsigned k, unsigned op, bool crc)
{
    // Walks the image in steps of K bytes and stops at the first difference, which it reports with
    // its address. A blank check does the same against 0xFF. Steps without data for this operation
    // are skipped, and a location with nothing to check counts as good without a message.
    const bool verify_pass = op == k_op_verify;
    const FLASH& f = current();
    // A long-erase flash is always read back: the loader's CRC does not serve it.
    crc = crc && !f.long_erase;
    PGM_CHAIN_ELEMENT* e = element(k);
    const uint64_t bits = e->get_bitfield()->get_qword_sec_bit_size(m_flash_index);
    if (bits % 8 != 0) return file_fault(odd_bits(k));
    const uint64_t size = bits / 8;
    const uint8_t* image = e->get_bitfield()->get_sec_base_address(m_flash_index);
    if (!node_lock()) return false;
    const uint32_t K = crc ? 2048 : 8192;
    const char* what = verify_pass ? "verify" : "blank check";
    bool used = false;
    std::vector<uint8_t> read, blank(K, 0xFF);
    for (uint64_t a = 0; a < size; a += K) {
        if (stopped()) return false;
        // A step is also taken when a child starts somewhere inside it, not just when one covers
        // its first byte.
        const uint64_t v = next_child_start(a, K, op);
        if (!select_active_devices(int64_t(a), op, k, false, false) &&
            !(v != 0 && select_active_devices(int64_t(a + v), op, k, false, false)))
            continue;
        if (!used) {
            jbi(format("%s on flash device %u (%s) at device chain position %u", what, m_flash_index + 1,
                       f.name.c_str(), k + 1));
            if (verify_pass)
                pgme_post(pgme_msg_performing_verify(crc ? "CRC " : ""));
            else
                pgme_post(pgme_msg_performing_blank_check());
        }
        used = true;
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(K, size - a));
        const uint8_t* expected = verify_pass ? image + a : blank.data();
        if (crc) {
            uint16_t got = 0;
            // The CRC block is addressed in 16-bit words, the unit of write_address, so the byte
            // offset is halved.
            if (!read_block_crc(static_cast<uint32_t>(a / 2), got)) return false;
            std::vector<uint8_t> block(expected, expected + n);
            block.resize(K, 0xFF);  // a short last block reads as erased beyond the image
            // The loader's CRC-16/XMODEM of the block in address order.
            if (got != pgm_crc16_ccitt(block.data(), K)) {
                pgme_post(pgme_msg_operation_failed_for_device(
                    format("%s (Block 0x%08X-0x%08X)", verify_pass ? "Verify" : "Blank-Check", uint32_t(a),
                           uint32_t(a + 2048)),
                    int(k + 1)));
                return false;
            }
        } else {
            const uint64_t half = uint64_t(f.density) << 16;
            const uint32_t per_word = f.width / 8;
            // The read-array command goes to the die of the data, and on a
            // long-erase flash to the word at the data's address (the
            // address units of the read itself).
            const uint32_t command_address = f.long_erase             ? uint32_t(a / 2)
                                             : f.dual_die && a >= half ? uint32_t(half / per_word)
                                                                       : 0;
            if (!read_with_command(read, a, n, read_array_command(), command_address)) return false;
            for (uint32_t i = 0; i < n; ++i)
                if (read[i] != expected[i]) {
                    pgme_post(pgme_msg_operation_failed_for_device(
                        format("%s (address 0x%08X) ", verify_pass ? "Verify" : "Blank-Check", uint32_t(a + i)),
                        int(k + 1)));
                    return false;
                }
        }
        progress(a + K, size);
    }
    if (used)
        jbi(format(crc && verify_pass ? "%s on flash device %u  (%s) at device chain position %u is successful"
                                      : "%s on flash device %u (%s) at device chain position %u is successful",
                   what, m_flash_index + 1, f.name.c_str(), k + 1));
    return true;
}

// Checks each selected element on each flash with work. A mismatch does not end the run: the
// remaining flashes are still checked, and the result is 0 at the end.
unsigned PGME_PFL_ALGORITHM::verify(unsigned index, bool verify_pass)
{
    const unsigned op = verify_pass ? k_op_verify : k_op_blank;
    // The CRC needs loader version 6 or later, and is used if the compare in the loader is on or
    // bit 8 of the user's verify options is set. Otherwise the data are read back.
    const bool crc = g_ip_version >= 6 &&
                     (m_compare_in_loader || (cfg_get_user_ini_int_value(k_user_verify_options, 0) & 0x100) != 0);
    if (!check_locations(index)) return 0;
    g_last_percent = ~0u;
    bool ok = true;
    for (unsigned k = 0; k < n_elements(); ++k) {
        if (index != PGME_ALL_DEVICES && index != k) continue;
        // Starts the search at the first flash and lets it advance, so an element whose only work
        // is on a later flash is not missed.
        select_active_devices(-1, op, k, true, true);
        if (!active(k)) continue;
        PGME_CHECK(!m_pages.empty(), "m_active_flash_location.size() != 0", k_pfl_source);
        for (uint32_t page : m_pages) {
            m_flash_index = page;
            select_active_devices(-1, op, k, false, false);
            if (!select_flash(page)) {
                ok = false;
                continue;
            }
            if (!verify_location(k, op, crc)) ok = false;
        }
    }
    return ok ? n_operations(op, false, false, index) : 0;
}

bool PGME_PFL_ALGORITHM::end(unsigned) { return finish(true); }

// Closes the session and, if allowed, starts the configuration. The order matters: the flash and
// loader are released, then the node and hub are closed, and only then the device is locked again
// for its own instruction. It also runs after a failed init, so each part tests whether it was
// reached.
bool PGME_PFL_ALGORITHM::finish(bool may_configure)
{
    bool ok = true;
    // The loader device asks for its configuration after programming: the
    // loader is told (information bit 0), then the device loads instruction
    // 28 once the node is closed. Only the families 14, 16 and 18 take that
    // instruction; for another first element that asks, the loader itself
    // starts the configuration (information bits 0 and 1).
    PGM_CHAIN_ELEMENT* configure = nullptr;
    if (m_node_open && m_found) {
        const int k = m_target;
        PGM_CHAIN_ELEMENT* e = k >= 0 && unsigned(k) < n_elements() ? element(unsigned(k)) : nullptr;
        const DIZ_IVOICE* d = e ? e->get_device() : nullptr;
        const int family = d ? static_cast<int>(d->get_family_type()) : -1;
        if (may_configure && e && e->get_initiate_config() && (family == 14 || family == 16 || family == 18))
            configure = e;
        // A device whose description gives no code for instruction 28 is
        // started by its loader instead of loading a code it does not have.
        const bool no_instruction =
            configure != nullptr && configure->instr(static_cast<PGM_INSTR_NAME>(k_config_instruction))
                                            .get_data_in_dword(0, 10) == 0x3FF;
        if (no_instruction) configure = nullptr;
        const bool loader_starts = may_configure && configure == nullptr && n_elements() > 0 &&
                                   (no_instruction || element(0)->get_initiate_config());
        // The flash goes back to the FPGA: read-array mode, the access request
        // released, the loader's idle code.
        if (!m_flash.empty()) {
            // The index may point behind the records when a run ended early, and current() is used
            // by the write that follows.
            m_flash_index = std::min<uint32_t>(m_flash_index, uint32_t(m_flash.size() - 1));
            ok = write_data(read_array_command()) && ok;
        }
        // The result so far stands at the end of the condition, so the release is attempted even
        // if an earlier step failed.
        ok = read_loader_info(true, loader_starts, false) && load_code(0) && sld_node_flush(m_node) == 0 && ok;
    }
    if (m_node_open) {
        post_hub_error(sld_node_unlock(m_node));
        sld_node_close(m_node);
        m_node_open = false;
    }
    if (m_hub_open) {
        sld_hub_close(m_hub);
        m_hub_open = false;
    }
    if (configure != nullptr) {
        // The device reopened with the claims of all its instructions.
        select_active_devices(-1, 0xFFFFFFFFu, unsigned(m_target), false, false);
        std::vector<int> claims;
        for (unsigned slot = 0; slot < PGM_INSTR_NAME_COUNT; ++slot) {
            const uint32_t code = configure->instr(static_cast<PGM_INSTR_NAME>(slot)).get_data_in_dword(0, 10);
            if (code != 0x3FF) claims.push_back(static_cast<int>(code));
        }
        // The device is not locked when something failed before, so no configuration is started
        // then. The unlock below is called in either case.
        const bool opened = ok && lock(claims.data(), static_cast<unsigned>(claims.size()), true);
        if (ok && !opened) ok = false;
        if (opened) {
            pgme_debug_print(2, "Starting the configuration of device %d", m_target + 1);
            ok = load_ir(static_cast<PGM_INSTR_NAME>(k_config_instruction), 0, nullptr) && ok;
        }
        ok = unlock(true) && ok;
    }
    return ok;
}

// Asks the loader for its flash count without identifying the flashes. Returns 0 if no loader
// answers; finish runs in both cases, because discover may have left the hub or node open.
unsigned PGME_PFL_ALGORITHM::get_n_cfi_flash(unsigned index)
{
    select_active_devices(-1, 0xFFFFFFFFu, index, false, false);
    const uint32_t count = discover(index) ? read_flash_count() : 0;
    // Mended: a query of the flash count never starts the device's configuration.
    finish(false);
    return count;
}

// Names the first flash after its size, for an element that may have no file data yet. Returns an
// empty string if the identification fails, and then also removes the mark for a loader child.
std::string PGME_PFL_ALGORITHM::get_cfi_name(unsigned index)
{
    PGME_CHECK(index < n_elements(), "index < chain.size()", k_pfl_source);
    PGM_CHAIN_ELEMENT* e = element(index);
    // init and its selections need a flash child to work with, so one of an assumed size is set up
    // first. The name returned comes from the size found, not from this one.
    std::string name = "CFI_1GB";
    e->setup_cfi_child_device(&name, 1, false);
    // Keeps discover and init from posting most of their messages during the query. It must be
    // reset before the return, or a later run with this object would stay silent too.
    m_quiet = true;
    name.clear();
    if (init(index) && !m_flash.empty()) {
        const uint64_t mbit = m_sizes[0] >> 20;
        // The size is taken in Mbit: 512 gives CFI_512Mb and 2048 gives CFI_2Gb. The letter b is
        // lower case here, while match_database looks up its names with a capital B.
        name = "CFI_" + (mbit < 1024 ? std::to_string(mbit) + "Mb" : std::to_string(mbit / 1024) + "Gb");
    } else {
        e->set_has_pfl_child(false);
    }
    finish(false);  // a query of the name never starts the configuration
    e->set_bitfield(nullptr);
    e->set_child_operation_mask(0, index);
    m_quiet = false;
    return name;
}
