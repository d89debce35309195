// PGMTQ_CHAIN_DEBUGGING: the "JTAG Chain Debugging" tab: one JTAG command at
// a time (run test, IR scan, DR scan, goto state), validated, run through
// the manager and logged as its SVF statement; and the opening of a saved
// session log for execution.
#pragma once

#include <QString>
#include <QWidget>

#include <cstdint>
#include <vector>

#include "core_fileio.h"
#include "core_messages.h"
#include "pgmtq_types.h"

class PGMTQ_MANAGER;
class PFCQ_HEX_EDIT;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class PGMTQ_CHAIN_DEBUGGING : public QWidget {
    Q_OBJECT

public:
    PGMTQ_CHAIN_DEBUGGING(PGMTQ_MANAGER* manager, QWidget* parent);
    ~PGMTQ_CHAIN_DEBUGGING() override;

    void init_fields();
    // Checks and pads the TDI text (it must begin with "0x") for n clocks and
    // fills the bytes, least significant first. False when it does not fit.
    bool parse_tdi_value(int n, QString& tdi, std::vector<std::uint8_t>& bytes);
    void log_command(int command, int state, int n, const QString& tdi, const QString& tdo);

    // The fields, for the window and the triggers.
    QComboBox* command_combobox() const { return m_command_combobox; }
    QComboBox* tap_state_combobox() const { return m_tap_state_combobox; }
    QLineEdit* clocks_edit() const { return m_clocks_edit; }
    PFCQ_HEX_EDIT* tdi_edit() const { return m_tdi_edit; }
    PFCQ_HEX_EDIT* tdo_edit() const { return m_tdo_edit; }
    QPushButton* open_log_button() const { return m_open_log_button; }
    QPushButton* stop_button() const { return m_stop_button; }
    QPushButton* run_button() const { return m_run_button; }
    int current_tap_state() const { return m_current_tap_state; }
    bool signed_extension() const { return m_signed_extension; }
    void set_signed_extension(bool s) { m_signed_extension = s; }
    // The largest clock count one command takes (what a device chain can
    // need; the buffers are sized from it).
    static constexpr int MAX_CLOCKS = 1 << 20;

signals:
    void emit_update_session_log(MSG_POST* msg, PGMTQ_LOG_TYPE type);
    void emit_update_session_log(QString text, PGMTQ_LOG_TYPE type);
    void emit_update_tap_state(int current_state, int target_state);
    void emit_execute_session_log(FIO_PATH path);
    void emit_stop_execute_session_log();

public slots:
    void on_open_log();
    void on_run();
    void on_stop();
    void on_change_command_combobox(int index);
    void on_change_tap_state_combobox(int index);
    void set_window_modified() {}
    void update() {}
    void on_signed_extension_change(bool s) { m_signed_extension = s; }
    void update_chain_debugging(int command, int tap_state, QString clk, QString tdi, bool execute = true);
    void reset_chain_debugging();

private:
    int target_state(int command, int index) const;
    void post_error(MSG_POST* msg);

    QLabel* m_description_label;
    QPushButton* m_open_log_button;
    QPushButton* m_stop_button;
    QPushButton* m_run_button;
    QComboBox* m_command_combobox;
    QComboBox* m_tap_state_combobox;
    QLineEdit* m_clocks_edit;
    PFCQ_HEX_EDIT* m_tdi_edit;
    PFCQ_HEX_EDIT* m_tdo_edit;
    PGMTQ_MANAGER* m_manager;
    bool m_filling = false;
    bool m_resetting = false;
    int m_state_index[4] = {1, 0, 0, 0};
    int m_command_state[4] = {1, 1, 1, 0};
    int m_current_tap_state = 0;
    bool m_signed_extension = true;
};

Q_DECLARE_METATYPE(FIO_PATH)
Q_DECLARE_METATYPE(MSG_POST*)
