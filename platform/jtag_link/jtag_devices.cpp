// The devices of the device database's parts file, as the server sees them.
#include "jtag_link_devices.h"

#include "prog_common.h"
#include "prog_devices.h"

#include <sys/stat.h>

#include <mutex>
#include <sstream>

namespace {

// Turns the whitespace-separated records of pgm_parts.txt into a device list that can be searched
// by IDCODE. load() parses each record and adds the IDCODE instruction from the device
// information. current() keeps one loaded list for the process and replaces it when its key
// changes, while earlier callers keep the list they hold through their shared pointer.
std::vector<std::string> split(const std::string& line)
{
    std::vector<std::string> out;
    std::istringstream in(line);
    std::string token;
    while (in >> token) out.push_back(token);
    return out;
}

bool parse_u32(const std::string& text, std::uint32_t& value)
{
    bool ok = false;
    value = static_cast<std::uint32_t>(PGM_COMMON::convert_string_to_dword(text, true, &ok));
    return ok;
}

// "capture/mask" in hexadecimal digits ("0" for a device without JTAG).
bool parse_capture(const std::string& text, std::uint32_t& capture)
{
    // Without a slash, find gives npos and substr keeps the whole text, so "0" parses as 0x0.
    return parse_u32("0x" + text.substr(0, text.find('/')), capture);
}

}  // namespace

std::shared_ptr<const PJI_DEVICE_DB> PJI_DEVICE_DB::current(std::string* error)
{
    static std::mutex lock;
    static std::string loaded_key;
    static std::shared_ptr<const PJI_DEVICE_DB> loaded;
    const std::string path = PGM_COMMON::pgm_get_bin_pgm_parts(0, "pgm_parts.txt");
    std::size_t count = 0;
    std::unique_ptr<char[]> text(PGM_COMMON::read_pgm_parts(path, &count));
    std::string key = path + '\n' + (text ? std::string(text.get(), count) : std::string());
    // With no slash in path, npos + 1 wraps to 0 and the name stays relative.
    const std::string info = path.substr(0, path.find_last_of('/') + 1) + "device_info.json";
    struct stat st {};
    if (::stat(info.c_str(), &st) == 0)
        key += '\n' + info + ' ' + std::to_string(st.st_mtim.tv_sec) + '.' + std::to_string(st.st_mtim.tv_nsec) + ' ' +
               std::to_string(st.st_size);
    std::lock_guard<std::mutex> guard(lock);
    // The lock is held through load() below, so callers that arrive together wait for one load. A
    // failed load leaves the earlier list and its key in place.
    if (loaded && key == loaded_key) return loaded;
    auto db = std::make_shared<PJI_DEVICE_DB>();
    if (!db->load(error)) return nullptr;
    loaded = std::move(db);
    loaded_key = std::move(key);
    return loaded;
}

bool PJI_DEVICE_DB::load(std::string* error)
{
    m_devices.clear();
    const std::string path = PGM_COMMON::pgm_get_bin_pgm_parts(0, "pgm_parts.txt");
    std::size_t count = 0;
    std::unique_ptr<char[]> text(PGM_COMMON::read_pgm_parts(path, &count));
    if (!text) {
        if (error) *error = "the device database's parts file " + path + " cannot be read";
        return false;
    }
    PGMDEV_DEV_INFO_MANAGER info_manager;
    std::istringstream in(std::string(text.get(), count));
    std::string line;
    while (std::getline(in, line)) {
        const std::vector<std::string> t = split(line);
        // The empty test must come first, because t[0][0] needs a token. 15 is the token count of
        // a record without IDCODEs.
        if (t.empty() || t[0][0] == '#' || t.size() < 15) continue;
        PJI_DB_DEVICE d;
        d.name = t[0];
        std::uint32_t n_idcodes = 0;
        // The IDCODE count shifts the later fields, so it is bounded before it is used as an
        // index. With 2 IDCODEs, the pairs fill t[12] to t[15], the flags are t[16], the capture
        // is t[17], and 19 tokens are required.
        if (!parse_u32(t[1], d.die) || !parse_u32(t[2], d.family) || !parse_u32(t[9], d.ir_length) ||
            !parse_u32(t[11], n_idcodes) || n_idcodes > 64 || t.size() < 15 + 2 * std::size_t{n_idcodes})
            continue;  // the device list reports malformed records itself
        bool ok = true;
        for (std::uint32_t i = 0; i < n_idcodes && ok; ++i) {
            std::uint32_t id = 0, mask = 0;
            ok = parse_u32(t[12 + 2 * i], id) && parse_u32(t[13 + 2 * i], mask);
            d.idcodes.emplace_back(id, mask);
        }
        if (const std::size_t colon = t[6].find(':'); colon != std::string::npos) d.family_pcf = t[6].substr(colon + 1);
        const std::size_t after = 12 + 2 * std::size_t{n_idcodes};
        if (!ok || !parse_u32(t[after], d.server_flags) || !parse_capture(t[after + 1], d.ir_capture)) continue;
        std::unique_ptr<PGMDEV_DEVICE_INFO> info(
            info_manager.get_db_by_device(static_cast<DEV_DEVICE_ENUM>(static_cast<int>(d.die))));
        // The family's data stands in when the die has none; with neither, the instruction stays
        // 0.
        if (!info) info.reset(info_manager.get_db_by_family(static_cast<DEV_FAMILY_ENUM>(static_cast<int>(d.family))));
        if (info) d.idcode_instruction = static_cast<std::uint32_t>(info->get_int_value("jtag_idcode_instruction"));
        m_devices.push_back(std::move(d));
    }
    return true;
}

// The first match in file order wins, and the pointer lives only as long as this database. Masking
// both sides ignores bits outside the mask: with 0x0FFFFFFF, 0x12345678 matches 0x02345678.
const PJI_DB_DEVICE* PJI_DEVICE_DB::by_idcode(std::uint32_t idcode) const
{
    for (const PJI_DB_DEVICE& d : m_devices)
        for (const auto& [id, mask] : d.idcodes)
            if (d.ir_length != 0 && (idcode & mask) == (id & mask)) return &d;
    return nullptr;
}
