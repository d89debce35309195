// Outside signing programs run on the bytes of a bitstream: one entry of the
// bitstream update-script runner (the program and its arguments as fields).
#include "pgmio_conversion_writer_export.h"
#include "pgmio_update_script_export.h"

bool pgmio_run_signing_command(PGMIO_BV_LIST& list, const std::vector<std::string>& command, const std::string& action)
{
    return pgmio_run_update_script_fields(&list, {command}, action);
}
