# Sources that compile alone rather than in a unity batch of their target
# (pgm_unity_batches), paths from the source root: each defines a file-local
# name (in an anonymous namespace or static) that another source of the same
# target defines too.
set_property(GLOBAL PROPERTY PGM_UNITY_SKIP
  # is_blank, trim, hex_value
  platform/prog_common/pgm_common_param_file.cpp
  platform/prog_common/pgmio_hex_reader.cpp
  # k_child_block, lower_extension
  pgm/bpgm/program/bpgm_run.cpp
  # NPCF_BLOCK_MAX, NPCF_BLOCK_OPTION_BITS
  pgm/pgmio/bitstream/pgmio_f2p_cvp.cpp
  # NPCF_BLOCK_CRAM, NPCF_BLOCK_MAX, NPCF_BLOCK_OPTION_BITS, post
  pgm/pgmio/bitstream/pgmio_f2p_external.cpp
  # block_of, is_cfi_name
  pgm/pgmio/chain/pgmio_chain_flash_pages.cpp
  # FBGEN_OPTION_MAX, option_flag
  pgm/pgmio/chain/pgmio_chain_image_traits.cpp
  # NONE, PAGE_ENTRY_BYTES, contains, put_le, range_text
  pgm/pgmio/image/flash/pgmio_cfi_mapping.cpp
  # NONE, put_u32
  pgm/pgmio/image/flash/pgmio_flash_inputs.cpp
  # FAMILY_ASC, contains
  pgm/pgmio/image/flash/pgmio_flash_options_text.cpp
  # FAMILY_KELDRAVONN, NONE, block_of, cant_fit, first_element, ...
  pgm/pgmio/image/flash/pgmio_internal_config_mapping.cpp
  # FAMILY_DRESKAN, NONE, cant_fit
  pgm/pgmio/image/flash/pgmio_prom_mappings.cpp
  # FAMILY_CONFIGURATION_PROM, FAMILY_KELDRAVONN, FAMILY_PARALLEL_FLASH, FAMILY_SERIAL_FLASH, records_of
  pgm/pgmio/pof/pgmio_assembler_scribe.cpp
  # FAMILY_ASC, format, records_of
  pgm/pgmio/pof/pgmio_conversion_pof_road.cpp
  # first_record, records_of
  pgm/pgmio/pof/pgmio_pof_writer.cpp
  # SOURCE_20NM, SOURCE_28NM, le32
  pgm/pgmio/sidefiles/pgmio_fif_contents_frames.cpp
  # FAMILY_TRAIT_ASD, NONE, put_u32
  pgm/pgmio/sidefiles/pgmio_sensitivity_scribe.cpp
  # name_of
  pgm/pgmio/stapl/pgmio_jam_family_keys.cpp
  # first_record, mapped_entry
  pgm/pgmio/stapl/pgmio_jam_isc.cpp
  # USER_SETTING_ENHANCED_SFL
  pgm/pgmio/stapl/pgmio_jam_loader_enhanced.cpp
  # GROWTH, column_item
  pgm/pgmio/stapl/pgmio_jam_vectors.cpp
  # debug
  pgm/pgmio/stapl/pgmio_jtag_uni_engine_data.cpp
  # debug
  pgm/pgmio/stapl/pgmio_jtag_uni_engine_gen.cpp
  # MAX_PLAIN_BITS, debug
  pgm/pgmio/stapl/pgmio_jtag_uni_engine_setup.cpp
  # WORD_WAIT_US, in
  pgm/pgmio/svf/pgmio_svf_key.cpp
  # PIECES, info_of
  pgm/pgmio/svf/pgmio_svf_kron.cpp
  # comment, set
  pgm/pgmio/svf/pgmio_svf_sfl_program.cpp
  # hex8, k_all_ops, k_chunk_bytes, k_chunk_units, k_chunk_words, k_erase, ...
  pgm/pgme/algorithms/pgme_brv_dreskan_algorithm.cpp
  # k_all_ops, k_chunk_bytes, k_chunk_units, k_chunk_words, k_erase, k_erase_work, ...
  pgm/pgme/algorithms/pgme_dreskan_algorithm.cpp
  # I_BYPASS, I_CONFIG_IO, I_STATUS, jbi, k_lock_ms, k_op_program
  pgm/pgme/algorithms/pgme_ekp_algorithm.cpp
  # I_ADDRESS, I_ERASE, I_IDCODE, I_PROGRAM, I_READ, I_SAMPLE, ...
  pgm/pgme/algorithms/pgme_keldravonn_algorithm.cpp
  # k_all_ops, k_lock_ms
  pgm/pgme/algorithms/pgme_krd1_algorithm.cpp
  # I_ADDRESS, I_DATA, I_ENTER, I_ERASE, I_PROGRAM, I_SAMPLE, ...
  pgm/pgme/algorithms/pgme_tx7ae_algorithm.cpp
  # SOURCE
  pgm/pgme/bytecode/pgme_jbi_jtag.cpp
  # jbi, k_flash_block, k_maker, k_op_blank, k_op_erase_work, k_op_exam, ...
  pgm/pgme/loaders/pgme_pfl_algorithm.cpp
  # k_chunk_bytes, k_flash_block, k_node_id, k_old_node_id, k_op_blank, k_op_erase, ...
  pgm/pgme/loaders/pgme_qpfl_algorithm.cpp
  # is_dummy, k_flash_block, k_lock_ms, k_maker, k_op_blank, k_op_erase, ...
  pgm/pgme/loaders/pgme_sfl_algorithm.cpp
  # I_BYPASS, I_CONFIG_IO, I_IDCODE, I_SAMPLE, OP_BLANK, OP_EXAMINE, ...
  pgm/pgme/paths/pgme_sram_algorithm.cpp
  # k_child_block, wipe
  pgm/pgme/paths/pgme_unified_actions.cpp
  # SOURCE; the database's table macros, left defined
  pgm/pfg/pfg_db_util.cpp
  # SOURCE, refuse
  pgm/pfg/pgm_common_xml_pfg.cpp
  # Test sources sharing a file-local helper name (a function, type, constant
  # or enumerator) with another test source of their program.
  pgm/bpgm/convert/tests/bcpg_pr_tests.cpp
  pgm/pfg/tests/pfg_file_assistant_edit_tests.cpp
  pgm/pfg/tests/pfg_file_assistant_query_tests.cpp
  pgm/pfg/tests/pfg_generate_tests.cpp
  pgm/pfg/tests/pfg_test_trees.cpp
  pgm/pfg/tests/pfg_util_check_tests.cpp
  pgm/pgme/algorithms/tests/pgme_dreskan_tests.cpp
  pgm/pgme/algorithms/tests/pgme_krd1_tests.cpp
  pgm/pgme/algorithms/tests/pgme_tx7s_tests.cpp
  pgm/pgme/loaders/tests/pgme_qpfl_tests.cpp
  pgm/pgme/loaders/tests/pgme_sfl_tests.cpp
  pgm/pgme/paths/tests/pgme_sram_tests.cpp
  pgm/pgmio/chain/tests/family_traits_tests.cpp
  pgm/pgmio/chain/tests/options_tests.cpp
  pgm/pgmio/device/tests/device_records_tests.cpp
  pgm/pgmio/device/tests/instr_tables_tests.cpp
  pgm/pgmio/device/tests/user_devices_tests.cpp
  pgm/pgmio/image/tests/dfifo_compress_tests.cpp
  pgm/pgmio/image/tests/page_builder_tests.cpp
  pgm/pgmio/jtag/tests/ips_tests.cpp
  pgm/pgmio/jtag/tests/jtag_info_tests.cpp
  pgm/pgmio/pcf/tests/pcf_data_tests.cpp
  pgm/pgmio/pcf/tests/pcf_file_tests.cpp
  pgm/pgmio/pof/tests/conversion_writer_tests.cpp
  pgm/pgmio/pof/tests/output_writers_tests.cpp
  pgm/pgmio/pof/tests/pof_reader_tests.cpp
  pgm/pgmio/pof/tests/sdm_firmware_tests.cpp
  pgm/pgmio/security/tests/key_prog_tests.cpp
  pgm/pgmio/security/tests/prov_bitstream_tests.cpp
  pgm/pgmtq/svf/tests/chaindbg_svf_run_tests.cpp
  pgm/pgmtq/core/tests/chaindbg_tables_tests.cpp
  pgm/pgmtq/ui/tests/chaindbg_window_tests.cpp
  platform/jtag_link/tests/jtag_server_tests.cpp
  platform/jtag_sim/prom/tests/jtag_sim_dreskan_tests.cpp
  platform/jtag_sim/prom/tests/jtag_sim_krd2_tests.cpp
  platform/jtag_sim/cpld/tests/jtag_sim_socket_tests.cpp
  platform/jtag_sim/cpld/tests/jtag_sim_wordline_tests.cpp
  platform/jtag_sim/tap/tests/jtag_tap_tests.cpp
)
