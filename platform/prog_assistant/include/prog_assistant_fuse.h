// The fuse database of a device family: its fuse banks and, per bank, the
// fuse parameters with their place, width and kind. Read from
// "fuse_db.json" of the device database folder.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pgm_common_xml_enum.h"

// One fuse parameter of a bank.
struct FUSE_INFO {
    uint32_t row = 0;       // database row of the parameter's first bit
    uint32_t column = 0;    // bit within that row where it starts
    uint32_t bit_size = 0;  // 0: the name is not a parameter of the family
    PGM_COMMON_XML_ENUM type = PGM_XML_ENUM__INVALID__;
    std::string id;
    std::string param_name;
    uint8_t read_only = 0;
    uint8_t hidden = 0;
    uint8_t write_ctrl = 0;
    uint8_t hex_input = 0;
};

// One fuse bank and its parameters in database order.
struct FUSE_BANK_INFO {
    uint32_t bank = 0;
    uint32_t start_row = 0;
    uint32_t row_count = 0;
    std::vector<FUSE_INFO> fuses;
};

class FUSE_DB_ASSISTANT {
public:
    // The database of the family programming-data name; folder: where
    // "fuse_db.json" lies (empty: the device database folder). A family the
    // file does not list, or a file that cannot be used (reported once per
    // file), gives a database without a bank list.
    FUSE_DB_ASSISTANT(const std::string& family_pcf, const std::string& folder);
    ~FUSE_DB_ASSISTANT();
    FUSE_DB_ASSISTANT(const FUSE_DB_ASSISTANT&) = delete;
    FUSE_DB_ASSISTANT& operator=(const FUSE_DB_ASSISTANT&) = delete;

    // The banks in database order; null when the family has no bank list.
    const std::vector<FUSE_BANK_INFO>* get_fuse_bank_info_vec() const;
    // The parameters of a bank id (first bank of the id); null when none.
    const std::vector<FUSE_INFO>* get_fuse_info_vec(uint32_t bank) const;
    // The parameter of a name and its bank id; an entry of bit size 0 (bank
    // untouched) when the name is not a parameter of the family.
    FUSE_INFO get_fuse_info(const std::string& param_name, uint32_t& bank) const;

    // Forgets the files read so far (databases already open keep theirs).
    static void reset();

private:
    std::shared_ptr<const std::vector<FUSE_BANK_INFO>> m_banks;  // null: no bank list
};
