// Building blocks for a message catalogue kept as one list.
//
// A catalogue is a .def file with one entry per message, in the catalogue's
// own macro (progio's is PGMIO_MSG, in pgmio_msg.def):
//
//   XXX_MSG(kind, ID_NAME, builder, id, level, (params), "text")
//
//   kind     E error, W warning, I information, O acknowledgement prompt,
//            YN yes/no prompt
//   ID_NAME  the id name; its type prefix matches the kind
//   builder  the name of the free function that builds the message
//   id       the numeric message id
//   level    the severity level the builder sets; 0 leaves the library's
//   params   one letter per argument, in placeholder order: S a string
//            ("%n!s!"), D an int ("%n!d!"), X a uint32_t (the hexadecimal
//            placeholders); () when the text has none
//   text     the message without the slash and the id name
//
// and, for ids registered without a builder, XXX_MSG_ID_ONLY(kind, id).
// The .def supplies empty defaults for both macros and undefines them at its
// end, so each includer defines only the ones it expands.
//
// The catalogue's header includes the .def once to declare the builders
// (PGM_MSG_CLASS, PGM_MSG_PARAMS); its source includes it again for an index
// enum, the constant table (PGM_MSG_KIND, PGM_MSG_COUNT, PGM_MSG_FORMAT), the
// id-only list, the builder definitions (pgm_msg_build, PGM_MSG_PASS) and the
// registration (pgm_msg_registration); its test includes it for the list of
// builder calls (pgm_msg_catalogue_test.h of the test support).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <type_traits>
#include <utility>

#include "core_messages.h"

// ---- Kinds -----------------------------------------------------------------

#define PGM_MSG_CLASS(kind) PGM_MSG_CLASS_##kind
#define PGM_MSG_CLASS_E MSG_E
#define PGM_MSG_CLASS_W MSG_W
#define PGM_MSG_CLASS_I MSG_I
#define PGM_MSG_CLASS_O MSG_O
#define PGM_MSG_CLASS_YN MSG_YN

#define PGM_MSG_KIND(kind) PGM_MSG_KIND_##kind
#define PGM_MSG_KIND_E MSG_KIND::ERROR
#define PGM_MSG_KIND_W MSG_KIND::WARNING
#define PGM_MSG_KIND_I MSG_KIND::INFO
#define PGM_MSG_KIND_O MSG_KIND::PROMPT
#define PGM_MSG_KIND_YN MSG_KIND::YES_NO

// The format text handed to the message: the text, a slash and the id name.
#define PGM_MSG_FORMAT(text, name) text "/" #name

// ---- Parameter lists -------------------------------------------------------
// Applied to a parenthesised letter list: PGM_MSG_PARAMS (S, D).

#define PGM_MSG_CAT_(a, b) a##b
#define PGM_MSG_CAT(a, b) PGM_MSG_CAT_(a, b)

// Number of letters (up to 9).
#define PGM_MSG_COUNT(...) PGM_MSG_COUNT_(__VA_OPT__(__VA_ARGS__, ) 9, 8, 7, 6, 5, 4, 3, 2, 1, 0)
#define PGM_MSG_COUNT_(_1, _2, _3, _4, _5, _6, _7, _8, _9, n, ...) n

// m(letter, position) for each letter, the results side by side; m supplies
// any commas.
#define PGM_MSG_EACH(m, ...) PGM_MSG_CAT(PGM_MSG_EACH_, PGM_MSG_COUNT(__VA_ARGS__))(m __VA_OPT__(, ) __VA_ARGS__)
#define PGM_MSG_EACH_0(m)
#define PGM_MSG_EACH_1(m, a) m(a, 1)
#define PGM_MSG_EACH_2(m, a, b) m(a, 1) m(b, 2)
#define PGM_MSG_EACH_3(m, a, b, c) m(a, 1) m(b, 2) m(c, 3)
#define PGM_MSG_EACH_4(m, a, b, c, d) m(a, 1) m(b, 2) m(c, 3) m(d, 4)
#define PGM_MSG_EACH_5(m, a, b, c, d, e) m(a, 1) m(b, 2) m(c, 3) m(d, 4) m(e, 5)
#define PGM_MSG_EACH_6(m, a, b, c, d, e, f) m(a, 1) m(b, 2) m(c, 3) m(d, 4) m(e, 5) m(f, 6)
#define PGM_MSG_EACH_7(m, a, b, c, d, e, f, g) m(a, 1) m(b, 2) m(c, 3) m(d, 4) m(e, 5) m(f, 6) m(g, 7)
#define PGM_MSG_EACH_8(m, a, b, c, d, e, f, g, h) m(a, 1) m(b, 2) m(c, 3) m(d, 4) m(e, 5) m(f, 6) m(g, 7) m(h, 8)
#define PGM_MSG_EACH_9(m, a, b, c, d, e, f, g, h, i) \
    m(a, 1) m(b, 2) m(c, 3) m(d, 4) m(e, 5) m(f, 6) m(g, 7) m(h, 8) m(i, 9)

// m(letter, position) for each letter, separated by commas.
#define PGM_MSG_LIST(m, ...) PGM_MSG_CAT(PGM_MSG_LIST_, PGM_MSG_COUNT(__VA_ARGS__))(m __VA_OPT__(, ) __VA_ARGS__)
#define PGM_MSG_LIST_0(m)
#define PGM_MSG_LIST_1(m, a) m(a, 1)
#define PGM_MSG_LIST_2(m, a, b) m(a, 1), m(b, 2)
#define PGM_MSG_LIST_3(m, a, b, c) m(a, 1), m(b, 2), m(c, 3)
#define PGM_MSG_LIST_4(m, a, b, c, d) m(a, 1), m(b, 2), m(c, 3), m(d, 4)
#define PGM_MSG_LIST_5(m, a, b, c, d, e) m(a, 1), m(b, 2), m(c, 3), m(d, 4), m(e, 5)
#define PGM_MSG_LIST_6(m, a, b, c, d, e, f) m(a, 1), m(b, 2), m(c, 3), m(d, 4), m(e, 5), m(f, 6)
#define PGM_MSG_LIST_7(m, a, b, c, d, e, f, g) m(a, 1), m(b, 2), m(c, 3), m(d, 4), m(e, 5), m(f, 6), m(g, 7)
#define PGM_MSG_LIST_8(m, a, b, c, d, e, f, g, h) m(a, 1), m(b, 2), m(c, 3), m(d, 4), m(e, 5), m(f, 6), m(g, 7), m(h, 8)
#define PGM_MSG_LIST_9(m, a, b, c, d, e, f, g, h, i) \
    m(a, 1), m(b, 2), m(c, 3), m(d, 4), m(e, 5), m(f, 6), m(g, 7), m(h, 8), m(i, 9)

// The builder's parameters: const std::string& arg1, int arg2, ...
#define PGM_MSG_PARAMS(...) PGM_MSG_LIST(PGM_MSG_PARAM_, __VA_ARGS__)
#define PGM_MSG_PARAM_(t, n) PGM_MSG_PARAM_##t(n)
#define PGM_MSG_PARAM_S(n) const std::string& arg##n
#define PGM_MSG_PARAM_D(n) int arg##n
#define PGM_MSG_PARAM_X(n) uint32_t arg##n

// The builder's arguments to the text filler, each behind a comma: strings
// as their character data, numbers as they are.
#define PGM_MSG_PASS(...) PGM_MSG_EACH(PGM_MSG_PASS_, __VA_ARGS__)
#define PGM_MSG_PASS_(t, n) , PGM_MSG_PASS_##t(n)
#define PGM_MSG_PASS_S(n) arg##n.c_str()
#define PGM_MSG_PASS_D(n) arg##n
#define PGM_MSG_PASS_X(n) arg##n

// ---- Building --------------------------------------------------------------

// The null message of a kind whose builder honours suppression, else void.
template <class MSG>
struct PGM_MSG_NULL_OF {
    using type = void;
};
template <>
struct PGM_MSG_NULL_OF<MSG_W> {
    using type = MSG_W_NULL;
};
template <>
struct PGM_MSG_NULL_OF<MSG_I> {
    using type = MSG_I_NULL;
};

// Builds the message of a catalogue entry (members id, format,
// severity_level). Warnings and information messages whose id the default
// message index suppresses come back as the null message (no text, no id);
// errors and prompts are never suppressed.
template <class MSG, class INFO, class... A>
MSG* pgm_msg_build(const INFO& info, A... args)
{
    using NULL_MSG = typename PGM_MSG_NULL_OF<MSG>::type;
    if constexpr (!std::is_void_v<NULL_MSG>) {
        if (MSG_INDEX::get_default_index()->is_suppressed(info.id)) return new NULL_MSG(nullptr);
    }
    MSG* msg = new MSG(nullptr);
    msg->fill_args(info.format, args...);
    if (info.severity_level != 0) msg->set_severity_level(info.severity_level);
    msg->set_id(info.id);
    return msg;
}

// ---- Registration ----------------------------------------------------------

// An id registered without a builder.
struct PGM_MSG_ID_ONLY {
    unsigned id;
    MSG_KIND kind;
};

// Errors, warnings and information messages are registered; prompts are not.
constexpr bool pgm_msg_is_registered(MSG_KIND kind)
{
    return kind == MSG_KIND::ERROR || kind == MSG_KIND::WARNING || kind == MSG_KIND::INFO;
}

constexpr MSG_POST_TYPE pgm_msg_post_type(MSG_KIND kind)
{
    return kind == MSG_KIND::WARNING ? MSG_POST_TYPE_WARNING
           : kind == MSG_KIND::INFO  ? MSG_POST_TYPE_INFO
                                     : MSG_POST_TYPE_ERROR;
}

// The two parallel arrays handed to MSG_ID_REGISTRAR.
template <size_t N>
struct PGM_MSG_REGISTRATION {
    std::array<unsigned, N> ids{};
    std::array<MSG_POST_TYPE, N> types{};
};

template <class INFO>
constexpr size_t pgm_msg_registered_count(std::span<const INFO> catalogue, std::span<const PGM_MSG_ID_ONLY> id_only)
{
    size_t n = id_only.size();
    for (const INFO& info : catalogue) n += pgm_msg_is_registered(info.kind) ? 1 : 0;
    return n;
}

// The registered entries of the catalogue and the id-only ids, by id.
template <size_t N, class INFO>
constexpr PGM_MSG_REGISTRATION<N> pgm_msg_registration(std::span<const INFO> catalogue,
                                                       std::span<const PGM_MSG_ID_ONLY> id_only)
{
    PGM_MSG_REGISTRATION<N> r;
    size_t n = 0;
    for (const INFO& info : catalogue) {
        if (!pgm_msg_is_registered(info.kind)) continue;
        r.ids[n] = info.id;
        r.types[n++] = pgm_msg_post_type(info.kind);
    }
    for (const PGM_MSG_ID_ONLY& extra : id_only) {
        r.ids[n] = extra.id;
        r.types[n++] = pgm_msg_post_type(extra.kind);
    }
    for (size_t i = 1; i < N; ++i) {
        for (size_t j = i; j > 0 && r.ids[j - 1] > r.ids[j]; --j) {
            std::swap(r.ids[j - 1], r.ids[j]);
            std::swap(r.types[j - 1], r.types[j]);
        }
    }
    return r;
}
