// JTAG bit arrays, bit references and device JTAG descriptions.
#include "pgmio_jtag_info_export.h"

#include "core_messages.h"
#include "pgmio_support.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

const char* const k_jtag_info_source = "pgm/pgmio/pgmio_jtag_info";

// Bytes needed for n bits, without overflow for n near UINT_MAX.
unsigned byte_count(unsigned n)
{
    // Whole bytes plus one for a remainder: 8 bits need 1 byte, 10 bits need 1 + 1 = 2, and 0 bits
    // need none. The usual (n + 7) / 8 would wrap to 0 for the largest n.
    return n / 8 + (n % 8 ? 1u : 0u);
}

bool get_bit(const unsigned char* d, unsigned i)
{
    // Bits are numbered from the low end of each byte, so bit 10 is bit 2 of byte 1. The index is
    // not checked here; the caller must keep it inside the buffer.
    return (d[i / 8] >> (i % 8)) & 1u;
}

void set_bit(unsigned char* d, unsigned i, bool v)
{
    unsigned char m = static_cast<unsigned char>(1u << (i % 8));
    if (v)
        d[i / 8] = static_cast<unsigned char>(d[i / 8] | m);
    else
        d[i / 8] = static_cast<unsigned char>(d[i / 8] & ~m);
}

// Bit-by-bit copy: the other bits of each target byte keep their values.
void copy_bits(unsigned char* dst, unsigned dst_start, const unsigned char* src, unsigned src_start, unsigned n)
{
    for (unsigned i = 0; i < n; ++i) set_bit(dst, dst_start + i, get_bit(src, src_start + i));
}

unsigned char* new_zeroed(unsigned n_bytes)
{
    // No bytes means no buffer, which keeps a null pointer and an allocated count of 0 together.
    // release() relies on that count to know what it owns.
    return n_bytes ? new unsigned char[n_bytes]() : nullptr;
}

// Makes a buffer of at least `needed` bytes: a shorter one is replaced, not
// grown, by a zeroed one. The replaced owned buffer is handed back for the
// caller to release after its copy, as the copy's source may lie in it.
unsigned char* replace_if_short(unsigned char*& data, unsigned& allocated, unsigned needed)
{
    if (needed <= allocated) return nullptr;
    // A borrowed buffer has an allocated count of 0, so it is replaced as soon as one byte is
    // needed, but it is not handed back: it belongs to someone else and must not be deleted.
    unsigned char* old = allocated ? data : nullptr;
    data = new_zeroed(needed);
    allocated = needed;
    return old;
}

}  // namespace

// ---------------------------------------------------------------------------
// PGM_BIT

PGM_BIT::PGM_BIT(bool value)
    : m_value(value), m_data(reinterpret_cast<unsigned char*>(&m_value)), m_index(0), m_n_bits(0)
{}

// A reference to one bit of a buffer it does not own. It must not be used once that buffer has
// been freed or replaced, for instance after a resize() that had to grow the array.
PGM_BIT::PGM_BIT(unsigned char* data, unsigned index, unsigned n_bits)
    : m_value(false), m_data(data), m_index(index), m_n_bits(n_bits)
{}

// Copying a bit of an array gives a second reference to the same bit, so a write through either is
// seen through both. A stand-alone bit is copied by value instead.
PGM_BIT::PGM_BIT(const PGM_BIT& other)
    : m_value(other.m_value), m_data(other.m_data), m_index(other.m_index), m_n_bits(other.m_n_bits)
{
    // A stand-alone bit's storage dies with it: the copy owns its value
    // (a copy pointing at the source's storage would dangle).
    if (other.is_stand_alone()) {
        m_value = static_cast<bool>(other);
        m_data = reinterpret_cast<unsigned char*>(&m_value);
        m_index = 0;
        m_n_bits = 0;
    }
}

PGM_BIT::operator bool() const
{
    return get_bit(m_data, m_index);
}

PGM_BIT& PGM_BIT::operator=(bool value)
{
    set_bit(m_data, m_index, value);
    return *this;
}

// Assignment copies the bit's value and leaves this reference where it points, unlike the copy
// constructor. So a[0] = a[1] changes the array and does not move a reference.
PGM_BIT& PGM_BIT::operator=(const PGM_BIT& other)
{
    set_bit(m_data, m_index, static_cast<bool>(other));
    return *this;
}

PGM_BIT& PGM_BIT::next()
{
    // The index may reach m_n_bits, one past the last bit, and stays there. With 8 bits it stops
    // at 8, which would already address byte 1, so that end position must not be read or written.
    // A stand-alone bit has a count of 0 and does not move.
    if (m_index < m_n_bits) ++m_index;
    return *this;
}

PGM_BIT PGM_BIT::operator++(int)
{
    // For a bit of an array the returned copy still refers to the old position; for a stand-alone
    // bit it is a snapshot of the value.
    PGM_BIT before(*this);
    next();
    return before;
}

PGM_BIT& PGM_BIT::prev()
{
    // Stepping back from bit 0 stays at 0, as the unsigned index would otherwise wrap to its
    // largest value.
    if (m_index != 0) --m_index;
    return *this;
}

PGM_BIT PGM_BIT::operator--(int)
{
    PGM_BIT before(*this);
    prev();
    return before;
}

// ---------------------------------------------------------------------------
// PGM_BIT_ARRAY

PDB_STATIC_THUNK_INFO PGM_BIT_ARRAY::s_thunk =
    PDB_STATIC_THUNK_INFO::make<PGM_BIT_ARRAY>(0x65E5EA68, "PGM_BIT_ARRAY", "PGMIO");

PGM_BIT_ARRAY::PGM_BIT_ARRAY() : m_n_bits(0), m_n_bytes_allocated(0), m_data(nullptr) {}

PGM_BIT_ARRAY::PGM_BIT_ARRAY(unsigned n_bits, int fill)
    : m_n_bits(n_bits), m_n_bytes_allocated(byte_count(n_bits)), m_data(nullptr)
{
    if (m_n_bytes_allocated) {
        m_data = new unsigned char[m_n_bytes_allocated];
        // The fill covers whole bytes, so the spare bits of the last byte get it too: 10 bits
        // filled with ones also set bits 10 to 15, and a later resize to 16 bits shows them as
        // ones.
        std::memset(m_data, fill ? 0xFF : 0x00, m_n_bytes_allocated);
    }
}

// Borrows the caller's buffer: the allocated count of 0 marks it as not owned, so release() leaves
// it alone. The buffer must outlive this array, or last until an operation gives the array a
// buffer of its own.
PGM_BIT_ARRAY::PGM_BIT_ARRAY(unsigned n_bits, unsigned char* data)
    : m_n_bits(n_bits), m_n_bytes_allocated(0), m_data(data)
{}

PGM_BIT_ARRAY::PGM_BIT_ARRAY(const unsigned char* data, unsigned n_bits, unsigned start)
    : m_n_bits(0), m_n_bytes_allocated(0), m_data(nullptr)
{
    PGMIO_CHECK(k_jtag_info_source, n_bits != UINT_MAX, "n_bits != UINT_MAX");
    m_n_bits = n_bits;
    m_n_bytes_allocated = byte_count(n_bits);
    m_data = new_zeroed(m_n_bytes_allocated);
    // A raw pointer carries no length to check against, so the caller must make sure that start +
    // n_bits bits can be read from data.
    if (n_bits) copy_bits(m_data, 0, data, start, n_bits);
}

PGM_BIT_ARRAY::PGM_BIT_ARRAY(const PGM_BIT_ARRAY& source, unsigned start, unsigned n_bits)
    : m_n_bits(0), m_n_bytes_allocated(0), m_data(nullptr)
{
    // ALL means the rest of the source: with 10 bits and a start of 4 it becomes 6. A start past
    // the end gives 0 here, so the subtraction cannot wrap, and the check below then fails on the
    // start itself.
    if (n_bits == ALL) n_bits = start <= source.m_n_bits ? source.m_n_bits - start : 0;
    // Comparing with the remaining length instead of adding start and n_bits avoids an overflow
    // that could let a huge range pass. The first condition protects the subtraction in the
    // second.
    PGMIO_CHECK(k_jtag_info_source, start <= source.m_n_bits && n_bits <= source.m_n_bits - start,
                "(start_index + m_n_bits) <= bit_array.m_n_bits");
    m_n_bits = n_bits;
    m_n_bytes_allocated = byte_count(n_bits);
    m_data = new_zeroed(m_n_bytes_allocated);
    if (n_bits) copy_bits(m_data, 0, source.m_data, start, n_bits);
}

PGM_BIT_ARRAY::~PGM_BIT_ARRAY()
{
    release();
}

void PGM_BIT_ARRAY::release()
{
    // The allocated count doubles as the ownership flag. The members keep their old values, so a
    // caller that goes on using the object must set them right afterwards, or the buffer would be
    // deleted twice.
    if (m_n_bytes_allocated) delete[] m_data;
}

unsigned PGM_BIT_ARRAY::usable_bytes() const
{
    // An owned buffer may be longer than its bits need, so its real size counts. For a borrowed
    // one only the bytes covered by its bits are known, and a null pointer has none whatever the
    // bit count says.
    if (m_n_bytes_allocated) return m_n_bytes_allocated;
    return m_data ? byte_count(m_n_bits) : 0;
}

PGM_BIT_ARRAY& PGM_BIT_ARRAY::operator=(const PGM_BIT_ARRAY& other)
{
    if (this == &other) return *this;
    // 0 bits: no buffer (a zero-length owned buffer could never be released).
    unsigned n = other.m_n_bits;
    // The new buffer is filled before the old one is released, and it is owned even when the
    // source merely borrows its own. It starts zeroed and gets just the n valid bits, so the spare
    // bits of the last byte end up 0.
    unsigned char* fresh = new_zeroed(byte_count(n));
    if (n) copy_bits(fresh, 0, other.m_data, 0, n);
    release();
    m_n_bits = n;
    m_n_bytes_allocated = byte_count(n);
    m_data = fresh;
    return *this;
}

PGM_BIT PGM_BIT_ARRAY::operator[](unsigned index)
{
    PGMIO_CHECK(k_jtag_info_source, index < m_n_bits, "index < m_n_bits");
    return PGM_BIT(m_data, index, m_n_bits);
}

bool PGM_BIT_ARRAY::operator[](unsigned index) const
{
    PGMIO_CHECK(k_jtag_info_source, index < m_n_bits, "index < m_n_bits");
    return get_bit(m_data, index);
}

PGM_BIT_ARRAY& PGM_BIT_ARRAY::resize(unsigned n_bits)
{
    unsigned needed = byte_count(n_bits);
    // Shrinking an owned array keeps its buffer and contents: going from 16 bits to 4 and back
    // brings bits 4 to 15 back unchanged. A borrowed buffer counts as 0 bytes here, so a resize to
    // one bit or more moves the array into memory of its own.
    if (needed > m_n_bytes_allocated) {
        unsigned char* fresh = new_zeroed(needed);
        // The old contents survive, also those of a borrowed buffer.
        unsigned keep = std::min(usable_bytes(), needed);
        if (keep) std::memcpy(fresh, m_data, keep);
        release();
        m_data = fresh;
        m_n_bytes_allocated = needed;
    }
    m_n_bits = n_bits;
    return *this;
}

PGM_BIT_ARRAY& PGM_BIT_ARRAY::cat(const PGM_BIT_ARRAY& source, unsigned start, unsigned n_bits)
{
    const unsigned source_bits = source.m_n_bits;
    if (n_bits == ALL) n_bits = start <= source_bits ? source_bits - start : 0;
    PGMIO_CHECK(k_jtag_info_source, start <= source_bits && n_bits <= source_bits - start,
                "(start_index + n_bits) <= bit_array.m_n_bits");
    // Guards the sum passed to resize(): a wrapped total would give a short array, and the copy
    // would then run past its end.
    PGMIO_CHECK(k_jtag_info_source, n_bits <= UINT_MAX - m_n_bits, "(m_n_bits + n_bits) <= UINT_MAX");
    // The old length must be saved before resize() changes it, since it is where the new bits go.
    // Appending a 4-bit array to itself fixes n_bits at 4, grows to 8 bits, then copies bits 0 to
    // 3 to 4 to 7.
    const unsigned old_bits = m_n_bits;
    resize(old_bits + n_bits);
    // When appending to itself, the source bits now lie in the new buffer.
    if (n_bits) copy_bits(m_data, old_bits, source.m_data, start, n_bits);
    return *this;
}

void PGM_BIT_ARRAY::init_array(const unsigned char* source, unsigned n_bits)
{
    unsigned char* old = replace_if_short(m_data, m_n_bytes_allocated, byte_count(n_bits));
    m_n_bits = n_bits;
    if (n_bits) {
        // memmove rather than memcpy, because the source may overlap this array's own buffer.
        if (n_bits / 8) std::memmove(m_data, source, n_bits / 8);
        unsigned whole = (n_bits / 8) * 8;
        // The last partial byte is copied by bits so that its spare bits keep their values. For 12
        // bits, one whole byte is moved and bits 8 to 11 follow singly.
        copy_bits(m_data, whole, source, whole, n_bits % 8);
    }
    // Deleted after the copy, since the source may point into it. It is null when nothing owned
    // was replaced, and deleting null does nothing.
    delete[] old;
}

void PGM_BIT_ARRAY::init_array(const unsigned char* source, unsigned source_start, unsigned target_start,
                               unsigned n_bits)
{
    if (source_start == 0 && target_start == 0) {
        init_array(source, n_bits);
        return;
    }
    PGMIO_CHECK(k_jtag_info_source, n_bits <= UINT_MAX - target_start, "(target_start + n_bits) <= UINT_MAX");
    const unsigned total = target_start + n_bits;
    unsigned char* old = replace_if_short(m_data, m_n_bytes_allocated, byte_count(total));
    // Bits below target_start survive only if the buffer was long enough. With a target_start of 8
    // and 4 new bits, 2 bytes are needed: an owned 2-byte buffer keeps bits 0 to 7, while a
    // shorter one is replaced and they read as 0.
    m_n_bits = total;
    if (n_bits) {
        // Copying within one buffer towards higher bits must run backwards.
        if (source == m_data && target_start > source_start) {
            // Moving bits 0 to 2 up by one must write bit 3 first; a forward copy would spread bit
            // 0 over the whole range. If the buffer was replaced above, source no longer equals
            // m_data and the direction does not matter.
            for (unsigned i = n_bits; i-- > 0;) set_bit(m_data, target_start + i, get_bit(source, source_start + i));
        } else {
            copy_bits(m_data, target_start, source, source_start, n_bits);
        }
    }
    delete[] old;
}

void PGM_BIT_ARRAY::init_array(bool value, unsigned n_bits)
{
    const unsigned usable = usable_bytes();
    // This overload neither allocates nor changes m_n_bits, so a request that does not fit is cut
    // to the array's own length. With 10 bits in 2 bytes, a request for 100 falls back to 10,
    // while 16 still fits and fills both bytes.
    if (byte_count(n_bits) > usable) n_bits = m_n_bits;
    // Needed when even m_n_bits exceeds the storage, as with a bit count given beside a null
    // pointer: the usable size is then 0 and nothing is written.
    if (byte_count(n_bits) > usable) n_bits = usable * 8;
    if (n_bits / 8) std::memset(m_data, value ? 0xFF : 0x00, n_bits / 8);
    for (unsigned i = (n_bits / 8) * 8; i < n_bits; ++i) set_bit(m_data, i, value);
}

void PGM_BIT_ARRAY::init_partial_array(bool value, unsigned start, unsigned n_bits)
{
    if (n_bits == ALL) n_bits = start <= m_n_bits ? m_n_bits - start : 0;
    PGMIO_CHECK(k_jtag_info_source, start <= m_n_bits && n_bits <= m_n_bits - start,
                "(n_bits + start_index) <= m_n_bits");
    // Everything below start is cleared.
    if (start / 8) std::memset(m_data, 0, start / 8);
    for (unsigned i = (start / 8) * 8; i < start; ++i) set_bit(m_data, i, false);
    // The range: its bits in a first partial byte, then whole bytes, then
    // the bits of a final partial byte.
    unsigned i = start;
    // With start 5 and 14 bits the end is 19: bits 5 to 7 are set singly, (19 - 8) / 8 = 1 whole
    // byte covers bits 8 to 15, and bits 16 to 18 finish. Bits from the end upwards keep their
    // values.
    const unsigned end = start + n_bits;
    for (; i < end && i % 8; ++i) set_bit(m_data, i, value);
    if (end - i >= 8) {
        unsigned whole = (end - i) / 8;
        std::memset(m_data + i / 8, value ? 0xFF : 0x00, whole);
        i += whole * 8;
    }
    for (; i < end; ++i) set_bit(m_data, i, value);
}

void PGM_BIT_ARRAY::erase()
{
    release();
    m_n_bits = 0;
    m_n_bytes_allocated = 0;
    m_data = nullptr;
}

bool PGM_BIT_ARRAY::copy(unsigned long value, unsigned target_start, unsigned source_start, unsigned n_bits)
{
    PGMIO_CHECK(k_jtag_info_source, source_start <= 32 && n_bits <= 32 - source_start,
                "(src_start_index + n_bits) <= sizeof(DWORD)*8");
    // A target range outside the array is an ordinary failure, reported as false with nothing
    // written; the array does not grow. A bad source range is caught by the check above instead.
    if (target_start > m_n_bits || n_bits > m_n_bits - target_start) return false;
    const uint32_t v = static_cast<uint32_t>(value);
    // Bit source_start of the value becomes bit target_start of the array. For 0xB4 with
    // source_start 4 and 4 bits, the nibble 0xB is stored as 1, 1, 0, 1. The check above keeps the
    // shift below 32.
    for (unsigned i = 0; i < n_bits; ++i) set_bit(m_data, target_start + i, (v >> (source_start + i)) & 1u);
    return true;
}

uint32_t PGM_BIT_ARRAY::get_data_in_dword(unsigned start, unsigned n_bits) const
{
    PGMIO_CHECK(k_jtag_info_source, n_bits <= 32, "n_bits <= sizeof(DWORD)*8");
    // Reading past the end is allowed and yields zeros: a start of 8 in a 10-bit array returns at
    // most 2 bits, placed from bit 0 of the result. The caller cannot tell missing bits from
    // stored zeros.
    if (start >= m_n_bits) return 0;
    n_bits = std::min(n_bits, m_n_bits - start);
    uint32_t v = 0;
    for (unsigned i = 0; i < n_bits; ++i)
        if (get_bit(m_data, start + i)) v |= 1u << i;
    return v;
}

uint16_t PGM_BIT_ARRAY::get_data_in_word(unsigned start, unsigned n_bits) const
{
    PGMIO_CHECK(k_jtag_info_source, n_bits <= 16, "n_bits <= sizeof(WORD)*8");
    return static_cast<uint16_t>(get_data_in_dword(start, n_bits));
}

bool PGM_BIT_ARRAY::compare(const PGM_BIT_ARRAY& other, const PGM_BIT_ARRAY& mask, unsigned n_bits) const
{
    if (n_bits == ALL) n_bits = m_n_bits;
    // A length beyond this array's storage is cut to its own bits, so the loop below cannot read
    // past m_data.
    if (byte_count(n_bits) > usable_bytes()) n_bits = std::min(m_n_bits, usable_bytes() * 8);
    const unsigned n_bytes = byte_count(n_bits);
    const unsigned other_bytes = other.usable_bytes();
    const unsigned mask_bytes = mask.usable_bytes();
    for (unsigned i = 0; i < n_bytes; ++i) {
        // Mask bytes past the mask's end compare nothing.
        unsigned m = i < mask_bytes ? mask.m_data[i] : 0u;
        // Drops the spare bits of the last byte from the comparison: for 10 bits, byte 1 keeps the
        // mask (1 << 2) - 1 = 3, so just bits 8 and 9 count.
        if (i == n_bytes - 1 && n_bits % 8) m &= (1u << (n_bits % 8)) - 1u;
        if (!m) continue;
        // A bit that must be compared but lies past the other array differs.
        if (i >= other_bytes) return false;
        if ((m_data[i] ^ other.m_data[i]) & m) return false;
    }
    return true;
}

PDB_SEGMENT& PGM_BIT_ARRAY::operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& seg)
{
    PDB_OBJECT_SCOPE object(seg, &s_thunk);
    if (seg.is_writing()) {
        // A borrowed buffer is stored with the bytes its bits cover, so that
        // the array read back owns a buffer that holds them.
        unsigned n_bits = m_n_bits;
        unsigned n_bytes = usable_bytes();
        unsigned char* data = m_data;
        // The reading branch takes the same three fields in the same order, so a change here needs
        // the matching change there.
        seg.field("m_n_bits", n_bits, __LINE__);
        seg.field("m_n_bytes_allocated", n_bytes, __LINE__);
        seg.array("m_data", data, n_bytes, __LINE__);
        return seg;
    }
    // Frees an owned buffer while its count is still known; reading over the members first would
    // leak it.
    erase();
    seg.field("m_n_bits", m_n_bits, __LINE__);
    seg.field("m_n_bytes_allocated", m_n_bytes_allocated, __LINE__);
    seg.array("m_data", m_data, m_n_bytes_allocated, __LINE__);
    // The byte count may be larger than the bits need, as an array can keep a longer buffer, but
    // not smaller: 10 bits with 1 byte would let later bit accesses run past the end.
    if (m_n_bytes_allocated < byte_count(m_n_bits))
        seg.read_error("bit array of " + std::to_string(m_n_bits) + " bits with " +
                       std::to_string(m_n_bytes_allocated) + " bytes");
    return seg;
}

// ---------------------------------------------------------------------------
// PGM_JTAG_INFO

PGM_JTAG_INFO::PGM_JTAG_INFO(unsigned ir_length, unsigned idcode, unsigned mask, unsigned ir_capture,
                             unsigned ir_capture_mask, unsigned pji_flags)
    : m_ir_length(ir_length),
      m_ir_capture(ir_capture),
      m_ir_capture_mask(ir_capture_mask),
      m_pji_flags(pji_flags),
      m_bypass(ir_length, 1),
      m_idcodes{PGM_IDCODE(idcode, mask)},
      m_allow_none(false)
{
    // The slots start at this object's own all-ones bypass code, so none is null. They point into
    // the object itself, which is why copying needs special care.
    point_slots_at_bypass();
}

PGM_JTAG_INFO::PGM_JTAG_INFO(unsigned ir_length, bool allow_none, unsigned ir_capture, unsigned ir_capture_mask,
                             unsigned pji_flags)
    : m_ir_length(ir_length),
      m_ir_capture(ir_capture),
      m_ir_capture_mask(ir_capture_mask),
      m_pji_flags(pji_flags),
      m_bypass(ir_length, 1),
      m_allow_none(allow_none)
{
    point_slots_at_bypass();
}

PGM_JTAG_INFO::PGM_JTAG_INFO(const PGM_JTAG_INFO& other)
    : m_ir_length(other.m_ir_length),
      m_ir_capture(other.m_ir_capture),
      m_ir_capture_mask(other.m_ir_capture_mask),
      m_pji_flags(other.m_pji_flags),
      m_bypass(other.m_bypass),
      m_idcodes(other.m_idcodes),
      m_allow_none(other.m_allow_none)
{
    // The copy owns its bypass code: slots at the source's point at the
    // copy's own (pointing at the source's would dangle once it goes).
    for (unsigned i = 0; i < PGM_INSTR_NAME_COUNT; ++i)
        m_instr[i] = other.m_instr[i] == &other.m_bypass ? &m_bypass : other.m_instr[i];
}

PGM_JTAG_INFO& PGM_JTAG_INFO::operator=(const PGM_JTAG_INFO&)
{
    pgmio_internal_error("PGM_JTAG_INFO : copy not allowed", k_jtag_info_source, __LINE__);
}

void PGM_JTAG_INFO::point_slots_at_bypass()
{
    for (unsigned i = 0; i < PGM_INSTR_NAME_COUNT; ++i) m_instr[i] = &m_bypass;
}

void PGM_JTAG_INFO::set_instr(PGM_INSTR_NAME name, const PGM_BIT_ARRAY* code)
{
    PGMIO_CHECK(k_jtag_info_source, static_cast<unsigned>(name) < PGM_INSTR_NAME_COUNT, "name < PGM_INSTR_NAME_COUNT");
    // The pointer is stored, not the code behind it, so the caller's bit array must outlive this
    // object and its copies. Null puts the slot back to the bypass code.
    m_instr[name] = code ? code : &m_bypass;
}

bool PGM_JTAG_INFO::add_idcode(PGM_IDCODE id)
{
    m_idcodes.push_back(id);
    return true;
}

bool PGM_JTAG_INFO::add_front_idcode(unsigned idcode, unsigned mask)
{
    // The new entry goes ahead of the existing ones, while add_idcode() appends. Neither looks for
    // duplicates.
    m_idcodes.insert(m_idcodes.begin(), PGM_IDCODE(idcode, mask));
    return true;
}

bool PGM_JTAG_INFO::del_idcode(PGM_IDCODE id)
{
    // Removes all entries equal to id, duplicates included. An id that is not in the list changes
    // nothing, and the result is still true.
    m_idcodes.erase(std::remove(m_idcodes.begin(), m_idcodes.end(), id), m_idcodes.end());
    return true;
}

bool PGM_JTAG_INFO::compare_idcode(unsigned value) const
{
    // One matching entry is enough; an empty list matches nothing.
    return std::any_of(m_idcodes.begin(), m_idcodes.end(), [value](const PGM_IDCODE& e) { return e.matches(value); });
}

bool PGM_JTAG_INFO::compare_idcode(const PGM_BIT_ARRAY& idcode) const
{
    // The length must be exact because get_data_in_dword() fills missing bits with zeros, so a
    // shorter array would pass for a different ID. Bit 0 of the array becomes the lowest bit of
    // the value.
    PGMIO_CHECK(k_jtag_info_source, idcode.n_bits() == 32, "idcode.n_bits() == 32");
    return compare_idcode(static_cast<unsigned>(idcode.get_data_in_dword(0, 32)));
}
