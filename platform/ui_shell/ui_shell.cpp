// ui_shell: the frame window base, the application object and the modal
// hook of regression tests.
#include "ui_shell.h"

#include "exe_framework.h"

#include <QAbstractButton>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QMenuBar>
#include <QPointer>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>

#include <tcl.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "core_tclbind.h"
#include "core_testhooks.h"
#include "prog_window.h"

namespace {

QPointer<BUI_FRAME_WND> g_main_frame;
BUI_APP* g_app = nullptr;

// The standard menus; the second holds nine frame-specific commands, the
// seventh the tools of which every frame keeps the first two.
const char* const k_menu_titles[BUI_FRAME_WND::MENU_COUNT] = {"&File",    "&Processing",  "&Test",  "&View",
                                                               "&Project", "&Assignments", "&Tools", "&Window"};
const char* const k_processing_commands[] = {"&Start Compilation",      "Start &Analysis",    "Start &Fitter",
                                             "Start A&ssembler",        "Start &Timing",      "Start &Netlist Writer",
                                             "S&top Processing",        "Compilation &Report", "Compiler &Settings"};
const char* const k_tool_commands[] = {"&Programmer", "&Options...", "&Netlist Viewers", "&Chip Planner",
                                       "&Signal Tap"};

// The processor time of the calling (GUI) thread in milliseconds.
std::int64_t gui_thread_cpu_ms()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Accepts the dialog as its user would. Mended: a question box (the file
// dialog's "replace it?") closed by QDialog::accept has no button clicked,
// which its caller reads as "no", so the file dialog stayed open for ever;
// its Yes (or OK) button is pressed instead.
void accept_dialog(QDialog* dialog)
{
    if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
        for (QAbstractButton* button : box->buttons()) {
            const QMessageBox::ButtonRole role = box->buttonRole(button);
            if (role == QMessageBox::YesRole || role == QMessageBox::AcceptRole) {
                button->click();
                return;
            }
        }
    }
    dialog->accept();
}

// The pending answer of the next modal dialog. Its time limit runs on the
// GUI thread's processor time: on a busy machine the wall clock passes the
// limit before the dialog shows, which then waits for an answer forever.
struct MODAL_HOOK : QObject {
    std::string text;
    std::int64_t since_cpu_ms = 0;
    int timeout_ms = 0;
    bool pending = false;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Show || !pending) return false;
        auto* dialog = qobject_cast<QDialog*>(watched);
        if (dialog == nullptr || !dialog->isModal()) return false;
        pending = false;
        if (timeout_ms >= 0 && gui_thread_cpu_ms() - since_cpu_ms > timeout_ms) return false;
        const std::string script = text;
        QPointer<QDialog> target = dialog;
        // Once the dialog's own loop runs, as the user's answer would.
        QTimer::singleShot(0, dialog, [target, script] {
            Tcl_Interp* interp = ptcl_get_interpreter();
            if (interp == nullptr || !target) return;
            const int rc = Tcl_EvalEx(interp, script.c_str(), -1, TCL_EVAL_GLOBAL);
            const std::string result = Tcl_GetStringResult(interp);
            if (rc == TCL_OK && result == "1" && target) accept_dialog(target);
            if (rc != TCL_OK) std::fprintf(stderr, "modal dialog answer failed: %s\n", result.c_str());
            // Mended: a dialog the answer could not end (a file dialog
            // refusing the name) waited for ever; it ends as cancelled.
            if (target && target->isVisible()) target->reject();
        });
        return false;
    }
};

MODAL_HOOK* modal_hook()
{
    static MODAL_HOOK* hook = nullptr;
    if (hook == nullptr && QCoreApplication::instance() != nullptr) {
        hook = new MODAL_HOOK;
        hook->setParent(QCoreApplication::instance());
        QCoreApplication::instance()->installEventFilter(hook);
    }
    return hook;
}

}  // namespace

void BUI_QMENU::show_all_actions(const QList<QAction*>& actions, bool show)
{
    for (QAction* a : actions) a->setVisible(show);
}

BUI_FRAME_WND::BUI_FRAME_WND(BUI_FRAME_INFO* info, BUI_FW_STATE_ENUM state, QWidget* parent, Qt::WindowFlags flags)
    : PFCQ_MAIN_WINDOW(parent, flags)
{
    if (info != nullptr && !info->title.isEmpty()) setWindowTitle(info->title);
    for (int i = 0; i < MENU_COUNT; ++i) m_menus[i] = menuBar()->addMenu(k_menu_titles[i]);
    for (const char* c : k_processing_commands) m_menus[1]->addAction(c)->setProperty("bui_frame_specific", true);
    for (std::size_t i = 0; i < std::size(k_tool_commands); ++i)
        m_menus[6]->addAction(k_tool_commands[i])->setProperty("bui_standard_tool", i < 2);
    m_menus[0]->addAction("E&xit", this, &QWidget::close);
    addToolBar("Standard")->addAction("Open...");
    m_status = new QLabel("Ready", this);
    statusBar()->addWidget(m_status);
    if (!g_main_frame) g_main_frame = this;
    if (state == BUI_FW_STATE_MAXIMIZED) setWindowState(Qt::WindowMaximized);
    if (state == BUI_FW_STATE_MINIMIZED) setWindowState(Qt::WindowMinimized);
}

BUI_FRAME_WND::~BUI_FRAME_WND()
{
    if (g_main_frame == this) g_main_frame = nullptr;
}

void BUI_FRAME_WND::status_display_set_visible(bool visible)
{
    statusBar()->setVisible(visible);
}

bool BUI_FRAME_WND::status_display_visible() const
{
    return !statusBar()->isHidden();
}

bool BUI_FRAME_WND::is_main_window() const
{
    return g_main_frame == this;
}

void BUI_FRAME_WND::remove_all_toolbars()
{
    for (QToolBar* bar : findChildren<QToolBar*>()) {
        removeToolBar(bar);
        bar->deleteLater();
    }
}

void BUI_FRAME_WND::showEvent(QShowEvent* event)
{
    // The frame's "&Options" menu (created with the frame as parent) joins
    // the menu bar.
    for (QMenu* m : findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly))
        if (m->title() == "&Options" && !menuBar()->actions().contains(m->menuAction()))
            menuBar()->addMenu(m);
    PFCQ_MAIN_WINDOW::showEvent(event);
}

BUI_FRAME_WND* bui_get_main_frame_wnd()
{
    return g_main_frame.data();
}

BUI_APP::BUI_APP(int& argc, char** argv) : QApplication(argc, argv)
{
    g_app = this;
    // What the toolkit left of the arguments once it took its own options.
    for (int i = 0; i < argc && argv != nullptr && argv[i] != nullptr; ++i) m_toolkit_args.emplace_back(argv[i]);
}

BUI_APP::~BUI_APP()
{
    delete m_window.data();
    if (g_app == this) g_app = nullptr;
}

bool BUI_APP::init_instance(int argc, char** argv)
{
    if (m_doc_clsid != PFC_CLSID_PGMW_CDF_DOC) return true;
    // Mended: the value of a toolkit option (-style fusion, -platform xcb) was
    // taken for the document; only what the toolkit left counts, in order.
    std::string document;
    std::size_t left = 1;
    for (int i = 1; i < argc && argv != nullptr && document.empty(); ++i) {
        if (argv[i] == nullptr || left >= m_toolkit_args.size() || m_toolkit_args[left] != argv[i]) continue;
        ++left;
        if (argv[i][0] != '-') document = argv[i];
    }
    if (document.empty()) {
        bexe_post_message(BEXE_MSG_NO_DOCUMENT, {"brenmor_programw"});
        return false;
    }
    std::string error;
    QWidget* window = pgmwq_create_cdf_window(document, &error);
    if (window == nullptr) {
        bexe_post_message(BEXE_MSG_CANT_OPEN_DOCUMENT, {document, error});
        return false;
    }
    m_window = window;
    window->show();
    // Test switch: end the loop with a given code once the window shows.
    const QByteArray code = qgetenv("BRENMOR_UI_TEST_EXIT");
    if (!code.isEmpty()) {
        const QString picture = QString::fromLocal8Bit(qgetenv("BRENMOR_UI_TEST_SCREENSHOT"));
        const int exit_code = code.toInt();
        QTimer::singleShot(0, window, [window, picture, exit_code] {
            if (!picture.isEmpty()) window->grab().save(picture);
            QApplication::exit(exit_code);
        });
    }
    return true;
}

void BUI_APP::exit_instance()
{
    delete m_window.data();
    // Marks the end of the application's life for its callers' tests.
    if (!qEnvironmentVariableIsEmpty("BRENMOR_UI_TEST_EXIT")) std::fprintf(stderr, "exit_instance\n");
}

QObject* BUI_APP::window_host()
{
    if (BUI_FRAME_WND* frame = bui_get_main_frame_wnd()) return frame;
    return &m_host;
}

BUI_APP* bui_get_app()
{
    return g_app;
}

void bui_prepare_for_modal_dlg_if_in_test(const std::string& tcl_text, int timeout_ms)
{
    if (!tst_is_regtest_mode()) return;
    MODAL_HOOK* hook = modal_hook();
    if (hook == nullptr) return;
    hook->text = tcl_text;
    hook->timeout_ms = timeout_ms;
    hook->since_cpu_ms = gui_thread_cpu_ms();
    hook->pending = true;
}
