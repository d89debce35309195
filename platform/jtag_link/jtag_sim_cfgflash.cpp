// The configuration flash of a simulated flash-based FPGA.
#include "jtag_sim_cfgflash.h"

#include "jtag_server_internal.h"
#include "jtag_sim_state.h"

#include <cstring>

namespace {

// The state file opens with these eight bytes, then a word count, then one address and word pair
// per programmed word, all 32-bit little-endian. save_image and load_image must change together.
constexpr char k_magic[8] = {'C', 'F', 'G', 'F', 'L', 'S', 'H', '1'};
constexpr unsigned k_address_bits = 23;

// Mirrors the low bits of value, so bit 0 lands in bit bits - 1: with 23 bits, 1 becomes 0x400000.
// bits may not exceed 32.
std::uint32_t reversed(std::uint64_t value, unsigned bits)
{
    std::uint32_t out = 0;
    for (unsigned i = 0; i < bits; ++i)
        if ((value >> i) & 1u) out |= 1u << (bits - 1 - i);
    return out;
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    for (unsigned i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Does no bounds check; load_image compares the image size with the count before it reads the
// pairs.
std::uint32_t get32(const std::vector<std::uint8_t>& in, std::size_t at)
{
    std::uint32_t v = 0;
    for (unsigned i = 0; i < 4; ++i) v |= std::uint32_t{in[at + i]} << (8 * i);
    return v;
}

}  // namespace

SIM_CONFIG_FLASH::SIM_CONFIG_FLASH(SIM_CFG_FLASH_DESCRIPTION d, std::string path)
    : m_d(std::move(d)), m_path(std::move(path))
{
    if (m_path.empty()) return;
    std::vector<std::uint8_t> image;
    bool found = false;
    std::string error;
    const std::uint64_t limit = 8 + 4 + 8 * MAX_WORDS;
    // A successful read that finds no file leaves the flash erased without a report; only a failed
    // read or a refused image is reported.
    if (!pji_sim_read_state_file(m_path, limit, image, &found, &error) || (found && !load_image(image, &error)))
        pji_sim_report_state(m_path + ": " + error + "; the configuration flash starts erased");
}

std::vector<std::pair<std::uint32_t, std::shared_ptr<PJI_SIM_DATA_REGISTER>>> SIM_CONFIG_FLASH::registers()
{
    std::vector<std::pair<std::uint32_t, std::shared_ptr<PJI_SIM_DATA_REGISTER>>> out;
    const std::pair<std::uint32_t, KIND> codes[] = {
        {m_d.address, ADDRESS}, {m_d.read, READ}, {m_d.write, WRITE}, {m_d.busy, BUSY}};
    for (const auto& [code, kind] : codes)
        out.emplace_back(code, std::make_shared<SIM_MODEL_REGISTER<SIM_CONFIG_FLASH, KIND>>(*this, kind));
    return out;
}

// Erasing works only between enter and exit. Leaving flash mode keeps both the words and the last
// address.
void SIM_CONFIG_FLASH::instruction_loaded(std::uint64_t code)
{
    // A zero enter_clamp means the device has no such instruction, so code 0 must not match it.
    if (code == m_d.enter || (m_d.enter_clamp != 0 && code == m_d.enter_clamp)) {
        m_in_flash = true;
        m_log.push_back("flash enter");
    } else if (code == m_d.exit) {
        m_in_flash = false;
        m_log.push_back("flash exit");
    } else if (code == m_d.erase && m_in_flash) {
        // Only programmed words are kept, so an empty map is a fully erased flash.
        m_words.clear();
        m_log.push_back("flash erase");
        changed();
    }
}

// Drives bit 2 alone: 0x1 is captured as 0x5 when prepared, and 0x5 as 0x1 when not.
std::uint32_t SIM_CONFIG_FLASH::ir_capture(std::uint32_t value) const
{
    return prepared() ? value | 0x4u : value & ~0x4u;
}

// Needs three copies of word_a and one of word_b, at whatever addresses. Counted afresh on each
// call, so an erase or overwrite shows at the next capture.
bool SIM_CONFIG_FLASH::prepared() const
{
    unsigned a = 0, b = 0;
    for (const auto& [address, word] : m_words) {
        (void)address;
        if (word == m_d.word_a) ++a;
        if (word == m_d.word_b) ++b;
    }
    return a >= 3 && b >= 1;
}

// Addresses from FEATURE_ROW up read as zero; below it, a word missing from the map reads as
// erased, all ones.
std::uint32_t SIM_CONFIG_FLASH::word(std::uint32_t address) const
{
    if (address >= FEATURE_ROW) return 0;
    const auto it = m_words.find(address);
    return it == m_words.end() ? 0xFFFFFFFFu : it->second;
}

std::uint32_t SIM_CONFIG_FLASH::register_length(KIND kind) const
{
    switch (kind) {
        case ADDRESS:
            return k_address_bits;
        case BUSY:
            return 1;
        default:
            return 32;
    }
}

// Neither a read nor a write advances m_address, so reaching another word takes another ADDRESS
// scan. ADDRESS and WRITE leave the capture bits untouched.
void SIM_CONFIG_FLASH::register_capture(KIND kind, std::uint64_t* bits)
{
    if (kind == READ)
        bits[0] = m_in_flash ? word(m_address) : 0xFFFFFFFFu;
    else if (kind == BUSY)
        bits[0] = 1;  // idle
}

void SIM_CONFIG_FLASH::register_update(KIND kind, const std::uint64_t* bits)
{
    if (kind == ADDRESS) {
        // The address arrives in mirrored bit order and is accepted outside flash mode too.
        m_address = reversed(bits[0] & ((std::uint64_t{1} << k_address_bits) - 1), k_address_bits);
    } else if (kind == WRITE && m_in_flash) {
        const auto value = static_cast<std::uint32_t>(bits[0]);
        // A full map still takes writes to addresses it already holds; only new ones are ignored.
        if (m_address >= FEATURE_ROW || (m_words.size() >= MAX_WORDS && !m_words.count(m_address))) {
            m_log.push_back("flash write " + std::to_string(m_address) + " ignored");
            return;
        }
        // For example, 0x0F0F0F0F written over 0xFFFF0000 leaves 0x0F0F0000.
        const std::uint32_t programmed = word(m_address) & value;  // programming only clears bits
        // An all-ones word is never stored: load_image would refuse the whole file for it.
        if (programmed == 0xFFFFFFFFu)
            m_words.erase(m_address);
        else
            m_words[m_address] = programmed;
        m_log.push_back("flash write " + std::to_string(m_address));
        changed();
    }
}

// Rewrites the whole file after each change. With no path the contents live in memory only, and a
// failed write leaves them in place.
void SIM_CONFIG_FLASH::changed()
{
    std::string error;
    if (!m_path.empty() && !pji_sim_write_state_file(m_path, save_image(), "the configuration flash state", &error))
        pji_sim_report_state(error);
}

std::vector<std::uint8_t> SIM_CONFIG_FLASH::save_image() const
{
    std::vector<std::uint8_t> out(k_magic, k_magic + 8);
    put32(out, static_cast<std::uint32_t>(m_words.size()));
    for (const auto& [address, word] : m_words) {
        put32(out, address);
        put32(out, word);
    }
    return out;
}

bool SIM_CONFIG_FLASH::load_image(const std::vector<std::uint8_t>& image, std::string* error)
{
    auto refuse = [&](const char* why) {
        if (error) *error = why;
        return false;
    };
    if (image.size() < 12 || std::memcmp(image.data(), k_magic, 8) != 0)
        return refuse("not a configuration flash file");
    const std::uint32_t count = get32(image, 8);
    // The size must match exactly: two words make 12 + 16 = 28 bytes.
    if (count > MAX_WORDS || image.size() != 12 + 8 * std::size_t{count})
        return refuse("the configuration flash file has the wrong size");
    // Filled apart from m_words, so a refused image leaves the current contents alone.
    std::map<std::uint32_t, std::uint32_t> words;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t address = get32(image, 12 + 8 * std::size_t{i});
        const std::uint32_t word = get32(image, 16 + 8 * std::size_t{i});
        // emplace fails on a repeated address, which refuses duplicates as well.
        if (address >= FEATURE_ROW || word == 0xFFFFFFFFu || !words.emplace(address, word).second)
            return refuse("the configuration flash file holds a bad word");
    }
    m_words = std::move(words);
    return true;
}
