// ui_help: the suite's context help, loaded at run time by the windows that
// offer F1. This build records each context asked for instead of opening a
// help viewer.
#pragma once

#include <cstddef>

extern "C" {
// Shows the help page of a context ("JTAG Chain Debugger", ...).
void hlpq_dyn_show_context_impl(const char* context);
// The number of contexts asked for so far, and the text of one of them
// (null past the end).
std::size_t hlpq_context_count();
const char* hlpq_context_at(std::size_t index);
}
