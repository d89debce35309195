// The POF-family writer: one packet-container file from a programming
// image, in the order of the device's tag list for the file kind.
#include "pgmio_pofio_export.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <deque>
#include <vector>

#include "core_fileio.h"
#include "core_settings.h"
#include "core_templates.h"
#include "core_version.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_export.h"
#include "pgmio_msg.h"
#include "pgmio_packet_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_pof_internal.h"
#include "pgmio_pr_mask_data_sys.h"
#include "pgmio_side_files_export.h"

namespace {

constexpr uint32_t KRDS_USER_FAMILY = 10;
// Tested by has_asc_mode_flag(). When the bit is set on a device's first record,
// ignores_asc_info() answers false even with the PGM_IGNORE_KRDS_ASC_INFO setting on.
constexpr uint32_t ASC_INFO_MODE_FLAG = 0x1000;

// The record list is looked up under the lower-cased pcf name. A device without pcf info or
// without a list fails a check here, but an empty list passes, so callers must test for that
// before they index it.
const PGMIO_PCF_FILE_INFO_LIST* records_of(const DIZ_IVOICE* device)
{
    PGMIO_CHECK(PGMIO_POF_SOURCE, device->get_pcf_info() != NULL);
    const PGMIO_PCF_FILE_INFO_LIST* tree_list =
        device->get_pcf_info()->get_pcf_file_info(pgmio_lower(device->get_pcf()));
    PGMIO_CHECK(PGMIO_POF_SOURCE, tree_list != NULL);
    return tree_list;
}

// An empty list gives null instead of an out-of-range read. option_bits() checks for that null,
// while has_asc_mode_flag() takes it to mean that the flag is not set.
const PGMIO_PCF_FILE_INFO* first_record(const DIZ_IVOICE* device)
{
    const PGMIO_PCF_FILE_INFO_LIST* list = records_of(device);
    return list->empty() ? nullptr : (*list)[0];
}

// Whether the device's first record carries the ASC mode flag.
bool has_asc_mode_flag(const DIZ_IVOICE* device)
{
    // The pcf info is tested before first_record() is called, because records_of() treats its
    // absence as a broken invariant. For this question, a device without pcf info simply has no
    // flag.
    const PGMIO_PCF_FILE_INFO* record = device->get_pcf_info() != nullptr ? first_record(device) : nullptr;
    return record != nullptr && record->get_asc_info() != nullptr &&
           (record->get_asc_info()->m_asc_info & ASC_INFO_MODE_FLAG) != 0;
}

// Decides two things: whether omitted() drops ASC_MODE_INFO for the target device, and whether the
// JIC_SCHEME packet of a flash device has the short form. A null device gives false, so a flash
// name the index does not find gets the long form.
bool ignores_asc_info(const DIZ_IVOICE* device)
{
    return device != nullptr && uint32_t(device->get_user_family_type()) == KRDS_USER_FAMILY &&
           cfg_is_on("PGM_IGNORE_KRDS_ASC_INFO") && !has_asc_mode_flag(device);
}

// The buffer of a PR mask tag, null when the mask lacks it.
const PGMIO_MASK_BYTES* pr_buffer(const PGMIO_PR_MASK& mask, uint16_t tag)
{
    // A tag that pgmio_is_optional_pr_mask_tag() accepts but this switch does not list comes back
    // null, and omitted() then drops its packet without any message. A new optional mask tag
    // therefore needs a case here as well as in write_packet().
    switch (tag) {
        case PGMIO_PTAG_PR_RAM_POWERDOWN_HIGH:
            return mask.get_ram_powerdown_high_buffer_ptr();
        case PGMIO_PTAG_PR_FREEZE_RAM_HIGH:
            return mask.get_freeze_ram_high_buffer_ptr();
        case PGMIO_PTAG_PR_INITIALIZED_BLOCK_RAM:
            return mask.get_initialized_block_ram_ptr();
        case PGMIO_PTAG_PR_ERAM_MASK:
            return mask.get_eram_mask_buffer_ptr();
        case PGMIO_PTAG_PR_LUTRAM_HIGH:
            return mask.get_lutram_high_buffer_ptr();
        case PGMIO_PTAG_PR_LUTRAM_PREV_HIGH:
            return mask.get_lutram_prev_high_buffer_ptr();
        case PGMIO_PTAG_PR_RE_BIDIR_HIGH:
            return mask.get_bidir_high_buffer_ptr();
        case PGMIO_PTAG_PR_RE_BIDIR_LOW:
            return mask.get_bidir_low_buffer_ptr();
        default:
            return nullptr;
    }
}

// The inputs of one write.
struct POF_WRITE {
    // The pointers in this struct are borrowed. write_pof() fills them from its arguments and from
    // device lookups, and nothing here frees them, so the caller's objects must outlive the write.
    const PGMIO_BITFIELD* image = nullptr;
    const DIZ_IVOICE* device = nullptr;
    // Chosen by m_pcf_tree_index. write_cram() compares the image size with this record, whereas
    // the option register size comes from the first record below.
    const PGMIO_PCF_FILE_INFO* record = nullptr;  // the context's record of the device
    const PGMIO_PCF_FILE_INFO* first = nullptr;   // the device's first record
    std::string device_name;
    std::string kind;  // kind text as given by the context
    // May be null, in which case omitted() drops the sensitivity map packet. The PR mask and
    // region mask may be null too, but only while the tag list has no tag that needs them;
    // otherwise a check fails.
    const PGMIO_SENSITIVITY_MAP* sensitivity = nullptr;
    const PGMIO_PR_MASK* pr_mask = nullptr;
    const PGMIO_REGION_MASK* region = nullptr;
    // When set, write_cram() takes both the bytes and the size from the image's secondary
    // bitfield. The flags still come from the main image.
    bool secondary_source = false;
    uint32_t asc_mode_info = 0;
    // The JTAG_USER packet accepts 1 or 4 here. Zero fails a check and other sizes raise an
    // internal error.
    uint32_t jtag_user_code_bytes = 0;
    // Number of CRAM_DATA packets begun so far, which tells write_cram() which slice comes next.
    // It has to start at 0 for each file, and it is why the struct is passed there as non-const.
    unsigned cram_index = 0;
};

// Whether a listed tag is left out of the file (the packet count leaves it
// out too).
bool omitted(const POF_WRITE& w, uint16_t tag)
{
    // Asked twice for each tag, once while write_pof() counts packets and once while it writes
    // them. Both answers must agree, or the count in the file header would not match the packets
    // that follow, so nothing this function reads may change between the two passes.
    const PGMIO_BITFIELD& image = *w.image;
    switch (tag) {
        case PGMIO_PTAG_CREATOR_ID:
            return cfg_is_on("pgmio_test_skip_pof_creator_id");
        case PGMIO_PTAG_POFID:
            // Only an id of exactly 1 leaves the packet out. An id of 0 is still written.
            return image.get_pof_id() == 1;
        case PGMIO_PTAG_CLAMP_STRING: {
            // One entry without a 'Z' is enough to write the whole list, including the entries
            // that do have one. For example, "a=Z" and "b=1" together give a packet, while "a=Z"
            // alone gives none.
            const std::vector<std::string>& clamps = *image.get_clamp_vector();
            return clamps.empty() || std::all_of(clamps.begin(), clamps.end(),
                                                 [](const std::string& c) { return c.find('Z') != std::string::npos; });
        }
        case PGMIO_PTAG_SLD_DATA:
            return image.get_sld_tag_size() == 0;
        case PGMIO_PTAG_DEBUG_FILES:
            return image.get_debug_files_size() == 0;
        case PGMIO_PTAG_ICB_INFO:
            return image.get_icb_data_bit_size() == 0;
        case PGMIO_PTAG_SENSITIVITY_MAP:
            return w.sensitivity == nullptr;
        case PGMIO_PTAG_PRPOF_ID:
            // All bits set stands for no id here, so 0 counts as a real id and is written.
            return image.get_prpof_id() == 0xFFFFFFFFu;
        case PGMIO_PTAG_PRPOF_ID_LIST:
            return image.get_prpof_id_data().empty();
        case PGMIO_PTAG_ASC_MODE_INFO:
            return ignores_asc_info(w.device);
        default:
            // Only optional mask tags are looked up here. PR_MASK and PR_FREEZE_HIGH have their
            // own handling in write_packet(), which checks the mask itself.
            if (pgmio_is_optional_pr_mask_tag(tag)) {
                PGMIO_CHECK(PGMIO_POF_SOURCE, w.pr_mask != NULL);
                return pr_buffer(*w.pr_mask, tag) == nullptr;
            }
            // Every other tag counts as present, so write_packet() must be able to write it; a tag
            // it does not know ends in its internal error.
            return false;
    }
}

// The payload size is derived from n_bits through head.n_bytes(), so data must point to at least
// that many bytes. No buffer length is passed in to check against.
void write_data_packet(PGMIO_CRC16_STREAM& s, uint16_t tag, uint32_t address, uint16_t aux, uint32_t n_bits,
                       uint16_t flags, const uint8_t* data)
{
    PGMIO_PACKET_DATA_HEAD head;
    head.address = address;
    head.aux = aux;
    head.n_bits = n_bits;
    head.flags = flags;
    // The length covers the data head and the payload, but not the six bytes of the tag and the
    // length field themselves.
    s.write_u16(tag).write_u32(static_cast<uint32_t>(PGMIO_PACKET_DATA_HEAD_SIZE + head.n_bytes()));
    pgmio_write_data_head(s, head);
    s.write(data, static_cast<size_t>(head.n_bytes()));
}

// For payloads without a data head: the length field is just n, counted in bytes and not in bits.
void write_raw_packet(PGMIO_CRC16_STREAM& s, uint16_t tag, const void* data, uint32_t n)
{
    s.write_u16(tag).write_u32(n).write(data, n);
}

void write_u32_packet(PGMIO_CRC16_STREAM& s, uint16_t tag, uint32_t value)
{
    s.write_u16(tag).write_u32(4).write_u32(value);
}

// The option-register size of the device's first record, in bits.
uint32_t option_bits(const POF_WRITE& w)
{
    // The size is taken from the first record even when the write uses another one. It must be a
    // multiple of 8 because the callers divide it by 8 or by 4 to get byte counts.
    PGMIO_CHECK(PGMIO_POF_SOURCE, w.first != NULL);
    const uint32_t length = w.first->get_n_options_bits();
    PGMIO_CHECK(PGMIO_POF_SOURCE, (length % 8) == 0);
    return length;
}

// The register bytes or the shadow bytes, n of them (zeros where the image
// holds none).
std::vector<uint8_t> option_bytes(const PGMIO_BITFIELD& image, uint32_t n, bool shadow)
{
    // The copy reads n bytes without knowing how long the source is. Both callers therefore first
    // check that the image's option register has the same number of whole bytes as n.
    const uint8_t* source = shadow ? image.get_option_reg_shadow_base_address() : image.get_option_reg_base_address();
    std::vector<uint8_t> bytes(n, 0);
    if (source != nullptr) std::copy(source, source + n, bytes.begin());
    return bytes;
}

// Writes one packet per call. The flags and aux value are built afresh each time from the same
// image, so all slices of a large image carry the same ones.
void write_cram(POF_WRITE& w, PGMIO_CRC16_STREAM& s)
{
    const PGMIO_BITFIELD& image = *w.image;
    uint16_t flags = PGMIO_DATA_FLAG_VALID;
    uint16_t aux = 0;
    if (image.is_remote_update()) {
        pgmio_debug_print(2, "remote update enabled");
        flags |= PGMIO_CRAM_FLAG_REMOTE_UPDATE;
    }
    if (image.is_local_update()) {
        pgmio_debug_print(2, "local update enabled");
        flags |= PGMIO_CRAM_FLAG_LOCAL_UPDATE;
    }
    if (image.is_upd_page_data_only()) {
        pgmio_debug_print(2, "update only data");
        flags |= PGMIO_CRAM_FLAG_UPD_PAGE_ONLY;
        // Moves bits 13 to 28 of the option register into the 16-bit aux field; a register of
        // 0x0001E000 gives 0x000F. Other families, and images that are not page data only, keep
        // aux at 0.
        if (uint32_t(w.device->get_user_family_type()) == 69) aux = static_cast<uint16_t>(image.get_option_reg() >> 13);
    }
    if (image.get_pfl_flag()) {
        pgmio_debug_print(2, "PFL IP present");
        flags |= PGMIO_CRAM_FLAG_PFL;
    }
    if (image.get_sfl_flag()) {
        pgmio_debug_print(2, "SFL IP present");
        flags |= PGMIO_CRAM_FLAG_SFL;
        // The version goes into the top four bits of the flag word, so version 2 adds 0x2000. The
        // cast back to 16 bits leaves room for values 0 to 15 only.
        flags = static_cast<uint16_t>(flags | (uint32_t(image.get_first_sfl_instance_version()) << 12));
    }
    if (image.get_qpfl_flag()) {
        pgmio_debug_print(2, "QPFL IP present");
        flags |= PGMIO_CRAM_FLAG_QPFL;
    }
    if (image.get_pr_regions_vertical_overlap()) {
        pgmio_debug_print(2, "Detected PR regions vertically overlapped");
        flags |= PGMIO_CRAM_FLAG_PR_VERTICAL_OVERLAP;
    }

    const uint8_t* data = image.get_base_address();
    uint64_t n_bits = image.get_qword_bit_size();
    // Pointer and size have to be switched together, since the slice check below relies on the
    // size describing this very buffer.
    if (w.secondary_source) {
        const PGMIO_SEC_BITFIELD* sec = image.get_sec_bitfield();
        PGMIO_CHECK(PGMIO_POF_SOURCE, sec != NULL);
        data = sec->get_base_address();
        n_bits = sec->get_qword_bit_size();
    }
    // The index advances on every call, so the k-th CRAM_DATA entry of the tag list gets slice k,
    // counted from 0.
    const unsigned k = w.cram_index++;
    // An image that fits in one packet must have exactly the bit count of the chosen device
    // record; a different size is an internal error. Larger images skip that comparison and rely
    // on the slice check below.
    if (n_bits <= PGMIO_CRAM_PACKET_MAX_BITS) {
        if (n_bits != w.record->get_device_bit_count(true))
            pgmio_internal_error("pcf size do not match with bitfield", PGMIO_POF_SOURCE, __LINE__);
        write_data_packet(s, PGMIO_PTAG_CRAM_DATA, 0, aux, static_cast<uint32_t>(n_bits), flags, data);
        return;
    }
    // A large image goes out in packets of 2^31 bits; the tag list holds
    // one CRAM_DATA entry per packet.
    const uint64_t offset = uint64_t(k) * PGMIO_CRAM_PACKET_MAX_BYTES;
    // Each slice is full-sized, so slice k needs an image of at least (k + 1) * 2^28 bytes; slice
    // 1 starts at byte 268435456 and needs 536870912 bytes in all. The offset is computed in 64
    // bits because slice 16 already starts at 2^32. Every slice carries address 0, so only the
    // packet order tells where it belongs.
    PGMIO_CHECK(PGMIO_POF_SOURCE, offset + PGMIO_CRAM_PACKET_MAX_BYTES <= (n_bits + 7) / 8);
    write_data_packet(s, PGMIO_PTAG_CRAM_DATA, 0, aux, static_cast<uint32_t>(PGMIO_CRAM_PACKET_MAX_BITS), flags,
                      data + offset);
}

// FLASH_LOGICAL_ADDR_DATA, with the optional remote-update bit flip applied
// to the written bytes only.
void write_flash_data(const POF_WRITE& w, PGMIO_CRC16_STREAM& s)
{
    // The payload comes from the secondary bitfield, not from the main image. The steps of
    // write_data_packet() are repeated here because the payload may have to go out in three
    // pieces.
    const PGMIO_SEC_BITFIELD* sec_bit = w.image->get_sec_bitfield();
    PGMIO_CHECK(PGMIO_POF_SOURCE, sec_bit != NULL);
    const uint64_t n_bits = sec_bit->get_qword_bit_size();
    // The data head holds a 32-bit bit count.
    PGMIO_CHECK(PGMIO_POF_SOURCE, n_bits <= 0xFFFFFFFFull);
    const uint64_t n_bytes = sec_bit->get_byte_size();
    const uint8_t* data = sec_bit->get_base_address();

    bool flip = false;
    uint64_t flip_byte = 0;
    uint8_t flip_mask = 0;
    if (cfg_is_on("PGMIO_HACK_JIC_FOR_RU")) {
        // The byte location passes through uint32_t, so a negative setting becomes at least 2^31.
        // That lies beyond the 2^29 bytes a 32-bit bit count can describe, and the flip then does
        // not take place.
        const int byte_location = cfg_get_int_value("PGMIO_HACK_JIC_FOR_RU_BYTE_LOCATION", 0);
        // The double modulo maps any integer to 0 to 7: -1 becomes 7 and gives mask 0x80, while 9
        // becomes 1 and gives mask 0x02. A plain % would leave -1 negative, which is not a valid
        // shift count.
        const int bit_location = cfg_get_int_value("PGMIO_HACK_JIC_FOR_RU_BIT_LOCATION", 0);
        flip_byte = static_cast<uint32_t>(byte_location);
        flip = flip_byte < n_bytes;
        // A negative bit location counts from the top of the byte.
        flip_mask = static_cast<uint8_t>(1u << (((bit_location % 8) + 8) % 8));
    }
    // Only the bit count is set. Address, aux and flags keep the defaults of the head type, unlike
    // in write_data_packet(), where the caller supplies them.
    PGMIO_PACKET_DATA_HEAD head;
    head.n_bits = static_cast<uint32_t>(n_bits);
    s.write_u16(PGMIO_PTAG_FLASH_LOGICAL_ADDR_DATA)
        .write_u32(static_cast<uint32_t>(PGMIO_PACKET_DATA_HEAD_SIZE + head.n_bytes()));
    pgmio_write_data_head(s, head);
    // Caps the write at the byte size the bitfield reports, so its buffer is not read past the
    // end.
    const uint64_t written = std::min<uint64_t>(head.n_bytes(), n_bytes);
    // A flip position at or beyond the written bytes falls back to the plain write. Without this
    // test the length of the last piece below would wrap around, since it is unsigned.
    if (!flip || flip_byte >= written) {
        s.write(data, static_cast<size_t>(written));
    } else {
        // The image keeps its byte; only the file carries the flipped bit.
        s.write(data, static_cast<size_t>(flip_byte));
        // The three pieces add up to the plain length: with 100 bytes and a flip at byte 10 they
        // are 10, 1 and 89 bytes long. If the flip hits the last byte, the third piece is empty.
        // The changed byte goes through the same stream, so the CRC is taken over what the file
        // holds.
        s.write_byte(static_cast<uint8_t>(data[flip_byte] ^ flip_mask));
        s.write(data + flip_byte + 1, static_cast<size_t>(written - flip_byte - 1));
    }
}

void write_named_mask(PGMIO_CRC16_STREAM& s, uint16_t tag, const std::string& name, const PGMIO_MASK_BYTES* bytes,
                      size_t n)
{
    // A buffer shorter than the byte count asked for is written zero-padded
    // instead of being read past its end.
    std::vector<uint8_t> data(n, 0);
    // A null buffer gives n zero bytes, and a buffer longer than n is cut at n. Six bytes with n
    // equal to 8 are written followed by two zeros.
    if (bytes != nullptr) std::copy(bytes->begin(), bytes->begin() + std::min(n, bytes->size()), data.begin());
    pgmio_write_mask_packet(s, tag, name, static_cast<uint32_t>(n), PGMIO_DATA_FLAG_VALID, data.data());
}

// Writes exactly one packet per call, except for OPTIONS, which gives two; the count in
// write_pof() depends on this. It expects that omitted() let the tag through and that
// missing_section() found nothing lacking.
void write_packet(POF_WRITE& w, PGMIO_CRC16_STREAM& s, uint16_t tag)
{
    const PGMIO_BITFIELD& image = *w.image;
    switch (tag) {
        case PGMIO_PTAG_CREATOR_ID:
            pgmio_write_text_packet(
                s, tag, ver_get_pembry_product_name() + " " + image.get_creator() + " " + ver_get_full_version(true));
            break;
        case PGMIO_PTAG_DEVICE_NAME:
            pgmio_write_text_packet(s, tag, w.device_name);
            break;
        case PGMIO_PTAG_COMMENT_TEXT:
            pgmio_write_text_packet(s, tag, image.get_comment());
            break;
        case PGMIO_PTAG_SECURITY_BIT:
            s.write_u16(tag).write_u32(2).write_u16(image.get_security());
            break;
        case PGMIO_PTAG_TERMINATOR:
            // The CRC is emitted by the stream that carried everything before it, so this packet
            // has to be the last one. write_pof() makes sure of that by refusing a tag list that
            // does not end with this tag.
            s.write_u16(tag).write_u32(PGMIO_PACKET_TERMINATOR_LENGTH).write_crc();
            break;
        case PGMIO_PTAG_CRAM_DATA:
            write_cram(w, s);
            break;
        case PGMIO_PTAG_OPTION_REGISTER: {
            // The payload has three shapes. 16 and 32 bits are written as one integer without the
            // shadow; any other size is written as the register bytes followed by the same number
            // of shadow bytes. For 64 bits that is 8 + 8 = 16 bytes, which is the length / 4 in
            // the header.
            const uint32_t length = option_bits(w);
            if (length == 16) {
                s.write_u16(tag).write_u32(2).write_u16(static_cast<uint16_t>(image.get_option_reg()));
            } else if (length == 32) {
                s.write_u16(tag).write_u32(4).write_u32(image.get_option_reg());
            } else {
                PGMIO_CHECK(PGMIO_POF_SOURCE, (image.get_option_reg_bit_size() / 8) == length / 8);
                const std::vector<uint8_t> reg = option_bytes(image, length / 8, false);
                const std::vector<uint8_t> shadow = option_bytes(image, length / 8, true);
                s.write_u16(tag)
                    .write_u32(length / 4)
                    .write(reg.data(), reg.size())
                    .write(shadow.data(), shadow.size());
            }
            break;
        }
        case PGMIO_PTAG_OPTIONS: {
            const uint32_t length = option_bits(w);
            PGMIO_CHECK(PGMIO_POF_SOURCE, (image.get_option_reg_bit_size() / 8) == length / 8);
            // Two packets share this tag: kind 0 holds the register and kind 1 the shadow. The
            // extra byte in the length is the kind itself, so a 64-bit register gives two packets
            // of 9 bytes each.
            for (uint8_t kind : {uint8_t(0), uint8_t(1)}) {
                const std::vector<uint8_t> bytes = option_bytes(image, length / 8, kind == 1);
                s.write_u16(tag).write_u32(length / 8 + 1).write_byte(kind).write(bytes.data(), bytes.size());
            }
            break;
        }
        case PGMIO_PTAG_JTAG_USER: {
            PGMIO_CHECK(PGMIO_POF_SOURCE, w.jtag_user_code_bytes > 0);
            const uint32_t n_bits = w.jtag_user_code_bytes * 8;
            uint8_t value[4] = {0, 0, 0, 0};
            const uint32_t code = image.get_jtag_user_code();
            if (n_bits == 8) {
                value[0] = static_cast<uint8_t>(code);
            } else if (n_bits == 32) {
                // The low byte goes first, whatever the byte order of the host: 0x12345678 is
                // stored as 78 56 34 12. With a one-byte code only the low byte of the value is
                // kept.
                for (int i = 0; i < 4; ++i) value[i] = static_cast<uint8_t>(code >> (8 * i));
            } else {
                pgmio_internal_error("Unsupported JTAG User Code Length", PGMIO_POF_SOURCE, __LINE__);
            }
            // The bit count is stored twice, as the size in the data head and again in the aux
            // field.
            write_data_packet(s, tag, 0, static_cast<uint16_t>(n_bits), n_bits, PGMIO_DATA_FLAG_VALID, value);
            break;
        }
        case PGMIO_PTAG_CFF_DATA:
        case PGMIO_PTAG_UNVM_DATA:
        case PGMIO_PTAG_ERAM_DATA:
        case PGMIO_PTAG_MCU_DATA: {
            uint32_t jedec_bits = 0;
            const uint8_t* data = nullptr;
            if (tag == PGMIO_PTAG_CFF_DATA) {
                jedec_bits = image.get_cff_bit_size();
                data = image.get_cff_base_address();
            } else if (tag == PGMIO_PTAG_UNVM_DATA) {
                jedec_bits = image.get_unvm_bit_size();
                data = image.get_unvm_base_address();
            } else if (tag == PGMIO_PTAG_ERAM_DATA) {
                jedec_bits = image.get_eram_bit_size();
                data = image.get_eram_base_address();
            } else {
                jedec_bits = image.get_mcu_bit_size();
                data = image.get_mcu_base_address();
            }
            // missing_section() tests the same size and pointer before the file is opened, so a
            // lacking section is normally reported to the user there and does not reach these
            // checks.
            PGMIO_CHECK(PGMIO_POF_SOURCE, jedec_bits > 0);
            PGMIO_CHECK(PGMIO_POF_SOURCE, data != NULL);
            write_data_packet(s, tag, 0, 0, jedec_bits, PGMIO_DATA_FLAG_VALID, data);
            break;
        }
        case PGMIO_PTAG_POFID:
            pgmio_debug_print(2, "POFID TAG");
            write_u32_packet(s, tag, image.get_pof_id());
            break;
        case PGMIO_PTAG_CLAMP_STRING: {
            std::string text;
            // Each entry is followed by a semicolon, the last one included, so "a" and "b" become
            // "a;b;".
            for (const std::string& entry : *image.get_clamp_vector()) text += entry + ";";
            pgmio_write_text_packet(s, tag, text);
            break;
        }
        case PGMIO_PTAG_FLASH_OPTIONS: {
            std::string text;
            uint32_t address = 0;
            uint16_t aux = 0;
            const PGMIO_FLASH_MAPPING* mapping = image.get_flash_mapping();
            // A mapping object takes precedence and supplies the address and aux values. Without
            // one, the text kept in the image is written and both values stay 0.
            if (mapping != nullptr) {
                address = mapping->get_option_page_start_address();
                aux = static_cast<uint16_t>(mapping->get_flash_options_value());
                PGMIO_FLASH_MAPPING::format_partition_tag_string(*mapping, text,
                                                                 uint32_t(w.device->get_user_family_type()));
            } else {
                text = image.get_flash_mapping_text();
                const size_t byte_count = text.size();
                PGMIO_CHECK(PGMIO_POF_SOURCE, byte_count > 0);
            }
            // Keeps the byte count below 2^29 so that the count in bits fits the 32-bit field; the
            // largest, 536870911 bytes, gives 4294967288 bits.
            const uint64_t n_bytes = text.size() % (uint64_t(1) << 29);
            const uint64_t jedec_bits = n_bytes * 8;
            PGMIO_CHECK(PGMIO_POF_SOURCE, jedec_bits > 0);
            write_data_packet(s, tag, address, aux, static_cast<uint32_t>(jedec_bits), PGMIO_DATA_FLAG_VALID,
                              reinterpret_cast<const uint8_t*>(text.data()));
            break;
        }
        case PGMIO_PTAG_FLASH_DEVICE_NAME:
            PGMIO_CHECK(PGMIO_POF_SOURCE, image.get_sec_bitfield() != NULL);
            pgmio_write_text_packet(s, tag, image.get_sec_bitfield()->get_device_name());
            break;
        case PGMIO_PTAG_FLASH_LOGICAL_ADDR_DATA:
            write_flash_data(w, s);
            break;
        case PGMIO_PTAG_SLD_DATA: {
            // Zero-sized SLD data never gets here, because omitted() drops the tag, so a null
            // pointer would contradict the size the image reports.
            const char* sld_ptr = image.get_sld_tag_ptr();
            PGMIO_CHECK(PGMIO_POF_SOURCE, sld_ptr != NULL);
            write_raw_packet(s, tag, sld_ptr, image.get_sld_tag_size());
            break;
        }
        case PGMIO_PTAG_JIC_SCHEME: {
            pgmio_debug_print(2, "JIC");
            const PGMIO_SEC_BITFIELD* sec_bit = image.get_sec_bitfield();
            PGMIO_CHECK(PGMIO_POF_SOURCE, sec_bit != NULL);
            const uint32_t word = sec_bit->get_jic_scheme_tag_data();
            // The form depends on the flash device named in the secondary bitfield, not on the
            // device being written. The payload is 4 bytes when ASC info is ignored for that
            // flash, and otherwise 8 bytes with the ASC mode word second.
            const DIZ_IVOICE* flash = DIZ_IVOICE_INDEX::lookup_device(sec_bit->get_device_name());
            if (ignores_asc_info(flash)) {
                write_u32_packet(s, tag, word);
            } else {
                s.write_u16(tag).write_u32(8).write_u32(word).write_u32(w.asc_mode_info);
            }
            break;
        }
        case PGMIO_PTAG_SENSITIVITY_MAP: {
            // The design's first ASD region mask, as the reader takes it back.
            const PGMIO_SENSITIVITY_MAP_DATA* data = w.sensitivity->get_data();
            const std::vector<uint8_t> bytes =
                data != nullptr && data->get_num_regions() > 0 ? data->copy_region_mask(0) : std::vector<uint8_t>();
            write_raw_packet(s, tag, bytes.data(), static_cast<uint32_t>(bytes.size()));
            break;
        }
        case PGMIO_PTAG_PR_MASK: {
            const PGMIO_PR_MASK* pr_mask = w.pr_mask;
            PGMIO_CHECK(PGMIO_POF_SOURCE, pr_mask != NULL);
            const PGMIO_MASK_BYTES* mask = pr_mask->get_mask_buffer_ptr();
            write_named_mask(s, tag, pr_mask->get_name(), mask, mask->size());
            break;
        }
        case PGMIO_PTAG_PR_FREEZE_HIGH: {
            const PGMIO_PR_MASK* pr_mask = w.pr_mask;
            PGMIO_CHECK(PGMIO_POF_SOURCE, pr_mask != NULL);
            // The length is that of the PR mask, not of the freeze buffer. write_named_mask() pads
            // or cuts the buffer to fit, and a null buffer becomes all zeros.
            write_named_mask(s, tag, pr_mask->get_name(), pr_mask->get_freeze_high_buffer_ptr(),
                             pr_mask->get_mask_buffer_ptr()->size());
            break;
        }
        case PGMIO_PTAG_PR_RAM_POWERDOWN_HIGH:
        case PGMIO_PTAG_PR_INITIALIZED_BLOCK_RAM:
        case PGMIO_PTAG_PR_ERAM_MASK:
        case PGMIO_PTAG_PR_LUTRAM_HIGH:
        case PGMIO_PTAG_PR_LUTRAM_PREV_HIGH:
        case PGMIO_PTAG_PR_FREEZE_RAM_HIGH:
        case PGMIO_PTAG_PR_RE_BIDIR_HIGH:
        case PGMIO_PTAG_PR_RE_BIDIR_LOW: {
            const PGMIO_PR_MASK* pr_mask = w.pr_mask;
            PGMIO_CHECK(PGMIO_POF_SOURCE, pr_mask != NULL);
            // The buffer is used below without a null test. This relies on omitted() having
            // dropped the tag when its buffer is null, so this case list and
            // pgmio_is_optional_pr_mask_tag() have to stay in step.
            const PGMIO_MASK_BYTES* buffer = pr_buffer(*pr_mask, tag);
            const uint32_t num_pr_mask_bytes = static_cast<uint32_t>(pr_mask->get_mask_buffer_ptr()->size());
            // Both bidir buffers must be exactly as long as the PR mask. They are checked for this
            // instead of being padded to size.
            if (tag == PGMIO_PTAG_PR_RE_BIDIR_HIGH) {
                const PGMIO_MASK_BYTES* bidir_high_buffer = buffer;
                PGMIO_CHECK(PGMIO_POF_SOURCE, num_pr_mask_bytes == (uint32_t)bidir_high_buffer->size());
            } else if (tag == PGMIO_PTAG_PR_RE_BIDIR_LOW) {
                const PGMIO_MASK_BYTES* bidir_low_buffer = buffer;
                PGMIO_CHECK(PGMIO_POF_SOURCE, num_pr_mask_bytes == (uint32_t)bidir_low_buffer->size());
            }
            // FREEZE_RAM_HIGH is padded or cut to the length of the PR mask, while the other tags
            // of this group are written at their own length.
            const size_t n = tag == PGMIO_PTAG_PR_FREEZE_RAM_HIGH ? num_pr_mask_bytes : buffer->size();
            write_named_mask(s, tag, pr_mask->get_name(), buffer, n);
            break;
        }
        case PGMIO_PTAG_ASC_MODE_INFO:
            write_u32_packet(s, tag, w.asc_mode_info);
            break;
        case PGMIO_PTAG_DEBUG_FILES: {
            const char* debug_files_ptr = image.get_debug_files_ptr();
            PGMIO_CHECK(PGMIO_POF_SOURCE, debug_files_ptr != NULL);
            write_raw_packet(s, tag, debug_files_ptr, image.get_debug_files_size());
            break;
        }
        case PGMIO_PTAG_REGION_MASK:
        case PGMIO_PTAG_REGION_DATA: {
            const PGMIO_REGION_MASK* sp_mask = w.region;
            PGMIO_CHECK(PGMIO_POF_SOURCE, sp_mask != NULL);
            // The two tags differ only in which buffer they take. A null buffer is allowed and
            // gives a named mask of zero bytes.
            const PGMIO_MASK_BYTES* bytes =
                tag == PGMIO_PTAG_REGION_MASK ? sp_mask->get_mask_buffer_ptr() : sp_mask->get_cff_buffer_ptr();
            write_named_mask(s, tag, sp_mask->get_name(), bytes, bytes != nullptr ? bytes->size() : 0);
            break;
        }
        case PGMIO_PTAG_ICD_DEVICE_NAME2: {
            const std::string& name = image.get_icd_device_name();
            const std::string& version = image.get_icd_version();
            // The 6 covers two 16-bit lengths and two closing zero bytes. A name of 3 characters
            // and a version of 2 give 3 + 2 + 6 = 11 bytes, and the inner lengths are 4 and 3
            // because each counts its zero byte.
            s.write_u16(tag).write_u32(static_cast<uint32_t>(name.size() + version.size() + 6));
            s.write_u16(static_cast<uint16_t>(name.size() + 1)).write(name.data(), name.size()).write_byte(0);
            s.write_u16(static_cast<uint16_t>(version.size() + 1)).write(version.data(), version.size()).write_byte(0);
            break;
        }
        case PGMIO_PTAG_PRPOF_ID:
            pgmio_debug_print(2, "Writing PRPOF ID TAG...PRPOF ID is %d", int(image.get_prpof_id()));
            write_u32_packet(s, tag, image.get_prpof_id());
            break;
        case PGMIO_PTAG_PROG_MODE:
            pgmio_debug_print(2, "Writing PROG_MODE TAG...PROG_MODE ID is %d", int(image.get_prog_mode()));
            s.write_u16(tag).write_u32(4).write_s32(static_cast<int32_t>(image.get_prog_mode()));
            break;
        case PGMIO_PTAG_UNVM_AVAILABLE_SIZE:
            pgmio_debug_print(2, "Writing UNVM_AVAILABLE_SIZE TAG...%d", int(image.get_unvm_available_bit_size()));
            write_u32_packet(s, tag, image.get_unvm_available_bit_size());
            break;
        case PGMIO_PTAG_ICB_INFO: {
            const uint8_t* icb_data = image.get_icb_data();
            PGMIO_CHECK(PGMIO_POF_SOURCE, icb_data != NULL);
            write_raw_packet(s, tag, icb_data, image.get_icb_data_bit_size() / 8);
            break;
        }
        case PGMIO_PTAG_PRPOF_ID_LIST: {
            const std::vector<uint32_t>& ids = image.get_prpof_id_data();
            pgmio_debug_print(2, "Writing PRPOF ID LIST TAG... PRPOF IDs are:");
            // Only the debug output works in pairs, and it skips entry 0; the file gets every id.
            // Five ids print as entries (1, 2) and (3, 4) and are written as 20 bytes. The test on
            // i + 1 keeps an unpaired last entry from being read past the end.
            for (size_t i = 1; i + 1 < ids.size(); i += 2) pgmio_debug_print(2, "    0x%X : 0x%X", ids[i], ids[i + 1]);
            s.write_u16(tag).write_u32(static_cast<uint32_t>(4 * ids.size()));
            for (uint32_t id : ids) s.write_u32(id);
            break;
        }
        default:
            pgmio_internal_error("Unsupported Tag", PGMIO_POF_SOURCE, __LINE__);
    }
}

std::string summary_line(const POF_WRITE& w, const std::string& full_path, uint32_t compression_ratio)
{
    const PGMIO_BITFIELD& image = *w.image;
    uint32_t checksum = 0;
    // An image without main data takes its checksum from the secondary bitfield, which must then
    // exist. MSF files are exempt because their line shows no checksum.
    if (image.get_qword_bit_size() > 0) {
        checksum = image.get_checksum(w.device, true, false);
    } else if (w.kind != "MSF" && w.kind != "msf") {
        PGMIO_CHECK(PGMIO_POF_SOURCE, image.get_sec_bitfield() != 0);
        checksum = image.get_sec_bitfield()->get_checksum();
    }
    const std::string kind = pgmio_upper(w.kind);
    // snprintf cuts the line at 1023 characters, so a very long path loses its end in the summary
    // but cannot overrun the buffer.
    char line[1024];
    if (kind == "PSM") {
        std::snprintf(line, sizeof line, "; %s", full_path.c_str());
    } else if (kind == "MSF") {
        // The path is lower-cased first, so the marker is found in any letter case. Such a file
        // gets only its path, without a bitstream ID.
        if (pgmio_lower(full_path).find(".static.msf") != std::string::npos) {
            std::snprintf(line, sizeof line, "; %s", full_path.c_str());
        } else {
            // The id is printed as a signed number, so the value 0xFFFFFFFF that omitted() takes
            // as no id appears as -1.
            std::snprintf(line, sizeof line, "PR bitstream ID = %d ; %s", int(image.get_prpof_id()), full_path.c_str());
        }
    } else if (compression_ratio != 0) {
        std::snprintf(line, sizeof line, "JTAG usercode = 0x%08X,Checksum = 0x%08X,Compression Ratio = %u ; %s",
                      image.get_jtag_user_code(), checksum, compression_ratio, full_path.c_str());
    } else {
        std::snprintf(line, sizeof line, "JTAG usercode = 0x%08X,Checksum = 0x%08X ; %s", image.get_jtag_user_code(),
                      checksum, full_path.c_str());
    }
    return line;
}

}  // namespace

// The name of the section that packet tag needs and the image lacks; null
// when the image holds it (or the tag needs none).
static const char* missing_section(const POF_WRITE& w, uint16_t tag)
{
    // Repeats the conditions that write_packet() checks, but as a question asked before anything
    // is written. When a check on image data is added there, it belongs here too, so that the user
    // gets a message instead of an internal error.
    const PGMIO_BITFIELD& image = *w.image;
    switch (tag) {
        case PGMIO_PTAG_CFF_DATA:
            return image.get_cff_bit_size() == 0 || image.get_cff_base_address() == nullptr ? "CFF data" : nullptr;
        case PGMIO_PTAG_UNVM_DATA:
            return image.get_unvm_bit_size() == 0 || image.get_unvm_base_address() == nullptr ? "user flash data"
                                                                                              : nullptr;
        case PGMIO_PTAG_ERAM_DATA:
            return image.get_eram_bit_size() == 0 || image.get_eram_base_address() == nullptr ? "memory block data"
                                                                                              : nullptr;
        case PGMIO_PTAG_MCU_DATA:
            return image.get_mcu_bit_size() == 0 || image.get_mcu_base_address() == nullptr ? "MCU data" : nullptr;
        case PGMIO_PTAG_FLASH_OPTIONS:
            // Either source is enough, since write_packet() falls back to the text when there is
            // no mapping.
            return image.get_flash_mapping() == nullptr && image.get_flash_mapping_text().empty() ? "page layout"
                                                                                                  : nullptr;
        case PGMIO_PTAG_OPTIONS:
        case PGMIO_PTAG_OPTION_REGISTER: {
            const uint32_t length = option_bits(w);
            // A 16-bit or 32-bit OPTION_REGISTER is written from the integer value and needs no
            // byte array, so its size is not compared. OPTIONS always uses the byte array,
            // whatever the length.
            if (tag == PGMIO_PTAG_OPTION_REGISTER && (length == 16 || length == 32)) return nullptr;
            return image.get_option_reg_bit_size() / 8 != length / 8 ? "option register" : nullptr;
        }
        case PGMIO_PTAG_FLASH_DEVICE_NAME:
            return image.get_sec_bitfield() == nullptr ? "flash device" : nullptr;
        default:
            return nullptr;
    }
}

// Works in two passes over m_ptag_list: the first counts packets and looks for missing sections,
// the second writes them. Bad input and I/O errors post a message and return false, while broken
// invariants go through PGMIO_CHECK. The tag list, record index and user code size are members and
// must already be set for this device and file kind.
bool PGMIO_POFIO::write_pof(const FIO_PATH& path, const PGMIO_BITFIELD* bitfield, const std::string& device_name,
                            const PGMIO_SENSITIVITY_MAP* sensitivity_map, const PGMIO_PR_MASK* pr_mask,
                            const PGMIO_REGION_MASK* region_mask, std::vector<std::string>* output_lines,
                            uint32_t compression_ratio, bool secondary_source, bool compress, uint32_t asc_mode_info)
{
    FIO_PATH target(path);
    // Mended: "UP.POF" was written as UP.pof beside the file the caller named.
    const std::string given = target.extension();
    // Giving both end positions makes a difference in length count as a mismatch, so "po" does not
    // pass for "pof". The cast to unsigned char is needed because std::tolower is undefined for
    // negative char values.
    if (!std::equal(given.begin(), given.end(), m_extension.begin(), m_extension.end(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        }))
        target.extension(m_extension);
    // Taken after the extension is settled, so the file, the messages and the summary line all
    // name the same path.
    const std::string full_path = target.fullpath();
    pgmio_debug_print(2, "Writing %s at %s", m_extension.c_str(), full_path.c_str());

    PGMIO_CHECK(PGMIO_POF_SOURCE, bitfield != NULL);
    POF_WRITE w;
    w.image = bitfield;
    w.device = DIZ_IVOICE_INDEX::lookup_device(device_name);
    if (w.device == nullptr) {
        // A name the device list does not hold is the caller's input, not a
        // broken invariant.
        pgmio_post(pgmio_msg_unsupported_device(device_name));
        return false;
    }
    // A kind the device has no tag list for (or one without terminator)
    // would give no valid file.
    if (m_ptag_list.empty() || m_ptag_list.back() != PGMIO_PTAG_TERMINATOR) {
        pgmio_post(pgmio_msg_unsupported_device(device_name));
        return false;
    }
    const PGMIO_PCF_FILE_INFO_LIST* tree_list = records_of(w.device);
    // Guards the indexing below. Passing it also shows that the list is not empty, so a first
    // entry exists for first_record() to return.
    PGMIO_CHECK(PGMIO_POF_SOURCE, m_pcf_tree_index < tree_list->size());
    w.record = (*tree_list)[m_pcf_tree_index];
    w.first = first_record(w.device);
    w.device_name = device_name;
    w.kind = m_extension;
    w.sensitivity = sensitivity_map;
    w.pr_mask = pr_mask;
    w.region = region_mask;
    w.secondary_source = secondary_source;
    w.asc_mode_info = asc_mode_info;
    w.jtag_user_code_bytes = m_jtag_user_code_bytes;

    // The count stands in the file header ahead of the packets, so it must be known before the
    // first one is written.
    uint32_t count = 0;
    for (uint16_t tag : m_ptag_list) {
        // Omitted tags are skipped before the section test, so an image is not refused for lacking
        // something that would not be written anyway.
        if (omitted(w, tag)) continue;
        // OPTIONS is one list entry but two packets. A list of DEVICE_NAME, OPTIONS and TERMINATOR
        // therefore counts 4.
        count += tag == PGMIO_PTAG_OPTIONS ? 2 : 1;
        // Mended: a section the device's packet list names but the data lacks
        // is refused here, before the file is opened, instead of stopping
        // the writer with an internal error.
        if (const char* section = missing_section(w, tag)) {
            pgmio_post(pgmio_msg_pof_missing_section(device_name, section));
            return false;
        }
    }

    // The stream writes beside the target and renames only a complete file.
    BTL_ZOFSTREAM zout;
    bool ok = zout.open(full_path, BTL_IOS_OUT | BTL_IOS_BINARY, compress, nullptr, 16, -1, false);
    if (ok) {
        FIO_BIN_OFILE out(zout);
        // The header and all packets go through this one stream, which keeps the running CRC that
        // the terminator packet writes out. Writing to the file past it would leave bytes out of
        // the CRC.
        PGMIO_CRC16_STREAM s(out);
        const std::string kind_text = pgmio_packet_kind_text(m_extension);
        // The version is 1 only for the plain POF extension and 0 for the other kinds. The dot is
        // put in front because m_extension is stored without one.
        const uint16_t version =
            ("." + m_extension) == FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_POF_EXT) ? 1 : 0;
        // A fixed number of bytes is taken from the kind text, so pgmio_packet_kind_text() has to
        // return at least PGMIO_PACKET_KIND_TEXT_SIZE characters.
        s.write(kind_text.data(), PGMIO_PACKET_KIND_TEXT_SIZE).write_u16(version).write_u32(count);
        for (uint16_t tag : m_ptag_list) {
            // Stops at the first failed write, as the remaining packets could no longer give a
            // complete file.
            if (!s.good()) break;
            if (omitted(w, tag)) continue;
            write_packet(w, s, tag);
        }
        // Both layers must be good before the file is closed into place. close() can itself fail
        // and then clears ok, so its result is handled by the same error branch as a failed open
        // or write.
        ok = s.good() && zout.good();
        if (ok)
            ok = zout.close();
        else
            zout.discard();
    }
    if (!ok) {
        // Mended: the failure names the system's reason (a full disk, a
        // missing folder) after the file.
        pgmio_post(pgmio_msg_file_io_error(fio_output_error_text(full_path, zout.error())));
        return false;
    }
    // Built only after the file is complete. The line is added to the caller's list without
    // clearing it, so several writes can share one list; a null list is allowed.
    const std::string line = summary_line(w, full_path, compression_ratio);
    if (output_lines != nullptr) output_lines->push_back(line);
    pgmio_debug_print(2, "%s", line.c_str());
    return true;
}

// The chiptest setting alone is enough, whatever the path. With only the regtest setting on, the
// path must also have the expected folders near its end.
bool pgmio_is_regtest_path(const FIO_PATH& path)
{
    if (cfg_is_on("pgmio_chiptest")) return true;
    if (!cfg_is_on("pgmio_regtest")) return false;
    // Levels are counted from the end: in a path of 6 levels, level 2 must be the regtest folder
    // and level 3 the family. The test for fewer than 4 comes first because c - 4 is unsigned and
    // would wrap around.
    const size_t c = path.levels();
    if (c < 4 || path[c - 4] != "brenmor_regtest") return false;
    static const char* const families[] = {"kron6k",   "kron10k", "kron10ka", "kron10ke", "orba20k",
                                           "orba20ke", "tx7a",    "tx7b",     "tx7s",     "tx7ae"};
    const std::string family = path[c - 3];
    // The whole name must match, in the same letter case, so "tx7" or "TX7A" is not accepted.
    return std::any_of(std::begin(families), std::end(families), [&](const char* f) { return family == f; });
}
