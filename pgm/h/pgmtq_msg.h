// The message catalogue of the JTAG chain debugger (module PGMTQ): one
// builder per message of pgmtq_msg.def.
//
// A builder returns a new message owned by the caller. Prompts are shown
// with prompt(); errors and information messages are not posted: the caller
// takes their text (get_text) into the session log. An information message
// whose id the default message index suppresses comes back as the null
// message, which carries no text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core_messages.h"
#include "pgm_msg_catalogue.h"

// The module tag of the debugger's messages, internal errors and debug output.
constexpr const char PGMTQ_MODULE[] = "PGMTQ";

struct PGMTQ_MSG_INFO {
    unsigned id;
    MSG_KIND kind;
    const char* id_name;
    const char* builder;
    const char* format;
    int arg_count;
    int severity_level;
};

// The entries, in the order of pgmtq_msg.def.
const PGMTQ_MSG_INFO* pgmtq_msg_catalogue(size_t* count);
// The registration table: the errors and information messages by id.
const unsigned* pgmtq_msg_registered_ids(const MSG_POST_TYPE** types, size_t* count);

#define PGMTQ_MSG(kind, name, builder, id, level, params, text) PGM_MSG_CLASS(kind) * builder(PGM_MSG_PARAMS params);
#include "pgmtq_msg.def"
