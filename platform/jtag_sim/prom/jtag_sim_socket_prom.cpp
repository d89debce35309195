// The simulated one-time-programmable PROM in the socket of the programming unit.
#include "jtag_sim_socket_prom.h"

#include "jtag_sim_state.h"

#include <algorithm>

namespace {

// Answers the one-letter cable parameters from an array of 16-bit words. set() unpacks a request
// and either queues answers, which get() hands out one per "e", or moves the programming state on.
// Programming has a fixed order: "I" sizes the result list and rewinds the write pointer, each "o"
// or "K" fills the next result, then "J" picks the one that "f" reads. The words come from the
// state file at construction and go back to it after each "o" and at destruction.
constexpr char k_magic[8] = {'S', 'I', 'M', 'K', 'R', 'D', '1', '\n'};
// Eight magic bytes and a four-byte count, so the image of an 8-word PROM is 12 + 2 * 8 = 28
// bytes.
constexpr std::size_t k_header = 12;  // magic, word count

}  // namespace

void SIM_SOCKET_LEVELS::set(std::uint32_t value)
{
    // 125 << 8 | 3 gives level 125 for VCC; other supply numbers are ignored.
    const std::uint32_t level = value >> 8;
    switch (value & 0xFFu) {
        case 0: vpd = level; break;
        case 1: vpg = level; break;
        case 2: vmarg = level; break;
        case 3: vcc = level; break;
        default: break;
    }
}

SIM_SOCKET_PROM::SIM_SOCKET_PROM(const SIM_SOCKET_PROM_DESCRIPTION& d, const SIM_SOCKET_LEVELS& levels,
                                 std::string path)
    : m_words(d.words, 0xFFFFu), m_levels(levels), m_path(std::move(path))
{
    // Padded with spaces or cut to exactly eight, so that the revision lands at index 8.
    for (std::size_t i = 0; i < 8; ++i) m_siid.push_back(i < d.id.size() ? static_cast<unsigned char>(d.id[i]) : 0x20u);
    m_siid.push_back(d.revision & 0xFFFFu);
    // Taken while the words are still erased, hence before the load, which may replace them.
    m_saved = save_image();
    pji_sim_load_state(
        m_path, k_header + 2 * std::uint64_t{m_words.size()},
        [this](const std::vector<std::uint8_t>& image, std::string* error) { return load_image(image, error); },
        "; the PROM starts erased", m_saved);
}

SIM_SOCKET_PROM::~SIM_SOCKET_PROM()
{
    // Catches changes made through words(), which no "o" has saved.
    save();
}

void SIM_SOCKET_PROM::save()
{
    if (!m_path.empty()) pji_sim_save_state(m_path, save_image(), "the socket PROM state", m_saved);
}

// The state file: the magic, the word count, then every word (16 bits).
std::vector<std::uint8_t> SIM_SOCKET_PROM::save_image() const
{
    std::vector<std::uint8_t> out(k_magic, k_magic + sizeof k_magic);
    pji_sim_put_le32(out, static_cast<std::uint32_t>(m_words.size()));
    for (const std::uint32_t w : m_words) pji_sim_put_le(out, w, 2);
    return out;
}

bool SIM_SOCKET_PROM::load_image(const std::vector<std::uint8_t>& image, std::string* error)
{
    auto refuse = [&](const char* why) {
        if (error) *error = why;
        return false;
    };
    // The size is tested first, so the magic and count reads stay inside the image.
    if (image.size() < k_header || !std::equal(k_magic, k_magic + sizeof k_magic, image.begin()))
        return refuse("not a socket PROM state file");
    // A file of another array size is another PROM's.
    if (pji_sim_get_le32(image, 8) != m_words.size() || image.size() != k_header + 2 * m_words.size())
        return refuse("the socket PROM state file is of another PROM");
    // Reached only after every check, so a refused image leaves the words untouched.
    for (std::size_t i = 0; i < m_words.size(); ++i)
        m_words[i] = static_cast<std::uint32_t>(pji_sim_get_le(image, k_header + 2 * i, 2));
    return true;
}

// The return value only tells whether the name is known; a failed read returns true with the
// reason in e and value 0.
bool SIM_SOCKET_PROM::get(char name, std::uint32_t& value, PJI_ERROR& e)
{
    e = PJI_NO_ERROR;
    value = 0;
    if (name == 'e') {
        if (m_out.empty()) {
            e = PJI_NOT_RESPONDING;
        } else {
            value = m_out.front();
            m_out.pop_front();
        }
    } else if (name == 'f') {
        if (m_selected >= m_results.size())
            e = PJI_INVALID_PARAMETER;
        else
            value = m_results[m_selected];
    } else {
        return false;
    }
    return true;
}

bool SIM_SOCKET_PROM::set(char name, const std::vector<std::uint8_t>& value, PJI_ERROR& e)
{
    if (std::string("FmHGnIoKJ").find(name) == std::string::npos) return false;
    e = PJI_NO_ERROR;
    // The value as little-endian 32-bit words; a ragged length is refused.
    if (value.size() % 4 != 0 || value.empty()) {
        e = PJI_INVALID_PARAMETER;
        return true;
    }
    std::vector<std::uint32_t> v(value.size() / 4);
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = value[4 * i] | value[4 * i + 1] << 8 | value[4 * i + 2] << 16 | std::uint32_t{value[4 * i + 3]} << 24;
    switch (name) {
        case 'F': m_out.clear(); break;
        case 'm':
            if (v.size() != 2) e = PJI_INVALID_PARAMETER;
            else m_out.push_back(v[1] < m_siid.size() ? m_siid[v[1]] : 0xFFFFu);
            break;
        case 'H': m_pulse = v[0]; break;
        case 'G': break;
        case 'n':
            // The count is added in 64 bits so that a huge one cannot wrap, and the address is
            // checked before it is subtracted. On 8 words, address 6 with count 3 fails because 3
            // > 2.
            if (v.size() < 2 || v.size() != 2 + std::uint64_t{v[1]} || v[0] > m_words.size() ||
                v[1] > m_words.size() - v[0]) {
                e = PJI_INVALID_PARAMETER;
                break;
            }
            for (std::uint32_t j = 0; j < v[1]; ++j) m_out.push_back(m_words[v[0] + j] & v[2 + j]);
            break;
        case 'I':
            // Results start at 0, so a group not yet programmed reads as failed. A count above
            // 0x10000 leaves no groups, and the next "o" or "K" is refused.
            m_results.assign(v[0] <= 0x10000 ? v[0] : 0, 0);
            m_pointer = m_next_group = 0;
            break;
        case 'o':
            if (!program(v)) e = PJI_INVALID_PARAMETER;
            // The unit opens no JTAG handle whose release would keep the
            // words: each programmed group is kept at once.
            save();
            break;
        case 'K':
            if (m_next_group >= m_results.size()) e = PJI_INVALID_PARAMETER;
            else m_results[m_next_group++] = 1;
            break;
        // Not checked here: get() compares it with the result list when "f" is read.
        case 'J': m_selected = v[0]; break;
    }
    return true;
}

bool SIM_SOCKET_PROM::program(const std::vector<std::uint32_t>& v)
{
    // A refusal comes before any change, so pointer and results stay put. The pointer never passes
    // the array's end, which keeps the subtraction from wrapping.
    if (m_next_group >= m_results.size() || v.size() < 2 || v.size() != 2 + std::uint64_t{v[0]} ||
        v[0] > m_words.size() - m_pointer)
        return false;
    // Without the programming supplies the pulses change nothing.
    const bool pulsed = m_pulse != 0 && v[1] != 0 && m_levels.vcc != 0 && m_levels.vpg != 0;
    // Without a pulse the group fails even if the words already match.
    bool good = pulsed;
    for (std::uint32_t j = 0; j < v[0]; ++j) {
        std::uint32_t& word = m_words[m_pointer + j];
        // Asking 0x1235 of a word at 0x1234 leaves 0x1234, and the group fails below.
        if (pulsed) word &= v[2 + j] & 0xFFFFu;
        // A bit already at 0 cannot come back to 1.
        if (word != (v[2 + j] & 0xFFFFu)) good = false;
    }
    // Advances after a failed group too, so later groups keep their addresses.
    m_pointer += v[0];
    m_results[m_next_group++] = good ? 1 : 0;
    return true;
}
