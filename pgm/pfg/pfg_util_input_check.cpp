// Input file checks: the precheck that learns a file's device, the bitstream
// check with its signing and encryption settings, the raw-file check, the
// boot information format and the integrity check of finished files.
#include <cstring>
#include <string>
#include <vector>

#include "core_fileio_input.h"
#include "pfg_file_assistant.h"
#include "pfg_util_internal.h"
#include "pgmio_device_export.h"
#include "pgmio_device_file_reader_export.h"
#include "pgmio_security_export.h"
#include "prog_bitassembler.h"
#include "prog_common.h"

namespace {

using namespace PFG_UT;

// Boot information files are a few 4 KiB blocks; certificates and raw images
// are checked whole, within the bound every reader of the library keeps.
constexpr uint64_t MAX_BOOT_INFO_BYTES = uint64_t{64} << 20;
constexpr uint64_t MAX_CHECKED_FILE_BYTES = uint64_t{1} << 30;

// Compared with the word at offset 0 of a boot information file, and one of the two starts the
// integrity check accepts for an .rbf file.
constexpr uint32_t BOOT_INFO_MAGIC = 0x62294895;
// Expected twice in a boot information file: at offset 1024 and again at the offset that the first
// descriptor stores.
constexpr uint32_t DESCRIPTOR_MAGIC = 0x97566593;
constexpr uint32_t CCERT_MAGIC = 0x25D04E7F;

// One wording for two causes, since a failed precheck does not tell a damaged file from an unknown
// device.
std::string parse_failure(const FIO_PATH& path)
{
    return format("Failed to parse %s. The file is corrupted or the targeted device is not supported.",
                  path.fullpath().c_str());
}

// A text of up to four characters at offset, ended early by a zero byte;
// false when the four bytes do not lie inside the buffer.
bool text_at(const std::vector<uint8_t>& bytes, uint64_t offset, std::string& text)
{
    text.clear();
    // The offset is compared first because the subtraction is unsigned and would wrap for an
    // offset past the end. In a 4096-byte buffer, offset 4092 is the last that passes; 4094 leaves
    // two bytes and fails.
    if (offset > bytes.size() || bytes.size() - offset < 4) return false;
    for (uint64_t i = 0; i < 4 && bytes[offset + i] != 0; ++i) text += static_cast<char>(bytes[offset + i]);
    return true;
}

// A word that does not lie inside the buffer counts as a mismatch, so callers need no size test of
// their own before asking.
bool word_is(const std::vector<uint8_t>& bytes, uint64_t offset, uint32_t expected)
{
    uint32_t value = 0;
    return PGM_COMMON::get_dword(bytes.data(), bytes.size(), offset, value) && value == expected;
}

// Follows the chain from the first word to the descriptor at 1024, then through the offset stored
// there to a second descriptor. Both descriptors are read alike, with their word at 0 and their
// text at 12, which is why the first text is sought at 1036.
bool boot_info_layout_holds(const std::vector<uint8_t>& bytes)
{
    std::string text;
    if (!word_is(bytes, 0, BOOT_INFO_MAGIC) || !word_is(bytes, 1024, DESCRIPTOR_MAGIC)) return false;
    if (!text_at(bytes, 1036, text) || text != "CMF") return false;
    uint32_t d = 0;
    // The word 8 bytes into the first descriptor is the file offset of the second one. It comes
    // from the file, so it is checked against the size before use.
    if (!PGM_COMMON::get_dword(bytes.data(), bytes.size(), 1032, d)) return false;
    // The second descriptor (its word and its four-character text) lies
    // wholly inside the file.
    if (static_cast<uint64_t>(d) + 16 > bytes.size()) return false;
    // With d = 2048 the word is read at 2048 and the text at 2060 to 2063, so the file needs at
    // least 2064 bytes.
    return word_is(bytes, d, DESCRIPTOR_MAGIC) && text_at(bytes, uint64_t{d} + 12, text) && text == "DCIO";
}

// The input file type of a raw file's keyword; none for other keywords.
FIO_FILE_TYPE raw_file_input_type(PGM_COMMON_XML_ENUM type)
{
    switch (type) {
        case PGM_XML_ENUM_HEX:
            return FIO_FILE_TYPE_HEX;
        case PGM_XML_ENUM_RBF:
            return FIO_FILE_TYPE_RBF;
        case PGM_XML_ENUM_PUF:
            return FIO_FILE_TYPE_PUF;
        case PGM_XML_ENUM_WKEY:
            return FIO_FILE_TYPE_WKEY;
        default:
            return FIO_FILE_TYPE_NONE;
    }
}

// An empty list matches nothing, so a caller that passes no input types has every file refused.
bool has_type(const std::vector<FIO_FILE_TYPE>& list, FIO_FILE_TYPE type)
{
    for (FIO_FILE_TYPE t : list)
        if (t == type) return true;
    return false;
}

// The message of the integrity check, "" for an intact file.
std::string integrity_fault(const FIO_PATH& path)
{
    std::string message;
    // The existence test comes first so that a missing file gets its own message and is not
    // reported as empty by the read below.
    if (!PFG_UTIL::check_file_exist(path, message)) return message;
    const std::vector<uint8_t> bytes = read_whole_file(path.fullpath(), MAX_CHECKED_FILE_BYTES);
    const char* name = path.fullpath().c_str();
    if (bytes.empty()) return format("File '%s' is empty. ", name);
    // The check covers the images of the secure device manager; the text
    // says so for every other file, instead of a fault of the file.
    static const char* const checked_kinds =
        "The integrity check takes raw binary files (.rbf) of devices with a secure device manager, firmware "
        "files (.cmf) and compact certificates (.ccert).";
    if (!has_extension(path.fullpath(), {".rbf", ".cmf", ".ccert"}))
        return format("File '%s' contains an unsupported file extension. %s", name, checked_kinds);
    // An .rbf must begin with either the boot information word or the descriptor mark. The size is
    // tested before memcmp so that a file shorter than the mark is refused without reading past
    // its end.
    if (has_extension(path.fullpath(), {".rbf"}) && !word_is(bytes, 0, BOOT_INFO_MAGIC) &&
        (bytes.size() < sizeof BITASM_RBF_DESCRIPTOR_MARK ||
         std::memcmp(bytes.data(), BITASM_RBF_DESCRIPTOR_MARK, sizeof BITASM_RBF_DESCRIPTOR_MARK) != 0))
        return format("File '%s' is not a raw binary file of a device with a secure device manager. %s", name,
                      checked_kinds);
    // A certificate needs both the right first word and a type from 1 to 8. The message prints the
    // type in either case, so a wrong first word can appear there beside a type within the range.
    if (has_extension(path.fullpath(), {".ccert"})) {
        const uint32_t type = PGMIO_COMPACT_CERT_WRITER::get_compact_cert_type(bytes.data(), bytes.size());
        if (!word_is(bytes, 0, CCERT_MAGIC) || type < 1 || type > 8)
            return format(
                "File '%s' is corrupted or invalid or containing newer ccert type than this tool could support "
                "(0x%08X). ",
                name, type);
    }
    // Firmware files arrive here with only the existence, empty and extension tests behind them.
    // The text returned becomes this function's result, so an empty one means intact.
    return BITASM_MGR::check_bitstream_integrity(path.fullpath(), 1);
}

}  // namespace

// Writes the error only on failure and leaves it untouched on success, so a caller that reads the
// text afterwards has to clear it beforehand. An empty path is reported as not found.
bool PFG_UTIL::check_file_exist(FIO_PATH path, std::string& error)
{
    if (!path.empty() && FIO_FILE_SYSTEM::exists(path)) return true;
    error = format("Cannot find '%s'. Make sure the file is located at the expected location or update the setting.",
                   path.fullpath().c_str());
    return false;
}

// Learns the device from the file where the format allows it. A true result does not promise a
// device: for an extension handled by neither reader, or an .rbf with check_rbf off, the outcome
// is true with a null device and an empty name, so callers must test the pointer.
bool PFG_UTIL::precheck_input_file(const FIO_PATH& path, const DIZ_IVOICE** device, std::string& device_name,
                                   std::string& error, bool check_rbf)
{
    if (device == nullptr) fail("device != NULL", __LINE__);
    *device = nullptr;
    // The outputs are reset before the first early return, so no failure leaves values from an
    // earlier file behind.
    device_name.clear();
    error.clear();
    if (!check_file_exist(path, error)) return false;
    // Mended: a folder or FIFO named as the input was reported as a damaged
    // file; it is named with its reason.
    if (!fio_input_file_problem(path.fullpath(), UINT64_MAX).empty()) {
        error = "Cannot read " + fio_input_error_text(path.fullpath()) + ".";
        return false;
    }
    bool ok = true;
    if (has_extension(path.fullpath(), {".pof", ".sof", ".msf", ".pmsf", ".jic", ".psm"}))
        ok = PGMIO_POFIO_UTIL_EXPORT::precheck_pof(path, device, &device_name, true, false);
    else if (check_rbf && has_extension(path.fullpath(), {".rbf"}))
        ok = PGMIO_POFIO_UTIL_EXPORT::precheck_rbf(path, device, &device_name, 1);
    if (!ok) error = parse_failure(path);
    return ok;
}

// Checks the bitstream that the ID refers to: first its file, then its device and type, then the
// signing and encryption settings. The first failure ends the check and supplies the text; nothing
// is posted here, so showing it is left to the caller.
bool PFG_UTIL::check_bitstream(PGM_COMMON_XML_PFG_PFG* setup, PGM_COMMON_XML_PFG_BITSTREAM_ID* bitstream_id,
                               const std::vector<FIO_FILE_TYPE>& input_types, std::string& error, bool& settings_fault)
{
    if (setup == nullptr || bitstream_id == nullptr) fail("setup != NULL && bitstream_id != NULL", __LINE__);
    settings_fault = false;
    error.clear();
    // The checks sit in a lambda so that each early return still passes through the line that sets
    // settings_fault.
    bool ok = [&] {
        PGM_COMMON_XML_PFG_BITSTREAM* bitstream = PFG_FILE_ASSISTANT::get_bitstream_element(setup, bitstream_id->text);
        if (bitstream == nullptr || bitstream->path.empty()) {
            error = format("Missing settings for bitstream ID %s.", bitstream_id->text.c_str());
            return false;
        }
        // Only the first path element of the bitstream is examined.
        PGM_COMMON_XML_PFG_PATH* path = bitstream->path.front();
        const FIO_PATH file(path->text);
        const DIZ_IVOICE* device = nullptr;
        std::string device_name;
        if (!precheck_input_file(file, &device, device_name, error, true)) return false;
        // Files with these extensions skip the device, family and input type tests, but their
        // signing and encryption settings are still checked below.
        if (!has_extension(file.fullpath(), {".cdf", ".ekp", ".bky", ".bek", ".fuse", ".ccert"})) {
            // The precheck can succeed without finding a device, and the family test below
            // dereferences this pointer.
            if (device == nullptr) {
                error = parse_failure(file);
                return false;
            }
            if (!PFG_DB_UTIL::is_supported_family(device->get_family_type())) {
                error = format("Device %s is not supported.", device_name.c_str());
                return false;
            }
            if (!has_type(input_types, fio_get_file_type(file))) {
                error = format("Input file type '%s' is not supported by the specified output file type.",
                               fio_get_extension_string(fio_get_extension_type(file)).c_str());
                return false;
            }
        }
        // Signing is judged first; if it fails, the encryption check does not run and cannot
        // replace the error text.
        return check_bitstream_signing_settings(setup, path, error) && check_bitstream_encryption_settings(path, error);
    }();
    // Each failing branch writes a text and no passing one does, so this flag comes out as the
    // opposite of the result.
    settings_fault = !error.empty();
    return ok;
}

bool PFG_UTIL::check_bitstream_signing_settings(PGM_COMMON_XML_PFG_PFG* setup, PGM_COMMON_XML_PFG_PATH* path,
                                                std::string& error)
{
    if (setup == nullptr || path == nullptr) fail("setup != NULL && path != NULL", __LINE__);
    // With signing off the remaining signing fields are not looked at, so a leftover PEM path or a
    // set sign_later does no harm here.
    if (path->signing == PGM_XML_ENUM_OFF) return true;
    if (path->sign_later) {
        error = "The signing and sign_later options cannot both be enabled at the same time";
        return false;
    }
    if (path->signing_pem_file.empty()) {
        error = "Missing pem file";
        return false;
    }
    if (!check_file_exist(path->signing_pem_file, error)) return false;
    PGM_COMMON_XML_PFG_OUTPUT_FILE* output = first(PFG_FILE_ASSISTANT::get_output_file_elements(setup));
    // The BKY file is required only if the first output is of the helper RBF type. Without an
    // output, or with another type, the PEM file is enough.
    if (output == nullptr || PFG_DB_UTIL::get_pfg_file_type_enum(output->type) != PFG_FILE_TYPE_HELPER_RBF) return true;
    if (path->bky_file.empty()) {
        error = "Missing bky file";
        return false;
    }
    return check_file_exist(path->bky_file, error);
}

bool PFG_UTIL::check_bitstream_encryption_settings(PGM_COMMON_XML_PFG_PATH* path, std::string& error)
{
    if (path == nullptr) fail("path != NULL", __LINE__);
    // Encryption needs both the key file and the key itself; either one alone is refused.
    if (path->encryption && (path->key_file1.empty() || path->key1.empty())) {
        error = "Missing key_file or key is not set.";
        return false;
    }
    // Finalizing now excludes finalizing later and needs an existing BEK file. A BEK file without
    // this option is refused as well, instead of being silently ignored.
    if (path->finalize_encryption) {
        if (path->finalize_encryption_later) {
            error =
                "The finalize_encryption and finalize_encryption_later options cannot both be enabled at the same "
                "time";
            return false;
        }
        if (path->bek_file.empty()) {
            error = "Missing BEK file";
            return false;
        }
        if (!check_file_exist(path->bek_file, error)) return false;
    } else if (!path->bek_file.empty()) {
        error = "BEK file is specified but finalize encryption option is not enabled";
        return false;
    }
    // Postponing the finalization is accepted only together with sign_later, whatever the
    // encryption option says.
    if (path->finalize_encryption_later && !path->sign_later) {
        error = "Cannot skip encryption finalization if signing is enabled";
        return false;
    }
    return true;
}

// Judges the settings only: the element must exist, its keyword must map to a file type, and the
// output must accept that type. The raw file itself is not opened.
bool PFG_UTIL::check_raw_file(PGM_COMMON_XML_PFG_PFG* setup, PGM_COMMON_XML_PFG_RAW_FILE_ID* raw_file_id,
                              const std::vector<FIO_FILE_TYPE>& input_types, std::string& error)
{
    if (setup == nullptr || raw_file_id == nullptr) fail("setup != NULL && raw_file_id != NULL", __LINE__);
    PGM_COMMON_XML_PFG_RAW_FILE* raw =
        setup->raw_files.empty() ? nullptr : PFG_FILE_ASSISTANT::get_raw_file_element(setup, raw_file_id->text);
    if (raw == nullptr) {
        error = format("Missing raw file setting for raw_file_id %s", raw_file_id->text.c_str());
        return false;
    }
    const FIO_FILE_TYPE type = raw_file_input_type(raw->type);
    if (type == FIO_FILE_TYPE_NONE) {
        error = format("Unrecogized raw file type %d", static_cast<int>(raw->type));
        return false;
    }
    // The message prints the number of the setup keyword, not the file type that was looked up in
    // the list.
    if (!has_type(input_types, type)) {
        error = format("Unrecognized input file type %d", static_cast<int>(raw->type));
        return false;
    }
    return true;
}

// Tests run from cheap to costly: readable and not empty, whole 4 KiB blocks, the fixed layout,
// then the full bitstream analysis.
bool PFG_UTIL::check_boot_info(std::string path, std::string& error)
{
    error.clear();
    const std::vector<uint8_t> bytes = read_whole_file(path, MAX_BOOT_INFO_BYTES);
    if (bytes.empty()) {
        error = format("Fail to read %s or the file is empty", path.c_str());
        return false;
    }
    // 8192 bytes pass as two blocks, while 8200 leave a remainder of 8 and are refused.
    if (bytes.size() % 4096 != 0) {
        error = format("File size is %llu bytes, which is not multiple of 4K bytes",
                       static_cast<unsigned long long>(bytes.size()));
        return false;
    }
    bool ok = boot_info_layout_holds(bytes);
    if (ok) {
        // Runs only once the layout holds. Its detailed reason goes to the debug output alone; the
        // caller gets the same general message as for a bad layout.
        const std::string reason = BITASM_MGR::analyze_bitstream(path);
        if (!reason.empty()) {
            pfg_debug_print(2, "Pfg error: %s", reason.c_str());
            ok = false;
        }
    }
    if (!ok) error = "Invalid boot info file format.";
    return ok;
}

// Unlike the checks above, which hand their text back, this one posts the message itself and
// returns only the verdict.
bool PFG_UTIL::check_integrity(FIO_PATH path)
{
    const std::string message = integrity_fault(path);
    if (message.empty()) return true;
    post(pfg_msg_integrity_check_error(message));
    return false;
}
