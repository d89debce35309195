// Device information records and device-name grammars of the programmer.
// The records come from "device_info.json" of the device database folder:
// a "default" record, one record per family code and one per device id;
// the record of a device is the default, overlaid by its family's record,
// overlaid by its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "devdb_devices.h"

// clang-format off
// The named settings of a device information record: type, key.
#define PGMDEV_DEVICE_INFO_FIELDS(X) \
    X(uint32_t, family) \
    X(std::string, pcf) \
    X(uint32_t, device) \
    X(std::string, part) \
    X(bool, skip_pof_bitstream_conversion) \
    X(bool, no_flash_option_for_unvm) \
    X(bool, ini_fbgen_flow) \
    X(bool, support_legacy_f2p) \
    X(bool, support_cpf) \
    X(bool, support_ba_flow) \
    X(bool, support_ob) \
    X(bool, support_download_mode) \
    X(bool, support_sld) \
    X(bool, support_asc) \
    X(std::string, support_asc_ini) \
    X(bool, support_remote_local_update) \
    X(bool, need_dreskan_padding_mask) \
    X(bool, support_aes_wo_ini) \
    X(bool, unsupported_by_krd2) \
    X(bool, unsupported_by_dreskan) \
    X(bool, allow_partial_frame) \
    X(bool, jtag_program_initialize_in_rti) \
    X(bool, issue_apf_disengage) \
    X(uint32_t, jtag_program_initialize_microsec) \
    X(uint32_t, jtag_configuration_prepad_bits) \
    X(uint32_t, jtag_program_startup_tck) \
    X(uint32_t, aes_n_fuse_bits) \
    X(uint32_t, aes_fuse_bit_location) \
    X(uint32_t, aes_n_nv_key_bits) \
    X(uint32_t, aes_n_v_key_bits) \
    X(uint32_t, aes_n_verify_bits) \
    X(uint32_t, n_iv_bits) \
    X(uint32_t, ekp_alg_family) \
    X(uint8_t, ps_cmp_dclk_ratio) \
    X(uint8_t, fpp_cmp_dclk_ratio) \
    X(uint8_t, fppx16_cmp_dclk_ratio) \
    X(uint8_t, fppx32_cmp_dclk_ratio) \
    X(uint32_t, cmp_fbgen_start_block) \
    X(uint32_t, cmp_fbgen_end_block) \
    X(uint32_t, cmp_end_padding_alignement) \
    X(bool, cmp_end_pad_with_one) \
    X(bool, support_prpof) \
    X(bool, need_factory_instr) \
    X(bool, need_config_io_instr) \
    X(uint32_t, n_tck_ticks_after_config_io) \
    X(bool, advanced_family) \
    X(bool, as_cb_hold_time_issue) \
    X(bool, as_cb_4byte_addressing) \
    X(bool, as_read_in_two_steps) \
    X(uint32_t, as_second_offset_addr) \
    X(uint32_t, asx1_second_offset_extra_bytes) \
    X(uint32_t, asx4_second_offset_extra_bytes) \
    X(uint32_t, asc_dummy_cycle) \
    X(uint32_t, spi_dummy_clk_x1_128mb) \
    X(uint32_t, spi_dummy_clk_x1_256mb) \
    X(uint32_t, spi_dummy_clk_x4_128mb) \
    X(uint32_t, spi_dummy_clk_x4_256mb) \
    X(uint32_t, supported_max_cascaded_asc_count) \
    X(uint32_t, as_minimum_flash_density) \
    X(bool, skip_fbgen) \
    X(std::string, cfg_dev) \
    X(uint32_t, cvp_post_iocsr_padding_cbws) \
    X(uint32_t, hps_post_iocsr_padding_cbws) \
    X(uint32_t, cvp_pre_core_padding_cbws) \
    X(uint32_t, cvp_pre_cmp_core_padding_cbws) \
    X(uint32_t, cvp_pre_enc_core_padding_cbws) \
    X(uint32_t, fbgen_cvp_core_start_block) \
    X(uint32_t, fbgen_hps_core_start_block) \
    X(bool, support_ru_cvp) \
    X(bool, support_ru_hps) \
    X(bool, support_fi) \
    X(bool, fi_program_twice) \
    X(bool, use_sdm) \
    X(uint32_t, flash_width_bits) \
    X(int32_t, default_prog_mode) \
    X(uint32_t, cmf_flash_block_size) \
    X(uint32_t, asc_voltage) \
    X(bool, support_sdmmc) \
    X(bool, support_vab) \
    X(bool, support_sdos) \
    X(bool, use_subidcode) \
    X(bool, support_passive_serial) \
    X(uint8_t, jtag_only_check) \
    X(uint32_t, configure_only_count) \
    X(bool, use_custom_engine) \
    X(bool, has_security_manager) \
    X(uint32_t, sram_config_delay_us) \
    X(uint32_t, sram_trailing_ones) \
    X(uint32_t, sram_end_cycles) \
    X(bool, sram_long_start) \
    X(bool, sram_guarded_config) \
    X(bool, sram_initial_wakeup) \
    X(bool, sram_two_pass) \
    X(bool, sram_readback_allowed) \
    X(uint32_t, jtag_config_instruction) \
    X(uint32_t, jtag_condone_cell) \
    X(std::string, dummy_string) \
    X(uint8_t, dummy_byte) \
    X(uint16_t, dummy_word) \
    X(uint32_t, dummy_dword) \
    X(bool, dummy_bool)
// clang-format on

// The information record of one device (or of a family). Callers read the
// named settings as members; any setting of the data file, also one without
// a member, can be read by its key.
class PGMDEV_DEVICE_INFO {
public:
#define PGMDEV_DECLARE_FIELD(type, key) type key{};
    PGMDEV_DEVICE_INFO_FIELDS(PGMDEV_DECLARE_FIELD)
#undef PGMDEV_DECLARE_FIELD

    PGMDEV_DEVICE_INFO() = default;

    // The setting's text ("" when unset): strings as written, numbers in
    // decimal, booleans as "1"/"0".
    std::string get_value(const std::string& key) const;
    bool has_value(const std::string& key) const;
    // A number (or boolean) setting; the default when unset or not a number.
    long long get_int_value(const std::string& key, long long default_value = 0) const;
    bool is_on(const std::string& key, bool default_value = false) const;

    // Sets one setting (and its member when it has one); false when the value
    // does not suit the member's type.
    bool set_value(const std::string& key, const std::string& value);

private:
    std::map<std::string, std::string> m_values;
};

class PGMDEV_DEV_INFO_MANAGER {
public:
    // The two arguments select nothing yet; they are kept for the callers.
    explicit PGMDEV_DEV_INFO_MANAGER(bool = false, int = 0) {}

    // A new record (the caller deletes it), or null when the device id is not
    // in the device database / the family code is not 1 to 73.
    PGMDEV_DEVICE_INFO* get_db_by_device(DEV_DEVICE_ENUM device) const;
    PGMDEV_DEVICE_INFO* get_db_by_family(DEV_FAMILY_ENUM family) const;
    // Whether get_db_by_device gives a record for the device id.
    bool has_device(DEV_DEVICE_ENUM device) const;
    // A number (or boolean) setting of the device's record, non-zero, read
    // without building the record; false when unset.
    bool is_device_value_on(DEV_DEVICE_ENUM device, const std::string& key) const;

    // The family records in order (callers walk them to learn which families
    // a programming algorithm serves): record i is the record of family code
    // i for i below DEV_FAMILY_MAX (record 0, of no family, holds only the
    // defaults); the records after those are spare records of family 0.
    static constexpr std::size_t FAMILY_RECORD_COUNT = 78;
    std::size_t get_family_record_count() const { return FAMILY_RECORD_COUNT; }
    // A new record (the caller deletes it); null past the last one.
    PGMDEV_DEVICE_INFO* get_family_record(std::size_t index) const;

    // The largest value of a number setting over the default, family and
    // device records (0 when no record sets it to a positive number).
    static unsigned long long largest_int_value(const std::string& key);
};

// Device-name forms. The database's parts carry a programmer name (the name
// of the device list) and a package name; a part name, or a package name,
// is turned into those forms; any other name is returned unchanged.
class PGMDEV_DEVICE_GRAMMAR_MGR {
public:
    static std::string get_pgm_name(const std::string& name, bool = false, bool = false);
    static std::string get_package_name(const std::string& name, bool = false);
};

// Ordering-number data of parts. A device name gives the first part of the
// database with that programmer name; a part with part trait 16 is known by
// a 64-bit hash of its name, any other part by its ordering-number
// enumeration (its position in the database, from 0).
class PGMDEV_MGR {
public:
    // The part name of a device name (the name itself when it is a part or
    // no part has it as programmer name).
    static std::string get_possible_full_name(const std::string& name);
    // 0xFFFFFFFF when the name has no enumeration.
    static uint32_t get_opn_enum(const std::string& full_name);
    // All ones when the name has no hash.
    static uint64_t get_opn_hash(const std::string& full_name);
};

// Drops the loaded information records (after the database folder changed).
void pgmdev_reset();
