// Programming-record files (.pcf): the header check, the record parser with
// its section readers, and the lookup of a device's records by its
// programming-data name.
//
// Every section is checked against its record and every record against the
// file before anything is read, so a truncated or corrupted file is refused
// with a message instead of being read past its end.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <string>

#include "core_fileio.h"
#include "core_general.h"
#include "core_messages.h"
#include "pgmio_msg.h"
#include "pgmio_pcf_info_export.h"

namespace {

// Turns a programming-data name into a list of parsed records. The lower-cased name becomes a path
// under the programmer directory, the file header is checked, and the parser then walks a chain of
// records, each giving its own size and whether another follows. For each record it checks the
// bounds of the sections it will read, then the section readers seek to them and hand complete
// arrays to the record object. That object joins the result list before it is filled, so a failure
// at any point is cleaned up by dropping the list.
const char* const MODULE = "PGMIO";
const char* const SOURCE = "pgm/pgmio/pgmio_pcf_data_server";

std::string to_lower(std::string text)
{
    // The lambda takes unsigned char because tolower is undefined for negative values, which a
    // plain char above 127 can be.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

void post_corrupted(const std::string& file_name, const std::string& detail)
{
    // An empty file name is replaced by a placeholder, so the message still has a subject.
    MSG_E* msg = pgmio_msg_corrupted_file(file_name.empty() ? std::string("<programming-record file>") : file_name,
                                          "corrupted", detail);
    if (msg) {
        msg->post();
        delete msg;
    }
}

std::string hex(std::uint64_t value)
{
    char buffer[32];
    // The longest result is "0x", 16 digits and the terminator, 19 bytes, so the buffer cannot
    // overflow; 48 gives "0x30".
    std::snprintf(buffer, sizeof(buffer), "0x%llX", static_cast<unsigned long long>(value));
    return buffer;
}

// The 48-byte header of one record.
struct RECORD_HEADER {
    // Counts the whole record, header included, so the next record starts this many bytes after
    // the start of this one.
    std::uint32_t size = 0;
    std::uint16_t n_fields = 0;
    // Counts the parameter blocks as well as the silicon-ID values.
    std::uint16_t n_sid_values = 0;
    std::uint16_t n_exceptions = 0;
    // Kinds 0 and 1 are read in full; for others only the data fields are loaded.
    std::uint16_t format_kind = 0;
    std::uint16_t n_jedec_fields = 0;
    std::uint16_t sid_length = 0;
    std::uint16_t sequence_length = 0;
    std::uint16_t flags = 0;
    // This and the other section offsets count from the start of the record, not of the file.
    std::uint32_t field_offset = 0;
    std::uint32_t sid_offset = 0;
    std::uint32_t parameter_offset = 0;
    std::uint32_t exception_offset = 0;
    std::uint32_t jedec_offset = 0;
    std::uint32_t sequence_offset = 0;
    // Zero marks the last record; any other value means one follows directly.
    std::uint32_t more = 0;
};

bool read_record_header(FIO_BIN_IFILE& file, RECORD_HEADER& h)
{
    // The order here is the file layout and must not change: one 4-byte size, eight 2-byte values
    // and seven 4-byte values make 48 bytes.
    file >> h.size >> h.n_fields >> h.n_sid_values >> h.n_exceptions >> h.format_kind >> h.n_jedec_fields >>
        h.sid_length >> h.sequence_length >> h.flags >> h.field_offset >> h.sid_offset >> h.parameter_offset >>
        h.exception_offset >> h.jedec_offset >> h.sequence_offset >> h.more;
    return file.good();
}

// Whether a section of count entries of entry_size bytes at offset lies
// inside the record body (after the header) of record_size bytes.
bool section_fits(std::uint32_t offset, std::uint64_t count, std::uint64_t entry_size, std::uint32_t record_size)
{
    // An empty section passes with any offset, since nothing of it is read.
    if (count == 0) return true;
    // A smaller offset would make the section overlap the record header.
    if (offset < PGMIO_PCF_DATA_SERVER::RECORD_HEADER_SIZE) return false;
    // Computed in 64 bits so that large counts cannot wrap round and pass. At offset 48, 10
    // entries of 16 bytes end at 208, which fits a 208-byte record but not a 207-byte one.
    return static_cast<std::uint64_t>(offset) + count * entry_size <= record_size;
}

}  // namespace

// ---------------------------------------------------------------------------
// Entry readers
// ---------------------------------------------------------------------------
bool PGMIO_PCF_FIELD::get_fielddata(FIO_BIN_IFILE& file)
{
    // Read only to move past it, so that the next entry starts at the right byte.
    std::uint16_t reserved = 0;
    file >> m_start_col >> m_start_row >> m_n_cols >> m_n_rows >> m_mask >> m_flags >> m_start_offset >> reserved;
    // A failed read resets the entry to its defaults, so no half-read values remain.
    if (!file.good()) {
        *this = PGMIO_PCF_FIELD();
        return false;
    }
    return true;
}

bool PGMIO_PCF_EXCEP::get_excepdata(FIO_BIN_IFILE& file)
{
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
    // One byte more than is read, and zeroed, so the name stays terminated even when it fills all
    // six bytes.
    char name[7] = {};
    std::int16_t version = 0;
    const bool ok = file.read(name, 6);
    file >> version;
    if (ok && file.good()) {
        // The name ends at its first zero byte, or after six bytes without one, and its case is
        // ignored: "PCF" padded with zeros matches "pcf".
        std::string kind(name, strnlen(name, 6));
        // A matching name with another version returns false here, without the rewind below.
        if (to_lower(kind) == "pcf") return version == FILE_VERSION;
    }
    // For another name or a failed read, the error state is cleared and the position goes back to
    // the start of the file.
    file.clear();
    file.seek(0);
    return false;
}

// ---------------------------------------------------------------------------
// Section readers
// ---------------------------------------------------------------------------
bool PGMIO_PCF_DATA_SERVER::read_field(FIO_BIN_IFILE& file, std::uint32_t offset, std::uint32_t count,
                                       PGMIO_PCF_FILE_INFO* info)
{
    if (!file.seek(offset)) return false;
    // The smart pointer frees only the vector; the entries are raw pointers and must be deleted by
    // hand on failure.
    auto list = std::make_unique<std::vector<PGMIO_PCF_FIELD*>>();
    list->reserve(count);
    bool ok = true;
    for (std::uint32_t i = 0; i < count && ok; ++i) {
        auto* field = new PGMIO_PCF_FIELD();
        // Stored before it is read, so that the cleanup below also frees the entry whose read
        // failed.
        list->push_back(field);
        ok = field->get_fielddata(file);
    }
    if (!ok) {
        for (PGMIO_PCF_FIELD* field : *list) delete field;
        return false;
    }
    // The record gets the list only when it is complete. A count of zero gives an empty list, not
    // null.
    info->set_pcf_field_list(list.release());
    return true;
}

bool PGMIO_PCF_DATA_SERVER::read_parameters(FIO_BIN_IFILE& file, std::uint32_t offset, std::uint32_t count,
                                            PGMIO_PCF_FILE_INFO* info)
{
    if (!file.seek(offset)) return false;
    // The trailing parentheses value-initialise the blocks. The array carries no length; readers
    // depend on the record's n_sid_values for it.
    std::unique_ptr<PGMIO_PCF_PARAMETERS[]> blocks(new PGMIO_PCF_PARAMETERS[count]());
    for (std::uint32_t i = 0; i < count; ++i) {
        PGMIO_PCF_PARAMETERS& block = blocks[i];
        // A block in the file is its flags, N_SETTINGS 16-bit settings and a reserved word; the
        // reserved word must be consumed to reach the next block.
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
    if (!file.seek(offset)) return false;
    auto list = std::make_unique<std::vector<PGMIO_PCF_EXCEP*>>();
    list->reserve(count);
    bool ok = true;
    for (std::uint32_t i = 0; i < count && ok; ++i) {
        auto* entry = new PGMIO_PCF_EXCEP();
        // As with the data fields, stored first so that a failed entry is freed with the others.
        list->push_back(entry);
        ok = entry->get_excepdata(file);
    }
    if (!ok) {
        for (PGMIO_PCF_EXCEP* entry : *list) delete entry;
        return false;
    }
    info->set_pcf_excep_list(list.release());
    return true;
}

bool PGMIO_PCF_DATA_SERVER::read_jedec(FIO_BIN_IFILE& file, std::uint32_t offset, std::uint32_t count,
                                       PGMIO_PCF_FILE_INFO* info)
{
    if (!file.seek(offset)) return false;
    auto list = std::make_unique<std::vector<PGMIO_PCF_JEDEC*>>();
    list->reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint16_t col = 0, row = 0, n = 0, reserved = 0;
        std::uint32_t mask = 0, flags = 0;
        // The entry is built only after all its values were read, so the list never holds a
        // partial one. The reserved word sits between the count and the mask.
        file >> col >> row >> n >> reserved >> mask >> flags;
        if (!file.good()) {
            for (PGMIO_PCF_JEDEC* entry : *list) delete entry;
            return false;
        }
        // One count serves both directions: vertical runs count rows,
        // horizontal runs count columns.
        list->push_back(new PGMIO_PCF_JEDEC(col, row, n, n, mask, flags));
    }
    info->set_pcf_jedec_list(list.release());
    return true;
}

bool PGMIO_PCF_DATA_SERVER::read_sequence(FIO_BIN_IFILE& file, std::uint32_t offset, std::uint32_t count,
                                          PGMIO_PCF_FILE_INFO* info)
{
    if (!file.seek(offset)) return false;
    std::unique_ptr<std::uint16_t[]> words(new std::uint16_t[count]());
    // Errors are checked once after the loop; on failure the whole array is dropped and the record
    // is left unchanged.
    for (std::uint32_t i = 0; i < count; ++i) file >> words[i];
    if (!file.good()) return false;
    info->set_sequence(words.release());
    return true;
}

bool PGMIO_PCF_DATA_SERVER::read_sid(FIO_BIN_IFILE& file, std::uint32_t offset, std::uint32_t count,
                                     PGMIO_PCF_FILE_INFO* info)
{
    if (!file.seek(offset)) return false;
    // Here count is the total number of words over all silicon-ID values, not the number of
    // values: 3 values of 2 words each give 6.
    std::unique_ptr<std::uint16_t[]> words(new std::uint16_t[count]());
    for (std::uint32_t i = 0; i < count; ++i) file >> words[i];
    if (!file.good()) return false;
    info->set_sid_values(words.release());
    return true;
}

// ---------------------------------------------------------------------------
// Record parser
// ---------------------------------------------------------------------------
PGMIO_PCF_FILE_INFO_LIST* PGMIO_PCF_DATA_SERVER::examine_control_file(FIO_BIN_IFILE& file,
                                                                      const std::string& file_name)
{
    auto* result = new PGMIO_PCF_FILE_INFO_LIST();
    // Reports the reason and drops the whole list, so an error in the third record also discards
    // the first two. The caller gets null, never a partial list.
    auto refuse = [&](const std::string& detail) -> PGMIO_PCF_FILE_INFO_LIST* {
        post_corrupted(file_name, detail);
        pgmio_delete_pcf_file_info_list(result);
        return nullptr;
    };

    // Without a known size the reads themselves stop at the end.
    const std::uint64_t file_size = file.size() ? file.size() : UINT64_MAX;
    std::uint64_t start = FILE_HEADER_SIZE;
    bool status = false;
    // The loop has no upper limit of its own: it ends at a record with more equal to zero or at a
    // refusal.
    for (unsigned index = 1;; ++index) {
        const std::string where = "record " + std::to_string(index) + " at offset " + hex(start);
        if (start + RECORD_HEADER_SIZE > file_size) return refuse(where + " lies past the end of the file");

        RECORD_HEADER h;
        if (!file.seek(start) || !read_record_header(file, h))
            return refuse(where + ": the record header cannot be read");
        // This minimum also keeps the walk moving: a size of 0 would read the same record again
        // for ever.
        if (h.size < RECORD_HEADER_SIZE)
            return refuse(where + ": record size " + std::to_string(h.size) + " is below the " +
                          std::to_string(RECORD_HEADER_SIZE) + "-byte record header");
        if (start + h.size > file_size) return refuse(where + " runs past the end of the file");

        const bool known_kind = h.format_kind <= 1;
        // Widened before multiplying, because two 16-bit values are promoted to int and 65535 *
        // 65535 would overflow it.
        const std::uint64_t n_sid_words = static_cast<std::uint64_t>(h.sid_length) * h.n_sid_values;
        // One row per section, in the order of the checks. Rows with read false belong to sections
        // that are skipped for an unknown kind, so their offsets are not judged.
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
        for (const SECTION& s : sections) {
            if (s.read && !section_fits(s.offset, s.count, s.entry_size, h.size))
                return refuse(where + ": the " + std::string(s.name) + " section (offset " + hex(s.offset) + ", " +
                              std::to_string(s.count) + " entries) lies outside the record");
        }

        auto* info = new PGMIO_PCF_FILE_INFO();
        // Added before it is filled, so that refuse reaches a half-read record through the list.
        result->push_back(info);
        // Turns record offsets into file positions: a record at 200 with its data fields at offset
        // 48 has them at 248.
        const std::uint64_t base = start;
        if (!read_field(file, static_cast<std::uint32_t>(base + h.field_offset), h.n_fields, info))
            return refuse(where + ": the data fields cannot be read");
        // The counts are copied for every kind, also those of sections that are loaded only for a
        // known kind.
        info->set_n_fields(h.n_fields);
        info->set_n_sid_values(h.n_sid_values);
        info->set_n_exceptions(h.n_exceptions);
        info->set_n_jedec_fields(h.n_jedec_fields);
        info->set_sid_length(h.sid_length);
        info->set_sequence_length(h.sequence_length);
        info->set_flags(h.flags);

        if (known_kind) {
            // The chain stops at the first reader that fails; sections already handed over stay
            // with the record and go with it.
            const bool ok =
                read_parameters(file, static_cast<std::uint32_t>(base + h.parameter_offset), h.n_sid_values, info) &&
                read_exception_list(file, static_cast<std::uint32_t>(base + h.exception_offset), h.n_exceptions,
                                    info) &&
                read_jedec(file, static_cast<std::uint32_t>(base + h.jedec_offset), h.n_jedec_fields, info) &&
                read_sequence(file, static_cast<std::uint32_t>(base + h.sequence_offset), h.sequence_length, info) &&
                read_sid(file, static_cast<std::uint32_t>(base + h.sid_offset),
                         static_cast<std::uint32_t>(n_sid_words), info);
            if (!ok) return refuse(where + ": a section cannot be read");
        }
        // Only the last record's kind decides. An unknown kind followed by a known one is kept in
        // the list, while a known kind followed by an unknown one refuses the file.
        status = known_kind;
        if (h.more == 0) {
            if (!status)
                return refuse(where + ": unknown record format kind " + std::to_string(h.format_kind));
            break;
        }
        // Records lie back to back, so the size alone leads to the next one.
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
    // The explicit length 4 keeps the zero byte in the set; without it the string would end before
    // that byte, and names containing one would pass.
    if (name.find_first_of(std::string("/\\:\0", 4)) != std::string::npos) return false;
    // Two dots in a row are refused anywhere, so "a..b" fails as well.
    return name.find("..") == std::string::npos;
}

std::string PGMIO_PCF_DATA_SERVER::get_programmer_dir()
{
    return gen_get_device_db_fullpath() + "/programmer";
}

// True means that the file was found and its header accepted, not that its records parsed: a
// corrupted file gives true with *records null. Callers must test the list as well.
bool PGMIO_PCF_DATA_SERVER::read_from_file(const std::string& name, bool under_db, PGMIO_PCF_FILE_INFO_LIST** records)
{
    // Cleared first, so that each false return leaves null behind.
    if (records) *records = nullptr;
    std::string path = name;
    if (under_db) {
        // The name is checked only when it is placed under the programmer directory; otherwise it
        // is used as a path as it stands.
        if (!is_valid_pcf_name(name)) {
            MSG_E* msg = pgmio_msg_file_io_error(name);
            if (msg) {
                msg->post();
                delete msg;
            }
            return false;
        }
        path = get_programmer_dir() + "/" + name;
    }
    // "abc" becomes "abc.pcf", while "abc.pcf" stays as it is.
    if (path.find(".pcf") == std::string::npos) path += ".pcf";
    // A missing file is not reported here, unlike a bad name or header; the caller decides whether
    // it matters.
    if (!FIO_FILE_SYSTEM::exists(path)) return false;

    FIO_BIN_IFILE file;
    if (!file.open(FIO_PATH(path))) return false;
    if (!ge_fread_header(file)) {
        MSG_E* msg = pgmio_msg_invalid_file(path, "programming-record");
        if (msg) {
            msg->post();
            delete msg;
        }
        return false;
    }
    PGMIO_PCF_FILE_INFO_LIST* list = examine_control_file(file, path);
    // Without a place for the result, the file is still parsed and its errors are posted, but the
    // list is deleted.
    if (records)
        *records = list;
    else
        pgmio_delete_pcf_file_info_list(list);
    return true;
}

PGMIO_PCF_FILE_INFO_LIST* PGMIO_PCF_DATA_SERVER::get_pcf_file_info(const std::string& name, PGMIO_PCF_ENTRY** entry,
                                                                   bool /*close*/)
{
    MSG_ASSERT(entry != NULL, MODULE);
    const std::string lower = to_lower(name);
    // The caller's previous entry is deleted and replaced, so *entry must be null or come from
    // new, and pointers into the old entry must no longer be used.
    delete *entry;
    *entry = new PGMIO_PCF_ENTRY();

    PGMIO_PCF_FILE_INFO_LIST* records = nullptr;
    read_from_file(lower, true, &records);
    if (records) (*entry)->insert_pcf_file_info(records);
    // The entry is tested instead of the read result, so a missing file, a bad header and
    // corrupted records all end in this one report, which uses the name as the caller wrote it.
    if (!(*entry)->has_records()) {
        const std::string text = "No PCF Info Found for " + name;
        MSG_INTERNAL_ERROR::report(text.c_str(), MODULE, SOURCE, __LINE__);
    }
    return (*entry)->m_file_info;
}

// Tests only that the file is there; its header and records are not looked at, so a later load can
// still fail.
bool PGMIO_PCF_DATA_SERVER::is_pcf_file_info_exists(const std::string& name)
{
    std::string lower = to_lower(name);
    const std::size_t dot = lower.find(".pcf");
    // Everything from the first ".pcf" on is cut, so "ABC.pcf" and "abc" both look for "abc.pcf".
    if (dot != std::string::npos) lower.erase(dot);
    if (!is_valid_pcf_name(lower)) return false;
    return FIO_FILE_SYSTEM::exists(get_programmer_dir() + "/" + lower + ".pcf");
}
