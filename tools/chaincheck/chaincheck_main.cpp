// brenmor_chaincheck: the chain debugger's chain test without its window.
//
//   brenmor_chaincheck --cable <name> [--iterations N] [--png <file>]
//
// Selects the named cable, runs the one-shot chain test (without
// --iterations) or the IDCODE test thread for N iterations, prints the
// session log's lines and writes the chain picture as a PNG. Exit code 0
// when the chain was read (code 0) or is good and consistent (code 1), else 1
// (2 for a bad command line).
#include <QApplication>
#include <QEventLoop>
#include <QListWidgetItem>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "exe_framework.h"
#include "jtag_link.h"
#include "pgmtq_chain_integrity.h"
#include "pgmtq_console.h"
#include "pgmtq_device_chain.h"
#include "pgmtq_manager.h"
#include "pgmtq_qt_lsan.h"
#include "pgmtq_session_log.h"

namespace {

constexpr const char* k_usage = "brenmor_chaincheck --cable <name> [--iterations N] [--png <file>]";

int usage(const std::string& why)
{
    bexe_post_message(BEXE_MSG_BAD_COMMAND_LINE, {why, k_usage});
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string cable, png;
    long iterations = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if ((a == "--cable" || a == "--iterations" || a == "--png") && i + 1 >= argc)
            return usage("Option " + a + " needs a value");
        if (a == "--cable") {
            cable = argv[++i];
        } else if (a == "--png") {
            png = argv[++i];
        } else if (a == "--iterations") {
            char* end = nullptr;
            iterations = std::strtol(argv[++i], &end, 10);
            if (end == argv[i] || *end != '\0' || iterations < 1 || iterations > 9999)
                return usage("--iterations takes a number from 1 to 9999");
        } else if (a == "--help" || a == "-h") {
            std::printf("Runs the chain debugger's chain test on a cable.\nusage: %s\n", k_usage);
            return 0;
        } else {
            return usage("Unknown argument " + a);
        }
    }
    if (cable.empty()) return usage("--cable is required");
    pgmtq_quiet_toolkit();
    // SIGINT and SIGTERM remove the picture being written and end with 128 + the signal.
    bexe_watch_stop_signals("brenmor_chaincheck");
    // Headless unless a display is asked for.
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
    QObject::connect(&log, &PGMTQ_SESSION_LOG::emit_request_usercode, &manager, &PGMTQ_MANAGER::request_usercode,
                     Qt::DirectConnection);
    QObject::connect(&log, &PGMTQ_SESSION_LOG::emit_blank_session_log, &manager, &PGMTQ_MANAGER::blank_session_log);
    QObject::connect(&scene, &PGMTQ_DEVICE_CHAIN::emit_update_global_padding, &manager,
                     &PGMTQ_MANAGER::update_global_padding);
    QObject::connect(&manager, qOverload<QString, PGMTQ_LOG_TYPE>(&PGMTQ_MANAGER::emit_update_session_log), &log,
                     qOverload<QString, PGMTQ_LOG_TYPE>(&PGMTQ_SESSION_LOG::update_session_log));
    QObject::connect(&manager, qOverload<QString>(&PGMTQ_MANAGER::emit_update_session_log), &log,
                     qOverload<QString>(&PGMTQ_SESSION_LOG::update_session_log));
    if (!manager.select_hardware(hw.persistent_id)) {
        bexe_post_message(BEXE_MSG_CABLE_UNUSABLE, {cable, "its chain cannot be opened"});
        return 1;
    }

    PGMTQ_CHAIN_ERROR code = PGMTQ_CHAIN_NO_RESULT;
    if (iterations == 0) {
        DWORD count = 0;
        std::unique_ptr<PJI_DEVICE[]> list(manager.test_chain_integrity(&code, &count));
    } else {
        manager.m_stop_requested = false;
        PGMTQ_IDCODE_THREAD thread(&manager, static_cast<int>(iterations));
        std::vector<QString> names;
        QEventLoop loop;
        QObject::connect(
            &thread, &PGMTQ_IDCODE_THREAD::emit_update_device_chain, &app,
            [&] {
                names.assign(thread.count(), QString());
                manager.name_devices(thread.count(), thread.device_list(), names.data(),
                                     thread.result() != PGMTQ_CHAIN_CONSISTENT);
                scene.update_device_chain(thread.result(), thread.count(), thread.device_list(),
                                          names.empty() ? nullptr : names.data());
            },
            Qt::QueuedConnection);
        QObject::connect(
            &thread, &PGMTQ_IDCODE_THREAD::emit_update_session_log, &app,
            [&] {
                log.update_session_log(thread.result(), thread.count(), thread.device_list(),
                                       names.size() == thread.count() && !names.empty() ? names.data() : nullptr,
                                       thread.performed());
            },
            Qt::QueuedConnection);
        QObject::connect(&thread, &PGMTQ_IDCODE_THREAD::emit_idcode_thread_done, &loop, &QEventLoop::quit,
                         Qt::QueuedConnection);
        thread.start();
        loop.exec();
        thread.wait();
        code = thread.result();
    }

    bool reported = false;
    for (int i = 0; i < log.count(); ++i) {
        const std::string line = log.item(i)->text().toStdString();
        // Mended: an uncertain chain, reported by a warning alone, exited 1
        // without an error; only an error line names the failure.
        reported = reported || line.rfind("Error: ", 0) == 0;
        bexe_post_log_line(line);
    }
    const bool good = code == PGMTQ_CHAIN_READ || code == PGMTQ_CHAIN_CONSISTENT;
    // Mended: a chain test that ended without a report (a chain longer than
    // the server reads, a failed sequence) exited 1 without a word.
    if (!good && !reported) {
        const char* why =
            code == PGMTQ_CHAIN_TOO_LONG        ? "its chain is too long for the chain test"
            : code == PGMTQ_CHAIN_NO_HARDWARE   ? "its chain cannot be opened"
            : code == PGMTQ_CHAIN_SEQUENCE_FAIL ? "a JTAG sequence on its chain failed"
            : code == PGMTQ_CHAIN_UNCERTAIN     ? "its chain is uncertain: a capture of the IDCODEs did not confirm "
                                                  "the devices read"
            : code == PGMTQ_CHAIN_INCONSISTENT  ? "its chain is inconsistent: a repeated IDCODE capture differed"
                                                : "the chain test ended without a result";
        bexe_post_message(BEXE_MSG_CABLE_UNUSABLE, {cable, why});
    }
    if (!png.empty()) {
        QString why;
        if (!scene.save_png(QString::fromStdString(png), &why)) {
            bexe_post_message(BEXE_MSG_CANT_WRITE_FILE, {png, why.toStdString()});
            return 1;
        }
        bexe_post_message(BEXE_MSG_FILE_WRITTEN, {"Chain picture", png});
    }
    return good ? 0 : 1;
}
