// The internal configuration flash of the flash-based family: the device's
// whole flash image with the ICB block, the configuration images in the CFM
// blocks (each headed by its ICB record) and the user flash (UFM) data, plus
// the page layout that the writers and the map report use.
#include <algorithm>
#include <cstring>
#include <memory>

#include "core_fileio.h"
#include "core_fileio_types.h"
#include "core_settings.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_flash_mapping_export.h"
#include "pgmio_flash_placement_internal.h"
#include "pgmio_hex_reader.h"
#include "pgmio_icb_internal.h"
#include "pgmio_mif_reader.h"
#include "pgmio_msg.h"
#include "pgmio_options_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_pofio_export.h"
#include "pgmio_support.h"

namespace {

// Builds the whole flash image of a device that configures itself from internal flash, and records
// where each part landed. A new build starts from all ones, encodes the ICB, writes the
// configuration pages bit-reversed per flash word with an ICB record over their heads, then lays
// the UFM data around a possible CFM2 gap. An update instead copies an existing dual-image file
// and rewrites just the CFM2 plus CFM1 area. Both routes open the map report first, take the
// checked device data from flash_target, move the pages in m_main to their block, and end in
// finish_image, which copies the page lists into the stored layout. The image passes to the
// caller's vector as the last step, so a failed build adds nothing to it.
const char* const SOURCE_INTERNAL_CONFIG_MAPPING = "pgm/pgmio/pgmio_flash_mapping";
// Marks an absent address. As the largest 32-bit value it loses each std::min against a real
// address, so absent blocks drop out when blocks are joined: min(0xFFFFFFFF, 0x4000) is 0x4000.
constexpr uint32_t NONE = 0xFFFFFFFFu;
constexpr uint32_t FAMILY_KELDRAVONN = 72;
// An image page must be longer than its header: (32 + 1 + 38 + 1 + 4) words.
constexpr uint64_t MIN_PAGE_BITS = (32 + 1 + 38 + 1 + 4) * 32;

// Type numbers for get_block_info. FLASH_WIDTH is no region: the size returned for it is read as
// the flash word width in bits and its address is ignored.
enum FLASH_BLOCK_TYPE : uint32_t { UFM1 = 1, UFM0 = 2, CFM2 = 3, CFM1 = 4, CFM0 = 5, ICB = 6, FLASH_WIDTH = 8 };

// The size is in bits but the address is in bytes, so callers divide one by 8 or multiply the
// other before they combine them. The defaults describe an absent block and are neutral when
// blocks are joined.
struct BLOCK {
    uint64_t bits = 0;
    uint32_t address = NONE;
    bool present() const { return bits != 0 && address != NONE; }
};

BLOCK block_of(const PGMIO_INTERNAL_FLASH_CONSTANTS& constants, uint32_t type)
{
    // Preset to the absent values, so if the lookup leaves its outputs alone the caller gets a
    // block whose present() is false.
    uint32_t size = 0, address = NONE;
    constants.get_block_info(type, size, address);
    return {size, address};
}

// The union of blocks: sizes added, lowest address.
BLOCK union_of(const PGMIO_INTERNAL_FLASH_CONSTANTS& constants, std::initializer_list<uint32_t> types)
{
    BLOCK result;
    for (uint32_t type : types) {
        const BLOCK b = block_of(constants, type);
        result.bits += b.bits;
        // Only a start and a total are kept, so the result describes a real region only when the
        // blocks touch. For example, 0x40000 bits at 0x8000 end at 0x10000; joined with 0x80000
        // bits at 0x10000 they give 0xC0000 bits at 0x8000.
        result.address = std::min(result.address, b.address);
    }
    return result;
}

// A block that holds data must be whole bytes and lie inside the device.
void check_block(const BLOCK& block, uint64_t byte_count)
{
    PGMIO_CHECK(SOURCE_INTERNAL_CONFIG_MAPPING, block.bits != 0 && block.address != NONE && block.bits % 8 == 0,
                "block_bit_size != 0 && block_addr != UINT(-1) && ((block_bit_size % 8) == 0)");
    PGMIO_CHECK(SOURCE_INTERNAL_CONFIG_MAPPING, block.address < byte_count, "block_addr < byte_count");
    // The sum is done in 64 bits because bits is 64 bits wide, so a high address cannot wrap round
    // to a small one. The end is exclusive and may equal byte_count.
    PGMIO_CHECK(SOURCE_INTERNAL_CONFIG_MAPPING, block.address + block.bits / 8 <= byte_count,
                "(block_addr + (block_bit_size/8)) <= byte_count");
}

// Copies n_bits bits of source into the image from bit `to` on, each word of
// `width` bits bit-reversed. The image starts all ones: only zeros are
// written.
void copy_word_reversed(const uint8_t* source, uint64_t n_bits, uint8_t* image, uint64_t to, uint32_t width)
{
    // With a width of 32, source bit 0 goes to target bit 31, bit 31 to bit 0 and bit 32 to bit
    // 63. A last partial word fills the top of its word: 40 bits at width 64 land in target bits
    // 63 down to 24. The target therefore needs room for whole words, even when n_bits is not a
    // multiple of the width.
    for (uint64_t j = 0; j < n_bits; ++j) {
        if (source[j / 8] >> (j % 8) & 1) continue;
        const uint64_t bit = to + width * (j / width) + width - 1 - j % width;
        image[bit / 8] &= static_cast<uint8_t>(~(1u << (bit % 8)));
    }
}

// The image page k of PGMIO_MAIN goes to by the mode of the first image.
BLOCK image_block(const PGMIO_INTERNAL_FLASH_CONSTANTS& constants, PGMIO_CONFIG_SCHEME mode, size_t k)
{
    // The single-image modes accept page 0 alone; a second page stops the build here rather than
    // overwriting the first.
    switch (mode) {
        case PGMIO_CONFIG_SINGLE_IMAGE:
            PGMIO_CHECK(SOURCE_INTERNAL_CONFIG_MAPPING, k == 0, "page_index == 0");
            return union_of(constants, {CFM1, CFM0});
        case PGMIO_CONFIG_SINGLE_IMAGE_ERAM:
        case PGMIO_CONFIG_SINGLE_COMP_IMAGE_ERAM:
            PGMIO_CHECK(SOURCE_INTERNAL_CONFIG_MAPPING, k == 0, "page_index == 0");
            return union_of(constants, {CFM2, CFM1, CFM0});
        case PGMIO_CONFIG_SINGLE_COMP_IMAGE:
            PGMIO_CHECK(SOURCE_INTERNAL_CONFIG_MAPPING, k == 0, "page_index == 0");
            return union_of(constants, {CFM0});
        // The second page takes the same CFM2 plus CFM1 area that build_update later replaces,
        // while page 0 in CFM0 survives an update.
        case PGMIO_CONFIG_DUAL_COMP_IMAGE:
            if (k == 0) return union_of(constants, {CFM0});
            if (k == 1) return union_of(constants, {CFM2, CFM1});
            pgmio_internal_error("Unsupport page for internal configuration mapping", SOURCE_INTERNAL_CONFIG_MAPPING,
                                 __LINE__);
        default:
            pgmio_internal_error("Unsupport configuration scheme for internal configuration mapping",
                                 SOURCE_INTERNAL_CONFIG_MAPPING, __LINE__);
    }
}

// Dies for which build_pages leaves UFM1 out when it joins the user flash blocks.
bool ufm_without_ufm1(uint32_t die)
{
    return (die >= 1004 && die <= 1009) || die == 1014 || die == 1015;
}

// Dies on which user data may have to continue on the far side of CFM2. The die alone does not
// decide it: build_pages also wants a mode that gives CFM2 to the user flash, and a CFM2 block
// that is present.
bool cfm2_is_ufm_gap(uint32_t die)
{
    static const uint32_t dies[] = {998,  1002, 1005, 1008, 1011, 1012, 1014, 1015,
                                    1017, 1021, 1024, 1027, 1031, 1034, 1038, 1041};
    return std::find(std::begin(dies), std::end(dies), die) != std::end(dies);
}

// An empty chain gives null, which the callers test. The page number picks the input: 0 for the
// first file of the job and 1 for the second.
const PGM_CHAIN_ELEMENT* first_element(const PGMIO_CCF& job, unsigned page)
{
    const std::vector<PGM_CHAIN_ELEMENT*> chain = job.get_device_chain(0, page);
    return chain.empty() ? nullptr : chain.front();
}

const PGMIO_PCF_FILE_INFO* flash_record(const DIZ_IVOICE* device)
{
    PGMIO_CHECK(SOURCE_INTERNAL_CONFIG_MAPPING, device->get_pcf_info() != nullptr, "device->get_pcf_info() != NULL");
    const PGMIO_PCF_FILE_INFO_LIST* records = device->get_pcf_info()->get_pcf_file_info(device->get_pcf());
    const size_t index = pgmio_pof_select_pcf_tree(static_cast<uint32_t>(device->get_user_family_type()), "pof");
    // A missing list, an index past its end and a null entry all come out as null, so the one
    // check below covers the three cases.
    const PGMIO_PCF_FILE_INFO* pcf = records != nullptr && index < records->size() ? (*records)[index] : nullptr;
    PGMIO_CHECK(SOURCE_INTERNAL_CONFIG_MAPPING, pcf != nullptr, "pcf != NULL");
    return pcf;
}

// The job's configuration device with its flash record, byte count and
// internal-flash constants.
struct FLASH_TARGET {
    const DIZ_IVOICE* device;
    const PGMIO_PCF_FILE_INFO* pcf;
    uint64_t byte_count;
    const PGMIO_INTERNAL_FLASH_CONSTANTS* constants;
};

// Follows the chain from the device name in the job options to the device, its flash record and
// the flash constants, checking each link before the next one uses it. Callers can therefore use
// the pointers without tests of their own.
FLASH_TARGET flash_target(const PGMIO_CCF& job)
{
    const PGMIO_FILE_OPTIONS* file_options = job.get_file_options();
    PGMIO_CHECK(SOURCE_INTERNAL_CONFIG_MAPPING, file_options != nullptr, "file_options != NULL");
    std::string device_name;
    file_options->get_configuration_eprom(device_name);
    const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device(device_name);
    PGMIO_CHECK(SOURCE_INTERNAL_CONFIG_MAPPING, device != nullptr, "device != NULL");
    const PGMIO_PCF_FILE_INFO* pcf = flash_record(device);
    const uint64_t bit_count = pcf->get_device_bit_count();
    // Makes the division by 8 in the result exact, so byte_count * 8 gives back the same bit count
    // in the callers.
    PGMIO_CHECK(SOURCE_INTERNAL_CONFIG_MAPPING, bit_count % 8 == 0, "(bit_count % 8) == 0");
    const PGMIO_INTERNAL_FLASH_CONSTANTS* constants = pcf->get_internal_flash_constants();
    PGMIO_CHECK(SOURCE_INTERNAL_CONFIG_MAPPING, constants != nullptr, "flash_constant != NULL");
    return {device, pcf, bit_count / 8, constants};
}

bool is_hex_path(const std::string& path)
{
    // A dot is put in front so that the extension compares with the default extension string, and
    // both sides are lowered so that case does not matter.
    return pgmio_lower(std::string(".").append(FIO_PATH(path).extension())) ==
           pgmio_lower(fio_get_default_extension_string(FIO_FILE_TYPE_HEX));
}

// Only reports. The caller sets did_not_fit and returns false itself. In the compiler flow the
// message carries no page name.
void cant_fit(const PGMIO_CCF& job, const std::string& page_name)
{
    if (job.compiler_flow())
        pgmio_post(pgmio_msg_cant_fit_asm());
    else
        pgmio_prompt(pgmio_msg_cant_fit(page_name));
}

// Makes a page that describes a range but carries no data. The object is allocated here and handed
// on by pointer to add_page or m_main.
PGMIO_LOGICAL_ADDR_DATA* layout_page(const std::string& name, uint32_t start, uint64_t bits, uint64_t used)
{
    auto* page = new PGMIO_LOGICAL_ADDR_DATA();
    page->set_name(name);
    page->set_start_address(start);
    page->set_size_without_data(bits);
    // Set after the size, the same order in which build_pages and build_update put the used count
    // back on a page they have resized.
    page->set_n_bits_used(used);
    return page;
}

}  // namespace

// A HEX or MIF extension is kept as it is, in either case; any other path, such as "data.bin",
// gets the default MIF extension. pgmio_read_ufm_file and the error message both use this, so the
// message names the file that was opened.
std::string pgmio_ufm_file_path(const std::string& path)
{
    FIO_PATH file(path);
    const std::string ext = pgmio_lower(std::string(".").append(file.extension()));
    if (ext != pgmio_lower(fio_get_default_extension_string(FIO_FILE_TYPE_HEX)) &&
        ext != pgmio_lower(fio_get_default_extension_string(FIO_FILE_TYPE_MIF)))
        file.extension(fio_get_default_extension_string(FIO_FILE_TYPE_MIF_DEFAULT));
    return file.fullpath();
}

bool pgmio_can_read_ufm_file(const std::string& path)
{
    // The path is used as given, so anything without the HEX extension goes to the MIF reader.
    if (is_hex_path(path)) {
        PGMIO_HEX_READER reader;
        reader.set_file(path);
        return reader.read_hex_file(false, false);
    }
    PGMIO_MIF_READER reader;
    reader.set_file(path);
    return reader.can_read_mif_file(true);
}

// Returns the first n_bits of user flash content, with ones wherever the file has no data. An
// empty vector means the file could not be read, but it is also the normal result for n_bits of 0,
// so the caller has to look at the size it asked for as well.
std::vector<uint8_t> pgmio_read_ufm_file(const std::string& path, uint64_t n_bits)
{
    // Rounded up to whole bytes, so 100 bits take 13 bytes. Filling with 0xFF gives addresses the
    // file skips the same value as the untouched image.
    std::vector<uint8_t> buffer((n_bits + 7) / 8, 0xFF);
    const std::string file = pgmio_ufm_file_path(path);
    if (is_hex_path(file)) {
        PGMIO_HEX_READER reader;
        reader.set_file(file);
        if (!reader.read_hex_file(false, false)) return {};
        for (const PGMIO_HEX_RECORD& record : reader.get_records())
            for (size_t k = 0; k < record.data.size(); ++k) {
                const uint64_t at = record.absolute_start() + k;
                // Bytes at addresses past the requested size are dropped without a message, so a
                // HEX file larger than the user flash is cut short.
                if (at < buffer.size()) buffer[at] = record.data[k];
            }
        return buffer;
    }
    PGMIO_MIF_READER reader;
    reader.set_file(file);
    if (!reader.can_read_mif_file(true)) return {};
    const std::vector<uint8_t>& data = reader.get_data();
    // A shorter file leaves the tail at ones and a longer one is cut at n_bits.
    const uint64_t n = std::min<uint64_t>(reader.get_bit_size(), n_bits);
    // Works bit by bit and clears only zeros, so the spare bits of a last partial byte stay at one
    // when n_bits is not a multiple of 8.
    for (uint64_t i = 0; i < n; ++i)
        if ((data[i / 8] >> (i % 8) & 1) == 0) buffer[i / 8] &= static_cast<uint8_t>(~(1u << (i % 8)));
    return buffer;
}

// Gives the target new page objects with the same name, address, size and used count but without
// the data, so the stored layout does not share pages with this mapping.
void PGMIO_INTERNAL_CONFIGURATION_MAPPING::copy_block_layout(uint32_t block, PGMIO_FLASH_MAPPING& target) const
{
    PGMIO_CHECK(SOURCE_INTERNAL_CONFIG_MAPPING, block <= PGMIO_PARTITION_BLOCK, "Unsupported block type");
    for (const PGMIO_LOGICAL_ADDR_DATA* page : block_list(block))
        target.add_page(block, layout_page(page->get_name(), page->get_start_address(), page->get_qword_size(),
                                           page->get_qword_n_bits_used()));
}

// Has to run once the pages carry their final addresses, because both the stored layout and the
// report rows are read from them at this moment.
void PGMIO_INTERNAL_CONFIGURATION_MAPPING::finish_image(PGMIO_BITFIELD& image, const PGMIO_CCF& job,
                                                        const std::string& device_name)
{
    auto layout = std::make_unique<PGMIO_FLASH_MAPPING>();
    for (uint32_t block : {PGMIO_BOTTOM_BOOT, PGMIO_HEX_BLOCK, PGMIO_MAIN}) copy_block_layout(block, *layout);
    auto secondary = std::make_unique<PGMIO_SEC_BITFIELD>(0, false);
    secondary->set_device_name(device_name);
    // release() gives up ownership here: the secondary bit field receives the layout, and the
    // image receives the secondary bit field in the next statement.
    secondary->set_flash_mapping(layout.release());
    image.set_sec_bitfield(secondary.release());
    image.set_jtag_user_code(job.get_user_code());
    // The layout and the user code above are set with or without a report; only the rows below
    // depend on it.
    if (!is_map_report_open()) return;
    for (uint32_t block : {PGMIO_BOTTOM_BOOT, PGMIO_HEX_BLOCK, PGMIO_MAIN, PGMIO_TOP_BOOT}) {
        for (const PGMIO_LOGICAL_ADDR_DATA* page : block_list(block)) {
            // The end addresses in the rows are inclusive. A page at 0x1000 with 4096 bits covers
            // 512 bytes and ends at 0x11FF; if 1000 of its bits are used, that is 125 bytes and
            // the bracketed end is 0x107C.
            const uint32_t start = page->get_start_address();
            std::string used;
            // Only the main pages show a used end: they are listed with the size of their block,
            // which can be larger than the image in it.
            if (block == PGMIO_MAIN)
                used = pgmio_format(" (0x%.8X)",
                                    static_cast<uint32_t>(start + (page->get_qword_n_bits_used() + 7) / 8 - 1));
            write_map_report(pgmio_format("%-30s0x%.8X      0x%.8X%s\n", page->get_name().c_str(), start,
                                          static_cast<uint32_t>(start + (page->get_qword_size() + 7) / 8 - 1),
                                          used.c_str()));
        }
    }
}

// Returns false when the map report cannot be opened, when an image is larger than its block, or
// when the UFM file cannot be read. Only the second case sets did_not_fit, so the caller can tell
// a size problem from the others.
bool PGMIO_INTERNAL_CONFIGURATION_MAPPING::build_pages(std::vector<PGMIO_BITFIELD*>& out, PGMIO_CCF& job,
                                                       bool& did_not_fit, uint32_t* byte_count_out, bool update, bool,
                                                       uint32_t* gap_address_out, uint32_t* gap_size_out)
{
    did_not_fit = false;
    // Cleared before anything can fail, and before the update route is taken, so a size of 0 tells
    // the caller that there is no gap.
    if (gap_address_out) *gap_address_out = 0;
    if (gap_size_out) *gap_size_out = 0;
    if (update) return build_update(out, job, did_not_fit, byte_count_out);

    // 1-2: map report, device, flash record.
    if (!open_map_report(job, false)) return false;
    const FLASH_TARGET target = flash_target(job);
    const DIZ_IVOICE* device = target.device;
    const PGMIO_PCF_FILE_INFO* pcf = target.pcf;
    const uint64_t byte_count = target.byte_count;
    const uint64_t bit_count = byte_count * 8;
    const PGMIO_INTERNAL_FLASH_CONSTANTS* constants = target.constants;
    const DSET_KDV_DEV_OPTIONS_INFO* options = job.get_internal_configuration_option();
    PGMIO_CHECK(SOURCE_INTERNAL_CONFIG_MAPPING, options != nullptr, "internal_configuration_option != NULL");

    // 3-4: the new image and the SRAM object images.
    auto image = std::make_unique<PGMIO_BITFIELD>("Programmer", bit_count, true);
    uint8_t* bytes = image->get_base_address();
    const PGM_CHAIN_ELEMENT* element = first_element(job, 0);
    PGMIO_CHECK(SOURCE_INTERNAL_CONFIG_MAPPING, element != nullptr, "element != NULL");
    const PGMIO_BITFIELD* sof = element->get_bitfield();
    PGMIO_CHECK(SOURCE_INTERNAL_CONFIG_MAPPING, sof != nullptr, "sof_bitfield != NULL");
    // The block addresses come from the configuration device, while the data was made for the
    // device of the input file. They fit together only if both have the same die.
    PGMIO_CHECK(SOURCE_INTERNAL_CONFIG_MAPPING, device->get_die_type() == element->get_device()->get_die_type(),
                "device->get_die_type() == element->get_device()->get_die_type()");
    // The mode of the first image decides the blocks of both pages, which modes are allowed
    // without CFM1, and how far the user flash reaches.
    const PGMIO_CONFIG_SCHEME mode = sof->get_prog_mode();
    if (static_cast<uint32_t>(device->get_user_family_type()) != FAMILY_KELDRAVONN)
        pgmio_internal_error("Unsupport family for internal configuration mapping", SOURCE_INTERNAL_CONFIG_MAPPING,
                             __LINE__);
    const bool two_images = m_main.size() == 2;
    const PGM_CHAIN_ELEMENT* element2 = nullptr;
    const PGMIO_BITFIELD* sof2 = nullptr;
    // Loads the second input on first use and keeps it, so a job with one image is not asked for a
    // second element. Each branch that reads element2 or sof2 calls this first.
    auto second = [&]() {
        if (element2 == nullptr) {
            element2 = first_element(job, 1);
            PGMIO_CHECK(SOURCE_INTERNAL_CONFIG_MAPPING, element2 != nullptr, "element2 != NULL");
            sof2 = element2->get_bitfield();
            PGMIO_CHECK(SOURCE_INTERNAL_CONFIG_MAPPING, sof2 != nullptr, "sof2_bitfield != NULL");
        }
    };

    // 5: the ICB page.
    const BLOCK icb = block_of(*constants, ICB);
    check_block(icb, byte_count);
    // The encoder writes all 1024 ICB bits into the block.
    PGMIO_CHECK(SOURCE_INTERNAL_CONFIG_MAPPING, icb.bits >= PGMIO_MAX_ICB_BITS, "icb_bit_size >= MAX_ICB_BITS");
    // Size and used count are the same, since the ICB is listed as a full block.
    add_page(PGMIO_BOTTOM_BOOT, layout_page("ICB", icb.address, icb.bits, icb.bits));

    // 6: the key goes into the ICB only with the internal setting on.
    const uint8_t* key = nullptr;
    if (pgmio_tev10_internal_settings()) {
        const PGM_CHAIN_ELEMENT* source = nullptr;
        // The first image is asked first, and the second only when the first is not encrypted.
        // With neither encrypted the key stays null and is passed on as null.
        if (element->encrypt_bitstream()) {
            source = element;
        } else if (two_images) {
            second();
            if (element2->encrypt_bitstream()) source = element2;
        }
        if (source != nullptr) {
            key = source->get_key(PGM_AES_KEY_1);
            PGMIO_CHECK(SOURCE_INTERNAL_CONFIG_MAPPING, key != nullptr, "key != NULL");
        }
    }

    // 7: the ISP clamp entries.
    const std::vector<std::string>* clamps = nullptr;
    const char* clamp_source = nullptr;
    if (two_images) {
        second();
        // The second image wins if it has entries and either the first has none or isp_source is
        // set. With entries in both, isp_source off gives "initial" and on gives "secondary". If
        // the second is empty, the test further down falls back to the first whatever the option
        // says.
        if (!sof2->get_clamp_vector()->empty() && (sof->get_clamp_vector()->empty() || options->isp_source)) {
            clamps = sof2->get_clamp_vector();
            clamp_source = "secondary";
        }
    }
    if (clamps == nullptr && !sof->get_clamp_vector()->empty()) {
        clamps = sof->get_clamp_vector();
        clamp_source = "initial";
    }
    if (clamps != nullptr) {
        image->get_clamp_vector()->insert(image->get_clamp_vector()->end(), clamps->begin(), clamps->end());
        pgmio_post(pgmio_msg_isp_source_image(clamp_source));
    }

    // 8-9: devices without CFM1, and the CFM0-only option.
    const BLOCK cfm1 = block_of(*constants, CFM1);
    const BLOCK cfm2 = block_of(*constants, CFM2);
    // Without CFM1, CFM2 must be absent too, and the modes that place an image in CFM2 are
    // refused. PGMIO_CONFIG_SINGLE_IMAGE stays allowed: its union takes the CFM0 address, because
    // NONE loses the comparison.
    const bool no_cfm1 = cfm1.address == NONE;
    if (no_cfm1) {
        PGMIO_CHECK(SOURCE_INTERNAL_CONFIG_MAPPING, cfm1.bits == cfm2.bits && cfm1.address == cfm2.address,
                    "cfm1_block_size == cfm2_block_size && cfm1_block_addr == cfm2_block_addr");
        PGMIO_CHECK(
            SOURCE_INTERNAL_CONFIG_MAPPING,
            mode != PGMIO_CONFIG_SINGLE_IMAGE_ERAM && mode != PGMIO_CONFIG_SINGLE_COMP_IMAGE_ERAM &&
                mode != PGMIO_CONFIG_DUAL_COMP_IMAGE,
            "mode != PGMIO_SINGLE_INTERNAL_IMAGE_WITH_ERAM && mode != PGMIO_SINGLE_COMP_INTERNAL_IMAGE_WITH_ERAM "
            "&& mode != PGMIO_DUAL_COMP_INTERNAL_IMAGES");
    }
    // Only a message; the build goes on.
    if (!options->config_from_cfm0_only && device->get_pcf() == "kdv8_non_vr_analog" &&
        device->test_part_trait(static_cast<DEV_PART_TRAIT_ENUM>(14)))
        pgmio_post(pgmio_msg_device_does_not_support_drexa_ru_mode());

    // 10: the ICB block and the ICB record.
    uint8_t backup[8] = {0xFF, 0, 0, 0, 0, 0, 0, 0};
    // Encodes straight into the image at the ICB address and also fills backup. The record is
    // built from backup, so this call has to come before it, and both before the loop that stamps
    // the record on each image.
    pgmio_encode_icb(pcf->get_options_list(), options, mode, key, no_cfm1, bytes + icb.address, backup);
    uint8_t record[PGMIO_ICB_RECORD_BYTES];
    pgmio_build_icb_record(backup, record);

    // 11: the configuration images.
    const uint32_t width = block_of(*constants, FLASH_WIDTH).bits;
    // The width is a divisor in copy_word_reversed, so a zero from an absent constant must not get
    // that far.
    PGMIO_CHECK(SOURCE_INTERNAL_CONFIG_MAPPING, width == 64 || width == 128, "flash_width == 64 || flash_width == 128");
    for (size_t k = 0; k < m_main.size(); ++k) {
        PGMIO_LOGICAL_ADDR_DATA* page = m_main[k];
        const BLOCK block = image_block(*constants, mode, k);
        check_block(block, byte_count);
        const uint64_t page_bits = page->get_qword_size();
        PGMIO_CHECK(SOURCE_INTERNAL_CONFIG_MAPPING, page_bits > MIN_PAGE_BITS,
                    "page_bit_size > ((32 + 1 + 38 + 1 + 4) * 32)");
        pgmio_debug_print(2,
                          "Internal configuration: Block start address: 0x%08X, block bit size: 0x%08X, User page bit "
                          "size: 0x%08X",
                          block.address, static_cast<uint32_t>(block.bits), static_cast<uint32_t>(page_bits));
        // Compares the whole page size and not the used bits. By now the ICB page has been added,
        // and a failure on the second image leaves the first page already moved to its block.
        if (block.bits < page_bits) {
            did_not_fit = true;
            cant_fit(job, page->get_name());
            return false;
        }
        PGMIO_CHECK(SOURCE_INTERNAL_CONFIG_MAPPING, page->get_data() != nullptr, "page_data != NULL");
        // The byte address is widened before it is multiplied by 8, because a bit address may need
        // more than 32 bits.
        copy_word_reversed(page->get_data(), page_bits, bytes, uint64_t{block.address} * 8, width);
        // Must follow the copy, since it overwrites the first bytes the page has just put there.
        // Both images of a dual build get the same record.
        std::memcpy(bytes + block.address, record, sizeof record);
        // Read before the page is resized and put back afterwards, so that the count of used bits
        // does not depend on what the resize does to it.
        const uint64_t used = page->get_qword_n_bits_used();
        page->set_start_address(block.address);
        page->set_size_without_data(block.bits);
        page->set_n_bits_used(used);
    }

    // 12: the UFM data.
    const uint32_t available = sof->get_unvm_available_bit_size();
    const uint32_t page_bit_size = sof->get_unvm_bit_size();
    std::vector<uint8_t> file_data;
    // The first image is the default source. It also stays the source when the second image is
    // chosen but the job has just one.
    const uint8_t* ufm = sof->get_unvm_base_address();
    if (options->ufm_source == DSET_KDV_DEV_OPTIONS_INFO::UFM_SECOND_IMAGE && two_images) {
        second();
        PGMIO_CHECK(SOURCE_INTERNAL_CONFIG_MAPPING,
                    element->get_device()->get_die_type() == element2->get_device()->get_die_type(),
                    "element->get_device()->get_die_type() == device->get_die_type()");
        // The sizes read from the first image stay in use for the rest of the method, so data from
        // the second must match them exactly.
        PGMIO_CHECK(SOURCE_INTERNAL_CONFIG_MAPPING, sof2->get_unvm_bit_size() == page_bit_size,
                    "sof_bitfield->get_unvm_bit_size() == page_bit_size");
        PGMIO_CHECK(SOURCE_INTERNAL_CONFIG_MAPPING, sof2->get_unvm_available_bit_size() == available,
                    "sof_bitfield->get_unvm_available_bit_size() == unvm_available_bit_size");
        ufm = sof2->get_unvm_base_address();
    } else if (options->ufm_source == DSET_KDV_DEV_OPTIONS_INFO::UFM_FILE && !options->ufm_filepath.empty()) {
        file_data = pgmio_read_ufm_file(options->ufm_filepath, available);
        // An empty buffer is an error only if data was expected; with no bits available it is the
        // normal result.
        if (file_data.empty() && available > 0) {
            pgmio_post(pgmio_msg_file_io_error(pgmio_ufm_file_path(options->ufm_filepath)));
            return false;
        }
        // Points into file_data, which is declared outside this branch so that the bytes still
        // exist when they are copied further down.
        ufm = file_data.data();
    }

    // 13: the UFM block and its gap.
    const uint32_t die = static_cast<uint32_t>(device->get_die_type());
    std::vector<uint32_t> ufm_types;
    if (!ufm_without_ufm1(die)) ufm_types.push_back(UFM1);
    ufm_types.push_back(UFM0);
    // In these two modes the configuration image does not occupy CFM2, so the block joins the user
    // flash. PGMIO_CONFIG_SINGLE_COMP_IMAGE keeps its image in CFM0 alone, which frees CFM1 as
    // well.
    const bool cfm2_in_ufm = mode == PGMIO_CONFIG_SINGLE_IMAGE || mode == PGMIO_CONFIG_SINGLE_COMP_IMAGE;
    if (cfm2_in_ufm) ufm_types.push_back(CFM2);
    if (mode == PGMIO_CONFIG_SINGLE_COMP_IMAGE) ufm_types.push_back(CFM1);
    BLOCK ufm_block;
    for (uint32_t type : ufm_types) {
        // The same joining as in union_of, done by hand because that function takes a fixed list
        // and the types here are picked at run time.
        const BLOCK b = block_of(*constants, type);
        ufm_block.bits += b.bits;
        ufm_block.address = std::min(ufm_block.address, b.address);
    }
    PGMIO_CHECK(SOURCE_INTERNAL_CONFIG_MAPPING, page_bit_size % 8 == 0, "(page_bit_size % 8) == 0");
    // User data is reversed in 32-bit words, so whole words are needed for the copy to stay within
    // its range.
    PGMIO_CHECK(SOURCE_INTERNAL_CONFIG_MAPPING, available % 32 == 0, "(unvm_available_bit_size % 32) == 0");
    PGMIO_CHECK(SOURCE_INTERNAL_CONFIG_MAPPING, available <= page_bit_size, "unvm_available_bit_size <= page_bit_size");
    PGMIO_CHECK(SOURCE_INTERNAL_CONFIG_MAPPING, available <= ufm_block.bits,
                "unvm_available_bit_size <= block_bit_size");
    uint64_t gap_bits = 0;
    uint32_t gap_address = 0;
    // With no bits available nothing is copied or checked here, and the UFM page is still added,
    // with a size of 0.
    if (available > 0) {
        PGMIO_CHECK(SOURCE_INTERNAL_CONFIG_MAPPING, ufm != nullptr, "file_data != NULL && bit_size > 0");
        PGMIO_CHECK(SOURCE_INTERNAL_CONFIG_MAPPING, ufm_block.address != NONE,
                    "block_size != 0 && block_addr != UINT(-1)");
        // CFM2 is a hole in the UFM area only where it belongs to that area.
        if (cfm2_is_ufm_gap(die) && cfm2_in_ufm && cfm2.present()) {
            PGMIO_CHECK(SOURCE_INTERNAL_CONFIG_MAPPING, cfm2.bits % 32 == 0, "(gap_bit_size % 32) == 0");
            PGMIO_CHECK(SOURCE_INTERNAL_CONFIG_MAPPING,
                        cfm2.address != 0 && cfm2.address != NONE && cfm2.address > ufm_block.address,
                        "gap_addr != 0 && gap_addr != UINT(-1) && gap_addr > block_addr");
            PGMIO_CHECK(SOURCE_INTERNAL_CONFIG_MAPPING, uint64_t{ufm_block.address} + available / 8 >= cfm2.address,
                        "(block_addr + (unvm_available_bit_size/8)) >= gap_addr");
            // Data that ends exactly where CFM2 starts needs no second part. With the user flash
            // at 0x800 and CFM2 at 0x1000, 0x4000 bits end at 0x1000 and leave no gap, while
            // 0x6000 bits end at 0x1400 and have to jump over CFM2.
            if (uint64_t{ufm_block.address} + available / 8 != cfm2.address) {
                gap_bits = cfm2.bits;
                gap_address = cfm2.address;
            }
        }
        // In the example with 0x6000 bits, (0x1000 - 0x800) * 8 puts 0x4000 bits before the gap
        // and leaves 0x2000 for behind it.
        const uint64_t first_bits = gap_bits ? uint64_t{gap_address - ufm_block.address} * 8 : available;
        PGMIO_CHECK(SOURCE_INTERNAL_CONFIG_MAPPING, uint64_t{ufm_block.address} * 8 + available + gap_bits <= bit_count,
                    "(block_addr + (block_bit_size/8)) <= byte_count");
        // The word here is 32 bits for both flash widths, unlike the configuration images, which
        // use the width from the constants.
        copy_word_reversed(ufm, first_bits, bytes, uint64_t{ufm_block.address} * 8, 32);
        uint64_t filled = first_bits;
        if (gap_bits) {
            // The rest of the data continues behind the gap, word-aligned.
            std::vector<uint8_t> rest((available - first_bits + 7) / 8, 0xFF);
            // Moves the remaining bits down to bit 0 of a buffer of their own, because
            // copy_word_reversed counts words from the start of its source.
            for (uint64_t j = 0; j < available - first_bits; ++j)
                if ((ufm[(first_bits + j) / 8] >> ((first_bits + j) % 8) & 1) == 0)
                    rest[j / 8] &= static_cast<uint8_t>(~(1u << (j % 8)));
            copy_word_reversed(rest.data(), available - first_bits, bytes, (uint64_t{gap_address} + gap_bits / 8) * 8,
                               32);
            filled += available - first_bits;
            if (gap_address_out) *gap_address_out = gap_address;
            // Given in bytes, whereas gap_bits is in bits.
            if (gap_size_out) *gap_size_out = static_cast<uint32_t>(gap_bits / 8);
        }
        PGMIO_CHECK(SOURCE_INTERNAL_CONFIG_MAPPING, filled == available, "filled_bit == unvm_available_bit_size");
    }

    // 14-15: the UFM page, the layout, the output and the map rows.
    add_page(PGMIO_HEX_BLOCK, layout_page("UFM", ufm_block.address, available + gap_bits, available + gap_bits));
    image->set_prog_mode(mode);
    // Comes after the last add_page because it copies the page lists. The UFM page counts the gap
    // in its size, so its report row spans the hole.
    finish_image(*image, job, device->get_name());
    if (is_map_report_open()) write_map_report(pgmio_icb_settings_report(pcf->get_options_list(), options));
    if (byte_count_out) *byte_count_out = static_cast<uint32_t>(byte_count);
    out.push_back(image.release());
    return true;
}

// Expects the new image as the first page of m_main, the existing programming file as input 0 and
// the new SRAM object as input 1. Apart from the CFM2 plus CFM1 area, the result is byte for byte
// the old file.
bool PGMIO_INTERNAL_CONFIGURATION_MAPPING::build_update(std::vector<PGMIO_BITFIELD*>& out, PGMIO_CCF& job,
                                                        bool& did_not_fit, uint32_t* byte_count_out)
{
    if (!open_map_report(job, true)) return false;
    const FLASH_TARGET target = flash_target(job);
    const DIZ_IVOICE* device = target.device;
    const uint64_t byte_count = target.byte_count;
    const uint64_t bit_count = byte_count * 8;
    const PGMIO_INTERNAL_FLASH_CONSTANTS* constants = target.constants;

    // 2: the page to place and the update block (CFM2 + CFM1).
    PGMIO_CHECK(SOURCE_INTERNAL_CONFIG_MAPPING, !m_main.empty(), "list != NULL");
    // The pointer stays good after the later insert at the front of m_main, because that vector
    // holds pointers and not the pages themselves.
    PGMIO_LOGICAL_ADDR_DATA* page = m_main.front();
    const BLOCK cfm2 = block_of(*constants, CFM2);
    const BLOCK cfm1 = block_of(*constants, CFM1);
    const BLOCK cfm0 = block_of(*constants, CFM0);
    PGMIO_CHECK(SOURCE_INTERNAL_CONFIG_MAPPING, cfm2.present(),
                "update_block_size != 0 && update_block_addr != UINT(-1)");
    PGMIO_CHECK(SOURCE_INTERNAL_CONFIG_MAPPING, cfm1.present() && cfm0.present(),
                "block_size != 0 && block_addr != UINT(-1)");
    const uint32_t width = block_of(*constants, FLASH_WIDTH).bits;
    PGMIO_CHECK(SOURCE_INTERNAL_CONFIG_MAPPING, width == 64 || width == 128, "flash_width == 64 || flash_width == 128");
    // Only the CFM2 address is used as the start, so CFM1 has to follow it directly for the summed
    // size to be right.
    const BLOCK update{cfm2.bits + cfm1.bits, cfm2.address};
    PGMIO_CHECK(SOURCE_INTERNAL_CONFIG_MAPPING, update.bits % 32 == 0, "(update_block_size % 32) == 0");
    check_block(update, byte_count);
    check_block(cfm0, byte_count);
    const uint64_t page_bits = page->get_qword_size();
    if (update.bits < page_bits) {
        did_not_fit = true;
        cant_fit(job, page->get_name());
        return false;
    }

    // 4: the existing dual-image file and the new SRAM object image.
    const PGM_CHAIN_ELEMENT* element = first_element(job, 0);
    PGMIO_CHECK(SOURCE_INTERNAL_CONFIG_MAPPING, element != nullptr && element->is_keldravonn(true),
                "element != NULL && element->is_keldravonn(true)");
    const PGMIO_BITFIELD* pof = element->get_bitfield();
    PGMIO_CHECK(SOURCE_INTERNAL_CONFIG_MAPPING, pof != nullptr, "pof_bitfield != NULL");
    // In another mode CFM2 and CFM1 would not hold a replaceable second image, so rewriting them
    // would destroy other content.
    PGMIO_CHECK(SOURCE_INTERNAL_CONFIG_MAPPING, pof->get_prog_mode() == PGMIO_CONFIG_DUAL_COMP_IMAGE,
                "pof_bitfield->get_prog_mode() == PGMIO_DUAL_COMP_INTERNAL_IMAGES");
    // Equal sizes are what allow the copy of byte_count bytes below to read the old file from end
    // to end.
    PGMIO_CHECK(SOURCE_INTERNAL_CONFIG_MAPPING, pof->get_bit_size() == bit_count,
                "pof_bitfield->get_bit_size() == bit_count");
    PGMIO_CHECK(SOURCE_INTERNAL_CONFIG_MAPPING, element->get_device()->get_die_type() == device->get_die_type(),
                "element->get_device()->get_die_type() == device->get_die_type()");
    const PGM_CHAIN_ELEMENT* element2 = first_element(job, 1);
    PGMIO_CHECK(SOURCE_INTERNAL_CONFIG_MAPPING, element2 != nullptr && element2->is_sram_keldravonn(nullptr),
                "element != NULL && element->is_sram_keldravonn()");
    PGMIO_CHECK(SOURCE_INTERNAL_CONFIG_MAPPING,
                element2->get_bitfield() != nullptr &&
                    element2->get_bitfield()->get_prog_mode() == PGMIO_CONFIG_DUAL_COMP_IMAGE,
                "element->get_bitfield()->get_prog_mode() == PGMIO_DUAL_COMP_INTERNAL_IMAGES");

    // 5: the new image: the old file with the update block rewritten.
    auto image = std::make_unique<PGMIO_BITFIELD>("Programmer", bit_count, true);
    uint8_t* bytes = image->get_base_address();
    PGMIO_CHECK(SOURCE_INTERNAL_CONFIG_MAPPING, pof->get_base_address() != nullptr, "pof_bitfield != NULL");
    std::memcpy(bytes, pof->get_base_address(), byte_count);
    // The old image must be set back to ones first, because the copy only clears bits. Writing
    // 0xF0 over an old 0x0F without this would leave 0x00.
    std::memset(bytes + update.address, 0xFF, update.bits / 8);
    PGMIO_CHECK(SOURCE_INTERNAL_CONFIG_MAPPING, page->get_data() != nullptr, "page_data != NULL");
    copy_word_reversed(page->get_data(), page_bits, bytes, uint64_t{update.address} * 8, width);
    // The record is taken from the head of CFM0 in the old file and not encoded again, so both
    // images carry the same one. It has to follow the copy, which fills the same bytes.
    std::memcpy(bytes + update.address, pof->get_base_address() + cfm0.address, PGMIO_ICB_RECORD_BYTES);

    // 6: the pages.
    const BLOCK icb = block_of(*constants, ICB);
    add_page(PGMIO_BOTTOM_BOOT, layout_page("ICB", icb.address, icb.bits, icb.bits));
    // Puts the untouched first image in front, so m_main lists CFM0 first and the updated page
    // second, the page order of a dual build.
    m_main.insert(m_main.begin(), layout_page("CFM0", cfm0.address, cfm0.bits, cfm0.bits));
    const uint64_t used = page->get_qword_n_bits_used();
    page->set_start_address(update.address);
    page->set_size_without_data(update.bits);
    page->set_n_bits_used(used);
    const BLOCK ufm1 = block_of(*constants, UFM1);
    const BLOCK ufm0 = block_of(*constants, UFM0);
    PGMIO_CHECK(SOURCE_INTERNAL_CONFIG_MAPPING, ufm1.present() && ufm0.present(),
                "block_size != 0 && block_addr != UINT(-1)");
    // Starts at UFM1 and covers both blocks in full: the user flash was copied from the old file,
    // and nothing here measures how much of it is in use.
    add_page(PGMIO_HEX_BLOCK, layout_page("UFM", ufm1.address, ufm1.bits + ufm0.bits, ufm1.bits + ufm0.bits));

    // 7: layout, user code, output and map rows.
    image->set_prog_mode(PGMIO_CONFIG_DUAL_COMP_IMAGE);
    finish_image(*image, job, device->get_name());
    if (byte_count_out) *byte_count_out = static_cast<uint32_t>(byte_count);
    out.push_back(image.release());
    return true;
}
