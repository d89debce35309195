// The TAP engine of the simulated chain: one IEEE 1149.1 TAP controller's
// instruction register and data registers, shifted on 64-bit words.
#include "jtag_tap.h"

#include "jtag_link_driver.h"

#include <algorithm>

using namespace pji_bits;
using S = PJI_TAP_STATE;

namespace {

// Rows are picked by the numeric value of PJI_TAP_STATE and columns by TMS, so the rows must keep
// the order of the enumerators. Five clocks with TMS 1 reach Test-Logic-Reset from any state:
// Shift-DR goes through Exit1-DR, Update-DR, Select-DR-Scan and Select-IR-Scan to it.
constexpr S k_next[PJI_TAP_STATE_COUNT][2] = {
    {S::RUN_TEST_IDLE, S::TEST_LOGIC_RESET},  // Test-Logic-Reset
    {S::RUN_TEST_IDLE, S::SELECT_DR},         // Run-Test/Idle
    {S::CAPTURE_DR, S::SELECT_IR},            // Select-DR-Scan
    {S::SHIFT_DR, S::EXIT1_DR},               // Capture-DR
    {S::SHIFT_DR, S::EXIT1_DR},               // Shift-DR
    {S::PAUSE_DR, S::UPDATE_DR},              // Exit1-DR
    {S::PAUSE_DR, S::EXIT2_DR},               // Pause-DR
    {S::SHIFT_DR, S::UPDATE_DR},              // Exit2-DR
    {S::RUN_TEST_IDLE, S::SELECT_DR},         // Update-DR
    {S::CAPTURE_IR, S::TEST_LOGIC_RESET},     // Select-IR-Scan
    {S::SHIFT_IR, S::EXIT1_IR},               // Capture-IR
    {S::SHIFT_IR, S::EXIT1_IR},               // Shift-IR
    {S::PAUSE_IR, S::UPDATE_IR},              // Exit1-IR
    {S::PAUSE_IR, S::EXIT2_IR},               // Pause-IR
    {S::SHIFT_IR, S::UPDATE_IR},              // Exit2-IR
    {S::RUN_TEST_IDLE, S::SELECT_DR},         // Update-IR
};

}  // namespace

PJI_TAP_STATE pji_tap_next(PJI_TAP_STATE state, bool tms)
{
    return k_next[static_cast<int>(state)][tms ? 1 : 0];
}

// ---------------------------------------------------------------------------

SIM_TAP::SIM_TAP(SIM_TAP_SHAPE description)
    : m_d(std::move(description)),
      m_bypass_code(low_mask(m_d.ir_length)),
      m_ir_shift(n_words(m_d.ir_length), 0),
      m_dr_shift(1, 0),
      m_bsr_latch(n_words(m_d.bsr_length) + 1, 0)
{
    reset();
}

// Only the loaded instruction changes: shift registers, the boundary-scan latch, driven pins and
// the count of IDCODE captures stay as they are.
void SIM_TAP::reset()
{
    m_instruction = m_d.idcode != 0 ? m_d.idcode_instruction : m_bypass_code;
}

void SIM_TAP::capture_ir()
{
    m_ir_shift.assign(m_ir_shift.size(), 0);
    const std::uint32_t value = m_model ? m_model->ir_capture(m_d.ir_capture) : m_d.ir_capture;
    // An instruction register has at most 32 bits, so word 0 holds all of it.
    m_ir_shift[0] = value & low_mask(m_d.ir_length);
}

void SIM_TAP::update_ir()
{
    m_instruction = m_ir_shift[0] & low_mask(m_d.ir_length);
    if (m_model) m_model->instruction_loaded(m_instruction);
    // Each hook register hears every instruction, not only the code it is registered under, and
    // hears it after the model.
    for (auto& [code, reg] : m_registers) reg->instruction_loaded(m_instruction);
}

// The choice made here holds until the next capture: shift and update_dr go by m_counting,
// m_selected and m_dr_length. The first match wins, in the order counting model, hook register,
// IDCODE, USERCODE, boundary scan, BYPASS.
void SIM_TAP::capture_dr()
{
    m_selected = nullptr;
    m_counting = m_model && m_model->counts_bits(m_instruction);
    if (m_counting) {
        // A register of one bit that counts what passes through it.
        m_dr_length = 1;
        m_dr_shift.assign(1, 0);
        m_model->count_captured();
        return;
    }
    if (auto it = m_registers.find(static_cast<std::uint32_t>(m_instruction)); it != m_registers.end()) {
        m_selected = it->second.get();
        // A hook that reports length 0 still shifts as one bit, so the scan path never closes up.
        m_dr_length = std::max<std::uint32_t>(1, m_selected->length());
        m_dr_shift.assign(n_words(m_dr_length) + 1, 0);
        m_selected->capture(m_dr_shift.data());
        return;
    }
    // The all-ones code stays BYPASS even if a shape names it for another register, and a
    // check_status_instruction of 0 means none, so it must not match instruction 0.
    const bool bsr = m_d.bsr_length != 0 && m_instruction != m_bypass_code &&
                     (m_instruction == m_d.sample_instruction || m_instruction == m_d.extest_instruction ||
                      (m_d.check_status_instruction != 0 && m_instruction == m_d.check_status_instruction));
    if (m_d.idcode != 0 && m_instruction == m_d.idcode_instruction && m_instruction != m_bypass_code) {
        ++m_idcode_captures;
        // The count already includes this capture: with idcode_change_from 3, captures 1 and 2
        // give idcode and the third and later ones changed_idcode.
        const bool changed = m_d.idcode_change_from != 0 && m_idcode_captures >= m_d.idcode_change_from;
        m_dr_length = 32;
        m_dr_shift.assign(1, changed ? m_d.changed_idcode : m_d.idcode);
    } else if (m_d.has_usercode && m_instruction == m_d.usercode_instruction && m_instruction != m_bypass_code) {
        m_dr_length = 32;
        m_dr_shift.assign(1, m_d.usercode);
    } else if (bsr) {
        m_dr_length = m_d.bsr_length;
        // Later sources override earlier ones: the latch of the last update, then the pins driven
        // by set_bsr_cell, then whatever the model marks.
        m_dr_shift = m_bsr_latch;
        for (const auto& [cell, level] : m_pin_levels) set_bit(m_dr_shift.data(), cell, level);
        if (m_model) m_model->bsr_captured(m_dr_shift.data(), m_d.bsr_length);
    } else {
        m_dr_length = 1;  // BYPASS: every code the TAP does not know
        // Mends a programmer dummy bit that read 0: the cable's one-bit TAP captures 1.
        m_dr_shift.assign(1, m_d.placeholder ? 1 : 0);
    }
}

bool SIM_TAP::set_bsr_cell(std::uint32_t index, bool level)
{
    // This bound keeps the set_bit calls of capture_dr inside the register.
    if (index >= m_d.bsr_length) return false;
    m_pin_levels[index] = level;
    return true;
}

void SIM_TAP::update_dr()
{
    if (m_counting) {
        m_model->count_updated(m_padding);
        return;
    }
    if (m_selected != nullptr) {
        // A hook's length may have grown since the capture; the added words are zero, so update
        // can read length() bits.
        if (m_selected->length() > m_dr_length) m_dr_shift.resize(n_words(m_selected->length()) + 1, 0);
        m_selected->update(m_dr_shift.data());
        return;
    }
    // The status-check instruction captures the cells but never loads the latch. The length test
    // keeps a shorter captured register from being copied as boundary-scan data.
    if (m_d.bsr_length != 0 && m_dr_length == m_d.bsr_length && m_instruction != m_bypass_code &&
        (m_instruction == m_d.sample_instruction || m_instruction == m_d.extest_instruction)) {
        copy_bits(m_bsr_latch.data(), 0, m_dr_shift.data(), 0, m_d.bsr_length);
        if (m_model) m_model->bsr_updated(m_bsr_latch.data(), m_d.bsr_length);
    }
}

// Bit 0 leaves first. With n = 4 and k = 6, out gets the 4 register bits and then in bits 0 and 1,
// and the register keeps in bits 2 to 5. Since out is written before in is last read, the two
// buffers must not overlap.
void SIM_TAP::shift_register(WORDS& reg, std::uint64_t n, const std::uint64_t* in, std::uint64_t* out, std::uint64_t k)
{
    if (k >= n) {
        copy_bits(out, 0, reg.data(), 0, n);
        copy_bits(out, n, in, 0, k - n);
        copy_bits(reg.data(), 0, in, k - n, n);
    } else {
        copy_bits(out, 0, reg.data(), 0, k);
        // Source and destination are the same words, so copy_bits must cope with a source that
        // overlaps its destination from above.
        copy_bits(reg.data(), 0, reg.data(), k, n - k);
        copy_bits(reg.data(), n - k, in, 0, k);
    }
}

void SIM_TAP::shift(bool ir, const std::uint64_t* in, std::uint64_t* out, std::uint64_t k, WORDS* out_words)
{
    // From this length on, a data register that shifts out whole hands its
    // words over as the output instead of copying them.
    constexpr std::uint64_t TRADE_BITS = 4096;
    const std::uint64_t n = m_dr_length;
    if (ir) {
        shift_register(m_ir_shift, m_d.ir_length, in, out, k);
    } else if (m_selected != nullptr && m_selected->streams()) {
        // A streaming hook moves the bits itself; m_dr_shift is not touched.
        m_selected->stream(in, out, k);
    } else if (out_words != nullptr && out == out_words->data() && n >= TRADE_BITS && k >= n) {
        // The register's n bits leave first, then k - n bits of in; the last
        // n bits of in stay. The register's words become the output and the
        // output buffer takes the bits that stay.
        WORDS& stay = *out_words;
        if (stay.size() < n_words(n) + 1) stay.resize(n_words(n) + 1);
        copy_bits(stay.data(), 0, in, k - n, n);
        // The buffer may hold bits of an earlier scan above bit n, which must not stay in the
        // register's last word.
        if (n % 64 != 0) stay[n / 64] &= low_mask(static_cast<unsigned>(n % 64));
        if (m_dr_shift.size() < n_words(k) + 1) m_dr_shift.resize(n_words(k) + 1);
        copy_bits(m_dr_shift.data(), n, in, 0, k - n);
        std::swap(m_dr_shift, stay);
    } else {
        shift_register(m_dr_shift, m_dr_length, in, out, k);
    }
    // The model sees the incoming bits as well as the one-bit register, which keeps just the last
    // of them.
    if (!ir && m_counting) m_model->bits_shifted(in, k, m_padding);
    // Key bits pass: the call log must not keep this call's scan data.
    if (!ir && holds_secret_instruction()) pji_server_secret_shifted();
}

bool SIM_TAP::holds_secret_instruction() const
{
    // Instruction 0 is never secret, even when the list contains it.
    if (m_instruction == 0) return false;
    return std::find(m_d.secret_instructions.begin(), m_d.secret_instructions.end(), m_instruction) !=
           m_d.secret_instructions.end();
}

void SIM_TAP::set_register(std::uint32_t code, std::shared_ptr<PJI_SIM_DATA_REGISTER> reg)
{
    // m_selected is a raw pointer into m_registers, so it is cleared before the entry that owns
    // the register is replaced or erased. Testing count first keeps operator[] from adding an
    // empty entry, which update_ir would dereference.
    if (m_selected != nullptr && m_registers.count(code) != 0 && m_registers[code].get() == m_selected)
        m_selected = nullptr;  // never update a register that was taken away
    if (reg)
        m_registers[code] = std::move(reg);
    else
        m_registers.erase(code);
}

void SIM_TAP::read_state(PJI_SIM_DEVICE_STATE& state) const
{
    state.ir_length = m_d.ir_length;
    state.instruction = m_instruction;
    state.ir_shift = m_ir_shift[0];
    state.dr_length = m_dr_length;
    // Only the words that m_dr_length covers are copied, since m_dr_shift can carry spare words,
    // and more after a trade in shift.
    state.dr_shift.assign(m_dr_shift.begin(), m_dr_shift.begin() + static_cast<long>(n_words(m_dr_length)));
    state.idcode = m_d.idcode;
    state.idcode_instruction = m_d.idcode_instruction;
    state.bsr_length = m_d.bsr_length;
    state.sample_instruction = m_d.sample_instruction;
    state.extest_instruction = m_d.extest_instruction;
    // The model comes last, so it can add to or replace what the TAP filled in.
    if (m_model) m_model->read_state(state);
}
