// brenmor_convert: converts programming files (see bcpg_cmd.h).
#include "bcpg_cmd.h"
#include "core_messages.h"

int main(int argc, char** argv)
{
    msg_set_stack_size(0);
    return msg_exe_main(argc, argv, bcpg_main_callback);
}
