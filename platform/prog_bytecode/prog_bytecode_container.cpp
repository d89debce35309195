// The byte-code container writer and the compressed-array codec.
#include <algorithm>

#include "prog_bytecode.h"
#include "prog_common_crc.h"
#include "prog_bytecode_internal.h"

std::uint16_t jbc2_crc16(const std::uint8_t* data, std::size_t size)
{
    // The reflected CRC-16 of polynomial 0x1021 from 0xFFFF, complemented.
    return std::uint16_t(~pgm_shared_reflected_crc(0x8408).bytes(0xFFFF, data, size));
}

namespace jbc2 {

namespace {

unsigned bits_required(std::uint32_t v)
{
    unsigned n = 1;
    while (n < 32 && (v >> n) != 0) ++n;
    return n;
}

class BitWriter {
public:
    // The free bits of the last byte at a time, least significant first.
    void put(std::uint32_t value, unsigned bits)
    {
        while (bits > 0) {
            if (m_bit == 0) m_out.push_back(0);
            const unsigned take = std::min(bits, 8 - m_bit);
            m_out.back() = std::uint8_t(m_out.back() | ((value & ((1u << take) - 1u)) << m_bit));
            value >>= take;
            bits -= take;
            m_bit = (m_bit + take) & 7u;
        }
    }
    std::vector<std::uint8_t> take() { return std::move(m_out); }
    std::size_t size() const { return m_out.size(); }
    void reserve(std::size_t n) { m_out.reserve(n); }

private:
    std::vector<std::uint8_t> m_out;
    unsigned m_bit = 0;
};

class BitReader {
public:
    BitReader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    // False when the input ends first.
    bool get(unsigned bits, std::uint32_t* value)
    {
        *value = 0;
        // The bits left in the current byte at a time, least significant first.
        for (unsigned done = 0; done < bits;) {
            if (m_pos / 8 >= m_size) return false;
            const unsigned shift = unsigned(m_pos % 8);
            const unsigned take = std::min(bits - done, 8 - shift);
            *value |= ((std::uint32_t(m_data[m_pos / 8]) >> shift) & ((1u << take) - 1u)) << done;
            done += take;
            m_pos += take;
        }
        return true;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

void put_be32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v)
{
    out[at] = std::uint8_t(v >> 24);
    out[at + 1] = std::uint8_t(v >> 16);
    out[at + 2] = std::uint8_t(v >> 8);
    out[at + 3] = std::uint8_t(v);
}

void append_be32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    out.resize(out.size() + 4);
    put_be32(out, out.size() - 4, v);
}

}  // namespace

std::vector<std::uint8_t> compress(const std::vector<std::uint8_t>& in, std::size_t limit)
{
    if (in.empty()) return {};
    BitWriter w;
    // A stream is at most 25 bits for every 3 bytes: room for all of it (or
    // up to the limit) at once, not grown by copies.
    w.reserve(std::min(limit, 8 + (in.size() + 2) / 3 * 25 / 8 + 1));
    w.put(std::uint32_t(in.size()), 32);
    const std::size_t n = in.size();
    auto byte_at = [&](std::size_t i) -> std::uint8_t { return i < n ? in[i] : 0xFF; };
    auto key_at = [&](std::size_t i) {
        return std::uint32_t(byte_at(i)) << 16 | std::uint32_t(byte_at(i + 1)) << 8 | byte_at(i + 2);
    };
    // Positions by group of three bytes, newest first, in hash chains: the
    // newest position of each bucket and, for each position of the window,
    // the one before it in its bucket. A chain is walked only within the
    // window, whose slots are not yet reused there. A per-group list of
    // positions cost an allocation per group and most of a large
    // conversion's time.
    constexpr std::size_t CANDIDATES = 16;
    constexpr unsigned HASH_BITS = 16;
    // Positions in 32 bits (an array is at most 64 MiB): the tables stay
    // small enough for the processor's caches.
    constexpr std::uint32_t NONE = ~std::uint32_t(0);
    constexpr std::size_t RING = 8192;
    static_assert(RING > COMPRESS_WINDOW, "a chain slot must outlive the window");
    if (in.size() >= NONE) return {};
    std::vector<std::uint32_t> head(std::size_t(1) << HASH_BITS, NONE);
    std::vector<std::uint32_t> prev(RING, NONE);
    auto bucket = [](std::uint32_t key) { return (key * 2654435761u) >> (32 - HASH_BITS); };
    auto remember = [&](std::size_t p) {
        if (p + 2 >= n) return;
        std::uint32_t& first = head[bucket(key_at(p))];
        prev[p % RING] = first;
        first = std::uint32_t(p);
    };
    std::size_t p = 0;
    while (p < n) {
        if (w.size() >= limit) return {};
        std::size_t best_len = 0, best_q = 0;
        if (p + 2 < n) {
            // The newest CANDIDATES positions of the same three bytes.
            const std::uint32_t key = key_at(p);
            std::size_t tried = 0;
            for (std::size_t q = head[bucket(key)]; q != NONE && tried < CANDIDATES; q = prev[q % RING]) {
                if (p - q >= COMPRESS_WINDOW) break;
                if (key_at(q) != key) continue;
                ++tried;
                std::size_t len = 0;
                // A copy never reaches the current position (q + len <= p).
                while (len < 255 && p + len < n && q + len < p && in[q + len] == in[p + len]) ++len;
                if (len > best_len) {
                    best_len = len;
                    best_q = q;
                }
            }
        }
        if (best_len >= 3) {
            w.put(1, 1);
            w.put(std::uint32_t(p - best_q), bits_required(std::uint32_t(std::min<std::size_t>(p, COMPRESS_WINDOW))));
            w.put(std::uint32_t(best_len), 8);
            for (std::size_t i = 0; i < best_len; ++i) remember(p + i);
            p += best_len;
        } else {
            w.put(0, 1);
            for (int i = 0; i < 3; ++i) w.put(byte_at(p + i), 8);
            for (std::size_t i = 0; i < 3; ++i) remember(p + i);
            p += 3;
        }
    }
    if (w.size() >= limit) return {};
    return w.take();
}

namespace {

// Walks a stream, writing its bytes to out when it is given; the length it
// expands to in *expanded.
bool expand(const std::uint8_t* data, std::size_t size, std::size_t max_out, std::vector<std::uint8_t>* out,
            std::size_t* expanded)
{
    BitReader r(data, size);
    std::uint32_t length = 0;
    if (!r.get(32, &length) || length > max_out) return false;
    if (out != nullptr) out->assign(length, 0);
    std::uint8_t* o = out != nullptr ? out->data() : nullptr;
    std::size_t i = 0;
    while (i < length) {
        std::uint32_t flag = 0;
        if (!r.get(1, &flag)) return false;
        if (flag == 0) {
            for (int k = 0; k < 3 && i < length; ++k) {
                std::uint32_t b = 0;
                if (!r.get(8, &b)) return false;
                if (o != nullptr) o[i] = std::uint8_t(b);
                ++i;
            }
        } else {
            std::uint32_t offset = 0, count = 0;
            if (!r.get(bits_required(std::uint32_t(std::min<std::size_t>(i, COMPRESS_WINDOW))), &offset)) return false;
            if (!r.get(8, &count)) return false;
            if (offset == 0 || offset > i) return false;
            const std::size_t end = std::min<std::size_t>(i + count, length);
            if (o != nullptr)
                for (; i < end; ++i) o[i] = o[i - offset];
            i = end;
        }
    }
    *expanded = length;
    return true;
}

}  // namespace

bool uncompress(const std::uint8_t* data, std::size_t size, std::size_t max_out, std::vector<std::uint8_t>* out)
{
    std::size_t length = 0;
    return expand(data, size, max_out, out, &length);
}

bool uncompressed_size(const std::uint8_t* data, std::size_t size, std::size_t max_out, std::size_t* length)
{
    return expand(data, size, max_out, nullptr, length);
}

bool decode_6bit(const std::string& text, std::vector<std::uint8_t>* out)
{
    // Six bits a character, least significant first, into whole bytes;
    // the last byte takes what is left.
    out->assign((text.size() * 6 + 7) / 8, 0);
    std::uint8_t* o = out->data();
    std::uint32_t acc = 0;
    unsigned held = 0;
    for (char c : text) {
        unsigned v;
        if (c >= '0' && c <= '9')
            v = unsigned(c - '0');
        else if (c >= 'A' && c <= 'Z')
            v = unsigned(c - 'A') + 10;
        else if (c >= 'a' && c <= 'z')
            v = unsigned(c - 'a') + 36;
        else if (c == '_')
            v = 62;
        else if (c == '@')
            v = 63;
        else
            return false;
        acc |= std::uint32_t(v) << held;
        held += 6;
        if (held >= 8) {
            *o++ = std::uint8_t(acc);
            acc >>= 8;
            held -= 8;
        }
    }
    if (held > 0) *o = std::uint8_t(acc);
    return true;
}

void write_container(const Container& c, const std::function<void(const std::uint8_t*, std::size_t)>& sink)
{
    constexpr std::size_t HEADER = 68;
    // String table: print texts first, then names (copied into a sized
    // vector: inserting into a fresh one trips a gcc 12 overread false alarm).
    std::vector<std::uint8_t> out(HEADER + c.texts.size(), 0);
    const std::size_t string_table = HEADER;
    std::copy(c.texts.begin(), c.texts.end(), out.begin() + std::ptrdiff_t(HEADER));
    auto add_string = [&](const std::string& s, std::size_t base) {
        const std::uint32_t at = std::uint32_t(out.size() - base);
        out.insert(out.end(), s.begin(), s.end());
        out.push_back(0);
        return at;
    };
    std::vector<std::uint32_t> symbol_names, action_names, action_descriptions, procedure_names;
    for (const Symbol& s : c.symbols) symbol_names.push_back(add_string(s.name, string_table));
    for (const ActionRecord& a : c.actions) {
        action_names.push_back(add_string(a.name, string_table));
        action_descriptions.push_back(a.description.empty() ? 0xFFFFFFFFu : add_string(a.description, string_table));
    }
    for (const ProcedureRecord& p : c.procedures) procedure_names.push_back(add_string(p.name, string_table));
    const std::size_t note_strings = out.size();
    std::vector<std::pair<std::uint32_t, std::uint32_t>> note_offsets;
    for (const auto& n : c.notes) {
        const std::uint32_t k = add_string(n.first, note_strings);
        note_offsets.emplace_back(k, add_string(n.second, note_strings));
    }
    while (out.size() % 4 != 0) out.push_back(0);
    const std::size_t note_table = out.size();
    for (const auto& n : note_offsets) {
        append_be32(out, n.first);
        append_be32(out, n.second);
    }
    const std::size_t action_table = out.size();
    for (std::size_t i = 0; i < c.actions.size(); ++i) {
        append_be32(out, action_names[i]);
        append_be32(out, action_descriptions[i]);
        append_be32(out, c.actions[i].first_procedure);
    }
    const std::size_t procedure_table = out.size();
    for (std::size_t i = 0; i < c.procedures.size(); ++i) {
        append_be32(out, procedure_names[i]);
        append_be32(out, c.procedures[i].next);
        out.push_back(c.procedures[i].attribute);
        append_be32(out, c.procedures[i].code_offset);
    }
    const std::size_t symbol_table = out.size();
    for (std::size_t i = 0; i < c.symbols.size(); ++i) {
        out.push_back(c.symbols[i].attributes);
        append_be32(out, symbol_names[i]);
        append_be32(out, c.symbols[i].value);
        append_be32(out, c.symbols[i].size);
    }
    while (out.size() % 4 != 0) out.push_back(0);
    const std::size_t data_section = out.size();
    const std::size_t code_start = data_section + c.data_size;
    const std::size_t code_end = code_start + c.code.size();
    const std::size_t crc_offset = code_end;

    put_be32(out, 0, 0x4A414D01);
    put_be32(out, 4, std::uint32_t(action_table));
    put_be32(out, 8, std::uint32_t(procedure_table));
    put_be32(out, 12, std::uint32_t(string_table));
    put_be32(out, 16, std::uint32_t(note_strings));
    put_be32(out, 20, std::uint32_t(note_table));
    put_be32(out, 24, std::uint32_t(symbol_table));
    put_be32(out, 28, std::uint32_t(data_section));
    put_be32(out, 32, std::uint32_t(code_start));
    put_be32(out, 36, std::uint32_t(code_end));
    put_be32(out, 40, std::uint32_t(crc_offset));
    put_be32(out, 48, std::uint32_t(c.actions.size()));
    put_be32(out, 52, std::uint32_t(c.procedures.size()));
    put_be32(out, 60, std::uint32_t(c.notes.size()));
    put_be32(out, 64, std::uint32_t(c.symbols.size()));
    // The CRC runs over the pieces as they go out.
    const auto& crc_table = pgm_shared_reflected_crc(0x8408);
    std::uint16_t crc = 0xFFFF;
    auto put = [&](const std::uint8_t* bytes, std::size_t n) {
        if (n == 0) return;
        crc = std::uint16_t(crc_table.bytes(crc, bytes, n));
        sink(bytes, n);
    };
    put(out.data(), out.size());
    for (const std::vector<std::uint8_t>& piece : c.data) put(piece.data(), piece.size());
    put(c.code.data(), c.code.size());
    crc = std::uint16_t(~crc);
    const std::uint8_t tail[2] = {std::uint8_t(crc >> 8), std::uint8_t(crc)};
    sink(tail, 2);
}

std::vector<std::uint8_t> write_container(const Container& c)
{
    std::vector<std::uint8_t> image;
    write_container(c, [&image, &c](const std::uint8_t* bytes, std::size_t n) {
        if (image.empty()) image.reserve(n + c.data_size + c.code.size() + 2);
        image.insert(image.end(), bytes, bytes + n);
    });
    return image;
}

}  // namespace jbc2
