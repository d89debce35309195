// brenmor_convert: key files, the key programming file of a partial-
// reconfiguration job, and the file information of --info.
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "bcpg_cmd.h"
#include "core_fileio.h"
#include "core_fileio_input.h"
#include "bpgm_msg.h"
#include "core_general.h"
#include "pgmio_file_info_export.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_device_file_reader_export.h"

namespace {

// A key file holds a line per key: 1 MiB is far more than any user keeps.
constexpr uint64_t MAX_KEY_FILE_BYTES = uint64_t{1} << 20;

bool is_hex_digit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The lower-cased name of a key line (up to the first blank or tab).
std::string key_name(const std::string& line)
{
    std::string name = line.substr(0, line.find_first_of(" \t"));
    return gen_ascii_tolower(name);
}

// Device-database families whose devices take one key.
bool one_key_family(const PGM_CHAIN_ELEMENT* element)
{
    const DIZ_IVOICE* device = element->get_device();
    if (device == nullptr) return false;
    switch (static_cast<int>(device->get_family_type())) {
        case 8:
        case 9:
        case 15:
        case 19:
        case 50:
        case 61:
        case 72:
            return true;
        default:
            return false;
    }
}

}  // namespace

bool BCPG_FRAMEWORK::apply_key_line(const std::string& raw, int slot, PGM_CHAIN_ELEMENT* element)
{
    const std::string line = gen_remove_leading_and_trailing_white_spaces(raw);
    if (line.empty() || line[0] == '#') return true;
    const size_t name_end = line.find_first_of(" \t");
    const size_t key_start = name_end == std::string::npos ? line.size() : line.find_first_not_of(" \t", name_end);
    const std::string key = key_start == std::string::npos ? std::string() : line.substr(key_start);
    const PGM_AES_KEY_TYPE type = static_cast<PGM_AES_KEY_TYPE>(slot);
    element->set_key_char(type, 1, '0');
    const uint32_t n = element->get_n_key_bits() / 4;
    if (n == 0) return true;
    if (key.size() != n) return false;
    for (uint32_t position = 1; position <= n; ++position) {
        const char c = key[position - 1];
        if (!is_hex_digit(c) || !element->set_key_char(type, position, c)) return false;
    }
    return true;
}

bool BCPG_FRAMEWORK::apply_key_files(PGM_CHAIN_ELEMENT* element, PGMIO_CCF* ccf)
{
    if (element == nullptr) MSG_INTERNAL_ERROR::report("element != NULL", BPGM_MODULE, BCPG_SOURCE, __LINE__);
    unsigned keys_wanted = ccf->get_aes_support_level(false) == 0 ? 2 : 1;
    if (m_use_blk_file || one_key_family(element)) keys_wanted = 1;
    if (m_input_type == BCPG_CMD_COF_IN_FILE_TYPE)
        m_both_keys_in_file1 = keys_wanted == 2 && !m_key_file2.has_filename();
    if (keys_wanted == 1 && !m_key_id2.empty()) bpgm_post(bpgm_msg_extra_key());

    bool line_ok = false, key1_found = false, key2_found = false, key2_optional = false;
    // Mends a refused key line that failed the run without a message: names
    // the key and the cause (never the key itself).
    auto report_bad_key = [&](const std::string& text, const std::string& id, const FIO_PATH& path) {
        const size_t name_end = text.find_first_of(" \t");
        const size_t start = name_end == std::string::npos ? text.size() : text.find_first_not_of(" \t", name_end);
        const size_t digits = start == std::string::npos ? 0 : text.size() - start;
        const uint32_t bits = element->get_n_key_bits();
        if (digits != bits / 4)
            bpgm_post(bpgm_msg_key_length_mismatch(id, path.fullpath(), static_cast<int>(digits),
                                                   static_cast<int>(bits), static_cast<int>(bits / 4)));
        else
            bpgm_post(bpgm_msg_key_not_hexadecimal(id, path.fullpath()));
    };
    bool read_failed = false;
    // Reads one key file: every line named by a wanted id goes to its slots.
    auto read_file = [&](const FIO_PATH& path, bool want1, bool want2) {
        // Mended: a FIFO or device named as the key file blocked or was read
        // without end; it is refused by name.
        std::ifstream in;
        std::string refused;
        if (!fio_open_input(in, path.fullpath(), MAX_KEY_FILE_BYTES, &refused)) {
            bpgm_post(bpgm_msg_input_file_refused(refused));
            read_failed = true;
            return;
        }
        std::string line;
        bool first_line = true;
        while (std::getline(in, line)) {
            // Mended: a key file saved with a UTF-8 byte-order mark lost the key on its first line.
            if (first_line) fio_strip_utf8_bom(line);
            first_line = false;
            const std::string text = gen_remove_leading_and_trailing_white_spaces(line);
            if (text.empty() || text[0] == '#') continue;
            const std::string name = key_name(text);
            if (want1 && !key1_found && name == m_key_id1) {
                apply_key_line(text, PGM_AES_KEY_1, element);
                line_ok = apply_key_line(text, PGM_AES_KEY_1_CONFIRM, element);
                key1_found = true;
                if (!line_ok) report_bad_key(text, m_key_id1, path);
            }
            // Mended: a line named by both ids ("-k f.key:one:one") gives both
            // keys; the second was looked for in later lines and not found.
            if (want2 && !key2_found && name == m_key_id2 && (line_ok || name != m_key_id1)) {
                apply_key_line(text, PGM_AES_KEY_2, element);
                line_ok = apply_key_line(text, PGM_AES_KEY_2_CONFIRM, element);
                key2_found = true;
                if (!line_ok) report_bad_key(text, m_key_id2, path);
            }
            if ((!want1 || key1_found) && (!want2 || key2_found)) break;
        }
    };

    if (!m_key_file1.has_filename() || !FIO_FILE_SYSTEM::exists(m_key_file1)) {
        if (m_key_file1.has_filename())
            bpgm_post(bpgm_msg_file_io_error(m_key_file1.fullpath()));
        else
            bpgm_post(bpgm_msg_option_missing("--key or -k"));
    } else {
        read_file(m_key_file1, true, m_both_keys_in_file1);
        if (read_failed) return false;
        if (!key1_found) {
            if (!m_key_id1.empty())
                bpgm_post(bpgm_msg_key_not_found(m_key_file1.fullpath(), m_key_id1));
            else
                bpgm_post(bpgm_msg_missing_key("Key1"));
        }
        // Mended: one bad line named by both ids was also reported as missing.
        const bool reported_bad = key1_found && !line_ok && m_key_id2 == m_key_id1;
        if (m_both_keys_in_file1 && keys_wanted == 2 && !key2_found && !reported_bad) {
            if (!m_key_id2.empty())
                bpgm_post(bpgm_msg_key_not_found(m_key_file1.fullpath(), m_key_id2));
            else
                bpgm_post(bpgm_msg_missing_key("Key2"));
        }
        // One key wanted: the second is not required.
        if (m_both_keys_in_file1 && keys_wanted == 1) key2_optional = true;
        if (line_ok && !m_both_keys_in_file1) {
            if (m_key_file2.has_filename() && FIO_FILE_SYSTEM::exists(m_key_file2)) {
                read_file(m_key_file2, false, true);
                if (read_failed) return false;
                if (!key2_found) {
                    if (!m_key_id2.empty())
                        bpgm_post(bpgm_msg_key_not_found(m_key_file2.fullpath(), m_key_id2));
                    else
                        bpgm_post(bpgm_msg_missing_key("Key2"));
                }
            } else if (element->get_n_keys() == 1) {
                key2_optional = true;
            } else if (m_key_file2.has_filename()) {
                bpgm_post(bpgm_msg_file_io_error(m_key_file2.fullpath()));
            } else {
                bpgm_post(bpgm_msg_missing_key("Key2"));
            }
        }
    }
    if (!element->get_hps_data_encryption()) element->initialize_iv();
    return line_ok && key1_found && (key2_found || key2_optional);
}

bool BCPG_FRAMEWORK::apply_ekp_file_for_pr(PGMIO_CCF* ccf)
{
    if (ccf == nullptr) MSG_INTERNAL_ERROR::report("ccf != NULL", BPGM_MODULE, BCPG_SOURCE, __LINE__);
    if (!m_ekp_file.has_filename() || !FIO_FILE_SYSTEM::exists(m_ekp_file)) {
        bpgm_post(bpgm_msg_file_missing(m_ekp_file.fullpath()));
        // Mended: a named key programming file that is not there exited 2 (refused command line), not 1.
        bpgm_note_run_failure();
        return false;
    }
    const std::vector<PGM_CHAIN_ELEMENT*> chain = ccf->get_device_chain(0, 0);
    if (chain.size() != 1) MSG_INTERNAL_ERROR::report("chain.size() == 1", BPGM_MODULE, BCPG_SOURCE, __LINE__);
    PGM_CHAIN_ELEMENT* element = chain.front();
    PGMIO_BITFIELD* image = nullptr;
    const DIZ_IVOICE* device = nullptr;
    if (!PGMIO_DEVICE_FILE_READER::read_file(m_ekp_file, nullptr, &image, &device, FIO_PATH()) || image == nullptr) {
        delete image;
        bpgm_post(bpgm_msg_file_processing_error(m_ekp_file.fullpath(), ""));
        return false;
    }
    // The element refers to the image's IV data: the image stays for the run.
    static std::vector<std::unique_ptr<PGMIO_BITFIELD>> kept_images;
    kept_images.emplace_back(image);
    const uint8_t* key = image->get_key_data_base_address();
    const uint8_t* init_iv = image->get_init_iv_data_base_address();
    const uint8_t* swizzled_iv = image->get_swizzled_iv_data_base_address();
    bool result = true;
    const DIZ_IVOICE* own = element->get_device();
    if (own == nullptr || device == nullptr || own->get_die_type() != device->get_die_type()) {
        bpgm_post(bpgm_msg_ekp_device_die_type_mismatch());
        result = false;
    }
    if (key == nullptr || init_iv == nullptr || swizzled_iv == nullptr) {
        bpgm_post(bpgm_msg_ekp_missing_key_iv_data());
        return false;
    }
    if (result) {
        element->set_key_for_pr(key, PGM_AES_KEY_1);
        element->set_key_for_pr(key, PGM_AES_KEY_1_CONFIRM);
        element->set_imported_iv_data(init_iv, swizzled_iv, image->get_n_iv_bits());
    }
    return result;
}

bool BCPG_FRAMEWORK::show_file_info()
{
    auto element = std::make_unique<PGM_CHAIN_ELEMENT>(nullptr);
    if (m_input_type == BCPG_CMD_HIOF_IN_FILE_TYPE)
        return PGM_CHAIN_ELEMENT::read_hps_iocsr_file(m_input_file, nullptr, nullptr, nullptr);
    element->set_path(m_input_file);
    if (!PGM_CHAIN_ELEMENT::create_chain_element(element.get(), true, nullptr, true, PGMIO_CONFIG_PS, false, false,
                                                 false))
        return false;
    pgmio_print_file_info(*element, m_input_file);
    std::fflush(stdout);
    return true;
}
