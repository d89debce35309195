// The in-memory image of one programming file (PGMIO_BITFIELD), the
// configuration-flash images it carries (PGMIO_SEC_BITFIELD) and their flash
// mappings (PGMIO_FLASH_MAPPING with its pages PGMIO_LOGICAL_ADDR_DATA).
//
// Ownership: an image owns its data buffers (also those handed to its
// buffer setters), its secondary image and its flash-image list with every
// image in it; a flash image owns its data and its mapping; a mapping owns
// the pages of its main, boot and HEX blocks and its option page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iosfwd>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "pgmio_option_enums.h"

class PGMIO_PCF_FILE_INFO;
class DIZ_IVOICE;
class PGMIO_CCF;
class PGMIO_BITFIELD;
class FIO_PATH;
struct DSET_KDV_DEV_OPTIONS_INFO;

// ---------------------------------------------------------------------------
// Flash blocks, page data types and placement result codes.
// ---------------------------------------------------------------------------
// The blocks of a flash mapping, numbered from 0. Any value above
// PGMIO_PARTITION_BLOCK means all blocks to the getters that accept it.
enum PGMIO_FLASH_BLOCK : uint32_t {
    PGMIO_BOTTOM_BOOT = 0,      // bottom-boot HEX data; the ICB page of internal flashes
    PGMIO_TOP_BOOT = 1,         // the HEX data of the one main-block or top-boot HEX file
    PGMIO_MAIN = 2,             // configuration pages; CFM/UFM pages of internal flashes
    PGMIO_HEX_BLOCK = 3,        // pages of the job's HEX files
    PGMIO_RBF_BLOCK = 4,        // pages of the job's raw binary files
    PGMIO_PR_SOF_BLOCK = 5,     // partial-reconfiguration SOF pages
    PGMIO_PARTITION_BLOCK = 6,  // raw-data partitions and remote-update sub-partitions
    PGMIO_ALL_BLOCKS = 7        // main, bottom boot, top boot and the option page as one index space
};

enum PGMIO_FLASH_MAP_DATA_TYPE : uint32_t {
    PGMIO_FLASH_MAP_DATA = 1,  // ordinary page
    PGMIO_FLASH_MAP_CFM0 = 2,
    PGMIO_FLASH_MAP_CFM1 = 4,
    PGMIO_FLASH_MAP_UFM = 8
};

// Results of the placement operations of a flash mapping.
enum PGMIO_FLASH_PLACE_RESULT : uint32_t {
    PGMIO_FLASH_PLACE_OK = 0,
    PGMIO_FLASH_PLACE_DOES_NOT_FIT = 1,
    PGMIO_FLASH_PLACE_UPDATE_MISMATCH = 2,
    PGMIO_FLASH_PLACE_INVALID_HEX = 3,
    PGMIO_FLASH_PLACE_INVALID_RBF = 4,
    PGMIO_FLASH_PLACE_NAND_OVERLAP = 5,
    PGMIO_FLASH_PLACE_ASC_FAILURE = 6,
    PGMIO_FLASH_PLACE_PUF_ERROR_1 = 7,
    PGMIO_FLASH_PLACE_PUF_ERROR_2 = 8,
    PGMIO_FLASH_PLACE_PUF_ERROR_3 = 9,
    PGMIO_FLASH_PLACE_PROMPTED_STOP = 10
};

// ---------------------------------------------------------------------------
// One page of a flash mapping.
// ---------------------------------------------------------------------------
class PGMIO_LOGICAL_ADDR_DATA {
public:
    // Byte-order codes that change_endian resolves: the page's internal
    // code, its external code, and plain order whatever the word size.
    enum : uint32_t { PGMIO_INTERNAL_ENDIAN = 10, PGMIO_EXTERNAL_ENDIAN = 11, PGMIO_PLAIN_ENDIAN = 12 };

    // No data, every number 0, locked, open end (0xFFFFFFFF), data type 1.
    PGMIO_LOGICAL_ADDR_DATA() = default;
    // A page of bit_size bits holding a copy of data, or all 0xFF without
    // data; NAND reserved start and size 0xFFFFFFFF.
    PGMIO_LOGICAL_ADDR_DATA(uint32_t start_address, uint32_t end_address, const uint8_t* data, uint32_t bit_size,
                            uint32_t n_bits_used, const std::string& name, uint8_t flag_a = 0, uint32_t offset = 0,
                            uint8_t locked = 1, uint8_t flag_b = 0, uint8_t update_page = 0);
    // Deep copy; the placed addresses start at 0.
    PGMIO_LOGICAL_ADDR_DATA(const PGMIO_LOGICAL_ADDR_DATA& other);
    // Copies sizes, start address, flags, byte-order codes, name and a fresh
    // copy of the data; end address, extra bytes, NAND fields, second name,
    // placed addresses and data type keep their values.
    PGMIO_LOGICAL_ADDR_DATA& operator=(const PGMIO_LOGICAL_ADDR_DATA& other);
    ~PGMIO_LOGICAL_ADDR_DATA();

    std::string get_name() const { return m_name; }
    void set_name(const std::string& name) { m_name = name; }
    std::string get_second_name() const { return m_second_name; }
    void set_second_name(const std::string& name) { m_second_name = name; }

    // A copy of (bits + 7) / 8 bytes of data; a larger buffer is kept. Clears
    // the locked flag.
    void set_data(uint64_t n_bits, const uint8_t* data);
    // Replaces the data by a zeroed buffer of n_bits bits (n_bits > 0).
    void init_data(uint64_t n_bits);
    // Takes data (at least (n_bits + 7) / 8 bytes) as the page's data of
    // n_bits bits, without a copy; the used bits stay within the new size.
    void take_data(std::unique_ptr<uint8_t[]> data, uint64_t n_bits);
    // A page of n_bits bits that holds no data (yet): the data is dropped
    // and nothing of the page counts as used.
    void set_size_without_data(uint64_t n_bits);

    // Reverses the bytes within each word to reach the byte-order code
    // (or PGMIO_INTERNAL_ENDIAN / PGMIO_EXTERNAL_ENDIAN / PGMIO_PLAIN_ENDIAN)
    // over n_bytes bytes from offset (0xFFFFFFFF: the whole page) of buffer
    // (null: the page's own data). False when the count is not a multiple
    // of the word size.
    bool change_endian(uint32_t code, uint32_t n_bytes = 0xFFFFFFFFu, uint32_t offset = 0, uint8_t* buffer = nullptr);

    // Bit k of value goes to data bit index + k (n_bits <= 32).
    void write_bits(uint64_t index, uint32_t n_bits, uint32_t value);

    // One new page holding the data of the pages in list order (each fully
    // used, offset 0, whole bytes), starting at the smallest start address;
    // null when a page is not fully used. The caller deletes it.
    static PGMIO_LOGICAL_ADDR_DATA* merge_pages(const std::vector<PGMIO_LOGICAL_ADDR_DATA*>& pages,
                                                const std::string& name, uint32_t end_address);

    uint32_t get_size() const { return static_cast<uint32_t>(m_size); }
    uint64_t get_qword_size() const { return m_size; }
    uint32_t get_n_bits_used() const { return static_cast<uint32_t>(m_n_bits_used); }
    uint64_t get_qword_n_bits_used() const { return m_n_bits_used; }
    void set_n_bits_used(uint64_t n_bits_used);
    uint32_t get_offset() const { return m_offset; }
    void set_offset(uint32_t offset);
    uint64_t get_byte_size() const { return m_data ? (m_size + 7) / 8 : 0; }
    uint8_t* get_data() { return m_data; }
    const uint8_t* get_data() const { return m_data; }

    uint32_t get_start_address() const { return static_cast<uint32_t>(m_start_address); }
    void set_start_address(uint32_t address) { m_start_address = address; }
    uint32_t get_end_address() const { return m_end_address; }
    void set_end_address(uint32_t address) { m_end_address = address; }
    uint8_t get_flag_a() const { return m_flag_a; }
    void set_flag_a(uint8_t value) { m_flag_a = value; }
    uint8_t get_flag_b() const { return m_flag_b; }
    void set_flag_b(uint8_t value) { m_flag_b = value; }
    bool is_page_locked() const { return m_locked != 0; }
    void set_page_locked(bool on) { m_locked = on ? 1 : 0; }
    bool is_page_updated() const { return m_updated != 0; }
    void set_page_updated(bool on) { m_updated = on ? 1 : 0; }
    bool is_update_page() const { return m_update_page != 0; }
    void set_update_page(bool on) { m_update_page = on ? 1 : 0; }

    uint32_t get_internal_endian() const { return m_internal_endian; }
    void set_internal_endian(uint32_t code) { m_internal_endian = code; }
    uint32_t get_external_endian() const { return m_external_endian; }
    void set_external_endian(uint32_t code) { m_external_endian = code; }
    uint32_t get_current_endian() const { return m_current_endian; }
    void set_current_endian(uint32_t code) { m_current_endian = code; }

    uint32_t get_nand_reserved_size() const { return m_nand_reserved_size; }
    void set_nand_reserved_size(uint32_t value) { m_nand_reserved_size = value; }
    uint32_t get_nand_reserved_start() const { return m_nand_reserved_start; }
    void set_nand_reserved_start(uint32_t value) { m_nand_reserved_start = value; }
    bool get_nand_flag() const { return m_nand_flag != 0; }
    void set_nand_flag(bool on) { m_nand_flag = on ? 1 : 0; }

    uint32_t get_placed_start() const { return m_placed_start; }
    void set_placed_start(uint32_t address) { m_placed_start = address; }
    uint32_t get_placed_end() const { return m_placed_end; }
    void set_placed_end(uint32_t address) { m_placed_end = address; }
    uint32_t get_extra_bytes() const { return m_extra_bytes; }
    void set_extra_bytes(uint32_t n_bytes) { m_extra_bytes = n_bytes; }
    PGMIO_FLASH_MAP_DATA_TYPE get_flash_map_type() const { return m_map_data_type; }
    void set_flash_map_type(PGMIO_FLASH_MAP_DATA_TYPE type) { m_map_data_type = type; }

private:
    uint64_t m_size = 0;           // bits of the page data
    uint64_t m_start_address = 0;  // holds a 32-bit byte address
    uint64_t m_n_bits_used = 0;    // <= m_size
    uint8_t m_flag_a = 0;
    uint32_t m_offset = 0;      // m_offset + m_n_bits_used <= m_size
    uint8_t* m_data = nullptr;  // owned, (m_size + 7) / 8 bytes
    std::string m_name;
    uint8_t m_locked = 1;
    uint8_t m_flag_b = 0;
    uint8_t m_updated = 0;
    uint8_t m_update_page = 0;
    uint32_t m_internal_endian = 0;
    uint32_t m_external_endian = 0;
    uint32_t m_current_endian = 0;
    uint32_t m_nand_reserved_size = 0;
    uint32_t m_nand_reserved_start = 0;
    uint8_t m_nand_flag = 0;
    std::string m_second_name;
    uint32_t m_placed_start = 0;
    uint32_t m_placed_end = 0;
    uint32_t m_end_address = 0xFFFFFFFFu;
    uint32_t m_extra_bytes = 0;
    PGMIO_FLASH_MAP_DATA_TYPE m_map_data_type = PGMIO_FLASH_MAP_DATA;
};

using PGMIO_LOGICAL_ADDR_DATA_LIST = std::vector<PGMIO_LOGICAL_ADDR_DATA*>;

// One entry of a mapping's sub-partition list: a placed page with its
// range and its kind (0 ordinary, 1 remote-update system partition, 3 boot
// image).
struct PGMIO_SUB_PARTITION {
    enum : uint32_t { ORDINARY = 0, SYSTEM = 1, BOOT_IMAGE = 3 };
    std::string name;
    uint32_t start = 0;
    uint32_t end = 0;
    uint32_t type = ORDINARY;
};
using PGMIO_SUB_PARTITION_LIST = std::vector<PGMIO_SUB_PARTITION>;

// ---------------------------------------------------------------------------
// The pages of one flash, sorted into blocks, with an option page and a
// firmware (CMF) page. Subclasses per flash kind supply the page layout.
//
// Ownership: the mapping deletes the pages of PGMIO_MAIN, PGMIO_BOTTOM_BOOT,
// PGMIO_TOP_BOOT and PGMIO_HEX_BLOCK and the option page; the pages of
// PGMIO_RBF_BLOCK are deleted by reset_updated_pages. Pages added to
// PGMIO_PR_SOF_BLOCK and PGMIO_PARTITION_BLOCK and the CMF page stay with
// whoever added them.
// ---------------------------------------------------------------------------
class PGMIO_FLASH_MAPPING {
public:
    PGMIO_FLASH_MAPPING() = default;
    // Keeps the flash's programming record (not owned; must not be null).
    explicit PGMIO_FLASH_MAPPING(const PGMIO_PCF_FILE_INFO* pcf);
    // Same record; deep copies of the option page and of the pages of
    // PGMIO_BOTTOM_BOOT, PGMIO_TOP_BOOT, PGMIO_HEX_BLOCK and PGMIO_MAIN;
    // FLASH_OPTIONS value and data checksum. Nothing else.
    PGMIO_FLASH_MAPPING(const PGMIO_FLASH_MAPPING& other);
    PGMIO_FLASH_MAPPING& operator=(const PGMIO_FLASH_MAPPING&) = delete;
    virtual ~PGMIO_FLASH_MAPPING();

    // ---- placement (the subclasses lay their pages out through these)
    // Copies each page's data into the flash image at its start address and
    // lists it in the map report. A page beyond the flash (cascaded_count
    // flashes) or its fixed end is reported and left unplaced. ranges, when
    // given, receives start and last data address of each page. 0 when
    // every page fit, else 1. highest_end: 0xFFFFFFFF = nothing placed yet.
    virtual uint32_t place_pages(PGMIO_LOGICAL_ADDR_DATA_LIST& pages, uint32_t& highest_end, uint8_t* image,
                                 bool write_map, uint32_t cascaded_count, std::vector<uint32_t>* ranges,
                                 bool reverse_bits);
    // Lays the job out into images appended to out (the caller owns them);
    // true on success. The base does nothing.
    virtual bool build_pages(std::vector<PGMIO_BITFIELD*>& out, PGMIO_CCF& job, bool& did_not_fit,
                             uint32_t* byte_count, bool update, bool reverse_bits, uint32_t* gap_address,
                             uint32_t* gap_size);
    // Gives the pages of the block their addresses; 0, or 1 when a page
    // does not fit its job-given region.
    virtual uint32_t assign_page_addresses(PGMIO_CCF& job, uint32_t block, uint32_t page_index);
    // HEX, raw binary and raw-data partition inputs (sector type = block).
    virtual uint32_t place_hex_file_data(uint32_t sector_type, uint32_t default_start, uint32_t limit, PGMIO_CCF& job,
                                         uint32_t& highest_end, uint8_t* image, bool write_map, uint32_t hex_index,
                                         uint32_t page_index, std::vector<uint32_t>* ranges);
    virtual uint32_t place_rbf_file_data(uint32_t sector_type, uint32_t default_start, uint32_t limit, PGMIO_CCF& job,
                                         uint32_t& highest_end, uint8_t* image, bool write_map, uint32_t rbf_index,
                                         uint32_t page_index, std::vector<uint32_t>* ranges);
    // Assigns page_index of the block its address and places it.
    virtual uint32_t place_sof_page(uint32_t block, uint32_t limit, PGMIO_CCF& job, uint32_t& highest_end,
                                    uint8_t* image, bool write_map, uint32_t page_index,
                                    std::vector<uint32_t>* ranges, bool reverse_bits);
    // Places the CMF page repeat_count times, stride bytes apart.
    virtual uint32_t place_repeated_block(uint32_t repeat_count, uint32_t stride, uint32_t limit, PGMIO_CCF& job,
                                          uint32_t& highest_end, uint8_t* image, bool write_map,
                                          std::vector<uint32_t>* ranges, bool reverse_bits);
    virtual uint32_t place_raw_data(uint32_t sector_type, uint32_t limit, PGMIO_CCF& job, uint32_t& highest_end,
                                    uint8_t* image, bool write_map, uint32_t partition_index, uint32_t page_index,
                                    std::vector<uint32_t>* ranges);
    // 0, or 10 after prompting the first overlap of two placed pages.
    virtual uint32_t check_page_overlaps(bool include_option_page);

    // First-fit start address of n_bytes bytes for page index of the block.
    uint32_t compute_auto_address(const PGMIO_CCF& job, uint32_t block, uint32_t index, uint32_t n_bytes);
    // Opens the memory map report beside the job's output file when the job
    // asks for one (a second call reopens it); false after posting when it
    // cannot be opened.
    bool open_map_report(const PGMIO_CCF& job, bool suppress_update_note);
    // Writes the notes block and puts the map report in place beside the
    // output file it describes (dropped when that file was not written);
    // false after posting when it could not be written. The destructor
    // finishes a report still open.
    bool finish_map_report();
    bool is_map_report_open() const { return m_map_file.is_open(); }
    // Appends text to the open map report (nothing when it is closed).
    void write_map_report(const std::string& text);

    // Configuration-PROM option register: builds it from the flash record's
    // option list into the option page (at start_address) and returns its
    // size in bits (0 without an option list).
    uint32_t build_option_register(const PGMIO_CCF& job, bool first_image, uint32_t user_code,
                                   uint32_t start_address);
    // Writes the image checksum into the user-code field of the image's
    // option register.
    void store_image_checksum(PGMIO_BITFIELD* image) const;

    // Sub-partitions and PUF data.
    // Rebuilds and returns the list of placed pages with their kinds.
    const std::vector<PGMIO_SUB_PARTITION>& build_sub_partition_table();
    const std::vector<PGMIO_SUB_PARTITION>& get_sub_partition_table() const { return m_sub_partitions; }
    // Fills a 64 KB PUF partition page from the PUF file and the optional
    // wrapped-key file among files: 0, 7 PUF file error, 8 second input
    // error, 9 no input files.
    static uint32_t build_puf_partition_data(const std::vector<FIO_PATH>& files, PGMIO_LOGICAL_ADDR_DATA* page);

    // Appends the page to block b (0..6).
    void add_page(uint32_t block, PGMIO_LOGICAL_ADDR_DATA* page);
    // Removes page i of block b without deleting it.
    void remove_page(uint32_t block, uint32_t index);
    // Assigns page into page i of block b.
    void set_page(uint32_t block, uint32_t index, const PGMIO_LOGICAL_ADDR_DATA& page);
    // The list of block b; for the HEX, RBF and partition blocks with an
    // index other than 0xFFFFFFFF a one-page list holding page i alone.
    // Null for any other block value.
    PGMIO_LOGICAL_ADDR_DATA_LIST* get_pages(uint32_t block, uint32_t index = 0xFFFFFFFFu);
    // Page i of block b (0..6); null when out of range.
    PGMIO_LOGICAL_ADDR_DATA* get_page(uint32_t block, uint32_t index) const;

    // Getters over block b; any value above 6 is the all-blocks index space.
    uint32_t get_n_pages(uint32_t block) const;
    uint32_t get_block_n_pages(uint32_t block) const { return get_n_pages(block); }
    uint32_t get_page_bit_size(uint32_t block, uint32_t index) const;
    uint64_t get_qword_page_bit_size(uint32_t block, uint32_t index) const;
    uint32_t get_page_start_address(uint32_t block, uint32_t index) const;
    std::string get_page_name(uint32_t block, uint32_t index) const;
    PGMIO_FLASH_MAP_DATA_TYPE get_page_flash_map_type(uint32_t block, uint32_t index) const;
    bool is_page_locked(uint32_t block, uint32_t index) const;
    bool is_page_updated(uint32_t block, uint32_t index) const;

    // Setters over block b (0..6); out-of-range pages are ignored.
    void set_page_start_address(uint32_t block, uint32_t index, uint32_t address, bool updated);
    void set_page_end_address(uint32_t block, uint32_t index, uint32_t address);
    void set_page_name(uint32_t block, uint32_t index, const std::string& name);
    // Data of the first page of block b with exactly that name; else null.
    uint8_t* get_page_data_by_name(uint32_t block, const std::string& name) const;
    // Deletes the HEX and RBF pages, then clears the start address and the
    // updated flag of every updated page.
    void reset_updated_pages();

    PGMIO_LOGICAL_ADDR_DATA* get_option_page() const { return m_option_page; }
    // Replaces the option page by a copy of the page.
    void set_option_page(const PGMIO_LOGICAL_ADDR_DATA& page);
    void set_option_page_data(uint32_t start_address, const uint8_t* data, uint32_t bit_size, const std::string& name);
    uint32_t get_option_page_start_address() const;
    // The NAND reserved block that the option page records: its start and
    // size, and its flag as the result; start 0xFFFFFFFF, size 0 and false
    // without an option page.
    bool get_nrb_info(uint32_t& start, uint32_t& size) const;
    void set_option_page_start_address(uint32_t address);
    void set_nand_block_name(const std::string& name);

    // FLASH_OPTIONS partition text (pgmio_flash_options_text.cpp).
    // Appends the entries of the mapping to text; family is the user family
    // code of the configuration device (72 internal flash, 40 CFI flash).
    static void format_partition_tag_string(const PGMIO_FLASH_MAPPING& mapping, std::string& text, uint32_t family);
    // Rebuilds the pages of a mapping that has none from the text; every
    // page gets the locked value. False for malformed text (an entry that
    // is not "<kind><name> <hex> <hex>", an unknown kind, a third CFM or a
    // second UFM page of an internal flash) and for pages that together
    // exceed max_total_bits (the size of the flash they lie in); the pages
    // read before the fault stay in the mapping.
    bool parse_partition_tag_string(const std::string& text, const std::string& device_name, uint8_t locked,
                                    uint64_t max_total_bits = UINT64_MAX);

    uint32_t get_flash_options_value() const { return m_flash_options_value; }
    void set_flash_options_value(uint32_t value) { m_flash_options_value = value; }
    uint32_t get_data_checksum() const { return m_data_checksum; }
    void set_data_checksum(uint32_t checksum) { m_data_checksum = checksum; }
    PGMIO_LOGICAL_ADDR_DATA* get_cmf_data_ptr() const { return m_cmf_page; }
    void set_cmf_data_ptr(PGMIO_LOGICAL_ADDR_DATA* page) { m_cmf_page = page; }
    const PGMIO_PCF_FILE_INFO* get_pcf_file_info() const { return m_pcf; }
    // Gives a mapping read without one its flash's programming record.
    void set_pcf_file_info(const PGMIO_PCF_FILE_INFO* pcf) { m_pcf = pcf; }
    std::string get_main_hex_file_name() const { return m_main_hex_file_name; }
    void add_main_hex_file_name(const std::string& name) { m_main_hex_file_name += name; }
    const std::string& get_map_text() const { return m_map_text; }
    void append_map_text(const std::string& text) { m_map_text += text; }

protected:
    // The list of block b (0..6); internal error for any other value.
    PGMIO_LOGICAL_ADDR_DATA_LIST& block_list(uint32_t block);
    const PGMIO_LOGICAL_ADDR_DATA_LIST& block_list(uint32_t block) const;
    // Page i of the all-blocks index space (main, bottom boot, top boot,
    // option page); null beyond.
    const PGMIO_LOGICAL_ADDR_DATA* all_blocks_page(uint32_t index) const;

    uint32_t* m_start_address = nullptr;  // CFI flashes only (owned, new[])
    uint32_t* m_end_address = nullptr;    // CFI flashes only (owned, new[])
    uint32_t m_next_address = 0;
    PGMIO_LOGICAL_ADDR_DATA* m_option_page = nullptr;  // owned
    PGMIO_LOGICAL_ADDR_DATA* m_cmf_page = nullptr;     // not owned
    PGMIO_LOGICAL_ADDR_DATA_LIST m_main;
    PGMIO_LOGICAL_ADDR_DATA_LIST m_bottom_boot;
    PGMIO_LOGICAL_ADDR_DATA_LIST m_top_boot;
    PGMIO_LOGICAL_ADDR_DATA_LIST m_hex;
    PGMIO_LOGICAL_ADDR_DATA_LIST m_hex_scratch;
    PGMIO_LOGICAL_ADDR_DATA_LIST m_rbf;
    PGMIO_LOGICAL_ADDR_DATA_LIST m_rbf_scratch;
    PGMIO_LOGICAL_ADDR_DATA_LIST m_pr_sof;
    PGMIO_LOGICAL_ADDR_DATA_LIST m_partition;
    PGMIO_LOGICAL_ADDR_DATA_LIST m_partition_scratch;
    const PGMIO_PCF_FILE_INFO* m_pcf = nullptr;  // not owned
    std::ofstream m_map_file;                    // the map report, closed until opened
    uint32_t m_data_checksum = 0;
    std::string m_main_hex_file_name;
    uint32_t m_flash_options_value = 0;
    std::string m_map_text;
    std::vector<PGMIO_SUB_PARTITION> m_sub_partitions;

    // Helpers of the placement operations.
    // Loads a HEX input into a page of the target block (result code).
    uint32_t load_hex_file_pages(uint32_t sector_type, uint32_t default_start, uint32_t limit, PGMIO_CCF& job,
                                 uint32_t hex_index);
    uint32_t load_rbf_file_page(uint32_t sector_type, uint32_t default_start, uint32_t limit, PGMIO_CCF& job,
                                uint32_t rbf_index);
    uint32_t place_raw_partition(uint32_t sector_type, PGMIO_CCF& job, uint32_t partition_index);
    // Places one page alone through the place_pages slot.
    uint32_t place_one_page(PGMIO_LOGICAL_ADDR_DATA* page, uint32_t& highest_end, uint8_t* image, bool write_map,
                            uint32_t cascaded_count, std::vector<uint32_t>* ranges, bool reverse_bits);
};

// Memory for arrays as large as an image: from n_bytes of several MiB on,
// mapped straight from the system on huge-page boundaries and advised to
// use huge pages (zeroed by the system; a first touch faults once per huge
// page, not once per 4 KiB); smaller arrays come from the heap, unset.
// pgmio_large_free takes the n_bytes of the allocation. Failure throws
// std::bad_alloc.
void* pgmio_large_alloc(std::size_t n_bytes);
void pgmio_large_free(void* p, std::size_t n_bytes) noexcept;
// From this size on pgmio_large_alloc maps its memory.
constexpr std::size_t PGMIO_LARGE_ALLOC_BYTES = std::size_t(4) << 20;

// An allocator whose resize leaves new bytes unset: for arrays that a reader
// fills whole, so that they are not zeroed first. Large arrays take
// pgmio_large_alloc's memory.
template <class T>
struct PGMIO_UNSET_ALLOCATOR : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = PGMIO_UNSET_ALLOCATOR<U>;
    };
    PGMIO_UNSET_ALLOCATOR() noexcept = default;
    template <class U>
    PGMIO_UNSET_ALLOCATOR(const PGMIO_UNSET_ALLOCATOR<U>&)
    {}
    T* allocate(std::size_t n)
    {
        if (n > std::size_t(-1) / sizeof(T)) throw std::bad_alloc();
        return static_cast<T*>(pgmio_large_alloc(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept { pgmio_large_free(p, n * sizeof(T)); }
    template <class U>
    void construct(U* p) noexcept
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... A>
    void construct(U* p, A&&... args)
    {
        ::new (static_cast<void*>(p)) U(static_cast<A&&>(args)...);
    }
};

// ---------------------------------------------------------------------------
// A configuration-flash (secondary) image: at most 0x400000000 bits.
// ---------------------------------------------------------------------------
class PGMIO_SEC_BITFIELD {
public:
    static constexpr uint64_t MAX_BITS = 0x400000000ull;

    // n_bits bits, all 0xFF bytes when filled (the checksum is then their
    // byte sum), else zero. The PFL dual-CFI lower-word flag starts true.
    PGMIO_SEC_BITFIELD(uint64_t n_bits, bool fill);
    // Deep copy, the flash mapping included.
    PGMIO_SEC_BITFIELD(const PGMIO_SEC_BITFIELD& other);
    // Deep copy; the mappings are never shared.
    PGMIO_SEC_BITFIELD& operator=(const PGMIO_SEC_BITFIELD& other);
    ~PGMIO_SEC_BITFIELD();

    uint8_t* get_base_address() { return m_data.empty() ? nullptr : m_data.data(); }
    const uint8_t* get_base_address() const { return m_data.empty() ? nullptr : m_data.data(); }
    uint64_t get_byte_size() const { return m_data.size(); }
    uint32_t get_bit_size() const { return static_cast<uint32_t>(m_sec_bit_size); }
    uint64_t get_qword_bit_size() const { return m_sec_bit_size; }

    std::string get_device_name() const { return m_device_name; }
    void set_device_name(const std::string& name) { m_device_name = name; }

    PGMIO_FLASH_MAPPING* get_flash_mapping() const { return m_flash_mapping; }
    // Takes the mapping over (not null) and deletes the old one.
    void set_flash_mapping(PGMIO_FLASH_MAPPING* mapping);
    // Stores a deep copy of the mapping (not null) and deletes the old one.
    void copy_flash_mapping(const PGMIO_FLASH_MAPPING* mapping);

    uint32_t get_checksum() const { return m_checksum; }
    void set_checksum(uint32_t checksum) { m_checksum = checksum; }
    bool is_pfl() const { return m_pfl; }
    void set_pfl(bool on) { m_pfl = on; }
    bool is_sfl() const { return m_sfl; }
    void set_sfl(bool on) { m_sfl = on; }
    uint8_t get_fl_ver() const { return m_fl_ver; }
    void set_fl_ver(uint8_t version) { m_fl_ver = version; }
    // The byte at the option page start + 128 (0xFF reads as 1); 0 for an
    // empty image or a mapping without option page.
    uint16_t get_pfl_ip_version() const;
    void set_pfl_ip_version(uint16_t version) { m_pfl_ip_version = version; }
    bool get_pfl_dual_cfi() const { return m_pfl_dual_cfi; }
    void set_pfl_dual_cfi(bool on) { m_pfl_dual_cfi = on; }
    bool get_pfl_dual_cfi_lower_word() const { return m_pfl_dual_cfi_lower_word; }
    void set_pfl_dual_cfi_lower_word(bool on) { m_pfl_dual_cfi_lower_word = on; }
    bool get_nand_pof_file() const { return m_nand_pof_file; }
    void set_nand_pof_file(bool on) { m_nand_pof_file = on; }
    uint32_t get_asc_mode_info() const { return m_asc_mode_info; }
    void set_asc_mode_info(uint32_t value) { m_asc_mode_info = value; }

    // (FL version << 8) | 1 for a PFL image, | 0 for an SFL image.
    uint32_t get_jic_scheme_tag_data() const;
    void set_jic_scheme_tag_data(uint32_t value);

private:
    // Unset storage: a large blank image stays untouched (the system's
    // zero pages) until the flash's data are written into it.
    std::vector<uint8_t, PGMIO_UNSET_ALLOCATOR<uint8_t>> m_data;
    uint64_t m_sec_bit_size = 0;
    std::string m_device_name;
    PGMIO_FLASH_MAPPING* m_flash_mapping = nullptr;  // owned
    uint8_t m_fl_ver = 0;
    bool m_sfl = false;
    bool m_pfl = false;
    uint16_t m_pfl_ip_version = 0;
    uint32_t m_checksum = 0;
    bool m_pfl_dual_cfi = false;
    bool m_pfl_dual_cfi_lower_word = true;
    bool m_nand_pof_file = false;
    uint32_t m_asc_mode_info = 0;
};

// ---------------------------------------------------------------------------
// The in-memory image of one programming file.
// ---------------------------------------------------------------------------
class PGMIO_BITFIELD {
public:
    // Tag of the constructor below.
    struct UNSET {};
    // The main array of bit_size bits with its bytes left unset, for a reader
    // that fills them all; the sections as with the constructor below.
    PGMIO_BITFIELD(const std::string& creator, uint64_t bit_size, UNSET);
    // The main array of bit_size bits (0xFF bytes when fill, else zero), a
    // CFF and a UNVM section when their counts are not 0, and the option
    // register (at least four bytes, sized for 32 bits when its count is 0).
    // Filled buffers have the bits beyond their count cleared. A creator of
    // exactly "JAM" also gets a zeroed Jam buffer.
    explicit PGMIO_BITFIELD(const std::string& creator, uint64_t bit_size = 0, bool fill = false,
                            uint32_t cff_bit_size = 0, bool cff_fill = false, uint32_t unvm_bit_size = 0,
                            bool unvm_fill = false, uint32_t option_reg_bit_size = 0, bool option_reg_fill = false);
    // A copy of other with the main array cut or zero-extended to
    // new_bit_size bits (0: other's 32-bit size). The creator becomes
    // "Programmer"; the strings, modes and flags that belong to one file
    // only start fresh.
    PGMIO_BITFIELD(const PGMIO_BITFIELD& other, uint64_t new_bit_size = 0);
    virtual ~PGMIO_BITFIELD();

    // Readable text of the image (pgmio_bitfield_dump.cpp): the header lines,
    // and with with_data the byte tables. device may be null.
    virtual void dump(std::ostream& out, const DIZ_IVOICE* device, bool with_data) const;
    // The same text into the file beside path with the extension "poftxt".
    // False, after EPGMIO_FILE_IO_ERROR, when that file cannot be written.
    virtual bool dump(const std::string& path, const DIZ_IVOICE* device, bool with_data) const;
    // Assigning one image to another leaves the target unchanged.
    PGMIO_BITFIELD& operator=(const PGMIO_BITFIELD&) { return *this; }

    // Virtual setters (in this order after the dump members).
    virtual void set_sld_tag_data(uint32_t n_bytes, const char* data);
    virtual void set_debug_files_data(uint32_t n_bytes, const char* data);
    virtual void set_pfl_flag(bool on) { m_pfl_flag = on; }
    virtual void set_sfl_flag(bool on) { m_sfl_flag = on; }
    virtual void set_first_sfl_instance_version(int32_t version) { m_first_sfl_instance_version = version; }
    virtual void set_qpfl_flag(bool on) { m_qpfl_flag = on; }

    const std::string& get_creator() const { return m_creator; }
    // The name the image was created under (its creator).
    const std::string& get_device_name() const { return m_creator; }

    // Main array.
    uint32_t get_bit_size() const { return static_cast<uint32_t>(m_bit_size); }
    uint64_t get_qword_bit_size() const { return m_bit_size; }
    uint64_t get_byte_size() const { return m_main_dropped ? m_dropped_n_bytes : m_data.size(); }
    uint8_t* get_base_address()
    {
        if (m_main_dropped) main_array_dropped();
        return m_data.empty() ? nullptr : m_data.data();
    }
    const uint8_t* get_base_address() const
    {
        if (m_main_dropped) main_array_dropped();
        return m_data.empty() ? nullptr : m_data.data();
    }
    // Frees the main array once nothing reads it any more; its sizes stay.
    // A later read of its bytes (or a copy of the image) is an internal error.
    void drop_main_array();
    bool is_main_array_dropped() const { return m_main_dropped; }

    // Sections. The buffer setters take a new[] buffer over and free the one
    // they replace; the buffer must hold the bytes of the section's count.
    uint32_t get_cff_bit_size() const { return m_cff_bit_size; }
    void set_cff_bit_size(uint32_t n_bits) { m_cff_bit_size = n_bits; }
    uint8_t* get_cff_base_address() { return m_cff_data; }
    const uint8_t* get_cff_base_address() const { return m_cff_data; }
    void set_cff_base_address(uint8_t* buffer);
    uint32_t get_eram_bit_size() const { return m_eram_bit_size; }
    uint8_t* get_eram_base_address() { return m_eram_data; }
    const uint8_t* get_eram_base_address() const { return m_eram_data; }
    void set_eram_data(uint32_t n_bits, uint8_t* buffer);
    uint32_t get_mcu_bit_size() const { return m_mcu_bit_size; }
    uint8_t* get_mcu_base_address() const { return m_mcu_data; }
    void set_mcu_data(uint32_t n_bits, uint8_t* buffer);
    uint32_t get_unvm_bit_size() const { return m_unvm_bit_size; }
    void set_unvm_bit_size(uint32_t n_bits) { m_unvm_bit_size = n_bits; }
    uint8_t* get_unvm_base_address() const { return m_unvm_data; }
    // Takes the UNVM buffer over; unless no_mapping, also creates the empty
    // secondary image of the user flash with the PGMIO_MAIN pages "CFM" and
    // "UFM". An image that already has a secondary image is refused.
    void set_unvm_base_address(uint8_t* buffer, bool no_mapping = false);
    uint32_t get_unvm_available_bit_size() const { return m_unvm_available_bit_size; }
    void set_unvm_available_bit_size(uint32_t n) { m_unvm_available_bit_size = n; }

    uint32_t get_n_keys() const { return m_n_keys; }
    void set_n_keys(uint32_t n) { m_n_keys = n; }
    uint32_t get_n_key_bits() const { return m_n_key_bits; }
    void set_n_key_bits(uint32_t n) { m_n_key_bits = n; }
    uint8_t* get_key_data_base_address() const { return m_key_data; }
    void set_key_data_base_address(uint8_t* buffer);
    uint32_t get_n_fuse_bits() const { return m_n_fuse_bits; }
    void set_n_fuse_bits(uint32_t n) { m_n_fuse_bits = n; }
    uint8_t* get_fuse_data_base_address() const { return m_fuse_data; }
    void set_fuse_data_base_address(uint8_t* buffer);
    uint32_t get_n_iv_bits() const { return m_n_iv_bits; }
    void set_n_iv_bits(uint32_t n) { m_n_iv_bits = n; }
    // Copies (IV bits + 7) / 8 bytes of the source (set the IV bit count first).
    uint8_t* get_init_iv_data_base_address() const { return m_init_iv_data; }
    void set_init_iv_data_base_address(const uint8_t* source);
    uint8_t* get_swizzled_iv_data_base_address() const { return m_swizzled_iv_data; }
    void set_swizzled_iv_data_base_address(const uint8_t* source);
    uint32_t get_tck_freq() const { return m_tck_freq; }
    void set_tck_freq(uint32_t value) { m_tck_freq = value; }

    uint32_t get_sld_tag_size() const { return static_cast<uint32_t>(m_sld_tag.size()); }
    const char* get_sld_tag_ptr() const { return m_sld_tag.empty() ? nullptr : m_sld_tag.data(); }
    // Copies the first n bytes into out; false when the blob is shorter.
    bool get_sld_tag_data(uint32_t n_bytes, char* out) const;
    const char* get_debug_files_ptr() const { return m_debug_files.empty() ? nullptr : m_debug_files.data(); }
    uint32_t get_debug_files_size() const { return static_cast<uint32_t>(m_debug_files.size()); }
    bool get_debug_files_data(uint32_t n_bytes, char* out) const;

    const std::string& get_read_file_creator() const { return m_read_file_creator; }
    void set_read_file_creator(const std::string& text) { m_read_file_creator = text; }
    const std::string& get_comment() const { return m_comment; }
    void set_comment(const std::string& text) { m_comment = text; }
    const std::string& get_icd_device_name() const { return m_icd_device_name; }
    void set_icd_device_name(const std::string& text) { m_icd_device_name = text; }
    const std::string& get_icd_version() const { return m_icd_version; }
    void set_icd_version(const std::string& text) { m_icd_version = text; }

    uint32_t get_prpof_id() const { return m_prpof_id; }
    void set_prpof_id(uint32_t id) { m_prpof_id = id; }
    const std::vector<uint32_t>& get_prpof_id_data() const { return m_prpof_id_data; }
    // Takes the values over, leaving the argument empty.
    void set_prpof_id_data(std::vector<uint32_t>&& data)
    {
        m_prpof_id_data = std::move(data);
        data.clear();
    }

    PGMIO_CONFIG_SCHEME get_prog_mode() const { return m_prog_mode; }
    void set_prog_mode(PGMIO_CONFIG_SCHEME mode) { m_prog_mode = mode; }
    uint32_t get_pof_id() const { return m_pof_id; }
    void set_pof_id(uint32_t id) { m_pof_id = id; }
    uint16_t get_security() const { return m_security; }
    void set_security(uint16_t security) { m_security = security; }
    uint16_t get_crc_value() const { return m_crc_value; }
    void set_crc_value(uint16_t crc) { m_crc_value = crc; }
    char* get_jam_buffer() const { return m_jam_buffer; }
    uint32_t get_jam_device_type() const { return m_jam_device_type; }
    void set_jam_device_type(uint32_t value) { m_jam_device_type = value; }
    uint32_t get_jam_checksum() const { return m_jam_checksum; }
    void set_jam_checksum(uint32_t value) { m_jam_checksum = value; }

    // Option register.
    uint32_t get_option_reg_bit_size() const { return m_option_reg_bit_size; }
    void set_option_reg_bit_size(uint32_t n_bits) { m_option_reg_bit_size = n_bits; }
    uint8_t* get_option_reg_base_address() const { return m_option_reg_array; }
    uint8_t* get_option_reg_shadow_base_address() const { return m_option_reg_shadow; }
    // Take a buffer of the register's bytes over (at least (bits + 7) / 8).
    void set_option_reg_base_address(uint8_t* buffer);
    void set_option_reg_shadow_base_address(uint8_t* buffer);
    // The first four register bytes little-endian; the stored value while
    // the register has no bits.
    uint32_t get_option_reg() const;
    // Makes the register at least 32 (16) bits long and writes the value
    // little-endian into its first bytes (the 16-bit form sets bytes 2 and 3
    // to 0xFF).
    void set_option_reg(uint32_t value);
    void set_option_reg(uint16_t value);
    // Writes the partial-reconfiguration option defaults of the device's
    // first programming record into the register (user families 8, 9, 19, 61).
    void write_pr_options_bits_for_sof(const DIZ_IVOICE* device);

    // Checksums and user codes.
    // Byte sum of the image leaving out the bit window [start, start + count)
    // unless whole; CFF bytes always count.
    uint32_t compute_checksum(const DIZ_IVOICE* device, bool whole, uint32_t start_bit, uint32_t n_bits) const;
    uint32_t compute_brevako_checksum(const DIZ_IVOICE* device, bool whole, bool unvm) const;
    // The checksum rule of the device's family.
    uint32_t get_checksum(const DIZ_IVOICE* device, bool whole, bool unvm) const;
    uint32_t get_jtag_user_code() const { return m_jtag_user_code; }
    // Reads the user code out of the image by the device's family and stores it.
    uint32_t get_jtag_user_code(const DIZ_IVOICE* device);
    void set_jtag_user_code(uint32_t code) { m_jtag_user_code = code; }
    void set_auto_usercode(uint32_t code) { m_jtag_user_code = code; }
    // Makes the checksum the user code (and writes it into the image's last
    // bits for the families that keep it there).
    void set_auto_usercode(const DIZ_IVOICE* device);

    // Replaces the clamp entries by the ";"-separated entries of the text,
    // which is left empty; a final ";" adds no entry. Null is an internal
    // error.
    void set_clamp_vector(std::string* clamp_string);
    // The clamp entries, one per clamped boundary-scan cell.
    const std::vector<std::string>* get_clamp_vector() const { return &m_clamp_vector; }
    std::vector<std::string>* get_clamp_vector() { return &m_clamp_vector; }
    // One clamp entry: "pin,user name,setting,1|0" (1 when locked).
    static std::string format_clamp_tag_string(const std::string& pin_name, const std::string& user_name, char setting,
                                               bool locked);
    // Secondary images.
    // The single secondary image (null in multiple-flash mode unless one was
    // set before the mode was switched on).
    PGMIO_SEC_BITFIELD* get_sec_bitfield() const { return m_sec_bitfield; }
    // The current secondary image: list entry [flash index] in multiple-flash
    // mode, else the single one; null when there is none.
    PGMIO_SEC_BITFIELD* get_current_sec_bitfield() const;
    // Replaces the current secondary image (taken over; the old one is deleted).
    void set_sec_bitfield(PGMIO_SEC_BITFIELD* image);
    // Entry i in multiple-flash mode (std::out_of_range past the list), the
    // single image otherwise; null / 0 / "" without one.
    uint8_t* get_sec_base_address(uint32_t index) const;
    uint32_t get_sec_bit_size(uint32_t index) const;
    uint64_t get_qword_sec_bit_size(uint32_t index) const;
    std::string get_sec_device_name(uint32_t index) const;
    uint16_t get_sec_pfl_ip_version(uint32_t index) const;
    // The 32-bit byte sum of the secondary data (an image must exist).
    uint32_t get_sec_checksum(uint32_t index) const;
    void set_sec_device_name(const std::string& name);

    PGMIO_FLASH_MAPPING* get_flash_mapping() const;
    // Replaces the current secondary image's mapping (taken over, not null).
    void set_flash_mapping(PGMIO_FLASH_MAPPING* mapping);
    PGMIO_FLASH_MAPPING* get_flash_mapping_init() const;
    PGMIO_FLASH_MAPPING* get_last_flash_mapping_from_list() const;

    std::vector<PGMIO_SEC_BITFIELD*>* get_sec_bitfield_list() const { return m_sec_bitfield_list; }
    // List entry i; throws std::out_of_range when there is no such entry.
    PGMIO_SEC_BITFIELD* get_sec_bitfield_list_element(uint32_t index) const;
    // The last list entry; the list must exist and hold one.
    PGMIO_SEC_BITFIELD* get_last_sec_bitfield_list_element() const;
    // Appends the image (taken over) and adds 1 to the flash count.
    void add_sec_bitfield_list(PGMIO_SEC_BITFIELD* image);
    // Append / remove the last entry (not deleted); the count is untouched.
    void push_sec_bitfield_into_list(PGMIO_SEC_BITFIELD* image);
    PGMIO_SEC_BITFIELD* pop_sec_bitfield_from_list();

    uint32_t get_n_flash() const { return m_n_flash; }
    uint32_t get_number_of_flash_device() const { return m_n_flash; }
    void set_number_of_flash(uint32_t n) { m_n_flash = n; }
    void add_flash() { ++m_n_flash; }
    void add_one_flash_device() { ++m_n_flash; }
    bool is_multiple_flash() const { return m_multiple_flash; }
    void set_multiple_flash_true() { m_multiple_flash = true; }
    uint32_t get_flash_index() const { return m_flash_index; }
    void set_flash_index(uint32_t index) { m_flash_index = index; }

    // A new single secondary image of the bits of data, named, with a flash
    // mapping holding one PGMIO_MAIN page. False for no data or 0 bits.
    bool init_sec_bitfield(uint64_t n_bits, const std::string& flash_name, const uint8_t* data);
    // The same with every bit zero, without a buffer of zeros to copy.
    bool init_blank_sec_bitfield(uint64_t n_bits, const std::string& flash_name);
    // The same into an existing secondary image, which must be large enough.
    bool init_sec_bitfield_manual(uint32_t n_bits, const std::string& flash_name, const uint8_t* data,
                                  PGMIO_SEC_BITFIELD* target);

    // Bit copies between buffers (bit j is bit j % 8 of byte j / 8); bits
    // outside the copied range keep their values.
    static void read_bitstream_by_location(uint8_t* dest, const uint8_t* source, uint64_t start_bit, uint64_t n_bits);
    static void write_bitstream_by_location(uint8_t* dest, const uint8_t* source, uint64_t start_bit, uint64_t n_bits);
    static void read_single_bit_by_location(uint8_t* dest, const uint8_t* source, uint64_t bit);
    static void write_single_bit_by_location(uint8_t* dest, const uint8_t* source, uint64_t bit);

    bool is_tevii_automotive() const { return m_tevii_automotive; }
    void set_tevii_automotive_true() { m_tevii_automotive = true; }
    int32_t get_first_sfl_instance_version() const { return m_first_sfl_instance_version; }

    // KDV EKP buffers (128, 16 and 3 bytes), taken over; present together.
    const uint8_t* get_kdv_ekp_icb_data() const { return m_kdv_ekp_icb_data; }
    void set_kdv_ekp_icb_data(uint8_t* data);
    const uint8_t* get_kdv_ekp_backup_data() const { return m_kdv_ekp_backup_data; }
    void set_kdv_ekp_backup_data(uint8_t* data);
    const uint8_t* get_kdv_ekp_backup_address() const { return m_kdv_ekp_backup_address; }
    void set_kdv_ekp_backup_address(uint8_t* data);
    uint8_t* get_icb_data() const { return m_icb_data; }
    uint32_t get_icb_data_bit_size() const { return m_icb_data_bit_size; }
    // Takes the buffer over (both must be non-zero).
    void set_icb_data(uint32_t n_bits, uint8_t* data);
    // The 64-bit ICB word of a SRAM object file of the flash-based family,
    // built from / read into the internal-configuration options.
    void write_kdv_icb_data_for_sof(const DSET_KDV_DEV_OPTIONS_INFO* options);
    void read_kdv_icb_data_for_sof(DSET_KDV_DEV_OPTIONS_INFO* options) const;

    // A SOF reader of the outside bitstream assembler; the image owns it and
    // hands it back to the assembler when destroyed (copies never take it).
    void* get_bitasm_sof_reader_ptr() const { return m_bitasm_sof_reader; }
    void set_bitasm_sof_reader_ptr(void* reader) { m_bitasm_sof_reader = reader; }

    std::string get_core_list() const { return m_core_list; }
    void set_core_list(std::string text) { m_core_list = std::move(text); }
    std::string get_flash_mapping_text() const { return m_flash_mapping_text; }
    void set_flash_mapping_text(std::string text) { m_flash_mapping_text = std::move(text); }

    // Flags, one bit each.
    bool get_checksum_action() const { return m_checksum_action; }
    void set_checksum_action(bool on) { m_checksum_action = on; }
    bool is_remote_update() const { return m_remote_update; }
    void set_remote_update(bool on) { m_remote_update = on; }
    bool is_local_update() const { return m_local_update; }
    void set_local_update(bool on) { m_local_update = on; }
    bool is_upd_page_data_only() const { return m_upd_page_data_only; }
    void set_upd_page_data_only(bool on) { m_upd_page_data_only = on; }
    bool is_on_chip_cmp() const { return m_on_chip_cmp; }
    void set_on_chip_cmp(bool on) { m_on_chip_cmp = on; }
    bool is_dcmp_during_pr() const { return m_dcmp_during_pr; }
    void set_dcmp_during_pr(bool on) { m_dcmp_during_pr = on; }
    bool is_decrypt_during_pr() const { return m_decrypt_during_pr; }
    void set_decrypt_during_pr(bool on) { m_decrypt_during_pr = on; }
    bool get_pfl_flag() const { return m_pfl_flag; }
    bool get_sfl_flag() const { return m_sfl_flag; }
    bool get_qpfl_flag() const { return m_qpfl_flag; }
    bool get_tainted_flag() const { return m_tainted_flag; }
    void set_tainted_flag(bool on) { m_tainted_flag = on; }
    bool get_pr_regions_vertical_overlap() const { return m_pr_regions_vertical_overlap; }
    void set_pr_regions_vertical_overlap(bool on) { m_pr_regions_vertical_overlap = on; }
    bool get_prpof_id_valid() const { return m_prpof_id_valid; }
    void set_prpof_id_valid(bool on) { m_prpof_id_valid = on; }

private:
    PGMIO_SEC_BITFIELD* const* current_sec_slot() const;
    const PGMIO_SEC_BITFIELD* indexed_sec(uint32_t index) const;
    [[noreturn]] void main_array_dropped() const;

    uint64_t m_bit_size = 0;
    uint32_t m_cff_bit_size = 0;
    uint32_t m_eram_bit_size = 0;
    uint32_t m_mcu_bit_size = 0;
    uint32_t m_unvm_bit_size = 0;
    uint32_t m_n_keys = 0;
    uint32_t m_n_key_bits = 0;
    uint32_t m_n_fuse_bits = 0;
    uint32_t m_n_iv_bits = 0;
    uint32_t m_tck_freq = 0;
    std::vector<uint8_t, PGMIO_UNSET_ALLOCATOR<uint8_t>> m_data;  // (m_bit_size + 7) / 8 bytes
    bool m_main_dropped = false;                                  // m_data freed by drop_main_array
    uint64_t m_dropped_n_bytes = 0;                               // its byte count then
    // Owned new[] buffers; the byte counts are those the buffers were made
    // or handed over with, so that reads stay inside them.
    uint8_t* m_cff_data = nullptr;
    uint64_t m_cff_n_bytes = 0;
    uint8_t* m_eram_data = nullptr;
    uint8_t* m_mcu_data = nullptr;
    uint8_t* m_unvm_data = nullptr;
    uint64_t m_unvm_n_bytes = 0;
    uint8_t* m_key_data = nullptr;
    uint8_t* m_fuse_data = nullptr;
    uint8_t* m_init_iv_data = nullptr;
    uint8_t* m_swizzled_iv_data = nullptr;
    std::vector<char> m_sld_tag;
    std::string m_creator;
    std::string m_read_file_creator;
    std::string m_comment = "Untitled";
    std::string m_icd_device_name = "Unspecified";
    std::string m_icd_version = "Unspecified";
    std::vector<char> m_debug_files;
    uint32_t m_prpof_id = 0;
    std::vector<uint32_t> m_prpof_id_data;
    PGMIO_CONFIG_SCHEME m_prog_mode = PGMIO_CONFIG_ILLEGAL;
    uint32_t m_unvm_available_bit_size = 0;
    uint32_t m_jtag_user_code = 0;
    uint32_t m_option_reg_value = 0;
    uint32_t m_pof_id = 1;
    uint32_t m_option_reg_bit_size = 0;
    uint8_t* m_option_reg_array = nullptr;
    uint8_t* m_option_reg_shadow = nullptr;
    uint64_t m_option_reg_n_bytes = 0;  // bytes of each of the two buffers
    uint16_t m_security = 0;
    char* m_jam_buffer = nullptr;
    uint32_t m_jam_device_type = 0;
    uint32_t m_jam_checksum = 0;
    uint16_t m_crc_value = 0;
    std::vector<std::string> m_clamp_vector;
    PGMIO_SEC_BITFIELD* m_sec_bitfield = nullptr;
    std::vector<PGMIO_SEC_BITFIELD*>* m_sec_bitfield_list = nullptr;
    uint32_t m_n_flash = 0;
    bool m_multiple_flash = false;
    uint32_t m_flash_index = 0;
    int32_t m_first_sfl_instance_version = 0;
    bool m_tevii_automotive = false;

    bool m_checksum_action : 1 = false;
    bool m_remote_update : 1 = false;
    bool m_local_update : 1 = false;
    bool m_upd_page_data_only : 1 = false;
    bool m_on_chip_cmp : 1 = false;
    bool m_dcmp_during_pr : 1 = false;
    bool m_decrypt_during_pr : 1 = false;
    bool m_pfl_flag : 1 = false;
    bool m_sfl_flag : 1 = false;
    bool m_qpfl_flag : 1 = false;
    bool m_tainted_flag : 1 = false;
    bool m_pr_regions_vertical_overlap : 1 = false;
    bool m_prpof_id_valid : 1 = false;

    std::string m_flash_mapping_text;
    std::string m_core_list;
    uint8_t* m_kdv_ekp_icb_data = nullptr;
    uint8_t* m_kdv_ekp_backup_data = nullptr;
    uint8_t* m_kdv_ekp_backup_address = nullptr;
    uint8_t* m_icb_data = nullptr;
    uint32_t m_icb_data_bit_size = 0;
    void* m_bitasm_sof_reader = nullptr;
};

// Reverses the bit order of the embedded-RAM column segments of the image
// for devices of user family 14, 16, 18, 57 or 64 and toggles its tainted
// flag; nothing for other devices or devices without ERAM locations. Its
// own inverse.
void pgmio_mask_meab_ram_columns(const DIZ_IVOICE* device, PGMIO_BITFIELD* bitfield);
// Whether the image has room for every segment the reversal would swap: a
// non-empty main array, a whole number of rows, every ERAM row and column
// inside it. Readers refuse an image that fails this before reversing it.
bool pgmio_meab_ram_columns_fit(const DIZ_IVOICE* device, const PGMIO_BITFIELD& bitfield);
