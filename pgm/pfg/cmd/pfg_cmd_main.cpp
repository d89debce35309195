// brenmor_imggen: generates programming files (see pfg_cmd.h).
#include "core_messages.h"
#include "pfg_cmd.h"

int main(int argc, char** argv)
{
    msg_set_stack_size(0);
    return msg_exe_main(argc, argv, pfg_exe_callback);
}
