// The serial configuration flash list, read from "serial_flash.json".
#include "prog_devices_flash.h"
#include "devdb_json.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <memory>
#include <stdexcept>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "core_general.h"
#include "core_messages.h"

namespace {

constexpr unsigned EPGMDEV_INVALID_FLASH_FILE = 310102;
const unsigned k_ids[] = {EPGMDEV_INVALID_FLASH_FILE};
const MSG_POST_TYPE k_types[] = {MSG_POST_TYPE_ERROR};
const MSG_ID_REGISTRAR k_registrar(k_ids, k_types, 1);

// Null means the file has not been read since the start or the last reset; an empty vector means
// it was read and gave no flashes.
std::unique_ptr<std::vector<PGMDEV_FLASH_RECORD>> g_flashes;

void report(const std::string& path, const std::string& why)
{
    MSG_E msg;
    msg.fill_args("Serial flash file %1!s! cannot be used: %2!s!/EPGMDEV_INVALID_FLASH_FILE", path, why);
    msg.set_id(EPGMDEV_INVALID_FLASH_FILE);
    msg.post();
}

// The branch is chosen at compile time from the member's type, and the JSON value must match it
// strictly: 1 is refused for a flag, -1 and 8.0 for a number. Failures throw and end up in the
// message that flashes() posts.
template <class T>
void read_field(const nlohmann::json& v, T& field, const std::string& where)
{
    if constexpr (std::is_same_v<T, std::string>) {
        if (!v.is_string()) throw std::runtime_error(where + " is not a text");
        field = v.get<std::string>();
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!v.is_boolean()) throw std::runtime_error(where + " is not true or false");
        field = v.get<bool>();
    } else {
        if (!v.is_number_unsigned()) throw std::runtime_error(where + " is not an unsigned number");
        const std::uint64_t n = v.get<std::uint64_t>();
        // The value is held in 64 bits until this check, so one that does not fit is refused
        // instead of cut down: 4294967296 would turn into 0 in a 32-bit member.
        if (n > std::numeric_limits<T>::max()) throw std::runtime_error(where + " is too large");
        field = static_cast<T>(n);
    }
}

// Starts from a default record and overwrites the members whose keys are present, so a left-out
// key keeps its default and then has to pass the checks below.
PGMDEV_FLASH_RECORD record_of(const nlohmann::json& obj, std::size_t index)
{
    const std::string where = "flash " + std::to_string(index);
    if (!obj.is_object()) throw std::runtime_error(where + " is not an object");
    PGMDEV_FLASH_RECORD r;
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        const std::string field_where = "\"" + it.key() + "\" of " + where;
        bool known = false;
// Expands to one comparison per entry of the field list, so a member added to that list is read
// without a change here. A key that matches no entry leaves known false and is refused.
#define PGMDEV_FLASH_READ_FIELD(type, name)          \
    if (it.key() == #name) {                         \
        read_field(it.value(), r.name, field_where); \
        known = true;                                \
    }
        PGMDEV_FLASH_RECORD_FIELDS(PGMDEV_FLASH_READ_FIELD)
#undef PGMDEV_FLASH_READ_FIELD
        if (!known) throw std::runtime_error("unknown setting " + field_where);
    }
    if (r.device_name.empty()) throw std::runtime_error(where + " has no device_name");
    // The programmer and the simulated flash divide by these.
    if (r.sector_size == 0 || r.sector_size % 0x400 != 0)
        throw std::runtime_error(where + ": sector_size must be a non-zero multiple of 1024");
    if (r.page_size == 0 || r.page_size > r.sector_size || r.sector_size % r.page_size != 0)
        throw std::runtime_error(where + ": page_size must divide sector_size");
    // Relies on sector_size being non-zero, checked above, or the remainder would divide by zero.
    // Sizes are in bytes and the density in bits: a sector of 1024 is 8192 bits, and 1 << 35 bits
    // are 4 GiB.
    if (r.density_bits == 0 || r.density_bits > (std::uint64_t{1} << 35) ||
        r.density_bits % (r.sector_size * 8ULL) != 0)
        throw std::runtime_error(where + ": density_bits must be whole sectors of at most 4 GiB");
    // read_field limits a number only by its member's type; the byte and three-byte limits are
    // applied here, so silicon_id 256 fails and jedec_id 0xFFFFFF passes.
    if (r.silicon_id > 0xFF || r.krdq_silicon_id > 0xFF || r.jedec_id > 0xFFFFFF || r.protection_mask > 0xFF ||
        r.status_value > 0xFF || r.protect_levels > 0xFF || r.bottom_protect_mask > 0xFF || r.unprotect_value > 0xFF)
        throw std::runtime_error(where + ": an identification or status value is out of range");
    return r;
}

// Loads the list on the first call and returns the stored one afterwards. A failed load is stored
// too, as an empty list, so the file is not read nor the message posted again until
// pgmdev_flash_reset().
std::vector<PGMDEV_FLASH_RECORD>& flashes()
{
    if (g_flashes) return *g_flashes;
    g_flashes = std::make_unique<std::vector<PGMDEV_FLASH_RECORD>>();
    const std::string path = gen_get_device_db_fullpath() + "/serial_flash.json";
    nlohmann::json root;
    if (DEVDB_JSON_STATUS st = devdb_read_json_object(path, root); st != DEVDB_JSON_STATUS::OK) {
        report(path, devdb_json_status_text(st));
        return *g_flashes;
    }
    try {
        auto it = root.find("flashes");
        if (it == root.end() || !it->is_array()) throw std::runtime_error("\"flashes\" is not a list");
        // Filled aside and moved in after the last record has passed, so one bad record leaves no
        // flashes rather than half a list.
        std::vector<PGMDEV_FLASH_RECORD> loaded;
        for (std::size_t i = 0; i < it->size(); ++i) loaded.push_back(record_of((*it)[i], i));
        *g_flashes = std::move(loaded);
    } catch (const std::exception& e) {
        report(path, e.what());
    }
    return *g_flashes;
}

bool same_text(const std::string& a, const std::string& b)
{
    // The casts matter because tolower is undefined for negative char values, which bytes above
    // 0x7F can be.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

// Selects the first record whose ID matches; later duplicates are not reached. When nothing
// matches, the earlier selection stays, so callers must look at the result before using the
// getters.
bool PGMDEV_FLASH_MANAGER::flash_id_database_mapping(std::uint32_t id, bool by_jedec)
{
    const auto& list = flashes();
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::uint32_t own = by_jedec ? list[i].jedec_id : list[i].silicon_id;
        // 0 means the flash gives no such answer.
        if (own != 0 && own == id) {
            m_index = static_cast<int>(i);
            return true;
        }
    }
    return false;
}

// The index is checked against the list on each call, since a reset and reload can leave fewer
// records than when it was chosen. The pointer leads into the shared list and ends with it.
const PGMDEV_FLASH_RECORD* PGMDEV_FLASH_MANAGER::get_current() const
{
    const auto& list = flashes();
    if (m_index < 0 || static_cast<std::size_t>(m_index) >= list.size()) return nullptr;
    return &list[static_cast<std::size_t>(m_index)];
}

std::string PGMDEV_FLASH_MANAGER::sfl_get_manufacturer_name() const
{
    const PGMDEV_FLASH_RECORD* r = get_current();
    return r ? r->manufacturer : std::string();
}

std::string PGMDEV_FLASH_MANAGER::sfl_get_device_name() const
{
    const PGMDEV_FLASH_RECORD* r = get_current();
    return r ? r->device_name : std::string();
}

// 0 is returned both without a selection and for a flash whose mask is 0; get_current() tells them
// apart.
std::uint32_t PGMDEV_FLASH_MANAGER::sfl_get_protection_mask() const
{
    const PGMDEV_FLASH_RECORD* r = get_current();
    return r ? r->protection_mask : 0;
}

const std::vector<PGMDEV_FLASH_RECORD>& PGMDEV_FLASH_MANAGER::records()
{
    return flashes();
}

const PGMDEV_FLASH_RECORD* PGMDEV_FLASH_MANAGER::find_by_name(const std::string& device_name)
{
    for (const PGMDEV_FLASH_RECORD& r : flashes())
        if (same_text(r.device_name, device_name)) return &r;
    return nullptr;
}

// Invalidates references from records() and pointers from get_current() and find_by_name().
// Managers keep their index, which then applies to the newly read list.
void pgmdev_flash_reset()
{
    g_flashes.reset();
}
