// The older DRESKAN PROM algorithm: the PROM command set through the engine's
// chain object, identification by the database IDCODE and the silicon ID, and
// the array operations of the plain PROMs.
#include "pgme_dreskan_algorithm.h"

#include <algorithm>
#include <cstdio>

#include "core_settings.h"
#include "pgme_brv_dreskan_algorithm.h"
#include "pgme_internal.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"

namespace {

constexpr const char* k_dreskan_source = "pgm/pgme/pgme_dreskan_algorithm";
constexpr unsigned k_all_ops = 0xFFFFFFFFu, k_erase_work = 0x81;
constexpr unsigned k_erase = 11, k_program = 12;
// 204800 is k_chunk_words * 100, so the running sum divided by the word count is already a
// percentage. With 0x8000 words, the first chunk gives 204800 / 32768 = 6. A change of the chunk
// length must change all three constants together.
constexpr uint32_t k_chunk_words = 2048, k_chunk_bytes = 4096, k_chunk_units = 204800;
constexpr unsigned k_lock_ms = 10000;

using PROM = PGME_BRV_DRESKAN_ALGORITHM;

// Packs value low byte first for a scan of n_bits. The four bytes limit the width to 32 bits; the
// scans built from it here are 2, 16, 18 or 23 bits wide.
PGM_BIT_ARRAY bits_of(unsigned n_bits, uint32_t value)
{
    const unsigned char bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    return PGM_BIT_ARRAY(bytes, n_bits, 0);
}

}  // namespace

PGME_DRESKAN_ALGORITHM::PGME_DRESKAN_ALGORITHM(PGME_PROGRAMMER* programmer, PGME_JTAG_CHAIN* jtag_chain,
                                               PJI_CHAIN* chain_id)
    : PGME_JTAG_ALGORITHM(programmer, &jtag_chain->device_chain(), chain_id, jtag_chain, "DRESKAN",
                          "JTAG ISP multi-device DRESKAN programming algorithm", "1.0", false),
      m_chain(jtag_chain)
{
    set_family(69);
    set_active_device(PGME_ALL_DEVICES, k_all_ops);
}

// Maps the engine's steps to the methods below. Most of these take and release the handle lock
// themselves. The return value is a device count for the counting steps and 1 or 0 for the others,
// with 0 meaning failure in both cases.
unsigned PGME_DRESKAN_ALGORITHM::step(PGME_STEP step, unsigned index, unsigned a, unsigned, uint32_t*)
{
    switch (step) {
        case PGME_STEP::INIT:
            return init(index) ? 1 : 0;
        case PGME_STEP::READ_SILICON_ID: {
            // silicon_id_count leaves the handle locked because init also calls it in the middle
            // of its own sequence. As a step of its own it therefore needs finish here to release
            // the lock, or to close the devices on failure.
            const unsigned n = silicon_id_count(index);
            return finish(n != 0) ? n : 0;
        }
        case PGME_STEP::ERASE:
            return erase(index) ? 1 : 0;
        case PGME_STEP::BLANK_CHECK:
            return read_pass(index, PGM_OP_BLANK_CHECK);
        case PGME_STEP::PROGRAM:
            return program_count(index);
        case PGME_STEP::EXAM:
            return read_pass(index, PGM_OP_EXAMINE);
        case PGME_STEP::VERIFY:
            return read_pass(index, PGM_OP_VERIFY);
        case PGME_STEP::END:
            return end(index) ? 1 : 0;
        case PGME_STEP::SELECT:
            return set_active_device(index, a) ? 1 : 0;
        case PGME_STEP::UNLOCK:
            // Drops the lock on the single handle first, so that unlock does not run while
            // m_locked still names a held handle.
            finish(true);
            return unlock(a != 0) ? 1 : 0;
        case PGME_STEP::RELEASE_HARDWARE:
            return 1;
        default:
            pgme_post(pgme_msg_processing_error("The DRESKAN PROM algorithm has no such step"));
            return 0;
    }
}

// ---- Opens, locks and scans --------------------------------------------------

bool PGME_DRESKAN_ALGORITHM::collect_active_opens(OPENS& opens, uint32_t* max_bits)
{
    // Rebuilds the handle list from the current selection and moves the lock to its first entry.
    // Call it again after any change of selection: the primitives below drive the cable through
    // opens[0], which must be active and locked. An empty selection releases the old lock and
    // returns false, so after a true result opens[0] exists.
    opens.clear();
    uint32_t bits = 0;
    // Mends a dereference of the handle list when init never opened the devices.
    for (unsigned k = 0; m_open_ids && k < n_elements(); ++k) {
        if (!active(k)) continue;
        opens.push_back(m_open_ids[get_index(element(k)->get_position())]);
        bits = std::max(bits, PROM::prom_bit_count(element(k)));
    }
    // Only callers that size a pass ask for max_bits. They need the largest active device, since
    // smaller ones drop out or are clipped as the pass goes on.
    if (max_bits) {
        PGME_CHECK(bits > 0 && bits % 8 == 0, "(krd_bit_count > 0) && ((krd_bit_count % 8) == 0)", k_dreskan_source);
        *max_bits = bits;
    }
    // The first active open carries the lock; a dropped one releases it.
    PJI_OPEN* first = opens.empty() ? nullptr : opens[0];
    // An unchanged first handle keeps its lock, which makes repeated calls inside a loop cheap.
    // When both are null there is nothing selected and the result is false.
    if (first == m_locked) return first != nullptr;
    if (m_locked) pji_ok(pji_unlock(m_locked));
    m_locked = nullptr;
    if (!first || !pji_ok(pji_lock(first, k_lock_ms, 2))) return false;
    m_locked = first;
    return true;
}

bool PGME_DRESKAN_ALGORITHM::finish(bool ok)
{
    // Closes an operation: a failed release turns success into failure, and a failure also gives
    // up the opened devices through unlock(true). Clearing m_locked lets a later call skip the
    // release.
    if (m_locked && !pji_ok(pji_unlock(m_locked))) ok = false;
    m_locked = nullptr;
    if (!ok) unlock(true);
    return ok;
}

bool PGME_DRESKAN_ALGORITHM::ir(unsigned slot, unsigned mode)
{
    const bool ok = load_ir(static_cast<PGM_INSTR_NAME>(slot), mode, nullptr);
    // Recorded even when the load fails. poll_status reads it to choose the register width, so
    // instructions have to be loaded through this method and not through load_ir directly.
    m_current_instruction = slot;
    return ok;
}

// Scans one value into the data register of the active devices. values is indexed by the element
// number k, not by chain position, and must have n_elements() entries; inactive elements get null
// pointers. With tdo given, the captured bits come back in the same order.
bool PGME_DRESKAN_ALGORITHM::shift_all(unsigned n_bits, const std::vector<uint32_t>& values,
                                       std::vector<PGM_BIT_ARRAY>* tdo, const OPENS& opens, unsigned idle)
{
    std::vector<PGM_BIT_ARRAY> in(n_elements());
    std::vector<const PGM_BIT_ARRAY*> in_ptr(n_elements(), nullptr);
    std::vector<PGM_BIT_ARRAY*> out_ptr(n_elements(), nullptr);
    if (tdo) tdo->assign(n_elements(), PGM_BIT_ARRAY());
    for (unsigned k = 0; k < n_elements(); ++k) {
        if (!active(k)) continue;
        in[k] = bits_of(n_bits, values[k]);
        in_ptr[k] = &in[k];
        if (tdo) (*tdo)[k] = PGM_BIT_ARRAY(n_bits, 0), out_ptr[k] = &(*tdo)[k];
    }
    return tdo ? m_chain->swap_dr(in_ptr, out_ptr, 0, opens.data(), idle)
               : m_chain->load_dr(in_ptr, 0, opens.data(), idle);
}

// ---- Command primitives ------------------------------------------------------

bool PGME_DRESKAN_ALGORITHM::set_isc_mode(const OPENS& opens, unsigned mode)
{
    // Modes 1 and 2 shift their two bits and require the capture 10 from the active devices. Mode
    // 3, used for reading, only loads the instruction and spends two idle clocks, with no data
    // scan and no check. opens must not be empty.
    bool ok = ir(5, 13);
    if (ok && mode == 3) {
        ok = pji_ok(pji_run_test_idle(opens[0], 2));
    } else if (ok) {
        std::vector<PGM_BIT_ARRAY> tdo;
        ok = shift_all(2, std::vector<uint32_t>(n_elements(), mode & 3u), &tdo, opens, 1);
        bool exact = true;  // captured 10: bit 1 set, bit 0 clear
        for (unsigned k = 0; ok && k < n_elements(); ++k)
            if (active(k) && tdo[k].get_data_in_dword(0, 2) != 2u) exact = false;
        if (ok && !exact) ok = false, pgme_post(pgme_msg_operation_failed());
    }
    // The delay and flush run on the failure path too, so the queued scans are sent before the
    // caller reacts.
    pji_delay(opens[0], 1000);
    pji_flush(opens[0]);
    return ok;
}

// Sends the same 23-bit word address to the active devices and checks the two low captured bits,
// where 10 is the only accepted answer. It leaves the address instruction loaded, so the caller
// must load the read or program instruction next.
bool PGME_DRESKAN_ALGORITHM::shift_address(uint32_t word_address, const OPENS& opens)
{
    std::vector<PGM_BIT_ARRAY> tdo;
    if (!ir(10, 15) || !shift_all(23, std::vector<uint32_t>(n_elements(), word_address), &tdo, opens, 1)) return false;
    for (unsigned k = 0; k < n_elements(); ++k)
        if (active(k) && tdo[k].get_data_in_dword(0, 2) != 2u) {
            pgme_post(pgme_msg_operation_failed());
            return false;
        }
    return pji_ok(pji_flush(opens[0]));
}

bool PGME_DRESKAN_ALGORITHM::exit_isc(const OPENS& opens)
{
    const bool ok = ir(7, 1);
    // The delay and flush are done even if the instruction load failed. The result depends on the
    // load and the flush, not on the delay.
    pji_ok(pji_delay(opens[0], 100000));
    return pji_ok(pji_flush(opens[0])) && ok;
}

// Polls until the active devices are all ready, for at most 100 rounds. The two low bits decide: 2
// is ready, 1 is busy, 0 and 3 end the poll as a failure. One busy device keeps the whole chain
// waiting. Running out of rounds returns false.
bool PGME_DRESKAN_ALGORITHM::poll_status(uint32_t wait_us, const OPENS& opens, bool after_erase)
{
    bool failed = !pji_ok(pji_run_test_idle(opens[0], 1)) || !pji_ok(pji_flush(opens[0]));
    // The width follows the instruction loaded last: 23 bits after erase, 16 after program.
    // Loading another instruction between the operation and the poll would change the scan length.
    const unsigned n_bits = m_current_instruction == k_erase ? 23 : 16;
    std::vector<PGM_BIT_ARRAY> regs(n_elements());
    std::vector<PGM_BIT_ARRAY*> dest(n_elements(), nullptr);
    for (unsigned k = 0; k < n_elements(); ++k)
        if (active(k)) regs[k] = PGM_BIT_ARRAY(n_bits, 0), dest[k] = &regs[k];
    bool ready = false;
    for (unsigned poll = 0; poll < 100 && !ready && !failed; ++poll) {
        // Whole millions of wait_us become delays of 10000 before a scan. The erase value 6000000
        // gives (6000000 + 9) / 1000000 = 6 of them per round; the 1500 used for the option word
        // gives none, so those polls follow each other directly.
        for (uint32_t d = 0; d < (wait_us + 9) / 1000000; ++d) pji_delay(opens[0], 10000);
        if (!m_chain->read_dr(dest, false, 0, opens.data(), 0) || !pji_ok(pji_flush(opens[0]))) {
            failed = true;
            break;
        }
        ready = true;
        for (unsigned k = 0; k < n_elements(); ++k) {
            if (!active(k)) continue;
            const uint32_t status = regs[k].get_data_in_dword(0, 2);
            if (status == 0 || status == 3) failed = true;
            if (status == 1) ready = false;
        }
    }
    if (after_erase && !failed) {
        // This check has to come before exit_isc, which loads slot 7 and so overwrites
        // m_current_instruction.
        PGME_CHECK(m_current_instruction == k_erase, "m_current_instruction == ERASE", k_dreskan_source);
        // Leaves and re-enters the mode used for erasing, so that the next block starts from a
        // fresh mode 1.
        const bool again = exit_isc(opens) && set_isc_mode(opens, 1);
        // Mends a success reported for an erase that never showed ready.
        return again && ready;
    }
    return ready && !failed;
}

// Takes one device out of the current selection and passes the new mask to the chain. The argument
// is a chain position, not an element number. Other active devices stay in only if their operation
// mask shares a bit with op, so op must match the selection in force. Returns true once the device
// is inactive.
bool PGME_DRESKAN_ALGORITHM::deactivate_device(unsigned position, unsigned op)
{
    PGME_CHECK(position != PGME_ALL_DEVICES, "device_index != DEFAULT_STATE", k_dreskan_source);
    for (unsigned k = 0; k < n_elements(); ++k) {
        if (!active(k)) continue;
        const auto p = unsigned(element(k)->get_position());
        PGME_ALG_OP_MASK& flags = m_op_mask[p];
        flags.set(0, p != position && (op & element(k)->get_operation_mask()) != 0);
        flags.set(1, p != position);
        flags.set(2, p != position);
    }
    m_chain->set_mask(m_op_mask.get());
    return position >= m_n_entries || !m_op_mask[position].is_active();
}

// Writes one chunk with a separate scan per word. The start address and the program instruction
// must already be loaded, because only data is shifted here. The stop request is checked before
// each word, so a stop can leave a chunk partly written.
bool PGME_DRESKAN_ALGORITHM::program_words(uint32_t start, const OPENS& opens, bool paced)
{
    std::vector<uint32_t> values(n_elements(), 0xFFFF);
    for (uint32_t w = start; w < start + k_chunk_words; ++w) {
        if (stopped()) return false;
        for (unsigned k = 0; k < n_elements(); ++k)
            if (active(k)) values[k] = PROM::prom_image_word(element(k), w);
        // The three idle clocks follow each word, and slow cables pace the words further with the
        // delay below.
        if (!shift_all(16, values, nullptr, opens, 3)) return false;
        if (paced && !pji_ok(pji_delay(opens[0], 200))) return false;
    }
    return true;
}

bool PGME_DRESKAN_ALGORITHM::read_chunk(const OPENS& opens, std::vector<std::vector<uint8_t>>& bytes)
{
    // Unlike shift_all, the buffers are indexed by chain position and sized by m_n_entries. 2048
    // reads of 18 bits, less two status bits each, fill exactly 2048 * 2 = 4096 bytes.
    bytes.assign(m_n_entries, {});
    std::vector<uint8_t*> dest(m_n_entries, nullptr);
    for (unsigned k = 0; k < n_elements(); ++k) {
        if (!active(k)) continue;
        const auto p = size_t(element(k)->get_position());
        bytes[p].assign(k_chunk_bytes, 0);
        dest[p] = bytes[p].data();
    }
    // 18-bit reads with the two status bits dropped: the words, packed.
    return m_chain->read_dr_loop(dest.data(), 18, opens.data(), k_chunk_words, 2);
}

// ---- Set-up ------------------------------------------------------------------

bool PGME_DRESKAN_ALGORITHM::init(unsigned index)
{
    set_active_device(index, k_all_ops);
    // The instruction codes of the first active element stand for the whole selection. With
    // nothing active the method leaves before any lock is taken, so finish is not needed.
    const PGM_CHAIN_ELEMENT* first = nullptr;
    for (unsigned k = 0; k < n_elements() && !first; ++k)
        if (active(k)) first = element(k);
    if (!first) return false;
    std::vector<int> claims;
    for (unsigned n = 0; n < PGM_INSTR_NAME_COUNT; ++n) {
        const PGM_BIT_ARRAY& code = first->instr(static_cast<PGM_INSTR_NAME>(n));
        // Mends a read past an empty slot: slots without a code claim nothing.
        if (code.n_bits() == 0) continue;
        const uint32_t value = code.get_data_in_dword(0, std::min(code.n_bits(), 10u));
        // A code whose ten bits are all ones is left out of the claims. Longer codes are compared
        // by their low ten bits only, and at most nine claims are handed to lock below.
        if (value != 0x3FF) claims.push_back(int(value));
    }
    OPENS opens;
    bool ok = lock(claims.data(), unsigned(std::min<size_t>(claims.size(), 9))) && collect_active_opens(opens, nullptr);
    if (ok && pji_delay(opens[0], 1000) != PJI_NO_ERROR) {
        pgme_post(pgme_msg_processing_error("Unable to delay"));
        ok = false;
    }
    if (ok) {
        // Both identifications must account for the full number of selected devices; one missing
        // or unknown device fails init. silicon_id_count finds the same first handle and so keeps
        // the lock taken above.
        const unsigned n = n_operations(k_all_ops, false, false, PGME_ALL_DEVICES);
        ok = n == read_idcode(PGME_ALL_DEVICES, true, true) && n == silicon_id_count(PGME_ALL_DEVICES);
    }
    return finish(ok);
}

// Reads the 16-bit ID of the currently selected devices into m_siids and returns how many matched
// known constants. The index is ignored: the caller selects first. The lock stays held on return,
// also on failure, so the caller must end with finish.
unsigned PGME_DRESKAN_ALGORITHM::silicon_id_count(unsigned)
{
    OPENS opens;
    if (!collect_active_opens(opens, nullptr)) return 0;
    m_siids.assign(n_elements(), 0);
    bool ok = set_isc_mode(opens, 2);
    std::vector<PGM_BIT_ARRAY> regs(n_elements());
    std::vector<PGM_BIT_ARRAY*> dest(n_elements(), nullptr);
    for (unsigned k = 0; k < n_elements(); ++k)
        if (active(k)) regs[k] = PGM_BIT_ARRAY(18, 0), dest[k] = &regs[k];
    for (uint32_t i = 0; ok && i < 2; ++i) {
        ok = shift_address(i, opens) && ir(21, 1) && m_chain->read_dr(dest, false, 0, opens.data(), 1) &&
             pji_ok(pji_flush(opens[0]));
        for (unsigned k = 0; ok && k < n_elements(); ++k) {
            if (!active(k)) continue;
            const uint32_t v = regs[k].get_data_in_dword(0, 18);
            // Bit 1 of the 18 captured bits must be set for the data to count. The ID byte sits
            // above the two status bits, in bits 2 to 9.
            if ((v & 2u) == 0) {
                pgme_post(pgme_msg_device_siid_error(element(k)->get_position() + 1));
                return 0;
            }
            const auto byte = uint16_t((v >> 2) & 0xFF);
            // Address 0 yields the high byte and address 1 the low byte. For example, captures
            // 0x006 and 0x126 give bytes 0x01 and 0x49, hence 0x0149.
            m_siids[k] = uint16_t(m_siids[k] | (i == 0 ? byte << 8 : byte));
        }
    }
    if (!ok) return 0;
    unsigned count = 0;
    for (unsigned k = 0; k < n_elements(); ++k) {
        if (!active(k)) continue;
        const int number = element(k)->get_position() + 1;
        // The ID selects the constants that erase later uses for its block layout, so an ID
        // without a record is refused here.
        if (!PROM::prom_constants(element(k), m_siids[k])) {
            pgme_post(pgme_msg_device_siid_error(number));
            return 0;
        }
        char text[16];
        std::snprintf(text, sizeof text, "0x%X", unsigned(m_siids[k]));
        pgme_post(pgme_msg_display_siid(number, text));
        ++count;
    }
    return exit_isc(opens) ? count : 0;
}

// ---- Operations --------------------------------------------------------------

bool PGME_DRESKAN_ALGORITHM::erase(unsigned index)
{
    // Erases block number i on the active devices in parallel, then goes on to i + 1. Devices with
    // fewer blocks, or with nothing to erase in this round, are dropped for the round only. The
    // mode entered here is left at the last round, after the full selection is restored.
    pgme_debug_print(2, "erase");
    set_active_device(index, k_erase_work);
    OPENS opens;
    if (!collect_active_opens(opens, nullptr) || !set_isc_mode(opens, 1)) return finish(false);
    if (index == PGME_ALL_DEVICES)
        pgme_post(pgme_msg_performing_erase("KRD4/8/16"));
    else
        pgme_post(pgme_msg_performing_erase_on_device(int(index) + 1));
    bool boot_data = false;
    int block_count = 0;
    for (unsigned k = 0; k < n_elements(); ++k) {
        if (!active(k)) continue;
        // True when an active device has no image or has data in its first 0x10000 bytes. It turns
        // off the mode restart after the block erases below.
        boot_data = boot_data || !element(k)->get_bitfield() || !PROM::prom_image_blank(element(k), 0, 0x10000);
        PGME_CHECK(PROM::prom_record(element(k)) != nullptr, "tree != NULL", k_dreskan_source);
        if (const PGMIO_DRESKAN_CONSTANTS* c = PROM::prom_constants(element(k), siid(k)))
            block_count = std::max(block_count, int(c->block_count()));
    }
    PGME_CHECK(block_count > 0, "int(block_count) > 0", k_dreskan_source);
    // Off by default, in which case the blocks are erased whatever the image holds. When on,
    // blocks that are blank in the image are skipped.
    const bool by_blocks = cfg_is_on("erase_blocks", false);
    bool reinit = true;
    for (int i = 0;; ++i) {
        // Selects afresh in each round, because the previous round may have deactivated devices
        // that have work in this one.
        PGME_CHECK(set_active_device(index, k_erase_work), PROM::prom_selection_text(k_erase_work), k_dreskan_source);
        bool last = true, needed = false;
        std::vector<uint32_t> address(n_elements(), 0);
        for (unsigned k = 0; k < n_elements(); ++k) {
            if (!active(k)) continue;
            const PGMIO_DRESKAN_CONSTANTS* c = PROM::prom_constants(element(k), siid(k));
            // A device without constants counts as having no blocks, so keep is false for it and c
            // is not dereferenced below.
            const int nb = c ? int(c->block_count()) : 0;
            // Ends the loop at the device with the most blocks. With 8 and 39 blocks, last first
            // becomes true at i = 38. It must be computed for the devices before they are dropped.
            last = last && i >= nb - 1;
            bool keep = i < nb;
            if (keep && by_blocks) {
                // Block addresses are in 16-bit words and the image test takes bytes, hence the
                // factor 2: word address 0x8000 starts at byte 0x10000. The last block ends at the
                // device size.
                const uint32_t start = 2 * c->m_block_address[i];
                const uint32_t end = i + 1 < nb ? 2 * c->m_block_address[i + 1] : PROM::prom_bit_count(element(k)) / 8;
                PGME_CHECK(end > start, "next_block > start_block", k_dreskan_source);
                keep = !PROM::prom_image_blank(element(k), start, end);
            }
            if (keep) {
                needed = true, address[k] = c->m_block_address[i];
                continue;
            }
            // Mends erase-only devices dropped with a neighbour: the erase
            // selection's own mask keeps them active.
            deactivate_device(unsigned(element(k)->get_position()), k_erase_work);
        }
        if (needed) {
            bool ok = collect_active_opens(opens, nullptr) && ir(k_erase, 8);
            for (unsigned k = 0; ok && k < n_elements(); ++k) {
                if (!active(k)) continue;
                pgme_debug_print(2, "Erase address: 0x%.8X", address[k]);
                const PGMIO_DRESKAN_CONSTANTS* c = PROM::prom_constants(element(k), siid(k));
                // Once false, this stays false for the rest of the erase. As soon as a device's
                // block reaches the option bits address, the later rounds no longer leave and
                // re-enter the mode.
                reinit = reinit && !boot_data && address[k] < c->m_option_bits_addr;
            }
            ok = ok && shift_all(23, address, nullptr, opens, 3) && poll_status(6000000, opens, reinit);
            if (!ok) return finish(false);
        }
        // Reached even if the last round had nothing to erase. The selection is restored first so
        // that the exit instruction reaches devices dropped in this round.
        if (last) {
            set_active_device(index, k_erase_work);
            return finish(collect_active_opens(opens, nullptr) && exit_isc(opens));
        }
    }
}

// Programs the selected devices chunk by chunk and leaves the result in m_programmed, which end
// uses to decide whether the option word is written. Returns the number of devices served, or 0.
unsigned PGME_DRESKAN_ALGORITHM::program_count(unsigned index)
{
    pgme_debug_print(2, "program");
    set_percent_complete(0);
    set_active_device(index, PGM_OP_PROGRAM);
    OPENS opens;
    uint32_t bits = 0;
    if (!collect_active_opens(opens, &bits) || !set_isc_mode(opens, 2)) {
        finish(false);
        return 0;
    }
    if (index == PGME_ALL_DEVICES)
        pgme_post(pgme_msg_performing_program());
    else
        pgme_post(pgme_msg_performing_program_on_device(int(index) + 1));
    const uint32_t words = bits / 16;
    // A word offset: 0x8000 skips the first 0x10000 bytes. The progress units start at the
    // matching value, so the percentage begins where the skipped part would have ended.
    uint32_t offset = cfg_is_on("dreskan_skip_bottom_boot_during_program", false) ? 0x8000 : 0;
    uint64_t units = uint64_t(offset) * 100;
    bool setup = true, ok = true;
    const bool paced = PROM::prom_paced_cable(m_programmer);
    std::vector<uint8_t> done(n_elements(), 0);
    for (; ok && offset < words; offset += k_chunk_words) {
        const bool data = select_chunk(index, PGM_OP_PROGRAM, offset, words, done, setup);
        units += k_chunk_units;
        // A chunk of ones in the active images is not written. The address in the devices then no
        // longer matches the offset, so the next chunk with data must set it again.
        if (!data) {
            setup = true;
        } else {
            ok = collect_active_opens(opens, nullptr);
            // Done for the first chunk, after a skipped one and after a device has left.
            // Consecutive chunks otherwise continue without a new address. The program instruction
            // must come last, since shift_address loads its own.
            if (ok && setup)
                ok = ir(15, 2) && shift_all(18, std::vector<uint32_t>(n_elements(), 0x3FFFF), nullptr, opens, 3) &&
                     shift_address(offset, opens) && ir(k_program, 2);
            setup = false;
            // Mends a shifted image: the chain's write loop repeats its last
            // word into the next address, so each word has its own scan.
            ok = ok && program_words(offset, opens, paced);
            set_percent_complete(unsigned(std::min<uint64_t>(100, units / words)));
        }
        ok = ok && !stopped();
    }
    // Brings back devices that ended early, so that the exit instruction below reaches them as
    // well.
    set_active_device(index, PGM_OP_PROGRAM);
    m_programmed = ok;
    ok = ok && collect_active_opens(opens, nullptr) && exit_isc(opens);
    return finish(ok) ? n_operations(PGM_OP_PROGRAM, false, false, index) : 0;
}

// Blank check (4), verify (2) and examine (8): the devices read back chunk by
// chunk and compared with ones, with the image, or kept as a new image.
// Selects the devices of op for the chunk at offset (words of 16 bits): a
// device whose data ended leaves the selection, and the first time it does
// the chunk needs its set-up again. True when an active device has data
// other than ones in the chunk.
bool PGME_DRESKAN_ALGORITHM::select_chunk(unsigned index, unsigned op, uint32_t offset, uint32_t words,
                                          std::vector<uint8_t>& done, bool& setup)
{
    // Starts from the full selection each time, as the chunk before may have removed devices, and
    // then removes those whose size is at or below offset. Beside a 0x80000-word device, one of
    // 0x40000 words leaves at offset 0x40000.
    PGME_CHECK(set_active_device(index, op), PROM::prom_selection_text(op), k_dreskan_source);
    // In bytes, and shorter for a last partial chunk: 1024 words left give 2048 bytes, not 4096.
    const uint32_t len = std::min<uint32_t>(k_chunk_bytes, 2 * (words - offset));
    bool data = false;
    for (unsigned k = 0; k < n_elements(); ++k) {
        if (!active(k)) continue;
        if (offset < PROM::prom_bit_count(element(k)) / 16) {
            data = data || !PROM::prom_image_blank(element(k), 2 * offset, 2 * offset + len);
            continue;
        }
        deactivate_device(unsigned(element(k)->get_position()), op);
        // done makes the change of selection count once per device. Without it the set-up would be
        // repeated for each later chunk.
        if (!done[k]) done[k] = 1, setup = true;
    }
    return data;
}

unsigned PGME_DRESKAN_ALGORITHM::read_pass(unsigned index, unsigned op)
{
    set_percent_complete(0);
    set_active_device(index, op);
    OPENS opens;
    uint32_t bits = 0;
    if (!collect_active_opens(opens, &bits) || !set_isc_mode(opens, 3)) {
        finish(false);
        return 0;
    }
    const bool all = index == PGME_ALL_DEVICES;
    if (op == PGM_OP_BLANK_CHECK)
        pgme_post(all ? pgme_msg_performing_blank_check() : pgme_msg_performing_blank_check_on_device(int(index) + 1));
    else if (op == PGM_OP_VERIFY)
        pgme_post(all ? pgme_msg_performing_verify("") : pgme_msg_performing_verify_on_device("", int(index) + 1));
    else
        pgme_post(all ? pgme_msg_performing_examine() : pgme_msg_performing_examine_on_device(int(index) + 1));
    // Indexed by element number k, while got, expected and the two pointer lists follow the chain
    // position p. The loop below translates between the two.
    std::vector<std::vector<uint8_t>> examined(n_elements());
    if (op == PGM_OP_EXAMINE)
        for (unsigned k = 0; k < n_elements(); ++k)
            if (active(k)) {
                PGME_CHECK(PROM::prom_bit_count(element(k)) % 8 == 0, "(count % 8) == 0", k_dreskan_source);
                examined[k].assign(PROM::prom_bit_count(element(k)) / 8, 0);
            }
    const uint32_t words = bits / 16;
    bool setup = true, ok = true;
    uint64_t units = 0;
    std::vector<uint8_t> done(n_elements(), 0);
    std::vector<std::vector<uint8_t>> got, expected(m_n_entries);
    std::vector<uint8_t*> read_ptr(m_n_entries, nullptr), expected_ptr(m_n_entries, nullptr);
    for (uint32_t offset = 0; ok && offset < words; offset += k_chunk_words) {
        units += k_chunk_units;
        // Blank check and examine read on from word 0; verify drops ended
        // devices and passes blank chunks unread.
        if (op == PGM_OP_VERIFY) {
            const bool data = select_chunk(index, op, offset, words, done, setup);
            if (!data) {
                // Nothing was read for this chunk, so the devices' address stands still and has to
                // be loaded again before the next read.
                setup = true;
                continue;
            }
            ok = collect_active_opens(opens, nullptr);
        }
        // Sets the address and read instruction only when the sequence was broken; otherwise the
        // reads run on from the chunk before.
        if (ok && setup)
            ok = shift_address(offset, opens) && ir(m_read_instruction, 1) && pji_ok(pji_delay(opens[0], 100));
        setup = false;
        ok = ok && read_chunk(opens, got);
        for (unsigned k = 0; ok && k < n_elements(); ++k) {
            if (!active(k)) continue;
            const auto p = size_t(element(k)->get_position());
            if (op == PGM_OP_EXAMINE) {
                const size_t at = size_t(offset) * 2;
                // Bytes past the end of a smaller device are dropped, and the copy is cut at its
                // size, so the examined image has exactly the device's length.
                if (at < examined[k].size())
                    std::copy_n(got[p].begin(), std::min<size_t>(k_chunk_bytes, examined[k].size() - at),
                                examined[k].begin() + std::ptrdiff_t(at));
                continue;
            }
            // Stays at ones for the blank check; the loop below replaces it with the image for
            // verify.
            expected[p].assign(k_chunk_bytes, 0xFF);
            for (uint32_t w = 0; op == PGM_OP_VERIFY && w < k_chunk_words; ++w) {
                uint16_t want = PROM::prom_image_word(element(k), offset + w);
                // The option word at 0x8000 is expected with bit 13 clear unless flag 7 of the
                // device's mask is set: an image word 0xFFFF is compared as 0xDFFF, the form in
                // which end writes it.
                if (offset + w == 0x8000 && !m_op_mask[p].get(7)) want = uint16_t(want & ~0x2000u);
                expected[p][2 * w] = uint8_t(want), expected[p][2 * w + 1] = uint8_t(want >> 8);
            }
            read_ptr[p] = got[p].data(), expected_ptr[p] = expected[p].data();
        }
        if (ok && op != PGM_OP_EXAMINE)
            ok = compare_device_data(expected_ptr.data(), read_ptr.data(), k_chunk_bytes, op == PGM_OP_BLANK_CHECK);
        set_percent_complete(unsigned(std::min<uint64_t>(100, units / words)));
        ok = ok && !stopped();
    }
    if (ok) {
        set_active_device(index, op);
        ok = collect_active_opens(opens, nullptr) && exit_isc(opens);
    }
    // The examined images are handed over only after the whole read and the exit have succeeded,
    // so a stopped or failed pass leaves the elements' images alone.
    for (unsigned k = 0; ok && op == PGM_OP_EXAMINE && k < n_elements(); ++k)
        if (active(k)) PROM::prom_hand_over_examined(element(k), examined[k]);
    return finish(ok) ? n_operations(op, false, false, index) : 0;
}

// Writes the option word after a successful program, leaves the programming mode and closes the
// devices. It belongs last, since unlock(true) runs on success and failure alike.
bool PGME_DRESKAN_ALGORITHM::end(unsigned index)
{
    pgme_debug_print(2, "end");
    set_active_device(index, k_all_ops);
    OPENS opens;
    bool ok = collect_active_opens(opens, nullptr) && set_isc_mode(opens, 2);
    if (ok && m_programmed) {
        // The option word of the programmed devices, done bit cleared.
        set_active_device(index, PGM_OP_PROGRAM);
        std::vector<uint32_t> option(n_elements(), 0xFFFF);
        bool init_config = false;
        for (unsigned k = 0; k < n_elements(); ++k)
            if (active(k)) {
                // Takes the word from the image with only bit 13 cleared, so the other option bits
                // keep their image values: 0xFFFF becomes 0xDFFF.
                option[k] = PROM::prom_image_word(element(k), 0x8000) & ~0x2000u;
                init_config = init_config || element(k)->get_initiate_config();
            }
        // The selection has just narrowed to the programmed devices, so handles and lock are
        // collected again before any scan. poll_status must follow the data scan directly, while
        // the program instruction is still the current one.
        ok = collect_active_opens(opens, nullptr) && shift_address(0x8000, opens) && ir(k_program, 2) &&
             shift_all(16, option, nullptr, opens, 3) && poll_status(1500, opens, false);
        // One device asking for it is enough: the instruction then goes to the current selection,
        // and the 256 idle clocks follow it.
        if (ok && init_config) {
            ok = ir(18, 1);
            pji_run_test_idle(opens[0], 256);
        }
        // Widens the selection again so that exit_isc also reaches devices that were not
        // programmed.
        set_active_device(index, k_all_ops);
        ok = ok && collect_active_opens(opens, nullptr);
    }
    ok = ok && exit_isc(opens);
    ok = finish(ok);
    // unlock stands first in the condition so that it runs even when ok is false, and after
    // finish, which has already released the handle lock.
    return unlock(true) && ok;
}
