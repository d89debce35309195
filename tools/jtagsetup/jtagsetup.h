// The JTAG hardware set-up tool:
//   jtagsetup --listhardware     the cables of the JTAG server, one a line
//   jtagsetup --cable "<cable>"  the devices of that cable's chain
// The cable text is "name", "name [port]" or "name on server [port]".
#pragma once

#include <ostream>
#include <string>
#include <vector>

// Runs the tool on its arguments (without the program name); the exit code:
// 0 done, 1 the server or the cable failed, 2 a bad command line.
int jtagsetup_run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
