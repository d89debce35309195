// The serial flash loader algorithm: init, erase, examine, blank check,
// program, verify and end over the chain with placeholders, and the flash
// part name behind a device.
// Its procedures are completed by the loader and family work; until then
// each working step fails with a message (PGME_PENDING_ALGORITHM).
#pragma once

#include "pgme_pending_algorithm.h"

class PGME_SFL_ALGORITHM : public PGME_PENDING_ALGORITHM {
public:
    PGME_SFL_ALGORITHM(PGME_PROGRAMMER* programmer, CHAIN* chain, PJI_CHAIN* chain_id, uint32_t hardware_id);
    // The flash part name behind the device at the TAP position ("%s*%d"
    // when cascaded, "" when none), its legacy silicon ID (0 when none) and
    // the flash identifier read from the flash.
    std::string get_flash_device_name(unsigned tap_position, unsigned* silicon_id, unsigned* flash_id);
    std::string flash_device_name(unsigned tap_position) override;
};
