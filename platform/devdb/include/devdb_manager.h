// The device database's current device with its pads and package pins, as
// the boundary-scan code reads them.
//
// Pads and package pins come from "devdb.json": a device record may hold
//   "pad_info": {"bsr_cells": C},
//   "pads": [{"id": 1, "bsr_index": 3, "bsr_not_editable": false}, ...],
//   "package_pins": [{"package": 1, "pins": 256,
//                     "pin_list": [{"name": "A1", "pads": [1]}, ...]}]
// A device with "pad_info" has programming information in the database.
// Items are asked for by number; the numbers are the database's.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "devdb_devices.h"

// Integer item of the pad information: the number of boundary-scan cells.
constexpr int DMGR_PAD_INFO_INT_N_BSR_CELLS = 5;
// Integer item of a pad: its boundary-scan cell index (one- or zero-based as
// the family says).
constexpr int DMGR_PAD_INT_BSR_INDEX = 3;
// Bool item of a pad: the pad's boundary-scan cell may not be changed.
constexpr int DMGR_PAD_BOOL_BSR_NOT_EDITABLE = 66;
// String item of a package pin: the pin's name.
constexpr int DMGR_PIN_STRING_NAME = 0;

class DMGR_PAD_INFO {
public:
    // False, value untouched, when the item has no value.
    bool get_int_value(int item, int& value) const;

private:
    friend class DMGR_UTILITY;
    std::map<int, int> m_ints;
};

class DMGR_PAD {
public:
    int get_id() const { return m_id; }
    // False, value untouched, when the item has no value.
    bool get_int_value(int item, int& value) const;
    bool get_bool_value(int item, bool& value) const;

private:
    friend class DMGR_UTILITY;
    int m_id = 0;
    std::map<int, int> m_ints;
    std::map<int, bool> m_bools;
};

class DMGR_PKG_INFO {
public:
    unsigned get_n_pins() const { return static_cast<unsigned>(m_pins.size()); }
    // The pad ids bonded to a pin; empty past the last pin.
    const std::vector<int>& get_pad_ids(unsigned pin) const;
    // A string item of a pin; "" when the pin or the item does not exist.
    std::string get_pin_string(int item, unsigned pin) const;

private:
    friend class DMGR_UTILITY;
    struct PIN {
        std::string name;
        std::vector<int> pads;
    };
    std::vector<PIN> m_pins;
};

// A device of the database in one package.
class DMGR_DEVICE {
public:
    DEV_DEVICE_ENUM get_device_enum() const { return m_device; }
    DEV_PKG_ENUM get_package() const { return m_package; }
    unsigned get_n_pins() const { return m_n_pins; }
    // Null when the database holds none for the device (or its package).
    const DMGR_PAD_INFO* get_pad_info() const { return m_pad_info.get(); }
    const DMGR_PKG_INFO* get_pkg_info() const { return m_pkg_info.get(); }
    // The pad of an id; null when the device has no such pad.
    const DMGR_PAD* get_pad(int id) const;

private:
    friend class DMGR_UTILITY;
    DEV_DEVICE_ENUM m_device = DEV_DEVICE_INVALID;
    DEV_PKG_ENUM m_package = DEV_PKG_INVALID;
    unsigned m_n_pins = 0;
    std::unique_ptr<DMGR_PAD_INFO> m_pad_info;
    std::unique_ptr<DMGR_PKG_INFO> m_pkg_info;
    std::map<int, DMGR_PAD> m_pads;
};

// The process-wide current device. Not thread-safe: one user at a time.
class DMGR_UTILITY {
public:
    // The current device; null when none was created.
    static DMGR_DEVICE* get_current_device();
    // Makes the part's device, in the part's package, the current device
    // (replacing the one before). False, nothing current, for an unknown part.
    static bool create_device(DEV_PART_ENUM part);
    // Drops the current device.
    static void destroy_device();
    // Whether creating a device also loads its extra device data. Nothing
    // else is loaded so far; the switch is kept for the callers.
    static void set_load_fdi_when_creating_device(bool on);
    static bool get_load_fdi_when_creating_device();
    // Whether the database holds the programming information (pads) of a
    // device.
    static bool device_pgm_basic_info_exist(DEV_DEVICE_ENUM device);
};
