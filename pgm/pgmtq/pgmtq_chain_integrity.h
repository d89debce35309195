// The IDCODE iteration test on a worker thread.
#pragma once

#include <QThread>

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
