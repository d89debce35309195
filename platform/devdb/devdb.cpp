// Loads "devdb.json" of the device database folder and answers the family,
// device, package and part queries from it.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <set>

#include <nlohmann/json.hpp>

#include "core_general.h"
#include "devdb_json.h"
#include "core_messages.h"
#include "devdb_devices.h"
#include "devdb_manager.h"
#include "devdb_strings.h"

namespace {

// Answers database queries from one parsed copy held in g_db, which db() loads on the first query
// and devdb_reset drops. Loading reads the JSON object, then fill copies it into plain records and
// throws at the first value it refuses. A failed load is reported once and leaves an empty
// database, so later queries return their "unknown" answers. Lookups go by id or by one-based part
// number. The device functions at the end copy one part's records into a separate DMGR_DEVICE,
// which therefore outlives a reset of the database.
constexpr unsigned EDEVDB_INVALID_DATABASE_FILE = 310001;
const unsigned k_ids[] = {EDEVDB_INVALID_DATABASE_FILE};
const MSG_POST_TYPE k_types[] = {MSG_POST_TYPE_ERROR};
const MSG_ID_REGISTRAR k_registrar(k_ids, k_types, 1);

struct FAMILY {
    std::string name;
    std::string user;
    std::set<int> traits;
};
// The has_ flags tell an absent member from one whose value is 0 or false; create_device copies
// only the values that are flagged.
struct PAD_REC {
    int id = 0;
    bool has_bsr_index = false;
    int bsr_index = 0;
    bool has_not_editable = false;
    bool not_editable = false;
};
struct PIN_REC {
    std::string name;
    std::vector<int> pads;
};
struct PACKAGE_PINS {
    int package = 0;
    int pins = 0;
    std::vector<PIN_REC> pin_list;
};
struct DEVICE {
    std::string name;
    std::string user;
    int family = 0;
    bool has_pad_info = false;
    bool has_bsr_cells = false;
    int bsr_cells = 0;
    std::vector<PAD_REC> pads;
    std::vector<PACKAGE_PINS> packages;
};
struct PART {
    std::string name;
    int device = 0;
    int package = 0;
    int pins = 0;
    std::string speed;
    std::string temperature;
    std::string pgm_name;
    std::string package_name;
    std::set<int> traits;
};

// Keys of part_by_name are upper-case names and its values are one-based part numbers, so entry n
// belongs to parts[n - 1]. The order of parts must not change after loading.
struct DATABASE {
    std::map<int, FAMILY> families;
    std::map<int, DEVICE> devices;
    std::map<int, std::string> packages;
    std::vector<PART> parts;  // part enum i+1 is parts[i]
    std::map<std::string, int> part_by_name;
};

// Null means that no load was tried yet; after a failed load it points to an empty database
// instead.
std::unique_ptr<DATABASE> g_db;

std::string upper(const std::string& s)
{
    return stl_toupper(s);
}

bool same_text(const std::string& a, const std::string& b)
{
    return upper(a) == upper(b);
}

void report(const std::string& path, const std::string& why)
{
    MSG_E msg;
    msg.fill_args("Device database file %1!s! cannot be used: %2!s!/EDEVDB_INVALID_DATABASE_FILE", path, why);
    msg.set_id(EDEVDB_INVALID_DATABASE_FILE);
    msg.post();
}

// An int written as a JSON integer; nothing else (a fraction, or a number
// beyond int) converts.
bool int_of(const nlohmann::json& value, int& out)
{
    // Unsigned values are tested first because is_number_integer is also true for them, and
    // reading a huge one as int64 could change its value. 2147483648 is one above the int maximum
    // and is refused here.
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        if (n > std::uint64_t(std::numeric_limits<int>::max())) return false;
        out = int(n);
        return true;
    }
    if (!value.is_number_integer()) return false;
    const auto n = value.get<std::int64_t>();
    // The parser stores non-negative integers as unsigned, so for parsed files this branch sees
    // the negative ones, such as -5.
    if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max()) return false;
    out = int(n);
    return true;
}

// Reads one member; throws a text naming the member when its type is wrong.
// Mended: numbers are range-checked (a value such as 7e39 read as an int was
// undefined behaviour, and 4294967296 silently became 0).
template <class T>
T member(const nlohmann::json& obj, const char* key, const T& fallback, const char* where)
{
    // find returns end() when obj is not an object, so a stray number in a list reads as a record
    // with every member absent; the callers' checks on the code, id or name then decide.
    auto it = obj.find(key);
    // An explicit null counts as absent and gives the fallback.
    if (it == obj.end() || it->is_null()) return fallback;
    const auto bad = [&] { return std::runtime_error(std::string("bad value of \"") + key + "\" in " + where); };
    // Integers go through int_of because the library's own conversion to int would accept
    // fractions and narrow large numbers without an error.
    if constexpr (std::is_same_v<T, int>) {
        int value = 0;
        if (!int_of(*it, value)) throw bad();
        return value;
    } else if constexpr (std::is_same_v<T, std::vector<int>>) {
        if (!it->is_array()) throw bad();
        std::vector<int> values(it->size());
        for (std::size_t i = 0; i < values.size(); ++i)
            if (!int_of((*it)[i], values[i])) throw bad();
        return values;
    } else {
        // The remaining types rely on the library's type check; its exception is replaced by one
        // that names the member and the record.
        try {
            return it->get<T>();
        } catch (const nlohmann::json::exception&) {
            throw bad();
        }
    }
}

// Order and repeats in the list do not matter: [7, 4, 4] becomes {4, 7}.
std::set<int> trait_set(const nlohmann::json& obj, const char* where)
{
    std::vector<int> v = member<std::vector<int>>(obj, "traits", {}, where);
    return std::set<int>(v.begin(), v.end());
}

// An array member ([] when absent); throws when it is something else.
const nlohmann::json& array_of(const nlohmann::json& obj, const char* key, const std::string& where)
{
    // Static because a reference to it is returned. In the other case the reference points into
    // obj, which must outlive the caller's loop.
    static const nlohmann::json k_empty = nlohmann::json::array();
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return k_empty;
    if (!it->is_array()) throw std::runtime_error(std::string("bad value of \"") + key + "\" in " + where);
    return *it;
}

// The pads and package pins of a device record (all optional).
void fill_pads(DEVICE& rec, const nlohmann::json& d, const std::string& where)
{
    auto info = d.find("pad_info");
    if (info != d.end() && !info->is_null()) {
        if (!info->is_object()) throw std::runtime_error("bad value of \"pad_info\" in " + where);
        // An empty "pad_info" object is enough to set this flag, and device_pgm_basic_info_exist
        // reports exactly this flag.
        rec.has_pad_info = true;
        // contains is also true for a null member; it then counts as present with the value 0.
        if (info->contains("bsr_cells")) {
            rec.has_bsr_cells = true;
            rec.bsr_cells = member<int>(*info, "bsr_cells", 0, where.c_str());
            if (rec.bsr_cells < 0) throw std::runtime_error("negative \"bsr_cells\" in " + where);
        }
    }
    for (const auto& pad : array_of(d, "pads", where)) {
        if (!pad.is_object()) throw std::runtime_error("bad pad in " + where);
        PAD_REC p;
        p.id = member<int>(pad, "id", 0, where.c_str());
        if (pad.contains("bsr_index")) {
            p.has_bsr_index = true;
            p.bsr_index = member<int>(pad, "bsr_index", 0, where.c_str());
        }
        if (pad.contains("bsr_not_editable")) {
            p.has_not_editable = true;
            p.not_editable = member<bool>(pad, "bsr_not_editable", false, where.c_str());
        }
        // Repeated pad ids are kept here; when create_device builds its map, the last one wins.
        rec.pads.push_back(p);
    }
    for (const auto& pkg : array_of(d, "package_pins", where)) {
        if (!pkg.is_object()) throw std::runtime_error("bad package in " + where);
        PACKAGE_PINS pp;
        pp.package = member<int>(pkg, "package", 0, where.c_str());
        pp.pins = member<int>(pkg, "pins", 0, where.c_str());
        for (const auto& pin : array_of(pkg, "pin_list", where)) {
            if (!pin.is_object()) throw std::runtime_error("bad pin in " + where);
            PIN_REC pr;
            pr.name = member<std::string>(pin, "name", "", where.c_str());
            pr.pads = member<std::vector<int>>(pin, "pads", {}, where.c_str());
            // The position in "pin_list" becomes the pin number that DMGR_PKG_INFO is asked with,
            // so the order must be kept.
            pp.pin_list.push_back(pr);
        }
        rec.packages.push_back(pp);
    }
}

void fill(DATABASE& db, const nlohmann::json& root)
{
    if (!root.is_object()) throw std::runtime_error("the top level is not an object");
    for (const auto& f : array_of(root, "families", "the database")) {
        int code = member<int>(f, "code", 0, "a family");
        // DEV_FAMILY_MAX is exclusive: codes 1 to 73 pass, while 0 (also the result of a missing
        // code) and 74 throw.
        if (code <= 0 || code >= DEV_FAMILY_MAX) throw std::runtime_error("family code out of range");
        FAMILY rec;
        rec.name = member<std::string>(f, "name", "", "a family");
        // The name must be read first, since it is the fallback for the user string.
        rec.user = member<std::string>(f, "user", rec.name, "a family");
        rec.traits = trait_set(f, "a family");
        // A repeated family code replaces the earlier record, whereas a repeated device id or part
        // name makes the load fail.
        db.families[code] = rec;
    }
    // Package codes are not range-checked, and a repeated code keeps the last name.
    for (const auto& p : array_of(root, "packages", "the database"))
        db.packages[member<int>(p, "code", 0, "a package")] = member<std::string>(p, "name", "", "a package");
    for (const auto& d : array_of(root, "devices", "the database")) {
        int id = member<int>(d, "id", 0, "a device");
        if (id <= 0) throw std::runtime_error("device id out of range");
        DEVICE rec;
        rec.name = member<std::string>(d, "name", "", "a device");
        rec.user = member<std::string>(d, "user", rec.name, "a device");
        // The family is not checked against the family list; filter_part_list treats an unknown
        // one as having an empty name.
        rec.family = member<int>(d, "family", 0, "a device");
        fill_pads(rec, d, "device " + rec.name);
        if (db.devices.count(id)) throw std::runtime_error("device id " + std::to_string(id) + " is listed twice");
        db.devices[id] = rec;
    }
    for (const auto& p : array_of(root, "parts", "the database")) {
        PART rec;
        // Stored in upper case so that the lookup, which converts its argument the same way, finds
        // a name in any case.
        rec.name = upper(member<std::string>(p, "name", "", "a part"));
        if (rec.name.empty()) throw std::runtime_error("a part without a name");
        const std::string where = "part " + rec.name;
        rec.device = member<int>(p, "device", 0, where.c_str());
        // A part that names no package gets DEV_PKG_ANY, which differs from the DEV_PKG_INVALID
        // returned for an unknown part.
        rec.package = member<int>(p, "package", DEV_PKG_ANY, where.c_str());
        rec.pins = member<int>(p, "pins", 0, where.c_str());
        rec.speed = member<std::string>(p, "speed", "", where.c_str());
        rec.temperature = member<std::string>(p, "temperature", "", where.c_str());
        rec.pgm_name = member<std::string>(p, "pgm_name", rec.name, where.c_str());
        rec.package_name = member<std::string>(p, "package_name", rec.name, where.c_str());
        rec.traits = trait_set(p, where.c_str());
        // The number is taken before the push_back below, so it is the size plus one: with two
        // parts stored, the third gets number 3 and lands in parts[2]. Number 0 stays free for the
        // generic part. emplace does not overwrite, so a repeated name shows up as second being
        // false.
        if (!db.part_by_name.emplace(rec.name, static_cast<int>(db.parts.size()) + 1).second)
            throw std::runtime_error(where + " is listed twice");
        db.parts.push_back(rec);
    }
}

DATABASE& db()
{
    if (g_db) return *g_db;
    // The empty database is installed before reading, so after a failure later queries return at
    // once instead of reading and reporting again. Only devdb_reset brings another attempt.
    g_db = std::make_unique<DATABASE>();
    const std::string path = gen_get_device_db_fullpath() + "/devdb.json";
    nlohmann::json root;
    if (DEVDB_JSON_STATUS st = devdb_read_json_object(path, root); st != DEVDB_JSON_STATUS::OK) {
        report(path, devdb_json_status_text(st));
        return *g_db;
    }
    // Filled separately and moved into place only when complete, so an exception halfway through
    // leaves the empty database, not half of the records.
    DATABASE loaded;
    try {
        fill(loaded, root);
    } catch (const std::exception& e) {
        report(path, e.what());
        return *g_db;
    }
    *g_db = std::move(loaded);
    return *g_db;
}

// Turns a part number into its record. With three parts, 3 gives parts[2], while 4, 0 and -1 give
// null. The pointer goes into g_db and is valid only until devdb_reset.
const PART* part_of(DEV_PART_ENUM part)
{
    const DATABASE& d = db();
    // Zero has to be refused before the subtraction below, which would wrap around in size_t.
    if (part <= 0 || static_cast<size_t>(part) > d.parts.size()) return nullptr;
    return &d.parts[static_cast<size_t>(part) - 1];
}

// "ANY" is a wildcard only as the criterion; a record whose own value is "ANY" gets no special
// treatment.
bool matches(const std::string& criterion, const std::string& value)
{
    return same_text(criterion, "ANY") || same_text(criterion, value);
}

}  // namespace

// Pointers and references into the old database dangle after this call. The current device holds
// copies and is not affected.
void devdb_reset()
{
    g_db.reset();
}

bool DEV_FAMILY_MANAGER::test_trait_of(DEV_FAMILY_ENUM family, int trait)
{
    const auto& f = db().families;
    auto it = f.find(family);
    return it != f.end() && it->second.traits.count(trait) != 0;
}

bool DEV_FAMILY_MANAGER::is_valid(DEV_FAMILY_ENUM family)
{
    return db().families.count(family) != 0;
}

// The record's family is returned as stored, without checking that the family itself has a record.
DEV_FAMILY_ENUM DEV_DEVICE_MANAGER::get_family_of(DEV_DEVICE_ENUM device)
{
    const auto& d = db().devices;
    auto it = d.find(device);
    return it == d.end() ? DEV_FAMILY_INVALID : static_cast<DEV_FAMILY_ENUM>(it->second.family);
}

bool DEV_DEVICE_MANAGER::is_valid(DEV_DEVICE_ENUM device)
{
    return db().devices.count(device) != 0;
}

// The lookup leaves its output alone on a miss, so the preset DEV_PART_GENERIC is the answer for
// an unknown name.
DEV_PART_ENUM DEV_PART_MANAGER::get_part_enum_by_string(const std::string& name)
{
    DEV_PART_ENUM part = DEV_PART_GENERIC;
    dstr_exists_dev_part_enum_by_string(name, &part);
    return part;
}

bool DEV_PART_MANAGER::test_part_trait_of(DEV_PART_ENUM part, int trait)
{
    const PART* p = part_of(part);
    return p && p->traits.count(trait) != 0;
}

// The id comes from the part record and need not have a device record; a part without a "device"
// member gives 0, which is DEV_DEVICE_INVALID.
DEV_DEVICE_ENUM DEV_PART_MANAGER::get_device_of(DEV_PART_ENUM part)
{
    const PART* p = part_of(part);
    return p ? static_cast<DEV_DEVICE_ENUM>(p->device) : DEV_DEVICE_INVALID;
}

DEV_PKG_ENUM DEV_PART_MANAGER::get_package_of(DEV_PART_ENUM part)
{
    const PART* p = part_of(part);
    return p ? static_cast<DEV_PKG_ENUM>(p->package) : DEV_PKG_INVALID;
}

int DEV_PART_MANAGER::get_pin_count_of(DEV_PART_ENUM part)
{
    const PART* p = part_of(part);
    return p ? p->pins : 0;
}

std::string DEV_PART_MANAGER::get_marketing_speed_of(DEV_PART_ENUM part)
{
    const PART* p = part_of(part);
    return p ? p->speed : std::string();
}

// A known part without a "pgm_name" gives its upper-case ordering name, so an empty result does
// not come from a missing member.
std::string DEV_PART_MANAGER::get_pgm_name_of(DEV_PART_ENUM part)
{
    const PART* p = part_of(part);
    return p ? p->pgm_name : std::string();
}

std::string DEV_PART_MANAGER::get_package_name_of(DEV_PART_ENUM part)
{
    const PART* p = part_of(part);
    return p ? p->package_name : std::string();
}

// Also the highest part number in use, since the numbers run from 1 without gaps.
int DEV_PART_MANAGER::get_part_count()
{
    return static_cast<int>(db().parts.size());
}

bool DEV_PART_MANAGER::filter_part_list(std::vector<DEV_PART_ENUM>& out, const std::string& family,
                                        const std::string& device, const std::string& package, const std::string& pins,
                                        const std::string& speed, bool first_pass, bool, bool,
                                        const std::string& temperature)
{
    out.clear();
    const DATABASE& d = db();
    for (size_t i = 0; i < d.parts.size(); ++i) {
        const PART& p = d.parts[i];
        auto dev = d.devices.find(p.device);
        // A part whose device has no record is left out even when every criterion is "ANY".
        if (dev == d.devices.end()) continue;
        auto fam = d.families.find(dev->second.family);
        // An unknown family or package is compared as an empty name, so the part still passes
        // "ANY" but no real name.
        const std::string fam_user = fam == d.families.end() ? std::string() : fam->second.user;
        auto pkg = d.packages.find(p.package);
        const std::string pkg_name = pkg == d.packages.end() ? std::string() : pkg->second;
        if (!matches(family, fam_user) || !matches(device, dev->second.user) || !matches(package, pkg_name)) continue;
        // The count is compared as text: "256" matches 256 pins, but "0256" does not.
        if (pins != "0" && !matches(pins, std::to_string(p.pins))) continue;
        if (!matches(speed, p.speed) || !matches(temperature, p.temperature)) continue;
        if (first_pass && p.traits.count(DEV_PART_TRAIT_NOT_LISTED)) continue;
        // The index is zero-based and part numbers start at 1.
        out.push_back(static_cast<DEV_PART_ENUM>(i + 1));
    }
    return !out.empty();
}

std::string dstr_get_user_string(DEV_FAMILY_ENUM family)
{
    const auto& f = db().families;
    auto it = f.find(family);
    return it == f.end() ? std::string() : it->second.user;
}

std::string dstr_get_user_string(DEV_DEVICE_ENUM device)
{
    const auto& d = db().devices;
    auto it = d.find(device);
    return it == d.end() ? std::string() : it->second.user;
}

std::string dstr_get_user_string(DEV_PKG_ENUM package)
{
    const auto& p = db().packages;
    auto it = p.find(package);
    return it == p.end() ? std::string() : it->second;
}

// Gives the upper-case form made at loading, not the spelling in the file.
std::string dstr_get_user_string(DEV_PART_ENUM part)
{
    const PART* p = part_of(part);
    return p ? p->name : std::string();
}

// Returns the "name" member, while the user string returns "user", which falls back to the name
// when absent.
std::string dstr_get_debug_string(DEV_FAMILY_ENUM family)
{
    const auto& f = db().families;
    auto it = f.find(family);
    return it == f.end() ? std::string() : it->second.name;
}

std::string dstr_get_debug_string(DEV_DEVICE_ENUM device)
{
    const auto& d = db().devices;
    auto it = d.find(device);
    return it == d.end() ? std::string() : it->second.name;
}

// A null part pointer is allowed, for callers that only ask whether the name exists. On a miss
// nothing is written.
bool dstr_exists_dev_part_enum_by_string(const std::string& name, DEV_PART_ENUM* part)
{
    const auto& m = db().part_by_name;
    auto it = m.find(upper(name));
    if (it == m.end()) return false;
    if (part) *part = static_cast<DEV_PART_ENUM>(it->second);
    return true;
}

// ---------------------------------------------------------------------------
// The current device with its pads and package pins.

namespace {

std::unique_ptr<DMGR_DEVICE> g_current_device;
bool g_load_fdi = true;

// get_pad_ids returns a reference, so the empty answer must be an object that outlives the call.
const std::vector<int> k_no_pads;

}  // namespace

bool DMGR_PAD_INFO::get_int_value(int item, int& value) const
{
    auto it = m_ints.find(item);
    if (it == m_ints.end()) return false;
    value = it->second;
    return true;
}

bool DMGR_PAD::get_int_value(int item, int& value) const
{
    auto it = m_ints.find(item);
    if (it == m_ints.end()) return false;
    value = it->second;
    return true;
}

bool DMGR_PAD::get_bool_value(int item, bool& value) const
{
    auto it = m_bools.find(item);
    if (it == m_bools.end()) return false;
    value = it->second;
    return true;
}

// Pins are counted from 0 in "pin_list" order. The reference lasts only as long as this package
// object.
const std::vector<int>& DMGR_PKG_INFO::get_pad_ids(unsigned pin) const
{
    return pin < m_pins.size() ? m_pins[pin].pads : k_no_pads;
}

std::string DMGR_PKG_INFO::get_pin_string(int item, unsigned pin) const
{
    if (pin >= m_pins.size() || item != DMGR_PIN_STRING_NAME) return std::string();
    return m_pins[pin].name;
}

// The pointer goes into the device's own map and becomes invalid when the device is destroyed or
// replaced.
const DMGR_PAD* DMGR_DEVICE::get_pad(int id) const
{
    auto it = m_pads.find(id);
    return it == m_pads.end() ? nullptr : &it->second;
}

// Ownership stays here: callers must not delete the pointer, nor keep it across create_device or
// destroy_device.
DMGR_DEVICE* DMGR_UTILITY::get_current_device()
{
    return g_current_device.get();
}

bool DMGR_UTILITY::create_device(DEV_PART_ENUM part)
{
    // Dropped before the lookup, so an unknown part, or the generic part 0, leaves no current
    // device rather than the previous one.
    g_current_device.reset();
    const PART* p = part_of(part);
    if (!p) return false;
    auto device = std::make_unique<DMGR_DEVICE>();
    device->m_device = static_cast<DEV_DEVICE_ENUM>(p->device);
    device->m_package = static_cast<DEV_PKG_ENUM>(p->package);
    // A negative count becomes 0, because the cast alone would turn -1 into a huge unsigned
    // number.
    device->m_n_pins = p->pins < 0 ? 0u : static_cast<unsigned>(p->pins);
    const auto& devices = db().devices;
    auto it = devices.find(p->device);
    // A part whose device has no record still gets a current device, with no pads and with null
    // pad and package information.
    if (it != devices.end()) {
        const DEVICE& rec = it->second;
        if (rec.has_pad_info) {
            // Created even without a cell count, so callers can tell a null pad information from
            // one whose item has no value.
            device->m_pad_info = std::make_unique<DMGR_PAD_INFO>();
            if (rec.has_bsr_cells) device->m_pad_info->m_ints[DMGR_PAD_INFO_INT_N_BSR_CELLS] = rec.bsr_cells;
        }
        for (const PAD_REC& pr : rec.pads) {
            DMGR_PAD pad;
            pad.m_id = pr.id;
            if (pr.has_bsr_index) pad.m_ints[DMGR_PAD_INT_BSR_INDEX] = pr.bsr_index;
            if (pr.has_not_editable) pad.m_bools[DMGR_PAD_BOOL_BSR_NOT_EDITABLE] = pr.not_editable;
            device->m_pads[pr.id] = pad;
        }
        for (const PACKAGE_PINS& pp : rec.packages) {
            // Both package and pin count must agree, as one package code may be listed with
            // several pin counts. The first match is used; without a match the package information
            // stays null.
            if (pp.package != p->package || pp.pins != p->pins) continue;
            device->m_pkg_info = std::make_unique<DMGR_PKG_INFO>();
            for (const PIN_REC& pin : pp.pin_list) device->m_pkg_info->m_pins.push_back({pin.name, pin.pads});
            break;
        }
    }
    // Published only once fully built.
    g_current_device = std::move(device);
    return true;
}

void DMGR_UTILITY::destroy_device()
{
    g_current_device.reset();
}

void DMGR_UTILITY::set_load_fdi_when_creating_device(bool on)
{
    g_load_fdi = on;
}

bool DMGR_UTILITY::get_load_fdi_when_creating_device()
{
    return g_load_fdi;
}

bool DMGR_UTILITY::device_pgm_basic_info_exist(DEV_DEVICE_ENUM device)
{
    const auto& devices = db().devices;
    auto it = devices.find(device);
    return it != devices.end() && it->second.has_pad_info;
}
