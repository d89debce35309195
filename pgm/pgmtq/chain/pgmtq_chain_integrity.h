// The IDCODE iteration test on a worker thread.
#pragma once

#include <QThread>
#include <QWidget>

#include "pgmtq_types.h"

class PGMTQ_MANAGER;

class PGMTQ_IDCODE_THREAD : public QThread {
    Q_OBJECT

public:
    // iterations: repetitions to run; -1 until the manager's stop flag is set.
    PGMTQ_IDCODE_THREAD(PGMTQ_MANAGER* manager, int iterations);
    ~PGMTQ_IDCODE_THREAD() override;

    PGMTQ_CHAIN_ERROR result() const { return m_result; }
    DWORD count() const { return m_count; }
    PJI_DEVICE* device_list() const { return m_device_list; }
    int iterations() const { return m_iterations; }
    int performed() const { return m_performed; }

signals:
    void emit_update_device_chain();
    void emit_update_session_log();
    void emit_idcode_thread_done();

protected:
    void run() override;

private:
    PGMTQ_MANAGER* m_manager;
    PGMTQ_CHAIN_ERROR m_result = PGMTQ_CHAIN_NO_RESULT;
    DWORD m_count = 0;
    PJI_DEVICE* m_device_list = nullptr;  // owned
    int m_iterations;
    int m_performed = 0;
};

class QLineEdit;
class QPushButton;
class QRadioButton;
class QLabel;

// The "JTAG Chain Integrity" tab: the one-shot chain test and the IDCODE
// iteration test (limited to a count, or until stopped).
class PGMTQ_CHAIN_INTEGRITY : public QWidget {
    Q_OBJECT

public:
    PGMTQ_CHAIN_INTEGRITY(PGMTQ_MANAGER* manager, QWidget* parent);
    ~PGMTQ_CHAIN_INTEGRITY() override;

    // The most iterations the "Run for" entry takes.
    static constexpr int MAX_ITERATIONS = 9999;

    // Enables the test controls and disables Stop (or the reverse).
    void enable_controls(bool enable);

    QPushButton* test_button() const { return m_test_button; }
    QPushButton* start_button() const { return m_start_button; }
    QPushButton* stop_button() const { return m_stop_button; }
    QRadioButton* limited_button() const { return m_limited_button; }
    QRadioButton* unlimited_button() const { return m_unlimited_button; }
    QLineEdit* iteration_edit() const { return m_iteration_edit; }
    bool limited() const { return m_limited; }
    bool start_refused() const { return m_start_refused; }
    // In regression-test mode the window hands over the address of its
    // thread pointer, so that the triggers can wait for the thread.
    PGMTQ_IDCODE_THREAD** m_idcode_thread = nullptr;

signals:
    void emit_update_session_log(QString text, PGMTQ_LOG_TYPE type);
    void emit_idcode_test(int iteration);
    void emit_user_force_stop();
    void emit_idcode_thread_done();

public slots:
    void set_window_modified() {}
    void update() {}
    void on_test_integrity();
    void on_test_idcode();
    void on_stop_idcode_test();
    void on_test_limited_idcode();
    void on_test_unlimited_idcode();

private:
    QLabel* m_description_label;
    QPushButton* m_test_button;
    QPushButton* m_start_button;
    QPushButton* m_stop_button;
    QRadioButton* m_limited_button;
    QRadioButton* m_unlimited_button;
    QLineEdit* m_iteration_edit;
    PGMTQ_MANAGER* m_manager;
    bool m_limited = true;
    bool m_start_refused = false;
};
