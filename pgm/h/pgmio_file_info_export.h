// The seven lines of file information that the console programs print for a
// loaded programming file (-i): path, file CRC, creator, comment, device,
// data checksum and JTAG user code.
#pragma once

#include "core_fileio.h"

class PGM_CHAIN_ELEMENT;

void pgmio_print_file_info(PGM_CHAIN_ELEMENT& element, const FIO_PATH& path);
