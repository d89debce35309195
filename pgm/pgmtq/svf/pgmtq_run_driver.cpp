// One SVF run: the window's side of the parse and execute threads.
#include "pgmtq_run_driver.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <algorithm>
#include <ctime>
#include <sys/stat.h>

#include "core_messages.h"
#include "pgmtq_manager.h"
#include "pgmtq_msg.h"
#include "pgmtq_svf_buffer.h"
#include "pgmtq_svf_engine.h"
#include "pgmtq_svf_lines.h"
#include "pgmtq_svf_parsing.h"
#include "pgmtq_tables.h"

namespace {

// Carries one SVF file from start() to a common closing path. start() checks the file and the
// hardware, reopens the chain, builds the shared buffer and the reply semaphore, connects the
// signals of both worker threads and starts them. From then on the workers' signals lead: log and
// progress signals edit session lines, and a frequency request is answered through atomics and the
// reply semaphore. An end signal, or stop(), raises flags, joins both threads in wait_threads()
// and goes through end_run() to finish_execution(), which destroys the run's objects so that
// running() is false again.
constexpr const char RUN_DRIVER_SOURCE[] = "pgm/pgmtq/pgmtq_run_driver";
// The hardware name of the only cables that set their clock during a run.
constexpr const char NETWORK_CABLE[] = "EthernetFennick";

}  // namespace

PGMTQ_RUN_DRIVER::PGMTQ_RUN_DRIVER(PGMTQ_MANAGER& manager, QObject* parent) : QObject(parent), m_manager(manager) {}

PGMTQ_RUN_DRIVER::~PGMTQ_RUN_DRIVER()
{
    // Virtual calls made by stop() from here reach this class's own append_line() and run_ended(),
    // since the subclass part is already gone. A subclass that needs its overrides for the closing
    // lines must stop the run in its own destructor.
    if (running()) stop();
}

std::uint32_t PGMTQ_RUN_DRIVER::count_file_lines(const FIO_PATH& path, std::uint64_t* size)
{
    *size = 0;
    struct stat st {};
    if (path.empty() || ::stat(path.fullpath().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return 0;
    *size = std::uint64_t(st.st_size);
    PGMTQ_SVF_LINES reader(PGMTQ_SVF_COUNT_LINE_BUFFER);
    // From here on *size is already set, so it can be non-zero while 0 lines are returned; a
    // caller must test the count, as start() does.
    if (!reader.open(path.fullpath())) return 0;
    std::uint32_t lines = 0;
    for (;;) {
        std::string_view line;
        bool at_end = true;
        // A line of 300 characters or more, or a read error.
        if (reader.next(line, at_end) != PGMTQ_SVF_LINES::LINE) return 0;
        ++lines;
        if (at_end) break;
    }
    return lines;
}

bool PGMTQ_RUN_DRIVER::is_network_cable(const PGMTQ_MANAGER& manager)
{
    return manager.current_hardware().find(NETWORK_CABLE) != std::string::npos;
}

int PGMTQ_RUN_DRIVER::add_line(const QString& text, int type)
{
    const int t = type >= PGMTQ_LOG_WARNING && type <= PGMTQ_LOG_COMMAND ? type : PGMTQ_LOG_INFO;
    return append_line(text, PGMTQ_LOG_TYPE(t));
}

int PGMTQ_RUN_DRIVER::append_line(const QString& text, PGMTQ_LOG_TYPE type)
{
    m_lines.push_back({pgmtq_log_prefix(type) + text, type});
    const int row = int(m_lines.size()) - 1;
    emit emit_line_added(row);
    return row;
}

void PGMTQ_RUN_DRIVER::set_line(int row, const QString& text)
{
    // replace_line() checks only the upper bound and then converts the row to an unsigned index,
    // so a negative row (no line yet) has to be held back here.
    if (row >= 0) replace_line(row, text);
}

void PGMTQ_RUN_DRIVER::replace_line(int row, const QString& text)
{
    if (row >= int(m_lines.size())) return;
    const QString full = pgmtq_log_prefix(PGMTQ_LOG_INFO) + text;
    // A progress text that has not changed emits nothing, which spares the listeners a redraw for
    // each repeated report.
    if (m_lines[std::size_t(row)].text == full) return;
    m_lines[std::size_t(row)].text = full;
    emit emit_line_changed(row);
}

void PGMTQ_RUN_DRIVER::on_set_total_command(quint32 total)
{
    if (running()) m_executor->m_total_command.store(total);
}

void PGMTQ_RUN_DRIVER::on_parser_progress(const QString& text)
{
    if (running()) set_line(m_parser_row, text);
}

void PGMTQ_RUN_DRIVER::on_executor_progress(const QString& text)
{
    if (running()) set_line(m_executor_row, text);
}

bool PGMTQ_RUN_DRIVER::start(const FIO_PATH& path)
{
    MSG_ASSERT(!running(), PGMTQ_MODULE, RUN_DRIVER_SOURCE);
    // Reset before the checks, so that every refusal below leaves this value for run() to return
    // instead of the previous run's result.
    m_result = PGMTQ_RUN_NOT_STARTED;
    std::uint64_t size = 0;
    const std::uint32_t lines = count_file_lines(path, &size);
    if (!m_manager.hardware_set()) {
        MSG_O* message = pgmtq_msg_hardware_not_set();
        message->prompt(nullptr);
        delete message;
        return false;
    }
    if (lines == 0) {
        add_line("Bad File or Blank File", PGMTQ_LOG_WARNING);
        return false;
    }
    // The records of a file take at most its bytes plus its lines; a larger
    // file than the buffer's positions may reach is refused here.
    if (size + lines > PGMTQ_SVF_BUFFER_LIMIT) {
        add_line("Bad File or Blank File", PGMTQ_LOG_WARNING);
        return false;
    }
    // Closed and opened again before any thread or buffer exists: when the opening fails, there is
    // nothing to undo and running() stays false.
    m_manager.close_chain();
    if (m_manager.open_chain(0) != PJI_NO_ERROR) return false;

    // The file streams through the buffer: its first block is the file's
    // size up to the window, and the blocks the execute thread has passed
    // are given back.
    const std::uint32_t assembly_size = std::uint32_t(size + lines);
    // A file of 1000 bytes in 50 lines gets a first block of 1050 bytes; one of 100 MiB gets
    // 16777216, the window, and further blocks are added while it is parsed.
    m_buffer = std::make_unique<PGMTQ_SVF_BUFFER>(
        std::uint32_t(std::min<std::uint64_t>(assembly_size, PGMTQ_SVF_BUFFER_WINDOW)), PGMTQ_SVF_BUFFER_WINDOW);
    // Starts with one unit, which must have been taken by the time a frequency request is
    // answered: on_set_freq_khz() asserts a count of 0 before it releases the reply.
    m_reply_semaphore = std::make_unique<QSemaphore>(1);
    m_parser = std::make_unique<PGMTQ_SVF_PARSING>();
    m_executor = std::make_unique<PGMTQ_SVF_ENGINE>();
    m_path = path;

    m_parser->m_path = path;
    // The threads get plain pointers to the buffer and semaphores, which the driver owns, so these
    // must outlive both threads.
    m_parser->m_assembly = m_buffer.get();
    m_parser->m_semaphore = &m_buffer->semaphore();
    m_parser->m_line_count = lines;
    m_parser->m_assembly_size = assembly_size;
    m_parser_row = add_line("Parsing file ...", PGMTQ_LOG_INFO);
    m_executor->m_open.store(m_manager.open_handle());
    m_executor->m_flush_on_read = m_flush_on_read;
    m_executor->m_flush_each_record = m_flush_each_record;
    m_executor->m_record_hook = m_record_hook;
    m_executor_row = add_line("Executing file ...", PGMTQ_LOG_INFO);
    m_executor->m_buffer = m_buffer.get();
    m_executor->m_data_semaphore = &m_buffer->semaphore();
    m_executor->m_reply_semaphore = m_reply_semaphore.get();

    // Each run's connections carry its generation: a late signal of an
    // ended run is dropped.
    const unsigned gen = ++m_generation;
    // Stays true while the run is being ended, so that the last log and progress lines are still
    // accepted in wait_threads().
    auto mine = [this, gen] { return gen == m_generation && running(); };
    // The signals that end a run are taken once; later ones of the same run are dropped.
    auto first = [this, mine] { return mine() && !m_ending; };
    PGMTQ_SVF_PARSING* parser = m_parser.get();
    PGMTQ_SVF_ENGINE* executor = m_executor.get();
    connect(parser, &PGMTQ_SVF_PARSING::emit_parser_error, this, [this, first] {
        if (first()) on_parser_error();
    });
    connect(parser, &PGMTQ_SVF_PARSING::emit_set_total_command, this, [this, mine](quint32 total) {
        if (mine()) on_set_total_command(total);
    });
    connect(parser, &PGMTQ_SVF_PARSING::emit_update_session_log, this, [this, mine](QString text, int type) {
        if (mine()) add_line(text, type);
    });
    connect(parser, &PGMTQ_SVF_PARSING::emit_update_progress, this, [this, mine](QString text) {
        if (mine()) on_parser_progress(text);
    });
    connect(executor, &PGMTQ_SVF_ENGINE::emit_executor_error, this, [this, first] {
        if (first()) on_executor_error();
    });
    connect(executor, &PGMTQ_SVF_ENGINE::emit_executor_done, this, [this, first] {
        if (first()) on_executor_done();
    });
    connect(executor, &PGMTQ_SVF_ENGINE::emit_update_session_log, this, [this, mine](QString text, int type) {
        if (mine()) add_line(text, type);
    });
    connect(executor, &PGMTQ_SVF_ENGINE::emit_update_progress, this, [this, mine](QString text) {
        if (mine()) on_executor_progress(text);
    });
    connect(executor, &PGMTQ_SVF_ENGINE::emit_set_freq_khz, this, [this, first](int freq) {
        if (first()) on_set_freq_khz(freq);
    });

    // Whole seconds from std::time; finish_execution() subtracts it from another such value, so
    // both must keep the same unit.
    m_start_us = std::uint64_t(std::time(nullptr));
    m_result = PGMTQ_RUN_RUNNING;
    run_starting();
    m_parser->start(QThread::InheritPriority);
    m_executor->start(QThread::HighestPriority);
    if (m_started_hook) m_started_hook();
    return true;
}

PGMTQ_RUN_RESULT PGMTQ_RUN_DRIVER::run(const FIO_PATH& path)
{
    if (start(path)) wait_finished();
    return m_result;
}

void PGMTQ_RUN_DRIVER::wait_finished()
{
    // A run may already be over here, for example when m_started_hook called stop(). Its
    // emit_finished has then passed, and the loop below would never be told to quit.
    if (!running()) return;
    QEventLoop loop;
    // Queued, so the quit is delivered by the loop itself after the handler that ended the run has
    // returned.
    const auto c = connect(this, &PGMTQ_RUN_DRIVER::emit_finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    loop.exec();
    disconnect(c);
}

PGMTQ_SET_FREQ_STATUS PGMTQ_RUN_DRIVER::frequency_status(int freq, bool* result, bool* reopened)
{
    *result = true;
    if (reopened != nullptr) *reopened = false;
    if (!is_network_cable(m_manager)) return PGMTQ_SET_FREQ_NOT_SUPPORTED;
    // With this rule 8, 1000 and 8000 pass, while 7, 1001 and 7999 are refused before the chain is
    // touched.
    if (freq < 8 || (freq > 1000 && freq != 8000)) return PGMTQ_SET_FREQ_OUT_OF_RANGE;
    // 8000 kHz while the cable keeps its default clock: nothing to change.
    if (freq != 8000 || m_manager.tck_control()) {
        // A request of 500 closes the chain and opens it at 500 kHz. The old handle is void from
        // here on, which is why on_set_freq_khz() hands the execute thread the new one.
        m_manager.close_chain();
        if (reopened != nullptr) *reopened = true;
        if (m_manager.open_chain(unsigned(freq)) != PJI_NO_ERROR) {
            *result = false;
            return PGMTQ_SET_FREQ_FAILURE;
        }
    }
    return m_manager.tck_control() ? PGMTQ_SET_FREQ_DONE : PGMTQ_SET_FREQ_DEFAULT;
}

bool PGMTQ_RUN_DRIVER::on_set_freq_khz(int freq)
{
    MSG_ASSERT(m_executor != nullptr, PGMTQ_MODULE, RUN_DRIVER_SOURCE);
    bool result = true;
    bool reopened = false;
    int status;
    if (m_freq_answer >= 0) {
        status = m_freq_answer;
        result = status != PGMTQ_SET_FREQ_FAILURE;
        // A forced DONE is still lowered to DEFAULT when the manager reports no clock control, the
        // same distinction that frequency_status() draws on its last line.
        if (status == PGMTQ_SET_FREQ_DONE && !m_manager.tck_control()) status = PGMTQ_SET_FREQ_DEFAULT;
    } else {
        status = frequency_status(freq, &result, &reopened);
    }
    // The chain may have been reopened: the execute thread takes the new handle.
    if (status == PGMTQ_SET_FREQ_DONE || status == PGMTQ_SET_FREQ_DEFAULT)
        m_executor->m_open.store(m_manager.open_handle());
    // The handle, this flag and the status are all stored before the release below, so the execute
    // thread finds a complete answer once it has acquired the semaphore.
    m_executor->m_chain_reopened.store(reopened);
    m_executor->m_freq_setting_status.store(status);
    MSG_ASSERT(m_reply_semaphore->available() == 0, PGMTQ_MODULE, RUN_DRIVER_SOURCE);
    m_reply_semaphore->release(1);
    return result;
}

void PGMTQ_RUN_DRIVER::wait_threads()
{
    // Set before the waits and the event delivery: an end signal of the other thread may be among
    // the posted events, and handling it would end the same run twice from inside this call.
    m_ending = true;
    m_parser->wait();
    m_executor->wait();
    // What the threads said before they ended (their last progress and log
    // lines) comes in before the run's closing line.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

void PGMTQ_RUN_DRIVER::on_executor_done()
{
    MSG_ASSERT(running(), PGMTQ_MODULE, RUN_DRIVER_SOURCE);
    wait_threads();
    end_run(PGMTQ_RUN_SUCCESS, "Success to execute file: " + QString::fromStdString(m_path.fullpath()), PGMTQ_LOG_INFO);
}

void PGMTQ_RUN_DRIVER::on_parser_error()
{
    MSG_ASSERT(running(), PGMTQ_MODULE, RUN_DRIVER_SOURCE);
    // The flag goes first, then one unit on the data semaphore: an execute thread waiting for
    // bytes wakes and can see that none will follow.
    m_executor->m_parse_error.store(true);
    m_buffer->semaphore().release(1);
    wait_threads();
    end_run(PGMTQ_RUN_PARSE_FAILED, "Fail to parse file: " + QString::fromStdString(m_path.fullpath()),
            PGMTQ_LOG_ERROR);
}

void PGMTQ_RUN_DRIVER::on_executor_error()
{
    MSG_ASSERT(running(), PGMTQ_MODULE, RUN_DRIVER_SOURCE);
    // The parser is told before the buffer is cancelled, so that when cancel() wakes it from a
    // wait in reserve(), the reason is already set.
    m_parser->set_executor_error();
    m_buffer->cancel();
    wait_threads();
    end_run(PGMTQ_RUN_VERIFY_FAILED, "Fail to verify file: " + QString::fromStdString(m_path.fullpath()),
            PGMTQ_LOG_ERROR);
}

void PGMTQ_RUN_DRIVER::stop()
{
    if (!running()) return;
    m_parser->request_user_stop();
    m_executor->m_stop_request.store(true);
    m_buffer->cancel();
    // Joins both threads in the caller's own call, so the closing lines are written and
    // emit_finished is sent before stop() returns.
    wait_threads();
    end_run(PGMTQ_RUN_STOPPED, "Execution of " + QString::fromStdString(m_path.fullpath()) + " stopped by user",
            PGMTQ_LOG_INFO);
}

void PGMTQ_RUN_DRIVER::end_run(PGMTQ_RUN_RESULT result, const QString& line, int type)
{
    add_line(line, type);
    m_result = result;
    finish_execution();
}

void PGMTQ_RUN_DRIVER::finish_execution()
{
    // Signals of this run still in the queue now fail the generation test, even if another run has
    // started by the time they arrive.
    ++m_generation;
    m_ending = false;
    // Both threads have finished in wait_threads(), as a QThread must before it is destroyed. They
    // go before the buffer and the semaphore they point to, and from this line on running() is
    // false.
    m_parser.reset();
    m_executor.reset();
    m_buffer.reset();
    m_reply_semaphore.reset();
    const std::uint64_t seconds = std::uint64_t(std::time(nullptr)) - m_start_us;
    add_line(QString("Total time is: %0 seconds;").replace("%0", QString::number(seconds)), PGMTQ_LOG_INFO);
    m_manager.close_chain();
    // The next run and the next single command start from the defaults: the
    // cable's own clock, and ENDIR/ENDDR written again (the file may have
    // changed both).
    m_manager.end_svf_run();
    run_ended();
    // Last, with all state of the run cleared: a handler called directly may start the next run
    // from here.
    emit emit_finished(m_result);
}
