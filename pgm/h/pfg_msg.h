// The message catalogue of the generator library (module PFG_COMMON): one
// builder per message of pfg_msg.def, the registration table of its 16 ids,
// and the library's debug output.
//
// A builder creates the message object, fills in its text and arguments and
// stamps its id; the caller posts it and deletes it. Warning and information
// builders return a null message (posts nothing) when the id is suppressed in
// the default message index.
#pragma once

#include <cstddef>
#include <string>

#include "core_messages.h"
#include "pgm_msg_catalogue.h"

// The library's module tag: memory module, internal errors, debug output.
constexpr const char PFG_COMMON_MODULE[] = "PFG_COMMON";

// One message of the catalogue that has a builder.
struct PFG_MSG_INFO {
    unsigned id;
    MSG_KIND kind;
    const char* id_name;
    const char* builder;
    const char* format;  // message text, a slash and the id name
    int arg_count;
    int severity_level;
};

// The entries with a builder, in the order of pfg_msg.def.
const PFG_MSG_INFO* pfg_msg_catalogue(size_t* count);

// The registration table handed to the message library at load: the ids and
// their post types in the order of pfg_msg.def.
const unsigned* pfg_msg_registered_ids(const MSG_POST_TYPE** types, size_t* count);

#define PFG_MSG(kind, name, builder, id, level, params, text) PGM_MSG_CLASS(kind) * builder(PGM_MSG_PARAMS params);
#include "pfg_msg.def"

// A printf-style debug line of the library at a level (the setup editing
// functions use 2) on the local debug channel; not a user message. Returns
// whether the line was written.
bool pfg_debug_print(unsigned level, const char* format, ...) __attribute__((format(printf, 2, 3)));
