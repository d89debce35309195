// Compression for the decompression FIFO of a device: groups of W chunks of
// W bits, each group led by a W-bit header whose bit i tells whether chunk i
// is stored (1) or was all zero and dropped (0). Bits are least significant
// first in every byte, like the images they come from.
#pragma once

#include <cstdint>

class PGMIO_BITFIELD;

// Compresses the main array of source from start_offset (a multiple of 8; the
// bits before it are copied unchanged) with chunk width chunk_width.
// alignment 0 is the plain variant; otherwise just enough zero chunks are
// stored to make the compressed size a multiple of alignment bits (and
// compress_early drops the early zero chunks rather than the late ones).
// last_group compresses the final group like the others; no_overflow ends
// the data with a group that stores only the chunks the data still have.
//
// *result is a new image named "Programmer" (the caller deletes it) holding
// the compressed bits; when compression does not make the data smaller it
// holds an unchanged copy of the data instead (the caller compares bit
// sizes). The same copy comes back when the aligned variant finds too few
// zero chunks to reach the alignment. *last_group_bits receives the number
// of source bits of the final group (16 for the aligned variant). Misuse
// (a zero or too wide chunk, an offset off a byte) is an internal error.
bool pgmio_compress_for_decompression_fifo(const PGMIO_BITFIELD* source, uint32_t start_offset, PGMIO_BITFIELD** result,
                                           uint32_t* last_group_bits, uint32_t chunk_width, uint32_t alignment,
                                           bool compress_early, bool last_group, bool no_overflow);

// The aligned variant into out (zero filled, at least twice the source's
// bytes; the bits before start_offset are the caller's): the output size in
// bits, start_offset included, or 0 when the data have too few zero chunks
// to reach the alignment.
uint64_t pgmio_compress_nibbles_aligned(const PGMIO_BITFIELD* source, uint32_t start_offset, uint8_t* out,
                                        uint32_t chunk_width, uint32_t alignment, bool compress_early);
