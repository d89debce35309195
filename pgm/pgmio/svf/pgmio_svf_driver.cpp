// The SVF output driver: chain checks, TCK frequency, per-position register
// lengths and device kinds, the file with its header and programming-mode
// entry, the phases by device kind, the exit and the cleanup.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <ostream>

#include "../stapl/pgmio_jtag_uni_engine.h"
#include "core_fileio.h"
#include "core_messages.h"
#include "core_settings.h"
#include "core_templates.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_jam_export.h"
#include "pgmio_jtag_bsr_export.h"
#include "pgmio_jtag_info_export.h"
#include "pgmio_msg.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_support.h"
#include "pgmio_svf_export.h"
#include "prog_algorithms.h"
#include "prog_devices.h"

namespace {

const char* const SOURCE_SVF_DRIVER = "pgm/pgmio/pgmio_svf";
constexpr std::uint32_t MIN_IR_BITS = 60;

using M = PGMIO_SVF_MEMBER;

bool in(int value, std::initializer_list<int> list)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

std::uint32_t need(std::int32_t value)
{
    return std::uint32_t(std::max(value, 0));
}

// Erase time (ms) of a serial flash behind the loader, by its device code.
std::uint32_t flash_erase_time(int code)
{
    if (in(code, {121, 122, 123, 124, 129, 130, 131, 132, 133, 139, 140, 142, 146})) return 300000;
    if (in(code, {101, 105, 113, 114})) return 210000;
    if (code == 109) return 150000;
    if (code == 112) return 120000;
    if (code == 108 || code == 110) return 100000;
    if (code == 104 || code == 106) return 50000;
    if (code == 100 || code == 102) return 30000;
    return 6000;
}

std::string device_name(const PGM_CHAIN_ELEMENT& element)
{
    return element.get_device() != nullptr ? element.get_device()->get_name() : std::string();
}

// The device kinds whose family algorithms this library writes.
bool svf_kind_built(std::uint32_t kind)
{
    switch (kind) {
        case PGMIO_SVF::SVF_KIND_KRD:
        case PGMIO_SVF::SVF_KIND_DRESKAN:
        case PGMIO_SVF::SVF_KIND_TEVII:
        case PGMIO_SVF::SVF_KIND_SFL:
        case PGMIO_SVF::SVF_KIND_TX7:
        case PGMIO_SVF::SVF_KIND_TX7AE:
        case PGMIO_SVF::SVF_KIND_SRAM:
        case PGMIO_SVF::SVF_KIND_EKP:
        case PGMIO_SVF::SVF_KIND_KELDRAVONN:
        case PGMIO_SVF::SVF_KIND_KELDRAVONN_EKP:
            return true;
        default:
            return false;
    }
}

// Puts the caller's chain back (dummy stages removed) on every way out.
class CHAIN_GUARD {
public:
    explicit CHAIN_GUARD(std::vector<PGM_CHAIN_ELEMENT*>*& chain) : m_chain(chain) {}
    ~CHAIN_GUARD()
    {
        if (m_inserted) PGMIO_JAM::delete_device_chain_with_dummy_jtag_bit(m_chain);
    }
    CHAIN_GUARD(const CHAIN_GUARD&) = delete;
    CHAIN_GUARD& operator=(const CHAIN_GUARD&) = delete;
    void inserted() { m_inserted = true; }

private:
    std::vector<PGM_CHAIN_ELEMENT*>*& m_chain;
    bool m_inserted = false;
};

// A configuration PROM (KRD, DRESKAN) that the word-line algorithms can
// write: its record gives the algorithm's registers and, for KRD, its part
// type has a verify rule (DRESKAN dies are checked by their erase-block
// tables). Other devices: true.
bool configuration_prom_has_algorithm(const PGM_CHAIN_ELEMENT& element, const DIZ_IVOICE& device)
{
    const int family = int(device.get_user_family_type());
    const bool krd = family == 25 || family == 26;
    if (!krd && family != 69) return true;
    if (!krd) return PGMIO_SVF::dreskan_record_complete(element);
    if (int(device.get_die_type()) != 322) return false;
    const PGMIO_DEVICE_CONSTANTS* constants = pgmio_first_device_constants(element.get_pcf_info());
    return constants != nullptr && (constants->m_mode & 16u) != 0;
}

}  // namespace

void PGMIO_SVF::set_chain(std::vector<PGM_CHAIN_ELEMENT*>* chain, std::ostream* out)
{
    m_device_chain = chain;
    m_out = out;
    const std::uint32_t n = std::uint32_t(chain->size());
    take_elements(*chain);
    m_dr_lengths.assign(n, 1);
    m_total_ir_length = 0;
    for (std::uint32_t p = 0; p < n; ++p) {
        const PGM_CHAIN_ELEMENT& element = *(*chain)[n - 1 - p];
        if (element.get_device() != nullptr) m_total_ir_length += element.get_device()->ir_length();
    }
    m_total_dr_length = n;
    size_buffers();
}

void PGMIO_SVF::size_buffers()
{
    m_ir_buffer_bits = std::max(MIN_IR_BITS, m_total_ir_length);
    m_ir_buffer.assign((m_ir_buffer_bits + 7) / 8, 0xFF);
    const std::size_t bytes = (m_total_dr_length + 7) / 8;
    m_dr_buffer.assign(bytes, 0);
    m_mask_buffer.assign(bytes, 0);
    m_ones_buffer.assign(bytes, 0xFF);
    m_zeros_buffer.assign(bytes, 0);
}

bool PGMIO_SVF::initial_check()
{
    static const FIO_EXTENSION_TYPE ACCEPTED[] = {FIO_POF_EXT, FIO_SOF_EXT, FIO_JIC_EXT, FIO_EKP_EXT};
    bool any_file = false;
    for (PGM_CHAIN_ELEMENT* element : *m_device_chain) {
        const FIO_PATH& file = element->get_path();
        const std::string ext = pgmio_lower(file.extension());
        bool accepted = ext.empty();
        for (FIO_EXTENSION_TYPE type : ACCEPTED)
            if ("." + ext == fio_get_extension_string(type)) accepted = true;
        if (!accepted) {
            pgmio_post(pgmio_msg_unsupported_file_extension(file.fullpath()));
            return false;
        }
        const DIZ_IVOICE* device = element->get_device();
        if (device != nullptr && int(device->get_die_type()) == 320) {
            pgmio_post(pgmio_msg_svf_does_not_support(device->get_name()));
            return false;
        }
        // Mended: a configuration PROM with a file that the word-line
        // algorithms cannot address (a record without their registers, a
        // KRD part other than 322 without a verify rule) is refused here,
        // before the file is opened, instead of being written without its
        // data (every scan BYPASS) or stopping midway.
        if (device != nullptr && !file.empty() && !configuration_prom_has_algorithm(*element, *device)) {
            pgmio_post(pgmio_msg_svf_does_not_support(device->get_name()));
            return false;
        }
        if (element->is_sfl() && element->get_sec_device(0) == nullptr) {
            pgmio_post(pgmio_msg_device_has_no_jamsvf_support(element->get_child_user_display_name(0)));
            return false;
        }
        // Mended: a fuse file's work (FuseOpMask) was left out of the file
        // without a word; it is refused like the device's own operations.
        if (device != nullptr && device->get_info() != nullptr && device->get_info()->use_sdm &&
            (element->get_operation_mask() != 0 || element->get_fuse_operation_mask() != 0)) {
            pgmio_post(pgmio_msg_svf_not_supported_for_sdm_device(device->get_name()));
            return false;
        }
        if (!file.empty()) any_file = true;
    }
    if (!any_file) {
        pgmio_post(pgmio_msg_no_programming_file());
        return false;
    }
    return true;
}

// Register length and kind of one element (position p); false refuses the
// run with its message posted.
bool PGMIO_SVF::classify(PGM_CHAIN_ELEMENT& element, std::uint32_t p)
{
    const DIZ_IVOICE* device = element.get_device();
    const std::uint32_t op_mask = convert_svfe_op_to_pgm_op_mask(SVFE_OPERATION(m_operation), m_blank_check);
    PGMALGO_ELEMENT* algo = m_engine->create_pgmalgo_element(&element, op_mask, element.get_path().empty());
    if (algo == nullptr) return false;
    const bool engine_device = !algo->get_engine_key_to_type_map().empty();
    if (engine_device) m_kinds |= SVF_KIND_UNI_ENGINE;
    if (msg_local_debug_enabled(2))
        msg_local_vdebug(PGMIO_MODULE, 2, "SVF current device at %d use_uni_engine = %d", int(p),
                         engine_device ? 1 : 0);
    const std::uint32_t base_min = 32;
    std::uint32_t length = 1;
    std::uint32_t kind = 0;
    if (element.is_pfl() && element.is_multiple_flash()) {
        pgmio_post(pgmio_msg_pfl_multiple_flash_programming_not_supported());
        return false;
    }
    if (engine_device) {
        length = 1;  // the engine's own register lengths come with its elements
    } else if (element.get_path().empty()) {
        length = 1;
    } else {
        int family = device != nullptr ? int(device->get_user_family_type()) : 0;
        if (element.is_sfl()) {
            const DIZ_IVOICE* flash = element.get_sec_device(0);
            family = flash != nullptr ? int(flash->get_user_family_type()) : 0;
        }
        const PGMIO_DEVICE_CONSTANTS* constants = pgmio_first_device_constants(element.get_pcf_info());
        const std::uint32_t adsr = constants != nullptr ? need(constants->m_n_adsr_bits) : 0;
        const std::uint32_t sram = std::max<std::uint32_t>(176, base_min);
        bool refused = false;
        bool unused = false;
        if (in(family, {1, 31, 32, 33, 34})) {
            length = std::max<std::uint32_t>(32, base_min);
            kind = SVF_KIND_SRAM;
        } else if (in(family, {2, 3, 4, 5, 11, 14, 16, 17, 18, 20, 27, 57, 67, 71})) {
            length = sram;
            kind = SVF_KIND_SRAM;
        } else if (in(family, {6, 7, 8, 9, 15, 19, 50, 54, 59, 60, 61, 64, 65, 66})) {
            if (element.is_ekp(false)) {
                const PGMIO_BITFIELD* image = element.get_bitfield();
                PGMIO_CHECK(SOURCE_SVF_DRIVER, image != nullptr, "ptr->get_bitfield() != 0");
                length = std::max(image->get_n_key_bits(), image->get_n_fuse_bits());
                kind = SVF_KIND_EKP;
            } else {
                length = sram;
                kind = SVF_KIND_SRAM;
            }
        } else if (family == 10) {
            if (!element.is_sfl()) {
                refused = true;
            } else {
                length = adsr;
                kind = SVF_KIND_SFL;
                std::uint32_t cascaded = 0;
                const DIZ_IVOICE* flash = element.get_asc_dev_info(cascaded);
                PGMIO_CHECK(SOURCE_SVF_DRIVER, flash != nullptr, "flash_dev != NULL");
                const int code = int(flash->get_die_type());
                m_flash_erase_time = std::max(m_flash_erase_time, flash_erase_time(code));
                if (code == 112) m_program_cycle = 3000;
                if (cfg_user_ini_is_on(84)) m_program_cycle += std::uint32_t(cfg_get_user_ini_int_value(85, 0));
            }
        } else if (family == 25 || family == 26) {
            length = adsr;
            kind = SVF_KIND_KRD;
        } else if (in(family, {41, 43, 44})) {
            if (family == 44) {
                FIO_PATH ips(element.get_path());
                ips.extension("ips");
                // Mended: the probe opened a FIFO at that name and the run waited forever; a
                // name that is there but no regular file is refused by the reader with why.
                if (FIO_FILE_SYSTEM::exists(ips) && !element.read_ips_file(ips)) return false;
            }
            length = adsr;
            kind = SVF_KIND_TX7AE;
        } else if (family == 42 || family == 45) {
            const int part = element.get_pcf_info() != nullptr ? int(element.get_pcf_info()->get_part_type()) : 0;
            length = in(part, {558, 571, 572, 573, 574}) ? adsr : (constants ? need(constants->m_n_wlsr_bits) : 0);
            kind = SVF_KIND_TX7;
        } else if (family == 47 || family == 68) {
            const PGMIO_PCF_FILE_INFO* record = element.get_pcf_info() != nullptr &&
                                                        element.get_pcf_info()->get_tree() != nullptr &&
                                                        !element.get_pcf_info()->get_tree()->empty()
                                                    ? element.get_pcf_info()->get_tree()->front()
                                                    : nullptr;
            length = record != nullptr ? record->get_size_of_shift_register() : 0;
            kind = SVF_KIND_TEVII;
            // Mended: a record without the 16-bit data register or the flash
            // constants (silicon-ID table included) that the vectors need is
            // refused here, before the file is opened, instead of ending in
            // an internal error with a partial file left behind.
            const PGMIO_BREVAKO_CONSTANTS* brv = record != nullptr ? record->get_brevako_constants() : nullptr;
            if (length != 16 || brv == nullptr || brv->m_siid == nullptr || brv->m_n_siid == 0 ||
                brv->m_n_siid_bits % 80 != 0)
                refused = true;
            const PGMIO_BITFIELD* image = element.get_bitfield();
            m_secured[p] = (element.get_operation_mask() & 0x10u) != 0 || (image != nullptr && image->get_security());
        } else if (family == 69) {
            length = 1;  // the PROM vectors assemble their own registers
            kind = SVF_KIND_DRESKAN;
        } else if (family == 72) {
            if (element.is_sram_keldravonn(&unused)) {
                length = sram;
                kind = SVF_KIND_SRAM;
            } else if (element.is_ekp_keldravonn(&unused)) {
                length = 32;
                kind = SVF_KIND_KELDRAVONN_EKP;
            } else {
                length = 32;
                kind = SVF_KIND_KELDRAVONN;
            }
        } else {
            refused = true;  // TX9 (46) and any device kind without SVF vectors
        }
        // A kind whose family algorithm is not part of this library yet is
        // refused, without a seam that stands in for it, before any file is
        // opened.
        if (refused || (m_seam == nullptr && !svf_kind_built(kind))) {
            pgmio_post(pgmio_msg_svf_does_not_support(device_name(element)));
            return false;
        }
    }
    // Mended: an SRAM FPGA freshly loaded from its file has no bitstream
    // list yet, so the configuration step left it out and wrote a file
    // without its data; the bitstream is built here, before the file is
    // opened, and a device without data refuses the run.
    if (kind == SVF_KIND_SRAM && !m_skip_sram_configuration && !element.load_configuration_bitstream()) return false;
    // Mended: an SRAM FPGA has neither verify nor blank check; a verify file
    // configured it all the same and a blank-check request was dropped.
    if (kind == SVF_KIND_SRAM && m_operation == SVFE_OP_VERIFY) {
        pgmio_post(pgmio_msg_svf_no_verify(device_name(element)));
        return false;
    }
    if (kind == SVF_KIND_SRAM && m_blank_check) {
        pgmio_post(pgmio_msg_svf_no_blank_check(device_name(element)));
        return false;
    }
    // Mended: an indirect configuration file's SVF programmed the flash
    // through the loader without loading the loader image first; the FPGA is
    // now configured with the loader, as the programmer does, before the
    // flash phase.
    if (kind == SVF_KIND_SFL && !m_skip_sram_configuration) {
        if (!element.load_configuration_bitstream()) return false;
        m_kinds |= SVF_KIND_SRAM;
    }
    m_kinds |= kind;
    m_dr_lengths[p] = length;
    m_total_dr_length += length;
    m_tdi_buffers[p].assign((length + 7) / 8, 0);
    m_tdo_buffers[p].assign((length + 7) / 8, 0);
    return true;
}

bool PGMIO_SVF::prepare_positions()
{
    std::vector<PGM_CHAIN_ELEMENT*>& chain = *m_device_chain;
    const std::uint32_t n = std::uint32_t(chain.size());
    take_elements(chain);
    m_dr_lengths.assign(n, 0);
    m_secured.assign(n, false);
    m_tdi_buffers.assign(n, {});
    m_tdo_buffers.assign(n, {});
    m_total_ir_length = 0;
    m_total_dr_length = 0;
    for (std::uint32_t j = 0; j < n; ++j) {
        PGM_CHAIN_ELEMENT& element = *chain[j];
        const std::uint32_t p = n - 1 - j;
        if (element.get_device() != nullptr) m_total_ir_length += element.get_device()->ir_length();
        if (!classify(element, p)) return false;
    }
    size_buffers();
    return true;
}

bool PGMIO_SVF::enter_programming_mode()
{
    bool result = true;
    std::vector<PGM_CHAIN_ELEMENT*>& chain = *m_device_chain;
    // Mended: the flash-device entries below left the other operation words cleared, so DRESKAN PROMs were skipped.
    std::vector<std::uint32_t> words;
    for (PGM_CHAIN_ELEMENT* element : chain) words.push_back(element->get_operation_mask());
    set_phase(PHASE_ISP_TRANSITION, true);
    if (m_kinds & SVF_KIND_TX7) {
        m_operation_mask = 3;
        load_ir(113, 1000, nullptr, -1, false);
    }
    if (m_kinds & SVF_KIND_TX7AE) {
        m_operation_mask = 8;
        result = create_clamp_vector();
        load_ir(818, 1000, nullptr, -1, false);
    }
    if (m_kinds & SVF_KIND_KRD) {
        m_operation_mask = 16;
        load_ir(68, 1000, nullptr, -1, false);
    }
    if (m_kinds & SVF_KIND_TEVII) {
        m_operation_mask = 64;
        bool background = cfg_is_on("tevii_background_programming");
        if (!background && cfg_is_on("PGM_ENABLE_TEV2_IO_SAG_WORKAROUND", true)) {
            std::uint32_t sum = 0;
            bool needed = false, walked = true;
            for (PGM_CHAIN_ELEMENT* element : chain) {
                element->set_operation_mask(0);
                const int family = element->get_device() ? int(element->get_device()->get_user_family_type()) : 0;
                PGM_JTAG_BSR* bsr =
                    (family == 47 || family == 68) && !element->get_path().empty() ? element->get_jtag_bsr() : nullptr;
                if (bsr != nullptr) {
                    if (element->get_back_ground_prog()) {
                        walked = false;
                        break;
                    }
                    if (!bsr->use_isp_clamp()) {
                        sum += 3 * bsr->n_bsr_cells();
                        needed = true;
                        element->set_operation_mask(1);
                        continue;
                    }
                }
                sum += 1;
            }
            if (walked && needed) {
                load_ir(5, 5, nullptr, -1, false);
                advance_dr(sum, true, nullptr);
                load_ir(1023, 1000, nullptr, -1, false);
            }
        }
        for (PGM_CHAIN_ELEMENT* element : chain) {
            const int family = element->get_device() ? int(element->get_device()->get_user_family_type()) : 0;
            const bool tev = (family == 47 || family == 68) && !element->get_path().empty();
            element->set_operation_mask(tev ? 1 : 0);
            if (tev && element->get_back_ground_prog()) background = true;
        }
        if (!background) result = create_clamp_vector() && result;
        load_ir(background ? 409 : 716, 1000, nullptr, -1, false);
    }
    if (m_kinds & SVF_KIND_KELDRAVONN) {
        m_operation_mask = 1024;
        result = member(M::kron_and_keldravonn_phases, 1) && result;
    }
    for (std::size_t k = 0; k < chain.size(); ++k) chain[k]->set_operation_mask(words[k]);
    set_phase(PHASE_ISP_TRANSITION, false);
    return result;
}

bool PGMIO_SVF::run_phases()
{
    std::vector<PGM_CHAIN_ELEMENT*>& chain = *m_device_chain;
    const std::uint32_t n = std::uint32_t(chain.size());
    auto column_count = [&](std::uint32_t mode) {
        m_operation_mask = mode;
        m_column_count = 0;
        for (std::uint32_t p = 0; p < n; ++p) {
            if (get_element_operation_flag(p, -1, 0) <= 1 || m_pcf_info[p] == nullptr) continue;
            const auto* tree = m_pcf_info[p]->get_mapped_tree();
            if (tree == nullptr || m_pcf_info[p]->get_device_tree() >= tree->size()) continue;
            m_column_count = std::max(m_column_count, (*tree)[m_pcf_info[p]->get_device_tree()]->m_column_count);
        }
    };
    if (m_kinds & SVF_KIND_TX7) {
        column_count(1);
        if (!create_vectors()) return false;
    }
    // Mended: the SRAM and loader phases use the elements' operation words as
    // their take-part marks and left them cleared, so a PROM or CPLD phase
    // after them found no device to program (a PROM behind an FPGA stayed in
    // BYPASS for the whole file); each later phase gets the caller's words.
    std::vector<std::uint32_t> words;
    for (PGM_CHAIN_ELEMENT* element : chain) words.push_back(element->get_operation_mask());
    auto restore_words = [&] {
        for (std::uint32_t k = 0; k < n; ++k) chain[k]->set_operation_mask(words[k]);
    };
    if ((m_kinds & SVF_KIND_SRAM) && !m_skip_sram_configuration) {
        m_operation_mask = 4;
        m_column_count = 0;
        if (!member(M::kron_and_keldravonn_phases, 4)) return false;
        // The loaders run only after the start-up of their FPGAs.
        if (m_kinds & SVF_KIND_SFL) generate_kron_startup_data();
        restore_words();
    }
    if (m_kinds & SVF_KIND_SFL) {
        m_operation_mask = 128;
        m_column_count = 0;
        m_program_pulse =
            std::max(m_program_cycle, std::uint32_t(std::max(0, cfg_get_int_value("svf_sfl_program_cycle"))));
        m_erase_pulse = m_flash_erase_time * 1000;
        m_min_ir_wait = 0;
        // The loaders get their end instruction also after a failed generation.
        const bool generated = create_vectors();
        if (!member(M::load_asc_instruction, m_sfl_enhanced_ip ? 3840 : 1) || !generated) return false;
        restore_words();
    }
    const std::uint32_t program_pulse = m_program_pulse, erase_pulse = m_erase_pulse;
    auto restore = [&] {
        m_program_pulse = program_pulse;
        m_erase_pulse = erase_pulse;
    };
    if (m_kinds & SVF_KIND_TX7AE) {
        column_count(8);
        set_tx7ae_switches(!cfg_is_on("SVF_USE_AI_FOR_TEV7000B"), cfg_is_on("SVF_TX7AE_USE_REV0_PROG_ALG"));
        m_program_pulse = 20;
        m_erase_pulse = 100;
        for (std::uint32_t p = 0; p < n; ++p)
            if (get_element_operation_flag(p, -1, 0) > 1 && m_pcf_info[p] != nullptr &&
                in(int(m_pcf_info[p]->get_part_type()), {552, 553, 554, 555, 556}))
                m_program_pulse = 40;
        const bool ok = create_vectors();
        restore();
        if (!ok) return false;
    }
    if (m_kinds & SVF_KIND_KRD) {
        column_count(16);
        const bool five = m_voltage == SVFE_PROG_VOLTAGE_5_0V;
        for (std::uint32_t p = 0; p < n; ++p) {
            if (get_element_operation_flag(p, -1, 0) <= 1) continue;
            m_program_pulse = std::max(m_program_pulse, five ? 300u : 900u);
            m_erase_pulse = std::max(m_erase_pulse, five ? 29000u : 44000u);
        }
        const bool ok = create_vectors();
        restore();
        if (!ok) return false;
    }
    // The DRESKAN PROMs follow their records' command set, silicon IDs and
    // erase blocks, as the programmer's algorithm and the devices do.
    if ((m_kinds & SVF_KIND_DRESKAN) && !create_dreskan_record_vectors()) return false;
    if (m_kinds & SVF_KIND_TEVII) {
        m_operation_mask = 64;
        m_column_count = 0;
        m_program_pulse = 100;
        m_erase_pulse = 500;
        for (PGM_CHAIN_ELEMENT* element : chain) {
            const int family = element->get_device() ? int(element->get_device()->get_user_family_type()) : 0;
            const bool tev = (family == 47 || family == 68) && !element->get_path().empty();
            element->set_operation_mask(tev ? 1 : 0);
            if (!tev) continue;
            const PGMIO_PCF_FILE_INFO* record = element->get_pcf_info() && element->get_pcf_info()->get_tree() &&
                                                        !element->get_pcf_info()->get_tree()->empty()
                                                    ? element->get_pcf_info()->get_tree()->front()
                                                    : nullptr;
            PGMIO_CHECK(SOURCE_SVF_DRIVER, record != nullptr && record->get_size_of_shift_register() == 16,
                        "shift_reg_size == 16");
            m_column_count = std::max(m_column_count, record->get_device_bit_count() / 16);
        }
        const bool ok = create_vectors();
        m_program_pulse = 100;
        m_erase_pulse = 500;
        if (!ok) return false;
    }
    for (const auto& [kind, mode] : {std::pair{SVF_KIND_KELDRAVONN, 1024u}, std::pair{SVF_KIND_KELDRAVONN_EKP, 2048u},
                                     std::pair{SVF_KIND_EKP, 256u}}) {
        if ((m_kinds & kind) == 0) continue;
        m_operation_mask = mode;
        if (!member(M::kron_and_keldravonn_phases, mode)) return false;
    }
    // Devices of the algorithm engine: their objects write the statements.
    if ((m_kinds & SVF_KIND_UNI_ENGINE) && !m_engine->svf_create_vectors(m_out, m_tck_frequency)) return false;
    return true;
}

bool PGMIO_SVF::exit_programming_mode()
{
    set_phase(PHASE_ISP_TRANSITION, true);
    if (m_kinds & SVF_KIND_TX7) {
        m_operation_mask = 3;
        load_ir(121, 1000, nullptr, -1, false);
    }
    if (m_kinds & SVF_KIND_TX7AE) {
        m_operation_mask = 8;
        load_ir(6, 1000, nullptr, -1, false);
    }
    if (m_kinds & SVF_KIND_KRD) {
        m_operation_mask = 48;
        load_ir(74, 1000, nullptr, -1, false);
    }
    if (m_kinds & SVF_KIND_TEVII) {
        m_operation_mask = 64;
        bool background = cfg_is_on("tevii_background_programming");
        for (PGM_CHAIN_ELEMENT* element : *m_device_chain) {
            const int family = element->get_device() ? int(element->get_device()->get_user_family_type()) : 0;
            const bool tev = (family == 47 || family == 68) && !element->get_path().empty();
            element->set_operation_mask(tev ? 1 : 0);
            if (tev && element->get_back_ground_prog()) background = true;
        }
        load_ir(background ? 358 : 513, 1000, nullptr, -1, false);
    }
    if (m_kinds & SVF_KIND_KELDRAVONN) {
        m_operation_mask = 1024;
        bool background = cfg_is_on("tev10_background_programming");
        for (PGM_CHAIN_ELEMENT* element : *m_device_chain) {
            const bool kdv = element->is_keldravonn(false) && !element->get_path().empty();
            element->set_operation_mask(kdv ? 1 : 0);
            if (kdv && element->get_back_ground_prog()) background = true;
        }
        load_ir(background ? 358 : 513, 350000, nullptr, -1, false);
        if (!background && has_keldravonn_clamp()) create_keldravonn_start_up_vector();
    }
    set_phase(PHASE_ISP_TRANSITION, false);
    if (!m_skip_sram_configuration) generate_kron_startup_data();
    const bool reloaded = reconfigure_iocsr();
    intosc_bypass(true);
    m_operation_mask = 0;
    load_ir(1023, 1000, nullptr, -1, false);
    const char* idle[] = {"IDLE"};
    create_statement(SVFE_STATE, 1, idle, nullptr);
    return reloaded;
}

bool PGMIO_SVF::phase_by_mode(std::uint32_t mode)
{
    switch (mode) {
        case 1: {  // KELDRAVONN programming-mode entry
            m_operation_mask = 1024;
            read_keldravonn_idcode();
            bool background = cfg_is_on("tev10_background_programming");
            std::uint32_t count = 0;
            for (PGM_CHAIN_ELEMENT* element : *m_device_chain) {
                const bool kdv = element->is_keldravonn(false) && !element->get_path().empty();
                element->set_operation_mask(kdv ? 1 : 0);
                if (!kdv) continue;
                ++count;
                if (element->get_back_ground_prog()) background = true;
            }
            bool result = background || create_clamp_vector();
            load_ir(background ? 409 : 716, 350000, nullptr, -1, false);
            verify_kdv_fid(false, count);
            return result;
        }
        case 4:  // SRAM FPGAs: the ICB words of flash-based devices first
            m_operation_mask = 1024;
            program_kdv_kron_data();
            m_operation_mask = 4;
            intosc_bypass(false);
            return generate_kron_data();
        case 1024:
            return create_keldravonn_vectors();
        case 2048: {
            read_keldravonn_idcode();
            const bool result = generate_ekp_keldravonn_data();
            if (result) read_keldravonn_idcode();
            return result;
        }
        case 256:
            return generate_ekp_data();
        default:
            return false;
    }
}

bool PGMIO_SVF::create_output_file(std::vector<PGM_CHAIN_ELEMENT*>* chain, std::string frequency,
                                   const FIO_PATH& output)
{
    PGMIO_CHECK(SOURCE_SVF_DRIVER, chain != nullptr, "device_chain != NULL");
    m_flash_erase_time = 0;
    m_program_cycle = 2200;
    m_engine = std::make_unique<PGMIO_JTAG_UNI_ENGINE>(output.fullpath());
    m_kinds = 0;
    m_verify_high_as_well = false;
    for (bool& flag : m_option_flags) flag = false;
    m_mask_cache_bits = 0;
    // The caller's element operation words are put back however the run ends.
    std::vector<std::pair<PGM_CHAIN_ELEMENT*, std::uint32_t>> operation_words;
    for (PGM_CHAIN_ELEMENT* element : *chain) operation_words.emplace_back(element, element->get_operation_mask());
    struct RESTORE {
        std::vector<std::pair<PGM_CHAIN_ELEMENT*, std::uint32_t>>& words;
        ~RESTORE()
        {
            for (auto& [element, word] : words) element->set_operation_mask(word);
        }
    } restore{operation_words};
    CHAIN_GUARD guard(chain);
    if (!PGMIO_JAM::get_device_chain_with_dummy_jtag_bit(chain)) return false;
    guard.inserted();
    m_device_chain = chain;
    m_out = nullptr;

    bool result = initial_check();
    if (result) {
        std::string maximum;
        pgmio_get_max_tck_frequency(chain, &maximum);
        result = check_tck_frequency(frequency, maximum);
    }
    if (result) result = prepare_positions();
    // Mended: the file is written under a temporary name and appears only
    // when the run succeeds; a failed write or close fails the run.
    const std::string target = output.fullpath();
    // The stream writes beside the output and renames its file onto it on a
    // clean close; a run that ends in an internal error removes it too.
    BTL_ZOFSTREAM file;
    // A run left by an exception drops the file instead of closing it.
    struct DISCARD_UNLESS_CLOSED {
        BTL_ZOFSTREAM& stream;
        ~DISCARD_UNLESS_CLOSED() { stream.discard(); }
    } guard_file{file};
    bool opened = false;
    if (result) {
        m_name = target;
        if (!file.open(target, BTL_IOS_OUT | BTL_IOS_BINARY, false, nullptr, 16, -1, false)) {
            pgmio_post(pgmio_msg_file_io_error(fio_output_error_text(target, file.error())));
            result = false;
        } else {
            opened = true;
            m_out = &file;
            result = open_output_file();
        }
    }
    if (result) result = run_phases();
    if (result) result = exit_programming_mode();
    if (opened) {
        if (!result) {
            file.discard();
        } else if (!file.close()) {
            pgmio_post(pgmio_msg_file_io_error(fio_output_error_text(target, file.error())));
            result = false;
        }
    }
    m_out = nullptr;
    m_name = target;
    m_tdi_buffers.clear();
    m_tdo_buffers.clear();
    std::vector<std::uint8_t>().swap(m_mask_cache);
    m_mask_cache_bits = 0;
    m_clamp_pieces.clear();
    m_clamp_bits.clear();
    m_engine.reset();
    return result;
}
