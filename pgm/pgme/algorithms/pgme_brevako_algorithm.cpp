// The TEVII flash CPLD algorithm: selection, address loads, set-up and
// identification, and the array steps.
#include "pgme_brevako_algorithm.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "core_settings.h"
#include "pgme_internal.h"
#include "pgme_siid_text.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_export.h"
#include "pgmio_jtag_bsr_export.h"

namespace {

// Drives in-system programming of flash CPLDs over JTAG, with the devices of a chain worked in
// parallel. step() maps each phase to a method. init() must come first: it sets the word counts,
// enters programming mode and checks the silicon IDs; end() finishes by writing the done bit and
// leaving the mode. The phases share one pattern: select() marks the devices that take part,
// hold() locks them, load_address() and an instruction set up the scan, then words move through
// write_words() or read_words(). Failures mostly end in fail(), which leaves programming mode and
// unlocks.
constexpr const char* k_brevako_source = "pgm/pgme/pgme_brevako_algorithm";
constexpr unsigned k_all = 0xFFFFFFFFu;
constexpr uint32_t k_maker = 110;  // the maker's manufacturer code, as in its JTAG IDs
// Upper limit, in 16-bit words, of one read in cfm_walk; a chunk gets shorter where a device or
// density ends inside it.
constexpr uint32_t k_chunk = 512;
// Instruction slots handed to ir(), not raw instruction codes; init() refuses a device whose
// record leaves one of these slots undefined.
constexpr unsigned k_read = 15, k_program = 12, k_erase = 11, k_address = 10;

// Gives null when the element, its file info, the tree or the tree's first entry is absent, so the
// helpers below need a single null check.
const PGMIO_PCF_FILE_INFO* first_record(const PGM_CHAIN_ELEMENT* e)
{
    const PGMIO_PCF_INFO* info = e ? e->get_pcf_info() : nullptr;
    const PGMIO_PCF_FILE_INFO_LIST* tree = info ? info->get_tree() : nullptr;
    return tree && !tree->empty() ? tree->front() : nullptr;
}

const PGMIO_BREVAKO_CONSTANTS* constants(const PGM_CHAIN_ELEMENT* e)
{
    const PGMIO_PCF_FILE_INFO* r = first_record(e);
    return r ? r->get_brevako_constants() : nullptr;
}

// Size of the configuration flash in 16-bit words, 0 without a record. A size of 0 matters to
// select(): it equals words_done at the start, so a device with requested operations is dropped at
// once.
uint32_t cfm_words_of(const PGM_CHAIN_ELEMENT* e)
{
    const PGMIO_PCF_FILE_INFO* r = first_record(e);
    return r ? r->get_device_bit_count() / 16 : 0;
}

// Size of the user flash in 16-bit words, 0 when the device has no constants. For example, 8192
// bits give 512 words.
uint32_t ufm_words_of(const PGM_CHAIN_ELEMENT* e)
{
    const PGMIO_BREVAKO_CONSTANTS* c = constants(e);
    return c ? c->m_total_unvm_size / 16 : 0;
}

// Mirrors the 16 bits, bit i going to bit 15 - i, so 0x0001 becomes 0x8000. Applying it twice
// gives the word back, which is why write_words and read_words can share it.
uint16_t reverse16(uint16_t v)
{
    uint16_t out = 0;
    for (unsigned i = 0; i < 16; ++i)
        if ((v >> i) & 1u) out = static_cast<uint16_t>(out | (1u << (15 - i)));
    return out;
}

// Words are stored low byte first: bytes 0x34, 0x12 read as 0x1234. A word that does not fit whole
// in the buffer reads as 0xFFFF, the erased value.
uint16_t word_at(const std::vector<uint8_t>& bytes, uint32_t w)
{
    return 2 * w + 1 < bytes.size() ? static_cast<uint16_t>(bytes[2 * w] | bytes[2 * w + 1] << 8) : 0xFFFF;
}

// Writes in the byte order word_at reads. A buffer that is too short grows, and the gap is filled
// with 0xFF: putting word 3 into an empty buffer makes it 8 bytes, the first 6 of them 0xFF.
void put_word(std::vector<uint8_t>& bytes, uint32_t w, uint16_t v)
{
    if (2 * w + 1 >= bytes.size()) bytes.resize(2 * w + 2, 0xFF);
    bytes[2 * w] = static_cast<uint8_t>(v & 0xFF);
    bytes[2 * w + 1] = static_cast<uint8_t>(v >> 8);
}

// Sets or clears one bit given by its index in the whole flash, if that bit lies in word w. Index
// 37 is bit 5 of word 2, so the other words pass unchanged. A negative value means leave the bit
// as it is.
uint16_t with_bit(uint16_t word, uint32_t w, uint32_t index, int value)
{
    if (value < 0 || index / 16 != w) return word;
    const auto flag = static_cast<uint16_t>(1u << (index % 16));
    return static_cast<uint16_t>(value ? (word | flag) : (word & ~flag));
}

}  // namespace

PGME_TEVII_ALGORITHM::PGME_TEVII_ALGORITHM(PGME_PROGRAMMER* programmer, PGME_JTAG_CHAIN* jtag_chain,
                                           PJI_CHAIN* chain_id, bool quiet)
    : PGME_JTAG_ALGORITHM(programmer, &jtag_chain->device_chain(), chain_id, jtag_chain, "TEVII",
                          "JTAG ISP multi-device TEVII programming algorithm", "1.0", quiet)
{
    set_family(68);
    set_family(47);
    // Mends a failure of every JTAG run: a density device missing from the
    // database (or without a record) leaves its size 0 instead of stopping;
    // the CFM walk also ends its chunks at the chain's own device sizes.
    const int densities[4] = {965, 968, 971, 975};
    // Collects the configuration flash size in words of each density device through a throwaway
    // chain element. cfm_walk later uses these sizes as places where a chunk must end.
    for (unsigned d = 0; d < 4; ++d) {
        const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device(static_cast<DEV_DEVICE_ENUM>(densities[d]));
        if (!device || (device->get_user_family_type() != 68 && device->get_user_family_type() != 47)) continue;
        PGM_CHAIN_ELEMENT probe(device);
        probe.set_device(device);
        if (!probe.create_pcf_tree(true) || !first_record(&probe)) continue;
        const uint32_t bits = first_record(&probe)->get_device_bit_count();
        PGME_CHECK(bits % 16 == 0, "(count % 16) == 0", k_brevako_source);
        m_density[d] = bits / 16;
    }
    reset_active_devices();
    m_background = cfg_is_on("tevii_background_programming", false);
    m_override = cfg_is_on("tevii_override", false);
    // One erase pulse is the default for each chain position; read_silicon_ids() raises it to 10
    // for some devices, so it has to run before erase().
    m_erase_pulses.assign(m_n_entries, 1);
}

// Besides the family, checks that the chain position lies within m_n_entries. Code that passes
// this test can index m_op_mask, m_erase_pulses and the per-position buffers without a further
// range check.
bool PGME_TEVII_ALGORITHM::in_family(const PGM_CHAIN_ELEMENT* e) const
{
    const DIZ_IVOICE* device = e ? e->get_device() : nullptr;
    return device && has_family(static_cast<unsigned>(device->get_user_family_type())) && e->get_position() >= 0 &&
           static_cast<size_t>(e->get_position()) < m_n_entries;
}

// ---- Selection and address --------------------------------------------------

bool PGME_TEVII_ALGORITHM::select(unsigned block, uint32_t words_done, unsigned index, unsigned operations)
{
    m_boundary_hit = false;
    const bool all = index == PGME_ALL_DEVICES;
    // The active count restarts only when the whole chain is chosen; a single-device selection
    // leaves the earlier count in place.
    if (all) m_active_count = 0;
    bool larger = false, any = false;
    for (size_t i = 0; i < m_device_chain->size(); ++i) {
        PGM_CHAIN_ELEMENT* e = element(static_cast<unsigned>(i));
        if (!in_family(e)) continue;
        if (all) ++m_active_count;
        uint32_t block_ops = e->get_child_operation_mask(block == 1 || block == 2 ? 1 : 0);
        if (block > 2)
            for (uint32_t c = 0; c < e->get_n_child_images(); ++c) block_ops |= e->get_child_operation_mask(c);
        bool selected = all || i == index;
        // Drops devices whose configuration flash is used up. With devices of 1000 and 2000 words,
        // words_done 1000 deselects the first and sets m_boundary_hit, while 1001 deselects it
        // without the flag. Callers therefore have to stop exactly on a device's end to notice the
        // change and reload address and instruction.
        if ((block_ops | e->get_operation_mask()) != 0) {
            const uint32_t w = cfm_words_of(e);
            if (w == words_done) {
                selected = false;
                m_boundary_hit = true;
            } else if (w < words_done) {
                selected = false;
            } else if (selected) {
                larger = true;
            }
        }
        const uint32_t requested = (e->get_operation_mask() | block_ops) & operations;
        PGME_ALG_OP_MASK& flags = m_op_mask[e->get_position()];
        flags.select(requested, selected);
        any = any || (selected && requested != 0);
    }
    m_jtag_chain->set_padding(index);
    m_jtag_chain->set_mask(m_op_mask.get());
    m_active_index = static_cast<int>(index);
    // Both conditions are needed: some chosen device still has words beyond words_done, and some
    // selected device was asked for one of these operations.
    return larger && any;
}

// Loads an address register in each active device. An address of 0 or more is used as given for
// all of them; a negative one picks a start by kind, computed per device: 0 configuration flash, 1
// user flash, 2 its second half, 3 and 4 areas behind it. Returns false if an active device has no
// constants.
bool PGME_TEVII_ALGORITHM::load_address(unsigned kind, PJI_OPEN* const* handles, unsigned /*index*/, int64_t address)
{
    std::vector<std::unique_ptr<PGM_BIT_ARRAY>> arrays(m_device_chain->size());
    std::vector<const PGM_BIT_ARRAY*> data(m_device_chain->size(), nullptr);
    for (size_t i = 0; i < arrays.size(); ++i) {
        PGM_CHAIN_ELEMENT* e = element(static_cast<unsigned>(i));
        if (!active(e)) continue;
        const PGMIO_BREVAKO_CONSTANTS* c = constants(e);
        if (!c) return false;
        const uint32_t ufm = c->m_total_unvm_size / 16;
        if (kind >= 2 && address < 0) PGME_CHECK(c->m_total_unvm_size % 16 == 0, "(size % 16) == 0", k_brevako_source);
        // With 512 user flash words starting at S, the kinds give 0, S, S + 256, S + 544 and S +
        // 576. Erase passes its block number as the kind, so the first three entries must keep
        // matching the block numbers.
        const uint32_t by_kind[5] = {0, c->m_unvm_start_addr, c->m_unvm_start_addr + (ufm + 1) / 2,
                                     c->m_unvm_start_addr + ufm + 32, c->m_unvm_start_addr + ufm + 64};
        const uint32_t a = address >= 0 ? static_cast<uint32_t>(address) : by_kind[std::min(kind, 4u)];
        const unsigned n = c->m_addr_reg_length;
        arrays[i] = std::make_unique<PGM_BIT_ARRAY>(n, 0);
        // The array is shifted out from its bit 0, so the address is stored mirrored. In a 13-bit
        // register, address 1 sets j = 12, which is bit 4 of byte 1.
        for (unsigned j = 0; j < n; ++j)  // most significant bit first
            if ((a >> (n - 1 - j)) & 1u) arrays[i]->data()[j / 8] |= static_cast<uint8_t>(1u << (j % 8));
        data[i] = arrays[i].get();
    }
    // The address instruction has to be in place before the data scan. The arrays stay alive in
    // this method until the scan call returns; data holds null for devices that are not active.
    return ir(k_address) && m_jtag_chain->load_dr(data, 1, handles, 1);
}

// ---- Scan helpers ----------------------------------------------------------

bool PGME_TEVII_ALGORITHM::hold(HANDLES& handles)
{
    handles.assign(m_n_entries + 1, nullptr);
    // Devices closed after a failure are not locked again.
    for (const PGM_CHAIN_ELEMENT* e : *m_device_chain)
        if (active(e) && (!m_open_ids || m_tap_positions.count(e->get_position()) == 0)) return false;
    return get_locked_active_opens(handles.data());
}

// Unlocks through the lead handle and then clears the list, so a second release() of the same
// handles does nothing. That lets the methods release on paths where hold() may have failed.
void PGME_TEVII_ALGORITHM::release(HANDLES& handles)
{
    if (!handles.empty() && handles[0]) pji_unlock(handles[0]);
    handles.assign(handles.size(), nullptr);
}

// Needed after the operation flags change, because the locked handles belong to the devices that
// were active at the time of hold().
bool PGME_TEVII_ALGORITHM::relock(HANDLES& handles)
{
    release(handles);
    return hold(handles);
}

// Requires handles filled by a successful hold(), as it reads the first entry unchecked. An error
// is reported through decode_pji_error and becomes false.
bool PGME_TEVII_ALGORITHM::flush(const HANDLES& handles)
{
    const PJI_ERROR error = pji_flush(handles[0]);
    if (error != PJI_NO_ERROR) decode_pji_error(error);
    return error == PJI_NO_ERROR;
}

bool PGME_TEVII_ALGORITHM::wait(const HANDLES& handles, unsigned microseconds)
{
    return m_jtag_chain->jtag_delay(microseconds, handles[0]);
}

// Sends one 16-bit word to each active device in a single data scan; the callback supplies the
// word and is asked for active devices only. The data list is indexed by place in the device
// chain, unlike the buffers of read_words, which are indexed by chain position.
bool PGME_TEVII_ALGORITHM::write_words(const HANDLES& handles, const std::function<uint16_t(PGM_CHAIN_ELEMENT*)>& word)
{
    std::vector<PGM_BIT_ARRAY> arrays(m_device_chain->size(), PGM_BIT_ARRAY(16, 0));
    std::vector<const PGM_BIT_ARRAY*> data(arrays.size(), nullptr);
    for (size_t i = 0; i < arrays.size(); ++i) {
        PGM_CHAIN_ELEMENT* e = element(static_cast<unsigned>(i));
        if (!active(e)) continue;
        const uint16_t v = reverse16(word(e));  // bit 15 of the image word goes first
        arrays[i].data()[0] = static_cast<uint8_t>(v & 0xFF);
        arrays[i].data()[1] = static_cast<uint8_t>(v >> 8);
        data[i] = &arrays[i];
    }
    return m_jtag_chain->load_dr(data, 1, handles.data(), 1);
}

// Reads count words from the active devices, continuing with the address and instruction loaded
// earlier. Buffers are replaced, with one entry per chain position, each 2 * count bytes long. On
// a failed read they hold no usable data.
bool PGME_TEVII_ALGORITHM::read_words(const HANDLES& handles, BUFFERS& buffers, uint32_t count)
{
    buffers.assign(m_n_entries, std::vector<uint8_t>(2 * size_t{count}, 0));
    std::vector<uint8_t*> out(m_n_entries, nullptr);
    for (size_t p = 0; p < m_n_entries; ++p) out[p] = buffers[p].data();
    // The words arrive most significant bit first, so each is mirrored back in place; afterwards
    // the buffers have the same layout as the image and can be compared byte for byte.
    if (!m_jtag_chain->read_dr_loop(out.data(), 16, handles.data(), count, 0)) return false;
    for (auto& b : buffers)
        for (uint32_t w = 0; w < count; ++w) put_word(b, w, reverse16(word_at(b, w)));
    return true;
}

// Takes a word from the user or configuration part of the device's image. Without an image,
// without a base address or past the end it gives 0xFFFF, so a device with less data than its
// neighbours gets the erased value.
uint16_t PGME_TEVII_ALGORITHM::image_word(const PGM_CHAIN_ELEMENT* e, bool ufm, uint32_t w) const
{
    const PGMIO_BITFIELD* image = e->get_bitfield();
    if (!image) return 0xFFFF;
    const uint8_t* base = ufm ? image->get_unvm_base_address() : image->get_base_address();
    const uint64_t bits = ufm ? image->get_unvm_bit_size() : image->get_bit_size();
    // The sum is done in 64 bits so that a large word number cannot wrap and slip past the check.
    // For an 8192-bit image the last word accepted is 511: 16 * 511 + 16 = 8192.
    if (!base || 16 * uint64_t{w} + 16 > bits) return 0xFFFF;
    return static_cast<uint16_t>(base[2 * w] | base[2 * w + 1] << 8);
}

// The image word with the done and security bits forced to the given values, -1 leaving a bit as
// the image has it. This applies to the first four words; later ones come back unchanged. Secure
// writes done 1 and security 0, end writes done 0 and security 1, and verify expects what should
// be in the flash at its own point between them.
uint16_t PGME_TEVII_ALGORITHM::special_word(const PGM_CHAIN_ELEMENT* e, uint32_t w, int done, int security) const
{
    uint16_t v = image_word(e, false, w);
    const PGMIO_BREVAKO_CONSTANTS* c = constants(e);
    if (!c || w >= 4) return v;
    v = with_bit(v, w, c->m_program_done_index, done);
    v = with_bit(v, w, c->m_security_index, security);
    return with_bit(v, w, c->m_test_security_index, security);
}

// Units are words counted over all phases, against the total set in init(). 300 of 1200 units give
// 25 percent. The result is capped at 100, and an unchanged percentage is not sent again, since
// this runs in the inner loops. A zero total returns early and avoids the division.
void PGME_TEVII_ALGORITHM::progress(uint32_t units)
{
    if (m_units_total == 0) return;
    const auto percent = static_cast<unsigned>(std::min<uint64_t>(100, uint64_t{units} * 100 / m_units_total));
    if (percent == m_last_percent) return;
    m_last_percent = percent;
    set_percent_complete(percent);
}

// Common way out after an error: the devices leave programming mode while they are still open, and
// only then is everything unlocked. The constant false lets callers write return fail(index); the
// counting methods use the comma operator to return 0 instead.
bool PGME_TEVII_ALGORITHM::fail(unsigned /*index*/)
{
    leave_programming_mode(PGME_ALL_DEVICES);
    unlock(true);
    return false;
}

// Kinds are 0 erase, 1 blank check, 2 program, 3 verify, and the rest examine. The index is
// zero-based while the device number in the message starts at 1. The margin text is used for
// verify alone.
void PGME_TEVII_ALGORITHM::start_message(int kind, unsigned index, const char* margin)
{
    const bool all = index == PGME_ALL_DEVICES;
    const int number = static_cast<int>(index) + 1;
    switch (kind) {
        case 0:
            all ? pgme_post(pgme_msg_performing_erase("TEVII/TEVV"))
                : pgme_post(pgme_msg_performing_erase_on_device(number));
            break;
        case 1:
            all ? pgme_post(pgme_msg_performing_blank_check())
                : pgme_post(pgme_msg_performing_blank_check_on_device(number));
            break;
        case 2:
            all ? pgme_post(pgme_msg_performing_program()) : pgme_post(pgme_msg_performing_program_on_device(number));
            break;
        case 3:
            all ? pgme_post(pgme_msg_performing_verify(margin))
                : pgme_post(pgme_msg_performing_verify_on_device(margin, number));
            break;
        default:
            all ? pgme_post(pgme_msg_performing_examine()) : pgme_post(pgme_msg_performing_examine_on_device(number));
    }
}

// ---- Set-up and identification ---------------------------------------------

bool PGME_TEVII_ALGORITHM::init(unsigned index)
{
    select(5, 0, index, k_all);
    bool cfm_blank = false, cfm_verify = false, cfm_program = false;
    bool ufm_blank = false, ufm_verify = false, ufm_program = false;
    std::vector<int> claims;
    m_cfm_words = m_ufm_words = 0;
    for (PGM_CHAIN_ELEMENT* e : *m_device_chain) {
        if (!active(e)) continue;
        if (!constants(e)) {
            pgme_post(pgme_msg_processing_error("Device " + std::to_string(e->get_position() + 1) +
                                                " has no flash CPLD programming data"));
            return false;
        }
        // Background mode is a property of the whole run: one active device asking for it switches
        // it on for all, as the enter and leave instructions are sent to the active devices
        // together.
        m_background = m_background || e->get_back_ground_prog();
        // Mends a run that would send BYPASS for an instruction the device's
        // record does not define: such a device is refused with a message.
        for (const unsigned slot : {5u, 7u, 10u, 11u, 12u, 13u, 14u, 15u}) {
            const PGM_BIT_ARRAY& code = e->instr(static_cast<PGM_INSTR_NAME>(slot));
            if (code.n_bits() != 0 && code.get_data_in_dword(0, 10) != 1023) continue;
            pgme_post(pgme_msg_processing_error("Device " + std::to_string(e->get_position() + 1) +
                                                " does not define flash instruction " + std::to_string(slot)));
            return false;
        }
        m_cfm_words = std::max(m_cfm_words, cfm_words_of(e));
        m_ufm_words = std::max(m_ufm_words, ufm_words_of(e));
        // The lock claims the instruction codes of the first active device that yields any. Slots
        // that are empty or hold 1023, the ten-bit BYPASS code, are left out.
        if (claims.empty())
            for (unsigned s = 0; s < PGM_INSTR_NAME_COUNT; ++s) {
                const PGM_BIT_ARRAY& code = e->instr(static_cast<PGM_INSTR_NAME>(s));
                const auto v = static_cast<int>(code.n_bits() ? code.get_data_in_dword(0, 10) : 1023);
                if (v != 1023) claims.push_back(v);
            }
        const uint32_t c0 = e->get_child_operation_mask(0), c1 = e->get_child_operation_mask(1);
        const uint32_t ops = e->get_operation_mask();
        // Child mask 0 stands for the configuration flash and 1 for the user flash; the device's
        // own mask counts for both. Bit 4 is blank check, 2 verify, 1 program.
        cfm_blank |= (c0 & 4) || (ops & 4), ufm_blank |= (c1 & 4) || (ops & 4);
        cfm_verify |= (c0 & 2) || (ops & 2), ufm_verify |= (c1 & 2) || (ops & 2);
        cfm_program |= (c0 & 1) || (ops & 1), ufm_program |= (c1 & 1) || (ops & 1);
    }
    // Programming counts double because its verify pass is included, and a separate verify is
    // added only without programming. With 1000 configuration and 100 user words, blank check plus
    // program of both gives 1000 + 2000 + 100 + 200 = 3300 units.
    m_units_total = (cfm_blank ? m_cfm_words : 0) + (cfm_program ? 2 * m_cfm_words : 0) +
                    (cfm_verify && !cfm_program ? m_cfm_words : 0) + (ufm_blank ? m_ufm_words : 0) +
                    (ufm_program ? 2 * m_ufm_words : 0) + (ufm_verify && !ufm_program ? m_ufm_words : 0);
    m_units_done = 0;

    HANDLES h;
    if (!lock(claims.data(), static_cast<unsigned>(claims.size())) || !hold(h)) return fail(index);
    bool ok = true;
    if (cfg_is_on("PGM_PREVENT_BRV_DRESKAN_ON_BRV", true)) {
        // The detection takes its own lock and selects the whole chain, so the handles are given
        // up first, and the selection and lock are restored afterwards. It passes only if the
        // number of cleared devices equals the number with operations.
        release(h);
        ok = detect_krd_controller() == n_operations(k_all, false, false, PGME_ALL_DEVICES);
        if (ok) {
            select(5, 0, index, k_all);
            ok = hold(h);
        }
    }
    // The I/O workaround: all boundary cells driven high on the devices without a clamp.
    if (ok && !m_background && cfg_is_on("PGM_ENABLE_TEV2_IO_SAG_WORKAROUND", true)) {
        std::vector<std::unique_ptr<PGM_BIT_ARRAY>> vectors(m_device_chain->size());
        std::vector<const PGM_BIT_ARRAY*> data(vectors.size(), nullptr);
        bool any = false;
        for (size_t i = 0; i < vectors.size(); ++i) {
            PGM_CHAIN_ELEMENT* e = element(static_cast<unsigned>(i));
            const bool mine = in_family(e) && (index == PGME_ALL_DEVICES || i == index);
            PGM_JTAG_BSR* bsr = mine ? e->get_jtag_bsr() : nullptr;
            const bool take = bsr && !bsr->use_isp_clamp() && m_tap_positions.count(e->get_position()) != 0;
            // Narrows the active set to the devices that get the all-ones vector, which is why
            // relock() comes before the scan. A boundary cell takes three bits here, so 100 cells
            // make a 300-bit vector.
            if (in_family(e)) m_op_mask[e->get_position()].set(0, take);
            if (!take) continue;
            vectors[i] = std::make_unique<PGM_BIT_ARRAY>(3 * bsr->n_bsr_cells(), 1);
            data[i] = vectors[i].get();
            any = true;
        }
        if (any) ok = relock(h) && ir(1) && m_jtag_chain->load_dr(data, 1, h.data(), 1) && ir(0);
    }
    // The clamp: the devices that use ISP clamp hold their pins while programming.
    if (ok) select(5, 0, index, 0x40);
    if (ok && !m_background) {
        bool clamp = false;
        std::vector<std::unique_ptr<PGM_BIT_ARRAY>> vectors(m_device_chain->size());
        std::vector<PGM_BIT_ARRAY*> reads(vectors.size(), nullptr);
        std::vector<const PGM_BIT_ARRAY*> writes(vectors.size(), nullptr);
        for (size_t i = 0; i < vectors.size() && ok; ++i) {
            PGM_CHAIN_ELEMENT* e = element(static_cast<unsigned>(i));
            if (!active(e)) continue;
            // The pin settings file has to be read before use_isp_clamp() is asked, because it may
            // supply the clamp settings. A file that cannot be read ends the loop and fails the
            // set-up.
            if (!e->get_ips_path().empty()) ok = e->read_ips_file(e->get_ips_path());
            PGM_JTAG_BSR* bsr = e->get_jtag_bsr();
            const bool uses = bsr && bsr->use_isp_clamp();
            clamp = clamp || uses;
            vectors[i] = std::make_unique<PGM_BIT_ARRAY>(bsr ? 3 * bsr->n_bsr_cells() : 1, 0);
            // Reads and writes point at the same arrays: the sampled boundary values are worked on
            // by make_bsr_vector and then loaded back from the same memory.
            reads[i] = vectors[i].get();
            writes[i] = vectors[i].get();
        }
        if (ok && clamp) {
            // The flush is needed before make_bsr_vector: it makes sure the sampled bits have
            // arrived in the arrays before they are used.
            ok = relock(h) && ir(1) && m_jtag_chain->read_dr(reads, false, 1, h.data(), 1) && flush(h);
            for (size_t i = 0; ok && i < vectors.size(); ++i)
                if (vectors[i] && element(static_cast<unsigned>(i))->get_jtag_bsr())
                    element(static_cast<unsigned>(i))->get_jtag_bsr()->make_bsr_vector(*vectors[i], false);
            ok = ok && m_jtag_chain->load_dr(writes, 1, h.data(), 1);
        }
    }
    if (ok) {
        select(5, 0, index, k_all);
        // Instruction 25 enters background mode and 5 the normal mode, after 27 if the override is
        // configured. leave_programming_mode has the matching pair 26 and 7, so m_background must
        // not change while the mode is on.
        ok = relock(h) && (!m_override || ir(27)) && ir(m_background ? 25 : 5);
        // Set only on success; fail() uses the flag to decide whether the mode has to be left.
        m_in_programming_mode = ok;
    }
    if (ok) {
        select(5, 0, index, k_all);
        release(h);
        // Gives the devices 1000 microseconds after entering the mode and flushes the scans before
        // identification. The handles are then released because the identification methods lock
        // for themselves.
        ok = hold(h) && wait(h, 1000) && flush(h);
        release(h);
        const unsigned n = n_operations(k_all, false, false, PGME_ALL_DEVICES);
        // The count n is taken before read_silicon_ids() selects anew. Each of the two
        // identifications must recognise all n devices, so a single unknown one fails the set-up.
        ok = ok && read_idcode(PGME_ALL_DEVICES, false, false) == n && read_silicon_ids(PGME_ALL_DEVICES) == n;
    }
    release(h);
    return ok ? true : fail(index);
}

// Returns how many active devices answered without the hub or node pattern. A scan error, a stop
// or one matching device gives 0, which makes the comparison in init() fail. It changes the
// selection to the whole chain.
unsigned PGME_TEVII_ALGORITHM::detect_krd_controller()
{
    select(3, 0, PGME_ALL_DEVICES, k_all);
    HANDLES h;
    if (!hold(h)) return 0;
    std::vector<PGM_BIT_ARRAY> zeros(m_device_chain->size(), PGM_BIT_ARRAY(32, 0));
    std::vector<const PGM_BIT_ARRAY*> data(zeros.size(), nullptr);
    for (size_t i = 0; i < zeros.size(); ++i)
        if (active(element(static_cast<unsigned>(i)))) data[i] = &zeros[i];
    BUFFERS answers(m_n_entries, std::vector<uint8_t>(8, 0));
    std::vector<uint8_t*> out(m_n_entries, nullptr);
    for (size_t p = 0; p < m_n_entries; ++p) out[p] = answers[p].data();
    // Sixteen reads of 4 bits give 64 bits, which fill the 8 bytes set aside per chain position.
    const bool ok = ir(24) && m_jtag_chain->load_dr(data, 1, h.data(), 1) && ir(23) &&
                    m_jtag_chain->read_dr_loop(out.data(), 4, h.data(), 16, 0);
    release(h);
    if (!ok || stopped()) return 0;
    // With maker code 110 (0x6E) the two patterns come to 0x08086E0A for the hub and 0x03806E00
    // for the node; a match on either one is enough to refuse the device.
    const uint32_t hub = 0x08000000u | 1u << 19 | k_maker << 8 | 10u;
    const uint32_t node = 112u << 19 | k_maker << 8;
    unsigned passed = 0;
    for (PGM_CHAIN_ELEMENT* e : *m_device_chain) {
        if (!active(e)) continue;
        const std::vector<uint8_t>& a = answers[e->get_position()];
        const uint32_t w0 = uint32_t{a[0]} | a[1] << 8 | a[2] << 16 | uint32_t{a[3]} << 24;
        const uint32_t w1 = uint32_t{a[4]} | a[5] << 8 | a[6] << 16 | uint32_t{a[7]} << 24;
        pgme_debug_print(2, "SLD 0 0x%08X SLD 1 0x%08X", w0, w1);
        if (w0 == hub || w1 == node) {
            pgme_post(pgme_msg_brevako_dreskan_error(e->get_position() + 1));
            return 0;
        }
        ++passed;
    }
    return passed;
}

// Reads five words from the silicon-ID area and looks each active device up in the ID table of its
// record. Returns the number recognised, but 0 as soon as one device fails. The selection covers
// the whole chain whatever the index says.
unsigned PGME_TEVII_ALGORITHM::read_silicon_ids(unsigned index)
{
    HANDLES h;
    BUFFERS words;
    select(3, 0, PGME_ALL_DEVICES, k_all);
    bool ok = hold(h) && load_address(3, h.data(), index, -1) && ir(k_read) && read_words(h, words, 5);
    release(h);
    if (!ok || stopped()) return 0;
    unsigned count = 0;
    for (PGM_CHAIN_ELEMENT* e : *m_device_chain) {
        if (!active(e)) continue;
        const PGMIO_BREVAKO_CONSTANTS* c = constants(e);
        const int position = e->get_position();
        // Mends a division by zero: a record without silicon IDs recognises no device.
        const unsigned n = c->m_n_siid;
        if (n != 0) PGME_CHECK(c->m_n_siid_bits % n == 0, "(n_total_siid_bits % n_siid) == 0", k_brevako_source);
        // Bytes per table entry: 800 bits shared by 10 IDs make 10 bytes. Five words are 10 bytes
        // too, so a longer entry could not be compared and is skipped below.
        const unsigned size = n != 0 ? c->m_n_siid_bits / n / 8 : 0;
        if (n != 0)
            PGME_CHECK((c->m_n_siid_bits / n) % 8 == 0, "(n_total_siid_bits/n_siid) % 8 == 0", k_brevako_source);
        const unsigned family = static_cast<unsigned>(e->get_device()->get_user_family_type());
        const uint32_t swid = family == 47 ? e->get_device()->get_swid(0) : 0;
        int match = -1;
        for (unsigned k = 0; k < n && match < 0 && c->m_siid; ++k) {
            const uint8_t* entry = c->m_siid + size_t{k} * size;
            const uint8_t type = c->m_siid_type ? c->m_siid_type[k] : 0;
            // Family 68 accepts entries of type 0. Family 47 needs type 1 and, in addition, byte 9
            // equal to the low byte of the device's swid, so an ID can match byte for byte and
            // still not be eligible.
            const bool eligible =
                (family == 68 && type == 0) || (family == 47 && type == 1 && size > 9 && entry[9] == (swid & 0xFF));
            if (!eligible || size > 10) continue;  // five words are read
            bool same = true;
            for (unsigned b = 0; b < size && same; ++b) same = entry[b] == words[position][b];
            if (same) match = static_cast<int>(k);
        }
        if (match < 0) {
            pgme_post(pgme_msg_device_siid_error(position + 1));
            return 0;
        }
        const uint8_t* entry = c->m_siid + size_t(match) * size;
        // Mended: silicon-ID bytes that are not text were printed raw.
        std::string text = pgme_siid_text(std::string(reinterpret_cast<const char*>(entry), std::min(8u, size)));
        text += '-';
        text += std::to_string(size > 9 ? entry[9] : 0);
        pgme_post(pgme_msg_display_siid(position + 1, text));
        ++count;
        // Cleared first so that a flag from an earlier run does not survive. Die 971 or 972 with a
        // 0 in byte 9 then gets 10 erase pulses and the flag, and is refused if its programming
        // file is not marked to match.
        e->set_es_device(false);
        const int die = static_cast<int>(e->get_device()->get_die_type());
        if ((die == 971 || die == 972) && size > 9 && entry[9] == 0) {
            m_erase_pulses[position] = 10;
            e->set_es_device(true);
            if (!e->is_es_pof()) return 0;
        }
    }
    return count;
}

// Does nothing unless the mode was entered, so it can be called from any error path. The flag is
// cleared even if the devices could not be locked, which keeps later calls from trying again.
void PGME_TEVII_ALGORITHM::leave_programming_mode(unsigned index)
{
    if (!m_in_programming_mode) return;
    pgme_debug_print(2, "Disable for last");
    select(5, 0, index, k_all);
    HANDLES h;
    if (hold(h)) {
        // Leaving background mode takes instruction 26 and a 500 ms wait; the normal mode needs
        // instruction 7 alone.
        if (m_background ? ir(26) && wait(h, 500000) : ir(7)) flush(h);
        release(h);
    }
    m_in_programming_mode = false;
    unlock(true);
}

// ---- Array operations -------------------------------------------------------

bool PGME_TEVII_ALGORITHM::cfm_walk(unsigned index, unsigned operations, unsigned instruction, HANDLES& handles,
                                    const std::function<bool(uint32_t, uint32_t, BUFFERS&)>& chunk)
{
    std::vector<uint32_t> ends(m_density.begin(), m_density.end());
    for (PGM_CHAIN_ELEMENT* e : *m_device_chain)
        if (in_family(e)) ends.push_back(cfm_words_of(e));
    for (uint32_t w = 0; w < m_cfm_words;) {
        // A false here means no chosen device has words left, which ends the walk as a success.
        if (!select(0, w, index, operations)) break;
        if (!relock(handles)) return false;
        if (m_boundary_hit && !(load_address(0, handles.data(), index, w) && ir(instruction))) return false;
        uint32_t n = k_chunk;
        // Keeps a chunk from running over the end of a device. If one ends at word 700, the chunk
        // at 512 is cut from 512 to 188 words, so the next select() is called with exactly 700,
        // drops that device and reports the boundary.
        for (uint32_t d : ends)
            if (d > w && d < w + n) n = d - w;
        BUFFERS buffers;
        if (stopped() || !read_words(handles, buffers, n)) return false;
        w += n;
        if (!chunk(w - n, n, buffers)) return false;
    }
    return true;
}

// Erases the second user flash half, the first half and then the configuration flash. Mask 0x81
// means program or erase, so a program request brings the erase along. After an error the
// remaining blocks are skipped.
bool PGME_TEVII_ALGORITHM::erase(unsigned index)
{
    start_message(0, index);
    HANDLES h;
    bool ok = true;
    for (const unsigned block : {2u, 1u, 0u}) {
        if (!ok || !select(block, 0, index, 0x81)) continue;
        int pulses = 1;
        bool any_single = false;
        // Several pulses apply to the user flash blocks only; the configuration flash gets one
        // long pulse.
        if (block != 0)
            for (PGM_CHAIN_ELEMENT* e : *m_device_chain)
                if (active(e)) {
                    pulses = std::max(pulses, m_erase_pulses[e->get_position()]);
                    any_single = any_single || m_erase_pulses[e->get_position()] == 1;
                }
        // The first pulse must be long enough for any device that gets no other. With pulse counts
        // 1 and 10 in one chain, both see 500 ms, then the second device alone gets nine more of
        // 50 ms. If all active devices take several pulses, the first is 50 ms too.
        const unsigned first = block != 0 && !any_single ? 50000 : 500000;
        ok = hold(h);
        for (int i = 0; ok && i < pulses; ++i) {
            if (i > 0) {
                // Devices that have had their pulses are taken out of the active set before the
                // next one; the select() for the next block brings them back.
                for (PGM_CHAIN_ELEMENT* e : *m_device_chain)
                    if (active(e) && m_erase_pulses[e->get_position()] <= i) m_op_mask[e->get_position()].set(0, false);
                ok = relock(h);
            }
            ok = ok && load_address(block, h.data(), index, -1) && ir(k_erase) && wait(h, i == 0 ? first : 50000) &&
                 flush(h);
        }
        release(h);
    }
    return ok ? true : fail(index);
}

// Reads both flash areas and compares them with 0xFF. Returns the number of devices with a blank
// check request, or 0 after an error, by which time fail() has left programming mode.
unsigned PGME_TEVII_ALGORITHM::blank_check_count(unsigned index)
{
    start_message(1, index);
    HANDLES h;
    bool ok = true;
    uint32_t read = 0;
    if (select(0, 0, index, 4)) {
        ok = hold(h) && load_address(0, h.data(), index, -1) && ir(k_read) &&
             cfm_walk(index, 4, k_read, h, [&](uint32_t, uint32_t n, BUFFERS& b) {
                 read += n;
                 progress(m_units_done + read);
                 std::vector<std::vector<uint8_t>> blank(m_n_entries, std::vector<uint8_t>(2 * size_t{n}, 0xFF));
                 std::vector<uint8_t*> e(m_n_entries), r(m_n_entries);
                 for (size_t p = 0; p < m_n_entries; ++p) e[p] = blank[p].data(), r[p] = b[p].data();
                 return compare_device_data(e.data(), r.data(), 2 * n, true);
             });
        release(h);
        // Adds the words really walked rather than m_cfm_words, since the walk ends early when the
        // chosen devices are smaller than the largest one.
        m_units_done += read;
    }
    if (ok && select(1, 0, index, 4)) {
        BUFFERS b;
        ok = hold(h) && load_address(1, h.data(), index, -1) && ir(k_read) && read_words(h, b, m_ufm_words) &&
             !stopped();
        if (ok) {
            std::vector<std::vector<uint8_t>> blank(m_n_entries, std::vector<uint8_t>(2 * size_t{m_ufm_words}, 0xFF));
            std::vector<uint8_t*> e(m_n_entries), r(m_n_entries);
            for (size_t p = 0; p < m_n_entries; ++p) e[p] = blank[p].data(), r[p] = b[p].data();
            ok = compare_device_data(e.data(), r.data(), 2 * m_ufm_words, true);
        }
        release(h);
        m_units_done += m_ufm_words;
        progress(m_units_done);
    }
    return ok ? n_operations(4, false, false, index) : (fail(index), 0u);
}

// Writes the configuration flash and then the user flash word by word, with devices in parallel.
// The address is loaded once per area and the writes follow on from it. The done bit is left to
// end().
unsigned PGME_TEVII_ALGORITHM::program_count(unsigned index)
{
    start_message(2, index);
    HANDLES h;
    bool ok = true;
    if (select(0, 0, index, 1)) {
        ok = hold(h) && load_address(0, h.data(), index, -1) && ir(k_program);
        uint32_t i = 0;
        // The selection is renewed for each word so that a smaller device drops out right after
        // its last word. When that happens the address and the program instruction are sent again
        // for the devices that remain.
        while (ok && i < m_cfm_words && select(0, i, index, 1)) {
            ok = relock(h) && (!m_boundary_hit || (load_address(0, h.data(), index, i) && ir(k_program)));
            ok = ok && write_words(h, [&](PGM_CHAIN_ELEMENT* e) { return image_word(e, false, i); }) && wait(h, 100) &&
                 !stopped();
            // Records that the flash has been changed: verify_count() erases the chain after a
            // mismatch if this is set, and end() writes the done bit only then.
            m_programmed = ok;
            ++i;
            // The mask tests bits 4 to 9 of the count, so the flush and progress update happen at
            // counts 1 to 15, 1024 to 1039 and so on.
            if (ok && (i & 0x3F0u) == 0) {
                ok = flush(h);
                progress(m_units_done + i);
            }
        }
        ok = ok && flush(h);
        m_units_done += i;
        release(h);
    }
    if (ok && select(1, 0, index, 1)) {
        ok = hold(h) && load_address(1, h.data(), index, -1) && ir(k_program);
        uint32_t i = 0;
        for (; ok && i < m_ufm_words; ++i) {
            ok = write_words(h, [&](PGM_CHAIN_ELEMENT* e) { return image_word(e, true, i); }) && wait(h, 100) &&
                 !stopped();
            // Flushes and renews the lock shortly before the middle; with 512 words that is after
            // word 254. Block 2 uses the same child mask as block 1, and no new address is loaded,
            // so writing simply continues.
            if (ok && i + 2 == m_ufm_words / 2) {
                ok = flush(h);
                progress(m_units_done + i);
                select(2, 0, index, 1);
                ok = ok && relock(h);
            }
        }
        ok = ok && flush(h);
        m_units_done += i;
        progress(m_units_done);
        release(h);
    }
    return ok ? n_operations(1, false, false, index) : (fail(index), 0u);
}

// Reads the flash back and compares it with the image. The verify type is itself the instruction
// slot for the configuration flash, 13 and 14 being the low and high margin reads; the user flash
// is read with the normal instruction.
unsigned PGME_TEVII_ALGORITHM::verify_count(unsigned index, unsigned verify_type)
{
    const char* margin = verify_type == 14 ? "high-margin " : verify_type == 13 ? "low-margin " : "";
    start_message(3, index, margin);
    // With this setting the devices are counted as verified without a read.
    if (cfg_is_on("pgme_ignore_verify_after_programming", false)) return n_operations(3, false, false, index);
    HANDLES h;
    bool ok = true;
    uint32_t read = 0;
    auto compare = [&](uint32_t first, uint32_t n, BUFFERS& b, bool ufm) {
        std::vector<std::vector<uint8_t>> expected(m_n_entries, std::vector<uint8_t>(2 * size_t{n}, 0xFF));
        std::vector<uint8_t*> e(m_n_entries), r(m_n_entries);
        for (PGM_CHAIN_ELEMENT* x : *m_device_chain) {
            if (!active(x)) continue;
            const auto p = static_cast<size_t>(x->get_position());
            // While programming is requested the done bit is still unwritten and must read 1; in a
            // verify on its own it must read 0. Security is expected as 1 in both cases.
            const bool programming = ((x->get_child_operation_mask(0) | x->get_operation_mask()) & 1) != 0;
            const uint32_t own = ufm ? ufm_words_of(x) : cfm_words_of(x);
            for (uint32_t w = 0; w < n; ++w) {
                const uint32_t at = first + w;
                // A device with a smaller user flash is compared over its own words only.
                const uint16_t v = at >= own ? word_at(b[p], w)
                                   : ufm     ? image_word(x, true, at)
                                             : special_word(x, at, programming ? 1 : 0, 1);
                put_word(expected[p], w, v);
            }
        }
        for (size_t p = 0; p < m_n_entries; ++p) e[p] = expected[p].data(), r[p] = b[p].data();
        return compare_device_data(e.data(), r.data(), 2 * n, false);
    };
    if (select(0, 0, index, 3)) {
        ok = hold(h) && load_address(0, h.data(), index, -1) && ir(verify_type) &&
             cfm_walk(index, 3, verify_type, h, [&](uint32_t first, uint32_t n, BUFFERS& b) {
                 read += n;
                 progress(m_units_done + read);
                 return compare(first, n, b, false);
             });
        release(h);
        m_units_done += read;
    }
    if (ok && select(1, 0, index, 3)) {
        BUFFERS b;
        ok = hold(h) && load_address(1, h.data(), index, -1) && ir(k_read) && read_words(h, b, m_ufm_words) &&
             !stopped() && compare(0, m_ufm_words, b, true);
        release(h);
        m_units_done += m_ufm_words;
        progress(m_units_done);
    }
    if (!ok) {
        // Data that failed verification is erased instead of being left in the devices. This has
        // to come before fail(), which leaves programming mode and unlocks. Clearing m_programmed
        // afterwards keeps end() from writing the done bit.
        if (m_programmed) erase(PGME_ALL_DEVICES);
        m_programmed = false;
        fail(index);
        return 0;
    }
    return n_operations(3, false, false, index);
}

// Reads the devices back and builds a new image for each. Configuration words are gathered in
// per-position buffers that start as 0xFF at the device's own size, so anything not read appears
// erased.
unsigned PGME_TEVII_ALGORITHM::exam_count(unsigned index)
{
    start_message(4, index);
    HANDLES h;
    BUFFERS cfm(m_n_entries), ufm;
    for (PGM_CHAIN_ELEMENT* e : *m_device_chain)
        if (in_family(e)) cfm[e->get_position()].assign(2 * size_t{cfm_words_of(e)}, 0xFF);
    // At least 1, because it is the divisor of the percentage.
    const uint32_t total = std::max(1u, m_cfm_words + m_ufm_words);
    bool ok = true;
    if (select(0, 0, index, 8)) {
        ok = hold(h) && load_address(0, h.data(), index, -1) && ir(k_read) &&
             cfm_walk(index, 8, k_read, h, [&](uint32_t first, uint32_t n, BUFFERS& b) {
                 for (PGM_CHAIN_ELEMENT* e : *m_device_chain) {
                     if (!active(e)) continue;
                     const auto p = static_cast<size_t>(e->get_position());
                     const PGMIO_BREVAKO_CONSTANTS* c = constants(e);
                     // Words past the device's own end are ignored, so a smaller device's buffer
                     // does not grow. The done and security bits are set to 1, so the state of the
                     // examined part does not end up in the image.
                     for (uint32_t w = 0; w < n && first + w < cfm_words_of(e); ++w) {
                         uint16_t v = word_at(b[p], w);
                         for (uint32_t bit : {c->m_program_done_index, c->m_security_index, c->m_test_security_index})
                             v = with_bit(v, first + w, bit, 1);
                         put_word(cfm[p], first + w, v);
                     }
                 }
                 set_percent_complete((first + n) * 100 / total);
                 return true;
             });
        release(h);
    }
    if (ok && select(1, 0, index, 8)) {
        ok = hold(h) && load_address(1, h.data(), index, -1) && ir(k_read) && read_words(h, ufm, m_ufm_words) &&
             !stopped();
        release(h);
    }
    if (ok) {
        // Selects all examined devices again, since the walk and the user flash step left the
        // flags set for their own blocks.
        select(5, 0, index, 8);
        for (PGM_CHAIN_ELEMENT* e : *m_device_chain) {
            if (!active(e)) continue;
            const PGMIO_BREVAKO_CONSTANTS* c = constants(e);
            PGME_CHECK(c->m_total_unvm_size % 8 == 0, "(unvm_bit_count % 8) == 0", k_brevako_source);
            const auto p = static_cast<size_t>(e->get_position());
            const uint32_t bits = 16 * cfm_words_of(e);
            auto* image = new PGMIO_BITFIELD("Programmer", bits, false, 0, false, c->m_total_unvm_size, false);
            std::memcpy(image->get_base_address(), cfm[p].data(), std::min<size_t>(bits / 8, cfm[p].size()));
            // The buffer list is empty when no user flash was read, and the image keeps its own
            // initial contents there.
            if (p < ufm.size() && image->get_unvm_base_address())
                std::memcpy(image->get_unvm_base_address(), ufm[p].data(),
                            std::min<size_t>(c->m_total_unvm_size / 8, ufm[p].size()));
            // The raw pointer is handed to the chain element; this method does not delete it.
            e->set_bitfield(image);
            e->set_es_pof(e->is_es_device());
        }
    }
    return ok ? n_operations(8, false, false, index) : (fail(index), 0u);
}

// Rewrites the first four configuration words with the security bits at 0. The done bit stays 1 in
// these words, as end() writes it last. If nothing is selected for operation 0x10 this counts as a
// failure and goes through fail().
unsigned PGME_TEVII_ALGORITHM::secure_count(unsigned index)
{
    HANDLES h;
    bool ok = select(0, 0, index, 0x10) && hold(h) && load_address(0, h.data(), index, -1) && ir(k_program);
    for (uint32_t w = 0; ok && w < 4; ++w)
        ok = write_words(h, [&](PGM_CHAIN_ELEMENT* e) { return special_word(e, w, 1, 0); }) && wait(h, 100);
    // The short circuit matters: if the selection or lock failed, the handles are not usable for a
    // flush.
    ok = ok && flush(h);
    release(h);
    set_percent_complete(100);
    return ok ? n_operations(0x10, false, false, index) : (fail(index), 0u);
}

// Writes and checks the done bit if something was programmed, then takes the devices out of
// programming mode and unlocks them. The done bit comes last so that a run broken off earlier does
// not leave a device marked as complete.
bool PGME_TEVII_ALGORITHM::end(unsigned index)
{
    HANDLES h;
    bool ok = true;
    if (m_programmed && select(0, 0, index, 1) && hold(h)) {
        BUFFERS b;
        ok = load_address(0, h.data(), index, -1) && ir(k_program);
        // Security is sent as 1 even for a secured device: programming flash can only turn 1 into
        // 0, so a bit already cleared stays 0.
        for (uint32_t w = 0; ok && w < 4; ++w)
            ok = write_words(h, [&](PGM_CHAIN_ELEMENT* e) { return special_word(e, w, 0, 1); }) && wait(h, 100);
        ok = ok && flush(h) && load_address(0, h.data(), index, -1) && ir(k_read) && read_words(h, b, 4);
        if (ok) {
            std::vector<std::vector<uint8_t>> expected(m_n_entries, std::vector<uint8_t>(8, 0xFF));
            std::vector<uint8_t*> e(m_n_entries), r(m_n_entries);
            // The expected words have done at 0, and security at 0 where securing (0x10) was
            // requested, otherwise at 1.
            for (PGM_CHAIN_ELEMENT* x : *m_device_chain)
                if (active(x))
                    for (uint32_t w = 0; w < 4; ++w)
                        put_word(expected[x->get_position()], w,
                                 special_word(x, w, 0, (x->get_operation_mask() & 0x10) ? 0 : 1));
            for (size_t p = 0; p < m_n_entries; ++p) e[p] = expected[p].data(), r[p] = b[p].data();
            if (!compare_device_data(e.data(), r.data(), 8, false)) {
                // erase() takes its own lock, so this one is given up first; the later release()
                // then finds nothing to do.
                release(h);
                erase(PGME_ALL_DEVICES);
            }
        }
        release(h);
    }
    select(5, 0, index, k_all);
    if (hold(h)) {
        std::vector<PGM_BIT_ARRAY> zeros(m_device_chain->size(), PGM_BIT_ARRAY(16, 0));
        std::vector<const PGM_BIT_ARRAY*> data(zeros.size(), nullptr);
        for (size_t i = 0; i < zeros.size(); ++i)
            if (active(element(static_cast<unsigned>(i)))) data[i] = &zeros[i];
        bool left = load_address(0, h.data(), index, -1) && ir(k_read) && m_jtag_chain->load_dr(data, 1, h.data(), 1) &&
                    (m_background ? ir(26) && wait(h, 500000) : ir(7)) && flush(h);
        // The flag is cleared only if the whole sequence worked. Otherwise
        // leave_programming_mode() below makes a second attempt before the final unlock.
        if (left) m_in_programming_mode = false;
        wait(h, 1000);
        flush(h);
        release(h);
    }
    if (m_in_programming_mode) leave_programming_mode(PGME_ALL_DEVICES);
    unlock(true);
    return ok;
}

// ---- The phase interface ----------------------------------------------------

unsigned PGME_TEVII_ALGORITHM::step(PGME_STEP step, unsigned index, unsigned a, unsigned /*b*/, uint32_t* /*out*/)
{
    switch (step) {
        case PGME_STEP::INIT:
            return init(index) ? 1 : 0;
        case PGME_STEP::READ_SILICON_ID:
            return read_silicon_ids(index);
        case PGME_STEP::ERASE:
            return erase(index) ? 1 : 0;
        case PGME_STEP::EXAM:
            return exam_count(index);
        case PGME_STEP::BLANK_CHECK:
            return blank_check_count(index);
        case PGME_STEP::PROGRAM:
            return program_count(index);
        case PGME_STEP::VERIFY:
            // Only 13 and 14 are accepted as margin reads; any other value falls back to 15, the
            // normal read.
            return verify_count(index, a == 13 || a == 14 ? a : 15);
        case PGME_STEP::SECURE:
            return secure_count(index);
        case PGME_STEP::END:
            return end(index) ? 1 : 0;
        case PGME_STEP::UNLOCK:
            return unlock(a != 0) ? 1 : 0;
        case PGME_STEP::SELECT:
            return set_active_device(index, a) ? 1 : 0;
        case PGME_STEP::REQUEST_HARDWARE:
            return request_hardware() ? 1 : 0;
        case PGME_STEP::RELEASE_HARDWARE:
            return release_hardware() ? 1 : 0;
        default:
            return 0;
    }
}
