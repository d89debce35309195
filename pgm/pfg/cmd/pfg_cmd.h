// brenmor_imggen: the generator program's object, its option table and
// handlers, and its messages (module PFG_CMD). Private to the program and its
// tests.
//
// A run builds a generator setup from "-o" options, option files and file
// arguments (or loads one setup file), then lets the generator library check,
// generate and save it; "-l" lists the capability tables, "-i" prints the
// information of a programming file and "--check_integrity" checks one.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core_fileio.h"
#include "core_messages.h"
#include "exe_framework.h"
#include "pfg_db.h"
#include "pfg_file_assistant.h"
#include "pfg_msg.h"
#include "pgm_common_xml_pfg.h"
#include "pgm_msg_catalogue.h"
#include "pgmio_option_enums.h"

class DIZ_IVOICE;

// The module tag and source tag of the program's internal errors.
constexpr const char PFG_CMD_MODULE[] = "PFG_CMD";
constexpr const char PFG_CMD_SOURCE[] = "pgm/pfg/pfg_cmd";

// The program's catalogue, in the entry form of the library's (pfg_msg.h).
const PFG_MSG_INFO* pfg_cmd_msg_catalogue(size_t* count);

#define PFG_CMD_MSG(kind, name, builder, id, level, params, text) PGM_MSG_CLASS(kind) * builder(PGM_MSG_PARAMS params);
#include "pfg_cmd_msg.def"

// Posts and deletes a built message.
void pfg_cmd_post(MSG_POST* message);
// Whether a posted error blamed the command line (exit code 2).
bool pfg_cmd_command_line_failure_posted();
void pfg_cmd_forget_command_line_failure();

// One group of collected options: a kind and its pairs in collected order.
struct PFG_CMD_OPTION_GROUP {
    PGM_COMMON_XML_PFG_CMD_OPT_ENUM kind;
    PFG_PARAM_LIST params;
};

// The option kind of a command parameter (PFG_CMD_OPT_MAX for none).
PGM_COMMON_XML_PFG_CMD_OPT_ENUM pfg_cmd_option_kind(PGM_COMMON_XML_PFG_CMD_PARAM_ENUM param);

class PFG_CMD_FRAMEWORK : public BEXE_FRAMEWORK {
public:
    // The one object, constructed on the first call.
    static PFG_CMD_FRAMEWORK* instance();
    // Replaces the object by a new one in the initial state, for processes
    // that run several command lines (the tests). Not thread-safe.
    static void reset_instance();

    PFG_CMD_FRAMEWORK() = default;
    ~PFG_CMD_FRAMEWORK() override;

    const char* get_exe_name() override { return "brenmor_imggen"; }
    const char* get_app_name() override { return "Programming File Generator"; }
    const char* get_dbg_name() override { return "pfg"; }
    const char* const* get_usages() override;
    bool allows_tcl() override { return false; }
    bool process_file_argument(const char* argument) override;
    bool post_check_arguments() override { return true; }
    bool failure_is_command_line() override { return pfg_cmd_command_line_failure_posted(); }
    bool create_facade() override { return true; }
    bool is_tcl_mode() override { return false; }
    [[noreturn]] void set_tcl_mode(bool on) override;
    bool initialize_databases() override { return true; }
    bool release_databases() override { return true; }
    void initialize_feedline() override {}
    bool execute() override;
    bool write_databases(bool success) override { return success; }
    bool write_reports(bool success, const char*) override { return success; }
    void cleanup_feedline() override {}
    bool is_grunt_mode() override { return false; }
    [[noreturn]] void set_grunt_mode(bool on) override;

    bool contain_exclusive_options();
    bool is_file_conversion_option() const;

    // ---- option collection
    bool collect_options(const std::string& option);
    static bool extract_option_value(const std::string& option, std::string& name, std::string& value);
    bool parse_option_file(const FIO_PATH& path);
    bool add_option_check_list(PGM_COMMON_XML_PFG_CMD_PARAM_ENUM param);
    bool set_option_check_list(PGM_COMMON_XML_PFG_CMD_PARAM_ENUM param);
    void find_option(PGM_COMMON_XML_PFG_CMD_OPT_ENUM kind, PFG_PARAM_LIST& list);
    bool find_param(PGM_COMMON_XML_PFG_CMD_OPT_ENUM kind, PGM_COMMON_XML_PFG_CMD_PARAM_ENUM param,
                    PFG_PARAM_PAIR& pair) const;
    bool set_option(PGM_COMMON_XML_PFG_CMD_OPT_ENUM kind);
    bool check_option_check_list();

    // ---- file arguments and setup files
    void add_pfg(const char* name);
    bool load_pfgs();

    // ---- setup from the command line
    bool set_input_file();
    bool set_output_files();
    bool update_output_file_type(PFG_FILE_TYPE& type);

    // ---- listing and file information
    void list_options();
    static std::string format_option_string(const std::string& name, const std::string& description);
    static std::string list_input_file_types(PFG_FILE_TYPE type);
    bool show_file_info();

    bool m_list = false;
    bool m_convert = false;
    bool m_helper_image = false;
    bool m_check_integrity = false;
    bool m_info = false;
    bool m_ccert = false;
    bool m_provision_image = false;
    FIO_PATH m_save_file;
    FIO_PATH m_input_file;
    FIO_PATH m_output_file;
    std::vector<FIO_PATH> m_secondary_files;
    std::vector<FIO_PATH> m_pfg_files;
    std::vector<PFG_CMD_OPTION_GROUP> m_options;
    std::map<PGM_COMMON_XML_PFG_CMD_PARAM_ENUM, bool> m_option_check_list;
    // The option file whose lines are being collected ("" for -o values).
    std::string m_option_file_read;
    std::unique_ptr<PGM_COMMON_XML_PFG_PFG> m_pfg;
    std::string m_bitstream_id = "Bitstream_1";
    std::string m_flash_device_id = "Flash_Device_1";
    std::string m_partition_id = "P1";
    std::string m_default_input_file = "input_auto.sof";
    PGMIO_CONFIG_SCHEME m_config_mode = PGMIO_CONFIG_ILLEGAL;
    const DIZ_IVOICE* m_device = nullptr;

private:
    // One edit of the setup tree. A refusal of the setup editor is reported
    // as an error message naming the option kind, not as an internal error.
    bool apply(PGM_COMMON_XML_PFG_CMD_OPT_ENUM kind, const PFG_PARAM_LIST& list);
    // The steps of execute that build or load the setup (step 5).
    bool build_setup();
};

// The program's option table (closed by an all-empty record).
extern const BEXE_OPTION_DEFINITION pfg_cmd_option_table[];

// The input file kinds whose information -i shows.
extern const FIO_EXTENSION_TYPE pfg_cmd_info_input_types[5];

// The start callback of the program.
int pfg_exe_callback(int argc, char** argv);

