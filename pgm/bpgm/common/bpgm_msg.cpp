// The programs' message catalogue and the start-up registrations of the
// module BPGM, all expanded from the one list in bpgm_msg.def.
#include "bpgm_msg.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <iterator>
#include <memory>

#include "core_memory.h"

namespace {

// First of the program's start-up registrations: its memory module.
const MEM_INITIALIZER s_memory(BPGM_MODULE);

// Entries in the order of the catalogue table below.
enum CAT_INDEX : size_t {
#define BPGM_MSG(kind, name, builder, id, level, params, text) CAT_##name,
#include "bpgm_msg.def"
    CAT_COUNT
};

constexpr BPGM_MSG_INFO k_catalogue[] = {
#define BPGM_MSG(kind, name, builder, id, level, params, text) \
    {id, PGM_MSG_KIND(kind), #name, #builder, PGM_MSG_FORMAT(text, name), PGM_MSG_COUNT params, level},
#include "bpgm_msg.def"
};
static_assert(std::size(k_catalogue) == CAT_COUNT, "catalogue and index list differ");

// The registration table: every error, information and warning id in list
// order; prompts are left out.
#define BPGM_REG_ID_E(id) id,
#define BPGM_REG_ID_I(id) id,
#define BPGM_REG_ID_W(id) id,
#define BPGM_REG_ID_O(id)
#define BPGM_REG_TYPE_E MSG_POST_TYPE_ERROR,
#define BPGM_REG_TYPE_I MSG_POST_TYPE_INFO,
#define BPGM_REG_TYPE_W MSG_POST_TYPE_WARNING,
#define BPGM_REG_TYPE_O

constexpr unsigned k_registered_ids[] = {
#define BPGM_MSG(kind, name, builder, id, level, params, text) BPGM_REG_ID_##kind(id)
#define BPGM_MSG_ID_ONLY(kind, name, id) BPGM_REG_ID_##kind(id)
#include "bpgm_msg.def"
};
constexpr MSG_POST_TYPE k_registered_types[] = {
#define BPGM_MSG(kind, name, builder, id, level, params, text) BPGM_REG_TYPE_##kind
#define BPGM_MSG_ID_ONLY(kind, name, id) BPGM_REG_TYPE_##kind
#include "bpgm_msg.def"
};
static_assert(std::size(k_registered_ids) == std::size(k_registered_types), "registration arrays differ");

// Last of the program's start-up registrations: its message ids. Constructed
// after s_memory, so destroyed before it at exit.
const MSG_ID_REGISTRAR s_registrar(k_registered_ids, k_registered_types, std::size(k_registered_ids));

}  // namespace

const BPGM_MSG_INFO* bpgm_msg_catalogue(size_t* count)
{
    if (count) *count = std::size(k_catalogue);
    return k_catalogue;
}

const BPGM_MSG_INFO* bpgm_msg_find(unsigned id)
{
    auto it = std::find_if(std::begin(k_catalogue), std::end(k_catalogue),
                           [id](const BPGM_MSG_INFO& info) { return info.id == id; });
    return it == std::end(k_catalogue) ? nullptr : &*it;
}

const unsigned* bpgm_msg_registered_ids(const MSG_POST_TYPE** types, size_t* count)
{
    if (types) *types = k_registered_types;
    if (count) *count = std::size(k_registered_ids);
    return k_registered_ids;
}

#define BPGM_MSG(kind, name, builder, id, level, params, text)                                  \
    PGM_MSG_CLASS(kind) * builder(PGM_MSG_PARAMS params)                                        \
    {                                                                                           \
        return pgm_msg_build<PGM_MSG_CLASS(kind)>(k_catalogue[CAT_##name] PGM_MSG_PASS params); \
    }
#include "bpgm_msg.def"

// ---- Posting and debug output of the programs ---------------------------------

namespace {

// The errors that report something outside the command line.
constexpr unsigned k_run_failure_ids[] = {
    213004,  // EBDIZ_IVOICE_AND_DETECTED_MISMATCH
    213009,  // EBPGM_FILE_IO_ERROR
    213013,  // EBPGM_NO_HARDWARE
    213019,  // EBPGM_JTAG_SERVER_ERROR
    213040,  // EBDIZ_IVOICE_NOT_CONNECTED
    213047,  // EBPGM_DO_NOT_SUP_ASC: the cable lacks the mode
    213055,  // EBPGM_FILE_DOES_NOT_EXIST
    213100,  // EBPGM_INPUT_FILE_REFUSED: a named file that is no regular file
    21601,   // EBPGM_INPUT_FILE_DOES_NOT_EXIST
};
bool s_run_failure_posted = false;

// The errors of a run that report a fault of the command line (an option
// or file missing or illegal), found only when the run starts.
constexpr unsigned k_command_line_ids[] = {
    12400,   // EBPGM_ARG_NUMBER_FILE_MISMATCH (mended: a merge without its output file exited 1)
    213027,  // EBPGM_OPTION_MISSING
    213028,  // EBPGM_FILE_MISSING
    213029,  // EBPGM_INVALID_VOLTAGE
    213030,  // EBPGM_MISSING_TCK
    213031,  // EBPGM_PGM_OPTION_MISSING
    213032,  // EBPGM_CANT_USE_TOGETHER
    213042,  // EBPGM_OPTION_FILE_MISSING (mended: -w without a file name exited 1)
    213089,  // EBPGM_INVALID_TCK_TEXT
    213101,  // EBPGM_INVALID_OPTION_VALUE (mended: an illegal -o KEY=VALUE exited 1)
};
bool s_command_line_failure_posted = false;

}  // namespace

void bpgm_post(MSG_POST* message)
{
    std::unique_ptr<MSG_POST> owned(message);
    if (std::find(std::begin(k_run_failure_ids), std::end(k_run_failure_ids), owned->get_id()) !=
        std::end(k_run_failure_ids))
        s_run_failure_posted = true;
    if (std::find(std::begin(k_command_line_ids), std::end(k_command_line_ids), owned->get_id()) !=
        std::end(k_command_line_ids))
        s_command_line_failure_posted = true;
    owned->post();
}

bool bpgm_command_line_failure_posted()
{
    return s_command_line_failure_posted && !s_run_failure_posted;
}

bool bpgm_run_failure_posted()
{
    return s_run_failure_posted;
}

void bpgm_note_run_failure()
{
    s_run_failure_posted = true;
}

void bpgm_note_command_line_failure()
{
    s_command_line_failure_posted = true;
}

void bpgm_forget_run_failure()
{
    s_run_failure_posted = false;
    s_command_line_failure_posted = false;
}

void bpgm_debug_print(unsigned level, const char* format, ...)
{
    if (!msg_local_debug_enabled(static_cast<int>(level))) return;
    char buffer[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    msg_local_vdebug(BPGM_MODULE, static_cast<int>(level), "%s", buffer);
}

uint32_t bpgm_prompt(MSG_O* message, MSG_REPORT* report)
{
    std::unique_ptr<MSG_O> owned(message);
    return static_cast<uint32_t>(owned->prompt(report));
}
