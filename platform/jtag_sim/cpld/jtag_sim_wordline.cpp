// The word-line CPLD of the simulated chain.
#include "jtag_sim_wordline.h"

#include "jtag_sim_flash.h"
#include "jtag_sim_state.h"

#include <algorithm>
#include <map>

class SIM_WORDLINE_CPLD::REG : public PJI_SIM_DATA_REGISTER {
public:
    REG(SIM_WORDLINE_CPLD& m, KIND kind) : m_cpld(m), m_kind(kind) {}
    std::uint32_t length() const override { return m_cpld.length_of(m_kind); }
    void capture(std::uint64_t* bits) override { m_cpld.capture(m_kind, bits); }
    void update(const std::uint64_t* bits) override { m_cpld.update(m_kind, bits); }

private:
    SIM_WORDLINE_CPLD& m_cpld;
    KIND m_kind;
};

std::vector<bool>& PJI_SIM_WORDLINE_CPLD::image(int wl)
{
    auto it = memory.find(wl);
    if (it == memory.end()) it = memory.emplace(wl, std::vector<bool>(length, true)).first;
    return it->second;
}

std::uint32_t sim_wordline_position(std::uint32_t k, std::uint32_t j, std::uint32_t labs, std::uint32_t gia,
                                    char order)
{
    const std::uint32_t p = labs / 2, i = j >= p ? j - p : j;
    std::uint32_t row = 0;
    if (order == 'A') {
        row = (~i & 4u) | (i & 3u);
    } else if (order == 'B') {
        const std::uint32_t s = i % 4 == 1 || i % 4 == 2 ? 8u : 0u;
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
    // Mends a state that depended on the word lines only read: an erased word
    // line (all ones, as a read leaves one it created) is not kept.
    const auto erased = [](const std::vector<bool>& bits) {
        return std::find(bits.begin(), bits.end(), false) == bits.end();
    };
    pji_sim_put_le32(out, static_cast<std::uint32_t>(std::count_if(
                              memory.begin(), memory.end(), [&](const auto& row) { return !erased(row.second); })));
    for (const auto& [wl, bits] : memory) {
        if (erased(bits)) continue;
        pji_sim_put_le32(out, static_cast<std::uint32_t>(wl));
        const std::size_t at = out.size();
        out.resize(at + (length + 7) / 8, 0);
        for (std::uint32_t i = 0; i < length && i < bits.size(); ++i)
            if (bits[i]) out[at + i / 8] = static_cast<std::uint8_t>(out[at + i / 8] | 1u << (i % 8));
    }
    return out;
}

// Mended: the TX7 kind's WLs from S up (one select bit each, up to S + 19)
// made the state file that held them unreadable.
std::uint32_t SIM_WORDLINE_CPLD::word_lines() const
{
    return m_d.tx7 ? wlsr + 20 : wlsr;
}

bool SIM_WORDLINE_CPLD::load_image(const std::vector<std::uint8_t>& image)
{
    const std::size_t row = (length + 7) / 8;
    if (image.size() < 16 || !std::equal(MAGIC, MAGIC + sizeof MAGIC, image.begin()) || pji_sim_get_le32(image, 8) != length)
        return false;
    const std::uint32_t count = pji_sim_get_le32(image, 12);
    if (count > word_lines() || image.size() != 16 + std::size_t{count} * (4 + row)) return false;
    std::map<int, std::vector<bool>> read;
    for (std::uint32_t n = 0; n < count; ++n) {
        const std::size_t at = 16 + std::size_t{n} * (4 + row);
        const std::uint32_t wl = pji_sim_get_le32(image, at);
        if (wl >= word_lines() || read.count(static_cast<int>(wl)) != 0) return false;
        std::vector<bool>& bits = read[static_cast<int>(wl)];
        bits.resize(length);
        for (std::uint32_t i = 0; i < length; ++i) bits[i] = (image[at + 4 + i / 8] >> (i % 8)) & 1u;
    }
    // An erased word line is the one not kept, as save_image writes it.
    std::erase_if(read,
                  [](const auto& r) { return std::find(r.second.begin(), r.second.end(), false) == r.second.end(); });
    memory = std::move(read);
    return true;
}

void SIM_WORDLINE_CPLD::save()
{
    settle();
    if (m_path.empty()) return;
    std::vector<std::uint8_t> image = save_image();
    if (image == m_saved) return;
    std::string error;
    if (!pji_sim_write_state_file(m_path, image, "the word-line array state", &error)) {
        pji_sim_report_state(error);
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
    const std::uint32_t labs = d.labs != 0 ? d.labs : d.bits / 80, gia = d.bits - std::min(d.bits, 80 * labs);
    // The TX7 kind reads its silicon ID from WL 0, interleaved dies by the bit rule of row order A.
    const bool folded = d.row_order == 'A' || (d.tx7 && d.row_order == 'C');
    for (std::uint32_t a = 0; a < d.silicon_id.size(); ++a) {
        const std::uint32_t w = a / (2 * labs) + (a % 2 ? 40 : 0);
        const std::uint32_t b = folded ? (((~(a ^ 2 * a)) & 4u) | (a >> 2)) % 32 : (a / 2) % labs;
        const std::uint32_t cells = a < d.silicon_id_mask.size() ? d.silicon_id_mask[a] : 0xFFu;
        for (std::uint32_t t = 0; t < 8 && b < labs && w + 5 * t < 80; ++t) {
            if (((cells >> (7 - t)) & 1u) == 0) continue;
            const std::uint32_t at =
                d.tx7 ? (w + 5 * t) * labs + b : sim_wordline_position(w + 5 * t, b, labs, gia, d.row_order);
            if (at < length) rom[at] = (d.silicon_id[a] >> (7 - t)) & 1u;
        }
    }
    if (d.tx7) {
        m_wlsr.assign(wlsr, false);
        for (auto& half : m_adsr) half.assign(length_of(ADSR1), true);
    }
    m_saved = save_image();
    if (m_path.empty() || length == 0) return;
    std::vector<std::uint8_t> image;
    bool found = false;
    std::string error;
    const std::uint64_t limit = 16 + std::uint64_t{word_lines()} * (4 + (length + 7) / 8);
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
    out.emplace_back(m_d.address, std::make_shared<REG>(*this, SELECT));
    if (m_d.tx7) {
        const std::pair<std::uint32_t, KIND> kinds[] = {
            {m_d.adsr[0], ADSR1}, {m_d.adsr[1], ADSR2}, {m_d.mcsc[0], MCSC1}, {m_d.mcsc[1], MCSC2}};
        for (const auto& [code, kind] : kinds) out.emplace_back(code, std::make_shared<REG>(*this, kind));
        return out;
    }
    // The program instruction keeps the data register: the next WL's image
    // is shifted while it is loaded.
    for (std::uint32_t code : {m_d.read, m_d.read_low, m_d.read_high, m_d.program})
        if (code != 0) out.emplace_back(code, std::make_shared<REG>(*this, DATA));
    return out;
}

std::uint32_t SIM_WORDLINE_CPLD::length_of(KIND kind) const
{
    const std::uint32_t half = m_d.labs / 2;
    switch (kind) {
        case SELECT:
            return wlsr;
        case DATA:
            return length;
        case ADSR1:
        case ADSR2:
            return 80 * half;
        case MCSC1:
        case MCSC2:
            return 16 * half;
    }
    return 0;
}

bool SIM_WORDLINE_CPLD::reading() const
{
    return m_ir == m_d.read || m_ir == m_d.read_low || m_ir == m_d.read_high;
}

void SIM_WORDLINE_CPLD::advance()
{
    if (m_armed) ++m_w;
    m_armed = true;
}

void SIM_WORDLINE_CPLD::settle()
{
    if (m_pulse == IDLE) return;
    const bool done = sim_flash_now_us() >= m_until;
    if (done && holding) ++held_pulses;
    if (done && m_pulse == ERASING) {
        memory.clear();
        ++erases;
    } else if (done && m_d.tx7) {
        tx7_program();
        ++pulses;
    } else if (done) {
        advance();
        std::vector<bool>& wl = image(m_w);
        for (std::uint32_t k = 0; k < length && k < m_latch.size(); ++k)
            if (!m_latch[k]) wl[k] = false;
        ++pulses;
    } else if (!m_tentative) {
        ++cut_short;
    }
    m_pulse = IDLE;
    m_tentative = false;
}

// A program pulse that has not had its time while the program instruction
// stays loaded: a new image latched under it, or the instruction loaded
// again, restarts it instead of ending it.
bool SIM_WORDLINE_CPLD::program_pending() const
{
    return !m_d.tx7 && m_d.program != 0 && m_ir == m_d.program && m_pulse == PROGRAMMING &&
           sim_flash_now_us() < m_until;
}

void SIM_WORDLINE_CPLD::instruction_loaded(std::uint64_t code)
{
    if (code == m_d.program && program_pending()) {
        loaded.push_back(code);
        m_until = sim_flash_now_us() + PROGRAM_US;
        m_tentative = false;
        return;
    }
    settle();
    m_ir = code;
    loaded.push_back(code);
    if (m_d.isp_enter_clamp != 0 && code == m_d.isp_enter_clamp) {
        clamp = m_preload;
        holding = true;
    } else if ((m_d.isp_enter != 0 && code == m_d.isp_enter) || (m_d.isp_exit != 0 && code == m_d.isp_exit)) {
        holding = false;
    }
    if (m_d.tx7) {
        tx7_instruction(code);
    } else if (code == m_d.erase) {
        m_pulse = ERASING;
        m_until = sim_flash_now_us() + ERASE_US;
    } else if (code == m_d.program && m_latch.size() == length) {
        m_pulse = PROGRAMMING;
        m_until = sim_flash_now_us() + PROGRAM_US;
    }
}

void SIM_WORDLINE_CPLD::capture(KIND kind, std::uint64_t* bits)
{
    if (kind != DATA || !program_pending()) settle();
    const std::uint32_t n = length_of(kind);
    for (std::uint32_t i = 0; i < n; ++i) bits[i / 64] &= ~(std::uint64_t{1} << (i % 64));
    if (kind == MCSC1 || kind == MCSC2) return tx7_capture(kind == MCSC1 ? 0 : 1, bits);
    if (kind != DATA || !reading()) return;
    advance();
    const std::vector<bool>& wl = image(m_w);
    for (std::uint32_t i = 0; i < length; ++i) {
        auto bit = m_w == 1 ? rom.find(i) : rom.end();
        if (bit != rom.end() ? bit->second : wl[i]) bits[i / 64] |= std::uint64_t{1} << (i % 64);
    }
}

void SIM_WORDLINE_CPLD::update(KIND kind, const std::uint64_t* bits)
{
    if (kind != DATA || !program_pending()) settle();
    if (m_d.tx7) {
        std::vector<bool>* reg = kind == SELECT  ? &m_wlsr
                                 : kind == ADSR1 ? &m_adsr[0]
                                 : kind == ADSR2 ? &m_adsr[1]
                                                 : nullptr;
        for (std::uint32_t i = 0; reg != nullptr && i < reg->size(); ++i) (*reg)[i] = (bits[i / 64] >> (i % 64)) & 1u;
        return;
    }
    if (kind == SELECT) {
        m_w = -1;
        for (std::uint32_t i = 0; i < wlsr && m_w < 0; ++i)
            if ((bits[i / 64] >> (i % 64)) & 1u) m_w = static_cast<int>(wlsr - 1 - i);
        m_armed = false;
        return;
    }
    m_latch.assign(length, false);
    for (std::uint32_t i = 0; i < length; ++i) m_latch[i] = (bits[i / 64] >> (i % 64)) & 1u;
    // An image latched under the program instruction is programmed once its
    // pulse time has passed (the sequence that loads the instruction before
    // the data). Ended before that by anything but a restart, it did nothing
    // and is no cut-short pulse: the sequences that load the instruction after
    // the data shift the next image while it is still loaded.
    if (m_ir == m_d.program && m_d.program != 0) {
        if (m_pulse == IDLE) m_tentative = true;
        m_pulse = PROGRAMMING;
        m_until = sim_flash_now_us() + PROGRAM_US;
    }
}

void SIM_WORDLINE_CPLD::bsr_updated(const std::uint64_t* bits, std::uint32_t length)
{
    m_preload.assign(length, false);
    for (std::uint32_t i = 0; i < length; ++i) m_preload[i] = (bits[i / 64] >> (i % 64)) & 1u;
}

// ---- The TX7 kind -----------------------------------------------------------

int SIM_WORDLINE_CPLD::tx7_selected() const
{
    std::vector<std::uint32_t> set;
    for (std::uint32_t i = 0; i < m_wlsr.size(); ++i)
        if (m_wlsr[i]) set.push_back(i);
    const auto s = static_cast<std::uint32_t>(m_wlsr.size());
    if (set.size() == 2 && set[1] < s && s - 1 - set[1] <= 107 && set[0] == 107 - (s - 1 - set[1]))
        return static_cast<int>(s - 1 - set[1]);
    if (set.size() == 1 && s + 19 >= set[0] + 128) return static_cast<int>(s + 19 - set[0]);
    return -1;
}

std::uint32_t SIM_WORDLINE_CPLD::tx7_col(std::uint32_t c, std::uint32_t half) const
{
    if (m_d.row_order == 'C') return ((c ^ (~c >> 2) ^ half) & 1u) | ((c & 3u) << 1);
    return half == 0 ? c : m_d.labs / 2 - c - 1;
}

void SIM_WORDLINE_CPLD::tx7_instruction(std::uint64_t code)
{
    if (code == m_d.test_mode) {
        m_test = true;
    } else if (code == m_d.bulk_erase && m_test) {
        m_bulk = true;
    } else if (code == m_d.pulse && m_test && m_bulk) {
        m_pulse = ERASING;
        m_until = sim_flash_now_us() + ERASE_US;
    } else if (code == m_d.pulse && m_test && tx7_selected() >= 0) {
        m_w = tx7_selected();
        m_latch = m_adsr[0];
        m_latch.insert(m_latch.end(), m_adsr[1].begin(), m_adsr[1].end());
        m_pulse = PROGRAMMING;
        m_until = sim_flash_now_us() + PROGRAM_US;
    } else if (code == m_d.leave) {
        m_test = m_bulk = false;
    }
}

// The zero bits of both ADSR images latched at the pulse go into the WL.
void SIM_WORDLINE_CPLD::tx7_program()
{
    const std::uint32_t n = m_d.labs / 2, half_bits = 80 * n;
    const bool high = m_w >= 89;
    std::vector<bool>& wl = image(m_w);
    for (std::uint32_t half = 0; half < 2; ++half)
        for (std::uint32_t c = 0; c < n; ++c)
            for (std::uint32_t x = 0; x < (high ? 16u : 80u); ++x) {
                const std::uint32_t p = (high ? 4 + 5 * (15 - x) : 79 - x) + 80 * tx7_col(c, half);
                const std::uint32_t at = x * m_d.labs + half * n + c;
                if (half * half_bits + p < m_latch.size() && !m_latch[half * half_bits + p] && at < wl.size())
                    wl[at] = false;
            }
}

void SIM_WORDLINE_CPLD::tx7_capture(std::uint32_t half, std::uint64_t* bits)
{
    const int w = tx7_selected();
    if (w < 0) return;
    const std::uint32_t passes = w < 89 ? 5 : 1, n = m_d.labs / 2;
    std::uint32_t first = 0;
    while (first < m_adsr[half].size() && !m_adsr[half][first]) ++first;
    const std::uint32_t pass = passes == 5 ? 4 - first % 5 : 0;
    const std::vector<bool>& wl = image(w);
    for (std::uint32_t c = 0; c < n; ++c)
        for (std::uint32_t b = 0; b < 16; ++b) {
            const std::uint32_t at = (passes * (15 - b) + pass) * m_d.labs + half * n + c;
            auto rom_bit = w == 0 ? rom.find(at) : rom.end();
            if (at < wl.size() && (rom_bit != rom.end() ? rom_bit->second : wl[at])) {
                const std::uint32_t i = b + 16 * tx7_col(c, half);
                bits[i / 64] |= std::uint64_t{1} << (i % 64);
            }
        }
}
