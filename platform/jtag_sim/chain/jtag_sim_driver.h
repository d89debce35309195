// The simulated cable driver: the chain files it reads and the device data
// it takes from the device database.
#pragma once

#include "jtag_link_devices.h"
#include "jtag_link_driver.h"
#include "jtag_sim.h"
#include "jtag_sim_chain.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A device of the device database as the simulator builds it.
struct SIM_DB_DEVICE {
    SIM_TAP_DESCRIPTION tap;  // name, instruction register, first IDCODE, codes, boundary scan, models
    std::uint32_t die = 0;
    std::uint32_t family = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> idcodes;  // {IDCODE, compare mask}
    std::uint32_t server_flags = 0;
    // The device as a word-line CPLD in a socket (its information's socket_* wiring); null when none.
    std::shared_ptr<const PJI_SIM_SOCKET_CPLD> socket_cpld;
};

// The devices of the server's device data with their models' descriptions.
class SIM_DEVICE_DB {
public:
    // Built once for each device data of the server (PJI_DEVICE_DB::current):
    // building it costs far more than a chain file. Null with the reason when
    // the parts file cannot be read.
    static std::shared_ptr<const SIM_DEVICE_DB> current(std::string* error);
    void build(const PJI_DEVICE_DB& base);
    const SIM_DB_DEVICE* by_name(const std::string& name) const;

private:
    std::vector<SIM_DB_DEVICE> m_devices;
};

// A device the server's set-up defines (a chain file's "define" line).
struct SIM_DEFINITION {
    std::string name;
    std::uint32_t idcode = 0, mask = 0, ir_length = 0;
};

// One cable of the simulated driver.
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
