// The simulated chain of one cable: its TAPs and the device models behind
// them, as the cable driver opens it.
#pragma once

#include "jtag_link_driver.h"
#include "jtag_sim.h"
#include "jtag_sim_cfgflash.h"
#include "jtag_sim_cpld.h"
#include "jtag_sim_flash.h"
#include "jtag_sim_dreskan.h"
#include "jtag_sim_hub.h"
#include "jtag_sim_keys.h"
#include "jtag_sim_krd2.h"
#include "jtag_sim_socket.h"
#include "jtag_sim_wordline.h"
#include "jtag_tap.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class SIM_FRAME_MEMORY;

// What a device line of a chain file makes: the TAP and the models behind it.
struct SIM_TAP_DESCRIPTION : SIM_TAP_SHAPE {
    std::string serial_flash;  // the serial configuration flash behind the device, if any
    // Chips 1 and 2 of a cascade behind the device's serial flash loader ("": an empty socket).
    std::vector<std::string> more_flashes;
    SIM_SRAM_DESCRIPTION sram;
    // Keeps its configuration frames (a word-frame FPGA), in the state folder.
    bool frame_memory = false;
    SIM_HUB_DESCRIPTION hub;              // the on-chip debug hub, if any
    bool engineering_sample = false;      // answers the engineering-sample test under instruction 5
    bool hps_fuses = false;               // the fuse block of a processor system
    // The instruction of the configuration mailbox that the device's records
    // give it (0: none until a programmer attaches the device manager's).
    std::uint32_t config_mailbox = 0;
    SIM_UFM_DESCRIPTION ufm;              // the user flash of a flash CPLD, if any
    SIM_CFG_FLASH_DESCRIPTION cfg_flash;  // the configuration flash of a flash-based FPGA, if any
    SIM_KRD2_DESCRIPTION krd2;            // a KRD2 configuration device
    SIM_DRESKAN_DESCRIPTION dreskan;      // a DRESKAN configuration PROM
    SIM_WORDLINE_DESCRIPTION wordline;    // a word-line CPLD
    SIM_KEY_DESCRIPTION keys;             // the design-security key storage of a key family
    bool predefined = false;  // idcode=none defined: known to the server by its position
    bool sdm_mailbox = false;             // a device-manager FPGA: its mailbox answers from power-up
    bool sdm_rsu_layout = false;          // "rsu": the device manager's flash holds a remote-update layout
    std::string reported_name;            // "name=": the name the server reports instead of the database's
    std::uint32_t sdm_flash_bytes = 0;    // "qspi=": the device manager's flash size (0: the default)
    std::int64_t sdm_flash_flip = -1;     // "qspi_flip=": the flash address whose bit 0 reads inverted (-1: none)
    std::shared_ptr<const std::vector<std::uint8_t>> sdm_flash_image;  // "rpd=": bytes the flash starts with
};

// Parameters of a simulated cable (from its cable line).
struct SIM_CABLE_SETTINGS {
    std::uint32_t clock_hz = 6000000;
    bool auto_adjust = false;
    std::uint32_t adjusted_clock_hz = 0;
    std::uint32_t max_shift = 0x10000000;
    std::string state_dir;          // folder of the non-volatile contents; empty: the user's configuration folder
    std::string state_key;          // names this cable's files in it
    SIM_SOCKET_DESCRIPTION socket;  // the programming unit of an in-socket cable, if any
    int tdo_stuck = -1;             // 0 or 1: TDO reads that level whatever is shifted (tdo=)
};

class SIM_SRAM_FPGA;
class SIM_HPS_FUSES;

class SIM_CHAIN : public PJI_DRIVER_CHAIN {
public:
    SIM_CHAIN(const std::vector<SIM_TAP_DESCRIPTION>& taps, const SIM_CABLE_SETTINGS& settings);

    PJI_ERROR scan(PJI_SCAN_KIND kind, std::uint64_t n_bits, const std::uint64_t* tdi, std::uint64_t* tdo,
                   unsigned piece) override;
    PJI_ERROR sequence(std::uint64_t n_bits, const std::uint64_t* tdi, const std::uint64_t* tms,
                       std::uint64_t* tdo) override;
    PJI_ERROR run_test_idle(std::uint64_t clocks) override;
    PJI_ERROR test_logic_reset() override;
    PJI_ERROR delay(std::uint64_t microseconds) override;
    PJI_TAP_STATE tap_state() const override { return m_state; }
    PJI_ERROR get_parameter(const std::string& name, std::uint32_t& value) override;
    PJI_ERROR set_parameter(const std::string& name, std::uint32_t value) override;
    PJI_ERROR get_parameter(const std::string& name, std::vector<std::uint8_t>& value) override;
    PJI_ERROR set_parameter(const std::string& name, const std::vector<std::uint8_t>& value) override;
    void chain_scanned() override;
    void released() override { save_flash(); }
    std::uint64_t active_serial_busy_us() override;
    PJI_ERROR active_serial_command(std::uint32_t n_out, const std::uint8_t* out, std::uint32_t n_in,
                                    std::uint8_t* in) override;
    PJI_ERROR direct_pin_control(std::uint32_t mask, std::uint32_t values, std::uint32_t* pins) override;
    PJI_ERROR passive_serial_download(const std::uint8_t* data, std::uint64_t n_bits, std::uint64_t* bits_sent,
                                      const std::function<void(std::uint64_t)>& progress) override;
    ~SIM_CHAIN() override;
    SIM_CHAIN(const SIM_CHAIN&) = delete;
    SIM_CHAIN& operator=(const SIM_CHAIN&) = delete;

    std::size_t size() const { return m_taps.size(); }
    bool predefined_device(std::size_t k, std::uint32_t& ir_length, std::string& name) const override;
    bool reported_name(std::size_t k, std::string& name) const override;
    std::vector<bool> dummy_positions() const override;
    // What the device models at a position have logged (fuse writes, ...).
    std::vector<std::string> device_log(std::size_t position) const;
    // The one-letter parameters of the programming unit, in order.
    std::vector<std::string> parameter_log() const;
    // The words of the PROM in the socket of the programming unit; null when none.
    std::vector<std::uint32_t>* socket_prom() { return m_socket ? m_socket->prom_words() : nullptr; }
    SIM_SOCKET_UNIT* socket_unit() { return m_socket.get(); }
    SIM_TAP& tap(std::size_t i) { return *m_taps[i]; }
    // What the device at a position shows a test: its TAP, its models, the chain's TAP state.
    void read_state(std::size_t position, PJI_SIM_DEVICE_STATE& state) const;
    // The serial flash of the device at a position; null when it has none.
    const SIM_SERIAL_FLASH* flash_of(std::size_t position) const;
    // The chips of the device's cascade, chip 0 first (null: an empty socket).
    std::vector<const SIM_SERIAL_FLASH*> flash_chips(std::size_t position) const;
    // CFI flash k behind the parallel loader of the device at a position; null when none.
    std::vector<std::uint8_t>* cfi_flash(std::size_t position, std::uint32_t k);
    // The internal flash of the flash-based FPGA at position; null when none.
    SIM_CONFIG_FLASH* config_flash(std::size_t position);
    // The KRD2 at a position; null when none.
    SIM_KRD2* krd2(std::size_t position);
    // The DRESKAN PROM at a position; null when none.
    SIM_DRESKAN* dreskan(std::size_t position);
    // The word-line CPLD at a position; null when none.
    SIM_WORDLINE_CPLD* wordline(std::size_t position);
    // The flash CPLD at a position; null when none.
    SIM_CPLD_USER_FLASH* flash_cpld(std::size_t position);
    // The key storage of the device at a position; null when none.
    SIM_KEY_STORAGE* key_storage(std::size_t position);

private:
    // One clock with tms in a state other than Shift.
    void step(bool tms);
    void walk_to(PJI_TAP_STATE target);
    // k bits through every TAP in the Shift state of kind.
    void shift_chain(bool ir, const std::uint64_t* tdi, std::uint64_t* tdo, std::uint64_t k);

    std::vector<SIM_TAP_DESCRIPTION> m_descriptions;  // of the TAPs, in chain order
    std::vector<std::unique_ptr<SIM_TAP>> m_taps;
    PJI_TAP_STATE m_state = PJI_TAP_STATE::TEST_LOGIC_RESET;
    pji_bits::WORDS m_a, m_b;
    pji_bits::WORDS m_seq_in, m_seq_out;  // a sequence's shift runs
    SIM_CABLE_SETTINGS m_settings;
    std::uint32_t m_clock_hz;
    std::uint32_t m_tck_khz = 0;
    bool m_tck_control = false;
    std::map<std::string, std::vector<std::uint8_t>> m_values;  // other parameters, as set
    // Writes the changed flashes' non-volatile contents to the state folder.
    void save_flash();

    std::vector<std::shared_ptr<SIM_SRAM_FPGA>> m_sram;                           // the SRAM FPGAs, in chain order
    std::vector<std::pair<std::size_t, std::unique_ptr<SIM_HPS_FUSES>>> m_fuses;  // by position
    std::vector<std::unique_ptr<SIM_DEBUG_HUB>> m_hubs;
    std::vector<std::unique_ptr<SIM_FRAME_MEMORY>> m_frames;  // of the devices that keep frames
    std::vector<std::size_t> m_hub_positions;  // of m_hubs
    std::vector<std::pair<std::size_t, std::unique_ptr<SIM_CPLD_USER_FLASH>>> m_user_flash;  // by position
    std::vector<std::pair<std::size_t, std::unique_ptr<SIM_CONFIG_FLASH>>> m_config_flash;   // by position
    std::vector<std::pair<std::size_t, std::shared_ptr<SIM_KRD2>>> m_krd2;                    // by position
    std::vector<std::pair<std::size_t, std::shared_ptr<SIM_DRESKAN>>> m_dreskan;              // by position
    std::vector<std::pair<std::size_t, std::shared_ptr<SIM_WORDLINE_CPLD>>> m_wordline;       // by position
    std::vector<std::pair<std::size_t, std::unique_ptr<SIM_KEY_STORAGE>>> m_keys;             // by position
    std::unique_ptr<SIM_SOCKET_UNIT>
        m_socket;  // of an in-socket cable  // the debug hubs (their registers sit on the TAPs)
    // The quad-SPI flashes behind device managers kept in a state folder the
    // cable line names: the mailbox register, its file and the image saved last.
    struct SDM_FLASH_FILE {
        std::shared_ptr<PJI_SIM_DATA_REGISTER> mailbox;
        std::string path;
        std::vector<std::uint8_t> saved;
    };
    std::vector<SDM_FLASH_FILE> m_sdm_flashes;
    std::unique_ptr<SIM_SERIAL_FLASH> m_flash;                        // behind the active-serial port, if any
    // The flashes reached through loaders only (the later devices' and the
    // cascades' chips) with the files that keep them.
    std::vector<std::pair<std::unique_ptr<SIM_SERIAL_FLASH>, std::string>> m_loader_flashes;
    std::vector<const SIM_SERIAL_FLASH*> m_flash_by_position;
    std::vector<std::vector<const SIM_SERIAL_FLASH*>> m_more_chips;  // chips 1 and 2, by position
    std::string m_flash_path;
    std::uint32_t m_pins = 0x0A;  // configuration control (0x02) and chip select (0x08) released high
};
