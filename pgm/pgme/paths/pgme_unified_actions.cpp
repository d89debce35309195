// The unified algorithm's element actions: which operation keys an element
// gets, and what one action prepares for the algorithm engine and turns its
// read-back into (element images, fuse values, output files).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "core_fileio.h"
#include "core_fileio_input.h"
#include "core_general.h"
#include "core_settings.h"
#include "devdb_strings.h"
#include "pgme_internal.h"
#include "pgme_unified_algorithm.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_puf_file_export.h"
#include "pgmio_security_export.h"
#include "prog_bitassembler.h"
#include "prog_common.h"
#include "prog_devices.h"
#include "prog_famdb.h"

namespace {

// Decides which engine operations an element needs and carries out one at a time.
// get_operation_keys() turns the operation masks and file extensions of an element into keys.
// do_algo_action() creates the algorithm for a key, lets prepare() fill the PGMALGO_ELEMENT from
// files and images, runs init(), execute() and terminate(), and on success lets read_back() store
// what was read. hold_buffer() and m_bit_vectors keep buffers alive after prepare() returns,
// because the engine element is given raw pointers. Bad user files post a message and return
// false, while broken internal assumptions go to PGME_CHECK.
constexpr const char* k_unified_actions_source = "pgm/pgme/pgme_unified_algorithm";
// The flash children and their partitions are counted, addressed and sized under this one block
// number.
constexpr PGM_POF_BLOCK k_child_block = 7;
// Holds the chain position that is to get the test engine; it defaults to -1.
constexpr const char* k_test_position_setting = "pgm_uni_engine_test_device_pos";
// A PUF activation data file holds exactly the device's activation block.
constexpr uint64_t k_puf_file_bytes = 1608;
// Files the actions read whole: certificates, PUF data, wrapped keys.
constexpr uint64_t k_max_input_bytes = uint64_t{16} << 20;

std::string key_prefix(const std::string& family_text, PGMALGO_ENGINE_TYPE type)
{
    // The result has the form family, colon, engine name, colon; gen_operation_keys() receives it
    // as the prefix of the keys it makes.
    return family_text + ":" + PGMALGO_STRING::get_engine_type_name(type) + ":";
}

std::string family_text(const PGM_CHAIN_ELEMENT* element)
{
    const DIZ_IVOICE* device = element->get_device();
    const int family = device ? int(device->get_user_family_type()) : 0;
    // Families 1 to 72 give their own name. A missing device counts as family 0 and, like any
    // number outside the range, gives GENERIC.
    return family >= 1 && family <= 72 ? dstr_get_debug_string(DEV_FAMILY_ENUM(family)) : std::string("GENERIC");
}

const PGMDEV_DEVICE_INFO* device_info(const PGM_CHAIN_ELEMENT* element)
{
    return element->get_device() ? element->get_device()->get_info() : nullptr;
}

// The flash name and flash family of child 0.
void flash_name_family(const PGM_CHAIN_ELEMENT* element, std::string& name, int& family)
{
    // Both outputs are reset first, so an empty name and family 0 reliably mean that nothing was
    // found.
    name.clear();
    family = 0;
    // The child's device record wins. Without one, the name comes from the image and the family
    // from the flash manager, and the family stays 0 when no manager knows the name.
    if (const DIZ_IVOICE* sec = element->get_sec_device(0)) {
        name = sec->get_name();
        family = int(sec->get_user_family_type());
        return;
    }
    if (element->get_bitfield() == nullptr) return;
    name = element->get_bitfield()->get_sec_device_name(0);
    if (GFPDB_MGR* mgr = GFPDB_HELPER::get_flash_manager(name, true, true)) family = int(mgr->get_device_family());
}

// The file an element's configuration comes from: its helper image when it
// has one, else its programming file.
const FIO_PATH& root_file(const PGM_CHAIN_ELEMENT* element)
{
    return element->get_helper_path().empty() ? element->get_path() : element->get_helper_path();
}

FIO_PATH child_file(const PGM_CHAIN_ELEMENT* element)
{
    FIO_PATH path;
    element->get_child_filename(0, path);
    return path;
}

// Bits of the first programming record of a device (0 without records).
bool first_record_bits(const DIZ_IVOICE* device, uint64_t& bits)
{
    PGMIO_PCF_FILE_INFO_LIST* list =
        device->get_pcf_info() ? device->get_pcf_info()->get_pcf_file_info(device->get_pcf()) : nullptr;
    // bits is left unchanged on false, so the caller must test the result before using it.
    if (list == nullptr || list->empty() || list->front() == nullptr) return false;
    bits = list->front()->get_device_bit_count(true);
    return true;
}

bool check_puf_content(const uint8_t* data, uint64_t size)
{
    return data != nullptr && size == k_puf_file_bytes;
}

// A wrapped key is a whole number of 32-bit words.
bool check_wkey_content(const uint8_t* data, uint64_t size)
{
    return data != nullptr && size > 0 && size % 4 == 0;
}

// The operations of an operation mask as words ("program and verify").
std::string operation_names(uint32_t mask)
{
    // Names are joined in the order of this table: 0x83 gives "program and verify and erase". Bits
    // without a name are left out as long as one named bit is set.
    static const std::pair<uint32_t, const char*> k_names[] = {
        {0x01, "program"}, {0x02, "verify"}, {0x04, "blank-check"}, {0x08, "examine"}, {0x80, "erase"}};
    std::string text;
    for (const auto& [bit, name] : k_names) {
        if ((mask & bit) == 0) continue;
        if (!text.empty()) text += " and ";
        text += name;
    }
    // With no named bit the text still has to fit between "no algorithm to" and "the file", so
    // mask 0x10 reads "run operations 0x10 on".
    if (text.empty()) {
        char hex[32];
        std::snprintf(hex, sizeof hex, "run operations 0x%X on", mask);
        text = hex;
    }
    return text;
}

std::string read_passphrase(const FIO_PATH& path)
{
    // No path means no passphrase, which is a valid case and gives an empty string.
    if (path.empty()) return std::string();
    std::ifstream in(path.str(), std::ios::binary);
    std::string line;
    std::getline(in, line);
    // Only the first line counts. A file with Windows line ends leaves a carriage return on it,
    // which would otherwise become part of the passphrase.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

void wipe(std::string& text)
{
    // Writing through a volatile pointer keeps the compiler from dropping the zeroing as dead
    // stores just before the clear.
    volatile char* p = text.data();
    for (size_t i = 0; i < text.size(); ++i) p[i] = 0;
    text.clear();
}

}  // namespace

uint32_t PGME_UNIFIED_ALGORITHM::get_algo_puf_type(DIZ_IVOICE_PUF_TYPE_ENUM type)
{
    // Types 1 to 3 pass through with the same number; anything else becomes 0.
    return type >= 1 && type <= 3 ? uint32_t(type) : 0u;
}

uint8_t* PGME_UNIFIED_ALGORITHM::hold_buffer(uint64_t n)
{
    // The buffer is zero-filled, which the flash code relies on for bytes that no image covers. A
    // size of 0 still allocates one byte.
    return hold_buffer(std::unique_ptr<uint8_t[]>(new uint8_t[n ? n : 1]()));
}

uint8_t* PGME_UNIFIED_ALGORITHM::hold_buffer(std::unique_ptr<uint8_t[]> buffer)
{
    // The returned pointer stays good when the vector grows, since growing moves the owners and
    // not the arrays.
    m_data_buffers.push_back(std::move(buffer));
    return m_data_buffers.back().get();
}

// ---- Operation keys ----------------------------------------------------------

bool PGME_UNIFIED_ALGORITHM::get_operation_keys(PGM_CHAIN_ELEMENT* element,
                                                std::map<std::string, PGMALGO_ENGINE_TYPE>& keys)
{
    PGME_CHECK(element != nullptr, "element", k_unified_actions_source);
    // The map is emptied before anything is added, so keys of an earlier element cannot remain in
    // it.
    keys.clear();
    const std::string family = family_text(element);
    const PGMDEV_DEVICE_INFO* info = device_info(element);
    const uint32_t mask = element->get_operation_mask();

    // The test engine replaces all other keys of the element, but only when programming is
    // requested at the configured position.
    if (element->get_position() == cfg_get_int_value(k_test_position_setting, -1) && (mask & 0x1) != 0) {
        PGMALGO::gen_operation_keys(0x1, key_prefix("GENERIC", PGMALGO_ENGINE_TEST), PGMALGO_ENGINE_TEST, keys);
        return true;
    }

    const FIO_PATH& root = root_file(element);
    pgme_debug_print(2, "root mask = 0x%08x, file = %s", mask, root.filename().c_str());
    // The mask is compared as a whole: 0x800 alone selects the special engine, while 0x801 is
    // treated like an ordinary mask.
    if (mask == 0x800) {
        PGMALGO::gen_operation_keys(0x800, key_prefix(family, PGMALGO_ENGINE_SPECIAL), PGMALGO_ENGINE_SPECIAL, keys);
    } else {
        // The dot is put in front because the extension strings it is compared with are matched
        // whole. Lower case makes "SOF" and "sof" equal; a root file of another type gets no
        // configuration keys.
        std::string ext = ".";
        ext += root.extension();
        gen_ascii_tolower(ext);
        if (ext == fio_get_extension_string(FIO_SOF_EXT) || ext == fio_get_extension_string(FIO_RBF_EXT))
            PGMALGO::gen_operation_keys(mask, key_prefix(family, PGMALGO_ENGINE_CONFIG), PGMALGO_ENGINE_CONFIG, keys);
    }

    if (element->get_n_children(k_child_block) > 0) {
        std::string flash_name;
        int flash_family = 0;
        flash_name_family(element, flash_name, flash_family);
        // Children alone are not enough; a flash must be named or the flash database must be in
        // use.
        if (element->get_use_gfpdb() || !flash_name.empty()) {
            // With a helper image the element's own path names the flash file, because root_file()
            // has then taken the helper as the configuration source.
            const FIO_PATH flash_file = element->get_helper_path().empty() ? child_file(element) : element->get_path();
            const uint32_t flash_mask = element->get_child_operation_mask(0);
            pgme_debug_print(2, "flash mask = 0x%08x, file = %s", flash_mask, flash_file.filename().c_str());
            const DIZ_IVOICE* device = element->get_device();
            const int element_family = device ? int(device->get_user_family_type()) : 0;
            // Devices with their own engine choose it by flash family: quad-SPI, SD/MMC or the one
            // for other flashes, each under the device's family name.
            if (info && info->use_custom_engine) {
                const PGMALGO_ENGINE_TYPE type = flash_family == PGME_FLASH_FAMILY_QSPI    ? PGMALGO_ENGINE_QSPI
                                                 : flash_family == PGME_FLASH_FAMILY_SDMMC ? PGMALGO_ENGINE_SDMMC
                                                                                           : PGMALGO_ENGINE_OTHER_FLASH;
                PGMALGO::gen_operation_keys(flash_mask, key_prefix(family, type), type, keys);
            } else if (element_family >= 1 && element_family <= 72 &&
                       (element->is_sfl() || element->get_sfl_ip_present() || element->has_sfl_child()) &&
                       (element->get_use_gfpdb() ||
                        GFPDB_HELPER::is_gfpdb_flash(flash_name, DEV_FAMILY_ENUM(flash_family), true, false))) {
                // The serial flash loader is keyed as GENERIC, not by the device's family.
                PGMALGO::gen_operation_keys(flash_mask, key_prefix("GENERIC", PGMALGO_ENGINE_SFL), PGMALGO_ENGINE_SFL,
                                            keys);
            }
        }
    }

    const uint32_t pr_mask = element->get_prpof_operation_mask();
    // The partial reconfiguration mask has an effect only when a file is named for it.
    pgme_debug_print(2, "pr   mask = 0x%08x, file = %s", pr_mask, element->get_prpof().filename().c_str());
    if (!element->get_prpof().filename().empty())
        PGMALGO::gen_operation_keys(pr_mask, key_prefix(family, PGMALGO_ENGINE_PR), PGMALGO_ENGINE_PR, keys);

    const uint32_t fuse_mask = element->get_fuse_operation_mask();
    // Path 0 alone decides the engine by its extension; the further fuse paths are read later, for
    // .bky files.
    const FIO_PATH& fuse_file = element->get_fuse_path(0);
    // Fuse-file extensions compare without case, like the root file's.
    std::string ext = fuse_file.extension();
    gen_ascii_tolower(ext);
    pgme_debug_print(2, "fuse mask = 0x%08x, file = %s, ext = %s", fuse_mask, fuse_file.filename().c_str(),
                     ext.c_str());
    // No fuse file is a normal case: the keys gathered so far are the result.
    if (fuse_file.filename().empty()) return true;
    const bool is_volatile = element->get_configure_volatile_security_key();
    const DIZ_IVOICE_SECURITY_KEY_STORAGE_ENUM storage = element->get_device_security_key_storage();
    // Stays negative until an extension, together with the key storage, has matched an engine.
    int type = -1;
    if (ext == "bky") {
        type = is_volatile ? PGMALGO_ENGINE_BKY_VOLATILE : PGMALGO_ENGINE_BKY;
    } else if (ext == "bek") {
        // Three pairs are accepted: volatile with virtual eFuses, volatile with BBRAM, and
        // non-volatile with real eFuses. Any other pair leaves type at -1 and is refused below.
        if (is_volatile && storage == DIZ_IVOICE_SECURITY_KEY_STORAGE_VIRTUAL_EFUSES)
            type = PGMALGO_ENGINE_BEK_VOLATILE;
        if (is_volatile && storage == DIZ_IVOICE_SECURITY_KEY_STORAGE_BBRAM) type = PGMALGO_ENGINE_BEK_VOLATILE_3;
        if (!is_volatile && storage == DIZ_IVOICE_SECURITY_KEY_STORAGE_REAL_EFUSES) type = PGMALGO_ENGINE_BEK;
        if (type < 0) {
            // A key storage that does not suit the key file is the user's
            // input: it fails the run with a message, not the process.
            pgme_post(pgme_msg_invalid_input_file(
                fio_get_extension_string(fio_get_extension_type(std::string("bek"))), fuse_file.str(),
                is_volatile ? "The key storage is not a volatile key storage of the target device."
                            : "The key storage is not a non-volatile key storage of the target device."));
            return false;
        }
    } else if (ext == "fuse") {
        type = is_volatile ? PGMALGO_ENGINE_FUSE_VOLATILE : PGMALGO_ENGINE_FUSE;
    } else if (ext == "cert") {
        type = PGMALGO_ENGINE_CERT;
    } else if (ext == "ccert") {
        type = PGMALGO_ENGINE_CCERT;
    } else if (ext == "puf") {
        type = PGMALGO_ENGINE_PUF;
    } else if (ext == "wkey") {
        type = PGMALGO_ENGINE_WKEY;
    } else if (element->is_read_device_info()) {
        // Reached for a file with none of the extensions above, and only when the element asks for
        // device information.
        type = PGMALGO_ENGINE_DEVINFO;
    } else {
        // An unknown extension is the user's input: a message and a failed
        // run instead of ending the process.
        pgme_post(pgme_msg_invalid_input_file("fuse", fuse_file.str(), "The file extension is not supported."));
        return false;
    }
    const auto engine_type = static_cast<PGMALGO_ENGINE_TYPE>(type);
    PGMALGO::gen_operation_keys(fuse_mask, key_prefix(family, engine_type), engine_type, keys);
    // Mended: an operation on the file that no algorithm offers was passed over and the run succeeded.
    const bool offered =
        std::any_of(keys.begin(), keys.end(), [engine_type](const auto& key) { return key.second == engine_type; });
    // Only keys of this file's engine count as offered; keys for the configuration or flash in the
    // same map do not help. A mask of 0 asks for nothing and is no failure.
    if (fuse_mask != 0 && !offered) {
        const DIZ_IVOICE* device = element->get_device();
        pgme_post(pgme_msg_processing_error("Target device " + (device ? device->get_name() : std::string()) +
                                            " at device index " + std::to_string(element->get_position() + 1) +
                                            " has no algorithm to " + operation_names(fuse_mask) + " the file " +
                                            fuse_file.filename() + "."));
        return false;
    }
    return true;
}

// ---- One action --------------------------------------------------------------

bool PGME_UNIFIED_ALGORITHM::do_algo_action(const std::string& key, PGMALGO_ENGINE_TYPE type, uint32_t flags,
                                            PGM_CHAIN_ELEMENT* element, PGMALGO_ELEMENT* algo_element, unsigned index)
{
    PGME_CHECK(element != nullptr, "element", k_unified_actions_source);
    PGME_CHECK(algo_element != nullptr, "algo_element", k_unified_actions_source);
    // Without a programmer there is neither progress nor a stop flag, and null is passed for both.
    PGME_PROGRAMMER::PROGRESS_FUNC progress = m_programmer ? m_programmer->get_progress_func() : nullptr;
    volatile bool* user_stop = m_programmer ? m_programmer->get_user_stop_ptr() : nullptr;
    // The algorithm gets the address of the shared element list and this element's index in it, so
    // what prepare() puts into algo_element is what the algorithm sees.
    std::unique_ptr<PGMALGO> algo(PGMALGO::create_algo_object(key, &m_algo_elements, index, m_chain_id, type, 0,
                                                              progress, user_stop, 0, nullptr));
    // No algorithm object for the key means that there is nothing to run, and this counts as
    // success.
    if (!algo) return true;
    pgme_debug_print(2, "Device at location %d found unified algo ... %s (engine_type = %s, flags = 0x%08x)",
                     int(index), key.c_str(), PGMALGO_STRING::get_engine_type_name(type).c_str(), flags);
    // Set before prepare(), which may add a flag; prepare_flash() then stores the changed flags a
    // second time.
    algo_element->set_flags(flags);

    bool ok = prepare(algo.get(), type, flags, element, algo_element);
    if (ok && (flags & PGMALGO_FLAG_INPUT_DATA) != 0) {
        pgme_debug_print(2, "unified engine element bv n_bytes       %d", int(algo_element->get_data_size()));
        pgme_debug_print(2, "unified engine element bv addr          0x%08x",
                         unsigned(reinterpret_cast<uintptr_t>(algo_element->get_data())));
        pgme_debug_print(2, "unified engine element key bv n_bytes   %d", int(algo_element->get_key_size()));
        pgme_debug_print(2, "unified engine element key bv addr      0x%08x",
                         unsigned(reinterpret_cast<uintptr_t>(algo_element->get_key_bv())));
    }
    if (!ok) return false;

    // From here on PGME_JTAG_SRAM_ALGORITHM::set_active_device() passes over this element, so it
    // is not configured a second time. It is set only after the preparation has succeeded.
    element->set_use_unified_engine(true);
    ok = algo->init();
    if (ok) {
        // The cause is posted only for a failed execute(); a failed init() posts none here.
        ok = algo->execute();
        // Mends a flash difference or a flash smaller than the image failing with "Operation failed" alone.
        if (!ok) post_algo_failure(algo->get_failure(), element);
    }
    // Called after init() whether or not it or execute() succeeded, and told the outcome.
    algo->terminate(ok);
    // Runs after terminate(), so the data to store is taken from algo_element and not from the
    // algorithm object.
    if (ok && (flags & PGMALGO_FLAG_READBACK) != 0) ok = read_back(type, element, algo_element);
    return ok;
}

void PGME_UNIFIED_ALGORITHM::post_algo_failure(const PGMALGO_FAILURE& failure, const PGM_CHAIN_ELEMENT* element)
{
    // The two address-bearing failures share one message; kinds not tested in this method post
    // nothing.
    if (failure.kind == PGMALGO_FAILURE::FLASH_DIFFERS || failure.kind == PGMALGO_FAILURE::FLASH_NOT_ERASED) {
        char where[48];
        std::snprintf(where, sizeof where, "%s (address 0x%08llX)",
                      failure.kind == PGMALGO_FAILURE::FLASH_DIFFERS ? "Verify" : "Blank-Check",
                      static_cast<unsigned long long>(failure.address));
        pgme_post(pgme_msg_operation_failed_for_device(where, int(element->get_position()) + 1));
    } else if (failure.kind == PGMALGO_FAILURE::FLASH_TOO_SMALL) {
        // The sizes are shown in megabits: 16777216 bytes times 8, shifted right by 20, gives 128.
        pgme_post(
            pgme_msg_qpfl_pof_size_mismatch(int(failure.image_bytes * 8 >> 20), int(failure.flash_bytes * 8 >> 20)));
    }
}

bool PGME_UNIFIED_ALGORITHM::prepare(PGMALGO* algo, PGMALGO_ENGINE_TYPE type, uint32_t& flags,
                                     PGM_CHAIN_ELEMENT* element, PGMALGO_ELEMENT* algo_element)
{
    // Engines that take file data return early without this flag, so a pure read or erase does not
    // need the input file to exist.
    const bool input = (flags & PGMALGO_FLAG_INPUT_DATA) != 0;
    const std::string base = element->get_path().base();
    const FIO_PATH& fuse_path = element->get_fuse_path(0);
    switch (type) {
        case PGMALGO_ENGINE_CONFIG:
        case PGMALGO_ENGINE_PR: {
            if (!input) return true;
            uint8_t* emu = nullptr;
            uint64_t emu_size = 0;
            // An emulated bitstream from the algorithm takes the place of the element's file, for
            // configuration only.
            if (type == PGMALGO_ENGINE_CONFIG) algo->create_emu_bitstream(&emu, &emu_size);
            if (emu != nullptr && emu_size > 0) {
                algo_element->set_base_name("ini");
                // The array comes from create_emu_bitstream() and is owned here; hold_buffer()
                // takes it over, which is why this path must not delete it.
                algo_element->set_data(hold_buffer(std::unique_ptr<uint8_t[]>(emu)), emu_size);
                return true;
            }
            // Reached when the array is null or its size is 0; deleting null does nothing.
            delete[] emu;
            bool status = true;
            PGMIO_BIT_VECTOR* bv = nullptr;
            if (type == PGMALGO_ENGINE_CONFIG) {
                algo_element->set_base_name(base);
                const PGMDEV_DEVICE_INFO* info = device_info(element);
                bv = PGMIO_F2P::create_concatenated_bitstream(element, &status, true, true,
                                                              info ? info->jtag_configuration_prepad_bits : 0,
                                                              PGMIO_CONFIG_SCHEME(0), false, nullptr);
            } else {
                algo_element->set_base_name(element->get_prpof().base());
                // This file type is described by an element of its own and its bitstream is built
                // from that; other partial reconfiguration files are read as they are.
                if (fio_get_extension_type(element->get_prpof()) == FIO_PMSF_EXT) {
                    PGM_CHAIN_ELEMENT* pr_element = element->get_pr_element();
                    PGME_CHECK(pr_element != nullptr, "pr_element != NULL", k_unified_actions_source);
                    bv = PGMIO_F2P::create_concatenated_bitstream(pr_element, &status, true, true, 0,
                                                                  PGMIO_CONFIG_SCHEME(0), false, nullptr);
                } else {
                    const std::string pr_file = element->get_prpof().str();
                    bv = PGMIO_F2P::create_bv_from_file(pr_file);
                    // Mends a PR file that cannot be read failing the run without naming it or why.
                    if (bv == nullptr) {
                        // Asks for the reason only after the read has failed, with the same size
                        // limit as the reader, so that the message can name an oversized file too.
                        const std::string problem = fio_input_file_problem(pr_file, PGMIO_F2P::MAX_BV_FILE_BYTES);
                        pgme_post(pgme_msg_invalid_input_file(
                            "partial reconfiguration", pr_file,
                            problem.empty() ? "It cannot be read." : "It cannot be read: " + problem + "."));
                        return false;
                    }
                }
            }
            if (bv == nullptr) return false;
            // Ownership is taken before the checks that follow, so a return from them does not
            // lose the bitstream, and the address given to algo_element stays good.
            m_bit_vectors.emplace_back(bv);
            // The engine is given a byte count, so a bit count such as 1001 is refused here
            // instead of losing its last bit in the division.
            PGME_CHECK(!(bv->get_bit_size() % 8), "!(bit_vector->get_bit_size() % 8)", k_unified_actions_source);
            algo_element->set_data(bv->get_base_address(), bv->get_bit_size() / 8);
            // Mended: an empty bitstream went to the device as if it were one.
            if (status && bv->get_bit_size() == 0) {
                const DIZ_IVOICE* device = element->get_device();
                const FIO_PATH& file = type == PGMALGO_ENGINE_PR ? element->get_prpof() : root_file(element);
                pgme_post(pgme_msg_processing_error(
                    std::string(type == PGMALGO_ENGINE_PR ? "The partial reconfiguration" : "The configuration") +
                    " bitstream of device " + (device ? device->get_name() : std::string()) + " at device index " +
                    std::to_string(element->get_position() + 1) + " built from " + file.filename() +
                    " holds no data."));
                return false;
            }
            // A bitstream may exist although its builder reported an error; the builder's status
            // decides.
            return status;
        }
        case PGMALGO_ENGINE_QSPI:
        case PGMALGO_ENGINE_SFL:
            return prepare_flash(type, flags, element, algo_element);
        case PGMALGO_ENGINE_SPECIAL:
            return true;
        case PGMALGO_ENGINE_BKY_VOLATILE:
        case PGMALGO_ENGINE_BKY: {
            if (!input) return true;
            std::vector<std::vector<uint8_t>> infos;
            for (unsigned i = 0; i < PGM_CHAIN_ELEMENT::N_FUSE_PATHS; ++i) {
                const FIO_PATH& path = element->get_fuse_path(i);
                // Unused slots are skipped, so the files need not fill the slots without gaps.
                if (path.empty()) continue;
                pgme_debug_print(2, "unified engine get_bky_fuse_info from %s", path.c_str());
                std::vector<uint8_t> info;
                BITASM_MGR::get_bky_fuse_info(path.str(), info);
                if (info.empty()) {
                    // An empty or corrupt root-key file is the user's input:
                    // a message and a failed action.
                    pgme_post(pgme_msg_corrupted_file(path.str()));
                    return false;
                }
                infos.push_back(std::move(info));
            }
            uint64_t total = 0;
            for (const auto& info : infos) total += info.size();
            // No file named in any slot leaves nothing to hand over and counts as success.
            if (total == 0) return true;
            algo_element->set_base_name(base);
            uint8_t* buffer = hold_buffer(total);
            uint64_t at = 0;
            // The blocks are laid end to end in slot order: blocks of 64 and 96 bytes give 160,
            // the second starting at 64. The number of files goes along separately because the
            // buffer holds no separators.
            for (const auto& info : infos) {
                std::memcpy(buffer + at, info.data(), info.size());
                at += info.size();
            }
            algo_element->set_key_bv_and_size(buffer, total);
            algo_element->set_key_file_count(uint32_t(infos.size()));
            algo_element->set_pr_pubkey(element->is_program_pr_pubkey());
            return true;
        }
        case PGMALGO_ENGINE_FUSE_VOLATILE:
        case PGMALGO_ENGINE_FUSE:
            if (!input) return true;
            algo_element->set_base_name(base);
            return prepare_fuse_file(flags, element, algo_element);
        case PGMALGO_ENGINE_BEK_VOLATILE:
        case PGMALGO_ENGINE_BEK:
        case PGMALGO_ENGINE_BEK_VOLATILE_3: {
            if (!input) return true;
            // Key programming from this file type is off unless the setting is on, and the message
            // then names the compact certificate as the other way.
            if (!cfg_is_on(BEK_SETTING)) {
                char text[256];
                std::snprintf(text, sizeof text,
                              "Target device at device index %d does not support encryption key file (.bek) "
                              "programming. You can use compact certificate (.ccert) to program the encryption key "
                              "to the target device.",
                              int(element->get_position()) + 1);
                pgme_post(pgme_msg_processing_error(text));
                return false;
            }
            algo_element->set_base_name(base);
            // The trace names the passphrase file only, never the passphrase.
            pgme_debug_print(2, "unified engine get_bek_fuse_info from %s, password '%s'", fuse_path.c_str(),
                             element->get_password_path().c_str());
            // Mends a FIFO named as the password file blocking the run and a folder read as an empty
            // passphrase: a file that is not a regular file is refused with why, and never opened.
            const std::string password_file = element->get_password_path().str();
            if (const std::string problem = password_file.empty() ? "" : fio_input_file_problem(password_file, UINT64_MAX);
                !problem.empty()) {
                pgme_post(pgme_msg_invalid_input_file("password", password_file, "It cannot be read: " + problem + "."));
                return false;
            }
            std::string passphrase = read_passphrase(element->get_password_path());
            std::vector<uint8_t> key;
            BITASM_MGR::get_bek_fuse_info(fuse_path.str(), passphrase, key);
            // The passphrase is needed for the extraction alone and is overwritten before the
            // result is even looked at, so the failure path is covered too.
            wipe(passphrase);
            // An empty key is the sign of a failed extraction, whatever the cause.
            if (key.empty()) {
                pgme_post(pgme_msg_fail_to_extract_aes_key(fuse_path.str()));
                return false;
            }
            uint8_t* buffer = hold_buffer(key.size());
            std::memcpy(buffer, key.data(), key.size());
            // The engine works from the held buffer, so the local copy of the key is zeroed as
            // soon as it has been copied.
            std::fill(key.begin(), key.end(), uint8_t(0));
            algo_element->set_key_bv_and_size(buffer, key.size());
            return true;
        }
        case PGMALGO_ENGINE_CERT: {
            if (!input) return true;
            algo_element->set_base_name(fuse_path.base());
            uint64_t size = 0;
            std::unique_ptr<uint8_t[]> data(
                PGM_COMMON::pgm_open_input_bin_file(fuse_path.str(), size, k_max_input_bytes));
            if (!data) {
                // A missing certificate file is the user's input, not an
                // internal error.
                pgme_post(pgme_msg_fail_to_locate_file(fuse_path.str()));
                return false;
            }
            // Moving the owner does not move the bytes; the pointer that comes back is the one the
            // engine will read from.
            algo_element->set_data(hold_buffer(std::move(data)), size);
            return true;
        }
        case PGMALGO_ENGINE_SDMMC:
            return prepare_sdmmc(flags, element, algo_element);
        case PGMALGO_ENGINE_CCERT:
            return prepare_ccert(flags, element, algo_element);
        case PGMALGO_ENGINE_PUF:
        case PGMALGO_ENGINE_WKEY:
            return prepare_puf(type, flags, element, algo_element);
        // Device information has no input; the base name is all that has to be set before the run.
        case PGMALGO_ENGINE_DEVINFO:
            algo_element->set_base_name(fuse_path.base());
            return true;
        default:
            MSG_INTERNAL_ERROR::report("Unknown engine type", PGME_MODULE, k_unified_actions_source, __LINE__);
    }
}

bool PGME_UNIFIED_ALGORITHM::flash_name_and_size(const PGM_CHAIN_ELEMENT* element, std::string& name, uint64_t& size)
{
    int family = 0;
    flash_name_family(element, name, family);
    // Both callers, prepare_flash() and read_back(), rely on this message and simply pass the
    // false on.
    if (name.empty()) {
        // A flash child that names no flash device is the user's input.
        const FIO_PATH file = element->get_helper_path().empty() ? child_file(element) : element->get_path();
        pgme_post(pgme_msg_invalid_input_file("flash", file.str(), "The file names no flash device."));
        return false;
    }
    // The quad-SPI flashes are the family manager's (code 10, by family).
    GFPDB_MGR* mgr = GFPDB_HELPER::get_flash_manager(PGME_FLASH_FAMILY_QSPI, true);
    PGME_CHECK(mgr != nullptr, "mgr", k_unified_actions_source);
    // A device record gives the size in bits, so 134217728 bits become 16777216 bytes. Without a
    // record the size comes from the quad-SPI flash manager, looked up by name.
    if (const DIZ_IVOICE* sec = element->get_sec_device(0)) {
        uint64_t bits = 0;
        PGME_CHECK(first_record_bits(sec, bits), "tree_list", k_unified_actions_source);
        PGME_CHECK((bits % 8) == 0, "(bv_n_bits % 8) == 0", k_unified_actions_source);
        size = bits / 8;
        return true;
    }
    // A legacy flash is not expected without a device record and is reported as an internal error.
    PGME_CHECK(!mgr->is_legacy_flash(name), "false", k_unified_actions_source);
    const GFPDB_FLASH* flash = mgr->get_flash(name);
    PGME_CHECK(flash != nullptr, "flash", k_unified_actions_source);
    size = flash->get_size();
    return true;
}

bool PGME_UNIFIED_ALGORITHM::prepare_flash(PGMALGO_ENGINE_TYPE type, uint32_t& flags, PGM_CHAIN_ELEMENT* element,
                                           PGMALGO_ELEMENT* algo_element)
{
    // The name follows the same choice of flash file as get_operation_keys(): the child's file, or
    // the element's own path when a helper image exists.
    algo_element->set_base_name(element->get_helper_path().empty() ? child_file(element).base()
                                                                   : element->get_path().base());
    std::string name;
    uint64_t size = 0;
    if (!flash_name_and_size(element, name, size)) return false;
    // flags is a reference, but algo_element already has its own setting from do_algo_action(), so
    // the changed value must be stored there again.
    if (type == PGMALGO_ENGINE_SFL && element->get_initiate_config()) {
        flags |= FLAG_INITIATE_CONFIG;
        algo_element->set_flags(flags);
    }
    auto flash = std::make_unique<PGMALGO_FLASH_INFO_QSPI>(name, size, nullptr, size, 0, 1);
    if ((flags & PGMALGO_FLAG_INPUT_DATA) != 0) {
        // The buffer spans the whole flash. With a flash of 1000 bytes and an image of 600, 600
        // bytes are copied and the last 400 stay zero; an image larger than the flash is cut to
        // the flash size.
        uint8_t* buffer = hold_buffer(size);
        PGMIO_BITFIELD* image = element->get_bitfield();
        const uint8_t* source = image ? image->get_sec_base_address(0) : nullptr;
        const uint64_t available = source ? image->get_qword_sec_bit_size(0) / 8 : 0;
        const uint64_t n = std::min(size, available);
        if (n > 0) {
            // Quad-SPI data goes through reverse_data_bytes(), serial flash loader data is copied
            // as it is. read_back() makes the same choice and must be changed together with this
            // one.
            if (type == PGMALGO_ENGINE_QSPI)
                PGMALGO::reverse_data_bytes(source, buffer, n);
            else
                std::memcpy(buffer, source, n);
        }
        flash->set_data(buffer, size);
    }
    // Ownership goes to algo_element; flash must not be used after this.
    algo_element->add_flash_info(std::move(flash));
    return true;
}

bool PGME_UNIFIED_ALGORITHM::prepare_sdmmc(uint32_t flags, PGM_CHAIN_ELEMENT* element, PGMALGO_ELEMENT* algo_element)
{
    algo_element->set_base_name(child_file(element).base());
    const DIZ_IVOICE* dev = element->get_sec_device(0);
    // Unlike the quad-SPI case there is no fallback to the image's flash name: a device record
    // with a name is required.
    if (dev == nullptr || dev->get_name().empty()) {
        // A flash child without a known flash device is the user's input.
        pgme_post(pgme_msg_invalid_input_file("flash", child_file(element).str(), "The file names no flash device."));
        return false;
    }
    uint64_t bits = 0;
    PGME_CHECK(first_record_bits(dev, bits), "tree_list", k_unified_actions_source);
    PGME_CHECK((bits % 8) == 0, "(flash_size_bits % 8) == 0", k_unified_actions_source);
    auto flash = std::make_unique<PGMALGO_FLASH_INFO_SDMMC>(dev->get_name(), bits / 8, nullptr, 0);
    PGMIO_BITFIELD* image = element->get_bitfield();
    uint8_t* source = image ? image->get_sec_base_address(0) : nullptr;
    // Partition data lies back to back in the image, so the offset of one is the sum of the sizes
    // before it, whatever its start address in the flash.
    uint64_t before = 0;
    for (uint32_t c = 0; c < element->get_n_children(k_child_block); ++c) {
        // The page sizes are bit counts; a partition is counted in bytes.
        const uint64_t bytes = element->get_child_qword_bitstream_size(c, k_child_block) / 8;
        flash->add_partition(source ? source + before : nullptr, element->get_child_start_addr(c, k_child_block),
                             bytes);
        before += bytes;
    }
    // Without input data the partitions are still described, which gives a later read its
    // addresses and sizes.
    if ((flags & PGMALGO_FLAG_INPUT_DATA) != 0) {
        const uint64_t total = flash->get_total_data_size();
        uint8_t* buffer = hold_buffer(total);
        uint64_t at = 0;
        for (const PGMALGO_SDMMC_PARTITION& p : flash->get_partitions()) {
            if (p.data) PGMALGO::reverse_data_bytes(p.data, buffer + at, p.size);
            // The position moves on even for a partition without data, so the ones after it keep
            // their places and the gap stays zero.
            at += p.size;
        }
        flash->set_data(buffer, total);
    }
    algo_element->add_flash_info(std::move(flash));
    return true;
}

bool PGME_UNIFIED_ALGORITHM::prepare_fuse_file(uint32_t flags, PGM_CHAIN_ELEMENT* element,
                                               PGMALGO_ELEMENT* algo_element)
{
    // Banks of an earlier preparation would otherwise be kept and added to.
    algo_element->clear_fuse_bank_info();
    const FIO_PATH& path = element->get_fuse_path(0);
    pgme_debug_print(2, "unified engine read_fuse_file from %s", path.c_str());
    PGMIO_FUSE* fuse = element->get_fuse_info();
    // The second argument is true in the normal case and false when the alternative read flag is
    // set.
    if (!fuse->read_fuse_file(path.str(), (flags & PGMALGO_FLAG_ALT_FUSE_READ) == 0)) return false;
    for (uint32_t c = 0; c < fuse->get_fuse_bank_count(); ++c) {
        uint32_t bank = 0, start_row = 0, row_count = 0;
        uint8_t *bv = nullptr, *write_mask = nullptr, *read_mask = nullptr;
        // The check contains the call that fills the outputs, so its condition must be evaluated
        // in every build.
        PGME_CHECK(fuse->get_fuse_bank_info(c, bank, start_row, row_count, &bv, &write_mask, &read_mask),
                   "fuse->get_fuse_bank_info(c, bank, start_row, row_count, &bv, &write_mask, &read_mask)",
                   k_unified_actions_source);
        // Both masks may be null here; only the bank values and at least one row are required.
        PGME_CHECK(bv && row_count > 0, "bv && row_count > 0", k_unified_actions_source);
        // Mended: every row's mask words go along, not only the first row's.
        auto info = PGMALGO_FUSE_BANK_INFO::from_rows(bank, start_row, row_count, bv, write_mask, read_mask);
        for (const PGMIO_FUSE_INFO& value : fuse->get_fuse_info_list(c))
            info->add_fuse_value(value.get_bank(), value.get_start_row(), value.get_row_count());
        algo_element->add_fuse_bank_info(std::move(info));
    }
    // Values that belong to the file as a whole, not to one bank, are written straight into the
    // details of algo_element.
    PGMALGO_FUSE_DETAILS& details = algo_element->fuse_details();
    details.crc_program = fuse->get_fuse_crc_program();
    details.security_options = fuse->get_fuse_security_options();
    uint32_t* v = details.vab_counters;
    fuse->get_fuse_vab_counters(v[0], v[1], v[2], v[3], v[4], v[5]);
    fuse->get_user_fuses_info(details.user_fuses[0], details.user_fuses[1], details.user_fuses[2]);
    return true;
}

bool PGME_UNIFIED_ALGORITHM::prepare_ccert(uint32_t flags, PGM_CHAIN_ELEMENT* element, PGMALGO_ELEMENT* algo_element)
{
    // Without input there is no certificate to inspect. A read-back still needs the type, which
    // then comes from the element's certificate settings.
    if ((flags & PGMALGO_FLAG_INPUT_DATA) == 0) {
        if ((flags & PGMALGO_FLAG_READBACK) != 0) algo_element->set_ccert_type(element->get_compact_cert_info()->type);
        return true;
    }
    const FIO_PATH& path = element->get_fuse_path(0);
    uint64_t size = 0;
    std::unique_ptr<uint8_t[]> owned(PGM_COMMON::pgm_open_input_bin_file(path.str(), size, k_max_input_bytes));
    if (!owned) return false;
    // Held before the checks, so the pointer passed on at the end outlives this method.
    uint8_t* data = hold_buffer(std::move(owned));
    // The narrowing loses nothing, as the file was read with a limit of 16 MiB.
    const uint32_t n = uint32_t(size);
    const PGM_COMPACT_CERT::TYPE type = PGMIO_COMPACT_CERT_WRITER::get_compact_cert_type(data, n);
    const PGM_COMPACT_CERT::SUBTYPE subtype = PGMIO_COMPACT_CERT_WRITER::get_compact_cert_subtype(data, n);
    const int device_index = int(element->get_position()) + 1;
    // Mends an internal error of the key-chain check: a certificate that is
    // not whole 8-byte words is a corrupted file.
    if (type < 1 || type > 8 || subtype < 1 || subtype > 25 || size % 8 != 0) {
        pgme_post(pgme_msg_corrupted_file(path.str()));
        return false;
    }
    // These kinds have a valid form but are refused for programming: type 6 altogether, and type 2
    // with subtype 4 or 5.
    if (type == 6 || (type == 2 && (subtype == 4 || subtype == 5))) {
        pgme_post(pgme_msg_invalid_input_file(fio_get_extension_string(FIO_CCERT_EXT), path.str(),
                                              "The file is corrupted or not supported for program operation on "
                                              "target device."));
        return false;
    }
    // For type 5, subtypes 14 and 15 are accepted on any device; the other subtypes need one that
    // supports VAB.
    if (type == 5 && subtype != 14 && subtype != 15 && !element->is_support_vab()) {
        pgme_post(pgme_msg_device_does_not_support_fuse_ccert(device_index));
        return false;
    }
    const DIZ_IVOICE* device = element->get_device();
    // Type 7 is accepted for device family 28 only, and a missing device counts as unsuitable.
    if (type == 7 && (device == nullptr || int(device->get_user_family_type()) != 28)) {
        pgme_post(pgme_msg_device_does_not_support_pr_pubkey_prog_auth_ccert(device_index));
        return false;
    }
    // The key-chain check runs the signing tools; it comes after the checks
    // of the certificate's own fields.
    if (!PGMIO_COMPACT_CERT_WRITER::verify_compact_cert_keychain(device, data, n)) {
        pgme_post(pgme_msg_corrupted_file(path.str()));
        return false;
    }
    algo_element->set_base_name(path.base());
    algo_element->set_key_bv_and_size(data, size);
    algo_element->set_ccert_type(type);
    // The element's setting, not the certificate, decides between volatile and permanent
    // programming.
    algo_element->set_volatile_program(element->get_configure_volatile_security_key());
    return true;
}

bool PGME_UNIFIED_ALGORITHM::prepare_puf(PGMALGO_ENGINE_TYPE type, uint32_t flags, PGM_CHAIN_ELEMENT* element,
                                         PGMALGO_ELEMENT* algo_element)
{
    const FIO_PATH& path = element->get_fuse_path(0);
    algo_element->set_base_name(path.base());
    // Created for reads as well as writes, since read_back() later fetches the result from this
    // object.
    algo_element->set_puf_info(std::make_unique<PGMALGO_PUF_INFO>(get_algo_puf_type(element->get_device_puf_type()),
                                                                  element->get_puf_exam_from_flash()));
    PGMALGO_PUF_INFO* puf = algo_element->get_puf_info();
    if ((flags & PGMALGO_FLAG_INPUT_DATA) != 0) {
        pgme_debug_print(2,
                         type == PGMALGO_ENGINE_PUF ? "unified engine read PUF file from %s"
                                                    : "unified engine read WKEY file from %s",
                         path.c_str());
        uint64_t size = 0;
        std::unique_ptr<uint8_t[]> owned(PGM_COMMON::pgm_open_input_bin_file(path.str(), size, k_max_input_bytes));
        const uint8_t* data = owned.get();
        const bool good = data != nullptr &&
                          (type == PGMALGO_ENGINE_PUF ? check_puf_content(data, size) : check_wkey_content(data, size));
        // The buffer is handed over before its content is judged; data still points into it, so it
        // can be used below.
        if (owned) hold_buffer(std::move(owned));
        if (!good) {
            pgme_post(pgme_msg_corrupted_file(path.str()));
            return false;
        }
        puf->set_data(data, size);
        return true;
    }
    // Just one case goes on: reading back a wrapped key that does not come from the flash. It
    // needs a compact certificate, given as a file or generated.
    if (type != PGMALGO_ENGINE_WKEY || (flags & PGMALGO_FLAG_READBACK) == 0 || element->get_puf_exam_from_flash())
        return true;
    PGM_COMPACT_CERT::INFO* info = element->get_compact_cert_info();
    if (!info->ccert_file.empty()) {
        pgme_debug_print(2, "unified engine read ccert file from %s", info->ccert_file.c_str());
        uint64_t size = 0;
        std::unique_ptr<uint8_t[]> owned(
            PGM_COMMON::pgm_open_input_bin_file(info->ccert_file, size, k_max_input_bytes));
        const uint32_t n = uint32_t(size);
        // The certificate must be of type 2, consist of whole 8-byte words and pass the key-chain
        // check, which comes last because || stops at the first failure.
        if (!owned || PGMIO_COMPACT_CERT_WRITER::get_compact_cert_type(owned.get(), n) != 2 || size % 8 != 0 ||
            !PGMIO_COMPACT_CERT_WRITER::verify_compact_cert_keychain(element->get_device(), owned.get(), n)) {
            pgme_post(pgme_msg_corrupted_file(info->ccert_file));
            return false;
        }
        puf->set_data(owned.get(), size);
        return true;
    }
    pgme_debug_print(2, "unified engine generate_compact_cert_data");
    uint32_t size = 0;
    // Generated from the element's certificate settings when no file is named; a null result or a
    // size of 0 fails the action.
    std::unique_ptr<uint8_t[]> data(PGMIO_COMPACT_CERT_WRITER::generate_compact_cert_data(size, info, nullptr));
    if (!data || size == 0) return false;
    puf->set_data(data.get(), size);
    return true;
}

// ---- Read-back ---------------------------------------------------------------

bool PGME_UNIFIED_ALGORITHM::read_back(PGMALGO_ENGINE_TYPE type, PGM_CHAIN_ELEMENT* element,
                                       PGMALGO_ELEMENT* algo_element)
{
    const std::string fuse_path = element->get_fuse_path(0).str();
    switch (type) {
        case PGMALGO_ENGINE_QSPI:
        case PGMALGO_ENGINE_SFL: {
            std::string name;
            uint64_t size = 0;
            if (!flash_name_and_size(element, name, size)) return false;
            PGMALGO_FLASH_INFO* flash = algo_element->get_flash_info(0);
            PGME_CHECK(flash != nullptr, "info", k_unified_actions_source);
            std::unique_ptr<uint8_t[]> buffer(new uint8_t[size ? size : 1]());
            // The copy is limited to the smaller of the flash size and the data read, and is 0
            // when nothing was read; the remaining bytes stay zero.
            const uint64_t n = flash->get_data() ? std::min(size, flash->get_data_size()) : 0;
            if (n > 0) {
                if (type == PGMALGO_ENGINE_QSPI)
                    PGMALGO::reverse_data_bytes(flash->get_data(), buffer.get(), n);
                else
                    std::memcpy(buffer.get(), flash->get_data(), n);
            }
            // Turns the bytes read into the element's flash image, after they have been brought
            // back into the order of the image.
            const bool ok = element->init_sec_bitfield(buffer.get(), 0);
            element->set_sfl(true);
            return ok;
        }
        case PGMALGO_ENGINE_BKY_VOLATILE:
        case PGMALGO_ENGINE_BKY:
        case PGMALGO_ENGINE_FUSE_VOLATILE:
        case PGMALGO_ENGINE_FUSE:
        case PGMALGO_ENGINE_BEK_VOLATILE:
        case PGMALGO_ENGINE_BEK:
        case PGMALGO_ENGINE_BEK_VOLATILE_3: {
            PGMIO_FUSE* fuse = element->get_fuse_info();
            for (size_t i = 0; i < algo_element->get_fuse_bank_count(); ++i) {
                const PGMALGO_FUSE_BANK_INFO* bank = algo_element->get_fuse_bank_info(i);
                PGME_CHECK(bank != nullptr, "algo_fuse_bank", k_unified_actions_source);
                PGME_CHECK(bank->get_readback_bv() != nullptr, "algo_fuse_bank->get_readback_bv()",
                           k_unified_actions_source);
                PGME_CHECK(fuse != nullptr, "fuse", k_unified_actions_source);
                // A fuse row is 32 bits wide, so 10 rows take 40 bytes.
                const size_t bytes = size_t(bank->get_row_count()) * 4;
                auto* copy = new uint8_t[bytes ? bytes : 1]();
                std::memcpy(copy, bank->get_readback_bv(), bytes);
                fuse->set_fuse_bank_info(bank->get_bank(), bank->get_start_row(), bank->get_row_count(), copy);
            }
            return true;
        }
        case PGMALGO_ENGINE_CERT: {
            PGMALGO_TRACE_LOG_PACKET_LIST* packets = algo_element->get_trace_log_packets();
            PGME_CHECK(packets && packets->size() > 0, "packet_list && packet_list->size() > 0",
                       k_unified_actions_source);
            PGMALGO_TRACE_LOG_MGR mgr;
            mgr.set_packet_list(*packets);
            uint32_t uid_size = 0, challenge_size = 0;
            std::vector<uint8_t> uid;
            if (const uint8_t* p = mgr.get_packet(PGMALGO_TRACE_LOG_DEVICE_UID, uid_size, false))
                uid.assign(p, p + uid_size);
            // The first 4 bytes of the packet are skipped below, so a packet of 4 or fewer would
            // leave no identifier. A packet of 12 bytes gives 8.
            PGME_CHECK(uid.size() > 4, "uid", k_unified_actions_source);
            const uint8_t* challenge = mgr.get_packet(PGMALGO_TRACE_LOG_CHALLENGE, challenge_size, false);
            // The challenge is also used from its fifth byte on, hence the minimum of 4.
            PGME_CHECK(challenge != nullptr && challenge_size >= 4, "challenge_data", k_unified_actions_source);
            // A certificate that cannot be written fails the action.
            return PGMIO_F2P::create_cert("unsigned HPS debug certificate", fuse_path, uid.data() + 4,
                                          uint32_t(uid.size() - 4), 0x1000000, challenge + 4, {}, 0, "", false);
        }
        case PGMALGO_ENGINE_SDMMC: {
            // Partitions exist only in the SD/MMC kind of flash information; any other kind gives
            // null and is reported by the check.
            auto* flash = dynamic_cast<PGMALGO_FLASH_INFO_SDMMC*>(algo_element->get_flash_info(0));
            PGME_CHECK(flash != nullptr, "info", k_unified_actions_source);
            const uint64_t total = flash->get_total_data_size();
            std::unique_ptr<uint8_t[]> buffer(new uint8_t[total ? total : 1]());
            // Undoes the byte reversal of prepare_sdmmc(). The partitions lie in the buffer in the
            // same order and without gaps.
            if (flash->get_data()) PGMALGO::reverse_data_bytes(flash->get_data(), buffer.get(), total);
            std::vector<PGMIO_LOGICAL_ADDR_DATA*> pages;
            for (const PGMALGO_SDMMC_PARTITION& p : flash->get_partitions())
                PGM_CHAIN_ELEMENT::add_logical_addr_data_to_list(&pages, flash->get_name(), p.start_address,
                                                                 p.size * 8);
            // Sizes are passed in bits here, for the image and for each page, while the partitions
            // count in bytes.
            const bool ok = element->init_sec_bitfield(buffer.get(), total * 8, &pages, 0);
            // Mends a double release: two or more pages belong to the image
            // afterwards; only fewer are the caller's to delete.
            if (!ok || pages.size() < 2)
                for (PGMIO_LOGICAL_ADDR_DATA* page : pages) delete page;
            return ok;
        }
        case PGMALGO_ENGINE_CCERT:
            // The type and settings come from the element, the device's answers from the trace log
            // that the run has filled.
            return PGMIO_COMPACT_CERT_WRITER::create_compact_cert(fuse_path, element->get_compact_cert_info(),
                                                                  algo_element->get_trace_log_packets());
        case PGMALGO_ENGINE_PUF: {
            PGMALGO_PUF_INFO* puf = algo_element->get_puf_info();
            // No PUF information means that prepare_puf() was not run for this element, so there
            // is nothing to write.
            if (puf == nullptr) return false;
            const std::vector<uint8_t>& data = puf->readback();
            // Mended: PUF data from the flash was written readable by all and
            // unchecked, and a failed write counted as success; now it is
            // owner-only, exactly an activation block, and a failure fails.
            if (puf->is_flash_exam())
                return pgmio_write_puf_file(fuse_path, PGMIO_PUF_FILE_KIND::ACTIVATION, data.data(), data.size());
            // Applies to data from the device; for a flash examination the writer above judges the
            // size itself.
            if (data.empty()) return false;
            const DIZ_IVOICE* device = element->get_device();
            return PGMIO_COMPACT_CERT_WRITER::create_puf(fuse_path, data.data(), uint32_t(data.size()),
                                                         device && int(device->get_user_family_type()) == 48);
        }
        case PGMALGO_ENGINE_WKEY: {
            PGMALGO_PUF_INFO* puf = algo_element->get_puf_info();
            // Data from the flash and from the device share one path here, unlike the PUF case
            // above.
            if (puf == nullptr) return false;
            // Mended as the PUF data above: key material owner-only, a failure
            // fails, and a flash that holds no key says so.
            return pgmio_write_puf_file(fuse_path, PGMIO_PUF_FILE_KIND::WRAPPED_KEY, puf->readback().data(),
                                        puf->readback().size());
        }
        case PGMALGO_ENGINE_DEVINFO:
            return PGMIO_F2P::create_device_information_file(fuse_path, algo_element->get_trace_log_packets());
        // Engines without a result to store, such as configuration and partial reconfiguration,
        // end here and count as successful.
        default:
            return true;
    }
}
