/*
 * Passes the arguments, without the program name, to jtagsetup_run.
 */
#include <iostream>

#include "jtagsetup.h"

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    return jtagsetup_run(args, std::cout, std::cerr);
}
