// The design-security key storage of a simulated FPGA.
#include "jtag_sim_keys.h"

#include "jtag_sim_state.h"

#include <algorithm>
#include <cstring>

namespace {

// Simulates the keys, locks and tamper fuse a device holds and the status word it shows for them.
// Instructions reach the storage through the status register: they arm key programming step by
// step and set locks. Scans through the key registers then store values, which register_update
// accepts only in the armed state if the device is gated. The variant decides which status bits
// exist and thereby which locks can be set. Changes mark the storage dirty and save writes them to
// the state file.
constexpr char k_magic[8] = {'K', 'E', 'Y', 'S', 'T', 'O', 'R', '1'};

// What each thing a device holds adds to its status word, by variant: the
// volatile key, the non-volatile key, the volatile lock, the non-volatile
// lock and the tamper-protection fuse (0: the variant has no such thing).
struct STATUS_BITS {
    std::uint32_t volatile_key, fuse_key, volatile_lock, fuse_lock, tamper;
};
// A zero does more than hide a bit: instruction_loaded sets a lock or the tamper fuse only where
// its entry here is non-zero.
constexpr STATUS_BITS k_status[6] = {
    {0x1, 0x8, 0, 0x6, 0},     // 0: fuses first; a locked key shows bits 1-3
    {0x1, 0xA, 0, 0x4, 0},     // 1
    {0x1, 0xA, 0x10, 0x4, 0},  // 2: volatile key with the exclusive-secure lock
    {0x1, 0, 0, 0, 0},         // 3: volatile key only
    {0x1, 0xA, 0x10, 0x4, 0},  // 4
    {0x1, 0xA, 0, 0, 0x10},    // 5: tamper-protection fuse in bit 4
};

}  // namespace

int sim_key_variant_of_family(std::uint32_t family)
{
    switch (family) {
        case 6: case 59: case 60: return 0;
        case 7: case 65: case 66: return 1;
        case 54: return 2;
        case 64: return 3;
        case 8: case 9: case 19: case 61: return 4;
        case 15: case 50: return 5;
        // The caller has to catch this: made unsigned, the constructor would clamp it to variant
        // 5.
        default: return -1;
    }
}

std::uint32_t sim_key_status_bits(std::uint32_t variant)
{
    static constexpr std::uint32_t k_bits[6] = {4, 4, 6, 4, 9, 21};
    return variant <= 5 ? k_bits[variant] : 4;
}

std::uint32_t sim_key_status_word(std::uint32_t variant, const PJI_SIM_KEY_STORAGE::HOLDS& holds)
{
    if (variant > 5) return 0;
    const STATUS_BITS& b = k_status[variant];
    // Mends a word of no state (0xB) for a device holding both keys: once the
    // fuses hold a key it governs, and the volatile key and its lock no longer
    // show, as every variant's state table reads it.
    const bool shows_volatile = !(holds.fuse_key && b.fuse_key != 0);
    // Variant 2 with a volatile key and its lock reads 0x1 | 0x10 = 0x11; once a fuse key is held
    // as well, it reads 0xA. Variant 3 has no fuse key bit, so its volatile key stays visible.
    return (holds.volatile_key && shows_volatile ? b.volatile_key : 0) | (holds.fuse_key ? b.fuse_key : 0) |
           (holds.volatile_lock && shows_volatile ? b.volatile_lock : 0) | (holds.fuse_lock ? b.fuse_lock : 0) |
           (holds.tamper ? b.tamper : 0);
}

class SIM_KEY_STORAGE::REGISTER : public PJI_SIM_DATA_REGISTER {
public:
    REGISTER(SIM_KEY_STORAGE& model, KIND kind) : m_model(model), m_kind(kind) {}
    std::uint32_t length() const override { return m_model.register_length(m_kind); }
    void capture(std::uint64_t* bits) override { m_model.register_capture(m_kind, bits); }
    void update(const std::uint64_t* bits) override { m_model.register_update(m_kind, bits); }
    // The status register hears the instructions for the whole storage.
    void instruction_loaded(std::uint64_t code) override
    {
        // Only one register passes the code on, so an instruction acts once however many registers
        // hear it.
        if (m_kind == STATUS) m_model.instruction_loaded(code);
    }

private:
    SIM_KEY_STORAGE& m_model;
    KIND m_kind;
};

SIM_KEY_STORAGE::SIM_KEY_STORAGE(const SIM_KEY_DESCRIPTION& d, std::string path) : m_d(d), m_path(std::move(path))
{
    // At least one bit means at least one word, which register_update needs for value.back(). Both
    // limits are set before load_image, which measures the image against key_bits.
    m_d.key_bits = std::clamp<std::uint32_t>(m_d.key_bits, 1, MAX_KEY_BITS);
    m_d.variant = std::min<std::uint32_t>(m_d.variant, 5);
    if (m_path.empty()) return;
    std::vector<std::uint8_t> image;
    bool found = false;
    std::string error;
    const std::uint64_t limit = 8 + 4 + 3 * (4 + MAX_KEY_BITS / 8);
    if (!pji_sim_read_state_file(m_path, limit, image, &found, &error) || (found && !load_image(image, &error)))
        pji_sim_report_state(m_path + ": " + error + "; the key storage starts empty");
}

SIM_KEY_STORAGE::~SIM_KEY_STORAGE()
{
    save();
}

std::vector<std::pair<std::uint32_t, std::shared_ptr<PJI_SIM_DATA_REGISTER>>> SIM_KEY_STORAGE::registers()
{
    std::vector<std::pair<std::uint32_t, std::shared_ptr<PJI_SIM_DATA_REGISTER>>> out;
    const std::pair<std::uint32_t, KIND> codes[] = {{m_d.status, STATUS},
                                                    {m_d.volatile_key, VOLATILE_KEY},
                                                    {m_d.fuse_key, FUSE_KEY},
                                                    {m_d.fuse_bits, FUSE_BITS},
                                                    {m_d.tamper, TAMPER}};
    // A code of 0 stands for a register the device does not have.
    for (const auto& [code, kind] : codes)
        if (code != 0) out.emplace_back(code, std::make_shared<REGISTER>(*this, kind));
    return out;
}

void SIM_KEY_STORAGE::instruction_loaded(std::uint64_t code)
{
    // Absent instructions are 0 in the description, so a code of 0 would match each of them below.
    if (code == 0) return;
    if (gated()) {
        // Mends a key device that took keys whatever instructions armed it: it
        // answers only its own key programming codes, in their order.
        if (code == m_d.bypass) m_mode = m_entered = m_prepared = m_tamper_enabled = false;
        // The steps build on each other: entry counts only after key_mode, prepare only after
        // entry, and bypass takes all of them back. tamper_enable stands apart from this chain and
        // needs none of the steps before it.
        if (code == m_d.key_mode) m_mode = true;
        if (code == m_d.entry && m_mode) m_entered = true;
        if (code == m_d.prepare && m_entered) m_prepared = true;
        if (code == m_d.tamper_enable) m_tamper_enabled = true;
        if (code == m_d.tamper && !m_tamper_enabled) return;
    }
    // The report is due even if the lock is not taken, for instance because no key is held. It
    // makes the status register one bit longer until the next capture.
    if (m_d.lock_report && (code == m_d.volatile_lock || code == m_d.fuse_lock)) m_lock_report = true;
    const STATUS_BITS& b = k_status[m_d.variant];
    const bool before = holds.volatile_lock || holds.fuse_lock || holds.tamper;
    // A lock needs its key to be there first; without one the instruction has no effect on it.
    if (code == m_d.volatile_lock && b.volatile_lock != 0 && holds.volatile_key) holds.volatile_lock = true;
    if (code == m_d.fuse_lock && b.fuse_lock != 0 && holds.fuse_key) holds.fuse_lock = true;
    if (code == m_d.tamper && b.tamper != 0) holds.tamper = true;
    if (!before && (holds.volatile_lock || holds.fuse_lock || holds.tamper)) m_dirty = true;
    if (m_dirty) save();
}

std::uint32_t SIM_KEY_STORAGE::status() const
{
    // Scripted bits are added to the real ones and cut to the register's width: 6 bits for variant
    // 2 give the mask 0x3F.
    return (sim_key_status_word(m_d.variant, holds) | scripted) & ((1u << sim_key_status_bits(m_d.variant)) - 1);
}

std::uint32_t SIM_KEY_STORAGE::register_length(KIND kind) const
{
    switch (kind) {
        case STATUS:
            return sim_key_status_bits(m_d.variant) + (prefix || m_lock_report ? 1 : 0);
        case TAMPER: return 1;
        default: return m_d.key_bits;
    }
}

void SIM_KEY_STORAGE::register_capture(KIND kind, std::uint64_t* bits)
{
    // The length is rounded up to whole 64-bit elements. Registers other than STATUS stop after
    // this, so a key scan reads back zeros.
    std::fill(bits, bits + (register_length(kind) + 63) / 64, 0);
    if (kind != STATUS) return;
    // With the extra bit, the status moves up by one: status 0x9 with leading set is captured as
    // 0x13.
    bits[0] = prefix || m_lock_report ? (std::uint64_t{status()} << 1 | (leading ? 1 : 0)) : status();
    m_lock_report = false;  // the lock is reported once
}

void SIM_KEY_STORAGE::register_update(KIND kind, const std::uint64_t* bits)
{
    if (kind == STATUS || kind == TAMPER || !keeps) return;
    // A gated device needs the entry step for each kind, and for the fuse key also the prepare
    // step if its description names one.
    if (gated() && (!m_entered || (kind == FUSE_KEY && m_d.prepare != 0 && !m_prepared))) return;
    const std::size_t n = (m_d.key_bits + 63) / 64;
    std::vector<std::uint64_t> value(bits, bits + n);
    // Clears what lies above the key so that the zero test below sees key bits only. For 100 bits
    // the second word keeps 36. A multiple of 64 is left out because its mask would come to 0 and
    // wipe the last word.
    if (m_d.key_bits % 64) value.back() &= (std::uint64_t{1} << (m_d.key_bits % 64)) - 1;
    // The zero shifts around a key leave nothing.
    if (std::all_of(value.begin(), value.end(), [](std::uint64_t w) { return w == 0; })) return;
    if (kind == VOLATILE_KEY) {
        volatile_key = std::move(value);
        holds.volatile_key = true;
    } else if (kind == FUSE_KEY) {
        // Fuses only ever blow: a second key adds its ones to the first.
        if (fuse_key.size() != value.size()) fuse_key.assign(value.size(), 0);
        // A key word of 0x5 followed by 0x2 leaves 0x7.
        for (std::size_t i = 0; i < n; ++i) fuse_key[i] |= value[i];
        holds.fuse_key = true;
    } else {
        fuse_bits = std::move(value);
    }
    m_dirty = true;
    save();
}

void SIM_KEY_STORAGE::save()
{
    if (!m_dirty) return;
    // Cleared before the write, so a failed write is reported once and repeated only after another
    // change.
    m_dirty = false;
    std::string error;
    if (!m_path.empty() && !pji_sim_write_state_file(m_path, save_image(), "the key storage state", &error))
        pji_sim_report_state(error);
}

std::vector<std::uint8_t> SIM_KEY_STORAGE::save_image() const
{
    std::vector<std::uint8_t> out(k_magic, k_magic + sizeof k_magic);
    pji_sim_put_le32(out, std::uint32_t{holds.volatile_key} | std::uint32_t{holds.volatile_lock} << 1 |
                   std::uint32_t{holds.fuse_key} << 2 | std::uint32_t{holds.fuse_lock} << 3 |
                   std::uint32_t{holds.tamper} << 4);
    // Each list is its word count and then the words, low byte first. load_image reads the three
    // in this same order, so both have to change together.
    for (const std::vector<std::uint64_t>* words : {&volatile_key, &fuse_key, &fuse_bits}) {
        pji_sim_put_le32(out, static_cast<std::uint32_t>(words->size()));
        for (std::uint64_t w : *words)
            for (unsigned i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
    }
    return out;
}

bool SIM_KEY_STORAGE::load_image(const std::vector<std::uint8_t>& image, std::string* error)
{
    if (image.size() < 12 || std::memcmp(image.data(), k_magic, sizeof k_magic) != 0) {
        *error = "not a key storage state";
        return false;
    }
    const std::uint32_t flags = static_cast<std::uint32_t>(pji_sim_get_le(image, 8, 4));
    std::size_t at = 12;
    std::vector<std::uint64_t> words[3];
    const std::size_t most = (m_d.key_bits + 63) / 64;
    for (auto& w : words) {
        if (at + 4 > image.size()) {
            *error = "the key storage state is cut short";
            return false;
        }
        const std::uint64_t n = pji_sim_get_le(image, at, 4);
        at += 4;
        // The count is held to the key size first, which keeps 8 * n small and the loop below
        // short.
        if (n > most || at + 8 * n > image.size()) {
            *error = "the key storage state does not fit this device";
            return false;
        }
        for (std::uint64_t i = 0; i < n; ++i, at += 8) w.push_back(pji_sim_get_le(image, at, 8));
    }
    if (at != image.size() || flags > 0x1F) {
        *error = "the key storage state does not fit this device";
        return false;
    }
    // The stored values change only from here on, after the whole image has been checked, so a
    // refused one leaves them untouched.
    holds.volatile_key = flags & 0x1;
    holds.volatile_lock = flags & 0x2;
    holds.fuse_key = flags & 0x4;
    holds.fuse_lock = flags & 0x8;
    holds.tamper = flags & 0x10;
    volatile_key = std::move(words[0]);
    fuse_key = std::move(words[1]);
    fuse_bits = std::move(words[2]);
    return true;
}
