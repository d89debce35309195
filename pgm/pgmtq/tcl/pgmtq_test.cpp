// The trigger commands of ::brenmor::pgmtq and the test class behind them.
#include "pgmtq_test.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QtDebug>

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "core_fileio_input.h"
#include "core_general.h"
#include "core_threads.h"
#include "jtag_link.h"
#include "pgmtq_chain_integrity.h"
#include "pgmtq_msg.h"
#include "pgmtq_run_driver.h"
#include "pgmtq_session_log.h"
#include "ui_widgets.h"

namespace {

constexpr const char TEST_SOURCE[] = "pgm/pgmtq/pgmtq_test";
constexpr const char TEST_TCL_SOURCE[] = "pgm/pgmtq/pgmtq_tcl";
// Mended: a prepared dialog answer lapsed after one second, so on a busy
// machine a dialog that opened later stayed open and the run hung; the limit
// only keeps a stale answer from a much later dialog.
constexpr int MODAL_WAIT_MS = 60000;

const char* const k_argument_names[] = {"", "h", "help", "long_help", "index", "iter", "limited",
                                        "path", "select", "tab", "tdi", "tdo", "value"};

struct COMMAND {
    const char* name;
    std::vector<PTCL_ARG_SPEC> args;
};

PTCL_ARG_SPEC arg(std::int32_t id, std::int32_t kind, bool optional)
{
    PTCL_ARG_SPEC a{};
    a.id = id;
    a.kind = kind;
    a.optional = optional ? 1 : 0;
    return a;
}

enum COMMAND_INDEX {
    JTAG_SETUP, TAB_SELECTION, TEST_CHAIN, ITERATION_TEST, RUN_START, RUN_STOP, OPEN_CHAIN_LOG, DEBUGGING_RUN,
    COMMAND_SELECTION, TAP_STATE_SELECTION, SET_CLOCK, CLOSE, FILE_DIALOG, MODAL_ACCEPT, DLG_JTAG_SETUP, COMMAND_COUNT
};

const std::array<COMMAND, COMMAND_COUNT>& commands()
{
    static const std::array<COMMAND, COMMAND_COUNT> t = {{
        {"pgmtq_frame_trigger_jtag_setup", {arg(PGMTQ_ARG_SELECT, PTCL_ARG_TEXT, true)}},
        {"pgmtq_frame_trigger_tab_selection", {arg(PGMTQ_ARG_TAB, PTCL_ARG_INT, true)}},
        {"pgmtq_frame_trigger_integrity_test_chain", {}},
        {"pgmtq_frame_trigger_integrity_iteration_test",
         {arg(PGMTQ_ARG_ITER, PTCL_ARG_UINT, true), arg(PGMTQ_ARG_LIMITED, PTCL_ARG_FLAG, true)}},
        {"pgmtq_frame_trigger_integrity_run_start", {}},
        {"pgmtq_frame_trigger_integrity_run_stop", {}},
        {"pgmtq_frame_trigger_debugging_open_chain_log", {arg(PGMTQ_ARG_PATH, PTCL_ARG_TEXT, false)}},
        {"pgmtq_frame_trigger_debugging_run", {}},
        {"pgmtq_frame_trigger_debugging_command_selection", {arg(PGMTQ_ARG_INDEX, PTCL_ARG_UINT, true)}},
        {"pgmtq_frame_trigger_debugging_tap_state_selection", {arg(PGMTQ_ARG_INDEX, PTCL_ARG_UINT, true)}},
        {"pgmtq_frame_trigger_debugging_set_clock",
         {arg(PGMTQ_ARG_TDI, PTCL_ARG_TEXT, true), arg(PGMTQ_ARG_TDO, PTCL_ARG_TEXT, true),
          arg(PGMTQ_ARG_VALUE, PTCL_ARG_UINT, true)}},
        {"pgmtq_frame_trigger_close", {}},
        {"pgmtq_dlg_trigger_file_dialog", {arg(PGMTQ_ARG_PATH, PTCL_ARG_TEXT, false)}},
        {"pgmtq_modal_dialog_accept", {}},
        {"pgmtq_dlg_trigger_jtag_setup", {arg(PGMTQ_ARG_SELECT, PTCL_ARG_TEXT, true)}},
    }};
    return t;
}

const COMMAND* find_command(const std::string& name)
{
    for (const COMMAND& c : commands())
        if (name == c.name) return &c;
    return nullptr;
}

// The argument tables of the commands (with their end entries).
const std::vector<PTCL_ARG_SPEC>& table_of(int index)
{
    static const auto tables = [] {
        std::array<std::vector<PTCL_ARG_SPEC>, COMMAND_COUNT> t;
        for (int i = 0; i < COMMAND_COUNT; ++i) {
            t[i] = commands()[i].args;
            t[i].push_back(PTCL_ARG_SPEC{});
        }
        return t;
    }();
    return tables[index];
}

template <int INDEX>
std::int32_t name_to_id(const char* name)
{
    return pgmtq_lookup_argument(commands()[INDEX].name, name);
}

// The command objects, built on first use and kept for the process.
template <int INDEX>
const PTCL_CMD* command_object()
{
    static const PTCL_CMD cmd(PTCL_CMD_DEFINITION{"pgmtq", commands()[INDEX].name, &pgmtq_argument_name,
                                                  &name_to_id<INDEX>, nullptr, nullptr, table_of(INDEX).data(),
                                                  nullptr, nullptr, nullptr});
    return &cmd;
}

void set_result_one(Tcl_Interp* interp)
{
    Tcl_SetObjResult(interp, Tcl_NewStringObj("1", -1));
}

// Set by a command that cannot act: the command then returns TCL_ERROR with
// the text fail() left as its result.
bool s_command_failed = false;

void fail(Tcl_Interp* interp, const std::string& text)
{
    Tcl_SetObjResult(interp, Tcl_NewStringObj(text.c_str(), -1));
    s_command_failed = true;
}

template <int INDEX>
int run(Tcl_Interp* interp, int argc, const char* argv[], void (*act)(Tcl_Interp*, const PTCL_ARGS&))
{
    PTCL_ARGS args(interp);
    bool help = false;
    const int result = args.process_tcl_command_arguments(command_object<INDEX>(), &help, argc, argv);
    s_command_failed = false;
    if (result == TCL_OK && !help) act(interp, args);
    return s_command_failed ? TCL_ERROR : result;
}

// Waits (at most a minute) for a button to become enabled. Mended: the wait
// handled no events, so a button that a worker's queued report enables
// stayed disabled when the report came late on a busy machine.
bool wait_enabled(PGMTQ_FRAME_WND* w, QPushButton* button)
{
    int count = 0;
    while (!button->isEnabled()) {
        // Mended: with no work running in the window nothing enables the
        // button (Stop with no test, Start without a cable), yet the wait
        // took a minute; the internal error comes at once.
        if (PGMTQ_TEST_FRAME_WND::active_tab_in_progress(w) == 0xFF) {
            MSG_ASSERT(button->isEnabled(), PGMTQ_MODULE, TEST_SOURCE);
            return false;
        }
        // Mended: a chain test running until stopped only ends by Stop, so
        // any other button waited a minute; the internal error comes at once.
        // (With the thread handed to the triggers, only Stop's trigger ends
        // the test, also when its thread has already finished.)
        const PGMTQ_CHAIN_INTEGRITY* tab = PGMTQ_TEST_FRAME_WND::integrity(w);
        const PGMTQ_IDCODE_THREAD* thread = PGMTQ_TEST_FRAME_WND::idcode_thread(w);
        if (thread != nullptr && thread->iterations() == -1 && button != tab->stop_button() &&
            (thread->isRunning() || tab->m_idcode_thread != nullptr)) {
            MSG_ASSERT(button->isEnabled(), PGMTQ_MODULE, TEST_SOURCE);
            return false;
        }
        if (count >= 1200) {
            MSG_ASSERT(count < 1200, PGMTQ_MODULE, TEST_SOURCE);
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        thr_msleep(50);
        ++count;
    }
    return true;
}

void press(QWidget* tab, QAbstractButton* button)
{
    tab->setFocus(Qt::OtherFocusReason);
    button->click();
}

// Why a button cannot be pressed now ("" when it can). Mended: a disabled
// button pressed by a trigger did nothing, and the script went on as if it
// had acted; the trigger fails with the cause.
std::string press_problem(PGMTQ_FRAME_WND* w, const QAbstractButton* button)
{
    if (button->isEnabled()) return std::string();
    const std::string why = PGMTQ_TEST_FRAME_WND::manager(w)->hardware_set() ? "the window is busy" : "no cable is chosen";
    return "Can't press " + button->text().remove('&').toStdString() + ": " + why;
}

#define PGMTQ_COMMAND(INDEX, FUNCTION, BODY)                                                                   \
    int FUNCTION(ClientData, Tcl_Interp* interp, int argc, const char* argv[])                                 \
    {                                                                                                          \
        return run<INDEX>(interp, argc, argv, [](Tcl_Interp * interp, const PTCL_ARGS& args) BODY);            \
    }

PGMTQ_COMMAND(JTAG_SETUP, pgmtq_frame_trigger_jtag_setup, {
    if (const std::string problem =
            PGMTQ_TEST_FRAME_WND::test_frame_trigger_jtag_setup(args.get_one_arg_option(PGMTQ_ARG_SELECT));
        !problem.empty())
        fail(interp, problem);
})
PGMTQ_COMMAND(TAB_SELECTION, pgmtq_frame_trigger_tab_selection, {
    (void)interp;
    PGMTQ_TEST_FRAME_WND::test_frame_trigger_tab_selection(args.get_int_arg_option(PGMTQ_ARG_TAB, nullptr));
})
PGMTQ_COMMAND(TEST_CHAIN, pgmtq_frame_trigger_integrity_test_chain, {
    (void)args;
    if (const std::string problem = PGMTQ_TEST_FRAME_WND::test_frame_trigger_integrity_test_chain(); !problem.empty())
        fail(interp, problem);
})
PGMTQ_COMMAND(ITERATION_TEST, pgmtq_frame_trigger_integrity_iteration_test, {
    const std::string problem = PGMTQ_TEST_FRAME_WND::test_frame_trigger_integrity_iteration_test(
        args.get_uint_arg_option(PGMTQ_ARG_ITER, nullptr), args.get_no_arg_option(PGMTQ_ARG_LIMITED));
    if (!problem.empty()) fail(interp, problem);
})
PGMTQ_COMMAND(RUN_START, pgmtq_frame_trigger_integrity_run_start, {
    (void)interp;
    (void)args;
    PGMTQ_TEST_FRAME_WND::test_frame_trigger_integrity_run_start();
})
PGMTQ_COMMAND(RUN_STOP, pgmtq_frame_trigger_integrity_run_stop, {
    (void)interp;
    (void)args;
    PGMTQ_TEST_FRAME_WND::test_frame_trigger_integrity_run_stop();
})
PGMTQ_COMMAND(OPEN_CHAIN_LOG, pgmtq_frame_trigger_debugging_open_chain_log, {
    // Mended: the file dialog takes only a file that exists, so a missing
    // one kept the script waiting on the dialog for ever; it is an error.
    // A folder kept it waiting the same way and a FIFO blocked the open; both are refused unopened.
    const std::string path = args.get_one_arg_option(PGMTQ_ARG_PATH);
    if (const std::string problem = fio_input_file_problem(path, UINT64_MAX); !problem.empty()) {
        fail(interp, "Can't open file " + path + ": " + problem);
        return;
    }
    if (const std::string problem = PGMTQ_TEST_FRAME_WND::test_frame_trigger_debugging_open_chain_log(path);
        !problem.empty())
        fail(interp, "Can't run file " + path + ": " + problem);
})
PGMTQ_COMMAND(DEBUGGING_RUN, pgmtq_frame_trigger_debugging_run, {
    (void)args;
    if (const std::string problem = PGMTQ_TEST_FRAME_WND::test_frame_trigger_debugging_run(); !problem.empty())
        fail(interp, problem);
})
PGMTQ_COMMAND(COMMAND_SELECTION, pgmtq_frame_trigger_debugging_command_selection, {
    const std::string problem =
        PGMTQ_TEST_FRAME_WND::test_frame_trigger_debugging_command_selection(args.get_uint_arg_option(PGMTQ_ARG_INDEX, nullptr));
    if (!problem.empty()) fail(interp, problem);
})
PGMTQ_COMMAND(TAP_STATE_SELECTION, pgmtq_frame_trigger_debugging_tap_state_selection, {
    const std::string problem =
        PGMTQ_TEST_FRAME_WND::test_frame_trigger_debugging_tap_state_selection(args.get_uint_arg_option(PGMTQ_ARG_INDEX, nullptr));
    if (!problem.empty()) fail(interp, problem);
})
PGMTQ_COMMAND(SET_CLOCK, pgmtq_frame_trigger_debugging_set_clock, {
    (void)interp;
    PGMTQ_TEST_FRAME_WND::test_frame_trigger_debugging_set_clock(args.get_one_arg_option(PGMTQ_ARG_TDI),
                                                                 args.get_one_arg_option(PGMTQ_ARG_TDO),
                                                                 args.get_uint_arg_option(PGMTQ_ARG_VALUE, nullptr));
})
PGMTQ_COMMAND(CLOSE, pgmtq_frame_trigger_close, {
    (void)interp;
    (void)args;
    PGMTQ_TEST_FRAME_WND::test_frame_trigger_close();
})
PGMTQ_COMMAND(FILE_DIALOG, pgmtq_dlg_trigger_file_dialog, {
    PGMTQ_TEST_FRAME_WND::test_dlg_trigger_file_dialog(args.get_one_arg_option(PGMTQ_ARG_PATH));
    set_result_one(interp);
})
PGMTQ_COMMAND(MODAL_ACCEPT, pgmtq_modal_dialog_accept, {
    (void)args;
    set_result_one(interp);
})
PGMTQ_COMMAND(DLG_JTAG_SETUP, pgmtq_dlg_trigger_jtag_setup, {
    static THR_DRL_HANDLE library = nullptr;
    // The programmer window's library, from this library's own folder only.
    if (library == nullptr)
        library = thr_drl_load(gen_get_module_path(reinterpret_cast<const void*>(&pgmtq_trigger_commands)) +
                               "libprog_window.so");
    using SELECT = void (*)(const char*);
    if (library != nullptr)
        if (auto f = reinterpret_cast<SELECT>(thr_drl_find_function(library, "pgmwq_export_select_hardware_and_close")))
            f(args.get_one_arg_option(PGMTQ_ARG_SELECT).c_str());
    set_result_one(interp);
})

}  // namespace

std::int32_t pgmtq_lookup_argument(const std::string& command, const char* name)
{
    if (name == nullptr || *name == '\0') return PGMTQ_ARG_EMPTY;
    const COMMAND* c = find_command(command);
    if (c == nullptr) return PGMTQ_ARG_UNKNOWN;
    std::vector<std::int32_t> ids = {PGMTQ_ARG_H, PGMTQ_ARG_HELP, PGMTQ_ARG_LONG_HELP};
    for (const PTCL_ARG_SPEC& a : c->args) ids.push_back(a.id);
    const std::string n = name;
    for (std::int32_t id : ids)
        if (n == k_argument_names[id]) return id;
    // A proper prefix of exactly one accepted name stands for it.
    std::int32_t found = PGMTQ_ARG_UNKNOWN;
    for (std::int32_t id : ids) {
        const std::string full = k_argument_names[id];
        if (full.size() > n.size() && full.compare(0, n.size(), n) == 0) {
            if (found != PGMTQ_ARG_UNKNOWN) return PGMTQ_ARG_UNKNOWN;
            found = id;
        }
    }
    return found;
}

const char* pgmtq_argument_name(std::int32_t id)
{
    if (id < 1 || id > 12)
        MSG_INTERNAL_ERROR::report("The calling function has passed an illegal PGMTQ_AUTO_ARGUMENT_ENUM", PGMTQ_MODULE,
                                   TEST_TCL_SOURCE, __LINE__);
    return k_argument_names[id];
}

const PTCL_CALLBACK* pgmtq_trigger_commands()
{
    static const PTCL_CALLBACK t[] = {
        {pgmtq_frame_trigger_jtag_setup, commands()[JTAG_SETUP].name, nullptr},
        {pgmtq_frame_trigger_tab_selection, commands()[TAB_SELECTION].name, nullptr},
        {pgmtq_frame_trigger_integrity_test_chain, commands()[TEST_CHAIN].name, nullptr},
        {pgmtq_frame_trigger_integrity_iteration_test, commands()[ITERATION_TEST].name, nullptr},
        {pgmtq_frame_trigger_integrity_run_start, commands()[RUN_START].name, nullptr},
        {pgmtq_frame_trigger_integrity_run_stop, commands()[RUN_STOP].name, nullptr},
        {pgmtq_frame_trigger_debugging_open_chain_log, commands()[OPEN_CHAIN_LOG].name, nullptr},
        {pgmtq_frame_trigger_debugging_run, commands()[DEBUGGING_RUN].name, nullptr},
        {pgmtq_frame_trigger_debugging_command_selection, commands()[COMMAND_SELECTION].name, nullptr},
        {pgmtq_frame_trigger_debugging_tap_state_selection, commands()[TAP_STATE_SELECTION].name, nullptr},
        {pgmtq_frame_trigger_debugging_set_clock, commands()[SET_CLOCK].name, nullptr},
        {pgmtq_frame_trigger_close, commands()[CLOSE].name, nullptr},
        {pgmtq_dlg_trigger_file_dialog, commands()[FILE_DIALOG].name, nullptr},
        {pgmtq_modal_dialog_accept, commands()[MODAL_ACCEPT].name, nullptr},
        {pgmtq_dlg_trigger_jtag_setup, commands()[DLG_JTAG_SETUP].name, nullptr},
        {nullptr, nullptr, nullptr},
    };
    return t;
}

std::string pgmtq_tcl_command(std::initializer_list<std::string> words)
{
    // Tcl list quoting: every word stays one word of data.
    std::vector<const char*> argv;
    for (const std::string& w : words) argv.push_back(w.c_str());
    char* merged = Tcl_Merge(static_cast<int>(argv.size()), argv.data());
    std::string text = merged;
    Tcl_Free(merged);
    return text;
}

// ---------------------------------------------------------------------------
// The test class.

PGMTQ_FRAME_WND* PGMTQ_TEST_FRAME_WND::frame()
{
    auto* frame = qobject_cast<PGMTQ_FRAME_WND*>(bui_get_main_frame_wnd());
    MSG_ASSERT(frame != NULL, PGMTQ_MODULE, TEST_SOURCE);
    return frame;
}

// Whether an attached cable goes by the name, as the hardware dialog matches
// it: its full name or its cable name, in any case.
static bool cable_attached(const std::string& select)
{
    const QString text = QString::fromStdString(select);
    for (std::uint32_t index = 1; index < PJI_FIRST_PERSISTENT_ID; ++index) {
        PJI_HARDWARE hw{};
        if (pji_find_hardware(index, &hw, 0) != PJI_NO_ERROR) break;
        char name[512] = {};
        if (pji_print_hardware_name(hw.chain, name, sizeof name) != PJI_NO_ERROR) continue;
        if (text.compare(QString::fromLocal8Bit(name), Qt::CaseInsensitive) == 0 ||
            text.compare(QString::fromLocal8Bit(hw.hw_name ? hw.hw_name : ""), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Mended: a cable name that no attached cable has left the cable chosen
// before in place, and the script went on to work on that cable; it is
// refused with the cables attached.
std::string PGMTQ_TEST_FRAME_WND::test_frame_trigger_jtag_setup(const std::string& select)
{
    PGMTQ_FRAME_WND* w = frame();
    if (!select.empty() && !cable_attached(select))
        return "Can't select cable " + select + ": there is no such cable. Cables attached: " +
               pji_attached_hardware_text();
    // The answer is built with list quoting: a cable name stays data.
    bui_prepare_for_modal_dlg_if_in_test(pgmtq_tcl_command({"pgmtq_dlg_trigger_jtag_setup", "-select", select}),
                                         MODAL_WAIT_MS);
    w->menu(1)->menuAction()->activate(QAction::Hover);
    w->m_hardware_setup_action->trigger();
    return std::string();
}

void PGMTQ_TEST_FRAME_WND::test_frame_trigger_tab_selection(std::int32_t tab)
{
    PGMTQ_FRAME_WND* w = frame();
    const auto index = static_cast<std::uint32_t>(tab);
    if (index == 0 || index == 1)
        w->m_tab_widget->setCurrentIndex(static_cast<int>(index));
    else
        qDebug("Invalid tab selection");
}

std::string PGMTQ_TEST_FRAME_WND::test_frame_trigger_integrity_test_chain()
{
    PGMTQ_FRAME_WND* w = frame();
    if (std::string problem = press_problem(w, w->m_chain_integrity->test_button()); !problem.empty()) return problem;
    press(w->m_chain_integrity, w->m_chain_integrity->test_button());
    return std::string();
}

std::string PGMTQ_TEST_FRAME_WND::test_frame_trigger_integrity_iteration_test(std::uint32_t iter, bool limited)
{
    PGMTQ_FRAME_WND* w = frame();
    PGMTQ_CHAIN_INTEGRITY* tab = w->m_chain_integrity;
    // Mended: a count the entry never takes (above 9999) ran a test that
    // could not be stopped for hours, or beyond the integer range ended the
    // program with an internal error; it is refused and nothing changes.
    if (limited && iter > static_cast<std::uint32_t>(PGMTQ_CHAIN_INTEGRITY::MAX_ITERATIONS))
        return "Invalid iteration count " + std::to_string(iter) + ": a limited test runs 1 to " +
               std::to_string(PGMTQ_CHAIN_INTEGRITY::MAX_ITERATIONS) + " iterations";
    tab->setFocus(Qt::OtherFocusReason);
    if (limited) {
        tab->limited_button()->click();
        tab->iteration_edit()->setText(QString::number(iter));
    } else {
        tab->unlimited_button()->click();
    }
    return std::string();
}

void PGMTQ_TEST_FRAME_WND::test_frame_trigger_integrity_run_start()
{
    PGMTQ_FRAME_WND* w = frame();
    PGMTQ_CHAIN_INTEGRITY* tab = w->m_chain_integrity;
    if (!wait_enabled(w, tab->start_button())) return;
    press(tab, tab->start_button());
    if (tab->limited() && !tab->start_refused() && tab->m_idcode_thread != nullptr && *tab->m_idcode_thread) {
        (*tab->m_idcode_thread)->wait();
        // The thread's queued reports reach the window before its completion.
        QCoreApplication::sendPostedEvents(w, QEvent::MetaCall);
        emit tab->emit_idcode_thread_done();
        MSG_ASSERT(*tab->m_idcode_thread == NULL, PGMTQ_MODULE, TEST_SOURCE);
    }
}

void PGMTQ_TEST_FRAME_WND::test_frame_trigger_integrity_run_stop()
{
    PGMTQ_FRAME_WND* w = frame();
    PGMTQ_CHAIN_INTEGRITY* tab = w->m_chain_integrity;
    if (!wait_enabled(w, tab->stop_button())) return;
    press(tab, tab->stop_button());
    if (tab->m_idcode_thread == nullptr || *tab->m_idcode_thread == nullptr) return;
    int count = 0;
    while ((*tab->m_idcode_thread)->isRunning()) {
        if (count >= 20) {
            MSG_ASSERT(count < 20, PGMTQ_MODULE, TEST_SOURCE);
            return;
        }
        thr_msleep(500);
        ++count;
    }
    (*tab->m_idcode_thread)->wait();
    QCoreApplication::sendPostedEvents(w, QEvent::MetaCall);
    emit tab->emit_idcode_thread_done();
    MSG_ASSERT(*tab->m_idcode_thread == NULL, PGMTQ_MODULE, TEST_SOURCE);
}

// Mended: a file that did not run (no cable chosen, work running, a file the
// player does not take) left the script going on as if it had; the trigger
// names why and fails.
std::string PGMTQ_TEST_FRAME_WND::test_frame_trigger_debugging_open_chain_log(const std::string& path)
{
    PGMTQ_FRAME_WND* w = frame();
    if (!w->m_manager->hardware_set()) return "no cable is chosen";
    if (!w->m_chain_debugging->open_log_button()->isEnabled()) return "the window is busy";
    const unsigned started = w->m_run->started_runs();
    bui_prepare_for_modal_dlg_if_in_test(pgmtq_tcl_command({"pgmtq_dlg_trigger_file_dialog", "-path", path}),
                                         MODAL_WAIT_MS);
    press(w->m_chain_debugging, w->m_chain_debugging->open_log_button());
    // The run the file started ends before the trigger returns, as a
    // limited chain test does (a script goes on with its result).
    w->m_run->wait_finished();
    if (w->m_run->started_runs() != started) return std::string();
    std::uint64_t size = 0;
    if (PGMTQ_RUN_DRIVER::count_file_lines(FIO_PATH(path), &size) == 0)
        return "the player takes no empty file and no line of 300 characters or more";
    return "the run did not start";
}

std::string PGMTQ_TEST_FRAME_WND::test_frame_trigger_debugging_run()
{
    PGMTQ_FRAME_WND* w = frame();
    if (std::string problem = press_problem(w, w->m_chain_debugging->run_button()); !problem.empty()) return problem;
    press(w->m_chain_debugging, w->m_chain_debugging->run_button());
    return std::string();
}

namespace {

// Why entry index cannot be picked from the list ("" when it can).
std::string entry_problem(const QComboBox* list, std::uint32_t index, const char* what)
{
    if (index < static_cast<std::uint32_t>(list->count())) return std::string();
    return "Invalid " + std::string(what) + " index " + std::to_string(index) + ": the list has " +
           std::to_string(list->count()) + " entries";
}

}  // namespace

// Mended: an index beyond the list ended the program with an internal error
// (a command) or left no entry picked, so that Run did nothing without a word
// (a state); it is refused and nothing changes.
std::string PGMTQ_TEST_FRAME_WND::test_frame_trigger_debugging_command_selection(std::uint32_t index)
{
    PGMTQ_CHAIN_DEBUGGING* tab = frame()->m_chain_debugging;
    if (std::string problem = entry_problem(tab->command_combobox(), index, "command"); !problem.empty())
        return problem;
    tab->setFocus(Qt::OtherFocusReason);
    tab->command_combobox()->setCurrentIndex(static_cast<int>(index));
    tab->on_change_command_combobox(static_cast<int>(index));
    return std::string();
}

std::string PGMTQ_TEST_FRAME_WND::test_frame_trigger_debugging_tap_state_selection(std::uint32_t index)
{
    PGMTQ_CHAIN_DEBUGGING* tab = frame()->m_chain_debugging;
    if (std::string problem = entry_problem(tab->tap_state_combobox(), index, "TAP state"); !problem.empty())
        return problem;
    tab->setFocus(Qt::OtherFocusReason);
    tab->tap_state_combobox()->setCurrentIndex(static_cast<int>(index));
    tab->on_change_tap_state_combobox(static_cast<int>(index));
    return std::string();
}

void PGMTQ_TEST_FRAME_WND::test_frame_trigger_debugging_set_clock(const std::string& tdi, const std::string& tdo,
                                                                  std::uint32_t value)
{
    PGMTQ_CHAIN_DEBUGGING* tab = frame()->m_chain_debugging;
    tab->setFocus(Qt::OtherFocusReason);
    const auto usable = [](QLineEdit* e) { return e->isEnabled() && !e->isReadOnly(); };
    if (value != 0 && usable(tab->clocks_edit())) tab->clocks_edit()->setText(QString::number(value));
    if (!tdi.empty() && usable(tab->tdi_edit())) tab->tdi_edit()->setText(QString::fromStdString(tdi));
    if (!tdo.empty() && usable(tab->tdo_edit())) tab->tdo_edit()->setText(QString::fromStdString(tdo));
}

void PGMTQ_TEST_FRAME_WND::test_frame_trigger_close()
{
    PGMTQ_FRAME_WND* w = frame();
    bui_prepare_for_modal_dlg_if_in_test("pgmtq_modal_dialog_accept", MODAL_WAIT_MS);
    MSG_ASSERT(w->m_active_tab_in_progress == 0xFF, PGMTQ_MODULE, TEST_SOURCE);
    w->close();
}

void PGMTQ_TEST_FRAME_WND::test_dlg_trigger_file_dialog(const std::string& path)
{
    bui_prepare_for_modal_dlg_if_in_test("pgmtq_modal_dialog_accept", MODAL_WAIT_MS);
    BUI_APP* app = bui_get_app();
    MSG_ASSERT(app != NULL, PGMTQ_MODULE, TEST_SOURCE);
    PFCQ_FILE_DLG* dialog = app->window_host()->findChild<PFCQ_FILE_DLG*>();
    // Dialogs without a parent are top-level windows of the shell.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (dialog == nullptr && top->isVisible()) dialog = qobject_cast<PFCQ_FILE_DLG*>(top);
    if (dialog == nullptr) return;
    if (auto* edit = dialog->findChild<QLineEdit*>()) edit->setText(QString::fromStdString(path));
}

std::string PGMTQ_TEST_FRAME_WND::test_frame_trigger_save_session_log(const std::string& path)
{
    PGMTQ_FRAME_WND* w = frame();
    bui_prepare_for_modal_dlg_if_in_test(pgmtq_tcl_command({"pgmtq_dlg_trigger_file_dialog", "-path", path}),
                                         MODAL_WAIT_MS);
    w->m_session_log->on_save_log();
    return w->m_session_log->m_save_error;
}
