// The chain debugger window in a real Qt (under Xvfb in CI): tabs, actions,
// settings, help, closing, the activity control, frequency answers, the
// debugging tab, the TAP diagram, the session log as SVF, the signal view
// and the Tcl triggers. Pictures of the window's parts go to the build's
// screenshots folder; no pixels are compared.
#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QGraphicsPixmapItem>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsView>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTimer>

#include <tcl.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

#include "chaindbg_test_fixture.h"
#include "core_general.h"
#include "core_settings.h"
#include "core_tclbind.h"
#include "core_threads.h"
#include "pgmtq_chain_debugging.h"
#include "pgmtq_chain_integrity.h"
#include "pgmtq_frame_wnd.h"
#include "pgmtq_run_driver.h"
#include "pgmtq_signal_debugging.h"
#include "pgmtq_tap_state.h"
#include "pgmtq_test.h"
#include "ui_settings.h"
#include "ui_widgets.h"

namespace {

using T = PGMTQ_TEST_FRAME_WND;
// Drives the chain debugger window against simulated cables and devices and checks its widgets,
// its session log and the state of the devices. Each test opens a window on a chain text through
// open(), acts on it by clicks, direct calls or Tcl commands, and looks inside it through T. The
// fixture sets up the interpreter before the window and deletes the window before the interpreter.
// The second fixture adds SVF files run from the window: start() returns while the run goes on,
// wait_finished() waits for its end, and expect_end() checks the closing lines and the restored
// widgets.
const std::string FENNICK = "cable EthernetFennick IP-1 server=labhost features=0x400 clock=6000000\n"
                            "device KRN58\ndummy\ndevice TMB52 idcode=none\n";
// A frequency request on this cable is answered as not supported, whereas FENNICK, the network
// cable, accepts one. It is the usual chain of the tests that need no clock control.
const std::string USB = "cable USB-Fennick USB-0\ndevice ORB140\ndevice KRN58\n";

// The folder is made first, since saving a pixmap does not create it. The result of the save is
// not checked, so a picture that cannot be written fails no test.
void save_picture(QWidget* widget, const std::string& name)
{
    QDir().mkpath(QString::fromStdString(PGMTQ_SCREENSHOT_DIR));
    widget->grab().save(pgmtq_screenshot(name));
}

// The fixture owns m_window. A test that deletes the window itself, or opens a second one, has to
// set m_window to null after the delete, or TearDown would delete it again.
class ChainDbgWindow : public ChainDbgTest {
protected:
    void SetUp() override
    {
        ChainDbgTest::SetUp();
        // Set before any window exists and removed in TearDown, so that it holds for the whole
        // test and does not reach the next one in the same process.
        qputenv("BRENMOR_REGTEST", "1");
        m_interp = Tcl_CreateInterp();
        ptcl_set_interpreter(m_interp);
    }
    void TearDown() override
    {
        // The window goes while its interpreter is still registered and alive, the reverse of the
        // order in which they came. If the test has already deleted it, m_window is null and the
        // delete does nothing.
        delete m_window;
        m_window = nullptr;
        ptcl_set_interpreter(nullptr);
        Tcl_DeleteInterp(m_interp);
        // Removed whether or not the test set it, so that a signal tab asked for by one test does
        // not appear in the next.
        cfg_remove_value("pgmtq_enable_signal_debugger");
        qunsetenv("BRENMOR_REGTEST");
        ChainDbgTest::TearDown();
    }

    // The window on the first cable of the chain text (none: no hardware).
    PGMTQ_FRAME_WND* open(const std::string& chain = std::string(), bool signal_tab = false)
    {
        // The cable is stored as the chosen one before the window is created, so the window comes
        // up on it. With an empty chain nothing is loaded or stored.
        if (!chain.empty()) {
            const PJI_HARDWARE hw = load(chain);
            cfgq_write_ulong(CFGQ_PROGRAMMER_SUBKEY, CFGQ_PGMWQ_PJI_PID, hw.persistent_id);
        }
        // The switch also has to be in place before the window is created, and it stays on for
        // windows that the same test opens later.
        if (signal_tab) cfg_set_value("pgmtq_enable_signal_debugger", "on");
        BUI_FRAME_INFO info;
        m_window = static_cast<PGMTQ_FRAME_WND*>(chaindbg_create_frame_wnd(BUI_FW_STATE_NORMAL, &info));
        return m_window;
    }

    std::vector<std::string> lines() const
    {
        // A copy of the log's text at this moment, top row first. Tests take its size before an
        // action to tell the new lines from the old ones.
        std::vector<std::string> out;
        PGMTQ_SESSION_LOG* log = T::session_log(m_window);
        for (int i = 0; i < log->count(); ++i) out.push_back(log->item(i)->text().toStdString());
        return out;
    }

    std::string tcl(const std::string& script, int* rc = nullptr)
    {
        // The result is the command's value on success and the error text on failure, so a test
        // that cares about the difference passes rc as well.
        const int r = Tcl_EvalEx(m_interp, script.c_str(), -1, TCL_EVAL_GLOBAL);
        if (rc) *rc = r;
        return Tcl_GetStringResult(m_interp);
    }

    Tcl_Interp* m_interp = nullptr;
    PGMTQ_FRAME_WND* m_window = nullptr;
};

TEST_F(ChainDbgWindow, TabsSettingsAndHardwareTitle)
{
    PGMTQ_FRAME_WND* w = open(USB);
    EXPECT_EQ(T::tab_widget(w)->count(), 2);
    EXPECT_EQ(T::tab_widget(w)->currentIndex(), 0);
    EXPECT_EQ(cfgq_read_ulong(CFGQ_PROGRAMMER_SUBKEY, CFGQ_PGMTQ_DEFINED_VALUE_STR), 1u);
    EXPECT_EQ(cfgq_read_ulong(CFGQ_PROGRAMMER_SUBKEY, CFGQ_PGMTQ_AUTO_SIGNED_STR), 1u);
    EXPECT_EQ(cfgq_read_ulong(CFGQ_PROGRAMMER_SUBKEY, CFGQ_PGMTQ_FLASH_VECTOR_CACHE_STR), 0u);
    // The sign extension setting of 1 has to show in both places, as the mark in the menu and in
    // the debugging tab.
    EXPECT_TRUE(T::msb_action(w)->isChecked());
    EXPECT_FALSE(T::flush_action(w)->isChecked());
    EXPECT_TRUE(T::debugging(w)->signed_extension());
    EXPECT_EQ(T::options_menu(w)->title(), "&Options");
    EXPECT_TRUE(T::chain_box(w)->title().startsWith("Device chain - USB-Fennick")) << T::chain_box(w)->title().toStdString();
    EXPECT_TRUE(T::tab_widget(w)->isEnabled());
    w->show();
    save_picture(w, "chaindbg_integrity_tab");
    T::tab_widget(w)->setCurrentIndex(1);
    save_picture(w, "chaindbg_debugging_tab");
    save_picture(T::tap_box(w), "chaindbg_tap_diagram");
}

TEST_F(ChainDbgWindow, WithoutACableOnlyTheMenusStayUsable)
{
    // With the ini switch, three tabs.
    PGMTQ_FRAME_WND* w = open(std::string(), true);
    EXPECT_EQ(T::tab_widget(w)->count(), 3);
    EXPECT_EQ(T::tab_widget(w)->currentIndex(), 0);
    EXPECT_EQ(T::chain_box(w)->title(), "Device chain - No Hardware");
    // The accessors return different widget types, and a braced list in a loop needs a single one,
    // hence the casts.
    for (QWidget* box : {static_cast<QWidget*>(T::tab_widget(w)), static_cast<QWidget*>(T::tap_box(w)),
                         static_cast<QWidget*>(T::chain_box(w)), static_cast<QWidget*>(T::log_box(w))})
        EXPECT_FALSE(box->isEnabled());
}

TEST_F(ChainDbgWindow, HelpContextAndRegistrationTool)
{
    PGM_TEST::TempDir dir;
    const std::string log = dir.path() + "/breg.log";
    // The variable is needed only around open(): the tool is started while the window is created,
    // and a process takes its environment at its start.
    qputenv("BRENMOR_BREG_LOG", QByteArray::fromStdString(log));
    PGMTQ_FRAME_WND* w = open(USB);
    qunsetenv("BRENMOR_BREG_LOG");
    QProcess* breg = w->findChild<QProcess*>();
    ASSERT_NE(breg, nullptr);
    ASSERT_TRUE(breg->waitForFinished(120000));  // a ceiling only: a busy machine starts it late
    std::ifstream in(log);
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(first, "--jtag");

    QKeyEvent f1(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
    QApplication::sendEvent(w, &f1);
    // The help library is looked up beside the module that holds the window's code.
    THR_DRL_HANDLE help = thr_drl_load(gen_get_module_path(reinterpret_cast<const void*>(&chaindbg_create_frame_wnd)) +
                                       "libui_help.so");
    ASSERT_NE(help, nullptr) << thr_drl_get_error();
    using COUNT = std::size_t (*)();
    using AT = const char* (*)(std::size_t);
    auto count = reinterpret_cast<COUNT>(thr_drl_find_function(help, "hlpq_context_count"));
    auto at = reinterpret_cast<AT>(thr_drl_find_function(help, "hlpq_context_at"));
    ASSERT_TRUE(count && at);
    // The count is unsigned, so count() - 1 on an empty list would wrap to a huge index. The
    // assertion stops the test before that.
    ASSERT_GE(count(), 1u);
    // The last entry is the newest context, the one that the F1 key just asked for.
    EXPECT_STREQ(at(count() - 1), "JTAG Chain Debugger");
}

TEST_F(ChainDbgWindow, ActivityStatesDisableRestoreAndRefuseClosing)
{
    // The signal tab is switched on because the cases below use tab index 2.
    PGMTQ_FRAME_WND* w = open(USB, true);
    w->show();
    struct CASE {
        quint8 tab;
        int disabled_a, disabled_b;
    };
    // Each case names the tab that works and the two others that must be closed to the user
    // meanwhile. One window serves all three, so restore_all must bring it back to idle each time.
    for (const CASE& c : {CASE{0, 1, 2}, CASE{1, 0, 2}, CASE{2, 0, 1}}) {
        SCOPED_TRACE(c.tab);
        T::disable_all_except_stop(w, c.tab);
        EXPECT_EQ(T::active_tab_in_progress(w), c.tab);
        EXPECT_FALSE(T::tab_widget(w)->isTabEnabled(c.disabled_a));
        EXPECT_FALSE(T::tab_widget(w)->isTabEnabled(c.disabled_b));
        EXPECT_TRUE(T::tab_widget(w)->isTabEnabled(c.tab));
        EXPECT_FALSE(T::hardware_action(w)->isEnabled());
        EXPECT_FALSE(T::session_log(w)->isEnabled());
        // Marking is off during an activity, and with it the clicks on the diagram, which would
        // otherwise ask for a state change in the middle of the work.
        EXPECT_FALSE(T::tap_scene(w)->marking_enabled());
        if (c.tab == 1) {
            EXPECT_TRUE(T::debugging(w)->stop_button()->isEnabled());
            EXPECT_FALSE(T::debugging(w)->run_button()->isEnabled());
        }
        // The refusal box is answered through the modal hook.
        bui_prepare_for_modal_dlg_if_in_test("pgmtq_modal_dialog_accept", 1000);
        // close() does not return until the refusal box is answered, so the answer had to be
        // prepared before this call.
        EXPECT_FALSE(w->close());
        EXPECT_TRUE(w->isVisible());
        // A second activity cannot start on top of the first. The refused call must leave the
        // first one in place, or restore_all below would fail its own check.
        PGM_TEST::expect_internal_error("m_active_tab_in_progress == 0xFF", "pgm/pgmtq/pgmtq_frame_wnd",
                                        [&] { T::disable_all_except_stop(w, 0); }, "PGMTQ");
        T::restore_all(w);
        // 0xFF stands for no activity, while 0 to 2 are the tabs.
        EXPECT_EQ(T::active_tab_in_progress(w), 0xFF);
        EXPECT_TRUE(T::tab_widget(w)->isTabEnabled(c.disabled_a));
        EXPECT_TRUE(T::hardware_action(w)->isEnabled());
    }
    // Restoring an idle window fails because 0xFF lies outside 0 to 2.
    PGM_TEST::expect_internal_error("m_active_tab_in_progress >= 0 && m_active_tab_in_progress <= 2",
                                    "pgm/pgmtq/pgmtq_frame_wnd", [&] { T::restore_all(w); }, "PGMTQ");
    PGM_TEST::expect_internal_error("active_tab >= 0 && active_tab <= 2", "pgm/pgmtq/pgmtq_frame_wnd",
                                    [&] { T::disable_all_except_stop(w, 3); }, "PGMTQ");
    PGM_TEST::expect_internal_error("Invalid tab", "pgm/pgmtq/pgmtq_frame_wnd", [&] { T::tab_changed(w, 5); },
                                    "PGMTQ");
    // The window closes now, which also shows that the refused calls above left no activity
    // behind.
    EXPECT_TRUE(w->close());
}

// The shell deletes the window at its end also while a test runs "until
// stopped" (a script that ends after starting it): the test is stopped and
// the window goes (it waited for the test for ever).
TEST_F(ChainDbgWindow, DeletingTheWindowStopsAnUnlimitedTest)
{
    PGMTQ_FRAME_WND* w = open(USB);
    // Without -limited the chain test runs until it is stopped, so run_start returns with the
    // thread still at work. A limited test would have ended inside run_start and left nothing to
    // stop.
    tcl("pgmtq_frame_trigger_integrity_iteration_test");
    int rc = -1;
    tcl("pgmtq_frame_trigger_integrity_run_start", &rc);
    ASSERT_EQ(rc, TCL_OK);
    // Both must hold before the delete, or the test would pass without a running thread to end.
    ASSERT_NE(T::idcode_thread(w), nullptr);
    ASSERT_TRUE(T::idcode_thread(w)->isRunning());
    std::atomic<bool> deleted{false};
    // The delete below blocks this thread if the window waits for its test, so only another thread
    // can report it. It looks every 100 ms, 1200 times, which makes two minutes, and then ends the
    // process with _Exit, which runs no destructors that could hang as well.
    std::thread watchdog([&deleted] {
        for (int i = 0; i < 1200 && !deleted; ++i) thr_msleep(100);
        if (!deleted) {
            std::fprintf(stderr, "the window was not deleted within two minutes\n");
            std::_Exit(1);
        }
    });
    delete m_window;
    m_window = nullptr;
    // Set before the join: the watchdog leaves its loop on this flag, and without it the join
    // would wait out the two minutes and the process would end with an error.
    deleted = true;
    watchdog.join();
}

// A chain test started while a single command holds the chain open: "Release
// JTAG Chain" is not usable while the test thread works on the chain (it
// stayed usable until the thread's own close reached the window).
TEST_F(ChainDbgWindow, ReleasingTheChainIsNotOfferedWhileAChainTestRuns)
{
    PGMTQ_FRAME_WND* w = open(USB);
    T::tab_widget(w)->setCurrentIndex(1);
    // A RUNTEST of 100 clocks in IDLE, executed at once. It leaves the chain open, which the next
    // two lines make sure of, since only an open chain can be released.
    T::debugging(w)->update_chain_debugging(0, 1, "100", QString(), true);
    ASSERT_TRUE(T::manager(w)->chain_open());
    ASSERT_TRUE(T::release_action(w)->isEnabled());
    T::tab_widget(w)->setCurrentIndex(0);
    tcl("pgmtq_frame_trigger_integrity_iteration_test");
    int rc = -1;
    tcl("pgmtq_frame_trigger_integrity_run_start", &rc);
    ASSERT_EQ(rc, TCL_OK);
    // The thread exists from here until the stop trigger, so the check that follows is made while
    // the test holds the chain.
    ASSERT_NE(T::idcode_thread(w), nullptr);
    EXPECT_FALSE(T::release_action(w)->isEnabled());
    // The trigger returns only when the test has ended, so the idle state can be checked without
    // another wait.
    tcl("pgmtq_frame_trigger_integrity_run_stop", &rc);
    EXPECT_EQ(rc, TCL_OK);
    EXPECT_EQ(T::active_tab_in_progress(w), 0xFF);
    // Still disabled, now for another reason: the test closed the chain at its end and there is
    // nothing left to release.
    EXPECT_FALSE(T::release_action(w)->isEnabled());
    EXPECT_FALSE(T::manager(w)->chain_open());
}

// Start without a cable and Stop with no test running wait for a button that
// nothing enables: the internal error comes at once, before any event is
// handled (it came after a minute of waiting).
TEST_F(ChainDbgWindow, RunStartAndStopOnAnIdleWindowFailAtOnce)
{
    // The triggers are called directly as functions and not through Tcl, which lets
    // expect_internal_error wrap the call itself.
    struct CASE {
        std::string chain;  // empty: no cable
        void (*trigger)();
    };
    // Start is disabled because there is no cable; Stop is disabled because the cable is there but
    // no test runs on it.
    for (const CASE& c : {CASE{"", &T::test_frame_trigger_integrity_run_start},
                          CASE{USB, &T::test_frame_trigger_integrity_run_stop}}) {
        SCOPED_TRACE(c.chain);
        PGMTQ_FRAME_WND* w = open(c.chain);
        bool events_handled = false;
        // A zero timer fires as soon as the event loop turns. If the flag is still false after the
        // call, the trigger gave up without handling a single event.
        QTimer::singleShot(0, w, [&events_handled] { events_handled = true; });
        PGM_TEST::expect_internal_error("button->isEnabled()", "pgm/pgmtq/pgmtq_test", c.trigger, "PGMTQ");
        EXPECT_FALSE(events_handled);
        EXPECT_EQ(T::active_tab_in_progress(w), 0xFF);
        EXPECT_EQ(T::idcode_thread(w), nullptr);
        // Each case needs a window of its own, as the cable is chosen before the window is
        // created.
        delete m_window;
        m_window = nullptr;
    }
}

// Start while a chain test runs until stopped waits for a button that only
// Stop's trigger enables: the internal error comes at once (it came after a
// minute), and the test goes on until Stop ends it.
TEST_F(ChainDbgWindow, RunStartWhileATestRunsUntilStoppedFailsAtOnce)
{
    PGMTQ_FRAME_WND* w = open(USB);
    tcl("pgmtq_frame_trigger_integrity_iteration_test");
    int rc = -1;
    tcl("pgmtq_frame_trigger_integrity_run_start", &rc);
    ASSERT_EQ(rc, TCL_OK);
    // Kept for comparison: after the refused start the window must still hold this very thread,
    // neither a new one nor none.
    PGMTQ_IDCODE_THREAD* thread = T::idcode_thread(w);
    ASSERT_NE(thread, nullptr);
    bool events_handled = false;
    QTimer::singleShot(0, w, [&events_handled] { events_handled = true; });
    PGM_TEST::expect_internal_error("button->isEnabled()", "pgm/pgmtq/pgmtq_test",
                                    &T::test_frame_trigger_integrity_run_start, "PGMTQ");
    EXPECT_FALSE(events_handled);
    EXPECT_EQ(T::idcode_thread(w), thread);
    // Activity 0 is the integrity tab, so the refused start has not ended or replaced the running
    // test.
    EXPECT_EQ(T::active_tab_in_progress(w), 0);
    tcl("pgmtq_frame_trigger_integrity_run_stop", &rc);
    EXPECT_EQ(rc, TCL_OK);
    EXPECT_EQ(T::idcode_thread(w), nullptr);
    EXPECT_EQ(T::active_tab_in_progress(w), 0xFF);
}

// A cable name that no attached cable has is refused with the cables
// attached; the cable chosen before stays, and nothing runs on it (the
// script went on to work on that cable).
TEST_F(ChainDbgWindow, JtagSetupTriggerRefusesACableThatIsNotAttached)
{
    PGMTQ_FRAME_WND* w = open(USB);
    // Read before the trigger, so that the check below compares with what the window had chosen
    // and not with a fixed name.
    const std::string before = T::manager(w)->current_hardware();
    int rc = -1;
    EXPECT_EQ(tcl("pgmtq_frame_trigger_jtag_setup -select NoSuchCable", &rc),
              "Can't select cable NoSuchCable: there is no such cable. Cables attached: USB-Fennick [USB-0]");
    EXPECT_EQ(rc, TCL_ERROR);
    EXPECT_EQ(T::manager(w)->current_hardware(), before);
    // An empty log shows that the refused setup started no work on the old cable.
    EXPECT_EQ(T::session_log(w)->count(), 0);
}

// The prepared answer waits for the GUI thread's own work, not the wall
// clock: a dialog that a busy machine shows late is still answered; one that
// shows after the GUI thread worked past the limit is not (a fallback timer
// ends it instead of leaving the test waiting). An answered question box has
// its OK pressed, as a user would (its caller reads the button).
TEST_F(ChainDbgWindow, ModalAnswerOutlastsAnIdleWait)
{
    open(USB, true);  // the window's Tcl commands answer the dialog
    struct CASE {
        bool busy;  // the GUI thread works, rather than waits, past the limit
        int result;
    };
    // Both cases let more than the limit of 1000 ms pass before the box appears; they differ only
    // in whether the thread computes or sleeps meanwhile.
    for (const CASE& c : {CASE{false, QMessageBox::Ok}, CASE{true, QDialog::Rejected}}) {
        SCOPED_TRACE(c.busy);
        bui_prepare_for_modal_dlg_if_in_test("pgmtq_modal_dialog_accept", 1000);
        if (c.busy) {
            // This clock counts only the processor time of the calling thread, so the loop really
            // works for 1100 ms, however long a loaded machine takes to grant it.
            timespec start{}, now{};
            ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
            do
                ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
            while ((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000 < 1100);
        } else {
            // Sleeping takes 1200 ms on the wall clock but hardly any processor time, so the
            // prepared answer must still be waiting for the box.
            thr_msleep(1200);
        }
        QMessageBox box(QMessageBox::Warning, "late", "late", QMessageBox::Ok | QMessageBox::Cancel);
        // The fallback for the unanswered case. With the box as its context the timer goes away
        // with it and cannot fire later on a box that no longer exists.
        QTimer::singleShot(3000, &box, [&box] { box.reject(); });
        // Pressing OK returns QMessageBox::Ok, whereas merely accepting the dialog would return
        // QDialog::Accepted, a different number. That is how the test tells a pressed button from
        // a closed dialog.
        EXPECT_EQ(box.exec(), c.result);
    }
}

TEST_F(ChainDbgWindow, FrequencyRequestsAndLogTypes)
{
    PGMTQ_FRAME_WND* w = open(FENNICK);
    pji_sim_enable_call_log(true);
    // Cleared after the window is open, so that the calls made while it started do not count
    // below.
    pji_sim_clear_call_log();
    bool result = false;
    EXPECT_EQ(T::run(w)->frequency_status(8000, &result), PGMTQ_SET_FREQ_DEFAULT);
    EXPECT_TRUE(result);
    // rfind with position 0 tests for a prefix. No lock among the calls means the default request
    // was answered without opening the cable.
    for (const std::string& c : pji_sim_call_log()) EXPECT_EQ(c.rfind("pji_lock(", 0), std::string::npos) << c;
    EXPECT_EQ(T::run(w)->frequency_status(5, &result), PGMTQ_SET_FREQ_OUT_OF_RANGE);
    // 1001 is refused and 1000 accepted, which tests the upper limit at its edge. The 8000 above
    // lies beyond that limit and still gets the default answer, so it is not treated as an
    // ordinary rate.
    EXPECT_EQ(T::run(w)->frequency_status(1001, &result), PGMTQ_SET_FREQ_OUT_OF_RANGE);
    EXPECT_EQ(T::run(w)->frequency_status(1000, &result), PGMTQ_SET_FREQ_DONE);
    EXPECT_TRUE(result);
    EXPECT_TRUE(T::manager(w)->tck_control());
    bool locked = false;
    // One lock anywhere among the calls is enough, so the results are joined with or.
    for (const std::string& c : pji_sim_call_log()) locked |= c.rfind("pji_lock(", 0) == 0;
    EXPECT_TRUE(locked);
    // The accepted request has locked the cable, so the chain is closed before the log is looked
    // at.
    T::manager(w)->close_chain();

    // A type without a meaning of its own, such as 7, is logged as Info, while 2 is an error.
    T::update_log(w, "seven", 7);
    T::update_log(w, "two", 2);
    const auto l = lines();
    ASSERT_GE(l.size(), 2u);
    EXPECT_EQ(l[l.size() - 2], "Info: seven");
    EXPECT_EQ(l.back(), "Error: two");
    // The old window must go before open() overwrites m_window, which holds the only pointer to
    // it.
    delete m_window;
    m_window = nullptr;

    pji_sim_reset();
    w = open(USB);
    EXPECT_EQ(T::run(w)->frequency_status(1000, &result), PGMTQ_SET_FREQ_NOT_SUPPORTED);
}

TEST_F(ChainDbgWindow, ParseTdiValue)
{
    PGMTQ_CHAIN_DEBUGGING* tab = T::debugging(open(USB));
    // n is the length in bits, msb switches the sign extension, and bytes is the value with its
    // lowest byte first.
    struct CASE {
        int n;
        const char* in;
        bool msb;
        bool ok;
        const char* digits;
        std::vector<std::uint8_t> bytes;
    };
    // In 12 bits 0xA5 has its top given bit set, so extension fills the free digit with ones: FA5,
    // stored as A5 0F. Without extension 0x8 becomes 008 and not FF8. The refused inputs are a
    // value of more than 16 bits, one without 0x, one with a digit that is not hexadecimal, and a
    // negative length.
    const CASE cases[] = {
        {10, "0x2A5", true, true, "2A5", {0xA5, 0x02}},
        {12, "0xA5", true, true, "FA5", {0xA5, 0x0F}},
        {12, "0x8", true, true, "FF8", {0xF8, 0x0F}},
        {12, "0x8", false, true, "008", {0x08, 0x00}},
        {10, "0x3ff", true, true, "3FF", {0xFF, 0x03}},
        {16, "0x12345", true, false, "", {}},
        {8, "3F", true, false, "", {}},
        {8, "0xG1", true, false, "", {}},
        {-8, "0x1", true, false, "", {}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(std::string(c.in) + " " + std::to_string(c.n));
        tab->set_signed_extension(c.msb);
        QString tdi = c.in;
        std::vector<std::uint8_t> bytes;
        // The text is both input and output: on success it comes back as upper-case digits without
        // the prefix, filled up to the full length.
        ASSERT_EQ(tab->parse_tdi_value(c.n, tdi, bytes), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(tdi.toStdString(), c.digits);
        EXPECT_EQ(tab->tdi_edit()->text().toStdString(), std::string("0x") + c.digits);
        // Only the bytes that the length needs are compared, so the parser may return a longer
        // buffer.
        bytes.resize(c.bytes.size());
        EXPECT_EQ(bytes, c.bytes);
    }
}

TEST_F(ChainDbgWindow, SingleCommandsAreValidatedRunAndLogged)
{
    PGMTQ_FRAME_WND* w = open(USB);
    T::tab_widget(w)->setCurrentIndex(1);
    PGMTQ_CHAIN_DEBUGGING* tab = T::debugging(w);
    struct CASE {
        int command, state;
        const char* clocks;
        const char* tdi;
        const char* last_line;
    };
    // Commands 0 to 3 are RUNTEST, SIR, SDR and STATE. The cases run in order on one tab, and the
    // state checks after the loop rely on the STATE command being the last.
    const CASE cases[] = {
        {0, 1, "0", "", "Error: Incorrect clock value"},
        {0, 1, "-5", "", "Error: Incorrect clock value"},
        {2, 0, "", "", "Error: Incorrect clock and TDI value"},
        {2, 0, "8", "", "Error: Incorrect TDI value"},
        {2, 0, "8", "3F", "Error: Incorrect clock and TDI value"},
        {0, 1, "100", "", "Command: RUNTEST IDLE 100 TCK;"},
        {3, 4, "", "", "Command: STATE DRSHIFT;"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.last_line);
        // With execute false the call only fills in the widgets; on_run then reads them and
        // validates, as the Run button would.
        tab->update_chain_debugging(c.command, c.state, c.clocks, QString(), false);
        // Typed straight into the entry, so that 3F without its 0x reaches the validation
        // unchanged.
        if (*c.tdi) static_cast<QLineEdit*>(tab->tdi_edit())->setText(c.tdi);
        tab->on_run();
        EXPECT_EQ(lines().back(), c.last_line);
    }
    // After STATE DRSHIFT the diagram has followed the command: current and target are both state
    // 4.
    EXPECT_EQ(T::tap_scene(w)->current_state(), 4);
    EXPECT_EQ(T::tap_scene(w)->target_state(), 4);
    tab->update_chain_debugging(1, 0, "10", "0x3FF", true);
    const std::string sir = lines().back();
    EXPECT_EQ(sir.rfind("Command: SIR 10 TDI (3FF);    !TDO (", 0), 0u) << sir;
    // The captured value depends on the device, so only its length is checked: three hexadecimal
    // digits for 10 bits and the closing bracket make 4 characters.
    EXPECT_EQ(sir.size(), std::string("Command: SIR 10 TDI (3FF);    !TDO (").size() + 4);

    // The end state picked for a scan comes back after another command.
    tab->command_combobox()->setCurrentIndex(1);
    tab->tap_state_combobox()->setCurrentIndex(1);
    // Switching away to RUNTEST replaces the list of end states; on the way back to SIR the tab
    // must pick index 1 again by itself.
    tab->command_combobox()->setCurrentIndex(0);
    tab->command_combobox()->setCurrentIndex(1);
    EXPECT_EQ(tab->tap_state_combobox()->currentIndex(), 1);
    // State 13 is the pause state of the IR column, so the diagram's target follows the restored
    // choice as well.
    EXPECT_EQ(T::tap_scene(w)->target_state(), 13);
}

TEST_F(ChainDbgWindow, TapDiagramGeometryMarkingAndClicks)
{
    // The scene is tested alone, without a window or a view.
    PGMTQ_TAP_STATE scene;
    ASSERT_EQ(scene.state_items().size(), 16);
    // The arrows and the click test use these positions, so they are compared exactly: state 8 is
    // eight rows of 35 below 20, at 300.
    EXPECT_EQ(scene.state_items()[0]->sceneBoundingRect(), QRectF(50, 20, 88, 20));
    EXPECT_EQ(scene.state_items()[8]->sceneBoundingRect(), QRectF(50, 300, 88, 20));
    EXPECT_EQ(scene.state_items()[9]->sceneBoundingRect(), QRectF(188, 90, 88, 20));
    EXPECT_EQ(scene.state_items()[15]->sceneBoundingRect(), QRectF(188, 300, 88, 20));
    EXPECT_EQ(scene.legend_items()[1]->sceneBoundingRect(), QRectF(188, 362.5, 88, 20));

    scene.update_tap_state(2, 9);
    // The states are stored, but nothing is marked before show_tap_marking.
    EXPECT_EQ(scene.look(2), PGMTQ_TAP_STATE::IDLE);
    scene.show_tap_marking();
    EXPECT_EQ(scene.look(2), PGMTQ_TAP_STATE::CURRENT);
    EXPECT_TRUE(scene.white_name(2));
    EXPECT_EQ(scene.look(9), PGMTQ_TAP_STATE::TARGET);
    scene.update_tap_state(5, 5);
    // One state is both current and target here, and the current look wins. State 9 has to lose
    // its earlier mark in the same update.
    EXPECT_EQ(scene.look(5), PGMTQ_TAP_STATE::CURRENT);
    EXPECT_EQ(scene.look(9), PGMTQ_TAP_STATE::IDLE);
    EXPECT_EQ(scene.look(16), PGMTQ_TAP_STATE::CURRENT);
    EXPECT_EQ(scene.look(17), PGMTQ_TAP_STATE::TARGET);

    QSignalSpy spy(&scene, &PGMTQ_TAP_STATE::emit_update_chain_debugging);
    // The event goes straight to the scene, so the scene position is set by hand. sendEvent
    // returns after the handler has run, and the spy can be read at once.
    const auto click = [&](QEvent::Type type, QPointF at, Qt::MouseButton button) {
        QGraphicsSceneMouseEvent e(type);
        e.setScenePos(at);
        e.setButton(button);
        QApplication::sendEvent(&scene, &e);
    };
    click(QEvent::GraphicsSceneMousePress, {60, 235}, Qt::LeftButton);  // Pause-DR
    // x = 138 is exactly the right edge of the box (50 + 88) and still counts as a hit.
    click(QEvent::GraphicsSceneMouseDoubleClick, {138, 235}, Qt::LeftButton);
    click(QEvent::GraphicsSceneMousePress, {150, 235}, Qt::LeftButton);  // between the columns
    click(QEvent::GraphicsSceneMousePress, {60, 235}, Qt::RightButton);
    // Of the four clicks only the first two ask for a state. The third hits no box and the fourth
    // is not the left button.
    ASSERT_EQ(spy.count(), 2);
    // Command 3 is STATE. State 6 covers y from 20 + 6 * 35 = 230 to 250, which holds 235. The
    // press asks without running and the double click runs.
    EXPECT_EQ(spy[0], (QList<QVariant>{3, 6, QString(), QString(), false}));
    EXPECT_EQ(spy[1], (QList<QVariant>{3, 6, QString(), QString(), true}));
    scene.clear_tap_marking();
    EXPECT_EQ(scene.look(16), PGMTQ_TAP_STATE::IDLE);
    // With the marking cleared the same click is ignored, so the count stays at 2.
    click(QEvent::GraphicsSceneMousePress, {60, 235}, Qt::LeftButton);
    EXPECT_EQ(spy.count(), 2);
}

TEST_F(ChainDbgWindow, SessionLogAsSvfAndReplay)
{
    PGM_TEST::TempDir dir;
    PGMTQ_SESSION_LOG& log = m_log;
    // The rows matter further down: the info line is row 0, the SIR row 1 and the RUNTEST row 2.
    log.update_session_log(std::string("Detected 2 device(s)"), PGMTQ_LOG_INFO);
    log.update_session_log(std::string("SIR 10 TDI (3FF);    !TDO (001)"), PGMTQ_LOG_COMMAND);
    log.update_session_log(std::string("RUNTEST IDLE 100 TCK;"), PGMTQ_LOG_COMMAND);
    const std::string path = dir.path() + "/log.svf";
    std::string error;
    const auto read = [&] {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    ASSERT_TRUE(log.save_as_svf(path, false, &error)) << error;
    // An exclamation mark starts a comment in SVF, so the info line stays readable without being
    // run. The commands are written without the "Command: " that the log shows before them.
    EXPECT_EQ(read(), "!Info: Detected 2 device(s)\nSIR 10 TDI (3FF);    !TDO (001)\nRUNTEST IDLE 100 TCK;\n");
    ASSERT_TRUE(log.save_as_svf(path, true, &error)) << error;
    // With the flag set only the commands are left in the file.
    EXPECT_EQ(read(), "SIR 10 TDI (3FF);    !TDO (001)\nRUNTEST IDLE 100 TCK;\n");
    // The folder does not exist and is not created, so opening the file fails and the error text
    // says so.
    EXPECT_FALSE(log.save_as_svf(dir.path() + "/missing/log.svf", false, &error));
    EXPECT_NE(error.find("Cannot open"), std::string::npos);

    QSignalSpy spy(&log, &PGMTQ_SESSION_LOG::emit_update_chain_debugging);
    log.update_session_log(std::string("STATE DRPAUSE;"), PGMTQ_LOG_COMMAND);
    // The tab in place of a blank checks that the log's parser accepts either between two words.
    log.update_session_log(std::string("RUNTEST\tDRPAUSE 7 TCK;"), PGMTQ_LOG_COMMAND);
    // Rows 3 and 4 are the two lines just added; executing a row turns its text back into a
    // command with its arguments.
    for (int row : {1, 3, 4}) {
        log.setCurrentRow(row);
        log.on_execute_command();
    }
    ASSERT_EQ(spy.count(), 3);
    // The digits come back without their 0x, and the captured TDO value is dropped, as it is a
    // result and no input.
    EXPECT_EQ(spy[0], (QList<QVariant>{1, 16, QString("10"), QString("3FF"), true}));
    EXPECT_EQ(spy[1], (QList<QVariant>{3, 6, QString(), QString(), true}));
    // For RUNTEST the second argument is not the state number: DRPAUSE is 2 here but 6 in the
    // STATE command above.
    EXPECT_EQ(spy[2], (QList<QVariant>{0, 2, QString("7"), QString(), true}));
}

TEST_F(ChainDbgWindow, RunningAFileNeedsHardwareAndAFile)
{
    PGM_TEST::TempDir dir;
    const std::string svf = dir.path() + "/run.svf";
    std::ofstream(svf) << "STATE RESET;\n";
    PGMTQ_FRAME_WND* w = open();
    // Without a cable the refusal is a message with an id, not a line in the session log.
    T::execute(w, svf);
    EXPECT_TRUE(m_messages.has_id(211000)) << m_messages.dump();
    delete m_window;
    m_window = nullptr;
    w = open(USB);
    for (const char* name : {"/missing.svf", "/blank.svf"}) {
        // Written in each round, although only the second one uses it; the missing file is never
        // created. Both cases end with the same warning.
        std::ofstream(dir.path() + "/blank.svf").close();
        T::execute(w, dir.path() + name);
        EXPECT_EQ(lines().back(), "Warning: Bad File or Blank File");
        // The refused file must leave neither an activity nor an open chain, or the next round
        // could not start.
        EXPECT_EQ(T::active_tab_in_progress(w), 0xFF);
        EXPECT_FALSE(T::manager(w)->chain_open());
    }
}

// With no cable chosen the buttons that the triggers press are disabled:
// nothing runs and the trigger fails with the cause (it went on as if it had
// acted). A file that the player refuses is a script-level case
// (tools/guihost), as the file dialog needs the shell's application.
TEST_F(ChainDbgWindow, TriggersWithoutACableFailWithTheCause)
{
    PGM_TEST::TempDir dir;
    // A real and valid file, so that the missing cable is the only reason left for the refusal.
    const std::string svf = dir.write("run.svf", "STATE RESET;\n");
    PGMTQ_FRAME_WND* w = open();
    T::tab_widget(w)->setCurrentIndex(1);
    struct CASE {
        std::string script;
        std::string result;
    };
    // The path goes through pgmtq_tcl_command, which keeps it one word for Tcl whatever characters
    // the folder's name holds.
    for (const CASE& c :
         {CASE{pgmtq_tcl_command({"pgmtq_frame_trigger_debugging_open_chain_log", "-path", svf}),
               "Can't run file " + svf + ": no cable is chosen"},
          CASE{"pgmtq_frame_trigger_integrity_test_chain", "Can't press Test JTAG Chain: no cable is chosen"},
          CASE{"pgmtq_frame_trigger_debugging_run", "Can't press Run: no cable is chosen"}}) {
        SCOPED_TRACE(c.script);
        int rc = -1;
        EXPECT_EQ(tcl(c.script, &rc), c.result);
        EXPECT_EQ(rc, TCL_ERROR);
    }
    // The counter shows that no run was started, not even one that ended again at once.
    EXPECT_EQ(T::run(w)->started_runs(), 0u);
    EXPECT_EQ(T::session_log(w)->count(), 0);
}

// SVF runs from the window on one ORB140: the run's lines in the session
// log, the widgets while it runs and after it.
class ChainDbgWindowRun : public ChainDbgWindow {
protected:
    // Starts the text as a file from the window and returns its path.
    std::string start(const std::string& text, const std::string& name = "run.svf")
    {
        const std::string path = m_dir.path() + "/" + name;
        // The stream is a temporary, closed and written out at the end of this statement, so the
        // window finds the complete file in the next one.
        std::ofstream(path) << text;
        T::execute(m_window, path);
        return path;
    }
    // The session-log lines from the given row on.
    std::vector<std::string> lines_from(std::size_t row) const
    {
        // The row is limited to the size of the log, so a row past the end gives an empty list and
        // not an invalid range.
        const std::vector<std::string> all = lines();
        return std::vector<std::string>(all.begin() + std::ptrdiff_t(std::min(row, all.size())), all.end());
    }
    // The run's closing lines: its end line, then the total time.
    void expect_end(const std::vector<std::string>& run_lines, const std::string& end_line)
    {
        // Guards the index size - 2 below. An ASSERT in a helper leaves only the helper, so the
        // calling test goes on after a failure here.
        ASSERT_GE(run_lines.size(), 2u);
        EXPECT_EQ(run_lines[run_lines.size() - 2], end_line);
        const std::string& total = run_lines.back();
        EXPECT_EQ(total.rfind("Info: Total time is: ", 0), 0u) << total;
        // The last nine characters are the length of " seconds;". The time itself varies and is
        // not compared.
        EXPECT_EQ(total.substr(total.size() - 9), " seconds;") << total;
        // From here on each run, however it ended, must have given the window back: no activity,
        // the widgets usable, Stop disabled and the chain closed.
        EXPECT_EQ(T::active_tab_in_progress(m_window), 0xFF);
        EXPECT_TRUE(T::tab_widget(m_window)->isTabEnabled(0));
        EXPECT_TRUE(T::hardware_action(m_window)->isEnabled());
        EXPECT_TRUE(T::session_log(m_window)->isEnabled());
        EXPECT_TRUE(T::debugging(m_window)->run_button()->isEnabled());
        EXPECT_FALSE(T::debugging(m_window)->stop_button()->isEnabled());
        EXPECT_FALSE(T::manager(m_window)->chain_open());
        EXPECT_FALSE(T::manager(m_window)->tck_control());
        EXPECT_FALSE(T::run(m_window)->running());
    }
    // Looks up the first cable anew and reads the device at position 0, so it shows what the
    // commands really did to the device and not what the window believes.
    PJI_SIM_DEVICE_STATE device()
    {
        PJI_HARDWARE hw{};
        EXPECT_EQ(pji_find_hardware(1u, &hw, 0), PJI_NO_ERROR);
        PJI_SIM_DEVICE_STATE state;
        EXPECT_EQ(pji_sim_get_device_state(hw.chain, 0, &state), PJI_NO_ERROR);
        return state;
    }

    PGM_TEST::TempDir m_dir;
};

// With a single device in the chain the scans of a file reach it directly, with no other device's
// register in the path.
const std::string ONE_FPGA = "cable USB-Fennick USB-0\ndevice ORB140\n";

TEST_F(ChainDbgWindowRun, BothProgressLinesReachAHundredThenSuccessAndTotalTime)
{
    PGMTQ_FRAME_WND* w = open(ONE_FPGA);
    T::tab_widget(w)->setCurrentIndex(1);
    PGMTQ_CHAIN_DEBUGGING* tab = T::debugging(w);
    // A single scan first: its ENDIR and ENDDR lines are written once.
    tab->update_chain_debugging(1, 0, "10", "0x3FF", true);
    const std::size_t first = lines().size();
    // The run is still going when this returns, so the checks before wait_finished see the window
    // at work.
    const std::string path = start("SIR 10 TDI (3FF);\nRUNTEST IDLE 100 TCK;\n");
    // Only the debugging tab's Stop is usable while it runs.
    EXPECT_EQ(T::active_tab_in_progress(w), 1);
    EXPECT_FALSE(T::tab_widget(w)->isTabEnabled(0));
    EXPECT_TRUE(tab->stop_button()->isEnabled());
    EXPECT_FALSE(tab->run_button()->isEnabled());
    EXPECT_FALSE(T::release_action(w)->isEnabled());
    EXPECT_FALSE(T::hardware_action(w)->isEnabled());
    EXPECT_FALSE(T::session_log(w)->isEnabled());
    T::run(w)->wait_finished();
    const std::vector<std::string> run_lines = lines_from(first);
    // Exactly four lines: each progress ends as one line at 100 %, followed by the end line and
    // the total time.
    ASSERT_EQ(run_lines.size(), 4u) << ::testing::PrintToString(run_lines);
    EXPECT_EQ(run_lines[0], "Info: Parsing Progress: 100 %");
    EXPECT_EQ(run_lines[1], "Info: Execution progress: 100 %");
    expect_end(run_lines, "Info: Success to execute file: " + path);
    EXPECT_EQ(T::run(w)->result(), PGMTQ_RUN_SUCCESS);
    // The RUNTEST in IDLE is the last statement of the file, and the device is left in that state
    // after the run.
    EXPECT_EQ(device().tap_state, PJI_TAP_STATE::RUN_TEST_IDLE);

    // The run may have left other end states: the next scan writes them again.
    const std::size_t after = lines().size();
    tab->update_chain_debugging(1, 0, "10", "0x3FF", true);
    const std::vector<std::string> next = lines_from(after);
    EXPECT_NE(std::find(next.begin(), next.end(), "Command: ENDIR IDLE;"), next.end())
        << ::testing::PrintToString(next);
}

TEST_F(ChainDbgWindowRun, AParseErrorAVerifyFailureAndAUserStopEachEndTheRun)
{
    PGMTQ_FRAME_WND* w = open(ONE_FPGA);
    T::tab_widget(w)->setCurrentIndex(1);
    PGMTQ_CHAIN_DEBUGGING* tab = T::debugging(w);
    // The stop is pressed (as a user would) once the first record is done.
    const auto press_stop = [tab](std::uint32_t records, std::uint64_t) {
        // The click is queued to the tab's own thread and not made inside the hook. The test for
        // the enabled button covers a run that ended before the click is handled. Reacting to the
        // first record alone gives a single click.
        if (records == 1)
            QMetaObject::invokeMethod(
                tab, [tab] { if (tab->stop_button()->isEnabled()) tab->stop_button()->click(); },
                Qt::QueuedConnection);
    };
    struct CASE {
        const char* text;
        PGMTQ_RUN_RESULT result;
        const char* before_path;
        const char* after_path;
    };
    // The first file fails on its second line. The second expects 32 zero bits, which the device
    // does not deliver. The third has 4000000000 clocks to go after its first record, so it is
    // still running when Stop is pressed.
    const CASE cases[] = {
        {"SDR 8 TDI (00);\nBOGUS;\nSDR 8 TDI (00);\n", PGMTQ_RUN_PARSE_FAILED, "Error: Fail to parse file: ", ""},
        {"SDR 32 TDI (0) TDO (00000000);\nRUNTEST 100 TCK;\n", PGMTQ_RUN_VERIFY_FAILED,
         "Error: Fail to verify file: ", ""},
        {"RUNTEST 1 TCK;\nRUNTEST 4000000000 TCK;\n", PGMTQ_RUN_STOPPED, "Info: Execution of ", " stopped by user"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.text);
        const std::size_t first = lines().size();
        // The hook is cleared in each round because all cases share one window, and it has to be
        // set before the run starts.
        T::run(w)->m_record_hook = nullptr;
        if (c.result == PGMTQ_RUN_STOPPED) T::run(w)->m_record_hook = press_stop;
        const std::string path = start(c.text);
        ASSERT_TRUE(T::run(w)->running());
        T::run(w)->wait_finished();
        EXPECT_EQ(T::run(w)->result(), c.result);
        const std::vector<std::string> run_lines = lines_from(first);
        // The path stands inside the end line, with text after it only in the stopped case.
        expect_end(run_lines, c.before_path + path + c.after_path);
        if (c.result == PGMTQ_RUN_PARSE_FAILED)
            EXPECT_NE(std::find(run_lines.begin(), run_lines.end(), "Error: Invalid command at line 2"),
                      run_lines.end())
                << ::testing::PrintToString(run_lines);
    }
    // Stopping with no run in progress finds no parser and is an internal error.
    PGM_TEST::expect_internal_error("m_parser != NULL", "pgm/pgmtq/pgmtq_frame_wnd", [&] { T::stop_execute(w); },
                                    "PGMTQ");
}

TEST_F(ChainDbgWindowRun, AFrequencyRequestOfARunReopensTheNetworkCable)
{
    open("cable EthernetFennick IP-1 server=labhost\ndevice ORB140\n");
    pji_sim_enable_call_log(true);
    // Cleared after the window is open, so that only the locks of the run are counted.
    pji_sim_clear_call_log();
    const std::string path = start("FREQUENCY 1E6 HZ;\nSIR 10 TDI (3FF);\n");
    T::run(m_window)->wait_finished();
    // The log was empty before the run, so all of its lines can be given to the check.
    expect_end(lines(), "Info: Success to execute file: " + path);
    // Opened at the cable's clock for the run, then again at 1000 kHz.
    int locks = 0;
    for (const std::string& c : pji_sim_call_log()) locks += c.rfind("pji_lock(", 0) == 0 ? 1 : 0;
    EXPECT_EQ(locks, 2);
}

// Work that closes the chain while it runs (a run's clock change on a
// network cable, the chain read of signal debugging) keeps "Hardware Setup"
// disabled until it ends (the closed chain enabled it, and a cable chosen
// then was used by the running work).
TEST_F(ChainDbgWindowRun, HardwareSetupStaysDisabledWhileWorkClosesTheChain)
{
    struct CASE {
        const char* chain;
        bool signal;  // signal debugging, else an SVF run with a FREQUENCY statement
    };
    for (const CASE& c : {CASE{"cable EthernetFennick IP-1 server=labhost\ndevice ORB140\n", false},
                          CASE{"cable USB-Fennick USB-0\ndevice BRM52D\ndevice ORB140\n", true}}) {
        SCOPED_TRACE(c.chain);
        pji_sim_reset();
        PGMTQ_FRAME_WND* w = open(c.chain, c.signal);
        // -1 means never read. Were the callback not to run, the check for 0 at the end would fail
        // instead of passing unnoticed.
        int enabled_while_running = -1;
        if (c.signal) {
            PGMTQ_SIGNAL_DEBUGGING* tab = T::signal(w);
            // Between two samples, as a user's click would come.
            QTimer::singleShot(0, tab, [&, tab] {
                // Read while the work still goes on; afterwards the action is enabled again and
                // would tell nothing.
                enabled_while_running = T::hardware_action(w)->isEnabled();
                tab->stop_button()->click();
            });
            // The click returns only when signal debugging has ended. The timer was therefore set
            // before it and fires while the tab handles events between samples.
            tab->debug_button()->click();
        } else {
            T::tab_widget(w)->setCurrentIndex(1);
            PGMTQ_CHAIN_DEBUGGING* tab = T::debugging(w);
            // Once the FREQUENCY statement is done, the state is read and Stop pressed.
            T::run(w)->m_record_hook = [&, tab](std::uint32_t records, std::uint64_t) {
                // The FREQUENCY statement is the first record, so at this point the chain has just
                // been reopened at the new clock.
                if (records != 1) return;
                QMetaObject::invokeMethod(
                    tab,
                    [&, tab] {
                        enabled_while_running = T::hardware_action(w)->isEnabled();
                        if (tab->stop_button()->isEnabled()) tab->stop_button()->click();
                    },
                    Qt::QueuedConnection);
            };
            // The long RUNTEST keeps the run alive until the queued read and click are handled.
            start("FREQUENCY 1E6 HZ;\nRUNTEST 4000000000 TCK;\n");
            T::run(w)->wait_finished();
            EXPECT_EQ(T::run(w)->result(), PGMTQ_RUN_STOPPED);
        }
        EXPECT_EQ(enabled_while_running, 0);
        EXPECT_EQ(T::active_tab_in_progress(w), 0xFF);
        // Enabled again, so the 0 above came from the running work and not from an action that
        // stays disabled.
        EXPECT_TRUE(T::hardware_action(w)->isEnabled());
        delete m_window;
        m_window = nullptr;
    }
}

TEST_F(ChainDbgWindowRun, ALogSavedAsSvfRunsBackToTheSameState)
{
    PGMTQ_FRAME_WND* w = open(ONE_FPGA);
    T::tab_widget(w)->setCurrentIndex(1);
    PGMTQ_CHAIN_DEBUGGING* tab = T::debugging(w);
    // The four commands are RUNTEST, SIR, SDR and STATE, each executed at once; together they set
    // the instruction, the data register and the final state that are compared below.
    tab->update_chain_debugging(0, 1, "100", QString(), true);
    tab->update_chain_debugging(1, 0, "10", "0x3FF", true);
    tab->update_chain_debugging(2, 0, "32", "0x12345678", true);
    tab->update_chain_debugging(3, 6, "", "", true);
    // Read before the chain is closed and the file is run, as the replay works on the same
    // simulated device.
    const PJI_SIM_DEVICE_STATE commands = device();
    EXPECT_EQ(commands.tap_state, PJI_TAP_STATE::PAUSE_DR);

    const std::string saved = m_dir.path() + "/session.svf";
    std::string error;
    ASSERT_TRUE(T::session_log(w)->save_as_svf(saved, false, &error)) << error;
    // The single commands left the chain open; it is closed so that the run starts by opening it
    // itself.
    T::manager(w)->close_chain();
    const std::size_t first = lines().size();
    T::execute(w, saved);
    T::run(w)->wait_finished();
    const std::vector<std::string> run_lines = lines_from(first);
    expect_end(run_lines, "Info: Success to execute file: " + saved);
    const PJI_SIM_DEVICE_STATE replayed = device();
    // The last statement of the saved log is STATE DRPAUSE, so a run that went on to another state
    // at its end would show up here.
    EXPECT_EQ(replayed.tap_state, commands.tap_state);
    EXPECT_EQ(replayed.instruction, commands.instruction);
    EXPECT_EQ(replayed.dr_length, commands.dr_length);
    EXPECT_EQ(replayed.dr_shift, commands.dr_shift);
}

TEST_F(ChainDbgWindow, SignalViewDrawsAndEndsWithoutTableDevices)
{
    // A 1 runs at y = 0 and a 0 at y = 20, as y grows downwards in a scene. The change from the
    // second sample to the third is the vertical step at x = 30.
    const QPainterPath path = PGMTQ_SIGNAL_SCENE::waveform({1, 1, 0}, 10);
    std::vector<QPointF> points;
    for (int i = 0; i < path.elementCount(); ++i) points.emplace_back(path.elementAt(i).x, path.elementAt(i).y);
    const std::vector<QPointF> expected = {{0, 0}, {20, 0}, {30, 0}, {30, 20}, {40, 20}};
    EXPECT_EQ(points, expected);

    PGMTQ_DEBUG_DEVICES devices;
    devices.push_back(std::make_unique<PGMTQ_DEBUG_DEVICE>());
    for (const char* name : {"nCONFIG", "nSTATUS", "CONF_DONE"}) {
        auto s = std::make_unique<PGMTQ_DEBUG_SIGNAL>();
        s->name = name;
        // Twenty samples at a step of 10 take 200 of the scene's width; the 300 expected below
        // includes 100 more.
        s->datas.assign(20, 1);
        devices.back()->debug_signals.push_back(std::move(s));
    }
    PGMTQ_SIGNAL_SCENE scene;
    scene.draw_signals(devices, 10);
    EXPECT_EQ(scene.sceneRect().width(), 300);

    PGMTQ_FRAME_WND* w = open(USB, true);
    PGMTQ_SIGNAL_DEBUGGING* tab = T::signal(w);
    ASSERT_NE(tab, nullptr);
    QSignalSpy start(tab, &PGMTQ_SIGNAL_DEBUGGING::emit_signal_debugging_start);
    QSignalSpy stop(tab, &PGMTQ_SIGNAL_DEBUGGING::emit_signal_debugging_stop);
    // The chain holds no device that the tab can sample, so it starts and stops again inside this
    // click. Both signals are counted without waiting.
    tab->debug_button()->click();
    EXPECT_EQ(start.count(), 1);
    EXPECT_EQ(stop.count(), 1);
    EXPECT_TRUE(tab->debug_button()->isEnabled());
    EXPECT_FALSE(tab->stop_button()->isEnabled());
    EXPECT_EQ(T::active_tab_in_progress(w), 0xFF);
    T::tab_widget(w)->setCurrentIndex(2);
    w->show();
    save_picture(w, "chaindbg_signal_tab");
}

TEST_F(ChainDbgWindow, AFailedSampleEndsSignalDebuggingWithAnErrorLine)
{
    PGMTQ_FRAME_WND* w = open("cable USB-Fennick USB-0\ndevice BRM52D\ndevice ORB140\n", true);
    PGMTQ_SIGNAL_DEBUGGING* tab = T::signal(w);
    QSignalSpy stop(tab, &PGMTQ_SIGNAL_DEBUGGING::emit_signal_debugging_stop);
    // Injected after the window is open, so that the fault meets the sampling and not the start of
    // the window.
    pji_sim_inject_fault("pji_flush", 1, PJI_BAD_JTAG_CHAIN);
    tab->debug_button()->click();
    // One stop signal also for a failed sample, as the window relies on it to leave the activity.
    EXPECT_EQ(stop.count(), 1);
    EXPECT_EQ(lines().back(), "Error: Signal debugging stopped: the boundary-scan sample failed");
    EXPECT_TRUE(tab->debug_button()->isEnabled());
    EXPECT_EQ(T::active_tab_in_progress(w), 0xFF);
    EXPECT_EQ(tab->text_scene()->items().size(), 4);  // the title and three signal names
}

TEST_F(ChainDbgWindow, TriggerOptionsAndQuotedAnswers)
{
    PGMTQ_FRAME_WND* w = open(USB);
    struct CASE {
        const char* script;
        int rc;
    };
    // -l fits both -limited and -long_help and is refused, while -li and -lo are clear. The lists
    // have 4 entries, so index 4 is the first one past the end. 4294967295 is the largest 32-bit
    // number and would be -1 in a signed integer.
    for (const CASE& c : {CASE{"pgmtq_frame_trigger_integrity_iteration_test -l", TCL_ERROR},
                          CASE{"pgmtq_frame_trigger_integrity_iteration_test -li -iter 3", TCL_OK},
                          CASE{"pgmtq_frame_trigger_integrity_iteration_test -lo", TCL_OK},
                          CASE{"pgmtq_frame_trigger_debugging_set_clock -t 5", TCL_ERROR},
                          CASE{"pgmtq_frame_trigger_debugging_open_chain_log", TCL_ERROR},
                          // Values the window's lists and entry never take are refused.
                          CASE{"pgmtq_frame_trigger_debugging_command_selection -index 4", TCL_ERROR},
                          CASE{"pgmtq_frame_trigger_debugging_tap_state_selection -index 4", TCL_ERROR},
                          CASE{"pgmtq_frame_trigger_integrity_iteration_test -li -iter 10000", TCL_ERROR},
                          CASE{"pgmtq_frame_trigger_integrity_iteration_test -li -iter 4294967295", TCL_ERROR}}) {
        SCOPED_TRACE(c.script);
        int rc = -1;
        tcl(c.script, &rc);
        EXPECT_EQ(rc, c.rc);
    }
    // The 3 comes from the accepted -li case; the refused values after it have not touched the
    // entry.
    EXPECT_EQ(T::integrity(w)->iteration_edit()->text(), "3");
    EXPECT_EQ(tcl("pgmtq_frame_trigger_debugging_command_selection -index 7"),
              "Invalid command index 7: the list has 4 entries");
    // The refused indexes have left the selections where they were.
    EXPECT_EQ(T::debugging(w)->command_combobox()->currentIndex(), 0);
    EXPECT_EQ(T::debugging(w)->tap_state_combobox()->currentIndex(), 1);
    // An abbreviation that fits more than one option gives 0, just as the failing -l above.
    EXPECT_EQ(pgmtq_lookup_argument("pgmtq_frame_trigger_integrity_iteration_test", "l"), 0);
    EXPECT_EQ(pgmtq_lookup_argument("pgmtq_frame_trigger_integrity_iteration_test", "li"), PGMTQ_ARG_LIMITED);
    EXPECT_EQ(pgmtq_lookup_argument("pgmtq_frame_trigger_integrity_iteration_test", "lo"), PGMTQ_ARG_LONG_HELP);
    EXPECT_EQ(pgmtq_lookup_argument("pgmtq_modal_dialog_accept", ""), PGMTQ_ARG_EMPTY);

    tcl("pgmtq_frame_trigger_tab_selection -tab 1");
    EXPECT_EQ(T::tab_widget(w)->currentIndex(), 1);
    // Tab 2 does not exist without the signal switch, so the window stays on tab 1.
    tcl("pgmtq_frame_trigger_tab_selection -tab 2");
    EXPECT_EQ(T::tab_widget(w)->currentIndex(), 1);
    tcl("pgmtq_frame_trigger_debugging_command_selection -index 0");
    tcl("pgmtq_frame_trigger_debugging_set_clock -v 5");
    EXPECT_EQ(T::debugging(w)->clocks_edit()->text(), "5");
    EXPECT_EQ(tcl("pgmtq_modal_dialog_accept"), "1");
    EXPECT_NE(tcl("pgmtq_modal_dialog_accept -h"), "1");

    // A path that holds quote, dollar and bracket stays one word of data.
    const std::string path = "/tmp/a \"b\" $c [d].svf";
    const std::string answer = pgmtq_tcl_command({"pgmtq_dlg_trigger_file_dialog", "-path", path});
    // Reading the answer back as a Tcl list shows what Tcl itself makes of it: the command, -path
    // and the path have to be exactly three words.
    Tcl_Obj* list = Tcl_NewStringObj(answer.c_str(), -1);
    // The reference keeps the list alive while its elements are read. The words belong to the
    // list, so they must not be used after the count is given back.
    Tcl_IncrRefCount(list);
    int n = 0;
    Tcl_Obj** words = nullptr;
    ASSERT_EQ(Tcl_ListObjGetElements(m_interp, list, &n, &words), TCL_OK);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(std::string(Tcl_GetString(words[2])), path);
    Tcl_DecrRefCount(list);

    // A limited test ends inside run_start and leaves the window idle.
    tcl("pgmtq_frame_trigger_integrity_iteration_test -limited -iter 2");
    int rc = -1;
    tcl("pgmtq_frame_trigger_integrity_run_start", &rc);
    EXPECT_EQ(rc, TCL_OK);
    // No thread is left when the trigger returns, unlike after a start without a limit, which
    // needs the stop trigger.
    EXPECT_EQ(T::idcode_thread(w), nullptr);
    EXPECT_EQ(T::active_tab_in_progress(w), 0xFF);
}

}  // namespace
