// PFG_KEY_FILE_ASSISTANT: the generator's key text files. A key file holds
// one named key a line: optional blanks or tabs, the name, blanks or tabs,
// the hexadecimal value and anything after it (ignored). An empty line, a
// line of only blanks and tabs, or a line whose first column is '#' carries
// nothing (it counts as the entry with an empty name). The first entry of a
// name wins. A value is checked against the key length L in bits: its first
// L/4 characters must be hexadecimal digits, and they are the value.
//
// Keys are secrets: nothing here prints them, and written key files are
// readable by their owner only.
#pragma once

#include <cstdint>
#include <map>
#include <string>

class PFG_KEY_FILE_ASSISTANT {
public:
    PFG_KEY_FILE_ASSISTANT() = delete;

    // The value of the name; empty when the file is rejected or lacks it.
    static std::string get_key_from_key_file(const std::string& path, const std::string& name, uint32_t key_bits);
    // Reads the whole file into map (emptied first); false for a missing,
    // unreadable, empty or oversized file, or at the first invalid line (the
    // entries before it stay in the map).
    static bool parse_key_file(const std::string& path, uint32_t key_bits, std::map<std::string, std::string>& map);
    // Writes one "name<TAB>value" line per entry in map order, owner-only,
    // through a temporary file renamed into place; false when any step fails
    // (the target is then left as it was).
    static bool write_key_file(const std::string& path, const std::map<std::string, std::string>& map);

private:
    static bool parse_key_file_line(const std::string& line, uint32_t key_bits, std::string& name, std::string& value);
};
