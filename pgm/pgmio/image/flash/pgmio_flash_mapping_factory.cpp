// The flash mapping factory: the mapping kind by the job's configuration
// scheme and the configuration device's family code.
#include <memory>

#include "pgmio_ccf_export.h"
#include "pgmio_device_export.h"
#include "pgmio_flash_mapping_export.h"
#include "pgmio_flash_placement_internal.h"
#include "pgmio_msg.h"
#include "pgmio_options_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_support.h"
#include "prog_famdb.h"

namespace {

// Allocates the mapping object that lays out a configuration flash. The internal configuration
// scheme is settled from the target device alone. Any other scheme resolves the configuration
// EPROM named in the job's options to a device record and switches on that record's family code.
// The programming record goes unchanged into whichever mapping is built.
const char* const SOURCE_FLASH_MAPPING_FACTORY = "pgm/pgmio/pgmio_pof";

constexpr uint32_t FAMILY_ASC = 10;
constexpr uint32_t FAMILY_OLD_PROM_1 = 25;
constexpr uint32_t FAMILY_OLD_PROM_2 = 26;
constexpr uint32_t FAMILY_CFI = 40;
constexpr uint32_t FAMILY_DRESKAN = 69;
constexpr uint32_t FAMILY_KELDRAVONN = 72;

// The first programming record of the device, or null.
const PGMIO_PCF_FILE_INFO* first_record(const DIZ_IVOICE* device)
{
    PGM_PCF_CONTAINER* container = device->get_pcf_info();
    // A missing container, a missing list and an empty list all end in null, so the front element
    // is read only when there is one.
    if (container == nullptr) return nullptr;
    PGMIO_PCF_FILE_INFO_LIST* records = container->get_pcf_file_info(device->get_pcf());
    return records && !records->empty() ? records->front() : nullptr;
}

}  // namespace

void pgmio_create_flash_mapping(const PGMIO_CCF& job, const DIZ_IVOICE* device, PGMIO_FLASH_MAPPING*& mapping,
                                const PGMIO_PCF_FILE_INFO* pcf)
{
    // The caller's pointer is overwritten without being deleted, so it must not own a mapping on
    // entry. The object created below is a raw allocation handed over to the caller.
    mapping = nullptr;
    const PGMIO_FILE_OPTIONS* options = job.get_file_options();
    PGMIO_CHECK(SOURCE_FLASH_MAPPING_FACTORY, options != nullptr, "file_options != NULL");
    const PGMIO_CONFIG_SCHEME scheme = options->get_mode();
    std::string name;
    options->get_configuration_eprom(name);
    PGMIO_CHECK(SOURCE_FLASH_MAPPING_FACTORY, device != nullptr, "device != NULL");
    // A record given by the caller wins and the device is searched only as a fallback, so the
    // pointer can still be null afterwards.
    if (pcf == nullptr) pcf = first_record(device);

    // This branch returns before the EPROM lookup, so an internal job needs no EPROM name that
    // resolves to a device.
    if (scheme == PGMIO_CONFIG_INTERNAL) {
        PGMIO_CHECK(SOURCE_FLASH_MAPPING_FACTORY, device->get_user_family_type() == FAMILY_KELDRAVONN,
                    "device->get_user_family_type() == DEV_FAMILY_KELDRAVONN");
        mapping = new PGMIO_INTERNAL_CONFIGURATION_MAPPING(pcf);
        return;
    }

    pgmio_debug_print(2, "Configuration EPROM is %s", name.c_str());
    // Owns a device created for this call. It is declared outside the branch because eprom points
    // into it until the switch has read the family code; a device from lookup_device is not owned
    // here.
    std::unique_ptr<DIZ_IVOICE> temporary;
    const DIZ_IVOICE* eprom = nullptr;
    if (options->create_pfl_file() && GFPDB_HELPER::is_gfpdb_flash(name, static_cast<int>(scheme), true, false)) {
        const GFPDB_MGR* mgr = GFPDB_HELPER::get_flash_manager(static_cast<int>(scheme), false);
        PGMIO_CHECK(SOURCE_FLASH_MAPPING_FACTORY, mgr != nullptr, "mgr != NULL");
        temporary.reset(DIZ_IVOICE_INDEX::create_new_cfg_device(name, mgr->get_device_family()));
        eprom = temporary.get();
    } else {
        eprom = DIZ_IVOICE_INDEX::lookup_device(name);
    }
    PGMIO_CHECK(SOURCE_FLASH_MAPPING_FACTORY, eprom != nullptr, "eprom_device != NULL");

    switch (static_cast<uint32_t>(eprom->get_user_family_type())) {
        case FAMILY_ASC:
            mapping = new PGMIO_ASC_MAPPING(pcf);
            break;
        case FAMILY_OLD_PROM_1:
        case FAMILY_OLD_PROM_2:
            mapping = new PGMIO_OLD_CFG_DEV_MAPPING(pcf);
            break;
        case FAMILY_CFI:
            mapping = new PGMIO_CFI_MAPPING(pcf);
            break;
        case FAMILY_DRESKAN:
            mapping = new PGMIO_DRESKAN_MAPPING(pcf);
            break;
        default:
            pgmio_internal_error("unknown configuration device", SOURCE_FLASH_MAPPING_FACTORY, __LINE__);
    }
}
