// The simulated JTAG chain: TAP controllers that step bit by bit through
// their states and shift whole runs of Shift-state bits on 64-bit words.
#include "jtag_sim_chain.h"

#include "jtag_sim_state.h"
#include "jtag_sim_frames.h"
#include "jtag_sim_fuses.h"
#include "jtag_sim_sdm.h"
#include "jtag_sim_sram.h"
#include "jtag_sim_kdv_ip.h"

#include <algorithm>
#include <array>

using namespace pji_bits;
using S = PJI_TAP_STATE;

namespace {

bool is_shift(S s)
{
    return s == S::SHIFT_DR || s == S::SHIFT_IR;
}

// The TMS bits of a shortest path from one state to another (at most 7 in
// the standard state graph), first bit lowest.
struct TMS_PATH {
    std::uint8_t length = 0;
    std::uint8_t bits = 0;
};

TMS_PATH search_path(S from, S to)
{
    std::array<int, PJI_TAP_STATE_COUNT> prev{};
    std::array<bool, PJI_TAP_STATE_COUNT> prev_tms{};
    prev.fill(-1);
    // Each state enters the queue once at most: a fixed array serves.
    std::array<S, PJI_TAP_STATE_COUNT> queue{};
    std::size_t head = 0, tail = 0;
    queue[tail++] = from;
    prev[static_cast<int>(from)] = static_cast<int>(from);
    while (head < tail) {
        S s = queue[head++];
        for (int tms = 0; tms < 2; ++tms) {
            S n = pji_tap_next(s, tms != 0);
            if (prev[static_cast<int>(n)] >= 0) continue;
            prev[static_cast<int>(n)] = static_cast<int>(s);
            prev_tms[static_cast<int>(n)] = tms != 0;
            queue[tail++] = n;
        }
    }
    TMS_PATH p;
    for (S s = to; s != from; s = static_cast<S>(prev[static_cast<int>(s)]))
        p.bits = static_cast<std::uint8_t>(p.bits << 1 | (prev_tms[static_cast<int>(s)] ? 1 : 0)), ++p.length;
    return p;
}

// Every state walk reads its path from a table made once (walks run on
// every scan, so none searches or allocates).
const TMS_PATH& path(S from, S to)
{
    static const auto table = [] {
        std::array<std::array<TMS_PATH, PJI_TAP_STATE_COUNT>, PJI_TAP_STATE_COUNT> t{};
        for (unsigned f = 0; f < PJI_TAP_STATE_COUNT; ++f)
            for (unsigned g = 0; g < PJI_TAP_STATE_COUNT; ++g) t[f][g] = search_path(static_cast<S>(f), static_cast<S>(g));
        return t;
    }();
    return table[static_cast<int>(from)][static_cast<int>(to)];
}

// The index of the first bit at or after i (below n) that equals v; n when none.
std::uint64_t find_bit(const std::uint64_t* w, std::uint64_t i, std::uint64_t n, bool v)
{
    if (w == nullptr) return v ? n : (i < n ? i : n);
    while (i < n) {
        std::uint64_t word = v ? w[i >> 6] : ~w[i >> 6];
        word &= ~low_mask(static_cast<unsigned>(i & 63));
        if (word != 0) {
            std::uint64_t at = (i & ~std::uint64_t{63}) + static_cast<unsigned>(std::countr_zero(word));
            return at < n ? at : n;
        }
        i = (i & ~std::uint64_t{63}) + 64;
    }
    return n;
}

// The data register that an engineering sample of the die-987 device
// selects with instruction 5: zeros captured, 1317 bits less the shorter
// side of the chain around it, so that with the other devices' bypass bits
// the test pattern comes back 1317 bits past the longer side.
class ES_REGISTER : public PJI_SIM_DATA_REGISTER {
public:
    ES_REGISTER(std::size_t position, std::size_t devices)
        : m_length(static_cast<std::uint32_t>(1317 - std::min<std::size_t>({position, devices - 1 - position, 1316})))
    {
    }
    std::uint32_t length() const override { return m_length; }
    void capture(std::uint64_t* bits) override { (void)bits; }
    void update(const std::uint64_t* bits) override { (void)bits; }

private:
    std::uint32_t m_length;
};

// The models of one device: the SRAM FPGA's (if any) and the flash
// contents that watch the instructions loaded and the IR capture.
class DEVICE_MODELS : public SIM_DEVICE_MODEL {
public:
    DEVICE_MODELS(std::shared_ptr<SIM_DEVICE_MODEL> base, SIM_CPLD_USER_FLASH* ufm, SIM_CONFIG_FLASH* cfg)
        : m_base(std::move(base)), m_ufm(ufm), m_cfg(cfg)
    {}
    std::uint32_t ir_capture(std::uint32_t value) const override
    {
        if (m_base) value = m_base->ir_capture(value);
        return m_cfg ? m_cfg->ir_capture(value) : value;
    }
    void instruction_loaded(std::uint64_t code) override
    {
        if (m_base) m_base->instruction_loaded(code);
        if (m_ufm) m_ufm->instruction_loaded(code);
        if (m_cfg) m_cfg->instruction_loaded(code);
    }
    bool counts_bits(std::uint64_t code) const override { return m_base && m_base->counts_bits(code); }
    void count_captured() override { m_base->count_captured(); }
    void bits_shifted(const std::uint64_t* in, std::uint64_t bits, std::uint64_t padding) override
    {
        m_base->bits_shifted(in, bits, padding);
    }
    void read_state(PJI_SIM_DEVICE_STATE& state) const override
    {
        if (m_base) m_base->read_state(state);
    }
    void count_updated(std::uint64_t padding) override { m_base->count_updated(padding); }
    void bsr_captured(std::uint64_t* bits, std::uint32_t length) override
    {
        if (m_base) m_base->bsr_captured(bits, length);
    }

private:
    std::shared_ptr<SIM_DEVICE_MODEL> m_base;
    SIM_CPLD_USER_FLASH* m_ufm;
    SIM_CONFIG_FLASH* m_cfg;
};

// A device model of its own kind behind a TAP (the configuration devices).
template <class MODEL>
class MODEL_OF : public SIM_DEVICE_MODEL {
public:
    explicit MODEL_OF(std::shared_ptr<MODEL> model) : m_model(std::move(model)) {}
    void instruction_loaded(std::uint64_t code) override { m_model->instruction_loaded(code); }
    void read_state(PJI_SIM_DEVICE_STATE& state) const override { m_model->read_state(state); }
    void bsr_updated(const std::uint64_t* bits, std::uint32_t length) override
    {
        if constexpr (requires { m_model->bsr_updated(bits, length); }) m_model->bsr_updated(bits, length);
    }

private:
    std::shared_ptr<MODEL> m_model;
};

}  // namespace

bool SIM_CHAIN::predefined_device(std::size_t k, std::uint32_t& ir_length, std::string& name) const
{
    if (k >= m_taps.size() || !m_descriptions[k].predefined) return false;
    ir_length = m_taps[k]->description().ir_length;
    name = m_taps[k]->description().name;
    return true;
}

bool SIM_CHAIN::reported_name(std::size_t k, std::string& name) const
{
    if (k >= m_taps.size() || m_descriptions[k].reported_name.empty()) return false;
    name = m_descriptions[k].reported_name;
    return true;
}

void SIM_CHAIN::read_state(std::size_t position, PJI_SIM_DEVICE_STATE& state) const
{
    const SIM_TAP_DESCRIPTION& d = m_descriptions[position];
    state.sdm_rsu_layout = d.sdm_rsu_layout;
    state.sdm_flash_bytes = d.sdm_flash_bytes;
    state.sdm_flash_image = d.sdm_flash_image;
    m_taps[position]->read_state(state);
    state.tap_state = m_state;
}

std::vector<bool> SIM_CHAIN::dummy_positions() const
{
    std::vector<bool> out;
    bool any = false;
    for (const auto& tap : m_taps) {
        out.push_back(tap->description().placeholder);
        any = any || out.back();
    }
    return any ? out : std::vector<bool>{};
}

// ---------------------------------------------------------------------------

SIM_CHAIN::SIM_CHAIN(const std::vector<SIM_TAP_DESCRIPTION>& taps, const SIM_CABLE_SETTINGS& settings)
    : m_descriptions(taps), m_settings(settings), m_clock_hz(settings.clock_hz)
{
    if (settings.socket.present) {
        // The PROM in the socket keeps its words only in a folder the cable
        // line names (state=), as the nodes do.
        const std::string dir = settings.state_dir.empty() ? std::string() : pji_sim_state_dir(settings.state_dir);
        m_socket = std::make_unique<SIM_SOCKET_UNIT>(
            settings.socket, dir.empty() ? std::string() : dir + "/" + settings.state_key + "_socket.prom");
    }
    for (std::size_t i = 0; i < taps.size(); ++i) {
        const SIM_TAP_DESCRIPTION& d = taps[i];
        // The state file of a model at this position ("" where no state folder is kept).
        const auto state_file = [&](const std::string& suffix) {
            const std::string dir = pji_sim_state_dir(settings.state_dir);
            return dir.empty() ? std::string() : dir + "/" + settings.state_key + "_" + std::to_string(i) + suffix;
        };
        SIM_TAP_SHAPE shape = d;
        // A scan through a key register carries key bits.
        if (d.keys.present)
            for (const std::uint32_t code : {d.keys.volatile_key, d.keys.fuse_key, d.keys.fuse_bits})
                if (code != 0) shape.secret_instructions.push_back(code);
        m_taps.push_back(std::make_unique<SIM_TAP>(std::move(shape)));
        if (d.sram.present) {
            m_sram.push_back(std::make_shared<SIM_SRAM_FPGA>(d.sram));
            m_taps.back()->set_model(m_sram.back());
        }
        if (d.sdm_mailbox) {
            std::shared_ptr<PJI_SIM_DATA_REGISTER> mailbox =
                sdm_sim_make_mailbox(d.idcode, d.sdm_rsu_layout, d.sdm_flash_bytes, d.sdm_flash_image);
            m_taps.back()->set_register(SDM_MAILBOX_INSTRUCTION, mailbox);
            SDM_SIM_STATE* flash = sdm_sim_mailbox_state(mailbox);
            if (flash != nullptr) flash->qspi_flip = d.sdm_flash_flip;
            // The quad-SPI flash outlives the run only in a folder the cable
            // line names (state=): the chains without one start as given.
            if (flash != nullptr && !settings.state_dir.empty()) {
                SDM_FLASH_FILE file{mailbox, state_file("_sdm_qspi.flash"), {}};
                if (!file.path.empty()) {
                    const std::uint32_t bytes = flash->qspi_bytes;
                    pji_sim_load_state(
                        file.path, bytes,
                        [flash, bytes](const std::vector<std::uint8_t>& image, std::string* error) {
                            if (image.size() != bytes) {
                                *error = "the quad-SPI flash state holds " + std::to_string(image.size()) +
                                         " bytes, not the flash's " + std::to_string(bytes);
                                return false;
                            }
                            flash->qspi = image;
                            return true;
                        },
                        "; the flash starts as the chain file gives it", file.saved);
                    m_sdm_flashes.push_back(std::move(file));
                }
            }
        } else if (d.config_mailbox != 0)
            m_taps.back()->set_register(d.config_mailbox, sdm_sim_make_mailbox(d.idcode, false, 0, nullptr));
        if (d.hps_fuses) {
            const std::string path = state_file("_hps.fuses");
            m_fuses.emplace_back(i, std::make_unique<SIM_HPS_FUSES>(path));
            for (auto& [code, reg] : m_fuses.back().second->registers()) m_taps.back()->set_register(code, reg);
        }
        SIM_CPLD_USER_FLASH* ufm = nullptr;
        SIM_CONFIG_FLASH* cfg = nullptr;
        if (d.ufm.present) {
            m_user_flash.emplace_back(i, std::make_unique<SIM_CPLD_USER_FLASH>(d.ufm, state_file("_cpld.flash")));
            ufm = m_user_flash.back().second.get();
            for (auto& [code, reg] : ufm->registers()) m_taps.back()->set_register(code, reg);
        }
        if (d.cfg_flash.present) {
            const std::string path = state_file("_cfg.flash");
            m_config_flash.emplace_back(i, std::make_unique<SIM_CONFIG_FLASH>(d.cfg_flash, path));
            cfg = m_config_flash.back().second.get();
            for (auto& [code, reg] : cfg->registers()) m_taps.back()->set_register(code, reg);
        }
        if (ufm || cfg) {
            std::shared_ptr<SIM_DEVICE_MODEL> base;
            if (d.sram.present) base = m_sram.back();
            m_taps.back()->set_model(std::make_shared<DEVICE_MODELS>(std::move(base), ufm, cfg));
        }
        if (d.krd2.present) {
            m_krd2.emplace_back(i, std::make_shared<SIM_KRD2>(d.krd2, state_file("_krd2.array")));
            for (auto& [code, reg] : m_krd2.back().second->registers()) m_taps.back()->set_register(code, reg);
            m_taps.back()->set_model(std::make_shared<MODEL_OF<SIM_KRD2>>(m_krd2.back().second));
        }
        if (d.dreskan.present) {
            m_dreskan.emplace_back(i, std::make_shared<SIM_DRESKAN>(d.dreskan, state_file("_prom.words")));
            for (auto& [code, reg] : m_dreskan.back().second->registers()) m_taps.back()->set_register(code, reg);
            m_taps.back()->set_model(std::make_shared<MODEL_OF<SIM_DRESKAN>>(m_dreskan.back().second));
        }
        if (d.wordline.present) {
            const std::string path = state_file(d.wordline.tx7 ? "_tx7.array" : "_wl.array");
            m_wordline.emplace_back(i, std::make_shared<SIM_WORDLINE_CPLD>(d.wordline, path));
            for (auto& [code, reg] : m_wordline.back().second->registers()) m_taps.back()->set_register(code, reg);
            m_taps.back()->set_model(std::make_shared<MODEL_OF<SIM_WORDLINE_CPLD>>(m_wordline.back().second));
        }
        if (d.keys.present) {
            const std::string path = state_file("_keys");
            m_keys.emplace_back(i, std::make_unique<SIM_KEY_STORAGE>(d.keys, path));
            for (auto& [code, reg] : m_keys.back().second->registers()) m_taps.back()->set_register(code, reg);
            if (d.sram.present) m_sram.back()->set_keys(m_keys.back().second.get());
        }
        if (d.engineering_sample) m_taps.back()->set_register(5, std::make_shared<ES_REGISTER>(i, taps.size()));
        // A flash-based FPGA's hub is its helper image's: node 24 (the helper
        // IP, with the chain file's options when a node line gives it).
        SIM_HUB_DESCRIPTION hub = d.hub;
        if (cfg && !hub.present) {
            hub.present = true;
            SIM_HUB_NODE_DESCRIPTION ip;
            ip.kind = SIM_NODE_KIND::KDV_IP;
            ip.node_id = SIM_KDV_IP_NODE_TYPE;
            hub.nodes.push_back(ip);
        }
        if (hub.present) {
            m_hubs.push_back(std::make_unique<SIM_DEBUG_HUB>(hub));
            m_hub_positions.push_back(m_taps.size() - 1);
            m_taps.back()->set_register(SIM_HUB_USER0, m_hubs.back()->data_register());
            m_taps.back()->set_register(SIM_HUB_USER1, m_hubs.back()->instruction_register());
            // Nodes keep their own contents only in a folder the cable line
            // names (state=): test runs share the default folder.
            const std::string dir = settings.state_dir.empty() ? std::string() : pji_sim_state_dir(settings.state_dir);
            if (!dir.empty()) m_hubs.back()->keep_state(dir + "/" + settings.state_key + "_" + std::to_string(i));
            if (cfg) {
                SIM_SRAM_FPGA* sram = d.sram.present ? m_sram.back().get() : nullptr;
                m_hubs.back()->attach_config_flash(cfg);
                m_hubs.back()->set_presence(
                    [cfg, sram] { return cfg->helper_running(sram == nullptr || sram->conf_done()); });
            }
        }
        if (d.frame_memory) {
            const std::string path = state_file(".frames");
            m_frames.push_back(std::make_unique<SIM_FRAME_MEMORY>(path));
            std::string error;
            if (!m_frames.back()->load(&error)) pji_sim_report_state(error + "; the device starts unconfigured");
            if (d.sram.present) m_sram.back()->set_frames(m_frames.back().get());
            if (d.hub.present) m_hubs.back()->attach_frames(m_frames.back().get());
        }
        m_flash_by_position.push_back(nullptr);
        m_more_chips.emplace_back();
        if (d.serial_flash.empty()) continue;
        const PGMDEV_FLASH_RECORD* record = PGMDEV_FLASH_MANAGER::find_by_name(d.serial_flash);
        if (record == nullptr) continue;  // the chain file's reader has checked the name
        const std::string dir = pji_sim_state_dir(settings.state_dir);
        // Chip c of the device's flash keeps its contents in its own file.
        auto path_of = [&](std::size_t chip, const std::string& name) {
            if (dir.empty()) return std::string();
            const std::string c = chip == 0 ? std::string() : "_c" + std::to_string(chip);
            return dir + "/" + settings.state_key + "_" + std::to_string(i) + c + "_" + name + ".flash";
        };
        auto loaded = [&](SIM_SERIAL_FLASH& flash, const std::string& path) {
            std::string error;
            if (!path.empty() && !flash.load(path, &error)) pji_sim_report_state(error + "; the flash starts erased");
        };
        // The active-serial port reaches the flash of the first device that
        // has one; the others are reached only through their loader nodes.
        SIM_SERIAL_FLASH* first = nullptr;
        if (m_flash) {
            m_loader_flashes.emplace_back(std::make_unique<SIM_SERIAL_FLASH>(*record), path_of(0, record->device_name));
            first = m_loader_flashes.back().first.get();
            loaded(*first, m_loader_flashes.back().second);
        } else {
            m_flash = std::make_unique<SIM_SERIAL_FLASH>(*record);
            first = m_flash.get();
            m_flash_path = path_of(0, record->device_name);
            loaded(*first, m_flash_path);
        }
        m_flash_by_position.back() = first;
        if (d.sram.present) m_sram.back()->set_flash(first);
        if (hub.present) m_hubs.back()->attach_flash(first);
        for (std::size_t c = 0; c < d.more_flashes.size(); ++c) {
            const PGMDEV_FLASH_RECORD* more =
                d.more_flashes[c].empty() ? nullptr : PGMDEV_FLASH_MANAGER::find_by_name(d.more_flashes[c]);
            SIM_SERIAL_FLASH* chip = nullptr;
            if (more != nullptr) {
                m_loader_flashes.emplace_back(std::make_unique<SIM_SERIAL_FLASH>(*more),
                                              path_of(c + 1, more->device_name));
                chip = m_loader_flashes.back().first.get();
                loaded(*chip, m_loader_flashes.back().second);
            }
            m_more_chips.back().push_back(chip);
            if (hub.present) m_hubs.back()->attach_more_flash(chip);
        }
    }
}

SIM_CHAIN::~SIM_CHAIN()
{
    save_flash();
}

const SIM_SERIAL_FLASH* SIM_CHAIN::flash_of(std::size_t position) const
{
    return position < m_flash_by_position.size() ? m_flash_by_position[position] : nullptr;
}

std::vector<const SIM_SERIAL_FLASH*> SIM_CHAIN::flash_chips(std::size_t position) const
{
    std::vector<const SIM_SERIAL_FLASH*> out;
    if (flash_of(position) == nullptr) return out;
    out.push_back(flash_of(position));
    out.insert(out.end(), m_more_chips[position].begin(), m_more_chips[position].end());
    return out;
}

std::vector<std::uint8_t>* SIM_CHAIN::cfi_flash(std::size_t position, std::uint32_t k)
{
    for (std::size_t i = 0; i < m_hubs.size(); ++i)
        if (m_hub_positions[i] == position) return m_hubs[i]->cfi_flash(k);
    return nullptr;
}

std::vector<std::string> SIM_CHAIN::parameter_log() const
{
    return m_socket ? m_socket->log() : std::vector<std::string>();
}

namespace {
// The model kept for a position in one of the chain's (position, model) lists.
template <class LIST>
auto model_at(const LIST& list, std::size_t position) -> decltype(list.front().second.get())
{
    for (const auto& [at, model] : list)
        if (at == position) return model.get();
    return nullptr;
}
}  // namespace

SIM_KEY_STORAGE* SIM_CHAIN::key_storage(std::size_t position)
{
    return model_at(m_keys, position);
}

SIM_CONFIG_FLASH* SIM_CHAIN::config_flash(std::size_t position)
{
    return model_at(m_config_flash, position);
}

SIM_KRD2* SIM_CHAIN::krd2(std::size_t position)
{
    return model_at(m_krd2, position);
}

SIM_DRESKAN* SIM_CHAIN::dreskan(std::size_t position)
{
    return model_at(m_dreskan, position);
}

SIM_WORDLINE_CPLD* SIM_CHAIN::wordline(std::size_t position)
{
    return model_at(m_wordline, position);
}

SIM_CPLD_USER_FLASH* SIM_CHAIN::flash_cpld(std::size_t position)
{
    return model_at(m_user_flash, position);
}

std::vector<std::string> SIM_CHAIN::device_log(std::size_t position) const
{
    for (const auto& [at, fuses] : m_fuses)
        if (at == position) return fuses->log();
    // A device with a debug hub logs what its parallel flash loader did, and
    // (below) what its SRAM did.
    std::vector<std::string> log;
    for (std::size_t i = 0; i < m_hubs.size(); ++i)
        if (m_hub_positions[i] == position) log = m_hubs[i]->pfl_log();
    for (const auto& [at, ufm] : m_user_flash)
        if (at == position) return ufm->log();
    for (const auto& [at, cfg] : m_config_flash)
        if (at == position) return cfg->log();
    // The SRAM FPGAs in chain order: the one at the position is preceded by
    // the SRAM FPGAs before it.
    std::size_t k = 0;
    for (std::size_t i = 0; i < position && i < m_taps.size(); ++i) k += m_descriptions[i].sram.present;
    if (position < m_taps.size() && m_descriptions[position].sram.present && k < m_sram.size())
        for (const auto& line : m_sram[k]->log()) log.push_back(line);
    return log;
}

void SIM_CHAIN::save_flash()
{
    auto save = [](SIM_SERIAL_FLASH* flash, const std::string& path) {
        if (!flash || !flash->dirty() || path.empty()) return;
        std::string error;
        if (!flash->save(path, &error)) pji_sim_report_state(error);
    };
    save(m_flash.get(), m_flash_path);
    for (auto& [flash, path] : m_loader_flashes) save(flash.get(), path);
    for (auto& [position, cpld] : m_wordline) cpld->save();
    for (auto& [position, cpld] : m_user_flash) cpld->save();
    for (auto& [position, krd2] : m_krd2) krd2->save();
    for (auto& [position, prom] : m_dreskan) prom->save();
    for (auto& hub : m_hubs) hub->save_state();
    for (SDM_FLASH_FILE& file : m_sdm_flashes) {
        const SDM_SIM_STATE* flash = sdm_sim_mailbox_state(file.mailbox);
        if (flash != nullptr && !flash->qspi.empty())
            pji_sim_save_state(file.path, flash->qspi, "the quad-SPI flash state", file.saved);
    }
    if (m_socket) m_socket->save();
    // The board stays powered: the frames are there on the next run.
    for (auto& frames : m_frames) {
        frames->refresh();
        std::string error;
        if (!frames->save(&error)) pji_sim_report_state(error);
    }
}

std::uint64_t SIM_CHAIN::active_serial_busy_us()
{
    return m_flash && (m_pins & 0x02) == 0 ? m_flash->busy_for(sim_flash_now_us()) : 0;
}

PJI_ERROR SIM_CHAIN::active_serial_command(std::uint32_t n_out, const std::uint8_t* out, std::uint32_t n_in,
                                           std::uint8_t* in)
{
    if (!m_flash) return PJI_NOT_SUPPORTED;
    // The FPGA owns the flash's bus until the configuration-control pin holds it in reset.
    if ((m_pins & 0x02) != 0) return PJI_NOT_RESPONDING;
    return m_flash->command(n_out, out, n_in, in, sim_flash_now_us());
}

PJI_ERROR SIM_CHAIN::direct_pin_control(std::uint32_t mask, std::uint32_t values, std::uint32_t* pins)
{
    // Mends the fuses-first key sequence failing on a chain without a flash: its fuse programming drives
    // chip select and pin 0x10 of the cable.
    const bool fuse_pins =
        std::any_of(m_keys.begin(), m_keys.end(), [](const auto& k) { return k.second->variant() == 0; });
    if (!m_flash && !fuse_pins) return PJI_NOT_SUPPORTED;
    if ((mask & ~((m_flash ? 0x0Au : 0u) | (fuse_pins ? 0x18u : 0u))) != 0) return PJI_INVALID_PARAMETER;
    const bool released = (m_pins & 0x02) == 0 && (mask & values & 0x02) != 0;
    m_pins = (m_pins & ~mask) | (values & mask);
    // Releasing the configuration pin ends a flash session: keep what it wrote.
    if (released) save_flash();
    if (pins) *pins = m_pins;
    return PJI_NO_ERROR;
}

PJI_ERROR SIM_CHAIN::passive_serial_download(const std::uint8_t* data, std::uint64_t n_bits, std::uint64_t* bits_sent,
                                             const std::function<void(std::uint64_t)>& progress)
{
    *bits_sent = 0;
    if (m_sram.empty()) return PJI_NOT_SUPPORTED;
    if (n_bits != 0 && data == nullptr) return PJI_SCAN_OUT_OF_RANGE;
    // Each FPGA of the daisy chain takes its own bitstream, then passes the
    // clock on to the next one; a device that refuses stops the download at
    // its first bit.
    constexpr std::uint64_t PROGRESS_STEP = 65536;
    std::uint64_t sent = 0;
    bool all_done = true;
    for (std::size_t i = 0; i < m_sram.size(); ++i) {
        SIM_SRAM_FPGA& fpga = *m_sram[i];
        if (fpga.refuses()) {
            *bits_sent = sent;
            return PJI_DATA_REFUSED;
        }
        const bool last = i + 1 == m_sram.size();
        const std::uint64_t wanted = fpga.ps_bits() == 0 && last ? n_bits - sent : fpga.ps_bits();
        const std::uint64_t take = std::min(wanted, n_bits - sent);
        for (std::uint64_t done = PROGRESS_STEP; done < take; done += PROGRESS_STEP)
            if (progress) progress(sent + done);
        sent += take;
        if (progress && take != 0) progress(sent);
        fpga.ps_loaded(take);
        all_done = all_done && fpga.conf_done();
    }
    *bits_sent = sent;
    // Bits after the last device's bitstream are clocked on without effect.
    return all_done ? PJI_NO_ERROR : PJI_NOT_RESPONDING;  // CONF_DONE stayed low
}

void SIM_CHAIN::step(bool tms)
{
    if (is_shift(m_state)) {
        std::uint64_t zero = 0, out = 0;
        shift_chain(m_state == S::SHIFT_IR, &zero, &out, 1);
    }
    m_state = pji_tap_next(m_state, tms);
    switch (m_state) {
        case S::TEST_LOGIC_RESET:
            for (auto& t : m_taps) t->reset();
            break;
        case S::CAPTURE_IR:
            for (auto& t : m_taps) t->capture_ir();
            break;
        case S::UPDATE_IR:
            for (auto& t : m_taps) t->update_ir();
            break;
        case S::CAPTURE_DR: {
            std::uint64_t total = 0;
            for (auto& t : m_taps) {
                t->capture_dr();
                total += t->dr_length();
            }
            for (auto& t : m_taps) t->set_scan_padding(total - t->dr_length());
            break;
        }
        case S::UPDATE_DR:
            for (auto& t : m_taps) t->update_dr();
            break;
        default:
            break;
    }
}

void SIM_CHAIN::walk_to(S target)
{
    const TMS_PATH& p = path(m_state, target);
    for (unsigned i = 0; i < p.length; ++i) step(((p.bits >> i) & 1) != 0);
}

void SIM_CHAIN::shift_chain(bool ir, const std::uint64_t* tdi, std::uint64_t* tdo, std::uint64_t k)
{
    if (k == 0) return;
    const std::size_t words = n_words(k) + 1;
    // The two work buffers are grown only when a shift needs them: a single
    // device shifting into tdo needs neither (a configuration scan is a
    // quarter of a billion bits).
    auto work = [words](WORDS& w) {
        if (w.size() < words) w.resize(words);
        return w.data();
    };
    if (tdi == nullptr) {
        std::fill_n(work(m_b), words, 0);
        tdi = m_b.data();
    }
    if (m_taps.empty()) {
        if (tdo != nullptr) copy_bits(tdo, 0, tdi, 0, k);
        return;
    }
    const std::uint64_t* cur = tdi;
    for (std::size_t i = 0; i < m_taps.size(); ++i) {
        std::uint64_t* out;
        if (i + 1 == m_taps.size() && tdo != nullptr && tdo != cur)
            out = tdo;
        else
            out = cur == m_a.data() ? work(m_b) : work(m_a);
        WORDS* words = out == m_a.data() ? &m_a : out == m_b.data() ? &m_b : nullptr;
        m_taps[i]->shift(ir, cur, out, k, words);
        cur = words != nullptr ? words->data() : out;
    }
    // A stuck TDO line reads its level whatever the chain shifts out.
    if (m_settings.tdo_stuck >= 0 && tdo != nullptr) fill_bits(tdo, 0, k, m_settings.tdo_stuck != 0);
}

PJI_ERROR SIM_CHAIN::scan(PJI_SCAN_KIND kind, std::uint64_t n_bits, const std::uint64_t* tdi, std::uint64_t* tdo,
                          unsigned piece)
{
    const bool ir = kind == PJI_SCAN_KIND::IR;
    const S shift_state = ir ? S::SHIFT_IR : S::SHIFT_DR;
    if (piece & PJI_PIECE_CONTINUE) {
        if (m_state != shift_state || n_bits == 0) return PJI_SCAN_OUT_OF_RANGE;
    } else {
        walk_to(S::SELECT_DR);
        if (ir) step(true);
        step(false);  // Capture
        if (n_bits == 0) {
            if (piece & PJI_PIECE_MORE) return PJI_SCAN_OUT_OF_RANGE;
            step(true);  // Exit1
            step(true);  // Update
            step(false);
            return PJI_NO_ERROR;
        }
        step(false);  // Shift
    }
    shift_chain(ir, tdi, tdo, n_bits);
    if (piece & PJI_PIECE_MORE) return PJI_NO_ERROR;
    m_state = ir ? S::EXIT1_IR : S::EXIT1_DR;  // the last bit went with TMS 1
    step(true);                                // Update
    step(false);                               // Run-Test/Idle
    return PJI_NO_ERROR;
}

PJI_ERROR SIM_CHAIN::sequence(std::uint64_t n, const std::uint64_t* tdi, const std::uint64_t* tms, std::uint64_t* tdo)
{
    if (tdo != nullptr) fill_bits(tdo, 0, n, false);
    // The shift runs go through buffers kept across calls: a long sequence
    // of short scans (a PROM read, one word a scan) allocates nothing per scan.
    WORDS& in = m_seq_in;
    WORDS& out = m_seq_out;
    std::uint64_t i = 0;
    while (i < n) {
        if (is_shift(m_state)) {
            // A run of Shift-state clocks: up to and with the first TMS 1.
            const std::uint64_t j = find_bit(tms, i, n, true);
            const std::uint64_t r = j < n ? j - i + 1 : n - i;
            const std::size_t words = n_words(r) + 1;
            if (in.size() < words) in.resize(words);
            if (out.size() < words) out.resize(words);
            std::fill(in.begin(), in.begin() + static_cast<long>(words), 0);
            std::fill(out.begin(), out.begin() + static_cast<long>(words), 0);
            if (tdi != nullptr) copy_bits(in.data(), 0, tdi, i, r);
            shift_chain(m_state == S::SHIFT_IR, in.data(), out.data(), r);
            if (tdo != nullptr) copy_bits(tdo, i, out.data(), 0, r);
            i += r;
            if (j < n) m_state = pji_tap_next(m_state, true);
            continue;
        }
        const bool t = tms != nullptr && get_bit(tms, i);
        // A whole DR scan of up to 64 bits from Run-Test/Idle back to it
        // (TMS 1 0 0, the shift, 1 0): the same states and register calls as
        // clock by clock, without the run buffers.
        if (m_state == S::RUN_TEST_IDLE && t && i + 5 <= n && !get_bit(tms, i + 1) && !get_bit(tms, i + 2)) {
            const std::uint64_t j = find_bit(tms, i + 3, n, true);  // the last Shift-DR clock
            if (j + 2 < n && j - i - 2 <= 64 && get_bit(tms, j + 1) && !get_bit(tms, j + 2)) {
                const auto r = static_cast<unsigned>(j - i - 2);
                step(true);   // Select-DR
                step(false);  // Capture-DR
                step(false);  // Shift-DR
                std::uint64_t in[2] = {tdi != nullptr ? get_bits(tdi, i + 3, r) : 0, 0}, out[2] = {0, 0};
                shift_chain(false, in, out, r);
                if (tdo != nullptr) put_bits(tdo, i + 3, out[0], r);
                m_state = S::EXIT1_DR;
                step(true);   // Update-DR
                step(false);  // Run-Test/Idle
                i = j + 3;
                continue;
            }
        }
        if (pji_tap_next(m_state, t) == m_state) {
            // Clocks that stay in Test-Logic-Reset, Run-Test/Idle or a Pause state.
            if (m_state == S::TEST_LOGIC_RESET)
                for (auto& tap : m_taps) tap->reset();
            const std::uint64_t j = find_bit(tms, i, n, !t);
            // Mends idle clocks inside a sequence taking no time: Run-Test/Idle clocks pass on the server clock.
            if (m_state == S::RUN_TEST_IDLE)
                sim_flash_idle_clocks(j - i, m_tck_control && m_tck_khz != 0 ? m_tck_khz * 1000 : m_clock_hz);
            i = j;
            continue;
        }
        step(t);
        ++i;
    }
    return PJI_NO_ERROR;
}

PJI_ERROR SIM_CHAIN::run_test_idle(std::uint64_t clocks)
{
    walk_to(S::RUN_TEST_IDLE);
    sim_flash_idle_clocks(clocks, m_tck_control && m_tck_khz != 0 ? m_tck_khz * 1000 : m_clock_hz);
    return PJI_NO_ERROR;
}

PJI_ERROR SIM_CHAIN::test_logic_reset()
{
    for (int i = 0; i < 5; ++i) step(true);
    return PJI_NO_ERROR;
}

PJI_ERROR SIM_CHAIN::delay(std::uint64_t microseconds)
{
    pji_server_sleep_us(microseconds);
    return PJI_NO_ERROR;
}

PJI_ERROR SIM_CHAIN::get_parameter(const std::string& name, std::uint32_t& value)
{
    if (name == "JtagClock")
        value = m_tck_control && m_tck_khz != 0 ? m_tck_khz * 1000 : m_clock_hz;
    else if (name == "JtagClockAutoAdjust")
        value = m_settings.auto_adjust ? 1 : 0;
    else if (name == "MaxShiftLen") {
        // A cable whose firmware has no shift limit (no max_shift=) does not know the parameter.
        if (m_settings.max_shift == 0) return PJI_NOT_SUPPORTED;
        value = m_settings.max_shift;
    } else if (name == "Set_TCK_Frequency_KHz")
        value = m_tck_khz;
    else if (name == "Set_TCK_Frequency_Control")
        value = m_tck_control ? 1 : 0;
    else if (PJI_ERROR e = PJI_NO_ERROR; m_socket && m_socket->get(name, value, e))
        return e;
    else {
        auto it = m_values.find(name);
        if (it == m_values.end() || it->second.size() > 4) return PJI_NOT_SUPPORTED;
        value = 0;
        for (std::size_t k = 0; k < it->second.size(); ++k) value |= std::uint32_t{it->second[k]} << (8 * k);
    }
    return PJI_NO_ERROR;
}

PJI_ERROR SIM_CHAIN::set_parameter(const std::string& name, std::uint32_t value)
{
    if (name == "JtagClock") {
        if (value == 0) return PJI_INVALID_PARAMETER;
        m_clock_hz = value;
    } else if (name == "JtagClockAutoAdjust") {
        m_settings.auto_adjust = value != 0;
    } else if (name == "MaxShiftLen") {
        return PJI_NOT_SUPPORTED;
    } else if (name == "Set_TCK_Frequency_KHz") {
        if (value == 0 || value > 4000000) return PJI_INVALID_PARAMETER;
        m_tck_khz = value;
    } else if (name == "Set_TCK_Frequency_Control") {
        m_tck_control = value != 0;
    } else if (PJI_ERROR e = PJI_NO_ERROR;
               m_socket &&
               m_socket->set(name,
                             {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                              static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)},
                             true, e)) {
        return e;
    } else {
        m_values[name] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                          static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    }
    return PJI_NO_ERROR;
}

PJI_ERROR SIM_CHAIN::get_parameter(const std::string& name, std::vector<std::uint8_t>& value)
{
    if (PJI_ERROR e = PJI_NO_ERROR; m_socket && m_socket->batch(name, value, e)) return e;
    auto it = m_values.find(name);
    if (it == m_values.end()) return PJI_NOT_SUPPORTED;
    value = it->second;
    return PJI_NO_ERROR;
}

PJI_ERROR SIM_CHAIN::set_parameter(const std::string& name, const std::vector<std::uint8_t>& value)
{
    if (PJI_ERROR e = PJI_NO_ERROR; m_socket && m_socket->set(name, value, false, e)) return e;
    std::uint32_t ignored = 0;
    if (name.size() != 1 && get_parameter(name, ignored) == PJI_NO_ERROR && m_values.count(name) == 0)
        return PJI_NOT_SUPPORTED;  // the numeric parameters take numbers only
    m_values[name] = value;
    return PJI_NO_ERROR;
}

void SIM_CHAIN::chain_scanned()
{
    if (m_settings.auto_adjust && m_settings.adjusted_clock_hz != 0) m_clock_hz = m_settings.adjusted_clock_hz;
}
