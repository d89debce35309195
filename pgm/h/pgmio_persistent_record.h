#pragma once

#include "persist_db.h"

// Persistence hooks of a record class (fixed class id, fields in a fixed
// order): the field list operator<< serves writing and reading alike, as the
// segment is set up; serialize only forwards to it. Defined beside each
// record family's bindings.
#define PGMIO_PERSISTENT_RECORD()                                         \
public:                                                                   \
    PDB_SEGMENT& operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& seg); \
    void serialize(PDB_SEGMENT& seg)                                      \
    {                                                                     \
        *this << seg;                                                     \
    }                                                                     \
    const PDB_STATIC_THUNK_INFO* pdb_thunk_info() const                   \
    {                                                                     \
        return &s_thunk;                                                  \
    }                                                                     \
    void* pdb_this_ptr()                                                  \
    {                                                                     \
        return this;                                                      \
    }                                                                     \
    static const PDB_STATIC_THUNK_INFO* pdb_thunk()                       \
    {                                                                     \
        return &s_thunk;                                                  \
    }                                                                     \
    static PDB_STATIC_THUNK_INFO s_thunk
