// Security-key programming files of one element: key material, the STAPL
// program in a private temporary file, its CRC statement, the byte code,
// compression, the STAPL copy and the SVF files.
#include "pgmio_key_prog_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core_fileio.h"
#include "core_fileio_input.h"
#include "core_general.h"
#include "core_messages.h"
#include "core_zlib.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_msg.h"
#include "pgmio_support.h"
#include "prog_bytecode.h"
#include "prog_common.h"
#include "prog_devices.h"

namespace {

// Produces the files that program an element's security key into its device.
// pgmio_key_prog_material first collects everything the generators need into one
// PGMIO_KEY_PROG_MATERIAL and refuses unsuitable elements before any file is made.
// pgmio_generate_element_key_prog_file then turns it into STAPL text, compiles that to byte code
// through temporary files, compresses the result unless told not to, and writes it to the
// element's key file path, with SVF files last. Text and outputs written here go through
// write_private_file because they carry the key. The only state kept between calls is the
// replaceable compiler in s_compiler.
const char* const SOURCE_KEY_PROG_FILE = "pgm/pgmio/pgmio_cof";

// Takes ownership of the message and deletes it after posting; a null message is accepted and
// posts nothing.
template <class MSG>
void post(MSG* msg)
{
    std::unique_ptr<MSG> owned(msg);
    if (owned) owned->post();
}

int default_compiler(const std::string& stapl_file, const std::string& output_file, std::string* message)
{
    return jbc2_compile(stapl_file.c_str(), output_file.c_str(), 0, 0, 0, message);
}

// Null selects default_compiler. This is a plain global without a lock, so it must not be changed
// while another thread generates files.
PGMIO_KEY_PROG_COMPILER s_compiler = nullptr;

// Removes the files it holds when it goes out of scope.
class TempFiles {
public:
    TempFiles() = default;
    // A copy would delete the same files when it goes out of scope, while the other holder still
    // needs them.
    TempFiles(const TempFiles&) = delete;
    TempFiles& operator=(const TempFiles&) = delete;
    ~TempFiles()
    {
        // The result of unlink is ignored, so a registered path whose file was never created does
        // no harm.
        for (const std::string& path : m_paths) {
            if (path.empty()) continue;
            ::unlink(path.c_str());
            fio_forget_partial_output(path);
        }
    }
    void add(const std::string& path) { m_paths.push_back(path); }

private:
    std::vector<std::string> m_paths;
};

// Writes bytes to path with owner-only permissions: into a new private file
// beside it, renamed onto the target when complete.
bool write_private_file(const std::string& path, const std::string& bytes)
{
    return fio_write_whole_file(path, bytes.data(), bytes.size(), nullptr, true);
}

// A new private temporary file with the extension; it and its reserved
// name without the extension are removed with temps.
std::string private_temp_file(TempFiles& temps, const std::string& dir, const std::string& prefix,
                              const std::string& ext)
{
    const std::string path = gen_create_temp_file_with_extension(dir, prefix, ext);
    // An empty path means no file could be made; nothing is registered and the caller has to test
    // for it.
    if (path.empty()) return path;
    temps.add(path);
    // Cuts off the extension and its dot: a path ending in "x.jam" with extension "jam" loses four
    // characters. The extension must therefore be passed without a dot.
    temps.add(path.substr(0, path.size() - ext.size() - 1));
    return path;
}

bool read_file(const std::string& path, std::string& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) return false;
    std::ostringstream s;
    s << in.rdbuf();
    // An empty file counts as success with no bytes: inserting nothing sets the fail bit on s,
    // while only in is tested. bytes is not touched on failure.
    if (in.bad()) return false;
    bytes = s.str();
    return true;
}

uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The inverse of le32: 0x12345678 is stored as 78 56 34 12 on any host.
void put_le32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// digits is a minimum width, padded with zeros: 0x2A with 6 gives "00002A", while a longer value
// is not cut. The buffer holds at most 15 characters, so digits must not exceed that.
std::string hex_word(uint32_t value, unsigned digits)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%0*X", int(digits), value);
    return buffer;
}

// Returns false so that callers can post the refusal and fail in one statement.
bool refuse_device(const PGM_CHAIN_ELEMENT& element)
{
    post(pgmio_msg_device_no_encryption_support(element.get_user_display_name()));
    return false;
}

// The ICB words, backup words and backup address of the flash-based family,
// read from the programming object file with the key woven in.
bool icb_material(const PGMDEV_DEVICE_INFO& info, const FIO_PATH& pof_file, const uint8_t* key,
                  PGMIO_KEY_PROG_MATERIAL& m)
{
    const uint32_t width = info.flash_width_bits;
    PGMIO_CHECK(SOURCE_KEY_PROG_FILE, width == 64 || width == 128, "n_flash_width == 64 || n_flash_width == 128");
    PGMIO_CHECK(SOURCE_KEY_PROG_FILE, !pof_file.fullpath().empty(), "!pof_file.fullpath().empty()");

    auto loaded = std::make_unique<PGM_CHAIN_ELEMENT>(nullptr);
    loaded->set_path(pof_file);
    if (!PGM_CHAIN_ELEMENT::create_chain_element(loaded.get(), true, nullptr, true, PGMIO_CONFIG_PS, false, false,
                                                 false))
        return false;  // the loader has posted why
    if (!loaded->is_keldravonn(true)) {
        post(pgmio_msg_invalid_ekp_input_file("Tev 10", "pof"));
        return false;
    }
    PGMIO_BITFIELD* image = loaded->get_bitfield();
    // Stays 0 when there is no image, which the tests below reject together with an invalid block.
    uint32_t address = 0;
    const bool have_image = image != nullptr && image->get_base_address() != nullptr;
    const PGM_FLASH_BLOCK_TYPE block =
        have_image ? loaded->get_icb_backup_block(&address, nullptr, nullptr) : PGM_FLASH_BLOCK_INVALID;
    const uint64_t n_bytes = have_image ? image->get_byte_size() : 0;
    // The configuration block (32 words, the key words up to word 21) and
    // the 16-byte backup must lie inside the image.
    if (block == PGM_FLASH_BLOCK_INVALID || address == 0 || address % 4 != 0 || n_bytes < 128 ||
        uint64_t(address) + 16 > n_bytes ||
        !PGM_CHAIN_ELEMENT::check_icb_backup_integrity(image->get_base_address() + address)) {
        post(pgmio_msg_invalid_ekp_input_file("Tev 10", "pof"));
        return false;
    }
    // The changes from here on go only into the image in memory; the programming object file is
    // not written back.
    uint8_t* data = image->get_base_address();
    for (uint32_t k = 0; k < 128; ++k) {
        // A 64-bit flash takes the 128 key bits in words 0 to 3. A 128-bit flash takes the first
        // half in words 0 and 1 and the second in words 4 and 5, which is what the shift of 64
        // does.
        const uint32_t shift = (width == 128 && k >= 64) ? 64 : 0;
        // XOR with 31 reverses the bit order within each 32-bit word: key bit 0 goes to bit 31 and
        // key bit 32 to bit 63. With the shift, key bit 64 goes to 95 + 64 = 159, the top bit of
        // word 4.
        const uint32_t bit = (k ^ 31u) + shift;
        const unsigned value = (key[k / 8] >> (k % 8)) & 1u;
        // Clears the target bit before setting it, so a bit already in the image cannot show
        // through and its neighbours keep their values.
        data[bit / 8] = uint8_t((data[bit / 8] & ~(1u << (bit % 8))) | (value << (bit % 8)));
    }
    // The marker words lie behind the key words, and their places depend on the flash width in the
    // same way.
    const uint32_t marker_words[2][3] = {{9, 10, 11}, {17, 20, 21}};
    for (uint32_t w : marker_words[width == 128 ? 1 : 0]) put_le32(data + 4 * w, PGMIO_ICB_KEY_MARKER);

    // The byte address becomes a word address whose 23 bits are mirrored: address 4 is word 1, so
    // bit 0 moves to bit 22 and the text is "400000". Bits of the word address above the 23rd are
    // not carried over.
    uint32_t reversed = 0;
    for (uint32_t i = 0; i < 23; ++i)
        if (((address / 4) >> i) & 1u) reversed |= 1u << (22 - i);
    m.backup_address = hex_word(reversed, 6);
    m.icb_words.clear();
    // Must come after the key and the markers are in place, as these words are how they reach the
    // programming files.
    for (uint32_t i = 0; i < 32; ++i) m.icb_words.push_back(hex_word(le32(data + 4 * i), 8));
    m.backup_words.clear();
    for (uint32_t i = 0; i < 4; ++i) m.backup_words.push_back(hex_word(le32(data + address + 4 * i), 8));
    return true;
}

}  // namespace

PGMIO_KEY_PROG_COMPILER pgmio_set_key_prog_compiler(PGMIO_KEY_PROG_COMPILER compiler)
{
    // The previous compiler is returned so that a caller can put it back afterwards; passing null
    // restores the default one.
    PGMIO_KEY_PROG_COMPILER previous = s_compiler;
    s_compiler = compiler;
    return previous;
}

bool pgmio_key_prog_material(PGM_CHAIN_ELEMENT& element, const PGMIO_KEY_PROG_OPTIONS& options,
                             const FIO_PATH& pof_file, PGMIO_KEY_PROG_MATERIAL& m)
{
    const DIZ_IVOICE* device = element.get_device();
    if (device == nullptr || device->get_info() == nullptr) return refuse_device(element);
    const PGMDEV_DEVICE_INFO& info = *device->get_info();
    // Support level 1 takes the key length from a different device field than all other levels, so
    // one element may be accepted at one level and refused at another.
    const uint32_t n = options.support_level == 1 ? info.aes_n_v_key_bits : info.aes_n_nv_key_bits;
    const uint8_t* key = element.get_key(PGM_AES_KEY_1);
    // A device without a key length, or an element without key bytes (or
    // with fewer than the device's length), cannot get a program.
    if (n == 0 || n % 8 != 0 || key == nullptr || element.get_n_key_bits() < n) return refuse_device(element);

    // Clears what an earlier use left in m. The refusals above leave m alone; the later ones leave
    // it partly filled, so it is usable only after true.
    m = PGMIO_KEY_PROG_MATERIAL();
    m.family_code = info.ekp_alg_family;
    m.user_family = uint32_t(device->get_user_family_type());
    m.es_pof = element.is_es_pof();
    m.device_name = PGMDEV_DEVICE_GRAMMAR_MGR::get_pgm_name(device->get_name(), false, false);
    m.n_key_bits = n;
    // Works on a copy so that the element's key stays as it is. The text and the checksum both
    // come from this copy and therefore agree on the byte order, while icb_material further down
    // gets the original key.
    std::vector<uint8_t> key_bytes(key, key + n / 8);
    if (pgmio_key_prog_key_only(m.family_code)) key_bytes = pgmio_key_reversed(key, n);
    m.key = pgmio_key_hex_string(key_bytes.data(), n);
    m.checksum = pgmio_key_checksum(key_bytes.data(), n);

    // The order of the tests matters: decryption is attempted only for a family 61 element with
    // such an image. In all other cases the IV fields keep their initial state.
    if (m.family_code == 61 && element.is_pr_image() && element.decrypt_pr_bitstream()) {
        PGMIO_CHECK(SOURCE_KEY_PROG_FILE, element.get_iv() != nullptr, "init_iv_ptr != NULL");
        PGMIO_CHECK(SOURCE_KEY_PROG_FILE, element.get_swizzled_iv() != nullptr, "swizzled_iv_ptr != NULL");
        m.n_iv_bits = info.n_iv_bits;
        // The IV buffers hold the element's IV length.
        if (m.n_iv_bits > element.get_n_iv_bits()) return refuse_device(element);
        m.init_iv = pgmio_key_hex_string(element.get_iv(), m.n_iv_bits);
        m.swizzled_iv = pgmio_key_hex_string(element.get_swizzled_iv(), m.n_iv_bits);
    }
    if (m.family_code == 6) {
        m.n_fuse_bits = info.aes_n_fuse_bits;
        m.fuse = pgmio_key_fuse_string(m.n_fuse_bits, info.aes_fuse_bit_location);
    }
    if (m.family_code == 72) {
        if (n < 128) return refuse_device(element);  // the configuration block takes 128 key bits
        // The only use of pof_file, so the other families can do without one. icb_material has
        // posted its own reason when it fails.
        if (!icb_material(info, pof_file, key, m)) return false;
    }
    const PGM_JTAG_INFO* jtag = device->jtag_info();
    // Without JTAG information the id code and its mask are both built from zero, and this is not
    // treated as an error.
    const PGM_IDCODE id = jtag != nullptr ? jtag->idcode(0) : PGM_IDCODE(0, 0);
    m.idcode_value = pgmio_key_idcode_value(id.idcode());
    m.idcode_mask = pgmio_key_idcode_mask(id.mask());
    return true;
}

bool pgmio_generate_element_key_prog_file(PGM_CHAIN_ELEMENT& element, const PGMIO_KEY_PROG_OPTIONS& options,
                                          const FIO_PATH& pof_file)
{
    PGMIO_KEY_PROG_MATERIAL m;
    if (!pgmio_key_prog_material(element, options, pof_file, m)) return false;
    const std::string ekp = element.get_kpf_path()->fullpath();

    // The STAPL text and the byte code go through private temporary files
    // that are removed on every path (they hold the key).
    TempFiles temps;
    const std::string dir = gen_get_temp_path();
    const std::string stapl_file = private_temp_file(temps, dir, "JAM", "jam");
    std::string text = pgmio_key_stapl_program(m, options.key_secure, !options.skip_creator_notes);
    // The CRC covers the text exactly as it stands here, so any change to the program has to be
    // made before this line.
    text += pgmio_key_stapl_crc_statement(text) + "\n";
    if (stapl_file.empty() || !write_private_file(stapl_file, text)) {
        // With no temporary name there was no failed write and errno would be stale, so 0 is used
        // and the message names the directory instead.
        const int error = stapl_file.empty() ? 0 : errno;
        post(pgmio_msg_file_io_error(fio_output_error_text(stapl_file.empty() ? dir : stapl_file, error)));
        return false;
    }
    if (options.keep_stapl) {
        const std::string copy = ekp + FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_JAM_EXT);
        // The copy is an extra: failing to write it is reported, but the key file is still
        // produced.
        if (!write_private_file(copy, text)) post(pgmio_msg_file_io_error(fio_output_error_text(copy, errno)));
    }

    const std::string jbc_file = private_temp_file(temps, dir, "JBC", "jbc");
    std::string message;
    const PGMIO_KEY_PROG_COMPILER compiler = s_compiler != nullptr ? s_compiler : &default_compiler;
    // The compiler returns 0 on success. Its own text goes only to the debug output, while the
    // posted message names the key file, because the temporary name would mean nothing to the
    // user.
    if (jbc_file.empty() || compiler(stapl_file, jbc_file, &message) != 0) {
        if (!message.empty()) msg_local_vdebug(PGMIO_MODULE, 2, "jbc2_compile: %s", message.c_str());
        post(pgmio_msg_file_io_error(ekp));
        return false;
    }
    std::string byte_code;
    if (!read_file(jbc_file, byte_code)) {
        post(pgmio_msg_file_io_error(ekp));
        return false;
    }
    std::string output = byte_code;
    if (!options.uncompressed) {
        // Twice the size plus 12 leaves room for data that grows when compressed: 1000 bytes get a
        // buffer of 2012. The variable goes in as the capacity and comes out as the length used,
        // to which the output is cut below.
        unsigned long zipped_length = static_cast<unsigned long>(byte_code.size() * 2 + 12);
        std::vector<uint8_t> zipped(zipped_length);
        if (zlib_compress(zipped.data(), &zipped_length, byte_code.data(), byte_code.size()) != 0) {
            post(pgmio_msg_file_io_error(ekp));
            return false;
        }
        PGMIO_CHECK(SOURCE_KEY_PROG_FILE, zipped_length > 0, "zipped_length > 0");
        output.assign(reinterpret_cast<const char*>(zipped.data()), zipped_length);
    }
    // First point at which the key file itself is touched, so a failure in any earlier step leaves
    // an existing one as it was.
    if (!write_private_file(ekp, output)) {
        post(pgmio_msg_file_io_error(fio_output_error_text(ekp, errno)));
        return false;
    }

    post(pgmio_msg_ekp_file_created(ekp));
    if (options.key_secure) post(pgmio_msg_data_integrity_tamper_protection_enabled(ekp));
    if (options.svf) {
        // A file that cannot be written is reported (it used to be skipped
        // silently while the run reported success).
        const PGMIO_KEY_PROG_FAMILY fam = pgmio_key_prog_family(m.family_code);
        const std::string ext = FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_SVF_EXT);
        // Collects failures instead of returning at once, so that when one SVF file cannot be
        // written the other is still attempted.
        bool ok = true;
        auto write_svf = [&](const std::string& path, const std::string& svf) {
            if (!write_private_file(path, svf)) {
                post(pgmio_msg_file_io_error(fio_output_error_text(path, errno)));
                ok = false;
            }
        };
        // A family can be both non-volatile and volatile and then gets two files, told apart by
        // .pgm and .cfg. Family 72 uses the .pgm name too, but with its own flash sequence.
        if (fam.non_volatile) write_svf(ekp + ".pgm" + ext, pgmio_key_svf_program(m, options.key_secure));
        if (m.family_code == 72) write_svf(ekp + ".pgm" + ext, pgmio_key_svf_flash_program(m));
        if (fam.is_volatile) write_svf(ekp + ".cfg" + ext, pgmio_key_svf_configure(m, options.key_secure));
        // Mended: a device whose key family has no SVF sequence got no SVF
        // file and no word about it.
        if (!fam.non_volatile && !fam.is_volatile && m.family_code != 72)
            post(pgmio_msg_no_svf_key_program(ekp, element.get_user_display_name()));
        // The key file has been written and announced by now and stays in place, so false here
        // does not mean that nothing was produced.
        if (!ok) return false;
    }
    return true;
}
