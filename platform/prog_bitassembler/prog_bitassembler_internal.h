// Shared between the sources of the assembler.
#pragma once

#include <string>

#include "prog_bitassembler.h"

// The design text of an open reader (what the phases are built from);
// false for an unknown or null reader.
bool bitasm_reader_design(void* reader, std::string& design);
// Appends a call to the firmware-call record.
void bitasm_record_call(BITASM_FIRMWARE_CALL call);
