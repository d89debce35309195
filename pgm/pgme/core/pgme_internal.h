// Helpers shared by the engine's sources.
#pragma once

#include <memory>

#include "core_messages.h"
#include "pgme_msg.h"

// Posts a message made by a builder and deletes it.
template <class MSG>
void pgme_post(MSG* msg)
{
    std::unique_ptr<MSG> owned(msg);
    owned->post();
}

// Shows a prompt made by a builder and deletes it.
template <class MSG>
void pgme_prompt(MSG* msg)
{
    std::unique_ptr<MSG> owned(msg);
    owned->prompt();
}

// An internal error of the engine, reported with the condition text, when
// cond is false; source is the source tag ("pgm/pgme/pgme_engine").
#define PGME_CHECK(cond, text, source)                                                    \
    do {                                                                                  \
        if (!(cond)) MSG_INTERNAL_ERROR::report((text), PGME_MODULE, (source), __LINE__); \
    } while (0)
