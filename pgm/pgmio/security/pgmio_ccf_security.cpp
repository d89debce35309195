// The conversion job's per-element security and signing settings, the
// design-security support level, the key-id normalisation and the walk that
// writes the security-key programming files of the marked elements.
#include <memory>

#include "core_messages.h"
#include "core_settings.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_key_prog_file.h"
#include "pgmio_msg.h"
#include "pgmio_support.h"
#include "prog_devices.h"
#include "progio_nvkeys.h"

namespace {

// Reads and writes the key, encryption and signing settings of single chain elements, and writes
// the key programming files of the elements marked for them. An accessor usually finds its element
// by element, chain and page number through gated_element or security_element, and gives a default
// or does nothing when there is none. The gated way also asks for the AES support level, which can
// refresh m_security_flags from the settings, so even a getter may change the object.
// is_aes_supported and generate_key_prog_file decide from those flags, so the refresh has to come
// before them.
const char* const SEC_SOURCE = "pgm/pgmio/pgmio_cof";

// The position in this table is the bit number in m_security_flags: entry 0 has mask 1 and entry 4
// has mask 16. is_aes_supported and generate_key_prog_file test these masks as plain numbers, so a
// name moved or inserted here changes what they act on.
const char* const EKP_SETTINGS[5] = {"PGM_ALLOW_OLMEN_GX_EKP", "PGM_GEN_KEY_SECURE_EKP", "PGM_GEN_JAM_EKP",
                                     "PGM_GEN_UNCMP_EKP", "PGM_GEN_SVF_EKP"};

}  // namespace

uint32_t PGMIO_CCF::get_aes_support_level(bool /*report*/)
{
    msg_local_vdebug(PGMIO_MODULE, 2, "aes_check");
    const PGM_AES_TYPE_SUPPORTED level = PGM_AES().get_support_level();
    // This return comes before the settings are read, so without AES support m_security_flags
    // keeps what an earlier call stored.
    if (level == PGM_AES_NOT_SUPPORTED) return level;
    // The flags are built from zero on each call, so a setting turned off since the last call
    // loses its bit. With only the first and third settings on, the result is 1 + 4 = 5.
    uint8_t flags = 0;
    for (unsigned i = 0; i < 5; ++i)
        if (cfg_is_on(EKP_SETTINGS[i], false)) flags = static_cast<uint8_t>(flags | (1u << i));
    m_security_flags = flags;
    return level;
}

// Being const, this cannot refresh m_security_flags. The answer rests on the settings as the last
// get_aes_support_level call stored them, so that call must come first when the settings may have
// changed.
bool PGMIO_CCF::is_aes_supported(const DIZ_IVOICE* device) const
{
    PGMIO_CHECK(SEC_SOURCE, device != nullptr, "device != NULL");
    if (device->get_info() != nullptr && device->get_info()->support_aes_wo_ini) return true;
    // A device without the flag in its info record counts only in family 60, and only while
    // PGM_ALLOW_OLMEN_GX_EKP (mask 1) was on at the last refresh.
    return device->get_user_family_type() == 60 && (m_security_flags & 1u) != 0;
}

std::string PGMIO_CCF::strip_key_value_from_keyid(const std::string& id)
{
    const size_t dash = id.find('-');
    // An id without a dash, or with the dash in front, is returned unchanged. The test for 0 also
    // keeps dash - 1 from wrapping round to a huge length.
    if (dash == std::string::npos || dash == 0) return id;
    return id.substr(0, dash - 1);
}

// Finds the element without asking for AES support, so const accessors can use it and
// m_security_flags stays untouched. The result may be null, and callers test it.
PGM_CHAIN_ELEMENT* PGMIO_CCF::security_element(unsigned element, unsigned chain, unsigned page) const
{
    const unsigned p = resolve(page);
    // The page number is tested after resolve, because the resolved value is the one used for the
    // lookup.
    if (p >= m_n_pages) return nullptr;
    return get_element(element, chain, p);
}

// Null means either that AES is not supported or that there is no such element; callers cannot
// tell which. This cannot be const, because the support check may store new flags.
PGM_CHAIN_ELEMENT* PGMIO_CCF::gated_element(unsigned element, unsigned chain, unsigned page)
{
    if (get_aes_support_level(false) == PGM_AES_NOT_SUPPORTED) return nullptr;
    return security_element(element, chain, page);
}

// ---- Getters ---------------------------------------------------------------
std::string PGMIO_CCF::get_key1_id(unsigned element, unsigned chain, unsigned page)
{
    // The empty string covers three cases: no AES support, no such element, and an element whose
    // id is itself empty.
    const PGM_CHAIN_ELEMENT* e = gated_element(element, chain, page);
    return e ? e->get_key1_id() : std::string();
}

std::string PGMIO_CCF::get_key2_id(unsigned element, unsigned chain, unsigned page)
{
    const PGM_CHAIN_ELEMENT* e = gated_element(element, chain, page);
    return e ? e->get_key2_id() : std::string();
}

// The pointer comes straight from the element and is null when the gate is closed or the element
// is missing, so a caller must test it before use.
const FIO_PATH* PGMIO_CCF::get_keyf1_path(unsigned element, unsigned chain, unsigned page)
{
    const PGM_CHAIN_ELEMENT* e = gated_element(element, chain, page);
    return e ? e->get_keyf1_path() : nullptr;
}

const FIO_PATH* PGMIO_CCF::get_keyf2_path(unsigned element, unsigned chain, unsigned page)
{
    const PGM_CHAIN_ELEMENT* e = gated_element(element, chain, page);
    return e ? e->get_keyf2_path() : nullptr;
}

const FIO_PATH* PGMIO_CCF::get_kpf_path(unsigned element, unsigned chain, unsigned page)
{
    const PGM_CHAIN_ELEMENT* e = gated_element(element, chain, page);
    return e ? e->get_kpf_path() : nullptr;
}

// This is the path of the lock-to file to be generated. The path of one to be used is a separate
// setting, read by get_use_bkcrypt_lockto_path.
const FIO_PATH* PGMIO_CCF::get_gen_bkcrypt_lockto_path(unsigned element, unsigned chain, unsigned page)
{
    const PGM_CHAIN_ELEMENT* e = gated_element(element, chain, page);
    return e ? e->get_gen_bkcrypt_blk_path() : nullptr;
}

// Unlike the other key file paths, this one is answered without AES support too, which is why the
// method can be const.
const FIO_PATH* PGMIO_CCF::get_bek_path(unsigned element, unsigned chain, unsigned page) const
{
    const PGM_CHAIN_ELEMENT* e = security_element(element, chain, page);
    return e ? e->get_bek_path() : nullptr;
}

// Returns a path object and not a pointer, so a missing element gives an empty path that looks the
// same as a path never set.
FIO_PATH PGMIO_CCF::get_password_path(unsigned element, unsigned chain, unsigned page) const
{
    const PGM_CHAIN_ELEMENT* e = security_element(element, chain, page);
    return e ? e->get_password_path() : FIO_PATH();
}

FIO_PATH PGMIO_CCF::get_use_bkcrypt_lockto_path(unsigned element, unsigned chain, unsigned page)
{
    const PGM_CHAIN_ELEMENT* e = gated_element(element, chain, page);
    return e ? e->get_bkcrypt_blk_path() : FIO_PATH();
}

// A missing element gives 0, which a caller cannot tell from an option whose stored value is 0.
uint32_t PGMIO_CCF::get_bkcrypt_security_opt(PGM_BKCRYPT_SECURITY_OPT_ENUM option, unsigned element, unsigned chain,
                                             unsigned page) const
{
    const PGM_CHAIN_ELEMENT* e = security_element(element, chain, page);
    return e ? e->get_bkcrypt_security_opt(option) : 0;
}

bool PGMIO_CCF::is_gen_kpf(unsigned element, unsigned chain, unsigned page)
{
    const PGM_CHAIN_ELEMENT* e = gated_element(element, chain, page);
    return e && e->generate_key_prog_file();
}

bool PGMIO_CCF::is_gen_bkcrypt_lockto(unsigned element, unsigned chain, unsigned page)
{
    const PGM_CHAIN_ELEMENT* e = gated_element(element, chain, page);
    return e && e->get_gen_bkcrypt_lockto();
}

bool PGMIO_CCF::is_use_bkcrypt_lockto(unsigned element, unsigned chain, unsigned page)
{
    const PGM_CHAIN_ELEMENT* e = gated_element(element, chain, page);
    return e && e->get_bkcrypt_lockto();
}

// This does not use gated_element, because its null would merge two cases that differ here: no AES
// support answers false, a missing element answers true. A page out of range also answers false.
bool PGMIO_CCF::is_volatile_encryption(unsigned element, unsigned chain, unsigned page)
{
    if (get_aes_support_level(false) == PGM_AES_NOT_SUPPORTED) return false;
    const unsigned p = resolve(page);
    if (p >= m_n_pages) return false;
    const PGM_CHAIN_ELEMENT* e = get_element(element, chain, p);
    // A chain or element that does not exist answers true.
    return e == nullptr || e->get_configure_volatile_security_key();
}

// This and the bitstream queries below skip the AES gate, so they report the stored setting even
// where encryption is not supported. A missing element reads as off.
bool PGMIO_CCF::get_finalize_encryption_later(unsigned element, unsigned chain, unsigned page) const
{
    const PGM_CHAIN_ELEMENT* e = security_element(element, chain, page);
    return e && e->get_finalize_encryption_later();
}

bool PGMIO_CCF::is_bitstream_cmp_enabled(unsigned element, unsigned chain, unsigned page) const
{
    const PGM_CHAIN_ELEMENT* e = security_element(element, chain, page);
    return e && e->compress_bitstream();
}

bool PGMIO_CCF::is_bitstream_encrypt_enabled(unsigned element, unsigned chain, unsigned page) const
{
    const PGM_CHAIN_ELEMENT* e = security_element(element, chain, page);
    return e && e->encrypt_bitstream();
}

bool PGMIO_CCF::is_decompression_pr_bitstream(unsigned element, unsigned chain, unsigned page) const
{
    const PGM_CHAIN_ELEMENT* e = security_element(element, chain, page);
    return e && e->decompress_pr_bitstream();
}

bool PGMIO_CCF::is_decryption_pr_bitstream(unsigned element, unsigned chain, unsigned page) const
{
    const PGM_CHAIN_ELEMENT* e = security_element(element, chain, page);
    return e && e->decrypt_pr_bitstream();
}

// A missing element gives default-constructed settings, so the caller needs no null test.
PGM_SIGNING_TOOL_SETTINGS PGMIO_CCF::get_signing_tool(unsigned element, unsigned chain, unsigned page) const
{
    const PGM_CHAIN_ELEMENT* e = security_element(element, chain, page);
    return e ? e->get_signing_tool() : PGM_SIGNING_TOOL_SETTINGS();
}

// Despite its name, tool receives the path of the element's key file; the program to run is the
// first entry of arguments. With no such page or element the result is true, arguments is empty
// and tool keeps its old value, so a caller must look at arguments before running anything.
bool PGMIO_CCF::get_signing_settings(std::vector<std::string>& arguments, std::string& tool, unsigned element,
                                     unsigned chain, unsigned page) const
{
    arguments.clear();
    const unsigned p = resolve(page);
    if (p >= m_n_pages) return true;
    const PGM_CHAIN_ELEMENT* e = get_element(element, chain, p);
    if (e == nullptr) return true;
    // The element's own path is passed as the file name. When it is not empty, the element writes
    // its root key to a temporary file instead of naming the user's key file.
    bool user_to_remove_temp_bky = true;
    const bool result =
        e->get_signing_settings(arguments, tool, e->get_path().fullpath(), user_to_remove_temp_bky, false);
    // The flag is not passed on to the caller, so this method insists that the key file is a
    // temporary one. An element with an empty path and a key path of its own would fail this
    // check.
    PGMIO_CHECK(SEC_SOURCE, user_to_remove_temp_bky, "user_to_remove_temp_bky");
    return result;
}

// ---- Setters ---------------------------------------------------------------
void PGMIO_CCF::set_key1_id(const std::string& id, unsigned element, unsigned chain, unsigned page)
{
    // The id is normalised before it is stored, so get_key1_id may return a shorter text than was
    // passed in. Without AES support or without the element, the call is dropped silently, as in
    // the other gated setters.
    if (PGM_CHAIN_ELEMENT* e = gated_element(element, chain, page)) e->set_key1_id(strip_key_value_from_keyid(id));
}

void PGMIO_CCF::set_key2_id(const std::string& id, unsigned element, unsigned chain, unsigned page)
{
    if (PGM_CHAIN_ELEMENT* e = gated_element(element, chain, page)) e->set_key2_id(strip_key_value_from_keyid(id));
}

void PGMIO_CCF::set_keyf1_path(const FIO_PATH& path, unsigned element, unsigned chain, unsigned page)
{
    if (PGM_CHAIN_ELEMENT* e = gated_element(element, chain, page)) e->set_keyf1_path(path);
}

void PGMIO_CCF::set_keyf2_path(const FIO_PATH& path, unsigned element, unsigned chain, unsigned page)
{
    if (PGM_CHAIN_ELEMENT* e = gated_element(element, chain, page)) e->set_keyf2_path(path);
}

void PGMIO_CCF::set_kpf_path(const FIO_PATH& path, unsigned element, unsigned chain, unsigned page)
{
    if (PGM_CHAIN_ELEMENT* e = gated_element(element, chain, page)) e->set_kpf_path(path);
}

void PGMIO_CCF::set_gen_bkcrypt_lockto_path(const FIO_PATH& path, unsigned element, unsigned chain, unsigned page)
{
    if (PGM_CHAIN_ELEMENT* e = gated_element(element, chain, page)) e->set_gen_bkcrypt_blk_path(path);
}

void PGMIO_CCF::set_bek_path(const FIO_PATH& path, unsigned element, unsigned chain, unsigned page)
{
    // Stored even when AES is not supported, to match get_bek_path, which is not gated either.
    if (PGM_CHAIN_ELEMENT* e = security_element(element, chain, page)) e->set_bek_path(path);
}

void PGMIO_CCF::set_password_path(const FIO_PATH& path, unsigned element, unsigned chain, unsigned page)
{
    if (PGM_CHAIN_ELEMENT* e = security_element(element, chain, page)) e->set_password_path(path);
}

void PGMIO_CCF::set_gen_kpf(bool on, unsigned element, unsigned chain, unsigned page)
{
    if (PGM_CHAIN_ELEMENT* e = gated_element(element, chain, page)) e->set_generate_key_prog_file(on);
}

void PGMIO_CCF::set_gen_bkcrypt_lockto(bool on, unsigned element, unsigned chain, unsigned page)
{
    if (PGM_CHAIN_ELEMENT* e = gated_element(element, chain, page)) e->set_gen_bkcrypt_lockto(on);
}

void PGMIO_CCF::set_use_bkcrypt_lockto(bool on, const FIO_PATH& path, unsigned element, unsigned chain, unsigned page)
{
    if (PGM_CHAIN_ELEMENT* e = gated_element(element, chain, page)) {
        // Switch and path are stored together, so turning the option off also replaces the path
        // with the one given, which may be empty.
        e->set_bkcrypt_lockto(on);
        e->set_bkcrypt_blk_path(path);
    }
}

void PGMIO_CCF::set_bkcrypt_security_opt(PGM_BKCRYPT_SECURITY_OPT_ENUM option, uint32_t value, unsigned element,
                                         unsigned chain, unsigned page)
{
    if (PGM_CHAIN_ELEMENT* e = security_element(element, chain, page)) e->set_bkcrypt_security_opt(option, value);
}

void PGMIO_CCF::set_volatile_encryption(bool on, unsigned element, unsigned chain, unsigned page)
{
    if (PGM_CHAIN_ELEMENT* e = gated_element(element, chain, page)) e->set_configure_volatile_security_key(on);
}

// Sets the whole job at once and, unlike the version for one element, does not ask for AES
// support: the value is stored even where that version would drop it.
void PGMIO_CCF::set_volatile_encryption(bool on)
{
    for (unsigned page = 0; page < m_n_pages; ++page) {
        for (unsigned chain = 0; chain < m_width; ++chain) {
            // A page slot may be empty and a page may lack this chain; both are skipped, so the
            // job may be only partly filled.
            const CCF_PAGE::CHAIN* target = m_pages[page] ? m_pages[page]->get_chain(chain) : nullptr;
            if (target == nullptr) continue;
            for (PGM_CHAIN_ELEMENT* e : *target)
                if (e) e->set_configure_volatile_security_key(on);
        }
    }
}

void PGMIO_CCF::set_finalize_encryption_later(bool on, unsigned element, unsigned chain, unsigned page)
{
    if (PGM_CHAIN_ELEMENT* e = security_element(element, chain, page)) e->set_finalize_encryption_later(on);
}

void PGMIO_CCF::set_signing_tool(const PGM_SIGNING_TOOL_SETTINGS& settings, unsigned element, unsigned chain,
                                 unsigned page)
{
    if (PGM_CHAIN_ELEMENT* e = security_element(element, chain, page)) e->set_signing_tool(settings);
}

// ---- Security-key programming files ----------------------------------------
bool PGMIO_CCF::generate_key_prog_file(const FIO_PATH& pof_file)
{
    const bool skip_creator_notes = cfg_is_on("pgmio_test_skip_pof_creator_id", false);
    for (unsigned page = 0; page < m_n_pages; ++page) {
        for (unsigned chain = 0; chain < m_width; ++chain) {
            for (PGM_CHAIN_ELEMENT* e : get_device_chain(chain, page)) {
                if (e == nullptr || !e->generate_key_prog_file()) continue;
                // The settings are read before the element is judged, so that
                // PGM_ALLOW_OLMEN_GX_EKP counts as it stands now, not as an
                // earlier read left it.
                const uint32_t level = get_aes_support_level(false);
                const DIZ_IVOICE* device = e->get_device();
                const PGMDEV_DEVICE_INFO* info = device != nullptr ? device->get_info() : nullptr;
                const bool allow = (m_security_flags & 1u) != 0;
                // The first setting stands in for the device's own support flag, here without the
                // family 60 condition of is_aes_supported. It cannot stand in for a missing info
                // record or for a device with no non-volatile key bits.
                if (info == nullptr || info->aes_n_v_key_bits == 0 || !(info->support_aes_wo_ini || allow)) {
                    pgmio_post(pgmio_msg_device_no_encryption_support(e->get_user_display_name()));
                    return false;
                }
                PGMIO_KEY_PROG_OPTIONS options;
                options.support_level = level;
                // These masks follow the order of EKP_SETTINGS: 2, 4, 8 and 16 are entries 1 to 4.
                // Flags of 18, for example, turn on key_secure and svf only.
                options.key_secure = (m_security_flags & 2u) != 0;
                options.keep_stapl = (m_security_flags & 4u) != 0;
                options.uncompressed = (m_security_flags & 8u) != 0;
                options.svf = (m_security_flags & 16u) != 0;
                options.skip_creator_notes = skip_creator_notes;
                if (!pgmio_generate_element_key_prog_file(*e, options, pof_file)) return false;
            }
        }
    }
    return true;
}
