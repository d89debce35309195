// The programming-record classes: sub-records, PGMIO_PCF_FILE_INFO and its
// computed getters, the archive entry, the device's record container and the
// chain element's record tree.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <ostream>
#include <string>

#include "core_messages.h"
#include "pgmio_jtag_info_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_support.h"

namespace {

const char* const SOURCE_PCF_INFO = "pgm/pgmio/pgmio_pcf_info";
const char* const HEADER_SOURCE = "pgm/h/pgmio_pcf_info_export";

// The shared default of option fields built without default data: zero
// bytes enough for the largest field (65535 bits), so reading a field's
// (m_size + 7) / 8 default bytes never runs past it.
const std::uint8_t g_shared_zero_default[8192] = {};

// Copies count elements into a new array. Null stays null, while a non-null source with count 0
// gives one zeroed element, so the copy is non-null exactly when the source is.
template <class T>
T* copy_array(const T* source, std::size_t count)
{
    if (!source) return nullptr;
    T* result = new T[count ? count : 1]();
    if (count) std::copy(source, source + count, result);
    return result;
}

template <class T>
bool arrays_equal(const T* a, const T* b, std::size_t count)
{
    // Nothing to compare: a missing array and an empty one are alike.
    if (count == 0) return true;
    // The one count is applied to both arrays, so callers compare the two stored lengths first.
    if (!a || !b) return a == b;
    return std::equal(a, a + count, b);
}

// Deep copy of a vector of owned pointers.
template <class T>
std::vector<T*>* copy_ptr_vector(const std::vector<T*>* source)
{
    // Null lists stay null and null items keep their index, so the copy has the same shape as the
    // source. Items are cloned through T's copy constructor, which must itself copy what T owns.
    if (!source) return nullptr;
    auto* result = new std::vector<T*>();
    result->reserve(source->size());
    for (const T* item : *source) result->push_back(item ? new T(*item) : nullptr);
    return result;
}

// Takes the pointer by reference and resets it, so a second call on the same member does nothing.
template <class T>
void delete_ptr_vector(std::vector<T*>*& list)
{
    if (!list) return;
    for (T* item : *list) delete item;
    delete list;
    list = nullptr;
}

// A member set to a deep copy of source, the old value freed once the copy
// is made (so source may alias it).
template <class T>
void replace_with_copy(T*& member, const T* source)
{
    T* copy = new T(*source);
    delete member;
    member = copy;
}

// Chosen over the general template for lists of pointers. The general one would copy the vector
// alone, leaving both lists with the same items and freeing them twice.
template <class T>
void replace_with_copy(std::vector<T*>*& member, const std::vector<T*>* source)
{
    auto* copy = copy_ptr_vector(source);
    delete_ptr_vector(member);
    member = copy;
}

template <class T, class EQ>
bool ptr_vectors_equal(const std::vector<T*>* a, const std::vector<T*>* b, EQ eq)
{
    // A missing list and an empty one are alike.
    if (!a || !b) return (a ? a->size() : 0) == 0 && (b ? b->size() : 0) == 0;
    if (a->size() != b->size()) return false;
    // Order matters: items are compared index by index. Two null items match, a null and a real
    // one do not.
    for (std::size_t i = 0; i < a->size(); ++i) {
        const T* x = (*a)[i];
        const T* y = (*b)[i];
        if (!x || !y) {
            if (x != y) return false;
            continue;
        }
        if (!eq(*x, *y)) return false;
    }
    return true;
}

// This and member_eq wrap operator== and equals() as the comparison argument for ptr_vectors_equal
// and ptrs_equal; which one fits depends on what the class offers.
template <class T>
bool default_eq(const T& a, const T& b)
{
    return a == b;
}

template <class T>
bool member_eq(const T& a, const T& b)
{
    return a.equals(b);
}

// For single objects a missing one equals nothing but another missing one, in contrast to lists,
// where missing and empty count as the same.
template <class T, class EQ>
bool ptrs_equal(const T* a, const T* b, EQ eq)
{
    if (!a || !b) return a == b;
    return eq(*a, *b);
}

// The size check in front lets both maps be walked in step without testing the second iterator for
// its end. The walk pairs entries by position, so equal maps must iterate in the same key order.
// The four spare-row slots are compared in full, even those beyond m_n_spare_rows.
bool redundancy_equal(const PGMIO_ARM_REDUNDANCY& a, const PGMIO_ARM_REDUNDANCY& b)
{
    if (a.m_n_spare_rows != b.m_n_spare_rows || !std::equal(a.m_spare_rows, a.m_spare_rows + 4, b.m_spare_rows) ||
        a.m_k4_cram_map.size() != b.m_k4_cram_map.size())
        return false;
    for (auto ia = a.m_k4_cram_map.begin(), ib = b.m_k4_cram_map.begin(); ia != a.m_k4_cram_map.end(); ++ia, ++ib) {
        if (ia->first != ib->first) return false;
        if (!ptr_vectors_equal(ia->second, ib->second, member_eq<PGMIO_K4_II_STAGE>)) return false;
    }
    return true;
}

// Compares the length first, then bit by bit, so the second array is not indexed past its end.
bool bit_arrays_equal(const PGM_BIT_ARRAY* a, const PGM_BIT_ARRAY* b)
{
    if (!a || !b) return a == b;
    if (a->n_bits() != b->n_bits()) return false;
    for (unsigned i = 0; i < a->n_bits(); ++i)
        if ((*a)[i] != (*b)[i]) return false;
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Field, exception and JEDEC entries
// ---------------------------------------------------------------------------
void PGMIO_PCF_FIELD::print(std::ostream& os) const
{
    // One tab-separated line per entry, with the mask in the stream's current number base. The
    // flags are left out here, while the JEDEC print includes them.
    os << m_start_col << '\t' << m_start_row << '\t' << m_n_cols << '\t' << m_n_rows << '\t' << m_mask << '\t'
       << m_start_offset << '\n';
}

void PGMIO_PCF_EXCEP::print(std::ostream& os) const
{
    os << m_col << '\t' << m_row << '\t' << m_mask << '\t' << m_array_addr << '\n';
}

void PGMIO_PCF_JEDEC::print(std::ostream& os) const
{
    os << m_col << '\t' << m_row << '\t' << m_n_cols << '\t' << m_n_rows << '\t' << m_mask << '\t' << m_flags << '\n';
}

// ---------------------------------------------------------------------------
// Parameters
// ---------------------------------------------------------------------------
namespace {

using SETTING_MEMBER = std::uint16_t PGMIO_PCF_PARAMETERS::*;

#define PGMIO_PCF_PARAMETER_POINTER(name) &PGMIO_PCF_PARAMETERS::name,
// The settings macro is expanded once into member pointers and once into names, so both tables
// have the same order and one index serves both. A setting added to the macro appears in both
// without further work.
const SETTING_MEMBER g_setting_members[] = {PGMIO_PCF_PARAMETER_SETTINGS(PGMIO_PCF_PARAMETER_POINTER)};
#undef PGMIO_PCF_PARAMETER_POINTER

#define PGMIO_PCF_PARAMETER_NAME(name) #name,
const char* const g_setting_names[] = {PGMIO_PCF_PARAMETER_SETTINGS(PGMIO_PCF_PARAMETER_NAME)};
#undef PGMIO_PCF_PARAMETER_NAME

// Ties N_SETTINGS to the macro list: adding a setting without raising the constant stops the
// build, where it would otherwise shift the file layout or run past a table.
static_assert(sizeof(g_setting_members) / sizeof(g_setting_members[0]) == PGMIO_PCF_PARAMETERS::N_SETTINGS);
static_assert(sizeof(g_setting_names) / sizeof(g_setting_names[0]) == PGMIO_PCF_PARAMETERS::N_SETTINGS);

}  // namespace

// Reads a setting by its position in the macro list. This and set_setting are the indexed access
// that the file reader uses in place of member names.
std::uint16_t PGMIO_PCF_PARAMETERS::get_setting(std::size_t index) const
{
    PGMIO_CHECK(HEADER_SOURCE, index < N_SETTINGS, "index < N_SETTINGS");
    return this->*g_setting_members[index];
}

void PGMIO_PCF_PARAMETERS::set_setting(std::size_t index, std::uint16_t value)
{
    PGMIO_CHECK(HEADER_SOURCE, index < N_SETTINGS, "index < N_SETTINGS");
    this->*g_setting_members[index] = value;
}

// An index out of range gives null here, whereas the value accessors treat it as a failed check.
const char* PGMIO_PCF_PARAMETERS::setting_name(std::size_t index)
{
    return index < N_SETTINGS ? g_setting_names[index] : nullptr;
}

// Linear, case-sensitive search. An unknown name returns N_SETTINGS, which callers must test for
// before passing it to get_setting or set_setting.
std::size_t PGMIO_PCF_PARAMETERS::setting_index(const std::string& name)
{
    for (std::size_t i = 0; i < N_SETTINGS; ++i)
        if (name == g_setting_names[i]) return i;
    return N_SETTINGS;
}

// ---------------------------------------------------------------------------
// Option fields
// ---------------------------------------------------------------------------
PGMIO_PCF_OPTIONS::PGMIO_PCF_OPTIONS(PGMIO_PCF_OPTIONS_ENUM option, std::uint32_t addr, std::uint16_t size,
                                     bool polarity, std::uint8_t mask, std::uint16_t position)
    : m_option(option),
      m_addr(addr),
      m_size(size),
      m_default_data(g_shared_zero_default),
      m_n_default_data_bits(1),
      m_mask(mask),
      m_position(position),
      m_polarity(polarity)
{}

// Takes over default_data, which must come from new[] because the destructor frees it with
// delete[]. It must hold default_data_bytes() bytes, since copying and comparing read that many.
PGMIO_PCF_OPTIONS::PGMIO_PCF_OPTIONS(PGMIO_PCF_OPTIONS_ENUM option, std::uint32_t addr, std::uint16_t size,
                                     bool polarity, std::uint8_t* default_data, std::uint8_t mask,
                                     std::uint16_t position)
    : m_option(option),
      m_addr(addr),
      m_size(size),
      m_default_data(default_data),
      m_n_default_data_bits(size),
      m_mask(mask),
      m_position(position),
      m_polarity(polarity)
{}

// Runs the assignment on the new object. The assignment frees the old pointer first, so the member
// has to hold a harmless value before this body starts.
PGMIO_PCF_OPTIONS::PGMIO_PCF_OPTIONS(const PGMIO_PCF_OPTIONS& other)
{
    *this = other;
}

PGMIO_PCF_OPTIONS& PGMIO_PCF_OPTIONS::operator=(const PGMIO_PCF_OPTIONS& other)
{
    if (this == &other) return *this;
    // The shared block is static storage and must not be freed, so it is told apart by its address
    // before each delete[].
    if (!has_shared_default()) delete[] m_default_data;
    m_option = other.m_option;
    m_addr = other.m_addr;
    m_size = other.m_size;
    // A shared default stays shared in the copy, at no cost. An owned block is cloned, so that
    // each object frees its own.
    m_default_data = other.has_shared_default() ? other.m_default_data
                                                : copy_array(other.m_default_data, other.default_data_bytes());
    m_n_default_data_bits = other.m_n_default_data_bits;
    m_mask = other.m_mask;
    m_position = other.m_position;
    m_polarity = other.m_polarity;
    return *this;
}

PGMIO_PCF_OPTIONS::~PGMIO_PCF_OPTIONS()
{
    if (!has_shared_default()) delete[] m_default_data;
    m_default_data = nullptr;
}

// Compares the address, not the contents: an owned block full of zeros is not the shared one and
// still has to be freed.
bool PGMIO_PCF_OPTIONS::has_shared_default() const
{
    return m_default_data == g_shared_zero_default;
}

// Default bytes are compared by value, but the bit count is compared too. A field with the shared
// default carries a count of 1 and one with its own block carries its size, so two 8-bit fields
// that are both zero differ when just one of them owns its block.
bool PGMIO_PCF_OPTIONS::equals(const PGMIO_PCF_OPTIONS& other) const
{
    if (m_option != other.m_option || m_addr != other.m_addr || m_size != other.m_size ||
        m_n_default_data_bits != other.m_n_default_data_bits || m_mask != other.m_mask ||
        m_position != other.m_position || m_polarity != other.m_polarity)
        return false;
    // No default bytes: nothing to compare (a missing block and an empty one are alike).
    if (default_data_bytes() == 0) return true;
    if (!m_default_data || !other.m_default_data) return m_default_data == other.m_default_data;
    return std::equal(m_default_data, m_default_data + default_data_bytes(), other.m_default_data);
}

// ---------------------------------------------------------------------------
// Bitstream-builder constants
// ---------------------------------------------------------------------------
PGMIO_F2P_CONSTANTS::PGMIO_F2P_CONSTANTS()
    : m_parallel_padding_bits(new std::uint32_t[8]()), m_pluven_cff_bits(new std::uint32_t[8]())
{}

// Copies cfg into the fixed name buffer and creates both bit tables zeroed, with one word per data
// line. The tables are filled afterwards through the two index setters. A null cfg counts as an
// empty name.
PGMIO_F2P_CONSTANTS::PGMIO_F2P_CONSTANTS(std::uint32_t frame_bits, std::uint32_t device_id,
                                         std::uint32_t embedded_device_id, std::uint32_t parallel_frame_size,
                                         const char* cfg, std::uint32_t n_frames, std::uint32_t cram_size,
                                         std::uint32_t cb_data_width)
    : m_frame_bits(frame_bits),
      m_device_id(device_id),
      m_embedded_device_id(embedded_device_id),
      m_parallel_frame_size(parallel_frame_size),
      m_n_frames(n_frames),
      m_cram_size(cram_size),
      m_cb_data_width(cb_data_width)
{
    const char* name = cfg ? cfg : "";
    // The copy below has no length limit of its own and relies on this check: 14 characters plus
    // the terminator are the most it may write.
    PGMIO_CHECK(HEADER_SOURCE, std::strlen(name) < 15, "gen_strlen(cfg) < 15");
    std::strcpy(m_default_cfg_dev, name);
    // At least one word is allocated, so the pointers are non-null even for a width of zero.
    m_parallel_padding_bits = new std::uint32_t[cb_data_width ? cb_data_width : 1]();
    m_pluven_cff_bits = new std::uint32_t[cb_data_width ? cb_data_width : 1]();
}

// Short form for devices without an embedded device ID, which is set to 0.
PGMIO_F2P_CONSTANTS::PGMIO_F2P_CONSTANTS(std::uint32_t frame_bits, std::uint32_t device_id,
                                         std::uint32_t parallel_frame_size, const char* cfg, std::uint32_t n_frames,
                                         std::uint32_t cram_size, std::uint32_t cb_data_width)
    : PGMIO_F2P_CONSTANTS(frame_bits, device_id, 0, parallel_frame_size, cfg, n_frames, cram_size, cb_data_width)
{}

PGMIO_F2P_CONSTANTS::PGMIO_F2P_CONSTANTS(const PGMIO_F2P_CONSTANTS& other)
{
    *this = other;
}

// The source's data width sets the length of both tables, so it must be copied along with them: a
// later copy, comparison or index check takes the length from m_cb_data_width.
PGMIO_F2P_CONSTANTS& PGMIO_F2P_CONSTANTS::operator=(const PGMIO_F2P_CONSTANTS& other)
{
    if (this == &other) return *this;
    delete[] m_parallel_padding_bits;
    delete[] m_pluven_cff_bits;
    m_frame_bits = other.m_frame_bits;
    m_device_id = other.m_device_id;
    m_embedded_device_id = other.m_embedded_device_id;
    m_parallel_padding_bits = copy_array(other.m_parallel_padding_bits, other.m_cb_data_width);
    m_pluven_cff_bits = copy_array(other.m_pluven_cff_bits, other.m_cb_data_width);
    m_parallel_frame_size = other.m_parallel_frame_size;
    std::memcpy(m_default_cfg_dev, other.m_default_cfg_dev, sizeof(m_default_cfg_dev));
    m_n_frames = other.m_n_frames;
    m_cram_size = other.m_cram_size;
    m_cb_data_width = other.m_cb_data_width;
    return *this;
}

PGMIO_F2P_CONSTANTS::~PGMIO_F2P_CONSTANTS()
{
    delete[] m_parallel_padding_bits;
    delete[] m_pluven_cff_bits;
}

// This getter and the next two reject a stored zero, so that callers can divide or loop by the
// result without testing it.
std::uint32_t PGMIO_F2P_CONSTANTS::get_cb_data_width() const
{
    PGMIO_CHECK(HEADER_SOURCE, m_cb_data_width != 0, "m_cb_data_width != 0");
    return m_cb_data_width;
}

std::uint32_t PGMIO_F2P_CONSTANTS::get_cram_size() const
{
    PGMIO_CHECK(HEADER_SOURCE, m_cram_size != 0, "m_cram_size != 0");
    return m_cram_size;
}

std::uint32_t PGMIO_F2P_CONSTANTS::get_n_frames() const
{
    PGMIO_CHECK(HEADER_SOURCE, m_n_frames != 0, "m_n_frames != 0");
    return m_n_frames;
}

// The width given at construction is the length of the table, so an index equal to it is already
// outside.
void PGMIO_F2P_CONSTANTS::set_parallel_padding_data(std::uint32_t index, std::uint32_t value)
{
    PGMIO_CHECK(HEADER_SOURCE, index < m_cb_data_width, "index < m_cb_data_width");
    m_parallel_padding_bits[index] = value;
}

void PGMIO_F2P_CONSTANTS::set_pluven_cff_data(std::uint32_t index, std::uint32_t value)
{
    PGMIO_CHECK(HEADER_SOURCE, index < m_cb_data_width, "index < m_cb_data_width");
    m_pluven_cff_bits[index] = value;
}

// The widths are compared ahead of the tables in the && chain, so both tables have the stated
// length by the time they are read. The name comparison is limited to the buffer size.
bool PGMIO_F2P_CONSTANTS::equals(const PGMIO_F2P_CONSTANTS& o) const
{
    return m_frame_bits == o.m_frame_bits && m_device_id == o.m_device_id &&
           m_embedded_device_id == o.m_embedded_device_id && m_parallel_frame_size == o.m_parallel_frame_size &&
           std::strncmp(m_default_cfg_dev, o.m_default_cfg_dev, sizeof(m_default_cfg_dev)) == 0 &&
           m_n_frames == o.m_n_frames && m_cram_size == o.m_cram_size && m_cb_data_width == o.m_cb_data_width &&
           arrays_equal(m_parallel_padding_bits, o.m_parallel_padding_bits, m_cb_data_width) &&
           arrays_equal(m_pluven_cff_bits, o.m_pluven_cff_bits, m_cb_data_width);
}

// ---------------------------------------------------------------------------
// Spare rows
// ---------------------------------------------------------------------------
PGMIO_SPARE_ROW_CONSTANTS::PGMIO_SPARE_ROW_CONSTANTS(std::uint8_t count, const std::uint16_t* rows,
                                                     std::uint16_t row_size)
    : m_spare_rows(rows, rows + (rows ? count : 0)), m_spare_row_size(row_size)
{}

// The standard leaves a moved-from vector in an unspecified state, so it is cleared to make the
// source a defined, empty set of rows. Its row size is left as it was.
PGMIO_SPARE_ROW_CONSTANTS::PGMIO_SPARE_ROW_CONSTANTS(PGMIO_SPARE_ROW_CONSTANTS&& other) noexcept
    : m_spare_rows(std::move(other.m_spare_rows)), m_spare_row_size(other.m_spare_row_size)
{
    other.m_spare_rows.clear();
}

PGMIO_SPARE_ROW_CONSTANTS& PGMIO_SPARE_ROW_CONSTANTS::operator=(PGMIO_SPARE_ROW_CONSTANTS&& other) noexcept
{
    if (this != &other) {
        m_spare_rows = std::move(other.m_spare_rows);
        other.m_spare_rows.clear();
        m_spare_row_size = other.m_spare_row_size;
    }
    return *this;
}

// ---------------------------------------------------------------------------
// JTAG constants
// ---------------------------------------------------------------------------
PGMIO_JTAG_CONSTANTS::PGMIO_JTAG_CONSTANTS(std::uint32_t user_code_bytes, std::uint32_t dr_length,
                                           std::uint32_t condone_index, PGM_BIT_ARRAY* const* instr_set,
                                           std::uint32_t nstatus_index)
    : m_jtag_user_code_bytes(user_code_bytes),
      m_dr_length(dr_length),
      m_condone_index(condone_index),
      m_nstatus_index(nstatus_index),
      m_instr_set(new PGM_BIT_ARRAY*[PGMIO_PCF_N_JTAG_INSTRUCTIONS])
{
    // instr_set, when given, must have PGMIO_PCF_N_JTAG_INSTRUCTIONS slots. The codes are cloned,
    // so the caller keeps its own. A missing table or slot gets a default bit array, so this
    // constructor leaves no slot null.
    for (unsigned i = 0; i < PGMIO_PCF_N_JTAG_INSTRUCTIONS; ++i) {
        const PGM_BIT_ARRAY* code = instr_set ? instr_set[i] : nullptr;
        m_instr_set[i] = code ? new PGM_BIT_ARRAY(*code) : new PGM_BIT_ARRAY(2, 1);
    }
}

PGMIO_JTAG_CONSTANTS::PGMIO_JTAG_CONSTANTS(const PGMIO_JTAG_CONSTANTS& other)
{
    *this = other;
}

PGMIO_JTAG_CONSTANTS& PGMIO_JTAG_CONSTANTS::operator=(const PGMIO_JTAG_CONSTANTS& other)
{
    if (this == &other) return *this;
    // The new table is complete before the old one is freed, so the codes already held survive if
    // an allocation fails. Null slots in the source stay null, and a source without a table gives
    // an object without one.
    PGM_BIT_ARRAY** table = nullptr;
    if (other.m_instr_set) {
        table = new PGM_BIT_ARRAY*[PGMIO_PCF_N_JTAG_INSTRUCTIONS];
        for (unsigned i = 0; i < PGMIO_PCF_N_JTAG_INSTRUCTIONS; ++i)
            table[i] = other.m_instr_set[i] ? new PGM_BIT_ARRAY(*other.m_instr_set[i]) : nullptr;
    }
    this->~PGMIO_JTAG_CONSTANTS();
    m_jtag_user_code_bytes = other.m_jtag_user_code_bytes;
    m_dr_length = other.m_dr_length;
    m_condone_index = other.m_condone_index;
    m_nstatus_index = other.m_nstatus_index;
    m_instr_set = table;
    return *this;
}

PGMIO_JTAG_CONSTANTS::~PGMIO_JTAG_CONSTANTS()
{
    if (m_instr_set) {
        for (unsigned i = 0; i < PGMIO_PCF_N_JTAG_INSTRUCTIONS; ++i) delete m_instr_set[i];
        delete[] m_instr_set;
        m_instr_set = nullptr;
    }
}

// Lends the code without giving it away: the pointer is valid until the object is assigned to or
// destroyed. It is null when there is no table or the slot is empty, so callers have to test it.
const PGM_BIT_ARRAY* PGMIO_JTAG_CONSTANTS::get_instruction(unsigned slot) const
{
    PGMIO_CHECK(HEADER_SOURCE, slot < PGMIO_PCF_N_JTAG_INSTRUCTIONS, "slot < PGMIO_PCF_N_JTAG_INSTRUCTIONS");
    return m_instr_set ? m_instr_set[slot] : nullptr;
}

// Without a table on one side the objects are equal only if the other lacks one too. With both
// present, the slots are compared by content and not by address.
bool PGMIO_JTAG_CONSTANTS::equals(const PGMIO_JTAG_CONSTANTS& o) const
{
    if (m_jtag_user_code_bytes != o.m_jtag_user_code_bytes || m_dr_length != o.m_dr_length ||
        m_condone_index != o.m_condone_index || m_nstatus_index != o.m_nstatus_index)
        return false;
    if (!m_instr_set || !o.m_instr_set) return m_instr_set == o.m_instr_set;
    for (unsigned i = 0; i < PGMIO_PCF_N_JTAG_INSTRUCTIONS; ++i)
        if (!bit_arrays_equal(m_instr_set[i], o.m_instr_set[i])) return false;
    return true;
}

// ---------------------------------------------------------------------------
// Device constants
// ---------------------------------------------------------------------------
PGMIO_DEVICE_CONSTANTS::PGMIO_DEVICE_CONSTANTS(std::uint32_t mode, std::int32_t jam_device_type, bool sram_configurable)
    : m_mode(mode), m_jam_device_type(jam_device_type), m_sram_configurable(sram_configurable), m_programmable(false)
{}

// Takes over gia_mask_list, which the destructor deletes, so the caller must pass a list made with
// new, or null. The other values are stored as they come, without a range check.
PGMIO_DEVICE_CONSTANTS::PGMIO_DEVICE_CONSTANTS(std::uint32_t mode, std::int32_t jam_device_type, bool sram_configurable,
                                               bool programmable, std::uint32_t n_labs, std::uint32_t n_rows,
                                               std::int32_t n_gia_bits, std::int32_t n_adsr_bits,
                                               std::int32_t n_pdsr_bits, std::int32_t n_mcsc_bits,
                                               std::int32_t n_wlsr_bits, std::int32_t n_msrwl_bits,
                                               std::int32_t n_status_bits, std::int32_t n_ghdsr_bits,
                                               std::int32_t n_ghiodsr_bits, std::vector<PGMIO_GIA_MASK>* gia_mask_list)
    : m_mode(mode),
      m_jam_device_type(jam_device_type),
      m_sram_configurable(sram_configurable),
      m_programmable(programmable),
      m_n_labs_in_device(n_labs),
      m_n_rows_in_device(n_rows),
      m_n_gia_bits(n_gia_bits),
      m_n_adsr_bits(n_adsr_bits),
      m_n_pdsr_bits(n_pdsr_bits),
      m_n_mcsc_bits(n_mcsc_bits),
      m_n_wlsr_bits(n_wlsr_bits),
      m_n_msrwl_bits(n_msrwl_bits),
      m_n_status_bits(n_status_bits),
      m_n_ghdsr_bits(n_ghdsr_bits),
      m_n_ghiodsr_bits(n_ghiodsr_bits),
      m_gia_mask_list(gia_mask_list)
{}

PGMIO_DEVICE_CONSTANTS::PGMIO_DEVICE_CONSTANTS(const PGMIO_DEVICE_CONSTANTS& other)
{
    *this = other;
}

PGMIO_DEVICE_CONSTANTS& PGMIO_DEVICE_CONSTANTS::operator=(const PGMIO_DEVICE_CONSTANTS& o)
{
    if (this == &o) return *this;
    // Cloned before the old list is deleted, so a failed allocation leaves this object unchanged.
    auto* list = o.m_gia_mask_list ? new std::vector<PGMIO_GIA_MASK>(*o.m_gia_mask_list) : nullptr;
    delete m_gia_mask_list;
    m_mode = o.m_mode;
    m_jam_device_type = o.m_jam_device_type;
    m_sram_configurable = o.m_sram_configurable;
    m_programmable = o.m_programmable;
    m_n_labs_in_device = o.m_n_labs_in_device;
    m_n_rows_in_device = o.m_n_rows_in_device;
    m_n_gia_bits = o.m_n_gia_bits;
    m_n_adsr_bits = o.m_n_adsr_bits;
    m_n_pdsr_bits = o.m_n_pdsr_bits;
    m_n_mcsc_bits = o.m_n_mcsc_bits;
    m_n_wlsr_bits = o.m_n_wlsr_bits;
    m_n_msrwl_bits = o.m_n_msrwl_bits;
    m_n_status_bits = o.m_n_status_bits;
    m_n_ghdsr_bits = o.m_n_ghdsr_bits;
    m_n_ghiodsr_bits = o.m_n_ghiodsr_bits;
    m_gia_mask_list = list;
    return *this;
}

PGMIO_DEVICE_CONSTANTS::~PGMIO_DEVICE_CONSTANTS()
{
    delete m_gia_mask_list;
}

bool PGMIO_DEVICE_CONSTANTS::equals(const PGMIO_DEVICE_CONSTANTS& o) const
{
    // A missing mask list and an empty one differ here, unlike in ptr_vectors_equal. Entries must
    // agree in both index and mask, in the same order.
    auto masks_equal = [](const std::vector<PGMIO_GIA_MASK>* a, const std::vector<PGMIO_GIA_MASK>* b) {
        if (!a || !b) return a == b;
        if (a->size() != b->size()) return false;
        for (std::size_t i = 0; i < a->size(); ++i)
            if ((*a)[i].m_index != (*b)[i].m_index || (*a)[i].m_gia_mask != (*b)[i].m_gia_mask) return false;
        return true;
    };
    return m_mode == o.m_mode && m_jam_device_type == o.m_jam_device_type &&
           m_sram_configurable == o.m_sram_configurable && m_programmable == o.m_programmable &&
           m_n_labs_in_device == o.m_n_labs_in_device && m_n_rows_in_device == o.m_n_rows_in_device &&
           m_n_gia_bits == o.m_n_gia_bits && m_n_adsr_bits == o.m_n_adsr_bits && m_n_pdsr_bits == o.m_n_pdsr_bits &&
           m_n_mcsc_bits == o.m_n_mcsc_bits && m_n_wlsr_bits == o.m_n_wlsr_bits && m_n_msrwl_bits == o.m_n_msrwl_bits &&
           m_n_status_bits == o.m_n_status_bits && m_n_ghdsr_bits == o.m_n_ghdsr_bits &&
           m_n_ghiodsr_bits == o.m_n_ghiodsr_bits && masks_equal(m_gia_mask_list, o.m_gia_mask_list);
}

// ---------------------------------------------------------------------------
// Configuration-PROM constants
// ---------------------------------------------------------------------------
PGMIO_DRESKAN_CONSTANTS::PGMIO_DRESKAN_CONSTANTS(std::uint32_t option_bits_addr, std::uint32_t top_address,
                                                 std::int16_t n_blocks, std::uint32_t* block_address,
                                                 std::uint16_t siid)
    : m_option_bits_addr(option_bits_addr),
      m_top_address(top_address),
      m_n_blocks(n_blocks),
      m_siid(siid),
      m_block_address(block_address)
{}

// Delegates to the assignment, which deletes the block table held so far; the pointer must
// therefore be null before this body runs.
PGMIO_DRESKAN_CONSTANTS::PGMIO_DRESKAN_CONSTANTS(const PGMIO_DRESKAN_CONSTANTS& other)
{
    *this = other;
}

PGMIO_DRESKAN_CONSTANTS& PGMIO_DRESKAN_CONSTANTS::operator=(const PGMIO_DRESKAN_CONSTANTS& o)
{
    if (this == &o) return *this;
    // The length comes from the source's block_count(), and the copy is made before the old table
    // goes. The count is then stored with the table, because the two must agree for the loops over
    // block addresses.
    std::uint32_t* blocks = copy_array(o.m_block_address, o.block_count());
    delete[] m_block_address;
    m_option_bits_addr = o.m_option_bits_addr;
    m_top_address = o.m_top_address;
    m_n_blocks = o.m_n_blocks;
    m_siid = o.m_siid;
    m_block_address = blocks;
    return *this;
}

PGMIO_DRESKAN_CONSTANTS::~PGMIO_DRESKAN_CONSTANTS()
{
    delete[] m_block_address;
}

// The stored block counts are compared before the addresses, so this object's block_count() holds
// for both tables.
bool PGMIO_DRESKAN_CONSTANTS::equals(const PGMIO_DRESKAN_CONSTANTS& o) const
{
    return m_option_bits_addr == o.m_option_bits_addr && m_top_address == o.m_top_address &&
           m_n_blocks == o.m_n_blocks && m_siid == o.m_siid &&
           arrays_equal(m_block_address, o.m_block_address, block_count());
}

// ---------------------------------------------------------------------------
// CFI flash constants
// ---------------------------------------------------------------------------
PGMIO_CFI_CONSTANTS::PGMIO_CFI_CONSTANTS(const std::uint32_t siid[2], const char* name)
{
    // siid must point to two readable values; both are taken without a null check.
    m_siid[0] = siid[0];
    m_siid[1] = siid[1];
    // Leaves the last byte of the buffer alone, so a longer name is cut and stays terminated as
    // long as that byte was zero beforehand. A null name keeps the buffer as it is.
    if (name) std::strncpy(m_device_name, name, sizeof(m_device_name) - 1);
}

// The identity part is left to the short constructor; the timing, buffer and NAND values are
// assigned on top of the defaults afterwards.
PGMIO_CFI_CONSTANTS::PGMIO_CFI_CONSTANTS(const std::uint32_t siid[2], const char* name,
                                         std::uint32_t word_typ_pgm_time_us, std::uint32_t word_max_pgm_time_us,
                                         std::uint32_t buff_typ_pgm_time_us, std::uint32_t buff_max_pgm_time_us,
                                         bool check_pgm_status, std::uint32_t buffer_size_byte, bool top_boot_device,
                                         std::uint32_t nand_total_block, std::uint32_t nand_total_page_per_block,
                                         std::uint32_t nand_bus_width, std::uint32_t nand_single_page_size_spare,
                                         std::uint32_t nand_bad_block_info_location,
                                         bool nand_tamsell_compatible_command_set, bool is_nand)
    : PGMIO_CFI_CONSTANTS(siid, name)
{
    m_word_typ_pgm_time_us = word_typ_pgm_time_us;
    m_word_max_pgm_time_us = word_max_pgm_time_us;
    m_buff_typ_pgm_time_us = buff_typ_pgm_time_us;
    m_buff_max_pgm_time_us = buff_max_pgm_time_us;
    m_check_pgm_status = check_pgm_status;
    m_buffer_size_byte = buffer_size_byte;
    m_top_boot_device = top_boot_device;
    m_nand_total_block = nand_total_block;
    m_nand_total_page_per_block = nand_total_page_per_block;
    m_nand_bus_width = nand_bus_width;
    m_nand_single_page_size_spare = nand_single_page_size_spare;
    m_nand_bad_block_info_location = nand_bad_block_info_location;
    m_nand_tamsell_compatible_command_set = nand_tamsell_compatible_command_set;
    m_is_nand = is_nand;
}

// Names are compared up to the buffer size, so bytes behind the terminator have no influence. A
// new member has to be added here as well, or a difference in it goes unnoticed.
bool PGMIO_CFI_CONSTANTS::equals(const PGMIO_CFI_CONSTANTS& o) const
{
    return m_siid[0] == o.m_siid[0] && m_siid[1] == o.m_siid[1] &&
           std::strncmp(m_device_name, o.m_device_name, sizeof(m_device_name)) == 0 &&
           m_word_typ_pgm_time_us == o.m_word_typ_pgm_time_us && m_word_max_pgm_time_us == o.m_word_max_pgm_time_us &&
           m_buff_typ_pgm_time_us == o.m_buff_typ_pgm_time_us && m_buff_max_pgm_time_us == o.m_buff_max_pgm_time_us &&
           m_check_pgm_status == o.m_check_pgm_status && m_buffer_size_byte == o.m_buffer_size_byte &&
           m_top_boot_device == o.m_top_boot_device && m_nand_total_block == o.m_nand_total_block &&
           m_nand_total_page_per_block == o.m_nand_total_page_per_block && m_nand_bus_width == o.m_nand_bus_width &&
           m_nand_single_page_size_spare == o.m_nand_single_page_size_spare &&
           m_nand_bad_block_info_location == o.m_nand_bad_block_info_location &&
           m_nand_tamsell_compatible_command_set == o.m_nand_tamsell_compatible_command_set && m_is_nand == o.m_is_nand;
}

// ---------------------------------------------------------------------------
// Redundancy routing
// ---------------------------------------------------------------------------
PGMIO_K4_II_STAGE::PGMIO_K4_II_STAGE(const PGMIO_K4_II_STAGE& other)
{
    *this = other;
}

PGMIO_K4_II_STAGE& PGMIO_K4_II_STAGE::operator=(const PGMIO_K4_II_STAGE& o)
{
    if (this == &o) return *this;
    // The list is cloned before the old one is destroyed, so the source is still intact while it
    // is being read.
    auto* list = copy_ptr_vector(o.m_first_stage_mux_list);
    this->~PGMIO_K4_II_STAGE();
    m_y_cord = o.m_y_cord;
    m_first_stage_mux_list = list;
    return *this;
}

PGMIO_K4_II_STAGE::~PGMIO_K4_II_STAGE()
{
    if (!m_first_stage_mux_list) return;
    // Last first.
    for (auto it = m_first_stage_mux_list->rbegin(); it != m_first_stage_mux_list->rend(); ++it) delete *it;
    delete m_first_stage_mux_list;
    m_first_stage_mux_list = nullptr;
}

// The multiplexer addresses are compared with operator== and in list order; a missing list equals
// an empty one.
bool PGMIO_K4_II_STAGE::equals(const PGMIO_K4_II_STAGE& o) const
{
    return m_y_cord == o.m_y_cord &&
           ptr_vectors_equal(m_first_stage_mux_list, o.m_first_stage_mux_list, default_eq<PGMIO_K4_I_STAGE_ADDR>);
}

PGMIO_ARM_REDUNDANCY::PGMIO_ARM_REDUNDANCY(const PGMIO_K4_CRAM_MAP* map)
{
    if (map) copy_map_from(*map);
}

// Clones the map and copies up to four row numbers, so the caller keeps both. With rows null the
// count is still stored and the slots keep their defaults.
PGMIO_ARM_REDUNDANCY::PGMIO_ARM_REDUNDANCY(const PGMIO_K4_CRAM_MAP* map, std::uint8_t n_spare_rows,
                                           const std::uint16_t* rows)
{
    PGMIO_CHECK(HEADER_SOURCE, n_spare_rows <= 4, "n_spare_rows <= 4");
    if (map) copy_map_from(*map);
    m_n_spare_rows = n_spare_rows;
    for (unsigned i = 0; rows && i < n_spare_rows; ++i) m_spare_rows[i] = rows[i];
}

PGMIO_ARM_REDUNDANCY::PGMIO_ARM_REDUNDANCY(const PGMIO_ARM_REDUNDANCY& other)
{
    *this = other;
}

// The self-check is needed because the map is cleared before the source is copied; assigning an
// object to itself would otherwise lose its lists.
PGMIO_ARM_REDUNDANCY& PGMIO_ARM_REDUNDANCY::operator=(const PGMIO_ARM_REDUNDANCY& o)
{
    if (this == &o) return *this;
    clear_map();
    copy_map_from(o.m_k4_cram_map);
    std::copy(o.m_spare_rows, o.m_spare_rows + 4, m_spare_rows);
    m_n_spare_rows = o.m_n_spare_rows;
    return *this;
}

PGMIO_ARM_REDUNDANCY::~PGMIO_ARM_REDUNDANCY()
{
    clear_map();
}

void PGMIO_ARM_REDUNDANCY::set_cram_addr_map(const PGMIO_K4_CRAM_MAP* map)
{
    // A null map leaves the present one in place. Passing the object its own map is caught as
    // well, since clear_map would free the lists about to be copied.
    if (!map || map == &m_k4_cram_map) return;
    clear_map();
    copy_map_from(*map);
}

// The count is fixed at construction and this setter does not extend it: with two spare rows,
// indices 0 and 1 are accepted and 2 is refused.
void PGMIO_ARM_REDUNDANCY::set_spare_row(std::uint8_t index, std::uint16_t value)
{
    PGMIO_CHECK(HEADER_SOURCE, index < m_n_spare_rows, "index < m_n_spare_rows");
    PGMIO_CHECK(HEADER_SOURCE, index < 4, "index < 4");
    m_spare_rows[index] = value;
}

// Stores cloned lists by plain assignment to the slot. A list already held under the same key
// would be lost without being freed, so callers start from an empty map.
void PGMIO_ARM_REDUNDANCY::copy_map_from(const PGMIO_K4_CRAM_MAP& map)
{
    for (const auto& [row, list] : map) m_k4_cram_map[row] = copy_ptr_vector(list);
}

// The map holds raw pointers, so the lists and their items are freed before the entries are
// erased; clear() alone would leak them.
void PGMIO_ARM_REDUNDANCY::clear_map()
{
    for (auto& [row, list] : m_k4_cram_map) delete_ptr_vector(list);
    m_k4_cram_map.clear();
}

// ---------------------------------------------------------------------------
// Flash-CPLD constants
// ---------------------------------------------------------------------------
PGMIO_BREVAKO_CONSTANTS::PGMIO_BREVAKO_CONSTANTS(const PGMIO_BREVAKO_CONSTANTS& other)
{
    *this = other;
}

PGMIO_BREVAKO_CONSTANTS& PGMIO_BREVAKO_CONSTANTS::operator=(const PGMIO_BREVAKO_CONSTANTS& o)
{
    if (this == &o) return *this;
    // Both silicon-ID arrays are cloned before the old ones are deleted. Their lengths are taken
    // from the source: siid_bytes() for the IDs and one byte per ID for the types. The counts are
    // copied below so that the lengths stay in step with the arrays.
    std::uint8_t* siid = copy_array(o.m_siid, o.siid_bytes());
    std::uint8_t* siid_type = copy_array(o.m_siid_type, o.m_n_siid);
    delete[] m_siid;
    delete[] m_siid_type;
    m_n_cols = o.m_n_cols;
    m_n_rows = o.m_n_rows;
    m_n_long_cols = o.m_n_long_cols;
    m_n_words_per_short_col = o.m_n_words_per_short_col;
    m_n_words_per_long_col = o.m_n_words_per_long_col;
    m_n_bits_per_shift = o.m_n_bits_per_shift;
    m_n_error_verify_bits = o.m_n_error_verify_bits;
    m_n_cff_bits = o.m_n_cff_bits;
    m_total_unvm_size = o.m_total_unvm_size;
    m_unvm_start_addr = o.m_unvm_start_addr;
    m_cff_bit_index = o.m_cff_bit_index;
    m_addr_reg_length = o.m_addr_reg_length;
    m_program_done_index = o.m_program_done_index;
    m_security_index = o.m_security_index;
    m_test_security_index = o.m_test_security_index;
    m_n_siid = o.m_n_siid;
    m_n_siid_bits = o.m_n_siid_bits;
    m_siid = siid;
    m_siid_type = siid_type;
    return *this;
}

PGMIO_BREVAKO_CONSTANTS::~PGMIO_BREVAKO_CONSTANTS()
{
    delete[] m_siid;
    delete[] m_siid_type;
}

// The ID count and the bits per ID are compared before the arrays, so the lengths computed from
// this object also hold for the other.
bool PGMIO_BREVAKO_CONSTANTS::equals(const PGMIO_BREVAKO_CONSTANTS& o) const
{
    return m_n_cols == o.m_n_cols && m_n_rows == o.m_n_rows && m_n_long_cols == o.m_n_long_cols &&
           m_n_words_per_short_col == o.m_n_words_per_short_col && m_n_words_per_long_col == o.m_n_words_per_long_col &&
           m_n_bits_per_shift == o.m_n_bits_per_shift && m_n_error_verify_bits == o.m_n_error_verify_bits &&
           m_n_cff_bits == o.m_n_cff_bits && m_total_unvm_size == o.m_total_unvm_size &&
           m_unvm_start_addr == o.m_unvm_start_addr && m_cff_bit_index == o.m_cff_bit_index &&
           m_addr_reg_length == o.m_addr_reg_length && m_program_done_index == o.m_program_done_index &&
           m_security_index == o.m_security_index && m_test_security_index == o.m_test_security_index &&
           m_n_siid == o.m_n_siid && m_n_siid_bits == o.m_n_siid_bits && arrays_equal(m_siid, o.m_siid, siid_bytes()) &&
           arrays_equal(m_siid_type, o.m_siid_type, m_n_siid);
}

// ---------------------------------------------------------------------------
// Internal flash constants
// ---------------------------------------------------------------------------
PGMIO_INTERNAL_FLASH_CONSTANTS::PGMIO_INTERNAL_FLASH_CONSTANTS(std::uint32_t count, std::uint32_t* enums,
                                                               std::uint32_t* sizes, std::uint32_t* addrs)
{
    // The three arrays are parallel: index i describes one block by its enum, size and address.
    // They are taken over and later freed with delete[], so each must come from new[] and hold
    // count elements.
    PGMIO_CHECK(HEADER_SOURCE, count > 0, "count > 0");
    PGMIO_CHECK(HEADER_SOURCE, enums != NULL, "enums != NULL");
    PGMIO_CHECK(HEADER_SOURCE, sizes != NULL, "sizes != NULL");
    PGMIO_CHECK(HEADER_SOURCE, addrs != NULL, "addrs != NULL");
    m_block_count = count;
    m_block_enums = enums;
    m_block_sizes = sizes;
    m_block_addresses = addrs;
}

PGMIO_INTERNAL_FLASH_CONSTANTS::PGMIO_INTERNAL_FLASH_CONSTANTS(const PGMIO_INTERNAL_FLASH_CONSTANTS& other)
{
    *this = other;
}

PGMIO_INTERNAL_FLASH_CONSTANTS& PGMIO_INTERNAL_FLASH_CONSTANTS::operator=(const PGMIO_INTERNAL_FLASH_CONSTANTS& o)
{
    if (this == &o) return *this;
    // The three clones exist before the old arrays are released, so the source can be read
    // undisturbed. They share one length, which is stored with them.
    std::uint32_t* enums = copy_array(o.m_block_enums, o.m_block_count);
    std::uint32_t* sizes = copy_array(o.m_block_sizes, o.m_block_count);
    std::uint32_t* addrs = copy_array(o.m_block_addresses, o.m_block_count);
    this->~PGMIO_INTERNAL_FLASH_CONSTANTS();
    m_block_count = o.m_block_count;
    m_block_enums = enums;
    m_block_sizes = sizes;
    m_block_addresses = addrs;
    return *this;
}

PGMIO_INTERNAL_FLASH_CONSTANTS::~PGMIO_INTERNAL_FLASH_CONSTANTS()
{
    delete[] m_block_enums;
    delete[] m_block_sizes;
    delete[] m_block_addresses;
    m_block_enums = m_block_sizes = m_block_addresses = nullptr;
}

void PGMIO_INTERNAL_FLASH_CONSTANTS::get_block_info(std::uint32_t block, std::uint32_t& size,
                                                    std::uint32_t& address) const
{
    // These values are the answer for an unknown block: size 0 and address 0xFFFFFFFF. Callers can
    // tell a miss by the size.
    size = 0;
    address = 0xFFFFFFFFu;
    if (!m_block_enums || !m_block_sizes || !m_block_addresses) return;
    // The loop does not stop at a match, so if a block is listed twice the last entry is the one
    // returned.
    for (std::uint32_t i = 0; i < m_block_count; ++i) {
        if (m_block_enums[i] == block) {
            size = m_block_sizes[i];
            address = m_block_addresses[i];
        }
    }
}

bool PGMIO_INTERNAL_FLASH_CONSTANTS::equals(const PGMIO_INTERNAL_FLASH_CONSTANTS& o) const
{
    return m_block_count == o.m_block_count && arrays_equal(m_block_enums, o.m_block_enums, m_block_count) &&
           arrays_equal(m_block_sizes, o.m_block_sizes, m_block_count) &&
           arrays_equal(m_block_addresses, o.m_block_addresses, m_block_count);
}

// ---------------------------------------------------------------------------
// Preservation mask
// ---------------------------------------------------------------------------
void PGMIO_PRESERVATION_INFO::register_not_preserved_options(const std::vector<PGMIO_PCF_OPTIONS*>* options_list,
                                                             const std::set<PGMIO_PCF_OPTIONS_ENUM>& options)
{
    PGMIO_CHECK(SOURCE_PCF_INFO, options_list != NULL, "options_list != NULL");
    const std::size_t option_reg_bit_size = m_option_reg_mask.size() * 8;
    for (const PGMIO_PCF_OPTIONS* option : *options_list) {
        // Options outside the given set are passed over, so their bits keep whatever the mask
        // holds. The method clears bits and sets none, and repeated calls add up.
        if (!option || options.count(option->m_option) == 0) continue;
        const std::size_t start_index = option->m_position;
        // A start equal to the mask size is let through and clears nothing. Further in, an option
        // at position 6 with size 4 covers bits 6 to 9: byte 0 goes from 0xFF to 0x3F and byte 1
        // from 0xFF to 0xFC, the lowest bit of a byte coming first.
        PGMIO_CHECK(SOURCE_PCF_INFO, start_index <= option_reg_bit_size, "start_index <= option_reg_bit_size");
        // Bits past the end of the mask have nothing to clear.
        for (std::size_t bit = start_index; bit < start_index + option->m_size && bit < option_reg_bit_size; ++bit)
            m_option_reg_mask[bit / 8] &= static_cast<std::uint8_t>(~(1u << (bit % 8)));
    }
}

// ---------------------------------------------------------------------------
// PGMIO_PCF_FILE_INFO
// ---------------------------------------------------------------------------
PGMIO_PCF_FILE_INFO::PGMIO_PCF_FILE_INFO(const PGMIO_PCF_FILE_INFO& other)
{
    copy_from(other);
}

// Frees before copying, because copy_from overwrites the pointers without looking at them. Without
// the self-check the source would be freed before it is read.
PGMIO_PCF_FILE_INFO& PGMIO_PCF_FILE_INFO::operator=(const PGMIO_PCF_FILE_INFO& other)
{
    if (this == &other) return *this;
    release();
    copy_from(other);
    return *this;
}

PGMIO_PCF_FILE_INFO::~PGMIO_PCF_FILE_INFO()
{
    release();
}

// Frees what the record owns and resets the pointers, so it can be followed by copy_from or called
// again. The counts are not reset. An owned member added to the class needs a line here, in
// copy_from and in equals.
void PGMIO_PCF_FILE_INFO::release()
{
    delete_ptr_vector(m_data_fields);
    delete[] m_sid_values;
    m_sid_values = nullptr;
    delete[] m_parameters;
    m_parameters = nullptr;
    delete m_f2p_constants;
    m_f2p_constants = nullptr;
    delete m_spare_row_constants;
    m_spare_row_constants = nullptr;
    delete m_jtag_constants;
    m_jtag_constants = nullptr;
    delete m_device_constants;
    m_device_constants = nullptr;
    delete_ptr_vector(m_exception_list);
    delete_ptr_vector(m_jedec_list);
    delete[] m_sequence;
    m_sequence = nullptr;
    delete_ptr_vector(m_options_list);
    delete[] m_data_position_table;
    m_data_position_table = nullptr;
    delete_ptr_vector(m_usercode_list);
    delete_ptr_vector(m_dreskan_constants);
    delete_ptr_vector(m_cfi_constants);
    delete[] m_eram_locations;
    m_eram_locations = nullptr;
    delete m_asc_info;
    m_asc_info = nullptr;
    delete m_redundancy_info;
    m_redundancy_info = nullptr;
    delete m_brv_constants;
    m_brv_constants = nullptr;
    delete m_internal_flash_constant;
    m_internal_flash_constant = nullptr;
    delete[] m_lutram_map_offset;
    m_lutram_map_offset = nullptr;
    delete_ptr_vector(m_soc_iocsr_infos);
    m_strict_preservation_info = nullptr;  // not owned
}

// Expects a record that owns nothing, either new or just released. Array lengths come from the
// source's counts, so a record whose counts exceed its arrays would be read past their end.
void PGMIO_PCF_FILE_INFO::copy_from(const PGMIO_PCF_FILE_INFO& o)
{
    m_n_fields = o.m_n_fields;
    m_n_sid_values = o.m_n_sid_values;
    m_n_exceptions = o.m_n_exceptions;
    m_n_jedec_fields = o.m_n_jedec_fields;
    m_sid_length = o.m_sid_length;
    m_sequence_length = o.m_sequence_length;
    m_flags = o.m_flags;
    m_data_fields = copy_ptr_vector(o.m_data_fields);
    // The silicon IDs are one flat array of IDs times words per ID; the product is formed in
    // size_t because it can exceed the range of int.
    m_sid_values = copy_array(o.m_sid_values, static_cast<std::size_t>(o.m_n_sid_values) * o.m_sid_length);
    m_parameters = copy_array(o.m_parameters, o.m_n_sid_values);
    m_f2p_constants = o.m_f2p_constants ? new PGMIO_F2P_CONSTANTS(*o.m_f2p_constants) : nullptr;
    m_spare_row_constants = o.m_spare_row_constants ? new PGMIO_SPARE_ROW_CONSTANTS(*o.m_spare_row_constants) : nullptr;
    m_jtag_constants = o.m_jtag_constants ? new PGMIO_JTAG_CONSTANTS(*o.m_jtag_constants) : nullptr;
    m_device_constants = o.m_device_constants ? new PGMIO_DEVICE_CONSTANTS(*o.m_device_constants) : nullptr;
    m_exception_list = copy_ptr_vector(o.m_exception_list);
    m_jedec_list = copy_ptr_vector(o.m_jedec_list);
    m_sequence = copy_array(o.m_sequence, o.m_sequence_length);
    m_options_list = copy_ptr_vector(o.m_options_list);
    m_data_position_table_size = o.m_data_position_table_size;
    m_size_of_shift_register = o.m_size_of_shift_register;
    // The position table is square with n rows and n columns. A negative size is treated as 0,
    // since converting it to size_t would give a huge length.
    const std::size_t n = o.m_data_position_table_size > 0 ? static_cast<std::size_t>(o.m_data_position_table_size) : 0;
    m_data_position_table = copy_array(o.m_data_position_table, n * n);
    m_pgmio_ptag_list_map = o.m_pgmio_ptag_list_map;
    m_prog_mode_mask = o.m_prog_mode_mask;
    m_virtual_prog_mode_mask = o.m_virtual_prog_mode_mask;
    m_pfg_file_mask = o.m_pfg_file_mask;
    m_1532_compliant = o.m_1532_compliant;
    m_enable_f2p = o.m_enable_f2p;
    m_cmp_supported = o.m_cmp_supported;
    m_usercode_list = copy_ptr_vector(o.m_usercode_list);
    m_dreskan_constants = copy_ptr_vector(o.m_dreskan_constants);
    m_cfi_constants = copy_ptr_vector(o.m_cfi_constants);
    m_eram_locations = copy_array(o.m_eram_locations, o.m_n_eram_locations);
    m_n_eram_locations = o.m_n_eram_locations;
    m_n_option_bits = o.m_n_option_bits;
    m_jtag_idcode = o.m_jtag_idcode;
    m_jtag_idmask = o.m_jtag_idmask;
    m_asc_info = o.m_asc_info ? new PGMIO_ASC_INFO(*o.m_asc_info) : nullptr;
    m_redundancy_info = o.m_redundancy_info ? new PGMIO_ARM_REDUNDANCY(*o.m_redundancy_info) : nullptr;
    m_brv_constants = o.m_brv_constants ? new PGMIO_BREVAKO_CONSTANTS(*o.m_brv_constants) : nullptr;
    m_internal_flash_constant =
        o.m_internal_flash_constant ? new PGMIO_INTERNAL_FLASH_CONSTANTS(*o.m_internal_flash_constant) : nullptr;
    m_n_lutram_map = o.m_n_lutram_map;
    m_lutram_map_offset = copy_array(o.m_lutram_map_offset, o.m_n_lutram_map);
    m_n_soc_iocsr_segment_count = o.m_n_soc_iocsr_segment_count;
    m_soc_iocsr_infos = copy_ptr_vector(o.m_soc_iocsr_infos);
    // The mask is shared by the copies and must outlive them. For records out of an archive the
    // data server keeps it alive through keep_preservation_infos.
    m_strict_preservation_info = o.m_strict_preservation_info;  // not owned: shared
}

// The take-over setters free what they held (mends a leak when a record is
// filled twice); handing one what it holds keeps it.
namespace {

// Setting the list a record already holds is a no-op; without the test it would be freed and then
// stored.
template <class T>
void replace_ptr_vector(std::vector<T*>*& slot, std::vector<T*>* list)
{
    if (slot == list) return;
    delete_ptr_vector(slot);
    slot = list;
}

// Frees with delete[], so the arrays passed to the setters below must have been made with new[].
template <class T>
void replace_array(T*& slot, T* values)
{
    if (slot != values) delete[] slot;
    slot = values;
}

}  // namespace

// Takes over the list and its items. The field count is a separate member that this setter does
// not change, so callers also call set_n_fields, as the record parser does.
void PGMIO_PCF_FILE_INFO::set_pcf_field_list(std::vector<PGMIO_PCF_FIELD*>* list)
{
    replace_ptr_vector(m_data_fields, list);
}

void PGMIO_PCF_FILE_INFO::set_pcf_excep_list(std::vector<PGMIO_PCF_EXCEP*>* list)
{
    replace_ptr_vector(m_exception_list, list);
}

void PGMIO_PCF_FILE_INFO::set_pcf_jedec_list(std::vector<PGMIO_PCF_JEDEC*>* list)
{
    replace_ptr_vector(m_jedec_list, list);
}

void PGMIO_PCF_FILE_INFO::set_options_list(std::vector<PGMIO_PCF_OPTIONS*>* list)
{
    replace_ptr_vector(m_options_list, list);
}

// Takes over an array with one block per silicon ID. Its length is not recorded here, so the
// number of silicon IDs must be set to match before the record is copied or compared.
void PGMIO_PCF_FILE_INFO::set_parameters(PGMIO_PCF_PARAMETERS* parameters)
{
    replace_array(m_parameters, parameters);
}

// Takes over the flat word array, whose length is the number of IDs times the ID length, both set
// separately.
void PGMIO_PCF_FILE_INFO::set_sid_values(std::uint16_t* values)
{
    replace_array(m_sid_values, values);
}

void PGMIO_PCF_FILE_INFO::set_sequence(std::uint16_t* sequence)
{
    replace_array(m_sequence, sequence);
}

void PGMIO_PCF_FILE_INFO::set_redundancy_info(PGMIO_ARM_REDUNDANCY* info)
{
    pgmio_replace_owned(m_redundancy_info, info);
}

// Unlike the other take-over setters this one may be used once per record: a second call fails the
// check where the others would replace the value. The record owns the constants afterwards.
void PGMIO_PCF_FILE_INFO::set_internal_flash_constants(PGMIO_INTERNAL_FLASH_CONSTANTS* constants)
{
    PGMIO_CHECK(HEADER_SOURCE, m_internal_flash_constant == NULL, "m_internal_flash_constant == NULL");
    m_internal_flash_constant = constants;
}

// From here on, the setters that take a const pointer clone the argument, so the caller keeps and
// frees its own object. They refuse null, which means they cannot be used to remove a value.
void PGMIO_PCF_FILE_INFO::set_asc_info(const PGMIO_ASC_INFO* asc_info)
{
    PGMIO_CHECK(SOURCE_PCF_INFO, asc_info != NULL, "asc_info != NULL");
    replace_with_copy(m_asc_info, asc_info);
}

// Clones the list together with its entries, so neither may be assumed shared with the caller
// afterwards.
void PGMIO_PCF_FILE_INFO::set_cfi_constants(const std::vector<PGMIO_CFI_CONSTANTS*>* cfi_constants_list)
{
    PGMIO_CHECK(SOURCE_PCF_INFO, cfi_constants_list != NULL, "cfi_constants_list != NULL");
    replace_with_copy(m_cfi_constants, cfi_constants_list);
}

void PGMIO_PCF_FILE_INFO::set_device_constants(const PGMIO_DEVICE_CONSTANTS* device_constants)
{
    PGMIO_CHECK(SOURCE_PCF_INFO, device_constants != NULL, "device_constants != NULL");
    replace_with_copy(m_device_constants, device_constants);
}

void PGMIO_PCF_FILE_INFO::set_f2p_constants(const PGMIO_F2P_CONSTANTS* f2p_constants)
{
    PGMIO_CHECK(SOURCE_PCF_INFO, f2p_constants != NULL, "f2p_constants != NULL");
    replace_with_copy(m_f2p_constants, f2p_constants);
}

void PGMIO_PCF_FILE_INFO::set_jtag_constants(const PGMIO_JTAG_CONSTANTS* jtag_constants)
{
    PGMIO_CHECK(SOURCE_PCF_INFO, jtag_constants != NULL, "jtag_constants != NULL");
    replace_with_copy(m_jtag_constants, jtag_constants);
}

void PGMIO_PCF_FILE_INFO::set_spare_row_constants(const PGMIO_SPARE_ROW_CONSTANTS* spare_row_constants)
{
    PGMIO_CHECK(SOURCE_PCF_INFO, spare_row_constants != NULL, "spare_row_constants != NULL");
    replace_with_copy(m_spare_row_constants, spare_row_constants);
}

void PGMIO_PCF_FILE_INFO::set_brevako_constants(const PGMIO_BREVAKO_CONSTANTS* brv_data)
{
    PGMIO_CHECK(SOURCE_PCF_INFO, brv_data != NULL, "brv_data != NULL");
    replace_with_copy(m_brv_constants, brv_data);
}

// The whole list is replaced; entries from an earlier call are freed and not merged with the new
// ones.
void PGMIO_PCF_FILE_INFO::set_usercode_list(const std::vector<PGMIO_USERCODE_INFO*>* usercode)
{
    PGMIO_CHECK(SOURCE_PCF_INFO, usercode != NULL, "usercode != NULL");
    replace_with_copy(m_usercode_list, usercode);
}

void PGMIO_PCF_FILE_INFO::set_dreskan_constants(const std::vector<PGMIO_DRESKAN_CONSTANTS*>* dreskan_constants_list)
{
    PGMIO_CHECK(SOURCE_PCF_INFO, dreskan_constants_list != NULL, "dreskan_constants_list != NULL");
    replace_with_copy(m_dreskan_constants, dreskan_constants_list);
}

void PGMIO_PCF_FILE_INFO::set_eram_locations(const PGMIO_ERAM_LOCATIONS* locations)
{
    // The number of locations must be set before this call, because it is the length of the array
    // read from the caller. Changing the number later without a new array would break copying and
    // comparison.
    PGMIO_CHECK(SOURCE_PCF_INFO, m_n_eram_locations > 0, "m_n_eram_locations > 0");
    PGMIO_CHECK(SOURCE_PCF_INFO, locations != NULL, "locations != NULL");
    auto* copy = copy_array(locations, m_n_eram_locations);
    delete[] m_eram_locations;
    m_eram_locations = copy;
}

// Copies an n by n table stored row by row. Null values remove the table and set its size to 0, so
// size and table cannot disagree.
void PGMIO_PCF_FILE_INFO::set_data_position_table(const std::int32_t* values, std::int32_t n)
{
    PGMIO_CHECK(SOURCE_PCF_INFO, n >= 0, "n >= 0");
    const std::size_t count = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
    std::int32_t* copy = values ? copy_array(values, count) : nullptr;
    delete[] m_data_position_table;
    m_data_position_table = copy;
    m_data_position_table_size = copy ? n : 0;
}

// Array and count are stored together here, in contrast to the ERAM locations, where the count has
// to be set first.
void PGMIO_PCF_FILE_INFO::set_lutram_map_offset(std::uint16_t count, const std::int32_t* values)
{
    PGMIO_CHECK(SOURCE_PCF_INFO, count > 0, "m_n_lutram_map > 0");
    PGMIO_CHECK(SOURCE_PCF_INFO, values != NULL, "values != NULL");
    auto* copy = copy_array(values, count);
    delete[] m_lutram_map_offset;
    m_lutram_map_offset = copy;
    m_n_lutram_map = count;
}

void PGMIO_PCF_FILE_INFO::set_soc_iocsr_infos(std::uint16_t size, const std::uint32_t* info, const bool* continuity)
{
    PGMIO_CHECK(SOURCE_PCF_INFO, size > 0, "size > 0");
    PGMIO_CHECK(SOURCE_PCF_INFO, info != NULL, "info != NULL");
    PGMIO_CHECK(SOURCE_PCF_INFO, continuity != NULL, "continuity != NULL");
    // info holds two words per segment and must therefore be twice as long as continuity: segment
    // 1 uses info[2], info[3] and continuity[1]. The new list is built before the old one is
    // freed.
    auto* list = new std::vector<PGMIO_SOC_IOCSR_INFO*>();
    for (std::uint16_t i = 0; i < size; ++i)
        list->push_back(new PGMIO_SOC_IOCSR_INFO(info[2 * i], info[2 * i + 1], continuity[i]));
    delete_ptr_vector(m_soc_iocsr_infos);
    m_soc_iocsr_infos = list;
    m_n_soc_iocsr_segment_count = size;
}

std::uint32_t PGMIO_PCF_FILE_INFO::get_device_bit_count() const
{
    PGMIO_CHECK(SOURCE_PCF_INFO, m_data_fields != NULL && !m_data_fields->empty() && m_data_fields->front() != NULL,
                "m_data_fields != NULL && !m_data_fields->empty()");
    const PGMIO_PCF_FIELD* first = m_data_fields->front();
    // The first data field carries the device's total, split over two members: rows hold the upper
    // half and columns the lower 16 bits. Rows 2 and columns 5 give 2 * 65536 + 5 = 131077.
    return static_cast<std::uint32_t>(first->m_n_rows) * 65536u + first->m_n_cols;
}

// The unnamed bool merely selects this 64-bit overload; its value is not used.
std::uint64_t PGMIO_PCF_FILE_INFO::get_device_bit_count(bool) const
{
    // The count is taken unsigned (mends a device of 2^31 bits or more turning
    // into a sign-extended size). Flags 0x1000 count units of 2^32 bits.
    const std::uint64_t count = get_device_bit_count();
    // The flags must equal 0x1000 exactly, so another bit set beside it leaves the plain count. In
    // the large unit a count of 1 stands for 4294967296. The field was already checked for null by
    // the call above.
    if (m_data_fields->front()->m_flags == 0x1000) return count << 32;
    return count;
}

// Each entry covers the indices below its m_index, down to the entry before it, so the list has to
// be in ascending order. With entries at 4 and 8, index 3 takes the first mask, index 4 the
// second, and index 8 has none and ends in the error.
std::uint32_t PGMIO_PCF_FILE_INFO::get_gia_mask(std::uint32_t index) const
{
    if (m_device_constants && m_device_constants->m_gia_mask_list) {
        for (const PGMIO_GIA_MASK& entry : *m_device_constants->m_gia_mask_list)
            if (entry.m_index > index) return entry.m_gia_mask;
    }
    // Nothing is returned after this call, so it must not come back; the same holds for the other
    // lookups that end this way.
    pgmio_internal_error("invalid gia mask", SOURCE_PCF_INFO, __LINE__);
}

// Adds up the option sizes in bits, so the options are taken to lie in the register without gaps.
// The total has to fill whole bytes: sizes 5 and 3 pass, 5 and 4 fail the check. Without an option
// list the size is 0.
std::uint32_t PGMIO_PCF_FILE_INFO::get_size_of_option_register() const
{
    if (!m_options_list) return 0;
    std::uint32_t size_of_option_register = 0;
    for (const PGMIO_PCF_OPTIONS* option : *m_options_list)
        if (option) size_of_option_register += option->m_size;
    PGMIO_CHECK(SOURCE_PCF_INFO, (size_of_option_register % 8) == 0, "(size_of_option_register % 8) == 0");
    return size_of_option_register;
}

std::int32_t PGMIO_PCF_FILE_INFO::get_data_position(std::int32_t i, std::int32_t j) const
{
    // -100 is the answer for "no position", so callers must test for it before using the result as
    // an index.
    if (!m_data_position_table) return -100;
    const std::int32_t n = m_data_position_table_size;
    // Indices count from 1; outside the table there is no position either.
    if (i < 1 || j < 1 || i > n || j > n) return -100;
    // The table is stored row by row and the indices are shifted to start at 0. For i = 2, j = 3
    // and n = 4 the element is 1 * 4 + 2 = 6.
    return m_data_position_table[static_cast<std::size_t>(i - 1) * static_cast<std::size_t>(n) +
                                 static_cast<std::size_t>(j - 1)];
}

// Searches by silicon ID, with -1 taking the first entry present. The stored ID is unsigned and is
// converted to signed 16 bits to match the argument, so IDs from 0x8000 up compare as negative
// numbers. A miss ends in an internal error and not in null, which is why callers use the result
// untested.
const PGMIO_DRESKAN_CONSTANTS* PGMIO_PCF_FILE_INFO::get_dreskan_constants(std::int16_t siid) const
{
    if (m_dreskan_constants) {
        for (const PGMIO_DRESKAN_CONSTANTS* entry : *m_dreskan_constants) {
            if (!entry) continue;
            if (siid == -1 || static_cast<std::int16_t>(entry->m_siid) == siid) return entry;
        }
    }
    pgmio_internal_error("Invalid Silicon ID", SOURCE_PCF_INFO, __LINE__);
}

// Only the first of the two stored ID words is compared; 0xFFFFFFFF takes the first entry present.
// As with the lookup above, a miss is an internal error.
const PGMIO_CFI_CONSTANTS* PGMIO_PCF_FILE_INFO::get_cfi_constants(std::uint32_t siid) const
{
    if (m_cfi_constants) {
        for (const PGMIO_CFI_CONSTANTS* entry : *m_cfi_constants) {
            if (!entry) continue;
            if (siid == 0xFFFFFFFFu || entry->m_siid[0] == siid) return entry;
        }
    }
    pgmio_internal_error("Invalid Silicon ID", SOURCE_PCF_INFO, __LINE__);
}

// Tells whether an address starts a flash block. Family 40 has uniform blocks of 0x2000, so 0x4000
// passes and 0x4100 does not. Family 69 looks the address up in the block table and needs an exact
// match. For other families the answer is false.
bool PGMIO_PCF_FILE_INFO::check_for_flash_boundry(std::uint32_t family, std::uint32_t address) const
{
    if (family == 40) return (address % 0x2000u) == 0;
    if (family == 69) {
        const PGMIO_DRESKAN_CONSTANTS* prom = get_dreskan_constants(-1);
        for (std::size_t i = 0; i < prom->block_count(); ++i)
            if (prom->m_block_address[i] == address) return true;
    }
    return false;
}

// Stored block addresses are doubled before the comparison, and the table must ascend for the
// first hit to be the nearest. With 0x1000 and 0x2000 stored, address 0x2000 gives 0x4000, as a
// block start equal to the address does not count. Past the last block the result is address + 1,
// so a caller stepping through still moves on.
std::uint32_t PGMIO_PCF_FILE_INFO::get_next_physical_flash_block(std::uint32_t address) const
{
    const PGMIO_DRESKAN_CONSTANTS* prom = get_dreskan_constants(-1);
    for (std::size_t i = 0; i < prom->block_count(); ++i) {
        const std::uint32_t block = 2u * prom->m_block_address[i];
        if (block > address) return block;
    }
    return address + 1;
}

std::uint32_t PGMIO_PCF_FILE_INFO::get_local_upd_page1_top_addr(bool flag, std::uint32_t start, std::uint32_t top) const
{
    const PGMIO_DRESKAN_CONSTANTS* prom = get_dreskan_constants(-1);
    const std::uint32_t o = prom->m_option_bits_addr;
    const std::uint32_t t = prom->m_top_address;
    // Number of bytes from start to the top address, both included. This is the result before
    // rounding when no top is given and flag is set.
    std::uint32_t d = t - start + 1;
    if (top != 0xFFFFFFFFu) {
        // With a top given, its place relative to the option bits decides: below them the full
        // span is added behind top, otherwise the span from start to top is used. For option bits
        // at 50, top address 104, start 0 and top 30 this gives 30 + 105 + 1 = 136. The flag has
        // no effect here.
        d = top < o ? top + (t - start + 1) + 1 : top - start + 1;
    } else if (!flag) {
        // Finds the last block whose doubled address is not past the option bits. With option bits
        // at 50 and stored blocks 10, 20 and 30, the doubled values are 20, 40 and 60, so k stops
        // at 2 and 40 is added; the table must ascend for this to hold.
        std::size_t k = 0;
        const std::size_t n = prom->block_count();
        while (k < n && 2u * prom->m_block_address[k] <= o) ++k;
        // When the very first block already lies past the option bits there
        // is no block before it: nothing is added.
        if (k > 0) d += 2u * prom->m_block_address[k - 1];
    }
    // Rounds down to a multiple of 80 bits, that is 10 bytes. A length of 145 bytes is 1160 bits,
    // loses 40 and comes back as 140. The product must fit in 32 bits for this to hold.
    std::uint32_t bits = d * 8u;
    bits -= bits % 80u;
    return bits / 8u;
}

// Chooses the name of the default configuration device in rising priority: the name from the
// database, the one in the record's constants if that is empty, then a fixed name for certain
// families. The result may stay empty when none of them applies.
void PGMIO_PCF_FILE_INFO::get_default_cfg_dev(std::uint32_t family, std::uint32_t scheme, std::string& name,
                                              const std::string& database_name) const
{
    PGMIO_CHECK(SOURCE_PCF_INFO, database_name.size() <= 16, "info->cfg_dev.size() <= 16");
    name = database_name;
    if (name.empty() && m_f2p_constants) name = m_f2p_constants->m_default_cfg_dev;
    // This scheme keeps the name found so far; the family table below would overwrite even a name
    // given by the database.
    if (scheme == 7) return;
    switch (family) {
        case 6:
        case 7:
        case 54:
        case 57:
        case 59:
        case 60:
        case 64:
        case 65:
        case 66:
            name = "KRD16";
            break;
        case 8:
        case 9:
        case 19:
        case 61:
            // In this group the scheme matters as well: 13 selects the quad device, other schemes
            // the same one as the group above.
            name = scheme == 13 ? "KRDQ256" : "KRD16";
            break;
        case 14:
        case 16:
        case 17:
        case 18:
        case 67:
            name = "KRD4";
            break;
        default:
            break;
    }
}

PGMIO_PTAG_LIST PGMIO_PCF_FILE_INFO::get_ptag_list(const std::string& name) const
{
    // The lookup lower-cases the name but not the keys, so a list stored under a key with capitals
    // cannot be found. A missing name gives an empty list, and the result is a copy that the
    // caller may change.
    std::string key = name;
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
    auto it = m_pgmio_ptag_list_map.find(key);
    return it == m_pgmio_ptag_list_map.end() ? PGMIO_PTAG_LIST() : it->second;
}

bool PGMIO_PCF_FILE_INFO::equals(const PGMIO_PCF_FILE_INFO& o) const
{
    // The counts come first because the array comparisons below use this record's counts as
    // lengths for both sides.
    if (m_n_fields != o.m_n_fields || m_n_sid_values != o.m_n_sid_values || m_n_exceptions != o.m_n_exceptions ||
        m_n_jedec_fields != o.m_n_jedec_fields || m_sid_length != o.m_sid_length ||
        m_sequence_length != o.m_sequence_length || m_flags != o.m_flags)
        return false;
    const std::size_t n = m_data_position_table_size > 0 ? static_cast<std::size_t>(m_data_position_table_size) : 0;
    // Compares by content throughout, even for the preservation mask that copies share, so a copy
    // equals its source. Missing and empty lists match, while a missing single object does not
    // match a default one. The cheap scalar tests are mixed in with the list comparisons, and the
    // first difference ends the chain.
    return ptr_vectors_equal(m_data_fields, o.m_data_fields, default_eq<PGMIO_PCF_FIELD>) &&
           arrays_equal(m_sid_values, o.m_sid_values, static_cast<std::size_t>(m_n_sid_values) * m_sid_length) &&
           arrays_equal(m_parameters, o.m_parameters, m_n_sid_values) &&
           ptrs_equal(m_f2p_constants, o.m_f2p_constants, member_eq<PGMIO_F2P_CONSTANTS>) &&
           ptrs_equal(m_spare_row_constants, o.m_spare_row_constants, default_eq<PGMIO_SPARE_ROW_CONSTANTS>) &&
           ptrs_equal(m_jtag_constants, o.m_jtag_constants, member_eq<PGMIO_JTAG_CONSTANTS>) &&
           ptrs_equal(m_device_constants, o.m_device_constants, member_eq<PGMIO_DEVICE_CONSTANTS>) &&
           ptr_vectors_equal(m_exception_list, o.m_exception_list, default_eq<PGMIO_PCF_EXCEP>) &&
           ptr_vectors_equal(m_jedec_list, o.m_jedec_list, default_eq<PGMIO_PCF_JEDEC>) &&
           arrays_equal(m_sequence, o.m_sequence, m_sequence_length) &&
           ptr_vectors_equal(m_options_list, o.m_options_list, member_eq<PGMIO_PCF_OPTIONS>) &&
           m_data_position_table_size == o.m_data_position_table_size &&
           m_size_of_shift_register == o.m_size_of_shift_register &&
           arrays_equal(m_data_position_table, o.m_data_position_table, n * n) &&
           m_pgmio_ptag_list_map == o.m_pgmio_ptag_list_map && m_prog_mode_mask == o.m_prog_mode_mask &&
           m_virtual_prog_mode_mask == o.m_virtual_prog_mode_mask && m_pfg_file_mask == o.m_pfg_file_mask &&
           m_1532_compliant == o.m_1532_compliant && m_enable_f2p == o.m_enable_f2p &&
           m_cmp_supported == o.m_cmp_supported &&
           ptr_vectors_equal(m_usercode_list, o.m_usercode_list, default_eq<PGMIO_USERCODE_INFO>) &&
           ptr_vectors_equal(m_dreskan_constants, o.m_dreskan_constants, member_eq<PGMIO_DRESKAN_CONSTANTS>) &&
           ptr_vectors_equal(m_cfi_constants, o.m_cfi_constants, member_eq<PGMIO_CFI_CONSTANTS>) &&
           m_n_eram_locations == o.m_n_eram_locations &&
           arrays_equal(m_eram_locations, o.m_eram_locations, m_n_eram_locations) &&
           m_n_option_bits == o.m_n_option_bits && m_jtag_idcode == o.m_jtag_idcode &&
           m_jtag_idmask == o.m_jtag_idmask && ptrs_equal(m_asc_info, o.m_asc_info, default_eq<PGMIO_ASC_INFO>) &&
           ptrs_equal(m_redundancy_info, o.m_redundancy_info, redundancy_equal) &&
           ptrs_equal(m_brv_constants, o.m_brv_constants, member_eq<PGMIO_BREVAKO_CONSTANTS>) &&
           ptrs_equal(m_internal_flash_constant, o.m_internal_flash_constant,
                      member_eq<PGMIO_INTERNAL_FLASH_CONSTANTS>) &&
           m_n_lutram_map == o.m_n_lutram_map &&
           arrays_equal(m_lutram_map_offset, o.m_lutram_map_offset, m_n_lutram_map) &&
           m_n_soc_iocsr_segment_count == o.m_n_soc_iocsr_segment_count &&
           ptr_vectors_equal(m_soc_iocsr_infos, o.m_soc_iocsr_infos, default_eq<PGMIO_SOC_IOCSR_INFO>) &&
           ptrs_equal(m_strict_preservation_info, o.m_strict_preservation_info, default_eq<PGMIO_PRESERVATION_INFO>);
}

// Frees the records and the list itself. Null is accepted, which lets callers pass the result of a
// failed read straight on.
void pgmio_delete_pcf_file_info_list(PGMIO_PCF_FILE_INFO_LIST* list)
{
    if (!list) return;
    for (PGMIO_PCF_FILE_INFO* info : *list) delete info;
    delete list;
}

// ---------------------------------------------------------------------------
// Archive entry and the device's container
// ---------------------------------------------------------------------------
PGMIO_PCF_ENTRY::~PGMIO_PCF_ENTRY()
{
    pgmio_delete_pcf_file_info_list(m_file_info);
    m_file_info = nullptr;
}

// Returns the entry's own list, which the caller must not free. An entry without one is an
// internal error here, so code that can meet an empty entry asks has_records() first.
PGMIO_PCF_FILE_INFO_LIST* PGMIO_PCF_ENTRY::get_pcf_file_info(const std::string& name) const
{
    if (!m_file_info) {
        const std::string text = "No PCF Info Found for " + name;
        pgmio_internal_error(text.c_str(), "pgm/pgmio/pgmio_pcf_data_server", __LINE__);
    }
    return m_file_info;
}

bool PGMIO_PCF_ENTRY::insert_pcf_file_info(PGMIO_PCF_FILE_INFO_LIST* list)
{
    // The entry owns the list from now on. Inserting the list it already holds keeps it; freeing
    // first would leave a dangling pointer.
    if (list != m_file_info) pgmio_delete_pcf_file_info_list(m_file_info);
    m_file_info = list;
    return true;
}

PGM_PCF_CONTAINER::~PGM_PCF_CONTAINER()
{
    delete m_pcf_entry;
}

PGMIO_PCF_FILE_INFO_LIST* PGM_PCF_CONTAINER::get_pcf_file_info(const std::string& name)
{
    // Loaded once (archive first, then the programming-record file) and kept.
    // A device whose records cannot be found or read has been reported by
    // the server; the lookup then fails and a later one tries again. One
    // lock for all containers: devices are looked up from worker threads.
    static std::mutex lock;
    const std::lock_guard<std::mutex> guard(lock);
    // The entry pointer is the cache: a failed load resets it to null, and that is what makes the
    // next call try again. The name matters for that first load alone, so one container serves one
    // device. The archive is closed right after loading.
    if (!m_pcf_entry) PGMIO_PCF_DATA_SERVER::get_pcf_file_info(name, &m_pcf_entry, true);
    // The list stays the property of the container and is valid for as long as the container
    // lives. Testing here keeps the entry's getter from raising its internal error.
    if (!m_pcf_entry || !m_pcf_entry->has_records()) return nullptr;
    return m_pcf_entry->get_pcf_file_info(name);
}

// Asks the server directly and neither loads nor caches anything, so it needs no lock on the
// container.
bool PGM_PCF_CONTAINER::is_pcf_file_info_exists(const std::string& name)
{
    return PGMIO_PCF_DATA_SERVER::is_pcf_file_info_exists(name);
}

// ---------------------------------------------------------------------------
// Record tree of a chain element
// ---------------------------------------------------------------------------
PGMIO_PCF_MAPPED_DATA::PGMIO_PCF_MAPPED_DATA(const PGMIO_PCF_MAPPED_DATA& other)
{
    copy_from(other);
}

PGMIO_PCF_MAPPED_DATA& PGMIO_PCF_MAPPED_DATA::operator=(const PGMIO_PCF_MAPPED_DATA& other)
{
    // clear() comes first because copy_from appends to the column groups; without it the old
    // columns would remain in front of the new ones.
    if (this != &other) {
        clear();
        copy_from(other);
    }
    return *this;
}

PGMIO_PCF_MAPPED_DATA::~PGMIO_PCF_MAPPED_DATA()
{
    clear();
}

void PGMIO_PCF_MAPPED_DATA::clear()
{
    // The loop runs over pointers to the four groups, so a further column group has to be added to
    // this list as well as to copy_from.
    for (COLUMNS* group : {&m_group_a, &m_group_b, &m_group_c, &m_array_columns}) {
        for (PGMIO_PCF_MAPPED_COLUMN* column : *group) delete column;
        group->clear();
    }
}

void PGMIO_PCF_MAPPED_DATA::copy_from(const PGMIO_PCF_MAPPED_DATA& o)
{
    // Columns are cloned one by one, since clear() deletes them in each object. Null columns keep
    // their place, so column indices mean the same in the copy.
    auto copy_columns = [](const COLUMNS& source, COLUMNS& target) {
        target.reserve(source.size());
        for (const PGMIO_PCF_MAPPED_COLUMN* column : source)
            target.push_back(column ? new PGMIO_PCF_MAPPED_COLUMN(*column) : nullptr);
    };
    m_record = o.m_record;
    m_examined = o.m_examined;
    m_tree_index = o.m_tree_index;
    m_part_type = o.m_part_type;
    copy_columns(o.m_group_a, m_group_a);
    m_group_a_width = o.m_group_a_width;
    copy_columns(o.m_group_b, m_group_b);
    m_group_b_width = o.m_group_b_width;
    copy_columns(o.m_group_c, m_group_c);
    m_group_c_width = o.m_group_c_width;
    copy_columns(o.m_array_columns, m_array_columns);
    m_column_count = o.m_column_count;
    m_array_word_total = o.m_array_word_total;
    m_item_kind = o.m_item_kind;
    m_siid_records = o.m_siid_records;
    m_security_records = o.m_security_records;
}

PGMIO_PCF_INFO::PGMIO_PCF_INFO(const PGMIO_PCF_INFO& other)
{
    copy_from(other);
}

// Releases first, because copy_from overwrites the owned pointers, and guards against
// self-assignment, which would otherwise free the source.
PGMIO_PCF_INFO& PGMIO_PCF_INFO::operator=(const PGMIO_PCF_INFO& other)
{
    if (this != &other) {
        release();
        copy_from(other);
    }
    return *this;
}

PGMIO_PCF_INFO::~PGMIO_PCF_INFO()
{
    release();
}

// Frees the mapped tree and the JEDEC buffer, which are the parts this object owns. m_tree is not
// touched, so the records it leads to belong to someone else and must outlive this object.
void PGMIO_PCF_INFO::release()
{
    if (m_mapped_tree) {
        for (PGMIO_PCF_MAPPED_DATA* data : *m_mapped_tree) delete data;
        delete m_mapped_tree;
        m_mapped_tree = nullptr;
    }
    delete[] m_jed_buf;
    m_jed_buf = nullptr;
}

void PGMIO_PCF_INFO::copy_from(const PGMIO_PCF_INFO& o)
{
    m_pof_filename = o.m_pof_filename;
    m_pcf_path = o.m_pcf_path;
    m_tree = o.m_tree;
    // The mapped tree and the buffer are cloned because release() frees them. m_tree is assigned
    // above without cloning, so the copies refer to the same records.
    m_mapped_tree = copy_ptr_vector(o.m_mapped_tree);
    m_jed_buf = copy_array(o.m_jed_buf, o.m_jed_buf_length);
    m_jed_bits_size = o.m_jed_bits_size;
    m_jed_buf_length = o.m_jed_buf_length;
    m_n_trees = o.m_n_trees;
    m_data_format_version = o.m_data_format_version;
    m_part_type = o.m_part_type;
    m_device_tree = o.m_device_tree;
    m_jtag_device_name = o.m_jtag_device_name;
    m_pcf_available = o.m_pcf_available;
    m_obj_security = o.m_obj_security;
    m_obj_loaded = o.m_obj_loaded;
}

// Takes over the tree and its items, freeing the previous tree unless it is the same one. n_trees
// is stored as given and is not checked against the size of the vector.
void PGMIO_PCF_INFO::set_mapped_tree(std::vector<PGMIO_PCF_MAPPED_DATA*>* tree, std::uint32_t n_trees)
{
    if (m_mapped_tree && m_mapped_tree != tree) {
        for (PGMIO_PCF_MAPPED_DATA* data : *m_mapped_tree) delete data;
        delete m_mapped_tree;
    }
    m_mapped_tree = tree;
    m_n_trees = n_trees;
}

// Takes over the buffer, which must come from new[]. Passing the one already held just updates its
// size.
void PGMIO_PCF_INFO::set_jed_buf(std::uint8_t* buffer, std::uint32_t n_bits)
{
    if (buffer != m_jed_buf) delete[] m_jed_buf;
    m_jed_buf = buffer;
    m_jed_bits_size = n_bits;
    // One byte more than the whole bytes in n_bits: 16 and 17 bits both give 3. copy_from reads
    // this many bytes, so the buffer must really be that long, even when n_bits is a multiple of
    // 8.
    m_jed_buf_length = buffer ? n_bits / 8 + 1 : 0;
}

// Accepts a missing info, tree or record and answers null, so callers need a single test. The
// record remains owned by the tree it came from.
const PGMIO_PCF_FILE_INFO* pgmio_first_pcf_record(const PGMIO_PCF_INFO* info)
{
    if (info == nullptr || info->get_tree() == nullptr || info->get_tree()->empty()) return nullptr;
    return info->get_tree()->front();
}

// Null can mean that there is no record or that the record has no device constants; the two are
// not told apart.
const PGMIO_DEVICE_CONSTANTS* pgmio_first_device_constants(const PGMIO_PCF_INFO* info)
{
    const PGMIO_PCF_FILE_INFO* record = pgmio_first_pcf_record(info);
    return record != nullptr ? record->get_device_constants() : nullptr;
}
