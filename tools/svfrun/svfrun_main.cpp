// brenmor_svfrun: an SVF file run on a chain through the chain debugger's
// SVF threads, without its window.
//
//   brenmor_svfrun <file.svf> --cable <name> [--flush-on-read]
//
// Selects the named cable, runs the file (parse thread and execute thread)
// and prints the session log's lines as they come, each progress line when
// its percentage changes. Exit code 0 when the file ran ("Success to
// execute file"), 1 otherwise, with an error line that names the cause (2
// for a bad command line); SIGINT or SIGTERM
// stops the run, which is reported, and the exit code is 128 + the signal.
#include <QApplication>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "core_fileio_input.h"
#include "exe_framework.h"
#include "jtag_link.h"
#include "pgmtq_console.h"
#include "pgmtq_device_chain.h"
#include "pgmtq_manager.h"
#include "pgmtq_run_driver.h"
#include "pgmtq_qt_lsan.h"
#include "pgmtq_session_log.h"

namespace {

constexpr const char* k_usage = "brenmor_svfrun <file.svf> --cable <name> [--flush-on-read]";

int usage(const std::string& why)
{
    bexe_post_message(BEXE_MSG_BAD_COMMAND_LINE, {why, k_usage});
    return 2;
}

// The stop signal, set from the shared stop watcher's thread (a second
// signal ends the program there, removing what it was writing).
std::atomic<int> g_signal{0};

void on_stop_request(int signal)
{
    g_signal = signal;
}

// The SVF file must be a regular file this process can read; otherwise it is
// named with the reason before any chain is touched.
bool check_file(const std::string& file)
{
    const std::string why = fio_input_file_problem(file, UINT64_MAX);
    if (why.empty()) return true;
    bexe_post_message(BEXE_MSG_CANT_READ_FILE, {fio_quote_excerpt(file, 1024), why});
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string cable, file;
    bool flush_on_read = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--cable") {
            if (i + 1 >= argc) return usage("Option --cable needs a value");
            cable = argv[++i];
        } else if (a == "--flush-on-read") {
            flush_on_read = true;
        } else if (a == "--help" || a == "-h") {
            std::printf("Runs an SVF file on a cable's chain.\nusage: %s\n", k_usage);
            return 0;
        } else if (!a.empty() && a[0] == '-') {
            return usage("Unknown option " + a);
        } else if (file.empty()) {
            file = a;
        } else {
            return usage("Unexpected argument " + a);
        }
    }
    if (file.empty()) return usage("The SVF file is required");
    if (cable.empty()) return usage("--cable is required");
    if (!check_file(file)) return 1;
    // The first SIGINT or SIGTERM stops the run, which reports it.
    bexe_watch_stop_signals("brenmor_svfrun");
    bexe_request_stop_with(on_stop_request);
    pgmtq_quiet_toolkit();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    PJI_HARDWARE hw{};
    // Mended: a name that matches several cables was reported as no cable.
    if (const PJI_ERROR found = pji_find_hardware(cable.c_str(), &hw, 0); found != PJI_NO_ERROR) {
        bexe_post_message(found == PJI_MULTIPLE_HARDWARE ? BEXE_MSG_CABLE_AMBIGUOUS : BEXE_MSG_NO_SUCH_CABLE,
                          {cable, pji_attached_hardware_text()});
        return 1;
    }
    PGMTQ_SESSION_LOG log;
    PGMTQ_DEVICE_CHAIN scene;
    PGMTQ_MANAGER manager(&log, &scene);
    if (!manager.select_hardware(hw.persistent_id)) {
        bexe_post_message(BEXE_MSG_CABLE_UNUSABLE, {cable, "its chain cannot be opened"});
        return 1;
    }

    PGMTQ_RUN_DRIVER driver(manager);
    driver.m_flush_on_read = flush_on_read;
    auto print = [&](int row) {
        bexe_post_log_line(driver.lines()[std::size_t(row)].text.toStdString());
        std::fflush(stdout);
    };
    // A progress line is printed in steps of ten percent (and at 100 %).
    std::map<int, int> decade;
    QObject::connect(&driver, &PGMTQ_RUN_DRIVER::emit_line_added, print);
    QObject::connect(&driver, &PGMTQ_RUN_DRIVER::emit_line_changed, [&](int row) {
        const QString& text = driver.lines()[std::size_t(row)].text;
        const int percent = text.section(' ', -2, -2).toInt();
        const int step = percent == 100 ? 10 : percent / 10;
        if (decade.count(row) != 0 && decade[row] == step) return;
        decade[row] = step;
        print(row);
    });
    // A signal stops the run from the event loop that waits for it.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (g_signal != 0 && driver.running()) driver.stop();
    });
    watch.start(20);
    const PGMTQ_RUN_RESULT result = g_signal != 0 ? PGMTQ_RUN_STOPPED : driver.run(FIO_PATH(file));
    watch.stop();
    if (g_signal != 0) {
        const int signal = g_signal.load();
        bexe_post_log_line(std::string("Stopped by ") + (signal == SIGINT ? "SIGINT" : "SIGTERM"));
        return 128 + signal;
    }
    if (result == PGMTQ_RUN_SUCCESS) return 0;
    const auto& lines = driver.lines();
    if (result == PGMTQ_RUN_NOT_STARTED && lines.empty()) {
        bexe_post_message(BEXE_MSG_CABLE_UNUSABLE, {cable, "its chain cannot be opened"});
    } else if (result == PGMTQ_RUN_NOT_STARTED && std::none_of(lines.begin(), lines.end(), [](const PGMTQ_RUN_LINE& l) {
                   return l.type == PGMTQ_LOG_ERROR;
               })) {
        // Mended: a file the player does not take ended the run with the
        // log's warning only; a run that fails names its cause in an error.
        bexe_post_message(BEXE_MSG_CANT_READ_FILE,
                          {fio_quote_excerpt(file, 1024),
                           "the player takes no empty file, no line of 300 characters or more and no file larger "
                           "than its buffer"});
    }
    return 1;
}
