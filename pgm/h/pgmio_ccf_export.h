// One conversion job (PGMIO_CCF) with its input-file and partition records,
// and the process-wide usage-report data of conversions
// (PGMIO_FEEDLINE_DATA).
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "core_fileio.h"
#include "pgmio_list.h"
#include "pgmio_option_enums.h"
#include "pgmio_options_export.h"

class CCF_PAGE;
class PGMIO_CPF_ADVANCED_OPTIONS;
struct DSET_KDV_DEV_OPTIONS_INFO;  // device options of the device database

// One HEX, raw binary or boot-block input placed into the output.
class HEX_FILE {
public:
    HEX_FILE(FIO_PATH path, uint32_t offset, bool little_endian)
        : m_path(std::move(path)), m_offset(offset), m_little_endian(little_endian)
    {}
    HEX_FILE(const HEX_FILE&) = default;
    HEX_FILE& operator=(const HEX_FILE&) = default;
    ~HEX_FILE() = default;

    FIO_PATH m_path;
    std::string m_name;
    uint32_t m_offset = 0;
    uint32_t m_second_address = 0;
    bool m_absolute = true;
    bool m_little_endian = false;
};

template <>
struct PGMIO_LIST_DEFAULT_ITEM<HEX_FILE> {
    static HEX_FILE make() { return HEX_FILE(FIO_PATH(), 0, false); }
};

class HEX_FILE_LIST : public PGMIO_LIST<HEX_FILE> {
public:
    ~HEX_FILE_LIST() override = default;
};

// One flash partition of a job.
class CCF_PARTITION {
public:
    CCF_PARTITION() = default;
    CCF_PARTITION(const CCF_PARTITION&) = default;
    CCF_PARTITION& operator=(const CCF_PARTITION&) = default;
    ~CCF_PARTITION() = default;

    std::string m_name;
    uint32_t m_type = 10;
    uint32_t m_address_mode = 0;
    uint32_t m_start_address = 0;
    uint32_t m_end_address = 0;
    uint32_t m_size = 0;
    std::vector<FIO_PATH> m_files;
};

// The shared default partition: empty name, type 10, the rest 0, no files.
template <>
struct PGMIO_LIST_DEFAULT_ITEM<CCF_PARTITION> {
    static CCF_PARTITION make() { return CCF_PARTITION(); }
};

// One conversion job. The job owns its pages; copies are refused, since a
// member-wise copy would share them.
class PGMIO_CCF {
public:
    // A job with the given file options (not owned).
    explicit PGMIO_CCF(PGMIO_FILE_OPTIONS* options);
    PGMIO_CCF(const PGMIO_CCF&) = delete;
    PGMIO_CCF& operator=(const PGMIO_CCF&) = delete;
    virtual ~PGMIO_CCF();

    PGMIO_FILE_OPTIONS* get_file_options() const { return m_file_options; }
    void set_file_options(PGMIO_FILE_OPTIONS* options) { m_file_options = options; }
    PGMIO_CPF_ADVANCED_OPTIONS* get_cpf_advanced_options() const { return m_cpf_advanced_options; }
    void set_cpf_advanced_options(PGMIO_CPF_ADVANCED_OPTIONS* options) { m_cpf_advanced_options = options; }

    uint32_t get_page() const { return m_page; }
    uint32_t get_option_start_address() const { return m_option_start_address; }
    void set_option_start_address(uint32_t address) { m_option_start_address = address; }
    uint32_t get_nrb_addr() const { return m_nrb_addr; }
    void set_nrb_addr(uint32_t address) { m_nrb_addr = address; }
    uint32_t get_max_nrb_addr() const { return m_max_nrb_addr; }
    void set_max_nrb_addr(uint32_t address) { m_max_nrb_addr = address; }
    uint32_t get_nrb_size() const { return m_nrb_size; }
    void set_nrb_size(uint32_t size) { m_nrb_size = size; }

    FIO_PATH get_diff_path() const { return m_diff_path; }
    void set_diff_path(FIO_PATH path) { m_diff_path = std::move(path); }
    FIO_PATH get_mem_map_file_path() const { return m_mem_map_file_path; }
    void set_mem_map_file_path(FIO_PATH path) { m_mem_map_file_path = std::move(path); }
    FIO_PATH get_auto_create_rpd_path() const { return m_auto_create_rpd_path; }
    void set_auto_create_rpd_path(FIO_PATH path) { m_auto_create_rpd_path = std::move(path); }

    uint32_t get_version() const { return m_version; }
    void set_version(uint32_t version) { m_version = version; }
    uint16_t get_pfl_cfi_pof_version() const { return m_pfl_cfi_pof_version; }
    void set_pfl_cfi_pof_version(uint16_t version) { m_pfl_cfi_pof_version = version; }
    uint32_t get_prompt_cascaded_asc_count() const { return m_prompt_cascaded_asc_count; }
    void set_prompt_cascaded_asc_count(uint32_t count) { m_prompt_cascaded_asc_count = count; }
    uint32_t get_extra_front_padding_bit_count() const { return m_extra_front_padding_bit_count; }
    void set_extra_front_padding_bit_count(uint32_t count) { m_extra_front_padding_bit_count = count; }
    std::string get_boot_page() const { return m_boot_page; }
    void set_boot_page(std::string page) { m_boot_page = std::move(page); }
    DSET_KDV_DEV_OPTIONS_INFO* get_internal_configuration_option() const { return m_internal_configuration_option; }
    void set_internal_configuration_option(DSET_KDV_DEV_OPTIONS_INFO* option)
    {
        m_internal_configuration_option = option;
    }

    FIO_PATH get_ru_boot_image_path() const { return m_ru_boot_image_path; }
    void set_ru_boot_image_path(const FIO_PATH& path) { m_ru_boot_image_path = path; }
    FIO_PATH get_app_image_path() const { return m_app_image_path; }
    void set_app_image_path(const FIO_PATH& path) { m_app_image_path = path; }
    FIO_PATH get_app_image_hps_path() const { return m_app_image_hps_path; }
    void set_app_image_hps_path(const FIO_PATH& path) { m_app_image_hps_path = path; }
    bool is_app_image_only() const { return m_app_image_only; }
    void set_app_image_only(bool on) { m_app_image_only = on; }
    uint32_t get_rsu_version() const { return m_rsu_version; }
    void set_rsu_version(const uint32_t& version) { m_rsu_version = version; }
    bool is_firmware_only() const { return m_firmware_only; }
    void set_firmware_only(bool on) { m_firmware_only = on; }
    uint32_t get_alias_key_tweak() const { return m_alias_key_tweak; }
    void set_alias_key_tweak(const uint32_t& tweak) { m_alias_key_tweak = tweak; }

    // Flags of the file options object (which must be set).
    bool get_krds_bin() const { return options()->create_krds_bin_file(); }
    void set_krds_bin(bool on) { options()->set_create_krds_bin_file(on); }
    bool get_sof_rpd() const { return options()->create_sof_rpd_file(); }
    void set_sof_rpd(bool on) { options()->set_create_sof_rpd_file(on); }
    bool is_rsu_upgrade() const { return options()->is_rsu_upgrade(); }
    void set_rsu_upgrade(bool on) { options()->set_rsu_upgrade(on); }

    // Flags of the job.
    bool get_pof_hex() const { return m_pof_hex; }
    void set_pof_hex(bool on) { m_pof_hex = on; }
    bool get_mem_map_file() const { return m_mem_map_file; }
    void set_mem_map_file(bool on) { m_mem_map_file = on; }
    bool is_apnd_remote_update() const { return m_apnd_remote_update; }
    void set_apnd_remote_update(bool on) { m_apnd_remote_update = on; }
    bool is_base_remote_update() const { return m_base_remote_update; }
    void set_base_remote_update(bool on) { m_base_remote_update = on; }
    bool is_base_local_update() const { return m_base_local_update; }
    void set_base_local_update(bool on) { m_base_local_update = on; }
    bool is_apnd_local_update() const { return m_apnd_local_update; }
    void set_apnd_local_update(bool on) { m_apnd_local_update = on; }
    bool is_complete_local_update() const { return m_complete_local_update; }
    void set_complete_local_update(bool on) { m_complete_local_update = on; }
    bool compiler_flow() const { return m_compiler_flow; }
    void set_compiler_flow(bool on) { m_compiler_flow = on; }
    bool start_from_next_block() const { return m_start_from_next_block; }
    void set_start_from_next_block(bool on) { m_start_from_next_block = on; }
    bool is_parse_error() const { return m_parse_error; }
    void set_parse_error(bool on) { m_parse_error = on; }
    bool get_no_cpf_limits() const { return m_no_cpf_limits; }
    void set_no_cpf_limits(bool on) { m_no_cpf_limits = on; }
    bool is_option_reg_used() const { return m_option_reg_used; }
    void set_is_option_reg_used(bool on) { m_option_reg_used = on; }
    bool get_is_nrb_reg_used() const { return m_nrb_reg_used; }
    void set_is_nrb_reg_used(bool on) { m_nrb_reg_used = on; }
    bool is_cmf_reg_used() const { return m_cmf_reg_used; }
    void set_is_cmf_reg_used(bool on) { m_cmf_reg_used = on; }
    bool is_bcpf_flow() const { return m_bcpf_flow; }
    void set_bcpf_flow(bool on) { m_bcpf_flow = on; }
    bool get_dynamic_cmp() const { return m_dynamic_cmp; }
    void set_dynamic_cmp(bool on) { m_dynamic_cmp = on; }
    bool get_create_fif_file() const { return m_create_fif_file; }
    void set_create_fif_file(bool on) { m_create_fif_file = on; }
    bool get_create_cvp_file() const { return m_create_cvp_file; }
    void set_create_cvp_file(bool on) { m_create_cvp_file = on; }
    bool get_create_hps_iocsr_file() const { return m_create_hps_iocsr_file; }
    void set_create_hps_iocsr_file(bool on) { m_create_hps_iocsr_file = on; }
    bool get_auto_create_rpd() const { return m_auto_create_rpd; }
    void set_auto_create_rpd(bool on) { m_auto_create_rpd = on; }
    bool get_rpd_little_endian() const { return m_rpd_little_endian; }
    void set_rpd_little_endian(bool on) { m_rpd_little_endian = on; }
    bool get_use_scrub() const { return m_use_scrub; }
    void set_use_scrub(bool on) { m_use_scrub = on; }
    bool get_use_clearset_scrub() const { return m_use_clearset_scrub; }
    void set_use_clearset_scrub(bool on) { m_use_clearset_scrub = on; }
    bool get_write_block_memory_contents() const { return m_write_block_memory_contents; }
    void set_write_block_memory_contents(bool on) { m_write_block_memory_contents = on; }
    bool get_ignore_krds_id_check() const { return m_ignore_krds_id_check; }
    void set_ignore_krds_id_check(bool on) { m_ignore_krds_id_check = on; }
    bool get_ignore_condone_check() const { return m_ignore_condone_check; }
    void set_ignore_condone_check(bool on) { m_ignore_condone_check = on; }
    bool get_create_helper_rbf() const { return m_create_helper_rbf; }
    void set_create_helper_rbf(bool on) { m_create_helper_rbf = on; }

private:
    // The file options; reading a flag through an unset object is an
    // internal error.
    PGMIO_FILE_OPTIONS* options() const;

    PGMIO_FILE_OPTIONS* m_file_options = nullptr;                  // not owned
    PGMIO_CPF_ADVANCED_OPTIONS* m_cpf_advanced_options = nullptr;  // not owned
    uint32_t m_page = 0;
    uint32_t m_option_start_address = 0;
    uint32_t m_nrb_addr = 0xFFFFFFFFu;
    uint32_t m_max_nrb_addr = 0xFFFFFFFFu;
    uint32_t m_nrb_size = 0xFFFFFFFFu;
    HEX_FILE_LIST m_hex_lists[5];
    PGMIO_LIST<CCF_PAGE*> m_pr_sof_pages;
    PGMIO_LIST<CCF_PARTITION> m_partitions;
    FIO_PATH m_diff_path;
    FIO_PATH m_mem_map_file_path;
    FIO_PATH m_auto_create_rpd_path;
    uint32_t m_version = 0;
    uint16_t m_pfl_cfi_pof_version = 0;
    uint32_t m_prompt_cascaded_asc_count = 0;
    uint32_t m_extra_front_padding_bit_count = 0;
    std::string m_boot_page;
    DSET_KDV_DEV_OPTIONS_INFO* m_internal_configuration_option = nullptr;  // not owned
    FIO_PATH m_ru_boot_image_path;
    FIO_PATH m_app_image_path;
    FIO_PATH m_app_image_hps_path;
    bool m_app_image_only = false;
    uint32_t m_rsu_version = 0;
    bool m_firmware_only = false;
    uint32_t m_alias_key_tweak = 0;

    bool m_pof_hex : 1 = false;
    bool m_mem_map_file : 1 = false;
    bool m_apnd_remote_update : 1 = false;
    bool m_base_remote_update : 1 = false;
    bool m_base_local_update : 1 = false;
    bool m_apnd_local_update : 1 = false;
    bool m_complete_local_update : 1 = false;
    bool m_compiler_flow : 1 = false;
    bool m_start_from_next_block : 1 = false;
    bool m_parse_error : 1 = false;
    bool m_no_cpf_limits : 1 = false;
    bool m_option_reg_used : 1 = false;
    bool m_nrb_reg_used : 1 = false;
    bool m_cmf_reg_used : 1 = false;
    bool m_bcpf_flow : 1 = false;
    bool m_dynamic_cmp : 1 = false;
    bool m_create_fif_file : 1 = false;
    bool m_create_cvp_file : 1 = false;
    bool m_create_hps_iocsr_file : 1 = false;
    bool m_auto_create_rpd : 1 = false;
    bool m_rpd_little_endian : 1 = false;
    bool m_use_scrub : 1 = false;
    bool m_use_clearset_scrub : 1 = false;
    bool m_write_block_memory_contents : 1 = false;
    bool m_ignore_krds_id_check : 1 = false;
    bool m_ignore_condone_check : 1 = false;
    bool m_create_helper_rbf : 1 = false;
};

// The process-wide usage-report data of conversions. Owns its device
// records; copies do nothing (there is one object per process).
class PGMIO_FEEDLINE_DATA {
public:
    static const char* const S_NONE_STR;

    // One converted device: a name of at most 31 characters and eight flags.
    struct DEVICE_DATA {
        DEVICE_DATA(const char* name, bool f0, bool f1, bool f2, bool f3, bool f4, bool f5, bool f6, bool f7);
        char m_name[32];
        uint8_t m_flags;
    };

    // The process's collector. Not locked: only the conversion fills it,
    // from one thread at a time.
    static PGMIO_FEEDLINE_DATA& get_instance();

    // A copy starts empty; assignment changes nothing.
    PGMIO_FEEDLINE_DATA(const PGMIO_FEEDLINE_DATA&);
    PGMIO_FEEDLINE_DATA& operator=(const PGMIO_FEEDLINE_DATA&) { return *this; }

    bool get_successful_conversion() const { return m_successful_conversion; }
    void set_successful_conversion(bool on) { m_successful_conversion = on; }
    bool get_advanced_options() const { return m_advanced_options; }
    void set_advanced_options(bool on) { m_advanced_options = on; }
    const char* get_cfg_device_name() const { return m_cfg_device_name; }
    // At most 31 characters are kept; null or empty stores "None".
    void set_cfg_device_name(const char* name);
    uint32_t get_page_number() const { return static_cast<uint32_t>(m_page_number); }
    void set_page_number(int32_t page) { m_page_number = page; }
    PGMIO_CONFIG_SCHEME get_config_scheme() const { return m_config_scheme; }
    // 0..24 are stored; anything else stores 25 (no scheme).
    void set_config_scheme(PGMIO_CONFIG_SCHEME scheme);
    std::deque<DEVICE_DATA*>* get_device_data_list() const { return m_device_data; }
    uint64_t get_n_devices() const { return m_device_data->size(); }

    // A standalone collector; production code uses get_instance().
    PGMIO_FEEDLINE_DATA();
    ~PGMIO_FEEDLINE_DATA();

private:
    bool m_successful_conversion : 1 = false;
    bool m_advanced_options : 1 = false;
    char m_cfg_device_name[32] = {};
    int32_t m_page_number = 0;
    PGMIO_CONFIG_SCHEME m_config_scheme = PGMIO_CONFIG_ILLEGAL;
    std::deque<DEVICE_DATA*>* m_device_data = nullptr;  // owned with its records
};
