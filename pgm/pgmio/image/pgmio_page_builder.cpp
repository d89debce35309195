// Configuration-device page builder.
#include "pgmio_page_builder.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "core_settings.h"
#include "pgmio_bitstream_internal.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_dfifo_compress.h"
#include "pgmio_huge_pages.h"
#include "pgmio_msg.h"
#include "pgmio_options_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_pof_internal.h"
#include "prog_devices.h"
#include "prog_famdb.h"

namespace {

constexpr const char* SOURCE_PAGE_BUILDER = PGMIO_POF_SOURCE;

constexpr uint32_t FAMILY_ASC = 10;
constexpr uint32_t FAMILY_OLD_CFG_A = 25;
constexpr uint32_t FAMILY_OLD_CFG_B = 26;
constexpr uint32_t FAMILY_CFI = 40;
constexpr uint32_t FAMILY_DRESKAN = 69;
constexpr uint32_t FAMILY_NONE = 73;

// Sets bits [from, to) of data.
void set_ones(uint8_t* data, uint64_t from, uint64_t to)
{
    for (uint64_t b = from; b < to && b % 8; ++b) pgmio_bs_put_bit(data, b, 1);
    uint64_t b = from % 8 ? (from + 7) / 8 * 8 : from;
    if (b + 8 <= to) std::memset(data + b / 8, 0xFF, (to - b) / 8);
    b += (to > b ? (to - b) / 8 * 8 : 0);
    for (; b < to; ++b) pgmio_bs_put_bit(data, b, 1);
}

// The bytes of a page while they are built; the page object takes them
// without a copy. A smaller size keeps the buffer.
class PAGE_BYTES {
public:
    PAGE_BYTES(size_t n, uint8_t fill) { resize(n, fill); }
    uint8_t* data() { return m_bytes.get(); }
    size_t size() const { return m_size; }
    uint8_t& back() { return m_bytes[m_size - 1]; }
    // New bytes are fill.
    void resize(size_t n, uint8_t fill = 0)
    {
        if (n > m_capacity) {
            // Mended: growing to exactly n copied the whole page at every device's worth of growth (minutes on a
            // large image into a small device); growth by doubling keeps it linear.
            const size_t capacity = std::max(n, m_capacity * 2);
            auto grown = std::make_unique_for_overwrite<uint8_t[]>(capacity);
            pgmio_advise_huge_pages(grown.get(), capacity);
            if (m_size > 0) std::memcpy(grown.get(), m_bytes.get(), m_size);
            m_bytes = std::move(grown);
            m_capacity = capacity;
        }
        if (n > m_size) std::memset(m_bytes.get() + m_size, fill, n - m_size);
        m_size = n;
    }
    void assign(const uint8_t* from, size_t n)
    {
        m_size = 0;
        resize(n);
        if (n > 0) std::memcpy(m_bytes.get(), from, n);
    }
    std::unique_ptr<uint8_t[]> release()
    {
        m_size = m_capacity = 0;
        return std::move(m_bytes);
    }

private:
    std::unique_ptr<uint8_t[]> m_bytes;
    size_t m_size = 0;
    size_t m_capacity = 0;
};

// A run of bits that moves within a buffer.
struct BIT_RUN {
    uint64_t from, to, n;
};

// Moves runs of bits within buf, each to its place (runs in rising order,
// their sources and their destinations apart from one another, a run's
// destination possibly over its own source). Runs moving up go last first,
// then runs moving down first first, so that no run overwrites bits still
// to be read; each goes through a small buffer, its end first when it moves
// up.
void move_bit_runs(uint8_t* buf, const std::vector<BIT_RUN>& runs)
{
    constexpr uint64_t CHUNK_BITS = uint64_t(1) << 19;
    std::vector<uint8_t> chunk(CHUNK_BITS / 8);
    auto move = [&](uint64_t from, uint64_t to, uint64_t n) {
        PGMIO_BIT_VECTOR::bit_copy(buf, from, chunk.data(), 0, n);
        PGMIO_BIT_VECTOR::bit_copy(chunk.data(), 0, buf, to, n);
    };
    for (auto r = runs.rbegin(); r != runs.rend(); ++r) {
        if (r->to <= r->from) continue;
        for (uint64_t left = r->n; left > 0;) {
            const uint64_t k = std::min(left, CHUNK_BITS);
            left -= k;
            move(r->from + left, r->to + left, k);
        }
    }
    for (const BIT_RUN& r : runs) {
        if (r.to >= r.from) continue;
        for (uint64_t done = 0; done < r.n;) {
            const uint64_t k = std::min(r.n - done, CHUNK_BITS);
            move(r.from + done, r.to + done, k);
            done += k;
        }
    }
}

bool is_older_fpga_family(uint32_t f)
{
    return (f >= 1 && f <= 5) || f == 20 || f == 27 || (f >= 31 && f <= 35);
}

// The configuration device of the job: one created from the family flash
// database for a parallel-flash-loader file (owned here), one from the
// device list, or none.
struct CONFIG_DEVICE {
    const DIZ_IVOICE* device = nullptr;
    std::unique_ptr<DIZ_IVOICE> created;
    uint32_t family = FAMILY_NONE;
};

void resolve_config_device(const PGMIO_CCF& ccf, CONFIG_DEVICE& cfg)
{
    const PGMIO_FILE_OPTIONS* options = ccf.get_file_options();
    const std::string name = ccf.get_device();
    const int scheme = static_cast<int>(options->get_mode());
    if (options->create_pfl_file() && GFPDB_HELPER::is_gfpdb_flash(name, scheme, true, false)) {
        GFPDB_MGR* mgr = GFPDB_HELPER::get_flash_manager(scheme, false);
        PGMIO_CHECK(SOURCE_PAGE_BUILDER, mgr != nullptr, "gfpdb_mgr != NULL");
        cfg.created.reset(DIZ_IVOICE_INDEX::create_new_cfg_device(name, mgr->get_device_family()));
        PGMIO_CHECK(SOURCE_PAGE_BUILDER, cfg.created != nullptr, "eprom_device != NULL");
        cfg.device = cfg.created.get();
    } else if (!name.empty() && pgmio_upper(name) != "NONE") {
        cfg.device = DIZ_IVOICE_INDEX::lookup_device(name);
        PGMIO_CHECK(SOURCE_PAGE_BUILDER, cfg.device != nullptr, "eprom_device != NULL");
    }
    if (cfg.device != nullptr) cfg.family = static_cast<uint32_t>(cfg.device->get_user_family_type());
}

const PGMIO_PCF_FILE_INFO* first_record(const DIZ_IVOICE* device)
{
    PGMIO_CHECK(SOURCE_PAGE_BUILDER, device->get_pcf_info() != nullptr, "eprom_device->get_pcf_info() != NULL");
    PGMIO_PCF_FILE_INFO_LIST* list = device->get_pcf_info()->get_pcf_file_info(pgmio_lower(device->get_pcf()));
    PGMIO_CHECK(SOURCE_PAGE_BUILDER, list != nullptr && !list->empty(), "tree_list != NULL");
    return list->front();
}

// One data line while it is copied: vectors taken from the back.
struct LINE {
    PGMIO_BV_LIST list;
    int64_t next = -1;       // list index of the next vector to take
    int64_t first_kept = 0;  // list index of the first vector that goes in
    uint64_t src_index = 0;  // bit within the current vector
    uint64_t dest = 0;       // destination index within the line
    uint64_t total = 0;      // bits of the line
    bool in_vector = false;
};

uint64_t copy_len(const LINE& l, int64_t idx)
{
    const PGMIO_BIT_VECTOR* bv = l.list[static_cast<size_t>(idx)];
    uint64_t n = bv->get_bit_size();
    if (idx == l.first_kept) n = n > bv->get_padding() ? n - bv->get_padding() : 0;
    return n;
}

// Active-serial facts of the first device that is not a serial
// configuration device (its information record).
struct AS_FACTS {
    bool cb_read = false;  // the device reads its control block first
    bool flag_b = false;
    bool flag_c = false;
    bool flag_d = false;  // helper-image device
    uint32_t second_addr = 0;
    uint32_t extra_x1 = 0;
    uint32_t extra_x4 = 0;
    uint32_t clk_x1_3 = 0, clk_x1_4 = 0, clk_x4_3 = 0, clk_x4_4 = 0;
};

AS_FACTS as_facts(const PGMIO_CCF& ccf)
{
    AS_FACTS f;
    for (uint32_t p = 0; p < std::max<uint32_t>(ccf.get_n_pages(), 1); ++p) {
        const std::vector<PGM_CHAIN_ELEMENT*> chain = ccf.get_device_chain(0, p);
        if (chain.empty() || chain.front() == nullptr || chain.front()->get_device() == nullptr) continue;
        const DIZ_IVOICE* dev = chain.front()->get_device();
        if (static_cast<uint32_t>(dev->get_family_type()) == FAMILY_ASC) continue;
        const PGMDEV_DEVICE_INFO* info = dev->get_info();
        if (info == nullptr) break;
        f.cb_read = info->as_cb_hold_time_issue;
        f.flag_b = info->as_cb_4byte_addressing;
        f.flag_c = info->as_read_in_two_steps;
        f.flag_d = info->is_on("support_helper_image");
        f.second_addr = info->as_second_offset_addr;
        f.extra_x1 = info->asx1_second_offset_extra_bytes;
        f.extra_x4 = info->asx4_second_offset_extra_bytes;
        f.clk_x1_3 = info->spi_dummy_clk_x1_128mb;
        f.clk_x1_4 = info->spi_dummy_clk_x1_256mb;
        f.clk_x4_3 = info->spi_dummy_clk_x4_128mb;
        f.clk_x4_4 = info->spi_dummy_clk_x4_256mb;
        break;
    }
    return f;
}

struct AS_OFFSETS {
    int64_t p1 = 0;  // first-read padding bits (may be negative)
    int64_t p2 = 0;  // second-read padding bits
    int64_t m = 0;   // x4 scheme padding bits
    bool s = false;  // second-read offset
};

AS_OFFSETS as_offsets(const CONFIG_DEVICE& cfg, AS_FACTS& f, PGMIO_CONFIG_SCHEME scheme, uint32_t asc_mode_info)
{
    AS_OFFSETS o;
    uint32_t d1 = 15, d4 = 15;
    bool present = false;
    bool four_byte = false;
    bool four_byte_mark = false;
    if (cfg.created != nullptr) {
        // A flash of the family flash database: its size decides the
        // addressing; the database gives no dummy clocks.
        GFPDB_MGR* mgr = GFPDB_HELPER::get_flash_manager(cfg.device->get_name(), true, false);
        const GFPDB_FLASH* flash = mgr ? mgr->get_flash(cfg.device->get_name()) : nullptr;
        PGMIO_CHECK(SOURCE_PAGE_BUILDER, flash != nullptr, "flash != NULL");
        four_byte = flash->get_size() * 8 > 0x8000000ull;
    } else {
        const PGMIO_PCF_FILE_INFO* record = first_record(cfg.device);
        const PGMIO_PCF_PARAMETERS* params = record->get_pcf_parameters();
        const uint32_t flags = params ? params->flags : 0;
        present = (flags & (1u << 16)) != 0;
        if (present) {
            d1 = (flags >> 4) & 15;
            d4 = (flags >> 8) & 15;
        }
        four_byte = record->get_device_bit_count(true) > 0x8000000ull;
        four_byte_mark = (flags & (1u << 19)) != 0;
    }
    if (present && cfg_is_on("PGMIO_USING_CPF_ADVANCED_OPTIONS", false)) {
        d1 = static_cast<uint32_t>(cfg_get_int_value("PGMIO_ASx1_DUMMY_CLK", static_cast<int>(d1))) % 16;
        d4 = static_cast<uint32_t>(cfg_get_int_value("PGMIO_ASx4_DUMMY_CLK", static_cast<int>(d4))) % 16;
    }
    if (f.cb_read && four_byte && !four_byte_mark) four_byte = false;
    const uint32_t low = asc_mode_info & 0x1F;
    if ((low == 7 || low == 13) && (asc_mode_info & 0x1C0) == 0) four_byte = four_byte && f.cb_read;

    if (!f.flag_c || f.cb_read) {
        f.flag_b = f.flag_b || f.cb_read;
        const int64_t g = 8 - 8 * (four_byte ? 1 : 0) + 4 * (f.flag_b ? 1 : 0);
        if (d1 != 15)
            o.p1 = g - d1;
        else if (g == 0)
            o.p1 = -8;
    } else if (!f.flag_d && present) {
        const int64_t g = four_byte ? f.clk_x1_4 : f.clk_x1_3;
        if (d1 != 15) o.p1 = g - d1;
        if (scheme == PGMIO_CONFIG_AS4) {
            const int64_t x4 = four_byte ? f.clk_x4_4 : f.clk_x4_3;
            int64_t m = 4 * (x4 - static_cast<int64_t>(d4));
            if (d1 < g) m += static_cast<int64_t>(d1) - g;
            o.m = m < 0 ? 0 : m;
        }
    }
    o.s = f.cb_read && four_byte;
    if (f.cb_read) {
        if (scheme == PGMIO_CONFIG_AS4 && d4 != 15)
            o.p2 = 4 * ((four_byte ? 10 : 12) - static_cast<int64_t>(d4));
        else if (scheme == PGMIO_CONFIG_AS)
            o.p2 = o.p1;
    }
    return o;
}

// Where the data of a page go so that the device's active-serial reads
// land where the flash returns them: runs of the data's bits and the size
// of the shifted page.
struct AS_SHIFT {
    std::vector<BIT_RUN> runs;
    uint64_t size = 0;
};

// The active-serial shift of a page of used bits (none when the reads need
// no offset); sets the job's front padding.
std::optional<AS_SHIFT> plan_as_shift(PGMIO_CCF& ccf, const CONFIG_DEVICE& cfg, PGMIO_CONFIG_SCHEME scheme,
                                      uint32_t asc_mode_info, const PGMIO_BV_LIST& line0, uint64_t allocated,
                                      uint64_t used)
{
    AS_FACTS facts;
    if (scheme == PGMIO_CONFIG_AS || scheme == PGMIO_CONFIG_AS4) facts = as_facts(ccf);
    AS_OFFSETS off;
    if (cfg.family == FAMILY_ASC && cfg.device != nullptr &&
        (scheme == PGMIO_CONFIG_AS || scheme == PGMIO_CONFIG_AS4) && cfg_is_on("PGMIO_AUTO_ASC_OFFSET_DATA", true))
        off = as_offsets(cfg, facts, scheme, asc_mode_info);
    if (cfg.family == FAMILY_ASC || cfg_is_on("PGM_OVERWRITE_BS_FOR_ALL_SCHEME", false)) {
        facts.cb_read = cfg_is_on("PGM_OVERWRITE_CB_READ_FOR_ALL_FAMILY", facts.cb_read);
        off.p1 = cfg_get_int_value("PGM_OVERWRITE_FIRST_READ_PADDING_BITS", static_cast<int>(off.p1));
        ccf.set_extra_front_padding_bit_count(off.p1 < 0 ? 0 : static_cast<uint32_t>(off.p1));
        if (facts.cb_read) {
            off.s = cfg_is_on("PGM_OVERWRITE_SECOND_READ_BYTE_OFFSET", off.s);
            off.p2 = cfg_get_int_value("PGM_OVERWRITE_SECOND_READ_PADDING_BITS", static_cast<int>(off.p2));
        } else {
            off.s = false;
            off.p2 = 0;
        }
    }
    if (off.p1 == 0 && !off.s && off.p2 == 0 && off.m == 0) return std::nullopt;
    PGMIO_CHECK(SOURCE_PAGE_BUILDER, allocated == used, "total_allocated_bits == total_bits_used");
    const int64_t u = static_cast<int64_t>(used);
    const int64_t from0 = off.p1 < 0 ? -off.p1 : 0;
    const int64_t to0 = off.p1 > 0 ? off.p1 : 0;
    int64_t size = 0;
    AS_SHIFT shift;
    auto copy = [&](int64_t src_from, int64_t src_to, int64_t dest) {
        if (src_to <= src_from) return dest;
        shift.runs.push_back(
            {static_cast<uint64_t>(src_from), static_cast<uint64_t>(dest), static_cast<uint64_t>(src_to - src_from)});
        return dest + (src_to - src_from);
    };
    if (facts.cb_read) {
        const int64_t a = cfg_get_int_value("PGM_OVERWRITE_SECOND_READ_BYTE_ADDR", static_cast<int>(facts.second_addr));
        int64_t e = 0;
        if (off.s) {
            e = cfg_get_int_value("PGM_OVERWRITE_SECOND_READ_BYTE_COUNT", static_cast<int>(a * 255));
            PGMIO_CHECK(SOURCE_PAGE_BUILDER, e > 0, "extra_byte_size > 0");
        }
        PGMIO_CHECK(SOURCE_PAGE_BUILDER, off.p1 <= 32, "extra_front_padding_bits <= 32");
        const int64_t x = scheme == PGMIO_CONFIG_AS4 ? facts.extra_x4 : facts.extra_x1;
        size = u + 8 * (x + e) + off.p2;
        PGMIO_CHECK(SOURCE_PAGE_BUILDER, size >= 0, "dest_total_allocated_bits >= 0");
        const int64_t split = std::min(std::max(8 * a, from0), u);
        copy(from0, split, to0);
        const int64_t end = copy(split, u, 8 * (e + x + a) + off.p2);
        PGMIO_CHECK(SOURCE_PAGE_BUILDER, end == size, "dest == dest_total_allocated_bits");
    } else {
        PGMIO_CHECK(SOURCE_PAGE_BUILDER, off.p2 == 0, "extra_byte_size == 0 && extra_front_scheme_padding_bits == 0");
        size = u + off.p1 + off.m;
        PGMIO_CHECK(SOURCE_PAGE_BUILDER, size >= 0, "dest_total_allocated_bits >= 0");
        // The x4 gap follows the first line's vectors up to the first
        // one (from the start of the data) of block type 33.
        int64_t gap_at = u;
        if (off.m != 0) {
            int64_t bits = 0;
            for (auto it = line0.rbegin(); it != line0.rend(); ++it) {
                bits += (*it)->get_bit_size();
                if ((*it)->get_fbgen_block_type() == 33) {
                    gap_at = std::min(bits, u);
                    break;
                }
            }
        }
        int64_t dest = copy(from0, std::max(gap_at, from0), to0);
        dest += off.m;
        dest = copy(std::max(gap_at, from0), u, dest);
        PGMIO_CHECK(SOURCE_PAGE_BUILDER, dest == size, "dest == dest_total_allocated_bits");
    }
    shift.size = static_cast<uint64_t>(size);
    return shift;
}

std::string page_name(const PGMIO_CCF& ccf)
{
    std::string name = ccf.get_page_user_name(ccf.get_page());
    if (name.empty()) name = "Page_" + std::to_string(ccf.get_page());
    return name;
}

// Copies bits [from, from + n) of a line's data (its vectors taken from the
// back) to dst from bit to.
void copy_line_bits(const LINE& l, uint64_t from, uint64_t n, uint8_t* dst, uint64_t to)
{
    uint64_t at = 0;  // the line bit where the vector starts
    for (int64_t idx = l.next; idx >= l.first_kept && idx >= 0 && n > 0; --idx) {
        const uint64_t len = copy_len(l, idx);
        if (from < at + len) {
            const uint64_t k = std::min(at + len - from, n);
            PGMIO_BIT_VECTOR::bit_copy(l.list[static_cast<size_t>(idx)]->get_base_address(), from - at, dst, to, k);
            from += k;
            to += k;
            n -= k;
        }
        at += len;
    }
}

// The page of one data line of total bits that fits the device's bits:
// the data go straight to their place in the page object (shifted for
// active-serial reads), whose erased bytes (ones) fill the rest.
PGMIO_LOGICAL_ADDR_DATA* build_single_line_page(const LINE& l, uint64_t device_bits, PGMIO_CCF& ccf,
                                                const CONFIG_DEVICE& cfg, PGMIO_CONFIG_SCHEME scheme,
                                                uint32_t asc_mode_info)
{
    const uint64_t used = l.total;
    const auto last_word_bits = static_cast<uint8_t>(used % 16);
    const std::optional<AS_SHIFT> shift = plan_as_shift(ccf, cfg, scheme, asc_mode_info, l.list, device_bits, used);
    const uint64_t size = shift ? shift->size : device_bits;
    // The page object takes the erased bytes with the data in place.
    auto* out = new PGMIO_LOGICAL_ADDR_DATA(ccf.get_start_address(ccf.get_page()), ccf.get_end_address(ccf.get_page()),
                                            nullptr, 0, 0, page_name(ccf), last_word_bits, 0, 0, 0, 0);
    if (static_cast<uint32_t>(size) == 0) return out;
    PAGE_BYTES data((static_cast<uint32_t>(size) + uint64_t{7}) / 8, 0xFF);
    if (!shift) {
        copy_line_bits(l, 0, used, data.data(), 0);
    } else {
        for (const BIT_RUN& r : shift->runs) copy_line_bits(l, r.from, r.n, data.data(), r.to);
    }
    out->take_data(data.release(), static_cast<uint32_t>(size));
    out->set_n_bits_used(static_cast<uint32_t>(shift ? size : used));
    return out;
}

}  // namespace

bool pgmio_build_page_data(const PGMIO_LOGICAL_PAGE* page, PGMIO_LOGICAL_ADDR_DATA** page_data, PGMIO_CCF& ccf,
                           bool skip, uint32_t asc_mode_info)
{
    PGMIO_CHECK(SOURCE_PAGE_BUILDER, page != nullptr && page_data != nullptr, "page && page_data");
    *page_data = nullptr;
    const uint32_t msel = ccf.get_width();
    PGMIO_CHECK(SOURCE_PAGE_BUILDER, msel <= 8, "msel_mode <= 8");
    PGMIO_CHECK(SOURCE_PAGE_BUILDER, msel >= 1 && msel <= page->get_n_lines(), "msel_mode <= n_lines");
    PGMIO_FILE_OPTIONS* options = ccf.get_file_options();
    const PGMIO_CONFIG_SCHEME scheme = options->get_mode();

    CONFIG_DEVICE cfg;
    resolve_config_device(ccf, cfg);

    // Skip rule: the older configuration devices drop the first vector of
    // every line behind the older FPGA families.
    bool skip_first = false;
    if (skip && (cfg.family == FAMILY_OLD_CFG_A || cfg.family == FAMILY_OLD_CFG_B)) {
        const std::vector<PGM_CHAIN_ELEMENT*> chain = ccf.get_device_chain(0, 0);
        if (!chain.empty() && chain.back() != nullptr && chain.back()->get_device() != nullptr)
            skip_first = is_older_fpga_family(static_cast<uint32_t>(chain.back()->get_device()->get_family_type()));
    }

    // Line totals.
    if (scheme == PGMIO_CONFIG_AP) PGMIO_CHECK(SOURCE_PAGE_BUILDER, msel == 1, "msel_mode == 1");
    std::vector<LINE> lines(msel);
    uint64_t max_total = 0;
    for (uint32_t i = 0; i < msel; ++i) {
        LINE& l = lines[i];
        l.list = page->get_bv_list(i);
        l.first_kept = skip_first ? 1 : 0;
        l.next = static_cast<int64_t>(l.list.size()) - 1;
        if (l.next < l.first_kept) {
            l.next = -1;
            continue;
        }
        for (int64_t k = l.next; k >= l.first_kept; --k) l.total += l.list[static_cast<size_t>(k)]->get_bit_size();
        const uint64_t pad = l.list[static_cast<size_t>(l.first_kept)]->get_padding();
        l.total = l.total > pad ? l.total - pad : 0;
        if (scheme == PGMIO_CONFIG_AP) {
            // The tail: the bits after (in data order) the next-to-last
            // option frame, walked from the data end (the list front).
            uint64_t tail = 0;
            int frames = 0;
            for (int64_t k = l.first_kept; k < static_cast<int64_t>(l.list.size()); ++k) {
                const PGMIO_BIT_VECTOR* bv = l.list[static_cast<size_t>(k)];
                if (bv->get_type() == PGMIO_OPTION_FRAME && ++frames == 2) break;
                uint64_t n = bv->get_bit_size();
                if (k == l.first_kept && frames < 2) n = n > pad ? n - pad : 0;
                tail += n;
            }
            l.total = 2 * l.total - std::min(tail, 2 * l.total);
        }
        max_total = std::max(max_total, l.total);
    }
    uint64_t device_bits = static_cast<uint64_t>(msel) * max_total;
    if (cfg.device != nullptr && (cfg.family == FAMILY_OLD_CFG_A || cfg.family == FAMILY_OLD_CFG_B)) {
        PGMIO_CHECK(SOURCE_PAGE_BUILDER, msel == 1, "msel_mode == 1");
        const PGMIO_PCF_FILE_INFO* record = first_record(cfg.device);
        uint64_t bits = record->get_device_bit_count();
        const uint64_t opt = record->get_size_of_option_register();
        bits = bits > opt ? bits - opt : 0;
        const uint32_t die = static_cast<uint32_t>(cfg.device->get_die_type());
        if ((die == 320 || die == 321) && bits >= 4) bits -= 4;
        device_bits = bits;
    }
    if (device_bits == 0) device_bits = msel;  // an empty page still gets one word

    // One data line that fits its device, neither doubled (active parallel)
    // nor compressed: the page object takes the data at once.
    const bool compress = options->get_option_value(PGMIO_PCF_OPT_USE_COMPRESSION) && cfg.family == FAMILY_DRESKAN;
    if (msel == 1 && scheme != PGMIO_CONFIG_AP && !compress && lines[0].total <= device_bits) {
        *page_data = build_single_line_page(lines[0], device_bits, ccf, cfg, scheme, asc_mode_info);
        return true;
    }

    uint64_t allocated = device_bits;
    PAGE_BYTES data((allocated + 7) / 8, 0);
    uint64_t capacity = allocated / msel;

    // Pre-padding: every line ends at the capacity.
    if (msel > 1) {
        const bool pad_ones = cfg_get_int_value("PGMIO_BITSLICE_PRE_PADDING", 1) != 0;
        for (uint32_t i = 0; i < msel; ++i) {
            LINE& l = lines[i];
            l.dest = capacity > l.total ? capacity - l.total : 0;
            if (pad_ones)
                for (uint64_t d = 0; d < l.dest; ++d) pgmio_bs_put_bit(data.data(), d * msel + i, 1);
        }
    }

    const bool partial = options->allow_partial_frame();
    bool more = true;
    while (more) {
        more = false;
        for (uint32_t i = 0; i < msel; ++i) {
            LINE& l = lines[i];
            if (l.next < l.first_kept || l.next < 0) continue;
            const int64_t idx = l.next;
            const PGMIO_BIT_VECTOR* bv = l.list[static_cast<size_t>(idx)];
            const uint64_t n = copy_len(l, idx);
            const uint8_t* src = bv->get_base_address();
            uint64_t s = 0;
            while (s < n) {
                if (l.dest >= capacity || (!partial && s == 0 && n - s > capacity - l.dest)) {
                    PGMIO_CHECK(SOURCE_PAGE_BUILDER, cfg.family != FAMILY_DRESKAN,
                                "eprom_family != DEV_FAMILY_DRESKAN");
                    PGMIO_CHECK(SOURCE_PAGE_BUILDER, cfg.family != FAMILY_ASC, "eprom_family != DEV_FAMILY_ASC");
                    PGMIO_CHECK(SOURCE_PAGE_BUILDER, cfg.family != FAMILY_CFI, "eprom_family != DEV_FAMILY_ORVIX_CFI");
                    if (!partial) {
                        PGMIO_CHECK(SOURCE_PAGE_BUILDER, s == 0, "src_index[bit_slice] == 0");
                        // Mended: a frame longer than a whole device ended in an internal
                        // error; it is the capacity refusal of a design too large for it.
                        if (n >= device_bits / msel) {
                            if (ccf.compiler_flow())
                                pgmio_post(pgmio_msg_cant_fit_asm());
                            else
                                pgmio_prompt(
                                    pgmio_msg_cant_fit(cfg.device ? cfg.device->get_name() : ccf.get_device()));
                            return false;
                        }
                        for (uint64_t d = l.dest; d < capacity; ++d) pgmio_bs_put_bit(data.data(), d * msel + i, 1);
                        l.dest = capacity;
                    }
                    allocated += device_bits;
                    data.resize((allocated + 7) / 8, 0);
                    capacity = allocated / msel;
                    continue;
                }
                // The run that fits in the line; one data line is a plain
                // bit copy.
                const uint64_t run = std::min(n - s, capacity - l.dest);
                if (msel == 1) {
                    PGMIO_BIT_VECTOR::bit_copy(src, s, data.data(), l.dest, run);
                } else {
                    for (uint64_t k = 0; k < run; ++k)
                        pgmio_bs_put_bit(data.data(), (l.dest + k) * msel + i, pgmio_bs_get_bit(src, s + k));
                }
                l.dest += run;
                s += run;
            }
            l.next = idx - 1;
            if (l.next >= l.first_kept) more = true;
        }
    }

    uint64_t used = 0;
    for (const LINE& l : lines) used += l.dest;
    // The rest of the last byte is ones as well.
    set_ones(data.data(), used, (allocated + 7) / 8 * 8);
    uint8_t last_word_bits = static_cast<uint8_t>(used % 16);

    // DRESKAN compression.
    if (compress) {
        uint64_t n_cmp = device_bits;
        const bool update_page0 = (ccf.is_apnd_remote_update() || ccf.is_apnd_local_update()) && ccf.get_page() == 0;
        if (n_cmp >= 17 && cfg_is_on("PGMIO_KRD_EXCLUDE_16_BIT_POSTAMBLE", true) && !update_page0) n_cmp -= 16;
        n_cmp = std::min(n_cmp, allocated);
        // The 80-bit alignment of local-update pages and of pages with a fixed
        // start and end address (mended: a fixed-range page went unaligned).
        const bool local_update = ccf.is_apnd_local_update() || ccf.is_complete_local_update();
        const bool aligned = (ccf.get_page_flags(ccf.get_page()) == 2 && local_update) ||
                             ccf.get_addr_scheme(ccf.get_page()) == PGMIO_PAGE_ADDRESS_BLOCK;
        const uint32_t alignment = aligned ? 80 : 0;
        PGMIO_BITFIELD source("Programmer", n_cmp, false);
        if (n_cmp > 0) std::memcpy(source.get_base_address(), data.data(), (n_cmp + 7) / 8);
        PGMIO_BITFIELD* compressed = nullptr;
        uint32_t last_group = 0;
        pgmio_compress_for_decompression_fifo(&source, 0, &compressed, &last_group, 4, alignment, false, false,
                                              cfg_is_on("PGM_DRESKAN_NO_OVERFLOW", true));
        std::unique_ptr<PGMIO_BITFIELD> keep(compressed);
        if (compressed->get_qword_bit_size() >= n_cmp) {
            ccf.set_use_compression(false);
            if (!ccf.compiler_flow()) {
                std::unique_ptr<MSG_O> prompt(pgmio_msg_compression_failed());
                if (prompt) prompt->prompt();
                return false;
            }
        } else {
            last_word_bits = static_cast<uint8_t>(last_group);
        }
        allocated = used = compressed->get_qword_bit_size();
        data.assign(compressed->get_base_address(), (allocated + 7) / 8);
        if (allocated % 8) data.back() = static_cast<uint8_t>(data.back() | (0xFF << (allocated % 8)));
    }

    if (const std::optional<AS_SHIFT> shift =
            plan_as_shift(ccf, cfg, scheme, asc_mode_info, lines[0].list, allocated, used)) {
        // The page is shifted in place.
        const size_t n_bytes = static_cast<size_t>((shift->size + 7) / 8);
        if (data.size() < n_bytes) data.resize(n_bytes, 0xFF);
        move_bit_runs(data.data(), shift->runs);
        // Every bit no run lands on is a one, up to the end of the last byte.
        uint64_t at = 0;
        for (const BIT_RUN& r : shift->runs) {
            set_ones(data.data(), at, r.to);
            at = r.to + r.n;
        }
        set_ones(data.data(), at, uint64_t(n_bytes) * 8);
        data.resize(n_bytes);
        allocated = used = shift->size;
    }

    // The page object takes the bytes as they are.
    auto* out = new PGMIO_LOGICAL_ADDR_DATA(ccf.get_start_address(ccf.get_page()), ccf.get_end_address(ccf.get_page()),
                                            nullptr, 0, 0, page_name(ccf), last_word_bits, 0, 0, 0, 0);
    if (allocated > 0) {
        out->take_data(data.release(), static_cast<uint32_t>(allocated));
        out->set_n_bits_used(static_cast<uint32_t>(used));
    }
    if (scheme == PGMIO_CONFIG_AP) out->set_internal_endian(3);
    *page_data = out;
    return true;
}

namespace {

PGMIO_LOGICAL_ADDR_DATA* concatenated_page(const PGMIO_BV_LIST& list, uint32_t start, uint32_t end,
                                           const std::string& name)
{
    uint64_t total = 0;
    for (const PGMIO_BIT_VECTOR* bv : list) total += bv->get_bit_size();
    const uint64_t rounded = (total + 7) / 8 * 8;
    std::vector<uint8_t> data(std::max<uint64_t>(rounded / 8, 1), 0);
    uint64_t dest = 0;
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        const PGMIO_BIT_VECTOR* bv = *it;
        if (dest % 8 == 0 && bv->get_bit_size() % 8 == 0) {
            std::memcpy(data.data() + dest / 8, bv->get_base_address(), bv->get_bit_size() / 8);
            dest += bv->get_bit_size();
            continue;
        }
        PGMIO_BIT_VECTOR::bit_copy(bv->get_base_address(), 0, data.data(), dest, bv->get_bit_size());
        dest += bv->get_bit_size();
    }
    return new PGMIO_LOGICAL_ADDR_DATA(start, end, data.data(), static_cast<uint32_t>(rounded),
                                       static_cast<uint32_t>(rounded), name, 0, 0, 0, 0, 0);
}

}  // namespace

bool pgmio_build_cfm_page_data(const PGMIO_LOGICAL_PAGE* page, PGMIO_LOGICAL_ADDR_DATA** page_data, PGMIO_CCF& ccf)
{
    PGMIO_CHECK(SOURCE_PAGE_BUILDER, page != nullptr && page_data != nullptr, "page && page_data");
    *page_data = concatenated_page(page->get_bv_list(0), 0, 0xFFFFFFFFu, "CFM" + std::to_string(ccf.get_page()));
    return true;
}

bool pgmio_build_pr_sof_page_data(const PGMIO_BV_LIST* bitstream, PGMIO_LOGICAL_ADDR_DATA** page_data, PGMIO_CCF& ccf,
                                  uint32_t pr_index)
{
    PGMIO_CHECK(SOURCE_PAGE_BUILDER, bitstream, "bitstream");
    PGMIO_CHECK(SOURCE_PAGE_BUILDER, page_data, "page_data");
    std::string name = ccf.get_pr_sof_user_name(pr_index);
    if (name.empty()) name = ccf.get_pr_sof_file(pr_index).filename();
    *page_data = concatenated_page(*bitstream, ccf.get_pr_sof_start_address(pr_index),
                                   ccf.get_pr_sof_end_address(pr_index), name);
    return true;
}
