// brenmor_convert: the program object, its option table and handlers, and the
// memory-contents update job. Private to the program and its tests.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core_fileio.h"
#include "devdb_options.h"
#include "exe_framework.h"

class PGMIO_CCF;
class PGM_CHAIN_ELEMENT;

// The source tag of the program's internal errors.
constexpr const char BCPG_SOURCE[] = "pgm/bpgm/bcpg_cmd";

// Input kinds (BCPG_FRAMEWORK::m_input_type); bit n of m_accepted_inputs
// accepts kind n.
enum BCPG_INPUT_TYPE : uint32_t {
    BCPG_CMD_COF_IN_FILE_TYPE = 0,
    BCPG_CMD_CDF_IN_FILE_TYPE = 1,
    BCPG_CMD_SOF_IN_FILE_TYPE = 2,
    BCPG_CMD_POF_IN_FILE_TYPE = 3,
    BCPG_CMD_JIC_IN_FILE_TYPE = 4,
    BCPG_CMD_EKP_IN_FILE_TYPE = 7,
    BCPG_CMD_PMSF_IN_FILE_TYPE = 8,
    BCPG_CMD_PSM_IN_FILE_TYPE = 9,
    BCPG_CMD_HIOF_IN_FILE_TYPE = 10,
    BCPG_CMD_BIN_IN_FILE_TYPE = 11,
    BCPG_CMD_FBIN_IN_FILE_TYPE = 12,
    BCPG_CMD_WBF_IN_FILE_TYPE = 13,
    BCPG_CMD_WBFTXT_IN_FILE_TYPE = 14,
    BCPG_CMD_NO_IN_FILE_TYPE = 15,
};

constexpr uint32_t bcpg_input_bit(BCPG_INPUT_TYPE type)
{
    return 1u << type;
}

// What a run produces (BCPG_FRAMEWORK::m_output_type).
enum BCPG_OUTPUT_TYPE : uint32_t {
    BCPG_CMD_COF_OUT = 0,
    BCPG_CMD_JAM_OUT = 1,
    BCPG_CMD_JBC_OUT = 2,
    BCPG_CMD_SVF_OUT = 3,
    BCPG_CMD_ISC_OUT = 4,
    BCPG_CMD_MSF_MERGE_OUT = 5,
    BCPG_CMD_PMSF_OUT = 6,
    BCPG_CMD_PPB_OUT = 7,
    BCPG_CMD_POF_OUT = 8,
    BCPG_CMD_TTF_OUT = 9,
    BCPG_CMD_RBF_OUT = 10,
    BCPG_CMD_DAT_OUT = 11,
    BCPG_CMD_RPD_OUT = 12,
    BCPG_CMD_HEXOUT_OUT = 13,
    BCPG_CMD_OPTION_FILE_OUT = 14,
    BCPG_CMD_JIC_OUT = 15,
    BCPG_CMD_EKP_OUT = 16,
    BCPG_CMD_SMH_OUT = 17,
    BCPG_CMD_HIOF_OUT = 18,
    BCPG_CMD_HPS_DATA_OUT = 19,
    BCPG_CMD_UPDATE_EMB_OUT = 20,
    BCPG_CMD_INFO_OUT = 21,
    BCPG_CMD_SOF_OUT = 22,
    BCPG_CMD_NO_OUT = 23,
};

// Configuration schemes that the program names (PGMIO_CONFIG_SCHEME values).
enum : uint32_t {
    BCPG_MODE_PS = 0,
    BCPG_MODE_PPA = 4,
    BCPG_MODE_PPS = 5,
    BCPG_MODE_FPP = 6,
    BCPG_MODE_ASX1 = 7,
    BCPG_MODE_AP = 8,
    BCPG_MODE_ASX4 = 13,
    BCPG_MODE_INTERNAL = 14,
    BCPG_MODE_LNSTX8 = 20,
    BCPG_MODE_LNSTX16 = 21,
    BCPG_MODE_LNSTX32 = 22,
};

// One memory-contents update of a SRAM object file (--update_emb): its four
// file arguments, taken in this order.
class BCPG_MEMORY_UPDATE {
public:
    BCPG_MEMORY_UPDATE() = default;
    BCPG_MEMORY_UPDATE(const BCPG_MEMORY_UPDATE&) = delete;
    BCPG_MEMORY_UPDATE& operator=(const BCPG_MEMORY_UPDATE&) = delete;
    ~BCPG_MEMORY_UPDATE() = default;

    // Takes one file argument into the first of the four paths still empty
    // (the MIF, the AMIF, the input SOF, the output SOF); true when it did.
    bool add_file_argument(const char* argument);
    // Runs the update: reads the three inputs, then writes the output SOF
    // (through a temporary file renamed into place; the input is never
    // removed). True when the output was written.
    bool run();

    bool check_arguments();
    bool read_mif();
    bool read_amif();
    bool read_sof();

    // The largest input SOF the update reads, and the largest memory.
    static constexpr uint64_t MAX_SOF_BYTES = 1ull << 30;
    static constexpr uint64_t MAX_MAPPED_BITS = 1ull << 24;

    FIO_PATH m_mif_path;
    FIO_PATH m_amif_path;
    FIO_PATH m_input_sof_path;
    FIO_PATH m_output_sof_path;

    uint32_t m_mif_width = 0;
    uint32_t m_mif_n_words = 0;
    uint32_t m_mif_end_address = 0;
    uint32_t m_memory_radix = 5;
    uint32_t m_address_radix = 5;
    std::vector<std::string> m_mif_words;
    std::vector<std::vector<uint8_t>> m_mif_data_words;

    std::string m_amif_device;
    std::string m_amif_location;
    uint32_t m_amif_width = 0;
    uint32_t m_amif_depth = 0;
    bool m_data_inversion = false;
    std::vector<std::vector<uint32_t>> m_amif_mapping;
    uint32_t m_lowest_address = 0xFFFFFFFFu;
    uint32_t m_highest_address = 0;

    std::vector<uint8_t> m_input_file_data;
    uint32_t m_n_packets = 0;
    struct POF_TAG {
        uint16_t tag;
        uint32_t length;
    };
    std::vector<POF_TAG> m_pof_tags;
    uint32_t m_data_tag = 0;
    bool m_input_compressed = false;
    bool m_input_stream_flag = false;
};

// Reports an illegal digit of MIF word data.
void bcpg_report_illegal_mif_character(char character, const char* radix_name, const std::string& mif_path);

// The program object: everything the command line sets, and the operations
// the console frame calls. One object lives for the whole run.
class BCPG_FRAMEWORK : public BEXE_FRAMEWORK {
public:
    // The one object, constructed on the first call.
    static BCPG_FRAMEWORK* instance();
    // Replaces the object by a new one in the initial state, for processes
    // that run several command lines (the tests). Not thread-safe.
    static void reset_instance();

    BCPG_FRAMEWORK() = default;
    ~BCPG_FRAMEWORK() override = default;

    const char* get_exe_name() override { return "brenmor_convert"; }
    const char* get_app_name() override { return "Convert_programming_file"; }
    const char* get_dbg_name() override { return "BCPG"; }
    const char* const* get_usages() override;
    bool process_file_argument(const char* argument) override;
    bool post_check_arguments() override;
    // A named file missing, no cable or nothing on the chain: exit code 1.
    bool refusal_is_run_failure() override;
    bool failure_is_command_line() override;
    [[noreturn]] void set_tcl_mode(bool on) override;
    void initialize_feedline() override;
    bool execute() override;
    bool write_databases(bool success) override { return success; }
    bool write_reports(bool success, const char*) override { return success; }
    void cleanup_feedline() override;
    [[noreturn]] void set_grunt_mode(bool on) override;

    // The input precheck of execute.
    bool precheck_input_file();

    // Option files: applies the -o strings, then the option file, to a job;
    // one line; the split of a line into keyword and value; the -w dialogue
    // (reads standard input, writes m_output_file).
    bool apply_options(PGMIO_CCF* ccf);
    // Reads the option file named by -o (once); false, with the cause
    // posted, when it cannot be read whole. Every road of the run reads it.
    bool read_option_file();
    // False, with the files named, when an output names one of the inputs.
    bool output_is_no_input();
    bool apply_option(PGMIO_CCF* ccf, const std::string& line);
    static bool split_option_line(const std::string& line, std::string& keyword, std::string& value);
    bool write_option_file();

    // Key files, the key programming file of a partial-reconfiguration job
    // and the file information of --info.
    bool apply_key_files(PGM_CHAIN_ELEMENT* element, PGMIO_CCF* ccf);
    static bool apply_key_line(const std::string& line, int slot, PGM_CHAIN_ELEMENT* element);
    bool apply_ekp_file_for_pr(PGMIO_CCF* ccf);
    bool show_file_info();

    // Conversion drivers.
    bool convert_setup_file();
    bool convert_to_pof_or_jic();
    bool convert_to_hexout();
    bool convert_to_raw_file();
    bool generate_ppb();
    bool check_cvp_security_clock(PGM_CHAIN_ELEMENT* element);
    bool convert_to_chain_file();
    bool convert_to_svf();
    bool generate_key_programming_file();
    bool encrypt_hps_data();
    bool convert_pmsf_to_pr_file();
    bool embed_into_sof();
    bool write_sensitivity_map();

    // File arguments by mode.
    bool process_gen_pmsf_argument(const char* argument);
    bool process_gen_ppb_argument(const char* argument);
    bool process_merge_argument(const char* argument);
    bool process_verify_invariance_argument(const char* argument);

    // The state of the run (see the option handlers and file arguments).
    std::vector<std::string> m_option_strings;
    uint32_t m_input_type = BCPG_CMD_NO_IN_FILE_TYPE;
    uint32_t m_output_type = BCPG_CMD_NO_OUT;
    FIO_PATH m_option_file;
    // The lines of the option file, read once by read_option_file, and the
    // file they were read from.
    std::vector<std::string> m_option_file_lines;
    std::string m_option_file_lines_of;
    std::string m_device_name;
    std::string m_sfl_device_name;
    FIO_PATH m_input_file;
    FIO_PATH m_output_file;
    FIO_PATH m_ekp_output_file;
    uint32_t m_accepted_inputs = 0;
    bool m_count_up = true;
    bool m_count_dir_given = false;
    uint32_t m_start_address = 0;
    bool m_start_address_given = false;
    bool m_svf_program = false;
    bool m_svf_verify = false;
    bool m_svf_blank_check = false;
    std::string m_frequency;
    double m_voltage = 0.0;
    uint32_t m_configuration_mode = BCPG_MODE_PS;
    bool m_use_default_mode = true;
    bool m_background_programming = false;
    bool m_bitstream_compression = false;
    bool m_enhanced_bitstream_compression = false;
    bool m_decompression_during_pr = false;
    bool m_decryption_during_pr = false;
    bool m_cvp = false;
    bool m_hps = false;
    bool m_create_fif = false;
    bool m_create_ekp = false;
    bool m_auto_create_rpd = false;
    bool m_convert = false;
    bool m_generate_blk_file = false;
    bool m_use_blk_file = false;
    bool m_use_ekp_file = false;
    bool m_key_given = false;
    bool m_smsf = false;
    bool m_pr_base = false;
    bool m_volatile_key = true;
    bool m_key1_pending = true;
    bool m_both_keys_in_file1 = true;
    bool m_gen_pmsf = false;
    bool m_verify_invariance = false;
    bool m_gen_ppb = false;
    bool m_iocsr = false;
    bool m_merge_msf = false;
    bool m_merge_pmsf = false;
    bool m_update_file = false;
    bool m_update_emb = false;
    int32_t m_n_merge_in_file = 0;
    // The words after the program name on the command line (they bound a
    // merge count).
    int32_t m_n_command_words = 0;
    FIO_PATH m_generate_blk_path;
    FIO_PATH m_blk_file;
    FIO_PATH m_ekp_file;
    FIO_PATH m_key_file1;
    FIO_PATH m_key_file2;
    FIO_PATH m_msf_file;
    FIO_PATH m_pr_base_file;
    std::unique_ptr<FIO_PATH[]> m_merge_in_file;
    FIO_PATH m_psm_file;
    std::string m_key_id1;
    std::string m_key_id2;
    std::string m_bootloader_file;
    std::map<int32_t, std::string> m_fw_sources;
    uint32_t m_security_options[4] = {0, 0, 0, 0};
    BCPG_MEMORY_UPDATE m_update_job;
    DSET_KDV_DEV_OPTIONS_INFO m_internal_config;

private:
    // The security steps of the HEXOUT, POF/JIC and raw drivers (up to and
    // including step last); the result of the steps.
    bool security_steps(PGMIO_CCF& ccf, unsigned last, bool result);
    // The common tail of the job drivers.
    bool common_tail(PGMIO_CCF& ccf, bool key_file_step);
};

// The program's option table (closed by an all-zero record).
extern const BEXE_OPTION_DEFINITION bcpg_option_table[];

// The configuration schemes of -m (compared without regard to case) and the
// m_configuration_mode each stores.
struct BCPG_SCHEME {
    const char* text;
    uint32_t mode;
};
extern const BCPG_SCHEME bcpg_configuration_schemes[10];
// The voltages of -g, and the directions of -u ("up" and "down", any case)
// with the m_count_up each stores.
extern const double bcpg_svf_voltages[5];
struct BCPG_DIRECTION {
    const char* text;
    bool count_up;
};
extern const BCPG_DIRECTION bcpg_count_directions[2];

// Takes an existing input file of one kind into dest; false after posting.
bool set_typed_input_file(const char* name, uint16_t extension_type, FIO_PATH& dest);
// Reads a merge count into count; true when it is a plain decimal number
// from 2 to most.
bool check_merge_count(const char* value, int32_t& count, const char* option_name, int64_t most);

// The file extension of a name as the program compares it: "." and the
// lower-cased extension ("." alone when there is none).
std::string bcpg_dot_extension(const FIO_PATH& path);

// The start callback of the program.
int bcpg_main_callback(int argc, char** argv);
