// The parameter-file reader: "key = value" files such as key-provisioning
// options, fuse settings and status requests.
//
// Syntax: one pair a line; blanks around keys and values are dropped; a value
// may be put in double quotes to keep blanks at its ends; empty lines and
// lines starting with '#' or ';' are skipped; a key is made of letters,
// digits, '_', '.' and '-'. Each key may be given once.
//
// The reader is bounded (file size, line length, pair count). A bad line is
// reported by its number and the kind of fault; the error text never quotes
// a value, because these files carry pass phrases.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

class PGM_COMMON_PARAM_FILE_MANAGER {
public:
    static constexpr size_t MAX_FILE_BYTES = 1u << 20;
    static constexpr size_t MAX_LINE_LENGTH = 4096;
    static constexpr size_t MAX_PAIRS = 1024;

    using PAIR = std::pair<std::string, std::string>;

    PGM_COMMON_PARAM_FILE_MANAGER() = default;
    ~PGM_COMMON_PARAM_FILE_MANAGER();
    PGM_COMMON_PARAM_FILE_MANAGER(const PGM_COMMON_PARAM_FILE_MANAGER&) = delete;
    PGM_COMMON_PARAM_FILE_MANAGER& operator=(const PGM_COMMON_PARAM_FILE_MANAGER&) = delete;

    // Reads the file; false with the reason in error (and no pairs kept).
    bool read(const std::string& path, std::string& error);
    // The same on text already in memory.
    bool parse(const std::string& text, std::string& error);

    // The pairs in file order.
    const std::vector<PAIR>& get_pairs() const { return m_pairs; }
    size_t size() const { return m_pairs.size(); }
    // The value of a key (exact comparison); null when the file has none.
    const std::string* find(const std::string& key) const;
    // Drops the pairs (their values overwritten first).
    void clear();

    // Adds a pair for writing; an existing key gets the new value when
    // replace is set and keeps its old one otherwise.
    void set_value(const std::string& key, const std::string& value, bool replace);
    // Writes the pairs, one "key = value" line each in the order set, to a
    // temporary file beside path that then replaces it; false with the
    // reason in error. A value with blanks at its ends, or an empty one, is
    // written in double quotes so that reading it back keeps it whole. Keys
    // and values that the reader cannot read back (a key outside the key
    // characters, a line break or NUL in a value) are refused.
    bool write(const std::string& path, std::string& error) const;

private:
    std::vector<PAIR> m_pairs;
};
