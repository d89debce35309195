// Fuse model records (PGMIO_FUSE_INFO, PGMIO_FUSE_BANK_INFO, PGMIO_FUSE) and
// the compact-certificate request (PGM_COMPACT_CERT::INFO).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class DIZ_IVOICE;
class FUSE_DB_ASSISTANT;          // fuse database of a device family (outside library)
struct PGMALGO_TRACE_LOG_PACKET;  // one packet of a device trace log (algorithm engine)

// One row group of a fuse bank.
class PGMIO_FUSE_INFO {
public:
    PGMIO_FUSE_INFO(uint32_t bank, uint32_t start_row, uint32_t row_count)
        : m_bank(bank), m_start_row(start_row), m_row_count(row_count)
    {}
    PGMIO_FUSE_INFO(const PGMIO_FUSE_INFO&) = default;
    PGMIO_FUSE_INFO& operator=(const PGMIO_FUSE_INFO&) = default;
    ~PGMIO_FUSE_INFO() {}

    uint32_t get_bank() const { return m_bank; }
    uint32_t get_start_row() const { return m_start_row; }
    uint32_t get_row_count() const { return m_row_count; }

private:
    uint32_t m_bank;
    uint32_t m_start_row;
    uint32_t m_row_count;
};

// One fuse bank with its value array and its write and read masks. The
// record does not own the three arrays: the fuse model does.
class PGMIO_FUSE_BANK_INFO {
public:
    PGMIO_FUSE_BANK_INFO(uint32_t bank, uint32_t start_row, uint32_t row_count, uint8_t* bv, uint8_t* write_mask,
                         uint8_t* read_mask)
        : m_bank(bank),
          m_start_row(start_row),
          m_row_count(row_count),
          m_bv(bv),
          m_write_mask(write_mask),
          m_read_mask(read_mask)
    {}
    PGMIO_FUSE_BANK_INFO(const PGMIO_FUSE_BANK_INFO&) = default;
    PGMIO_FUSE_BANK_INFO& operator=(const PGMIO_FUSE_BANK_INFO&) = default;
    ~PGMIO_FUSE_BANK_INFO() {}

    uint32_t get_bank() const { return m_bank; }
    uint32_t get_start_row() const { return m_start_row; }
    uint32_t get_row_count() const { return m_row_count; }
    uint8_t* get_bv() const { return m_bv; }
    void set_bv(uint8_t* bv) { m_bv = bv; }
    uint8_t* get_write_mask() const { return m_write_mask; }
    void set_write_mask(uint8_t* mask) { m_write_mask = mask; }
    uint8_t* get_read_mask() const { return m_read_mask; }
    void set_read_mask(uint8_t* mask) { m_read_mask = mask; }

private:
    uint32_t m_bank;
    uint32_t m_start_row;
    uint32_t m_row_count;
    uint8_t* m_bv;
    uint8_t* m_write_mask;
    uint8_t* m_read_mask;
};

// The fuse model of one device. It owns the three arrays of every bank in
// its bank list. Copies are refused: a member-wise copy would give the bank
// arrays and the fuse database two owners.
class PGMIO_FUSE {
public:
    // No device, no fuse database, empty fuse-file name, no banks, empty
    // parameter map.
    PGMIO_FUSE();
    PGMIO_FUSE(const PGMIO_FUSE&) = delete;
    PGMIO_FUSE& operator=(const PGMIO_FUSE&) = delete;
    ~PGMIO_FUSE();

    // Binds the model to its device's family fuse database (null: no change).
    void init(const DIZ_IVOICE* device);

    const DIZ_IVOICE* get_device() const { return m_device; }
    std::string get_fuse_file() const { return m_fuse_file; }
    uint32_t get_fuse_bank_count() const { return static_cast<uint32_t>(m_banks.size()); }

    // The bank at position index of the bank list; false, outputs untouched,
    // past the list. The arrays stay the model's.
    bool get_fuse_bank_info(uint32_t index, uint32_t& bank, uint32_t& start_row, uint32_t& row_count, uint8_t** bv,
                            uint8_t** write_mask, uint8_t** read_mask) const;
    // The first bank of the id; false, outputs untouched, when none.
    bool get_fuse_bank_info(uint32_t bank, uint32_t& start_row, uint32_t& row_count, uint8_t** bv, uint8_t** write_mask,
                            uint8_t** read_mask) const;
    // Stores the values of a bank read from a device (bv: row_count * 4
    // bytes from new[], taken over); the number of banks.
    uint32_t set_fuse_bank_info(uint32_t bank, uint32_t start_row, uint32_t row_count, uint8_t* bv);
    // The row groups of the bank at position index (empty past the list).
    std::vector<PGMIO_FUSE_INFO> get_fuse_info_list(uint32_t index) const;
    bool get_fuse_crc_program() const;
    uint32_t get_fuse_security_options() const;
    bool get_user_fuses_info(uint32_t& bank, uint32_t& start_row, uint32_t& row_count) const;
    // PTS counter, PTS counter base and four SVN counters of the fuse file
    // read last (0xFFFFFFFF each when not given); true when one converted.
    bool get_fuse_vab_counters(uint32_t& pts, uint32_t& pts_base, uint32_t& svn0, uint32_t& svn1, uint32_t& svn2,
                               uint32_t& svn3) const;
    // Fuse parameter files (read into the banks, written from them).
    bool read_fuse_file(const std::string& path, bool check);
    bool write_fuse_file(const std::string& path) const;

private:
    // Frees the arrays of every bank and empties the bank list.
    void release_banks();

    const DIZ_IVOICE* m_device = nullptr;  // not owned
    // The bound family's fuse database (replaced by init).
    std::unique_ptr<FUSE_DB_ASSISTANT> m_fuse_db;
    std::string m_fuse_file;
    std::vector<PGMIO_FUSE_BANK_INFO> m_banks;
    std::map<std::string, std::string> m_parameters;
};

// Compact certificates: kinds and the request record.
class PGM_COMPACT_CERT {
public:
    typedef uint32_t TYPE;
    typedef uint32_t SUBTYPE;

    // A compact-certificate request; all numbers 0, all texts empty.
    struct INFO {
        TYPE type = 0;
        SUBTYPE subtype = 0;
        std::string signing_pem_file;
        std::string signing_bky_file;
        std::string bek_file;
        std::string password;
        std::string ccert_file;
        std::string extra_text;
        uint32_t rma_counter = 0;
        int32_t counter_value = 0;
        std::string iv;
        uint64_t cancel_key = 0;
        std::string owner_bky_file;
        std::string id;
        uint32_t pr_slot = 0;
        uint32_t family = 0;
    };
};

// Compact-certificate writer (static functions only).
class PGMIO_COMPACT_CERT_WRITER {
public:
    PGMIO_COMPACT_CERT_WRITER() {}
    PGMIO_COMPACT_CERT_WRITER& operator=(const PGMIO_COMPACT_CERT_WRITER&) { return *this; }
    PGMIO_COMPACT_CERT_WRITER& operator=(PGMIO_COMPACT_CERT_WRITER&&) { return *this; }

    // Builds a certificate and writes it to the path; packets may be null.
    static bool create_compact_cert(std::string path, const PGM_COMPACT_CERT::INFO* info,
                                    const std::vector<PGMALGO_TRACE_LOG_PACKET>* packets);
    // A new certificate (delete[]) and its size; null (size 0) on failure.
    static uint8_t* generate_compact_cert_data(uint32_t& size, const PGM_COMPACT_CERT::INFO* info,
                                               const std::vector<PGMALGO_TRACE_LOG_PACKET>* packets);
    // The certificate type of certificate bytes: the little-endian word at
    // byte 12 of the header, 0 for fewer than 16 bytes (or none).
    static PGM_COMPACT_CERT::TYPE get_compact_cert_type(const uint8_t* data, uint64_t size);
    // The subtype the certificate's content encodes (0 when none).
    static PGM_COMPACT_CERT::SUBTYPE get_compact_cert_subtype(const uint8_t* data, uint32_t size);
    // Whether the certificate's key chain is valid for the device.
    static bool verify_compact_cert_keychain(const DIZ_IVOICE* device, const uint8_t* data, uint32_t size);
    // Writes the PUF activation data read from a device (and, when asked,
    // its attestation certificate) to files.
    static bool create_puf(std::string path, const uint8_t* data, uint32_t size, bool attestation);
};

class FIO_PATH;
class PGMIO_CCF;

// Writes the output file authentication report beside output_path (its
// name from the path's extension operation with "md5" and "sign"): the MD5
// digests of the output file, of the job's single source file (chain 0 of
// page 0) and a cumulative digest over both digest texts. scheme 0 (MD5) is
// the only scheme. False, after a warning, when the job has other than one
// source element or it has no file; false after EPGMIO_FILE_IO_ERROR when the
// report cannot be written.
bool pgmio_write_hash_signature_report(const FIO_PATH& output_path, const PGMIO_CCF* ccf, int scheme);
