// progio's message catalogue and the registration of its message ids, all
// expanded from the one list in pgmio_msg.def.
#include "pgmio_msg.h"

#include <algorithm>
#include <iterator>
#include <span>

namespace {

// Entries in the order of the catalogue table below.
enum CAT_INDEX : size_t {
#define PGMIO_MSG(kind, name, builder, id, level, params, text) CAT_##name,
#include "pgmio_msg.def"
    CAT_COUNT
};

constexpr PGMIO_MSG_INFO k_catalogue[] = {
#define PGMIO_MSG(kind, name, builder, id, level, params, text) \
    {id, PGM_MSG_KIND(kind), #name, #builder, PGM_MSG_FORMAT(text, name), PGM_MSG_COUNT params, level},
#include "pgmio_msg.def"
};
static_assert(std::size(k_catalogue) == CAT_COUNT, "catalogue and index list differ");

// Ids that other modules post under progio's name without a builder here.
constexpr PGM_MSG_ID_ONLY k_id_only[] = {
#define PGMIO_MSG_ID_ONLY(kind, id) {id, PGM_MSG_KIND(kind)},
#include "pgmio_msg.def"
};

// Registered: every error, warning and information message, and the id-only ids.
constexpr size_t k_registered_count =
    pgm_msg_registered_count(std::span<const PGMIO_MSG_INFO>(k_catalogue), std::span<const PGM_MSG_ID_ONLY>(k_id_only));
constexpr PGM_MSG_REGISTRATION<k_registered_count> k_registration = pgm_msg_registration<k_registered_count>(
    std::span<const PGMIO_MSG_INFO>(k_catalogue), std::span<const PGM_MSG_ID_ONLY>(k_id_only));

// Lives from load time to process exit.
const MSG_ID_REGISTRAR s_registrar(k_registration.ids.data(), k_registration.types.data(), k_registered_count);

}  // namespace

const PGMIO_MSG_INFO* pgmio_msg_catalogue(size_t* count)
{
    if (count) *count = std::size(k_catalogue);
    return k_catalogue;
}

const PGMIO_MSG_INFO* pgmio_msg_find(unsigned id)
{
    auto it = std::find_if(std::begin(k_catalogue), std::end(k_catalogue),
                           [id](const PGMIO_MSG_INFO& info) { return info.id == id; });
    return it == std::end(k_catalogue) ? nullptr : &*it;
}

const unsigned* pgmio_msg_registered_ids(const MSG_POST_TYPE** types, size_t* count)
{
    if (types) *types = k_registration.types.data();
    if (count) *count = k_registered_count;
    return k_registration.ids.data();
}

#define PGMIO_MSG(kind, name, builder, id, level, params, text)                                 \
    PGM_MSG_CLASS(kind) * builder(PGM_MSG_PARAMS params)                                        \
    {                                                                                           \
        return pgm_msg_build<PGM_MSG_CLASS(kind)>(k_catalogue[CAT_##name] PGM_MSG_PASS params); \
    }
#include "pgmio_msg.def"
