// Boundary-scan layouts from the control data file of the device database.
#include "prog_ctrlfile.h"
#include "devdb_json.h"

#include <algorithm>
#include <iterator>
#include <cstdint>
#include <memory>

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

namespace {

bool read_unsigned(const nlohmann::json& object, const char* key, unsigned& value, bool required)
{
    const auto item = object.find(key);
    if (item == object.end()) return !required;
    if (!item->is_number_unsigned() || item->get<uint64_t>() > 0xFFFFFFFFu) return false;
    value = item->get<unsigned>();
    return true;
}

bool read_bool(const nlohmann::json& object, const char* key, bool& value)
{
    const auto item = object.find(key);
    if (item == object.end()) return true;
    if (!item->is_boolean()) return false;
    value = item->get<bool>();
    return true;
}

bool fill_dyn(const nlohmann::json& object, NPCF_DYN_DATA& dyn)
{
    if (!object.is_object() || !read_unsigned(object, "type", dyn.type, true) ||
        !read_bool(object, "xflip", dyn.xflip) ||
        !read_unsigned(object, "total_option_bits_count", dyn.total_option_bits_count, false))
        return false;
    const auto list = object.find("ob_datas");
    if (list == object.end()) return true;
    if (!list->is_array()) return false;
    for (const auto& item : *list) {
        NPCF_OB_DATA ob;
        if (!item.is_object() || !read_unsigned(item, "type", ob.type, true) ||
            !read_unsigned(item, "bit_index", ob.bit_index, true) ||
            !read_unsigned(item, "bit_offset", ob.bit_offset, false) || !read_unsigned(item, "count", ob.count, true))
            return false;
        dyn.ob_datas.push_back(ob);
    }
    return true;
}

bool fill_family(const nlohmann::json& family, NPCF_INFO& info)
{
    if (!read_unsigned(family, "cb_data_width", info.cb_data_width, true)) return false;
    const auto blocks = family.find("blocks");
    if (blocks == family.end() || !blocks->is_array()) return false;
    for (const auto& item : *blocks) {
        NPCF_BLOCK block;
        if (!item.is_object() || !read_unsigned(item, "type", block.type, true) ||
            !read_unsigned(item, "length", block.length, true) || !read_bool(item, "flag", block.flag))
            return false;
        const auto dyn = item.find("dyn_data");
        if (dyn != item.end()) {
            if (!dyn->is_array()) return false;
            for (const auto& d : *dyn) {
                NPCF_DYN_DATA data;
                if (!fill_dyn(d, data)) return false;
                block.dyn_list.push_back(std::move(data));
            }
        }
        info.blocks.push_back(std::move(block));
    }
    return true;
}

}  // namespace

NPCF_INFO* NPCF_DATA_SERVER::brenmor_get_npcf_info(const std::string& family_pcf, bool, bool, bool)
{
    nlohmann::json root;
    if (!load(gen_get_device_db_fullpath() + "/ctrl_family.json", root)) return nullptr;
    const auto families = root.find("families");
    if (families == root.end() || !families->is_array()) return nullptr;
    const std::string wanted = stl_toupper(family_pcf);
    for (const auto& family : *families) {
        if (!family.is_object()) continue;
        const auto name = family.find("name");
        if (name == family.end() || !name->is_string() || stl_toupper(name->get<std::string>()) != wanted) continue;
        auto info = std::make_unique<NPCF_INFO>();
        info->name = name->get<std::string>();
        if (!fill_family(family, *info)) return nullptr;
        return info.release();
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Names of the enumerations (one list each, shared with the programming
// library's name tables).
// ---------------------------------------------------------------------------
namespace {

const char* const BLOCK_NAMES[] = {
#include "npcf_block_names.def"
};
const char* const DYN_DATA_NAMES[] = {
#include "npcf_dyn_data_names.def"
};
const char* const OB_DATA_NAMES[] = {
#include "npcf_ob_data_names.def"
};

struct NAME_LIST {
    const char* const* names;
    unsigned size;
};

NAME_LIST name_list(unsigned enum_type)
{
    switch (enum_type) {
        case NPCF_ENUM_TYPE_BLOCK:
            return {BLOCK_NAMES, static_cast<unsigned>(std::size(BLOCK_NAMES))};
        case NPCF_ENUM_TYPE_DYN_DATA:
            return {DYN_DATA_NAMES, static_cast<unsigned>(std::size(DYN_DATA_NAMES))};
        case NPCF_ENUM_TYPE_OB_DATA:
            return {OB_DATA_NAMES, static_cast<unsigned>(std::size(OB_DATA_NAMES))};
        default:
            return {nullptr, 0};
    }
}

}  // namespace

bool NPCF_MANAGER::check_type_enum_supported(unsigned enum_type, unsigned value, std::string* name, void*)
{
    const NAME_LIST list = name_list(enum_type);
    if (value >= list.size) return false;
    if (name != nullptr) *name = list.names[value];
    return true;
}

unsigned NPCF_MANAGER::find_type_enum(unsigned enum_type, const std::string& name)
{
    const NAME_LIST list = name_list(enum_type);
    for (unsigned i = 0; i < list.size; ++i)
        if (name == list.names[i]) return i;
    return list.size;
}
