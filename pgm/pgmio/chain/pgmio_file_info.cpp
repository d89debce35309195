// The file-information lines of a loaded programming file.
#include "pgmio_file_info_export.h"

#include <cstdio>

#include "pgmio_chain_element_export.h"

// Prints the path and the values asked of the loaded element to standard output, with labels
// right-aligned in 20 columns and hex values zero-padded, so that a CRC of 0x2F shows as 0x002F.
void pgmio_print_file_info(PGM_CHAIN_ELEMENT& element, const FIO_PATH& path)
{
    std::printf("%20s: %s\n", "File", path.fullpath().c_str());
    std::printf("%20s: 0x%04X\n", "File CRC", static_cast<unsigned>(element.get_file_crc()));
    std::printf("%20s: %s\n", "Creator", element.get_file_creator().c_str());
    std::printf("%20s: %s\n", "Comment", element.get_file_comment().c_str());
    std::printf("%20s: %s\n", "Device", element.get_user_display_name().c_str());
    std::printf("%20s: 0x%08X\n", "Data checksum", static_cast<unsigned>(element.get_checksum(true)));
    std::printf("%20s: 0x%08X\n", "JTAG usercode", static_cast<unsigned>(element.get_usercode()));
}
