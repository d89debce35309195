// Fault-injection file: the section builder that turns the contents into
// byte-aligned vectors (5-byte section headers, little-endian fields,
// absolute offsets in the map sections) and the file writer.
#include <cstdio>
#include <fstream>

#include "core_settings.h"
#include "core_fileio.h"
#include "core_templates.h"
#include "core_version.h"
#include "pgm_enum_name_tables.h"
#include "pgmio_device_export.h"
#include "pgmio_fif_contents.h"
#include "pgmio_msg.h"
#include "pgmio_support.h"

// The attribute makes the compiler compare the variadic arguments, from the third parameter on,
// with the format string in the second, so a mismatched conversion in a call can be reported at
// build time.
void pgmio_debug_print(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

namespace {

constexpr const char* SOURCE_BITS = "pgm/pgmio/pgmio_fif_bits";

// Little-endian field writer into a vector's bytes, bounded to the vector.
class FIELD_WRITER {
public:
    explicit FIELD_WRITER(PGMIO_BIT_VECTOR* bv) : m_bv(bv) {}
    // Stores the low n_bytes of value, lowest byte first: put(0x1234, 2) stores 34 12. Bytes
    // beyond the vector are dropped, yet m_byte still moves on, so an overrun leaves memory alone
    // but shows up in bit_index(). n_bytes must not exceed 8, the width of value.
    void put(uint64_t value, uint32_t n_bytes)
    {
        for (uint32_t i = 0; i < n_bytes; ++i, ++m_byte)
            if (m_byte < m_bv->get_byte_size()) m_bv->get_base_address()[m_byte] = static_cast<uint8_t>(value >> 8 * i);
    }
    // Writes the characters with neither a length nor a terminator; the length has to come from
    // the section header.
    void put_text(const std::string& text)
    {
        for (char c : text) put(static_cast<uint8_t>(c), 1);
    }
    // Counts the bytes asked for, not the bytes stored. Comparing it with get_bit_size() therefore
    // reveals a layout that came out too long as well as one that came out too short.
    uint32_t bit_index() const { return 8 * m_byte; }

private:
    PGMIO_BIT_VECTOR* m_bv;
    uint32_t m_byte = 0;
};

// Joins the bytes one by one, so p needs no alignment and the host byte order plays no part. The
// casts come before the shifts because p[3] << 24 on a promoted int could run into the sign bit.
uint32_t get_u32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void set_u32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> 8 * i);
}

// Guards a builder that serves a single section id against being called for another one; text is
// the condition reported on failure.
void check_section(uint32_t section, uint32_t expected, const char* text)
{
    PGMIO_CHECK(SOURCE_BITS, section == expected, text);
}

}  // namespace

// Adds an output vector that m_out_list owns. The returned pointer stays valid while the list
// grows, because growth moves the unique_ptr and not the vector itself. m_byte_offset is not
// touched here: the caller must advance it by the same number of bytes, or later absolute offsets
// go wrong.
PGMIO_BIT_VECTOR* PGMIO_FIF_BITS::append(uint32_t n_bits, PGMIO_BIT_VECTOR_TYPE type)
{
    m_out_list.push_back(std::make_unique<PGMIO_BIT_VECTOR>(n_bits, false, type));
    return m_out_list.back().get();
}

// Writes the section id in one byte and the payload length in bits in four. The length precedes
// the payload, so callers work out the full size before they append anything. On return
// m_byte_offset is the file position of the first payload byte.
void PGMIO_FIF_BITS::add_section_header(uint32_t section, uint32_t payload_bits)
{
    PGMIO_CHECK(SOURCE_BITS, section < FIF_SECTION_LAST, "section < FIF_SECTION_LAST");
    FIELD_WRITER w(append(40, PGMIO_GENERAL_BV_FRAME));
    w.put(section, 1);
    w.put(payload_bits, 4);
    m_byte_offset += 5;
}

void PGMIO_FIF_BITS::add_text(uint32_t section, const std::string& text)
{
    add_section_header(section, static_cast<uint32_t>(8 * text.size()));
    FIELD_WRITER w(append(static_cast<uint32_t>(8 * text.size()), PGMIO_GENERAL_BV_FRAME));
    w.put_text(text);
    m_byte_offset += static_cast<uint32_t>(text.size());
}

// The payload is fixed at 64 bits, and the fields below add up to it: 1 + 1 + 4 + 1 + 1 = 8 bytes.
// A change to one field has to be matched in both the header length and the vector size.
void PGMIO_FIF_BITS::add_header(uint32_t section)
{
    check_section(section, FIF_SECTION_HEADER, "section == FIF_SECTION_HEADER");
    add_section_header(section, 64);
    FIELD_WRITER w(append(64, PGMIO_GENERAL_BV_FRAME));
    w.put(m_fif_contents->m_generation == 2 ? 10 : 1, 1);
    w.put(0, 1);
    w.put(m_fif_contents->m_rbf_crc, 4);
    w.put(m_fif_contents->m_family_code & 0xF, 1);
    w.put(0, 1);
    m_byte_offset += 8;
}

void PGMIO_FIF_BITS::add_pr_inst_format(uint32_t section)
{
    check_section(section, FIF_SECTION_PR_INST_FORMAT, "section == FIF_SECTION_PR_INST_FORMAT");
    // Must mirror the puts below. A static record is name, trait and bitstream id, 3 bytes or 24
    // bits. Otherwise name, trait, opcode and end mark take 7 bytes, 56 bits, plus 3 bytes per
    // component: five components give 56 + 120 = 176 bits.
    const auto record_bits = [](const FIF_PR_INST_FORMAT& f) {
        return (f.trait & 1) != 0 ? 24u : 56u + 24u * static_cast<uint32_t>(f.components.size());
    };
    // Starts at 8 to count the 0xFF byte that closes the record list after the loop.
    uint32_t total = 8;
    for (const FIF_PR_INST_FORMAT& f : m_fif_contents->m_pr_inst_formats) total += record_bits(f);
    add_section_header(section, total);
    for (const FIF_PR_INST_FORMAT& f : m_fif_contents->m_pr_inst_formats) {
        PGMIO_BIT_VECTOR* bv = append(record_bits(f), PGMIO_FIF_PR_INST_FORMAT);
        FIELD_WRITER w(bv);
        w.put(static_cast<uint32_t>(f.name), 1);
        w.put(f.trait, 1);
        // Bit 0 of the trait selects the layout: set, the record points to a stored bitstream by
        // id; clear, it carries the opcode and component list.
        if ((f.trait & 1) != 0) {
            w.put(static_cast<uint32_t>(f.bitstream_id), 1);
        } else {
            w.put(f.opcode, 4);
            for (const FIF_PR_INST_COMPONENT& c : f.components) {
                w.put(c.id, 1);
                w.put(c.width, 2);
            }
            // Ends the component list, since the record holds no component count.
            w.put(0xFF, 1);
        }
        PGMIO_CHECK(SOURCE_BITS, w.bit_index() == bv->get_bit_size(), "index == bv->get_bit_size()");
        m_byte_offset += bv->get_bit_size() / 8;
    }
    FIELD_WRITER(append(8, PGMIO_FIF_PR_INST_FORMAT)).put(0xFF, 1);
    m_byte_offset += 1;
}

// Copies the vectors of a map into the output, one output vector per entry in the map's iteration
// order. With offsets given, it also notes where each copy lands in the file, which
// fill_map_sections() needs later. With rebase set, offsets inside the copies are made absolute.
void PGMIO_FIF_BITS::add_vector_map(uint32_t section, const PGMIO_FIF_BV_MAP& map, PGMIO_BIT_VECTOR_TYPE type,
                                    std::vector<FIF_OFFSET_ENTRY>* offsets, bool rebase)
{
    uint32_t total = 0;
    for (const auto& [key, bv] : map) total += bv->get_bit_size();
    add_section_header(section, total);
    for (const auto& [key, bv] : map) {
        PGMIO_CHECK(SOURCE_BITS, bv->get_bit_size() % 8 == 0, "bitstream_bit_count % 8 == 0");
        // The copy keeps the contents' own vector unchanged, so the rebasing below affects the
        // output alone.
        PGMIO_BIT_VECTOR* copy = append(bv->get_bit_size(), type);
        PGMIO_BIT_VECTOR::bit_set(bv->get_base_address(), 0, copy->get_base_address(), 0, bv->get_bit_size());
        const uint32_t bytes = bv->get_bit_size() / 8;
        if (rebase && bytes >= 2) {
            uint8_t* data = copy->get_base_address();
            // The first two bytes are two counts whose product is the number of 15-byte entries
            // behind them. Counts of 2 and 3 give 6 entries, which need 2 + 15 * 6 = 92 bytes.
            const uint32_t entries = uint32_t(data[0]) * data[1];
            // Only entries that lie wholly inside the vector are rebased: a
            // short vector is never read or written past its end.
            for (uint32_t i = 0; i < entries && 2 + 15 * (i + 1) <= bytes; ++i) {
                uint8_t* entry = data + 2 + 15 * i;
                // Bytes 7 to 10 and 11 to 14 of an entry hold offsets relative to the vector's
                // start. m_byte_offset is still that start here, as it advances only after the
                // loop: a stored 32 in a vector placed at byte 1000 becomes 1032.
                set_u32(entry + 7, get_u32(entry + 7) + m_byte_offset);
                set_u32(entry + 11, get_u32(entry + 11) + m_byte_offset);
            }
        }
        if (offsets != nullptr) offsets->push_back({m_byte_offset, bytes});
        m_byte_offset += bytes;
    }
}

// Reserves a map section of the right size without filling it. The map may be listed before the
// section it describes, so its offsets may not exist yet; the vector is remembered by section id
// for fill_map_sections(). The size counts into m_byte_offset now, which keeps the offsets of
// later sections right.
void PGMIO_FIF_BITS::add_map_section(uint32_t section, uint32_t bits_per_entry, size_t entries)
{
    const uint32_t bits = static_cast<uint32_t>(bits_per_entry * entries);
    add_section_header(section, bits);
    PGMIO_BIT_VECTOR* bv = append(
        bits, section == FIF_SECTION_PR_INST_BITSTREAM_MAP ? PGMIO_FIF_PR_INST_BS_MAP : PGMIO_FIF_FRAME_MASK_BS_MAP);
    m_map_sections.emplace(section, bv);
    m_byte_offset += bits / 8;
}

void PGMIO_FIF_BITS::add_cram_frame_general_info(uint32_t section)
{
    check_section(section, FIF_SECTION_CRAM_FRAME_GENERAL_INFO, "section == FIF_SECTION_CRAM_FRAME_GENERAL_INFO");
    const PGMIO_FIF_CONTENTS& c = *m_fif_contents;
    // Per frame type there is a type byte and an end byte (16 bits) and, per field, an id byte and
    // a 4-byte value (40 bits); 8 more bits close the list. Two types with four fields give 2 *
    // (160 + 16) + 8 = 360 bits, 45 bytes.
    const uint32_t bits =
        static_cast<uint32_t>(c.m_cram_frame_types.size() * (c.m_frame_info_fields.size() * 40 + 16) + 8);
    add_section_header(section, bits);
    PGMIO_BIT_VECTOR* bv = append(bits, PGMIO_FIF_FRAME_GENERAL_INFO);
    FIELD_WRITER w(bv);
    for (const auto& [type, info] : c.m_cram_frame_types) {
        w.put(info.frame_type, 1);
        // The id picks the value and is also written before it, so the order of
        // m_frame_info_fields is the order in the file. An id other than 0 to 3 is an internal
        // error, including the 255 that dump() prints as END.
        for (uint32_t f : c.m_frame_info_fields) {
            uint32_t value = 0;
            switch (f) {
                case 0:
                    value = info.size;
                    break;
                case 1:
                    value = info.segment_count;
                    break;
                case 2:
                    value = info.first_segment_size;
                    break;
                case 3:
                    value = info.regular_segment_size;
                    break;
                default: {
                    char text[96];
                    std::snprintf(text, sizeof text, "Found invalid cram frame info type %u when generating bitstream",
                                  f);
                    pgmio_internal_error(text, SOURCE_BITS, __LINE__);
                }
            }
            w.put(f, 1);
            w.put(value, 4);
        }
        // Two levels of end marks: this one closes the fields of a type, the one after the loop
        // closes the list of types.
        w.put(0xFF, 1);
    }
    w.put(0xFF, 1);
    PGMIO_CHECK(SOURCE_BITS, w.bit_index() == bv->get_bit_size(), "index == bv->get_bit_size()");
    m_byte_offset += bits / 8;
}

// Writes the map as 16-bit entries: entry i holds the low 16 bits of m_edcrc_to_bs[i], so the
// position in the section is the index and is not stored.
void PGMIO_FIF_BITS::add_cram_frame_index_map(uint32_t section)
{
    const std::vector<uint32_t>& map = m_fif_contents->m_edcrc_to_bs;
    const uint32_t bits = static_cast<uint32_t>(16 * map.size());
    add_section_header(section, bits);
    FIELD_WRITER w(append(bits, PGMIO_FIF_FRAME_BODY));
    for (uint32_t b : map) w.put(b & 0xFFFF, 2);
    m_byte_offset += bits / 8;
}

void PGMIO_FIF_BITS::add_cram_frame_body(uint32_t section)
{
    check_section(section, FIF_SECTION_CRAM_FRAME_BODY, "section == FIF_SECTION_CRAM_FRAME_BODY");
    const PGMIO_FIF_CONTENTS& c = *m_fif_contents;
    // A frame record is 1 + 4 + 2 + 2 = 9 bytes, hence 72 bits.
    const uint32_t bits = 72 * c.m_total_frame_count;
    add_section_header(section, bits);
    PGMIO_BIT_VECTOR* bv = append(bits, PGMIO_FIF_FRAME_BODY);
    FIELD_WRITER w(bv);
    // The second bound keeps the loop inside m_cram_frames. If that list is shorter than the frame
    // count, the index check after the loop fails instead of a partly filled section passing.
    for (uint32_t i = 0; i < c.m_total_frame_count && i < c.m_cram_frames.size(); ++i) {
        const FIF_CRAM_FRAME& f = c.m_cram_frames[i];
        w.put(f.trait, 1);
        w.put(f.address, 4);
        // A mask_id of -1, a frame without a mask, is stored as 0xFFFF.
        w.put(static_cast<uint32_t>(f.mask_id) & 0xFFFF, 2);
        w.put(f.bs_id & 0xFFFF, 2);
    }
    PGMIO_CHECK(SOURCE_BITS, w.bit_index() == bv->get_bit_size(), "index == bv->get_bit_size()");
    m_byte_offset += bits / 8;
}

// Emits the sections in the order of m_sections, which thus fixes the file layout and the absolute
// offsets. The return value is always true; problems are raised through PGMIO_CHECK and
// pgmio_internal_error.
bool PGMIO_FIF_BITS::build_sections()
{
    PGMIO_CHECK(SOURCE_BITS, m_fif_contents != nullptr, "m_fif_contents != NULL");
    const PGMIO_FIF_CONTENTS& c = *m_fif_contents;
    for (uint32_t section : c.m_sections) {
        switch (section) {
            case FIF_SECTION_RELEASE:
                // With the setting on, the section is left out completely, header included, and
                // what follows moves forward.
                if (!cfg_is_on("pgmio_test_skip_pof_creator_id"))
                    add_text(section, ver_get_pembry_product_name() + " " + ver_get_full_version(true));
                break;
            case FIF_SECTION_HEADER:
                add_header(section);
                break;
            case FIF_SECTION_DEVICE:
                add_text(section, c.m_device != nullptr ? c.m_device->get_name() : std::string("TEST"));
                break;
            case FIF_SECTION_PR_INST_FORMAT:
                add_pr_inst_format(section);
                break;
            case FIF_SECTION_PR_INST_BITSTREAM:
                add_vector_map(section, c.m_pr_inst_bitstreams, PGMIO_FIF_PR_INST_BS, &m_pr_bitstream_offsets, false);
                break;
            case FIF_SECTION_PR_INST_BITSTREAM_MAP:
                // 64 bits per entry: a 4-byte offset and a 4-byte size. The mask map below uses 32
                // bits, as it stores the offset alone.
                add_map_section(section, 64, c.m_pr_inst_bitstreams.size());
                break;
            case FIF_SECTION_CRAM_FRAME_GENERAL_INFO:
                add_cram_frame_general_info(section);
                break;
            case FIF_SECTION_CRAM_FRAME_INDEX_MAP:
                add_cram_frame_index_map(section);
                break;
            case FIF_SECTION_CRAM_FRAME_BODY:
                add_cram_frame_body(section);
                break;
            case FIF_SECTION_CRAM_FRAME_MASK:
                add_vector_map(section, c.m_cram_frame_masks, PGMIO_FIF_FRAME_MASK_BS, &m_cram_frame_mask_offsets,
                               false);
                break;
            case FIF_SECTION_CRAM_FRAME_MASK_MAP:
                add_map_section(section, 32, c.m_cram_frame_masks.size());
                break;
            case FIF_SECTION_SECTOR_MASK_MAP:
                // The one vector map that is rebased. Its vectors carry internal offsets, and
                // nullptr means no separate offset list is kept for them.
                add_vector_map(section, c.m_sector_mask_maps, PGMIO_GENERAL_BV_FRAME, nullptr, true);
                break;
            case FIF_SECTION_FRAME_MASK_MAP:
                add_vector_map(section, c.m_frame_mask_maps, PGMIO_GENERAL_BV_FRAME, nullptr, false);
                break;
            case FIF_SECTION_BIT_MASK_MAP:
                add_vector_map(section, c.m_bit_mask_maps, PGMIO_GENERAL_BV_FRAME, nullptr, false);
                break;
            case FIF_SECTION_END:
                // The end section is a bare 0xFF byte, without the 5-byte header.
                FIELD_WRITER(append(8, PGMIO_GENERAL_BV_FRAME)).put(0xFF, 1);
                m_byte_offset += 1;
                break;
            default: {
                char text[80];
                std::snprintf(text, sizeof text, "Found invalid section %u when generating bitstream", section);
                pgmio_internal_error(text, SOURCE_BITS, __LINE__);
            }
        }
    }
    // Has to follow the loop, since the offset lists are complete only once the vector sections
    // have been placed.
    fill_map_sections();
    return true;
}

// Writes the collected offsets into the vectors reserved by add_map_section(). Entry order is the
// order in which add_vector_map() pushed them, so entry n describes the n-th vector of the
// section. No vector is added, so m_byte_offset stays as it is.
void PGMIO_FIF_BITS::fill_map_sections()
{
    for (const auto& [section, bv] : m_map_sections) {
        FIELD_WRITER w(bv);
        if (section == FIF_SECTION_PR_INST_BITSTREAM_MAP) {
            for (const FIF_OFFSET_ENTRY& e : m_pr_bitstream_offsets) {
                w.put(e.offset, 4);
                w.put(e.byte_size, 4);
            }
        } else if (section == FIF_SECTION_CRAM_FRAME_MASK_MAP) {
            for (const FIF_OFFSET_ENTRY& e : m_cram_frame_mask_offsets) w.put(e.offset, 4);
        } else {
            char text[80];
            std::snprintf(text, sizeof text, "Found invalid section %u when building map section\n", section);
            pgmio_internal_error(text, SOURCE_BITS, __LINE__);
        }
    }
}

bool PGMIO_FIF_BITS::write_file()
{
    PGMIO_CHECK(SOURCE_BITS, m_fif_contents != nullptr, "m_fif_contents != NULL");
    FIO_PATH path(m_fif_contents->m_path);
    // An extension that contains "fif" is kept; another one is set to "fif".
    if (path.extension().find("fif") == std::string::npos) path.extension("fif");
    pgmio_debug_print(2, "Writing %s", path.fullpath().c_str());
    // Written to a temporary file that replaces the target only when complete.
    BTL_ZOFSTREAM out;
    bool result = true;
    if (!out.open(path.fullpath(), BTL_IOS_OUT | BTL_IOS_BINARY, false, nullptr, 16, -1, false)) {
        pgmio_post(pgmio_msg_file_io_error(fio_output_error_text(path.fullpath(), out.error())));
        result = false;
    } else {
        for (const auto& bv : m_out_list) {
            PGMIO_CHECK(SOURCE_BITS, bv->get_bit_size() % 8 == 0, "bitstream_bit_count % 8 == 0");
            // Stops at the first stream failure; close() then reports it below.
            if (!out) break;
            out.write(reinterpret_cast<const char*>(bv->get_base_address()), bv->get_bit_size() / 8);
        }
        // One message for the file, with the reason of its first failure.
        if (!out.close()) {
            pgmio_post(pgmio_msg_file_io_error(fio_output_error_text(path.fullpath(), out.error())));
            result = false;
        }
    }
    // Runs after a failed write too, so the dump can still be used to inspect the vectors.
    dump_bv_list();
    return result;
}

void PGMIO_FIF_BITS::dump_bv_list() const
{
    if (!cfg_is_on("pgmio_fif_dump")) return;
    FIO_PATH path(m_fif_contents->m_path);
    path.extension("fif.dump.bv_list.txt");
    std::ofstream out(path.fullpath());
    // Mended: a dump file that cannot be opened ends nothing; the .fif is
    // already written.
    if (!out.good()) {
        pgmio_debug_print(1, "FIF_DEBUG: cannot open %s", path.fullpath().c_str());
        return;
    }
    // -1 matches no valid type, so the first vector starts a run at 0.
    int previous = -1;
    uint32_t run = 0, total = 0;
    for (const auto& bv : m_out_list) {
        const int type = bv->get_type();
        PGMIO_CHECK(SOURCE_BITS, type >= 0 && type < PGMIO_BIT_VECTOR_TYPE_COUNT, "type < PGMIO_MAX_BIT_VECTOR_TYPE");
        PGMIO_CHECK(SOURCE_BITS, bv->get_bit_size() % 8 == 0, "bitstream_bit_count % 8 == 0");
        // Numbers neighbouring vectors of the same type from 0 and restarts when the type changes:
        // types A, B, B, A print 0, 0, 1, 0.
        run = type == previous ? run + 1 : 0;
        previous = type;
        const uint32_t bytes = bv->get_bit_size() / 8;
        out << "TYPE [" << PGMIO_BIT_VECTOR_TYPE_NAMES[type] << "][" << run << "] : byte_size(" << bytes << ")";
        for (uint32_t i = 0; i < bytes; ++i) {
            if (i % 32 == 0) out << "\n\t";
            // Two hex digits and the terminator fit in four bytes.
            char hex[4];
            std::snprintf(hex, sizeof hex, "%02x", bv->get_base_address()[i]);
            out << hex << " ";
        }
        out << "\n\n";
        total += bytes;
    }
    out << "\n===========================================\n";
    out << "Total bit_vector count : " << m_out_list.size() << "\n";
    out << "Total byte count       : " << total << "\n";
}

// Builds, writes and dumps in that order. The builder works on contents through a pointer, so
// contents has to outlive the call. Its dump is made even if the write failed, and does not alter
// the result returned.
bool pgmio_fif_write_contents(PGMIO_FIF_CONTENTS* contents)
{
    PGMIO_FIF_BITS bits(contents);
    bits.build_sections();
    // Mended: a file that could not be written is not reported as success.
    const bool written = bits.write_file();
    contents->dump();
    return written;
}
