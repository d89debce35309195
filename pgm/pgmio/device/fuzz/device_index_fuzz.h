// Rebuilds the device index and looks at every device in it, by name and
// by IDCODE (shared by the parts-file and user-device targets).
#pragma once

#include "pgmio_device_export.h"

namespace PGM_FUZZ {

inline void walk_device_index()
{
    DIZ_IVOICE_INDEX::delete_index();
    for (const DIZ_IVOICE* d : DIZ_IVOICE_INDEX::get_device_list()) {
        if (!d) continue;
        (void)DIZ_IVOICE_INDEX::lookup_device(d->get_name());
        (void)DIZ_IVOICE_INDEX::get_lookup_key(d->get_name());
    }
    (void)DIZ_IVOICE_INDEX::lookup_device(0x020B31BB);
    (void)DIZ_IVOICE_INDEX::lookup_device(std::string("NOSUCHDEVICE"));
    DIZ_IVOICE_INDEX::delete_index();
}

}  // namespace PGM_FUZZ
