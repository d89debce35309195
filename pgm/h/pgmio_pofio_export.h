// Reading packet-container files (POF, SOF, MSF, PMSF, JIC, PSM) into a
// programming image with its configuration-flash image and flash mapping,
// its sensitivity map, its partial-reconfiguration mask and its region mask.
//
// A PGMIO_POFIO ties one device and one file kind to the device's packet
// tag list; it is made for one read (or one write) and deleted by its
// creator.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "core_fileio.h"

class DIZ_IVOICE;
class PGMIO_BITFIELD;
class PGMIO_SENSITIVITY_MAP;
class PGMIO_PR_MASK;
class PGMIO_REGION_MASK;

// Which entry of a device's programming-record list a file kind uses: 1
// for SRAM object files of user families 47 and 68 and for programming
// object files of user family 72, else 0. kind is the extension without
// its dot ("sof"), compared case-sensitively.
uint8_t pgmio_pof_select_pcf_tree(uint32_t user_family, const std::string& kind);

class PGMIO_POFIO {
public:
    // device: must have programming records (internal error otherwise).
    // extension: the kind, lower case without the dot ("pof", "sof", ...).
    PGMIO_POFIO(const DIZ_IVOICE* device, const std::string& extension);
    // Whether the device has the programming records a reader of the file kind needs.
    static bool has_records_for(const DIZ_IVOICE* device, const std::string& extension);
    PGMIO_POFIO(const PGMIO_POFIO&) = delete;
    PGMIO_POFIO& operator=(const PGMIO_POFIO&) = delete;
    virtual ~PGMIO_POFIO();

    // Reads the file (plain or gzip-compressed). Each output may be null
    // (not filled); what is filled is new and the caller's to delete. True
    // when the file was read and accepted; on false nothing is handed out
    // and the failure has been posted (EPGMIO_FILE_IO_ERROR when the file
    // cannot be opened, EPGMIO_CRC_ERROR for any damaged or contradicting
    // content).
    bool read_pof(const std::string& path, PGMIO_BITFIELD** image, PGMIO_SENSITIVITY_MAP** sensitivity_map,
                  PGMIO_PR_MASK** pr_mask, PGMIO_REGION_MASK** region_mask);

    // Writes the image as a file of the context's kind (the path's extension
    // becomes the kind text), packets in the order of the device's tag list.
    // device_name names the device of the device list whose records shape
    // the file; a name the list does not hold posts EPGMIO_UNSUPPORTED_DEVICE
    // and writes nothing. Masks and the map may be null unless the tag list
    // needs them (internal error). The file is written beside its target and
    // renamed into place, so a failed write leaves no partial file; the
    // failure posts EPGMIO_FILE_IO_ERROR. On success the summary line (user
    // code, checksum, ratio or PR bitstream id, path) is appended to
    // output_lines when given. Nothing given is changed.
    bool write_pof(const FIO_PATH& path, const PGMIO_BITFIELD* bitfield, const std::string& device_name,
                   const PGMIO_SENSITIVITY_MAP* sensitivity_map, const PGMIO_PR_MASK* pr_mask,
                   const PGMIO_REGION_MASK* region_mask, std::vector<std::string>* output_lines,
                   uint32_t compression_ratio, bool secondary_source, bool compress, uint32_t asc_mode_info);

    const DIZ_IVOICE* get_device() const { return m_device; }
    const std::string& get_extension() const { return m_extension; }
    const std::deque<uint16_t>& get_ptag_list() const { return m_ptag_list; }
    uint32_t get_jtag_user_code_bytes() const { return m_jtag_user_code_bytes; }
    uint8_t get_pcf_tree_index() const { return m_pcf_tree_index; }

private:
    const DIZ_IVOICE* m_device = nullptr;  // not owned
    std::string m_extension;
    uint32_t m_jtag_user_code_bytes = 0;
    std::deque<uint16_t> m_ptag_list;
    uint8_t m_pcf_tree_index = 0;
};

// Whether a path is a regression-test output: always with the setting
// pgmio_chiptest; with pgmio_regtest when its components c-4 and c-3 are
// "brenmor_regtest" and one of the regression families.
bool pgmio_is_regtest_path(const FIO_PATH& path);
