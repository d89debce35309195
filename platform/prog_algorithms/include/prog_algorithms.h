// prog_algorithms: the algorithm engine library as the programming tools use
// it. It holds the programming procedures of the devices with a secure device
// manager, keyed by text in an algorithm database (pgmalgo_db.txt of the
// device database folder, see that file), and runs them over the JTAG server
// (jtag_link): each procedure talks to the device manager's mailbox
// (jtag_sdm_mailbox.def). On a simulated cable the mailbox device model of
// the device is attached on first use, so what a procedure does shows in the
// simulated device.
//
// Tests script what a device cannot do (pgmalgo_test.h): a procedure that
// fails, no object for a key, a chain change and the data read back.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core_messages.h"
#include "jtag_link.h"

// ---------------------------------------------------------------------------
// Trace log.
// ---------------------------------------------------------------------------

// Packet types of a trace log.
enum PGMALGO_TRACE_LOG_PACKET_TYPE : uint32_t {
    PGMALGO_TRACE_LOG_DEVICE_IDENTITY = 10,
    PGMALGO_TRACE_LOG_DEVICE_UID = 11,
    PGMALGO_TRACE_LOG_CHALLENGE = 12,
};

struct PGMALGO_TRACE_LOG_PACKET {
    uint32_t type = 0;
    std::vector<uint8_t> data;  // 4-byte header, then the value
};

using PGMALGO_TRACE_LOG_PACKET_LIST = std::vector<PGMALGO_TRACE_LOG_PACKET>;

class PGMALGO_TRACE_LOG_MGR {
public:
    // Keeps a copy of the list.
    void set_packet_list(const PGMALGO_TRACE_LOG_PACKET_LIST& list) { m_packets = list; }
    // The bytes of the first packet of the type and their count; null (and a
    // length of 0) when the list holds none. With remove the packet leaves
    // the manager's list afterwards (its bytes stay valid until the next
    // call).
    const uint8_t* get_packet(uint32_t type, uint32_t& length, bool remove);

private:
    PGMALGO_TRACE_LOG_PACKET_LIST m_packets;
    std::vector<uint8_t> m_removed;
};

// ---------------------------------------------------------------------------
// Engine types and the algorithm database.
// ---------------------------------------------------------------------------

enum PGMALGO_ENGINE_TYPE : int {
#define PGMALGO_ENGINE(name, number, text) PGMALGO_ENGINE_##name = number,
#include "pgmalgo_engine_types.def"
};

class PGMALGO_STRING {
public:
    // The name of an engine type; "" for numbers that are none.
    static std::string get_engine_type_name(PGMALGO_ENGINE_TYPE type);
};

// Flag bits of a database entry.
inline constexpr uint32_t PGMALGO_FLAG_ALT_FUSE_READ = 0x1;  // fuse file read in its alternative mode
inline constexpr uint32_t PGMALGO_FLAG_READBACK = 0x10;      // the procedure reads back results
inline constexpr uint32_t PGMALGO_FLAG_INPUT_DATA = 0x40000000;
inline constexpr uint32_t PGMALGO_FLAG_DEFERRED = 0x80000000;  // runs after the element's other keys

struct PGMALGO_DB_INFO {
    bool found = false;
    int32_t flags = 0;  // the flag word (negative: deferred)
    uint32_t mask = 0;  // operation-mask bits that select the key
    std::string procedure;
    // The algorithm object that serves the key (several keys may share one)
    // and the action it offers in STAPL files.
    std::string object_name;
    std::string action_name;
};

// ---------------------------------------------------------------------------
// Element data.
// ---------------------------------------------------------------------------

struct PGMALGO_IDCODE {
    uint32_t value = 0;
    uint32_t mask = 0xFFFFFFFF;
    bool subdevice = false;  // the image's sub-device id, not an IDCODE
};

class PGMALGO_JTAG_INFO {
public:
    PGMALGO_JTAG_INFO() = default;
    explicit PGMALGO_JTAG_INFO(uint32_t ir_length) : m_ir_length(ir_length) {}
    void set_ir_length(uint32_t length) { m_ir_length = length; }
    uint32_t get_ir_length() const { return m_ir_length; }
    void add_idcode(uint32_t value, uint32_t mask, bool subdevice) { m_idcodes.push_back({value, mask, subdevice}); }
    const std::vector<PGMALGO_IDCODE>& get_idcodes() const { return m_idcodes; }

private:
    uint32_t m_ir_length = 0;
    std::vector<PGMALGO_IDCODE> m_idcodes;
};

// One fuse bank: rows [start_row, start_row + row_count), one 32-bit word a
// row; the data to write (not owned), the write and read masks, and the
// rows read back by the procedure (owned).
class PGMALGO_FUSE_BANK_INFO {
public:
    PGMALGO_FUSE_BANK_INFO(uint32_t bank, uint32_t start_row, uint32_t row_count, const uint32_t* data,
                           uint32_t write_mask, uint32_t read_mask);
    // A bank of a fuse model: data (row_count words, not owned, may be null)
    // and both masks as whole byte buffers of row_count x 4 bytes, copied
    // (a missing mask is all zero); without data the bank has no buffers.
    static std::unique_ptr<PGMALGO_FUSE_BANK_INFO> from_rows(uint32_t bank, uint32_t start_row, uint32_t row_count,
                                                             const uint8_t* data, const uint8_t* write_mask,
                                                             const uint8_t* read_mask);
    uint32_t get_bank() const { return m_bank; }
    uint32_t get_start_row() const { return m_start_row; }
    uint32_t get_row_count() const { return m_row_count; }
    const uint32_t* get_data() const { return m_data; }
    uint32_t get_write_mask() const { return m_write_mask; }
    uint32_t get_read_mask() const { return m_read_mask; }
    // Bit buffers of row_count x 32 bits, least significant bit first: the
    // data, the bits to write and the bits to read back. Without buffers set
    // the data rows stand and the masks are every row's mask word.
    void set_bit_buffers(std::vector<uint8_t> data, std::vector<uint8_t> write_mask, std::vector<uint8_t> read_mask);
    const std::vector<uint8_t>& get_data_bv() const { return m_data_bv; }
    const std::vector<uint8_t>& get_write_mask_bv() const { return m_write_bv; }
    const std::vector<uint8_t>& get_read_mask_bv() const { return m_read_bv; }
    // The mask words of row r: from the bit buffers when set, else the
    // bank's one mask word.
    uint32_t get_write_mask_row(uint32_t r) const { return mask_row(m_write_bv, m_write_mask, r); }
    uint32_t get_read_mask_row(uint32_t r) const { return mask_row(m_read_bv, m_read_mask, r); }
    bool is_write_mask_empty() const;
    bool is_read_mask_empty() const;
    // Mask tests of fuse entry i (its rows of the bank).
    bool is_fuse_write_mask_empty(size_t i) const;
    bool is_fuse_read_mask_empty(size_t i) const;
    // Fuse values of the bank (three numbers each, as the fuse file gives them).
    void add_fuse_value(uint32_t a, uint32_t b, uint32_t c) { m_values.push_back({a, b, c}); }
    const std::vector<std::vector<uint32_t>>& get_fuse_values() const { return m_values; }
    // row_count words after a read-back; null before.
    const uint32_t* get_readback_bv() const { return m_readback.empty() ? nullptr : m_readback.data(); }
    void set_readback(std::vector<uint32_t> rows) { m_readback = std::move(rows); }

private:
    static uint32_t mask_row(const std::vector<uint8_t>& bv, uint32_t word, uint32_t r)
    {
        if (bv.empty()) return word;
        uint32_t value = 0;
        for (size_t b = 0; b < 4 && size_t(r) * 4 + b < bv.size(); ++b)
            value |= uint32_t(bv[size_t(r) * 4 + b]) << (8 * b);
        return value;
    }
    uint32_t m_bank, m_start_row, m_row_count;
    const uint32_t* m_data;
    uint32_t m_write_mask, m_read_mask;
    std::vector<std::vector<uint32_t>> m_values;
    std::vector<uint32_t> m_readback;
    std::vector<uint8_t> m_data_bv, m_write_bv, m_read_bv;
};

// One fuse value to program (name-less: bank, row and value).
struct PGMALGO_FUSE_INFO {
    uint32_t bank = 0;
    uint32_t row = 0;
    uint32_t value = 0;
};

// The fuses a fuse file asks for apart from the banks' write masks. The fuse
// procedure blows them where the fuse database of the device's family
// (fuse_db.json, by the family programming-data name the parts file gives
// the device's die) places them: every option of the security option word
// (0x1 FW_COSIGN, 0x2 AES_UPDATE, 0x4 DIS_JTAG, 0x8 DIS_HPS_DEBUG,
// 0x10 DIS_VIR_EFUSE, 0x20 HPS_ZERORIZE, 0x40 FPGA_ZERORIZE, 0x80 DIS_PUF_AES,
// 0x100 DIS_BBRAM_AES, 0x200 DIS_EFUSE_AES, 0x400 DIS_PUF_ENROLL,
// 0x800 SECURE_CLOCK, 0x1000 USER_CRC) and, with crc_program, the user CRC,
// each with all its bits; the counters (PTS, PTS base, SVN 0 to 3;
// 0xFFFFFFFF: none) as runs of bits from the field's first bit (the PTS
// counter its value less the base, the base its number); the user-fuse area
// (bank, start row, row count; no rows: none) with the bank's values. A
// request the database does not place fails the procedure before anything
// is written.
struct PGMALGO_FUSE_DETAILS {
    bool crc_program = false;
    uint32_t security_options = 0;
    uint32_t vab_counters[6] = {};
    uint32_t user_fuses[3] = {};
};

// A flash behind the device manager. data/data_size: the image (not owned);
// after an examine the procedure fills the buffer it is given.
class PGMALGO_FLASH_INFO {
public:
    virtual ~PGMALGO_FLASH_INFO() = default;
    const std::string& get_name() const { return m_name; }
    uint64_t get_size() const { return m_size; }
    uint8_t* get_data() const { return m_data; }
    uint64_t get_data_size() const { return m_data_size; }
    void set_data(uint8_t* data, uint64_t size)
    {
        m_data = data;
        m_data_size = size;
    }
    // A buffer of size erased bytes that the description owns, made its data:
    // where an examination given no buffer reads the flash to.
    uint8_t* own_data(uint64_t size)
    {
        m_own.assign(size, 0xFF);
        set_data(m_own.data(), size);
        return m_data;
    }
    PGMALGO_FLASH_INFO(const PGMALGO_FLASH_INFO&) = delete;
    PGMALGO_FLASH_INFO& operator=(const PGMALGO_FLASH_INFO&) = delete;
    virtual bool is_sdmmc() const = 0;

    // The STAPL writer's view: the total data bytes, the partitions (start
    // address, size in data units, their data inside the flash's buffer or
    // null) and the data units (the stand-in counts in bytes: one byte a
    // unit, one address a unit).
    uint64_t get_qword_bv_n_bytes() const { return m_data != nullptr ? m_data_size : 0; }
    virtual uint32_t get_partition_count() const = 0;
    virtual uint64_t get_partition_address(uint32_t q) const = 0;
    virtual uint64_t get_partition_size(uint32_t q) const = 0;
    virtual const uint8_t* get_partition_bv(uint32_t q) const = 0;
    virtual uint32_t get_address_step_size() const { return 1; }
    virtual uint32_t get_data_count_size() const { return 1; }
    virtual uint64_t get_data_count() const { return m_size; }

protected:
    PGMALGO_FLASH_INFO(std::string name, uint64_t size, uint8_t* data, uint64_t data_size)
        : m_name(std::move(name)), m_size(size), m_data(data), m_data_size(data_size)
    {}

private:
    std::string m_name;
    uint64_t m_size;
    uint8_t* m_data;
    uint64_t m_data_size;
    std::vector<uint8_t> m_own;
};

class PGMALGO_FLASH_INFO_QSPI : public PGMALGO_FLASH_INFO {
public:
    PGMALGO_FLASH_INFO_QSPI(const std::string& name, uint64_t size, uint8_t* data, uint64_t data_size,
                            uint64_t start_address, uint32_t die_count)
        : PGMALGO_FLASH_INFO(name, size, data, data_size), m_start(start_address), m_dies(die_count)
    {}
    uint64_t get_start_address() const { return m_start; }
    uint32_t get_die_count() const { return m_dies; }
    bool is_sdmmc() const override { return false; }
    // One partition: the image from the start address.
    uint32_t get_partition_count() const override { return 1; }
    uint64_t get_partition_address(uint32_t) const override { return m_start; }
    uint64_t get_partition_size(uint32_t) const override { return get_data_size(); }
    const uint8_t* get_partition_bv(uint32_t) const override { return get_data(); }

private:
    uint64_t m_start;
    uint32_t m_dies;
};

struct PGMALGO_SDMMC_PARTITION {
    uint8_t* data = nullptr;  // not owned
    uint64_t start_address = 0;
    uint64_t size = 0;
};

class PGMALGO_FLASH_INFO_SDMMC : public PGMALGO_FLASH_INFO {
public:
    PGMALGO_FLASH_INFO_SDMMC(const std::string& name, uint64_t size, uint8_t* data, uint64_t data_size)
        : PGMALGO_FLASH_INFO(name, size, data, data_size)
    {}
    void add_partition(uint8_t* data, uint64_t start_address, uint64_t size)
    {
        m_partitions.push_back({data, start_address, size});
    }
    const std::vector<PGMALGO_SDMMC_PARTITION>& get_partitions() const { return m_partitions; }
    uint64_t get_total_data_size() const;
    bool is_sdmmc() const override { return true; }
    uint32_t get_partition_count() const override { return uint32_t(m_partitions.size()); }
    uint64_t get_partition_address(uint32_t q) const override
    {
        return q < m_partitions.size() ? m_partitions[q].start_address : 0;
    }
    uint64_t get_partition_size(uint32_t q) const override { return q < m_partitions.size() ? m_partitions[q].size : 0; }
    // The partition's bytes in the flash's data buffer (partitions follow
    // each other there); null without a buffer.
    const uint8_t* get_partition_bv(uint32_t q) const override;

private:
    std::vector<PGMALGO_SDMMC_PARTITION> m_partitions;
};

// PUF details of an action. The read-back of an activation is the device's
// data block; of an examination from the configuration flash, the PUF data
// kept there (empty when the flash holds none).
class PGMALGO_PUF_INFO {
public:
    PGMALGO_PUF_INFO(uint32_t puf_type, bool exam_from_flash) : m_type(puf_type), m_from_flash(exam_from_flash) {}
    uint32_t get_puf_type() const { return m_type; }
    bool is_flash_exam() const { return m_from_flash; }
    void set_data(const uint8_t* data, uint64_t size) { m_data.assign(data, data + size); }
    const std::vector<uint8_t>& get_data() const { return m_data; }
    std::vector<uint8_t>& readback() { return m_readback; }

private:
    uint32_t m_type;
    bool m_from_flash;
    std::vector<uint8_t> m_data;
    std::vector<uint8_t> m_readback;
};

// The engine's view of one chain element.
class PGMALGO_ELEMENT {
public:
    PGMALGO_ELEMENT(int family, int device_id, const PGMALGO_JTAG_INFO& jtag, uint32_t index, uint32_t flags,
                    const uint8_t* data);
    // A partially initialised element, as the library adds it when it finds
    // a device the chain did not show before.
    PGMALGO_ELEMENT(uint32_t index, std::string device_name, uint32_t idcode, uint32_t ir_length);
    ~PGMALGO_ELEMENT();
    PGMALGO_ELEMENT(const PGMALGO_ELEMENT&) = delete;
    PGMALGO_ELEMENT& operator=(const PGMALGO_ELEMENT&) = delete;

    // Completes (or redoes) the identity; clears the partial mark.
    void build(int family, int device_id, const PGMALGO_JTAG_INFO& jtag);
    bool get_partial_init() const { return m_partial; }
    const std::string& get_dev_name() const { return m_dev_name; }
    uint32_t get_idcode() const { return m_idcode; }  // read from the chain (partial elements)
    uint32_t get_ir_length() const { return m_jtag.get_ir_length(); }

    int get_family() const { return m_family; }
    int get_device_id() const { return m_device_id; }
    const PGMALGO_JTAG_INFO& get_jtag_info() const { return m_jtag; }
    uint32_t get_index() const { return m_index; }

    void set_path(const std::string& path) { m_path = path; }
    const std::string& get_path() const { return m_path; }
    void set_base_name(const std::string& name) { m_base_name = name; }
    const std::string& get_base_name() const { return m_base_name; }
    void set_flags(uint32_t flags) { m_flags = flags; }
    uint32_t get_flags() const { return m_flags; }
    std::map<std::string, PGMALGO_ENGINE_TYPE>& get_engine_key_to_type_map() { return m_keys; }

    // Input data (not owned).
    void set_data(const uint8_t* data, uint64_t size)
    {
        m_data = data;
        m_data_size = size;
    }
    const uint8_t* get_data() const { return m_data; }
    uint64_t get_data_size() const { return m_data_size; }
    void set_key_bv_and_size(const uint8_t* key, uint64_t size)
    {
        m_key = key;
        m_key_size = size;
    }
    const uint8_t* get_key_bv() const { return m_key; }
    uint64_t get_key_size() const { return m_key_size; }
    void set_key_file_count(uint32_t n) { m_key_files = n; }
    uint32_t get_key_file_count() const { return m_key_files; }
    void set_pr_pubkey(bool on) { m_pr_pubkey = on; }
    bool get_pr_pubkey() const { return m_pr_pubkey; }
    void set_ccert_type(uint32_t type) { m_ccert_type = type; }
    uint32_t get_ccert_type() const { return m_ccert_type; }
    void set_volatile_program(bool on) { m_volatile = on; }
    bool get_volatile_program() const { return m_volatile; }

    // Owned descriptions.
    void add_flash_info(std::unique_ptr<PGMALGO_FLASH_INFO> flash) { m_flashes.push_back(std::move(flash)); }
    size_t get_flash_info_count() const { return m_flashes.size(); }
    PGMALGO_FLASH_INFO* get_flash_info(size_t i) const { return i < m_flashes.size() ? m_flashes[i].get() : nullptr; }
    void set_puf_info(std::unique_ptr<PGMALGO_PUF_INFO> puf) { m_puf = std::move(puf); }
    PGMALGO_PUF_INFO* get_puf_info() const { return m_puf.get(); }
    void add_fuse_bank_info(std::unique_ptr<PGMALGO_FUSE_BANK_INFO> bank) { m_banks.push_back(std::move(bank)); }
    void clear_fuse_bank_info() { m_banks.clear(); }
    size_t get_fuse_bank_count() const { return m_banks.size(); }
    PGMALGO_FUSE_BANK_INFO* get_fuse_bank_info(size_t i) const
    {
        return i < m_banks.size() ? m_banks[i].get() : nullptr;
    }
    PGMALGO_FUSE_DETAILS& fuse_details() { return m_fuse_details; }

    // What the last procedure read: trace-log packets and raw read-back bytes.
    PGMALGO_TRACE_LOG_PACKET_LIST* get_trace_log_packets() { return &m_trace; }
    std::vector<uint8_t>& readback() { return m_readback; }

private:
    int m_family = 0;
    int m_device_id = 0;
    PGMALGO_JTAG_INFO m_jtag;
    uint32_t m_index = 0;
    uint32_t m_flags = 0;
    bool m_partial = false;
    std::string m_dev_name;
    uint32_t m_idcode = 0;
    std::string m_path;
    std::string m_base_name;
    std::map<std::string, PGMALGO_ENGINE_TYPE> m_keys;
    const uint8_t* m_data = nullptr;
    uint64_t m_data_size = 0;
    const uint8_t* m_key = nullptr;
    uint64_t m_key_size = 0;
    uint32_t m_key_files = 0;
    bool m_pr_pubkey = false;
    uint32_t m_ccert_type = 0;
    bool m_volatile = false;
    std::vector<std::unique_ptr<PGMALGO_FLASH_INFO>> m_flashes;
    std::unique_ptr<PGMALGO_PUF_INFO> m_puf;
    std::vector<std::unique_ptr<PGMALGO_FUSE_BANK_INFO>> m_banks;
    PGMALGO_FUSE_DETAILS m_fuse_details;
    PGMALGO_TRACE_LOG_PACKET_LIST m_trace;
    std::vector<uint8_t> m_readback;
};

using PGMALGO_ELEMENT_LIST = std::vector<PGMALGO_ELEMENT*>;

// ---------------------------------------------------------------------------
// Procedure parameters: owned by the engine object that allocated them.
// ---------------------------------------------------------------------------

class PGMALGO;
class PGMALGO_INFO;

class PGMALGO_PARAM {
public:
    static PGMALGO_PARAM* alloc_dword(PGMALGO* engine, uint32_t value, bool input, const std::string& name);
    static PGMALGO_PARAM* alloc_bool(PGMALGO* engine, bool value, bool input, const std::string& name);
    bool is_bool() const { return m_bool; }
    uint32_t get_dword(size_t i) const { return i < m_words.size() ? m_words[i] : 0; }
    bool get_bool() const { return !m_words.empty() && m_words[0] != 0; }
    void set_dword(size_t i, uint32_t value);
    const std::string& get_name() const { return m_name; }

    // STAPL variables of a procedure record: kind 0 integer, 2 Boolean, 3
    // Boolean array of n_elements bits. The record's owner frees it with free.
    static PGMALGO_PARAM* alloc_stapl(uint32_t kind, const std::string& jstr, uint32_t n_elements);
    static void free(PGMALGO_PARAM* param);
    const std::string& get_jstr() const { return m_jstr; }
    uint32_t kind = 0;
    // Markers: a procedure argument, a constant and a variable declared
    // elsewhere; a marked parameter gets no declaration of its own.
    bool is_argument = false;
    bool is_constant = false;
    bool is_external = false;
    uint32_t n_elements = 0;

private:
    PGMALGO_PARAM(bool is_bool, uint32_t value, std::string name)
        : m_bool(is_bool), m_words{value}, m_name(std::move(name))
    {}
    bool m_bool;
    std::vector<uint32_t> m_words;
    std::string m_name;
    std::string m_jstr;
};

using PGMALGO_PARAM_LIST = std::vector<PGMALGO_PARAM*>;

// ---------------------------------------------------------------------------
// Algorithm objects.
// ---------------------------------------------------------------------------

// What an algorithm object makes: cable runs, STAPL procedures, SVF statements.
enum PGMALGO_API_TYPE : int {
    PGMALGO_API_CABLE = 0,
    PGMALGO_API_STAPL = 1,
    PGMALGO_API_SVF = 2,
};

// Progress: percent done of the running procedure.
using PGMALGO_PROGRESS_FUNC = void (*)(uint32_t percent);

// Why the last execute of an object failed, when its procedure found out:
// the flash read back differently from the image (the flash address of the
// first differing byte), or the image reaches past the end of the flash (the
// bytes the image needs from address 0 and the flash's size).
struct PGMALGO_FAILURE {
    enum KIND : int { NONE = 0, FLASH_DIFFERS, FLASH_NOT_ERASED, FLASH_TOO_SMALL };
    KIND kind = NONE;
    uint64_t address = 0;
    uint64_t image_bytes = 0;
    uint64_t flash_bytes = 0;
};

class PGMALGO {
public:
    virtual ~PGMALGO();
    PGMALGO(const PGMALGO&) = delete;
    PGMALGO& operator=(const PGMALGO&) = delete;

    // Runs a named procedure with parameters (results go into them).
    virtual bool execute_procedure(const std::string& name, PGMALGO_PARAM_LIST params);
    // Runs the object's own procedure (the database entry of its key).
    virtual bool execute();
    // Opens and locks the device; false when it cannot.
    virtual bool init();
    // Closes the device again; must follow every successful init.
    virtual void terminate(bool success);

    // Text generation (objects made for API type 1 STAPL or 2 SVF): the body
    // of a named procedure of the object's current record with its
    // arguments; the object's main body; preparation; the end of a run with
    // its outcome. Objects of the cable (API type 0) generate nothing.
    virtual bool generate_procedure(const std::string& name, std::vector<std::string> args);
    virtual bool generate();
    virtual bool prepare();
    virtual void finish(bool success);
    // The object's description (null for cable objects).
    PGMALGO_INFO* get_info() const { return m_info.get(); }

    // Adds every database key beginning with prefix whose mask shares a bit
    // with mask to keys, tagged with type.
    static void gen_operation_keys(uint32_t mask, const std::string& prefix, PGMALGO_ENGINE_TYPE type,
                                   std::map<std::string, PGMALGO_ENGINE_TYPE>& keys);
    static PGMALGO_DB_INFO get_algo_db_info(const std::string& key);

    // The object of a key for the element at index of elements (the vector
    // may grow or shrink by one when the procedure finds the chain changed);
    // null when the key has no work (not in the database, procedure "none").
    static PGMALGO* create_algo_object(const std::string& key, PGMALGO_ELEMENT_LIST* elements, uint32_t index,
                                       PJI_CHAIN* chain, PGMALGO_ENGINE_TYPE type, int api_type,
                                       PGMALGO_PROGRESS_FUNC progress, volatile bool* user_stop, int reserved,
                                       void* stream);
    // An object for named procedures; type 18 gives a PGMALGO_DO_SDM_UTIL.
    static PGMALGO* create_custom_pgmalgo_object(PGMALGO_ENGINE_TYPE type, PGMALGO_ELEMENT_LIST* elements,
                                                 uint32_t index, PJI_CHAIN* chain);

    // An emulation image of the element's configuration; the stand-in has
    // none (data null, size 0).
    void create_emu_bitstream(uint8_t** data, uint64_t* size);
    // Copies count bytes, each with its bit order reversed.
    static void reverse_data_bytes(const uint8_t* source, uint8_t* destination, uint64_t count);

    PGMALGO_ELEMENT* element() const;
    const std::string& get_key() const { return m_key; }
    // What made the last execute fail (kind NONE when it did not say).
    const PGMALGO_FAILURE& get_failure() const { return m_failure; }
    PGMALGO_ENGINE_TYPE get_engine_type() const { return m_type; }

    // Mailbox exchange with the element's device (between init and
    // terminate): the packet's words and the reply; false on a JTAG
    // failure or a reply that breaks the packet form.
    bool exchange(const std::vector<uint32_t>& packet, std::vector<uint32_t>& reply);

protected:
    PGMALGO(std::string key, PGMALGO_ENGINE_TYPE type, PGMALGO_ELEMENT_LIST* elements, uint32_t index, PJI_CHAIN* chain,
            PGMALGO_PROGRESS_FUNC progress, volatile bool* user_stop);
    // A command with its arguments; the reply data on success (error code 0).
    bool command(uint32_t code, const std::vector<uint32_t>& args, std::vector<uint32_t>* data = nullptr);
    // The header of the device's answer to the last command(); empty when
    // the device gave none.
    std::optional<uint32_t> m_last_answer;
    bool stopped() const { return m_user_stop != nullptr && *m_user_stop; }
    void progress(uint64_t done, uint64_t total);

    std::string m_key;
    std::string m_procedure;
    PGMALGO_ENGINE_TYPE m_type;
    PGMALGO_ELEMENT_LIST* m_elements;
    uint32_t m_index;
    PJI_CHAIN* m_chain;

private:
    friend class PGMALGO_PARAM;
    friend class PGMALGO_RUNNER;
    PGMALGO_PROGRESS_FUNC m_progress;
    volatile bool* m_user_stop;
    PJI_OPEN* m_open = nullptr;
    bool m_initialised = false;
    uint32_t m_last_percent = 101;
    std::vector<std::unique_ptr<PGMALGO_PARAM>> m_params;
    PGMALGO_FAILURE m_failure;

protected:
    std::unique_ptr<PGMALGO_INFO> m_info;
};

// The device manager's services: status, eFuse cache reload, service root
// key, packets and wrapped keys.
class PGMALGO_DO_SDM_UTIL : public PGMALGO {
public:
    // The status text of a type ("CONFIG", "RSU", "PR", "PROV", "TRNG").
    bool get_device_status(int family, const std::string& type, std::string& text, void* reserved);
    bool reload_efuse_cache();
    // With key null the device makes its own key; otherwise key_bytes must be 32.
    bool set_service_root_key(bool is_volatile, const uint8_t* key, uint32_t key_bytes);
    // Sends a packet; the reply stays valid until the next call or the
    // object's destruction. False (reply none) on failure, with the reason in
    // *error when given.
    bool send_packet(const uint32_t* words, uint32_t n_words, uint32_t** reply, uint32_t& n_reply, std::string* error);
    // Writes a wrapped key (at most 512 words) into the wrapped-key store of
    // the quad-SPI flash, its words from PGMALGO_WKEY_FLASH_ADDRESS.
    bool qspi_write_puf_wkey(const uint32_t* words, uint32_t n_words);
    // The name of a command code and the meaning of a reply header.
    static std::string decode_command(uint32_t code);
    static std::string decode_response(uint32_t header);
    // The same for a command with its words and for a whole reply: the name
    // (or meaning) followed by the words in hexadecimal; "" for no words.
    static std::string decode_command(uint32_t code, const uint32_t* words, uint32_t n_words);
    static std::string decode_response(const uint32_t* words, uint32_t n_words);

    // The header word of a command with n_args argument words.
    static uint32_t build_command_header(uint32_t code, uint32_t n_args, uint32_t client, uint32_t id);
    // Sends a whole packet (header and arguments) and hands the reply words
    // over as a new array (release with delete[]); the reply may carry an
    // error code. False (no reply) when the exchange fails, leaving a
    // pending message.
    bool send_command(const uint32_t* words, uint32_t n_words, uint32_t** reply, uint32_t* n_reply);

    // Quad-SPI flash behind the device manager (pgmalgo_sdm_qspi.cpp):
    // open, select chip select cs, and close the access; read n_words
    // words (a new array, release with delete[]), write, erase n_bytes
    // bytes, compare; read a flash register of 1..8 bytes (a new array).
    // Each false leaves a pending message. Addresses and sizes past the
    // 32-bit flash space are refused before any mailbox command.
    bool qspi_open();
    bool qspi_init(uint32_t cs);
    bool qspi_close();
    bool qspi_read(uint32_t address, uint32_t n_words, uint32_t** words);
    bool qspi_write(uint32_t address, uint32_t n_words, const uint32_t* words);
    bool qspi_erase(uint32_t address, uint32_t n_bytes);
    bool qspi_verify(uint32_t address, uint32_t n_words, const uint32_t* words);
    bool qspi_read_register(uint32_t command, uint32_t n_bytes, uint8_t** bytes);

    // Remote system update: the status record (two flag bytes, fourteen
    // texts), loading the image at a flash address, and the stage
    // notification (reset the retry counter, clean the log).
    struct RSU_STATUS {
        uint8_t flags[2] = {};
        std::string texts[14];
    };
    bool rsu_get_status(RSU_STATUS& status);
    bool rsu_image_update(uint64_t address);
    bool rsu_stage_notify(bool reset_retry_counter, bool clean_log, bool reserved, uint32_t reserved_value);

    // Device queries: the chip-ID and boot-status words (new arrays,
    // release with delete[]) and the configuration status record (two flag
    // bytes: 0 the device gave the first text only, 1 the further texts are
    // valid; the first and second texts, eleven status bytes, seven further
    // texts).
    struct CONFIG_STATUS {
        uint8_t flags[2] = {};
        std::string texts[2];
        uint8_t status[11] = {};
        std::string more[7];
    };
    bool get_chip_id(uint32_t** words, uint32_t* n_words);
    bool get_boot_status(uint32_t** words, uint32_t* n_words);
    bool get_config_status(CONFIG_STATUS& record);

    // The message of the last failed operation (the caller takes it over;
    // null when none is pending).
    MSG_POST* take_pending_message() { return m_pending_message.release(); }
    bool has_pending_message() const { return m_pending_message != nullptr; }
    // A switch of the caller's (0 or 1); the Tcl package sets it to 0.
    uint8_t m_byte_switch = 0;

private:
    friend class PGMALGO;
    using PGMALGO::PGMALGO;
    // Replaces the pending message by "<operation> failed: <reason>".
    void set_pending(const std::string& operation, const std::string& reason);
    // A mailbox command whose failure leaves the pending message (what the
    // device answered, and the flash range a flash command was for).
    bool sdm_call(uint32_t code, const std::vector<uint32_t>& args, std::vector<uint32_t>* data = nullptr);
    bool sdm_flash_call(uint32_t code, uint32_t address, uint32_t n_bytes, const std::vector<uint32_t>& args,
                        std::vector<uint32_t>* data = nullptr);
    std::vector<uint32_t> m_reply;
    std::unique_ptr<MSG_POST> m_pending_message;
};

// The first key word of the device manager's wrapped-key store
// (SDM_WKEY_FLASH_ADDRESS of jtag_sim_sdm.h, after its magic word and count).
inline constexpr uint32_t PGMALGO_WKEY_FLASH_ADDRESS = 0x000E3008;

// ---------------------------------------------------------------------------
// Text generation: procedure records, object descriptions, identifiers.
// ---------------------------------------------------------------------------

// An API a procedure calls: its name ("SEND_PACKET") and its STAPL
// identifier (empty: the caller's table knows it).
using JSTR_MAP_ELEMENT = std::pair<std::string, std::string>;

// One STAPL procedure an object generates. The record does not own its
// parameters or sub-procedures: whoever takes the record over frees the
// parameters (PGMALGO_PARAM::free) and the sub-procedure records.
class PGMALGO_INFO_PROC {
public:
    PGMALGO_INFO_PROC(std::string name, std::string jstr) : m_name(std::move(name)), m_jstr(std::move(jstr)) {}
    PGMALGO_INFO_PROC(const PGMALGO_INFO_PROC&) = delete;
    PGMALGO_INFO_PROC& operator=(const PGMALGO_INFO_PROC&) = delete;
    const std::string& get_name() const { return m_name; }
    const std::string& get_jstr() const { return m_jstr; }
    const std::string& get_header() const { return m_header; }
    void set_header(const std::string& header) { m_header = header; }

    bool is_duplicate = false;
    PGMALGO_PARAM_LIST params;
    std::vector<std::string> args;
    std::vector<PGMALGO_INFO_PROC*> sub_procs;
    std::vector<JSTR_MAP_ELEMENT> apis;

private:
    std::string m_name;
    std::string m_jstr;
    std::string m_header;
};

// What a text-generating object shows of itself. The current record is the
// one being generated; after a run it is the object's main record, which
// the caller takes over (set_current_proc(nullptr) then). Records still
// held at the object's end are freed with it.
class PGMALGO_INFO {
public:
    PGMALGO_INFO(std::string object_name, std::string jstr, std::string action)
        : m_object_name(std::move(object_name)), m_jstr(std::move(jstr)), m_action(std::move(action))
    {}
    ~PGMALGO_INFO();
    PGMALGO_INFO(const PGMALGO_INFO&) = delete;
    PGMALGO_INFO& operator=(const PGMALGO_INFO&) = delete;
    const std::string& get_object_name() const { return m_object_name; }
    const std::string& get_object_jstr() const { return m_jstr; }
    const std::string& get_action_name() const { return m_action; }
    // The record whose body generate_procedure writes.
    void set_active_proc(PGMALGO_INFO_PROC* proc) { m_active = proc; }
    void clear_active_proc() { m_active = nullptr; }
    PGMALGO_INFO_PROC* get_active_proc() const { return m_active; }
    // The main record (owned until taken over with release_current_proc).
    PGMALGO_INFO_PROC* get_current_proc() const { return m_current.get(); }
    PGMALGO_INFO_PROC* release_current_proc() { return m_current.release(); }
    void set_current_proc(std::unique_ptr<PGMALGO_INFO_PROC> proc) { m_current = std::move(proc); }
    // Action name to procedure name, and action name to optional flag names.
    std::map<std::string, std::string>& get_actions() { return m_actions; }
    std::map<std::string, std::vector<std::string>>& get_action_optional_flags() { return m_optional; }

private:
    std::string m_object_name;
    std::string m_jstr;
    std::string m_action;
    PGMALGO_INFO_PROC* m_active = nullptr;
    std::unique_ptr<PGMALGO_INFO_PROC> m_current;
    std::map<std::string, std::string> m_actions;
    std::map<std::string, std::vector<std::string>> m_optional;
};

// The STAPL identifiers of one file: names of objects, procedures and
// variables map to short identifiers ("U1", "U2" ...), the same name always
// to the same identifier until clear_jstr (at the start and end of a file).
class PGMALGO_DYN_JSTR {
public:
    static PGMALGO_DYN_JSTR& get_instance();
    // The identifier of a name, registered on first use.
    std::string register_jstr(const std::string& name);
    // The identifier of a flash datum of an element (same arguments, same
    // identifier within a run).
    std::string get_flash_jstr(const std::string& kind, uint32_t element_index, uint32_t flash_index);
    // The identifier of one flash array: base name, element position, flash
    // index and a partition or chunk index (0xFFFFFFFF: the flash's tables).
    std::string get_flash_jstr(const std::string& kind, uint32_t element_index, uint32_t flash_index, uint32_t index);
    // The identifier of a name, or "" when it was not registered.
    std::string find_jstr(const std::string& name) const;
    void clear_jstr();
    // Writes the registry (identifier and name, one a line) to the stream
    // and returns the number of entries.
    size_t output(std::ostream& out) const;

private:
    std::map<std::string, std::string> m_names;
    uint32_t m_next = 1;
};
