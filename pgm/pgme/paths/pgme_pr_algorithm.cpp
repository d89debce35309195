// Partial reconfiguration over JTAG through the PR IP node of a debug hub.
#include "pgme_pr_algorithm.h"

#include "core_settings.h"
#include "debughub_api.h"
#include "pgme_clock.h"
#include "pgme_internal.h"
#include "pgmio_bitfield_export.h"

namespace {

// Finds the partial reconfiguration node on a device's debug hub and streams a PR image to it as
// 16-bit words, checking status along the way. The calls must run in order: init opens and locks
// the node, program loads the PR file of each active element and hands it to configure_image, and
// end releases what init opened. They share the node handle, the IP version that sets the status
// width, the active masks and the instruction loaded last. Since reading status replaces the data
// instruction, each status check during the transfer is followed by loading it again.
constexpr const char* k_pr_source = "pgm/pgme/pgme_pr_algorithm";
constexpr uint32_t k_node_lock_ms = 10000;
constexpr uint32_t k_maker = 110;
constexpr uint32_t k_pr_node_type = 113;
constexpr uint32_t k_error_bits = 0x4C00;  // CRC_ERROR_REG, PR_ERROR_REG, INFO_BITSTREAM_INCOMPATIBLE_REG

// Node instructions of the PR IP.
enum : uint32_t {
    I_IDLE = 1,
    I_DOUBLE = 2,
    I_REQUEST = 3,
    I_RESET = 4,
    I_DATA = 5,
    I_END_DATA = 6,
    I_STATUS = 7,
    I_FIRST = 8,
    I_RELEASE = 9,
};

// Mended: the status wait ran on the wall clock (ten real seconds on a simulated cable in virtual time).
double now_seconds()
{
    return static_cast<double>(pgme_clock().now_us()) / 1e6;
}

void pr_info(const std::string& text)
{
    pgme_post(pgme_msg_pr_message(text));
}

void pr_error(const std::string& text)
{
    pgme_post(pgme_msg_pr_error_message(text));
}

bool has_pr_work(const PGM_CHAIN_ELEMENT* e)
{
    return e->get_pr_ip_present() || !e->get_prpof().empty();
}

// Indexed by status bit number, so the order must match the bit positions of the status enum;
// print_status walks all 17 entries.
const char* const k_status_names[17] = {"CRC_ERROR",
                                        "PR_ERROR",
                                        "PR_DONE",
                                        "PR_READY",
                                        "FREEZE",
                                        "READY_FOR_PR_DATA",
                                        "JTAG_STATE_IDLE",
                                        "JTAG_STATE_BIT0",
                                        "JTAG_STATE_BIT1",
                                        "JTAG_STATE_BIT2",
                                        "CRC_ERROR_REG",
                                        "PR_ERROR_REG",
                                        "PR_DONE_REG",
                                        "INFO_INTERNAL_HOST",
                                        "INFO_BITSTREAM_INCOMPATIBLE_REG",
                                        "INFO_ENHANCED_DECOMPRESSION_IS_ENABLED",
                                        "INFO_FIFO_IS_EMPTY"};

}  // namespace

PGME_PR_ALGORITHM::PGME_PR_ALGORITHM(PGME_PROGRAMMER* programmer, PGME_JTAG_CHAIN* jtag_chain, PJI_CHAIN* chain_id,
                                     uint32_t hardware_id)
    : PGME_JTAG_ALGORITHM(programmer, &jtag_chain->device_chain(), chain_id, jtag_chain, "PR",
                          "PR programming algorithm", "1.0", false),
      m_hardware_id(hardware_id)
{
    cfg_read_ini_file();
    m_double_cycle_forced = cfg_is_on("pgme_pr_double_cycle", false);
}

PGME_PR_ALGORITHM::~PGME_PR_ALGORITHM() = default;

// Maps the engine's phases onto the methods here and returns their bool as 1 or 0. RELEASE_NODE
// and END both reach end, whose flags keep a completed unlock or hub close from being repeated.
unsigned PGME_PR_ALGORITHM::step(PGME_STEP s, unsigned index, unsigned, unsigned, uint32_t*)
{
    switch (s) {
        case PGME_STEP::INIT:
            return init(index);
        case PGME_STEP::PROGRAM:
            return program(index);
        case PGME_STEP::RELEASE_NODE:
        case PGME_STEP::END:
            return end(index);
        case PGME_STEP::UNLOCK:
            return 1;  // nothing open besides the node, which the release closes
        default:
            MSG_INTERNAL_ERROR::report("Invalid operation", PGME_MODULE, k_pr_source, __LINE__);
    }
}

std::vector<unsigned> PGME_PR_ALGORITHM::targets()
{
    collect_target_devices(1);
    return {m_targets.begin(), m_targets.end()};
}

// Matches the operation mask exactly, unlike set_active_device, which needs only one shared bit:
// with key 1, a mask of 3 is left out here but selected there. The list holds element positions
// and is rebuilt on each call.
unsigned PGME_PR_ALGORITHM::collect_target_devices(uint32_t key)
{
    m_targets.clear();
    for (const PGM_CHAIN_ELEMENT* e : *m_device_chain)
        if (e && has_pr_work(e) && !e->get_use_unified_engine() && e->get_prpof_operation_mask() == key)
            m_targets.push_back(static_cast<uint32_t>(e->get_position()));
    return static_cast<unsigned>(m_targets.size());
}

// Clears the ACTIVE bit of every entry it visits before setting it again, so an earlier selection
// does not linger. The finished masks go to the JTAG chain, and the result is false when nothing
// matched.
bool PGME_PR_ALGORITHM::set_active_device(unsigned index, unsigned key)
{
    const bool all = index == PGME_ALL_DEVICES;
    if (all) m_active_count = 0;
    bool any = false;
    for (size_t i = 0; i < m_device_chain->size() && i < m_n_entries; ++i) {
        const PGM_CHAIN_ELEMENT* e = (*m_device_chain)[i];
        m_op_mask[i].set(PGME_ALG_OP_MASK::ACTIVE, false);
        if (!e || !has_pr_work(e) || e->get_prpof_operation_mask() == 0) continue;
        // Counted before the key is tested, so the total covers each element with PR work and a
        // nonzero mask, even those that this key does not select.
        if (all) ++m_active_count;
        if ((e->get_prpof_operation_mask() & key) != 0 && (all || static_cast<unsigned>(e->get_position()) == index)) {
            m_op_mask[i].set(PGME_ALG_OP_MASK::ACTIVE, true);
            any = true;
        }
    }
    if (m_jtag_chain) {
        m_jtag_chain->set_padding(index);
        m_jtag_chain->set_mask(m_op_mask.get());
    }
    m_active_index = static_cast<int>(index);
    return any;
}

// Skips the IR access when the instruction is already in place. The cached value starts at 15,
// which is none of the node instructions, so the first load does go out. It changes only after a
// successful access, so a failed load is tried again the next time.
bool PGME_PR_ALGORITHM::load(uint32_t instruction)
{
    if (instruction == m_node_instruction) return true;
    if (sld_node_access_ir(m_node, instruction, nullptr, 0) != SLD_NO_ERROR) return false;
    m_node_instruction = instruction;
    return true;
}

// ---- init -----------------------------------------------------------------------

bool PGME_PR_ALGORITHM::init(unsigned index)
{
    // Walks the active devices, opens each hub and looks for the PR node by manufacturer and node
    // type. The all-ones key in the next call selects elements with any operation bit set.
    m_ip_found = false;
    bool result = set_active_device(index, 0xFFFFFFFFu);
    const size_t n = m_device_chain->size();
    m_hubs = std::make_unique<uint32_t[]>(n);
    m_hub_open.assign(n, false);

    const char* hardware = nullptr;
    // Mends an open end: without the cable's name there is nothing to reach.
    if (sld_get_hardware_name(m_hardware_id, &hardware) != SLD_NO_ERROR) return false;
    uint32_t count = 0;
    const char* const* devices = nullptr;
    // The device list is paired with the chain by index further down, so a differing count ends
    // init before a hub is opened under the wrong element.
    if (sld_refresh_device(hardware) != SLD_NO_ERROR || sld_get_device(hardware, &count, &devices) != SLD_NO_ERROR ||
        count != n)
        return false;

    for (uint32_t i = 0; i < count && result; ++i) {
        PGM_CHAIN_ELEMENT* e = (*m_device_chain)[i];
        if (!m_op_mask[i].is_active()) continue;
        SLD_ERROR pending = SLD_NO_ERROR;
        if (sld_hub_open(hardware, devices[i], &m_hubs[i]) == SLD_NO_ERROR) {
            m_hub_open[i] = true;
            uint32_t nodes = 0;
            pending = sld_hub_get_number_of_nodes(m_hubs[i], &nodes);
            pgme_debug_print(2, "Detected hardware: %s node count->%d", hardware, static_cast<int>(nodes));
            // The search stops at the first match, and m_ip_found stays set for the rest of this
            // init, so m_node refers to a single node even when several devices are active.
            for (uint32_t j = 0; pending == SLD_NO_ERROR && j < nodes && !m_ip_found; ++j) {
                SLD_NODE_INFO info;
                pending = sld_hub_get_node_info(m_hubs[i], j, &info);
                if (pending != SLD_NO_ERROR || info.manufacturer_id != k_maker || info.node_id != k_pr_node_type)
                    continue;
                m_ip_found = true;
                e->set_pr_ip_present(true);
                // Must be set before read_status runs, because the version decides how many status
                // bits are shifted out.
                m_ip_version = info.version;
                pgme_debug_print(2, "Device %d PR IP is version %d", e->get_position() + 1,
                                 static_cast<int>(m_ip_version));
                pending = sld_node_open(m_hubs[i], j, &m_node);
                if (pending == SLD_NO_ERROR) pending = sld_node_lock_manual(m_node, k_node_lock_ms);
                if (pending != SLD_NO_ERROR) {
                    decode_sld_error(pending);
                    // Mends a run on a node that this client has not locked:
                    // a failed open or lock fails init.
                    return false;
                }
                m_node_locked = true;
                uint32_t status = 0;
                result = result && read_status(m_node, &status, false);
                if (result)
                    pr_info((status & INFO_INTERNAL_HOST) ? "Detected PR IP is configured as Internal Host"
                                                          : "Detected PR IP is configured as External Host");
            }
        }
        // Also reached when the hub could not be opened or a node query failed, unless an earlier
        // device already supplied the node.
        if (!m_ip_found) {
            pgme_post(pgme_msg_pr_ip_not_in_chain());
            return false;
        }
        if (pending != SLD_NO_ERROR) return result;
    }
    return result;
}

// ---- Status ---------------------------------------------------------------------

bool PGME_PR_ALGORITHM::read_status(uint32_t node, uint32_t* status, bool wait)
{
    // With wait false, one successful read is enough. With wait true, it polls until is_ready
    // holds, idling 5000 clocks between reads, and gives up after ten seconds. A status of 0x38
    // counts as ready, but 0x3A does not, because PR_ERROR is set; such a status keeps the loop
    // polling until it clears or time runs out.
    const double start = now_seconds();
    // Version 1 has a 15-bit register, so the mask below becomes 0x7FFF and bits 15 and 16,
    // enhanced decompression and FIFO empty, read as 0.
    const uint32_t length = m_ip_version == 1 ? 15 : 17;
    for (;;) {
        const bool loaded = load(I_STATUS);
        if (loaded) {
            uint8_t bytes[3] = {0, 0, 0};
            if (sld_node_access_dr(node, length, nullptr, bytes, 0) != SLD_NO_ERROR || sld_node_flush(node) != 0)
                return false;
            *status = (uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16) & ((1u << length) - 1);
            print_status(*status);
            if (!wait || is_ready(*status)) return true;
        }
        if (now_seconds() - start > 10.0) {
            pgme_post(pgme_msg_pr_access_timeout());
            return false;
        }
        if (!loaded || sld_node_rti(node, 5000) != SLD_NO_ERROR) return false;
    }
}

void PGME_PR_ALGORITHM::print_status(uint32_t status)
{
    pgme_debug_print(2, "---- PR IP INFO is 0x%08X ----", status);
    for (unsigned bit = 0; bit < 17; ++bit)
        pgme_debug_print(2, "PR IP INFO - %s : %d", k_status_names[bit], static_cast<int>((status >> bit) & 1u));
}

// Judges the _REG bits, not the live ones, and tests errors before completion. Thus 0x1000 passes,
// while 0x1800 fails on PR_ERROR_REG although PR_DONE_REG is set as well.
bool PGME_PR_ALGORITHM::check_final_status(uint32_t status)
{
    if (status & INFO_BITSTREAM_INCOMPATIBLE_REG) {
        pr_error("Detected incompatible PR bitstream during operation");
        return false;
    }
    if (status & CRC_ERROR_REG) {
        pr_error("Detected CRC_ERROR goes high during operation");
        return false;
    }
    if (status & PR_ERROR_REG) {
        pr_error("Detected PR_ERROR goes high during operation");
        return false;
    }
    if (status & PR_DONE_REG) {
        pr_info("Detected PR_DONE goes high during operation");
        return true;
    }
    pr_error("PR_DONE did not go high at the end of the PR operation");
    return false;
}

// Makes up to eight attempts, each followed by a status read, until FREEZE is low and
// JTAG_STATE_IDLE is high. A user stop or a failed node access returns false at once; the message
// below is posted only when all the attempts went through and the IP never became idle.
bool PGME_PR_ALGORITHM::reset_pr_ip(uint32_t node)
{
    for (unsigned attempt = 0; attempt < 8; ++attempt) {
        if (m_programmer && m_programmer->get_user_stop()) return false;
        // The status read of the previous attempt has left I_STATUS loaded, so this load really
        // issues the reset again instead of being skipped as a repeat.
        bool ok = load(I_RESET);
        pgme_debug_print(2, "Resetting PR IP : Issue 5000 RTI");
        uint32_t status = 0;
        ok = ok && sld_node_rti(node, 5000) == SLD_NO_ERROR && read_status(node, &status, false);
        if (ok && is_idle(status)) return true;
        if (!ok) return false;
    }
    pr_error(
        "Can't reset the PR IP. This issue occured because the design was corrupted by an incompatible PR "
        "bitstream in the previous PR operation. You must reconfigure the device with a good design.");
    return false;
}

// Polls up to 100 times with 1000 idle clocks after each miss. It leaves I_STATUS loaded, so a
// caller that is sending data must load I_DATA again.
bool PGME_PR_ALGORITHM::wait_fifo_empty()
{
    for (unsigned i = 0; i < 100; ++i) {
        uint32_t status = 0;
        if (!read_status(m_node, &status, false)) return false;
        if (status & INFO_FIFO_IS_EMPTY) return true;
        if (sld_node_rti(m_node, 1000) != SLD_NO_ERROR) return false;
    }
    pr_error("Timed out waiting for fifo to be empty.");
    return false;
}

// Polls in the same way for PR_DONE_REG alone; error bits are not examined here but in
// check_final_status.
bool PGME_PR_ALGORITHM::wait_pr_done()
{
    for (unsigned i = 0; i < 100; ++i) {
        uint32_t status = 0;
        if (!read_status(m_node, &status, false)) return false;
        if (status & PR_DONE_REG) return true;
        if (sld_node_rti(m_node, 1000) != SLD_NO_ERROR) return false;
    }
    pr_error("Timed out waiting for PR_DONE.");
    return false;
}

// ---- The bitstream --------------------------------------------------------------

uint16_t PGME_PR_ALGORITHM::get_data_word(uint64_t bit_offset, const uint8_t* image, uint64_t n_bits)
{
    // Assembles the word with the lowest bit first: bytes 0x34, 0x12 give 0x1234. If the image
    // ended after the first byte, the result would be 0xFF34.
    uint16_t word = 0;
    for (unsigned b = 0; b < 16; ++b) {
        const uint64_t bit = bit_offset + b;
        // Bits past the image read as 1 (erased) rather than past its buffer.
        const bool on = bit >= n_bits || ((image[bit / 8] >> (bit % 8)) & 1u) != 0;
        if (on) word = static_cast<uint16_t>(word | (1u << b));
    }
    return word;
}

// Searches at every word offset for either of two fixed instruction patterns and returns true only
// for exactly two matches, which marks an image with a double PR cycle. One match or three give
// false, although first and compressed may then be filled in, so callers should use them only on
// true.
bool PGME_PR_ALGORITHM::find_pr_done(const uint8_t* image, uint32_t words, uint64_t n_bits, uint32_t* first,
                                     bool* compressed)
{
    static const uint16_t k_plain[14] = {0xFBAE, 0, 0, 0, 0, 0x4460, 0, 0, 0, 0, 0, 0, 0, 0};
    static const uint16_t k_compressed[7] = {0xB43C, 0xBAEF, 0x000F, 0x46E0, 0x0004, 0x0000, 0x000E};
    *first = 0;
    *compressed = false;
    // The image's own bit count bounds the reads: a file of an odd byte count
    // has fewer bits than its words (the search read a byte past its buffer).
    auto word = [&](uint64_t k) { return k < words ? get_data_word(k * 16, image, n_bits) : uint16_t{0xFFFF}; };
    unsigned found = 0;
    // Starts run past the last full 14-word window so that the 7-word pattern is still found near
    // the end. Words past the image read as 0xFFFF, which occurs in neither pattern, so a match
    // cannot extend beyond the data.
    for (uint64_t s = 0; s + 14 <= uint64_t{words} + 15; ++s) {
        bool plain = true;
        for (unsigned j = 0; j < 14 && plain; ++j) plain = word(s + j) == k_plain[j];
        bool packed = !plain;
        for (unsigned j = 0; j < 7 && packed; ++j) packed = word(s + j) == k_compressed[j];
        if (!plain && !packed) continue;
        if (packed) *compressed = true;
        pgme_debug_print(2,
                         plain ? "Plain PR: Found PR_DONE instruction at word addressing 0x%08X or %d"
                               : "Compressed PR: Found PR_DONE instruction at word addressing 0x%08X or %d",
                         static_cast<unsigned>(s), static_cast<int>(s));
        if (found == 0) *first = static_cast<uint32_t>(s);
        ++found;
    }
    pgme_debug_print(2,
                     "Found %d PR_DONE instruction in this PR bitstream (checking available for plain and compressed "
                     "bitstream)",
                     static_cast<int>(found));
    if (found != 2) return false;
    pr_info("Found 2 PR_DONE instructions in the specified bitstream");
    return true;
}

bool PGME_PR_ALGORITHM::configure_image(const uint8_t* image, uint64_t bits)
{
    PGME_CHECK(image != nullptr, "data_ptr != NULL", k_pr_source);
    // Rounds up to whole words: 24 bits are 3 bytes, raised to 4 because 24 is not a multiple of
    // 16, and so 2 words. get_data_word fills the 8 missing bits with ones.
    uint64_t bytes = (bits + 7) / 8;
    if (bits % 16 != 0) {
        pgme_debug_print(2, "(databuf_bit_size %% 16) != 0");
        ++bytes;
    }
    const uint32_t words = static_cast<uint32_t>((bytes + 1) / 2);
    pgme_debug_print(2, "PR bitstream size (bit) : %d", static_cast<int>(bits));
    pgme_debug_print(2, "PR bitstream size (byte) : %d", static_cast<int>(bytes));
    pgme_debug_print(2, "PR bitstream size (word) : %d", static_cast<int>(words));
    auto word = [&](uint32_t k) { return get_data_word(uint64_t{k} * 16, image, bits); };
    // Images too short to hold these words get 0xFFFF, which matches neither header value tested
    // below.
    const uint16_t w0 = words > 0 ? word(0) : 0xFFFF;
    const uint16_t w1 = words > 1 ? word(1) : 0xFFFF;
    const bool enhanced = w0 == 0x0200 && (w1 == 0 || w1 == 1);

    uint32_t status = 0;
    bool ok = true;
    // Together with requested, this separates a failure before the request from a request after
    // which the IP never became ready. The reset rule at the end depends on the difference.
    bool request_ok = false;
    bool requested = false;
    bool error_seen = false;
    bool double_cycle = false;
    uint32_t pause = 0;
    // Preparation.
    ok = load(I_FIRST) && read_status(m_node, &status, false);
    bool skip = !ok;
    // Refused before anything is requested or sent. Version 1 is tested by itself because its
    // status register has no enhanced decompression bit.
    if (!skip && enhanced && (m_ip_version == 1 || !(status & INFO_ENHANCED_DECOMPRESSION_IS_ENABLED))) {
        pr_error("This bitstream is enhanced compressed, but enhanced decompression isn't enabled in the PR IP.");
        ok = false;
        skip = true;
    }
    if (!skip) {
        // FREEZE can be high while JTAG_STATE_IDLE is set; in that case I_IDLE is loaded before
        // the reset. When neither holds, the reset is issued directly.
        if (!is_idle(status)) {
            if (status & JTAG_STATE_IDLE) ok = load(I_IDLE);
            ok = ok && reset_pr_ip(m_node);
        }
        ok = ok && load(I_IDLE);
        uint32_t first = 0;
        bool compressed = false;
        double_cycle = find_pr_done(image, words, bits, &first, &compressed);
        // Lets two more words go out after the first pattern before the pause. Found at word 100,
        // a plain pattern fills 100 to 113 and the pause follows word 115; a compressed one fills
        // 100 to 106 and the pause follows word 108.
        if (double_cycle) pause = first + (compressed ? 8 : 15);
        if (ok && (double_cycle || m_double_cycle_forced || (w0 == 0x0200 && w1 == 1))) {
            pr_info("Configuring Partial Reconfiguration IP to handle double PR cycle");
            pgme_debug_print(2, "Issue double PR cycle instruction");
            ok = load(I_DOUBLE);
        }
        ok = ok && load(I_REQUEST);
        if (ok) {
            requested = true;
            // The only read that waits for readiness: data may flow only once PR_READY, FREEZE and
            // READY_FOR_PR_DATA are all high with no live error or done bit.
            request_ok = read_status(m_node, &status, true);
            ok = request_ok && load(I_DATA);
        }
        skip = !ok;
    }
    // Data.
    if (!skip) {
        // Spreads about ten status checks over the transfer. For 1000 words the first comes after
        // word 11 and the rest every 100 words, up to 911. Below 10 words the interval is 0, which
        // the loop tests before its modulo, leaving at most the check at word 1.
        const uint32_t first_check = words / 100 + 1;
        const uint32_t every = words / 10;
        unsigned shown = 0;
        for (uint32_t k = 0; k < words && ok; ++k) {
            // Enhanced images are sent in blocks of 32 words, each one held back until the FIFO
            // reports empty.
            if (enhanced && k % 32 == 0) ok = wait_fifo_empty() && load(I_DATA);
            const uint16_t value = word(k);
            const uint8_t out[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
            if (ok && sld_node_access_dr(m_node, 16, out, nullptr, 0) != SLD_NO_ERROR) ok = false;
            if (ok && (k == first_check || (every != 0 && k > first_check && (k - first_check) % every == 0))) {
                uint32_t s = 0;
                ok = read_status(m_node, &s, false);
                // Set only when the read itself succeeded, so an access failure stays distinct
                // from an error that the IP reported.
                error_seen = ok && (s & k_error_bits) != 0;
                ok = ok && load(I_DATA);
            }
            if (ok && k == pause && (double_cycle || m_double_cycle_forced)) {
                pgme_debug_print(2, "Double PR: just sent first PR_DONE instruction");
                pgme_debug_print(2, "Issue 5000 RTI before the next back-to-back PR_REQUEST");
                // This idle must fall between the two PR cycles, so the pause index is compared
                // with the word just sent.
                ok = sld_node_rti(m_node, 5000) == SLD_NO_ERROR;
            }
            if (k < 20)
                pgme_debug_print(2, "The FIRST 20 PR data being programmed at data_word_count %d is 0x%04X",
                                 static_cast<int>(k), value);
            if (words - k <= 20)
                pgme_debug_print(2, "The LAST 20 PR data being programmed at data_word_count %d is 0x%04X",
                                 static_cast<int>(k), value);
            // Dividing by words + 1 keeps the figure below 100 during the transfer; program
            // reports 100 after its loop. Progress is posted only when the whole percentage
            // changes.
            const unsigned percent = static_cast<unsigned>(uint64_t{k} * 100 / (uint64_t{words} + 1));
            if (percent != shown) {
                shown = percent;
                set_percent_complete(percent);
            }
            // An error reported by the IP ends the transfer early. Completion is still polled, but
            // the final return is false because of error_seen, whatever the later status says.
            if (error_seen) {
                if (ok) ok = wait_pr_done();
                break;
            }
        }
        if (ok && !error_seen) ok = wait_pr_done();
    }
    // End: the final status is decoded also after an earlier failure.
    bool end_ok = load(I_END_DATA);
    // The idle clocks are spent only when all earlier steps succeeded; after a failure the status
    // is read straight away.
    if (end_ok && ok) end_ok = sld_node_rti(m_node, 1000) == SLD_NO_ERROR;
    const bool final_ok = end_ok && read_status(m_node, &status, false) && check_final_status(status);
    // Mends a failure reported as success: a good final status does not
    // undo an earlier failed step.
    ok = ok && final_ok;
    // The resets.
    if (request_ok || !requested) {
        // A run that succeeded and left the IP idle needs no reset. In the two statements below
        // the call stands left of the &&, so it still runs when ok is already false; swapping the
        // operands would skip the cleanup after a failure.
        if (!(ok && is_idle(status))) {
            if (status & JTAG_STATE_IDLE) ok = load(I_IDLE) && ok;
            ok = reset_pr_ip(m_node) && ok;
        }
    }
    return ok && request_ok && !error_seen;
}

// ---- program and end ------------------------------------------------------------

bool PGME_PR_ALGORITHM::program(unsigned index)
{
    // Selects every element whose PR operation mask has bit 0 set, then narrows the run to index.
    // A failed device makes the result false but the loop goes on to the next one, whereas a user
    // stop returns at once without reporting 100 percent.
    pgme_debug_print(2, "Starting to configure PR bitstream...");
    if (pgme_last_reported_percent != 0) set_percent_complete(0);
    set_active_device(PGME_ALL_DEVICES, 1);
    bool result = true;
    for (size_t i = 0; i < m_device_chain->size(); ++i) {
        PGM_CHAIN_ELEMENT* e = (*m_device_chain)[i];
        PGME_CHECK(e != nullptr, "parent_element != NULL", k_pr_source);
        if (index != PGME_ALL_DEVICES && static_cast<unsigned>(e->get_position()) != index) continue;
        if (m_programmer && m_programmer->get_user_stop()) return false;
        if (i >= m_n_entries || !m_op_mask[i].is_active()) continue;
        const int device_number = e->get_position() + 1;
        pgme_post(pgme_msg_partial_reconfig_started(device_number));
        // A temporary element carries the PR file, so the image is looked up against the real
        // element's device without replacing that element's own path or operation mask.
        PGM_CHAIN_ELEMENT pr_element(nullptr);
        pr_element.set_path(FIO_PATH(e->get_prpof().fullpath()));
        pr_element.set_operation_mask(1);
        bool ok = false;
        // A PR file that cannot be read is a failed run (the reader posted
        // why), not an internal error.
        if (PGME_PROGRAMMER::lookup_pr_device(&pr_element, e->get_device(), PGMIO_CONFIG_SCHEME{})) {
            PGMIO_BITFIELD* image = pr_element.get_bitfield();
            const uint8_t* data = image ? image->get_base_address() : nullptr;
            if (data)
                ok = configure_image(data, image->get_bit_size());
            else
                pgme_post(pgme_msg_processing_error("The partial reconfiguration file holds no data"));
        }
        char text[96];
        if (ok) {
            std::snprintf(text, sizeof text,
                          "Successfully performed Partial Reconfiguration operation at device index %d", device_number);
            pr_info(text);
        } else {
            std::snprintf(text, sizeof text, "Failed to perform Partial Reconfiguration operation at device index %d",
                          device_number);
            pr_error(text);
            result = false;
        }
    }
    set_percent_complete(100);
    return result;
}

// I_RELEASE must load before the unlock. If it fails, the unlock is skipped and m_node_locked
// stays set, but the node and hub are still closed and the result is false.
bool PGME_PR_ALGORITHM::end(unsigned index)
{
    bool ok = load(I_RELEASE);
    if (ok && m_node_locked) {
        if (const SLD_ERROR error = sld_node_unlock(m_node); error != SLD_NO_ERROR) {
            decode_sld_error(error);
            ok = false;
        }
        m_node_locked = false;
    }
    sld_node_close(m_node);
    // The size test covers a call made before init has filled the hub list, and the flag limits
    // the close to hubs that were actually opened.
    if (index < m_hub_open.size() && m_hub_open[index]) {
        sld_hub_close(m_hubs[index]);
        m_hub_open[index] = false;
    }
    return ok;
}
