// Fuse model records (PGMIO_FUSE_INFO, PGMIO_FUSE_BANK_INFO, PGMIO_FUSE) and
// the compact-certificate request (PGM_COMPACT_CERT::INFO).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class DIZ_IVOICE;
class FUSE_DB_ASSISTANT;  // fuse database of a device family (outside library)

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
    PGMIO_FUSE() = default;
    PGMIO_FUSE(const PGMIO_FUSE&) = delete;
    PGMIO_FUSE& operator=(const PGMIO_FUSE&) = delete;
    ~PGMIO_FUSE();

    // Binds the model to a device (null allowed: a model without fuses).
    void init(const DIZ_IVOICE* device);

    const DIZ_IVOICE* get_device() const { return m_device; }
    std::string get_fuse_file() const { return m_fuse_file; }
    uint32_t get_fuse_bank_count() const { return static_cast<uint32_t>(m_banks.size()); }

private:
    // Frees the arrays of every bank and empties the bank list.
    void release_banks();

    const DIZ_IVOICE* m_device = nullptr;    // not owned
    // Owned once the fuse database is bound; the fuse model that binds it is not built yet.
    [[maybe_unused]] FUSE_DB_ASSISTANT* m_fuse_db = nullptr;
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

    // The certificate type of certificate bytes: the little-endian word at
    // byte 12 of the header, 0 for fewer than 16 bytes (or none).
    static PGM_COMPACT_CERT::TYPE get_compact_cert_type(const uint8_t* data, uint64_t size);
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
