// The silicon-ID entry the writers check for a flash CPLD: the one the
// device holds, also where several devices share one IDCODE and one record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "pgm_test_support.h"
#include "pgmio_brevako_siid.h"
#include "pgmio_device_export.h"
#include "pgmio_pcf_info_export.h"

namespace {

const PGMIO_BREVAKO_CONSTANTS* constants_of(const DIZ_IVOICE& device)
{
    std::string pcf = device.get_pcf();
    std::transform(pcf.begin(), pcf.end(), pcf.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    const PGMIO_PCF_FILE_INFO_LIST* records =
        device.get_pcf_info() != nullptr ? device.get_pcf_info()->get_pcf_file_info(pcf) : nullptr;
    return records != nullptr && !records->empty() ? records->front()->get_brevako_constants() : nullptr;
}

}  // namespace

TEST(PcfBrevakoSiid, EachDeviceGetsTheSiliconIdItHolds)
{
    PGM_TEST::EnvOverride devdb("BRENMOR_DEVDB_DIR", PGM_BUILT_DEVDB_DIR);
    // BRV20, BRV20E and TEVV20 share BRV36's record and IDCODE; the entry
    // their die types pick would be BRV36's own or its engineering sample's.
    const struct {
        const char* device;
        bool es;
        std::string text;  // the entry's ten bytes
    } cases[] = {
        {"BRV36", false, std::string("PEMBRY0036", 10)},
        {"BRV20", false, std::string("PEMBRY04\0\0", 10)},
        {"BRV20E", false, std::string("PEMBRY07\0\0", 10)},
        {"TEVV20", false, std::string("PEMBRY10\0x", 10)},
        // The TEVV family's own record: the entry of its software id.
        {"TEVV620", false, std::string("PEMBRY62\0b", 10)},
        // Engineering silicon asked for (the user's setting): the die's
        // entry, the second.
        {"BRV12", false, std::string("PEMBRY0036", 10)},
        {"BRV12", true, std::string("PEMBRY00\x33\0", 10)},
    };
    for (const auto& c : cases) {
        const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device(c.device);
        ASSERT_NE(device, nullptr) << c.device;
        const PGMIO_BREVAKO_CONSTANTS* brv = constants_of(*device);
        ASSERT_NE(brv, nullptr) << c.device;
        ASSERT_NE(brv->m_n_siid, 0u) << c.device;
        const std::uint32_t bits = brv->m_n_siid_bits / brv->m_n_siid;
        ASSERT_EQ(bits, 80u) << c.device;
        const std::uint32_t k = pgmio_brevako_siid_entry(*brv, *device, bits, c.es);
        ASSERT_LT(k, brv->m_n_siid) << c.device;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(brv->m_siid) + 10 * k, 10), c.text) << c.device;
    }
}
