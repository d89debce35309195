// The packet container: CRC-16, the checked byte stream and the payload
// shapes that several packet tags share.
#include "pgmio_packet_export.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <utility>

#include "core_fileio.h"
#include "pgmio_support.h"
#include "prog_common_crc.h"

// ---------------------------------------------------------------------------
// Tags, kinds and the CRC
// ---------------------------------------------------------------------------
bool pgmio_is_known_ptag(uint16_t tag)
{
    if (tag >= 1 && tag <= 10) return true;
    if (tag >= 17 && tag <= 53) return true;
    return tag == 56 || tag == 57 || tag == 59 || tag == 63 || tag == 64;
}

// The comparison is exact: "POF" gives 1, while "pof" or a text still padded with zero bytes gives
// 0.
uint16_t pgmio_packet_kind_version(const std::string& kind)
{
    return kind == "POF" ? 1 : 0;
}

// Drops one leading dot, then resize pads with zero bytes or cuts, so the result always has
// PGMIO_PACKET_KIND_TEXT_SIZE characters. That fixed width is what parse_packets reads back at the
// head of a file.
std::string pgmio_packet_kind_text(const std::string& extension)
{
    std::string text = pgmio_upper(extension);
    if (!text.empty() && text[0] == '.') text.erase(0, 1);
    text.resize(PGMIO_PACKET_KIND_TEXT_SIZE, '\0');
    return text;
}

// Returns the raw register without the final complement, so a long input can be fed in pieces by
// passing each result into the next call. The constant 0x8408 is the polynomial 0x1021 with its
// bits reversed, as a CRC that takes the low bit first needs it.
uint16_t pgmio_crc16_update(uint16_t crc, const void* data, size_t n)
{
    static const PGM_REFLECTED_CRC& x25 = pgm_shared_reflected_crc(0x8408);
    return static_cast<uint16_t>(x25.bytes(crc, static_cast<const uint8_t*>(data), n));
}

// One-shot form for a complete buffer. It complements the final register just as write_crc and
// check_crc do, so its result is comparable with a stored CRC and must not be fed back into
// pgmio_crc16_update.
uint16_t pgmio_crc16_check_value(const void* data, size_t n)
{
    return static_cast<uint16_t>(~pgmio_crc16_update(PGMIO_CRC16_INIT, data, n));
}

// ---------------------------------------------------------------------------
// PGMIO_CRC16_STREAM
// ---------------------------------------------------------------------------
PGMIO_CRC16_STREAM::PGMIO_CRC16_STREAM(FIO_BIN_IFILE& in) : m_in(&in) {}

PGMIO_CRC16_STREAM::PGMIO_CRC16_STREAM(FIO_BIN_OFILE& out) : m_out(&out) {}

// Called only after a transfer has succeeded, which keeps the CRC and the position in step with
// the bytes that really passed.
void PGMIO_CRC16_STREAM::add(const void* data, size_t n)
{
    m_crc = pgmio_crc16_update(m_crc, data, n);
    m_position += n;
}

// A failure is sticky: once m_fail is set nothing here clears it, so callers can chain several
// reads or writes and test once at the end.
bool PGMIO_CRC16_STREAM::good() const
{
    if (m_fail) return false;
    if (m_in) return m_in->good();
    if (m_out) return m_out->good();
    return false;
}

bool PGMIO_CRC16_STREAM::can_read(uint64_t n) const
{
    // A limit of 0 means that no limit is set. Below, the subtraction replaces position + n, which
    // could wrap for a huge n: at position 90 with limit 100, n = 10 passes and n = 11 does not.
    if (m_limit == 0) return true;
    return m_position <= m_limit && n <= m_limit - m_position;
}

PGMIO_CRC16_STREAM& PGMIO_CRC16_STREAM::read(void* buffer, size_t n)
{
    // A zero-length read returns before the buffer is touched, so the null data pointer of an
    // empty vector is acceptable here.
    if (n == 0) return *this;
    if (m_in == nullptr || m_fail || !can_read(n) || !m_in->read(buffer, n)) {
        // Never hand back stale bytes from a failed read.
        std::memset(buffer, 0, n);
        m_fail = true;
        return *this;
    }
    add(buffer, n);
    return *this;
}

PGMIO_CRC16_STREAM& PGMIO_CRC16_STREAM::read_byte(uint8_t& value)
{
    return read(&value, 1);
}

// Low byte first: the bytes 34 12 give 0x1234. After a failed read both bytes are zero, so value
// becomes 0 rather than staying unset.
PGMIO_CRC16_STREAM& PGMIO_CRC16_STREAM::read_u16(uint16_t& value)
{
    uint8_t b[2];
    read(b, 2);
    value = static_cast<uint16_t>(b[0] | (b[1] << 8));
    return *this;
}

PGMIO_CRC16_STREAM& PGMIO_CRC16_STREAM::read_u32(uint32_t& value)
{
    uint8_t b[4];
    read(b, 4);
    value = uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
    return *this;
}

PGMIO_CRC16_STREAM& PGMIO_CRC16_STREAM::read_s32(int32_t& value)
{
    uint32_t v = 0;
    read_u32(v);
    value = static_cast<int32_t>(v);
    return *this;
}

// Consumes n bytes but returns only the text before the first zero byte: for the four bytes A, B,
// 0, C the text is "AB" and the position still moves by 4. Callers that compare lengths must allow
// for that difference.
PGMIO_CRC16_STREAM& PGMIO_CRC16_STREAM::read_string(std::string& text, size_t n)
{
    text.clear();
    if (n == 0) return *this;
    // Checked before the buffer is allocated, so a damaged length cannot ask for more memory than
    // the limit leaves.
    if (!can_read(n)) {
        m_fail = true;
        return *this;
    }
    std::string bytes(n, '\0');
    read(bytes.data(), n);
    if (m_fail) return *this;
    // Without a zero byte find returns npos, and substr then keeps the whole text.
    const size_t nul = bytes.find('\0');
    text = bytes.substr(0, nul);
    return *this;
}

// Skipped bytes go through read and not through a seek, because they still have to enter the CRC
// that the terminator is checked against.
PGMIO_CRC16_STREAM& PGMIO_CRC16_STREAM::skip(uint64_t n)
{
    uint8_t chunk[4096];
    while (n > 0 && !m_fail) {
        const size_t step = static_cast<size_t>(std::min<uint64_t>(n, sizeof chunk));
        read(chunk, step);
        n -= step;
    }
    return *this;
}

PGMIO_CRC16_STREAM& PGMIO_CRC16_STREAM::write(const void* buffer, size_t n)
{
    if (n == 0) return *this;
    // After one failure later writes do nothing, so nothing is appended behind a gap.
    if (m_out == nullptr || m_fail || !m_out->write(buffer, n)) {
        m_fail = true;
        return *this;
    }
    add(buffer, n);
    return *this;
}

PGMIO_CRC16_STREAM& PGMIO_CRC16_STREAM::write_byte(uint8_t value)
{
    return write(&value, 1);
}

PGMIO_CRC16_STREAM& PGMIO_CRC16_STREAM::write_u16(uint16_t value)
{
    const uint8_t b[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
    return write(b, 2);
}

PGMIO_CRC16_STREAM& PGMIO_CRC16_STREAM::write_u32(uint32_t value)
{
    const uint8_t b[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                          static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    return write(b, 4);
}

PGMIO_CRC16_STREAM& PGMIO_CRC16_STREAM::write_s32(int32_t value)
{
    return write_u32(static_cast<uint32_t>(value));
}

bool PGMIO_CRC16_STREAM::check_crc()
{
    // The two CRC bytes are fetched directly from m_in, because read would add them to the very
    // value they are compared with. The position still advances by 2, since parse_packets measures
    // payloads by it. A mismatch only returns false; m_fail is set for a read that fails.
    const uint16_t expected = static_cast<uint16_t>(~m_crc);
    uint8_t b[2] = {0, 0};
    if (m_in == nullptr || m_fail || !can_read(2) || !m_in->read(b, 2)) {
        m_fail = true;
        return false;
    }
    m_position += 2;
    const uint16_t stored = static_cast<uint16_t>(b[0] | (b[1] << 8));
    return stored == expected;
}

PGMIO_CRC16_STREAM& PGMIO_CRC16_STREAM::write_crc()
{
    // Covers everything written so far, so the tag and length of the closing packet must be
    // written first. The CRC bytes bypass write to stay out of m_crc.
    const uint16_t value = static_cast<uint16_t>(~m_crc);
    const uint8_t b[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
    if (m_out == nullptr || m_fail || !m_out->write(b, 2)) {
        m_fail = true;
    } else {
        m_position += 2;
    }
    return *this;
}

// ---------------------------------------------------------------------------
// Payload shapes
// ---------------------------------------------------------------------------
bool pgmio_read_data_head(PGMIO_CRC16_STREAM& s, uint32_t length, PGMIO_PACKET_DATA_HEAD& head)
{
    // The whole payload must fit before the head is parsed. On success the stream stands on the
    // first data byte, and the caller still has head.n_bytes() bytes to read.
    if (length < PGMIO_PACKET_DATA_HEAD_SIZE || !s.can_read(length)) return false;
    s.read_u32(head.address).read_u16(head.aux).read_u32(head.n_bits).read_u16(head.flags);
    if (!s.good()) return false;
    return uint64_t(length) == PGMIO_PACKET_DATA_HEAD_SIZE + head.n_bytes();
}

void pgmio_write_data_head(PGMIO_CRC16_STREAM& s, const PGMIO_PACKET_DATA_HEAD& head)
{
    s.write_u32(head.address).write_u16(head.aux).write_u32(head.n_bits).write_u16(head.flags);
}

bool pgmio_read_text_payload(PGMIO_CRC16_STREAM& s, uint32_t length, std::string& text)
{
    text.clear();
    // The length counts the closing zero byte, so 0 is invalid and 1 is an empty text.
    if (length == 0 || !s.can_read(length)) return false;
    s.read_string(text, length - 1);
    s.skip(1);
    return s.good();
}

void pgmio_write_text_packet(PGMIO_CRC16_STREAM& s, uint16_t tag, const std::string& text)
{
    s.write_u16(tag).write_u32(static_cast<uint32_t>(text.size() + 1));
    s.write(text.data(), text.size()).write_byte(0);
}

bool pgmio_named_mask_is_sparse(const std::vector<uint8_t>& bytes)
{
    // The division rounds down: of 60 bytes, 9 non-zero ones are sparse and 10 are not. Below 6
    // bytes the threshold is 0, so such a mask is never sparse.
    const size_t non_zero =
        static_cast<size_t>(std::count_if(bytes.begin(), bytes.end(), [](uint8_t b) { return b != 0; }));
    return non_zero < bytes.size() / 6;
}

uint64_t pgmio_named_mask_payload_length(const std::string& name, const std::vector<uint8_t>& bytes)
{
    const uint64_t n = name.size() + 1;
    if (!pgmio_named_mask_is_sparse(bytes)) return n + 8 + bytes.size();
    const uint64_t k =
        static_cast<uint64_t>(std::count_if(bytes.begin(), bytes.end(), [](uint8_t b) { return b != 0; }));
    // The 12 bytes are name length, bit count, flags and entry count (2 + 4 + 2 + 4); each entry
    // takes 5. Name "M" with 9 non-zero bytes of 60 needs 2 + 12 + 45 = 59 bytes, against 70 in
    // the dense form.
    return n + 12 + 5 * k;
}

void pgmio_write_named_mask(PGMIO_CRC16_STREAM& s, uint16_t tag, const std::string& name,
                            const std::vector<uint8_t>& bytes)
{
    pgmio_write_mask_packet(s, tag, name, static_cast<uint32_t>(bytes.size()), PGMIO_DATA_FLAG_VALID, bytes.data());
}

// With bits_checked a dense mask must have a whole number of bytes, at most max_bytes, that fills
// the payload exactly. Without it the dense payload alone sets the size. The sparse checks apply
// in both modes. When the result is false, bytes is empty, but name may already be filled.
bool pgmio_read_mask_packet(PGMIO_CRC16_STREAM& s, uint32_t length, std::string& name, std::vector<uint8_t>& bytes,
                            uint64_t max_bytes, bool bits_checked)
{
    name.clear();
    bytes.clear();
    if (!s.can_read(length)) return false;
    uint16_t name_length = 0;
    if (length < 2 || !s.read_u16(name_length).good()) return false;
    // u16 name length, name with NUL, u32 bit count, u16 flags.
    if (name_length == 0 || uint64_t(name_length) + 8 > length) return false;
    s.read_string(name, name_length - 1u).skip(1);
    uint32_t n_bits = 0;
    uint16_t flags = 0;
    s.read_u32(n_bits).read_u16(flags);
    if (!s.good() || (bits_checked && (n_bits % 8) != 0)) return false;
    const uint64_t n_bytes = n_bits / 8;
    // Cannot wrap, because name_length + 8 <= length was checked above.
    const uint64_t rest = uint64_t(length) - name_length - 8;
    if ((flags & PGMIO_MASK_FLAG_SPARSE) == 0) {
        if (bits_checked && (n_bytes > max_bytes || rest != n_bytes)) return false;
        bytes.resize(static_cast<size_t>(rest));
        s.read(bytes.data(), bytes.size());
        if (!s.good()) bytes.clear();
        return s.good();
    }
    // The declared size, not the payload, decides what a sparse mask
    // allocates: it must fit what the device holds.
    if (n_bytes > max_bytes) return false;
    uint32_t count = 0;
    if (rest < 4 || !s.read_u32(count).good()) return false;
    // Ties count to the payload before entries is allocated: rest = 14 allows exactly two entries.
    if (rest != 4 + uint64_t(count) * 5) return false;
    // The zero bytes of a sparse mask are its own claim; a count that
    // lists more entries than bytes cannot be true.
    if (count > n_bytes) return false;
    // The entries first (their number is bounded by the payload), then the
    // zero-filled mask, so that a broken mask allocates nothing of its size.
    std::vector<std::pair<uint32_t, uint8_t>> entries(count);
    for (auto& [index, value] : entries) {
        s.read_u32(index).read_byte(value);
        if (!s.good() || index >= n_bytes) return false;
    }
    bytes.assign(static_cast<size_t>(n_bytes), 0);
    // Each index was checked against n_bytes above. If an index occurs twice, the later entry
    // wins.
    for (const auto& [index, value] : entries) bytes[index] = value;
    return true;
}

// On success the caller owns the returned vector and must delete it; on failure the unique_ptr
// frees it and the result is null.
std::vector<uint8_t>* pgmio_read_mask_packet(PGMIO_CRC16_STREAM& s, uint32_t length, std::string& name,
                                             uint64_t max_bytes)
{
    auto bytes = std::make_unique<std::vector<uint8_t>>();
    return pgmio_read_mask_packet(s, length, name, *bytes, max_bytes, false) ? bytes.release() : nullptr;
}

bool pgmio_write_mask_packet(PGMIO_CRC16_STREAM& s, uint16_t tag, const std::string& name, uint32_t byte_count,
                             uint16_t flags, const uint8_t* data)
{
    uint32_t non_zero = 0;
    for (uint32_t i = 0; i < byte_count; ++i) non_zero += data[i] != 0 ? 1u : 0u;
    // Must stay the same rule as pgmio_named_mask_is_sparse, or pgmio_named_mask_payload_length
    // would announce a size that differs from what is written here.
    const bool sparse = non_zero < byte_count / 6;
    const uint32_t n = static_cast<uint32_t>(name.size() + 1);
    const uint32_t length = sparse ? n + 5 * non_zero + 12 : n + byte_count + 8;
    s.write_u16(tag).write_u32(length);
    s.write_u16(static_cast<uint16_t>(n)).write(name.data(), name.size()).write_byte(0);
    s.write_u32(byte_count * 8).write_u16(static_cast<uint16_t>(flags | (sparse ? PGMIO_MASK_FLAG_SPARSE : 0)));
    if (!sparse) {
        s.write(data, byte_count);
        return s.good();
    }
    s.write_u32(non_zero);
    for (uint32_t i = 0; i < byte_count; ++i) {
        if (data[i] != 0) s.write_u32(i).write_byte(data[i]);
    }
    return s.good();
}
