// Programming-record files (.pcf): the header check, the record parser with
// its section readers, the record archives (one per device, "<name>_pcf.ddb"
// beside the files) and the lookup of a device's records by its
// programming-data name: archive first, the file when the archive is missing
// or damaged.
//
// Every section is checked against its record and every record against the
// file before anything is read, so a truncated or corrupted file is refused
// with a message instead of being read past its end.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core_fileio.h"
#include "core_general.h"
#include "core_messages.h"
#include "persist_db.h"
#include "pgmio_msg.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_support.h"

namespace {

// Source name handed to PGMIO_CHECK and pgmio_internal_error throughout the server, so a failed
// check says where it was raised.
const char* const SOURCE_PCF_DATA_SERVER = "pgm/pgmio/pgmio_pcf_data_server";

// Reports a damaged file or archive, with a generic label when the caller has no name for it. The
// message object is owned here: it is posted and then deleted. A null result from the message
// factory is passed over, so the report is dropped and the caller carries on.
void post_corrupted(const std::string& file_name, const std::string& detail)
{
    MSG_E* msg = pgmio_msg_corrupted_file(file_name.empty() ? std::string("<programming-record file>") : file_name,
                                          "corrupted", detail);
    if (msg) {
        msg->post();
        delete msg;
    }
}

// Same ownership as post_corrupted, for a path that was not found, could not be opened or was
// refused as a name.
void post_file_io_error(const std::string& path)
{
    MSG_E* msg = pgmio_msg_file_io_error(path);
    if (msg) {
        msg->post();
        delete msg;
    }
}

// A database error other than a missing archive, as a message naming the
// archive file. Old-version archives are not reported: they are rebuilt.
void post_database_error(const std::string& archive_file, const PDB_EXCEPTION& error)
{
    // A missing archive is silent because get_pcf_file_info goes on to the .pcf file in that case.
    // Codes without a case of their own are reported with the text of the exception.
    switch (error.get_errc()) {
        case PDB_INVALID_PATH_ERRC:
        case PDB_OLD_VERSION_ERRC:
            return;
        case PDB_IO_ERRC:
            post_file_io_error(archive_file);
            return;
        default:
            post_corrupted(archive_file, error.what());
            return;
    }
}

// Formats offsets for the refusal messages, for example 255 as "0xFF". The longest result is "0x",
// 16 digits and the terminator, 19 bytes, so the buffer has room to spare.
std::string hex(std::uint64_t value)
{
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), "0x%llX", static_cast<unsigned long long>(value));
    return buffer;
}

// The 48-byte header of one record.
struct RECORD_HEADER {
    // Length of the whole record in bytes, this header included. The parser adds it to the
    // record's start to find the next record.
    std::uint32_t size = 0;
    std::uint16_t n_fields = 0;
    // Sizes two sections: there is one parameter block per silicon ID, and the ID section holds
    // n_sid_values times sid_length 16-bit words. Three IDs of length 4 make 12 words, or 24
    // bytes.
    std::uint16_t n_sid_values = 0;
    std::uint16_t n_exceptions = 0;
    // Kinds 0 and 1 are read in full; for other values the parser reads nothing but the data
    // fields.
    std::uint16_t format_kind = 0;
    std::uint16_t n_jedec_fields = 0;
    std::uint16_t sid_length = 0;
    std::uint16_t sequence_length = 0;
    std::uint16_t flags = 0;
    // This and the other section offsets count from the start of the record, not of the file. The
    // parser adds the record's start before it seeks.
    std::uint32_t field_offset = 0;
    std::uint32_t sid_offset = 0;
    std::uint32_t parameter_offset = 0;
    std::uint32_t exception_offset = 0;
    std::uint32_t jedec_offset = 0;
    std::uint32_t sequence_offset = 0;
    // Nonzero when another record begins right after this one; zero ends the walk through the
    // file.
    std::uint32_t more = 0;
};

bool read_record_header(FIO_BIN_IFILE& file, RECORD_HEADER& h)
{
    // The order of these reads is the file layout: one 32-bit size, eight 16-bit values and seven
    // 32-bit values, 4 + 16 + 28 = 48 bytes. Moving one shifts the meaning of those after it. A
    // short read shows in the stream state, which is tested once after the last value.
    file >> h.size >> h.n_fields >> h.n_sid_values >> h.n_exceptions >> h.format_kind >> h.n_jedec_fields >>
        h.sid_length >> h.sequence_length >> h.flags >> h.field_offset >> h.sid_offset >> h.parameter_offset >>
        h.exception_offset >> h.jedec_offset >> h.sequence_offset >> h.more;
    return file.good();
}

// Whether a section of count entries of entry_size bytes at offset lies
// inside the record body (after the header) of record_size bytes.
bool section_fits(std::uint32_t offset, std::uint64_t count, std::uint64_t entry_size, std::uint32_t record_size)
{
    // An empty section passes whatever its offset holds, since there is no entry to read there.
    if (count == 0) return true;
    if (offset < PGMIO_PCF_DATA_SERVER::RECORD_HEADER_SIZE) return false;
    // The sum is formed in 64 bits, so a large count cannot wrap round to a small end position.
    // With offset 48 and ten entries of 16 bytes the section ends at 208: a record of 208 bytes
    // passes, one of 207 is refused.
    return static_cast<std::uint64_t>(offset) + count * entry_size <= record_size;
}

}  // namespace

// ---------------------------------------------------------------------------
// Entry readers
// ---------------------------------------------------------------------------
bool PGMIO_PCF_FIELD::get_fielddata(FIO_BIN_IFILE& file)
{
    // The trailing reserved word is read and dropped so that the next entry starts at its proper
    // place.
    std::uint16_t reserved = 0;
    file >> m_start_col >> m_start_row >> m_n_cols >> m_n_rows >> m_mask >> m_flags >> m_start_offset >> reserved;
    // A partly read entry is reset to its defaults, so a failure leaves no mixture of old and new
    // values behind.
    if (!file.good()) {
        *this = PGMIO_PCF_FIELD();
        return false;
    }
    return true;
}

bool PGMIO_PCF_EXCEP::get_excepdata(FIO_BIN_IFILE& file)
{
    // Unlike a data field, an exception entry ends with its last value and has no reserved word to
    // skip.
    file >> m_col >> m_row >> m_mask >> m_array_addr;
    if (!file.good()) {
        *this = PGMIO_PCF_EXCEP();
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// File header
// ---------------------------------------------------------------------------
bool PGMIO_PCF_DATA_SERVER::ge_fread_header(FIO_BIN_IFILE& file)
{
    char name[7] = {};
    std::int16_t version = 0;
    const bool ok = file.read(name, 6);
    file >> version;
    if (ok && file.good()) {
        // Zero padding is cut off before the comparison, so "PCF" followed by three zero bytes is
        // accepted like "pcf".
        std::string kind(name, strnlen(name, 6));
        // Once the name matches, the version alone decides and the stream stays where it is,
        // behind the header. The rewind below is for files with another name or a short header.
        if (pgmio_lower(kind) == "pcf") return version == FILE_VERSION;
    }
    file.clear();
    file.seek(0);
    return false;
}

// ---------------------------------------------------------------------------
// Section readers
// ---------------------------------------------------------------------------
namespace {

// count entries at offset, each made by read_one (empty once the file
// ends), or nothing when one cannot be read.
template <class T, class READ>
std::vector<T*>* read_entries(FIO_BIN_IFILE& file, std::uint32_t offset, std::uint32_t count, READ read_one)
{
    if (!file.seek(offset)) return nullptr;
    // The entries stay in smart pointers until the whole section has been read, so an early return
    // frees those read so far and the caller never sees a partial list.
    std::vector<std::unique_ptr<T>> entries;
    entries.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::unique_ptr<T> entry = read_one(file);
        if (!entry) return nullptr;
        entries.push_back(std::move(entry));
    }
    // Space is reserved before any entry gives up its pointer, so the push_back calls need not
    // reallocate and cannot lose an entry already released.
    auto* list = new std::vector<T*>();
    list->reserve(count);
    for (auto& entry : entries) list->push_back(entry.release());
    return list;
}

// count 16-bit words at offset, or nothing when the file ends first.
std::uint16_t* read_words(FIO_BIN_IFILE& file, std::uint32_t offset, std::uint32_t count)
{
    if (!file.seek(offset)) return nullptr;
    // A count of zero still yields a non-null array. Callers depend on that, because they take a
    // null pointer as a failed read and would refuse a record with an empty section.
    std::unique_ptr<std::uint16_t[]> words(new std::uint16_t[count]());
    for (std::uint32_t i = 0; i < count; ++i) file >> words[i];
    return file.good() ? words.release() : nullptr;
}

}  // namespace

bool PGMIO_PCF_DATA_SERVER::read_field(FIO_BIN_IFILE& file, std::uint32_t offset, std::uint32_t count,
                                       PGMIO_PCF_FILE_INFO* info)
{
    // The lambda turns an unreadable entry into null, which makes read_entries give up the
    // section. The record is changed only after the complete list exists.
    auto* list = read_entries<PGMIO_PCF_FIELD>(file, offset, count, [](FIO_BIN_IFILE& f) {
        auto field = std::make_unique<PGMIO_PCF_FIELD>();
        return field->get_fielddata(f) ? std::move(field) : nullptr;
    });
    if (!list) return false;
    info->set_pcf_field_list(list);
    return true;
}

// Reads one block per silicon ID: its flags, N_SETTINGS 16-bit settings, then a reserved word.
// set_setting maps the position to a named member, so the order of the settings macro is also the
// order in the file and must not be changed. The blocks are handed to the record after the last
// one was read without error.
bool PGMIO_PCF_DATA_SERVER::read_parameters(FIO_BIN_IFILE& file, std::uint32_t offset, std::uint32_t count,
                                            PGMIO_PCF_FILE_INFO* info)
{
    if (!file.seek(offset)) return false;
    std::unique_ptr<PGMIO_PCF_PARAMETERS[]> blocks(new PGMIO_PCF_PARAMETERS[count]());
    for (std::uint32_t i = 0; i < count; ++i) {
        PGMIO_PCF_PARAMETERS& block = blocks[i];
        file >> block.flags;
        for (std::size_t s = 0; s < PGMIO_PCF_PARAMETERS::N_SETTINGS; ++s) {
            std::uint16_t value = 0;
            file >> value;
            block.set_setting(s, value);
        }
        std::uint16_t reserved = 0;
        file >> reserved;
        if (!file.good()) return false;
    }
    info->set_parameters(blocks.release());
    return true;
}

bool PGMIO_PCF_DATA_SERVER::read_exception_list(FIO_BIN_IFILE& file, std::uint32_t offset, std::uint32_t count,
                                                PGMIO_PCF_FILE_INFO* info)
{
    auto* list = read_entries<PGMIO_PCF_EXCEP>(file, offset, count, [](FIO_BIN_IFILE& f) {
        auto entry = std::make_unique<PGMIO_PCF_EXCEP>();
        return entry->get_excepdata(f) ? std::move(entry) : nullptr;
    });
    if (!list) return false;
    info->set_pcf_excep_list(list);
    return true;
}

bool PGMIO_PCF_DATA_SERVER::read_jedec(FIO_BIN_IFILE& file, std::uint32_t offset, std::uint32_t count,
                                       PGMIO_PCF_FILE_INFO* info)
{
    auto* list = read_entries<PGMIO_PCF_JEDEC>(file, offset, count, [](FIO_BIN_IFILE& f) {
        // One entry takes 16 bytes: four 16-bit values, the reserved word among them, then two
        // 32-bit values.
        std::uint16_t col = 0, row = 0, n = 0, reserved = 0;
        std::uint32_t mask = 0, flags = 0;
        f >> col >> row >> n >> reserved >> mask >> flags;
        // One count serves both directions: vertical runs count rows,
        // horizontal runs count columns.
        return f.good() ? std::make_unique<PGMIO_PCF_JEDEC>(col, row, n, n, mask, flags) : nullptr;
    });
    if (!list) return false;
    info->set_pcf_jedec_list(list);
    return true;
}

bool PGMIO_PCF_DATA_SERVER::read_sequence(FIO_BIN_IFILE& file, std::uint32_t offset, std::uint32_t count,
                                          PGMIO_PCF_FILE_INFO* info)
{
    std::uint16_t* words = read_words(file, offset, count);
    if (!words) return false;
    info->set_sequence(words);
    return true;
}

// Here count is the number of 16-bit words, that is IDs times words per ID, and not the number of
// IDs. The record stores the words as one flat array.
bool PGMIO_PCF_DATA_SERVER::read_sid(FIO_BIN_IFILE& file, std::uint32_t offset, std::uint32_t count,
                                     PGMIO_PCF_FILE_INFO* info)
{
    std::uint16_t* words = read_words(file, offset, count);
    if (!words) return false;
    info->set_sid_values(words);
    return true;
}

// ---------------------------------------------------------------------------
// Record parser
// ---------------------------------------------------------------------------
PGMIO_PCF_FILE_INFO_LIST* PGMIO_PCF_DATA_SERVER::examine_control_file(FIO_BIN_IFILE& file, const std::string& file_name)
{
    // The list owns the records pushed into it, so refuse can free everything at one stroke. One
    // bad record therefore discards the good ones before it as well, and the caller gets either
    // the complete file or null.
    auto* result = new PGMIO_PCF_FILE_INFO_LIST();
    auto refuse = [&](const std::string& detail) -> PGMIO_PCF_FILE_INFO_LIST* {
        post_corrupted(file_name, detail);
        pgmio_delete_pcf_file_info_list(result);
        return nullptr;
    };

    // Without a known size the reads themselves stop at the end.
    const std::uint64_t file_size = file.size() ? file.size() : UINT64_MAX;
    // Records lie back to back from here. The position is kept in 64 bits so that adding up record
    // sizes does not wrap.
    std::uint64_t start = FILE_HEADER_SIZE;
    bool status = false;
    for (unsigned index = 1;; ++index) {
        const std::string where = "record " + std::to_string(index) + " at offset " + hex(start);
        if (start + RECORD_HEADER_SIZE > file_size) return refuse(where + " lies past the end of the file");

        RECORD_HEADER h;
        if (!file.seek(start) || !read_record_header(file, h))
            return refuse(where + ": the record header cannot be read");
        // This check also guarantees progress: a record of size 0 that announced a successor would
        // be read again and again from the same offset.
        if (h.size < RECORD_HEADER_SIZE)
            return refuse(where + ": record size " + std::to_string(h.size) + " is below the " +
                          std::to_string(RECORD_HEADER_SIZE) + "-byte record header");
        if (start + h.size > file_size) return refuse(where + " runs past the end of the file");

        const bool known_kind = h.format_kind <= 1;
        // Widened before multiplying: two 16-bit values are promoted to int, and 65535 * 65535
        // does not fit in one.
        const std::uint64_t n_sid_words = static_cast<std::uint64_t>(h.sid_length) * h.n_sid_values;
        struct SECTION {
            const char* name;
            std::uint32_t offset;
            std::uint64_t count;
            std::uint64_t entry_size;
            bool read;
        } sections[] = {
            {"data fields", h.field_offset, h.n_fields, FIELD_ENTRY_SIZE, true},
            {"parameter blocks", h.parameter_offset, h.n_sid_values, PGMIO_PCF_PARAMETERS::FILE_BLOCK_SIZE, known_kind},
            {"exception entries", h.exception_offset, h.n_exceptions, EXCEPTION_ENTRY_SIZE, known_kind},
            {"JEDEC-map entries", h.jedec_offset, h.n_jedec_fields, JEDEC_ENTRY_SIZE, known_kind},
            {"sequence", h.sequence_offset, h.sequence_length, 2, known_kind},
            {"silicon-ID values", h.sid_offset, n_sid_words, 2, known_kind},
        };
        // Sections that will not be read are not checked either, so a record of unknown kind can
        // still supply its data fields. The record object is created after these checks have
        // passed.
        for (const SECTION& s : sections) {
            if (s.read && !section_fits(s.offset, s.count, s.entry_size, h.size))
                return refuse(where + ": the " + std::string(s.name) + " section (offset " + hex(s.offset) + ", " +
                              std::to_string(s.count) + " entries) lies outside the record");
        }

        // Pushed before it is filled, so that refuse also frees a record whose reading stops
        // halfway.
        auto* info = new PGMIO_PCF_FILE_INFO();
        result->push_back(info);
        const std::uint64_t base = start;
        if (!read_field(file, static_cast<std::uint32_t>(base + h.field_offset), h.n_fields, info))
            return refuse(where + ": the data fields cannot be read");
        // These counts must agree with the arrays read for the record, since its copying and
        // comparison take the array lengths from them.
        info->set_n_fields(h.n_fields);
        info->set_n_sid_values(h.n_sid_values);
        info->set_n_exceptions(h.n_exceptions);
        info->set_n_jedec_fields(h.n_jedec_fields);
        info->set_sid_length(h.sid_length);
        info->set_sequence_length(h.sequence_length);
        info->set_flags(h.flags);

        if (known_kind) {
            const bool ok =
                read_parameters(file, static_cast<std::uint32_t>(base + h.parameter_offset), h.n_sid_values, info) &&
                read_exception_list(file, static_cast<std::uint32_t>(base + h.exception_offset), h.n_exceptions,
                                    info) &&
                read_jedec(file, static_cast<std::uint32_t>(base + h.jedec_offset), h.n_jedec_fields, info) &&
                read_sequence(file, static_cast<std::uint32_t>(base + h.sequence_offset), h.sequence_length, info) &&
                read_sid(file, static_cast<std::uint32_t>(base + h.sid_offset), static_cast<std::uint32_t>(n_sid_words),
                         info);
            if (!ok) return refuse(where + ": a section cannot be read");
        }
        // The kind of the last record decides. An unknown kind in the middle is kept with its data
        // fields and the walk goes on, while a file that ends with one is refused.
        status = known_kind;
        if (h.more == 0) {
            if (!status) return refuse(where + ": unknown record format kind " + std::to_string(h.format_kind));
            break;
        }
        start += h.size;
    }
    return result;
}

// ---------------------------------------------------------------------------
// Lookup by programming-data name
// ---------------------------------------------------------------------------
bool PGMIO_PCF_DATA_SERVER::is_valid_pcf_name(const std::string& name)
{
    if (name.empty() || name == "." || name == "..") return false;
    // The length 4 is given because the set contains a zero byte; built from the bare literal, the
    // string would end in front of it and names with an embedded zero would pass.
    if (name.find_first_of(std::string("/\\:\0", 4)) != std::string::npos) return false;
    // This keeps a name within the programmer folder and refuses harmless forms such as "a..b"
    // along with it.
    return name.find("..") == std::string::npos;
}

std::string PGMIO_PCF_DATA_SERVER::get_programmer_dir()
{
    return gen_get_device_db_fullpath() + "/programmer";
}

// True means that the file exists and its header was accepted. The records can still be null then,
// when examine_control_file refused the contents, so callers must test the pointer too. Without a
// records argument the parse serves as a check and the list is freed. A missing file returns false
// without a message, unlike the other failures.
bool PGMIO_PCF_DATA_SERVER::read_from_file(const std::string& name, bool under_db, PGMIO_PCF_FILE_INFO_LIST** records)
{
    if (records) *records = nullptr;
    std::string path = name;
    if (under_db) {
        if (!is_valid_pcf_name(name)) {
            post_file_io_error(name);
            return false;
        }
        path = get_programmer_dir() + "/" + name;
    }
    if (path.find(".pcf") == std::string::npos) path += ".pcf";
    if (!FIO_FILE_SYSTEM::exists(path)) return false;

    FIO_BIN_IFILE file;
    if (!file.open(FIO_PATH(path))) {
        post_file_io_error(path);
        return false;
    }
    if (!ge_fread_header(file)) {
        MSG_E* msg = pgmio_msg_invalid_file(path, "programming-record");
        if (msg) {
            msg->post();
            delete msg;
        }
        return false;
    }
    PGMIO_PCF_FILE_INFO_LIST* list = examine_control_file(file, path);
    if (records)
        *records = list;
    else
        pgmio_delete_pcf_file_info_list(list);
    return true;
}

// ---------------------------------------------------------------------------
// Record archives
// ---------------------------------------------------------------------------
thread_local PDB_ARCHIVE* PGMIO_PCF_DATA_SERVER::s_pcf_db = nullptr;
// Both statics are per thread, so each thread works with its own open archive. In read-only mode
// init_pcf creates no archive and returns false after a database error.
thread_local bool PGMIO_PCF_DATA_SERVER::s_read_only = true;

namespace {

const char* const ROOT_TYPE = "class PGMIO_PCF_ENTRY";
const char* const ROOT_FIELD = "ptr";

// A programming-data name without a trailing ".pcf" (the last four
// characters go when the name holds ".pcf").
std::string without_pcf_extension(std::string name)
{
    if (name.find(".pcf") != std::string::npos && name.size() >= 4) name.erase(name.size() - 4);
    return name;
}

// The records do not own their preservation masks; those that come out of
// an archive are kept here for the rest of the process (any thread's).
void keep_preservation_infos(const PGMIO_PCF_ENTRY* entry)
{
    static std::mutex lock;
    static std::vector<std::unique_ptr<PGMIO_PRESERVATION_INFO>> kept;
    if (!entry || !entry->m_file_info) return;
    const std::lock_guard<std::mutex> guard(lock);
    // Several records of one entry may point to the same mask. The set lets it be taken over once;
    // two owners would free it twice.
    std::set<const PGMIO_PRESERVATION_INFO*> seen;
    for (const PGMIO_PCF_FILE_INFO* info : *entry->m_file_info) {
        PGMIO_PRESERVATION_INFO* mask = info ? info->get_preservation_info() : nullptr;
        if (mask && seen.insert(mask).second) kept.emplace_back(mask);
    }
}

}  // namespace

std::string PGMIO_PCF_DATA_SERVER::get_archive_path(const std::string& name)
{
    // Only the base name counts: archives always go to the programmer folder.
    std::string base = name;
    const std::size_t slash = base.find_last_of("/\\");
    if (slash != std::string::npos) base.erase(0, slash + 1);
    // Lower-casing comes first, so an upper-case extension is cut off too: "X/Abc.PCF" ends up as
    // "abc_pcf" in the programmer folder. A name that is unusable afterwards gives an empty path,
    // which init_pcf reports.
    base = without_pcf_extension(pgmio_lower(base));
    if (!is_valid_pcf_name(base)) return std::string();
    return get_programmer_dir() + "/" + base + "_pcf";
}

// Loads the archive entry of a device. *entry must be null or owned by the caller, because it is
// deleted first. After a database error it holds a new, empty entry, so null means that the name
// was unusable. The archive stays open in s_pcf_db until end_read or end_write, and end_write
// depends on that.
bool PGMIO_PCF_DATA_SERVER::init_pcf(const std::string& name, PGMIO_PCF_ENTRY** entry)
{
    PGMIO_CHECK(SOURCE_PCF_DATA_SERVER, entry != NULL);
    end_read();
    delete *entry;
    *entry = nullptr;

    const std::string path = get_archive_path(name);
    if (path.empty()) {
        post_file_io_error(name);
        return false;
    }
    s_pcf_db = new PDB_ARCHIVE();
    s_pcf_db->open(path);
    try {
        PGMIO_PCF_ENTRY* read = nullptr;
        pdb_read_ptr(*s_pcf_db, "", PDB_DDB_SEG_BASE::extension(), ROOT_TYPE, ROOT_FIELD, read, PGMIO_MODULE);
        // An archive without a root object is turned into a database error here, so that it takes
        // the same recovery path as a damaged one.
        if (!read) throw PDB_EXCEPTION(PDB_CORRUPT_ERRC, "the archive " + s_pcf_db->file_path() + " holds no entry");
        keep_preservation_infos(read);
        *entry = read;
        return true;
    } catch (const PDB_EXCEPTION& error) {
        post_database_error(s_pcf_db->file_path(), error);
        // The next write replaces whatever the archive held.
        if (!s_read_only && error.get_errc() != PDB_INVALID_PATH_ERRC) s_pcf_db->create(path);
        *entry = new PGMIO_PCF_ENTRY();
        return !s_read_only;
    }
}

// Takes over the list in both outcomes. The result of init_pcf is not used: it is also false for
// an empty entry in read-only mode, and such an entry can still receive the records. What counts
// is whether an entry exists.
bool PGMIO_PCF_DATA_SERVER::insert_pcf_file_info(const std::string& name, PGMIO_PCF_FILE_INFO_LIST* list,
                                                 PGMIO_PCF_ENTRY** entry)
{
    PGMIO_CHECK(SOURCE_PCF_DATA_SERVER, entry != NULL);
    init_pcf(name, entry);
    if (!*entry) {
        pgmio_delete_pcf_file_info_list(list);
        return false;
    }
    return (*entry)->insert_pcf_file_info(list);
}

// Closes this thread's archive. Calling it with none open does nothing, so the other methods call
// it freely.
void PGMIO_PCF_DATA_SERVER::end_read()
{
    delete s_pcf_db;
    s_pcf_db = nullptr;
}

// Must follow init_pcf on the same thread, which leaves the archive open. The archive is closed
// whether or not the write succeeds, while the entry remains the caller's to delete.
bool PGMIO_PCF_DATA_SERVER::end_write(PGMIO_PCF_ENTRY* entry)
{
    PGMIO_CHECK(SOURCE_PCF_DATA_SERVER, s_pcf_db != NULL);
    bool written = false;
    try {
        if (!pdb_write_ptr(*s_pcf_db, "", PDB_DDB_SEG_BASE::extension(), ROOT_TYPE, ROOT_FIELD, entry, 0, 7, 0,
                           PGMIO_MODULE))
            pgmio_internal_error("Didn't Write", SOURCE_PCF_DATA_SERVER, __LINE__);
        written = true;
    } catch (const PDB_EXCEPTION& error) {
        // Whatever went wrong, nothing was written: always say so.
        if (error.get_errc() == PDB_CORRUPT_ERRC || error.get_errc() == PDB_CLASS_ERRC)
            post_corrupted(s_pcf_db->file_path(), error.what());
        else
            post_file_io_error(s_pcf_db->file_path());
    }
    end_read();
    return written;
}

// Imports a .pcf file into its archive when write is set, and otherwise just parses it. The
// records pass to the entry, so deleting the entry frees them; that has to wait until end_write
// has stored them.
bool PGMIO_PCF_DATA_SERVER::read_from_file(const std::string& name, bool write, bool under_db)
{
    PGMIO_PCF_FILE_INFO_LIST* records = nullptr;
    if (!read_from_file(name, under_db, &records)) return false;
    if (!write || !records) {
        pgmio_delete_pcf_file_info_list(records);
        return true;
    }
    const std::string path = under_db ? get_programmer_dir() + "/" + name : name;
    PGMIO_PCF_ENTRY* entry = nullptr;
    if (insert_pcf_file_info(path, records, &entry)) end_write(entry);
    delete entry;
    end_read();
    return true;
}

// The returned list belongs to *entry, so the caller must keep the entry as long as it uses the
// records and must not free the list. *entry has to come in null or owned, and is null again after
// a failure. With close false the archive is still open on return.
PGMIO_PCF_FILE_INFO_LIST* PGMIO_PCF_DATA_SERVER::get_pcf_file_info(const std::string& name, PGMIO_PCF_ENTRY** entry,
                                                                   bool close)
{
    PGMIO_CHECK(SOURCE_PCF_DATA_SERVER, entry != NULL);
    const std::string lower = pgmio_lower(name);
    auto fail = [&]() -> PGMIO_PCF_FILE_INFO_LIST* {
        end_read();
        delete *entry;
        *entry = nullptr;
        return nullptr;
    };
    if (!is_valid_pcf_name(without_pcf_extension(lower))) {
        delete *entry;
        *entry = nullptr;
        post_file_io_error(name);
        return nullptr;
    }

    // The archive first; without records from it, the programming-record file.
    init_pcf(lower, entry);
    if (!*entry || !(*entry)->has_records()) {
        std::string file = get_programmer_dir() + "/" + lower;
        if (file.find(".pcf") == std::string::npos) file += ".pcf";
        if (!FIO_FILE_SYSTEM::exists(file)) {
            post_file_io_error(file);
            return fail();
        }
        PGMIO_PCF_FILE_INFO_LIST* records = nullptr;
        // The pointer tells the outcome: it is null after a bad header as well as after refused
        // contents.
        read_from_file(lower, true, &records);  // a bad file is reported by the reader
        if (!records) return fail();
        if (!*entry) *entry = new PGMIO_PCF_ENTRY();
        (*entry)->insert_pcf_file_info(records);
    }
    if (close) end_read();
    return (*entry)->m_file_info;
}

// Tests for existence only and opens nothing, so a damaged archive or file counts as present and
// the later load can still fail.
bool PGMIO_PCF_DATA_SERVER::is_pcf_file_info_exists(const std::string& name)
{
    const std::string lower = without_pcf_extension(pgmio_lower(name));
    if (!is_valid_pcf_name(lower)) return false;
    // The archive path carries no extension, as init_pcf passes it to the archive in that form;
    // the file-system test needs the full file name.
    const std::string archive = get_archive_path(lower) + PDB_DDB_SEG_BASE::extension();
    if (FIO_FILE_SYSTEM::exists(archive)) return true;
    msg_local_vdebug(PGMIO_MODULE, 2, "The specified database not found on path = %s\n", archive.c_str());
    const std::string file = get_programmer_dir() + "/" + lower + ".pcf";
    if (FIO_FILE_SYSTEM::exists(file)) return true;
    msg_local_vdebug(PGMIO_MODULE, 2, "The specified database not found on path = %s\n", file.c_str());
    return false;
}
