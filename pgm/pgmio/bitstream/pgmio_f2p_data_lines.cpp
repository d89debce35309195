// Data lines of a page: the word-wide splice of two lines for active
// parallel configuration, and whether a page's lines are packetized.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "core_settings.h"
#include "pgmio_ccf_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_options_export.h"
#include "pgmio_support.h"
#include "prog_famdb.h"

namespace {

// Interleaves two data lines byte by byte, so that the even line fills the even byte positions and
// the odd line the odd ones. The fudge vector at the front of a line is handled apart from the
// remaining bytes, which gives three output vectors: two for the fudge bytes and one for the
// spliced data. A separate decision, from file options and the flash family, tells whether the
// data lines of a page are packetized.
const char* const SOURCE_F2P_DATA_LINES = "pgm/pgmio/pgmio_f2p";

constexpr int FAM_ORVIX_CFI = 40;

// The fudge vector of a line (its first entry, the last 16 bits of its
// bitstream) into byte `lane` of A and B.
void take_fudge(const PGMIO_BV_LIST& line, uint8_t* a, uint8_t* b, bool high)
{
    // An empty line writes nothing, so its lane in A and B keeps the ones they were created with.
    if (line.empty()) return;
    const PGMIO_BIT_VECTOR* fudge = line.front();
    if (high) {
        PGMIO_CHECK(SOURCE_F2P_DATA_LINES, fudge->get_bit_size() == 16, "(*hb_fudge)->get_bit_size() == 16");
        PGMIO_CHECK(SOURCE_F2P_DATA_LINES, fudge->get_padding() == 0, "(*hb_fudge)->get_padding() == 0");
    } else {
        PGMIO_CHECK(SOURCE_F2P_DATA_LINES, fudge->get_bit_size() == 16, "(*lb_fudge)->get_bit_size() == 16");
        PGMIO_CHECK(SOURCE_F2P_DATA_LINES, fudge->get_padding() == 0, "(*lb_fudge)->get_padding() == 0");
    }
    // A collects the first fudge byte of both lines and B the second: even fudge 11 22 and odd
    // fudge 33 44 give A = 11 33 and B = 22 44.
    const size_t lane = high ? 0 : 1;
    a[lane] = fudge->get_base_address()[0];
    b[lane] = fudge->get_base_address()[1];
}

// The bytes of a line without its fudge vector, in bitstream order.
std::unique_ptr<PGMIO_BIT_VECTOR> line_bytes(const PGMIO_BV_LIST& line)
{
    // An empty line has no fudge entry to step over, and begin() + 1 would then pass the end.
    PGMIO_BV_LIST rest(line.empty() ? line.end() : line.begin() + 1, line.end());
    for (const PGMIO_BIT_VECTOR* v : rest)
        PGMIO_CHECK(SOURCE_F2P_DATA_LINES, v->get_bit_size() % 8 == 0, "buffer_bit_size % 8 == 0");
    return std::unique_ptr<PGMIO_BIT_VECTOR>(PGMIO_BIT_VECTOR::reverse_byte_stitch(rest, false));
}

}  // namespace

void PGMIO_F2P::word_wide_splice(const PGMIO_BV_LIST& even_line, const PGMIO_BV_LIST& odd_line, PGMIO_BV_LIST& out)
{
    auto a = std::make_unique<PGMIO_BIT_VECTOR>(16, true, PGMIO_GENERAL_BV_FRAME);
    auto b = std::make_unique<PGMIO_BIT_VECTOR>(16, true, PGMIO_GENERAL_BV_FRAME);
    take_fudge(even_line, a->get_base_address(), b->get_base_address(), true);
    take_fudge(odd_line, a->get_base_address(), b->get_base_address(), false);

    const std::unique_ptr<PGMIO_BIT_VECTOR> even = line_bytes(even_line);
    const std::unique_ptr<PGMIO_BIT_VECTOR> odd = line_bytes(odd_line);
    // Twice the longer line, computed in 64 bits so that the check sees an overflow instead of a
    // wrapped size.
    const uint64_t bits = 2ull * std::max(even->get_bit_size(), odd->get_bit_size());
    PGMIO_CHECK(SOURCE_F2P_DATA_LINES, bits <= 0xFFFFFFFFull, "spliced_bit_size <= 0xFFFFFFFF");
    auto s = std::make_unique<PGMIO_BIT_VECTOR>(static_cast<uint32_t>(bits), true, PGMIO_GENERAL_BV_FRAME);
    uint8_t* d = s->get_base_address();
    const uint8_t* e = even->get_base_address();
    const uint8_t* o = odd->get_base_address();
    // The shorter line leaves its remaining positions as ones. An even line of 3 bytes and an odd
    // line of 2 give e0 o0 e1 o1 e2 FF, 48 bits.
    for (uint32_t i = 0; i < even->get_bit_size() / 8; ++i) d[2 * uint64_t(i)] = e[i];
    for (uint32_t i = 0; i < odd->get_bit_size() / 8; ++i) d[2 * uint64_t(i) + 1] = o[i];

    // The output list is touched after both lines have been checked and spliced, and takes
    // ownership of the vectors in the order A, B, data.
    out.push_back(a.release());
    out.push_back(b.release());
    out.push_back(s.release());
}

bool PGMIO_F2P::must_packetize(PGMIO_CCF& ccf)
{
    const PGMIO_FILE_OPTIONS* options = ccf.get_file_options();
    // These exits come before the device lookup, so a missing or unknown EPROM name does no harm
    // where no POF is made, the mode is active parallel or the setting asks for raw data.
    if (options == nullptr || !options->create_pof_file()) return false;
    if (options->get_mode() == PGMIO_CONFIG_AP) return false;
    if (cfg_is_on("USE_RBF_FOR_PFL_POF_DATA_PAGE", false)) return false;
    std::string name;
    options->get_configuration_eprom(name);
    const DIZ_IVOICE* eprom = DIZ_IVOICE_INDEX::lookup_device(name);
    // Mended: a flash known only to the flash database is of its manager's family, not an internal error.
    if (eprom == nullptr && options->create_pfl_file() &&
        GFPDB_HELPER::is_gfpdb_flash(name, static_cast<int>(options->get_mode()), true, false)) {
        const GFPDB_MGR* manager = GFPDB_HELPER::get_flash_manager(static_cast<int>(options->get_mode()), false);
        PGMIO_CHECK(SOURCE_F2P_DATA_LINES, manager != nullptr, "mgr != NULL");
        return static_cast<int>(manager->get_device_family()) == FAM_ORVIX_CFI;
    }
    // Reached with a null device when the name is in neither the device list nor, for a PFL file,
    // the flash database.
    PGMIO_CHECK(SOURCE_F2P_DATA_LINES, eprom != nullptr, "eprom_device != NULL");
    return static_cast<int>(eprom->get_family_type()) == FAM_ORVIX_CFI;
}
