// The object-database archive of the programming records: the input is the
// payload of an archive segment (what the archive file's checksum guards),
// read as the root entry with every record class, then deleted.
#include "persist_db.h"
#include "pgm_fuzz_support.h"
#include "pgmio_pcf_info_export.h"

#include <set>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PGM_FUZZ::init();
    const std::vector<uint8_t> bytes(data, data + size);
    PGMIO_PCF_ENTRY* entry = nullptr;
    try {
        PDB_SEGMENT seg(bytes, "fuzz");
        seg.name("ptr");
        seg.root(entry);
    } catch (const PDB_EXCEPTION&) {
        if (entry) __builtin_trap();  // a failed read hands nothing out
        return 0;
    }
    if (!entry) return 0;
    // The records share their preservation masks without owning them; the
    // reader of an archive keeps them (as the data server does).
    std::set<PGMIO_PRESERVATION_INFO*> kept;
    if (entry->m_file_info)
        for (const PGMIO_PCF_FILE_INFO* info : *entry->m_file_info)
            if (info && info->get_preservation_info()) kept.insert(info->get_preservation_info());
    // What was read writes back.
    PDB_SEGMENT out;
    out.root(entry);
    delete entry;
    for (PGMIO_PRESERVATION_INFO* p : kept) delete p;
    return 0;
}
