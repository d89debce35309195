// Control data of devices: boundary-scan layouts that the device database
// proper does not hold, and the family control data of frame-bits-generator
// devices.
//
// The data come from "ctrl_bsr.json" of the device database folder
// (gen_get_device_db_fullpath):
//   {"devices": [{"name": "TEV7AE48", "polarity": 0,
//                 "cells": [{"pin": "IO1", "editable": true}, ...]}]}
// Cell i of a device is entry i of its "cells" list.
#pragma once

#include <cstdint>
#include <map>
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

struct NPCF_INFO;
struct NPCF_DEVICE_INFO;

class NPCF_DATA_SERVER {
public:
    // The control data of the family programming-data name (any case) from
    // "ctrl_family.json" (layout below): a new record the caller deletes, or
    // null when the data are missing, malformed or do not name the family.
    // The flags select nothing and are kept for the callers.
    static NPCF_INFO* brenmor_get_npcf_info(const std::string& family_pcf, bool = false, bool = false, bool = true);

    // The control data of one device (programming-data name, any case) from
    // "ctrl_device.json" (layout below): a new record the caller deletes, or
    // null when the data are missing, malformed or do not name the device.
    static NPCF_DEVICE_INFO* brenmor_get_npcf_device_info(const std::string& device_pcf);

    // Fills bsr with the layout of the named device (any case). False, bsr
    // emptied, when the control data are missing, unreadable, malformed or
    // do not name the device.
    static bool read_jtag_bsr(const std::string& device_name, DIZ_IVO_JTAG_BSR& bsr);
};

// ---------------------------------------------------------------------------
// Family control data of frame-bits-generator devices, from
// "ctrl_family.json" of the device database folder:
//   {"families": [{"name": "holdwen", "cb_data_width": 32,
//     "blocks": [{"type": 22, "length": 4, "flag": false},
//                {"type": 33, "length": 16, "dyn_data": [{"type": 10,
//                  "xflip": true, "total_option_bits_count": 512,
//                  "ob_datas": [{"type": 44, "bit_index": 0,
//                                "bit_offset": 0, "count": 32}, ...]}]},
//                {"type": 37, "length": 8, "frame_words": [0, 0, 524319],
//                 "first_frame_words": [0, 0, 0, 0, 0, 524288],
//                 "crc_word": true, "write_last_frame_words": 2}]}]}
// ---------------------------------------------------------------------------

// Option types of the generator's option bits; NPCF_OB_DATA_MAX is "none".
using NPCF_OB_DATA_TYPE = unsigned;
inline constexpr NPCF_OB_DATA_TYPE NPCF_OB_DATA_MAX = 451;

// One option of the option-bits block: its logical bits are bit_index +
// bit_offset + j for j < count.
struct NPCF_OB_DATA {
    NPCF_OB_DATA_TYPE type = NPCF_OB_DATA_MAX;
    unsigned bit_index = 0;
    unsigned bit_offset = 0;
    unsigned count = 0;
};

// A dynamic-data entry of a block; type 10 describes the option bits.
struct NPCF_DYN_DATA {
    unsigned type = 0;
    bool xflip = false;
    unsigned total_option_bits_count = 0;
    std::vector<NPCF_OB_DATA> ob_datas;

    unsigned get_type() const { return type; }
    bool get_xflip() const { return xflip; }
    unsigned get_total_option_bits_count() const { return total_option_bits_count; }
    const std::vector<NPCF_OB_DATA>* get_ob_datas() const { return &ob_datas; }
};

// One block of the family's configuration stream.
struct NPCF_BLOCK {
    unsigned type = 0;
    unsigned length = 0;  // control-block words
    bool flag = false;    // the block carries one extra word
    std::vector<NPCF_DYN_DATA> dyn_list;
    // Design blocks: the 32-bit words in front of every frame's data (the
    // first frame takes first_frame_words when there are any), e.g. the
    // lead words and the segment-layout word of K4 frames.
    std::vector<uint32_t> frame_words, first_frame_words;
    // Design blocks: each frame's CRC-16 takes a whole 32-bit word (upper
    // half 0), so that frames stay word-aligned.
    bool crc_word = false;
    // CRAM blocks: the words of the write-last-frame block that closes the
    // block after its last frame (0: none; layout in prog_bitsgen.h).
    unsigned write_last_frame_words = 0;

    unsigned get_type() const { return type; }
    unsigned get_length() const { return length; }
    bool get_flag() const { return flag; }
    const std::vector<NPCF_DYN_DATA>* get_dyn_list() const { return &dyn_list; }
};

// The control data of one family.
struct NPCF_INFO {
    std::string name;
    unsigned cb_data_width = 0;
    std::vector<NPCF_BLOCK> blocks;

    unsigned get_cb_data_width() const { return cb_data_width; }
    const std::vector<NPCF_BLOCK>* get_block_list() const { return &blocks; }
};

// ---------------------------------------------------------------------------
// Device control data (frame geometry of control-file-described devices),
// from "ctrl_device.json" of the device database folder:
//   {"devices": [{"name": "tev7ae48", "consts": {"5": 4, "6": 8, "54": true},
//     "args": [{"id": 13, "width": 4, "values": [[0, 1, -1, 2]]}, ...]}]}
// Constants are unsigned 32-bit numbers or booleans. An argument holds one
// or more arrays of exactly "width" values; a value is an unsigned 32-bit
// number or -1, kept as NPCF_ARG_NONE.
// ---------------------------------------------------------------------------
inline constexpr uint32_t NPCF_ARG_NONE = 0xFFFFFFFFu;

struct NPCF_ARGUMENT {
    unsigned id = 0;
    unsigned width = 0;
    std::vector<std::vector<uint32_t>> values;
};
using NPCF_ARG_LIST = std::vector<NPCF_ARGUMENT>;

struct NPCF_DEVICE_INFO {
    std::string name;
    std::map<unsigned, uint32_t> consts;  // booleans are 0 and 1
    NPCF_ARG_LIST args;

    // The constant's value; 0 (false) when the device has no such constant.
    uint32_t get_const_uint(unsigned id) const;
    bool get_const_boolean(unsigned id) const { return get_const_uint(id) != 0; }
    // The argument list (never null once read).
    const NPCF_ARG_LIST* get_arg_list() const { return &args; }
};

// Enumerations of the control data whose values have names.
inline constexpr unsigned NPCF_ENUM_TYPE_BLOCK = 2;     // block types (96 names)
inline constexpr unsigned NPCF_ENUM_TYPE_DYN_DATA = 3;  // dynamic-data types (36 names)
inline constexpr unsigned NPCF_ENUM_TYPE_OB_DATA = 4;   // option-bit fields (451 names)
inline constexpr unsigned NPCF_DYN_DATA_OPTION_BITS = 10;

class NPCF_COMMON {
public:
    // The MLAB RAM freeze mask of a device: one byte per CRAM byte of the
    // image (a new[] buffer the caller frees). The control data here mark
    // no MLAB RAM bits, so every byte is 0.
    static uint8_t* get_mlab_ram_freeze_mask(const std::string& device_pcf, const uint8_t* cram, uint64_t n_bits);
};

class NPCF_MANAGER {
public:
    // The name of a value of an enumeration: true with the name when the
    // value is one of the enumeration's (index 0, the empty name, included),
    // else false. The last argument is kept for the callers.
    static bool check_type_enum_supported(unsigned enum_type, unsigned value, std::string* name, void* = nullptr);
    // The value of a name (compared exactly), or the enumeration's size when
    // the name is none of its values (the empty name is value 0).
    static unsigned find_type_enum(unsigned enum_type, const std::string& name);

    // The argument with the id among the first max_search entries of the
    // list (null list allowed), or null.
    static const NPCF_ARGUMENT* search_argument_from_list(unsigned id, const NPCF_ARG_LIST* list, unsigned max_search);
    // The argument's arrays and their width: false (both emptied) for a null
    // argument.
    static bool get_uint_arg_list(const NPCF_ARGUMENT* arg, std::vector<std::vector<uint32_t>>& arrays,
                                  unsigned& width);
};
