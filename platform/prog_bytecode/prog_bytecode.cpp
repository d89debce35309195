#include "prog_bytecode.h"

int jbc2_compile(const char* /*stapl_file*/, const char* /*output_file*/, int /*flags*/, int /*reserved_a*/,
                 int /*reserved_b*/, std::string* message)
{
    if (message != nullptr) *message = "the STAPL byte-code compiler is not available in this build";
    return 1;
}
