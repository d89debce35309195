// An SVF player for the tests, written from the Serial Vector Format
// standard alone (independent of the library's writer): a strict parser and
// an IEEE 1149.1 TAP state machine that turns every statement into TMS and
// TDI bits for a back end and compares the TDO it gets back with the
// expectation under the MASK.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace PGM_TEST {

using BITS = std::vector<bool>;

// What the player drives: clocks TMS/TDI pairs and returns the TDO seen on
// each clock.
enum class TAP_STATE;

class SVF_BACKEND {
public:
    virtual ~SVF_BACKEND() = default;
    virtual BITS clock(const BITS& tms, const BITS& tdi) = 0;
    // count clocks that hold the TAP in the stable state it is in (TMS 1 in
    // Test-Logic-Reset, 0 elsewhere), as RUNTEST gives them. By default they
    // go through clock(); a back end on which such clocks change nothing
    // skips the bit vectors.
    virtual void idle(TAP_STATE state, std::uint64_t count);
};

// The 1149.1 controller states.
enum class TAP_STATE {
    RESET,
    IDLE,
    DRSELECT,
    DRCAPTURE,
    DRSHIFT,
    DREXIT1,
    DRPAUSE,
    DREXIT2,
    DRUPDATE,
    IRSELECT,
    IRCAPTURE,
    IRSHIFT,
    IREXIT1,
    IRPAUSE,
    IREXIT2,
    IRUPDATE
};
TAP_STATE tap_next(TAP_STATE state, bool tms);

// A chain of devices (first entry nearest TDI), each with its instruction
// register and data registers selected by instruction code.
class SVF_CHAIN_MODEL : public SVF_BACKEND {
public:
    struct REGISTER {
        std::uint32_t instruction;
        std::uint32_t length;
        std::uint64_t capture;  // value loaded at Capture-DR
    };
    struct DEVICE {
        std::uint32_t ir_length;
        std::uint32_t idcode_instruction;
        std::uint32_t idcode;  // 0: no IDCODE register
        std::vector<REGISTER> registers;
    };
    explicit SVF_CHAIN_MODEL(std::vector<DEVICE> devices);
    BITS clock(const BITS& tms, const BITS& tdi) override;
    // Clocks in a stable state change nothing on these registers.
    void idle(TAP_STATE, std::uint64_t) override {}
    TAP_STATE state() const { return m_state; }
    std::uint64_t instruction(std::size_t device) const { return m_devices[device].instruction; }
    // The bits last updated into device's data register (Update-DR).
    const BITS& updated_dr(std::size_t device) const { return m_devices[device].updated; }

private:
    struct LIVE {
        DEVICE def;
        std::uint64_t instruction = 0;
        BITS ir, dr, updated;
    };
    std::uint64_t all_ones(std::uint32_t n) const { return n >= 64 ? ~0ull : (1ull << n) - 1; }
    void capture_dr(LIVE& d);
    std::vector<LIVE> m_devices;
    TAP_STATE m_state = TAP_STATE::RESET;
};

// One scan that the player clocked.
struct SVF_SCAN {
    bool ir;
    BITS tdi, tdo;
};

class SVF_PLAYER {
public:
    explicit SVF_PLAYER(SVF_BACKEND& backend) : m_backend(backend) {}
    // Plays the text; false on the first statement the standard does not
    // allow or whose TDO differs (error() says which).
    bool play(const std::string& text);
    const std::string& error() const { return m_error; }
    // The 1-based number of the failing statement and its line.
    std::size_t failed_statement() const { return m_failed_statement; }
    int failed_line() const { return m_failed_line; }
    const std::vector<SVF_SCAN>& scans() const { return m_scans; }
    TAP_STATE state() const { return m_state; }
    double frequency() const { return m_frequency; }
    // TCK clocks spent in RUNTEST statements.
    std::uint64_t run_clocks() const { return m_run_clocks; }
    // Called after every statement that played: its 1-based number, the TAP
    // state it left and the scans clocked so far.
    using STATEMENT_HOOK =
        std::function<void(std::size_t statement, TAP_STATE state, const std::vector<SVF_SCAN>& scans)>;
    void set_statement_hook(STATEMENT_HOOK hook) { m_hook = std::move(hook); }

private:
    struct STICKY {
        std::uint32_t length = 0;
        bool known = false;
        BITS tdi, mask, smask;
    };
    bool statement(const std::vector<std::string>& words);
    bool scan(const std::vector<std::string>& words, STICKY& sticky, bool compare, BITS* out);
    bool full_scan(bool ir, const std::string& keyword, const std::vector<std::string>& words);
    bool go(TAP_STATE to);
    void clock(const BITS& tms, const BITS& tdi, BITS* tdo = nullptr);
    bool fail(const std::string& text);

    SVF_BACKEND& m_backend;
    TAP_STATE m_state = TAP_STATE::RESET;
    TAP_STATE m_end_ir = TAP_STATE::IDLE, m_end_dr = TAP_STATE::IDLE;
    TAP_STATE m_run_state = TAP_STATE::IDLE;
    bool m_run_end_given = false;
    TAP_STATE m_run_end = TAP_STATE::IDLE;
    STICKY m_hir, m_hdr, m_tir, m_tdr, m_sir, m_sdr;
    std::vector<SVF_SCAN> m_scans;
    std::string m_error;
    std::size_t m_statement = 0, m_failed_statement = 0;
    int m_line = 1, m_failed_line = 0;
    double m_frequency = 0;
    std::uint64_t m_run_clocks = 0;
    STATEMENT_HOOK m_hook;
};

// Hex digits (most significant first) of an LSB-first bit vector of the
// given length, as the standard writes them.
std::string svf_hex(const BITS& bits);
// Bits of an LSB-first byte buffer.
BITS svf_bits(const std::uint8_t* bytes, std::uint32_t n_bits);
// The value of n bits (at most 64) of an LSB-first bit vector from bit
// from on; bits past its end read 0.
std::uint64_t svf_value(const BITS& bits, std::size_t from, std::size_t n);

}  // namespace PGM_TEST
