// STAPL key data: the design-security key and fuse arrays of the SRAM FPGA
// key devices (section "EKG", mode 256: A110 keys, A108 fuses) and the key
// records of the flash-based family (section "KELDRAVONN_EKP", mode 2048:
// A176 ICB words, A177 backup words, A178 backup addresses). The bits come
// from each element's key image.
#include <ostream>

#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_jam_export.h"
#include "pgmio_msg.h"
#include "pgmio_support.h"

namespace {

const char* const SOURCE_JAM_FAMILY_KEYS = "pgm/pgmio/pgmio_jam";

void append_bits(std::vector<std::uint8_t>& buffer, std::uint32_t& at, const std::uint8_t* bits, std::uint32_t n)
{
    for (std::uint32_t b = 0; b < n; ++b, ++at)
        if ((bits[b / 8] >> (b % 8)) & 1u) buffer[at / 8] |= std::uint8_t(1u << (at % 8));
}

std::string name_of(const PGM_CHAIN_ELEMENT& element)
{
    return element.get_device() != nullptr ? element.get_device()->get_name() : std::string();
}

}  // namespace

std::optional<bool> PGMIO_JAM::jam2_generate_key_section(const std::string& type, std::ostream& out)
{
    if (type == "EKG") return jam2_generate_ekp_data(out);
    if (type == "KELDRAVONN_EKP") return jam2_generate_keldravonn_ekp_data(out);
    return std::nullopt;
}

bool PGMIO_JAM::jam2_generate_ekp_data(std::ostream& out)
{
    m_svf_mode = 256;
    m_out = &out;
    return generate_ekp_data();
}

bool PGMIO_JAM::generate_ekp_data()
{
    const std::vector<PGM_CHAIN_ELEMENT*>& chain = *m_device_chain;
    const std::uint32_t n = std::uint32_t(chain.size());
    std::uint64_t key_sum = 0, fuse_sum = 0;
    for (const PGM_CHAIN_ELEMENT* element : chain) {
        if (!element->is_ekp(false) || element->get_bitfield() == nullptr) continue;
        const PGMIO_BITFIELD& image = *element->get_bitfield();
        // Sound form: a key image that names key bits without carrying them
        // refuses the file with a message.
        if ((image.get_n_key_bits() > 1 && image.get_key_data_base_address() == nullptr) ||
            (image.get_n_fuse_bits() > 1 && image.get_fuse_data_base_address() == nullptr)) {
            pgmio_post(pgmio_msg_svf_missing_key_data(name_of(*element)));
            return false;
        }
        key_sum += image.get_n_key_bits();
        fuse_sum += image.get_n_fuse_bits();
    }
    PGMIO_CHECK(SOURCE_JAM_FAMILY_KEYS, key_sum < 0x80000000ull && fuse_sum < 0x80000000ull, "n_key_bits < 2^31");
    // One array per kind, the devices in writer order (last chain element
    // first); an element with at most one bit adds nothing.
    for (int kind = 0; kind < 2; ++kind) {
        const std::uint64_t sum = kind == 0 ? key_sum : fuse_sum;
        if (sum == 0) continue;
        std::vector<std::uint8_t> buffer((sum + 7) / 8, 0);
        std::uint32_t at = 0;
        for (std::uint32_t p = 0; p < n; ++p) {
            const PGM_CHAIN_ELEMENT& element = *chain[n - 1 - p];
            if (!element.is_ekp(false) || element.get_bitfield() == nullptr) continue;
            const PGMIO_BITFIELD& image = *element.get_bitfield();
            const std::uint32_t bits = kind == 0 ? image.get_n_key_bits() : image.get_n_fuse_bits();
            if (bits <= 1) continue;
            append_bits(buffer, at, kind == 0 ? image.get_key_data_base_address() : image.get_fuse_data_base_address(),
                        bits);
        }
        m_operation = kind == 0 ? 2 : 1;
        write_array(buffer, at);
    }
    return true;
}

bool PGMIO_JAM::jam2_generate_keldravonn_ekp_data(std::ostream& out)
{
    m_svf_mode = 2048;
    m_out = &out;
    const std::vector<PGM_CHAIN_ELEMENT*>& chain = *m_device_chain;
    std::vector<const PGMIO_BITFIELD*> images;
    for (const PGM_CHAIN_ELEMENT* element : chain) {
        if (!element->is_ekp_keldravonn(nullptr) || element->get_path().empty()) continue;
        const PGMIO_BITFIELD* image = element->get_bitfield();
        // Sound form: missing key records refuse the file with a message.
        if (image == nullptr || image->get_kdv_ekp_icb_data() == nullptr ||
            image->get_kdv_ekp_backup_data() == nullptr || image->get_kdv_ekp_backup_address() == nullptr) {
            pgmio_post(pgmio_msg_svf_missing_key_data(name_of(*element)));
            return false;
        }
        images.push_back(image);
    }
    PGMIO_CHECK(SOURCE_JAM_FAMILY_KEYS, !images.empty(), "active_count > 0");
    struct TURN {
        std::int32_t operation;
        std::uint32_t bytes;
        const std::uint8_t* (PGMIO_BITFIELD::*source)() const;
    };
    static const TURN TURNS[] = {{2, 128, &PGMIO_BITFIELD::get_kdv_ekp_icb_data},
                                 {0, 16, &PGMIO_BITFIELD::get_kdv_ekp_backup_data},
                                 {3, 3, &PGMIO_BITFIELD::get_kdv_ekp_backup_address}};
    for (const TURN& turn : TURNS) {
        std::vector<std::uint8_t> buffer;
        for (const PGMIO_BITFIELD* image : images) {
            const std::uint8_t* data = (image->*turn.source)();
            buffer.insert(buffer.end(), data, data + turn.bytes);
        }
        m_operation = turn.operation;
        write_array(buffer, std::uint32_t(buffer.size() * 8));
    }
    return true;
}
