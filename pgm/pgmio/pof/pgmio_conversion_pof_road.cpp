// The programming-object road of the conversion output writer: the
// configuration device and its flash mapping, the page data of the job's
// pages, partial-reconfiguration pages and partitions, the firmware page of
// SDM jobs, the programming images that the mapping builds, the automatic
// raw programming data files and one programming object file per image.
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core_settings.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_conversion_writer_export.h"
#include "pgmio_conversion_writer_internal.h"
#include "pgmio_device_export.h"
#include "pgmio_fbgen_proxy_export.h"
#include "pgmio_flash_mapping_export.h"
#include "pgmio_flash_placement_internal.h"
#include "pgmio_jtag_info_export.h"
#include "pgmio_msg.h"
#include "pgmio_options_export.h"
#include "pgmio_output_writers_export.h"
#include "pgmio_page_builder.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_pof_internal.h"
#include "pgmio_pofio_export.h"
#include "pgmio_sdm_firmware.h"
#include "prog_bitassembler.h"
#include "prog_devices.h"
#include "prog_famdb.h"

namespace {

constexpr const char* SOURCE_CONVERSION_POF_ROAD = PGMIO_POF_SOURCE;

constexpr uint32_t FAMILY_ASC = 10;
constexpr uint32_t USER_FAMILY_INTERNAL_FLASH = 72;
constexpr uint64_t LARGE_FLASH_BITS = uint64_t{1} << 28;
// The file option that tells the programmer a chain element came without
// a programming image.
constexpr auto OPTION_ELEMENT_WITHOUT_IMAGE = static_cast<PGMIO_PCF_OPTIONS_ENUM>(3);
constexpr unsigned BOOT_INFO_PAGE = 8;

std::string format(const char* pattern, const std::string& a, long long n)
{
    char text[1024];
    std::snprintf(text, sizeof text, pattern, a.c_str(), n);
    return text;
}

std::string format(const char* pattern, const std::string& a, const std::string& b)
{
    char text[1024];
    std::snprintf(text, sizeof text, pattern, a.c_str(), b.c_str());
    return text;
}

std::string format(const char* pattern, const std::string& a, const std::string& b, long long n)
{
    char text[1024];
    std::snprintf(text, sizeof text, pattern, a.c_str(), b.c_str(), n);
    return text;
}

// The device's programming records (null without any).
const PGMIO_PCF_FILE_INFO_LIST* records_of(const DIZ_IVOICE* device)
{
    if (device == nullptr || device->get_pcf_info() == nullptr) return nullptr;
    return device->get_pcf_info()->get_pcf_file_info(pgmio_lower(device->get_pcf()));
}

uint64_t record_bit_count(const DIZ_IVOICE* device, size_t index)
{
    const PGMIO_PCF_FILE_INFO_LIST* list = records_of(device);
    PGMIO_CHECK(SOURCE_CONVERSION_POF_ROAD, list != nullptr, "tree_list != NULL");
    PGMIO_CHECK(SOURCE_CONVERSION_POF_ROAD, index < list->size() && (*list)[index] != nullptr, "tree_list != NULL");
    return (*list)[index]->get_device_bit_count(true);
}

// The programming record of a flash that only the family flash database
// knows: one data field as large as the flash and the JIC tag list.
std::unique_ptr<PGMIO_PCF_FILE_INFO> make_flash_record(const GFPDB_FLASH& flash, const GFPDB_MGR& manager)
{
    auto record = std::make_unique<PGMIO_PCF_FILE_INFO>();
    const uint32_t bytes = static_cast<uint32_t>(flash.get_size() & 0x1FFFFFFFu);
    record->set_pcf_field_list(new std::vector<PGMIO_PCF_FIELD*>{new PGMIO_PCF_FIELD(
        0, 0, static_cast<uint16_t>((bytes % 8192) * 8), static_cast<uint16_t>(bytes / 8192), 0, 256, 0xFFFFFFFFu)});
    record->set_n_sid_values(1);
    record->set_ptag_list({{"jic", {1, 2, 3, 35, 17, 26, 8}}});
    uint32_t mask = 0;
    for (int scheme : manager.get_supported_schemes()) mask |= 1u << (static_cast<uint32_t>(scheme) % 32);
    record->set_prog_mode_mask(mask, 0);
    return record;
}

// Facts of the first chain with elements.
struct FIRST_CHAIN {
    bool found = false;
    bool advanced = false;
    uint32_t dummy[4] = {0, 0, 0, 0};  // x1 small, x1 large, x4 small, x4 large
};

class POF_ROAD {
public:
    explicit POF_ROAD(PGMIO_CONVERSION_RUN& run) : w(run) {}
    ~POF_ROAD() { release(); }
    POF_ROAD(const POF_ROAD&) = delete;
    POF_ROAD& operator=(const POF_ROAD&) = delete;

    void run();

private:
    PGMIO_CONVERSION_RUN& w;
    std::string device_name;  // the configuration device named in the file options
    const DIZ_IVOICE* device = nullptr;
    std::unique_ptr<DIZ_IVOICE> db_device;  // a flash known only to the family flash database
    std::unique_ptr<PGMIO_PCF_FILE_INFO> db_record;
    uint64_t db_flash_bytes = 0;
    std::unique_ptr<PGMIO_FLASH_MAPPING> mapping;
    std::vector<std::unique_ptr<PGMIO_LOGICAL_ADDR_DATA>> own_pages;  // PR SOF and partition pages
    std::vector<PGMIO_BITFIELD*> images;
    std::unique_ptr<PGMIO_POFIO> pofio;
    std::string pof_device_name;  // the device name the programming object files name
    FIRST_CHAIN first;
    uint32_t used_bytes = 0;
    uint32_t gap_address = 0;
    uint32_t gap_size = 0;
    // SDM jobs
    bool sdm = false;
    uint32_t block_size = 0;
    bool pointer_offset_flag = false;
    std::unique_ptr<PGMIO_LOGICAL_PAGE> firmware_page;  // while inserted, also pages[0]
    uint32_t n_written = 0;
    bool pages_dropped = false;  // the mapping's pages gave their data to the images

    // Page i of the job among the writer's pages.
    PGMIO_LOGICAL_PAGE* job_page(uint32_t i) const { return w.pages[i + (firmware_page ? 1 : 0)]; }
    void fail(const char* step)
    {
        pgmio_debug_print(2, "Fail in %s", step);
        w.result = false;
    }
    void delete_images()
    {
        for (PGMIO_BITFIELD* image : images) delete image;
        images.clear();
    }
    void release()
    {
        delete_images();
        pofio.reset();
        fold_back_firmware();
        // Mended: a memory map report that could not be written (a full
        // disk) was posted as an error while the run still succeeded.
        if (mapping && !mapping->finish_map_report()) w.result = false;
        mapping.reset();
        own_pages.clear();
    }

    bool resolve_device();
    void scan_chains();
    void examine_incomplete_input();
    bool pr_pages();
    bool firmware_setup();
    bool firmware_single_image();
    bool firmware_remote_update();
    void image_pointers(uint32_t i);
    bool patch_remote_update();
    bool main_pages();
    void partitions();
    bool later_steps_read_pages() const;
    void release_element_frames();
    void release_element_images();
    void release_page_frames();
    bool build_images();
    bool rebuild_images(const char* failure);
    bool replace_boot_info_page();
    bool insert_firmware_page(const PGMIO_BV_LIST& cmf);
    bool rebuild_main_page(uint32_t g, PGMIO_LOGICAL_PAGE* logical);
    void sign_pages();
    bool sign_single_firmware_image(const std::vector<std::string>& settings);
    bool sign_remote_update_boot_image(uint32_t n_main);
    void engineering_certificate();
    void offset_remote_update_blocks(uint32_t offset);
    void auto_rpd_serial();
    void auto_rpd_internal_flash();
    void write_pof_files();
    void fold_back_firmware();
};

// Step 3: the configuration device and the mapping of its flash.
bool POF_ROAD::resolve_device()
{
    w.options->get_configuration_eprom(device_name);
    pgmio_debug_print(2, "Configuration EPROM is %s", device_name.c_str());
    if (w.options->create_pfl_file() &&
        GFPDB_HELPER::is_gfpdb_flash(device_name, static_cast<int>(w.mode), true, false)) {
        GFPDB_MGR* manager = GFPDB_HELPER::get_flash_manager(static_cast<int>(w.mode), false);
        PGMIO_CHECK(SOURCE_CONVERSION_POF_ROAD, manager != nullptr, "gfpdb_mgr != NULL");
        db_device.reset(DIZ_IVOICE_INDEX::create_new_cfg_device(device_name, manager->get_device_family()));
        PGMIO_CHECK(SOURCE_CONVERSION_POF_ROAD, db_device != nullptr, "eprom_device != NULL");
        const GFPDB_FLASH* flash = manager->get_flash(device_name);
        PGMIO_CHECK(SOURCE_CONVERSION_POF_ROAD, flash != nullptr, "flash != NULL");
        db_flash_bytes = flash->get_size();
        db_record = make_flash_record(*flash, *manager);
        device = db_device.get();
    } else {
        device = DIZ_IVOICE_INDEX::lookup_device(device_name);
        PGMIO_CHECK(SOURCE_CONVERSION_POF_ROAD, device != nullptr, "eprom_device != NULL");
    }
    PGMIO_FLASH_MAPPING* made = nullptr;
    pgmio_create_flash_mapping(w.ccf, device, made, db_record.get());
    mapping.reset(made);
    // A mapping kind this build cannot lay out has posted its error.
    if (mapping == nullptr) {
        fail("create_flash_mapping");
        return false;
    }
    return true;
}

// Step 4.
void POF_ROAD::scan_chains()
{
    for (uint32_t p = 0; p < w.ccf.get_n_pages(); ++p) {
        for (uint32_t c = 0; c < w.ccf.get_width(); ++c) {
            const std::vector<PGM_CHAIN_ELEMENT*> chain = w.ccf.get_device_chain(c, p);
            if (chain.empty()) continue;
            if (!first.found && chain[0] != nullptr) {
                first.found = true;
                first.advanced = chain[0]->is_advanced_family();
                const PGMDEV_DEVICE_INFO* info = chain[0]->get_device() ? chain[0]->get_device()->get_info() : nullptr;
                if (info != nullptr) {
                    first.dummy[0] = info->spi_dummy_clk_x1_128mb;
                    first.dummy[1] = info->spi_dummy_clk_x1_256mb;
                    first.dummy[2] = info->spi_dummy_clk_x4_128mb;
                    first.dummy[3] = info->spi_dummy_clk_x4_256mb;
                }
            }
            for (const PGM_CHAIN_ELEMENT* element : chain) {
                if (element != nullptr && element->get_bitfield() != nullptr) continue;
                w.options->set_option_value(OPTION_ELEMENT_WITHOUT_IMAGE, true);
                return;
            }
        }
    }
}

// Step 5: a provisioning raw binary input makes the bitstream incomplete.
void POF_ROAD::examine_incomplete_input()
{
    if (!w.options->create_pof_file() || w.pages.empty()) return;
    for (const PGM_CHAIN_ELEMENT* element : w.ccf.get_device_chain(0, 0)) {
        if (element == nullptr || fio_get_extension_type(element->get_path()) != FIO_RBF_EXT) continue;
        BITASM_RBF_INFO info;
        BITASM_MGR::get_rbf_info(element->get_path().fullpath(), 0, info);
        if (info.kind == "PROV") {
            w.incomplete = true;
            pgmio_debug_print(2, "Ignore programming mode checking when incomplete bitstream is used.");
            return;
        }
    }
}

// Step 7.
bool POF_ROAD::pr_pages()
{
    if (w.pr_pages.empty()) return true;
    PGMIO_CHECK(SOURCE_CONVERSION_POF_ROAD, w.pr_pages.size() == w.ccf.get_n_pr_sof_pages(),
                "UINT(pr_page.size()) == n_pr_pages");
    for (uint32_t i = 0; i < w.pr_pages.size(); ++i) {
        PGMIO_CHECK(SOURCE_CONVERSION_POF_ROAD, w.pr_pages[i] != nullptr, "list != NULL");
        const PGMIO_BV_LIST line = w.pr_pages[i]->get_bv_list(0);
        PGMIO_LOGICAL_ADDR_DATA* page = nullptr;
        const bool ok = pgmio_build_pr_sof_page_data(&line, &page, w.ccf, i);
        std::unique_ptr<PGMIO_LOGICAL_ADDR_DATA> owned(page);
        if (!ok || owned == nullptr) {
            fail("create_pof_buffers");
            return false;
        }
        mapping->add_page(PGMIO_PR_SOF_BLOCK, owned.get());
        own_pages.push_back(std::move(owned));
    }
    return true;
}

// Step 8: the firmware page of SDM jobs and the BOOT_INFO page.
bool POF_ROAD::firmware_setup()
{
    sdm = w.ccf.is_cmf_reg_used();
    if (!sdm) return true;
    PGM_CHAIN_ELEMENT* element = w.ccf.get_element(0, 0, 0);
    const PGMDEV_DEVICE_INFO* info =
        element != nullptr && element->get_device() != nullptr ? element->get_device()->get_info() : nullptr;
    block_size = info != nullptr ? info->cmf_flash_block_size : 0;
    PGMIO_CHECK(SOURCE_CONVERSION_POF_ROAD, block_size != 0, "cmf_flash_block_size != 0");
    w.ccf.add_cmf_data(0);
    if (w.ccf.get_n_pages() <= 1) return firmware_single_image();
    return firmware_remote_update();
}

// Several images: the firmware page holds the remote-update boot image of
// the factory image with its four boot-information blocks.
bool POF_ROAD::firmware_remote_update()
{
    pgmio_debug_print(2, "SDM-based RU enabled, there are %u images.", w.ccf.get_n_pages());
    uint32_t f = 0;
    for (uint32_t p = 0; p < w.ccf.get_n_pages(); ++p) {
        if (w.ccf.get_page_user_name(p) != "FACTORY_IMAGE") continue;
        f = p;
        break;
    }
    const std::vector<PGM_CHAIN_ELEMENT*> chain = w.ccf.get_device_chain(0, f);
    PGM_CHAIN_ELEMENT* factory = chain.empty() ? nullptr : chain[0];
    PGMIO_CHECK(SOURCE_CONVERSION_POF_ROAD, factory != nullptr && factory->get_device() != nullptr, "factory_element");
    const DIZ_IVOICE* device = factory->get_device();
    auto ru = std::make_unique<PGM_CHAIN_ELEMENT>(device);
    ru->set_path(factory->get_path());
    ru->set_bek_path(*factory->get_bek_path());
    ru->set_password_path(factory->get_password_path());
    const PGM_JTAG_INFO* jtag = device->jtag_info();
    pgmio_debug_print(2, "Chain size %d, factory image file %s name %s pcf %s family_pcf %s idcode 0x%08x mask 0x%08x",
                      static_cast<int>(chain.size()), factory->get_path().fullpath().c_str(),
                      device->get_name().c_str(), device->get_pcf().c_str(), device->get_family_pcf().c_str(),
                      jtag != nullptr ? jtag->idcode(0).idcode() : 0u, jtag != nullptr ? jtag->idcode(0).mask() : 0u);
    ru->set_fw_source(w.ccf.get_fw_source(0, 0, f));
    const bool status =
        PGM_CHAIN_ELEMENT::create_chain_element(ru.get(), false, nullptr, false, w.mode, false, false, false);
    PGMIO_CHECK(SOURCE_CONVERSION_POF_ROAD, status, "status");
    if (!PGMIO_F2P::create_cmf_ru_bitstream(ru.get(), &w.ccf, false)) {
        fail("create_cmf_ru_bitstream");
        return false;
    }
    // The element's vectors become the working list (reverse order) and
    // leave the element.
    PGM_CHAIN_ELEMENT::BV_LIST* own = ru->get_bv_list(0);
    PGMIO_CHECK(SOURCE_CONVERSION_POF_ROAD, own != nullptr && !own->empty(), "ru_boot_image_bv_list");
    PGMIO_BV_LIST working(own->rbegin(), own->rend());
    own->clear();
    PGMIO_CHECK(SOURCE_CONVERSION_POF_ROAD, working.back()->get_type() == PGMIO_CMF_DESCRIPTOR,
                "bv_list.back()->get_type() == PGMIO_CMF_DESCRIPTOR");
    pointer_offset_flag = true;
    PGMIO_F2P::CMF_UPDATE_OPTIONS update;
    update.relative_address = true;
    PGMIO_F2P::update_cmf_main_image_pointers(w.ccf, working, 4ull * block_size, update);
    PGMIO_BV_LIST cmf;
    const bool extracted = PGMIO_F2P::extract_cmf_section(working, cmf, true);
    // The body is copied into the boot information; the originals go.
    const bool built = extracted && create_sdm_boot_info_bitstream(cmf, working, block_size, true);
    for (PGMIO_BIT_VECTOR* bv : working) delete bv;
    if (!built) {
        // A boot image longer than its 64 KiB region is refused.
        for (PGMIO_BIT_VECTOR* bv : cmf) delete bv;
        pgmio_post(pgmio_msg_unsupported_device(device->get_name()));
        fail("create_sdm_boot_info_bitstream");
        return false;
    }
    if (!insert_firmware_page(cmf)) return false;
    return true;
}

// Per image of several: the image's firmware points at its sections as if
// the image started at address 0; the patch after placement moves them.
void POF_ROAD::image_pointers(uint32_t i)
{
    PGMIO_BV_LIST working = job_page(i)->get_bv_list(0);
    if (working.empty() || working.back() == nullptr || working.back()->get_type() != PGMIO_CMF_DESCRIPTOR) return;
    const bool is_auto = w.ccf.get_addr_scheme(0) == PGMIO_PAGE_ADDRESS_AUTO;
    if (is_auto) pointer_offset_flag = true;
    pgmio_debug_print(
        2, "%s is_auto_addr=%d, start_address=0x%08x (multiple images, generate the pointer based on address 0)",
        w.ccf.get_page_user_name(i).c_str(), is_auto ? 1 : 0, is_auto ? 0u : w.ccf.get_start_address(i));
    PGMIO_F2P::CMF_UPDATE_OPTIONS update;
    update.include_puf_data = true;
    update.puf_data_copies = true;
    update.relative_address = is_auto;
    PGMIO_F2P::update_cmf_main_image_pointers(w.ccf, working, 0, update);
}

// After the first build of several images: each image's firmware moves
// to its placed start, and the pointer blocks, sub-partition tables and
// remote-update addresses are written; then the images are built again.
bool POF_ROAD::patch_remote_update()
{
    const uint32_t n_main = mapping->get_n_pages(PGMIO_MAIN);
    if (!firmware_page || n_main < 2) return true;
    pgmio_debug_print(2, "Detect multiple SDM-based images");
    std::vector<uint64_t> starts;
    for (uint32_t i = 0; i < n_main; ++i) {
        PGMIO_LOGICAL_ADDR_DATA* page = mapping->get_page(PGMIO_MAIN, i);
        PGMIO_CHECK(SOURCE_CONVERSION_POF_ROAD, page != nullptr && page->get_data() != nullptr, "cmf_data");
        const uint32_t start = page->get_start_address();
        const uint64_t n_bytes = (page->get_qword_size() + 7) / 8;
        pgmio_debug_print(2, "%-20s 0x%08x-0x%08x, bit_size=0x%08x", page->get_name().c_str(), start,
                          static_cast<uint32_t>(start + n_bytes - 1), static_cast<uint32_t>(page->get_qword_size()));
        PGMIO_F2P::offset_cmf_main_image_pointers(page->get_data(), static_cast<uint32_t>(n_bytes), start,
                                                  pointer_offset_flag);
        const PGMIO_BV_LIST line = job_page(i)->get_bv_list(0);
        if (!line.empty() && line.back() != nullptr && line.back()->get_type() == PGMIO_CMF_DESCRIPTOR)
            PGMIO_F2P::offset_cmf_main_image_pointers(line.back()->get_base_address(), line.back()->get_byte_size(),
                                                      start, pointer_offset_flag);
        if (i + 1 < n_main) starts.push_back(start);
    }
    const PGMIO_SUB_PARTITION_LIST& table = mapping->build_sub_partition_table();
    for (uint32_t i = 0; i < mapping->get_n_pages(PGMIO_PARTITION_BLOCK); ++i) {
        PGMIO_LOGICAL_ADDR_DATA* page = mapping->get_page(PGMIO_PARTITION_BLOCK, i);
        if (page == nullptr || page->get_data() == nullptr) continue;
        const std::string name = page->get_name();
        const uint64_t n_bytes = (page->get_qword_size() + 7) / 8;
        // Blocks too small for their table are refused, not overrun.
        const bool cpb = name == "CPB0" || name == "CPB1";
        const bool spt = name == "SPT0" || name == "SPT1";
        if ((cpb && n_bytes < PGMIO_CMF_POINTER_BLOCK_BYTES) || (spt && n_bytes < PGMIO_SUB_PARTITION_BLOCK_BYTES) ||
            (cpb && starts.size() > PGMIO_CMF_POINTER_SLOTS)) {
            pgmio_post(pgmio_msg_file_io_error(w.output.fullpath()));
            fail("create_bitfields");
            return false;
        }
        if (cpb && !starts.empty()) pgmio_write_cmf_pointer_block(page->get_data(), n_bytes, starts);
        if (spt) pgmio_write_sub_partition_block(page->get_data(), n_bytes, table);
    }
    PGMIO_LOGICAL_ADDR_DATA* option = mapping->get_option_page();
    const PGMIO_BV_LIST firmware = firmware_page->get_bv_list(0);
    for (uint32_t k = 0; k < 4; ++k) {
        if (option != nullptr && option->get_data() != nullptr &&
            (uint64_t{k} + 1) * block_size <= (option->get_qword_size() + 7) / 8)
            pgmio_update_dcmf_rsu_addresses(option->get_data() + uint64_t{k} * block_size, block_size, table);
        if (!firmware.empty() && firmware.back() != nullptr)
            pgmio_update_dcmf_rsu_addresses(firmware.back()->get_base_address(), firmware.back()->get_byte_size(),
                                            table);
    }
    return rebuild_images("Fail in create_bitfields");
}

bool POF_ROAD::firmware_single_image()
{
    pgmio_debug_print(2, "SDM-based RU disabled, there are %u image.", static_cast<unsigned>(w.pages.size()));
    PGMIO_CHECK(SOURCE_CONVERSION_POF_ROAD, !w.pages.empty() && w.pages[0] != nullptr, "page_list.size() > 0");
    PGMIO_BV_LIST working = w.pages[0]->get_bv_list(0);
    const bool is_auto = w.ccf.get_addr_scheme(0) == PGMIO_PAGE_ADDRESS_AUTO;
    const uint32_t start = is_auto ? 4 * block_size : w.ccf.get_start_address(0);
    w.ccf.set_page(0);
    pgmio_debug_print(2, "%s is_auto_addr=%d, start_address=0x%08x", w.ccf.get_page_user_name(0).c_str(),
                      is_auto ? 1 : 0, start);
    PGMIO_F2P::CMF_UPDATE_OPTIONS update;
    update.include_puf_data = true;
    update.puf_data_copies = true;
    update.relative_address = is_auto;
    PGMIO_F2P::update_cmf_main_image_pointers(w.ccf, working, start, update);
    PGMIO_BV_LIST cmf;
    if (!PGMIO_F2P::extract_cmf_section(working, cmf, true)) {
        fail("extract_cmf_section");
        return false;
    }
    w.pages[0]->set_bv_list(working, 0);
    // A descriptor longer than a block is refused by the boot information
    // builder; its vectors go back to the page so that nothing is lost.
    if (!create_sdm_boot_info_bitstream(cmf, {}, block_size, false)) {
        PGMIO_F2P::merge_bit_vector_list(&working, &cmf);
        w.pages[0]->set_bv_list(working, 0);
        fail("create_sdm_boot_info_bitstream");
        return false;
    }
    if (!insert_firmware_page(cmf)) return false;
    pointer_offset_flag = is_auto;
    return true;
}

// The BOOT_INFO option page from the firmware page (job page 8).
// The firmware (boot information) page goes in front of the job's pages.
bool POF_ROAD::insert_firmware_page(const PGMIO_BV_LIST& cmf)
{
    firmware_page = std::make_unique<PGMIO_LOGICAL_PAGE>(std::max<uint32_t>(w.ccf.get_width(), 1));
    firmware_page->set_bv_list(cmf, 0);
    w.pages.insert(w.pages.begin(), firmware_page.get());
    if (replace_boot_info_page()) return true;
    fail("create_pof_buffers");
    return false;
}

bool POF_ROAD::replace_boot_info_page()
{
    w.ccf.set_page(BOOT_INFO_PAGE);
    PGMIO_LOGICAL_ADDR_DATA* built = nullptr;
    const bool ok = pgmio_build_page_data(firmware_page.get(), &built, w.ccf, true, 0);
    std::unique_ptr<PGMIO_LOGICAL_ADDR_DATA> page(built);
    if (!ok || page == nullptr) return false;
    page->set_name("BOOT_INFO");
    mapping->set_option_page(*page);
    // The placement lays the firmware out as the job's CMF data: the same
    // page (the mapping owns it as its option page).
    PGMIO_LOGICAL_ADDR_DATA* boot_info = mapping->get_option_page();
    mapping->set_cmf_data_ptr(boot_info);
    // Its range is known before placement, so that an automatic image goes
    // behind it (mends an image placed at address 1, over the firmware).
    const uint64_t n_bytes = (boot_info->get_qword_size() + 7) / 8;
    boot_info->set_placed_start(boot_info->get_start_address());
    if (n_bytes > 0) boot_info->set_placed_end(static_cast<uint32_t>(boot_info->get_start_address() + n_bytes - 1));
    return true;
}

// Step 9.
bool POF_ROAD::main_pages()
{
    const bool dump = (w.mode == PGMIO_CONFIG_AS || w.mode == PGMIO_CONFIG_AS4) && cfg_is_on("PGM_DUMP_RAW_RPD_PAGE");
    for (uint32_t i = 0; i < w.ccf.get_n_pages(); ++i) {
        const size_t index = i + (firmware_page ? 1u : 0u);
        PGMIO_CHECK(SOURCE_CONVERSION_POF_ROAD, index < w.pages.size() && w.pages[index] != nullptr, "list != NULL");
        if (sdm && w.ccf.get_n_pages() >= 2) image_pointers(i);
        w.ccf.set_page(i);
        PGMIO_LOGICAL_ADDR_DATA* built = nullptr;
        const bool ok = w.mode == PGMIO_CONFIG_INTERNAL ? pgmio_build_cfm_page_data(job_page(i), &built, w.ccf)
                                                        : pgmio_build_page_data(job_page(i), &built, w.ccf, true, 0);
        std::unique_ptr<PGMIO_LOGICAL_ADDR_DATA> page(built);
        if (!ok || page == nullptr) {
            fail("create_pof_buffers");
            return false;
        }
        PGMIO_LOGICAL_ADDR_DATA* added = page.release();
        mapping->add_page(PGMIO_MAIN, added);
        if (dump) {
            FIO_PATH path = w.output;
            const std::string base = w.output.base();
            const std::string name = added->get_name();
            path.filename(name.empty() ? format("%s_auto_page%lld.rpd", base, i)
                                       : format("%s_auto_%s_page%lld.rpd", base, pgmio_safe_file_component(name), i));
            pgmio_write_raw_data_file(path, added->get_data(), (added->get_qword_size() + 7) / 8 * 8, 0, 0,
                                      !w.ccf.get_rpd_little_endian());
        }
    }
    return true;
}

// Step 10: the job's partitions, erased.
void POF_ROAD::partitions()
{
    for (uint32_t i = 0; i < w.ccf.get_n_partitions(); ++i) {
        const CCF_PARTITION partition = w.ccf.get_partition(i);
        // Mended: a partition of 512 MB or more had its bit count cut to 32
        // bits, so a far smaller partition was laid out; such a partition is
        // an erased page without data of its whole size.
        const uint64_t bits = uint64_t{partition.m_size} * 8;
        const uint32_t held = bits > 0xFFFFFFFFu ? 0 : static_cast<uint32_t>(bits);
        auto page = std::make_unique<PGMIO_LOGICAL_ADDR_DATA>(partition.m_start_address, partition.m_end_address,
                                                              nullptr, held, held, partition.m_name, 0, 0, 0, 0, 0);
        if (held == 0) page->set_size_without_data(bits);
        mapping->add_page(PGMIO_PARTITION_BLOCK, page.get());
        own_pages.push_back(std::move(page));
    }
}

// Whether a step after the page data are built reads the job's frames or
// the pages' data again: signing, an engineering certificate, the firmware
// of SDM jobs or a raw output written beside the programming object file.
bool POF_ROAD::later_steps_read_pages() const
{
    const PGMIO_FILE_OPTIONS& o = *w.options;
    if (sdm || firmware_page || o.create_ttf_file() || o.create_rbf_file() || o.create_hex_file() ||
        o.create_flhex_file() || o.create_dat_file() || w.ccf.get_sof_rpd())
        return true;
    for (uint32_t p = 0; p < w.ccf.get_n_pages(); ++p) {
        for (uint32_t c = 0; c < w.ccf.get_width(); ++c) {
            for (const PGM_CHAIN_ELEMENT* e : w.ccf.get_device_chain(c, p)) {
                if (e == nullptr) continue;
                const PGM_SIGNING_TOOL_SETTINGS signing = e->get_signing_tool();
                if (!signing.m_pem_file.empty() || signing.m_sign_later) return true;
                const DIZ_IVOICE* d = e->get_device();
                const bool certificate =
                    !e->get_uid().empty() && d != nullptr && d->get_info() != nullptr && d->get_info()->support_ba_flow;
                if (certificate) return true;
            }
        }
    }
    return false;
}

// The vectors the job's pages hold (a vector may sit on two lines).
std::set<PGMIO_BIT_VECTOR*> page_frames(const std::vector<PGMIO_LOGICAL_PAGE*>& pages)
{
    std::set<PGMIO_BIT_VECTOR*> frames;
    for (const PGMIO_LOGICAL_PAGE* page : pages) {
        if (page == nullptr) continue;
        for (uint32_t i = 0; i < page->get_n_lines(); ++i) {
            const PGMIO_BV_LIST line = page->get_bv_list(i);
            frames.insert(line.begin(), line.end());
        }
    }
    return frames;
}

// Before the page data are built, the chain elements drop the frames the
// builder made (as large as the image; the pages hold their own) unless a
// later step reads them. A frame that a page holds too stays with the page.
void POF_ROAD::release_element_frames()
{
    if (later_steps_read_pages()) return;
    std::set<PGMIO_BIT_VECTOR*> held = page_frames(w.pages);
    held.merge(page_frames(w.pr_pages));
    std::set<PGMIO_BIT_VECTOR*> dropped;
    for (uint32_t p = 0; p < w.ccf.get_n_pages(); ++p) {
        for (uint32_t c = 0; c < w.ccf.get_width(); ++c) {
            for (PGM_CHAIN_ELEMENT* e : w.ccf.get_device_chain(c, p)) {
                if (e == nullptr) continue;
                for (unsigned k = 0; k < PGM_CHAIN_ELEMENT::MAX_BV_LIST_COUNT; ++k) {
                    PGM_CHAIN_ELEMENT::BV_LIST* list = e->get_bv_list(k);
                    if (list == nullptr) continue;
                    for (PGMIO_BIT_VECTOR* bv : *list)
                        if (bv != nullptr && held.count(bv) == 0) dropped.insert(bv);
                    list->clear();
                }
            }
        }
    }
    for (PGMIO_BIT_VECTOR* bv : dropped) delete bv;
    malloc_trim(0);
}

// Once the frames are built, the chain elements drop the file reader's image
// (as large as the image) where nothing after this point reads it: a plain
// job of a configuration device or serial flash, no raw output, signing,
// firmware, partial reconfiguration, update, helper image or CvP/HPS split.
// The image keeps its sizes; a late read of its bytes is an internal error.
void POF_ROAD::release_element_images()
{
    if (later_steps_read_pages() || !w.pr_pages.empty()) return;
    if (w.mode != PGMIO_CONFIG_PS && w.mode != PGMIO_CONFIG_AS && w.mode != PGMIO_CONFIG_AS4) return;
    if (device == nullptr || static_cast<uint32_t>(device->get_user_family_type()) == USER_FAMILY_INTERNAL_FLASH)
        return;
    if (w.ccf.is_apnd_remote_update() || w.ccf.is_apnd_local_update() || w.ccf.get_create_helper_rbf() ||
        w.ccf.get_create_hps_iocsr_file() || cfg_is_on("PGMIO_CREATE_CVP_FILES", false) ||
        cfg_is_on("PGMIO_CREATE_HPS_IOCSR", false))
        return;
    std::vector<PGMIO_BITFIELD*> images_read;
    for (uint32_t p = 0; p < w.ccf.get_n_pages(); ++p) {
        for (uint32_t c = 0; c < w.ccf.get_width(); ++c) {
            for (PGM_CHAIN_ELEMENT* e : w.ccf.get_device_chain(c, p)) {
                if (e == nullptr || e->get_bitfield() == nullptr) continue;
                PGMIO_BITFIELD* image = e->get_bitfield();
                if (image->is_remote_update() || image->is_local_update() || e->get_cvp_pcie_enabled_flag()) return;
                images_read.push_back(image);
            }
        }
    }
    for (PGMIO_BITFIELD* image : images_read) image->drop_main_array();
}

// Once every page's data is built, the job's pages drop their frames (as
// large as the image) before the flash image is built, unless a later step
// reads them.
void POF_ROAD::release_page_frames()
{
    if (later_steps_read_pages()) return;
    for (PGMIO_LOGICAL_PAGE* page : w.pages) {
        if (page == nullptr) continue;
        // A vector may sit on two lines: deleted once.
        std::set<PGMIO_BIT_VECTOR*> frames;
        for (uint32_t i = 0; i < page->get_n_lines(); ++i) {
            const PGMIO_BV_LIST line = page->get_bv_list(i);
            frames.insert(line.begin(), line.end());
            page->set_bv_list({}, i);
        }
        for (PGMIO_BIT_VECTOR* bv : frames) delete bv;
    }
    // The frames are many small blocks amid the heap: their pages go back to
    // the system, or the flash image would come on top of them.
    malloc_trim(0);
}

// Step 11.
bool POF_ROAD::build_images()
{
    const DIZ_IVOICE* context_device = device;
    std::string extension = FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_POF_EXT);
    pof_device_name = device_name;
    if (w.options->create_pfl_file()) {
        pof_device_name = PGMDEV_DEVICE_GRAMMAR_MGR::get_pgm_name(w.ccf.get_hlpr_device());
        context_device = DIZ_IVOICE_INDEX::lookup_device(pof_device_name);
        extension = FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_JIC_EXT);
    }
    if (!extension.empty() && extension[0] == '.') extension.erase(0, 1);
    if (context_device == nullptr || records_of(context_device) == nullptr) {
        pgmio_post(pgmio_msg_unsupported_device(context_device ? context_device->get_name() : pof_device_name));
        w.result = false;
        return false;
    }
    pofio = std::make_unique<PGMIO_POFIO>(context_device, extension);
    // Nothing reads the pages' data after this build: the flash image takes
    // each page's data and the page lets it go.
    std::optional<PGMIO_DROP_PLACED_PAGE_DATA> drop;
    if (!later_steps_read_pages()) drop.emplace();
    pages_dropped = drop.has_value();
    if (!mapping->build_pages(images, w.ccf, w.did_not_fit, &used_bytes, false, sdm, &gap_address, &gap_size)) {
        fail("create_bitfields");
        return false;
    }
    PGMIO_CHECK(SOURCE_CONVERSION_POF_ROAD, mapping->get_pages(PGMIO_MAIN) != nullptr, "list != NULL");
    return true;
}

// Deletes the images, resets the updated pages and builds them again.
bool POF_ROAD::rebuild_images(const char* failure)
{
    // The pages' data went into the first images: a rebuild would lose them.
    PGMIO_CHECK(SOURCE_CONVERSION_POF_ROAD, !pages_dropped, "page data kept for a rebuild");
    delete_images();
    mapping->reset_updated_pages();
    bool did_not_fit = false;
    if (!mapping->build_pages(images, w.ccf, did_not_fit, &used_bytes, false, sdm, &gap_address, &gap_size)) {
        pgmio_debug_print(2, "%s", failure);
        w.result = false;
        return false;
    }
    return true;
}

// Builds main page g again from the logical page, in place.
bool POF_ROAD::rebuild_main_page(uint32_t g, PGMIO_LOGICAL_PAGE* logical)
{
    w.ccf.set_page(g);
    PGMIO_LOGICAL_ADDR_DATA* built = nullptr;
    const bool ok = pgmio_build_page_data(logical, &built, w.ccf, true, 0);
    std::unique_ptr<PGMIO_LOGICAL_ADDR_DATA> page(built);
    PGMIO_CHECK(SOURCE_CONVERSION_POF_ROAD, ok && page != nullptr, "status");
    mapping->set_page(PGMIO_MAIN, g, *page);
    return true;
}

// The warning for a signed image whose HPS debug access port is open.
void dap_check(const PGM_CHAIN_ELEMENT* element, const FIO_PATH& sof)
{
    const BITASM_SOF_DEVICE_INFO* info = element != nullptr ? element->get_bitasm_device_info() : nullptr;
    if (info == nullptr) return;
    const auto it = info->int_traits.find("hps_dap_split_mode");
    if (it != info->int_traits.end() && it->second != 0 && it->second != 18)
        pgmio_post(pgmio_msg_warning_signed_with_dap_enabled(sof.fullpath()));
}

void post_sign_failure(const char* pattern, const std::string& sof, const std::string& partition)
{
    pgmio_post(pgmio_msg_fail_to_sign_bitstream(format(pattern, sof, partition)));
}

// Mended: a page's list (its back is the start) went to the signing program
// back to front; the program is handed the bitstream as it lies in flash.
bool sign_in_data_order(const PGMIO_BV_LIST& page_order, const std::vector<std::string>& settings)
{
    PGMIO_BV_LIST data_order(page_order.rbegin(), page_order.rend());
    return pgmio_run_signing_command(data_order, settings, "sign");
}

void remove_key_file(const std::string& path)
{
    if (!path.empty()) std::remove(path.c_str());
}

// Step 13: the pages whose SRAM object files ask for signing are signed
// and the images built again.
void POF_ROAD::sign_pages()
{
    std::vector<std::string> settings;
    std::string key_file;
    bool found = false;
    for (uint32_t p = 0; p < w.ccf.get_n_pages() && !found; ++p) {
        if (w.ccf.get_element(0, 0, p) == nullptr) continue;
        if (!w.ccf.get_signing_settings(settings, key_file, 0, 0, p)) {
            fail("after signing");
            return;
        }
        found = !settings.empty();
        if (!found) remove_key_file(key_file);
    }
    if (!found) return;
    // Mended: the key file was removed here while the settings that name it
    // still signed the single firmware image; it now goes when signing ends.
    struct KEY_FILE {
        std::string path;
        ~KEY_FILE() { remove_key_file(path); }
    } probe_key{key_file};
    const PGMIO_LOGICAL_ADDR_DATA_LIST* main = mapping->get_pages(PGMIO_MAIN);
    PGMIO_CHECK(SOURCE_CONVERSION_POF_ROAD, main != nullptr, "list != NULL");
    const uint32_t n_main = static_cast<uint32_t>(main->size());
    uint32_t first_page = 0;
    if (firmware_page) {
        if (n_main == 1) {
            if (!sign_single_firmware_image(settings)) return;
            first_page = 1;
        } else if (!sign_remote_update_boot_image(n_main)) {
            return;
        }
    }
    bool unsigned_page = false;
    std::vector<uint8_t> first_key;
    bool have_key = false;
    for (uint32_t g = first_page; g < n_main && w.result; ++g) {
        pgmio_debug_print(2, "Sign multiple pages - page %u", g);
        std::vector<std::string> page_settings;
        std::string page_key;
        bool ok = w.ccf.get_signing_settings(page_settings, page_key, 0, 0, g);
        const FIO_PATH sof = w.ccf.get_sof_file(0, 0, g);
        const std::string partition = w.ccf.get_page_user_name(g);
        PGM_CHAIN_ELEMENT* element = w.ccf.get_element(0, 0, g);
        if (fio_get_extension_type(sof) == FIO_RBF_EXT ||
            (element != nullptr && element->is_device_provision_bitstream())) {
            pgmio_debug_print(2, "Skip signing for device provisioning bitstream %s", sof.c_str());
            remove_key_file(page_key);
            continue;
        }
        if (!ok || page_settings.empty()) {
            // The other pages are still signed; the result is false at
            // the end (an unsigned page is a failed conversion).
            post_sign_failure("%s in partition %s does not contain root key information (.bky).", sof, partition);
            unsigned_page = true;
            remove_key_file(page_key);
            continue;
        }
        PGMIO_CHECK(SOURCE_CONVERSION_POF_ROAD, !page_key.empty(), "!sub_temp_bky.empty()");
        std::vector<uint8_t> fuse;
        BITASM_MGR::get_bky_fuse_info(page_key, fuse);
        if (fuse.empty()) {
            post_sign_failure("Root key information (.bky) in %s in partition %s is corrupted.", sof, partition);
            w.result = false;
        } else if (have_key && fuse != first_key) {
            post_sign_failure("Public root key in %s in partition %s is mismatched with bitstream in other partition.",
                              sof, partition);
            w.result = false;
        } else {
            if (!have_key) first_key = fuse;
            have_key = true;
            PGMIO_CHECK(SOURCE_CONVERSION_POF_ROAD, element != nullptr, "sub_element");
            dap_check(element, sof);
            PGMIO_LOGICAL_PAGE* logical = job_page(g);
            PGMIO_BV_LIST list = logical->get_bv_list(0);
            const bool packetized = PGMIO_F2P::must_packetize(w.ccf);
            if (packetized) {
                PGMIO_F2P::reverse_packetized_bitstream(list);
                logical->set_bv_list(list, 0);
            }
            if (sign_in_data_order(list, page_settings)) {
                if (packetized) PGMIO_F2P::packetize_bitstream(list, true);
                logical->set_bv_list(list, 0);
                rebuild_main_page(g, logical);
            } else {
                post_sign_failure("Error occurred during signing of %s in partition %s.", sof, partition);
                w.result = false;
            }
        }
        remove_key_file(page_key);
    }
    if (unsigned_page) w.result = false;
    if (!w.result) {
        pgmio_debug_print(2, "Fail after signing");
        return;
    }
    pgmio_debug_print(2, "Regenerate flash content for signed bitstream");
    rebuild_images("Fail after signing");
}

// Signing of the one image of a firmware job: the firmware section and the
// image are signed together, then split into the boot information and the
// image again.
bool POF_ROAD::sign_single_firmware_image(const std::vector<std::string>& settings)
{
    pgmio_debug_print(2, "Sign page %d (single image)", 0);
    const FIO_PATH sof = w.ccf.get_sof_file(0, 0, 0);
    dap_check(w.ccf.get_element(0, 0, 0), sof);
    PGMIO_LOGICAL_PAGE* image_page = job_page(0);
    // Data order: the firmware section first (the back of the list).
    PGMIO_BV_LIST working = image_page->get_bv_list(0);
    const PGMIO_BV_LIST firmware = firmware_page->get_bv_list(0);
    PGMIO_F2P::merge_bit_vector_list(&working, &firmware);
    if (!sign_in_data_order(working, settings)) {
        fail("after signing");
        return false;
    }
    // The program signs the vectors in place: the firmware page and the
    // image page hold the signed vectors, and the pages built from them
    // are made again.
    if (!replace_boot_info_page()) {
        fail("after signing");
        return false;
    }
    return rebuild_main_page(0, image_page);
}

// A list's vectors that another list of the same vectors no longer holds
// are deleted (the certificate step takes them out without deleting).
void delete_dropped(const PGMIO_BV_LIST& before, const PGMIO_BV_LIST& after)
{
    for (PGMIO_BIT_VECTOR* bv : before)
        if (std::find(after.begin(), after.end(), bv) == after.end()) delete bv;
}

// Step 14: the engineering certificate goes in front of the firmware (or
// of each image's data), and everything behind it moves.
void POF_ROAD::engineering_certificate()
{
    const std::vector<PGM_CHAIN_ELEMENT*> chain = w.ccf.get_device_chain(0, 0);
    if (chain.empty()) return;
    PGM_CHAIN_ELEMENT* e = chain[0];
    PGMIO_CHECK(SOURCE_CONVERSION_POF_ROAD, e != nullptr, "e");
    PGMIO_BV_LIST cert;
    if (!pgmio_add_engineering_cert(e, &cert)) return;
    std::vector<std::unique_ptr<PGMIO_BIT_VECTOR>> cert_owner(cert.begin(), cert.end());
    PGMIO_CHECK(SOURCE_CONVERSION_POF_ROAD, cert.size() > 0, "eng_cert_bitstream.size() > 0");
    uint32_t offset = 0;
    auto insert = [&](PGMIO_LOGICAL_PAGE* page, bool packetized) {
        PGMIO_BV_LIST line = page->get_bv_list(0);
        if (packetized) PGMIO_F2P::reverse_packetized_bitstream(line);
        const PGMIO_BV_LIST before = line;
        add_eng_cert_to_bitstream(line, cert, offset, block_size);
        delete_dropped(before, line);
        PGMIO_CHECK(SOURCE_CONVERSION_POF_ROAD, offset > 0, "eng_cert_byte_offset > 0");
        if (packetized) PGMIO_F2P::packetize_bitstream(line, true);
        page->set_bv_list(line, 0);
    };
    if (firmware_page) {
        insert(firmware_page.get(), false);
        PGMIO_CHECK(SOURCE_CONVERSION_POF_ROAD, replace_boot_info_page(), "status && page_data != 0");
    }
    const PGMIO_LOGICAL_ADDR_DATA_LIST* main = mapping->get_pages(PGMIO_MAIN);
    PGMIO_CHECK(SOURCE_CONVERSION_POF_ROAD, main != nullptr, "list != NULL");
    const uint32_t n_main = static_cast<uint32_t>(main->size());
    if (n_main >= 2) {
        pgmio_debug_print(2, "Detect multiple SDM-based images when inserting eng cert");
        const bool packetized = PGMIO_F2P::must_packetize(w.ccf);
        for (uint32_t i = 0; i < n_main; ++i) {
            pgmio_debug_print(2, "page %d (%s)", static_cast<int>(i), mapping->get_page_name(PGMIO_MAIN, i).c_str());
            PGMIO_LOGICAL_PAGE* logical = job_page(i);
            if (firmware_page) {
                PGMIO_LOGICAL_ADDR_DATA* page = mapping->get_page(PGMIO_MAIN, i);
                PGMIO_CHECK(SOURCE_CONVERSION_POF_ROAD, page != nullptr && page->get_data() != nullptr, "cmf_data");
                PGMIO_F2P::offset_cmf_main_image_pointers(
                    page->get_data(), static_cast<uint32_t>((page->get_qword_size() + 7) / 8), offset, false);
                PGMIO_BV_LIST line = logical->get_bv_list(0);
                PGMIO_CHECK(SOURCE_CONVERSION_POF_ROAD, !line.empty() && line.back() != nullptr, "cmf_bv");
                PGMIO_F2P::offset_cmf_main_image_pointers(line.back()->get_base_address(), line.back()->get_byte_size(),
                                                          offset, false);
            } else {
                insert(logical, packetized);
            }
            rebuild_main_page(i, logical);
            if (w.ccf.get_addr_scheme(i) == PGMIO_PAGE_ADDRESS_AUTO) continue;
            const uint32_t start = w.ccf.get_start_address(i) + offset;
            const uint64_t end = uint64_t{w.ccf.get_end_address(i)} + offset;
            w.ccf.set_start_address(start, i);
            w.ccf.set_end_address(end > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(end), i);
            if (!mapping->is_page_updated(PGMIO_MAIN, i)) mapping->set_page_start_address(PGMIO_MAIN, i, start, false);
            if (end <= 0xFFFFFFFFull) mapping->set_page_end_address(PGMIO_MAIN, i, static_cast<uint32_t>(end));
        }
    }
    if (firmware_page) offset_remote_update_blocks(offset);
    pgmio_debug_print(2, "Regenerate flash content for eng cert bitstream");
    rebuild_images("fail after eng cert");
}

// The CMF pointer blocks and sub-partition tables of a remote-update flash
// follow the images that moved.
void POF_ROAD::offset_remote_update_blocks(uint32_t offset)
{
    for (uint32_t i = 0; i < mapping->get_n_pages(PGMIO_PARTITION_BLOCK); ++i) {
        PGMIO_LOGICAL_ADDR_DATA* page = mapping->get_page(PGMIO_PARTITION_BLOCK, i);
        if (page == nullptr || page->get_data() == nullptr) continue;
        const std::string name = page->get_name();
        const uint64_t n_bytes = (page->get_qword_size() + 7) / 8;
        if (name == "CPB0" || name == "CPB1")
            pgmio_offset_cmf_pointer_block(page->get_data(), n_bytes, offset);
        else if ((name == "SPT0" || name == "SPT1") && n_bytes >= PGMIO_SUB_PARTITION_BLOCK_BYTES)
            pgmio_offset_sub_partition_block(page->get_data(), n_bytes, offset);
    }
}

// Signing of the remote-update boot image: its firmware and DCIO images are
// signed with the settings of the last image, then laid out again as the
// four boot-information blocks and their body.
bool POF_ROAD::sign_remote_update_boot_image(uint32_t n_main)
{
    pgmio_debug_print(2, "Sign rsu boot image (dcmf + dcio)");
    const PGMIO_BV_LIST line = firmware_page->get_bv_list(0);
    PGMIO_BV_LIST signed_list;  // page order: its back is the start
    for (auto it = line.rbegin(); it != line.rend(); ++it) {
        const PGMIO_BIT_VECTOR_TYPE type = (*it)->get_type();
        if (signed_list.empty() ? type == PGMIO_CMF_DESCRIPTOR
                                : (type == PGMIO_DCIO_MAIN_DESCRIPTOR || type == PGMIO_BITASM_DATA))
            signed_list.push_front(*it);
    }
    const uint32_t last = n_main - 1;
    std::vector<std::string> settings;
    std::string key_file;
    const bool found = w.ccf.get_signing_settings(settings, key_file, 0, 0, last) && !settings.empty();
    bool ok = found && !signed_list.empty() && sign_in_data_order(signed_list, settings);
    if (ok) {
        PGMIO_BV_LIST cmf = {signed_list.back()};
        signed_list.pop_back();
        ok = create_sdm_boot_info_bitstream(cmf, signed_list, block_size, true);
        if (ok) {
            // The old blocks are replaced; the descriptor lives on in block 0.
            for (PGMIO_BIT_VECTOR* bv : line)
                if (bv != cmf.back()) delete bv;
            firmware_page->set_bv_list(cmf, 0);
            PGMIO_CHECK(SOURCE_CONVERSION_POF_ROAD, replace_boot_info_page(), "status && page_data != 0");
        }
    }
    if (!ok) {
        post_sign_failure("Error occurred during signing of %s in partition %s.", w.ccf.get_sof_file(0, 0, last),
                          w.ccf.get_page_user_name(last));
        w.result = false;
    }
    remove_key_file(key_file);
    if (!w.result) pgmio_debug_print(2, "Fail after signing");
    return w.result;
}

// Step 15: one raw programming data file per serial flash.
void POF_ROAD::auto_rpd_serial()
{
    if (!w.ccf.get_auto_create_rpd()) return;
    const uint32_t family = static_cast<uint32_t>(device->get_family_type());
    const uint32_t user_family = static_cast<uint32_t>(device->get_user_family_type());
    if (family != FAMILY_ASC && user_family != USER_FAMILY_INTERNAL_FLASH) return;
    PGMIO_CHECK(SOURCE_CONVERSION_POF_ROAD, !images.empty(), "pof_bitfields.size() > 0");
    const FIO_PATH rpd_path = w.ccf.get_auto_create_rpd_path();
    const std::string base = rpd_path.empty() ? w.output.base() : rpd_path.base();
    const uint64_t device_bits =
        db_record ? db_flash_bytes * 8 : record_bit_count(device, family == FAMILY_ASC ? 0 : 1);
    const uint32_t cascaded = w.ccf.get_final_cascaded_asc_count();
    for (size_t k = 0; k < images.size() && w.result; ++k) {
        PGMIO_BITFIELD* image = images[k];
        PGMIO_CHECK(SOURCE_CONVERSION_POF_ROAD, image != nullptr, "bitfield != NULL");
        const uint8_t* data = nullptr;
        uint64_t image_bits = 0;
        if (w.options->create_pof_file()) {
            data = image->get_base_address();
            image_bits = image->get_qword_bit_size();
        } else {
            const PGMIO_SEC_BITFIELD* flash = image->get_sec_bitfield();
            PGMIO_CHECK(SOURCE_CONVERSION_POF_ROAD, flash != nullptr, "asc_sec_bitfield != NULL");
            data = flash->get_base_address();
            image_bits = flash->get_qword_bit_size();
        }
        PGMIO_CHECK(SOURCE_CONVERSION_POF_ROAD, data != nullptr, "bitfield_address");
        PGMIO_CHECK(SOURCE_CONVERSION_POF_ROAD, (device_bits % 8) == 0, "(device_bit_size % 8) == 0");
        PGMIO_CHECK(SOURCE_CONVERSION_POF_ROAD, cascaded * device_bits == image_bits,
                    "(cascaded_count * device_bit_size) == bitfield_size");
        const std::string image_base = k == 0 ? base : format("%s_%lld", base, static_cast<long long>(k));
        for (uint32_t j = 0; j < cascaded && w.result; ++j) {
            const char* pattern = nullptr;
            if (cascaded != 1)
                pattern = rpd_path.empty() ? "%s_flash%lld_auto.rpd" : "%s_flash%lld.rpd";
            else
                pattern = rpd_path.empty() ? "%s_auto.rpd" : "%s.rpd";
            FIO_PATH path = w.output;
            path.filename(format(pattern, image_base, static_cast<long long>(j) + 1));
            uint64_t bits = image_bits;
            if (user_family != USER_FAMILY_INTERNAL_FLASH) {
                // Compared as unsigned 32-bit numbers, as the flash
                // placement reports them.
                const uint32_t used =
                    static_cast<uint32_t>(uint64_t{used_bytes} * 8 - (k * cascaded + j) * device_bits);
                bits = std::min<uint32_t>(static_cast<uint32_t>(device_bits), used);
            }
            if (!pgmio_write_raw_data_file(path, data + j * (device_bits / 8), bits, 0, 0,
                                           !w.ccf.get_rpd_little_endian())) {
                w.result = false;
                return;
            }
            pgmio_post(pgmio_msg_rpd_file_info(path.fullpath(), w.output.fullpath()));
        }
    }
}

// Step 16: one raw programming data file per page of an internal flash.
void POF_ROAD::auto_rpd_internal_flash()
{
    if (!w.ccf.get_auto_create_rpd()) return;
    if (static_cast<uint32_t>(device->get_user_family_type()) != USER_FAMILY_INTERNAL_FLASH) return;
    PGMIO_CHECK(SOURCE_CONVERSION_POF_ROAD, images.size() == 1, "pof_bitfields.size() == 1");
    const PGMIO_BITFIELD* image = images[0];
    PGMIO_CHECK(SOURCE_CONVERSION_POF_ROAD, image != nullptr && image->get_base_address() != nullptr,
                "bitfield_address");
    PGMIO_CHECK(SOURCE_CONVERSION_POF_ROAD, w.ccf.get_final_cascaded_asc_count() == 1, "cascaded_count == 1");
    const uint64_t device_bits =
        record_bit_count(device, static_cast<uint32_t>(device->get_family_type()) == FAMILY_ASC ? 0 : 1);
    PGMIO_CHECK(SOURCE_CONVERSION_POF_ROAD, (device_bits % 8) == 0, "(device_bit_size % 8) == 0");
    PGMIO_CHECK(SOURCE_CONVERSION_POF_ROAD, device_bits == image->get_qword_bit_size(),
                "device_bit_size == bitfield->get_bit_size()");
    PGMIO_CHECK(SOURCE_CONVERSION_POF_ROAD, image->get_sec_bitfield() != nullptr,
                "pof_bitfield->get_sec_bitfield() != 0");
    PGMIO_FLASH_MAPPING* layout = image->get_sec_bitfield()->get_flash_mapping();
    PGMIO_CHECK(SOURCE_CONVERSION_POF_ROAD, layout != nullptr, "block != NULL");
    const FIO_PATH rpd_path = w.ccf.get_auto_create_rpd_path();
    const std::string base = rpd_path.empty() ? w.output.base() : rpd_path.base();
    for (uint32_t block : {uint32_t{PGMIO_MAIN}, uint32_t{PGMIO_HEX_BLOCK}}) {
        const PGMIO_LOGICAL_ADDR_DATA_LIST* list = layout->get_pages(block);
        PGMIO_CHECK(SOURCE_CONVERSION_POF_ROAD, list != nullptr, "list");
        for (const PGMIO_LOGICAL_ADDR_DATA* page : *list) {
            if (!w.result) return;
            const std::string name = pgmio_lower(format(rpd_path.empty() ? "%s_%s_auto.rpd" : "%s_%s.rpd", base,
                                                        pgmio_safe_file_component(page->get_name())));
            FIO_PATH path = w.output;
            path.filename(name);
            const uint64_t start = page->get_start_address();
            const uint64_t page_bytes = (page->get_qword_size() + 7) / 8;
            // The page must lie in the image (mends a read past its end).
            if (start + page_bytes > image->get_byte_size()) {
                pgmio_post(pgmio_msg_file_io_error(path.fullpath()));
                w.result = false;
                return;
            }
            uint64_t skip_start = 0, skip_length = 0;
            if (gap_size != 0) {
                if (gap_address < start) {
                    const int64_t reach = int64_t{gap_address} + gap_size - static_cast<int64_t>(start);
                    if (reach > 0) skip_length = static_cast<uint64_t>(reach);
                } else {
                    skip_start = gap_address - start;
                    skip_length = gap_size;
                }
            }
            if (!pgmio_write_raw_data_file(path, image->get_base_address() + start, page->get_qword_size(), skip_start,
                                           skip_length, !w.ccf.get_rpd_little_endian())) {
                w.result = false;
                return;
            }
            pgmio_post(pgmio_msg_rpd_file_info(path.fullpath(), w.output.fullpath()));
        }
    }
}

// Step 17.
void POF_ROAD::write_pof_files()
{
    uint32_t n = 0;
    const uint32_t cascaded = w.ccf.get_final_cascaded_asc_count();
    for (size_t k = 0; k < images.size() && w.result; ++k) {
        PGMIO_BITFIELD* image = images[k];
        PGMIO_CHECK(SOURCE_CONVERSION_POF_ROAD, image != nullptr, "bitfield != NULL");
        FIO_PATH path = w.output;
        std::string name = pof_device_name;
        if (k > 0) {
            const PGMIO_SEC_BITFIELD* flash = image->get_sec_bitfield();
            std::string base = w.output.base();
            if (flash != nullptr && flash->get_pfl_dual_cfi()) {
                if (n != 0) {
                    base += '_';
                    base += std::to_string(n);
                }
                base += flash->get_pfl_dual_cfi_lower_word() ? "_lower" : "_upper";
                name = flash->get_device_name();
            } else {
                ++n;
                base += '_';
                base += std::to_string(n);
            }
            path.base(base);
        }
        const DIZ_IVOICE* named = DIZ_IVOICE_INDEX::lookup_device(name);
        std::string file_device = name;
        if (named != nullptr && static_cast<uint32_t>(named->get_family_type()) == FAMILY_ASC && cascaded >= 2)
            file_device = name + "*" + std::to_string(cascaded);

        uint32_t dummy = 0;
        if (sdm) {
            dummy = 15;
        } else if (w.mode == PGMIO_CONFIG_AS || w.mode == PGMIO_CONFIG_AS4) {
            uint64_t flash_bits = 0;
            if (db_record)
                flash_bits = db_flash_bytes * 8;
            else if (static_cast<uint32_t>(device->get_family_type()) == FAMILY_ASC)
                flash_bits = record_bit_count(device, 0);
            const int large = flash_bits >= LARGE_FLASH_BITS ? 1 : 0;
            dummy = first.dummy[(w.mode == PGMIO_CONFIG_AS4 ? 2 : 0) + large];
        }
        if ((w.mode == PGMIO_CONFIG_AS || w.mode == PGMIO_CONFIG_AS4) && w.ccf.get_mem_map_file() &&
            mapping->is_map_report_open()) {
            const std::string mode_text = w.mode == PGMIO_CONFIG_AS4 ? "Active Serial x4" : "Active Serial";
            if (cfg_is_on("pgmio_output_qspi_dummy_clock_in_map"))
                mapping->write_map_report(
                    format("\n\nConfiguration device: %s\nConfiguration mode: %s\n"
                           "Quad-Serial configuration device dummy clock cycle: %lld",
                           file_device, mode_text, static_cast<long long>(dummy)));
            else
                mapping->write_map_report(
                    format("\n\nConfiguration device: %s\nConfiguration mode: %s", file_device, mode_text));
        }
        const uint32_t asc_mode_info = (dummy % 16) * 512 | (first.found ? static_cast<uint32_t>(w.mode) : 0x2000u) |
                                       (first.advanced ? 0x40u : 0x60u);
        if (!pofio) {
            pgmio_debug_print(2, "Fail with pof_writer");
            continue;
        }
        ++n_written;
        if (!pofio->write_pof(path, image, file_device, nullptr, nullptr, nullptr, w.written, w.ratio, false, false,
                              asc_mode_info)) {
            w.result = false;
            return;
        }
        uint32_t checksum = 0;
        if (image->get_base_address() != nullptr) {
            // The cascaded name "<flash>*<count>" is no device of the list:
            // the checksum uses the flash it names (mends a lookup of null).
            const DIZ_IVOICE* checked = DIZ_IVOICE_INDEX::lookup_device(file_device);
            if (checked == nullptr) checked = named != nullptr ? named : pofio->get_device();
            checksum = image->get_checksum(checked, true, false);
        } else if (image->get_sec_bitfield() != nullptr) {
            checksum = image->get_sec_bitfield()->get_checksum();
        }
        mapping->set_data_checksum(mapping->get_data_checksum() + checksum);
    }
}

// Part of step 18: the first page of the job takes the firmware page's
// vectors back (behind its own, at the start of the data) and the firmware
// page leaves the writer's list.
void POF_ROAD::fold_back_firmware()
{
    if (!firmware_page) return;
    PGMIO_BV_LIST firmware = firmware_page->get_bv_list(0);
    firmware_page->set_bv_list({}, 0);
    if (!w.pages.empty() && w.pages[0] == firmware_page.get()) w.pages.erase(w.pages.begin());
    if (!w.pages.empty() && w.pages[0] != nullptr) {
        PGMIO_BV_LIST line = w.pages[0]->get_bv_list(0);
        PGMIO_F2P::merge_bit_vector_list(&line, &firmware);
        w.pages[0]->set_bv_list(line, 0);
    } else {
        for (PGMIO_BIT_VECTOR* bv : firmware) delete bv;
    }
    firmware_page.reset();
}

void POF_ROAD::run()
{
    if (!resolve_device()) {
        w.options->set_n_pof_files(0);
        return;
    }
    scan_chains();
    examine_incomplete_input();
    const PGMIO_SRAM_ERROR_CODE code = w.ccf.precheck_list(w.incomplete);
    if (code != PGMIO_SRAM_NO_ERROR) {
        pgmio_debug_print(2, "Fail in precheck_list, error_code=%d", static_cast<int>(code));
        w.result = false;
        w.precheck_failed = true;
        return;
    }
    const bool ready = pr_pages() && firmware_setup();
    if (ready) {
        release_element_images();
        release_element_frames();
    }
    if (ready && main_pages()) {
        partitions();
        release_page_frames();
        if (build_images() && patch_remote_update()) {
            sign_pages();
            if (w.result) engineering_certificate();
            if (w.result) auto_rpd_serial();
            if (w.result) auto_rpd_internal_flash();
            if (w.result) write_pof_files();
        }
    }
    delete_images();
    pofio.reset();
    fold_back_firmware();
    w.options->set_n_pof_files(static_cast<unsigned char>(std::min<uint32_t>(n_written, 255)));
}

}  // namespace

void pgmio_conversion_pof_road(PGMIO_CONVERSION_RUN& run)
{
    POF_ROAD road(run);
    road.run();
}
