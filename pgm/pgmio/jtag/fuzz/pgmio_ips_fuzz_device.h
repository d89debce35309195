// The device whose register the pin-state target applies its input to: the
// first of the device list that has a boundary-scan register (shared by the
// target and its seeds).
#pragma once

#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"

namespace PGM_FUZZ {

inline const DIZ_IVOICE* ips_device()
{
    static const DIZ_IVOICE* const found = [] {
        for (const DIZ_IVOICE* d : DIZ_IVOICE_INDEX::get_device_list()) {
            if (!d) continue;
            PGM_CHAIN_ELEMENT element(d);
            if (element.get_jtag_bsr() != nullptr) return d;
        }
        return static_cast<const DIZ_IVOICE*>(nullptr);
    }();
    return found;
}

}  // namespace PGM_FUZZ
