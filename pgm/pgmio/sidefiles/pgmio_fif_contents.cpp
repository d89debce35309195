// Fault-injection contents: the model, its mask lookup and debug dump, the
// PR instruction records and the fixed test contents of the 28 nm and 20 nm
// families, and the K4 segment bit mapping.
#include "pgmio_fif_contents.h"

#include <cstdio>
#include <fstream>

#include "core_settings.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_pr_bits.h"
#include "pgmio_support.h"
#include "prog_common.h"
#include "prog_devices.h"

void pgmio_debug_print(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

namespace {

constexpr const char* SOURCE_FIF_CONTENTS = "pgm/pgmio/pgmio_fif_contents";
constexpr const char* SOURCE_28NM = "pgm/pgmio/pgmio_fif_contents_for_28nm";
constexpr const char* SOURCE_20NM = "pgm/pgmio/pgmio_fif_contents_for_20nm";

// Name of value in a table ending with "": "END" for 255, "?" outside.
std::string name_of(const char* const* table, uint32_t value)
{
    // Tested before the table, because 255 is used as an end mark in id lists and is not a table
    // position.
    if (value == 255) return "END";
    // Walks up to the table's end mark instead of indexing directly, so an id from damaged or
    // newer data, say 200, yields "?" and never reads beyond the table.
    for (uint32_t i = 0; table[i][0] != '\0'; ++i)
        if (i == value) return table[i];
    return "?";
}

// fmt must take exactly one integer argument. Output longer than 31 characters would be cut off by
// snprintf, not overflow the buffer.
std::string format(const char* fmt, uint32_t value)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, fmt, value);
    return buffer;
}

const std::string STARS(38, '*');

}  // namespace

// The position of a name is its section id, as name_of() looks it up by index: id 3 prints
// PR_INST_FORMAT. Inserting or reordering names here shifts the printed names without changing the
// .fif. The tables below work the same way.
const char* const PGMIO_FIF_FIELD_NAMES::SECTIONS[] = {"RELEASE",
                                                       "HEADER",
                                                       "DEVICE",
                                                       "PR_INST_FORMAT",
                                                       "PR_INST_BITSTREAM",
                                                       "PR_INST_BITSTREAM_MAP",
                                                       "CRAM_FRAME_GENERAL_INFO",
                                                       "CRAM_FRAME_INDEX_MAP",
                                                       "CRAM_FRAME_BODY",
                                                       "CRAM_FRAME_MASK",
                                                       "CRAM_FRAME_MASK_MAP",
                                                       "SECTION_SECTOR_MASK_MAP",
                                                       "SECTION_FRAME_MASK_MAP",
                                                       "SECTION_BIT_MASK_MAP",
                                                       ""};
const char* const PGMIO_FIF_FIELD_NAMES::PR_INSTS[] = {"HEADER_DATA",
                                                       "HEADER_MODE_SCRUB_DATA",
                                                       "HEADER_MODE_PR_SETUP",
                                                       "HEADER_MODE_PR_DATA",
                                                       "HEADER_BOTTOM_DATA",
                                                       "TAIL_DATA",
                                                       "SKIP_RIGHT",
                                                       "LOAD_FIRST_FRAME",
                                                       "DATA",
                                                       "FIRST_DATA",
                                                       "LAST_DATA",
                                                       "REGULAR_DATA",
                                                       "TEST",
                                                       ""};
const char* const PGMIO_FIF_FIELD_NAMES::COMPONENTS[] = {"OPCODE",
                                                         "FILLER_0",
                                                         "FILLER_1",
                                                         "CRC_16",
                                                         "FRAME_COUNT",
                                                         "DATA",
                                                         "DATA_LEN_OF_NEXT_FRAME",
                                                         "PR_OPERATION",
                                                         "FIRST_SEGMENT_LEN",
                                                         "REGULAR_SEGMENT_LEN",
                                                         "K4_INDICATOR",
                                                         ""};
const char* const PGMIO_FIF_FIELD_NAMES::FRAME_TYPES[] = {"NORMAL", "K4_FRAME", ""};
// Positions 0 to 3 correspond to the cases in PGMIO_FIF_BITS::add_cram_frame_general_info(), which
// writes the same ids to the file.
const char* const PGMIO_FIF_FIELD_NAMES::INFO_FIELDS[] = {"SIZE", "SEGMENT_COUNT", "FIRST_SEGMENT_SIZE",
                                                          "REGULAR_SEGMENT_SIZE", ""};

// Sets up contents without a chain, device or PR generator. Static instructions are then limited
// to FIF_PR_INST_TEST, because get_static_pr_inst_bitstream() needs the generator for others. The
// frame list starts with total_frame_count default records, and build_test_contents() insists on
// the count its family expects.
PGMIO_FIF_CONTENTS::PGMIO_FIF_CONTENTS(const FIO_PATH& path, const PGMIO_BV_LIST& list, uint32_t rbf_crc,
                                       int32_t generation, uint32_t total_frame_count)
    : m_path(path),
      m_bv_list(list),
      m_generation(generation),
      m_rbf_crc(rbf_crc),
      m_total_frame_count(total_frame_count),
      m_cram_frames(total_frame_count)
{}

// Takes the contents from a configured chain: it finds the device and its bitfield, chooses a
// pof_id by family, opens the fault-injection data through FIDQ_ASSISTANT, and derives the frame
// count from it. The steps depend on one another in this order. Family 48 leaves early, with no
// frames and no PR generator.
PGMIO_FIF_CONTENTS::PGMIO_FIF_CONTENTS(const FIO_PATH& path, const PGMIO_BV_LIST& list, PGMIO_CCF* ccf,
                                       uint32_t rbf_crc, int32_t generation)
    : m_path(path), m_bv_list(list), m_generation(generation), m_rbf_crc(rbf_crc)
{
    PGMIO_CHECK(SOURCE_FIF_CONTENTS, ccf != nullptr, "ccf_options != NULL");
    // Chain (0, 0) must hold exactly one element; a chain of several devices fails the check
    // instead of having one picked.
    const std::vector<PGM_CHAIN_ELEMENT*> chain = ccf->get_device_chain(0, 0);
    PGMIO_CHECK(SOURCE_FIF_CONTENTS, chain.size() == 1, "chain.size() == 1");
    const PGM_CHAIN_ELEMENT* element = chain.front();
    m_bitfield = element->get_bitfield();
    PGMIO_CHECK(SOURCE_FIF_CONTENTS, m_bitfield != nullptr, "m_bitfield != NULL");
    m_device = element->get_device();
    // A chain element without a device has no family to choose data by.
    if (m_device == nullptr) pgmio_internal_error("Unsupported family", SOURCE_FIF_CONTENTS, __LINE__);
    pgmio_debug_print(2, "FIF_DEBUG: device                         = %s", m_device->get_name().c_str());

    const int family = static_cast<int>(m_device->get_user_family_type());
    // Passed on to FIDQ_ASSISTANT. Depending on the family it is the device's own id, a constant
    // 5, or 0.
    uint32_t pof_id = 0;
    if (family == 61 || family == 9 || family == 8 || family == 19) {
        pgmio_debug_print(2, "FIF_DEBUG: family                         = v-series");
        pof_id = m_device->get_pof_id();
    } else if (family == 50) {
        pgmio_debug_print(2, "FIF_DEBUG: family                         = bramolden");
        const std::string& pcf = m_device->get_pcf();
        // Within this family only the two listed pcf names use the id of the device; others get 5.
        pof_id = (pcf == "bramolden5es" || pcf == "bramolden5es2") ? m_device->get_pof_id() : 5;
    } else if (family == 48) {
        pgmio_debug_print(2, "FIF_DEBUG: family                         = fosket");
        pof_id = 0;
    } else {
        pgmio_internal_error("Unsupported family", SOURCE_FIF_CONTENTS, __LINE__);
    }
    pgmio_debug_print(2, "FIF_DEBUG: element device                 = %s", m_device->get_name().c_str());
    pgmio_debug_print(2, "FIF_DEBUG: element pcf family             = %s", m_device->get_family_pcf().c_str());
    pgmio_debug_print(2, "FIF_DEBUG: element pcf                    = %s", m_device->get_pcf().c_str());
    pgmio_debug_print(2, "FIF_DEBUG: element cram_non_k4_frame_size = %d",
                      static_cast<int>(element->get_cram_non_k4_frame_size()));
    pgmio_debug_print(2, "FIF_DEBUG: pof_id                         = %d", static_cast<int>(pof_id));
    // Checked before the assistant is created, so a device without a fault-injection file stops
    // here.
    PGMIO_CHECK(SOURCE_FIF_CONTENTS, is_device_support_fid_ddb(m_device),
                "fif_util.is_device_support_fid_ddb(element->get_device())");

    m_fidq_assistant = std::make_unique<FIDQ_ASSISTANT>(m_device->get_pcf(), m_bitfield->get_base_address(),
                                                        m_bitfield->get_bit_size(), false, pof_id);
    // The smh file is optional: with the setting empty, no set_smh() call is made and the
    // construction goes on.
    const std::string smh = cfg_get_value("user_defined_fif_smh_file");
    if (!smh.empty()) {
        const FIO_PATH smh_path(smh);
        pgmio_debug_print(2, "FIF_DEBUG: smh file                       = %s", smh_path.fullpath().c_str());
        // Stays 0 for family 48; for the others it is computed over the whole bitfield, so that
        // set_smh() receives a checksum of the image together with the file.
        uint32_t crc = 0;
        if (family != 48) {
            const uint8_t* cram_address = m_bitfield->get_base_address();
            PGMIO_CHECK(SOURCE_FIF_CONTENTS, cram_address != nullptr && m_bitfield->get_bit_size() > 0,
                        "cram_address != NULL && m_bitfield->get_bit_size() > 0");
            crc = PGM_COMMON::lsb_calculate_crc32(cram_address, 0, m_bitfield->get_bit_size(), 0, 0xC8DF352Fu, false,
                                                  true);
        }
        // An error is logged but does not stop the construction. What follows relies on get_fid()
        // and not on the smh file having loaded.
        const int error = m_fidq_assistant->set_smh(smh_path.fullpath(), crc);
        if (error != 0) pgmio_debug_print(2, "FIF_DEBUG: smh returns error              = %d", error);
    }
    pgmio_debug_print(2, "FIF_DEBUG: is_valid_smh                   = %d", m_fidq_assistant->is_valid_smh() ? 1 : 0);
    const NPCF_FID* fid = m_fidq_assistant->get_fid();
    PGMIO_CHECK(SOURCE_FIF_CONTENTS, fid != nullptr, "fid != NULL");
    // This family needs algorithm type 3 and the type2 data, and returns before the code that
    // reads type1. m_cram_frames therefore stays empty and m_pr_generator null.
    if (family == 48) {
        PGMIO_CHECK(SOURCE_FIF_CONTENTS, fid->algo_type == 3, "fid->algo_type == 3");
        PGMIO_CHECK(SOURCE_FIF_CONTENTS, fid->type2 != nullptr, "fid->type2 != NULL");
        return;
    }
    PGMIO_CHECK(SOURCE_FIF_CONTENTS, fid->algo_type == 0 || fid->algo_type == 1 || fid->algo_type == 2,
                "fid->algo_type == 0 || fid->algo_type == 1 || fid->algo_type == 2");
    PGMIO_CHECK(SOURCE_FIF_CONTENTS, fid->type1 != nullptr, "fid->type1 != NULL");
    const NPCF_FID_TYPE1& t = *fid->type1;
    pgmio_debug_print(2,
                      "FIF_DEBUG: NPCF FID DDB:\n\t\t img_frame_size        = %d\n\t\t img_bit_size          = "
                      "%d\n\t\t bs_frame_size         = %d\n\t\t bs_bit_size           = %d\n\t\t "
                      "edcrc_frame_size      = %d\n\t\t edcrc_bit_size        = %d",
                      int(t.img_frame_size), int(t.img_bit_size), int(t.bs_frame_size), int(t.bs_bit_size),
                      int(t.edcrc_frame_size), int(t.edcrc_bit_size));
    // The frame count is the edcrc_frame_size of the type1 data. Zero is rejected, since a body
    // section without frames would be meaningless.
    m_total_frame_count = t.edcrc_frame_size;
    PGMIO_CHECK(SOURCE_FIF_CONTENTS, m_total_frame_count != 0, "m_total_frame_count != 0");
    // Gives one default record per frame, which keeps the list as long as m_total_frame_count;
    // add_cram_frame_body() fails its size check if the list is shorter.
    m_cram_frames.assign(m_total_frame_count, FIF_CRAM_FRAME{});
    m_pr_generator = std::make_unique<PGMIO_PR_BITS>(ccf);
    m_edcrc_to_bs.clear();
    m_edcrc_to_img.clear();
}

// Defined in this source, where FIDQ_ASSISTANT and PGMIO_PR_BITS are complete types, as unique_ptr
// requires at the point of deletion.
PGMIO_FIF_CONTENTS::~PGMIO_FIF_CONTENTS() = default;

// True only if the device info declares fault-injection support, a pcf name is set, and the file
// named by fid_path() exists. The result thus depends on the installed files as well as on the
// device. A null device or info gives false.
bool PGMIO_FIF_CONTENTS::is_device_support_fid_ddb(const DIZ_IVOICE* device)
{
    if (device == nullptr) return false;
    const PGMDEV_DEVICE_INFO* info = device->get_info();
    if (info == nullptr || !info->support_fi || device->get_pcf().empty()) return false;
    return FIO_FILE_SYSTEM::exists(FIO_PATH(FIDQ_ASSISTANT::fid_path(device->get_pcf())));
}

// Finds a stored mask with the same size and the same bytes and returns its key, or -1 if there is
// none, the same value that marks a frame without a mask. The search is linear with a byte
// comparison, and bv itself must not be null.
int32_t PGMIO_FIF_CONTENTS::lookup_cram_frame_mask(const PGMIO_BIT_VECTOR* bv) const
{
    PGMIO_CHECK(SOURCE_FIF_CONTENTS, bv != nullptr, "bv");
    for (const auto& [key, mask] : m_cram_frame_masks) {
        // Comparing sizes first also keeps std::equal inside both vectors, as it takes its length
        // from the stored mask alone.
        if (mask->get_bit_size() != bv->get_bit_size()) continue;
        PGMIO_CHECK(SOURCE_FIF_CONTENTS, mask->get_bit_size() % 8 == 0, "bitstream_bit_count % 8 == 0");
        if (std::equal(mask->get_base_address(), mask->get_base_address() + mask->get_bit_size() / 8,
                       bv->get_base_address()))
            return key;
    }
    return -1;
}

// Adds one instruction record in file order. A static instruction has its complete bits stored in
// m_pr_inst_bitstreams and refers to them by id; another one gets a list of components that
// describes its fields. The result is always true.
bool PGMIO_FIF_CONTENTS::add_pr_inst(int32_t name, bool is_static, uint32_t opcode)
{
    FIF_PR_INST_FORMAT record;
    record.name = name;
    // Bit 0 is what add_pr_inst_format() tests to choose the record layout, so it has to agree
    // with the branch taken below.
    record.trait = is_static ? 1 : 0;
    record.opcode = opcode;
    record.bitstream_id = -1;
    if (is_static) {
        // The current map size is the next free id, so ids run 0, 1, 2 in the order of the static
        // calls. This holds as long as nothing is removed from the map and no other key is
        // inserted.
        record.bitstream_id = static_cast<int32_t>(m_pr_inst_bitstreams.size());
        m_pr_inst_bitstreams[record.bitstream_id] = get_static_pr_inst_bitstream(name, opcode);
    } else {
        record.components = get_pr_inst_components(name);
    }
    m_pr_inst_formats.push_back(std::move(record));
    return true;
}

// Delivers the full bits of a static instruction. Real instructions come from the PR generator,
// and a null result is an internal error; FIF_PR_INST_TEST is synthesized from its opcode and
// works without a generator.
std::unique_ptr<PGMIO_BIT_VECTOR> PGMIO_FIF_CONTENTS::get_static_pr_inst_bitstream(int32_t name, uint32_t opcode)
{
    PGMIO_CHECK(SOURCE_FIF_CONTENTS, m_pr_generator != nullptr || name == FIF_PR_INST_TEST,
                "get_pr_generator() != NULL || pr_inst_type == FIF_PR_INST_TEST");
    const std::string inst_name = name_of(PGMIO_FIF_FIELD_NAMES::PR_INSTS, static_cast<uint32_t>(name));
    if (name != FIF_PR_INST_TEST) {
        std::unique_ptr<PGMIO_BIT_VECTOR> bv = get_generator_pr_inst_bitstream(name);
        if (!bv)
            pgmio_internal_error("Fail to generate bitstream for static pr inst: " + inst_name, SOURCE_FIF_CONTENTS,
                                 __LINE__);
        return bv;
    }
    // For the test instruction the opcode doubles as a recipe: bits 8 to 15 give the length in
    // bytes and the low byte the fill value. 0xAA4 yields 10 bytes of 0xA4, 0x1C7A yields 28 bytes
    // of 0x7A.
    const uint32_t n = (opcode >> 8) & 0xFF;
    auto bv = std::make_unique<PGMIO_BIT_VECTOR>(8 * n, false, PGMIO_FIF_PR_INST_BS);
    std::fill(bv->get_base_address(), bv->get_base_address() + n, static_cast<uint8_t>(opcode & 0xFF));
    return bv;
}

// Installs the fixed frames, creates a mask per range, and builds the bit index map. Only
// mask_bits[0] is read, so the vector must not be empty; it sets both the mask size in bits and
// the length of the index map.
void PGMIO_FIF_CONTENTS::fill_test_frames(const std::vector<FIF_CRAM_FRAME>& frames,
                                          const std::vector<uint32_t>& mask_bits,
                                          const std::vector<std::pair<uint32_t, uint32_t>>& mask_ranges)
{
    m_cram_frames = frames;
    for (size_t k = 0; k < mask_ranges.size(); ++k) {
        auto mask = std::make_unique<PGMIO_BIT_VECTOR>(mask_bits[0], false, PGMIO_FIF_FRAME_MASK_BS);
        // The ranges are byte positions, inclusive at both ends, and must stay below mask_bits[0]
        // / 8. With 192 bits a mask has 24 bytes, and the range {8, 15} sets bits 64 to 127.
        for (uint32_t b = mask_ranges[k].first; b <= mask_ranges[k].second; ++b) mask->get_base_address()[b] = 0xFF;
        const int32_t key = static_cast<int32_t>(k);
        // The key is the position of the range, which is what mask ids in the frames refer to. A
        // mask already stored under the key is kept and the new one dropped.
        if (m_cram_frame_masks.count(key) == 0) m_cram_frame_masks[key] = std::move(mask);
    }
    m_edcrc_to_bs.clear();
    // Produces a reversed map: for 192 bits the entries run 191, 190, down to 0. The decrement
    // inside the condition lets the body see 0 and still ends the loop, although i is unsigned.
    for (uint32_t i = mask_bits[0]; i-- > 0;) m_edcrc_to_bs.push_back(i);
    m_edcrc_to_img.clear();
}

// Writes a readable listing next to the .fif when the pgmio_fif_dump setting is on. It only reads
// the model, and failing to open the listing does not affect the caller.
void PGMIO_FIF_CONTENTS::dump() const
{
    if (!cfg_is_on("pgmio_fif_dump")) return;
    FIO_PATH path(m_path);
    path.extension("fif.dump.txt");
    std::ofstream out(path.fullpath());
    // Mended: a dump file that cannot be opened ends nothing; the .fif is
    // already written.
    if (!out.good()) {
        pgmio_debug_print(1, "FIF_DEBUG: cannot open %s", path.fullpath().c_str());
        return;
    }
    auto block = [&](const char* title) { out << STARS << "\n" << title << "\n" << STARS << "\n"; };
    block(";; General");
    out << "File path      : " << m_path.fullpath() << "\n";
    out << "Device         : " << (m_device != nullptr ? m_device->get_name() : std::string("TEST")) << "\n\n";
    block(";; FIF sections");
    for (uint32_t id : m_sections) out << "\t" << name_of(PGMIO_FIF_FIELD_NAMES::SECTIONS, id) << "\n";
    out << "\n";
    block(";; FIF PR instructions");
    for (const FIF_PR_INST_FORMAT& f : m_pr_inst_formats) {
        out << "\t" << name_of(PGMIO_FIF_FIELD_NAMES::PR_INSTS, static_cast<uint32_t>(f.name)) << "\n";
        out << "\t\ttrait        => " << format("0x%02x", f.trait) << "\n";
        if (f.bitstream_id == -1)
            out << "\t\tbitstream_id => -\n";
        else
            out << "\t\tbitstream_id => " << f.bitstream_id << "\n";
        out << "\t\topcode       => " << format("0x%08x", f.opcode) << "\n";
        out << "\t\tComponents   => ";
        // Static instructions have no components, so for them only the END below is printed.
        for (const FIF_PR_INST_COMPONENT& c : f.components)
            out << name_of(PGMIO_FIF_FIELD_NAMES::COMPONENTS, c.id) << "(" << c.width << ") ";
        out << "END\n";
    }
    out << "\n";
    block(";; FIF PR instruction bitstreams");
    for (const auto& [id, bv] : m_pr_inst_bitstreams)
        out << "\tbitstream[" << id << "] : bit_size(" << bv->get_bit_size() << ")\n";
    out << "\n";
    block(";; FIF cram frame general info types");
    // 255 is tested here because its line has a different layout from that of a named field.
    for (uint32_t f : m_frame_info_fields) {
        if (f == 255)
            out << "\tEND\n";
        else
            out << "\t" << name_of(PGMIO_FIF_FIELD_NAMES::INFO_FIELDS, f) << " \n";
    }
    out << "\n";
    block(";; FIF cram frame templates");
    for (const auto& [type, t] : m_cram_frame_types)
        out << "\tframe_type[" << name_of(PGMIO_FIF_FIELD_NAMES::FRAME_TYPES, t.frame_type) << "] : size(" << t.size
            << ")\tsegment(" << t.segment_count << ")\tfirst_segment_size(" << t.first_segment_size
            << ")\tregular_segment_size(" << t.regular_segment_size << ")\n";
    out << "\n";
    block(";; FIF cram frame body");
    out << "\tTotal Frame Count : " << m_total_frame_count << "\n";
    for (const FIF_CRAM_FRAME& f : m_cram_frames) {
        // %-5d pads to five columns on the right, which keeps the listing aligned up to index
        // 99999.
        out << "\tframe[" << format("%-5d", f.index) << "] : type("
            << name_of(PGMIO_FIF_FIELD_NAMES::FRAME_TYPES, static_cast<uint32_t>(f.type)) << ") \ttrait("
            << format("0x%02x", f.trait) << ") \taddress(" << format("0x%08x", f.address) << ") \tbs_id(" << f.bs_id
            << ") ";
        // -1 means that no mask is assigned, so a dash is printed instead of a number that could
        // be taken for a key.
        if (f.mask_id == -1)
            out << "\tmask_id(-) ";
        else
            out << "\tmask_id(" << f.mask_id << ") ";
        out << "\n";
    }
    out << "\n";
    block(";; FIF cram frame mask");
    out << "\tTotal Mask Count : " << m_cram_frame_masks.size() << "\n";
    for (const auto& [key, bv] : m_cram_frame_masks)
        out << "\tmask[" << format("%-5d", static_cast<uint32_t>(key)) << "] : bit_size(" << bv->get_bit_size()
            << ")\n";
    out << "\n";
    block(";; FIF edcrc to bs bit index mapping (internal use only)");
    out << "\tEDCRC : BS    : IMG\n";
    for (size_t i = 0; i < m_edcrc_to_bs.size(); ++i) {
        // The image map may be shorter (test contents leave it empty): its
        // missing entries print "-" instead of reading past the map.
        const std::string img = i < m_edcrc_to_img.size() ? format("%-5d", m_edcrc_to_img[i]) : "-";
        out << "\t" << format("%-5d", static_cast<uint32_t>(i)) << " : " << format("%-5d", m_edcrc_to_bs[i]) << " : "
            << img << "\n";
    }
    out << "\n";
}

// ---------------------------------------------------------------------------
// 28 nm
// ---------------------------------------------------------------------------

std::vector<FIF_PR_INST_COMPONENT> PGMIO_FIF_CONTENTS_28NM::get_pr_inst_components(int32_t name) const
{
    // The list order is the order written to the file, and the width goes out in two bytes, so it
    // must stay below 65536; the largest here, 0x8000, is 32768. An opcode starts each list.
    switch (name) {
        case FIF_PR_INST_SKIP_RIGHT:
            return {{FIF_COMPONENT_OPCODE, 32},
                    {FIF_COMPONENT_FRAME_COUNT, 32},
                    {FIF_COMPONENT_FILLER_0, 16},
                    {FIF_COMPONENT_CRC_16, 16},
                    {FIF_COMPONENT_FILLER_0, 0x8000}};
        case FIF_PR_INST_DATA:
            return {{FIF_COMPONENT_OPCODE, 32},
                    {FIF_COMPONENT_DATA, 0x4000},
                    {FIF_COMPONENT_FILLER_0, 16},
                    {FIF_COMPONENT_CRC_16, 16}};
        default:
            // Reached for static instructions too, which add_pr_inst() never asks about, so
            // arriving here means a wrong is_static flag or an unsupported name.
            pgmio_internal_error("Invalid or non static pr inst: " +
                                     name_of(PGMIO_FIF_FIELD_NAMES::PR_INSTS, static_cast<uint32_t>(name)),
                                 SOURCE_28NM, __LINE__);
    }
}

bool PGMIO_FIF_CONTENTS_28NM::build_test_contents()
{
    // The frame count comes from the constructor while the five records come from below. They must
    // agree, because the body section is sized by the count and filled from the records.
    PGMIO_CHECK(SOURCE_28NM, m_total_frame_count == 5, "get_total_frame_count() == total_frame_count");
    m_family_code = 0;
    // Ids in file order. The maps 5 and 10 stand before the vectors 4 and 9 they describe, which
    // is why their offsets can be filled in only after the sections are placed. 255 comes last as
    // the end mark.
    m_sections = {1, 2, 3, 5, 10, 6, 7, 8, 4, 9, 255};
    // The calls fix the record order and the bitstream ids: the three test instructions get 0, 1
    // and 2, while the two between them have components and keep -1.
    add_pr_inst(FIF_PR_INST_TEST, true, 0xAA4);
    add_pr_inst(FIF_PR_INST_SKIP_RIGHT, false, 0xAD34);
    add_pr_inst(FIF_PR_INST_TEST, true, 0xB63);
    add_pr_inst(FIF_PR_INST_DATA, false, 0x1A1C6);
    add_pr_inst(FIF_PR_INST_TEST, true, 0x1C7A);
    // With the size field alone, a frame type takes 40 + 16 bits, so the general info payload for
    // the two types below is 2 * 56 + 8 = 120 bits, 15 bytes.
    m_frame_info_fields = {0};
    // The mask ids used by the frames must have a matching range: three ranges create the keys 0
    // to 2, and -1 stands for a frame without a mask.
    fill_test_frames(
        {{0, 32, 0, 0, 0, 0}, {1, 56, 3, 1, 0, 0}, {2, 80, 2, -1, 1, 1}, {3, 116, 1, 2, 0, 0}, {4, 140, 4, 0, 0, 0}},
        {192}, {{0, 7}, {8, 15}, {16, 23}});
    m_cram_frame_types[0] = {0, 24, 1, 0, 0};
    m_cram_frame_types[1] = {1, 36, 1, 0, 0};
    return true;
}

// ---------------------------------------------------------------------------
// 20 nm
// ---------------------------------------------------------------------------

std::vector<FIF_PR_INST_COMPONENT> PGMIO_FIF_CONTENTS_20NM::get_pr_inst_components(int32_t name) const
{
    switch (name) {
        case FIF_PR_INST_SKIP_RIGHT:
            return {{FIF_COMPONENT_OPCODE, 32},
                    {FIF_COMPONENT_FRAME_COUNT, 32},
                    {FIF_COMPONENT_FILLER_0, 16},
                    {FIF_COMPONENT_CRC_16, 16},
                    {FIF_COMPONENT_FILLER_0, 0x8000}};
        // The three data instructions share one layout and differ in name and opcode. The fillers
        // matter: the fields between opcode and data add up to 4 + 16 + 12 = 32 and 4 + 12 + 2 +
        // 12 + 2 = 32 bits, so the data starts on a 32-bit boundary. Changing one width needs a
        // matching filler.
        case FIF_PR_INST_FIRST_DATA:
        case FIF_PR_INST_LAST_DATA:
        case FIF_PR_INST_REGULAR_DATA:
            return {{FIF_COMPONENT_OPCODE, 32},
                    {FIF_COMPONENT_PR_OPERATION, 4},
                    {FIF_COMPONENT_DATA_LEN_OF_NEXT_FRAME, 16},
                    {FIF_COMPONENT_FILLER_0, 12},
                    {FIF_COMPONENT_K4_INDICATOR, 4},
                    {FIF_COMPONENT_REGULAR_SEGMENT_LEN, 12},
                    {FIF_COMPONENT_FILLER_0, 2},
                    {FIF_COMPONENT_FIRST_SEGMENT_LEN, 12},
                    {FIF_COMPONENT_FILLER_0, 2},
                    {FIF_COMPONENT_DATA, 0x4000},
                    {FIF_COMPONENT_FILLER_0, 16},
                    {FIF_COMPONENT_CRC_16, 16}};
        default:
            pgmio_internal_error("Invalid or non static pr inst: " +
                                     name_of(PGMIO_FIF_FIELD_NAMES::PR_INSTS, static_cast<uint32_t>(name)),
                                 SOURCE_20NM, __LINE__);
    }
}

bool PGMIO_FIF_CONTENTS_20NM::build_test_contents()
{
    // Must equal the number of frame records below, for the same reason as in the 28 nm contents.
    PGMIO_CHECK(SOURCE_20NM, m_total_frame_count == 8, "get_total_frame_count() == total_frame_count");
    m_family_code = 1;
    m_sections = {1, 2, 3, 5, 10, 6, 7, 8, 4, 9, 255};
    // 0xDA4 makes 13 bytes of 0xA4 under id 0; the last call, with 0x1A7A, makes 26 bytes of 0x7A
    // under id 1. The four instructions between them carry components.
    add_pr_inst(FIF_PR_INST_TEST, true, 0xDA4);
    add_pr_inst(FIF_PR_INST_SKIP_RIGHT, false, 0xAD34);
    add_pr_inst(FIF_PR_INST_FIRST_DATA, false, 0x1A1C6);
    add_pr_inst(FIF_PR_INST_REGULAR_DATA, false, 0);
    add_pr_inst(FIF_PR_INST_LAST_DATA, false, 0x9F42);
    add_pr_inst(FIF_PR_INST_TEST, true, 0x1A7A);
    // The four ids add the segment fields to the size, so a frame type takes 4 * 40 + 16 = 176
    // bits in the general info section.
    m_frame_info_fields = {0, 1, 2, 3};
    // The 256-bit size gives 32-byte masks, and the last range ends at byte 31, the highest
    // allowed. Five ranges create the keys 0 to 4. The index map gets 256 entries, from 255 down
    // to 0.
    fill_test_frames({{0, 32, 0, 0, 0, 0},
                      {1, 64, 1, 1, 3, 1},
                      {2, 92, 2, -1, 5, 1},
                      {3, 116, 3, -1, 0, 0},
                      {4, 248, 6, 2, 13, 1},
                      {5, 220, 7, 3, 25, 1},
                      {6, 188, 8, 0, 0, 0},
                      {7, 148, 9, 4, 31, 1}},
                     {256}, {{0, 7}, {8, 15}, {16, 23}, {24, 27}, {28, 31}});
    m_cram_frame_types[0] = {0, 32, 1, 8, 4};
    m_cram_frame_types[1] = {1, 0, 4, 8, 4};
    return true;
}

// Maps bit b of a frame without doubled segments to its position in a frame where the segments
// flagged in mask take twice the space. It finds the segment of b, adds up the widths before it,
// and spreads the bit if its segment is doubled. With first and regular 2, mask 4 and frame_size
// 40, bit 69 maps to 75.
uint32_t PGMIO_FIF_CONTENTS_20NM::map_segment_bit(uint32_t mask, uint32_t first_dwords, uint32_t regular_dwords,
                                                  uint32_t frame_size, uint32_t b)
{
    PGMIO_CHECK(SOURCE_20NM, first_dwords != 0, "first_segment_dwords != 0");
    // The segment number and the position inside it both count in units of first_dwords. In the
    // example 69 / 64 gives segment 1 and the remainder is 5.
    const uint32_t q = b / (32 * first_dwords);
    uint32_t p = b % (32 * first_dwords);
    uint32_t before = 0, after = 0;
    bool found = false, doubled = false;
    // With mask 0 the loop does not run, so found stays false and the check below fails: the
    // function is meant for frames with at least one doubled segment. A b beyond the fourth
    // segment fails the same way.
    for (uint32_t k = 0; k < 4 && mask != 0; ++k) {
        // Segments are visited from mask bit 3 down to bit 0, so segment 0 belongs to bit 3, and
        // the last one, n == 0, has the first_dwords width. In the example mask 4 is bit 2 and
        // doubles segment 1, giving widths 2, 4, 2, 2.
        const uint32_t n = 3 - k;
        uint32_t w = n == 0 ? first_dwords : regular_dwords;
        const bool twice = ((mask >> n) & 1u) != 0;
        if (twice) w *= 2;
        if (k == q) {
            PGMIO_CHECK(SOURCE_20NM, !found, "!found_seg");
            found = true;
            doubled = twice;
            // after includes the segment found as well as those behind it, so before + after is
            // the width of the whole frame in dwords. In the example that is 2 + 8 = 10.
            after += w;
        } else if (found) {
            after += w;
        } else {
            before += w;
        }
    }
    PGMIO_CHECK(SOURCE_20NM, found, "found_seg");
    // Ties the computed layout to the real frame size in bytes, here 10 * 4 = 40; a wrong mask or
    // segment width is noticed before a position is returned.
    PGMIO_CHECK(SOURCE_20NM, frame_size == (before + after) * 4,
                "frame_size == ((boundary_dword + remaining_dword) * 4)");
    // In a doubled segment, pairs of bits go to the upper half of each group of four: 0, 1, 2, 3
    // become 2, 3, 6, 7. Position 5 becomes 4 * 2 + 1 + 2 = 11. The highest position still fits,
    // as 32 * w - 1 becomes 64 * w - 1.
    if (doubled) p = 4 * (p / 2) + (p % 2) + 2;
    PGMIO_CHECK(SOURCE_20NM, before + p / 32 < frame_size / 4, "(boundary_dword + src_dword_index) < (frame_size/4)");
    // Adds the dwords before the segment: in the example 32 * 2 + 11 = 75.
    return 32 * (before + p / 32) + (p % 32);
}
