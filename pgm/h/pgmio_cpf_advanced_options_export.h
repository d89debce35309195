// The advanced (expert) settings of one conversion job. The conversion code
// reads them from ini variables; commit writes every value that differs from
// its default there, and PGMIO_USING_CPF_ADVANCED_OPTIONS says whether any
// did.
#pragma once

#include <cstdint>

class PGMIO_CPF_ADVANCED_OPTIONS {
public:
    // Three states of the two check switches.
    static constexpr int32_t STATE_CHECK = 0;
    static constexpr int32_t STATE_IGNORE = 1;
    static constexpr int32_t STATE_LEAVE = 2;  // leave the ini variable alone
    // Bits 7 and 6 of a dummy clock byte: the value was set.
    static constexpr uint8_t DUMMY_CLK_SET = 0xC0;

    // The defaults, with the ini file freshly re-read (nothing is loaded
    // from it: a new object holds the defaults whatever the file says).
    PGMIO_CPF_ADVANCED_OPTIONS();
    PGMIO_CPF_ADVANCED_OPTIONS(const PGMIO_CPF_ADVANCED_OPTIONS&) = delete;
    PGMIO_CPF_ADVANCED_OPTIONS& operator=(const PGMIO_CPF_ADVANCED_OPTIONS&) = delete;
    // Re-reads the ini file unless committed options are in force.
    ~PGMIO_CPF_ADVANCED_OPTIONS();

    // First call: re-reads the ini file. Later calls: loads the members from
    // the ini variables when committed options are in force.
    void init();
    // Re-reads the ini file and writes the members that differ from their
    // defaults into the ini variables.
    void commit();

    int32_t get_ignore_krds_id_check_state() const { return m_ignore_krds_id_check_state; }
    void set_ignore_krds_id_check_state(int32_t state) { m_ignore_krds_id_check_state = state; }
    int32_t get_ignore_condone_checks_state() const { return m_ignore_condone_checks_state; }
    void set_ignore_condone_checks_state(int32_t state) { m_ignore_condone_checks_state = state; }
    int32_t get_plc_adjustment() const { return m_plc_adjustment; }
    void set_plc_adjustment(int32_t value) { m_plc_adjustment = value; }
    int32_t get_n_post_chain_bitstream_pad_bytes() const { return m_n_post_chain_bitstream_pad_bytes; }
    void set_n_post_chain_bitstream_pad_bytes(int32_t n) { m_n_post_chain_bitstream_pad_bytes = n; }
    int32_t get_n_post_device_bitstream_pad_bytes() const { return m_n_post_device_bitstream_pad_bytes; }
    void set_n_post_device_bitstream_pad_bytes(int32_t n) { m_n_post_device_bitstream_pad_bytes = n; }
    int32_t get_bitslice_pre_padding() const { return m_bitslice_pre_padding; }
    void set_bitslice_pre_padding(int32_t on) { m_bitslice_pre_padding = on; }
    uint8_t get_asc_asx1_dummy_clk() const { return m_asc_asx1_dummy_clk; }
    void set_asc_asx1_dummy_clk(uint8_t clk) { m_asc_asx1_dummy_clk = clk; }
    uint8_t get_asc_asx4_dummy_clk() const { return m_asc_asx4_dummy_clk; }
    void set_asc_asx4_dummy_clk(uint8_t clk) { m_asc_asx4_dummy_clk = clk; }

private:
    bool m_ini_loaded = false;
    int32_t m_ignore_krds_id_check_state = STATE_IGNORE;
    int32_t m_ignore_condone_checks_state = STATE_LEAVE;
    int32_t m_plc_adjustment = 0;
    int32_t m_n_post_chain_bitstream_pad_bytes = -1;
    int32_t m_n_post_device_bitstream_pad_bytes = -1;
    int32_t m_bitslice_pre_padding = 1;
    uint8_t m_asc_asx1_dummy_clk = 0;
    uint8_t m_asc_asx4_dummy_clk = 0;
};
