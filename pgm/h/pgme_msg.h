// The programming engine's message catalogue (module "PGME"): one builder
// per message.
//
// A builder creates the message object, fills in its text and arguments and
// stamps its id; the caller posts (errors, warnings, information) or prompts
// it, then deletes it. Warning and information builders return a null message
// (no text, no id, posts nothing) when the id is suppressed in the default
// message index. String arguments are std::string, numbers int, in
// placeholder order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core_messages.h"
#include "pgm_msg_catalogue.h"

// The engine's module name: messages, internal errors and debug traces.
inline constexpr const char* PGME_MODULE = "PGME";

// One message of the catalogue.
struct PGME_MSG_INFO {
    unsigned id;
    MSG_KIND kind;
    const char* id_name;  // "EPGME_OPERATION_FAILED"
    const char* builder;  // "pgme_msg_operation_failed"
    const char* format;   // message text, a slash and the id name
    int arg_count;        // the builder's parameters = highest placeholder number
    int severity_level;   // set by the builder; 0 leaves the library's level
};

// The whole catalogue, ordered by id name stem.
const PGME_MSG_INFO* pgme_msg_catalogue(size_t* count);
// The catalogue entry of an id, or null.
const PGME_MSG_INFO* pgme_msg_find(unsigned id);

// The ids that the engine registers with the message library at load time
// (errors, warnings, information messages and three ids without a message
// here) and their types, ordered by id.
const unsigned* pgme_msg_registered_ids(const MSG_POST_TYPE** types, size_t* count);

// The address of the knowledge base that the CONF_DONE error names: the
// setting "pgme_knowledge_base_address", else the project's support page.
std::string pgme_knowledge_base_address();

// The one message for an error code of the JTAG server (none for 0 and 80)
// and of the debug-hub library (none for 0).
void pgme_decode_pji_error(uint32_t code);
void pgme_decode_sld_error(uint32_t code);

// Debug trace of the engine: printf-style, module "PGME", through the message
// system's local debug output. Posts no message.
void pgme_debug_print(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The builders, one per entry of pgme_msg.def:
//   MSG_E* pgme_msg_operation_failed();
#define PGME_MSG(kind, name, builder, id, level, params, text) PGM_MSG_CLASS(kind) * builder(PGM_MSG_PARAMS params);
#include "pgme_msg.def"
