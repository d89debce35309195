// The phase objects of engage over the engine's own algorithms: the JTAG
// SRAM configuration, the unified algorithm and the byte-code player, each
// behind the step interface that engage drives.
#pragma once

#include <memory>

#include "pgme_phase.h"

std::unique_ptr<PGME_PHASE_ALGORITHM> pgme_create_sram_phase(const PGME_PHASE_ARGS& args);
std::unique_ptr<PGME_PHASE_ALGORITHM> pgme_create_unified_phase(const PGME_PHASE_ARGS& args);
std::unique_ptr<PGME_PHASE_ALGORITHM> pgme_create_byte_code_phase(const PGME_PHASE_ARGS& args);
