// Raw binary files of assembler-flow devices: the bitstream assembler's
// analysis of the file makes a complete chain element of it.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core_fileio.h"
#include "core_messages.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_fbgen_proxy_export.h"
#include "pgmio_msg.h"
#include "pgmio_safe_format.h"
#include "pgmio_support.h"
#include "prog_bitassembler.h"
#include "prog_common.h"

namespace {

const char* const SOURCE_RBF_IDENTIFY = "pgm/pgmio/pgmio_fbgen_proxy";
// The generator block type of general assembler data.
constexpr uint32_t BITASM_GENERAL_DATA_BLOCK = 76;
// The largest block a bit vector holds: its size counts bits in 32 bits.
constexpr uint64_t MAX_BLOCK_BYTES = UINT32_MAX / 8;

// The file's sections become list 0 (general assembler data, one vector per
// block) and, back to back, the element's programming image.
void store_rbf_blocks(PGM_CHAIN_ELEMENT* element, const std::vector<BITASM_DATA>& data)
{
    PGM_CHAIN_ELEMENT::BV_LIST* list = element->get_bv_list(0);
    PGMIO_CHECK(SOURCE_RBF_IDENTIFY, list != nullptr, "bit_vector_list != NULL");
    PGMIO_CHECK(SOURCE_RBF_IDENTIFY, list->empty(), "bit_vector_list->size() == 0");
    PGMIO_CHECK(SOURCE_RBF_IDENTIFY, element->get_bitfield() == nullptr, "element->get_bitfield() == NULL");
    uint64_t total = 0;
    for (const BITASM_DATA& block : data) {
        auto* bv = new PGMIO_BIT_VECTOR(static_cast<uint32_t>(block.bytes.size() * 8), false, PGMIO_BITASM_DATA);
        bv->set_fbgen_block_type(BITASM_GENERAL_DATA_BLOCK);
        if (!block.bytes.empty()) std::copy(block.bytes.begin(), block.bytes.end(), bv->get_base_address());
        list->push_back(bv);
        total += block.bytes.size();
    }
    auto image = std::make_unique<PGMIO_BITFIELD>("Programmer", total * 8, false);
    uint64_t at = 0;
    for (const PGMIO_BIT_VECTOR* bv : *list) {
        std::copy(bv->get_base_address(), bv->get_base_address() + bv->get_bit_size() / 8,
                  image->get_base_address() + at);
        at += bv->get_bit_size() / 8;
    }
    element->set_bitfield(image.release());
}

}  // namespace

bool pgmio_identify_rbf_device(PGM_CHAIN_ELEMENT* element)
{
    if (element == nullptr) return false;
    const std::string path = element->get_path().fullpath();
    if (path.empty() || !PROG_COMMON::match_extension(path, {".rbf"})) return false;
    if (!FIO_FILE_SYSTEM::exists(path))
        pgmio_internal_error(pgmio_safe_format("RBF file %s does not exist", path), SOURCE_RBF_IDENTIFY, __LINE__);

    std::vector<BITASM_DATA> data;
    BITASM_BITSTREAM_INFO info;
    const std::string error = BITASM_MGR::analyze_bitstream(path, data, info);
    if (!error.empty()) {
        PGMIO_CHECK(SOURCE_RBF_IDENTIFY, data.size() == 0, "data.size() == 0");
        pgmio_post(pgmio_msg_corrupted_file(path, "invalid", error));
        return false;
    }
    PGMIO_CHECK(SOURCE_RBF_IDENTIFY, data.size() != 0, "data.size()");
    PGMIO_CHECK(SOURCE_RBF_IDENTIFY, info.opn.size() && info.family.size(),
                "bitstream_info.opn.size() && bitstream_info.family.size()");
    // Mended: a section of 512 MiB or more overran the bit vector made for
    // it (its bit count wrapped), writing past the buffer.
    for (size_t i = 0; i < data.size(); ++i) {
        if (data[i].bytes.size() <= MAX_BLOCK_BYTES) continue;
        pgmio_post(pgmio_msg_corrupted_file(
            path, "invalid",
            "section " + std::to_string(i) + " holds " + std::to_string(data[i].bytes.size()) +
                " bytes, more than the " + std::to_string(MAX_BLOCK_BYTES) + " bytes a section can hold"));
        return false;
    }

    const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device(info.opn, nullptr);
    if (device == nullptr) {
        pgmio_post(pgmio_msg_unsupported_device(info.opn));
        return false;
    }
    if (PGM_COMMON::compare_string(device->get_pcf(), "none", false) || !device->is_pembry_provided()) {
        pgmio_post(pgmio_msg_unsupported_device(device->get_name()));
        return false;
    }

    element->set_device(device);
    element->init_bv_list(0);
    // The image is the file itself: whatever image the element held before
    // is replaced, not kept beside the new lists.
    element->set_bitfield(nullptr);
    store_rbf_blocks(element, data);

    FIO_STAT stat_info;
    if (!FIO_FILE_SYSTEM::status(path, &stat_info))
        pgmio_internal_error("FIO_FILE_SYSTEM::status(element->get_path(), &stat_info)", SOURCE_RBF_IDENTIFY, __LINE__);
    *element->get_filetime() = int64_t(stat_info.st_mtime);

    BITASM_SOF_DEVICE_INFO* traits = element->make_bitasm_device_info();
    traits->set_bool_trait("skip_conf_done_check", info.skip_conf_done_check, true);
    traits->set_int_trait("crc", int(info.crc), true);
    traits->set_int_trait("prog_mode", int(info.prog_mode), true);
    traits->set_int_trait("jtag_user_code", int(info.jtag_user_code), true);
    traits->set_extra_int_trait("hps_dap_split_mode", int(info.hps_dap_split_mode), true);
    element->set_prevent_bitstream_recreation(true);
    return true;
}
