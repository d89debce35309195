// core_messages: how many errors the process has posted (kept apart from
// core_messages.h, which almost every source reads).
#pragma once

// How many errors were posted in this process so far (through the console or
// a sink), one-answer prompts (MSG_O, refusals the user acknowledges)
// included: the console frame tells a run that failed with a message from
// one that failed without.
unsigned msg_posted_error_count();
