// The POF-family reader: one packet-container file into a programming image.
//
// Every length, count, index and offset taken from the file is checked
// against the file size and the image before anything is allocated or
// written, so that a damaged or hostile file ends in the corrupted-file
// error and never in an internal error or a crash.
#include "pgmio_pofio_export.h"
#include "core_fileio_input.h"
#include "pgmio_device_file_reader_export.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "core_fileio.h"
#include "core_messages.h"
#include "core_settings.h"
#include "core_templates.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_msg.h"
#include "pgmio_packet_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_pr_mask_data_sys.h"
#include "pgmio_pof_internal.h"
#include "pgmio_side_files_export.h"
#include "pgmio_support.h"
#include "prog_devices.h"
#include "prog_famdb.h"

// The largest programming object file: the largest image of the device
// library (512 MiB, a 4-Gbit flash) with 64 MiB of headers and records.
constexpr uint64_t MAX_OBJECT_FILE_BYTES = PGMIO_MAX_DEVICE_IMAGE_BYTES + (uint64_t{64} << 20);

namespace {

const char* const SOURCE_POF_READER = "pgm/pgmio/pgmio_pof";

void debug(const char* format, ...) __attribute__((format(printf, 1, 2)));
void debug(const char* format, ...)
{
    // A longer line is cut to 511 characters and its terminator. The finished text is then passed
    // on as an argument of "%s", so a percent sign from a file name is not taken for a format.
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    msg_local_vdebug(PGMIO_MODULE, 2, "%s", line);
}

// Posts the message and frees it, so the pointer must not be null and must not be used afterwards.
template <class M>
void post(M* msg)
{
    msg->post();
    delete msg;
}

// The device's programming records, loaded through the device's own
// container; null (reported by the record server) when they cannot be had.
const PGMIO_PCF_FILE_INFO_LIST* records_of(const DIZ_IVOICE* device)
{
    // A device without a record container is an internal error, while a missing list is returned
    // as null. Callers pass the result through record_at, which accepts null, or test it
    // themselves.
    PGMIO_CHECK(SOURCE_POF_READER, device->get_pcf_info() != NULL);
    return device->get_pcf_info()->get_pcf_file_info(pgmio_lower(device->get_pcf()));
}

// The record of an index, or null when the list is shorter.
const PGMIO_PCF_FILE_INFO* record_at(const PGMIO_PCF_FILE_INFO_LIST* list, size_t index)
{
    if (list == nullptr || index >= list->size()) return nullptr;
    return (*list)[index];
}

// Bytes of the device's frame data, the most that a mask of the device (laid
// out as its configuration image) covers; 0 for a device without frames.
uint64_t frame_data_bytes(const DIZ_IVOICE* device)
{
    const PGMIO_PCF_FILE_INFO* first = record_at(records_of(device), 0);
    const PGMIO_F2P_CONSTANTS* f2p = first != nullptr ? first->get_f2p_constants() : nullptr;
    if (f2p == nullptr) return 0;
    // The product is formed in 64 bits, and the larger of the two sizes wins so that neither
    // layout is cut short. Bits round up to whole bytes: 1001 bits take 126 bytes.
    const uint64_t bits = std::max<uint64_t>(uint64_t(f2p->m_n_frames) * f2p->m_frame_bits, f2p->m_cram_size);
    return (bits + 7) / 8;
}

// Makes a separate array for the image's setters, so the vector in POF_READ stays intact. At least
// one byte is allocated, which gives an empty section a buffer of its own as well.
uint8_t* new_copy(const std::vector<uint8_t>& bytes)
{
    uint8_t* buffer = new uint8_t[bytes.empty() ? 1 : bytes.size()];
    std::copy(bytes.begin(), bytes.end(), buffer);
    return buffer;
}

// Tags that a file may leave out although the device lists them.
bool may_be_missing(uint16_t tag)
{
    // Consulted only for tags still in work_tags after the last packet. A listed tag that is
    // neither in this table nor excused in read_pof fails the read when the file lacks it.
    static const uint16_t optional[] = {3,  5,  23, 25, 26, 29, 31, 33, 34, 35, 36, 37, 38,
                                        41, 42, 43, 47, 49, 50, 51, 52, 53, 56, 57, 63, 64};
    return std::find(std::begin(optional), std::end(optional), tag) != std::end(optional);
}

// Covers the mask tags that read_packet handles in its default branch. PR_MASK is not among them,
// because it has a case of its own and must come before them.
bool is_pr_mask_family(uint16_t tag)
{
    return tag == PGMIO_PTAG_PR_FREEZE_HIGH || pgmio_is_optional_pr_mask_tag(tag);
}

// One section read from a data packet.
struct SECTION {
    uint32_t n_bits = 0;
    std::vector<uint8_t> bytes;
};

// Everything one read keeps until the values are applied.
struct POF_READ {
    std::string path;  // full path, for messages
    std::string kind;  // upper-case kind text of the context
    bool is_jic = false;
    // Set when an MSF brings its PR mask before any image. Such a file gets an empty image, for
    // which the size check, the embedded-RAM check and the column reordering are left out.
    bool mask_only_msf = false;
    uint64_t mask_bytes_max = 0;  // the device's frame data

    // Starts as a copy of the device's tag list. Each packet read strikes out one matching entry,
    // so what is left at the end are the tags that the file lacks.
    std::deque<uint16_t> work_tags;
    // The tags that matched the list, in file order; they drive the apply step. A packet whose tag
    // is not listed is still read and checked, but is not recorded here.
    std::vector<uint16_t> tags_read;
    // How often the device lists CRAM_DATA. The image is sized as this number times the first
    // packet's bits, and cram_index numbers the packets as they come.
    unsigned n_cram_entries = 0;
    unsigned cram_index = 0;

    // Owned here until read_pof hands it out, so an early return frees it. The flash data in sec
    // moves into the image once the checks on it have passed.
    std::unique_ptr<PGMIO_BITFIELD> image;
    std::unique_ptr<PGMIO_SEC_BITFIELD> sec;
    uint16_t crc_value = 0;

    std::string creator, device_name, comment, clamp, flash_device_name, icd_device_name, icd_version;
    uint16_t security = 0;

    uint32_t option_bits = 0;
    uint32_t option_value = 0;
    std::vector<uint8_t> option_bytes, option_shadow;
    uint32_t jtag_user = 0;
    SECTION cff, unvm, eram, mcu;
    uint32_t pof_id = 0, prpof_id = 0, unvm_available = 0;
    int32_t prog_mode = 0;

    bool have_flash_options = false;
    uint32_t flash_options_address = 0;
    uint16_t flash_options_value = 0;
    std::string flash_options_text;

    // An optional tells a packet that never came from one that came empty; read_raw also uses it
    // to refuse a second packet.
    std::optional<std::vector<uint8_t>> sld, debug_files, sensitivity, icb;
    uint32_t jic_scheme = 0;
    uint32_t asc_mode_info = 0;
    bool asc_present = false;

    bool have_pr_mask = false;
    std::string pr_mask_name;
    // Keyed by tag, so a second packet of the same tag can be recognized and refused.
    std::map<uint16_t, std::vector<uint8_t>> pr_buffers;

    bool have_region_mask = false;
    std::string region_name;
    std::vector<uint8_t> region_mask;
    std::optional<std::vector<uint8_t>> region_data;

    // Element 0 is the number of pairs, and the pairs follow from element 1.
    std::vector<uint32_t> prpof_list;
};

// The register bytes of OPTION_REGISTER or OPTIONS and their shadow. The
// image reads both buffers by the register's bit size and keeps its own
// shadow when none is handed over, so both go over zero-padded to that size,
// and a shadow of another length (left by a later packet of the other tag)
// as zeros.
void apply_option_bytes(PGMIO_BITFIELD& image, const POF_READ& r)
{
    if (r.option_bytes.empty()) return;
    // The two sizes part when both option tags occur. An OPTIONS packet with one register byte
    // followed by a 4-byte OPTION_REGISTER leaves 1 byte but 32 bits, so n is 4 and three zero
    // bytes are added.
    const size_t n = std::max<size_t>(r.option_bytes.size(), (size_t(r.option_bits) + 7) / 8);
    std::vector<uint8_t> bytes = r.option_bytes, shadow(n, 0);
    bytes.resize(n, 0);
    if (r.option_shadow.size() == r.option_bytes.size())
        std::copy(r.option_shadow.begin(), r.option_shadow.end(), shadow.begin());
    image.set_option_reg_base_address(new_copy(bytes));
    image.set_option_reg_shadow_base_address(new_copy(shadow));
}

// A number payload of exactly the expected length.
bool read_u32_payload(PGMIO_CRC16_STREAM& s, uint32_t length, uint32_t& value)
{
    // Any other length is refused before a byte is consumed, since reading 4 bytes from a longer
    // payload would leave the stream in the middle of the packet.
    if (length != 4) return false;
    return s.read_u32(value).good();
}

bool read_section(PGMIO_CRC16_STREAM& s, uint32_t length, SECTION& section)
{
    PGMIO_PACKET_DATA_HEAD head;
    // The head is checked against the packet length before the buffer is sized from it. A second
    // packet of the same tag replaces the first, since nothing here refuses it.
    if (!pgmio_read_data_head(s, length, head)) return false;
    section.n_bits = head.n_bits;
    section.bytes.resize(static_cast<size_t>(head.n_bytes()));
    s.read(section.bytes.data(), section.bytes.size());
    return s.good();
}

bool read_raw(PGMIO_CRC16_STREAM& s, uint32_t length, std::optional<std::vector<uint8_t>>& slot)
{
    // can_read comes before the allocation, so a false length cannot claim memory that the file
    // does not back. A length of 0 leaves a slot that is present but empty.
    if (slot.has_value() || !s.can_read(length)) return false;  // once
    slot.emplace(length);
    s.read(slot->data(), length);
    return s.good();
}

// The flags of the first CRAM_DATA packet.
void apply_cram_flags(POF_READ& r, const PGMIO_PACKET_DATA_HEAD& head)
{
    PGMIO_BITFIELD& image = *r.image;
    // The settings come first and the file's flags after them, so a flag in the file is applied on
    // top of a forced mode.
    if (cfg_is_on("force_remote_mode")) image.set_remote_update(true);
    if (cfg_is_on("force_local_mode")) image.set_local_update(true);
    const uint16_t flags = head.flags;
    if (flags & PGMIO_CRAM_FLAG_REMOTE_UPDATE) {
        debug("remote update detected");
        if (cfg_is_on("force_remote_in_local_mode")) {
            image.set_local_update(true);
        } else {
            image.set_remote_update(true);
        }
    }
    if (flags & PGMIO_CRAM_FLAG_LOCAL_UPDATE) {
        debug("local update detected");
        image.set_local_update(true);
    }
    if (flags & PGMIO_CRAM_FLAG_UPD_PAGE_ONLY) {
        debug("update_page only data");
        image.set_upd_page_data_only(true);
        // Depends on the device name having been read already, so the DEVICE_NAME packet has to
        // precede CRAM_DATA for the option register to be set.
        const DIZ_IVOICE* named = DIZ_IVOICE_INDEX::lookup_device(r.device_name);
        if (named != nullptr && uint32_t(named->get_user_family_type()) == 69) {
            // The start is stored in units of 8192: a field of 3 becomes 0x6000. The cast comes
            // before the shift so that the high bits are kept.
            image.set_option_reg(uint32_t(head.aux) << 13);
        }
    }
    if (flags & PGMIO_CRAM_FLAG_PFL) {
        debug("PFL IP");
        image.set_pfl_flag(true);
    }
    if (flags & PGMIO_CRAM_FLAG_SFL) {
        image.set_sfl_flag(true);
        // The version sits in bits 12-15, so flags with 0x3000 in that place give version 3.
        const int version = (flags >> 12) & 15;
        debug("SFL IP -> version is %d", version);
        image.set_first_sfl_instance_version(version);
    }
    if (flags & PGMIO_CRAM_FLAG_QPFL) {
        debug("QPFL IP");
        image.set_qpfl_flag(true);
    }
    if (flags & PGMIO_CRAM_FLAG_PR_VERTICAL_OVERLAP) {
        debug("Detected PR regions vertically overlapped");
        image.set_pr_regions_vertical_overlap(true);
    }
}

bool read_cram(POF_READ& r, PGMIO_CRC16_STREAM& s, uint32_t length)
{
    PGMIO_PACKET_DATA_HEAD head;
    if (!pgmio_read_data_head(s, length, head)) return false;
    // Counts every packet, the first included, so the second packet has index 1 and lands one full
    // packet size into the image.
    const uint64_t k = r.cram_index++;
    if (r.image) {
        // An image already exists, made by an earlier packet. A further CRAM_DATA packet belongs
        // to it only when the device lists the tag at least twice.
        if (r.n_cram_entries < 2) return false;
        const uint64_t offset = k * PGMIO_CRAM_PACKET_MAX_BYTES;
        // The offset is tested first, so that the subtraction cannot wrap below zero. The packet
        // must then fit in what remains behind the offset.
        if (offset > r.image->get_byte_size() || head.n_bytes() > r.image->get_byte_size() - offset) return false;
        s.read(r.image->get_base_address() + offset, static_cast<size_t>(head.n_bytes()));
        return s.good();
    }
    // The image is sized by the device's tag list; a device that lists no
    // CRAM_DATA has no place for one.
    if (r.n_cram_entries == 0) return false;
    // The first packet is read straight into the image; only the bytes it
    // does not fill are zeroed.
    r.image = std::make_unique<PGMIO_BITFIELD>("Programmer", uint64_t(r.n_cram_entries) * head.n_bits,
                                               PGMIO_BITFIELD::UNSET{});
    // UNSET leaves the memory unfilled, hence the explicit zeroing below. With two entries and a
    // first packet of N bytes the image has 2N bytes, and the second half stays zero until its
    // packet arrives.
    if (head.n_bytes() > r.image->get_byte_size()) return false;
    if (r.image->get_byte_size() > head.n_bytes())
        std::memset(r.image->get_base_address() + head.n_bytes(), 0,
                    static_cast<size_t>(r.image->get_byte_size() - head.n_bytes()));
    s.read(r.image->get_base_address(), static_cast<size_t>(head.n_bytes()));
    if (!s.good()) return false;
    // Flags are taken from the first packet alone, and only after its data were read in full.
    apply_cram_flags(r, head);
    return true;
}

// Reads one packet's payload; false fails the read.
bool read_packet(POF_READ& r, PGMIO_CRC16_STREAM& s, uint16_t tag, uint32_t length)
{
    // Each case must consume exactly 'length' bytes, or the next packet's head would be read from
    // the wrong place. Values are mostly just stored in r, because the checks that need several
    // packets together run after the last one.
    switch (tag) {
        case PGMIO_PTAG_CREATOR_ID:
            return pgmio_read_text_payload(s, length, r.creator);
        case PGMIO_PTAG_DEVICE_NAME:
            return pgmio_read_text_payload(s, length, r.device_name);
        case PGMIO_PTAG_COMMENT_TEXT:
            return pgmio_read_text_payload(s, length, r.comment);
        case PGMIO_PTAG_CLAMP_STRING:
            return pgmio_read_text_payload(s, length, r.clamp);
        case PGMIO_PTAG_FLASH_DEVICE_NAME:
            return pgmio_read_text_payload(s, length, r.flash_device_name);
        case PGMIO_PTAG_ICD_DEVICE_NAME:
            return pgmio_read_text_payload(s, length, r.icd_device_name);
        case PGMIO_PTAG_SECURITY_BIT:
            return length == 2 && s.read_u16(r.security).good();
        case PGMIO_PTAG_ADDRESS_AND_DATA: {
            // The length test comes first because length - 12 would wrap for a shorter packet. A
            // length of 1036 gives 1024 data bytes, an image of 8192 bits. A file that already has
            // an image is refused.
            if (length < 12 || !s.can_read(length) || r.image) return false;
            s.skip(12);
            const uint64_t n_bytes = length - 12u;
            r.image = std::make_unique<PGMIO_BITFIELD>("Programmer", n_bytes * 8, PGMIO_BITFIELD::UNSET{});
            s.read(r.image->get_base_address(), static_cast<size_t>(n_bytes));
            return s.good();
        }
        case PGMIO_PTAG_TERMINATOR: {
            if (length != 2) return false;
            // The CRC is taken before check_crc, so that it covers the bytes up to this payload
            // and not the stored value itself.
            r.crc_value = static_cast<uint16_t>(~s.get_crc());
            return s.check_crc();
        }
        case PGMIO_PTAG_CRAM_DATA:
            return read_cram(r, s, length);
        case PGMIO_PTAG_OPTION_REGISTER:
            // The length selects the form: 2 and 4 are a plain number, and other even lengths hold
            // register bytes followed by an equal shadow. A length of 20 gives 10 bytes of each
            // and 80 option bits.
            if (length == 2) {
                uint16_t v = 0;
                s.read_u16(v);
                r.option_bits = 16;
                r.option_value = v;
            } else if (length == 4) {
                s.read_u32(r.option_value);
                r.option_bits = 32;
            } else {
                // Register bytes, then as many shadow bytes.
                if (length % 2 != 0 || !s.can_read(length)) return false;
                r.option_bits = (length / 2) * 8;
                r.option_bytes.resize(length / 2);
                r.option_shadow.resize(length / 2);
                s.read(r.option_bytes.data(), r.option_bytes.size())
                    .read(r.option_shadow.data(), r.option_shadow.size());
            }
            return s.good();
        case PGMIO_PTAG_JTAG_USER: {
            PGMIO_PACKET_DATA_HEAD head;
            if (!pgmio_read_data_head(s, length, head)) return false;
            // The bit count in the head decides how the value is read; widths other than 8 and 32
            // fail the file.
            if (head.n_bits == 8) {
                uint8_t v = 0;
                s.read_byte(v);
                r.jtag_user = v;
            } else if (head.n_bits == 32) {
                s.read_u32(r.jtag_user);
            } else {
                return false;
            }
            return s.good();
        }
        case PGMIO_PTAG_CFF_DATA:
            return read_section(s, length, r.cff);
        case PGMIO_PTAG_UNVM_DATA:
            return read_section(s, length, r.unvm);
        case PGMIO_PTAG_ERAM_DATA:
            return read_section(s, length, r.eram);
        case PGMIO_PTAG_MCU_DATA:
            return read_section(s, length, r.mcu);
        case PGMIO_PTAG_POFID:
            return read_u32_payload(s, length, r.pof_id);
        case PGMIO_PTAG_PRPOF_ID:
            return read_u32_payload(s, length, r.prpof_id);
        case PGMIO_PTAG_PROG_MODE: {
            uint32_t v = 0;
            if (!read_u32_payload(s, length, v)) return false;
            r.prog_mode = static_cast<int32_t>(v);
            return true;
        }
        case PGMIO_PTAG_UNVM_AVAILABLE_SIZE:
            return read_u32_payload(s, length, r.unvm_available);
        case PGMIO_PTAG_FLASH_OPTIONS: {
            PGMIO_PACKET_DATA_HEAD head;
            if (!pgmio_read_data_head(s, length, head)) return false;
            std::string text;
            s.read_string(text, static_cast<size_t>(head.n_bytes()));
            // The text is only kept here. Parsing waits until all packets are read, since it needs
            // the flash data and the image, and either may come later in the file.
            r.have_flash_options = true;
            r.flash_options_address = head.address;
            r.flash_options_value = head.aux;
            r.flash_options_text = text;
            return s.good();
        }
        case PGMIO_PTAG_FLASH_LOGICAL_ADDR_DATA: {
            if (r.sec) return false;  // once
            PGMIO_PACKET_DATA_HEAD head;
            if (!pgmio_read_data_head(s, length, head)) return false;
            r.sec = std::make_unique<PGMIO_SEC_BITFIELD>(head.n_bits, false);
            // The image rounds its size in its own way, so the buffer is compared with the byte
            // count before the read goes into it.
            if (r.sec->get_byte_size() < head.n_bytes()) return false;
            s.read(r.sec->get_base_address(), static_cast<size_t>(head.n_bytes()));
            // Sums the bytes of the whole buffer in 32 bits, wrapping on overflow. If the read
            // came up short the sum has no effect, because the state of the stream decides the
            // result.
            uint32_t sum = 0;
            const uint8_t* data = r.sec->get_base_address();
            for (uint64_t i = 0; data != nullptr && i < r.sec->get_byte_size(); ++i) sum += data[i];
            r.sec->set_checksum(sum);
            return s.good();
        }
        case PGMIO_PTAG_SLD_DATA:
            return read_raw(s, length, r.sld);
        case PGMIO_PTAG_DEBUG_FILES:
            return read_raw(s, length, r.debug_files);
        case PGMIO_PTAG_SENSITIVITY_MAP:
            return read_raw(s, length, r.sensitivity);
        case PGMIO_PTAG_JIC_SCHEME:
            if (length != 4 && length != 8) return false;
            s.read_u32(r.jic_scheme);
            // The 8-byte form carries the ASC mode as well. The separate ASC_MODE_INFO tag fills
            // the same two fields, so the later packet wins.
            if (length == 8) {
                s.read_u32(r.asc_mode_info);
                r.asc_present = true;
            }
            return s.good();
        case PGMIO_PTAG_ASC_MODE_INFO:
            if (!read_u32_payload(s, length, r.asc_mode_info)) return false;
            r.asc_present = true;
            return true;
        case PGMIO_PTAG_PR_MASK: {
            if (r.have_pr_mask) return false;
            std::vector<uint8_t> bytes;
            if (!pgmio_read_mask_packet(s, length, r.pr_mask_name, bytes, r.mask_bytes_max)) return false;
            r.have_pr_mask = true;
            r.pr_buffers[tag] = std::move(bytes);
            // For kinds other than MSF the image must come before the mask. An MSF may consist of
            // masks alone, and the empty image made here gives the later steps an object to hand
            // out.
            if (!r.image) {
                if (r.kind != "MSF") return false;
                r.image = std::make_unique<PGMIO_BITFIELD>("Programmer", 0, false);
                r.mask_only_msf = true;
            }
            return true;
        }
        case PGMIO_PTAG_OPTIONS: {
            if (length == 0 || !s.can_read(length)) return false;
            uint8_t kind = 0;
            s.read_byte(kind);
            // Bit 0 of the leading byte tells shadow from register. Only the register form sets
            // option_bits: a packet of 11 bytes with that bit clear gives 10 bytes and 80 bits.
            std::vector<uint8_t>& target = (kind & 1) ? r.option_shadow : r.option_bytes;
            target.resize(length - 1u);
            s.read(target.data(), target.size());
            if ((kind & 1) == 0) r.option_bits = (length - 1u) * 8u;
            return s.good();
        }
        case PGMIO_PTAG_REGION_MASK:
            if (r.have_region_mask) return false;
            r.have_region_mask = true;
            return pgmio_read_mask_packet(s, length, r.region_name, r.region_mask, r.mask_bytes_max);
        case PGMIO_PTAG_REGION_DATA: {
            // Region data is accepted once, and only after the region mask it belongs to.
            if (!r.have_region_mask || r.region_data.has_value()) return false;
            std::vector<uint8_t> bytes;
            if (!pgmio_read_mask_packet(s, length, r.region_name, bytes, r.mask_bytes_max)) return false;
            r.region_data = std::move(bytes);
            return true;
        }
        case PGMIO_PTAG_ICD_DEVICE_NAME2: {
            if (!s.can_read(length)) return false;
            uint16_t n1 = 0, n2 = 0;
            // Both counts include a closing byte, and the two counts take 4 bytes themselves. With
            // n1 = 6 and n2 = 4 the packet must be exactly 14 bytes long. A count of 0 is refused
            // because n - 1 would wrap.
            if (length < 4 || !s.read_u16(n1).good() || n1 == 0 || uint64_t(n1) + 4 > length) return false;
            s.read_string(r.icd_device_name, n1 - 1u).skip(1).read_u16(n2);
            if (!s.good() || n2 == 0 || uint64_t(n1) + n2 + 4 != length) return false;
            s.read_string(r.icd_version, n2 - 1u).skip(1);
            return s.good();
        }
        case PGMIO_PTAG_ICB_INFO:
            // A 4-byte payload is skipped and leaves icb unset, so nothing is applied for it
            // later.
            if (length == 4) return s.skip(4).good();
            return read_raw(s, length, r.icb);
        case PGMIO_PTAG_PROJECT_HASH:
            return s.can_read(length) && s.skip(length).good();
        case PGMIO_PTAG_PRPOF_ID_LIST: {
            uint32_t n = 0;
            if (length < 4 || !s.can_read(length) || !s.read_u32(n).good()) return false;
            // The length must match the count before the loop runs: 3 pairs need 4 * 7 = 28 bytes.
            // This keeps a false count from growing the list beyond the packet.
            if (uint64_t(length) != 4 * (2 * uint64_t(n) + 1)) return false;
            r.prpof_list.assign(1, n);
            for (uint64_t i = 0; i < 2 * uint64_t(n); ++i) {
                uint32_t v = 0;
                s.read_u32(v);
                r.prpof_list.push_back(v);
            }
            return s.good();
        }
        default:
            if (is_pr_mask_family(tag)) {
                // These masks need a PR_MASK packet before them, and each tag may come once.
                if (!r.have_pr_mask || r.pr_buffers.count(tag) != 0) return false;
                std::vector<uint8_t> bytes;
                if (!pgmio_read_mask_packet(s, length, r.pr_mask_name, bytes, r.mask_bytes_max)) return false;
                r.pr_buffers[tag] = std::move(bytes);
                return true;
            }
            // An unlisted, unknown tag is reported and stepped over; it does not fail the read.
            post(pgmio_msg_unknown_tag_encountered("tag " + std::to_string(tag), r.path));
            return s.can_read(length) && s.skip(length).good();
    }
}

}  // namespace

namespace {

// Files of user family 66 made by a compiler older than version 7.2 build
// 205 have a known issue, unless they are the device's own helper image.
constexpr uint32_t OLD_CREATOR_CHECK_FAMILY = 66;
// Major and minor take a byte each above a 16-bit build number: 7.2 is 0x0702 and build 205 is
// 0xCD.
constexpr long OLD_CREATOR_FIXED_VERSION = 0x070200CD;

void check_old_creator(const DIZ_IVOICE* device, const std::string& path, const std::string& creator)
{
    FIO_PATH helper;
    PGM_CHAIN_ELEMENT::get_helper_filename(device, &helper, false, nullptr, PGM_HELPER_TYPE_FLASH_LOADER);
    const FIO_PATH file(path);
    // Files in the directory of the device's helper image are left out of the warning, whatever
    // their name. Case is ignored in the comparison.
    if (pgmio_lower(helper.full_directory()) == pgmio_lower(file.full_directory())) return;
    int major = 0, minor = 0, build = 0, month = 0, day = 0, year = 0;
    // All six numbers must be found. A creator text of another form ends the check without a
    // message.
    if (std::sscanf(creator.c_str(), "Brenmor Vista Compiler Version %d.%d Build %d %d/%d/%d", &major, &minor, &build,
                    &month, &day, &year) != 6)
        return;
    // Version 7.2 build 150 gives 0x07020096 and goes on to the warning, while 8.0 build 1 gives
    // 0x08000001 and returns here.
    if ((long(major) * 256 + minor) * 65536 + build >= OLD_CREATOR_FIXED_VERSION) return;
    std::unique_ptr<MSG_W> warning(pgmio_msg_kiii_sof_advisory(file.fullpath(), device->get_name()));
    if (warning) warning->post();
}

}  // namespace

// Returns the index of the record to use in the device's list, 1 for the listed pairs of family
// and kind and 0 otherwise. The kind comes without its dot, which is added before the comparison.
uint8_t pgmio_pof_select_pcf_tree(uint32_t user_family, const std::string& kind)
{
    const std::string ext = "." + kind;
    if ((user_family == 47 || user_family == 68) && ext == fio_get_extension_string(FIO_SOF_EXT)) return 1;
    if (user_family == 72 && ext == fio_get_extension_string(FIO_POF_EXT)) return 1;
    return 0;
}

// Answers beforehand what the constructor treats as an internal error: whether the record for this
// kind exists. Callers with a device of unknown origin should ask here first.
bool PGMIO_POFIO::has_records_for(const DIZ_IVOICE* device, const std::string& extension)
{
    if (device == nullptr || device->get_pcf_info() == nullptr) return false;
    const uint32_t tree = pgmio_pof_select_pcf_tree(uint32_t(device->get_user_family_type()), extension);
    return record_at(records_of(device), tree) != nullptr;
}

PGMIO_POFIO::PGMIO_POFIO(const DIZ_IVOICE* device, const std::string& extension) : m_device(device)
{
    PGMIO_CHECK(SOURCE_POF_READER, device != NULL);
    const PGMIO_PCF_FILE_INFO_LIST* tree_list = records_of(device);
    PGMIO_CHECK(SOURCE_POF_READER, tree_list != NULL);
    m_pcf_tree_index = pgmio_pof_select_pcf_tree(uint32_t(device->get_user_family_type()), extension);
    const PGMIO_PCF_FILE_INFO* record = record_at(tree_list, m_pcf_tree_index);
    PGMIO_CHECK(SOURCE_POF_READER, record != NULL);
    // The tag list depends on the extension and steers read_pof: it sizes the image, decides which
    // values are applied and shows which tags are missing.
    m_ptag_list = record->get_ptag_list(extension);
    m_extension = extension;
    if (record->get_jtag_constants() != nullptr) {
        m_jtag_user_code_bytes = record->get_jtag_constants()->m_jtag_user_code_bytes;
    }
}

PGMIO_POFIO::~PGMIO_POFIO() = default;

// Gathers all packets in r, validates them together, then applies the values to the image and
// hands out the results. Nothing is written through the output pointers on a failure. Each pointer
// may be null, and one whose data the file lacks is left untouched, so callers should preset them.
// The caller takes over the objects it receives.
bool PGMIO_POFIO::read_pof(const std::string& path, PGMIO_BITFIELD** image_out, PGMIO_SENSITIVITY_MAP** sensitivity_out,
                           PGMIO_PR_MASK** pr_mask_out, PGMIO_REGION_MASK** region_mask_out)
{
    POF_READ r;
    r.path = FIO_PATH(path).fullpath();
    r.kind = pgmio_upper(m_extension);
    r.mask_bytes_max = frame_data_bytes(m_device);
    debug("Reading POF at %s", r.path.c_str());

    // Mended: a FIFO or device named as the file blocked or was read
    // without end.
    BTL_ZIFSTREAM zin;
    if (!fio_check_input_file(r.path, MAX_OBJECT_FILE_BYTES).empty() ||
        !zin.open(r.path, BTL_IOS_IN | BTL_IOS_BINARY)) {
        // Mended: the reason (a folder, a FIFO, too large) was dropped.
        post(pgmio_msg_file_io_error(fio_input_error_text(r.path, MAX_OBJECT_FILE_BYTES)));
        return false;
    }
    const uint64_t file_size = pgmio_uncompressed_size(r.path, zin);
    // A size of 0 means that it could not be told. The packet steps are then passed over and the
    // common error at the end is posted.
    bool ok = file_size != 0;

    // 1-4: header and packets.
    {
        FIO_BIN_IFILE in(zin);
        PGMIO_CRC16_STREAM s(in);
        // The limit has to be set before the first can_read, which the packet code uses to judge
        // every length.
        s.set_limit(file_size);
        std::string kind;
        uint16_t version = 0;
        uint32_t count = 0;
        if (ok) {
            s.read_string(kind, PGMIO_PACKET_KIND_TEXT_SIZE).read_u16(version);
            // The kind text in the file must equal the kind this object was made for, so a SOF is
            // not read through a POF context. POF files carry version 1 and the other kinds 0.
            ok = s.good() && kind == r.kind;
            ok = ok && ((kind == "POF" && version == 1) ||
                        (version == 0 &&
                         (kind == "MSF" || kind == "PMSF" || kind == "JIC" || kind == "PSM" || kind == "SOF")));
            r.is_jic = kind == "JIC";
        }
        if (ok) ok = s.read_u32(count).good();
        // Every packet takes at least its 6 head bytes.
        if (ok) ok = count > 0 && s.can_read(uint64_t(count) * PGMIO_PACKET_HEAD_SIZE);

        // Works on a copy, because entries are struck out during the read while m_ptag_list must
        // stay whole for the next file.
        r.work_tags = m_ptag_list;
        r.n_cram_entries =
            static_cast<unsigned>(std::count(m_ptag_list.begin(), m_ptag_list.end(), uint16_t(PGMIO_PTAG_CRAM_DATA)));
        for (uint32_t i = 0; ok && i < count; ++i) {
            uint16_t tag = 0;
            uint32_t length = 0;
            s.read_u16(tag).read_u32(length);
            if (!s.good() || !s.can_read(length)) {
                ok = false;
                break;
            }
            // One entry goes per packet, so a tag listed twice matches two packets. A third one is
            // still read but is not recorded.
            auto found = std::find(r.work_tags.begin(), r.work_tags.end(), tag);
            if (found != r.work_tags.end()) {
                r.work_tags.erase(found);
                r.tags_read.push_back(tag);
            }
            // Holds in both directions: a terminator before the last packet fails, and so does a
            // last packet that is no terminator. A file that passes has therefore had its CRC
            // checked, exactly once and at its end.
            if ((tag == PGMIO_PTAG_TERMINATOR) != (i == count - 1)) {
                ok = false;
                break;
            }
            ok = read_packet(r, s, tag, length) && s.good();
        }
    }
    zin.close();

    // 5: the file must belong to the context's device.
    bool nand = false;
    if (ok) {
        const DIZ_IVOICE* named = DIZ_IVOICE_INDEX::lookup_device(r.device_name, &nand);
        // The name must lead to the very device object this reader was made with; a known but
        // different device fails.
        ok = named != nullptr && named == m_device;
    }

    // 6: validation and flash data.
    const PGMIO_PCF_FILE_INFO* flash_record = nullptr;
    if (ok) {
        // Only a warning: the read goes on when the ASC information is missing.
        if (uint32_t(m_device->get_die_type()) == 121 && !r.asc_present) {
            post(pgmio_msg_kiii_sof_advisory(r.path, m_device->get_name()));
        }
        const PGMIO_PCF_FILE_INFO* record = record_at(records_of(m_device), m_pcf_tree_index);
        PGMIO_CHECK(SOURCE_POF_READER, record != NULL);
        // Mended: the 32-bit count dropped the 2^32 factor of a flash of 2^32
        // bits and more, so the converter's own POF of such a flash (two
        // CRAM_DATA packets) read back as corrupted.
        const uint64_t device_bits = record->get_device_bit_count(true);

        if (!r.flash_device_name.empty()) {
            if (!r.image) r.image = std::make_unique<PGMIO_BITFIELD>("Programmer", device_bits, false);
            uint64_t flash_bits = 0;
            std::unique_ptr<DIZ_IVOICE> created;
            const DIZ_IVOICE* flash = nullptr;
            GFPDB_MGR* manager = r.is_jic ? GFPDB_HELPER::get_flash_manager(r.flash_device_name, true, false) : nullptr;
            // A flash that the manager describes takes its size from there, in bytes, hence the
            // factor 8. Otherwise the flash is looked up as an ordinary device. 'created' keeps
            // the temporary device alive for the die-type test further down.
            if (manager != nullptr && !manager->is_legacy_flash(r.flash_device_name, true)) {
                created.reset(
                    DIZ_IVOICE_INDEX::create_new_cfg_device(r.flash_device_name, manager->get_device_family()));
                flash = created.get();
                const GFPDB_FLASH* described = manager->get_flash(r.flash_device_name, true);
                flash_bits = described != nullptr ? described->get_size() * 8 : 0;
            } else {
                flash = DIZ_IVOICE_INDEX::lookup_device(r.flash_device_name);
                if (flash == nullptr) {
                    if (r.is_jic) {
                        post(pgmio_msg_unrecognized_configuration_device(r.flash_device_name));
                    } else {
                        post(pgmio_msg_unsupported_device(r.flash_device_name));
                    }
                    ok = false;
                } else {
                    // A flash without a record keeps flash_bits at 0, which then disagrees with
                    // any flash data in the file and fails the read.
                    flash_record = record_at(records_of(flash), m_pcf_tree_index);
                    if (flash_record != nullptr) flash_bits = flash_record->get_device_bit_count();
                }
            }
            if (ok && flash != nullptr && uint32_t(flash->get_die_type()) == 121 && !r.asc_present) {
                post(pgmio_msg_kiii_sof_advisory(r.path, r.flash_device_name));
            }
            // A flash device name needs the flash data of that size.
            if (ok) ok = r.sec != nullptr && flash_bits == r.sec->get_qword_bit_size();
            if (ok) r.sec->set_device_name(r.flash_device_name);
        }

        if (ok && r.have_flash_options) {
            if (!r.image) ok = false;
            // Options without flash data still need a carrier, so an empty one of 0 bits is made.
            // The bound below then falls back to the size of the image.
            if (ok && !r.sec) {
                r.sec = std::make_unique<PGMIO_SEC_BITFIELD>(0, false);
                r.sec->set_device_name(r.device_name);
            }
            if (ok) {
                auto mapping = flash_record != nullptr ? std::make_unique<PGMIO_FLASH_MAPPING>(flash_record)
                                                       : std::make_unique<PGMIO_FLASH_MAPPING>();
                r.sec->set_jic_scheme_tag_data(r.jic_scheme);
                // The pages of a flash do not overlap, so together they fit
                // in the flash data the file holds, or without flash data in
                // the image (the fallback to the largest secondary image let
                // each entry of 14 bytes allocate 512 MiB).
                const uint64_t bound =
                    r.sec->get_qword_bit_size() > 0 ? r.sec->get_qword_bit_size() : r.image->get_qword_bit_size();
                ok = mapping->parse_partition_tag_string(r.flash_options_text, r.device_name, r.sec->is_pfl() ? 0 : 1,
                                                         bound);
                if (ok) {
                    mapping->set_option_page_start_address(r.flash_options_address);
                    mapping->set_flash_options_value(r.flash_options_value);
                    // The mapping passes to the flash data only after its text was parsed. On a
                    // parse failure it is freed here.
                    r.sec->set_flash_mapping(mapping.release());
                    r.sec->set_device_name(r.flash_device_name);
                    r.sec->set_pfl_ip_version(r.flash_options_value);
                    r.sec->set_nand_pof_file(nand);
                    r.sec->set_asc_mode_info(r.asc_present ? r.asc_mode_info : 0);
                }
            }
        }
        // The flash data goes with the image, partition text or not.
        if (ok && r.sec) {
            if (!r.image) {
                ok = false;
            } else {
                // From here on r.sec is null and the flash data is reached through the image.
                r.image->set_sec_bitfield(r.sec.release());
            }
        }

        if (ok && !r.image) ok = false;  // nothing to hand out
        const PGMDEV_DEVICE_INFO* info = m_device->get_info();
        const bool ba_flow = info != nullptr && info->support_ba_flow;
        if (ok && r.image->get_sec_bitfield() == nullptr && !r.mask_only_msf && !ba_flow) {
            // Applies to plain images only: flash data was measured against its own device above,
            // while mask-only files and the assembler flow may have other sizes.
            ok = r.image->get_qword_bit_size() == device_bits;
            const PGMIO_PCF_FILE_INFO* first = record_at(records_of(m_device), 0);
            // A tag list without option packets (the flash-based family's
            // programming object files) gives files without option bits,
            // which the first record's count would reject as corrupted.
            const bool lists_options = std::any_of(m_ptag_list.begin(), m_ptag_list.end(), [](uint16_t tag) {
                return tag == PGMIO_PTAG_OPTION_REGISTER || tag == PGMIO_PTAG_OPTIONS;
            });
            if (ok && lists_options && !cfg_is_on("skip_plv_option_check")) {
                // The count comes from the first record, even when m_pcf_tree_index selected
                // another one for the size.
                ok = first != nullptr && r.option_bits == first->get_n_options_bits();
            }
        }
        // Both option arrays must be alike when both were given.
        if (ok && !r.option_bytes.empty() && !r.option_shadow.empty()) {
            ok = r.option_bytes.size() == r.option_shadow.size();
        }
        // The image must hold every embedded-RAM column segment that the
        // reversal below swaps; the size check above does not cover the
        // assembler flow, whose short images ended in an internal error.
        if (ok && !r.mask_only_msf) ok = pgmio_meab_ram_columns_fit(m_device, *r.image);

        // What remains are listed tags that the file did not bring. Each must be optional or be a
        // JTAG user code excused by the family or the setting; the first other one fails the read.
        for (uint16_t tag : r.work_tags) {
            if (!ok) break;
            if (may_be_missing(tag)) continue;
            if (tag == PGMIO_PTAG_JTAG_USER &&
                (uint32_t(m_device->get_user_family_type()) == 72 || cfg_is_on("SOF_ALLOW_MISSING_PTAG"))) {
                continue;
            }
            ok = false;
        }
    }

    // 7: apply the values in file order.
    if (ok) {
        PGMIO_BITFIELD& image = *r.image;
        // File order matters where two tags set the same property, since the later one wins. From
        // here on just the UNVM data can still fail the read.
        for (uint16_t tag : r.tags_read) {
            if (!ok) break;
            switch (tag) {
                case PGMIO_PTAG_CREATOR_ID:
                    image.set_read_file_creator(r.creator);
                    if (uint32_t(m_device->get_user_family_type()) == OLD_CREATOR_CHECK_FAMILY)
                        check_old_creator(m_device, path, r.creator);
                    break;
                case PGMIO_PTAG_COMMENT_TEXT:
                    image.set_comment(r.comment);
                    break;
                case PGMIO_PTAG_SECURITY_BIT:
                    image.set_security(r.security);
                    break;
                case PGMIO_PTAG_TERMINATOR:
                    image.set_crc_value(r.crc_value);
                    break;
                case PGMIO_PTAG_OPTION_REGISTER:
                    // The bit size goes in ahead of the value. Sizes 16 and 32 hold a plain
                    // number, and other sizes use the register bytes and their shadow.
                    image.set_option_reg_bit_size(r.option_bits);
                    if (r.option_bits == 16) {
                        image.set_option_reg(uint16_t(r.option_value));
                    } else if (r.option_bits == 32) {
                        image.set_option_reg(uint32_t(r.option_value));
                    } else {
                        apply_option_bytes(image, r);
                    }
                    break;
                case PGMIO_PTAG_JTAG_USER:
                    image.set_jtag_user_code(r.jtag_user);
                    break;
                case PGMIO_PTAG_CFF_DATA:
                    image.set_cff_bit_size(r.cff.n_bits);
                    image.set_cff_base_address(new_copy(r.cff.bytes));
                    break;
                case PGMIO_PTAG_POFID:
                    image.set_pof_id(r.pof_id);
                    break;
                case PGMIO_PTAG_UNVM_DATA: {
                    const DIZ_IVOICE* named = DIZ_IVOICE_INDEX::lookup_device(r.device_name);
                    if (named == nullptr || image.get_sec_bitfield() != nullptr) {
                        ok = false;  // UNVM data contradicts the flash data of the file
                        break;
                    }
                    const bool no_mapping = named->get_info() != nullptr && named->get_info()->no_flash_option_for_unvm;
                    image.set_unvm_bit_size(r.unvm.n_bits);
                    image.set_unvm_base_address(new_copy(r.unvm.bytes), no_mapping);
                    // The image had no flash data a few lines above, so any found here arose from
                    // storing the UNVM data and still needs its device name.
                    if (!no_mapping && image.get_sec_bitfield() != nullptr) {
                        image.get_sec_bitfield()->set_device_name(r.device_name);
                    }
                    break;
                }
                case PGMIO_PTAG_CLAMP_STRING:
                    if (!r.clamp.empty()) image.set_clamp_vector(&r.clamp);
                    break;
                case PGMIO_PTAG_SLD_DATA:
                    if (r.sld)
                        image.set_sld_tag_data(uint32_t(r.sld->size()), reinterpret_cast<const char*>(r.sld->data()));
                    break;
                case PGMIO_PTAG_DEBUG_FILES:
                    if (r.debug_files) {
                        image.set_debug_files_data(uint32_t(r.debug_files->size()),
                                                   reinterpret_cast<const char*>(r.debug_files->data()));
                    }
                    break;
                case PGMIO_PTAG_ERAM_DATA:
                    image.set_eram_data(r.eram.n_bits, new_copy(r.eram.bytes));
                    break;
                case PGMIO_PTAG_MCU_DATA:
                    image.set_mcu_data(r.mcu.n_bits, new_copy(r.mcu.bytes));
                    break;
                case PGMIO_PTAG_ICD_DEVICE_NAME:
                    image.set_icd_device_name(r.icd_device_name);
                    break;
                case PGMIO_PTAG_OPTIONS:
                    image.set_option_reg_bit_size(r.option_bits);
                    apply_option_bytes(image, r);
                    break;
                case PGMIO_PTAG_ICD_DEVICE_NAME2:
                    image.set_icd_device_name(r.icd_device_name);
                    image.set_icd_version(r.icd_version);
                    break;
                case PGMIO_PTAG_PRPOF_ID:
                    debug("Reading PRPOF ID TAG and store it to bitfield...PRPOF ID is 0x%X", r.prpof_id);
                    image.set_prpof_id(r.prpof_id);
                    break;
                case PGMIO_PTAG_PROG_MODE:
                    debug("Reading PROG_MODE TAG and store it to bitfield...PROG_MODE is %d", r.prog_mode);
                    image.set_prog_mode(static_cast<PGMIO_CONFIG_SCHEME>(r.prog_mode));
                    break;
                case PGMIO_PTAG_UNVM_AVAILABLE_SIZE:
                    debug("Reading UNVM_AVAILABLE_SIZE TAG and store it to bitfield...%d", int(r.unvm_available));
                    image.set_unvm_available_bit_size(r.unvm_available);
                    break;
                case PGMIO_PTAG_ICB_INFO:
                    if (r.icb && !r.icb->empty()) {
                        debug("Reading PGMIO_PTAG_ICB_INFO TAG and store it to bitfield...size=%d bytes",
                              int(r.icb->size()));
                        // The image wants the size in bits, while the packet was kept in bytes.
                        image.set_icb_data(uint32_t(r.icb->size() * 8), new_copy(*r.icb));
                    }
                    break;
                case PGMIO_PTAG_PRPOF_ID_LIST:
                    debug("Reading PRPOF ID list TAG and store it to bitfield... PRPOF IDs are:");
                    // Skips the count at index 0 and steps pair by pair: with 2 pairs the list has
                    // 5 elements and i takes 1 and 3. It has to run before the move below, which
                    // gives the list away.
                    for (size_t i = 1; i + 1 < r.prpof_list.size(); i += 2) {
                        debug("    0x%X:0x%X", r.prpof_list[i], r.prpof_list[i + 1]);
                    }
                    image.set_prpof_id_data(std::move(r.prpof_list));
                    break;
                default:
                    break;
            }
        }
    }

    // All failures after the file was opened meet here and end in the same message. A more
    // specific one, such as an unknown flash name, has been posted before it.
    if (!ok) {
        post(pgmio_msg_crc_error(r.path));
        return false;
    }

    const std::string pof_id_value = cfg_get_value("pgm_pof_id_value");
    if (!pof_id_value.empty()) {
        debug("pof id ini is set");
        debug("%s", pof_id_value.c_str());
        // The setting replaces the id read from the file. It is read as a decimal number and
        // reduced to 8 bits, so 300 becomes 44 and text without leading digits becomes 0.
        r.image->set_pof_id(static_cast<uint32_t>(std::strtoull(pof_id_value.c_str(), nullptr, 10) % 256));
    }

    // Outputs. A mask-only MSF has no configuration bits to reorder.
    if (!r.mask_only_msf) pgmio_mask_meab_ram_columns(m_device, r.image.get());
    // With a null image_out the image stays in r and is freed on return.
    if (image_out != nullptr) *image_out = r.image.release();

    if (sensitivity_out != nullptr && r.sensitivity) {
        *sensitivity_out = new PGMIO_SENSITIVITY_MAP(*r.sensitivity, r.device_name);
    }
    if (pr_mask_out != nullptr && r.have_pr_mask) {
        auto mask = std::make_unique<PGMIO_PR_MASK>(r.pr_mask_name);
        // Gives each mask its own new copy, or null when the file had no such packet, so an absent
        // mask stays distinct from an empty one.
        auto take = [&](uint16_t tag) -> PGMIO_MASK_BYTES* {
            auto found = r.pr_buffers.find(tag);
            if (found == r.pr_buffers.end()) return nullptr;
            return new PGMIO_MASK_BYTES(found->second.begin(), found->second.end());
        };
        mask->set_mask_buffer(take(PGMIO_PTAG_PR_MASK));
        mask->set_eram_mask_buffer(take(PGMIO_PTAG_PR_ERAM_MASK));
        mask->set_initialized_block_ram(take(PGMIO_PTAG_PR_INITIALIZED_BLOCK_RAM));
        mask->set_freeze_high_buffer(take(PGMIO_PTAG_PR_FREEZE_HIGH));
        mask->set_freeze_ram_high_buffer(take(PGMIO_PTAG_PR_FREEZE_RAM_HIGH));
        mask->set_ram_powerdown_high_buffer(take(PGMIO_PTAG_PR_RAM_POWERDOWN_HIGH));
        mask->set_lutram_high_buffer(take(PGMIO_PTAG_PR_LUTRAM_HIGH));
        mask->set_lutram_prev_high_buffer(take(PGMIO_PTAG_PR_LUTRAM_PREV_HIGH));
        mask->set_bidir_high_buffer(take(PGMIO_PTAG_PR_RE_BIDIR_HIGH));
        mask->set_bidir_low_buffer(take(PGMIO_PTAG_PR_RE_BIDIR_LOW));
        *pr_mask_out = mask.release();
    }
    if (region_mask_out != nullptr && r.have_region_mask) {
        // The region mask is passed on in any case; its data is null when the file has no
        // REGION_DATA packet.
        auto* data = r.region_data ? new PGMIO_MASK_BYTES(r.region_data->begin(), r.region_data->end()) : nullptr;
        *region_mask_out = new PGMIO_REGION_MASK(
            r.region_name, new PGMIO_MASK_BYTES(r.region_mask.begin(), r.region_mask.end()), data);
    }
    return true;
}

// The uncompressed size of a file read through the compressed stream; 0
// when it cannot be told.
uint64_t pgmio_uncompressed_size(const std::string& path, BTL_ZIFSTREAM& in)
{
    // An uncompressed file needs no reading, as its size on disk is the answer. An empty file also
    // gives 0 and is refused by read_pof in the same way.
    if (!in.is_zstream()) {
        FIO_STAT info;
        return FIO_FILE_SYSTEM::status(path, &info) ? uint64_t(info.st_size) : 0;
    }
    // Counts through a second stream, so that the caller's stream stays at its start for the real
    // read.
    BTL_ZIFSTREAM counter(path, BTL_IOS_IN | BTL_IOS_BINARY);
    char chunk[65536];
    uint64_t total = 0;
    // Counting stops past the largest image: a compressed file that expands
    // further is refused (0) instead of being inflated without end.
    while (counter.read(chunk, sizeof chunk) || counter.gcount() > 0) {
        // Uses gcount because the last read comes back short and reports failure: 100000 bytes
        // arrive as 65536 and then 34464, and both must count.
        total += uint64_t(counter.gcount());
        if (total > MAX_OBJECT_FILE_BYTES) return 0;
    }
    // A stream that broke off with an error has no reliable size, so the bytes counted so far are
    // dropped.
    return counter.has_error() ? 0 : total;
}
