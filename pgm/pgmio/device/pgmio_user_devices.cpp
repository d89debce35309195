// User-defined devices of the device list: the user-defined device file, the
// JTAG server's user-defined devices, adding, editing and removing them, and
// the configuration-device helpers of the index.
#include <algorithm>
#include <climits>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core_fileio_input.h"
#include "core_messages.h"
#include "core_settings.h"
#include "jtag_link.h"
#include "pgmio_device_export.h"
#include "pgmio_devices_internal.h"
#include "pgmio_msg.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_support.h"
#include "prog_devices.h"

namespace {

// The device list's internal errors name the device source.
const char* const SOURCE_USER_DEVICES = "pgm/pgmio/pgmio_devices";

// Longest instruction register a description may have (as in the parts file).
constexpr long k_max_ir_length = 1024;
// Attempts at listing the server's devices when its count grows between the
// two calls of the listing protocol.
constexpr int k_list_attempts = 3;

bool same_name_any_case(const std::string& a, const std::string& b)
{
    return pgmio_upper(a) == pgmio_upper(b);
}

void post_bad_file(const std::string& path, const std::string& text)
{
    std::unique_ptr<MSG_E> msg(pgmio_msg_invalid_input_file("user-defined device", path, text));
    if (msg) msg->post();
}

void prompt_duplicate(const std::string& name)
{
    std::unique_ptr<MSG_O> msg(pgmio_msg_duplicate_device(name));
    if (msg) msg->prompt();
}

// One definition as the server lists it, with its name copied.
struct SERVER_RECORD {
    uint32_t idcode;
    uint32_t mask;  // the server's don't-care bits
    uint32_t ir_length;
    std::string name;
};

// The server's user-defined devices by the listing protocol: asked without
// a buffer it answers PJI_TOO_MANY_DEVICES with the count, then it is asked
// with a buffer of that size.
PJI_ERROR fetch_server_devices(std::vector<SERVER_RECORD>& out)
{
    out.clear();
    uint32_t count = 0;
    PJI_ERROR e = pji_get_defined_devices(&count, nullptr);
    std::vector<PJI_DEVICE> buffer;
    for (int attempt = 0; e == PJI_TOO_MANY_DEVICES && attempt < k_list_attempts; ++attempt) {
        buffer.assign(count, PJI_DEVICE{});
        e = pji_get_defined_devices(&count, buffer.data());
    }
    if (e != PJI_NO_ERROR) return e;
    count = std::min<uint32_t>(count, static_cast<uint32_t>(buffer.size()));
    for (uint32_t i = 0; i < count; ++i) {
        const PJI_DEVICE& d = buffer[i];
        out.push_back({d.device_id, d.mask, d.instruction_length, d.device_name ? d.device_name : ""});
    }
    return e;
}

// Whether the server holds this very definition (it treats a repeated
// definition as no change).
bool server_holds(const std::vector<SERVER_RECORD>& records, const PJI_DEVICE& d)
{
    for (const SERVER_RECORD& r : records)
        if (r.mask == d.mask && (r.idcode & ~r.mask) == (d.device_id & ~d.mask) &&
            r.ir_length == d.instruction_length && same_name_any_case(r.name, d.device_name))
            return true;
    return false;
}

}  // namespace

std::unique_ptr<DIZ_IVOICE> DIZ_IVOICE_INDEX::create_generic_device(const std::string& name,
                                                                    std::unique_ptr<PGM_JTAG_INFO> jtag_info)
{
    PGMDEV_DEV_INFO_MANAGER info_manager(false, 0);
    std::unique_ptr<PGMDEV_DEVICE_INFO> info(info_manager.get_db_by_family(DEV_FAMILY_GENERIC));
    std::unique_ptr<DIZ_IVOICE> device(new DIZ_IVOICE(name, DEV_DEVICE_GENERIC, DEV_FAMILY_GENERIC, DEV_FAMILY_GENERIC,
                                                      DEV_PKG_ANY, 0, "", "", false, false, false, false, false,
                                                      info.release(), 0, 0, 0, 0, 0));
    device->m_jtag_info = std::move(jtag_info);
    device->m_pcf_info = std::make_unique<PGM_PCF_CONTAINER>();
    return device;
}

// Records of: name, IR length, none-allowed flag, IDCODE count, then that
// many IDCODE/mask pairs in hexadecimal. A value that is not a number leaves
// no safe place to go on from, so reading stops there with an error.
void DIZ_IVOICE_INDEX::read_user_device_file(INSTANCE& index, const std::string& path)
{
    // Mended: a FIFO named by the setting blocked the run in its open and a
    // device (/dev/zero) was read as one endless name; such a file is refused
    // with why. A missing file still adds nothing, without a word.
    if (const std::string refused = fio_check_input_file(path, UINT64_MAX); !refused.empty()) {
        post_bad_file(path, refused);
        return;
    }
    std::ifstream in(path);
    if (!in) return;
    std::string name;
    while (in >> name) {
        const std::string device_name = pgmio_upper(name);
        // Reads the next field into value: false at the end of the file and,
        // after the message, for a value that does not parse (which ends
        // the reading).
        bool bad = false;
        auto field = [&](const char* label, const std::string& expected, auto parse, auto& value) {
            std::string t;
            if (!(in >> t)) return false;
            if (parse(t, value)) return true;
            post_bad_file(path, "Device '" + device_name + "': " + label + " '" + t + "' " + expected +
                                    "; reading of the file stops here.");
            bad = true;
            return false;
        };
        auto dec = [](long low, long high) {
            return [=](const std::string& t, long& v) { return pgmio_parse_decimal(t, v) && v >= low && v <= high; };
        };
        long ir_length = 0, none = 1, n = 0;
        std::unique_ptr<PGM_JTAG_INFO> info;
        if (field("the instruction length", "is not a number from 0 to " + std::to_string(k_max_ir_length),
                  dec(0, k_max_ir_length), ir_length) &&
            field("the none-allowed flag", "is not a number", dec(LONG_MIN, LONG_MAX), none) &&
            field("the IDCODE count", "is not a number of 0 or more", dec(0, LONG_MAX), n)) {
            if (n > 0) info = std::make_unique<PGM_JTAG_INFO>(static_cast<unsigned>(ir_length), none != 0, 0u, 0u, 0u);
            for (long i = 0; i < n; ++i) {
                uint32_t id = 0, mask = 0;
                if (!field("the IDCODE", "is not a hexadecimal number", pgmio_parse_hex_u32, id) ||
                    !field("the IDCODE mask", "is not a hexadecimal number", pgmio_parse_hex_u32, mask))
                    break;
                info->add_idcode(id, mask);
            }
        }
        if (bad) return;
        // A record cut short at the end of the file keeps what it has.
        append_device(index, create_generic_device(device_name, std::move(info)));
    }
}

bool DIZ_IVOICE_INDEX::check_for_duplicate_name(const std::string& name)
{
    const PGMIO_INDEX_GUARD guard(pgmio_index_lock());
    const std::string wanted = pgmio_upper(name);
    for (const DIZ_IVOICE* device : instance().devices)
        if (device->get_name() == wanted) return true;
    return false;
}

bool DIZ_IVOICE_INDEX::add_user_device(const std::string& name, PGM_JTAG_INFO* jtag_info)
{
    const PGMIO_INDEX_GUARD guard(pgmio_index_lock());
    INSTANCE& index = instance();
    if (check_for_duplicate_name(name)) {
        if (name != "MULTIPLE") prompt_duplicate(name);
        return false;
    }
    append_device(index, create_generic_device(name, std::unique_ptr<PGM_JTAG_INFO>(jtag_info)));
    return true;
}

bool DIZ_IVOICE_INDEX::define_user_device(std::string name, unsigned ir_length, unsigned n, const unsigned* idcodes,
                                          const unsigned* masks)
{
    const PGMIO_INDEX_GUARD guard(pgmio_index_lock());
    INSTANCE& index = instance();
    name = pgmio_upper(name);
    // Fetch the server's devices first: a fetch after this definition would add it a second time.
    get_user_device_list();
    if (lookup_device(name, nullptr)) {
        prompt_duplicate(name);
        return true;
    }
    std::unique_ptr<PGM_JTAG_INFO> info;
    if (n > 0) {
        PGMIO_CHECK(SOURCE_USER_DEVICES, idcodes != NULL);
        if (masks == nullptr) pgmio_internal_error("mask != NULL", SOURCE_USER_DEVICES, __LINE__);
        info = std::make_unique<PGM_JTAG_INFO>(ir_length, idcodes[0], masks[0], 0u, 0u, 0u);
    }

    // What the server held before, so that a failure removes only the
    // definitions this call made.
    std::vector<SERVER_RECORD> before;
    if (n > 0) fetch_server_devices(before);
    std::vector<PJI_DEVICE> made;
    for (unsigned i = 0; i < n; ++i) {
        const PJI_DEVICE definition{idcodes[i], ~masks[i], ir_length, 0, name.c_str()};
        const bool existed = server_holds(before, definition);
        const PJI_ERROR e = pji_define_device(nullptr, 0, &definition);
        if (e != PJI_NO_ERROR) {
            for (auto it = made.rbegin(); it != made.rend(); ++it) pji_undefine_device(&*it);
            std::unique_ptr<MSG_O> msg(pgmio_msg_pgmio_jtag_define_device_error(static_cast<int>(e)));
            if (msg) msg->prompt();
            return false;
        }
        if (!existed) {
            made.push_back(definition);
            before.push_back({definition.device_id, definition.mask, ir_length, name});
        }
        if (i > 0) info->add_idcode(idcodes[i], masks[i]);
    }
    append_device(index, create_generic_device(name, std::move(info)));
    return true;
}

namespace {

bool is_generic(const DIZ_IVOICE* device)
{
    return device && device->get_family_type() == DEV_FAMILY_GENERIC;
}

}  // namespace

void DIZ_IVOICE_INDEX::edit_user_device(const DIZ_IVOICE* device, const std::string& name, PGM_JTAG_INFO* jtag_info)
{
    const PGMIO_INDEX_GUARD guard(pgmio_index_lock());
    INSTANCE& index = instance();
    if (!is_generic(device))
        pgmio_internal_error("device->get_family_type() == DEV_FAMILY_GENERIC", SOURCE_USER_DEVICES, __LINE__);
    auto it = std::find(index.devices.begin(), index.devices.end(), device);
    const bool found_device = it != index.devices.end();
    PGMIO_CHECK(SOURCE_USER_DEVICES, found_device);
    std::unique_ptr<DIZ_IVOICE> replacement = create_generic_device(name, std::unique_ptr<PGM_JTAG_INFO>(jtag_info));
    index.devices.erase(it);
    delete device;
    append_device(index, std::move(replacement));
}

void DIZ_IVOICE_INDEX::remove_user_device(const DIZ_IVOICE* device)
{
    const PGMIO_INDEX_GUARD guard(pgmio_index_lock());
    // Mended: at exit the index may already be gone, its user devices with it;
    // a late removal rebuilt it from lookup tables already destroyed.
    if (s_index == nullptr) return;
    INSTANCE& index = *s_index;
    if (!is_generic(device))
        pgmio_internal_error("device->get_family_type() == DEV_FAMILY_GENERIC", SOURCE_USER_DEVICES, __LINE__);
    auto it = std::find(index.devices.begin(), index.devices.end(), device);
    const bool found_device = it != index.devices.end();
    PGMIO_CHECK(SOURCE_USER_DEVICES, found_device);
    index.devices.erase(it);
    delete device;
}

void DIZ_IVOICE_INDEX::get_user_device_list()
{
    const PGMIO_INDEX_GUARD guard(pgmio_index_lock());
    INSTANCE& index = instance();
    if (index.user_devices_fetched) return;
    std::vector<SERVER_RECORD> records;
    const PJI_ERROR e = fetch_server_devices(records);
    index.user_devices_fetched = true;
    if (e != PJI_NO_ERROR) return;

    // Several definitions of one name are one device with several IDCODEs.
    std::vector<DIZ_IVOICE*> added;
    for (const SERVER_RECORD& r : records) {
        auto same =
            std::find_if(added.begin(), added.end(), [&](const DIZ_IVOICE* d) { return d->get_name() == r.name; });
        if (same != added.end()) {
            (*same)->m_jtag_info->add_idcode(r.idcode, ~r.mask);
            continue;
        }
        std::unique_ptr<DIZ_IVOICE> device =
            create_generic_device(r.name, std::make_unique<PGM_JTAG_INFO>(r.ir_length, r.idcode, ~r.mask, 0u, 0u, 0u));
        added.push_back(device.get());
        append_device(index, std::move(device));
    }
}

DIZ_IVOICE* DIZ_IVOICE_INDEX::create_new_cfg_device(std::string device_name, DEV_FAMILY_ENUM device_family)
{
    PGMIO_CHECK(SOURCE_USER_DEVICES, !device_name.empty());
    PGMIO_CHECK(SOURCE_USER_DEVICES, device_family == DEV_FAMILY_ASC || device_family == DEV_FAMILY_SDMMC ||
                                         device_family == DEV_FAMILY_ORVIX_CFI);
    PGMDEV_DEV_INFO_MANAGER info_manager(false, 0);
    std::unique_ptr<PGMDEV_DEVICE_INFO> info(info_manager.get_db_by_family(DEV_FAMILY_GENERIC));
    std::unique_ptr<DIZ_IVOICE> device(new DIZ_IVOICE(device_name, DEV_DEVICE_GENERIC, device_family, device_family,
                                                      DEV_PKG_ANY, 0, "", "", false, false, false, false, false,
                                                      info.release(), 0, 0, 0, 0, 0));
    device->m_jtag_info = std::make_unique<PGM_JTAG_INFO>(0u, false, 0u, 0u, 0u);
    device->m_pcf_info = std::make_unique<PGM_PCF_CONTAINER>();
    return device.release();
}

// Bits of the flags word of a serial configuration device's active-serial
// record.
constexpr uint32_t k_asc_needs_ini_enable = 1u << 14;
constexpr uint32_t k_asc_restricted = 1u << 18;

bool DIZ_IVOICE_INDEX::enable_asc_device(const DIZ_IVOICE* device, bool need_default_package, bool check_restriction)
{
    const PGMIO_INDEX_GUARD guard(pgmio_index_lock());
    PGMIO_CHECK(SOURCE_USER_DEVICES, device != NULL && device->get_family_type() == DEV_FAMILY_ASC);
    // The flags come from the first of the device's programming records. A
    // device whose records cannot be had (the record server has said why)
    // or whose record list is empty cannot be used.
    const PGMIO_PCF_FILE_INFO* record = pgmio_device_first_record(device);
    if (record == nullptr) return false;
    const PGMIO_ASC_INFO* asc = record->get_asc_info();
    const uint32_t flags = asc ? asc->m_asc_info : 0;
    bool enabled = true;
    if (flags & k_asc_needs_ini_enable) enabled = cfg_is_on("PGM_ALLOW_" + device->get_name(), false);
    if (need_default_package && device->get_pkg_type() != DEV_PKG_ANY) return false;
    if (check_restriction && (flags & k_asc_restricted)) return false;
    return enabled;
}
