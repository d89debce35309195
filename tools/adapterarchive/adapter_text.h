// Authoring side of the programming adapter database: reads the readable
// text form of the adapters (data/devdb/adapter/*.txt) into an adapter entry.
//
// Text form: one statement per line, '#' starts a comment, numbers are
// decimal or 0x-hexadecimal. An adapter is "adapter <id>" ... "end"; inside:
//
//   package <code>                 the adapter's package (DEV_PKG_ENUM)
//   pins <n>                       the adapter's pin count
//   channel_groups <n>             number of channel groups (0..255)
//   dies <die>...                  dies taken in the adapter's own pin count
//   excluded <channel>...          excluded channels
//   pin <name> <channel>           channel of a pin (in order)
//   compatible <die> <pins>        a further die accepted with another pin count
//   die_pin <die> <name> <channel> pin-to-channel list of a die (in order)
//   sdin|rdin|sco|rdo_sdo <die> <channel> <mask>
//                                  a bit mask of a signal group of a die
//
// "same <id> <other id>" lets an id use the adapter of an earlier id.
#pragma once

#include <string>

#include "pgmio_adapter_export.h"

struct ADAPTER_TEXT {
    // Reads a text source into the entry (which must be empty); false with a
    // message "<file>:<line>: <what>" on the first error, the entry emptied.
    static bool parse_file(const std::string& path, PGMIO_ADAPTER_ENTRY& entry, std::string& error);
    static bool parse_text(const std::string& text, const std::string& name, PGMIO_ADAPTER_ENTRY& entry,
                           std::string& error);
};
