// The flash of a simulated flash CPLD.
#include "jtag_sim_cpld.h"

#include "jtag_sim_flash.h"
#include "jtag_sim_state.h"

#include <algorithm>
#include <array>

namespace {

// Mirrors the lowest bits of value end for end and drops those above: reversed(1, 16) is 0x8000.
// The address, read and program registers move their most significant bit first, so their values
// pass through here.
std::uint64_t reversed(std::uint64_t value, unsigned bits)
{
    std::uint64_t out = 0;
    for (unsigned i = 0; i < bits; ++i)
        if ((value >> i) & 1u) out |= std::uint64_t{1} << (bits - 1 - i);
    return out;
}

std::uint64_t low_bits(const std::uint64_t* bits, unsigned n)
{
    // Shifting a 64-bit value by 64 is undefined, so a full-width request takes the word as it is.
    return n >= 64 ? bits[0] : bits[0] & ((std::uint64_t{1} << n) - 1);
}

constexpr std::size_t k_log_lines = 4096;  // the log keeps the first lines only

constexpr char k_magic[8] = {'S', 'I', 'M', 'C', 'P', 'L', '1', '\n'};
constexpr std::size_t k_header = 24;                           // magic, CFM/UFM layout, address bits, word count
constexpr std::uint64_t k_max_words = std::uint64_t{1} << 20;  // a state file's bound on flash words

}  // namespace

std::uint16_t PJI_SIM_FLASH_CPLD::word(std::uint32_t address) const
{
    // The silicon-ID row hides a flash word at the same address; an address in neither map reads
    // as erased, 0xFFFF.
    if (auto it = siid.find(address); it != siid.end()) return it->second;
    auto it = words.find(address);
    return it == words.end() ? 0xFFFF : it->second;
}

SIM_CPLD_USER_FLASH::SIM_CPLD_USER_FLASH(SIM_UFM_DESCRIPTION d, std::string path)
    : m_d(std::move(d)), m_path(std::move(path))
{
    ufm_start = m_d.ufm_start;
    // A UFM size of 0 is derived from the silicon-ID row, which sits 32 words past the UFM's end:
    // start 8192 and row 16416 give 8192 words. A row nearer than that would wrap the unsigned
    // subtraction, so the size then stays 0.
    ufm_words = m_d.ufm_words != 0 || m_d.siid_address < ufm_start + 32 ? m_d.ufm_words
                                                                         : m_d.siid_address - ufm_start - 32;
    done_index = m_d.done_index;
    security_index = m_d.security_index;
    test_security_index = m_d.test_security_index;
    for (std::uint32_t w = 0; w < 5; ++w) {
        auto byte = [&](std::size_t i) -> std::uint16_t {
            return i < m_d.siid.size() ? static_cast<std::uint8_t>(m_d.siid[i]) : 0xFF;
        };
        // The characters "PE" give 0x4550.
        siid[m_d.siid_address + w] = static_cast<std::uint16_t>(byte(2 * w) | byte(2 * w + 1) << 8);
    }
    // The low half is 0x08086E0A and the high half 0x03806E00, so the first vdr scans read A, 0, E
    // and 6.
    if (m_d.config_device)
        hub = (std::uint64_t{1} << 27 | 1u << 19 | MAKER << 8 | 10) | (std::uint64_t{112} << 19 | MAKER << 8) << 32;
    // The layout and the silicon-ID row must be set by now: save_image and load_image both depend
    // on them. With no words yet, this is the image of an erased flash.
    m_saved = save_image();
    pji_sim_load_state(
        m_path, image_limit(),
        [this](const std::vector<std::uint8_t>& image, std::string* error) { return load_image(image, error); },
        "; the flash CPLD starts erased", m_saved);
}

SIM_CPLD_USER_FLASH::~SIM_CPLD_USER_FLASH()
{
    save();
}

void SIM_CPLD_USER_FLASH::save()
{
    // A program whose time has passed must reach the words before the image is taken; one still
    // running is left out.
    settle();
    if (!m_path.empty()) pji_sim_save_state(m_path, save_image(), "the flash CPLD state", m_saved);
}

std::uint64_t SIM_CPLD_USER_FLASH::image_limit() const
{
    // With 13 address bits the limit is 24 + 6 * 8192 = 49176 bytes; above 20 bits the bound on
    // words decides.
    const std::uint64_t addresses =
        m_d.address_bits >= 32 ? std::uint64_t{1} << 32 : std::uint64_t{1} << m_d.address_bits;
    return k_header + 6 * std::min(addresses, k_max_words);
}

// The state file: the magic, the CFM/UFM layout (UFM start and words) and
// the address width it was written for, the count of programmed words, then
// per word (ascending addresses) its address and its value. Erased words and
// the silicon-ID row are not stored.
std::vector<std::uint8_t> SIM_CPLD_USER_FLASH::save_image() const
{
    std::vector<std::uint8_t> out(k_magic, k_magic + sizeof k_magic);
    pji_sim_put_le32(out, ufm_start);
    pji_sim_put_le32(out, ufm_words);
    pji_sim_put_le32(out, m_d.address_bits);
    std::uint32_t count = 0;
    // The count comes before the words, so this test must match the skip in the loop below, or
    // load_image would refuse the file for its size.
    for (const auto& [address, w] : words) count += siid.count(address) == 0 && w != 0xFFFF;
    pji_sim_put_le32(out, count);
    for (const auto& [address, w] : words) {
        if (siid.count(address) != 0 || w == 0xFFFF) continue;
        pji_sim_put_le32(out, address);
        pji_sim_put_le(out, w, 2);
    }
    return out;
}

bool SIM_CPLD_USER_FLASH::load_image(const std::vector<std::uint8_t>& image, std::string* error)
{
    auto refuse = [&](const char* why) {
        if (error) *error = why;
        return false;
    };
    if (image.size() < k_header || !std::equal(k_magic, k_magic + sizeof k_magic, image.begin()))
        return refuse("not a flash CPLD state file");
    if (pji_sim_get_le32(image, 8) != ufm_start || pji_sim_get_le32(image, 12) != ufm_words ||
        pji_sim_get_le32(image, 16) != m_d.address_bits)
        return refuse("the flash CPLD state file belongs to another device");
    const std::uint32_t count = pji_sim_get_le32(image, 20);
    // The limit is checked first and in 64 bits, so a huge count cannot wrap into a plausible
    // size. A count of 2 needs exactly 36 bytes.
    if (k_header + 6 * std::uint64_t{count} > image_limit() || image.size() != k_header + 6 * std::size_t{count})
        return refuse("the flash CPLD state file has the wrong size");
    // Entries are collected apart from words, which is replaced only once all of them have passed.
    std::map<std::uint32_t, std::uint16_t> read;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t at = k_header + 6 * std::size_t{i};
        const std::uint32_t address = pji_sim_get_le32(image, at);
        const auto w = static_cast<std::uint16_t>(pji_sim_get_le(image, at + 4, 2));
        const bool outside = m_d.address_bits < 32 && (address >> m_d.address_bits) != 0;
        // Strictly rising addresses rule out duplicates. With erased words and silicon-ID
        // addresses refused too, an image that is taken saves back byte for byte.
        const bool out_of_order = !read.empty() && address <= read.rbegin()->first;
        if (outside || out_of_order || w == 0xFFFF || siid.count(address) != 0)
            return refuse("the flash CPLD state file holds a bad word");
        read.emplace_hint(read.end(), address, w);
    }
    words = std::move(read);
    return true;
}

std::vector<std::pair<std::uint32_t, std::shared_ptr<PJI_SIM_DATA_REGISTER>>> SIM_CPLD_USER_FLASH::registers()
{
    std::vector<std::pair<std::uint32_t, std::shared_ptr<PJI_SIM_DATA_REGISTER>>> out;
    const std::pair<std::uint32_t, KIND> codes[] = {{m_d.address, ADDRESS},     {m_d.read, READ},
                                                    {m_d.read_low, READ_LOW},   {m_d.read_high, READ_HIGH},
                                                    {m_d.program, PROGRAM},     {m_d.vir, VIR},
                                                    {m_d.vdr, VDR}};
    // Code 0 means the device lacks the instruction, so the optional registers are left out;
    // address, read, vir and vdr are made whatever their code.
    for (const auto& [code, kind] : codes)
        if (code != 0 || kind == ADDRESS || kind == READ || kind == VIR || kind == VDR)
            out.emplace_back(code, std::make_shared<SIM_MODEL_REGISTER<SIM_CPLD_USER_FLASH, KIND>>(*this, kind));
    return out;
}

void SIM_CPLD_USER_FLASH::note(std::string line)
{
    if (m_log.size() < k_log_lines) m_log.push_back(std::move(line));
}

unsigned SIM_CPLD_USER_FLASH::sector_of(std::uint32_t address) const
{
    if (address < ufm_start) return 0;
    // An odd count gives the first sector the extra word: 5 words split into 3 and 2.
    return address < ufm_start + (ufm_words + 1) / 2 ? 1 : 2;
}

// No timer runs: a finished program is applied when the next instruction, capture, update or save
// calls this. Until PROGRAM_US has passed, a capture still sees the old word.
void SIM_CPLD_USER_FLASH::settle()
{
    if (!m_pending || sim_flash_now_us() - m_pending_since < PROGRAM_US) return;
    m_pending = false;
    // Programming can only clear bits: 0xF0F0 programmed with 0xFF00 leaves 0xF000.
    const auto w = static_cast<std::uint16_t>(word(m_pending_at) & m_pending_word);
    // A result of 0xFFFF means the word was erased already, so it needs no entry.
    if (siid.count(m_pending_at) == 0 && w != 0xFFFF) words[m_pending_at] = w;
}

// Runs at each instruction load, since that is what ends a pulse. A pulse that is long enough adds
// to its sector's totals, which are kept from pulse to pulse until they suffice for the erase.
void SIM_CPLD_USER_FLASH::end_pulse()
{
    if (!m_erasing) return;
    m_erasing = false;
    const std::uint64_t length = sim_flash_now_us() - m_erase_since;
    if (length < PULSE_US) {
        ++cut_short;
        return;
    }
    const unsigned s = m_erase_sector;
    m_erase_time[s] += length;
    ++m_erase_pulses[s];
    // Engineering silicon (byte 9 of its silicon ID 0) needs more pulses on the user flash.
    // Mended: a production die whose silicon ID ends in 0 (BRV20) kept its user flash through a one-pulse erase.
    const bool es = m_d.engineering_die && (word(m_d.siid_address + 4) >> 8) == 0;
    // The CFM never needs the extra pulses. The silicon-ID test above compares with the value 0,
    // not the character: the default ID ends in '0', which is 0x30, and so does not count as
    // engineering silicon.
    if (m_erase_time[s] < ERASE_US || (s != 0 && es && m_erase_pulses[s] < ES_PULSES)) return;
    m_erase_time[s] = 0;
    m_erase_pulses[s] = 0;
    const std::uint32_t first = s == 0 ? 0 : s == 1 ? ufm_start : ufm_start + (ufm_words + 1) / 2;
    const std::uint32_t end = s == 0 ? ufm_start : s == 1 ? ufm_start + (ufm_words + 1) / 2 : ~0u;
    // Dropping an entry is the erase, as an absent word reads 0xFFFF. The silicon-ID row survives
    // because it is kept in siid.
    for (auto it = words.begin(); it != words.end();)
        it = it->first >= first && it->first < end ? words.erase(it) : std::next(it);
}

void SIM_CPLD_USER_FLASH::instruction_loaded(std::uint64_t code)
{
    // Earlier work is finished before the new code changes the mode, so an erase pulse ended by
    // leave or disable still counts and can complete its sector.
    settle();
    end_pulse();
    loaded.push_back(code);
    // Instructions the device lacks have code 0 in the description; without this return a loaded 0
    // would match them.
    if (code == 0) return;
    if (code == m_d.enable && !isp) {
        m_enabled = true;
        isp = background = true;
        note("user flash enable");
    } else if (code == m_d.disable && isp) {
        if (m_enabled) note("user flash disable");
        m_enabled = false;
        isp = background = false;
    } else if (code == m_d.enter || code == m_d.enter_clamp) {
        isp = true;
    } else if (code == m_d.leave) {
        isp = background = m_enabled = false;
    } else if (code == m_d.override_code) {
        overridden = true;
    } else if (code == m_d.erase && isp) {
        erased.push_back(m_address);
        m_erasing = true;
        // The sector is fixed here, so an address update during the pulse does not redirect the
        // erase.
        m_erase_sector = sector_of(m_address);
        m_erase_since = sim_flash_now_us();
    }
    if (!isp) {  // unfinished pulses do not carry over into the next programming session
        for (unsigned s = 0; s < 3; ++s) m_erase_time[s] = 0, m_erase_pulses[s] = 0;
    }
}

std::uint32_t SIM_CPLD_USER_FLASH::register_length(KIND kind) const
{
    switch (kind) {
        case ADDRESS:
            return m_d.address_bits;
        case VIR:
            return 11;
        case VDR:
            // The length follows the last vir update, so vir has to be updated before the vdr scan
            // it selects.
            return m_vir == IDCODE_SELECT ? 32 : 4;
        default:
            return 16;
    }
}

void SIM_CPLD_USER_FLASH::register_capture(KIND kind, std::uint64_t* bits)
{
    settle();
    bits[0] = 0;
    if (kind == READ || kind == READ_LOW || kind == READ_HIGH) {
        std::uint16_t w = 0xFFFF;
        // Outside programming mode a read gives 0xFFFF and leaves the address where it is.
        if (isp) {
            w = word(m_address);
            // A secured device reads 0 outside its first four words and its silicon ID.
            if (secured() && m_address >= 4 && siid.count(m_address) == 0) w = 0;
            if (kind != READ)
                if (auto it = marginal.find(m_address); it != marginal.end()) w ^= it->second;
            reads_by.push_back(kind == READ ? m_d.read : kind == READ_LOW ? m_d.read_low : m_d.read_high);
            if (m_enabled) note("user flash read " + std::to_string(m_address));
            // The sum is taken in 64 bits and cut to address_bits, so the last address wraps: with
            // 13 bits, 8191 is followed by 0.
            m_address = static_cast<std::uint32_t>(
                low_bits(std::array<std::uint64_t, 1>{m_address + 1ull}.data(), m_d.address_bits));
        }
        bits[0] = reversed(w, 16);
    } else if (kind == VDR) {
        if (m_vir == IDCODE_SELECT) {
            bits[0] = m_d.config_device ? m_d.config_idcode : 0;
        } else if (m_vir == 0) {
            bits[0] = (hub >> (4 * (m_nibble % 16))) & 0xF;
            ++m_nibble;
        }
    }
}

void SIM_CPLD_USER_FLASH::register_update(KIND kind, const std::uint64_t* bits)
{
    settle();
    switch (kind) {
        case ADDRESS:
            // The register holds the address most significant bit first.
            m_address = static_cast<std::uint32_t>(reversed(low_bits(bits, m_d.address_bits), m_d.address_bits));
            loads.push_back(m_address);
            if (m_enabled) note("user flash address " + std::to_string(m_address));
            break;
        case PROGRAM:
            if (!isp) break;
            // settle has already applied a program whose time had passed, so one still pending
            // here came too early.
            if (m_pending) ++cut_short;  // the word before had not had its time: lost
            m_pending = true;
            // The target is kept apart because the address moves on now, while settle writes the
            // word later.
            m_pending_at = m_address;
            m_pending_word = static_cast<std::uint16_t>(reversed(low_bits(bits, 16), 16));
            m_pending_since = sim_flash_now_us();
            m_address = static_cast<std::uint32_t>(
                low_bits(std::array<std::uint64_t, 1>{m_address + 1ull}.data(), m_d.address_bits));
            break;
        case VIR:
            m_vir = static_cast<std::uint32_t>(low_bits(bits, 11));
            // Each vir update restarts the hub word at its lowest nibble.
            m_nibble = 0;
            break;
        default:
            break;
    }
}
