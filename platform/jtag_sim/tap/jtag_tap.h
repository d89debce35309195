// The TAP engine of the simulated chain: bit-level IEEE 1149.1 TAP
// controllers whose shifts run on 64-bit words, and the interface of the
// device models behind them.
#pragma once

#include "jtag_bits.h"
#include "jtag_link_driver.h"
#include "jtag_sim.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

// The next state of every state for TMS 0 and TMS 1.
PJI_TAP_STATE pji_tap_next(PJI_TAP_STATE state, bool tms);

// The SRAM FPGA behind a TAP (jtag_sim_sram.h).
struct SIM_SRAM_DESCRIPTION {
    bool present = false;
    std::uint32_t config_instruction = 0;  // the configuration-start instruction
    std::uint32_t condone_cell = 0;        // the boundary-scan cell of CONF_DONE
    std::uint64_t bits = 0;                // exact count of bits expected over JTAG (bits=); 0: see config_bits
    // The configuration its record gives (sram_config_bits): the bits of the
    // image from its first 0 bit on; 0: any count.
    std::uint64_t config_bits = 0;
    std::uint64_t ps_bits = 0;             // its bitstream on the passive-serial port; 0: as bits
    bool conf_done_low = false;            // CONF_DONE never rises
    bool refuse = false;                   // refuses passive-serial data
    // Reloads from its serial flash by the active-serial hold-time rules
    // (as_cb_hold_time_issue): the stream is walked, not only seen.
    bool as_hold_time = false;
};

// A device model behind a simulated TAP: it sees the instructions loaded
// and may serve the data register of an instruction with a register that
// takes any number of bits (counting them), and mark boundary-scan cells.
class SIM_DEVICE_MODEL {
public:
    virtual ~SIM_DEVICE_MODEL() = default;
    virtual std::uint32_t ir_capture(std::uint32_t value) const { return value; }
    virtual void instruction_loaded(std::uint64_t code) { (void)code; }
    virtual bool counts_bits(std::uint64_t code) const
    {
        (void)code;
        return false;
    }
    // A counting scan: Capture-DR, the bits shifted through (in: the bits
    // entering the device; padding: the bits of the scan that belong to the
    // other devices, which enter first), and Update-DR.
    virtual void count_captured() {}
    virtual void bits_shifted(const std::uint64_t* in, std::uint64_t bits, std::uint64_t padding)
    {
        (void)in, (void)bits, (void)padding;
    }
    virtual void count_updated(std::uint64_t padding) { (void)padding; }
    // What the model holds, added to the TAP's state.
    virtual void read_state(PJI_SIM_DEVICE_STATE& state) const { (void)state; }
    // The boundary-scan register was captured into bits.
    virtual void bsr_captured(std::uint64_t* bits, std::uint32_t length) { (void)bits, (void)length; }
    // The boundary-scan register's update latch was loaded (a preload).
    virtual void bsr_updated(const std::uint64_t* bits, std::uint32_t length) { (void)bits, (void)length; }
};

// What the TAP engine needs of a device: its instruction register, its
// IDCODE, USERCODE and boundary-scan registers.
struct SIM_TAP_SHAPE {
    std::string name;
    std::uint32_t ir_length = 1;  // 1 to 32
    std::uint32_t ir_capture = 1;
    std::uint32_t idcode = 0;  // 0: none
    std::uint32_t idcode_instruction = 0;
    std::uint32_t sample_instruction = 0;
    std::uint32_t extest_instruction = 0;
    // An instruction that also captures the boundary-scan register (an SRAM
    // FPGA's status check after configuration); 0: none.
    std::uint32_t check_status_instruction = 0;
    std::uint32_t bsr_length = 0;
    bool placeholder = false;  // a "dummy" TAP of the chain file
    // The USERCODE register (usercode=, or all ones where the device information
    // names jtag_usercode_instruction), selected by usercode_instruction.
    bool has_usercode = false;
    std::uint32_t usercode = 0;
    std::uint32_t usercode_instruction = 7;
    // From the idcode_change_from-th IDCODE capture on (1-based; 0: never)
    // the IDCODE register captures changed_idcode.
    std::uint32_t idcode_change_from = 0;
    std::uint32_t changed_idcode = 0;
    // Instructions whose data registers carry secrets (design-security key
    // bits): a scan through them is kept out of the call log.
    std::vector<std::uint32_t> secret_instructions;
};

class SIM_TAP {
public:
    explicit SIM_TAP(SIM_TAP_SHAPE description);

    const SIM_TAP_SHAPE& description() const { return m_d; }
    void reset();
    void capture_ir();
    void update_ir();
    void capture_dr();
    void update_dr();
    std::uint32_t dr_length() const { return m_dr_length; }
    // Shifts k bits through the IR or DR shift register: out receives what
    // leaves on the TDO side, in enters on the TDI side.
    // When out is the data of *out_words (a buffer of the chain's), a long
    // data register may trade its words for that buffer instead of copying
    // them out: out_words then holds what left, and out is stale.
    void shift(bool ir, const std::uint64_t* in, std::uint64_t* out, std::uint64_t k,
               pji_bits::WORDS* out_words = nullptr);
    // The loaded instruction selects a register that carries secrets.
    bool holds_secret_instruction() const;
    void set_register(std::uint32_t code, std::shared_ptr<PJI_SIM_DATA_REGISTER> reg);
    std::shared_ptr<PJI_SIM_DATA_REGISTER> get_register(std::uint32_t code) const
    {
        const auto it = m_registers.find(code);
        return it != m_registers.end() ? it->second : nullptr;
    }
    void read_state(PJI_SIM_DEVICE_STATE& state) const;
    void set_model(std::shared_ptr<SIM_DEVICE_MODEL> model) { m_model = std::move(model); }
    // Bits of the current DR scan that belong to the other TAPs.
    void set_scan_padding(std::uint64_t bits) { m_padding = bits; }
    // Drives the pin of a boundary-scan cell: every later capture of the
    // register reads that level there. False past the register.
    bool set_bsr_cell(std::uint32_t index, bool level);

private:
    static void shift_register(pji_bits::WORDS& reg, std::uint64_t n, const std::uint64_t* in, std::uint64_t* out,
                               std::uint64_t k);

    SIM_TAP_SHAPE m_d;
    std::uint64_t m_bypass_code;
    std::uint64_t m_instruction = 0;
    pji_bits::WORDS m_ir_shift;
    std::uint32_t m_dr_length = 1;
    pji_bits::WORDS m_dr_shift;
    pji_bits::WORDS m_bsr_latch;
    PJI_SIM_DATA_REGISTER* m_selected = nullptr;  // the hook register captured last, if any
    std::map<std::uint32_t, std::shared_ptr<PJI_SIM_DATA_REGISTER>> m_registers;
    std::shared_ptr<SIM_DEVICE_MODEL> m_model;
    bool m_counting = false;  // the model's counting register is selected
    std::uint64_t m_padding = 0;
    std::uint64_t m_idcode_captures = 0;
    std::map<std::uint32_t, bool> m_pin_levels;  // cells whose pins a test drives
};
