// The default services of the chain element: the option-frame answers come
// from the bitstream builder of the element's device, the flash-page answers
// from the element's own members, the legacy file header from the bit
// assembler, processor-system I/O from the element and the design root key
// file from the side files.
#include "pgmio_chain_services.h"

#include "pgmio_fbgen_proxy_export.h"

#include <memory>

#include "core_messages.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_msg.h"
#include "pgmio_support.h"
#include "prog_bitassembler.h"
#include "prog_ctrlfile.h"

namespace {

// Implements the replaceable set of services through which chain-element code reaches the
// bitstream builder, the legacy file reader and the side files. Callers go through
// pgmio_chain_services(), which returns the installed set or falls back to a static default; the
// calls are virtual, so an installed subclass may replace single answers. The option-frame calls
// build a fresh PGMIO_F2P for the element's device and drop it on return, so nothing is kept
// between calls, and their results leave through reference parameters.
const char* const SOURCE_CHAIN_SERVICES = "pgm/pgmio/pgmio_devices";

// The bitstream builder of the element's device, named as the element.
std::unique_ptr<PGMIO_F2P> element_builder(const PGM_CHAIN_ELEMENT& element)
{
    // The device is checked before the builder is made from it; the option-frame calls below all
    // come through here and make no device check of their own.
    PGMIO_CHECK(SOURCE_CHAIN_SERVICES, element.get_device() != nullptr, "m_device != NULL");
    return std::make_unique<PGMIO_F2P>(element.get_device(), element.get_user_display_name());
}

PGMIO_CHAIN_SERVICES s_default_services;
// Null means that no set is installed and the default answers. The pointer does not own the set:
// nothing here deletes it, so it must outlive its installation.
PGMIO_CHAIN_SERVICES* s_services = nullptr;

}  // namespace

void PGMIO_CHAIN_SERVICES::read_legacy_pgm_file(const std::string& path, uint16_t* crc, std::string* creator,
                                                std::string* comment)
{
    BITASM_MGR::read_legacy_pgm_file(path, crc, creator, comment);
}

bool PGMIO_CHAIN_SERVICES::get_option_data(const PGM_CHAIN_ELEMENT& element, const PGMIO_BIT_VECTOR& frame,
                                           PGMIO_PCF_OPTIONS_ENUM option, uint32_t& value)
{
    std::unique_ptr<PGMIO_F2P> builder = element_builder(element);
    uint32_t total_bits = 0;
    // The unique_ptr takes over the returned array, so the early return frees it as well.
    std::unique_ptr<uint8_t[]> data(builder->get_option_data(&frame, option, builder->get_cb_data_width(), total_bits));
    // A device without a field for the option has no value for it.
    if (!data) return false;
    // The value is put together in 32 bits; a wider field would need shifts of 32 and more, which
    // are undefined for a uint32_t.
    PGMIO_CHECK(SOURCE_CHAIN_SERVICES, total_bits <= 32, "total_bits <= 32");
    value = 0;
    // Bytes are joined low byte first, with the width rounded up to whole bytes: a 12-bit field
    // takes 2 bytes, and the bytes 0x34, 0x02 give 0x0234. A width of 0 leaves the value 0.
    for (uint32_t i = 0; i < (total_bits + 7) / 8; ++i) value |= uint32_t(data[i]) << (8 * i);
    return true;
}

uint32_t PGMIO_CHAIN_SERVICES::pcf_option_to_fbgen_option(PGMIO_PCF_OPTIONS_ENUM option)
{
    return pgmio_pcf_option_to_fbgen_option(option);
}

bool PGMIO_CHAIN_SERVICES::get_fbgen_option_bits(const PGM_CHAIN_ELEMENT& element,
                                                 std::vector<PGMIO_FBGEN_OPTION_BIT>& bits)
{
    std::unique_ptr<PGMIO_F2P> builder = element_builder(element);
    const NPCF_DYN_DATA* description = builder->get_fbgen_option_bits();
    PGMIO_CHECK(SOURCE_CHAIN_SERVICES, description != nullptr, "fbgen_option_bits != NULL");
    // Entries left in the caller's vector are dropped, so the result holds one field per ob_datas
    // entry, in the same order.
    bits.clear();
    // Each field covers the logical option bits bit_index + bit_offset + j.
    for (const NPCF_OB_DATA& entry : description->ob_datas) {
        PGMIO_FBGEN_OPTION_BIT field;
        field.type = entry.type;
        // A bit_index of 16 with a bit_offset of 3 gives position 19; with a count of 4 the field
        // covers bits 19 to 22.
        field.position = entry.bit_index + entry.bit_offset;
        field.n_bits = entry.count;
        bits.push_back(field);
    }
    return true;
}

bool PGMIO_CHAIN_SERVICES::modify_fbgen_option_frame(const PGM_CHAIN_ELEMENT& element, PGMIO_BIT_VECTOR& frame,
                                                     uint32_t option, const uint8_t* value, uint32_t n_bytes,
                                                     uint32_t& n_bits)
{
    // Set first, so that the caller never reads an old count if the work below stops early.
    n_bits = 0;
    std::unique_ptr<PGMIO_F2P> builder = element_builder(element);
    return builder->modify_fbgen_option_frame(&frame, option, value, n_bytes, &n_bits);
}

bool PGMIO_CHAIN_SERVICES::get_child_user_display_name(const PGM_CHAIN_ELEMENT& element, uint32_t child,
                                                       std::string& name)
{
    name = element.get_child_user_display_name(child);
    return true;
}

bool PGMIO_CHAIN_SERVICES::get_nrb_info(const PGM_CHAIN_ELEMENT&, const PGMIO_FLASH_MAPPING& mapping, uint32_t& start,
                                        uint32_t& size)
{
    return mapping.get_nrb_info(start, size);
}

uint32_t PGMIO_CHAIN_SERVICES::calculate_bky_crc(const FIO_PATH& path)
{
    return PGMIO_F2P::calculate_bky_crc(path);
}

bool PGMIO_CHAIN_SERVICES::get_child_pages(const PGM_CHAIN_ELEMENT& element, std::vector<PGMIO_CHILD_PAGE>& pages)
{
    pages.clear();
    // The count and both lookups use PGMIO_ALL_BLOCKS, so child means the same index in all three;
    // another block selection in one of them could pair a page with the wrong child.
    for (uint32_t child = 0; child < element.get_n_children(PGMIO_ALL_BLOCKS); ++child) {
        PGMIO_CHILD_PAGE page;
        page.data_type = element.get_child_flash_map_type(child, PGMIO_ALL_BLOCKS);
        page.start_address = element.get_child_start_addr(child, PGMIO_ALL_BLOCKS);
        pages.push_back(page);
    }
    return true;
}

bool PGMIO_CHAIN_SERVICES::support_hps_iocsr(const PGM_CHAIN_ELEMENT& element)
{
    return element.support_hps_iocsr(false, nullptr, false);
}

std::string PGMIO_CHAIN_SERVICES::write_design_root_key_temp_file(const PGM_CHAIN_ELEMENT& element)
{
    return pgmio_write_design_root_key_temp_file(&element);
}

PGMIO_CHAIN_SERVICES& pgmio_chain_services()
{
    // Chosen anew on each call, so a newly installed set takes effect at the next call, while a
    // reference kept from before goes on naming the old set.
    return s_services ? *s_services : s_default_services;
}

PGMIO_CHAIN_SERVICES* pgmio_chain_set_services(PGMIO_CHAIN_SERVICES* services)
{
    // The earlier pointer is handed back so that the caller can restore it later by passing it in
    // again. A null result means the default was active, and passing null brings the default back.
    PGMIO_CHAIN_SERVICES* previous = s_services;
    s_services = services;
    return previous;
}
