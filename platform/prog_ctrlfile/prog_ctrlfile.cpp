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

// Turns three JSON control files of the device database into plain records and answers look-ups on
// them. Each reader loads its file anew on every call, takes the first entry whose name matches
// regardless of case, and hands it to a fill helper. A malformed matching entry fails the call,
// while entries passed over before it are not checked beyond their name. The fill helpers write
// into their target as they go and can leave it half filled, so the readers discard it on failure.
// The enumeration look-ups work on compiled-in name tables instead.
bool load(const std::string& path, nlohmann::json& root)
{
    return devdb_read_json_object(path, root) == DEVDB_JSON_STATUS::OK;
}

// Appends to bsr.entries, so bsr has to arrive empty. A missing polarity keeps the default 0, but
// a missing "cells" list is an error; an empty list is accepted and gives a layout without cells.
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
    // Reset before anything can fail: every early return then leaves bsr empty, and no polarity or
    // cells of an earlier call survive.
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
        // fill may have stored cells before it met the bad one: with a faulty third cell, two
        // entries are already in bsr. A later entry of the same name is not tried.
        bsr = DIZ_IVO_JTAG_BSR();
        return false;
    }
    return false;
}

namespace {

// A missing key leaves value at the caller's default and fails only when required. A key that is
// present must be valid even when optional: -1, 4.0, null or a string makes the read fail.
bool read_unsigned(const nlohmann::json& object, const char* key, unsigned& value, bool required)
{
    const auto item = object.find(key);
    if (item == object.end()) return !required;
    // Compared as 64 bits before narrowing; otherwise 4294967296 would pass as 0.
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

// Only "type" is required here, and a missing "ob_datas" gives an empty option list. Each listed
// option must name its type, bit_index and count, while bit_offset falls back to 0.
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

// An optional list of unsigned 32-bit words.
bool read_words(const nlohmann::json& object, const char* key, std::vector<uint32_t>& words)
{
    const auto list = object.find(key);
    if (list == object.end()) return true;
    // A list of 64 words passes; one of 65 fails the block and with it the whole family.
    if (!list->is_array() || list->size() > 64) return false;
    for (const auto& item : *list) {
        if (!item.is_number_unsigned() || item.get<uint64_t>() > 0xFFFFFFFFu) return false;
        words.push_back(item.get<uint32_t>());
    }
    return true;
}

// One bad block rejects the whole family, so a caller never gets a stream with a block left out.
// Blocks keep their file order.
bool fill_family(const nlohmann::json& family, NPCF_INFO& info)
{
    if (!read_unsigned(family, "cb_data_width", info.cb_data_width, true)) return false;
    const auto blocks = family.find("blocks");
    if (blocks == family.end() || !blocks->is_array()) return false;
    for (const auto& item : *blocks) {
        // A fresh block per item, so optional keys that are absent get the defaults and not the
        // previous block's values.
        NPCF_BLOCK block;
        if (!item.is_object() || !read_unsigned(item, "type", block.type, true) ||
            !read_unsigned(item, "length", block.length, true) || !read_bool(item, "flag", block.flag) ||
            !read_words(item, "frame_words", block.frame_words) ||
            !read_words(item, "first_frame_words", block.first_frame_words) ||
            !read_bool(item, "crc_word", block.crc_word) ||
            !read_unsigned(item, "write_last_frame_words", block.write_last_frame_words, false))
            return false;
        // A write-last-frame block of more words than a frame could carry is
        // damaged data, not a layout.
        if (block.write_last_frame_words > 4096) return false;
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
        // Held by a unique_ptr so that the failure return frees the partly filled record;
        // release() passes ownership to the caller only once it is complete. The name keeps the
        // file's spelling: asking for "HOLDWEN" can return "holdwen".
        auto info = std::make_unique<NPCF_INFO>();
        info->name = name->get<std::string>();
        if (!fill_family(family, *info)) return nullptr;
        return info.release();
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Device control data.
// ---------------------------------------------------------------------------
namespace {

// Largest value count of one device's arguments: keeps a damaged file from
// asking for more memory than any device's geometry needs.
constexpr uint64_t MAX_ARG_VALUES = uint64_t(1) << 24;

// JSON object keys are text, so constant ids arrive as strings. At most nine digits means at most
// 999999999, which fits a 32-bit unsigned and keeps std::stoul from throwing. Signs and blanks are
// refused; leading zeros are not, so "05" also gives 5.
bool read_id(const std::string& text, unsigned& id)
{
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    id = unsigned(std::stoul(text));
    return true;
}

bool fill_argument(const nlohmann::json& item, NPCF_ARGUMENT& arg, uint64_t& total)
{
    if (!item.is_object() || !read_unsigned(item, "id", arg.id, true) || !read_unsigned(item, "width", arg.width, true))
        return false;
    const auto values = item.find("values");
    if (values == item.end() || !values->is_array() || values->empty()) return false;
    for (const auto& array : *values) {
        if (!array.is_array() || array.size() != arg.width) return false;
        total += arg.width;
        // Checked before the reserve below. 4096 arrays of width 4096 make exactly 2^24 values and
        // pass; one more array fails.
        if (total > MAX_ARG_VALUES) return false;
        std::vector<uint32_t> out;
        out.reserve(arg.width);
        for (const auto& v : array) {
            if (v.is_number_integer() && v.get<int64_t>() == -1)
                out.push_back(NPCF_ARG_NONE);
            else if (v.is_number_unsigned() && v.get<uint64_t>() < NPCF_ARG_NONE)
                out.push_back(uint32_t(v.get<uint64_t>()));
            else
                return false;
        }
        arg.values.push_back(std::move(out));
    }
    return true;
}

// Both "consts" and "args" are optional, so a device with nothing but a name yields a valid, empty
// record.
bool fill_device(const nlohmann::json& device, NPCF_DEVICE_INFO& info)
{
    const auto consts = device.find("consts");
    if (consts != device.end()) {
        if (!consts->is_object()) return false;
        for (auto it = consts->begin(); it != consts->end(); ++it) {
            unsigned id = 0;
            if (!read_id(it.key(), id)) return false;
            // Booleans and numbers share one map, so either getter can read either kind. Constants
            // have no "none" marker, hence 0xFFFFFFFF is allowed here, unlike in argument values.
            if (it->is_boolean())
                info.consts[id] = it->get<bool>() ? 1 : 0;
            else if (it->is_number_unsigned() && it->get<uint64_t>() <= 0xFFFFFFFFu)
                info.consts[id] = uint32_t(it->get<uint64_t>());
            else
                return false;
        }
    }
    const auto args = device.find("args");
    if (args == device.end()) return true;
    if (!args->is_array()) return false;
    uint64_t total = 0;
    for (const auto& item : *args) {
        NPCF_ARGUMENT arg;
        if (!fill_argument(item, arg, total)) return false;
        info.args.push_back(std::move(arg));
    }
    return true;
}

}  // namespace

uint32_t NPCF_DEVICE_INFO::get_const_uint(unsigned id) const
{
    // A missing constant and one stored as 0 look the same to the caller; consts itself has to be
    // searched to tell them apart.
    const auto it = consts.find(id);
    return it == consts.end() ? 0 : it->second;
}

NPCF_DEVICE_INFO* NPCF_DATA_SERVER::brenmor_get_npcf_device_info(const std::string& device_pcf)
{
    nlohmann::json root;
    if (!load(gen_get_device_db_fullpath() + "/ctrl_device.json", root)) return nullptr;
    const auto devices = root.find("devices");
    if (devices == root.end() || !devices->is_array()) return nullptr;
    const std::string wanted = stl_toupper(device_pcf);
    for (const auto& device : *devices) {
        if (!device.is_object()) continue;
        const auto name = device.find("name");
        if (name == device.end() || !name->is_string() || stl_toupper(name->get<std::string>()) != wanted) continue;
        auto info = std::make_unique<NPCF_DEVICE_INFO>();
        info->name = name->get<std::string>();
        if (!fill_device(device, *info)) return nullptr;
        return info.release();
    }
    return nullptr;
}

// The result points into the list and is valid only while the list lives unchanged. Of several
// arguments with the same id, the first wins.
const NPCF_ARGUMENT* NPCF_MANAGER::search_argument_from_list(unsigned id, const NPCF_ARG_LIST* list,
                                                             unsigned max_search)
{
    if (list == nullptr) return nullptr;
    // The smaller bound counts: a list of 2 searched with a limit of 96 stops after 2.
    const std::size_t n = std::min<std::size_t>(list->size(), max_search);
    for (std::size_t i = 0; i < n; ++i)
        if ((*list)[i].id == id) return &(*list)[i];
    return nullptr;
}

// Accepts the result of search_argument_from_list directly, null included. The arrays are copied,
// so they may outlive the device record.
bool NPCF_MANAGER::get_uint_arg_list(const NPCF_ARGUMENT* arg, std::vector<std::vector<uint32_t>>& arrays,
                                     unsigned& width)
{
    arrays.clear();
    width = 0;
    if (arg == nullptr) return false;
    arrays = arg->values;
    width = arg->width;
    return true;
}

// ---------------------------------------------------------------------------
// Names of the enumerations (one list each, shared with the programming
// library's name tables).
// ---------------------------------------------------------------------------
namespace {

// In these three tables a name's position is its enumeration value, so inserting or reordering
// names renumbers those behind it.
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

// An unknown enumeration gets size 0, which keeps both look-ups from touching the null table: the
// check fails for every value and the search returns 0.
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
    // name may be null when only the range check is wanted; it is left untouched when the value is
    // out of range.
    if (name != nullptr) *name = list.names[value];
    return true;
}

unsigned NPCF_MANAGER::find_type_enum(unsigned enum_type, const std::string& name)
{
    const NAME_LIST list = name_list(enum_type);
    for (unsigned i = 0; i < list.size; ++i)
        if (name == list.names[i]) return i;
    // The size is one past the last valid value, so check_type_enum_supported refuses it.
    return list.size;
}

uint8_t* NPCF_COMMON::get_mlab_ram_freeze_mask(const std::string&, const uint8_t*, uint64_t n_bits)
{
    // Rounds up to whole bytes, so 9 bits take 2; the trailing () zeroes them. Even for 0 bits the
    // result is a non-null array to be freed with delete[].
    return new uint8_t[(n_bits + 7) / 8]();
}
