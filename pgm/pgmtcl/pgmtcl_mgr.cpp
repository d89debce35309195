// The package manager's file-parser factory, the package's messages and
// their routing.
#include <iterator>

#include "core_memory.h"
#include "pgmtcl_export.h"

namespace {

struct PGMTCL_MSG_INFO {
    unsigned id;
    MSG_KIND kind;
    const char* format;
    int severity_level;
};

enum CAT_INDEX : size_t {
#define PGMTCL_MSG(kind, name, builder, id, level, params, text) CAT_##name,
#include "pgmtcl_msg.def"
};

constexpr PGMTCL_MSG_INFO k_catalogue[] = {
#define PGMTCL_MSG(kind, name, builder, id, level, params, text) \
    {id, PGM_MSG_KIND(kind), PGM_MSG_FORMAT(text, name), level},
#include "pgmtcl_msg.def"
};
constexpr unsigned k_ids[] = {
#define PGMTCL_MSG(kind, name, builder, id, level, params, text) id,
#include "pgmtcl_msg.def"
};
constexpr MSG_POST_TYPE k_types[std::size(k_ids)] = {MSG_POST_TYPE_ERROR, MSG_POST_TYPE_ERROR};

__attribute__((init_priority(1000))) const MEM_INITIALIZER s_memory(PGMTCL_MODULE);
__attribute__((init_priority(1001))) const MSG_ID_REGISTRAR s_registrar(k_ids, k_types, std::size(k_ids));

}  // namespace

#define PGMTCL_MSG(kind, name, builder, id, level, params, text)                                \
    PGM_MSG_CLASS(kind) * builder(PGM_MSG_PARAMS params)                                        \
    {                                                                                           \
        return pgm_msg_build<PGM_MSG_CLASS(kind)>(k_catalogue[CAT_##name] PGM_MSG_PASS params); \
    }
#include "pgmtcl_msg.def"

void pgmtcl_report_message(MSG_POST* msg, Tcl_Interp* /*interp*/)
{
    // This build has no Tcl interpreter to hand the text to: every message
    // is posted through the message system.
    if (msg == nullptr) return;
    msg->post();
    delete msg;
}

PGMTCL_MGR* PGMTCL_MGR::get_manager()
{
    static PGMTCL_MGR manager;
    return &manager;
}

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
