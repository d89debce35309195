// The message catalogue of the console programs (module BPGM): one builder
// per message of bpgm_msg.def.
//
// A builder creates the message object, fills in its text and arguments and
// stamps its id; the caller posts (errors, warnings, information) or prompts
// it, then deletes it. Warning and information builders return a null message
// (no text, no id, posts nothing) when the id is suppressed in the default
// message index. String arguments are std::string, numbers 32-bit integers
// (unsigned for the hexadecimal placeholders), in placeholder order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core_messages.h"
#include "pgm_msg_catalogue.h"

// The module tag of the programs' messages, memory module, internal errors
// and debug output.
constexpr const char BPGM_MODULE[] = "BPGM";

// One message of the catalogue that has a builder.
struct BPGM_MSG_INFO {
    unsigned id;
    MSG_KIND kind;
    const char* id_name;  // "EBPGM_FILE_IO_ERROR"
    const char* builder;  // "bpgm_msg_file_io_error"
    const char* format;   // message text, a slash and the id name
    int arg_count;        // the builder's parameters
    int severity_level;   // set by the builder; 0 leaves the library's level
};

// The entries with a builder, in the order of bpgm_msg.def.
const BPGM_MSG_INFO* bpgm_msg_catalogue(size_t* count);
// The catalogue entry of an id, or null.
const BPGM_MSG_INFO* bpgm_msg_find(unsigned id);

// The registration table handed to the message library: the ids and their
// post types, in the order of bpgm_msg.def (prompts are not registered).
const unsigned* bpgm_msg_registered_ids(const MSG_POST_TYPE** types, size_t* count);

// Posts a message of the catalogue and deletes it.
void bpgm_post(MSG_POST* message);
// Whether a message posted so far said that something outside the command
// line is missing (a named file, the cable, the chain's devices): a refusal
// then ends the program as a failed run (exit code 1), not as a refused
// command line (2).
bool bpgm_run_failure_posted();
// Records that a file the command line names could not be used (its
// reader posted the cause under its own id): a refusal then ends the
// program as a failed run.
void bpgm_note_run_failure();
// Whether an error of a started run blamed the command line (an option or
// file missing or illegal) and none blamed something outside it: the run
// then ends with the exit code of a refused command line.
bool bpgm_command_line_failure_posted();
// Records that an error just posted blamed the command line (an option's
// value, or options that do not go together) although its id does not
// always do so: the run then ends as a refused command line.
void bpgm_note_command_line_failure();
// Starts a new run of a program object: nothing posted so far counts.
void bpgm_forget_run_failure();
// Prompts a message of the catalogue, deletes it and returns the answer.
uint32_t bpgm_prompt(MSG_O* message, MSG_REPORT* report);
// printf-style debug trace of the programs (module BPGM).
void bpgm_debug_print(unsigned level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The builders, one per BPGM_MSG entry of bpgm_msg.def:
//   MSG_E* bpgm_msg_file_io_error(const std::string& arg1);
#define BPGM_MSG(kind, name, builder, id, level, params, text) PGM_MSG_CLASS(kind) * builder(PGM_MSG_PARAMS params);
#include "bpgm_msg.def"
