// prog_bytecode: the STAPL byte-code compiler as the programming tools call
// it. It reads a STAPL (JESD71) source, checks it and writes a byte-code
// container (format 2, "JAM" + 0x01) for the byte-code player.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The report of a compilation: empty when the source compiled cleanly.
// Otherwise "error" or "warning", then after the first comma a decimal line
// number and two hexadecimal values (the CRC found and the CRC expected,
// 0 and 0 for other findings), then the text of the finding:
//     "warning,42,1A2B,3C4D,<file>(42): CRC statement ..."
// A CRC finding (wrong or missing CRC statement) is a warning: the output
// is still written and the call returns 0. Any error returns non-zero and
// writes nothing.

// Compiles the STAPL file into a byte-code file. compress: store Boolean
// arrays with initial data compressed. An output name ending in ".gz" is
// written gzip-compressed. The output appears only when complete (written
// to a temporary file beside it and renamed). 0 on success; otherwise a
// non-zero code and the reason in message (when given). Code 4: the output
// could not be created or written; errno then holds the system's reason.
int jbc2_compile(const char* stapl_file, const char* output_file, int reserved_a, int compress, int reserved_b,
                 std::string* message);

// The same compilation from text in memory to a byte image. file_name only
// names the source in the report.
int jbc2_compile_text(const std::string& source, const std::string& file_name, bool compress,
                      std::vector<std::uint8_t>* image, std::string* report);

// The same with array data given beside the source: an "@" literal without
// characters stands for the next entry of given as a compressed stream, a "$"
// literal without characters for it as the array's bytes (element 0 in bit 0
// of the first byte), in source order (the entry is moved out of the list);
// one beyond the list is an error.
int jbc2_compile_text(const std::string& source, const std::string& file_name, bool compress,
                      std::vector<std::uint8_t>* image, std::string* report,
                      std::vector<std::vector<std::uint8_t>>* given);

// The compilation of text in memory (given as above, or null) into a
// byte-code file, written as jbc2_compile writes it. file_name only names
// the source in the report. With owner_only the file is written owner-only
// (0600): a program that carries keys.
int jbc2_compile_to_file(const std::string& source, const std::string& file_name, const char* output_file,
                         bool compress, std::vector<std::vector<std::uint8_t>>* given, std::string* message,
                         bool owner_only = false);

// CRC-16/X-25 (reflected 0x8408, start 0xFFFF, complemented) of the bytes:
// the CRC of STAPL CRC statements and of byte-code containers.
std::uint16_t jbc2_crc16(const std::uint8_t* data, std::size_t size);
