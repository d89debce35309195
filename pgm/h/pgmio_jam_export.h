// The STAPL file writer: one STAPL text (.jam) or byte-code (.jbc) file for a
// whole JTAG chain, filled from a template whose control lines choose text
// by the device classes of the chain and call the section generators.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pgmio_pcf_data_export.h"

class FIO_PATH;
class PGM_CHAIN_ELEMENT;
class PGMIO_PCF_FILE_INFO;
class PGMIO_JTAG_UNI_ENGINE;

// Output form of a STAPL run.
enum SVFE_CONVERSION_MODE : std::uint32_t { SVF_JAM_2 = 1, SVF_JBC_2 = 3, SVF_ISC = 5 };

// Operation codes of the vector generators that the array numbers depend on.
enum SVFE_JAM_OPERATION : std::int32_t { SVF_PROGRAM_KEY = 2 };

// Kinds of template lines.
enum SVF_JAM2_STATEMENT_TYPE : int {
    SVF_JAM2_TEXT = 0,
    SVF_JAM2_GENERATE = 1,
    SVF_JAM2_IF = 2,
    SVF_JAM2_ELSE = 3,
    SVF_JAM2_ENDIF = 4,
    SVF_JAM2_ERROR = 5,
    SVF_JAM2_EMPTY = 6
};

// Device-class bits of a chain (the words the template's #IF lines test).
enum PGMIO_JAM_TEMPLATE_FLAG : std::uint32_t {
    JAM_FLAG_TEV7000 = 0x1,
    JAM_FLAG_TEV9000 = 0x2,
    JAM_FLAG_TEV7000AE = 0x4,
    JAM_FLAG_KRD = 0x8,
    JAM_FLAG_KRON = 0x10,
    JAM_FLAG_KRW = 0x20,
    JAM_FLAG_TEVII = 0x40,
    JAM_FLAG_SFL = 0x80,
    JAM_FLAG_EKP = 0x100,
    JAM_FLAG_PFL = 0x200,
    JAM_FLAG_EKC = 0x400,
    JAM_FLAG_EFP = 0x800,
    JAM_FLAG_EKS = 0x1000,
    JAM_FLAG_EKG = 0x2000,
    JAM_FLAG_KELDRAVONN = 0x4000,
    JAM_FLAG_KELDRAVONN_EKP = 0x8000,
    JAM_FLAG_UNI_ENGINE = 0x10000
};

// Compresses length bytes of input into output (at most limit bytes): the
// compressed-array format of STAPL files and byte code. Returns the bytes
// written, 0 for an empty input, 0xFFFFFFFF when the output would pass the
// limit. The window is 8191 bytes for the STAPL modes, 8192 for any other.
std::uint32_t pgmio_jam_compress(const std::uint8_t* input, std::uint32_t length, std::uint8_t* output,
                                 std::uint32_t limit, std::uint32_t conversion_mode);
// The first size bytes of a compressed array as the 6-bit values of its
// text form, in order, each least significant bit first (the last one
// padded with zero bits).
std::vector<std::uint32_t> pgmio_jam_six_bit_values(const std::uint8_t* packed, std::uint32_t size);
// The text of a compressed array: its 6-bit values as the characters
// 0-9, A-Z, a-z, "_" and "@", a line break after every 64th.
std::string pgmio_jam_six_bit_text(const std::uint8_t* packed, std::uint32_t size);
// Bits n_bits - 1 down to 0 of data as hexadecimal digits (the first digit
// takes the bits above the last multiple of 4), a line break after every
// 256th bit.
std::string pgmio_jam_hex_bits_text(const std::uint8_t* data, std::uint32_t n_bits);
// The same texts written to out a block at a time (an array's text never
// lives whole in memory beside its data).
void pgmio_jam_put_six_bit_text(std::ostream& out, const std::uint8_t* packed, std::uint32_t size);
void pgmio_jam_put_hex_bits_text(std::ostream& out, const std::uint8_t* data, std::uint32_t n_bits);

// The bits of a data array as pieces laid end to end, each read least
// significant bit of its first byte first: bytes that stay in place until
// the array is written (the writer's buffer, a chain element's frames) or
// runs of one fill bit. The array writer reads it a block at a time, so that
// a large array is never gathered whole beside its source.
class PGMIO_JAM_ARRAY {
public:
    void add_bits(const std::uint8_t* bytes, std::uint32_t n_bits);
    // Bytes the array keeps for itself (a file's contents, padding).
    void add_owned(std::vector<std::uint8_t> bytes, std::uint32_t n_bits);
    void add_fill(bool one, std::uint32_t n_bits);
    std::uint64_t bit_size() const { return m_bits; }
    // The bytes of an array of one piece of bytes, else null.
    const std::uint8_t* in_place() const;
    // Copies n_bits from bit first on into out (least significant bit
    // first); the bits of the last byte past them, and any past the end of
    // the array, are 0.
    void read(std::uint64_t first, std::uint32_t n_bits, std::uint8_t* out) const;

private:
    struct PIECE {
        std::uint64_t start = 0;
        const std::uint8_t* bytes = nullptr;  // null: a fill
        std::uint32_t n_bits = 0;
        bool one = false;
    };
    std::vector<PIECE> m_pieces;
    std::vector<std::vector<std::uint8_t>> m_owned;
    std::uint64_t m_bits = 0;
};

// Writes the declaration "BOOLEAN " name "[" n_bits "] = " and the array's
// first n_bits bits: compressed (the marker "@" for the STAPL modes, "ACA"
// for any other, then the compressed bytes as 6-bit text) when the
// compressed form of its (n_bits + 7) / 8 bytes is smaller, hexadecimal
// otherwise; then ";\n\n". The compressed text is written as it is made;
// only its start is held until the compressed form is sure to be smaller.
// With beside, the compressed bytes are added to it instead of their text
// (the declaration then ends "@\n;"), and an array that does not compress
// adds its bytes instead of its hexadecimal text (the declaration ends
// "$\n;"), for the byte-code compiler to take them as they are.
void pgmio_jam_put_array(std::ostream& out, const std::string& name, const PGMIO_JAM_ARRAY& array,
                         std::uint32_t n_bits, std::uint32_t conversion_mode,
                         std::vector<std::vector<std::uint8_t>>* beside = nullptr);

class PGMIO_JAM : public PGMIO_PCF_DATA {
public:
    PGMIO_JAM();
    // A writer serves one run and owns its buffers: it is not copied.
    PGMIO_JAM(const PGMIO_JAM&) = delete;
    PGMIO_JAM& operator=(const PGMIO_JAM&) = delete;
    ~PGMIO_JAM() override;

    // Writes the output file for the chain (elements in vector order). The
    // extension of output (.jam, .jbc, either with .gz, or the ISC one)
    // selects the form. The vector holds the writer's dummy elements during
    // the call and is restored before it returns. engine_run: the
    // programming engine writes a byte-code file to play it at once.
    bool create_output_file(std::vector<PGM_CHAIN_ELEMENT*>* chain, const FIO_PATH& output, bool engine_run);
    // Makes the output name a new temporary "JAM*.jam" file.
    bool get_tmp_fname();
    // 31 for the TEV7000AE families, else 0.
    static std::uint32_t get_init_count(const PGM_CHAIN_ELEMENT* element);

    // Options, set before create_output_file.
    void gen_cmp_file(bool on) { m_compress = on; }
    bool is_cmp_file() const { return m_compress; }
    void set_exam_only_file(bool on) { m_exam_only = on; }
    bool is_exam_only_file() const { return m_exam_only; }
    void set_blank_check_only_file(bool on) { m_blank_check_only = on; }
    bool is_blank_check_only_file() const { return m_blank_check_only; }
    void set_exam_device_index(std::uint32_t index) { m_exam_device_index = index; }
    void set_page1_addr(std::uint32_t address) { m_page1_address = address; }
    std::uint32_t get_page1_addr() const { return m_page1_address; }
    void set_rmt_upd_file(const std::string& old_base_file, bool remote);
    bool is_rmt_upd_file() const { return m_remote_update; }
    bool is_local_upd_file() const { return m_local_update; }
    const std::string& get_old_rmt_base_file() const { return m_old_base_file; }
    void set_column_address(std::uint32_t column) { m_current_column = column; }

    // The dummy one-bit stages of PGM_JTAG_CHAIN_EXTRA_BIT_INFO. The insert
    // returns false (chain unchanged, message posted) for a setting that
    // names a device twice or gives two counts of one kind in one entry.
    static bool get_device_chain_with_dummy_jtag_bit(std::vector<PGM_CHAIN_ELEMENT*>*& chain);
    static void delete_device_chain_with_dummy_jtag_bit(std::vector<PGM_CHAIN_ELEMENT*>*& chain);

    // Template language.
    // Fills the template into the output file, or into text when given
    // (the compressed arrays' bytes then go beside it, see m_beside).
    bool jam2_create_file(std::uint32_t flags, PGMIO_JTAG_UNI_ENGINE* engine, std::string* text = nullptr);
    bool jam2_filter(std::uint32_t flags, PGMIO_JTAG_UNI_ENGINE* engine, std::istream& in, std::ostream& out);
    bool jam2_get_statement_type(std::string line, SVF_JAM2_STATEMENT_TYPE* type) const;
    bool jam2_process_generate(std::string line, std::uint32_t flags, PGMIO_JTAG_UNI_ENGINE* engine, std::ostream& out);
    bool jam2_process_if(std::string line, std::uint32_t flags, PGMIO_JTAG_UNI_ENGINE* engine, bool* result) const;
    // The full path of a template ("jam2", "jam2_ic" ...): the folder of
    // progio, unless the environment variable PGMIO_JAM_TEMPLATE_DIR or the
    // setting pgmio_jam_template_dir names another one.
    static std::string get_template_path(const std::string& name);
    // The legal notice as comment lines with the prefix (nothing under
    // pgmio_regtest).
    static void write_legal_msg(std::ostream& out, const std::string& prefix);

    // Arrays.
    void apl_write_buffer();
    // The same declaration for an array of n_bits read from its pieces.
    void apl_write_array(const PGMIO_JAM_ARRAY& array, std::uint32_t n_bits);
    void set_bits(std::uint32_t value, std::uint32_t position, std::uint32_t count);
    void svf_align_data(const std::uint8_t* data, std::uint32_t n_bits);
    static void write_data(std::ostream& out, const std::uint8_t* data, std::uint32_t first, std::uint32_t count);
    static std::uint8_t reverse_byte(std::uint32_t byte);
    // Grows the array buffer by bytes; false when it cannot.
    bool apl_alloc_buffer(std::uint32_t bytes);
    void apl_free_buffer();

    // Sections common to every file.
    void jam2_generate_notes(std::uint32_t flags, std::ostream& out);
    bool jam2_generate_global_data(std::ostream& out);
    bool jam2_generate_temp_data(std::ostream& out);

    // Flash-loader data (pgmio_jam_loader*.cpp): the serial loader (mode
    // 128), the parallel, quad and NAND loaders (mode 512), and the flash
    // database of the device library. The section of a template ("SFL",
    // "PFL"): nothing for other sections.
    std::optional<bool> jam2_generate_loader_section(const std::string& type, std::ostream& out);
    bool generate_sfl_data();
    void generate_sfl_flash_database();
    void generate_sfl_jic_info();
    void generate_sfl_scan_data(std::uint32_t total_bits, std::uint64_t max_pages, const std::uint32_t* pages,
                                std::uint32_t page_bits);
    void generate_enhanced_sfl_scan_data(std::uint64_t max_pages, const std::uint32_t* pages, std::uint32_t page_bits);
    void generate_enhanced_sfl_scan_sector_data(std::uint64_t max_pages, const std::uint32_t* pages,
                                                std::uint32_t page_bits);
    void generate_enhanced_sfl_verify_crc_data(std::uint64_t max_pages, const std::uint32_t* pages,
                                               std::uint32_t page_bits);
    void generate_enhanced_sfl_raw_data(std::uint64_t max_pages, const std::uint32_t* pages, std::uint32_t page_bits);
    void generate_enhanced_sfl_verify_address(std::uint64_t max_pages, std::uint32_t page_bits);
    bool generate_enhanced_sfl_sector_erase_data();
    bool generate_pfl_data();

    // Key data (pgmio_jam_family_keys.cpp): the SRAM FPGA key and fuse
    // arrays (mode 256) and the flash-based family's key records (mode
    // 2048), the volatile key's action ("EKG_ACTION") and the key actions'
    // bodies ("EKG_PROGRAM" the non-volatile key, "EKG_CONFIGURE" the
    // volatile key, "KELDRAVONN_EKP_PROGRAM" the flash-based family's key).
    // The section of a template ("EKG", "KELDRAVONN_EKP", "EKG_ACTION",
    // "EKG_PROGRAM", "EKG_CONFIGURE", "KELDRAVONN_EKP_PROGRAM"): nothing for
    // other sections.
    std::optional<bool> jam2_generate_key_section(const std::string& type, std::ostream& out);
    bool jam2_generate_ekp_data(std::ostream& out);
    bool jam2_generate_ekp_program(std::ostream& out, bool volatile_key);
    bool jam2_generate_keldravonn_ekp_data(std::ostream& out);
    bool jam2_generate_keldravonn_ekp_program(std::ostream& out);
    bool generate_ekp_data();

    // Family data (pgmio_jam_families.cpp): the configuration PROMs (KRD
    // mode 16, DRESKAN mode 32), the flash CPLD family (mode 64), the SRAM
    // configuration (mode 4) and the flash-based family (mode 1024). The
    // section of a template ("KRD", "KRW", "TEVII", "KRON", "KELDRAVONN",
    // "KELDRAVONN_SPEED_MODE"): nothing for other sections.
    std::optional<bool> jam2_generate_family_section(const std::string& type, std::ostream& out);
    bool jam2_generate_krd_data(std::ostream& out);
    bool jam2_generate_dreskan_data(std::ostream& out);
    // The DRESKAN tables from the PROMs' records and images (the STAPL
    // file; pgmio_jam_dreskan.cpp).
    bool jam2_generate_dreskan_prom_data(std::ostream& out);
    bool jam2_generate_tevii_data(std::ostream& out);
    bool jam2_generate_kron_data(std::ostream& out);
    bool jam2_generate_keldravonn_data(std::ostream& out);
    bool jam2_generate_kdv_speed_mode_data(std::ostream& out);
    bool generate_tevii_data();
    bool generate_keldravonn_data();
    // The block type (0-3) of the flash map child that holds the byte range.
    static std::uint32_t keldravonn_check_block_type(const PGM_CHAIN_ELEMENT& element, std::uint32_t address,
                                                     std::uint32_t length);

    // State the section generators and their tests read and set.
    void set_conversion_mode(std::uint32_t mode) { m_conversion_mode = mode; }
    std::uint32_t get_conversion_mode() const { return m_conversion_mode; }
    void set_operation(std::int32_t operation) { m_operation = operation; }
    void set_svf_mode(std::uint32_t mode) { m_svf_mode = mode; }
    std::uint32_t get_svf_mode() const { return m_svf_mode; }
    void set_output_stream(std::ostream* out) { m_out = out; }
    std::uint32_t get_apl_buffer_index() const { return m_apl_buffer_index; }
    void set_apl_buffer_index(std::uint32_t n_bits) { m_apl_buffer_index = n_bits; }
    std::uint32_t get_min_dr_length() const { return m_min_dr_length; }
    bool is_speed_mode() const { return m_speed_mode; }
    // Uses the chain for the sections without a run of create_output_file
    // (the section generators' own tests).
    void set_chain(std::vector<PGM_CHAIN_ELEMENT*>* chain);
    const std::vector<PGM_CHAIN_ELEMENT*>* get_chain() const { return m_device_chain; }
    // Per-position data-register length (writer order: index 0 is the last
    // element of the chain).
    std::uint32_t get_dr_length(std::uint32_t index) const
    {
        return index < m_dr_lengths.size() ? m_dr_lengths[index] : 0;
    }
    std::uint32_t get_total_dr_length() const { return m_total_dr_length; }
    std::uint32_t get_total_ir_length() const { return m_total_ir_length; }

    // Generator state flags that select array numbers.
    enum GEN_STATE : unsigned {
        GEN_SFL_BLANK,
        GEN_SFL_CRC,
        GEN_SFL_RAW,
        GEN_SFL_ENHANCED,
        GEN_SFL_ADDRESS,
        GEN_SFL_SECTOR,
        GEN_SECTOR_RECORD,
        GEN_SECTOR_BLANK,
        GEN_FOUR_BYTE_ADDRESS,
        GEN_PFL_BYPASS,
        GEN_QPFL,
        GEN_QPFL_ADDRESS,
        GEN_SPARE,
        GEN_STATE_COUNT
    };
    void set_gen_state(GEN_STATE state, bool on) { m_gen_state[state] = on; }
    void set_quad_flash_count(std::int32_t count) { m_quad_flash_count = count; }

    // ---- Vector sets and the word-line CPLD sections (data of the
    // TEV7000 and TEV7000AE sections). Per-device arrays run in writer order.
    using WORDS = std::vector<const std::uint32_t*>;
    using COUNTS = std::vector<std::uint32_t>;
    using PGMIO_PCF_DATA::load_dr;
    using PGMIO_PCF_DATA::read_bytes_on_column;
    using PGMIO_PCF_DATA::read_dr;
    bool create_verify_vectors() override;
    bool create_program_vectors() override;
    bool create_vectors() override;
    bool jam2_generate_tx7_data(std::ostream& out);
    bool jam2_generate_tx7ae_data(std::ostream& out);
    bool program_bytes_on_column(const WORDS& data, const COUNTS& counts);
    virtual bool read_bytes_on_column(const WORDS& expected, const WORDS& masks, const COUNTS& first_rows,
                                      const COUNTS& counts);
    // Append one record per device at the array buffer's index; false when
    // the buffer cannot grow.
    virtual bool load_dr(const std::uint32_t* lengths, const std::uint8_t* const* strings);
    bool read_dr(const std::uint32_t* lengths, const std::uint8_t* const* expected, const std::uint8_t* const* masks);
    bool apl_tx7_program_wl(const WORDS& data, const COUNTS& counts);
    bool apl_tx7_read_wl(const WORDS& expected, const WORDS& masks, const COUNTS& counts);
    bool apl_generate_tx7ae_data(const WORDS& data, const COUNTS& counts);
    // One column of the configuration PROMs; false when the buffer cannot grow.
    using PGMIO_PCF_DATA::generate_krd_data;
    bool generate_krd_data(const WORDS& data, const COUNTS& counts);
    bool generate_dreskan_data(const WORDS& data, const COUNTS& counts);
    // The flash CPLD rows of operation 6 (CFM) or 7 (UFM) in writer order.
    bool generate_tevii_scan_data(std::uint64_t total_bits, std::uint32_t n_rows, const COUNTS& rows);
    // The ISP clamp vector of the chain into clamp (two bits per cell of a
    // clamp device, one bit for every other element); false (message
    // posted) when a device's pin states cannot be held.
    bool create_clamp_vector(std::vector<std::uint8_t>& clamp, std::uint32_t& n_bits);
    // The clamp vector made and written as the clamp array (operation 8),
    // its bit count into n_bits; false as create_clamp_vector.
    bool write_clamp_vector(std::uint32_t& n_bits);
    // SRAM configuration data (mode 4): the A174 table, the stripe arrays
    // and the chain's configuration bitstream (A42); false (message posted)
    // when a device's bitstream cannot be made or the override file named
    // by pgm_jam_svf_use_rbf_file cannot be used.
    bool apl_create_configuration_bitstream();
    bool apl_create_stripe_bitstream();
    // The bytes of the file that pgm_jam_svf_use_rbf_file names (empty when
    // the setting is empty); false (message posted) when it cannot be read.
    bool use_ini_bitstream(std::vector<std::uint8_t>& bytes);
    void set_column_count(std::uint32_t count) { m_column_count = count; }
    std::uint32_t get_column_count() const { return m_column_count; }
    void set_isc(bool on) { m_isc = on; }

    // ---- Byte-code conversion and CRC routines
    // Compiles a STAPL file into a new owner-only temporary byte-code file
    // (its path in jbc_path, which the caller removes on every path, also
    // after a failure); source_time receives the STAPL file's time. On a
    // failure the compiler's finding goes to reason when given ("line 9: ...",
    // empty when the compiler gave none).
    static bool convert_jam_to_jbc(FIO_PATH jam_file, std::string& jbc_path, std::int64_t& source_time,
                                   std::string* reason = nullptr);
    // CRC-CCITT (0x1021, most significant bit first) continued from crc.
    static void calculate_crc_ccitt(std::uint16_t& crc, const std::uint8_t* bytes, std::uint32_t count);
    // The data CRC of ISC array rows: bits 0 .. n_bits-1, skipping (and
    // consuming) the listed positions.
    // The IEEE 1532 data file of a one-device chain of the TEV7000AE
    // families: written under a temporary name, renamed once complete.
    bool create_isc_file(const FIO_PATH& output);
    void write_isc_header(std::ostream& out, PGM_CHAIN_ELEMENT* element);
    bool write_isc_data(std::ostream& out, const std::string& name, PGM_CHAIN_ELEMENT* element, bool flag);
    void write_usercode(std::ostream& out, PGM_CHAIN_ELEMENT* element);
    // User-code bit positions of ISC row r (set in data when set is true).
    void mask_usercode_bits(std::uint8_t* data, std::uint32_t row, PGM_CHAIN_ELEMENT* element,
                            std::vector<std::uint32_t>& positions, bool set);
    // Clears the bits of ISC row r whose ignore-mask bit is 0.
    void mask_ignore_location(PGM_CHAIN_ELEMENT* element, std::uint32_t row, std::uint8_t* data);
    // Clears, in the TX7AE register image data, every bit whose ignore-mask
    // word bit is 0 (masks: the WL's ignore-mask words, count of them).
    bool mask_tx7ae_ignore_location(PGM_CHAIN_ELEMENT* element, const std::uint32_t* masks, std::uint32_t count,
                                    std::uint8_t* data);
    // A 10-byte configuration command record: bytes 0-3 second, bytes 4-7
    // first (least significant byte first), byte 8 the instruction code,
    // byte 9 0 for the instruction -1, else 128.
    static void make_command(PGMIO_CONF_DMA_INSTRUCTION instruction, std::uint32_t first, std::uint32_t second,
                             std::uint8_t* record);
    static void calulate_1532_crc(const std::uint8_t* bits, std::uint32_t& crc, std::vector<std::uint32_t>& skip,
                                  std::uint32_t n_bits);
    const std::vector<std::uint8_t>& get_apl_buffer() const { return m_apl_buffer; }

private:
    bool begin_word_line_section(std::uint32_t mode, std::ostream& out);
    // The silicon-ID and security data of a word-line section (names
    // prefixed by prefix); false (message posted) when a device has no
    // silicon-ID records.
    bool write_word_line_checks(std::ostream& out, const char* prefix, bool tx7ae, bool user44_per_wl);
    // A section whose data is the vector set of its mode alone; the
    // operation mask is kept.
    bool write_mode_vectors(std::uint32_t mode, std::ostream& out);
    // DRESKAN block bookkeeping of this writer's data loop: the last written
    // page (-1: none), the open block header and the running total.
    void reset_dreskan_blocks();
    std::int32_t m_dreskan_last_page = -1;
    std::uint32_t m_dreskan_header_at = 0;
    std::uint32_t m_dreskan_block_bits = 0;
    std::uint32_t m_dreskan_total_bits = 0;
    bool load_column(std::uint32_t column, WORDS& data, WORDS& masks, COUNTS& rows, COUNTS& counts);
    std::uint32_t m_column_count = 0;
    // The output file the caller named (the STAPL text of a .jbc run goes
    // to a temporary file first); side files are named after it.
    std::string m_output_file;

    struct RUN_TABLES;
    std::uint32_t array_number() const;
    std::uint32_t array_length() const;
    bool refuse_generate(const std::string& type) const;
    // Page counts of the serial-loader devices by chain index; false after a
    // posted refusal.
    bool sfl_page_counts(std::vector<std::uint32_t>& pages, std::uint64_t& max_pages, std::uint32_t& page_bits);
    // The parallel-loader devices' flash data: false after a posted refusal.
    bool pfl_crc_data(std::uint64_t total_bits, bool wanted);
    void pfl_bypass_page(std::uint64_t total_bits, const std::vector<std::uint32_t>& pages);
    // Fills the array buffer with n_bits bits of bytes, writes the array and frees the buffer.
    void write_array(const std::vector<std::uint8_t>& bytes, std::uint32_t n_bits);
    bool m_v343_written = false;
    // The record of a chain element's device (the second one for the
    // flash-based family); null when it has none.
    const PGMIO_PCF_FILE_INFO* device_record(std::uint32_t chain_index) const;
    // The first record of the flash device behind a serial-flash-loader
    // element.
    static const PGMIO_PCF_FILE_INFO* flash_record(const PGM_CHAIN_ELEMENT& element);
    bool prepare_devices(bool engine_run, PGMIO_JTAG_UNI_ENGINE& engine, std::uint32_t* flags);
    // The bits of an element's SRAM configuration data that the file sends:
    // none for a device that the unified engine configures.
    std::uint32_t sram_configuration_bits(const PGM_CHAIN_ELEMENT& element) const;
    // The elements of the run that the unified engine serves.
    std::vector<const PGM_CHAIN_ELEMENT*> m_engine_elements;
    bool check_files(std::uint32_t* count);
    std::string chain_summary() const;

    std::uint32_t m_conversion_mode = SVF_JAM_2;
    std::int32_t m_operation = 0;
    std::ostream* m_out = nullptr;  // not owned
    std::vector<std::uint8_t> m_apl_buffer;
    // While byte code is compiled from text in memory: the compressed
    // arrays' bytes, in the order of their declarations (not owned).
    std::vector<std::vector<std::uint8_t>>* m_beside = nullptr;
    std::uint32_t m_apl_buffer_index = 0;
    std::string m_old_base_file;
    std::uint32_t m_page1_address = 0xFFFFFFFF;
    std::uint32_t m_exam_device_index = 0;
    bool m_isc = false;
    bool m_remote_update = false;
    bool m_local_update = false;
    bool m_update_page_only = false;
    bool m_compress = true;
    bool m_exam_only = false;
    bool m_blank_check_only = false;
    bool m_header_written = false;
    bool m_gen_state[GEN_STATE_COUNT] = {};
    std::int32_t m_quad_flash_count = 0;
    bool m_speed_mode = false;
    // The checksum flag of the last template fill (per writer).
    bool m_checksum = false;

    // The vector-writer fields of a run.
    std::vector<PGM_CHAIN_ELEMENT*>* m_device_chain = nullptr;  // the caller's
    std::uint32_t m_svf_mode = 16;
    std::uint32_t m_min_dr_length = 32;
    std::vector<std::uint32_t> m_dr_lengths;  // writer order
    std::vector<std::vector<std::uint8_t>> m_tdi_buffers, m_tdo_buffers;
    std::uint32_t m_total_ir_length = 0;
    std::uint32_t m_total_dr_length = 0;
    std::vector<std::uint8_t> m_ir_buffer, m_dr_buffer, m_mask_buffer, m_ones_buffer, m_zeros_buffer;
    // A device of each class bit, for the refusal of a class whose section
    // is not written by this writer.
    std::map<std::uint32_t, std::string> m_class_devices;
};
