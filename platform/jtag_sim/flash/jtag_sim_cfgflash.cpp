// The configuration flash of a simulated flash-based FPGA.
#include "jtag_sim_cfgflash.h"

#include "jtag_sim_flash.h"
#include "jtag_sim_state.h"

#include <cstring>

namespace {

constexpr char k_magic[8] = {'C', 'F', 'G', 'F', 'L', 'S', 'H', '1'};
// Used both as the scan length of the address register and as the mask on what it delivers.
constexpr unsigned k_address_bits = 23;

// Mirrors the low bits: bit i moves to bit bits - 1 - i, so reversed(1, 23) gives 0x400000.
std::uint32_t reversed(std::uint64_t value, unsigned bits)
{
    std::uint32_t out = 0;
    for (unsigned i = 0; i < bits; ++i)
        if ((value >> i) & 1u) out |= 1u << (bits - 1 - i);
    return out;
}

}  // namespace

SIM_CONFIG_FLASH::SIM_CONFIG_FLASH(SIM_CFG_FLASH_DESCRIPTION d, std::string path)
    : m_d(std::move(d)), m_path(std::move(path))
{
    if (m_path.empty()) return;
    std::vector<std::uint8_t> image;
    bool found = false;
    std::string error;
    // The layout of save_image at its fullest: eight magic bytes, a four-byte count, then eight
    // bytes for each word.
    const std::uint64_t limit = 8 + 4 + 8 * MAX_WORDS;
    // A path without a file is no error and leaves the flash erased without a message. A refused
    // image does the same with a report, since load_image touches m_words only on success.
    if (!pji_sim_read_state_file(m_path, limit, image, &found, &error) || (found && !load_image(image, &error)))
        pji_sim_report_state(m_path + ": " + error + "; the configuration flash starts erased");
}

SIM_CONFIG_FLASH::~SIM_CONFIG_FLASH()
{
    // A pulse that has had its time must reach m_words before the image is written.
    settle();
    save();
}

std::vector<std::pair<std::uint32_t, std::shared_ptr<PJI_SIM_DATA_REGISTER>>> SIM_CONFIG_FLASH::registers()
{
    std::vector<std::pair<std::uint32_t, std::shared_ptr<PJI_SIM_DATA_REGISTER>>> out;
    const std::pair<std::uint32_t, KIND> codes[] = {{m_d.address, ADDRESS}, {m_d.read, READ},      {m_d.write, WRITE},
                                                    {m_d.busy, BUSY},       {m_d.program, PROGRAM}, {m_d.read_low, READ},
                                                    {m_d.read_high, READ}};
    for (const auto& [code, kind] : codes)
        if (code != 0)
            out.emplace_back(code, std::make_shared<SIM_MODEL_REGISTER<SIM_CONFIG_FLASH, KIND>>(*this, kind));
    return out;
}

// Pulses finish lazily: nothing happens when the time runs out, but the next instruction, capture,
// update or the destructor calls this to compare the elapsed time with the need. Waiting exactly
// need_us is enough; a shorter wait is logged and changes nothing.
void SIM_CONFIG_FLASH::settle()
{
    if (!m_pending.active) return;
    m_pending.active = false;
    // Idle clocks count as time (mends SVF waits given as RUNTEST clocks that never reached the flash).
    const std::uint64_t waited = sim_flash_now_us() - m_pending.start_us;
    if (waited < m_pending.need_us) {
        m_log.push_back(std::string(m_pending.erase ? "flash erase" : "flash write " + std::to_string(m_pending.from)) +
                        " cut short after " + std::to_string(waited) + " us");
        return;
    }
    if (!m_pending.erase) {
        program_word(m_pending.from, m_pending.value);
    } else if (m_pending.count == 0) {
        m_words.clear();
        ++m_clears;
        changed();
    } else {
        erase_words(m_pending.from, m_pending.count);
        ++m_sector_erases;
    }
}

void SIM_CONFIG_FLASH::instruction_loaded(std::uint64_t code)
{
    // The new instruction ends the running pulse, so its result must be in place before the
    // branches below test the done words or save.
    settle();
    auto start_erase = [&](std::uint32_t from, std::uint32_t count, const std::string& what) {
        m_pending = PENDING{true, sim_flash_now_us(), ERASE_US, from, count, true, 0};
        m_log.push_back(what);
    };
    // Zero marks a code the description leaves unset; without this return it would match such a
    // field in the comparisons below.
    if (code == 0) return;
    if (code == m_d.enter || (m_d.enter_clamp != 0 && code == m_d.enter_clamp) ||
        (m_d.bgp_enable != 0 && code == m_d.bgp_enable)) {
        m_in_flash = true;
        const bool bgp = m_d.bgp_enable != 0 && code == m_d.bgp_enable;
        if (!bgp) m_design = DESIGN::NONE;  // programming mode stops the running design
        m_log.push_back(bgp ? "flash enter real-time" : "flash enter");
    } else if (code == m_d.exit) {
        m_in_flash = false;
        // Leaving programming mode acts as a reconfiguration: the design runs from flash only if
        // both done words are there.
        m_design = done_words() ? DESIGN::FLASH : DESIGN::NONE;
        m_log.push_back("flash exit");
        if (m_design == DESIGN::FLASH) m_log.push_back("reconfigured from flash");
        save();
    } else if (m_d.bgp_disable != 0 && code == m_d.bgp_disable) {
        m_in_flash = false;
        m_log.push_back("flash exit real-time");
        save();
    } else if (code == m_d.erase && m_in_flash) {
        // A count of zero stands for the whole array; settle tests for it.
        start_erase(0, 0, "flash erase");
    } else if (m_d.sector_erase != 0 && code == m_d.sector_erase && m_in_flash) {
        const std::uint32_t block = (m_address >> 20) & 7u;
        // Low address bits of 0x7FFFF ask for a block, with its number in bits 20 to 22: 0x27FFFF
        // erases block 2. Other addresses erase their 512-word page, so 1300 starts at 1024.
        if ((m_address & 0xFFFFFu) == 0x7FFFFu && block >= 1 && block <= 5) {
            // The table holds bytes, while the array is addressed in 32-bit words.
            const auto& [start, size] = m_d.blocks[block];
            start_erase(start / 4, size / 4, "flash sector erase " + std::to_string(block));
        } else {
            const std::uint32_t page = m_address & ~0x1FFu;  // 2,048 bytes: 512 words
            start_erase(page, 512, "flash page erase " + std::to_string(page));
        }
    } else if (m_d.config_instruction != 0 && code == m_d.config_instruction) {
        // A configuration over JTAG ends programming mode and loads SRAM.
        m_in_flash = false;
        m_design = DESIGN::SRAM;
        m_log.push_back("sram configuration");
    }
}

bool SIM_CONFIG_FLASH::done_words() const
{
    const std::uint32_t at = m_d.done_address / 4;
    // The second done word lies one row of m_d.width bits further on, four words for a width of
    // 128.
    return word(at) == SIM_CFG_FLASH_DONE_WORD && word(at + m_d.width / 32) == SIM_CFG_FLASH_DONE_WORD;
}

// The map is sparse: an erased word, all ones, is stored by its absence. At MAX_WORDS a new
// address is dropped, while one already held can still change.
void SIM_CONFIG_FLASH::set_word(std::uint32_t address, std::uint32_t value)
{
    if (address >= FEATURE_ROW) return;
    if (value == 0xFFFFFFFFu)
        m_words.erase(address);
    else if (m_words.size() < MAX_WORDS || m_words.count(address))
        m_words[address] = value;
    changed();
}

void SIM_CONFIG_FLASH::program_word(std::uint32_t address, std::uint32_t value)
{
    if (address >= FEATURE_ROW || (m_words.size() >= MAX_WORDS && !m_words.count(address))) {
        m_log.push_back("flash write " + std::to_string(address) + " ignored");
        return;
    }
    // For example, 0xFFFF0000 programmed with 0x1234FFFF becomes 0x12340000.
    set_word(address, word(address) & value);  // programming only clears bits
}

void SIM_CONFIG_FLASH::erase_words(std::uint32_t address, std::uint32_t count)
{
    // lower_bound keeps the subtraction from going below zero, and comparing the distance avoids
    // an overflow of address + count.
    for (auto it = m_words.lower_bound(address); it != m_words.end() && it->first - address < count;)
        it = m_words.erase(it);
    changed();
}

void SIM_CONFIG_FLASH::save()
{
    if (!m_dirty) return;
    m_dirty = false;
    std::string error;
    if (!m_path.empty() && !pji_sim_write_state_file(m_path, save_image(), "the configuration flash state", &error))
        pji_sim_report_state(error);
}

// Bit 2 of the captured instruction register is replaced by the prepared state; the other bits
// pass through.
std::uint32_t SIM_CONFIG_FLASH::ir_capture(std::uint32_t value) const
{
    return prepared() ? value | 0x4u : value & ~0x4u;
}

bool SIM_CONFIG_FLASH::prepared() const
{
    // Mended: a flash holding a complete image (its done words) needs no preparation either.
    if (done_words()) return true;
    // The two marker words count wherever they lie in the array; their addresses and order play no
    // part.
    unsigned a = 0, b = 0;
    for (const auto& [address, word] : m_words) {
        (void)address;
        if (word == m_d.word_a) ++a;
        if (word == m_d.word_b) ++b;
    }
    return a >= 3 && b >= 1;
}

std::uint32_t SIM_CONFIG_FLASH::word(std::uint32_t address) const
{
    // These two words must be tested first, as the rest of the feature row reads as zero.
    if (address == FEATURE_ROW + 5 || address == FEATURE_ROW + 9) return m_d.factory_id;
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

void SIM_CONFIG_FLASH::register_capture(KIND kind, std::uint64_t* bits)
{
    // A capture sees the result of a pulse that has just finished. It does not move the address;
    // the update after a read does.
    settle();
    if (kind == READ)
        bits[0] = m_in_flash ? word(m_address) ^ (m_address < FEATURE_ROW ? m_read_flip : 0u) : 0xFFFFFFFFu;
    else if (kind == BUSY)
        bits[0] = m_d.dsm_fails ? 0 : 1;  // idle, DSM passed
}

void SIM_CONFIG_FLASH::register_update(KIND kind, const std::uint64_t* bits)
{
    // A write replaces m_pending, so the previous word must be programmed or cut short first.
    settle();
    if (kind == ADDRESS) {
        m_address = reversed(bits[0] & ((std::uint64_t{1} << k_address_bits) - 1), k_address_bits);
    } else if (kind == READ) {
        if (m_in_flash && m_address < FEATURE_ROW) ++m_address;
    } else if ((kind == WRITE || kind == PROGRAM) && m_in_flash) {
        const auto value = static_cast<std::uint32_t>(bits[0]);
        // A word of all ones programs nothing: only the address moves.
        if (value != 0xFFFFFFFFu) {
            // The pulse keeps its own address because m_address moves on right below.
            m_pending = PENDING{true, sim_flash_now_us(), PROGRAM_US, m_address, 1, false, value};
            if (m_log.size() < 4096) m_log.push_back("flash write " + std::to_string(m_address));
        }
        if (m_address < FEATURE_ROW) ++m_address;
    }
}

// Words go out in ascending address order; two words give 28 bytes. A pulse still pending is not
// included.
std::vector<std::uint8_t> SIM_CONFIG_FLASH::save_image() const
{
    std::vector<std::uint8_t> out(k_magic, k_magic + 8);
    pji_sim_put_le32(out, static_cast<std::uint32_t>(m_words.size()));
    for (const auto& [address, word] : m_words) {
        pji_sim_put_le32(out, address);
        pji_sim_put_le32(out, word);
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
    const std::uint32_t count = pji_sim_get_le32(image, 8);
    // The size must match exactly, which also keeps the reads in the loop inside the image.
    if (count > MAX_WORDS || image.size() != 12 + 8 * std::size_t{count})
        return refuse("the configuration flash file has the wrong size");
    std::map<std::uint32_t, std::uint32_t> words;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t address = pji_sim_get_le32(image, 12 + 8 * std::size_t{i});
        const std::uint32_t word = pji_sim_get_le32(image, 16 + 8 * std::size_t{i});
        // An all-ones word is refused because the map holds no erased words, and a repeated
        // address because emplace does not insert it.
        if (address >= FEATURE_ROW || word == 0xFFFFFFFFu || !words.emplace(address, word).second)
            return refuse("the configuration flash file holds a bad word");
    }
    // Replaced only now, so a refused image leaves the earlier contents whole.
    m_words = std::move(words);
    return true;
}
