// The unified engine's model: element preparation, engine keys and the
// STAPL algorithm entries.
#include "pgmio_jtag_uni_engine.h"

#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

#include "core_fileio.h"
#include "core_fileio_input.h"
#include "core_messages.h"
#include "core_settings.h"
#include "devdb_strings.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_jtag_info_export.h"
#include "pgmio_msg.h"
#include "pgmio_output_writers_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_security_export.h"
#include "pgmio_support.h"
#include "prog_bitassembler.h"
#include "prog_common.h"

namespace {

// Names this source in the checks below, so a failed check reports where it came from.
const char* const SOURCE_JTAG_UNI_ENGINE = "pgm/pgmio/pgmio_jtag_unified_engine";
// Child block that holds the flash's files: get_operation_keys needs at least one child there
// before it adds a flash key, and attach_secondary builds the SD/MMC partitions from it.
constexpr PGM_POF_BLOCK FLASH_CHILD_BLOCK = 7;
// Top bit of a key's database flags. It sends the key's data through attach_secondary once the key
// loop has ended.
constexpr std::uint32_t FLAG_SECONDARY = 0x80000000u;
// Set when the operation needs a payload. Without it the key, certificate and fuse cases of
// attach_secondary succeed without opening any file, and a configuration key gets no bitstream.
constexpr std::uint32_t FLAG_WITH_DATA = 0x40000000u;
// The largest compact certificate read.
constexpr std::uint64_t MAX_CCERT_BYTES = std::uint64_t{1} << 20;
// The compact certificate kind that carries an AES root key.
constexpr PGM_COMPACT_CERT::TYPE AES_ROOT_KEY_CERT = 2;
// These four bits are not taken from the key name: create_pgmalgo_element ORs them into the
// database flags from the device and the helper file.
constexpr std::uint32_t FLAG_FKT5 = 0x10000u;
constexpr std::uint32_t FLAG_VAB = 0x40000u;
constexpr std::uint32_t FLAG_SKIP_CONF_DONE = 0x1000000u;
constexpr std::uint32_t FLAG_SDM_ONLY = 0x4000000u;

// The format attribute lets the compiler check the arguments against the format string, which a
// plain variadic function would not get.
void debug(const char* format, ...) __attribute__((format(printf, 1, 2)));
void debug(const char* format, ...)
{
    // Leaves before any formatting, so debug calls cost little when the level is off.
    if (!msg_local_debug_enabled(2)) return;
    // Longer messages are cut to 1023 characters, because vsnprintf keeps room for the terminator.
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // The finished text goes through "%s" so that a percent sign in a file name is not taken as a
    // new format directive.
    msg_local_vdebug(PGMIO_MODULE, 2, "%s", text);
}

// The name is also part of the key prefix built in get_operation_keys, so it affects database
// lookups and not just debug text.
std::string type_name(PGMALGO_ENGINE_TYPE type)
{
    return PGMALGO_STRING::get_engine_type_name(type);
}

std::string lower(std::string text)
{
    // The cast matters: std::tolower has undefined behavior for a negative char, which bytes above
    // 0x7F can be.
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The text of a file (a password file), without a final line end.
std::string read_text_file(const std::string& path)
{
    // A path that cannot be opened gives an empty string, not an error, so callers that care must
    // check the file first.
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// Fuse-path extensions the engine takes (compared exactly).
bool fuse_extension_accepted(const std::string& ext)
{
    // The last test is a prefix match: "fuse" and "fuse2" pass, while "myfuse" and "BEK" do not.
    return ext == "ccert" || ext == "bky" || ext == "bek" || ext.rfind("fuse", 0) == 0;
}

}  // namespace

// The output path tells attach_root where to put the core side file; with an empty path none is
// written.
PGMIO_JTAG_UNI_ENGINE::PGMIO_JTAG_UNI_ENGINE(std::string output_path) : m_output_path(std::move(output_path)) {}

// The engine owns everything the elements point to. Elements go first, then the bit vectors and
// buffers behind their data pointers.
PGMIO_JTAG_UNI_ENGINE::~PGMIO_JTAG_UNI_ENGINE()
{
    for (PGMALGO_ELEMENT* e : m_algo_elements) delete e;
    for (PGMIO_BIT_VECTOR* v : m_bit_vectors) delete v;
    for (std::uint8_t* b : m_buffers) delete[] b;
    for (PGMALGO_INFO_PROC* proc : m_procs) {
        // Parameters are released through their own free function, and before the procedure whose
        // list holds them.
        for (PGMALGO_PARAM* param : proc->params) PGMALGO_PARAM::free(param);
        delete proc;
    }
    // Key material leaves no copy in freed memory.
    for (std::vector<std::uint8_t>& key : m_key_buffers) {
        // Writing through a volatile pointer keeps the compiler from dropping these stores as dead
        // writes to memory about to be freed.
        volatile std::uint8_t* p = key.data();
        for (std::size_t i = 0; i < key.size(); ++i) p[i] = 0;
    }
    remove_temp_files();
}

void PGMIO_JTAG_UNI_ENGINE::remove_temp_files()
{
    // The result of unlink is ignored, so a file that is already gone does not stop the cleanup.
    for (const std::string& path : m_temp_files) ::unlink(path.c_str());
    // Clearing the list lets this be called before the destructor, which then finds nothing left
    // to remove.
    m_temp_files.clear();
}

// Takes ownership of the key bytes and returns a pointer that elements may hold for the engine's
// lifetime. Adding further keys does not disturb it, since moving a vector keeps its heap block in
// place.
const std::uint8_t* PGMIO_JTAG_UNI_ENGINE::keep_key(std::vector<std::uint8_t> bytes)
{
    m_key_buffers.push_back(std::move(bytes));
    return m_key_buffers.back().data();
}

// For elements not yet in m_algo_elements; one already listed there would be deleted a second time
// by the destructor. Buffers attached earlier stay with the engine.
PGMALGO_ELEMENT* PGMIO_JTAG_UNI_ENGINE::refuse(PGMALGO_ELEMENT* algo)
{
    delete algo;
    return nullptr;
}

// The match is exact and case-sensitive. An unknown action gives 0, so add_jam_element still
// records the entry but it adds nothing to the action masks.
std::uint32_t PGMIO_JTAG_UNI_ENGINE::action_bit(const std::string& action)
{
    if (action == "CONFIGURE") return PGMIO_UNI_ACTION_CONFIGURE;
    if (action == "PROGRAM") return PGMIO_UNI_ACTION_PROGRAM;
    if (action == "ERASE") return PGMIO_UNI_ACTION_ERASE;
    if (action == "VERIFY") return PGMIO_UNI_ACTION_VERIFY;
    if (action == "BLANK_CHECK") return PGMIO_UNI_ACTION_BLANK_CHECK;
    return 0;
}

// ---------------------------------------------------------------------------
// Element preparation.
// ---------------------------------------------------------------------------

PGMALGO_ELEMENT* PGMIO_JTAG_UNI_ENGINE::create_pgmalgo_element(PGM_CHAIN_ELEMENT* element, unsigned operation_mask,
                                                               bool no_keys)
{
    // Builds the element in stages and adds it to m_algo_elements as the last step, because its
    // position in that list is read on the way. The result belongs to the engine; null means the
    // element was refused and already deleted.
    PGMIO_CHECK(SOURCE_JTAG_UNI_ENGINE, element != nullptr, "element");
    const DIZ_IVOICE* device = element->get_device();
    PGMIO_CHECK(SOURCE_JTAG_UNI_ENGINE, device != nullptr, "element->get_device()");

    // 1. JTAG identity, with the part's sub-device code.
    PGMALGO_JTAG_INFO jtag(device->ir_length());
    if (const PGM_JTAG_INFO* info = device->jtag_info())
        for (unsigned i = 0; i < info->n_idcodes(); ++i)
            jtag.add_idcode(info->idcode(i).idcode(), info->idcode(i).mask(), false);
    // The part's sub-device code joins the identity once the device database
    // carries sub-device codes (none of its parts has one yet).

    // 2. The element.
    auto* algo = new PGMALGO_ELEMENT(int(device->get_user_family_type()), int(device->get_die_type()), jtag,
                                     std::uint32_t(m_algo_elements.size()), 0, nullptr);

    // 3. Fuse banks of the device's fuse model.
    PGMIO_FUSE* fuse = element->get_fuse_info();
    // The fuse model must be set up for this device before its banks are counted. These banks are
    // the default; attach_fuse_file replaces them when a fuse file is programmed.
    fuse->init(device);
    for (std::uint32_t c = 0; c < fuse->get_fuse_bank_count(); ++c) {
        std::uint32_t bank = 0, start_row = 0, row_count = 0;
        std::uint8_t *bv = nullptr, *write_mask = nullptr, *read_mask = nullptr;
        // The call inside the check does real work: it fills the bank, rows and pointers used
        // below, so the check must be evaluated in every build.
        PGMIO_CHECK(SOURCE_JTAG_UNI_ENGINE,
                    fuse->get_fuse_bank_info(c, bank, start_row, row_count, &bv, &write_mask, &read_mask),
                    "element->get_fuse_info()->get_fuse_bank_info(c, bank, start_row, row_count, &bv, &write_mask, "
                    "&read_mask)");
        PGMIO_CHECK(SOURCE_JTAG_UNI_ENGINE, row_count > 0, "row_count > 0");
        algo->add_fuse_bank_info(
            PGMALGO_FUSE_BANK_INFO::from_rows(bank, start_row, row_count, bv, write_mask, read_mask));
    }

    // 4. Keys only when asked for and enabled.
    if (no_keys || !cfg_is_on("pgm_fkt_enable", true)) {
        // The element is registered even without keys, so the next one gets the following index.
        m_algo_elements.push_back(algo);
        return algo;
    }

    // 5. Keys.
    std::map<std::string, PGMALGO_ENGINE_TYPE>& keys = algo->get_engine_key_to_type_map();
    // Must run before the element is pushed: both this call and the test below take the current
    // list size as the element's position.
    get_operation_keys(&keys, element, operation_mask);
    const FIO_PATH& fuse_path = element->get_fuse_path(0);
    // The default of -1 matches no position, so no device is a test device unless the setting
    // names one. With a value of 1, the second element kept becomes the test device.
    const bool test_device = cfg_get_int_value("pgm_uni_engine_test_device_pos", -1) == int(m_algo_elements.size());
    // The test device is exempt because its keys do not depend on the fuse path. For other devices
    // get_operation_keys silently adds no fuse key for a bad extension, so this is where it
    // becomes a failure.
    if (!test_device && !fuse_path.filename().empty() && !fuse_extension_accepted(fuse_path.extension())) {
        // Mended: a fuse path with an extension that is not accepted fails
        // the run with a message instead of an internal error.
        pgmio_post(pgmio_msg_invalid_input_file("fuse", fuse_path.fullpath(), "Invalid fuse file extension."));
        return refuse(algo);
    }
    const FIO_PATH& helper = element->get_helper_path();
    // The secondary keys of an element share a single attach call after the loop, so their type,
    // flags and need for data are gathered here.
    bool secondary_seen = false, with_data = false;
    // Only a starting value: the first secondary key replaces it, and it is not used unless one
    // was seen.
    PGMALGO_ENGINE_TYPE secondary_type = PGMALGO_ENGINE_TYPE(20);
    std::uint32_t secondary_flags = 0;
    // The map yields keys in string order, which decides the secondary type when several qualify.
    for (const auto& [key, type] : keys) {
        debug("UNI_ENGINE: \t+ %s (%s)", key.c_str(), type_name(type).c_str());
        const PGMALGO_DB_INFO info = PGMALGO::get_algo_db_info(key);
        std::uint32_t flags = std::uint32_t(info.flags);
        if (device->get_pcf() == "fkt5") flags |= FLAG_FKT5;
        bool skip = false;
        // A helper file alone is enough to set the skip flag. The device trait and the type are
        // looked at only when there is no helper.
        if (!helper.fullpath().empty()) {
            skip = true;
        } else {
            const BITASM_SOF_DEVICE_INFO* traits = element->get_bitasm_device_info();
            if (traits != nullptr) {
                auto it = traits->int_traits.find("skip_conf_done_check");
                // A missing trait counts as zero, so the flag stays off unless the trait is
                // present and nonzero.
                skip = it != traits->int_traits.end() && it->second != 0;
            }
            if (int(type) == 12) skip = true;
        }
        if (skip) flags |= FLAG_SKIP_CONF_DONE;
        // This adds to the skip flag that any helper already sets: for this file name both
        // 0x1000000 and 0x4000000 are ORed in, giving 0x5000000.
        if (helper.filename() == "sdm_only.sof") flags |= FLAG_SDM_ONLY;
        if (element->is_support_vab()) flags |= FLAG_VAB;
        // The quad-SPI flash's keys carry the flash image whatever their
        // ordering flag: the file's flash procedures write it from the file.
        if ((flags & FLAG_SECONDARY) || type == PGMALGO_ENGINE_QSPI) {
            secondary_seen = true;
            // Once quad-SPI is chosen no later key replaces it; otherwise the last secondary key
            // wins.
            if (secondary_type != PGMALGO_ENGINE_QSPI) secondary_type = type;
            // Flags accumulate over the keys: 0x80000000 from one and 0xC0000000 from another give
            // 0xC0000000, and that one data flag makes the whole attach carry data.
            secondary_flags |= flags;
            if (flags & FLAG_WITH_DATA) with_data = true;
        } else if (type == PGMALGO_ENGINE_CONFIG && (flags & FLAG_WITH_DATA)) {
            // A refusal deletes the element, but any bitstream already made for it stays in the
            // engine's lists until the destructor runs.
            if (!attach_root(algo, element, flags)) return refuse(algo);
        }
    }

    // 6. The secondary key's data.
    if (secondary_seen && !attach_secondary(algo, element, secondary_type, secondary_flags, with_data))
        return refuse(algo);

    // 7. Kept.
    m_algo_elements.push_back(algo);
    return algo;
}

// Gives the element its configuration bitstream from one of two sources: first whatever a
// temporary algorithm object can emulate, then the stream built from the element's own file. False
// means the element must be refused.
bool PGMIO_JTAG_UNI_ENGINE::attach_root(PGMALGO_ELEMENT* algo, PGM_CHAIN_ELEMENT* element, std::uint32_t flags)
{
    std::uint8_t* emu = nullptr;
    std::uint64_t emu_size = 0;
    {
        // The one-element list and the probe live only in this block; the emulated array outlives
        // them and is owned here from then on.
        PGMALGO_ELEMENT_LIST one{algo};
        std::unique_ptr<PGMALGO> probe(PGMALGO::create_custom_pgmalgo_object(PGMALGO_ENGINE_CONFIG, &one, 0, nullptr));
        if (probe) probe->create_emu_bitstream(&emu, &emu_size);
    }
    if (emu != nullptr && emu_size > 0) {
        // Kept in m_buffers because the element is handed a bare pointer and the destructor frees
        // the array.
        m_buffers.push_back(emu);
        algo->set_data(emu, emu_size);
        algo->set_flags(flags);
        return true;
    }
    // Covers an array returned with size zero; deleting null is harmless when nothing was
    // returned.
    delete[] emu;
    bool status = false;
    PGMIO_BV_LIST core;
    // The core pieces are asked for only when this flag is set, so the list stays empty otherwise
    // and no side file is written.
    const bool cvp = element->get_cvp_pcie_enabled_flag();
    PGMIO_BIT_VECTOR* bit_vector = PGMIO_F2P::create_concatenated_bitstream(
        element, &status, true, false, 0, PGMIO_CONFIG_SCHEME(0), cvp, cvp ? &core : nullptr);
    // Mended: a device whose bitstream the builder cannot make (its message
    // posted) is refused, failing the run, instead of an internal error.
    if (!status || bit_vector == nullptr) {
        // The builder may report failure and still hand back a vector, so it is released here.
        delete bit_vector;
        return false;
    }
    // Sizes are passed on in bytes; a bit count that is not a multiple of 8 would lose its last
    // bits in the division below.
    PGMIO_CHECK(SOURCE_JTAG_UNI_ENGINE, !(bit_vector->get_bit_size() % 8), "!(bit_vector->get_bit_size() % 8)");
    // Handing it to the engine now means a later failure return does not leak it, and its memory
    // outlives the element that points into it.
    m_bit_vectors.push_back(bit_vector);
    bool written = true;
    if (!core.empty() && !m_output_path.empty()) {
        // Joins the core pieces into one temporary vector, which is freed once the file is
        // written.
        const std::unique_ptr<PGMIO_BIT_VECTOR> core_bit_vector(PGMIO_BIT_VECTOR::reverse_byte_stitch(core, false));
        PGMIO_CHECK(SOURCE_JTAG_UNI_ENGINE, core_bit_vector != nullptr, "core_bit_vector");
        const FIO_PATH output(m_output_path);
        const FIO_PATH core_path(output.full_directory() + output.base() + ".core.rbf");
        // Mended: a core side file that cannot be written (the writer posted
        // why) refuses the device, failing the run, instead of being ignored.
        written = pgmio_write_binary_file_with_crc32(core_path, *core_bit_vector, false, 0, 0);
    }
    // The pieces belong to this method and are freed before the write result is tested, so both
    // outcomes release them.
    for (PGMIO_BIT_VECTOR* v : core) delete v;
    if (!written) return false;
    debug("UNI_ENGINE: JAM/SVF: element bv_list size %d", 1);
    debug("UNI_ENGINE: JAM/SVF: element bv n_bytes   %d", int(bit_vector->get_bit_size() / 8));
    // The element gets a pointer into the vector, not the vector itself. A stream of 8,000,000
    // bits is passed as 1,000,000 bytes.
    algo->set_data(bit_vector->get_base_address(), bit_vector->get_bit_size() / 8);
    algo->set_flags(flags);
    return true;
}

// Attaches the payload for the type chosen in the key loop. True also covers types and operations
// that need no payload; false makes the caller refuse the element. The case numbers for fuse, key
// and certificate files are those picked at the end of get_operation_keys.
bool PGMIO_JTAG_UNI_ENGINE::attach_secondary(PGMALGO_ELEMENT* algo, PGM_CHAIN_ELEMENT* element,
                                             PGMALGO_ENGINE_TYPE type, std::uint32_t flags, bool with_data)
{
    const FIO_PATH& fuse_path = element->get_fuse_path(0);
    switch (int(type)) {
        case 2: {  // quad-SPI flash
            // Recorded even when no data is attached, so it marks the presence of a quad-SPI key
            // rather than of an image.
            m_gen_mask |= 1;
            const DIZ_IVOICE* flash = element->get_sec_device(0);
            PGMIO_CHECK(SOURCE_JTAG_UNI_ENGINE, flash != nullptr && flash->get_pcf_info() != nullptr, "dev");
            PGMIO_PCF_FILE_INFO_LIST* list = flash->get_pcf_info()->get_pcf_file_info(flash->get_pcf());
            PGMIO_CHECK(SOURCE_JTAG_UNI_ENGINE, list != nullptr && !list->empty(), "tree_list");
            // The flash size comes from the first entry of the part's file list, not from the
            // image.
            const std::uint64_t bv_n_bits = list->front()->get_device_bit_count();
            PGMIO_CHECK(SOURCE_JTAG_UNI_ENGINE, (bv_n_bits % 8) == 0, "(bv_n_bits % 8) == 0");
            const std::uint64_t n_bytes = bv_n_bits / 8;
            FIO_PATH child;
            element->get_child_filename(0, child);
            algo->set_base_name(child.base());
            algo->set_flags(flags);
            // Starts without data. An operation that needs no image still gets the flash's name
            // and size.
            auto info = std::make_unique<PGMALGO_FLASH_INFO_QSPI>(flash->get_name(), n_bytes, nullptr, n_bytes, 0, 1);
            if (with_data) {
                const PGMIO_BITFIELD* image = element->get_bitfield();
                // A missing image becomes a null source, so the check below covers both cases
                // before the image is used again.
                const std::uint8_t* source = image != nullptr ? image->get_sec_base_address(0) : nullptr;
                PGMIO_CHECK(SOURCE_JTAG_UNI_ENGINE, source != nullptr, "bv");
                // Mended: an image shorter than the flash was read past its
                // end; the flash gets the image's bytes and zeros after
                // them, as the programmer writes it.
                const std::uint64_t available = std::min<std::uint64_t>(n_bytes, image->get_qword_sec_bit_size(0) / 8);
                // The trailing parentheses zero the array, which supplies the fill after a short
                // image: a 16 MiB flash with a 4 MiB image gets 12 MiB of zeros. A size of zero
                // still allocates one byte.
                auto* buffer = new std::uint8_t[n_bytes ? n_bytes : 1]();
                m_buffers.push_back(buffer);
                PGMALGO::reverse_data_bytes(source, buffer, available);
                // The full flash size is given, not the number of bytes copied.
                info->set_data(buffer, n_bytes);
            }
            algo->add_flash_info(std::move(info));
            return true;
        }
        case 13: {  // SD/MMC flash
            const DIZ_IVOICE* flash = element->get_sec_device(0);
            PGMIO_CHECK(SOURCE_JTAG_UNI_ENGINE, flash != nullptr, "dev");
            const std::string flash_name = flash->get_name();
            PGMIO_CHECK(SOURCE_JTAG_UNI_ENGINE, !flash_name.empty(), "!flash_name.empty()");
            PGMIO_PCF_FILE_INFO_LIST* list =
                flash->get_pcf_info() != nullptr ? flash->get_pcf_info()->get_pcf_file_info(flash->get_pcf()) : nullptr;
            PGMIO_CHECK(SOURCE_JTAG_UNI_ENGINE, list != nullptr && !list->empty(), "tree_list");
            const std::uint64_t flash_size_bits = list->front()->get_device_bit_count(true);
            PGMIO_CHECK(SOURCE_JTAG_UNI_ENGINE, (flash_size_bits % 8) == 0, "(flash_size_bits % 8) == 0");
            FIO_PATH child;
            element->get_child_filename(0, child);
            algo->set_base_name(child.base());
            algo->set_flags(flags);
            // Has no data of its own yet; the partitions are added first because their total
            // decides the buffer size.
            auto info = std::make_unique<PGMALGO_FLASH_INFO_SDMMC>(flash_name, flash_size_bits / 8, nullptr, 0);
            const PGMIO_BITFIELD* image = element->get_bitfield();
            std::uint8_t* base = image != nullptr ? image->get_sec_base_address(0) : nullptr;
            // The children lie end to end in the image, so each starts where the sizes before it
            // add up. Sizes of 512 and 1024 put the first at 0 and the second at 512.
            std::uint64_t offset = 0;
            const std::uint32_t n = element->get_n_children(FLASH_CHILD_BLOCK);
            for (std::uint32_t c = 0; c < n; ++c) {
                const std::uint64_t size = element->get_child_qword_bitstream_size(c, FLASH_CHILD_BLOCK);
                // Without an image the partition keeps its address and size but has a null data
                // pointer; the check below stops such partitions from being copied unless they are
                // all empty.
                info->add_partition(base != nullptr ? base + offset : nullptr,
                                    element->get_child_start_addr(c, FLASH_CHILD_BLOCK), size);
                offset += size;
            }
            if (with_data) {
                const std::uint64_t total = info->get_total_data_size();
                PGMIO_CHECK(SOURCE_JTAG_UNI_ENGINE, base != nullptr || total == 0, "bv");
                // The size is at least 1 so that an empty set of partitions still gives a valid
                // pointer.
                auto* buffer = new std::uint8_t[std::max<std::uint64_t>(total, 1)];
                m_buffers.push_back(buffer);
                info->set_data(buffer, total);
                std::uint64_t at = 0;
                for (const PGMALGO_SDMMC_PARTITION& p : info->get_partitions()) {
                    // Packs the partitions without gaps, whatever their start addresses on the
                    // flash. This relies on the total being the sum of the partition sizes.
                    PGMALGO::reverse_data_bytes(p.data, buffer + at, p.size);
                    at += p.size;
                }
            }
            algo->add_flash_info(std::move(info));
            return true;
        }
        // Type 4 is chosen for volatile and 5 for non-volatile programming; both load the key
        // files in the same way.
        case 4:
        case 5: {  // owner root keys
            if (!with_data) return true;
            std::vector<std::uint8_t> all;
            std::uint32_t files = 0;
            // Goes through every fuse path slot, unlike the other cases, which read slot 0. Empty
            // slots are skipped, and the contents are joined in slot order.
            for (unsigned i = 0; i < PGM_CHAIN_ELEMENT::N_FUSE_PATHS; ++i) {
                const FIO_PATH& path = element->get_fuse_path(i);
                if (path.fullpath().empty()) continue;
                debug("jam unified engine get_bky_fuse_info from %s", path.fullpath().c_str());
                std::vector<std::uint8_t> info;
                BITASM_MGR::get_bky_fuse_info(path.fullpath(), info);
                if (info.empty()) {
                    // Mended: an unreadable key file fails the run with a
                    // message instead of stopping the program; one that
                    // cannot be read (missing, a folder) says why.
                    const std::string problem = fio_input_file_problem(path.fullpath(), UINT64_MAX);
                    pgmio_post(
                        problem.empty()
                            ? pgmio_msg_corrupted_file(path.fullpath(), "corrupted", "Cannot retrieve owner root key")
                            : pgmio_msg_corrupted_file(path.fullpath(), "unreadable",
                                                       "Cannot retrieve owner root key: " + problem));
                    return false;
                }
                all.insert(all.end(), info.begin(), info.end());
                ++files;
            }
            // With no key file named, the element passes without a key.
            if (!all.empty()) {
                algo->set_base_name(element->get_path().base());
                algo->set_key_file_count(files);
                // The size is saved first: the vector is moved in the next call, and the order in
                // which arguments are evaluated is not fixed.
                const std::uint64_t size = all.size();
                algo->set_key_bv_and_size(keep_key(std::move(all)), size);
                algo->set_pr_pubkey(element->is_program_pr_pubkey());
            }
            return true;
        }
        // Type 9 is the non-volatile choice; 8 and 10 are volatile and differ by the key storage
        // selected in get_operation_keys.
        case 8:
        case 9:
        case 10: {  // encryption key
            if (!with_data) return true;
            // Off by default, so an encryption key file is refused with this message unless the
            // setting turns it on. The check comes before any file is opened.
            if (!cfg_is_on("pgm_uni_engine_bek_enable", false)) {
                char detail[512];
                std::snprintf(detail, sizeof detail,
                              "Target device %s does not support encryption key file (.bek) programming. You can use "
                              "compact certificate (.ccert) to generate the programming file for the target device.",
                              element->get_device()->get_name().c_str());
                pgmio_post(pgmio_msg_invalid_input_file("BEK", fuse_path.fullpath(), detail));
                return false;
            }
            algo->set_base_name(element->get_path().base());
            // The debug line names the files only, never the pass phrase.
            debug("jam unified engine get_bek_fuse_info from %s, password file '%s'", fuse_path.fullpath().c_str(),
                  element->get_password_path().fullpath().c_str());
            // Mends a FIFO named as the password file blocking the conversion and a folder read as an
            // empty passphrase: a file that is not a regular file is refused with why, and never opened.
            const std::string password_file = element->get_password_path().fullpath();
            // An empty path means no password file was given and skips the check; the read below
            // then yields an empty passphrase.
            if (const std::string problem = password_file.empty() ? "" : fio_input_file_problem(password_file, UINT64_MAX);
                !problem.empty()) {
                pgmio_post(pgmio_msg_corrupted_file(password_file, "unreadable", "Cannot read the password file: " + problem));
                return false;
            }
            std::string passphrase = read_text_file(element->get_password_path().fullpath());
            std::vector<std::uint8_t> key;
            BITASM_MGR::get_bek_fuse_info(fuse_path.fullpath(), passphrase, key);
            std::fill(passphrase.begin(), passphrase.end(), '\0');
            // An empty result is the only sign of failure tested here, so it must not reach the
            // element as a zero-length key.
            if (key.empty()) {
                pgmio_post(
                    pgmio_msg_corrupted_file(fuse_path.fullpath(), "corrupted", "Cannot retrieve encryption key"));
                return false;
            }
            const std::uint64_t size = key.size();
            algo->set_key_bv_and_size(keep_key(std::move(key)), size);
            // Set only once a key is really attached; attach_compact_cert sets the same mark for
            // an AES root key certificate.
            m_secret_key = true;
            return true;
        }
        // Types 6 and 7 are the volatile and non-volatile choices for fuse files, and share one
        // reader.
        case 6:
        case 7:
            if (!with_data) return true;
            return attach_fuse_file(algo, element);
        case 14: {  // compact certificate
            if (!with_data) return true;
            return attach_compact_cert(algo, element);
        }
        // A type without a case here needs no payload, so it is a success and not an error.
        default:
            return true;
    }
}

// Reads the certificate, tests its fields and key chain, and only then changes the element. A
// refusal therefore leaves the element as it was.
bool PGMIO_JTAG_UNI_ENGINE::attach_compact_cert(PGMALGO_ELEMENT* algo, PGM_CHAIN_ELEMENT* element)
{
    const FIO_PATH& fuse_path = element->get_fuse_path(0);
    std::uint64_t size = 0;
    // Null after a failed read; the steps below tolerate that so all refusals share one exit.
    std::unique_ptr<std::uint8_t[]> bytes(
        PGM_COMMON::pgm_open_input_bin_file(fuse_path.fullpath(), size, MAX_CCERT_BYTES));
    const std::uint32_t n = std::uint32_t(size);
    // An unread file gets type 0 and subtype 0, which the range tests reject.
    const PGM_COMPACT_CERT::TYPE type = bytes ? PGMIO_COMPACT_CERT_WRITER::get_compact_cert_type(bytes.get(), n) : 0;
    const PGM_COMPACT_CERT::SUBTYPE subtype =
        bytes ? PGMIO_COMPACT_CERT_WRITER::get_compact_cert_subtype(bytes.get(), n) : 0;
    const DIZ_IVOICE* device = element->get_device();
    // Without a device the code is 0, which rules out type 7, as that needs code 28. Among the
    // other rules, type 5 passes with subtype 14 or 15 on any device but needs VAB support for
    // other subtypes, and type 2 is refused with subtype 4 or 5.
    const int family_code = device != nullptr ? int(device->get_user_family_type()) : 0;
    // The field checks come first; the key-chain check (which wants whole
    // 8-byte words) only runs on a certificate they accept.
    bool accepted = bytes && type >= 1 && type <= 8 && subtype >= 1 && subtype <= 25 && type != 6 &&
                    !(type == 2 && (subtype == 4 || subtype == 5)) &&
                    !(type == 5 && subtype != 14 && subtype != 15 && !element->is_support_vab()) &&
                    !(type == 7 && family_code != 28);
    // Short-circuiting keeps a null or rejected certificate away from the verifier. A length of
    // 1000 bytes is 125 whole words and goes on; 1001 is refused here.
    accepted =
        accepted && n % 8 == 0 && PGMIO_COMPACT_CERT_WRITER::verify_compact_cert_keychain(device, bytes.get(), n);
    if (!accepted) {
        // Mended: a certificate that could not be read (missing, a folder,
        // too large) was refused without the reason.
        if (!bytes && !fio_input_file_problem(fuse_path.fullpath(), MAX_CCERT_BYTES).empty())
            pgmio_post(pgmio_msg_file_io_error(fio_input_error_text(fuse_path.fullpath(), MAX_CCERT_BYTES)));
        pgmio_post(pgmio_msg_invalid_input_file(
            fio_get_extension_string(FIO_CCERT_EXT), fuse_path.fullpath(),
            "The file is corrupted or not supported for program operation on target device."));
        return false;
    }
    algo->set_base_name(fuse_path.base());
    // The bytes are copied because the file buffer is freed on return, while the element needs
    // them as long as the engine lives. The copy is also among those wiped by the destructor.
    algo->set_key_bv_and_size(keep_key(std::vector<std::uint8_t>(bytes.get(), bytes.get() + n)), n);
    algo->set_ccert_type(type);
    algo->set_volatile_program(element->get_configure_volatile_security_key());
    if (type == AES_ROOT_KEY_CERT) m_secret_key = true;
    return true;
}

// Replaces the element's default fuse banks with those of the user's fuse file and adds the
// per-group values and counters that the defaults lack.
bool PGMIO_JTAG_UNI_ENGINE::attach_fuse_file(PGMALGO_ELEMENT* algo, PGM_CHAIN_ELEMENT* element)
{
    const FIO_PATH& fuse_path = element->get_fuse_path(0);
    algo->set_base_name(element->get_path().base());
    // create_pgmalgo_element has already added the device's banks; without this each bank would
    // appear twice.
    algo->clear_fuse_bank_info();
    debug("jam unified engine read_fuse_file from %s", fuse_path.fullpath().c_str());
    PGMIO_FUSE* fuse = element->get_fuse_info();
    // Mended: a fuse file that cannot be read fails the run (its message is
    // posted) instead of generating a file that programs no fuse.
    if (!fuse->read_fuse_file(fuse_path.fullpath(), true)) return false;
    for (std::uint32_t c = 0; c < fuse->get_fuse_bank_count(); ++c) {
        std::uint32_t bank = 0, start_row = 0, row_count = 0;
        std::uint8_t *bv = nullptr, *write_mask = nullptr, *read_mask = nullptr;
        PGMIO_CHECK(SOURCE_JTAG_UNI_ENGINE,
                    fuse->get_fuse_bank_info(c, bank, start_row, row_count, &bv, &write_mask, &read_mask),
                    "fuse->get_fuse_bank_info(c, bank, start_row, row_count, &bv, &write_mask, &read_mask)");
        // Stricter than the check on the default banks: here the row data must be present too,
        // since it comes from the file.
        PGMIO_CHECK(SOURCE_JTAG_UNI_ENGINE, bv && row_count > 0, "bv && row_count > 0");
        std::unique_ptr<PGMALGO_FUSE_BANK_INFO> info =
            PGMALGO_FUSE_BANK_INFO::from_rows(bank, start_row, row_count, bv, write_mask, read_mask);
        // Records which row ranges of the bank the file's fuse groups cover, besides the raw rows
        // above.
        for (const PGMIO_FUSE_INFO& group : fuse->get_fuse_info_list(c))
            info->add_fuse_value(group.get_bank(), group.get_start_row(), group.get_row_count());
        algo->add_fuse_bank_info(std::move(info));
    }
    PGMALGO_FUSE_DETAILS& details = algo->fuse_details();
    details.crc_program = fuse->get_fuse_crc_program();
    details.security_options = fuse->get_fuse_security_options();
    // Points into the element's own details, so the call below writes the six counters in place.
    std::uint32_t* v = details.vab_counters;
    fuse->get_fuse_vab_counters(v[0], v[1], v[2], v[3], v[4], v[5]);
    fuse->get_user_fuses_info(details.user_fuses[0], details.user_fuses[1], details.user_fuses[2]);
    return true;
}

// Collects the algorithm keys for the element from up to four independent sources: configuration
// file, flash, partial reconfiguration and fuse file. Any mix may apply, and none leaves the map
// empty. Call it before the element is listed, since the list size is its position.
void PGMIO_JTAG_UNI_ENGINE::get_operation_keys(std::map<std::string, PGMALGO_ENGINE_TYPE>* keys,
                                               PGM_CHAIN_ELEMENT* element, unsigned operation_mask)
{
    PGMIO_CHECK(SOURCE_JTAG_UNI_ENGINE, keys != nullptr && element != nullptr, "keys && element");
    keys->clear();
    const DIZ_IVOICE* device = element->get_device();
    const int family_code = device != nullptr ? int(device->get_user_family_type()) : 0;
    // A missing device, or a code outside 1 to 72, falls back to the generic family instead of
    // indexing the enum out of range.
    const std::string family =
        family_code >= 1 && family_code <= 72 ? dstr_get_debug_string(DEV_FAMILY_ENUM(family_code)) : "GENERIC";
    // Each source reduces to a mask and a prefix of the form family:type: from which the matching
    // keys are generated into the map.
    auto call = [&](std::uint32_t mask, PGMALGO_ENGINE_TYPE type, const std::string& prefix_family) {
        PGMALGO::gen_operation_keys(mask, prefix_family + ":" + type_name(type) + ":", type, *keys);
    };

    // The test device.
    const unsigned position = unsigned(m_algo_elements.size());
    if (cfg_get_int_value("pgm_uni_engine_test_device_pos", -1) == int(position)) {
        call(1, PGMALGO_ENGINE_TEST, "GENERIC");
        // The test device gets the test keys alone, whatever files the element names.
        return;
    }
    // Root.
    const FIO_PATH& source =
        element->get_helper_path().fullpath().empty() ? element->get_path() : element->get_helper_path();
    // Lowercased with a leading dot to match the form of the known extensions, so "SOF" is
    // compared as ".sof". The fuse extension further down is not lowercased.
    const std::string ext = lower(std::string(".").append(source.extension()));
    if (ext == FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_SOF_EXT) ||
        ext == FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_RBF_EXT)) {
        debug("root mask = 0x%08x, file = %s", 1u, source.fullpath().c_str());
        // The mask is fixed at 1 here; the caller's operation mask applies to the flash alone.
        call(1, PGMALGO_ENGINE_CONFIG, family);
    }
    // Flash.
    const DIZ_IVOICE* flash = element->get_sec_device(0);
    if (element->get_n_children(FLASH_CHILD_BLOCK) > 0 && flash != nullptr) {
        const int flash_family = int(flash->get_user_family_type());
        // Flash devices of any other family add no key and raise no message here.
        if (flash_family == 10 || flash_family == 55) {
            FIO_PATH child;
            element->get_child_filename(0, child);
            debug("flash mask = 0x%08x, file = %s", operation_mask, child.fullpath().c_str());
            call(operation_mask, flash_family == 10 ? PGMALGO_ENGINE_QSPI : PGMALGO_ENGINE_SDMMC, family);
        }
    }
    // Partial reconfiguration: the element of a partial-reconfiguration image.
    if (element->get_pr_element() != nullptr && !element->get_pr_element()->get_path().filename().empty()) {
        debug("pr   mask = 0x%08x, file = %s", 1u, element->get_pr_element()->get_path().fullpath().c_str());
        call(1, PGMALGO_ENGINE_PR, family);
    }
    // Fuse, key and certificate files.
    const FIO_PATH& fuse_path = element->get_fuse_path(0);
    if (fuse_path.filename().empty()) return;
    // A mask set on the element wins; zero means it was not set and a default is chosen by file
    // type.
    std::uint32_t mask = element->get_fuse_operation_mask();
    const FIO_EXTENSION_TYPE kind = fio_get_extension_type(fuse_path);
    // Defaults as bits: 1 is bit 0 alone, 5 is bits 0 and 2, and 7 is bits 0 to 2. A .bek file
    // without its own mask therefore leaves out bit 1.
    if (mask == 0) mask = kind == FIO_CCERT_EXT ? 1 : kind == FIO_BEK_EXT ? 5 : 7;
    const std::string fuse_ext = fuse_path.extension();
    const bool is_volatile = element->get_configure_volatile_security_key();
    int type = -1;
    if (fuse_ext == "ccert") {
        type = 14;
    } else if (fuse_ext == "bky") {
        type = is_volatile ? 4 : 5;
    } else if (fuse_ext == "bek") {
        const int storage = int(element->get_device_security_key_storage());
        // For volatile keys, storage 1 gives type 8 in any family. In family 23, storage 2 also
        // gives 8 and only storage 3 gives 10; in other families storage 2 gives 10.
        type = !is_volatile ? 9 : (storage == 1 || (family_code == 23 && storage != 3)) ? 8 : 10;
    } else if (fuse_extension_accepted(fuse_ext)) {
        type = is_volatile ? 6 : 7;
    }
    if (type < 0) return;  // refused by the caller
    debug("fuse mask = 0x%08x, file = %s, ext = %s", mask, fuse_path.fullpath().c_str(), fuse_ext.c_str());
    call(mask, PGMALGO_ENGINE_TYPE(type), family);
}

// ---------------------------------------------------------------------------
// Entries, records, APIs.
// ---------------------------------------------------------------------------

unsigned long PGMIO_JTAG_UNI_ENGINE::add_jam_element(unsigned long parent, PGMALGO_ELEMENT* algo_element,
                                                     PGMALGO_ENGINE_TYPE type, std::string name, std::string jstr,
                                                     std::string action, std::string file)
{
    // Appends an entry, on its own or as a child of an earlier one, and returns its index. Parents
    // and children share one list, so a parent must be added before its children.
    PGMIO_CHECK(SOURCE_JTAG_UNI_ENGINE, algo_element != nullptr, "algo_element");
    PGMIO_JTAG_UNI_ENGINE_ELEMENT entry(algo_element);
    entry.m_engine_type = type;
    entry.m_name = std::move(name);
    entry.m_jstr = std::move(jstr);
    entry.m_action = std::move(action);
    entry.m_file = std::move(file);
    const std::uint32_t bit = action_bit(entry.m_action);
    entry.m_action_flags = bit;
    // Gathers the actions of all entries for the engine as a whole.
    m_action_mask |= bit;
    // Taken before the push, so it is the position the new entry will have.
    const unsigned long index = m_jam_elements.size();
    if (parent != PGMIO_UNI_NO_INDEX) {
        PGMIO_CHECK(SOURCE_JTAG_UNI_ENGINE, parent < m_jam_elements.size(), "parent < m_jam_elements.size()");
        // This reference is valid only until the push below, which may move the list's storage.
        PGMIO_JTAG_UNI_ENGINE_ELEMENT& top = m_jam_elements[parent];
        // A child takes its type, name and string from its parent, so the values passed for them
        // are dropped; its action and file remain its own.
        entry.m_engine_type = top.m_engine_type;
        entry.m_name = top.m_name;
        entry.m_jstr = top.m_jstr;
        entry.m_is_child = true;
        top.m_children.push_back(std::uint32_t(index));
        // A PROGRAM parent with a VERIFY child ends up with both bits, while the child keeps
        // VERIFY alone. Only the direct parent is updated.
        top.m_action_flags |= bit;
    }
    m_jam_elements.push_back(std::move(entry));
    return index;
}

// Takes ownership: the destructor frees the procedure and its parameters, so the same pointer must
// not be added twice or deleted by the caller.
void PGMIO_JTAG_UNI_ENGINE::add_proc(PGMALGO_INFO_PROC* proc)
{
    PGMIO_CHECK(SOURCE_JTAG_UNI_ENGINE, proc != nullptr, "proc");
    m_procs.push_back(proc);
}

// Merges by name, keeping the order of first appearance. When a name comes again, the entry
// already held stays and the new one is ignored, also within a single list.
void PGMIO_JTAG_UNI_ENGINE::add_apis(const std::vector<JSTR_MAP_ELEMENT>* apis)
{
    PGMIO_CHECK(SOURCE_JTAG_UNI_ENGINE, apis != nullptr, "apis");
    for (const JSTR_MAP_ELEMENT& api : *apis) {
        const bool known = std::any_of(m_apis.begin(), m_apis.end(),
                                       [&](const JSTR_MAP_ELEMENT& have) { return have.first == api.first; });
        if (!known) m_apis.push_back(api);
    }
}

// Looks an entry up by the object name the database gives for the key. Children carry their
// parent's name but come later in the list, so the first match is the parent. Callers must test
// for PGMIO_UNI_NO_INDEX before using the result as an index.
unsigned long PGMIO_JTAG_UNI_ENGINE::find_jam_element(const std::string& key) const
{
    const PGMALGO_DB_INFO info = PGMALGO::get_algo_db_info(key);
    for (std::size_t i = 0; i < m_jam_elements.size(); ++i)
        if (m_jam_elements[i].m_name == info.object_name) return i;
    return PGMIO_UNI_NO_INDEX;
}

// Copies bits lowest first within each byte and moves both positions forward, so successive calls
// continue where the last one ended. The caller must make sure both buffers cover the range; there
// is no bounds check.
unsigned long PGMIO_JTAG_UNI_ENGINE::copy_bits(std::uint8_t* destination, unsigned long* destination_bit,
                                               const std::uint8_t* source, unsigned long* source_bit,
                                               unsigned long count)
{
    for (unsigned long i = 0; i < count; ++i) {
        const unsigned long s = (*source_bit)++;
        const unsigned long d = (*destination_bit)++;
        // Bit position 10 is byte 1, bit 2, so the mask is 0x04.
        const std::uint8_t mask = std::uint8_t(1u << (d % 8));
        // Zeros are written as well as ones, so the destination need not be cleared first, and
        // neighboring bits outside the range keep their value.
        if ((source[s / 8] >> (s % 8)) & 1u)
            destination[d / 8] |= mask;
        else
            destination[d / 8] &= std::uint8_t(~mask);
    }
    return count;
}
