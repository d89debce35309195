// PGMTQ_SESSION_LOG: the chain debugger's session log, at once a readable
// log and a replayable SVF script: information, warnings and errors, and
// the SVF statement of every JTAG command applied.
#pragma once

#include <QListWidget>
#include <QString>

#include <string>

#include "core_messages.h"
#include "pgmtq_types.h"

class QAction;
class QMenu;
class QContextMenuEvent;

// Splits a logged SVF statement (RUNTEST, SIR, SDR, STATE) into the
// debugging tab's command, state (16 for scans, -1 for an unknown STATE
// name), clock text and TDI text; false for any other line.
bool pgmtq_parse_command_line(const std::string& line, int* command, int* state, QString* clk, QString* tdi);

class PGMTQ_SESSION_LOG : public QListWidget {
    Q_OBJECT

public:
    explicit PGMTQ_SESSION_LOG(QWidget* parent = nullptr);
    ~PGMTQ_SESSION_LOG() override;

    // The common appender: prefix and icon of the type (0..3; others are
    // taken as 0), command lines marked in the user role.
    void update_session_log(const std::string& text, int type);
    bool is_executable_item() const;
    void set_progress_line(int row, const QString& text);
    // Whether the context menu's entries are enabled now (for the window's
    // tests): save, clear, execute.
    bool save_enabled() const;
    bool clear_enabled() const;
    bool execute_enabled() const;
    void prepare_context_menu();
    // Writes the log as an SVF file: command lines as statements, the others
    // as comments (none with commands_only). False with the reason.
    bool save_as_svf(const std::string& path, bool commands_only, std::string* error);

    bool m_commands_enabled = false;
    // Why the last "Save Session Log" wrote no file ("" when it wrote one or
    // was cancelled).
    std::string m_save_error;

signals:
    void emit_blank_session_log();
    void emit_update_chain_debugging(int command, int tap_state, QString clk, QString tdi, bool execute = true);
    void emit_request_usercode(int count, PJI_DEVICE* device_list, DWORD** usercodes);

public slots:
    void set_window_modified() {}
    void on_clear_log();
    void on_save_log();
    void on_execute_command();
    void on_double_clicked(QListWidgetItem* item);
    void update() {}
    void update_session_log(MSG_POST* msg, PGMTQ_LOG_TYPE type);
    void update_session_log(QString text, PGMTQ_LOG_TYPE type);
    void update_session_log(QString text);
    void update_session_log(PGMTQ_CHAIN_ERROR err, DWORD count, PJI_DEVICE* device_list, QString* devices_name,
                            int iteration);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    QAction* m_save_action;
    QAction* m_clear_action;
    QAction* m_execute_action;
    QMenu* m_context_menu;
};
