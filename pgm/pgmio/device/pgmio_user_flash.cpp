// User-defined parallel flash parts in the user's registry store.
#include "pgmio_user_flash_export.h"

#include "jtag_link.h"
#include "sys_registry.h"

#include <charconv>
#include <cstdio>
#include <cstring>

namespace {

// Limits of the stored texts: a subkey name, a value as read, and the texts
// that make a part.
constexpr std::size_t MAX_SUBKEY = 64;
// The limit counts characters without the terminator: a stored text of 1024 or more is treated as
// no value, so the longest one accepted has 1023.
constexpr std::size_t MAX_VALUE_TEXT = 1024;
// This size includes the terminating null, so a name has at most 31 characters.
// add_user_defined_flash and load_flash_data share it; lowering it would make longer names already
// stored unreadable.
constexpr std::size_t NAME_SIZE = 32;
// The longest text decimal() gives is "-2147483648", 11 characters plus the null, so a number
// written here fits when read back.
constexpr std::size_t NUMBER_SIZE = 16;
// The longest subkey name get_part_subkey makes is "FlashPart-" and 8 hexadecimal digits, 18
// characters.
constexpr std::size_t ENUM_NAME_SIZE = 32;

const char PART_PREFIX[] = "FlashPart";

// Splits "subkey\value" at the last backslash; no backslash: a value of the
// root key. False when the subkey is too long.
bool split_path(const char* path, std::string& subkey, std::string& value)
{
    if (path == nullptr) return false;
    std::string text = path;
    // For "FlashPart-17E2201\Name" the subkey is "FlashPart-17E2201" and the value is "Name".
    std::size_t pos = text.rfind('\\');
    if (pos == std::string::npos) {
        subkey.clear();
        value = text;
    } else {
        subkey = text.substr(0, pos);
        value = text.substr(pos + 1);
    }
    return subkey.size() < MAX_SUBKEY;
}

// A number as written by add_user_defined_flash ("%d" of the 32-bit field);
// unsigned texts up to 2^32 - 1 are taken too.
bool parse_number(const char* text, std::uint32_t& value)
{
    const char* end = text + std::strlen(text);
    const char* p = text;
    bool negative = false;
    // std::from_chars takes no sign for an unsigned type, so one sign is consumed here. A second
    // one, as in "--5", then fails the parse.
    if (p < end && (*p == '-' || *p == '+')) negative = *p++ == '-';
    std::uint64_t magnitude = 0;
    auto [ptr, ec] = std::from_chars(p, end, magnitude, 10);
    // Empty text, a number beyond 64 bits and trailing characters such as "12x" end here, with
    // value left unchanged.
    if (ec != std::errc() || ptr != end) return false;
    if (negative) {
        // The lowest number taken is -2^31. The subtraction forms the two's complement: "-1" gives
        // 0xFFFFFFFF, and "-0" gives 2^32, which the cast turns into 0.
        if (magnitude > 0x80000000ull) return false;
        value = static_cast<std::uint32_t>(0x100000000ull - magnitude);
        return true;
    }
    if (magnitude > 0xFFFFFFFFull) return false;
    value = static_cast<std::uint32_t>(magnitude);
    return true;
}

// parse_number undoes this: 0xFFFFFFFF is stored as "-1" and read back as 0xFFFFFFFF.
std::string decimal(std::uint32_t value)
{
    // "%d" of the field, as the stored format has it.
    return std::to_string(static_cast<std::int32_t>(value));
}

}  // namespace

// Packs one byte each of the manufacturer and device ids and two of the extended id (bits 16-23
// and 0-7). Ids 0x01, 0x227E and 0x00220001 give 0x017E2201. Parts that differ only in the dropped
// bits share a key, and so a subkey.
std::uint32_t PGM_USER_FLASH::get_part_key(unsigned manufacturer_id, unsigned device_id, unsigned extended_id)
{
    return (static_cast<std::uint32_t>(manufacturer_id) << 24) + ((device_id & 0xFFu) << 16) +
           (((extended_id >> 16) & 0xFFu) << 8) + (extended_id & 0xFFu);
}

// %X writes no leading zeros, so key 0x017E2201 becomes "FlashPart-17E2201". Adding and removing a
// part must both build the name here, or a removal would miss the stored key.
std::string PGM_USER_FLASH::get_part_subkey(unsigned manufacturer_id, unsigned device_id, unsigned extended_id)
{
    char text[32];
    std::snprintf(text, sizeof text, "%s-%X", PART_PREFIX,
                  static_cast<unsigned>(get_part_key(manufacturer_id, device_id, extended_id)));
    return text;
}

// Write access creates the root key when it is absent; read access only opens it, so a lookup
// leaves no empty key behind.
bool PGM_USER_FLASH::open_key(unsigned access, REG_KEY& key)
{
    std::shared_ptr<REG_STORE> store = REG_STORE::user_store();
    if (!store) return false;
    REG_STATUS status = (access & REG_ACCESS_WRITE) ? REG_KEY::create(store, PJI_SERVER_REGISTRY_KEY, access, key)
                                                    : REG_KEY::open(store, PJI_SERVER_REGISTRY_KEY, access, key);
    return status == REG_STATUS::OK;
}

// The index moves on only after a name was read, so the caller can repeat the call until it
// returns false, at the end of the subkeys or on a failure.
bool PGM_USER_FLASH::enumerate(unsigned long* index, std::string& name)
{
    REG_KEY root;
    if (index == nullptr || !open_key(REG_ACCESS_READ, root)) return false;
    if (root.enum_subkey(*index, name) != REG_STATUS::OK) return false;
    ++*index;
    return true;
}

std::optional<std::string> PGM_USER_FLASH::get_registry_value(const char* path)
{
    std::string subkey, value;
    if (!split_path(path, subkey, value)) return std::nullopt;
    REG_KEY root, key;
    if (!open_key(REG_ACCESS_READ, root)) return std::nullopt;
    if (root.open_subkey(subkey, REG_ACCESS_READ, key) != REG_STATUS::OK) return std::nullopt;
    std::optional<std::string> text = key.get_string(value);
    if (!text || text->size() >= MAX_VALUE_TEXT) return std::nullopt;
    return text;
}

// A text that does not fit with its null is refused, not truncated, and the buffer then keeps its
// old content.
bool PGM_USER_FLASH::get_value(const char* path, char* buffer, std::size_t size)
{
    if (buffer == nullptr) return false;
    std::optional<std::string> text = get_registry_value(path);
    if (!text || text->size() >= size) return false;
    std::memcpy(buffer, text->c_str(), text->size() + 1);
    return true;
}

// A null text deletes the value instead of writing it. The subkey is created on the way in either
// case.
bool PGM_USER_FLASH::set_value(const char* path, const char* text)
{
    std::string subkey, value;
    if (!split_path(path, subkey, value)) return false;
    REG_KEY root, key;
    if (!open_key(REG_ACCESS_WRITE, root) || root.create_subkey(subkey, REG_ACCESS_WRITE, key) != REG_STATUS::OK)
        return false;
    REG_STATUS status = text ? key.set_string(value, text) : key.delete_value(value);
    return status == REG_STATUS::OK;
}

bool PGM_USER_FLASH::delete_key(const char* subkey)
{
    REG_KEY root;
    return subkey != nullptr && open_key(REG_ACCESS_WRITE, root) && root.delete_subkey(subkey) == REG_STATUS::OK;
}

bool PGM_USER_FLASH::add_user_defined_flash(const FLASH_DEVICE* part)
{
    // A name that load_flash_data could not read back is not written at all.
    if (part == nullptr || part->name.size() >= NAME_SIZE) return false;
    // The trailing backslash lets split_path separate the part's subkey from the value name
    // appended to it.
    const std::string subkey = get_part_subkey(part->manufacturer_id, part->device_id, part->extended_id) + "\\";
    const std::pair<const char*, std::string> values[] = {
        {"Name", part->name},
        {"Manufacid", decimal(part->manufacturer_id)},
        {"Devid", decimal(part->device_id)},
        {"Extid", decimal(part->extended_id)},
        {"Useorvix", part->uses_orvix_command_set ? "1" : "0"},
        {"Typwordptime", decimal(part->typ_word_program_time)},
        {"Maxwordptime", decimal(part->max_word_program_time)},
        {"Typbuffptime", decimal(part->typ_buffer_program_time)},
        {"Maxbuffptime", decimal(part->max_buffer_program_time)},
    };
    // set_value stands before "&& ok", so the remaining values are still written after one fails.
    // The result is true only when all nine succeeded, and a failure leaves a partly written key.
    bool ok = true;
    for (const auto& [name, text] : values) ok = set_value((subkey + name).c_str(), text.c_str()) && ok;
    return ok;
}

// Needs the name and all eight numbers; one missing, too long or malformed value gives false. The
// part may be partly filled by then, so a caller must discard it.
bool PGM_USER_FLASH::load_flash_data(FLASH_DEVICE* part, const char* subkey)
{
    if (part == nullptr || subkey == nullptr) return false;
    const std::string base = std::string(subkey) + "\\";
    char text[NAME_SIZE];
    if (!get_value((base + "Name").c_str(), text, NAME_SIZE)) return false;
    part->name = text;

    // Runs parallel to names below: entry i is the field that names[i] fills, so both lists must
    // change together, along with the loop's 8.
    std::uint32_t FLASH_DEVICE::*const numbers[] = {
        &FLASH_DEVICE::manufacturer_id,
        &FLASH_DEVICE::device_id,
        &FLASH_DEVICE::extended_id,
        nullptr,  // Useorvix, a flag
        &FLASH_DEVICE::typ_word_program_time,
        &FLASH_DEVICE::max_word_program_time,
        &FLASH_DEVICE::typ_buffer_program_time,
        &FLASH_DEVICE::max_buffer_program_time,
    };
    const char* const names[] = {"Manufacid",    "Devid",        "Extid",        "Useorvix",
                                 "Typwordptime", "Maxwordptime", "Typbuffptime", "Maxbuffptime"};
    for (std::size_t i = 0; i < 8; ++i) {
        char number[NUMBER_SIZE];
        std::uint32_t value = 0;
        if (!get_value((base + names[i]).c_str(), number, NUMBER_SIZE) || !parse_number(number, value)) return false;
        if (numbers[i])
            part->*numbers[i] = value;
        else
            part->uses_orvix_command_set = value != 0;
    }
    return true;
}

void PGM_USER_FLASH::get_user_defined_flash(std::vector<FLASH_DEVICE>& parts)
{
    std::string name;
    // enumerate advances the index itself, so a skipped key cannot hold up the loop. Parts are
    // appended to what the vector already has, and a key that does not load is passed over without
    // a message.
    for (unsigned long index = 0; enumerate(&index, name);) {
        // No part key makes a subkey name this long; such keys are not ours.
        if (name.size() >= ENUM_NAME_SIZE || name.compare(0, sizeof PART_PREFIX - 1, PART_PREFIX) != 0) continue;
        FLASH_DEVICE part;
        if (load_flash_data(&part, name.c_str())) parts.push_back(std::move(part));
    }
}

// Only the id bits that get_part_key keeps choose the key to delete.
bool PGM_USER_FLASH::remove_user_defined_flash(unsigned manufacturer_id, unsigned device_id, unsigned extended_id)
{
    return delete_key(get_part_subkey(manufacturer_id, device_id, extended_id).c_str());
}
