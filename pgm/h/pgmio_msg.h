// progio's message catalogue: one builder per message.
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

// One message of the catalogue.
struct PGMIO_MSG_INFO {
    unsigned id;
    MSG_KIND kind;
    const char* id_name;  // "EPGMIO_CRC_ERROR"
    const char* builder;  // "pgmio_msg_crc_error"
    const char* format;   // message text, a slash and the id name
    int arg_count;        // the builder's parameters = highest placeholder number
    int severity_level;   // set by the builder; 0 leaves the library's level
};

// The whole catalogue, ordered by id name stem.
const PGMIO_MSG_INFO* pgmio_msg_catalogue(size_t* count);
// The catalogue entry of an id, or null.
const PGMIO_MSG_INFO* pgmio_msg_find(unsigned id);

// The ids that progio registers with the message library (errors, warnings,
// information messages and a few ids without a builder) and their types.
const unsigned* pgmio_msg_registered_ids(const MSG_POST_TYPE** types, size_t* count);

// The builders, one per entry of pgmio_msg.def:
//   MSG_E* pgmio_msg_crc_error(const std::string& arg1);
#define PGMIO_MSG(kind, name, builder, id, level, params, text) PGM_MSG_CLASS(kind) * builder(PGM_MSG_PARAMS params);
#include "pgmio_msg.def"
