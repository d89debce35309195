// The CvP split: a bitstream list becomes a periphery image and a core
// image, with their paddings and, for in-process encryption, the IV segment
// in front of the core.
#include <cstring>
#include <memory>

#include "core_messages.h"
#include "core_settings.h"
#include "pgmio_bitstream_internal.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_msg.h"
#include "pgmio_support.h"
#include "prog_devices.h"

namespace {

// Copies a finished bitstream vector by vector into a periphery list and a core list and changes
// option bits on the copies. Padding sizes come from the device record unless a setting overrides
// them. The IV segment is pushed last although it stands in front of the core, so both lists run
// from the end of their image to its start, and the padding that follows the periphery is pushed
// first. The length count runs after the split because it is given the finished periphery list.
const char* const CVP_SOURCE = "pgm/pgmio/pgmio_f2p_cvp";

constexpr uint32_t NPCF_BLOCK_MAX = 96;
constexpr uint32_t NPCF_BLOCK_OPTION_BITS = 33;
constexpr uint32_t FBGEN_EARLY_IO_RELEASE = 128;
constexpr PGMIO_PCF_OPTIONS_ENUM CVP_OPTION = static_cast<PGMIO_PCF_OPTIONS_ENUM>(107);

PGMIO_BIT_VECTOR* padding_words(uint32_t words)
{
    return new PGMIO_BIT_VECTOR(words * 32, true, PGMIO_PADDING_FRAME);
}

}  // namespace

// Both output lists must arrive empty. They receive newly allocated vectors as raw pointers that
// nothing here deletes, so the caller has to free them; the vectors of the source list stay with
// their owner.
void PGMIO_F2P::extract_cvp_bitstream(PGMIO_CCF* ccf, PGM_CHAIN_ELEMENT* element, PGMIO_BV_LIST source,
                                      PGMIO_BV_LIST& cvp_periph_bitstream, PGMIO_BV_LIST& cvp_core_bitstream)
{
    PGMIO_CHECK(CVP_SOURCE, cvp_periph_bitstream.size() == 0, "cvp_periph_bitstream.size() == 0");
    PGMIO_CHECK(CVP_SOURCE, cvp_core_bitstream.size() == 0, "cvp_core_bitstream.size() == 0");
    PGMIO_CHECK(CVP_SOURCE, element != nullptr && element->get_device() != nullptr,
                "first_element_in_chain->get_device() != NULL");
    const DIZ_IVOICE* device = element->get_device();
    const PGMDEV_DEVICE_INFO empty_info;
    // A device without an info record falls back to a default-constructed one, so the padding and
    // start-block lookups below need no null test.
    const PGMDEV_DEVICE_INFO& info = device->get_info() ? *device->get_info() : empty_info;

    const bool create_cvp = cfg_is_on("PGMIO_CREATE_CVP_FILES", false);
    const bool hps = (ccf != nullptr && ccf->get_create_hps_iocsr_file()) || cfg_is_on("PGMIO_CREATE_HPS_IOCSR", false);
    const uint32_t post_default = hps ? info.hps_post_iocsr_padding_cbws : info.cvp_post_iocsr_padding_cbws;
    // Compression is tested first: an element that is both compressed and encrypted takes the
    // compressed padding, not the encrypted one.
    const uint32_t pre_default = element->compress_bitstream()  ? info.cvp_pre_cmp_core_padding_cbws
                                 : element->encrypt_bitstream() ? info.cvp_pre_enc_core_padding_cbws
                                                                : info.cvp_pre_core_padding_cbws;
    const int post = cfg_get_int_value("CVP_POST_IOCSR_IOCSR_PADDING_CBWS", int(post_default));
    const int pre = cfg_get_int_value("CVP_PRE_CORE_IOCSR_PADDING_CBWS", int(pre_default));
    // A negative setting would make a padding of billions of words.
    PGMIO_CHECK(CVP_SOURCE, post >= 0 && pre >= 0, "padding_cbws >= 0");

    cvp_periph_bitstream.push_back(padding_words(uint32_t(post)));
    const uint32_t core_start = hps ? info.fbgen_hps_core_start_block : info.fbgen_cvp_core_start_block;

    PGMIO_CHECK(CVP_SOURCE, !element->get_user_display_name().empty(),
                "!first_element_in_chain->get_user_display_name().empty()");
    PGMIO_F2P builder(device, element->get_user_display_name());
    // Edits an option frame in place, so it must be given the copy, not the source vector. The
    // option must be exactly one bit wide, which the n_bits checks confirm after each write.
    auto mark = [&](PGMIO_BIT_VECTOR* frame) {
        uint32_t n_bits = 0;
        if (element->get_cvp_pcie_enabled_flag() || create_cvp) {
            const uint8_t zero = 0;
            const bool status = builder.modify_option_frame(frame, CVP_OPTION, &zero, 1, &n_bits);
            PGMIO_CHECK(CVP_SOURCE, n_bits == 1, "n_bits == 1");
            PGMIO_CHECK(CVP_SOURCE, status, "cvp_status");
        }
        // Acts when the early-release bit reads zero: the message is posted first, then the bit is
        // written as 1 unless OB_DATA_HPS_IO_RELEASE_EN is off. Switching off
        // UPDATE_OB_DATA_HPS_IO_RELEASE_EN leaves the message but skips the write.
        if (hps && builder.get_fbgen_option_data(frame, FBGEN_EARLY_IO_RELEASE) == 0) {
            std::unique_ptr<MSG_W> msg(pgmio_msg_hps_iocsr_early_io_release_option_not_set(
                element->get_path().fullpath(), device->get_name()));
            if (msg) msg->post();
            if (cfg_is_on("UPDATE_OB_DATA_HPS_IO_RELEASE_EN", true)) {
                const uint8_t value = cfg_is_on("OB_DATA_HPS_IO_RELEASE_EN", true) ? 1 : 0;
                const bool status =
                    builder.modify_fbgen_option_frame(frame, FBGEN_EARLY_IO_RELEASE, &value, 1, &n_bits);
                PGMIO_CHECK(CVP_SOURCE, n_bits == 1, "n_bits == 1");
                PGMIO_CHECK(CVP_SOURCE, status, "hps_status");
            }
        }
    };

    if (device->get_fbgen_flow()) {
        PGMIO_CHECK(CVP_SOURCE, core_start < NPCF_BLOCK_MAX, "npcf_core_start_block < DWORD(NPCF_BLOCK_MAX)");
        // The source runs back to front as well, so core blocks come first. With block types 50,
        // core_start, 33, 12 the first two go to the core and the last two to the periphery.
        bool in_periphery = false;
        for (const PGMIO_BIT_VECTOR* bv : source) {
            PGMIO_CHECK(CVP_SOURCE, bv->get_fbgen_block_type() < NPCF_BLOCK_MAX, "fbgen_type < NPCF_BLOCK_MAX");
            auto* copy = new PGMIO_BIT_VECTOR(*bv);
            if (in_periphery) {
                cvp_periph_bitstream.push_back(copy);
                if (copy->get_fbgen_block_type() == NPCF_BLOCK_OPTION_BITS) mark(copy);
            } else {
                cvp_core_bitstream.push_back(copy);
                if (copy->get_fbgen_block_type() == NPCF_BLOCK_OPTION_BITS) mark(copy);
                // The flag is set after the push, so the start block itself still belongs to the
                // core; testing it before the push would move that block into the periphery.
                if (copy->get_fbgen_block_type() == core_start) in_periphery = true;
            }
        }
    } else {
        for (const PGMIO_BIT_VECTOR* bv : source) {
            auto* copy = new PGMIO_BIT_VECTOR(*bv);
            // Without block types the frame type alone decides, whatever the order: option and CFF
            // frames are periphery, the rest is core.
            if (copy->get_type() == PGMIO_OPTION_FRAME) {
                cvp_periph_bitstream.push_back(copy);
                mark(copy);
            } else if (copy->get_type() == PGMIO_CFF_FRAME) {
                cvp_periph_bitstream.push_back(copy);
            } else {
                cvp_core_bitstream.push_back(copy);
            }
        }
    }

    if (cfg_is_on("UPDATE_OB_DATA_POF_LENGTH", true)) {
        PGMIO_F2P counter(device, element->get_user_display_name());
        counter.set_pgm_mode(ccf != nullptr ? ccf->get_passive_prog_mode() : PGMIO_CONFIG_PS);
        counter.update_bitstream_count(element, cvp_periph_bitstream, element, ccf, true);
    }

    const bool in_process = element->encrypt_bitstream() && !element->get_external_encrption();
    if (!in_process) {
        cvp_core_bitstream.push_back(padding_words(uint32_t(pre)));
        return;
    }
    // The IV segment: random words, the IV halves swapped, two random bytes
    // and their CRC with the IV, 32 random bytes, then ones.
    const uint32_t n_bytes = (uint32_t(pre) + 12) * 4;
    // For a 128-bit IV this is 8 bytes in two halves of 4: bytes 4 to 7 of the element's IV are
    // written first, then bytes 0 to 3.
    const uint32_t n_iv_bytes = element->get_n_iv_bits() / 16;
    const uint32_t half = element->get_n_iv_bits() / 32;
    const uint32_t lead = (uint32_t(pre) + 1) * 4;
    PGMIO_CHECK(CVP_SOURCE, lead + n_iv_bytes + 36 <= n_bytes, "iv_segment_fits");
    PGMIO_CHECK(CVP_SOURCE, element->get_iv() != nullptr, "element->get_iv() != NULL");
    auto* segment = new PGMIO_BIT_VECTOR(n_bytes * 8, true, PGMIO_PADDING_FRAME);
    uint8_t* d = segment->get_base_address();
    gen_random_data(d, lead * 8);
    uint8_t* iv_part = d + lead;
    std::memcpy(iv_part, element->get_iv() + half, half);
    std::memcpy(iv_part + half, element->get_iv(), half);
    gen_random_data(iv_part + n_iv_bytes, 16);
    // The CRC covers the swapped IV and the two random bytes, so both must be in place before it
    // is computed. It is stored low byte first.
    const uint32_t crc = builder.calculate_crc(iv_part, 0, (n_iv_bytes + 2) * 8, PGMIO_CRC_FRAME);
    iv_part[n_iv_bytes + 2] = uint8_t(crc);
    iv_part[n_iv_bytes + 3] = uint8_t(crc >> 8);
    gen_random_data(iv_part + n_iv_bytes + 4, 32 * 8);
    cvp_core_bitstream.push_back(segment);
}
