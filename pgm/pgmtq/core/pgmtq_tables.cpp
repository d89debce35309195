// The chain debugger's constant tables.
#include "pgmtq_tables.h"

#include "pgmtq_msg.h"

// Fixed texts and device data for the debugger, each list built on its first call and then shared
// by reference for the rest of the run. Position carries the meaning, so inserting or reordering
// entries shifts every index after them. The log functions instead turn a message type into a
// prefix or an icon and return a new object.
const QStringList& pgmtq_command_names()
{
    static const QStringList t = {"Run test", "Scan Instruction Register", "Scan Data Register", "Goto State", "ENDIR",
                                  "ENDDR"};
    return t;
}

const QStringList& pgmtq_run_test_end_states()
{
    static const QStringList t = {"TLR", "RTI", "Pause-DR", "Pause-IR"};
    return t;
}

// The order differs from the run test list: index 0 is RTI here but TLR there, so an index can't
// be carried from one to the other.
const QStringList& pgmtq_dr_scan_end_states()
{
    static const QStringList t = {"End scan in RTI state", "End scan in Pause-DR state", "End scan in TLR state"};
    return t;
}

const QStringList& pgmtq_ir_scan_end_states()
{
    static const QStringList t = {"End scan in RTI state", "End scan in Pause-IR state", "End scan in TLR state"};
    return t;
}

const QStringList& pgmtq_tap_state_names()
{
    static const QStringList t = {"TLR",      "RTI",      "Select-DR-Scan", "Capture-DR",     "Shift-DR",   "Exit1-DR",
                                  "Pause-DR", "Exit2-DR", "Update-DR",      "Select-IR-Scan", "Capture-IR", "Shift-IR",
                                  "Exit1-IR", "Pause-IR", "Exit2-IR",       "Update-IR"};
    return t;
}

// Runs parallel to pgmtq_tap_state_names: index 6 is Pause-DR there and DRPAUSE here. Change both
// together.
const QStringList& pgmtq_svf_state_names()
{
    static const QStringList t = {"RESET",   "IDLE",    "DRSELECT", "DRCAPTURE", "DRSHIFT",   "DREXIT1",
                                  "DRPAUSE", "DREXIT2", "DRUPDATE", "IRSELECT",  "IRCAPTURE", "IRSHIFT",
                                  "IREXIT1", "IRPAUSE", "IREXIT2",  "IRUPDATE"};
    return t;
}

QString pgmtq_log_prefix(PGMTQ_LOG_TYPE type)
{
    static const QString prefixes[4] = {"Info: ", "Warning: ", "Error: ", "Command: "};
    // A type outside 0 to 3 falls back to 0, so 7 gives "Info: " rather than reading past the
    // array.
    const int i = type >= 0 && type <= 3 ? type : 0;
    return prefixes[i];
}

QIcon pgmtq_log_icon(PGMTQ_LOG_TYPE type)
{
    const int i = type >= 0 && type <= 3 ? type : 0;
    return QIcon(QString(PGMTQ_LOG_ICON_PATHS[i]));
}

const QString& pgmtq_save_dialog_title()
{
    static const QString t = "Save Session Log File As";
    return t;
}

const std::vector<PGMTQ_BSR_ENTRY>& pgmtq_debug_signal_table()
{
    // The second row serves two id codes, 0x3102 and 0x3182. Signal numbers belong to their row:
    // nCONFIG is 28 in the first, 49 in the second.
    static const std::vector<PGMTQ_BSR_ENTRY> t = {
        {{pgmtq_idcode(0, 0x2E12)}, 50, 10, 5, 1390, {{"nCONFIG", 28}, {"nSTATUS", 37}, {"CONF_DONE", 34}}},
        {{pgmtq_idcode(0, 0x3102), pgmtq_idcode(0, 0x3182)},
         72,
         10,
         5,
         756,
         {{"nCONFIG", 49}, {"nSTATUS", 22}, {"CONF_DONE", 13}}},
    };
    return t;
}
