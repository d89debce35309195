// brenmor_programw: starts the programmer window on a chain description
// document. The command line reaches the application unchanged (UTF-8).
#include <QApplication>

#include "core_fileio_clsid.h"
#include "core_memory.h"
#include "core_messages.h"
#include "ui_shell.h"
#include "ui_widgets.h"

namespace {
const MEM_INITIALIZER s_memory("PGMWQ_EXE");
}

int pgmwq_exe_run(int argc, char** argv)
{
    int qt_argc = argc;
    char** qt_argv = PFCQ_APP::copy_argv_for_qt(argc, argv);
    int result = 1;
    {
        BUI_APP app(qt_argc, qt_argv);
        app.m_doc_clsid = PFC_CLSID_PGMW_CDF_DOC;
        app.m_standalone = true;
        // Mended: a failed initialisation (no file, a file that cannot be
        // read) ended with 0, a failure reported as success.
        result = app.init_instance(argc, argv) ? QApplication::exec() : 1;
        app.exit_instance();
    }
    return result;
}

int main(int argc, char** argv)
{
    msg_set_stack_size(0);
    return msg_exe_main(argc, argv, pgmwq_exe_run);
}
