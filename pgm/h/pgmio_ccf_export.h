// One conversion job (PGMIO_CCF) with its pages, input-file and partition
// records, and the process-wide usage-report data of conversions
// (PGMIO_FEEDLINE_DATA).
#pragma once

#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core_fileio.h"
#include "devdb_options.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_list.h"
#include "pgmio_option_enums.h"
#include "pgmio_options_export.h"

class PGM_CHAIN_ELEMENT;
class PGMIO_CPF_ADVANCED_OPTIONS;
class PGMIO_BITFIELD;
class PGMIO_FLASH_MAPPING;
class DIZ_IVOICE;
class GFPDB_MGR;
struct DSET_KDV_DEV_OPTIONS_INFO;  // device options of the device database

// Placement of a page or a partition in the flash.
enum PGMIO_PAGE_ADDRESS_MODE : uint32_t {
    PGMIO_PAGE_ADDRESS_AUTO = 0,   // placed automatically
    PGMIO_PAGE_ADDRESS_BLOCK = 1,  // start and end address given
    PGMIO_PAGE_ADDRESS_START = 2   // start address given
};

// Kinds of the items of a job, as its rankings record them.
enum PGMIO_COF_TREE_ITEM_TYPE : uint32_t {
    PGMIO_COF_BOOT_BLOCK = 0,     // top boot-block and main-block files
    PGMIO_COF_MAIN_BLOCK = 1,     // main-block files in the setup file
    PGMIO_COF_SOF_PAGE = 2,       // a page of SRAM object files
    PGMIO_COF_BOTTOM_BOOT = 3,    // bottom boot-block files
    PGMIO_COF_HEX_DATA = 4,       // HEX data files
    PGMIO_COF_CMF_DATA = 7,       // the firmware page
    PGMIO_COF_RBF_DATA = 8,       // raw binary input files
    PGMIO_COF_PR_SOF_PAGE = 9,    // a partial-reconfiguration page
    PGMIO_COF_PARTITION = 10,     // a flash partition without files
    PGMIO_COF_KEY_PARTITION = 11  // a partition with PUF and wrapped-key files
};

// Result of the conversion prechecks: 0 the job may be converted, else the
// class of the first failure.
enum PGMIO_SRAM_ERROR_CODE : int {
    PGMIO_SRAM_NO_ERROR = 0,
    PGMIO_SRAM_CFG_DEVICE_ERROR = 1,        // configuration device unknown, unusable or its clock rejected
    PGMIO_SRAM_PAGE_COUNT_ERROR = 2,        // page count or output settings not allowed
    PGMIO_SRAM_DEVICE_MISMATCH = 4,         // a device cannot be configured by the configuration device
    PGMIO_SRAM_FILE_NAME_ERROR = 5,         // output file name too short
    PGMIO_SRAM_MISSING_POF = 6,             // a programming object file item is missing
    PGMIO_SRAM_MISSING_FILE = 7,            // an input file is missing, or update files do not fit
    PGMIO_SRAM_PAGE_ERROR = 8,              // page numbers, names or addresses invalid
    PGMIO_SRAM_MODE_ERROR = 9,              // programming mode, input kind or key data refused
    PGMIO_SRAM_PARSE_ERROR = 10,            // setup parse error
    PGMIO_SRAM_SFL_ERROR = 11,              // serial flash loader device missing or unsuitable
    PGMIO_SRAM_CASCADE_ERROR = 12,          // cascaded device chain not allowed in the mode
    PGMIO_SRAM_ASC_BLOCK_ERROR = 13,        // page start of a large active-serial flash not on 256 bytes
    PGMIO_SRAM_HIOF_PAGES_ERROR = 14,       // HPS IO file with several pages or devices
    PGMIO_SRAM_HIOF_DEVICE_ERROR = 15,      // HPS IO file not supported by the device
    PGMIO_SRAM_KEY_MISMATCH = 16,           // keys differ between the images of a dual configuration
    PGMIO_SRAM_FIF_ERROR = 17,              // fault-injection file cannot be made
    PGMIO_SRAM_ENCRYPT_COMPRESS_ERROR = 18  // device cannot combine encryption and compression
};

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
    uint32_t m_offset = 0;          // relative address, used with relative addressing
    uint32_t m_second_address = 0;  // end address, or 0xFFFFFFFF for none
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

    std::string m_name;  // not empty in a job
    uint32_t m_type = PGMIO_COF_PARTITION;
    PGMIO_PAGE_ADDRESS_MODE m_address_mode = PGMIO_PAGE_ADDRESS_AUTO;
    uint32_t m_start_address = 0;
    uint32_t m_end_address = 0;  // 0xFFFFFFFF when not given
    uint32_t m_size = 0;         // above 0 in a job
    std::vector<FIO_PATH> m_files;
};

// The shared default partition: empty name, type 10, the rest 0, no files.
template <>
struct PGMIO_LIST_DEFAULT_ITEM<CCF_PARTITION> {
    static CCF_PARTITION make() { return CCF_PARTITION(); }
};

// One page of a job: up to eight chains (the data lines of the page) of
// chain elements, with its place in the flash.
//
// The page owns the elements in its chains. Its destructor deletes them,
// except elements that carry key data or a key file
// (PGM_CHAIN_ELEMENT::encrypt_bitstream): those stay with their creator.
class CCF_PAGE {
public:
    static constexpr unsigned MAX_CHAINS = 8;
    typedef PGMIO_LIST<PGM_CHAIN_ELEMENT*> CHAIN;

    CCF_PAGE(uint32_t n_chains, uint32_t page_flags);
    CCF_PAGE(const CCF_PAGE&) = delete;
    CCF_PAGE& operator=(const CCF_PAGE&) = delete;
    virtual ~CCF_PAGE();

    uint32_t get_n_chains() const { return m_n_chains; }
    void set_n_chains(uint32_t n) { m_n_chains = n; }
    uint32_t get_page_flags() const { return m_page_flags; }
    void set_page_flags(uint32_t flags) { m_page_flags = flags; }
    uint32_t get_start_address() const { return m_start_address; }
    void set_start_address(uint32_t address) { m_start_address = address; }
    uint32_t get_end_address() const { return m_end_address; }
    void set_end_address(uint32_t address) { m_end_address = address; }
    uint32_t get_requested_extra_space() const { return m_requested_extra_space; }
    void set_requested_extra_space(uint32_t bytes) { m_requested_extra_space = bytes; }
    const std::string& get_user_name() const { return m_user_name; }
    void set_user_name(std::string name) { m_user_name = std::move(name); }
    uint8_t get_padding_mask() const { return m_padding_mask; }
    void set_padding_mask(uint8_t mask) { m_padding_mask = mask; }
    PGMIO_PAGE_ADDRESS_MODE get_address_mode() const { return m_address_mode; }
    void set_address_mode(PGMIO_PAGE_ADDRESS_MODE mode) { m_address_mode = mode; }

    // Chain i (0..7); null for any other index. Chains past the chain count
    // exist but are not used by the job's range-checked operations.
    CHAIN* get_chain(unsigned i) { return i < MAX_CHAINS ? &m_chains[i] : nullptr; }
    const CHAIN* get_chain(unsigned i) const { return i < MAX_CHAINS ? &m_chains[i] : nullptr; }

private:
    uint32_t m_n_chains;
    uint32_t m_page_flags;  // bit n: page number n (0..8) is assigned
    uint32_t m_start_address = 0;
    uint32_t m_end_address = 0xFFFFFFFFu;
    uint32_t m_requested_extra_space = 0;
    std::string m_user_name;
    CHAIN m_chains[MAX_CHAINS];
    uint8_t m_padding_mask = 0;
    PGMIO_PAGE_ADDRESS_MODE m_address_mode = PGMIO_PAGE_ADDRESS_AUTO;
};

// Extra settings of PGMIO_CCF::add_sof_file.
struct PGMIO_CCF_ADD_FILE_OPTIONS {
    // Handed to the chain-element factory (the generator sets both for
    // STAPL, byte-code and SVF outputs).
    bool m_factory_flag1 = false;
    bool m_factory_flag2 = false;
    bool m_seu_recovery = false;
    FIO_PATH m_fw_source;
    FIO_PATH m_smsf_path;
    FIO_PATH m_pr_base_sof_path;
    bool m_rsu_boot = false;
};

// One programming-file conversion job: which SRAM object files go into
// which page and data line of the output, for which configuration device,
// with which file options, auxiliary inputs, partitions and partial-
// reconfiguration pages.
//
// Element address: per-element operations take (element, chain, page) last.
// Page CURRENT_PAGE (0xFFFFFFFF) is the current page; element END
// (0xFFFFFFFF) appends on additions and names the last element on removals.
// An address that names no page, chain or element makes a getter answer its
// neutral value (null, empty, 0, false) and a setter do nothing.
//
// Ownership: the job owns its nine pages and its partial-reconfiguration
// pages (and through them the chain elements, see CCF_PAGE); not the file
// options, the advanced options or the internal-configuration options.
// Copies are refused, since a member-wise copy would share the pages.
class PGMIO_CCF {
public:
    static constexpr unsigned CURRENT_PAGE = 0xFFFFFFFFu;
    static constexpr unsigned END = 0xFFFFFFFFu;
    static constexpr unsigned MAX_PAGES = 8;     // pages of SRAM object files
    static constexpr unsigned CCF_PAGE_CMF = 8;  // the firmware page
    static constexpr unsigned N_PAGE_SLOTS = 9;

    // One input in the order it was added: its kind (PGMIO_COF_TREE_ITEM_TYPE
    // or a partition's type) and its page or position.
    struct CCF_RANK {
        uint32_t kind;
        uint32_t index;
        bool operator==(const CCF_RANK& other) const { return kind == other.kind && index == other.index; }
    };
    typedef std::list<CCF_RANK> RANK_LIST;

    // A job writing `output` for configuration device `device` ("NONE" when
    // empty) with the given file options (not owned). Width and page count
    // are stored as given; every page starts with one chain. The clock
    // arguments and the two trailing flags are not kept: the clock settings
    // live in the file options.
    PGMIO_CCF(FIO_PATH output, std::string device, PGMIO_FILE_OPTIONS* options, unsigned width, unsigned n_pages,
              bool external_clock, double frequency, double divisor, bool flag1, bool flag2);
    PGMIO_CCF(const PGMIO_CCF&) = delete;
    PGMIO_CCF& operator=(const PGMIO_CCF&) = delete;
    virtual ~PGMIO_CCF();

    PGMIO_FILE_OPTIONS* get_file_options() const { return m_file_options; }
    void set_file_options(PGMIO_FILE_OPTIONS* options) { m_file_options = options; }
    PGMIO_CPF_ADVANCED_OPTIONS* get_cpf_advanced_options() const { return m_cpf_advanced_options; }
    void set_cpf_advanced_options(PGMIO_CPF_ADVANCED_OPTIONS* options) { m_cpf_advanced_options = options; }

    // Pages and their settings.
    uint32_t get_width() const { return m_width; }
    uint32_t get_n_pages() const { return m_n_pages; }
    uint32_t get_page() const { return m_page; }
    // False, unchanged, for n above 8.
    bool set_n_pages(unsigned n);
    // False for w outside 1..8; else sets the data-width option, the width
    // and the chain count of all nine pages.
    bool set_width(unsigned w);
    // False for p above 8; page 8 (firmware) is accepted whatever the count.
    bool set_page(unsigned p);
    // Next page modulo the page count (no change while there are no pages).
    void set_next_page();
    // Previous page; from page 0 to page 7.
    void set_prev_page();
    // False for a page above 7; a number below 9 sets its flag bit; the page
    // table entry takes the number in any case.
    bool set_page_number(unsigned number, unsigned page);
    // False for a page not in use; a number below 9 clears its flag bit.
    bool clr_page_number(unsigned number, unsigned page);
    // Direct reads and writes of pages 0..8 (flags) and 0..7 (table); other
    // indices (also CURRENT_PAGE) read 0 and write nothing.
    uint32_t get_page_flags(unsigned page) const;
    uint32_t get_page_table(unsigned page) const;
    void set_page_table(uint32_t value, unsigned page);
    // Values of a page in use or of page 8; else 0 or empty.
    uint32_t get_start_address(unsigned page) const;
    uint32_t get_end_address(unsigned page) const;
    uint32_t get_requested_extra_space(unsigned page) const;
    uint8_t get_padding_mask(unsigned page) const;
    std::string get_page_user_name(unsigned page) const;
    // Stored for any page below 9 (also past the page count).
    void set_start_address(uint32_t address, unsigned page);
    void set_end_address(uint32_t address, unsigned page);
    void set_requested_extra_space(uint32_t bytes, unsigned page);
    void set_page_user_name(std::string name, unsigned page);
    // Stored for a page below 9; a page not in use stores 0.
    void set_padding_mask(uint8_t mask, unsigned page);

    uint32_t get_option_start_address() const { return m_option_start_address; }
    void set_option_start_address(uint32_t address) { m_option_start_address = address; }
    uint32_t get_nrb_addr() const { return m_nrb_addr; }
    void set_nrb_addr(uint32_t address) { m_nrb_addr = address; }
    uint32_t get_max_nrb_addr() const { return m_max_nrb_addr; }
    void set_max_nrb_addr(uint32_t address) { m_max_nrb_addr = address; }
    uint32_t get_nrb_size() const { return m_nrb_size; }
    void set_nrb_size(uint32_t size) { m_nrb_size = size; }

    // Chains and elements.
    // Reads the SRAM object file into a new chain element and inserts it at
    // the address. False (nothing added) when the page is not in use, the
    // chain not below the page's chain count, the element position past the
    // chain's end or the file cannot be used (the reader posts why).
    bool add_sof_file(const FIO_PATH* file, unsigned element, unsigned chain, unsigned page,
                      const PGMIO_CCF_ADD_FILE_OPTIONS* options = nullptr);
    // Inserts an element holding a programming image (internal error
    // otherwise); the page takes it over. False, element still the caller's,
    // for a position past the chain's end or a page or chain outside the
    // page table (pages 0..8, chains 0..7).
    bool add_chain_element(PGM_CHAIN_ELEMENT* element, unsigned position, unsigned chain, unsigned page);
    // Removes the element pointer without deleting the element (the caller
    // takes it over); false when the address names no element.
    bool del_sof_file(unsigned element, unsigned chain, unsigned page);
    // Deletes every element of a chain of a page that has its ranking entry
    // and removes that entry. False when the page has none or the chain is
    // not below its chain count (then nothing is deleted).
    bool clear_chain(unsigned chain, unsigned page);
    PGM_CHAIN_ELEMENT* get_element(unsigned element, unsigned chain, unsigned page) const;
    // A non-owning copy of the chain; chain 0 whatever chain is asked when
    // the job's scheme is fast passive parallel.
    std::vector<PGM_CHAIN_ELEMENT*> get_device_chain(unsigned chain, unsigned page) const;
    uint32_t get_n_sof_files(unsigned chain, unsigned page) const;
    FIO_PATH get_sof_file(unsigned element, unsigned chain, unsigned page) const;
    FIO_PATH get_hps_file(unsigned element, unsigned chain, unsigned page) const;
    bool move_up_sof_files(int first, int count, unsigned chain, unsigned page);
    bool move_down_sof_files(int first, int count, unsigned chain, unsigned page);
    // Embeds an HPS boot image into the element's SRAM object file (written
    // beside it with "_hps" appended to its base name) and puts the element
    // of the new file in its place; false, the chain unchanged, on failure.
    bool add_hps_file(const FIO_PATH* hps, unsigned element, unsigned chain, unsigned page);
    // Puts a fresh element of the element's programming file, without an
    // HPS path, in its place; false, the chain unchanged, on failure.
    bool del_hps_file(unsigned element, unsigned chain, unsigned page);
    // Set the element's image flag to true.
    void set_compress_bitstream(unsigned element, unsigned chain, unsigned page);
    void set_decompression_pr_bitstream(unsigned element, unsigned chain, unsigned page);
    void set_decryption_pr_bitstream(unsigned element, unsigned chain, unsigned page);

    // The firmware page: start 0, address mode 2, ranking {7, index}. Adding
    // it twice is an internal error.
    bool add_cmf_data(unsigned index);

    // Partial-reconfiguration pages: one element each (chain 0, element 0).
    bool add_pr_sof_file(const FIO_PATH* file, unsigned position, PGMIO_PAGE_ADDRESS_MODE mode, uint32_t start,
                         uint32_t end, std::string user_name);
    uint32_t get_n_pr_sof_pages() const { return m_pr_sof_pages.n_items(); }
    // The page's file; empty for no page.
    FIO_PATH get_pr_sof_file(unsigned i) const;
    // A non-owning copy of the page's chain; empty for no page.
    std::vector<PGM_CHAIN_ELEMENT*> get_pr_sof_device_chain(unsigned i) const;
    // i must name a page (internal error otherwise).
    PGMIO_PAGE_ADDRESS_MODE get_pr_sof_addr_scheme(unsigned i) const;
    uint32_t get_pr_sof_start_address(unsigned i) const;
    uint32_t get_pr_sof_end_address(unsigned i) const;
    std::string get_pr_sof_user_name(unsigned i) const;
    void set_pr_sof_addr_scheme(unsigned i, PGMIO_PAGE_ADDRESS_MODE mode);
    void set_pr_sof_start_address(uint32_t address, unsigned i);
    void set_pr_sof_end_address(uint32_t address, unsigned i);

    // The order in which inputs were added.
    RANK_LIST* get_rankings() { return &m_rankings; }
    const RANK_LIST* get_rankings() const { return &m_rankings; }

    // Auxiliary input files. The job stores a copy of the caller's record.
    // The boot-block adds rank {0 or 3, position as given}; the HEX and RBF
    // adds rank {4 or 8, final position}. Removals leave the rankings alone.
    bool add_top_boot_file(const HEX_FILE* file, unsigned position, uint32_t offset);
    bool add_main_block_file(const HEX_FILE* file, unsigned position, uint32_t offset);
    bool add_bottom_boot_file(const HEX_FILE* file, unsigned position, uint32_t offset);
    bool add_hex_file(const HEX_FILE* file, unsigned position, uint32_t offset, uint32_t second_address);
    bool add_rbf_file(const HEX_FILE* file, unsigned position, uint32_t offset, uint32_t second_address);
    bool del_top_boot_file(unsigned position) { return list(TOP_BOOT).del_item(position); }
    bool del_main_block_file(unsigned position) { return list(MAIN_BLOCK).del_item(position); }
    bool del_bottom_boot_file(unsigned position) { return list(BOTTOM_BOOT).del_item(position); }
    bool del_hex_file(unsigned position) { return list(HEX_DATA).del_item(position); }
    bool del_rbf_file(unsigned position) { return list(RBF_DATA).del_item(position); }
    // The record (the caller may change it); a fresh default past the end.
    HEX_FILE& get_top_boot_file(unsigned position) { return list(TOP_BOOT).get_item(position); }
    HEX_FILE& get_main_block_file(unsigned position) { return list(MAIN_BLOCK).get_item(position); }
    HEX_FILE& get_bottom_boot_file(unsigned position) { return list(BOTTOM_BOOT).get_item(position); }
    HEX_FILE& get_hex_file(unsigned position) { return list(HEX_DATA).get_item(position); }
    HEX_FILE& get_rbf_file(unsigned position) { return list(RBF_DATA).get_item(position); }
    uint32_t get_n_top_boot_files() const { return m_hex_lists[TOP_BOOT].n_items(); }
    uint32_t get_n_main_block_files() const { return m_hex_lists[MAIN_BLOCK].n_items(); }
    uint32_t get_n_bottom_boot_files() const { return m_hex_lists[BOTTOM_BOOT].n_items(); }
    uint32_t get_n_hex_files() const { return m_hex_lists[HEX_DATA].n_items(); }
    uint32_t get_n_rbf_files() const { return m_hex_lists[RBF_DATA].n_items(); }
    bool move_up_top_boot_files(int first, int count) { return list(TOP_BOOT).move_up(first, count); }
    bool move_down_top_boot_files(int first, int count) { return list(TOP_BOOT).move_down(first, count); }
    bool move_up_main_block_files(int first, int count) { return list(MAIN_BLOCK).move_up(first, count); }
    bool move_down_main_block_files(int first, int count) { return list(MAIN_BLOCK).move_down(first, count); }
    bool move_up_bottom_files(int first, int count) { return list(BOTTOM_BOOT).move_up(first, count); }
    bool move_down_bottom_files(int first, int count) { return list(BOTTOM_BOOT).move_down(first, count); }

    // Partitions. A partition needs a name and a size above 0 (internal
    // errors otherwise); rank {type, final position}.
    bool add_partition(unsigned position, const CCF_PARTITION& partition);
    // position must name a partition (internal error otherwise).
    CCF_PARTITION get_partition(unsigned position) const;
    PGMIO_PAGE_ADDRESS_MODE get_partition_addr_scheme(unsigned position) const;
    // Copies of the partitions of one type, in list order.
    std::unique_ptr<PGMIO_LIST<CCF_PARTITION>> get_partitions(uint32_t type) const;
    uint32_t get_n_partitions() const { return m_partitions.n_items(); }

    // Paths and names.
    FIO_PATH get_output_file() const { return m_output_file; }
    void set_output_file(const FIO_PATH& path) { m_output_file = path; }
    FIO_PATH get_diff_path() const { return m_diff_path; }
    void set_diff_path(FIO_PATH path) { m_diff_path = std::move(path); }
    FIO_PATH get_hlpr_file() const { return m_hlpr_file; }
    void set_hlpr_file(const FIO_PATH& path) { m_hlpr_file = path; }
    FIO_PATH get_mem_map_file_path() const { return m_mem_map_file_path; }
    void set_mem_map_file_path(FIO_PATH path) { m_mem_map_file_path = std::move(path); }
    FIO_PATH get_auto_create_rpd_path() const { return m_auto_create_rpd_path; }
    void set_auto_create_rpd_path(FIO_PATH path) { m_auto_create_rpd_path = std::move(path); }
    std::string get_device() const { return m_device; }
    void set_device(std::string device) { m_device = std::move(device); }
    std::string get_hlpr_device() const { return m_hlpr_device; }
    void set_hlpr_device(std::string device) { m_hlpr_device = std::move(device); }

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

    // Settings held in the file options object (which must be set).
    bool get_krds_bin() const { return options()->create_krds_bin_file(); }
    void set_krds_bin(bool on) { options()->set_create_krds_bin_file(on); }
    bool get_sof_rpd() const { return options()->create_sof_rpd_file(); }
    void set_sof_rpd(bool on) { options()->set_create_sof_rpd_file(on); }
    bool is_rsu_upgrade() const { return options()->is_rsu_upgrade(); }
    void set_rsu_upgrade(bool on) { options()->set_rsu_upgrade(on); }
    bool use_chksum_as_usercode() const { return options()->get_use_eprom_auto_usercode(); }
    void use_chksum_as_usercode(bool on) { options()->set_use_eprom_auto_usercode(on); }
    uint32_t get_user_code() const;
    void set_user_code(uint32_t code);
    bool get_prog_res() const;
    void set_prog_res(bool on);
    bool get_low_voltage_eprom() const;
    void set_low_voltage_eprom(bool on);
    void set_use_compression(bool on);
    bool get_auto_inc_user_code() const { return options()->is_increment_jtag_eprom(); }
    void set_auto_inc_user_code(bool on) { options()->set_increment_jtag_eprom(on); }
    uint32_t get_hex_start_address() const { return options()->get_hex_start_address(); }
    void set_hex_start_address(uint32_t address) { options()->set_hex_start_address(address); }
    bool get_hex_address_count_down() const { return !options()->hex_address_count_up(); }
    void set_hex_address_count_down(bool on) { options()->set_hex_address_count_up(!on); }
    PGMIO_CONFIG_SCHEME get_passive_prog_mode() const { return options()->get_mode(); }
    // Sets the options' scheme and the job's own copy of it.
    void set_passive_prog_mode(PGMIO_CONFIG_SCHEME mode);

    // ---- Per-element security and signing settings -------------------------
    // "Gated" operations first read the design-security support level and
    // act as for an address outside the job when it is 2 (not available).
    // The design-security support level (0, 1; 2 = not available); below 2
    // it also reads the key-programming settings into the job's flags.
    uint32_t get_aes_support_level(bool report);
    // The device supports design security (without a setting, or family 60
    // while PGM_ALLOW_OLMEN_GX_EKP was on at the last level read).
    bool is_aes_supported(const DIZ_IVOICE* device) const;
    // "name -value" -> the text before the blank in front of the first dash.
    static std::string strip_key_value_from_keyid(const std::string& id);
    uint8_t get_security_flags() const { return m_security_flags; }

    // Writes the security-key programming files (EKP, and its STAPL and SVF
    // forms when the settings ask for them) of every element that asks for
    // one. pof_file is the programming object file whose configuration
    // block the flash-based family's program writes. True when every marked
    // element got its files (also when none is marked); false, after a
    // posted message, at the first element that failed (files already
    // written stay).
    bool generate_key_prog_file(const FIO_PATH& pof_file);

    std::string get_key1_id(unsigned element, unsigned chain, unsigned page);
    std::string get_key2_id(unsigned element, unsigned chain, unsigned page);
    const FIO_PATH* get_keyf1_path(unsigned element, unsigned chain, unsigned page);
    const FIO_PATH* get_keyf2_path(unsigned element, unsigned chain, unsigned page);
    const FIO_PATH* get_kpf_path(unsigned element, unsigned chain, unsigned page);
    const FIO_PATH* get_gen_bkcrypt_lockto_path(unsigned element, unsigned chain, unsigned page);
    const FIO_PATH* get_bek_path(unsigned element, unsigned chain, unsigned page) const;
    FIO_PATH get_password_path(unsigned element, unsigned chain, unsigned page) const;
    FIO_PATH get_use_bkcrypt_lockto_path(unsigned element, unsigned chain, unsigned page);
    uint32_t get_bkcrypt_security_opt(PGM_BKCRYPT_SECURITY_OPT_ENUM option, unsigned element, unsigned chain,
                                      unsigned page) const;
    bool is_gen_kpf(unsigned element, unsigned chain, unsigned page);
    bool is_gen_bkcrypt_lockto(unsigned element, unsigned chain, unsigned page);
    bool is_use_bkcrypt_lockto(unsigned element, unsigned chain, unsigned page);
    bool is_volatile_encryption(unsigned element, unsigned chain, unsigned page);
    bool get_finalize_encryption_later(unsigned element, unsigned chain, unsigned page) const;
    bool is_bitstream_cmp_enabled(unsigned element, unsigned chain, unsigned page) const;
    bool is_bitstream_encrypt_enabled(unsigned element, unsigned chain, unsigned page) const;
    bool is_decompression_pr_bitstream(unsigned element, unsigned chain, unsigned page) const;
    bool is_decryption_pr_bitstream(unsigned element, unsigned chain, unsigned page) const;
    PGM_SIGNING_TOOL_SETTINGS get_signing_tool(unsigned element, unsigned chain, unsigned page) const;
    bool get_signing_settings(std::vector<std::string>& arguments, std::string& tool, unsigned element, unsigned chain,
                              unsigned page) const;

    void set_key1_id(const std::string& id, unsigned element, unsigned chain, unsigned page);
    void set_key2_id(const std::string& id, unsigned element, unsigned chain, unsigned page);
    void set_keyf1_path(const FIO_PATH& path, unsigned element, unsigned chain, unsigned page);
    void set_keyf2_path(const FIO_PATH& path, unsigned element, unsigned chain, unsigned page);
    void set_kpf_path(const FIO_PATH& path, unsigned element, unsigned chain, unsigned page);
    void set_gen_bkcrypt_lockto_path(const FIO_PATH& path, unsigned element, unsigned chain, unsigned page);
    void set_bek_path(const FIO_PATH& path, unsigned element, unsigned chain, unsigned page);
    void set_password_path(const FIO_PATH& path, unsigned element, unsigned chain, unsigned page);
    void set_gen_kpf(bool on, unsigned element, unsigned chain, unsigned page);
    void set_gen_bkcrypt_lockto(bool on, unsigned element, unsigned chain, unsigned page);
    void set_use_bkcrypt_lockto(bool on, const FIO_PATH& path, unsigned element, unsigned chain, unsigned page);
    void set_bkcrypt_security_opt(PGM_BKCRYPT_SECURITY_OPT_ENUM option, uint32_t value, unsigned element,
                                  unsigned chain, unsigned page);
    void set_volatile_encryption(bool on, unsigned element, unsigned chain, unsigned page);
    // Every element of chains 0..width-1 of pages 0..n_pages-1.
    void set_volatile_encryption(bool on);
    void set_finalize_encryption_later(bool on, unsigned element, unsigned chain, unsigned page);
    void set_signing_tool(const PGM_SIGNING_TOOL_SETTINGS& settings, unsigned element, unsigned chain, unsigned page);

private:
    // The element of a page below the page count; null otherwise.
    PGM_CHAIN_ELEMENT* security_element(unsigned element, unsigned chain, unsigned page) const;
    // As security_element, null also when design security is not available.
    PGM_CHAIN_ELEMENT* gated_element(unsigned element, unsigned chain, unsigned page);
    uint8_t m_security_flags = 0;  // bits 0-4: the key-programming settings

public:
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

    // ---- conversion setup files
    // Writes the job as a conversion setup file (XML) to path, through a
    // temporary file renamed into place. False, with a message posted, when
    // the file cannot be written. Recomputes the create-HPS-IOCSR setting.
    bool write_cof(FIO_PATH path);
    // Fills the job (which must carry its file, advanced and internal-
    // configuration options) from a setup file in either form, then checks
    // the configuration device. True when the file was read and every check
    // passed. nand (may be null) receives the device lookup's NAND flag.
    static bool read_cof(FIO_PATH path, PGMIO_CCF* job, bool* nand, bool mark_cvp);
    // Reorders the rankings for the flash mapping, once per job.
    void reverse_rankings();
    // A programming object file of one image for the device.
    static bool write_pof(const FIO_PATH& path, const PGMIO_BITFIELD* image, const DIZ_IVOICE* device);
    // The sensitivity-map HEX file of the first device; the HEX writer's result.
    bool write_smh();

    // ---- derived values
    // Moves the devices after the first of chain 0 of an older active-
    // parallel setup to chain 2.
    bool ap_cof_upgrade();
    // Clock settings valid for the configuration device.
    bool check_file_options(const DIZ_IVOICE* cfg_device);
    // The mode of the devices of all chains becomes the job's mode.
    void set_default_prog_mode();
    // Update information of an existing programming object file.
    static bool get_ru_info(const PGMIO_BITFIELD* image, const DIZ_IVOICE* cfg_device, PGMIO_FILE_OPTIONS* options,
                            unsigned char& page_mask, bool remote, PGMIO_FLASH_MAPPING* mapping,
                            unsigned long* page1_start, std::string file_name);
    // Size in bits of the data behind the option bits of a page table.
    static unsigned long get_size_of_pof_data(const unsigned char* image_data, unsigned char page_mask,
                                              unsigned page_table_position, unsigned option_bits_base,
                                              PGMIO_FLASH_MAPPING* mapping, uint64_t image_size = UINT64_MAX);
    unsigned get_cascaded_asc_count() const;
    unsigned get_final_cascaded_asc_count();
    void set_final_cascaded_asc_count(unsigned n);
    PGMIO_PAGE_ADDRESS_MODE get_addr_scheme(unsigned page) const;
    void set_addr_scheme(unsigned page, PGMIO_PAGE_ADDRESS_MODE mode);
    std::string get_fw_source(unsigned element, unsigned chain, unsigned page) const;
    void set_fw_source(const std::string& source, unsigned element, unsigned chain, unsigned page);
    void set_ext_clk(bool external);
    double get_int_clk_freq() const;
    void set_int_clk_freq(const std::string& frequency);
    double get_freq_div() const;
    void set_freq_div(double divisor);

    // ---- prechecks
    PGMIO_SRAM_ERROR_CODE precheck_list(bool skip_mode_check);
    PGMIO_SRAM_ERROR_CODE precheck_internal_configuration_chain(bool from_setup_file);
    PGMIO_SRAM_ERROR_CODE precheck_internal_configuration_page();

private:
    enum HEX_LIST_INDEX { TOP_BOOT = 0, MAIN_BLOCK, BOTTOM_BOOT, HEX_DATA, RBF_DATA, N_HEX_LISTS };
    typedef std::map<std::string, std::map<std::string, std::string>> CCF_SECTIONS;
    friend class PGMIO_SAX_DOC;

    // Setup files.
    std::string cof_text();
    // The internal-configuration block (scheme 14) of the setup file.
    void write_internal_configuration_xml(std::string& out) const;
    void write_sof_data_xml(std::string& out, unsigned page);
    void write_hex_data_xml(std::string& out, unsigned index, PGMIO_COF_TREE_ITEM_TYPE type);
    static bool open_ccf(FIO_PATH path, PGMIO_CCF* job);
    // False when a line is too long to be read.
    static bool read_ccf_from_disk(CCF_SECTIONS& sections, FIO_PATH path);
    static std::string get_ccf_value(const CCF_SECTIONS& sections, const std::string& section, const std::string& key);
    static unsigned get_ccf_value_int(const CCF_SECTIONS& sections, const std::string& section, const std::string& key,
                                      unsigned default_value);

    // Prechecks.
    PGMIO_SRAM_ERROR_CODE precheck_file_type();
    PGMIO_SRAM_ERROR_CODE precheck_pld_mode();
    PGMIO_SRAM_ERROR_CODE precheck_cfg_device();
    PGMIO_SRAM_ERROR_CODE precheck_krd2_device(const DIZ_IVOICE* device);
    PGMIO_SRAM_ERROR_CODE precheck_cfi_device(const DIZ_IVOICE* device);
    PGMIO_SRAM_ERROR_CODE precheck_dreskan_device(const DIZ_IVOICE* device);
    PGMIO_SRAM_ERROR_CODE precheck_asc_device(const DIZ_IVOICE* device, GFPDB_MGR* flash_manager);
    // Update-flag rules shared by the DRESKAN and active-serial checks.
    PGMIO_SRAM_ERROR_CODE precheck_update_flags(bool remote, uint32_t local);
    // Pages of the existing file's flash mapping take their addresses
    // (pages whose bit is set in skip_flags keep theirs).
    void take_old_page_addresses(uint32_t skip_flags);
    // Checks of the internal-configuration options record: the encrypted-
    // programming-object-file warning and the user-flash-memory source.
    void internal_configuration_epof_check(int first_mode, unsigned encrypted);
    void internal_configuration_ufm_check();

    // The file options; reaching a setting through an unset object is an
    // internal error.
    PGMIO_FILE_OPTIONS* options() const;
    HEX_FILE_LIST& list(HEX_LIST_INDEX index) { return m_hex_lists[index]; }
    // Page CURRENT_PAGE becomes the current page.
    unsigned resolve(unsigned page) const { return page == CURRENT_PAGE ? m_page : page; }
    // The page when it is in use or is the firmware page, else null.
    const CCF_PAGE* readable_page(unsigned page) const;
    // The chain of a page in use, below the page's chain count; else null.
    CCF_PAGE::CHAIN* chain_of(unsigned chain, unsigned page) const;
    // A new element read from file; null (reader's messages posted) when the
    // file cannot be used.
    std::unique_ptr<PGM_CHAIN_ELEMENT> load_element(const FIO_PATH& file,
                                                    const PGMIO_CCF_ADD_FILE_OPTIONS* options) const;
    // Appends ranking {2, page} when the page has none yet.
    void rank_page(unsigned page);
    bool add_boot_file(HEX_LIST_INDEX index, uint32_t kind, const HEX_FILE* file, unsigned position, uint32_t offset);
    bool add_data_file(HEX_LIST_INDEX index, uint32_t kind, const HEX_FILE* file, unsigned position, uint32_t offset,
                       uint32_t second_address);
    // Puts an element read from file in place of the element at position
    // of the chain; the replaced element is disposed of as the page would.
    bool replace_element(CCF_PAGE::CHAIN& chain, unsigned position, const FIO_PATH& file, const FIO_PATH& hps);
    CCF_PAGE& pr_page(unsigned i) const;

    PGMIO_FILE_OPTIONS* m_file_options = nullptr;                  // not owned
    PGMIO_CPF_ADVANCED_OPTIONS* m_cpf_advanced_options = nullptr;  // not owned
    uint32_t m_width = 1;
    uint32_t m_n_pages = 0;
    uint32_t m_page = 0;
    uint32_t m_page_table[MAX_PAGES] = {};
    uint32_t m_option_start_address = 0;
    uint32_t m_nrb_addr = 0xFFFFFFFFu;
    uint32_t m_max_nrb_addr = 0xFFFFFFFFu;
    uint32_t m_nrb_size = 0xFFFFFFFFu;
    std::unique_ptr<CCF_PAGE> m_pages[N_PAGE_SLOTS];
    HEX_FILE_LIST m_hex_lists[N_HEX_LISTS];
    PGMIO_LIST<CCF_PAGE*> m_pr_sof_pages;  // owned pages
    PGMIO_LIST<CCF_PARTITION> m_partitions;
    RANK_LIST m_rankings;
    bool m_page_in_rank_list[N_PAGE_SLOTS] = {};
    FIO_PATH m_output_file;
    FIO_PATH m_diff_path;
    FIO_PATH m_hlpr_file;
    FIO_PATH m_mem_map_file_path;
    FIO_PATH m_auto_create_rpd_path;
    std::string m_device;
    std::string m_hlpr_device;
    PGMIO_CONFIG_SCHEME m_mode = PGMIO_CONFIG_PS;
    uint32_t m_version = 0;
    uint16_t m_pfl_cfi_pof_version = 3;
    uint32_t m_prompt_cascaded_asc_count = 1;
    uint32_t m_final_cascaded_asc_count = 1;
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
    bool m_rpd_little_endian : 1 = true;
    bool m_use_scrub : 1 = false;
    bool m_use_clearset_scrub : 1 = false;
    bool m_write_block_memory_contents : 1 = false;
    bool m_ignore_krds_id_check : 1 = true;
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
    // The scheme's name; "" for 25 (no scheme recorded).
    const char* get_config_scheme_str() const;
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
