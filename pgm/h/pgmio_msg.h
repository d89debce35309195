// progio's message catalogue: one builder per message.
//
// A builder creates the message object, fills in its text and arguments and
// stamps its id; the caller posts (errors, warnings, information) or prompts
// it, then deletes it. Warning and information builders return a null message
// (no text, no id, posts nothing) when the id is suppressed in the default
// message index. String arguments are std::string, numbers 32-bit integers
// (unsigned for the hexadecimal placeholders), in placeholder order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core_messages.h"

// One message of the catalogue.
struct PGMIO_MSG_INFO {
    unsigned id;
    MSG_KIND kind;
    const char* id_name;  // "EPGMIO_CRC_ERROR"
    const char* builder;  // "pgmio_msg_crc_error"
    const char* format;   // message text, a slash and the id name
    int arg_count;        // the builder's parameters = highest placeholder number
    int severity_level;   // set by the builder; 0 leaves the library's level
};

// The whole catalogue, ordered by id name stem.
const PGMIO_MSG_INFO* pgmio_msg_catalogue(size_t* count);
// The catalogue entry of an id, or null.
const PGMIO_MSG_INFO* pgmio_msg_find(unsigned id);

// The ids that progio registers with the message library (errors, warnings,
// information messages and a few ids without a builder) and their types.
const unsigned* pgmio_msg_registered_ids(const MSG_POST_TYPE** types, size_t* count);


MSG_O* pgmio_msg_address_across_die(const std::string& arg1);
MSG_I* pgmio_msg_adv_seu_detection_compressed_data_size(int arg1);
MSG_I* pgmio_msg_adv_seu_detection_data_size(int arg1);
MSG_E* pgmio_msg_adv_seu_detection_limited_support(int arg1, int arg2);
MSG_I* pgmio_msg_adv_seu_detection_region_sensitivity_percent(int arg1, int arg2);
MSG_I* pgmio_msg_adv_seu_detection_sensitivity_percent(int arg1);
MSG_I* pgmio_msg_adv_seu_detection_sensitivity_percent_total(int arg1, int arg2);
MSG_E* pgmio_msg_adv_seu_detection_smh_limited_support(int arg1);
MSG_E* pgmio_msg_asm_hps_parse_error();
MSG_O* pgmio_msg_bad_addr_specified();
MSG_O* pgmio_msg_bad_nrb_address(const std::string& arg1, const std::string& arg2, const std::string& arg3, const std::string& arg4);
MSG_O* pgmio_msg_bad_option_address(const std::string& arg1, const std::string& arg2, const std::string& arg3, const std::string& arg4);
MSG_W* pgmio_msg_bad_pof_warning(const std::string& arg1);
MSG_I* pgmio_msg_bitasm_info_msg(const std::string& arg1);
MSG_W* pgmio_msg_bitasm_warning_msg(const std::string& arg1);
MSG_I* pgmio_msg_blk_file_created(const std::string& arg1);
MSG_O* pgmio_msg_both_remote_local_found();
MSG_E* pgmio_msg_bsr_init_error(const std::string& arg1);
MSG_E* pgmio_msg_can_not_have_multiple_files(const std::string& arg1);
MSG_E* pgmio_msg_cannot_generate_pmsf_with_static_msf(const std::string& arg1);
MSG_E* pgmio_msg_cannot_locate_sfl_image(const std::string& arg1);
MSG_O* pgmio_msg_cannt_generate_diff_file();
MSG_O* pgmio_msg_cant_fit(const std::string& arg1);
MSG_W* pgmio_msg_cant_fit_asm();
MSG_E* pgmio_msg_cant_load_child_file(const std::string& arg1);
MSG_W* pgmio_msg_cant_use_clkusr_in_pgmr();
MSG_I* pgmio_msg_cb_emulator_file_name(const std::string& arg1, const std::string& arg2);
MSG_W* pgmio_msg_cfg_dev_do_not_support_update(const std::string& arg1);
MSG_O* pgmio_msg_cfg_device_dont_sup_ru(const std::string& arg1);
MSG_O* pgmio_msg_cof_parse_error();
MSG_O* pgmio_msg_compression_failed();
MSG_I* pgmio_msg_condone_error_checks_disabled();
MSG_E* pgmio_msg_configuration_file_missing(int arg1);
MSG_O* pgmio_msg_configuration_scheme_do_not_support_update(const std::string& arg1, const std::string& arg2);
MSG_O* pgmio_msg_configuration_scheme_missing_page(const std::string& arg1, int arg2);
MSG_E* pgmio_msg_corrupted_file(const std::string& arg1, const std::string& arg2, const std::string& arg3);
MSG_E* pgmio_msg_crc_error(const std::string& arg1);
MSG_YN* pgmio_msg_crc_mismatch(uint32_t arg1, uint32_t arg2);
MSG_E* pgmio_msg_crc_missing();
MSG_I* pgmio_msg_creating_jam_jbc_files(const std::string& arg1);
MSG_E* pgmio_msg_cvp_not_enabled(const std::string& arg1, const std::string& arg2);
MSG_E* pgmio_msg_data_exceed_flash_size(const std::string& arg1);
MSG_I* pgmio_msg_data_integrity_tamper_protection_enabled(const std::string& arg1);
MSG_O* pgmio_msg_data_overlap(const std::string& arg1, const std::string& arg2, const std::string& arg3, const std::string& arg4);
MSG_W* pgmio_msg_device_cannot_be_fully_addressed();
MSG_E* pgmio_msg_device_cant_use_encryption_with_compression(const std::string& arg1);
MSG_W* pgmio_msg_device_database_not_install(const std::string& arg1);
MSG_W* pgmio_msg_device_does_not_support_drexa_ru_mode();
MSG_E* pgmio_msg_device_does_not_support_encryption(const std::string& arg1, const std::string& arg2);
MSG_O* pgmio_msg_device_does_not_support_mode(const std::string& arg1);
MSG_E* pgmio_msg_device_does_not_support_selected_mode(const std::string& arg1, const std::string& arg2);
MSG_O* pgmio_msg_device_does_not_support_specified_mode(const std::string& arg1, const std::string& arg2);
MSG_E* pgmio_msg_device_has_no_jamsvf_support(const std::string& arg1);
MSG_O* pgmio_msg_device_mismatch(const std::string& arg1, const std::string& arg2);
MSG_W* pgmio_msg_disable_unsupported_feature(const std::string& arg1);
MSG_O* pgmio_msg_discontinued_device(const std::string& arg1);
MSG_I* pgmio_msg_display_pr_bitstream_framesize(int arg1);
MSG_I* pgmio_msg_display_pr_write_count(int arg1);
MSG_I* pgmio_msg_display_prpof_id(const std::string& arg1);
MSG_W* pgmio_msg_dual_images_contains_diff_jtag_user_code(uint32_t arg1, uint32_t arg2);
MSG_O* pgmio_msg_duplicate_device(const std::string& arg1);
MSG_E* pgmio_msg_duplicate_file_type(const std::string& arg1, const std::string& arg2, const std::string& arg3);
MSG_O* pgmio_msg_duplicate_page_name(const std::string& arg1, int arg2);
MSG_W* pgmio_msg_duplicate_unique_fuse_ccert(const std::string& arg1, const std::string& arg2);
MSG_W* pgmio_msg_ed_clk_div_updated(int arg1, int arg2);
MSG_I* pgmio_msg_edcrc_disabled();
MSG_I* pgmio_msg_ekp_file_created(const std::string& arg1);
MSG_W* pgmio_msg_encrypted_pof_warning();
MSG_E* pgmio_msg_encryption_enabled_but_finalization_disabled(const std::string& arg1);
MSG_E* pgmio_msg_engineering_cert_unsupported_device(const std::string& arg1);
MSG_E* pgmio_msg_error_bky_in_sof_but_signing_feature_is_off(const std::string& arg1);
MSG_E* pgmio_msg_error_no_sign_because_no_bky_in_sof(const std::string& arg1);
MSG_E* pgmio_msg_exceed_max_number_of_bky_files(int arg1);
MSG_O* pgmio_msg_exceed_supported_address_range(const std::string& arg1, const std::string& arg2);
MSG_E* pgmio_msg_fabric_tap_cert_unsupported_device(const std::string& arg1);
MSG_E* pgmio_msg_fail_to_create_file(const std::string& arg1, const std::string& arg2, const std::string& arg3);
MSG_E* pgmio_msg_fail_to_extract_aes_key(const std::string& arg1);
MSG_E* pgmio_msg_fail_to_generate_abin_file();
MSG_O* pgmio_msg_fail_to_generate_fif_file();
MSG_E* pgmio_msg_fail_to_generate_non_jtag_prov_bitstream(const std::string& arg1);
MSG_E* pgmio_msg_fail_to_merge_pr_files(const std::string& arg1);
MSG_E* pgmio_msg_fail_to_parse_file(const std::string& arg1, const std::string& arg2, const std::string& arg3);
MSG_E* pgmio_msg_fail_to_sign_bitstream(const std::string& arg1);
MSG_E* pgmio_msg_fail_to_update_bitstream(const std::string& arg1, const std::string& arg2);
MSG_E* pgmio_msg_fail_to_update_bitstream_reason(const std::string& arg1);
MSG_W* pgmio_msg_fault_injection_info(int arg1, const std::string& arg2, int arg3, const std::string& arg4, int arg5, const std::string& arg6);
MSG_I* pgmio_msg_file_created(const std::string& arg1, const std::string& arg2);
MSG_E* pgmio_msg_file_io_error(const std::string& arg1);
MSG_E* pgmio_msg_finalize_encryption_but_encryption_disabled(const std::string& arg1);
MSG_E* pgmio_msg_finalize_encryption_later_but_encryption_disabled(const std::string& arg1);
MSG_W* pgmio_msg_force_disable_cvp(const std::string& arg1, const std::string& arg2);
MSG_I* pgmio_msg_forcing_gen_bitstream(const std::string& arg1, const std::string& arg2);
MSG_I* pgmio_msg_generate_cb_emulator_files();
MSG_I* pgmio_msg_helper_rbf_file_created(const std::string& arg1, const std::string& arg2);
MSG_O* pgmio_msg_hex_data_in_main_block();
MSG_W* pgmio_msg_hex_file_not_word_align(const std::string& arg1);
MSG_E* pgmio_msg_hps_hiof_gen_error();
MSG_W* pgmio_msg_hps_iocsr_early_io_release_option_not_set(const std::string& arg1, const std::string& arg2);
MSG_W* pgmio_msg_hps_iocsr_early_io_release_option_set(const std::string& arg1, int arg2);
MSG_E* pgmio_msg_ieee1532_not_supported_yet(const std::string& arg1);
MSG_O* pgmio_msg_illegal_configuration_scheme_device_chain(const std::string& arg1);
MSG_W* pgmio_msg_illegal_file_type_requested(const std::string& arg1, const std::string& arg2);
MSG_W* pgmio_msg_illegal_freq_settings();
MSG_O* pgmio_msg_illegal_hlpr_device(const std::string& arg1);
MSG_O* pgmio_msg_illegal_option_address();
MSG_E* pgmio_msg_illegal_prpof_id();
MSG_E* pgmio_msg_incompatible_feature_id(const std::string& arg1, int arg2, const std::string& arg3, const std::string& arg4);
MSG_E* pgmio_msg_incompatible_sfl_ip(int arg1);
MSG_W* pgmio_msg_incomplete_bitstream_generation();
MSG_E* pgmio_msg_incomplete_chain(int arg1);
MSG_O* pgmio_msg_inconsistent_encryption_key();
MSG_O* pgmio_msg_inconsistent_internal_configuration_devices(const std::string& arg1, const std::string& arg2);
MSG_O* pgmio_msg_invalid_abs_addr();
MSG_O* pgmio_msg_invalid_addr_specified(uint32_t arg1, uint32_t arg2, int arg3, int arg4);
MSG_O* pgmio_msg_invalid_asc_prog_file(const std::string& arg1);
MSG_E* pgmio_msg_invalid_asm_mode_for_device(const std::string& arg1);
MSG_O* pgmio_msg_invalid_bin_file(const std::string& arg1);
MSG_E* pgmio_msg_invalid_bky_file(const std::string& arg1, const std::string& arg2);
MSG_O* pgmio_msg_invalid_block_addr(uint32_t arg1, const std::string& arg2);
MSG_E* pgmio_msg_invalid_cancellation_key(int arg1);
MSG_O* pgmio_msg_invalid_cfg_device_for_rmt_upd(const std::string& arg1);
MSG_E* pgmio_msg_invalid_ekp_input_file(const std::string& arg1, const std::string& arg2);
MSG_E* pgmio_msg_invalid_file(const std::string& arg1, const std::string& arg2);
MSG_E* pgmio_msg_invalid_frequency(const std::string& arg1, const std::string& arg2);
MSG_E* pgmio_msg_invalid_fuse_counter_value(int arg1, const std::string& arg2);
MSG_O* pgmio_msg_invalid_hex_file(const std::string& arg1);
MSG_E* pgmio_msg_invalid_hiof_cof();
MSG_E* pgmio_msg_invalid_identifier_value(const std::string& arg1, const std::string& arg2);
MSG_E* pgmio_msg_invalid_input_file(const std::string& arg1, const std::string& arg2, const std::string& arg3);
MSG_O* pgmio_msg_invalid_mode_for_device(const std::string& arg1);
MSG_O* pgmio_msg_invalid_mode_for_file(const std::string& arg1);
MSG_O* pgmio_msg_invalid_page_number(const std::string& arg1, int arg2, int arg3);
MSG_O* pgmio_msg_invalid_page_number_for_device(const std::string& arg1);
MSG_O* pgmio_msg_invalid_page_number_for_file();
MSG_O* pgmio_msg_invalid_page_number_for_target_device(const std::string& arg1);
MSG_O* pgmio_msg_invalid_pages();
MSG_E* pgmio_msg_invalid_pr_slot_value();
MSG_E* pgmio_msg_invalid_rma_counter_value(int arg1);
MSG_O* pgmio_msg_invalid_setting_for_hexpof_file(const std::string& arg1);
MSG_O* pgmio_msg_invalid_setting_for_krdsbin_file();
MSG_O* pgmio_msg_invalid_start_addr_specified(uint32_t arg1, uint32_t arg2);
MSG_W* pgmio_msg_invalid_ufm_source(const std::string& arg1);
MSG_E* pgmio_msg_ips_device_mismatch(const std::string& arg1, const std::string& arg2);
MSG_I* pgmio_msg_isp_source_image(const std::string& arg1);
MSG_W* pgmio_msg_isw_update(const std::string& arg1);
MSG_E* pgmio_msg_jcf_device_mismatch(const std::string& arg1, const std::string& arg2, const std::string& arg3);
MSG_E* pgmio_msg_k10_rsu_upgrade_combined_bs_only_accept_addr_0();
MSG_W* pgmio_msg_kiii_sof_advisory(const std::string& arg1, const std::string& arg2);
MSG_E* pgmio_msg_kron6k_has_no_jam_support();
MSG_O* pgmio_msg_local_update_page_settings();
MSG_O* pgmio_msg_local_update_should_have_two_pages();
MSG_I* pgmio_msg_map_file_info(const std::string& arg1, const std::string& arg2);
MSG_E* pgmio_msg_mismatch_on_device_name(const std::string& arg1, const std::string& arg2);
MSG_E* pgmio_msg_mismatch_on_input_data_size(const std::string& arg1);
MSG_E* pgmio_msg_mismatch_on_input_device_name(const std::string& arg1, const std::string& arg2, const std::string& arg3);
MSG_O* pgmio_msg_mismatch_on_prog_mode(const std::string& arg1, const std::string& arg2, const std::string& arg3);
MSG_W* pgmio_msg_mismatch_on_prog_mode_warning(const std::string& arg1, const std::string& arg2, const std::string& arg3);
MSG_E* pgmio_msg_missing_file(const std::string& arg1, const std::string& arg2, const std::string& arg3);
MSG_E* pgmio_msg_missing_initialization_vector();
MSG_E* pgmio_msg_missing_input_file(const std::string& arg1);
MSG_E* pgmio_msg_missing_key_storage();
MSG_E* pgmio_msg_missing_key_wrapping();
MSG_E* pgmio_msg_missing_output_file(const std::string& arg1);
MSG_O* pgmio_msg_missing_remote_update_file(const std::string& arg1);
MSG_E* pgmio_msg_mixed_fixed_frequency();
MSG_E* pgmio_msg_mpii_syntax_error(int arg1);
MSG_E* pgmio_msg_msg_cpf_does_not_support_device(const std::string& arg1);
MSG_O* pgmio_msg_multiple_hex_files();
MSG_E* pgmio_msg_njp_bek_programming_not_supported();
MSG_O* pgmio_msg_no_file_name();
MSG_I* pgmio_msg_no_isw_update();
MSG_O* pgmio_msg_no_old_pof_file();
MSG_E* pgmio_msg_no_programming_file();
MSG_O* pgmio_msg_no_sof_file();
MSG_O* pgmio_msg_non_rmt_upd_pof(const std::string& arg1);
MSG_E* pgmio_msg_not_1532_device(const std::string& arg1);
MSG_O* pgmio_msg_only_sof_file(const std::string& arg1);
MSG_E* pgmio_msg_out_of_order_pages();
MSG_O* pgmio_msg_output_file_format_not_supported(const std::string& arg1);
MSG_E* pgmio_msg_partial_missing_file(const std::string& arg1);
MSG_E* pgmio_msg_partition_cant_fit(const std::string& arg1, const std::string& arg2, const std::string& arg3);
MSG_E* pgmio_msg_pfl_multiple_flash_programming_not_supported();
MSG_E* pgmio_msg_pgmio_asm_device_mismatch_error(const std::string& arg1, const std::string& arg2);
MSG_W* pgmio_msg_pgmio_asm_device_mismatch_warning(const std::string& arg1, const std::string& arg2);
MSG_E* pgmio_msg_pgmio_bsr_dev_pin_missing(const std::string& arg1);
MSG_E* pgmio_msg_pgmio_bsr_ips_tag_mising(const std::string& arg1);
MSG_E* pgmio_msg_pgmio_bsr_unknown_error(const std::string& arg1);
MSG_E* pgmio_msg_pgmio_bsr_unknown_pin(const std::string& arg1);
MSG_E* pgmio_msg_pgmio_bsr_value_missing(const std::string& arg1);
MSG_E* pgmio_msg_pgmio_bsr_verion_missing(const std::string& arg1);
MSG_O* pgmio_msg_pgmio_cmp_enc_not_allowed_in_fpp();
MSG_W* pgmio_msg_pgmio_flipping_bit(int arg1, int arg2);
MSG_W* pgmio_msg_pgmio_flipping_k4_bit(int arg1, int arg2);
MSG_O* pgmio_msg_pgmio_jtag_define_device_error(int arg1);
MSG_E* pgmio_msg_pr_compression_not_supported();
MSG_E* pgmio_msg_pr_compression_not_supported_when_cvp_enabled();
MSG_E* pgmio_msg_pr_mask_unfound();
MSG_E* pgmio_msg_pr_region_overlap_vertically_in_scrub();
MSG_I* pgmio_msg_puf_activation_error_bit_rate(int arg1);
MSG_O* pgmio_msg_remote_update_invalid_pages();
MSG_I* pgmio_msg_rpd_file_info(const std::string& arg1, const std::string& arg2);
MSG_O* pgmio_msg_sfl_hlpr_device_missing();
MSG_E* pgmio_msg_sign_later_but_no_bky_in_sof(const std::string& arg1);
MSG_W* pgmio_msg_signature_too_many_sof_items(const std::string& arg1);
MSG_I* pgmio_msg_skip_encryption_finalization(const std::string& arg1);
MSG_I* pgmio_msg_skip_signing(const std::string& arg1);
MSG_E* pgmio_msg_sof_no_adv_seu_detection();
MSG_E* pgmio_msg_sp_mismatch_on_device_name(const std::string& arg1, const std::string& arg2);
MSG_I* pgmio_msg_specify_signed_certificate_generation_options();
MSG_E* pgmio_msg_svf_cantsupport_sample();
MSG_E* pgmio_msg_svf_does_not_support(const std::string& arg1);
MSG_E* pgmio_msg_svf_not_supported_for_sdm_device(const std::string& arg1);
MSG_E* pgmio_msg_syntax_error(int arg1, const std::string& arg2);
MSG_W* pgmio_msg_tev10_por_scheme_setting_warning(const std::string& arg1);
MSG_I* pgmio_msg_unknown_tag_encountered(const std::string& arg1, const std::string& arg2);
MSG_O* pgmio_msg_unrecognized_adapter();
MSG_E* pgmio_msg_unrecognized_configuration_device(const std::string& arg1);
MSG_E* pgmio_msg_unsupported_child_device();
MSG_E* pgmio_msg_unsupported_config_file(const std::string& arg1);
MSG_E* pgmio_msg_unsupported_device(const std::string& arg1);
MSG_E* pgmio_msg_unsupported_file_extension(const std::string& arg1);
MSG_E* pgmio_msg_unsupported_hps_bitstream(const std::string& arg1, const std::string& arg2);
MSG_E* pgmio_msg_unsupported_hps_iocsr(const std::string& arg1);
MSG_O* pgmio_msg_unsupported_multiple_sof_page(const std::string& arg1);
MSG_W* pgmio_msg_update_option_bit(const std::string& arg1, const std::string& arg2);
MSG_W* pgmio_msg_use_new_path(const std::string& arg1, const std::string& arg2, const std::string& arg3, const std::string& arg4);
MSG_I* pgmio_msg_using_ini_specified_cram_crc_value(uint32_t arg1, uint32_t arg2);
MSG_I* pgmio_msg_using_ini_specified_device_id_value(uint32_t arg1, uint32_t arg2);
MSG_I* pgmio_msg_using_ini_specified_plc_fine_tuing(int arg1, uint32_t arg2, uint32_t arg3);
MSG_I* pgmio_msg_using_ini_specified_post_chain_padding(int arg1, int arg2);
MSG_I* pgmio_msg_using_ini_specified_tck_frequency(const std::string& arg1, const std::string& arg2);
MSG_W* pgmio_msg_warning_signed_with_dap_enabled(const std::string& arg1);
MSG_E* pgmio_msg_xml_error(const std::string& arg1, int arg2, int arg3, const std::string& arg4);
MSG_E* pgmio_msg_xml_init_error(const std::string& arg1);
