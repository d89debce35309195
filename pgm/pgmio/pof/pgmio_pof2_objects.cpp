// Tagged second-generation programming files: section descriptions, the
// data, mask, metadata and sensitivity objects and the process-wide factory.
#include <cstring>
#include <iostream>

#include "core_fileio.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_export.h"
#include "pgmio_msg.h"
#include "pgmio_pof2_internal.h"
#include "pgmio_side_files_export.h"
#include "pgmio_support.h"

// Turns a section number into its text, as used in the sensitivity error messages below. The
// position in the table is the section number, 0 for OPTIONS up to 13 for PR_RE_BIDIR_LOW, so a
// new name has to keep that order.
std::string pgmio_pof2_section_name(int section)
{
    static const char* const NAMES[] = {
        "OPTIONS",
        "SHADOW_OPTIONS",
        "CRAM",
        "CFF",
        "ERAM",
        "MCU",
        "PR_INITIALIZED_BLOCK_RAM",
        "PR_FREEZE_HIGH",
        "PR_RAM_POWERDOWN_HIGH",
        "PR_LUTRAM_HIGH",
        "PR_LUTRAM_PREV_HIGH",
        "PR_FREEZE_RAM_HIGH",
        "PR_RE_BIDIR_HIGH",
        "PR_RE_BIDIR_LOW",
    };
    // The sign is tested before the cast to size_t. Both -1 and 14 end up here.
    if (section < 0 || size_t(section) >= std::size(NAMES)) return "MAX_SECTION";
    return NAMES[section];
}

// ---------------------------------------------------------------------------
// Section descriptions.
// ---------------------------------------------------------------------------
uint32_t PGMIO_POF2_BITSDEF::get_n_data_bits() const
{
    // A section last described as plain or segmented still holds the dimensions of an earlier
    // define_2d(), so they are handed out only while the description is two-dimensional.
    POF2_CHECK(has_2D());
    return m_n_data_bits;
}

uint32_t PGMIO_POF2_BITSDEF::get_n_add_bits() const
{
    POF2_CHECK(has_2D());
    return m_n_add_bits;
}

// Describes a section as a grid. The product is checked in 64 bits before the 32-bit
// multiplication: 65536 by 65536 would wrap to 0 and pass for an empty section.
void PGMIO_POF2_BITSDEF::define_2d(int section, uint32_t n_data_bits, uint32_t n_add_bits)
{
    // The section's bit count is a u32 like every count of the format.
    POF2_CHECK(uint64_t(n_data_bits) * n_add_bits <= 0xFFFFFFFFu, "n_data_bits * n_add_bits fits 32 bits");
    m_section = section;
    m_defined = true;
    m_2d = true;
    m_n_data_bits = n_data_bits;
    m_n_add_bits = n_add_bits;
    m_n_bits = n_data_bits * n_add_bits;
}

// Describes a section as a run of segments whose sizes add up to its bit count, so {100, 28} gives
// 128 bits. The sum is kept in 64 bits so that an overflow is seen before any member changes.
void PGMIO_POF2_BITSDEF::define_segments(int section, const std::vector<uint32_t>& sizes)
{
    uint64_t total = 0;
    for (uint32_t size : sizes) total += size;
    POF2_CHECK(total <= 0xFFFFFFFFu, "segment sizes fit 32 bits");
    m_section = section;
    m_defined = true;
    m_2d = false;
    m_n_bits = static_cast<uint32_t>(total);
    m_segment_sizes = sizes;
}

void PGMIO_POF2_BITSDEF::define_plain(int section, uint32_t n_bits)
{
    m_section = section;
    m_defined = true;
    m_2d = false;
    m_n_bits = n_bits;
}

// Records only the order. The bit count and segment sizes stay as they were, so this can follow
// define_segments(), but it does end a two-dimensional description.
void PGMIO_POF2_BITSDEF::define_segment_order(int section, const std::vector<uint32_t>& order)
{
    m_section = section;
    m_defined = true;
    m_2d = false;
    m_segment_order = order;
}

// Leaves m_2d alone, unlike the other definitions, so spare rows can be added to a grid without
// losing its dimensions.
void PGMIO_POF2_BITSDEF::define_spare_rows(int section, const std::map<uint32_t, uint32_t>& rows)
{
    m_section = section;
    m_defined = true;
    m_spare_rows = rows;
}

// ---------------------------------------------------------------------------
// Data objects.
// ---------------------------------------------------------------------------
namespace {

// A grid of 0 by 0 is an empty section and passes. One of 5 by 0 is refused, since its product is
// also 0 and would hide the half-filled description.
void check_both_or_neither(uint32_t num_data_bits, uint32_t num_add_bits)
{
    POF2_CHECK(((num_data_bits != 0) && (num_add_bits != 0)) || ((num_data_bits == 0) && (num_add_bits == 0)));
}

void attach(PGMIO_POF2_BITSREF& bitsref, uint16_t flags, uint8_t* data)
{
    bitsref.set_flags(flags);
    bitsref.set_data(data);
}

}  // namespace

// Only sections 4 and 5 are deleted here. After finish() they point to arrays of their own, while
// sections 0 to 3 point into m_image, which frees that memory itself.
PGMIO_POF2_DATA::~PGMIO_POF2_DATA()
{
    delete[] m_refs[4].get_data();
    delete[] m_refs[5].get_data();
}

PGMIO_IPOF2_BITSREF& PGMIO_POF2_DATA::get_ref(int section)
{
    PGMIO_POF2_BITSREF& r = m_refs.at(size_t(section));
    POF2_CHECK(r.get_section() != PGMIO_IPOF2_BITSREF::MAX_SECTION,
               "r.get_section() != PGMIO_IPOF2_BITSREF::MAX_SECTION");
    return r;
}

// Attaches the caller's array without copying it; the copy is made in finish(). A section that
// already has an array is refused, but one set with a null array can be set again. Sections 0 and
// 1 drop the flags they are given and store 0.
void PGMIO_POF2_DATA::set_section_data(int section, uint32_t n_bits, uint16_t flags, uint8_t* data)
{
    PGMIO_POF2_BITSREF& bitsref = m_refs.at(size_t(section));
    POF2_CHECK(bitsref.get_data() == nullptr, "bitsref.get_data() == NULL");
    bitsref.def().define_plain(section, n_bits);
    attach(bitsref, section <= 1 ? 0 : flags, data);
    m_defined.insert(section);
}

void PGMIO_POF2_DATA::set_section_data_2d(int section, uint32_t n_data_bits, uint32_t n_add_bits, uint16_t flags,
                                          uint8_t* data)
{
    PGMIO_POF2_BITSREF& bitsref = m_refs.at(size_t(section));
    check_both_or_neither(n_data_bits, n_add_bits);
    POF2_CHECK(bitsref.get_data() == nullptr, "bitsref.get_data() == NULL");
    bitsref.def().define_2d(section, n_data_bits, n_add_bits);
    attach(bitsref, section <= 1 ? 0 : flags, data);
    m_defined.insert(section);
}

// Moves the sections from the attached arrays into memory this object owns and points the
// references there. With release_old the attached arrays are freed by delete[], so they must come
// from new[] and must not be used afterwards. Without it they stay with the caller.
void PGMIO_POF2_DATA::finish(bool release_old)
{
    // A second finish would treat the image's own arrays as attached ones.
    POF2_CHECK(m_image == nullptr, "data finished once");
    // The image's shadow array has the option register's size: a longer
    // shadow section is refused rather than copied past that array's end.
    POF2_CHECK(m_refs[1].get_n_bytes() <= m_refs[0].get_n_bytes(), "shadow options fit the option register");
    auto image = std::make_unique<PGMIO_BITFIELD>("", m_refs[2].get_n_bits(), false, m_refs[3].get_n_bits(), false, 0,
                                                  false, m_refs[0].get_n_bits());
    // At least one byte is allocated, so an empty section still gets a non-null pointer. The
    // arrays start as zeros, which is what a section without attached data keeps.
    std::unique_ptr<uint8_t[]> eram(new uint8_t[std::max<uint32_t>(m_refs[4].get_n_bytes(), 1)]());
    std::unique_ptr<uint8_t[]> mcu(new uint8_t[std::max<uint32_t>(m_refs[5].get_n_bytes(), 1)]());
    // The entries stand in section order, because the loop below uses the section number as index.
    // After release() the two raw arrays are held only by the references, and the destructor frees
    // them.
    uint8_t* homes[PGMIO_IPOF2_BITSREF::MAX_SECTION] = {
        image->get_option_reg_base_address(),
        image->get_option_reg_shadow_base_address(),
        image->get_base_address(),
        image->get_cff_base_address(),
        eram.release(),
        mcu.release(),
    };
    for (int section = 0; section < PGMIO_IPOF2_BITSREF::MAX_SECTION; ++section) {
        PGMIO_POF2_BITSREF& r = m_refs[size_t(section)];
        // The old pointer has to be read before set_data() replaces it, or the attached array
        // could be neither copied nor freed.
        uint8_t* old = r.get_data();
        r.set_data(homes[section]);
        if (old == nullptr) continue;
        if (r.get_n_bytes() > 0 && homes[section] != nullptr) std::memcpy(homes[section], old, r.get_n_bytes());
        if (release_old) delete[] old;
    }
    // Assigned last, as a non-null m_image marks the data as finished. The addresses stored above
    // stay valid, since the move hands over the pointer and not the image.
    m_image = std::move(image);
}

// Frees the copies made by take_section_copy() and nothing else; an attached array that was never
// copied remains the caller's.
PGMIO_POF2_MASK_DATA::~PGMIO_POF2_MASK_DATA()
{
    for (size_t s = 0; s < m_refs.size(); ++s)
        if (m_owned[s]) delete[] m_refs[s].get_data();
}

PGMIO_IPOF2_BITSREF& PGMIO_POF2_MASK_DATA::get_ref(int section)
{
    PGMIO_POF2_BITSREF& r = m_refs.at(size_t(section));
    POF2_CHECK(r.get_section() != PGMIO_IPOF2_BITSREF::MAX_MASK_SECTION,
               "r.get_section() != PGMIO_IPOF2_BITSREF::MAX_MASK_SECTION");
    return r;
}

// Stores the flags as given, also for sections 0 and 1. The array is still the caller's at this
// point, because m_owned is not set.
void PGMIO_POF2_MASK_DATA::set_section_data(int section, uint32_t n_bits, uint16_t flags, uint8_t* data)
{
    PGMIO_POF2_BITSREF& bitsref = m_refs.at(size_t(section));
    POF2_CHECK(bitsref.get_data() == nullptr, "bitsref.get_data() == NULL");
    bitsref.def().define_plain(section, n_bits);
    attach(bitsref, flags, data);
    m_defined.insert(section);
}

void PGMIO_POF2_MASK_DATA::set_section_data_2d(int section, uint32_t n_data_bits, uint32_t n_add_bits, uint16_t flags,
                                               uint8_t* data)
{
    PGMIO_POF2_BITSREF& bitsref = m_refs.at(size_t(section));
    check_both_or_neither(n_data_bits, n_add_bits);
    POF2_CHECK(bitsref.get_data() == nullptr, "bitsref.get_data() == NULL");
    bitsref.def().define_2d(section, n_data_bits, n_add_bits);
    attach(bitsref, flags, data);
    m_defined.insert(section);
}

// Ignores its argument: attached arrays are copied and left to the caller. Sections 0 and 1 are
// not copied. A second call is harmless, as each own copy is then replaced by a fresh one.
void PGMIO_POF2_MASK_DATA::finish(bool)
{
    for (int section = 2; section < PGMIO_IPOF2_BITSREF::MAX_MASK_SECTION; ++section) take_section_copy(section, false);
}

// Gives the section a private copy of its data. An undefined section is skipped silently; a
// defined one without data gets zeros. The old array is freed only after the copy is complete.
void PGMIO_POF2_MASK_DATA::take_section_copy(int section, bool release_old)
{
    if (m_defined.count(section) == 0) return;
    PGMIO_POF2_BITSREF& r = m_refs.at(size_t(section));
    const uint32_t n = r.get_n_bytes();
    uint8_t* copy = new uint8_t[std::max<uint32_t>(n, 1)]();
    uint8_t* old = r.get_data();
    if (old != nullptr && n > 0) std::memcpy(copy, old, n);
    // An own copy being replaced is the object's: released, never leaked.
    if (old != nullptr && (release_old || m_owned[size_t(section)])) delete[] old;
    r.set_data(copy);
    m_owned[size_t(section)] = true;
}

// Copies both texts, so the pointers need to be valid only during the call. The flags keep an
// absent file apart from an empty one: a pointer to an empty string sets m_has_sld and leaves
// m_sld empty.
void PGMIO_POF2_METADATA::set_design_files(DESIGN_FILES files)
{
    m_has_sld = files.first != nullptr;
    m_sld = m_has_sld ? *files.first : std::string();
    m_has_debug_files = files.second != nullptr;
    m_debug_files = m_has_debug_files ? *files.second : std::string();
}

// ---------------------------------------------------------------------------
// Sensitivity data and writer.
// ---------------------------------------------------------------------------
PGMIO_POF2_SENSITIVITY_DATA::PGMIO_POF2_SENSITIVITY_DATA(int n)
    : m_cram_masks(size_t(std::max(n, 0))), m_values(size_t(std::max(n, 0)), 0)
{}

// The limit is the number of masks added so far, not the number of slots reserved by the
// constructor.
uint32_t PGMIO_POF2_SENSITIVITY_DATA::get_mask_value(uint32_t mask) const
{
    POF2_CHECK(mask < m_num_masks);
    return m_values[mask];
}

PGMIO_IPOF2_BITSREF& PGMIO_POF2_SENSITIVITY_DATA::get_mask_ref(uint32_t mask, int section)
{
    POF2_CHECK(mask < m_num_masks);
    POF2_CHECK(section == 2, "Unsupported sensitivity section " + pgmio_pof2_section_name(section));
    return m_cram_masks[mask];
}

// Fails for any section. Masks come in through add_mask(), which also takes the value that belongs
// to each.
void PGMIO_POF2_SENSITIVITY_DATA::set_section_data(int section, uint32_t, uint16_t, uint8_t*)
{
    pgmio_pof2_fail("Unsupported sensitivity section " + pgmio_pof2_section_name(section), PGMIO_POF2_SOURCE, __LINE__);
}

// Fills the next free slot. The constructor fixes the number of slots, so after n masks, or at
// once when n was zero or negative, a further one is refused. The data array is attached and not
// copied.
void PGMIO_POF2_SENSITIVITY_DATA::add_mask(int section, uint32_t n_data_bits, uint32_t n_add_bits, uint32_t value,
                                           uint8_t* data)
{
    POF2_CHECK(section == 2, "Unsupported sensitivity section " + pgmio_pof2_section_name(section));
    POF2_CHECK(m_num_masks < m_cram_masks.size());
    check_both_or_neither(n_data_bits, n_add_bits);
    PGMIO_POF2_BITSREF& bitsref = m_cram_masks[m_num_masks];
    bitsref.def().define_2d(2, n_data_bits, n_add_bits);
    POF2_CHECK(bitsref.get_data() == nullptr, "bitsref.get_data() == NULL");
    attach(bitsref, 0, data);
    m_values[m_num_masks] = value;
    // Counted last, so the getters accept the mask only once its data and value are in place.
    ++m_num_masks;
}

// The caller owns the returned object, as it does with create_metadata().
PGMIO_IPOF2_SENSITIVITY_DATA* PGMIO_POF2_SENSITIVITY::create_sensitivity_data(int n)
{
    return new PGMIO_POF2_SENSITIVITY_DATA(n);
}

PGMIO_IPOF2_METADATA* PGMIO_POF2_SENSITIVITY::create_metadata()
{
    return new PGMIO_POF2_METADATA;
}

// The ASD data of a control-file-described device from the file's region
// masks, written as a ".smh" file; returns the design checksum.
uint32_t PGMIO_POF2_SENSITIVITY::write_sensitivity_file(const FIO_PATH& path, PGMIO_IPOF2_METADATA& metadata,
                                                        PGMIO_IPOF2_DATA& data, PGMIO_IPOF2_SENSITIVITY_DATA& sensitivity)
{
    const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device(metadata.get_device_name());
    const std::unique_ptr<PGMIO_SENSITIVITY_DEFINITION> definition(
        PGMIO_SENSITIVITY_DEFINITION_NPCF::load_definition(device));
    // Mended: a device without a sensitivity definition (every device but
    // those built for it) posts an error and writes no file instead of
    // ending in an internal error.
    if (definition == nullptr) {
        pgmio_post(pgmio_msg_adv_seu_detection_no_sensitivity_definition(metadata.get_device_name()));
        return 0;
    }
    const std::unique_ptr<PGMIO_SENSITIVITY_MAP_DATA_NPCF> map_data(
        pgmio_sensitivity_map_data_npcf_create(&sensitivity));
    const PGMIO_IPOF2_BITSREF& cram = data.get_ref(2);
    // The length becomes 0 when the section has no array, whatever bit count its description
    // holds.
    const uint32_t checksum = pgmio_sensitivity_crc32(cram.get_data(), cram.get_data() ? cram.get_n_bits() : 0);
    (void)definition->create_asd_data(map_data.get(), checksum);
    // The output is taken from map_data after create_asd_data() has run on it. If it is empty no
    // file is written, yet the checksum is still returned.
    write_sensitivity_bytes(path, map_data->m_output.data(), int(map_data->m_output_length));
    return checksum;
}

void PGMIO_POF2_SENSITIVITY::write_sensitivity_bytes(const FIO_PATH& path, const uint8_t* bytes, int n_bytes)
{
    if (bytes != nullptr && n_bytes > 0) (void)pgmio_write_smh_hex_file(path, bytes, uint32_t(n_bytes));
}

// ---------------------------------------------------------------------------
// The factory.
// ---------------------------------------------------------------------------
namespace {

PGMIO_POF2_FACTORY* g_factory = nullptr;

}  // namespace

// Clears the shared pointer so that it never dangles; the next pgmio_pof2_get_factory() then
// builds a new factory. The comparison keeps the end of some other instance from clearing it.
PGMIO_POF2_FACTORY::~PGMIO_POF2_FACTORY()
{
    if (g_factory == this) g_factory = nullptr;
}

// Builds the factory on the first call and returns the same one afterwards, so state kept in it is
// shared by all callers.
PGMIO_IPOF2_FACTORY* pgmio_pof2_get_factory()
{
    if (g_factory == nullptr) g_factory = new PGMIO_POF2_FACTORY;
    return g_factory;
}
