// The console's own output of messages, for sinks that only watch the
// messages (a progress line that is cleared before a message is shown) and
// pass them on as the console would write them without a sink.
#pragma once

#include "core_messages.h"

// Writes a message as the console does without a sink.
void msg_post_to_console(const MSG_BASE& msg);
// Asks a prompt on the console as without a sink; returns the answer.
int msg_prompt_on_console(const MSG_BASE& msg, int default_answer);
