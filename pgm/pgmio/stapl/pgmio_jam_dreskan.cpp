// The DRESKAN PROM tables of a STAPL file: per PROM its record's command
// set, silicon ID and erase blocks, and the 2048-word pages of its image
// that hold data, for the template's L_KRW procedures.
#include <algorithm>
#include <cstdint>
#include <ostream>
#include <vector>

#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_jam_export.h"
#include "pgmio_msg.h"
#include "pgmio_svf_dreskan.h"

namespace {

using PROM = PGMIO_DRESKAN_PROM;

// Values per device in KX_DEV (see the template's L_KRW).
constexpr std::size_t STRIDE = 20;

void integers(std::ostream& out, const char* name, std::vector<std::int64_t> values)
{
    if (values.empty()) values.push_back(0);  // never an empty array
    out << "INTEGER " << name << "[" << values.size() << "] = ";
    for (std::size_t i = 0; i < values.size(); ++i) out << (i == 0 ? "" : i % 16 == 0 ? ",\n" : ", ") << values[i];
    out << ";\n";
}

}  // namespace

// KX_DEV, STRIDE values per device in chain order (device 0 nearest TDI):
// 0 no PROM with data, 1 a PROM on the chain, 2 one behind its controller;
// the codes of ISC mode, ISC exit, address, erase, program, read,
// configuration start, silicon ID and erase rearm; the silicon ID's high
// byte and its compared bits, the low byte and its compared bits; the first
// block in KX_BLK and the block count; the first page in A63 and the page
// count; the option word with its done bit cleared; its word count. KX_CFG:
// per device 1 when it starts configuration after programming. KX_BLK: per
// block its word
// address and 1 when the image holds data there. A63: the word address of
// every page; A62: the pages' words, 16 bits each, 2048 words per page.
bool PGMIO_JAM::jam2_generate_dreskan_prom_data(std::ostream& out)
{
    const std::vector<PGM_CHAIN_ELEMENT*>& chain = *m_device_chain;
    std::vector<std::int64_t> devices(STRIDE * chain.size(), 0), blocks, pages;
    std::vector<bool> data;
    for (std::size_t i = 0; i < chain.size(); ++i) {
        const PGM_CHAIN_ELEMENT& element = *chain[i];
        const DIZ_IVOICE* device = element.get_device();
        if (device == nullptr || int(device->get_user_family_type()) != 69 || element.get_path().empty()) continue;
        PROM prom;
        if (!pgmio_dreskan_prom(element, prom) || prom.image == nullptr || pgmio_dreskan_asks_security(element)) {
            pgmio_post(pgmio_msg_device_has_no_jamsvf_support(device->get_name()));
            return false;
        }
        std::int64_t* d = &devices[STRIDE * i];
        d[0] = prom.behind ? 2 : 1;
        for (int s = 0; s < PROM::N_SLOTS; ++s) d[1 + s] = prom.codes[s];
        d[10] = prom.siid >> 8;
        d[11] = prom.siid_compared >> 8;
        d[12] = prom.siid & 0xFF;
        d[13] = prom.siid_compared & 0xFF;
        d[14] = std::int64_t(blocks.size() / 2);
        d[15] = std::int64_t(prom.blocks.size());
        for (std::size_t b = 0; b < prom.blocks.size(); ++b) {
            const std::uint32_t end = b + 1 < prom.blocks.size() ? prom.blocks[b + 1] : prom.words;
            blocks.insert(blocks.end(), {prom.blocks[b], prom.has_data(prom.blocks[b], end) ? 1 : 0});
        }
        d[16] = std::int64_t(pages.size());
        for (std::uint32_t offset = 0; offset < prom.words; offset += PROM::CHUNK_WORDS) {
            if (!prom.has_data(offset, offset + PROM::CHUNK_WORDS)) continue;
            pages.push_back(offset);
            for (std::uint32_t w = offset; w < offset + PROM::CHUNK_WORDS; ++w) {
                const std::uint16_t word = w < prom.words ? prom.word(w) : 0xFFFF;
                for (unsigned b = 0; b < 16; ++b) data.push_back(((word >> b) & 1u) != 0);
            }
        }
        d[17] = std::int64_t(pages.size()) - d[16];
        d[18] = prom.word(PROM::OPTION_WORD) & ~PROM::DONE_BIT;
        d[19] = prom.words;
    }
    std::vector<std::int64_t> configure(chain.size(), 0);
    for (std::size_t i = 0; i < chain.size(); ++i)
        configure[i] = devices[STRIDE * i] != 0 && chain[i]->get_initiate_config();
    out << "INTEGER KX_W = " << STRIDE << ";\n";
    integers(out, "KX_DEV", devices);
    integers(out, "KX_BLK", blocks);
    integers(out, "KX_CFG", configure);
    integers(out, "A63", pages);
    out << "BOOLEAN A62[" << std::max<std::size_t>(data.size(), 1) << "] = $";
    for (std::size_t j = (std::max<std::size_t>(data.size(), 1) + 3) / 4; j-- > 0;) {
        unsigned nibble = 0;
        for (unsigned b = 0; b < 4; ++b)
            if (4 * j + b < data.size() && data[4 * j + b]) nibble |= 1u << b;
        out << "0123456789ABCDEF"[nibble];
    }
    out << ";\n";
    return true;
}
