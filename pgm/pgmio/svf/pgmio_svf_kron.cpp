// The SVF writer's SRAM FPGAs configured over JTAG (mode 4): each device in
// turn gets its program instruction, one data scan with its configuration
// bitstream and a CONF_DONE check through its boundary-scan register; one
// start-up instruction for all of them ends the configuration.
#include <algorithm>
#include <cstring>
#include <memory>

#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_name_info_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_support.h"
#include "pgmio_svf_export.h"
#include "prog_devices.h"

namespace {

const char* const SOURCE = "pgm/pgmio/pgmio_svf";
constexpr std::uint32_t TRAILING_ZEROS = 32;

// A bitstream list whose shared entries belong to the element: only the
// others are deleted.
struct PIECES {
    PGMIO_BV_LIST list;
    std::vector<const PGMIO_BIT_VECTOR*> shared;
    PIECES() = default;
    PIECES(const PIECES&) = delete;
    PIECES& operator=(const PIECES&) = delete;
    ~PIECES()
    {
        for (PGMIO_BIT_VECTOR* v : list)
            if (std::find(shared.begin(), shared.end(), v) == shared.end()) delete v;
    }
};

const PGMDEV_DEVICE_INFO* info_of(const PGM_CHAIN_ELEMENT& element)
{
    return element.get_device() != nullptr ? element.get_device()->get_info() : nullptr;
}

}  // namespace

bool PGMIO_SVF::generate_kron_data()
{
    std::vector<PGM_CHAIN_ELEMENT*>& chain = *m_device_chain;
    const std::uint32_t n = std::uint32_t(chain.size());
    for (std::uint32_t i = 0; i < n; ++i) {
        PGM_CHAIN_ELEMENT& element = *chain[n - 1 - i];
        const std::uint32_t s = element.get_bitstream_size(true, 0);
        if (s <= 1) continue;
        PGMIO_CHECK(SOURCE, i < m_pcf_info.size() && m_pcf_info[i] != nullptr, "this->tree_info_pp[n] != NULL");
        const PGMIO_PCF_FILE_INFO_LIST* tree = m_pcf_info[i]->get_tree();
        // Mended: a family whose elements get no record tree (HLW118's) ended
        // in an internal error; its device's own records give the constants.
        if ((tree == nullptr || tree->empty()) && element.get_device() != nullptr &&
            element.get_device()->get_pcf_info() != nullptr)
            tree = element.get_device()->get_pcf_info()->get_pcf_file_info(element.get_device()->get_pcf());
        PGMIO_CHECK(SOURCE, tree != nullptr && !tree->empty(), "this->tree_info_pp[n]->get_tree() != NULL");
        const PGMIO_JTAG_CONSTANTS* jtag = tree->front() != nullptr ? tree->front()->get_jtag_constants() : nullptr;
        PGMIO_CHECK(SOURCE, jtag != nullptr, "jtag_constants != NULL");
        // The bitstream as the builder's pieces, the element's own vectors
        // uncopied: the scan is written straight from them.
        PIECES bits;
        const std::vector<PGM_CHAIN_ELEMENT*> one = {&element};
        // Mended: a bitstream the builder cannot make (its message posted)
        // fails the run instead of stopping the process.
        if (!PGMIO_F2P::create_concatenated_bitstream(&one, bits.list, true, true, PGMIO_CONFIG_SCHEME(0), nullptr,
                                                      false, nullptr, &bits.shared))
            return false;
        const std::uint64_t h = PGM_NAME_INFO::IS_ANY_KRON10K(element.get_device()->get_name()) ? 32 : 176;
        const std::uint64_t total = std::uint64_t(n) + TRAILING_ZEROS + h + s - 1;
        PGMIO_CHECK(SOURCE, total < 0xFFFFFFFFull, "n_bits < 0xFFFFFFFF");
        // The scan from bit 0: i bypass zeros, h ones, the bitstream (its
        // pieces last list entry first), zeros. Bits the builder did not
        // deliver stay 0, never read past its buffers.
        std::vector<SCAN_RUN> scan = {{i, nullptr, false}, {h, nullptr, true}};
        std::uint64_t delivered = 0, built = 0;
        for (auto it = bits.list.rbegin(); it != bits.list.rend(); ++it) {
            PGMIO_CHECK(SOURCE, (*it)->get_bit_size() % 8 == 0, "buffer_bit_size % 8 == 0");
            built += (*it)->get_bit_size();
            PGMIO_CHECK(SOURCE, built + 32 <= 0xFFFFFFFFull, "total_bit_size <= 0xFFFFFFFF");
            const std::uint64_t take = std::min<std::uint64_t>(s - delivered, (*it)->get_bit_size());
            if (take != 0) scan.push_back({take, (*it)->get_base_address(), false});
            delivered += take;
        }
        scan.push_back({total - i - h - delivered, nullptr, false});

        const PGMDEV_DEVICE_INFO* info = info_of(element);
        if (info != nullptr && info->need_factory_instr) {
            create_statement(SVFE_RUNTEST2, "IDLE", 200, "IDLE", nullptr);
            load_ir(641, 1000000, nullptr, std::int32_t(i), false);
        }
        if (element.use_config_io() && info != nullptr && info->need_config_io_instr) {
            if (info->n_tck_ticks_after_config_io != 0)
                create_statement(SVFE_RUNTEST2, "IDLE", info->n_tck_ticks_after_config_io, "IDLE", nullptr);
            load_ir(13, 1000, nullptr, std::int32_t(i), false);
        }
        const std::uint64_t wait =
            info != nullptr ? std::uint64_t(info->get_int_value("sram_program_wait_10us")) * 10 : 0;
        load_ir(2, std::uint32_t(std::min<std::uint64_t>(wait, 0xFFFFFFFFu)), nullptr, std::int32_t(i), false);
        sdr_runs(std::uint32_t(total), scan, nullptr);
        load_ir(4, 5, nullptr, std::int32_t(i), false);

        const std::uint32_t check = n + jtag->m_dr_length - 1;
        std::vector<std::uint8_t> zeros((check + 7) / 8, 0), expected((check + 7) / 8, 0);
        const std::uint32_t at = jtag->m_condone_index + i;
        PGMIO_CHECK(SOURCE, at < check, "condone_index < dr_length");
        expected[at / 8] = std::uint8_t(1u << (at % 8));
        create_statement(SVFE_SDR, check, zeros.data(), expected.data(), expected.data(), nullptr, nullptr);
    }
    return true;
}

void PGMIO_SVF::generate_kron_startup_data()
{
    std::uint32_t wait = 5;
    bool any = false;
    for (const PGM_CHAIN_ELEMENT* element : *m_device_chain) {
        if (element->get_bitstream_size(true, 0) == 0) continue;
        any = true;
        const PGMDEV_DEVICE_INFO* info = info_of(*element);
        if (info != nullptr)
            wait = std::max(wait, std::uint32_t(std::max<long long>(0, info->get_int_value("sram_startup_wait_us"))));
    }
    if (!any) return;
    m_operation_mask = 4;
    load_ir(3, wait, nullptr, -1, false);
    create_statement(SVFE_RUNTEST, "IDLE", 512, "IDLE", nullptr);
}
