// The engine's message catalogue, its load-time registrations and its debug
// trace, all messages expanded from the one list in pgme_msg.def.
#include "pgme_msg.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <iterator>
#include <span>

#include "core_memory.h"
#include "core_settings.h"

namespace {

// Entries in the order of the catalogue table below.
enum CAT_INDEX : size_t {
#define PGME_MSG(kind, name, builder, id, level, params, text) CAT_##name,
#include "pgme_msg.def"
    CAT_COUNT
};

constexpr PGME_MSG_INFO k_catalogue[] = {
#define PGME_MSG(kind, name, builder, id, level, params, text) \
    {id, PGM_MSG_KIND(kind), #name, #builder, PGM_MSG_FORMAT(text, name), PGM_MSG_COUNT params, level},
#include "pgme_msg.def"
};
static_assert(std::size(k_catalogue) == CAT_COUNT, "catalogue and index list differ");

// Ids registered without a message of the engine.
constexpr PGM_MSG_ID_ONLY k_id_only[] = {
#define PGME_MSG_ID_ONLY(kind, id) {id, PGM_MSG_KIND(kind)},
#include "pgme_msg.def"
};

// Registered: every error, warning and information message, and the id-only
// ids; the prompt is not.
constexpr size_t k_registered_count =
    pgm_msg_registered_count(std::span<const PGME_MSG_INFO>(k_catalogue), std::span<const PGM_MSG_ID_ONLY>(k_id_only));
constexpr PGM_MSG_REGISTRATION<k_registered_count> k_registration = pgm_msg_registration<k_registered_count>(
    std::span<const PGME_MSG_INFO>(k_catalogue), std::span<const PGM_MSG_ID_ONLY>(k_id_only));

// The library's first static objects: its memory module, then its message
// ids. Destroyed at unload in the reverse order.
__attribute__((init_priority(1000))) const MEM_INITIALIZER s_memory(PGME_MODULE);
__attribute__((init_priority(1001)))
const MSG_ID_REGISTRAR s_registrar(k_registration.ids.data(), k_registration.types.data(), k_registered_count);

}  // namespace

const PGME_MSG_INFO* pgme_msg_catalogue(size_t* count)
{
    if (count) *count = std::size(k_catalogue);
    return k_catalogue;
}

const PGME_MSG_INFO* pgme_msg_find(unsigned id)
{
    auto it = std::find_if(std::begin(k_catalogue), std::end(k_catalogue),
                           [id](const PGME_MSG_INFO& info) { return info.id == id; });
    return it == std::end(k_catalogue) ? nullptr : &*it;
}

const unsigned* pgme_msg_registered_ids(const MSG_POST_TYPE** types, size_t* count)
{
    if (types) *types = k_registration.types.data();
    if (count) *count = k_registered_count;
    return k_registration.ids.data();
}

std::string pgme_knowledge_base_address()
{
    return cfg_get_value("pgme_knowledge_base_address", "https://support.brenmor.example/knowledge");
}

void pgme_debug_print(int level, const char* format, ...)
{
    if (!format || !msg_local_debug_enabled(level)) return;
    char buffer[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    msg_local_vdebug(PGME_MODULE, level, "%s", buffer);
}

#define PGME_MSG(kind, name, builder, id, level, params, text)                                  \
    PGM_MSG_CLASS(kind) * builder(PGM_MSG_PARAMS params)                                        \
    {                                                                                           \
        return pgm_msg_build<PGM_MSG_CLASS(kind)>(k_catalogue[CAT_##name] PGM_MSG_PASS params); \
    }
#include "pgme_msg.def"
