// brenmor_program: the -o values (operation strings). Each names the letters
// of the operations, a programming, security or output file, optionally a
// device name and optionally "@" and a 1-based device index; it creates or
// completes one element of the program's chain.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bpgm_cmd.h"
#include "bpgm_msg.h"
#include "core_fileio.h"
#include "core_fileio_input.h"
#include "core_general_convert.h"
#include "pgm_common_param_file.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_security_export.h"
#include "pgmio_device_export.h"
#include "pgmio_device_file_reader_export.h"
#include "pgmio_jtag_info_export.h"
#include "pgmio_puf_file_export.h"
#include "prog_bitassembler.h"
#include "prog_common.h"
#include "prog_devices.h"

namespace {

// One legal combination of letters and whether it needs a file.
struct LEGAL_ROW {
    uint32_t mask;
    uint32_t needs_file;
};

constexpr uint32_t P = BPGM_OP_PROGRAM, V = BPGM_OP_VERIFY, B = BPGM_OP_BLANK_CHECK, E = BPGM_OP_EXAMINE,
                   L = BPGM_OP_SECURE, R = BPGM_OP_ERASE, C = BPGM_OP_C, I = BPGM_OP_I, F = BPGM_OP_FUSE;

constexpr LEGAL_ROW k_legal_rows[] = {
    {P, 1},
    {P | B, 1},
    {P | V, 1},
    {P | V | B, 1},
    {P | L, 1},
    {P | B | L, 1},
    {P | V | L, 1},
    {P | V | B | L, 1},
    {P | C, 1},
    {P | B | C, 1},
    {P | V | C, 1},
    {P | V | B | C, 1},
    {P | L | C, 1},
    {P | B | L | C, 1},
    {P | V | L | C, 1},
    {P | V | B | L | C, 1},
    {P | I, 1},
    {P | B | I, 1},
    {P | V | I, 1},
    {P | V | B | I, 1},
    {V, 1},
    {V | C, 1},
    {V | L, 1},
    {V | L | C, 1},
    {V | I, 1},
    {B, 0},
    {B | C, 1},
    {B | I, 0},
    {R, 0},
    {B | R, 0},
    {R | C, 1},
    {B | R | C, 1},
    {R | I, 0},
    {B | R | I, 0},
    {E, 0},
    {E | C, 1},
    {E | I, 0},
    {L, 0},
    {L | C, 1},
    {0, 0},
    {F, 1},
};
static_assert(sizeof k_legal_rows / sizeof k_legal_rows[0] == 41);

struct LETTER_BIT {
    char letter;
    uint32_t bit;
};
constexpr LETTER_BIT k_letter_bits[] = {{'P', P}, {'V', V}, {'B', B}, {'L', L}, {'E', E},
                                        {'R', R}, {'C', C}, {'I', I}, {'F', F}};

const LEGAL_ROW* find_row(uint32_t mask)
{
    for (const LEGAL_ROW& row : k_legal_rows)
        if (row.mask == mask) return &row;
    return nullptr;
}


bool is_ext(const std::string& ext, FIO_EXTENSION_TYPE type)
{
    return ext == FIO_EXTENSION_TYPE_INFO::get_extension_string(type);
}

bool is_programming_ext(const std::string& ext)
{
    for (FIO_EXTENSION_TYPE t :
         {FIO_SOF_EXT, FIO_POF_EXT, FIO_JIC_EXT, FIO_JAM_EXT, FIO_JBC_EXT, FIO_EKP_EXT, FIO_RBF_EXT})
        if (is_ext(ext, t)) return true;
    return false;
}

bool is_security_ext(const std::string& ext)
{
    for (FIO_EXTENSION_TYPE t : {FIO_BKY_EXT, FIO_BEK_EXT, FIO_FUSE_EXT, FIO_SECDATA_EXT, FIO_CCERT_EXT})
        if (is_ext(ext, t)) return true;
    return false;
}

bool is_puf_ext(const std::string& ext)
{
    return is_ext(ext, FIO_PUF_EXT) || is_ext(ext, FIO_WKEY_EXT);
}

std::vector<std::string> split_fields(const std::string& text)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t semi = text.find(';', start);
        out.push_back(text.substr(start, semi == std::string::npos ? std::string::npos : semi - start));
        if (semi == std::string::npos) break;
        start = semi + 1;
    }
    return out;
}

const char* mode_name(int32_t mode)
{
    switch (mode) {
        case BPGM_MODE_PS:
            return "PS";
        case BPGM_MODE_SD:
            return "SD";
        case BPGM_MODE_AS:
            return "AS";
        default:
            return "JTAG";
    }
}

bool supports_vab(const DIZ_IVOICE* device)
{
    return device != nullptr && device->get_info() != nullptr && device->get_info()->support_vab;
}

// A name of the operation string: the device list first, then a
// configuration device made for a flash name (owned by the caller).
const DIZ_IVOICE* lookup_named_device(const std::string& name, std::unique_ptr<DIZ_IVOICE>& owned)
{
    owned.reset();
    if (const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device(name)) return device;
    owned = bpgm_make_flash_device(name, __LINE__);
    return owned.get();
}

// The pieces of one operation string.
struct OPERATION {
    std::string value;  // as given
    int index = -1;     // 1-based, -1 when none
    uint32_t mask = 0;
    uint32_t element_mask = 0;
    uint32_t flash_mask = 0;
    std::string file;
    std::string ext;
    std::string device_name;
    std::vector<std::string> root_keys;  // further ".bky" files
    int element_index() const { return index - 1; }
};

bool security_examination(BPGM_FRAMEWORK& fw, const OPERATION& op, PGM_CHAIN_ELEMENT* e, int32_t number);
bool puf_examination(BPGM_FRAMEWORK& fw, const OPERATION& op, PGM_CHAIN_ELEMENT* e, const DIZ_IVOICE* named,
                     int32_t number);
bool device_info_examination(BPGM_FRAMEWORK& fw, const OPERATION& op, PGM_CHAIN_ELEMENT* e, int32_t number);

// The family of the parallel, NAND and quad-SPI flashes behind a flash
// loader, and the block of a flash's children.
constexpr int k_loader_flash_family = 40;
constexpr PGM_POF_BLOCK k_child_block = 7;

// The largest raw security-data or compact-certificate file read.
constexpr uint64_t k_max_security_file = 64ull << 20;

// The existing element that a security or examine request targets: the one
// at the index, else the one after the last placed.
PGM_CHAIN_ELEMENT* target_element(BPGM_FRAMEWORK& fw, const OPERATION& op)
{
    const int32_t position = op.index > 0 ? op.index - 1 : fw.m_last_position;
    // Mended: an index that names no element is reported (it ended the
    // process as an internal error).
    if (position < 0 || static_cast<size_t>(position) >= fw.m_chain.size()) {
        bpgm_post(bpgm_msg_chain_is_smaller(position + 1));
        return nullptr;
    }
    return fw.m_chain[static_cast<size_t>(position)];
}

// "E;<file>.pof;<flash>" with a parallel, NAND or quad-SPI flash behind the
// flash loader of the device at the position: the flash is read through the
// loader into the named file, as a chain description's examine of that flash
// reads it into flash_examine.pof.
bool flash_behind_loader_examination(BPGM_FRAMEWORK& fw, const OPERATION& op, const DIZ_IVOICE* loader,
                                     const std::string& flash)
{
    PGM_CHAIN_ELEMENT* e = fw.add_operation_element(loader->get_name(), "", 0, op.element_index());
    if (e == nullptr) return false;
    std::string name = flash;
    if (!e->setup_cfi_child_device(&name, BPGM_OP_EXAMINE, false) || e->get_n_children(k_child_block) == 0) {
        bpgm_post(bpgm_msg_invalid_cfg_device(flash));
        return false;
    }
    e->set_child_operation_mask(BPGM_OP_EXAMINE, 0);
    const auto at = std::find(fw.m_chain.begin(), fw.m_chain.end(), e);
    fw.m_flash_examine_files.emplace_back(static_cast<int32_t>(at - fw.m_chain.begin()), op.file);
    return true;
}

bool examine_operation(BPGM_FRAMEWORK& fw, OPERATION& op, const DIZ_IVOICE* named)
{
    if (is_ext(op.ext, FIO_BKY_EXT) || is_ext(op.ext, FIO_BEK_EXT)) {
        bpgm_post(bpgm_msg_unexpected_file_encountered(op.file));
        return false;
    }
    // Mended: outside JTAG mode no chain is read from the cable, so the entry
    // appends its element as in AS mode and the chain check judges the
    // operation; it was refused as a device index beyond the chain.
    if (fw.m_mode != BPGM_MODE_JTAG) {
        // Mended: a name other than .pof was announced while x.pof was written
        // over (".rbf"), or was read as an input (".jic": "Device name is illegal").
        if (!is_ext(op.ext, FIO_POF_EXT)) {
            bpgm_post(bpgm_msg_unexpected_file_encountered(op.file));
            return false;
        }
        PGM_CHAIN_ELEMENT* e =
            fw.add_operation_element(named->get_name(), op.file, op.element_mask, op.element_index());
        if (e == nullptr) return false;
        e->set_path(FIO_PATH(op.file));
        return true;
    }

    const bool security = is_security_ext(op.ext);
    const bool puf = is_puf_ext(op.ext);
    const bool jic = is_ext(op.ext, FIO_JIC_EXT);
    // A plain examination: the device's own data read back into a
    // programming object file.
    const bool plain = !jic && !security && !puf && !fw.m_dev_info;
    // Mended: an output kind that the examination cannot write is refused
    // here, before any engage.
    if (plain && !is_ext(op.ext, FIO_POF_EXT)) {
        bpgm_post(bpgm_msg_unexpected_file_encountered(op.file));
        return false;
    }

    PGM_CHAIN_ELEMENT* target = target_element(fw, op);
    if (target == nullptr) return false;
    const DIZ_IVOICE* detected = target->get_device();
    const DIZ_IVOICE* device = named;
    // Mended: the messages name the device as the user gave it ("NAND_1GB"),
    // not the device-list entry it stands for ("CFI_1GB").
    const std::string shown = op.device_name.empty() ? named->get_name() : op.device_name;
    if (plain && detected != nullptr && named->get_family_type() == k_loader_flash_family &&
        detected->get_family_type() != k_loader_flash_family)
        return flash_behind_loader_examination(fw, op, detected, shown);
    // Mended: a device sharing its IDCODE with one of another family (TEVV20 read as BRV20) could not be examined.
    const bool shared = detected != nullptr && BPGM_FRAMEWORK::share_idcode(detected, named);
    if (detected != nullptr && (shared || detected->get_family_type() == named->get_family_type())) {
        if (!shared) {
            bpgm_post(bpgm_msg_diz_ivoice_and_detected_mismatch(shown, detected->get_name()));
            return false;
        }
    } else if (detected != nullptr && op.flash_mask != 0 && !security && !fw.m_dev_info) {
        device = detected;  // the named device is the flash behind it
    } else {
        bpgm_post(bpgm_msg_diz_ivoice_and_detected_mismatch(shown, detected ? detected->get_name() : std::string()));
        return false;
    }

    const int32_t number = op.index > 0 ? op.index : fw.m_last_position + 1;
    PGM_CHAIN_ELEMENT* e = fw.add_operation_element(device->get_name(), "", op.element_mask, op.element_index());
    if (e == nullptr) return false;
    // Mended: a plain examination has no flash mask (its whole mask is the
    // element's); it names the output file instead of failing unreported.
    if (plain) {
        e->set_path(FIO_PATH(op.file));
        return true;
    }
    if (op.flash_mask == 0) return false;
    if (security) return security_examination(fw, op, e, number);
    if (puf) return puf_examination(fw, op, e, named, number);
    if (fw.m_dev_info) return device_info_examination(fw, op, e, number);
    const int family = named->get_family_type();
    const bool flash = family == 10 || (family == 55 && BPGM_FRAMEWORK::has_security_manager(device));
    // Mended: the refusal named the device-list entry ("CFI_64MB"), not the name given ("QSPI_64MB").
    if (!flash) {
        bpgm_post(bpgm_msg_invalid_cfg_device(shown));
        return false;
    }
    std::string name = named->get_name();
    if (!e->setup_child_device(&name, op.flash_mask, true)) {
        bpgm_post(bpgm_msg_invalid_cfg_device(shown));
        return false;
    }
    e->set_path(FIO_PATH(op.file));
    return true;
}

// What every security file sets on its element: the helper image (with I),
// the masks, fuse file 0, the key storage and the key options.
bool finish_security_element(BPGM_FRAMEWORK& fw, const OPERATION& op, PGM_CHAIN_ELEMENT* target,
                             PGM_HELPER_TYPE_ENUM helper)
{
    if ((op.mask & BPGM_OP_I) && !fw.setup_element_helper(target, helper)) return false;
    target->set_operation_mask(op.element_mask);
    target->set_fuse_operation_mask(op.flash_mask);
    target->set_fuse_path(FIO_PATH(op.file), 0);
    if (!fw.m_key_storage.empty()) {
        target->set_device_security_key_storage(fw.m_key_storage);
        if (target->get_device_security_key_storage() == 2) fw.m_non_volatile_key = true;
    }
    target->set_configure_volatile_security_key(!fw.m_non_volatile_key);
    target->set_password_path(FIO_PATH(fw.m_password_file));
    target->set_program_pr_pubkey(fw.m_pr_pubkey);
    return true;
}

// The existing element that a security file applies to, which must be a
// security-manager device; number: its device index for messages.
PGM_CHAIN_ELEMENT* security_target(BPGM_FRAMEWORK& fw, const OPERATION& op, int32_t& number)
{
    PGM_CHAIN_ELEMENT* target = target_element(fw, op);
    if (target == nullptr) return nullptr;
    number = op.index > 0 ? op.index : fw.m_last_position + 1;
    if (!BPGM_FRAMEWORK::has_security_manager(target->get_device())) {
        bpgm_post(bpgm_msg_diz_ivoice_does_not_support_bky(number));
        return nullptr;
    }
    return target;
}

bool root_key_operation(BPGM_FRAMEWORK& fw, OPERATION& op)
{
    int32_t number = 0;
    PGM_CHAIN_ELEMENT* target = security_target(fw, op, number);
    if (target == nullptr) return false;
    const DIZ_IVOICE* device = target->get_device();
    std::vector<std::string> files = {op.file};
    files.insert(files.end(), op.root_keys.begin(), op.root_keys.end());
    const int maximum = supports_vab(device) ? 3 : 1;
    // The partial-reconfiguration owner's public root key: one file, on a
    // device of the family that takes it.
    if (fw.m_pr_pubkey && int(device->get_user_family_type()) != 28) {
        bpgm_post(bpgm_msg_diz_ivoice_does_not_support_pr_pubkey_program(number));
        return false;
    }
    const int allowed = fw.m_pr_pubkey ? 1 : maximum;
    if (static_cast<int>(files.size()) > allowed) {
        bpgm_post(bpgm_msg_invalid_number_of_bky_files(number, allowed,
                                                       fw.m_pr_pubkey ? " for the partial reconfiguration owner" : ""));
        return false;
    }
    std::vector<std::vector<uint8_t>> keys;
    for (const std::string& file : files) {
        std::vector<uint8_t> info;
        BITASM_MGR::get_bky_fuse_info(file, info);
        if (info.empty()) {
            bpgm_post(bpgm_msg_corrupted_file("root key file", FIO_PATH(file).fullpath(), ""));
            return false;
        }
        keys.push_back(std::move(info));
    }
    for (size_t i = 1; i < keys.size(); ++i) {
        if (keys[i] == keys[i - 1]) {
            bpgm_post(bpgm_msg_duplicate_root_key(files[i - 1], files[i]));
            return false;
        }
    }
    if (keys.size() > 2 && keys.back() == keys.front()) {
        bpgm_post(bpgm_msg_duplicate_root_key(files.back(), files.front()));
        return false;
    }

    if (!finish_security_element(fw, op, target, PGM_HELPER_TYPE_FUSE)) return false;
    for (size_t i = 1; i < files.size(); ++i) target->set_fuse_path(FIO_PATH(files[i]), static_cast<unsigned>(i));
    return true;
}

// Encryption-key, fuse, raw security-data and compact-certificate files,
// checked by kind and applied to the existing element at the index.
bool security_file_operation(BPGM_FRAMEWORK& fw, OPERATION& op)
{
    int32_t number = 0;
    PGM_CHAIN_ELEMENT* target = security_target(fw, op, number);
    if (target == nullptr) return false;
    const DIZ_IVOICE* device = target->get_device();
    const std::string path = FIO_PATH(op.file).fullpath();
    PGM_HELPER_TYPE_ENUM helper = PGM_HELPER_TYPE_FUSE;
    if (is_ext(op.ext, FIO_BEK_EXT)) {
        const DIZ_IVOICE_SECURITY_KEY_STORAGE_ENUM storage =
            PGM_CHAIN_ELEMENT::convert_device_security_key_storage_str_to_enum(fw.m_key_storage);
        if (storage == DIZ_IVOICE_SECURITY_KEY_STORAGE_NONE ||
            (storage == DIZ_IVOICE_SECURITY_KEY_STORAGE_BBRAM && device->get_user_family_type() == 23)) {
            bpgm_post(bpgm_msg_missing_key_storage());
            return false;
        }
    } else if (is_ext(op.ext, FIO_FUSE_EXT)) {
        PGM_COMMON_PARAM_FILE_MANAGER reader;
        std::string error;
        if (!reader.read(op.file, error)) {
            bpgm_post(bpgm_msg_fail_to_parse_file("FUSE", path, error));
            return false;
        }
    } else if (is_ext(op.ext, FIO_SECDATA_EXT)) {
        if (op.mask & BPGM_OP_I) {
            bpgm_post(bpgm_msg_unexpected_file_encountered(op.file));
            return false;
        }
        uint64_t size = 0;
        std::unique_ptr<uint8_t[]> data(PGM_COMMON::pgm_open_input_bin_file(op.file, size, k_max_security_file));
        if (!data) {
            // Mended: why the file cannot be read (a folder, a FIFO) was dropped.
            const std::string why = fio_input_file_problem(op.file, k_max_security_file);
            bpgm_post(bpgm_msg_corrupted_file(FIO_EXTENSION_TYPE_INFO::get_description(FIO_SECDATA_EXT), path, why));
            return false;
        }
    } else {
        uint64_t size = 0;
        std::unique_ptr<uint8_t[]> data(PGM_COMMON::pgm_open_input_bin_file(op.file, size, k_max_security_file));
        const std::string why = data ? std::string() : fio_input_file_problem(op.file, k_max_security_file);
        const PGM_COMPACT_CERT::TYPE type =
            data && size > 0 ? PGMIO_COMPACT_CERT_WRITER::get_compact_cert_type(data.get(), size) : 0;
        const PGM_COMPACT_CERT::SUBTYPE subtype =
            data && size > 0
                ? PGMIO_COMPACT_CERT_WRITER::get_compact_cert_subtype(data.get(), static_cast<uint32_t>(size))
                : 0;
        if (type < 1 || type > 8 || subtype < 1 || subtype > 25) {
            bpgm_post(bpgm_msg_corrupted_file(FIO_EXTENSION_TYPE_INFO::get_description(FIO_CCERT_EXT), path, why));
            return false;
        }
        helper = type == 4 ? PGM_HELPER_TYPE_DEBUG : PGM_HELPER_TYPE_PROVISION;
    }
    // A raw security-data file never takes a helper image (I was refused above).
    return finish_security_element(fw, op, target, helper);
}

// E of a fuse, raw security-data or compact-certificate file: the element
// reads the device's security state into the output file.
bool security_examination(BPGM_FRAMEWORK& fw, const OPERATION& op, PGM_CHAIN_ELEMENT* e, int32_t number)
{
    const DIZ_IVOICE* device = e->get_device();
    if (!BPGM_FRAMEWORK::has_security_manager(device)) {
        bpgm_post(bpgm_msg_diz_ivoice_does_not_support_fuse_exam(device->get_name(), number));
        return false;
    }
    PGM_HELPER_TYPE_ENUM helper = PGM_HELPER_TYPE_FUSE;
    if (is_ext(op.ext, FIO_CCERT_EXT)) {
        uint32_t category = 0;
        int subtype = 0;
        if (!fw.parse_ccert_type(category, subtype)) return false;
        PGM_COMPACT_CERT::INFO info;
        info.type = category;
        info.subtype = static_cast<PGM_COMPACT_CERT::SUBTYPE>(subtype);
        info.signing_pem_file = fw.m_pem_file;
        info.signing_bky_file = fw.m_bky_file;
        bool counter_ok = true;
        info.rma_counter =
            static_cast<uint32_t>(PGM_COMMON::convert_string_to_dword(fw.m_rma_counter, false, &counter_ok));
        // Mends an RMA counter beyond 32 bits written into the certificate as 0.
        if (category == 3 && !counter_ok) {
            bpgm_post(bpgm_msg_invalid_rma_counter_value(fw.m_rma_counter));
            return false;
        }
        info.family = static_cast<uint32_t>(device->get_family_type());
        e->set_compact_cert_info(info);
        helper = subtype == 21 || subtype == 22 ? PGM_HELPER_TYPE_DEBUG : PGM_HELPER_TYPE_PROVISION;
    } else if (is_ext(op.ext, FIO_SECDATA_EXT)) {
        helper = PGM_HELPER_TYPE_DEBUG;
    }
    if ((op.mask & BPGM_OP_I) && !fw.setup_element_helper(e, helper)) return false;
    e->set_operation_mask(op.element_mask);
    e->set_fuse_operation_mask(op.flash_mask);
    e->set_fuse_path(FIO_PATH(op.file), 0);
    return true;
}

// The PUF type of --puf_type (default USER_IID, any letter case) that the
// device offers: every device-manager device the user IID PUF, devices with
// authenticated boot also the UDS IID PUF, family 48 also the maker's PUF.
bool puf_type_for(const BPGM_FRAMEWORK& fw, const DIZ_IVOICE* device, int family, int32_t number,
                  DIZ_IVOICE_PUF_TYPE_ENUM& type)
{
    std::string text = fw.m_puf_type.empty() ? std::string("USER_IID") : fw.m_puf_type;
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    type = PGM_CHAIN_ELEMENT::convert_puf_type_to_enum(text);
    if (type == DIZ_IVOICE_PUF_TYPE_NONE) {
        bpgm_post(bpgm_msg_invalid_puf_type());
        return false;
    }
    const bool offered =
        BPGM_FRAMEWORK::has_security_manager(device) &&
        (type == DIZ_IVOICE_PUF_TYPE_USER_IID || (type == DIZ_IVOICE_PUF_TYPE_UDS_IID && supports_vab(device)) ||
         (type == DIZ_IVOICE_PUF_TYPE_USER_ORVIX && family == 48));
    if (!offered) {
        bpgm_post(bpgm_msg_diz_ivoice_does_not_support_puf(device ? device->get_name() : std::string(), number,
                                                           fw.m_puf_type.empty() ? text : fw.m_puf_type));
        return false;
    }
    return true;
}

// E of a PUF activation data or wrapped-key file: the device's PUF data (or
// that kept in the configuration flash named) goes to the output file.
bool puf_examination(BPGM_FRAMEWORK& fw, const OPERATION& op, PGM_CHAIN_ELEMENT* e, const DIZ_IVOICE* named,
                     int32_t number)
{
    const DIZ_IVOICE* device = e->get_device();
    // Mended: a device without a security manager has no PUF; the request
    // was accepted and then did nothing, now it is refused.
    if (!BPGM_FRAMEWORK::has_security_manager(device)) {
        bpgm_post(bpgm_msg_diz_ivoice_does_not_support_puf(device->get_name(), number, "any"));
        return false;
    }
    const int named_family = named->get_family_type();
    const bool from_flash = named_family == 10 || named_family == 55;
    const DIZ_IVOICE* owner = from_flash ? device : named;
    DIZ_IVOICE_PUF_TYPE_ENUM type = DIZ_IVOICE_PUF_TYPE_NONE;
    if (!puf_type_for(fw, owner, owner->get_family_type(), number, type)) return false;
    if ((op.mask & BPGM_OP_I) && !fw.setup_element_helper(e, PGM_HELPER_TYPE_PROVISION)) return false;
    e->set_operation_mask(op.element_mask);
    e->set_fuse_operation_mask(op.flash_mask);
    e->set_fuse_path(FIO_PATH(op.file), 0);
    if (is_ext(op.ext, FIO_PUF_EXT)) {
        if (!from_flash && type != DIZ_IVOICE_PUF_TYPE_USER_IID) {
            bpgm_post(bpgm_msg_invalid_puf_type());
            return false;
        }
        e->set_device_puf_type(type);
        e->set_puf_exam_from_flash(from_flash);
        return true;
    }
    e->set_device_puf_type(type);
    e->set_puf_exam_from_flash(from_flash);
    if (from_flash) return true;
    PGM_COMPACT_CERT::INFO info;
    info.type = 2;
    if (!fw.m_ccert_file.empty()) {
        if (!FIO_FILE_SYSTEM::exists(FIO_PATH(fw.m_ccert_file))) {
            bpgm_post(bpgm_msg_input_file_does_not_exist(fw.m_ccert_file));
            return false;
        }
        info.ccert_file = fw.m_ccert_file;
    } else {
        if (!fw.check_key_files()) return false;
        info.subtype = type == DIZ_IVOICE_PUF_TYPE_USER_IID || type == DIZ_IVOICE_PUF_TYPE_UDS_IID ? 4 : 5;
        info.signing_pem_file = fw.m_pem_file;
        info.signing_bky_file = fw.m_bky_file;
        info.bek_file = fw.m_bek_file;
        info.password = fw.m_password_file;
        info.iv = fw.m_iv;
    }
    e->set_compact_cert_info(info);
    return true;
}

// E with --dev_info: the device's identity goes to the output file.
bool device_info_examination(BPGM_FRAMEWORK& fw, const OPERATION& op, PGM_CHAIN_ELEMENT* e, int32_t number)
{
    if (!BPGM_FRAMEWORK::has_security_manager(e->get_device())) {
        bpgm_post(bpgm_msg_diz_ivoice_does_not_support_device_info(e->get_device()->get_name(), number));
        return false;
    }
    if ((op.mask & BPGM_OP_I) && !fw.setup_element_helper(e, PGM_HELPER_TYPE_PROVISION)) return false;
    e->set_operation_mask(op.element_mask);
    e->set_fuse_operation_mask(op.flash_mask);
    e->set_fuse_path(FIO_PATH(op.file), 0);
    e->set_read_device_info(true);
    return true;
}

// A PUF activation data or wrapped-key file sent to the existing element at
// the index.
bool puf_file_operation(BPGM_FRAMEWORK& fw, const OPERATION& op)
{
    const std::string path = FIO_PATH(op.file).fullpath();
    if ((op.flash_mask & BPGM_OP_PROGRAM) && (op.flash_mask & BPGM_OP_BLANK_CHECK)) {
        bpgm_post(bpgm_msg_unexpected_file_encountered(path));
        return false;
    }
    PGM_CHAIN_ELEMENT* target = target_element(fw, op);
    if (target == nullptr) return false;
    const int32_t number = op.index > 0 ? op.index : fw.m_last_position + 1;
    const DIZ_IVOICE* device = target->get_device();
    DIZ_IVOICE_PUF_TYPE_ENUM type = DIZ_IVOICE_PUF_TYPE_NONE;
    if (!puf_type_for(fw, device, device ? device->get_family_type() : -1, number, type)) return false;
    // The file is read and its content checked here, so a wrong file is
    // refused before the device is touched.
    const bool activation = is_ext(op.ext, FIO_PUF_EXT);
    std::vector<uint8_t> bytes;
    std::string reason;
    if (!pgmio_read_puf_file(op.file, activation ? PGMIO_PUF_FILE_KIND::ACTIVATION : PGMIO_PUF_FILE_KIND::WRAPPED_KEY,
                             bytes, reason)) {
        bpgm_post(bpgm_msg_corrupted_file(
            FIO_EXTENSION_TYPE_INFO::get_description(activation ? FIO_PUF_EXT : FIO_WKEY_EXT), path, reason));
        return false;
    }
    std::fill(bytes.begin(), bytes.end(), uint8_t{0});
    if ((op.mask & BPGM_OP_I) && !fw.setup_element_helper(target, PGM_HELPER_TYPE_PROVISION)) return false;
    target->set_operation_mask(op.element_mask);
    target->set_fuse_operation_mask(op.flash_mask);
    target->set_fuse_path(FIO_PATH(op.file), 0);
    target->set_device_puf_type(type);
    return true;
}

// F: the fuse settings file names the device; the request runs at the end
// of the run.
bool fuse_operation(BPGM_FRAMEWORK& fw, const OPERATION& op)
{
    auto settings = std::make_shared<BPGM_HPS_FUSE_SETTINGS>();
    std::string device_name;
    if (!read_hps_fuse_file(op.file, device_name, *settings)) return false;
    PGM_CHAIN_ELEMENT* element = fw.add_fuse_element(device_name, op.file, op.element_mask, op.element_index());
    if (element == nullptr) return false;
    const int32_t position = op.index > 0 ? op.element_index() : fw.m_last_position - 1;
    element->set_position(position);
    fw.m_fuse_requests.push_back({op.file, element->get_device(), position, std::move(settings)});
    return true;
}

// "<letters>;<file>.pof" whose file is made for a parallel, NAND or quad-SPI
// flash while the device at the position is the FPGA whose flash loader
// drives it: the element is that FPGA, and the flash behind it takes the file
// and the operations, set up as a chain description's PFLPath sets them up.
bool flash_behind_loader_programming(BPGM_FRAMEWORK& fw, const OPERATION& op, const DIZ_IVOICE* loader,
                                     const std::string& flash)
{
    PGM_CHAIN_ELEMENT* e = fw.add_operation_element(loader->get_name(), "", 0, op.element_index());
    if (e == nullptr) return false;
    FIO_PATH path(op.file);
    if (!e->setup_cfi_child_device(flash, path) || e->get_n_children(k_child_block) == 0) return false;
    e->set_child_operation_mask(op.mask, 0);
    return true;
}

// The FPGA at the position whose flash loader a programming object file for
// a flash behind a loader goes through, or null when the file is not such a
// file or the position holds the flash itself. The flash is the one named
// after the file ("QSPI_64MB", "NAND_8MB": the kind of flash its loader
// drives), else the file's own (a parallel flash).
const DIZ_IVOICE* loader_for_flash_file(BPGM_FRAMEWORK& fw, const OPERATION& op, std::string& flash, bool& refused)
{
    refused = false;
    if (fw.m_mode != BPGM_MODE_JTAG || !is_ext(op.ext, FIO_POF_EXT)) return nullptr;
    const DIZ_IVOICE* file_device = nullptr;
    if (!PGMIO_POFIO_UTIL_EXPORT::precheck_pof(FIO_PATH(op.file), &file_device, &flash, true, false) ||
        file_device == nullptr || file_device->get_family_type() != k_loader_flash_family)
        return nullptr;
    const int32_t position = op.index > 0 ? op.index - 1 : fw.m_last_position;
    if (position < 0 || static_cast<size_t>(position) >= fw.m_chain.size()) return nullptr;
    const DIZ_IVOICE* detected = fw.m_chain[static_cast<size_t>(position)]->get_device();
    if (detected == nullptr || detected->get_family_type() == k_loader_flash_family) return nullptr;
    if (!op.device_name.empty()) {
        std::unique_ptr<DIZ_IVOICE> owned;
        const DIZ_IVOICE* named = lookup_named_device(op.device_name, owned);
        if (named == nullptr || named->get_family_type() != k_loader_flash_family) return nullptr;
        if (named->get_name() != file_device->get_name()) {
            bpgm_post(bpgm_msg_diz_ivoice_and_file_mismatch(op.device_name, flash));
            refused = true;
            return nullptr;
        }
        flash = op.device_name;
    }
    return detected;
}

bool programming_operation(BPGM_FRAMEWORK& fw, const OPERATION& op)
{
    std::string flash;
    bool refused = false;
    if (const DIZ_IVOICE* loader = loader_for_flash_file(fw, op, flash, refused))
        return flash_behind_loader_programming(fw, op, loader, flash);
    if (refused) return false;
    if (is_ext(op.ext, FIO_JAM_EXT) || is_ext(op.ext, FIO_JBC_EXT)) {
        // A byte-code file describes the whole chain itself.
        while (!fw.m_chain.empty()) {
            delete fw.m_chain.back();
            fw.m_chain.pop_back();
        }
        fw.m_last_position = 0;
    }
    PGM_CHAIN_ELEMENT* e = fw.add_operation_element(op.device_name, op.file, op.element_mask, op.element_index());
    if (e == nullptr) return false;
    if (op.flash_mask != 0) e->set_child_operation_mask(op.flash_mask, 0);
    if (is_ext(op.ext, FIO_EKP_EXT)) e->set_configure_volatile_security_key(!fw.m_non_volatile_key);
    return true;
}

}  // namespace

bool BPGM_FRAMEWORK::share_idcode(const DIZ_IVOICE* detected, const DIZ_IVOICE* named)
{
    const PGM_JTAG_INFO* detected_info = detected->jtag_info();
    const PGM_JTAG_INFO* named_info = named->jtag_info();
    if (detected_info == nullptr || named_info == nullptr) return false;
    for (unsigned i = 0; i < named_info->n_idcodes(); ++i)
        if (detected_info->compare_idcode(named_info->idcode(i))) return true;
    return false;
}

bool parse_operation_letters(const std::string& letters, uint32_t& mask)
{
    mask = 0;
    bool legal = !letters.empty();
    bool s_given = false;
    for (char c : letters) {
        const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (upper == 'S') {
            s_given = true;
            continue;
        }
        bool known = false;
        for (const LETTER_BIT& lb : k_letter_bits) {
            if (lb.letter != upper) continue;
            mask |= lb.bit;
            known = true;
        }
        if (!known) legal = false;
    }
    if (s_given && mask != 0) legal = false;
    if (legal && find_row(mask) == nullptr) legal = false;
    if (!legal) {
        bpgm_post(bpgm_msg_invalid_pgm_operation(letters));
        return false;
    }
    return true;
}

bool process_operation(BPGM_FRAMEWORK& fw, const std::string& value)
{
    OPERATION op;
    op.value = value;
    std::string text = value;
    const size_t at = text.find('@');
    // Mended: the index is the whole text after "@", as typed: a text that is
    // no decimal number (@abc, @1x) refuses the string, and a number below 1
    // is reported as typed (@-1 was reported as index 0).
    bool index_is_number = true;
    if (at != std::string::npos) {
        const std::string digits = text.substr(at + 1);
        const bool negative = !digits.empty() && digits[0] == '-';
        uint32_t n = 0;
        index_is_number = gen_text_to_unsigned(negative ? digits.substr(1) : digits, n) && n <= 0x7FFFFFFFu;
        op.index = !index_is_number ? 0 : negative ? -static_cast<int>(n) : static_cast<int>(n);
        text.resize(at);
    }
    const size_t first = text.find(';');
    const size_t last = text.rfind(';');

    if (fw.m_mode == BPGM_MODE_NOT_GIVEN) {
        bpgm_post(bpgm_msg_mode_cable_should_be_first_options());
        return false;
    }
    if (at != std::string::npos) {
        if (!index_is_number) {
            bpgm_post(bpgm_msg_invalid_opr_string(value));
            return false;
        }
        if (op.index < 1) {
            bpgm_post(bpgm_msg_invalid_device_index(op.index));
            return false;
        }
        if (fw.m_mode == BPGM_MODE_PS) {
            bpgm_post(bpgm_msg_invalid_opr_string(value));
            return false;
        }
    }

    if (first == std::string::npos) {
        if (fw.m_mode != BPGM_MODE_PS) {
            bpgm_post(bpgm_msg_invalid_opr_string(value));
            return false;
        }
        const std::string ext = bpgm_lower_extension(text);
        if (!is_ext(ext, FIO_SOF_EXT) && !is_ext(ext, FIO_RBF_EXT)) {
            bpgm_post(bpgm_msg_invalid_pgm_file(text));
            return false;
        }
        // Mended: a missing file was reported as missing "in Conversion Setup File", exit code 2.
        if (!bpgm_check_input_file(text)) return false;
        return fw.add_operation_element("", text, 0, op.element_index()) != nullptr;
    }

    if (!fw.read_chain_from_cable()) return false;
    if (!parse_operation_letters(text.substr(0, first), op.mask)) return false;
    const std::string rest = text.substr(first + 1);

    DIZ_IVOICE_INDEX::get_user_device_list();
    fw.m_op_mask_total |= op.mask;
    fw.m_run_programmer = fw.m_op_mask_total != BPGM_OP_FUSE;

    std::vector<std::string> fields = split_fields(rest);
    op.file = fields[0];
    std::unique_ptr<DIZ_IVOICE> owned;  // a configuration device made up here
    const DIZ_IVOICE* named = nullptr;
    const bool examine = (op.mask & BPGM_OP_EXAMINE) != 0;

    if (examine) {
        if (fields.size() < 2) {
            bpgm_post(bpgm_msg_invalid_opr_string(rest));
            return false;
        }
        op.device_name = fields[1];
        named = lookup_named_device(op.device_name, owned);
        if (named == nullptr) {
            bpgm_post(bpgm_msg_invalid_device(op.device_name));
            return false;
        }
    }
    if (op.mask == BPGM_OP_FUSE && fw.m_mode != BPGM_MODE_JTAG) {
        bpgm_post(bpgm_msg_invalid_pgm_mode(mode_name(fw.m_mode)));
        return false;
    }
    if (!examine && FIO_PATH(op.file).extension().empty()) {
        // No extension: the text names a device, not a file.
        op.device_name = op.file;
        op.file.clear();
        named = lookup_named_device(op.device_name, owned);
        if (named == nullptr) {
            bpgm_post(bpgm_msg_invalid_device(op.device_name));
            return false;
        }
    }

    if (op.file.empty()) {
        const LEGAL_ROW* row = find_row(op.mask);
        // Mended: a mask that needs a file but has none is reported (it
        // failed without a message).
        if (row == nullptr || row->needs_file != 0 || first != last) {
            bpgm_post(bpgm_msg_invalid_opr_string(value));
            return false;
        }
        return fw.add_operation_element(op.device_name, "", op.mask, op.element_index()) != nullptr;
    }

    op.ext = bpgm_lower_extension(op.file);
    if (!examine && fields.size() > 1) {
        const bool root_key_list = (op.mask & (BPGM_OP_PROGRAM | BPGM_OP_VERIFY)) && is_ext(op.ext, FIO_BKY_EXT);
        if (root_key_list) {
            for (size_t i = 1; i < fields.size(); ++i) {
                if (!bpgm_check_input_file(fields[i])) return false;
                if (!is_ext(bpgm_lower_extension(fields[i]), FIO_BKY_EXT)) {
                    bpgm_post(bpgm_msg_unexpected_file_encountered(fields[i]));
                    return false;
                }
                op.root_keys.push_back(fields[i]);
            }
        } else if (fields.size() > 2) {
            bpgm_post(bpgm_msg_invalid_opr_string(value));
            return false;
        } else {
            op.device_name = fields[1];
        }
    } else if (examine && fields.size() > 2) {
        bpgm_post(bpgm_msg_invalid_opr_string(value));
        return false;
    }
    if (!examine && !bpgm_check_input_file(op.file)) return false;

    const bool security = is_security_ext(op.ext);
    // Mended: --dev_info split the masks of every entry, so a design file
    // beside a device-information examination was never programmed while the
    // run reported success; it concerns the examination entries only.
    if (is_ext(op.ext, FIO_JIC_EXT) || security || is_puf_ext(op.ext) || (fw.m_dev_info && examine)) {
        op.element_mask = (op.mask & BPGM_OP_I) ? uint32_t{BPGM_OP_PROGRAM} : 0u;
        op.flash_mask = op.mask & ~BPGM_OP_I;
        if ((is_ext(op.ext, FIO_SECDATA_EXT) || is_ext(op.ext, FIO_CCERT_EXT)) &&
            (op.flash_mask & (BPGM_OP_VERIFY | BPGM_OP_BLANK_CHECK))) {
            bpgm_post(bpgm_msg_unexpected_file_encountered(op.file));
            return false;
        }
    } else {
        op.element_mask = op.mask;
    }

    if (op.mask == BPGM_OP_FUSE) {
        if (!is_ext(op.ext, FIO_HPS_FUSE_EXT)) {
            bpgm_post(bpgm_msg_invalid_pgm_file(op.file));
            return false;
        }
        return fuse_operation(fw, op);
    }
    if (examine) return examine_operation(fw, op, named);
    if (is_programming_ext(op.ext)) return programming_operation(fw, op);
    if (is_ext(op.ext, FIO_BKY_EXT)) return root_key_operation(fw, op);
    if (security) return security_file_operation(fw, op);
    if (is_puf_ext(op.ext)) return puf_file_operation(fw, op);
    bpgm_post(bpgm_msg_invalid_pgm_file(op.file));
    return false;
}

std::string bpgm_lower_extension(const std::string& file)
{
    std::string ext = FIO_PATH(file).extension();
    if (ext.empty()) return "";
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return "." + ext;
}

bool bpgm_check_input_file(const std::string& file)
{
    if (!FIO_FILE_SYSTEM::exists(FIO_PATH(file))) {
        bpgm_post(bpgm_msg_file_io_error(file));
        return false;
    }
    // Mended: a folder or FIFO passed this check and failed later without its reason.
    if (fio_input_file_problem(file, UINT64_MAX).empty()) return true;
    // Mended: the reason was put inside the quoted name of 213009
    // ("File name "x: it is a folder, ..." does not exist"); it follows the name now.
    bpgm_post(bpgm_msg_input_file_refused(fio_input_error_text(file)));
    return false;
}
