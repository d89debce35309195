// The pin commands of the simulated programming unit and the word-line CPLD
// in its socket.
#include "jtag_sim_socket_pins.h"

#include "jtag_sim_socket.h"

namespace {

// Reads n bytes, lowest first, with n at most 4: 10 27 00 gives 0x2710.
std::uint32_t le(const std::uint8_t* p, unsigned n)
{
    std::uint32_t v = 0;
    for (unsigned k = 0; k < n; ++k) v |= std::uint32_t{p[k]} << (8 * k);
    return v;
}

// The payload length of a command letter; 0 for an unknown one ("a" is
// variable and handled apart).
unsigned payload_length(char letter)
{
    switch (letter) {
        case 'y':
        case 'j':
        case 'L':
        case 'i':
        case 'N':
            return 4;
        case 'k':
        case 'l':
            return 8;
        default:
            return 0;
    }
}

}  // namespace

bool SIM_SOCKET_UNIT::batch(const std::string& name, std::vector<std::uint8_t>& buffer, PJI_ERROR& e)
{
    if (name.size() < 2 || name.back() != 'M') return false;
    // The input is logged before the commands run, because the answers overwrite the same buffer.
    // A j command with payload 01 05 00 00 is logged as jM?[01050000].
    std::string text = name + "?[";
    for (std::uint8_t b : buffer) {
        static const char k_hex[] = "0123456789ABCDEF";
        text += k_hex[b >> 4];
        text += k_hex[b & 15];
    }
    m_log.push_back(text + "]");
    return m_pins.batch(name, buffer, e);
}

// The first channel of an 8-channel group (groups 3-7, then 11 on); k_channels
// for a group that has no channels.
std::uint32_t SIM_SOCKET_PINS::group_base(std::uint32_t group)
{
    // Skipping groups 8 to 10 leaves no gap in the channels: group 7 ends at channel 39 and group
    // 11 starts at 40.
    return group >= 3 && group <= 7 ? 8 * (group - 3) : group >= 11 ? 8 * (group - 6) : k_channels;
}

// Two cursors advance together: c over the letters before the closing M, at over their payloads.
// An unknown letter or a short payload stops the batch with an error, but earlier commands keep
// their effect and the answers so far are still returned.
bool SIM_SOCKET_PINS::batch(const std::string& name, std::vector<std::uint8_t>& buffer, PJI_ERROR& e)
{
    if (name.size() < 2 || name.back() != 'M') return false;
    const std::vector<std::uint8_t> in = buffer;
    std::vector<std::uint8_t> answers;
    std::size_t at = 0;
    e = PJI_NO_ERROR;
    for (std::size_t c = 0; c + 1 < name.size(); ++c) {
        const char letter = name[c];
        if (letter == 'a') {
            if (at >= in.size() || at + 1 + in[at] > in.size()) {
                e = PJI_INVALID_PARAMETER;
                break;
            }
            const unsigned n = in[at];
            for (unsigned k = 0; k < n; ++k) answers.push_back(group_byte(in[at + 1 + k]));
            at += 1 + n;
            continue;
        }
        const unsigned length = payload_length(letter);
        if (length == 0 || at + length > in.size()) {
            e = PJI_INVALID_PARAMETER;
            break;
        }
        const std::uint8_t* p = in.data() + at;
        at += length;
        // j signals an edge even when the level stays the same, k only for channels that change.
        // The letters y, i, N and l just have their payload skipped.
        if (letter == 'j') {
            drive(le(p + 1, 3), p[0] != 0, true);
        } else if (letter == 'L') {
            for (unsigned k = 0; k < p[0]; ++k) pulse(le(p + 1, 3));
        } else if (letter == 'k') {
            const std::uint32_t g = le(p, 4), bits = le(p + 4, 4);
            const std::uint32_t base = group_base(g);
            // Channels switch one at a time from bit 0 up, so an edge sees the new levels of lower
            // channels and the old levels of higher ones.
            for (unsigned b = 0; b < 8 && base + b < k_channels; ++b) drive(base + b, ((bits >> b) & 1u) != 0, false);
        }
    }
    buffer = in;
    // Answers go to the front and the rest keeps the input. Each answer used up a payload byte, so
    // they fit.
    for (std::size_t k = 0; k < answers.size() && k < buffer.size(); ++k) buffer[k] = answers[k];
    return true;
}

void SIM_SOCKET_PINS::drive(std::uint32_t channel, bool on, bool command)
{
    if (channel >= k_channels || (m_level[channel] == on && !command)) return;
    // Stored before the call, since edge looks at the channel levels.
    m_level[channel] = on;
    edge(int(channel), on);
}

void SIM_SOCKET_PINS::pulse(std::uint32_t channel)
{
    if (channel >= k_channels) return;
    // A pulse leaves the stored level alone and bypasses edge, so it cannot latch a row, start a
    // frame or write.
    clock(int(channel));
}

std::uint8_t SIM_SOCKET_PINS::group_byte(std::uint32_t group) const
{
    const std::uint32_t base = group_base(group);
    std::uint8_t byte = 0;
    for (unsigned b = 0; b < 8 && base + b < k_channels; ++b) {
        // An output of the CPLD overrides the level driven on its channel: sco[m] shows bit m of
        // the output word.
        bool on = m_level[base + b];
        for (std::size_t m = 0; m_cpld && m < m_cpld->sco.size(); ++m)
            if (m_cpld->sco[m] == int(base + b)) on = ((output_word() >> m) & 1u) != 0;
        if (on) byte = std::uint8_t(byte | (1u << b));
    }
    return byte;
}

std::uint32_t SIM_SOCKET_PINS::bus(const std::vector<std::pair<int, std::uint32_t>>& pins) const
{
    std::uint32_t v = 0;
    for (const auto& [channel, bit] : pins)
        if (level(channel)) v |= bit;
    return v;
}

std::vector<std::uint32_t> SIM_SOCKET_PINS::row_words(std::uint32_t row) const
{
    std::vector<std::uint32_t> words = row < m_cpld->rows.size() ? m_cpld->rows[row] : std::vector<std::uint32_t>();
    // A row past the device, or one with fewer words, is filled up as erased.
    words.resize(80, 0xFFFFFFFFu);
    // The silicon-ID ROM answers the identification reads (VPD below the
    // programming voltage); at the programming voltage row 0 reads its cells.
    const bool rom = row == 0 && !programming_levels();
    for (std::size_t k = 0; rom && k < words.size() && k < m_cpld->rom_mask.size(); ++k) {
        const std::uint32_t v = k < m_cpld->rom_value.size() ? m_cpld->rom_value[k] : 0;
        // Masked bits come from the ROM and the others from the cells: cells 0xFFFFFFFF, mask 0x0F
        // and value 0x05 give 0xFFFFFFF5.
        words[k] = (words[k] & ~m_cpld->rom_mask[k]) | (v & m_cpld->rom_mask[k]);
    }
    return words;
}

std::uint32_t SIM_SOCKET_PINS::output_word() const
{
    if (m_out.empty() || m_frame < 0) return 0xFFFFFFFFu;
    const bool short_row = m_out_row >= m_cpld->short_rows_from;
    // A long row leaves in five frames of sixteen positions: frame 0 gives words 75, 70 and so on
    // down to 0, frame 4 gives 79 down to 4. A short row has one frame, from word 15 down to 0.
    const int index = short_row ? 15 - m_position : 75 - 5 * m_position + m_frame;
    return index >= 0 && index < 80 && (!short_row || m_frame == 0) ? m_out[std::size_t(index)] : 0xFFFFFFFFu;
}

bool SIM_SOCKET_PINS::programming_levels() const
{
    return m_levels != nullptr && m_levels->vcc != 0 && m_levels->vpd >= PJI_SIM_SOCKET_CPLD::PROGRAM_MV;
}

void SIM_SOCKET_PINS::edge(int channel, bool rising)
{
    if (!m_cpld) return;
    const PJI_SIM_SOCKET_CPLD& d = *m_cpld;
    if (rising && (channel == d.lpt1 || channel == d.mt)) {
        // The row is copied, so later counting or programming does not change what is read out.
        // Frame -1 reads as all ones and lets the first rise of ss start frame 0.
        m_out_row = m_bank + m_count;
        m_out = row_words(m_out_row);
        m_frame = -1;
        m_position = 0;
    } else if (rising && channel == d.ss) {
        ++m_frame;
        m_position = 0;
    } else if (rising && channel == d.sk) {
        clock(channel);
    } else if (!rising && channel == d.ntpw && level(d.tm)) {
        // A write without the voltages is counted and changes no cell.
        if ((level(d.ss) || level(d.be)) && !programming_levels()) {
            ++m_cpld->unpowered;
            return;
        }
        // ss chooses the write: low with be high erases every row, high programs the addressed row
        // whatever be is.
        if (!level(d.ss)) {
            if (level(d.be)) {
                for (std::vector<std::uint32_t>& row : m_cpld->rows) row.assign(80, 0xFFFFFFFFu);
                ++m_cpld->erases;
            }
            return;
        }
        const std::uint32_t row = m_bank + m_count;
        if (row >= m_cpld->rows.size()) return;
        std::vector<std::uint32_t>& words = m_cpld->rows[row];
        // A short row takes every fifth word of the shift register: its word 15 comes from
        // m_shift[75]. The AND below can only clear bits, so ones come back through an erase
        // alone.
        const bool short_row = row >= d.short_rows_from;
        // Mended: a row given fewer words than its kind holds was written past its end.
        for (std::uint32_t i = 0; i < (short_row ? 16u : 80u) && i < words.size(); ++i)
            words[i] &= m_shift[short_row ? 5 * i : i];
        ++m_cpld->programs;
    }
}

void SIM_SOCKET_PINS::clock(int channel)
{
    if (!m_cpld) return;
    const PJI_SIM_SOCKET_CPLD& d = *m_cpld;
    if (channel == d.sck) {
        // The newest word enters at index 0, and moving from the top down keeps each word from
        // being overwritten. After 80 clocks the word sent first is at index 79.
        for (std::size_t k = m_shift.size() - 1; k > 0; --k) m_shift[k] = m_shift[k - 1];
        std::uint32_t carried = 0;  // bits that no SDIN pin carries stay 1 (not programmed)
        for (const auto& pin : d.sdin) carried |= pin.second;
        // With pins for the low byte only, a bus value of 0x0F enters as 0xFFFFFF0F.
        m_shift[0] = bus(d.sdin) | ~carried;
    } else if (channel == d.rck) {
        const std::uint32_t command = bus(d.rdin);
        if (command == 0) {
            ++m_count;
        } else {
            // Command 16 followed by three zero commands selects row 131; any other nonzero
            // command goes back to row 0.
            m_bank = command == 16 ? 128 : 0;
            m_count = 0;
        }
    } else if (channel == d.sk && level(d.ss)) {
        // Counted only while ss is high, so clocks between frames do not move the word that
        // output_word picks.
        ++m_position;
    }
}
