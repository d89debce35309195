// The generator library's start-up registrations and message catalogue, all
// expanded from the one list in pfg_msg.def.
#include "pfg_msg.h"

#include <cstdarg>
#include <cstdio>
#include <iterator>

#include "core_memory.h"

namespace {

// Entries in the order of the catalogue table below.
enum CAT_INDEX : size_t {
#define PFG_MSG(kind, name, builder, id, level, params, text) CAT_##name,
#include "pfg_msg.def"
    CAT_COUNT
};

constexpr PFG_MSG_INFO k_catalogue[] = {
#define PFG_MSG(kind, name, builder, id, level, params, text) \
    {id, PGM_MSG_KIND(kind), #name, #builder, PGM_MSG_FORMAT(text, name), PGM_MSG_COUNT params, level},
#include "pfg_msg.def"
};
static_assert(std::size(k_catalogue) == CAT_COUNT, "catalogue and index list differ");

#define PFG_REG_TYPE_E MSG_POST_TYPE_ERROR
#define PFG_REG_TYPE_I MSG_POST_TYPE_INFO
#define PFG_REG_TYPE_W MSG_POST_TYPE_WARNING

constexpr unsigned k_registered_ids[] = {
#define PFG_MSG(kind, name, builder, id, level, params, text) id,
#define PFG_MSG_ID_ONLY(kind, id) id,
#include "pfg_msg.def"
};
constexpr MSG_POST_TYPE k_registered_types[] = {
#define PFG_MSG(kind, name, builder, id, level, params, text) PFG_REG_TYPE_##kind,
#define PFG_MSG_ID_ONLY(kind, id) PFG_REG_TYPE_##kind,
#include "pfg_msg.def"
};
static_assert(std::size(k_registered_ids) == 16 && std::size(k_registered_types) == 16, "16 registered ids");

// The library's first static objects, ahead of every table and constant of
// the library (the priority runs them before the other source units'
// initialisers): its memory module, then its message ids. Destroyed at exit
// in the reverse order, so the ids are given up first.
__attribute__((init_priority(1000))) const MEM_INITIALIZER s_memory(PFG_COMMON_MODULE);
__attribute__((init_priority(1001)))
const MSG_ID_REGISTRAR s_registrar(k_registered_ids, k_registered_types, std::size(k_registered_ids));

}  // namespace

const PFG_MSG_INFO* pfg_msg_catalogue(size_t* count)
{
    if (count) *count = std::size(k_catalogue);
    return k_catalogue;
}

const unsigned* pfg_msg_registered_ids(const MSG_POST_TYPE** types, size_t* count)
{
    if (types) *types = k_registered_types;
    if (count) *count = std::size(k_registered_ids);
    return k_registered_ids;
}

#define PFG_MSG(kind, name, builder, id, level, params, text)                                   \
    PGM_MSG_CLASS(kind) * builder(PGM_MSG_PARAMS params)                                        \
    {                                                                                           \
        return pgm_msg_build<PGM_MSG_CLASS(kind)>(k_catalogue[CAT_##name] PGM_MSG_PASS params); \
    }
#include "pfg_msg.def"

bool pfg_debug_print(unsigned level, const char* format, ...)
{
    if (!format || !msg_local_debug_enabled(static_cast<int>(level))) return false;
    char buffer[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    msg_local_vdebug(PFG_COMMON_MODULE, static_cast<int>(level), "%s", buffer);
    return true;
}
