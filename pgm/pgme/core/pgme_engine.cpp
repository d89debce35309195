// The programmer object: cable selection, clock queries, the user-stop flag,
// progress, chain description files, device lookup, file generation and the
// device legality table.
#include "pgme_programmer_export.h"

#include <cctype>
#include <cstdio>

#include "core_settings.h"
#include "pgme_phase.h"
#include "pgme_internal.h"
#include "pgmio_device_file_reader_export.h"
#include "pgmio_jam_export.h"
#include "pgmio_svf_export.h"
#include "prog_devices.h"
#include "prog_softcpu.h"

namespace {
// Holds the state of one programming session and answers questions about cables, files and devices
// for it. set_hardware must succeed before the cable getters return anything but null or 0. The
// stop flag is passed between threads under a mutex, while progress flows from progress_callback
// through set_percent_complete to the callback and the external meter. File reading, writing and
// lookup are handed on to the PGMIO classes and PGM_CHAIN_ELEMENT, and device_is_legal turns a
// mode, a device and a file extension into a mask of operations.
constexpr const char* k_engine_source = "pgm/pgme/pgme_engine";
}  // namespace

// Shared by all programmers in the process, since it is a global and not a member.
uint32_t pgme_last_reported_percent = 0;

PGME_PROGRAMMER::PGME_PROGRAMMER()
{
    m_user_stop_mutex = thr_mutex_create();
    m_kestii_programmer = std::make_unique<KEST2_PROGRAMMER_ENGINE>();
}

PGME_PROGRAMMER::PGME_PROGRAMMER(const PGME_PROGRAMMER& /*other*/)
{
    // Nothing is taken from the other object: the copy gets a mutex of its own, because the
    // destructor deletes the mutex and a shared one would be deleted twice.
    m_user_stop_mutex = thr_mutex_create();
}

PGME_PROGRAMMER& PGME_PROGRAMMER::operator=(const PGME_PROGRAMMER& /*other*/)
{
    // Assignment leaves the target as it is, so it keeps its own cable, mutex and stop flag.
    return *this;
}

PGME_PROGRAMMER::~PGME_PROGRAMMER()
{
    bkp_programmer_terminate();  // mends a leak: the context is owned while it lives
    m_hardware.reset();
    m_kestii_programmer.reset();
    // The mutex goes last, after the objects owned by the programmer are gone.
    if (m_user_stop_mutex) thr_mutex_delete(m_user_stop_mutex);
}

// ---- Cable selection --------------------------------------------------------

bool PGME_PROGRAMMER::set_hardware(uint32_t persistent_id)
{
    // The old cable is dropped before the search, so after a failure no cable is selected, and the
    // getters below return null or 0 instead of the former cable's data.
    m_hardware.reset();
    auto record = std::make_unique<PJI_HARDWARE>();
    if (pji_find_hardware(persistent_id, record.get(), 0) != PJI_NO_ERROR) return false;
    m_hardware = std::move(record);
    return true;
}

PJI_CHAIN* PGME_PROGRAMMER::get_chain_id() const
{
    return m_hardware ? m_hardware->chain : nullptr;
}

uint32_t PGME_PROGRAMMER::get_pji_pid() const
{
    return m_hardware ? m_hardware->persistent_id : 0;
}

const char* PGME_PROGRAMMER::get_pji_hardware_name() const
{
    return m_hardware ? m_hardware->hw_name : nullptr;
}

uint32_t PGME_PROGRAMMER::get_pji_feautures() const
{
    return m_hardware ? m_hardware->features : 0;
}

bool PGME_PROGRAMMER::request_hardware()
{
    pgme_debug_print(2, "Request Hardware");
    // Only tells whether set_hardware has found a cable; no lock is taken here, and
    // release_hardware has nothing to give back.
    return m_hardware != nullptr;
}

bool PGME_PROGRAMMER::release_hardware()
{
    pgme_debug_print(2, "Release Hardware");
    return true;
}

// ---- JTAG clock -------------------------------------------------------------

uint32_t PGME_PROGRAMMER::get_jtagclk(PJI_CHAIN* chain)
{
    uint32_t value = 0;
    // A failed query and a clock of 0 look the same to the caller, so 0 has to be read as
    // "unknown".
    return pji_get_parameter(chain, "JtagClock", &value) == PJI_NO_ERROR ? value : 0;
}

bool PGME_PROGRAMMER::is_jtagclk_auto_adjust_enabled(PJI_CHAIN* chain)
{
    uint32_t value = 0;
    return pji_get_parameter(chain, "JtagClockAutoAdjust", &value) == PJI_NO_ERROR && value != 0;
}

std::string PGME_PROGRAMMER::convert_jtagclk_to_string(uint32_t frequency, bool /*unused*/)
{
    if (frequency == 0) return "";
    uint32_t value = frequency;
    const char* unit = "";
    // The larger unit is tried first, because a multiple of 1000000 is also one of 1000. Only
    // whole numbers are printed: 24000000 gives "24 MHz", 1500000 gives "1500 kHz" and 32768 gives
    // "32768 Hz".
    if (frequency % 1000000 == 0) {
        value = frequency / 1000000;
        unit = "M";
    } else if (frequency % 1000 == 0) {
        value = frequency / 1000;
        unit = "k";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%u %sHz", value, unit);
    return text;
}

// ---- User stop --------------------------------------------------------------

void PGME_PROGRAMMER::set_user_stop(bool stop)
{
    THR_MUTEX_LOCK lock(m_user_stop_mutex);
    m_user_stop = stop;
}

bool PGME_PROGRAMMER::get_user_stop() const
{
    // The getter takes the same lock as the setter, so a stop set on another thread is seen
    // without a data race.
    THR_MUTEX_LOCK lock(m_user_stop_mutex);
    return m_user_stop;
}

// ---- Progress ---------------------------------------------------------------

void PGME_PROGRAMMER::set_percent_complete(uint32_t percent)
{
    // A repeated value returns here, before the callback and the meter are touched, so listeners
    // hear only of changes.
    if (percent == pgme_last_reported_percent) return;
    if (m_progress_func) m_progress_func(percent);
    pgme_last_reported_percent = percent;
    if (m_external_progress_meter) *m_external_progress_meter = percent;
}

void PGME_PROGRAMMER::progress_callback(void* context, uint32_t count)
{
    auto* progress = static_cast<PROGRESS_CONTEXT*>(context);
    // Mends a division by zero: nothing is reported while the total is 0.
    if (!progress || !progress->programmer || progress->total == 0) return;
    // The product is formed in 64 bits, since a count above 42949672 times 100 would overflow 32.
    // The result is rounded down: 3 of 8 gives 37.
    const auto percent = static_cast<uint32_t>(uint64_t(count) * 100u / progress->total);
    progress->programmer->set_percent_complete(percent);
}

// ---- Chain description files and devices -----------------------------------

bool PGME_PROGRAMMER::read_cdf(const FIO_PATH& file, PGM_PROGRAMMING_MODE& mode, std::vector<PGM_CHAIN_ELEMENT*>& chain,
                               PGM_UPDATE_DEVICE_CALLBACK callback, bool partial)
{
    return PGMIO_CDF::read(file, mode, chain, callback, partial);
}

bool PGME_PROGRAMMER::write_cdf(const FIO_PATH& file, PGM_PROGRAMMING_MODE mode,
                                const std::vector<PGM_CHAIN_ELEMENT*>& chain)
{
    return PGMIO_CDF::write(file, mode, chain);
}

bool PGME_PROGRAMMER::lookup_device(PGM_CHAIN_ELEMENT* element, PGMIO_CONFIG_SCHEME scheme, bool a, bool b, bool c)
{
    // The flags do not go on in their own order: b becomes the second argument, a the fourth and c
    // the seventh. Keep this in mind when changing either signature.
    return PGM_CHAIN_ELEMENT::create_chain_element(element, b, nullptr, a, scheme, false, c, false);
}

bool PGME_PROGRAMMER::lookup_pr_device(PGM_CHAIN_ELEMENT* element, const DIZ_IVOICE* target, PGMIO_CONFIG_SCHEME scheme)
{
    PGME_CHECK(element != nullptr, "element != NULL", k_engine_source);
    const PGMDEV_DEVICE_INFO* info = target != nullptr ? target->get_info() : nullptr;
    // The raw path needs an .rbf file, a target and a target without use_sdm; missing device info
    // counts as not using it. Everything else takes the normal lookup.
    const bool raw = fio_get_extension_type(element->get_path()) == FIO_RBF_EXT && target != nullptr &&
                     !(info != nullptr && info->use_sdm);
    if (!raw) return lookup_device(element, scheme, true, true, true);
    // Mends raw PR bitstreams of devices without a secure device manager: they name no device, so the reader's
    // stand-in device refused them; the target's device takes the data.
    PGMIO_BITFIELD* data = nullptr;
    // The element is changed only after a successful read, so a failure leaves its device and
    // bitfield as they were.
    if (!PGMIO_DEVICE_FILE_READER::read_rbf_file(element->get_path(), false, &data)) return false;
    element->set_device(target);
    element->set_bitfield(data);
    return true;
}

bool PGME_PROGRAMMER::old_lookup_device(PGM_CHAIN_ELEMENT* element)
{
    PGME_CHECK(element != nullptr, "element != NULL", k_engine_source);
    PGMIO_BITFIELD* bitfield = nullptr;
    const DIZ_IVOICE* device = nullptr;
    const bool ok = PGMIO_DEVICE_FILE_READER::read_file(element->get_path(), element->get_filetime(), &bitfield,
                                                        &device, FIO_PATH("none"), nullptr, nullptr, false, nullptr,
                                                        false, nullptr, nullptr, false, std::string());
    if (ok) {
        element->set_bitfield(bitfield);
        // The reader may succeed without naming a device; the element then keeps the one it had.
        if (device) element->set_device(device);
    }
    return ok;
}

void PGME_PROGRAMMER::old_read_cdf()
{
    MSG_INTERNAL_ERROR::report("obsolete function", PGME_MODULE, k_engine_source, __LINE__);
}

// ---- File generation --------------------------------------------------------

bool PGME_PROGRAMMER::generate_jam_files(std::vector<PGM_CHAIN_ELEMENT*>* chain, const FIO_PATH& path)
{
    PGMIO_JAM writer;
    return writer.create_output_file(chain, path, false);
}

bool PGME_PROGRAMMER::generate_svf_files(std::vector<PGM_CHAIN_ELEMENT*>* chain, const FIO_PATH& path, int p1,
                                         bool p2, std::string text, int p3)
{
    // p1 and p3 are cast to the writer's enums with no range check here, so callers must pass
    // values of those enums.
    auto writer = std::make_unique<PGMIO_SVF>(SVFE_OPERATION(p1), p2, 10000000, SVFE_PROG_VOLTAGE(p3), false);
    return writer->create_output_file(chain, text, path);
}

// ---- Device legality --------------------------------------------------------

namespace {

bool same_extension(const std::string& ext, FIO_EXTENSION_TYPE type)
{
    const std::string wanted = fio_get_extension_string(type);
    // An extension type without a string matches nothing, not even an empty extension. Equal sizes
    // let the loop index both strings with one counter.
    if (wanted.empty() || wanted.size() != ext.size()) return false;
    for (size_t i = 0; i < ext.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(ext[i])) != std::tolower(static_cast<unsigned char>(wanted[i])))
            return false;
    return true;
}

// Family types 0 to 73 are valid; the others are faults of the device model.
void check_family_type(const DIZ_IVOICE* device)
{
    if (device->get_family_type() >= 74)
        MSG_INTERNAL_ERROR::report("Unsupported family", PGME_MODULE, k_engine_source, __LINE__);
}

}  // namespace

// Returns true and writes the mask when the device may be used in this mode. On false the mask is
// not written, so callers must not read it then. The extension may come with or without its dot.
bool PGME_PROGRAMMER::device_is_legal(PGM_PROGRAMMING_MODE mode, const DIZ_IVOICE* device, uint32_t* legal_mask,
                                      const std::string& extension, bool require_file, bool configure_only)
{
    PGME_CHECK(device != nullptr, "device != NULL", k_engine_source);
    PGME_CHECK(legal_mask != nullptr, "legal_mask != NULL", k_engine_source);
    // "rbf" becomes ".rbf" and an empty extension becomes ".", which is how the JTAG branch below
    // recognizes that no file was given.
    const std::string ext = (!extension.empty() && extension[0] == '.') ? extension : "." + extension;
    const int user_family = device->get_user_family_type();
    const PGMDEV_DEVICE_INFO* info = device->get_info();
    auto legal = [legal_mask](uint32_t mask) {
        *legal_mask = mask;
        return true;
    };

    switch (mode) {
        case PGM_PROGRAMMING_MODE_PS:
            // A device that supports passive serial is accepted whatever the extension; otherwise
            // the file type alone decides.
            if (info && info->support_passive_serial) return legal(0x01);
            check_family_type(device);
            if (same_extension(ext, 91)) return legal(0x01);
            return false;

        case PGM_PROGRAMMING_MODE_IN_SOCKET:
            switch (user_family) {
                case 10:
                case 25:
                case 26:
                case 46:
                case 55:
                case 69:
                    return legal(0x8F);
                case 41:
                case 43:
                case 44:
                    return legal(0xBF);
                case 42:
                case 45:
                    return legal(0x17);
                default:
                    check_family_type(device);
                    return false;
            }

        case PGM_PROGRAMMING_MODE_JTAG:
            // This family is settled before the configure-only test below, so its mask does not
            // depend on configure_only_count.
            if (user_family == 72) {
                const bool configure =
                    same_extension(ext, 84) || same_extension(ext, 108) || same_extension(ext, 113) || configure_only;
                return legal(configure ? 0x01 : 0xCF);
            }
            // Must stay ahead of the family switch: a device with configure-only entries gets 0x01
            // even if its family would get a wider mask there.
            if (info && info->configure_only_count > 0) return legal(0x01);
            switch (user_family) {
                case 10:
                case 55:
                    if (same_extension(ext, 108)) return legal(0x8F);
                    // Without a file, and if none is required, the mask is 0x8C, which is 0x8F
                    // with the two lowest bits cleared. An extension of another type is refused.
                    if (ext == "." && !require_file) return legal(0x8C);
                    return false;
                case 25:
                case 26:
                case 40:
                case 46:
                case 69:
                    return legal(0x8F);
                case 41:
                case 43:
                    return legal(0xBF);
                case 42:
                case 45:
                    return legal(0x17);
                case 44:
                    return legal(0xFF);
                case 47:
                case 68:
                    return legal(0xDF);
                default:
                    check_family_type(device);
                    if (device->get_family_type() == 0 && !cfg_is_on("PGME_ALLOW_INVALID_FAMILY", false)) return false;
                    // The answer is still true, but with an empty mask: the device is accepted in
                    // the mode with no operation bit set. Family type 0 gets this far only when
                    // the setting is on.
                    return legal(0);
            }

        case PGM_PROGRAMMING_MODE_AS:
            // Tests the family type, not the user family type that the switches above use, so the
            // 10 here and the case 10 there are values of different enumerations.
            if (device->get_family_type() == 10) return legal(0x8F);
            return false;
    }
    MSG_INTERNAL_ERROR::report("Unsupported mode", PGME_MODULE, k_engine_source, __LINE__);
}

// ---- Chains with placeholders -----------------------------------------------

uint32_t PGME_PROGRAMMER::get_device_chain_dummy_bits(const std::vector<PGM_CHAIN_ELEMENT*>* chain)
{
    uint32_t count = 0;
    if (!chain) return 0;
    for (const PGM_CHAIN_ELEMENT* element : *chain) {
        const DIZ_IVOICE* device = element ? element->get_device() : nullptr;
        // Each placeholder adds one to the count, so a chain of four elements with two
        // placeholders gives 2. A null chain gives 0, and elements that are null or have no device
        // are skipped.
        if (device && device->get_name() == PGME_DUMMY_PART_NAME) ++count;
    }
    return count;
}
