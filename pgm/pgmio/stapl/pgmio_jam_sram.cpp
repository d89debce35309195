// The STAPL writer's SRAM configuration data (mode 4): the A174 table of the
// flash-based family's SRAM images, the placeholder stripe arrays and the
// configuration bitstream of the whole chain (A42), with the raw-binary
// override named by pgm_jam_svf_use_rbf_file and the core side file of
// designs that configure their core over PCIe.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "core_fileio.h"
#include "core_fileio_input.h"
#include "core_messages.h"
#include "core_settings.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_jam_export.h"
#include "pgmio_jam_sram.h"
#include "pgmio_msg.h"
#include "pgmio_name_info_export.h"
#include "pgmio_output_writers_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_support.h"
#include "prog_devices.h"

namespace {

const char* const SOURCE_JAM_SRAM = "pgm/pgmio/pgmio_jam";

// Block kind of the done bits in the internal flash constants.
constexpr std::uint32_t DONE_BITS_BLOCK = 8;
// Leading one bits before a device's configuration data (old 10K family: 32).
constexpr std::uint32_t LEAD_BITS = 176, OLD_LEAD_BITS = 32;

std::string element_name(const PGM_CHAIN_ELEMENT& element)
{
    const PGMIO_PCF_INFO* info = element.get_pcf_info();
    if (info != nullptr && !info->get_jtag_device_name().empty()) return info->get_jtag_device_name();
    return element.get_device() != nullptr ? element.get_device()->get_name() : std::string();
}

std::uint32_t lead_bits(const PGM_CHAIN_ELEMENT& element)
{
    return PGM_NAME_INFO::IS_ANY_KRON10K(element_name(element)) ? OLD_LEAD_BITS : LEAD_BITS;
}

}  // namespace

// Mended: the ones after the bitstream and the clocks after start-up were
// fixed numbers whatever the device's records give; they now come from its
// device information, as the programmer takes them.
std::uint32_t pgmio_jam_sram_trailing_ones(const PGM_CHAIN_ELEMENT& element, std::uint32_t fallback)
{
    const PGMDEV_DEVICE_INFO* info = element.get_device() != nullptr ? element.get_device()->get_info() : nullptr;
    return info != nullptr && info->sram_trailing_ones != 0 ? info->sram_trailing_ones : fallback;
}

namespace {

// The clocks after the start-up instruction: the largest of the configured
// devices' records (bits gives a device's configuration bits), 512 when none
// gives one.
template <typename BITS>
std::uint32_t end_cycles(const std::vector<PGM_CHAIN_ELEMENT*>& chain, BITS bits)
{
    std::uint32_t cycles = 0;
    for (const PGM_CHAIN_ELEMENT* element : chain) {
        const PGMDEV_DEVICE_INFO* info = element->get_device() != nullptr ? element->get_device()->get_info() : nullptr;
        if (info != nullptr && element->get_bitfield() != nullptr && bits(*element) >= 2)
            cycles = std::max(cycles, info->sram_end_cycles);
    }
    return cycles != 0 ? cycles : 512;
}

// Size and start address / 4 of the done-bit block of a flash-based
// family's SRAM image.
void done_block(const PGM_CHAIN_ELEMENT& element, std::uint32_t& size, std::uint32_t& address)
{
    const DIZ_IVOICE* device = element.get_device();
    PGMIO_CHECK(SOURCE_JAM_SRAM, device != nullptr && device->get_pcf_info() != nullptr,
                "device->get_pcf_info() != NULL");
    const PGMIO_PCF_FILE_INFO_LIST* list = device->get_pcf_info()->get_pcf_file_info(pgmio_lower(device->get_pcf()));
    const PGMIO_PCF_FILE_INFO* pcf = list != nullptr && list->size() >= 2 ? (*list)[1] : nullptr;
    PGMIO_CHECK(SOURCE_JAM_SRAM, pcf != nullptr, "pcf != NULL");
    std::uint32_t start = 0xFFFFFFFFu;
    size = 0;
    if (pcf->get_internal_flash_constants() != nullptr)
        pcf->get_internal_flash_constants()->get_block_info(DONE_BITS_BLOCK, size, start);
    PGMIO_CHECK(SOURCE_JAM_SRAM, (start & 3) == 0 && (size == 64 || size == 128),
                "(start_addr & 3) == 0 && (data_size == 64 || data_size == 128)");
    address = start / 4;
}

}  // namespace

// Mended: a unified-engine device beside an SRAM FPGA was configured (and failed) by the SRAM step too.
std::uint32_t PGMIO_JAM::sram_configuration_bits(const PGM_CHAIN_ELEMENT& element) const
{
    if (std::find(m_engine_elements.begin(), m_engine_elements.end(), &element) != m_engine_elements.end()) return 0;
    return element.get_bitstream_size(true, 0);
}

bool PGMIO_JAM::use_ini_bitstream(std::vector<std::uint8_t>& bytes)
{
    bytes.clear();
    const std::string path = cfg_get_value("pgm_jam_svf_use_rbf_file");
    if (path.empty()) return true;
    // Mends a FIFO named by the setting blocking the run and a folder stopping it with an internal
    // error: a file that cannot be read is refused with its reason, before it is opened.
    std::ifstream in;
    if (!fio_open_input(in, path, UINT64_MAX)) {
        if (msg_local_debug_enabled(2)) msg_local_vdebug(PGMIO_MODULE, 2, "JAM/SVF: %s does not exist", path.c_str());
        pgmio_post(pgmio_msg_rbf_override_unreadable(path, fio_input_file_problem(path, UINT64_MAX)));
        return false;
    }
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    if (size > 0) bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    const bool complete = size >= 0 && std::streamoff(bytes.size()) == size;
    if (msg_local_debug_enabled(2))
        msg_local_vdebug(PGMIO_MODULE, 2,
                         complete ? "JAM/SVF: %s size %d bytes, status %d" : "JAM/SVF: %s size mismatch %d, status %d",
                         path.c_str(), int(size), int(!in.bad()));
    if (!complete || in.bad()) {
        bytes.clear();
        pgmio_post(pgmio_msg_rbf_override_unreadable(path, "it could not be read whole"));
        return false;
    }
    return true;
}

bool PGMIO_JAM::apl_create_stripe_bitstream()
{
    m_operation = 5;
    apl_free_buffer();
    std::ostream& out = *m_out;
    const std::size_t n = m_device_chain->size();
    for (const char* name : {"A92", "A94"}) {
        out << "INTEGER " << name << "[" << n << "] =";
        for (std::size_t i = 0; i < n; ++i) out << (i == 0 ? " " : ", ") << 0;
        out << ";\n";
    }
    out << "BOOLEAN A95[" << 1 << "] = $0;\n";
    if (!m_isc) {
        out << "BOOLEAN A93[" << 1 << "] = $0;\n";
        apl_free_buffer();
    }
    return true;
}

bool PGMIO_JAM::apl_create_configuration_bitstream()
{
    PGMIO_CHECK(SOURCE_JAM_SRAM, m_out != nullptr && m_device_chain != nullptr, "output stream != NULL");
    const std::vector<PGM_CHAIN_ELEMENT*>& chain = *m_device_chain;
    std::ostream& out = *m_out;
    bool ok = true;

    out << "INTEGER V230 = "
        << end_cycles(chain, [this](const PGM_CHAIN_ELEMENT& e) { return sram_configuration_bits(e); }) << ";\n";
    // 1. The done-bit blocks of the flash-based family's SRAM images.
    out << "INTEGER A174[" << 2 * chain.size() << "] = ";
    for (std::size_t i = 0; i < chain.size(); ++i) {
        std::uint32_t size = 0, address = 0;
        bool flash_based = false;
        if (chain[i]->is_sram_keldravonn(&flash_based)) done_block(*chain[i], size, address);
        out << (i == 0 ? "" : ", ") << size << ", " << address;
    }
    out << ";\n";

    // 2. The total bit count, 3. the stripe arrays.
    std::uint64_t total = 0;
    for (const PGM_CHAIN_ELEMENT* element : chain) {
        const std::uint32_t s = sram_configuration_bits(*element);
        if (s > 1)
            total += std::uint64_t(s) + pgmio_jam_sram_trailing_ones(*element, m_min_dr_length) + lead_bits(*element);
    }
    apl_create_stripe_bitstream();

    // 4. The array: the pieces of each device's data, read in place as the
    // array is written (never gathered into one buffer beside the frames).
    apl_free_buffer();
    if (total > 0xFFFFFFFFull) {
        pgmio_post(pgmio_msg_not_enough_memory_for_data());
        return false;
    }
    m_operation = 4;
    m_apl_buffer_index = 0;
    PGMIO_JAM_ARRAY array;
    // The builder's own parts of the bitstreams (not the element's frames)
    // live until the array is written.
    std::vector<std::unique_ptr<PGMIO_BIT_VECTOR>> kept;

    // 5. Each device in writer order (last chain element first).
    for (std::size_t k = chain.size(); k-- > 0 && ok;) {
        PGM_CHAIN_ELEMENT* element = chain[k];
        const std::uint32_t s = sram_configuration_bits(*element);
        if (s <= 1) continue;
        array.add_fill(true, lead_bits(*element));
        const std::uint64_t data_end = array.bit_size() + s;
        std::vector<std::uint8_t> override_bytes;
        if (!use_ini_bitstream(override_bytes)) return false;
        if (!override_bytes.empty()) {
            // A file longer than the device's bitstream is refused (the
            // condition was an internal error, reachable from a setting).
            if (std::uint64_t(override_bytes.size()) * 8 > s) {
                pgmio_post(
                    pgmio_msg_rbf_override_too_long(cfg_get_value("pgm_jam_svf_use_rbf_file"), element_name(*element)));
                return false;
            }
            const std::uint32_t n = std::uint32_t(override_bytes.size() * 8);
            array.add_owned(std::move(override_bytes), n);
        } else {
            const bool cvp = element->get_cvp_pcie_enabled_flag();
            PGMIO_BV_LIST core;
            // The bitstream's parts go into the array as they are, last
            // first: the element's own frames where the builder shares them,
            // never stitched into one copy first.
            PGMIO_BV_LIST parts;
            std::vector<const PGMIO_BIT_VECTOR*> shared;
            const std::vector<PGM_CHAIN_ELEMENT*> one = {element};
            ok = PGMIO_F2P::create_concatenated_bitstream(&one, parts, true, true, PGMIO_CONFIG_SCHEME(0), nullptr, cvp,
                                                          cvp ? &core : nullptr, cvp ? nullptr : &shared);
            // The parts the element does not own are kept with the array.
            for (PGMIO_BIT_VECTOR* part : parts)
                if (std::find(shared.begin(), shared.end(), part) == shared.end()) kept.emplace_back(part);
            // A bitstream the builder could not make fails the run (the
            // builder posted why) instead of stopping the process.
            if (!ok) {
                for (PGMIO_BIT_VECTOR* part : core) delete part;
                return false;
            }
            std::uint64_t bits = 0;
            for (const PGMIO_BIT_VECTOR* part : parts) {
                PGMIO_CHECK(SOURCE_JAM_SRAM, part->get_bit_size() % 8 == 0, "buffer_bit_size % 8 == 0");
                bits += part->get_bit_size();
            }
            PGMIO_CHECK(SOURCE_JAM_SRAM, bits <= s, "bit_vector->get_bit_size() <= n_core_bits");
            for (auto it = parts.rbegin(); it != parts.rend(); ++it)
                array.add_bits((*it)->get_base_address(), (*it)->get_bit_size());
            if (cvp && !core.empty()) {
                std::unique_ptr<PGMIO_BIT_VECTOR> joined(PGMIO_BIT_VECTOR::reverse_byte_stitch(core, false));
                for (PGMIO_BIT_VECTOR* part : core) delete part;
                PGMIO_CHECK(SOURCE_JAM_SRAM, joined != nullptr, "core_bit_vector");
                FIO_PATH side(m_output_file.empty() ? m_name : m_output_file);
                side.filename(side.base() + ".core.rbf");
                if (!pgmio_write_binary_file_with_crc32(side, *joined, false, 0, 0)) return false;
            } else {
                for (PGMIO_BIT_VECTOR* part : core) delete part;
            }
        }
        // Mended: a bitstream shorter than the device's size (an override
        // file, a short build) is padded with zeros to it, as the SVF scan
        // is, so that every device's data keeps the length and offset that
        // the device table (A43) gives the configuration procedure.
        if (array.bit_size() < data_end) array.add_fill(false, std::uint32_t(data_end - array.bit_size()));
        array.add_fill(true, pgmio_jam_sram_trailing_ones(*element, m_min_dr_length));
    }

    // 6. The array: written, or gathered into the array buffer for the
    // IEEE 1532 writer.
    if (ok && !m_isc) {
        apl_write_array(array, std::uint32_t(array.bit_size()));
    } else if (ok) {
        if (!apl_alloc_buffer(std::uint32_t((array.bit_size() + 7) / 8))) {
            pgmio_post(pgmio_msg_not_enough_memory_for_data());
            return false;
        }
        array.read(0, std::uint32_t(array.bit_size()), m_apl_buffer.data());
        m_apl_buffer_index = std::uint32_t(array.bit_size());
    }
    return ok;
}
