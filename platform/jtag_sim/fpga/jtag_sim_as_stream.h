// What an FPGA with the active-serial hold-time issue makes of the stream in
// its serial flash. Such a device must not load a CRAM frame across a 32 MiB
// boundary of the flash; near a boundary its stream repeats the
// write-last-frame block followed by skip frames that carry the device over
// the boundary. The walk reads (all words little endian):
//  - CRAM frames: two zero words, the layout word (its bytes u, o, t, s give
//    the frame's w data words: h = u & 15, v = 64 s + t / 4, b = 4096 (t & 3)
//    + 16 o + u / 16; w = 4 v when h is 0, else the sum over the four
//    segments of v (segment 0) or b, doubled where bit i of h is set), the w
//    data words and a word holding the CRC-16/MODBUS of the data;
//  - the write-last-frame block: the word EC 64 00 00, N, N words and a word
//    holding the CRC-16/MODBUS of the block so far. Followed by AE FB 00 00 it
//    closes the CRAM frames (the load is complete); otherwise it is a repeat;
//  - skip frames: F2 0C 01 00 or 34 AD 00 00, the skip count, two zero bytes
//    and the CRC-16/MODBUS of these ten bytes, then the skipped words.
// The stream is read from its first CRAM frame: the first word-aligned place
// after the erased bytes (0xFF) whose frame checks out (the blocks before the
// frames are not modelled). Compressed streams are not read.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

struct SIM_AS_STREAM {
    bool complete = false;      // the CRAM frames loaded through the closing block
    std::uint64_t frames = 0;   // CRAM frames loaded
    std::uint64_t repeats = 0;  // repeated write-last-frame blocks taken
    std::uint64_t skips = 0;    // skip frames taken
    std::string why;            // what stopped a load that is not complete
};

inline constexpr std::uint64_t SIM_AS_BOUNDARY = 0x2000000;  // 32 MiB

// byte(a): the flash byte at address a (a < size); the erased bytes are
// passed over from address from on.
SIM_AS_STREAM sim_walk_as_stream(const std::function<std::uint8_t(std::uint64_t)>& byte, std::uint64_t size,
                                 std::uint64_t from = 0);
