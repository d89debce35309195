// Partial-reconfiguration, preservation and sensitivity masks.
//
// A mask is a byte vector laid out like (a part of) a configuration image in
// which set bits mark the configuration bits that belong to something. These
// classes only carry masks between the file readers and writers, the
// partial-reconfiguration tools and the chain element; none reads or writes a
// file.
//
// Ownership: every byte vector and every mask held through a pointer is owned
// by the object that holds it and deleted with it. A setter deletes what it
// held and takes ownership of what it is given (null allowed); handing a
// setter the pointer it already holds changes nothing. Copies duplicate what
// is owned, so no buffer ever has two owners.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "persist_db.h"

typedef std::vector<unsigned char> PGMIO_MASK_BYTES;

// The masks of one partial-reconfiguration region (or of the static part).
class PGMIO_PR_MASK {
public:
    // The name, every buffer null.
    explicit PGMIO_PR_MASK(const std::string& name);
    // Zero-filled vectors of n_bytes for the mask, freeze-high, freeze-RAM-
    // high, RAM power-down-high and bidirectional-high masks and of
    // n_ram_bytes for the initialised block RAM; the other buffers null.
    PGMIO_PR_MASK(const std::string& name, unsigned long n_bytes, unsigned long n_ram_bytes);
    // Takes ownership of the six vectors (any may be null); the ERAM,
    // LUTRAM-high, previous-LUTRAM-high and bidirectional-low buffers null.
    PGMIO_PR_MASK(const std::string& name, PGMIO_MASK_BYTES* mask, PGMIO_MASK_BYTES* initialized_block_ram,
                  PGMIO_MASK_BYTES* freeze_high, PGMIO_MASK_BYTES* ram_powerdown_high,
                  PGMIO_MASK_BYTES* freeze_ram_high, PGMIO_MASK_BYTES* bidir_high);
    PGMIO_PR_MASK(const PGMIO_PR_MASK& other);
    PGMIO_PR_MASK& operator=(const PGMIO_PR_MASK& other);
    ~PGMIO_PR_MASK();

    const std::string& get_name() const { return m_name; }

    // The region mask itself; it must exist.
    PGMIO_MASK_BYTES* get_mask_buffer_ptr();
    const PGMIO_MASK_BYTES* get_mask_buffer_ptr() const;
    // The freeze-high mask; it must exist.
    PGMIO_MASK_BYTES* get_freeze_high_buffer_ptr();
    const PGMIO_MASK_BYTES* get_freeze_high_buffer_ptr() const;

    // Whether the two required buffers are there (a read file may lack them).
    bool has_mask_buffer() const { return m_array != nullptr; }
    bool has_freeze_high_buffer() const { return m_freeze_high_bits != nullptr; }

    // The other buffers, null when absent.
    PGMIO_MASK_BYTES* get_eram_mask_buffer_ptr() { return m_eram_mask.get(); }
    const PGMIO_MASK_BYTES* get_eram_mask_buffer_ptr() const { return m_eram_mask.get(); }
    PGMIO_MASK_BYTES* get_initialized_block_ram_ptr() { return m_initialized_block_ram.get(); }
    const PGMIO_MASK_BYTES* get_initialized_block_ram_ptr() const { return m_initialized_block_ram.get(); }
    PGMIO_MASK_BYTES* get_freeze_ram_high_buffer_ptr() { return m_freeze_ram_high_bits.get(); }
    const PGMIO_MASK_BYTES* get_freeze_ram_high_buffer_ptr() const { return m_freeze_ram_high_bits.get(); }
    PGMIO_MASK_BYTES* get_ram_powerdown_high_buffer_ptr() { return m_ram_powerdown_high_bits.get(); }
    const PGMIO_MASK_BYTES* get_ram_powerdown_high_buffer_ptr() const { return m_ram_powerdown_high_bits.get(); }
    PGMIO_MASK_BYTES* get_lutram_high_buffer_ptr() { return m_lutram_high_bits.get(); }
    const PGMIO_MASK_BYTES* get_lutram_high_buffer_ptr() const { return m_lutram_high_bits.get(); }
    PGMIO_MASK_BYTES* get_lutram_prev_high_buffer_ptr() { return m_lutram_prev_high_bits.get(); }
    const PGMIO_MASK_BYTES* get_lutram_prev_high_buffer_ptr() const { return m_lutram_prev_high_bits.get(); }
    PGMIO_MASK_BYTES* get_bidir_high_buffer_ptr() { return m_bidir_high_bits.get(); }
    const PGMIO_MASK_BYTES* get_bidir_high_buffer_ptr() const { return m_bidir_high_bits.get(); }
    PGMIO_MASK_BYTES* get_bidir_low_buffer_ptr() { return m_bidir_low_bits.get(); }
    const PGMIO_MASK_BYTES* get_bidir_low_buffer_ptr() const { return m_bidir_low_bits.get(); }

    // Each deletes the vector it held and takes ownership of the one given.
    void set_mask_buffer(PGMIO_MASK_BYTES* buffer);
    void set_eram_mask_buffer(PGMIO_MASK_BYTES* buffer);
    void set_initialized_block_ram(PGMIO_MASK_BYTES* buffer);
    void set_freeze_high_buffer(PGMIO_MASK_BYTES* buffer);
    void set_freeze_ram_high_buffer(PGMIO_MASK_BYTES* buffer);
    void set_ram_powerdown_high_buffer(PGMIO_MASK_BYTES* buffer);
    void set_lutram_high_buffer(PGMIO_MASK_BYTES* buffer);
    void set_lutram_prev_high_buffer(PGMIO_MASK_BYTES* buffer);
    void set_bidir_high_buffer(PGMIO_MASK_BYTES* buffer);
    void set_bidir_low_buffer(PGMIO_MASK_BYTES* buffer);

private:
    using BYTES_PTR = std::unique_ptr<PGMIO_MASK_BYTES>;

    // The buffers come first: those handed over are owned before the name is
    // copied, so a failing copy frees them.
    BYTES_PTR m_array;
    BYTES_PTR m_eram_mask;
    BYTES_PTR m_initialized_block_ram;
    BYTES_PTR m_freeze_high_bits;
    BYTES_PTR m_freeze_ram_high_bits;
    BYTES_PTR m_ram_powerdown_high_bits;
    BYTES_PTR m_lutram_high_bits;
    BYTES_PTR m_lutram_prev_high_bits;
    BYTES_PTR m_bidir_high_bits;
    BYTES_PTR m_bidir_low_bits;
    std::string m_name;
};

// Revision data of a design's partial-reconfiguration data: two texts.
class PGMIO_PR_REVISION_DATA {
public:
    PGMIO_PR_REVISION_DATA() = default;
    PGMIO_PR_REVISION_DATA(const std::string& name, const std::string& data) : m_name(name), m_data(data) {}
    PGMIO_PR_REVISION_DATA(const PGMIO_PR_REVISION_DATA&) = default;
    PGMIO_PR_REVISION_DATA(PGMIO_PR_REVISION_DATA&&) = default;
    PGMIO_PR_REVISION_DATA& operator=(const PGMIO_PR_REVISION_DATA&) = default;
    PGMIO_PR_REVISION_DATA& operator=(PGMIO_PR_REVISION_DATA&&) = default;
    ~PGMIO_PR_REVISION_DATA() = default;

    const std::string& get_name() const { return m_name; }
    const std::string& get_data() const { return m_data; }

private:
    std::string m_name;
    std::string m_data;
};

// The partial-reconfiguration data of a design: one mask per region, the
// static mask, a further whole-design mask, revision data and a flag.
class PGMIO_PR_DATA {
public:
    typedef std::vector<PGMIO_PR_MASK*> MASK_SET;

    // All pointers null, flag clear.
    PGMIO_PR_DATA() = default;
    PGMIO_PR_DATA(const PGMIO_PR_DATA& other);
    PGMIO_PR_DATA& operator=(const PGMIO_PR_DATA& other);
    ~PGMIO_PR_DATA();

    // The region masks; the set must exist.
    MASK_SET& get_region_masks();
    const MASK_SET& get_region_masks() const;
    bool has_region_masks() const { return mask_set != nullptr; }
    // Takes ownership of the set and of the masks in it; deletes the set held
    // before with its masks (a mask in both sets is kept).
    void set_region_masks(MASK_SET* masks);
    // Appends a region mask (owned from now on), creating the set if needed.
    void add_region_mask(PGMIO_PR_MASK* mask);

    // The mask vector of the static mask; both must exist.
    PGMIO_MASK_BYTES* get_static_buffer_ptr();
    const PGMIO_MASK_BYTES* get_static_buffer_ptr() const;

    PGMIO_PR_MASK* get_static_mask() { return static_mask.get(); }
    const PGMIO_PR_MASK* get_static_mask() const { return static_mask.get(); }
    void set_static_mask(PGMIO_PR_MASK* mask);
    PGMIO_PR_MASK* get_further_mask() { return further_mask.get(); }
    const PGMIO_PR_MASK* get_further_mask() const { return further_mask.get(); }
    void set_further_mask(PGMIO_PR_MASK* mask);
    PGMIO_PR_REVISION_DATA* get_revision_data() { return revision_data.get(); }
    const PGMIO_PR_REVISION_DATA* get_revision_data() const { return revision_data.get(); }
    void set_revision_data(PGMIO_PR_REVISION_DATA* data);

    // The regions overlap vertically.
    bool get_pr_regions_vertical_overlap() const { return m_vertical_overlap; }
    void set_pr_regions_vertical_overlap(bool on) { m_vertical_overlap = on; }

private:
    // Deletes the region masks and their set.
    void release_region_masks();

    MASK_SET* mask_set = nullptr;  // owns its masks; released by release_region_masks
    std::unique_ptr<PGMIO_PR_MASK> static_mask;
    std::unique_ptr<PGMIO_PR_MASK> further_mask;
    std::unique_ptr<PGMIO_PR_REVISION_DATA> revision_data;
    unsigned char m_vertical_overlap : 1 = 0;
};

// A named mask: the base of region masks and sensitivity (ASD) masks. Masks
// kept in lists are deleted through the virtual destructor.
class PGMIO_CORE_MASK {
public:
    virtual ~PGMIO_CORE_MASK();

    const std::string& get_name() const { return m_name; }
    // The mask bytes, null when absent.
    PGMIO_MASK_BYTES* get_mask_buffer_ptr() { return m_mask.get(); }
    const PGMIO_MASK_BYTES* get_mask_buffer_ptr() const { return m_mask.get(); }
    // Deletes the bytes held and takes ownership of the ones given.
    void set_mask_buffer(PGMIO_MASK_BYTES* buffer);

protected:
    // Takes ownership of mask (also when the name cannot be copied).
    PGMIO_CORE_MASK(const std::string& name, PGMIO_MASK_BYTES* mask);
    PGMIO_CORE_MASK(const PGMIO_CORE_MASK& other);
    PGMIO_CORE_MASK& operator=(const PGMIO_CORE_MASK& other);

private:
    std::unique_ptr<PGMIO_MASK_BYTES> m_mask;  // first: owned before the name is copied
    std::string m_name;
};

// A named region's mask with the region's CFF data; the chain element's
// preservation mask.
class PGMIO_REGION_MASK : public PGMIO_CORE_MASK {
public:
    // Copies of both vectors.
    PGMIO_REGION_MASK(const std::string& name, const PGMIO_MASK_BYTES& mask, const PGMIO_MASK_BYTES& cff);
    // Zero-filled vectors of the given sizes.
    PGMIO_REGION_MASK(const std::string& name, unsigned long n_mask_bytes, unsigned long n_cff_bytes);
    // Takes ownership of both (either may be null).
    PGMIO_REGION_MASK(const std::string& name, PGMIO_MASK_BYTES* mask, PGMIO_MASK_BYTES* cff);
    PGMIO_REGION_MASK(const PGMIO_REGION_MASK& other);
    PGMIO_REGION_MASK& operator=(const PGMIO_REGION_MASK& other);
    ~PGMIO_REGION_MASK() override;

    // The CFF data, null when absent or taken out.
    PGMIO_MASK_BYTES* get_cff_buffer_ptr() { return m_cff.get(); }
    const PGMIO_MASK_BYTES* get_cff_buffer_ptr() const { return m_cff.get(); }
    // Hands the CFF data to the caller, who deletes it; the mask keeps null.
    PGMIO_MASK_BYTES* extract_cff_buffer_ptr() { return m_cff.release(); }

private:
    // Owns cff before the base copies the name.
    PGMIO_REGION_MASK(std::unique_ptr<PGMIO_MASK_BYTES> cff, const std::string& name, PGMIO_MASK_BYTES* mask);

    std::unique_ptr<PGMIO_MASK_BYTES> m_cff;
};

// A sensitivity (ASD) mask with its region id; its name is empty.
class PGMIO_ASD_MASK : public PGMIO_CORE_MASK {
public:
    // A copy of the bytes.
    PGMIO_ASD_MASK(const PGMIO_MASK_BYTES& mask, int region_id);
    // n_bytes zero bytes.
    PGMIO_ASD_MASK(unsigned long n_bytes, int region_id);
    PGMIO_ASD_MASK(const PGMIO_ASD_MASK& other) = default;
    PGMIO_ASD_MASK& operator=(const PGMIO_ASD_MASK& other) = default;
    ~PGMIO_ASD_MASK() override;

    const int& get_region_id() const { return m_region_id; }

private:
    int m_region_id = 0;
};

// A list of owned region masks (push_back hands a mask over; a slot may be
// null). The list is held, not inherited, so that no vector operation can
// drop a mask without deleting it.
class PGMIO_PRESERVATION_DATA {
public:
    PGMIO_PRESERVATION_DATA() = default;
    // Copies duplicate every mask.
    PGMIO_PRESERVATION_DATA(const PGMIO_PRESERVATION_DATA& other);
    PGMIO_PRESERVATION_DATA& operator=(const PGMIO_PRESERVATION_DATA& other);
    // Deletes every mask, then releases the list.
    virtual ~PGMIO_PRESERVATION_DATA();

    std::size_t size() const { return m_masks.size(); }
    bool empty() const { return m_masks.empty(); }
    PGMIO_REGION_MASK* operator[](std::size_t i) const { return m_masks[i].get(); }
    // Takes ownership of the mask (also when the list cannot grow).
    void push_back(PGMIO_REGION_MASK* mask);
    // Deletes every mask and empties the list.
    void clear();

protected:
    // Deletes every mask and sets its slot to null; the list keeps its length.
    void flush_all_region_mask();

private:
    std::vector<std::unique_ptr<PGMIO_REGION_MASK>> m_masks;
};

// A list of owned ASD masks (push_back hands a mask over; a slot may be
// null), held like the preservation data's.
class PGMIO_ASD_DATA {
public:
    PGMIO_ASD_DATA() = default;
    // A list of one mask over a copy of the bytes, region id 1.
    explicit PGMIO_ASD_DATA(const PGMIO_MASK_BYTES& mask);
    // Copies duplicate every mask.
    PGMIO_ASD_DATA(const PGMIO_ASD_DATA& other);
    PGMIO_ASD_DATA& operator=(const PGMIO_ASD_DATA& other);
    // Deletes every mask, then releases the list.
    virtual ~PGMIO_ASD_DATA();

    std::size_t size() const { return m_masks.size(); }
    bool empty() const { return m_masks.empty(); }
    PGMIO_ASD_MASK* operator[](std::size_t i) const { return m_masks[i].get(); }
    // Takes ownership of the mask (also when the list cannot grow).
    void push_back(PGMIO_ASD_MASK* mask);
    // Deletes every mask and empties the list.
    void clear();

private:
    std::vector<std::unique_ptr<PGMIO_ASD_MASK>> m_masks;
};

// One {index, GIA mask} entry of a device's programming record.
class PGMIO_GIA_MASK {
public:
    PGMIO_GIA_MASK() = default;
    PGMIO_GIA_MASK(unsigned index, unsigned gia_mask) : m_index(index), m_gia_mask(gia_mask) {}
    PGMIO_GIA_MASK(const PGMIO_GIA_MASK&) = default;
    PGMIO_GIA_MASK(PGMIO_GIA_MASK&&) = default;
    PGMIO_GIA_MASK& operator=(const PGMIO_GIA_MASK&) = default;
    PGMIO_GIA_MASK& operator=(PGMIO_GIA_MASK&&) = default;

    unsigned m_index = 0;
    unsigned m_gia_mask = 0;

    // Persistence hooks (class id 0x5E6F26FD): m_index, then m_gia_mask.
    PDB_SEGMENT& operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& seg);
    void serialize(PDB_SEGMENT& seg) { *this << seg; }
    const PDB_STATIC_THUNK_INFO* pdb_thunk_info() const { return &s_thunk; }
    void* pdb_this_ptr() { return this; }
    static const PDB_STATIC_THUNK_INFO* pdb_thunk() { return &s_thunk; }
    static PDB_STATIC_THUNK_INFO s_thunk;
};
