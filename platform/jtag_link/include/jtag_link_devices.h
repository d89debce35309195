// jtag_link_devices: the devices of the device database's parts file with
// the JTAG data the server names devices by (drivers read it too).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct PJI_DB_DEVICE {
    std::string name;
    std::uint32_t die = 0;
    std::uint32_t family = 0;
    std::string family_pcf;  // the family's programming-data name ("" when the record gives none)
    std::uint32_t ir_length = 0;
    std::uint32_t ir_capture = 0;
    std::uint32_t idcode_instruction = 0;                           // 0 when the information gives none
    std::vector<std::pair<std::uint32_t, std::uint32_t>> idcodes;  // {IDCODE, compare mask}
    std::uint32_t server_flags = 0;
};

class PJI_DEVICE_DB {
public:
    // False with the reason when the parts file cannot be read.
    bool load(std::string* error);
    // The device data of the current database, loaded once and shared while
    // its parts file (name and text) and device information file (name, time
    // and size) stay the same. Null with the reason when the parts file
    // cannot be read.
    static std::shared_ptr<const PJI_DEVICE_DB> current(std::string* error);
    const std::vector<PJI_DB_DEVICE>& devices() const { return m_devices; }
    const PJI_DB_DEVICE* by_idcode(std::uint32_t idcode) const;

private:
    std::vector<PJI_DB_DEVICE> m_devices;
};
