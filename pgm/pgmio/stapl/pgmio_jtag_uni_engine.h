// The unified JTAG engine: prepares chain elements for the algorithm
// database (prog_algorithms), runs its algorithm objects into temporary
// procedure files for a STAPL file, and writes the engine's STAPL arrays.
#pragma once

#include <cstdint>
#include <deque>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

#include "prog_algorithms.h"

class PGM_CHAIN_ELEMENT;
class PGMIO_BIT_VECTOR;

// Statement kinds of the API template and of the engine's procedure files.
enum PGMIO_JAM_ST_TYPE : int {
    PGMIO_JAM_ST_TEXT = 0,
    PGMIO_JAM_ST_IF = 1,
    PGMIO_JAM_ST_ENDIF = 2,
    PGMIO_JAM_ST_JSTR = 3,
    PGMIO_JAM_ST_GENERATE = 4,
};

// Action bits of the engine's entries and of the template conditions.
inline constexpr std::uint32_t PGMIO_UNI_ACTION_CONFIGURE = 1;
inline constexpr std::uint32_t PGMIO_UNI_ACTION_PROGRAM = 2;
inline constexpr std::uint32_t PGMIO_UNI_ACTION_ERASE = 4;
inline constexpr std::uint32_t PGMIO_UNI_ACTION_VERIFY = 8;
inline constexpr std::uint32_t PGMIO_UNI_ACTION_BLANK_CHECK = 16;
inline constexpr unsigned long PGMIO_UNI_NO_INDEX = 0xFFFFFFFFul;

// One STAPL algorithm entry: one algorithm object as the STAPL file shows
// it. The database element is shared, never owned.
class PGMIO_JTAG_UNI_ENGINE_ELEMENT {
public:
    explicit PGMIO_JTAG_UNI_ENGINE_ELEMENT(PGMALGO_ELEMENT* algo_element) : m_algo_element(algo_element) {}

    PGMALGO_ELEMENT* m_algo_element;
    std::string m_name;
    std::string m_jstr;
    std::string m_action;
    std::string m_file;
    PGMALGO_ENGINE_TYPE m_engine_type = PGMALGO_ENGINE_TYPE(20);
    std::uint32_t m_action_flags = 0;
    std::map<std::string, std::string> m_actions;
    std::vector<std::uint32_t> m_children;
    bool m_is_child = false;
};

class PGMIO_JTAG_UNI_ENGINE {
public:
    explicit PGMIO_JTAG_UNI_ENGINE(std::string output_path);
    // Frees the elements, bit vectors, buffers and procedure records it owns,
    // wipes the key buffers handed to elements and removes temporary files
    // still on disk.
    ~PGMIO_JTAG_UNI_ENGINE();
    // The engine owns what it points to: it is never copied.
    PGMIO_JTAG_UNI_ENGINE(const PGMIO_JTAG_UNI_ENGINE&) = delete;
    PGMIO_JTAG_UNI_ENGINE& operator=(const PGMIO_JTAG_UNI_ENGINE&) = delete;

    // ---- Elements ---------------------------------------------------------
    PGMALGO_ELEMENT* create_pgmalgo_element(PGM_CHAIN_ELEMENT* element, unsigned operation_mask, bool no_keys);
    void get_operation_keys(std::map<std::string, PGMALGO_ENGINE_TYPE>* keys, PGM_CHAIN_ELEMENT* element,
                            unsigned operation_mask);
    unsigned long add_jam_element(unsigned long parent, PGMALGO_ELEMENT* algo_element, PGMALGO_ENGINE_TYPE type,
                                  std::string name, std::string jstr, std::string action, std::string file);
    void add_proc(PGMALGO_INFO_PROC* proc);
    void add_apis(const std::vector<JSTR_MAP_ELEMENT>* apis);
    unsigned long find_jam_element(const std::string& key) const;
    bool is_action_mask_set(unsigned long bits) const { return (m_action_mask & bits) != 0; }
    bool is_gen_mask_set(unsigned long bits) const { return (m_gen_mask & bits) != 0; }
    // An element carries a secret key: the key of an encryption-key file or
    // an AES root-key certificate, which the output file then holds.
    bool carries_secret_key() const { return m_secret_key; }
    static unsigned long copy_bits(std::uint8_t* destination, unsigned long* destination_bit,
                                   const std::uint8_t* source, unsigned long* source_bit, unsigned long count);
    static std::uint32_t action_bit(const std::string& action);

    // ---- STAPL setup ------------------------------------------------------
    bool jam2_setup(std::ostream* outfp, int conversion_mode, bool compress);
    bool jam2_setup(std::ostream& out, std::uint32_t conversion_mode, bool compress)
    {
        return jam2_setup(&out, int(conversion_mode), compress);
    }
    bool jam2_setup_procs(PGMALGO* algo, std::vector<PGMALGO_INFO_PROC*>* proc_list, std::ostream& out);
    bool jam2_do_proc(PGMALGO* algo, PGMALGO_INFO_PROC* proc, std::ostream& out);
    void jam2_do_param(const std::vector<PGMALGO_PARAM*>* param_list, std::ostream& out);
    void jam2_setup_params(std::ostream& out);
    void jam2_setup_apis();
    void jam2_setup_actions(unsigned long jam_element_index, const std::map<std::string, std::string>* actions,
                            const std::map<std::string, std::vector<std::string>>* action_optional_flags);
    bool jam2_setup_files();
    void jam2_filter_api(std::ostream& data, std::ostream& api);
    static PGMIO_JAM_ST_TYPE jam2_get_statement_type(std::string line);
    void jam2_process_if(std::string line, bool* data, bool* api) const;
    bool match_api(std::string word, bool data) const;
    bool match_proc(const PGMALGO_INFO_PROC* proc) const;
    static std::string find_api_jstr(JSTR_MAP_ELEMENT api);
    void jam2_filter_and_remove_proc(std::string path);
    void jam2_process_generate(std::string line);
    std::string get_temp_file_name(std::string prefix);
    bool copy_and_remove_file(std::string path);

    // ---- Template generations: actions, procedures, device data ----------
    bool jam2_gen_act();
    bool jam2_gen_temp_data();
    bool jam2_gen_proc_list();
    bool jam2_gen_proc_main(PGMALGO_ENGINE_TYPE type);
    bool jam2_gen_proc_sub();
    bool jam2_gen_dev_data();

    // ---- SVF --------------------------------------------------------------
    bool svf_create_vectors(std::ostream* outfp, long tck_frequency);

    // ---- Arrays -----------------------------------------------------------
    void jam2_apl_write_buffer(std::string name, const std::uint8_t* data, std::uint32_t n_bits);
    void jam2_apl_align_data(const std::uint8_t* data, std::uint32_t n_bits);
    static bool jam2_apl_alloc_buffer(std::uint8_t** buffer, std::uint32_t* size, std::uint32_t wanted);

    // ---- Read access for the template generations and tests ---------------
    const std::vector<PGMALGO_ELEMENT*>& get_algo_elements() const { return m_algo_elements; }
    const std::vector<PGMIO_JTAG_UNI_ENGINE_ELEMENT>& get_jam_elements() const { return m_jam_elements; }
    const std::vector<PGMALGO_INFO_PROC*>& get_procs() const { return m_procs; }
    const std::map<std::string, std::string>& get_actions() const { return m_actions; }
    const std::map<std::string, std::vector<std::string>>& get_action_optional_flags() const
    {
        return m_action_optional_flags;
    }
    const std::vector<JSTR_MAP_ELEMENT>& get_apis() const { return m_apis; }
    const std::string& get_data_file() const { return m_data_file; }
    const std::string& get_api_file() const { return m_api_file; }
    std::uint32_t get_action_mask() const { return m_action_mask; }
    std::uint32_t get_gen_mask() const { return m_gen_mask; }
    void set_output_stream(std::ostream* out, int conversion_mode, bool compress)
    {
        m_outfp = out;
        m_conversion_mode = conversion_mode;
        m_compress = compress;
    }
    // The built-in API identifier table (name, identifier), in search order.
    static const std::vector<JSTR_MAP_ELEMENT>& api_table();

    // Sizes of the flash data chunks and digest blocks (tests set them
    // smaller to reach chunk and block edges without huge images).
    void set_flash_block_sizes(std::uint64_t chunk, std::uint64_t main_sha, std::uint64_t sub_sha)
    {
        m_flash_chunk = chunk;
        m_main_sha_block = main_sha;
        m_sub_sha_block = sub_sha;
    }

private:
    void jam2_gen_proc_header(std::string name);
    // The device bit of an element: the last device of the chain has bit 0.
    std::uint32_t device_bit(const PGMALGO_ELEMENT* element) const;
    // The identifier of a registered name; an unknown name is an internal error.
    static std::string known_jstr(const std::string& name);
    void write_call_block(const std::string& cond, const std::string& call, std::uint32_t d);
    bool jam2_gen_dev_config_data(unsigned long n_bytes);
    bool jam2_gen_dev_fuse_info();
    bool jam2_gen_dev_fuse_data(unsigned long n_bytes, bool masked);
    bool jam2_gen_dev_flash_partition_info(PGMALGO_ELEMENT* element, std::uint32_t f);
    bool jam2_gen_dev_flash_data(PGMALGO_ELEMENT* element, std::uint32_t f);
    bool jam2_gen_dev_flash_bypass_data(PGMALGO_ELEMENT* element, std::uint32_t f);
    bool jam2_gen_dev_flash_sha_data(PGMALGO_ELEMENT* element, std::uint32_t f, std::uint32_t type);
    bool jam2_setup_flash_apis();
    bool jam2_setup_get_flash_info_api(std::ostream& out);
    bool jam2_setup_get_flash_data_api(std::ostream& out);
    bool jam2_setup_get_flash_sha_api(std::ostream& out);
    bool run_svf_object(const std::string& key, std::uint32_t n, PGMALGO_ENGINE_TYPE type, std::ostream* outfp,
                        long tck_frequency);

    // Attaches a secondary key's data; false (element deleted, message
    // posted) when the element is refused.
    bool attach_secondary(PGMALGO_ELEMENT* algo, PGM_CHAIN_ELEMENT* element, PGMALGO_ENGINE_TYPE type,
                          std::uint32_t flags, bool with_data);
    bool attach_root(PGMALGO_ELEMENT* algo, PGM_CHAIN_ELEMENT* element, std::uint32_t flags);
    // Reads, checks and attaches a compact certificate (fuse path 0); false
    // after EPGMIO_INVALID_INPUT_FILE when it is refused.
    bool attach_compact_cert(PGMALGO_ELEMENT* algo, PGM_CHAIN_ELEMENT* element);
    // Reads the element's fuse file into its fuse model and hands the banks,
    // their row groups and the fuse details to the algorithm element.
    bool attach_fuse_file(PGMALGO_ELEMENT* algo, PGM_CHAIN_ELEMENT* element);
    // A key buffer handed to an element: kept to be wiped and freed at the end.
    const std::uint8_t* keep_key(std::vector<std::uint8_t> bytes);
    // A refused element: its buffers are released at once.
    PGMALGO_ELEMENT* refuse(PGMALGO_ELEMENT* algo);
    void remove_temp_files();
    // Removes a consumed temporary file and forgets its name.
    void forget_temp_file(const std::string& path);

    std::vector<PGMALGO_ELEMENT*> m_algo_elements;
    std::string m_output_path;
    std::ostream* m_outfp = nullptr;
    bool m_compress = true;
    int m_conversion_mode = 1;
    std::vector<PGMIO_JTAG_UNI_ENGINE_ELEMENT> m_jam_elements;
    std::deque<PGMIO_BIT_VECTOR*> m_bit_vectors;
    std::uint32_t m_action_mask = 0;
    std::vector<PGMALGO_INFO_PROC*> m_procs;
    std::map<std::string, std::string> m_actions;
    std::map<std::string, std::vector<std::string>> m_action_optional_flags;
    std::vector<JSTR_MAP_ELEMENT> m_apis;
    std::string m_data_file;
    std::string m_api_file;
    std::uint32_t m_gen_mask = 0;
    std::string m_flash_api_file;
    std::vector<std::uint8_t*> m_buffers;
    std::vector<std::vector<std::uint8_t>> m_key_buffers;
    bool m_secret_key = false;
    std::vector<std::string> m_temp_files;
    std::uint64_t m_flash_chunk = 134217728;
    std::uint64_t m_main_sha_block = 16777216;
    std::uint64_t m_sub_sha_block = 65536;
};
