// What the parts of the JTAG server share among themselves.
#pragma once

#include "jtag_link.h"
#include "jtag_link_driver.h"
#include "jtag_tap.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Waits on the server's clock.
void pji_server_sleep_us(std::uint64_t us);
// The server's clock.
std::uint64_t pji_server_now_us();

// The folder of the simulated devices' non-volatile contents: dir when the
// chain file names one, else "jtag_sim_state" in the user's configuration
// folder; created owner-only when missing. Empty (reported) when it cannot
// be made.
std::string pji_sim_state_dir(const std::string& dir);
// Reports a problem with a state file (the run goes on).
void pji_sim_report_state(const std::string& text);

// A simulated TAP shifted design-security key bits in the current call: its
// call log line keeps no scan data.
void pji_server_secret_shifted();

// Defines several devices as pji_define_device without a chain does, with
// the user's store written once for all of them; the first failure is
// answered (the others are still defined).
PJI_ERROR pji_define_devices(const PJI_DEVICE* devices, std::size_t count);

// pji_define_device for a position of a chain.
PJI_ERROR pji_server_define_at_position(PJI_CHAIN* chain, std::uint32_t position, const PJI_DEVICE* device);

// A device of the device database as the server sees it.
struct PJI_DB_DEVICE {
    SIM_TAP_DESCRIPTION tap;  // name, instruction register, first IDCODE, codes, boundary scan
    std::uint32_t die = 0;
    std::uint32_t family = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> idcodes;  // {IDCODE, compare mask}
    std::uint32_t server_flags = 0;
    // The device as a word-line CPLD in a socket (its information's socket_* wiring); null when none.
    std::shared_ptr<const PJI_SIM_SOCKET_CPLD> socket_cpld;
};

// The devices of the device database's parts file with their JTAG data
// (read again by every call of load).
class PJI_DEVICE_DB {
public:
    // False with the reason when the parts file cannot be read.
    bool load(std::string* error);
    // The device data of the current database, loaded once and shared while
    // its parts file (name and text) and device information file (name, time
    // and size) stay the same: building it costs far more than a chain file.
    // Null with the reason when the parts file cannot be read.
    static std::shared_ptr<const PJI_DEVICE_DB> current(std::string* error);
    const PJI_DB_DEVICE* by_name(const std::string& name) const;
    const PJI_DB_DEVICE* by_idcode(std::uint32_t idcode) const;

private:
    std::vector<PJI_DB_DEVICE> m_devices;
};

// One cable of the simulated driver.
// A device the server's set-up defines (a chain file's "define" line).
struct SIM_DEFINITION {
    std::string name;
    std::uint32_t idcode = 0, mask = 0, ir_length = 0;
};

struct SIM_CABLE {
    PJI_DRIVER_CABLE cable;
    SIM_CABLE_SETTINGS settings;
    std::vector<SIM_TAP_DESCRIPTION> taps;
    std::vector<SIM_DEFINITION> definitions;
};

// Reads a chain file's text. False with "name:line: reason" in *error.
bool pji_sim_parse_chain(const std::string& text, const std::string& name, std::vector<SIM_CABLE>& cables,
                         std::string* error);

class SIM_DRIVER : public PJI_CABLE_DRIVER {
public:
    // Defines the devices of the cables' define lines (as user-defined
    // devices of the server; one defined already stays as it is).
    explicit SIM_DRIVER(std::vector<SIM_CABLE> cables);
    std::vector<PJI_DRIVER_CABLE> list_cables() override;
    std::unique_ptr<PJI_DRIVER_CHAIN> open_chain(std::size_t index, PJI_ERROR* error) override;

private:
    std::vector<SIM_CABLE> m_cables;
};

// The simulated driver of the chain file that BRENMOR_SIM_CHAIN or the
// setting jtag_sim_chain_file names; null when neither names one, or when
// the file cannot be used (reported as an error message).
std::unique_ptr<SIM_DRIVER> pji_sim_driver_from_settings();
