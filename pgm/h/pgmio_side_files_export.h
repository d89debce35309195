// Design side files: sensitivity (SEU) records and the sensitivity map, the
// frame-bits generator's programmer-bit overrides of a chain element, and
// the secondary-file writers.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "core_fileio.h"

class PGMIO_BIT_VECTOR;
class PGMIO_CCF;
class PGMIO_FILE_OPTIONS;
class PGMIO_PR_DATA;
class PGMIO_PRESERVATION_DATA;
class PGMIO_BITFIELD;
class PGMIO_PR_MASK;
class PGMIO_REGION_MASK;
class PGMIO_SENSITIVITY_MAP;
class PGMIO_SUPPORTED_FILE;

// A named block of the sensitivity geometry.
class PGMIO_SENSITIVITY_BLOCK {
public:
    uint32_t get_start_row() const { return m_start_row; }
    uint32_t get_start_col() const { return m_start_col; }
    uint32_t get_end_row() const { return m_end_row; }
    uint32_t get_end_col() const { return m_end_col; }
    std::string& get_name() { return m_name; }
    const std::string& get_name() const { return m_name; }

    uint32_t m_start_row = 0;
    uint32_t m_start_col = 0;
    uint32_t m_end_row = 0;
    uint32_t m_end_col = 0;
    std::string m_name;
};

// A rectangle of the sensitivity geometry with its links.
class PGMIO_SENSITIVITY_RECT {
public:
    int32_t get_start_row() const { return m_start_row; }
    int32_t get_start_col() const { return m_start_col; }
    int32_t get_end_row() const { return m_end_row; }
    int32_t get_end_col() const { return m_end_col; }
    std::vector<uint32_t>& get_links() { return m_links; }
    const std::vector<uint32_t>& get_links() const { return m_links; }

    int32_t m_start_row = 0;
    int32_t m_start_col = 0;
    int32_t m_end_row = 0;
    int32_t m_end_col = 0;
    std::vector<uint32_t> m_links;
};

// The rows and columns of a sensitivity scheme.
class PGMIO_SENSITIVITY_SCHEME {
public:
    uint32_t get_rows() const { return m_rows; }
    uint32_t get_cols() const { return m_cols; }

    uint32_t m_rows = 0;
    uint32_t m_cols = 0;
};

// The sensitivity definition of a device (created only as one of its two
// subclasses).
class PGMIO_SENSITIVITY_DEFINITION {
public:
    virtual ~PGMIO_SENSITIVITY_DEFINITION() = default;
    const void* pdb_this_ptr() const { return this; }

protected:
    PGMIO_SENSITIVITY_DEFINITION() = default;
};

class PGMIO_SENSITIVITY_DEFINITION_PCF : public PGMIO_SENSITIVITY_DEFINITION {
public:
    const void* pdb_this_ptr() const { return this; }
};

class PGMIO_SENSITIVITY_DEFINITION_NPCF : public PGMIO_SENSITIVITY_DEFINITION {
public:
    const void* pdb_this_ptr() const { return this; }
};

class PGMIO_SENSITIVITY_BLOCK_DEFINITION {
public:
    const void* pdb_this_ptr() const { return this; }
};

// The bytes of a sensitivity (.smh) map.
class PGMIO_SENSITIVITY_MAP_DATA {
public:
    virtual ~PGMIO_SENSITIVITY_MAP_DATA() = default;
    std::vector<uint8_t>& get_bytes() { return m_bytes; }
    const std::vector<uint8_t>& get_bytes() const { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
};

// The sensitivity map of a chain element: its device name, definition and
// map data. Copies share the data and the definition.
class PGMIO_SENSITIVITY_MAP {
public:
    // An empty map: no device name, no definition, empty data.
    PGMIO_SENSITIVITY_MAP() : m_data(std::make_shared<PGMIO_SENSITIVITY_MAP_DATA>()) {}
    PGMIO_SENSITIVITY_MAP(const PGMIO_SENSITIVITY_MAP&) = default;
    PGMIO_SENSITIVITY_MAP& operator=(const PGMIO_SENSITIVITY_MAP&) = default;
    ~PGMIO_SENSITIVITY_MAP() = default;

    PGMIO_SENSITIVITY_MAP_DATA* get_data() const { return m_data.get(); }
    PGMIO_SENSITIVITY_DEFINITION* get_definition() const { return m_definition.get(); }
    const std::string& get_device_name() const { return m_device_name; }
    void set_device_name(const std::string& name) { m_device_name = name; }

private:
    std::string m_device_name;
    std::shared_ptr<PGMIO_SENSITIVITY_DEFINITION> m_definition;
    std::shared_ptr<PGMIO_SENSITIVITY_MAP_DATA> m_data;
};

// One programmer-bit override: a generator block, a group and an option
// with the value bits forced into them.
struct PGMIO_FBGEN_BIT_ACCESS_ENTRY {
    std::string block_name;
    std::string group_name;
    std::string option_name;
    std::vector<uint8_t> value;  // (n_bits + 7) / 8 bytes, least significant bit first
    uint32_t n_bits = 0;
};

// The programmer-bit overrides of one chain element, in the order they were
// added; owned by the element.
class PGMIO_FBGEN_BIT_ACCESS {
public:
    PGMIO_FBGEN_BIT_ACCESS() = default;
    PGMIO_FBGEN_BIT_ACCESS(const PGMIO_FBGEN_BIT_ACCESS&) = delete;
    PGMIO_FBGEN_BIT_ACCESS& operator=(const PGMIO_FBGEN_BIT_ACCESS&) = delete;
    ~PGMIO_FBGEN_BIT_ACCESS() = default;

    std::vector<std::unique_ptr<PGMIO_FBGEN_BIT_ACCESS_ENTRY>>& get_entries() { return m_entries; }
    const std::vector<std::unique_ptr<PGMIO_FBGEN_BIT_ACCESS_ENTRY>>& get_entries() const { return m_entries; }
    void add_entry(std::unique_ptr<PGMIO_FBGEN_BIT_ACCESS_ENTRY> entry)
    {
        if (entry) m_entries.push_back(std::move(entry));
    }

private:
    std::vector<std::unique_ptr<PGMIO_FBGEN_BIT_ACCESS_ENTRY>> m_entries;
};

// Writers of a design's secondary files (static functions only).
class PGMIO_ASSEMBLER_SCRIBE {
public:
    PGMIO_ASSEMBLER_SCRIBE() {}
    PGMIO_ASSEMBLER_SCRIBE& operator=(const PGMIO_ASSEMBLER_SCRIBE&) { return *this; }
    PGMIO_ASSEMBLER_SCRIBE& operator=(PGMIO_ASSEMBLER_SCRIBE&&) { return *this; }

    // Writes nothing.
    static void write_all_secondary_files(const FIO_PATH& /*output*/, const std::string& /*device_name*/,
                                          const PGMIO_FILE_OPTIONS* /*options*/, const PGMIO_SENSITIVITY_MAP* /*map*/,
                                          const PGMIO_PR_DATA* /*pr_data*/,
                                          const PGMIO_PRESERVATION_DATA* /*preservation*/,
                                          const std::vector<std::string>& /*texts*/)
    {}

    // The design-flow entry: reads the design's SRAM object file and writes
    // every file the options request beside it (output base path: the path
    // less its extension).
    static void write_all_files(const FIO_PATH& sof_path, const std::string& device_name,
                                PGMIO_FILE_OPTIONS* options, std::vector<std::string>* receipt);
    // Writes every file the options request for the image (may be null: only
    // the option adjustments). The options are changed as the writing
    // decides; the map, PR data and preservation data are optional.
    static void write_all_files(const FIO_PATH& output_base, PGMIO_BITFIELD* image, const std::string& device_name,
                                PGMIO_FILE_OPTIONS* options, PGMIO_SENSITIVITY_MAP* map, const PGMIO_PR_DATA* pr_data,
                                const PGMIO_PRESERVATION_DATA* preservation, std::vector<std::string>* receipt);
    // The LSB-first CRC-32 (polynomial 0xC8DF352F reflected, initial value
    // 0x80000000) of a whole file: the identity of a static PR region.
    static uint32_t calculate_crc32_for_a_given_file(const FIO_PATH& path);
    // Drops requested configuration-device outputs (POF, RBF, DAT, HEX, TTF)
    // that the device does not support, with a warning each; true when any
    // configuration-device output remains.
    static bool continue_for_create_bitstream(const PGMIO_BITFIELD* image, PGMIO_FILE_OPTIONS* options,
                                              const PGMIO_SUPPORTED_FILE* supported);

    // Reads any programming file without referrer, messages on; on success
    // the image gets the MEAB column reversal of its device. The outputs
    // that are given receive what the read created (the caller deletes it).
    static bool read_pof(const FIO_PATH& path, PGMIO_BITFIELD** image, PGMIO_SENSITIVITY_MAP** sensitivity_map,
                         PGMIO_PR_MASK** pr_mask, PGMIO_REGION_MASK** region_mask, std::string* device_name);
    // Writes the secondary files of a partial-reconfiguration mask settings
    // file through a one-page conversion job.
    static void write_pmsf_secondary_file(const FIO_PATH& pmsf_path, const std::string& output_path,
                                          const PGMIO_FILE_OPTIONS& options, bool first_switch, bool second_switch);
};

// Fault-injection file writer (static functions only).
class PGMIO_FIF_INTERFACE {
public:
    PGMIO_FIF_INTERFACE() {}
    PGMIO_FIF_INTERFACE& operator=(const PGMIO_FIF_INTERFACE&) { return *this; }
    PGMIO_FIF_INTERFACE& operator=(PGMIO_FIF_INTERFACE&&) { return *this; }

    // Writes the fault-injection file of the job's single device beside
    // path (extension "fif" unless it holds "fif") from its bitstream list
    // (the vectors stay the caller's) and the CRC-32 of its raw binary file.
    // False after a posted message when the file cannot be made.
    static bool pgmio_fif_write(FIO_PATH& path, std::deque<PGMIO_BIT_VECTOR*> list, PGMIO_CCF* ccf, uint32_t rbf_crc);
};

// Test-image writer (static functions only).
class PGMIO_TE_IMG {
public:
    PGMIO_TE_IMG() {}
    PGMIO_TE_IMG& operator=(const PGMIO_TE_IMG&) { return *this; }
    PGMIO_TE_IMG& operator=(PGMIO_TE_IMG&&) { return *this; }
};
