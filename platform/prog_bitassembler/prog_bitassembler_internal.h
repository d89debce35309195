// Shared between the sources of the assembler.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "prog_bitassembler.h"

namespace PB {
struct OPTIONS;
}

// The design text of an open reader (what the phases are built from) and,
// when asked, the configuration scheme the design names (none when it names
// none) and the design's option record (null when it has none); false for
// an unknown or null reader.
bool bitasm_reader_design(void* reader, std::string& design, std::optional<int>* prog_mode = nullptr,
                          std::shared_ptr<const PB::OPTIONS>* options = nullptr);
// Section names of raw binary files and the data types they stand for
// ("CMF" 2, "IO" 3, "CORE" 4, ...): the type of a name (BITASM_DATA_GENERAL
// for any other name) and the name of a type ("" for a type without one).
uint32_t bitasm_section_type(const std::string& name);
std::string bitasm_section_name(uint32_t type);
// The longest device name a file descriptor holds.
constexpr uint32_t BITASM_MAX_OPN_BYTES = 255;
// Appends a call to the firmware-call record.
void bitasm_record_call(BITASM_FIRMWARE_CALL call);
