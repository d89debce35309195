// The simulated debug hub and its partial-reconfiguration IP node.
#include "jtag_sim_hub.h"

#include "jtag_bits.h"
#include "jtag_sim_kdv_ip.h"
#include "jtag_sim_frames.h"
#include "jtag_sim_qspi.h"
#include "jtag_sim_npfl.h"
#include "jtag_sim_pfl.h"
#include "jtag_sim_sfl.h"

#include <algorithm>
#include <array>
#include <bit>

namespace {

constexpr std::array<std::uint16_t, 14> k_plain_done = {0xFBAE, 0, 0, 0, 0, 0x4460, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr std::array<std::uint16_t, 7> k_compressed_done = {0xB43C, 0xBAEF, 0x000F, 0x46E0, 0x0004, 0x0000, 0x000E};

// The last n words of the window equal pattern.
template <std::size_t N>
bool ends_with(const std::deque<std::uint16_t>& window, const std::array<std::uint16_t, N>& pattern)
{
    if (window.size() < N) return false;
    return std::equal(pattern.begin(), pattern.end(), window.end() - static_cast<long>(N));
}

}  // namespace

std::uint32_t sim_hub_address_width(std::size_t nodes)
{
    std::uint32_t width = 1;
    while ((std::size_t{1} << width) <= nodes) ++width;
    return width;
}

// ---------------------------------------------------------------------------
// The partial-reconfiguration IP.

SIM_PR_IP::SIM_PR_IP(const SIM_HUB_NODE_DESCRIPTION& d) : SIM_HUB_NODE(d) {}
SIM_PR_IP::~SIM_PR_IP() = default;

void SIM_PR_IP::attach_frames(SIM_FRAME_MEMORY* frames)
{
    m_frames = frames;
}

std::uint32_t SIM_PR_IP::status() const
{
    std::uint32_t s = m_status | (static_cast<std::uint32_t>(m_state) << SIM_PR_JTAG_STATE_SHIFT);
    if (m_state == IDLE) s |= SIM_PR_JTAG_IDLE;
    if (m_d.pr.internal_host) s |= SIM_PR_INTERNAL_HOST;
    if (m_d.pr.enhanced && m_d.version != 1) s |= SIM_PR_ENHANCED_DECOMPRESSION;
    if (m_fifo == 0) s |= SIM_PR_FIFO_EMPTY;
    return s & static_cast<std::uint32_t>(pji_bits::low_mask(dr_length()));
}

void SIM_PR_IP::instruction_loaded(std::uint32_t instruction)
{
    SIM_HUB_NODE::instruction_loaded(instruction);
    switch (instruction) {
        case 1:  // the JTAG side back to idle; the freeze stays
        case 6:  // end of data
            m_state = IDLE;
            break;
        case 2:
            m_double = true;
            break;
        case 3:
            m_state = REQUESTED;
            m_done_found = 0;
            m_words = 0;
            m_window.clear();
            m_engine.reset();
            m_decompressor = DECOMPRESSOR();
            m_plain_window.clear();
            m_early.clear();
            m_compressed_engine.reset();
            m_stream_words = 0;
            m_first_held = false;
            m_enhanced.reset();
            if (m_frames) m_frames->refresh();
            m_no_base = m_frames && !m_frames->configured();
            if (m_frames && m_frames->configured()) {
                m_engine = std::make_unique<SIM_PR_ENGINE>(*m_frames);
                m_engine->start(m_double);
            }
            if (m_d.pr.never_ready) break;
            m_status = SIM_PR_PR_READY | SIM_PR_FREEZE | SIM_PR_READY_FOR_DATA;
            break;
        case 4:
            m_state = IDLE;
            m_double = false;
            m_fifo = 0;
            m_window.clear();
            m_status = m_d.pr.frozen ? std::uint32_t{SIM_PR_FREEZE} : 0u;
            break;
        case 5:
            if (m_state == REQUESTED && (m_status & SIM_PR_READY_FOR_DATA) != 0) m_state = DATA;
            break;
        default:
            break;
    }
}

std::uint32_t SIM_PR_IP::dr_length() const
{
    if (m_instruction == 7) return m_d.version == 1 ? 15 : 17;
    if (m_instruction == 5) return 16;
    return 1;
}

void SIM_PR_IP::capture(std::uint64_t* bits)
{
    if (m_instruction != 7) return;
    bits[0] = status();
    // The IP drains its FIFO between two status reads.
    if (!m_d.pr.fifo_stuck) m_fifo = 0;
}

void SIM_PR_IP::update(const std::uint64_t* bits)
{
    if (m_instruction == 5 && m_state == DATA) take_word(static_cast<std::uint16_t>(bits[0] & 0xFFFF));
}

void SIM_PR_IP::finish(std::uint32_t bits)
{
    // The controller ends the operation: ready and data flags drop, the
    // result stays in the status registers; an error leaves the region frozen.
    m_status &= ~(SIM_PR_PR_READY | SIM_PR_READY_FOR_DATA);
    m_status |= bits | SIM_PR_PR_DONE_REG;
    if ((bits & (SIM_PR_CRC_ERROR_REG | SIM_PR_PR_ERROR_REG | SIM_PR_INCOMPATIBLE_REG)) == 0)
        m_status &= ~SIM_PR_FREEZE;
    m_double = false;
    m_state = ENDED;
}

void SIM_PR_IP::DECOMPRESSOR::take(std::uint16_t word, std::vector<std::uint16_t>& out)
{
    for (unsigned k = 0; k < 4; ++k) {
        const std::uint32_t nibble = (word >> (4 * k)) & 0xFu;
        if (m_in_group) {
            m_value |= nibble << (4 * m_chunk);
            ++m_chunk;
        } else {
            m_header = nibble;
            m_chunk = 0;
            m_value = 0;
            m_in_group = true;
        }
        // Absent chunks are zero.
        while (m_chunk < 4 && ((m_header >> m_chunk) & 1u) == 0) ++m_chunk;
        if (m_chunk == 4) {
            out.push_back(static_cast<std::uint16_t>(m_value));
            m_in_group = false;
        }
    }
}

void SIM_PR_IP::ENHANCED_DECOMPRESSOR::put(std::uint8_t byte, std::vector<std::uint16_t>& out)
{
    if (!m_odd) {
        m_low = byte;
        m_odd = true;
        return;
    }
    out.push_back(static_cast<std::uint16_t>(m_low | byte << 8));
    m_odd = false;
}

bool SIM_PR_IP::ENHANCED_DECOMPRESSOR::decode_record(std::vector<std::uint16_t>& out)
{
    const std::vector<std::uint8_t>& p = m_pending;
    if (p.empty()) return false;
    const std::uint32_t h = p[0], kind = (h >> 4) & 7u, c = h & 0xFu;
    const bool long_count = (h & 0x80u) != 0;
    const std::size_t at = long_count ? 2 : 1;
    if (p.size() < at) return false;
    const std::uint32_t second = long_count ? p[1] : 0u;
    const std::uint32_t n = c + 16 * second + 1;
    // The bytes the record takes, header included; every read below stays within them.
    std::size_t need = at;
    std::uint32_t repeat = 0, values = 0;
    switch (kind) {
        case 1:
        case 2:
            need += 1;
            break;
        case 6:
            need += 2;
            break;
        case 3:
            repeat = (c & 3u) + 4 * (second & 0xFu) + 1;
            values = (c >> 2) + 4 * (second >> 4) + 1;
            need += values;
            break;
        case 4:
            for (std::uint32_t left = n; left > 0;) {
                const std::uint32_t b = std::min<std::uint32_t>(16, left);
                const std::size_t header_bytes = (b + 3) / 4;
                if (p.size() < need + header_bytes) return false;
                std::uint32_t bits = 0;
                for (std::size_t k = 0; k < header_bytes; ++k) bits |= std::uint32_t{p[need + k]} << (8 * k);
                need += header_bytes + (static_cast<std::size_t>(std::popcount(bits)) + 1) / 2;
                left -= b;
            }
            break;
        case 5:
            need += n;
            break;
        default:  // 0 and 7: runs without payload
            break;
    }
    if (p.size() < need) return false;
    switch (kind) {
        case 0:
        case 1:
        case 6:
            for (std::uint32_t k = 0; k < n; ++k) put(0, out);
            for (std::size_t k = at; k < need; ++k) put(p[k], out);
            break;
        case 2:
            for (std::uint32_t k = 0; k < n; ++k) put(p[at], out);
            break;
        case 3:
            for (std::uint32_t v = 0; v < values; ++v)
                for (std::uint32_t k = 0; k < repeat; ++k) put(p[at + v], out);
            break;
        case 4: {
            std::size_t pos = at;
            for (std::uint32_t left = n; left > 0;) {
                const std::uint32_t b = std::min<std::uint32_t>(16, left);
                const std::size_t header_bytes = (b + 3) / 4;
                std::uint32_t bits = 0;
                for (std::size_t k = 0; k < header_bytes; ++k) bits |= std::uint32_t{p[pos + k]} << (8 * k);
                const std::size_t packed = pos + header_bytes;
                std::size_t j = 0;  // the next packed nibble
                for (std::uint32_t k = 0; k < b; ++k) {
                    std::uint32_t byte = 0;
                    for (std::uint32_t half = 0; half < 2; ++half) {
                        if (((bits >> (2 * k + half)) & 1u) == 0) continue;
                        byte |= ((p[packed + j / 2] >> (4 * (j & 1))) & 0xFu) << (4 * half);
                        ++j;
                    }
                    put(static_cast<std::uint8_t>(byte), out);
                }
                pos = packed + (static_cast<std::size_t>(std::popcount(bits)) + 1) / 2;
                left -= b;
            }
            break;
        }
        case 5:
            for (std::size_t k = at; k < need; ++k) put(p[k], out);
            break;
        default:  // 7
            for (std::uint32_t k = 0; k < n; ++k) put(0xFF, out);
            break;
    }
    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<long>(need));
    return true;
}

void SIM_PR_IP::ENHANCED_DECOMPRESSOR::take(std::uint16_t word, std::vector<std::uint16_t>& out)
{
    for (const std::uint8_t byte : {static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 8)}) {
        m_pending.push_back(byte);
        while (decode_record(out)) {
        }
    }
}

bool SIM_PR_IP::engine_takes(SIM_PR_ENGINE& engine, std::uint16_t word)
{
    const SIM_PR_ENGINE::RESULT r = engine.take(word);
    if (r == SIM_PR_ENGINE::DONE) return finish(SIM_PR_PR_DONE), true;
    if (r == SIM_PR_ENGINE::CRC_ERROR) return finish(SIM_PR_CRC_ERROR | SIM_PR_CRC_ERROR_REG), true;
    if (r == SIM_PR_ENGINE::PR_ERROR && engine.instructions() != 0)
        return finish(SIM_PR_PR_ERROR | SIM_PR_PR_ERROR_REG), true;
    return false;
}

void SIM_PR_IP::take_word(std::uint16_t word)
{
    ++m_words;
    ++m_fifo;
    // A FIFO that never drains hands the controller nothing: no word of the
    // stream is taken, so no PR_DONE is ever found (it used to end in success).
    if (m_d.pr.fifo_stuck) return;
    // A PR bitstream fits only the base design it was made for: a device
    // holding no configured frames takes none (such a PR used to succeed).
    if (m_no_base) return finish(SIM_PR_INCOMPATIBLE_REG);
    const SIM_PR_OPTIONS& o = m_d.pr;
    if (o.incompatible_at != 0 && m_words == o.incompatible_at) return finish(SIM_PR_INCOMPATIBLE_REG);
    if (o.crc_error_at != 0 && m_words == o.crc_error_at) return finish(SIM_PR_CRC_ERROR | SIM_PR_CRC_ERROR_REG);
    if (o.pr_error_at != 0 && m_words == o.pr_error_at) return finish(SIM_PR_PR_ERROR | SIM_PR_PR_ERROR_REG);
    // An enhanced-compressed stream (words 0x0200 and 0 or 1 first) goes
    // through the enhanced decompressor; it never reached the engine as
    // such, so PR_DONE never came.
    if (m_enhanced) {
        std::vector<std::uint16_t> plain;
        m_enhanced->take(word, plain);
        for (std::uint16_t w : plain) {
            if (m_state != DATA) return;
            take_stream_word(w);
        }
        return;
    }
    if (m_words == 1 && word == 0x0200 && o.enhanced && m_d.version != 1) {
        m_first_held = true;
        return;
    }
    if (m_first_held) {
        m_first_held = false;
        if (word <= 1) {
            m_enhanced = std::make_unique<ENHANCED_DECOMPRESSOR>();
            return;
        }
        take_stream_word(0x0200);
        if (m_state != DATA) return;
    }
    take_stream_word(word);
}

void SIM_PR_IP::take_stream_word(std::uint16_t word)
{
    // The words a plain stream may begin with before the engine knows it is
    // no plain one (padding, then the first instruction): bounded.
    constexpr std::size_t EARLY_WORDS = 65536;
    ++m_stream_words;
    m_window.push_back(word);
    if (m_window.size() > k_plain_done.size()) m_window.pop_front();
    // The same word as a compressed stream: the plain words it completes.
    // Bytes 4 to 7 of a compressed stream carry the PR bitstream ID as they
    // are, over compressed zeros.
    std::vector<std::uint16_t> plain;
    m_decompressor.take(m_stream_words == 3 || m_stream_words == 4 ? 0 : word, plain);
    bool plain_done = false;
    for (std::uint16_t w : plain) {
        m_plain_window.push_back(w);
        if (m_plain_window.size() > k_plain_done.size()) m_plain_window.pop_front();
        if (ends_with(m_plain_window, k_plain_done)) {
            plain_done = true;
            m_plain_window.clear();
        }
    }
    if (m_engine) {
        if (m_early.size() + plain.size() <= EARLY_WORDS) m_early.insert(m_early.end(), plain.begin(), plain.end());
        if (engine_takes(*m_engine, word)) return;
        if (m_engine->result() == SIM_PR_ENGINE::RUNNING) return;
        // Not a plain stream from its first word on: the stream compressed
        // for the decompression FIFO is decompressed and taken the same way.
        m_engine.reset();
        if (m_early.size() <= EARLY_WORDS - 4) {
            m_compressed_engine = std::make_unique<SIM_PR_ENGINE>(*m_frames);
            m_compressed_engine->start(m_double);
            plain = std::move(m_early);
        }
        m_early.clear();
    }
    if (m_compressed_engine) {
        for (std::uint16_t w : plain) {
            if (engine_takes(*m_compressed_engine, w)) return;
            if (m_compressed_engine->result() != SIM_PR_ENGINE::RUNNING) {
                // Neither a compressed one: watched as before.
                m_compressed_engine.reset();
                break;
            }
        }
        if (m_compressed_engine) return;
    }
    if (!plain_done && !ends_with(m_window, k_plain_done) && !ends_with(m_window, k_compressed_done)) return;
    ++m_done_found;
    m_window.clear();
    m_plain_window.clear();
    if (m_done_found >= (m_double ? 2u : 1u)) finish(SIM_PR_PR_DONE);
}

// ---------------------------------------------------------------------------
// The hub.

class SIM_DEBUG_HUB::DR : public PJI_SIM_DATA_REGISTER {
public:
    explicit DR(SIM_DEBUG_HUB& hub) : m_hub(hub) {}
    std::uint32_t length() const override
    {
        if (!m_hub.present()) return 1;
        if (SIM_HUB_NODE* n = m_hub.node(m_hub.m_address)) return std::max<std::uint32_t>(1, n->dr_length());
        return 4;
    }
    void capture(std::uint64_t* bits) override
    {
        if (!m_hub.present()) {
            bits[0] = 0;
            return;
        }
        if (SIM_HUB_NODE* n = m_hub.node(m_hub.m_address)) return n->capture(bits);
        if (m_hub.m_address != 0 || m_hub.m_hub_instruction != 0) return;
        const std::uint32_t word = m_hub.m_info_index / 8, nibble = m_hub.m_info_index % 8;
        bits[0] = ((word == 0 ? m_hub.hub_word() : m_hub.node_word(word)) >> (4 * nibble)) & 0xF;
    }
    void update(const std::uint64_t* bits) override
    {
        if (!m_hub.present()) return;
        if (SIM_HUB_NODE* n = m_hub.node(m_hub.m_address)) return n->update(bits);
        if (m_hub.m_address == 0 && m_hub.m_hub_instruction == 0)
            m_hub.m_info_index = (m_hub.m_info_index + 1) % (8 * static_cast<std::uint32_t>(m_hub.m_nodes.size() + 1));
    }

    bool streams() const override
    {
        const SIM_HUB_NODE* n = m_hub.node(m_hub.m_address);
        return n != nullptr && n->streams();
    }
    void stream(const std::uint64_t* in, std::uint64_t* out, std::uint64_t k) override
    {
        if (SIM_HUB_NODE* n = m_hub.node(m_hub.m_address)) n->stream(in, out, k);
    }

private:
    SIM_DEBUG_HUB& m_hub;
};

class SIM_DEBUG_HUB::IR : public PJI_SIM_DATA_REGISTER {
public:
    explicit IR(SIM_DEBUG_HUB& hub) : m_hub(hub) {}
    std::uint32_t length() const override
    {
        return m_hub.present() ? m_hub.m_d.m_width + sim_hub_address_width(m_hub.m_nodes.size()) : 1;
    }
    void capture(std::uint64_t* bits) override
    {
        if (!m_hub.present()) {
            bits[0] = 0;
            return;
        }
        const SIM_HUB_NODE* n = m_hub.node(m_hub.m_address);
        bits[0] = n != nullptr ? (n->instruction_capture() & pji_bits::low_mask(m_hub.m_d.m_width)) : 0;
    }
    void update(const std::uint64_t* bits) override
    {
        if (!m_hub.present()) return;
        const std::uint32_t m = m_hub.m_d.m_width;
        const std::uint64_t value = bits[0] & pji_bits::low_mask(length());
        const auto instruction = static_cast<std::uint32_t>(value & pji_bits::low_mask(m));
        m_hub.m_address = static_cast<std::uint32_t>(value >> m);
        if (SIM_HUB_NODE* n = m_hub.node(m_hub.m_address)) return n->instruction_loaded(instruction);
        m_hub.m_hub_instruction = instruction;
        if (m_hub.m_address == 0 && instruction == 0) m_hub.m_info_index = 0;
    }

private:
    SIM_DEBUG_HUB& m_hub;
};

SIM_DEBUG_HUB::SIM_DEBUG_HUB(const SIM_HUB_DESCRIPTION& d) : m_d(d)
{
    for (const SIM_HUB_NODE_DESCRIPTION& n : m_d.nodes) {
        if (n.kind == SIM_NODE_KIND::PR_IP)
            m_nodes.push_back(std::make_unique<SIM_PR_IP>(n));
        else if (n.kind == SIM_NODE_KIND::SFL)
            m_nodes.push_back(std::make_unique<SIM_SFL_NODE>(n));
        else if (n.kind == SIM_NODE_KIND::QSPI)
            m_nodes.push_back(std::make_unique<SIM_QSPI_NODE>(n));
        else if (n.kind == SIM_NODE_KIND::NPFL)
            m_nodes.push_back(std::make_unique<SIM_NPFL_NODE>(n));
        else if (n.kind == SIM_NODE_KIND::PFL)
            m_nodes.push_back(std::make_unique<SIM_PFL_NODE>(n));
        else if (n.kind == SIM_NODE_KIND::KDV_IP)
            m_nodes.push_back(std::make_unique<SIM_KDV_IP>(n));
        else
            m_nodes.push_back(std::make_unique<SIM_HUB_NODE>(n));
    }
    m_dr = std::make_shared<DR>(*this);
    m_ir = std::make_shared<IR>(*this);
}

SIM_HUB_NODE* SIM_DEBUG_HUB::node(std::uint32_t address)
{
    return address >= 1 && address <= m_nodes.size() ? m_nodes[address - 1].get() : nullptr;
}

std::uint32_t SIM_DEBUG_HUB::hub_word() const
{
    return (m_d.version & 0x1F) << 27 | static_cast<std::uint32_t>(m_nodes.size() & 0xFF) << 19 |
           (SIM_HUB_MAKER & 0x7FF) << 8 | (m_d.m_width & 0xFF);
}

std::uint32_t SIM_DEBUG_HUB::node_word(std::uint32_t address) const
{
    if (address < 1 || address > m_nodes.size()) return 0;
    const SIM_HUB_NODE_DESCRIPTION& n = m_nodes[address - 1]->description();
    return (n.version & 0x1F) << 27 | (n.node_id & 0xFF) << 19 | (n.manufacturer & 0x7FF) << 8 | (n.instance & 0xFF);
}

void SIM_DEBUG_HUB::attach_config_flash(SIM_CONFIG_FLASH* flash)
{
    for (auto& node : m_nodes)
        if (auto* ip = dynamic_cast<SIM_KDV_IP*>(node.get())) ip->attach_config_flash(flash);
}

void SIM_DEBUG_HUB::attach_flash(SIM_SERIAL_FLASH* flash)
{
    for (auto& node : m_nodes) node->attach_flash(flash);
}

std::vector<std::string> SIM_DEBUG_HUB::pfl_log() const
{
    for (const auto& node : m_nodes)
        if (const auto* pfl = dynamic_cast<const SIM_PFL_NODE*>(node.get())) return pfl->log();
    return {};
}

void SIM_DEBUG_HUB::attach_frames(SIM_FRAME_MEMORY* frames)
{
    for (auto& node : m_nodes) node->attach_frames(frames);
}

void SIM_DEBUG_HUB::keep_state(const std::string& stem)
{
    for (std::size_t k = 0; k < m_nodes.size(); ++k) m_nodes[k]->keep_state(stem + "_node" + std::to_string(k));
}

void SIM_DEBUG_HUB::save_state()
{
    for (auto& node : m_nodes) node->save_state();
}

void SIM_DEBUG_HUB::attach_more_flash(SIM_SERIAL_FLASH* flash)
{
    for (auto& node : m_nodes) node->attach_more_flash(flash);
}

std::vector<std::uint8_t>* SIM_DEBUG_HUB::cfi_flash(std::uint32_t k)
{
    for (auto& node : m_nodes)
        if (auto* pfl = dynamic_cast<SIM_PFL_NODE*>(node.get())) return pfl->flash(k) ? &pfl->flash(k)->bytes() : nullptr;
    return nullptr;
}
