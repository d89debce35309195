// Persistence bindings of the adapter records: one class thunk per class with
// its fixed class id, and the field list in its fixed order. The shipped
// adapter archive depends on the class ids, the field order and the field
// kinds: never reorder, retype or renumber them.
//
// Reading never trusts the archive: besides the checks of the database, a
// mapping whose bit masks are missing or reached twice (which would be
// released twice) and an entry with a missing mapping are read errors, and
// the database undoes the read.
#include <set>
#include <string>

#include "pgmio_adapter_export.h"

namespace {

const char* const MODULE = "PGMIO";

// Every mask reached once and none missing.
void check_bit_masks(PDB_SEGMENT& seg, const PGMIO_ADAPTER_MAPPING& mapping, std::set<const void*>& seen)
{
    for (const PGMIO_PIN_BIT_MASK* mask : mapping.all_bit_masks()) {
        if (!mask) seg.read_error("a bit mask list holds a missing mask");
        if (!seen.insert(mask).second) seg.read_error("a bit mask is stored for two channels");
    }
}

}  // namespace

#define PGMIO_THUNK(CLASS, ID) \
    PDB_STATIC_THUNK_INFO CLASS::s_thunk = PDB_STATIC_THUNK_INFO::make<CLASS>(ID, #CLASS, MODULE)

PGMIO_THUNK(PGMIO_ADAPTER_ENTRY, 0x7568F1E3u);
PGMIO_THUNK(PGMIO_ADAPTER_MAPPING, 0xC678F7ECu);
PGMIO_THUNK(PGMIO_CHANNEL_PIN_PAIR, 0x87E399A4u);
PGMIO_THUNK(PGMIO_DIE_PKG_PAIR, 0x516E6DA0u);
PGMIO_THUNK(PGMIO_PIN_BIT_MASK, 0xE970C6BAu);

#undef PGMIO_THUNK

#define PGMIO_FIELD(member) seg.field(#member, member, __LINE__)

PDB_SEGMENT& PGMIO_CHANNEL_PIN_PAIR::operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& seg)
{
    PDB_OBJECT_SCOPE object(seg, &s_thunk);
    PGMIO_FIELD(m_pin);
    PGMIO_FIELD(m_channel);
    return seg;
}

PDB_SEGMENT& PGMIO_PIN_BIT_MASK::operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& seg)
{
    PDB_OBJECT_SCOPE object(seg, &s_thunk);
    PGMIO_FIELD(m_chn);
    PGMIO_FIELD(m_bit_mask);
    return seg;
}

PDB_SEGMENT& PGMIO_DIE_PKG_PAIR::operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& seg)
{
    PDB_OBJECT_SCOPE object(seg, &s_thunk);
    PGMIO_FIELD(m_die);
    PGMIO_FIELD(m_n_pins);
    return seg;
}

PDB_SEGMENT& PGMIO_ADAPTER_MAPPING::operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& seg)
{
    PDB_OBJECT_SCOPE object(seg, &s_thunk);
    PGMIO_FIELD(m_n_chgrps);
    PGMIO_FIELD(m_package);
    PGMIO_FIELD(m_die_list);
    PGMIO_FIELD(m_exc_chn_list);
    PGMIO_FIELD(m_n_pins);
    PGMIO_FIELD(m_channel_pin_pair_list);
    PGMIO_FIELD(m_compatible_list);
    PGMIO_FIELD(m_dev_channel_map);
    PGMIO_FIELD(m_sdin_map);
    PGMIO_FIELD(m_rdin_map);
    PGMIO_FIELD(m_sco_map);
    PGMIO_FIELD(m_rdo_sdo_map);
    if (seg.is_reading()) {
        std::set<const void*> seen;
        check_bit_masks(seg, *this, seen);
    }
    return seg;
}

PDB_SEGMENT& PGMIO_ADAPTER_ENTRY::operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& seg)
{
    PDB_OBJECT_SCOPE object(seg, &s_thunk);
    // Ids may share one mapping: the map's values are shared pointers.
    seg.shared_elements("m_adapter_map", m_adapter_map, __LINE__);
    if (seg.is_reading()) {
        // Ids may share a mapping; two mappings may not share a mask.
        std::set<const PGMIO_ADAPTER_MAPPING*> mappings;
        std::set<const void*> seen;
        for (const auto& [id, mapping] : m_adapter_map) {
            if (!mapping) seg.read_error("adapter " + std::to_string(id) + " has no mapping");
            if (mappings.insert(mapping).second) check_bit_masks(seg, *mapping, seen);
        }
    }
    return seg;
}
