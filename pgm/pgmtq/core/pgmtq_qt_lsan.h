// The leak report of a chain debugger program in a sanitized build: Qt,
// fontconfig and D-Bus keep caches until the process ends, which are not leaks.
// Included once, by the program's main source.
#pragma once

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libQt5Core.so\nleak:libQt5Gui.so\nleak:libQt5Widgets.so\nleak:libfontconfig.so\nleak:libdbus-1.so\n";
}

// The suppressions above are expected on every run: their table is not
// printed on standard error, where it read as toolkit noise of a console
// program. (A user's LSAN_OPTIONS still override this.)
extern "C" const char* __lsan_default_options()
{
    return "print_suppressions=0";
}
