// Control data of devices whose boundary-scan layout is not held in the
// device database proper. Only the boundary-scan query is offered so far.
//
// The data come from "ctrl_bsr.json" of the device database folder
// (gen_get_device_db_fullpath):
//   {"devices": [{"name": "TEV7AE48", "polarity": 0,
//                 "cells": [{"pin": "IO1", "editable": true}, ...]}]}
// Cell i of a device is entry i of its "cells" list.
#pragma once

#include <string>
#include <vector>

// One boundary-scan cell of the control data: the pin it serves and whether
// the user may change its setting.
struct DIZ_IVO_JTAG_BSR_ENTRY {
    std::string pin_name;
    bool editable = false;
};

// The boundary-scan register layout of one device: the polarity byte (bit k
// set: cell bit k is active low) and one entry per cell, in cell order.
struct DIZ_IVO_JTAG_BSR {
    unsigned char polarity = 0;
    std::vector<DIZ_IVO_JTAG_BSR_ENTRY> entries;
};

class NPCF_DATA_SERVER {
public:
    // Fills bsr with the layout of the named device (any case). False, bsr
    // emptied, when the control data are missing, unreadable, malformed or
    // do not name the device.
    static bool read_jtag_bsr(const std::string& device_name, DIZ_IVO_JTAG_BSR& bsr);
};
