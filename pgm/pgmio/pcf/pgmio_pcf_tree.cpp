// The programming-record tree of a chain element: the device's record list,
// named by its programming-data name.
#include <memory>

#include "core_messages.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_export.h"
#include "pgmio_msg.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_support.h"

namespace {

const char* const SOURCE = "pgm/pgmio/pgmio_pcf_info";

// Serial (10) and parallel (40) configuration flashes have no mapped tree.
constexpr int FAMILY_SERIAL_FLASH = 10;
constexpr int FAMILY_PARALLEL_FLASH = 40;

void post(MSG_E* msg)
{
    std::unique_ptr<MSG_E> owned(msg);
    if (owned) owned->post();
}

}  // namespace

bool PGMIO_PCF_INFO::generate_tree(const DIZ_IVOICE* device)
{
    PGMIO_CHECK(SOURCE, device != nullptr, "device != NULL");
    const std::string name = pgmio_lower(device->get_pcf());
    FIO_PATH path(m_pcf_path);
    path.filename(name);
    m_pcf_path = path;
    PGMIO_CHECK(SOURCE, device->get_pcf_info() != nullptr, "device->get_pcf_info() != NULL");
    if (!PGM_PCF_CONTAINER::is_pcf_file_info_exists(name)) {
        post(pgmio_msg_unsupported_device(device->get_name()));
        return false;
    }
    PGMIO_PCF_FILE_INFO_LIST* list = device->get_pcf_info()->get_pcf_file_info(name);
    if (list == nullptr || list->empty()) {
        post(pgmio_msg_unsupported_device(device->get_name()));
        return false;
    }
    m_tree = list;
    const int family = int(device->get_family_type());
    if (family == FAMILY_SERIAL_FLASH || family == FAMILY_PARALLEL_FLASH) return true;
    const PGMIO_DEVICE_CONSTANTS* constants = list->front()->get_device_constants();
    if (constants == nullptr || !constants->m_programmable) return true;
    // The mapped tree of the vector writers (their column maps and JEDEC
    // buffer) is not part of this build yet.
    post(pgmio_msg_fail_to_parse_file(
        "programming record", m_pcf_path.str(),
        "Building the programming-data tree of device " + device->get_name() + " is not supported by this build."));
    return false;
}

bool PGMIO_PCF_INFO::generate_tree(const PGMIO_BITFIELD* /*image*/, const DIZ_IVOICE* device,
                                   const std::string& /*name*/)
{
    // The image's data go only into the mapped tree, which the device form
    // refuses to build for the devices that have one.
    return generate_tree(device);
}
