// The value names of the option enumerations (prog_options_enums.def).
#include "prog_options.h"

#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <sstream>
#include <type_traits>

namespace PB {
namespace {

// One id per enumeration, generated from the .def list. The ids tie the rows of k_values to the
// descriptors and have no meaning outside this source.
enum ENUM_ID {
#define PB_ENUM(name) ID_##name,
#include "prog_options_enums.def"
};

// One named value. Different enumerations may use the same number, so a row is identified by id
// and number together.
struct VALUE {
    int id;
    int number;
    std::string name;
};

// All enumerations share this one flat table. It lives until the program ends, so the name
// pointers handed out from it need no freeing.
const VALUE k_values[] = {
#define PB_VALUE(name, number, text) {ID_##name, number, text},
#include "prog_options_enums.def"
};

}  // namespace

// Scans the whole table for this descriptor's id. If two names of an enumeration shared a number,
// the one listed first would be returned.
const std::string* ENUM_DESCRIPTOR::FindValueByNumber(int number) const
{
    for (const VALUE& v : k_values)
        if (v.id == m_id && v.number == number) return &v.name;
    return nullptr;
}

// Each enumeration gets a single descriptor, built on first use, so repeated calls return the same
// address. A number counts as valid exactly when the table has a name for it.
#define PB_ENUM(name)                                                     \
    const ENUM_DESCRIPTOR* name##_descriptor()                            \
    {                                                                     \
        static const ENUM_DESCRIPTOR d(ID_##name);                        \
        return &d;                                                        \
    }                                                                     \
    bool name##_IsValid(int number)                                       \
    {                                                                     \
        return name##_descriptor()->FindValueByNumber(number) != nullptr; \
    }
#include "prog_options_enums.def"

}  // namespace PB

// ---- text form ---------------------------------------------------------------

namespace PB {
namespace {

// Converts by the field's type and leaves value alone on failure. The branches are if constexpr
// because the numeric one would not compile for std::string.
template <class T>
bool to_value(const std::string& text, T& value)
{
    if constexpr (std::is_same_v<T, std::string>) {
        value = text;
        return true;
    } else if constexpr (std::is_same_v<T, bool>) {
        // Only these exact spellings pass; "1" or "True" is refused.
        if (text != "true" && text != "false") return false;
        value = text == "true";
        return true;
    } else {
        if (text.empty()) return false;
        // strtoll sets errno on overflow but never clears it, so an old error would otherwise
        // reject a good number.
        errno = 0;
        char* end = nullptr;
        const long long v = std::strtoll(text.c_str(), &end, 0);
        // The number must use up the whole text and fit T. A uint8_t flag takes 255 but refuses
        // 256 and -1. Working in long long lets a uint32_t reach 4294967295 and keeps a negative
        // from wrapping into a large value.
        if (errno != 0 || *end != '\0' || v < (std::is_signed_v<T> ? std::numeric_limits<T>::min() : 0) ||
            v > static_cast<long long>(std::numeric_limits<T>::max()))
            return false;
        value = static_cast<T>(v);
        return true;
    }
}

// Two digits make one byte, in either case: "0aFF" gives the bytes 0x0A and 0xFF. An odd length or
// any other character is refused before bytes is touched, and an empty text gives no bytes.
bool to_bytes(const std::string& text, std::string& bytes)
{
    if (text.size() % 2 != 0 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
    bytes.clear();
    // The digits were checked above, so stoi cannot throw here, and a pair never exceeds 255.
    for (size_t i = 0; i < text.size(); i += 2) bytes += char(std::stoi(text.substr(i, 2), nullptr, 16));
    return true;
}

// T is deduced from the setter, which thereby picks the conversion. A null record means that a
// repeated field has no element yet, and it fails like a bad value.
template <class C, class T>
bool assign(C* record, void (C::*set)(const T&), const std::string& text)
{
    T value{};
    if (record == nullptr || !to_value(text, value)) return false;
    (record->*set)(value);
    return true;
}

using SETTER = bool (*)(OPTIONS&, const std::string&);
// The path is matched in full, including the trailing '+' of an append. The setter is a plain
// function pointer, so the lambdas in the table must not capture anything.
struct FIELD {
    const char* path;
    SETTER set;
};

// Reaching a record creates it if absent, so has_device becomes true as soon as a line addresses
// anything below it, even when the line's value is then refused.
OPTIONS_DEVICE* dev(OPTIONS& o)
{
    return o.mutable_device();
}
OPTIONS_SDM* sdm(OPTIONS& o)
{
    return dev(o)->mutable_sdm();
}
// Creates up to three levels on the way: device, sdm and power_management.
OPTIONS_POWER_MANAGEMENT* pm(OPTIONS& o)
{
    return sdm(o)->mutable_power_management();
}

// The field name forms both the path and the setter: PB_SDM(encryption) yields
// "device.sdm.encryption" and set_encryption. The record expression is pasted into the lambda, so
// it must refer to the options as o and is evaluated anew for each line.
#define PB_TEXT(path, record, field)                                               \
    {                                                                              \
        path "." #field, [](OPTIONS& o, const std::string& v) {                    \
            auto* r = record;                                                      \
            return assign(r, &std::remove_pointer_t<decltype(r)>::set_##field, v); \
        }                                                                          \
    }
#define PB_DEV(field) PB_TEXT("device", dev(o), field)
#define PB_SDM(field) PB_TEXT("device.sdm", sdm(o), field)
#define PB_PM(field) PB_TEXT("device.sdm.power_management", pm(o), field)
#define PB_AT(field) PB_TEXT("device.anti_tamper", dev(o)->mutable_anti_tamper(), field)
#define PB_FUSE(field) PB_TEXT("device.fuse", dev(o)->mutable_fuse(), field)
// Sector lines act on the element appended last, so "sectors+" has to come before them.
#define PB_SECTOR(field) PB_TEXT("sectors", o.last_sectors(), field)

// A field added to the header can be set from text only once it has a row here. Fields of type int
// accept any int, as no row consults the enumerations' IsValid functions. The rows at the end take
// no value: "device" just makes the record present, and the '+' rows append an element.
const FIELD k_fields[] = {
    PB_DEV(jtag_user_code),
    PB_DEV(osc_clk_1_frequency),
    PB_DEV(as_clock_frequency),
    PB_DEV(run_config_cpu_from_int_osc),
    PB_DEV(allow_jtag_debug_wo_certificate),
    PB_DEV(enable_cvp),
    PB_DEV(enable_pr_pof_id),
    PB_DEV(enable_multi_authority),
    PB_DEV(enable_k10_attestation_commands),
    PB_TEXT("device.hps", dev(o)->mutable_hps(), config_order),
    PB_TEXT("device.hps", dev(o)->mutable_hps(), hps_dap_split_mode),
    PB_TEXT("device.sdm.pinmux", sdm(o)->last_pinmux(), usage),
    PB_SDM(enable_error_detection),
    PB_SDM(minimum_seu_interval),
    PB_SDM(enable_internal_scrubbing),
    PB_SDM(enable_seu_fault_injection),
    PB_SDM(encryption),
    PB_SDM(encryption_key_select),
    PB_SDM(encryption_update_ratio),
    PB_SDM(cnoc_scrambling),
    PB_PM(version),
    PB_PM(vid_mode),
    PB_PM(vid_enable),
    PB_PM(mode),
    PB_PM(bus_speed_mode_khz),
    PB_PM(slave_device_type),
    PB_PM(vout_format),
    PB_PM(linear_format_n),
    PB_PM(voltage_unit),
    PB_PM(page_command_enable),
    PB_PM(page_command_payload),
    PB_TEXT("device.sdm.power_management.slave_address", pm(o)->last_slave_address(), slave_address),
    PB_TEXT("device.sdm.power_management.direct_format", pm(o)->mutable_direct_format(), m),
    PB_TEXT("device.sdm.power_management.direct_format", pm(o)->mutable_direct_format(), b),
    PB_TEXT("device.sdm.power_management.direct_format", pm(o)->mutable_direct_format(), r),
    PB_AT(response),
    PB_AT(enable_fpga_tamper_detection),
    PB_AT(enable_self_kill_fpga_tamper),
    PB_AT(enable_frequency_detection),
    PB_AT(enable_self_kill_frequency_tamper),
    PB_AT(frequency_range_detection_in_percentage),
    PB_AT(enable_temperature_detection),
    PB_AT(enable_self_kill_temperature_tamper),
    PB_AT(temperature_detection_upper_value),
    PB_AT(temperature_detection_lower_value),
    PB_AT(enable_vccl_voltage_detection),
    PB_AT(enable_vccl_sdm_voltage_detection),
    PB_AT(enable_self_kill_voltage_tamper),
    PB_AT(voltage_range_detection_in_percentage),
    PB_FUSE(disable_jtag),
    PB_FUSE(force_sdm_clock_to_int_osc),
    PB_FUSE(force_encryption_key_update),
    PB_FUSE(disable_virtual_efuses),
    PB_FUSE(lock_security_efuses),
    PB_FUSE(disable_hps_debug),
    PB_FUSE(disable_encryption_key_in_efuses),
    PB_FUSE(disable_encryption_key_in_bbram),
    PB_FUSE(disable_puf_wrapped_encryption_key),
    PB_SECTOR(type),
    PB_SECTOR(x0),
    PB_SECTOR(x1),
    PB_SECTOR(oskel_type),
    PB_SECTOR(oskel_state),
    PB_SECTOR(flag0),
    PB_SECTOR(flag1),
    PB_SECTOR(flag2),
    PB_SECTOR(flag3),
    PB_TEXT("prpof_id", o.last_prpof_id(), region_id),
    {"prpof_id.hash",
     [](OPTIONS& o, const std::string& v) {
         // The hash has its own setter because assign would store the hexadecimal digits as they
         // stand instead of the bytes they spell.
         std::string bytes;
         if (o.last_prpof_id() == nullptr || !to_bytes(v, bytes)) return false;
         o.last_prpof_id()->set_hash(bytes);
         return true;
     }},
    {"device", [](OPTIONS& o, const std::string& v) { return v.empty() && dev(o) != nullptr; }},
    {"sectors+", [](OPTIONS& o, const std::string& v) { return v.empty() && o.add_sectors() != nullptr; }},
    {"prpof_id+", [](OPTIONS& o, const std::string& v) { return v.empty() && o.add_prpof_id() != nullptr; }},
    {"device.sdm.pinmux+", [](OPTIONS& o, const std::string& v) { return v.empty() && sdm(o)->add_pinmux(); }},
    {"device.sdm.power_management.slave_address+",
     [](OPTIONS& o, const std::string& v) { return v.empty() && pm(o)->add_slave_address(); }},
};

}  // namespace

// Lines are applied to out as they are read and out is not cleared first. After a failure the
// earlier lines therefore remain in effect, and when a path is repeated the later value wins.
bool parse_options_text(const std::string& text, OPTIONS& out, std::string& error)
{
    std::istringstream in(text);
    std::string line;
    // Skipped lines are counted too, so the number in an error matches the line in the text.
    for (int number = 1; std::getline(in, line); ++number) {
        // getline leaves the carriage return of a CRLF ending, which would otherwise become part
        // of the value.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const size_t eq = line.find('=');
        // Without an '=' the whole line is the path and the value is empty, as the '+' lines need.
        // Only the first '=' splits, so a text value may contain more of them.
        const std::string path = line.substr(0, eq);
        const std::string value = eq == std::string::npos ? std::string() : line.substr(eq + 1);
        const FIELD* field = nullptr;
        for (const FIELD& f : k_fields)
            if (path == f.path) field = &f;
        // The null test must come first, as it guards the call. A line such as "sectors.type=1"
        // with no sector appended yet is reported as an invalid value, not as an unknown field.
        if (field == nullptr || !field->set(out, value)) {
            error = "line " + std::to_string(number) + ": " +
                    (field == nullptr ? "no option field " + path : "the value of " + path + " is not valid");
            return false;
        }
    }
    return true;
}

}  // namespace PB
