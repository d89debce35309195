// The DRESKAN configuration PROM of the simulated chain.
#include "jtag_sim_dreskan.h"

#include "jtag_sim_flash.h"
#include "jtag_sim_state.h"

#include <algorithm>

namespace {

constexpr char k_magic[8] = {'S', 'I', 'M', 'D', 'R', 'S', '1', '\n'};
// Each word record after the header takes 6 bytes, four for the address and two for the value, so
// a file with n words is exactly 16 + 6n bytes long.
constexpr std::size_t k_header = 16;  // magic, array words, word count

}  // namespace

// One class serves every instruction and passes the scan on to the PROM with its code. It holds a
// plain reference, so the PROM must outlive the registers it hands out.
class SIM_DRESKAN::REG : public PJI_SIM_DATA_REGISTER {
public:
    REG(SIM_DRESKAN& prom, std::uint32_t code) : m(prom), c(code) {}
    // Worked out on each call, since USER0 changes its length with what USER1 last selected.
    std::uint32_t length() const override { return m.length(c); }
    // The controller of a KRDE PROM does not answer the PROM's IDCODE on its own TAP.
    void capture(std::uint64_t* bits) override { bits[0] = c == IDCODE && m.krde ? 0 : m.capture(c); }
    void update(const std::uint64_t* bits) override { m.update(c, bits[0]); }

private:
    SIM_DRESKAN& m;
    std::uint32_t c;
};

// The map holds programmed words only; an address that is not in it reads as erased.
std::uint16_t PJI_SIM_DRESKAN::word(std::uint32_t address) const
{
    auto it = words.find(address);
    return it == words.end() ? 0xFFFF : it->second;
}

SIM_DRESKAN::SIM_DRESKAN(const SIM_DRESKAN_DESCRIPTION& d, std::string path) : m_d(d), m_path(std::move(path))
{
    siid = d.siid;
    controller = d.controller_idcode;
    krde = controller != 0;
    // Without a block size the whole array is one block. With 0x200 words and blocks of 0x80 the
    // starts are 0, 0x80, 0x100 and 0x180; a block_count of 3 stops the list at 0x100.
    const std::uint32_t step = d.block_words == 0 ? d.words : d.block_words;
    for (std::uint32_t a = 0; a < d.words && (d.block_count == 0 || blocks.size() < d.block_count); a += step)
        blocks.push_back(a);
    // Taken before the load, while no word is programmed, so the image to compare with starts as
    // that of an erased array.
    m_saved = save_image();
    pji_sim_load_state(
        m_path, k_header + 6 * std::uint64_t{m_d.words},
        [this](const std::vector<std::uint8_t>& image, std::string* error) { return load_image(image, error); },
        "; the PROM starts erased", m_saved);
}

SIM_DRESKAN::~SIM_DRESKAN()
{
    save();
}

void SIM_DRESKAN::save()
{
    // An erase whose time has passed must reach the image. One still running is left out, and the
    // file then keeps the block's old words.
    settle();
    if (!m_path.empty()) pji_sim_save_state(m_path, save_image(), "the PROM state", m_saved);
}

// The state file: the magic, the array's size in words, the count of
// programmed words, then per word (ascending addresses) its address and its
// value.
std::vector<std::uint8_t> SIM_DRESKAN::save_image() const
{
    std::vector<std::uint8_t> out(k_magic, k_magic + sizeof k_magic);
    pji_sim_put_le32(out, m_d.words);
    const auto end = words.lower_bound(m_d.words);
    std::uint32_t count = 0;
    // The count precedes the words in the file, so it needs a pass of its own with the same test
    // as the writing loop; load_image refuses a file whose count and size disagree.
    for (auto it = words.begin(); it != end; ++it) count += it->second != 0xFFFF;
    pji_sim_put_le32(out, count);
    for (auto it = words.begin(); it != end; ++it) {
        if (it->second == 0xFFFF) continue;
        pji_sim_put_le32(out, it->first);
        pji_sim_put_le(out, it->second, 2);
    }
    return out;
}

bool SIM_DRESKAN::load_image(const std::vector<std::uint8_t>& image, std::string* error)
{
    auto refuse = [&](const char* why) {
        if (error) *error = why;
        return false;
    };
    // The size test comes first because the magic and both header fields are read without further
    // checks.
    if (image.size() < k_header || !std::equal(k_magic, k_magic + sizeof k_magic, image.begin()))
        return refuse("not a PROM state file");
    if (pji_sim_get_le32(image, 8) != m_d.words) return refuse("the PROM state file belongs to another device");
    const std::uint32_t count = pji_sim_get_le32(image, 12);
    // The size must match exactly: a count of 2 needs 28 bytes, and both a cut file and trailing
    // bytes are refused.
    if (count > m_d.words || image.size() != k_header + 6 * std::size_t{count})
        return refuse("the PROM state file has the wrong size");
    // Words are gathered aside and replace the array only after the last check, so a refusal
    // halfway changes nothing.
    std::map<std::uint32_t, std::uint16_t> read;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t at = k_header + 6 * std::size_t{i};
        const std::uint32_t address = pji_sim_get_le32(image, at);
        const auto w = static_cast<std::uint16_t>(pji_sim_get_le(image, at + 4, 2));
        // Strictly rising addresses rule out duplicates, and an erased value is never saved. An
        // image that passes is therefore the one save_image would write again.
        if (address >= m_d.words || (!read.empty() && address <= read.rbegin()->first) || w == 0xFFFF)
            return refuse("the PROM state file holds a bad word");
        read.emplace_hint(read.end(), address, w);
    }
    words = std::move(read);
    return true;
}

std::vector<std::pair<std::uint32_t, std::shared_ptr<PJI_SIM_DATA_REGISTER>>> SIM_DRESKAN::registers()
{
    std::vector<std::pair<std::uint32_t, std::shared_ptr<PJI_SIM_DATA_REGISTER>>> out;
    std::vector<std::uint32_t> codes = {IDCODE,    m_d.isc,       m_d.exit,       m_d.address, m_d.erase,
                                        m_d.program, m_d.read,    m_d.configure,  m_d.silicon_id, m_d.rearm};
    // The controller's own IDCODE is the TAP's (the device information gives it).
    if (m_d.controller_idcode != 0) codes.insert(codes.end(), {USER0, USER1});
    for (std::uint32_t code : codes) out.emplace_back(code, std::make_shared<REG>(*this, code));
    return out;
}

// No timer runs: an erase takes effect at the first call that comes here after its time. Code that
// looks at the words or the busy state has to settle first.
void SIM_DRESKAN::settle()
{
    if (!m_erasing || sim_flash_now_us() < m_erase_until) return;
    m_erasing = false;
    std::size_t i = 0;
    while (i < blocks.size() && blocks[i] != m_erase_block) ++i;
    // The last block runs to the end of the 23-bit address range, so words programmed past the
    // array are erased with it.
    const std::uint32_t end = i + 1 < blocks.size() ? blocks[i + 1] : 0x800000;
    words.erase(words.lower_bound(m_erase_block), words.lower_bound(end));
    erased.push_back(m_erase_block);
}

void SIM_DRESKAN::instruction_loaded(std::uint64_t code)
{
    // These two only carry forwarded instructions. Selecting USER0 to shift the block address must
    // not disarm an erase just forwarded through USER1.
    if (code == USER0 || code == USER1) return;
    settle();
    if (code == m_d.exit) isc = false;
    if (code == m_d.configure) ++configs;
    // Loading any other instruction disarms the erase.
    m_erase_armed = code == m_d.erase;
    m_word_written = false;
}

void SIM_DRESKAN::read_state(PJI_SIM_DEVICE_STATE& state) const
{
    state.configuration_starts = configs;
}

std::uint32_t SIM_DRESKAN::length(std::uint32_t code) const
{
    if (code == USER1) return 11;
    if (code == USER0) return m_hub ? 4 : length(m_tunnel);
    if (code == IDCODE) return 32;
    if (code == m_d.isc || code == m_d.rearm) return 2;
    if (code == m_d.address || code == m_d.erase) return 23;
    if (code == m_d.program) return 16;
    if (code == m_d.read || code == m_d.silicon_id) return 18;
    // Exit and configure act when they are loaded and take no data.
    return 1;
}

std::uint64_t SIM_DRESKAN::capture(std::uint32_t code)
{
    settle();
    if (code == USER0) {
        if (!m_hub) return capture(m_tunnel);
        // Lowest nibble first: scans 0 to 7 give the hub word, starting with A, and later ones the
        // node word, which repeats every eight scans.
        return ((m_nibble < 8 ? HUB_INFO : NODE_INFO) >> (4 * (m_nibble % 8))) & 0xF;
    }
    if (code == IDCODE) return idcode;
    // A word of 0x1234 is captured as 0x48D2: shifted up by two, with the ready bits 10 below it.
    if (code == m_d.read) return 2u | (std::uint64_t{word(m_address)} << 2);
    if (code == m_d.silicon_id) return 2u | (std::uint64_t(m_address == 0 ? siid >> 8 : siid & 0xFF) << 2);
    if (code == m_d.isc) return isc_capture;
    if (code == m_d.erase && m_erasing) return 1;  // busy
    return 2;                                      // ready
}

void SIM_DRESKAN::update(std::uint32_t code, std::uint64_t bits)
{
    settle();
    if (code == USER1) {
        // A value of 0x459 has bit 10 set and forwards instruction 0x059; 0x059 alone selects the
        // hub and restarts its nibbles.
        m_hub = (bits & 0x400) == 0;
        m_nibble = 0;
        if (!m_hub) {
            m_tunnel = static_cast<std::uint32_t>(bits & 0x3FF);
            instruction_loaded(m_tunnel);
        }
        return;
    }
    if (code == USER0) {
        if (m_hub)
            ++m_nibble;
        else
            update(m_tunnel, bits);
        return;
    }
    if (code == m_d.isc) {
        isc = true;
    } else if (code == m_d.address) {
        m_address = static_cast<std::uint32_t>(bits & 0x7FFFFF);
    } else if (code == m_d.read) {
        // Moves on at the update, after the capture has taken the word, so successive scans read
        // successive words.
        ++m_address;
    } else if (code == m_d.erase) {
        // Further scans of the erase register find it disarmed and serve as busy polls; they do
        // not start a second erase.
        if (!isc || !m_erase_armed || m_erasing || (krde && !m_rearmed)) return;
        // Both are spent before the block is looked up. An address inside a block, such as 0x90
        // with blocks of 0x80, erases nothing and still needs a new arming.
        m_erase_armed = m_rearmed = false;
        const auto block = static_cast<std::uint32_t>(bits & 0x7FFFFF);
        for (std::uint32_t start : blocks)
            if (start == block) {
                m_erasing = true;
                m_erase_block = block;
                m_erase_until = sim_flash_now_us() + ERASE_US;
            }
    } else if (code == m_d.program) {
        // The cable's status poll right after a word.
        if (polls && m_word_written && sim_flash_now_us() < m_word_at + PROGRAM_US) {
            // Only one update per word is taken as a poll; the next one is a word even within
            // PROGRAM_US.
            m_word_written = false;
            return;
        }
        if (isc) {
            // Programming 0x0FF0 over 0xFF00 leaves 0x0F00. The 16-bit word also masks off higher
            // bits of the scan.
            const auto v = static_cast<std::uint16_t>(word(m_address) & bits);
            if (v == 0xFFFF)
                words.erase(m_address);  // erased words are not held
            else
                words[m_address] = v;
        }
        // The address moves on outside ISC mode too, though no word changes there.
        ++m_address;
        m_word_written = true;
        m_word_at = sim_flash_now_us();
    } else if (code == m_d.rearm) {
        // Any value but 1 takes an earlier rearm back.
        m_rearmed = bits == 1;
    }
}
