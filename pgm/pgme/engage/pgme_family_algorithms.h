// The declared flash-loader and device-family algorithm classes that engage
// and the flash-naming members drive, one home each.
#pragma once

#include <string>

#include "pgme_brevako_algorithm.h"
#include "pgme_brv_dreskan_algorithm.h"
#include "pgme_cpld_algorithm.h"
#include "pgme_dreskan_algorithm.h"
#include "pgme_ekp_algorithm.h"
#include "pgme_keldravonn_algorithm.h"
#include "pgme_krd1_algorithm.h"
#include "pgme_npfl_algorithm.h"
#include "pgme_pfl_algorithm.h"
#include "pgme_qpfl_algorithm.h"
#include "pgme_sfl_algorithm.h"
#include "pgme_tx7ae_algorithm.h"
#include "pgme_tx7s_algorithm.h"

// Steps 2 to 4 of the serial configuration-flash naming, after the loader
// read the flash: the legacy table (under pgme_sfl_legacy_auto_detect_flow),
// then the family flash database by the flash identifier, which also sets
// the element's use of that database.
std::string pgme_resolve_jic_name(std::string name, unsigned silicon_id, unsigned flash_id, PGM_CHAIN_ELEMENT* element);
