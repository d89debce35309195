// The default services of the chain element: the flash-page answers come
// from the element's own members; the others refuse with an error message,
// since the part that gives the answer is not in this build.
#include "pgmio_chain_services.h"

#include <memory>

#include "core_messages.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_msg.h"

namespace {

bool refuse_device(const PGM_CHAIN_ELEMENT& element)
{
    const DIZ_IVOICE* device = element.get_device();
    std::unique_ptr<MSG_E> msg(pgmio_msg_unsupported_device(device ? device->get_name() : std::string()));
    if (msg) msg->post();
    return false;
}

PGMIO_CHAIN_SERVICES s_default_services;
PGMIO_CHAIN_SERVICES* s_services = nullptr;

}  // namespace

void PGMIO_CHAIN_SERVICES::read_legacy_pgm_file(const std::string& path, uint16_t*, std::string*, std::string*)
{
    std::unique_ptr<MSG_E> msg(pgmio_msg_file_io_error(path));
    if (msg) msg->post();
}

bool PGMIO_CHAIN_SERVICES::get_option_data(const PGM_CHAIN_ELEMENT& element, const PGMIO_BIT_VECTOR&,
                                           PGMIO_PCF_OPTIONS_ENUM, uint32_t&)
{
    return refuse_device(element);
}

uint32_t PGMIO_CHAIN_SERVICES::pcf_option_to_fbgen_option(PGMIO_PCF_OPTIONS_ENUM)
{
    return 451;
}

bool PGMIO_CHAIN_SERVICES::get_fbgen_option_bits(const PGM_CHAIN_ELEMENT& element, std::vector<PGMIO_FBGEN_OPTION_BIT>&)
{
    return refuse_device(element);
}

bool PGMIO_CHAIN_SERVICES::modify_fbgen_option_frame(const PGM_CHAIN_ELEMENT& element, PGMIO_BIT_VECTOR&, uint32_t,
                                                     const uint8_t*, uint32_t, uint32_t&)
{
    return refuse_device(element);
}

bool PGMIO_CHAIN_SERVICES::get_child_user_display_name(const PGM_CHAIN_ELEMENT& element, uint32_t child,
                                                       std::string& name)
{
    name = element.get_child_user_display_name(child);
    return true;
}

bool PGMIO_CHAIN_SERVICES::get_nrb_info(const PGM_CHAIN_ELEMENT&, const PGMIO_FLASH_MAPPING& mapping, uint32_t& start,
                                        uint32_t& size)
{
    return mapping.get_nrb_info(start, size);
}

uint32_t PGMIO_CHAIN_SERVICES::calculate_bky_crc(const FIO_PATH& path)
{
    std::unique_ptr<MSG_E> msg(pgmio_msg_file_io_error(path.fullpath()));
    if (msg) msg->post();
    return 0;
}

bool PGMIO_CHAIN_SERVICES::get_child_pages(const PGM_CHAIN_ELEMENT& element, std::vector<PGMIO_CHILD_PAGE>& pages)
{
    pages.clear();
    for (uint32_t child = 0; child < element.get_n_children(PGMIO_ALL_BLOCKS); ++child) {
        PGMIO_CHILD_PAGE page;
        page.data_type = element.get_child_flash_map_type(child, PGMIO_ALL_BLOCKS);
        page.start_address = element.get_child_start_addr(child, PGMIO_ALL_BLOCKS);
        pages.push_back(page);
    }
    return true;
}

bool PGMIO_CHAIN_SERVICES::support_hps_iocsr(const PGM_CHAIN_ELEMENT& element)
{
    return refuse_device(element);
}

std::string PGMIO_CHAIN_SERVICES::write_design_root_key_temp_file(const PGM_CHAIN_ELEMENT& element)
{
    // Without the SRAM object file's device information there is no key.
    if (element.get_bitasm_device_info() == nullptr) return std::string();
    refuse_device(element);
    return std::string();
}

PGMIO_CHAIN_SERVICES& pgmio_chain_services()
{
    return s_services ? *s_services : s_default_services;
}

PGMIO_CHAIN_SERVICES* pgmio_chain_set_services(PGMIO_CHAIN_SERVICES* services)
{
    PGMIO_CHAIN_SERVICES* previous = s_services;
    s_services = services;
    return previous;
}
