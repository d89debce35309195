// The chain debugger window: construction, layout, wiring, actions, menus,
// settings, help and closing, the activity control and its slots, and the
// window side of an SVF run.
#include "pgmtq_frame_wnd.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QCloseEvent>
#include <QGraphicsView>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <memory>

#include "core_general.h"
#include "core_memory.h"
#include "core_settings.h"
#include "core_tclbind.h"
#include "core_testhooks.h"
#include "core_threads.h"
#include "pgmio_device_export.h"
#include "pgmtq_chain_integrity.h"
#include "pgmtq_device_chain.h"
#include "pgmtq_manager.h"
#include "pgmtq_msg.h"
#include "pgmtq_run_driver.h"
#include "pgmtq_session_log.h"
#include "pgmtq_signal_debugging.h"
#include "pgmtq_tap_state.h"
#include "ui_settings.h"

namespace {

constexpr const char FRAME_WND_SOURCE[] = "pgm/pgmtq/pgmtq_frame_wnd";
const MEM_INITIALIZER s_memory("PGMTQ");

// The folder of this library, where its helper libraries and programs sit.
std::string own_folder()
{
    // The address of a function in this library leads to the library's own file, not to the
    // program that loaded it.
    return gen_get_module_path(reinterpret_cast<const void*>(&chaindbg_create_frame_wnd));
}

bool read_option(const char* name)
{
    // A stored number other than 1 reads as off.
    return cfgq_read_ulong(CFGQ_PROGRAMMER_SUBKEY, name) == 1;
}

void write_option(const char* name, bool value)
{
    cfgq_write_ulong(CFGQ_PROGRAMMER_SUBKEY, name, value ? 1 : 0);
}

}  // namespace

// The window's SVF run: the run driver with its lines in the session log
// and the window's widgets following the run's start and end.
class PGMTQ_WINDOW_RUN : public PGMTQ_RUN_DRIVER {
public:
    // The base class gets a reference to the manager, so the window must have created it before
    // this object and must delete it afterwards.
    explicit PGMTQ_WINDOW_RUN(PGMTQ_FRAME_WND* window) : PGMTQ_RUN_DRIVER(*window->m_manager), m_window(window) {}
    ~PGMTQ_WINDOW_RUN() override
    {
        // Ended here, while the overrides still reach the window.
        if (running()) stop();
    }

protected:
    int append_line(const QString& text, PGMTQ_LOG_TYPE type) override
    {
        m_window->m_session_log->update_session_log(text, type);
        // The row of the line just added, which replace_line() later needs to rewrite progress in
        // place: a fifth line gives row 4.
        return m_window->m_session_log->count() - 1;
    }
    void replace_line(int row, const QString& text) override
    {
        m_window->m_session_log->set_progress_line(row, text);
    }
    void run_starting() override
    {
        // The run uses the chain, so it must not be released from the menu meanwhile. The call
        // below marks tab 1 as busy and leaves Stop as the usable control of that tab.
        m_window->m_release_chain_action->setEnabled(false);
        m_window->on_disable_all_widget_except_stop(1);
    }
    void run_ended() override
    {
        // Restoring comes first because it needs the activity mark that is still set. The reset
        // then enables the command fields, which the restore leaves disabled, and returns the tab
        // to its first state.
        m_window->on_restore_all_widget();
        m_window->m_chain_debugging->reset_chain_debugging();
    }

private:
    PGMTQ_FRAME_WND* m_window;
};

// Creates the parts in order of need: the log and the chain scene go into the manager, the manager
// into the tabs. Then come the layout, the connections, the actions with their menus and settings,
// and last the run object, which uses nearly all of these.
PGMTQ_FRAME_WND::PGMTQ_FRAME_WND(BUI_FRAME_INFO* info, BUI_FW_STATE_ENUM state, QWidget* parent,
                                 Qt::WindowFlags flags)
    : BUI_FRAME_WND(info, state, parent, flags)
{
    // The signals below carry these types; Qt must know them by name to copy them into a queued
    // call.
    qRegisterMetaType<FIO_PATH>("FIO_PATH");
    qRegisterMetaType<MSG_POST*>("MSG_POST*");
    setWindowTitle(tr("JTAG Chain Debugger"));
    m_device_chain_box = new QGroupBox(tr("Device chain"));
    m_session_log_box = new QGroupBox(tr("Session log"));
    m_session_log = new PGMTQ_SESSION_LOG(nullptr);
    m_tap_state_box = new QGroupBox(tr("TAP state"));
    m_tap_state_scene = new PGMTQ_TAP_STATE(nullptr);
    m_tap_state_view = new QGraphicsView(m_tap_state_scene);
    m_tap_state_view->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    m_tap_state_view->setMinimumWidth(306);
    m_tap_state_view->setMinimumHeight(405);
    m_device_chain_scene = new PGMTQ_DEVICE_CHAIN(nullptr);
    m_device_chain_view = new QGraphicsView(m_device_chain_scene);
    m_device_chain_view->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_device_chain_view->setFixedHeight(150);
    m_manager = new PGMTQ_MANAGER(m_session_log, m_device_chain_scene);
    m_tab_widget = new QTabWidget;
    m_chain_debugging = new PGMTQ_CHAIN_DEBUGGING(m_manager, m_tab_widget);
    m_chain_integrity = new PGMTQ_CHAIN_INTEGRITY(m_manager, m_tab_widget);
    m_tab_widget->addTab(m_chain_integrity, tr("JTAG Chain &Integrity"));
    m_tab_widget->addTab(m_chain_debugging, tr("JTAG Chain &Debugging"));
    // The height is taken from the pages present at this point, the integrity and debugging tabs.
    m_tab_widget->setFixedHeight(m_tab_widget->sizeHint().height());
    m_tab_widget->setMinimumWidth(m_tab_widget->sizeHint().width());

    auto* central = new QWidget;
    auto* grid = new QGridLayout(central);
    grid->addWidget(m_tab_widget, 0, 0);
    auto* chain_layout = new QVBoxLayout(m_device_chain_box);
    chain_layout->addWidget(m_device_chain_view);
    m_device_chain_box->setFixedHeight(m_device_chain_box->sizeHint().height());
    grid->addWidget(m_device_chain_box, 1, 0);
    auto* tap_layout = new QVBoxLayout(m_tap_state_box);
    tap_layout->addWidget(m_tap_state_view);
    m_tap_state_box->setFixedSize(m_tap_state_box->sizeHint());
    grid->addWidget(m_tap_state_box, 0, 1, 2, 1);
    auto* log_layout = new QVBoxLayout(m_session_log_box);
    log_layout->addWidget(m_session_log);
    grid->addWidget(m_session_log_box, 2, 0, 1, 2);
    setCentralWidget(central);
    resize(sizeHint());

    // These connections are matched by their text at run time. A renamed slot or a changed
    // parameter type still compiles, and the connection is then missing with no more than a
    // warning from Qt.
    connect(m_tab_widget, SIGNAL(currentChanged(int)), this, SLOT(on_tab_changed(int)));
    connect(m_tab_widget, SIGNAL(currentChanged(int)), m_device_chain_scene, SLOT(on_change_tab(int)));
    connect(m_chain_integrity, SIGNAL(emit_update_session_log(QString, PGMTQ_LOG_TYPE)), m_session_log,
            SLOT(update_session_log(QString, PGMTQ_LOG_TYPE)));
    // An IDCODE test starts in the integrity tab, which sends the iteration count here; the window
    // owns the thread that does the work.
    connect(m_chain_integrity, SIGNAL(emit_idcode_test(int)), this, SLOT(on_idcode_thread(int)));
    connect(m_chain_integrity, SIGNAL(emit_user_force_stop()), this, SLOT(stop_idcode_test()));
    connect(m_chain_debugging, SIGNAL(emit_update_session_log(MSG_POST*, PGMTQ_LOG_TYPE)), m_session_log,
            SLOT(update_session_log(MSG_POST*, PGMTQ_LOG_TYPE)));
    connect(m_chain_debugging, SIGNAL(emit_update_session_log(QString, PGMTQ_LOG_TYPE)), m_session_log,
            SLOT(update_session_log(QString, PGMTQ_LOG_TYPE)));
    connect(m_chain_debugging, SIGNAL(emit_update_tap_state(int, int)), m_tap_state_scene,
            SLOT(update_tap_state(int, int)));
    connect(m_chain_debugging, SIGNAL(emit_execute_session_log(FIO_PATH)), this, SLOT(execute_session_log(FIO_PATH)));
    connect(m_chain_debugging, SIGNAL(emit_stop_execute_session_log()), this, SLOT(stop_execute_session_log()));
    connect(m_manager, SIGNAL(emit_update_session_log(QString, PGMTQ_LOG_TYPE)), m_session_log,
            SLOT(update_session_log(QString, PGMTQ_LOG_TYPE)));
    connect(m_manager, SIGNAL(emit_update_session_log(QString)), m_session_log, SLOT(update_session_log(QString)));
    connect(m_manager, SIGNAL(emit_update_close_chain_action(bool)), this, SLOT(update_close_chain_action(bool)));
    connect(m_manager, SIGNAL(emit_update_jtag_setup_action(bool)), this, SLOT(update_jtag_setup_action(bool)));
    connect(m_manager, SIGNAL(emit_reset_chain_debugging()), m_chain_debugging, SLOT(reset_chain_debugging()));
    connect(m_manager, SIGNAL(emit_disable_all_widget_except_stop(quint8)), this,
            SLOT(on_disable_all_widget_except_stop(quint8)));
    connect(m_manager, SIGNAL(emit_restore_all_widget()), this, SLOT(on_restore_all_widget()));
    connect(m_session_log, SIGNAL(emit_blank_session_log()), m_manager, SLOT(blank_session_log()));
    connect(m_session_log, SIGNAL(emit_request_usercode(int, PJI_DEVICE*, DWORD**)), m_manager,
            SLOT(request_usercode(int, PJI_DEVICE*, DWORD**)));
    connect(m_session_log, SIGNAL(emit_update_chain_debugging(int, int, QString, QString, bool)), m_chain_debugging,
            SLOT(update_chain_debugging(int, int, QString, QString, bool)));
    connect(m_device_chain_scene, SIGNAL(emit_update_global_padding(int, int, int, int)), m_manager,
            SLOT(update_global_padding(int, int, int, int)));
    connect(m_device_chain_scene, SIGNAL(emit_on_test_integrity()), m_chain_integrity, SLOT(on_test_integrity()));
    connect(m_tap_state_scene, SIGNAL(emit_update_chain_debugging(int, int, QString, QString, bool)),
            m_chain_debugging, SLOT(update_chain_debugging(int, int, QString, QString, bool)));

    // The third tab is off by default, so m_signal_debugging can stay null and tab index 2 may not
    // exist.
    if (cfg_is_on("pgmtq_enable_signal_debugger", false)) {
        m_signal_debugging = new PGMTQ_SIGNAL_DEBUGGING(m_manager, m_tab_widget);
        m_tab_widget->addTab(m_signal_debugging, tr("Signal D&ebugger"));
        connect(m_signal_debugging, SIGNAL(emit_signal_debugging_start()), this, SLOT(on_signal_debugging_start()));
        connect(m_signal_debugging, SIGNAL(emit_signal_debugging_stop()), this, SLOT(on_signal_debugging_stop()));
        connect(m_signal_debugging, SIGNAL(emit_update_session_log(QString, PGMTQ_LOG_TYPE)), m_session_log,
                SLOT(update_session_log(QString, PGMTQ_LOG_TYPE)));
    }
    // In regression test mode the end of the IDCODE test is announced by the integrity tab.
    // Otherwise on_idcode_thread() connects the thread's own signal to the same slot.
    if (tst_is_regtest_mode())
        connect(m_chain_integrity, SIGNAL(emit_idcode_thread_done()), this, SLOT(on_idcode_thread_done()));
    DIZ_IVOICE_INDEX::get_user_device_list();
    // The first tab is already current, and selecting it again would send no signal. Going to tab
    // 1 and back makes on_tab_changed() and the chain scene run for tab 0, so their state fits the
    // tab shown.
    m_tab_widget->setCurrentIndex(1);
    m_tab_widget->setCurrentIndex(0);
    create_actions();
    init_menus();
    init_settings();
    update_hardware_string();
    // Built after the manager it refers to and after create_actions(), whose release action it
    // disables when a run starts.
    m_run = new PGMTQ_WINDOW_RUN(this);
    // Shows the existing tabs once from last to first and ends on tab 0, so the window opens with
    // the integrity test.
    for (int tab : {2, 1, 0})
        if (tab < m_tab_widget->count()) m_tab_widget->setCurrentIndex(tab);
}

// Takes the window down in reverse order of use: first the work in progress, then the signals, the
// tabs, the manager, the views with their scenes, and the log last, because the manager was given
// a pointer to it.
PGMTQ_FRAME_WND::~PGMTQ_FRAME_WND()
{
    // A run still going is stopped while the log, the tabs and the manager exist.
    delete m_run;
    // The slots for run events test this pointer, so it must not keep the address of the deleted
    // object.
    m_run = nullptr;
    // Cuts the outgoing signals before the objects go. Deleting the tab widget can change its
    // current tab, and on_tab_changed() would then work on the log and scene in the middle of the
    // teardown, or report an invalid tab for index -1.
    for (QObject* o : std::initializer_list<QObject*>{m_tab_widget, m_chain_integrity, m_chain_debugging, m_manager,
                                                      m_session_log, m_device_chain_scene, m_tap_state_scene})
        if (o != nullptr) o->disconnect();
    delete m_options_menu;
    m_options_menu = nullptr;
    // Mended: the shell deleting the window during a test "until stopped"
    // waited for the test for ever; the test is told to stop first.
    if (m_idcode_thread != nullptr) m_manager->m_stop_requested = true;
    delete m_idcode_thread;
    m_idcode_thread = nullptr;
    // The thread was handed neither this array nor its ownership; the window allocates it in
    // on_update_device_chain() and frees it itself.
    free_devices_name();
    // The tabs are children of the tab widget; the views refer to the scenes.
    delete m_tab_widget;
    m_tab_widget = nullptr;
    m_chain_integrity = nullptr;
    m_chain_debugging = nullptr;
    m_signal_debugging = nullptr;
    // The tabs hold a pointer to the manager, so it goes after them.
    delete m_manager;
    m_manager = nullptr;
    delete m_tap_state_view;
    delete m_device_chain_view;
    m_tap_state_view = nullptr;
    m_device_chain_view = nullptr;
    delete m_tap_state_scene;
    m_tap_state_scene = nullptr;
    delete m_device_chain_scene;
    m_device_chain_scene = nullptr;
    delete m_session_log;
    m_session_log = nullptr;
}

// Creates the four actions of the window. It needs the manager and the debugging tab as receivers
// and must run before init_menus(), which puts the actions into menus, and init_settings(), which
// sets their check marks.
void PGMTQ_FRAME_WND::create_actions()
{
    m_release_chain_action = new QAction(tr("Release JTAG Chain"), this);
    m_hardware_setup_action = new QAction(tr("Hardware Setup"), this);
    m_msb_fill_action = new QAction(tr("Assign unspecified high-order TDI vector bits with MSB"), this);
    m_flush_cache_action = new QAction(tr("Flush vector cache upon read request"), this);
    // Qt calls the slots of one signal in the order they were connected, so the chain is closed
    // before the debugging tab is reset.
    connect(m_release_chain_action, SIGNAL(triggered(bool)), m_manager, SLOT(close_chain()));
    connect(m_release_chain_action, SIGNAL(triggered(bool)), m_chain_debugging, SLOT(reset_chain_debugging()));
    // Stays off until the manager reports through update_close_chain_action() that there is a
    // chain to release.
    m_release_chain_action->setEnabled(false);
    connect(m_hardware_setup_action, SIGNAL(triggered()), m_manager, SLOT(on_jtag_setup()));
    // Connected after on_jtag_setup(), so the title and the enabled state are read when the setup
    // has returned.
    connect(m_hardware_setup_action, SIGNAL(triggered()), this, SLOT(update_hardware_string()));
    m_msb_fill_action->setCheckable(true);
    // triggered comes from a user's click and not from setChecked(). Loading the settings
    // therefore does not write them back, and refresh_options() has to pass the value to the tab
    // itself.
    connect(m_msb_fill_action, SIGNAL(triggered(bool)), m_chain_debugging, SLOT(on_signed_extension_change(bool)));
    connect(m_msb_fill_action, SIGNAL(triggered()), this, SLOT(on_trigger_cfgq()));
    m_flush_cache_action->setCheckable(true);
    connect(m_flush_cache_action, SIGNAL(triggered()), this, SLOT(on_trigger_cfgq()));
}

// Adapts the shell's menus to this window. They are addressed by position, so the numbers here
// depend on the order in which the shell holds them.
void PGMTQ_FRAME_WND::init_menus()
{
    status_display_set_visible(false);
    if (is_main_window()) {
        menu(7)->menuAction()->setVisible(false);
        remove_all_toolbars();
    }
    QMenu* chain_menu = menu(1);
    chain_menu->menuAction()->setVisible(true);
    if (!is_main_window()) BUI_QMENU::show_all_actions(chain_menu->actions(), true);
    // Hides the actions marked as belonging to another kind of frame. They are disabled as well,
    // so that their shortcuts do nothing while they are out of sight.
    for (QAction* a : chain_menu->actions())
        if (a->property("bui_frame_specific").toBool()) {
            a->setVisible(false);
            a->setEnabled(false);
        }
    chain_menu->addAction(m_release_chain_action);
    chain_menu->addAction(m_hardware_setup_action);
    m_options_menu = new QMenu(tr("&Options"), this);
    m_options_menu->addAction(m_msb_fill_action);
    m_options_menu->addAction(m_flush_cache_action);
    QMenu* tools_menu = menu(6);
    MSG_ASSERT(tools_menu != NULL, PGMTQ_MODULE, FRAME_WND_SOURCE);
    // actions() returns a copy of the list, so removing entries from the menu does not disturb the
    // loop.
    for (QAction* a : tools_menu->actions())
        if (!a->property("bui_standard_tool").toBool()) tools_menu->removeAction(a);
    menu(0)->setEnabled(false);
    menu(0)->menuAction()->setVisible(false);
    // This menu is shown and usable in regression test mode and hidden otherwise.
    menu(2)->setEnabled(tst_is_regtest_mode());
    menu(2)->menuAction()->setVisible(tst_is_regtest_mode());
    for (int i : {3, 4, 5}) {
        menu(i)->setEnabled(false);
        menu(i)->menuAction()->setVisible(false);
    }
    page_infos().append(PFCQ_PAGE_INFO{47, 491, {}});
}

// Starts the helper program if it lies beside this library, writes the defaults on first use and
// then loads the options. A missing helper is passed over without a message.
void PGMTQ_FRAME_WND::init_settings()
{
    const std::string breg = own_folder() + "breg";
    if (FIO_FILE_SYSTEM::exists(breg)) {
        // The window is the parent, so the process object goes with it; QProcess ends a program
        // that still runs when it is destroyed.
        auto* process = new QProcess(this);
        process->start(QString::fromStdString(breg), {"--jtag"}, QIODevice::ReadWrite);
    }
    // The marker tells first use from later starts. Without it the defaults would replace the
    // user's choices each time the window opens.
    if (!read_option(CFGQ_PGMTQ_DEFINED_VALUE_STR)) {
        write_option(CFGQ_PGMTQ_DEFINED_VALUE_STR, true);
        write_option(CFGQ_PGMTQ_AUTO_SIGNED_STR, true);
        write_option(CFGQ_PGMTQ_FLASH_VECTOR_CACHE_STR, false);
    }
    refresh_options(0, false);
}

// Reads both options from the settings into the check marks and passes the fill option to the
// debugging tab. The arguments are not used, and the result is true in every case.
bool PGMTQ_FRAME_WND::refresh_options(quint64, bool)
{
    const bool msb = read_option(CFGQ_PGMTQ_AUTO_SIGNED_STR);
    m_msb_fill_action->setChecked(msb);
    m_chain_debugging->set_signed_extension(msb);
    m_flush_cache_action->setChecked(read_option(CFGQ_PGMTQ_FLASH_VECTOR_CACHE_STR));
    return true;
}

// Shows the selected cable in the title and enables the four areas of the window if one is set.
// The Hardware Setup action is not among them, so a cable can still be chosen when all four are
// grey.
void PGMTQ_FRAME_WND::update_hardware_string()
{
    m_device_chain_box->setTitle(tr("Device chain - ") + QString::fromStdString(m_manager->current_hardware()));
    const bool set = m_manager->hardware_set();
    for (QWidget* w : std::initializer_list<QWidget*>{m_tab_widget, m_tap_state_box, m_device_chain_box,
                                                      m_session_log_box})
        w->setEnabled(set);
}

void PGMTQ_FRAME_WND::get_file_filters(QStringList* filters)
{
    if (filters != nullptr) filters->append(pfcq_create_filter({}, tr("Programming Files"), 64));
}

bool PGMTQ_FRAME_WND::open_file_stub()
{
    QMessageBox::information(nullptr, "Brenmor Vista", "not implement yet", QMessageBox::Ok);
    return false;
}

// F1 opens the help from a library that is loaded on first use; other events go straight to the
// base class. The key press is passed on to the base class too, after the help has been shown.
bool PGMTQ_FRAME_WND::event(QEvent* event)
{
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_F1) {
        // The help library, from this library's own folder only.
        static THR_DRL_HANDLE library = nullptr;
        // The handle is static, so one load serves all later key presses, also from another window
        // of this class. After a failed load it stays null, and the next F1 tries again.
        if (library == nullptr) library = thr_drl_load(own_folder() + "libui_help.so");
        if (library == nullptr)
            MSG_INTERNAL_ERROR::report(thr_drl_get_error().c_str(), PGMTQ_MODULE, FRAME_WND_SOURCE, __LINE__);
        using SHOW = void (*)(const char*);
        auto show = reinterpret_cast<SHOW>(thr_drl_find_function(library, "hlpq_dyn_show_context_impl"));
        if (show == nullptr)
            MSG_INTERNAL_ERROR::report(thr_drl_get_error().c_str(), PGMTQ_MODULE, FRAME_WND_SOURCE, __LINE__);
        show("JTAG Chain Debugger");
    }
    return BUI_FRAME_WND::event(event);
}

// Closes the window when m_active_tab_in_progress is 0xFF, which means no work is going. Otherwise
// the user is told what is running and the event is ignored, so the work has to end or be stopped
// first.
void PGMTQ_FRAME_WND::closeEvent(QCloseEvent* event)
{
    if (m_active_tab_in_progress == 0xFF) {
        event->accept();
        return;
    }
    static const char* const texts[3] = {
        "Can't close the JTAG Chain Debugger window. IDCODE iteration test is in progress.",
        "Can't close the JTAG Chain Debugger window. Execution of JTAG session log is in progress.",
        "Can't close the JTAG Chain Debugger window. Execution of signal debug is in progress."};
    // The activity number is the index into the three texts, so it is checked before the message
    // box uses it.
    MSG_ASSERT((m_active_tab_in_progress >= 0 && m_active_tab_in_progress <= 2) || m_active_tab_in_progress == 0xFF,
               PGMTQ_MODULE, FRAME_WND_SOURCE);
    QMessageBox box(QMessageBox::Warning, windowTitle(), tr(texts[m_active_tab_in_progress]), QMessageBox::Ok);
    box.exec();
    event->ignore();
}

// ---------------------------------------------------------------------------
// Activity control.

void PGMTQ_FRAME_WND::on_tab_changed(int index)
{
    switch (index) {
    case 0:
    case 2:
        m_session_log->m_commands_enabled = false;
        m_tap_state_box->setEnabled(false);
        m_tap_state_scene->clear_tap_marking();
        break;
    case 1:
        m_session_log->m_commands_enabled = true;
        m_tap_state_box->setEnabled(true);
        m_tap_state_scene->show_tap_marking();
        break;
    default:
        MSG_INTERNAL_ERROR::report("Invalid tab", PGMTQ_MODULE, FRAME_WND_SOURCE, __LINE__);
    }
}

void PGMTQ_FRAME_WND::update_close_chain_action(bool e)
{
    m_release_chain_action->setEnabled(e);
}

void PGMTQ_FRAME_WND::update_jtag_setup_action(bool e)
{
    // Mended: a chain closed while work runs (a run's clock change, the chain
    // read of signal debugging) enabled "Hardware Setup" while the work still
    // used the cable; it stays disabled until the work ends.
    m_hardware_setup_action->setEnabled(e && m_active_tab_in_progress == 0xFF);
}

// Locks the window for work on one tab: the other tabs, the log, the chain view, the TAP picture
// and the hardware setup. on_restore_all_widget() undoes it, and the two must be called in pairs,
// since a second lock fails the check on the mark.
void PGMTQ_FRAME_WND::on_disable_all_widget_except_stop(quint8 active_tab)
{
    MSG_ASSERT(active_tab >= 0 && active_tab <= 2, PGMTQ_MODULE, FRAME_WND_SOURCE);
    MSG_ASSERT(m_active_tab_in_progress == 0xFF, PGMTQ_MODULE, FRAME_WND_SOURCE);
    switch (active_tab) {
    case 0:
        m_tab_widget->setTabEnabled(1, false);
        // Qt ignores a tab index that does not exist, so this does no harm when the signal
        // debugger tab is absent.
        m_tab_widget->setTabEnabled(2, false);
        m_chain_integrity->enable_controls(false);
        break;
    case 1:
        m_tab_widget->setTabEnabled(0, false);
        m_tab_widget->setTabEnabled(2, false);
        // Stop is missing from this list on purpose of the lock: it is the one control of the tab
        // that is enabled, a few lines below.
        for (QWidget* w : std::initializer_list<QWidget*>{
                 m_chain_debugging->command_combobox(), m_chain_debugging->tap_state_combobox(),
                 m_chain_debugging->clocks_edit(), m_chain_debugging->tdi_edit(), m_chain_debugging->tdo_edit(),
                 m_chain_debugging->run_button(), m_chain_debugging->open_log_button()})
            w->setEnabled(false);
        m_chain_debugging->stop_button()->setEnabled(true);
        break;
    default:
        m_tab_widget->setTabEnabled(0, false);
        m_tab_widget->setTabEnabled(1, false);
        break;
    }
    // From here on update_jtag_setup_action() refuses to enable the hardware setup, and
    // closeEvent() refuses to close the window.
    m_active_tab_in_progress = active_tab;
    m_hardware_setup_action->setEnabled(false);
    m_tap_state_box->setEnabled(false);
    m_tap_state_scene->clear_tap_marking();
    m_session_log->setEnabled(false);
    m_device_chain_view->setEnabled(false);
}

// Uses the mark to learn which tab was busy, so the mark is cleared at the very end. Calling it
// while nothing runs fails the first check.
void PGMTQ_FRAME_WND::on_restore_all_widget()
{
    MSG_ASSERT(m_active_tab_in_progress >= 0 && m_active_tab_in_progress <= 2, PGMTQ_MODULE, FRAME_WND_SOURCE);
    switch (m_active_tab_in_progress) {
    case 0:
        m_tab_widget->setTabEnabled(1, true);
        m_tab_widget->setTabEnabled(2, true);
        m_chain_integrity->enable_controls(true);
        break;
    case 1:
        m_tab_widget->setTabEnabled(0, true);
        m_tab_widget->setTabEnabled(2, true);
        // The TAP picture comes back for tab 1 alone; on the other two tabs on_tab_changed() keeps
        // it disabled with no marking.
        m_tap_state_box->setEnabled(true);
        m_tap_state_scene->show_tap_marking();
        break;
    default:
        m_tab_widget->setTabEnabled(0, true);
        m_tab_widget->setTabEnabled(1, true);
        break;
    }
    // Set directly, because update_jtag_setup_action() would still see the mark and keep the
    // action disabled.
    m_hardware_setup_action->setEnabled(true);
    m_session_log->setEnabled(true);
    m_device_chain_view->setEnabled(true);
    m_active_tab_in_progress = 0xFF;
}

// Sets a flag and returns without waiting for the thread. The window is unlocked later, when
// on_idcode_thread_done() runs.
void PGMTQ_FRAME_WND::stop_idcode_test()
{
    m_manager->m_stop_requested = true;
}

// Starts the IDCODE test in its own thread and locks the window for tab 0. Locking, connecting and
// clearing the stop flag all happen before start(), since the thread may send its first signal
// right after it.
void PGMTQ_FRAME_WND::on_idcode_thread(int iteration)
{
    delete m_idcode_thread;
    m_idcode_thread = new PGMTQ_IDCODE_THREAD(m_manager, iteration);
    // A stop asked for in an earlier test leaves the flag set, and the new test would otherwise
    // begin with that request pending.
    m_manager->m_stop_requested = false;
    MSG_ASSERT(m_active_tab_in_progress == 0xFF, PGMTQ_MODULE, FRAME_WND_SOURCE);
    m_tab_widget->setTabEnabled(1, false);
    m_tab_widget->setTabEnabled(2, false);
    m_chain_integrity->enable_controls(false);
    m_active_tab_in_progress = 0;
    m_hardware_setup_action->setEnabled(false);
    // Mended: a chain held open by a single command left "Release JTAG Chain"
    // usable while the test thread started on that chain (a second close of it).
    m_release_chain_action->setEnabled(false);
    m_tap_state_box->setEnabled(false);
    m_tap_state_scene->clear_tap_marking();
    m_session_log->setEnabled(false);
    m_device_chain_view->setEnabled(false);
    // An iteration count other than -1 ends by itself, so Stop is disabled for it. With -1 the
    // button is left as enable_controls() set it, since the test then runs until it is stopped.
    if (iteration != -1) m_chain_integrity->stop_button()->setEnabled(false);
    connect(m_idcode_thread, SIGNAL(emit_update_device_chain()), this, SLOT(on_update_device_chain()));
    connect(m_idcode_thread, SIGNAL(emit_update_session_log()), this, SLOT(on_update_session_log()));
    // The integrity tab gets the address of the member, not the thread, so it sees the pointer
    // become null once the test is over.
    if (tst_is_regtest_mode())
        m_chain_integrity->m_idcode_thread = &m_idcode_thread;
    else
        connect(m_idcode_thread, SIGNAL(emit_idcode_thread_done()), this, SLOT(on_idcode_thread_done()));
    m_idcode_thread->start(QThread::InheritPriority);
}

// Can be called when there is no list: delete[] accepts null, and the pointer and the count are
// reset together.
void PGMTQ_FRAME_WND::free_devices_name()
{
    delete[] m_devices_name;
    m_devices_name = nullptr;
    m_devices_name_count = 0;
}

// Turns the thread's latest result into device names and draws the chain. An empty chain allocates
// nothing and is drawn with a null name list; the names of an earlier pass are then kept until the
// next list or the end of the test.
void PGMTQ_FRAME_WND::on_update_device_chain()
{
    MSG_ASSERT(m_idcode_thread != NULL, PGMTQ_MODULE, FRAME_WND_SOURCE);
    const DWORD count = m_idcode_thread->count();
    if (count != 0) {
        free_devices_name();
        // One name for each device, in the order of the thread's device list, as both arrays go on
        // together with the same count.
        m_devices_name = new QString[count];
        m_devices_name_count = count;
        // The last argument is true when the result is not a consistent chain.
        m_manager->name_devices(count, m_idcode_thread->device_list(), m_devices_name,
                                m_idcode_thread->result() != PGMTQ_CHAIN_CONSISTENT);
    }
    m_device_chain_scene->update_device_chain(m_idcode_thread->result(), count, m_idcode_thread->device_list(),
                                              count != 0 ? m_devices_name : nullptr);
}

// Logs the result of a pass with the names that on_update_device_chain() stored, so for a chain
// with devices that slot has to run first.
void PGMTQ_FRAME_WND::on_update_session_log()
{
    MSG_ASSERT(m_idcode_thread != NULL, PGMTQ_MODULE, FRAME_WND_SOURCE);
    m_session_log->update_session_log(m_idcode_thread->result(), m_idcode_thread->count(),
                                      m_idcode_thread->device_list(), m_devices_name, m_idcode_thread->performed());
}

void PGMTQ_FRAME_WND::on_idcode_thread_done()
{
    MSG_ASSERT(m_idcode_thread != NULL, PGMTQ_MODULE, FRAME_WND_SOURCE);
    // The signal can arrive before the thread function has returned, and destroying a QThread that
    // still runs ends the program. The wait closes that gap.
    m_idcode_thread->wait();
    delete m_idcode_thread;
    m_idcode_thread = nullptr;
    free_devices_name();
    // Comes after the thread is gone, so a new test can begin as soon as the controls are usable.
    on_restore_all_widget();
}

// Serves both check marks and writes both values, whichever was clicked. QAction switches the mark
// before it sends triggered, so isChecked() gives the new state.
void PGMTQ_FRAME_WND::on_trigger_cfgq()
{
    write_option(CFGQ_PGMTQ_AUTO_SIGNED_STR, m_msb_fill_action->isChecked());
    write_option(CFGQ_PGMTQ_FLASH_VECTOR_CACHE_STR, m_flush_cache_action->isChecked());
}

// Locks the window for tab 2. The signal debugging tab stays enabled, so its own controls remain
// in reach to end the work.
void PGMTQ_FRAME_WND::on_signal_debugging_start()
{
    MSG_ASSERT(m_active_tab_in_progress == 0xFF, PGMTQ_MODULE, FRAME_WND_SOURCE);
    m_tab_widget->setTabEnabled(0, false);
    m_tab_widget->setTabEnabled(1, false);
    m_active_tab_in_progress = 2;
    m_hardware_setup_action->setEnabled(false);
    m_tap_state_box->setEnabled(false);
    m_tap_state_scene->clear_tap_marking();
    m_session_log->setEnabled(false);
    m_device_chain_view->setEnabled(false);
}

void PGMTQ_FRAME_WND::on_signal_debugging_stop()
{
    on_restore_all_widget();
}

// ---------------------------------------------------------------------------
// SVF runs (window side): the run driver plays them; its lines go to the
// session log, and the window's widgets follow the run's start and end.


void PGMTQ_FRAME_WND::execute_session_log(FIO_PATH filepath)
{
    // The option is copied before the start, so a run goes by the check mark as it was when the
    // log was opened.
    m_run->m_flush_on_read = m_flush_cache_action->isChecked();
    // "Bad File or Blank File", the missing-hardware prompt and a chain that
    // cannot be opened leave the widgets as they are.
    m_run->start(filepath);
}

// Passes a stop on to the run driver. It expects a run to be going, and a call without one is
// reported and goes no further.
void PGMTQ_FRAME_WND::stop_execute_session_log()
{
    if (m_run == nullptr || !m_run->running()) {
        MSG_INTERNAL_ERROR::report("m_parser != NULL", PGMTQ_MODULE, FRAME_WND_SOURCE, __LINE__);
        return;
    }
    m_run->stop();
}

namespace {

// Whether a run is going; internal error when none is.
bool running_run(PGMTQ_RUN_DRIVER* run, int line)
{
    if (run != nullptr && run->running()) return true;
    MSG_INTERNAL_ERROR::report("m_parser != NULL", PGMTQ_MODULE, FRAME_WND_SOURCE, line);
    return false;
}

}  // namespace

// This slot and the next two hand an event of the parser or executor to the run driver; with no
// run going the event is reported and dropped.
void PGMTQ_FRAME_WND::on_parser_error()
{
    if (running_run(m_run, __LINE__)) m_run->on_parser_error();
}

void PGMTQ_FRAME_WND::on_executor_error()
{
    if (running_run(m_run, __LINE__)) m_run->on_executor_error();
}

void PGMTQ_FRAME_WND::on_executor_done()
{
    if (running_run(m_run, __LINE__)) m_run->on_executor_done();
}

// Unlike the slots above, this one and the two progress slots need the driver to exist but do not
// ask whether a run is going.
void PGMTQ_FRAME_WND::on_set_total_command(quint32 total_command)
{
    if (m_run != nullptr) m_run->on_set_total_command(total_command);
}

// Adds a line of the run to the log through the driver. The overload without arguments belongs to
// the IDCODE test.
void PGMTQ_FRAME_WND::on_update_session_log(QString text, int type)
{
    m_run->add_line(text, type);
}

void PGMTQ_FRAME_WND::on_update_parser_progress(QString text)
{
    if (m_run != nullptr) m_run->on_parser_progress(text);
}

void PGMTQ_FRAME_WND::on_update_executor_progress(QString text)
{
    if (m_run != nullptr) m_run->on_executor_progress(text);
}

// Passes a clock change from the run to the driver and returns its answer; false without a run, so
// the caller does not take the frequency as set.
bool PGMTQ_FRAME_WND::executor_on_manager_set_freq_khz(int freq)
{
    MSG_ASSERT(m_manager != NULL, PGMTQ_MODULE, FRAME_WND_SOURCE);
    if (m_run == nullptr || !m_run->running()) {
        MSG_INTERNAL_ERROR::report("m_executor != NULL", PGMTQ_MODULE, FRAME_WND_SOURCE, __LINE__);
        return false;
    }
    return m_run->on_set_freq_khz(freq);
}
