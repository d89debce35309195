// PGMTQ_RUN_DRIVER: one SVF run on the manager's chain, the part that the
// chain debugger's window plays (until the window exists it is played
// here, for brenmor_svfrun and the tests). It counts the file's lines,
// reopens the chain at 0 kHz, creates the command buffer and the two
// semaphores, starts the parse and execute threads, answers frequency
// requests and ends the run with its success, failure or stop line and the
// total time. Lines go into its own session-log list (progress lines are
// updated in place), and out through its signals.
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

    // Starts a run; false when nothing started (the reason is logged or
    // prompted).
    bool start(const FIO_PATH& path);
    // Stops the running run and waits for both threads.
    void stop();
    // start(), then the event loop until the run has ended.
    PGMTQ_RUN_RESULT run(const FIO_PATH& path);

    bool running() const { return m_parser != nullptr; }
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

signals:
    void emit_line_added(int row);
    void emit_line_changed(int row);
    void emit_finished(int result);

private:
    int add_line(const QString& text, int type);
    void set_line(int row, const QString& text);
    void on_executor_done();
    void on_parser_error();
    void on_executor_error();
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
