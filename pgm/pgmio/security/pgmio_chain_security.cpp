// Security settings of a chain element: typed keys, the IV and the imported
// IV, key storage and PUF conversions, the external signing command, the
// EKP file of the flash-based family and three security predicates. Key
// values never reach a file, a message or the debug channel from here; only
// get_key_string hands a key out, to a caller that asks for it.
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core_fileio.h"
#include "core_messages.h"
#include "core_settings.h"
#include "pgm_text_constants.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_cdf_internal.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_chain_internal.h"
#include "pgmio_chain_services.h"
#include "pgmio_msg.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_support.h"
#include "prog_devices.h"

namespace {

// Holds the security side of one chain element: its keys and IV, the command for the external
// signing program, and the configuration words an EKP file puts into the image. Keys are stored
// with the first typed digits in the last byte, and set_key_char, get_key_string and
// set_key_for_pr all depend on that layout. Much of the rest works on m_bitfield, the element's
// loaded image, and mostly answers false or null without one. Broken internal conditions stop in
// PGMIO_CHECK or pgmio_internal_error, while bad user input gives a false result.
const char* const SOURCE_CHAIN_SECURITY = "pgm/pgmio/pgmio_devices";

// Key types index m_keys and m_key_handles directly, so a value outside this range must be stopped
// before either array is touched.
bool valid_key_type(int type)
{
    return type >= 0 && type < PGM_AES_KEY_TYPE_COUNT;
}

// The value of a hexadecimal digit, or -1.
int hex_digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Random bytes from the kernel's cryptographic source.
void random_bytes(uint8_t* out, size_t n)
{
    size_t done = 0;
    while (done < n) {
        // getrandom may deliver fewer bytes than asked for, so the loop goes on from where the
        // last call stopped.
        const ssize_t got = getrandom(out + done, n - done, 0);
        if (got < 0) {
            // A signal can interrupt the call before any byte is delivered; that is no failure,
            // and the same request is made again.
            if (errno == EINTR) continue;
            pgmio_internal_error("getrandom", SOURCE_CHAIN_SECURITY, __LINE__);
        }
        // Reached only with got at 0 or more. The error call above must not return, since adding
        // -1 here would move done backwards.
        done += static_cast<size_t>(got);
    }
}

// Writes the lowest byte first whatever the byte order of the host: 0x11223344 becomes 44 33 22
// 11.
void put_le32(uint8_t* out, uint32_t value)
{
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Bit `bit` of the image's option-register bytes (0 past their end).
bool option_reg_bit(const PGMIO_BITFIELD* image, uint32_t bit)
{
    bool value = false;
    // A missing image, a position that cannot be read and a clear bit all give false, so callers
    // need no test of their own.
    return image != nullptr && pgmio_option_reg_bit(*image, bit, value) && value;
}

// Mixes the option fields of the first record into the IV words (family 64).
void mix_skelan_options(const DIZ_IVOICE* device, const PGMIO_BITFIELD* image, uint32_t& low, uint32_t& high)
{
    PGMIO_CHECK(SOURCE_CHAIN_SECURITY, device->get_pcf_info() != nullptr, "m_device->get_pcf_info() != 0");
    const PGMIO_PCF_FILE_INFO* record = pgmio_device_record(device, 0);
    PGMIO_CHECK(SOURCE_CHAIN_SECURITY, record != nullptr, "tree_list != 0");
    const std::vector<PGMIO_PCF_OPTIONS*>* options = record->get_options_list();
    PGMIO_CHECK(SOURCE_CHAIN_SECURITY, options != nullptr, "option_list != 0");
    // high must be computed first, because it takes the upper 17 bits of low before low is
    // shifted. With low = 0x8000 and high = 0, high becomes 1 and low becomes 0.
    high = (low >> 15) | (high << 17);
    low = low << 17;
    for (const PGMIO_PCF_OPTIONS* entry : *options) {
        if (entry == nullptr) continue;
        const bool bit = option_reg_bit(image, entry->m_position);
        switch (static_cast<int>(entry->m_option)) {
            case 54:
                low |= bit ? 1u << 16 : 0;
                break;
            case 57:
                low |= bit ? 1u << 15 : 0;
                break;
            case 58:
                low |= bit ? 1u << 14 : 0;
                break;
            case 60:
                low |= bit ? 1u << 13 : 0;
                break;
            case 61:
                low |= bit ? 1u << 12 : 0;
                break;
            case 62:
                low |= bit ? 1u << 11 : 0;
                break;
            case 95:
                low |= bit ? 1u << 1 : 0;
                break;
            case 81:
                low |= bit ? 1u : 0;
                break;
            case 66:
                // This option is a field of several bits, placed from bit 3 upwards. A size of 8
                // fills bits 3 to 10, just below bit 11 of option 62; a larger field would run
                // into the bits of other options. The modulo keeps the shift below 32.
                for (uint32_t k = 0; k < entry->m_size; ++k)
                    if (option_reg_bit(image, entry->m_position + k)) low |= 1u << ((k + 3) % 32);
                break;
            case 47:
                // This bit does not come from the option register: it is set when the image is not
                // compressed on chip, and also when there is no image.
                if (image == nullptr || !image->is_on_chip_cmp()) low |= 1u << 2;
                break;
            default:
                break;
        }
    }
}

// An empty range counts as matching, so the caller must pass a length above 0 for the answer to
// mean anything.
bool all_bytes(const uint8_t* bytes, size_t n, uint8_t value)
{
    for (size_t i = 0; i < n; ++i)
        if (bytes[i] != value) return false;
    return true;
}

// A path that can be handed to the signing program as one argument: no
// control characters (they would break the argument or the messages).
bool is_passable_path(const std::string& path)
{
    // The unsigned type matters: bytes from 0x80 up, as in UTF-8 names, would be negative in a
    // signed char and would be refused as below 0x20.
    for (unsigned char c : path)
        if (c < 0x20 || c == 0x7F) return false;
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Keys
// ---------------------------------------------------------------------------
bool PGM_CHAIN_ELEMENT::set_key_char(PGM_AES_KEY_TYPE type, uint32_t index, char character)
{
    if (!valid_key_type(type)) pgmio_internal_error("bad key type value", SOURCE_CHAIN_SECURITY, __LINE__);
    PGMIO_CHECK(SOURCE_CHAIN_SECURITY, index > 0, "index > 0");
    // Positions past 64 digits, the length of a 256-bit key, are ignored and count as success,
    // whatever the character is.
    if (index > 64) return true;
    bool result = true;
    if (m_key_handles[type] == INVALID_KEY_HANDLE) result = init_key(type);
    uint8_t* key = m_keys[type];
    if (key == nullptr) return result;
    const int digit = hex_digit(character);
    if (digit < 0) return false;
    const uint32_t n_bytes = m_n_key_bits / 8;
    // For a shorter key the extra digits are checked but not stored: with 128 bits, digits 33 to
    // 64 must be hex digits and have no other effect.
    if (index > 2 * n_bytes) return result;
    // Digits fill the array from its end, two to a byte, the odd one in the upper half. With a
    // 256-bit key, digits 1 and 2 go to key[31] and digits 63 and 64 to key[0].
    uint8_t& byte = key[n_bytes - 1 - (index - 1) / 2];
    // The digit is ORed in, so its half of the byte must still be 0. Typing over an earlier digit
    // would mix the two: 5 over 2 gives 7.
    byte = static_cast<uint8_t>(byte | ((index % 2 == 1) ? digit << 4 : digit));
    return result;
}

void PGM_CHAIN_ELEMENT::set_key_for_pr(const uint8_t* key, PGM_AES_KEY_TYPE type)
{
    PGMIO_CHECK(SOURCE_CHAIN_SECURITY, key != nullptr, "key != NULL");
    const bool status = init_key(type);
    PGMIO_CHECK(SOURCE_CHAIN_SECURITY, status, "status");
    // The bytes are taken in storage order, so key[0] holds what would be the last two typed
    // digits. The caller must supply m_n_key_bits / 8 bytes.
    memcpy(m_keys[type], key, m_n_key_bits / 8);
}

bool PGM_CHAIN_ELEMENT::get_key_string(PGM_AES_KEY_TYPE type, std::string& text, bool msb_first) const
{
    // Confirmation copies are refused first, so they give false and not the internal error of an
    // invalid type.
    if (type == PGM_AES_KEY_1_CONFIRM || type == PGM_AES_KEY_2_CONFIRM) return false;
    if (!valid_key_type(type)) pgmio_internal_error("bad key type value", SOURCE_CHAIN_SECURITY, __LINE__);
    const uint8_t* key = m_keys[type];
    // An absent key is no error: the result is true and text keeps its old content, so a caller
    // should pass in an empty string to notice it.
    if (key == nullptr) return true;
    static const char digits[] = "0123456789abcdef";
    text.clear();
    const uint32_t n_bytes = m_n_key_bits / 8;
    text.reserve(2 * n_bytes);
    for (uint32_t i = 0; i < n_bytes; ++i) {
        // msb_first walks the array backwards and so gives the digits in the order they were
        // typed. Stored bytes 34 12 give "1234" with it and "3412" without.
        const uint8_t b = key[msb_first ? n_bytes - 1 - i : i];
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return true;
}

bool PGM_CHAIN_ELEMENT::check_confirm_key(PGM_AES_KEY_TYPE type) const
{
    if (type != PGM_AES_KEY_1 && type != PGM_AES_KEY_2)
        pgmio_internal_error("bad key type value", SOURCE_CHAIN_SECURITY, __LINE__);
    const uint8_t* key = m_keys[type];
    // Relies on the enum order: the confirmation of each key type stands two places after it. A
    // new type put in between would break the pairing.
    const uint8_t* confirm = m_keys[type + 2];
    // A key or confirmation never entered counts as a mismatch, even when both are missing.
    if (key == nullptr || confirm == nullptr) return false;
    return memcmp(key, confirm, 32) == 0;
}

// ---------------------------------------------------------------------------
// IVs
// ---------------------------------------------------------------------------
void PGM_CHAIN_ELEMENT::initialize_iv()
{
    const uint32_t n_bytes = m_n_iv_bits / 8;
    // The old IV is wiped before its memory is released; explicit_bzero is used because a plain
    // memset just before delete may be optimised away.
    if (m_iv != nullptr) explicit_bzero(m_iv, n_bytes);
    delete[] m_iv;
    // The new array starts at zero, and the early returns below leave it so: an element that does
    // not encrypt, or belongs to one of the two excluded families, has an all-zero IV.
    m_iv = n_bytes > 0 ? new uint8_t[n_bytes]() : nullptr;
    if (!encrypt_bitstream() || m_device == nullptr) return;
    const int family = pgmio_user_family(m_device);
    if (family == PGMIO_FAMILY_BRAMOLDEN || family == PGMIO_FAMILY_VELDRIN10GX) return;
    // An element whose keys were never initialised has no IV length; there
    // is nothing to fill (mends a write past an empty IV).
    if (n_bytes < 8) return;

    bool fixed = false;
    uint32_t fixed_low = 0;
    uint32_t fixed_high = 0;
    if (cfg_is_on("PGMIO_REGTEST", false)) {
        const int ldwlw = cfg_get_int_value("PGMIO_FIXED_LDWLW_ICV", -1);
        const int ldwhw = cfg_get_int_value("PGMIO_FIXED_LDWHW_ICV", -1);
        const int hdwlw = cfg_get_int_value("PGMIO_FIXED_HDWLW_ICV", -1);
        const int hdwhw = cfg_get_int_value("PGMIO_FIXED_HDWHW_ICV", -1);
        // -1 stands for a setting that is not given. One value other than -1 is enough to fix both
        // words and switch the random source off.
        if (!(ldwlw == -1 && ldwhw == -1 && hdwlw == -1 && hdwhw == -1)) {
            fixed = true;
            // Each pair of settings makes one word, lower half first: 0x1234 and 0x5678 give
            // 0x56781234.
            fixed_low = uint32_t(ldwlw) | (uint32_t(ldwhw) << 16);
            fixed_high = uint32_t(hdwlw) | (uint32_t(hdwhw) << 16);
        }
    }

    // The seed words come from the kernel's cryptographic source (not from
    // the time and the host), unless the regression switch fixes them; a
    // random draw that gives an all-0 or all-1 IV is drawn again.
    for (;;) {
        // Both words are set afresh in each pass, because the option mixing below changes them.
        uint32_t low = fixed_low;
        uint32_t high = fixed_high;
        if (!fixed) {
            uint8_t seed[8];
            random_bytes(seed, sizeof seed);
            memcpy(&low, seed, 4);
            memcpy(&high, seed + 4, 4);
            explicit_bzero(seed, sizeof seed);
        }
        // The mixing comes after the draw and replaces the low 17 bits, so in this family those
        // bits carry options and are not random.
        if (family == PGMIO_FAMILY_SKELAN) mix_skelan_options(m_device, m_bitfield.get(), low, high);
        put_le32(m_iv, low);
        put_le32(m_iv + 4, high);
        if (m_n_iv_bits == 128) {
            if (!fixed) {
                uint64_t value = 0;
                for (int i = 0; i < 8; ++i) value |= uint64_t(m_iv[i]) << (8 * i);
                // Reverses the order of all 64 bits, so bit 0 moves to bit 63: a first byte of
                // 0x01 with the rest 0 becomes a last byte of 0x80. Fixed words skip this and
                // reach the IV unreversed.
                uint64_t reversed = 0;
                for (int j = 0; j < 64; ++j)
                    if (value & (uint64_t(1) << (63 - j))) reversed |= uint64_t(1) << j;
                for (int i = 0; i < 8; ++i) m_iv[i] = static_cast<uint8_t>(reversed >> (8 * i));
            }
            PGMIO_CHECK(SOURCE_CHAIN_SECURITY, m_device->get_pcf_info() != nullptr, "device->get_pcf_info() != NULL");
            const PGMIO_PCF_FILE_INFO* record = pgmio_device_record(m_device, 0);
            const PGMIO_F2P_CONSTANTS* constants = record ? record->get_f2p_constants() : nullptr;
            PGMIO_CHECK(SOURCE_CHAIN_SECURITY, constants != nullptr, "f2p_constants != NULL");
            // Bytes 8 to 11 hold the frame size plus 8, lowest byte first; a size of 0x100 is
            // stored as 08 01 00 00. Bytes 12 to 15 stay 0 from the allocation.
            put_le32(m_iv + 8, constants->m_parallel_frame_size + 8);
        }
        // Only the first 8 bytes are judged. The frame size behind them is the same for each draw
        // and says nothing about the quality of the IV.
        const bool usable = !all_bytes(m_iv, 8, 0x00) && !all_bytes(m_iv, 8, 0xFF);
        if (usable) return;
        // Fixed words give the same IV in each pass, so drawing again would loop for ever; this
        // has to end in an error instead.
        if (fixed) {
            pgmio_internal_error(
                "( (m_iv[0] != 0x00) || (m_iv[1] != 0x00) || (m_iv[2] != 0x00) || (m_iv[3] != 0x00) || (m_iv[4] != "
                "0x00) || (m_iv[5] != 0x00) || (m_iv[6] != 0x00) || (m_iv[7] != 0x00) ) && ( (m_iv[0] != 0xFF) || "
                "(m_iv[1] != 0xFF) || (m_iv[2] != 0xFF) || (m_iv[3] != 0xFF) || (m_iv[4] != 0xFF) || (m_iv[5] != "
                "0xFF) || (m_iv[6] != 0xFF) || (m_iv[7] != 0xFF) )",
                SOURCE_CHAIN_SECURITY, __LINE__);
        }
    }
}

// Both forms of the IV must be present; an image with only one of them does not count as having an
// imported IV.
bool PGM_CHAIN_ELEMENT::import_iv() const
{
    return m_bitfield != nullptr && m_bitfield->get_init_iv_data_base_address() != nullptr &&
           m_bitfield->get_swizzled_iv_data_base_address() != nullptr;
}

void PGM_CHAIN_ELEMENT::set_imported_iv_data(const uint8_t* init_iv, const uint8_t* swizzled_iv, uint32_t n_iv_bits)
{
    PGMIO_CHECK(SOURCE_CHAIN_SECURITY, m_bitfield != nullptr, "m_bitfield != NULL");
    // A length of 0 and null pointers mean "leave as it is", so each value can be set by a call of
    // its own.
    if (n_iv_bits != 0) m_bitfield->set_n_iv_bits(n_iv_bits);
    if (init_iv != nullptr) m_bitfield->set_init_iv_data_base_address(init_iv);
    if (swizzled_iv != nullptr) m_bitfield->set_swizzled_iv_data_base_address(swizzled_iv);
}

// Null means no image or no imported IV. The pointer is not const, so a write through it changes
// the data the image refers to.
uint8_t* PGM_CHAIN_ELEMENT::get_imported_init_iv() const
{
    return m_bitfield ? m_bitfield->get_init_iv_data_base_address() : nullptr;
}

uint8_t* PGM_CHAIN_ELEMENT::get_imported_swizzled_iv() const
{
    return m_bitfield ? m_bitfield->get_swizzled_iv_data_base_address() : nullptr;
}

// ---------------------------------------------------------------------------
// Key storage and PUF conversions
// ---------------------------------------------------------------------------
DIZ_IVOICE_SECURITY_KEY_STORAGE_ENUM PGM_CHAIN_ELEMENT::convert_device_security_key_storage_str_to_enum(
    const std::string& text)
{
    // The text must match a table name exactly, including case. Unknown text falls through to the
    // NONE value, so a caller cannot tell a misspelt name from a stated none.
    for (const PGM_NAMED_VALUE& row : KEY_STORAGE_NAMES)
        if (text == row.name) return static_cast<DIZ_IVOICE_SECURITY_KEY_STORAGE_ENUM>(row.value);
    return DIZ_IVOICE_SECURITY_KEY_STORAGE_NONE;
}

DIZ_IVOICE_PUF_TYPE_ENUM PGM_CHAIN_ELEMENT::convert_puf_type_to_enum(const std::string& text)
{
    for (const PGM_NAMED_VALUE& row : PUF_TYPE_NAMES)
        if (text == row.name) return static_cast<DIZ_IVOICE_PUF_TYPE_ENUM>(row.value);
    return DIZ_IVOICE_PUF_TYPE_NONE;
}

bool PGM_CHAIN_ELEMENT::get_puf_storage_wrap_enums(PGM_COMPACT_CERT::SUBTYPE subtype,
                                                   DIZ_IVOICE_PUF_WRAPPED_KEY_STORAGE_ENUM& storage,
                                                   DIZ_IVOICE_PUF_WRAP_SELECTION_ENUM& wrap)
{
    struct ROW {
        PGM_COMPACT_CERT::SUBTYPE subtype;
        int storage;
        int wrap;
    };
    // The numbers are raw enum values cast below, so a change to either enum must be followed
    // here. Subtype 5, for example, gives storage 3 and wrap 3.
    static const ROW rows[] = {{4, 3, 2}, {5, 3, 3},  {6, 1, 0},  {7, 1, 1}, {8, 1, 2},
                               {9, 1, 3}, {10, 2, 1}, {11, 2, 2}, {12, 2, 3}};
    // The outputs are set to invalid values before the search, so a caller that ignores a false
    // result does not read stale ones.
    storage = DIZ_IVOICE_PUF_WRAPPED_KEY_STORAGE_INVALID;
    wrap = DIZ_IVOICE_PUF_WRAP_SELECTION_MAX;
    for (const ROW& row : rows) {
        if (row.subtype != subtype) continue;
        storage = static_cast<DIZ_IVOICE_PUF_WRAPPED_KEY_STORAGE_ENUM>(row.storage);
        wrap = static_cast<DIZ_IVOICE_PUF_WRAP_SELECTION_ENUM>(row.wrap);
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// External signing
// ---------------------------------------------------------------------------
bool PGM_CHAIN_ELEMENT::get_signing_settings(std::vector<std::string>& command, std::string& key_file,
                                             const std::string& file_name, bool& key_file_is_temporary,
                                             bool quiet) const
{
    bool result = true;
    command.clear();
    key_file_is_temporary = true;
    // The user's own key file is named only when there is no file name. Otherwise the root key is
    // written to a temporary file, which the caller must delete after a true result.
    if (file_name.empty() && !m_bky_path.empty()) {
        key_file = m_bky_path.fullpath();
        key_file_is_temporary = false;
    } else {
        key_file = pgmio_chain_services().write_design_root_key_temp_file(*this);
    }
    // Takes ownership of the message, so a quiet call still frees it and only skips the posting.
    auto post = [quiet](MSG_POST* msg) {
        std::unique_ptr<MSG_POST> owned(msg);
        if (owned && !quiet) owned->post();
    };
    // A temporary key file never outlives a refusal.
    auto drop_key_file = [&]() {
        // Only a temporary file is deleted. A user's own key file stays on disk, and just its name
        // is cleared.
        if (key_file_is_temporary && !key_file.empty()) unlink(key_file.c_str());
        key_file.clear();
    };

    const PGM_SIGNING_TOOL_SETTINGS& settings = m_signing_tool;
    // With signing on, a PEM file and a key give the command. A PEM file without a key is refused.
    // With neither, the result is true and the command stays empty, which tells the caller there
    // is nothing to run.
    if (settings.m_signing_enabled) {
        if (!settings.m_pem_file.empty() && !key_file.empty()) {
            // The signing program is run with this argument vector, never
            // through a shell; a path that cannot be one argument is refused.
            if (!is_passable_path(key_file) || !is_passable_path(settings.m_pem_file)) {
                post(pgmio_msg_fail_to_sign_bitstream(file_name));
                drop_key_file();
                return false;
            }
            msg_local_vdebug("PGMIO", 2, "Reading BKY from file ... %s", key_file.c_str());
            const char* script = nullptr;
            // The script name depends on the device family and becomes the first entry of the
            // command.
            switch (pgmio_user_family(m_device)) {
                case 48:
                    script = "korvath10_sign.py";
                    break;
                case 23:
                case 28:
                    script = "dunmor_sign.py";
                    break;
                default:
                    // Mended: a family without a signing program stopped the
                    // process (a user's device and key reach it); it is refused.
                    post(pgmio_msg_fail_to_sign_bitstream(file_name));
                    drop_key_file();
                    return false;
            }
            // Option and path are joined into one argument, so spaces in a path, or a dash at its
            // start, cannot turn it into another option.
            command = {script, "external_sign_function", "--bky=" + key_file, "--pem=" + settings.m_pem_file};
            return true;
        }
        if (!settings.m_pem_file.empty()) {
            post(pgmio_msg_error_no_sign_because_no_bky_in_sof(file_name));
            result = false;
        }
    } else if (settings.m_sign_later) {
        if (key_file.empty()) {
            post(pgmio_msg_sign_later_but_no_bky_in_sof(file_name));
            result = false;
        } else {
            // The key file is kept here and the command stays empty: the result is true, and
            // signing is left for later.
            post(pgmio_msg_skip_signing(file_name));
        }
    }
    // Reached with a key when signing is off, or when it is on but has no PEM file. Unless signing
    // is put off until later, a design that carries a key must not pass unsigned, so it is
    // refused.
    if (!key_file.empty() && !settings.m_sign_later) {
        post(pgmio_msg_error_bky_in_sof_but_signing_feature_is_off(file_name));
        drop_key_file();
        return false;
    }
    return result;
}

// ---------------------------------------------------------------------------
// The EKP file of the flash-based family
// ---------------------------------------------------------------------------
bool PGM_CHAIN_ELEMENT::set_ekp_path(const FIO_PATH& path)
{
    PGMIO_CHECK(SOURCE_CHAIN_SECURITY, m_device != nullptr, "m_device != NULL");
    if (m_bitfield == nullptr || !is_keldravonn(true)) return false;

    // The five configuration words, by the size of the ICB block.
    PGMIO_CHECK(SOURCE_CHAIN_SECURITY, m_device->get_pcf_info() != nullptr, "m_device->get_pcf_info() != NULL");
    const PGMIO_PCF_FILE_INFO* record = pgmio_device_record(m_device, 1);
    PGMIO_CHECK(SOURCE_CHAIN_SECURITY, record != nullptr, "pcf != NULL");
    const PGMIO_INTERNAL_FLASH_CONSTANTS* flash = record->get_internal_flash_constants();
    PGMIO_CHECK(SOURCE_CHAIN_SECURITY, flash != nullptr, "flash_constant != NULL");
    // Stays 0 when the record lists no ICB block, and the check below then fails.
    uint32_t icb_size = 0;
    for (uint32_t i = 0; i < flash->m_block_count; ++i)
        if (flash->m_block_enums[i] == PGM_FLASH_BLOCK_ICB) icb_size = flash->m_block_sizes[i];
    PGMIO_CHECK(SOURCE_CHAIN_SECURITY, icb_size == 64 || icb_size == 128, "data_size == 64 || data_size == 128");
    static const uint32_t words_64[5] = {0, 1, 2, 3, 10};
    // Word numbers, not byte offsets: with a 128-byte block the words lie at bytes 0, 4, 16, 20
    // and 80. The last one ends at byte 84, which is where WORD_SPAN comes from.
    static const uint32_t words_128[5] = {0, 1, 4, 5, 20};
    const uint32_t* words = icb_size == 128 ? words_128 : words_64;
    constexpr uint32_t WORD_SPAN = 84;  // bytes up to the end of word 20

    uint8_t buffer[20];
    memset(buffer, 0xFF, sizeof buffer);
    PGMIO_CDF_ELEMENT_OPS& ops = pgmio_cdf_element_ops();
    // Loads a file into a separate element, so this element stays untouched while the file is
    // being judged. A failed load gives null.
    auto load = [&](const FIO_PATH& file) {
        auto element = std::make_unique<PGM_CHAIN_ELEMENT>(nullptr);
        element->set_path(file);
        if (!ops.create_chain_element(element.get(), true, nullptr, true, PGMIO_CONFIG_SCHEME(0), false, false, false))
            element.reset();
        return element;
    };
    auto same_die = [&](const PGM_CHAIN_ELEMENT& other) {
        return other.get_device() != nullptr && other.get_device()->get_die_type() == m_device->get_die_type();
    };

    bool accepted = false;
    if (!path.empty()) {
        std::unique_ptr<PGM_CHAIN_ELEMENT> kdv = load(path);
        const uint8_t* icb = nullptr;
        // The order of the tests matters: the loaded element and its image must be known to exist
        // before they are used. A file for another family or another die is refused.
        if (kdv && pgmio_user_family(kdv->get_device()) == PGMIO_FAMILY_KELDRAVONN && kdv->is_ekp(true) &&
            kdv->get_bitfield() != nullptr && same_die(*kdv))
            icb = kdv->get_bitfield()->get_kdv_ekp_icb_data();
        if (icb != nullptr) {
            // The words must be copied here, because icb points into the loaded element, which is
            // destroyed at the end of this block.
            for (int j = 0; j < 5; ++j) memcpy(buffer + 4 * j, icb + 4 * words[j], 4);
            accepted = true;
        }
    } else {
        PGMIO_CHECK(SOURCE_CHAIN_SECURITY, !m_path.fullpath().empty(), "!m_path.fullpath().empty()");
        std::unique_ptr<PGM_CHAIN_ELEMENT> own = load(m_path);
        // The element's own file could not be read again (the loader said
        // why): the image keeps its words (mends an internal error on a
        // file removed or changed since it was loaded).
        if (!own) return false;
        // The size is checked before word 20 is read. A file that loads but no longer fits this
        // device is treated as an internal error, not as a refusal.
        PGMIO_CHECK(SOURCE_CHAIN_SECURITY,
                    own->is_keldravonn(true) && own->get_bitfield() != nullptr && same_die(*own) &&
                        own->get_bitfield()->get_byte_size() >= WORD_SPAN,
                    "PGM_CHAIN_ELEMENT::create_chain_element(kdv, true, 0, true) && kdv->is_keldravonn(true) && "
                    "kdv->get_bitfield() != NULL && kdv->get_device()->get_die_type() == m_device->get_die_type()");
        const uint8_t* data = own->get_bitfield()->get_base_address();
        for (int j = 0; j < 5; ++j) memcpy(buffer + 4 * j, data + 4 * words[j], 4);
        accepted = true;
    }

    // The nested call cannot recurse further: with an empty path it either accepts the words or
    // returns earlier.
    if (!accepted) {
        // A refused file: the words come back from the element's own file,
        // which also drops the EKP path. The 0xFF words are not written
        // first, so a failed restore leaves the image as it was.
        if (!set_ekp_path(FIO_PATH())) return false;
        // Still false after a successful restore, so the caller learns that the EKP file was
        // refused.
        return false;
    }
    // An image shorter than the words is no image of this device.
    PGMIO_CHECK(SOURCE_CHAIN_SECURITY, m_bitfield->get_byte_size() >= WORD_SPAN, "image holds the configuration words");
    uint8_t* data = m_bitfield->get_base_address();
    for (int j = 0; j < 5; ++j) memcpy(data + 4 * words[j], buffer + 4 * j, 4);
    // Recorded only once the words are in place; an empty path here clears the earlier EKP path.
    m_ekp_path = path;
    return true;
}

// ---------------------------------------------------------------------------
// Image security word and predicates
// ---------------------------------------------------------------------------
void PGM_CHAIN_ELEMENT::set_security(uint16_t security)
{
    // Without an image the value is dropped, not kept for an image loaded later.
    if (m_bitfield != nullptr) m_bitfield->set_security(security);
}

bool PGM_CHAIN_ELEMENT::is_jtag_disabled() const
{
    if (m_path.empty() || m_bitfield == nullptr) return false;
    // The dot is added because the extension string it is compared with starts with one; lower
    // case makes "POF" and "pof" equal.
    std::string extension = ".";
    extension += m_path.extension();
    gen_ascii_tolower(extension);
    if (extension != FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_POF_EXT)) return false;
    // Distance of the wanted bit from the end of the image, which depends on the family. Families
    // not listed answer false.
    uint32_t from_end = 0;
    switch (pgmio_user_family(m_device)) {
        case 41:
        case 43:
        case 44:
            from_end = 33;
            break;
        case 42:
        case 45:
            from_end = 17;
            break;
        default:
            return false;
    }
    const uint32_t n_bits = m_bitfield->get_bit_size();
    const uint8_t* data = m_bitfield->get_base_address();
    // Without the length test, the subtraction below would wrap for an image shorter than the
    // distance.
    if (data == nullptr || n_bits < from_end) return false;
    const uint32_t p = n_bits - from_end;
    // A cleared bit means disabled. With 1000 bits and a distance of 33, p is 967, so bit 7 of
    // byte 120 is tested.
    return ((data[p / 8] >> (p % 8)) & 1u) == 0;
}

bool PGM_CHAIN_ELEMENT::is_support_sdos() const
{
    if (m_device == nullptr) return false;
    const PGMDEV_DEVICE_INFO* info = m_device->get_info();
    // A device in "vnt6" does not count by its info flag; like a device without the flag, it is
    // left to the setting below.
    if (info != nullptr && info->support_sdos && m_device->get_pcf() != "vnt6") return true;
    return cfg_is_on("pgm_enable_sdos_support", false);
}

bool PGM_CHAIN_ELEMENT::is_support_vab() const
{
    if (m_device == nullptr) return false;
    const PGMDEV_DEVICE_INFO* info = m_device->get_info();
    if (info != nullptr && info->support_vab && m_device->get_pcf() != "vnt6") return true;
    // The setting can turn support on for a device whose record lacks it, but not off. With no
    // device the answer is false before it is read.
    return cfg_is_on("pgm_enable_vab_support", false);
}
