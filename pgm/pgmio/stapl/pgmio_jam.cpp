// The STAPL file writer's driver: file and chain checks, device classes and
// template flags, per-device tables, the output forms and the closing
// summary; and the chain's dummy one-bit stages.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core_fileio.h"
#include "core_general.h"
#include "core_messages.h"
#include "core_settings.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_jam_export.h"
#include "pgmio_svf_dreskan.h"
#include "pgmio_jtag_info_export.h"
#include "pgmio_jtag_uni_engine.h"
#include "pgmio_msg.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_run_outputs.h"
#include "pgmio_support.h"
#include "prog_algorithms.h"
#include "prog_bytecode.h"
#include "prog_common.h"

namespace {

// Drives the writing of a Jam, byte-code or ISC file for a JTAG chain. create_output_file inserts
// the configured dummy stages, checks the files, classifies the devices, sizes the scan buffers
// and then hands over to the writer that the output's extension selects. The order is fixed:
// check_files leaves the update-page state in members that prepare_devices reads, and
// prepare_devices yields the register lengths and class flags that the buffers and writers need.
// RUN_GUARD takes the dummy stages out again when the run ends, whether it succeeded or not.
const char* const SOURCE_JAM = "pgm/pgmio/pgmio_jam";
const char* const DUMMY_PART = "PGM_DUMMY_PART";

// Enhanced serial flash loader (numbered user setting).
constexpr int USER_SETTING_ENHANCED_SFL = 79;
// Operation mask the engine prepares the elements for.
constexpr std::uint32_t ENGINE_OPERATION_MASK = 135;
// Floor for the chain's instruction length: create_output_file raises a shorter total to this many
// bits before it sizes the instruction buffer.
constexpr std::uint32_t MIN_IR_LENGTH = 60;
constexpr std::uint32_t PFL_MIN_DR_LENGTH = 25;
constexpr std::uint32_t SRAM_DR_LENGTH = 176;
constexpr std::uint32_t CHILD_IMAGES = 7;

bool in(int value, std::initializer_list<int> list)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

// The extension that chooses a form: lower case, the one in front of ".gz".
std::string form_extension(const FIO_PATH& path)
{
    // The dot is put in front here, so a path without an extension gives "." and not an empty
    // text; check_files relies on that to recognise an element without a file.
    std::string ext = pgmio_lower(std::string(".").append(path.extension()));
    if (ext == ".gz") {
        FIO_PATH inner(path);
        inner.extension("");
        ext = pgmio_lower(std::string(".").append(inner.extension()));
    }
    return ext;
}

// For a serial flash loader the family of the attached flash decides, not that of the device in
// the chain. Without a flash the device's own family is used, and without a device the result is
// 0, which none of the family lists contains.
std::uint32_t user_family(const PGM_CHAIN_ELEMENT& element)
{
    if (element.is_sfl() || element.has_sfl_jic_child()) {
        const DIZ_IVOICE* flash = element.get_sec_device(0);
        if (flash != nullptr) return std::uint32_t(flash->get_user_family_type());
    }
    return element.get_device() != nullptr ? std::uint32_t(element.get_device()->get_user_family_type()) : 0;
}

// The name from the chain description wins over the device's own; with neither the result is
// empty.
std::string element_name(const PGM_CHAIN_ELEMENT& element)
{
    const PGMIO_PCF_INFO* info = element.get_pcf_info();
    if (info != nullptr && !info->get_jtag_device_name().empty()) return info->get_jtag_device_name();
    return element.get_device() != nullptr ? element.get_device()->get_name() : std::string();
}

// The format must take exactly two int values, since both are passed on whatever it says.
void debug(const char* format, int a, int b)
{
    if (msg_local_debug_enabled(2)) msg_local_vdebug(PGMIO_MODULE, 2, format, a, b);
}

// The extended chain, the writer's view of it and the engine are put back
// on every way out of create_output_file, internal errors included; the
// algorithm database's identifiers are written out first.
class RUN_GUARD {
public:
    RUN_GUARD(std::vector<PGM_CHAIN_ELEMENT*>*& chain, std::vector<PGM_CHAIN_ELEMENT*>*& writer_chain)
        : m_chain(chain), m_writer_chain(writer_chain)
    {}
    // Removal comes before the pointer is handed back, so the writer ends up looking at the
    // caller's chain without its dummies. Since m_chain refers to the caller's local pointer, the
    // guard must not outlive create_output_file.
    ~RUN_GUARD()
    {
        write_identifiers();
        if (m_inserted) PGMIO_JAM::delete_device_chain_with_dummy_jtag_bit(m_chain);
        m_writer_chain = m_chain;
    }
    RUN_GUARD(const RUN_GUARD&) = delete;
    RUN_GUARD& operator=(const RUN_GUARD&) = delete;
    // To be called only once the insertion has succeeded. A refused setting leaves the vector
    // untouched, and then there is nothing to take out.
    void inserted() { m_inserted = true; }

private:
    // The algorithm database's identifiers of the run, one debug line each.
    static void write_identifiers()
    {
        std::ostringstream out;
        PGMALGO_DYN_JSTR::get_instance().output(out);
        if (!msg_local_debug_enabled(2)) return;
        std::istringstream lines(out.str());
        for (std::string line; std::getline(lines, line);) msg_local_vdebug(PGMIO_MODULE, 2, "JSTR %s", line.c_str());
    }

    std::vector<PGM_CHAIN_ELEMENT*>*& m_chain;
    std::vector<PGM_CHAIN_ELEMENT*>*& m_writer_chain;
    bool m_inserted = false;
};

}  // namespace

PGMIO_JAM::PGMIO_JAM() = default;

PGMIO_JAM::~PGMIO_JAM() = default;

// Sets exactly one of the two update modes. Both count as an update road in prepare_devices, but
// only the local one makes check_files insist on a page address.
void PGMIO_JAM::set_rmt_upd_file(const std::string& old_base_file, bool remote)
{
    m_old_base_file = old_base_file;
    m_remote_update = remote;
    m_local_update = !remote;
}

void PGMIO_JAM::set_chain(std::vector<PGM_CHAIN_ELEMENT*>* chain)
{
    m_device_chain = chain;
}

std::uint32_t PGMIO_JAM::get_init_count(const PGM_CHAIN_ELEMENT* element)
{
    if (element == nullptr || element->get_device() == nullptr) return 0;
    return in(int(element->get_device()->get_family_type()), {41, 43, 44}) ? 31 : 0;
}

// Stores the name in m_name only on success, so a failed reservation leaves the earlier name in
// place.
bool PGMIO_JAM::get_tmp_fname()
{
    const std::string name = gen_create_temp_file_with_extension("", "JAM", ".jam");
    if (name.empty()) return false;
    // The reserved name without the extension is not needed.
    FIO_PATH placeholder(name);
    placeholder.extension("");
    ::unlink(placeholder.c_str());
    m_name = name;
    return true;
}

// ---------------------------------------------------------------------------
// Dummy one-bit stages
// ---------------------------------------------------------------------------

bool PGMIO_JAM::get_device_chain_with_dummy_jtag_bit(std::vector<PGM_CHAIN_ELEMENT*>*& chain)
{
    // No chain or no setting means there is nothing to insert, which is success and not a refusal.
    if (chain == nullptr) return true;
    const std::string value = cfg_get_value("PGM_JTAG_CHAIN_EXTRA_BIT_INFO");
    if (value.empty()) return true;
    // The member order matters: the records are built below from a brace list of index, trailer
    // and header.
    struct RECORD {
        std::uint32_t index, trailer, header;
    };
    std::vector<RECORD> records;
    // An entry such as "Device@2:Header=1:Trailer=2" asks for two dummies before the second device
    // and one after it, so a chain A, B becomes A, dummy, dummy, B, dummy.
    for (const std::string& entry : PGM_COMMON::split_string(value, ';')) {
        const std::vector<std::string> fields = PGM_COMMON::split_string(entry, ':');
        // Entries of the wrong shape, or naming a device outside the chain, are skipped without a
        // message; a repeated device or count refuses the run.
        if (fields.size() < 2 || fields.size() > 3) continue;
        if (fields[0].size() <= 7 || fields[0].rfind("Device@", 0) != 0) continue;
        // Devices are numbered from 1 in the setting and from 0 in the records, hence n - 1 from
        // here on.
        const unsigned long n = PGM_COMMON::convert_string_to_dword(fields[0].substr(7));
        if (n == 0 || n > chain->size()) continue;
        // The setting allows one entry per device and one count of each
        // kind per entry; anything else refuses the run.
        for (const RECORD& r : records) {
            if (r.index == n - 1) {
                pgmio_post(pgmio_msg_invalid_jtag_chain_extra_bit_info("device " + std::to_string(n) +
                                                                       " is named more than once"));
                return false;
            }
        }
        std::uint32_t header = 0, trailer = 0;
        // Visits the count fields from the last down to field 1 and leaves out field 0, the
        // device. With three fields f takes the values 2 and 1.
        for (std::size_t f = fields.size(); f-- > 1;) {
            const std::string& field = fields[f];
            std::uint32_t* count = nullptr;
            std::size_t prefix = 0;
            if (field.size() > 7 && field.rfind("Header=", 0) == 0) {
                count = &header;
                prefix = 7;
            } else if (field.size() > 8 && field.rfind("Trailer=", 0) == 0) {
                count = &trailer;
                prefix = 8;
            } else {
                continue;
            }
            unsigned long number = PGM_COMMON::convert_string_to_dword(field.substr(prefix));
            // More than three dummies on one side counts as none, and such a field does not clash
            // with a second count of the same kind.
            if (number > 3) number = 0;
            if (number != 0 && *count != 0) {
                pgmio_post(pgmio_msg_invalid_jtag_chain_extra_bit_info("device " + std::to_string(n) + " has two " +
                                                                       field.substr(0, prefix - 1) + " counts"));
                return false;
            }
            if (number != 0) *count = std::uint32_t(number);
        }
        // An entry whose counts are both zero leaves no record, so a later entry for the same
        // device is not taken as a repetition.
        if (header != 0 || trailer != 0) records.push_back({std::uint32_t(n - 1), trailer, header});
    }
    if (records.empty()) return true;
    const DIZ_IVOICE* dummy = DIZ_IVOICE_INDEX::lookup_device(DUMMY_PART);
    // Looked up only when a record asks for dummies, and before the chain is touched, so a device
    // database without this part matters only to runs that need it.
    PGMIO_CHECK(SOURCE_JAM, dummy != nullptr, "device != NULL");

    // Build the new vector aside so that a failed allocation leaves the
    // caller's vector as it was.
    std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> created;
    std::vector<PGM_CHAIN_ELEMENT*> rebuilt;
    for (std::uint32_t p = 0; p < chain->size(); ++p) {
        const RECORD* record = nullptr;
        for (const RECORD& r : records)
            if (r.index == p) record = &r;
        auto add_dummies = [&](std::uint32_t count) {
            for (std::uint32_t i = 0; i < count; ++i) {
                created.push_back(std::make_unique<PGM_CHAIN_ELEMENT>(dummy));
                rebuilt.push_back(created.back().get());
            }
        };
        // Trailer bits go in front of the device and header bits behind it, in the order of the
        // chain vector.
        if (record != nullptr) add_dummies(record->trailer);
        rebuilt.push_back((*chain)[p]);
        if (record != nullptr) add_dummies(record->header);
    }
    // From here on the chain owns the dummies, and delete_device_chain_with_dummy_jtag_bit frees
    // them. Releasing them waits until the allocations are done, so that an exception before this
    // point still frees them through created.
    for (auto& owned : created) (void)owned.release();
    chain->swap(rebuilt);
    // The stored positions must match the new places, since chain_summary prints them.
    for (std::size_t i = 0; i < chain->size(); ++i) (*chain)[i]->set_position(std::int32_t(i));
    return true;
}

// Recognises the dummies by their device name and not by the setting, so a change of the setting
// in between does no harm. It deletes every element of that part; the others keep their order and
// are numbered afresh, which undoes the shift the insertion caused.
void PGMIO_JAM::delete_device_chain_with_dummy_jtag_bit(std::vector<PGM_CHAIN_ELEMENT*>*& chain)
{
    if (chain == nullptr) return;
    std::vector<PGM_CHAIN_ELEMENT*> kept;
    for (PGM_CHAIN_ELEMENT* element : *chain) {
        if (element != nullptr && element->get_device() != nullptr && element->get_device()->get_name() == DUMMY_PART)
            delete element;
        else
            kept.push_back(element);
    }
    chain->swap(kept);
    for (std::size_t i = 0; i < chain->size(); ++i)
        if ((*chain)[i] != nullptr) (*chain)[i]->set_position(std::int32_t(i));
}

// ---------------------------------------------------------------------------
// create_output_file
// ---------------------------------------------------------------------------

bool PGMIO_JAM::check_files(std::uint32_t* count)
{
    static const FIO_EXTENSION_TYPE ACCEPTED[] = {FIO_POF_EXT, FIO_SOF_EXT,  FIO_JIC_EXT, FIO_EKP_EXT,  FIO_BKY_EXT,
                                                  FIO_BEK_EXT, FIO_FUSE_EXT, FIO_RBF_EXT, FIO_CCERT_EXT};
    std::uint32_t differences = 0;
    bool any_file = false;
    *count = 0;
    for (PGM_CHAIN_ELEMENT* element : *m_device_chain) {
        FIO_PATH file = element->get_path();
        // An element with a fuse file but no design file is judged by its helper image in the
        // checks below.
        if (file.empty() && !element->get_fuse_path(0).empty() && !element->get_helper_path().empty())
            file = element->get_helper_path();
        const std::string ext = form_extension(file);
        // An element without a file is accepted; it merely takes its place in the chain.
        bool accepted = ext == ".";
        for (FIO_EXTENSION_TYPE type : ACCEPTED)
            if (ext == fio_get_extension_string(type)) accepted = true;
        if (!accepted) {
            pgmio_post(pgmio_msg_unsupported_file_extension(file.fullpath()));
            return false;
        }
        ++*count;
        if (!file.empty() && element->get_bitfield() != nullptr) {
            const PGMIO_BITFIELD* image = element->get_bitfield();
            // The flag is only ever raised here; create_output_file clears it before each run. One
            // such image is enough to put the whole chain in update-page mode.
            if (image->is_upd_page_data_only()) m_update_page_only = true;
            // 0xFFFFFFFF stands for an address not yet known, so the first image with a non-zero
            // option register supplies it and later images leave it alone. A start address in the
            // setting keeps the images from supplying one.
            if (cfg_get_int_value("PGM_LU_DIFF_POF_START_ADDRESS", -1) == -1 && m_page1_address == 0xFFFFFFFF) {
                const std::uint32_t option = image->get_option_reg();
                if (option != 0) m_page1_address = option;
            }
        }
        if (!file.empty() && ext == fio_get_extension_string(FIO_POF_EXT) && user_family(*element) == 69 &&
            (m_update_page_only || m_remote_update || m_local_update))
            ++differences;
        // Such an element needs its flash device: user_family and the flash class in
        // prepare_devices work from it.
        if (element->is_sfl() && element->get_sec_device(0) == nullptr) {
            pgmio_post(pgmio_msg_device_has_no_jamsvf_support(element->get_child_user_display_name(0)));
            return false;
        }
        if (!file.empty()) any_file = true;
    }
    // The closing checks do not return at once, so one run can report several of these problems
    // together.
    bool ok = true;
    if (differences > 1) {
        pgmio_post(pgmio_msg_can_not_have_multiple_files("difference programming"));
        ok = false;
    }
    if ((m_update_page_only || m_local_update) && m_page1_address == 0xFFFFFFFF) {
        pgmio_prompt(pgmio_msg_local_update_page_settings());
        ok = false;
    }
    // Examining or blank-checking reads the devices and needs no file; any other run must have at
    // least one.
    if (!any_file && !m_exam_only && !m_blank_check_only) {
        pgmio_post(pgmio_msg_no_programming_file());
        ok = false;
    }
    return ok;
}

// Classifies each element, adds its class to flags and records its data register length and
// buffers. The caller must pass flags set to 0, since bits are only added. A false result leaves
// the tables filled for the elements handled so far, so they are not to be used then. The register
// length comes from the engine, from bypass or from the family table, in that order of precedence.
bool PGMIO_JAM::prepare_devices(bool engine_run, PGMIO_JTAG_UNI_ENGINE& engine, std::uint32_t* flags)
{
    const std::vector<PGM_CHAIN_ELEMENT*>& chain = *m_device_chain;
    const std::uint32_t count = std::uint32_t(chain.size());
    take_elements(chain);
    m_dr_lengths.assign(count, 0);
    m_tdi_buffers.assign(count, {});
    m_tdo_buffers.assign(count, {});
    m_total_ir_length = 0;
    m_total_dr_length = 0;
    m_engine_elements.clear();
    bool sfl_seen = false;
    const bool enhanced_sfl = cfg_user_ini_is_on(USER_SETTING_ENHANCED_SFL);
    bool sram = false;  // the element in hand is configured through its SRAM
    auto set_flag = [&](std::uint32_t flag, const PGM_CHAIN_ELEMENT& element) {
        // Besides the run's flags, this class marks the element in hand as configured through
        // SRAM, which decides at the end of the loop whether its bitstream must be loaded.
        if (flag == JAM_FLAG_KRON) sram = true;
        *flags |= flag;
        m_class_devices.emplace(flag, element_name(element));
    };
    const std::uint32_t sram_length = std::max(SRAM_DR_LENGTH, m_min_dr_length);

    for (std::uint32_t j = 0; j < count; ++j) {
        PGM_CHAIN_ELEMENT& element = *chain[j];
        // The tables run against the chain: with three elements, the first one (j = 0) fills entry
        // 2 and the last one entry 0.
        const std::uint32_t k = count - 1 - j;
        const DIZ_IVOICE* device = element.get_device();
        const int family = device != nullptr ? int(device->get_family_type()) : 0;
        const std::string name = element_name(element);
        // These families are refused only when a file is to be written for them; without one they
        // may stand in the chain.
        if (!element.get_path().empty()) {
            if (family == 35) {
                pgmio_post(pgmio_msg_kron6k_has_no_jam_support());
                return false;
            }
            if (family == 46 || family == 10) {
                pgmio_post(pgmio_msg_device_has_no_jamsvf_support(name));
                return false;
            }
        }
        if (!element.get_ips_path().empty() && !element.read_ips_file(element.get_ips_path())) return false;

        const bool bypass = engine_run && element.get_operation_mask() == 0;
        PGMALGO_ELEMENT* algo = engine.create_pgmalgo_element(&element, ENGINE_OPERATION_MASK, bypass);
        const bool engine_device = algo != nullptr && !algo->get_engine_key_to_type_map().empty();
        if (engine_device) *flags |= JAM_FLAG_UNI_ENGINE;
        if (engine_device) m_engine_elements.push_back(&element);
        debug("JAM device at %d use_uni_engine = %d", int(k), engine_device ? 1 : 0);
        // Counted for bypassed devices as well, because an instruction scan passes through the
        // instruction register of every device in the chain.
        if (device != nullptr && device->jtag_info() != nullptr) m_total_ir_length += device->ir_length();

        std::uint32_t p = 0;
        bool last_row = false;
        bool speed_mode = false;
        sram = false;
        const PGMIO_PCF_INFO* info = element.get_pcf_info();
        // The family table below is consulted for elements that bring a file, for key files and
        // for runs that only examine or blank-check.
        const bool consult = m_exam_only || m_blank_check_only ||
                             (info != nullptr && !info->get_pof_filename().empty()) || element.is_ekp(false);
        if (engine_device) {
            p = 0;  // the engine's register lengths come with its algorithm elements
        } else if (bypass) {
            // The JTAG bypass register is one bit long.
            p = 1;
        } else if (consult) {
            const int uf = int(user_family(element));
            const PGMIO_DEVICE_CONSTANTS* constants = pgmio_first_device_constants(element.get_pcf_info());
            // Negative constants become 0. Cast directly, -1 would turn into 4294967295 and
            // inflate the buffers.
            auto need = [&](std::int32_t value) -> std::uint32_t { return std::uint32_t(std::max(value, 0)); };
            // These families appear in two branches below: with a key file they are sized by its
            // key and fuse bits, otherwise they are configured through SRAM.
            const bool key_family = in(uf, {6, 7, 8, 9, 15, 19, 50, 54, 59, 60, 61, 64, 65, 66});
            bool unused = false;
            if (in(uf, {1, 31, 32, 33, 34})) {
                p = std::max<std::uint32_t>(32, m_min_dr_length);
                set_flag(JAM_FLAG_KRON, element);
            } else if (in(uf, {2, 3, 4, 5, 11, 14, 16, 17, 18, 20, 27, 57, 67, 71})) {
                p = sram_length;
                set_flag(JAM_FLAG_KRON, element);
            } else if (key_family && element.is_ekp(false)) {
                const PGMIO_BITFIELD* image = element.get_bitfield();
                PGMIO_CHECK(SOURCE_JAM, image != nullptr, "ptr->get_bitfield() != 0");
                // The same register buffer serves key and fuse data, so the longer of the two sets
                // its length.
                p = std::max(image->get_n_key_bits(), image->get_n_fuse_bits());
                set_flag(JAM_FLAG_EKG, element);
                // The key classes add up. Family 64 gets EKG and EKC but not EKP, while family 6
                // gets EKG, EKP and EFP.
                if (uf != 64) set_flag(JAM_FLAG_EKP, element);
                if (in(uf, {7, 8, 9, 15, 19, 50, 54, 61, 64, 65, 66})) set_flag(JAM_FLAG_EKC, element);
                if (in(uf, {6, 59, 60})) set_flag(JAM_FLAG_EFP, element);
                if (image->get_jam_device_type() & 0x80u) set_flag(JAM_FLAG_EKS, element);
            } else if (key_family) {
                p = sram_length;
                set_flag(JAM_FLAG_KRON, element);
            } else if (uf == 10) {
                if (!element.is_sfl() && !element.has_sfl_jic_child()) {
                    pgmio_post(pgmio_msg_device_has_no_jamsvf_support(name));
                    return false;
                }
                const PGMIO_PCF_FILE_INFO* record = flash_record(element);
                // The flash address length is taken for the first loader in the chain; later ones
                // get it only with the enhanced setting and otherwise start from 0.
                if (!sfl_seen || enhanced_sfl)
                    p = record != nullptr && record->get_device_constants() != nullptr
                            ? need(record->get_device_constants()->m_n_adsr_bits)
                            : 0;
                sfl_seen = true;
                set_flag(JAM_FLAG_SFL, element);
                if (!cfg_is_on("pgm_sfl_only_jam")) {
                    // The device is also configured through its SRAM in this run, so the register
                    // must hold the longer of the two lengths.
                    p = std::max(p, sram_length);
                    set_flag(JAM_FLAG_KRON, element);
                }
            } else if (uf == 26 || uf == 69) {
                // Mended: a PROM with a file whose record lacks the word-line
                // registers is refused instead of a file without its data
                // (the update-page roads take their pages from the image).
                const bool update_road = m_update_page_only || m_remote_update || m_local_update;
                // The DRESKAN procedures of a STAPL file follow the PROM's
                // record: its command set, silicon ID and erase blocks.
                PGMIO_DRESKAN_PROM prom;
                // An element without a file passes. With one, family 26 needs mask 16 in the
                // record's mode and family 69 needs mask 32, and a missing record refuses. Outside
                // ISC mode, family 69 is judged instead by whether its PROM record can be filled
                // and whether security is asked for. The update roads exempt family 69 from both
                // tests.
                const bool refused =
                    uf == 69 && !m_isc
                        ? !update_road && !element.get_path().empty() &&
                              (!pgmio_dreskan_prom(element, prom) || pgmio_dreskan_asks_security(element))
                        : !element.get_path().empty() && !(uf == 69 && update_road) &&
                              (constants == nullptr || (constants->m_mode & (uf == 26 ? 16u : 32u)) == 0);
                if (refused) {
                    pgmio_post(pgmio_msg_device_has_no_jamsvf_support(name));
                    return false;
                }
                // An element that passed without a record has no constants here, and its length is
                // then 0.
                p = constants != nullptr ? need(constants->m_n_wlsr_bits) : 0;
                set_flag(uf == 26 ? JAM_FLAG_KRD : JAM_FLAG_KRW, element);
            } else if (in(uf, {41, 43, 44, 42, 45, 47, 68})) {
                p = constants != nullptr ? need(constants->m_n_adsr_bits) : 0;
                // Families 41, 43 and 44 form the first class and 42 and 45 the second; 47 and 68
                // are what is left for the third.
                set_flag(in(uf, {41, 43, 44}) ? JAM_FLAG_TEV7000AE
                         : in(uf, {42, 45})   ? JAM_FLAG_TEV7000
                                              : JAM_FLAG_TEVII,
                         element);
            } else if (uf == 72 && element.is_sram_keldravonn(&unused)) {
                p = sram_length;
                set_flag(JAM_FLAG_KRON, element);
            } else if (uf == 72 && element.is_ekp_keldravonn(&unused)) {
                p = 32;
                set_flag(JAM_FLAG_KELDRAVONN_EKP, element);
            } else if (uf == 72) {
                p = 32;
                set_flag(JAM_FLAG_KELDRAVONN, element);
                // The speed mode keeps the flash class set above and adds the SRAM class, so both
                // flags stand for one element and the longer register replaces the 32 bits. The
                // member tells the rest of the run; the local flag keeps this element from loading
                // an ordinary bitstream below.
                if (element.is_keldravonn(true) && cfg_is_on("PGM_TEV10_POF_SPEEDMODE", true) &&
                    !element.get_back_ground_prog()) {
                    p = sram_length;
                    set_flag(JAM_FLAG_KRON, element);
                    m_speed_mode = true;
                    speed_mode = true;
                }
            } else if (uf == 25 && !element.get_path().empty()) {
                // Mended: a KRD1 PROM with a file has no STAPL algorithm; it
                // is refused instead of a file that leaves it out.
                pgmio_post(pgmio_msg_device_has_no_jamsvf_support(name));
                return false;
            } else if (uf == 35 || uf == 46) {
                // A device the user chose: refused, not an internal fault.
                pgmio_post(pgmio_msg_device_has_no_jamsvf_support(name));
                return false;
            } else if (!element.get_path().empty() && !m_exam_only && !m_blank_check_only && !element.is_ekp(false) &&
                       !element.is_pfl()) {
                // Mended: a design file of a device that no STAPL class
                // configures was written as a file holding only the IDCODE
                // check, and reported as success; it is refused by name.
                pgmio_post(pgmio_msg_device_has_no_jamsvf_support(name));
                return false;
            } else {
                // Everything left over is a plain one-bit stage. It is also the one case in which
                // a missing engine element is tolerated further down.
                p = 1;
                last_row = true;
            }
            if (element.is_pfl()) {
                if (element.is_multiple_flash()) {
                    pgmio_post(pgmio_msg_pfl_multiple_flash_programming_not_supported());
                    return false;
                }
                set_flag(JAM_FLAG_PFL, element);
                // Raises a short length without cutting a long one: 1 becomes 25, while 176 stays
                // 176.
                p = std::max(p, PFL_MIN_DR_LENGTH);
            }
        }
        // Checked after the family table, so that a device refused there is reported by its own
        // message first.
        if (algo == nullptr && !last_row) return false;
        // Mended: a device configured through its SRAM whose file was loaded
        // without building its bitstream list got no configuration data (the
        // device table and the data array held none); the bitstream is built
        // here, and a device without data refuses the run. The speed-mode
        // image of the flash-based family is built by its own section.
        if (sram && !speed_mode && !m_exam_only && !m_blank_check_only && !element.get_path().empty() &&
            !element.load_configuration_bitstream())
            return false;
        m_dr_lengths[k] = p;
        m_total_dr_length += p;
        // Rounds up to whole bytes: 25 bits take 4 bytes, 176 bits take 22, and a length of 0
        // gives an empty buffer.
        m_tdi_buffers[k].assign((p + 7) / 8, 0);
        m_tdo_buffers[k].assign((p + 7) / 8, 0);
    }
    return true;
}

// Runs while the dummy stages are still in the chain, so they are listed too and shift the
// numbers: in A, dummy, dummy, B the device B is number 4.
std::string PGMIO_JAM::chain_summary() const
{
    std::string text;
    for (const PGM_CHAIN_ELEMENT* element : *m_device_chain) {
        const std::string name = element->get_device() != nullptr ? element->get_device()->get_name() : "";
        text += "\nDevice " + std::to_string(element->get_position() + 1) + " (" + name + "; " +
                (element->get_path().empty() ? std::string("<bypass>") : element->get_path().fullpath()) + ")";
        const std::uint32_t children = element->get_n_children(CHILD_IMAGES);
        for (std::uint32_t c = 0; c < children; ++c) {
            const std::string child = element->get_child_user_display_name(c);
            // The order of the two tests matters: a name with UFM or CFM is left out even if it
            // also contains CFI or QKRDS.
            if (child.find("UFM") != std::string::npos || child.find("CFM") != std::string::npos) continue;
            if (child.find("CFI") == std::string::npos && child.find("QKRDS") == std::string::npos) continue;
            FIO_PATH file;
            // The child's file is named only if the element has a file of its own; otherwise the
            // child is shown as bypassed like its parent.
            element->get_child_filename(c, file);
            text += " with " + child + " (" +
                    (file.empty() || element->get_path().empty() ? std::string("<bypass>") : file.fullpath()) + ")";
        }
    }
    return text;
}

// The caller's vector is extended in place during the run and holds its own elements again on
// return, with fresh positions. The chain must not be null. A false result can come from any
// stage, and the stages after it are then skipped.
bool PGMIO_JAM::create_output_file(std::vector<PGM_CHAIN_ELEMENT*>* chain, const FIO_PATH& output, bool engine_run)
{
    PGMIO_CHECK(SOURCE_JAM, chain != nullptr, "device_chain != NULL");
    // Mended: a run that failed after writing the CvP core side file left it
    // behind, alone or beside the output of an earlier run.
    PGMIO_RUN_OUTPUTS core_side(output.full_directory() + output.base() + ".core.rbf");
    // Created before the guard and therefore destroyed after it, so the engine still exists while
    // the guard deletes the dummy elements.
    auto engine = std::make_unique<PGMIO_JTAG_UNI_ENGINE>(output.fullpath());
    // Emptied first, so that the identifiers the guard writes out at the end belong to this run
    // alone.
    PGMALGO_DYN_JSTR::get_instance().clear_jstr();
    RUN_GUARD guard(chain, m_device_chain);
    if (!get_device_chain_with_dummy_jtag_bit(chain)) return false;
    guard.inserted();
    m_device_chain = chain;
    // The object can be used for several runs, and these members only gather or rise during one,
    // so values from an earlier run must go before the checks start.
    m_class_devices.clear();
    m_header_written = false;
    m_speed_mode = false;
    m_update_page_only = false;
    if (m_compress && cfg_is_on("pgmio_gen_uncmp_jam_file")) m_compress = false;

    std::uint32_t count = 0;
    if (!check_files(&count)) return false;
    std::uint32_t flags = 0;
    if (!prepare_devices(engine_run, *engine, &flags)) return false;

    // A chain with 10 instruction bits is raised to 60, which takes a buffer of 8 bytes. The
    // member is raised as well, so the writers see the same length as the buffer.
    const std::uint32_t ir_length = std::max(MIN_IR_LENGTH, m_total_ir_length);
    m_total_ir_length = ir_length;
    m_ir_buffer.assign((ir_length + 7) / 8, 0);
    const std::size_t dr_bytes = (m_total_dr_length + 7) / 8;
    m_dr_buffer.assign(dr_bytes, 0);
    m_mask_buffer.assign(dr_bytes, 0);
    m_ones_buffer.assign(dr_bytes, 0xFF);
    m_zeros_buffer.assign(dr_bytes, 0x00);

    // A compressed name is judged by its inner extension: "x.jam.gz" selects the Jam form.
    const std::string ext = form_extension(output);
    if (ext == fio_get_extension_string(FIO_JAM_EXT)) {
        m_conversion_mode = SVF_JAM_2;
    } else if (ext == fio_get_extension_string(FIO_JBC_EXT)) {
        m_conversion_mode = SVF_JBC_2;
    } else if (ext == fio_get_extension_string(FIO_ISC_EXT)) {
        m_conversion_mode = SVF_ISC;
        m_isc = true;
        // The chain counted here already contains the dummy stages.
        if (chain->size() > 1) {
            pgmio_post(pgmio_msg_can_not_have_multiple_files("isc"));
            return false;
        }
    } else {
        // Another extension is a mistake of the calling code, not of the user, hence an internal
        // error instead of a message.
        pgmio_internal_error("Unknown JAM conversion type", SOURCE_JAM, __LINE__);
    }
    m_name = output.fullpath();
    m_output_file = m_name;

    bool ok = false;
    if (m_conversion_mode == SVF_ISC) {
        ok = create_isc_file(output);
    } else if (m_conversion_mode == SVF_JBC_2) {
        // The STAPL text is compiled from memory; the compressed arrays go
        // to the compiler beside it as bytes, never as text.
        std::string text;
        std::vector<std::vector<std::uint8_t>> beside;
        // Clears m_beside even when the writer leaves by an exception; the member would otherwise
        // point to a local vector that is gone. It is declared after that vector, so it acts
        // before the vector is destroyed.
        struct BESIDE {
            std::vector<std::vector<std::uint8_t>>*& member;
            ~BESIDE() { member = nullptr; }
        } reset{m_beside};
        m_beside = &beside;
        ok = jam2_create_file(flags, engine.get(), &text);
        m_beside = nullptr;
        if (ok) {
            std::string message;
            // Mended: a file carrying an encryption key or an AES root-key
            // certificate was readable by every user; it is owner-only.
            const int rc = jbc2_compile_to_file(text, m_name, m_name.c_str(), m_compress, &beside, &message,
                                                engine->carries_secret_key());
            // Taken at once, before another call can overwrite errno; it is used only for result
            // 4, the write failure.
            const int error = errno;
            // Mended: an output that could not be written (a full disk) failed
            // the run without an error message naming the file and the reason.
            if (rc == 4) pgmio_post(pgmio_msg_file_io_error(fio_output_error_text(FIO_PATH(m_name).fullpath(), error)));
            ok = rc == 0;
            if (!message.empty() && msg_local_debug_enabled(2))
                msg_local_vdebug(PGMIO_MODULE, 2, "JBC %s", message.c_str());
        }
    } else {
        ok = jam2_create_file(flags, engine.get());
    }

    // Reached after a failed writer too, but not after the early returns above; there the buffers
    // keep their contents until the next run assigns them anew.
    m_tdi_buffers.clear();
    m_tdo_buffers.clear();
    m_ir_buffer.clear();
    m_dr_buffer.clear();
    m_mask_buffer.clear();
    m_ones_buffer.clear();
    m_zeros_buffer.clear();

    // Mends the IEEE 1532 road announcing a STAPL file: only STAPL and byte code post the chain summary.
    if (ok && !engine_run && m_conversion_mode != SVF_ISC)
        pgmio_post(pgmio_msg_creating_jam_jbc_files(chain_summary()));
    // Comes last, so an exception raised while the summary is posted still leaves the core side
    // file unkept.
    if (ok) core_side.keep();
    return ok;
}
