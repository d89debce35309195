// The soft-processor flash mode (do_ufp) and engage's entry on the
// programmer object.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "pgme_phase.h"
#include "pgme_internal.h"
#include "prog_softcpu.h"

namespace {

// Block number do_ufp passes to get_n_children; the later calls on a child take just the index
// within that block.
constexpr PGM_POF_BLOCK k_child_block = 7;

// Starting rfind at position 0 allows a match at index 0 alone, so the rest of the text is not
// searched.
bool starts_with(const std::string& text, const char* prefix)
{
    return text.rfind(prefix, 0) == 0;
}

// The read-back folder: created owner-only; an existing one must be a real
// folder (a link is not followed). On failure, reason tells why.
bool make_read_back_dir(const std::string& dir, std::string& reason)
{
    if (::mkdir(dir.c_str(), 0700) == 0) return true;
    // EEXIST says that the name is taken, by a file of whatever kind, so that one error goes on to
    // the type test below; other errors end here.
    if (errno != EEXIST) {
        reason = std::strerror(errno);
        return false;
    }
    struct stat st {};
    // lstat describes the link itself, so a link to a folder fails S_ISDIR and gets its own
    // reason; stat would report the target.
    if (::lstat(dir.c_str(), &st) != 0) {
        reason = std::strerror(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) return true;
    reason = S_ISLNK(st.st_mode) ? "it is a symbolic link" : "it is not a folder";
    return false;
}

}  // namespace

// Both branches pass the factory by reference. The local default one lives until the run returns,
// while an installed one stays for later calls.
bool PGME_PROGRAMMER::engage(PGM_PROGRAMMING_MODE mode, std::vector<PGM_CHAIN_ELEMENT*>* chain, bool two_pass,
                             uint32_t* status)
{
    if (m_engage_factory) return pgme_engage_run(this, *m_engage_factory, mode, chain, two_pass, status);
    PGME_ENGAGE_FACTORY factory;
    return pgme_engage_run(this, factory, mode, chain, two_pass, status);
}

// Takes ownership and destroys the factory held before. Passing null brings engage back to its
// local default factory.
void PGME_PROGRAMMER::set_engage_factory(std::unique_ptr<PGME_ENGAGE_FACTORY> factory)
{
    m_engage_factory = std::move(factory);
}

// Returns false when proceed is false or a child fails. The loop does not stop at a failure: later
// children still get common_init, but the result check keeps the engine from executing. The
// operation flags, config_device and read_file live outside the loop, so what one child sets is
// still set for the next.
bool PGME_PROGRAMMER::do_ufp(PGM_CHAIN_ELEMENT* element, bool proceed)
{
    pgme_debug_print(2, "Performing Kest II Flash Programming...");
    bool result = proceed;
    bool erase = false, program = false, verify = false, examine = false, config_device = false;
    std::optional<std::string> read_file;
    KEST2_PROGRAMMER_ENGINE& engine = *m_kestii_programmer;
    for (uint32_t i = 0; i < element->get_n_children(k_child_block); ++i) {
        engine.common_init();
        FIO_PATH path;
        element->get_child_filename(i, path);
        const uint32_t mask = element->get_child_operation_mask(i);
        if (mask == 0) continue;
        if (result) {
            erase = erase || (mask & PGM_OP_ERASE) != 0;
            program = program || (mask & PGM_OP_PROGRAM) != 0;
            verify = verify || (mask & PGM_OP_VERIFY) != 0;
            examine = examine || (mask & PGM_OP_EXAMINE) != 0;
        }
        std::string cable;
        if (m_hardware) {
            // A null hw_name becomes empty text, since a std::string cannot be built from null. A
            // full result reads like "name on server [port]".
            cable = m_hardware->hw_name ? m_hardware->hw_name : "";
            if (m_hardware->server && *m_hardware->server) cable += std::string(" on ") + m_hardware->server;
            if (m_hardware->port && *m_hardware->port) cable += std::string(" [") + m_hardware->port + "]";
        }
        const std::string display = element->get_child_user_display_name(i);
        if (starts_with(display, "KRDS") || starts_with(display, "KRDQ")) config_device = true;
        if (examine) {
            const std::string folder = path.full_directory() + "tmp";
            std::string reason;
            if (make_read_back_dir(folder, reason)) {
                read_file = folder + "/untitled.flash";
            } else {
                // Mends a run that failed without a cause when the read-back folder could not be made.
                if (result)
                    pgme_post(
                        pgme_msg_processing_error("cannot create the read-back folder '" + folder + "': " + reason));
                result = false;
            }
            pgme_debug_print(2, "Read filename = %s", read_file ? read_file->c_str() : "(null)");
        } else if (!erase) {
            engine.process_file_input(path.fullpath().c_str());
        }
        if (!result) continue;
        // cable and read_file outlive the execute call below, so the pointers passed here stay
        // valid for it. The position is passed counted from one: the element at position 0 goes in
        // as 1.
        engine.arguments_parser(cable.c_str(), read_file ? read_file->c_str() : nullptr, nullptr,
                                element->get_ufp_base_address(), element->get_ufp_csr_base_address(), 0, 0, 0, 0, -1, 0,
                                0, element->get_position() + 1, element->get_ufp_instance_id(), 0, false, config_device,
                                false, false, false, false, false, erase, program, verify, true, false, false, false,
                                false, false, false, false, false, true, false);
        const int code = engine.execute();
        if (code != 0) {
            pgme_debug_print(2, "KestII Flash Programmer Return Code = %d", code);
            result = false;
        }
    }
    return result;
}
