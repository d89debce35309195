// The simulated quad-SPI flash loader node.
#include "jtag_sim_qspi.h"

#include <algorithm>

#include "jtag_bits.h"
#include "prog_common_crc.h"

namespace {

// 33 bytes fill 264 of the 268 register bits; the spare bits leave room for read data that come
// back one bit late.
constexpr std::uint32_t k_chunk_bytes = 33;

// Turns a bit on but does not clear one, so the register must be zeroed first, as capture does.
void set_bit(std::uint64_t* bits, std::uint32_t i, bool on)
{
    if (on) bits[i / 64] |= std::uint64_t{1} << (i % 64);
}

// Opcodes that run_command answers into the register; for these it drops the argument bits.
bool is_read(std::uint8_t op)
{
    switch (op) {
        case 0x05:
        case 0x16:
        case 0x35:
        case 0x3F:
        case 0x65:
        case 0x70:
        case 0x85:
        case 0x9F:
        case 0xB5:
            return true;
        default:
            return false;
    }
}

}  // namespace

SIM_QSPI_NODE::~SIM_QSPI_NODE() = default;

// The attached flash stays owned by the caller, while the copies belong to m_copies and m_parts
// merely points at both. A parts value of 0 counts as 1, and a null flash leaves the node without
// parts.
void SIM_QSPI_NODE::attach_flash(SIM_SERIAL_FLASH* flash)
{
    m_parts.clear();
    m_copies.clear();
    if (flash == nullptr) return;
    m_parts.push_back(flash);
    for (std::uint32_t k = 1; k < std::max<std::uint32_t>(1, m_d.parts); ++k) {
        m_copies.push_back(std::make_unique<SIM_SERIAL_FLASH>(flash->record()));
        m_parts.push_back(m_copies.back().get());
    }
    if (m_d.io_lines != 1)
        for (SIM_SERIAL_FLASH* f : m_parts) f->set_lines(m_d.io_lines);
}

// The clocks are kept as raw pin patterns until the frame ends, since the flashes may use
// different numbers of data lines and each must decode them its own way.
void SIM_QSPI_NODE::raw_clock(std::uint32_t pins)
{
    if ((pins & 0x10) == 0) {
        m_raw.push_back(static_cast<std::uint8_t>(pins));
        return;
    }
    // Chip select high ends a frame: each flash reads it on its own data lines.
    if (m_raw.empty()) return;
    for (SIM_SERIAL_FLASH* f : m_parts) {
        const std::uint32_t lines = f->lines(), per_byte = 8 / lines;
        // A flash for which the clocks do not make whole bytes ignores the frame: 6 clocks are
        // three bytes on four lines but no whole byte on one.
        if (m_raw.size() % per_byte != 0) continue;
        std::vector<std::uint8_t> bytes;
        for (std::size_t i = 0; i < m_raw.size(); i += per_byte) {
            std::uint32_t byte = 0;
            for (std::uint32_t k = 0; k < per_byte; ++k) {
                // Bit 3 is DQ0, bit 2 DQ1, bit 1 DQ2, bit 0 DQ3.
                const std::uint32_t p = m_raw[i + k];
                // The pins arrive in reverse order, so 0xC means DQ0 and DQ1 high, which is 3. On
                // four lines the clocks 0xC, 0xA give 3, then 5, and so the byte 0x35.
                const std::uint32_t dq = (p >> 3 & 1) | (p >> 2 & 1) << 1 | (p >> 1 & 1) << 2 | (p & 1) << 3;
                byte = byte << lines | (dq & ((1u << lines) - 1));
            }
            bytes.push_back(static_cast<std::uint8_t>(byte));
        }
        f->command(static_cast<std::uint32_t>(8 * bytes.size()), bytes.data(), 0, nullptr, m_now_us, lines);
    }
    m_raw.clear();
}

std::uint32_t SIM_QSPI_NODE::instruction_capture() const
{
    // Each capture counts, even through this const method: with ready_after 2 the first two report
    // busy and the third ready.
    const bool ready = m_status_reads++ >= m_d.ready_after;
    return (ready ? 0x80u : 0u) | (static_cast<std::uint32_t>(m_parts.size()) << 1) | (m_d.recovery ? 0x40u : 0u);
}

void SIM_QSPI_NODE::instruction_loaded(std::uint32_t instruction)
{
    SIM_HUB_NODE::instruction_loaded(instruction);
    // The flag starts true and the first mismatch in take_chunk clears it for the rest of the
    // group.
    if (instruction == 9) m_group = true, m_compare_ok = true;
}

// capture clears as many words as this length needs. The 49 bits hold nine leading bits and up to
// five answer bytes: 9 + 40.
std::uint32_t SIM_QSPI_NODE::dr_length() const
{
    switch (m_instruction) {
        case 1:
            return 2;
        case 2:
        case 3:
        case 4:
        case 5:
        case 19:
        case 20:
        case 21:
            return 49;
        case 8:
        case 24:
            return 268;
        case 250:
            return 5;
        default:
            return 1;
    }
}

std::uint32_t SIM_QSPI_NODE::address_bytes() const
{
    return !m_parts.empty() && m_parts[0]->record().four_byte_addressing ? 4 : 3;
}

// With select 1 and a single part nothing is sent and the answer stays empty. Otherwise a read
// goes to the first part alone, as two answers could not share the register.
void SIM_QSPI_NODE::frame(const std::vector<std::uint8_t>& out, std::uint32_t n_in, std::vector<std::uint8_t>* in)
{
    if (m_parts.empty()) return;
    if (m_select == 1) {
        if (m_parts.size() > 1) frame_to(m_parts[1], out, n_in, in);
    } else if (n_in != 0) {
        frame_to(m_parts[0], out, n_in, in);
    } else {
        for (SIM_SERIAL_FLASH* f : m_parts) frame_to(f, out, n_in, in);
    }
}

// Also keeps the simulated time. The frame must hold at least an opcode, as out[0] picks between
// polling and waiting.
void SIM_QSPI_NODE::frame_to(SIM_SERIAL_FLASH* f, const std::vector<std::uint8_t>& out, std::uint32_t n_in,
                             std::vector<std::uint8_t>* in)
{
    const bool poll = out[0] == 0x05 || out[0] == 0x70;
    if (poll) {
        // Successive polls advance the clock by 1000, 2000, 4000 us and so on up to 1000000, so a
        // long erase ends after few polls.
        m_now_us += m_poll_step_us;
        m_poll_step_us = std::min<std::uint64_t>(m_poll_step_us * 2, 1000000);
    } else {
        // Other commands first let the clock run until the busy bit clears, and the next poll
        // starts again with the small step.
        m_poll_step_us = 1000;
        while ((f->status(m_now_us) & 1u) != 0) m_now_us += 1000;
    }
    std::vector<std::uint8_t> answer(n_in, 0xFF);
    f->command(static_cast<std::uint32_t>(8 * out.size()), out.data(), 8 * n_in, answer.data(), m_now_us);
    if (in) *in = std::move(answer);
}

void SIM_QSPI_NODE::run_command(std::uint32_t argument_bits, std::uint32_t n_in, std::uint64_t* bits)
{
    // The opcode is shifted most significant bit first into bit 0 upwards, so 0x9F sits in the
    // register as 0xF9 and must be reversed.
    const std::uint8_t op = pgm_reverse_byte(static_cast<std::uint8_t>(m_command));
    std::vector<std::uint8_t> out{op};
    if (is_read(op)) {
        std::vector<std::uint8_t> in;
        frame(out, n_in, &in);
        // Bit 7 of the first answer byte lands in register bit 9; the second bound keeps the
        // answer inside the 49-bit register.
        for (std::uint32_t i = 0; i < 8 * in.size() && 9 + i < 49; ++i)
            set_bit(bits, 9 + i, ((in[i / 8] >> (7 - i % 8)) & 1u) != 0);
        return;
    }
    for (std::uint32_t i = 0; i < argument_bits / 8; ++i) {
        std::uint8_t b = 0;
        for (std::uint32_t k = 0; k < 8; ++k)
            b = static_cast<std::uint8_t>((b << 1) | ((m_command >> (8 + 8 * i + k)) & 1u));
        out.push_back(b);
    }
    frame(out, 0, nullptr);
}

void SIM_QSPI_NODE::capture(std::uint64_t* bits)
{
    // Rounded up to whole words: 49 bits clear one word, 268 bits five.
    std::fill(bits, bits + (dr_length() + 63) / 64, 0);
    switch (m_instruction) {
        case 3:
            return run_command(0, 0, bits);
        case 4:
            return run_command(16, 2, bits);
        case 5:
            return run_command(32, 0, bits);
        case 19:
            return run_command(8, 1, bits);
        case 20:
            return run_command(24, 0, bits);
        case 21:
            return run_command(0, 5, bits);
        case 25:
            bits[0] = m_compare_ok ? 1 : 0;
            // Reading the result closes the group, so later page reads are no longer compared.
            m_group = false;
            return;
        case 24: {
            // The data read for the page, one chunk behind and one bit late.
            const std::size_t from = std::size_t{k_chunk_bytes} * m_chunk++;
            // Bytes past the end of the page stay zero in the last chunk.
            for (std::size_t i = 0; i < k_chunk_bytes && from + i < m_read.size(); ++i)
                pji_bits::put_bits(bits, 1 + 8 * i, m_read[from + i], 8);
            return;
        }
        default:
            return;
    }
}

void SIM_QSPI_NODE::take_chunk(const std::uint64_t* bits)
{
    // One part with 3-byte addresses needs 4 + 256 = 260 bytes, which takes eight chunks or 264
    // bytes; the four extra bytes are padding.
    const std::uint32_t h = 1 + address_bytes(), total = h + page_bytes();
    if (m_instruction == 8) m_stream.clear(), m_read.clear(), m_chunk = 0;
    if (m_stream.size() >= total) return;  // the trailing empty shift
    for (std::uint32_t i = 0; i < k_chunk_bytes; ++i)
        m_stream.push_back(static_cast<std::uint8_t>(pji_bits::get_bits(bits, 8 * i, 8)));
    const std::uint8_t op = pgm_reverse_byte(static_cast<std::uint8_t>(m_stream[0]));
    const std::size_t n = m_parts.size();
    if (n == 0) return;
    std::vector<std::uint8_t> command{op};
    for (std::uint32_t i = 1; i < h; ++i) command.push_back(pgm_reverse_byte(static_cast<std::uint8_t>(m_stream[i])));
    // The first chunk already holds the whole command, so the read runs now and its data are ready
    // for the next capture under 24.
    if (m_instruction == 8 && (op == 0x03 || op == 0x13)) {
        // The read: each part's 256 bytes, interleaved behind the command's place.
        m_read.assign(total, 0);
        for (std::size_t p = 0; p < n; ++p) {
            std::vector<std::uint8_t> in;
            frame_to(m_parts[p], command, 256, &in);
            // With two parts and a 4-byte command, byte 0 of the parts goes to places 4 and 5,
            // byte 1 to 6 and 7.
            for (std::size_t j = 0; j < in.size(); ++j) m_read[h + j * n + p] = in[j];
        }
    }
    // Programming and comparing need the complete page, so earlier chunks stop here.
    if (m_stream.size() < total) return;
    if (op == 0x02 || op == 0x12) {
        for (std::size_t p = 0; p < n; ++p) {
            std::vector<std::uint8_t> out = command;
            for (std::size_t j = 0; j < 256; ++j) out.push_back(m_stream[h + j * n + p]);
            frame_to(m_parts[p], out, 0, nullptr);
        }
    } else if ((op == 0x03 || op == 0x13) && m_group) {
        if (!std::equal(m_stream.begin() + h, m_stream.begin() + total, m_read.begin() + h)) m_compare_ok = false;
    }
}

void SIM_QSPI_NODE::update(const std::uint64_t* bits)
{
    switch (m_instruction) {
        case 1:
            m_select = static_cast<std::uint32_t>(bits[0] & 3u);
            return;
        case 2:
            m_command = bits[0] & ((std::uint64_t{1} << 49) - 1);
            return;
        case 8:
        case 24:
            return take_chunk(bits);
        case 250:
            return raw_clock(static_cast<std::uint32_t>(bits[0] & 0x1F));
        default:
            return;
    }
}
