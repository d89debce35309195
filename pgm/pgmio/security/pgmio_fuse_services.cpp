// The fuse-model and compact-certificate calls of the programming engine:
// banks by index and by id, banks read back from a device, the derived fuse
// details, the certificate type and subtype readers and the PUF activation
// data writer. What needs the family fuse database or the signing scripts
// (neither is part of this build) refuses with a message.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "core_fileio.h"
#include "core_settings.h"
#include "pgmio_msg.h"
#include "pgmio_security_export.h"
#include "pgmio_support.h"
#include "prog_common.h"

namespace {

constexpr const char* k_source = "pgm/pgmio/pgmio_fuse";
constexpr const char* k_cert_source = "pgm/pgmio/pgmio_compact_cert_writer";

// PUF activation block: activation data, the score word, the attestation
// certificate.
constexpr uint32_t k_puf_data_bytes = 1608;
constexpr uint32_t k_puf_score_offset = 1608;
constexpr uint32_t k_puf_cert_offset = 1616;
constexpr uint32_t k_puf_cert_bytes = 624;
// The internal setting that overrides the caller's attestation flag.
constexpr const char* k_puf_attestation_setting = "pgmio_puf_attestation_certificate";
// The internal setting that admits the compact-certificate subtypes 5, 6, 9, 11 and 12.
constexpr const char* k_ccert_subtype_setting = "pgmio_ccert_enable_all_puf_subtypes";

uint32_t word_at(const uint8_t* data, uint32_t offset)
{
    return uint32_t(data[offset]) | uint32_t(data[offset + 1]) << 8 | uint32_t(data[offset + 2]) << 16 |
           uint32_t(data[offset + 3]) << 24;
}

bool write_file(const std::string& path, const uint8_t* data, uint32_t size)
{
    std::string temp;
    const int fd = fio_create_temp_beside(path, temp);
    if (fd < 0) return false;
    const bool written = fio_write_all(fd, data, size);
    if (::close(fd) != 0 || !written) {
        std::remove(temp.c_str());
        return false;
    }
    return fio_commit_temp(temp, path);
}

}  // namespace

// ---- Fuse model ------------------------------------------------------------

bool PGMIO_FUSE::get_fuse_bank_info(uint32_t index, uint32_t& bank, uint32_t& start_row, uint32_t& row_count,
                                    uint8_t** bv, uint8_t** write_mask, uint8_t** read_mask) const
{
    if (index >= m_banks.size()) return false;
    const PGMIO_FUSE_BANK_INFO& info = m_banks[index];
    bank = info.get_bank();
    start_row = info.get_start_row();
    row_count = info.get_row_count();
    if (bv) *bv = info.get_bv();
    if (write_mask) *write_mask = info.get_write_mask();
    if (read_mask) *read_mask = info.get_read_mask();
    return true;
}

bool PGMIO_FUSE::get_fuse_bank_info(uint32_t bank, uint32_t& start_row, uint32_t& row_count, uint8_t** bv,
                                    uint8_t** write_mask, uint8_t** read_mask) const
{
    for (const PGMIO_FUSE_BANK_INFO& info : m_banks) {
        if (info.get_bank() != bank) continue;
        start_row = info.get_start_row();
        row_count = info.get_row_count();
        if (bv) *bv = info.get_bv();
        if (write_mask) *write_mask = info.get_write_mask();
        if (read_mask) *read_mask = info.get_read_mask();
        return true;
    }
    return false;
}

uint32_t PGMIO_FUSE::set_fuse_bank_info(uint32_t bank, uint32_t start_row, uint32_t row_count, uint8_t* bv)
{
    for (PGMIO_FUSE_BANK_INFO& info : m_banks) {
        if (info.get_bank() != bank) continue;
        PGMIO_CHECK(k_source, info.get_start_row() == start_row);
        PGMIO_CHECK(k_source, info.get_row_count() == row_count);
        delete[] info.get_bv();
        info.set_bv(bv);
        if (info.get_write_mask()) std::memset(info.get_write_mask(), 0, size_t(row_count) * 4);
        if (info.get_read_mask()) std::memset(info.get_read_mask(), 0, size_t(row_count) * 4);
        return get_fuse_bank_count();
    }
    auto* write_mask = new uint8_t[size_t(row_count) * 4]();
    auto* read_mask = new uint8_t[size_t(row_count) * 4]();
    m_banks.emplace_back(bank, start_row, row_count, bv, write_mask, read_mask);
    return get_fuse_bank_count();
}

// The row groups, the CRC flag, the security options and the user-fuse area
// come from the entries of the family fuse database. A model bound without
// a database (none is part of this build) has no entries: no groups, no
// CRC, no options, no user-fuse area.
std::vector<PGMIO_FUSE_INFO> PGMIO_FUSE::get_fuse_info_list(uint32_t) const
{
    return {};
}

bool PGMIO_FUSE::get_fuse_crc_program() const
{
    return false;
}

uint32_t PGMIO_FUSE::get_fuse_security_options() const
{
    return 0;
}

bool PGMIO_FUSE::get_user_fuses_info(uint32_t& bank, uint32_t& start_row, uint32_t& row_count) const
{
    bank = start_row = row_count = 0;
    return false;
}

bool PGMIO_FUSE::get_fuse_vab_counters(uint32_t& pts, uint32_t& pts_base, uint32_t& svn0, uint32_t& svn1,
                                       uint32_t& svn2, uint32_t& svn3) const
{
    pts = pts_base = svn0 = svn1 = svn2 = svn3 = 0xFFFFFFFF;
    // The map is filled only by read_fuse_file, which needs the database.
    return !m_parameters.empty() && m_fuse_db != nullptr;
}

bool PGMIO_FUSE::read_fuse_file(const std::string& path, bool)
{
    pgmio_post(pgmio_msg_fail_to_update_bitstream_reason(
        "Cannot read the fuse file " + path +
        ": the fuse database of the device family is not available in this build."));
    return false;
}

bool PGMIO_FUSE::write_fuse_file(const std::string& path) const
{
    pgmio_post(pgmio_msg_fail_to_create_file("fuse", path,
                                             "The fuse database of the device family is not available in this build."));
    return false;
}

// ---- Compact certificates --------------------------------------------------

PGM_COMPACT_CERT::SUBTYPE PGMIO_COMPACT_CERT_WRITER::get_compact_cert_subtype(const uint8_t* data, uint32_t size)
{
    switch (get_compact_cert_type(data, size)) {
        case 1:
        case 3:
        case 4: {
            if (size < 56) return 0;
            switch (word_at(data, 52)) {
                case 0x100:
                    return 1;
                case 0x1:
                    return 2;
                case 0x2:
                    return 3;
                case 0x02000000:
                    return 21;
                case 0x04000000:
                    return 22;
                case 0x01000000:
                    return 23;
                default:
                    return 0;
            }
        }
        case 2: {
            if (size < 22) return 0;
            const uint8_t storage = data[20], wrap = data[21];
            uint32_t subtype = 0;
            if (storage == 1 && wrap <= 3) subtype = 6 + wrap;
            if (storage == 2 && wrap >= 1 && wrap <= 3) subtype = 9 + wrap;
            if (storage == 3 && (wrap == 2 || wrap == 3)) subtype = 2 + wrap;
            const bool restricted = subtype == 5 || subtype == 6 || subtype == 9 || subtype == 11 || subtype == 12;
            return restricted && !cfg_is_on(k_ccert_subtype_setting) ? 0 : subtype;
        }
        case 5: {
            if (size < 28) return 0;
            const uint32_t kind = word_at(data, 24);
            if (kind <= 5) return 15 + kind;
            if (kind == 255) return 13;
            if (kind == 256) return 14;
            return 0;
        }
        case 7:
            return 24;
        case 8:
            return 25;
        default:
            return 0;
    }
}

bool PGMIO_COMPACT_CERT_WRITER::verify_compact_cert_keychain(const DIZ_IVOICE*, const uint8_t* data, uint32_t size)
{
    PGMIO_CHECK(k_cert_source, data != nullptr && size > 0 && (size % 8) == 0,
                "content != nullptr && content_size > 0 && (content_size % 8) == 0");
    pgmio_post(pgmio_msg_fail_to_update_bitstream_reason(
        "Cannot verify the certificate key chain: the signing scripts are not available in this build."));
    return false;
}

uint8_t* PGMIO_COMPACT_CERT_WRITER::generate_compact_cert_data(uint32_t& size, const PGM_COMPACT_CERT::INFO*,
                                                               const std::vector<PGMALGO_TRACE_LOG_PACKET>*)
{
    size = 0;
    pgmio_post(pgmio_msg_fail_to_update_bitstream_reason(
        "Cannot generate the compact certificate: the certificate generator is not available in this build."));
    return nullptr;
}

bool PGMIO_COMPACT_CERT_WRITER::create_compact_cert(std::string path, const PGM_COMPACT_CERT::INFO*,
                                                    const std::vector<PGMALGO_TRACE_LOG_PACKET>*)
{
    pgmio_post(pgmio_msg_fail_to_create_file("compact certificate", path,
                                             "The certificate generator is not available in this build."));
    return false;
}

bool PGMIO_COMPACT_CERT_WRITER::create_puf(std::string path, const uint8_t* data, uint32_t size, bool attestation)
{
    PGMIO_CHECK(k_cert_source, data != nullptr, "data");
    PGMIO_CHECK(k_cert_source, size > 0, "data_size > 0");
    // Mends reads past the block: the score and the activation data need
    // 1612 bytes; a shorter block is refused instead of read beyond its end.
    if (size < k_puf_score_offset + 4) {
        pgmio_post(pgmio_msg_fail_to_create_file("PUF", path, "The PUF data returned is empty or invalid"));
        return false;
    }
    pgmio_post(pgmio_msg_puf_activation_error_bit_rate(int(int32_t(word_at(data, k_puf_score_offset)))));
    if (!write_file(path, data, k_puf_data_bytes)) {
        pgmio_post(pgmio_msg_fail_to_create_file("PUF", path, "The file cannot be written"));
        return false;
    }
    pgmio_post(pgmio_msg_file_created("PUF", path));
    if (!cfg_is_on(k_puf_attestation_setting, attestation)) return true;
    const std::string cert_path = FIO_PATH(path).base() + "_attestation_cert_auto.bin";
    if (size < k_puf_cert_offset + k_puf_cert_bytes) {
        pgmio_post(pgmio_msg_fail_to_create_file("PUF Attestation Certificate", cert_path,
                                                 "Attestation certificate data returned is empty or invalid"));
        return false;
    }
    if (!write_file(cert_path, data + k_puf_cert_offset, k_puf_cert_bytes)) {
        pgmio_post(
            pgmio_msg_fail_to_create_file("PUF Attestation Certificate", cert_path, "The file cannot be written"));
        return false;
    }
    pgmio_post(pgmio_msg_file_created("PUF Attestation Certificate", cert_path));
    return true;
}
