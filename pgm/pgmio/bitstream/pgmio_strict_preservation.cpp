// Strict preservation: the preservation masks of a device applied to its
// programming image (core, periphery and option register), and partial SRAM
// object images made from an SRAM object file and a PSM file.
#include "pgmio_strict_preservation_export.h"

#include <bit>
#include <memory>
#include <string>
#include <vector>

#include "core_messages.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_msg.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_pr_mask_data_sys.h"
#include "pgmio_side_files_export.h"
#include "pgmio_support.h"

namespace {

// Clears the bits of a device image that its preservation masks do not keep, and uses this to turn
// a loaded SOF into a partial one. create_partial_sof loads the SOF into the chain, reads the
// region mask from the PSM, and compares the device names. It then has create_masked_bitfield
// build a masked copy, which replaces the element's image. The constructors go through initialize,
// which finds the preservation info that the option register mask comes from, so it must succeed
// before any masking.
const char* const SOURCE_STRICT_PRESERVATION = "pgm/pgmio/pgmio_strict_preservation";

// Takes ownership: the message is deleted after posting, and a null message is ignored.
template <class MSG>
void post(MSG* msg)
{
    std::unique_ptr<MSG> owned(msg);
    if (owned) owned->post();
}

// The cast makes the argument match the %d in the formats; a 64-bit value passed there would not.
void debug(const char* format, const char* label, uint64_t value)
{
    if (msg_local_debug_enabled(2)) msg_local_vdebug(PGMIO_MODULE, 2, format, label, static_cast<int>(value));
}

uint64_t count_ones(const unsigned char* bytes, size_t n)
{
    uint64_t ones = 0;
    for (size_t i = 0; i < n; ++i) ones += static_cast<uint64_t>(std::popcount(static_cast<unsigned>(bytes[i])));
    return ones;
}

// tolower is undefined for negative values, so each char goes through unsigned char first.
std::string lower(std::string text)
{
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool is_supported_family(int family)
{
    return family == 19 || family == 57 || family == 18 || family == 16 || family == 72;
}

}  // namespace

// ccf may be null, in which case output_path is not set here; element may not, since the device
// comes from it.
PGMIO_STRICT_PRESERVATION_BITS::PGMIO_STRICT_PRESERVATION_BITS(PGM_CHAIN_ELEMENT* element_in, PGMIO_CCF* ccf_in)
    : element(element_in), ccf(ccf_in)
{
    PGMIO_CHECK(SOURCE_STRICT_PRESERVATION, element != nullptr, "element != NULL");
    if (ccf != nullptr) output_path = ccf->get_output_file();
    initialize(element->get_device());
}

// Enough for create_masked_bitfield, which needs only the preservation info and neither the
// element nor the ccf.
PGMIO_STRICT_PRESERVATION_BITS::PGMIO_STRICT_PRESERVATION_BITS(const DIZ_IVOICE* device)
{
    initialize(device);
}

// Accepts only the listed families and takes the first programming record found under the
// lower-case pcf name. The preservation info is kept as a plain pointer, so what it points to has
// to outlive this object.
void PGMIO_STRICT_PRESERVATION_BITS::initialize(const DIZ_IVOICE* device)
{
    m_device = device;
    PGMIO_CHECK(SOURCE_STRICT_PRESERVATION, m_device != nullptr, "m_device != NULL");
    if (!is_supported_family(static_cast<int>(m_device->get_family_type())))
        pgmio_internal_error(
            "(m_device->get_family_type() == DEV_FAMILY_VELDRINV) || (m_device->get_family_type() == "
            "DEV_FAMILY_FERNWALD) || (m_device->get_family_type() == DEV_FAMILY_VELDRINIVE) || "
            "(m_device->get_family_type() == DEV_FAMILY_VELDRIN10LP) || (m_device->get_family_type() "
            "== DEV_FAMILY_KELDRAVONN)",
            SOURCE_STRICT_PRESERVATION, __LINE__);
    PGMIO_CHECK(SOURCE_STRICT_PRESERVATION, m_device->get_pcf_info() != nullptr, "m_device->get_pcf_info() != NULL");
    const PGMIO_PCF_FILE_INFO_LIST* records = m_device->get_pcf_info()->get_pcf_file_info(lower(m_device->get_pcf()));
    // A device without any programming record has no preservation info.
    PGMIO_CHECK(SOURCE_STRICT_PRESERVATION, records != nullptr && !records->empty() && records->front() != nullptr,
                "!pcf_file_info_list.empty()");
    m_pcf_preservation_info = records->front()->get_preservation_info();
    PGMIO_CHECK(SOURCE_STRICT_PRESERVATION, m_pcf_preservation_info != nullptr, "m_pcf_preservation_info != NULL");
}

// Works in place: a mask bit of 1 keeps the image bit and 0 clears it, so no bit can become 1. For
// example 0xF6 with mask 0x3C gives 0x34, and the count of ones falls from 6 to 3. Both buffers
// must hold n_bytes; null pointers pass only when n_bytes is 0.
void PGMIO_STRICT_PRESERVATION_BITS::apply_and_mask(unsigned char* base_address, const unsigned char* mask_base_address,
                                                    size_t n_bytes, const char* label)
{
    PGMIO_CHECK(SOURCE_STRICT_PRESERVATION, (base_address != nullptr && mask_base_address != nullptr) || n_bytes == 0,
                "(base_address != 0) && (mask_base_address !=0 )");
    debug("%s MASK has total bits: %d", label, uint64_t(n_bytes) * 8);
    // This count has to come before the loop, which overwrites the bytes it is compared with.
    debug("%s byte array has number of 1s found: %d", label, count_ones(base_address, n_bytes));
    debug("%s MASK has number of 1s found: %d", label, count_ones(mask_base_address, n_bytes));
    for (size_t i = 0; i < n_bytes; ++i) base_address[i] &= mask_base_address[i];
    debug("%s masked byte array has number of 1s found: %d", label, count_ones(base_address, n_bytes));
}

// The source image stays as it is, and the caller owns the returned copy. Each mask must have
// exactly the byte size of its part of the image, because apply_and_mask takes the length from the
// mask and would otherwise run past the image or leave its tail unmasked.
PGMIO_BITFIELD* PGMIO_STRICT_PRESERVATION_BITS::create_masked_bitfield(const PGMIO_BITFIELD* bitfield,
                                                                       const PGMIO_REGION_MASK* region_mask) const
{
    PGMIO_CHECK(SOURCE_STRICT_PRESERVATION, bitfield != nullptr && region_mask != nullptr,
                "(bitfield != 0) && (region_mask !=0 )");
    // Held by a unique_ptr until all three parts are masked, so a half-masked image is not handed
    // out.
    auto masked = std::make_unique<PGMIO_BITFIELD>(*bitfield, bitfield->get_qword_bit_size());

    const PGMIO_MASK_BYTES* cram_mask = region_mask->get_mask_buffer_ptr();
    PGMIO_CHECK(SOURCE_STRICT_PRESERVATION, cram_mask != nullptr, "cram_mask");
    PGMIO_CHECK(SOURCE_STRICT_PRESERVATION, cram_mask->size() == masked->get_byte_size(),
                "cram_mask->size() == bitfield_masked->get_byte_size()");
    apply_and_mask(masked->get_base_address(), cram_mask->data(), cram_mask->size(), "Core");

    const PGMIO_MASK_BYTES* cff_mask = region_mask->get_cff_buffer_ptr();
    PGMIO_CHECK(SOURCE_STRICT_PRESERVATION, cff_mask != nullptr, "cff_mask");
    const uint64_t num_cff_bits = masked->get_cff_bit_size();
    // Bits are rounded up to whole bytes: 13 CFF bits need a mask of 2 bytes.
    PGMIO_CHECK(SOURCE_STRICT_PRESERVATION, cff_mask->size() == ((num_cff_bits + 7) / 8),
                "cff_mask->size() == ((num_cff_bits + 7) /8)");
    apply_and_mask(masked->get_cff_base_address(), cff_mask->data(), cff_mask->size(), "Periphery");

    PGMIO_CHECK(SOURCE_STRICT_PRESERVATION, m_pcf_preservation_info != nullptr, "m_pcf_preservation_info");
    // Unlike the core and periphery masks, this one belongs to the device's programming record and
    // not to the region mask, so it is the same for each PSM used with that device.
    const std::vector<uint8_t>& option_reg_mask = m_pcf_preservation_info->m_option_reg_mask;
    const uint64_t num_option_reg_bits = masked->get_option_reg_bit_size();
    PGMIO_CHECK(SOURCE_STRICT_PRESERVATION, option_reg_mask.size() == ((num_option_reg_bits + 7) / 8),
                "option_reg_mask->size() == ((num_option_reg_bits + 7) /8)");
    apply_and_mask(masked->get_option_reg_base_address(), option_reg_mask.data(), option_reg_mask.size(),
                   "Option Register");
    return masked.release();
}

// Returns true only once the element holds the masked image. Input problems, such as an unreadable
// PSM or a different device, give false, while broken preconditions go to PGMIO_CHECK.
bool PGMIO_STRICT_PRESERVATION_BITS::create_partial_sof(PGMIO_CCF* ccf_options, const FIO_PATH& sof,
                                                        const FIO_PATH& psm)
{
    if (msg_local_debug_enabled(2))
        msg_local_vdebug(PGMIO_MODULE, 2, "Generating partial SOF from *%s* and *%s*", sof.fullpath().c_str(),
                         psm.fullpath().c_str());
    const std::string psm_ext = FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_PSM_EXT);
    const std::string sof_ext = FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_SOF_EXT);
    // The path's extension may come with or without its leading dot, so both "psm" and ".psm"
    // match ".psm". A path without an extension does not match.
    auto has_ext = [](const FIO_PATH& path, const std::string& ext) {
        const std::string e = lower(path.extension());
        return !e.empty() && (e == ext || "." + e == ext);
    };
    // Delays the return for the PSM so that a missing SOF is reported in the same run.
    bool failed = false;
    if (!FIO_FILE_SYSTEM::exists(psm) && !has_ext(psm, psm_ext)) {
        post(pgmio_msg_missing_input_file("PSM"));
        failed = true;
    }
    if (!FIO_FILE_SYSTEM::exists(sof) && !has_ext(sof, sof_ext)) {
        post(pgmio_msg_missing_input_file("SOF"));
        return false;
    }
    if (failed) return false;

    PGMIO_CHECK(SOURCE_STRICT_PRESERVATION, ccf_options != nullptr, "ccf_options");
    // The SOF becomes part of ccf_options here, and a later return of false does not take it out
    // again.
    if (!ccf_options->add_sof_file(&sof, PGMIO_CCF::END, 0, 0)) return false;
    if (msg_local_debug_enabled(2)) msg_local_vdebug(PGMIO_MODULE, 2, "Just Read SOF *%s*", sof.fullpath().c_str());

    const std::vector<PGM_CHAIN_ELEMENT*> chain = ccf_options->get_device_chain(0, 0);
    PGMIO_CHECK(SOURCE_STRICT_PRESERVATION, !chain.empty() && chain.front() != nullptr, "element");
    PGM_CHAIN_ELEMENT* element = chain.front();
    // The element must not carry a preservation mask yet; the mask applied below comes from the
    // PSM alone.
    PGMIO_CHECK(SOURCE_STRICT_PRESERVATION, element->get_preservation_mask() == nullptr,
                "element->get_preservation_mask() == NULL");
    const PGMIO_BITFIELD* base_bitfield = element->get_bitfield();
    PGMIO_CHECK(SOURCE_STRICT_PRESERVATION, base_bitfield != nullptr, "base_bitfield");

    PGMIO_BITFIELD* read_image = nullptr;
    PGMIO_REGION_MASK* read_mask = nullptr;
    std::string psm_device;
    // Both results arrive as raw pointers and are wrapped right after the call, before any return.
    // The PSM's own image is needed only to show that the file held one; the masked bits come from
    // the SOF.
    const bool read_ok = PGMIO_ASSEMBLER_SCRIBE::read_pof(psm, &read_image, nullptr, nullptr, &read_mask, &psm_device);
    // The read image and the region mask are deleted on every path.
    std::unique_ptr<PGMIO_BITFIELD> bitfield_to_junk(read_image);
    std::unique_ptr<PGMIO_REGION_MASK> sp_mask(read_mask);
    // A PSM that does not read as an image with a region mask is reported
    // instead of stopping the program.
    if (!read_ok || bitfield_to_junk == nullptr || sp_mask == nullptr) {
        // Posts only when the read succeeded but gave no image or no mask; a failed read adds no
        // message here.
        if (read_ok) post(pgmio_msg_missing_input_file("PSM"));
        return false;
    }
    if (msg_local_debug_enabled(2)) msg_local_vdebug(PGMIO_MODULE, 2, "Just Read PSM *%s*", psm.fullpath().c_str());

    const std::string sof_device = element->get_device() != nullptr ? element->get_device()->get_name() : std::string();
    // The mask fits only the device it was made for, so the names must be identical, including
    // case. An element without a device counts as an empty name.
    if (psm_device != sof_device) {
        post(pgmio_msg_sp_mismatch_on_device_name(psm_device, sof_device));
        return false;
    }

    PGMIO_STRICT_PRESERVATION_BITS bits(element, ccf_options);
    // The masked copy has to be made before the element is changed, since base_bitfield is the
    // element's current image. The region mask is needed only during this call and is deleted on
    // return.
    PGMIO_BITFIELD* masked = bits.create_masked_bitfield(base_bitfield, sp_mask.get());
    element->clear_bv_list(0, false);
    element->set_bitfield(masked);
    return true;
}
