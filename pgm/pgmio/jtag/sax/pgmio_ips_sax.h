// The entry of the XML reader module (libpgm_xml) behind pgmio_read_ips_file,
// found by name through xml_reader_entry (core_xml.h).
#pragma once

#include "core_fileio.h"

class PGM_CHAIN_ELEMENT;

// "pgmio_xml_read_ips_file": pgmio_read_ips_file once the module is loaded.
using PGMIO_READ_IPS_FILE = bool (*)(PGM_CHAIN_ELEMENT* element, const FIO_PATH& path);
