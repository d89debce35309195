// The processor-system I/O configuration files of a chain element: the
// segment form (HPS I/O configuration file) and the periphery bitstream.
#include <algorithm>
#include <cstdio>
#include <memory>

#include "core_fileio.h"
#include "core_settings.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_hps_iocsr_export.h"
#include "pgmio_msg.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_pof_internal.h"
#include "prog_bitassembler.h"
#include "prog_devices.h"

namespace {

// Writes and reads the I/O configuration files of a chain element in two forms: aligned segments
// of IOCSR bits, or one binary image of the bit vectors ahead of the core. support_hps_iocsr
// decides whether the element has such a file and which form applies; set_hps_iocsr_file keeps or
// drops the path by that answer, and write_hps_iocsr_file asks again to pick the form. Both forms
// need bit vector list 0, which the writer generates when it is missing. The segment form then
// cuts its bits out of m_bitfield, while the periphery form joins the vectors themselves and
// patches their option frame.
const char* const SOURCE_CHAIN_HPS_IOCSR = "pgm/pgmio/pgmio_devices";

// Device code of user-defined devices.
constexpr int USER_DEFINED_DEVICE = 1045;
// Field count of a segment packet as written here.
constexpr std::uint32_t SEGMENT_FIELDS = 6;
// Frame-bits-generator block type of the option frame, and the option
// types written into it.
constexpr std::uint32_t OPTION_FRAME_BLOCK = 33;
// Its value is a 32-bit count, least significant byte first, and covers the whole file with its
// padding.
constexpr std::uint32_t OPTION_BITSTREAM_BITS = 51;
constexpr std::uint32_t OPTION_PERIPHERY_ONLY = 128;
// Kept in lower case because it is compared with a lower-cased path. It holds two dots, so the end
// of the whole path is compared instead of the extension.
const char* const PERIPH_SUFFIX = ".periph.rbf";

// Looks up the records under the lower-cased name from get_pcf and takes the front one. Null
// stands for a missing device, missing information or an empty list, and callers treat them alike
// as "no segment table".
const PGMIO_PCF_FILE_INFO* first_record(const DIZ_IVOICE* device)
{
    if (device == nullptr || device->get_pcf_info() == nullptr) return nullptr;
    const PGMIO_PCF_FILE_INFO_LIST* list = device->get_pcf_info()->get_pcf_file_info(pgmio_lower(device->get_pcf()));
    return list && !list->empty() ? list->front() : nullptr;
}

// Bits count from the least significant bit of each byte: bit 10 is bit 2 of byte 1. The index is
// not checked, so the caller keeps it within the data.
bool bit_of(const std::uint8_t* data, std::uint64_t i)
{
    return (data[i / 8] >> (i % 8)) & 1u;
}
// Only ever turns bits on; a false value leaves the byte as it was. The target must therefore
// start zeroed, as both buffers filled through it here do.
void set_bit(std::uint8_t* data, std::uint64_t i, bool value)
{
    if (value) data[i / 8] = std::uint8_t(data[i / 8] | (1u << (i % 8)));
}

bool debug_segments()
{
    return cfg_is_on("PGMIO_PRINT_HPS_IOCSR_INFO");
}

// Segments of the record's table over the image's IOCSR bits.
void build_segments(const std::vector<PGMIO_SOC_IOCSR_INFO*>& table, std::uint32_t count, const std::uint8_t* bits,
                    std::uint32_t n_bits, std::uint32_t alignment, std::vector<std::unique_ptr<HPS_IOCSR_INFO>>& out)
{
    // Each turn makes one segment from a run of table entries, and i stands at the first entry of
    // that run.
    std::uint32_t i = 0;
    while (i < count) {
        auto info = std::make_unique<HPS_IOCSR_INFO>();
        // The table position of the first entry, not a running segment number: after a first
        // segment of two entries the next one has index 2.
        info->index = i;
        info->start_index = table[i]->m_start_index;
        std::uint32_t taken = 0;
        std::vector<const PGMIO_SOC_IOCSR_INFO*> entries;
        // Gathers entries until one is not marked as continued. For example, 0-9 with continuity
        // followed by 20-25 without it gives one segment of 10 + 6 = 16 bits in 2 blocks, starting
        // at 0.
        for (;;) {
            // Catches a table whose last entry still claims a continuation, which would otherwise
            // lead past the counted entries.
            PGMIO_CHECK(SOURCE_CHAIN_HPS_IOCSR, i + taken < count, "i + offset < hps_iocsr_count");
            const PGMIO_SOC_IOCSR_INFO* entry = table[i + taken];
            PGMIO_CHECK(SOURCE_CHAIN_HPS_IOCSR, entry->m_end_index > entry->m_start_index,
                        taken == 0 ? "hps_info->at(i)->m_end_index > hps_info->at(i)->m_start_index"
                                   : "hps_info->at(i + offset)->m_end_index > hps_info->at(i + offset)->m_start_index");
            // The end index is inclusive, so it must be strictly below the number of bits for the
            // copy below to stay inside the image.
            PGMIO_CHECK(SOURCE_CHAIN_HPS_IOCSR, entry->m_end_index < n_bits,
                        "hps_info->at(i)->m_end_index < iocsr_bits");
            entries.push_back(entry);
            info->size += entry->m_end_index - entry->m_start_index + 1;
            ++taken;
            if (!entry->m_continuity) break;
        }
        PGMIO_CHECK(SOURCE_CHAIN_HPS_IOCSR, info->size > 0, "info->size > 0");
        const std::uint32_t bytes = info->data_bytes();
        // Rounds up to the alignment: 5 bytes at alignment 4 give (5 + 3) / 4 * 4 = 8. Only the
        // unpadded bytes are allocated below, so total_byte can exceed the size of the data.
        info->total_byte = (bytes + alignment - 1) / alignment * alignment;
        PGMIO_CHECK(SOURCE_CHAIN_HPS_IOCSR, info->total_byte > 0, "total_byte > 0");
        info->block = taken;
        info->data.reset(new std::uint8_t[bytes]());
        // The target position runs on across entries, so ranges are packed without gaps: after a
        // first range of 10 bits the next range begins at bit 10, in the middle of a byte.
        std::uint64_t k = 0;
        if (debug_segments()) std::printf("Debug HPS IOCSR - Segment %u : size is %u, ", info->index, info->size);
        for (std::size_t e = 0; e < entries.size(); ++e) {
            const PGMIO_SOC_IOCSR_INFO* entry = entries[e];
            for (std::uint64_t b = entry->m_start_index; b <= entry->m_end_index; ++b, ++k)
                set_bit(info->data.get(), k, bit_of(bits, b));
            if (debug_segments()) {
                if (e > 0) std::printf("appending size %u, ", std::uint32_t(k));
                std::printf("%s (%u - %u), ", e == 0 ? "indexing" : "index-appending", entry->m_start_index,
                            entry->m_end_index);
            }
        }
        if (debug_segments()) std::printf("block size %u\n", info->block);
        // At least one entry was taken, so the outer loop always moves forward.
        i += taken;
        out.push_back(std::move(info));
    }
    PGMIO_CHECK(SOURCE_CHAIN_HPS_IOCSR, i == count, "i == hps_iocsr_count");
}

}  // namespace

// An unsupported element gets an empty path, which write_hps_iocsr_file takes as nothing to write.
// The device or the assembler information must be in place before the name is set, because the
// support is judged here and without a message.
void PGM_CHAIN_ELEMENT::set_hps_iocsr_file(const std::string& name)
{
    m_hps_iocsr_file = support_hps_iocsr(false, nullptr, false) ? FIO_PATH(name) : FIO_PATH();
}

// Usable assembler information wins over the device's own table: when it says no, the table is not
// consulted. periph_image is written only when the result is true, so the caller must initialise
// it. need_periph_image affects only the message, not the result.
bool PGM_CHAIN_ELEMENT::support_hps_iocsr(bool report, bool* periph_image, bool need_periph_image) const
{
    bool result = false;
    // Filled only by the assembler branch, and it selects which of the two messages is posted
    // below.
    std::string reason;
    const BITASM_SOF_DEVICE_INFO* sof = m_bitasm_device_info.get();
    if (sof != nullptr && sof->error_condition.empty() && sof->basic_info.support_bitasm) {
        // The feature and the order as the assembler reports them (boolean and
        // second integer map), else as older records kept them (integers).
        auto value = [](const auto& map, const auto& fallback, const char* name) {
            // A name found in neither map counts as 0, which the tests below read as no HPS, or as
            // an order other than HPS first.
            const auto it = map.find(name);
            if (it != map.end()) return int(it->second);
            const auto old = fallback.find(name);
            return old != fallback.end() ? old->second : 0;
        };
        if (value(sof->bool_traits, sof->int_traits, "hps_present") == 0) {
            reason = "HPS is not present";
        } else if (value(sof->extra_int_traits, sof->int_traits, "hps_config_order") == 1) {
            // A design accepted through the assembler information is given the periphery form,
            // whatever table the device has.
            result = true;
            if (periph_image) *periph_image = true;
        } else {
            reason = "HPS configuration order is not HPS first";
        }
    } else if (m_device != nullptr && int(m_device->get_die_type()) != USER_DEFINED_DEVICE) {
        const PGMIO_PCF_FILE_INFO* record = first_record(m_device);
        const auto* table = record ? record->get_soc_iocsr_start_index() : nullptr;
        if (record && record->get_soc_iocsr_segment_count() != 0 && table != nullptr) {
            PGMIO_CHECK(SOURCE_CHAIN_HPS_IOCSR, record->get_soc_iocsr_segment_count() == table->size(),
                        "hps_iocsr_count == WORD(hps_info->size())");
            result = true;
            // A single entry running from 0 to 0xFFFFFFFF is a marker for the periphery image, not
            // a real bit range. Any other table means the segment form.
            if (periph_image)
                *periph_image =
                    table->size() == 1 && (*table)[0]->m_start_index == 0 && (*table)[0]->m_end_index == 0xFFFFFFFFu;
        }
    }
    // The messages carry the device name, so without a device the answer stays silent.
    if (report && m_device != nullptr) {
        if (!result) {
            if (!reason.empty())
                pgmio_post(pgmio_msg_unsupported_hps_bitstream(m_device->get_name(), reason));
            else
                pgmio_post(pgmio_msg_unsupported_hps_iocsr(m_device->get_name()));
        } else if (need_periph_image && periph_image != nullptr && !*periph_image) {
            pgmio_post(pgmio_msg_unsupported_hps_iocsr(m_device->get_name()));
        }
    }
    return result;
}

// Refuses with false when no path is set, the element has no support, the name does not fit the
// form, or the bits are missing. The form is settled before the name is checked, since each form
// has its own ending.
bool PGM_CHAIN_ELEMENT::write_hps_iocsr_file()
{
    if (m_hps_iocsr_file.empty()) return false;
    bool periph = false;
    if (!support_hps_iocsr(true, &periph, false)) return false;
    // Lower-cased for the comparison only; the file is written under the path as given.
    const std::string full = pgmio_lower(m_hps_iocsr_file.fullpath());
    const std::string suffix = PERIPH_SUFFIX;
    if (periph) {
        // The periphery form accepts "top.periph.rbf" but not "top.rbf". The length test comes
        // first because the subtraction would wrap around for a shorter path.
        if (full.size() < suffix.size() || full.compare(full.size() - suffix.size(), suffix.size(), suffix) != 0)
            return false;
    } else if (pgmio_lower(std::string(".").append(m_hps_iocsr_file.extension())) !=
               FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_HIOF_EXT)) {
        return false;
    }
    // Support can be granted from the assembler information alone, so the device has to be checked
    // separately before it is used.
    PGMIO_CHECK(SOURCE_CHAIN_HPS_IOCSR, m_device != nullptr, "m_device != NULL");
    // Mends 11714 for a design compiled for the device's name: the load builds
    // list 0 only for ordering codes, so the writer builds it when missing.
    const BV_LIST* list = get_bv_list(0);
    if (list == nullptr && generate_bv_list(true)) list = get_bv_list(0);
    // The segment form needs the list to exist too, although it takes its bits from m_bitfield.
    if (list == nullptr) return false;

    if (periph) {
        PGMIO_CHECK(SOURCE_CHAIN_HPS_IOCSR, m_device->get_fbgen_flow(), "m_device->get_fbgen_flow()");
        const PGMDEV_DEVICE_INFO* info = m_device->get_info();
        const long long core_start = info ? info->get_int_value("npcf_core_start_block", 0) : 0;
        const long long default_padding = info ? info->get_int_value("cvp_post_iocsr_padding_cbws", 0) : 0;
        PGMIO_F2P builder(m_device, m_user_display_name);
        std::uint64_t total = 0;
        std::uint64_t option_offset = 0;
        bool option_seen = false;
        bool found = false;
        std::size_t walked = 0;
        // Measures the part ahead of the first core vector. With vectors of 4096, 8192 (the option
        // frame) and 1024 bits before the core, option_offset becomes 4096 and total 13312.
        for (const PGMIO_BIT_VECTOR* vector : *list) {
            if (vector->get_fbgen_block_type() == std::uint32_t(core_start)) {
                found = true;
                break;
            }
            if (vector->get_fbgen_block_type() == OPTION_FRAME_BLOCK) option_seen = true;
            if (!option_seen) option_offset += vector->get_bit_size();
            total += vector->get_bit_size();
            // Checked after every vector, because the copy below divides each size by 8 and would
            // drop odd bits.
            PGMIO_CHECK(SOURCE_CHAIN_HPS_IOCSR, total % 8 == 0, "(total_size % 8) == 0");
            ++walked;
        }
        PGMIO_CHECK(SOURCE_CHAIN_HPS_IOCSR, found && total > 0 && option_offset > 0,
                    "fbgen_type == npcf_core_start_block && total_size > 0 && option_bit_index > 0");
        // The configuration setting overrides the device's default padding.
        const long long padding = cfg_get_int_value("CVP_POST_IOCSR_IOCSR_PADDING_CBWS", int(default_padding));
        // Each padding unit takes 4 bytes, and a negative count means none. The 0xFF fill is what
        // remains behind the copied vectors: 8000 bits with a padding of 3 give 1000 + 12 = 1012
        // bytes.
        std::vector<std::uint8_t> buffer(std::size_t(total / 8 + 4 * std::uint64_t(std::max(0LL, padding))), 0xFF);
        std::size_t at = 0;
        for (std::size_t v = 0; v < walked; ++v) {
            const PGMIO_BIT_VECTOR* vector = (*list)[v];
            const std::size_t n = vector->get_bit_size() / 8;
            std::copy_n(vector->get_base_address(), n, buffer.begin() + std::ptrdiff_t(at));
            at += n;
        }
        // The option frame is rewritten in place: option 51 takes the
        // file's length in bits, option 128 the periphery-only flag.
        const std::size_t frame_at = std::size_t(option_offset / 8);
        // Spans everything from the option frame to the end of the buffer, padding included, so
        // the copy back below has the same length.
        PGMIO_BIT_VECTOR frame(std::uint32_t((buffer.size() - frame_at) * 8), PGMIO_BIT_VECTOR_TYPE(0));
        frame.reset_data(frame.get_bit_size(), buffer.data() + frame_at);
        const std::uint32_t length_bits = std::uint32_t(buffer.size() * 8);
        // For 1012 bytes the length is 8096 bits, 0x1FA0, stored as A0 1F 00 00.
        const std::uint8_t length_bytes[4] = {std::uint8_t(length_bits), std::uint8_t(length_bits >> 8),
                                              std::uint8_t(length_bits >> 16), std::uint8_t(length_bits >> 24)};
        std::uint32_t n_bits = 0;
        builder.modify_fbgen_option_frame(&frame, OPTION_BITSTREAM_BITS, length_bytes, 4, &n_bits);
        PGMIO_CHECK(SOURCE_CHAIN_HPS_IOCSR, n_bits == 32, "option_n_bits == 32");
        const std::uint8_t one = 1;
        builder.modify_fbgen_option_frame(&frame, OPTION_PERIPHERY_ONLY, &one, 1, &n_bits);
        PGMIO_CHECK(SOURCE_CHAIN_HPS_IOCSR, n_bits == 1, "option_n_bits == 1");
        // Brings the changed options back into the buffer, which is what gets written.
        std::copy_n(frame.get_base_address(), buffer.size() - frame_at, buffer.begin() + std::ptrdiff_t(frame_at));
        // The string is built with an explicit size, so zero bytes inside the image do not cut it
        // short.
        return pgmio_replace_file(m_hps_iocsr_file.fullpath(),
                                  std::string(reinterpret_cast<const char*>(buffer.data()), buffer.size()));
    }

    // Mended: a design without IOCSR bits for a device with a segment table
    // ended in an internal error; it is a write failure (11714).
    const std::uint32_t iocsr_bits = get_iocsr_size();
    const std::uint8_t* bits = m_bitfield != nullptr ? m_bitfield->get_cff_base_address() : nullptr;
    if (iocsr_bits == 0 || bits == nullptr) return false;
    PGMIO_CHECK(SOURCE_CHAIN_HPS_IOCSR, m_device->get_pcf_info() != nullptr, "m_device->get_pcf_info() != NULL");
    const PGMIO_PCF_FILE_INFO* record = first_record(m_device);
    const std::uint32_t count = record ? record->get_soc_iocsr_segment_count() : 0;
    const auto* table = record ? record->get_soc_iocsr_start_index() : nullptr;
    PGMIO_CHECK(SOURCE_CHAIN_HPS_IOCSR, count > 0 && table != nullptr, "hps_iocsr_count > 0 && hps_info != NULL");
    PGMIO_CHECK(SOURCE_CHAIN_HPS_IOCSR, table->size() >= count, "hps_iocsr_count == WORD(hps_info->size())");
    const PGMIO_F2P_CONSTANTS* constants = record->get_f2p_constants();
    PGMIO_CHECK(SOURCE_CHAIN_HPS_IOCSR, constants != nullptr, "f2p_constants != NULL");
    PGMIO_CHECK(SOURCE_CHAIN_HPS_IOCSR, constants->get_cb_data_width() % 8 == 0,
                "(f2p_constants->get_cb_data_width() % 8) == 0");
    // From bits to bytes: a data width of 32 gives an alignment of 4.
    const std::uint32_t alignment = constants->get_cb_data_width() / 8;
    PGMIO_CHECK(SOURCE_CHAIN_HPS_IOCSR, alignment > 0 && alignment < 16, "alignment > 0 && alignment < 16");

    std::vector<std::unique_ptr<HPS_IOCSR_INFO>> segments;
    build_segments(*table, count, bits, iocsr_bits, alignment, segments);
    PGMIO_CHECK(SOURCE_CHAIN_HPS_IOCSR, !segments.empty() && segments.size() < 256,
                "info_list->size() > 0 && info_list->size() < 256");
    // The writer takes plain pointers; segments keeps the ownership and must outlive the call.
    std::vector<HPS_IOCSR_INFO*> list_view;
    for (auto& segment : segments) list_view.push_back(segment.get());
    PGMIO_HPS_IOCSR_WRITER writer;
    return writer.write_file(m_hps_iocsr_file, m_device->get_name(), list_view,
                             pgmio_hps_iocsr_layout_word(alignment, SEGMENT_FIELDS, std::uint32_t(segments.size())));
}

// Reads the segment form only: a missing file or another extension, the periphery image's
// included, ends in a file error message and false.
bool PGM_CHAIN_ELEMENT::read_hps_iocsr_file(const FIO_PATH& path, std::vector<HPS_IOCSR_INFO*>** list,
                                            std::string* name, unsigned long* value)
{
    if (FIO_FILE_SYSTEM::exists(path) && pgmio_lower(std::string(".").append(path.extension())) ==
                                             FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_HIOF_EXT)) {
        PGMIO_HPS_IOCSR_WRITER reader;
        return reader.read_file(path, list, name, value);
    }
    pgmio_post(pgmio_msg_file_io_error(path.fullpath()));
    return false;
}

// The size is in bits, and 0 also stands for an element without a bit field.
unsigned PGM_CHAIN_ELEMENT::get_iocsr_size() const
{
    return m_bitfield ? m_bitfield->get_cff_bit_size() : 0u;
}

// Returns a new array with the bit order reversed, which the caller must free with delete[]. Null
// means that list 0, the bit field or its bits are missing. With 10 bits, bit 0 of the result is
// bit 9 of the source, and the upper 6 bits of the second byte stay zero.
unsigned char* PGM_CHAIN_ELEMENT::get_flipped_iocsr_data() const
{
    if (get_bv_list(0) == nullptr || m_bitfield == nullptr) return nullptr;
    const std::uint32_t n = m_bitfield->get_cff_bit_size();
    if (n == 0) return nullptr;
    const std::uint8_t* bits = m_bitfield->get_cff_base_address();
    PGMIO_CHECK(SOURCE_CHAIN_HPS_IOCSR, bits != nullptr, "cff_raw_data != NULL");
    auto* flipped = new unsigned char[(n + 7) / 8]();
    for (std::uint32_t i = 0; i < n; ++i) set_bit(flipped, i, bit_of(bits, n - 1 - i));
    return flipped;
}
