// The family flash database, read from "gfpdb.json" of the device database
// folder (and of an optional custom folder) on first use.
#include "prog_famdb.h"
#include "devdb_json.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "core_general.h"
#include "core_messages.h"

namespace {

// The id and type tables run side by side, entry by entry, and the registrar gets their length as
// a literal 1. A further message needs an entry in both and a higher count.
constexpr unsigned EGFPDB_INVALID_DB_FILE = 310201;
const unsigned k_ids[] = {EGFPDB_INVALID_DB_FILE};
const MSG_POST_TYPE k_types[] = {MSG_POST_TYPE_ERROR};
const MSG_ID_REGISTRAR k_registrar(k_ids, k_types, 1);

const char* const DB_FILE_NAME = "gfpdb.json";

struct DATABASE {
    std::vector<GFPDB_MGR*> managers;
    // The managers are owned here as raw pointers, so destroying the database ends every manager
    // and flash pointer handed out from it.
    ~DATABASE()
    {
        for (GFPDB_MGR* mgr : managers) delete mgr;
    }
};

// Null means not read yet. db() fills it on the first query, and both reset() and
// set_db_custom_dir() empty it so that the next query reads the files again.
std::unique_ptr<DATABASE> g_db;
std::string g_custom_dir;

void report(const std::string& path, const std::string& why)
{
    MSG_E msg;
    msg.fill_args("Flash database file %1!s! cannot be used: %2!s!/EGFPDB_INVALID_DB_FILE", path, why);
    msg.set_id(EGFPDB_INVALID_DB_FILE);
    msg.post();
}

bool same_name(const std::string& a, const std::string& b, bool ignore_case)
{
    return ignore_case ? stl_toupper(a) == stl_toupper(b) : a == b;
}

// An unsigned number written as a JSON integer or as a text ("0x..." allowed).
uint64_t number_of(const nlohmann::json& value, const std::string& where, uint64_t max)
{
    uint64_t out = 0;
    // This test has to come first, because is_number_integer() is also true for unsigned values
    // and a number above the signed 64-bit range would turn negative in the branch below.
    if (value.is_number_unsigned()) {
        out = value.get<uint64_t>();
    } else if (value.is_number_integer()) {
        const long long v = value.get<long long>();
        if (v < 0) throw std::runtime_error(where + " is negative");
        out = static_cast<uint64_t>(v);
    } else if (value.is_string()) {
        const std::string text = value.get<std::string>();
        size_t used = 0;
        try {
            // Base 0 lets the prefix decide: "0x800" gives 2048, "010" gives 8 and "10" gives 10.
            // The count of characters used shows whether something follows the number.
            out = std::stoull(text, &used, 0);
        } catch (const std::exception&) {
            used = 0;
        }
        // A text such as "12k" stops after 2 of its 3 characters and is refused. The minus sign
        // needs its own test because stoull accepts "-3" and wraps it to a huge value. A failed
        // conversion arrives here with used at 0.
        if (text.empty() || used != text.size() || text[0] == '-') throw std::runtime_error(where + " is not a number");
    } else {
        throw std::runtime_error(where + " is not a number");
    }
    if (out > max) throw std::runtime_error(where + " is out of range");
    return out;
}

// Builds one flash from its JSON object. Name and size are required, the other keys keep their
// defaults when absent. A bad value throws with its place in the file, which makes read_file
// refuse the whole file.
GFPDB_FLASH flash_of(const nlohmann::json& obj, const std::string& where)
{
    if (!obj.is_object()) throw std::runtime_error(where + " is not an object");
    GFPDB_FLASH flash;
    auto name = obj.find("name");
    if (name == obj.end() || !name->is_string() || name->get<std::string>().empty())
        throw std::runtime_error(where + " has no name");
    flash.name = name->get<std::string>();
    const std::string at = where + " (" + flash.name + ")";
    auto size = obj.find("size");
    if (size == obj.end()) throw std::runtime_error(at + " has no size");
    // With this limit the size in bits, eight times the bytes, still fits in 64 bits.
    flash.size_bytes = number_of(*size, at + " size", UINT64_MAX / 8);
    if (flash.size_bytes == 0) throw std::runtime_error(at + " has size 0");
    if (auto it = obj.find("id"); it != obj.end())
        flash.id = static_cast<uint32_t>(number_of(*it, at + " id", 0xFFFFFFFFu));
    if (auto it = obj.find("dies"); it != obj.end()) {
        flash.die_count = static_cast<uint32_t>(number_of(*it, at + " dies", 64));
        if (flash.die_count == 0) throw std::runtime_error(at + " has no die");
    }
    if (auto it = obj.find("sector_size"); it != obj.end())
        flash.sector_bytes = static_cast<uint32_t>(number_of(*it, at + " sector_size", 0xFFFFFFFFu));
    // The flash's own name is the fallback, both when the key is absent and when its text is
    // empty.
    flash.generic_name = flash.name;
    if (auto it = obj.find("generic_name"); it != obj.end()) {
        if (!it->is_string()) throw std::runtime_error(at + " generic_name is not a text");
        if (!it->get<std::string>().empty()) flash.generic_name = it->get<std::string>();
    }
    if (auto it = obj.find("device_list"); it != obj.end()) {
        if (!it->is_boolean()) throw std::runtime_error(at + " device_list is not true or false");
        flash.in_device_list = it->get<bool>();
    }
    if (auto it = obj.find("properties"); it != obj.end()) {
        if (!it->is_object()) throw std::runtime_error(at + " properties is not an object");
        for (auto p = it->begin(); p != it->end(); ++p) {
            const std::string& key = p.key();
            // One to three digits only, so a key lies between 0 and 999 and the stoul below cannot
            // fail. Keys such as "7" and "007" lead to the same property, where the later one read
            // replaces the other.
            if (key.empty() || key.size() > 3 || key.find_first_not_of("0123456789") != std::string::npos ||
                !p.value().is_string())
                throw std::runtime_error(at + " property \"" + key + "\" is not a number with a text");
            flash.properties[static_cast<uint32_t>(std::stoul(key))] = p.value().get<std::string>();
        }
    }
    return flash;
}

// Reads one data file into the managers (a copy first, so that a broken file
// leaves nothing behind). A missing file is an error only when required.
void read_file(const std::string& path, bool required, std::vector<GFPDB_MGR*>& managers)
{
    nlohmann::json root;
    DEVDB_JSON_STATUS st = devdb_read_json_object(path, root);
    if (st != DEVDB_JSON_STATUS::OK) {
        // The optional custom folder may lack the file without a message, but a custom file that
        // can be read and is not valid is still reported.
        if (required || st != DEVDB_JSON_STATUS::UNREADABLE) report(path, devdb_json_status_text(st));
        return;
    }
    // All changes go to these copies. The caller's managers stay untouched until the whole file
    // has passed its checks.
    std::vector<GFPDB_MGR> loaded;
    for (const GFPDB_MGR* mgr : managers) loaded.push_back(*mgr);
    try {
        auto list = root.find("managers");
        if (list == root.end() || !list->is_array()) throw std::runtime_error("\"managers\" is not a list");
        for (size_t m = 0; m < list->size(); ++m) {
            const nlohmann::json& entry = (*list)[m];
            const std::string where = "manager " + std::to_string(m + 1);
            if (!entry.is_object()) throw std::runtime_error(where + " is not an object");
            auto family_it = entry.find("family");
            if (family_it == entry.end()) throw std::runtime_error(where + " has no family");
            // The limit keeps the family within a positive int, the type that get_flash_manager
            // compares it with.
            const auto family = static_cast<DEV_FAMILY_ENUM>(number_of(*family_it, where + " family", 0x7FFFFFFF));
            std::vector<int> schemes;
            if (auto it = entry.find("schemes"); it != entry.end()) {
                if (!it->is_array()) throw std::runtime_error(where + " schemes is not a list");
                for (const auto& s : *it)
                    schemes.push_back(static_cast<int>(number_of(s, where + " scheme", 0x7FFFFFFF)));
            }
            // A family has one manager. An entry for a family already present, from this file or
            // from the one read before, extends that manager instead of adding a second.
            auto same_family = [family](const GFPDB_MGR& x) { return x.get_device_family() == family; };
            auto target = std::find_if(loaded.begin(), loaded.end(), same_family);
            if (target == loaded.end()) {
                loaded.emplace_back(family, schemes);
                // emplace_back may move the vector's elements, so the iterator is taken anew.
                target = loaded.end() - 1;
            } else if (!schemes.empty()) {
                *target = [&] {
                    // A scheme list in a later entry replaces the earlier list, while the flashes
                    // are carried over. An entry without schemes skips this step and keeps the
                    // list as it was.
                    GFPDB_MGR merged(family, schemes);
                    for (const GFPDB_FLASH& f : target->get_flashes()) merged.add_flash(f);
                    return merged;
                }();
            }
            auto flashes = entry.find("flashes");
            if (flashes != entry.end()) {
                if (!flashes->is_array()) throw std::runtime_error(where + " flashes is not a list");
                for (size_t f = 0; f < flashes->size(); ++f)
                    target->add_flash(flash_of((*flashes)[f], where + " flash " + std::to_string(f + 1)));
            }
        }
        // A scheme must lead to one manager only.
        for (size_t a = 0; a < loaded.size(); ++a)
            for (size_t b = a + 1; b < loaded.size(); ++b)
                for (int s : loaded[a].get_supported_schemes())
                    if (loaded[b].supports_scheme(s))
                        throw std::runtime_error("scheme " + std::to_string(s) + " is served by two managers");
    } catch (const std::exception& e) {
        // Leaving here keeps the previous managers, so a broken custom file still leaves the data
        // of the main folder in use.
        report(path, e.what());
        return;
    }
    // Reached only when the entire file is valid. The old objects are replaced by new ones, so
    // pointers to managers do not survive a read.
    for (GFPDB_MGR* mgr : managers) delete mgr;
    managers.clear();
    for (const GFPDB_MGR& mgr : loaded) managers.push_back(new GFPDB_MGR(mgr));
}

DATABASE& db()
{
    if (g_db) return *g_db;
    // The empty database is stored before reading. If the file fails, later queries find this
    // empty one and neither read nor report again until a reset.
    g_db = std::make_unique<DATABASE>();
    // The main file goes first, so that entries of the custom file can replace its flashes and
    // scheme lists.
    read_file(gen_get_device_db_fullpath() + "/" + DB_FILE_NAME, true, g_db->managers);
    if (!g_custom_dir.empty()) read_file(g_custom_dir + "/" + DB_FILE_NAME, false, g_db->managers);
    return *g_db;
}

}  // namespace

// ---------------------------------------------------------------------------
// GFPDB_MGR
// ---------------------------------------------------------------------------
GFPDB_MGR::GFPDB_MGR(DEV_FAMILY_ENUM family, std::vector<int> schemes) : m_family(family), m_schemes(std::move(schemes))
{}

GFPDB_MGR::~GFPDB_MGR() = default;

bool GFPDB_MGR::supports_scheme(int scheme) const
{
    return std::find(m_schemes.begin(), m_schemes.end(), scheme) != m_schemes.end();
}

// Answers the first match as a pointer into m_flashes. It stays valid only until a flash is added
// or the manager is destroyed.
const GFPDB_FLASH* GFPDB_MGR::get_flash(const std::string& name, bool ignore_case) const
{
    for (const GFPDB_FLASH& flash : m_flashes)
        if (same_name(flash.name, name, ignore_case)) return &flash;
    return nullptr;
}

bool GFPDB_MGR::is_legacy_flash(const std::string& name, bool ignore_case) const
{
    const GFPDB_FLASH* flash = get_flash(name, ignore_case);
    return flash != nullptr && flash->in_device_list;
}

// Case is ignored here. Since flash_of refuses size 0, an answer of 0 for loaded data means that
// the name is unknown.
uint64_t GFPDB_MGR::get_flash_size(const std::string& name) const
{
    const GFPDB_FLASH* flash = get_flash(name, true);
    return flash ? flash->size_bytes : 0;
}

// Only the bits set in mask are compared: with mask 0xFFFF00, id 0xDD2018 also finds a flash with
// id 0xDD2099. Flashes with id 0 are passed over, as they would otherwise match whenever the
// masked id is 0.
const GFPDB_FLASH* GFPDB_MGR::lookup_flash_by_id(uint32_t id, uint32_t mask) const
{
    for (const GFPDB_FLASH& flash : m_flashes)
        if (flash.id != 0 && (flash.id & mask) == (id & mask)) return &flash;
    return nullptr;
}

// Several flashes may share a size; the one added first is answered.
const GFPDB_FLASH* GFPDB_MGR::lookup_flash_by_size(uint64_t size_bytes) const
{
    for (const GFPDB_FLASH& flash : m_flashes)
        if (flash.size_bytes == size_bytes) return &flash;
    return nullptr;
}

// A flash of the same name, in any case, is replaced as a whole and keeps its place in the list.
// Fields are not merged: a replacement without "dies" does not inherit the old die count.
void GFPDB_MGR::add_flash(const GFPDB_FLASH& flash)
{
    for (GFPDB_FLASH& existing : m_flashes) {
        if (same_name(existing.name, flash.name, true)) {
            existing = flash;
            return;
        }
    }
    m_flashes.push_back(flash);
}

void GFPDB_MGR::set_db_custom_dir(const std::string& dir)
{
    g_custom_dir = dir;
    // Trailing separators go because db() adds its own: "dir//" becomes "dir". The size test keeps
    // a lone "/" as the root folder.
    while (g_custom_dir.size() > 1 && (g_custom_dir.back() == '/' || g_custom_dir.back() == '\\'))
        g_custom_dir.pop_back();
    // Dropping the database makes the next query read both folders again. Manager and flash
    // pointers obtained before this call are no longer valid.
    g_db.reset();
}

std::string GFPDB_MGR::get_db_custom_dir()
{
    return g_custom_dir;
}

// ---------------------------------------------------------------------------
// GFPDB_HELPER
// ---------------------------------------------------------------------------
bool GFPDB_HELPER::is_gfpdb_flash(const std::string& name, int scheme, bool ignore_case, bool include_device_list)
{
    // A flash of the device list does not end the search; it is skipped unless include_device_list
    // is set.
    for (const GFPDB_MGR* mgr : db().managers) {
        if (!mgr->supports_scheme(scheme)) continue;
        const GFPDB_FLASH* flash = mgr->get_flash(name, ignore_case);
        if (flash && (include_device_list || !flash->in_device_list)) return true;
    }
    return false;
}

bool GFPDB_HELPER::is_gfpdb_flash(const std::string& name, DEV_FAMILY_ENUM family, bool ignore_case,
                                  bool include_device_list)
{
    const GFPDB_MGR* mgr = get_flash_manager(family, true);
    if (mgr == nullptr) return false;
    const GFPDB_FLASH* flash = mgr->get_flash(name, ignore_case);
    return flash && (include_device_list || !flash->in_device_list);
}

// Looks through the managers of all families, ignoring case. A name known only as a device-list
// flash answers false.
bool GFPDB_HELPER::is_gfpdb_flash(const std::string& name)
{
    for (const GFPDB_MGR* mgr : db().managers) {
        const GFPDB_FLASH* flash = mgr->get_flash(name, true);
        if (flash && !flash->in_device_list) return true;
    }
    return false;
}

// The same number means different things: code is compared with the family when by_family is set,
// else looked up among the schemes. Null when nothing fits.
GFPDB_MGR* GFPDB_HELPER::get_flash_manager(int code, bool by_family)
{
    for (GFPDB_MGR* mgr : db().managers) {
        if (by_family ? mgr->get_device_family() == code : mgr->supports_scheme(code)) return mgr;
    }
    return nullptr;
}

GFPDB_MGR* GFPDB_HELPER::get_flash_manager(DEV_FAMILY_ENUM family, bool)
{
    // The cast selects the int overload. Without it the call would come back to this function
    // endlessly.
    return get_flash_manager(static_cast<int>(family), true);
}

GFPDB_MGR* GFPDB_HELPER::get_flash_manager(const std::string& name, bool ignore_case, bool)
{
    for (GFPDB_MGR* mgr : db().managers)
        if (mgr->get_flash(name, ignore_case)) return mgr;
    return nullptr;
}

const std::vector<GFPDB_MGR*>& GFPDB_HELPER::get_managers()
{
    return db().managers;
}

// The custom folder setting is kept, so the next query reads the same folders again. Pointers and
// references from get_managers() and the lookups end here.
void GFPDB_HELPER::reset()
{
    g_db.reset();
}
