// brenmor_program: the chain description file argument, the validation of
// the command line with the chain assembly (-o, --pr, --trace), and the run
// order of execute.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bpgm_cmd.h"
#include "exe_framework.h"
#include "bpgm_msg.h"
#include "core_fileio.h"
#include "core_fileio_input.h"
#include "core_general_convert.h"
#include "core_messages_console.h"
#include "core_messages_count.h"
#include "core_settings.h"
#include "core_threads.h"
#include "jtag_link.h"
#include "pgmio_bitfield_export.h"
#include "pgme_msg.h"
#include "pgme_programmer_export.h"
#include "pgmio_device_export.h"
#include "pgmio_msg.h"
#include "prog_softcpu.h"

namespace {

bool is_chain_file(const std::string& file)
{
    const std::string ext = bpgm_lower_extension(file);
    for (FIO_EXTENSION_TYPE t : {FIO_CDF_EXT, FIO_JCF_EXT, FIO_KCF_EXT})
        if (!ext.empty() && ext == FIO_EXTENSION_TYPE_INFO::get_extension_string(t)) return true;
    return false;
}

// The "@index" of a --pr or --trace value: the file before it and the index
// after it; without one, the next index. Mended: an index that is no decimal
// number is refused with the value as typed (it was taken as index 0).
bool split_index(const std::string& value, int32_t& next_index, std::string& file, int32_t& index)
{
    const size_t at = value.find('@');
    if (at == std::string::npos) {
        file = value;
        index = next_index++;
        return true;
    }
    file = value.substr(0, at);
    uint32_t n = 0;
    if (!gen_text_to_unsigned(value.substr(at + 1), n) || n > 0x7FFFFFFFu) {
        bpgm_post(bpgm_msg_invalid_opr_string(value));
        return false;
    }
    index = static_cast<int32_t>(n);
    return true;
}

constexpr PGM_POF_BLOCK k_child_block = 7;

}  // namespace

// ---- Chain description file argument ----------------------------------------------

bool BPGM_FRAMEWORK::process_file_argument(const char* argument)
{
    const std::string name = argument ? argument : "";
    if (m_ufp_mode) {
        if (!name.empty()) {
            m_ufp_filename = name;
            m_kest2_flash_programmer->process_file_input(m_ufp_filename.c_str());
        }
        return true;
    }
    if (name.empty()) return true;
    if (m_cdf_file) {
        bpgm_post(bpgm_msg_unknown_argument(name));
        return false;
    }
    if (!is_chain_file(name)) {
        bpgm_post(bpgm_msg_need_cdf());
        return false;
    }
    m_cdf_file = true;
    if (!m_chain.empty()) {
        bpgm_post(bpgm_msg_multiple_chains());
        return false;
    }
    if (!bpgm_check_input_file(name)) return false;
    PGM_PROGRAMMING_MODE mode = static_cast<PGM_PROGRAMMING_MODE>(m_mode);
    const unsigned errors_before = msg_posted_error_count();
    const bool result = PGME_PROGRAMMER::read_cdf(FIO_PATH(name), mode, m_chain, nullptr, false);
    m_cdf_read_in_full = result && msg_posted_error_count() == errors_before;
    if (result) {
        m_mode = mode;
        for (PGM_CHAIN_ELEMENT* element : m_chain) {
            element->set_configure_volatile_security_key(!m_non_volatile_key);
            // --initcfg holds for the devices of a chain description too.
            if (m_init_cfg) element->set_initiate_config(true);
        }
    }
    // Mended: a chain description that could not be read (a file it names
    // missing, a syntax error) ended with 2, as a refused command line.
    if (!result) bpgm_note_run_failure();
    m_cdf_path = name;
    return result;
}

// ---- Validation and chain assembly ------------------------------------------------

bool BPGM_FRAMEWORK::refusal_is_run_failure()
{
    return bpgm_run_failure_posted();
}

bool BPGM_FRAMEWORK::failure_is_command_line()
{
    return bpgm_command_line_failure_posted();
}

bool BPGM_FRAMEWORK::post_check_arguments()
{
    const bool mode_given = m_mode != BPGM_MODE_NOT_GIVEN;
    if (m_list_hw) {
        if (m_cable_name.empty() && !m_save_cdf && !m_auto_detect && !m_cdf_file && !mode_given) return true;
        bpgm_post(bpgm_msg_incompatible_options("list"));
        return false;
    }
    if (m_save_cdf) return cfg_is_on("pgmio_regtest") && m_cdf_file && mode_given && !m_auto_detect;
    if (m_auto_detect) {
        if (!m_cdf_file && !mode_given) return set_hardware();
        bpgm_post(bpgm_msg_incompatible_options("auto"));
        return false;
    }
    if (m_bsdl || m_import_bud || m_export_bud || m_bkp_sim) return true;
    if (!m_cdf_file && !mode_given && !m_ufp_mode && m_bkp_options_file.empty() && !m_bkp_mode) {
        bpgm_post(bpgm_msg_incompatible_options("mode"));
        return false;
    }
    // Mended: -o, --pr and --trace beside a chain description file were
    // dropped without a word (a run of the file's chain alone, or of nothing,
    // then reported success); the two ways of naming a chain are refused together.
    if (m_cdf_file && (!m_operation_args.empty() || !m_pr_args.empty() || !m_trace_args.empty())) {
        bpgm_post(bpgm_msg_multiple_chains());
        return false;
    }
    if (!set_hardware()) return false;

    if (m_bkp_mode || !m_bkp_options_file.empty()) {
        if (!mode_given) {
            bpgm_post(bpgm_msg_mode_cable_should_be_first_options());
            return false;
        }
        if (!m_bkp_options_file.empty() && m_mode != BPGM_MODE_JTAG) {
            bpgm_post(bpgm_msg_invalid_pgm_mode_for_bkp());
            return false;
        }
        const int32_t index = m_explicit_index ? m_device_index : 1;
        if (!read_chain_from_cable()) return false;
        if (index > static_cast<int64_t>(m_chain.size())) {
            bpgm_post(bpgm_msg_chain_is_smaller(index));
            return false;
        }
        if (index < 1) {
            bpgm_post(bpgm_msg_invalid_device_index(index));
            return false;
        }
        const DIZ_IVOICE* device = m_chain[static_cast<size_t>(index - 1)]->get_device();
        if (!m_bkp_options_file.empty() && (device == nullptr || device->get_user_family_type() != 48)) {
            bpgm_post(bpgm_msg_diz_ivoice_does_not_support_bkp(index));
            return false;
        }
    }

    if (!m_cdf_file) {
        for (const std::string& value : m_operation_args)
            if (!process_operation(*this, value)) return false;
        m_next_index = 1;
        for (const std::string& value : m_pr_args)
            if (!process_pr_argument(value)) return false;
        m_next_index = 1;
        for (const std::string& value : m_trace_args)
            if (!process_trace_argument(value)) return false;

        if (m_status || m_reload_efuse_cache || m_service_root_key) {
            if (!mode_given) {
                bpgm_post(bpgm_msg_mode_cable_should_be_first_options());
                return false;
            }
            if (m_mode != BPGM_MODE_JTAG) {
                bpgm_post(bpgm_msg_invalid_pgm_mode_for_trace());
                return false;
            }
            if (!read_chain_from_cable()) return false;
        }
    }

    // Mended: a command line without an operation was blamed on the chain
    // ("check power"); it names what is missing.
    if (!m_cdf_file && m_chain.empty() && m_operation_args.empty() && m_pr_args.empty() && m_trace_args.empty() &&
        !m_status && !m_reload_efuse_cache && !m_service_root_key && m_bkp_options_file.empty() && !m_bkp_mode &&
        !m_ufp_mode && m_run_programmer && m_fuse_requests.empty()) {
        bpgm_post(bpgm_msg_no_operation_given());
        return false;
    }
    if (m_mode == BPGM_MODE_JTAG && m_chain.empty()) {
        bpgm_post(bpgm_msg_diz_ivoice_not_connected());
        return false;
    }
    return true;
}

bool BPGM_FRAMEWORK::process_pr_argument(const std::string& value)
{
    bpgm_check(!m_cdf_file, "!m_cdf_file", __LINE__);
    std::string file;
    int32_t index = 0;
    if (!split_index(value, m_next_index, file, index)) return false;
    if (m_mode == BPGM_MODE_NOT_GIVEN) {
        bpgm_post(bpgm_msg_mode_cable_should_be_first_options());
        return false;
    }
    if (m_mode != BPGM_MODE_JTAG) {
        bpgm_post(bpgm_msg_invalid_pgm_mode_for_pr());
        return false;
    }
    if (!bpgm_check_input_file(file)) return false;
    if (!read_chain_from_cable()) return false;
    const std::string ext = bpgm_lower_extension(file);
    const bool pmsf = ext == FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_PMSF_EXT);
    if (!pmsf && ext != FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_RBF_EXT)) {
        bpgm_post(bpgm_msg_invalid_pgm_file(file));
        return false;
    }
    PGM_CHAIN_ELEMENT* target = element_at_index(index);
    if (target == nullptr) return false;
    if (target->get_prpof().has_filename()) {
        bpgm_post(bpgm_msg_duplicate_index(index));
        return false;
    }
    if (!BPGM_FRAMEWORK::check_pr_file_kind(ext, target->get_device())) return false;
    target->set_prpof(FIO_PATH(file));
    // Mends --pr runs that did nothing: the element's PR flag (program) is what the engine's PR phase looks at.
    target->set_prpof_operation_mask(1);
    m_pr_given = true;

    auto element = std::make_unique<PGM_CHAIN_ELEMENT>(nullptr);
    bpgm_check(element != nullptr, "out of memory", __LINE__);
    element->set_path(FIO_PATH(file));
    element->set_operation_mask(0);
    const PGMIO_CONFIG_SCHEME scheme = element->get_bitstream_mode(static_cast<PGM_PROGRAMMING_MODE>(m_mode));
    if (!PGME_PROGRAMMER::lookup_pr_device(element.get(), target->get_device(), scheme) ||
        element->is_jtag_disabled()) {
        bpgm_post(bpgm_msg_invalid_pgm_file(file));
        return false;
    }
    if (!check_element_signing(element.get(), file)) return false;
    target->set_pr_element(element.release());
    return true;
}

bool BPGM_FRAMEWORK::process_trace_argument(const std::string& value)
{
    bpgm_check(!m_cdf_file, "!m_cdf_file", __LINE__);
    std::string file;
    int32_t index = 0;
    if (!split_index(value, m_next_index, file, index)) return false;
    if (m_mode == BPGM_MODE_NOT_GIVEN) {
        bpgm_post(bpgm_msg_mode_cable_should_be_first_options());
        return false;
    }
    if (m_mode != BPGM_MODE_JTAG) {
        bpgm_post(bpgm_msg_invalid_pgm_mode_for_trace());
        return false;
    }
    if (!read_chain_from_cable()) return false;
    PGM_CHAIN_ELEMENT* element = element_at_index(index);
    if (element == nullptr) return false;
    if (element->get_path().has_filename()) {
        bpgm_post(bpgm_msg_duplicate_index(index));
        return false;
    }
    if (!BPGM_FRAMEWORK::has_security_manager(element->get_device())) {
        bpgm_post(bpgm_msg_diz_ivoice_does_not_support_trace(index));
        return false;
    }
    element->set_path(FIO_PATH(file));
    element->set_operation_mask(0x800);
    return true;
}

// ---- Run ---------------------------------------------------------------------------------

namespace {

void announce_examined(const std::string& name, int32_t position, const FIO_PATH& path)
{
    bpgm_post(bpgm_msg_writing_examined_data(name, position + 1, path.fullpath()));
}


constexpr const char* k_cfi_examine_file = "flash_examine.pof";

// Whether the folder of an examined file takes a new file and its name is
// free for it; when it is not, the write failure is posted with the
// system's reason.
bool examined_file_folder_writable(const FIO_PATH& file)
{
    // Mended: a FIFO or a device at the name of the loader's flash_examine.pof
    // was replaced by the file without a word (an "E;" entry refused it only
    // after the flash was read), and a folder there failed after the read;
    // each is refused before the device is read. A link is replaced, not followed.
    struct stat there {};
    if (::lstat(file.fullpath().c_str(), &there) == 0 && !S_ISREG(there.st_mode) && !S_ISLNK(there.st_mode)) {
        const int reason = S_ISDIR(there.st_mode) ? EISDIR : EPERM;
        bpgm_post(bpgm_msg_file_write_failure(fio_output_error_text(file.fullpath(), reason)));
        return false;
    }
    std::string folder = file.full_directory();
    if (folder.empty()) folder = ".";
    struct stat st {};
    int reason = ENOTDIR;
    if (::stat(folder.c_str(), &st) != 0) {
        reason = errno;
    } else if (S_ISDIR(st.st_mode)) {
        if (::access(folder.c_str(), W_OK | X_OK) == 0) return true;
        reason = errno;
    }
    bpgm_post(bpgm_msg_file_write_failure(fio_output_error_text(file.fullpath(), reason)));
    return false;
}

// A run that examines a flash behind a flash loader into a file (its
// flash_examine.pof, or the file an "E;" entry names) whose folder is missing
// or not writable is refused before the flash is read.
bool cfi_examine_output_free(const BPGM_FRAMEWORK& fw, const std::vector<PGM_CHAIN_ELEMENT*>& chain)
{
    for (size_t position = 0; position < chain.size(); ++position) {
        const PGM_CHAIN_ELEMENT* e = chain[position];
        const DIZ_IVOICE* flash = e->get_n_children(k_child_block) > 0 ? e->get_sec_device(0) : nullptr;
        if (e->get_operation_mask() == BPGM_OP_EXAMINE || flash == nullptr || flash->get_family_type() != 40 ||
            e->get_child_operation_mask(0) != BPGM_OP_EXAMINE)
            continue;
        if (!examined_file_folder_writable(FIO_PATH(fw.flash_examine_file(position)))) return false;
    }
    return true;
}

// The examined CFI flash of a parallel-loader element: the option-bit
// addresses of its children, its flash mapping rebuilt from the option bits
// read back (with the pages of its own image kept), and the file.
bool write_cfi_examine(PGM_CHAIN_ELEMENT* element, int32_t position, const std::string& file)
{
    // Mended: the examined file is written under a new name beside it and
    // renamed over it, as every examined file replaces an earlier one: a file
    // or link already there is replaced, never followed (a fixed name in the
    // working folder was refused on this road and replaced on the others).
    const std::string output = FIO_PATH(file).fullpath();
    // The temporary name keeps the extension, which chooses the writer.
    std::string temp = output + ".tmpXXXXXX.pof";
    // Mended: a stop while the file was written left the temporary name behind;
    // it is tracked, so a stop removes it.
    const int reserved = fio_make_tracked_temp(temp, 4);
    if (reserved < 0) {
        const std::string reason = std::strerror(errno);
        std::unique_ptr<MSG_E> msg(pgmio_msg_fail_to_create_file("POF", output, reason));
        if (msg) msg->post();
        return false;
    }
    ::fchmod(reserved, 0644);
    ::close(reserved);
    for (uint32_t c = 0; c < element->get_n_children(k_child_block); ++c) {
        if (element->has_child_option_address(c)) continue;
        element->set_has_child_option_address(c, true);
        element->set_child_option_address(static_cast<int32_t>(c), 0, false, 0);
    }
    std::unique_ptr<PGMIO_BITFIELD> copy;
    if (element->get_bitfield() != nullptr) copy = std::make_unique<PGMIO_BITFIELD>(*element->get_bitfield());
    element->set_path(FIO_PATH(temp));
    // Mended: option bits read back that describe no pages fitting the flash
    // were reported (210140) and the file written all the same, exit code 0;
    // the examination fails and nothing is written.
    const unsigned errors_before = msg_posted_error_count();
    element->merge_cfi_bitfield();
    if (msg_posted_error_count() != errors_before) {
        ::unlink(temp.c_str());
        fio_forget_partial_output(temp);
        element->set_path(FIO_PATH(output));
        return false;
    }
    if (copy) element->merge_flash_mapping(copy.get(), 0);
    announce_examined(element->get_child_user_display_name(0), position, FIO_PATH(output));
    // Mended: a file that cannot be written fails the run instead of passing unnoticed.
    bool written = element->write_pof(false, FIO_PATH(), true);
    if (written && ::rename(temp.c_str(), output.c_str()) != 0) {
        const std::string reason = std::strerror(errno);
        std::unique_ptr<MSG_E> msg(pgmio_msg_fail_to_create_file("POF", output, reason));
        if (msg) msg->post();
        written = false;
    }
    if (!written) ::unlink(temp.c_str());
    fio_forget_partial_output(temp);
    element->set_path(FIO_PATH(output));
    return written;
}

// Whether an element's examined data go to a file named by the user: its own
// examine, or the examine of its first flash child, outside the parallel
// loader's flash_examine.pof.
bool examine_writes_path(const PGM_CHAIN_ELEMENT* e)
{
    if ((e->get_fuse_operation_mask() & BPGM_OP_EXAMINE) != 0) return false;
    if (e->get_operation_mask() == BPGM_OP_EXAMINE) return true;
    if (e->get_n_children(k_child_block) == 0 || e->get_child_operation_mask(0) != BPGM_OP_EXAMINE) return false;
    const DIZ_IVOICE* flash = e->get_sec_device(0);
    return flash == nullptr || flash->get_family_type() != 40;
}

// Mended: an examined file whose folder is missing or not writable is refused
// before the device is read; the run used to read it, report success and
// then fail to save it, with exit code 0.
bool examine_outputs_writable(const std::vector<PGM_CHAIN_ELEMENT*>& chain)
{
    for (const PGM_CHAIN_ELEMENT* e : chain) {
        if (!examine_writes_path(e) || !e->get_path().has_filename()) continue;
        if (!examined_file_folder_writable(e->get_path())) return false;
    }
    return true;
}

}  // namespace

std::string BPGM_FRAMEWORK::flash_examine_file(size_t position) const
{
    for (const auto& [at, file] : m_flash_examine_files)
        if (at >= 0 && static_cast<size_t>(at) == position) return file;
    return k_cfi_examine_file;
}

// ---- The watch of an engine run ---------------------------------------------------

namespace {

// The engine's messages that start an operation whose progress follows;
// their text names the operation on the progress line.
constexpr unsigned k_operation_ids[] = {
    209019, 209020,  // blank-checking
    209021, 209022,  // verifying
    209023, 209024,  // programming
    209038, 209039,  // examining
    209043, 209044,  // erasing
    209071,          // programming for exclusive-secure configuration
    12898,           // partial reconfiguration
};

// SIGINT reaches the watch through a pipe: the handler only writes a byte
// (and ends the process on the second signal).
volatile sig_atomic_t g_interrupts = 0;
int g_interrupt_pipe = -1;

extern "C" void on_interrupt(int)
{
    if (g_interrupts != 0) {
        ::signal(SIGINT, SIG_DFL);
        ::raise(SIGINT);
        return;
    }
    g_interrupts = 1;
    const int saved = errno;
    const char byte = 'I';
    if (g_interrupt_pipe >= 0) (void)!::write(g_interrupt_pipe, &byte, 1);
    errno = saved;
}

}  // namespace

namespace {

// Runs the JTAG hardware set-up tool with the arguments and returns its exit
// code. Mended: a tool that cannot be started (not found beside the program,
// in the build tree or on the search path) was silent and the run succeeded;
// it is reported and -1 returned.
int run_setup_tool(const std::vector<std::string>& arguments)
{
    std::vector<std::string> command{"jtagsetup"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::string error;
    const int rc = thr_run_program(command, &error);
    if (rc >= 0) return rc;
    bpgm_post(bpgm_msg_helper_program_not_started(command[0], error));
    return -1;
}

}  // namespace

// The engine's message of a run that succeeded.
constexpr unsigned k_success_id = 209011;

struct BPGM_RUN_WATCH::STATE : MSG_SINK {
    PGME_PROGRAMMER* programmer = nullptr;
    bool active = false;    // the outermost watch: sink and progress are its
    bool terminal = false;  // standard error is a terminal: one line redrawn
    bool hold_success = false;
    bool success_held = false;
    MSG_SINK* previous_sink = nullptr;
    PGME_PROGRAMMER::PROGRESS_FUNC previous_progress = nullptr;
    std::mutex lock;
    std::string operation;
    bool line_shown = false;
    // Off a terminal: the step, the tenth and the time of the last line.
    std::string logged_operation;
    int logged_tenth = -1;
    std::chrono::steady_clock::time_point logged_at{};
    // SIGINT
    bool interrupts_watched = false;
    struct sigaction previous_action {};
    int pipe_fds[2] = {-1, -1};
    std::thread watcher;

    static STATE* s_current;

    void clear_line()
    {
        if (!line_shown) return;
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        line_shown = false;
    }
    void on_post(const MSG_BASE& msg) override
    {
        {
            std::lock_guard<std::mutex> g(lock);
            clear_line();
            for (unsigned id : k_operation_ids)
                if (msg.get_id() == id) operation = msg.get_text();
            // Mended: success was shown before the examined files were
            // written, also when writing them then failed; it waits for them.
            if (hold_success && msg.get_id() == k_success_id) {
                success_held = true;
                return;
            }
        }
        if (previous_sink != nullptr)
            previous_sink->on_post(msg);
        else
            msg_post_to_console(msg);
    }
    int on_prompt(const MSG_BASE& msg, int default_answer) override
    {
        {
            std::lock_guard<std::mutex> g(lock);
            clear_line();
        }
        return previous_sink != nullptr ? previous_sink->on_prompt(msg, default_answer)
                                        : msg_prompt_on_console(msg, default_answer);
    }
    static void on_progress(uint32_t percent)
    {
        STATE* self = s_current;
        if (self == nullptr) return;
        std::unique_lock<std::mutex> g(self->lock);
        const std::string line = BPGM_RUN_WATCH::progress_line(self->operation, percent);
        if (self->terminal) {
            std::fprintf(stderr, "\r%s\033[K", line.c_str());
            std::fflush(stderr);
            self->line_shown = true;
            return;
        }
        // In a log: one line when a step starts, at each tenth and at least
        // every five seconds, never redrawn.
        const auto now = std::chrono::steady_clock::now();
        const int tenth = static_cast<int>(percent > 100 ? 10 : percent / 10);
        if (self->operation == self->logged_operation && tenth == self->logged_tenth &&
            now - self->logged_at < std::chrono::seconds(5))
            return;
        self->logged_operation = self->operation;
        self->logged_tenth = tenth;
        self->logged_at = now;
        const std::string step = self->operation.empty() ? std::string("Working") : self->operation;
        // Straight to standard error in the message form: progress is no
        // message of the run (a log or a capture of its messages stays the same).
        std::unique_ptr<MSG_I> msg(bpgm_msg_progress(step, static_cast<int32_t>(percent)));
        if (msg) {
            std::fprintf(stderr, "%s (%u): %s\n", msg_kind_label(MSG_KIND::INFO), msg->get_id(), msg->get_text().c_str());
            std::fflush(stderr);
        }
    }
    void watch_interrupts()
    {
        struct sigaction current {};
        if (::sigaction(SIGINT, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) return;
        if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return;
        g_interrupts = 0;
        g_interrupt_pipe = pipe_fds[1];
        struct sigaction action {};
        action.sa_handler = on_interrupt;
        sigemptyset(&action.sa_mask);
        if (::sigaction(SIGINT, &action, &previous_action) != 0) {
            g_interrupt_pipe = -1;
            close_pipe();
            return;
        }
        interrupts_watched = true;
        watcher = std::thread([this] {
            char byte = 0;
            for (;;) {
                const ssize_t n = ::read(pipe_fds[0], &byte, 1);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0 || byte == 'Q') return;
                // The algorithms read the flag in their loops and end the
                // step; engage then reports the run as canceled, and the
                // frame ends it with 130 after that message alone.
                programmer->set_user_stop(true);
                bexe_note_user_stop(SIGINT);
            }
        });
    }
    void stop_watching_interrupts()
    {
        if (!interrupts_watched) return;
        const char quit = 'Q';
        (void)!::write(pipe_fds[1], &quit, 1);
        watcher.join();
        ::sigaction(SIGINT, &previous_action, nullptr);
        g_interrupt_pipe = -1;
        close_pipe();
        interrupts_watched = false;
    }
    void close_pipe()
    {
        for (int& fd : pipe_fds) {
            if (fd >= 0) ::close(fd);
            fd = -1;
        }
    }
};

BPGM_RUN_WATCH::STATE* BPGM_RUN_WATCH::STATE::s_current = nullptr;

BPGM_RUN_WATCH::BPGM_RUN_WATCH(PGME_PROGRAMMER* programmer, bool terminal, bool hold_success)
    : m_state(std::make_unique<STATE>())
{
    STATE& st = *m_state;
    st.programmer = programmer;
    st.active = STATE::s_current == nullptr;
    st.terminal = terminal;
    st.hold_success = hold_success;
    if (st.active) {
        STATE::s_current = &st;
        st.previous_sink = msg_set_sink(&st);
        st.previous_progress = programmer->get_progress_func();
        programmer->set_progress_func(&STATE::on_progress);
    }
    st.watch_interrupts();
}

bool BPGM_RUN_WATCH::success_held() const
{
    std::lock_guard<std::mutex> g(m_state->lock);
    return m_state->success_held;
}

BPGM_RUN_WATCH::~BPGM_RUN_WATCH()
{
    STATE& st = *m_state;
    st.stop_watching_interrupts();
    if (st.active) {
        st.programmer->set_progress_func(st.previous_progress);
        msg_set_sink(st.previous_sink);
        std::lock_guard<std::mutex> g(st.lock);
        st.clear_line();
        STATE::s_current = nullptr;
    }
}

std::string BPGM_RUN_WATCH::progress_line(const std::string& operation, uint32_t percent)
{
    return (operation.empty() ? std::string("Working") : operation) + ": " + std::to_string(percent) + "%";
}

bool BPGM_FRAMEWORK::engage_chain(bool hold_success)
{
    BPGM_RUN_WATCH watch(m_programmer.get(), ::isatty(STDERR_FILENO) == 1, hold_success);
    m_chain_engaged = true;
    const bool ok = m_programmer->engage(static_cast<PGM_PROGRAMMING_MODE>(m_mode), &m_chain, false, nullptr);
    m_success_held = watch.success_held();
    return ok;
}

bool BPGM_FRAMEWORK::execute()
{
    bool result = true;
    bool examine_outputs = false;

    if (!m_run_programmer) {
        // Only fuse requests: straight to the fuse step.
    } else if (m_ufp_mode) {
        KEST2_PROGRAMMER_ENGINE& engine = *m_kest2_flash_programmer;
        engine.arguments_parser(
            m_ufp_hw_name.c_str(), m_ufp_read_filename.c_str(), m_ufp_override_filename.c_str(), m_ufp_base,
            m_ufp_csr_base, static_cast<int>(m_ufp_erase_start), static_cast<int>(m_ufp_erase_end),
            static_cast<int>(m_ufp_read_start), static_cast<int>(m_ufp_read_end), static_cast<int>(m_ufp_sidp),
            static_cast<int>(m_ufp_timestamp), static_cast<int>(m_ufp_id), m_ufp_device, m_ufp_instance,
            static_cast<int>(m_ufp_width), m_ufp_arg_error, m_ufp_krds, m_ufp_onchip, m_ufp_krdq, m_ufp_krdq2,
            m_ufp_mmu, m_ufp_host_mode, m_ufp_erase_all, m_ufp_program, m_ufp_verify, m_ufp_keep_nearby, m_ufp_go,
            m_ufp_dualdie, m_ufp_timestamp_given, m_ufp_id_given, m_ufp_accept_bad_sysid, false, m_ufp_debug,
            m_ufp_quiet, false, false);
        if (engine.execute() != 0) return false;
    } else if (m_list_hw) {
        // The set-up tool runs from an argument vector, never through a shell.
        // Mended: a listing that fails (no usable cable, a bad chain file)
        // fails the run; its result used to be ignored.
        const int rc = run_setup_tool({"--listhardware"});
        if (rc < 0) return false;
        if (rc != 0) {
            bpgm_post(bpgm_msg_no_hardware());
            result = false;
        }
    } else if (m_save_cdf) {
        // Mended: a chain description read with an error (a loader file it
        // names missing) was written back without that part, and the run
        // succeeded; the file is left as it was and the run fails.
        if (!m_cdf_read_in_full) return false;
        FIO_PATH path(m_cdf_path);
        path.extension(FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_CDF_EXT));
        // Mended: a chain description that could not be written (its file a
        // folder, a full disk) was reported and the run still succeeded.
        if (!PGME_PROGRAMMER::write_cdf(path, static_cast<PGM_PROGRAMMING_MODE>(m_mode), m_chain)) return false;
    } else if (m_hardware_set) {
        if (!cfi_examine_output_free(*this, m_chain) || !examine_outputs_writable(m_chain)) return false;
        const int timeout = cfg_get_int_value("BPGM_FIND_HW_TIMEOUT_MS", 5000);
        bpgm_debug_print(2, "execute: pji_find_hardware timeout set to %d ms", timeout);
        PJI_HARDWARE hardware{};
        if (pji_find_hardware(m_cable_handle, &hardware, static_cast<uint32_t>(timeout < 0 ? 0 : timeout)) !=
            PJI_NO_ERROR) {
            bpgm_post(bpgm_msg_no_hardware());
            return false;
        }
        const std::string name = hardware.hw_name ? hardware.hw_name : "";
        const std::string port = hardware.port ? hardware.port : "";
        const std::string server = hardware.server ? hardware.server : "";
        if (!server.empty())
            bpgm_post(bpgm_msg_hw_cable_remote(name, server, port));
        else
            bpgm_post(bpgm_msg_hw_cable(name, port));

        if (m_auto_detect) {
            std::string cable = name;
            if (hardware.server != nullptr) cable += " on " + server;
            cable += " [" + port + "]";
            // The cable text is one argument of the set-up tool (no shell).
            // Mended: a chain that cannot be listed fails the run.
            const int rc = run_setup_tool({"--cable", cable});
            if (rc < 0) return false;
            if (rc != 0) {
                bpgm_post(bpgm_msg_jtag_server_error(rc));
                result = false;
            }
        } else if (!m_bkp_options_file.empty()) {
            const bool provisioned = run_key_provisioning();
            wipe_bkp_secrets();
            if (!provisioned) return false;
        } else if (m_status) {
            if (!report_device_status()) return false;
        } else if (m_service_root_key) {
            if (!provision_service_root_key()) return false;
        } else if (m_reload_efuse_cache) {
            if (!reload_efuse_cache()) return false;
        } else {
            if (!check_chain_operations()) return false;
            if (!engage_chain(true)) return false;
        }
        examine_outputs = true;
    } else if (m_bsdl) {
        // Mended: a BSDL or user-device file that failed ended with exit code 0.
        result = import_bsdl();
    } else if (m_import_bud || m_export_bud) {
        result = exchange_user_devices();
    } else {
        bpgm_post(bpgm_msg_no_hardware());
        return false;
    }

    if (examine_outputs) {
        for (size_t position = 0; position < m_chain.size(); ++position) {
            PGM_CHAIN_ELEMENT* element = m_chain[position];
            std::string name = element->get_user_display_name();
            const bool fuse_examine = (element->get_fuse_operation_mask() & BPGM_OP_EXAMINE) != 0;
            // Mended: beside a device-manager command that ran in place of the
            // chain's operations, an examination read nothing, yet a blank file
            // was written as examined data (or the run ended in an internal error).
            if (!m_chain_engaged && (fuse_examine || (element->get_operation_mask() & BPGM_OP_EXAMINE) != 0 ||
                                     (element->get_n_children(k_child_block) > 0 &&
                                      (element->get_child_operation_mask(0) & BPGM_OP_EXAMINE) != 0))) {
                const std::string file = fuse_examine                          ? element->get_fuse_path(0).fullpath()
                                         : element->get_path().has_filename() ? element->get_path().fullpath()
                                                                              : flash_examine_file(position);
                const std::string ext = bpgm_lower_extension(file);
                std::string kind = ext.empty() ? std::string() : ext.substr(1);
                for (char& c : kind) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                std::unique_ptr<MSG_E> msg(pgmio_msg_fail_to_create_file(
                    kind.empty() ? std::string("POF") : kind, file,
                    "No data was read from device " + name + " at position " + std::to_string(position + 1) + "."));
                if (msg) msg->post();
                result = false;
                continue;
            }
            bool write_examined = element->get_operation_mask() == BPGM_OP_EXAMINE;
            if (!write_examined && element->get_n_children(k_child_block) > 0 &&
                element->get_child_operation_mask(0) == BPGM_OP_EXAMINE) {
                const DIZ_IVOICE* secondary = element->get_sec_device(0);
                const int family = secondary ? secondary->get_family_type() : -1;
                if (secondary == nullptr) {
                    if (element->get_bitfield() != nullptr) {
                        name = element->get_bitfield()->get_sec_device_name(0);
                        write_examined = true;
                    }
                } else if (family == 10 || (family == 55 && uses_custom_engine(element->get_device()))) {
                    name = element->get_child_user_display_name(0);
                    write_examined = true;
                } else if (family == 40) {
                    // The flash read through the parallel loader goes to flash_examine.pof.
                    if (!write_cfi_examine(element, static_cast<int32_t>(position), flash_examine_file(position)))
                        result = false;
                    if (!fuse_examine) continue;
                }
            }
            if (!write_examined && !fuse_examine) continue;
            if (fuse_examine) {
                const std::string ext = bpgm_lower_extension(element->get_fuse_path(0).fullpath());
                if (ext == FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_FUSE_EXT)) {
                    // Mended: a fuse file that cannot be written fails the run instead of passing unnoticed.
                    const std::string fuse_file = element->get_fuse_path(0).fullpath();
                    const unsigned errors_before = msg_posted_error_count();
                    if (!element->get_fuse_info()->write_fuse_file(fuse_file)) {
                        // Mended: a model holding no fuse values failed the run without naming the cause.
                        if (msg_posted_error_count() == errors_before) {
                            std::unique_ptr<MSG_E> msg(pgmio_msg_fail_to_create_file(
                                "FUSE", fuse_file,
                                "No fuse values were read from device " + name + " at position " +
                                    std::to_string(position + 1) + "."));
                            if (msg) msg->post();
                        }
                        result = false;
                    }
                } else if (!element->is_read_device_info()) {
                    bool other = false;
                    for (FIO_EXTENSION_TYPE t : {FIO_SECDATA_EXT, FIO_CCERT_EXT, FIO_PUF_EXT, FIO_WKEY_EXT})
                        if (ext == FIO_EXTENSION_TYPE_INFO::get_extension_string(t)) other = true;
                    bpgm_check(other, "Invalid examine output file type", __LINE__);
                }
                continue;
            }
            announce_examined(name, static_cast<int32_t>(position), element->get_path());
            // Mended: an examined file that cannot be written (a full disk)
            // fails the run instead of passing unnoticed.
            if (!element->write_pof(false, FIO_PATH(), false)) result = false;
        }
    }
    // Mended: the engine's success was shown before a fuse request failed the run.
    result = run_fuse_requests(result);
    // The engine's success, held back until the examined files are written
    // and the fuses blown.
    if (m_success_held) {
        m_success_held = false;
        if (result) {
            std::unique_ptr<MSG_I> success(pgme_msg_operation_succeeded());
            if (success) success->post();
        }
    }
    if (result && m_bkp_sim && !m_bkp_options_file.empty()) {
        result = read_bkp_options() && run_bkp_simulation();
        wipe_bkp_secrets();
    }
    return result;
}
