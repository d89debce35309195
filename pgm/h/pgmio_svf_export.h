// The SVF writer: one Serial Vector Format file that drives a whole JTAG
// chain through one operation (program, verify or a silicon-ID check), its
// statement writer, TCK frequency and clock arithmetic, chain-wide scans and
// the generic vector steps, and its enumerations.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pgmio_pcf_data_export.h"

class FIO_PATH;
class PGM_BIT_ARRAY;
class PGM_CHAIN_ELEMENT;
class PGMIO_JTAG_UNI_ENGINE;
class PGMIO_SVF_SFL;
class PGMIO_INTERNAL_FLASH_CONSTANTS;
class PGMIO_JTAG_CONSTANTS;
class DIZ_IVOICE;

// Programming voltage of SVF and STAPL output.
enum SVFE_PROG_VOLTAGE : uint32_t {
    SVFE_PROG_VOLTAGE_1_5V = 0,
    SVFE_PROG_VOLTAGE_1_8V = 1,
    SVFE_PROG_VOLTAGE_2_5V = 2,
    SVFE_PROG_VOLTAGE_3_3V = 3,
    SVFE_PROG_VOLTAGE_5_0V = 4
};

// The operation an SVF file performs.
enum SVFE_OPERATION : uint32_t { SVFE_OP_PROGRAM = 0, SVFE_OP_VERIFY = 3, SVFE_OP_SILICON_ID = 4 };

// Statement kinds of the statement writer.
enum SVFE_STATEMENT : uint32_t {
    SVFE_ENDDR = 0,
    SVFE_ENDIR = 1,
    SVFE_TRST = 2,
    SVFE_HDR = 3,
    SVFE_HIR = 4,
    SVFE_SDR = 5,
    SVFE_SIR = 6,
    SVFE_TDR = 7,
    SVFE_TIR = 8,
    SVFE_RUNTEST = 9,
    SVFE_RUNTEST2 = 10,
    SVFE_STATE = 11,
    SVFE_COMMENT = 12
};

// Lowers *max_text to the highest TCK frequency that the chain's devices
// allow ("0" when two devices need different fixed frequencies).
void pgmio_get_max_tck_frequency(std::vector<PGM_CHAIN_ELEMENT*>* chain, std::string* max_text);

class PGMIO_SVF;

// The device-family members that the generic vector steps call. The
// word-line CPLD members (TX7, TX7AE) are the writer's own; the others go to
// a test seam or are refused (their algorithms are not part of this library
// yet, and the driver refuses their devices before a file is opened).
#define PGMIO_SVF_FAMILY_MEMBERS(X)        \
    X(svf_tx7_select_wl)                   \
    X(svf_tx7_read_wl)                     \
    X(svf_tx7_program_wl)                  \
    X(svf_tx7_bulk_erase)                  \
    X(svf_tx7_create_silicon_id_vectors)   \
    X(svf_tx7ae_select_wl)                 \
    X(svf_generate_tx7ae_data)             \
    X(svf_tx7ae_bulk_erase)                \
    X(svf_tx7ae_create_silicon_id_vectors) \
    X(svf_tx7ae_security_eeprom)           \
    X(security_eeprom)                     \
    X(krd_select_wl)                       \
    X(krd_bulk_erase)                      \
    X(krd_check_status)                    \
    X(krd_create_silicon_id_vectors)       \
    X(generate_krd_data)                   \
    X(generate_brevako_data)               \
    X(generate_brevako_siid)               \
    X(brevako_bulk_erase)                  \
    X(generate_brevako_pgm_done_data)      \
    X(sfl_bulk_erase)                      \
    X(generate_sfl_data)                   \
    X(generate_sfl_siid)                   \
    X(generate_sfl_enhanced_data)          \
    X(sfl_enhanced_bulk_erase)             \
    X(sfl_enable_4byte_addressing)         \
    X(sfl_program_preparation)             \
    X(sfl_checking_ip_version)             \
    X(generate_sfl_enhanced_siid)          \
    X(load_asc_instruction)                \
    X(program_done_bits)                   \
    X(kron_and_keldravonn_phases)

enum class PGMIO_SVF_MEMBER {
#define PGMIO_SVF_MEMBER_ENUM(name) name,
    PGMIO_SVF_FAMILY_MEMBERS(PGMIO_SVF_MEMBER_ENUM)
#undef PGMIO_SVF_MEMBER_ENUM
};
const char* pgmio_svf_member_name(PGMIO_SVF_MEMBER member);

// What a member call carries: a column or a pulse width (value), a flag,
// and the per-position word pointers and counts of the current column.
struct PGMIO_SVF_MEMBER_CALL {
    PGMIO_SVF_MEMBER member;
    std::int64_t value = 0;
    bool flag = false;
    const std::vector<const std::uint32_t*>* data = nullptr;
    const std::vector<const std::uint32_t*>* masks = nullptr;
    const std::vector<std::uint32_t>* counts = nullptr;
};

class PGMIO_SVF_FAMILY_SEAM {
public:
    virtual ~PGMIO_SVF_FAMILY_SEAM() = default;
    virtual bool call(PGMIO_SVF& writer, const PGMIO_SVF_MEMBER_CALL& call) = 0;
};

class PGMIO_SVF : public PGMIO_PCF_DATA {
public:
    PGMIO_SVF(SVFE_OPERATION operation, bool blank_check, long tck_frequency, SVFE_PROG_VOLTAGE voltage,
              bool skip_sram_configuration);
    PGMIO_SVF(const PGMIO_SVF&) = delete;
    PGMIO_SVF& operator=(const PGMIO_SVF&) = delete;
    ~PGMIO_SVF() override;
    using PGMIO_PCF_DATA::generate_krd_data;
    using PGMIO_PCF_DATA::load_dr;
    using PGMIO_PCF_DATA::read_bytes_on_column;
    using PGMIO_PCF_DATA::read_dr;

    // ---- The driver
    // Writes the SVF file for the chain (elements in vector order) at the
    // requested TCK frequency ("10Mhz", ...). The file appears only when the
    // run succeeds; the chain is the caller's and is restored.
    bool create_output_file(std::vector<PGM_CHAIN_ELEMENT*>* chain, std::string frequency, const FIO_PATH& output);
    bool initial_check();
    bool open_output_file();

    // ---- Statements
    void create_statement(SVFE_STATEMENT kind, const char* argument, char* comment);
    void create_statement(SVFE_STATEMENT kind, std::uint32_t n_bits, const std::uint8_t* tdi, const std::uint8_t* tdo,
                          const std::uint8_t* mask, const std::uint8_t* smask, char* comment);
    void create_statement(SVFE_STATEMENT kind, const char* run_state, std::uint32_t clocks, const char* end_state,
                          char* comment);
    void create_statement(SVFE_STATEMENT kind, std::uint32_t n_states, const char* const* states, char* comment);
    void create_statement(SVFE_STATEMENT kind, char* comment);
    void runtest(const char* run_state, std::uint32_t microseconds, const char* end_state, char* comment);
    void write_legal_msg(const char* prefix);
    void banner(const std::string& title);
    void title_line(const std::string& title);

    // ---- Frequency and clocks
    bool check_tck_frequency(const std::string& requested, const std::string& maximum);
    std::uint32_t compute_n_tcks(std::uint32_t microseconds) const;
    std::uint64_t compute_qword_n_tcks(std::uint64_t microseconds) const;
    // A wait of any length at IDLE: RUNTEST statements of at most
    // 2147483647 clocks each.
    void runtest_long(std::uint64_t microseconds, char* comment);
    static std::uint32_t convert_frequency_string_to_uint(std::string text);
    static std::string convert_uint_to_frequency_string(long hz);
    static std::uint32_t convert_svfe_op_to_pgm_op_mask(SVFE_OPERATION operation, bool blank_check);

    // ---- Chain scans (positions: 0 is the last element of the chain)
    bool load_ir(std::uint32_t code, std::uint32_t wait_us, char* comment, std::int32_t target, bool flag);
    bool load_dr(const std::uint32_t* n_bits, const std::uint8_t* const* tdi, char* comment);
    bool read_dr(const std::uint32_t* n_bits, const std::uint8_t* const* tdo, const std::uint8_t* const* mask,
                 char* comment);
    bool swap_dr(const std::uint32_t* n_bits, const std::uint8_t* const* tdi, const std::uint8_t* const* tdo,
                 const std::uint8_t* const* mask, char* comment);
    bool advance_dr(std::uint32_t n_bits, bool ones, char* comment);
    std::uint32_t make_last_to_first_shift_stream(const std::vector<PGM_BIT_ARRAY*>& arrays,
                                                  std::vector<std::uint8_t>& out);
    std::uint32_t make_first_to_last_shift_stream(const std::vector<PGM_BIT_ARRAY*>& arrays,
                                                  std::vector<std::uint8_t>& out);
    std::uint32_t make_first_to_last_shift_stream(const std::vector<PGM_BIT_ARRAY*>& tdi_arrays,
                                                  std::vector<std::uint8_t>& tdi_out,
                                                  const std::vector<PGM_BIT_ARRAY*>& tdo_arrays,
                                                  std::vector<std::uint8_t>& tdo_out);
    std::uint32_t make_tdo_stream(const std::vector<PGM_BIT_ARRAY*>& arrays, std::vector<std::uint8_t>& out);
    bool load_counter_value(const std::vector<PGM_BIT_ARRAY*>& arrays, bool first);
    bool load_data_shift_instruction(const std::vector<PGM_BIT_ARRAY*>& arrays);
    static std::uint32_t svf_msb_pos(std::uint32_t value);

    // ---- Generic vector steps
    bool create_verify_vectors() override;
    bool create_program_vectors() override;
    bool create_vectors() override;
    bool create_blank_check_vectors();
    bool create_silicon_id_vectors();
    bool create_clamp_vector();
    bool bulk_erase(std::uint32_t erase_pulse);
    bool set_column_address(std::int32_t column);
    bool program_bytes_on_column(const std::vector<const std::uint32_t*>& data,
                                 const std::vector<std::uint32_t>& counts);
    bool read_bytes_on_column(const std::vector<const std::uint32_t*>& data,
                              const std::vector<const std::uint32_t*>& masks, const std::vector<std::uint32_t>& columns,
                              const std::vector<std::uint32_t>& counts);
    bool program_done();

    // ---- Configuration PROMs: KRD (mode 16)
    bool krd_select_wl(std::int32_t wl);
    bool krd_bulk_erase(std::uint32_t erase_pulse_ms);
    bool krd_check_status();
    bool generate_krd_data(bool program);
    bool krd_create_silicon_id_vectors();
    std::uint32_t krd_read_instruction() const;
    void krd_load_address(std::int32_t wl);
    // The done bits of the KRD PROMs.
    bool configuration_prom_done_bits();
    // The DRESKAN PROMs as the programmer's algorithm drives them: the
    // command set, silicon IDs and erase blocks come from each device's
    // programming record, the plain PROMs first, then those behind a
    // controller.
    bool create_dreskan_record_vectors();
    // A DRESKAN PROM element whose record carries what those vectors need.
    static bool dreskan_record_complete(const PGM_CHAIN_ELEMENT& element);

    // ---- Flash CPLDs: BREVAKO (mode 64). Positions as in the scans; the
    // take-part flag is the element's operation word.
    bool shift_brevako_addr(const std::vector<std::uint32_t>& addresses, const std::vector<std::uint32_t>& lengths);
    bool generate_brevako_shift_data(std::uint32_t n_steps, const std::vector<const std::uint8_t*>& data,
                                     const std::vector<std::uint32_t>& starts,
                                     const std::vector<std::uint32_t>& counts, bool done_pass);
    bool generate_brevako_data();
    bool generate_brevako_pgm_done_data();
    bool generate_brevako_siid();
    bool brevako_bulk_erase(std::uint32_t erase_pulse_ms);

    // ---- SRAM FPGAs configured over JTAG (mode 4): one device at a time with
    // its CONF_DONE check, then one start-up for all.
    bool generate_kron_data();
    void generate_kron_startup_data();
    // The configuration, CONF_DONE-read and start-up instructions of an SRAM
    // FPGA, from its records.
    static std::uint32_t sram_config_code(const PGM_CHAIN_ELEMENT& element);
    static std::uint32_t sram_check_code(const PGM_CHAIN_ELEMENT& element);
    static std::uint32_t sram_startup_code(const PGM_CHAIN_ELEMENT& element);

    // ---- Flash-based FPGAs: KELDRAVONN (mode 1024). Per-position vectors
    // are indexed by position; the operation word of each element selects it.
    enum KDV_OPERATION : int { KDV_BLANK_CHECK = 0, KDV_PROGRAM = 1, KDV_VERIFY = 2 };
    bool create_keldravonn_vectors();
    bool create_keldravonn_operation_vector(KDV_OPERATION op, const char* block,
                                            const std::vector<std::uint32_t>& addresses,
                                            const std::vector<std::uint32_t>& sizes, std::uint32_t largest);
    void create_keldravonn_address_vector(const std::vector<std::uint32_t>& addresses, std::uint32_t bit_offset);
    void create_keldravonn_dsm_verify_vector();
    void create_keldravonn_start_up_vector();
    void read_keldravonn_idcode();
    void verify_kdv_fid(bool unused, std::uint32_t active);
    // The feature word of a device with the flash width: its byte address,
    // expected value and mask (mask 0: not checked). False for a width other
    // than 64 or 128. The STAPL writer's flash data use it as well.
    static bool kdv_feature_word(const DIZ_IVOICE& device, std::uint32_t width, std::uint32_t& address,
                                 std::uint32_t& value, std::uint32_t& mask);
    void program_kdv_kron_data();
    void intosc_bypass(bool after);
    bool reconfigure_iocsr();
    // True while clamp data of KELDRAVONN devices waits for the start-up.
    bool has_keldravonn_clamp() const { return !m_clamp_bits.empty(); }

    // ---- Design-security keys: SRAM FPGA families (mode 256) and KELDRAVONN
    // (mode 2048). False (message posted) when an element lacks its key data.
    bool generate_ekp_data();
    bool generate_ekp_keldravonn_data();

    // ---- State the family members and the tests read and set
    // Phase flags of the base: silicon ID, security bit, bulk erase, ISP
    // transition, done bit.
    enum PHASE : unsigned { PHASE_SILICON_ID, PHASE_SECURITY, PHASE_BULK_ERASE, PHASE_ISP_TRANSITION, PHASE_DONE_BIT };
    void set_phase(PHASE phase, bool on) { m_option_flags[phase] = on; }
    bool get_phase(PHASE phase) const { return m_option_flags[phase]; }
    void set_svf_mode(std::uint32_t mode) { m_operation_mask = mode; }
    std::uint32_t get_svf_mode() const { return m_operation_mask; }
    void set_column_register(std::int32_t column) { m_current_column = std::uint32_t(column); }
    std::int32_t get_column_register() const { return std::int32_t(m_current_column); }
    void set_column_count(std::uint32_t count) { m_column_count = count; }
    std::uint32_t get_tck_frequency() const { return std::uint32_t(m_tck_frequency); }
    void set_tck_frequency(std::uint32_t hz) { m_tck_frequency = std::int32_t(hz); }
    std::uint32_t get_program_pulse() const { return m_program_pulse; }
    std::uint32_t get_erase_pulse() const { return m_erase_pulse; }
    std::uint32_t get_program_cycle() const { return m_program_cycle; }
    std::uint32_t get_flash_erase_time() const { return m_flash_erase_time; }
    int get_verify_phase() const { return m_verify_phase; }
    void set_verify_phase(int phase) { m_verify_phase = phase; }
    int get_min_ir_wait() const { return m_min_ir_wait; }
    void set_min_ir_wait(int us) { m_min_ir_wait = us; }
    std::uint32_t get_last_instruction() const { return m_last_instruction; }
    bool is_verify_high_as_well() const { return m_verify_high_as_well; }
    bool is_programming() const { return m_programming; }
    bool is_blank_checking() const { return m_blank_checking; }
    const std::vector<std::uint8_t>& get_bit_pattern(unsigned i) const { return m_bit_patterns[i]; }
    std::uint32_t get_ir_buffer_bits() const { return m_ir_buffer_bits; }
    std::uint32_t get_total_ir_length() const { return m_total_ir_length; }
    std::uint32_t get_total_dr_length() const { return m_total_dr_length; }
    std::uint32_t get_dr_length(std::uint32_t position) const
    {
        return position < m_dr_lengths.size() ? m_dr_lengths[position] : 0;
    }
    // The kind bits of the chain (SVF_KIND_...).
    std::uint32_t get_family_kinds() const { return m_kinds; }
    void set_family_seam(PGMIO_SVF_FAMILY_SEAM* seam) { m_seam = seam; }
    // Uses the chain and writes to out without a driver run (the steps'
    // and the scans' own tests): positions, instruction lengths and
    // one-bit data registers.
    void set_chain(std::vector<PGM_CHAIN_ELEMENT*>* chain, std::ostream* out);

    enum KIND : std::uint32_t {
        SVF_KIND_TX7 = 0x1,
        SVF_KIND_TX9 = 0x2,
        SVF_KIND_TX7AE = 0x4,
        SVF_KIND_KRD = 0x8,
        SVF_KIND_SFL = 0x10,
        SVF_KIND_SRAM = 0x20,
        SVF_KIND_EKP = 0x40,
        SVF_KIND_DRESKAN = 0x80,
        SVF_KIND_TEVII = 0x100,
        SVF_KIND_KELDRAVONN = 0x200,
        SVF_KIND_KELDRAVONN_EKP = 0x400,
        SVF_KIND_UNI_ENGINE = 0x800
    };

private:
    // The serial flash loader's members (pgmio_svf_sfl*.cpp): the result of
    // a loader member, nothing for the others.
    friend class PGMIO_SVF_SFL;
    std::optional<bool> sfl_member(const PGMIO_SVF_MEMBER_CALL& call);
    std::shared_ptr<PGMIO_SVF_SFL> m_sfl;  // per writer: the loader's hub values and per-position data

    void write_runtest_clocks(SVFE_STATEMENT kind, const char* run_state, std::uint64_t clocks, const char* end_state,
                              char* comment);
    bool member(PGMIO_SVF_MEMBER which, std::int64_t value = 0, bool flag = false);
    bool member_column(PGMIO_SVF_MEMBER which, bool flag);
    // The word-line CPLD members (TX7 and TX7AE). Data arrays are per
    // position: word pointers and word counts (and compare masks for reads).
    using WORDS = std::vector<const std::uint32_t*>;
    using COUNTS = std::vector<std::uint32_t>;
    bool svf_tx7_select_wl(std::int32_t wl);
    bool svf_tx7_bulk_erase(std::uint32_t erase_pulse);
    bool svf_tx7_program_wl(const WORDS& data, const COUNTS& counts);
    bool svf_tx7_read_wl(const WORDS& data, const WORDS& masks, const COUNTS& counts);
    bool svf_tx7_create_silicon_id_vectors();
    bool security_eeprom();
    bool svf_tx7ae_select_wl(std::int32_t wl, bool full);
    bool svf_tx7ae_bulk_erase(std::uint32_t erase_pulse);
    // silicon_id: the read is the silicon-ID check (a verify read of WL 1
    // leaves the silicon-ID cells out of its compare).
    bool svf_generate_tx7ae_data(const WORDS& data, const WORDS& masks, const COUNTS& counts, bool programming,
                                 bool silicon_id = false);
    bool svf_tx7ae_create_silicon_id_vectors();
    // The silicon-ID read words (expected and compare mask, G + 80 each) of
    // a TX7AE position; false (posted) when its records carry none.
    bool tx7ae_silicon_id_words(std::uint32_t p, std::vector<std::uint32_t>& expected,
                                std::vector<std::uint32_t>& masks);
    bool svf_tx7ae_security_eeprom();
    bool svf_tx7ae_program_done_bits();
    // Shared helpers of the KRON, KELDRAVONN and key members.
    void title_block(const char* title);
    void raw_line(const std::string& line);
    void clock_line_8192();
    void sdr_bits(const std::vector<bool>& tdi, const std::vector<bool>* tdo, const std::vector<bool>* mask);
    std::vector<bool> kdv_words(const std::vector<std::uint32_t>& per_position, bool active_only = true) const;
    bool kdv_constants(std::uint32_t position, const PGMIO_INTERNAL_FLASH_CONSTANTS** flash,
                       const PGMIO_JTAG_CONSTANTS** jtag);
    // The SRAM FPGA (4), KELDRAVONN entry (1) and phases (1024), and the key
    // phases (2048, 256) of the driver.
    bool phase_by_mode(std::uint32_t mode);
    bool select_wl_by_mode(std::int32_t wl);
    bool program_wl_by_mode(const WORDS& data, const COUNTS& counts);
    bool prepare_positions();
    bool classify(PGM_CHAIN_ELEMENT& element, std::uint32_t position);
    bool enter_programming_mode();
    bool exit_programming_mode();
    bool run_phases();
    bool column_loop();
    void load_column(std::uint32_t column, std::uint32_t kind, int words);
    bool verify_column_loop(bool blank_check);
    void size_buffers();
    bool takes_part(std::uint32_t position, std::uint32_t column) const;
    // A stretch of a scan's bits from bit 0 up: bytes (bit 0 of bytes[0]
    // first; null: a constant run of zeros or of ones).
    struct SCAN_RUN {
        std::uint64_t n_bits;
        const std::uint8_t* bytes;
        bool ones;
    };
    // An SDR of TDI only whose bits are runs, written straight from their
    // sources in chunks (no copy of the whole scan).
    void sdr_runs(std::uint32_t n_bits, const std::vector<SCAN_RUN>& tdi, char* comment);
    void scan_statement(SVFE_STATEMENT kind, std::uint32_t n_bits, const SCAN_RUN* tdi, std::size_t n_tdi,
                        const std::uint8_t* tdo, const std::uint8_t* mask, const std::uint8_t* smask, char* comment);
    void write_hex(const SCAN_RUN* runs, std::size_t n_runs, std::uint32_t n_bits, std::uint32_t& column);
    std::vector<char> m_hex_text;             // the hex writer's block, reused
    std::vector<std::uint8_t> m_scan_chunk;  // scan bytes assembled from runs, reused
    void assemble(std::vector<std::uint8_t>& buffer, const std::uint32_t* n_bits, const std::uint8_t* const* pieces,
                  std::uint32_t* total) const;

    int m_voltage;
    int m_operation;
    bool m_blank_check;
    std::int32_t m_tck_frequency;
    std::uint32_t m_program_pulse = 30;
    std::ostream* m_out = nullptr;  // the output file's stream, or a test's
    std::uint32_t m_last_instruction = 0;
    std::vector<std::vector<std::uint8_t>> m_bit_patterns;
    bool m_verify_high_as_well = false;
    std::uint32_t m_kinds = 0;
    std::string m_endstate;
    int m_min_ir_wait = 5;
    std::string m_run_state = std::string(257, ' ');
    int m_verify_phase = 0;
    std::uint32_t m_erase_pulse = 100;
    std::vector<std::uint8_t> m_mask_cache;
    std::uint32_t m_mask_cache_bits = 0;
    int m_sfl_prepad = 0;
    bool m_sfl_enhanced_ip = false;
    bool m_blank_checking = false;
    bool m_programming = false;
    bool m_reading_columns = false;  // in the column loop of a verify or blank check
    bool m_skip_sram_configuration;

    // The run.
    std::vector<PGM_CHAIN_ELEMENT*>* m_device_chain = nullptr;
    PGMIO_SVF_FAMILY_SEAM* m_seam = nullptr;  // not owned; null: refuse
    std::uint32_t m_column_count = 0;
    std::uint32_t m_program_cycle = 2200;
    std::uint32_t m_flash_erase_time = 0;
    std::uint32_t m_total_ir_length = 0;
    std::uint32_t m_ir_buffer_bits = 0;
    std::uint32_t m_total_dr_length = 0;
    std::vector<std::uint32_t> m_dr_lengths;
    std::vector<bool> m_secured;
    std::vector<std::vector<std::uint8_t>> m_tdi_buffers, m_tdo_buffers;
    std::vector<std::uint8_t> m_ir_buffer, m_dr_buffer, m_mask_buffer, m_ones_buffer, m_zeros_buffer;
    std::unique_ptr<PGMIO_JTAG_UNI_ENGINE> m_engine;
    // The current column of every position (word pointers, column numbers,
    // word counts).
    std::vector<const std::uint32_t*> m_column_data, m_column_masks;
    std::vector<std::uint32_t> m_column_numbers, m_column_counts;
    // Pieces of the clamp scan (per position) and their lengths.
    std::vector<std::vector<std::uint8_t>> m_clamp_pieces;
    std::vector<std::uint32_t> m_clamp_bits;
    // TX7AE switches: a full program sequence on every WL (on unless
    // SVF_USE_AI_FOR_TEV7000B), and the REV0 program instruction.
    bool m_tx7ae_per_wl = true;
    bool m_tx7ae_rev0 = false;
    bool m_ir_without_wait = false;  // the next instruction load writes no RUNTEST
    bool m_tx7ae_select_scanned = false;  // the last TX7AE WL selection loaded the select instruction

public:
    void set_tx7ae_switches(bool per_wl, bool rev0)
    {
        m_tx7ae_per_wl = per_wl;
        m_tx7ae_rev0 = rev0;
    }
    bool get_tx7ae_per_wl() const { return m_tx7ae_per_wl; }
};
