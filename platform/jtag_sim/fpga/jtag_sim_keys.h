// The design-security key storage of a simulated FPGA (a device of a key
// family whose device information gives its key_* instruction codes).
//
// It holds a volatile key (battery-backed) and a non-volatile key (fuses),
// the exclusive-secure lock of each and the tamper-protection fuse, all
// kept in the state folder. Registers by instruction:
//   status:        the key status register (the variant's width; with
//                  prefix, one leading bit first, which reads 0 unless
//                  scripted); a device with the lock report has that
//                  leading bit in the first status read after a lock
//                  instruction only, so that its other status reads keep
//                  the variant's width;
//   volatile key:  key_bits; an update holding any 1 stores the key;
//   fuse key:      key_bits; the same for the non-volatile key (a shift of
//                  zeros around it leaves nothing);
//   fuse bits:     key_bits, the variant-0 fuse row (kept as given);
//   tamper:        1 bit; loading it programs the tamper-protection fuse.
// A device whose description gives the key-mode and entry codes takes keys
// only in key programming: key mode, then entry, arm it; a non-volatile key
// also needs the preparation instruction after that; the tamper fuse needs
// the tamper-enable instruction first. BYPASS ends key programming. Key
// scans and fuse loads outside it are ignored, as the device ignores codes
// it does not have.
// Loading the volatile-lock (or fuse-lock) instruction locks the volatile
// (or non-volatile) key when there is one and the variant has that lock.
// The status word comes from the variant's table (sim_key_status_word):
// each held key, lock and fuse sets its bits (a fuse key hides the volatile
// key and its lock); the scripted bits are ORed in.
#pragma once

#include "jtag_sim.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct SIM_KEY_DESCRIPTION {
    bool present = false;
    std::uint32_t variant = 0;  // the key sequence variant 0..5 of the device's family
    std::uint32_t key_bits = 256;
    std::uint32_t status = 0, volatile_key = 0, fuse_key = 0, fuse_bits = 0, volatile_lock = 0, fuse_lock = 0,
                  tamper = 0;  // instruction codes (0: none)
    // Key programming instructions (0: the device takes keys without them).
    std::uint32_t entry = 0, key_mode = 0, prepare = 0, tamper_enable = 0;
    std::uint32_t bypass = 0;  // the TAP's BYPASS code
    bool lock_report = false;  // the first status read after a lock instruction has a leading bit
};

// The key sequence variant of a device family (-1: not a key family).
int sim_key_variant_of_family(std::uint32_t family);
// The width of the variant's status register.
std::uint32_t sim_key_status_bits(std::uint32_t variant);
// The status word that a device of the variant shows for what it holds.
std::uint32_t sim_key_status_word(std::uint32_t variant, const PJI_SIM_KEY_STORAGE::HOLDS& holds);

class SIM_KEY_STORAGE : public PJI_SIM_KEY_STORAGE {
public:
    static constexpr std::uint64_t MAX_KEY_BITS = 4096;

    // path: the state file ("" for none); its contents are loaded now.
    SIM_KEY_STORAGE(const SIM_KEY_DESCRIPTION& d, std::string path);
    ~SIM_KEY_STORAGE() override;
    // The registers by instruction code, for the device's TAP.
    std::vector<std::pair<std::uint32_t, std::shared_ptr<PJI_SIM_DATA_REGISTER>>> registers();
    void instruction_loaded(std::uint64_t code);

    std::uint32_t status() const override;
    std::uint32_t variant() const override { return m_d.variant; }
    void save();

    // The state file's image: what load reads and save writes.
    bool load_image(const std::vector<std::uint8_t>& image, std::string* error);
    std::vector<std::uint8_t> save_image() const;

private:
    enum KIND { STATUS, VOLATILE_KEY, FUSE_KEY, FUSE_BITS, TAMPER };
    class REGISTER;
    std::uint32_t register_length(KIND kind) const;
    void register_capture(KIND kind, std::uint64_t* bits);
    void register_update(KIND kind, const std::uint64_t* bits);

    SIM_KEY_DESCRIPTION m_d;
    std::string m_path;
    bool m_dirty = false;
    bool m_lock_report = false;  // a lock instruction was loaded: the next status capture leads with its bit
    // Key programming: key mode loaded, entry after it, preparation after that; tamper enable loaded.
    bool m_mode = false, m_entered = false, m_prepared = false, m_tamper_enabled = false;
    bool gated() const { return m_d.entry != 0 && m_d.key_mode != 0; }
};
