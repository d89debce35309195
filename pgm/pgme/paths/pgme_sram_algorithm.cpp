// The JTAG SRAM configuration algorithm.
#include "pgme_sram_algorithm.h"

#include <cstring>
#include <vector>

#include "core_settings.h"
#include "pgme_internal.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_pcf_info_export.h"
#include "prog_devices.h"
#include "prog_jtagapi.h"

namespace {

// Walks the JTAG chain and loads a bitstream into the devices marked for programming.
// open_active_devices() locks the handles and decides on the I/O configuration step. program()
// then selects one element at a time with set_active_device() and passes its bitstream to
// configure_device(), which runs init(), prepare_keldravonn_device(), the start instruction,
// shift_data() and startup_check_count(). end() closes the phase with an IDCODE check and the
// steps that open handles of their own. The selection flags in m_op_mask and the pair
// m_lock_at_init and m_unlock_after_configuration carry state between these calls.
constexpr const char* k_sram_source = "pgm/pgme/pgme_sram_algorithm";
constexpr uint32_t k_lock_ms = 10000;
// init() cuts a JtagClock above this value down to it and leaves a lower or equal one alone.
constexpr uint32_t k_clock_cap = 20000000;
constexpr const char* k_network_cable = "EthernetFennick";
// Must stay the length of k_network_cable: init() compares that many characters and then looks at
// the two that follow.
constexpr size_t k_network_cable_length = 15;

// Instructions (PGM_INSTR_NAME slots) of the configuration.
enum : unsigned {
    // load() casts these numbers straight to PGM_INSTR_NAME, so they must keep agreeing with the
    // slots of that enumeration.
    I_BYPASS = 0,
    I_IDCODE = 3,
    I_FLASH_ENTER = 5,
    I_FLASH_EXIT = 7,
    I_FLASH_ADDRESS = 10,
    I_CONFIG_START = 12,
    I_FLASH_READ = 15,
    I_SAMPLE = 16,
    I_AFTER_CONFIG = 19,
    I_CONFIG_IO = 22,
    I_GUARD_FAILED = 38,
    I_GUARD = 39,
    I_WAKE_UP = 40,
    I_FLASH_WRITE = 45,
    I_FLASH_ERASE = 47,
    I_FLASH_BUSY = 48
};

// The option-bit field that tells the second pass of a two-pass device.
constexpr uint32_t NPCF_OB_DATA_DISABLE_COL_BITS_UPDATED = 70;

// Operation bits of an element.
constexpr uint32_t OP_PROGRAM = 0x01, OP_VERIFY = 0x02, OP_BLANK = 0x04, OP_EXAMINE = 0x08, OP_SECURE = 0x10;

// The two process-wide counters of the shift progress callback.
uint32_t s_shift_done = 0;
// Both counters serve one shift at a time for the whole process; configure_device() zeroes them
// before it starts a device.
uint32_t s_shift_delta = 0;

// Takes the caller's line, so that the report points at the operation that was refused and not at
// this helper.
void invalid_operation(int line)
{
    MSG_INTERNAL_ERROR::report("Invalid operation", PGME_MODULE, k_sram_source, line);
}

std::string lower(std::string text)
{
    // The cast to unsigned char matters because std::tolower is undefined for a negative char
    // value.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The first (or second) programming record of the element's device.
const PGMIO_PCF_FILE_INFO* pcf_record(const PGM_CHAIN_ELEMENT* element, size_t which)
{
    // which counts from 0: startup_check_count() asks for record 0, prepare_keldravonn_device()
    // for record 1. The records are looked up under the lower-case form of the device's PCF name.
    const DIZ_IVOICE* device = element->get_device();
    PGM_PCF_CONTAINER* container = device ? device->get_pcf_info() : nullptr;
    PGME_CHECK(container != nullptr, "device->get_pcf_info() != NULL", k_sram_source);
    const PGMIO_PCF_FILE_INFO_LIST* list = container->get_pcf_file_info(lower(device->get_pcf()));
    // Fewer records than asked for is reported, instead of an out-of-range
    // exception.
    PGME_CHECK(list != nullptr && list->size() > which, "pcf != NULL", k_sram_source);
    return (*list)[which];
}

// A 23-bit flash address goes out bit-reversed.
uint32_t reverse23(uint32_t address)
{
    uint32_t out = 0;
    // Bit k moves to bit 22 - k, so address 5 (bits 0 and 2) becomes 0x500000 (bits 22 and 20).
    // Bits above 22 are dropped.
    for (unsigned k = 0; k < 23; ++k)
        if ((address >> k) & 1u) out |= 1u << (22 - k);
    return out;
}

}  // namespace

PGME_JTAG_SRAM_ALGORITHM::PGME_JTAG_SRAM_ALGORITHM(PGME_PROGRAMMER* programmer, PGME_JTAG_CHAIN* jtag_chain,
                                                   PJI_CHAIN* chain_id)
    : PGME_JTAG_ALGORITHM(programmer, &jtag_chain->device_chain(), chain_id, jtag_chain, "SRAM",
                          "JTAG ISP/PASSIVE SERIAL multi-device SRAM programming algorithm", "1.0", false)
{
    // A family is handled by this algorithm when its record has a non-zero sram_config_delay_us;
    // set_active_device() later skips devices of other families.
    const PGMDEV_DEV_INFO_MANAGER manager(false, 0);
    for (size_t i = 0; i < manager.get_family_record_count(); ++i) {
        const std::unique_ptr<PGMDEV_DEVICE_INFO> record(manager.get_family_record(i));
        const size_t family = i < DEV_FAMILY_MAX ? i : 0;  // the spare records are of family 0
        PGME_CHECK(family < DEV_FAMILY_MAX, "family < DEV_FAMILY_MAX", k_sram_source);
        if (record && family != 0 && record->sram_config_delay_us != 0) set_family(static_cast<unsigned>(family));
    }
    // Comes after the families are registered, since the selection asks has_family() for each
    // device and would otherwise count none.
    set_active_device(PGME_ALL_DEVICES, 0);
}

PGM_CHAIN_ELEMENT* PGME_JTAG_SRAM_ALGORITHM::element_at(unsigned index) const
{
    CHAIN& chain = *m_device_chain;
    // The position stored in the element is matched first; the plain list index is a fallback for
    // when no element carries that position.
    for (PGM_CHAIN_ELEMENT* element : chain)
        if (element && element->get_position() == static_cast<int32_t>(index)) return element;
    PGME_CHECK(index < chain.size(), "index < chain.size()", k_sram_source);
    return chain[index];
}

PJI_OPEN* PGME_JTAG_SRAM_ALGORITHM::handle_of(unsigned index)
{
    // get_index() turns the chain position into a slot of the handle array. The result is null
    // while there is no such array, so callers that may run without handles have to test it.
    return m_open_ids ? m_open_ids[get_index(static_cast<int>(index))] : nullptr;
}

const PGMDEV_DEVICE_INFO* PGME_JTAG_SRAM_ALGORITHM::info_of(unsigned index) const
{
    const DIZ_IVOICE* device = element_at(index)->get_device();
    return device ? device->get_info() : nullptr;
}

// ---- Device selection --------------------------------------------------------

bool PGME_JTAG_SRAM_ALGORITHM::set_active_device(unsigned index, unsigned)
{
    // Selecting one index also deselects the others: each flag below is written with the value of
    // selected, so elements that do not match have theirs cleared. Only a selection of all devices
    // recounts m_active_count.
    const bool all = index == PGME_ALL_DEVICES;
    if (all) m_active_count = 0;
    for (PGM_CHAIN_ELEMENT* element : *m_device_chain) {
        const DIZ_IVOICE* device = element ? element->get_device() : nullptr;
        const uint32_t ops = element ? element->get_operation_mask() : 0;
        // Mended: an element of the unified engine (no SRAM work counted for it) was configured here as well.
        if (!device || ops == 0 || !has_family(static_cast<unsigned>(device->get_user_family_type())) ||
            element->get_use_unified_engine() || element->is_keldravonn(false) || element->is_ekp(false))
            continue;
        const int32_t position = element->get_position();
        // The position indexes m_op_mask, which has m_n_entries entries, so an element placed
        // outside it is passed over.
        if (position < 0 || static_cast<size_t>(position) >= m_n_entries) continue;
        PGME_ALG_OP_MASK& flags = m_op_mask[position];
        const bool selected = all || static_cast<int32_t>(index) == position;
        const PGMDEV_DEVICE_INFO* info = device->get_info();
        // Blank-check and examine read the configuration back, so both are reported as invalid for
        // a device whose record does not allow it or is absent.
        const bool readback = info && info->sram_readback_allowed;
        if (ops & OP_PROGRAM) {
            flags.set(0, selected);
            flags.set(2, selected);
            flags.set(7, selected);
            if (all) ++m_active_count;
        }
        if (ops & OP_BLANK) {
            if (!readback) invalid_operation(__LINE__);
            flags.set(0, selected);
            flags.set(6, selected);
        }
        if (ops & OP_VERIFY) invalid_operation(__LINE__);
        if (ops & OP_EXAMINE) {
            if (!readback) invalid_operation(__LINE__);
            flags.set(0, selected);
            flags.set(12, selected);
        }
        if (ops & OP_SECURE) invalid_operation(__LINE__);
    }
    // Padding and mask are handed to the chain after the flags are final, so that the scans that
    // follow are built for this selection.
    m_jtag_chain->set_padding(index);
    m_jtag_chain->set_mask(m_op_mask.get());
    m_active_index = static_cast<int>(index);
    if (all) return true;
    // False tells the caller that the element has no SRAM work or that the index is out of range;
    // the loops over the chain use this to skip elements.
    return index < m_n_entries && m_op_mask[index].is_active();
}

bool PGME_JTAG_SRAM_ALGORITHM::open_active_devices()
{
    std::vector<int> claims;
    bool first = true;
    for (PGM_CHAIN_ELEMENT* element : *m_device_chain) {
        if (!is_element_active(element)) continue;
        // The instruction codes to claim are taken from the first active element.
        if (first) {
            for (unsigned slot = 0; slot < PGM_INSTR_NAME_COUNT; ++slot) {
                const uint32_t code = element->instr(static_cast<PGM_INSTR_NAME>(slot)).get_data_in_dword(0, 10);
                // Ten one-bits are the BYPASS code of IEEE 1149.1 for a ten-bit instruction
                // register and are left out of the claims.
                if (code != 0x3FF) claims.push_back(static_cast<int>(code));
            }
            first = false;
        }
        // One element that asks for it, or the setting, turns the I/O configuration step on for
        // the whole run; nothing in this loop turns it off again.
        if (element->use_config_io() || cfg_is_on("HALT_ON_CHIP_CC", false)) m_use_config_io = true;
    }
    const bool ok = lock(claims.data(), static_cast<unsigned>(claims.size()), true);
    // A failed lock() is unwound at once, before the caller sees false.
    if (!ok) unlock(true);
    return ok;
}

bool PGME_JTAG_SRAM_ALGORITHM::intosc_bypass(bool restore)
{
    bool ok = true;
    for (PGM_CHAIN_ELEMENT* element : *m_device_chain) {
        if (!ok) break;
        // Selecting the element first does two jobs: it skips elements without SRAM work and
        // narrows the chain to this one.
        if (!set_active_device(static_cast<unsigned>(element->get_position()), 0) ||
            !element->olmenves_special_treat(2))
            continue;
        const uint32_t code = restore ? 0x1EE : 0x2EE;
        // The handle is opened with a claim on just the one instruction that is sent through it.
        const PJI_CLAIM claim{0, code};
        PJI_OPEN* open = nullptr;
        ok = pji_ok(JAPI::open_pji_device(m_chain_id, static_cast<uint32_t>(element->get_position()), &open,
                                                &claim, 1, "Brenmor Programmer bypass INTOSC", true, true));
        if (!ok) break;
        uint32_t capture = 0;
        ok = pji_ok(pji_access_ir(open, code, &capture, 0));
        // The call stands left of && ok on purpose: the handle is unlocked and closed even when
        // the scan failed, and the failure is still kept.
        ok = pji_ok(pji_unlock(open)) && ok;
        ok = pji_ok(pji_close_device(open)) && ok;
    }
    // The loop left a single element selected, so the selection is widened to all devices again.
    reset_active_devices();
    return ok;
}

// ---- Per-device steps ----------------------------------------------------------

bool PGME_JTAG_SRAM_ALGORITHM::init(unsigned index)
{
    set_active_device(index, 0);
    char name[128] = {};
    // A first-generation network cable has the known prefix not followed by "II": "EthernetFennick
    // [1]" matches, "EthernetFennickII" does not. An unreadable hardware name counts as another
    // cable.
    if (pji_print_hardware_name(m_chain_id, name, sizeof name) == PJI_NO_ERROR &&
        std::strncmp(name, k_network_cable, k_network_cable_length) == 0 &&
        std::strncmp(name + k_network_cable_length, "II", 2) != 0) {
        m_first_gen_network_cable = true;
        if (!pji_ok(pji_lock_chain(m_chain_id, k_lock_ms))) return false;
        uint32_t limit = 0;
        // The cable's own limit is preferred, rounded down to a multiple of 32, so 1000 becomes
        // 992. If the cable does not answer, the setting is used, but just for a chain of one
        // device; a negative setting becomes 0, which stands for no limit known.
        if (pji_get_parameter(m_chain_id, "MaxShiftLen", &limit) == PJI_NO_ERROR)
            m_cable_shift_limit = limit / 32 * 32;
        else if (m_device_chain->size() == 1)
            m_settings_shift_limit =
                static_cast<uint32_t>(std::max(0, cfg_get_int_value("pgme_sram_max_shift_size", 0))) / 32 * 32;
        pji_unlock_chain(m_chain_id);
    }
    PGM_CHAIN_ELEMENT* element = element_at(index);
    // A clock of 24000000 would be set to 20000000 here, one of 6000000 stays. Failing to lock the
    // chain skips this step, while failing to set the clock fails init().
    if (m_use_config_io && element->is_sram_keldravonn(nullptr) &&
        pji_lock_chain(m_chain_id, k_lock_ms) == PJI_NO_ERROR) {
        uint32_t clock = 0;
        bool ok = true;
        if (pji_get_parameter(m_chain_id, "JtagClock", &clock) == PJI_NO_ERROR) {
            m_saved_clock = clock;
            if (clock > k_clock_cap) {
                ok = pji_ok(pji_set_parameter(m_chain_id, "JtagClock", k_clock_cap));
                m_clock_lowered = ok;
            }
        }
        pji_unlock_chain(m_chain_id);
        if (!ok) return false;
    }
    PJI_OPEN* open = handle_of(index);
    // Skipped in the second pass of a two-pass device, which still holds the lock taken in the
    // first.
    if (m_lock_at_init && !pji_ok(pji_lock(open, k_lock_ms, 1))) return false;
    const PGMDEV_DEVICE_INFO* info = info_of(index);
    if (info && info->sram_initial_wakeup) {
        load(I_WAKE_UP, 1);
        // The results of the wake-up waits do not decide anything; the IDCODE read below does.
        pji_ok(pji_delay(open, 100000));
        pji_ok(pji_run_test_idle(open, 100000));
    }
    // Exactly one match is expected because set_active_device() left one device selected.
    return read_idcode(index, true, true) == 1;
}

unsigned PGME_JTAG_SRAM_ALGORITHM::program(unsigned, uint32_t* status)
{
    bool ok = true;
    unsigned count = 0;
    for (PGM_CHAIN_ELEMENT* element : *m_device_chain) {
        if (!ok) break;
        const unsigned position = static_cast<unsigned>(element->get_position());
        // Elements without work for this algorithm drop out here, so the count covers configured
        // devices only.
        if (!set_active_device(position, 0)) continue;
        const PGMDEV_DEVICE_INFO* info = element->get_device()->get_info();
        const unsigned passes = m_two_passes_allowed && info && info->sram_two_pass ? 2 : 1;
        for (unsigned p = 0; p < passes && ok; ++p) {
            // Changes a one-bit option in the element itself; the written count must therefore be
            // 1.
            auto set_disable = [&](uint8_t value) {
                uint32_t written = 0;
                const bool done =
                    element->modify_option_bit(NPCF_OB_DATA_DISABLE_COL_BITS_UPDATED, &value, sizeof value, written);
                PGME_CHECK(done,
                           "element->modify_option_bit(NPCF_OB_DATA_DISABLE_COL_BITS_UPDATED, &disable, "
                           "sizeof(disable), nbits)",
                           k_sram_source);
                PGME_CHECK(written == 1, "nbits == 1", k_sram_source);
            };
            // Has to precede the building of the bitstream, which is made from the element and its
            // option bits. The option goes back to 0 after the pass.
            if (p == 1) set_disable(1);
            std::unique_ptr<PGMIO_BIT_VECTOR> bitstream(PGMIO_F2P::create_concatenated_bitstream(
                element, &ok, true, true, info ? info->sram_trailing_ones : 0, PGMIO_CONFIG_SCHEME(0), false, nullptr));
            pgme_post(pgme_msg_jtag_config_started(static_cast<int>(position) + 1));
            // With one pass the lock is taken and given up in the same configure_device() call.
            // With two, pass 0 locks without unlocking and pass 1 unlocks without locking, so
            // nobody else gets the device in between.
            m_lock_at_init = passes == 1 || p == 0;
            m_unlock_after_configuration = passes == 1 || p == 1;
            const bool last = p + 1 == passes;
            if (ok) {
                ok = bitstream != nullptr && configure_device(bitstream.get(), status, position);
                // A device counts once, after its last pass, however many passes it took.
                if (ok && last) ++count;
            }
            if (last) reset_active_devices();
            bitstream.reset();
            if (p == 1) set_disable(0);
            // Between the passes the device is taken out of configuration and its IDCODE is read;
            // the result of that read is not used. info cannot be null here because two passes
            // require it.
            if (p == 0 && passes == 2 && ok && load(I_AFTER_CONFIG, 1)) {
                PJI_OPEN* open = handle_of(position);
                if (pji_ok(pji_run_test_idle(open, info->sram_end_cycles))) read_idcode(position, false, true);
            }
        }
    }
    // One failure makes the whole result 0: if two devices succeed and the third fails, 0 is
    // returned, not 2.
    return ok ? count : 0;
}

bool PGME_JTAG_SRAM_ALGORITHM::shift_data(const uint8_t* data, uint32_t length, unsigned index)
{
    // call_size cuts the data into several load_dr() calls, piece_size asks one call to split the
    // scan by itself. At most one of them is changed from the full length.
    uint32_t call_size = length, piece_size = length;
    if (length > FIRST_GEN_NETWORK_LIMIT && m_first_gen_network_cable) {
        // A first-generation network cable with no known limit cannot take a shift this long, so
        // the device is refused with a message.
        if (m_cable_shift_limit == 0 && m_settings_shift_limit == 0) {
            const PGM_CHAIN_ELEMENT* element = element_at(index);
            pgme_post(
                pgme_msg_pgme_sram_device_too_large(element->get_device()->get_name(), static_cast<int>(index) + 1));
            return false;
        }
        // With a settings limit of 33554432 bits, a shift of 100663328 bits becomes three calls of
        // 33554432 and a last one of 32. With a cable limit there is one call and the limit goes
        // along as its piece size.
        if (m_cable_shift_limit != 0 && m_cable_shift_limit < length)
            piece_size = m_cable_shift_limit;
        else if (m_settings_shift_limit != 0 && m_settings_shift_limit < length)
            call_size = m_settings_shift_limit;
    }
    PJI_OPEN* open = handle_of(index);
    for (uint32_t sent = 0; sent < length;) {
        const uint32_t n = std::min(length - sent, call_size);
        // The byte that holds the next bit; a call size is a multiple of 32.
        m_jtag_chain->load_dr(n, data + sent / 8, 4, open, 0, piece_size == length ? 0 : piece_size);
        sent += n;
    }
    // A stop by the user is noticed after the data has gone out and turns the shift into a
    // failure.
    return !m_programmer || !m_programmer->get_user_stop();
}

bool PGME_JTAG_SRAM_ALGORITHM::configure_device(PGMIO_BIT_VECTOR* bitstream, uint32_t* status, unsigned index)
{
    const uint32_t n = bitstream->get_bit_size();
    uint32_t length = n + 32;
    const PGM_CHAIN_ELEMENT* element = element_at(index);
    const PGMDEV_DEVICE_INFO* info = element->get_device()->get_info();
    // The configuration bits followed by 32 one-bits, shifted from the
    // bitstream's own buffer when it has room, else from a copy; family 66
    // puts pad zero bits in front so that the data ends on a byte boundary.
    unsigned pad = 0;
    if (element->get_device()->get_user_family_type() == 66) {
        const unsigned extra =
            static_cast<unsigned>(std::max(0, cfg_get_int_value("PGME_JTAG_PGM_EXTRA_TCK_CYCLES", 0)));
        // Pad brings index + extra up to the next multiple of 8: index 2 with extra 3 gives 3, and
        // index 8 with extra 0 gives 0.
        pad = (8 - ((index + extra) % 8)) % 8;
    }
    length = n + pad + 32;
    // The buffer starts as all ones, which supplies the 32 bits after the data without writing
    // them. For n = 1000 and pad = 5, bits 0 to 4 are cleared, 5 to 1004 hold the data and 1005 to
    // 1036 stay one; that is 1037 bits in 130 bytes.
    std::vector<uint8_t> buffer((length + 7) / 8, 0xFF);
    for (unsigned i = 0; i < pad; ++i) buffer[i / 8] = static_cast<uint8_t>(buffer[i / 8] & ~(1u << (i % 8)));
    PGMIO_BIT_VECTOR::bit_copy(bitstream->get_base_address(), 0, buffer.data(), pad, n);

    // The unit is the bit, matching the deltas that shift_progress_callback() reports.
    set_total_units(length);
    if (pgme_last_reported_percent != 0) set_percent_complete(0);

    // init() comes first because it takes the lock under which the flash preparation scans.
    bool ok = init(index) && prepare_keldravonn_device(index, status);
    PJI_OPEN* open = ok ? handle_of(index) : nullptr;
    PROGRESS_CONTEXT context{this, length};
    if (ok) {
        pji_register_progress_callback(open, &PGME_JTAG_SRAM_ALGORITHM::shift_progress_callback, &context);
        s_shift_done = s_shift_delta = 0;
        progress_update(0);
        if (info && info->sram_guarded_config) {
            ok = load(I_GUARD, 1);
            pji_flush(open);
        }
        if (m_use_config_io) {
            ok = load(I_CONFIG_IO, 1) && ok;
            pji_flush(open);
        }
        // Does nothing once a step has failed, so it can be called without a check. A long start
        // uses another load mode and 8192 idle clocks after the delay.
        auto start = [&]() {
            if (!ok) return;
            const bool long_start = info && info->sram_long_start;
            ok = load(I_CONFIG_START, long_start ? 1 : 2) &&
                 pji_ok(pji_delay(open, info ? info->sram_config_delay_us : 0));
            if (ok && long_start) ok = pji_ok(pji_run_test_idle(open, 8192));
        };
        start();
        const int por_delay = cfg_get_int_value("PGME_JTAG_PGM_POR_DELAY", 0);
        // A positive setting waits and then issues the start a second time, so the device begins
        // its configuration afresh before the data.
        if (ok && por_delay > 0) {
            ok = pji_ok(pji_delay(open, static_cast<uint32_t>(por_delay)));
            start();
        }
        if (ok) ok = shift_data(buffer.data(), length, index);
        // With use_clkusr_during_programming on, the CONF_DONE check is left out and the shift
        // result stands.
        if (ok && !cfg_is_on("use_clkusr_during_programming", false)) ok = startup_check_count(index) != 0;
        if (!ok && info && info->sram_guarded_config) load(I_GUARD_FAILED, 1);
        // Withdrawn before the context goes: later scans on the handle must
        // not reach it.
        pji_register_progress_callback(open, nullptr, nullptr);
    }
    if (m_unlock_after_configuration) {
        if (open && !pji_ok(pji_unlock(open))) ok = false;
        // Failure gives up the remaining handles, which is why end() has to cope with finding
        // none.
        if (!ok) unlock(true);
    }
    return ok;
}

void PGME_JTAG_SRAM_ALGORITHM::shift_progress_callback(void* context, uint32_t done)
{
    // done is a running total within one scan. Totals of 500 and then 800 give a delta of 300; a
    // following 200 is lower, so a new scan has begun and the delta is 200.
    const uint32_t delta = done >= s_shift_done ? done - s_shift_done : done;
    s_shift_done = done;
    s_shift_delta = delta;
    auto* c = static_cast<PROGRESS_CONTEXT*>(context);
    if (c && c->algorithm) c->algorithm->progress_update(delta);
}

unsigned PGME_JTAG_SRAM_ALGORITHM::startup_check_count(unsigned index)
{
    set_active_device(index, 0);
    PGM_CHAIN_ELEMENT* element = element_at(index);
    const PGMIO_PCF_FILE_INFO* record = pcf_record(element, 0);
    const PGMIO_JTAG_CONSTANTS* constants = record ? record->get_jtag_constants() : nullptr;
    PGME_CHECK(constants != nullptr, "pcf != NULL", k_sram_source);
    const bool active = is_element_active(element);
    PGM_BIT_ARRAY& buffer = element->vdata();
    // An active device puts its whole boundary register of m_dr_length bits into the scan, an
    // inactive one a single bit.
    buffer.resize(active ? constants->m_dr_length : 1);
    if (!load(I_SAMPLE, 1)) return 0;
    if (!m_jtag_chain->read_dr(buffer, false, 1, handle_of(index), 1)) return 0;
    if (!active) return 0;
    // The index is compared with the array size first, so a record that points beyond the register
    // counts as not configured instead of being read out of range.
    if (constants->m_condone_index >= buffer.n_bits() || !buffer[constants->m_condone_index]) {
        pgme_post(pgme_msg_device_condone_error(static_cast<int>(index) + 1, pgme_knowledge_base_address()));
        return 0;
    }
    return 1;
}

bool PGME_JTAG_SRAM_ALGORITHM::delay_and_flush(PJI_OPEN* open, uint32_t microseconds)
{
    return pji_ok(pji_delay(open, microseconds)) && pji_ok(pji_flush(open));
}

bool PGME_JTAG_SRAM_ALGORITHM::prepare_keldravonn_device(unsigned index, uint32_t* status)
{
    // Bit 0 of *status reports whether this call began to rewrite the internal flash; it is
    // cleared first and set just before the erase.
    if (status) *status &= ~1u;
    PGM_CHAIN_ELEMENT* element = element_at(index);
    if (!element->is_sram_keldravonn(nullptr)) return true;
    const PGMIO_PCF_FILE_INFO* record = pcf_record(element, 1);
    PGME_CHECK(record != nullptr, "pcf != NULL", k_sram_source);
    const PGMDEV_DEVICE_INFO* info = element->get_device()->get_info();
    // Mended: width and done-word address from block 8, as the done words lie (a 128-bit device got them in CFM0).
    uint32_t width = 0, done_address = 0;
    const PGMIO_INTERNAL_FLASH_CONSTANTS* flash = record->get_internal_flash_constants();
    if (flash) flash->get_block_info(8, width, done_address);
    PGME_CHECK(width == 64 || width == 128, "flash_width == 64 || flash_width == 128", k_sram_source);
    // The flash constants give a byte address, while the flash is addressed in 32-bit words:
    // 0x1000 becomes word 0x400.
    const uint32_t words = done_address / 4;
    PJI_OPEN* open = handle_of(index);
    const uint32_t word_a = info ? static_cast<uint32_t>(info->get_int_value("sram_cfg_flash_word_a")) : 0;
    const uint32_t word_b = info ? static_cast<uint32_t>(info->get_int_value("sram_cfg_flash_word_b")) : 0;

    // The reversed value is copied byte by byte as it lies in memory, so the low byte must come
    // first on the host.
    auto address = [&](uint32_t value) {
        uint8_t bytes[4] = {};
        const uint32_t r = reverse23(value);
        std::memcpy(bytes, &r, sizeof bytes);
        return load(I_FLASH_ADDRESS, 1) && m_jtag_chain->load_dr(23, bytes, 1, open, 1, 0);
    };
    auto busy_clear = [&]() {
        uint8_t bit = 0;
        return load(I_FLASH_BUSY, 1) && m_jtag_chain->read_dr(1, &bit, false, 1, open, 1) && (bit & 1u) != 0;
    };
    // Used by the early returns after flash mode was requested, so that the device is taken out of
    // it on those paths too. The result passed in is not changed by these steps.
    auto leave = [&](bool result) {
        load(I_FLASH_EXIT, 1);
        pji_ok(pji_delay(open, 350000));
        pji_ok(pji_flush(open));
        return result;
    };

    unsigned long capture = 0;
    uint8_t fid[4] = {};
    // The word read for the identity check is 0x80005 for a 64-bit wide flash and 0x80009 for a
    // 128-bit one.
    if (!load(I_FLASH_ENTER, 1, &capture) || !delay_and_flush(open, 10000) ||
        !address((width / 64) * 4 + 1 + 0x80000) || !load(I_FLASH_READ, 1) ||
        !m_jtag_chain->read_dr(32, fid, false, 1, open, 3))
        return leave(false);
    if (!element->check_kdv_fid(fid, true)) return leave(false);
    // Bit 2, captured while entering flash mode, means that there is nothing to write; the flash
    // is left untouched.
    if (capture & 0x4u) return leave(true);

    if (status) *status |= 1u;
    address(0);
    bool ok = load(I_FLASH_ERASE, 1) && delay_and_flush(open, 350000) && busy_clear();
    // For width 64 these are words - 3, 14, words and words + 2; for width 128 they are words - 5,
    // 28, words and words + 4. The second gets word_b, the others word_a.
    const uint32_t locations[4] = {words - width / 32 - 1, (width / 64) * 14, words, words + width / 32};
    for (unsigned i = 0; i < 4 && ok; ++i) {
        const uint32_t word = i == 1 ? word_b : word_a;
        uint8_t data[4];
        std::memcpy(data, &word, sizeof data);
        // Each word takes its own address, write, wait and busy check, and the first failure ends
        // the loop before the next location is touched.
        ok = address(locations[i]) && load(I_FLASH_WRITE, 1) && m_jtag_chain->load_dr(32, data, 1, open, 3, 0) &&
             pji_ok(pji_delay(open, 320)) && pji_ok(pji_flush(open)) && busy_clear();
    }
    load(I_FLASH_EXIT, 1);
    pji_ok(pji_delay(open, 350000));
    pji_ok(pji_flush(open));
    if (!ok) return false;
    uint8_t id[4] = {};
    unsigned long after = 0;
    // IDCODE is loaded twice because the second load captures the state after the rewrite; bit 2,
    // the one tested above, must now be set.
    return load(I_IDCODE, 1) && m_jtag_chain->read_dr(32, id, false, 1, open, 1) && load(I_IDCODE, 1, &after) &&
           (after & 0x4u) != 0;
}

// ---- The end of the phase ------------------------------------------------------

bool PGME_JTAG_SRAM_ALGORITHM::end(unsigned index)
{
    set_active_device(index, 0);
    PJI_OPEN* first = m_open_ids && m_open_count > 0 ? m_open_ids[0] : nullptr;
    const bool locked = first && pji_ok(pji_lock(first, k_lock_ms, 1));
    bool ok = false;
    uint32_t cycles = 0;
    for (PGM_CHAIN_ELEMENT* element : *m_device_chain) {
        const DIZ_IVOICE* device = element ? element->get_device() : nullptr;
        // One idle run serves the whole chain, so it lasts as long as the slowest device needs.
        if (device && device->get_info()) cycles = std::max(cycles, device->get_info()->sram_end_cycles);
    }
    // Mends an internal error: after a failed configuration closed the
    // handles, the scans are skipped and the restoring steps still run.
    if (first && load(I_AFTER_CONFIG, 1) && pji_ok(pji_run_test_idle(first, cycles)))
        ok = read_idcode(index, false, true) == n_operations(0xFFFFFFFFu, false, false, PGME_ALL_DEVICES);
    if (locked && !pji_ok(pji_unlock(first))) ok = false;
    set_active_device(PGME_ALL_DEVICES, 0);
    // unlock(true) is called whatever happened before. The two steps after it open their own
    // handles, and && lets them run only while everything has succeeded.
    ok = unlock(true) && ok && reconfigure_iocsr() && intosc_bypass(true);
    // Independent of ok, so it is also reached after a failed phase, provided init() did lower the
    // clock.
    if (m_clock_lowered && m_saved_clock != 0 && pji_lock_chain(m_chain_id, k_lock_ms) == PJI_NO_ERROR) {
        if (!pji_ok(pji_set_parameter(m_chain_id, "JtagClock", m_saved_clock))) ok = false;
        pji_unlock_chain(m_chain_id);
    }
    return ok;
}

bool PGME_JTAG_SRAM_ALGORITHM::reconfigure_iocsr()
{
    bool ok = true;
    for (PGM_CHAIN_ELEMENT* element : *m_device_chain) {
        if (!ok) break;
        const uint32_t position = static_cast<uint32_t>(element->get_position());
        if (!set_active_device(position, 0) || !element->olmenves_special_treat(0)) continue;
        const unsigned bits = element->get_iocsr_size();
        // A device chosen for this treatment must have I/O data; a length of 0 is reported as an
        // internal error.
        PGME_CHECK(bits > 0, "iocsr_bits > 0", k_sram_source);
        PGMIO_BITFIELD* bitfield = element->get_bitfield();
        PGME_CHECK(bitfield != nullptr, "bitfield != NULL", k_sram_source);
        const uint8_t* data = bitfield->get_cff_base_address();
        PGME_CHECK(data != nullptr, "cff_raw_data != NULL", k_sram_source);
        const uint32_t config_io = element->instr(PGM_INSTR_CONFIG_IO).get_data_in_dword(0, 32);
        const uint32_t idcode = element->instr(PGM_INSTR_IDCODE).get_data_in_dword(0, 32);
        const uint32_t bypass = element->instr(PGM_INSTR_BYPASS).get_data_in_dword(0, 32);
        // The handle claims the three instructions sent below, whose codes come from the element
        // and not from fixed numbers.
        const PJI_CLAIM claims[3] = {{0, config_io}, {0, idcode}, {0, bypass}};
        PJI_OPEN* open = nullptr;
        ok = pji_ok(JAPI::open_pji_device(m_chain_id, position, &open, claims, 3,
                                                "Brenmor Programmer reconfigure IOCSR", true, true));
        if (!ok) break;
        uint32_t capture = 0;
        uint8_t id[4] = {};
        // The order is I/O configuration with a wait of 4096 idle clocks, the I/O bits, an IDCODE
        // read and finally BYPASS. The chain of && stops at the first error, and the IDCODE value
        // is read without being compared.
        ok = pji_ok(pji_access_ir(open, config_io, &capture, 0)) && pji_ok(pji_delay(open, 100)) &&
             pji_ok(pji_run_test_idle(open, 4096)) &&
             pji_ok(pji_access_dr(open, bits, 16, 0, bits, data, 0, 0, nullptr)) &&
             pji_ok(pji_access_ir(open, idcode, &capture, 0)) &&
             pji_ok(pji_access_dr(open, 32, 16, 0, 0, nullptr, 0, 32, id)) &&
             pji_ok(pji_access_ir(open, bypass, &capture, 0)) && pji_ok(pji_run_test_idle(open, 1024));
        ok = pji_ok(pji_unlock(open)) && ok;
        ok = pji_ok(pji_close_device(open)) && ok;
    }
    reset_active_devices();
    return ok;
}
