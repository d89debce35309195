// brenmor_guihost: the chain debugger window in a small stand-in of the
// suite's GUI and Tcl shell.
//
//   brenmor_guihost [--regtest] [--script <file>] [--screenshot <png>]
//
// --regtest switches on regression mode (modal dialogs are answered by the
// triggers' prepared answers); --script runs a Tcl file on the GUI thread,
// then prints the session log and ends (exit code 1 when the script fails
// or the session log holds an error, such as an SVF run that failed);
// --screenshot writes a picture of the window at the end. Without --script
// the window stays open until it is closed. The shell's own Tcl command
// guihost_save_session_log <path> saves the session log through its dialog
// (an error naming the reason when the file cannot be written).
#include <QApplication>
#include <QBuffer>
#include <QTimer>

#include <tcl.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core_fileio.h"
#include "core_fileio_input.h"
#include "core_tclbind.h"
#include "exe_framework.h"
#include "pgmtq_console.h"
#include "pgmtq_frame_wnd.h"
#include "pgmtq_qt_lsan.h"  // mended: a sanitized run no longer fails on the caches Qt and D-Bus keep to the end
#include "pgmtq_session_log.h"
#include "pgmtq_test.h"
#include "ui_shell.h"

namespace {

int save_session_log(ClientData, Tcl_Interp* interp, int argc, const char* argv[])
{
    if (argc != 2) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("usage: guihost_save_session_log <path>", -1));
        return TCL_ERROR;
    }
    // No name or a folder is refused before the dialog, which would only
    // be cancelled (the script would not learn why nothing was saved).
    const std::string path = argv[1];
    const std::string problem =
        path.empty() ? "no file is named" : (FIO_FILE_SYSTEM::is_directory(path) ? "it is a folder" : "");
    if (!problem.empty()) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(("Can't write file " + path + ": " + problem).c_str(), -1));
        return TCL_ERROR;
    }
    // Mended: a file that could not be written left only a warning in the log,
    // and the script went on as if it had been saved.
    if (const std::string error = PGMTQ_TEST_FRAME_WND::test_frame_trigger_save_session_log(path); !error.empty()) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(error.c_str(), -1));
        return TCL_ERROR;
    }
    return TCL_OK;
}

constexpr const char* k_usage = "brenmor_guihost [--regtest] [--script <file>] [--screenshot <png>]";

// The chain debugger window, deleted before Tcl's exit ends the process.
BUI_FRAME_WND* g_frame = nullptr;

// Mended: a script's exit ended the process under a test run until stopped,
// whose thread then used what the exit had freed; the window (which stops its
// workers) goes first.
void exit_from_script(ClientData code)
{
    delete g_frame;
    g_frame = nullptr;
    std::fflush(stdout);
    std::exit(static_cast<int>(reinterpret_cast<std::intptr_t>(code)));
}

}  // namespace

int main(int argc, char** argv)
{
    std::string script, screenshot;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--regtest") {
            setenv("BRENMOR_REGTEST", "1", 1);
        } else if ((a == "--script" || a == "--screenshot") && i + 1 < argc) {
            (a == "--script" ? script : screenshot) = argv[++i];
        } else if (a == "--help" || a == "-h") {
            std::printf("Opens the chain debugger window.\nusage: %s\n", k_usage);
            return 0;
        } else {
            const bool needs_value = a == "--script" || a == "--screenshot";
            bexe_post_message(BEXE_MSG_BAD_COMMAND_LINE,
                              {needs_value ? "Option " + a + " needs a value" : "Unknown argument " + a, k_usage});
            return 2;
        }
    }
    pgmtq_quiet_toolkit();
    // SIGINT and SIGTERM remove the picture being written and end with 128 + the signal.
    bexe_watch_stop_signals("brenmor_guihost");
    int qt_argc = 1;
    char** qt_argv = PFCQ_APP::copy_argv_for_qt(1, argv);
    BUI_APP app(qt_argc, qt_argv);
    Tcl_FindExecutable(argv[0]);
    Tcl_Interp* interp = Tcl_CreateInterp();
    // The script library (tcltest and friends); a shell without it still runs.
    if (Tcl_Init(interp) != TCL_OK) Tcl_ResetResult(interp);
    ptcl_set_interpreter(interp);
    Tcl_CreateCommand(interp, "guihost_save_session_log", save_session_log, nullptr, nullptr);
    BUI_FRAME_INFO info;
    info.title = "JTAG Chain Debugger";
    BUI_FRAME_WND* frame = chaindbg_create_frame_wnd(BUI_FW_STATE_NORMAL, &info);
    g_frame = frame;
    Tcl_SetExitProc(exit_from_script);
    frame->show();

    int result = 0;
    if (!script.empty()) {
        QTimer::singleShot(0, frame, [&] {
            // The script's failure and the session log's lines are messages
            // of the one form (they were bare lines).
            // A folder or FIFO named as the script is refused unopened (a FIFO blocked the evaluation).
            if (const std::string problem = fio_input_file_problem(script, UINT64_MAX); !problem.empty()) {
                bexe_post_message(BEXE_MSG_LOG_ERROR, {"Script " + script + " failed: " + problem});
                result = 1;
            } else if (Tcl_EvalFile(interp, script.c_str()) != TCL_OK) {
                bexe_post_message(BEXE_MSG_LOG_ERROR,
                                  {"Script " + script + " failed: " + Tcl_GetStringResult(interp)});
                result = 1;
            }
            PGMTQ_SESSION_LOG* log = PGMTQ_TEST_FRAME_WND::session_log(static_cast<PGMTQ_FRAME_WND*>(frame));
            for (int r = 0; r < log->count(); ++r) {
                const std::string line = log->item(r)->text().toStdString();
                bexe_post_log_line(line);
                // Mended: a script whose SVF run or chain test failed ended with 0
                // after the log's error; an error line in the log fails the run.
                if (line.rfind("Error: ", 0) == 0) result = 1;
            }
            std::fflush(stdout);
            QApplication::exit(result);
        });
    }
    const int loop = app.exec();
    if (script.empty()) result = loop;
    if (!screenshot.empty()) {
        // Mended: the picture was written in place, so a full disk left a
        // truncated or empty file; it is encoded in memory and written
        // through a temporary file.
        QByteArray png;
        QBuffer buffer(&png);
        std::string error = "the picture cannot be encoded";
        if (buffer.open(QIODevice::WriteOnly) && frame->grab().save(&buffer, "PNG") &&
            fio_write_whole_file(screenshot, png.constData(), static_cast<std::size_t>(png.size()), &error)) {
            bexe_post_message(BEXE_MSG_FILE_WRITTEN, {"Picture of the window", screenshot});
        } else {
            // The message names the file itself: the reason alone follows it.
            const std::string named = "'" + screenshot + "': ";
            if (error.rfind(named, 0) == 0) error.erase(0, named.size());
            bexe_post_message(BEXE_MSG_CANT_WRITE_FILE, {screenshot, error});
            result = 1;
        }
    }
    Tcl_SetExitProc(nullptr);
    delete frame;
    g_frame = nullptr;
    ptcl_set_interpreter(nullptr);
    Tcl_DeleteInterp(interp);
    return result;
}
