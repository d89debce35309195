// PFG_UTIL: the generator engine's static operations on a setup tree. This
// header holds the setup-file half (parse, save), the reserved flash
// partitions, the family queries and small helpers, the input-file checks and
// the whole-setup check. The class keeps no state.
//
// Setup checks report the first fault as one text written into the caller's
// error text, with a flag that marks faults of editable settings; only the
// top-level check posts it (EPFG_SETTINGS_CHECK_ERROR, unless quiet).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core_fileio.h"
#include "devdb_devices.h"
#include "pfg_db.h"
#include "pgm_common_xml_pfg.h"
#include "pgmio_option_enums.h"

class DIZ_IVOICE;
class PGMIO_CCF;
class PGMIO_FILE_OPTIONS;

// One conversion job made from an output file of a setup: the job, the file
// options it works on (the job does not own them) and the files made only
// for it (the "_hps_auto" copies), which are removed when the job ends.
// Elements that carry key data stay with their creator when a job's pages
// go; this holder deletes them too.
class PFG_CONVERSION_JOB {
public:
    PFG_CONVERSION_JOB();
    PFG_CONVERSION_JOB(const PFG_CONVERSION_JOB&) = delete;
    PFG_CONVERSION_JOB& operator=(const PFG_CONVERSION_JOB&) = delete;
    ~PFG_CONVERSION_JOB();

    PGMIO_CCF* ccf() const { return m_ccf.get(); }
    PGMIO_FILE_OPTIONS* file_options() const { return m_options.get(); }
    // A file made for this job only; removed when the job ends.
    void add_temporary_file(const std::string& path) { m_temporary_files.push_back(path); }
    const std::vector<std::string>& temporary_files() const { return m_temporary_files; }

private:
    std::unique_ptr<PGMIO_FILE_OPTIONS> m_options;
    std::unique_ptr<PGMIO_CCF> m_ccf;
    std::vector<std::string> m_temporary_files;
};

// One reserved flash partition (the rule table of get_reserved_partitions).
struct PFG_UTIL_PARTITION_INFO {
    std::string id;
    std::string s_addr;  // address text or "auto"
    std::string e_addr;  // address text or "auto"
    uint32_t size = 0;   // bytes; 0 when not fixed
    uint32_t extra_space = 0;
    bool reserved = true;
    bool fixed_s_addr = false;
    bool fixed_e_addr = false;
    bool flag4 = false;  // set on the FACTORY_IMAGE row only
    int32_t page = 0;
    bool editable = false;
    bool has_page = false;
    bool removable = false;
};

class PFG_UTIL {
public:
    PFG_UTIL() = delete;

    // ---- setup files
    // Reads a setup file: schema check, element tree, the three adjustments.
    // On success *root owns the new tree (the caller deletes it).
    static bool parse(PGM_COMMON_XML_PFG_PFG** root, const std::string& file_name);
    static bool parse_post_process(PGM_COMMON_XML_PFG_PFG* root, std::string file_name);
    // Writes the tree stamped with version 1 through a temporary file beside
    // the target, renamed into place; false (EPFG_FILE_IO_ERROR) when it
    // cannot be written, an earlier file of the name then left intact.
    static bool save(PGM_COMMON_XML_PFG_PFG* root, const std::string& file_name);
    // False, with a settings error, when the file is one of the setup's own
    // inputs (by name or a link) or outputs: saving there would replace it.
    static bool check_save_name(PGM_COMMON_XML_PFG_PFG* root, const std::string& file_name);

    // ---- reserved partitions, family queries, helpers
    static std::vector<PFG_UTIL_PARTITION_INFO> get_reserved_partitions(PGMIO_CONFIG_SCHEME scheme,
                                                                        DEV_FAMILY_ENUM family, DEV_DEVICE_ENUM device,
                                                                        bool multi_image, bool puf_present,
                                                                        FIO_FILE_TYPE first_input_type);
    static std::vector<PFG_UTIL_PARTITION_INFO> get_reserved_partitions(PGM_COMMON_XML_PFG_PFG* setup,
                                                                        DEV_FAMILY_ENUM family);
    static bool partition_has_page(const std::string& id, PGMIO_CONFIG_SCHEME scheme, DEV_FAMILY_ENUM family,
                                   DEV_DEVICE_ENUM device, bool multi_image, bool puf_present,
                                   FIO_FILE_TYPE first_input_type);
    static bool partition_has_page(PGM_COMMON_XML_PFG_PFG* setup, const std::string& id, DEV_FAMILY_ENUM family);
    static bool partition_is_editable(const std::string& id, PGMIO_CONFIG_SCHEME scheme, DEV_FAMILY_ENUM family,
                                      DEV_DEVICE_ENUM device, bool multi_image, bool puf_present,
                                      FIO_FILE_TYPE first_input_type);
    static bool partition_is_removable(const std::string& id, PGMIO_CONFIG_SCHEME scheme, DEV_FAMILY_ENUM family,
                                       DEV_DEVICE_ENUM device, bool multi_image, bool puf_present,
                                       FIO_FILE_TYPE first_input_type);
    // The family of the setup's first input; 73 (generic) when there is no
    // input, the precheck fails or it names no device.
    static DEV_FAMILY_ENUM get_family(PGM_COMMON_XML_PFG_PFG* setup);
    static void get_family_pcf_info(DEV_FAMILY_ENUM family, DEV_DEVICE_ENUM device, uint32_t& prog_mode_mask,
                                    uint32_t& virtual_prog_mode_mask, uint32_t& pfg_file_mask);
    // An address or size text: decimal, or hexadecimal after "0x"/"0X", the
    // whole text, at most 32 bits. The checked form returns false for
    // anything else; the plain form then gives 0 (it never throws).
    static bool convert_string_to_dword(const std::string& text, uint32_t& value);
    static uint32_t convert_string_to_dword(std::string text);
    static std::string get_xsd_file();

    // ---- input files
    static bool check_file_exist(FIO_PATH path, std::string& error);
    static bool precheck_input_file(const FIO_PATH& path, const DIZ_IVOICE** device, std::string& device_name,
                                    std::string& error, bool check_rbf);
    static bool check_bitstream(PGM_COMMON_XML_PFG_PFG* setup, PGM_COMMON_XML_PFG_BITSTREAM_ID* bitstream_id,
                                const std::vector<FIO_FILE_TYPE>& input_types, std::string& error,
                                bool& settings_fault);
    static bool check_bitstream_signing_settings(PGM_COMMON_XML_PFG_PFG* setup, PGM_COMMON_XML_PFG_PATH* path,
                                                 std::string& error);
    static bool check_bitstream_encryption_settings(PGM_COMMON_XML_PFG_PATH* path, std::string& error);
    static bool check_raw_file(PGM_COMMON_XML_PFG_PFG* setup, PGM_COMMON_XML_PFG_RAW_FILE_ID* raw_file_id,
                               const std::vector<FIO_FILE_TYPE>& input_types, std::string& error);
    static bool check_boot_info(std::string path, std::string& error);
    // Posts EPFG_INTEGRITY_CHECK_ERROR once when the file is not intact.
    static bool check_integrity(FIO_PATH path);

    // ---- generation
    // Generates every output file of a checked setup in document order; stops
    // at the first output file that fails.
    static bool generate(PGM_COMMON_XML_PFG_PFG* setup);
    static bool generate_output_file(PGM_COMMON_XML_PFG_PFG* setup, PGM_COMMON_XML_PFG_OUTPUT_FILE* output_file);
    // Certificate kinds of a ccert_type keyword (0 for none).
    static uint32_t get_compact_cert_type(PGM_COMMON_XML_ENUM kind);
    static uint32_t get_compact_cert_subtype(PGM_COMMON_XML_ENUM kind);

    // ---- translation of an output file into a conversion job. The job is
    // handed out even when the translation fails; the caller deletes it.
    static bool convert_pfg_to_ccf(PGM_COMMON_XML_PFG_PFG* setup, PGM_COMMON_XML_PFG_OUTPUT_FILE* output_file,
                                   uint32_t pass, std::unique_ptr<PFG_CONVERSION_JOB>& job);
    static bool convert_pfg_to_ccf_output_file(PGM_COMMON_XML_PFG_PFG* setup,
                                               PGM_COMMON_XML_PFG_OUTPUT_FILE* output_file, uint32_t pass,
                                               PFG_CONVERSION_JOB* job);
    static bool convert_pfg_to_ccf_output_file_type(PFG_FILE_TYPE type, FIO_PATH side_path, FIO_PATH first_input,
                                                    PFG_CONVERSION_JOB* job);
    static bool convert_pfg_to_ccf_output_file_attributes(PGM_COMMON_XML_PFG_OUTPUT_FILE* output_file,
                                                          FIO_PATH first_input, PFG_CONVERSION_JOB* job);
    static bool convert_pfg_to_ccf_output_file_options_properties(PGM_COMMON_XML_PFG_FILE_OPTIONS* file_options,
                                                                  PFG_FILE_TYPE type, PFG_CONVERSION_JOB* job);
    static bool convert_pfg_to_ccf_helper_image(PGM_COMMON_XML_PFG_PFG* setup, PFG_CONVERSION_JOB* job,
                                                PFG_FILE_TYPE type);
    static bool convert_pfg_to_ccf_bitstreams(PGM_COMMON_XML_PFG_PFG* setup, PFG_CONVERSION_JOB* job,
                                              PGM_COMMON_XML_PFG_BITSTREAM_ID* bitstream_id,
                                              PGM_COMMON_XML_PFG_PARTITION* partition, uint32_t page_number,
                                              PFG_FILE_TYPE type);
    static bool convert_pfg_to_ccf_bitstream_properties(PGM_COMMON_XML_PFG_PFG* setup, PFG_CONVERSION_JOB* job,
                                                        PGM_COMMON_XML_PFG_PATH* path, PFG_FILE_TYPE type,
                                                        uint32_t element, uint32_t page);
    static bool convert_pfg_to_ccf_flash_devices(PGM_COMMON_XML_PFG_PFG* setup, PFG_CONVERSION_JOB* job,
                                                 PGM_COMMON_XML_PFG_FLASH_DEVICE_ID* flash_device_id);
    static bool convert_pfg_to_ccf_assignments(PGM_COMMON_XML_PFG_PFG* setup, PFG_CONVERSION_JOB* job,
                                               PGM_COMMON_XML_PFG_PARTITION* partition, bool& found);
    static bool convert_pfg_to_ccf_raw_files(PGM_COMMON_XML_PFG_PFG* setup, PFG_CONVERSION_JOB* job,
                                             PGM_COMMON_XML_PFG_ASSIGNMENT* assignment,
                                             PGM_COMMON_XML_PFG_PARTITION* partition);
    static bool convert_pfg_to_ccf_reserved_partition(PGM_COMMON_XML_PFG_PFG* setup, PFG_CONVERSION_JOB* job,
                                                      PGM_COMMON_XML_PFG_PARTITION* partition);
    // The lowest data address of a HEX file; false (address 0) when the file
    // cannot be read or holds no data.
    static bool hex_get_start_address(PGM_COMMON_XML_PFG_RAW_FILE_ID* raw_file_id, std::string path,
                                      uint32_t& start_address);

    // ---- processor-system boot embedding, CvP and HPS set-ups
    static bool embed_hps_boot_info(PGM_COMMON_XML_PFG_PFG* setup);
    static bool convert_pfg_to_ccf_setup_cvp(PFG_CONVERSION_JOB* job);
    static bool convert_pfg_to_ccf_setup_hps(PFG_CONVERSION_JOB* job);

    // ---- whole-setup check
    static bool check(PGM_COMMON_XML_PFG_PFG* setup, bool& can_save, bool& can_generate, std::string& error,
                      bool& settings_fault, bool quiet);
    static bool check_input_files(PGM_COMMON_XML_PFG_PFG* setup, bool& can_save, bool& can_generate, std::string& error,
                                  bool& settings_fault);
    static bool check_output_files(PGM_COMMON_XML_PFG_PFG* setup, PGMIO_CONFIG_SCHEME scheme, bool& can_save,
                                   bool& can_generate, std::string& error, bool& settings_fault);
    static bool check_flash_loader(PGM_COMMON_XML_PFG_PFG* setup, std::string& error, bool& settings_fault);
    static bool check_output_file_and_target(PGM_COMMON_XML_PFG_PFG* setup, PGM_COMMON_XML_PFG_OUTPUT_FILE* output,
                                             std::vector<FIO_FILE_TYPE> input_types,
                                             std::vector<DEV_FAMILY_ENUM> families, std::string& error,
                                             bool& settings_fault);
    static std::vector<FIO_FILE_TYPE> check_and_merge_input_file_type(std::vector<FIO_FILE_TYPE> a,
                                                                      std::vector<FIO_FILE_TYPE> b);
    static std::vector<DEV_FAMILY_ENUM> check_and_merge_config_device_family(std::vector<DEV_FAMILY_ENUM> a,
                                                                             std::vector<DEV_FAMILY_ENUM> b);

    // ---- flash devices, partitions and assignments
    static bool check_partitions(PGM_COMMON_XML_PFG_PFG* setup, std::string& error, bool& settings_fault);
    static bool check_partition_assignment(PGM_COMMON_XML_PFG_PFG* setup, PGM_COMMON_XML_PFG_PARTITION* partition,
                                           std::string& error);
    static bool check_partition_address(uint32_t start, uint32_t end,
                                        std::vector<PGM_COMMON_XML_PFG_PARTITION*> accepted, std::string& error,
                                        bool& settings_fault);
    static bool check_dpb_partitions(PGM_COMMON_XML_PFG_PFG* setup,
                                     const std::vector<PGM_COMMON_XML_PFG_PARTITION*>& partitions, std::string& error,
                                     bool& settings_fault);
    static bool check_flash_devices(PGM_COMMON_XML_PFG_PFG* setup, PGM_COMMON_XML_PFG_FLASH_DEVICE_ID* flash_device_id,
                                    std::vector<FIO_FILE_TYPE> input_types, std::vector<DEV_FAMILY_ENUM> families,
                                    std::string& error, bool& settings_fault);
    static bool check_flash_devices(PGM_COMMON_XML_PFG_PFG* setup, std::vector<DEV_FAMILY_ENUM> families,
                                    std::string& error, bool& settings_fault);
    static bool check_assignment(PGM_COMMON_XML_PFG_PFG* setup, PGM_COMMON_XML_PFG_PARTITION* partition,
                                 const std::vector<FIO_FILE_TYPE>& input_types, bool& has_assignment,
                                 std::string& error, bool& settings_fault);
    static bool check_assignment_bitstream_settings(PGM_COMMON_XML_PFG_PFG* setup, std::string& error,
                                                    bool& settings_fault);
    static bool check_assignment_page_settings(PGM_COMMON_XML_PFG_PFG* setup, std::string& error, bool& settings_fault);
};
