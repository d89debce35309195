// brenmor_program: programs, verifies, blank-checks, erases and examines the
// devices of a chain over a download cable (see bpgm_cmd.h).
#include "bpgm_cmd.h"
#include "core_messages.h"

int main(int argc, char** argv)
{
    msg_set_stack_size(0);
    return msg_exe_main(argc, argv, bpgm_main_callback);
}
