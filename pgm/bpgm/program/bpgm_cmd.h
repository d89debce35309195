// brenmor_program: the programmer console program. The program object, its
// option table and handlers, the cable selection and chain check, the chain
// elements it creates, and the certificate and key option checks. Private to
// the program and its tests.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core_fileio.h"
#include "exe_framework.h"
#include "pgmbkp_plugin.h"
#include "pgmio_chain_element_export.h"

class DIZ_IVOICE;
class KEST2_PROGRAMMER_ENGINE;
class PGME_PROGRAMMER;

// The file's extension, lower-cased with its dot; "" when it has none.
std::string bpgm_lower_extension(const std::string& file);
// An input file named on the command line: false, with 213009 naming the
// file (and why, for a folder, a FIFO or a device), when it cannot be read.
bool bpgm_check_input_file(const std::string& file);

// The source tag of the program's internal errors.
constexpr const char BPGM_SOURCE[] = "pgm/bpgm/bpgm_cmd";

// Programming modes of m_mode (PGM_PROGRAMMING_MODE values, and 4 while no
// mode is given).
enum BPGM_MODE : int32_t {
    BPGM_MODE_PS = 0,
    BPGM_MODE_SD = 1,
    BPGM_MODE_JTAG = 2,
    BPGM_MODE_AS = 3,
    BPGM_MODE_NOT_GIVEN = 4,
};

// The programming modes of -m, compared without regard to case; a prefix
// row takes every value that starts with its name (ASx1, ASx4, ...).
struct BPGM_MODE_NAME {
    const char* name;
    BPGM_MODE mode;
    bool prefix;
};
extern const BPGM_MODE_NAME bpgm_mode_names[4];

// The report types of --status_type (exact texts); the first is the default.
extern const char* const bpgm_status_types[5];

// Operation-mask bits that the command line passes (letters of the -o value).
enum : uint32_t {
    BPGM_OP_PROGRAM = 0x1,      // P
    BPGM_OP_VERIFY = 0x2,       // V
    BPGM_OP_BLANK_CHECK = 0x4,  // B
    BPGM_OP_EXAMINE = 0x8,      // E
    BPGM_OP_SECURE = 0x10,      // L
    BPGM_OP_CHECKSUM = 0x20,
    BPGM_OP_C = 0x40,      // C
    BPGM_OP_ERASE = 0x80,  // R
    BPGM_OP_I = 0x100,     // I
    BPGM_OP_FUSE = 0x400,  // F
};

// The index argument of add_operation_element / add_fuse_element for an
// entry without "@index".
constexpr int BPGM_NO_INDEX = -2;

// What one HPS fuse settings file asks for. The key bytes are wiped when
// they are released.
struct BPGM_HPS_FUSE_SETTINGS {
    std::vector<uint8_t> key_bytes;  // the key-access key, word_count * 8 bytes; empty when none
    uint32_t word_count = 0;         // 64-bit words of the key: 0, 4, 6 or 8
    uint32_t uaf_lockout = 0;        // 0 none, 1 UAF_LOCKOUT1, 2 UAF_LOCKOUT2, 3 UAF_EXT_LKOUT_WRT
    uint32_t boot_fuse_word = 0;
    BPGM_HPS_FUSE_SETTINGS() = default;
    BPGM_HPS_FUSE_SETTINGS(const BPGM_HPS_FUSE_SETTINGS&) = delete;
    BPGM_HPS_FUSE_SETTINGS& operator=(const BPGM_HPS_FUSE_SETTINGS&) = delete;
    ~BPGM_HPS_FUSE_SETTINGS() { clear_key(); }
    void clear_key();
};

// One fuse request (letter F): the fuse settings file, its device and its
// chain position. The settings read from the file join with the fuse
// programming run.
struct BPGM_FUSE_REQUEST {
    std::string file_name;
    const DIZ_IVOICE* device = nullptr;
    int32_t position = 0;
    std::shared_ptr<BPGM_HPS_FUSE_SETTINGS> settings;
};

// While it lives, around one engine run: the engine's progress (the
// operation and its percentage, rewritten in place) on standard error when
// show_progress is set, and the first SIGINT sets the engine's user stop so
// that the run ends as canceled; a second SIGINT ends the process. Only one
// lives at a time.
class BPGM_RUN_WATCH {
public:
    // terminal: progress redrawn on one line of standard error; otherwise
    // one progress message per step, tenth and five seconds. hold_success:
    // the engine's success message is kept back (see success_held).
    BPGM_RUN_WATCH(PGME_PROGRAMMER* programmer, bool terminal, bool hold_success = false);
    ~BPGM_RUN_WATCH();
    BPGM_RUN_WATCH(const BPGM_RUN_WATCH&) = delete;
    BPGM_RUN_WATCH& operator=(const BPGM_RUN_WATCH&) = delete;

    // The progress line for an operation and a percentage ("Programming
    // device(s): 45%").
    static std::string progress_line(const std::string& operation, uint32_t percent);
    // Whether the engine posted its success while held back.
    bool success_held() const;

private:
    struct STATE;
    std::unique_ptr<STATE> m_state;
};

// The program object: everything the command line sets, and the operations
// the console frame calls. One object lives for the whole run.
class BPGM_FRAMEWORK : public BEXE_FRAMEWORK {
public:
    // The one object, constructed on the first call and destroyed at exit.
    static BPGM_FRAMEWORK* instance();
    // Replaces the object by a new one in the initial state, for processes
    // that run several command lines (the tests). Not thread-safe.
    static void reset_instance();

    BPGM_FRAMEWORK();
    ~BPGM_FRAMEWORK() override;

    const char* get_exe_name() override { return "brenmor_program"; }
    const char* get_app_name() override { return "Programmer"; }
    const char* get_dbg_name() override { return "BPGM"; }
    const char* const* get_usages() override;
    bool process_file_argument(const char* argument) override;
    bool post_check_arguments() override;
    // A named file missing, no cable or nothing on the chain: exit code 1.
    bool refusal_is_run_failure() override;
    bool failure_is_command_line() override;
    [[noreturn]] void set_tcl_mode(bool on) override;
    bool execute() override;
    bool write_databases(bool success) override { return success; }
    bool write_reports(bool success, const char*) override { return success; }
    [[noreturn]] void set_grunt_mode(bool on) override;

    // ---- Cable selection and chain check ----------------------------------
    // Selects the cable named by m_cable_name; true when it is selected.
    bool set_hardware();
    // Checks every element of m_chain against m_mode before an engage.
    bool check_chain_operations();
    // The letters of the mask's operations ("S" for none).
    static void format_operation_mask(uint32_t mask, std::string& text);
    // The 1-based target device index of the single-device commands.
    int32_t target_device_index() const;
    // Whether the device is served through the custom algorithm engine.
    static bool uses_custom_engine(const DIZ_IVOICE* device);
    // Whether the device has a security manager (the flag of its device
    // information).
    static bool has_security_manager(const DIZ_IVOICE* device);
    // A partial-reconfiguration file of this extension (lower case, with its
    // dot) suits the device: a PMSF needs a security manager (19703 when not).
    static bool check_pr_file_kind(const std::string& ext, const DIZ_IVOICE* device);
    // Whether two devices share an IDCODE (one answers for the other).
    static bool share_idcode(const DIZ_IVOICE* detected, const DIZ_IVOICE* named);

    // ---- Chain elements ----------------------------------------------------
    bool read_chain_from_cable();
    PGM_CHAIN_ELEMENT* add_operation_element(const std::string& device_name, const std::string& file, uint32_t mask,
                                             int index);
    PGM_CHAIN_ELEMENT* add_fuse_element(const std::string& device_name, const std::string& file, uint32_t mask,
                                        int index);
    bool check_element_signing(PGM_CHAIN_ELEMENT* element, const std::string& file_name);
    bool configure_provision_helper(PGM_HELPER_TYPE_ENUM type);
    // The engine's run of m_chain in m_mode, watched by a BPGM_RUN_WATCH
    // (progress on a terminal, SIGINT as the user stop).
    // hold_success: the engine's success message waits for the examined
    // files (m_success_held), which execute writes after the run.
    bool engage_chain(bool hold_success = false);
    // The element at a 1-based device index of m_chain; null, with the
    // index message posted, when the index is below 1 or past the chain.
    PGM_CHAIN_ELEMENT* element_at_index(int32_t index);
    // The helper image of the element's device for the helper type; posts
    // why not when the device has none.
    bool setup_element_helper(PGM_CHAIN_ELEMENT* element, PGM_HELPER_TYPE_ENUM type);

    // ---- Validation ---------------------------------------------------------
    bool process_pr_argument(const std::string& value);
    bool process_trace_argument(const std::string& value);
    // Each posts why it failed and returns false.
    bool import_bsdl();
    bool exchange_user_devices();

    // ---- Certificate and key options ---------------------------------------
    bool parse_ccert_type(uint32_t& category, int& subtype);
    bool check_rma_counter();
    bool check_pem_file();
    bool check_bky_file();
    bool check_key_files();

    // ---- Key provisioning and device-manager commands ----------------------
    // Fills m_bkp_options from m_bkp_options_file (nothing to do without
    // one) and chooses the plug-in file.
    bool read_bkp_options();
    // Runs the plug-in against the simulator context, without hardware.
    bool run_bkp_simulation();
    // The provisioning run on the target device of the cable's chain.
    bool run_key_provisioning();
    // Overwrites the pass phrase and the proxy password of m_bkp_options.
    void wipe_bkp_secrets();
    bool report_device_status();
    bool reload_efuse_cache();
    bool provision_service_root_key();

    // ---- HPS fuses ----------------------------------------------------------
    // Runs every fuse request in order; the result is false when any failed
    // or when the result passed in is false.
    bool run_fuse_requests(bool result);

    // ---- State (see the option handlers) -----------------------------------
    std::vector<std::string> m_operation_args;
    std::vector<std::string> m_pr_args;
    std::vector<std::string> m_trace_args;
    bool m_run_programmer = true;
    bool m_bkp_mode = false;
    bool m_pr_given = false;
    bool m_trace_given = false;
    bool m_cdf_file = false;
    bool m_list_hw = false;
    bool m_auto_detect = false;
    bool m_halt_cc = false;
    bool m_bgp = false;
    bool m_init_cfg = false;
    bool m_explicit_index = false;
    bool m_hardware_set = false;
    bool m_success_held = false;
    // The chain went through the engine in this run (its examinations read).
    bool m_chain_engaged = false;
    bool m_save_cdf = false;
    // The chain description was read without an error (a file it names missing
    // leaves that device's part out of m_chain).
    bool m_cdf_read_in_full = false;
    bool m_ufp_mode = false;
    std::string m_ufp_hw_name;  // the soft-processor engine's copy of --cable
    int32_t m_ufp_device = -1;
    int32_t m_ufp_instance = -1;
    bool m_ufp_erase_all = false;
    std::string m_ufp_filename;
    bool m_ufp_program = false;
    std::string m_ufp_read_filename;
    bool m_ufp_verify = false;
    bool m_ufp_go = false;
    bool m_ufp_keep_nearby = true;
    uint32_t m_ufp_base = 0xFFFFFFFFu;
    uint32_t m_ufp_csr_base = 0xFFFFFFFFu;
    bool m_ufp_debug = false;
    uint32_t m_ufp_erase_start = 0;
    uint32_t m_ufp_erase_end = 0;
    uint32_t m_ufp_read_start = 0;
    uint32_t m_ufp_read_end = 0;
    bool m_ufp_arg_error = false;
    std::string m_ufp_override_filename;
    uint32_t m_ufp_width = 0;
    bool m_ufp_krds = false;
    bool m_ufp_onchip = false;
    bool m_ufp_krdq = false;
    bool m_ufp_krdq2 = false;
    bool m_ufp_mmu = false;
    uint32_t m_ufp_sidp = 0xFFFFFFFFu;
    uint32_t m_ufp_id = 0;
    bool m_ufp_id_given = false;
    uint32_t m_ufp_timestamp = 0;
    bool m_ufp_timestamp_given = false;
    bool m_ufp_accept_bad_sysid = false;
    bool m_ufp_quiet = false;
    bool m_ufp_dualdie = false;
    bool m_ufp_host_mode = false;
    int32_t m_device_index = -1;
    bool m_bkp_test = false;
    bool m_bkp_sim = false;
    std::string m_bkp_options_file;
    PGMBKP_OPTIONS m_bkp_options;
    int32_t m_last_position = 0;
    int32_t m_next_index = 0;
    uint32_t m_cable_handle = 0;
    uint32_t m_op_mask_total = 0;
    int32_t m_mode = BPGM_MODE_NOT_GIVEN;
    std::vector<PGM_CHAIN_ELEMENT*> m_chain;  // owned; destroyed from the back
    std::deque<const DIZ_IVOICE*> m_unknown_devices;
    std::unique_ptr<PGME_PROGRAMMER> m_programmer;
    std::unique_ptr<KEST2_PROGRAMMER_ENGINE> m_kest2_flash_programmer;
    std::string m_cdf_path;
    std::string m_cable_name;
    std::vector<BPGM_FUSE_REQUEST> m_fuse_requests;
    bool m_bsdl = false;
    bool m_import_bud = false;
    bool m_export_bud = false;
    FIO_PATH m_user_file;
    bool m_non_volatile_key = false;
    bool m_force = false;
    std::string m_password_file;
    std::string m_key_storage;
    std::string m_ccert_type;
    std::string m_ccert_file;
    std::string m_rma_counter;
    std::string m_bky_file;
    std::string m_pem_file;
    std::string m_bek_file;
    std::string m_iv;
    std::string m_puf_type;
    bool m_status = false;
    std::string m_status_type;
    bool m_reload_efuse_cache = false;
    bool m_service_root_key = false;
    std::string m_entropy;
    bool m_skip_init = false;
    bool m_dev_info = false;
    bool m_pr_pubkey = false;
    // Configuration devices made for flash names that the device list does
    // not hold; they live as long as the elements that point to them.
    std::vector<std::unique_ptr<DIZ_IVOICE>> m_flash_devices;
    // The files named by "E;<file>;<flash>" for a parallel, NAND or quad-SPI
    // flash behind the loader of the element at a chain position; a flash
    // examined from a chain description goes to flash_examine.pof instead.
    std::vector<std::pair<int32_t, std::string>> m_flash_examine_files;
    // The examined flash file of the element at a position.
    std::string flash_examine_file(size_t position) const;

private:
    // An entry's @index (0-based): posts why it cannot be used; sets
    // m_explicit_index once it is on the chain. jtag_only refuses it outside
    // JTAG mode.
    bool take_index(int index, bool jtag_only);
    // The next position of an entry without @index (refused once an entry
    // had one); m_last_position grows by one.
    bool take_next_position(const std::string& file, int32_t& position);
    // Whether the chain holds the position; posts why not.
    bool position_on_chain(int32_t position);
    // Places a new element at a chain position read from the cable (the
    // replacement rule of add_operation_element); takes the element.
    bool replace_chain_element(size_t position, std::unique_ptr<PGM_CHAIN_ELEMENT>& element, const std::string& file);
};

// A configuration device for a flash name of the flash-device database that
// the device list does not hold; null when the name is no such flash.
std::unique_ptr<DIZ_IVOICE> bpgm_make_flash_device(const std::string& name, int line);

// One -o value: checks it and creates or completes its chain element; posts
// why not and returns false.
bool process_operation(BPGM_FRAMEWORK& framework, const std::string& value);
// The operation mask of the letters; posts 213002 and returns false when the
// letters are no legal combination.
bool parse_operation_letters(const std::string& letters, uint32_t& mask);

// HPS fuse settings files: a line "key=value" split (blanks and tabs
// trimmed, cut at a space or "/"), one line applied, a whole file read
// (posts 213009, 213025 or 18534 and returns false).
bool split_option_line(const std::string& line, std::string& key, std::string& value);
bool parse_hps_fuse_line(const std::string& line, std::string& device_name, BPGM_HPS_FUSE_SETTINGS& settings);
bool read_hps_fuse_file(const std::string& path, std::string& device_name, BPGM_HPS_FUSE_SETTINGS& settings);
// The 64-bit (n_bits) fuse scan of a value (bit i at scan bit n_bits - 1 - i)
// or of data bits; clears the buffer's (n_bits + 7) / 8 bytes first.
bool make_fuse_scan_vector(uint32_t value, uint32_t n_bits, const uint8_t* data, uint8_t* buffer);
// Blows the fuses of one settings file on the device at the chain position
// of the cable; wipes the settings' key.
bool fuse_programing(const std::string& cable_name, int32_t position, BPGM_HPS_FUSE_SETTINGS& settings,
                     const DIZ_IVOICE* device);

// The program's option table (closed by an all-zero record) and the number
// of its options (the help-topic record not counted).
extern const BEXE_OPTION_DEFINITION bpgm_option_table[];
constexpr size_t BPGM_OPTION_COUNT = 67;

// The soft-processor rewrite of the command line: null when argv[1] is
// neither "-u" nor "--ufp" (any case), else a vector of argc new strings
// (free it with bpgm_free_rewritten_argv).
char** bpgm_rewrite_ufp_argv(int argc, char** argv);
void bpgm_free_rewritten_argv(int argc, char** argv);

// An internal error of the program (module BPGM) when the condition is false.
void bpgm_check(bool condition, const char* text, int line);

// Reports "Unsupported new debug substype - <text>?" as an internal error.
[[noreturn]] void bpgm_report_debug_subtype_error(const std::string& text);

// The start callback of the program.
int bpgm_main_callback(int argc, char** argv);
