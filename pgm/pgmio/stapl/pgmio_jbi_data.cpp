// Byte-code input loading: the file into a programming image, then what its
// notes and data symbols say about the device and the actions it offers.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <vector>

#include "core_fileio.h"
#include "core_general.h"
#include "core_messages.h"
#include "core_settings.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_export.h"
#include "pgmio_device_file_reader_export.h"
#include "pgmio_jbi_export.h"
#include "pgmio_jtag_info_export.h"
#include "pgmio_msg.h"
#include "pgmio_support.h"
#include "prog_common.h"

namespace {

const char* const SOURCE_JBI_DATA = "pgm/pgmio/pgmio_jbi_data";
constexpr int NOTE_BUFFER = 10240;
constexpr int FREQUENCY_BUFFER = 1024;

// What one data symbol holds.
struct SymbolValue {
    bool found = false;
    bool integer = false;
    std::uint32_t size = 0;
    std::vector<std::uint32_t> words;
};

class Reader {
public:
    Reader(const PGMIO_JBI_JTAG& jtag, const char* image, std::int32_t size)
        : m_jtag(jtag), m_image(reinterpret_cast<const std::uint8_t*>(image)), m_size(std::uint32_t(size))
    {}

    std::optional<std::string> note(const char* key, int buffer = NOTE_BUFFER) const
    {
        std::vector<char> value(std::size_t(buffer), '\0');
        if (PGMIO_JBI_JTAG::jbi_get_note(m_image, m_size, nullptr, const_cast<char*>(key), value.data(), buffer) != 0)
            return std::nullopt;
        return std::string(value.data());
    }
    bool action(const char* name) const
    {
        return m_jtag.jbi_get_action(m_image, m_size, nullptr, const_cast<char*>(name), 0) == 0;
    }
    SymbolValue symbol(const char* name) const
    {
        SymbolValue v;
        std::uint32_t* values = nullptr;
        int integer = 0;
        if (m_jtag.jbi_get_data(m_image, m_size, nullptr, 0, name, &integer, &v.size, &values) != 0) return v;
        std::unique_ptr<std::uint32_t[]> owned(values);
        v.found = true;
        v.integer = integer != 0;
        const std::uint64_t words = v.integer ? std::max<std::uint64_t>(v.size, 1)
                                              : std::max<std::uint64_t>((std::uint64_t(v.size) + 31) / 32, 1);
        // A scalar gives one word whatever its size says.
        const bool array = !(v.size <= 1);
        v.words.assign(owned.get(), owned.get() + (array ? words : 1));
        return v;
    }
    // A Boolean array of more than one bit.
    bool boolean_array(const char* name) const
    {
        const SymbolValue v = symbol(name);
        return v.found && !v.integer && v.size > 1;
    }

private:
    const PGMIO_JBI_JTAG& m_jtag;
    const std::uint8_t* m_image;
    std::uint32_t m_size;
};

// The bits of a Boolean array packed into bytes: array bit i in byte i/8.
std::uint8_t* pack(const SymbolValue& v)
{
    const std::size_t bytes = (std::size_t(v.size) + 7) / 8;
    auto* out = new (std::nothrow) std::uint8_t[std::max<std::size_t>(bytes, 1)]();
    if (out == nullptr) return nullptr;
    for (std::size_t i = 0; i < bytes && i / 4 < v.words.size(); ++i)
        out[i] = std::uint8_t(v.words[i / 4] >> (8 * (i % 4)));
    return out;
}

// After the first letter or digit, a blank, "," or ";" followed later by a
// letter or digit means several devices.
bool names_several_devices(const std::string& text)
{
    bool started = false, separated = false;
    for (char c : text) {
        const bool alnum = std::isalnum(static_cast<unsigned char>(c)) != 0;
        if (alnum && separated) return true;
        if (alnum)
            started = true;
        else if (started && (c == ' ' || c == ',' || c == ';'))
            separated = true;
    }
    return false;
}

bool engineering_sample_name(const std::string& name)
{
    if (name.size() < 2) return false;
    if (std::toupper(static_cast<unsigned char>(name[name.size() - 2])) == 'E') return false;
    if (std::toupper(static_cast<unsigned char>(name.back())) == 'S') return false;
    return pgmio_upper(name) != "5T1270Z";
}

// "A99" present, A12 = 34 and A13 without bit 0x1000.
bool engineering_sample_data(const Reader& r)
{
    if (!r.boolean_array("A99")) return false;
    const SymbolValue a12 = r.symbol("A12"), a13 = r.symbol("A13");
    return a12.found && a12.integer && a12.size == 1 && a12.words[0] == 34 && a13.found && a13.integer &&
           a13.size == 1 && (a13.words[0] & 0x1000) == 0;
}

bool hex_value(const std::string& text, std::uint32_t* value)
{
    unsigned v = 0;
    if (std::sscanf(text.c_str(), "%x", &v) != 1) return false;
    *value = v;
    return true;
}

// The first word of byte code, big-endian: "JAM" and the format (0 or 1).
constexpr std::uint32_t BYTE_CODE_MAGIC_1 = 0x4A414D00;
constexpr std::uint32_t BYTE_CODE_MAGIC_2 = 0x4A414D01;

// The header of format 1 is 52 bytes, of format 2 68 bytes.
constexpr std::size_t BYTE_CODE_HEADER_MAX = 68;

// The bytes of a byte-code file its header declares: up to the end of its
// two CRC bytes; 0 when the header is not byte code, is cut short, or names
// a table past the file_size bytes of the file.
std::uint64_t declared_byte_code_size(const unsigned char* header, std::uint64_t length, std::uint64_t file_size)
{
    const auto be32 = [&](std::size_t at) {
        return std::uint32_t(header[at]) << 24 | std::uint32_t(header[at + 1]) << 16 |
               std::uint32_t(header[at + 2]) << 8 | header[at + 3];
    };
    if (length < 4) return 0;
    const std::uint32_t magic = be32(0);
    if (magic != BYTE_CODE_MAGIC_1 && magic != BYTE_CODE_MAGIC_2) return 0;
    const std::size_t header_size = magic == BYTE_CODE_MAGIC_1 ? 52 : 68;
    // The table offsets follow the magic; the last one is the CRC's.
    const std::size_t crc_word = magic == BYTE_CODE_MAGIC_1 ? 32 : 40;
    if (length < header_size || file_size < header_size) return 0;
    for (std::size_t at = 4; at <= crc_word; at += 4)
        if (be32(at) > file_size) return 0;
    const std::uint64_t end = std::uint64_t(be32(crc_word)) + 2;
    if (end < header_size || end > file_size) return 0;
    return end;
}

void refuse_malformed(const std::string& path, const char* reason)
{
    pgmio_post(pgmio_msg_corrupted_file(path, "corrupted", reason));
}

}  // namespace

PGMIO_JBI_DATA::PGMIO_JBI_DATA() : m_jtag(std::make_unique<PGMIO_JBI_JTAG>()) {}

// Each object owns its own accessor object (it has no state).
PGMIO_JBI_DATA::PGMIO_JBI_DATA(const PGMIO_JBI_DATA& other)
    : m_jtag(std::make_unique<PGMIO_JBI_JTAG>()),
      m_image(other.m_image),
      m_image_size(other.m_image_size),
      m_file_path(other.m_file_path),
      m_checksum(other.m_checksum),
      m_loaded(other.m_loaded),
      m_device_type(other.m_device_type),
      m_device_name(other.m_device_name),
      m_checksum_action(other.m_checksum_action)
{}

PGMIO_JBI_DATA& PGMIO_JBI_DATA::operator=(const PGMIO_JBI_DATA& other)
{
    if (this != &other) {
        m_image = other.m_image;
        m_image_size = other.m_image_size;
        m_file_path = other.m_file_path;
        m_checksum = other.m_checksum;
        m_loaded = other.m_loaded;
        m_device_type = other.m_device_type;
        m_device_name = other.m_device_name;
        m_checksum_action = other.m_checksum_action;
    }
    return *this;
}

PGMIO_JBI_DATA::~PGMIO_JBI_DATA() = default;

bool PGMIO_JBI_DATA::load_jam_file(std::string path, std::int64_t* file_time, PGMIO_BITFIELD** image)
{
    if (image != nullptr) *image = nullptr;
    m_image = nullptr;
    m_image_size = 0;
    m_device_type = 0;
    m_loaded = false;
    m_checksum = 0;
    FIO_STAT info{};
    if (!FIO_FILE_SYSTEM::status(path, &info) || !S_ISREG(info.st_mode) || info.st_size <= 0) {
        pgmio_post(pgmio_msg_file_io_error(path));
        return false;
    }
    // Refused by its size before it is read (the limit is below the 2 GB
    // the image's 32-bit size can hold).
    if (pgmio_refuse_oversized_file(path, std::uint64_t(info.st_size), "byte-code")) return false;
    // Mended: a file of zeros was read whole (and its image allocated)
    // before its header was looked at; the header is checked first, and
    // only the bytes it declares (up to its CRC) are read.
    std::uint64_t size = 0;
    {
        std::ifstream head(path, std::ios::binary);
        unsigned char header[BYTE_CODE_HEADER_MAX] = {};
        head.read(reinterpret_cast<char*>(header), sizeof header);
        // Refused as a damaged file is, by the caller's one message.
        size = declared_byte_code_size(header, std::uint64_t(head.gcount()), std::uint64_t(info.st_size));
        if (size == 0) return false;
    }
    auto bitfield = std::make_unique<PGMIO_BITFIELD>("JAM", size * 8);
    char* buffer = bitfield->get_jam_buffer();
    std::ifstream in(path, std::ios::binary);
    if (buffer == nullptr || !in) {
        pgmio_post(pgmio_msg_file_io_error(path));
        return false;
    }
    in.read(buffer, std::streamsize(size));
    // The file is taken only when all of its bytes were read.
    if (std::uint64_t(in.gcount()) != size) {
        pgmio_post(pgmio_msg_file_io_error(path));
        return false;
    }
    m_image = buffer;
    m_image_size = std::int32_t(size);
    const std::size_t dot = path.find_last_of('.');
    const std::size_t slash = path.find_last_of('/');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
        const std::string extension = pgmio_lower(path.substr(dot, 5));
        if (extension == pgmio_lower(fio_get_extension_string(FIO_JBC_EXT)) && file_time != nullptr)
            *file_time = std::int64_t(info.st_mtime);
    }
    if (!check_jam_file(path, bitfield.get())) {
        m_image = nullptr;
        m_image_size = 0;
        return false;
    }
    bitfield->set_jam_device_type(m_device_type);
    bitfield->set_jam_checksum(m_checksum);
    bitfield->set_checksum_action(m_checksum_action);
    m_loaded = true;
    m_file_path = path;
    if (image != nullptr) *image = bitfield.release();
    return true;
}

bool PGMIO_JBI_DATA::check_jam_file(std::string path, PGMIO_BITFIELD* image)
{
    m_device_type = 0;
    if (m_image == nullptr || m_image_size <= 0 || image == nullptr) return false;
    const Reader r(*m_jtag, m_image, m_image_size);
    std::uint16_t stored = 0, computed = 0;
    const int crc = m_jtag->jbi_check_crc(reinterpret_cast<const std::uint8_t*>(m_image), std::uint32_t(m_image_size),
                                          &stored, &computed);
    if (crc == 9) {
        if (!gen_get_is_ui_process()) return false;
        std::unique_ptr<MSG_YN> question(pgmio_msg_crc_mismatch(computed, stored));
        if (!question || question->prompt() != MSG_ANSWER_YES) return false;
    } else if (crc != 0) {
        return false;
    }
    image->set_crc_value(computed);
    if (const auto creator = r.note("CREATOR")) image->set_read_file_creator(*creator);

    const std::optional<std::string> device = r.note("DEVICE");
    if (!device) {
        m_device_type = 0x14;
        return true;
    }
    m_device_name = *device;
    const bool one_device = !names_several_devices(*device);
    if (one_device) {
        m_device_type |= 0x01;
        std::uint32_t usercode = 0;
        if (const auto text = r.note("USERCODE"); text && hex_value(*text, &usercode))
            image->set_jtag_user_code(usercode);
    }
    if (const auto text = r.note("CHECKSUM")) hex_value(*text, &m_checksum);

    auto scalar_bit = [&](const char* name) {
        const SymbolValue v = r.symbol(name);
        return v.found && !v.integer && v.size == 1;
    };
    const bool can_program = (scalar_bit("DO_ERASE") && scalar_bit("DO_BLANKCHECK") && scalar_bit("DO_PROGRAM") &&
                              scalar_bit("DO_VERIFY")) ||
                             r.action("PROGRAM") || r.action("KEY_PROGRAM");
    const bool can_configure = scalar_bit("DO_CONFIGURE") || r.action("CONFIGURE") || r.action("KEY_CONFIGURE");
    m_checksum_action = r.action("READ_CHECKSUM") && cfg_is_on("jam_read_checksum");

    const char* const ARRAYS[] = {"A21", "A23", "A42", "J2", "A50", "A99", "A53", "A62", "A103", "A172"};
    std::map<std::string, bool> has;
    bool any_but_a172 = false;
    for (const char* a : ARRAYS) {
        has[a] = r.boolean_array(a);
        if (has[a] && std::string(a) != "A172") any_but_a172 = true;
    }
    if (one_device && engineering_sample_data(r) && engineering_sample_name(m_device_name)) m_device_name += "ES";

    bool configure_key = false;
    bool key_step_done = false, key_step_failed = false, key_secure = false;
    bool key_path = false;
    const SymbolValue key = r.symbol("key_data");
    if (key.found && !key.integer && key.size > 1) {
        image->set_n_key_bits(key.size);
        std::uint8_t* packed = pack(key);
        PGMIO_CHECK(SOURCE_JBI_DATA, packed != nullptr, "key_data != 0");
        image->set_key_data_base_address(packed);
    }
    if (key.found && !key.integer && key.size > 1 && !any_but_a172) {
        configure_key = true;
        key_path = true;
        const SymbolValue fuse = r.symbol("fuse_data");
        if (fuse.found && !fuse.integer && fuse.size > 1) {
            image->set_n_fuse_bits(fuse.size);
            std::uint8_t* packed = pack(fuse);
            PGMIO_CHECK(SOURCE_JBI_DATA, packed != nullptr, "fuse_data != 0");
            image->set_fuse_data_base_address(packed);
            configure_key = false;
        }
        const SymbolValue init_iv = r.symbol("init_iv_data");
        if (init_iv.found && !init_iv.integer && init_iv.size > 1) {
            image->set_n_iv_bits(init_iv.size);
            std::unique_ptr<std::uint8_t[]> packed(pack(init_iv));
            PGMIO_CHECK(SOURCE_JBI_DATA, packed != nullptr, "iv_data != 0");
            image->set_init_iv_data_base_address(packed.get());
        }
        const SymbolValue swizzled = r.symbol("swizzled_iv_data");
        if (swizzled.found && !swizzled.integer && swizzled.size > 1) {
            // Contradicting IV notes refuse the file.
            if (swizzled.size != image->get_n_iv_bits()) {
                refuse_malformed(path, "the swizzled IV differs in size from the initial IV");
                return false;
            }
            std::unique_ptr<std::uint8_t[]> packed(pack(swizzled));
            PGMIO_CHECK(SOURCE_JBI_DATA, packed != nullptr, "iv_data != 0");
            image->set_swizzled_iv_data_base_address(packed.get());
        }
    } else if (r.boolean_array("A110")) {
        configure_key = !r.boolean_array("A108");
        key_path = true;
    }
    // Mended: a converted flash key file (its ICB words in A176, no key data,
    // no frequency notes) was taken for no key file, and its play asked for
    // a PROGRAM action it lacks; its KEY_PROGRAM is now played.
    const bool flash_key = !key_path && r.boolean_array("A176");
    if (key_path) {
        const auto max_f = r.note("MAX_FREQUENCY", FREQUENCY_BUFFER);
        const auto min_f = r.note("MIN_FREQUENCY", FREQUENCY_BUFFER);
        const auto nom_f = r.note("NOM_FREQUENCY", FREQUENCY_BUFFER);
        std::uint32_t frequency = 0;
        if (max_f && min_f && nom_f) {
            frequency = std::uint32_t(std::strtoul(nom_f->c_str(), nullptr, 10));
            image->set_tck_freq(frequency);
        }
        if (frequency == 0) {
            key_step_failed = true;
        } else {
            if (const auto secure = r.note("KEY_SECURE", FREQUENCY_BUFFER))
                key_secure = pgmio_upper(*secure) == "ENABLED";
            if (image->get_kdv_ekp_icb_data() != nullptr) {
                refuse_malformed(path, "the image already holds ICB data");
                return false;
            }
            struct Icb {
                const char* note;
                std::size_t digits;
            };
            const Icb ICB[] = {{"KDV_ICB_DATA", 256}, {"KDV_ICB_BACKUP_DATA", 32}, {"KDV_ICB_BACKUP_ADDRESS", 6}};
            int set = 0;
            for (int i = 0; i < 3; ++i) {
                const auto text = r.note(ICB[i].note, FREQUENCY_BUFFER);
                if (!text) break;
                if (text->size() != ICB[i].digits) {
                    refuse_malformed(path, "an ICB note has the wrong length");
                    return false;
                }
                unsigned count = 0;
                unsigned char* bytes = PGM_COMMON::convert_hex_string_to_byte_array(*text, 0xFFFFFFFFu, &count);
                if (bytes == nullptr) continue;
                // Mended: the notes list the words from word 0, and the text
                // read as one number put the last word first, so the key
                // landed in the wrong flash words; word w now takes bytes
                // 4w to 4w + 3, least significant first, as in the flash.
                if (i < 2)
                    for (unsigned w = 0, n = count / 4; w < n / 2; ++w)
                        std::swap_ranges(bytes + 4 * w, bytes + 4 * w + 4, bytes + 4 * (n - 1 - w));
                ++set;
                if (i == 0)
                    image->set_kdv_ekp_icb_data(bytes);
                else if (i == 1)
                    image->set_kdv_ekp_backup_data(bytes);
                else
                    image->set_kdv_ekp_backup_address(bytes);
            }
            if (set != 0 && set != 3) {
                refuse_malformed(path, "the ICB notes are incomplete");
                return false;
            }
            key_step_done = true;
        }
    }
    // The algorithm engine's flash cache is declared at full size only in a
    // file that carries flash images (its PROGRAM action writes them).
    const SymbolValue flash_cache = r.symbol("J35");
    const bool engine_flash = flash_cache.found && !flash_cache.integer && flash_cache.size > 1;
    // Mended: a file whose engine fuse and key data (J19) only its PROGRAM
    // action writes was configured instead, leaving the fuses unblown.
    const SymbolValue engine_fuses = r.symbol("J19");
    const bool engine_fuse_data = engine_fuses.found && !engine_fuses.integer && engine_fuses.size > 1;
    const bool program_data = has["A21"] || has["A23"] || has["A50"] || has["A53"] || has["A62"] || has["A99"] ||
                              has["A103"] || has["A172"] || engine_flash || engine_fuse_data;
    if (can_program && program_data) m_device_type |= 0x04;
    if (can_configure && (has["A42"] || has["J2"])) m_device_type |= 0x08;
    if (can_program && (key_step_done || flash_key)) m_device_type |= 0x20;
    if (can_program && key_secure && key_step_done) m_device_type |= 0x80;
    if (can_configure && configure_key) m_device_type |= 0x40;
    if ((m_device_type & 0x6C) != 0) return true;
    if (key_step_failed && !configure_key) return false;
    m_device_type |= 0x14;
    return true;
}

bool PGMIO_JBI_DATA::precheck_jam_file(std::string* device_name) const
{
    if (m_image == nullptr || device_name == nullptr) return false;
    const Reader r(*m_jtag, m_image, m_image_size);
    const std::optional<std::string> device = r.note("DEVICE");
    if (!device) return false;
    std::string name = *device;
    if (name.find(' ') != std::string::npos) {
        name = "MULTIPLE";
        auto info = std::make_unique<PGM_JTAG_INFO>(10, true, 0, 0, 0);
        // The index owns the description only when it adds the device.
        if (DIZ_IVOICE_INDEX::add_user_device(name, info.get())) info.release();
    } else if (engineering_sample_data(r) && engineering_sample_name(name)) {
        name += "ES";
    }
    *device_name = name;
    return true;
}

bool PGMIO_JBI_DATA::get_device_list(const char* image, std::uint32_t size, std::string* text)
{
    if (image == nullptr || text == nullptr) return false;
    std::vector<char> value(NOTE_BUFFER, '\0');
    if (PGMIO_JBI_JTAG::jbi_get_note(reinterpret_cast<const std::uint8_t*>(image), size, nullptr,
                                     const_cast<char*>("DEVICE"), value.data(), NOTE_BUFFER) != 0)
        return false;
    *text = value.data();
    return true;
}
