// prog_window: the programmer window library. What other programs load of
// it: the modal hardware dialog, by their exports.
#pragma once

#include <QString>

#include <cstdint>
#include <string>

class QWidget;

extern "C" {
// Shows the modal cable picker with the JTAG server's cables, *pid (a
// persistent id, 0 for none) selected. OK writes the chosen cable's
// persistent id back into *pid; Cancel, or no cable, leaves it.
void pgmwq_export_hardware_dlg(std::uint32_t* pid);
// pgmwq_select_hardware_and_close for loaders by name (UTF-8 text).
void pgmwq_export_select_hardware_and_close(const char* text);
}

// Selects the cable of that text (its name, or "name [port]", any case) in
// the hardware dialog and closes it with OK: at once when the dialog is
// shown, else as soon as the next one is (regression tests drive the modal
// dialog this way). Empty text forgets a pending selection.
void pgmwq_select_hardware_and_close(const QString& text);

// The programmer window on a chain description file (read with
// PGMIO_CDF::read): the chain's devices with their files and actions, and
// the cable chosen in the hardware dialog. Null when the file cannot be
// read (the reader has posted why; *error names the file).
QWidget* pgmwq_create_cdf_window(const std::string& cdf_path, std::string* error);
