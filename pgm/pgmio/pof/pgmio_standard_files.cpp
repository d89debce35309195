// The standard programming-file set of a design: STAPL, byte-code, IEEE 1532
// and SVF files of the device (or of its configuration device) and the HEX
// file of a configuration device, written from the programming files just
// written.
#include <memory>
#include <string>
#include <vector>

#include "core_fileio.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_device_file_reader_export.h"
#include "pgmio_msg.h"
#include "pgmio_options_export.h"
#include "pgmio_output_writers_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_pof_internal.h"
#include "pgmio_pofio_export.h"
#include "pgmio_jam_export.h"
#include "pgmio_svf_export.h"
#include "pgmio_supported_file_export.h"

namespace {

// One row per chain-written format. The loop in write_standard_files takes one of the two kind
// bits and uses the same extension both for the support check and for the output file's name.
struct KIND {
    PGMIO_OUTPUT_KIND device_kind;
    PGMIO_OUTPUT_KIND cfg_kind;
    const char* extension;
    // Ends in a separator because the full path is appended directly, giving a report line such as
    // "SVF file ; /out/top.svf".
    const char* label;
    const char* writer;
};

// In writing order; HEX only for configuration-device files.
const KIND KINDS[] = {
    {PGMIO_OUTPUT_JAM, PGMIO_OUTPUT_CFG_JAM, "jam", "JEDEC STAPL ASCII file ; ", "STAPL"},
    {PGMIO_OUTPUT_JBC, PGMIO_OUTPUT_CFG_JBC, "jbc", "STAPL Byte Code file ; ", "STAPL byte-code"},
    {PGMIO_OUTPUT_ISC, PGMIO_OUTPUT_CFG_ISC, "isc", "IEEE-1532 data file ; ", "IEEE 1532"},
    {PGMIO_OUTPUT_SVF, PGMIO_OUTPUT_CFG_SVF, "svf", "SVF file ; ", "SVF"},
};
const char* const HEX_LABEL = "Orvix Hexadecimal file ; ";

// Decides whether any input needs to be opened at all. The two option sets do not mix: with only
// create_hexpof_file set, a call with cfg false yields false.
bool requested(const PGMIO_FILE_OPTIONS& o, bool cfg)
{
    if (cfg)
        return o.create_cfg_jam_file() || o.create_cfg_jbc_file() || o.create_cfg_isc_file() ||
               o.create_cfg_svf_file() || o.create_hexpof_file();
    return o.create_jam_file() || o.create_jbc_file() || o.create_isc_file() || o.create_svf_file();
}

// The device-variant replacement of the legacy test mode; true when the
// element was replaced.
bool replace_with_variant(PGM_CHAIN_ELEMENT*& element)
{
    // On success the old element is deleted and the caller's pointer is changed to the new one; on
    // every false return the pointer and its element are untouched. Only families 43 and 45 have a
    // variant, and the replacement device is found purely by editing the name.
    const DIZ_IVOICE* device = element->get_device();
    if (device == nullptr) return false;
    std::string name = device->get_name();
    std::uint32_t index = 0;
    const int family = int(device->get_user_family_type());
    if (family == 43) {
        const std::size_t at = name.find("AE");
        if (at == std::string::npos) return false;
        name.replace(at, 2, "B");
        index = 1;
    } else if (family == 45) {
        // This name is mapped first because the S-to-B edit below keeps the package part.
        // KRT7128SL84 thus ends as KRT7128BTC100 and not as KRT7128BL84.
        if (name == "KRT7128SL84") name = "KRT7128STC100";
        const PGMIO_PCF_INFO* info = element->get_pcf_info();
        const std::size_t n = info && info->get_tree() ? info->get_tree()->size() : 0;
        if (n == 0) return false;
        const std::size_t at = name.find('S');
        if (at == std::string::npos) return false;
        name.replace(at, 1, "B");
        // Picks the last tree entry, so 3 entries give index 2. The zero check above keeps the
        // subtraction from wrapping.
        index = std::uint32_t(n - 1);
    } else {
        return false;
    }
    PGM_CHAIN_ELEMENT* variant = nullptr;
    // The copy allocates the new element before it can report failure, so the failing path has to
    // delete it here.
    if (!pgmio_copy_element_for_device_variant(element, index, name, &variant)) {
        delete variant;
        return false;
    }
    delete element;
    element = variant;
    return true;
}

}  // namespace

// Builds a new element for device_name, then carries over the source's path and the mapped words
// of its tree entry at index. The result is that of create_chain_element alone; the remaining
// steps run either way, and the caller owns *element even when false comes back.
bool pgmio_copy_element_for_device_variant(const PGM_CHAIN_ELEMENT* source, std::uint32_t index,
                                           const std::string& device_name, PGM_CHAIN_ELEMENT** element)
{
    const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device(device_name);
    PGMIO_CHECK(PGMIO_POF_SOURCE, device != nullptr, "device != NULL");
    // Whatever *element points to is destroyed, so it must be null or an owned heap object on
    // entry, and must not be the source.
    delete *element;
    *element = new PGM_CHAIN_ELEMENT(device);
    PGM_CHAIN_ELEMENT* target = *element;
    const bool result = PGM_CHAIN_ELEMENT::create_chain_element(target, true, nullptr, false, PGMIO_CONFIG_SCHEME(0),
                                                                false, false, false);
    const PGMIO_PCF_INFO* target_info = target->get_pcf_info();
    // The size is in bits and the copy below rounds it up to whole bytes: 10 bits copy (10 + 7) /
    // 8 = 2 bytes. Without PCF information the bitfield is created with 0 bits and nothing is
    // copied.
    const std::uint32_t n_bits = target_info ? target_info->get_jed_bits_size() : 0;
    auto* image = new PGMIO_BITFIELD("Programmer", n_bits);
    if (n_bits > 0 && target_info->get_jed_buf() && image->get_base_address())
        std::copy_n(target_info->get_jed_buf(), (n_bits + 7) / 8, image->get_base_address());
    target->set_path(source->get_path());
    target->set_bitfield(image);
    target->create_pcf_tree(false);
    PGMIO_PCF_INFO* info = target->get_pcf_info();
    const PGMIO_PCF_INFO* from = source->get_pcf_info();
    // The words go into the first mapped entry of the new device only. If either mapped tree is
    // absent, the target's is empty, or index is past the source's end, the copy is skipped
    // without changing the result.
    if (info && from && info->get_mapped_tree() && from->get_mapped_tree() && !info->get_mapped_tree()->empty() &&
        index < from->get_mapped_tree()->size()) {
        const PGMIO_PCF_MAPPED_DATA& src = *(*from->get_mapped_tree())[index];
        PGMIO_PCF_MAPPED_DATA& dst = *info->get_mapped_tree()->front();
        // The two devices may have different column counts; columns pair up by position and the
        // surplus on either side is left alone.
        for (std::size_t i = 0; i < src.m_array_columns.size() && i < dst.m_array_columns.size(); ++i) {
            const PGMIO_PCF_MAPPED_COLUMN* s = src.m_array_columns[i];
            PGMIO_PCF_MAPPED_COLUMN* d = dst.m_array_columns[i];
            if (s == nullptr || d == nullptr) continue;
            // As many words as the new device's column declares, and no more
            // than the source holds.
            std::copy_n(s->m_words.begin(), std::min(s->m_rows, d->m_rows), d->m_words.begin());
        }
        info->svf_update_tree(0);
    }
    return result;
}

bool PGMIO_POFIO_UTIL_EXPORT::write_standard_files(const FIO_PATH& output_path, const PGMIO_FILE_OPTIONS& options,
                                                   bool cfg_files, bool pof_input, std::vector<std::string>* report,
                                                   const std::string& suffix, const FIO_PATH& input_path,
                                                   const FIO_PATH& output_override)
{
    if (!requested(options, cfg_files)) return true;
    FIO_PATH name = output_override.filename().empty() ? output_path : output_override;
    // A configuration-device set always gets "_krd" and ignores suffix: base "top" becomes
    // "top_krd", while a device set with suffix "_a" becomes "top_a".
    name.base(name.base() + (cfg_files ? std::string("_krd") : suffix));

    std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> chain;
    for (unsigned i = 0; i < options.get_n_pof_files(); ++i) {
        // Without an input path the input is derived from output_path, not from output_override.
        // The first file has no number, so three files are top.sof, top_1.sof and top_2.sof.
        FIO_PATH file =
            input_path.filename().empty() ? FIO_PATH(output_path).extension(pof_input ? "pof" : "sof") : input_path;
        if (i > 0) file.base(file.base() + "_" + std::to_string(i));
        auto element = std::make_unique<PGM_CHAIN_ELEMENT>(nullptr);
        element->set_path(file);
        // All inputs are loaded before any output is written, so a failure here leaves no partial
        // set behind.
        if (!PGM_CHAIN_ELEMENT::create_chain_element(element.get(), true, nullptr, false, PGMIO_CONFIG_SCHEME(0), false,
                                                     false, false))
            return false;
        chain.push_back(std::move(element));
    }
    // The code below relies on chain.front(), so a file count of 0 ends here as success.
    if (chain.empty()) return true;
    if (pgmio_is_regtest_path(output_path)) {
        for (auto& owned : chain) {
            // Ownership is released first because replace_with_variant may delete the element;
            // reset then takes back whichever element survived. This must precede the support
            // check, which reads the device of the first element.
            PGM_CHAIN_ELEMENT* element = owned.release();
            replace_with_variant(element);
            owned.reset(element);
        }
    }

    const PGMIO_SUPPORTED_FILE supported(chain.front()->get_device(), &options);
    bool result = true;
    for (const KIND& kind : KINDS) {
        const std::uint32_t bit = cfg_files ? kind.cfg_kind : kind.device_kind;
        // An unsupported or unrequested kind is passed over and does not count as a failure.
        if (!pgmio_check_output_kind(supported, bit, kind.extension)) continue;
        const FIO_PATH file = FIO_PATH(name).extension(kind.extension);
        // device_kind identifies the row here even for configuration-device files, whose own bit
        // was already used in the check above. The three STAPL writer calls differ only in the
        // file name they pass.
        if (kind.device_kind != PGMIO_OUTPUT_SVF) {
            // STAPL, byte code and IEEE 1532: the STAPL writer.
            std::vector<PGM_CHAIN_ELEMENT*> elements;
            // These are borrowed pointers; chain keeps ownership and outlives the writer.
            for (const auto& owned : chain) elements.push_back(owned.get());
            PGMIO_JAM writer;
            if (writer.create_output_file(&elements, file, false)) {
                if (report) report->push_back(kind.label + file.fullpath());
            } else {
                // A failed writer does not end the loop, so the remaining formats are still
                // attempted.
                result = false;
            }
            continue;
        }
        // SVF: from the SVF options, or at the chain's highest TCK frequency
        // when none were set.
        std::vector<PGM_CHAIN_ELEMENT*> elements;
        for (const auto& owned : chain) elements.push_back(owned.get());
        const PGMIO_SVF_OPTIONS& svf = *options.get_svf_options();
        std::unique_ptr<PGMIO_SVF> writer;
        std::string frequency;
        if (!svf.is_set()) {
            writer = std::make_unique<PGMIO_SVF>(SVFE_OP_PROGRAM, false, 0, SVFE_PROG_VOLTAGE_5_0V, false);
            pgmio_get_max_tck_frequency(&elements, &frequency);
        } else {
            writer = std::make_unique<PGMIO_SVF>(SVFE_OPERATION(svf.m_operation), svf.m_blank_check,
                                                 long(svf.m_tck_frequency), SVFE_PROG_VOLTAGE(svf.m_voltage),
                                                 svf.m_second_flag);
            frequency = PGMIO_SVF::convert_uint_to_frequency_string(long(svf.m_tck_frequency));
        }
        if (writer->create_output_file(&elements, frequency, file)) {
            if (report) report->push_back(kind.label + file.fullpath());
        } else {
            result = false;
        }
    }
    // HEX stands apart from the table because it is written from the bitfield of the first
    // element, not from the whole chain. A missing bitfield gives false, and the report line is
    // added only after a successful write.
    if (cfg_files && pgmio_check_output_kind(supported, PGMIO_OUTPUT_HEXPOF, "hexout")) {
        const FIO_PATH file = FIO_PATH(name).extension("hexout");
        const PGMIO_BITFIELD* image = chain.front()->get_bitfield();
        // Not keeping the data: the writer's DRESKAN HEX rule applies when
        // the options ask for that file.
        result = image != nullptr && pgmio_write_hex_file(file, image->get_base_address(), image->get_qword_bit_size(),
                                                          options, false, true, false);
        if (result && report) report->push_back(HEX_LABEL + file.fullpath());
    }
    return result;
}
