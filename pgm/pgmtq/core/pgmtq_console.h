// The console side of the chain debugger's programs: the toolkit's own
// diagnostics (platform plug-in notes, runtime-folder warnings) stay off the
// program's standard error unless the debug channel is on.
#pragma once

#include <QtGlobal>

#include <cstdio>
#include <cstdlib>

inline void pgmtq_quiet_toolkit()
{
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        const char* level = std::getenv("BRENMOR_DEBUG");
        if (type == QtFatalMsg || (level != nullptr && std::atoi(level) > 0))
            std::fprintf(stderr, "Qt: %s\n", text.toLocal8Bit().constData());
    });
}
