// progtcl: the Tcl programming package's file-information parsers and the
// package manager that hands them out.
//
// A parser reports what one programming file holds as sections of (label,
// value) texts; get_file_info turns them into the report text: per section
// a rule of fifty '=', the title, the rule again, one "label: value" line
// per item and an empty line.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core_fileio.h"
#include "core_messages.h"
#include "pgm_msg_catalogue.h"

struct Tcl_Interp;
struct Tcl_Obj;
class PGME_PROGRAMMER;
class PGM_CHAIN_ELEMENT;
class PGMTCL_DEVICE;
class GFPDB_MGR;
struct PGMDEV_FLASH_RECORD;

constexpr const char PGMTCL_MODULE[] = "PGMTCL";

#define PGMTCL_MSG(kind, name, builder, id, level, params, text) PGM_MSG_CLASS(kind) * builder(PGM_MSG_PARAMS params);
#include "pgmtcl_msg.def"

// Hands a built message to the interpreter or, without one, posts it; the
// message is deleted either way. With an interpreter an error's text is
// appended to the interpreter's error text, any other message is printed
// through the binding's print hook.
void pgmtcl_report_message(MSG_POST* msg, Tcl_Interp* interp);
// "%08X" of each word, one blank between them; "" for no words.
std::string pgmtcl_format_dwords(const uint32_t* words, uint32_t count);
// A Tcl list of two-element lists {first second}, in order.
Tcl_Obj* pgmtcl_pairs_to_tcl_list(Tcl_Interp* interp, const std::vector<std::pair<std::string, std::string>>& pairs);

// The package's entry points (Tcl package ::brenmor::pgmtcl 1.0).
extern "C" {
int Pgmtcl_Init(Tcl_Interp* interp);
int Pgmtcl_Unload(Tcl_Interp* interp, int flags);
int pgmtcl_pgmtcl_register_tcl();
int pgmtcl_pgmtcl_unregister_tcl();
}

// Argument ids of the package's commands, and the two results of a name
// lookup that name no argument.
enum PGMTCL_AUTO_ARGUMENT_ENUM : int32_t {
    PGMTCL_ARG_UNKNOWN = 0,
    PGMTCL_ARG_H = 1,
    PGMTCL_ARG_HELP = 2,
    PGMTCL_ARG_LONG_HELP = 3,
    PGMTCL_ARG_CABLE = 4,
    PGMTCL_ARG_CMD_CODE = 5,
    PGMTCL_ARG_CMD_PARAM = 6,
    PGMTCL_ARG_DEVICE_INDEX = 7,
    PGMTCL_ARG_EMPTY = 8,
};
// The command's argument id of a name, abbreviations included (0: not
// accepted, 8: empty or null). Commands: "pgmtcl_start_pct",
// "pgmtcl_end_pct", "pgmtcl_send_command".
int32_t pgmtcl_lookup_argument(const std::string& command, const char* name);
// The abbreviations the command accepts, each with its argument id.
std::vector<std::pair<std::string, int32_t>> pgmtcl_abbreviations(const std::string& command);

// ---- Device connection -------------------------------------------------------

// Keys of the device-information map.
enum PGMTCL_DEVICE_INFO_PARAM : uint32_t {
    PGMTCL_DEVICE_INFO_NAME = 0,
    PGMTCL_DEVICE_INFO_IDCODE = 1,
    PGMTCL_DEVICE_INFO_CHIP_ID = 2,
    PGMTCL_DEVICE_INFO_BOOT_STATUS = 3,
    PGMTCL_DEVICE_INFO_CONFIG_STATUS = 4,  // first text of the record
    PGMTCL_DEVICE_INFO_CONFIG_STATUS_2 = 5,  // second text
    PGMTCL_DEVICE_INFO_CONFIG_FLAGS = 6,     // 6 to 16: the eleven status bytes, "1" or "0"
    PGMTCL_DEVICE_INFO_CONFIG_MORE = 17,     // 17 to 23: the seven further texts
};
using PGMTCL_DEVICE_INFO_MAP = std::map<uint32_t, std::string>;

// Keys of the flash-information map.
enum PGMTCL_QSPI_FLASH_INFO_PARAM : uint32_t {
    PGMTCL_QSPI_FLASH_INFO_MANUFACTURER_ID = 0,
    PGMTCL_QSPI_FLASH_INFO_MEMORY_TYPE = 1,
    PGMTCL_QSPI_FLASH_INFO_MEMORY_CAPACITY = 2,
};
using PGMTCL_QSPI_FLASH_INFO_MAP = std::map<uint32_t, std::string>;
// Describes a flash identifier (manufacturer bits 23..16, memory type, memory
// capacity) in keys 0 to 2: by the family flash database's flash of that
// identifier (its property texts 7, the maker, and 3, the size), else by the
// device-manager entries of the serial-flash list whose identification bytes
// match (a later match replaces an earlier one; an entry whose bytes read
// "NONE" ends the search). True when either knew it.
bool pgmtcl_describe_flash(uint32_t id, const GFPDB_MGR* family_flashes,
                           const std::vector<PGMDEV_FLASH_RECORD>& records, PGMTCL_QSPI_FLASH_INFO_MAP& info);

// ---- Remote-update structures of the quad-SPI flash ---------------------------

// The configuration pointer block: flash addresses of images.
class PGMTCL_RSU_CONFIG_POINTER_BLOCK {
public:
    static uint32_t get_magic_num() { return 0x57789609; }
    uint32_t get_header_size() const { return m_header_size; }
    uint32_t get_block_size() const { return m_block_size; }
    uint32_t get_offset_to_pointers() const { return m_offset_to_pointers; }
    uint32_t get_total_pointer_slots() const { return m_total_pointer_slots; }
    void set_header_size(uint32_t v) { m_header_size = v; }
    void set_block_size(uint32_t v) { m_block_size = v; }
    void set_offset_to_pointers(uint32_t v) { m_offset_to_pointers = v; }
    void set_total_pointer_slots(uint32_t v) { m_total_pointer_slots = v; }
    void add_pointer(uint64_t pointer) { m_pointers.push_back(pointer); }
    void clear_pointers() { m_pointers.clear(); }
    uint32_t get_pointers_count() const { return static_cast<uint32_t>(m_pointers.size()); }
    // Throws std::out_of_range ("invalid vector subscript") past the count.
    uint64_t get_pointer(uint32_t index) const;

private:
    uint32_t m_header_size = 0;
    uint32_t m_block_size = 0;
    uint32_t m_offset_to_pointers = 0;
    uint32_t m_total_pointer_slots = 0;
    std::vector<uint64_t> m_pointers;  // the non-empty slots in slot order
};

struct PGMTCL_RSU_SUB_PARTITION {
    std::string name;
    uint64_t offset = 0;
    uint32_t length = 0;
    uint32_t flags = 0;
};

// The sub-partition table: named flash regions.
class PGMTCL_RSU_SUB_PARTITION_TABLE {
public:
    static uint32_t get_magic_num() { return 0x57713427; }
    uint32_t get_version() const { return m_version; }
    void set_version(uint32_t v) { m_version = v; }
    uint32_t get_checksum() const { return m_checksum; }
    void set_checksum(uint32_t v) { m_checksum = v; }
    void add_partition(PGMTCL_RSU_SUB_PARTITION partition) { m_partitions.push_back(std::move(partition)); }
    void clear_partitions() { m_partitions.clear(); }
    uint32_t get_partitions_count() const { return static_cast<uint32_t>(m_partitions.size()); }
    // Throws std::out_of_range ("invalid vector subscript") past the count.
    const PGMTCL_RSU_SUB_PARTITION* get_partition(uint32_t index) const;

private:
    uint32_t m_version = 0;
    uint32_t m_checksum = 0;
    std::vector<PGMTCL_RSU_SUB_PARTITION> m_partitions;
};

// The flash address of the locator block, its size and the size of a CPB
// or SPT read, in 32-bit words.
inline constexpr uint32_t PGMTCL_RSU_LOCATOR_ADDRESS = 0x1F00;
inline constexpr uint32_t PGMTCL_RSU_LOCATOR_WORDS = 64;
inline constexpr uint32_t PGMTCL_RSU_BLOCK_WORDS = 1024;
// The four addresses of a locator block: CPB copies 0 and 1, SPT copies 0
// and 1. A usable address is neither 0 nor 0xFFFFFFFF.
struct PGMTCL_RSU_LOCATOR {
    uint32_t cpb[2] = {};
    uint32_t spt[2] = {};
};
PGMTCL_RSU_LOCATOR pgmtcl_rsu_parse_locator(const uint32_t* words, uint32_t n_words);
bool pgmtcl_rsu_address_valid(uint32_t address);
// A new structure from the words read at its address, or null when the words
// hold none: a wrong magic, pointer slots past the words read, more entries
// than fit, a name without NUL.
PGMTCL_RSU_CONFIG_POINTER_BLOCK* pgmtcl_rsu_parse_cpb(const uint32_t* words, uint32_t n_words);
PGMTCL_RSU_SUB_PARTITION_TABLE* pgmtcl_rsu_parse_spt(const uint32_t* words, uint32_t n_words);

// The operations of a device behind an open connection.
class PGMTCL_DEVICE_API {
public:
    PGMTCL_DEVICE_API() = default;
    PGMTCL_DEVICE_API(const PGMTCL_DEVICE_API&) = delete;
    PGMTCL_DEVICE_API& operator=(const PGMTCL_DEVICE_API&) = delete;
    virtual ~PGMTCL_DEVICE_API() = default;
    virtual bool init(PGMTCL_DEVICE* device) = 0;
    virtual bool terminate() = 0;
    // Device information keys 2 to 23 (chip ID, boot status, configuration
    // status record); keys 0 and 1 are the connection's.
    virtual bool get_device_info(PGMTCL_DEVICE_INFO_MAP& info) = 0;
    // The command sent is one header word built from the code and the
    // parameter count, then the parameters. Response and command words are
    // new arrays (release with delete[]).
    virtual bool send_command(uint32_t code, const uint32_t* params, uint32_t n_params, uint32_t** response,
                              uint32_t* n_response, uint32_t** command, uint32_t* n_command) = 0;
    virtual std::string decode_command(uint32_t code, const uint32_t* words, uint32_t count) = 0;
    virtual std::string decode_response(const uint32_t* words, uint32_t count) = 0;
    // Quad-SPI flash: its identification, a register (1..8 bytes, a new
    // array), words (a new array for reads), erase in units of 1,024 bytes.
    virtual bool qspi_read_flash_info(PGMTCL_QSPI_FLASH_INFO_MAP& info) = 0;
    virtual bool qspi_read_register(uint32_t command, uint32_t n_bytes, uint8_t** bytes) = 0;
    virtual bool qspi_read_memory(uint32_t address, uint32_t n_words, uint32_t** words) = 0;
    virtual bool qspi_write_memory(uint32_t address, uint32_t n_words, const uint32_t* words) = 0;
    virtual bool qspi_erase_memory(uint32_t address, uint32_t size_kb) = 0;
    virtual bool qspi_verify_memory(uint32_t address, uint32_t n_words, const uint32_t* words) = 0;
    // Remote-update structures (copy 0 when first_copy); new objects the
    // caller deletes, or null after reporting why.
    virtual PGMTCL_RSU_SUB_PARTITION_TABLE* rsu_get_sub_partition_table(bool first_copy) = 0;
    virtual PGMTCL_RSU_CONFIG_POINTER_BLOCK* rsu_get_configuration_pointer_block(bool first_copy) = 0;
    // Remote system update: the status texts (keys 0 to 5, and 6 to 13 when
    // the record says more), loading an image, the stage notifications.
    virtual bool rsu_get_status(std::map<uint32_t, std::string>& status) = 0;
    virtual bool rsu_image_update(uint64_t value) = 0;
    virtual bool rsu_reset_retry_counter() = 0;
    virtual bool rsu_clean_log() = 0;
};

// The device API of devices served by a secure device manager: the
// programmer's SDM engine, started by init and ended by terminate.
class PGMTCL_DEVICE_API_SDM : public PGMTCL_DEVICE_API {
public:
    PGMTCL_DEVICE_API_SDM() = default;
    ~PGMTCL_DEVICE_API_SDM() override;
    bool init(PGMTCL_DEVICE* device) override;
    bool terminate() override;
    bool get_device_info(PGMTCL_DEVICE_INFO_MAP& info) override;
    bool send_command(uint32_t code, const uint32_t* params, uint32_t n_params, uint32_t** response,
                      uint32_t* n_response, uint32_t** command, uint32_t* n_command) override;
    std::string decode_command(uint32_t code, const uint32_t* words, uint32_t count) override;
    std::string decode_response(const uint32_t* words, uint32_t count) override;
    bool qspi_read_flash_info(PGMTCL_QSPI_FLASH_INFO_MAP& info) override;
    bool qspi_read_register(uint32_t command, uint32_t n_bytes, uint8_t** bytes) override;
    bool qspi_read_memory(uint32_t address, uint32_t n_words, uint32_t** words) override;
    bool qspi_write_memory(uint32_t address, uint32_t n_words, const uint32_t* words) override;
    bool qspi_erase_memory(uint32_t address, uint32_t size_kb) override;
    bool qspi_verify_memory(uint32_t address, uint32_t n_words, const uint32_t* words) override;
    PGMTCL_RSU_SUB_PARTITION_TABLE* rsu_get_sub_partition_table(bool first_copy) override;
    PGMTCL_RSU_CONFIG_POINTER_BLOCK* rsu_get_configuration_pointer_block(bool first_copy) override;
    bool rsu_get_status(std::map<uint32_t, std::string>& status) override;
    bool rsu_image_update(uint64_t value) override;
    bool rsu_reset_retry_counter() override;
    bool rsu_clean_log() override;

private:
    // Runs an operation inside open, chip select and close; on failure the
    // engine's pending message is reported and an opened access closed.
    template <class OPERATION>
    bool qspi_frame(OPERATION operation);
    void report_pending();
    // The locator's addresses of a structure, then its words; false after
    // reporting the structure's "missing" message where one applies.
    bool read_rsu_block(bool first_copy, bool cpb, std::unique_ptr<uint32_t[]>& block);

    PGME_PROGRAMMER* m_programmer = nullptr;
    std::vector<PGM_CHAIN_ELEMENT*>* m_chain = nullptr;
    uint32_t m_device_index = 0;
    Tcl_Interp* m_interp = nullptr;
};

// A connection to one device of a JTAG chain: the cable, the scanned chain,
// the selected device and, between init and terminate, its device API.
class PGMTCL_DEVICE {
public:
    PGMTCL_DEVICE(PGME_PROGRAMMER* programmer, Tcl_Interp* interp);
    // Elements and API belong to one connection: no copies.
    PGMTCL_DEVICE(const PGMTCL_DEVICE&) = delete;
    PGMTCL_DEVICE& operator=(const PGMTCL_DEVICE&) = delete;
    ~PGMTCL_DEVICE();

    Tcl_Interp* get_tcl_interp() const { return m_interp; }
    void set_tcl_interp(Tcl_Interp* interp) { m_interp = interp; }
    PGME_PROGRAMMER* get_programmer() const { return m_programmer; }
    std::string get_cable_name() const { return m_cable_name; }
    uint32_t get_cable_pid() const { return m_cable_pid; }
    uint32_t get_device_index() const { return m_device_index; }
    std::vector<std::string> get_device_list() const { return m_device_list; }
    std::vector<PGM_CHAIN_ELEMENT*>* get_device_chain() { return &m_device_chain; }
    std::string get_hardware_name() const;
    PGM_CHAIN_ELEMENT* get_selected_element() const { return m_element; }

    // Selects the cable (clearing the connection) and scans its chain.
    bool set_device_cable(std::string name);
    bool set_device_cable(uint32_t pid);
    // Selects the device at a 1-based chain position.
    bool set_device_index(uint32_t index);
    // Opens the device API for the selected device; false (reported) when
    // no device is selected or it has no secure device manager.
    bool init();
    bool terminate();
    // Closes the API, forgets the chain and the selected device.
    bool clear();

    bool send_command(uint32_t code, const uint32_t* params, uint32_t n_params, uint32_t** response,
                      uint32_t* n_response, uint32_t** command, uint32_t* n_command);
    std::string decode_command(uint32_t code, const uint32_t* words, uint32_t count);
    std::string decode_response(const uint32_t* words, uint32_t count);
    // Keys 0 (name) and 1 (IDCODE) of the selected device.
    bool get_device_info(PGMTCL_DEVICE_INFO_MAP& info);
    // The ordering part numbers of every device that answers the selected
    // device's IDCODE, each once, in device-list order.
    std::vector<std::string> get_possible_opns();

    bool qspi_read_flash_info(PGMTCL_QSPI_FLASH_INFO_MAP& info);
    bool qspi_read_register(uint32_t command, uint32_t n_bytes, uint8_t** bytes);
    bool qspi_read_memory(uint32_t address, uint32_t n_words, uint32_t** words);
    bool qspi_write_memory(uint32_t address, uint32_t n_words, const uint32_t* words);
    bool qspi_erase_memory(uint32_t address, uint32_t size_kb);
    bool qspi_verify_memory(uint32_t address, uint32_t n_words, const uint32_t* words);
    PGMTCL_RSU_SUB_PARTITION_TABLE* rsu_get_sub_partition_table(bool first_copy);
    PGMTCL_RSU_CONFIG_POINTER_BLOCK* rsu_get_configuration_pointer_block(bool first_copy);
    bool rsu_get_status(std::map<uint32_t, std::string>& status);
    bool rsu_image_update(uint64_t value);
    bool rsu_reset_retry_counter();
    bool rsu_clean_log();
    // Flash to and from raw programming data files (.rpd, or .bin): the
    // file's bytes are the flash bytes, each word least significant byte
    // first. A read writes a temporary file renamed into place, so a failure
    // leaves no file.
    bool qspi_read_memory(uint32_t address, uint32_t n_words, FIO_PATH path);
    bool qspi_write_memory(uint32_t address, FIO_PATH path);
    bool qspi_verify_memory(uint32_t address, FIO_PATH path);

private:
    bool create_chain(bool lookup_by_idcode);
    // The open API, or null after reporting that no device is selected.
    PGMTCL_DEVICE_API* api();

    Tcl_Interp* m_interp;
    std::string m_cable_name;
    uint32_t m_cable_pid = 0;
    uint32_t m_device_index = 1;
    PGME_PROGRAMMER* m_programmer;
    std::vector<std::string> m_device_list;
    std::vector<PGM_CHAIN_ELEMENT*> m_device_chain;
    PGM_CHAIN_ELEMENT* m_element = nullptr;
    PGMTCL_DEVICE_API* m_api = nullptr;
};

using PGMTCL_ITEM = std::pair<std::string, std::string>;
using PGMTCL_SECTION = std::pair<std::string, std::vector<PGMTCL_ITEM>>;
using PGMTCL_SECTIONS = std::vector<PGMTCL_SECTION>;

class PGMTCL_FILE_PARSER {
public:
    PGMTCL_FILE_PARSER(FIO_PATH path, Tcl_Interp* interp);
    PGMTCL_FILE_PARSER(const PGMTCL_FILE_PARSER&) = default;
    PGMTCL_FILE_PARSER& operator=(const PGMTCL_FILE_PARSER&) = default;
    virtual ~PGMTCL_FILE_PARSER();

    // The report of the file; false (text unchanged) when it cannot be read,
    // after the parser has reported why.
    virtual bool get_file_info(std::string& text);
    // After get_file_info: the "Error info" of the report's "Error" section
    // (the file could not be read whole or was not understood), or "" when
    // the report has none.
    const std::string& get_error_info() const { return m_error_info; }
    Tcl_Interp* get_tcl_interp() const { return m_interp; }

protected:
    // Appends the sections the file yields; false when it cannot be read.
    virtual bool parse(PGMTCL_SECTIONS& sections) = 0;
    const FIO_PATH& path() const { return m_path; }

    static std::string bool_to_string(bool value);
    static std::string dword_to_hex_string(uint32_t value);
    static std::string qword_to_hex_string(uint64_t value);
    static std::string int_to_string(int32_t value);
    static std::string uint_to_string(uint32_t value);  // "%d": read as signed

private:
    FIO_PATH m_path;
    Tcl_Interp* m_interp;
    std::string m_error_info;
};

// SRAM object files: the design and its options as the bitstream assembler
// reads them.
class PGMTCL_FILE_PARSER_SOF : public PGMTCL_FILE_PARSER {
public:
    using PGMTCL_FILE_PARSER::PGMTCL_FILE_PARSER;

protected:
    bool parse(PGMTCL_SECTIONS& sections) override;
};

// Partial-reconfiguration mask files: the region identities and security.
class PGMTCL_FILE_PARSER_PMSF : public PGMTCL_FILE_PARSER {
public:
    using PGMTCL_FILE_PARSER::PGMTCL_FILE_PARSER;

protected:
    bool parse(PGMTCL_SECTIONS& sections) override;
};

// Raw binary files of secure-device-manager devices, section by section.
class PGMTCL_FILE_PARSER_RBF : public PGMTCL_FILE_PARSER {
public:
    using PGMTCL_FILE_PARSER::PGMTCL_FILE_PARSER;

protected:
    bool parse(PGMTCL_SECTIONS& sections) override;

private:
    friend struct PGMTCL_RBF_STEPS;
    int32_t family = 0;                               // DEV_FAMILY_ENUM of the device
    std::map<std::string, uint32_t> section_offsets;  // section name -> file offset
};

// The package manager (one per process): owns the programmer through which
// the device connection reaches a cable.
class PGMTCL_MGR {
public:
    PGMTCL_MGR();
    ~PGMTCL_MGR();
    PGMTCL_MGR(const PGMTCL_MGR&) = delete;
    PGMTCL_MGR& operator=(const PGMTCL_MGR&) = delete;
    static PGMTCL_MGR* get_manager();
    // The one device connection (created with the first caller's
    // interpreter; the caller does not delete it).
    PGMTCL_DEVICE* get_device(Tcl_Interp* interp);
    PGME_PROGRAMMER* get_programmer() const { return m_programmer; }
    // A new parser for an existing .sof, .pmsf or .rbf file (the caller
    // deletes it); null for a missing file or another kind, reporting
    // nothing.
    PGMTCL_FILE_PARSER* get_file_parser(FIO_PATH path, Tcl_Interp* interp);

private:
    PGME_PROGRAMMER* m_programmer = nullptr;
    PGMTCL_DEVICE* m_device = nullptr;
};
