// Setup files: reading (schema check, element tree, three adjustments of
// older files) and saving (temporary file beside the target, renamed into
// place), and the small helpers the other PFG_UTIL sources share.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <fstream>
#include <string>
#include <vector>

#include "core_fileio.h"
#include "core_fileio_input.h"
#include "core_settings.h"
#include "pfg_file_assistant.h"
#include "pfg_util_internal.h"
#include "prog_common.h"

namespace {

using namespace PFG_UT;

// A setup file is a few kilobytes; anything near this bound is not one.
constexpr uint64_t MAX_SETUP_FILE_BYTES = uint64_t{16} << 20;
// Lines of a setup file looked at by the relative-addressing adjustment.
constexpr size_t MIN_FILE_OPTIONS_LINE = 12;

// The relative-addressing adjustment: files written before the attribute
// existed give start addresses without saying "use_relative"; they meant
// absolute addresses.
void adjust_relative_addressing(PGM_COMMON_XML_PFG_PFG* root, const std::string& file_name)
{
    std::ifstream in(file_name);
    if (!in) return;
    bool has_use_relative = false;
    bool has_s_addr = false;
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() < MIN_FILE_OPTIONS_LINE || line.find("file_options") == std::string::npos) continue;
        if (line.find("use_relative=") != std::string::npos) has_use_relative = true;
        if (line.find("s_addr=") != std::string::npos) has_s_addr = true;
    }
    if (!has_s_addr || has_use_relative) return;
    for (PGM_COMMON_XML_PFG_OUTPUT_FILE* output : PFG_FILE_ASSISTANT::get_output_file_elements(root))
        if (PGM_COMMON_XML_PFG_FILE_OPTIONS* options = PFG_FILE_ASSISTANT::get_file_options_element(output))
            options->write_attribute_value("use_relative", 0);
}

void adjust_helper_secondary_files(PGM_COMMON_XML_PFG_PFG* root)
{
    for (PGM_COMMON_XML_PFG_OUTPUT_FILE* output : PFG_FILE_ASSISTANT::get_output_file_elements(root))
        for (PGM_COMMON_XML_PFG_SECONDARY_FILE* secondary : PFG_FILE_ASSISTANT::get_secondary_file_elements(output))
            if (secondary->type == PGM_XML_ENUM_QSPI_HELPER_RBF)
                secondary->write_attribute_enum("type", PGM_XML_ENUM_HELPER_RBF);
}

// The factory image of older files reserved too little room after it.
bool adjust_factory_image_space(PGM_COMMON_XML_PFG_PFG* root)
{
    for (PGM_COMMON_XML_PFG_FLASH_DEVICE* device : PFG_FILE_ASSISTANT::get_flash_device_elements(root))
        for (PGM_COMMON_XML_PFG_PARTITION* partition : PFG_FILE_ASSISTANT::get_partition_elements(root, device->id)) {
            if (partition->id != "FACTORY_IMAGE") continue;
            if (partition->e_addr != "auto" || partition->extra_space > 0x3FFFF) return true;
            return PFG_FILE_ASSISTANT::set(root, PFG_CMD_OPT_FLASH_DEVICE,
                                           {{PFG_CMD_PARAM_FLASH_DEVICE_ID, device->id},
                                            {PFG_CMD_PARAM_FLASH_DEVICE_PARTITION_ID, "FACTORY_IMAGE"},
                                            {PFG_CMD_PARAM_FLASH_DEVICE_PARTITION_EXTRA_SPACE, "262144"}});
        }
    return true;
}

// error: the system's reason (errno) of a failed write, 0 when none.
void post_io_error(const std::string& file_name, int error = 0)
{
    post(pfg_msg_file_io_error(fio_output_error_text(file_name, error)));
}

// Writes text to file_name. A regular file (or a new one) is written beside
// itself and renamed into place, so a failed save leaves an earlier file
// whole; anything else (a device, a pipe) is written in place, since a
// rename would replace the node itself. False with errno telling why.
bool write_file(const std::string& file_name, const std::string& text)
{
    struct stat info {};
    const bool exists = ::stat(file_name.c_str(), &info) == 0;
    if (exists && S_ISDIR(info.st_mode)) {
        errno = EISDIR;
        return false;
    }
    if (exists && !S_ISREG(info.st_mode)) {
        const int fd = ::open(file_name.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0) return false;
        const bool written = fio_write_all(fd, text.data(), text.size());
        return ::close(fd) == 0 && written;
    }
    std::string temp;
    const int fd = fio_create_temp_beside(FIO_PATH(file_name).fullpath(), temp);
    if (fd < 0) return false;
    bool written = fio_write_all(fd, text.data(), text.size()) && ::fsync(fd) == 0;
    written = ::close(fd) == 0 && written;
    if (!written) {
        fio_discard_temp(temp);
        return false;
    }
    return fio_commit_temp(temp, FIO_PATH(file_name).fullpath());
}

}  // namespace

namespace PFG_UT {

std::string format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    return text;
}

bool has_extension(const std::string& file, const std::vector<std::string>& extensions)
{
    return !file.empty() && PGM_COMMON::match_extension(file, extensions);
}

std::vector<uint8_t> read_whole_file(const std::string& path, uint64_t max_bytes)
{
    uint64_t size = 0;
    std::unique_ptr<uint8_t[]> bytes(PGM_COMMON::pgm_open_input_bin_file(path, size, max_bytes));
    if (!bytes) return {};
    return std::vector<uint8_t>(bytes.get(), bytes.get() + size);
}

std::string input_named_by(PGM_COMMON_XML_PFG_PFG* setup, const std::string& file)
{
    std::vector<FIO_PATH> inputs = PFG_FILE_ASSISTANT::get_input_file_path(setup);
    for (const PGM_COMMON_XML_PFG_RAW_FILE* raw : PFG_FILE_ASSISTANT::get_raw_file_elements(setup))
        inputs.emplace_back(raw->text);
    for (const FIO_PATH& input : inputs)
        if (!input.fullpath().empty() && fio_same_file(file, input.fullpath())) return input.fullpath();
    return std::string();
}

}  // namespace PFG_UT

std::string PFG_UTIL::get_xsd_file()
{
    return PGM_COMMON::pgm_get_common_programmer() + "xsd/pfg.xsd";
}

bool PFG_UTIL::parse(PGM_COMMON_XML_PFG_PFG** root, const std::string& file_name)
{
    if (root == nullptr) fail("root != NULL", __LINE__);
    if (file_name.empty()) fail("!file_name.empty()", __LINE__);
    *root = nullptr;
    // Mended: a missing setup file (or a folder) was named without the
    // system's reason; the message now says why, e.g. "No such file or directory".
    if (!FIO_FILE_SYSTEM::exists(file_name) || FIO_FILE_SYSTEM::is_directory(file_name)) {
        post(pfg_msg_file_io_error(fio_input_error_text(file_name, MAX_SETUP_FILE_BYTES)));
        return false;
    }
    pfg_debug_print(2, "Parse PFG %s ... ", file_name.c_str());
    // A setup file is untrusted input: its size is bounded before the XML
    // reader sees it.
    FIO_STAT info{};
    if (FIO_FILE_SYSTEM::status(file_name, &info) && static_cast<uint64_t>(info.st_size) > MAX_SETUP_FILE_BYTES) {
        post(pfg_msg_corrupted_file_with_reason(file_name, "The file is too large for a setup file."));
        return false;
    }
    std::string error, warning;
    PGM_COMMON_XML::check_xsd(file_name, get_xsd_file(), error, warning);
    if (!error.empty() || !warning.empty()) {
        post(pfg_msg_corrupted_file_with_reason(file_name, error.empty() ? warning : error));
        return false;
    }
    std::string info_text;
    std::unique_ptr<PGM_COMMON_XML_ELEMENT> tree(
        PGM_COMMON_XML::parse_xml(PGM_COMMON_XML_FILE_PFG, file_name, "", false, error, warning, info_text));
    auto* setup = dynamic_cast<PGM_COMMON_XML_PFG_PFG*>(tree.get());
    // A file the schema accepted yields a setup root; should the reader still
    // refuse it, that is reported like a schema fault rather than assumed away.
    if (setup == nullptr) {
        post(pfg_msg_corrupted_file_with_reason(file_name, error.empty() ? "The file holds no setup." : error));
        return false;
    }
    tree.release();
    *root = setup;
    return parse_post_process(setup, file_name);
}

bool PFG_UTIL::parse_post_process(PGM_COMMON_XML_PFG_PFG* root, std::string file_name)
{
    if (root == nullptr) fail("root != NULL", __LINE__);
    adjust_relative_addressing(root, file_name);
    adjust_helper_secondary_files(root);
    return adjust_factory_image_space(root);
}

namespace {

// Whether the setup's first output kind is one whose setup is never saved.
bool saves_no_setup_file(const std::vector<PFG_FILE_TYPE>& types)
{
    return !types.empty() && PFG_DB::get_cmd_only(types.front()) && !cfg_is_on("PFG_ALWAYS_ALLOW_SAVE_FILE");
}

// The files a run of the setup writes under names the setup gives: each
// output file and the secondary files beside it (one without a name takes
// its output file's).
std::vector<FIO_PATH> named_outputs(PGM_COMMON_XML_PFG_PFG* root)
{
    std::vector<FIO_PATH> paths = PFG_FILE_ASSISTANT::get_output_file_path(root);
    const std::vector<PGM_COMMON_XML_PFG_OUTPUT_FILE*> outputs = PFG_FILE_ASSISTANT::get_output_file_elements(root);
    for (size_t i = 0; i < outputs.size() && i < paths.size(); ++i)
        for (PGM_COMMON_XML_PFG_SECONDARY_FILE* secondary :
             PFG_FILE_ASSISTANT::get_secondary_file_elements(outputs[i])) {
            const PFG_FILE_TYPE type = PFG_DB_UTIL::get_pfg_file_type_enum(secondary->type);
            FIO_PATH side = paths[i];
            side.filename((secondary->name.empty() ? outputs[i]->name : secondary->name) +
                          fio_get_extension_string(PFG_DB::get_fio_ext_enum(type)));
            paths.push_back(side);
        }
    return paths;
}

}  // namespace

// Mended: a setup file named like one of the setup's own files replaced it
// (an input, which the saved setup then named as itself, or an output just
// written); it is refused and nothing is written.
bool PFG_UTIL::check_save_name(PGM_COMMON_XML_PFG_PFG* root, const std::string& file_name)
{
    if (root == nullptr) fail("root != NULL", __LINE__);
    // An output kind that saves no setup file writes nothing: no name to refuse.
    if (saves_no_setup_file(PFG_FILE_ASSISTANT::get_output_file_types(root))) return true;
    std::string named = input_named_by(root, file_name);
    const char* role = "input";
    const std::string target = FIO_PATH(file_name).fullpath();
    // Mended: a setup file named like a secondary file (the map or raw programming data file) replaced it.
    for (const FIO_PATH& output : named_outputs(root)) {
        if (!named.empty()) break;
        if (target == output.fullpath() || fio_same_file(file_name, output.fullpath())) {
            named = output.fullpath();
            role = "output";
        }
    }
    if (named.empty()) return true;
    post(pfg_msg_settings_check_error("Setup file " + target + " is the " + role + " file " + named +
                                      " -- choose another setup file name"));
    return false;
}

bool PFG_UTIL::save(PGM_COMMON_XML_PFG_PFG* root, const std::string& file_name)
{
    if (root == nullptr) fail("root != NULL", __LINE__);
    const std::vector<PFG_FILE_TYPE> types = PFG_FILE_ASSISTANT::get_output_file_types(root);
    if (saves_no_setup_file(types)) {
        post(pfg_msg_file_type_does_not_support_pfg_setup_file(
            fio_get_extension_string(PFG_DB::get_fio_ext_enum(types.front()))));
        return true;
    }
    if (!check_save_name(root, file_name)) return false;
    root->write_attribute_value("version", 1);
    std::string text;
    // Mended: a setup holding a control character XML cannot carry failed to save without a cause.
    if (!PGM_COMMON_XML::write_xml_element(root, text, "", false, false, false)) {
        post(pfg_msg_file_io_error(file_name + ": the setup holds a control character (in a file name or a value), "
                                               "which a setup file cannot carry"));
        return false;
    }
    // Mended: write and close faults were reported as a successful save; the
    // file is now written whole or not at all, and a fault is an error.
    bool saved = !file_name.empty();
    int error = 0;
    if (saved && !write_file(file_name, text + "\n")) {
        error = errno;
        saved = false;
    }
    if (!saved) {
        post_io_error(file_name, error);
        return false;
    }
    post(pfg_msg_pfg_successfully_saved(file_name));
    return true;
}
