// JTAG bit arrays, bit references, IDCODEs and device JTAG descriptions.
#pragma once

#include "persist_db.h"

#include <climits>
#include <cstdint>
#include <vector>

// Index of the instruction slots of a JTAG description. The codes behind the
// slots come from the constant instruction tables and the device index; the
// named slots are the ones the engine uses by name.
enum PGM_INSTR_NAME : unsigned {
    PGM_INSTR_BYPASS = 0,
    PGM_INSTR_IDCODE = 3,
    PGM_INSTR_SAMPLE = 16,
    PGM_INSTR_CONFIG_IO = 22,
    PGM_INSTR_LAST = 66,
    PGM_INSTR_NAME_COUNT = 67
};

// A reference to one bit of a byte buffer (bit i = bit i%8 of byte i/8), or a
// stand-alone bit holding its own value. Owns nothing; checks no bounds.
class PGM_BIT {
public:
    PGM_BIT(bool value = false);
    PGM_BIT(unsigned char* data, unsigned index, unsigned n_bits);
    // A copy of a reference refers to the same bit; a copy of a stand-alone
    // bit holds the same value in its own storage.
    PGM_BIT(const PGM_BIT& other);

    operator bool() const;
    PGM_BIT& operator=(bool value);
    // Writes the other's bit value into the referenced bit.
    PGM_BIT& operator=(const PGM_BIT& other);

    PGM_BIT& next();
    PGM_BIT& operator++() { return next(); }
    PGM_BIT operator++(int);
    PGM_BIT& prev();
    PGM_BIT& operator--() { return prev(); }
    PGM_BIT operator--(int);

    unsigned index() const { return m_index; }

private:
    bool is_stand_alone() const { return m_data == reinterpret_cast<const unsigned char*>(&m_value); }

    bool m_value;
    unsigned char* m_data;
    unsigned m_index;
    unsigned m_n_bits;
};

// A counted bit vector over a byte buffer, least significant bit first. The
// buffer is owned when m_n_bytes_allocated is not 0, else borrowed (or absent).
class PGM_BIT_ARRAY {
public:
    static constexpr unsigned ALL = UINT_MAX;

    PGM_BIT_ARRAY();
    PGM_BIT_ARRAY(unsigned n_bits, int fill);
    // Borrows data: reads and writes the caller's bytes, never releases them.
    PGM_BIT_ARRAY(unsigned n_bits, unsigned char* data);
    // Owned copy of n_bits bits of data from bit start on.
    PGM_BIT_ARRAY(const unsigned char* data, unsigned n_bits, unsigned start);
    // Owned copy of a slice of source (the copy constructor: the whole array).
    PGM_BIT_ARRAY(const PGM_BIT_ARRAY& source, unsigned start = 0, unsigned n_bits = ALL);
    ~PGM_BIT_ARRAY();
    PGM_BIT_ARRAY& operator=(const PGM_BIT_ARRAY& other);

    unsigned n_bits() const { return m_n_bits; }
    unsigned char* data() const { return m_data; }
    // Bytes the array owns (0 for a borrowed or absent buffer).
    unsigned n_bytes_allocated() const { return m_n_bytes_allocated; }

    PGM_BIT operator[](unsigned index);
    bool operator[](unsigned index) const;

    PGM_BIT_ARRAY& resize(unsigned n_bits);
    PGM_BIT_ARRAY& cat(const PGM_BIT_ARRAY& source, unsigned start = 0, unsigned n_bits = ALL);
    void init_array(const unsigned char* source, unsigned n_bits);
    void init_array(const unsigned char* source, unsigned source_start, unsigned target_start, unsigned n_bits);
    void init_array(bool value, unsigned n_bits = ALL);
    void init_partial_array(bool value, unsigned start, unsigned n_bits = ALL);
    void erase();
    bool copy(unsigned long value, unsigned target_start, unsigned source_start, unsigned n_bits);
    uint32_t get_data_in_dword(unsigned start, unsigned n_bits) const;
    uint16_t get_data_in_word(unsigned start, unsigned n_bits) const;
    bool compare(const PGM_BIT_ARRAY& other, const PGM_BIT_ARRAY& mask, unsigned n_bits = ALL) const;

    // Persistence: the field list serves writing and reading.
    PDB_SEGMENT& operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& seg);
    void serialize(PDB_SEGMENT& seg) { *this << seg; }
    const PDB_STATIC_THUNK_INFO* pdb_thunk_info() const { return &s_thunk; }
    void* pdb_this_ptr() { return this; }
    static const PDB_STATIC_THUNK_INFO* pdb_thunk() { return &s_thunk; }
    static PDB_STATIC_THUNK_INFO s_thunk;

private:
    // Bytes that may be read and written: the owned count, or for a borrowed
    // buffer the bytes its bits cover.
    unsigned usable_bytes() const;
    void release();

    unsigned m_n_bits;
    unsigned m_n_bytes_allocated;
    unsigned char* m_data;
};

// An IDCODE and its mask; a mask bit of 0 is not compared.
class PGM_IDCODE {
public:
    PGM_IDCODE(unsigned idcode = 0, unsigned mask = 0) : m_idcode(idcode), m_mask(mask) {}
    unsigned idcode() const { return m_idcode; }
    unsigned mask() const { return m_mask; }
    bool matches(unsigned value) const { return (value & m_mask) == (m_idcode & m_mask); }
    bool operator==(const PGM_IDCODE& o) const { return m_idcode == o.m_idcode && m_mask == o.m_mask; }

private:
    unsigned m_idcode;
    unsigned m_mask;
};

// The JTAG description of one device. The instruction slots do not own their
// arrays: a new description points them all at its own bypass code.
class PGM_JTAG_INFO {
public:
    PGM_JTAG_INFO(unsigned ir_length, unsigned idcode, unsigned mask, unsigned ir_capture, unsigned ir_capture_mask,
                  unsigned pji_flags);
    PGM_JTAG_INFO(unsigned ir_length, bool allow_none, unsigned ir_capture, unsigned ir_capture_mask,
                  unsigned pji_flags);
    // Copies everything; slots that pointed at the source's bypass code point
    // at the copy's own (equal) bypass code.
    PGM_JTAG_INFO(const PGM_JTAG_INFO& other);
    PGM_JTAG_INFO& operator=(const PGM_JTAG_INFO&);  // internal error
    ~PGM_JTAG_INFO() = default;

    unsigned ir_length() const { return m_ir_length; }
    unsigned ir_capture() const { return m_ir_capture; }
    unsigned ir_capture_mask() const { return m_ir_capture_mask; }
    unsigned pji_flags() const { return m_pji_flags; }
    bool allow_none() const { return m_allow_none; }

    const PGM_BIT_ARRAY& instr(PGM_INSTR_NAME name) const { return *m_instr[name]; }
    // Points a slot at an array that outlives the description (null: the
    // description's own bypass code).
    void set_instr(PGM_INSTR_NAME name, const PGM_BIT_ARRAY* code);
    const PGM_BIT_ARRAY& bypass() const { return m_bypass; }

    unsigned n_idcodes() const { return static_cast<unsigned>(m_idcodes.size()); }
    PGM_IDCODE idcode(unsigned i) const { return i < m_idcodes.size() ? m_idcodes[i] : PGM_IDCODE(0, 0); }
    bool add_idcode(unsigned idcode, unsigned mask) { return add_idcode(PGM_IDCODE(idcode, mask)); }
    bool add_idcode(PGM_IDCODE id);
    bool add_front_idcode(unsigned idcode, unsigned mask);
    bool del_idcode(unsigned idcode, unsigned mask) { return del_idcode(PGM_IDCODE(idcode, mask)); }
    bool del_idcode(PGM_IDCODE id);
    bool compare_idcode(unsigned value) const;
    bool compare_idcode(PGM_IDCODE id) const { return compare_idcode(id.idcode()); }
    bool compare_idcode(const PGM_BIT_ARRAY& idcode) const;

private:
    void point_slots_at_bypass();

    unsigned m_ir_length;
    unsigned m_ir_capture;
    unsigned m_ir_capture_mask;
    unsigned m_pji_flags;
    PGM_BIT_ARRAY m_bypass;
    std::vector<PGM_IDCODE> m_idcodes;
    const PGM_BIT_ARRAY* m_instr[PGM_INSTR_NAME_COUNT];
    bool m_allow_none;
};
