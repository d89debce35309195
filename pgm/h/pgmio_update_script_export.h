// Bitstream update scripts: user scripts that rewrite the bytes of a
// finished bitstream in place (signing, encryption by script).
#pragma once

#include <string>
#include <vector>

#include "pgmio_f2p_export.h"

// Runs each script entry in turn on the joined bytes of the list's vectors
// (list order, bit size / 8 bytes each) and, when the last entry succeeds,
// copies the result back into the same vectors; the length never changes.
// An entry is "field0;field1;arguments..." with at least two fields:
// - field 0 an interpreter (its name ends in "python", "prog_py" or
//   "brenmor_py", optionally with ".exe") and field 1 a ".py" or ".pyc"
//   file: the interpreter runs with field 1, the arguments, the input file
//   and the output file (its standard output is the run's log);
// - otherwise field 0 is a script and field 1 a function, run through the
//   script bridge of prog_scripting.
// Programs run from an argument vector, never through a shell. A failed
// entry posts EPGMIO_FAIL_TO_UPDATE_BITSTREAM (operation, or "update" when
// empty; the script) and the script's output lines as
// EPGMIO_FAIL_TO_UPDATE_BITSTREAM_REASON; the next entry works on the bytes
// as they were before it. False (vectors unchanged) when the list is null
// or empty or the last entry failed.
bool pgmio_run_update_script(PGMIO_BV_LIST* list, std::vector<std::string> scripts, std::string operation);

// The same with entries given as their fields (no splitting at ';', so a
// field may hold any character).
bool pgmio_run_update_script_fields(PGMIO_BV_LIST* list, const std::vector<std::vector<std::string>>& entries,
                                    const std::string& operation);
