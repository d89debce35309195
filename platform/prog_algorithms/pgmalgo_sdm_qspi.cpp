// The device manager's quad-SPI flash access (open, chip select, close,
// reads, writes, erases, compares and register reads), its remote-update
// calls and its device queries over the mailbox.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "jtag_sim_sdm.h"
#include "prog_algorithms.h"

namespace {

// Words per mailbox read or write (the mailbox carries at most 2047 words).
constexpr uint32_t QSPI_CHUNK_WORDS = 1024;

std::string hex(uint64_t value)
{
    // Large enough for any 64-bit value: "0x", sixteen digits and the terminator take 19
    // characters.
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

// What the device answered to a failed command.
std::string answer_text(const std::optional<uint32_t>& header)
{
    if (!header) return "the device did not answer";
    return "the device answered \"" + PGMALGO_DO_SDM_UTIL::decode_response(*header) + "\"";
}

}  // namespace

// Runs one mailbox command and, on failure, records the command's name with the device's answer as
// the pending message. The callers below can therefore just return false without setting a message
// of their own.
bool PGMALGO_DO_SDM_UTIL::sdm_call(uint32_t code, const std::vector<uint32_t>& args, std::vector<uint32_t>* data)
{
    if (command(code, args, data)) return true;
    // Mended: the message says what the device answered (a range past the
    // flash's end is a "bad argument"), not "refused or did not answer".
    set_pending(decode_command(code), answer_text(m_last_answer));
    return false;
}

// Like sdm_call, but the message also names the flash range. The address and n_bytes parameters
// serve only that message; what the device receives is in args, so callers pass the range twice
// and must keep both in step.
bool PGMALGO_DO_SDM_UTIL::sdm_flash_call(uint32_t code, uint32_t address, uint32_t n_bytes,
                                         const std::vector<uint32_t>& args, std::vector<uint32_t>* data)
{
    if (command(code, args, data)) return true;
    // The range is shown with its last byte included: 4096 bytes at 0x1000 read as 0x1000 to
    // 0x1FFF. The sum is 64-bit so that a range near the top of the flash space doesn't wrap. A
    // zero n_bytes would give an end below the start, which the callers rule out first.
    set_pending(decode_command(code), answer_text(m_last_answer) + " for flash bytes " + hex(address) + " to " +
                                          hex(uint64_t{address} + n_bytes - 1));
    return false;
}

bool PGMALGO_DO_SDM_UTIL::qspi_open()
{
    return sdm_call(SDM_CMD_QSPI_OPEN, {});
}

bool PGMALGO_DO_SDM_UTIL::qspi_init(uint32_t cs)
{
    return sdm_call(SDM_CMD_QSPI_SET_CS, {cs});
}

bool PGMALGO_DO_SDM_UTIL::qspi_close()
{
    return sdm_call(SDM_CMD_QSPI_CLOSE, {});
}

// On success the caller owns the array in *words and must free it with delete[]. On any failure
// *words is null, even if earlier chunks were read.
bool PGMALGO_DO_SDM_UTIL::qspi_read(uint32_t address, uint32_t n_words, uint32_t** words)
{
    if (words) *words = nullptr;
    // Sizes in 64 bits: a range past the 32-bit flash space is refused.
    if (words == nullptr || n_words == 0 || uint64_t{address} + uint64_t{n_words} * 4 > (uint64_t{1} << 32)) {
        set_pending("QSPI_READ", "no words, or a range past the flash space (" + hex(address) + ")");
        return false;
    }
    // Held by a smart pointer until every chunk has arrived, so the early returns in the loop free
    // it.
    std::unique_ptr<uint32_t[]> out(new uint32_t[n_words]);
    for (uint32_t done = 0; done < n_words;) {
        // For 2500 words the chunks are 1024, 1024 and 452.
        const uint32_t n = std::min(QSPI_CHUNK_WORDS, n_words - done);
        std::vector<uint32_t> data;
        if (!sdm_flash_call(SDM_CMD_QSPI_READ, address + done * 4, n * 4, {address + done * 4, n * 4}, &data))
            return false;
        // The copy below relies on this check: a longer reply could run past the end of the array,
        // and a shorter one would leave a gap in it.
        if (data.size() != n) {
            set_pending("QSPI_READ", "the device answered " + std::to_string(data.size()) + " words for " +
                                         std::to_string(n));
            return false;
        }
        std::copy(data.begin(), data.end(), out.get() + done);
        done += n;
    }
    *words = out.release();
    return true;
}

// Sends the words chunk by chunk and stops at the first failure, with the earlier chunks already
// sent. It issues no erase itself.
bool PGMALGO_DO_SDM_UTIL::qspi_write(uint32_t address, uint32_t n_words, const uint32_t* words)
{
    if (words == nullptr || n_words == 0 || uint64_t{address} + uint64_t{n_words} * 4 > (uint64_t{1} << 32)) {
        set_pending("QSPI_WRITE", "no words, or a range past the flash space (" + hex(address) + ")");
        return false;
    }
    for (uint32_t done = 0; done < n_words;) {
        const uint32_t n = std::min(QSPI_CHUNK_WORDS, n_words - done);
        // Each command carries the byte address, the byte count and then the data. With 1500 words
        // at 0x10000, the second command has address 0x11000, a count of 1904 bytes and 476 data
        // words.
        std::vector<uint32_t> args{address + done * 4, n * 4};
        args.insert(args.end(), words + done, words + done + n);
        if (!sdm_flash_call(SDM_CMD_QSPI_WRITE, address + done * 4, n * 4, args)) return false;
        done += n;
    }
    return true;
}

bool PGMALGO_DO_SDM_UTIL::qspi_erase(uint32_t address, uint32_t n_bytes)
{
    // A range may end exactly at the top of the 32-bit space: 0x10000 bytes at 0xFFFF0000 pass.
    // Alignment isn't checked here.
    if (n_bytes == 0 || uint64_t{address} + n_bytes > (uint64_t{1} << 32)) {
        set_pending("QSPI_ERASE", "no bytes, or a range past the flash space (" + hex(address) + ")");
        return false;
    }
    return sdm_flash_call(SDM_CMD_QSPI_ERASE, address, n_bytes, {address, n_bytes});
}

// Reads the whole range back into memory and compares it there. A zero n_words is refused by
// qspi_read, so an empty compare fails rather than passing.
bool PGMALGO_DO_SDM_UTIL::qspi_verify(uint32_t address, uint32_t n_words, const uint32_t* words)
{
    uint32_t* read = nullptr;
    if (words == nullptr) {
        set_pending("QSPI_READ", "no words to compare");
        return false;
    }
    if (!qspi_read(address, n_words, &read)) return false;
    // Takes over the array from qspi_read, so both returns below free it.
    std::unique_ptr<uint32_t[]> held(read);
    const auto mismatch = std::mismatch(words, words + n_words, read);
    if (mismatch.first == words + n_words) return true;
    // Gives the byte address of the first differing word: index 3 in a range at 0x1000 is reported
    // as 0x100C.
    set_pending("QSPI_READ", "the flash differs at " + hex(uint64_t{address} + 4 * uint64_t(mismatch.first - words)));
    return false;
}

// On success the caller owns the byte array and frees it with delete[]; on failure *bytes is null.
bool PGMALGO_DO_SDM_UTIL::qspi_read_register(uint32_t command_code, uint32_t n_bytes, uint8_t** bytes)
{
    if (bytes) *bytes = nullptr;
    if (bytes == nullptr || n_bytes < 1 || n_bytes > 8) {
        set_pending("QSPI_READ_DEVICE_REG", "a register is read with 1 to 8 bytes");
        return false;
    }
    std::vector<uint32_t> data;
    if (!sdm_call(SDM_CMD_QSPI_READ_DEVICE_REG, {command_code, n_bytes}, &data)) return false;
    // Replies come in whole words, so 5 bytes need two words, while 3 bytes fit in one.
    if (data.size() * 4 < n_bytes) {
        set_pending("QSPI_READ_DEVICE_REG", "the device answered too few bytes");
        return false;
    }
    *bytes = new uint8_t[n_bytes];
    // Bytes are taken from each word lowest first: 0x00332211 gives 0x11, 0x22, 0x33.
    for (uint32_t i = 0; i < n_bytes; ++i) (*bytes)[i] = uint8_t(data[i / 4] >> (8 * (i % 4)));
    return true;
}

bool PGMALGO_DO_SDM_UTIL::rsu_get_status(RSU_STATUS& status)
{
    // Cleared before the command, so a failed call leaves no values from an earlier one.
    status = RSU_STATUS{};
    std::vector<uint32_t> data;
    if (!sdm_call(SDM_CMD_RSU_STATUS, {}, &data)) return false;
    if (data.empty()) {
        set_pending("RSU_STATUS", "the device answered no status record");
        return false;
    }
    status.flags[0] = uint8_t(data[0]);
    status.flags[1] = uint8_t(data[0] >> 8);
    size_t text = 0;
    // After the first word come zero-terminated strings, packed across word boundaries. Each zero
    // moves to the next text, so an empty string keeps its place: the bytes A, B, 0, 0, C, 0 give
    // "AB", "" and "C". Reading stops after 14 terminators or at the end of the reply, and a last
    // string without a terminator is kept.
    for (size_t i = 4; i < data.size() * 4 && text < 14; ++i) {
        const char c = static_cast<char>(data[i / 4] >> (8 * (i % 4)));
        if (c == '\0')
            ++text;
        else
            status.texts[text] += c;
    }
    return true;
}

bool PGMALGO_DO_SDM_UTIL::rsu_image_update(uint64_t address)
{
    // The low half goes first: 0x123456789 is sent as 0x23456789, then 0x1.
    return sdm_call(SDM_CMD_RSU_IMAGE_UPDATE, {uint32_t(address), uint32_t(address >> 32)});
}

bool PGMALGO_DO_SDM_UTIL::rsu_stage_notify(bool reset_retry_counter, bool clean_log, bool, uint32_t)
{
    // Bit 0 asks for the counter reset and bit 1 for the log clean, so both together send 3. With
    // neither set the command still goes out, with 0.
    return sdm_call(SDM_CMD_RSU_NOTIFY, {(reset_retry_counter ? 1u : 0u) | (clean_log ? 2u : 0u)});
}

namespace {

// The words of a reply as a new array (none for an empty reply).
void hand_over(const std::vector<uint32_t>& data, uint32_t** words, uint32_t* n_words)
{
    // Leaves the outputs as they are, so callers must set them to null and 0 beforehand.
    if (data.empty()) return;
    *words = new uint32_t[data.size()];
    std::copy(data.begin(), data.end(), *words);
    *n_words = static_cast<uint32_t>(data.size());
}

}  // namespace

// An empty reply still counts as success, with *words null and *n_words 0, so callers must check
// the count before reading. Otherwise the caller owns the array and frees it with delete[].
bool PGMALGO_DO_SDM_UTIL::get_chip_id(uint32_t** words, uint32_t* n_words)
{
    if (words) *words = nullptr;
    if (n_words) *n_words = 0;
    std::vector<uint32_t> data;
    if (words == nullptr || n_words == nullptr || !sdm_call(SDM_CMD_GET_CHIPID, {}, &data)) return false;
    hand_over(data, words, n_words);
    return true;
}

// Same contract as get_chip_id: the caller frees the array, and success may come with no words.
bool PGMALGO_DO_SDM_UTIL::get_boot_status(uint32_t** words, uint32_t* n_words)
{
    if (words) *words = nullptr;
    if (n_words) *n_words = 0;
    std::vector<uint32_t> data;
    if (words == nullptr || n_words == nullptr || !sdm_call(SDM_CMD_GET_BOOT_STATUS, {}, &data)) return false;
    hand_over(data, words, n_words);
    return true;
}

bool PGMALGO_DO_SDM_UTIL::get_config_status(CONFIG_STATUS& record)
{
    record = CONFIG_STATUS{};
    std::vector<uint32_t> data;
    if (!sdm_call(SDM_CMD_GET_CONFIG_RECORD, {}, &data)) return false;
    // Four words cover the fixed part, bytes 0 to 15, which the unchecked byte() reads below
    // depend on.
    if (data.size() < 4) {
        set_pending("GET_CONFIG_RECORD", "the device answered no status record");
        return false;
    }
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(data[i / 4] >> (8 * (i % 4))); };
    record.flags[0] = byte(0);
    record.flags[1] = byte(1);
    // Takes bytes 4 to 14; byte 15 is skipped, as the strings start at the next word.
    for (size_t i = 0; i < 11; ++i) record.status[i] = byte(4 + i);
    size_t text = 0;
    // Splits strings as rsu_get_status does, but up to nine of them: the first two go to texts and
    // the other seven to more, so the third lands in more[0] and the ninth in more[6].
    for (size_t i = 16; i < data.size() * 4 && text < 9; ++i) {
        const char c = static_cast<char>(byte(i));
        if (c == '\0')
            ++text;
        else
            (text < 2 ? record.texts[text] : record.more[text - 2]) += c;
    }
    return true;
}
