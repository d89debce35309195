// PGMTQ_FRAME_WND: the chain debugger window: the chain picture, the TAP
// diagram, the session log and the tabs (integrity test, single commands
// and SVF replay, and behind the ini switch "pgmtq_enable_signal_debugger"
// the signal debugger). It owns the one PGMTQ_MANAGER and admits one long
// piece of work at a time (m_active_tab_in_progress).
#pragma once

#include <QString>

#include <cstdint>

#include "core_fileio.h"
#include "pgmtq_chain_debugging.h"
#include "pgmtq_svf_engine.h"
#include "pgmtq_types.h"
#include "ui_shell.h"

class PGMTQ_CHAIN_INTEGRITY;
class PGMTQ_DEVICE_CHAIN;
class PGMTQ_IDCODE_THREAD;
class PGMTQ_MANAGER;
class PGMTQ_SESSION_LOG;
class PGMTQ_SIGNAL_DEBUGGING;
class PGMTQ_TAP_STATE;
class QAction;
class QGraphicsView;
class QGroupBox;
class QMenu;
class QTabWidget;
class PGMTQ_RUN_DRIVER;

class PGMTQ_FRAME_WND : public BUI_FRAME_WND {
    Q_OBJECT
    friend class PGMTQ_TEST_FRAME_WND;

public:
    PGMTQ_FRAME_WND(BUI_FRAME_INFO* info, BUI_FW_STATE_ENUM state, QWidget* parent = nullptr,
                    Qt::WindowFlags flags = Qt::WindowFlags());
    ~PGMTQ_FRAME_WND() override;

    bool event(QEvent* event) override;
    void get_file_filters(QStringList* filters) override;
    bool open_file_stub() override;
    bool refresh_options(quint64 value, bool flag) override;

protected:
    void closeEvent(QCloseEvent* event) override;

    void create_actions();
    void init_menus();
    void init_settings();

    quint8 m_active_tab_in_progress = 0xFF;
    // The SVF run: the file, the command buffer, the semaphores, the two
    // threads and the progress rows live in it; its lines go to the log.
    PGMTQ_RUN_DRIVER* m_run = nullptr;
    QGroupBox* m_tap_state_box = nullptr;
    QGroupBox* m_device_chain_box = nullptr;
    QGroupBox* m_session_log_box = nullptr;
    QGraphicsView* m_tap_state_view = nullptr;
    QGraphicsView* m_device_chain_view = nullptr;
    QTabWidget* m_tab_widget = nullptr;
    PGMTQ_MANAGER* m_manager = nullptr;
    PGMTQ_TAP_STATE* m_tap_state_scene = nullptr;
    PGMTQ_CHAIN_DEBUGGING* m_chain_debugging = nullptr;
    PGMTQ_CHAIN_INTEGRITY* m_chain_integrity = nullptr;
    PGMTQ_SIGNAL_DEBUGGING* m_signal_debugging = nullptr;
    PGMTQ_DEVICE_CHAIN* m_device_chain_scene = nullptr;
    PGMTQ_SESSION_LOG* m_session_log = nullptr;
    PGMTQ_IDCODE_THREAD* m_idcode_thread = nullptr;
    QMenu* m_options_menu = nullptr;
    QAction* m_release_chain_action = nullptr;
    QAction* m_msb_fill_action = nullptr;
    QAction* m_hardware_setup_action = nullptr;
    QAction* m_flush_cache_action = nullptr;
    QString* m_devices_name = nullptr;
    DWORD m_devices_name_count = 0;

private slots:
    void on_tab_changed(int index);
    void update_close_chain_action(bool e);
    void update_jtag_setup_action(bool e);
    void on_disable_all_widget_except_stop(quint8 active_tab);
    void on_restore_all_widget();
    void execute_session_log(FIO_PATH filepath);
    void stop_execute_session_log();
    void stop_idcode_test();
    void on_idcode_thread(int iteration);
    void on_parser_error();
    void on_executor_error();
    void on_executor_done();
    void on_set_total_command(quint32 total_command);
    void on_update_session_log(QString text, int type);
    void on_update_parser_progress(QString text);
    void on_update_executor_progress(QString text);
    bool executor_on_manager_set_freq_khz(int freq);
    void on_update_device_chain();
    void on_update_session_log();
    void on_idcode_thread_done();
    void update_hardware_string();
    void on_trigger_cfgq();
    void on_signal_debugging_start();
    void on_signal_debugging_stop();

private:
    friend class PGMTQ_WINDOW_RUN;
    void free_devices_name();
};

// The debugger's window, its Tcl package required first (defined with the
// package, tcl/pgmtq_tcl.cpp).
extern "C" BUI_FRAME_WND* chaindbg_create_frame_wnd(BUI_FW_STATE_ENUM state, BUI_FRAME_INFO* info);
