// The fuse database: families of "fuse_db.json", each a list of banks with
// their parameters. The file is read once per folder and checked as a
// whole: every parameter must lie inside its bank, so that the fuse model
// can address its bits without further checks.
#include "prog_assistant_fuse.h"

#include <map>
#include <mutex>
#include <set>
#include <stdexcept>

#include "core_general.h"
#include "core_messages.h"
#include "devdb_json.h"
#include "pgm_common_xml.h"

namespace {

// Reads a fuse database file into one bank list per family and answers lookups by bank id or
// parameter name. The constructor takes g_mutex and calls load, which returns the cached result
// for the path or reads the JSON through families_of and fuse_of. These throw at the first broken
// rule, so one bad entry leaves all families of the file without banks, and that empty result is
// cached too. An open database shares ownership of its constant bank list, so lookups take no
// lock.
constexpr unsigned EFUSE_DB_INVALID_FILE = 310301;
const unsigned k_ids[] = {EFUSE_DB_INVALID_FILE};
const MSG_POST_TYPE k_types[] = {MSG_POST_TYPE_ERROR};
const MSG_ID_REGISTRAR k_registrar(k_ids, k_types, 1);

constexpr const char* DB_FILE_NAME = "fuse_db.json";
// Also bounds bit_size, at 32 * 4096 = 131072 bits.
constexpr uint32_t MAX_ROWS = 4096;  // per bank

using FAMILIES = std::map<std::string, std::shared_ptr<const std::vector<FUSE_BANK_INFO>>>;

// Guards g_files; hold it for as long as a reference returned by load is in use.
std::mutex g_mutex;
std::map<std::string, FAMILIES> g_files;  // by file path

uint32_t number_of(const nlohmann::json& obj, const char* key, const std::string& where, uint32_t max)
{
    auto it = obj.find(key);
    // Negative numbers and numbers with a fraction are not of the unsigned kind and are refused
    // here too.
    if (it == obj.end() || !it->is_number_unsigned()) throw std::runtime_error(where + " has no " + key);
    // Read as 64 bits, so that a value above 32 bits fails the range test instead of being cut to
    // a small one.
    const uint64_t v = it->get<uint64_t>();
    if (v > max) throw std::runtime_error(where + ": " + key + " is out of range");
    return static_cast<uint32_t>(v);
}

uint8_t flag_of(const nlohmann::json& obj, const char* key, const std::string& where)
{
    auto it = obj.find(key);
    // A missing flag counts as false; only a value of another kind is an error.
    if (it == obj.end()) return 0;
    if (!it->is_boolean()) throw std::runtime_error(where + ": " + key + " is not true or false");
    return it->get<bool>() ? 1 : 0;
}

std::string text_of(const nlohmann::json& obj, const char* key, const std::string& where)
{
    auto it = obj.find(key);
    // An empty string is refused like a missing one.
    if (it == obj.end() || !it->is_string() || it->get<std::string>().empty())
        throw std::runtime_error(where + " has no " + key);
    return it->get<std::string>();
}

// The widths each kind of value can have: the fuse model converts the wide
// kinds as byte arrays and the others as one 32-bit word.
bool width_fits_type(PGM_COMMON_XML_ENUM type, uint32_t bits)
{
    // A width of 0 passes some of these cases, so fuse_of refuses it beforehand.
    switch (type) {
        case PGM_XML_ENUM_HEX:
            return true;
        case PGM_XML_ENUM_USER_FUSES:
        case PGM_XML_ENUM_SVN_COUNTER:
            return bits > 32;
        case PGM_XML_ENUM_CANCEL_ID:
            return bits == 128 || bits == 256;
        case PGM_XML_ENUM_PTS_COUNTER:
            return bits == 240;
        default:
            return bits <= 32;
    }
}

// Builds one parameter or throws. bank must already hold its start_row and row_count, because the
// place of the parameter is checked against them.
FUSE_INFO fuse_of(const nlohmann::json& obj, const FUSE_BANK_INFO& bank, const std::string& where)
{
    if (!obj.is_object()) throw std::runtime_error(where + " is not an object");
    FUSE_INFO info;
    info.param_name = text_of(obj, "name", where);
    const std::string at = where + " (" + info.param_name + ")";
    // Without an "id" the name serves as id, but an "id" that is present must be a non-empty
    // string.
    info.id = obj.contains("id") ? text_of(obj, "id", at) : info.param_name;
    info.row = number_of(obj, "row", at, 0xFFFFFFFFu);
    info.column = number_of(obj, "column", at, 31);
    info.bit_size = number_of(obj, "bit_size", at, 32 * MAX_ROWS);
    const std::string type = text_of(obj, "type", at);
    info.type = PGM_COMMON_XML_UTIL::convert_string_to_enum(type, true);
    // This range test depends on the order of the enum: the fuse parameter types must stay between
    // BOOL and USER_FUSES.
    if (info.type < PGM_XML_ENUM_BOOL || info.type > PGM_XML_ENUM_USER_FUSES)
        throw std::runtime_error(at + ": type " + type + " is not a fuse parameter type");
    info.read_only = flag_of(obj, "read_only", at);
    info.hidden = flag_of(obj, "hidden", at);
    info.write_ctrl = flag_of(obj, "write_control", at);
    info.hex_input = flag_of(obj, "hex_input", at);
    if (info.bit_size == 0) throw std::runtime_error(at + ": bit_size is 0");
    if (!width_fits_type(info.type, info.bit_size))
        throw std::runtime_error(at + ": type " + type + " cannot have " + std::to_string(info.bit_size) + " bits");
    // A PTS counter is followed by its 8-bit base, which the fuse model
    // reads with it.
    const uint64_t extra = info.type == PGM_XML_ENUM_PTS_COUNTER ? 8 : 0;
    // The row is tested first because the unsigned subtraction would wrap for a row before the
    // bank. In a bank of 8 rows (256 bits), a PTS counter in the first row at column 0 needs 240 +
    // 8 = 248 bits and fits; at column 9 it would end at 257 and is refused.
    if (info.row < bank.start_row ||
        32ull * (info.row - bank.start_row) + info.column + info.bit_size + extra > 32ull * bank.row_count)
        throw std::runtime_error(at + " does not lie inside its bank");
    return info;
}

FAMILIES families_of(const nlohmann::json& root)
{
    FAMILIES out;
    auto list = root.find("families");
    if (list == root.end() || !list->is_array()) throw std::runtime_error("the file has no list 'families'");
    for (size_t f = 0; f < list->size(); ++f) {
        const nlohmann::json& fam = (*list)[f];
        const std::string where = "family " + std::to_string(f);
        if (!fam.is_object()) throw std::runtime_error(where + " is not an object");
        const std::string name = text_of(fam, "family", where);
        if (out.count(name)) throw std::runtime_error("family " + name + " is listed twice");
        auto banks = fam.find("banks");
        if (banks == fam.end() || !banks->is_array()) throw std::runtime_error("family " + name + " has no banks");
        auto vec = std::make_shared<std::vector<FUSE_BANK_INFO>>();
        // Covers all banks of the family, since get_fuse_info searches by name alone and could not
        // tell two equal names apart.
        std::set<std::string> names;
        for (size_t b = 0; b < banks->size(); ++b) {
            const nlohmann::json& jb = (*banks)[b];
            const std::string bw = "family " + name + ", bank " + std::to_string(b);
            if (!jb.is_object()) throw std::runtime_error(bw + " is not an object");
            FUSE_BANK_INFO bank;
            bank.bank = number_of(jb, "bank", bw, 0xFFFFFFFFu);
            bank.start_row = number_of(jb, "start_row", bw, 0xFFFFFFFFu);
            bank.row_count = number_of(jb, "row_count", bw, MAX_ROWS);
            if (bank.row_count == 0) throw std::runtime_error(bw + ": row_count is 0");
            auto fuses = jb.find("fuses");
            // A bank without "fuses" is accepted and keeps an empty list, so a lookup of its id
            // gives an empty list, not null.
            if (fuses != jb.end()) {
                if (!fuses->is_array()) throw std::runtime_error(bw + ": fuses is not a list");
                // The parameters are handed to the programming algorithms in
                // runs of whole rows: a parameter wider than a row must start
                // a run.
                uint32_t run = 0;
                for (size_t i = 0; i < fuses->size(); ++i) {
                    bank.fuses.push_back(fuse_of((*fuses)[i], bank, bw + ", fuse " + std::to_string(i)));
                    const uint32_t bits = bank.fuses.back().bit_size;
                    // run holds the bits already used in the current row of the run, counted in
                    // list order. After an 8-bit parameter it is 8, so a 64-bit one is refused;
                    // with a 24-bit one in between it is back to 0 and the 64-bit one may follow.
                    if (run > 0 && bits > 32)
                        throw std::runtime_error(bw + ", fuse " + std::to_string(i) +
                                                 " is wider than a row inside a run");
                    run = (run + bits) % 32;
                    if (!names.insert(bank.fuses.back().param_name).second)
                        throw std::runtime_error("family " + name + ": parameter " + bank.fuses.back().param_name +
                                                 " is listed twice");
                }
            }
            vec->push_back(std::move(bank));
        }
        out.emplace(name, std::move(vec));
    }
    return out;
}

// The caller must hold g_mutex. The reference stays valid while other files are added, because map
// entries do not move, but not past a reset.
const FAMILIES& load(const std::string& path)
{
    auto found = g_files.find(path);
    if (found != g_files.end()) return found->second;
    FAMILIES families;
    nlohmann::json root;
    const DEVDB_JSON_STATUS status = devdb_read_json_object(path, root);
    std::string why;
    if (status == DEVDB_JSON_STATUS::OK) {
        try {
            // families_of returns only when the whole file has passed; when it throws, families
            // stays empty.
            families = families_of(root);
        } catch (const std::exception& e) {
            why = e.what();
        }
    } else if (status != DEVDB_JSON_STATUS::UNREADABLE) {
        why = devdb_json_status_text(status);
    }
    // A missing file means no family has fuses; a broken one is reported.
    if (!why.empty()) {
        MSG_E msg;
        msg.fill_args("Fuse database file %1!s! cannot be used: %2!s!/EFUSE_DB_INVALID_FILE", path, why);
        msg.set_id(EFUSE_DB_INVALID_FILE);
        msg.post();
    }
    // Failed and missing files are stored as well, so the same path is neither read nor reported
    // again until reset.
    return g_files.emplace(path, std::move(families)).first->second;
}

}  // namespace

FUSE_DB_ASSISTANT::FUSE_DB_ASSISTANT(const std::string& family_pcf, const std::string& folder)
{
    const std::string path = (folder.empty() ? gen_get_device_db_fullpath() : folder) + "/" + DB_FILE_NAME;
    // Held to the end of the constructor, so that no reset can clear the entry between load and
    // the copy of the shared pointer.
    std::lock_guard<std::mutex> lock(g_mutex);
    const FAMILIES& families = load(path);
    auto it = families.find(family_pcf);
    // Sharing the list keeps it alive for this object even after the cache entry is gone.
    if (it != families.end()) m_banks = it->second;
}

FUSE_DB_ASSISTANT::~FUSE_DB_ASSISTANT() = default;

const std::vector<FUSE_BANK_INFO>* FUSE_DB_ASSISTANT::get_fuse_bank_info_vec() const
{
    return m_banks.get();
}

const std::vector<FUSE_INFO>* FUSE_DB_ASSISTANT::get_fuse_info_vec(uint32_t bank) const
{
    if (!m_banks) return nullptr;
    for (const FUSE_BANK_INFO& info : *m_banks)
        if (info.bank == bank) return &info.fuses;
    return nullptr;
}

FUSE_INFO FUSE_DB_ASSISTANT::get_fuse_info(const std::string& param_name, uint32_t& bank) const
{
    if (m_banks) {
        for (const FUSE_BANK_INFO& info : *m_banks) {
            for (const FUSE_INFO& fuse : info.fuses) {
                // Compares exact names through all banks, and returns a copy that does not depend
                // on this object.
                if (fuse.param_name != param_name) continue;
                bank = info.bank;
                return fuse;
            }
        }
    }
    return FUSE_INFO();
}

void FUSE_DB_ASSISTANT::reset()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // The next constructor call for a path reads its file again, which picks up a changed file.
    g_files.clear();
}
