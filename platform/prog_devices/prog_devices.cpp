// Device information records read from "device_info.json", and the device
// name grammar over the parts of the device database.
#include "prog_devices.h"
#include "devdb_json.h"

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "core_general.h"
#include "core_messages.h"
#include "devdb_strings.h"

namespace {

constexpr unsigned EPGMDEV_INVALID_INFO_FILE = 310101;
const unsigned k_ids[] = {EPGMDEV_INVALID_INFO_FILE};
const MSG_POST_TYPE k_types[] = {MSG_POST_TYPE_ERROR};
const MSG_ID_REGISTRAR k_registrar(k_ids, k_types, 1);

using VALUES = std::map<std::string, std::string>;

// One loaded copy of the data file. The three layers stay separate and keep their settings as
// text, keyed by family code or device id; they are merged when a record is asked for. After a
// failed load all of them are empty.
struct INFO_DB {
    VALUES defaults;
    std::map<int, VALUES> families;
    std::map<int, VALUES> devices;
    // The family records built so far: applying the defaults key by key is
    // the cost of a record, and the device index asks for one per device.
    std::mutex built_lock;
    // Guarded by built_lock. Holds default and family settings already merged; callers receive
    // copies, so overlaying a device's settings does not alter what is kept here.
    std::map<int, PGMDEV_DEVICE_INFO> built_families;
};

// Null means not loaded yet. A failed load leaves an empty database here, so the file is not read,
// nor its error reported, again until pgmdev_reset.
std::unique_ptr<INFO_DB> g_db;

void report(const std::string& path, const std::string& why)
{
    MSG_E msg;
    msg.fill_args("Device information file %1!s! cannot be used: %2!s!/EPGMDEV_INVALID_INFO_FILE", path, why);
    msg.set_id(EPGMDEV_INVALID_INFO_FILE);
    msg.post();
}

// Accepts a text only when the whole of it is one number. Base 0 lets the prefix choose the base:
// "0x1F" gives 31 and "010" gives 8. For "12x" out already holds 12 when the answer is false, so
// callers must test the result before using it.
bool parse_number(const std::string& text, long long& out)
{
    if (text.empty()) return false;
    try {
        size_t used = 0;
        out = std::stoll(text, &used, 0);
        return used == text.size();
    } catch (const std::exception&) {
        return false;
    }
}

// Converts a setting's text to the type of its member and leaves the member unchanged on failure.
// Texts take anything, booleans any number (non-zero is true), and integers must fit: 255 suits a
// uint8_t, while 256 or -1 is refused.
template <class T>
bool assign(T& field, const std::string& text)
{
    if constexpr (std::is_same_v<T, std::string>) {
        field = text;
        return true;
    } else {
        long long v = 0;
        if (!parse_number(text, v)) return false;
        if constexpr (std::is_same_v<T, bool>) {
            field = v != 0;
        } else {
            // The limits are compared as long long, which covers the integer types in the field
            // list; a 64-bit unsigned member would not fit this test.
            if (v < static_cast<long long>(std::numeric_limits<T>::min()) ||
                v > static_cast<long long>(std::numeric_limits<T>::max()))
                return false;
            field = static_cast<T>(v);
        }
        return true;
    }
}

// The members of a record by key, sorted for a binary search: every value of
// the data file is set through them, twice (checked when read, applied when a
// record is built).
struct FIELD {
    // Views the literal made from the member's name, so it stays valid for the whole run.
    std::string_view key;
    bool text;
    bool (*set)(PGMDEV_DEVICE_INFO& info, const std::string& value);
};

// Gives the table entry of a key, or null when the key has no member. The table is built and
// sorted on the first call, straight from PGMDEV_DEVICE_INFO_FIELDS, so a setting added to that
// list is found here without further work.
const FIELD* field_of(std::string_view key)
{
    static const auto k_fields = [] {
#define PGMDEV_FIELD_ENTRY(type, name)              \
    FIELD{#name, std::is_same_v<type, std::string>, \
          [](PGMDEV_DEVICE_INFO& info, const std::string& value) { return assign<type>(info.name, value); }},
        std::array fields{PGMDEV_DEVICE_INFO_FIELDS(PGMDEV_FIELD_ENTRY)};
#undef PGMDEV_FIELD_ENTRY
        std::sort(fields.begin(), fields.end(), [](const FIELD& a, const FIELD& b) { return a.key < b.key; });
        return fields;
    }();
    const auto it = std::lower_bound(k_fields.begin(), k_fields.end(), key,
                                     [](const FIELD& f, std::string_view k) { return f.key < k; });
    // The search gives the first key not less than the one asked for, which may be another key:
    // "pcg" lands on "ps_cmp_dclk_ratio". Hence the comparison.
    return it != k_fields.end() && it->key == key ? &*it : nullptr;
}

// Whether the setting's member holds a text (a name), which the data file
// must give as a string.
bool is_text_key(const std::string& key)
{
    const FIELD* field = field_of(key);
    return field != nullptr && field->text;
}

// Turns one JSON record into texts: true becomes "1", 12 becomes "12". Fractions, nulls, lists and
// nested objects are refused, and the first bad value throws, which makes db() give up the whole
// file.
VALUES values_of(const nlohmann::json& obj, const std::string& where)
{
    if (!obj.is_object()) throw std::runtime_error(where + " is not an object");
    VALUES v;
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        const auto& val = it.value();
        if (val.is_string()) v[it.key()] = val.get<std::string>();
        // A name given as a flag or number (such as "cfg_dev": true) is no name.
        else if (is_text_key(it.key()))
            throw std::runtime_error("bad value of \"" + it.key() + "\" in " + where);
        else if (val.is_boolean())
            v[it.key()].assign(1, val.get<bool>() ? '1' : '0');
        else if (val.is_number_integer())
            v[it.key()] = std::to_string(val.get<long long>());
        else
            throw std::runtime_error("bad value of \"" + it.key() + "\" in " + where);
    }
    // Each value must suit its member.
    PGMDEV_DEVICE_INFO probe;
    // Tried on a throwaway record: 300 is a proper number, yet the uint8_t member
    // ps_cmp_dclk_ratio refuses it. Keys without a member pass with any text.
    for (const auto& [key, text] : v)
        if (!probe.set_value(key, text)) throw std::runtime_error("bad value of \"" + key + "\" in " + where);
    return v;
}

// Reads one section into records by numeric code. A missing section is no error and gives an empty
// map.
std::map<int, VALUES> records_of(const nlohmann::json& root, const char* section)
{
    std::map<int, VALUES> out;
    auto it = root.find(section);
    if (it == root.end()) return out;
    if (!it->is_object()) throw std::runtime_error(std::string("\"") + section + "\" is not an object");
    for (auto r = it->begin(); r != it->end(); ++r) {
        const std::string where = std::string(section) + " " + r.key();
        int code = 0;
        try {
            size_t used = 0;
            code = std::stoi(r.key(), &used);
            // Refuses keys such as "12a", of which stoi reads just the start. The throw is caught
            // right below and reported like any other bad key.
            if (used != r.key().size()) throw std::invalid_argument("key");
        } catch (const std::exception&) {
            throw std::runtime_error("bad key in " + where);
        }
        // Two spellings of one code, such as "07" and "7", end up in the same place, and the one
        // visited later replaces the earlier.
        out[code] = values_of(r.value(), where);
    }
    return out;
}

// Gives the database, reading the file on the first call after start or reset. Callers always get
// a usable object; problems are posted as a message, not thrown.
INFO_DB& db()
{
    if (g_db) return *g_db;
    g_db = std::make_unique<INFO_DB>();
    const std::string path = gen_get_device_db_fullpath() + "/device_info.json";
    nlohmann::json root;
    if (DEVDB_JSON_STATUS st = devdb_read_json_object(path, root); st != DEVDB_JSON_STATUS::OK) {
        report(path, devdb_json_status_text(st));
        return *g_db;
    }
    try {
        VALUES defaults;
        if (root.contains("default")) defaults = values_of(root["default"], "default");
        std::map<int, VALUES> families = records_of(root, "families");
        std::map<int, VALUES> devices = records_of(root, "devices");
        // The members are filled after all three sections have been read. A bad value in "devices"
        // therefore leaves no defaults or families behind either.
        g_db->devices = std::move(devices);
        g_db->defaults = std::move(defaults);
        g_db->families = std::move(families);
    } catch (const std::exception& e) {
        report(path, e.what());
    }
    return *g_db;
}

// Lays one layer over a record; a key already set is overwritten, so the order of calls decides
// which layer wins. Results can be ignored because values_of has tried each value already.
void apply_values(PGMDEV_DEVICE_INFO& info, const VALUES& values)
{
    for (const auto& [key, text] : values) info.set_value(key, text);
}

}  // namespace

// References obtained from db() end here, but records handed out earlier are copies and stay
// valid.
void pgmdev_reset()
{
    g_db.reset();
}

std::string PGMDEV_DEVICE_INFO::get_value(const std::string& key) const
{
    auto it = m_values.find(key);
    return it == m_values.end() ? std::string() : it->second;
}

bool PGMDEV_DEVICE_INFO::has_value(const std::string& key) const
{
    return m_values.count(key) != 0;
}

long long PGMDEV_DEVICE_INFO::get_int_value(const std::string& key, long long default_value) const
{
    long long v = 0;
    // An unset key reads as an empty text, which parse_number refuses, so it takes the default
    // just as a non-numeric text does.
    return parse_number(get_value(key), v) ? v : default_value;
}

bool PGMDEV_DEVICE_INFO::is_on(const std::string& key, bool default_value) const
{
    return get_int_value(key, default_value ? 1 : 0) != 0;
}

// The member is set first and the map follows on success, so a refused value leaves both as they
// were. Writing a member directly bypasses the map, and get_value would go on giving the old text.
bool PGMDEV_DEVICE_INFO::set_value(const std::string& key, const std::string& value)
{
    if (const FIELD* field = field_of(key); field != nullptr && !field->set(*this, value)) return false;
    m_values[key] = value;
    return true;
}

PGMDEV_DEVICE_INFO* PGMDEV_DEV_INFO_MANAGER::get_db_by_family(DEV_FAMILY_ENUM family) const
{
    if (family <= DEV_FAMILY_INVALID || family >= DEV_FAMILY_MAX) return nullptr;
    INFO_DB& d = db();
    // Held through lookup, building and copying, so two threads asking for the same family do not
    // both build it.
    std::lock_guard<std::mutex> guard(d.built_lock);
    auto built = d.built_families.find(family);
    if (built == d.built_families.end()) {
        PGMDEV_DEVICE_INFO info;
        apply_values(info, d.defaults);
        auto it = d.families.find(family);
        if (it != d.families.end()) apply_values(info, it->second);
        // Set after the file's layers so that a "family" entry in them cannot replace the code
        // asked for.
        info.set_value("family", std::to_string(static_cast<int>(family)));
        built = d.built_families.emplace(family, std::move(info)).first;
    }
    return new PGMDEV_DEVICE_INFO(built->second);
}

PGMDEV_DEVICE_INFO* PGMDEV_DEV_INFO_MANAGER::get_family_record(std::size_t index) const
{
    if (index >= FAMILY_RECORD_COUNT) return nullptr;
    if (index > static_cast<std::size_t>(DEV_FAMILY_INVALID) && index < static_cast<std::size_t>(DEV_FAMILY_MAX))
        return get_db_by_family(static_cast<DEV_FAMILY_ENUM>(static_cast<int>(index)));
    // Reached for index 0 and for the spare records from DEV_FAMILY_MAX up; they are built afresh
    // on each call.
    const INFO_DB& d = db();
    auto* info = new PGMDEV_DEVICE_INFO;
    apply_values(*info, d.defaults);
    info->set_value("family", "0");
    return info;
}

// Looks at the layers as written, without merging them. With a default of 8 and a family value of
// 3 the answer is 8, even though that family's record reads 3.
unsigned long long PGMDEV_DEV_INFO_MANAGER::largest_int_value(const std::string& key)
{
    const INFO_DB& d = db();
    unsigned long long largest = 0;
    auto look = [&](const VALUES& values) {
        const auto it = values.find(key);
        long long n = 0;
        // The test for a positive number comes before the cast, which would turn -1 into a huge
        // value.
        if (it != values.end() && parse_number(it->second, n) && n > 0)
            largest = std::max(largest, static_cast<unsigned long long>(n));
    };
    look(d.defaults);
    for (const auto& [code, values] : d.families) look(values);
    for (const auto& [code, values] : d.devices) look(values);
    return largest;
}

bool PGMDEV_DEV_INFO_MANAGER::has_device(DEV_DEVICE_ENUM device) const
{
    const DEV_FAMILY_ENUM family = DEV_DEVICE_MANAGER::get_family_of(device);
    // The same bounds as in get_db_by_family, which keeps this answer in step with
    // get_db_by_device.
    return family > DEV_FAMILY_INVALID && family < DEV_FAMILY_MAX;
}

bool PGMDEV_DEV_INFO_MANAGER::is_device_value_on(DEV_DEVICE_ENUM device, const std::string& key) const
{
    // The record's layers, the device's own first: the first that sets the
    // key decides, as when the record is built default, family, device.
    if (!has_device(device)) return false;
    const INFO_DB& d = db();
    const VALUES* layers[3] = {nullptr, nullptr, &d.defaults};
    if (auto it = d.devices.find(device); it != d.devices.end()) layers[0] = &it->second;
    if (auto it = d.families.find(DEV_DEVICE_MANAGER::get_family_of(device)); it != d.families.end())
        layers[1] = &it->second;
    for (const VALUES* layer : layers) {
        if (layer == nullptr) continue;
        const auto it = layer->find(key);
        if (it == layer->end()) continue;
        long long v = 0;
        // The search stops at the first layer holding the key even when its value is off: a
        // device's "0" beats a family's "1".
        return parse_number(it->second, v) && v != 0;
    }
    return false;
}

// Starts from a private copy of the family record and lays the device's settings over it. A known
// device without settings of its own still gets a record.
PGMDEV_DEVICE_INFO* PGMDEV_DEV_INFO_MANAGER::get_db_by_device(DEV_DEVICE_ENUM device) const
{
    const DEV_FAMILY_ENUM family = DEV_DEVICE_MANAGER::get_family_of(device);
    PGMDEV_DEVICE_INFO* info = get_db_by_family(family);
    if (!info) return nullptr;
    const INFO_DB& d = db();
    auto it = d.devices.find(device);
    if (it != d.devices.end()) apply_values(*info, it->second);
    info->set_value("device", std::to_string(static_cast<int>(device)));
    return info;
}

namespace {

// The part whose ordering name or package name is the given name.
DEV_PART_ENUM part_of_name(const std::string& name, bool* by_package_name)
{
    *by_package_name = false;
    // Stands for no part found, both here and in the callers.
    DEV_PART_ENUM part = DEV_PART_GENERIC;
    if (dstr_exists_dev_part_enum_by_string(name, &part)) return part;
    const std::string up = stl_toupper(name);
    const int n = DEV_PART_MANAGER::get_part_count();
    // Part codes start at 1, so n itself is included. If several parts share a package name, the
    // lowest code wins.
    for (int i = 1; i <= n; ++i) {
        const auto p = static_cast<DEV_PART_ENUM>(i);
        if (DEV_PART_MANAGER::get_package_name_of(p) == up) {
            *by_package_name = true;
            return p;
        }
    }
    return DEV_PART_GENERIC;
}

}  // namespace

std::string PGMDEV_DEVICE_GRAMMAR_MGR::get_pgm_name(const std::string& name, bool, bool)
{
    bool by_package = false;
    const DEV_PART_ENUM part = part_of_name(name, &by_package);
    return part == DEV_PART_GENERIC ? name : DEV_PART_MANAGER::get_pgm_name_of(part);
}

std::string PGMDEV_DEVICE_GRAMMAR_MGR::get_package_name(const std::string& name, bool)
{
    bool by_package = false;
    const DEV_PART_ENUM part = part_of_name(name, &by_package);
    // A name that already is a package name goes back as written, keeping the caller's upper or
    // lower case.
    if (part == DEV_PART_GENERIC || by_package) return name;
    return DEV_PART_MANAGER::get_package_name_of(part);
}

std::string PGMDEV_MGR::get_possible_full_name(const std::string& name)
{
    if (dstr_exists_dev_part_enum_by_string(name)) return name;
    const std::string up = stl_toupper(name);
    const int n = DEV_PART_MANAGER::get_part_count();
    for (int i = 1; i <= n; ++i) {
        const auto p = static_cast<DEV_PART_ENUM>(i);
        if (DEV_PART_MANAGER::get_pgm_name_of(p) == up) return dstr_get_user_string(p);
    }
    return name;
}

uint32_t PGMDEV_MGR::get_opn_enum(const std::string& full_name)
{
    DEV_PART_ENUM part = DEV_PART_GENERIC;
    if (!dstr_exists_dev_part_enum_by_string(full_name, &part) || DEV_PART_MANAGER::test_part_trait_of(part, 16))
        return 0xFFFFFFFFu;
    // Part codes count from 1 and this enumeration from 0, so part 1 gives 0. For a known part,
    // trait 16 decides whether this function or get_opn_hash has an answer.
    return static_cast<uint32_t>(part) - 1;
}

uint64_t PGMDEV_MGR::get_opn_hash(const std::string& full_name)
{
    DEV_PART_ENUM part = DEV_PART_GENERIC;
    if (!dstr_exists_dev_part_enum_by_string(full_name, &part) || !DEV_PART_MANAGER::test_part_trait_of(part, 16))
        return ~uint64_t(0);
    uint64_t hash = 1469598103934665603ull;
    // The name is put in upper case first, so its case does not change the hash. The unsigned char
    // keeps bytes above 127 from being sign-extended, and the product wraps at 64 bits.
    for (unsigned char c : stl_toupper(full_name)) hash = (hash ^ c) * 1099511628211ull;
    return hash;
}
