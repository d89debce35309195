// The silicon-ID entry of a flash CPLD that the writers check.
#include "pgmio_brevako_siid.h"

#include <algorithm>
#include <string>

#include "pgmio_device_export.h"
#include "pgmio_pcf_info_export.h"
#include "prog_devices.h"
#include "prog_devices_text.h"

std::uint32_t pgmio_brevako_siid_entry(const PGMIO_BREVAKO_CONSTANTS& brv, const DIZ_IVOICE& device,
                                       std::uint32_t entry_bits, bool es)
{
    const int family = int(device.get_user_family_type());
    const int die = int(device.get_die_type());
    std::uint32_t c = 0;
    if (family == 47) c = brv.m_n_siid - 1u;
    if (die == 972 || die == 974) c = es ? 1 : 0;
    if (die == 967 || die == 970) c = 1;
    // Engineering silicon that the user's setting asks for keeps its entry.
    if ((die == 972 || die == 974) && es) return c;
    // Mended: devices that share one IDCODE and one record (BRV20, BRV20E,
    // TEVV20 on BRV36's) are told apart by their own silicon ID; the entry
    // the die type picks is another device's, which the device never reads.
    const PGMDEV_DEVICE_INFO* info = device.get_info();
    const std::string own = info != nullptr ? pgmdev_escaped_bytes(info->get_value("ufm_silicon_id")) : std::string();
    const std::uint32_t size = entry_bits / 8;
    if (own.empty() || own.size() > size || brv.m_siid == nullptr) return c;
    for (std::uint32_t k = 0; k < brv.m_n_siid; ++k) {
        const std::uint8_t* entry = brv.m_siid + std::size_t(k) * size;
        const std::uint8_t type = brv.m_siid_type != nullptr ? brv.m_siid_type[k] : 0;
        const bool eligible = (family == 68 && type == 0) ||
                              (family == 47 && type == 1 && size > 9 && entry[9] == (device.get_swid(0) & 0xFFu));
        if (eligible &&
            std::equal(own.begin(), own.end(), entry, [](char a, std::uint8_t b) { return std::uint8_t(a) == b; }))
            return k;
    }
    return c;
}
