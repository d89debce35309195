// ui_shell: the suite's GUI shell.
//
// BUI_FRAME_WND is the base of the suite's frame windows: it builds the
// shell's eight standard menus (the record that frames adjust), a toolbar
// and a status display, and keeps the frame's page descriptions. The first
// frame created becomes the shell's main frame window.
//
// BUI_APP is the application object. In regression-test mode the shell
// answers modal dialogs: bui_prepare_for_modal_dlg_if_in_test hands it a Tcl
// text that is evaluated when the next modal dialog shows; a result of "1"
// accepts that dialog.
#pragma once

#include <QApplication>
#include <QList>
#include <QMenu>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core_fileio_clsid.h"
#include "ui_widgets.h"

class QLabel;
class QToolBar;

enum BUI_FW_STATE_ENUM : int { BUI_FW_STATE_NORMAL = 0, BUI_FW_STATE_MAXIMIZED = 1, BUI_FW_STATE_MINIMIZED = 2 };

// What the shell tells a frame it creates.
struct BUI_FRAME_INFO {
    QString title;
};

class BUI_QMENU : public QMenu {
    Q_OBJECT

public:
    using QMenu::QMenu;
    // Makes every action of the list visible (or hidden).
    static void show_all_actions(const QList<QAction*>& actions, bool show);
};

class BUI_FRAME_WND : public PFCQ_MAIN_WINDOW {
    Q_OBJECT

public:
    // The eight standard menus of the record.
    enum { MENU_COUNT = 8 };

    BUI_FRAME_WND(BUI_FRAME_INFO* info, BUI_FW_STATE_ENUM state, QWidget* parent = nullptr,
                  Qt::WindowFlags flags = Qt::WindowFlags());
    ~BUI_FRAME_WND() override;

    QMenu* menu(int index) const { return index >= 0 && index < MENU_COUNT ? m_menus[index] : nullptr; }
    void status_display_set_visible(bool visible);
    bool status_display_visible() const;
    bool is_main_window() const;
    void remove_all_toolbars();
    QList<PFCQ_PAGE_INFO>& page_infos() { return m_page_infos; }

public slots:
    virtual void attach_window() {}
    // Appends this frame's file filters to *filters.
    virtual void get_file_filters(QStringList* /*filters*/) {}
    virtual void enable_brenmor_hierarchy_menu_actions() {}
    virtual bool new_file() { return false; }
    virtual bool open_file_stub() { return false; }
    virtual bool open_file(const QString& /*path*/) { return false; }
    virtual bool open_file(const QStringList& /*paths*/) { return false; }
    virtual bool ntfq_msg_acf_assignments_changed(quint64 /*value*/, bool /*flag*/) { return false; }
    virtual bool refresh_options(quint64 /*value*/, bool /*flag*/) { return false; }
    virtual bool ntfq_msg_rdb_cache_freed(quint64 /*value*/, bool /*flag*/) { return false; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::array<QMenu*, MENU_COUNT> m_menus{};
    QLabel* m_status = nullptr;
    QList<PFCQ_PAGE_INFO> m_page_infos;
};

// The shell's main frame window (the first frame created and still alive).
BUI_FRAME_WND* bui_get_main_frame_wnd();

class BUI_APP : public QApplication {
    Q_OBJECT

public:
    BUI_APP(int& argc, char** argv);
    ~BUI_APP() override;

    // Opens the window of the document class (the chain-description
    // document: the programmer window on the first argument that is no
    // option, the toolkit's own options and their values left out). False
    // when it cannot be opened (the reason goes to standard error). Test
    // switch: with BRENMOR_UI_TEST_EXIT=<code> the event loop
    // ends with that code once the window is shown, after writing its
    // picture to BRENMOR_UI_TEST_SCREENSHOT when that is set.
    bool init_instance(int argc, char** argv);
    void exit_instance();
    // The object that holds the shell's windows and dialogs.
    QObject* window_host();

    PFC_CLSID m_doc_clsid{};
    bool m_standalone = false;

private:
    QObject m_host;
    QPointer<QWidget> m_window;
    std::vector<std::string> m_toolkit_args;
};

// The application object, or null.
BUI_APP* bui_get_app();

// Regression-test support: in test mode, the Tcl text is evaluated when the
// next modal dialog shows within timeout_ms; a result of "1" accepts it.
void bui_prepare_for_modal_dlg_if_in_test(const std::string& tcl_text, int timeout_ms);
