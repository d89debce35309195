// Compact certificates: the checked description becomes a 16-byte header and
// the content of its type, signed through the script bridge when a signing
// key pair is named; the type and subtype are read back from certificate
// bytes, and a certificate's key chain is checked for a device.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core_fileio.h"
#include "core_general.h"
#include "core_settings.h"
#include "devdb_strings.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_key_buffer.h"
#include "pgmio_msg.h"
#include "pgmio_secret_file.h"
#include "pgmio_security_export.h"
#include "pgmio_support.h"
#include "prog_algorithms.h"
#include "prog_bitassembler.h"
#include "prog_common.h"
#include "prog_devices.h"
#include "prog_scripting.h"

// Builds a certificate in three stages: the description is checked, a generator chosen by its type
// fills a zeroed content block, and that block is wrapped in the common header. The result is
// signed only when both a PEM and a BKY file are named. Mistakes in the user's input are posted as
// messages and end in null or false, while conditions the earlier stages should already guarantee
// go through PGMIO_CHECK. Content offsets are relative to the block, so the subtype reader adds
// the 16 header bytes to reach the same fields; the two sides must change together.
void pgmio_debug_print(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

namespace {

constexpr const char* k_compact_cert_writer_source = "pgm/pgmio/pgmio_compact_cert_writer";
// The internal setting that admits the subtypes 5, 6, 9, 11 and 12 when reading.
constexpr const char* k_ccert_subtype_setting = "pgmio_ccert_enable_all_puf_subtypes";
constexpr const char* k_no_file = "The specified file does not exists.";

constexpr uint32_t k_cert_magic = 0x25D04E7F;
// The last field of this layout is the CRC at offset 516, so 516 + 4 gives 520. Like the other
// content sizes here it is a multiple of 8, which the wrapping step demands.
constexpr uint32_t k_standard_bytes = 520;
// The key area starts at offset 32 and takes 80 bytes, hence 112.
constexpr uint32_t k_aes_bytes = 112;
constexpr uint32_t k_fuse_bytes = 64;
// One word for the slot count, 12 bytes of identifier and a 48-byte digest: 4 + 12 + 48 = 64.
constexpr uint32_t k_pr_bytes = 64;
constexpr uint32_t k_kill_bytes = 112;

using BYTES = std::unique_ptr<uint8_t[]>;

// Does no bounds check: the caller must already know that four bytes exist at the offset, as the
// size tests in get_compact_cert_subtype ensure.
uint32_t word_at(const uint8_t* data, uint32_t offset)
{
    return PGM_COMMON::get_dword(data + offset);
}

// Writes four bytes without a bounds check, so an offset must stay at least four below the size of
// the block being filled.
void put(uint8_t* data, uint32_t offset, uint32_t value)
{
    PGM_COMMON::put_dword(data + offset, value);
}

std::string family_name(uint32_t family)
{
    return dstr_get_user_string(static_cast<DEV_FAMILY_ENUM>(family));
}

bool exists(const std::string& path)
{
    // F_OK asks only whether the path exists, not whether it can be read, so a later step can
    // still fail on a file that passes here. An empty name is rejected before the system call.
    return !path.empty() && ::access(path.c_str(), F_OK) == 0;
}

// Flag word of a standard-content subtype; 0 for none.
uint32_t flag_word(PGM_COMPACT_CERT::SUBTYPE subtype)
{
    // The flags differ from each other and none is 0, which lets get_compact_cert_subtype invert
    // this table by trying each subtype in turn. A new entry must keep that property and be added
    // to the list in the reader as well.
    switch (subtype) {
        case 1:
            return 0x100;
        case 2:
            return 0x1;
        case 3:
            return 0x2;
        case 21:
            return 0x02000000;
        case 22:
            return 0x04000000;
        case 23:
            return 0x01000000;
        default:
            return 0;
    }
}

// Fuse kind of a fuse subtype; -1 for none.
int64_t fuse_kind(PGM_COMPACT_CERT::SUBTYPE subtype)
{
    if (subtype == 13) return 255;
    if (subtype == 14) return 256;
    // Subtypes 15 to 20 map onto kinds 0 to 5, so subtype 18 gives 3. The reader undoes this by
    // adding 15. The result is signed so that -1 can stand apart from the valid kind 0.
    if (subtype >= 15 && subtype <= 20) return int64_t(subtype) - 15;
    return -1;
}

// Used by both the length check and the generator, so the characters counted against the limit of
// 12 are exactly those written to the certificate.
std::string trimmed_id(const PGM_COMPACT_CERT::INFO& info)
{
    return gen_remove_leading_and_trailing_white_spaces(static_cast<const std::string&>(info.id));
}

// The engineering digests that the devices of families 48 and 28 check:
// fixed SHA-384 values of the format (the digests of these texts).
void engineering_digest(uint32_t family, uint8_t* out)
{
    // The digest is taken over the text without its terminating zero, because strlen leaves it
    // out. The caller must provide 48 bytes at out.
    const char* text = family == 48 ? "BRENMOR-ENGINEERING-CERT-48" : "BRENMOR-ENGINEERING-CERT-28";
    PGMIO_CHECK(k_compact_cert_writer_source,
                PGM_COMMON::get_block_sha(reinterpret_cast<const uint8_t*>(text), std::strlen(text), out, 48),
                "engineering_digest");
}

bool check_signed_compact_cert_requirement(const PGM_COMPACT_CERT::INFO& info)
{
    const bool pem = !info.signing_pem_file.empty(), bky = !info.signing_bky_file.empty();
    // Equal flags mean that both files are named or neither is, and both cases are acceptable: the
    // first gives a signed certificate, the second an unsigned one. Past this line exactly one is
    // named, so the message asks for the other.
    if (pem == bky) return true;
    pgmio_post(pgmio_msg_missing_input_file(pem ? "BKY" : "PEM"));
    return false;
}

// Runs before any generator and posts a message for what the user can correct. Some branches
// collect several problems in ok before returning, others stop at the first one. The generators
// rely on the ranges established here, for instance when the slot count sizes a buffer.
bool pre_check_compact_cert_info(const PGM_COMPACT_CERT::INFO& info)
{
    bool ok = true;
    switch (info.type) {
        case 1:
            if (info.family != 48 && info.family != 28) {
                pgmio_post(pgmio_msg_engineering_cert_unsupported_device(family_name(info.family)));
                return false;
            }
            return true;
        case 2: {
            DIZ_IVOICE_PUF_WRAPPED_KEY_STORAGE_ENUM storage;
            DIZ_IVOICE_PUF_WRAP_SELECTION_ENUM wrap;
            PGM_CHAIN_ELEMENT::get_puf_storage_wrap_enums(info.subtype, storage, wrap);
            // Wrapping is looked at only once the storage is known to be valid, so an unusable
            // subtype yields one message rather than two.
            if (storage == DIZ_IVOICE_PUF_WRAPPED_KEY_STORAGE_INVALID) {
                pgmio_post(pgmio_msg_missing_key_storage());
                ok = false;
            } else if (wrap == DIZ_IVOICE_PUF_WRAP_SELECTION_MAX) {
                pgmio_post(pgmio_msg_missing_key_wrapping());
                ok = false;
            }
            if (info.bek_file.empty()) {
                pgmio_post(pgmio_msg_missing_input_file("BEK"));
                ok = false;
            } else if (!exists(info.bek_file)) {
                pgmio_post(
                    pgmio_msg_fail_to_parse_file(fio_get_extension_string(FIO_BEK_EXT), info.bek_file, k_no_file));
                ok = false;
            }
            // Only subtypes 4 and 5 carry an initialization vector. This tests just that one was
            // given; whether it decodes to 1 to 16 bytes is found out in
            // generate_aes_root_key_cert.
            if ((info.subtype == 4 || info.subtype == 5) && info.iv.empty()) {
                pgmio_post(pgmio_msg_missing_initialization_vector());
                ok = false;
            }
            return ok;
        }
        case 3:
            ok = check_signed_compact_cert_requirement(info);
            // Tested even if the signing files were already refused, so both problems are reported
            // in one run. The values 0 to 6 are accepted.
            if (info.rma_counter > 6) {
                pgmio_post(pgmio_msg_invalid_rma_counter_value(int(info.rma_counter)));
                ok = false;
            }
            return ok;
        case 4:
            if (info.subtype == 22 && info.family != 23) {
                pgmio_post(pgmio_msg_fabric_tap_cert_unsupported_device(family_name(info.family)));
                return false;
            }
            return check_signed_compact_cert_requirement(info);
        case 5:
            if (info.subtype == 14 || info.subtype == 15) {
                if (info.cancel_key > 31) {
                    // The message takes an int, so a larger value is capped at INT32_MAX first; a
                    // plain cast could show it as a negative or unrelated number.
                    pgmio_post(pgmio_msg_invalid_cancellation_key(int(std::min<uint64_t>(info.cancel_key, INT32_MAX))));
                    return false;
                }
            } else if (info.subtype == 16) {
                // Here 0 is a valid counter, unlike for subtypes 17 to 20 below, where the range
                // starts at 1. In both cases -1 is let through as the pre-authorization value.
                if (info.counter_value < -1 || info.counter_value > 495) {
                    pgmio_post(pgmio_msg_invalid_fuse_counter_value(
                        info.counter_value, " Specify a valid value from 0 to 495 or -1 for pre-authorization."));
                    return false;
                }
            } else if (info.subtype >= 17 && info.subtype <= 20) {
                if (info.counter_value != -1 && (info.counter_value < 1 || info.counter_value > 64)) {
                    pgmio_post(pgmio_msg_invalid_fuse_counter_value(
                        info.counter_value, " Specify a valid value from 1 to 64 or -1 for pre-authorization."));
                    return false;
                }
            }
            return true;
        case 7: {
            if (trimmed_id(info).size() > 12) {
                pgmio_post(pgmio_msg_invalid_identifier_value(
                    info.id, " Total characters of identifier specified exceed the maximum of 12 allowed."));
                ok = false;
            }
            // The slot count does more than describe the certificate: it limits the number of
            // owner files and fixes the length of the data that is hashed, so no other value may
            // reach the generator.
            if (info.pr_slot != 2 && info.pr_slot != 4) {
                pgmio_post(pgmio_msg_invalid_pr_slot_value());
                ok = false;
            }
            const std::vector<std::string> files = PGM_COMMON::split_string(info.owner_bky_file, ';');
            if (files.empty()) {
                pgmio_post(pgmio_msg_missing_input_file("owner BKY"));
                return false;
            }
            // Fewer files than slots are fine, since the unused room stays zero in the hashed
            // data. With pr_slot 2, a list of three files is refused.
            if (files.size() > info.pr_slot) {
                char detail[160];
                std::snprintf(detail, sizeof detail,
                              " Total numbers of public root key file (.bky) specified exceed the maximum of %d "
                              "allowed.",
                              int(info.pr_slot));
                pgmio_post(pgmio_msg_invalid_bky_file(info.owner_bky_file, detail));
                return false;
            }
            // Stops at the first absent file, so a list with two absent files reports only the
            // earlier one.
            for (const std::string& file : files) {
                if (exists(file)) continue;
                pgmio_post(pgmio_msg_fail_to_parse_file(fio_get_extension_string(FIO_BKY_EXT), file, k_no_file));
                return false;
            }
            return ok;
        }
        case 8:
            return true;
        default:
            // The text of an unknown type goes to the debug channel only.
            pgmio_debug_print(2, "Unsupported compact certificate type: %u", unsigned(info.type));
            return false;
    }
}

// Shared by types 1, 3 and 4, which have one layout and differ in the fields they fill. Needs the
// trace log packets of a device; returns null when a required packet is absent, and size is then
// left untouched.
BYTES generate_standard_cert(uint32_t& size, const PGM_COMPACT_CERT::INFO& info,
                             const std::vector<PGMALGO_TRACE_LOG_PACKET>* packets)
{
    PGMIO_CHECK(k_compact_cert_writer_source, packets && packets->size() > 0, "packet_list && packet_list->size() > 0");
    // The trailing parentheses zero the block. Fields that a type does not use, and payloads that
    // do not fit, therefore read as zero and enter the CRC as such.
    BYTES content(new uint8_t[k_standard_bytes]());
    uint8_t* c = content.get();
    PGMALGO_TRACE_LOG_MGR log;
    log.set_packet_list(*packets);
    put(c, 0, 0x97566593);
    put(c, 4, 0x80000000);
    put(c, 8, k_standard_bytes);
    put(c, 12, 0x54524543);
    const uint32_t flag = flag_word(info.subtype);
    // The pre-check does not look for an unknown subtype in types 1, 3 and 4, so it is caught
    // here, before a certificate without a flag could be built.
    PGMIO_CHECK(k_compact_cert_writer_source, flag != 0,
                "Unsupported compact cert subtype - " + std::to_string(info.subtype));
    // Becomes offset 52 of the finished certificate once the 16-byte header is in front, which is
    // where get_compact_cert_subtype looks for it.
    put(c, 36, flag);
    put(c, 40, 1);
    if (info.type == 3) put(c, 44, info.rma_counter);
    // A packet is its 4-byte header and the payload; a payload too large
    // for its field leaves the field zero.
    // Mends an internal error on what a device returned: a trace log without
    // a packet the record needs fails the record (the caller reports the file).
    auto place = [&](uint32_t kind, const char* what, uint32_t offset, uint32_t room) {
        uint32_t n = 0;
        const uint8_t* packet = log.get_packet(kind, n, false);
        if (packet == nullptr) pgmio_debug_print(2, "The device trace log has no %s packet", what);
        if (packet != nullptr && n > 4 && n - 4 <= room) std::memcpy(c + offset, packet + 4, n - 4);
        return packet != nullptr;
    };
    // The device's UID is required for all three types and has room for 8 bytes, so a packet of 12
    // bytes including its header fills the field exactly.
    if (!place(PGMALGO_TRACE_LOG_DEVICE_UID, "uid", 64, 8)) return nullptr;
    if (info.type == 1) engineering_digest(info.family, c + 128);
    // Room for 48 bytes at 208 ends at 256, exactly where the identity field begins, so a larger
    // room value would let one field overwrite the other.
    if (info.type == 4 && !place(PGMALGO_TRACE_LOG_CHALLENGE, "challenge_value_data", 208, 48)) return nullptr;
    if ((info.type == 1 || info.type == 3) &&
        !place(PGMALGO_TRACE_LOG_DEVICE_IDENTITY, "device_identity_data", 256, 256))
        return nullptr;
    // Must come after all other writes, because it covers bytes 0 to 515, everything before the
    // CRC word itself. A field changed later would no longer match it.
    put(c, 516, ~PGM_COMMON::msb_calculate_crc32(c, 0, 516, 0xFFFFFFFFu, 0x04C11DB7u, true));
    size = k_standard_bytes;
    return content;
}

// The content holds the AES root key, so it lives in locked pages (never
// swapped, out of core dumps, zeroed on release).
bool generate_aes_root_key_cert(PGMIO_KEY_BYTES& content, const PGM_COMPACT_CERT::INFO& info)
{
    pgmio_debug_print(2, "Generate AES root key certificate content");
    PGMIO_CHECK(k_compact_cert_writer_source, info.type == 2,
                "compact_cert_type == PGM_COMPACT_CERT::TYPE::USER_AES_ROOT_KEY");
    // The storage and wrap values are derived again from the subtype, the same way as in the
    // pre-check, so the two checks below hold for a description that passed it.
    DIZ_IVOICE_PUF_WRAPPED_KEY_STORAGE_ENUM storage;
    DIZ_IVOICE_PUF_WRAP_SELECTION_ENUM wrap;
    PGM_CHAIN_ELEMENT::get_puf_storage_wrap_enums(info.subtype, storage, wrap);
    PGMIO_CHECK(k_compact_cert_writer_source, storage != DIZ_IVOICE_PUF_WRAPPED_KEY_STORAGE_INVALID,
                "wrapped_key_storage != DIZ_IVOICE_PUF_WRAPPED_KEY_STORAGE_INVALID");
    PGMIO_CHECK(k_compact_cert_writer_source, wrap != DIZ_IVOICE_PUF_WRAP_SELECTION_MAX,
                "wrap_selection != DIZ_IVOICE_PUF_WRAP_SELECTION_MAX");
    if (!content.allocate(k_aes_bytes)) {
        pgmio_post(pgmio_msg_fail_to_create_file("AES root key certificate", "content of " + info.bek_file,
                                                 "The key material cannot be kept in locked memory."));
        return false;
    }
    uint8_t* c = content.data();
    put(c, 0, 0xD0850CAA);
    // Single bytes, not words: with the header in front they land at offsets 20 and 21, where the
    // subtype is worked out from the pair.
    c[4] = uint8_t(storage);
    c[5] = uint8_t(wrap);
    if (info.subtype == 4 || info.subtype == 5) {
        unsigned n = 0;
        bool good = false;
        std::unique_ptr<unsigned char[]> iv(
            PGM_COMMON::convert_hex_string_to_byte_array(info.iv, 0xFFFFFFFFu, &n, false, &good));
        // The field spans offsets 16 to 31, so more than 16 bytes would run into the key area.
        // Text that does not decode is reported with the same message as an absent vector.
        if (!good || !iv || n == 0 || n > 16) {
            pgmio_post(pgmio_msg_missing_initialization_vector());
            return false;
        }
        // Stores the vector in reverse byte order. For n = 12, the last input byte goes to offset
        // 16 and the first to offset 27, and offsets 28 to 31 are not written.
        for (unsigned i = 0; i < n; ++i) c[16 + i] = iv[n - 1 - i];
    }
    std::vector<uint8_t> key;
    BITASM_MGR::get_bek_fuse_info(info.bek_file, info.password, key);
    // An empty result is the only sign of failure used here, whether the file or the password was
    // at fault, so the message names just the file.
    if (key.empty()) {
        pgmio_post(pgmio_msg_fail_to_extract_aes_key(info.bek_file));
        return false;
    }
    // From offset 32 the block has 80 bytes left, and the minimum keeps the copy within it. A
    // shorter key fills only the front of the area.
    std::memcpy(c + 32, key.data(), std::min<size_t>(key.size(), 80));
    explicit_bzero(key.data(), key.size());  // key bytes do not outlive the copy
    return true;
}

BYTES generate_fuse_cert(uint32_t& size, const PGM_COMPACT_CERT::INFO& info)
{
    pgmio_debug_print(2, "Generate FUSE certificate content");
    PGMIO_CHECK(k_compact_cert_writer_source, info.type == 5, "compact_cert_type == PGM_COMPACT_CERT::TYPE::FUSE");
    const int64_t kind = fuse_kind(info.subtype);
    // A type 5 description with a subtype outside 13 to 20 passes the pre-check and is stopped
    // here, before -1 could be written as a kind.
    PGMIO_CHECK(k_compact_cert_writer_source, kind >= 0, "false");
    BYTES content(new uint8_t[k_fuse_bytes]());
    // Offset 8 here is offset 24 in the certificate, where the reader expects the kind. For
    // subtype 18 with counter 64, this word is 3 and the next one is 64.
    put(content.get(), 8, uint32_t(kind));
    uint32_t value = 0;
    if (info.subtype == 14 || info.subtype == 15) value = uint32_t(info.cancel_key);
    // A counter of -1 becomes 0xFFFFFFFF through the unsigned conversion. Subtype 13 matches
    // neither condition, so its value stays 0.
    if (info.subtype >= 16) value = uint32_t(info.counter_value);
    put(content.get(), 12, value);
    size = k_fuse_bytes;
    return content;
}

BYTES generate_pr_pubkey_prog_auth_cert(uint32_t& size, const PGM_COMPACT_CERT::INFO& info)
{
    pgmio_debug_print(2, "Generate PR_PUBKEY_PROG_AUTH certificate content");
    PGMIO_CHECK(k_compact_cert_writer_source, info.type == 7,
                "compact_cert_type == PGM_COMPACT_CERT::TYPE::PR_PUBKEY_PROG_AUTH");
    PGMIO_CHECK(k_compact_cert_writer_source, info.subtype == 24,
                "compact_cert_subtype == PGM_COMPACT_CERT::SUBTYPE::PR_PUBKEY_PROG_AUTH");
    BYTES content(new uint8_t[k_pr_bytes]());
    uint8_t* c = content.get();
    put(c, 0, info.pr_slot);
    const std::string id = trimmed_id(info);
    // The identifier is not zero-terminated when it uses all 12 bytes; shorter ones are followed
    // by zeros. The digest starts right behind, at offset 16.
    std::memcpy(c + 4, id.data(), std::min<size_t>(id.size(), 12));
    const std::vector<std::string> files = PGM_COMMON::split_string(info.owner_bky_file, ';');
    PGMIO_CHECK(k_compact_cert_writer_source, !files.empty() && files.size() <= info.pr_slot, "false");
    // The buffer has its full length from the start, 96 bytes for 2 slots and 192 for 4, and all
    // of it is hashed. If two files give 48 bytes each with 4 slots, the digest covers those 96
    // bytes and 96 zeros, so the slot count changes the digest even when the files are the same.
    std::vector<uint8_t> hashes(size_t(info.pr_slot) * 48, 0);
    size_t at = 0;
    for (const std::string& file : files) {
        std::vector<uint8_t> fuse;
        BITASM_MGR::get_bky_fuse_info(file, fuse);
        // Mends a write past the hash buffer: a root-key file with more fuse
        // information than the slots leave room for is refused.
        if (fuse.size() > hashes.size() - at) {
            pgmio_post(pgmio_msg_invalid_bky_file(file, " The file holds more public root key data than fits."));
            return nullptr;
        }
        // Data is packed in the order in which the files are listed, without padding between them,
        // so reordering owner_bky_file produces another digest.
        std::copy(fuse.begin(), fuse.end(), hashes.begin() + long(at));
        // The size test above keeps this at or below hashes.size(), so the subtraction in that
        // test cannot wrap on the next round.
        at += fuse.size();
    }
    PGMIO_CHECK(k_compact_cert_writer_source, PGM_COMMON::get_block_sha(hashes.data(), hashes.size(), c + 16, 48),
                "sha384_value");
    size = k_pr_bytes;
    return content;
}

BYTES generate_device_permit_kill_cert(uint32_t& size, const PGM_COMPACT_CERT::INFO& info)
{
    pgmio_debug_print(2, "Generate Device Permit Kill certificate content");
    PGMIO_CHECK(k_compact_cert_writer_source, info.type == 8,
                "compact_cert_type == PGM_COMPACT_CERT::TYPE::DEVICE_PERMIT_KILL");
    BYTES content(new uint8_t[k_kill_bytes]());
    // The one word this type sets; the rest of the 112 bytes stays zero.
    put(content.get(), 0, 0x4B696C6C);
    size = k_kill_bytes;
    return content;
}

BYTES generate_unsigned_compact_cert(uint32_t& size, uint32_t reserved, PGM_COMPACT_CERT::TYPE type,
                                     const uint8_t* content, uint32_t content_size)
{
    PGMIO_CHECK(k_compact_cert_writer_source, content != nullptr, "certificate_content != nullptr");
    PGMIO_CHECK(k_compact_cert_writer_source, content_size > 0, "certificate_content_size > 0");
    PGMIO_CHECK(k_compact_cert_writer_source, (content_size % 8) == 0, "(certificate_content_size % 8) == 0");
    // The size recorded in the header counts the header too: 520 bytes of content give 536. Adding
    // 16 keeps the total a multiple of 8, which verify_compact_cert_keychain also requires of its
    // input.
    size = content_size + 16;
    BYTES cert(new uint8_t[size]());
    put(cert.get(), 0, k_cert_magic);
    put(cert.get(), 4, size);
    put(cert.get(), 8, reserved);
    // The type goes to offset 12, where get_compact_cert_type reads it back to decide how the
    // content is interpreted.
    put(cert.get(), 12, type);
    std::memcpy(cert.get() + 16, content, content_size);
    return cert;
}

// False with errno telling why when the file cannot be written.
bool write_file(const std::string& path, const uint8_t* data, uint32_t size)
{
    std::string temp;
    const int fd = fio_create_temp_beside(path, temp);
    if (fd < 0) return false;
    bool written = fio_write_all(fd, data, size);
    // close stands on the left so that it runs even after a failed write; the other way round,
    // short-circuiting would leak the descriptor. Its result counts because some write errors
    // surface only on close.
    written = ::close(fd) == 0 && written;
    if (!written) {
        fio_discard_temp(temp);
        return false;
    }
    // The target path gets its new content only at this point, after the data has been completely
    // written and the descriptor closed.
    return fio_commit_temp(temp, path);
}

}  // namespace

// Returns an array that the caller owns and must release with delete[], or null on failure. For
// type 2 the bytes contain key material, so the caller also has to wipe them, as
// create_compact_cert does.
uint8_t* PGMIO_COMPACT_CERT_WRITER::generate_compact_cert_data(uint32_t& size, const PGM_COMPACT_CERT::INFO* info,
                                                               const std::vector<PGMALGO_TRACE_LOG_PACKET>* packets)
{
    // Cleared first, so each early return of null leaves a size of 0 instead of whatever the
    // caller had in the variable.
    size = 0;
    PGMIO_CHECK(k_compact_cert_writer_source, info != nullptr, "info");
    if (!pre_check_compact_cert_info(*info)) return nullptr;
    uint32_t content_size = 0;
    BYTES content;
    PGMIO_KEY_BYTES key_content;  // the AES root key's content, in locked pages
    switch (info->type) {
        case 1:
        case 3:
        case 4:
            content = generate_standard_cert(content_size, *info, packets);
            break;
        case 2:
            if (!generate_aes_root_key_cert(key_content, *info)) return nullptr;
            content_size = uint32_t(key_content.size());
            break;
        case 5:
            content = generate_fuse_cert(content_size, *info);
            break;
        case 7:
            content = generate_pr_pubkey_prog_auth_cert(content_size, *info);
            break;
        case 8:
            content = generate_device_permit_kill_cert(content_size, *info);
            break;
        default:
            PGMIO_CHECK(k_compact_cert_writer_source, false,
                        "Unsupported Compact Cert type - " + std::to_string(info->type));
    }
    // Type 2 leaves content empty and keeps its block in key_content, so the pointer has to be
    // picked by type. A null here means that a generator failed and ends the call without wrapping
    // anything.
    const uint8_t* content_data = info->type == 2 ? key_content.data() : content.get();
    if (content_data == nullptr) return nullptr;
    pgmio_debug_print(2, "Generating unsigned compact cert data");
    PGMIO_CHECK(k_compact_cert_writer_source, content_size > 0, "certificate_content_size > 0");
    PGMIO_CHECK(k_compact_cert_writer_source, (content_size % 8) == 0, "(certificate_content_size % 8) == 0");
    uint32_t cert_size = 0;
    BYTES cert = generate_unsigned_compact_cert(cert_size, 0, info->type, content_data, content_size);
    pgmio_debug_print(2, "Unsigned compact cert data size = %d", int(cert_size));
    // Both names are needed. For types whose pre-check does not compare the two, naming just one
    // skips this block and the result stays unsigned.
    if (!info->signing_pem_file.empty() && !info->signing_bky_file.empty()) {
        if (!exists(info->signing_bky_file)) {
            pgmio_post(
                pgmio_msg_fail_to_parse_file(fio_get_extension_string(FIO_BKY_EXT), info->signing_bky_file, k_no_file));
            return nullptr;
        }
        if (!exists(info->signing_pem_file)) {
            pgmio_post(
                pgmio_msg_fail_to_parse_file(fio_get_extension_string(FIO_PEM_EXT), info->signing_pem_file, k_no_file));
            return nullptr;
        }
        pgmio_debug_print(2, "Signing unsigned compact cert data");
        uint32_t signed_size = 0;
        std::string reason;
        // BYTES takes over the returned array, so it is freed on each path out of here. A null
        // pointer is the sign that signing failed, and reason then goes into the message.
        BYTES signed_cert(PGM_PYTHON_MGR::sign_compact_ccert(signed_size, cert.get(), cert_size, info->signing_bky_file,
                                                             info->signing_pem_file, &reason));
        if (!signed_cert) {
            // A refused signature is reported with its reason, also to callers
            // that do not write a file.
            pgmio_post(
                pgmio_msg_fail_to_parse_file(fio_get_extension_string(FIO_PEM_EXT), info->signing_pem_file, reason));
            return nullptr;
        }
        // Has to precede the move below, which frees the unsigned buffer; after that its bytes
        // could no longer be reached for wiping.
        if (info->type == 2) explicit_bzero(cert.get(), cert_size);  // the unsigned copy of the key goes
        cert = std::move(signed_cert);
        cert_size = signed_size;
        pgmio_debug_print(2, "Signed compact cert data size = %d", int(cert_size));
    }
    size = cert_size;
    return cert.release();
}

bool PGMIO_COMPACT_CERT_WRITER::create_compact_cert(std::string path, const PGM_COMPACT_CERT::INFO* info,
                                                    const std::vector<PGMALGO_TRACE_LOG_PACKET>* packets)
{
    PGMIO_CHECK(k_compact_cert_writer_source, info != nullptr, "info");
    std::string kind = "signed compact certificate";
    if (info->signing_pem_file.empty() && info->signing_bky_file.empty()) {
        // Informs the user but does not stop the call: without signing files an unsigned
        // certificate is a valid outcome, and later messages call it that.
        pgmio_post(pgmio_msg_specify_signed_certificate_generation_options());
        kind = "unsigned compact certificate";
    }
    uint32_t size = 0;
    // No message with a path has been posted if this yields null, so the next lines add one that
    // names the file to be created.
    BYTES bytes(generate_compact_cert_data(size, info, packets));
    if (!bytes) {
        pgmio_post(pgmio_msg_fail_to_create_file(kind, path, ""));
        return false;
    }
    // Mends an internal error on an unwritable path: a message and false, and
    // the file goes through a temporary file so no partial certificate stays.
    // Mends an AES root key certificate written readable by everyone: it
    // carries the key, so it is written owner-only.
    const bool written =
        info->type == 2 ? pgmio_write_secret_file(path, bytes.get(), size) : write_file(path, bytes.get(), size);
    // Taken right after the write, because wiping, posting or building the message text may
    // involve calls that change errno.
    const int error = errno;
    // Done before the result is examined, so the key bytes are wiped whether or not the file was
    // written.
    if (info->type == 2) explicit_bzero(bytes.get(), size);
    if (!written) {
        pgmio_post(
            pgmio_msg_fail_to_create_file(kind, fio_output_error_text(path, error), "The file cannot be written."));
        return false;
    }
    pgmio_post(pgmio_msg_file_created(kind, path));
    return true;
}

// Returns 0 when the data is too short, the type is unknown or the content matches no subtype.
// Each branch tests the size before it reads, and it uses certificate offsets, which are the
// generators' offsets plus 16.
PGM_COMPACT_CERT::SUBTYPE PGMIO_COMPACT_CERT_WRITER::get_compact_cert_subtype(const uint8_t* data, uint32_t size)
{
    switch (get_compact_cert_type(data, size)) {
        case 1:
        case 3:
        case 4: {
            // The flag occupies bytes 52 to 55, so 56 is the smallest size that holds it.
            if (size < 56) return 0;
            const uint32_t flag = word_at(data, 52);
            for (PGM_COMPACT_CERT::SUBTYPE s : {1u, 2u, 3u, 21u, 22u, 23u})
                if (flag_word(s) == flag) return s;
            return 0;
        }
        case 2: {
            if (size < 22) return 0;
            const uint8_t storage = data[20], wrap = data[21];
            uint32_t subtype = 0;
            // Inverts the storage and wrap pair: storage 1 with wrap 0 to 3 gives 6 to 9, storage
            // 2 with wrap 1 to 3 gives 10 to 12, and storage 3 with wrap 2 or 3 gives 4 or 5. For
            // example, storage 2 and wrap 2 yield 11. Other pairs leave 0.
            if (storage == 1 && wrap <= 3) subtype = 6 + wrap;
            if (storage == 2 && wrap >= 1 && wrap <= 3) subtype = 9 + wrap;
            if (storage == 3 && (wrap == 2 || wrap == 3)) subtype = 2 + wrap;
            const bool restricted = subtype == 5 || subtype == 6 || subtype == 9 || subtype == 11 || subtype == 12;
            // With the setting off, a restricted subtype is reported as 0, which a caller cannot
            // tell apart from an unrecognised one. Subtypes 4, 7, 8 and 10 do not depend on the
            // setting.
            return restricted && !cfg_is_on(k_ccert_subtype_setting) ? 0 : subtype;
        }
        case 5: {
            if (size < 28) return 0;
            const uint32_t kind = word_at(data, 24);
            // The reverse of fuse_kind: kind 3 gives subtype 18. The kind is unsigned, so no lower
            // bound is needed.
            if (kind <= 5) return 15 + kind;
            if (kind == 255) return 13;
            if (kind == 256) return 14;
            return 0;
        }
        case 7:
            // This type has a single subtype, so the answer follows from the header alone and the
            // content is not examined.
            return 24;
        case 8:
            return 25;
        default:
            return 0;
    }
}

bool PGMIO_COMPACT_CERT_WRITER::verify_compact_cert_keychain(const DIZ_IVOICE* device, const uint8_t* data,
                                                             uint32_t size)
{
    pgmio_debug_print(2, "Verify certificate keychain");
    // Empty input or a length that is not a multiple of 8 is treated as a caller's mistake, not as
    // a refused certificate, so it goes through the check rather than returning false.
    PGMIO_CHECK(k_compact_cert_writer_source, data != nullptr && size > 0 && (size % 8) == 0,
                "content != nullptr && content_size > 0 && (content_size % 8) == 0");
    const PGMDEV_DEVICE_INFO* record = device != nullptr ? device->get_info() : nullptr;
    // The device decides only which script does the verification. A null device, or one without an
    // information record, falls back to the second script, the same as a device without
    // support_vab.
    const char* script = record != nullptr && record->support_vab ? "dunmor_sign.py" : "korvath10_sign.py";
    std::string reason;
    const bool good = PGM_PYTHON_MGR::verify_compact_cert_keychain(script, data, size, &reason);
    // The reason goes to the debug channel only; the caller sees just false and has to post its
    // own message if the user should know.
    if (!good) pgmio_debug_print(2, "Certificate keychain refused: %s", reason.c_str());
    return good;
}
