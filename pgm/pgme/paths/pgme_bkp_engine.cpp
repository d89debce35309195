// The key-provisioning context and the programmer's side of a provisioning
// run: loading the plug-in, the context's answers to the plug-in, and the
// wrapped key it pushes back.
#include "pgme_bkp_engine_export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "core_fileio.h"
#include "core_fileio_input.h"
#include "core_settings.h"
#include "core_threads.h"
#include "pgme_internal.h"
#include "pgme_programmer_export.h"
#include "pgme_unified_custom_engine.h"
#include "prog_algorithms.h"

namespace {

constexpr const char* k_bkp_engine_source = "pgm/pgme/pgme_bkp_engine";
constexpr const char* k_entry_point = "bkp_provision";
constexpr const char* k_save_to_flash_setting = "PGM_BKP_SAVE_WKEY_TO_FLASH";
constexpr const char* k_save_file_setting = "PGM_BKP_SAVE_WKEY_FILE_AS";
constexpr const char* k_default_wkey_file = "bkp_auto.wkey";
constexpr const char* k_plugin_tag = "BKP PLUGIN";

// Overwrites the characters before dropping them, since clear() alone only resets the length and
// would leave the secret in the buffer. The volatile pointer makes each write an access the
// compiler has to keep, although nothing reads the text afterwards.
void wipe(std::string& text)
{
    volatile char* p = text.data();
    for (size_t i = 0; i < text.size(); ++i) p[i] = 0;
    text.clear();
}

// Accepts a null message and posts nothing for it, so callers can pass a message factory's result
// straight in.
template <class MSG>
void post_unless_suppressed(MSG* msg)
{
    if (msg) pgme_post(msg);
}

// Writes the bytes to an owner-only file, replacing an existing one; a link
// at the name (the name comes from a setting) is refused, not followed. On
// failure, error names the file and the reason.
bool write_owner_only(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error)
{
    // lstat looks at the name itself where stat would follow a link and report its target. When
    // lstat fails, as it does for a file that doesn't exist yet, control goes on to the write.
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        error = "'" + fio_quote_excerpt(path, 1024) + "': it is a symbolic link";
        return false;
    }
    return fio_write_whole_file(path, bytes.data(), bytes.size(), &error, true);
}

}  // namespace

// ---- The context ---------------------------------------------------------------

PGME_BKP_ENGINE::PGME_BKP_ENGINE(std::vector<PGM_CHAIN_ELEMENT*>* device_chain, PJI_CHAIN* chain_id)
    : m_chain_id(chain_id), m_device_chain(device_chain)
{
    // The context keeps this pointer rather than a copy of the vector, so the chain must outlive
    // the context.
    PGME_CHECK(device_chain != nullptr, "device_chain", k_bkp_engine_source);
}

PGME_BKP_ENGINE::~PGME_BKP_ENGINE()
{
    end();
    wipe_secrets();
}

// Clears just the two passwords held in the stored options. end() leaves them alone, so they last
// until the next init() or the destructor.
void PGME_BKP_ENGINE::wipe_secrets()
{
    wipe(m_options.m_bkp_tls_prog_key_pass);
    wipe(m_options.m_bkp_proxy_password);
}

// Can be called again on a live context: the previous engine and secrets go first, then the new
// options are stored. The options arrive by value, so the passwords exist twice after the
// assignment, and the parameter's copy is wiped at once to leave the one in m_options.
bool PGME_BKP_ENGINE::init(PGMBKP_OPTIONS options, unsigned device_index)
{
    end();
    wipe_secrets();
    m_options = options;
    wipe(options.m_bkp_tls_prog_key_pass);
    wipe(options.m_bkp_proxy_password);
    m_device_index = device_index;

    m_custom = std::make_unique<PGME_UNIFIED_CUSTOM_ALGORITHM>(m_chain_id, m_device_chain);
    m_custom->release_algo_elements();
    if (!m_custom->create_algo_elements()) return true;
    // The engine is built on the element list owned by m_custom, so m_custom has to stay alive for
    // as long as the engine does.
    m_engine.reset(PGMALGO::create_custom_pgmalgo_object(PGMALGO_ENGINE_SDM_UTIL, m_custom->get_elements(),
                                                         device_index, m_chain_id));
    PGME_CHECK(m_engine != nullptr, "m_unified_custom_engine", k_bkp_engine_source);
    // A failed start is undone here in the same order as in end(), which leaves both pointers
    // null. Later commands then find no engine and report failure.
    if (!m_engine->init()) {
        m_engine->terminate(false);
        m_engine.reset();
        m_custom->release_algo_elements();
        m_custom.reset();
        return false;
    }
    return true;
}

// Terminates the engine before releasing the elements it was created on. Both pointers are tested
// and then reset, so a second call does nothing, and init() and the destructor can call it in any
// state. The index argument is ignored.
bool PGME_BKP_ENGINE::end(unsigned)
{
    if (m_engine) {
        m_engine->terminate(false);
        m_engine.reset();
    }
    if (m_custom) {
        m_custom->release_algo_elements();
        m_custom.reset();
    }
    return true;
}

std::string PGME_BKP_ENGINE::get_config(std::string key)
{
    return pgmbkp_config_value(m_options, key);
}

// Builds a bit mask in which the bit position is the command number: a command numbered 3 would
// add 1 << 3, or 8. A command added to send_message() needs its bit here as well.
unsigned PGME_BKP_ENGINE::get_supported_commands()
{
    return (1u << BKP_COMMAND_SEND_PACKET) | (1u << BKP_COMMAND_PUSH_WRAPPED_KEY);
}

void PGME_BKP_ENGINE::log(LogLevel_t level, const std::string& text)
{
    switch (level) {
        case BKP_LOG_DEBUG:
            // The text is passed as an argument to "%s", so a percent sign in a plug-in's message
            // is printed and not read as a format.
            pgme_debug_print(2, "BKP PLUGIN: %s", text.c_str());
            return;
        case BKP_LOG_INFO:
            post_unless_suppressed(pgme_msg_plugin_msg_info(k_plugin_tag, text));
            return;
        case BKP_LOG_WARNING:
            post_unless_suppressed(pgme_msg_plugin_msg_warning(k_plugin_tag, text));
            return;
        case BKP_LOG_ERROR:
            pgme_post(pgme_msg_plugin_msg_error(k_plugin_tag, text));
            return;
        default:
            return;
    }
}

// Turns the handlers' true or false into the plug-in's status codes. An unknown command fails with
// reply and n_reply left as the caller set them.
Status_t PGME_BKP_ENGINE::send_message(unsigned command, const unsigned* words, unsigned n_words, unsigned** reply,
                                       unsigned& n_reply)
{
    switch (command) {
        case BKP_COMMAND_SEND_PACKET:
            return do_send_packet(words, n_words, reply, n_reply) ? BKP_STATUS_SUCCESS : BKP_STATUS_FAILURE;
        case BKP_COMMAND_PUSH_WRAPPED_KEY:
            return do_push_wrapped_key(words, n_words, reply, n_reply) ? BKP_STATUS_SUCCESS : BKP_STATUS_FAILURE;
        default:
            return BKP_STATUS_FAILURE;
    }
}

bool PGME_BKP_ENGINE::do_send_packet(const unsigned* words, unsigned n_words, unsigned** reply, unsigned& n_reply)
{
    // The cast gives null both for an engine of another type and for no engine at all, so a packet
    // sent before init() or after end() fails here.
    auto* sdm = dynamic_cast<PGMALGO_DO_SDM_UTIL*>(m_engine.get());
    if (sdm == nullptr) return false;
    static_assert(sizeof(unsigned) == sizeof(uint32_t));
    uint32_t* out = nullptr;
    uint32_t count = 0;
    sdm->send_packet(reinterpret_cast<const uint32_t*>(words), n_words, &out, count, nullptr);
    if (reply) *reply = reinterpret_cast<unsigned*>(out);
    n_reply = count;
    // Success is judged by the reply alone: a packet answered with zero words counts as failed,
    // even though the reply outputs have already been set.
    return count != 0 && out != nullptr;
}

bool PGME_BKP_ENGINE::do_push_wrapped_key(const unsigned* words, unsigned n_words, unsigned** reply, unsigned& n_reply)
{
    // This command has no reply data, so the outputs are cleared before the first possible return
    // and hold null and 0 on each path.
    if (reply) *reply = nullptr;
    n_reply = 0;
    // An empty key is refused: there is nothing to store.
    if (words == nullptr || n_words == 0) return false;
    // The setting picks one destination: with it on, the key goes to flash through the engine and
    // no file is written.
    if (cfg_is_on(k_save_to_flash_setting)) {
        auto* sdm = dynamic_cast<PGMALGO_DO_SDM_UTIL*>(m_engine.get());
        // Without an engine the key would be stored nowhere: that is a failure.
        if (sdm == nullptr) return false;
        return sdm->qspi_write_puf_wkey(reinterpret_cast<const uint32_t*>(words), n_words);
    }
    std::string path = cfg_get_value(k_save_file_setting);
    if (path.empty()) path = k_default_wkey_file;
    std::vector<uint8_t> bytes;
    // Widening to size_t before multiplying keeps the byte count from wrapping in 32 bits, where
    // 0x40000000 words times 4 would give 0.
    bytes.reserve(size_t(n_words) * 4);
    // Writes each word low byte first whatever the host's byte order: 0x11223344 becomes 44 33 22
    // 11.
    for (unsigned i = 0; i < n_words; ++i)
        for (int b = 0; b < 4; ++b) bytes.push_back(uint8_t(words[i] >> (8 * b)));
    std::string error;
    const bool ok = write_owner_only(path, bytes, error);
    std::fill(bytes.begin(), bytes.end(), uint8_t(0));
    if (!ok) {
        // Mends a failure report without its cause: the message names the file and the system's reason.
        pgme_post(pgme_msg_processing_error("the wrapped key cannot be written to " + error));
        return false;
    }
    return true;
}

// ---- The programmer's provisioning run -------------------------------------------

bool PGME_PROGRAMMER::bkp_programmer_init(std::vector<PGM_CHAIN_ELEMENT*>& chain, unsigned index,
                                          PGMBKP_OPTIONS options)
{
    // One context at a time: bkp_programmer_terminate() must run before another start. That also
    // holds after a failed context start, because the pointer is set before init() is called.
    if (m_bkp_programmer != nullptr) return false;
    const std::string path = options.m_bkp_plugin;
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0) {
        pgme_post(pgme_msg_fail_to_locate_file(path));
        return false;
    }
    // Plug-ins load by absolute path only, never from places others can
    // write (the loader's own test refuses both).
    if (thr_drl_is_loadable(path) != 1) {
        pgme_debug_print(2, "plug-in %s refused: %s", path.c_str(), thr_drl_get_error().c_str());
        pgme_post(pgme_msg_plugin_not_loadable(path));
        return false;
    }
    THR_DRL_HANDLE library = thr_drl_load(path);
    if (library == nullptr) {
        // A load that fails after the test is reported, not fatal.
        pgme_post(pgme_msg_plugin_not_loadable(path + " (" + thr_drl_get_error() + ")"));
        return false;
    }
    // The entry point is looked up before the context is created, so a library lacking it fails
    // with m_bkp_programmer still null.
    m_bkp_provision_func = reinterpret_cast<BKP_PROVISION_FUNC>(thr_drl_find_function(library, k_entry_point));
    if (m_bkp_provision_func == nullptr) {
        pgme_post(pgme_msg_plugin_func_not_found(k_entry_point, path));
        return false;
    }
    m_bkp_programmer = new PGME_BKP_ENGINE(&chain, get_chain_id());
    // The result of the context's start is the result of the call.
    return m_bkp_programmer->init(options, index);
}

void PGME_PROGRAMMER::bkp_programmer_terminate()
{
    // The destructor shuts the engine down and wipes the passwords. Deleting null does nothing, so
    // this may be called without a run, and resetting the pointer lets the next
    // bkp_programmer_init() proceed.
    delete m_bkp_programmer;
    m_bkp_programmer = nullptr;
}
