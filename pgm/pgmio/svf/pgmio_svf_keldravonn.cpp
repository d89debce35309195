// The SVF writer's flash-based FPGAs (KELDRAVONN, mode 1024): IDCODE and
// feature checks, DSM clear and verify, blank check, program and verify of
// the flash blocks in 32-bit words, the DSM, done-bit and ICB words, the ICB
// words before an SRAM configuration, the I/O start-up after programming,
// and the oscillator bypass and I/O configuration reload of SRAM FPGAs.
#include <algorithm>
#include <ostream>

#include "core_messages.h"
#include "core_settings.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_jtag_bsr_export.h"
#include "pgmio_jtag_info_export.h"
#include "pgmio_msg.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_support.h"
#include "pgmio_svf_export.h"

namespace {

// Builds the JTAG scans of a flash job as SVF statements for a chain that may mix these devices
// with others. create_keldravonn_vectors looks up each block's size and address per device and
// hands them to create_keldravonn_operation_vector, which sends an address and then the image in
// 32-bit words through sdr_bits. The elements' operation masks are shared state: they decide
// whether a position takes a full field or a single bypass bit, so they must be set before a
// vector is built. Per-position arrays run in scan order, where position p is chain[n - 1 - p].
const char* const SOURCE_SVF_KELDRAVONN = "pgm/pgmio/pgmio_svf";
// 512 words of 32 bits. At each chunk boundary the address is sent again and finished devices drop
// out of the scan.
constexpr std::uint32_t CHUNK_BITS = 16384;
// Microseconds, turned into clocks by compute_n_tcks; the device idles this long after each
// programmed word.
constexpr std::uint32_t WORD_WAIT_US = 320;
// Written at the start of the done-bit block and again right behind its end.
constexpr std::uint32_t DONE_MARKER = 0x6C48A50Fu;
constexpr std::uint32_t ICB_SECOND_WORD = 0xFFF7E7FFu;
// A block number, not a count of bits: it indexes block_name's table and is what get_block_info is
// asked for.
constexpr std::uint32_t BLOCK_DONE_BITS = 8;

const char* block_name(std::uint32_t block)
{
    // The index is the flash block number. The text matters beyond titles, because the operation
    // vector recognises block 6 by comparing its name with "DSM".
    static const char* const NAMES[] = {"", "UFM1", "UFM0", "CFM2", "CFM1", "CFM0", "DSM", "MFM", "DONE_BITS"};
    return block < 9 ? NAMES[block] : "";
}

void put_word(std::vector<bool>& bits, std::uint32_t value, std::uint32_t n = 32)
{
    // The lowest bit is pushed first and so is shifted first, the reverse of the order used for
    // addresses.
    for (std::uint32_t i = 0; i < n; ++i) bits.push_back(((value >> i) & 1u) != 0);
}

// 32 bits of an image from byte address at, least significant bit first;
// bytes beyond the image count as erased.
std::uint32_t image_word(const PGMIO_BITFIELD* image, std::uint64_t at)
{
    std::uint32_t w = 0;
    for (std::uint32_t b = 0; b < 4; ++b) {
        // Kept in 64 bits so that an address near the top of the 32-bit range cannot wrap back
        // into the image.
        const std::uint64_t i = at + b;
        // Mended: a block that runs past the image no longer reads beyond it.
        const std::uint8_t byte = image != nullptr && image->get_base_address() != nullptr && i < image->get_byte_size()
                                      ? image->get_base_address()[i]
                                      : 0xFF;
        // Little-endian: the bytes 12 34 56 78 (hex) give 0x78563412.
        w |= std::uint32_t(byte) << (8 * b);
    }
    return w;
}

}  // namespace

void PGMIO_SVF::title_block(const char* title)
{
    *m_out << "!\n!" << title << "\n!\n";
}

void PGMIO_SVF::raw_line(const std::string& line)
{
    *m_out << line << '\n';
}

// 8192 clocks at IDLE whatever the frequency.
void PGMIO_SVF::clock_line_8192()
{
    // The clock count is given directly and does not pass through compute_n_tcks, which is why it
    // does not depend on the frequency.
    create_statement(SVFE_RUNTEST, "IDLE", 8192, "IDLE", nullptr);
}

// The length of tdi sets the length of the scan. A null tdo means nothing is compared; a null mask
// leaves the mask out of the statement.
void PGMIO_SVF::sdr_bits(const std::vector<bool>& tdi, const std::vector<bool>* tdo, const std::vector<bool>* mask)
{
    const std::uint32_t n = std::uint32_t(tdi.size());
    auto pack = [n](const std::vector<bool>& bits) {
        // Rounds up to whole bytes, so 33 bits take 5 bytes, and the unused high bits stay 0.
        std::vector<std::uint8_t> bytes((n + 7) / 8, 0);
        // A tdo or mask shorter than tdi is padded with zeros, and a longer one is cut off.
        for (std::uint32_t i = 0; i < n && i < bits.size(); ++i)
            if (bits[i]) bytes[i / 8] |= std::uint8_t(1u << (i % 8));
        return bytes;
    };
    const std::vector<std::uint8_t> in = pack(tdi);
    std::vector<std::uint8_t> out, m;
    if (tdo != nullptr) out = pack(*tdo);
    if (mask != nullptr) m = pack(*mask);
    create_statement(SVFE_SDR, n, in.data(), tdo ? out.data() : nullptr, mask ? m.data() : nullptr, nullptr, nullptr);
}

// 32 bits per position whose element's operation word is set, one 0 bit for
// the others.
std::vector<bool> PGMIO_SVF::kdv_words(const std::vector<std::uint32_t>& per_position, bool active_only) const
{
    const std::vector<PGM_CHAIN_ELEMENT*>& chain = *m_device_chain;
    const std::uint32_t n = std::uint32_t(chain.size());
    std::vector<bool> bits;
    // With three devices of which only position 1 is active, the result has 1 + 32 + 1 = 34 bits.
    // Vectors that meet in one scan must therefore be built under the same operation masks.
    for (std::uint32_t p = 0; p < n; ++p) {
        if (!active_only || chain[n - 1 - p]->get_operation_mask() != 0)
            put_word(bits, per_position[p]);
        else
            bits.push_back(false);
    }
    return bits;
}

// p is a scan position, not a chain index. Either output pointer may be null when the caller does
// not need that table.
bool PGMIO_SVF::kdv_constants(std::uint32_t p, const PGMIO_INTERNAL_FLASH_CONSTANTS** flash,
                              const PGMIO_JTAG_CONSTANTS** jtag)
{
    const std::vector<PGM_CHAIN_ELEMENT*>& chain = *m_device_chain;
    const DIZ_IVOICE* device = chain[chain.size() - 1 - p]->get_device();
    PGMIO_CHECK(SOURCE_SVF_KELDRAVONN, device != nullptr && device->get_pcf_info() != nullptr,
                "device->get_pcf_info() != NULL");
    PGMIO_PCF_FILE_INFO_LIST* list = device->get_pcf_info()->get_pcf_file_info(pgmio_lower(device->get_pcf()));
    // The flash constants come from entry 1 and the JTAG constants from entry 0, yet entry 1 must
    // exist even when only the JTAG constants are wanted.
    PGMIO_CHECK(SOURCE_SVF_KELDRAVONN, list != nullptr && list->size() > 1 && (*list)[1] != nullptr, "pcf != NULL");
    if (flash != nullptr) {
        *flash = (*list)[1]->get_internal_flash_constants();
        PGMIO_CHECK(SOURCE_SVF_KELDRAVONN, *flash != nullptr, "flash_constant != NULL");
    }
    // Unlike the flash constants this may come back null without a failed check, so the caller has
    // to test it.
    if (jtag != nullptr) *jtag = (*list)[0] != nullptr ? (*list)[0]->get_jtag_constants() : nullptr;
    return true;
}

// addresses are in bytes and offset is in bits. The scan leaves the device pointing at the word
// where the next program or read instruction starts.
void PGMIO_SVF::create_keldravonn_address_vector(const std::vector<std::uint32_t>& addresses, std::uint32_t offset)
{
    const std::vector<PGM_CHAIN_ELEMENT*>& chain = *m_device_chain;
    const std::uint32_t n = std::uint32_t(chain.size());
    std::vector<bool> bits;
    for (std::uint32_t p = 0; p < n; ++p) {
        if (chain[n - 1 - p]->get_operation_mask() == 0) {
            bits.push_back(false);
            continue;
        }
        // Converts to a word address: byte address 0x10000 with offset 16384 gives (0x10000 +
        // 0x800) / 4 = 0x4200.
        const std::uint32_t w = (addresses[p] + offset / 8) / 4;
        // 23 bits, most significant first. The DSM clear scans count on this width when they work
        // out their length.
        for (int i = 22; i >= 0; --i) bits.push_back(((w >> i) & 1u) != 0);
    }
    load_ir(515, 1, nullptr, -1, true);
    sdr_bits(bits, nullptr, nullptr);
}

// Shifts one bit per position and expects a 1 from each active device. It reads the current
// operation masks, so it has to run before a caller changes them.
void PGMIO_SVF::create_keldravonn_dsm_verify_vector()
{
    const std::vector<PGM_CHAIN_ELEMENT*>& chain = *m_device_chain;
    const std::uint32_t n = std::uint32_t(chain.size());
    title_block("Tev 10 DSM Verify");
    load_ir(775, 1, nullptr, -1, false);
    std::vector<bool> expected(n);
    for (std::uint32_t p = 0; p < n; ++p) expected[p] = chain[n - 1 - p]->get_operation_mask() != 0;
    // expected doubles as the mask, so the bits of inactive positions are shifted but not
    // compared.
    sdr_bits(std::vector<bool>(n, false), &expected, &expected);
}

void PGMIO_SVF::read_keldravonn_idcode()
{
    std::vector<PGM_CHAIN_ELEMENT*>& chain = *m_device_chain;
    const std::uint32_t n = std::uint32_t(chain.size());
    std::uint32_t active = 0;
    for (PGM_CHAIN_ELEMENT* element : chain) {
        // Operation 2048 picks its devices with a different test. The masks set here stay in the
        // elements after the return.
        const bool on = !element->get_path().empty() && (m_operation_mask == 2048 ? element->is_ekp_keldravonn(nullptr)
                                                                                  : element->is_keldravonn(false));
        element->set_operation_mask(on ? 1 : 0);
        if (on) ++active;
    }
    PGMIO_CHECK(SOURCE_SVF_KELDRAVONN, active > 0 && n > 0 && active <= n,
                "active_count > 0 && device_count > 0 && active_count <= device_count");
    title_block("Tev 10 IDCODE");
    load_ir(6, 1, nullptr, -1, false);
    std::vector<std::uint32_t> ids(n, 0), masks(n, 0);
    for (std::uint32_t p = 0; p < n; ++p) {
        const DIZ_IVOICE* device = chain[n - 1 - p]->get_device();
        const PGM_JTAG_INFO* info = device != nullptr ? device->jtag_info() : nullptr;
        // An active device without JTAG info still takes its 32 bits in the scan, but its zero
        // mask means no ID is compared.
        if (info == nullptr) continue;
        ids[p] = info->idcode(0).idcode();
        masks[p] = info->idcode(0).mask();
    }
    const std::vector<bool> tdo = kdv_words(ids), mask = kdv_words(masks);
    sdr_bits(std::vector<bool>(tdo.size(), false), &tdo, &mask);
}

// Relies on masks the caller has already set, and active must match them. Reads one word from each
// active device and compares it with the value kdv_feature_word picks.
void PGMIO_SVF::verify_kdv_fid(bool, std::uint32_t active)
{
    const std::vector<PGM_CHAIN_ELEMENT*>& chain = *m_device_chain;
    const std::uint32_t n = std::uint32_t(chain.size());
    PGMIO_CHECK(SOURCE_SVF_KELDRAVONN, active > 0 && active <= n, "active_count > 0 && active_count <= device_count");
    std::vector<std::uint32_t> addresses(n, 0), values(n, 0), masks(n, 0);
    for (std::uint32_t p = 0; p < n; ++p) {
        const PGM_CHAIN_ELEMENT& element = *chain[n - 1 - p];
        if (element.get_operation_mask() == 0) continue;
        const PGMIO_INTERNAL_FLASH_CONSTANTS* flash = nullptr;
        kdv_constants(p, &flash, nullptr);
        std::uint32_t width = 0, address = 0;
        // The size of the done-bit block tells the two flash widths apart. Without any blocks
        // width stays 0, which makes kdv_feature_word return false and the check below fail.
        if (flash->m_block_count != 0) flash->get_block_info(BLOCK_DONE_BITS, width, address);
        PGMIO_CHECK(SOURCE_SVF_KELDRAVONN,
                    kdv_feature_word(*element.get_device(), width, addresses[p], values[p], masks[p]),
                    "flash_width == 64 || flash_width == 128");
    }
    create_keldravonn_address_vector(addresses, 0);
    load_ir(517, 1, nullptr, -1, false);
    const std::vector<bool> tdo = kdv_words(values), mask = kdv_words(masks);
    sdr_bits(std::vector<bool>(tdo.size(), false), &tdo, &mask);
}

// Returns false and leaves the outputs untouched unless width is 64 or 128. A mask of 0 means the
// word is read but any value is accepted.
bool PGMIO_SVF::kdv_feature_word(const DIZ_IVOICE& device, std::uint32_t width, std::uint32_t& address,
                                 std::uint32_t& value, std::uint32_t& mask)
{
    if (width != 64 && width != 128) return false;
    address = width == 64 ? 0x200014u : 0x200024u;
    // The masks compare the top nine bits, less the ones a variant may differ in: 0xDF800000
    // ignores bit 29, and 0x9F800000 ignores bits 29 and 30. For variant 32 a read of 0x3E000000
    // therefore passes as well as 0x1E000000. An unlisted variant compares nothing.
    const int variant = device.get_family_variant();
    value = 0x1E000000u;
    mask = 0;
    if (variant == 31 || variant == 34)
        mask = 0xFF800000u;
    else if (variant == 32 || variant == 35)
        mask = 0xDF800000u;
    else if (variant == 33 || variant == 36)
        mask = 0x9F800000u;
    else
        value = 0;
    const int die = int(device.get_die_type());
    if ((die == 997 || die == 1000) && device.test_part_trait(DEV_PART_TRAIT_ENUM(14))) mask = 0;
    return true;
}

// Writes one operation on one block for the active devices together. sizes are in bits, addresses
// in bytes, and largest is the biggest of sizes. Operation masks are cleared as devices finish, so
// the caller must set them again before the next block.
bool PGMIO_SVF::create_keldravonn_operation_vector(KDV_OPERATION op, const char* block,
                                                   const std::vector<std::uint32_t>& addresses,
                                                   const std::vector<std::uint32_t>& sizes, std::uint32_t largest)
{
    std::vector<PGM_CHAIN_ELEMENT*>& chain = *m_device_chain;
    const std::uint32_t n = std::uint32_t(chain.size());
    auto element_at = [&](std::uint32_t p) -> PGM_CHAIN_ELEMENT& { return *chain[n - 1 - p]; };
    const bool dsm = std::string(block) == "DSM";
    if (op == KDV_PROGRAM) {
        // A block whose image is erased on every active device needs no programming, so not even a
        // title is written for it. The search stops at the first word that holds data.
        bool all_ones = true;
        for (std::uint32_t p = 0; p < n && all_ones; ++p) {
            if (element_at(p).get_operation_mask() == 0) continue;
            for (std::uint32_t bit = 0; bit < sizes[p] && all_ones; bit += 32)
                all_ones =
                    image_word(element_at(p).get_bitfield(), std::uint64_t(addresses[p]) + bit / 8) == 0xFFFFFFFFu;
        }
        if (all_ones) return true;
    }
    // Only programming distinguishes the DSM from the other blocks; blank check and verify share
    // one read instruction.
    const std::uint32_t instruction = op == KDV_PROGRAM ? (dsm ? 1012 : 756) : 517;
    const char* verb = op == KDV_BLANK_CHECK ? "BlankCheck" : op == KDV_PROGRAM ? "Program" : "Verify";
    title_block(("Tev 10 " + std::string(verb) + " " + block).c_str());
    const std::uint32_t clocks = compute_n_tcks(WORD_WAIT_US);
    std::uint32_t d = 0;
    while (true) {
        std::vector<std::uint32_t> ones(n, 0xFFFFFFFFu);
        // Rebuilt for each chunk because devices dropped at the end of the last one now take one
        // bit instead of 32. Active positions have ones here, bypass positions zeros.
        const std::vector<bool> mask = kdv_words(ones);
        bool first = true;
        // Starts true in each chunk, so the first word programmed there gets a fresh address in a
        // vector that fits the current set of devices.
        bool need_address = true;
        // Reading needs the address only once per chunk: the scans that follow take consecutive
        // words without sending it again.
        if (op != KDV_PROGRAM) {
            create_keldravonn_address_vector(addresses, d);
            load_ir(instruction, 1, nullptr, -1, false);
        }
        // Mended: a chunk ends with the largest block, and a position is not
        // programmed past its own block (the words there belong to another).
        for (std::uint32_t g = 0; g < CHUNK_BITS && d + g < largest; g += 32) {
            std::vector<std::uint32_t> words(n, 0);
            bool all_erased = true;
            for (std::uint32_t p = 0; p < n; ++p) {
                if (element_at(p).get_operation_mask() == 0) continue;
                // With blocks of 8192 and 16384 bits, the smaller device is sent all ones from
                // offset 8192 on, while the larger one still receives data.
                words[p] = op == KDV_PROGRAM && d + g >= sizes[p]
                               ? 0xFFFFFFFFu
                               : image_word(element_at(p).get_bitfield(), std::uint64_t(addresses[p]) + (d + g) / 8);
                if (words[p] != 0xFFFFFFFFu) all_erased = false;
            }
            const std::vector<bool> zeros(mask.size(), false);
            if (op == KDV_BLANK_CHECK) {
                // The mask vector also serves as the expected data, since erased flash reads as
                // ones. It is given only on the first scan of a chunk; SVF keeps a mask for later
                // scans of the same length.
                sdr_bits(zeros, &mask, first ? &mask : nullptr);
            } else if (op == KDV_VERIFY) {
                const std::vector<bool> data = kdv_words(words);
                sdr_bits(zeros, &data, first ? &mask : nullptr);
            } else {
                // A word is left out only if it is erased on every active device. The gap breaks
                // the run of consecutive words, so the next data needs an address: with data in
                // words 0 and 2 only, addresses go out for offsets 0 and 64.
                if (all_erased) {
                    need_address = true;
                    continue;
                }
                if (need_address) {
                    create_keldravonn_address_vector(addresses, d + g);
                    load_ir(instruction, 1, nullptr, -1, false);
                    need_address = false;
                }
                sdr_bits(kdv_words(words), nullptr, nullptr);
                // The wait must follow each word, before the next one is shifted in.
                create_statement(SVFE_RUNTEST, "IDLE", clocks, "IDLE", nullptr);
            }
            first = false;
        }
        d += CHUNK_BITS;
        // Leaves before the masks are cleared below, because the verify vector needs them to know
        // which devices should answer.
        if (dsm) {
            create_keldravonn_dsm_verify_vector();
            break;
        }
        // A device whose block ends within this chunk shrinks to one bypass bit. With sizes of
        // 16384 and 32768 the first drops out when d reaches 16384.
        for (std::uint32_t p = 0; p < n; ++p)
            if (sizes[p] <= d) element_at(p).set_operation_mask(0);
        if (d >= largest) break;
    }
    return true;
}

// Writes the whole flash job. Programming runs an optional blank check, then program, verify, the
// DSM and finally the markers; any other operation runs only the verify pass.
bool PGMIO_SVF::create_keldravonn_vectors()
{
    std::vector<PGM_CHAIN_ELEMENT*>& chain = *m_device_chain;
    const std::uint32_t n = std::uint32_t(chain.size());
    auto element_at = [&](std::uint32_t p) -> PGM_CHAIN_ELEMENT& { return *chain[n - 1 - p]; };
    std::vector<bool> active(n, false);
    std::uint32_t a = 0;
    for (std::uint32_t p = 0; p < n; ++p) {
        active[p] = element_at(p).is_keldravonn(false) && !element_at(p).get_path().empty();
        element_at(p).set_operation_mask(active[p] ? 1 : 0);
        if (active[p]) ++a;
    }
    PGMIO_CHECK(SOURCE_SVF_KELDRAVONN, a > 0 && n > 0 && a <= n,
                "active_count > 0 && device_count > 0 && active_count <= device_count");
    // Sound form: flash blocks that do not end on a 32-bit word, or an
    // element without an image, refuse the run instead of stopping it.
    for (std::uint32_t p = 0; p < n; ++p) {
        if (!active[p]) continue;
        const PGMIO_INTERNAL_FLASH_CONSTANTS* flash = nullptr;
        kdv_constants(p, &flash, nullptr);
        bool aligned = element_at(p).get_bitfield() != nullptr;
        for (std::uint32_t b = 0; b < flash->m_block_count; ++b) aligned = aligned && flash->m_block_sizes[b] % 32 == 0;
        if (!aligned) {
            const DIZ_IVOICE* device = element_at(p).get_device();
            pgmio_post(pgmio_msg_svf_image_not_word_aligned(device != nullptr ? device->get_name() : std::string()));
            return false;
        }
    }
    // Built while the masks mark the active devices, but shifted much later under masks taken from
    // the done-bit block sizes. The two agree in length only if each active device has a done-bit
    // block of non-zero size.
    const std::vector<bool> done = kdv_words(std::vector<std::uint32_t>(n, DONE_MARKER));
    std::uint32_t dsm_clear_bits = 0;
    // One address field per active device plus a bypass bit for each other one: one active device
    // in a chain of three gives 25 bits.
    for (std::uint32_t p = 0; p < n; ++p) dsm_clear_bits += active[p] ? 23 : 1;
    const bool program = m_operation == SVFE_OP_PROGRAM;
    if (program) {
        title_block("Tev 10 DSM Clear");
        load_ir(515, 1, nullptr, -1, false);
        sdr_bits(std::vector<bool>(dsm_clear_bits, false), nullptr, nullptr);
        load_ir(1010, 350000, nullptr, -1, false);
        create_keldravonn_dsm_verify_vector();
    }
    // Inactive positions keep these start values, which never reach a scan because their operation
    // mask is 0.
    std::vector<std::uint32_t> addresses(n, 0xFFFFFFFFu), sizes(n, 0);
    const std::uint32_t user_blocks[] = {1, 2, 3, 4, 5};
    const std::uint32_t dsm_blocks[] = {6, BLOCK_DONE_BITS};
    // Pass 0 is blank check, 1 program, 2 verify and 3 the DSM. The order matters: the DSM and the
    // markers follow the verify scans of the user blocks.
    for (int pass = 0; pass < 4; ++pass) {
        if (pass == 0 && !(program && m_blank_check)) continue;
        if ((pass == 1 || pass == 3) && !program) continue;
        const KDV_OPERATION op = pass == 0 ? KDV_BLANK_CHECK : pass == 2 ? KDV_VERIFY : KDV_PROGRAM;
        const std::vector<std::uint32_t> blocks =
            pass == 3 ? std::vector<std::uint32_t>(std::begin(dsm_blocks), std::end(dsm_blocks))
                      : std::vector<std::uint32_t>(std::begin(user_blocks), std::end(user_blocks));
        for (std::uint32_t b : blocks) {
            std::uint32_t largest = 0;
            for (std::uint32_t p = 0; p < n; ++p) {
                if (!active[p]) continue;
                const PGMIO_INTERNAL_FLASH_CONSTANTS* flash = nullptr;
                kdv_constants(p, &flash, nullptr);
                flash->get_block_info(b, sizes[p], addresses[p]);
                // A device that lacks this block sits out as a bypass bit. This also restores the
                // masks that the previous block's run cleared.
                element_at(p).set_operation_mask(sizes[p] != 0 ? 1 : 0);
                largest = std::max(largest, sizes[p]);
            }
            // The done-bit block is visited only to load its sizes, addresses and masks, which the
            // marker step after the loops uses. It has to stay last in dsm_blocks for that reason.
            if (b == BLOCK_DONE_BITS || largest == 0) continue;
            if (!create_keldravonn_operation_vector(op, block_name(b), addresses, sizes, largest)) return false;
        }
    }
    if (program) {
        // addresses and sizes hold the done-bit block of every device now.
        const std::uint32_t clocks = compute_n_tcks(WORD_WAIT_US);
        for (int marker = 0; marker < 2; ++marker) {
            std::vector<std::uint32_t> at(addresses);
            // The second marker goes to the first byte behind the block: for a 64-bit block, 8
            // bytes after the first marker.
            if (marker == 1)
                for (std::uint32_t p = 0; p < n; ++p) at[p] = addresses[p] + sizes[p] / 8;
            title_block(marker == 0 ? "Tev 10 Program Done Bit" : "Tev 10 ICB Program Success");
            create_keldravonn_address_vector(at, 0);
            load_ir(1012, 1, nullptr, -1, false);
            sdr_bits(done, nullptr, nullptr);
            create_statement(SVFE_RUNTEST, "IDLE", clocks, "IDLE", nullptr);
            create_keldravonn_dsm_verify_vector();
        }
    }
    return true;
}

// Runs as one bracket: enable, feature check, DSM clear, four single-word writes, disable. It
// overwrites the operation masks of the whole chain and does not restore them, even when it finds
// no device and writes nothing.
void PGMIO_SVF::program_kdv_kron_data()
{
    std::vector<PGM_CHAIN_ELEMENT*>& chain = *m_device_chain;
    const std::uint32_t n = std::uint32_t(chain.size());
    std::uint32_t a = 0;
    for (PGM_CHAIN_ELEMENT* element : chain) {
        const bool on = element->is_sram_keldravonn(nullptr) && !element->get_path().empty();
        element->set_operation_mask(on ? 1 : 0);
        if (on) ++a;
    }
    if (a == 0) return;
    std::vector<std::uint32_t> sizes(n, 0), addresses(n, 0xFFFFFFFFu);
    for (std::uint32_t p = 0; p < n; ++p) {
        if (chain[n - 1 - p]->get_operation_mask() == 0) continue;
        const PGMIO_INTERNAL_FLASH_CONSTANTS* flash = nullptr;
        kdv_constants(p, &flash, nullptr);
        flash->get_block_info(BLOCK_DONE_BITS, sizes[p], addresses[p]);
    }
    // Both patterns need the masks set above. Those masks do not change again in this method, so
    // one copy serves the whole loop.
    const std::vector<bool> pattern_a = kdv_words(std::vector<std::uint32_t>(n, DONE_MARKER));
    const std::vector<bool> pattern_b = kdv_words(std::vector<std::uint32_t>(n, ICB_SECOND_WORD));
    title_block("Tev 10 Enable ISP");
    load_ir(716, 350000, nullptr, -1, false);
    verify_kdv_fid(false, a);
    title_block("Tev 10 DSM Clear");
    load_ir(515, 1, nullptr, -1, false);
    // The same length as 23 bits per active device and 1 per other: with a = 1 and n = 3 it is 22
    // + 3 = 25.
    sdr_bits(std::vector<bool>(22 * a + n, false), nullptr, nullptr);
    load_ir(1010, 350000, nullptr, -1, false);
    create_keldravonn_dsm_verify_vector();
    const std::uint32_t clocks = compute_n_tcks(WORD_WAIT_US);
    for (int k = 0; k < 4; ++k) {
        title_block("Tev 10 Program ICB");
        std::vector<std::uint32_t> at(n, 0);
        for (std::uint32_t p = 0; p < n; ++p) {
            const std::uint32_t s = sizes[p], base = addresses[p];
            // For a 64-bit block the four words go to base - 12, byte address 56, base, and base +
            // 8. The second is an absolute address, not relative to base; a 128-bit block moves it
            // to 112. Results for inactive positions are ignored by the address vector.
            at[p] = k == 0 ? base - (s + 32) / 8 : k == 1 ? (s / 64) * 56 : k == 2 ? base : base + s / 8;
        }
        create_keldravonn_address_vector(at, 0);
        load_ir(1012, 1, nullptr, -1, false);
        sdr_bits(k == 1 ? pattern_b : pattern_a, nullptr, nullptr);
        create_statement(SVFE_RUNTEST, "IDLE", clocks, "IDLE", nullptr);
        create_keldravonn_dsm_verify_vector();
    }
    title_block("Tev 10 Disable ISP");
    load_ir(513, 350000, nullptr, -1, false);
}

// Drives the pins through the clamp vectors in two steps and then resets the chain. m_clamp_bits
// and m_clamp_pieces must hold one entry per position beforehand; they are emptied at the end, so
// another call needs them filled again.
void PGMIO_SVF::create_keldravonn_start_up_vector()
{
    std::vector<PGM_CHAIN_ELEMENT*>& chain = *m_device_chain;
    const std::uint32_t n = std::uint32_t(chain.size());
    PGMIO_CHECK(SOURCE_SVF_KELDRAVONN, m_clamp_bits.size() == n && m_clamp_pieces.size() == n,
                "n_clamp_bits && clamp_vector");
    // Saved and restored by chain index, not by scan position, because this method uses the masks
    // for its own selection.
    std::vector<std::uint32_t> saved(n);
    for (std::uint32_t i = 0; i < n; ++i) saved[i] = chain[i]->get_operation_mask();
    // 0xFFFFFFFF marks a position that takes no part, so the second step can skip it without
    // repeating the tests.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> cells(n, {0xFFFFFFFFu, 0xFFFFFFFFu});
    // Changes one bit in place in the stored clamp vector, after checking that it lies within that
    // position's length.
    auto set = [&](std::uint32_t p, std::uint32_t bit, bool value) {
        PGMIO_CHECK(SOURCE_SVF_KELDRAVONN, bit < m_clamp_bits[p], "bit_index < n_clamp_bits[n]");
        std::uint8_t& byte = m_clamp_pieces[p][bit / 8];
        byte = value ? std::uint8_t(byte | (1u << (bit % 8))) : std::uint8_t(byte & ~(1u << (bit % 8)));
    };
    for (std::uint32_t p = 0; p < n; ++p) {
        PGM_CHAIN_ELEMENT& element = *chain[n - 1 - p];
        element.set_operation_mask(0);
        const DIZ_IVOICE* device = element.get_device();
        PGM_JTAG_BSR* bsr = element.get_jtag_bsr();
        if (bsr == nullptr || !bsr->use_isp_clamp() || device == nullptr || int(device->get_user_family_type()) != 72)
            continue;
        element.set_operation_mask(1);
        // The clamp vector holds three bits per boundary scan cell; another length would make the
        // cell indexes point at the wrong bits.
        PGMIO_CHECK(SOURCE_SVF_KELDRAVONN, m_clamp_bits[p] == bsr->n_bsr_cells() * 3 && !m_clamp_pieces[p].empty(),
                    "(n_clamp_bits[n] == (ptr->get_jtag_bsr()->n_bsr_cells() * 3)) && clamp_vector[n]");
        const PGMIO_JTAG_CONSTANTS* jtag = nullptr;
        kdv_constants(p, nullptr, &jtag);
        PGMIO_CHECK(SOURCE_SVF_KELDRAVONN, jtag != nullptr, "jtag_constants != NULL");
        // These are bit indexes into the clamp vector. Each one stands for a pair of neighbouring
        // bits that are set together: the first pair starts low, the second high.
        cells[p] = {jtag->m_condone_index, jtag->m_nstatus_index};
        set(p, cells[p].first, false);
        set(p, cells[p].first + 1, false);
        set(p, cells[p].second, true);
        set(p, cells[p].second + 1, true);
    }
    std::vector<const std::uint8_t*> pieces(n);
    // The pointers stay valid for both load_dr calls because set only alters bytes and never
    // resizes a vector.
    for (std::uint32_t p = 0; p < n; ++p) pieces[p] = m_clamp_pieces[p].data();
    load_ir(15, 1, nullptr, -1, true);
    load_dr(m_clamp_bits.data(), pieces.data(), nullptr);
    create_statement(SVFE_RUNTEST2, "IDLE", compute_n_tcks(150000), "IDLE", nullptr);
    // Only the first pair actually changes here, from low to high. The instruction loaded above is
    // still in force, so new data is enough.
    for (std::uint32_t p = 0; p < n; ++p) {
        if (cells[p].first == 0xFFFFFFFFu) continue;
        set(p, cells[p].first, true);
        set(p, cells[p].first + 1, true);
        set(p, cells[p].second, true);
        set(p, cells[p].second + 1, true);
    }
    load_dr(m_clamp_bits.data(), pieces.data(), nullptr);
    create_statement(SVFE_RUNTEST2, "IDLE", compute_n_tcks(1000), "IDLE", nullptr);
    // Setting 86 lets setting 87 replace the default of 20000 microseconds; a negative value
    // counts as 0.
    const std::uint32_t delay =
        cfg_user_ini_is_on(86) ? std::uint32_t(std::max(0, cfg_get_user_ini_int_value(87, 0))) : 20000u;
    if (msg_local_debug_enabled(2))
        msg_local_vdebug(PGMIO_MODULE, 2, "KDV ISP Clamp enter user mode delay %d us in SVF", int(delay));
    create_statement(SVFE_RUNTEST2, "IDLE", compute_n_tcks(delay), "IDLE", nullptr);
    raw_line("STATE RESET;");
    for (std::uint32_t i = 0; i < n; ++i) chain[i]->set_operation_mask(saved[i]);
    m_clamp_pieces.clear();
    m_clamp_bits.clear();
}

// Called with after false it loads instruction 750; with after true it first resets the chain and
// clocks it, then loads 494. If no device qualifies, nothing is written.
void PGMIO_SVF::intosc_bypass(bool after)
{
    const std::vector<PGM_CHAIN_ELEMENT*>& chain = *m_device_chain;
    const std::uint32_t n = std::uint32_t(chain.size());
    std::vector<std::uint32_t> taking;
    for (std::uint32_t p = 0; p < n; ++p) {
        const PGM_CHAIN_ELEMENT& element = *chain[n - 1 - p];
        if (element.get_bitstream_size(true, 0) > 1 && element.olmenves_special_treat(2)) taking.push_back(p);
    }
    if (taking.empty()) return;
    if (after) {
        raw_line("STATE RESET;");
        clock_line_8192();
    }
    // The instruction is loaded for one position at a time, so a chain with two such devices gets
    // two loads.
    for (std::uint32_t p : taking) load_ir(after ? 494 : 750, 1, nullptr, std::int32_t(p), true);
}

// Handles the devices one after another. A refusal at a later device returns false with the
// statements of earlier ones already written.
bool PGMIO_SVF::reconfigure_iocsr()
{
    const std::vector<PGM_CHAIN_ELEMENT*>& chain = *m_device_chain;
    const std::uint32_t n = std::uint32_t(chain.size());
    for (std::uint32_t i = 0; i < n; ++i) {
        const PGM_CHAIN_ELEMENT& element = *chain[n - 1 - i];
        if (element.get_bitstream_size(true, 0) <= 1) continue;
        if (!element.olmenves_special_treat(0) && !m_skip_sram_configuration) continue;
        // Counted in bits, as the comparison with get_cff_bit_size and the bit loop below show.
        const std::uint32_t k = element.get_iocsr_size();
        const PGMIO_BITFIELD* image = element.get_bitfield();
        const std::uint8_t* cff = image != nullptr ? image->get_cff_base_address() : nullptr;
        // Mended: a design without I/O configuration data, or with less of it
        // than its size says, refuses the run instead of stopping the process
        // or reading past the image.
        if (k == 0 || cff == nullptr || std::uint64_t(k) > image->get_cff_bit_size()) {
            pgmio_post(pgmio_msg_svf_does_not_support(element.get_device() ? element.get_device()->get_name() : ""));
            return false;
        }
        raw_line("STATE RESET;");
        clock_line_8192();
        load_ir(13, 1000, nullptr, std::int32_t(i), true);
        // k data bits for this device and one bypass bit for each of the n - 1 others. With n = 3,
        // k = 100 and i = 1 the scan has 102 bits and the data fills bits 1 to 100.
        std::vector<bool> tdi(n + k - 1, false);
        for (std::uint32_t b = 0; b < k; ++b) tdi[i + b] = ((cff[b / 8] >> (b % 8)) & 1u) != 0;
        sdr_bits(tdi, nullptr, nullptr);
        load_ir(6, 1000, nullptr, std::int32_t(i), true);
        // 32 bits for the selected device plus n - 1 bypass bits. The ID is shifted out but not
        // compared, as no expected data is given.
        sdr_bits(std::vector<bool>(n + 31, false), nullptr, nullptr);
    }
    return true;
}
