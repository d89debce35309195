// The partial-reconfiguration interface: merging MSF and PMSF files, PMSF
// generation, the invariance check, PMSF input into a conversion job, the PR
// bitstream of a PMSF and the encryption of HPS data.
#include "pgmio_pr_interface_export.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>

#include "core_fileio.h"
#include "core_general.h"
#include "core_settings.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_fbgen_proxy_export.h"
#include "pgmio_msg.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_pofio_export.h"
#include "pgmio_pr_bits.h"
#include "pgmio_pr_inst.h"
#include "pgmio_pr_mask_data_sys.h"
#include "pgmio_process.h"
#include "pgmio_side_files_export.h"
#include "pgmio_support.h"
#include "prog_devices.h"

// The format attribute lets the compiler check the arguments against the format string, which is
// why sizes and counts are cast to int before they meet a %d.
void pgmio_debug_print(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

namespace {

constexpr const char* SOURCE_PR_INTERFACE = "pgm/pgmio/pgmio_pr_interface";
constexpr const char* TOOL_WORD = "bkcrypt";

using BYTES = PGMIO_MASK_BYTES;

// ---- mask kinds ---------------------------------------------------------------

enum MERGE_KIND {
    // The order is shared: these values index k_kinds, the table of merge functions and the output
    // array in merge_pr_masks. A new kind needs an entry at the same place in both tables, a case
    // in kind_vector and a setter call on the merged mask; K_COUNT stays last.
    K_CHANGE,
    K_FREEZE,
    K_FREEZE_RAM,
    K_INIT_ERAM,
    K_RAM_PD,
    K_ERAM,
    K_LUTRAM,
    K_LUTRAM_PREV,
    K_V27_UP,
    K_V27_DOWN,
    K_COUNT
};

struct KIND_INFO {
    const char* label;  // the statistics lines' name of the kind
    bool required;      // required in both masks
};

// Only the change, freeze and initialized ERAM masks must be there; the others may be absent from
// both files. Both V27 kinds share a label, so the debug lines do not tell up from down.
const KIND_INFO k_kinds[K_COUNT] = {
    {"Change Mask", true},         {"Freeze Mask", true}, {"Freeze RAM Mask", false}, {"Initialized ERAM Mask", true},
    {"RAM Powerdown Mask", false}, {"ERAM Mask", false},  {"LUTRAM Mask", false},     {"LUTRAM PREV Mask", false},
    {"V27 Mask", false},           {"V27 Mask", false},
};

// The kind's vector of a mask, null when absent (never an internal error).
BYTES* kind_vector(PGMIO_PR_MASK* mask, int kind)
{
    // The change and freeze getters are called only after the mask says it has the buffer, while
    // the other getters' null is passed on as it is. The vector stays the mask's own; callers must
    // not delete it.
    switch (kind) {
        case K_CHANGE:
            return mask->has_mask_buffer() ? mask->get_mask_buffer_ptr() : nullptr;
        case K_FREEZE:
            return mask->has_freeze_high_buffer() ? mask->get_freeze_high_buffer_ptr() : nullptr;
        case K_FREEZE_RAM:
            return mask->get_freeze_ram_high_buffer_ptr();
        case K_INIT_ERAM:
            return mask->get_initialized_block_ram_ptr();
        case K_RAM_PD:
            return mask->get_ram_powerdown_high_buffer_ptr();
        case K_ERAM:
            return mask->get_eram_mask_buffer_ptr();
        case K_LUTRAM:
            return mask->get_lutram_high_buffer_ptr();
        case K_LUTRAM_PREV:
            return mask->get_lutram_prev_high_buffer_ptr();
        case K_V27_UP:
            return mask->get_bidir_high_buffer_ptr();
        case K_V27_DOWN:
            return mask->get_bidir_low_buffer_ptr();
        default:
            return nullptr;
    }
}

// Whether the kind can be merged: present in both (or, when optional, in
// neither) and of one size.
bool kind_mergeable(int kind, PGMIO_PR_MASK* mask1, PGMIO_PR_MASK* mask2)
{
    const BYTES* v1 = kind_vector(mask1, kind);
    const BYTES* v2 = kind_vector(mask2, kind);
    // The first test catches a kind carried by one mask only, the second a required kind absent
    // from both. When both lack it, the message names input 1.
    if ((v1 == nullptr) != (v2 == nullptr) || (k_kinds[kind].required && v1 == nullptr)) {
        pgmio_debug_print(2, "%s is missing in input %d", k_kinds[kind].label, v1 == nullptr ? 1 : 2);
        return false;
    }
    // Past the test above the two pointers are both null or both set, so looking at v1 is enough
    // before using v2.
    if (v1 != nullptr && v1->size() != v2->size()) {
        pgmio_debug_print(2, "%s sizes differ", k_kinds[kind].label);
        return false;
    }
    return true;
}

size_t size_of(const BYTES* v)
{
    // An absent vector counts as 0 bytes, so two absent kinds compare equal, and an absent one
    // differs from any that holds data.
    return v != nullptr ? v->size() : 0;
}

// ---- files --------------------------------------------------------------------

// What one read of a packet-container file gives.
struct READ_FILE {
    std::unique_ptr<PGMIO_BITFIELD> image;
    std::unique_ptr<PGMIO_SENSITIVITY_MAP> map;
    std::unique_ptr<PGMIO_PR_MASK> mask;
    std::string device_name;
    bool ok = false;

    // Reads the file into raw pointers that start null, then hands them to the owners whether or
    // not the read succeeded, so parts of a failed read are released too. Callers test ok first
    // and then each part, since a good read may still leave one null.
    explicit READ_FILE(const FIO_PATH& path)
    {
        PGMIO_BITFIELD* i = nullptr;
        PGMIO_SENSITIVITY_MAP* m = nullptr;
        PGMIO_PR_MASK* k = nullptr;
        ok = PGMIO_ASSEMBLER_SCRIBE::read_pof(path, &i, &m, &k, nullptr, &device_name);
        image.reset(i);
        map.reset(m);
        mask.reset(k);
    }
};

// A refusal of an input that the readers accept but the PR tools cannot
// use: said, never an internal error.
bool refuse_input(const std::string& kind, const FIO_PATH& path, const std::string& reason)
{
    // Returns false so that a caller can post the reason and leave in one statement.
    pgmio_post(pgmio_msg_fail_to_create_file(kind, path.fullpath(), reason));
    return false;
}

bool write_container(const FIO_PATH& path, const std::string& kind, const PGMIO_BITFIELD* image,
                     const std::string& device_name, const PGMIO_SENSITIVITY_MAP* map, const PGMIO_PR_MASK* mask)
{
    // The device is found again from the name read out of the input file; without its PCF
    // information no writer is made and the output is not touched.
    const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device(device_name);
    if (device == nullptr || device->get_pcf_info() == nullptr) {
        pgmio_post(pgmio_msg_unsupported_device(device_name));
        return false;
    }
    // Compression is the default; the setting is worded as a switch that turns it off.
    const bool compress = !cfg_is_on("pgmio_pr_disable_compression", false);
    PGMIO_POFIO writer(device, kind);
    return writer.write_pof(path, image, device_name, map, mask, nullptr, nullptr, 0, false, compress, 0);
}

const char* kind_word(FIO_EXTENSION_TYPE ext, bool upper)
{
    // Anything but MSF gives the PMSF word, so the extension has to be checked beforehand, as both
    // merge_pr_files do.
    if (ext == FIO_MSF_EXT) return upper ? "MSF" : "msf";
    return upper ? "PMSF" : "pmsf";
}

// The path of an intermediate merge output: "<dir><base>__<m>.<ext>".
FIO_PATH intermediate_path(const FIO_PATH& output, int merged)
{
    // With output "/out/top.pmsf" and merged = 2 this gives "/out/top__2.pmsf". The number keeps
    // the steps of one merge apart, and the unchanged extension lets the result pass the extension
    // check when it is the next step's target.
    return FIO_PATH(output.full_directory() + output.base() + "__" + std::to_string(merged) + "." + output.extension());
}

// Creates an intermediate file exclusively; false when the name is taken.
bool reserve_exclusively(const FIO_PATH& path)
{
    // O_CREAT with O_EXCL tests for the name and takes it in one step, so two merges running at
    // once cannot both claim it. On failure errno is left for the caller to report.
    const int fd = ::open(path.fullpath().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// Whether a file holds something (the temporary outputs exist, empty,
// from their creation on).
bool written(const FIO_PATH& path)
{
    std::error_code ec;
    // The error_code form does not throw; a file that is missing or cannot be examined counts as
    // not written, like an empty one.
    const auto size = std::filesystem::file_size(path.fullpath(), ec);
    return !ec && size > 0;
}

// Whether the generator serves the element: its family, and for the
// generator families the PR counts and frame size it needs. False after a
// posted message.
bool generator_serves(PGM_CHAIN_ELEMENT* element, const FIO_PATH& output)
{
    const DIZ_IVOICE* device = element->get_device();
    // Without a device the family is -1, which matches neither group below and ends in the last
    // refusal; the branches in between can therefore use device without testing it.
    const int family = device != nullptr ? static_cast<int>(device->get_family_type()) : -1;
    const std::string what = "partial-reconfiguration bitstream";
    if (family == 8 || family == 9 || family == 19 || family == 61) {
        // The layout is looked up under the lower-case PCF name, and only the first entry of the
        // list is examined; it has to carry the ERAM locations.
        const PGMIO_PCF_FILE_INFO_LIST* list =
            device->get_pcf_info() != nullptr
                ? device->get_pcf_info()->get_pcf_file_info(pgmio_lower(device->get_pcf()))
                : nullptr;
        if (list == nullptr || list->empty() || list->front() == nullptr ||
            list->front()->get_eram_locations() == nullptr)
            return refuse_input(what, output, "The device " + device->get_name() + " has no embedded-memory layout.");
        return true;
    }
    if (family == 15 || family == 50) {
        // The setting replaces the element's own count when given, otherwise the element's count
        // is the default. An element with count 0 thus passes if the setting supplies 4, say.
        const int read_count =
            cfg_get_int_value("pgmio_overwrite_pr_read_count", static_cast<int>(element->get_pr_read_count()));
        const int write_count =
            cfg_get_int_value("pgmio_overwrite_pr_write_count", static_cast<int>(element->get_pr_write_count()));
        // A count from a setting may be negative, hence the test for zero or less. The frame size
        // has no setting to replace it and must come from the element.
        if (read_count <= 0 || write_count <= 0 || element->get_cram_non_k4_frame_size() == 0)
            return refuse_input(what, output,
                                "The device " + device->get_name() + " has no PR read and write counts or frame size.");
        return true;
    }
    return refuse_input(what, output,
                        "The device " + (device != nullptr ? device->get_name() : std::string("(none)")) +
                            " has no partial-reconfiguration bitstream generator.");
}

}  // namespace

// ---- byte arrays and kinds ------------------------------------------------------

bool PGMIO_PR_INTERFACE::merge_byte_array(BYTES* array1, BYTES* array2, BYTES** out)
{
    // ORs two arrays of equal size into **out and returns false if they share a set bit. The
    // vector is filled completely even then, which merge_pr_masks relies on when it lets overlaps
    // through.
    PGMIO_CHECK(SOURCE_PR_INTERFACE, array1 != nullptr, "byte_array_f1 != 0");
    PGMIO_CHECK(SOURCE_PR_INTERFACE, array2 != nullptr, "byte_array_f2 != 0");
    PGMIO_CHECK(SOURCE_PR_INTERFACE, array1->size() == array2->size(),
                "byte_array_f1->size() == byte_array_f2->size()");
    PGMIO_CHECK(SOURCE_PR_INTERFACE, out != nullptr && *out != nullptr, "merged != 0");
    const bool debug_mismatch = cfg_is_on("pgmio_debug_pr_merge_bit_mismatch", false);
    BYTES& merged = **out;
    // Clears the target before the inputs are read, so *out must not be one of the two input
    // vectors.
    merged.assign(array1->size(), 0);
    bool result = true;
    for (size_t i = 0; i < array1->size(); ++i) {
        const uint8_t a = (*array1)[i], b = (*array2)[i];
        // For a = 0x0C and b = 0x06 the common bit is 0x04, so the result turns false while the
        // merged byte still becomes 0x0E. The loop goes on, so later overlaps are logged as well.
        if ((a & b) != 0) {
            result = false;
            if (!debug_mismatch) pgmio_debug_print(2, "Found same bit set at byte %d", static_cast<int>(i));
        } else if (debug_mismatch && a != b) {
            // With the debug setting on, the log lists bytes that differ without overlapping in
            // place of the overlapping ones; the returned result is the same in both modes.
            pgmio_debug_print(2, "Found bit mismatch at byte %d", static_cast<int>(i));
        }
        merged[i] = static_cast<uint8_t>(a | b);
    }
    return result;
}

// The shared body of the ten merge functions below. The caller passes in a vector made with new
// and still owns whatever *out holds afterwards, which is null when neither mask has the kind.
bool PGMIO_PR_INTERFACE::merge_kind(int kind, PGMIO_PR_MASK* mask1, PGMIO_PR_MASK* mask2, BYTES** out)
{
    PGMIO_CHECK(SOURCE_PR_INTERFACE, mask1 != nullptr, "pr_mask_f1 != 0");
    PGMIO_CHECK(SOURCE_PR_INTERFACE, mask2 != nullptr, "pr_mask_f2 != 0");
    PGMIO_CHECK(SOURCE_PR_INTERFACE, out != nullptr && *out != nullptr, "merged != 0");
    // A kind both files must carry, one carried by one file only, or one
    // of two sizes comes from a file that cannot be merged: refused (the
    // caller says so), never an internal error.
    if (!kind_mergeable(kind, mask1, mask2)) return false;
    BYTES* v1 = kind_vector(mask1, kind);
    BYTES* v2 = kind_vector(mask2, kind);
    const KIND_INFO& info = k_kinds[kind];
    if (v1 == nullptr) {
        // Absent from both inputs means absent from the result: the caller's empty vector is
        // dropped, so the merged mask gets null for this kind and not a mask of length zero.
        delete *out;
        *out = nullptr;
        return true;
    }
    // The result is kept until the bit counts are printed, so the statistics also appear for masks
    // that overlap.
    const bool result = merge_byte_array(v1, v2, out);
    pgmio_debug_print(2, "%s 1 has total bits of 1s = %d", info.label, static_cast<int>(pgmio_pr_count_mask_bits(*v1)));
    pgmio_debug_print(2, "%s 2 has total bits of 1s = %d", info.label, static_cast<int>(pgmio_pr_count_mask_bits(*v2)));
    pgmio_debug_print(2, "%s (Merged) has total bits of 1s = %d", info.label,
                      static_cast<int>(pgmio_pr_count_mask_bits(**out)));
    pgmio_debug_print(2, "%s (Merged) has total bits = %d", info.label, static_cast<int>(8 * (*out)->size()));
    return result;
}

// This and the nine functions after it only fix the kind. They share one signature so that
// merge_pr_masks can call them through its table.
bool PGMIO_PR_INTERFACE::merge_change_masks(PGMIO_PR_MASK* m1, PGMIO_PR_MASK* m2, BYTES** out)
{
    return merge_kind(K_CHANGE, m1, m2, out);
}
bool PGMIO_PR_INTERFACE::merge_freeze_masks(PGMIO_PR_MASK* m1, PGMIO_PR_MASK* m2, BYTES** out)
{
    return merge_kind(K_FREEZE, m1, m2, out);
}
bool PGMIO_PR_INTERFACE::merge_freeze_ram_masks(PGMIO_PR_MASK* m1, PGMIO_PR_MASK* m2, BYTES** out)
{
    return merge_kind(K_FREEZE_RAM, m1, m2, out);
}
bool PGMIO_PR_INTERFACE::merge_initialized_eram_masks(PGMIO_PR_MASK* m1, PGMIO_PR_MASK* m2, BYTES** out)
{
    return merge_kind(K_INIT_ERAM, m1, m2, out);
}
bool PGMIO_PR_INTERFACE::merge_ram_powerdown_masks(PGMIO_PR_MASK* m1, PGMIO_PR_MASK* m2, BYTES** out)
{
    return merge_kind(K_RAM_PD, m1, m2, out);
}
bool PGMIO_PR_INTERFACE::merge_eram_masks(PGMIO_PR_MASK* m1, PGMIO_PR_MASK* m2, BYTES** out)
{
    return merge_kind(K_ERAM, m1, m2, out);
}
bool PGMIO_PR_INTERFACE::merge_lutram_masks(PGMIO_PR_MASK* m1, PGMIO_PR_MASK* m2, BYTES** out)
{
    return merge_kind(K_LUTRAM, m1, m2, out);
}
bool PGMIO_PR_INTERFACE::merge_lutram_prev_masks(PGMIO_PR_MASK* m1, PGMIO_PR_MASK* m2, BYTES** out)
{
    return merge_kind(K_LUTRAM_PREV, m1, m2, out);
}
bool PGMIO_PR_INTERFACE::merge_v27_up_masks(PGMIO_PR_MASK* m1, PGMIO_PR_MASK* m2, BYTES** out)
{
    return merge_kind(K_V27_UP, m1, m2, out);
}
bool PGMIO_PR_INTERFACE::merge_v27_down_masks(PGMIO_PR_MASK* m1, PGMIO_PR_MASK* m2, BYTES** out)
{
    return merge_kind(K_V27_DOWN, m1, m2, out);
}

bool PGMIO_PR_INTERFACE::merge_pr_masks(PGMIO_PR_MASK* mask1, PGMIO_PR_MASK* mask2, PGMIO_PR_MASK** merged)
{
    pgmio_debug_print(2, "Merging PR masks...");
    PGMIO_CHECK(SOURCE_PR_INTERFACE, mask1 != nullptr, "pr_mask_f1 != 0");
    PGMIO_CHECK(SOURCE_PR_INTERFACE, mask2 != nullptr, "pr_mask_f2 != 0");
    PGMIO_CHECK(SOURCE_PR_INTERFACE, merged != nullptr, "merged_pr_mask != 0");
    // Indexed by MERGE_KIND, so the order here must follow the enum; a swapped pair would store
    // one kind's merge under another kind's setter.
    bool (*const merges[K_COUNT])(PGMIO_PR_MASK*, PGMIO_PR_MASK*, BYTES**) = {
        merge_change_masks,        merge_freeze_masks,  merge_freeze_ram_masks, merge_initialized_eram_masks,
        merge_ram_powerdown_masks, merge_eram_masks,    merge_lutram_masks,     merge_lutram_prev_masks,
        merge_v27_up_masks,        merge_v27_down_masks};
    // On unless set otherwise: overlapping masks are then merged to their union. With the setting
    // off, the first overlapping kind ends the merge.
    const bool enforce = cfg_is_on("pgm_enforce_merge_pr_masks", true);
    std::unique_ptr<BYTES> out[K_COUNT];
    for (int kind = 0; kind < K_COUNT; ++kind) {
        // A kind that is missing or of unequal sizes never merges, whatever
        // the enforce setting: only an overlap is let through.
        if (!kind_mergeable(kind, mask1, mask2)) return false;
        BYTES* v = new BYTES();
        const bool ok = merges[kind](mask1, mask2, &v);
        // Reads v after the call because merge_kind may have deleted the vector and set v to null.
        // Ownership is taken before ok is tested, so an early return frees this vector and those
        // of the kinds before it.
        out[kind].reset(v);
        if (!ok && !enforce) return false;
    }
    auto mask = std::make_unique<PGMIO_PR_MASK>("merged");
    // From here on nothing can refuse the merge, so the vectors can be handed over one by one; a
    // kind absent from both inputs passes null. *merged is set only at the very end and stays as
    // the caller left it on failure.
    mask->set_mask_buffer(out[K_CHANGE].release());
    mask->set_freeze_high_buffer(out[K_FREEZE].release());
    mask->set_freeze_ram_high_buffer(out[K_FREEZE_RAM].release());
    mask->set_ram_powerdown_high_buffer(out[K_RAM_PD].release());
    mask->set_initialized_block_ram(out[K_INIT_ERAM].release());
    mask->set_eram_mask_buffer(out[K_ERAM].release());
    mask->set_lutram_high_buffer(out[K_LUTRAM].release());
    mask->set_lutram_prev_high_buffer(out[K_LUTRAM_PREV].release());
    mask->set_bidir_high_buffer(out[K_V27_UP].release());
    mask->set_bidir_low_buffer(out[K_V27_DOWN].release());
    *merged = mask.release();
    return true;
}

// Starts from a copy of image 1 and takes from image 2 the bits that only the second change mask
// claims. *merged is set even when the result is false, so the caller has to free it in either
// case.
bool PGMIO_PR_INTERFACE::merge_pr_bitfields(PGMIO_PR_MASK* mask1, PGMIO_PR_MASK* mask2, PGMIO_BITFIELD* image1,
                                            PGMIO_BITFIELD* image2, PGMIO_BITFIELD** merged)
{
    pgmio_debug_print(2, "Merging PR bitfields...");
    PGMIO_CHECK(SOURCE_PR_INTERFACE, mask1 != nullptr, "pr_mask_f1 != 0");
    PGMIO_CHECK(SOURCE_PR_INTERFACE, mask2 != nullptr, "pr_mask_f2 != 0");
    PGMIO_CHECK(SOURCE_PR_INTERFACE, image1 != nullptr, "bitfield_f1 != 0");
    PGMIO_CHECK(SOURCE_PR_INTERFACE, image2 != nullptr, "bitfield_f2 != 0");
    PGMIO_CHECK(SOURCE_PR_INTERFACE, merged != nullptr, "bitfield_merged != 0");
    *merged = new PGMIO_BITFIELD(*image1);
    const BYTES* change1 = kind_vector(mask1, K_CHANGE);
    const BYTES* change2 = kind_vector(mask2, K_CHANGE);
    // Sizes come from files: a mismatch is a refused merge, not an internal
    // error (one mask bit per image bit).
    if (change1 == nullptr || change2 == nullptr || change1->size() != change2->size() ||
        image1->get_byte_size() != image2->get_byte_size() || image1->get_byte_size() != change1->size()) {
        pgmio_debug_print(2, "Found mismatched data size on bitfields");
        return false;
    }
    (*merged)->set_pr_regions_vertical_overlap(image1->get_pr_regions_vertical_overlap() &&
                                               image2->get_pr_regions_vertical_overlap());
    const uint8_t* a = image1->get_base_address();
    const uint8_t* b = image2->get_base_address();
    uint8_t* m = (*merged)->get_base_address();
    bool result = true;
    for (size_t i = 0; i < change2->size(); ++i) {
        for (int bit = 0; bit < 8; ++bit) {
            const uint8_t sel = static_cast<uint8_t>(1u << bit);
            // Bits outside the second change mask keep image 1's value, including those that
            // neither mask claims; the first image thus supplies everything outside the changed
            // regions.
            if (((*change2)[i] & sel) == 0) continue;
            if (((*change1)[i] & sel) != 0) {
                // A bit claimed by both masks is acceptable as long as the images agree on it.
                // With change masks 0x03 and 0x06 and image bytes 0x01 and 0x04, bit 1 is shared
                // and 0 in both, bit 2 comes from image 2, and the merged byte is 0x05. A second
                // byte of 0x06 would fail on bit 1.
                if ((a[i] & sel) != (b[i] & sel)) {
                    pgmio_debug_print(2, "Found different bit set at byte %d", static_cast<int>(i));
                    result = false;
                }
            } else {
                // Clears the bit before inserting image 2's, since a plain OR could not turn a 1
                // of image 1 into 0.
                m[i] = static_cast<uint8_t>((m[i] & ~sel) | (b[i] & sel));
            }
        }
    }
    const uint32_t n = static_cast<uint32_t>(image1->get_byte_size());
    pgmio_debug_print(2, "Bitfield 1 has total bits of 1s = %d", static_cast<int>(pgmio_pr_count_set_bits(a, n)));
    pgmio_debug_print(2, "Bitfield 2 has total bits of 1s = %d", static_cast<int>(pgmio_pr_count_set_bits(b, n)));
    pgmio_debug_print(2, "Bitfield (Merged) has total bits of 1s = %d",
                      static_cast<int>(pgmio_pr_count_set_bits(m, n)));
    pgmio_debug_print(2, "Bitfield (Merged) has total bits = %d", static_cast<int>((*merged)->get_bit_size()));
    return result;
}

// ---- file merges ----------------------------------------------------------------

bool PGMIO_PR_INTERFACE::merge_pr_files(const FIO_PATH& input1, const FIO_PATH& input2, const FIO_PATH& output,
                                        FIO_EXTENSION_TYPE ext)
{
    // Merges two files into one: reads both, compares device and sizes, merges masks and images in
    // memory and writes the container last, so a refusal on the way leaves the output unwritten.
    PGMIO_CHECK(SOURCE_PR_INTERFACE, ext == FIO_MSF_EXT || ext == FIO_PMSF_EXT,
                "(ext_type == FIO_MSF_EXT) || (ext_type == FIO_PMSF_EXT)");
    const std::string word = kind_word(ext, true);
    const bool merge_masks = cfg_is_on("pgmio_merge_pr_masks", true);
    // Images are merged for PMSF only; an MSF merge writes the first file's image unchanged.
    const bool merge_images = cfg_is_on("pgmio_merge_pr_bitfields", true) && ext == FIO_PMSF_EXT;
    pgmio_debug_print(2, "Merging PR files *%s* and *%s* into *%s*", input1.c_str(), input2.c_str(), output.c_str());
    // Remembered rather than returned at once, so that a wrong output name and missing inputs can
    // both be reported in one run.
    bool output_ok = true;
    if (fio_get_extension_type(output) != ext) {
        pgmio_post(pgmio_msg_missing_output_file(word));
        output_ok = false;
    }
    if (!FIO_FILE_SYSTEM::exists(input1) && !FIO_FILE_SYSTEM::exists(input2) && fio_get_extension_type(input1) != ext &&
        fio_get_extension_type(input2) != ext) {
        pgmio_post(pgmio_msg_missing_input_file(word));
        return false;
    }
    if (!output_ok) return false;

    READ_FILE f1(input1);
    if (!f1.ok) return false;
    READ_FILE f2(input2);
    if (!f2.ok) return false;
    // Files without a PR mask or an image cannot be merged: refused with
    // the merge's message.
    if (!f1.mask || !f1.image || !f2.mask || !f2.image || !f1.mask->has_mask_buffer() || !f2.mask->has_mask_buffer()) {
        pgmio_debug_print(2, "An input carries no PR mask or no image");
        pgmio_post(pgmio_msg_fail_to_merge_pr_files(word));
        return false;
    }
    // The map written out is the second file's when it has one; the first
    // one is released either way.
    std::unique_ptr<PGMIO_SENSITIVITY_MAP> map = f2.map ? std::move(f2.map) : std::move(f1.map);

    // Compared letter for letter, unlike in pgmio_pr_generate_pmsf, which ignores case.
    if (f1.device_name != f2.device_name) {
        pgmio_post(pgmio_msg_mismatch_on_input_device_name(word, f1.device_name, f2.device_name));
        return false;
    }
    // Checks the first five kinds here so that a mismatch gets the message about data size. The
    // remaining kinds are compared in merge_pr_masks, whose failure gives the general merge
    // message.
    for (int kind : {K_CHANGE, K_FREEZE, K_FREEZE_RAM, K_INIT_ERAM, K_RAM_PD}) {
        if (size_of(kind_vector(f1.mask.get(), kind)) != size_of(kind_vector(f2.mask.get(), kind))) {
            pgmio_debug_print(2, "Found mismatched data size on PR masks");
            pgmio_post(pgmio_msg_mismatch_on_input_data_size(word));
            return false;
        }
    }
    if (f1.image->get_bit_size() != f2.image->get_bit_size()) {
        pgmio_debug_print(2, "Found mismatched data size on bitfields");
        pgmio_post(pgmio_msg_mismatch_on_input_data_size(word));
        return false;
    }
    std::unique_ptr<PGMIO_PR_MASK> merged_mask;
    if (merge_masks) {
        PGMIO_PR_MASK* m = nullptr;
        const bool ok = merge_pr_masks(f1.mask.get(), f2.mask.get(), &m);
        // Taken over before ok is tested. A failed mask merge leaves m null.
        merged_mask.reset(m);
        if (!ok) {
            pgmio_post(pgmio_msg_fail_to_merge_pr_files(word));
            return false;
        }
    }
    std::unique_ptr<PGMIO_BITFIELD> merged_image;
    if (merge_images) {
        PGMIO_BITFIELD* b = nullptr;
        const bool ok = merge_pr_bitfields(f1.mask.get(), f2.mask.get(), f1.image.get(), f2.image.get(), &b);
        // Unlike the mask merge, a failed image merge still hands back its partly merged copy,
        // which has to be owned here to be released.
        merged_image.reset(b);
        if (!ok) {
            pgmio_post(pgmio_msg_fail_to_merge_pr_files(word));
            return false;
        }
    }
    // Where merging was switched off or does not apply, the first file's own mask or image is
    // written instead.
    return write_container(output, kind_word(ext, false), merged_image ? merged_image.get() : f1.image.get(),
                           f1.device_name, map.get(), merged_mask ? merged_mask.get() : f1.mask.get());
}

// Folds the inputs pairwise, with m the number merged so far. Four inputs a, b, c, d and output
// out.pmsf give a+b in out__2.pmsf, c with that in out__3.pmsf, and d with that in out.pmsf. Two
// inputs need no intermediate file.
bool PGMIO_PR_INTERFACE::merge_pr_files(const FIO_PATH* inputs, const FIO_PATH& output, FIO_EXTENSION_TYPE ext,
                                        int count)
{
    PGMIO_CHECK(SOURCE_PR_INTERFACE, ext == FIO_MSF_EXT || ext == FIO_PMSF_EXT,
                "(ext_type == FIO_MSF_EXT) || (ext_type == FIO_PMSF_EXT)");
    PGMIO_CHECK(SOURCE_PR_INTERFACE, inputs != nullptr, "input_file != 0");
    PGMIO_CHECK(SOURCE_PR_INTERFACE, count >= 2, "n_sum_input_files >= 2");
    // A missing input is said, not an internal error.
    for (int i = 0; i < count; ++i) {
        // Looks at all inputs before the first merge, so a missing last one is found before any
        // intermediate file is made.
        if (!FIO_FILE_SYSTEM::exists(inputs[i])) {
            pgmio_post(pgmio_msg_file_io_error(inputs[i].fullpath()));
            return false;
        }
    }
    const bool remove_temps = cfg_is_on("PGM_REMOVE_TEMP_OUTPUT_MERGED_FILE", true);
    std::vector<FIO_PATH> created;  // only the intermediate files this merge made
    bool result = true;
    FIO_PATH previous = inputs[0];
    for (int m = 2; m <= count && result; ++m) {
        // From the third input on, the new file goes first and the running result second. Since
        // merge_pr_bitfields starts from its first image, bits that no change mask claims end up
        // coming from the last input.
        const FIO_PATH first = m == 2 ? inputs[0] : inputs[m - 1];
        const FIO_PATH second = m == 2 ? inputs[1] : previous;
        const FIO_PATH target = m == count ? output : intermediate_path(output, m);
        if (m != count) {
            // A name already taken is never overwritten nor removed.
            errno = 0;
            if (!reserve_exclusively(target)) {
                // Mended: the error did not say why (the name is taken, the folder is not writable).
                pgmio_post(pgmio_msg_file_io_error(fio_output_error_text(target.fullpath(), errno)));
                result = false;
                // Leaves the loop instead of the function, so that the cleanup below still removes
                // the files of the earlier steps.
                break;
            }
            // Recorded before the merge runs: the reserved file already exists, and it has to go
            // even if the merge into it fails.
            created.push_back(target);
        }
        pgmio_debug_print(2, "About to merge *%s* and *%s* into *%s*", first.c_str(), second.c_str(), target.c_str());
        // A failure ends the loop through its condition, and previous is then no longer used.
        result = merge_pr_files(first, second, target, ext);
        previous = target;
    }
    // Mended: intermediate outputs go whatever the result; a kept one is
    // only what the setting asks for.
    if (remove_temps)
        for (const FIO_PATH& p : created)
            if (FIO_FILE_SYSTEM::exists(p)) FIO_FILE_SYSTEM::remove(p);
    return result;
}

// ---- PMSF generation, invariance, PMSF input --------------------------------------

std::string PGMIO_PR_INTERFACE::string_to_lowercase(const std::string& text)
{
    return pgmio_lower(text);
}

bool PGMIO_PR_INTERFACE::have_same_part_name(const std::string& a, const std::string& b)
{
    return string_to_lowercase(a) == string_to_lowercase(b);
}

bool PGMIO_PR_INTERFACE::is_static_msf(const FIO_PATH& path)
{
    // base() drops the last extension, so "top.static.msf" becomes "top.static", whose own
    // extension is "static". A plain "top.msf" leaves "top" with none.
    return FIO_PATH(path.base()).extension() == "static";
}

// Combines the SOF's image with the MSF's PR mask, sensitivity map and PRPOF ids into a PMSF. Both
// inputs are read and matched before the output is written.
bool PGMIO_PR_INTERFACE::pgmio_pr_generate_pmsf(const FIO_PATH& msf, const FIO_PATH& sof, const FIO_PATH& pmsf)
{
    pgmio_debug_print(2, "Generating pmsf *%s* from *%s* and *%s*", pmsf.c_str(), msf.c_str(), sof.c_str());
    // Gathers the complaints about all three paths, so that one run reports them together.
    bool checks = true;
    if (fio_get_extension_type(pmsf) != FIO_PMSF_EXT) {
        pgmio_post(pgmio_msg_missing_output_file("PMSF"));
        checks = false;
    }
    if (!FIO_FILE_SYSTEM::exists(msf) && fio_get_extension_type(msf) != FIO_MSF_EXT) {
        pgmio_post(pgmio_msg_missing_input_file("MSF"));
        checks = false;
    }
    if (!FIO_FILE_SYSTEM::exists(sof) && fio_get_extension_type(sof) != FIO_SOF_EXT) {
        pgmio_post(pgmio_msg_missing_input_file("SOF"));
        checks = false;
    }
    // Judged from the name alone, before any file is read.
    if (is_static_msf(msf)) {
        pgmio_post(pgmio_msg_cannot_generate_pmsf_with_static_msf(msf.fullpath()));
        return false;
    }
    if (!checks) return false;

    READ_FILE s(sof);
    if (!s.ok) return false;
    pgmio_debug_print(2, "Just Read SOF *%s*", sof.c_str());
    if (s.mask) return refuse_input("PMSF", pmsf, "The SOF " + sof.fullpath() + " carries a PR mask.");
    READ_FILE m(msf);
    if (!m.ok) return false;
    if (!m.mask || !m.image || !m.mask->has_mask_buffer())
        return refuse_input("PMSF", pmsf, "The MSF " + msf.fullpath() + " carries no PR mask or no image.");
    // Mended: an MSF without its freeze mask stopped the process with an internal error.
    if (!m.mask->has_freeze_high_buffer())
        return refuse_input("PMSF", pmsf, "The MSF " + msf.fullpath() + " carries no freeze mask.");
    // Files of two devices are named as such before their sizes are compared.
    if (!have_same_part_name(m.device_name, s.device_name)) {
        pgmio_post(pgmio_msg_mismatch_on_device_name(m.device_name, s.device_name));
        return false;
    }
    // The mask has one bit for each image bit, so the two byte counts must be equal. The image is
    // tested for null first because its size is asked for in the same condition.
    if (!s.image || m.mask->get_mask_buffer_ptr()->size() != s.image->get_byte_size())
        return refuse_input("PMSF", pmsf,
                            "The MSF " + msf.fullpath() + " does not fit the SOF " + sof.fullpath() + ".");
    // The container is written from the SOF's image, so what only the MSF's image knows, the
    // overlap flag and the ids, has to be copied over first.
    s.image->set_pr_regions_vertical_overlap(m.image->get_pr_regions_vertical_overlap());
    // The MSF carries either a list of ids or a single one; the single id counts only when the
    // list is empty.
    if (m.image->get_prpof_id_data().empty()) {
        pgmio_debug_print(2, "MSF->PMSF...PRPOF ID is %d", static_cast<int>(m.image->get_prpof_id()));
        s.image->set_prpof_id(m.image->get_prpof_id());
    } else {
        std::vector<uint32_t> ids = m.image->get_prpof_id_data();
        s.image->set_prpof_id_data(std::move(ids));
    }
    pgmio_debug_print(2, "Just Read MSF *%s*", msf.c_str());
    return write_container(pmsf, "pmsf", s.image.get(), s.device_name, m.map.get(), m.mask.get());
}

// Returns true when the two SOF images agree on every bit the MSF's mask selects. A false alone
// does not say why: with *bits_compared true the images differ, with it false the inputs were
// refused.
bool PGMIO_PR_INTERFACE::pgmio_pr_verify_invariance(const FIO_PATH& msf, const FIO_PATH& base_sof,
                                                    const FIO_PATH& pr_sof, bool* bits_compared)
{
    // Cleared before anything else, so that each early return reports that no comparison took
    // place.
    if (bits_compared != nullptr) *bits_compared = false;
    // Mended: a missing SOF (one SOF given) was read as an empty path, with an error naming no file.
    if (!base_sof.has_filename() || !pr_sof.has_filename()) {
        pgmio_post(pgmio_msg_missing_input_file("SOF"));
        return false;
    }
    const std::string what = "invariance";
    READ_FILE m(msf);
    if (!m.ok) return false;
    // Only the mask is needed from the MSF, so unlike in the merges a missing image is no reason
    // to refuse it.
    if (!m.mask || !m.mask->has_mask_buffer()) return refuse_input(what, msf, "The MSF carries no PR mask.");
    READ_FILE base(base_sof);
    if (!base.ok) return false;
    if (!base.image || base.mask) return refuse_input(what, base_sof, "The SOF carries a PR mask or no image.");
    if (m.device_name != base.device_name) {
        pgmio_post(pgmio_msg_mismatch_on_device_name(m.device_name, base.device_name));
        return false;
    }
    READ_FILE pr(pr_sof);
    if (!pr.ok) return false;
    if (!pr.image || pr.mask) return refuse_input(what, pr_sof, "The SOF carries a PR mask or no image.");
    if (m.device_name != pr.device_name) {
        pgmio_post(pgmio_msg_mismatch_on_device_name(m.device_name, pr.device_name));
        return false;
    }
    const BYTES& mask = *m.mask->get_mask_buffer_ptr();
    const size_t n = mask.size();
    // The loop reads three arrays with one index bounded by the mask's size, so both images must
    // have exactly that size.
    if (base.image->get_byte_size() != n || pr.image->get_byte_size() != n)
        return refuse_input(what, msf, "The MSF does not fit the SOF images.");
    const uint8_t* a = base.image->get_base_address();
    const uint8_t* b = pr.image->get_base_address();
    if (bits_compared != nullptr) *bits_compared = true;
    bool result = true;
    for (size_t i = 0; i < n; ++i) {
        // XOR marks the differing bits and the mask keeps those that must not change. For bytes
        // 0x5A and 0x58 the difference is 0x02: a mask of 0x0F reports it, a mask of 0xF0 ignores
        // it.
        const uint8_t diff = static_cast<uint8_t>((a[i] ^ b[i]) & mask[i]);
        if (diff != 0) {
            pgmio_debug_print(2, "Invariant check found diff=0x%02X at byte=0x%08X", unsigned(diff), unsigned(i));
            // The search continues, so the debug log lists each differing byte and not just the
            // first.
            result = false;
        }
    }
    return result;
}

namespace {

// A generator-family element (families 15 and 50) read from a PMSF: the
// generator runs once on its image so that the element carries the PR read
// and write counts and the CRAM frame size before a PR object is made.
// False after the generator's failure was posted.
bool learn_generator_pr_counts(PGMIO_CCF* ccf)
{
    const std::vector<PGM_CHAIN_ELEMENT*> chain = ccf->get_device_chain(0, 0);
    // True here means that there is nothing to learn, not that counts were found; the same goes
    // for the return below.
    if (chain.size() != 1 || chain.front() == nullptr || chain.front()->get_device() == nullptr) return true;
    PGM_CHAIN_ELEMENT* element = chain.front();
    const int family = static_cast<int>(element->get_device()->get_family_type());
    // The generator run is skipped when all three numbers are already known; a single zero among
    // them is enough to run it.
    if ((family != 15 && family != 50) || element->get_bitfield() == nullptr ||
        (element->get_pr_read_count() != 0 && element->get_pr_write_count() != 0 &&
         element->get_cram_non_k4_frame_size() != 0))
        return true;
    // The frames go to a list of their own, dropped afterwards: only the
    // counts stay with the element.
    const bool own_list = element->get_bv_list(0) == nullptr;
    if (own_list) element->init_bv_list(0);
    bool generated = false;
    {
        // The braces end the proxy's life before the list is cleared.
        PGMIO_FBGEN_PROXY proxy(element);
        generated = proxy.generate_bitstream();
    }
    if (own_list) element->clear_bv_list(0, true);
    return generated;
}

}  // namespace

// Adds the PMSF to the job at its first position, then completes the element's counts, then sets
// compression. A failure in either of the first two steps leaves the compression settings
// untouched.
bool PGMIO_PR_INTERFACE::read_pmsf_file(PGMIO_CCF* ccf, FIO_PATH& pmsf, bool compress, bool dynamic_compression,
                                        bool seu_recovery, FIO_PATH* smsf, FIO_PATH* sof)
{
    PGMIO_CHECK(SOURCE_PR_INTERFACE, ccf != nullptr, "ccf_options != 0");
    PGMIO_CCF_ADD_FILE_OPTIONS options;
    options.m_seu_recovery = seu_recovery;
    if (smsf != nullptr) options.m_smsf_path = *smsf;
    if (sof != nullptr) options.m_pr_base_sof_path = *sof;
    bool result = ccf->add_sof_file(&pmsf, 0, 0, 0, &options);
    // Has to follow add_sof_file, since it works on the chain element which that call puts in
    // place.
    if (result) result = learn_generator_pr_counts(ccf);
    if (result) {
        const bool enforce = cfg_is_on("pgmio_enforce_pr_bitstream_compression", false);
        if (enforce) pgmio_debug_print(2, "PGMIO_PR_INTERFACE: Using INI to enforce PR bitstream compression!");
        // The setting can switch compression on for a caller that did not ask for it, but not off.
        // Dynamic compression is decided separately.
        if (compress || enforce) ccf->set_compress_bitstream(0, 0, 0);
        if (dynamic_compression) ccf->set_dynamic_cmp(true);
    }
    return result;
}

// ---- PR commands and HPS data ----------------------------------------------------

bool PGMIO_PR_INTERFACE::process_pr_commands(PGMIO_CCF* ccf)
{
    // Turns the job's single element into a PR bitstream. The checks come first and touch no file;
    // after them the output is either generated directly or generated into a temporary file and
    // passed through the encryption tool.
    PGMIO_CHECK(SOURCE_PR_INTERFACE, ccf != nullptr, "ccf != 0");
    const std::vector<PGM_CHAIN_ELEMENT*> chain = ccf->get_device_chain(0, 0);
    PGMIO_CHECK(SOURCE_PR_INTERFACE, chain.size() == 1, "chain.size() == 1");
    PGM_CHAIN_ELEMENT* element = chain.front();
    PGMIO_CHECK(SOURCE_PR_INTERFACE, element != nullptr, "element != 0");
    const DIZ_IVOICE* device = element->get_device();
    PGMIO_CHECK(SOURCE_PR_INTERFACE, device != nullptr, "device != 0");
    const PGMDEV_DEVICE_INFO* info = device->get_info();
    // Devices with this flow are converted as a whole by PGMIO_F2P; none of the PR mask, scrub and
    // compression checks below apply to them.
    if (info != nullptr && info->support_ba_flow) {
        if (!PGMIO_F2P::convert_sram_files(*ccf)) {
            pgmio_post(pgmio_msg_file_io_error(ccf->get_output_file().fullpath()));
            return false;
        }
        return true;
    }
    // A file without PR masks (a plain SOF) is refused, not an internal error.
    if (element->get_pr_mask() == nullptr || !element->get_pr_mask()->has_mask_buffer()) {
        pgmio_post(pgmio_msg_pr_mask_unfound());
        return false;
    }
    // This is the user family type, while generator_serves asks for get_family_type(). The family
    // numbers below are compared with this one, so the two should not be swapped without checking
    // both places.
    const int family = static_cast<int>(device->get_user_family_type());
    bool checks = true;
    if (ccf->get_use_scrub()) {
        pgmio_debug_print(2, "Using Scrub Instruction");
        // Scrubbing is refused when PR regions overlap vertically, unless the setting waives the
        // check. The refusal is only noted here, so that a compression problem can be reported in
        // the same run.
        if (!cfg_is_on("pgmio_ignore_pr_region_vertical_overlap", false) &&
            element->has_pr_regions_vertically_overlapped()) {
            pgmio_post(pgmio_msg_pr_region_overlap_vertically_in_scrub());
            checks = false;
        }
    }
    if (ccf->is_bitstream_cmp_enabled(0, 0, 0) && (family == 8 || family == 9 || family == 19 || family == 61)) {
        if (element->is_cvp_pcie_image(true)) {
            pgmio_post(pgmio_msg_pr_compression_not_supported_when_cvp_enabled());
            checks = false;
        }
        // Families 8 and 19 need the setting to use compression at all, while 9 and 61 pass here
        // without it. For an image with CvP enabled the message above has been posted as well.
        if (!cfg_is_on("pgm_allow_vv_pr_compression", false) && (family == 8 || family == 19)) {
            pgmio_post(pgmio_msg_pr_compression_not_supported());
            return false;
        }
    }
    if (!checks) return false;
    if (!generator_serves(element, ccf->get_output_file())) return false;

    // Kept because the job's output path is redirected below and has to be put back afterwards.
    const FIO_PATH output = ccf->get_output_file();
    // Families 15 and 50 get their encryption from the external tool in a second stage, so their
    // generator's output must not land in the real output file.
    if (element->encrypt_bitstream() && (family == 15 || family == 50)) {
        PGMIO_PRIVATE_TEMP_DIR dir("pgmio_pr_");
        // The unencrypted bitstream: created owner-only with its final
        // suffix in a private folder that goes with everything in it.
        const std::string name =
            dir.ok() ? gen_create_temp_file_with_extension(dir.path(), "RBF", "rbf") : std::string();
        // An empty name covers both a folder and a file that could not be made. The job's output
        // path has not been changed yet, so returning here needs no repair.
        if (name.empty()) {
            pgmio_post(pgmio_msg_file_io_error(gen_get_temp_path()));
            return false;
        }
        const FIO_PATH unencrypted(name);
        // The generator is given no path of its own and writes to the job's output file, hence the
        // redirection.
        ccf->set_output_file(unencrypted);
        bool result = false;
        {
            PGMIO_PR_BITS generator(element, ccf);
            // Mended: the tool runs only on a bitstream that was written.
            result = generator.process_pr_commands_flow() && generator.generate() && written(unencrypted);
        }
        if (result) {
            std::string key;
            element->get_key_string(PGM_AES_KEY_1, key, true);
            result = PGMIO_F2P::run_encryption_tool(
                TOOL_WORD, unencrypted.fullpath(), output.fullpath(), element->get_bkcrypt_blk_path().fullpath(), key,
                element->get_configure_volatile_security_key(), element->get_bkcrypt_lockto());
            // Overwrites the key's characters before the string is released, whether or not the
            // tool succeeded.
            std::fill(key.begin(), key.end(), '\0');
        }
        FIO_FILE_SYSTEM::remove(unencrypted);
        // Reached after success and failure alike, so the caller gets the job back with its own
        // output path.
        ccf->set_output_file(output);
        return result;
    }
    PGMIO_PR_BITS generator(element, ccf);
    // Mended: a failed generate fails the call.
    return generator.process_pr_commands_flow() && generator.generate();
}

// Encrypts HPS data into the job's output. If the element asks for a header, the data is first
// wrapped into PR instructions by the generator; otherwise the tool reads the caller's file
// directly.
bool PGMIO_PR_INTERFACE::process_hps_data_encryption(PGMIO_CCF* ccf, FIO_PATH hps_data)
{
    PGMIO_CHECK(SOURCE_PR_INTERFACE, ccf != nullptr, "ccf != 0");
    const bool keep_fbin = cfg_is_on("pgmio_gen_fbin_for_debug", false);
    // The element's lock-to choice is passed to the tool only when this setting is on;
    // process_pr_commands passes it in any case.
    const bool allow_lockto = cfg_is_on("pgmio_enable_lockto_for_hps_data_encryption", false);
    const std::vector<PGM_CHAIN_ELEMENT*> chain = ccf->get_device_chain(0, 0);
    PGMIO_CHECK(SOURCE_PR_INTERFACE, chain.size() == 1, "chain.size() == 1");
    PGM_CHAIN_ELEMENT* element = chain.front();
    PGMIO_CHECK(SOURCE_PR_INTERFACE, element != nullptr, "element != 0");
    // Without a key there is nothing to encrypt with: said, not an internal
    // error.
    if (!element->encrypt_bitstream()) {
        pgmio_post(pgmio_msg_fail_to_generate_abin_file());
        return false;
    }
    PGMIO_PRIVATE_TEMP_DIR dir("pgmio_hps_");
    const std::string name =
        dir.ok() ? gen_create_temp_file_with_extension(dir.path(), "HPS_DATA", "rbf") : std::string();
    if (name.empty()) {
        pgmio_post(pgmio_msg_file_io_error(gen_get_temp_path()));
        return false;
    }
    const bool header = element->get_add_header_to_hps_data();
    const FIO_PATH output = ccf->get_output_file();
    FIO_PATH unencrypted(name);
    // Shares the temporary name and differs only in the extension, so the encrypted file lies in
    // the same private folder as the reserved one.
    FIO_PATH encrypted(name);
    encrypted.extension("ebin");
    if (!header) {
        // Now names the caller's own file, which the cleanup at the end must leave alone; that is
        // why it tests header.
        unencrypted = hps_data;
    } else if (keep_fbin) {
        // For debugging, the wrapped data is kept beside the output: an output of out/x.abin gives
        // out/x.rbf, renamed below to out/x.fbin.
        unencrypted = output;
        unencrypted.extension("rbf");
    }
    // Starts true because without a header there is nothing to wrap and the tool may run at once.
    bool wrapped = true;
    if (header) {
        ccf->set_output_file(unencrypted);
        {
            PGMIO_PR_BITS generator(ccf);
            wrapped = generator.build_hps_data_instructions() && generator.generate();
        }
        // Put back before any result is examined, so no later path leaves the job pointing at the
        // intermediate file.
        ccf->set_output_file(output);
        // Data left by a generator that failed is renamed too, but wrapped is already false then
        // and the tool does not run.
        if (written(unencrypted)) {
            FIO_PATH fbin = unencrypted;
            fbin.extension("fbin");
            errno = 0;
            if (FIO_FILE_SYSTEM::rename(unencrypted, fbin)) {
                // Follows the rename, because both the tool's input and the removal at the end go
                // by this path.
                unencrypted = fbin;
            } else {
                // Mended: a failed rename is said with the file and the system's reason.
                pgmio_post(pgmio_msg_file_io_error(fio_output_error_text(fbin.fullpath(), errno)));
                wrapped = false;
            }
        } else {
            // Mended: the tool never runs on data that was not written.
            wrapped = false;
        }
    }
    bool result = false;
    if (wrapped) {
        std::string key;
        element->get_key_string(PGM_AES_KEY_1, key, true);
        const bool tool = PGMIO_F2P::run_encryption_tool(
            TOOL_WORD, unencrypted.fullpath(), encrypted.fullpath(), element->get_bkcrypt_blk_path().fullpath(), key,
            element->get_configure_volatile_security_key(), allow_lockto && element->get_bkcrypt_lockto());
        std::fill(key.begin(), key.end(), '\0');
        // Success from the tool alone is not enough; the encrypted file must exist as well.
        if (tool && FIO_FILE_SYSTEM::exists(encrypted)) {
            // Mended: a failed copy onto the output is a failure too, said
            // with the output and the system's reason (a missing folder, a
            // full disk), not only as data that could not be encrypted.
            errno = 0;
            // The tool writes into the private folder and its file is copied to the output
            // afterwards, so a failed tool run puts no partial data there.
            result = FIO_FILE_SYSTEM::copy(encrypted, output, true, false);
            if (!result) pgmio_post(pgmio_msg_file_io_error(fio_output_error_text(output.fullpath(), errno)));
        }
    }
    // Posted for any failure past the temporary file, after the more specific message if there was
    // one.
    if (!result) pgmio_post(pgmio_msg_fail_to_generate_abin_file());
    // Removes the wrapped copy whether or not encryption worked. The caller's own data and a copy
    // kept for debugging stay.
    if (header && !keep_fbin && FIO_FILE_SYSTEM::exists(unencrypted)) FIO_FILE_SYSTEM::remove(unencrypted);
    return result;
}
