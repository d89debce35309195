// The simulated serial flash loader node.
#include "jtag_sim_sfl.h"

#include "jtag_bits.h"
#include "jtag_sim_flash.h"
#include "prog_common_crc.h"

#include <algorithm>

namespace {

// The gap before every frame of an untimed loader: any program or erase is over by then.
constexpr std::uint64_t k_frame_gap_us = 10'000'000'000ull;

// A byte address option ("key=<n>", decimal or 0x hexadecimal).
bool address_option(const std::string& word, const char* key, std::int64_t& value)
{
    // The value is written only on success, so a refused word leaves the option as it was.
    const std::string prefix = std::string(key) + "=";
    if (word.rfind(prefix, 0) != 0 || word.size() == prefix.size()) return false;
    const std::string text = word.substr(prefix.size());
    std::size_t used = 0;
    try {
        const unsigned long long v = std::stoull(text, &used, 0);
        // Trailing characters are refused through used. The sign needs its own test because stoull
        // wraps negative numbers, and a wrapped one could fall below the limit.
        if (used != text.size() || v > (1ull << 40) || text[0] == '-') return false;
        value = static_cast<std::int64_t>(v);
    } catch (...) {
        // stoull throws when there is no number or it does not fit; both make the word an unknown
        // option.
        return false;
    }
    return true;
}

// Bytes a read command sends before the flash answers; 0 for commands that
// only write.
std::uint32_t command_bytes(std::uint8_t opcode)
{
    // The count includes the opcode: 0x03 takes it and three address bytes, 0x0B one dummy byte
    // more. With 0 the frame is sent at its last bit instead.
    switch (opcode) {
        case 0x03:
        case 0xAB:  // three dummy bytes before the signature
            return 4;
        case 0x0B:
            return 5;
        case 0x05:
        case 0x70:
        case 0x9F:
        case 0x35:
        case 0xB5:
        case 0x16:
            return 1;
        default:
            return 0;
    }
}

// The one-byte register reads the loader answers under 256/512.
bool register_read(std::uint8_t opcode)
{
    // This choice must agree in three places: dr_length adds the late bit, enhanced_capture sends
    // the read, and enhanced_update does not send it again.
    return opcode == 0x05 || opcode == 0x70 || opcode == 0x35 || opcode == 0x16 || opcode == 0x85 || opcode == 0x65;
}

// Byte i of a register, most significant bit first from bit at.
std::uint8_t byte_at(const std::uint64_t* bits, std::uint64_t at)
{
    std::uint8_t b = 0;
    for (unsigned i = 0; i < 8; ++i)
        if (pji_bits::get_bit(bits, at + i)) b = static_cast<std::uint8_t>(b | (0x80u >> i));
    return b;
}

// The inverse of byte_at: the top bit of b goes to bit at, the lowest to at + 7.
void put_byte(std::uint64_t* bits, std::uint64_t at, std::uint8_t b)
{
    for (unsigned i = 0; i < 8; ++i) pji_bits::set_bit(bits, at + i, ((b >> (7 - i)) & 1u) != 0);
}

}  // namespace

// A length of 0, as the plain capture passes, leaves the frame idle: clock then takes no bits and
// returns high.
void SIM_SPI_FRAME::begin(std::uint64_t n_bits, bool untimed)
{
    m_untimed = untimed;
    m_out.clear();
    m_in.clear();
    m_bits = 0;
    m_left = n_bits;
    m_command_bytes = 0;
    m_answered = false;
}

// Returns true for a word it has taken. An address option with a bad value gives false, just like
// an unknown word.
bool sim_sfl_option(const std::string& word, SIM_SFL_OPTIONS& o)
{
    // The assignment is also the result, so this sets the option and reports success at once.
    if (word == "never_grant") return o.never_grant = true;
    if (word == "untimed") return o.untimed = true;
    if (word == "recovery") return o.recovery = true;
    if (word == "stuck=dual" || word == "stuck=quad") {
        o.stuck_lines = word == "stuck=dual" ? 2 : 4;
        return true;
    }
    return address_option(word, "dead_page", o.dead_page) || address_option(word, "stuck_sector", o.stuck_sector) ||
           address_option(word, "flip", o.flipped);
}

// Hands the collected bytes to the flash once per frame. n_in_bytes is the room left in the frame
// for the answer, 0 for a write.
void SIM_SPI_FRAME::send(SIM_SERIAL_FLASH* flash, std::uint64_t& now_us, std::uint32_t n_in_bytes)
{
    // Set even when no flash is present, so the frame is not tried again on a later clock; m_in
    // then stays empty and the output reads as ones.
    m_answered = true;
    now_us = m_untimed ? now_us + k_frame_gap_us : sim_flash_now_us();
    if (flash == nullptr || m_out.empty()) return;
    m_in.assign(n_in_bytes, 0xFF);
    flash->command(static_cast<std::uint32_t>(m_out.size() * 8), m_out.data(), n_in_bytes * 8,
                   n_in_bytes != 0 ? m_in.data() : nullptr, now_us);
}

// Moves one bit each way. The output is worked out before the input bit is counted, so the answer
// begins on the clock after the last command bit.
bool SIM_SPI_FRAME::clock(SIM_SERIAL_FLASH* flash, bool in, std::uint64_t& now_us)
{
    if (m_left == 0) return true;
    bool out = true;  // the data output floats high until the flash answers
    const std::uint64_t answer_at = std::uint64_t{m_command_bytes} * 8;
    // For 0x03 the answer starts at bit 32: the command goes out at the end of the 32nd clock, and
    // the 33rd returns bit 7 of the first data byte.
    if (m_answered && m_command_bytes != 0 && m_bits >= answer_at) {
        const std::uint64_t i = m_bits - answer_at;
        out = i / 8 < m_in.size() ? ((m_in[i / 8] >> (7 - i % 8)) & 1u) != 0 : true;
    }
    if (m_bits % 8 == 0) m_out.push_back(0);
    if (in) m_out.back() |= static_cast<std::uint8_t>(0x80u >> (m_bits % 8));
    ++m_bits;
    --m_left;
    // This must come before the test below, as a one-byte command such as 0x05 is complete on this
    // same clock.
    if (m_bits == 8) m_command_bytes = command_bytes(m_out[0]);
    // The rest of the frame sets the answer length: 0x9F in a 32-bit frame leaves 24 bits and asks
    // for three bytes.
    if (!m_answered && m_command_bytes != 0 && m_bits == std::uint64_t{m_command_bytes} * 8)
        send(flash, now_us, static_cast<std::uint32_t>(m_left / 8));
    // Writes go out here, at the end of the frame, and so does a read whose frame ends before its
    // command bytes are complete.
    if (m_left == 0 && !m_answered) {
        if (m_bits % 8 != 0) m_out.pop_back();  // a partial last byte is not clocked into the flash
        send(flash, now_us, 0);
    }
    return out;
}

// Does the work of eight clock calls. Off a byte boundary, or with fewer than eight bits left, it
// returns false with nothing changed and the caller goes on bit by bit.
bool SIM_SPI_FRAME::clock_byte(SIM_SERIAL_FLASH* flash, std::uint8_t in, std::uint64_t& now_us, std::uint8_t& out)
{
    if (m_bits % 8 != 0 || m_left < 8) return false;
    // The answer starts on a byte boundary, so the whole byte is before it or in it.
    out = 0xFF;
    const std::uint64_t answer_at = std::uint64_t{m_command_bytes} * 8;
    if (m_answered && m_command_bytes != 0 && m_bits >= answer_at) {
        const std::uint64_t i = (m_bits - answer_at) / 8;
        out = i < m_in.size() ? m_in[i] : 0xFF;
    }
    // The answer was picked above, before this byte is counted, in the same order as in clock.
    m_out.push_back(in);
    m_bits += 8;
    m_left -= 8;
    if (m_bits == 8) m_command_bytes = command_bytes(m_out[0]);
    if (!m_answered && m_command_bytes != 0 && m_bits == std::uint64_t{m_command_bytes} * 8)
        send(flash, now_us, static_cast<std::uint32_t>(m_left / 8));
    if (m_left == 0 && !m_answered) send(flash, now_us, 0);
    return true;
}

void SIM_SFL_NODE::attach_flash(SIM_SERIAL_FLASH* flash)
{
    // The plain stream talks to m_flash, the enhanced commands to the entries of m_flashes, of
    // which this flash is the first.
    m_flash = flash;
    m_flashes.assign(1, flash);
    if (flash != nullptr) {
        const SIM_SFL_OPTIONS& o = m_d.sfl;
        // The page, sector and flip faults apply to this first flash alone; the stuck line count
        // goes to the additional ones too.
        flash->set_faults({o.dead_page, o.stuck_sector, o.flipped});
        if (o.stuck_lines != 0) flash->set_lines(o.stuck_lines);
    }
}

void SIM_SFL_NODE::attach_more_flash(SIM_SERIAL_FLASH* flash)
{
    // Three flashes at most, the first included. A null one is still stored, because the position
    // in the list is the select bit.
    if (m_flashes.size() >= 3) return;
    m_flashes.push_back(flash);
    if (flash != nullptr && m_d.sfl.stuck_lines != 0) flash->set_lines(m_d.sfl.stuck_lines);
}

std::uint32_t SIM_SFL_NODE::instruction_capture() const
{
    // The status reads zero until access is granted, which a host sees as the loader being absent
    // or busy.
    if (!m_granted) return 0;
    if (!enhanced()) return 1u << 3;
    // One flash without recovery reads as 0x840: bit 11 for the enhanced loader and a count of 1
    // from bit 6.
    return 1u << 11 | (m_d.sfl.recovery ? 1u << 10 : 0u) |
           static_cast<std::uint32_t>(std::max<std::size_t>(1, m_flashes.size())) << 6;
}

void SIM_SFL_NODE::instruction_loaded(std::uint32_t instruction)
{
    SIM_HUB_NODE::instruction_loaded(instruction);
    // Loading the instruction is itself the request, and the grant holds until the release
    // instruction is loaded. With never_grant it is silently refused.
    if (instruction == (enhanced() ? 4095u : 2u) && !m_d.sfl.never_grant) m_granted = true;
    if (instruction == (enhanced() ? 3840u : 1u)) m_granted = false;
}

std::uint32_t SIM_SFL_NODE::dr_length() const
{
    // The two 27-bit registers hold the start and end clock of the flash frame; the others, the
    // stream of instruction 8 included, are a single bit.
    if (!enhanced()) return m_instruction == 2 || m_instruction == 4 ? 27 : 1;
    // Under 27, 32 and 512 the length depends on the command loaded before: an opcode that is
    // answered needs one more bit, as the answer comes a clock late.
    const std::uint8_t op = m_command.empty() ? 0 : m_command[0];
    switch (m_instruction) {
        case 1:
        case 16:
        case 2560:
            return 8;
        case 2:
            return 40;
        case 10:
        case 26:
            return 48;
        case 32:
            return op == 0xAB ? 41 : 40;
        case 11:
            return 24;
        case 27:
            return op == 0xB5 ? 25 : 24;
        case 256:
            return 16;
        case 512:
            return register_read(op) ? 17 : 16;
        case 1024:
            return m_four_byte ? 40 : 32;
        case 2048:
            return 33;
        case 4:
        case 64:
            // Opcode, address and a page of 256 bytes.
            return 8 + address_bits() + 2048;
        case 8:
            return 32 + 2048;
        case 128:
            // The extra bit between address and data is the one clock by which the read data are
            // late.
            return 8 + address_bits() + 1 + 2048;
        case 9:
        case 65:
        case 129:
            return register_bits();
        case 137:
            // Room for 512 CRCs of 16 bits.
            return 8192;
        case 2730:
            return 5;
        default:
            return 1;
    }
}

void SIM_SFL_NODE::capture(std::uint64_t* bits)
{
    if (enhanced()) {
        // Cleared first, since enhanced_capture fills in just the answers and leaves the remaining
        // bits alone.
        pji_bits::fill_bits(bits, 0, dr_length(), false);
        return enhanced_capture(bits);
    }
    bits[0] = 0;
    if (m_instruction != 8) return;
    // Each capture under 8 rewinds the stream: stream counts clocks from here and opens the frame
    // when the count reaches m_start. The prepad registers start as zeros.
    m_clock = 0;
    m_register = false;
    m_pipe.assign(m_d.prepad, false);
    m_frame.begin(0, m_d.sfl.untimed);
}

void SIM_SFL_NODE::update(const std::uint64_t* bits)
{
    if (enhanced()) return enhanced_update(bits);
    // Both values are clock numbers counted from the capture, and the end clock still belongs to
    // the frame.
    const auto value = static_cast<std::uint32_t>(bits[0] & pji_bits::low_mask(27));
    if (m_instruction == 2) m_start = value;
    if (m_instruction == 4) m_end = value;
}

void SIM_SFL_NODE::frame(const std::vector<std::uint8_t>& out, std::uint32_t n_in, std::vector<std::uint8_t>* in)
{
    frame_to(m_select, out, n_in, in);
}

// Sends one command to each selected flash. Only the first that is present supplies the answer;
// with none selected the caller gets 0xFF bytes.
void SIM_SFL_NODE::frame_to(std::uint8_t select, const std::vector<std::uint8_t>& out, std::uint32_t n_in,
                            std::vector<std::uint8_t>* in)
{
    if (in != nullptr) in->assign(n_in, 0xFF);
    bool answered = false;
    for (std::size_t i = 0; i < m_flashes.size(); ++i) {
        // 0xA5 means every flash and is not read as a mask. Otherwise bit i selects entry i, so
        // 0x02 picks the second.
        const bool selected = select == 0xA5 || (i < 8 && ((select >> i) & 1u) != 0);
        if (!selected || m_flashes[i] == nullptr) continue;
        // In untimed mode the clock jumps ahead for each flash, so whatever the last command
        // started is over.
        m_now_us = m_d.sfl.untimed ? m_now_us + k_frame_gap_us : sim_flash_now_us();
        std::vector<std::uint8_t> answer(n_in, 0xFF);
        m_flashes[i]->command(static_cast<std::uint32_t>(out.size() * 8), out.data(), n_in * 8,
                              n_in != 0 ? answer.data() : nullptr, m_now_us);
        if (in != nullptr && !answered) *in = answer;
        answered = true;
    }
}

// Turns a held register into flash commands: the byte at bit 0 may be a write enable, the one at
// bit 16 a page program, followed by address and data.
void SIM_SFL_NODE::run_program_register()
{
    if (m_held.empty()) return;
    const std::uint64_t* r = m_held.data();
    const std::uint32_t a = address_bits();
    // The write enable has to be its own frame and come first, as a serial flash ignores a program
    // without it.
    if (byte_at(r, 0) == 0x06) frame({0x06});
    if (byte_at(r, 16) == 0x02) {
        std::vector<std::uint8_t> out{0x02};
        for (std::uint32_t b = 0; b < a / 8; ++b) out.push_back(byte_at(r, 24 + 8 * b));
        // With a 24-bit address the data start at bit 48. The second bound stops at the end of the
        // register should it hold less than a page.
        for (std::uint32_t b = 0; b < 256 && 24 + a + 8 * (b + 1) <= register_bits(); ++b)
            out.push_back(byte_at(r, 24 + a + 8 * b));
        frame(out);
    }
    // Released last, because r points into it.
    m_held.clear();
}

void SIM_SFL_NODE::enhanced_update(const std::uint64_t* bits)
{
    const std::uint32_t n = dr_length();
    auto bytes = [&](std::uint32_t count) {
        std::vector<std::uint8_t> v;
        for (std::uint32_t i = 0; i < count; ++i) v.push_back(byte_at(bits, 8 * i));
        return v;
    };
    // The low byte as it stands, without the bit reversal of byte_at; the reset and select values
    // are compared in this form.
    auto raw = static_cast<std::uint8_t>(bits[0] & 0xFF);
    switch (m_instruction) {
        case 1:
            // A reset is 0xA5 directly followed by 0x00 under this instruction. It drops the held
            // program and the pending read; another value in between disarms it.
            if (raw == 0x00 && m_reset_armed) {
                m_held.clear();
                m_read_pending = false;
            }
            m_reset_armed = raw == 0xA5;
            // From here to 1024 the shift merely stores the command; a later instruction sends it.
            m_command = bytes(1);
            break;
        case 2:
            m_command = bytes(5);
            break;
        case 10:
            m_command = bytes(6);
            break;
        case 11:
            m_command = bytes(3);
            break;
        case 256:
            m_command = bytes(2);
            break;
        case 4:
        case 1024:
            // For a page under 4 with a 24-bit address this is 2080 / 8 = 260 bytes: opcode,
            // address and data.
            m_command = bytes(n / 8);
            break;
        case 64:
            // Sends the page stored earlier, provided that it is a program command; the bits
            // shifted now are ignored.
            if (!m_command.empty() && m_command[0] == 0x02) frame(m_command);
            break;
        case 8:
            // The page read of the version-1 commands: 0x03 and a 24-bit address, read out by 128.
            m_read_pending = byte_at(bits, 0) == 0x03;
            // The selection is saved with the address, since it may change before the page is read
            // out.
            m_read_select = m_select;
            m_read_address = 0;
            // Register bit 8 is address bit 23, bit 31 address bit 0.
            for (std::uint32_t b = 0; b < 24; ++b)
                if (pji_bits::get_bit(bits, 8 + b)) m_read_address |= std::uint64_t{1} << (23 - b);
            break;
        case 2048:
            // An erase is sent at the update; with another command loaded, the capture has already
            // used this instruction for an identification read.
            if (!m_command.empty() && m_command[0] == 0xD8) frame(m_command);
            break;
        case 16:
        case 26:
            if (!m_command.empty()) frame(m_command);
            break;
        case 27:
            // Every shift runs the command loaded before it and keeps its own
            // for the next one (a word-program sequence, one word a shift); a
            // register read was answered at the capture.
            if (!m_command.empty() && m_command[0] != 0xB5) frame(m_command);
            m_command = bytes(3);
            break;
        case 32:
            if (!m_command.empty() && m_command[0] == 0xC4) frame(m_command);
            break;
        case 512:
            // A register read was sent at the capture, and sending it here would run it twice.
            if (!m_command.empty() && !register_read(m_command[0])) frame(m_command);
            break;
        case 273:
            m_four_byte = (bits[0] & 1u) != 0;
            break;
        case 2730: {
            // Pin clocks: a pattern with bit 4 set ends a frame (chip select
            // high); the others carry the data lines.
            const auto pins = static_cast<std::uint8_t>(bits[0] & 0x1F);
            // The value 0x1F closes the frame; other patterns are collected in the order they
            // arrive.
            if (pins != 0x1F) {
                m_pins.push_back(pins);
                break;
            }
            // The patterns are passed on undecoded to each selected flash. They are dropped
            // afterwards even if none was selected.
            for (std::size_t i = 0; i < m_flashes.size() && !m_pins.empty(); ++i) {
                const bool selected = m_select == 0xA5 || (i < 8 && ((m_select >> i) & 1u) != 0);
                if (selected && m_flashes[i] != nullptr) m_flashes[i]->pin_clocks(m_pins, sim_flash_now_us());
            }
            m_pins.clear();
            break;
        }
        case 2560:
            // 0xA5 reaches every chip; 0x00 ends that and selects the chip chosen before.
            if (raw == 0xA5 && m_select != 0xA5) m_chosen = m_select;
            // After 0x02, 0xA5, 0x00 the selection is 0x02 again. A 0x00 without 0xA5 before it
            // selects no flash.
            m_select = raw == 0x00 && m_select == 0xA5 ? m_chosen : raw;
            break;
        case 65:
            // Programs run one shift late: this sends the register held from the last shift, then
            // keeps the new one. An all-zero shift therefore flushes the last page and holds
            // nothing.
            run_program_register();
            if (std::any_of(bits, bits + pji_bits::n_words(n), [](std::uint64_t x) { return x != 0; }))
                m_held.assign(bits, bits + pji_bits::n_words(n));
            break;
        case 9:
        case 129:
            if (m_instruction == 9) m_crcs.clear();  // a new read sequence starts a new CRC list
            // Under 129 the capture has already read the page requested before, so this shift can
            // carry the next request while that page moves out.
            m_read_pending = byte_at(bits, 0) == 0x03;
            m_read_select = m_select;
            m_read_address = 0;
            // The address has its most significant bit at register bit 8, here with the loader's
            // current address width.
            for (std::uint32_t b = 0; b < address_bits(); ++b)
                if (pji_bits::get_bit(bits, 8 + b)) m_read_address |= std::uint64_t{1} << (address_bits() - 1 - b);
            break;
        default:
            break;
    }
}

// Runs the reads at the capture, with the command stored by an earlier update, so the answer is
// ready when the shift starts. The first eight bits read as ones, and the data follow one bit
// behind the command.
void SIM_SFL_NODE::enhanced_capture(std::uint64_t* bits)
{
    const std::uint8_t op = m_command.empty() ? 0 : m_command[0];
    std::vector<std::uint8_t> in;
    auto place = [&](std::uint64_t at) {
        for (std::size_t i = 0; i < in.size(); ++i) put_byte(bits, at + 8 * i, in[i]);
    };
    switch (m_instruction) {
        case 32:
            if (op != 0xAB) break;
            frame({0xAB, 0, 0, 0}, 1, &in);
            put_byte(bits, 0, 0xFF);
            // Opcode, three dummy bytes and the late bit: 8 + 24 + 1.
            place(33);
            break;
        case 2048:
            // Unless an erase is loaded this reads the identification, also when no command was
            // loaded at all.
            if (op == 0xD8) break;
            frame({0x9F}, 3, &in);
            put_byte(bits, 0, 0xFF);
            place(9);
            break;
        case 512:
            if (!register_read(op)) break;
            frame({op}, 1, &in);
            put_byte(bits, 0, 0xFF);
            place(9);
            break;
        case 27:
            if (op != 0xB5) break;
            frame({op}, 2, &in);
            put_byte(bits, 0, 0xFF);
            place(9);
            break;
        case 128:
        case 129: {
            // The request is not used up here: another capture under 128 reads the same page
            // again, while 129 replaces it at its update.
            if (!m_read_pending) break;
            std::vector<std::uint8_t> out{0x03};
            for (std::uint32_t b = address_bits(); b >= 8; b -= 8)
                out.push_back(static_cast<std::uint8_t>(m_read_address >> (b - 8)));
            // The chip selected with the command: the last page of chip 0 was read from chip 1.
            frame_to(m_read_select, out, 256, &in);
            // The bits below stay zero; they cover the command and the late bit.
            place(8 + address_bits() + 1);
            // Only reads under 129 add to the list, one CRC for each page, in the order of
            // reading.
            if (m_instruction == 129) m_crcs.push_back(pgm_crc16_ccitt(in.data(), in.size()));
            break;
        }
        case 137:
            // The first CRC takes bits 0 to 15, least significant bit first, unlike the flash
            // bytes. Entries past 512 do not fit and are left out.
            for (std::size_t q = 0; q < m_crcs.size() && q < 512; ++q)
                for (unsigned b = 0; b < 16; ++b) pji_bits::set_bit(bits, 16 * q + b, ((m_crcs[q] >> b) & 1u) != 0);
            m_crcs.clear();
            break;
        default:
            break;
    }
}

// Tells how many of the remaining clocks need no frame work. With m_start 100 and the clock at 40,
// a shift of 512 may move 60 bits at once; at m_start itself it is 0, so that stream opens the
// frame.
std::uint64_t SIM_SFL_NODE::plain_run(std::uint64_t left) const
{
    if (m_end < m_start || m_clock > m_end) return left;
    if (m_clock < m_start) return std::min<std::uint64_t>(left, m_start - m_clock);
    return m_clock == m_start || m_frame.active() ? 0 : left;
}

// Shifts k bits through the node. The clock count, the output register and the prepad bits carry
// over between calls, so one long scan may arrive in pieces.
void SIM_SFL_NODE::stream(const std::uint64_t* in, std::uint64_t* out, std::uint64_t k)
{
    // The fast paths write the output ahead of reading the input, so they need separate buffers;
    // prepad bits must go through the single-bit path.
    const bool plain = m_pipe.empty() && in != out;
    for (std::uint64_t i = 0; i < k; ++i, ++m_clock) {
        // Outside the flash frame, without prepad registers, the node is a
        // one-bit register: move such a stretch a word at a time.
        const bool framing = m_clock >= m_start && m_clock <= m_end && m_frame.active();
        if (const std::uint64_t n = plain && !framing ? plain_run(k - i) : 0; n != 0) {
            // The old register bit goes out first, then the input one place later, and its last
            // bit stays in the register for the next clock.
            pji_bits::set_bit(out, i, m_register);
            pji_bits::copy_bits(out, i + 1, in, i, n - 1);
            m_register = pji_bits::get_bit(in, i + n - 1);
            // One less than was moved, as the loop header adds the last clock; the same holds for
            // the exits below.
            i += n - 1;
            m_clock += n - 1;
            continue;
        }
        // Inside a frame already begun, the flash takes TDI straight.
        if (plain && framing && m_clock != m_start) {
            // The first position outside the frame or this call: with the clock at 100 and m_end
            // 107 it is i + 8.
            const std::uint64_t stop = std::min<std::uint64_t>(k, i + (std::uint64_t{m_end} + 1 - m_clock));
            for (;;) {
                std::uint8_t answer = 0;
                if (stop - i >= 8) {
                    // A whole byte: TDI bit j is flash bit 7 - j, TDO is one clock late.
                    std::uint8_t tdi_byte = 0;
                    const auto lsb = static_cast<std::uint8_t>(pji_bits::get_bits(in, i, 8));
                    for (unsigned j = 0; j < 8; ++j)
                        tdi_byte = static_cast<std::uint8_t>(tdi_byte | (((lsb >> j) & 1u) << (7 - j)));
                    // Refused off a byte boundary, as after the first bit of the frame; single
                    // clocks then follow until the frame is aligned again.
                    if (m_frame.clock_byte(m_flash, tdi_byte, m_now_us, answer)) {
                        // With the register at 0 and an answer of 0x9F this gives 0xF2, and the
                        // last answer bit, a 1, waits in the register.
                        std::uint64_t shifted = m_register ? 1u : 0u;
                        for (unsigned j = 0; j < 7; ++j) shifted |= std::uint64_t{(answer >> (7 - j)) & 1u} << (j + 1);
                        pji_bits::put_bits(out, i, shifted, 8);
                        m_register = (answer & 1u) != 0;
                        if (i + 8 == stop || !m_frame.active()) {
                            i += 7;
                            m_clock += 7;
                            break;
                        }
                        i += 8;
                        m_clock += 8;
                        continue;
                    }
                }
                const bool tdi = pji_bits::get_bit(in, i);
                pji_bits::set_bit(out, i, m_register);
                m_register = m_frame.clock(m_flash, tdi, m_now_us);
                if (i + 1 == stop || !m_frame.active()) break;
                ++i;
                ++m_clock;
            }
            continue;
        }
        // Read before the output is written, because both may be the same buffer.
        const bool tdi = pji_bits::get_bit(in, i);
        pji_bits::set_bit(out, i, m_register);
        // The flash sees TDI through the prepad registers.
        bool flash_in = tdi;
        // Each prepad register delays the flash input by one clock: with two of them the bit of
        // clock 10 reaches the flash at clock 12.
        if (!m_pipe.empty()) {
            flash_in = m_pipe.front();
            m_pipe.pop_front();
            m_pipe.push_back(tdi);
        }
        // Both ends count, so 32 to 63 is a frame of 32 bits. An end before the start opens none,
        // and the node stays a one-bit register.
        if (m_clock == m_start && m_end >= m_start) m_frame.begin(std::uint64_t{m_end} - m_start + 1, m_d.sfl.untimed);
        if (m_clock >= m_start && m_clock <= m_end && m_frame.active())
            m_register = m_frame.clock(m_flash, flash_in, m_now_us);
        else
            m_register = tdi;
    }
}
