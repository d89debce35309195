// Standard bitstream compression: the configuration data of an element's
// list becomes one vector for the device's decompression FIFO; header and
// tail vectors stay as they are.
#include <cstring>
#include <memory>

#include "core_messages.h"
#include "core_settings.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_bitstream_internal.h"
#include "pgmio_device_export.h"
#include "pgmio_dfifo_compress.h"
#include "pgmio_f2p_export.h"
#include "pgmio_msg.h"
#include "pgmio_support.h"
#include "prog_devices.h"

namespace {

// Replaces the compressible stretch of a vector list with one compressed vector. The list is split
// into head, body and tail, by vector type in the legacy flow and by start and end block type
// otherwise; only the body is stitched, trimmed and sent through the FIFO compressor. The caller's
// list stays unchanged until the new vector and the copies of head and tail exist, then it is
// emptied and refilled in that order. Broken preconditions go to PGMIO_CHECK, so the return value
// carries no failure.
const char* const CMP_SOURCE = "pgm/pgmio/pgmio_f2p_compress";

// Exclusive upper bound: block types 2 to 95 are accepted.
constexpr uint32_t NPCF_BLOCK_MAX = 96;
constexpr uint32_t NPCF_BLOCK_CRAM = 37;

}  // namespace

bool PGMIO_F2P::compress_bitstream(bool& not_compressed, PGMIO_BV_LIST& list, const DIZ_IVOICE* device,
                                   bool align_to_word_default, PGMIO_CONFIG_SCHEME scheme, bool use_legacy_flow)
{
    PGMIO_CHECK(CMP_SOURCE, device != nullptr, "device != NULL");
    const PGMDEV_DEVICE_INFO empty_info;
    const PGMDEV_DEVICE_INFO& info = device->get_info() ? *device->get_info() : empty_info;
    const uint32_t end_padding = info.cmp_end_padding_alignement;
    // The output length is divided by this value further down, so zero has to stop here. A device
    // without info arrives with the value of the default-built info.
    PGMIO_CHECK(CMP_SOURCE, end_padding > 0, "END_CMP_PADDING > 0");
    const int family = device->get_user_family_type();

    // Head, body and tail.
    std::vector<PGMIO_BIT_VECTOR*> head, body, tail;
    if (!device->get_fbgen_flow() || use_legacy_flow) {
        // Stays true only for the unbroken run of header vectors at the front. The first other
        // vector clears it for good, so option, CFF, core, option gives two head and two body
        // vectors; the tail stays empty in this flow.
        bool header_ok = true;
        for (PGMIO_BIT_VECTOR* bv : list) {
            const PGMIO_BIT_VECTOR_TYPE type = bv->get_type();
            bool header;
            if (pgmio_bs_compress_option_head(family))
                header = type == PGMIO_OPTION_FRAME || type == PGMIO_CFF_FRAME;
            else if (pgmio_bs_compress_cbi_head(family))
                header = type == PGMIO_CBI_OPTION_FRAME;
            else if (family == 15 || family == 50) {
                PGMIO_CHECK(CMP_SOURCE, use_legacy_flow, "use_legacy_flow");
                header = false;
            } else
                pgmio_internal_error("Device doesn't support compression", CMP_SOURCE, __LINE__);
            header_ok = header_ok && header;
            (header_ok ? head : body).push_back(bv);
        }
    } else {
        // Both switches are one-way. The start and end blocks themselves belong to the body, and
        // one block may be both; an end type seen before the start stays in the head, and
        // everything after the end goes to the tail.
        bool on = false, off = false;
        for (PGMIO_BIT_VECTOR* bv : list) {
            const uint32_t type = bv->get_fbgen_block_type();
            PGMIO_CHECK(CMP_SOURCE, type >= 2 && type < NPCF_BLOCK_MAX,
                        "fbgen_type != NPCF_BLOCK_INVALID && fbgen_type != NPCF_BLOCK_UNDEFINED && "
                        "fbgen_type < NPCF_BLOCK_MAX");
            if (!on && type == info.cmp_fbgen_start_block) on = true;
            if (!on) {
                head.push_back(bv);
            } else if (!off) {
                body.push_back(bv);
                if (type == info.cmp_fbgen_end_block) off = true;
            } else {
                tail.push_back(bv);
            }
        }
        PGMIO_CHECK(CMP_SOURCE, on, "fbgen_turn_on_cmp");
        PGMIO_CHECK(CMP_SOURCE, off, "fbgen_turn_off_cmp");
    }
    // A list of nothing but headers ends here, and so does an empty one in the legacy flow, before
    // list.back() is read.
    PGMIO_CHECK(CMP_SOURCE, !body.empty(), "!compress_list.empty()");

    const int adjustment = cfg_get_int_value("PGMIO_COMPRESSED_POSTAMBLE_BYTE_ADJUSTMENT", 0);
    std::unique_ptr<PGMIO_BIT_VECTOR> postamble;
    PGMIO_BV_LIST join(body.begin(), body.end());
    // A positive adjustment lengthens the input by that many filler bytes; a negative one cuts
    // bytes off below. The join list only borrows the postamble, which must therefore outlive the
    // stitching.
    if (adjustment > 0) {
        postamble = std::make_unique<PGMIO_BIT_VECTOR>(uint32_t(8 * adjustment), true, PGMIO_GENERAL_BV_FRAME);
        join.push_back(postamble.get());
    }

    bool word = cfg_is_on("PGMIO_ALIGN_CMP_DATA_TO_WORD", align_to_word_default);
    bool dword = cfg_is_on("PGMIO_ALIGN_CMP_DATA_TO_DWORD", false);
    bool qword = cfg_is_on("PGMIO_ALIGN_CMP_DATA_TO_QDWORD", false);
    if (!word && pgmio_bs_in_list(family, {8, 9, 19, 61}) && pgmio_bs_in_list(scheme, {0, 6, 10, 11, 12})) dword = true;
    if (pgmio_bs_in_list(family, {6, 59, 60})) qword = true;
    // Word wins over dword, and dword over qword. Family 8 with scheme 6 and no word switch gets
    // 32 with the alignment switch on; family 6 with no other switch gets 80 with it off.
    const uint32_t alignment = word ? 16 : dword ? 32 : qword ? 80 : 0;
    const bool align = word || dword;

    std::unique_ptr<PGMIO_BIT_VECTOR> joined(PGMIO_BIT_VECTOR::byte_stitch(join, false));
    // Signed 64-bit arithmetic lets an oversized cut go negative and be caught by the check. With
    // 1000 joined bits, 24 padding bits and an adjustment of -2, 1000 - 24 - 16 = 960 bits remain.
    int64_t n_bits = int64_t(joined->get_bit_size()) - list.back()->get_padding();
    if (adjustment < 0) n_bits -= 8 * int64_t(-adjustment);
    PGMIO_CHECK(CMP_SOURCE, n_bits > 0, "image_bits > 0");
    PGMIO_BITFIELD image("Programmer", uint64_t(n_bits), false);
    std::memcpy(image.get_base_address(), joined->get_base_address(), size_t((n_bits + 7) / 8));
    joined.reset();

    // The FIFO compressor takes the group alignment (0 for the plain groups),
    // then the alignment switch in its compress-early place, the last-word
    // switch on and its no-overflow switch off.
    PGMIO_BITFIELD* result = nullptr;
    uint32_t n_valid_last = 0;
    pgmio_compress_for_decompression_fifo(&image, 0, &result, &n_valid_last, 4, alignment, align, true, false);
    PGMIO_CHECK(CMP_SOURCE, result != nullptr, "cmp_bitfield != NULL");
    const std::unique_ptr<PGMIO_BITFIELD> compressed(result);
    PGMIO_CHECK(CMP_SOURCE, compressed->get_bit_size() <= 0xFFFFFFFFull, "cmp_bit_size <= 0xFFFFFFFF");
    const uint32_t n_out_bits = static_cast<uint32_t>(compressed->get_bit_size());
    // Equal size counts as not compressed. The flag is only ever raised here, so the caller must
    // pass it in as false.
    if (n_out_bits == uint64_t(n_bits)) not_compressed = true;

    // Rounds up to a whole padding unit: 100 bits with a unit of 32 give 128, of which 28 are
    // padding. The vector is created with the pad value, so the bits behind the copied data
    // already hold it.
    const uint32_t length = (n_out_bits + end_padding - 1) / end_padding * end_padding;
    auto vector = std::make_unique<PGMIO_BIT_VECTOR>(length, info.cmp_end_pad_with_one, PGMIO_CORE_FRAME);
    PGMIO_BIT_VECTOR::bit_copy(compressed->get_base_address(), 0, vector->get_base_address(), 0, n_out_bits);
    const bool flag = !not_compressed;
    vector->set_encrypted_compressed(flag);
    vector->set_dev_cfg_encrypted_compressed(flag);
    vector->set_compressed_only(flag);
    vector->set_dev_cfg_compressed_only(flag);
    vector->set_fbgen_block_type(NPCF_BLOCK_CRAM);
    vector->set_n_valid_last_cmp_bits(flag ? n_valid_last : 0);
    vector->set_padding(length - n_out_bits);

    // The originals are deleted with the list just below, so head and tail must be switched to
    // copies first; the reference in the loop writes each new pointer back into its part.
    for (std::vector<PGMIO_BIT_VECTOR*>* part : {&head, &tail}) {
        for (PGMIO_BIT_VECTOR*& bv : *part) {
            auto* copy = new PGMIO_BIT_VECTOR(*bv);
            copy->set_dev_cfg_encrypted_compressed(true);
            copy->set_dev_cfg_compressed_only(true);
            bv = copy;
        }
    }
    for (PGMIO_BIT_VECTOR* bv : list) delete bv;
    list.clear();
    list.insert(list.end(), head.begin(), head.end());
    list.push_back(vector.release());
    list.insert(list.end(), tail.begin(), tail.end());
    return true;
}
