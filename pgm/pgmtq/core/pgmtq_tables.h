// The chain debugger's constant tables, read by index: the TAP path table
// (shared by single commands and the SVF executor), the names of commands
// and states, the session-log line kinds, the colours and the debug-signal
// table of the signal sampler.
#pragma once

#include <QColor>
#include <QIcon>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "pgmtq_types.h"

// The shortest TMS path from one TAP state to another: count clocks, TMS
// bit i (least significant first) on clock i.
struct PGMTQ_TAP_PATH {
    std::uint8_t tms = 0;
    std::uint8_t count = 0;
};

inline constexpr int PGMTQ_TAP_STATE_COUNT = 16;

namespace pgmtq_detail {

// The IEEE 1149.1 state graph: next state for TMS 0 and TMS 1.
constexpr std::array<std::array<std::uint8_t, 2>, PGMTQ_TAP_STATE_COUNT> k_tap_next = {{
    {1, 0},    // Test-Logic-Reset
    {1, 2},    // Run-Test/Idle
    {3, 9},    // Select-DR-Scan
    {4, 5},    // Capture-DR
    {4, 5},    // Shift-DR
    {6, 8},    // Exit1-DR
    {6, 7},    // Pause-DR
    {4, 8},    // Exit2-DR
    {1, 2},    // Update-DR
    {10, 0},   // Select-IR-Scan
    {11, 12},  // Capture-IR
    {11, 12},  // Shift-IR
    {13, 15},  // Exit1-IR
    {13, 14},  // Pause-IR
    {11, 15},  // Exit2-IR
    {1, 2},    // Update-IR
}};

constexpr bool is_stable(int s)
{
    return s == PGMTQ_TLR || s == PGMTQ_RTI || s == PGMTQ_SHIFT_DR || s == PGMTQ_PAUSE_DR || s == PGMTQ_SHIFT_IR ||
           s == PGMTQ_PAUSE_IR;
}

// Breadth-first search from one state (TMS 0 tried before TMS 1).
constexpr std::array<PGMTQ_TAP_PATH, PGMTQ_TAP_STATE_COUNT> paths_from(int from)
{
    std::array<PGMTQ_TAP_PATH, PGMTQ_TAP_STATE_COUNT> p{};
    std::array<bool, PGMTQ_TAP_STATE_COUNT> seen{};
    std::array<int, PGMTQ_TAP_STATE_COUNT> queue{};
    int head = 0, tail = 0;
    queue[tail++] = from;
    seen[from] = true;
    while (head < tail) {
        const int s = queue[head++];
        for (int tms = 0; tms < 2; ++tms) {
            const int n = k_tap_next[s][tms];
            if (seen[n]) continue;
            seen[n] = true;
            p[n].count = static_cast<std::uint8_t>(p[s].count + 1);
            p[n].tms = static_cast<std::uint8_t>(p[s].tms | (tms << p[s].count));
            queue[tail++] = n;
        }
    }
    // Every state to Test-Logic-Reset: five clocks of TMS 1 (also from itself).
    p[PGMTQ_TLR] = {0x1F, 5};
    // A stable state to itself: one clock with TMS 0; other states: nothing.
    if (from != PGMTQ_TLR) p[from] = is_stable(from) ? PGMTQ_TAP_PATH{0, 1} : PGMTQ_TAP_PATH{0, 0};
    return p;
}

constexpr std::array<std::array<PGMTQ_TAP_PATH, PGMTQ_TAP_STATE_COUNT>, PGMTQ_TAP_STATE_COUNT> all_paths()
{
    std::array<std::array<PGMTQ_TAP_PATH, PGMTQ_TAP_STATE_COUNT>, PGMTQ_TAP_STATE_COUNT> t{};
    for (int from = 0; from < PGMTQ_TAP_STATE_COUNT; ++from) t[from] = paths_from(from);
    return t;
}

}  // namespace pgmtq_detail

// The TAP path table: pgmtq_tap_path[from][to].
inline constexpr auto pgmtq_tap_path = pgmtq_detail::all_paths();

static_assert(pgmtq_tap_path[PGMTQ_RTI][PGMTQ_SHIFT_DR].tms == 0x01 &&
              pgmtq_tap_path[PGMTQ_RTI][PGMTQ_SHIFT_DR].count == 3);
static_assert(pgmtq_tap_path[PGMTQ_TLR][PGMTQ_SHIFT_IR].tms == 0x06 &&
              pgmtq_tap_path[PGMTQ_TLR][PGMTQ_SHIFT_IR].count == 5);
static_assert(pgmtq_tap_path[PGMTQ_EXIT1_DR][PGMTQ_RTI].tms == 0x01 &&
              pgmtq_tap_path[PGMTQ_EXIT1_DR][PGMTQ_RTI].count == 2);
static_assert(pgmtq_tap_path[PGMTQ_CAPTURE_DR][PGMTQ_EXIT2_IR].tms == 0xAF &&
              pgmtq_tap_path[PGMTQ_CAPTURE_DR][PGMTQ_EXIT2_IR].count == 8);

// Command names (indexed by command number; 0..3 are offered).
const QStringList& pgmtq_command_names();
// End-state choices: run test, scan DR, scan IR.
const QStringList& pgmtq_run_test_end_states();
const QStringList& pgmtq_dr_scan_end_states();
const QStringList& pgmtq_ir_scan_end_states();
// TAP state names, indexed by TAP state number.
const QStringList& pgmtq_tap_state_names();
// SVF names of the TAP states (RESET ... IRUPDATE).
const QStringList& pgmtq_svf_state_names();

// Session-log line kinds: the prefix and the icon of each type 0..3.
QString pgmtq_log_prefix(PGMTQ_LOG_TYPE type);
QIcon pgmtq_log_icon(PGMTQ_LOG_TYPE type);
inline constexpr const char* PGMTQ_LOG_ICON_PATHS[4] = {
    ":icons/pgmtq_log_info_icon.png", ":icons/pgmtq_log_warning_icon.png", ":icons/pgmtq_log_error_icon.png",
    ":icons/pgmtq_log_svf_icon.png"};
const QString& pgmtq_save_dialog_title();

// The signal debugger's colours: background black, devices red and white.
inline const QColor& pgmtq_colour_black()
{
    static const QColor c(Qt::black);
    return c;
}
inline const QColor& pgmtq_colour_white()
{
    static const QColor c(Qt::white);
    return c;
}
inline const QColor& pgmtq_colour_red()
{
    static const QColor c(Qt::red);
    return c;
}

// The debug-signal table.
struct PGMTQ_BSR_INDEX {
    std::string name;
    std::uint32_t index;
};
struct PGMTQ_BSR_ENTRY {
    std::vector<std::uint32_t> idcodes;
    std::int32_t family;
    std::uint32_t instruction_length;
    std::uint32_t instruction;
    std::uint32_t total_bsr;
    std::vector<PGMTQ_BSR_INDEX> indexes;
};
// The maker's JEDEC manufacturer code (bits 11..1 of its IDCODEs).
inline constexpr std::uint32_t PGMTQ_MAKER_CODE = 0xDD;
constexpr std::uint32_t pgmtq_idcode(std::uint32_t version, std::uint32_t part)
{
    return (version << 28) | (part << 12) | (PGMTQ_MAKER_CODE << 1) | 1u;
}
const std::vector<PGMTQ_BSR_ENTRY>& pgmtq_debug_signal_table();
