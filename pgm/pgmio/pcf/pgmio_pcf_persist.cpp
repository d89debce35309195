// Persistence bindings of the programming-record classes: one class thunk per
// class with its fixed class id, and the field list that hands every
// persistent field to the database segment in its fixed order. Archives
// already stored depend on the class ids, the field order and the field
// kinds: never reorder, retype or renumber them.
//
// Reading never trusts the archive: the database caps every count by the
// bytes left, and the counts that an earlier or later field fixes are checked
// here; a mismatch is a read error (PDB_EXCEPTION) and the read is undone.
//
// Pointer fields go straight to the segment (never through a local) so that
// an undone read clears the field itself.
#include <cstdint>
#include <string>

#include "pgmio_jtag_info_export.h"
#include "pgmio_pcf_info_export.h"

namespace {

const char* const MODULE = "PGMIO";

// Takes a count of whatever integer type the caller has and widens it, so that 16-, 32- and 64-bit
// counts share one way of being printed in a message. A signed negative value would wrap: -1 comes
// out as 18446744073709551615.
template <class N>
std::string count_text(N n)
{
    return std::to_string(static_cast<std::uint64_t>(n));
}

// An owned array whose length another field gives. The array is stored with
// its count; a missing array is stored with the count 0 and comes back
// missing. A count read back that is neither 0 nor the expected one is a
// read error ("n == cn").
template <class T, class N>
void counted_array(PDB_SEGMENT& seg, const char* name, T*& data, N expected, int line)
{
    // N is taken from the argument, so the casts at the call sites and the types of the count
    // members decide which count type reaches the segment; leave them as they are. When writing a
    // null pointer the count becomes 0 whatever the count field says. When reading, the expected
    // value is only the starting value, and the test below judges what the segment leaves in n.
    N n = (seg.is_writing() && !data) ? N(0) : expected;
    seg.array_counted(name, data, n, line);
    // With 67 entries expected, a stored count of 67 or 0 is accepted and 66 is a read error.
    // Because 0 is accepted, a count field that is not zero does not prove that the array is
    // there: code that uses the array must look at the pointer too.
    if (seg.is_reading() && n != 0 && n != expected)
        seg.read_error(std::string(name) + ": n == cn fails, " + count_text(n) + " entries where " +
                       count_text(expected) + " are expected");
}

// The same for an array whose count field follows it: the count read with the
// array is returned and checked by the caller once the count field is read.
template <class T, class N>
N leading_array(PDB_SEGMENT& seg, const char* name, T*& data, N count_when_writing, int line)
{
    // When reading, the count member still holds what the object had before the read, so it must
    // not be used yet; n starts at 0 and takes the count stored with the array. When writing, a
    // null pointer gives 0 and an existing array gives the member's value.
    N n = (seg.is_writing() && data) ? count_when_writing : N(0);
    // The array is already in the caller's field when its count is still unproven. Between this
    // call and check_leading_count the caller must not index the array by its count member.
    seg.array_counted(name, data, n, line);
    return n;
}

// Second half of leading_array: call it after the count field has been read, with the count that
// leading_array returned. The 64-bit parameters let it serve counts of different widths without
// cutting them. It does nothing when writing, and a count of 0 passes as a missing array.
void check_leading_count(PDB_SEGMENT& seg, const char* name, std::uint64_t n, std::uint64_t expected)
{
    if (seg.is_reading() && n != 0 && n != expected)
        seg.read_error(std::string(name) + ": n == cn fails, " + count_text(n) + " entries where " +
                       count_text(expected) + " are expected");
}

}  // namespace

// Defines the static s_thunk that the operator<< of the same class hands to its object scope. The
// class name is also turned into a string, so renaming a class changes the name given to the thunk
// while its id stays the same.
#define PGMIO_THUNK(CLASS, ID) \
    PDB_STATIC_THUNK_INFO CLASS::s_thunk = PDB_STATIC_THUNK_INFO::make<CLASS>(ID, #CLASS, MODULE)

// Class thunks, in the order of the class table.
PGMIO_THUNK(PGMIO_ARM_REDUNDANCY, 0x446D92AFu);
PGMIO_THUNK(PGMIO_ASC_INFO, 0xDAE0874Du);
PGMIO_THUNK(PGMIO_CFI_CONSTANTS, 0x437DC604u);
PGMIO_THUNK(PGMIO_DEVICE_CONSTANTS, 0x673B68A8u);
PGMIO_THUNK(PGMIO_ERAM_LOCATIONS, 0xE8A2DD19u);
PGMIO_THUNK(PGMIO_F2P_CONSTANTS, 0x4BB6032Cu);
PGMIO_THUNK(PGMIO_GIA_MASK, 0x5E6F26FDu);
PGMIO_THUNK(PGMIO_INTERNAL_FLASH_CONSTANTS, 0x03F03ADDu);
PGMIO_THUNK(PGMIO_JTAG_CONSTANTS, 0x7BA8880Eu);
PGMIO_THUNK(PGMIO_PCF_ENTRY, 0xE0A593E4u);
PGMIO_THUNK(PGMIO_PCF_EXCEP, 0x1175F435u);
PGMIO_THUNK(PGMIO_PCF_FIELD, 0x0E7455D1u);
PGMIO_THUNK(PGMIO_PCF_FILE_INFO, 0x97F94491u);
PGMIO_THUNK(PGMIO_PCF_JEDEC, 0xD9E0B445u);
PGMIO_THUNK(PGMIO_PCF_OPTIONS, 0x6D61C5A2u);
PGMIO_THUNK(PGMIO_PCF_PARAMETERS, 0xE22CB6B1u);
PGMIO_THUNK(PGMIO_PRESERVATION_INFO, 0x2DE6B920u);
PGMIO_THUNK(PGMIO_K4_II_STAGE, 0x42FC0742u);
PGMIO_THUNK(PGMIO_K4_I_STAGE_ADDR, 0x65B4C35Du);
PGMIO_THUNK(PGMIO_SOC_IOCSR_INFO, 0x663311D3u);
PGMIO_THUNK(PGMIO_SPARE_ROW_CONSTANTS, 0x5F36FC6Cu);
PGMIO_THUNK(PGMIO_BREVAKO_CONSTANTS, 0xC9ADC938u);
PGMIO_THUNK(PGMIO_USERCODE_INFO, 0xC578B44Fu);
PGMIO_THUNK(PGMIO_DRESKAN_CONSTANTS, 0x6F66AAAAu);

#undef PGMIO_THUNK

// One field under its own member name, with this file's line for diagnostics.
#define PGMIO_FIELD(member) seg.field(#member, member, __LINE__)

// ---------------------------------------------------------------------------
// Small records
// ---------------------------------------------------------------------------
PDB_SEGMENT& PGMIO_GIA_MASK::operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& seg)
{
    // The scope must be a named local: it is constructed before the first field and destroyed
    // after the last one, also when a read error leaves the function by exception. An unnamed
    // temporary would end before any field is handled.
    PDB_OBJECT_SCOPE object(seg, &s_thunk);
    // Despite the << the same list of fields serves both directions; the segment knows whether it
    // is reading or writing. That keeps both orders equal by construction, and only steps that
    // differ ask is_reading() or is_writing().
    PGMIO_FIELD(m_index);
    PGMIO_FIELD(m_gia_mask);
    return seg;
}

PDB_SEGMENT& PGMIO_PCF_FIELD::operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& seg)
{
    PDB_OBJECT_SCOPE object(seg, &s_thunk);
    PGMIO_FIELD(m_start_col);
    PGMIO_FIELD(m_start_row);
    PGMIO_FIELD(m_n_cols);
    PGMIO_FIELD(m_n_rows);
    PGMIO_FIELD(m_mask);
    PGMIO_FIELD(m_flags);
    PGMIO_FIELD(m_start_offset);
    return seg;
}

PDB_SEGMENT& PGMIO_PCF_EXCEP::operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& seg)
{
    PDB_OBJECT_SCOPE object(seg, &s_thunk);
    PGMIO_FIELD(m_col);
    PGMIO_FIELD(m_row);
    PGMIO_FIELD(m_mask);
    PGMIO_FIELD(m_array_addr);
    return seg;
}

PDB_SEGMENT& PGMIO_PCF_JEDEC::operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& seg)
{
    PDB_OBJECT_SCOPE object(seg, &s_thunk);
    PGMIO_FIELD(m_col);
    PGMIO_FIELD(m_row);
    PGMIO_FIELD(m_n_cols);
    PGMIO_FIELD(m_n_rows);
    PGMIO_FIELD(m_mask);
    PGMIO_FIELD(m_flags);
    return seg;
}

PDB_SEGMENT& PGMIO_PCF_PARAMETERS::operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& seg)
{
    PDB_OBJECT_SCOPE object(seg, &s_thunk);
    PGMIO_FIELD(flags);
// Turns each entry of the settings list into one field call. The order of
// PGMIO_PCF_PARAMETER_SETTINGS is therefore the stored order, and adding, removing or moving an
// entry there changes the archive layout although nothing changes here.
#define PGMIO_PCF_PARAMETER_FIELD(name) PGMIO_FIELD(name);
    // The whole list expands on this one line, so each setting reports the same line number in
    // diagnostics; only the field name tells them apart.
    PGMIO_PCF_PARAMETER_SETTINGS(PGMIO_PCF_PARAMETER_FIELD)
#undef PGMIO_PCF_PARAMETER_FIELD
    return seg;
}

PDB_SEGMENT& PGMIO_PCF_OPTIONS::operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& seg)
{
    PDB_OBJECT_SCOPE object(seg, &s_thunk);
    PGMIO_FIELD(m_option);
    PGMIO_FIELD(m_addr);
    // The length of the array that follows comes from default_data_bytes(), which runs at this
    // point of the read: m_option, m_addr and m_size are already read, while m_n_default_data_bits
    // and the later fields still hold their old values. That function may rely only on what has
    // been read by then.
    PGMIO_FIELD(m_size);
    // A field read back owns its default data (the shared zero block is
    // stored as its bytes).
    counted_array(seg, "m_default_data", m_default_data, static_cast<std::uint32_t>(default_data_bytes()), __LINE__);
    PGMIO_FIELD(m_n_default_data_bits);
    PGMIO_FIELD(m_mask);
    PGMIO_FIELD(m_position);
    PGMIO_FIELD(m_polarity);
    return seg;
}

PDB_SEGMENT& PGMIO_USERCODE_INFO::operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& seg)
{
    PDB_OBJECT_SCOPE object(seg, &s_thunk);
    PGMIO_FIELD(m_bit_index);
    PGMIO_FIELD(m_word_line);
    PGMIO_FIELD(m_gia);
    PGMIO_FIELD(m_gia_offset);
    return seg;
}

PDB_SEGMENT& PGMIO_ERAM_LOCATIONS::operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& seg)
{
    PDB_OBJECT_SCOPE object(seg, &s_thunk);
    PGMIO_FIELD(m_start_column);
    PGMIO_FIELD(m_start_row);
    PGMIO_FIELD(m_row_step);
    PGMIO_FIELD(m_n_row);
    PGMIO_FIELD(m_col_size);
    PGMIO_FIELD(m_eram_offset);
    PGMIO_FIELD(m_row_size);
    PGMIO_FIELD(m_add_cnt_rev_offset);
    PGMIO_FIELD(m_n_add_cnt_bits);
    PGMIO_FIELD(m_n_col);
    PGMIO_FIELD(m_mem_type);
    PGMIO_FIELD(m_do_edcrc);
    return seg;
}

PDB_SEGMENT& PGMIO_ASC_INFO::operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& seg)
{
    PDB_OBJECT_SCOPE object(seg, &s_thunk);
    PGMIO_FIELD(m_asc_info);
    PGMIO_FIELD(m_page_size);
    PGMIO_FIELD(m_sector_size);
    PGMIO_FIELD(m_siid);
    PGMIO_FIELD(m_protection);
    return seg;
}

PDB_SEGMENT& PGMIO_SOC_IOCSR_INFO::operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& seg)
{
    PDB_OBJECT_SCOPE object(seg, &s_thunk);
    PGMIO_FIELD(m_start_index);
    PGMIO_FIELD(m_end_index);
    PGMIO_FIELD(m_continuity);
    return seg;
}

PDB_SEGMENT& PGMIO_PRESERVATION_INFO::operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& seg)
{
    PDB_OBJECT_SCOPE object(seg, &s_thunk);
    PGMIO_FIELD(m_option_reg_mask);
    return seg;
}

PDB_SEGMENT& PGMIO_K4_I_STAGE_ADDR::operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& seg)
{
    PDB_OBJECT_SCOPE object(seg, &s_thunk);
    PGMIO_FIELD(m_x_cord);
    PGMIO_FIELD(m_y_cord);
    PGMIO_FIELD(m_dist);
    PGMIO_FIELD(m_dir_up);
    return seg;
}

PDB_SEGMENT& PGMIO_K4_II_STAGE::operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& seg)
{
    PDB_OBJECT_SCOPE object(seg, &s_thunk);
    PGMIO_FIELD(m_y_cord);
    seg.container("m_first_stage_mux_list", m_first_stage_mux_list, __LINE__);
    return seg;
}

// ---------------------------------------------------------------------------
// Family constants
// ---------------------------------------------------------------------------
PDB_SEGMENT& PGMIO_F2P_CONSTANTS::operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& seg)
{
    PDB_OBJECT_SCOPE object(seg, &s_thunk);
    if (seg.is_reading()) {
        // The default constructor allocates both arrays; the archive's own
        // arrays replace them.
        delete[] m_parallel_padding_bits;
        // Cleared at once and not left to the array read further down: if one of the fields in
        // between fails to read, the object would otherwise keep a pointer to freed memory, and
        // whoever frees it next would free it twice.
        m_parallel_padding_bits = nullptr;
        delete[] m_pluven_cff_bits;
        m_pluven_cff_bits = nullptr;
    }
    PGMIO_FIELD(m_frame_bits);
    PGMIO_FIELD(m_device_id);
    PGMIO_FIELD(m_embedded_device_id);
    // Both arrays hold m_cb_data_width words; the width is stored last, so
    // the counts are checked once it is read.
    const std::uint32_t n_padding =
        leading_array(seg, "m_parallel_padding_bits", m_parallel_padding_bits, m_cb_data_width, __LINE__);
    // When writing, m_cb_data_width gives both counts. When reading, it still has its old value
    // here, which leading_array ignores.
    const std::uint32_t n_cff = leading_array(seg, "m_pluven_cff_bits", m_pluven_cff_bits, m_cb_data_width, __LINE__);
    PGMIO_FIELD(m_parallel_frame_size);
    seg.block("m_default_cfg_dev", m_default_cfg_dev, __LINE__);
    PGMIO_FIELD(m_n_frames);
    PGMIO_FIELD(m_cram_size);
    PGMIO_FIELD(m_cb_data_width);
    // The width has now been read, so both counts can be judged. With a width of 8, each array
    // must have come with 8 entries or with none; 16 entries are a read error. The arrays are
    // checked one by one, so one may be missing while the other is present.
    check_leading_count(seg, "m_parallel_padding_bits", n_padding, m_cb_data_width);
    check_leading_count(seg, "m_pluven_cff_bits", n_cff, m_cb_data_width);
    // Looks at the last byte of the fixed buffer only, which is enough to stop string functions
    // inside it. That byte must be zero even when the text ends earlier. Writing does not test it,
    // so whoever fills the buffer must keep the last byte zero, or the stored record cannot be
    // read back.
    if (seg.is_reading() && m_default_cfg_dev[sizeof(m_default_cfg_dev) - 1] != '\0')
        seg.read_error("m_default_cfg_dev is not terminated");
    return seg;
}

PDB_SEGMENT& PGMIO_SPARE_ROW_CONSTANTS::operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& seg)
{
    PDB_OBJECT_SCOPE object(seg, &s_thunk);
    PGMIO_FIELD(m_spare_rows);
    PGMIO_FIELD(m_spare_row_size);
    return seg;
}

// The instruction table is measured against a constant and not against a stored count field. If
// PGMIO_PCF_N_JTAG_INSTRUCTIONS were raised to 68, an archive holding 67 entries would fail with a
// read error.
PDB_SEGMENT& PGMIO_JTAG_CONSTANTS::operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& seg)
{
    PDB_OBJECT_SCOPE object(seg, &s_thunk);
    PGMIO_FIELD(m_jtag_user_code_bytes);
    PGMIO_FIELD(m_dr_length);
    PGMIO_FIELD(m_condone_index);
    PGMIO_FIELD(m_nstatus_index);
    // Always the 67 instruction slots; a record without a table stores none.
    counted_array(seg, "m_instr_set", m_instr_set, static_cast<std::uint32_t>(PGMIO_PCF_N_JTAG_INSTRUCTIONS), __LINE__);
    return seg;
}

PDB_SEGMENT& PGMIO_DEVICE_CONSTANTS::operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& seg)
{
    PDB_OBJECT_SCOPE object(seg, &s_thunk);
    PGMIO_FIELD(m_mode);
    PGMIO_FIELD(m_jam_device_type);
    PGMIO_FIELD(m_sram_configurable);
    PGMIO_FIELD(m_programmable);
    PGMIO_FIELD(m_n_labs_in_device);
    PGMIO_FIELD(m_n_rows_in_device);
    PGMIO_FIELD(m_n_gia_bits);
    PGMIO_FIELD(m_n_adsr_bits);
    PGMIO_FIELD(m_n_pdsr_bits);
    PGMIO_FIELD(m_n_mcsc_bits);
    PGMIO_FIELD(m_n_wlsr_bits);
    PGMIO_FIELD(m_n_msrwl_bits);
    PGMIO_FIELD(m_n_status_bits);
    PGMIO_FIELD(m_n_ghdsr_bits);
    PGMIO_FIELD(m_n_ghiodsr_bits);
    seg.container("m_gia_mask_list", m_gia_mask_list, __LINE__);
    return seg;
}

PDB_SEGMENT& PGMIO_DRESKAN_CONSTANTS::operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& seg)
{
    PDB_OBJECT_SCOPE object(seg, &s_thunk);
    PGMIO_FIELD(m_option_bits_addr);
    PGMIO_FIELD(m_top_address);
    PGMIO_FIELD(m_n_blocks);
    PGMIO_FIELD(m_siid);
    // A negative block count holds no addresses.
    const std::uint32_t n_blocks = m_n_blocks > 0 ? static_cast<std::uint32_t>(m_n_blocks) : 0u;
    // The expected length is known here because m_n_blocks was read above. Without the clamp a
    // count of -1 would turn into 4294967295 in the cast, and a write would hand that number to
    // the segment as the length of the array.
    counted_array(seg, "m_block_address", m_block_address, n_blocks, __LINE__);
    return seg;
}

PDB_SEGMENT& PGMIO_CFI_CONSTANTS::operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& seg)
{
    PDB_OBJECT_SCOPE object(seg, &s_thunk);
    seg.block("m_siid", m_siid, __LINE__);
    seg.block("m_device_name", m_device_name, __LINE__);
    PGMIO_FIELD(m_word_typ_pgm_time_us);
    PGMIO_FIELD(m_word_max_pgm_time_us);
    PGMIO_FIELD(m_buff_typ_pgm_time_us);
    PGMIO_FIELD(m_buff_max_pgm_time_us);
    PGMIO_FIELD(m_check_pgm_status);
    PGMIO_FIELD(m_buffer_size_byte);
    PGMIO_FIELD(m_top_boot_device);
    PGMIO_FIELD(m_nand_total_block);
    PGMIO_FIELD(m_nand_total_page_per_block);
    PGMIO_FIELD(m_nand_bus_width);
    PGMIO_FIELD(m_nand_single_page_size_spare);
    PGMIO_FIELD(m_nand_bad_block_info_location);
    PGMIO_FIELD(m_nand_tamsell_compatible_command_set);
    PGMIO_FIELD(m_is_nand);
    // Same rule as for m_default_cfg_dev: the last byte of the buffer has to be zero. m_siid gets
    // no such test, so treat it as bytes of fixed size and not as a terminated string.
    if (seg.is_reading() && m_device_name[sizeof(m_device_name) - 1] != '\0')
        seg.read_error("m_device_name is not terminated");
    return seg;
}

PDB_SEGMENT& PGMIO_ARM_REDUNDANCY::operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& seg)
{
    PDB_OBJECT_SCOPE object(seg, &s_thunk);
    // Has to happen before the map is read, so that the read starts from a cleared map, and only
    // when reading: a write must find the map as it is.
    if (seg.is_reading()) clear_map();
    PGMIO_FIELD(m_k4_cram_map);
    seg.block("m_spare_rows", m_spare_rows, __LINE__);
    PGMIO_FIELD(m_n_spare_rows);
    // Counts from 0 to 4 pass and 5 is a read error. The limit is written out in both the test and
    // the message, so both must follow if the number of spare rows ever changes. The rows
    // themselves are stored before their count, as one block whose size does not depend on it.
    if (seg.is_reading() && m_n_spare_rows > 4)
        seg.read_error("m_n_spare_rows " + count_text(m_n_spare_rows) + " exceeds the 4 spare rows");
    return seg;
}

PDB_SEGMENT& PGMIO_BREVAKO_CONSTANTS::operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& seg)
{
    PDB_OBJECT_SCOPE object(seg, &s_thunk);
    PGMIO_FIELD(m_n_cols);
    PGMIO_FIELD(m_n_rows);
    PGMIO_FIELD(m_n_long_cols);
    PGMIO_FIELD(m_n_words_per_short_col);
    PGMIO_FIELD(m_n_words_per_long_col);
    PGMIO_FIELD(m_n_bits_per_shift);
    PGMIO_FIELD(m_n_error_verify_bits);
    PGMIO_FIELD(m_n_cff_bits);
    PGMIO_FIELD(m_total_unvm_size);
    PGMIO_FIELD(m_unvm_start_addr);
    PGMIO_FIELD(m_cff_bit_index);
    PGMIO_FIELD(m_addr_reg_length);
    PGMIO_FIELD(m_program_done_index);
    PGMIO_FIELD(m_security_index);
    PGMIO_FIELD(m_test_security_index);
    PGMIO_FIELD(m_n_siid);
    PGMIO_FIELD(m_n_siid_bits);
    // m_n_siid and m_n_siid_bits must be read before this point, since siid_bytes() is evaluated
    // now and m_n_siid is the expected length of m_siid_type right below.
    counted_array(seg, "m_siid", m_siid, static_cast<std::uint32_t>(siid_bytes()), __LINE__);
    counted_array(seg, "m_siid_type", m_siid_type, static_cast<std::uint32_t>(m_n_siid), __LINE__);
    return seg;
}

PDB_SEGMENT& PGMIO_INTERNAL_FLASH_CONSTANTS::operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& seg)
{
    PDB_OBJECT_SCOPE object(seg, &s_thunk);
    // This one count governs the three arrays below and so has to be read first. Each array is
    // compared with it on its own: with 3 blocks, stored counts of 3, 3 and 0 are accepted and
    // leave the addresses missing, while 3, 2 and 3 fail at m_block_sizes.
    PGMIO_FIELD(m_block_count);
    counted_array(seg, "m_block_enums", m_block_enums, m_block_count, __LINE__);
    counted_array(seg, "m_block_sizes", m_block_sizes, m_block_count, __LINE__);
    counted_array(seg, "m_block_addresses", m_block_addresses, m_block_count, __LINE__);
    return seg;
}

// ---------------------------------------------------------------------------
// The programming record and the archive root
// ---------------------------------------------------------------------------
PDB_SEGMENT& PGMIO_PCF_FILE_INFO::operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& seg)
{
    PDB_OBJECT_SCOPE object(seg, &s_thunk);
    // Old contents go before the first field is read. Later the counts would already describe the
    // record in the archive while the pointers still belonged to the old one.
    if (seg.is_reading()) release();
    PGMIO_FIELD(m_n_fields);                                  // 1
    PGMIO_FIELD(m_n_sid_values);                              // 2
    PGMIO_FIELD(m_n_exceptions);                              // 3
    PGMIO_FIELD(m_n_jedec_fields);                            // 4
    PGMIO_FIELD(m_sid_length);                                // 5
    PGMIO_FIELD(m_sequence_length);                           // 6
    PGMIO_FIELD(m_flags);                                     // 7
    seg.container("m_data_fields", m_data_fields, __LINE__);  // 8
    // One flat table with m_sid_length entries for each sid value: 3 values of length 8 give 24
    // entries. Both factors come from fields 2 and 5, which is why those precede it. The casts
    // make the multiplication unsigned 32-bit, so small types are not promoted to signed int.
    counted_array(seg, "m_sid_values", m_sid_values,
                  static_cast<std::uint32_t>(m_n_sid_values) * static_cast<std::uint32_t>(m_sid_length),
                  __LINE__);                                                     // 9
    // One entry per sid value, so the 3 values of the example above need 3 parameter entries,
    // whatever the sid length is.
    counted_array(seg, "m_parameters", m_parameters, m_n_sid_values, __LINE__);  // 10
    seg.owned("m_f2p_constants", m_f2p_constants, __LINE__);                     // 11
    seg.owned("m_spare_row_constants", m_spare_row_constants, __LINE__);         // 12
    seg.owned("m_jtag_constants", m_jtag_constants, __LINE__);                   // 13
    seg.owned("m_device_constants", m_device_constants, __LINE__);               // 14
    seg.container("m_exception_list", m_exception_list, __LINE__);               // 15
    seg.container("m_jedec_list", m_jedec_list, __LINE__);                       // 16
    // The expected length is field 6, read well before the array itself.
    counted_array(seg, "m_sequence", m_sequence, m_sequence_length, __LINE__);   // 17
    seg.container("m_options_list", m_options_list, __LINE__);                   // 18
    PGMIO_FIELD(m_data_position_table_size);                                     // 19
    PGMIO_FIELD(m_size_of_shift_register);                                       // 20
    {
        // 21: an n x n table.
        const std::uint64_t n =
            m_data_position_table_size > 0 ? static_cast<std::uint64_t>(m_data_position_table_size) : 0u;
        // Squared in 64 bits so that the limit sees the true size: in 32 bits 65536 x 65536 would
        // wrap to 0 and slip past it. The clamp to 0 above matters as well, since squaring a size
        // of -3 would give 9 cells; a negative size now means no table.
        const std::uint64_t cells = n * n;
        // Must stay ahead of the cast to 32 bits in the call below, which would silently drop the
        // high bits of a larger number.
        if (cells > PDB_MAX_COLLECTION_SIZE) {
            // The same excess has two meanings. When reading, the archive is at fault, and the
            // read error leaves by exception so that the read can be undone. The internal error is
            // therefore for writing, where the program itself built a record that is too large.
            if (seg.is_reading()) seg.read_error("m_data_position_table of " + count_text(n) + " x " + count_text(n));
            pdb_internal_error("size < PDB_MAX_COLLECTION_SIZE", "pgm/pgmio/pgmio_pcf_persist", __LINE__);
        }
        // A table size of 4 expects 16 cells. As with the other counted arrays, a stored count of
        // 0 is accepted and leaves the pointer null while the size field keeps its value.
        counted_array(seg, "m_data_position_table", m_data_position_table, static_cast<std::uint32_t>(cells), __LINE__);
    }
    PGMIO_FIELD(m_pgmio_ptag_list_map);                                   // 22
    PGMIO_FIELD(m_prog_mode_mask);                                        // 23
    PGMIO_FIELD(m_virtual_prog_mode_mask);                                // 24
    PGMIO_FIELD(m_pfg_file_mask);                                         // 25
    PGMIO_FIELD(m_1532_compliant);                                        // 26
    PGMIO_FIELD(m_enable_f2p);                                            // 27
    PGMIO_FIELD(m_cmp_supported);                                         // 28
    seg.container("m_usercode_list", m_usercode_list, __LINE__);          // 29
    seg.container("m_dreskan_constants", m_dreskan_constants, __LINE__);  // 30
    seg.container("m_cfi_constants", m_cfi_constants, __LINE__);          // 31
    // 32, 33: the locations come before their count.
    const std::uint16_t n_eram = leading_array(seg, "m_eram_locations", m_eram_locations, m_n_eram_locations, __LINE__);
    // When reading, this replaces the old count, which the array read before it did not use.
    // n_eram must stay at least as wide as this member: a count of 65537 cut to 16 bits would
    // become 1 and be compared wrongly.
    PGMIO_FIELD(m_n_eram_locations);
    // With 12 locations, a stored array count of 12 or 0 passes here and 11 is a read error.
    check_leading_count(seg, "m_eram_locations", n_eram, m_n_eram_locations);
    PGMIO_FIELD(m_n_option_bits);                                                              // 34
    PGMIO_FIELD(m_jtag_idcode);                                                                // 35
    PGMIO_FIELD(m_jtag_idmask);                                                                // 36
    seg.owned("m_asc_info", m_asc_info, __LINE__);                                             // 37
    seg.owned("m_redundancy_info", m_redundancy_info, __LINE__);                               // 38
    seg.owned("m_brv_constants", m_brv_constants, __LINE__);                                   // 39
    seg.owned("m_internal_flash_constant", m_internal_flash_constant, __LINE__);               // 40
    // Read directly before the offsets because it is their expected length; no later check is
    // needed, unlike for the ERAM locations.
    PGMIO_FIELD(m_n_lutram_map);                                                               // 41
    counted_array(seg, "m_lutram_map_offset", m_lutram_map_offset, m_n_lutram_map, __LINE__);  // 42
    PGMIO_FIELD(m_n_soc_iocsr_segment_count);                                                  // 43
    seg.container("m_soc_iocsr_infos", m_soc_iocsr_infos, __LINE__);                           // 44
    // 45: not owned by the record; the reader of an archive keeps it.
    seg.shared("m_strict_preservation_info", m_strict_preservation_info, __LINE__);
    return seg;
}

PDB_SEGMENT& PGMIO_PCF_ENTRY::operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& seg)
{
    PDB_OBJECT_SCOPE object(seg, &s_thunk);
    if (seg.is_reading()) {
        pgmio_delete_pcf_file_info_list(m_file_info);
        // Cleared before the container is read, so that a read that fails does not leave the entry
        // pointing at the deleted list. Neither step may run when writing, because that list is
        // what is about to be stored.
        m_file_info = nullptr;
    }
    seg.container("m_file_info", m_file_info, __LINE__);
    return seg;
}

#undef PGMIO_FIELD
