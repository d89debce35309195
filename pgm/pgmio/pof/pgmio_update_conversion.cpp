// Update conversion: a new configuration image put into the flash mapping
// of an existing programming object file (remote and local update append
// flows), written as one programming object file.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_conversion_writer_export.h"
#include "pgmio_device_export.h"
#include "pgmio_flash_mapping_export.h"
#include "pgmio_msg.h"
#include "pgmio_options_export.h"
#include "pgmio_page_builder.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_pof_diff_export.h"
#include "pgmio_pof_internal.h"
#include "pgmio_pofio_export.h"

namespace {

// Merges a new configuration image into the flash layout of an existing programming object file.
// write_rmt_upd_pof creates an empty-handed mapping for the flash device, carries the old image's
// content over into it, then builds the new page and either puts it in the selected main slot or
// adds it behind the others. The finished mapping is turned into one image, which is written out
// and, on request, compared with the old one. The ccf job is changed on the way: its current page,
// start address and address scheme are set before the page builders run.
constexpr const char* SOURCE_UPDATE_CONVERSION = PGMIO_POF_SOURCE;
constexpr uint32_t FAMILY_ASC = 10;
constexpr uint32_t FAMILY_DRESKAN = 69;

// A copy of the old image's bytes from start on (n_bytes of them); bytes
// past the image end come from its start again (a page that wraps around
// the top of the memory).
std::vector<uint8_t> old_bytes(const PGMIO_BITFIELD& image, uint64_t start, uint64_t n_bytes)
{
    // The 0xFF fill is what the caller gets when the image is empty; the early return also keeps
    // the modulo below from dividing by zero.
    std::vector<uint8_t> out(n_bytes, 0xFF);
    const uint64_t size = image.get_byte_size();
    const uint8_t* data = image.get_base_address();
    if (size == 0 || data == nullptr) return out;
    // With a size of 0x200000, a start of 0x1FFFF0 and 0x20 bytes wanted, the first 16 bytes come
    // from the top of the image and the other 16 from address 0.
    for (uint64_t i = 0; i < n_bytes; ++i) out[i] = data[(start + i) % size];
    return out;
}

}  // namespace

// In ccf, page 0 is the base file and page 1 the new image, but pages[0] is the new image's data.
// Broken preconditions stop in PGMIO_CHECK; other failures return false.
bool write_rmt_upd_pof(std::vector<PGMIO_LOGICAL_PAGE*>& pages, PGMIO_CCF& ccf)
{
    // Step 1.
    PGMIO_CHECK(SOURCE_UPDATE_CONVERSION, ccf.get_n_pages() == 2, "ccf.get_n_pages() == 2");
    PGMIO_CHECK(SOURCE_UPDATE_CONVERSION, !pages.empty() && pages[0] != nullptr, "page_list.size() > 0");
    PGMIO_FILE_OPTIONS* options = ccf.get_file_options();
    PGMIO_CHECK(SOURCE_UPDATE_CONVERSION, options != nullptr, "file_options");
    const PGMIO_CONFIG_SCHEME mode = options->get_mode();
    uint32_t asc_mode_info = 0;
    // All ones means that no start address is known. Only get_ru_info can replace it, and the
    // append branch tests for it.
    unsigned long start = 0xFFFFFFFFul;

    // Step 2.
    const std::string name = ccf.get_device();
    pgmio_debug_print(2, "Configuration EPROM is %s", name.c_str());
    const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device(name);
    PGMIO_CHECK(SOURCE_UPDATE_CONVERSION, device != nullptr, "eprom_device != NULL");
    PGMIO_FLASH_MAPPING* made = nullptr;
    pgmio_create_flash_mapping(ccf, device, made);
    // Ownership is taken at once, so every return below frees the mapping.
    std::unique_ptr<PGMIO_FLASH_MAPPING> mapping(made);
    // A mapping kind this build cannot lay out has posted its error.
    if (mapping == nullptr) return false;

    const std::vector<PGM_CHAIN_ELEMENT*> base_chain = ccf.get_device_chain(0, 0);
    PGMIO_CHECK(SOURCE_UPDATE_CONVERSION, !base_chain.empty() && base_chain[0] != nullptr, "element");
    PGM_CHAIN_ELEMENT* element = base_chain[0];
    // Borrowed from the chain element, and still needed at the very end for the difference file.
    const PGMIO_BITFIELD* old_image = element->get_bitfield();
    PGMIO_CHECK(SOURCE_UPDATE_CONVERSION, old_image != nullptr, "element->get_bitfield() != NULL");
    const bool dreskan = static_cast<uint32_t>(device->get_family_type()) == FAMILY_DRESKAN;
    const bool remote = ccf.is_apnd_remote_update() || ccf.is_base_remote_update();

    // Step 3.
    uint32_t bottom_boot_bytes = 0;
    if (dreskan) {
        PGMIO_CHECK(SOURCE_UPDATE_CONVERSION,
                    element->get_device() != nullptr &&
                        static_cast<uint32_t>(element->get_device()->get_family_type()) == FAMILY_DRESKAN,
                    "(*iter)->get_device()->get_family_type() == DEV_FAMILY_DRESKAN");
        unsigned char page_mask = 0;
        // Step 4 adds no main pages for this family, so the slots that the later loop visits must
        // be in the mapping by the time step 4 starts.
        if (!PGMIO_CCF::get_ru_info(old_image, device, options, page_mask, remote, mapping.get(), &start,
                                    element->get_path().fullpath()))
            return false;
        PGMIO_CHECK(SOURCE_UPDATE_CONVERSION, device->get_pcf_info() != nullptr,
                    "eprom_device->get_pcf_info() != NULL");
        const PGMIO_PCF_FILE_INFO_LIST* records =
            device->get_pcf_info()->get_pcf_file_info(pgmio_lower(device->get_pcf()));
        PGMIO_CHECK(SOURCE_UPDATE_CONVERSION, records != nullptr && !records->empty(), "tree_list != NULL");
        const PGMIO_DRESKAN_CONSTANTS* constants = (*records)[0]->get_dreskan_constants(-1);
        PGMIO_CHECK(SOURCE_UPDATE_CONVERSION, constants != nullptr, "dreskan_constants");
        // The bottom boot area runs from address 0 up to the option bits, so their address is also
        // its length in bytes.
        bottom_boot_bytes = constants->m_option_bits_addr;
    }

    // Step 4: the base image's pages.
    if (dreskan) {
        if (options->get_rmt_upt_options()->get_flag_1()) {
            PGMIO_CHECK(SOURCE_UPDATE_CONVERSION, mapping->get_n_pages(PGMIO_BOTTOM_BOOT) == 0,
                        "flash_map->get_n_pages(PGMIO_FLASH_MAPPING::PGMIO_BOTTOM_BOOT) == 0");
            // The page takes its sizes in bits: 0x20000 bytes are passed as 0x100000.
            const std::vector<uint8_t> bytes = old_bytes(*old_image, 0, bottom_boot_bytes);
            mapping->add_page(PGMIO_BOTTOM_BOOT,
                              new PGMIO_LOGICAL_ADDR_DATA(0, 0xFFFFFFFFu, bytes.data(), bottom_boot_bytes * 8,
                                                          bottom_boot_bytes * 8, "bottom_boot"));
        }
    } else if (mode != PGMIO_CONFIG_INTERNAL) {
        const PGMIO_SEC_BITFIELD* flash = old_image->get_sec_bitfield();
        PGMIO_CHECK(SOURCE_UPDATE_CONVERSION, flash != nullptr, "element->get_bitfield()->get_sec_bitfield() != NULL");
        const PGMIO_FLASH_MAPPING* old_map = flash->get_flash_mapping();
        PGMIO_CHECK(SOURCE_UPDATE_CONVERSION, old_map != nullptr, "old_flash_map != NULL");
        // Main pages are added in their old order, because the slot loop below matches a page's
        // index against the page flags.
        for (uint32_t block : {uint32_t{PGMIO_TOP_BOOT}, uint32_t{PGMIO_MAIN}}) {
            for (uint32_t i = 0; i < old_map->get_n_pages(block); ++i) {
                const PGMIO_LOGICAL_ADDR_DATA* old_page = old_map->get_page(block, i);
                // The size is in bits and is rounded up to whole bytes: 12 bits need 2 bytes.
                const uint64_t n_bytes = (old_page->get_qword_size() + 7) / 8;
                // Bytes past the old image are erased (mends a read past
                // its end for a damaged base file).
                std::vector<uint8_t> bytes(n_bytes, 0xFF);
                const uint64_t from = old_page->get_start_address();
                const uint64_t size = old_image->get_byte_size();
                // The test keeps the unsigned size - from from wrapping around. For an image of
                // 0x1000 bytes and a page of 0x200 at 0xF00, 0x100 bytes are copied and the rest
                // stays 0xFF.
                if (from < size)
                    std::memcpy(bytes.data(), old_image->get_base_address() + from, std::min(n_bytes, size - from));
                mapping->add_page(block, new PGMIO_LOGICAL_ADDR_DATA(
                                             old_page->get_start_address(), 0xFFFFFFFFu, bytes.data(),
                                             old_page->get_size(), old_page->get_n_bits_used(), old_page->get_name()));
            }
        }
    }

    // Step 5.
    if (static_cast<uint32_t>(device->get_family_type()) == FAMILY_ASC && element->get_device() != nullptr &&
        static_cast<uint32_t>(element->get_device()->get_family_type()) == FAMILY_ASC) {
        // Reached only if the flash device and the base element are both of this family; otherwise
        // the value stays 0.
        asc_mode_info = element->get_asc_mode_info();
        const uint32_t low = asc_mode_info & 0x1F;
        // The low five bits decide. A base value of 0x27 gives 7 and is kept whole, bit 0x20
        // included; a value whose low bits are neither 7 nor 13 is replaced by the job's mode.
        if (low != 7 && low != 13) {
            asc_mode_info = static_cast<uint32_t>(mode);
            const std::vector<PGM_CHAIN_ELEMENT*> new_chain = ccf.get_device_chain(0, 1);
            // Bit 0x20 is added unless the new image's first element is of an advanced family. An
            // empty chain leaves the plain mode.
            if (!new_chain.empty() && !(new_chain[0] != nullptr && new_chain[0]->is_advanced_family()))
                asc_mode_info = static_cast<uint32_t>(mode) | 0x20u;
        }
    }

    // Steps 6 and 7: the new image's page.
    bool result = true;
    if (mode == PGMIO_CONFIG_INTERNAL) {
        ccf.set_page(1);
        PGMIO_LOGICAL_ADDR_DATA* built = nullptr;
        const bool ok = pgmio_build_cfm_page_data(pages[0], &built, ccf);
        // The page is owned before ok is tested, so one left by a failed build is freed too.
        std::unique_ptr<PGMIO_LOGICAL_ADDR_DATA> page(built);
        if (!ok) return false;
        PGMIO_CHECK(SOURCE_UPDATE_CONVERSION, page != nullptr, "page_data != 0");
        // The mapping owns the page from here on, hence release().
        mapping->add_page(PGMIO_MAIN, page.release());
    } else {
        bool found = false;
        const uint32_t flags = ccf.get_page_flags(1);
        const uint32_t n_slots = mapping->get_n_pages(PGMIO_MAIN);
        for (uint32_t s = 0; s < n_slots && result; ++s) {
            PGMIO_LOGICAL_ADDR_DATA* slot = mapping->get_page(PGMIO_MAIN, s);
            // The flags must hold exactly the slot's bit: 0x02 selects slot 1, while 0x03 selects
            // none and leads to the append branch.
            if (static_cast<uint8_t>(1u << s) == flags) {
                const uint32_t old_start = slot->get_start_address();
                // An automatic address takes over the slot's start and becomes a fixed one. Under
                // any other scheme the job must already name that start: for a slot at 0x10000, a
                // start of 0x20000 is reported and ends the run before anything is written.
                if (ccf.get_addr_scheme(1) == PGMIO_PAGE_ADDRESS_AUTO) {
                    ccf.set_start_address(old_start, 1);
                    ccf.set_addr_scheme(1, PGMIO_PAGE_ADDRESS_START);
                } else if (ccf.get_start_address(1) != old_start) {
                    pgmio_prompt(pgmio_msg_invalid_start_addr_specified(old_start, ccf.get_start_address(1)));
                    ccf.set_page(s);
                    result = false;
                    break;
                }
                ccf.set_page(s);
                PGMIO_LOGICAL_ADDR_DATA* built = nullptr;
                const bool ok = pgmio_build_page_data(pages[0], &built, ccf, true, 0);
                std::unique_ptr<PGMIO_LOGICAL_ADDR_DATA> page(built);
                if (!ok || page == nullptr) {
                    result = false;
                    break;
                }
                // Marked before it goes into the slot, since page keeps ownership here and frees
                // its object at the end of this pass.
                page->set_page_updated(true);
                mapping->set_page(PGMIO_MAIN, s, *page);
                found = true;
            } else if (dreskan) {
                // Slots that are not selected get their old content back from the base image.
                // Other families had theirs copied in step 4.
                const std::vector<uint8_t> bytes =
                    old_bytes(*old_image, slot->get_start_address(), (slot->get_qword_size() + 7) / 8);
                slot->set_data(slot->get_qword_size(), bytes.data());
            }
        }
        // No slot matched, or there are none: the new image becomes an additional main page.
        if (result && !found) {
            ccf.set_page(1);
            // Only a local update takes the start that get_ru_info found; a remote one keeps the
            // address settings of the job.
            if (!remote && start != 0xFFFFFFFFul) {
                ccf.set_start_address(static_cast<uint32_t>(start), 1);
                ccf.set_addr_scheme(1, PGMIO_PAGE_ADDRESS_BLOCK);
            }
            PGMIO_LOGICAL_ADDR_DATA* built = nullptr;
            const bool ok = pgmio_build_page_data(pages[0], &built, ccf, true, asc_mode_info);
            std::unique_ptr<PGMIO_LOGICAL_ADDR_DATA> page(built);
            if (!ok || page == nullptr) return false;
            page->set_page_updated(true);
            mapping->add_page(PGMIO_MAIN, page.release());
        }
    }
    if (!result) return false;

    // Steps 8 and 9.
    const FIO_PATH output = ccf.get_output_file();
    PGMIO_POFIO pofio(device, "pof");
    std::vector<PGMIO_BITFIELD*> images;
    bool did_not_fit = false;
    result = mapping->build_pages(images, ccf, did_not_fit, nullptr, true, false, nullptr, nullptr);
    // Ownership is taken whether or not the build succeeded, so images made before a failure are
    // freed as well.
    std::vector<std::unique_ptr<PGMIO_BITFIELD>> owned(images.begin(), images.end());
    if (result) {
        pgmio_debug_print(2, "Writing %s", output.c_str());
        // Both the writer and the difference file use owned[0] and rely on this check.
        PGMIO_CHECK(SOURCE_UPDATE_CONVERSION, owned.size() == 1, "pof_bitfields.size() == 1");
        result = pofio.write_pof(output, owned[0].get(), device->get_name(), nullptr, nullptr, nullptr, nullptr, 0,
                                 false, false, asc_mode_info);
    }

    // Step 10: the difference file, the page the new image adds to the base.
    if (result && !ccf.get_diff_path().empty()) {
        // Runs after the write because it is given the path of the finished output. If it fails,
        // the function returns false although the programming object file has already been
        // written.
        PGMIO_POF_DIFF diff(old_image, owned[0].get(), device, ccf.get_diff_path(), output, element->get_path(),
                            ccf.is_apnd_remote_update(), 0);
        result = diff.create_file();
        if (!result) pgmio_debug_print(2, "Fail in PGMIO_POF_DIFF::create_file");
    }
    return result;
}
