// The package manager's file-parser factory, the package's messages and
// their routing.
#include <cstdio>
#include <iterator>
#include <span>

#include "core_memory.h"
#include "core_tclbind.h"
#include "pgme_programmer_export.h"
#include "pgmtcl_export.h"

namespace {

// One row of the message catalogue. The builder functions below hand a whole row to pgm_msg_build,
// and the same rows feed the id registration.
struct PGMTCL_MSG_INFO {
    unsigned id;
    MSG_KIND kind;
    const char* format;
    int severity_level;
};

// This enum and k_catalogue expand the same pgmtcl_msg.def, so CAT_name is the index of that
// message's row. The two stay in step only while both take their order from that file.
enum CAT_INDEX : size_t {
#define PGMTCL_MSG(kind, name, builder, id, level, params, text) CAT_##name,
#include "pgmtcl_msg.def"
};

constexpr PGMTCL_MSG_INFO k_catalogue[] = {
#define PGMTCL_MSG(kind, name, builder, id, level, params, text) \
    {id, PGM_MSG_KIND(kind), PGM_MSG_FORMAT(text, name), level},
#include "pgmtcl_msg.def"
};
// Ids registered without a message of the package.
constexpr PGM_MSG_ID_ONLY k_id_only[] = {
#define PGMTCL_MSG_ID_ONLY(kind, id) {id, PGM_MSG_KIND(kind)},
#include "pgmtcl_msg.def"
};
// Computed at compile time because the count is the template argument that sizes the registration
// below.
constexpr size_t k_registered_count = pgm_msg_registered_count(std::span<const PGMTCL_MSG_INFO>(k_catalogue),
                                                               std::span<const PGM_MSG_ID_ONLY>(k_id_only));
constexpr PGM_MSG_REGISTRATION<k_registered_count> k_registration = pgm_msg_registration<k_registered_count>(
    std::span<const PGMTCL_MSG_INFO>(k_catalogue), std::span<const PGM_MSG_ID_ONLY>(k_id_only));
// A change to the .def file that alters the number of registered ids stops the build until this
// figure is changed too.
static_assert(k_registered_count == 12);

// The library's first static objects: its memory module, then its message
// ids (the package's static registration follows in pgmtcl_tcl_args_auto).
__attribute__((init_priority(1000))) const MEM_INITIALIZER s_memory(PGMTCL_MODULE);
// Runs after s_memory, as lower priorities are initialised first. The tables it points to are
// constexpr, so they are ready by then.
__attribute__((init_priority(1001)))
const MSG_ID_REGISTRAR s_registrar(k_registration.ids.data(), k_registration.types.data(), k_registered_count);

}  // namespace

// Expands to one builder function per message, each passing its own catalogue row followed by its
// parameters.
#define PGMTCL_MSG(kind, name, builder, id, level, params, text)                                \
    PGM_MSG_CLASS(kind) * builder(PGM_MSG_PARAMS params)                                        \
    {                                                                                           \
        return pgm_msg_build<PGM_MSG_CLASS(kind)>(k_catalogue[CAT_##name] PGM_MSG_PASS params); \
    }
#include "pgmtcl_msg.def"

// Takes ownership of msg: every path past the null check deletes it, so a caller must not touch it
// afterwards. With an interpreter, a null-type message is dropped without output.
void pgmtcl_report_message(MSG_POST* msg, Tcl_Interp* interp)
{
    if (msg == nullptr) return;
    if (interp == nullptr) {
        msg->post();
    } else if (!msg->is_null()) {
        // The text goes over as plain text, never as a format.
        const std::string text = msg->get_text();
        // Only errors take the error route; every other kind is printed.
        if (msg->get_kind() == MSG_KIND::ERROR)
            ptcl_error_msg_impl(interp, text.c_str());
        else
            ptcl_print_msg_impl(interp, text.c_str());
    }
    delete msg;
}

// Writes each word as eight upper-case hex digits, separated by single spaces: {0x1F, 0xABCD0000}
// gives "0000001F ABCD0000". A null pointer gives an empty string whatever the count.
std::string pgmtcl_format_dwords(const uint32_t* words, uint32_t count)
{
    std::string text;
    if (words == nullptr) return text;
    for (uint32_t i = 0; i < count; ++i) {
        // The longest piece is a space, eight digits and the terminator, 10 bytes.
        char word[16];
        std::snprintf(word, sizeof word, i ? " %08X" : "%08X", unsigned(words[i]));
        text += word;
    }
    return text;
}

// Returns a list of two-element lists in the order of the pairs, which send_command sets as the
// command's result.
Tcl_Obj* pgmtcl_pairs_to_tcl_list(Tcl_Interp* interp, const std::vector<std::pair<std::string, std::string>>& pairs)
{
    Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
    for (const auto& pair : pairs) {
        Tcl_Obj* item = Tcl_NewListObj(0, nullptr);
        ptcl_add_obj_to_tcl_list(interp, item, Tcl_NewStringObj(pair.first.c_str(), -1));
        ptcl_add_obj_to_tcl_list(interp, item, Tcl_NewStringObj(pair.second.c_str(), -1));
        ptcl_add_obj_to_tcl_list(interp, list, item);
    }
    return list;
}

PGMTCL_MGR::PGMTCL_MGR() = default;

PGMTCL_MGR::~PGMTCL_MGR()
{
    // The device goes first because it was constructed with the programmer's pointer.
    delete m_device;
    delete m_programmer;
}

PGMTCL_MGR* PGMTCL_MGR::get_manager()
{
    static PGMTCL_MGR manager;
    return &manager;
}

// The manager keeps ownership. Later calls return the same device, so the start, send and end
// commands all act on one object.
PGMTCL_DEVICE* PGMTCL_MGR::get_device(Tcl_Interp* interp)
{
    // The programmer is made on first use: the file-information parsers
    // (brenmor_imggen -i) need none.
    if (m_programmer == nullptr) m_programmer = new PGME_PROGRAMMER;
    MSG_ASSERT(m_programmer != nullptr, PGMTCL_MODULE, "pgm/pgmtcl/pgmtcl_mgr");
    if (m_device == nullptr) m_device = new PGMTCL_DEVICE(m_programmer, interp);
    // Reports go to the interpreter of the latest caller: an earlier one may
    // have been deleted since.
    m_device->set_tcl_interp(interp);
    return m_device;
}

// The caller owns the returned parser. Null means either a missing file or an extension without a
// parser, and the choice rests on the extension, not the contents.
PGMTCL_FILE_PARSER* PGMTCL_MGR::get_file_parser(FIO_PATH path, Tcl_Interp* interp)
{
    if (!FIO_FILE_SYSTEM::exists(path.fullpath())) return nullptr;
    switch (fio_get_extension_type(path.extension())) {
        case FIO_SOF_EXT:
            return new PGMTCL_FILE_PARSER_SOF(path, interp);
        case FIO_PMSF_EXT:
            return new PGMTCL_FILE_PARSER_PMSF(path, interp);
        case FIO_RBF_EXT:
            return new PGMTCL_FILE_PARSER_RBF(path, interp);
        default:
            return nullptr;
    }
}
