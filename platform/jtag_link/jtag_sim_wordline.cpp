// The word-line CPLD of the simulated chain.
#include "jtag_sim_wordline.h"

#include "jtag_sim_flash.h"
#include "jtag_server_internal.h"
#include "jtag_sim_state.h"

#include <algorithm>
#include <map>

// Simulates a flash array that is read and programmed one word line at a time. The REG objects
// only hand scans to the CPLD, and loading an erase or program instruction only starts a timed
// pulse. The pulse takes effect later: scans, instruction loads and saving call settle() first,
// which applies it if its time has passed and drops it otherwise. Scans and pulses share the
// selected WL (m_w, m_armed) and the latch. The contents pass through save_image and load_image to
// and from the state file.
class SIM_WORDLINE_CPLD::REG : public PJI_SIM_DATA_REGISTER {
public:
    REG(SIM_WORDLINE_CPLD& m, bool address) : m_cpld(m), m_address(address) {}
    std::uint32_t length() const override { return m_address ? m_cpld.wlsr : m_cpld.length; }
    void capture(std::uint64_t* bits) override { m_cpld.capture(m_address, bits); }
    void update(const std::uint64_t* bits) override { m_cpld.update(m_address, bits); }

private:
    SIM_WORDLINE_CPLD& m_cpld;
    bool m_address;
};

// A WL missing from the map is an erased one, all ones. The entry is made on first access, by a
// read as well, so a WL that was only read is also held and saved.
std::vector<bool>& PJI_SIM_WORDLINE_CPLD::image(int wl)
{
    auto it = memory.find(wl);
    if (it == memory.end()) it = memory.emplace(wl, std::vector<bool>(length, true)).first;
    return it->second;
}

// The LABs with j >= p lie at the low end of the register, then the GIA bits, then the other half.
// With labs 4, gia 10, default order and k = 0, j = 0 gives 160 + 10 + 79 = 249, while j = 2 gives
// row 1 and so 159.
std::uint32_t sim_wordline_position(std::uint32_t k, std::uint32_t j, std::uint32_t labs, std::uint32_t gia,
                                    char order)
{
    const std::uint32_t p = labs / 2, i = j >= p ? j - p : j;
    std::uint32_t row = 0;
    if (order == 'A') {
        // Exchanges two groups of four: i = 0 to 3 give rows 4 to 7, and i = 4 to 7 give rows 0 to
        // 3, alike in both halves.
        row = (~i & 4u) | (i & 3u);
    } else if (order == 'B') {
        const std::uint32_t s = i % 4 == 1 || i % 4 == 2 ? 8u : 0u;
        // For i = 0, 1, 2, 3, 4 the lower half has rows 0, 8, 9, 1, 2; the upper half counts the
        // same numbers down from p - 1.
        row = j >= p ? p - (s | (i >> 1)) - 1 : (s | (i >> 1));
    } else {
        row = j >= p ? p - i - 1 : i;
    }
    return j >= p ? row * 80 + 79 - k : p * 80 + gia + row * 80 + 79 - k;
}

namespace {

constexpr char MAGIC[8] = {'S', 'I', 'M', 'W', 'L', 'A', '1', '\n'};

}  // namespace

// The state file: the magic, the WL length, the count of WLs held, then per
// WL its number and its bits (bit i in byte i / 8, lowest first).
std::vector<std::uint8_t> SIM_WORDLINE_CPLD::save_image() const
{
    std::vector<std::uint8_t> out(MAGIC, MAGIC + sizeof MAGIC);
    pji_sim_put_le32(out, length);
    pji_sim_put_le32(out, static_cast<std::uint32_t>(memory.size()));
    for (const auto& [wl, bits] : memory) {
        pji_sim_put_le32(out, static_cast<std::uint32_t>(wl));
        const std::size_t at = out.size();
        out.resize(at + (length + 7) / 8, 0);
        for (std::uint32_t i = 0; i < length && i < bits.size(); ++i)
            if (bits[i]) out[at + i / 8] = static_cast<std::uint8_t>(out[at + i / 8] | 1u << (i % 8));
    }
    return out;
}

bool SIM_WORDLINE_CPLD::load_image(const std::vector<std::uint8_t>& image)
{
    const std::size_t row = (length + 7) / 8;
    if (image.size() < 16 || !std::equal(MAGIC, MAGIC + sizeof MAGIC, image.begin()) || pji_sim_get_le32(image, 8) != length)
        return false;
    const std::uint32_t count = pji_sim_get_le32(image, 12);
    // The size must match exactly, which keeps the reads below inside the image: a length of 330
    // gives rows of 42 bytes, so two WLs need 16 + 2 * 46 = 108 bytes.
    if (count > wlsr || image.size() != 16 + std::size_t{count} * (4 + row)) return false;
    // Filled aside and moved in at the end, since a WL number out of range or given twice can
    // still refuse the image halfway.
    std::map<int, std::vector<bool>> read;
    for (std::uint32_t n = 0; n < count; ++n) {
        const std::size_t at = 16 + std::size_t{n} * (4 + row);
        const std::uint32_t wl = pji_sim_get_le32(image, at);
        if (wl >= wlsr || read.count(static_cast<int>(wl)) != 0) return false;
        std::vector<bool>& bits = read[static_cast<int>(wl)];
        bits.resize(length);
        for (std::uint32_t i = 0; i < length; ++i) bits[i] = (image[at + 4 + i / 8] >> (i % 8)) & 1u;
    }
    memory = std::move(read);
    return true;
}

void SIM_WORDLINE_CPLD::save()
{
    // A program or erase whose time has passed must reach the array before the image is taken.
    settle();
    if (m_path.empty()) return;
    std::vector<std::uint8_t> image = save_image();
    if (image == m_saved) return;
    std::string error;
    if (!pji_sim_write_state_file(m_path, image, "the word-line array state", &error)) {
        pji_sim_report_state(error);
        // m_saved keeps its old value here, so the next save tries again.
        return;
    }
    m_saved = std::move(image);
}

SIM_WORDLINE_CPLD::~SIM_WORDLINE_CPLD()
{
    save();
}

SIM_WORDLINE_CPLD::SIM_WORDLINE_CPLD(const SIM_WORDLINE_DESCRIPTION& d, std::string path)
    : m_d(d), m_path(std::move(path))
{
    length = d.bits;
    wlsr = d.select_bits;
    // The min keeps the unsigned subtraction from wrapping when 80 * labs exceeds the bits. With
    // 330 bits and labs 0 this gives 4 LABs and 10 GIA bits.
    const std::uint32_t labs = d.labs != 0 ? d.labs : d.bits / 80, gia = d.bits - std::min(d.bits, 80 * labs);
    for (std::uint32_t a = 0; a < d.silicon_id.size(); ++a) {
        // With labs 4 in the default order, value 11 gets w = 11 / 8 + 40 = 41 and b = 5 % 4 = 1,
        // so its bits 7 down to 0 go to row words 41, 46 and on to 76.
        const std::uint32_t w = a / (2 * labs) + (a % 2 ? 40 : 0);
        const std::uint32_t b = d.row_order == 'A' ? (((~(a ^ 2 * a)) & 4u) | (a >> 2)) % 32 : (a / 2) % labs;
        for (std::uint32_t t = 0; t < 8 && b < labs && w + 5 * t < 80; ++t) {
            const std::uint32_t at = sim_wordline_position(w + 5 * t, b, labs, gia, d.row_order);
            if (at < length) rom[at] = (d.silicon_id[a] >> (7 - t)) & 1u;
        }
    }
    // The image before loading is the baseline: if the file is absent or refused, nothing is
    // written until the array changes.
    m_saved = save_image();
    if (m_path.empty() || length == 0) return;
    std::vector<std::uint8_t> image;
    bool found = false;
    std::string error;
    const std::uint64_t limit = 16 + std::uint64_t{wlsr} * (4 + (length + 7) / 8);
    if (!pji_sim_read_state_file(m_path, limit, image, &found, &error)) {
        pji_sim_report_state(m_path + ": " + error + "; the word-line array starts erased");
    } else if (found && !load_image(image)) {
        pji_sim_report_state(m_path + ": not a word-line array of this device; the array starts erased");
    } else if (found) {
        m_saved = std::move(image);
    }
}

std::vector<std::pair<std::uint32_t, std::shared_ptr<PJI_SIM_DATA_REGISTER>>> SIM_WORDLINE_CPLD::registers()
{
    std::vector<std::pair<std::uint32_t, std::shared_ptr<PJI_SIM_DATA_REGISTER>>> out;
    // The registers hold a reference to this object and must not be used after it is gone.
    out.emplace_back(m_d.address, std::make_shared<REG>(*this, true));
    // The program instruction keeps the data register: the next WL's image
    // is shifted while it is loaded.
    for (std::uint32_t code : {m_d.read, m_d.read_low, m_d.read_high, m_d.program})
        if (code != 0) out.emplace_back(code, std::make_shared<REG>(*this, false));
    return out;
}

bool SIM_WORDLINE_CPLD::reading() const
{
    return m_ir == m_d.read || m_ir == m_d.read_low || m_ir == m_d.read_high;
}

void SIM_WORDLINE_CPLD::advance()
{
    // The first use after a selection stays on the selected WL: after selecting WL 5, the first
    // read takes 5 and the next 6.
    if (m_armed) ++m_w;
    m_armed = true;
}

void SIM_WORDLINE_CPLD::settle()
{
    if (m_pulse == IDLE) return;
    const bool done = sim_flash_now_us() >= m_until;
    if (done && m_pulse == ERASING) {
        memory.clear();
        ++erases;
    } else if (done) {
        advance();
        std::vector<bool>& wl = image(m_w);
        // Programming only clears cells; a one in the latch leaves a cell as it is, so a cleared
        // cell needs an erase to read one again.
        for (std::uint32_t k = 0; k < length && k < m_latch.size(); ++k)
            if (!m_latch[k]) wl[k] = false;
        ++pulses;
    } else {
        ++cut_short;
    }
    m_pulse = IDLE;
}

void SIM_WORDLINE_CPLD::instruction_loaded(std::uint64_t code)
{
    settle();
    m_ir = code;
    loaded.push_back(code);
    if (code == m_d.erase) {
        m_pulse = ERASING;
        m_until = sim_flash_now_us() + ERASE_US;
    } else if (code == m_d.program && m_latch.size() == length) {
        m_pulse = PROGRAMMING;
        m_until = sim_flash_now_us() + PROGRAM_US;
    }
}

void SIM_WORDLINE_CPLD::capture(bool address, std::uint64_t* bits)
{
    settle();
    const std::uint32_t n = address ? wlsr : length;
    for (std::uint32_t i = 0; i < n; ++i) bits[i / 64] &= ~(std::uint64_t{1} << (i % 64));
    if (address || !reading()) return;
    advance();
    const std::vector<bool>& wl = image(m_w);
    for (std::uint32_t i = 0; i < length; ++i) {
        auto bit = m_w == 1 ? rom.find(i) : rom.end();
        if (bit != rom.end() ? bit->second : wl[i]) bits[i / 64] |= std::uint64_t{1} << (i % 64);
    }
}

void SIM_WORDLINE_CPLD::update(bool address, const std::uint64_t* bits)
{
    // Must come before the changes below: a finished program pulse still needs the old latch and
    // the old selection.
    settle();
    if (address) {
        m_w = -1;
        // The lowest set position wins, and with none set m_w stays -1. With wlsr 100, a bit at
        // position 97 selects WL 2.
        for (std::uint32_t i = 0; i < wlsr && m_w < 0; ++i)
            if ((bits[i / 64] >> (i % 64)) & 1u) m_w = static_cast<int>(wlsr - 1 - i);
        m_armed = false;
        return;
    }
    m_latch.assign(length, false);
    for (std::uint32_t i = 0; i < length; ++i) m_latch[i] = (bits[i / 64] >> (i % 64)) & 1u;
}
