// Boundary-scan layouts from the control data file of the device database.
#include "prog_ctrlfile.h"
#include "devdb_json.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core_general.h"

namespace {

bool load(const std::string& path, nlohmann::json& root)
{
    return devdb_read_json_object(path, root) == DEVDB_JSON_STATUS::OK;
}

bool fill(const nlohmann::json& device, DIZ_IVO_JTAG_BSR& bsr)
{
    const auto polarity = device.find("polarity");
    if (polarity != device.end()) {
        if (!polarity->is_number_unsigned() || polarity->get<unsigned>() > 0xFF) return false;
        bsr.polarity = static_cast<unsigned char>(polarity->get<unsigned>());
    }
    const auto cells = device.find("cells");
    if (cells == device.end() || !cells->is_array()) return false;
    for (const auto& cell : *cells) {
        if (!cell.is_object()) return false;
        DIZ_IVO_JTAG_BSR_ENTRY entry;
        const auto pin = cell.find("pin");
        if (pin == cell.end() || !pin->is_string()) return false;
        entry.pin_name = pin->get<std::string>();
        const auto editable = cell.find("editable");
        if (editable != cell.end()) {
            if (!editable->is_boolean()) return false;
            entry.editable = editable->get<bool>();
        }
        bsr.entries.push_back(std::move(entry));
    }
    return true;
}

}  // namespace

bool NPCF_DATA_SERVER::read_jtag_bsr(const std::string& device_name, DIZ_IVO_JTAG_BSR& bsr)
{
    bsr = DIZ_IVO_JTAG_BSR();
    nlohmann::json root;
    if (!load(gen_get_device_db_fullpath() + "/ctrl_bsr.json", root)) return false;
    const auto devices = root.find("devices");
    if (devices == root.end() || !devices->is_array()) return false;
    const std::string wanted = stl_toupper(device_name);
    for (const auto& device : *devices) {
        if (!device.is_object()) continue;
        const auto name = device.find("name");
        if (name == device.end() || !name->is_string() || stl_toupper(name->get<std::string>()) != wanted) continue;
        if (fill(device, bsr)) return true;
        bsr = DIZ_IVO_JTAG_BSR();
        return false;
    }
    return false;
}
