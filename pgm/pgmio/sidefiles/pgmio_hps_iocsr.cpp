// Writer and reader of the HPS I/O configuration file.
#include "pgmio_hps_iocsr_export.h"

#include <algorithm>
#include <cstdio>

#include "core_fileio.h"
#include "core_settings.h"
#include "core_templates.h"
#include "pgmio_msg.h"
#include "pgmio_packet_export.h"
#include "pgmio_pof_internal.h"

namespace {

// Stores HPS I/O settings as tagged packets: a six-byte kind text and a flags word, then packets
// of u16 tag, u32 length and payload, then a terminator with a CRC. write_file emits the device
// name, the layout word and one packet per segment through write_segment. read_file checks the
// header, then read_packets dispatches on each tag and read_segment appends to the list, with
// HIOF_READ carrying the state between them. The layout packet must come before the segments,
// because read_segment takes its field limit from it.
const char* const SOURCE_HPS_IOCSR = "pgm/pgmio/pgmio_pof";

constexpr std::size_t KIND_TEXT_SIZE = 6;
constexpr std::uint16_t TAG_DEVICE_NAME = 2;
constexpr std::uint16_t TAG_TERMINATOR = 8;
constexpr std::uint16_t TAG_HPS_IOCSR_INFO = 39;
constexpr std::uint16_t TAG_HPS_IOCSR_SEGMENT = 40;
// Bytes of a segment payload before its data: five coded u32 fields and
// the data code.
constexpr std::uint32_t SEGMENT_HEAD = 5 * 5 + 1;
constexpr std::uint8_t CODE_DATA = 5;
// The smallest file: header, one tag and the terminator's four bytes.
constexpr std::uint64_t MIN_FILE_SIZE = 18;

std::string hiof_extension()
{
    return FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_HIOF_EXT);
}

// The layout word packs three numbers: alignment in bits 0-3, field count in bits 4-11 and segment
// count in bits 12-19. For example, 0x3064 gives alignment 4, 6 fields and 3 segments.
std::uint32_t alignment_of(std::uint32_t word)
{
    return word & 0xFu;
}
std::uint32_t field_count_of(std::uint32_t word)
{
    return (word >> 4) & 0xFFu;
}
std::uint32_t segment_count_of(std::uint32_t word)
{
    return (word >> 12) & 0xFFu;
}

// The payload length covers the padded size, not just the data held: with total_byte 8 and 5 data
// bytes it is 8 + 26 = 34, and three zero bytes follow the data.
void write_segment(PGMIO_CRC16_STREAM& s, const HPS_IOCSR_INFO& info)
{
    const std::uint32_t n = info.data_bytes();
    PGMIO_CHECK(SOURCE_HPS_IOCSR, info.total_byte >= n && (n == 0 || info.data != nullptr),
                "info->total_byte >= data bytes && info->data != NULL");
    s.write_u16(TAG_HPS_IOCSR_SEGMENT).write_u32(info.total_byte + SEGMENT_HEAD);
    // The position in this array is the code written before each value, so the order must match
    // the fields array in read_segment.
    const std::uint32_t values[] = {info.index, info.size, info.total_byte, info.start_index, info.block};
    for (std::uint8_t code = 0; code < 5; ++code) s.write_byte(code).write_u32(values[code]);
    s.write_byte(CODE_DATA);
    if (n > 0) s.write(info.data.get(), n);
    // Testing the stream here ends the padding early once a write has failed, however large
    // total_byte is.
    for (std::uint32_t i = n; i < info.total_byte && s.good(); ++i) s.write_byte(0);
}

// The reading state of one file.
struct HIOF_READ {
    PGMIO_CRC16_STREAM& s;
    std::uint64_t file_size;
    std::string device_name;
    std::uint32_t layout_word = 0;
    std::uint16_t stored_crc = 0;
    std::vector<HPS_IOCSR_INFO*>* list;
    std::uint32_t n_segments = 0;
};

// A segment packet of `length` payload bytes; appended to the list when good.
bool read_segment(HIOF_READ& r, std::uint32_t length)
{
    auto info = std::make_unique<HPS_IOCSR_INFO>();
    std::uint32_t* fields[] = {&info->index, &info->size, &info->total_byte, &info->start_index, &info->block};
    const std::uint32_t n_codes = field_count_of(r.layout_word);
    std::uint32_t offset = 0;
    std::uint32_t n_fields = 0;
    for (;;) {
        // The data code counts towards the limit too: after the five coded fields n_fields is 5,
        // so the layout word must announce at least 6 for the data code to be reached.
        if (n_fields >= n_codes || offset >= length) return false;
        std::uint8_t code = 0;
        if (!r.s.read_byte(code).good()) return false;
        ++offset;
        if (code == CODE_DATA) break;
        std::uint32_t value = 0;
        if (offset + 4 > length || !r.s.read_u32(value).good()) return false;
        offset += 4;
        // A code above 5 is read as a u32 and dropped, so extra fields are tolerated within the
        // limit. If a code is repeated, the last value wins.
        if (code < 5) *fields[code] = value;
        ++n_fields;
    }
    // The data must fill exactly the rest of the packet and fit in the
    // segment's byte size.
    if (std::uint64_t(offset) + info->total_byte != length || info->data_bytes() > info->total_byte) return false;
    // Checked before the allocation, so a damaged size cannot ask for a buffer larger than the
    // remaining content. The extra two bytes are the tag that must follow every packet.
    if (!r.s.can_read(std::uint64_t(info->total_byte) + 2)) return false;
    const std::uint32_t n = info->data_bytes();
    // At least one byte is allocated, so data is non-null even for a segment without data.
    info->data.reset(new std::uint8_t[n > 0 ? n : 1]());
    if (n > 0 && !r.s.read(info->data.get(), n).good()) return false;
    if (!r.s.skip(info->total_byte - n).good()) return false;
    // Ownership passes to the list here; on the earlier returns the unique_ptr frees the segment.
    r.list->push_back(info.release());
    ++r.n_segments;
    return true;
}

// Packets up to and including the terminator; false for damaged content.
bool read_packets(HIOF_READ& r)
{
    std::uint16_t tag = 0;
    // A file whose first tag is the terminator is rejected, as it holds no packets.
    if (!r.s.read_u16(tag).good() || tag == TAG_TERMINATOR) return false;
    while (tag != TAG_TERMINATOR) {
        std::uint32_t length = 0;
        // The sum is widened to 64 bits so that a length near the u32 maximum cannot wrap and pass
        // the test.
        if (!r.s.read_u32(length).good() || !r.s.can_read(std::uint64_t(length) + 2)) return false;
        bool good = true;
        switch (tag) {
            case TAG_DEVICE_NAME:
                good = r.s.read_string(r.device_name, length).good();
                break;
            case TAG_HPS_IOCSR_INFO:
                // A zero in any of the three parts rejects the file.
                good = length == 4 && r.s.read_u32(r.layout_word).good() && alignment_of(r.layout_word) != 0 &&
                       field_count_of(r.layout_word) != 0 && segment_count_of(r.layout_word) != 0;
                break;
            case TAG_HPS_IOCSR_SEGMENT:
                good = read_segment(r, length);
                break;
            default:
                // Packets with an unknown tag are passed over by their length.
                good = r.s.skip(length).good();
                break;
        }
        if (!good || !r.s.read_u16(tag).good()) return false;
    }
    // The terminator: two zero bytes, then the stored check value, and
    // nothing after it.
    std::uint8_t zero[2] = {1, 1};
    // The tag is already consumed, so exactly four bytes must remain: with a file size of 100 the
    // position here has to be 96.
    if (r.s.position() + 4 != r.file_size || !r.s.read(zero, 2).good() || zero[0] != 0 || zero[1] != 0) return false;
    if (r.n_segments == 0 || r.n_segments != segment_count_of(r.layout_word)) return false;
    // Taken before check_crc is called, while the running value covers the content up to the two
    // zero bytes. It is kept only when the check passes, so the report prints the CRC the file
    // really holds.
    const std::uint16_t expected = std::uint16_t(~r.s.get_crc());
    // Mends an unchecked file: the stored CRC must match the content.
    return r.s.check_crc() && (r.stored_crc = expected, true);
}

void print_report(const std::string& path, const HIOF_READ& r)
{
    std::printf("%30s: %s\n", "File", path.c_str());
    std::printf("%30s: 0x%04X\n", "File CRC", unsigned(r.stored_crc));
    std::printf("%30s: %s\n", "Device", r.device_name.c_str());
    std::printf("%30s: %d\n", "Data aligment (Bytes)", int(alignment_of(r.layout_word)));
    std::printf("%30s: %d\n", "IOCSR enum count", int(field_count_of(r.layout_word)));
    std::printf("%30s: %d\n", "Total segment count", int(segment_count_of(r.layout_word)));
    for (std::size_t i = 0; i < r.list->size(); ++i) {
        const HPS_IOCSR_INFO& info = *(*r.list)[i];
        std::printf("\n");
        std::printf("%30s: %d\n", "Segment", int(i));
        std::printf("%30s: %d\n", "Index", int(info.index));
        std::printf("%30s: %d\n", "Segment size (bits)", int(info.size));
        std::printf("%30s: %d\n", "Segment size (bytes)", int(info.total_byte));
        std::printf("%30s: %d\n", "Segment start index", int(info.start_index));
        std::printf("%30s: %d\n", "Segment block", int(info.block));
    }
    if (!cfg_is_on("PGMIO_PRINT_HPS_IOCSR_INFO")) return;
    std::printf("\n");
    for (std::size_t i = 0; i < r.list->size(); ++i) {
        const HPS_IOCSR_INFO& info = *(*r.list)[i];
        std::printf("\nSegment %d\n", int(i));
        // Only the data bytes kept (the padding is not held).
        const std::uint32_t n = info.data_bytes();
        for (std::uint32_t b = 0; b < n; b += 4) {
            std::uint32_t word = 0;
            // Bytes are joined with the lowest first: 11 22 33 44 prints as 0x44332211, and a tail
            // of 55 66 as 0x00006655.
            for (std::uint32_t k = 0; k < 4 && b + k < n; ++k) word |= std::uint32_t(info.data[b + k]) << (8 * k);
            std::printf("\t0x%08X\n", word);
        }
    }
}

}  // namespace

// The layout word is written as given and not compared with the list. The caller must make its
// segment count equal the list size and its field count at least 6, or read_file will reject the
// result.
bool PGMIO_HPS_IOCSR_WRITER::write_file(const FIO_PATH& path, const std::string& device_name,
                                        const std::vector<HPS_IOCSR_INFO*>& list, std::uint32_t layout_word)
{
    const std::string ext = pgmio_lower(path.extension());
    PGMIO_CHECK(SOURCE_HPS_IOCSR, !ext.empty() && "." + ext == hiof_extension(),
                "(ext.size() > 0) && (ext.compare(FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_HIOF_EXT).c_str()) "
                "== 0)");
    const std::string full_path = path.fullpath();
    // The stream writes beside the target and renames only a complete file.
    BTL_ZOFSTREAM zout;
    bool ok = zout.open(full_path, BTL_IOS_OUT | BTL_IOS_BINARY, false, nullptr, 16, -1, false);
    if (ok) {
        FIO_BIN_OFILE out(zout);
        PGMIO_CRC16_STREAM s(out);
        // Zero-filled first, so an extension shorter than six characters is padded with zeros and
        // a longer one is cut.
        char kind[KIND_TEXT_SIZE] = {};
        const std::string text = pgmio_upper(ext);
        std::copy_n(text.begin(), std::min(text.size(), KIND_TEXT_SIZE), kind);
        // Bit 0 of this word is the one read_file insists on.
        s.write(kind, KIND_TEXT_SIZE).write_u32(1);
        // The length includes the name's terminating zero, so a two-character name gives 3.
        s.write_u16(TAG_DEVICE_NAME).write_u32(std::uint32_t(device_name.size() + 1));
        s.write(device_name.c_str(), device_name.size() + 1);
        s.write_u16(TAG_HPS_IOCSR_INFO).write_u32(4).write_u32(layout_word);
        for (const HPS_IOCSR_INFO* info : list) {
            if (!s.good()) break;
            PGMIO_CHECK(SOURCE_HPS_IOCSR, info != nullptr, "info != NULL");
            write_segment(s, *info);
        }
        // The terminator has no length field, which is why read_packets tests the tag before
        // reading a length.
        s.write_u16(TAG_TERMINATOR).write_u16(0).write_crc();
        ok = s.good() && zout.good();
        if (ok)
            ok = zout.close();
        else
            zout.discard();
    }
    if (!ok) {
        pgmio_post(pgmio_msg_file_io_error(fio_output_error_text(full_path, zout.error())));
        return false;
    }
    return true;
}

// With all three pointers null the file is checked and printed, and its segments are freed again.
// Otherwise info_list must point to an existing list, and the segments appended to it belong to
// the caller.
bool PGMIO_HPS_IOCSR_WRITER::read_file(const FIO_PATH& path, std::vector<HPS_IOCSR_INFO*>** info_list,
                                       std::string* device_name, unsigned long* layout_word)
{
    const bool report = info_list == nullptr && device_name == nullptr && layout_word == nullptr;
    if (!report)
        PGMIO_CHECK(SOURCE_HPS_IOCSR, info_list != nullptr && *info_list != nullptr,
                    "info_list != NULL && *info_list != NULL");
    const std::string full_path = path.fullpath();
    std::vector<HPS_IOCSR_INFO*> own;
    std::vector<HPS_IOCSR_INFO*>* list = report ? &own : *info_list;

    FIO_STAT status;
    BTL_ZIFSTREAM zin;
    std::uint64_t size = 0;
    bool ok = FIO_FILE_SYSTEM::exists(full_path) && FIO_FILE_SYSTEM::status(full_path, &status) &&
              std::uint64_t(status.st_size) > MIN_FILE_SIZE && zin.open(full_path, BTL_IOS_IN | BTL_IOS_BINARY);
    if (ok) {
        // The content may be compressed, so the minimum is tested again on the unpacked size,
        // which also serves as the stream limit and for the terminator's position check.
        size = pgmio_uncompressed_size(full_path, zin);
        ok = size > MIN_FILE_SIZE;
    }
    FIO_BIN_IFILE in(zin);
    PGMIO_CRC16_STREAM s(in);
    s.set_limit(size);
    if (ok) {
        std::string kind;
        std::uint32_t flags = 0;
        // Case is ignored, since write_file stores the kind in upper case.
        ok = s.read_string(kind, KIND_TEXT_SIZE).read_u32(flags).good() &&
             pgmio_lower("." + kind) == hiof_extension() && (flags & 1u) != 0;
    }
    if (!ok) {
        pgmio_post(pgmio_msg_file_io_error(full_path));
        return false;
    }
    // The values follow the member order of HIOF_READ; the zero layout word makes a segment fail
    // if it arrives before the layout packet.
    HIOF_READ r{s, size, {}, 0, 0, list, 0};
    if (!read_packets(r)) {
        // This loop frees segments only in report mode. In a caller's list, those read before the
        // damage stay there and remain the caller's to delete.
        for (HPS_IOCSR_INFO* info : own) delete info;
        pgmio_post(pgmio_msg_crc_error(full_path));
        return false;
    }
    if (report) {
        print_report(full_path, r);
        for (HPS_IOCSR_INFO* info : own) delete info;
    }
    return true;
}
