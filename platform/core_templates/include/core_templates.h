// core_templates: compressed-or-plain file streams, MD5 digests, a scope
// profiler, a configurable tokenizer and the hash-table growth rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

// Open-mode bits of the int forms of the stream opens (the suite's numbering;
// the std::ios_base::openmode overloads take the standard flags instead).
constexpr int BTL_IOS_IN = 0x01;
constexpr int BTL_IOS_OUT = 0x02;
constexpr int BTL_IOS_ATE = 0x04;
constexpr int BTL_IOS_APP = 0x08;
constexpr int BTL_IOS_TRUNC = 0x10;
constexpr int BTL_IOS_BINARY = 0x20;
// Output only: the file is written owner-only (0600), whatever the umask
// and the permission bits of a file it replaces (an output holding keys).
constexpr int BTL_IOS_OWNER_ONLY = 0x40;

class BTL_ZIN_STREAMBUF;
class BTL_ZOUT_STREAMBUF;

// ---------------------------------------------------------------------------
// BTL_ZIFSTREAM: reads a gzip-compressed file and a plain file alike (the
// bytes seen are always the uncompressed ones). is_zstream() tells which
// kind was opened. A damaged compressed file ends the input with the stream
// in a failed state and has_error() true.
// ---------------------------------------------------------------------------
class BTL_ZIFSTREAM : public std::istream {
public:
    explicit BTL_ZIFSTREAM(const char* name = nullptr, int mode = BTL_IOS_IN | BTL_IOS_BINARY);
    explicit BTL_ZIFSTREAM(const std::string& name, int mode = BTL_IOS_IN | BTL_IOS_BINARY);
    BTL_ZIFSTREAM(const char* name, std::ios_base::openmode mode);
    ~BTL_ZIFSTREAM() override;
    BTL_ZIFSTREAM(const BTL_ZIFSTREAM&) = delete;
    BTL_ZIFSTREAM& operator=(const BTL_ZIFSTREAM&) = delete;

    // Opens name; an open stream is closed first. False (failbit set) when
    // the file cannot be opened.
    bool open(const char* name, int mode = BTL_IOS_IN | BTL_IOS_BINARY);
    bool open(const std::string& name, int mode = BTL_IOS_IN | BTL_IOS_BINARY);
    bool open(const char* name, std::ios_base::openmode mode);
    void close();
    bool is_open() const;

    // The input is gzip-compressed.
    bool is_zstream() const;
    // The input is encrypted (never, for files this stream can read).
    bool is_encrypted() const { return false; }
    // Compressed data was damaged or truncated.
    bool has_error() const;

private:
    std::unique_ptr<BTL_ZIN_STREAMBUF> m_buf;
};

// ---------------------------------------------------------------------------
// BTL_ZOFSTREAM: writes a file, gzip-compressed only when asked: by the
// compress flag of open, or by a name ending in ".gz" (unless the last open
// argument is false). The bytes go to a temporary file beside the target,
// which close() (or the destructor) renames onto the target only when every
// write succeeded; a failed or discarded output leaves the target as it was.
// With the append bit the target is extended in place.
// ---------------------------------------------------------------------------
class BTL_ZOFSTREAM : public std::ostream {
public:
    explicit BTL_ZOFSTREAM(const char* name = nullptr, int mode = BTL_IOS_OUT, bool compress = false);
    explicit BTL_ZOFSTREAM(const std::string& name, int mode = BTL_IOS_OUT, bool compress = false);
    BTL_ZOFSTREAM(const char* name, std::ios_base::openmode mode, bool compress = false);
    ~BTL_ZOFSTREAM() override;
    BTL_ZOFSTREAM(const BTL_ZOFSTREAM&) = delete;
    BTL_ZOFSTREAM& operator=(const BTL_ZOFSTREAM&) = delete;

    // name: target file; mode: BTL_IOS_* bits; compress: write gzip;
    // key/key_length: encryption key (not supported: a key makes the open
    // fail); level: gzip level -1 (default) or 0..9; compress_gz_name: a
    // name ending in ".gz" also selects gzip. False (failbit set) when the
    // output cannot be created.
    bool open(const char* name, int mode = BTL_IOS_OUT, bool compress = false, const unsigned char* key = nullptr,
              int key_length = 16, int level = -1, bool compress_gz_name = true);
    bool open(const std::string& name, int mode = BTL_IOS_OUT, bool compress = false,
              const unsigned char* key = nullptr, int key_length = 16, int level = -1, bool compress_gz_name = true);
    bool open(const char* name, std::ios_base::openmode mode, bool compress = false);
    // Finishes the file; true when it is complete and in place.
    bool close();
    // Drops the output written so far (the target is not touched).
    void discard();
    bool is_open() const;
    // The output is gzip-compressed.
    bool is_zstream() const;
    // The system's reason (an errno value) of the first failure of the last
    // open, a write or the close; 0 when none failed or no reason is known.
    // A failed close() leaves it in errno too.
    int error() const;

private:
    std::unique_ptr<BTL_ZOUT_STREAMBUF> m_buf;
};

// ---------------------------------------------------------------------------
// BTL_MD5: MD5 digest (RFC 1321).
// ---------------------------------------------------------------------------
class BTL_MD5 {
public:
    BTL_MD5();
    // Digest of text, finalised.
    explicit BTL_MD5(const std::string& text);
    ~BTL_MD5();
    BTL_MD5(const BTL_MD5&) = delete;
    BTL_MD5& operator=(const BTL_MD5&) = delete;

    // Adds bytes; false after finalize().
    bool update(const void* data, std::size_t size);
    bool update(const std::string& text);
    // Adds every byte of a file; false when it cannot be read.
    bool update_from_file(const std::string& path);
    void finalize();
    // The digest as 32 lower-case hex digits (finalises first).
    std::string hex_digest();
    // The 16 digest bytes (finalises first).
    std::vector<std::uint8_t> digest();

private:
    void* m_ctx = nullptr;  // EVP_MD_CTX
    bool m_final = false;
    std::uint8_t m_digest[16] = {};
};

// ---------------------------------------------------------------------------
// BTL_PROFILER: times a scope. Quiet unless the ini setting
// "btl_profiler" is on (and the enabled argument is true); then it writes
// "PROFILE <module> <name>: <ms> ms" to standard error when the scope ends.
// ---------------------------------------------------------------------------
class BTL_PROFILER {
public:
    BTL_PROFILER(const char* module, const char* name, int level = -1, bool enabled = true);
    ~BTL_PROFILER();
    BTL_PROFILER(const BTL_PROFILER&) = delete;
    BTL_PROFILER& operator=(const BTL_PROFILER&) = delete;
    bool is_active() const { return m_active; }

private:
    std::string m_module;
    std::string m_name;
    std::uint64_t m_start = 0;
    bool m_active = false;
};

// ---------------------------------------------------------------------------
// BTL_TOKENIZER: splits text into tokens.
//   separators     characters between tokens (never returned);
//   return_empty   two separators in a row give an empty token;
//   quotes         characters that open and close a quoted token, inside
//                  which separators are plain characters;
//   comments       a comment character outside quotes ends the text;
//   single_tokens  characters returned as tokens of their own;
//   keep_quotes    quoted tokens keep their quote characters.
// ---------------------------------------------------------------------------
class BTL_TOKENIZER {
public:
    BTL_TOKENIZER(const std::string& separators, bool return_empty = false, const std::string& quotes = "",
                  const std::string& comments = "", const std::string& single_tokens = "", bool keep_quotes = false);

    // All tokens of text.
    std::vector<std::string> tokenize(const std::string& text) const;
    // Iteration: set_text, then next_token until it returns false.
    void set_text(const std::string& text);
    bool next_token(std::string& token);
    bool has_more_tokens() const { return m_next < m_tokens.size(); }

private:
    std::string m_separators;
    bool m_return_empty;
    std::string m_quotes;
    std::string m_comments;
    std::string m_single_tokens;
    bool m_keep_quotes;
    std::vector<std::string> m_tokens;
    std::size_t m_next = 0;
};

// The next bucket count of a hash table that has grown past its load
// limit: about 50% more, always odd and larger than size.
std::size_t btl_hash_50_percent_increase_size(std::size_t size);
