// The chain debugger's message catalogue and its registration at load, all
// expanded from the one list in pgmtq_msg.def.
#include "pgmtq_msg.h"

#include <iterator>
#include <span>

namespace {

// One list, pgmtq_msg.def, is included repeatedly with a different macro each time, giving row
// numbers, the catalogue, the id-only entries and the builder functions. Since numbers and rows
// follow the same list order, CAT_ plus a name always picks that message's own row. The ids are
// worked out as constants and handed to a static registrar while the program loads.
enum CAT_INDEX : size_t {
#define PGMTQ_MSG(kind, name, builder, id, level, params, text) CAT_##name,
#include "pgmtq_msg.def"
    CAT_COUNT
};

constexpr PGMTQ_MSG_INFO k_catalogue[] = {
#define PGMTQ_MSG(kind, name, builder, id, level, params, text) \
    {id, PGM_MSG_KIND(kind), #name, #builder, PGM_MSG_FORMAT(text, name), PGM_MSG_COUNT params, level},
#include "pgmtq_msg.def"
};
static_assert(std::size(k_catalogue) == CAT_COUNT, "catalogue and index list differ");

// The end mark keeps the array from being empty when the list has no id-only entries.
constexpr PGM_MSG_ID_ONLY k_id_only[] = {
#define PGMTQ_MSG_ID_ONLY(kind, name, id) {id, PGM_MSG_KIND(kind)},
#include "pgmtq_msg.def"
    {0, MSG_KIND::PROMPT}};  // end mark, a prompt: never registered

constexpr size_t k_registered_count =
    pgm_msg_registered_count<PGMTQ_MSG_INFO>(k_catalogue, std::span<const PGM_MSG_ID_ONLY>(k_id_only, 0));
// The size less one leaves the end mark out.
constexpr auto k_registration = pgm_msg_registration<k_registered_count, PGMTQ_MSG_INFO>(
    k_catalogue, std::span<const PGM_MSG_ID_ONLY>(k_id_only, std::size(k_id_only) - 1));
// A list change that alters the registered count stops the build until this number is updated.
static_assert(k_registered_count == 21, "the debugger registers 21 ids");

const MSG_ID_REGISTRAR s_registrar(k_registration.ids.data(), k_registration.types.data(), k_registered_count);

}  // namespace

const PGMTQ_MSG_INFO* pgmtq_msg_catalogue(size_t* count)
{
    if (count) *count = std::size(k_catalogue);
    return k_catalogue;
}

const unsigned* pgmtq_msg_registered_ids(const MSG_POST_TYPE** types, size_t* count)
{
    // Either out pointer may be null and is then skipped.
    if (types) *types = k_registration.types.data();
    if (count) *count = k_registered_count;
    return k_registration.ids.data();
}

#define PGMTQ_MSG(kind, name, builder, id, level, params, text)                                 \
    PGM_MSG_CLASS(kind) * builder(PGM_MSG_PARAMS params)                                        \
    {                                                                                           \
        return pgm_msg_build<PGM_MSG_CLASS(kind)>(k_catalogue[CAT_##name] PGM_MSG_PASS params); \
    }
#include "pgmtq_msg.def"
