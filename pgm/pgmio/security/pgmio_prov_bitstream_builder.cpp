// The non-JTAG provisioning bitstream builder: inputs, checks, the two
// command-action lists and the bitstream file.
#include "pgmio_prov_bitstream_builder_export.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core_fileio.h"
#include "core_fileio_input.h"
#include "core_settings.h"
#include "pgm_enum_name_tables.h"
#include "pgmio_device_export.h"
#include "pgmio_key_buffer.h"
#include "pgmio_jtag_info_export.h"
#include "pgmio_msg.h"
#include "pgmio_secret_file.h"
#include "pgmio_security_export.h"
#include "pgmio_support.h"
#include "prog_bitassembler.h"
#include "prog_common.h"
#include "prog_devices.h"

// Collects the inputs for provisioning a device without JTAG, turns them into two ordered lists of
// coded actions, has an assembler build the bitstream from these lists and writes the result as an
// RBF file. Root keys, a fuse file, compact certificates and an AES key are checked as they are
// added and held in the builder until reset. The device has to be set before a fuse file or an AES
// certificate, as both are checked against it. write_bitstream then runs the completeness check,
// the action lists and the assembly in that order, stopping at the first failure. AES key material
// is kept in locked pages, and actions point into these pages, so the pages must outlive the
// assembler call.
void pgmio_debug_print(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

namespace {

constexpr const char* k_prov_bitstream_builder_source = "pgm/pgmio/pgmio_prov_bitstream_builder";
// Internal settings of the installation, off unless set: devices of families
// other than 23, and encryption key files.
constexpr const char* k_any_family_setting = "pgmio_prov_any_vab_family";
constexpr const char* k_bek_setting = "pgmio_prov_allow_bek_files";

// Checked in add_bky_files, which keeps the key count sent in the root-key action (n - 1) between
// 0 and 2.
constexpr uint32_t k_max_bky_files = 3;
constexpr uint32_t k_bky_fuse_bytes = 48;
constexpr uint32_t k_fuse_magic = 0x65537546;  // "FuSe"
constexpr uint32_t k_user_magic = 0x55736572;  // "resU"
// The counter word occupies bytes 28 to 31, so a counter certificate needs at least 32 bytes.
constexpr uint32_t k_counter_offset = 28;
// 1 MiB; a larger certificate file is refused when it is opened, before its type is looked at.
constexpr uint64_t k_max_cert_bytes = 1u << 20;
// The root-key file reader takes at most 4096 bytes of key data after its header.
constexpr uint64_t k_max_bky_bytes = 8 + 4096;

// Certificate subtypes (compact certificates).
constexpr uint32_t k_cancel_key_hash = 13, k_cancel_maker_key = 14, k_cancel_owner_key = 15, k_pts_counter = 16,
                   k_svn_counter_3 = 20;

// The codes go unchanged into the command data handed to the assembler. The underlying type
// matches the 32-bit code of an action, so no cast is needed where they are used.
enum : uint32_t {
    ACTION_CERT = 11,
    ACTION_ROW_NON_VOLATILE = 33,
    ACTION_ROW = 34,
    ACTION_KEY_EFUSE = 36,
    ACTION_ROOT_KEYS = 39,
    ACTION_KEY_BBRAM = 40,
    ACTION_SECURITY_OPTIONS = 43,
    ACTION_USER_EFUSES = 44,
    ACTION_SERVICE_ROOT_KEY = 125,
    ACTION_EFUSE_CRC = 1728,
    ACTION_EFUSE_WRITE_DISABLE = 1732,
};

// Appends one 32-bit word to an action. Payloads are built by calling this in field order, so the
// order of the calls is the layout of the action.
void put(std::vector<uint8_t>& out, uint32_t word)
{
    const size_t at = out.size();
    out.resize(at + 4);
    PGM_COMMON::put_dword(out.data() + at, word);
}

// The writes go through a volatile pointer because a compiler may drop ordinary stores to memory
// that is not read again. The vector is empty afterwards, so its size must be taken before the
// call if it is still needed.
void wipe(std::vector<uint8_t>& bytes)
{
    volatile uint8_t* p = bytes.data();
    for (size_t i = 0; i < bytes.size(); ++i) p[i] = 0;
    bytes.clear();
}

// For buffers that are not vectors: the bytes are zeroed, but the buffer stays with its owner and
// still has to be freed.
void wipe(uint8_t* bytes, uint64_t n)
{
    volatile uint8_t* p = bytes;
    for (uint64_t i = 0; i < n; ++i) p[i] = 0;
}

void fail(const std::string& text)
{
    pgmio_post(pgmio_msg_fail_to_generate_non_jtag_prov_bitstream(text));
}

// Copies key material into locked pages; false with a message when they
// cannot be had.
bool lock_into(std::unique_ptr<PGMIO_KEY_BYTES>& out, size_t n_bytes)
{
    // At this point the pages are allocated and nothing more; the caller copies the bytes in after
    // a true result. An earlier buffer held by out is released first, and after a failure out is
    // null, so testing the pointer is enough to know whether a key is held.
    out = std::make_unique<PGMIO_KEY_BYTES>();
    if (out->allocate(n_bytes)) return true;
    out.reset();
    fail("The key material cannot be kept in locked memory.");
    return false;
}

std::string ext_text(FIO_EXTENSION_TYPE type)
{
    return fio_get_extension_string(type);
}

// The bitstream assembler's "dpb" special bitstream: the actions are handed
// over as views of the builder's bytes; the assembler's messages are not
// reported.
std::vector<std::vector<uint8_t>> bitasm_assembler(const PGMIO_PROV_ASSEMBLY& request)
{
    // A null list gives no entries. An action without data, such as the write-disable action, is
    // passed as a null pointer with size 0.
    auto views = [](const std::vector<PGMIO_PROV_ACTION>* list, std::vector<BITASM_JTAG_CMD_DATA>& out) {
        if (list == nullptr) return;
        for (const PGMIO_PROV_ACTION& a : *list) out.push_back({a.code, a.size() != 0 ? a.bytes() : nullptr, a.size()});
    };
    std::vector<BITASM_JTAG_CMD_DATA> a, b;
    views(request.list_a, a);
    views(request.list_b, b);
    // The pointers are taken after both vectors are complete. Taking them while elements are still
    // being added would leave them dangling as soon as a vector grows.
    std::vector<BITASM_JTAG_CMD_DATA*> list_a, list_b;
    for (BITASM_JTAG_CMD_DATA& c : a) list_a.push_back(&c);
    for (BITASM_JTAG_CMD_DATA& c : b) list_b.push_back(&c);
    std::vector<BITASM_MSG> messages;
    std::vector<BITASM_DATA> blocks = BITASM_MGR::create_special_bitstream(
        request.device_name, request.pcf, request.family_pcf, request.firmware_source, request.idcode,
        request.idcode_mask, "dpb", messages, request.settings, list_a, list_b);
    std::vector<std::vector<uint8_t>> out;
    for (BITASM_DATA& block : blocks) out.push_back(std::move(block.bytes));
    return out;
}

// The default ordering lookup: the name is first resolved to a full name, and both values are then
// read for that name. The results go to format_replacement_string, which treats all ones in either
// value as not available.
void device_ordering(const std::string& name, uint32_t& opn_enum, uint64_t& opn_hash)
{
    const std::string full_name = PGMDEV_MGR::get_possible_full_name(name);
    opn_enum = PGMDEV_MGR::get_opn_enum(full_name);
    opn_hash = PGMDEV_MGR::get_opn_hash(full_name);
}

}  // namespace

// The shared instance is created at the first call and lives until the program ends, so callers
// must not delete it. Inputs stay in it between jobs; a new job has to call reset to start empty.
PGMIO_PROVISION_BITSTREAM_BUILDER* PGMIO_PROVISION_BITSTREAM_BUILDER::builder()
{
    static PGMIO_PROVISION_BITSTREAM_BUILDER instance;
    return &instance;
}

PGMIO_PROVISION_BITSTREAM_BUILDER::PGMIO_PROVISION_BITSTREAM_BUILDER()
    : m_assembler(bitasm_assembler), m_ordering_lookup(device_ordering)
{}

PGMIO_PROVISION_BITSTREAM_BUILDER::~PGMIO_PROVISION_BITSTREAM_BUILDER()
{
    reset();
}

// An empty function restores the default, so m_assembler can be called without a test. The
// ordering lookup below follows the same rule.
void PGMIO_PROVISION_BITSTREAM_BUILDER::set_assembler(ASSEMBLER assembler)
{
    m_assembler = assembler ? std::move(assembler) : ASSEMBLER(bitasm_assembler);
}

void PGMIO_PROVISION_BITSTREAM_BUILDER::set_ordering_lookup(ORDERING_LOOKUP lookup)
{
    m_ordering_lookup = lookup ? std::move(lookup) : ORDERING_LOOKUP(device_ordering);
}

void PGMIO_PROVISION_BITSTREAM_BUILDER::clear_encryption_key()
{
    m_encryption_key.reset();
}

// Drops the inputs, the options and the prepared actions, but keeps the installed assembler and
// ordering lookup. The destructor calls it too, so held key bytes are released in one place.
void PGMIO_PROVISION_BITSTREAM_BUILDER::reset()
{
    m_root_keys.clear();
    m_cancel_certs.clear();
    m_maker_cancel_certs.clear();
    m_counter_certs.clear();
    m_aes_cert.reset();
    m_key_action.reset();
    clear_encryption_key();
    m_fuse.reset();
    m_device_name.clear();
    m_device = nullptr;
    m_firmware_source.clear();
    m_service_root_key = m_non_volatile_key = m_efuse_write_disable = false;
    m_key_storage = 0;
    // Key actions carry key bytes: wiped with the lists.
    for (PGMIO_PROV_ACTION& a : m_actions_b) wipe(a.data);
    m_actions_a.clear();
    m_actions_b.clear();
}

// Looks at the path alone and does not open the file: it must exist and its extension must belong
// to the wanted type. The message is posted here, so callers just return false.
bool PGMIO_PROVISION_BITSTREAM_BUILDER::is_input_file_available(const std::string& path, uint32_t file_type) const
{
    const std::string kind = ext_text(FIO_EXTENSION_TYPE(file_type));
    if (path.empty() || !FIO_FILE_SYSTEM::exists(path)) {
        pgmio_post(pgmio_msg_fail_to_parse_file(kind, path, "The specified file does not exists."));
        return false;
    }
    if (fio_get_extension_type(FIO_PATH(path)) != FIO_EXTENSION_TYPE(file_type)) {
        pgmio_post(pgmio_msg_fail_to_parse_file(kind, path, "File extension does not match."));
        return false;
    }
    return true;
}

// Stores the name and the device that the later steps work with. A device is accepted when its
// data says support_vab and its user family is 23, or any family when the internal setting is on;
// a name that the lookup does not know is refused with the same message.
bool PGMIO_PROVISION_BITSTREAM_BUILDER::set_device(const std::string& name)
{
    if (name.empty()) {
        fail("Missing device name, please specify using helper_device option.");
        return false;
    }
    m_device_name = name;
    m_device = DIZ_IVOICE_INDEX::lookup_device(name);
    const bool vab = m_device != nullptr && m_device->get_info() != nullptr && m_device->get_info()->support_vab;
    if (vab && (int(m_device->get_user_family_type()) == 23 || cfg_is_on(k_any_family_setting))) return true;
    fail("The device \"" + name + "\" is not supported.");
    return false;
}

// Replaces the root keys held so far; the list order becomes the key order in the root-key action.
// Too long a list is refused before the old keys are dropped. The empty list is accepted and
// leaves no root key.
bool PGMIO_PROVISION_BITSTREAM_BUILDER::add_bky_files(const std::vector<std::string>& files)
{
    if (files.size() > k_max_bky_files) {
        pgmio_post(pgmio_msg_exceed_max_number_of_bky_files(int(k_max_bky_files)));
        return false;
    }
    m_root_keys.clear();
    const std::string kind = ext_text(FIO_BKY_EXT);
    for (const std::string& file : files) {
        if (!is_input_file_available(file, FIO_BKY_EXT)) return false;
        std::vector<uint8_t> info;
        BITASM_MGR::get_bky_fuse_info(file, info);
        if (info.empty()) {
            // Mends a refusal that named no cause: the file could not be read,
            // or it holds no root key.
            const std::string problem = fio_input_file_problem(file, k_max_bky_bytes);
            pgmio_post(pgmio_msg_invalid_input_file(
                kind, file,
                problem.empty() ? "The file holds no root key." : "The file cannot be read: " + problem + "."));
            return false;
        }
        // Mended: the root-key action holds 48 bytes a key; other sizes
        // would shift the keys after it, so they are refused.
        if (info.size() != k_bky_fuse_bytes) {
            pgmio_post(pgmio_msg_invalid_input_file(kind, file, "The root key fuse information is not 48 bytes."));
            return false;
        }
        for (const ROOT_KEY& held : m_root_keys) {
            // Compares the extracted fuse data and not the paths, so the same key stored in two
            // differently named files is also found. The message names the file that was accepted
            // first.
            if (held.fuse_info == info) {
                pgmio_post(pgmio_msg_duplicate_file_type(kind, file, FIO_PATH(held.path).fullpath()));
                return false;
            }
        }
        m_root_keys.push_back({file, std::move(info)});
    }
    return true;
}

bool PGMIO_PROVISION_BITSTREAM_BUILDER::add_fuse_file(const std::string& path)
{
    if (!is_input_file_available(path, FIO_FUSE_EXT)) return false;
    const std::string kind = ext_text(FIO_FUSE_EXT);
    if (m_device == nullptr) {
        pgmio_post(pgmio_msg_fail_to_parse_file(kind, path, "Device family not specified."));
        return false;
    }
    // The fuse layout comes from the device, which is why it must be known by now: init sets up
    // the banks, the count tells whether the device has any, and only then is the file read into
    // them.
    m_fuse = std::make_unique<PGMIO_FUSE>();
    m_fuse->init(m_device);
    if (m_fuse->get_fuse_bank_count() == 0) {
        pgmio_post(pgmio_msg_fail_to_parse_file(
            kind, path, "Device family \"" + m_device->get_name() + "\" does not support FUSE programming."));
        return false;
    }
    return m_fuse->read_fuse_file(path, true);
}

// Replaces the held fuse certificates and sorts the files by certificate type: type 5 goes to the
// fuse lists and type 2 to the AES certificate. The first file that is refused ends the call, and
// its message has already been posted.
bool PGMIO_PROVISION_BITSTREAM_BUILDER::add_ccert_files(const std::vector<std::string>& files)
{
    m_cancel_certs.clear();
    m_maker_cancel_certs.clear();
    m_counter_certs.clear();
    const std::string kind = ext_text(FIO_CCERT_EXT);
    for (const std::string& file : files) {
        if (!is_input_file_available(file, FIO_CCERT_EXT)) return false;
        uint64_t size = 0;
        std::unique_ptr<uint8_t[]> data(PGM_COMMON::pgm_open_input_bin_file(file, size, k_max_cert_bytes));
        if (!data || size == 0) {
            // Mends a folder, a FIFO or an oversized file reported without its
            // cause (or a FIFO as empty): the message says why it was not read.
            const std::string problem = fio_input_file_problem(file, k_max_cert_bytes);
            FIO_STAT st{};
            // An empty file is reported as such just when nothing else explains the failure and
            // its size really is 0; otherwise the message says that it cannot be read, with the
            // cause where one is known.
            const bool empty = problem.empty() && FIO_FILE_SYSTEM::status(file, &st) && st.st_size == 0;
            const std::string why = empty ? "The file is empty."
                                          : "The file cannot be read" + (problem.empty() ? "" : ": " + problem) + ".";
            pgmio_post(pgmio_msg_invalid_input_file(kind, file, why));
            return false;
        }
        // The data is copied to a vector that the add functions take over by move, and the read
        // buffer is zeroed right after the copy, before any check can leave the loop.
        std::vector<uint8_t> bytes(data.get(), data.get() + size);
        wipe(data.get(), size);  // an AES certificate carries key material
        const uint32_t type = PGMIO_COMPACT_CERT_WRITER::get_compact_cert_type(bytes.data(), bytes.size());
        bool ok = false;
        if (type == 5) {
            ok = add_fuse_ccert_data(file, std::move(bytes));
        } else if (type == 2) {
            ok = add_aes_ccert_data(file, std::move(bytes));
        } else {
            pgmio_post(pgmio_msg_invalid_input_file(kind, file, "Not supported compacrt certificate type."));
        }
        if (!ok) return false;
    }
    return true;
}

uint32_t PGMIO_PROVISION_BITSTREAM_BUILDER::get_ccert_fuse_counter_value(const std::vector<uint8_t>& bytes)
{
    PGMIO_CHECK(k_prov_bitstream_builder_source, !bytes.empty(), "ccert_data != nullptr");
    // The checks are preconditions and not input handling. add_fuse_ccert_data tests the length
    // before it stores a counter certificate, so the later comparisons and the sort can call this
    // without a test of their own.
    PGMIO_CHECK(k_prov_bitstream_builder_source, bytes.size() >= k_counter_offset + 4, "ccert_size >= (offset + 4)");
    return PGM_COMMON::get_dword(bytes.data() + k_counter_offset);
}

bool PGMIO_PROVISION_BITSTREAM_BUILDER::is_duplicate_fuse_counter_value_ccert(uint32_t subtype,
                                                                              const std::vector<uint8_t>& bytes) const
{
    const uint32_t value = get_ccert_fuse_counter_value(bytes);
    // A duplicate needs both the same subtype and the same counter value; the value 5 in two
    // different counters is accepted.
    for (const COUNTER_CERT& held : m_counter_certs)
        if (held.subtype == subtype && get_ccert_fuse_counter_value(held.cert.bytes) == value) return true;
    return false;
}

// Sorts a fuse certificate by its subtype: 13 and 15 go to the cancel list, 14 to the maker cancel
// list, and 16 to 20 to the counter list. Anything else is refused. The bytes are moved into the
// chosen list, so they must not be used after that.
bool PGMIO_PROVISION_BITSTREAM_BUILDER::add_fuse_ccert_data(const std::string& path, std::vector<uint8_t> bytes)
{
    const std::string kind = ext_text(FIO_CCERT_EXT);
    const uint32_t subtype =
        PGMIO_COMPACT_CERT_WRITER::get_compact_cert_subtype(bytes.data(), static_cast<uint32_t>(bytes.size()));
    if (subtype == 0) {
        pgmio_post(pgmio_msg_invalid_input_file(kind, path, "Invalid FUSE subtype found."));
        return false;
    }
    if (subtype == k_cancel_key_hash || subtype == k_cancel_owner_key) {
        m_cancel_certs.push_back({std::move(bytes)});
        return true;
    }
    if (subtype == k_cancel_maker_key) {
        m_maker_cancel_certs.push_back({std::move(bytes)});
        return true;
    }
    if (subtype < k_pts_counter || subtype > k_svn_counter_3) {
        pgmio_post(pgmio_msg_invalid_input_file(kind, path, "Unsupported FUSE subtype found."));
        return false;
    }
    // Mended: a counter certificate too short to hold its counter value is
    // refused instead of ending the process.
    if (bytes.size() < k_counter_offset + 4) {
        pgmio_post(pgmio_msg_invalid_input_file(kind, path, "The counter value is missing."));
        return false;
    }
    // Returns true although nothing is stored: a duplicate counter certificate is reported and
    // left out, and the remaining files are still processed. The length check above has to come
    // first, because this test reads the counter word.
    if (is_duplicate_fuse_counter_value_ccert(subtype, bytes)) {
        pgmio_post(pgmio_msg_duplicate_unique_fuse_ccert(path, SECURITY_FEATURE_LABELS[subtype]));
        return true;
    }
    m_counter_certs.push_back({subtype, {std::move(bytes)}});
    return true;
}

bool PGMIO_PROVISION_BITSTREAM_BUILDER::add_aes_ccert_data(const std::string& path, std::vector<uint8_t> bytes)
{
    // The key-chain check needs the device and whole 8-byte units; without
    // either the certificate is refused as corrupted.
    const bool checkable = m_device != nullptr && !bytes.empty() && bytes.size() % 8 == 0;
    if (checkable && PGMIO_COMPACT_CERT_WRITER::verify_compact_cert_keychain(m_device, bytes.data(),
                                                                             static_cast<uint32_t>(bytes.size()))) {
        // Any AES certificate accepted earlier is replaced, so the last one counts. The plain copy
        // is wiped whether or not the locked pages could be had.
        const bool locked = lock_into(m_aes_cert, bytes.size());
        if (locked) std::memcpy(m_aes_cert->data(), bytes.data(), bytes.size());
        wipe(bytes);
        return locked;
    }
    wipe(bytes);
    pgmio_post(pgmio_msg_invalid_input_file(ext_text(FIO_CCERT_EXT), path, "File is corrupted."));
    return false;
}

bool PGMIO_PROVISION_BITSTREAM_BUILDER::add_bek_file(const std::string& path, const std::string& password)
{
    // The old key goes first, so a call that fails for any reason leaves no key behind instead of
    // silently keeping the previous one.
    clear_encryption_key();
    if (!cfg_is_on(k_bek_setting)) {
        pgmio_post(pgmio_msg_njp_bek_programming_not_supported());
        return false;
    }
    if (!is_input_file_available(path, FIO_BEK_EXT)) return false;
    std::vector<uint8_t> key;
    BITASM_MGR::get_bek_fuse_info(path, password, key);
    if (key.empty()) {
        pgmio_post(pgmio_msg_fail_to_extract_aes_key(path));
        return false;
    }
    // The key goes to locked pages; the assembler's copy is wiped at once.
    const bool locked = lock_into(m_encryption_key, key.size());
    if (locked) std::memcpy(m_encryption_key->data(), key.data(), key.size());
    wipe(key);
    return locked;
}

// Chooses which action carries the key from add_bek_file: 3 leads to the BBRAM action and 2 to the
// eFuse action. An unknown name sets 0, which means that no storage is chosen, even if an earlier
// call had chosen one.
bool PGMIO_PROVISION_BITSTREAM_BUILDER::set_security_key_storage(const std::string& storage)
{
    if (!cfg_is_on(k_bek_setting)) {
        pgmio_post(pgmio_msg_njp_bek_programming_not_supported());
        return false;
    }
    if (gen_stricmp(storage.c_str(), "BBRAM") == 0) {
        m_key_storage = 3;
        return true;
    }
    if (gen_stricmp(storage.c_str(), "eFuses") == 0) {
        m_key_storage = 2;
        return true;
    }
    m_key_storage = 0;
    pgmio_post(pgmio_msg_missing_key_storage());
    return false;
}

bool PGMIO_PROVISION_BITSTREAM_BUILDER::write_bitstream(const std::string& output_path)
{
    const FIO_PATH output(output_path);
    // Tested before any work is done, so a wrong extension builds no key actions and touches no
    // output file.
    if (fio_get_extension_type(output) != FIO_RBF_EXT) {
        fail("\"" + output.fullpath() + "\" file contains an unsupported file extension.");
        return false;
    }
    // The order is required: generate_command_actions relies on the inputs checked by the first
    // step, and generate_bitstream reads the device without a null test and sends the lists that
    // the second step has filled.
    return is_requirement_complete() && generate_command_actions() && generate_bitstream(output);
}

bool PGMIO_PROVISION_BITSTREAM_BUILDER::is_requirement_complete() const
{
    if (m_device == nullptr) {
        fail("Not device specified.");
        return false;
    }
    // Any root key, fuse certificate or fuse file is enough for a bitstream; an AES certificate or
    // encryption key is not required beside them.
    const bool others = !m_root_keys.empty() || !m_cancel_certs.empty() || !m_maker_cancel_certs.empty() ||
                        !m_counter_certs.empty() || m_fuse != nullptr;
    if (others) return true;
    if (!m_aes_cert && !m_encryption_key) {
        fail("Please specify at least one option.");
        return false;
    }
    if (m_encryption_key && !m_aes_cert && m_key_storage == 0) {
        fail("Missing key storage for encryption key");
        return false;
    }
    if (m_aes_cert && m_encryption_key) {
        fail("User AES Key compact certificate and encryption key file (.bek) is mutual exclusive.");
        return false;
    }
    return true;
}

void PGMIO_PROVISION_BITSTREAM_BUILDER::add_action(std::vector<PGMIO_PROV_ACTION>& list, uint32_t code,
                                                   std::vector<uint8_t> data)
{
    list.push_back({code, std::move(data)});
}

// Builds both lists anew from the held inputs, so a second write does not repeat the actions of
// the first. List a receives the eFuse write disable, then the root keys, fuses and certificates,
// with an AES certificate at its end. List b receives the encryption key and then the service root
// key. The assembler gets the actions in exactly this order.
bool PGMIO_PROVISION_BITSTREAM_BUILDER::generate_command_actions()
{
    for (PGMIO_PROV_ACTION& a : m_actions_b) wipe(a.data);
    m_actions_a.clear();
    m_actions_b.clear();
    if (m_efuse_write_disable) add_action(m_actions_a, ACTION_EFUSE_WRITE_DISABLE, {});
    generate_bky_actions();
    if (m_fuse) generate_efuse_actions();
    generate_ccert_actions();
    if (!generate_encryption_key_actions()) return false;
    if (m_service_root_key) {
        std::vector<uint8_t> data;
        put(data, volatility());
        add_action(m_actions_b, ACTION_SERVICE_ROOT_KEY, std::move(data));
    }
    return true;
}

void PGMIO_PROVISION_BITSTREAM_BUILDER::generate_bky_actions()
{
    // Without a root key no action is sent: its key count (n - 1) would be
    // all ones.
    if (m_root_keys.empty()) return;
    std::vector<uint8_t> data;
    put(data, k_fuse_magic);
    // The second byte holds the number of keys minus one: for three keys the word is 2 << 8 | 2 =
    // 202 hex, combined with the volatility bits. The 48-byte keys follow without separators,
    // giving 4 + 4 + 144 = 152 bytes.
    put(data, volatility() | 2u | (uint32_t(m_root_keys.size() - 1) << 8));
    for (const ROOT_KEY& key : m_root_keys) data.insert(data.end(), key.fuse_info.begin(), key.fuse_info.end());
    add_action(m_actions_a, ACTION_ROOT_KEYS, std::move(data));
}

// Turns the parsed fuse file into actions: one for each row with something to write, then the
// security options, the user fuses and the fuse CRC where they are present. m_fuse must not be
// null, which the caller checks. Values and masks are read from the fuse object's own buffers, so
// it must stay alive and unchanged during the call.
void PGMIO_PROVISION_BITSTREAM_BUILDER::generate_efuse_actions()
{
    // The row action has two codes, and the non-volatile choice is made through the code itself.
    // These rows carry no volatility word, unlike the other actions built here.
    const uint32_t row_code = m_non_volatile_key ? ACTION_ROW_NON_VOLATILE : ACTION_ROW;
    for (uint32_t index = 0; index < m_fuse->get_fuse_bank_count(); ++index) {
        uint32_t bank = 0, start = 0, count = 0;
        uint8_t *values = nullptr, *write_mask = nullptr;
        if (!m_fuse->get_fuse_bank_info(index, bank, start, count, &values, &write_mask, nullptr)) continue;
        if (values == nullptr || write_mask == nullptr) continue;
        // Every row of the bank, from its start row (words at row - start).
        for (uint32_t k = 0; k < count; ++k) {
            const uint32_t row = start + k;
            const uint32_t w = PGM_COMMON::get_dword(write_mask + 4 * k);
            const uint32_t v = PGM_COMMON::get_dword(values + 4 * k);
            // A zero mask means that no fuse of this row was asked for; such a row sends nothing.
            if (w == 0) continue;
            pgmio_debug_print(2, "[NJP] Generate common efuse action: bank %d row %d data 0x%8X write mask 0x%8X",
                              int(bank), int(row), v, w);
            std::vector<uint8_t> data;
            put(data, k_fuse_magic);
            // Bank and row are packed into one word, the row in the six bits above the lowest
            // five: bank 2, row 3 gives (128 + 3) << 5 = 1060 hex. A row number must stay below 64
            // or it would run into the bank.
            put(data, ((bank << 6) | row) << 5);
            // Values outside the write mask are cleared, so a value of FF with a mask of 0F is
            // sent as 0F.
            put(data, v & w);
            add_action(m_actions_a, row_code, std::move(data));
        }
    }
    if (const uint32_t options = m_fuse->get_fuse_security_options()) {
        std::vector<uint8_t> data;
        put(data, options | volatility());
        add_action(m_actions_a, ACTION_SECURITY_OPTIONS, std::move(data));
    }
    uint32_t user_bank = 0, user_start = 0, user_count = 0;
    if (m_fuse->get_user_fuses_info(user_bank, user_start, user_count)) {
        uint32_t start = 0, count = 0;
        uint8_t* values = nullptr;
        // The user fuses are sent as a whole bank, without a write mask. Start and count come from
        // this call, and the word below packs them as count << 8 | start: start 0 with 32 rows
        // gives 2000 hex, followed by 128 bytes of values.
        if (m_fuse->get_fuse_bank_info(user_bank, start, count, &values, nullptr, nullptr) && values != nullptr) {
            std::vector<uint8_t> data;
            put(data, k_user_magic);
            put(data, volatility() | (count << 8) | start);
            data.insert(data.end(), values, values + 4 * size_t(count));
            add_action(m_actions_a, ACTION_USER_EFUSES, std::move(data));
        }
    }
    if (m_fuse->get_fuse_crc_program()) {
        std::vector<uint8_t> data;
        put(data, k_fuse_magic);
        put(data, volatility());
        add_action(m_actions_a, ACTION_EFUSE_CRC, std::move(data));
    }
}

void PGMIO_PROVISION_BITSTREAM_BUILDER::generate_ccert_actions()
{
    // A certificate action is the volatility word followed by the unchanged certificate bytes. The
    // AES certificate has the same layout but is built elsewhere, because its bytes must stay in
    // locked pages.
    auto add_cert = [this](const PGMIO_BYTE_DATA& cert) {
        std::vector<uint8_t> data;
        put(data, volatility());
        data.insert(data.end(), cert.bytes.begin(), cert.bytes.end());
        add_action(m_actions_a, ACTION_CERT, std::move(data));
    };
    for (const PGMIO_BYTE_DATA& cert : m_cancel_certs) add_cert(cert);
    for (const PGMIO_BYTE_DATA& cert : m_maker_cancel_certs) add_cert(cert);
    // Counter certificates go out by subtype, from 16 to 20, and within a subtype by rising
    // counter value, whatever the file order was: files with the values 7 and 3 are sent as 3,
    // then 7.
    for (uint32_t subtype = k_pts_counter; subtype <= k_svn_counter_3; ++subtype) {
        // Pointers are sorted instead of the certificates, which avoids copying them and leaves
        // the held list in its own order. m_counter_certs must not change while they are in use.
        std::vector<const COUNTER_CERT*> sorted;
        for (const COUNTER_CERT& c : m_counter_certs)
            if (c.subtype == subtype) sorted.push_back(&c);
        std::stable_sort(sorted.begin(), sorted.end(), [](const COUNTER_CERT* a, const COUNTER_CERT* b) {
            return get_ccert_fuse_counter_value(a->cert.bytes) < get_ccert_fuse_counter_value(b->cert.bytes);
        });
        for (const COUNTER_CERT* c : sorted) add_cert(c->cert);
    }
}

bool PGMIO_PROVISION_BITSTREAM_BUILDER::generate_encryption_key_actions()
{
    // The old buffer can be freed here because generate_command_actions has already emptied both
    // lists, so no action points to it any more.
    m_key_action.reset();
    // An action whose data (in locked pages) holds key material.
    auto held = [](uint32_t code, const PGMIO_KEY_BYTES& bytes) {
        PGMIO_PROV_ACTION action;
        action.code = code;
        // The action refers to the locked pages and does not own them. m_key_action and
        // m_encryption_key must therefore stay untouched until the assembler has returned.
        action.held = bytes.data();
        action.held_size = uint32_t(bytes.size());
        return action;
    };
    if (m_aes_cert) {
        // The four extra bytes hold the volatility word in front of the certificate. The complete
        // action is put together in locked pages, so no ordinary vector receives the key material
        // here.
        if (!lock_into(m_key_action, 4 + m_aes_cert->size())) return false;
        PGM_COMMON::put_dword(m_key_action->data(), volatility());
        std::memcpy(m_key_action->data() + 4, m_aes_cert->data(), m_aes_cert->size());
        m_actions_a.push_back(held(ACTION_CERT, *m_key_action));
        return true;
    }
    if (!m_encryption_key) return true;
    if (m_key_storage == 2) {
        // The eFuse form has two leading words, the fuse magic and the volatility, so a 32-byte
        // key makes an action of 40 bytes. The BBRAM form below has no prefix and can use the held
        // key directly.
        if (!lock_into(m_key_action, 8 + m_encryption_key->size())) return false;
        PGM_COMMON::put_dword(m_key_action->data(), k_fuse_magic);
        PGM_COMMON::put_dword(m_key_action->data() + 4, volatility());
        std::memcpy(m_key_action->data() + 8, m_encryption_key->data(), m_encryption_key->size());
        m_actions_b.push_back(held(ACTION_KEY_EFUSE, *m_key_action));
        return true;
    }
    if (m_key_storage == 3) {
        // The held key itself, not a copy.
        m_actions_b.push_back(held(ACTION_KEY_BBRAM, *m_encryption_key));
        return true;
    }
    return false;
}

std::string PGMIO_PROVISION_BITSTREAM_BUILDER::format_replacement_string(uint32_t opn_enum, uint64_t opn_hash)
{
    char text[96];
    if (opn_enum != 0xFFFFFFFFu) {
        // The enumeration wins when both values are known. It is sent plus one, so 10 hex gives
        // "OPN_ENUM=00000011|OPN_ENUM_REVISION=0".
        std::snprintf(text, sizeof text, "OPN_ENUM=%08X|OPN_ENUM_REVISION=0", unsigned(opn_enum + 1));
        return text;
    }
    if (opn_hash != ~uint64_t{0}) {
        // The hash is split into its low 30 bits and the next 26 bits. For 100000001 hex the low
        // part is 1 and the upper part is 4:
        // "OPN_ENUM=00000001|OPN_ENUM0=000004|OPN_ENUM_REVISION=1". Without either value the
        // string is empty.
        std::snprintf(text, sizeof text, "OPN_ENUM=%08X|OPN_ENUM0=%06X|OPN_ENUM_REVISION=1",
                      unsigned(opn_hash & 0x3FFFFFFF), unsigned((opn_hash >> 30) & 0x3FFFFFF));
        return text;
    }
    return std::string();
}

std::string PGMIO_PROVISION_BITSTREAM_BUILDER::generate_replacement_string() const
{
    uint32_t opn_enum = 0xFFFFFFFFu;
    uint64_t opn_hash = ~uint64_t{0};
    m_ordering_lookup(m_device_name, opn_enum, opn_hash);
    return format_replacement_string(opn_enum, opn_hash);
}

bool PGMIO_PROVISION_BITSTREAM_BUILDER::generate_bitstream(const FIO_PATH& output)
{
    // The request holds pointers to the builder's action lists, not copies, so the lists must not
    // be rebuilt while the assembler runs.
    PGMIO_PROV_ASSEMBLY request;
    request.device_name = m_device->get_name();
    request.pcf = m_device->get_pcf();
    request.family_pcf = m_device->get_family_pcf();
    request.firmware_source = m_firmware_source;
    // A device without JTAG data is not refused; the IDCODE and its mask then keep the initial
    // values of the request.
    if (const PGM_JTAG_INFO* jtag = m_device->jtag_info()) {
        request.idcode = jtag->idcode(0).idcode();
        request.idcode_mask = jtag->idcode(0).mask();
    }
    request.settings = generate_replacement_string();
    request.list_a = &m_actions_a;
    request.list_b = &m_actions_b;
    std::vector<std::vector<uint8_t>> blocks = m_assembler(request);
    if (blocks.empty()) return false;
    std::vector<uint8_t> bytes;
    for (std::vector<uint8_t>& block : blocks) {
        // The file is the plain concatenation of the blocks in the order returned by the
        // assembler. A block is wiped as soon as it has been copied, because it may hold the AES
        // key.
        bytes.insert(bytes.end(), block.begin(), block.end());
        wipe(block);
    }
    pgmio_debug_print(2, "Writing %s", output.fullpath().c_str());
    // The bitstream may carry an AES key: it is written owner-only.
    const bool written = pgmio_write_secret_file(output.fullpath(), bytes.data(), bytes.size());
    // errno is saved right after the write, since the clean-up and message code that follow may
    // change it and the posted error text would name another cause.
    const int error = errno;
    wipe(bytes);
    if (!written) {
        pgmio_post(pgmio_msg_file_io_error(fio_output_error_text(output.fullpath(), error)));
        return false;
    }
    return true;
}

// Prints eight bytes a line to standard output, starting with a line break. With a count of 0 it
// prints a single line break and does not read the pointer.
void PGMIO_PROVISION_BITSTREAM_BUILDER::debug_post_data(const uint8_t* bytes, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        if (i % 8 == 0) std::printf("\n");
        std::printf("%02X ", unsigned(bytes[i]));
    }
    std::printf("\n");
}
