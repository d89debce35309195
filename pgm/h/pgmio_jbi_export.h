// The byte-code (JBC) container: accessors of its notes, actions, data
// symbols and CRC, its compressed-array expander, the byte-code input
// loading, and the small text and number routines the byte-code player uses.
//
// Container: big-endian header words; first word "JAM" + 0x00 (format 1)
// or "JAM" + 0x01 (format 2). Every offset, count and string is checked
// against the image length before use; an image that points outside itself
// gives result code 2 (or stops an expansion), never a read outside it.
//
// Result codes: 0 success, 1 no memory, 2 bad image, 4 note not found,
// 5 action or symbol not found, 9 CRC mismatch.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class PGMIO_BITFIELD;

// Position of the bit reader of jbi_read_packed: kept by the caller, so
// that images can be read one after the other or at the same time.
struct PGMIO_JBI_BIT_READER {
    std::uint32_t byte_index = 0;
    std::uint32_t bits_left = 8;
};

class PGMIO_JBI_JTAG {
public:
    // Note by key (null cursor: first match, ASCII case ignored) or by index
    // (*cursor, advanced). Copies are cut to max_length bytes including the
    // terminator and always terminated.
    static int jbi_get_note(const std::uint8_t* image, std::uint32_t size, std::uint32_t* cursor, char* key,
                            char* value, int max_length);
    // Format 2 only: null cursor tests that the action exists; with a
    // cursor copies the name of action *cursor and advances it.
    int jbi_get_action(const std::uint8_t* image, std::uint32_t size, std::uint32_t* cursor, char* name,
                       int max_length) const;
    // First data symbol of that name (ASCII case ignored). *values: with a
    // non-null pointer_mode a pointer into the image (nothing allocated);
    // otherwise a new[] array of 32-bit words that the caller delete[]s.
    int jbi_get_data(const std::uint8_t* image, std::uint32_t size, const char* pointer_mode, int unused_length,
                     const char* name, int* is_integer, std::uint32_t* out_size, std::uint32_t** values) const;
    // Procedure lookup is not offered: always 5.
    int jbi_get_procedure(const std::uint8_t* image, std::uint32_t size, std::uint32_t* cursor, char* name,
                          char* buffer, int max_length) const;
    // 0 when the stored CRC equals the CRC-16/X-25 of the bytes before it, 9
    // when not, 2 for a bad image (no outputs then).
    int jbi_check_crc(const std::uint8_t* image, std::uint32_t size, std::uint16_t* stored,
                      std::uint16_t* computed) const;
    // Null data resets the reader and gives 0xFFFF; otherwise the next n
    // (1..16) bits, least significant first; 0xFFFF at the end of the data.
    static std::uint32_t jbi_read_packed(PGMIO_JBI_BIT_READER* reader, const std::uint8_t* data, std::uint32_t size,
                                         int n);
    // Expands one compressed stream into out (capacity bytes, zero-filled
    // first); the expanded byte count, or 0xFFFFFFFF when it exceeds the
    // capacity. A damaged stream (back reference of 0 or before the start)
    // stops the expansion early.
    static std::uint32_t jbi_uncompress(const std::uint8_t* in, std::uint32_t in_length, std::uint8_t* out,
                                        std::uint32_t capacity, int version);
    static std::uint32_t jbi_bits_required(std::uint16_t value);
};

std::uint32_t jbi_get_dword(const std::uint8_t* p);
void jbi_make_dword(std::uint8_t* p, std::uint32_t value);
std::uint32_t jbi_atol(const char* text);
void jbi_ltoa(char* buffer, std::int32_t value);
int jbi_stricmp(const char* a, const char* b);
std::uint32_t jbi_strlen(const char* text);
void jbi_strncpy(char* destination, const char* source, std::uint32_t n);
char jbi_toupper(char c);

// Byte-code input loading: a .jbc file becomes a programming image whose
// byte-code buffer holds the file, with what the notes and data symbols say
// (device name, user code, checksum, TCK frequency, key, fuse, IV and ICB
// data) and the byte-code device-type word:
//   0x01 one device, 0x04 program, 0x08 configure, 0x10 generic (with 0x04),
//   0x20 key program, 0x40 key configure, 0x80 key secure.
class PGMIO_JBI_DATA {
public:
    PGMIO_JBI_DATA();
    PGMIO_JBI_DATA(const PGMIO_JBI_DATA& other);
    PGMIO_JBI_DATA& operator=(const PGMIO_JBI_DATA& other);
    ~PGMIO_JBI_DATA();

    // Reads the file into a new programming image (handed out only when the
    // file was read whole and checked) and checks it.
    bool load_jam_file(std::string path, std::int64_t* file_time, PGMIO_BITFIELD** image);
    bool check_jam_file(std::string path, PGMIO_BITFIELD* image);
    // The device name for the device-index lookup ("MULTIPLE" for several).
    bool precheck_jam_file(std::string* device_name) const;
    std::string get_device_name() const { return m_device_name; }
    bool is_checksum_action() const { return m_checksum_action; }
    std::uint32_t get_device_type() const { return m_device_type; }
    std::uint32_t get_checksum() const { return m_checksum; }
    // The "DEVICE" note of an image of size bytes.
    static bool get_device_list(const char* image, std::uint32_t size, std::string* text);

private:
    std::unique_ptr<PGMIO_JBI_JTAG> m_jtag;
    const char* m_image = nullptr;  // the image's byte-code buffer, not owned
    std::int32_t m_image_size = 0;
    std::string m_file_path;
    std::uint32_t m_checksum = 0;
    bool m_loaded = false;
    std::uint32_t m_device_type = 0;
    std::string m_device_name;
    bool m_checksum_action = false;
};
