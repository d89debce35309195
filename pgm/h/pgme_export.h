// The engine's plain exported functions for callers without a programmer
// object of their own: programming one device of a cable's chain, and the
// engineering-sample test of a chain.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "jtag_link.h"

class PGM_CHAIN_ELEMENT;

// Programs the device at position (0-based, in the order the JTAG server
// reports the chain) of the cable with the persistent id, with a programming
// file: a path (image_length 0) or a programming object image of
// image_length bytes held in memory. Every other device is identified and
// left alone. child_mask -1: none; bit 31 set programs only the children.
// status goes to engage. True when the run succeeded.
bool pgme_program_device_in_chain(int hardware_id, unsigned position, const char* file, size_t image_length,
                                  uint32_t* progress_meter, int child_mask, uint32_t* status);
// The same with child mask -1 and no status; the result is also stored
// through *result (when not null).
bool pgme_export_program_device_in_chain(int hardware_id, unsigned position, const char* file, size_t image_length,
                                         uint32_t* progress_meter, bool* result);
// Recognises the engineering sample of the devices of die type 987 in the
// chain and renames their elements ("kr1k10", shown as "KR1K10-ES"). True
// when every JTAG operation of the test succeeded.
bool pgme_check_for_p1_device(PJI_CHAIN* chain, std::vector<PGM_CHAIN_ELEMENT*>* elements);
