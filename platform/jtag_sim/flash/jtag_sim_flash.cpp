// The simulated serial configuration flash.
#include "jtag_sim_flash.h"

#include "jtag_link_driver.h"
#include "jtag_sim_state.h"

#include <atomic>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// load_image compares all eight bytes before it reads any field, so a file that starts otherwise
// is refused whatever its length.
constexpr char k_magic[8] = {'S', 'I', 'M', 'F', 'L', 'S', 'H', '1'};
// magic, density (8), status, configuration, bank, pad, nv configuration (2), pad (2), block count (4)
constexpr std::size_t k_header = 8 + 8 + 4 + 4 + 4;
// Both bits are live state: status() computes them at each read, and they are masked out wherever
// m_status is stored, so the state file holds neither.
constexpr std::uint8_t STATUS_WIP = 0x01, STATUS_WEL = 0x02;
constexpr std::uint8_t FLAG_READY = 0x80, FLAG_ERASE_ERROR = 0x20, FLAG_PROGRAM_ERROR = 0x10;

}  // namespace

namespace {

// One counter for the whole process: idle clocks reported for one chain move the time of every
// simulated flash forward. It is atomic, so concurrent additions are not lost.
std::atomic<std::uint64_t> g_idle_us{0};

}  // namespace

std::uint64_t sim_flash_now_us()
{
    return pji_server_now_us() + g_idle_us.load();
}

// Turns idle clocks into whole microseconds: 1,920 clocks at 6,000,000 Hz add 320. A clock rate of
// 0 adds nothing, which also avoids the division by zero.
void sim_flash_idle_clocks(std::uint64_t clocks, std::uint32_t clock_hz)
{
    if (clock_hz != 0) g_idle_us += clocks * 1000000 / clock_hz;
}

SIM_SERIAL_FLASH::SIM_SERIAL_FLASH(const PGMDEV_FLASH_RECORD& record) : m_r(record) {}

std::uint8_t SIM_SERIAL_FLASH::status(std::uint64_t now_us) const
{
    return static_cast<std::uint8_t>((m_status & ~(STATUS_WIP | STATUS_WEL)) | (m_wel ? STATUS_WEL : 0) |
                                     (busy(now_us) ? STATUS_WIP : 0));
}

// Bank-register flashes take the mode from bit 7 of the bank register, which command 0x17 sets;
// the others from the 0xB7 / 0xE9 switch, which command() ignores on bank-register parts. So only
// one of the two sources counts for a given record.
bool SIM_SERIAL_FLASH::four_byte_mode() const
{
    if (m_r.bank_register) return (m_bank & 0x80) != 0;
    return m_four_byte;
}

// On success, next is the index of the first byte after the address, where program data begins. A
// frame that is too short returns false before address or next is touched.
bool SIM_SERIAL_FLASH::address_of(const std::vector<std::uint8_t>& out, std::size_t& next, std::uint64_t& address) const
{
    // The 4-byte-address opcodes (0x12, 0x13, 0xDC) take four address bytes in either mode.
    const bool wide = out[0] == 0x12 || out[0] == 0x13 || out[0] == 0xDC;
    const std::size_t n = wide || four_byte_mode() ? 4 : 3;
    if (out.size() < 1 + n) return false;
    address = 0;
    // Big-endian: with three address bytes, 0x12 0x34 0x56 give 0x123456. If the bank register's
    // low bits are 2, the line below makes that 0x2123456.
    for (std::size_t i = 0; i < n; ++i) address = (address << 8) | out[1 + i];
    // Three address bytes reach the upper banks only through the bank register.
    if (n == 3 && m_r.bank_register) address |= std::uint64_t{m_bank & 0x03u} << 24;
    // Addresses beyond the array wrap, so later block lookups stay inside the part.
    address %= size_bytes();
    next = 1 + n;
    return true;
}

// Calling this uses up the write enable, even if the caller then refuses the command. Callers
// therefore test address_of first: a frame with too few address bytes leaves the latch set, while
// one refused for protection clears it.
bool SIM_SERIAL_FLASH::writable()
{
    const bool enabled = m_wel;
    m_wel = false;
    return enabled;
}

std::uint8_t SIM_SERIAL_FLASH::peek(std::uint64_t address) const
{
    address %= size_bytes();
    auto it = m_blocks.find(address / BLOCK);
    return it == m_blocks.end() ? 0xFF : it->second[address % BLOCK];
}

void SIM_SERIAL_FLASH::peek_into(std::uint64_t address, std::uint64_t count, std::vector<std::uint8_t>& in) const
{
    // A block at a time: reads of whole pages run on every scan of a loader.
    in.reserve(in.size() + count);
    while (count != 0) {
        address %= size_bytes();
        // n is the smallest of what is left, the rest of this 1,024-byte block and the rest of the
        // array. A read of 100 bytes at offset 1,000 of a block takes 24, then 76 from the next
        // block.
        const std::uint64_t take = std::min<std::uint64_t>(count, BLOCK - address % BLOCK);
        const std::uint64_t room = size_bytes() - address;  // a read wraps at the end of the array
        const std::uint64_t n = std::min(take, room);
        auto it = m_blocks.find(address / BLOCK);
        // A block missing from the map is erased, so it reads 0xFF without being created; this
        // method is const and must not use operator[].
        if (it == m_blocks.end())
            in.insert(in.end(), n, 0xFF);
        else
            in.insert(in.end(), it->second.begin() + static_cast<long>(address % BLOCK),
                      it->second.begin() + static_cast<long>(address % BLOCK + n));
        address += n;
        count -= n;
    }
}

bool SIM_SERIAL_FLASH::protected_at(std::uint64_t address) const
{
    // The protect bits packed from bit 0; levels 0 and 255 (unknown) protect the whole array.
    std::uint32_t v = 0;
    // Squeezes the protect bits together, whatever gaps the mask has. With mask 0x5C (bits 2, 3, 4
    // and 6) and status 0x48 (bits 3 and 6), the packed bits are 0, 1, 0, 1 from the lowest, so v
    // is 10.
    for (unsigned b = 0, at = 0; b < 8; ++b)
        if ((m_r.protection_mask >> b) & 1u) v |= std::uint32_t((m_status >> b) & 1u) << at++;
    const std::uint32_t levels = m_r.protect_levels;
    if (v == 0) return false;
    if (levels == 0 || levels == 255 || v >= levels) return true;
    const std::uint64_t sectors = size_bytes() / m_r.sector_size, sector = (address % size_bytes()) / m_r.sector_size;
    // The area doubles with each level. With 128 sectors and 8 levels, v = 3 protects 128 >> 5 = 4
    // sectors, which at the top are 124 to 127; v = 7 protects 64. The test for 64 is needed
    // because shifting a 64-bit value by its full width is undefined.
    const std::uint64_t area = levels - v >= 64 ? 0 : sectors >> (levels - v);
    const bool bottom = m_r.bottom_protect_mask != 0 && (m_status & m_r.bottom_protect_mask) != 0;
    return bottom ? sector < area : sector + area >= sectors;
}

void SIM_SERIAL_FLASH::program_byte(std::uint64_t address, std::uint8_t value)
{
    address %= size_bytes();
    // The flip comes before the 0xFF test on purpose: 0xFF sent to this byte becomes 0xFE and
    // clears bit 0, while 0xFE becomes 0xFF and changes nothing.
    if (m_faults.flipped >= 0 && address == static_cast<std::uint64_t>(m_faults.flipped)) value ^= 0x01;
    // Programming 0xFF clears no bit, so returning here keeps an erased block out of the map and
    // the state file unchanged.
    if (value == 0xFF) return;
    auto& block = m_blocks[address / BLOCK];
    // operator[] has just made an empty vector if the block was absent; it must become erased
    // bytes before the AND below indexes it.
    if (block.empty()) block.assign(BLOCK, 0xFF);
    block[address % BLOCK] &= value;  // programming only clears bits
    m_dirty = true;
}

void SIM_SERIAL_FLASH::program_run(std::uint64_t address, const std::uint8_t* values, std::uint64_t count)
{
    // A block at a time: a page program is one lookup, not one per byte.
    while (count != 0) {
        address %= size_bytes();
        std::uint64_t n = std::min({count, std::uint64_t(BLOCK - address % BLOCK), size_bytes() - address});
        // The weak cell's byte goes through program_byte, which flips its bit.
        const auto flipped = static_cast<std::uint64_t>(m_faults.flipped);
        // The sign test must come first: with no fault, -1 cast to unsigned is a huge number that
        // means no address.
        const bool weak = m_faults.flipped >= 0 && flipped >= address && flipped < address + n;
        if (weak && flipped == address) {
            program_byte(address, *values);
            n = 1;
        } else {
            // Stops just short of the weak byte so that the next pass starts on it. For 50 bytes
            // from 100 with the weak byte at 110, the passes take 10, 1 and 39 bytes, as long as
            // no block edge cuts them further.
            if (weak) n = flipped - address;
            // A run of only 0xFF would clear nothing, so no block is created for it, as in
            // program_byte.
            if (std::any_of(values, values + n, [](std::uint8_t v) { return v != 0xFF; })) {
                auto& block = m_blocks[address / BLOCK];
                if (block.empty()) block.assign(BLOCK, 0xFF);
                std::uint8_t* to = block.data() + address % BLOCK;
                for (std::uint64_t i = 0; i < n; ++i) to[i] &= values[i];  // programming only clears bits
                m_dirty = true;
            }
        }
        address += n;
        values += n;
        count -= n;
    }
}

void SIM_SERIAL_FLASH::erase_range(std::uint64_t start, std::uint64_t bytes)
{
    // Erasing drops whole blocks from the map, so start and bytes must be multiples of BLOCK. The
    // callers align the start to the span they erase; a 4,096-byte subsector drops four blocks.
    for (std::uint64_t b = start / BLOCK; b < (start + bytes) / BLOCK; ++b) m_blocks.erase(b);
    m_dirty = true;
}

// A malformed frame is the only error returned. A command the flash refuses, ignores or does not
// know still returns PJI_NO_ERROR, and the caller sees the outcome only in the bytes read, the
// status or the flags. The branch order matters: the line count is checked first, then the two
// reads that work while busy, then busy itself, and only then the other opcodes.
PJI_ERROR SIM_SERIAL_FLASH::command(std::uint32_t n_out, const std::uint8_t* out_bits, std::uint32_t n_in,
                                    std::uint8_t* in_bits, std::uint64_t now_us, std::uint32_t lines)
{
    if (n_out == 0 || n_out % 8 != 0 || n_in % 8 != 0 || out_bits == nullptr || (n_in != 0 && in_bits == nullptr))
        return PJI_INVALID_PARAMETER;
    // The counts are in bits but the buffers hold whole bytes, hence the division by 8.
    const std::vector<std::uint8_t> out(out_bits, out_bits + n_out / 8);
    std::vector<std::uint8_t> in;  // the answer; short answers read 0xFF
    const std::uint8_t op = out[0];
    const bool protect = (m_status & m_r.protection_mask) != 0;
    // Erases and programs of the protected sectors fail; a bulk erase fails on any protection.
    auto guarded = [&](std::uint64_t at) { return protect && protected_at(at); };
    std::size_t next = 0;
    std::uint64_t address = 0;

    if (lines != this->lines()) {
        // Clocked on other data lines than the flash listens on: not understood.
    } else if (op == 0x05) {
        // The status repeats for as long as the host keeps reading. All bytes of one frame use the
        // same now_us, so they are equal.
        for (std::uint32_t i = 0; i < n_in / 8; ++i) in.push_back(status(now_us));
    } else if (op == 0x70 && m_r.flag_status) {
        // Error bits stay set until command 0x50 clears them. After a refused erase, an idle flash
        // answers 0xA0: ready plus erase error.
        in.push_back(static_cast<std::uint8_t>(m_flags | (busy(now_us) ? 0 : FLAG_READY)));
    } else if (busy(now_us)) {
        // A busy flash takes nothing else.
    } else {
        switch (op) {
            case 0x06:
                m_wel = true;
                break;
            case 0x04:
                m_wel = false;
                // Write disable is also what ends a word-program sequence; until then each further
                // 0xAD frame carries on at the next address.
                m_word_sequence = false;
                break;
            case 0x50:
                m_flags = 0;
                break;
            case 0xAB:
                in.push_back(m_r.silicon_id != 0 ? static_cast<std::uint8_t>(m_r.silicon_id) : 0xFF);
                break;
            case 0x9F:
                if (m_r.jedec_id != 0)
                    in = {static_cast<std::uint8_t>(m_r.jedec_id >> 16), static_cast<std::uint8_t>(m_r.jedec_id >> 8),
                          static_cast<std::uint8_t>(m_r.jedec_id)};
                break;
            case 0x01:  // status, and for bank-register flashes the configuration register
                if (!writable()) break;
                // A frame of the opcode alone leaves the register as it was but still uses up the
                // latch. This write starts no busy time.
                if (out.size() >= 2) m_status = static_cast<std::uint8_t>(out[1] & ~(STATUS_WIP | STATUS_WEL));
                if (out.size() >= 3 && m_r.bank_register) m_config = out[2];
                m_dirty = true;
                break;
            case 0x35:
                if (m_r.bank_register) in.push_back(m_config);
                break;
            case 0xB5:
                if (m_r.nv_config_register)
                    in = {static_cast<std::uint8_t>(m_nv_config), static_cast<std::uint8_t>(m_nv_config >> 8)};
                break;
            case 0xB1:
                // writable() runs before the length test, so a short frame clears the latch
                // without storing anything. The new value does not change the I/O lines at once:
                // m_evc is derived from it only in load_image.
                if (m_r.nv_config_register && writable() && out.size() >= 3) {
                    m_nv_config = static_cast<std::uint16_t>(out[1] | (out[2] << 8));
                    m_dirty = true;
                }
                break;
            case 0x16:
                if (m_r.bank_register) in.push_back(m_bank);
                break;
            case 0x85:
            case 0x65:
                if (m_r.nv_config_register) in.push_back(op == 0x85 ? m_vc : m_evc);
                break;
            case 0x81:
            case 0x61:
                if (m_r.nv_config_register && writable() && out.size() >= 2) (op == 0x81 ? m_vc : m_evc) = out[1];
                break;
            case 0x17:
                // Keeps only bit 7 and bits 0-1, the ones four_byte_mode and address_of use. No
                // write enable is needed.
                if (m_r.bank_register && out.size() >= 2) m_bank = out[1] & 0x83;
                break;
            case 0xB7:
            case 0xE9:
                if (m_r.four_byte_addressing && !m_r.bank_register) m_four_byte = op == 0xB7;
                break;
            case 0x03:
            case 0x0B:
            case 0x13:
                if (!address_of(out, next, address)) break;
                peek_into(address, n_in / 8, in);
                break;
            case 0xD8:
            case 0xDC:
            case 0x20: {  // 0x20: a 4 KB subsector
                if (!address_of(out, next, address) || !writable()) break;
                if (guarded(address)) {
                    m_flags |= FLAG_ERASE_ERROR;
                    break;
                }
                const std::uint64_t span = op == 0x20 ? 4096 : m_r.sector_size;
                // Rounds down to the start of the sector or subsector: with a span of 4,096,
                // address 0x12345 erases 0x12000 to 0x12FFF.
                erase_range(address - address % span, span);
                m_busy_until = now_us + m_r.sector_erase_us;
                // Dividing both addresses by the span compares sectors, so any address inside the
                // stuck one matches. The contents are already erased, but the busy time never
                // ends, and from then on only the status and flag-status reads are answered.
                if (m_faults.stuck_sector >= 0 && address / span == std::uint64_t(m_faults.stuck_sector) / span)
                    m_busy_until = UINT64_MAX;
                break;
            }
            case 0xC4: {  // die erase: the die that holds the address
                if (!address_of(out, next, address) || !writable()) break;
                if (protect) {
                    m_flags |= FLAG_ERASE_ERROR;
                    break;
                }
                // A die count of 0 is taken as one die, which avoids dividing by zero and makes
                // the die the whole array.
                const std::uint64_t die = size_bytes() / std::max<std::uint32_t>(1, m_r.die_count);
                erase_range(address - address % die, die);
                m_busy_until = now_us + m_r.bulk_erase_us;
                break;
            }
            case 0xC7:
            case 0x60:
                if (!writable()) break;
                if (protect) {
                    m_flags |= FLAG_ERASE_ERROR;
                    break;
                }
                m_blocks.clear();
                m_dirty = true;
                m_busy_until = now_us + m_r.bulk_erase_us;
                break;
            case 0x02:
            case 0x12: {
                if (!address_of(out, next, address) || !writable()) break;
                if (guarded(address)) {
                    m_flags |= FLAG_PROGRAM_ERROR;
                    break;
                }
                // Data past the page's end wraps to its start.
                const std::uint64_t page = address - address % m_r.page_size;
                std::uint64_t offset = address % m_r.page_size;
                // Set before the dead-page test, so a dead page stays busy for the usual time and
                // raises no flag; only reading the data back shows the failure.
                m_busy_until = now_us + m_r.page_program_us;
                if (m_faults.dead_page >= 0 &&
                    page / m_r.page_size == std::uint64_t(m_faults.dead_page) / m_r.page_size)
                    break;
                // Runs up to the page's end, then on from its start.
                for (std::size_t i = next; i < out.size();) {
                    const std::uint64_t n = std::min<std::uint64_t>(out.size() - i, m_r.page_size - offset);
                    program_run(page + offset, out.data() + i, n);
                    i += n;
                    offset = (offset + n) % m_r.page_size;
                }
                m_busy_until = now_us + m_r.page_program_us;
                break;
            }
            case 0xAD: {
                if (!m_r.word_program) break;
                // The first frame needs six bytes (opcode, three address bytes, two data bytes),
                // later ones three. The latch is tested but not cleared here, unlike in the page
                // program.
                if (!m_word_sequence) {
                    // The first word carries three address bytes and needs the latch.
                    if (out.size() < 6 || !m_wel || protect) break;
                    m_word_address = ((std::uint64_t{out[1]} << 16) | (out[2] << 8) | out[3]) % size_bytes();
                    // Words start at even addresses: a first frame for 0x1235 programs 0x1234 and
                    // 0x1235.
                    m_word_address -= m_word_address % 2;
                    next = 4;
                    m_word_sequence = true;
                } else {
                    if (out.size() < 3) break;
                    next = 1;
                }
                program_byte(m_word_address, out[next]);
                program_byte(m_word_address + 1, out[next + 1]);
                m_word_address = (m_word_address + 2) % size_bytes();
                m_busy_until = now_us + m_r.page_program_us;
                break;
            }
            default:
                break;
        }
    }
    // Pads a short answer with 0xFF and cuts a long one, so the caller's buffer is filled to
    // exactly n_in / 8 bytes.
    for (std::uint32_t i = 0; i < n_in / 8; ++i) in_bits[i] = i < in.size() ? in[i] : 0xFF;
    return PJI_NO_ERROR;
}

void SIM_SERIAL_FLASH::pin_clocks(const std::vector<std::uint8_t>& clocks, std::uint64_t now_us)
{
    const unsigned lines = this->lines();
    // Single-line flashes get their frames through command() directly, so pin clocks mean nothing
    // to them.
    if (lines == 1 || clocks.empty()) return;
    // Each clock carries the next `lines` bits, most significant first, on
    // bits 0-3 (quad) or 2-3 (dual).
    std::vector<std::uint8_t> bytes;
    unsigned n_bits = 0;
    for (const std::uint8_t p : clocks) {
        // The lowest data line carries the earliest, most significant bit of each clock. In quad
        // I/O, the clocks 0x00 and 0x0A set bits 5 and 7 counted from the top, which is the byte
        // 0x05.
        const unsigned d = lines == 4 ? p & 0x0Fu : (p >> 2) & 0x03u;
        for (unsigned i = 0; i < lines; ++i, ++n_bits) {
            if (n_bits % 8 == 0) bytes.push_back(0);
            if ((d >> i) & 1u) bytes.back() = static_cast<std::uint8_t>(bytes.back() | (0x80u >> (n_bits % 8)));
        }
    }
    if (n_bits % 8 != 0) return;  // not whole bytes: the flash takes nothing
    // Nothing is read back on this path, so a frame here can change the flash's state but never
    // returns an answer.
    command(static_cast<std::uint32_t>(bytes.size() * 8), bytes.data(), 0, nullptr, now_us, lines);
}

// Writes the fields in the order load_image reads them, at fixed offsets: density at 8, status at
// 16, nv configuration at 20, block count at 24. Change both methods and k_header together. The
// latch, error flags and busy time are not saved.
std::vector<std::uint8_t> SIM_SERIAL_FLASH::save_image() const
{
    std::vector<std::uint8_t> out(k_magic, k_magic + 8);
    pji_sim_put_le(out, m_r.density_bits, 8);
    pji_sim_put_le(out, m_status, 1);
    pji_sim_put_le(out, m_config, 1);
    pji_sim_put_le(out, m_bank, 1);
    pji_sim_put_le(out, 0, 1);
    pji_sim_put_le(out, m_nv_config, 2);
    pji_sim_put_le(out, 0, 2);
    pji_sim_put_le(out, m_blocks.size(), 4);
    for (const auto& [index, data] : m_blocks) {
        pji_sim_put_le(out, index, 4);
        out.insert(out.end(), data.begin(), data.end());
    }
    return out;
}

bool SIM_SERIAL_FLASH::load_image(const std::vector<std::uint8_t>& in, std::string* error)
{
    auto fail = [&](const char* why) {
        if (error) *error = why;
        return false;
    };
    if (in.size() < k_header || std::memcmp(in.data(), k_magic, 8) != 0) return fail("not a flash state file");
    if (pji_sim_get_le(in, 8, 8) != m_r.density_bits) return fail("the state is of a flash of another size");
    const std::uint64_t count = pji_sim_get_le(in, 24, 4);
    // The count is bounded first, then the length must match exactly: two blocks need 28 + 2 *
    // 1,028 = 2,084 bytes. After this check the reads in the loop cannot run past the end.
    if (count > size_bytes() / BLOCK || in.size() != k_header + count * (4 + BLOCK))
        return fail("the state file's length does not match its block count");
    // Blocks are gathered in a local map and moved into place only after every check has passed,
    // so a refused image leaves the flash as it was.
    std::map<std::uint64_t, std::vector<std::uint8_t>> blocks;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::size_t at = k_header + static_cast<std::size_t>(i) * (4 + BLOCK);
        const std::uint64_t index = pji_sim_get_le(in, at, 4);
        if (index >= size_bytes() / BLOCK || blocks.count(index) != 0)
            return fail("a block of the state file lies outside the flash or is repeated");
        blocks[index].assign(in.begin() + static_cast<std::ptrdiff_t>(at + 4),
                             in.begin() + static_cast<std::ptrdiff_t>(at + 4 + BLOCK));
    }
    m_blocks = std::move(blocks);
    m_status = static_cast<std::uint8_t>(in[16] & ~(STATUS_WIP | STATUS_WEL));
    m_config = in[17];
    m_bank = in[18] & 0x83;
    m_nv_config = static_cast<std::uint16_t>(pji_sim_get_le(in, 20, 2));
    // At power-up the I/O protocol comes from the non-volatile bits 3 (quad) and 2 (dual), active low.
    m_evc = static_cast<std::uint8_t>(0xFF & ~((m_nv_config & 0x08) == 0 ? 0x80 : 0) &
                                      ~((m_nv_config & 0x04) == 0 ? 0x40 : 0));
    m_dirty = false;
    return true;
}

bool SIM_SERIAL_FLASH::load(const std::string& path, std::string* error)
{
    // The largest valid file has every block present; the limit caps what is read before
    // load_image checks the contents.
    const std::uint64_t limit = k_header + (size_bytes() / BLOCK) * (4 + BLOCK);
    std::vector<std::uint8_t> image;
    bool found = false;
    if (!pji_sim_read_state_file(path, limit, image, &found, error)) return false;
    if (!found) return true;  // nothing stored yet: an erased flash
    std::string why;
    if (!load_image(image, &why)) {
        if (error) *error = path + ": " + why;
        return false;
    }
    return true;
}

bool SIM_SERIAL_FLASH::save(const std::string& path, std::string* error)
{
    // On failure m_dirty stays set, so dirty() still reports the unsaved change and a later save
    // can try again.
    if (!pji_sim_write_state_file(path, save_image(), "the flash state", error)) return false;
    m_dirty = false;
    return true;
}
