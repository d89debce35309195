// User-defined parallel flash parts (PGM_USER_FLASH), kept in the user's
// registry store below the JTAG server's key: one subkey "FlashPart-%X" of
// the part key per part, holding nine string values with the numbers in
// decimal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

class REG_KEY;

// One user-defined parallel flash part.
struct FLASH_DEVICE {
    std::uint32_t device_id = 0;  // only its low 8 bits enter the part key
    std::string name;
    std::uint32_t manufacturer_id = 0;
    std::uint32_t extended_id = 0;
    bool uses_orvix_command_set = false;
    std::uint32_t typ_word_program_time = 0;
    std::uint32_t max_word_program_time = 0;
    std::uint32_t typ_buffer_program_time = 0;
    std::uint32_t max_buffer_program_time = 0;
};

class PGM_USER_FLASH {
public:
    PGM_USER_FLASH() = default;
    PGM_USER_FLASH(const PGM_USER_FLASH&) = default;
    PGM_USER_FLASH(PGM_USER_FLASH&&) noexcept = default;
    PGM_USER_FLASH& operator=(const PGM_USER_FLASH&) = default;
    PGM_USER_FLASH& operator=(PGM_USER_FLASH&&) noexcept = default;
    ~PGM_USER_FLASH() = default;

    // Writes the part's nine values below its subkey; true when all were
    // written. A null part writes nothing.
    bool add_user_defined_flash(const FLASH_DEVICE* part);
    // Appends every stored part that reads back completely.
    void get_user_defined_flash(std::vector<FLASH_DEVICE>& parts);
    // Reads the part of one subkey, value by value; the first missing,
    // too long or malformed value ends the reading with false and leaves
    // the fields read before it set.
    bool load_flash_data(FLASH_DEVICE* part, const char* subkey);
    bool remove_user_defined_flash(unsigned manufacturer_id, unsigned device_id, unsigned extended_id);

    // manufacturer id x 2^24 + (device id & 0xFF) x 2^16
    //   + ((extended id >> 16) & 0xFF) x 2^8 + (extended id & 0xFF)
    static std::uint32_t get_part_key(unsigned manufacturer_id, unsigned device_id, unsigned extended_id);
    // "FlashPart-" and the part key in upper-case hexadecimal.
    static std::string get_part_subkey(unsigned manufacturer_id, unsigned device_id, unsigned extended_id);

private:
    // The JTAG server's key, opened with the given rights (write access
    // creates it when missing).
    static bool open_key(unsigned access, REG_KEY& key);
    // Name of the root key's subkey *index; advances *index on success.
    bool enumerate(unsigned long* index, std::string& name);
    // The text of a string value at "subkey\value" (or "value" in the root
    // key); absent on any failure or for a value of another type.
    std::optional<std::string> get_registry_value(const char* path);
    // Copies that text into buffer when it fits with its terminating zero.
    bool get_value(const char* path, char* buffer, std::size_t size);
    // Writes a string value, or deletes it when text is null.
    bool set_value(const char* path, const char* text);
    bool delete_key(const char* subkey);
};
