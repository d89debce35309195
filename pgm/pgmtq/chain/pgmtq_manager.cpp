// The chain debugger's manager: hardware, chain access, single commands and
// register access.
#include "pgmtq_manager.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core_general.h"
#include "core_messages.h"
#include "core_threads.h"
#include "debughub_api.h"
#include "pgme_programmer_export.h"
#include "pgmio_device_export.h"
#include "pgmtq_device_chain.h"
#include "pgmtq_msg.h"
#include "pgmtq_session_log.h"
#include "prog_jtagapi.h"
#include "ui_settings.h"

namespace {

// Finds the JTAG cable, opens and locks its chain, moves the TAP through its states and shifts
// instruction and data registers for the chain debugger. Hardware selection comes first: it stores
// the cable name, which refresh_hardware uses to find the cable again before a chain is scanned or
// opened. Commands go through execute_command, which opens the chain on demand, and m_tap_state
// must follow each successful move because the next path is looked up from it. The four padding
// counts, shared by manual commands and the USERCODE reader, place one device's bits among those
// of its neighbours. Session log lines, padding and button states leave or reach the object
// through signals and setters.
constexpr const char MANAGER_SOURCE[] = "pgm/pgmtq/pgmtq_manager";
constexpr const char USER_NAME[] = "JTAG Chain Debugger";
constexpr std::uint32_t CHAIN_LOCK_MS = 10000;

void prompt(MSG_O* message)
{
    message->prompt(nullptr);
    delete message;
}

// Bit 0 is the lowest bit of the first byte, the order in which the scans shift: i = 10 reads bit
// 2 of byte 1. The index is not checked against the buffer.
bool get_bit(const std::uint8_t* bytes, std::uint32_t i)
{
    return (bytes[i / 8] >> (i % 8)) & 1u;
}

// Changes one bit and keeps the other seven of its byte, so the callers can prefill a buffer and
// then correct single positions.
void set_bit(std::uint8_t* bytes, std::uint32_t i, bool v)
{
    if (v)
        bytes[i / 8] = static_cast<std::uint8_t>(bytes[i / 8] | (1u << (i % 8)));
    else
        bytes[i / 8] = static_cast<std::uint8_t>(bytes[i / 8] & ~(1u << (i % 8)));
}

}  // namespace

// The name alone decides, without regard to case; a record with a null name counts as a real
// device.
bool pgmtq_is_dummy_bit(const PJI_DEVICE& device)
{
    return device.device_name != nullptr && gen_stricmp(device.device_name, PGMTQ_DUMMY_BIT_NAME) == 0;
}

// The name points to the shared constant, so freeing a device list means deleting the array only,
// not the names in it.
PJI_DEVICE pgmtq_dummy_bit_record()
{
    return PJI_DEVICE{1, 1, 1, 0, PGMTQ_DUMMY_BIT_NAME};
}

// ---------------------------------------------------------------------------

PGMTQ_MANAGER::PGMTQ_MANAGER(PGMTQ_SESSION_LOG* session_log, PGMTQ_DEVICE_CHAIN* device_chain)
    : m_session_log(session_log), m_device_chain(device_chain)
{
    // Qt needs both types registered by name before they can travel as arguments of queued
    // signals.
    qRegisterMetaType<PGMTQ_LOG_TYPE>("PGMTQ_LOG_TYPE");
    qRegisterMetaType<PGMTQ_CHAIN_ERROR>("PGMTQ_CHAIN_ERROR");
    // The debugger starts from the programmer window's last hardware choice.
    const std::uint32_t pid = cfgq_read_ulong(CFGQ_PROGRAMMER_SUBKEY, CFGQ_PGMWQ_PJI_PID);
    cfgq_write_ulong(CFGQ_PROGRAMMER_SUBKEY, CFGQ_PGMTQ_PJI_PID, pid);
    // Must exist before select_hardware, which asserts on it and hands it the cable found.
    m_programmer = new PGME_PROGRAMMER();
    select_hardware(pid);
    sld_get_hardware_name(pid, &m_debug_hardware_name);
}

PGMTQ_MANAGER::~PGMTQ_MANAGER()
{
    close_chain();
    delete m_programmer;
    delete[] m_hardware_name;
}

void PGMTQ_MANAGER::post_debug_trace(int level, const char* format, ...)
{
    // Tested before formatting, so a disabled level costs no text work.
    if (!msg_local_debug_enabled(level)) return;
    char buffer[512];
    va_list args;
    va_start(args, format);
    // Longer text is cut to 511 characters plus the terminating zero.
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // Passed through "%s" so that a percent sign in the finished text is not read as a second
    // format.
    msg_local_vdebug(PGMTQ_MODULE, level, "%s", buffer);
}

// Succeeds only when the cable is found and the programmer accepts it. On failure the name stays
// null and the pid becomes 0, which makes refresh_hardware, and with it open_chain and scan_chain,
// report that no hardware is set. On success m_hardware_pid is left to the callers.
bool PGMTQ_MANAGER::select_hardware(unsigned long pid)
{
    // Pid 0 names no cable: no search (mends a 20-second wait for a cable
    // that was never chosen, as small numbers are taken as cable indexes).
    PJI_ERROR found =
        pid == 0 ? PJI_UNKNOWN_HARDWARE : pji_find_hardware(static_cast<std::uint32_t>(pid), &m_hardware, 20000);
    // The old name goes first, whatever the outcome, so a failed choice cannot leave the previous
    // cable's name behind for refresh_hardware.
    delete[] m_hardware_name;
    m_hardware_name = nullptr;
    m_hardware_set = false;
    MSG_ASSERT(m_programmer != NULL, PGMTQ_MODULE, MANAGER_SOURCE);
    if (found == PJI_NO_ERROR) m_hardware_set = m_programmer->set_hardware(m_hardware.persistent_id);
    if (!m_hardware_set) {
        m_current_hardware = "No Hardware";
        m_hardware_pid = 0;
        return false;
    }
    PJI_ERROR pji_error = PJI_NO_ERROR;
    m_current_hardware = JAPI::get_hardware_name_string(m_hardware.chain, &pji_error, false);
    MSG_ASSERT(m_current_hardware.size() > 0 && pji_error == PJI_NO_ERROR, PGMTQ_MODULE, MANAGER_SOURCE);
    // This copy is owned here and freed with delete[]; it is the key for later searches, while
    // m_current_hardware is a separate string.
    m_hardware_name = JAPI::get_hardware_name(m_hardware.chain, &pji_error, true);
    MSG_ASSERT(m_hardware_name != NULL && pji_error == PJI_NO_ERROR, PGMTQ_MODULE, MANAGER_SOURCE);
    return true;
}

// Looks the cable up again by name, since the stored record may no longer match the present
// hardware, and passes its id to the programmer. The pointer returned is to the member m_hardware:
// callers must not delete it, and the next search overwrites what it points to.
PJI_HARDWARE* PGMTQ_MANAGER::refresh_hardware()
{
    if (m_hardware_name == nullptr) return nullptr;
    if (pji_find_hardware(m_hardware_name, &m_hardware, 5000) != PJI_NO_ERROR) return nullptr;
    if (!m_programmer->set_hardware(m_hardware.persistent_id)) return nullptr;
    m_hardware_pid = m_hardware.persistent_id;
    return &m_hardware;
}

void PGMTQ_MANAGER::on_jtag_setup()
{
    // The dialog gets this stored pid as its starting value and writes the choice back through the
    // pointer. If the library or its function cannot be found, the stored pid is simply selected
    // again.
    m_hardware_pid = cfgq_read_ulong(CFGQ_PROGRAMMER_SUBKEY, CFGQ_PGMTQ_PJI_PID);
    // The programmer window's library, from this library's own folder only.
    static THR_DRL_HANDLE library = nullptr;
    // The handle is static, so one successful load serves later calls, while a failed load leaves
    // it null and is tried again next time.
    if (library == nullptr)
        library = thr_drl_load(gen_get_module_path(reinterpret_cast<const void*>(&pgmtq_dummy_bit_record)) +
                               "libprog_window.so");
    if (library != nullptr) {
        using DIALOG = void (*)(std::uint32_t*);
        if (auto f = reinterpret_cast<DIALOG>(thr_drl_find_function(library, "pgmwq_export_hardware_dlg")))
            f(&m_hardware_pid);
    }
    select_hardware(m_hardware_pid);
    sld_get_hardware_name(m_hardware_pid, &m_debug_hardware_name);
    // Written after select_hardware, which sets the pid to 0 on failure, so a choice that could
    // not be selected is stored as 0.
    cfgq_write_ulong(CFGQ_PROGRAMMER_SUBKEY, CFGQ_PGMTQ_PJI_PID, m_hardware_pid);
}

// Opens the whole chain once and keeps it locked until close_chain; a call while it is open
// returns at once with success. The steps are chain lock, optional clock, open, chain unlock,
// device lock, TAP reset. Each failure undoes the steps before it, so m_open is null and
// m_chain_open false after an error.
PJI_ERROR PGMTQ_MANAGER::open_chain(unsigned tck_khz)
{
    PJI_HARDWARE* hardware = refresh_hardware();
    if (m_chain_open) return PJI_NO_ERROR;
    m_tck_control = false;
    if (hardware == nullptr) {
        prompt(pgmtq_msg_hardware_not_set());
        return PJI_UNKNOWN_HARDWARE;
    }
    PJI_CHAIN* chain = m_hardware.chain;
    if (PJI_ERROR e = pji_lock_chain(chain, CHAIN_LOCK_MS); e != PJI_NO_ERROR) {
        post_debug_trace(2, "Error locking chain");
        return e;
    }
    bool clock_set = false;
    // Below 8 kHz the clock is left alone; execute_command passes 0 for this. A refused clock
    // setting is not an error: it only leaves clock_set false, which changes the last argument of
    // pji_lock and ends up in m_tck_control.
    if (tck_khz >= 8) {
        clock_set = pji_set_parameter(chain, "Set_TCK_Frequency_KHz", tck_khz) == PJI_NO_ERROR &&
                    pji_set_parameter(chain, "Set_TCK_Frequency_Control", 1) == PJI_NO_ERROR;
    }
    if (PJI_ERROR e = pji_open_entire_device_chain(chain, &m_open, PJI_CHAIN_TYPE_JTAG, USER_NAME); e != PJI_NO_ERROR) {
        pji_unlock_chain(chain);
        m_open = nullptr;
        return e;
    }
    if (PJI_ERROR e = pji_unlock_chain(chain); e != PJI_NO_ERROR) {
        // Mends a handle left open when the unlock fails.
        pji_close_device(m_open);
        m_open = nullptr;
        return e;
    }
    if (PJI_ERROR e = pji_lock(m_open, 1000, clock_set ? 0 : 1); e != PJI_NO_ERROR) {
        pji_close_device(m_open);  // mends a handle left open when the lock fails
        m_open = nullptr;
        return e;
    }
    // Five clocks with TMS high bring a TAP to Test-Logic-Reset from whatever state it was in.
    // This is what makes the starting value of m_tap_state true without knowing what the previous
    // user of the chain left.
    std::uint8_t tms = 0xFF, tdo = 0;
    if (PJI_ERROR e = pji_any_sequence(m_open, 5, nullptr, &tms, &tdo); e != PJI_NO_ERROR) {
        pji_unlock(m_open);
        pji_close_device(m_open);
        m_open = nullptr;
        return e;
    }
    m_chain_open = true;
    m_tap_state = PGMTQ_TLR;
    m_tck_control = clock_set;
    return PJI_NO_ERROR;
}

// May be called with nothing open: it then returns PJI_NO_ERROR and only enables the setup action
// again. The result is that of closing the device; the unlock result is not reported.
PJI_ERROR PGMTQ_MANAGER::close_chain()
{
    PJI_ERROR result = PJI_NO_ERROR;
    if (m_chain_open) {
        pji_unlock(m_open);
        result = pji_close_device(m_open);
        m_open = nullptr;
        m_chain_open = false;
        emit emit_update_close_chain_action(false);
    }
    emit emit_update_jtag_setup_action(true);
    return result;
}

// Returns a new array that the caller must delete[], or null with the reason in *error. An empty
// chain also gives null, and *error may then be PJI_NO_ERROR, so callers have to test the pointer
// as well.
PJI_DEVICE* PGMTQ_MANAGER::request_hardware(PJI_HARDWARE* hardware, DWORD* count, PJI_ERROR* error)
{
    post_debug_trace(2, "request_hardware(%d): Requesting hardware", 360);
    *count = 0;
    PJI_CHAIN* chain = hardware->chain;
    if (PJI_ERROR e = pji_lock_chain(chain, CHAIN_LOCK_MS); e != PJI_NO_ERROR) {
        post_debug_trace(2, "Error locking chain");
        *error = e;
        return nullptr;
    }
    std::uint32_t n = 0;
    // Asks for the size first: with room for 0 entries and no list, PJI_TOO_MANY_DEVICES is the
    // expected answer and n then holds the number needed.
    PJI_ERROR e = pji_read_device_chain(chain, &n, nullptr, true);
    // The chain has not been scanned yet, so scan it and ask for the size again.
    if (e == PJI_CHAIN_NOT_READY) {
        if (PJI_ERROR s = pji_scan_device_chain(chain); s != PJI_NO_ERROR) {
            post_debug_trace(2, "Error scanning device chain");
            pji_unlock_chain(chain);
            *error = s;
            return nullptr;
        }
        e = pji_read_device_chain(chain, &n, nullptr, true);
    }
    PJI_DEVICE* list = nullptr;
    if (e == PJI_TOO_MANY_DEVICES) {
        list = new (std::nothrow) PJI_DEVICE[n];
        if (list == nullptr) {
            post_debug_trace(2, "Out of Memory");
            pji_unlock_chain(chain);
            *error = e;
            return nullptr;
        }
        e = pji_read_device_chain(chain, &n, list, true);
        if (e != PJI_NO_ERROR) {
            post_debug_trace(2, "Error reading device chain");
            delete[] list;
            pji_unlock_chain(chain);
            *error = e;
            return nullptr;
        }
    } else {
        // Without PJI_TOO_MANY_DEVICES there is nothing to copy; n = 0 leads to the empty-chain
        // exit below, which hands e to the caller.
        n = 0;
    }
    pji_unlock_chain(chain);
    if (e == PJI_NO_ERROR && n > 0) {
        // The JTAG API also knows the programmer's one-bit dummy positions.
        JAPI_MANUAL manual(USER_NAME, chain);
        // If this open fails, the list is still returned, just without dummy positions being
        // recognised.
        if (manual.open_chain(nullptr)) {
            std::uint32_t japi_count = 0, real_count = 0;
            JAPI_CHAIN_INFO* japi_info = manual.get_chain_info(japi_count, real_count);
            MSG_ASSERT(japi_info != NULL, PGMTQ_MODULE, MANAGER_SOURCE);
            // The list holds real devices only and the JTAG API counts more positions, so the
            // dummies are woven in by chain order. With 2 real devices and flags real, dummy, real
            // the result is list[0], the dummy record, list[1], and n becomes 3.
            if (real_count == n && japi_count > real_count) {
                PJI_DEVICE* merged = new PJI_DEVICE[japi_count];
                std::uint32_t real_index = 0;
                for (std::uint32_t i = 0; i < japi_count; ++i) {
                    if (japi_info[i].dummy) {
                        merged[i] = pgmtq_dummy_bit_record();
                    } else {
                        MSG_ASSERT(real_index < real_count, PGMTQ_MODULE, MANAGER_SOURCE);
                        merged[i] = list[real_index++];
                    }
                }
                MSG_ASSERT(real_index == real_count, PGMTQ_MODULE, MANAGER_SOURCE);
                delete[] list;
                list = merged;
                n = japi_count;
            } else if (japi_count == n) {
                // This server lists the dummy positions itself, as devices
                // without IDCODE: they become the dummy record in place.
                for (std::uint32_t i = 0; i < n; ++i)
                    if (japi_info[i].dummy) list[i] = pgmtq_dummy_bit_record();
            } else {
                MSG_ASSERT(japi_count >= real_count, PGMTQ_MODULE, MANAGER_SOURCE);
            }
            JAPI_MANUAL::release_chain_info(japi_info);
        }
        manual.close_chain();
    }
    if (n == 0) {
        post_debug_trace(2, "No Devices");
        delete[] list;
        *error = e;
        return nullptr;
    }
    *count = n;
    *error = e;
    return list;
}

// On success the caller owns *device_list and must delete[] it; on failure neither output is
// written. The open chain is closed first, and padding and end-state flags are reset, because they
// describe the chain as it was before the scan.
PJI_ERROR PGMTQ_MANAGER::scan_chain(DWORD* count, PJI_DEVICE** device_list)
{
    PJI_HARDWARE* hardware = refresh_hardware();
    if (hardware == nullptr) {
        prompt(pgmtq_msg_hardware_not_set());
        return PJI_HARDWARE_UNAVAILABLE;
    }
    close_chain();
    m_padding_changed = false;
    emit emit_reset_chain_debugging();
    emit emit_update_close_chain_action(false);
    // Marks the end states as unlogged, so the next logged IR and DR scans write ENDIR and ENDDR
    // again.
    m_end_dr_changed = true;
    m_end_ir_changed = true;
    m_header_ir = m_header_dr = m_trailer_ir = m_trailer_dr = 0;
    DWORD n = 0;
    PJI_ERROR error = PJI_NO_ERROR;
    PJI_DEVICE* list = request_hardware(hardware, &n, &error);
    if (list != nullptr && error == PJI_NO_ERROR) {
        *count = n;
        *device_list = list;
        return PJI_NO_ERROR;
    }
    delete[] list;
    const char* reason = nullptr;
    switch (error) {
        case PJI_CHAIN_IN_USE:
            reason = "Chain is in use.";
            break;
        case PJI_PORT_IN_USE:
            reason = "Port is in use.";
            break;
        case PJI_HARDWARE_UNAVAILABLE:
            reason = "Hardware is not connected.";
            break;
        case PJI_HARDWARE_DISABLED:
            reason = "On-board programming hardware is disabled.";
            break;
        default:
            // Other errors, and an empty chain that came back with PJI_NO_ERROR, become
            // PJI_BAD_JTAG_CHAIN without a prompt; the four causes above are shown to the user and
            // returned as they are.
            return PJI_BAD_JTAG_CHAIN;
    }
    prompt(pgmtq_msg_bad_jtag_chain(reason));
    return error;
}

// ---------------------------------------------------------------------------
// Commands

bool PGMTQ_MANAGER::move_to(int target, std::uint8_t* tdo_byte)
{
    // Clocks the TMS path from the current state to the target, at most 8 clocks since the path
    // fits in one byte. A path of 0 clocks succeeds without touching the chain. m_tap_state is not
    // changed here: the caller must set it after success, or the next lookup starts from the wrong
    // state.
    const PGMTQ_TAP_PATH& path = pgmtq_tap_path[m_tap_state][target];
    if (path.count == 0) return true;
    std::uint8_t scratch = 0;
    const std::uint8_t tms = path.tms;
    return pji_any_sequence(m_open, path.count, nullptr, &tms, tdo_byte ? tdo_byte : &scratch) == PJI_NO_ERROR;
}

void PGMTQ_MANAGER::write_header_lines(int command)
{
    const bool padded = m_header_ir != 0 || m_header_dr != 0 || m_trailer_ir != 0 || m_trailer_dr != 0;
    // Padding lines are written when the values were set anew, or after the log was blanked if at
    // least one value is not zero.
    if (m_padding_changed || (m_rewrite_header && padded)) {
        emit emit_update_session_log(format_padding_line("TIR", m_trailer_ir));
        emit emit_update_session_log(format_padding_line("TDR", m_trailer_dr));
        emit emit_update_session_log(format_padding_line("HIR", m_header_ir));
        emit emit_update_session_log(format_padding_line("HDR", m_header_dr));
        m_padding_changed = false;
    }
    if ((m_end_ir_changed && command == PGMTQ_CMD_SCAN_IR) || m_rewrite_header) {
        emit emit_update_session_log("ENDIR " + m_end_ir_state + ";");
        m_end_ir_changed = false;
    }
    if ((m_end_dr_changed && command == PGMTQ_CMD_SCAN_DR) || m_rewrite_header) {
        emit emit_update_session_log("ENDDR " + m_end_dr_state + ";");
        m_end_dr_changed = false;
        // Cleared last because the padding, ENDIR and ENDDR tests above all read it; after a
        // blanked log one scan of either kind writes both end states.
        m_rewrite_header = false;
    }
}

// Runs one state move, clock run or register scan and ends in the target state. For scans, tdi and
// tdo may be null; otherwise each must have count / 8 + 1 bytes, so 5 bytes for 32 bits. Only the
// device's own bits go to tdo, and only after the whole command succeeded.
int PGMTQ_MANAGER::execute_command(int command, int target, int count, const std::uint8_t* tdi, std::uint8_t* tdo)
{
    if (open_chain(0) != PJI_NO_ERROR) {
        close_chain();
        return PGMTQ_CMD_NO_CHAIN;
    }
    // Scans made by request_usercode leave the buttons and the session log untouched.
    if (!m_internal_scan) {
        emit emit_update_close_chain_action(true);
        emit emit_update_jtag_setup_action(false);
    }
    if (target < 0 || target >= PGMTQ_TAP_STATE_COUNT || count < 0) return PGMTQ_CMD_NO_TRANSITION;

    if (command == PGMTQ_CMD_GOTO_STATE) {
        const PGMTQ_TAP_PATH& path = pgmtq_tap_path[m_tap_state][target];
        // move_to would call an empty path a success; here the user asked for a move, so it is
        // reported as no transition.
        if (path.count == 0) return PGMTQ_CMD_NO_TRANSITION;
        std::uint8_t byte = 0;
        if (!move_to(target, &byte)) return PGMTQ_CMD_SEQUENCE_FAILED;
        m_tap_state = target;
        return PGMTQ_CMD_DONE;
    }

    if (command == PGMTQ_CMD_RUN_TEST) {
        if (m_tap_state != target) {
            if (!move_to(target, nullptr)) return PGMTQ_CMD_SEQUENCE_FAILED;
        }
        m_tap_state = target;
        std::vector<std::uint8_t> tms;
        // TMS must stay high to remain in Test-Logic-Reset; a low bit would move the TAP on to
        // Run-Test/Idle.
        if (target == PGMTQ_TLR) tms.assign(static_cast<std::size_t>(count) / 8 + 1, 0xFF);
        const std::uint8_t* tms_bits = tms.empty() ? nullptr : tms.data();
        std::uint8_t capture = 0;
        // The capture variable holds 8 bits, so only the last 8 clocks are captured: a count of 20
        // runs as 12 clocks without capture and 8 with it.
        if (count > 8) {
            if (pji_any_sequence(m_open, static_cast<std::uint32_t>(count - 8), nullptr, tms_bits, nullptr) !=
                PJI_NO_ERROR)
                return PGMTQ_CMD_SEQUENCE_FAILED;
            if (pji_any_sequence(m_open, 8, nullptr, tms_bits, &capture) != PJI_NO_ERROR)
                return PGMTQ_CMD_SEQUENCE_FAILED;
        } else if (pji_any_sequence(m_open, static_cast<std::uint32_t>(count), nullptr, tms_bits, &capture) !=
                   PJI_NO_ERROR) {
            return PGMTQ_CMD_SEQUENCE_FAILED;
        }
        return PGMTQ_CMD_DONE;
    }

    if (command != PGMTQ_CMD_SCAN_IR && command != PGMTQ_CMD_SCAN_DR) return PGMTQ_CMD_NO_TRANSITION;
    const bool ir = command == PGMTQ_CMD_SCAN_IR;
    const int header = ir ? m_header_ir : m_header_dr;
    const int trailer = ir ? m_trailer_ir : m_trailer_dr;
    const int total = header + count + trailer;
    if (!m_internal_scan) write_header_lines(command);
    const int shift_state = ir ? PGMTQ_SHIFT_IR : PGMTQ_SHIFT_DR;
    if (!move_to(shift_state, nullptr)) return PGMTQ_CMD_SEQUENCE_FAILED;
    m_tap_state = shift_state;
    if (total == 0) {
        // Nothing to shift: the state stays in Shift (mends a TMS buffer of zero bits).
        return PGMTQ_CMD_DONE;
    }
    // One byte more than a multiple of 8 needs: 16 bits give 3 bytes, 10 bits give 2.
    const std::size_t bytes = static_cast<std::size_t>(total) / 8 + 1;
    std::vector<std::uint8_t> tdi_buf(bytes, 0), tms_buf(bytes, 0), tdo_buf(bytes, 0);
    if (total == count) {
        if (tdi) std::copy(tdi, tdi + static_cast<std::size_t>(count) / 8 + 1, tdi_buf.begin());
    } else {
        // Padding is all ones, which in an instruction register selects BYPASS for the neighbours.
        // As the buffer starts as ones, only the zero bits of tdi are written: with header 10 and
        // tdi bits 1, 0, 1, bit 11 alone is cleared.
        std::fill(tdi_buf.begin(), tdi_buf.end(), 0xFF);
        for (int i = 0; i < count; ++i)
            if (tdi && !get_bit(tdi, static_cast<std::uint32_t>(i))) set_bit(tdi_buf.data(), header + i, false);
    }
    MSG_ASSERT(header + count + trailer == total && "Invalid total clock cycle", PGMTQ_MODULE, MANAGER_SOURCE);
    // TMS goes high with the last bit, since the TAP shifts that bit while leaving Shift for
    // Exit1. Raising it one clock earlier would lose a bit; this is also why the state becomes
    // Exit1 below.
    set_bit(tms_buf.data(), static_cast<std::uint32_t>(total - 1), true);
    if (pji_any_sequence(m_open, static_cast<std::uint32_t>(total), tdi_buf.data(), tms_buf.data(), tdo_buf.data()) !=
        PJI_NO_ERROR)
        return PGMTQ_CMD_SEQUENCE_FAILED;
    m_tap_state = ir ? PGMTQ_EXIT1_IR : PGMTQ_EXIT1_DR;
    std::uint8_t byte = 0;
    if (!move_to(target, &byte)) return PGMTQ_CMD_SEQUENCE_FAILED;
    m_tap_state = target;
    if (tdo) {
        std::fill(tdo, tdo + static_cast<std::size_t>(count) / 8 + 1, 0);
        // Skips the header bits, which come out of TDO first from the devices nearer to it.
        for (int i = 0; i < count; ++i)
            set_bit(tdo, static_cast<std::uint32_t>(i),
                    get_bit(tdo_buf.data(), static_cast<std::uint32_t>(header + i)));
    }
    return PGMTQ_CMD_DONE;
}

// The padding is written as ones, matching what execute_command shifts; zero or fewer bits give
// the short form, such as "TIR 0;".
QString PGMTQ_MANAGER::format_padding_line(const QString& key, int bits)
{
    if (bits <= 0) return key + " 0;";
    std::vector<std::uint8_t> ones(static_cast<std::size_t>(bits + 7) / 8, 0);
    for (int i = 0; i < bits; ++i) set_bit(ones.data(), static_cast<std::uint32_t>(i), true);
    return key + " " + QString::number(bits) + " TDI (" + bits_to_hex(ones.data(), bits) + ");";
}

QString PGMTQ_MANAGER::bits_to_hex(const std::uint8_t* bytes, int bits)
{
    if (bits <= 0) return QString();
    QString text;
    const int n_bytes = (bits + 7) / 8;
    // Byte 0 holds the lowest bits, so later bytes go in front. Ten ones are the bytes FF and 03,
    // giving "03ff"; keeping the right-hand 3 digits gives "3FF".
    for (int i = 0; i < n_bytes; ++i) text.prepend(QString("%1").arg(bytes[i], 2, 16, QChar('0')));
    const int digits = (bits + 3) / 4;
    return text.right(digits).toUpper();
}

void PGMTQ_MANAGER::blank_session_log()
{
    // Nothing is written now; the next logged scan repeats the header lines in the emptied log.
    m_rewrite_header = true;
}

void PGMTQ_MANAGER::update_global_padding(int header_ir, int header_dr, int trailer_ir, int trailer_dr)
{
    m_header_ir = header_ir;
    m_header_dr = header_dr;
    m_trailer_ir = trailer_ir;
    m_trailer_dr = trailer_dr;
    // The new values take effect with the next scan, which also logs them.
    m_padding_changed = true;
}

void PGMTQ_MANAGER::set_end_ir_state(const QString& state)
{
    m_end_ir_state = state;
    m_end_ir_changed = true;
}

void PGMTQ_MANAGER::set_end_dr_state(const QString& state)
{
    m_end_dr_state = state;
    m_end_dr_changed = true;
}

// Fills words[0] to words[count - 1] with USERCODEs, followed by a bit mask of the positions that
// could not be read. The caller's array therefore needs one word per position plus one mask word
// per 32 positions, and at least one: 40 positions need 42. If the whole request fails,
// words[count] is 0xFFFFFFFF.
void PGMTQ_MANAGER::request_usercode(int count, PJI_DEVICE* device_list, DWORD** usercodes)
{
    DWORD* words = *usercodes;
    if (count <= 0 || device_list == nullptr) {
        words[count > 0 ? count : 0] = 0xFFFFFFFFu;
        return;
    }
    if (open_chain(0) != PJI_NO_ERROR) {
        words[count] = 0xFFFFFFFFu;
        close_chain();
        return;
    }
    m_internal_scan = true;
    // Starts with every position counted as header; the loop takes the current one out and adds it
    // to the trailer when done. For IR lengths 10, 4, 5 the header runs 9, 5, 0 and the trailer 0,
    // 10, 14. The DR counts move by 1, the length of a bypass register.
    m_header_ir = 0;
    for (int i = 0; i < count; ++i) m_header_ir += static_cast<int>(device_list[i].instruction_length);
    m_trailer_ir = 0;
    m_header_dr = count;
    m_trailer_dr = 0;
    for (int k = 0; k < (count + 31) / 32; ++k) words[count + k] = 0;
    for (int i = 0; i < count; ++i) {
        const PJI_DEVICE& d = device_list[i];
        std::string name = d.device_name ? d.device_name : "";
        if (pgmtq_is_device_name_multiple(name)) name = pgmtq_reduce_device_name(name);
        m_header_ir -= static_cast<int>(d.instruction_length);
        m_header_dr -= 1;
        const DIZ_IVOICE* device = name.empty() ? nullptr : DIZ_IVOICE_INDEX::lookup_device(name);
        std::uint32_t instruction = 0xFFFFFFFFu;
        bool readable = false;
        if (device != nullptr) {
            const int family = static_cast<int>(device->get_family_type());
            if (family != 38 && family != 39 && family != 56 && family != 70 && family != 73 &&
                device->get_pcf() != "NONE" && d.instruction_length >= 1 && d.instruction_length <= 32) {
                const PGM_BIT_ARRAY& bits = device->instr(static_cast<PGM_INSTR_NAME>(4));
                instruction = bits.get_data_in_dword(0, d.instruction_length);
                // Length 32 is a case of its own because shifting a 32-bit value by 32 is
                // undefined in C++. Length 10 gives 0x3FF. An instruction of all ones is BYPASS,
                // so such a device counts as not readable.
                const std::uint32_t all = d.instruction_length == 32 ? 0xFFFFFFFFu : ((1u << d.instruction_length) - 1);
                readable = (instruction & all) != all;
            }
        }
        if (!readable) {
            // Positions past 31 are marked in the words after word count (they showed a USERCODE of 0).
            words[count + i / 32] |= 1u << (i % 32);
        } else {
            // Five bytes although 4 hold the instruction, because execute_command reads and writes
            // count / 8 + 1 bytes.
            std::uint8_t ir[5] = {static_cast<std::uint8_t>(instruction), static_cast<std::uint8_t>(instruction >> 8),
                                  static_cast<std::uint8_t>(instruction >> 16),
                                  static_cast<std::uint8_t>(instruction >> 24), 0};
            std::uint8_t zeros[5] = {}, read[5] = {};
            if (execute_command(PGMTQ_CMD_SCAN_IR, PGMTQ_RTI, static_cast<int>(d.instruction_length), ir, nullptr) !=
                    PGMTQ_CMD_DONE ||
                execute_command(PGMTQ_CMD_SCAN_DR, PGMTQ_RTI, 32, zeros, read) != PGMTQ_CMD_DONE) {
                words[count] = 0xFFFFFFFFu;
                break;
            }
            // The first bit shifted out is bit 0 of the USERCODE, so the bytes are joined lowest
            // first.
            words[i] = static_cast<DWORD>(read[0]) | (static_cast<DWORD>(read[1]) << 8) |
                       (static_cast<DWORD>(read[2]) << 16) | (static_cast<DWORD>(read[3]) << 24);
        }
        // Done for skipped positions too, otherwise the padding for the devices after them would
        // be too short.
        m_trailer_ir += static_cast<int>(d.instruction_length);
        m_trailer_dr += 1;
    }
    // The padding is left at zero, not put back to earlier values, and marked as changed so the
    // next logged scan shows it.
    m_header_ir = m_header_dr = m_trailer_ir = m_trailer_dr = 0;
    m_padding_changed = true;
    close_chain();
    m_internal_scan = false;
}

namespace {

// Per-position bit arrays joined into one scan, the last position (nearest
// TDO) first.
std::vector<std::uint8_t> concat_positions(const std::vector<std::vector<bool>>& per_position, std::uint32_t* n_bits)
{
    // With position 0 of 10 bits and position 1 of 1 bit, the single bit lands at bit 0 and the
    // ten bits at 1 to 10, since what is shifted first ends nearest TDO.
    std::uint32_t total = 0;
    for (const auto& p : per_position) total += static_cast<std::uint32_t>(p.size());
    std::vector<std::uint8_t> out(total / 8 + 1, 0);
    std::uint32_t dst = 0;
    for (auto it = per_position.rbegin(); it != per_position.rend(); ++it)
        for (bool b : *it) set_bit(out.data(), dst++, b);
    MSG_ASSERT(dst == total, PGMTQ_MODULE, MANAGER_SOURCE);
    *n_bits = total;
    return out;
}

}  // namespace

bool PGMTQ_MANAGER::shift_device_register(std::uint32_t value, int length, bool is_ir, const PJI_DEVICE* device_list,
                                          DWORD count, DWORD target)
{
    // Works on a chain that open_chain has already opened and does not open one itself. More than
    // 32 bits are refused because the value is a 32-bit word.
    if (m_open == nullptr || target >= count || length < 0 || length > 32) return false;
    std::vector<std::vector<bool>> bits(count);
    for (DWORD i = 0; i < count; ++i) {
        if (i == target) {
            // An instruction is taken as 10 bits whatever length says, and the target must really
            // have a 10-bit register.
            const int n = is_ir ? 10 : length;
            if (is_ir) MSG_ASSERT(device_list[i].instruction_length == 10, PGMTQ_MODULE, MANAGER_SOURCE);
            for (int b = 0; b < n; ++b) bits[i].push_back((value >> b) & 1u);
        } else if (is_ir) {
            // Ones put the other devices in BYPASS; a later data scan then needs just one bit for
            // each, as the branch below assumes.
            bits[i].assign(device_list[i].instruction_length, true);
        } else {
            bits[i].assign(1, false);
        }
    }
    std::uint32_t n = 0;
    std::vector<std::uint8_t> tdi = concat_positions(bits, &n);
    if (is_ir) return pji_access_ir(m_open, n, tdi.data(), nullptr, 0) == PJI_NO_ERROR;
    return pji_access_dr(m_open, n, PJI_DR_NOW, 0, n, tdi.data(), 0, 0, nullptr) == PJI_NO_ERROR;
}

bool PGMTQ_MANAGER::read_device_dr(std::uint32_t value, std::uint32_t* result, int length,
                                   const PJI_DEVICE* device_list, DWORD count, DWORD target)
{
    (void)device_list;
    // The other devices must already be in BYPASS, for example through an earlier instruction scan
    // with shift_device_register, or the bit positions below do not fit.
    if (m_open == nullptr || target >= count || length < 0 || length > 32) return false;
    std::vector<std::vector<bool>> bits(count);
    for (DWORD i = 0; i < count; ++i) {
        if (i == target)
            for (int b = 0; b < length; ++b) bits[i].push_back((value >> b) & 1u);
        else
            bits[i].assign(1, false);
    }
    std::uint32_t n = 0;
    std::vector<std::uint8_t> tdi = concat_positions(bits, &n);
    std::vector<std::uint8_t> tdo(tdi.size(), 0);
    if (pji_access_dr(m_open, n, PJI_DR_NOW, 0, n, tdi.data(), 0, n, tdo.data()) != PJI_NO_ERROR) return false;
    // Each position after the target puts one bypass bit in front of its data: with 3 positions
    // and target 0 the data starts at bit 2.
    const std::uint32_t from = count - target - 1;
    for (int b = 0; b < length; ++b)
        if (get_bit(tdo.data(), from + static_cast<std::uint32_t>(b))) *result |= 1u << b;
    return true;
}

DWORD PGMTQ_MANAGER::collect_debug_devices(std::vector<std::unique_ptr<PGMTQ_DEBUG_DEVICE>>& devices)
{
    // Expects an empty vector and adds a device for each chain position whose IDCODE is in the
    // signal table. Returns the number of positions that are not dummies, matched or not, which
    // sample_debug_signals needs as device_count.
    MSG_ASSERT(devices.size() == 0, PGMTQ_MODULE, MANAGER_SOURCE);
    PGMTQ_CHAIN_ERROR result = PGMTQ_CHAIN_READ;
    DWORD count = 0;
    PJI_DEVICE* list = test_chain_integrity(&result, &count);
    if (result != PGMTQ_CHAIN_READ || count == 0 || list == nullptr) {
        delete[] list;
        return 0;
    }
    DWORD n = 0;
    for (DWORD i = 0; i < count; ++i) {
        // Dummies do not advance n, but unmatched real devices do. For dummy, unmatched, matched,
        // the last gets index 1 and the return value is 2.
        if (pgmtq_is_dummy_bit(list[i])) continue;
        for (const PGMTQ_BSR_ENTRY& entry : pgmtq_debug_signal_table()) {
            if (std::find(entry.idcodes.begin(), entry.idcodes.end(), list[i].device_id) == entry.idcodes.end())
                continue;
            MSG_ASSERT(entry.indexes.size() > 0, PGMTQ_MODULE, MANAGER_SOURCE);
            auto device = std::make_unique<PGMTQ_DEBUG_DEVICE>();
            device->index = n;
            // Points into the signal table, not to a copy, so the table entry must outlive the
            // device.
            device->bsr = &entry;
            for (const PGMTQ_BSR_INDEX& cell : entry.indexes) {
                auto signal = std::make_unique<PGMTQ_DEBUG_SIGNAL>();
                signal->name = cell.name;
                signal->width = 1;
                MSG_ASSERT(!signal->name.empty() && signal->width > 0, PGMTQ_MODULE, MANAGER_SOURCE);
                // Signals are kept in the order of the table's cells; sampling pairs the two lists
                // by position.
                device->debug_signals.push_back(std::move(signal));
            }
            devices.push_back(std::move(device));
            break;
        }
        ++n;
    }
    delete[] list;
    return n;
}

bool PGMTQ_MANAGER::sample_debug_signals(std::vector<std::unique_ptr<PGMTQ_DEBUG_DEVICE>>& devices,
                                         unsigned device_count, unsigned history)
{
    for (auto& device : devices) {
        MSG_ASSERT(device->index < device_count, PGMTQ_MODULE, MANAGER_SOURCE);
        // Makes room for the new sample by dropping the oldest; a history of 0 means no limit.
        for (auto& signal : device->debug_signals)
            if (history > 0 && signal->datas.size() >= history) signal->datas.erase(signal->datas.begin());
    }
    JAPI_ENGINE engine("JTAG Chain Debugger - signal debugging", m_hardware.chain, device_count, 2);
    for (auto& device : devices) {
        engine.setup_element(device->index, static_cast<std::uint32_t>(device->bsr->family), 0);
        engine.open_pji_devices(static_cast<std::int32_t>(device->index));
        engine.set_instruction(device->bsr->instruction_length, device->bsr->instruction, device->index);
        engine.set_dr_access(device->bsr->total_bsr, 0, device->bsr->total_bsr, device->index, 0);
    }
    // The instructions have to precede the data scan, as they select the register that it reads.
    // The read buffers are looked at only after flush has reported success.
    engine.send_instruction(16, false);
    engine.send_dr(1);
    const bool taken = engine.flush() == PJI_NO_ERROR;
    if (taken) {
        for (auto& device : devices) {
            const std::uint8_t* data = engine.get_element_read_dr_data(device->index);
            MSG_ASSERT(data != NULL, PGMTQ_MODULE, MANAGER_SOURCE);
            std::size_t signal_index = 0;
            for (const PGMTQ_BSR_INDEX& index : device->bsr->indexes) {
                // Guards the pairing by position: a signal list reordered since it was collected
                // would store values under the wrong names.
                MSG_ASSERT(index.name == device->debug_signals.at(signal_index)->name, PGMTQ_MODULE, MANAGER_SOURCE);
                MSG_ASSERT(index.index < device->bsr->total_bsr, PGMTQ_MODULE, MANAGER_SOURCE);
                device->debug_signals[signal_index]->datas.push_back(get_bit(data, index.index) ? 1u : 0u);
                ++signal_index;
            }
        }
    }
    // Runs whether or not the flush succeeded, so the devices opened above are closed on both
    // paths; the data pointers are no longer used by then.
    for (auto& device : devices) engine.close_pji_devices(static_cast<std::int32_t>(device->index));
    engine.reset();
    return taken;
}
