// PGMTQ_RUN_DRIVER: one SVF run on the manager's chain, the chain debugger
// window's side of it (the window drives one, brenmor_svfrun and the tests
// drive their own). It counts the file's lines,
// reopens the chain at 0 kHz, creates the command buffer and the two
// semaphores, starts the parse and execute threads, answers frequency
// requests and ends the run with its success, failure or stop line and the
// total time. Lines go into its own session-log list (progress lines are
// updated in place), and out through its signals; a subclass can send them
// elsewhere (the window's session log) and act when a run starts and ends.
//
// All of it runs on the thread that owns the driver; the workers' signals
// arrive through queued connections.
#pragma once

#include <QObject>
#include <QSemaphore>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core_fileio.h"
#include "pgmtq_svf_engine.h"
#include "pgmtq_types.h"

class PGMTQ_MANAGER;
class PGMTQ_SVF_BUFFER;
class PGMTQ_SVF_ENGINE;
class PGMTQ_SVF_PARSING;

// How a run ended.
enum PGMTQ_RUN_RESULT : int {
    PGMTQ_RUN_RUNNING = -1,
    PGMTQ_RUN_SUCCESS = 0,
    PGMTQ_RUN_PARSE_FAILED = 1,
    PGMTQ_RUN_VERIFY_FAILED = 2,
    PGMTQ_RUN_STOPPED = 3,
    PGMTQ_RUN_NOT_STARTED = 4,  // no hardware, a bad or blank file, or no chain
};

// A session-log line: its text with the prefix ("Info: " ...) and its type.
struct PGMTQ_RUN_LINE {
    QString text;
    int type;
};

// Lines of this many characters or more make a file unfit for a run.
inline constexpr std::size_t PGMTQ_SVF_COUNT_LINE_BUFFER = 300;

class PGMTQ_RUN_DRIVER : public QObject {
    Q_OBJECT

public:
    explicit PGMTQ_RUN_DRIVER(PGMTQ_MANAGER& manager, QObject* parent = nullptr);
    ~PGMTQ_RUN_DRIVER() override;
    PGMTQ_RUN_DRIVER(const PGMTQ_RUN_DRIVER&) = delete;
    PGMTQ_RUN_DRIVER& operator=(const PGMTQ_RUN_DRIVER&) = delete;

    // Lines of the file (the last read at its end counts), and its size;
    // 0 for a missing or empty file or one with a line of 300 characters or more.
    static std::uint32_t count_file_lines(const FIO_PATH& path, std::uint64_t* size);
    // Whether the manager's cable can change its TCK frequency during a run.
    static bool is_network_cable(const PGMTQ_MANAGER& manager);

    // Starts a run; false when nothing started (the reason is logged or
    // prompted).
    bool start(const FIO_PATH& path);
    // Stops the running run and waits for both threads.
    void stop();
    // start(), then the event loop until the run has ended.
    PGMTQ_RUN_RESULT run(const FIO_PATH& path);
    // The event loop until the running run (if any) has ended.
    void wait_finished();

    bool running() const { return m_parser != nullptr; }
    // How many runs have started (a start that was refused counts none).
    unsigned started_runs() const { return m_generation; }
    PGMTQ_RUN_RESULT result() const { return m_result; }
    const std::vector<PGMTQ_RUN_LINE>& lines() const { return m_lines; }

    // The window's option "Flush vector cache upon read request".
    bool m_flush_on_read = false;
    // Tests: the status every frequency request gets (-1: the window's rule).
    int m_freq_answer = -1;
    // Tests: observation of the execute thread (see PGMTQ_SVF_ENGINE).
    std::function<void(std::uint32_t records, std::uint64_t bits)> m_record_hook;
    bool m_flush_each_record = false;
    // Tests: called on the driver's thread right after the threads started.
    std::function<void()> m_started_hook;

    // The slot of a frequency request (kHz): answers the execute thread.
    bool on_set_freq_khz(int freq);
    // The frequency rule: the status a request of freq kHz gets on the
    // manager's cable (the chain is reopened when needed); *result is false
    // when the reopening failed; *reopened tells whether the chain was reopened.
    PGMTQ_SET_FREQ_STATUS frequency_status(int freq, bool* result, bool* reopened = nullptr);

    // The window's side of the threads' signals (each run's own signals
    // reach them; a late one of an ended run is dropped).
    void on_executor_done();
    void on_parser_error();
    void on_executor_error();
    void on_set_total_command(quint32 total);
    void on_parser_progress(const QString& text);
    void on_executor_progress(const QString& text);
    // Appends a session-log line (types other than 1, 2 and 3 become 0);
    // returns its row.
    int add_line(const QString& text, int type);

signals:
    void emit_line_added(int row);
    void emit_line_changed(int row);
    void emit_finished(int result);

protected:
    // Where the lines go: the driver's own list unless overridden.
    virtual int append_line(const QString& text, PGMTQ_LOG_TYPE type);
    virtual void replace_line(int row, const QString& text);
    // Right before the threads start, and after a run has ended (chain closed).
    virtual void run_starting() {}
    virtual void run_ended() {}

private:
    void set_line(int row, const QString& text);
    void end_run(PGMTQ_RUN_RESULT result, const QString& line, int type);
    void wait_threads();
    void finish_execution();

    PGMTQ_MANAGER& m_manager;
    std::vector<PGMTQ_RUN_LINE> m_lines;
    FIO_PATH m_path;
    std::unique_ptr<PGMTQ_SVF_BUFFER> m_buffer;
    std::unique_ptr<QSemaphore> m_reply_semaphore;
    std::unique_ptr<PGMTQ_SVF_PARSING> m_parser;
    std::unique_ptr<PGMTQ_SVF_ENGINE> m_executor;
    std::uint64_t m_start_us = 0;
    int m_parser_row = -1, m_executor_row = -1;
    unsigned m_generation = 0;
    bool m_ending = false;  // the run is being ended: its end signals are taken
    PGMTQ_RUN_RESULT m_result = PGMTQ_RUN_NOT_STARTED;
};
