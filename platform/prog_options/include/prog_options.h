// prog_options: the design option records that the compiler stores with a
// design (PB::OPTIONS and its parts) and the names of their enumerations.
// Every field has a presence test (has_x), a reader (x) that gives the
// default when absent, and a writer (set_x, or mutable_x for records);
// repeated fields have x_size, x(i) and add_x.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace PB {

#define PB_FIELD(T, n)                          \
private:                                        \
    std::optional<T> n##_;                      \
                                                \
public:                                         \
    bool has_##n() const                        \
    {                                           \
        return n##_.has_value();                \
    }                                           \
    const T& n() const                          \
    {                                           \
        static const T none{};                  \
        return n##_ ? *n##_ : none;             \
    }                                           \
    T* mutable_##n()                            \
    {                                           \
        return n##_ ? &*n##_ : &n##_.emplace(); \
    }                                           \
    void set_##n(const T& v)                    \
    {                                           \
        n##_ = v;                               \
    }                                           \
    void clear_##n()                            \
    {                                           \
        n##_.reset();                           \
    }
#define PB_REPEATED(T, n)                             \
private:                                              \
    std::vector<T> n##_;                              \
                                                      \
public:                                               \
    int n##_size() const                              \
    {                                                 \
        return static_cast<int>(n##_.size());         \
    }                                                 \
    const T& n(int i) const                           \
    {                                                 \
        return n##_.at(static_cast<size_t>(i));       \
    }                                                 \
    T* add_##n()                                      \
    {                                                 \
        return &n##_.emplace_back();                  \
    }                                                 \
    T* last_##n()                                     \
    {                                                 \
        return n##_.empty() ? nullptr : &n##_.back(); \
    }

struct OPTIONS_HPS {
    PB_FIELD(int, config_order)
    PB_FIELD(int, hps_dap_split_mode)
};
struct OPTIONS_SDM_IO_PINMUX {
    PB_FIELD(std::string, usage)
};
struct OPTIONS_POWER_MANAGEMENT_SLAVE_ADDRESS {
    PB_FIELD(uint32_t, slave_address)
};
struct OPTIONS_POWER_MANAGEMENT_DIRECT_FORMAT {
    PB_FIELD(int32_t, m)
    PB_FIELD(int32_t, b)
    PB_FIELD(int32_t, r)
};
struct OPTIONS_POWER_MANAGEMENT {
    PB_FIELD(int32_t, version)
    PB_FIELD(int, vid_mode)
    PB_FIELD(bool, vid_enable)
    PB_FIELD(int, mode)
    PB_FIELD(int, bus_speed_mode_khz)
    PB_FIELD(int, slave_device_type)
    PB_REPEATED(OPTIONS_POWER_MANAGEMENT_SLAVE_ADDRESS, slave_address)
    PB_FIELD(int, vout_format)
    PB_FIELD(OPTIONS_POWER_MANAGEMENT_DIRECT_FORMAT, direct_format)
    PB_FIELD(int32_t, linear_format_n)
    PB_FIELD(int, voltage_unit)
    PB_FIELD(bool, page_command_enable)
    PB_FIELD(uint32_t, page_command_payload)
};
struct OPTIONS_SDM {
    PB_REPEATED(OPTIONS_SDM_IO_PINMUX, pinmux)
    PB_FIELD(OPTIONS_POWER_MANAGEMENT, power_management)
    PB_FIELD(bool, enable_error_detection)
    PB_FIELD(uint32_t, minimum_seu_interval)
    PB_FIELD(bool, enable_internal_scrubbing)
    PB_FIELD(bool, enable_seu_fault_injection)
    PB_FIELD(bool, encryption)
    PB_FIELD(int, encryption_key_select)
    PB_FIELD(uint32_t, encryption_update_ratio)
    PB_FIELD(bool, cnoc_scrambling)
};
struct OPTIONS_ANTI_TAMPER {
    PB_FIELD(int, response)
    PB_FIELD(bool, enable_fpga_tamper_detection)
    PB_FIELD(bool, enable_self_kill_fpga_tamper)
    PB_FIELD(bool, enable_frequency_detection)
    PB_FIELD(bool, enable_self_kill_frequency_tamper)
    PB_FIELD(uint32_t, frequency_range_detection_in_percentage)
    PB_FIELD(bool, enable_temperature_detection)
    PB_FIELD(bool, enable_self_kill_temperature_tamper)
    PB_FIELD(int32_t, temperature_detection_upper_value)
    PB_FIELD(int32_t, temperature_detection_lower_value)
    PB_FIELD(bool, enable_vccl_voltage_detection)
    PB_FIELD(bool, enable_vccl_sdm_voltage_detection)
    PB_FIELD(bool, enable_self_kill_voltage_tamper)
    PB_FIELD(uint32_t, voltage_range_detection_in_percentage)
};
struct OPTIONS_FUSE {
    PB_FIELD(int, disable_jtag)
    PB_FIELD(int, force_sdm_clock_to_int_osc)
    PB_FIELD(int, force_encryption_key_update)
    PB_FIELD(int, disable_virtual_efuses)
    PB_FIELD(int, lock_security_efuses)
    PB_FIELD(int, disable_hps_debug)
    PB_FIELD(int, disable_encryption_key_in_efuses)
    PB_FIELD(int, disable_encryption_key_in_bbram)
    PB_FIELD(int, disable_puf_wrapped_encryption_key)
};
struct OPTIONS_DEVICE {
    PB_FIELD(uint32_t, jtag_user_code)
    PB_FIELD(uint32_t, osc_clk_1_frequency)  // Hz; 0: the internal oscillator
    PB_FIELD(uint32_t, as_clock_frequency)   // Hz
    PB_FIELD(bool, run_config_cpu_from_int_osc)
    PB_FIELD(OPTIONS_HPS, hps)
    PB_FIELD(bool, allow_jtag_debug_wo_certificate)
    PB_FIELD(bool, enable_cvp)
    PB_FIELD(bool, enable_pr_pof_id)
    PB_FIELD(OPTIONS_SDM, sdm)
    PB_FIELD(bool, enable_multi_authority)
    PB_FIELD(OPTIONS_ANTI_TAMPER, anti_tamper)
    PB_FIELD(bool, enable_k10_attestation_commands)
    PB_FIELD(OPTIONS_FUSE, fuse)
};
// One sector of the device: its kind (1: the periphery), position and
// transceiver tile, and four one-byte flags (0: in use, 3: CvP capable).
struct OPTIONS_SECTOR {
    PB_FIELD(int, type)
    PB_FIELD(int, x0)
    PB_FIELD(int, x1)
    PB_FIELD(std::string, oskel_type)
    PB_FIELD(int, oskel_state)
    PB_FIELD(uint8_t, flag0)
    PB_FIELD(uint8_t, flag1)
    PB_FIELD(uint8_t, flag2)
    PB_FIELD(uint8_t, flag3)
};
struct OPTIONS_PRPOF_ID {
    PB_FIELD(uint32_t, region_id)
    PB_FIELD(std::string, hash)
};
struct OPTIONS {
    PB_FIELD(OPTIONS_DEVICE, device)
    PB_REPEATED(OPTIONS_SECTOR, sectors)
    PB_REPEATED(OPTIONS_PRPOF_ID, prpof_id)
};

#undef PB_FIELD
#undef PB_REPEATED

// The text form of an option record, one "path=value" line per field
// ("device.sdm.encryption=true", "device.jtag_user_code=0x12"); a line
// "path+" appends an element to a repeated field ("sectors+"), whose fields
// the following lines set ("sectors.type=1"). Numbers are decimal or 0x
// hexadecimal, flags true or false, texts run to the end of the line, the
// hash of an identity is hexadecimal bytes. Blank lines and lines starting
// with '#' are skipped. False, with the line and the reason, on a line
// that names no field or holds a value the field cannot take.
bool parse_options_text(const std::string& text, OPTIONS& out, std::string& error);

// An enumeration's value names: the declared name of a number, or null when
// the enumeration has no value of that number.
class ENUM_DESCRIPTOR {
public:
    explicit constexpr ENUM_DESCRIPTOR(int id) : m_id(id) {}
    const std::string* FindValueByNumber(int number) const;

private:
    int m_id;
};

#define PB_ENUM(name)                           \
    const ENUM_DESCRIPTOR* name##_descriptor(); \
    bool name##_IsValid(int number);
#include "prog_options_enums.def"

}  // namespace PB
