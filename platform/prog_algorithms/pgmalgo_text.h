// Text-generating algorithm objects (STAPL procedures and SVF statements).
#pragma once

#include "prog_algorithms.h"

// Fills in the object and action names a database line leaves out: the
// object is named by its procedure in upper case; the action is the key's
// operation, "CONFIGURE" for the programming of a configuration or a
// partial-reconfiguration image.
void pgmalgo_default_names(const std::string& key, PGMALGO_DB_INFO& info);

// The object of a key for API type 1 (STAPL) or 2 (SVF), writing to stream
// (a std::ostream).
PGMALGO* pgmalgo_create_text_object(const std::string& key, const PGMALGO_DB_INFO& info, PGMALGO_ELEMENT_LIST* elements,
                                    uint32_t index, PGMALGO_ENGINE_TYPE type, int api_type, void* stream);

// The fuse-bank writes of a fuse programming: for each bank of the element
// that gets any, its bank, start row, row count and one word a row (the bits
// of the banks' write masks and the fuses of the element's fuse details);
// false when the device has no place for a requested fuse.
bool pgmalgo_fuse_bank_writes(PGMALGO_ELEMENT& e, std::vector<std::vector<uint32_t>>& writes);

// The fuse bank that takes the key data of a key or certificate programming.
inline constexpr uint32_t PGMALGO_KEY_BANK = 0x10;

// The fuse-bank write of a key or certificate programming: bank
// PGMALGO_KEY_BANK, row 0, the row count and the element's key data, one
// word a row (four bytes, the first the least significant); false when the
// element has no key data.
bool pgmalgo_key_bank_write(const PGMALGO_ELEMENT& e, std::vector<uint32_t>& write);

struct PGMALGO_SCRIPT;
// The test script of a name; false when none is set.
bool pgmalgo_find_script(const std::string& name, PGMALGO_SCRIPT& script);
