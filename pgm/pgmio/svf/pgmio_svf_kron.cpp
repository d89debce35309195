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
#include "pgmio_msg.h"
#include "pgmio_name_info_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_support.h"
#include "pgmio_svf_export.h"
#include "prog_devices.h"

namespace {

const char* const SOURCE_SVF_KRON = "pgm/pgmio/pgmio_svf";
// Ones after the bitstream when the device's records give no count.
constexpr std::uint32_t TRAILING_ONES = 32;
// Clocks after the start-up instruction when the records give none.
constexpr std::uint32_t END_CYCLES = 512;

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

// Instruction slots of the configuration, as the programmer's SRAM algorithm
// loads them: configuration start, CONF_DONE read (SAMPLE) and start-up.
constexpr unsigned SLOT_CONFIG = 12, SLOT_SAMPLE = 16, SLOT_STARTUP = 19;
// The codes of table A, for a device whose records give none.
constexpr std::uint32_t CODE_CONFIG = 2, CODE_CHECK = 4, CODE_STARTUP = 3;

// The code of an instruction slot of the element's device, or the fallback
// when its records give none (no code of the device's register length, or
// BYPASS).
std::uint32_t device_code(const PGM_CHAIN_ELEMENT& element, unsigned slot, std::uint32_t fallback)
{
    const DIZ_IVOICE* device = element.get_device();
    if (device == nullptr) return fallback;
    const PGM_BIT_ARRAY& code = element.instr(PGM_INSTR_NAME(slot));
    const unsigned n = device->ir_length();
    if (n == 0 || n > 32 || code.n_bits() != n) return fallback;
    const std::uint32_t value = code.get_data_in_dword(0, n);
    const std::uint32_t bypass = n == 32 ? 0xFFFFFFFFu : (1u << n) - 1;
    return value == bypass ? fallback : value;
}

// Mended: the ones after the bitstream and the clocks after start-up were
// fixed numbers (32 zeros, 512 clocks) whatever the device's records give;
// the programmer's counts are taken as it takes them.
std::uint32_t trailing_ones(const PGM_CHAIN_ELEMENT& element)
{
    const PGMDEV_DEVICE_INFO* info = info_of(element);
    return info != nullptr && info->sram_trailing_ones != 0 ? info->sram_trailing_ones : TRAILING_ONES;
}

}  // namespace

// Mended: the configuration, CONF_DONE and start-up instructions were the
// codes of one device table for every family, so devices whose records give
// other codes were never configured; they now come from the device's records.
std::uint32_t PGMIO_SVF::sram_config_code(const PGM_CHAIN_ELEMENT& element)
{
    const PGMDEV_DEVICE_INFO* info = info_of(element);
    if (info != nullptr && info->jtag_config_instruction != 0) return info->jtag_config_instruction;
    return device_code(element, SLOT_CONFIG, CODE_CONFIG);
}

std::uint32_t PGMIO_SVF::sram_check_code(const PGM_CHAIN_ELEMENT& element)
{
    const PGMDEV_DEVICE_INFO* info = info_of(element);
    const long long check = info != nullptr ? info->get_int_value("jtag_check_status_instruction") : 0;
    if (check > 0) return std::uint32_t(check);
    return device_code(element, SLOT_SAMPLE, CODE_CHECK);
}

std::uint32_t PGMIO_SVF::sram_startup_code(const PGM_CHAIN_ELEMENT& element)
{
    return device_code(element, SLOT_STARTUP, CODE_STARTUP);
}

bool PGMIO_SVF::generate_kron_data()
{
    std::vector<PGM_CHAIN_ELEMENT*>& chain = *m_device_chain;
    const std::uint32_t n = std::uint32_t(chain.size());
    for (std::uint32_t i = 0; i < n; ++i) {
        PGM_CHAIN_ELEMENT& element = *chain[n - 1 - i];
        const std::uint32_t s = element.get_bitstream_size(true, 0);
        if (s <= 1) continue;
        PGMIO_CHECK(SOURCE_SVF_KRON, i < m_pcf_info.size() && m_pcf_info[i] != nullptr,
                    "this->tree_info_pp[n] != NULL");
        const PGMIO_PCF_FILE_INFO_LIST* tree = m_pcf_info[i]->get_tree();
        // Mended: a device whose element carries no programming records (the generator-flow families'
        // SRAM object files) is refused as unsupported instead of stopping with an internal error.
        if (tree == nullptr || tree->empty()) {
            pgmio_post(pgmio_msg_unsupported_device(element.get_device() != nullptr ? element.get_device()->get_name()
                                                                                    : element.get_user_display_name()));
            return false;
        }
        const PGMIO_JTAG_CONSTANTS* jtag = tree->front() != nullptr ? tree->front()->get_jtag_constants() : nullptr;
        PGMIO_CHECK(SOURCE_SVF_KRON, jtag != nullptr, "jtag_constants != NULL");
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
        const std::uint64_t trailing = trailing_ones(element);
        const std::uint64_t total = std::uint64_t(n) + trailing + h + s - 1;
        PGMIO_CHECK(SOURCE_SVF_KRON, total < 0xFFFFFFFFull, "n_bits < 0xFFFFFFFF");
        // The scan from bit 0: i bypass zeros, h ones, the bitstream (its
        // pieces last list entry first), the trailing ones, zeros. Bits the
        // builder did not deliver stay 0, never read past its buffers.
        std::vector<SCAN_RUN> scan = {{i, nullptr, false}, {h, nullptr, true}};
        std::uint64_t delivered = 0, built = 0;
        for (auto it = bits.list.rbegin(); it != bits.list.rend(); ++it) {
            PGMIO_CHECK(SOURCE_SVF_KRON, (*it)->get_bit_size() % 8 == 0, "buffer_bit_size % 8 == 0");
            built += (*it)->get_bit_size();
            PGMIO_CHECK(SOURCE_SVF_KRON, built + 32 <= 0xFFFFFFFFull, "total_bit_size <= 0xFFFFFFFF");
            const std::uint64_t take = std::min<std::uint64_t>(s - delivered, (*it)->get_bit_size());
            if (take != 0) scan.push_back({take, (*it)->get_base_address(), false});
            delivered += take;
        }
        if (s > delivered) scan.push_back({s - delivered, nullptr, false});
        scan.push_back({trailing, nullptr, true});
        scan.push_back({total - i - h - s - trailing, nullptr, false});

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
        load_ir(sram_config_code(element), std::uint32_t(std::min<std::uint64_t>(wait, 0xFFFFFFFFu)), nullptr,
                std::int32_t(i), false);
        sdr_runs(std::uint32_t(total), scan, nullptr);
        load_ir(sram_check_code(element), 5, nullptr, std::int32_t(i), false);

        const std::uint32_t check = n + jtag->m_dr_length - 1;
        std::vector<std::uint8_t> zeros((check + 7) / 8, 0), expected((check + 7) / 8, 0);
        const std::uint32_t at = jtag->m_condone_index + i;
        PGMIO_CHECK(SOURCE_SVF_KRON, at < check, "condone_index < dr_length");
        expected[at / 8] = std::uint8_t(1u << (at % 8));
        create_statement(SVFE_SDR, check, zeros.data(), expected.data(), expected.data(), nullptr, nullptr);
    }
    return true;
}

void PGMIO_SVF::generate_kron_startup_data()
{
    std::uint32_t wait = 5, cycles = 0;
    bool any = false, same = true;
    std::uint32_t code = 0;
    const std::vector<PGM_CHAIN_ELEMENT*>& chain = *m_device_chain;
    for (const PGM_CHAIN_ELEMENT* element : chain) {
        if (element->get_bitstream_size(true, 0) == 0) continue;
        const std::uint32_t own = sram_startup_code(*element);
        if (any && own != code) same = false;
        code = own;
        any = true;
        const PGMDEV_DEVICE_INFO* info = info_of(*element);
        if (info != nullptr) {
            wait = std::max(wait, std::uint32_t(std::max<long long>(0, info->get_int_value("sram_startup_wait_us"))));
            cycles = std::max(cycles, info->sram_end_cycles);
        }
    }
    if (!any) return;
    m_operation_mask = 4;
    // One start-up instruction for all devices; devices of different codes
    // get theirs one after another.
    if (same) {
        load_ir(code, wait, nullptr, -1, false);
    } else {
        const std::uint32_t n = std::uint32_t(chain.size());
        for (std::uint32_t p = 0; p < n; ++p) {
            const PGM_CHAIN_ELEMENT& element = *chain[n - 1 - p];
            if (element.get_bitstream_size(true, 0) != 0)
                load_ir(sram_startup_code(element), wait, nullptr, std::int32_t(p), false);
        }
    }
    create_statement(SVFE_RUNTEST, "IDLE", cycles != 0 ? cycles : END_CYCLES, "IDLE", nullptr);
}
