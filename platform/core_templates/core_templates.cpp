// MD5 digests, the scope profiler, the tokenizer and the hash growth rule.
#include "core_templates.h"

#include <openssl/evp.h>

#include <cstdio>
#include <fstream>

#include "core_crypto.h"
#include "core_general.h"
#include "core_settings.h"

// ---------------------------------------------------------------------------
// BTL_MD5
// ---------------------------------------------------------------------------

BTL_MD5::BTL_MD5()
{
    // A context that cannot be initialised is freed and kept as null, so a non-null m_ctx is
    // always ready for update.
    EVP_MD_CTX* ctx = CORE_CRYPTO(EVP_MD_CTX_new)();
    if (ctx && CORE_CRYPTO(EVP_DigestInit_ex)(ctx, CORE_CRYPTO(EVP_md5)(), nullptr) != 1) {
        CORE_CRYPTO(EVP_MD_CTX_free)(ctx);
        ctx = nullptr;
    }
    m_ctx = ctx;
}

BTL_MD5::BTL_MD5(const std::string& text) : BTL_MD5()
{
    update(text);
    finalize();
}

BTL_MD5::~BTL_MD5()
{
    // OpenSSL accepts a null context here, so a failed constructor needs no special case.
    CORE_CRYPTO(EVP_MD_CTX_free)(static_cast<EVP_MD_CTX*>(m_ctx));
}

bool BTL_MD5::update(const void* data, std::size_t size)
{
    // Null data is accepted only with size 0, which succeeds without a call to the library.
    if (m_final || !m_ctx || (!data && size > 0)) return false;
    return size == 0 || CORE_CRYPTO(EVP_DigestUpdate)(static_cast<EVP_MD_CTX*>(m_ctx), data, size) == 1;
}

bool BTL_MD5::update(const std::string& text)
{
    return update(text.data(), text.size());
}

// Bytes added before a read failure stay in the digest, so after false the object no longer stands
// for the earlier input alone.
bool BTL_MD5::update_from_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    char buffer[65536];
    while (in) {
        in.read(buffer, sizeof buffer);
        // The last read is usually short: it sets eofbit and failbit but gcount() still counts its
        // bytes. A file of 70000 bytes gives 65536, then 4464.
        if (in.gcount() > 0 && !update(buffer, static_cast<std::size_t>(in.gcount()))) return false;
    }
    return in.eof();
}

void BTL_MD5::finalize()
{
    if (m_final) return;
    // The context may be finalised only once; the flag lets hex_digest() and digest() be called
    // repeatedly and in either order, and makes later updates fail.
    m_final = true;
    unsigned int len = 0;
    if (m_ctx) CORE_CRYPTO(EVP_DigestFinal_ex)(static_cast<EVP_MD_CTX*>(m_ctx), m_digest, &len);
}

std::string BTL_MD5::hex_digest()
{
    finalize();
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : m_digest) {
        // High half first: the byte 0x3F becomes "3f".
        out += hex[b >> 4];
        out += hex[b & 0xF];
    }
    return out;
}

std::vector<std::uint8_t> BTL_MD5::digest()
{
    finalize();
    return std::vector<std::uint8_t>(m_digest, m_digest + sizeof m_digest);
}

// ---------------------------------------------------------------------------
// BTL_PROFILER
// ---------------------------------------------------------------------------

BTL_PROFILER::BTL_PROFILER(const char* module, const char* name, int /*level*/, bool enabled)
    : m_module(module ? module : ""), m_name(name ? name : "")
{
    // The start time is taken only when active, so a quiet profiler never reads the clock.
    m_active = enabled && cfg_is_on("btl_profiler", false);
    if (m_active) m_start = gen_get_hires_ticks();
}

BTL_PROFILER::~BTL_PROFILER()
{
    if (!m_active) return;
    // Ticks count as nanoseconds here: 2500000 of them print as 2.500 ms.
    double ms = static_cast<double>(gen_get_hires_ticks() - m_start) / 1e6;
    std::fprintf(stderr, "PROFILE %s %s: %.3f ms\n", m_module.c_str(), m_name.c_str(), ms);
}

// ---------------------------------------------------------------------------
// BTL_TOKENIZER
// ---------------------------------------------------------------------------

BTL_TOKENIZER::BTL_TOKENIZER(const std::string& separators, bool return_empty, const std::string& quotes,
                             const std::string& comments, const std::string& single_tokens, bool keep_quotes)
    : m_separators(separators),
      m_return_empty(return_empty),
      m_quotes(quotes),
      m_comments(comments),
      m_single_tokens(single_tokens),
      m_keep_quotes(keep_quotes)
{}

// One pass over the text; each character is tested as comment, quote, single token and separator
// in that order, so a character in several sets acts as the first that matches.
std::vector<std::string> BTL_TOKENIZER::tokenize(const std::string& text) const
{
    std::vector<std::string> tokens;
    std::string current;
    // Kept apart from current.empty() so that an empty quoted token still counts as a token.
    bool in_token = false;   // characters collected since the last separator
    bool after_sep = false;  // the last character was a separator
    // A NUL character belongs to no set and is therefore ordinary token text.
    auto is_in = [](const std::string& set, char c) { return c != '\0' && set.find(c) != std::string::npos; };
    auto finish = [&]() {
        if (in_token) tokens.push_back(current);
        current.clear();
        in_token = false;
    };

    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // Leaving the loop still reaches the last finish(), so "ab" before a comment character is
        // returned.
        if (is_in(m_comments, c)) break;
        if (is_in(m_quotes, c)) {
            // Quoted text up to the same quote character (or the end).
            std::size_t close = text.find(c, i + 1);
            std::size_t end = close == std::string::npos ? text.size() : close;
            if (m_keep_quotes) current += c;
            current.append(text, i + 1, end - i - 1);
            if (m_keep_quotes && close != std::string::npos) current += c;
            in_token = true;
            after_sep = false;
            // The loop's ++i then steps past the closing quote. The token is not finished here, so
            // with double quotes as quotes and a space as separator a"b c"d gives the single token
            // ab cd.
            i = end;
            continue;
        }
        if (is_in(m_single_tokens, c)) {
            finish();
            tokens.emplace_back(1, c);
            after_sep = false;
            continue;
        }
        if (is_in(m_separators, c)) {
            // With return_empty and a comma separator, "a,,b" gives "a", "" and "b". A single
            // leading or trailing separator adds no empty token, since only a separator directly
            // after another one does.
            if (in_token)
                finish();
            else if (m_return_empty && after_sep)
                tokens.emplace_back();
            after_sep = true;
            continue;
        }
        current += c;
        in_token = true;
        after_sep = false;
    }
    finish();
    return tokens;
}

void BTL_TOKENIZER::set_text(const std::string& text)
{
    // The whole text is split at once; next_token() only walks the stored result and leaves its
    // argument unchanged at the end.
    m_tokens = tokenize(text);
    m_next = 0;
}

bool BTL_TOKENIZER::next_token(std::string& token)
{
    if (m_next >= m_tokens.size()) return false;
    token = m_tokens[m_next++];
    return true;
}

std::size_t btl_hash_50_percent_increase_size(std::size_t size)
{
    std::size_t grown = size + size / 2;
    // For sizes 0 and 1 the half is 0, so nothing would grow. Size 1 becomes 2 here and 3 below;
    // size 10 gives 15, and 15 gives 22, then 23.
    if (grown <= size) grown = size + 1;
    return grown | 1;
}
