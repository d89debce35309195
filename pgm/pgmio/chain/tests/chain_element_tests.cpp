/*
 * Unit tests for PGM_CHAIN_ELEMENT taken on its own, without loading a programming file. They
 * cover the values a new element starts with, the setters that ignore or refuse some arguments,
 * the ownership of attached objects, and the life of the AES key buffers. Most tests build an
 * element without a device, call setters and read the result back through getters; calls that must
 * fail run under an InternalErrorTrap, which delivers the failure as a catchable exception. The
 * key tests that count releases share the static counters of KeyReleaseRecorder, so they reset
 * them before creating the element under test. Ownership is checked mainly by letting elements be
 * destroyed, which relies on a leak-checking build to report mistakes.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pgm_test_support.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgm_key_release_recorder.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_pr_mask_data_sys.h"
#include "pgmio_side_files_export.h"

namespace {

// A device of the shipped device list with the given user family, or null.
const DIZ_IVOICE* device_of_family(int family)
{
    // The first match in list order wins, so a family with several devices is represented by
    // whichever of them the list holds first. Callers must handle null;
    // InitKeySetsTheSizesOfTheFamily reports it as a failure.
    for (const DIZ_IVOICE* d : DIZ_IVOICE_INDEX::get_device_list()) {
        if (static_cast<int>(d->get_user_family_type()) == family) return d;
    }
    return nullptr;
}

using PGM_TEST::KeyReleaseRecorder;

// ---------------------------------------------------------------------------
// Defaults of a new element.

TEST(ChainElementDefaults, NewElementHoldsTheDefaultValues)
{
    PGM_CHAIN_ELEMENT e(nullptr);

    // One default to check. Every getter result is widened to long long, so bools, enums and
    // integers of different widths can share a single comparison loop.
    struct Row {
        const char* name;
        std::function<long long()> get;
        long long expected;
    };
    // The lambdas capture the element by reference and run only in the loop below, so nothing may
    // modify it in between. The signedness of a getter shows after widening: an unsigned 32-bit
    // all-ones value becomes 4294967295, while a signed -1 stays -1.
    const std::vector<Row> rows = {
        {"is_es_pof", [&] { return e.is_es_pof(); }, 1},
        {"allow_confdone_ignore", [&] { return e.allow_confdone_ignore(); }, 1},
        {"get_configure_volatile_security_key", [&] { return e.get_configure_volatile_security_key(); }, 1},
        {"get_skip_eram_if_necessary", [&] { return e.get_skip_eram_if_necessary(); }, 1},
        {"get_bkcrypt_security_opt(10)", [&] { return e.get_bkcrypt_security_opt(PGM_BKCRYPT_SECURITY_OPT_SECURE); },
         2},
        {"get_bkcrypt_security_opt(0)", [&] { return e.get_bkcrypt_security_opt(PGM_BKCRYPT_SECURITY_OPT_NO_PR); }, 0},
        {"get_bkcrypt_security_opt(11)",
         [&] { return e.get_bkcrypt_security_opt(static_cast<PGM_BKCRYPT_SECURITY_OPT_ENUM>(11)); }, 0},
        {"get_smh_type", [&] { return e.get_smh_type(); }, -1},
        {"get_bv_list_crc_value", [&] { return e.get_bv_list_crc_value(); }, 0xFFFFFFFFLL},
        {"get_bitstream_mode", [&] { return e.get_bitstream_mode(); }, 25},
        {"get_operation_mask", [&] { return e.get_operation_mask(); }, 0},
        {"get_position", [&] { return e.get_position(); }, 0},
        {"get_n_key_bits", [&] { return e.get_n_key_bits(); }, 0},
        {"get_n_iv_bits", [&] { return e.get_n_iv_bits(); }, 0},
        {"get_helper_type", [&] { return e.get_helper_type(); }, 0},
        {"get_device_security_key_storage", [&] { return e.get_device_security_key_storage(); }, 0},
        {"get_cram_non_k4_frame_size", [&] { return e.get_cram_non_k4_frame_size(); }, 0},
        {"get_isp_clamp_bsr_n_bytes", [&] { return e.get_isp_clamp_bsr_n_bytes(); }, 0},
        {"get_signing_tool().m_signing_enabled", [&] { return e.get_signing_tool().m_signing_enabled; }, 1},
        {"get_signing_tool().m_sign_later", [&] { return e.get_signing_tool().m_sign_later; }, 0},
        {"get_compact_cert_info()->type", [&] { return e.get_compact_cert_info()->type; }, 0},
        {"filetime", [&] { return *e.get_filetime(); }, 0},
        // Every other flag is false.
        {"get_initiate_config", [&] { return e.get_initiate_config(); }, 0},
        {"get_back_ground_prog", [&] { return e.get_back_ground_prog(); }, 0},
        {"get_hps_data_encryption", [&] { return e.get_hps_data_encryption(); }, 0},
        {"get_add_header_to_hps_data", [&] { return e.get_add_header_to_hps_data(); }, 0},
        {"get_bkcrypt_lockto", [&] { return e.get_bkcrypt_lockto(); }, 0},
        {"get_gen_bkcrypt_lockto", [&] { return e.get_gen_bkcrypt_lockto(); }, 0},
        {"generate_key_prog_file", [&] { return e.generate_key_prog_file(); }, 0},
        {"use_config_io", [&] { return e.use_config_io(); }, 0},
        {"is_es_device", [&] { return e.is_es_device(); }, 0},
        {"get_sfl_ip_present", [&] { return e.get_sfl_ip_present(); }, 0},
        {"has_sfl_child", [&] { return e.has_sfl_child(); }, 0},
        {"get_pfl_ip_present", [&] { return e.get_pfl_ip_present(); }, 0},
        {"get_qpfl_ip_present", [&] { return e.get_qpfl_ip_present(); }, 0},
        {"get_npfl_ip_present", [&] { return e.get_npfl_ip_present(); }, 0},
        {"get_pr_ip_present", [&] { return e.get_pr_ip_present(); }, 0},
        {"get_pfl_use_crc_check", [&] { return e.get_pfl_use_crc_check(); }, 0},
        {"has_pfl_child", [&] { return e.has_pfl_child(); }, 0},
        {"has_qpfl_child", [&] { return e.has_qpfl_child(); }, 0},
        {"has_npfl_child", [&] { return e.has_npfl_child(); }, 0},
        {"has_ufp_child", [&] { return e.has_ufp_child(); }, 0},
        {"get_cvp_pcie_enabled_flag", [&] { return e.get_cvp_pcie_enabled_flag(); }, 0},
        {"get_use_unified_engine", [&] { return e.get_use_unified_engine(); }, 0},
        {"get_seu_recovery_enabled_flag", [&] { return e.get_seu_recovery_enabled_flag(); }, 0},
        {"get_use_gfpdb", [&] { return e.get_use_gfpdb(); }, 0},
        {"get_external_encrption", [&] { return e.get_external_encrption(); }, 0},
        {"get_prevent_bitstream_recreation", [&] { return e.get_prevent_bitstream_recreation(); }, 0},
        {"get_cram_pr_fail_to_write_last_frame", [&] { return e.get_cram_pr_fail_to_write_last_frame(); }, 0},
        {"get_rsu_boot", [&] { return e.get_rsu_boot(); }, 0},
        {"is_read_device_info", [&] { return e.is_read_device_info(); }, 0},
        {"is_program_pr_pubkey", [&] { return e.is_program_pr_pubkey(); }, 0},
        {"is_good_keldravonn", [&] { return e.is_good_keldravonn(); }, 0},
    };
    // EXPECT rather than ASSERT lets one run list every wrong default, with the row name telling
    // them apart.
    for (const Row& row : rows) EXPECT_EQ(row.get(), row.expected) << row.name;

    // Owned objects and paths.
    EXPECT_EQ(e.get_device(), nullptr);
    EXPECT_EQ(e.get_user_display_name(), "");
    EXPECT_EQ(e.get_bitfield(), nullptr);
    // Unlike the image, the record information exists from the start, so it can be used before
    // anything is loaded. It can still become null later through set_pcf_info(nullptr).
    EXPECT_NE(e.get_pcf_info(), nullptr);
    EXPECT_EQ(e.get_pr_element(), nullptr);
    EXPECT_EQ(e.get_bv_list(0), nullptr);
    EXPECT_EQ(e.get_bv_list(1), nullptr);
    EXPECT_EQ(e.get_iv(), nullptr);
    EXPECT_TRUE(e.get_path().empty());
    for (unsigned i = 0; i < PGM_CHAIN_ELEMENT::N_FUSE_PATHS; ++i) EXPECT_TRUE(e.get_fuse_path(i).empty());
    for (int t = 0; t < PGM_AES_KEY_TYPE_COUNT; ++t) EXPECT_EQ(e.get_key(static_cast<PGM_AES_KEY_TYPE>(t)), nullptr);
    // The fuse information object is present even without a device; it then reports a null device
    // and no fuse banks.
    EXPECT_EQ(e.get_fuse_info()->get_device(), nullptr);
    EXPECT_EQ(e.get_fuse_info()->get_fuse_bank_count(), 0u);
}

TEST(ChainElementDefaults, ChildSlotsAllExistAndAreEmpty)
{
    PGM_CHAIN_ELEMENT e(nullptr);
    for (unsigned slot = 0; slot < PGM_CHAIN_ELEMENT::MAX_CHILDREN; ++slot) {
        const PGM_CHILD_CHAIN_ELEMENT* child = e.get_child_slot(slot);
        // ASSERT is needed because the next checks dereference the slot. An unused slot is an
        // existing object with an empty path and a zero mask, not a null pointer.
        ASSERT_NE(child, nullptr) << slot;
        EXPECT_TRUE(child->m_path.empty());
        EXPECT_EQ(child->m_operation_mask, 0u);
        EXPECT_EQ(e.get_option_address(slot), 0u);
        EXPECT_FALSE(e.has_child_option_address(slot));
    }
}

TEST(ChainElementDefaults, DisplayNameComesFromTheDevice)
{
    const auto& list = DIZ_IVOICE_INDEX::get_device_list();
    // Calling front() on an empty list is undefined, so the test must stop here if the list has no
    // devices.
    ASSERT_FALSE(list.empty());
    const DIZ_IVOICE* device = list.front();
    PGM_CHAIN_ELEMENT e(device);
    EXPECT_EQ(e.get_device(), device);
    EXPECT_EQ(e.get_user_display_name(), device->get_name());
    // The constructor's device also reaches the fuse information, so both must report the same
    // pointer.
    EXPECT_EQ(e.get_fuse_info()->get_device(), device);
}

// ---------------------------------------------------------------------------
// Accessors with a rule.

TEST(ChainElementAccessors, IgnoredAndBoundedSetters)
{
    PGM_CHAIN_ELEMENT e(nullptr);

    e.set_cram_non_k4_frame_size(1234);
    // Zero is ignored instead of clearing the value: after 1234 and then 0 the getter still gives
    // 1234. The PR read count below follows the same rule, so neither setter can be used to reset
    // its value.
    e.set_cram_non_k4_frame_size(0);
    EXPECT_EQ(e.get_cram_non_k4_frame_size(), 1234u);

    e.set_pr_read_count(7);
    e.set_pr_read_count(0);
    EXPECT_EQ(e.get_pr_read_count(), 7u);

    e.set_user_display_name("DEV");
    // The child name is kept apart from the element's own name and must not overwrite it.
    e.set_child_user_display_name("CHILD");
    EXPECT_EQ(e.get_user_display_name(), "DEV");

    // Fuse paths 0..2; index 3 is refused.
    e.set_fuse_path(FIO_PATH("a.fuse"), 2);
    // The refused write is silent. Reading index 3 is harmless as well and gives an empty path, so
    // callers get no error for a wrong index.
    e.set_fuse_path(FIO_PATH("b.fuse"), 3);
    EXPECT_EQ(e.get_fuse_path(2).fullpath(), FIO_PATH("a.fuse").fullpath());
    EXPECT_TRUE(e.get_fuse_path(3).empty());

    // Option addresses past slot 255 are refused.
    e.set_option_address(255, 0x100);
    // Slot 256 is the first past the end. Both setters drop the call without an error, and the
    // getters answer 0, false and null for that slot.
    e.set_option_address(256, 0x200);
    e.set_has_child_option_address(256, true);
    EXPECT_EQ(e.get_option_address(255), 0x100u);
    EXPECT_EQ(e.get_option_address(256), 0u);
    EXPECT_FALSE(e.has_child_option_address(256));
    EXPECT_EQ(e.get_child_slot(256), nullptr);

    // Any programming mode gives scheme 0.
    e.set_bitstream_mode(PGMIO_CONFIG_AS);
    EXPECT_EQ(e.get_bitstream_mode(PGM_PROGRAMMING_MODE_JTAG), PGMIO_CONFIG_PS);

    PGM_COMPACT_CERT::INFO info;
    info.type = 2;
    info.bek_file = "k.bek";
    // This value needs 37 bits, so a field or copy narrowed to 32 bits would fail the comparison
    // below.
    info.cancel_key = 0x1234567890ULL;
    e.set_compact_cert_info(info);
    // Changing the caller's structure after the call shows that the element holds its own copy,
    // strings included.
    info.bek_file = "changed";
    EXPECT_EQ(e.get_compact_cert_info()->type, 2u);
    EXPECT_EQ(e.get_compact_cert_info()->bek_file, "k.bek");
    EXPECT_EQ(e.get_compact_cert_info()->cancel_key, 0x1234567890ULL);
}

TEST(ChainElementAccessors, IspClampDataIsACopy)
{
    PGM_CHAIN_ELEMENT e(nullptr);
    uint8_t captured[3] = {1, 2, 3};
    e.set_isp_clamp_bsr_data(captured, 3);
    uint8_t* held = e.get_isp_clamp_bsr_data();
    ASSERT_NE(held, nullptr);
    EXPECT_NE(held, captured);
    EXPECT_EQ(e.get_isp_clamp_bsr_n_bytes(), 3u);
    // The caller's array changes after the call while the held byte stays 1, so the caller may
    // reuse or free its array at once.
    captured[0] = 9;
    EXPECT_EQ(held[0], 1);

    e.set_isp_clamp_bsr_data(captured, 3);  // same size: the buffer is reused
    EXPECT_EQ(e.get_isp_clamp_bsr_data(), held);
    EXPECT_EQ(held[0], 9);
    // Source and destination are the same buffer here. The setter must not release or clear the
    // buffer before copying, or the bytes 9, 2, 3 would be lost.
    e.set_isp_clamp_bsr_data(e.get_isp_clamp_bsr_data(), 3);  // its own bytes
    EXPECT_EQ(std::vector<uint8_t>(held, held + 3), (std::vector<uint8_t>{9, 2, 3}));

    const uint8_t longer[5] = {5, 4, 3, 2, 1};
    // A different size may move the buffer, so the old pointer in held must not be used from here
    // on; the checks fetch it again through the getter.
    e.set_isp_clamp_bsr_data(longer, 5);
    ASSERT_EQ(e.get_isp_clamp_bsr_n_bytes(), 5u);
    EXPECT_EQ(std::vector<uint8_t>(e.get_isp_clamp_bsr_data(), e.get_isp_clamp_bsr_data() + 5),
              (std::vector<uint8_t>{5, 4, 3, 2, 1}));

    PGM_TEST::InternalErrorTrap trap;
    // Each call breaks one half of the condition: null data with a valid size, then valid data
    // with size 0. Both must report the same condition text.
    for (auto call : std::vector<std::function<void()>>{[&] { e.set_isp_clamp_bsr_data(nullptr, 3); },
                                                        [&] { e.set_isp_clamp_bsr_data(longer, 0); }}) {
        try {
            call();
            ADD_FAILURE() << "no internal error";
        } catch (const PGM_TEST::InternalError& err) {
            EXPECT_EQ(err.condition, "data && size > 0");
        }
    }
    // The refused calls must leave the previous five bytes in place, so the arguments have to be
    // checked before the held buffer is touched.
    EXPECT_EQ(e.get_isp_clamp_bsr_n_bytes(), 5u);
}

TEST(ChainElementAccessors, ChildSlotsPerFlashDevice)
{
    // One pair of flash device and local index, with the slot it maps to. The field slot counts
    // only when ok is true.
    struct Row {
        unsigned flash, local;
        bool ok;
        unsigned slot;
    };
    // A slot is flash * 16 + local, so 2/2 gives 34 and 15/15 gives 255, the last one. The local
    // index has its own limit: 0/16 would compute to 16, which already belongs to 1/0, and 1/17 to
    // 33, which belongs to 2/1. 16/0 would give 256, past the last slot.
    const Row rows[] = {
        {0, 0, true, 0},     {0, 15, true, 15}, {1, 0, true, 16},  {2, 2, true, 34},
        {15, 15, true, 255}, {0, 16, false, 0}, {1, 17, false, 0}, {16, 0, false, 0},
    };
    for (const Row& r : rows) {
        // 999 can never be a real slot, so finding it afterwards proves that a refused pair leaves
        // the output argument unwritten.
        unsigned slot = 999;
        EXPECT_EQ(PGM_CHAIN_ELEMENT::child_slot_of(r.flash, r.local, slot), r.ok) << r.flash << "/" << r.local;
        EXPECT_EQ(slot, r.ok ? r.slot : 999u) << r.flash << "/" << r.local;
    }
}

TEST(ChainElementAccessors, InternalErrors)
{
    PGM_TEST::InternalErrorTrap trap;
    PGM_CHAIN_ELEMENT e(nullptr);
    struct Row {
        const char* condition;
        std::function<void()> call;
    };
    // The bad values sit just outside the valid ranges: key types 4 and -1 around 0 to 3, and list
    // index 2 after 0 and 1. Option 11 is an error only for the setter; the getter answers 0 for
    // it, as the defaults test shows.
    const std::vector<Row> rows = {
        {"Unrecognized bkcrypt security option",
         [&] { e.set_bkcrypt_security_opt(static_cast<PGM_BKCRYPT_SECURITY_OPT_ENUM>(11), 1); }},
        {"bad key type value", [&] { e.init_key(static_cast<PGM_AES_KEY_TYPE>(4)); }},
        {"bad key type value", [&] { e.delete_key(static_cast<PGM_AES_KEY_TYPE>(-1)); }},
        {"element", [&] { e.set_pr_element(nullptr); }},
        {"index < MAX_BV_LIST_COUNT", [&] { e.get_bv_list(2); }},
        {"index < MAX_BV_LIST_COUNT", [&] { e.clear_bv_list(2, true); }},
        {"device != NULL", [&] { e.set_device(nullptr); }},
    };
    for (const Row& row : rows) {
        try {
            row.call();
            // Reached only when the call returned normally, which would otherwise let the row pass
            // unnoticed.
            ADD_FAILURE() << "no internal error for " << row.condition;
        } catch (const PGM_TEST::InternalError& error) {
            EXPECT_EQ(error.condition, row.condition);
            EXPECT_EQ(error.module, "PGMIO");
        }
    }
    // The element stays usable after the caught errors. The value must be visible both through the
    // getter and in the array, which is indexed by the option's enum value.
    e.set_bkcrypt_security_opt(PGM_BKCRYPT_SECURITY_OPT_NO_JTAG, 3);
    EXPECT_EQ(e.get_bkcrypt_security_opt(PGM_BKCRYPT_SECURITY_OPT_NO_JTAG), 3u);
    EXPECT_EQ(e.get_bkcrypt_security_opts()[PGM_BKCRYPT_SECURITY_OPT_NO_JTAG], 3u);
}

// ---------------------------------------------------------------------------
// Ownership.

TEST(ChainElementOwnership, SettersReplaceAndKeepTheSameObject)
{
    PGM_CHAIN_ELEMENT e(nullptr);
    // 64 bits make 8 bytes, so index 7 read below is the last one. Its value 0xFF comes from the
    // true argument, which fills the image with ones.
    auto* first = new PGMIO_BITFIELD("A", 64, true);
    e.set_bitfield(first);
    // The setter owns the image and deletes the one it replaces, so it must notice that both are
    // the same object; otherwise the element would be left with a dangling pointer.
    e.set_bitfield(first);  // the same image stays
    EXPECT_EQ(e.get_bitfield(), first);
    EXPECT_EQ(e.get_bitfield()->get_base_address()[7], 0xFF);
    e.set_bitfield(new PGMIO_BITFIELD("B", 8));  // the first is deleted (LSan would see a leak otherwise)
    EXPECT_EQ(e.get_bitfield()->get_device_name(), "B");

    auto* pr = new PGM_CHAIN_ELEMENT(nullptr);
    e.set_pr_element(pr);
    e.set_pr_element(pr);  // handing in the same element keeps it
    EXPECT_EQ(e.get_pr_element(), pr);
    e.set_pr_element(new PGM_CHAIN_ELEMENT(nullptr));
    // Deleting also clears the pointer, so the element's destructor does not release the PR
    // element a second time.
    e.delete_pr_element();
    EXPECT_EQ(e.get_pr_element(), nullptr);

    // Null is accepted and leaves the element without record information. The new object set
    // afterwards gives the destructor one to release again.
    e.set_pcf_info(nullptr);
    EXPECT_EQ(e.get_pcf_info(), nullptr);
    e.set_pcf_info(new PGMIO_PCF_INFO());
}

TEST(ChainElementOwnership, BitVectorListsAreClearedAndDeleted)
{
    PGM_CHAIN_ELEMENT e(nullptr);
    auto* list = new PGM_CHAIN_ELEMENT::BV_LIST();
    list->push_back(new PGMIO_BIT_VECTOR(100, PGMIO_CORE_FRAME));
    list->push_back(new PGMIO_BIT_VECTOR(7, PGMIO_CORE_K4_FRAME));
    e.set_bv_list(list);
    EXPECT_EQ(e.get_bv_list(0), list);
    // With false the vectors are removed but the list object stays, so the pointer held by the
    // test remains valid and can be filled again. With true, further down, the list itself goes
    // too and the getter returns null.
    e.clear_bv_list(0, false);
    ASSERT_EQ(e.get_bv_list(0), list);
    EXPECT_TRUE(list->empty());
    list->push_back(new PGMIO_BIT_VECTOR(8, PGMIO_CORE_FRAME));
    e.clear_bv_list(0, true);
    EXPECT_EQ(e.get_bv_list(0), nullptr);
    e.clear_bv_list(1, true);  // a missing list is left alone

    // The held list is owned: setting it again keeps it, another list while
    // one is held is an internal error, and the held list stays.
    auto* held = new PGM_CHAIN_ELEMENT::BV_LIST();
    e.set_bv_list(held);
    e.set_bv_list(held);
    // The element refuses this list and never takes it over, so the unique_ptr has to keep
    // ownership and free it.
    auto other = std::make_unique<PGM_CHAIN_ELEMENT::BV_LIST>();
    PGM_TEST::expect_internal_error("m_bv_lists[0] == NULL", "pgm/pgmio/pgmio_chain_element",
                                    [&] { e.set_bv_list(other.get()); });
    EXPECT_EQ(e.get_bv_list(0), held);
}

// Everything an element can own, attached at once; ASan/LSan report any
// leak or double release when the element goes.
TEST(ChainElementOwnership, DestructionReleasesEverythingAndWipesKeys)
{
    KeyReleaseRecorder recorder;
    // The counters are static and would otherwise still include releases from earlier tests.
    KeyReleaseRecorder::reset();
    {
        auto* e = new PGM_CHAIN_ELEMENT(nullptr);

        auto* image = new PGMIO_BITFIELD("DEV", 1024, false, 16);
        // This builds a chain of owners: the image owns the secondary image, which owns the flash
        // mapping, which owns the page. Deleting the element must release each level exactly once.
        image->set_sec_bitfield(new PGMIO_SEC_BITFIELD(64, true));
        image->get_sec_bitfield()->set_flash_mapping(new PGMIO_FLASH_MAPPING());
        auto* page = new PGMIO_LOGICAL_ADDR_DATA();
        page->init_data(64);
        image->get_sec_bitfield()->get_flash_mapping()->add_page(2, page);
        image->add_sec_bitfield_list(new PGMIO_SEC_BITFIELD(32, false));
        image->add_sec_bitfield_list(new PGMIO_SEC_BITFIELD(32, true));
        e->set_bitfield(image);
        // The copy is taken from an image that already has its secondary images attached. The
        // element releases both the image and the copy, so anything owned that the two shared
        // would be released twice.
        e->set_pre_merged_bitfield(new PGMIO_BITFIELD(*image));
        e->set_pr_mask(new PGMIO_PR_MASK("region", 16, 4));
        e->set_preservation_mask(new PGMIO_REGION_MASK("keep", 8ul, 4ul));
        e->set_sensitivity_map(new PGMIO_SENSITIVITY_MAP());

        auto* access = new PGMIO_FBGEN_BIT_ACCESS();
        auto entry = std::make_unique<PGMIO_FBGEN_BIT_ACCESS_ENTRY>();
        entry->option_name = "DECOMPRESSION";
        entry->value = {1};
        entry->n_bits = 1;
        access->add_entry(std::move(entry));
        e->set_bit_access(access);

        auto* list = new PGM_CHAIN_ELEMENT::BV_LIST();
        list->push_back(new PGMIO_BIT_VECTOR(256, PGMIO_CORE_FRAME));
        list->push_back(new PGMIO_BIT_VECTOR(9, PGMIO_OPTION_FRAME));
        e->set_bv_list(list);
        // The element copies these bytes, so a local array is enough and is not released by the
        // element.
        const uint8_t clamp[12] = {};
        e->set_isp_clamp_bsr_data(clamp, 12);

        for (int t = 0; t < PGM_AES_KEY_TYPE_COUNT; ++t) {
            const auto type = static_cast<PGM_AES_KEY_TYPE>(t);
            ASSERT_TRUE(e->init_key(type));
            uint8_t* key = e->get_key(type);
            ASSERT_NE(key, nullptr);
            // The pattern puts non-zero bytes across the buffer, so a release that skips the wipe,
            // or wipes only the start, is counted as dirty.
            for (unsigned i = 0; i < PGM_CHAIN_ELEMENT::KEY_BUFFER_BYTES; ++i) key[i] = static_cast<uint8_t>(0xA5 ^ i);
        }
        const uint8_t iv[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        e->set_swizzled_iv(iv);
        ASSERT_NE(e->get_swizzled_iv(), nullptr);
        EXPECT_EQ(e->get_swizzled_iv()[7], 8);

        // The nested element has its own image and its own key. Its destructor runs as part of the
        // outer one, so its key must be wiped and counted as well.
        auto* pr = new PGM_CHAIN_ELEMENT(nullptr);
        pr->set_bitfield(new PGMIO_BITFIELD("PR", 32));
        ASSERT_TRUE(pr->init_key(PGM_AES_KEY_1));
        pr->get_key(PGM_AES_KEY_1)[0] = 0x5A;
        e->set_pr_element(pr);

        // Creating keys in empty slots releases nothing, so the count read after the delete comes
        // from destruction alone.
        EXPECT_EQ(KeyReleaseRecorder::released(), 0);
        delete e;
    }
    EXPECT_EQ(KeyReleaseRecorder::released(), 5);  // four keys and the PR element's key
    EXPECT_EQ(KeyReleaseRecorder::released_dirty(), 0);
}

TEST(ChainElementOwnership, ElementWithoutKeysTouchesNoKeyPage)
{
    KeyReleaseRecorder recorder;
    KeyReleaseRecorder::reset();
    {
        // The inner block destroys the element before the counter is read. With no init_key call
        // there is no buffer, so the destructor must have nothing to release.
        PGM_CHAIN_ELEMENT e(nullptr);
    }
    EXPECT_EQ(KeyReleaseRecorder::released(), 0);
}

// ---------------------------------------------------------------------------
// Key buffers.

TEST(ChainElementKeys, InitKeySetsTheSizesOfTheFamily)
{
    // A family, the HPS encryption flag, and the sizes and key count that init_key must then
    // report.
    struct Row {
        int family;  // 0: no device
        bool hps_encryption;
        uint32_t key_bits, iv_bits, n_keys;
    };
    // The flag matters only for some families: without a device and for family 72 it changes
    // 128-bit keys with a 64-bit IV into 256 and 128 bits, while family 54 gives 256 and 64 either
    // way.
    const Row rows[] = {
        {0, false, 128, 64, 2},  {0, true, 256, 128, 1},  {54, false, 256, 64, 2},  {54, true, 256, 64, 2},
        {64, false, 256, 64, 2}, {8, false, 256, 128, 1}, {61, false, 256, 128, 1}, {72, false, 128, 64, 1},
        {72, true, 256, 128, 1}, {10, false, 128, 64, 2},
    };
    for (const Row& r : rows) {
        const DIZ_IVOICE* device = r.family ? device_of_family(r.family) : nullptr;
        // Without this check a missing family would be tested as an element with no device and
        // fail with misleading sizes. The loop goes on so that the other rows are still checked.
        if (r.family && device == nullptr) {
            ADD_FAILURE() << "no device of family " << r.family << " in the device list";
            continue;
        }
        PGM_CHAIN_ELEMENT e(device);
        // The flag has to be set before init_key, which chooses the sizes.
        e.set_hps_data_encryption(r.hps_encryption);
        ASSERT_TRUE(e.init_key(PGM_AES_KEY_2));
        EXPECT_EQ(e.get_n_key_bits(), r.key_bits) << r.family;
        EXPECT_EQ(e.get_n_iv_bits(), r.iv_bits) << r.family;
        EXPECT_EQ(e.get_n_keys(), r.n_keys) << r.family;
        const uint8_t* key = e.get_key(PGM_AES_KEY_2);
        ASSERT_NE(key, nullptr);
        for (unsigned i = 0; i < PGM_CHAIN_ELEMENT::KEY_BUFFER_BYTES; ++i) ASSERT_EQ(key[i], 0) << i;
        // Only the requested key type gets a buffer; the others stay null.
        EXPECT_EQ(e.get_key(PGM_AES_KEY_1), nullptr);
    }
}

TEST(ChainElementKeys, DeleteAndReinitWipeTheOldBuffer)
{
    KeyReleaseRecorder recorder;
    KeyReleaseRecorder::reset();
    PGM_CHAIN_ELEMENT e(nullptr);

    e.delete_key(PGM_AES_KEY_1);  // nothing to release
    EXPECT_EQ(KeyReleaseRecorder::released(), 0);

    ASSERT_TRUE(e.init_key(PGM_AES_KEY_1));
    e.get_key(PGM_AES_KEY_1)[3] = 0x77;
    // Calling init_key again is not a no-op: the key bytes already entered are lost. Byte 3 goes
    // from 0x77 back to 0, and the old buffer counts as one release.
    ASSERT_TRUE(e.init_key(PGM_AES_KEY_1));  // the first buffer is wiped and replaced
    EXPECT_EQ(KeyReleaseRecorder::released(), 1);
    EXPECT_EQ(e.get_key(PGM_AES_KEY_1)[3], 0);

    // A byte far from the start is set this time, so a wipe covering only the first part of the
    // buffer would be counted as dirty.
    e.get_key(PGM_AES_KEY_1)[127] = 0xFF;
    e.delete_key(PGM_AES_KEY_1);
    EXPECT_EQ(e.get_key(PGM_AES_KEY_1), nullptr);
    EXPECT_EQ(KeyReleaseRecorder::released(), 2);
    EXPECT_EQ(KeyReleaseRecorder::released_dirty(), 0);
}

TEST(ChainElementKeys, KeyPageIsLockedAndExcludedFromDumps)
{
    uint64_t handle = 0;
    uint8_t* page = pgmio_key_buffer_create(handle);
    ASSERT_NE(page, nullptr);
    EXPECT_NE(handle, PGMIO_KEY_HANDLE_INVALID);

    // The page shows as locked (Locked:) and not dumpable ("dd" flag) in smaps.
    const std::string smaps = PGM_TEST::read_file("/proc/self/smaps");
    char address[32];
    // Each smaps entry begins with its address range in lower-case hex, such as 7f12a000-7f12b000.
    // The trailing dash makes the text match a start address, so the key page must begin its own
    // mapping to be found.
    snprintf(address, sizeof address, "%lx-", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(page)));
    const size_t at = smaps.find(address);
    ASSERT_NE(at, std::string::npos) << address;
    // VmFlags comes within the entry that was just found, so the first one after that position
    // belongs to the key page and not to a later mapping.
    const size_t end = smaps.find("VmFlags:", at);
    ASSERT_NE(end, std::string::npos);
    const std::string flags = smaps.substr(end, smaps.find('\n', end) - end);
    // The flags are two-letter codes separated by spaces; the leading space keeps the search
    // aligned to the start of a code.
    EXPECT_NE(flags.find(" lo"), std::string::npos) << flags;
    EXPECT_NE(flags.find(" dd"), std::string::npos) << flags;
    // Both arguments are passed by reference and reset, so the caller is left with a null pointer
    // and an invalid handle instead of stale values. The smaps text has to be read before this
    // call, while the page is still mapped.
    pgmio_key_buffer_release(page, handle);
    EXPECT_EQ(page, nullptr);
    EXPECT_EQ(handle, PGMIO_KEY_HANDLE_INVALID);
}

}  // namespace
