// Option values of a conversion: output flags, addresses, clock frequency and
// divisor, configuration scheme, remote-update and SVF options, and the
// device option-register values (PGMIO_OPTION) that the bitstream builder
// writes into the option bits.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "devdb_options.h"
#include "pgmio_jtag_info_export.h"
#include "pgmio_option_enums.h"

// One option-register value: an option field and its bits, least
// significant bit first.
class PGMIO_OPTION {
public:
    PGMIO_OPTION(const PGMIO_OPTION& other);
    // A copy of the array.
    PGMIO_OPTION(PGMIO_PCF_OPTIONS_ENUM option, const PGM_BIT_ARRAY& value);
    // The low n_bits (at most 32) of value.
    PGMIO_OPTION(PGMIO_PCF_OPTIONS_ENUM option, unsigned long value, unsigned n_bits);
    // n_bits bits of data.
    PGMIO_OPTION(PGMIO_PCF_OPTIONS_ENUM option, const unsigned char* data, unsigned n_bits);
    // One bit (n_bits must be 1).
    PGMIO_OPTION(PGMIO_PCF_OPTIONS_ENUM option, bool value, unsigned n_bits);
    ~PGMIO_OPTION();

    PGMIO_OPTION& operator=(const PGMIO_OPTION& other);   // option and value
    PGMIO_OPTION& operator=(const PGM_BIT_ARRAY& value);  // value only
    PGMIO_OPTION& operator=(unsigned long value);         // value becomes 32 bits
    PGMIO_OPTION& operator=(bool value);                  // value becomes 1 bit

    // True when any bit of the value is 1.
    operator bool() const;
    // The first 32 bits of the value, masked to the bit count below 32.
    operator unsigned long() const;
    operator PGM_BIT_ARRAY() const { return m_value; }
    // A stand-alone bit holding the negation of bit 0 (true for no bits).
    PGM_BIT operator!() const;

    PGMIO_PCF_OPTIONS_ENUM get_option() const { return m_option; }
    void set_option(PGMIO_PCF_OPTIONS_ENUM option) { m_option = option; }
    unsigned n_bits() const { return m_value.n_bits(); }
    const PGM_BIT_ARRAY& get_value() const { return m_value; }

    // Kept for callers of the exported interface; they change nothing. The
    // value is replaced through the assignments.
    void set_data(const PGM_BIT_ARRAY&) {}
    void set_data(unsigned long, unsigned) {}
    void set_data(const unsigned char*, unsigned) {}

private:
    PGMIO_PCF_OPTIONS_ENUM m_option;
    PGM_BIT_ARRAY m_value;
};

// Remote-update options: a byte, three flags and a 32-bit size of the
// existing data in bits; all 0 by default.
class PGMIO_RU_OPTIONS {
public:
    PGMIO_RU_OPTIONS() : m_value(0), m_flag_0(0), m_flag_1(0), m_flag_2(0), m_data_size(0) {}

    void set(unsigned char value, bool flag_0, bool flag_1, bool flag_2, unsigned data_size)
    {
        m_value = value;
        m_flag_0 = flag_0;
        m_flag_1 = flag_1;
        m_flag_2 = flag_2;
        m_data_size = data_size;
    }
    unsigned char get_value() const { return m_value; }
    bool get_flag_0() const { return m_flag_0; }
    bool get_flag_1() const { return m_flag_1; }
    bool get_flag_2() const { return m_flag_2; }
    unsigned get_data_size() const { return m_data_size; }

private:
    unsigned char m_value;
    unsigned char m_flag_0 : 1;
    unsigned char m_flag_1 : 1;
    unsigned char m_flag_2 : 1;
    unsigned m_data_size;
};

// SVF options: m_not_set is 1 until options are set.
struct PGMIO_SVF_OPTIONS {
    unsigned m_not_set = 1;
    int m_operation = 0;
    int m_voltage = 0;
    unsigned m_tck_frequency = 0;  // Hz
    bool m_blank_check = false;
    bool m_second_flag = false;

    bool is_set() const { return m_not_set == 0; }
    int get_operation() const { return m_operation; }
    int get_voltage() const { return m_voltage; }
    unsigned get_tck_frequency() const { return m_tck_frequency; }
    bool get_blank_check() const { return m_blank_check; }
    bool get_second_flag() const { return m_second_flag; }
};

// A frequency given as text with a unit ("10 MHz", "100 kHz").
class PGMIO_FREQUENCY {
public:
    explicit PGMIO_FREQUENCY(std::string frequency) : m_frequency(std::move(frequency)) {}
    PGMIO_FREQUENCY(const PGMIO_FREQUENCY&) = default;
    PGMIO_FREQUENCY(PGMIO_FREQUENCY&&) = default;
    PGMIO_FREQUENCY& operator=(const PGMIO_FREQUENCY&) = default;
    PGMIO_FREQUENCY& operator=(PGMIO_FREQUENCY&&) = default;
    ~PGMIO_FREQUENCY() = default;

    // The frequency in MHz, rounded to two decimals; 0 for text that names
    // no frequency.
    double get_freq_in_mhz() const;
    double get_freq_in_khz() const { return get_freq_in_mhz() * 1000.0; }
    // True when the frequency is above 0 and not above max_mhz.
    bool check_valid_freq(double max_mhz) const;

    const std::string& get_text() const { return m_frequency; }

private:
    std::string m_frequency;
};

// The option values of one conversion. Owns its option-register values.
// Copies are refused: nothing copies a set of options, and a member-wise
// copy would give each option two owners.
class PGMIO_FILE_OPTIONS {
public:
    PGMIO_FILE_OPTIONS();
    PGMIO_FILE_OPTIONS(const PGMIO_FILE_OPTIONS&) = delete;
    PGMIO_FILE_OPTIONS& operator=(const PGMIO_FILE_OPTIONS&) = delete;
    virtual ~PGMIO_FILE_OPTIONS();

    // ---- option-register values
    // A copy of the first value of that option; option 0 with one 0 bit
    // when the option was never set.
    PGMIO_OPTION get_option_value(PGMIO_PCF_OPTIONS_ENUM option) const;
    // Replaces the option's value (32 bits, or 1 bit for a bool), or appends
    // the option when it is not yet in the list.
    void set_option_value(PGMIO_PCF_OPTIONS_ENUM option, unsigned long value);
    void set_option_value(PGMIO_PCF_OPTIONS_ENUM option, unsigned int value)
    {
        set_option_value(option, static_cast<unsigned long>(value));
    }
    void set_option_value(PGMIO_PCF_OPTIONS_ENUM option, int value)
    {
        set_option_value(option, static_cast<unsigned long>(static_cast<unsigned>(value)));
    }
    void set_option_value(PGMIO_PCF_OPTIONS_ENUM option, bool value);

    void set_data_width(unsigned long value) { set_option_value(PGMIO_PCF_OPT_DATA_WIDTH, value); }
    void set_prog_res(bool on) { set_option_value(PGMIO_PCF_OPT_PROG_RES, on); }
    void set_use_internal_clock(bool on) { set_option_value(PGMIO_PCF_OPT_USE_INTERNAL_CLOCK, on); }
    void set_use_external_clock(bool on) { set_option_value(PGMIO_PCF_OPT_USE_EXTERNAL_CLOCK, on); }
    void set_eprom_jtag_code(unsigned long code) { set_option_value(PGMIO_PCF_OPT_EPROM_JTAG_CODE, code); }
    // The JTAG user code stored by set_eprom_jtag_code (option 10).
    unsigned long get_eprom_jtag_code() const;
    void set_low_voltage(bool on) { set_option_value(PGMIO_PCF_OPT_LOW_VOLTAGE, on); }
    void set_sclkdiv(unsigned long value) { set_option_value(PGMIO_PCF_OPT_SCLKDIV, value); }
    void set_cclkdiv(unsigned long value) { set_option_value(PGMIO_PCF_OPT_CCLKDIV, value); }
    void set_cclkdiv15(bool on) { set_option_value(PGMIO_PCF_OPT_CCLKDIV15, on); }
    void set_cclkdiv25(bool on) { set_option_value(PGMIO_PCF_OPT_CCLKDIV25, on); }
    void set_use_compression(bool on) { set_option_value(PGMIO_PCF_OPT_USE_COMPRESSION, on); }
    void set_clock_frequency_bits(unsigned long bits) { set_option_value(PGMIO_PCF_OPT_CLOCK_FREQUENCY_BITS, bits); }

    // ---- output files
    bool create_pof_file() const { return m_create_pof_file; }
    void set_create_pof_file(bool on) { m_create_pof_file = on; }
    bool create_pld_pof_file() const { return m_create_pld_pof_file; }
    void set_create_pld_pof_file(bool on) { m_create_pld_pof_file = on; }

    void get_configuration_eprom(std::string& out) const { out = m_configuration_eprom; }
    void set_configuration_eprom(const std::string& name) { m_configuration_eprom = name; }
    void get_hps_file_names(std::string& out) const { out = m_hps_file_names; }
    void set_hps_file_names(const std::string& names) { m_hps_file_names = names; }

    bool is_increment_jtag_eprom() const { return m_increment_jtag_eprom; }
    void set_increment_jtag_eprom(bool on) { m_increment_jtag_eprom = on; }
    bool is_disable_confdone_eprom() const { return m_disable_confdone_eprom; }
    void set_disable_confdone_eprom(bool on) { m_disable_confdone_eprom = on; }
    bool create_ttf_file() const { return m_create_ttf_file; }
    void set_create_ttf_file(bool on) { m_create_ttf_file = on; }
    bool create_rbf_file() const { return m_create_rbf_file; }
    void set_create_rbf_file(bool on) { m_create_rbf_file = on; }
    bool create_fif_file() const { return m_create_fif_file; }
    void set_create_fif_file(bool on) { m_create_fif_file = on; }
    bool create_dat_file() const { return m_create_dat_file; }
    void set_create_dat_file(bool on) { m_create_dat_file = on; }
    bool create_pfl_file() const { return m_create_pfl_file; }
    void set_create_pfl_file(bool on) { m_create_pfl_file = on; }
    bool create_jam_file() const { return m_create_jam_file; }
    void set_create_jam_file(bool on) { m_create_jam_file = on; }

    bool create_jbc_file() const { return m_create_jbc_file; }
    void set_create_jbc_file(bool on) { m_create_jbc_file = on; }
    bool create_svf_file() const { return m_create_svf_file; }
    void set_create_svf_file(bool on) { m_create_svf_file = on; }
    bool create_isc_file() const { return m_create_isc_file; }
    void set_create_isc_file(bool on) { m_create_isc_file = on; }
    bool create_krds_bin_file() const { return m_create_krds_bin_file; }
    void set_create_krds_bin_file(bool on) { m_create_krds_bin_file = on; }
    bool create_hiof_file() const { return m_create_hiof_file; }
    void set_create_hiof_file(bool on) { m_create_hiof_file = on; }
    bool create_ppb_file() const { return m_create_ppb_file; }
    void set_create_ppb_file(bool on) { m_create_ppb_file = on; }
    bool create_signature_file() const { return m_create_signature_file; }
    void set_create_signature_file(bool on) { m_create_signature_file = on; }
    bool create_cfg_jam_file() const { return m_create_cfg_jam_file; }
    void set_create_cfg_jam_file(bool on) { m_create_cfg_jam_file = on; }

    bool create_cfg_jbc_file() const { return m_create_cfg_jbc_file; }
    void set_create_cfg_jbc_file(bool on) { m_create_cfg_jbc_file = on; }
    bool create_cfg_svf_file() const { return m_create_cfg_svf_file; }
    void set_create_cfg_svf_file(bool on) { m_create_cfg_svf_file = on; }
    bool create_cfg_isc_file() const { return m_create_cfg_isc_file; }
    void set_create_cfg_isc_file(bool on) { m_create_cfg_isc_file = on; }
    bool create_hex_file() const { return m_create_hex_file; }
    void set_create_hex_file(bool on) { m_create_hex_file = on; }
    bool create_hexpof_file() const { return m_create_hexpof_file; }
    void set_create_hexpof_file(bool on) { m_create_hexpof_file = on; }
    bool create_flhex_file() const { return m_create_flhex_file; }
    void set_create_flhex_file(bool on) { m_create_flhex_file = on; }
    bool create_dreskan_hex() const { return m_create_dreskan_hex; }
    void set_create_dreskan_hex(bool on) { m_create_dreskan_hex = on; }
    bool create_cfi_hex() const { return m_create_cfi_hex; }
    void set_create_cfi_hex(bool on) { m_create_cfi_hex = on; }

    bool create_asc_hex() const { return m_create_asc_hex; }
    void set_create_asc_hex(bool on) { m_create_asc_hex = on; }
    bool hex_address_count_up() const { return m_hex_address_count_up; }
    void set_hex_address_count_up(bool on) { m_hex_address_count_up = on; }
    unsigned get_hex_start_address() const { return m_hex_start_address; }
    void set_hex_start_address(unsigned address) { m_hex_start_address = address; }

    bool create_psof_file() const { return m_create_psof_file; }
    void set_create_psof_file(bool on) { m_create_psof_file = on; }
    bool create_sof_file() const { return m_create_sof_file; }
    void set_create_sof_file(bool on) { m_create_sof_file = on; }
    bool create_sbi_file() const { return m_create_sbi_file; }
    void set_create_sbi_file(bool on) { m_create_sbi_file = on; }
    bool create_sof_rpd_file() const { return m_create_sof_rpd_file; }
    void set_create_sof_rpd_file(bool on) { m_create_sof_rpd_file = on; }
    bool is_rsu_upgrade() const { return m_rsu_upgrade; }
    void set_rsu_upgrade(bool on) { m_rsu_upgrade = on; }

    // ---- addresses
    unsigned get_start_address() const { return m_start_address; }
    void set_start_address(unsigned address) { m_start_address = address; }
    bool get_relative_address() const { return m_relative_address; }
    void set_relative_address(bool on) { m_relative_address = on; }
    bool is_passive_bitslice_mode() const { return m_passive_bitslice_mode; }
    void set_passive_bitslice_mode(bool on) { m_passive_bitslice_mode = on; }

    // ---- clock
    double get_clock_frequency() const { return m_clock_frequency; }
    // Frequency in MHz. With the internal clock (option 6 clear) the
    // nominal frequencies 10, 33, 50 and 66 become 12, 50, 66.7 and 88 with
    // selection bits 0, 1, 2 and 3 (option 29); any other frequency, and
    // every frequency with the external clock, is kept with bits 0.
    void set_clock_frequency(double mhz);
    // Text form ("10 MHz"): stores the text and sets the frequency it names;
    // an empty text changes nothing.
    void set_clock_frequency(const std::string& text);
    std::string get_clock_freq_string() const { return m_clock_freq_string; }
    double get_clock_divisor() const { return m_clock_divisor; }
    // Sets the divisor and the divisor options 22, 24, 26 and 27 from it
    // and the clock frequency. A divisor that is not a positive number is
    // refused (nothing changes).
    void set_clock_divisor(double divisor);

    // ---- switches
    bool get_use_auto_usercode() const { return m_use_auto_usercode; }
    void set_use_auto_usercode(bool on) { m_use_auto_usercode = on; }
    bool get_use_eprom_auto_usercode() const { return m_use_eprom_auto_usercode; }
    void set_use_eprom_auto_usercode(bool on) { m_use_eprom_auto_usercode = on; }
    bool allow_partial_frame() const { return m_allow_partial_frame; }
    void allow_partial_frame(bool on) { m_allow_partial_frame = on; }
    bool get_ignore_prog_mode_check() const { return m_ignore_prog_mode_check; }
    void set_ignore_prog_mode_check(bool on) { m_ignore_prog_mode_check = on; }
    bool get_use_gz_compression() const { return m_use_gz_compression; }
    void set_use_gz_compression(bool on) { m_use_gz_compression = on; }
    bool get_on_chip_compression() const { return m_on_chip_compression; }
    void set_on_chip_compression(bool on) { m_on_chip_compression = on; }

    // ---- configuration scheme
    PGMIO_CONFIG_SCHEME get_mode() const { return m_mode; }
    void set_mode(PGMIO_CONFIG_SCHEME mode) { m_mode = mode; }
    void set_use_parallel_config() { m_mode = PGMIO_CONFIG_FPP; }
    void set_use_asc_config() { m_mode = PGMIO_CONFIG_AS; }

    // ---- remote-update and SVF options
    const PGMIO_RU_OPTIONS* get_rmt_upt_options() const { return &m_ru_options; }
    void set_rmt_upt_options(unsigned char value, bool flag_0, bool flag_1, bool flag_2, unsigned data_size)
    {
        m_ru_options.set(value, flag_0, flag_1, flag_2, data_size);
    }
    const PGMIO_SVF_OPTIONS* get_svf_options() const { return &m_svf_options; }
    void set_svf_options(int operation, int voltage, unsigned tck_frequency, bool blank_check, bool second_flag);

    // The internal-configuration options (field 22), a default record at
    // first.
    const DSET_KDV_DEV_OPTIONS_INFO* get_internal_configuration_option() const
    {
        return &m_internal_configuration_option;
    }
    DSET_KDV_DEV_OPTIONS_INFO* get_internal_configuration_option() { return &m_internal_configuration_option; }

    unsigned char get_n_pof_files() const { return m_n_pof_files; }
    void set_n_pof_files(unsigned char n) { m_n_pof_files = n; }

private:
    PGMIO_OPTION* find_option(PGMIO_PCF_OPTIONS_ENUM option) const;

    std::vector<PGMIO_OPTION*> m_options;
    bool m_create_pof_file : 1;
    bool m_create_pld_pof_file : 1;
    std::string m_configuration_eprom;
    std::string m_hps_file_names;

    bool m_increment_jtag_eprom : 1;
    bool m_disable_confdone_eprom : 1;
    bool m_create_ttf_file : 1;
    bool m_create_rbf_file : 1;
    bool m_create_fif_file : 1;
    bool m_create_dat_file : 1;
    bool m_create_pfl_file : 1;
    bool m_create_jam_file : 1;

    bool m_create_jbc_file : 1;
    bool m_create_svf_file : 1;
    bool m_create_isc_file : 1;
    bool m_create_krds_bin_file : 1;
    bool m_create_hiof_file : 1;
    bool m_create_ppb_file : 1;
    bool m_create_signature_file : 1;
    bool m_create_cfg_jam_file : 1;

    bool m_create_cfg_jbc_file : 1;
    bool m_create_cfg_svf_file : 1;
    bool m_create_cfg_isc_file : 1;
    bool m_create_hex_file : 1;
    bool m_create_hexpof_file : 1;
    bool m_create_flhex_file : 1;
    bool m_create_dreskan_hex : 1;
    bool m_create_cfi_hex : 1;

    bool m_create_asc_hex : 1;
    bool m_hex_address_count_up : 1;
    unsigned m_hex_start_address;

    bool m_create_psof_file : 1;
    bool m_create_sof_file : 1;
    bool m_create_sbi_file : 1;
    bool m_create_sof_rpd_file : 1;
    bool m_rsu_upgrade : 1;
    unsigned m_start_address;
    bool m_relative_address;
    bool m_passive_bitslice_mode : 1;

    double m_clock_frequency;
    std::string m_clock_freq_string;
    double m_clock_divisor;

    bool m_use_auto_usercode : 1;
    bool m_use_eprom_auto_usercode : 1;
    bool m_allow_partial_frame : 1;
    bool m_ignore_prog_mode_check : 1;
    bool m_use_gz_compression : 1;
    bool m_on_chip_compression : 1;

    PGMIO_CONFIG_SCHEME m_mode;
    PGMIO_RU_OPTIONS m_ru_options;
    PGMIO_SVF_OPTIONS m_svf_options;
    DSET_KDV_DEV_OPTIONS_INFO m_internal_configuration_option;
    unsigned char m_n_pof_files;
};
