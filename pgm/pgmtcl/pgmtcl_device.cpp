// The device connection: cable selection, chain scan, device selection and
// the forwarders to the device API.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core_tclbind.h"
#include "devdb_devices.h"
#include "devdb_strings.h"
#include "jtag_link.h"
#include "pgme_programmer_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmtcl_export.h"
#include "prog_common.h"
#include "prog_devices.h"

namespace {

// Holds one connection from cable to device API, and each stage builds on the one before.
// Selecting a cable scans its chain, selecting an index picks an element of that chain, and init
// opens the API that the forwarders then use. The chain elements and the API are owned here
// through raw pointers, while the programmer is only borrowed. clear undoes the stages in reverse,
// and choosing a cable starts with it. The file overloads convert between flash words and file
// bytes around the word-based calls.
constexpr const char k_source[] = "pgm/pgmtcl/pgmtcl_device";
constexpr const char k_no_device[] = "No device is selected; run pgmtcl_start_pct first";

}  // namespace

// The programmer must not be null and must outlive this object, since closing the API still calls
// into it.
PGMTCL_DEVICE::PGMTCL_DEVICE(PGME_PROGRAMMER* programmer, Tcl_Interp* interp)
    : m_interp(interp), m_programmer(programmer)
{
    MSG_ASSERT(programmer != nullptr, PGMTCL_MODULE, k_source);
}

PGMTCL_DEVICE::~PGMTCL_DEVICE()
{
    clear();
}

// A null name becomes an empty string, because building a std::string from a null pointer is
// undefined.
std::string PGMTCL_DEVICE::get_hardware_name() const
{
    const char* name = m_programmer->get_pji_hardware_name();
    return name ? name : "";
}

// Finds the cable by name, then hands its persistent id to the other overload, which does the
// selection and the scan. The name is remembered only once both have worked.
bool PGMTCL_DEVICE::set_device_cable(std::string name)
{
    PJI_HARDWARE hardware{};
    const PJI_ERROR found = pji_find_hardware(name.c_str(), &hardware, 20000);
    if (found == PJI_NO_ERROR) {
        const bool ok = set_device_cable(hardware.persistent_id);
        if (ok) m_cable_name = name;
        return ok;
    }
    // A failed search leaves no cable selected.
    clear();
    if (found == PJI_MULTIPLE_HARDWARE)
        pgmtcl_report_message(pgmtcl_msg_multiple_hardware_cables(), m_interp);
    else
        pgmtcl_report_message(pgmtcl_msg_no_hardware_cable(), m_interp);
    return false;
}

// The old chain has to go first: create_chain returns at once when the chain is not empty, so the
// former cable's devices would otherwise pass for the new one's.
bool PGMTCL_DEVICE::set_device_cable(uint32_t pid)
{
    clear();
    if (!m_programmer->set_hardware(pid)) {
        pgmtcl_report_message(pgmtcl_msg_no_hardware_cable(), m_interp);
        return false;
    }
    m_cable_pid = pid;
    return create_chain(true);
}

// Fills the chain and the name list from one scan made under the chain lock. A chain that already
// has elements is kept as it is, while an empty one is scanned again on the next call. With
// lookup_by_idcode false, a device is matched by name before falling back to the unknown-device
// entry.
bool PGMTCL_DEVICE::create_chain(bool lookup_by_idcode)
{
    if (!m_device_chain.empty()) return true;
    PJI_CHAIN* chain = m_programmer->get_chain_id();
    PJI_ERROR error = pji_lock_chain(chain, 5000);
    if (error != PJI_NO_ERROR) {
        pgmtcl_report_message(pgmtcl_msg_fail_to_scan_chain(static_cast<int>(error)), m_interp);
        return false;
    }
    const bool auto_adjust = PGME_PROGRAMMER::is_jtagclk_auto_adjust_enabled(chain);
    // The clock is sampled before and after the scan, because with auto-adjust on the scan may
    // change it; a change is reported even when the scan itself failed.
    const uint32_t clock_before = auto_adjust ? PGME_PROGRAMMER::get_jtagclk(chain) : 0;
    std::vector<PJI_DEVICE> records;
    error = pji_read_device_records(chain, records, true);
    if (auto_adjust) {
        const uint32_t clock_after = PGME_PROGRAMMER::get_jtagclk(chain);
        if (clock_after != clock_before) {
            const std::string text = PGME_PROGRAMMER::convert_jtagclk_to_string(clock_after, true);
            if (!text.empty()) pgmtcl_report_message(pgmtcl_msg_hardware_frequency_auto_adjusted(text), m_interp);
        }
    }
    // Unlocking comes before the error check so that a failed scan releases the chain too.
    pji_unlock_chain(chain);
    if (error != PJI_NO_ERROR) {
        pgmtcl_report_message(pgmtcl_msg_fail_to_scan_chain(static_cast<int>(error)), m_interp);
        return false;
    }
    for (const PJI_DEVICE& record : records) {
        const std::string name = record.device_name ? record.device_name : "";
        // The lookups go from exact to vague: the full name, the part before a slash, the IDCODE,
        // then an unknown-device entry. The first hit is used.
        const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device(name);
        auto element = std::make_unique<PGM_CHAIN_ELEMENT>(nullptr);
        element->set_operation_mask(0);
        if (device == nullptr) {
            // For a name such as "A1/B2" the second try is "A1". The search starts at the second
            // character, so a leading slash can't produce an empty name.
            const size_t slash = name.find('/', 1);
            if (slash != std::string::npos) device = DIZ_IVOICE_INDEX::lookup_device(name.substr(0, slash));
        }
        if (device == nullptr && lookup_by_idcode)
            device = DIZ_IVOICE_INDEX::lookup_device(static_cast<int>(record.device_id));
        if (device == nullptr) {
            bool created = false;
            device = DIZ_IVOICE_INDEX::lookup_unknown_device(static_cast<int>(record.device_id), created, true);
        }
        // Skipping here leaves out both the element and the name, which keeps the two lists in
        // step; the unique_ptr frees the unused element.
        if (device == nullptr) continue;  // no device stands for this TAP
        element->set_device(device);
        m_device_chain.push_back(element.release());
        // This is the name the scan gave, not that of the database entry found for it.
        // get_device_info reads it back with the same index as the chain.
        m_device_list.push_back(name);
    }
    return true;
}

// The index counts from 1. With two devices in the chain, 1 and 2 are accepted, 3 is reported as
// past the chain, and 0 or a value that is negative as a signed number is invalid. Those refusals
// leave the earlier selection in place. An API already open keeps serving the device it was opened
// for until init runs again.
bool PGMTCL_DEVICE::set_device_index(uint32_t index)
{
    if (index == 0 || static_cast<int32_t>(index) < 0) {
        pgmtcl_report_message(pgmtcl_msg_invalid_device_index(static_cast<int>(index)), m_interp);
        return false;
    }
    if (index > m_device_chain.size()) {
        pgmtcl_report_message(pgmtcl_msg_chain_is_smaller(static_cast<int>(index)), m_interp);
        return false;
    }
    m_device_index = index;
    m_element = m_device_chain[index - 1];
    if (m_element == nullptr) {
        pgmtcl_report_message(pgmtcl_msg_invalid_device_index(static_cast<int>(index)), m_interp);
        return false;
    }
    return true;
}

bool PGMTCL_DEVICE::init()
{
    // Mended: without a selected device of the current chain the command
    // reports it instead of using a deleted element.
    if (m_element == nullptr) {
        ptcl_error_msg_impl(m_interp, k_no_device);
        return false;
    }
    // The old API is deleted before anything else, since its destructor ends the programmer's
    // engine session and would otherwise end the one opened below. Clearing the pointer means a
    // refused device leaves no API open.
    delete m_api;
    m_api = nullptr;
    const DIZ_IVOICE* device = m_element->get_device();
    const PGMDEV_DEVICE_INFO* info = device ? device->get_info() : nullptr;
    // A device without an information record is treated like one that has no secure device
    // manager.
    if (info == nullptr || !info->use_sdm) {
        pgmtcl_report_message(pgmtcl_msg_unsupported_operation_on_device(static_cast<int>(m_device_index)), m_interp);
        return false;
    }
    m_api = new PGMTCL_DEVICE_API_SDM;
    return m_api->init(this);
}

// Closes only the API. The chain and the selection stay, so init can open it again without a new
// scan.
bool PGMTCL_DEVICE::terminate()
{
    delete m_api;
    m_api = nullptr;
    return true;
}

// The API goes before the elements because it holds the chain it was given at init. After this
// call a device must be selected again, which the null element enforces in init and
// get_device_info.
bool PGMTCL_DEVICE::clear()
{
    terminate();
    m_device_list.clear();
    // Mended: the selected element goes with the chain it belongs to.
    m_element = nullptr;
    while (!m_device_chain.empty()) {
        delete m_device_chain.back();
        m_device_chain.pop_back();
    }
    return true;
}

// Gives the open API or null, and in the null case has already put the error in the interpreter.
// The forwarders therefore just return their failure value without a message of their own.
PGMTCL_DEVICE_API* PGMTCL_DEVICE::api()
{
    if (m_api == nullptr) ptcl_error_msg_impl(m_interp, k_no_device);
    return m_api;
}

// With no API open the output arguments are not touched, so callers should set them to null and 0
// beforehand.
bool PGMTCL_DEVICE::send_command(uint32_t code, const uint32_t* params, uint32_t n_params, uint32_t** response,
                                 uint32_t* n_response, uint32_t** command, uint32_t* n_command)
{
    PGMTCL_DEVICE_API* a = api();
    return a != nullptr && a->send_command(code, params, n_params, response, n_response, command, n_command);
}

std::string PGMTCL_DEVICE::decode_command(uint32_t code, const uint32_t* words, uint32_t count)
{
    PGMTCL_DEVICE_API* a = api();
    return a ? a->decode_command(code, words, count) : "";
}

std::string PGMTCL_DEVICE::decode_response(const uint32_t* words, uint32_t count)
{
    // An empty response decodes to empty text before the API is asked for, so it raises no error
    // even when none is open.
    if (words == nullptr || count == 0) return "";
    PGMTCL_DEVICE_API* a = api();
    return a ? a->decode_response(words, count) : "";
}

// Needs a selected device but not an open API: the name and IDCODE come from the scan and the
// device database, and only the rest is read from the device.
bool PGMTCL_DEVICE::get_device_info(PGMTCL_DEVICE_INFO_MAP& info)
{
    if (m_element == nullptr || m_device_index == 0 || m_device_index > m_device_list.size()) {
        ptcl_error_msg_impl(m_interp, k_no_device);
        return false;
    }
    info[PGMTCL_DEVICE_INFO_NAME] = m_device_list[m_device_index - 1];
    const DIZ_IVOICE* device = m_element->get_device();
    const PGM_JTAG_INFO* jtag = device ? device->jtag_info() : nullptr;
    const PGM_IDCODE id = jtag ? jtag->idcode(0) : PGM_IDCODE();
    char text[16];
    // The mask drops the bits that don't identify the device: with a mask of 0x0FFFFFFF,
    // 0x4321A0DD is shown as 0321A0DD. Eight digits and the NUL fit the buffer.
    std::snprintf(text, sizeof text, "%08X", id.idcode() & id.mask());
    info[PGMTCL_DEVICE_INFO_IDCODE] = text;
    // With the API open, the device's own information follows.
    return m_api == nullptr || m_api->get_device_info(info);
}

// Lists the part names that the selected device could be, judging by its IDCODE alone. It walks
// the whole device database, takes the dies whose IDCODE matches and collects their parts. An
// empty result comes with an error only when no device is selected.
std::vector<std::string> PGMTCL_DEVICE::get_possible_opns()
{
    std::vector<std::string> result;
    if (m_element == nullptr) {
        ptcl_error_msg_impl(m_interp, k_no_device);
        return result;
    }
    const DIZ_IVOICE* selected = m_element->get_device();
    const PGM_JTAG_INFO* selected_jtag = selected ? selected->jtag_info() : nullptr;
    if (selected_jtag == nullptr) return result;
    const unsigned idcode = selected_jtag->idcode(0).idcode();
    std::set<DEV_DEVICE_ENUM> seen;
    for (const DIZ_IVOICE* device : DIZ_IVOICE_INDEX::get_device_list()) {
        const PGM_JTAG_INFO* jtag = device->jtag_info();
        if (jtag == nullptr || !jtag->compare_idcode(idcode)) continue;
        // Several database devices can share a die, and the parts are looked up by die, so each
        // die is handled once.
        if (!seen.insert(device->get_die_type()).second) continue;
        const DEV_FAMILY_ENUM family = device->get_user_family_type();
        // The range test stands first so that the trait lookup is not made for a family number
        // outside 1 to 72.
        if (family < 1 || family > 72 || DEV_FAMILY_MANAGER::test_trait_of(family, DEV_FAMILY_TRAIT_NOT_OFFERED))
            continue;
        std::vector<DEV_PART_ENUM> parts;
        if (!DEV_PART_MANAGER::filter_part_list(parts, dstr_get_user_string(family),
                                                dstr_get_user_string(device->get_die_type()), "ANY",
                                                std::to_string(device->get_n_pins()), "ANY", false, false, false,
                                                "any"))
            continue;
        for (DEV_PART_ENUM part : parts) {
            // An unlisted part is dropped unless it is also marked as programmer-only.
            if (DEV_PART_MANAGER::test_part_trait_of(part, DEV_PART_TRAIT_NOT_LISTED) &&
                !DEV_PART_MANAGER::test_part_trait_of(part, DEV_PART_TRAIT_PROGRAMMER_ONLY))
                continue;
            const std::string name = dstr_get_user_string(part);
            // The linear search drops repeated names while keeping the order in which they were
            // found, which a set would not.
            if (!name.empty() && std::find(result.begin(), result.end(), name) == result.end())
                result.push_back(name);
        }
    }
    return result;
}

// ---- Forwarders --------------------------------------------------------------

bool PGMTCL_DEVICE::qspi_read_flash_info(PGMTCL_QSPI_FLASH_INFO_MAP& info)
{
    PGMTCL_DEVICE_API* a = api();
    return a != nullptr && a->qspi_read_flash_info(info);
}

bool PGMTCL_DEVICE::qspi_read_register(uint32_t command, uint32_t n_bytes, uint8_t** bytes)
{
    PGMTCL_DEVICE_API* a = api();
    return a != nullptr && a->qspi_read_register(command, n_bytes, bytes);
}

// On success the caller owns the word array and frees it with delete[], as the file overload below
// does.
bool PGMTCL_DEVICE::qspi_read_memory(uint32_t address, uint32_t n_words, uint32_t** words)
{
    PGMTCL_DEVICE_API* a = api();
    return a != nullptr && a->qspi_read_memory(address, n_words, words);
}

bool PGMTCL_DEVICE::qspi_write_memory(uint32_t address, uint32_t n_words, const uint32_t* words)
{
    PGMTCL_DEVICE_API* a = api();
    return a != nullptr && a->qspi_write_memory(address, n_words, words);
}

bool PGMTCL_DEVICE::qspi_erase_memory(uint32_t address, uint32_t size_kb)
{
    PGMTCL_DEVICE_API* a = api();
    return a != nullptr && a->qspi_erase_memory(address, size_kb);
}

bool PGMTCL_DEVICE::qspi_verify_memory(uint32_t address, uint32_t n_words, const uint32_t* words)
{
    PGMTCL_DEVICE_API* a = api();
    return a != nullptr && a->qspi_verify_memory(address, n_words, words);
}

// The caller owns the returned table; null means that no API is open or that the read or the
// parsing failed.
PGMTCL_RSU_SUB_PARTITION_TABLE* PGMTCL_DEVICE::rsu_get_sub_partition_table(bool first_copy)
{
    PGMTCL_DEVICE_API* a = api();
    return a ? a->rsu_get_sub_partition_table(first_copy) : nullptr;
}

PGMTCL_RSU_CONFIG_POINTER_BLOCK* PGMTCL_DEVICE::rsu_get_configuration_pointer_block(bool first_copy)
{
    PGMTCL_DEVICE_API* a = api();
    return a ? a->rsu_get_configuration_pointer_block(first_copy) : nullptr;
}

bool PGMTCL_DEVICE::rsu_get_status(std::map<uint32_t, std::string>& status)
{
    PGMTCL_DEVICE_API* a = api();
    return a != nullptr && a->rsu_get_status(status);
}

bool PGMTCL_DEVICE::rsu_image_update(uint64_t value)
{
    PGMTCL_DEVICE_API* a = api();
    return a != nullptr && a->rsu_image_update(value);
}

bool PGMTCL_DEVICE::rsu_reset_retry_counter()
{
    PGMTCL_DEVICE_API* a = api();
    return a != nullptr && a->rsu_reset_retry_counter();
}

bool PGMTCL_DEVICE::rsu_clean_log()
{
    PGMTCL_DEVICE_API* a = api();
    return a != nullptr && a->rsu_clean_log();
}

// ---- Flash and files ---------------------------------------------------------

namespace {

bool is_flash_file(const FIO_PATH& path)
{
    const FIO_EXTENSION_TYPE type = fio_get_extension_type(path.extension());
    return type == FIO_RPD_EXT || type == FIO_BIN_EXT;
}

}  // namespace

// Checks the file type and the range first, reads all the words, and only then touches the disk,
// so a failed flash read creates no file.
bool PGMTCL_DEVICE::qspi_read_memory(uint32_t address, uint32_t n_words, FIO_PATH path)
{
    if (!is_flash_file(path)) {
        pgmtcl_report_message(pgmtcl_msg_file_io_error(path.fullpath()), m_interp);
        return false;
    }
    // Mended: a read of no words was reported as a range past the flash space.
    if (n_words == 0) {
        ptcl_error_msg_impl(m_interp, "No flash words to read: the word count is 0");
        return false;
    }
    // Sizes in 64 bits: a range past the flash space is refused before any
    // flash access.
    if (uint64_t{address} + uint64_t{n_words} * 4 > (uint64_t{1} << 32)) {
        // Four words at 0xFFFFFFF0 end exactly at the 4 GB limit and pass; five words are refused
        // here. In 32 bits that sum would wrap to a small number and pass.
        ptcl_error_msg_impl(m_interp, "The flash range to read lies past the flash's 4 GB address space");
        return false;
    }
    uint32_t* raw = nullptr;
    if (!qspi_read_memory(address, n_words, &raw)) return false;
    std::unique_ptr<uint32_t[]> words(raw);
    std::string bytes(size_t{n_words} * 4, '\0');
    // Each word is written lowest byte first, so 0x44332211 becomes 11 22 33 44 on any host.
    // load_flash_file reverses this.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(words[i / 4] >> (8 * (i % 4)));
    // Mended: write and close are checked, through a temporary file renamed
    // into place, so a failed write leaves no partial file.
    const std::string temporary = path.fullpath() + ".part";
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    bool ok = file != nullptr;
    if (ok) {
        ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
        // fclose stands on the left so that it runs even after a short write. Its result counts
        // because buffered data may only reach the disk at this point.
        ok = std::fclose(file) == 0 && ok;
        ok = ok && std::rename(temporary.c_str(), path.fullpath().c_str()) == 0;
        if (!ok) std::remove(temporary.c_str());
    }
    if (!ok) pgmtcl_report_message(pgmtcl_msg_file_io_error(path.fullpath()), m_interp);
    return ok;
}

namespace {

// The whole flash file as words; false (nothing read) for a missing,
// unreadable, empty or partial-word file.
bool load_flash_file(const FIO_PATH& path, std::vector<uint32_t>& words)
{
    if (!is_flash_file(path) || !FIO_FILE_SYSTEM::exists(path.fullpath())) return false;
    uint64_t size = 0;
    std::unique_ptr<uint8_t[]> data(PROG_COMMON::pgm_open_input_bin_file(path.fullpath(), size));
    // The word count must fit 32 bits because the callers pass it on as a uint32_t. An odd size
    // such as 10 bytes is refused rather than padded.
    if (!data || size == 0 || size % 4 != 0 || size / 4 > 0xFFFFFFFFu) return false;
    words.assign(size / 4, 0);
    // The bytes are OR-ed in, which relies on the zeros assigned above: 01 02 03 04 gives
    // 0x04030201.
    for (uint64_t i = 0; i < size; ++i) words[i / 4] |= uint32_t(data[i]) << (8 * (i % 4));
    return true;
}

}  // namespace

// The whole file is loaded and checked before the flash is accessed, so a bad file changes nothing
// on the device.
bool PGMTCL_DEVICE::qspi_write_memory(uint32_t address, FIO_PATH path)
{
    std::vector<uint32_t> words;
    if (!load_flash_file(path, words)) {
        pgmtcl_report_message(pgmtcl_msg_file_io_error(path.fullpath()), m_interp);
        return false;
    }
    return qspi_write_memory(address, static_cast<uint32_t>(words.size()), words.data());
}

// Loads the file by the same rules as the write, so both use the same byte order.
bool PGMTCL_DEVICE::qspi_verify_memory(uint32_t address, FIO_PATH path)
{
    std::vector<uint32_t> words;
    if (!load_flash_file(path, words)) {
        pgmtcl_report_message(pgmtcl_msg_file_io_error(path.fullpath()), m_interp);
        return false;
    }
    return qspi_verify_memory(address, static_cast<uint32_t>(words.size()), words.data());
}
