// sys_registry: a small hierarchical key/value store with typed values.
//
// Keys are named by paths whose components are separated by backslashes
// ("Software\Pembry Corporation\JTAGServer"). Key and value names keep the
// case they were created with and are compared without regard to case.
// Subkeys are enumerated in case-insensitive name order.
//
// A store is either kept in memory (tests) or backed by a file. A file store
// re-reads its file when another process changed it, and writes every change
// through a temporary file that is renamed into place, under an exclusive
// lock, so a failed write never leaves a half-written store behind. A file
// that cannot be parsed is never overwritten: every call on it answers
// REG_STATUS::STORE_ERROR.
//
// Access goes through REG_KEY handles. A handle carries the rights it was
// opened with (REG_ACCESS_READ, REG_ACCESS_WRITE) and refuses anything else,
// so callers open keys with only the rights each call needs. Values are
// always returned by value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

enum class REG_TYPE : std::uint8_t {
    STRING = 1,  // text
    DWORD = 2,   // unsigned 32-bit number
    QWORD = 3,   // unsigned 64-bit number
    BINARY = 4,  // bytes
};

struct REG_VALUE {
    REG_TYPE type = REG_TYPE::STRING;
    std::string text;                 // STRING
    std::uint64_t number = 0;         // DWORD (below 2^32) and QWORD
    std::vector<std::uint8_t> bytes;  // BINARY

    static REG_VALUE make_string(std::string text);
    static REG_VALUE make_dword(std::uint32_t value);
    static REG_VALUE make_qword(std::uint64_t value);
    static REG_VALUE make_binary(std::vector<std::uint8_t> bytes);

    bool operator==(const REG_VALUE& other) const;
};

enum class REG_STATUS {
    OK = 0,
    NOT_FOUND,      // no such key or value
    ACCESS_DENIED,  // the handle lacks the right, or is not open
    INVALID_NAME,   // empty or malformed key path, or a name that is too long
    WRONG_TYPE,     // the value exists with another type
    HAS_SUBKEYS,    // a key with subkeys cannot be deleted
    NO_MORE_ITEMS,  // enumeration index past the end
    STORE_ERROR,    // the backing file cannot be read, parsed or written
};

// A short English description of a status ("not found", ...).
const char* reg_status_text(REG_STATUS status);

enum REG_ACCESS : unsigned {
    REG_ACCESS_READ = 0x1,   // read values, enumerate subkeys
    REG_ACCESS_WRITE = 0x2,  // set and delete values, create and delete subkeys
};

// Limits: one key name component, a whole key path, a value name and the
// data of one value.
inline constexpr std::size_t REG_MAX_KEY_NAME = 255;
inline constexpr std::size_t REG_MAX_KEY_PATH = 1024;
inline constexpr std::size_t REG_MAX_VALUE_NAME = 16383;
inline constexpr std::size_t REG_MAX_VALUE_SIZE = 1 << 20;

class REG_STORE_IMPL;

class REG_STORE {
public:
    // A store that lives in memory only, empty at first.
    static std::shared_ptr<REG_STORE> create_in_memory();
    // A store kept in the file at path. The file and its folder are created
    // on the first write; a missing file reads as an empty store.
    static std::shared_ptr<REG_STORE> open_file(const std::string& path);

    // The user's store: the file "registry.txt" in the user's configuration
    // folder, unless a store was set with set_user_store. Null when the
    // configuration folder is unknown.
    static std::shared_ptr<REG_STORE> user_store();
    // Replaces the user's store for this process (tests); null restores the
    // file store.
    static void set_user_store(std::shared_ptr<REG_STORE> store);

    ~REG_STORE();
    REG_STORE(const REG_STORE&) = delete;
    REG_STORE& operator=(const REG_STORE&) = delete;

    // Runs fn, whose writes to this store are written to the file once, at
    // the end (many small changes cost one file write, not one each). The
    // file stays locked meanwhile. fn's status is answered, else the
    // status of the final write.
    REG_STATUS write_batch(const std::function<REG_STATUS()>& fn);

    // The backing file ("" for a store in memory).
    const std::string& file_path() const;

private:
    friend class REG_KEY;
    explicit REG_STORE(std::unique_ptr<REG_STORE_IMPL> impl);
    std::unique_ptr<REG_STORE_IMPL> m_impl;
};

class REG_KEY {
public:
    REG_KEY() = default;  // not open

    // Opens an existing key / opens it or creates it with its parents.
    // access is a mask of REG_ACCESS values and must not be 0.
    static REG_STATUS open(const std::shared_ptr<REG_STORE>& store, const std::string& path, unsigned access,
                           REG_KEY& key);
    static REG_STATUS create(const std::shared_ptr<REG_STORE>& store, const std::string& path, unsigned access,
                             REG_KEY& key);
    // The same below this key (relative path). Opening needs no right on
    // this handle; creating needs REG_ACCESS_WRITE.
    REG_STATUS open_subkey(const std::string& relative, unsigned access, REG_KEY& key) const;
    REG_STATUS create_subkey(const std::string& relative, unsigned access, REG_KEY& key) const;

    bool is_open() const { return m_store != nullptr; }
    void close();
    const std::string& path() const { return m_path; }
    unsigned access() const { return m_access; }

    // Values (name "" is the key's default value).
    REG_STATUS get_value(const std::string& name, REG_VALUE& value) const;
    // A string value; absent when missing, of another type or unreadable.
    std::optional<std::string> get_string(const std::string& name) const;
    // A DWORD value; absent when missing, of another type or unreadable.
    std::optional<std::uint32_t> get_dword(const std::string& name) const;
    REG_STATUS set_value(const std::string& name, const REG_VALUE& value);
    REG_STATUS set_string(const std::string& name, const std::string& text);
    REG_STATUS set_dword(const std::string& name, std::uint32_t number);
    REG_STATUS delete_value(const std::string& name);
    // The names of the key's values, in case-insensitive order.
    REG_STATUS get_value_names(std::vector<std::string>& names) const;

    // The name of subkey number index (0-based, case-insensitive order);
    // NO_MORE_ITEMS past the end.
    REG_STATUS enum_subkey(std::size_t index, std::string& name) const;
    // Deletes a direct subkey with its values; a subkey that has subkeys of
    // its own is not deleted (HAS_SUBKEYS).
    REG_STATUS delete_subkey(const std::string& name);

private:
    static REG_STATUS open_or_create(const std::shared_ptr<REG_STORE>& store, const std::string& path, unsigned access,
                                     bool create, REG_KEY& key);
    REG_STATUS check(unsigned needed) const;

    std::shared_ptr<REG_STORE> m_store;
    std::string m_path;  // canonical path as opened
    unsigned m_access = 0;
};
