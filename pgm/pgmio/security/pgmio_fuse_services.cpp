// The fuse-model and compact-certificate calls of the programming engine:
// banks by index and by id, banks read back from a device, the derived fuse
// details, fuse parameter files, the certificate type and subtype readers
// and the PUF activation data writer.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core_fileio.h"
#include "core_settings.h"
#include "pgmio_msg.h"
#include "pgmio_secret_file.h"
#include "pgmio_security_export.h"
#include "pgmio_support.h"
#include "pgm_common_param_file.h"
#include "pgmio_fuse_convert.h"
#include "prog_assistant_fuse.h"
#include "prog_common.h"

// Answers queries on fuse banks, derives programming details from them, loads and saves fuse
// parameter files, and writes PUF activation data to disk. read_fuse_file rebuilds m_banks from
// the fuse database and turns each parameter's text into value and mask bits; write_fuse_file goes
// the other way, from bank bits to text. The derived getters pair the banks with database entries
// of the same bank id, so they answer only for banks that an earlier load or set_fuse_bank_info
// put there. Internal settings are looked up at call time and can change or blank an answer. The
// PUF writer shares no state with the banks and cuts one memory block into up to two files.
void pgmio_debug_print(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

namespace {

constexpr const char* k_fuse_services_source = "pgm/pgmio/pgmio_fuse";
constexpr const char* k_cert_source = "pgm/pgmio/pgmio_compact_cert_writer";

// PUF activation block: activation data, the score word, the attestation
// certificate.
constexpr uint32_t k_puf_data_bytes = 1608;
// The score word takes bytes 1608 to 1611 and the certificate starts at 1616, so the four bytes
// between them are not used here.
constexpr uint32_t k_puf_score_offset = 1608;
constexpr uint32_t k_puf_cert_offset = 1616;
constexpr uint32_t k_puf_cert_bytes = 624;
// The internal setting that overrides the caller's attestation flag.
constexpr const char* k_puf_attestation_setting = "pgmio_puf_attestation_certificate";

// Builds the word from single bytes, lowest first, so data needs no alignment and the host's byte
// order does not matter: bytes 01 02 00 00 give 0x201. The caller must make sure that four bytes
// exist at offset.
uint32_t word_at(const uint8_t* data, uint32_t offset)
{
    return uint32_t(data[offset]) | uint32_t(data[offset + 1]) << 8 | uint32_t(data[offset + 2]) << 16 |
           uint32_t(data[offset + 3]) << 24;
}

// Mended: PUF activation data and its certificate are secrets; they were
// written readable by everyone and are now owner-only.
bool write_file(const std::string& path, const uint8_t* data, uint32_t size)
{
    return pgmio_write_secret_file(path, data, size);
}

}  // namespace

// ---- Fuse model ------------------------------------------------------------

bool PGMIO_FUSE::get_fuse_bank_info(uint32_t index, uint32_t& bank, uint32_t& start_row, uint32_t& row_count,
                                    uint8_t** bv, uint8_t** write_mask, uint8_t** read_mask) const
{
    // On false no output is written, so a caller must not read them without testing the result.
    if (index >= m_banks.size()) return false;
    const PGMIO_FUSE_BANK_INFO& info = m_banks[index];
    bank = info.get_bank();
    start_row = info.get_start_row();
    row_count = info.get_row_count();
    // Hands out the bank's own arrays, not copies, and each may be null. A value pointer obtained
    // here dangles once set_fuse_bank_info replaces the array.
    if (bv) *bv = info.get_bv();
    if (write_mask) *write_mask = info.get_write_mask();
    if (read_mask) *read_mask = info.get_read_mask();
    return true;
}

bool PGMIO_FUSE::get_fuse_bank_info(uint32_t bank, uint32_t& start_row, uint32_t& row_count, uint8_t** bv,
                                    uint8_t** write_mask, uint8_t** read_mask) const
{
    // Same answer as the lookup by index, but keyed by bank id; the first match wins, and an
    // unknown id leaves the outputs as they were.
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

// Stores bv in the bank with this id, adding the bank when there is none, and returns the bank
// count. The model keeps the pointer itself and frees it with delete[] on the next replacement, so
// bv must come from new[] and must not be freed by the caller.
uint32_t PGMIO_FUSE::set_fuse_bank_info(uint32_t bank, uint32_t start_row, uint32_t row_count, uint8_t* bv)
{
    for (PGMIO_FUSE_BANK_INFO& info : m_banks) {
        if (info.get_bank() != bank) continue;
        // A known bank must keep its geometry: the masks were sized for the old row count and are
        // cleared below with the new one.
        PGMIO_CHECK(k_fuse_services_source, info.get_start_row() == start_row);
        PGMIO_CHECK(k_fuse_services_source, info.get_row_count() == row_count);
        // The old array is freed before the new one is stored, so bv must not be the array the
        // bank already holds.
        delete[] info.get_bv();
        info.set_bv(bv);
        // Mask bits set for the previous values say nothing about the new ones, so both masks
        // start again from zero. A row is 32 bits, hence four bytes for each.
        if (info.get_write_mask()) std::memset(info.get_write_mask(), 0, size_t(row_count) * 4);
        if (info.get_read_mask()) std::memset(info.get_read_mask(), 0, size_t(row_count) * 4);
        return get_fuse_bank_count();
    }
    // The trailing parentheses zero the arrays, so a new bank starts with the same empty masks as
    // a replaced one.
    auto* write_mask = new uint8_t[size_t(row_count) * 4]();
    auto* read_mask = new uint8_t[size_t(row_count) * 4]();
    m_banks.emplace_back(bank, start_row, row_count, bv, write_mask, read_mask);
    return get_fuse_bank_count();
}

namespace {

// Indexed by type minus PGM_XML_ENUM_USER_CRC: type 326 picks entry 1, which is 0x4. Each of the
// 13 entries is a different single bit, so they can be combined with OR.
constexpr uint32_t k_security_option_bits[] = {
    // USER_CRC (325) to FW_COSIGN (337), in enumeration order.
    0x1000, 0x4, 0x800, 0x2, 0x40, 0x20, 0x10, 0x8, 0x200, 0x100, 0x80, 0x400, 0x1};
// The table above relies on these positions; a type inserted into the enumeration would otherwise
// silently select the wrong option bits.
static_assert(PGM_XML_ENUM_BOOL == 313 && PGM_XML_ENUM_USER_CRC == 325 && PGM_XML_ENUM_FW_COSIGN == 337 &&
                  PGM_XML_ENUM_USER_FUSES == 338,
              "fuse parameter types keep their values");

// Falls back to one shared empty list when there is no database or no list for the bank, so
// callers can loop without null tests.
const std::vector<FUSE_INFO>& entries_of(const FUSE_DB_ASSISTANT* db, uint32_t bank)
{
    static const std::vector<FUSE_INFO> none;
    const std::vector<FUSE_INFO>* list = db ? db->get_fuse_info_vec(bank) : nullptr;
    return list ? *list : none;
}

}  // namespace

std::vector<PGMIO_FUSE_INFO> PGMIO_FUSE::get_fuse_info_list(uint32_t index) const
{
    std::vector<PGMIO_FUSE_INFO> groups;
    if (index >= m_banks.size()) return groups;
    const uint32_t bank = m_banks[index].get_bank();
    // Bits collected since the last group was closed. Fields are assumed to follow each other in
    // list order, as only their sizes are added up.
    uint32_t running = 0;
    for (const FUSE_INFO& info : entries_of(m_fuse_db.get(), bank)) {
        PGMIO_CHECK(k_fuse_services_source, info.bit_size > 0, "fuse_db_info.bit_size > 0");
        // A group closes when the sum reaches whole rows. Fields of 4, 4 and 24 bits give one
        // group of one row, and a 256-bit field met with running at 0 gives eight rows. The row
        // recorded is that of the field that closes the group. Bits left over at the end of the
        // list yield no group.
        if ((running + info.bit_size) % 32 == 0) {
            groups.emplace_back(bank, info.row, (running + info.bit_size) / 32);
            running = 0;
            continue;
        }
        // Reached only while a group stays open: a field wider than a row may start such a group
        // but not join one.
        PGMIO_CHECK(k_fuse_services_source, running == 0 || info.bit_size <= 32,
                    "curr_bit_size == 0 || fuse_db_info.bit_size <= 32");
        running += info.bit_size;
    }
    return groups;
}

bool PGMIO_FUSE::get_fuse_crc_program() const
{
    if (!cfg_is_on(PGMIO_FUSE_SETTING::FUSE_CRC)) return false;
    bool answer = false;
    for (const PGMIO_FUSE_BANK_INFO& bank : m_banks) {
        if (bank.get_bv() == nullptr) continue;
        for (const FUSE_INFO& info : entries_of(m_fuse_db.get(), bank.get_bank())) {
            if (info.type != PGM_XML_ENUM_USER_CRC) continue;
            // Database rows are absolute, while the array begins at the bank's start row: row 10,
            // column 4 in a bank starting at row 8 is bit 32 * 2 + 4 = 68. Only 0xF counts as
            // programmed; 0x7 does not.
            answer = PGMIO_FUSE_CONVERT::get_dword(bank.get_bv(), 32 * (info.row - bank.get_start_row()) + info.column,
                                                   info.bit_size) == 0xF;
            // Ends the search in this bank only, so if several banks hold the field, the last one
            // with values decides.
            break;
        }
    }
    return answer;
}

uint32_t PGMIO_FUSE::get_fuse_security_options() const
{
    // With this setting the options are programmed through the banks, so the option word must stay
    // empty.
    if (cfg_is_on(PGMIO_FUSE_SETTING::SECURITY_OPTIONS)) return 0;
    const bool crc_programmed = cfg_is_on(PGMIO_FUSE_SETTING::FUSE_CRC);
    uint32_t options = 0;
    for (const PGMIO_FUSE_BANK_INFO& bank : m_banks) {
        if (bank.get_bv() == nullptr) continue;
        for (const FUSE_INFO& info : entries_of(m_fuse_db.get(), bank.get_bank())) {
            // The range test also guards the table index below, which is the type minus the first
            // type of the range.
            if (info.read_only || info.type < PGM_XML_ENUM_USER_CRC || info.type > PGM_XML_ENUM_FW_COSIGN) continue;
            // With the CRC setting on, get_fuse_crc_program reports this field, so it is kept out
            // of the word.
            if (info.type == PGM_XML_ENUM_USER_CRC && crc_programmed) continue;
            const uint32_t value = PGMIO_FUSE_CONVERT::get_dword(
                bank.get_bv(), 32 * (info.row - bank.get_start_row()) + info.column, info.bit_size);
            // Fields of types 326 and 337 that both read 0xF give 0x4 | 0x1 = 0x5.
            if (value == 0xF) options |= k_security_option_bits[info.type - PGM_XML_ENUM_USER_CRC];
        }
    }
    return options;
}

bool PGMIO_FUSE::get_user_fuses_info(uint32_t& bank, uint32_t& start_row, uint32_t& row_count) const
{
    bank = start_row = row_count = 0;
    // Success with zero rows: the user fuses then go through the banks and nothing is left for the
    // user-fuse area.
    if (cfg_is_on(PGMIO_FUSE_SETTING::USER_FUSES)) return true;
    bool found = false;
    for (const PGMIO_FUSE_BANK_INFO& info : m_banks) {
        for (const FUSE_INFO& entry : entries_of(m_fuse_db.get(), info.get_bank())) {
            if (entry.type != PGM_XML_ENUM_USER_FUSES) continue;
            bank = info.get_bank();
            // This is the absolute database row, not one relative to the bank. A 256-bit entry
            // gives a row count of 8.
            start_row = entry.row;
            row_count = entry.bit_size / 32;
            found = true;
            break;
        }
    }
    return found;
}

// ---- Fuse parameter files ----------------------------------------------------

bool PGMIO_FUSE::get_fuse_vab_counters(uint32_t& pts, uint32_t& pts_base, uint32_t& svn0, uint32_t& svn1,
                                       uint32_t& svn2, uint32_t& svn3) const
{
    // All ones marks a counter that the file did not give, so a caller can tell it from a counter
    // of 0.
    pts = pts_base = svn0 = svn1 = svn2 = svn3 = 0xFFFFFFFF;
    if (m_parameters.empty() || !m_fuse_db) return false;
    bool converted = false;
    for (const auto& [name, value] : m_parameters) {
        uint32_t bank = 0;
        const FUSE_INFO info = m_fuse_db->get_fuse_info(name, bank);
        if (info.type != PGM_XML_ENUM_PTS_COUNTER && info.type != PGM_XML_ENUM_PTS_COUNTER_BASE &&
            info.type != PGM_XML_ENUM_SVN_COUNTER)
            continue;
        std::string error;
        const uint32_t n = PGMIO_FUSE_CONVERT::convert_from_decimal(name, value, error);
        // Text that is not a valid decimal is passed over without a message, and its counter keeps
        // the all-ones mark.
        if (!error.empty()) continue;
        converted = true;
        if (info.type == PGM_XML_ENUM_PTS_COUNTER) {
            pts = n;
        } else if (info.type == PGM_XML_ENUM_PTS_COUNTER_BASE) {
            pts_base = n;
        } else {
            uint32_t* const outputs[] = {&svn0, &svn1, &svn2, &svn3};
            // The output is chosen by a digit found anywhere in the parameter's name, tried from 0
            // upwards, so a name holding both 1 and 3 fills svn1.
            for (char digit = '0'; digit <= '3'; ++digit) {
                if (name.find(digit) == std::string::npos) continue;
                *outputs[digit - '0'] = n;
                break;
            }
        }
    }
    return converted;
}

bool PGMIO_FUSE::read_fuse_file(const std::string& path, bool check)
{
    PGMIO_CHECK(k_fuse_services_source, m_device != nullptr, "m_device");
    PGM_COMMON_PARAM_FILE_MANAGER manager;
    std::string error;
    // Parsing comes before anything is dropped, so a file that cannot be parsed leaves the earlier
    // banks and parameters in place. Failures further down leave the model with whatever was
    // loaded so far.
    if (!manager.read(path, error)) {
        pgmio_post(pgmio_msg_fail_to_parse_file("FUSE", path, error));
        return false;
    }
    release_banks();
    m_parameters.clear();
    m_fuse_file = path;
    if (const std::vector<FUSE_BANK_INFO>* banks = m_fuse_db ? m_fuse_db->get_fuse_bank_info_vec() : nullptr) {
        // Every bank of the database gets zeroed arrays, including those the file does not
        // mention, because the loop over the pairs only looks banks up.
        for (const FUSE_BANK_INFO& bank : *banks) {
            const size_t bytes = size_t(bank.row_count) * 4;
            m_banks.emplace_back(bank.bank, bank.start_row, bank.row_count, new uint8_t[bytes](), new uint8_t[bytes](),
                                 new uint8_t[bytes]());
        }
    }
    const bool write_control = cfg_is_on(PGMIO_FUSE_SETTING::WRITE_CONTROL);
    if (manager.size() == 0) {
        pgmio_post(pgmio_msg_invalid_input_file("FUSE", path, "Unable to find valid fuse parameter."));
        return false;
    }
    // The pairs in name order, byte by byte.
    std::map<std::string, std::string> pairs(manager.get_pairs().begin(), manager.get_pairs().end());
    for (const auto& [name, value] : pairs) {
        m_parameters.emplace(name, value);
        uint32_t bank_id = 0;
        const FUSE_INFO info = m_fuse_db ? m_fuse_db->get_fuse_info(name, bank_id) : FUSE_INFO();
        // Both the parameter's own flag and the setting are needed; neither is enough alone.
        bool write_permission = info.write_ctrl && write_control;
        pgmio_debug_print(2, "Read param '%s' value = '%s' read_only = %s", name.c_str(), value.c_str(),
                          info.read_only ? "True" : "False");
        pgmio_debug_print(2, "Read write_ini_ctrl=%d ini_value=%d write_control_ini=%d", int(info.write_ctrl),
                          int(write_control), int(write_permission));
        // A checking run accepts read-only parameters as they are. Otherwise each one needs its
        // own setting, made of the prefix and the parameter's name, and that setting then grants
        // the write permission as well.
        if (!check && info.read_only) {
            if (!cfg_is_on(PGMIO_FUSE_SETTING::UNLOCK_PREFIX + name)) {
                pgmio_post(pgmio_msg_invalid_input_file(
                    "FUSE", path,
                    "Fuse parameter '" + name + "' is read-only and does not support in FUSE file programming."));
                return false;
            }
            write_permission = true;
        }
        const PGMIO_FUSE_BANK_INFO* bank = nullptr;
        for (const PGMIO_FUSE_BANK_INFO& candidate : m_banks) {
            if (candidate.get_bank() != bank_id) continue;
            bank = &candidate;
            break;
        }
        // Catches a name with no field behind it as well as an entry whose bank was not set up
        // above, before bank is dereferenced.
        if (info.bit_size == 0 || bank == nullptr) {
            pgmio_post(pgmio_msg_invalid_input_file("FUSE", path, "Unrecognized fuse parameter '" + name + "'."));
            return false;
        }
        if (!PGMIO_FUSE_CONVERT::transfer_param_pair_to_fuse_info(bank->get_bv(), bank->get_write_mask(),
                                                                  bank->get_read_mask(), bank->get_start_row(),
                                                                  write_permission, info, name, value, error)) {
            pgmio_post(pgmio_msg_invalid_input_file("FUSE", path, error));
            return false;
        }
    }
    return true;
}

bool PGMIO_FUSE::write_fuse_file(const std::string& path) const
{
    PGMIO_CHECK(k_fuse_services_source, m_device != nullptr, "m_device");
    PGM_COMMON_PARAM_FILE_MANAGER manager;
    for (const PGMIO_FUSE_BANK_INFO& bank : m_banks) {
        // Mends an internal error on a partly examined device: a bank that was never read has no values to write.
        if (bank.get_bv() == nullptr) continue;
        for (const FUSE_INFO& info : entries_of(m_fuse_db.get(), bank.get_bank())) {
            // The row test matters because the subtraction below is unsigned: row 3 in a bank
            // starting at row 8 would wrap to a huge offset.
            if (info.hidden || info.row < bank.get_start_row()) continue;
            std::string text;
            PGMIO_FUSE_CONVERT::transfer_fuse_info_to_param_pair(bank.get_bv(), info.row - bank.get_start_row(),
                                                                 info.column, info.bit_size, info.type, text);
            manager.set_value(info.param_name, text, true);
        }
    }
    // Nothing to save returns false without a message and without creating a file.
    if (manager.size() == 0) return false;
    std::string error;
    if (!manager.write(path, error)) {
        pgmio_post(pgmio_msg_fail_to_create_file("FUSE", path, error));
        return false;
    }
    pgmio_post(pgmio_msg_file_created("FUSE", path));
    return true;
}

// ---- PUF activation data ----------------------------------------------------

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
    // The score is shown as a signed number, so 0xFFFFFFFF reads as -1. It is only reported; the
    // file below gets just the 1608 bytes before it.
    pgmio_post(pgmio_msg_puf_activation_error_bit_rate(int(int32_t(word_at(data, k_puf_score_offset)))));
    if (!write_file(path, data, k_puf_data_bytes)) {
        // errno is saved first, since the calls that build the message may overwrite it.
        const int error = errno;
        pgmio_post(
            pgmio_msg_fail_to_create_file("PUF", fio_output_error_text(path, error), "The file cannot be written"));
        return false;
    }
    pgmio_post(pgmio_msg_file_created("PUF", path));
    // The caller's flag is the default that applies when the setting is absent.
    if (!cfg_is_on(k_puf_attestation_setting, attestation)) return true;
    const std::string cert_path = FIO_PATH(path).base() + "_attestation_cert_auto.bin";
    // The certificate needs 1616 + 624 = 2240 bytes. A block of 2000 bytes passes the first size
    // test and fails here, so the result is false although the activation data file has been
    // written and stays.
    if (size < k_puf_cert_offset + k_puf_cert_bytes) {
        pgmio_post(pgmio_msg_fail_to_create_file("PUF Attestation Certificate", cert_path,
                                                 "Attestation certificate data returned is empty or invalid"));
        return false;
    }
    if (!write_file(cert_path, data + k_puf_cert_offset, k_puf_cert_bytes)) {
        const int error = errno;
        pgmio_post(pgmio_msg_fail_to_create_file("PUF Attestation Certificate", fio_output_error_text(cert_path, error),
                                                 "The file cannot be written"));
        return false;
    }
    pgmio_post(pgmio_msg_file_created("PUF Attestation Certificate", cert_path));
    return true;
}
