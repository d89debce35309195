// brenmor_svfrun: an SVF file run on a chain through the chain debugger's
// SVF threads, without its window.
//
//   brenmor_svfrun <file.svf> --cable <name> [--flush-on-read]
//
// Selects the named cable, runs the file (parse thread and execute thread)
// and prints the session log's lines as they come, each progress line when
// its percentage changes. Exit code 0 when the file ran ("Success to
// execute file"), 1 otherwise (2 for a bad command line).
#include <QApplication>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "jtag_link.h"
#include "pgmtq_device_chain.h"
#include "pgmtq_manager.h"
#include "pgmtq_run_driver.h"
#include "pgmtq_qt_lsan.h"
#include "pgmtq_session_log.h"

namespace {

int usage(const char* why)
{
    std::fprintf(stderr, "brenmor_svfrun: %s\nusage: brenmor_svfrun <file.svf> --cable <name> [--flush-on-read]\n",
                 why);
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string cable, file;
    bool flush_on_read = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--cable") {
            if (i + 1 >= argc) return usage("missing value after --cable");
            cable = argv[++i];
        } else if (a == "--flush-on-read") {
            flush_on_read = true;
        } else if (a == "--help" || a == "-h") {
            usage("runs an SVF file on a simulated chain");
            return 0;
        } else if (!a.empty() && a[0] == '-') {
            return usage(("unknown option " + a).c_str());
        } else if (file.empty()) {
            file = a;
        } else {
            return usage(("unexpected argument " + a).c_str());
        }
    }
    if (file.empty()) return usage("the SVF file is required");
    if (cable.empty()) return usage("--cable is required");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    PJI_HARDWARE hw{};
    if (pji_find_hardware(cable.c_str(), &hw, 0) != PJI_NO_ERROR) {
        std::fprintf(stderr, "brenmor_svfrun: no cable \"%s\"\n", cable.c_str());
        return 1;
    }
    PGMTQ_SESSION_LOG log;
    PGMTQ_DEVICE_CHAIN scene;
    PGMTQ_MANAGER manager(&log, &scene);
    if (!manager.select_hardware(hw.persistent_id)) {
        std::fprintf(stderr, "brenmor_svfrun: cable \"%s\" cannot be used\n", cable.c_str());
        return 1;
    }

    PGMTQ_RUN_DRIVER driver(manager);
    driver.m_flush_on_read = flush_on_read;
    auto print = [&](int row) {
        std::printf("%s\n", driver.lines()[std::size_t(row)].text.toUtf8().constData());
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
    const PGMTQ_RUN_RESULT result = driver.run(FIO_PATH(file));
    if (result == PGMTQ_RUN_NOT_STARTED && driver.lines().empty())
        std::fprintf(stderr, "brenmor_svfrun: the chain of \"%s\" cannot be opened\n", cable.c_str());
    return result == PGMTQ_RUN_SUCCESS ? 0 : 1;
}
