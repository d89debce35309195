// Quad-SPI flash access of the simulated secure device manager: open,
// chip select, close, flash register reads, and the remote-update layout
// that a test or chain writes into the flash.
#include <cstdio>
#include <cstring>

#include "jtag_sim_sdm.h"
#include "prog_common_crc.h"

namespace {

// Answers the quad-SPI session, flash register and remote-update commands, and prepares flash
// contents directly. sdm_sim_run_qspi_command tells its caller by its result whether the code was
// one of its own, and leaves the answer in reply. The open flag it sets here is what the erase,
// write and read commands elsewhere depend on. The other two functions bypass the mailbox and
// write bytes straight into the flash, without needing it open.
std::vector<std::uint32_t> answer(std::uint32_t code, std::vector<std::uint32_t> data = {})
{
    std::vector<std::uint32_t> out{sdm_mailbox_header(code, static_cast<std::uint32_t>(data.size()))};
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

void put32(std::vector<std::uint8_t>& flash, std::uint32_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) flash[at + i] = std::uint8_t(value >> (8 * i));
}

void put64(std::vector<std::uint8_t>& flash, std::uint32_t at, std::uint64_t value)
{
    put32(flash, at, std::uint32_t(value));
    put32(flash, at + 4, std::uint32_t(value >> 32));
}

}  // namespace

// True means that the command was handled, even if the answer is an error; false leaves reply
// untouched for the caller to go on.
bool sdm_sim_run_qspi_command(SDM_SIM_STATE& s, std::uint32_t code, const std::vector<std::uint32_t>& args,
                              std::vector<std::uint32_t>& reply)
{
    switch (code) {
        case SDM_CMD_QSPI_OPEN:
            // A second open without a close is refused and not counted, so the open count shows
            // sessions really started.
            if (s.qspi_open) {
                reply = answer(SDM_ERR_NOT_ALLOWED);
                return true;
            }
            s.qspi_open = true;
            ++s.qspi_opens;
            reply = answer(SDM_ERR_OK);
            return true;
        case SDM_CMD_QSPI_CLOSE:
            // Closing succeeds even when nothing is open, but only a real close is counted.
            if (s.qspi_open) ++s.qspi_closes;
            s.qspi_open = false;
            reply = answer(SDM_ERR_OK);
            return true;
        case SDM_CMD_QSPI_SET_CS:
            // A closed flash is reported ahead of a bad argument, and chip select 0 is the only
            // one accepted.
            reply = answer(!s.qspi_open ? SDM_ERR_NOT_ALLOWED
                           : args.size() != 1 || args[0] != 0 ? SDM_ERR_BAD_ARGUMENT
                                                              : SDM_ERR_OK);
            return true;
        case SDM_CMD_QSPI_READ_DEVICE_REG: {
            if (!s.qspi_open || args.size() != 2 || args[1] < 1 || args[1] > 8) {
                reply = answer(s.qspi_open ? SDM_ERR_BAD_ARGUMENT : SDM_ERR_NOT_ALLOWED);
                return true;
            }
            // Registers other than the two below read as zeros, and so do the bytes past the
            // copied ID. The second argument is the byte count: 5 bytes come back in 2 words.
            std::uint8_t bytes[8] = {};
            if (args[0] == 0x9F) std::memcpy(bytes, s.flash_id, 4);
            if (args[0] == 0xAF) std::memcpy(bytes, s.flash_id, 3);
            std::vector<std::uint32_t> words((args[1] + 3) / 4, 0);
            for (std::uint32_t i = 0; i < args[1]; ++i) words[i / 4] |= std::uint32_t(bytes[i]) << (8 * (i % 4));
            reply = answer(SDM_ERR_OK, std::move(words));
            return true;
        }
        case SDM_CMD_RSU_STATUS: {
            std::vector<std::uint8_t> bytes;
            // As in the configuration record, missing texts still send their terminator, so there
            // are 14 whatever the script holds.
            for (std::size_t i = 0; i < 14; ++i) {
                const std::string text = i < s.rsu_status_texts.size() ? s.rsu_status_texts[i] : "";
                bytes.insert(bytes.end(), text.begin(), text.end());
                bytes.push_back(0);
            }
            std::vector<std::uint32_t> words{std::uint32_t(s.rsu_status_flags[0]) |
                                             std::uint32_t(s.rsu_status_flags[1]) << 8};
            // The flags take the first word alone and the texts start at the second. With all
            // texts empty that is 14 bytes in 4 words, 5 words in total.
            words.resize(1 + (bytes.size() + 3) / 4, 0);
            for (std::size_t i = 0; i < bytes.size(); ++i) words[1 + i / 4] |= std::uint32_t(bytes[i]) << (8 * (i % 4));
            reply = answer(words.size() > 2047 ? SDM_ERR_BAD_ARGUMENT : SDM_ERR_OK,
                           words.size() > 2047 ? std::vector<std::uint32_t>{} : words);
            return true;
        }
        case SDM_CMD_RSU_IMAGE_UPDATE: {
            if (args.size() != 2) {
                reply = answer(SDM_ERR_BAD_ARGUMENT);
                return true;
            }
            char text[40];
            // The address comes low word first: arguments 0x100000 and 0 are logged as
            // "image_update 0x100000". The longest text, with 16 digits, needs 32 bytes with its
            // terminator and so fits the buffer.
            std::snprintf(text, sizeof text, "image_update 0x%llX",
                          static_cast<unsigned long long>(std::uint64_t(args[1]) << 32 | args[0]));
            s.rsu_calls.emplace_back(text);
            reply = answer(SDM_ERR_OK);
            return true;
        }
        case SDM_CMD_RSU_NOTIFY:
            if (args.size() != 1) {
                reply = answer(SDM_ERR_BAD_ARGUMENT);
                return true;
            }
            s.rsu_calls.push_back("notify " + std::to_string(args[0]));
            reply = answer(SDM_ERR_OK);
            return true;
        default:
            return false;
    }
}

// Puts bytes into the flash as given, apart from the bit order: earlier contents are replaced, not
// ANDed as in a mailbox write. Null bytes or a range past the end give false, and no byte is
// placed.
bool sdm_sim_place_image_block(SDM_SIM_STATE& s, std::uint32_t address, const std::uint8_t* bytes, std::size_t n)
{
    if (s.qspi.empty()) s.qspi.assign(s.qspi_bytes, 0xFF);
    if (bytes == nullptr || std::uint64_t{address} + n > s.qspi.size()) return false;
    for (std::size_t i = 0; i < n; ++i)
        s.qspi[address + i] = SDM_IMAGE_BLOCKS_BIT_REVERSED ? pgm_reverse_byte(bytes[i]) : bytes[i];
    return true;
}

// Only an empty flash is given a size here. Any other must reach at least 0xC000, the end of the
// second partition table, since the writes below rely on it.
void sdm_sim_write_rsu_layout(std::vector<std::uint8_t>& flash)
{
    if (flash.empty()) flash.assign(SDM_FLASH_BYTES, 0xFF);
    constexpr std::uint32_t locator = 0x1F00;
    constexpr std::uint32_t cpb[2] = {0x8000, 0x9000};
    constexpr std::uint32_t spt[2] = {0xA000, 0xB000};
    // These pointers must agree with the places where the blocks and tables are written below. The
    // bytes around them are not erased and keep what an image put there.
    put32(flash, locator + 0x30, cpb[0]);
    put32(flash, locator + 0x38, cpb[1]);
    put32(flash, locator + 0x50, spt[0]);
    put32(flash, locator + 0x58, spt[1]);
    // Both copies get the same contents, each on a block erased first so that nothing of an
    // earlier image remains in it.
    for (std::uint32_t at : cpb) {
        std::fill_n(flash.begin() + at, 0x1000, std::uint8_t{0xFF});
        put32(flash, at, 0x57789609);  // magic
        put32(flash, at + 4, 24);      // header size
        put32(flash, at + 8, 0x1000);  // block size
        put32(flash, at + 12, 0);
        put32(flash, at + 16, 32);  // pointer slots from byte 32
        put32(flash, at + 20, 3);   // slots
        // The first slot points at the start of partition P1. The second is all ones, which is
        // also how an erased slot reads.
        put64(flash, at + 32, 0x100000);
        put64(flash, at + 40, ~std::uint64_t{0});
        put64(flash, at + 48, 0x200000);
    }
    struct PART {
        const char* name;
        std::uint64_t offset;
        std::uint32_t length;
        std::uint32_t flags;
    };
    // Offsets must match the constants above and the pointer slots. FACTORY_IMAGE runs from
    // 0x10000 for 0xF0000 bytes and so ends at 0x100000, where P1 begins.
    const PART parts[] = {
        {"BOOT_INFO", 0, 0x8000, 1},          {"FACTORY_IMAGE", 0x10000, 0xF0000, 1},
        {"SPT0", spt[0], 0x1000, 1},          {"SPT1", spt[1], 0x1000, 1},
        {"CPB0", cpb[0], 0x1000, 1},          {"CPB1", cpb[1], 0x1000, 1},
        {"P1", 0x100000, 0x100000, 0},
    };
    for (std::uint32_t at : spt) {
        std::fill_n(flash.begin() + at, 0x1000, std::uint8_t{0xFF});
        put32(flash, at, 0x57713427);  // magic
        put32(flash, at + 4, 0);       // version
        put32(flash, at + 8, static_cast<std::uint32_t>(std::size(parts)));
        put32(flash, at + 12, 0x0C5C0C5C);  // checksum (not checked)
        for (std::uint32_t i = 0; i < std::size(parts); ++i) {
            // Entries are 32 bytes each after a 32-byte header: P1, index 6, lies at 0xA0E0 in the
            // first table. An entry holds 16 name bytes, the offset, the length and the flags.
            const std::uint32_t e = at + 32 + 32 * i;
            // Zeros the name field over the erased 0xFF bytes, so that a short name ends in zeros.
            // A name must stay under 16 characters to keep a terminator.
            std::fill_n(flash.begin() + e, 16, std::uint8_t{0});
            std::memcpy(&flash[e], parts[i].name, std::strlen(parts[i].name));
            put64(flash, e + 16, parts[i].offset);
            put32(flash, e + 24, parts[i].length);
            put32(flash, e + 28, parts[i].flags);
        }
    }
}
