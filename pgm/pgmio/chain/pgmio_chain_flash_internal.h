// Shared by the child-flash sources of the chain element and their tests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core_fileio.h"
#include "pgmio_bitfield_export.h"

class DIZ_IVOICE;
class PGMIO_BITFIELD;
class PGM_CHAIN_ELEMENT;

// Where the flash setups find a device's helper image (loader design): the
// element's get_helper_filename, unless a test installs its own files.
class PGMIO_CHAIN_HELPER_IMAGES {
public:
    virtual ~PGMIO_CHAIN_HELPER_IMAGES() = default;
    // Fills path with the helper image of the device (pfl: the parallel
    // loader's). sfl_flag (may be null) receives the second result of the
    // SFL-grammar test. False when there is none.
    virtual bool helper_filename(const DIZ_IVOICE* device, FIO_PATH& path, bool pfl, bool* sfl_flag);
};

// The installed set (the default one when none is installed).
PGMIO_CHAIN_HELPER_IMAGES& pgmio_chain_helper_images();
// Installs a set (null restores the default); returns the previous one.
PGMIO_CHAIN_HELPER_IMAGES* pgmio_chain_set_helper_images(PGMIO_CHAIN_HELPER_IMAGES* images);

// Forgets the option addresses recorded for a flash image that was
// replaced: those of flash device `flash` (16 slots) on a multiple-flash
// element, else all of them. They described the flash the old image held.
void pgmio_forget_option_addresses(PGM_CHAIN_ELEMENT& element, bool multiple, uint32_t flash);

// Posts a message of the catalogue and deletes it.
template <class M>
void pgmio_chain_post(M* raw)
{
    std::unique_ptr<M> msg(raw);
    if (msg) msg->post();
}

// Flash image i of an image's list; null when absent or past the list (the
// walks over flash images never read beyond the entries that exist).
inline PGMIO_SEC_BITFIELD* pgmio_list_flash_image(const PGMIO_BITFIELD& image, uint32_t i)
{
    const std::vector<PGMIO_SEC_BITFIELD*>* list = image.get_sec_bitfield_list();
    return list != nullptr && i < list->size() ? (*list)[i] : nullptr;
}

// The option-bits area that a parallel flash loader keeps in the flash: a
// page table of 8 entries and a format byte.
struct PGMIO_OPTION_BITS {
    static constexpr uint32_t AREA_BYTES = 129;
    static constexpr uint32_t AREA_BITS = AREA_BYTES * 8;
    static constexpr uint32_t FORMAT_OFFSET = 128;
    static constexpr uint32_t N_ENTRIES = 8;
    static constexpr uint32_t UNIT_SHIFT = 13;  // addresses count 8 KB units
};
