// The device API of devices served by a secure device manager: the
// programmer's SDM engine (engine type 18) for the selected device.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "core_tclbind.h"
#include "pgme_programmer_export.h"
#include "pgmtcl_export.h"
#include "prog_algorithms.h"
#include "prog_common.h"
#include "prog_devices_flash.h"
#include "prog_famdb.h"

namespace {

// Carries out the device operations through the SDM engine that the programmer holds between init
// and terminate. Flash accesses run inside qspi_frame, which opens, initialises and closes the
// flash around one operation and reports what went wrong. The remote-update readers add a step: a
// locator in flash gives the addresses of two copies, and the chosen block is read and then parsed
// by free functions that need no device. Status, command and update calls go to the engine
// directly.
constexpr const char k_source[] = "pgm/pgmtcl/pgmtcl_device_api_sdm";

// The engine is asked for at each use and not cached, because the programmer owns it. The cast
// gives null when there is no engine or when it is of another type, and the callers take that as
// failure.
PGMALGO_DO_SDM_UTIL* engine_of(PGME_PROGRAMMER* programmer)
{
    return programmer ? dynamic_cast<PGMALGO_DO_SDM_UTIL*>(programmer->get_unified_custom_engine()) : nullptr;
}

}  // namespace

PGMTCL_DEVICE_API_SDM::~PGMTCL_DEVICE_API_SDM()
{
    if (m_programmer) m_programmer->unified_custom_engine_terminate();
}

// Copies the interpreter, programmer, chain and index from the device, so the selection must be
// made before this call; a later change of selection is not seen here.
bool PGMTCL_DEVICE_API_SDM::init(PGMTCL_DEVICE* device)
{
    MSG_ASSERT(device != nullptr, PGMTCL_MODULE, k_source);
    m_interp = device->get_tcl_interp();
    m_programmer = device->get_programmer();
    m_chain = device->get_device_chain();
    m_device_index = device->get_device_index();
    MSG_ASSERT(m_device_index > 0, PGMTCL_MODULE, k_source);
    // The selection counts from 1 and the engine from 0, so device 1 is opened as 0. This is why
    // an index of 0 is ruled out above: it would wrap.
    if (!m_programmer->unified_custom_engine_init(*m_chain, m_device_index - 1, PGMALGO_ENGINE_SDM_UTIL)) return false;
    PGMALGO_DO_SDM_UTIL* engine = engine_of(m_programmer);
    if (engine != nullptr) engine->m_byte_switch = 0;
    return engine != nullptr;
}

bool PGMTCL_DEVICE_API_SDM::terminate()
{
    if (m_programmer) m_programmer->unified_custom_engine_terminate();
    return true;
}

// Adds to the map in stages, so a failure at the configuration status leaves the boot status
// already filled in.
bool PGMTCL_DEVICE_API_SDM::get_device_info(PGMTCL_DEVICE_INFO_MAP& info)
{
    PGMALGO_DO_SDM_UTIL* engine = engine_of(m_programmer);
    if (engine == nullptr) return false;
    uint32_t* raw = nullptr;
    uint32_t count = 0;
    if (!engine->get_boot_status(&raw, &count)) {
        report_pending();
        return false;
    }
    std::unique_ptr<uint32_t[]> words(raw);
    info[PGMTCL_DEVICE_INFO_BOOT_STATUS] = pgmtcl_format_dwords(words.get(), count);
    PGMALGO_DO_SDM_UTIL::CONFIG_STATUS record;
    if (!engine->get_config_status(record)) {
        report_pending();
        return false;
    }
    info[PGMTCL_DEVICE_INFO_CONFIG_STATUS] = record.texts[0];
    // A nonzero first flag ends the report early, and as a success: only the first text is given
    // then.
    if (record.flags[0] != 0) return true;
    info[PGMTCL_DEVICE_INFO_CONFIG_STATUS_2] = record.texts[1];
    // The eleven flags take consecutive keys from PGMTCL_DEVICE_INFO_CONFIG_FLAGS on, so that key
    // range must stay free of others.
    for (uint32_t i = 0; i < 11; ++i) info[PGMTCL_DEVICE_INFO_CONFIG_FLAGS + i] = record.status[i] != 0 ? "1" : "0";
    if (record.flags[1] != 0)
        for (uint32_t i = 0; i < 7; ++i) info[PGMTCL_DEVICE_INFO_CONFIG_MORE + i] = record.more[i];
    // The chip ID is shown when the device gives one; its failure is not the query's.
    if (engine->get_chip_id(&raw, &count) && raw != nullptr && count != 0) {
        words.reset(raw);
        std::vector<uint8_t> bytes(size_t{count} * 4);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(words[i / 4] >> (8 * (i % 4)));
        info[PGMTCL_DEVICE_INFO_CHIP_ID] =
            PROG_COMMON::convert_byte_array_to_hex_string(bytes.data(), uint32_t(bytes.size()), true, true);
    } else {
        delete[] raw;
    }
    return true;
}

// Sends one command made of a header word and the parameters. The caller can ask for the words
// that were sent and then owns that array, even when the send failed, so it can still show what
// was tried.
bool PGMTCL_DEVICE_API_SDM::send_command(uint32_t code, const uint32_t* params, uint32_t n_params, uint32_t** response,
                                         uint32_t* n_response, uint32_t** command, uint32_t* n_command)
{
    // The outputs are cleared first, so an early return leaves null and 0 instead of old values.
    if (response) *response = nullptr;
    if (n_response) *n_response = 0;
    if (command) *command = nullptr;
    if (n_command) *n_command = 0;
    // One more word is needed for the header, and this count plus one would wrap to 0.
    MSG_ASSERT(n_params != 0xFFFFFFFFu, PGMTCL_MODULE, k_source);
    PGMALGO_DO_SDM_UTIL* engine = engine_of(m_programmer);
    if (engine == nullptr) return false;
    // Two parameters make a three-word array. It starts zeroed, so a null params with a nonzero
    // count sends zeros.
    uint32_t* words = new uint32_t[size_t{n_params} + 1]();
    words[0] = PGMALGO_DO_SDM_UTIL::build_command_header(code, n_params, 0, 0);
    if (params != nullptr) std::copy(params, params + n_params, words + 1);
    const bool ok = engine->send_command(words, n_params + 1, response, n_response);
    if (command)
        *command = words;
    else
        delete[] words;
    if (n_command) *n_command = n_params + 1;
    return ok;
}

// Decoding uses the engine class's static function, so it works without an engine session.
std::string PGMTCL_DEVICE_API_SDM::decode_command(uint32_t code, const uint32_t* words, uint32_t count)
{
    return PGMALGO_DO_SDM_UTIL::decode_command(code, words, count);
}

std::string PGMTCL_DEVICE_API_SDM::decode_response(const uint32_t* words, uint32_t count)
{
    return PGMALGO_DO_SDM_UTIL::decode_response(words, count);
}

// ---- Quad-SPI flash ----------------------------------------------------------

void PGMTCL_DEVICE_API_SDM::report_pending()
{
    // Moves the engine's waiting message to the interpreter. Without an engine there is nothing to
    // take, and the caller's false is the only sign.
    PGMALGO_DO_SDM_UTIL* engine = engine_of(m_programmer);
    if (engine != nullptr) pgmtcl_report_message(engine->take_pending_message(), m_interp);
}

// Runs one operation between opening and closing the flash. It returns true only if the open, the
// initialisation, the operation and the close all worked, so callers must drop any data they
// received when it returns false. The operation itself need not report engine errors, as that is
// done here.
template <class OPERATION>
bool PGMTCL_DEVICE_API_SDM::qspi_frame(OPERATION operation)
{
    PGMALGO_DO_SDM_UTIL* engine = engine_of(m_programmer);
    if (engine == nullptr) return false;
    const bool opened = engine->qspi_open();
    if (opened && engine->qspi_init(0) && operation(*engine)) {
        if (engine->qspi_close()) return true;
        // Mended: a close the device refused failed the access without a word.
        report_pending();
        return false;
    }
    // The message is taken before the close so that it belongs to the step that failed. The result
    // of that close is ignored, the access having failed already.
    report_pending();
    // Only an access that was opened is closed.
    if (opened) engine->qspi_close();
    return false;
}

// Reads 1 to 8 bytes. On success the caller owns the array and frees it with delete[]; on failure
// the pointer is null.
bool PGMTCL_DEVICE_API_SDM::qspi_read_register(uint32_t command, uint32_t n_bytes, uint8_t** bytes)
{
    MSG_ASSERT(n_bytes > 0 && n_bytes < 9, PGMTCL_MODULE, k_source);
    if (bytes != nullptr) *bytes = nullptr;
    const bool ok = qspi_frame([&](PGMALGO_DO_SDM_UTIL& e) { return e.qspi_read_register(command, n_bytes, bytes); });
    // Mended: bytes read before a refused close were handed out with a failure, and lost.
    if (!ok && bytes != nullptr) {
        std::unique_ptr<uint8_t[]> discarded(*bytes);
        *bytes = nullptr;
    }
    return ok;
}

// Follows the same ownership rule as the register read: an array for the caller on success, null
// on failure.
bool PGMTCL_DEVICE_API_SDM::qspi_read_memory(uint32_t address, uint32_t n_words, uint32_t** words)
{
    if (words != nullptr) *words = nullptr;
    const bool ok = qspi_frame([&](PGMALGO_DO_SDM_UTIL& e) { return e.qspi_read(address, n_words, words); });
    // Mended: words read before a refused close were handed out with a failure, and lost.
    if (!ok && words != nullptr) {
        std::unique_ptr<uint32_t[]> discarded(*words);
        *words = nullptr;
    }
    return ok;
}

bool PGMTCL_DEVICE_API_SDM::qspi_write_memory(uint32_t address, uint32_t n_words, const uint32_t* words)
{
    return qspi_frame([&](PGMALGO_DO_SDM_UTIL& e) { return e.qspi_write(address, n_words, words); });
}

bool PGMTCL_DEVICE_API_SDM::qspi_erase_memory(uint32_t address, uint32_t size_kb)
{
    // Mended: the byte count is computed in 64 bits; a size past 4 GiB is refused.
    const uint64_t n_bytes = uint64_t{size_kb} * 1024;
    // Mended: an erase of no bytes was reported as a range past the flash space.
    if (n_bytes == 0) {
        ptcl_error_msg_impl(m_interp, "Nothing to erase: the erase size is 0 KB");
        return false;
    }
    if (uint64_t{address} + n_bytes > (uint64_t{1} << 32)) {
        // From 0xFFFF0000, 64 KB ends exactly at the limit and passes, while 65 KB is refused
        // here.
        ptcl_error_msg_impl(m_interp, "The erase range lies past the flash's 4 GB address space");
        return false;
    }
    return qspi_frame([&](PGMALGO_DO_SDM_UTIL& e) { return e.qspi_erase(address, uint32_t(n_bytes)); });
}

bool PGMTCL_DEVICE_API_SDM::qspi_verify_memory(uint32_t address, uint32_t n_words, const uint32_t* words)
{
    return qspi_frame([&](PGMALGO_DO_SDM_UTIL& e) { return e.qspi_verify(address, n_words, words); });
}

namespace {

std::string upper(std::string text)
{
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char can hold.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

// Fills in three entries from the low 24 bits of the ID: manufacturer, memory type and capacity,
// from high byte to low. Names come from the family database if it knows the full 32-bit ID,
// otherwise from the record list. The entries are written even when neither knows the flash, as
// bare hex codes, and the result tells whether it was found.
bool pgmtcl_describe_flash(uint32_t id, const GFPDB_MGR* family_flashes,
                           const std::vector<PGMDEV_FLASH_RECORD>& records, PGMTCL_QSPI_FLASH_INFO_MAP& info)
{
    bool found = false;
    std::string maker;
    std::string size;
    if (const GFPDB_FLASH* flash = family_flashes ? family_flashes->lookup_flash_by_id(id, 0xFFFFFFFFu) : nullptr) {
        found = true;
        maker = flash->get_property_text(7);
        size = flash->get_property_text(3);
    } else {
        MSG_ASSERT(!records.empty(), PGMTCL_MODULE, k_source);  // flash_count > 0
        for (const PGMDEV_FLASH_RECORD& r : records) {
            // Records not marked for SDM are passed over before the end test at the bottom of the
            // loop, so only a marked "NONE" record ends it.
            if (!r.sdm) continue;
            bool ok = false;
            const unsigned long bytes = PROG_COMMON::convert_string_to_dword("0x" + r.id_bytes, true, &ok);
            // The record's ID is hex text without a prefix, so "12AB34" matches 0x0012AB34.
            // Requiring six digits keeps a shorter text, which would read as having leading zeros,
            // from matching.
            if (ok && r.id_bytes.size() == 6 && bytes == (id & 0xFFFFFF)) {
                found = true;
                maker = r.device_name.find("VQ27R") != std::string::npos ? "Vesmark" : r.manufacturer;
                // The entry's size in bytes (its density is given in bits).
                const uint64_t flash_bytes = r.density_bits / 8;
                char text[32] = "";
                // A density of 2^30 bits is 0x8000000 bytes and gives "128 MB"; 2^33 bits give "1
                // GB". Below 128 MB the text stays empty and the capacity is shown as its code
                // alone.
                if (flash_bytes >= 0x40000000)
                    std::snprintf(text, sizeof text, "%d GB", int(flash_bytes >> 30));
                else if (flash_bytes >= 0x8000000)
                    std::snprintf(text, sizeof text, "%d MB", int(flash_bytes >> 20));
                size = text;
            }
            if (r.id_bytes == "NONE") break;
        }
    }
    char text[16];
    std::snprintf(text, sizeof text, "0x%02X", unsigned(id >> 16 & 0xFF));
    // The name in brackets is added only if there is one, giving for instance "0x12 (MAKER)" or
    // just "0x12".
    info[PGMTCL_QSPI_FLASH_INFO_MANUFACTURER_ID] = std::string(text) + (maker.empty() ? "" : " (" + upper(maker) + ")");
    std::snprintf(text, sizeof text, "0x%02X", unsigned(id >> 8 & 0xFF));
    info[PGMTCL_QSPI_FLASH_INFO_MEMORY_TYPE] = text;
    std::snprintf(text, sizeof text, "0x%02X", unsigned(id & 0xFF));
    info[PGMTCL_QSPI_FLASH_INFO_MEMORY_CAPACITY] = std::string(text) + (size.empty() ? "" : " (" + size + ")");
    return found;
}

namespace {

// The family flash database's flashes of the quad-SPI family (code 10).
const GFPDB_MGR* family_flashes()
{
    const GFPDB_MGR* manager = GFPDB_HELPER::get_flash_manager(10, true);
    MSG_ASSERT(manager != nullptr, PGMTCL_MODULE, k_source);  // mgr
    return manager;
}

}  // namespace

bool PGMTCL_DEVICE_API_SDM::qspi_read_flash_info(PGMTCL_QSPI_FLASH_INFO_MAP& info)
{
    // Both identification reads share one frame, so the flash is opened once even when the second
    // is needed.
    return qspi_frame([&](PGMALGO_DO_SDM_UTIL& e) {
        uint8_t* raw = nullptr;
        if (!e.qspi_read_register(0x9F, 4, &raw)) return false;
        std::unique_ptr<uint8_t[]> bytes(raw);
        // The first byte read becomes the lowest. The fourth lands in the top 8 bits, which only
        // the family database lookup compares.
        const uint32_t id = uint32_t(bytes[3]) << 24 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[1]) << 8 | bytes[0];
        if (pgmtcl_describe_flash(id, family_flashes(), PGMDEV_FLASH_MANAGER::records(), info)) return true;
        // Not known by its first answer: the flash's other identification.
        if (!e.qspi_read_register(0xAF, 3, &raw)) return false;
        // The reset frees the first answer and takes over the second.
        bytes.reset(raw);
        // This overwrites the entries of the first attempt. Its result is not checked, because the
        // hex codes are worth showing for an unknown flash too.
        pgmtcl_describe_flash(uint32_t(bytes[2]) << 16 | uint32_t(bytes[1]) << 8 | bytes[0], family_flashes(),
                              PGMDEV_FLASH_MANAGER::records(), info);
        return true;
    });
}

// ---- Remote-update structures ------------------------------------------------

uint64_t PGMTCL_RSU_CONFIG_POINTER_BLOCK::get_pointer(uint32_t index) const
{
    if (index >= m_pointers.size()) throw std::out_of_range("invalid vector subscript");
    return m_pointers[index];
}

const PGMTCL_RSU_SUB_PARTITION* PGMTCL_RSU_SUB_PARTITION_TABLE::get_partition(uint32_t index) const
{
    // The pointer refers into the table's own vector, so it holds only while the table exists and
    // no partition is added.
    if (index >= m_partitions.size()) throw std::out_of_range("invalid vector subscript");
    return &m_partitions[index];
}

// Zero means unset, and all ones is what erased flash reads as.
bool pgmtcl_rsu_address_valid(uint32_t address)
{
    return address != 0 && address != 0xFFFFFFFFu;
}

PGMTCL_RSU_LOCATOR pgmtcl_rsu_parse_locator(const uint32_t* words, uint32_t n_words)
{
    // Null or too few words give a default-constructed locator.
    PGMTCL_RSU_LOCATOR l;
    if (words == nullptr || n_words < PGMTCL_RSU_LOCATOR_WORDS) return l;
    // The offsets are in bytes and divided down to words: 0x30 is word 12 and 0x38 word 14, then
    // words 20 and 22 for the partition tables.
    l.cpb[0] = words[0x30 / 4];
    l.cpb[1] = words[0x38 / 4];
    l.spt[0] = words[0x50 / 4];
    l.spt[1] = words[0x58 / 4];
    return l;
}

// Returns a new block that the caller owns, or null if the magic number is wrong or the slots
// don't fit.
PGMTCL_RSU_CONFIG_POINTER_BLOCK* pgmtcl_rsu_parse_cpb(const uint32_t* words, uint32_t n_words)
{
    if (words == nullptr || n_words < 6 || words[0] != PGMTCL_RSU_CONFIG_POINTER_BLOCK::get_magic_num()) return nullptr;
    // The header gives the offset in bytes: 32 means word 8. With three slots of two words each,
    // the block must hold at least 14 words. Both values are 64-bit, so a huge slot count can't
    // wrap past the check.
    const uint64_t first = words[4] / 4;
    const uint64_t slots = words[5];
    // Mended: pointer slots past the words read make the block damaged.
    if (first + 2 * slots > n_words) return nullptr;
    auto block = std::make_unique<PGMTCL_RSU_CONFIG_POINTER_BLOCK>();
    block->set_header_size(words[1]);
    block->set_block_size(words[2]);
    block->set_offset_to_pointers(words[4]);
    block->set_total_pointer_slots(words[5]);
    for (uint64_t i = 0; i < slots; ++i) {
        const uint64_t pointer = uint64_t(words[first + 2 * i + 1]) << 32 | words[first + 2 * i];
        // Erased slots, all ones, are left out. An index into the pointers is thus not a slot
        // number: with slot 1 of three erased, pointer 1 comes from slot 2.
        if (pointer != ~uint64_t{0}) block->add_pointer(pointer);
    }
    return block.release();
}

// Returns a new table that the caller owns, or null. The header and each entry take 8 words, so a
// table of two entries needs 24.
PGMTCL_RSU_SUB_PARTITION_TABLE* pgmtcl_rsu_parse_spt(const uint32_t* words, uint32_t n_words)
{
    if (words == nullptr || n_words < 8 || words[0] != PGMTCL_RSU_SUB_PARTITION_TABLE::get_magic_num()) return nullptr;
    const uint64_t count = words[2];
    // Mended: more entries than the words read hold make the table damaged.
    if (8 + 8 * count > n_words) return nullptr;
    auto table = std::make_unique<PGMTCL_RSU_SUB_PARTITION_TABLE>();
    table->set_version(words[1]);
    table->set_checksum(words[3]);
    for (uint64_t i = 0; i < count; ++i) {
        const uint32_t* e = words + 8 + 8 * i;
        char name[16];
        // The name fills the entry's first four words, lowest byte first.
        for (int b = 0; b < 16; ++b) name[b] = static_cast<char>(e[b / 4] >> (8 * (b % 4)));
        const void* nul = std::memchr(name, '\0', sizeof name);
        // One damaged name rejects the whole table; the unique_ptr frees the entries gathered so
        // far.
        if (nul == nullptr) return nullptr;  // a name without NUL: damaged
        PGMTCL_RSU_SUB_PARTITION p;
        p.name.assign(name, static_cast<const char*>(nul) - name);
        // The low word comes first, so words 4 and 5 holding 0x100000 and 0 give an offset of
        // 0x100000.
        p.offset = uint64_t(e[5]) << 32 | e[4];
        p.length = e[6];
        p.flags = e[7];
        table->add_partition(std::move(p));
    }
    return table.release();
}

// Reads the locator, then the chosen copy, within a single frame. Use the block only when this
// returns true, since it may be filled even though the close then failed.
bool PGMTCL_DEVICE_API_SDM::read_rsu_block(bool first_copy, bool cpb, std::unique_ptr<uint32_t[]>& block)
{
    auto missing = [&] {
        pgmtcl_report_message(cpb ? pgmtcl_msg_rsu_config_pointer_block_missing()
                                  : pgmtcl_msg_rsu_sub_partition_table_missing(),
                              m_interp);
    };
    const char* what = cpb ? "CMF Pointer Block" : "Sub-Partition Table";
    return qspi_frame([&](PGMALGO_DO_SDM_UTIL& e) {
        msg_local_vdebug(PGMTCL_MODULE, 2, "Read %s addresses from offset 0x%08x", what, PGMTCL_RSU_LOCATOR_ADDRESS);
        uint32_t* raw = nullptr;
        if (!e.qspi_read(PGMTCL_RSU_LOCATOR_ADDRESS, PGMTCL_RSU_LOCATOR_WORDS, &raw)) {
            missing();
            return false;
        }
        std::unique_ptr<uint32_t[]> locator_words(raw);
        const PGMTCL_RSU_LOCATOR locator = pgmtcl_rsu_parse_locator(raw, PGMTCL_RSU_LOCATOR_WORDS);
        const uint32_t* addresses = cpb ? locator.cpb : locator.spt;
        msg_local_vdebug(PGMTCL_MODULE, 2, "%s0 address = 0x%08x", what, addresses[0]);
        msg_local_vdebug(PGMTCL_MODULE, 2, "%s1 address = 0x%08x", what, addresses[1]);
        // Both addresses must be usable although only one copy is read; a locator with one of them
        // unset counts as missing.
        if (!pgmtcl_rsu_address_valid(addresses[0]) || !pgmtcl_rsu_address_valid(addresses[1])) {
            missing();
            return false;
        }
        const uint32_t address = addresses[first_copy ? 0 : 1];
        msg_local_vdebug(PGMTCL_MODULE, 2, "Read %s%d content at address 0x%08x", what, first_copy ? 0 : 1, address);
        if (!e.qspi_read(address, PGMTCL_RSU_BLOCK_WORDS, &raw)) return false;
        block.reset(raw);
        return true;
    });
}

// The caller owns the result. A block that was read but can't be parsed gets the same message as
// one that is missing.
PGMTCL_RSU_CONFIG_POINTER_BLOCK* PGMTCL_DEVICE_API_SDM::rsu_get_configuration_pointer_block(bool first_copy)
{
    std::unique_ptr<uint32_t[]> words;
    if (!read_rsu_block(first_copy, true, words)) return nullptr;
    PGMTCL_RSU_CONFIG_POINTER_BLOCK* block = pgmtcl_rsu_parse_cpb(words.get(), PGMTCL_RSU_BLOCK_WORDS);
    if (block == nullptr) pgmtcl_report_message(pgmtcl_msg_rsu_config_pointer_block_missing(), m_interp);
    return block;
}

// Works like the pointer block getter, with the locator's other address pair and the partition
// table parser.
PGMTCL_RSU_SUB_PARTITION_TABLE* PGMTCL_DEVICE_API_SDM::rsu_get_sub_partition_table(bool first_copy)
{
    std::unique_ptr<uint32_t[]> words;
    if (!read_rsu_block(first_copy, false, words)) return nullptr;
    PGMTCL_RSU_SUB_PARTITION_TABLE* table = pgmtcl_rsu_parse_spt(words.get(), PGMTCL_RSU_BLOCK_WORDS);
    if (table == nullptr) pgmtcl_report_message(pgmtcl_msg_rsu_sub_partition_table_missing(), m_interp);
    return table;
}

// ---- Remote system update ----------------------------------------------------

bool PGMTCL_DEVICE_API_SDM::rsu_get_status(std::map<uint32_t, std::string>& status)
{
    PGMALGO_DO_SDM_UTIL* engine = engine_of(m_programmer);
    if (engine == nullptr) return false;
    PGMALGO_DO_SDM_UTIL::RSU_STATUS record;
    if (!engine->rsu_get_status(record)) {
        report_pending();
        return false;
    }
    // The second flag tells whether the longer report is there: keys 0 to 13 are set then,
    // otherwise 0 to 5. Other keys already in the map stay as they were, so pass an empty one.
    const uint32_t keys = record.flags[1] != 0 ? 14 : 6;
    for (uint32_t i = 0; i < keys; ++i) status[i] = record.texts[i];
    return true;
}

// The value goes to the engine unchanged and without a range check here.
bool PGMTCL_DEVICE_API_SDM::rsu_image_update(uint64_t value)
{
    PGMALGO_DO_SDM_UTIL* engine = engine_of(m_programmer);
    if (engine == nullptr) return false;
    if (engine->rsu_image_update(value)) return true;
    report_pending();
    return false;
}

bool PGMTCL_DEVICE_API_SDM::rsu_reset_retry_counter()
{
    PGMALGO_DO_SDM_UTIL* engine = engine_of(m_programmer);
    if (engine == nullptr) return false;
    // The retry reset and the log clean below use the same engine call and differ only in which of
    // the first two flags is set.
    if (engine->rsu_stage_notify(true, false, false, 0)) return true;
    report_pending();
    return false;
}

bool PGMTCL_DEVICE_API_SDM::rsu_clean_log()
{
    PGMALGO_DO_SDM_UTIL* engine = engine_of(m_programmer);
    if (engine == nullptr) return false;
    if (engine->rsu_stage_notify(false, true, false, 0)) return true;
    report_pending();
    return false;
}
