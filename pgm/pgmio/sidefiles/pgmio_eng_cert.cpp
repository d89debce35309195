// Side files of assembler-flow devices: the engineering chain loader and
// certificate in front of a bitstream, and the design root key file that the
// signing tool reads.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core_fileio.h"
#include "core_general.h"
#include "core_messages.h"
#include "core_settings.h"
#include "pgm_ddb_struct_auto_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_fbgen_proxy_export.h"
#include "pgmio_msg.h"
#include "pgmio_output_writers_export.h"
#include "pgmio_safe_format.h"
#include "pgmio_support.h"
#include "prog_bitassembler.h"
#include "prog_devices.h"

namespace {

const char* const SOURCE_ENG_CERT = "pgm/pgmio/pgmio_fbgen_proxy";
// Name of the loader image requested from the installed firmware, and the name used in the debug
// line when none is found.
const char* const ENG_LOADER = "eng_loader.cmf";
const char* const FAMILY_SUFFIX = "_family";
// The one family type value whose firmware is requested with SHA_256; every other value asks for
// SHA_384.
constexpr int SHA_256_FAMILY = 48;
const char* const DESIGN_ROOT_KEY = "device_design_bky";

}  // namespace

// Strips one trailing "_family": "abc_family" gives "abc". A name that does not contain the suffix
// comes back unchanged.
std::string pgmio_firmware_family_name(const std::string& name)
{
    const size_t suffix = std::char_traits<char>::length(FAMILY_SUFFIX);
    const size_t at = name.rfind(FAMILY_SUFFIX);
    if (at == std::string::npos) return name;
    // The last occurrence must end the name and have text before it, so "abc_family_x" and a bare
    // "_family" both raise the internal error.
    if (at + suffix != name.size() || name.size() <= suffix)
        pgmio_internal_error("Invalid family name", SOURCE_ENG_CERT, __LINE__);
    return name.substr(0, at);
}

// Puts the loader and then the certificate in front of the vectors already in the list, and
// returns true once both are there. Each return of false comes before the first push, so the list
// is then unchanged.
bool pgmio_add_engineering_cert(PGM_CHAIN_ELEMENT* element, std::deque<PGMIO_BIT_VECTOR*>* list)
{
    PGMIO_CHECK(SOURCE_ENG_CERT, element != nullptr, "element");
    PGMIO_CHECK(SOURCE_ENG_CERT, list != nullptr, "bit_vector_list_ptr");
    const std::string uid = element->get_uid();
    if (uid.empty()) return false;
    const DIZ_IVOICE* device = element->get_device();
    if (device == nullptr || device->get_info() == nullptr || !device->get_info()->support_ba_flow) return false;

    const std::string family = pgmio_firmware_family_name(device->get_family_pcf());
    const char* hash = int(device->get_family_type()) == SHA_256_FAMILY ? "SHA_256" : "SHA_384";
    uint32_t loader_size = 0;
    std::string text;
    // The unique_ptr takes over the returned buffer and frees it on each way out. The size starts
    // at zero and is tested with the pointer, so a buffer without a length also counts as no
    // loader.
    std::unique_ptr<uint8_t[]> loader(
        BITASM_MGR::get_official_firmware(family, device->get_pcf(), ENG_LOADER, hash, loader_size, text, "DEBUG", ""));
    if (!loader || loader_size == 0) {
        msg_local_vdebug(PGMIO_MODULE, 2, "The installation has no %s for family %s", ENG_LOADER, family.c_str());
        return false;
    }
    // No length comes back with the certificate. The copies below take BITASM_ENG_CERT_BYTES bytes
    // from it, so the buffer must hold at least that many.
    std::unique_ptr<uint8_t[]> cert(BITASM_MGR::read_cert_database(uid, true, nullptr, nullptr, nullptr));
    if (!cert) return false;

    // Widened before multiplying, because a loader of 0x20000000 bytes has 2^32 bits, which would
    // wrap to 0 in 32 bits.
    const uint64_t loader_bits = uint64_t{loader_size} * 8;
    const uint64_t cert_bits = uint64_t{BITASM_ENG_CERT_BYTES} * 8;
    // Bit vectors count bits in 32 bits; a loader too large for one is no
    // engineering loader this tool can place.
    if (loader_bits + cert_bits > UINT32_MAX) return false;
    // A path here asks for an extra file holding just the loader and certificate. The combined
    // vector exists only for that file and never enters the list.
    const std::string only_path = cfg_get_value("PGMIO_WRITE_ENG_CERT_ONLY_RBF");
    std::unique_ptr<PGMIO_BIT_VECTOR> combined;
    if (!only_path.empty())
        combined = std::make_unique<PGMIO_BIT_VECTOR>(uint32_t(loader_bits + cert_bits), false, PGMIO_ENG_CERT_DATA);

    // The certificate is pushed first because push_front reverses the order: the loader pushed
    // after it ends up ahead of it. Both vectors are left to the list.
    auto* cert_bv = new PGMIO_BIT_VECTOR(uint32_t(cert_bits), false, PGMIO_ENG_CERT_DATA);
    PGMIO_BIT_VECTOR::bit_copy(cert.get(), 0, cert_bv->get_base_address(), 0, cert_bits);
    list->push_front(cert_bv);
    // The certificate starts where the loader ends, so after a 1000-byte loader it begins at bit
    // 8000.
    if (combined) PGMIO_BIT_VECTOR::bit_copy(cert.get(), 0, combined->get_base_address(), loader_bits, cert_bits);

    auto* loader_bv = new PGMIO_BIT_VECTOR(uint32_t(loader_bits), false, PGMIO_CMF_DESCRIPTOR);
    PGMIO_BIT_VECTOR::bit_copy(loader.get(), 0, loader_bv->get_base_address(), 0, loader_bits);
    list->push_front(loader_bv);
    if (combined) PGMIO_BIT_VECTOR::bit_copy(loader.get(), 0, combined->get_base_address(), 0, loader_bits);

    msg_local_vdebug(PGMIO_MODULE, 2, "Use engineering bitstream, uid = %s", uid.c_str());
    if (combined) {
        // A failed write is only logged. The result stays true, since the list already holds both
        // vectors.
        const bool written = pgmio_write_binary_file_with_crc32(FIO_PATH(only_path), *combined, false, 0, 0);
        msg_local_vdebug(PGMIO_MODULE, 2,
                         written ? "Successfully output engineering cert only bitstream to %s"
                                 : "Failed to output engineering cert only bitstream to %s",
                         only_path.c_str());
    }
    return true;
}

// Returns the path of a file holding the key, which stays on disk for the caller. An empty string
// means no device information, no key, or a write that failed and was posted.
std::string pgmio_write_design_root_key_temp_file(const PGM_CHAIN_ELEMENT* element)
{
    if (element == nullptr || element->get_bitasm_device_info() == nullptr) return std::string();
    const auto& table = element->get_bitasm_device_info()->byte_traits;
    bool found = false;
    // The found flag separates a missing trait, which is a normal empty result, from a trait
    // without bytes, which trips the check below.
    const std::vector<uint8_t> key = pgmio_trait_lookup_bytes(table, DESIGN_ROOT_KEY, &found, true);
    if (!found) return std::string();
    PGMIO_CHECK(SOURCE_ENG_CERT, key.size() > 0, "values.size()");

    // The key file is created owner-only and filled through a private file
    // beside it that is renamed into place, so no other user can read the
    // key and no half-written key is ever signed with.
    const std::string placeholder = gen_create_temp_file(gen_get_temp_path(), "BKY");
    std::string path = placeholder.empty() ? std::string() : placeholder + ".bky";
    std::string temp;
    int fd = -1;
    if (!path.empty()) {
        // O_EXCL makes the open fail if the path already exists, so an existing file is never
        // taken over.
        const int reserve = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (reserve >= 0) ::close(reserve);
        if (reserve >= 0) fd = fio_create_temp_beside(path, temp);
        // Forgetting the path keeps the cleanup below from deleting a file that this call did not
        // create.
        if (reserve < 0) path.clear();
    }
    if (!placeholder.empty()) ::unlink(placeholder.c_str());
    if (fd < 0) {
        if (!path.empty()) ::unlink(path.c_str());
        pgmio_internal_error(
            pgmio_safe_format("Fail to open %s to write out temp BKY", path.empty() ? placeholder : path),
            SOURCE_ENG_CERT, __LINE__);
    }
    // The mode is set before the first key byte is written, and a failed fchmod skips the write.
    const bool ok = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 && fio_write_all(fd, key.data(), key.size());
    // Saved at once, because the close that follows may change errno. The error of close replaces
    // it only when the write itself succeeded.
    int error = errno;
    const bool closed = ::close(fd) == 0;
    if (ok && !closed) error = errno;
    // A key file that was not written whole is removed and reported, never
    // handed to the signing tool.
    const bool committed = ok && closed && fio_commit_temp(temp, path);
    if (ok && closed && !committed) error = errno;
    if (!committed) {
        if (!ok || !closed) fio_discard_temp(temp);
        ::unlink(path.c_str());
        pgmio_post(pgmio_msg_file_io_error(fio_output_error_text(path, error)));
        return std::string();
    }
    return path;
}
