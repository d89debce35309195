// Reading BSDL (IEEE 1149.1 Boundary Scan Description Language) files: the
// entity name, the instruction-register length and the IDCODE with its mask
// of significant bits. A device read this way is defined as a user-defined
// device in the JTAG server and in the device index.
#pragma once

#include <cstdint>
#include <string>

#include "core_fileio.h"

class PGMIO_BSDL {
public:
    // Result codes of parsing_bsdl.
    enum RESULT : unsigned {
        RESULT_DEFINED = 0,          // defined (or "MULTIPLE" already defined)
        RESULT_NAME_TAKEN = 1,       // a maker's device, "UFM"/"CFM", or a user device already
        RESULT_BAD_IR_LENGTH = 2,    // instruction length outside 2..255
        RESULT_INCOMPLETE_FILE = 3,  // no ENTITY or no INSTRUCTION_LENGTH (or no file)
        RESULT_SERVER_REFUSED = 4    // the JTAG server refused; see get_pji_error
    };

    PGMIO_BSDL() = default;
    PGMIO_BSDL(const PGMIO_BSDL&) = default;
    PGMIO_BSDL& operator=(const PGMIO_BSDL&) = default;
    virtual ~PGMIO_BSDL() = default;

    // Reads the file and, when the entity and the instruction length were
    // found, defines the device. Returns the result code (kept as well).
    // Posts nothing.
    unsigned parsing_bsdl(FIO_PATH path);
    // Defines the device from the fields read; sets the result code.
    void bsdl_add_device_database();
    // True for a name the device index knows as one of the maker's devices,
    // and for exactly "UFM" or "CFM".
    static bool pgmio_is_pembry_device_name(const std::string& name);

    const std::string& get_device_name() const { return m_device_name; }
    uint32_t get_IR_length() const { return m_ir_length; }
    uint32_t get_JTAG_ID() const { return m_jtag_id; }
    uint32_t get_Mask() const { return m_mask; }
    uint32_t get_pji_error() const { return m_pji_error; }
    bool get_allow_none() const { return m_allow_none; }
    uint32_t get_result_code() const { return m_result_code; }

private:
    FIO_PATH m_bsdl_path;
    std::string m_device_name;
    uint32_t m_ir_length = 0;
    uint32_t m_jtag_id = 0;
    uint32_t m_mask = 0xFFFFFFFFu;
    uint32_t m_pji_error = 0;
    uint32_t m_result_code = 0;
    bool m_entity_found = false;
    bool m_ir_length_found = false;
    bool m_idcode_found = false;
    bool m_allow_none = true;
};
