// core_zlib: whole-buffer compression over zlib.
//
// Both calls take the capacity of dest in *dest_len and, on success, set it
// to the number of bytes written. They never write beyond that capacity and
// return an error instead of throwing:
//   ZLIB_OK (0), ZLIB_BUF_ERROR (dest too small), ZLIB_DATA_ERROR (input is
//   not valid compressed data), ZLIB_MEM_ERROR, ZLIB_ARG_ERROR (bad pointers
//   or sizes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr int ZLIB_OK = 0;
constexpr int ZLIB_ARG_ERROR = -2;
constexpr int ZLIB_DATA_ERROR = -3;
constexpr int ZLIB_MEM_ERROR = -4;
constexpr int ZLIB_BUF_ERROR = -5;

// Compresses src into dest as a zlib stream (level -1 = default, 0..9).
int zlib_compress(void* dest, unsigned long* dest_len, const void* src, unsigned long src_len, int level = -1);
int zlib_compress(void* dest, unsigned int* dest_len, const void* src, unsigned int src_len, int level = -1);
// Inflates a zlib or gzip stream from src into dest.
int zlib_uncompress(void* dest, unsigned long* dest_len, const void* src, unsigned long src_len);
int zlib_uncompress(void* dest, unsigned int* dest_len, const void* src, unsigned int src_len);

// The most bytes zlib_compress can produce for src_len input bytes.
unsigned long zlib_compress_bound(unsigned long src_len);

// Vector forms. zlib_uncompress_vector stops with ZLIB_BUF_ERROR when the
// output would pass max_out bytes.
int zlib_compress_vector(const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out, int level = -1);
int zlib_uncompress_vector(const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out,
                           std::size_t max_out = std::size_t(1) << 32);
