// I/O pin state (IPS) files: the ISP clamp settings of one device's
// boundary-scan register saved as XML. The SAX2 handler that applies such a
// file to a register lives in the XML reader module (sax/pgmio_bsr_doc.h), so
// that progio itself never sees the XML library.
//
// File form (one line each, attribute values XML-escaped):
//   <?xml version="1.0" encoding="US-ASCII" standalone="yes"?>
//   <ips version="2.0" default_value="Z">
//   \t<device name="TEVV620"/>
//   \t<bsr_cell pin_name="A1" user_name="reset_n" value="1" locked="0"/>
//   </ips>
// Cells named "NC" are not written. locked="1" marks a cell the user may not
// change.
#pragma once

#include <string>

#include "core_fileio.h"

class PGM_CHAIN_ELEMENT;
class PGM_JTAG_BSR;

// Writes the register as an I/O pin state file for the named device (the
// chain element's write_ips_file). The register must exist (internal error).
// The file is written beside the target and renamed onto it when complete;
// false, with EPGMIO_FILE_IO_ERROR posted, when it cannot be written.
bool pgmio_write_ips_file(const PGM_JTAG_BSR* jtag_bsr, const std::string& device_name, const FIO_PATH& path);

// Applies an I/O pin state file to the element's register (the chain
// element's read_ips_file). True without reading when the element has no
// register; false, with the problem posted, when the file cannot be read or
// applied in full, or names another device. The element must have a device.
bool pgmio_read_ips_file(PGM_CHAIN_ELEMENT* element, const FIO_PATH& path);
