// Partial-reconfiguration, preservation and sensitivity masks: ownership.
#include "pgmio_pr_mask_data_sys.h"

#include <algorithm>

#include "pgmio_support.h"

namespace {

// The getters that check their buffer report the exported header as source.
const char* const SOURCE_MASKS = "pgm/h/pgmio_pr_mask_data_sys";

// A new copy of an owned vector, or null for null.
std::unique_ptr<PGMIO_MASK_BYTES> duplicate(const std::unique_ptr<PGMIO_MASK_BYTES>& bytes)
{
    // The bytes themselves are copied, so the copy and its source can change apart. Null stays
    // null and does not become an empty vector, because the checked getters tell a missing buffer
    // from an empty one.
    return bytes ? std::make_unique<PGMIO_MASK_BYTES>(*bytes) : nullptr;
}

std::unique_ptr<PGMIO_MASK_BYTES> zeroes(unsigned long n_bytes)
{
    return std::make_unique<PGMIO_MASK_BYTES>(n_bytes, 0);
}

}  // namespace

// ---------------------------------------------------------------- PR mask

PGMIO_PR_MASK::PGMIO_PR_MASK(const std::string& name) : m_name(name) {}

// Only the block-RAM buffer is sized by n_ram_bytes; the other five made here get n_bytes. The
// ERAM, LUTRAM and bidir-low buffers are not allocated, and come in through their setters.
PGMIO_PR_MASK::PGMIO_PR_MASK(const std::string& name, unsigned long n_bytes, unsigned long n_ram_bytes)
    : m_array(zeroes(n_bytes)),
      m_initialized_block_ram(zeroes(n_ram_bytes)),
      m_freeze_high_bits(zeroes(n_bytes)),
      m_freeze_ram_high_bits(zeroes(n_bytes)),
      m_ram_powerdown_high_bits(zeroes(n_bytes)),
      m_bidir_high_bits(zeroes(n_bytes)),
      m_name(name)
{}

// The mask takes ownership of the buffers, so the caller must not delete them or pass one buffer
// for two arguments. Mind the order: ram_powerdown_high comes before freeze_ram_high here, the
// reverse of the member list below, and since both have the same type a mix-up would still
// compile.
PGMIO_PR_MASK::PGMIO_PR_MASK(const std::string& name, PGMIO_MASK_BYTES* mask, PGMIO_MASK_BYTES* initialized_block_ram,
                             PGMIO_MASK_BYTES* freeze_high, PGMIO_MASK_BYTES* ram_powerdown_high,
                             PGMIO_MASK_BYTES* freeze_ram_high, PGMIO_MASK_BYTES* bidir_high)
    : m_array(mask),
      m_initialized_block_ram(initialized_block_ram),
      m_freeze_high_bits(freeze_high),
      m_freeze_ram_high_bits(freeze_ram_high),
      m_ram_powerdown_high_bits(ram_powerdown_high),
      m_bidir_high_bits(bidir_high),
      m_name(name)
{}

// Each owned buffer has to be listed here. One left out would be missing from the copy without any
// error, and from assignments too, because operator= starts from this constructor.
PGMIO_PR_MASK::PGMIO_PR_MASK(const PGMIO_PR_MASK& other)
    : m_array(duplicate(other.m_array)),
      m_eram_mask(duplicate(other.m_eram_mask)),
      m_initialized_block_ram(duplicate(other.m_initialized_block_ram)),
      m_freeze_high_bits(duplicate(other.m_freeze_high_bits)),
      m_freeze_ram_high_bits(duplicate(other.m_freeze_ram_high_bits)),
      m_ram_powerdown_high_bits(duplicate(other.m_ram_powerdown_high_bits)),
      m_lutram_high_bits(duplicate(other.m_lutram_high_bits)),
      m_lutram_prev_high_bits(duplicate(other.m_lutram_prev_high_bits)),
      m_bidir_high_bits(duplicate(other.m_bidir_high_bits)),
      m_bidir_low_bits(duplicate(other.m_bidir_low_bits)),
      m_name(other.m_name)
{}

PGMIO_PR_MASK& PGMIO_PR_MASK::operator=(const PGMIO_PR_MASK& other)
{
    if (this != &other) {
        // All allocation happens in this local copy, before the object itself is touched, so a
        // copy that throws leaves the mask as it was. After the swaps the old buffers belong to
        // copy and are freed at the end of the block.
        PGMIO_PR_MASK copy(other);
        BYTES_PTR* mine[] = {&m_array,
                             &m_eram_mask,
                             &m_initialized_block_ram,
                             &m_freeze_high_bits,
                             &m_freeze_ram_high_bits,
                             &m_ram_powerdown_high_bits,
                             &m_lutram_high_bits,
                             &m_lutram_prev_high_bits,
                             &m_bidir_high_bits,
                             &m_bidir_low_bits};
        // The loop below swaps by index, so both arrays must name the same members in the same
        // order. A new buffer member has to go into both.
        BYTES_PTR* theirs[] = {&copy.m_array,
                               &copy.m_eram_mask,
                               &copy.m_initialized_block_ram,
                               &copy.m_freeze_high_bits,
                               &copy.m_freeze_ram_high_bits,
                               &copy.m_ram_powerdown_high_bits,
                               &copy.m_lutram_high_bits,
                               &copy.m_lutram_prev_high_bits,
                               &copy.m_bidir_high_bits,
                               &copy.m_bidir_low_bits};
        for (size_t i = 0; i < sizeof mine / sizeof mine[0]; ++i) mine[i]->swap(*theirs[i]);
        m_name.swap(copy.m_name);
    }
    return *this;
}

PGMIO_PR_MASK::~PGMIO_PR_MASK() = default;

PGMIO_MASK_BYTES* PGMIO_PR_MASK::get_mask_buffer_ptr()
{
    // The returned pointer stays owned by the mask, so the caller must not delete it.
    PGMIO_CHECK(SOURCE_MASKS, m_array != NULL);
    return m_array.get();
}
const PGMIO_MASK_BYTES* PGMIO_PR_MASK::get_mask_buffer_ptr() const
{
    PGMIO_CHECK(SOURCE_MASKS, m_array != NULL);
    return m_array.get();
}
PGMIO_MASK_BYTES* PGMIO_PR_MASK::get_freeze_high_buffer_ptr()
{
    PGMIO_CHECK(SOURCE_MASKS, m_freeze_high_bits != NULL);
    return m_freeze_high_bits.get();
}
const PGMIO_MASK_BYTES* PGMIO_PR_MASK::get_freeze_high_buffer_ptr() const
{
    PGMIO_CHECK(SOURCE_MASKS, m_freeze_high_bits != NULL);
    return m_freeze_high_bits.get();
}

void PGMIO_PR_MASK::set_mask_buffer(PGMIO_MASK_BYTES* buffer)
{
    // The buffer passes to a unique_ptr member, here and in the setters that follow, so the caller
    // must give up ownership of it.
    pgmio_replace_owned(m_array, buffer);
}
void PGMIO_PR_MASK::set_eram_mask_buffer(PGMIO_MASK_BYTES* buffer)
{
    pgmio_replace_owned(m_eram_mask, buffer);
}
void PGMIO_PR_MASK::set_initialized_block_ram(PGMIO_MASK_BYTES* buffer)
{
    pgmio_replace_owned(m_initialized_block_ram, buffer);
}
void PGMIO_PR_MASK::set_freeze_high_buffer(PGMIO_MASK_BYTES* buffer)
{
    pgmio_replace_owned(m_freeze_high_bits, buffer);
}
void PGMIO_PR_MASK::set_freeze_ram_high_buffer(PGMIO_MASK_BYTES* buffer)
{
    pgmio_replace_owned(m_freeze_ram_high_bits, buffer);
}
void PGMIO_PR_MASK::set_ram_powerdown_high_buffer(PGMIO_MASK_BYTES* buffer)
{
    pgmio_replace_owned(m_ram_powerdown_high_bits, buffer);
}
void PGMIO_PR_MASK::set_lutram_high_buffer(PGMIO_MASK_BYTES* buffer)
{
    pgmio_replace_owned(m_lutram_high_bits, buffer);
}
void PGMIO_PR_MASK::set_lutram_prev_high_buffer(PGMIO_MASK_BYTES* buffer)
{
    pgmio_replace_owned(m_lutram_prev_high_bits, buffer);
}
void PGMIO_PR_MASK::set_bidir_high_buffer(PGMIO_MASK_BYTES* buffer)
{
    pgmio_replace_owned(m_bidir_high_bits, buffer);
}
void PGMIO_PR_MASK::set_bidir_low_buffer(PGMIO_MASK_BYTES* buffer)
{
    pgmio_replace_owned(m_bidir_low_bits, buffer);
}

// ---------------------------------------------------------------- PR data

PGMIO_PR_DATA::MASK_SET& PGMIO_PR_DATA::get_region_masks()
{
    // The reference names the set itself, so masks added or removed through it change what
    // release_region_masks later deletes.
    PGMIO_CHECK(SOURCE_MASKS, mask_set != NULL);
    return *mask_set;
}
const PGMIO_PR_DATA::MASK_SET& PGMIO_PR_DATA::get_region_masks() const
{
    PGMIO_CHECK(SOURCE_MASKS, mask_set != NULL);
    return *mask_set;
}
PGMIO_MASK_BYTES* PGMIO_PR_DATA::get_static_buffer_ptr()
{
    PGMIO_CHECK(SOURCE_MASKS, static_mask != NULL);
    return static_mask->get_mask_buffer_ptr();
}
const PGMIO_MASK_BYTES* PGMIO_PR_DATA::get_static_buffer_ptr() const
{
    PGMIO_CHECK(SOURCE_MASKS, static_mask != NULL);
    // The cast selects the const overload of get_mask_buffer_ptr; a unique_ptr does not pass its
    // own constness on to the object it holds.
    return static_cast<const PGMIO_PR_MASK*>(static_mask.get())->get_mask_buffer_ptr();
}

namespace {

// A copy of an owned object, or null for null.
template <class T>
std::unique_ptr<T> duplicate_object(const std::unique_ptr<T>& object)
{
    return object ? std::make_unique<T>(*object) : nullptr;
}

}  // namespace

PGMIO_PR_DATA::PGMIO_PR_DATA(const PGMIO_PR_DATA& other)
    : static_mask(duplicate_object(other.static_mask)),
      further_mask(duplicate_object(other.further_mask)),
      revision_data(duplicate_object(other.revision_data)),
      m_vertical_overlap(other.m_vertical_overlap)
{
    if (other.mask_set) {
        // Built aside and handed over whole: a failing copy frees what was made.
        auto set = std::make_unique<MASK_SET>();
        // With the room reserved, push_back does not reallocate in the loop. If it did and threw,
        // the mask just made by new would be in no slot yet, and the handler could not free it.
        set->reserve(other.mask_set->size());
        try {
            // Null slots are copied as null, so each mask keeps its index in the set.
            for (const PGMIO_PR_MASK* mask : *other.mask_set) set->push_back(mask ? new PGMIO_PR_MASK(*mask) : nullptr);
        } catch (...) {
            // The set holds raw pointers, and destroying it frees none of the masks, so they are
            // deleted by hand before the exception goes on.
            for (PGMIO_PR_MASK* mask : *set) delete mask;
            throw;
        }
        // From here on the destructor looks after the set. It does not run for an object whose
        // constructor threw, which is why the handler above has to clean up itself.
        mask_set = set.release();
    }
}

PGMIO_PR_DATA& PGMIO_PR_DATA::operator=(const PGMIO_PR_DATA& other)
{
    if (this != &other) {
        PGMIO_PR_DATA copy(other);
        // mask_set is a raw owning pointer, so it is exchanged and not assigned: copy leaves with
        // the old set, and its destructor deletes the masks in it. A plain assignment would give
        // one set two owners.
        std::swap(mask_set, copy.mask_set);
        static_mask.swap(copy.static_mask);
        further_mask.swap(copy.further_mask);
        revision_data.swap(copy.revision_data);
        m_vertical_overlap = copy.m_vertical_overlap;
    }
    return *this;
}

PGMIO_PR_DATA::~PGMIO_PR_DATA()
{
    release_region_masks();
}

void PGMIO_PR_DATA::release_region_masks()
{
    if (mask_set) {
        // Each slot is deleted, so a mask may sit in only one of them; add_region_mask keeps to
        // this by turning duplicates away. Slots and mask_set are nulled, so a second call finds
        // nothing to free.
        for (PGMIO_PR_MASK*& mask : *mask_set) {
            delete mask;
            mask = nullptr;
        }
        delete mask_set;
        mask_set = nullptr;
    }
}

void PGMIO_PR_DATA::set_region_masks(MASK_SET* masks)
{
    // Handing in the set already held must change nothing; going on would delete that set and then
    // store the dangling pointer.
    if (masks == mask_set) return;
    if (mask_set) {
        for (PGMIO_PR_MASK* mask : *mask_set) {
            // Masks that are also in the new set change hands and are not deleted. If the old set
            // holds masks 1 and 2 and the new one 2 and 3, mask 1 is deleted, 2 is kept and 3 is
            // taken over; with a null set all the old masks go.
            if (!masks || std::find(masks->begin(), masks->end(), mask) == masks->end()) delete mask;
        }
        delete mask_set;
    }
    mask_set = masks;
}

void PGMIO_PR_DATA::add_region_mask(PGMIO_PR_MASK* mask)
{
    std::unique_ptr<PGMIO_PR_MASK> owned(mask);  // freed should the set fail to grow
    if (!mask_set) mask_set = new MASK_SET;
    // A second slot for the same mask would have it deleted twice on release. Null follows the
    // same rule: the first one gets a slot, later ones are dropped.
    if (std::find(mask_set->begin(), mask_set->end(), mask) != mask_set->end()) {
        owned.release();  // already held
        return;
    }
    mask_set->push_back(mask);
    owned.release();
}

void PGMIO_PR_DATA::set_static_mask(PGMIO_PR_MASK* mask)
{
    pgmio_replace_owned(static_mask, mask);
}
void PGMIO_PR_DATA::set_further_mask(PGMIO_PR_MASK* mask)
{
    pgmio_replace_owned(further_mask, mask);
}
void PGMIO_PR_DATA::set_revision_data(PGMIO_PR_REVISION_DATA* data)
{
    pgmio_replace_owned(revision_data, data);
}

// ---------------------------------------------------------------- core, region and ASD masks

PGMIO_CORE_MASK::PGMIO_CORE_MASK(const std::string& name, PGMIO_MASK_BYTES* mask) : m_mask(mask), m_name(name) {}

PGMIO_CORE_MASK::PGMIO_CORE_MASK(const PGMIO_CORE_MASK& other) : m_mask(duplicate(other.m_mask)), m_name(other.m_name)
{}

PGMIO_CORE_MASK& PGMIO_CORE_MASK::operator=(const PGMIO_CORE_MASK& other)
{
    if (this != &other) {
        // Both copies are made before either swap, so if one throws, the mask and its name stay as
        // they were and still belong together.
        std::unique_ptr<PGMIO_MASK_BYTES> copy = duplicate(other.m_mask);
        std::string name = other.m_name;
        m_mask.swap(copy);
        m_name.swap(name);
    }
    return *this;
}

PGMIO_CORE_MASK::~PGMIO_CORE_MASK() = default;

void PGMIO_CORE_MASK::set_mask_buffer(PGMIO_MASK_BYTES* buffer)
{
    pgmio_replace_owned(m_mask, buffer);
}

// Both vectors are copied and the caller keeps its own. If copying cff throws, the finished base
// part frees the mask copy.
PGMIO_REGION_MASK::PGMIO_REGION_MASK(const std::string& name, const PGMIO_MASK_BYTES& mask, const PGMIO_MASK_BYTES& cff)
    : PGMIO_CORE_MASK(name, std::make_unique<PGMIO_MASK_BYTES>(mask).release()),
      m_cff(std::make_unique<PGMIO_MASK_BYTES>(cff))
{}

PGMIO_REGION_MASK::PGMIO_REGION_MASK(const std::string& name, unsigned long n_mask_bytes, unsigned long n_cff_bytes)
    : PGMIO_CORE_MASK(name, zeroes(n_mask_bytes).release()), m_cff(zeroes(n_cff_bytes))
{}

// Wrapping cff first puts it in an owner before the base class is built. Building the base copies
// the name, which can throw, and a raw cff would then leak. The unique_ptr in first place also
// selects the other overload.
PGMIO_REGION_MASK::PGMIO_REGION_MASK(const std::string& name, PGMIO_MASK_BYTES* mask, PGMIO_MASK_BYTES* cff)
    : PGMIO_REGION_MASK(std::unique_ptr<PGMIO_MASK_BYTES>(cff), name, mask)
{}

PGMIO_REGION_MASK::PGMIO_REGION_MASK(std::unique_ptr<PGMIO_MASK_BYTES> cff, const std::string& name,
                                     PGMIO_MASK_BYTES* mask)
    : PGMIO_CORE_MASK(name, mask), m_cff(std::move(cff))
{}

PGMIO_REGION_MASK::PGMIO_REGION_MASK(const PGMIO_REGION_MASK& other)
    : PGMIO_CORE_MASK(other), m_cff(duplicate(other.m_cff))
{}

PGMIO_REGION_MASK& PGMIO_REGION_MASK::operator=(const PGMIO_REGION_MASK& other)
{
    if (this != &other) {
        std::unique_ptr<PGMIO_MASK_BYTES> copy = duplicate(other.m_cff);
        // The base assignment can throw, but then leaves the base unchanged, and after it only a
        // swap remains. With cff copied beforehand, mask, name and cff change together or not at
        // all.
        PGMIO_CORE_MASK::operator=(other);
        m_cff.swap(copy);
    }
    return *this;
}

PGMIO_REGION_MASK::~PGMIO_REGION_MASK() = default;

// ASD masks give the base an empty name and are told apart by region_id.
PGMIO_ASD_MASK::PGMIO_ASD_MASK(const PGMIO_MASK_BYTES& mask, int region_id)
    : PGMIO_CORE_MASK(std::string(), std::make_unique<PGMIO_MASK_BYTES>(mask).release()), m_region_id(region_id)
{}

PGMIO_ASD_MASK::PGMIO_ASD_MASK(unsigned long n_bytes, int region_id)
    : PGMIO_CORE_MASK(std::string(), zeroes(n_bytes).release()), m_region_id(region_id)
{}

PGMIO_ASD_MASK::~PGMIO_ASD_MASK() = default;

// ---------------------------------------------------------------- mask lists

namespace {

// Copies of every mask of a list (null slots stay null).
template <class MASK>
std::vector<std::unique_ptr<MASK>> duplicate_masks(const std::vector<std::unique_ptr<MASK>>& masks)
{
    std::vector<std::unique_ptr<MASK>> copies;
    copies.reserve(masks.size());
    // Each copy lands at the index of its source. The copies are owned as they are made, so a
    // throw halfway frees those already in the list.
    for (const std::unique_ptr<MASK>& mask : masks) copies.push_back(mask ? std::make_unique<MASK>(*mask) : nullptr);
    return copies;
}

// The mask gets an owner before the vector may have to grow: if push_back throws, owned still
// holds the mask and frees it. Giving the raw pointer to emplace_back would lose the mask in that
// case.
template <class MASK>
void push_owned(std::vector<std::unique_ptr<MASK>>& masks, MASK* mask)
{
    std::unique_ptr<MASK> owned(mask);
    masks.push_back(std::move(owned));
}

}  // namespace

PGMIO_PRESERVATION_DATA::PGMIO_PRESERVATION_DATA(const PGMIO_PRESERVATION_DATA& other)
    : m_masks(duplicate_masks(other.m_masks))
{}

PGMIO_PRESERVATION_DATA& PGMIO_PRESERVATION_DATA::operator=(const PGMIO_PRESERVATION_DATA& other)
{
    if (this != &other) {
        // The copies are complete before the swap, so a failed one leaves the old list in place;
        // PGMIO_ASD_DATA assigns in the same way.
        std::vector<std::unique_ptr<PGMIO_REGION_MASK>> copies = duplicate_masks(other.m_masks);
        m_masks.swap(copies);
    }
    return *this;
}

PGMIO_PRESERVATION_DATA::~PGMIO_PRESERVATION_DATA()
{
    flush_all_region_mask();
}

void PGMIO_PRESERVATION_DATA::push_back(PGMIO_REGION_MASK* mask)
{
    push_owned(m_masks, mask);
}

void PGMIO_PRESERVATION_DATA::flush_all_region_mask()
{
    // This frees the masks but not their slots: after flushing a list of 3 the vector still has 3
    // entries, all null, so code that walks the list must allow for null. Use clear to bring the
    // size to 0.
    for (std::unique_ptr<PGMIO_REGION_MASK>& mask : m_masks) mask.reset();
}

void PGMIO_PRESERVATION_DATA::clear()
{
    flush_all_region_mask();
    m_masks.clear();
}

PGMIO_ASD_DATA::PGMIO_ASD_DATA(const PGMIO_MASK_BYTES& mask)
{
    // A mask given on its own becomes the single entry, with region id 1. push_back takes
    // ownership of it, so it is freed even if the list cannot grow.
    push_back(new PGMIO_ASD_MASK(mask, 1));
}

PGMIO_ASD_DATA::PGMIO_ASD_DATA(const PGMIO_ASD_DATA& other) : m_masks(duplicate_masks(other.m_masks)) {}

PGMIO_ASD_DATA& PGMIO_ASD_DATA::operator=(const PGMIO_ASD_DATA& other)
{
    if (this != &other) {
        std::vector<std::unique_ptr<PGMIO_ASD_MASK>> copies = duplicate_masks(other.m_masks);
        m_masks.swap(copies);
    }
    return *this;
}

PGMIO_ASD_DATA::~PGMIO_ASD_DATA() = default;

void PGMIO_ASD_DATA::push_back(PGMIO_ASD_MASK* mask)
{
    push_owned(m_masks, mask);
}

void PGMIO_ASD_DATA::clear()
{
    // Destroying the elements frees the masks along with their slots, so no null entries remain,
    // and raw pointers taken from the list before are no longer valid.
    m_masks.clear();
}
