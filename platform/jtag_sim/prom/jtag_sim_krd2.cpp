// The KRD2 configuration device of the simulated chain.
#include "jtag_sim_krd2.h"

#include "jtag_sim_flash.h"
#include "jtag_sim_state.h"

#include <algorithm>
#include <cctype>

namespace {

// Must stay a power of two, since the read counter wraps with a mask made from it.
constexpr std::uint32_t k_block = 128;  // words one address load of "A9800" silicon reaches
constexpr char k_magic[8] = {'S', 'I', 'M', 'K', 'R', 'D', '2', '\n'};
// Each word record takes 12 bytes as well, four for the index and eight for the value, so a file
// with n words is 12 + 12n bytes long.
constexpr std::size_t k_header = 12;  // magic, word count

}  // namespace

std::uint32_t SIM_KRD2::silicon_id_of(const std::string& text)
{
    // With both digits checked here, the stoul below cannot throw. The casts keep negative char
    // values away from isxdigit.
    if (text.size() != 5 || !std::isxdigit(static_cast<unsigned char>(text[3])) ||
        !std::isxdigit(static_cast<unsigned char>(text[4])))
        return 0;
    const auto rev = static_cast<std::uint32_t>(std::stoul(text.substr(3), nullptr, 16));
    // "A9801" gives 0x41393801: three character codes, then the revision in the low byte.
    return std::uint32_t{static_cast<std::uint8_t>(text[0])} << 24 |
           std::uint32_t{static_cast<std::uint8_t>(text[1])} << 16 |
           std::uint32_t{static_cast<std::uint8_t>(text[2])} << 8 | rev;
}

SIM_KRD2::SIM_KRD2(const SIM_KRD2_DESCRIPTION& d, std::string path) : m_d(d), m_path(std::move(path))
{
    // The array needs its full size first, as the image below is made from it and then stands for
    // the erased state.
    array.assign(WORDS, ~std::uint64_t{0});
    silicon_id = silicon_id_of(d.siid);
    m_saved = save_image();
    pji_sim_load_state(
        m_path, k_header + 12 * std::uint64_t{WORDS},
        [this](const std::vector<std::uint8_t>& image, std::string* error) { return load_image(image, error); },
        "; the KRD2 array starts erased", m_saved);
}

SIM_KRD2::~SIM_KRD2()
{
    save();
}

void SIM_KRD2::save()
{
    // Brings a finished erase or program into the image; one still running is not saved.
    settle();
    if (!m_path.empty()) pji_sim_save_state(m_path, save_image(), "the KRD2 array state", m_saved);
}

// The state file: the magic, the count of programmed words, then per word
// (ascending) its index and its 64 bits.
std::vector<std::uint8_t> SIM_KRD2::save_image() const
{
    std::vector<std::uint8_t> out(k_magic, k_magic + sizeof k_magic);
    // Guards against an array whose size is not WORDS: words beyond it are not saved, and missing
    // ones load as erased.
    const std::size_t n = std::min<std::size_t>(array.size(), WORDS);
    const auto count =
        static_cast<std::uint32_t>(std::count_if(array.begin(), array.begin() + static_cast<std::ptrdiff_t>(n),
                                                 [](std::uint64_t w) { return w != ~std::uint64_t{0}; }));
    pji_sim_put_le32(out, count);
    for (std::size_t i = 0; i < n; ++i) {
        if (array[i] == ~std::uint64_t{0}) continue;
        pji_sim_put_le32(out, static_cast<std::uint32_t>(i));
        pji_sim_put_le(out, array[i], 8);
    }
    return out;
}

bool SIM_KRD2::load_image(const std::vector<std::uint8_t>& image, std::string* error)
{
    auto refuse = [&](const char* why) {
        if (error) *error = why;
        return false;
    };
    if (image.size() < k_header || !std::equal(k_magic, k_magic + sizeof k_magic, image.begin()))
        return refuse("not a KRD2 state file");
    const std::uint32_t count = pji_sim_get_le32(image, 8);
    // Bounds the count first, then asks for the exact size: one word needs 24 bytes, no more and
    // no fewer.
    if (count > WORDS || image.size() != k_header + 12 * std::size_t{count})
        return refuse("the KRD2 state file has the wrong size");
    // Filled aside, so a bad word late in the file leaves the present array untouched.
    std::vector<std::uint64_t> read(WORDS, ~std::uint64_t{0});
    std::uint32_t next = 0;  // the lowest index the next word may have
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t at = k_header + 12 * std::size_t{i};
        const std::uint32_t index = pji_sim_get_le32(image, at);
        const std::uint64_t w = pji_sim_get_le(image, at + 4, 8);
        // After index 5 the next must be at least 6, which refuses duplicates and disorder. An
        // all-ones word is refused because save_image leaves such words out.
        if (index >= WORDS || index < next || w == ~std::uint64_t{0})
            return refuse("the KRD2 state file holds a bad word");
        read[index] = w;
        next = index + 1;
    }
    array = std::move(read);
    return true;
}

std::vector<std::pair<std::uint32_t, std::shared_ptr<PJI_SIM_DATA_REGISTER>>> SIM_KRD2::registers()
{
    std::vector<std::pair<std::uint32_t, std::shared_ptr<PJI_SIM_DATA_REGISTER>>> out;
    // Enter, leave, erase and configure are not listed, as they act in instruction_loaded and have
    // no data register here. The margin reads share the normal read's behaviour.
    const std::pair<std::uint32_t, KIND> codes[] = {
        {m_d.address, ADDRESS},       {m_d.setup, SETUP},   {m_d.first, FIRST},
        {m_d.program, PROGRAM},       {m_d.read, READ},     {m_d.status, STATUS},
        {m_d.silicon_id, SILICON_ID}, {m_d.read_low, READ}, {m_d.read_high, READ}};
    // A code of 0 means the device lacks the instruction.
    for (const auto& [code, kind] : codes)
        if (code != 0) out.emplace_back(code, std::make_shared<SIM_MODEL_REGISTER<SIM_KRD2, KIND>>(*this, kind));
    return out;
}

void SIM_KRD2::settle()
{
    // The change is made by the first call after the time has passed; until then the array keeps
    // its old content.
    if (m_busy == IDLE || sim_flash_now_us() < m_until) return;
    // Programming ANDs the word in, so a bit already 0 stays 0 until an erase.
    if (m_busy == ERASING)
        std::fill(array.begin(), array.end(), ~std::uint64_t{0});
    else if (m_pending_at < array.size())
        array[m_pending_at] &= m_pending;
    m_busy = IDLE;
}

bool SIM_KRD2::may_start()
{
    // Settling first lets a write start as soon as the previous one's time is over, without being
    // counted as lost.
    settle();
    if (m_busy == IDLE) return true;
    ++lost_writes;
    return false;
}

void SIM_KRD2::instruction_loaded(std::uint64_t code)
{
    settle();
    // Mode changes come before the mode test below, so entering and leaving take effect within
    // this call.
    if (code == m_d.enter) m_isp = true;
    if (code == m_d.leave) m_isp = false;
    if (code == m_d.configure) ++configure_starts;  // also after leaving programming mode
    if (!m_isp) return;
    if (code == m_d.setup) m_next = m_address = 0;
    // The call to may_start stands last because it counts a lost write when busy; it must run only
    // for a real attempt to write.
    if (code == m_d.erase && may_start()) {
        ++erases;
        m_busy = ERASING;
        m_until = sim_flash_now_us() + ERASE_US;
    }
    // The program instruction writes the word that "first" holds at word 0.
    if (code == m_d.program && m_next == 0 && m_first_loaded && may_start()) {
        // The first word is used once and has to be loaded again for another sequence. If the
        // device was busy, it stays loaded.
        m_first_loaded = false;
        m_pending_at = 0;
        m_pending = m_first;
        // From here register updates carry on at word 1, but the first of them is lost if it comes
        // before word 0 has had its PROGRAM_US.
        m_next = 1;
        m_busy = PROGRAMMING;
        m_until = sim_flash_now_us() + PROGRAM_US;
    }
}

std::uint32_t SIM_KRD2::register_length(KIND kind) const
{
    switch (kind) {
        case ADDRESS: return 24;
        case SETUP: return 1;
        case STATUS: return 3;
        case SILICON_ID: return 32;
        default: return 64;
    }
}

void SIM_KRD2::register_capture(KIND kind, std::uint64_t* bits)
{
    settle();
    // Registers with nothing to show capture 0, and so does a read outside programming mode.
    bits[0] = 0;
    if (kind == SILICON_ID) bits[0] = silicon_id;
    if (kind == STATUS) {
        const bool busy = m_busy != IDLE;
        // While busy only bit 2 shows. After a lost write the status goes from 4 to 1 once idle,
        // or to 3 with a scripted failure.
        bits[0] = busy ? 4u : (fail ? 2u : 0u) | (lost_writes != m_lost_seen ? 1u : 0u);
        // The lost-write bit is cleared by the idle status read that shows it; a busy one leaves
        // it pending.
        if (!busy) m_lost_seen = lost_writes;
    }
    if (kind == READ && m_isp) {
        // A read while busy sees the array as it was.
        bits[0] = array[m_address % WORDS];
        ++reads;
        // Runs after the word is captured, so a change it makes to the array shows from the next
        // read on.
        if (after_read) after_read();
    }
}

void SIM_KRD2::register_update(KIND kind, const std::uint64_t* bits)
{
    // Updates outside programming mode are dropped without counting as lost writes.
    if (!m_isp) return;
    settle();
    switch (kind) {
        case ADDRESS:
            // A word-line number: reads and programs go on from its first word.
            m_address = static_cast<std::uint32_t>(bits[0] & 0xFFFFFF) * WORDS_PER_LINE;
            m_next = m_address;
            ++address_loads;
            break;
        case READ: {
            // An ID text that silicon_id_of turned into 0 also ends in 00 and behaves this way.
            const bool old = (silicon_id & 0xFF) == 0x00;  // "A9800": the counter stays in its block
            // Word 127 is followed by 0 on old silicon and by 128 otherwise; 255 goes back to 128
            // on old silicon.
            m_address = old ? (m_address & ~(k_block - 1)) | ((m_address + 1) & (k_block - 1)) : m_address + 1;
            break;
        }
        case FIRST:
            m_first = bits[0];
            m_first_loaded = true;
            break;
        case PROGRAM:
            // The pointer is tested before may_start, so a word with no place to go is not counted
            // as lost. A lost word does not move the pointer, and the next one takes its place.
            if (m_next == 0 || m_next >= WORDS || !may_start()) break;
            m_pending_at = m_next++;
            // Held until settle puts it into the array, so reads during the program time still see
            // the old word.
            m_pending = bits[0];
            m_busy = PROGRAMMING;
            m_until = sim_flash_now_us() + PROGRAM_US;
            break;
        default:
            break;
    }
}

void SIM_KRD2::read_state(PJI_SIM_DEVICE_STATE& state) const
{
    state.configuration_starts = configure_starts;
}
