// The KRD2 configuration-device algorithm.
#include "pgme_cpld_algorithm.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "pgme_clock.h"
#include "pgme_internal.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_pcf_info_export.h"

namespace {

constexpr const char* k_cpld_source = "pgm/pgme/pgme_cpld_algorithm";
constexpr unsigned k_all_ops = 0xFFFFFFFFu;
constexpr unsigned k_op_program = 0x01, k_op_verify = 0x02, k_op_blank = 0x04, k_op_exam = 0x08;
// Bit 0 here is the same bit as k_op_program; bit 7 is the one verify_count() tests to decide
// whether a device should already carry its done mark.
constexpr unsigned k_op_erase_work = 0x81;
constexpr unsigned k_no_code = 1023;  // a 10-bit instruction code of all ones: not defined

// Instruction slots of the device's programming record, whose codes are the
// family table's and the ones the word-line files load.
enum : unsigned {
    // These values index the instruction table of each chain element, so they must keep the
    // numbering of the programming record. The gaps are slots that the steps below do not load by
    // name.
    I_ENTER = 5,
    I_LEAVE = 7,
    I_FIRST_WORD = 8,  // load data
    I_SETUP = 9,       // reset address: word line 0
    I_ADDRESS = 10,    // word-line address
    I_ERASE = 11,
    I_PROGRAM = 12,
    I_READ = 15,  // normal margin
    I_STATUS = 16,
    I_SILICON_ID = 17,
    I_CONFIGURE = 18,
};
constexpr unsigned k_address_bits = 24;  // the word-line address register
static_assert(PGME_CPLD_ALGORITHM::BLOCK_WORDS % 16 == 0, "read blocks start on a word line");
constexpr unsigned k_words_per_line = 16;  // 64-bit words of one word line

// At one poll per 10 us, this budget allows 2,000,000 status reads before an erase counts as
// failed.
constexpr uint32_t k_erase_budget_us = 20000000;
constexpr uint32_t k_poll_us = 10, k_word_us = 500, k_address_us = 100, k_mode_us = 1000;
// DONE_BIT is split into a byte index and a mask within that byte. write_first_word() applies both
// to an 8-byte copy, so DONE_BIT must stay below 64, inside word 0.
constexpr uint8_t k_done_mask = 1u << (PGME_CPLD_ALGORITHM::DONE_BIT % 8);
constexpr unsigned k_done_byte = PGME_CPLD_ALGORITHM::DONE_BIT / 8;

// The bits of the first programming record of the device (0 without one).
uint64_t record_bits(const DIZ_IVOICE* device)
{
    // A missing device, PCF info, list or first record all end in 0 bits. exam_count() then builds
    // an image of 0 bits and copies nothing into it.
    PGMIO_PCF_FILE_INFO_LIST* list =
        device && device->get_pcf_info() ? device->get_pcf_info()->get_pcf_file_info(device->get_pcf()) : nullptr;
    if (list == nullptr || list->empty() || list->front() == nullptr) return 0;
    return list->front()->get_device_bit_count(true);
}

}  // namespace

// Starts with all devices selected for all operations; the steps then narrow the selection
// themselves. The expected order is init(), which claims the instruction codes and enters
// programming mode, then the array steps, then end(), which writes the done mark, leaves the mode
// and unlocks. m_rev_c and m_programmed carry findings from one step to the next.
PGME_CPLD_ALGORITHM::PGME_CPLD_ALGORITHM(PGME_PROGRAMMER* programmer, PGME_JTAG_CHAIN* jtag_chain, PJI_CHAIN* chain_id,
                                         bool quiet)
    : PGME_JTAG_ALGORITHM(programmer, &jtag_chain->device_chain(), chain_id, jtag_chain, "CPLD",
                          "JTAG ISP multi-device CPLD programming algorithm", "1.0", quiet),
      m_chain(jtag_chain)
{
    set_family(26);
    set_active_device(PGME_ALL_DEVICES, k_all_ops);
}

// Steps that answer bool yield 0 or 1 here, while the counted ones yield the number of devices
// served, or 0 on failure. Argument a is a flag for UNLOCK but an operation mask for SELECT.
unsigned PGME_CPLD_ALGORITHM::step(PGME_STEP s, unsigned index, unsigned a, unsigned, uint32_t*)
{
    switch (s) {
        case PGME_STEP::INIT: return init(index);
        case PGME_STEP::READ_SILICON_ID: return silicon_id_count(index);
        case PGME_STEP::ERASE: return erase(index);
        case PGME_STEP::EXAM: return exam_count(index);
        case PGME_STEP::BLANK_CHECK: return blank_check_count(index);
        case PGME_STEP::PROGRAM: return program_count(index);
        case PGME_STEP::VERIFY: return verify_count(index);
        case PGME_STEP::END: return end(index);
        case PGME_STEP::UNLOCK: return unlock(a != 0);
        case PGME_STEP::SELECT: return set_active_device(index, a);
        default:
            MSG_INTERNAL_ERROR::report("Invalid operation", PGME_MODULE, k_cpld_source, __LINE__);
    }
}

// ---- Scan helpers ------------------------------------------------------------

bool PGME_CPLD_ALGORITHM::select_and_lock(unsigned index, unsigned op_mask, std::vector<PJI_OPEN*>& opens)
{
    set_active_device(index, op_mask);
    // At least one slot is kept even with no entries, so callers may pass opens.data() and look at
    // opens[0]. It stays null until the lock succeeds, which is how finish() knows that there is
    // nothing to unlock.
    opens.assign(std::max<size_t>(m_n_entries, 1), nullptr);
    // Mends a dereference of the handle list when init never opened the devices.
    if (!m_open_ids) return false;
    return get_locked_active_opens(opens.data());
}

// The common way out of a step: callers pass their result through here whether or not the lock was
// obtained. A failing pji_unlock() turns success into failure, and a failure of either kind also
// calls unlock(true), the same call end() makes when the run is over.
bool PGME_CPLD_ALGORITHM::finish(bool ok, const std::vector<PJI_OPEN*>& opens)
{
    if (!opens.empty() && opens[0] && !pji_ok(pji_unlock(opens[0]))) ok = false;
    if (!ok) unlock(true);
    return ok;
}

// Returns capture buffers in chain order, each owned by its element. Inactive devices get one bit,
// the length of a JTAG bypass register. The next call resizes the same buffers, so captured data
// must be used before then.
std::vector<PGM_BIT_ARRAY*> PGME_CPLD_ALGORITHM::scratch(unsigned bits)
{
    std::vector<PGM_BIT_ARRAY*> arrays(m_device_chain->size(), nullptr);
    for (size_t i = 0; i < arrays.size(); ++i) {
        element(i)->vdata().resize(active(i) ? bits : 1);
        arrays[i] = &element(i)->vdata();
    }
    return arrays;
}

void PGME_CPLD_ALGORITHM::progress(unsigned done, unsigned total, unsigned& last)
{
    // Whole percents keep the messages few: words 1 and 2 of 300 both give 0, equal to the
    // caller's initial last, and post nothing. A total of 0 counts as complete. The product fits
    // 32 bits up to 42,949,672 words.
    const unsigned percent = total ? done * 100u / total : 100u;
    if (percent == last) return;
    last = percent;
    set_percent_complete(percent);
}

bool PGME_CPLD_ALGORITHM::poll_status(uint64_t budget_us, const std::vector<PJI_OPEN*>& opens)
{
    const std::vector<PGM_BIT_ARRAY*> arrays = scratch(3);
    if (!load(I_STATUS)) return false;
    // Rounds the budget up to whole polls but makes at least one: 25 us gives 3 polls, and 0 gives
    // a single status read, which is how program_count() asks for the final state without waiting.
    const uint64_t polls = std::max<uint64_t>(1, (budget_us + k_poll_us - 1) / k_poll_us);
    for (uint64_t p = 0; p < polls; ++p) {
        if (stopped()) return false;
        // The delay comes before the read so that the first poll also gives the devices time. The
        // flush must come before the bits are examined, since the scan may still be queued until
        // then.
        if (!pji_ok(pji_delay(opens[0], k_poll_us)) || !m_chain->read_dr(arrays, false, 1, opens.data(), 1) ||
            !pji_ok(pji_flush(opens[0])))
            return false;
        bool busy = false, failed = false;
        for (size_t i = 0; i < arrays.size(); ++i) {
            if (!active(i)) continue;
            const uint32_t status = arrays[i]->get_data_in_dword(0, 3);
            // Bit 2 means busy and outranks the two failure bits, so 6 is still busy, 1 is a
            // failure and 0 is a good finish. The verdict falls only in a poll where no active
            // device is busy.
            if (status & 4u)
                busy = true;
            else if (status & 3u)
                failed = true;
        }
        if (!busy) return !failed;
    }
    // The budget ran out with at least one device still busy.
    return false;
}

bool PGME_CPLD_ALGORITHM::load_address(unsigned word, const std::vector<PJI_OPEN*>& opens)
{
    const unsigned line = word / k_words_per_line;
    const uint8_t bytes[3] = {static_cast<uint8_t>(line & 0xFFu), static_cast<uint8_t>((line >> 8) & 0xFFu),
                              static_cast<uint8_t>((line >> 16) & 0xFFu)};
    const PGM_BIT_ARRAY address(bytes, k_address_bits, 0);
    std::vector<const PGM_BIT_ARRAY*> data(m_device_chain->size(), nullptr);
    for (size_t i = 0; i < data.size(); ++i)
        if (active(i)) data[i] = &address;
    // I_READ has to follow the address scan, because the data scans that come next use whichever
    // instruction is loaded. The delay gives the devices 100 us before the first of those scans.
    return load(I_ADDRESS) && m_chain->load_dr(data, 1, opens.data(), 1) && load(I_READ) &&
           pji_ok(pji_delay(opens[0], k_address_us));
}

// Reads the whole array block by block and hands each block to sink with its first word and word
// count. Blocks are indexed by chain position, not element index, and are null for inactive
// devices. The buffers are reused for the next block, so sink must copy what it wants to keep;
// returning false ends the read as a failure.
bool PGME_CPLD_ALGORITHM::read_array(const std::vector<PJI_OPEN*>& opens, const BLOCK_SINK& sink)
{
    std::vector<std::vector<uint8_t>> buffers(m_n_entries);
    std::vector<uint8_t*> blocks(std::max<size_t>(m_n_entries, 1), nullptr);
    for (size_t i = 0; i < m_device_chain->size(); ++i) {
        if (!active(i)) continue;
        const auto position = static_cast<size_t>(element(i)->get_position());
        buffers[position].assign(BLOCK_WORDS * 8, 0);
        blocks[position] = buffers[position].data();
    }
    unsigned last = 0;
    for (unsigned w = 0; w < N_WORDS;) {
        if (stopped()) return false;
        // Normally the address is loaded once and the reads run on from there. With m_rev_c set it
        // is loaded again before each block, which works because BLOCK_WORDS is a multiple of 16
        // and w therefore always sits on a line start.
        if ((w == 0 || m_rev_c) && !load_address(w, opens)) return false;
        const unsigned n = std::min(BLOCK_WORDS, N_WORDS - w);
        if (!m_chain->read_dr_loop(blocks.data(), 64, opens.data(), n, 0)) return false;
        if (!sink(w, n, blocks.data())) return false;
        w += n;
        progress(w, N_WORDS, last);
    }
    return true;
}

// program_count() and verify_count() call this before touching the array, because afterwards they
// read the images through raw pointers without checking a length.
bool PGME_CPLD_ALGORITHM::images_cover_array()
{
    for (size_t i = 0; i < m_device_chain->size(); ++i) {
        if (!active(i)) continue;
        const PGMIO_BITFIELD* image = element(i)->get_bitfield();
        // Mends reading past the image: an image shorter than the array is refused.
        if (image && image->get_base_address() && image->get_byte_size() >= ARRAY_BYTES) continue;
        pgme_post(pgme_msg_processing_error("the programming data for device " +
                                            std::to_string(element(i)->get_position() + 1) +
                                            " does not cover the KRD2 array"));
        return false;
    }
    return true;
}

bool PGME_CPLD_ALGORITHM::write_first_word(const std::vector<PJI_OPEN*>& opens, bool mark_done)
{
    std::vector<PGM_BIT_ARRAY> words(m_device_chain->size());
    std::vector<const PGM_BIT_ARRAY*> data(words.size(), nullptr);
    for (size_t i = 0; i < words.size(); ++i) {
        if (!active(i)) continue;
        uint8_t first[8];
        std::memcpy(first, element(i)->get_bitfield()->get_base_address(), 8);
        // The done mark is a cleared bit. It is cleared in the local copy only, so the element's
        // image stays as loaded. program_count() passes false and sends word 0 as the image has
        // it; end() passes true to write the word again with the mark.
        if (mark_done) first[k_done_byte] = static_cast<uint8_t>(first[k_done_byte] & ~k_done_mask);
        words[i] = PGM_BIT_ARRAY(first, 64, 0);
        data[i] = &words[i];
    }
    // The data is shifted in first and I_PROGRAM then acts on it. That instruction stays loaded,
    // which lets program_count() send the following words with data scans alone.
    return load(I_FIRST_WORD) && m_chain->load_dr(data, 1, opens.data(), 1) && load(I_PROGRAM);
}

// ---- The steps ---------------------------------------------------------------

bool PGME_CPLD_ALGORITHM::init(unsigned index)
{
    set_active_device(index, k_all_ops);
    // The instruction codes of the first active device stand for the whole selection; without an
    // active device there is nothing to claim and init() fails.
    const PGM_CHAIN_ELEMENT* first = nullptr;
    for (size_t i = 0; i < m_device_chain->size() && !first; ++i)
        if (active(i)) first = element(i);
    if (!first) return false;
    std::vector<int> claims;
    for (unsigned n = 0; n < PGM_INSTR_NAME_COUNT; ++n) {
        const PGM_BIT_ARRAY& code = first->instr(static_cast<PGM_INSTR_NAME>(n));
        // Mends a read past an empty slot: slots without a code claim nothing.
        if (code.n_bits() == 0) continue;
        const uint32_t value = code.get_data_in_dword(0, std::min(code.n_bits(), 10u));
        if (value != k_no_code) claims.push_back(static_cast<int>(value));
    }
    std::vector<PJI_OPEN*> opens(std::max<size_t>(m_n_entries, 1), nullptr);
    // The codes are claimed before the devices are locked and the first instruction goes out. The
    // 1 ms after I_ENTER gives the devices time to enter programming mode before the ID reads.
    bool ok = lock(claims.data(), static_cast<unsigned>(claims.size())) && get_locked_active_opens(opens.data()) &&
              load(I_ENTER) && pji_ok(pji_delay(opens[0], k_mode_us));
    if (ok) {
        const unsigned wanted = n_operations(k_all_ops, false, false, index);
        // Both ID reads must answer for as many devices as were selected. The silicon ID read also
        // sets m_rev_c, which read_array() relies on later.
        ok = wanted == read_idcode(index, false, true) && wanted == silicon_id_count(index);
    }
    return finish(ok, opens);
}

unsigned PGME_CPLD_ALGORITHM::silicon_id_count(unsigned index)
{
    std::vector<PJI_OPEN*> opens;
    if (!select_and_lock(index, k_all_ops, opens)) return finish(false, opens);
    const std::vector<PGM_BIT_ARRAY*> arrays = scratch(32);
    bool ok = load(I_SILICON_ID) && m_chain->read_dr(arrays, false, 1, opens.data(), 1) && pji_ok(pji_flush(opens[0]));
    unsigned served = 0;
    for (size_t i = 0; ok && i < arrays.size(); ++i) {
        if (!active(i)) continue;
        const uint32_t id = arrays[i]->get_data_in_dword(0, 32);
        char low[3];
        std::snprintf(low, sizeof low, "%02X", id & 0xFFu);
        // The top three bytes are characters and the lowest is printed as two hex digits:
        // 0x41393800 becomes "A98" plus "00", that is A9800.
        const std::string text = std::string{static_cast<char>(id >> 24), static_cast<char>((id >> 16) & 0xFFu),
                                             static_cast<char>((id >> 8) & 0xFFu)} +
                                 low;
        const int number = element(i)->get_position() + 1;
        // One unknown ID fails the whole step, so the answer is 0 even if earlier devices in the
        // chain were recognised.
        if (text != "A9800" && text != "A9801") {
            pgme_post(pgme_msg_device_siid_error(number));
            ok = false;
            break;
        }
        pgme_post(pgme_msg_display_siid(number, text));
        // A single A9800 switches the read method for the whole chain, since read_array() drives
        // all active devices together. Nothing in this step switches it back.
        if (text == "A9800" && !m_rev_c) {
            m_rev_c = true;
            pgme_debug_print(2, "%s - using rev C algorithm", get_name());
        }
        ++served;
    }
    return finish(ok, opens) ? served : 0;
}

bool PGME_CPLD_ALGORITHM::erase(unsigned index)
{
    set_percent_complete(0);
    if (index == PGME_ALL_DEVICES)
        pgme_post(pgme_msg_performing_erase("KRD2"));
    else
        pgme_post(pgme_msg_performing_erase_on_device(static_cast<int>(index) + 1));
    std::vector<PJI_OPEN*> opens;
    // The flush sends the erase instruction before polling starts, as poll_status() then replaces
    // it with I_STATUS.
    const bool ok = select_and_lock(index, k_op_erase_work, opens) && load(I_ERASE) &&
                    pji_ok(pji_flush(opens[0])) && poll_status(k_erase_budget_us, opens);
    return finish(ok, opens);
}

unsigned PGME_CPLD_ALGORITHM::exam_count(unsigned index)
{
    set_percent_complete(0);
    if (index == PGME_ALL_DEVICES)
        pgme_post(pgme_msg_performing_examine());
    else
        pgme_post(pgme_msg_performing_examine_on_device(static_cast<int>(index) + 1));
    std::vector<PJI_OPEN*> opens;
    if (!select_and_lock(index, k_op_exam, opens)) return finish(false, opens);
    std::vector<std::vector<uint8_t>> images(m_n_entries);
    for (size_t i = 0; i < m_device_chain->size(); ++i)
        if (active(i)) images[static_cast<size_t>(element(i)->get_position())].assign(ARRAY_BYTES, 0);
    bool ok = load(I_SETUP) && read_array(opens, [&](unsigned first, unsigned words, uint8_t* const* blocks) {
                  for (size_t p = 0; p < images.size(); ++p)
                      if (blocks[p]) std::memcpy(images[p].data() + first * 8u, blocks[p], words * 8u);
                  return true;
              });
    // The images are replaced only after a complete read and a good unlock, so a failed or stopped
    // examine leaves the elements' previous data in place.
    if (!finish(ok, opens)) return 0;
    for (size_t i = 0; i < m_device_chain->size(); ++i) {
        if (!active(i)) continue;
        PGM_CHAIN_ELEMENT* e = element(i);
        std::vector<uint8_t>& data = images[static_cast<size_t>(e->get_position())];
        // A finished device reads 0 in its done bit. Setting it makes the image look like unmarked
        // data, so programming it later does not write the mark before end() does.
        data[k_done_byte] |= k_done_mask;
        const uint64_t bits = record_bits(e->get_device());
        auto image = std::make_unique<PGMIO_BITFIELD>("Programmer", bits, true);
        // Mends a read past the examined array when the record counts more
        // bits than the device holds: the rest of the image stays erased.
        const uint64_t bytes = std::min<uint64_t>(bits / 8, ARRAY_BYTES);
        if (bytes) std::memcpy(image->get_base_address(), data.data(), bytes);
        // release() gives up this function's ownership; from here on the element holds the image.
        e->set_bitfield(image.release());
    }
    return n_operations(k_op_exam, false, false, index);
}

unsigned PGME_CPLD_ALGORITHM::blank_check_count(unsigned index)
{
    set_percent_complete(0);
    if (index == PGME_ALL_DEVICES)
        pgme_post(pgme_msg_performing_blank_check());
    else
        pgme_post(pgme_msg_performing_blank_check_on_device(static_cast<int>(index) + 1));
    std::vector<PJI_OPEN*> opens;
    if (!select_and_lock(index, k_op_blank, opens)) return finish(false, opens);
    std::vector<uint8_t> erased(BLOCK_WORDS * 8, 0xFF);
    // One block of FF bytes serves all positions and all blocks, as the expected content is the
    // same everywhere.
    std::vector<uint8_t*> expected(m_n_entries, erased.data());
    const bool ok = load(I_SETUP) && read_array(opens, [&](unsigned, unsigned words, uint8_t* const* blocks) {
                        return compare_device_data(expected.data(), blocks, words * 8u, true);
                    });
    return finish(ok, opens) ? n_operations(k_op_blank, false, false, index) : 0;
}

unsigned PGME_CPLD_ALGORITHM::program_count(unsigned index)
{
    set_percent_complete(0);
    if (index == PGME_ALL_DEVICES)
        pgme_post(pgme_msg_performing_program());
    else
        pgme_post(pgme_msg_performing_program_on_device(static_cast<int>(index) + 1));
    std::vector<PJI_OPEN*> opens;
    // The images are checked before anything is written. Word 0 goes separately because it also
    // loads I_PROGRAM; it gets the same 500 us as the words in the loop, which therefore starts at
    // 1.
    bool ok = select_and_lock(index, k_op_program, opens) && images_cover_array() && load(I_SETUP) &&
              write_first_word(opens, false) && pji_ok(pji_delay(opens[0], k_word_us));
    std::vector<PGM_BIT_ARRAY> words(m_device_chain->size(), PGM_BIT_ARRAY(64, 0));
    std::vector<const PGM_BIT_ARRAY*> data(words.size(), nullptr);
    unsigned last = 0;
    for (unsigned w = 1; ok && w < N_WORDS; ++w) {
        if (stopped()) {
            ok = false;
            break;
        }
        for (size_t i = 0; i < words.size(); ++i) {
            if (!active(i)) continue;
            words[i].init_array(element(i)->get_bitfield()->get_base_address() + w * 8u, 64);
            data[i] = &words[i];
        }
        // No address is sent: the words must go out in ascending order without gaps, each followed
        // by its programming time. Skipping one, even a blank one, would shift the data behind it.
        ok = m_chain->load_dr(data, 1, opens.data(), 1) && pji_ok(pji_delay(opens[0], k_word_us));
        // The queue is sent after counts 1 to 63, 1024 to 1087 and so on.
        if (ok && ((w + 1) & 0x3C0u) == 0) ok = pji_ok(pji_flush(opens[0]));
        progress(w + 1, N_WORDS, last);
    }
    // The remaining queue is sent first, then a budget of 0 allows one status read: a device that
    // is still busy or reports a failure fails the step.
    ok = ok && pji_ok(pji_flush(opens[0])) && poll_status(0, opens);
    ok = finish(ok, opens);
    // end() writes the done mark only while this is true, so a failed or stopped run leaves the
    // devices unmarked.
    m_programmed = ok;
    return ok ? n_operations(k_op_program, false, false, index) : 0;
}

unsigned PGME_CPLD_ALGORITHM::verify_count(unsigned index)
{
    set_percent_complete(0);
    if (index == PGME_ALL_DEVICES)
        pgme_post(pgme_msg_performing_verify(""));
    else
        pgme_post(pgme_msg_performing_verify_on_device("", static_cast<int>(index) + 1));
    std::vector<PJI_OPEN*> opens;
    bool ok = select_and_lock(index, k_op_verify, opens) && images_cover_array();
    std::vector<std::vector<uint8_t>> buffers(m_n_entries);
    std::vector<uint8_t*> expected(std::max<size_t>(m_n_entries, 1), nullptr);
    std::vector<const uint8_t*> images(expected.size(), nullptr);
    for (size_t i = 0; ok && i < m_device_chain->size(); ++i) {
        if (!active(i)) continue;
        const auto p = static_cast<size_t>(element(i)->get_position());
        buffers[p].assign(BLOCK_WORDS * 8, 0);
        expected[p] = buffers[p].data();
        images[p] = element(i)->get_bitfield()->get_base_address();
    }
    ok = ok && load(I_SETUP) && read_array(opens, [&](unsigned first, unsigned words, uint8_t* const* blocks) {
             for (size_t p = 0; p < images.size(); ++p) {
                 if (!images[p]) continue;
                 // The expected data is built in a separate buffer because the done bit may have
                 // to differ from the image, which must not change.
                 std::memcpy(expected[p], images[p] + first * 8u, words * 8u);
                 // A device not programmed in this run carries its done mark.
                 if (first == 0 && !m_op_mask[p].get(7))
                     expected[p][k_done_byte] = static_cast<uint8_t>(expected[p][k_done_byte] & ~k_done_mask);
             }
             return compare_device_data(expected.data(), blocks, words * 8u, false);
         });
    ok = finish(ok, opens);
    // A failed verify withdraws the permission to write the done mark, but a good verify does not
    // grant it to devices that were not programmed in this run.
    if (m_programmed) m_programmed = ok;
    return ok ? n_operations(k_op_verify, false, false, index) : 0;
}

bool PGME_CPLD_ALGORITHM::end(unsigned index)
{
    bool marked = true, configure = false;
    std::vector<PJI_OPEN*> opens;
    if (m_programmed) {
        marked = select_and_lock(index, k_op_program, opens) && load(I_SETUP) && write_first_word(opens, true) &&
                 pji_ok(pji_delay(opens[0], k_word_us)) && pji_ok(pji_flush(opens[0]));
        // One active device that asks for configuration is enough to start it. This is decided
        // only after programming, so a run that merely read the devices does not trigger it.
        for (size_t i = 0; i < m_device_chain->size(); ++i)
            if (active(i) && element(i)->get_initiate_config()) configure = true;
        marked = finish(marked, opens);
    }
    // Leaving programming mode is tried even when writing the mark failed; the two results are
    // kept apart and joined at the end.
    bool left = select_and_lock(index, k_all_ops, opens);
    // Without locked devices the delay cannot be queued on a handle, so the wait is taken from the
    // host clock.
    if (!left) pgme_clock().sleep_us(k_mode_us);
    // I_LEAVE must precede I_CONFIGURE, which gets 256 test clocks in the idle state before the
    // final 1 ms wait.
    left = left && load(I_LEAVE) &&
           (!configure || (load(I_CONFIGURE) && pji_ok(pji_run_test_idle(opens[0], 256)))) &&
           pji_ok(pji_delay(opens[0], k_mode_us)) && pji_ok(pji_flush(opens[0]));
    left = finish(left, opens);
    // unlock(true) stands first because && stops at the first false: placed last, it would be
    // skipped after a failure and the claims from init() could remain.
    return unlock(true) && marked && left;
}
