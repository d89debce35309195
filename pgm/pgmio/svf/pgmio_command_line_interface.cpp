// The vector-file entry point of the console programs.
#include <memory>

#include "core_fileio.h"
#include "pgmio_cmd_ln_interface_export.h"
#include "pgmio_jam_export.h"
#include "pgmio_support.h"
#include "pgmio_svf_export.h"

namespace {
const char* const SOURCE_COMMAND_LINE_INTERFACE = "pgm/pgmio/pgmio_command_line_interface";
}

// Hands the chain to the JAM writer and returns its result; this overload takes neither frequency
// nor voltage.
bool PGMIO_CMD_LN_INTERFACE::create_output_file(std::vector<PGM_CHAIN_ELEMENT*>* chain, const FIO_PATH& output)
{
    PGMIO_JAM writer;
    return writer.create_output_file(chain, output, false);
}

// Makes an SVF writer for one operation and one voltage. The voltage must match a text exactly,
// lower-case v included, or the internal error is raised.
bool PGMIO_CMD_LN_INTERFACE::create_output_file(std::vector<PGM_CHAIN_ELEMENT*>* chain, std::string frequency,
                                                std::string voltage, const FIO_PATH& output, bool blank_check,
                                                unsigned flags)
{
    SVFE_PROG_VOLTAGE code = SVFE_PROG_VOLTAGE_3_3V;
    if (voltage == "3.3v")
        code = SVFE_PROG_VOLTAGE_3_3V;
    else if (voltage == "1.8v")
        code = SVFE_PROG_VOLTAGE_1_8V;
    else if (voltage == "5.0v")
        code = SVFE_PROG_VOLTAGE_5_0V;
    else
        pgmio_internal_error("Invalid programming voltage", SOURCE_COMMAND_LINE_INTERFACE, __LINE__);
    // Only the bit of value 2 is read from the flags; it selects verifying.
    const SVFE_OPERATION operation = (flags & 2u) != 0 ? SVFE_OP_VERIFY : SVFE_OP_PROGRAM;
    // 10000 is the writer's starting TCK frequency in hertz; the requested one goes along as text
    // below.
    auto writer = std::make_unique<PGMIO_SVF>(operation, blank_check, 10000, code, false);
    return writer->create_output_file(chain, frequency, output);
}
