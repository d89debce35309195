// What the chain element's file-information, security and trait members ask
// of the bitstream builder, the bit assembler, the flash pages and the side
// files. The installed set is process-wide. The default set answers the
// option-frame questions through the bitstream builder of the element's
// device, the flash-page questions from the element's own members and the
// root-key file through the side files; tests install their own set.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core_fileio.h"
#include "pgmio_option_enums.h"

class PGM_CHAIN_ELEMENT;
class PGMIO_BIT_VECTOR;
class PGMIO_FLASH_MAPPING;

// One field of the frame-bits generator's option bits: its option type and
// its bits in the option-register bytes.
struct PGMIO_FBGEN_OPTION_BIT {
    uint32_t type = 0;
    uint32_t position = 0;
    uint32_t n_bits = 0;
};

// One child page of an element over all blocks: its flash-map data type and
// start address.
struct PGMIO_CHILD_PAGE {
    uint32_t data_type = 1;
    uint32_t start_address = 0;
};

class PGMIO_CHAIN_SERVICES {
public:
    virtual ~PGMIO_CHAIN_SERVICES() = default;

    // Bit assembler: the CRC, creator and comment of a legacy programming
    // file; what it cannot read stays unchanged.
    virtual void read_legacy_pgm_file(const std::string& path, uint16_t* crc, std::string* creator,
                                      std::string* comment);
    // Bitstream builder: the value of an option field of an option frame;
    // false when the device has no field for the option.
    virtual bool get_option_data(const PGM_CHAIN_ELEMENT& element, const PGMIO_BIT_VECTOR& frame,
                                 PGMIO_PCF_OPTIONS_ENUM option, uint32_t& value);
    // Bitstream builder: the generator option type of a record option; 451
    // when there is none.
    virtual uint32_t pcf_option_to_fbgen_option(PGMIO_PCF_OPTIONS_ENUM option);
    // Bitstream builder: the generator's option-bit fields of the device.
    virtual bool get_fbgen_option_bits(const PGM_CHAIN_ELEMENT& element, std::vector<PGMIO_FBGEN_OPTION_BIT>& bits);
    // Bitstream builder: writes the value's bits into the generator option's
    // places of an option frame; n_bits receives the number written.
    virtual bool modify_fbgen_option_frame(const PGM_CHAIN_ELEMENT& element, PGMIO_BIT_VECTOR& frame, uint32_t option,
                                           const uint8_t* value, uint32_t n_bytes, uint32_t& n_bits);
    // Bitstream builder: the CRC-32 of a signing-key file's fuse information
    // (0 when the file has none).
    virtual uint32_t calculate_bky_crc(const FIO_PATH& path);
    // Flash pages: the element's children over all blocks, in child order.
    virtual bool get_child_pages(const PGM_CHAIN_ELEMENT& element, std::vector<PGMIO_CHILD_PAGE>& pages);
    // Child flash devices: the display name of a child of the element.
    virtual bool get_child_user_display_name(const PGM_CHAIN_ELEMENT& element, uint32_t child, std::string& name);
    // Flash pages: the NAND reserved-block record of a flash mapping (start,
    // size; the result is its in-use flag).
    virtual bool get_nrb_info(const PGM_CHAIN_ELEMENT& element, const PGMIO_FLASH_MAPPING& mapping, uint32_t& start,
                              uint32_t& size);
    // Processor-system I/O: whether the element's device (or its SRAM object
    // file) supports processor-system I/O configuration files.
    virtual bool support_hps_iocsr(const PGM_CHAIN_ELEMENT& element);
    // Side files: a temporary file holding the design root key of the
    // element's SRAM object file; empty when it holds none.
    virtual std::string write_design_root_key_temp_file(const PGM_CHAIN_ELEMENT& element);
};

// The installed set (the default set when none is installed).
PGMIO_CHAIN_SERVICES& pgmio_chain_services();
// Installs a set (null restores the default); returns the previous one.
PGMIO_CHAIN_SERVICES* pgmio_chain_set_services(PGMIO_CHAIN_SERVICES* services);
