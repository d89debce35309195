// Partial-reconfiguration, preservation and sensitivity masks: ownership.
#include "pgmio_pr_mask_data_sys.h"

#include <algorithm>

namespace {

// A new copy of an owned vector, or null for null.
PGMIO_MASK_BYTES* duplicate(const PGMIO_MASK_BYTES* bytes) {
    return bytes ? new PGMIO_MASK_BYTES(*bytes) : nullptr;
}

// Stores buffer into slot, deleting what the slot held. A slot handed the
// vector it already holds keeps it: deleting it would leave a dangling owner.
void replace(PGMIO_MASK_BYTES*& slot, PGMIO_MASK_BYTES* buffer) {
    if (slot == buffer) return;
    delete slot;
    slot = buffer;
}

template <class T>
void replace_object(T*& slot, T* object) {
    if (slot == object) return;
    delete slot;
    slot = object;
}

}  // namespace

// ---------------------------------------------------------------- PR mask

PGMIO_PR_MASK::PGMIO_PR_MASK(const std::string& name) : m_name(name) {}

PGMIO_PR_MASK::PGMIO_PR_MASK(const std::string& name, unsigned long n_bytes, unsigned long n_ram_bytes)
    : m_name(name),
      m_array(new PGMIO_MASK_BYTES(n_bytes, 0)),
      m_initialized_block_ram(new PGMIO_MASK_BYTES(n_ram_bytes, 0)),
      m_freeze_high_bits(new PGMIO_MASK_BYTES(n_bytes, 0)),
      m_freeze_ram_high_bits(new PGMIO_MASK_BYTES(n_bytes, 0)),
      m_ram_powerdown_high_bits(new PGMIO_MASK_BYTES(n_bytes, 0)),
      m_bidir_high_bits(new PGMIO_MASK_BYTES(n_bytes, 0)) {}

PGMIO_PR_MASK::PGMIO_PR_MASK(const std::string& name, PGMIO_MASK_BYTES* mask,
                             PGMIO_MASK_BYTES* initialized_block_ram, PGMIO_MASK_BYTES* freeze_high,
                             PGMIO_MASK_BYTES* ram_powerdown_high, PGMIO_MASK_BYTES* freeze_ram_high,
                             PGMIO_MASK_BYTES* bidir_high)
    : m_name(name),
      m_array(mask),
      m_initialized_block_ram(initialized_block_ram),
      m_freeze_high_bits(freeze_high),
      m_freeze_ram_high_bits(freeze_ram_high),
      m_ram_powerdown_high_bits(ram_powerdown_high),
      m_bidir_high_bits(bidir_high) {}

PGMIO_PR_MASK::PGMIO_PR_MASK(const PGMIO_PR_MASK& other)
    : m_name(other.m_name),
      m_array(duplicate(other.m_array)),
      m_eram_mask(duplicate(other.m_eram_mask)),
      m_initialized_block_ram(duplicate(other.m_initialized_block_ram)),
      m_freeze_high_bits(duplicate(other.m_freeze_high_bits)),
      m_freeze_ram_high_bits(duplicate(other.m_freeze_ram_high_bits)),
      m_ram_powerdown_high_bits(duplicate(other.m_ram_powerdown_high_bits)),
      m_lutram_high_bits(duplicate(other.m_lutram_high_bits)),
      m_lutram_prev_high_bits(duplicate(other.m_lutram_prev_high_bits)),
      m_bidir_high_bits(duplicate(other.m_bidir_high_bits)),
      m_bidir_low_bits(duplicate(other.m_bidir_low_bits)) {}

PGMIO_PR_MASK& PGMIO_PR_MASK::operator=(const PGMIO_PR_MASK& other) {
    if (this != &other) {
        PGMIO_PR_MASK copy(other);
        release_all();
        m_name = copy.m_name;
        // Take the copy's buffers over; the emptied copy then deletes nothing.
        PGMIO_MASK_BYTES** mine[] = {&m_array, &m_eram_mask, &m_initialized_block_ram, &m_freeze_high_bits,
                                     &m_freeze_ram_high_bits, &m_ram_powerdown_high_bits, &m_lutram_high_bits,
                                     &m_lutram_prev_high_bits, &m_bidir_high_bits, &m_bidir_low_bits};
        PGMIO_MASK_BYTES** theirs[] = {&copy.m_array, &copy.m_eram_mask, &copy.m_initialized_block_ram,
                                       &copy.m_freeze_high_bits, &copy.m_freeze_ram_high_bits,
                                       &copy.m_ram_powerdown_high_bits, &copy.m_lutram_high_bits,
                                       &copy.m_lutram_prev_high_bits, &copy.m_bidir_high_bits,
                                       &copy.m_bidir_low_bits};
        for (size_t i = 0; i < sizeof mine / sizeof mine[0]; ++i) {
            *mine[i] = *theirs[i];
            *theirs[i] = nullptr;
        }
    }
    return *this;
}

PGMIO_PR_MASK::~PGMIO_PR_MASK() { release_all(); }

void PGMIO_PR_MASK::release_all() {
    for (PGMIO_MASK_BYTES** slot :
         {&m_array, &m_eram_mask, &m_initialized_block_ram, &m_freeze_high_bits, &m_freeze_ram_high_bits,
          &m_ram_powerdown_high_bits, &m_lutram_high_bits, &m_lutram_prev_high_bits, &m_bidir_high_bits,
          &m_bidir_low_bits}) {
        delete *slot;
        *slot = nullptr;
    }
}

void PGMIO_PR_MASK::set_mask_buffer(PGMIO_MASK_BYTES* buffer) { replace(m_array, buffer); }
void PGMIO_PR_MASK::set_eram_mask_buffer(PGMIO_MASK_BYTES* buffer) { replace(m_eram_mask, buffer); }
void PGMIO_PR_MASK::set_initialized_block_ram(PGMIO_MASK_BYTES* buffer) { replace(m_initialized_block_ram, buffer); }
void PGMIO_PR_MASK::set_freeze_high_buffer(PGMIO_MASK_BYTES* buffer) { replace(m_freeze_high_bits, buffer); }
void PGMIO_PR_MASK::set_freeze_ram_high_buffer(PGMIO_MASK_BYTES* buffer) { replace(m_freeze_ram_high_bits, buffer); }
void PGMIO_PR_MASK::set_ram_powerdown_high_buffer(PGMIO_MASK_BYTES* buffer) {
    replace(m_ram_powerdown_high_bits, buffer);
}
void PGMIO_PR_MASK::set_lutram_high_buffer(PGMIO_MASK_BYTES* buffer) { replace(m_lutram_high_bits, buffer); }
void PGMIO_PR_MASK::set_lutram_prev_high_buffer(PGMIO_MASK_BYTES* buffer) {
    replace(m_lutram_prev_high_bits, buffer);
}
void PGMIO_PR_MASK::set_bidir_high_buffer(PGMIO_MASK_BYTES* buffer) { replace(m_bidir_high_bits, buffer); }
void PGMIO_PR_MASK::set_bidir_low_buffer(PGMIO_MASK_BYTES* buffer) { replace(m_bidir_low_bits, buffer); }

// ---------------------------------------------------------------- PR data

PGMIO_PR_DATA::PGMIO_PR_DATA(const PGMIO_PR_DATA& other) : m_vertical_overlap(other.m_vertical_overlap) {
    if (other.mask_set) {
        mask_set = new MASK_SET;
        mask_set->reserve(other.mask_set->size());
        for (const PGMIO_PR_MASK* mask : *other.mask_set) {
            mask_set->push_back(mask ? new PGMIO_PR_MASK(*mask) : nullptr);
        }
    }
    if (other.static_mask) static_mask = new PGMIO_PR_MASK(*other.static_mask);
    if (other.further_mask) further_mask = new PGMIO_PR_MASK(*other.further_mask);
    if (other.revision_data) revision_data = new PGMIO_PR_REVISION_DATA(*other.revision_data);
}

PGMIO_PR_DATA& PGMIO_PR_DATA::operator=(const PGMIO_PR_DATA& other) {
    if (this != &other) {
        PGMIO_PR_DATA copy(other);
        release_all();
        std::swap(mask_set, copy.mask_set);
        std::swap(static_mask, copy.static_mask);
        std::swap(further_mask, copy.further_mask);
        std::swap(revision_data, copy.revision_data);
        m_vertical_overlap = copy.m_vertical_overlap;
    }
    return *this;
}

PGMIO_PR_DATA::~PGMIO_PR_DATA() { release_all(); }

void PGMIO_PR_DATA::release_all() {
    if (mask_set) {
        for (PGMIO_PR_MASK*& mask : *mask_set) {
            delete mask;
            mask = nullptr;
        }
        delete mask_set;
        mask_set = nullptr;
    }
    delete static_mask;
    static_mask = nullptr;
    delete further_mask;
    further_mask = nullptr;
    delete revision_data;
    revision_data = nullptr;
}

void PGMIO_PR_DATA::set_region_masks(MASK_SET* masks) {
    if (masks == mask_set) return;
    if (mask_set) {
        for (PGMIO_PR_MASK* mask : *mask_set) {
            if (!masks || std::find(masks->begin(), masks->end(), mask) == masks->end()) delete mask;
        }
        delete mask_set;
    }
    mask_set = masks;
}

void PGMIO_PR_DATA::add_region_mask(PGMIO_PR_MASK* mask) {
    if (!mask_set) mask_set = new MASK_SET;
    if (std::find(mask_set->begin(), mask_set->end(), mask) != mask_set->end()) return;
    mask_set->push_back(mask);
}

void PGMIO_PR_DATA::set_static_mask(PGMIO_PR_MASK* mask) { replace_object(static_mask, mask); }
void PGMIO_PR_DATA::set_further_mask(PGMIO_PR_MASK* mask) { replace_object(further_mask, mask); }
void PGMIO_PR_DATA::set_revision_data(PGMIO_PR_REVISION_DATA* data) { replace_object(revision_data, data); }

// ---------------------------------------------------------------- core, region and ASD masks

PGMIO_CORE_MASK::PGMIO_CORE_MASK(const PGMIO_CORE_MASK& other)
    : m_name(other.m_name), m_mask(duplicate(other.m_mask)) {}

PGMIO_CORE_MASK& PGMIO_CORE_MASK::operator=(const PGMIO_CORE_MASK& other) {
    if (this != &other) {
        PGMIO_MASK_BYTES* copy = duplicate(other.m_mask);
        delete m_mask;
        m_mask = copy;
        m_name = other.m_name;
    }
    return *this;
}

PGMIO_CORE_MASK::~PGMIO_CORE_MASK() {
    delete m_mask;
    m_mask = nullptr;
}

void PGMIO_CORE_MASK::set_mask_buffer(PGMIO_MASK_BYTES* buffer) { replace(m_mask, buffer); }

PGMIO_REGION_MASK::PGMIO_REGION_MASK(const std::string& name, const PGMIO_MASK_BYTES& mask,
                                     const PGMIO_MASK_BYTES& cff)
    : PGMIO_CORE_MASK(name, new PGMIO_MASK_BYTES(mask)), m_cff(new PGMIO_MASK_BYTES(cff)) {}

PGMIO_REGION_MASK::PGMIO_REGION_MASK(const std::string& name, unsigned long n_mask_bytes,
                                     unsigned long n_cff_bytes)
    : PGMIO_CORE_MASK(name, new PGMIO_MASK_BYTES(n_mask_bytes, 0)), m_cff(new PGMIO_MASK_BYTES(n_cff_bytes, 0)) {}

PGMIO_REGION_MASK::PGMIO_REGION_MASK(const std::string& name, PGMIO_MASK_BYTES* mask, PGMIO_MASK_BYTES* cff)
    : PGMIO_CORE_MASK(name, mask), m_cff(cff) {}

PGMIO_REGION_MASK::PGMIO_REGION_MASK(const PGMIO_REGION_MASK& other)
    : PGMIO_CORE_MASK(other), m_cff(duplicate(other.m_cff)) {}

PGMIO_REGION_MASK& PGMIO_REGION_MASK::operator=(const PGMIO_REGION_MASK& other) {
    if (this != &other) {
        PGMIO_MASK_BYTES* copy = duplicate(other.m_cff);
        PGMIO_CORE_MASK::operator=(other);
        delete m_cff;
        m_cff = copy;
    }
    return *this;
}

PGMIO_REGION_MASK::~PGMIO_REGION_MASK() {
    delete m_cff;
    m_cff = nullptr;
}

PGMIO_ASD_MASK::PGMIO_ASD_MASK(const PGMIO_MASK_BYTES& mask, int region_id)
    : PGMIO_CORE_MASK(std::string(), new PGMIO_MASK_BYTES(mask)), m_region_id(region_id) {}

PGMIO_ASD_MASK::PGMIO_ASD_MASK(unsigned long n_bytes, int region_id)
    : PGMIO_CORE_MASK(std::string(), new PGMIO_MASK_BYTES(n_bytes, 0)), m_region_id(region_id) {}

PGMIO_ASD_MASK::~PGMIO_ASD_MASK() = default;

// ---------------------------------------------------------------- mask lists

namespace {

// Copies of every mask of a list (null slots stay null); on failure the
// copies made so far are deleted.
template <class MASK>
std::vector<MASK*> duplicate_masks(const std::vector<MASK*>& masks) {
    std::vector<MASK*> copies;
    copies.reserve(masks.size());
    try {
        for (const MASK* mask : masks) copies.push_back(mask ? new MASK(*mask) : nullptr);
    } catch (...) {
        for (MASK* mask : copies) delete mask;
        throw;
    }
    return copies;
}

template <class MASK>
void delete_masks(std::vector<MASK*>& masks) {
    for (MASK*& mask : masks) {
        delete mask;
        mask = nullptr;
    }
}

}  // namespace

PGMIO_PRESERVATION_DATA::PGMIO_PRESERVATION_DATA(const PGMIO_PRESERVATION_DATA& other)
    : std::vector<PGMIO_REGION_MASK*>(duplicate_masks(other)) {}

PGMIO_PRESERVATION_DATA& PGMIO_PRESERVATION_DATA::operator=(const PGMIO_PRESERVATION_DATA& other) {
    if (this != &other) {
        std::vector<PGMIO_REGION_MASK*> copies = duplicate_masks(other);
        clear();
        std::vector<PGMIO_REGION_MASK*>::swap(copies);
    }
    return *this;
}

PGMIO_PRESERVATION_DATA::~PGMIO_PRESERVATION_DATA() { flush_all_region_mask(); }

void PGMIO_PRESERVATION_DATA::flush_all_region_mask() { delete_masks(*this); }

void PGMIO_PRESERVATION_DATA::clear() {
    flush_all_region_mask();
    std::vector<PGMIO_REGION_MASK*>::clear();
}

PGMIO_ASD_DATA::PGMIO_ASD_DATA(const PGMIO_MASK_BYTES& mask) { push_back(new PGMIO_ASD_MASK(mask, 1)); }

PGMIO_ASD_DATA::PGMIO_ASD_DATA(const PGMIO_ASD_DATA& other)
    : std::vector<PGMIO_ASD_MASK*>(duplicate_masks(other)) {}

PGMIO_ASD_DATA& PGMIO_ASD_DATA::operator=(const PGMIO_ASD_DATA& other) {
    if (this != &other) {
        std::vector<PGMIO_ASD_MASK*> copies = duplicate_masks(other);
        clear();
        std::vector<PGMIO_ASD_MASK*>::swap(copies);
    }
    return *this;
}

PGMIO_ASD_DATA::~PGMIO_ASD_DATA() { delete_masks(*this); }

void PGMIO_ASD_DATA::clear() {
    delete_masks(*this);
    std::vector<PGMIO_ASD_MASK*>::clear();
}
