// brenmor_program: the program object, its construction and destruction, the
// start callback and the soft-processor rewrite of the command line.
#include <cstdio>
#include <cstring>
#include <memory>

#include "bpgm_cmd.h"
#include "bpgm_msg.h"
#include "core_general.h"
#include "pgme_programmer_export.h"
#include "pgmio_device_export.h"
#include "prog_softcpu.h"

namespace {

// Returns the holder by reference, not the object, so that reset_instance can replace what it
// owns.
std::unique_ptr<BPGM_FRAMEWORK>& instance_holder()
{
    // Constructed once (thread-safe), destroyed at process exit.
    static std::unique_ptr<BPGM_FRAMEWORK> holder = std::make_unique<BPGM_FRAMEWORK>();
    return holder;
}

// Ends with nullptr because get_usages hands out the bare pointer without a count.
const char* const k_usages[] = {
    "-c <cable name> filname.cdf  --- If you want to use cdf file",
    "-c <cable name> -m <programming mode> -o <value> [-o <value>...] --- If you want to use individual programming "
    "file(s)",
    "-l --- to display the list of available hardware",
    "-c <cable name> -a --- to display the list of devices connected to the cable",
    nullptr,
};

// The soft-processor rewrite table: short letter to long option text; a
// trailing "=" marks an option with a value.
struct REWRITE_ROW {
    char letter;
    const char* long_text;
};
// Letters are compared with their case: 'd' is "device=" and 'D' is "debug". The first matching
// row is used, so a letter should appear only once.
constexpr REWRITE_ROW k_rewrite_rows[] = {
    {'d', "device="}, {'D', "debug"},       {'i', "instance="},  {'b', "base="}, {'P', "program"}, {'E', "erase="},
    {'R', "read="},   {'B', "read_bytes="}, {'Y', "verify"},     {'e', "krds"},  {'g', "go"},      {'M', "mmu"},
    {'s', "sidp="},   {'I', "id="},         {'t', "timestamp="}, {'Q', "quiet"},
};

// Copies the terminating zero as well. The caller owns the array; bpgm_free_rewritten_argv
// releases it with delete[].
char* copy_string(const std::string& text)
{
    char* out = new char[text.size() + 1];
    std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

}  // namespace

// ---- Object -----------------------------------------------------------------

BPGM_FRAMEWORK* BPGM_FRAMEWORK::instance()
{
    return instance_holder().get();
}

void BPGM_FRAMEWORK::reset_instance()
{
    // The old object is destroyed before the new one is built. A single assignment would construct
    // the new one first, and the old destructor would then remove its devices from the shared
    // index while the new object exists.
    instance_holder().reset();
    instance_holder() = std::make_unique<BPGM_FRAMEWORK>();
    bpgm_forget_run_failure();
}

BPGM_FRAMEWORK::BPGM_FRAMEWORK()
{
    m_programmer = std::make_unique<PGME_PROGRAMMER>();
    m_kest2_flash_programmer = std::make_unique<KEST2_PROGRAMMER_ENGINE>();
}

BPGM_FRAMEWORK::~BPGM_FRAMEWORK()
{
    // The chain holds plain owning pointers, so each element has to be deleted before it is
    // popped.
    while (!m_chain.empty()) {
        delete m_chain.back();
        m_chain.pop_back();
    }
    while (!m_operation_args.empty()) m_operation_args.pop_back();
    while (!m_pr_args.empty()) m_pr_args.pop_back();
    // Requests and chain elements refer to devices, so both are dropped before the user devices
    // are removed from the index below.
    m_fuse_requests.clear();
    while (!m_unknown_devices.empty()) {
        DIZ_IVOICE_INDEX::remove_user_device(m_unknown_devices.back());
        m_unknown_devices.pop_back();
    }
    // The explicit resets fix the order in which the two engines go, whatever the order of the
    // members in the class.
    m_programmer.reset();
    m_kest2_flash_programmer.reset();
}

const char* const* BPGM_FRAMEWORK::get_usages()
{
    return k_usages;
}

void BPGM_FRAMEWORK::set_tcl_mode(bool)
{
    MSG_INTERNAL_ERROR::report("TCL not support for BPGM", BPGM_MODULE, BPGM_SOURCE, __LINE__);
}

void BPGM_FRAMEWORK::set_grunt_mode(bool)
{
    MSG_INTERNAL_ERROR::report("grunt mode not supported for BPGM", BPGM_MODULE, BPGM_SOURCE, __LINE__);
}

// Does nothing while the condition holds. The caller passes its own __LINE__, since this
// function's line would not show which check failed.
void bpgm_check(bool condition, const char* text, int line)
{
    if (!condition) MSG_INTERNAL_ERROR::report(text, BPGM_MODULE, BPGM_SOURCE, line);
}

void bpgm_report_debug_subtype_error(const std::string& text)
{
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, "Unsupported new debug substype - %s?", text.c_str());
    MSG_INTERNAL_ERROR::report(buffer, BPGM_MODULE, BPGM_SOURCE, __LINE__);
}

// ---- Command line -------------------------------------------------------------

char** bpgm_rewrite_ufp_argv(int argc, char** argv)
{
    // A nullptr result means that nothing was rewritten and the caller goes on with its own argv.
    if (argc < 2 || argv[1] == nullptr) return nullptr;
    if (gen_stricmp(argv[1], "-u") != 0 && gen_stricmp(argv[1], "--ufp") != 0) return nullptr;

    // One slot more than argc, because argv has to end with nullptr.
    char** out = new char*[static_cast<size_t>(argc) + 1];
    out[argc] = nullptr;
    bool pending = false;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i] ? argv[i] : "";
        std::string result = arg;
        // Dashes in a long option name become underscores up to the "=", and the value is left
        // alone: "--read-bytes=a-b" turns into "--read_bytes=a-b".
        if (arg.size() >= 2 && arg[0] == '-' && arg[1] == '-') {
            const size_t equals = arg.find('=');
            const size_t stop = equals == std::string::npos ? arg.size() : equals;
            for (size_t k = 2; k < stop; ++k)
                if (result[k] == '-') result[k] = '_';
        } else if (arg.empty() || arg[0] != '-') {
            // Joins a separate value to the option before it: "-d" "5" first gives "--device=",
            // then "--device=5" in the second slot. The first slot is emptied but kept, so argc
            // stays valid.
            if (pending && i > 0) {
                result = std::string(out[i - 1]) + arg;
                // The previous slot becomes an empty string.
                std::memset(out[i - 1], 0, std::strlen(out[i - 1]));
                pending = false;
            }
        } else if (arg.size() >= 2) {
            for (const REWRITE_ROW& row : k_rewrite_rows) {
                if (row.letter != arg[1]) continue;
                result = std::string("--") + row.long_text + arg.substr(2);
                // A "=" at the end shows that no value was attached. "-d5" gives "--device=5" and
                // waits for nothing.
                if (result.back() == '=') pending = true;
                break;
            }
        }
        out[i] = copy_string(result);
    }
    return out;
}

// argc has to be the count given to the rewrite, as every slot is a separate array. A nullptr is
// accepted, so the call needs no test when nothing was rewritten.
void bpgm_free_rewritten_argv(int argc, char** argv)
{
    if (argv == nullptr) return;
    for (int i = 0; i < argc; ++i) delete[] argv[i];
    delete[] argv;
}

int bpgm_main_callback(int argc, char** argv)
{
    const BEXE_OPTION_DEFINITION* const tables[] = {bexe_get_common_options(), bpgm_option_table, nullptr};
    char** rewritten = bpgm_rewrite_ufp_argv(argc, argv);
    // The rewritten strings are freed only after the program has run, because it works on them
    // throughout.
    const int result = bexe_standard_main(BPGM_FRAMEWORK::instance(), tables, argc, rewritten ? rewritten : argv);
    bpgm_free_rewritten_argv(argc, rewritten);
    return result;
}
