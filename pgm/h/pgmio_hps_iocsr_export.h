// The HPS I/O configuration file: the processor system's I/O configuration
// (IOCSR) bits cut into segments, with the device name and a layout word, in
// the packet form of the packet container (own header and terminator).
//
// Layout (little-endian): 6 bytes kind text ("HIOF", zero padded), u32 flag
// word 1, packets (u16 tag, u32 length, payload): 2 device name + NUL,
// 39 layout word, 40 one per segment; then u16 8, two zero bytes and the
// u16 complement of the CRC-16/X-25 of every byte before it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class FIO_PATH;

// One segment.
struct HPS_IOCSR_INFO {
    std::uint32_t index = 0;        // table position of the segment's first entry
    std::uint32_t size = 0;         // data bits
    std::uint32_t total_byte = 0;   // bytes in the file: ceil(size / 8) rounded up to the alignment
    std::uint32_t start_index = 0;  // first IOCSR bit
    std::uint32_t block = 0;        // table entries merged into the segment
    // ceil(size / 8) bytes, bit k of the segment at bit k % 8 of byte k / 8.
    std::unique_ptr<std::uint8_t[]> data;

    std::uint32_t data_bytes() const { return (size + 7) / 8; }
};

// Layout word: bits 0..3 alignment in bytes, 4..11 the field count of a
// segment packet, 12..19 the segment count.
constexpr std::uint32_t pgmio_hps_iocsr_layout_word(std::uint32_t alignment, std::uint32_t n_fields,
                                                    std::uint32_t n_segments)
{
    return (alignment & 0xFu) | ((n_fields & 0xFFu) << 4) | ((n_segments & 0xFFu) << 12);
}

class PGMIO_HPS_IOCSR_WRITER {
public:
    PGMIO_HPS_IOCSR_WRITER() = default;
    virtual ~PGMIO_HPS_IOCSR_WRITER() = default;

    // Writes the file (the path's extension must be that of the HPS I/O
    // configuration file type: internal error otherwise). A failed open or
    // write posts EPGMIO_FILE_IO_ERROR and leaves no partial file.
    bool write_file(const FIO_PATH& path, const std::string& device_name, const std::vector<HPS_IOCSR_INFO*>& list,
                    std::uint32_t layout_word);
    // Reads a file. With all three outputs null it prints its report to
    // standard output; otherwise info_list and *info_list must be given and
    // one new record per segment is appended (the caller deletes them, also
    // after a failure). A missing or foreign file posts EPGMIO_FILE_IO_ERROR,
    // damaged content (also a wrong stored CRC) EPGMIO_CRC_ERROR.
    bool read_file(const FIO_PATH& path, std::vector<HPS_IOCSR_INFO*>** info_list, std::string* device_name,
                   unsigned long* layout_word);
};
