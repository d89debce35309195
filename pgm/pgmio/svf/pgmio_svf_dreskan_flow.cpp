// SVF vectors of the DRESKAN configuration PROMs, written the way the
// programmer's PROM algorithm drives them: every instruction code comes from
// the device's instruction table, the silicon IDs and erase blocks from the
// DRESKAN constants of its programming record. A PROM behind a controller
// gets each instruction through the controller's hub (USER1 with the
// forwarded code, then USER0).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <vector>

#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_jtag_info_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_svf_dreskan.h"
#include "pgmio_svf_export.h"

namespace {

using BITS = std::vector<bool>;
using PROM = PGMIO_DRESKAN_PROM;

// Collects what is known about each DRESKAN PROM from its record and image, then writes the SVF
// scans that identify, erase, program, verify and configure it. The work runs in two passes, first
// the PROMs reached directly and then those behind a controller, because the two need different
// command sequences. Inside create_dreskan_record_vectors small lambdas build on each other:
// select decides which positions are active, load sends an instruction to them, and sdr sends or
// compares their data. The active flags are shared by these lambdas, so each step must select its
// PROMs before it scans.
constexpr std::uint32_t USER0 = 0x00C, USER1 = 0x00E;
// Instruction slots of the PROM command set, by the order of PROM::codes.
constexpr int SLOTS[PROM::N_SLOTS] = {5, 7, 10, 11, 12, 15, 18, 21, 43};
constexpr std::uint32_t CHUNK_WORDS = PROM::CHUNK_WORDS, OPTION_WORD = PROM::OPTION_WORD, DONE_BIT = PROM::DONE_BIT;
// Waits: ISC entry, ISC exit, one block erase (the programmer's 100 polls of
// 60 ms), one word, the read set-up.
constexpr std::uint32_t ISC_US = 1000, EXIT_US = 100000, ERASE_US = 6000000, WORD_US = 200, READ_US = 100;

// Lists the bits lowest first, the order in which they are shifted: value 6 in 4 bits gives 0, 1,
// 1, 0. Positions from 64 up stay 0.
BITS value_bits(std::uint32_t n, std::uint64_t value)
{
    BITS b(n, false);
    for (std::uint32_t i = 0; i < n && i < 64; ++i) b[i] = ((value >> i) & 1u) != 0;
    return b;
}

const PGMIO_PCF_FILE_INFO* record_of(const PGM_CHAIN_ELEMENT& element)
{
    const PGMIO_PCF_INFO* info = element.get_pcf_info();
    const PGMIO_PCF_FILE_INFO_LIST* tree = info != nullptr ? info->get_tree() : nullptr;
    return tree != nullptr && !tree->empty() ? tree->front() : nullptr;
}

}  // namespace

// Joins two image bytes with the low byte first, so bytes 0x34, 0x12 give 0x1234. A byte past the
// end of the image reads as 0xFF, which also covers a PROM without an image, as its size is 0.
std::uint16_t PGMIO_DRESKAN_PROM::word(std::uint32_t address) const
{
    const std::uint64_t at = std::uint64_t(address) * 2;
    const std::uint8_t lo = at < image_bytes ? image[at] : 0xFF, hi = at + 1 < image_bytes ? image[at + 1] : 0xFF;
    return std::uint16_t(lo | (hi << 8));
}

bool PGMIO_DRESKAN_PROM::has_data(std::uint32_t from, std::uint32_t to) const
{
    // The range is cut to the device and to the image, so a missing tail counts as erased. The
    // byte offsets are 64 bits wide to keep the doubling from overflowing.
    const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t(std::min(to, words)) * 2, image_bytes);
    const std::uint64_t begin = std::uint64_t(from) * 2;
    return begin < end && std::any_of(image + begin, image + end, [](std::uint8_t b) { return b != 0xFF; });
}

// Starts from an empty result and fills it step by step, so after a false return the contents must
// not be used. A missing image is no failure: its words then read as erased.
bool pgmio_dreskan_prom(const PGM_CHAIN_ELEMENT& element, PGMIO_DRESKAN_PROM& prom)
{
    prom = PGMIO_DRESKAN_PROM{};
    const DIZ_IVOICE* device = element.get_device();
    const PGMIO_PCF_FILE_INFO* record = record_of(element);
    const auto* list = record != nullptr ? record->get_dreskan_constants_list() : nullptr;
    const PGMIO_DRESKAN_CONSTANTS* first = list != nullptr && !list->empty() ? list->front() : nullptr;
    // The device must hold at least 0x8001 words, or 524304 bits, so that the option word at
    // 0x8000 exists.
    if (device == nullptr || first == nullptr || first->m_n_blocks <= 0 || first->m_block_address == nullptr ||
        record->get_device_bit_count() < 16 * (OPTION_WORD + 1))
        return false;
    prom.behind = DIZ_IVOICE_INDEX::is_brv_dreskan_device(device->get_name());
    for (int s = 0; s < PROM::N_SLOTS; ++s) {
        const PGM_BIT_ARRAY& code = element.instr(PGM_INSTR_NAME(SLOTS[s]));
        if (code.n_bits() == 10)
            prom.codes[s] = code.get_data_in_dword(0, 10);
        else if (s != PROM::REARM || prom.behind)
            return false;
    }
    prom.blocks.assign(first->m_block_address, first->m_block_address + first->m_n_blocks);
    // Programming takes the start of the next block as the end of the current one, which needs
    // ascending addresses.
    if (!std::is_sorted(prom.blocks.begin(), prom.blocks.end())) return false;
    prom.siid = first->m_siid;
    prom.siid_compared = 0xFFFF;
    for (const PGMIO_DRESKAN_CONSTANTS* c : *list)
        if (c != nullptr && c->m_n_blocks == first->m_n_blocks && c->m_block_address != nullptr &&
            std::equal(c->m_block_address, c->m_block_address + c->m_n_blocks, first->m_block_address))
            prom.siid_compared = std::uint16_t(prom.siid_compared & ~(c->m_siid ^ prom.siid));
    prom.words = record->get_device_bit_count() / 16;
    const PGMIO_BITFIELD* image = element.get_bitfield();
    prom.image = image != nullptr ? image->get_base_address() : nullptr;
    prom.image_bytes = prom.image != nullptr ? image->get_byte_size() : 0;
    return true;
}

// The request can come from the operation mask, the image or the programming record; one of them
// is enough.
bool pgmio_dreskan_asks_security(const PGM_CHAIN_ELEMENT& element)
{
    const PGMIO_BITFIELD* image = element.get_bitfield();
    const PGMIO_PCF_INFO* info = element.get_pcf_info();
    return (element.get_operation_mask() & 0x10u) != 0 || (image != nullptr && image->get_security()) ||
           (info != nullptr && info->is_obj_security());
}

bool PGMIO_SVF::dreskan_record_complete(const PGM_CHAIN_ELEMENT& element)
{
    PGMIO_DRESKAN_PROM prom;
    return pgmio_dreskan_prom(element, prom) && !pgmio_dreskan_asks_security(element);
}

// Writes the complete vector sequence for the chain. Returns false when a selected PROM lacks
// usable record data, before a scan has been written.
bool PGMIO_SVF::create_dreskan_record_vectors()
{
    std::vector<PGM_CHAIN_ELEMENT*>& chain = *m_device_chain;
    const std::uint32_t n = std::uint32_t(chain.size());
    // Position 0 is the last element of the chain vector, and its bits go first in each scan.
    auto element = [&](std::uint32_t p) -> PGM_CHAIN_ELEMENT& { return *chain[n - 1 - p]; };
    auto ir_length = [&](std::uint32_t p) {
        const DIZ_IVOICE* device = element(p).get_device();
        return device != nullptr ? device->ir_length() : 0u;
    };
    std::vector<bool> part(n, false), behind(n, false);
    std::vector<PROM> proms(n);
    for (std::uint32_t p = 0; p < n; ++p) {
        PGM_CHAIN_ELEMENT& e = element(p);
        const DIZ_IVOICE* device = e.get_device();
        // A PROM takes part only with a file path, an operation and an image; other devices stay
        // inactive throughout.
        part[p] = device != nullptr && int(device->get_user_family_type()) == 69 && !e.get_path().empty() &&
                  e.get_operation_mask() != 0 && e.get_bitfield() != nullptr;
        if (!part[p]) continue;
        if (!pgmio_dreskan_prom(e, proms[p])) return false;  // refused by the initial check already
        behind[p] = proms[p].behind;
    }
    const bool program = SVFE_OPERATION(m_operation) == SVFE_OP_PROGRAM;
    std::vector<bool> active(n, false);
    std::vector<std::uint8_t> tdi, tdo, mask;

    auto pack = [](const BITS& bits, std::vector<std::uint8_t>& out) {
        out.assign((bits.size() + 7) / 8, 0);
        for (std::size_t i = 0; i < bits.size(); ++i)
            if (bits[i]) out[i / 8] |= std::uint8_t(1u << (i % 8));
    };
    // Inactive devices get an instruction of all ones, which JTAG defines as BYPASS. Their data
    // register is then one bit long, which the data scan counts on.
    auto sir = [&](auto code_at) {
        BITS bits;
        for (std::uint32_t p = 0; p < n; ++p) {
            const std::uint32_t length = ir_length(p);
            const BITS own = active[p] ? value_bits(length, code_at(p)) : BITS(length, true);
            bits.insert(bits.end(), own.begin(), own.end());
        }
        pack(bits, tdi);
        create_statement(SVFE_SIR, std::uint32_t(bits.size()), tdi.data(), nullptr, nullptr, nullptr, nullptr);
    };
    // One DR scan: each active position's register (value, expected, compared
    // bits), one bypass bit elsewhere.
    struct REG {
        std::uint32_t bits;
        std::uint64_t in, out, compare;
    };
    auto sdr = [&](auto reg_at) {
        BITS in, out, cmp;
        bool check = false;
        for (std::uint32_t p = 0; p < n; ++p) {
            const REG r = active[p] ? reg_at(p) : REG{1, 0, 0, 0};
            const BITS a = value_bits(r.bits, r.in), b = value_bits(r.bits, r.out), c = value_bits(r.bits, r.compare);
            in.insert(in.end(), a.begin(), a.end());
            out.insert(out.end(), b.begin(), b.end());
            cmp.insert(cmp.end(), c.begin(), c.end());
            // If no register has bits to compare, the expected value and mask are left out of the
            // statement altogether.
            check = check || r.compare != 0;
        }
        pack(in, tdi);
        pack(out, tdo);
        pack(cmp, mask);
        create_statement(SVFE_SDR, std::uint32_t(in.size()), tdi.data(), check ? tdo.data() : nullptr,
                         check ? mask.data() : nullptr, nullptr, nullptr);
    };
    auto wait_us = [&](std::uint64_t us) { runtest_long(us, nullptr); };
    auto wait_clocks = [&](std::uint64_t clocks) {
        write_runtest_clocks(SVFE_RUNTEST, "IDLE", clocks, "IDLE", nullptr);
    };
    auto any_active = [&](bool only_behind) {
        for (std::uint32_t p = 0; p < n; ++p)
            if (active[p] && (!only_behind || behind[p])) return true;
        return false;
    };
    // The instruction of a slot: forwarded by the hub to the PROMs behind a
    // controller, loaded directly into the others.
    auto load = [&](int slot) {
        // The forwarded code travels in an 11-bit frame with the top bit set: code 0x005 is sent
        // as 0x405. Only PROMs behind a controller may be active for this, so the flags are saved
        // and then restored before the final instruction scan, which has to reach the others too.
        if (any_active(true)) {
            std::vector<bool> saved = active;
            for (std::uint32_t p = 0; p < n; ++p) active[p] = saved[p] && behind[p];
            sir([&](std::uint32_t) { return USER1; });
            sdr([&](std::uint32_t p) { return REG{11, 0x400u | proms[p].codes[slot], 0, 0}; });
            active = saved;
        }
        sir([&](std::uint32_t p) { return behind[p] ? USER0 : proms[p].codes[slot]; });
    };
    auto isc_mode = [&](std::uint32_t mode) {
        load(PROM::ISC);
        // Mode 3 sends no mode bits and runs two clocks instead. The other modes shift two bits
        // and expect a 1 in the upper one.
        if (mode == 3)
            wait_clocks(2);
        else
            sdr([&](std::uint32_t) { return REG{2, mode, 2, 2}; });
        wait_us(ISC_US);
    };
    auto shift_address = [&](std::uint32_t word) {
        load(PROM::ADDRESS);
        sdr([&](std::uint32_t) { return REG{23, word, 2, 2}; });
    };
    auto exit_isc = [&] {
        load(PROM::EXIT);
        wait_us(EXIT_US);
    };
    auto words_of = [&](std::uint32_t p) { return proms[p].words; };
    auto image_word = [&](std::uint32_t p, std::uint32_t word) { return proms[p].word(word); };
    auto has_data = [&](std::uint32_t p, std::uint32_t from, std::uint32_t to) { return proms[p].has_data(from, to); };
    auto blocks_of = [&](std::uint32_t p) -> const std::vector<std::uint32_t>& { return proms[p].blocks; };
    auto select = [&](bool pass, auto keep) {
        // Rebuilds the flags from scratch, so a PROM dropped by one call can return in the next.
        // The result tells whether a PROM is left, which the loops use as their end condition.
        for (std::uint32_t p = 0; p < n; ++p) active[p] = part[p] && behind[p] == pass && keep(p);
        return any_active(false);
    };
    auto all = [](std::uint32_t) { return true; };

    for (const bool pass : {false, true}) {
        if (!select(pass, all)) continue;
        title_line(pass ? "DRESKAN PROMs behind their controller" : "DRESKAN PROMs");
        // Silicon ID: the high byte at word address 0, the low byte at 1.
        isc_mode(2);
        for (std::uint32_t i = 0; i < 2; ++i) {
            shift_address(i);
            load(PROM::SILICON_ID);
            sdr([&](std::uint32_t p) {
                const std::uint16_t value = proms[p].siid, compared = proms[p].siid_compared;
                const std::uint32_t shift = i == 0 ? 8 : 0;
                // The ID byte sits above two status bits, of which only the upper is compared. An
                // ID of 0x1234 gives 0x4A for the high byte and 0xD2 for the low byte.
                return REG{18, 0, 2u | (std::uint64_t((value >> shift) & 0xFF) << 2),
                           2u | (std::uint64_t((compared >> shift) & 0xFF) << 2)};
            });
        }
        // Verify (before the done bit is programmed; a verify-only file
        // expects it programmed): the chunks holding data. Blank check:
        // every chunk.
        auto read_pass = [&](bool blank) {
            isc_mode(pass ? 2 : 3);
            std::uint32_t words = 0;
            for (std::uint32_t p = 0; p < n; ++p)
                if (active[p]) words = std::max(words, words_of(p));
            for (std::uint32_t offset = 0; offset < words; offset += CHUNK_WORDS) {
                // Smaller PROMs drop out once the offset passes their last word, while larger ones
                // go on.
                if (!select(pass, [&](std::uint32_t p) { return offset < words_of(p); })) break;
                bool data = blank;
                for (std::uint32_t p = 0; p < n; ++p)
                    data = data || (active[p] && has_data(p, offset, offset + CHUNK_WORDS));
                // A chunk is skipped only if it is erased in all active PROMs. If one holds data,
                // the others are read along and must match their own image words.
                if (!data) continue;
                shift_address(offset);
                load(PROM::READ);
                wait_us(READ_US);
                // The address is loaded once per chunk, and the PROM moves on by itself after each
                // read. All 18 bits are compared, so an erased word must come back as 0x3FFFE.
                for (std::uint32_t w = offset; w < offset + CHUNK_WORDS; ++w)
                    sdr([&](std::uint32_t p) {
                        std::uint32_t want = blank ? 0xFFFFu : image_word(p, w);
                        if (!blank && !program && w == OPTION_WORD) want &= ~DONE_BIT;
                        return REG{18, 0, 2u | (std::uint64_t(want) << 2), 0x3FFFFu};
                    });
            }
            // The loop can end with some or all PROMs deselected, so they are selected again;
            // otherwise the exit would not reach them.
            select(pass, all);
            exit_isc();
        };
        if (program) {
            // Every erase block of the record; behind a controller each erase
            // is rearmed first.
            isc_mode(pass ? 2 : 1);
            for (std::uint32_t b = 0;; ++b) {
                // Blocks are erased side by side by index. With tables of 2 and 3 blocks, only the
                // second PROM is active at b = 2, which also keeps the address lookup within its
                // table.
                if (!select(pass, [&](std::uint32_t p) { return b < blocks_of(p).size(); })) break;
                auto address = [&](std::uint32_t p) { return REG{23, blocks_of(p)[b], 0, 0}; };
                load(PROM::ERASE);
                sdr(address);
                if (pass) {
                    load(PROM::REARM);
                    sdr([](std::uint32_t) { return REG{2, 1, 0, 0}; });
                    // Behind a controller the erase command and its address are sent again after
                    // the rearm, and only then does the wait start.
                    load(PROM::ERASE);
                    sdr(address);
                }
                wait_us(ERASE_US);
                // Both low bits are compared and must read as binary 10 once the erase time is
                // over.
                sdr([](std::uint32_t) { return REG{23, 0, 2, 3}; });  // ready
            }
            select(pass, all);
            exit_isc();
            if (m_blank_check) read_pass(true);
            // Program: the chunks that hold data, word by word.
            isc_mode(2);
            if (pass) {
                for (std::uint32_t p = 0; p < n; ++p) {
                    if (!active[p]) continue;
                    const std::vector<std::uint32_t>& blocks = blocks_of(p);
                    // Block tables and contents can differ between PROMs, so the set-up runs for
                    // one PROM at a time with the rest in bypass. The saved flags bring the group
                    // back afterwards.
                    std::vector<bool> saved = active;
                    std::fill(active.begin(), active.end(), false);
                    active[p] = true;
                    for (std::size_t b = 0; b < blocks.size(); ++b) {
                        // The last block has no successor and ends with the device's last word.
                        const std::uint32_t end = b + 1 < blocks.size() ? blocks[b + 1] : words_of(p);
                        if (!has_data(p, blocks[b], end)) continue;
                        load(PROM::ERASE);  // the set-up command names the block
                        sdr([&](std::uint32_t) { return REG{23, blocks[b], 0, 0}; });
                    }
                    active = saved;
                }
            }
            std::uint32_t words = 0;
            for (std::uint32_t p = 0; p < n; ++p)
                if (active[p]) words = std::max(words, words_of(p));
            for (std::uint32_t offset = 0; offset < words; offset += CHUNK_WORDS) {
                if (!select(pass, [&](std::uint32_t p) { return offset < words_of(p); })) break;
                bool data = false;
                for (std::uint32_t p = 0; p < n; ++p)
                    data = data || (active[p] && has_data(p, offset, offset + CHUNK_WORDS));
                if (!data) continue;
                load(PROM::READ);
                sdr([](std::uint32_t) { return REG{18, 0x3FFFF, 0, 0}; });
                wait_clocks(3);
                shift_address(offset);
                load(PROM::PROGRAM);
                // The whole chunk is written, erased words included, because the address advances
                // by one word per scan. At 200 microseconds per word the waits add up to about
                // 0.41 seconds per chunk.
                for (std::uint32_t w = offset; w < offset + CHUNK_WORDS; ++w) {
                    sdr([&](std::uint32_t p) { return REG{16, image_word(p, w), 0, 0}; });
                    wait_us(WORD_US);
                }
            }
            select(pass, all);
            exit_isc();
        }
        // A programming file verifies after writing. A file that does not program does either a
        // verify or a blank check, depending on m_blank_check.
        if (program || !m_blank_check) read_pass(false);
        if (!program && m_blank_check) read_pass(true);
        if (program) {
            // The option word with its done bit cleared.
            isc_mode(2);
            // Behind a controller the block set-up has to be repeated for the option word, since
            // the earlier set-up belonged to a session that has been closed.
            if (pass) {
                load(PROM::ERASE);
                sdr([](std::uint32_t) { return REG{23, OPTION_WORD, 0, 0}; });
                load(PROM::READ);
                sdr([](std::uint32_t) { return REG{18, 0x3FFFF, 0, 0}; });
                wait_clocks(3);
            }
            shift_address(OPTION_WORD);
            load(PROM::PROGRAM);
            // Only the done bit is forced to 0 and the rest repeats the image: 0xFFFF is written
            // as 0xDFFF. This comes after the verify, which still expects the image's own value.
            sdr([&](std::uint32_t p) { return REG{16, std::uint64_t(image_word(p, OPTION_WORD) & ~DONE_BIT), 0, 0}; });
            wait_us(WORD_US);
            exit_isc();
        }
        // The select call narrows the active flags to PROMs whose element asks for configuration,
        // so it must stay in the condition ahead of the load.
        if (program && select(pass, [&](std::uint32_t p) { return element(p).get_initiate_config(); })) {
            load(PROM::CONFIGURE);
            wait_clocks(256);
        }
    }
    std::fill(active.begin(), active.end(), false);
    return true;
}
