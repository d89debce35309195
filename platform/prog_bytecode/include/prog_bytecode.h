// prog_bytecode: the STAPL byte-code compiler as the programming tools call
// it. This build carries no compiler: every compilation is refused with a
// message, and the output file is not written.
#pragma once

#include <string>

// Compiles the STAPL file into a byte-code file. 0 on success; otherwise a
// non-zero code and the reason in message (when given).
int jbc2_compile(const char* stapl_file, const char* output_file, int flags, int reserved_a, int reserved_b,
                 std::string* message);
