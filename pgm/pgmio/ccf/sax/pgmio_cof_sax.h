// The entry of the XML reader module (libpgm_xml) behind PGMIO_CCF::read_cof,
// found by name through xml_reader_entry (core_xml.h).
#pragma once

#include "core_fileio.h"

class PGMIO_CCF;

// "pgmio_xml_read_cof": PGMIO_CCF::read_cof once the module is loaded.
using PGMIO_READ_COF = bool (*)(FIO_PATH path, PGMIO_CCF* job, bool* nand, bool mark_cvp);
