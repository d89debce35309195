// The mailbox device model of simulated secure-device-manager FPGAs.
#include "jtag_sim_sdm.h"

#include <algorithm>
#include <deque>
#include <mutex>

#include "jtag_sim.h"

namespace {

// Runs mailbox commands against a device state kept in memory. Words shifted into
// SDM_MAILBOX_REGISTER collect until the length in the packet's header is met; sdm_sim_run_command
// then runs the packet on the register's SDM_SIM_STATE, and the reply leaves one word per capture.
// Flash, fuses, keys and PUF data all live in that state, so a command sees what earlier ones left
// behind. pji_sim_sdm_mailbox finds the register at a chain position, or attaches one, and hands
// its state to the caller.
constexpr std::uint32_t MAX_FUSE_ROWS = 4096;

// The header is built from the data's word count, so the length it announces matches what follows.
// Errors pass no data and are a lone header word.
std::vector<std::uint32_t> reply(std::uint32_t code, std::vector<std::uint32_t> data = {})
{
    std::vector<std::uint32_t> out{sdm_mailbox_header(code, static_cast<std::uint32_t>(data.size()))};
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// Adding 4 before the division, not 3, leaves room for at least one zero byte after the text: 3
// characters take 1 word, 4 characters take 2. The reader can thus find the end of the text
// without a separate length.
std::vector<std::uint32_t> pack_text(const std::string& text)
{
    std::vector<std::uint32_t> words((text.size() + 4) / 4, 0);
    for (size_t i = 0; i < text.size(); ++i) words[i / 4] |= std::uint32_t(std::uint8_t(text[i])) << (8 * (i % 4));
    return words;
}

// Flash access: address, byte count (within the flash), then for writes the
// bytes packed four to a word, least significant first. A flash write only
// clears bits; a card write (replace) takes the bytes as given.
std::vector<std::uint32_t> flash_command(std::vector<std::uint8_t>& flash, std::uint32_t flash_bytes,
                                         const std::vector<std::uint32_t>& args, bool write, bool erase,
                                         std::int64_t flip = -1, bool replace = false)
{
    // The flash gets its memory on first use, in the erased state, and before the arguments are
    // checked.
    if (flash.empty()) flash.assign(flash_bytes, 0xFF);
    if (args.size() < 2) return reply(SDM_ERR_BAD_ARGUMENT);
    const std::uint64_t address = args[0];
    const std::uint64_t n = args[1];
    // The sum is taken in 64 bits, so an address near the top of the 32-bit range cannot wrap
    // round and pass. A read is capped at 2047 words (8188 bytes), the same limit the other long
    // replies keep; an erase has no such cap.
    if (address + n > flash.size() || (!write && !erase && n > 4 * 2047)) return reply(SDM_ERR_BAD_ARGUMENT);
    if (erase) {
        std::fill(flash.begin() + std::ptrdiff_t(address), flash.begin() + std::ptrdiff_t(address + n), 0xFF);
        return reply(SDM_ERR_OK);
    }
    if (write) {
        // The data must fill exactly the words that the byte count needs: 5 bytes need 2 words, so
        // 4 arguments in all. This check also keeps the loop below inside args.
        if (args.size() != 2 + (n + 3) / 4) return reply(SDM_ERR_BAD_ARGUMENT);
        for (std::uint64_t i = 0; i < n; ++i) {
            const std::uint8_t b = std::uint8_t(args[2 + i / 4] >> (8 * (i % 4)));
            // Without replace, a byte holding 0xF0 that is written with 0x3C becomes 0x30, so new
            // data reads back right only where the range was erased first.
            flash[address + i] = replace ? b : std::uint8_t(flash[address + i] & b);  // flash bits only clear
        }
        return reply(SDM_ERR_OK);
    }
    std::vector<std::uint32_t> data((n + 3) / 4, 0);
    for (std::uint64_t i = 0; i < n; ++i) {
        // The byte at flip reads with its lowest bit inverted while the stored byte stays as it
        // was. The default of -1 matches no address.
        const std::uint8_t worn = std::int64_t(address + i) == flip ? 1 : 0;
        data[i / 4] |= std::uint32_t(flash[address + i] ^ worn) << (8 * (i % 4));
    }
    return reply(SDM_ERR_OK, std::move(data));
}

// Keeps bytes in a store of the quad-SPI flash: the store is erased, then
// holds its magic word, the byte count and the bytes. A flash too small for
// the store keeps none.
void store_in_flash(SDM_SIM_STATE& s, std::uint32_t at, std::uint32_t magic, std::uint32_t slot_bytes,
                    const std::vector<std::uint8_t>& bytes)
{
    if (s.qspi.empty()) s.qspi.assign(s.qspi_bytes, 0xFF);
    // Nothing is reported when the store does not fit; the check comes before the erase, so the
    // flash then keeps its old contents. The 8 bytes are the magic word and the byte count.
    if (std::uint64_t(at) + slot_bytes > s.qspi.size() || 8 + bytes.size() > slot_bytes) return;
    // The whole slot is erased, not just the part about to be written, so a shorter entry leaves
    // no tail of a longer earlier one.
    std::fill_n(s.qspi.begin() + at, slot_bytes, std::uint8_t{0xFF});
    const std::uint32_t head[2] = {magic, static_cast<std::uint32_t>(bytes.size())};
    for (std::uint32_t i = 0; i < 8; ++i) s.qspi[at + i] = std::uint8_t(head[i / 4] >> (8 * (i % 4)));
    std::copy(bytes.begin(), bytes.end(), s.qspi.begin() + at + 8);
}

// The device keeps PUF activation data it takes in the slot of its type in
// the PUF store.
void store_puf_data(SDM_SIM_STATE& s)
{
    // Checked at build time so that a full set of activation data cannot be dropped for want of
    // room in its slot; only a flash that is too small can still cause that.
    static_assert(8 + SDM_PUF_DATA_WORDS * 4 <= SDM_PUF_FLASH_SLOT_BYTES);
    store_in_flash(s, sdm_puf_flash_slot(s.puf_type), SDM_PUF_FLASH_MAGIC, SDM_PUF_FLASH_SLOT_BYTES, s.puf_data);
}

// The device keeps a wrapped key it takes in the wrapped-key store.
void store_wrapped_key(SDM_SIM_STATE& s)
{
    // 1024 words is the most that SDM_CMD_WRAPPED_KEY_LOAD accepts. Raising that limit means
    // checking the slot size here as well.
    static_assert(8 + 1024 * 4 <= SDM_WKEY_FLASH_SLOT_BYTES);
    std::vector<std::uint8_t> bytes(s.wrapped_key.size() * 4);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::uint8_t(s.wrapped_key[i / 4] >> (8 * (i % 4)));
    store_in_flash(s, SDM_WKEY_FLASH_ADDRESS, SDM_WKEY_FLASH_MAGIC, SDM_WKEY_FLASH_SLOT_BYTES, bytes);
}

// The key of an AES root-key certificate for off-chip storage, wrapped with
// the device's PUF; empty for any other certificate.
std::vector<std::uint32_t> wrap_key(const SDM_SIM_STATE& s, const std::vector<std::uint32_t>& cert)
{
    if (cert.size() < SDM_AES_CERT_WORDS || cert[0] != 0x25D04E7F || cert[3] != 2 || cert[4] != 0xD0850CAA) return {};
    // The low byte of the word is the storage kind and the next byte the wrapping PUF type: 0x0203
    // gives storage 3 and wrap 2, which is accepted.
    const std::uint32_t storage = cert[5] & 0xFF, wrap = cert[5] >> 8 & 0xFF;
    if (storage != 3 || (wrap != 2 && wrap != 3)) return {};
    std::vector<std::uint32_t> key{SDM_WKEY_MAGIC, wrap};
    key.insert(key.end(), cert.begin() + 8, cert.begin() + 12);  // the IV
    // The result is 26 words: the magic word, the type, 4 IV words and 20 masked words. The mask
    // depends on the device's idcode, the PUF type and the word's index, so XOR with the same sim
    // PUF words gives the certificate's words back.
    for (std::uint32_t i = 0; i < 20; ++i) key.push_back(cert[12 + i] ^ sdm_sim_puf_word(s.idcode, wrap, i));
    return key;
}

// The data register that carries the mailbox. Bit 32 marks a scan as holding a word and the low 32
// bits are that word, in both directions. A scan can therefore fetch a reply word without sending
// anything, by leaving the bit clear.
class SDM_MAILBOX_REGISTER : public PJI_SIM_DATA_REGISTER {
public:
    explicit SDM_MAILBOX_REGISTER(std::uint32_t idcode) { m_state.idcode = idcode; }
    std::uint32_t length() const override { return SDM_MAILBOX_DR_LENGTH; }
    void capture(std::uint64_t* bits) override
    {
        // With no reply waiting the scan reads 0, and the clear bit 32 tells this apart from a
        // reply word whose value is 0.
        bits[0] = 0;
        if (m_out.empty()) return;
        bits[0] = m_out.front() | (std::uint64_t{1} << 32);
        // Capturing uses the word up: a reply word can be read once only.
        m_out.pop_front();
    }
    void update(const std::uint64_t* bits) override
    {
        if ((bits[0] >> 32 & 1) == 0) return;
        m_in.push_back(static_cast<std::uint32_t>(bits[0]));
        // The first word is the header and gives the number of words after it. With a length of 2
        // the command runs on the third word; with a length of 0 it runs at once.
        if (m_in.size() < 1 + sdm_mailbox_length(m_in[0])) return;
        const std::vector<std::uint32_t> answer = sdm_sim_run_command(m_state, m_in);
        m_in.clear();
        // The new reply replaces what is left of the previous one, so a reply has to be read out
        // before the next packet is completed.
        m_out.assign(answer.begin(), answer.end());
    }
    SDM_SIM_STATE& state() { return m_state; }

private:
    SDM_SIM_STATE m_state;
    std::vector<std::uint32_t> m_in;
    std::deque<std::uint32_t> m_out;
};

// Remembers the mailbox found for a chain and position. The weak pointers do not keep a register
// alive, so an entry whose chain has dropped its register simply expires, even if a later chain
// gets the same address.
struct REGISTRY {
    std::mutex lock;
    std::map<std::pair<PJI_CHAIN*, std::uint32_t>, std::weak_ptr<SDM_MAILBOX_REGISTER>> mailboxes;
};

REGISTRY& registry()
{
    static REGISTRY r;
    return r;
}

}  // namespace

// Runs one packet, header first, and returns the whole reply. The argument count comes from the
// packet's size, not from the header's length field, so a direct caller decides it by what it
// passes.
std::vector<std::uint32_t> sdm_sim_run_command(SDM_SIM_STATE& s, const std::vector<std::uint32_t>& packet)
{
    if (packet.empty()) return reply(SDM_ERR_BAD_ARGUMENT);
    // Recorded before any check, so the log also holds packets that are refused or unknown.
    s.commands.push_back(packet);
    const std::vector<std::uint32_t> args(packet.begin() + 1, packet.end());
    const std::uint32_t code = sdm_mailbox_code(packet[0]);
    // Scripted failures are tested ahead of both command handlers, so a command made to fail
    // changes nothing but the log.
    if (std::find(s.failing_commands.begin(), s.failing_commands.end(), code) != s.failing_commands.end())
        return reply(SDM_ERR_NOT_ALLOWED);
    // The quad-SPI handler gets the first look and returns false for codes it does not own, which
    // then go on to the switch.
    if (std::vector<std::uint32_t> answer; sdm_sim_run_qspi_command(s, code, args, answer)) return answer;
    switch (code) {
        case SDM_CMD_NOOP:
            return reply(SDM_ERR_OK);
        case SDM_CMD_GET_IDCODE:
            return reply(SDM_ERR_OK, {s.idcode});
        case SDM_CMD_GET_CHIPID:
            if (!s.chip_id.empty()) return reply(SDM_ERR_OK, s.chip_id);
            return reply(SDM_ERR_OK, {s.idcode ^ 0x5A5A0000u, 0x00C0FFEEu});
        case SDM_CMD_GET_BOOT_STATUS:
            return reply(SDM_ERR_OK, s.boot_status);
        case SDM_CMD_GET_CONFIG_RECORD: {
            // The record is two flag bytes, two zero bytes, the status bytes with a closing zero,
            // then nine zero-terminated texts.
            std::vector<std::uint8_t> bytes{s.config_status_flags[0], s.config_status_flags[1], 0, 0};
            // Byte by byte: a range insert here raised GCC's false array-bounds warning.
            for (const std::uint8_t b : s.config_status_bytes) bytes.push_back(b);
            bytes.push_back(0);
            for (std::size_t i = 0; i < 9; ++i) {
                // A missing text is sent as an empty one, so that there are nine terminators
                // whatever the script supplies and later fields keep their places.
                const std::string text = i < s.config_status_texts.size() ? s.config_status_texts[i] : "";
                bytes.insert(bytes.end(), text.begin(), text.end());
                bytes.push_back(0);
            }
            std::vector<std::uint32_t> words((bytes.size() + 3) / 4, 0);
            for (std::size_t i = 0; i < bytes.size(); ++i) words[i / 4] |= std::uint32_t(bytes[i]) << (8 * (i % 4));
            if (words.size() > 2047) return reply(SDM_ERR_BAD_ARGUMENT);
            return reply(SDM_ERR_OK, std::move(words));
        }
        case SDM_CMD_CONFIG_DATA:
            if (s.configured) {  // a new configuration starts
                s.config_data.clear();
                s.configured = false;
            }
            // Data may arrive in several packets; each adds to the end until SDM_CMD_CONFIG_END
            // closes the configuration.
            s.config_data.insert(s.config_data.end(), args.begin(), args.end());
            return reply(SDM_ERR_OK);
        case SDM_CMD_CONFIG_END:
            // Data packets without words do not count: something must have been collected. The
            // data is kept after the end so that status type 0 can give its size, for example 3
            // words as "configured, 12 bytes".
            if (s.config_data.empty()) return reply(SDM_ERR_NOT_ALLOWED);
            s.configured = true;
            ++s.configurations;
            return reply(SDM_ERR_OK);
        case SDM_CMD_GET_STATUS: {
            // The bound is the table of status types; types from 4 up to its end share the default
            // text below.
            if (args.size() != 1 || args[0] >= std::size(SDM_STATUS_TYPES)) return reply(SDM_ERR_BAD_ARGUMENT);
            std::string text;
            switch (args[0]) {
                case 0:
                    text = s.configured ? "configured, " + std::to_string(s.config_data.size() * 4) + " bytes"
                                        : "not configured";
                    break;
                case 1:
                    text = "image 0 running, no failures";
                    break;
                case 2:
                    text = "no partial reconfiguration";
                    break;
                case 3:
                    text = std::string("service root key ") + (s.service_root_key.empty() ? "not stored" : "stored") +
                           ", " + std::to_string(s.fuse_banks.size()) + " fuse banks written";
                    break;
                default:
                    text = "entropy source ready";
                    break;
            }
            return reply(SDM_ERR_OK, pack_text(text));
        }
        case SDM_CMD_RELOAD_EFUSE_CACHE:
            ++s.efuse_reloads;
            return reply(SDM_ERR_OK);
        case SDM_CMD_SET_SERVICE_ROOT_KEY:
            // args: volatile flag, then 0 or 8 key words (none: the device makes its own).
            if (args.empty() || (args.size() != 1 && args.size() != 9)) return reply(SDM_ERR_BAD_ARGUMENT);
            // The flag is set only after the argument count has passed, so a refused command
            // leaves the stored key and its flag as they were.
            s.service_root_key_volatile = args[0] != 0;
            if (args.size() == 9)
                s.service_root_key.assign(args.begin() + 1, args.end());
            else
                s.service_root_key = {s.idcode,    0x5EED0001u, 0x5EED0002u, 0x5EED0003u,
                                      0x5EED0004u, 0x5EED0005u, 0x5EED0006u, 0x5EED0007u};
            return reply(SDM_ERR_OK);
        case SDM_CMD_GET_SERVICE_ROOT_KEY:
            if (s.service_root_key.empty()) return reply(SDM_ERR_NOT_ALLOWED);
            return reply(SDM_ERR_OK, s.service_root_key);
        case SDM_CMD_FUSE_BANK_WRITE:
        case SDM_CMD_FUSE_BANK_READ: {
            // args: bank, start row, row count, then for writes one word a row.
            const bool write = sdm_mailbox_code(packet[0]) == SDM_CMD_FUSE_BANK_WRITE;
            if (args.size() < 3) return reply(SDM_ERR_BAD_ARGUMENT);
            const std::uint64_t start = args[1];
            const std::uint64_t n = args[2];
            // Rows are counted in 64 bits, so start plus count cannot wrap. Start 4000 with 96
            // rows just fits; 97 rows are refused.
            if (start + n > MAX_FUSE_ROWS || (write && args.size() != 3 + n) || (!write && args.size() != 3) ||
                n > 2047)
                return reply(SDM_ERR_BAD_ARGUMENT);
            std::vector<std::uint32_t>& rows = s.fuse_banks[args[0]];
            // A bank grows to the highest row asked for, and rows not written so far read as 0.
            if (rows.size() < start + n) rows.resize(start + n, 0);
            if (write) {
                // Fuses can be set but not cleared: a row holding 0x5 that is written with 0x2
                // reads 0x7.
                for (std::uint64_t i = 0; i < n; ++i) rows[start + i] |= args[3 + i];
                return reply(SDM_ERR_OK);
            }
            return reply(SDM_ERR_OK, std::vector<std::uint32_t>(rows.begin() + std::ptrdiff_t(start),
                                                                rows.begin() + std::ptrdiff_t(start + n)));
        }
        case SDM_CMD_QSPI_ERASE:
        case SDM_CMD_QSPI_WRITE:
        case SDM_CMD_QSPI_READ:
            // The flash is reached only between QSPI_OPEN and QSPI_CLOSE, as on a real device.
            if (!s.qspi_open) return reply(SDM_ERR_NOT_ALLOWED);
            // The scripted bit error is passed for reads only; writes and erases do not see it.
            return flash_command(s.qspi, s.qspi_bytes, args, code == SDM_CMD_QSPI_WRITE, code == SDM_CMD_QSPI_ERASE,
                                 code == SDM_CMD_QSPI_READ ? s.qspi_flip : -1);
        case SDM_CMD_SDMMC_WRITE:
            // Mends a rewritten card holding the AND of old and new data: a card has no erase, a write replaces.
            return flash_command(s.sdmmc, SDM_FLASH_BYTES, args, true, false, -1, true);
        case SDM_CMD_SDMMC_READ:
            return flash_command(s.sdmmc, SDM_FLASH_BYTES, args, false, false);
        case SDM_CMD_GET_DEVICE_IDENTITY: {
            std::vector<std::uint32_t> id;
            // The identity follows from the idcode alone, modulo 2^32, so it is the same on each
            // call and after a new start.
            for (std::uint32_t i = 0; i < 8; ++i) id.push_back(s.idcode * 2654435761u + i);
            return reply(SDM_ERR_OK, std::move(id));
        }
        case SDM_CMD_GET_CHALLENGE: {
            ++s.challenges;
            std::vector<std::uint32_t> c;
            // The running count fills the upper half, so successive challenges differ: the first
            // starts with 0x1C4A1, the second with 0x2C4A1.
            for (std::uint32_t i = 0; i < 4; ++i) c.push_back((s.challenges << 16) ^ (0xC4A1u + i));
            return reply(SDM_ERR_OK, std::move(c));
        }
        case SDM_CMD_PUF_ACTIVATE: {
            // Type 0 asks for the device's own default, the user IID PUF (1).
            if (args.size() != 1 || args[0] > 3) return reply(SDM_ERR_BAD_ARGUMENT);
            ++s.puf_activations;
            s.puf_type = args[0] == 0 ? 1 : args[0];
            std::vector<std::uint32_t> block(SDM_PUF_BLOCK_WORDS, 0);
            // The type is mixed into the top bits of the idcode, so the same device gives
            // different data for each PUF type, and the same data again for a repeated activation.
            for (std::uint32_t i = 0; i < SDM_PUF_DATA_WORDS; ++i)
                block[i] = (s.idcode ^ (s.puf_type << 28)) * 2246822519u + i * 0x9E3779B9u;
            block[SDM_PUF_DATA_WORDS] = 97;  // reliability score
            for (std::uint32_t i = SDM_PUF_DATA_WORDS + 2; i < SDM_PUF_BLOCK_WORDS; ++i) block[i] = 0xCE570000u + i;
            // Only the activation data is kept, as bytes with the least significant first; the
            // score and the words after it go to the host alone. Nothing reaches the flash here:
            // that happens when the host sends the data back with SDM_CMD_PUF_LOAD.
            s.puf_data.clear();
            for (std::uint32_t i = 0; i < SDM_PUF_DATA_WORDS; ++i)
                for (int b = 0; b < 4; ++b) s.puf_data.push_back(std::uint8_t(block[i] >> (8 * b)));
            return reply(SDM_ERR_OK, std::move(block));
        }
        case SDM_CMD_PUF_LOAD:
            // Type 0 is refused here, unlike in SDM_CMD_PUF_ACTIVATE, because the type selects the
            // flash slot.
            if (args.size() != 1 + SDM_PUF_DATA_WORDS || args[0] < 1 || args[0] > 3) return reply(SDM_ERR_BAD_ARGUMENT);
            s.puf_type = args[0];
            s.puf_data.clear();
            for (std::uint32_t i = 0; i < SDM_PUF_DATA_WORDS; ++i)
                for (int b = 0; b < 4; ++b) s.puf_data.push_back(std::uint8_t(args[1 + i] >> (8 * b)));
            store_puf_data(s);
            return reply(SDM_ERR_OK);
        case SDM_CMD_WRAPPED_KEY_LOAD:
            if (args.empty() || args.size() > 1024) return reply(SDM_ERR_BAD_ARGUMENT);
            s.wrapped_key = args;
            store_wrapped_key(s);
            return reply(SDM_ERR_OK);
        case SDM_CMD_WRAP_KEY: {
            // The wrapped key only travels back in the reply; the state keeps one when
            // SDM_CMD_WRAPPED_KEY_LOAD brings it.
            std::vector<std::uint32_t> key = wrap_key(s, args);
            if (key.empty()) return reply(SDM_ERR_BAD_ARGUMENT);
            return reply(SDM_ERR_OK, std::move(key));
        }
        default:
            return reply(SDM_ERR_UNKNOWN_COMMAND);
    }
}

std::shared_ptr<PJI_SIM_DATA_REGISTER> sdm_sim_make_mailbox(
    std::uint32_t idcode, bool rsu_layout, std::uint32_t flash_bytes,
    const std::shared_ptr<const std::vector<std::uint8_t>>& flash_image)
{
    auto mailbox = std::make_shared<SDM_MAILBOX_REGISTER>(idcode);
    SDM_SIM_STATE& s = mailbox->state();
    // The size must be settled before the image and the layout, which both allocate the flash from
    // it. 0 keeps the state's default size.
    if (flash_bytes != 0) s.qspi_bytes = flash_bytes;
    if (flash_image) {
        s.qspi.assign(s.qspi_bytes, 0xFF);
        // The .rpd's bytes in file order (SDM_RPD_LITTLE_ENDIAN); the
        // chain file checked that they fit.
        std::copy_n(flash_image->begin(), std::min(flash_image->size(), s.qspi.size()), s.qspi.begin());
    }
    // The layout goes in last, so it overwrites the image where the two overlap.
    if (rsu_layout) {
        if (s.qspi.empty()) s.qspi.assign(s.qspi_bytes, 0xFF);
        sdm_sim_write_rsu_layout(s.qspi);
    }
    return mailbox;
}

// Gives null for a null pointer and for a register of another kind, so callers can use it to test
// what they hold.
SDM_SIM_STATE* sdm_sim_mailbox_state(const std::shared_ptr<PJI_SIM_DATA_REGISTER>& mailbox)
{
    auto* box = dynamic_cast<SDM_MAILBOX_REGISTER*>(mailbox.get());
    return box != nullptr ? &box->state() : nullptr;
}

PJI_ERROR pji_sim_sdm_mailbox(PJI_CHAIN* chain, std::uint32_t position, SDM_SIM_STATE** state)
{
    // Cleared first, so that a caller sees null after any failure.
    if (state) *state = nullptr;
    PJI_SIM_DEVICE_STATE device;
    const PJI_ERROR e = pji_sim_get_device_state(chain, position, &device);
    if (e != PJI_NO_ERROR) return e;
    if (device.ir_length < 4) return PJI_INVALID_PARAMETER;
    REGISTRY& r = registry();
    // Held through lookup and attachment, so two callers asking for the same position cannot each
    // attach a mailbox.
    std::lock_guard<std::mutex> guard(r.lock);
    std::weak_ptr<SDM_MAILBOX_REGISTER>& slot = r.mailboxes[{chain, position}];
    // Three sources are tried in turn: the remembered register, the one the chain already has, and
    // a new one. The first two count only if their idcode is still the device's.
    std::shared_ptr<SDM_MAILBOX_REGISTER> mailbox = slot.lock();
    // A register of an earlier chain (reset since) is gone with its TAP.
    if (!mailbox || mailbox->state().idcode != device.idcode) {
        // The chain's own mailbox of a device-manager FPGA, else one attached now.
        std::shared_ptr<PJI_SIM_DATA_REGISTER> present;
        if (pji_sim_get_data_register(chain, position, SDM_MAILBOX_INSTRUCTION, &present) != PJI_NO_ERROR)
            present.reset();
        mailbox = std::dynamic_pointer_cast<SDM_MAILBOX_REGISTER>(present);
        if (!mailbox || mailbox->state().idcode != device.idcode) {
            mailbox = std::static_pointer_cast<SDM_MAILBOX_REGISTER>(sdm_sim_make_mailbox(
                device.idcode, device.sdm_rsu_layout, device.sdm_flash_bytes, device.sdm_flash_image));
            const PJI_ERROR set = pji_sim_set_data_register(chain, position, SDM_MAILBOX_INSTRUCTION, mailbox);
            if (set != PJI_NO_ERROR) return set;
        }
        // Remembered only once the chain has accepted the register.
        slot = mailbox;
    }
    // The raw pointer does not keep the mailbox alive: it must not be used after the register is
    // gone.
    if (state) *state = &mailbox->state();
    return PJI_NO_ERROR;
}
