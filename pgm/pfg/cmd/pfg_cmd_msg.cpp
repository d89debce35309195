// The generator program's start-up registrations and message catalogue, all
// expanded from the one list in pfg_cmd_msg.def.
#include <iterator>
#include <memory>

#include "core_memory.h"
#include "pfg_cmd.h"

namespace {

enum CAT_INDEX : size_t {
#define PFG_CMD_MSG(kind, name, builder, id, level, params, text) CAT_##name,
#include "pfg_cmd_msg.def"
    CAT_COUNT
};

constexpr PFG_MSG_INFO k_catalogue[] = {
#define PFG_CMD_MSG(kind, name, builder, id, level, params, text) \
    {id, PGM_MSG_KIND(kind), #name, #builder, PGM_MSG_FORMAT(text, name), PGM_MSG_COUNT params, level},
#include "pfg_cmd_msg.def"
};
static_assert(std::size(k_catalogue) == CAT_COUNT && CAT_COUNT == 10, "ten messages");

constexpr unsigned k_registered_ids[] = {
#define PFG_CMD_MSG(kind, name, builder, id, level, params, text) id,
#include "pfg_cmd_msg.def"
};
constexpr MSG_POST_TYPE k_registered_types[] = {
#define PFG_CMD_MSG(kind, name, builder, id, level, params, text) MSG_POST_TYPE_ERROR,
#include "pfg_cmd_msg.def"
};

// The program's memory module, then its message ids, before main runs.
__attribute__((init_priority(1100))) const MEM_INITIALIZER s_memory(PFG_CMD_MODULE);
__attribute__((init_priority(1101)))
const MSG_ID_REGISTRAR s_registrar(k_registered_ids, k_registered_types, std::size(k_registered_ids));

}  // namespace

const PFG_MSG_INFO* pfg_cmd_msg_catalogue(size_t* count)
{
    if (count) *count = std::size(k_catalogue);
    return k_catalogue;
}

namespace {
// Set when an error of a started run blamed the command line.
bool s_command_line_failure = false;
}  // namespace

void pfg_cmd_post(MSG_POST* message)
{
    std::unique_ptr<MSG_POST> owned(message);
    // An incomplete command and an output or secondary file of a type that
    // is not generated, options that exclude each other: faults of the
    // command line, found when the run starts.
    for (unsigned id : {19510u, 19511u, 19512u, 20544u})
        if (owned->get_id() == id) s_command_line_failure = true;
    owned->post();
}

bool pfg_cmd_command_line_failure_posted()
{
    return s_command_line_failure;
}

void pfg_cmd_forget_command_line_failure()
{
    s_command_line_failure = false;
}

#define PFG_CMD_MSG(kind, name, builder, id, level, params, text)                               \
    PGM_MSG_CLASS(kind) * builder(PGM_MSG_PARAMS params)                                        \
    {                                                                                           \
        return pgm_msg_build<PGM_MSG_CLASS(kind)>(k_catalogue[CAT_##name] PGM_MSG_PASS params); \
    }
#include "pfg_cmd_msg.def"
