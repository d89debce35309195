// PGMTQ_TEST_FRAME_WND: how the Tcl trigger commands of ::brenmor::pgmtq
// reach the chain debugger window: select tabs, pick commands and states,
// type values and press buttons as a user would.
#pragma once

#include <string>

#include "core_tclbind.h"
#include "pgmtq_frame_wnd.h"

// Option ids of the trigger commands.
enum PGMTQ_AUTO_ARGUMENT_ENUM : std::int32_t {
    PGMTQ_ARG_UNKNOWN = 0,
    PGMTQ_ARG_H = 1,
    PGMTQ_ARG_HELP = 2,
    PGMTQ_ARG_LONG_HELP = 3,
    PGMTQ_ARG_INDEX = 4,
    PGMTQ_ARG_ITER = 5,
    PGMTQ_ARG_LIMITED = 6,
    PGMTQ_ARG_PATH = 7,
    PGMTQ_ARG_SELECT = 8,
    PGMTQ_ARG_TAB = 9,
    PGMTQ_ARG_TDI = 10,
    PGMTQ_ARG_TDO = 11,
    PGMTQ_ARG_VALUE = 12,
    PGMTQ_ARG_EMPTY = 13,
};

// The id of an option name for a command (abbreviations included): 13 for
// an empty name, 0 for a name the command does not accept.
std::int32_t pgmtq_lookup_argument(const std::string& command, const char* name);
const char* pgmtq_argument_name(std::int32_t id);

// The fifteen commands, closed by an all-null entry.
const PTCL_CALLBACK* pgmtq_trigger_commands();

// A Tcl command that answers with the words given (list-quoted).
std::string pgmtq_tcl_command(std::initializer_list<std::string> words);

extern "C" int pgmtq_pgmtq_register_tcl();
extern "C" int pgmtq_pgmtq_unregister_tcl();
extern "C" int Pgmtq_Init(Tcl_Interp* interp);
extern "C" int Pgmtq_Unload(Tcl_Interp* interp, int flags);
int pgmtq_require_package();

class PGMTQ_TEST_FRAME_WND : public PGMTQ_FRAME_WND {
    Q_OBJECT

public:
    using PGMTQ_FRAME_WND::PGMTQ_FRAME_WND;
    // The main frame window as the chain debugger (internal error when none).
    static PGMTQ_FRAME_WND* frame();
    // Answers why no cable of that name can be chosen ("" when the dialog
    // was opened).
    static std::string test_frame_trigger_jtag_setup(const std::string& select);
    static void test_frame_trigger_tab_selection(std::int32_t tab);
    // The triggers that press a button answer why they could not ("" when
    // they pressed it).
    static std::string test_frame_trigger_integrity_test_chain();
    // The trigger commands that can refuse their value answer why ("" when
    // they acted).
    static std::string test_frame_trigger_integrity_iteration_test(std::uint32_t iter, bool limited);
    static void test_frame_trigger_integrity_run_start();
    static void test_frame_trigger_integrity_run_stop();
    // Runs the file through the tab's file dialog; answers why no run
    // started ("" when the file ran, whatever its result).
    static std::string test_frame_trigger_debugging_open_chain_log(const std::string& path);
    static std::string test_frame_trigger_debugging_run();
    static std::string test_frame_trigger_debugging_command_selection(std::uint32_t index);
    static std::string test_frame_trigger_debugging_tap_state_selection(std::uint32_t index);
    static void test_frame_trigger_debugging_set_clock(const std::string& tdi, const std::string& tdo,
                                                       std::uint32_t value);
    static void test_frame_trigger_close();
    static void test_dlg_trigger_file_dialog(const std::string& path);
    // "Save Session Log..." with the file dialog answered with path.
    // Answers why no file was written ("" when it was).
    static std::string test_frame_trigger_save_session_log(const std::string& path);
    // The window's parts, for the tests.
    static quint8 active_tab_in_progress(PGMTQ_FRAME_WND* w) { return w->m_active_tab_in_progress; }
    static QTabWidget* tab_widget(PGMTQ_FRAME_WND* w) { return w->m_tab_widget; }
    static PGMTQ_MANAGER* manager(PGMTQ_FRAME_WND* w) { return w->m_manager; }
    static PGMTQ_SESSION_LOG* session_log(PGMTQ_FRAME_WND* w) { return w->m_session_log; }
    static PGMTQ_TAP_STATE* tap_scene(PGMTQ_FRAME_WND* w) { return w->m_tap_state_scene; }
    static PGMTQ_CHAIN_DEBUGGING* debugging(PGMTQ_FRAME_WND* w) { return w->m_chain_debugging; }
    static PGMTQ_CHAIN_INTEGRITY* integrity(PGMTQ_FRAME_WND* w) { return w->m_chain_integrity; }
    static PGMTQ_SIGNAL_DEBUGGING* signal(PGMTQ_FRAME_WND* w) { return w->m_signal_debugging; }
    static QGroupBox* tap_box(PGMTQ_FRAME_WND* w) { return w->m_tap_state_box; }
    static QGroupBox* chain_box(PGMTQ_FRAME_WND* w) { return w->m_device_chain_box; }
    static QGroupBox* log_box(PGMTQ_FRAME_WND* w) { return w->m_session_log_box; }
    static QAction* msb_action(PGMTQ_FRAME_WND* w) { return w->m_msb_fill_action; }
    static QAction* flush_action(PGMTQ_FRAME_WND* w) { return w->m_flush_cache_action; }
    static QAction* hardware_action(PGMTQ_FRAME_WND* w) { return w->m_hardware_setup_action; }
    static QMenu* options_menu(PGMTQ_FRAME_WND* w) { return w->m_options_menu; }
    static PGMTQ_IDCODE_THREAD* idcode_thread(PGMTQ_FRAME_WND* w) { return w->m_idcode_thread; }
    // The window's SVF run (null before the first one).
    static PGMTQ_RUN_DRIVER* run(PGMTQ_FRAME_WND* w) { return w->m_run; }
    static QAction* release_action(PGMTQ_FRAME_WND* w) { return w->m_release_chain_action; }
    // Runs a slot by its number in the window's slot table.
    static void disable_all_except_stop(PGMTQ_FRAME_WND* w, quint8 tab) { w->on_disable_all_widget_except_stop(tab); }
    static void restore_all(PGMTQ_FRAME_WND* w) { w->on_restore_all_widget(); }
    static void tab_changed(PGMTQ_FRAME_WND* w, int index) { w->on_tab_changed(index); }
    static void update_log(PGMTQ_FRAME_WND* w, const QString& text, int type) { w->on_update_session_log(text, type); }
    static void execute(PGMTQ_FRAME_WND* w, const FIO_PATH& path) { w->execute_session_log(path); }
    static void stop_execute(PGMTQ_FRAME_WND* w) { w->stop_execute_session_log(); }
};
