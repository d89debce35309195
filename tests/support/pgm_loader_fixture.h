// Tests of flash-loader outputs: marks an element's flash image as the
// loader's and gives it its one flash page, as the programmer's loader
// setup does.
#pragma once

#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"

namespace PGM_TEST {

inline void as_loader(PGM_CHAIN_ELEMENT* e)
{
    e->set_sfl(true);
    PGMIO_SEC_BITFIELD* sec = e->get_bitfield()->get_sec_bitfield();
    if (sec == nullptr ||
        (sec->get_flash_mapping() != nullptr && sec->get_flash_mapping()->get_n_pages(PGMIO_MAIN) != 0))
        return;
    auto* map = new PGMIO_FLASH_MAPPING();
    auto* page = new PGMIO_LOGICAL_ADDR_DATA();
    page->set_name(sec->get_device_name());
    page->set_size_without_data(sec->get_bit_size());
    map->add_page(PGMIO_MAIN, page);
    sec->set_flash_mapping(map);
}

}  // namespace PGM_TEST
