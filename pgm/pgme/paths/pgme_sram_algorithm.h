// The JTAG SRAM configuration algorithm: loads the volatile configuration of
// FPGAs in a JTAG chain (configuration start, the bitstream through the data
// register, the CONF_DONE check), with the preparations and limits of the
// devices and cables around it.
#pragma once

#include "pgme_algorithm.h"

class PGMIO_BIT_VECTOR;

class PGME_JTAG_SRAM_ALGORITHM : public PGME_JTAG_ALGORITHM {
public:
    // The calls the data shift is cut into, and the piece size of each.
    static constexpr uint32_t FIRST_GEN_NETWORK_LIMIT = 0x6000000;

    PGME_JTAG_SRAM_ALGORITHM(PGME_PROGRAMMER* programmer, PGME_JTAG_CHAIN* jtag_chain, PJI_CHAIN* chain_id);

    bool open_active_devices();
    bool intosc_bypass(bool restore);
    // Configures every selected device; the number configured, 0 on failure.
    unsigned program(unsigned index, uint32_t* status);
    using PGME_JTAG_ALGORITHM::program;

    bool init(unsigned index) override;
    // The number of active devices whose CONF_DONE is high (0 or 1).
    bool startup_check(unsigned index) override { return startup_check_count(index) != 0; }
    unsigned startup_check_count(unsigned index);
    bool end(unsigned index) override;
    bool set_active_device(unsigned index, unsigned op_mask) override;
    void reset_active_devices() override { set_active_device(PGME_ALL_DEVICES, 0); }

    bool configure_device(PGMIO_BIT_VECTOR* bitstream, uint32_t* status, unsigned index);
    bool prepare_keldravonn_device(unsigned index, uint32_t* status);
    bool reconfigure_iocsr();
    bool delay_and_flush(PJI_OPEN* open, uint32_t microseconds);

    // The JTAG server's progress callback during a data shift; context is
    // a PROGRESS_CONTEXT.
    struct PROGRESS_CONTEXT {
        PGME_JTAG_SRAM_ALGORITHM* algorithm;
        uint32_t total;
    };
    static void shift_progress_callback(void* context, uint32_t done);

    void set_two_passes_allowed(bool on) { m_two_passes_allowed = on; }
    uint32_t cable_shift_limit() const { return m_cable_shift_limit; }
    uint32_t settings_shift_limit() const { return m_settings_shift_limit; }
    bool first_gen_network_cable() const { return m_first_gen_network_cable; }
    bool clock_lowered() const { return m_clock_lowered; }

private:
    PGM_CHAIN_ELEMENT* element_at(unsigned index) const;
    PJI_OPEN* handle_of(unsigned index);
    const PGMDEV_DEVICE_INFO* info_of(unsigned index) const;
    bool load(unsigned instruction, unsigned mode, unsigned long* captured = nullptr)
    {
        return load_ir(static_cast<PGM_INSTR_NAME>(instruction), mode, captured);
    }
    // pji_* call on a handle; an error is reported and gives false.
    bool shift_data(const uint8_t* data, uint32_t length, unsigned index);

    uint32_t m_cable_shift_limit = 0;
    uint32_t m_settings_shift_limit = 0;
    bool m_first_gen_network_cable = false;
    bool m_use_config_io = false;
    bool m_two_passes_allowed = false;
    bool m_lock_at_init = true;
    bool m_unlock_after_configuration = true;
    bool m_clock_lowered = false;
    uint32_t m_saved_clock = 0;
};
