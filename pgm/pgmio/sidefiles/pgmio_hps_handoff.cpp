// HPS handoff files: for every HPS entity named by the assembler, the
// entity's handoff folder under the project directory is emptied and
// refilled with its software-handoff (ISW) files and its HPS I/O
// configuration file, and an "id" file records a cascaded CRC-32 and MD5 of
// them so that the next run can tell whether the preloader needs an update.
//
// Folder handling stays inside the handoff root: entity names are single
// path components, the entity folder must resolve below the root, and
// clearing a folder removes symbolic links themselves without following
// them (and without changing the process's current directory).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "core_fileio.h"
#include "core_general.h"
#include "core_messages.h"
#include "core_settings.h"
#include "core_templates.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_hps_iocsr_access.h"
#include "pgmio_msg.h"
#include "pgmio_support.h"

namespace fs = std::filesystem;

namespace {

// Takes the assembler's string apart into entities and processes them one after another until one
// fails. For each entity the old folder is examined first, because it is then emptied and refilled
// whether or not anything changed; the comparison only decides which message the user gets.
// Copying a handoff file replaces its source path in the entity list by the path of the copy, so
// the digests are taken over the files as delivered. The need_update flag is shared by all
// entities of a run: once set it stays set, and later entities are reported as well.
const char* const SOURCE_HPS_HANDOFF = "pgm/pgmio/pgmio_f2p";
// These three texts are written to the id file and compared literally when it is read back.
// Changing one makes existing id files unrecognised, so the next run reports an update.
const char* const ID_FIRST_LINE = "Do not change the content of this file";
const char* const ID_MD5 = "MD5 : ";
const char* const ID_CRC = "CRC32 : 0x";
constexpr size_t CHUNK_BYTES = 1u << 16;

// Takes ownership of the message and deletes it after posting; a null message is ignored.
template <class MSG>
void post(MSG* msg)
{
    std::unique_ptr<MSG> owned(msg);
    if (owned) owned->post();
}

// Callers build the text before the call, so its cost is paid even with debug off. The flush keeps
// the output complete up to the last step if the process stops.
void trace(bool debug, const std::string& text)
{
    if (debug) std::cout << text << std::flush;
}

// The part after the last "/" or backslash; empty without either.
std::string file_name_of(const std::string& path)
{
    // A bare file name without a folder gives an empty result, which then fails the ".pre." tests
    // of the callers.
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(slash + 1);
}

// The name with its last ".pre" removed (the name holds ".pre.").
std::string without_pre(const std::string& name)
{
    // Skipping four characters keeps the second dot: "emif.pre.xml" becomes "emif.xml". Callers
    // must test for ".pre." first, since npos + 4 wraps to 3 and would append part of the name
    // again.
    const size_t at = name.rfind(".pre.");
    return name.substr(0, at) + name.substr(at + 4);
}

// Only used for trace output, so an error simply gives an empty text.
std::string current_directory()
{
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    return ec ? std::string() : cwd.string();
}

bool is_single_component(const std::string& name)
{
    // Besides separators and the dot names, a NUL byte is refused, because system calls would end
    // the path there and use a different name from the one checked.
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos &&
           name.find('\0') == std::string::npos;
}

fs::path resolved(const std::string& path, std::error_code& ec)
{
    // weakly_canonical also accepts a path whose last parts do not exist yet, which is the case on
    // an entity's first run.
    fs::path p = fs::weakly_canonical(fs::path(path), ec);
    // Left in place, the empty last component would be compared with a real folder name in
    // stays_below and make it fail.
    if (!ec && p.filename().empty()) p = p.parent_path();  // a trailing separator
    return p;
}

// Whether folder resolves to a place below root (symbolic links resolved).
bool stays_below(const std::string& root, const std::string& folder)
{
    std::error_code ec;
    const fs::path r = resolved(root, ec);
    if (ec) return false;
    const fs::path f = resolved(folder, ec);
    if (ec) return false;
    // Compares whole components rather than text, so "/p/handoff2" does not count as below
    // "/p/handoff", although the strings share a prefix.
    auto fi = f.begin();
    for (auto ri = r.begin(); ri != r.end(); ++ri, ++fi)
        if (fi == f.end() || *ri != *fi) return false;
    // At least one component must remain, so the root itself is not accepted as an entity folder.
    return fi != f.end();
}

// Runs the cascaded CRC and the MD5 over one file, chunk by chunk (the file
// is not read whole, and the bit count of a chunk cannot overflow).
bool digest_file(const std::string& path, uint32_t& crc, BTL_MD5& md5, uint32_t& own_crc, std::string* own_md5)
{
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) return false;
    std::unique_ptr<BTL_MD5> single(own_md5 ? new BTL_MD5() : nullptr);
    std::vector<uint8_t> buffer(CHUNK_BYTES);
    own_crc = 0;
    // The last read usually comes up short and ends the loop after its bytes are used: 70000 bytes
    // are read as 65536 and then 4464. A file that fills its chunks exactly, or an empty one, gets
    // a read of 0 bytes and leaves by the break.
    while (in) {
        in.read(reinterpret_cast<char*>(buffer.data()), std::streamsize(buffer.size()));
        const auto n = static_cast<uint32_t>(in.gcount());
        if (n == 0) break;
        crc = PGMIO_F2P::calculate_hps_crc(buffer.data(), n * 8, crc);
        own_crc = PGMIO_F2P::calculate_hps_crc(buffer.data(), n * 8, own_crc);
        md5.update(buffer.data(), n);
        if (single) single->update(buffer.data(), n);
    }
    // Reaching the end sets the stream's fail bit too, so only bad() tells a read error from a
    // normal end.
    if (in.bad()) return false;
    if (single) *own_md5 = single->hex_digest();
    return true;
}

std::string join_folders(const std::vector<std::string>& folders)
{
    std::string text;
    for (size_t i = 0; i < folders.size(); ++i) {
        // Three folders a, b and c come out as "a, ", "b and " and "c" on separate lines.
        if (i != 0) text += (i + 1 == folders.size()) ? " and \n" : ", \n";
        text += folders[i];
    }
    return text;
}

}  // namespace

// False is returned only for an empty string. A skipped run, an unsupported device, a string that
// cannot be parsed and a failed entity all return true, so the result does not tell whether files
// were written.
bool PGMIO_F2P::create_hps_isw(const FIO_PATH& design, const std::string& hps_file_names, const DIZ_IVOICE* device)
{
    const bool debug = cfg_is_on("PGMIO_HPS_ISW_DEBUG", false);
    if (hps_file_names.empty()) {
        post(pgmio_msg_asm_hps_parse_error());
        trace(debug, "No HPS files passed into PGMIO\n");
        return false;
    }
    if (cfg_is_on("PGM_SKIP_HPS_ISW_GENERATION", false)) return true;

    auto element = std::make_unique<PGM_CHAIN_ELEMENT>(device);
    bool hps_first = false;
    // This call also sets hps_first, which later selects the extension of the I/O configuration
    // file.
    if (!pgmio_hps_iocsr_access().support_hps_iocsr(*element, true, &hps_first, false)) return true;

    trace(debug, "\n\nString passed from ASM : " + hps_file_names + "\n\n");
    std::vector<std::vector<std::string>> entities;
    if (!parse_asm_hps_string(debug, hps_file_names, entities)) {
        post(pgmio_msg_asm_hps_parse_error());
        trace(debug, "Fail to parse the string passed by ASM : " + hps_file_names + "\n");
        return true;
    }
    // A successful parse has at least one piece and turns each piece into an entity, so an empty
    // list here would mean the parser broke its contract.
    PGMIO_CHECK(SOURCE_HPS_HANDOFF, !entities.empty(), "hps_count > 0");

    // Declared outside the loop on purpose of the flow below: each entity receives the value the
    // previous one left.
    bool need_update = false;
    std::vector<std::string> folders;
    bool all_done = true;
    for (std::vector<std::string>& entity : entities) {
        std::string folder;
        const bool ok = create_individual_hps_isw(debug, design, entity, need_update, folder, hps_first);
        if (need_update) folders.push_back(folder);
        if (!ok) {
            all_done = false;
            break;
        }
    }
    // The summary is posted only when no entity failed; after a failure the remaining entities are
    // left untouched.
    if (all_done) {
        if (!folders.empty())
            post(pgmio_msg_isw_update(join_folders(folders)));
        else
            post(pgmio_msg_no_isw_update());
    }
    return true;
}

// Expects "#name@file;file;" repeated per entity. "#soc@a/x.pre.c;a/y.pre.h;" gives one entity
// {"soc", "a/x.pre.c", "a/y.pre.h"}. It is all or nothing: one malformed piece clears the list and
// fails the whole string, and so does a trailing "#", which leaves an empty piece.
bool PGMIO_F2P::parse_asm_hps_string(bool debug, const std::string& text,
                                     std::vector<std::vector<std::string>>& entities)
{
    entities.clear();
    if (text.empty() || text[0] != '#') return false;
    std::vector<std::string> pieces;
    size_t start = 1;
    while (true) {
        const size_t next = text.find('#', start);
        pieces.push_back(text.substr(start, next == std::string::npos ? std::string::npos : next - start));
        if (next == std::string::npos) break;
        start = next + 1;
    }
    for (const std::string& piece : pieces) {
        trace(debug, "Parsed HPS String: " + piece + "\n\n");
        const size_t at = piece.find('@');
        if (at == std::string::npos) {
            entities.clear();
            return false;
        }
        std::vector<std::string> entity{piece.substr(0, at)};
        size_t pos = at + 1;
        // A file counts only when a semicolon ends it; text after the last semicolon is dropped.
        for (size_t semi = piece.find(';', pos); semi != std::string::npos; semi = piece.find(';', pos)) {
            entity.push_back(piece.substr(pos, semi - pos));
            pos = semi + 1;
        }
        // The name takes the first place, so fewer than two elements means no file: "soc@x" is
        // refused for its missing semicolon.
        if (entity.size() < 2) {
            entities.clear();
            return false;
        }
        entities.push_back(std::move(entity));
    }
    return true;
}

// Handles one entity from the check of its old state to the new id file. entity[0] is the name and
// the rest are files, whose paths are rewritten to those of the copies. need_update is only ever
// raised here, and folder_out is a path relative to the project, meant for the message.
bool PGMIO_F2P::create_individual_hps_isw(bool debug, const FIO_PATH& design, std::vector<std::string>& entity,
                                          bool& need_update, std::string& folder_out, bool hps_first)
{
    PGMIO_CHECK(SOURCE_HPS_HANDOFF, !design.fullpath().empty() && entity.size() > 1,
                "!path.fullpath().empty() && hps_file_names.size() > 1");
    const std::string& name = entity[0];
    trace(debug, "Entity : " + name + "\n");
    for (size_t i = 1; i < entity.size(); ++i) trace(debug, "   ISW File : " + entity[i] + "\n");
    trace(debug, "\n");

    const std::string project = gen_get_project_dir_path();
    const std::string root = project + "/hps_isw_handoff/";
    const std::string folder = root + name + "/";
    folder_out = "hps_isw_handoff/" + name + "/";
    // The entity name becomes a folder name: one path component that stays
    // inside the handoff root (a name such as "../x" would reach outside).
    if (!is_single_component(name) || !stays_below(root, folder)) {
        post(pgmio_msg_file_io_error(folder));
        trace(debug, "Fail to create HPS DIR " + folder + "\n");
        return false;
    }
    const std::string stem = cfg_is_on("PGMIO_USE_PROJECT_NAME_FOR_HPS_HIOF", false) ? design.base() : name;
    const std::string iocsr_file = folder + stem + (hps_first ? ".periph.rbf" : ".hiof");
    const std::string id_file = folder + "id";

    std::string old_md5;
    std::string old_crc;
    // The old signature must be read before the folder is cleared. If an earlier entity has
    // already raised the flag, both old texts stay empty and are not compared later.
    if (!need_update) need_update = backup_hps_signature(debug, folder, old_md5, old_crc);
    // Stops at the first missing copy, since one is enough to require an update.
    for (size_t i = 1; i < entity.size() && !need_update; ++i)
        if (!check_hps_isw_exist(debug, project, folder, entity[i], need_update)) return false;
    if (!need_update && !FIO_FILE_SYSTEM::exists(iocsr_file)) {
        need_update = true;
        trace(debug, "HIOF File : " + iocsr_file + " does not exist (need update)\n");
    }

    // From here on the old content is gone, even when nothing has changed.
    if (!create_hps_dest_folder(debug, root, folder)) return false;
    for (size_t i = 1; i < entity.size(); ++i)
        if (!create_hps_isw_file(debug, project, folder, entity[i])) return false;
    if (!create_hps_hiof(debug, FIO_PATH(design.fullpath() + ".sof"), iocsr_file)) return false;

    trace(debug, "\nCalculating CRC32 and MD5 ...\n\n");
    // The order, I/O configuration file first and then the entity's files as listed, is part of
    // the signature: the CRC and MD5 are cascaded, so another order gives other values and a
    // needless update message.
    std::vector<std::string> files{iocsr_file};
    files.insert(files.end(), entity.begin() + 1, entity.end());
    uint32_t crc = 0;
    BTL_MD5 md5;
    for (const std::string& file : files) {
        PGMIO_CHECK(SOURCE_HPS_HANDOFF, FIO_FILE_SYSTEM::exists(file.c_str()),
                    "FIO_FILE_SYSTEM::exists(filepath.c_str())");
        FIO_STAT info;
        if (!FIO_FILE_SYSTEM::status(file, &info)) {
            post(pgmio_msg_file_io_error(file));
            trace(debug, file + " is bad\n");
            return false;
        }
        uint32_t own_crc = 0;
        std::string own_md5;
        // The MD5 of a single file is only needed for the trace, so it is calculated only in debug
        // mode.
        if (!digest_file(file, crc, md5, own_crc, debug ? &own_md5 : nullptr)) {
            post(pgmio_msg_file_io_error(file));
            trace(debug, "Unable to open " + file + "\n");
            return false;
        }
        trace(debug, "Process CRC of " + file + "\n");
        trace(debug, "   Individual CRC : " + std::to_string(own_crc) + "\n");
        trace(debug, "   Cascaded CRC : " + std::to_string(crc) + "\n");
        trace(debug, "   Individual MD5 : " + own_md5 + "\n\n");
    }
    const std::string md5_text = md5.hex_digest();
    trace(debug, "Cascaded MD5 : " + md5_text + "\n\n");
    char crc_text[16];
    // The fixed form of eight upper-case digits matters, because the comparison below is between
    // texts: 0x1A2B is written and compared as "00001A2B".
    std::snprintf(crc_text, sizeof crc_text, "%08X", crc);

    // Reached with the flag still down only if the old id was readable and the expected files were
    // present. The MD5 is consulted when the CRCs agree.
    if (!need_update) {
        if (old_crc != crc_text) {
            need_update = true;
            trace(debug, std::string("New CRC32 : ") + crc_text + "\n" + "Old CRC32 : " + old_crc + "\n\n");
        } else if (old_md5 != md5_text) {
            need_update = true;
            trace(debug, "New MD5 : " + md5_text + "\n" + "Old MD5 : " + old_md5 + "\n\n");
        }
    }

    // Written last. If any earlier step fails, the cleared folder has no id file, and the next run
    // takes that as a need for an update.
    trace(debug, "Writing ID file " + id_file + "\n\n");
    const std::string id_text = std::string(ID_FIRST_LINE) + "\n" + ID_MD5 + md5_text + "\n" + ID_CRC + crc_text + "\n";
    FIO_BIN_OFILE out;
    // Closing belongs to the condition, so an error reported only at that point also discards the
    // file.
    if (!out.open(FIO_PATH(id_file)) || !out.write(id_text.data(), id_text.size()) || !out.close()) {
        out.discard();
        post(pgmio_msg_file_io_error(fio_output_error_text(id_file, out.error())));
        trace(debug, "Unable to write out ID file " + id_file + "\n");
        return false;
    }
    return true;
}

// The result means "needs an update", not success: true when the id file is absent, too short or
// not in the expected form, with both texts left empty. False means md5 and crc hold the stored
// values.
bool PGMIO_F2P::backup_hps_signature(bool debug, const std::string& folder, std::string& md5, std::string& crc)
{
    md5.clear();
    crc.clear();
    const std::string path = folder + "id";
    if (!FIO_FILE_SYSTEM::exists(path)) return true;
    trace(debug, "Reading existing ID file " + path + "\n\n");
    std::ifstream in(path);
    std::string lines[3];
    for (std::string& line : lines) {
        if (!in.is_open() || !std::getline(in, line)) return true;
        // Accepts an id file with CRLF line ends, whose carriage return would otherwise spoil the
        // exact comparisons.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Caps what an odd file can bring in; the lines written here are far shorter, the MD5 line
        // having 6 + 32 = 38 characters.
        if (line.size() > 127) line.resize(127);
    }
    const std::string md5_prefix = ID_MD5;
    const std::string crc_prefix = ID_CRC;
    if (lines[0] != ID_FIRST_LINE || lines[1].compare(0, md5_prefix.size(), md5_prefix) != 0 ||
        lines[2].compare(0, crc_prefix.size(), crc_prefix) != 0)
        return true;
    md5 = lines[1].substr(md5_prefix.size());
    crc = lines[2].substr(crc_prefix.size());
    return false;
}

// Two separate answers: false means the file name lacks ".pre." and the entity fails, while a
// missing copy is reported through need_update with a true result.
bool PGMIO_F2P::check_hps_isw_exist(bool debug, const std::string& project, const std::string& folder,
                                    const std::string& isw_file, bool& need_update)
{
    PGMIO_CHECK(SOURCE_HPS_HANDOFF, !need_update, "!need_update");
    // The two parts are joined as they are, with no separator added. create_hps_isw_file forms its
    // source path the same way, and the two must agree for the check to look for the copy that
    // will be made.
    const std::string source = cfg_is_on("PGMIO_HPS_INCLUDE_PROJ_DIR", false) ? project + isw_file : isw_file;
    const std::string name = file_name_of(source);
    if (name.find(".pre.") == std::string::npos) {
        trace(debug, "Cannot find expected \"pre\" naming in the filename " + name + "\n");
        post(pgmio_msg_file_io_error(isw_file));
        return false;
    }
    const std::string copy = without_pre(name);
    need_update = !FIO_FILE_SYSTEM::exists(folder + copy);
    if (need_update) trace(debug, "Post ISW File : " + copy + " does not exist (need update) \n");
    return true;
}

// Leaves an empty folder behind on success: an existing one is cleared, a missing one is created
// along with the root if necessary.
bool PGMIO_F2P::create_hps_dest_folder(bool debug, const std::string& root, const std::string& folder)
{
    std::error_code ec;
    // symlink_status looks at the entry itself, so a link to a folder is not taken for a folder
    // and ends in the refusal below, as does a dangling link.
    const fs::file_status status = fs::symlink_status(fs::path(folder), ec);
    if (fs::is_directory(status)) {
        const bool ok = clear_current_directory(debug, folder);
        if (!ok) {
            post(pgmio_msg_file_io_error(folder));
            trace(debug, "Fail to clear HPS DIR " + folder + "\n");
        }
        trace(debug, "End directory: " + current_directory() + "\n");
        return ok;
    }
    if (fs::exists(status)) {
        // A file or a symbolic link in the folder's place is never used as
        // the folder.
        post(pgmio_msg_file_io_error(folder));
        trace(debug, "Fail to create HPS DIR " + folder + "\n");
        return false;
    }
    if (!fs::is_directory(fs::path(root), ec)) {
        fs::create_directories(fs::path(root), ec);
        // Tests for the folder instead of the result of create_directories, which is also false
        // when there was nothing to create.
        if (!fs::is_directory(fs::path(root), ec)) {
            post(pgmio_msg_file_io_error(root));
            trace(debug, "Fail to create HANDOFF DIR " + root + "\n");
            return false;
        }
    }
    // Also false when the folder has appeared since the status was taken, so only a newly made
    // folder is accepted here.
    if (!fs::create_directory(fs::path(folder), ec)) {
        post(pgmio_msg_file_io_error(folder));
        trace(debug, "Fail to create HPS DIR " + folder + "\n");
        return false;
    }
    return true;
}

// Deletes the contents but keeps the folder itself. Subfolders are handled by recursion, and the
// first entry that cannot be deleted ends the work, leaving the folder partly cleared.
bool PGMIO_F2P::clear_current_directory(bool debug, const std::string& folder)
{
    trace(debug, "Clearing directory " + folder + "\n");
    std::error_code ec;
    // Only a real folder is cleared; a link in its place is not followed.
    if (!fs::is_directory(fs::symlink_status(fs::path(folder), ec))) return false;
    fs::directory_iterator it(fs::path(folder), ec);
    if (ec) return false;
    const bool force = cfg_is_on("PGMIO_FORCE_DELETE_READ_ONLY_FILE", true);
    std::string base = folder;
    if (!base.empty() && base.back() != '/' && base.back() != '\\') base += "/";
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return false;
        const std::string name = it->path().filename().string();
        const std::string full = base + name;
        // Taken without following links, so a link to a folder goes to the file branch and the
        // recursion does not enter its target.
        const fs::file_status status = fs::symlink_status(it->path(), ec);
        bool ok = false;
        const bool is_folder = fs::is_directory(status);
        if (is_folder) {
            ok = clear_current_directory(debug, full + "/");
            // fs::remove deletes a folder only when it is empty, so the recursive call has to
            // succeed first.
            ok = ok && fs::remove(it->path(), ec);
        } else {
            // Some systems refuse to delete a read-only file, so it is made writable first. The
            // limit to regular files matters because fs::permissions follows links and would
            // change the target's permissions.
            if (force && fs::is_regular_file(status))
                fs::permissions(it->path(), fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace,
                                ec);
            // A symbolic link is removed itself; its target stays.
            ok = fs::remove(it->path(), ec);
        }
        trace(debug,
              std::string("Deleting") + (is_folder ? " folder " : " file ") + full + " : " + (ok ? "1" : "0") + "\n");
        if (!ok) return false;
    }
    return true;
}

// Copies the file into the folder under its name without ".pre". On success isw_file becomes the
// path of the copy, which the digest loop then reads; on failure it keeps the original path, and
// the message names that.
bool PGMIO_F2P::create_hps_isw_file(bool debug, const std::string& project, const std::string& folder,
                                    std::string& isw_file)
{
    const std::string source = cfg_is_on("PGMIO_HPS_INCLUDE_PROJ_DIR", false) ? project + isw_file : isw_file;
    bool ok = false;
    if (!FIO_FILE_SYSTEM::exists(source) || source.find(".pre.") == std::string::npos) {
        trace(debug, "Fullpath: " + source + " does not exist or do not have \"pre\" naming\n");
    } else {
        const std::string name = file_name_of(source);
        // The earlier test covers the whole path, so a folder such as "a.pre.b" could satisfy it
        // alone. without_pre needs the marker in the file name itself.
        if (name.find(".pre.") == std::string::npos) {
            trace(debug, "Cannot find expected \"pre\" naming in the filename " + name + "\n");
        } else {
            const std::string target = folder + without_pre(name);
            if (FIO_FILE_SYSTEM::copy(FIO_PATH(source), FIO_PATH(target), true, false)) {
                isw_file = target;
                ok = true;
            } else {
                trace(debug, "Fail to copying file\n");
            }
        }
    }
    if (!ok) post(pgmio_msg_file_io_error(isw_file));
    return ok;
}

bool PGMIO_F2P::create_hps_hiof(bool debug, const FIO_PATH& sof, const std::string& output)
{
    if (!FIO_FILE_SYSTEM::exists(sof)) {
        post(pgmio_msg_partial_missing_file(sof.fullpath()));
        trace(debug, "Fail to generate IOCSR file because fail to find SOF " + sof.fullpath() + "\n");
        return false;
    }
    // Starts without a device; the element is filled from the SOF, so the path has to be set
    // before create_chain_element is called.
    auto element = std::make_unique<PGM_CHAIN_ELEMENT>(nullptr);
    element->set_path(sof);
    PGMIO_HPS_IOCSR_ACCESS& access = pgmio_hps_iocsr_access();
    // Evaluated left to right, so the bitfield and the device support are examined only after the
    // element was created. The third argument of support_hps_iocsr is null because create_hps_isw
    // has already obtained hps_first and the output name is settled.
    if (!PGM_CHAIN_ELEMENT::create_chain_element(element.get(), true, nullptr, true, PGMIO_CONFIG_PS, false, false,
                                                 false) ||
        element->get_bitfield() == nullptr || !access.support_hps_iocsr(*element, true, nullptr, false))
        return false;
    if (!access.write_hps_iocsr_file(*element, output)) {
        post(pgmio_msg_hps_hiof_gen_error());
        return false;
    }
    return true;
}
