// Device-family traits, bit-vector lists, the partial-reconfiguration element
// and the programming-file output of a chain element.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "pgm_progio_fixtures.h"
#include "pgm_test_support.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_chain_internal.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_jtag_bsr_export.h"
#include "prog_devices.h"

namespace {

using PGM_TEST::expect_internal_error;

// The first shipped device that satisfies the test, or null.
template <class F>
const DIZ_IVOICE* find_device(F test)
{
    // The list order decides which device is returned when several satisfy the test, so a caller
    // that cares about a particular one must narrow the condition. The pointer is borrowed from
    // the index and is not deleted here.
    for (const DIZ_IVOICE* d : DIZ_IVOICE_INDEX::get_device_list())
        if (test(d)) return d;
    return nullptr;
}

// Returns null when no device in the list has this family number. A chain element accepts a null
// device too, so a missing family does not fail at construction; tests that depend on the device
// assert on it first.
const DIZ_IVOICE* device_of_family(int family)
{
    return find_device([&](const DIZ_IVOICE* d) { return int(d->get_user_family_type()) == family; });
}

// Both conditions are needed: family 72 comes in several variants, and the feature-id check gives
// a different verdict for each group of them.
const DIZ_IVOICE* kdv_device(int variant)
{
    return find_device([&](const DIZ_IVOICE* d) {
        return int(d->get_user_family_type()) == 72 && d->get_family_variant() == variant;
    });
}

const DIZ_IVOICE* device_of_die(int die)
{
    return find_device([&](const DIZ_IVOICE* d) { return int(d->get_die_type()) == die; });
}

// An ini switch set for the life of the guard.
struct Switch : PGM_TEST::SettingOverride {
    // Tests open an inner block around a guard when later assertions need the default back,
    // because the override lasts until the guard leaves its scope.
    Switch(const std::string& name, bool on) : PGM_TEST::SettingOverride(name, std::string(on ? "on" : "off")) {}
};

// A bit vector whose bit size tells it apart.
PGMIO_BIT_VECTOR* vector_of(uint32_t bits, PGMIO_BIT_VECTOR_TYPE type = PGMIO_OPTION_FRAME)
{
    // The caller owns the result until it is pushed into a list. Vectors in an element's list go
    // with that element's list, while those in a free-standing list need OwnedList. Tests that
    // search for a core frame or a descriptor must pass the type, since the default is neither.
    return new PGMIO_BIT_VECTOR(bits, type);
}

// Keeps the order of the list, so a single comparison checks the number of vectors, which ones
// they are and their sequence.
std::vector<uint32_t> sizes_of(const PGM_CHAIN_ELEMENT::BV_LIST& list)
{
    std::vector<uint32_t> sizes;
    for (const PGMIO_BIT_VECTOR* v : list) sizes.push_back(v->get_bit_size());
    return sizes;
}

// Deletes the vectors of a list that a test owns.
struct OwnedList {
    // Used as the destination of the copy calls, whose copies belong to the caller. The destructor
    // frees them even when a fatal assertion leaves the test early.
    PGM_CHAIN_ELEMENT::BV_LIST list;
    ~OwnedList()
    {
        for (PGMIO_BIT_VECTOR* v : list) delete v;
    }
};

// The device index is dropped before and after a test, so no test depends on what an earlier one
// loaded. Device pointers must therefore be looked up again inside each test and not kept in
// static data.
class FamilyTraits : public ::testing::Test {
protected:
    void SetUp() override { DIZ_IVOICE_INDEX::delete_index(); }
    void TearDown() override { DIZ_IVOICE_INDEX::delete_index(); }
    // Collects messages from the start of the test. Table-driven tests clear it before a case,
    // because they assert on the exact number of messages that case produced.
    PGM_TEST::MessageCapture m_messages;
};

// ---------------------------------------------------------------------------
// The feature-id check of the flash-based family.

TEST_F(FamilyTraits, FeatureIdTableWithItsTexts)
{
    struct CASE {
        // Variants 34, 35 and 36 repeat the order analog, flash, cpld. So 35 refuses the compact
        // id with the text "flash or analog", as a flash part does, while 36 accepts the flash id
        // 0x3E.
        int variant;  // 31 analog, 32 flash, 33 cpld (34..36 the same)
        // The ids named in the rows are these bytes with their bits reversed: 0x1E is 00011110 and
        // reads backwards as 0x78, and 0x3E becomes 0x7C. Byte 2 supplies the bits from 8 upwards,
        // so 0x80 becomes 0x01 and sets bit 8. 0x7F becomes 0xFE, which leaves bit 8 clear and is
        // accepted.
        uint8_t byte2, byte3;
        bool accepted;
        const char* expected;  // the texts of the error, when refused
        const char* detected;
    };
    // Acceptance widens by variant: analog takes the analog id, flash takes flash and analog, and
    // cpld takes compact, flash and analog. The expected text lists that same set, so a change to
    // what a variant accepts must change its text as well.
    const CASE cases[] = {
        {31, 0x00, 0x1E, true, "", ""},  // 0x78 analog: every variant
        {32, 0x7F, 0x1E, true, "", ""},
        {33, 0x00, 0x1E, true, "", ""},
        {31, 0x00, 0x3E, false, "analog", "flash"},  // 0x7C flash
        {32, 0x00, 0x3E, true, "", ""},
        {36, 0x00, 0x3E, true, "", ""},
        {31, 0x00, 0x7E, false, "analog", "compact"},  // 0x7E compact: cpld only
        {35, 0x00, 0x7E, false, "flash or analog", "compact"},
        {33, 0x00, 0x7E, true, "", ""},
        {34, 0x80, 0x1E, false, "analog", "invalid"},  // byte 2 at 0x80: bit 8 set, never
        {36, 0xFF, 0x3E, false, "compact, flash or analog", "invalid"},
        {36, 0x00, 0xFF, false, "compact, flash or analog", "invalid"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(testing::Message() << "variant " << c.variant << " bytes " << int(c.byte2) << "," << int(c.byte3));
        const DIZ_IVOICE* device = kdv_device(c.variant);
        ASSERT_NE(device, nullptr);
        PGM_CHAIN_ELEMENT e(device);
        // Positions count from zero and the message counts from one, hence position 2 and "index
        // 3" in the expected text.
        e.set_position(2);
        // Bytes 0 and 1 are the same in all rows, so the verdicts can differ only through the
        // variant and bytes 2 and 3.
        const uint8_t id[4] = {0x12, 0x34, c.byte2, c.byte3};
        m_messages.clear();
        // The second argument switches reporting, not the verdict. The silent call comes first and
        // the capture is checked right after it, so a message from this call cannot be mistaken
        // for one from the reporting call below.
        EXPECT_EQ(e.check_kdv_fid(id, false), c.accepted);
        EXPECT_TRUE(m_messages.messages().empty());
        EXPECT_EQ(e.check_kdv_fid(id, true), c.accepted);
        if (c.accepted) {
            EXPECT_TRUE(m_messages.messages().empty()) << m_messages.dump();
        } else {
            ASSERT_EQ(m_messages.messages().size(), 1u) << m_messages.dump();
            EXPECT_EQ(m_messages.messages()[0].id_name, "EPGMIO_INCOMPATIBLE_FEATURE_ID");
            EXPECT_EQ(m_messages.messages()[0].text,
                      std::string("Expected the Tev 10 device at index 3 to be of type ") + c.expected +
                          ", but detected device of type " + c.detected +
                          " instead. Ensure that you are using the correct programming file.");
        }
    }
}

TEST_F(FamilyTraits, FeatureIdOutsideTheFamilyOrAllZeroIsAccepted)
{
    // An all-zero id is accepted even by the analog variant, which is the strictest in the table
    // above.
    const uint8_t zero[4] = {0, 0, 0, 0};
    // A byte 3 of 0xFF is refused as invalid inside the family, so acceptance below shows that the
    // family test comes before the decoding of the id.
    const uint8_t bad[4] = {0, 0, 0xFF, 0xFF};
    PGM_CHAIN_ELEMENT analog(kdv_device(31));
    EXPECT_TRUE(analog.check_kdv_fid(zero, true));
    PGM_CHAIN_ELEMENT other(device_of_family(47));
    EXPECT_TRUE(other.check_kdv_fid(bad, true));
    PGM_CHAIN_ELEMENT none(nullptr);
    EXPECT_TRUE(none.check_kdv_fid(bad, true));
    EXPECT_TRUE(m_messages.messages().empty()) << m_messages.dump();
}

// ---------------------------------------------------------------------------
// Special treatments and their switches.

TEST_F(FamilyTraits, EngineeringSampleTreatmentsFollowTheirSwitches)
{
    const DIZ_IVOICE* es = device_of_die(35);
    ASSERT_NE(es, nullptr);
    PGM_CHAIN_ELEMENT e(es);
    // Defaults: kind 2 is off because its "no halt" switch defaults on.
    const bool defaults[5] = {false, true, false, true, true};
    // Kinds 0 to 4 are the valid range for this die. Kind 5 raises an internal error, which is
    // checked at the end of the test.
    for (uint32_t kind = 0; kind < 5; ++kind) EXPECT_EQ(e.olmenves_special_treat(kind), defaults[kind]) << kind;

    struct SWITCH {
        const char* name;
        bool on;
        uint32_t kind;
        bool expected;
    };
    // Each row flips one switch and asks for the kind it governs, with a result opposite to the
    // default above. The "NO" switches work in the negative: turning NO_HALT off turns kind 2 on,
    // while turning NO_ENFORCE on turns kind 1 off.
    const SWITCH switches[] = {
        {"PGM_O5ES_IOCSR_RECONFIG", true, 0, true},     {"PGM_O5ES_NO_ENFORCE_EDCRC", true, 1, false},
        {"PGM_O5ES_NO_HALT_EDCRC_CLK", false, 2, true}, {"PGM_O5ES_NO_ENFORCE_EDCRC_DIV", true, 4, false},
        {"PGM_O5ES_SPECIAL_TREAT", false, 3, false},  // treatment off
    };
    for (const SWITCH& s : switches) {
        // The guard dies at the end of the iteration, so the rows do not add up and their order
        // does not matter.
        Switch ini(s.name, s.on);
        EXPECT_EQ(e.olmenves_special_treat(s.kind), s.expected) << s.name;
    }
    // Off or not, kind 0 also answers the general IOCSR switch.
    {
        // With the treatment off, kind 0 can only be true through the general switch. Kind 1, true
        // by default, drops to false and proves that the treatment really is off.
        Switch off("PGM_O5ES_SPECIAL_TREAT", false);
        Switch iocsr("PGM_ENABLE_IOCSR_RECONFIG", true);
        EXPECT_TRUE(e.olmenves_special_treat(0));
        EXPECT_FALSE(e.olmenves_special_treat(1));
    }
    // This runs after the block above, with the treatment back at its default. The kind check
    // belongs to the active treatment.
    expect_internal_error("Unsupported Olmen V ES special treatment", "pgm/pgmio/pgmio_devices",
                          [&] { e.olmenves_special_treat(5); });
}

TEST_F(FamilyTraits, OtherDiesAnswerOnlyTheGeneralIocsrSwitch)
{
    const DIZ_IVOICE* other = device_of_family(47);
    PGM_CHAIN_ELEMENT e(other);
    PGM_CHAIN_ELEMENT none(nullptr);
    // The loop runs up to kind 5 on purpose: on another die an unknown kind is answered with false
    // and raises no internal error.
    for (uint32_t kind = 0; kind < 6; ++kind) EXPECT_FALSE(e.olmenves_special_treat(kind)) << kind;
    // Declared after the loop so that the loop sees the switch at its default. It stays on to the
    // end of the test, which makes the null-device answer below meaningful: no device means false
    // even with the switch on.
    Switch iocsr("PGM_ENABLE_IOCSR_RECONFIG", true);
    EXPECT_TRUE(e.olmenves_special_treat(0));
    EXPECT_FALSE(e.olmenves_special_treat(3));
    EXPECT_FALSE(none.olmenves_special_treat(0));
}

TEST_F(FamilyTraits, FifthGenerationTreatmentFollowsItsSwitches)
{
    PGM_CHAIN_ELEMENT ov(device_of_family(8));
    // Kind 1 is the kind that is answered here, and kind 0 is an error. The numbering differs from
    // the other treatment, where kind 0 is valid.
    EXPECT_TRUE(ov.ov_vv_special_treat(1));
    {
        Switch ini("PGM_OV_VV_NO_ENFORCE_EDCRC", true);
        EXPECT_FALSE(ov.ov_vv_special_treat(1));
    }
    {
        // Switching the whole treatment off wins over the kind, so the function returns before it
        // looks at the number.
        Switch ini("PGM_OV_VV_SPECIAL_TREAT", false);
        EXPECT_FALSE(ov.ov_vv_special_treat(1));
        EXPECT_FALSE(ov.ov_vv_special_treat(7));  // not active: no kind check
    }
    expect_internal_error("Unsupported Olmen V / Veldrin V special treatment", "pgm/pgmio/pgmio_devices",
                          [&] { ov.ov_vv_special_treat(0); });
    PGM_CHAIN_ELEMENT other(device_of_family(47));
    EXPECT_FALSE(other.ov_vv_special_treat(1));
}

// ---------------------------------------------------------------------------
// File kinds, loaders and device information.

TEST_F(FamilyTraits, FileKinds)
{
    PGM_CHAIN_ELEMENT e(device_of_family(47));
    // The upper-case extension still counts as .rbf. The .sof and .pof tests of the flash-based
    // family are different and compare the case as well.
    e.set_path(FIO_PATH("dir/design.RBF"));
    EXPECT_TRUE(e.is_rbf());
    e.set_path(FIO_PATH("dir/design.jic"));
    EXPECT_FALSE(e.is_rbf());
    EXPECT_TRUE(e.is_sfl());  // no image yet
    // The element takes over the image, so the test does not delete it. From here on the path
    // alone no longer makes the element an SFL.
    e.set_bitfield(new PGMIO_BITFIELD("Programmer", 64, 0, 0));
    EXPECT_FALSE(e.is_sfl());  // an image without a secondary image
    // A secondary image is not enough either, as long as its SFL flag is clear. set_sfl is called
    // once both images exist.
    e.get_bitfield()->set_sec_bitfield(new PGMIO_SEC_BITFIELD(64, false));
    EXPECT_FALSE(e.is_sfl());
    e.set_sfl(true);
    EXPECT_TRUE(e.is_sfl());

    PGM_CHAIN_ELEMENT kdv(kdv_device(32));
    kdv.set_path(FIO_PATH("keys.EKP"));
    EXPECT_FALSE(kdv.is_ekp(false));
    EXPECT_TRUE(kdv.is_ekp(true));
    // Starts as false so that a true afterwards proves that the call wrote it. The same pattern is
    // used for the out parameters in the tests that follow.
    bool family = false;
    EXPECT_TRUE(kdv.is_ekp_keldravonn(&family));
    EXPECT_TRUE(family);
    EXPECT_FALSE(kdv.is_keldravonn(false));  // an EKP image
}

TEST_F(FamilyTraits, FlashBasedFamilyImages)
{
    const DIZ_IVOICE* kdv = kdv_device(33);
    struct CASE {
        const char* path;
        bool sfl_child;
        bool sram, keldravonn, keldravonn_checked;
    };
    // In these rows the unchecked answer is the reverse of the SRAM answer. The checked one also
    // demands the lower-case .pof extension: a.SOF is not taken as SRAM, so it passes unchecked,
    // but fails once the extension is checked.
    const CASE cases[] = {
        {"a.pof", false, false, true, true},  {"a.sof", false, true, false, false},  // the SRAM test wins
        {"a.SOF", false, false, true, false},                                        // compared as written
        {"a.POF", false, false, true, false}, {"a.pof", true, true, false, false},   // an SFL child
        {"a.jic", false, true, false, false},                                        // an SFL file without an image
    };
    for (const CASE& c : cases) {
        PGM_CHAIN_ELEMENT e(kdv);
        e.set_path(FIO_PATH(c.path));
        e.set_has_sfl_child(c.sfl_child);
        // Reset for each case, since a value left from the previous one would hide a call that
        // forgets to set it.
        bool family = false;
        EXPECT_EQ(e.is_sram_keldravonn(&family), c.sram) << c.path;
        EXPECT_TRUE(family);
        EXPECT_EQ(e.is_keldravonn(false), c.keldravonn) << c.path;
        EXPECT_EQ(e.is_keldravonn(true), c.keldravonn_checked) << c.path;
    }
    // A .pof path outside the family gives false throughout, and the family flag keeps its initial
    // false.
    PGM_CHAIN_ELEMENT other(device_of_family(47));
    other.set_path(FIO_PATH("a.pof"));
    bool family = false;
    EXPECT_FALSE(other.is_sram_keldravonn(&family));
    EXPECT_FALSE(other.is_ekp_keldravonn(&family));
    EXPECT_FALSE(family);
    EXPECT_FALSE(other.is_keldravonn(true));
}

TEST_F(FamilyTraits, SerialFlashLoaderSupportAndGrammar)
{
    // Flag in the information record: supported, and a family grammar.
    const DIZ_IVOICE* with_flag = device_of_family(6);
    PGM_CHAIN_ELEMENT flagged(with_flag);
    EXPECT_TRUE(flagged.supports_sfl());
    // The flag is preset to the opposite of the expected value in both halves of this test. Return
    // value and flag also oppose each other: the family grammar gives false with enabled true, the
    // id-based one true with enabled false.
    bool enabled = false;
    EXPECT_FALSE(PGM_CHAIN_ELEMENT::is_pofid_jtagid_based_sfl_grammar(with_flag, enabled));
    EXPECT_TRUE(enabled);

    // Neither flag nor switch name.
    const DIZ_IVOICE* plain = device_of_family(47);
    EXPECT_FALSE(PGM_CHAIN_ELEMENT(plain).supports_sfl());
    enabled = true;
    EXPECT_TRUE(PGM_CHAIN_ELEMENT::is_pofid_jtagid_based_sfl_grammar(plain, enabled));
    EXPECT_FALSE(enabled);

    // A device whose support hangs on the ini switch its record names.
    const DIZ_IVOICE* switched = find_device([](const DIZ_IVOICE* d) {
        // The record pointer is tested first because a device may have none. The device must lack
        // the flag itself, or the switch would make no difference to the answer.
        return d->get_info() && !d->get_info()->support_asc && !d->get_info()->support_asc_ini.empty();
    });
    // The shipped list need not contain such a device, in which case this part is skipped and the
    // test does not fail.
    if (switched != nullptr) {
        PGM_CHAIN_ELEMENT e(switched);
        EXPECT_FALSE(e.supports_sfl());
        // The switch name is read from the record, so the test keeps working when another device
        // is the first match.
        Switch ini(switched->get_info()->support_asc_ini, true);
        EXPECT_TRUE(e.supports_sfl());
    }
    // The member function tolerates a missing device and answers false, whereas the static grammar
    // query below treats null as an internal error.
    EXPECT_FALSE(PGM_CHAIN_ELEMENT(nullptr).supports_sfl());
    expect_internal_error("device != NULL", "pgm/pgmio/pgmio_devices",
                          [&] { PGM_CHAIN_ELEMENT::is_pofid_jtagid_based_sfl_grammar(nullptr, enabled); });
}

TEST_F(FamilyTraits, ParallelLoaderAndImageFlags)
{
    PGM_CHAIN_ELEMENT e(device_of_family(47));
    EXPECT_FALSE(e.is_pfl());
    EXPECT_FALSE(e.supports_pfl());
    EXPECT_FALSE(e.has_pr_regions_vertically_overlapped());
    // The element owns the image, and this pointer is kept to change flags behind the element's
    // back. The answers that follow must therefore be read from the image at the time of the call.
    auto* image = new PGMIO_BITFIELD("Programmer", 64, 0, 0);
    e.set_bitfield(image);
    image->set_pfl_flag(true);
    image->set_pr_regions_vertical_overlap(true);
    EXPECT_TRUE(e.supports_pfl());
    EXPECT_TRUE(e.has_pr_regions_vertically_overlapped());
    // Several flash images: the one at the flash index decides.
    image->set_multiple_flash_true();
    // The two entries differ in their PFL flag alone, so the answer tells which one was consulted:
    // false before the index is moved, true at index 1.
    auto* first = new PGMIO_SEC_BITFIELD(8, false);
    auto* second = new PGMIO_SEC_BITFIELD(8, false);
    second->set_pfl(true);
    image->add_sec_bitfield_list(first);
    image->add_sec_bitfield_list(second);
    EXPECT_FALSE(e.is_pfl());
    image->set_flash_index(1);
    EXPECT_TRUE(e.is_pfl());

    // The flags the element forwards need an image.
    EXPECT_FALSE(e.compress_bitstream());
    // The setters are checked twice, on the image and through the element's getters, to show that
    // the element forwards them and both sides see the same state.
    e.set_compress_bitstream(true);
    e.set_decompress_pr_bitstream(true);
    e.set_decrypt_pr_bitstream(true);
    EXPECT_TRUE(image->is_on_chip_cmp() && image->is_dcmp_during_pr() && image->is_decrypt_during_pr());
    EXPECT_TRUE(e.compress_bitstream() && e.decompress_pr_bitstream() && e.decrypt_pr_bitstream());
    // Without an image both the setter and the getter raise an internal error. This differs from
    // the PFL and overlap queries above, which answer false.
    PGM_CHAIN_ELEMENT empty(nullptr);
    expect_internal_error("m_bitfield != 0", "pgm/pgmio/pgmio_devices", [&] { empty.set_compress_bitstream(true); });
    expect_internal_error("m_bitfield != 0", "pgm/pgmio/pgmio_devices", [&] { empty.compress_bitstream(); });
}

TEST_F(FamilyTraits, DeviceInformationTraits)
{
    struct CASE {
        int family;
        bool advanced, ekp, blk;
    };
    // From the shipped device information: HOLDWEN and SKELAN advanced,
    // TEMBRIVAL and HOLDWEN with an EKP value; no shipped .blk family.
    const CASE cases[] = {
        {54, true, true, false}, {64, true, false, false}, {6, false, true, false}, {47, false, false, false}};
    // The rows cover the traits separately and together: 54 has both, 64 is advanced only, 6 has
    // EKP only and 47 has none, so neither trait can be derived from the other.
    for (const CASE& c : cases) {
        PGM_CHAIN_ELEMENT e(device_of_family(c.family));
        EXPECT_EQ(e.is_advanced_family(), c.advanced) << c.family;
        EXPECT_EQ(e.supports_ekp(), c.ekp) << c.family;
        EXPECT_EQ(e.supports_blk(), c.blk) << c.family;
    }
    PGM_CHAIN_ELEMENT none(nullptr);
    EXPECT_FALSE(none.is_advanced_family() || none.supports_ekp() || none.supports_blk() ||
                 none.bitstream_compression_allowed());
}

TEST_F(FamilyTraits, InstructionFiveWithoutRegisterIsTheDevicesOwn)
{
    const DIZ_IVOICE* device = device_of_family(47);
    PGM_CHAIN_ELEMENT e(device);
    // Sets the clamp operation before any register exists, so the first comparison shows that the
    // operation alone does not redirect the instruction.
    e.set_operation_mask(0x40);
    // Addresses are compared, not contents: the element must hand out the device's own instruction
    // object and not a copy.
    EXPECT_EQ(&e.instr(PGM_INSTR_NAME(5)), &device->instr(PGM_INSTR_NAME(5)));
    // With a clamping register and the clamp operation, instruction 6.
    PGM_JTAG_BSR* bsr = e.get_jtag_bsr();
    ASSERT_NE(bsr, nullptr);
    EXPECT_EQ(&e.instr(PGM_INSTR_NAME(5)), &device->instr(PGM_INSTR_NAME(5)));  // all 'Z': no clamp
    // A single cell other than 'Z' is enough to make the register a clamping one.
    bsr->set_bsr_setting(0, '1');
    EXPECT_EQ(&e.instr(PGM_INSTR_NAME(5)), &device->instr(PGM_INSTR_NAME(6)));
    // The clamp setting is still in the register, but mask 0x01 does not contain 0x40. Both
    // conditions must hold for instruction 6, and dropping either one returns to instruction 5.
    e.set_operation_mask(0x01);
    EXPECT_EQ(&e.instr(PGM_INSTR_NAME(5)), &device->instr(PGM_INSTR_NAME(5)));
}

TEST_F(FamilyTraits, ProvisioningBitstreamNeedsItsDescriptor)
{
    PGM_CHAIN_ELEMENT e(device_of_family(64));
    e.set_path(FIO_PATH("prov.rbf"));
    EXPECT_FALSE(e.is_device_provision_bitstream());
    e.init_bv_list(0);
    // A list with an ordinary vector is not enough. The descriptor is then added behind it, so the
    // search has to look past the first entry.
    e.get_bv_list(0)->push_back(vector_of(32));
    EXPECT_FALSE(e.is_device_provision_bitstream());
    e.get_bv_list(0)->push_back(vector_of(32, PGMIO_DPB_MAIN_DESCRIPTOR));
    EXPECT_TRUE(e.is_device_provision_bitstream());
    // The descriptor is still in the list, which shows that the file kind is a condition of its
    // own.
    e.set_path(FIO_PATH("prov.pof"));
    EXPECT_FALSE(e.is_device_provision_bitstream());
}

// ---------------------------------------------------------------------------
// Bit-vector lists.

TEST_F(FamilyTraits, ClearingAndInitialisingLists)
{
    // List handling needs no device, so a null one keeps family behaviour out of this test.
    PGM_CHAIN_ELEMENT e(nullptr);
    e.init_bv_list(0);
    for (uint32_t bits : {8u, 16u, 24u}) e.get_bv_list(0)->push_back(vector_of(bits));
    // The flag decides what happens to the list object: false empties it and keeps it usable, true
    // removes it so that get_bv_list gives null. Pushing after a clear with true would need
    // init_bv_list first.
    e.clear_bv_list(0, false);
    ASSERT_NE(e.get_bv_list(0), nullptr);
    EXPECT_TRUE(e.get_bv_list(0)->empty());
    e.get_bv_list(0)->push_back(vector_of(8));
    e.init_bv_list(0);  // the old list goes with its vectors (ASan sees a leak otherwise)
    EXPECT_TRUE(e.get_bv_list(0)->empty());
    e.clear_bv_list(0, true);
    EXPECT_EQ(e.get_bv_list(0), nullptr);
    e.clear_bv_list(1, true);  // a missing list is left alone
    // Two lists exist, with indices 0 and 1, so 2 is the first value out of range. All three
    // accessors check it, though get_bv_list does so in the header and reports that location.
    expect_internal_error("index < MAX_BV_LIST_COUNT", "pgm/pgmio/pgmio_chain_element", [&] { e.init_bv_list(2); });
    expect_internal_error("index < MAX_BV_LIST_COUNT", "pgm/pgmio/pgmio_chain_element",
                          [&] { e.clear_bv_list(2, false); });
    expect_internal_error("index < MAX_BV_LIST_COUNT", "pgm/h/pgmio_chain_element_export", [&] { e.get_bv_list(2); });
}

TEST_F(FamilyTraits, CopyingLists)
{
    // A descriptor-led family that is also advanced (its copies are marked).
    const DIZ_IVOICE* led = device_of_family(67);
    ASSERT_NE(led, nullptr);
    struct CASE {
        const char* what;
        const DIZ_IVOICE* device;
        std::vector<uint32_t> source;
        std::vector<uint32_t> destination;  // before
        // The first flag picks the function under test, and the other two are passed on as its
        // arguments in this order.
        bool reverse, drop, skip;
        std::vector<uint32_t> expected;
    };
    // Forward, drop removes the last entry: {8, 16, 24} with skip and drop leaves {16}. Reversed,
    // it removes the front one: a destination of {1} with copies 24, 16, 8 behind it ends as {24,
    // 16, 8}. Skip leaves out the first source vector in both directions, which is why the
    // reversed result ends at 16, and it works for the descriptor-led family only.
    const CASE cases[] = {
        {"plain", nullptr, {8, 16, 24}, {}, false, false, false, {8, 16, 24}},
        {"appends", nullptr, {8, 16}, {1}, false, false, false, {1, 8, 16}},
        {"drop last into empty from two", nullptr, {8, 16}, {}, false, true, false, {8}},
        {"skip needs the family", nullptr, {8, 16, 24}, {}, false, false, true, {8, 16, 24}},
        {"skip first", led, {8, 16, 24}, {}, false, false, true, {16, 24}},
        {"skip and drop last", led, {8, 16, 24}, {}, false, true, true, {16}},
        {"reverse", nullptr, {8, 16, 24}, {}, true, false, false, {24, 16, 8}},
        {"reverse skip first", led, {8, 16, 24}, {}, true, false, true, {24, 16}},
        {"reverse drop first", nullptr, {8, 16, 24}, {1}, true, true, false, {24, 16, 8}},
        {"drop from empty", nullptr, {}, {}, false, true, false, {}},
        {"reverse drop from empty", nullptr, {}, {}, true, true, false, {}},
        {"skip of a one-vector source", led, {8}, {}, true, true, true, {}},
    };
    for (const CASE& c : cases) {
        PGM_CHAIN_ELEMENT e(c.device);
        // The source is list 1, so a copy that ignored its index argument and read list 0 would be
        // caught.
        e.init_bv_list(1);
        for (uint32_t bits : c.source) e.get_bv_list(1)->push_back(vector_of(bits));
        OwnedList destination;
        for (uint32_t bits : c.destination) destination.list.push_back(vector_of(bits));
        if (c.reverse)
            e.copy_reverse_bv_list(&destination.list, c.drop, c.skip, 1);
        else
            e.copy_bv_list(&destination.list, c.drop, c.skip, 1);
        EXPECT_EQ(sizes_of(destination.list), c.expected) << c.what;
        EXPECT_EQ(sizes_of(*e.get_bv_list(1)), c.source) << c.what;
        // The table uses either no device or the advanced one, so a non-null device is enough to
        // know what the copies must be marked with.
        const bool advanced = c.device != nullptr;
        for (const PGMIO_BIT_VECTOR* v : destination.list) {
            // When the destination started with a vector, its front entry may be the test's own
            // and not a copy, so it is left out of the check.
            if (c.destination.empty() || v != destination.list.front()) {
                EXPECT_EQ(v->is_advanced_family(), advanced) << c.what;
            }
        }
        // Copies own their buffers.
        for (const PGMIO_BIT_VECTOR* v : destination.list)
            for (const PGMIO_BIT_VECTOR* s : *e.get_bv_list(1)) EXPECT_NE(v->get_base_address(), s->get_base_address());
    }
}

TEST_F(FamilyTraits, CopyingAListOntoItselfDoublesIt)
{
    PGM_CHAIN_ELEMENT e(nullptr);
    e.init_bv_list(0);
    for (uint32_t bits : {8u, 16u, 24u}) e.get_bv_list(0)->push_back(vector_of(bits));
    // The list grows while it is being read, so the copy has to fix the number of source vectors
    // beforehand. Following the moving end would never finish.
    e.copy_bv_list(e.get_bv_list(0), false, false, 0);
    EXPECT_EQ(sizes_of(*e.get_bv_list(0)), (std::vector<uint32_t>{8, 16, 24, 8, 16, 24}));
    // Six vectors become twelve, and the last one appended is a copy of the first, which has 8
    // bits.
    e.copy_reverse_bv_list(e.get_bv_list(0), false, false, 0);
    EXPECT_EQ(sizes_of(*e.get_bv_list(0)).size(), 12u);
    EXPECT_EQ(e.get_bv_list(0)->back()->get_bit_size(), 8u);
}

TEST_F(FamilyTraits, CopyingNeedsAnExistingSource)
{
    PGM_CHAIN_ELEMENT e(nullptr);
    OwnedList destination;
    // A new element has neither list. Copying from a missing list is an internal error, whereas
    // copying from an empty one is allowed and yields nothing.
    expect_internal_error("bv_list != NULL", "pgm/pgmio/pgmio_devices",
                          [&] { e.copy_bv_list(&destination.list, false, false, 0); });
    expect_internal_error("bv_list != NULL", "pgm/pgmio/pgmio_devices",
                          [&] { e.copy_reverse_bv_list(&destination.list, false, false, 1); });
    // List 2 cannot exist either, but the index check comes first and determines the error.
    expect_internal_error("index < MAX_BV_LIST_COUNT", "pgm/pgmio/pgmio_devices",
                          [&] { e.copy_reverse_bv_list(&destination.list, false, false, 2); });
}

TEST_F(FamilyTraits, PagesAddedToAList)
{
    std::vector<PGMIO_LOGICAL_ADDR_DATA*> pages;
    PGM_CHAIN_ELEMENT::add_logical_addr_data_to_list(&pages, "Page_0", 0x20000, 100);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0]->get_name(), "Page_0");
    EXPECT_EQ(pages[0]->get_start_address(), 0x20000u);
    // The size is given in bits and rounded up to whole bytes: 100 bits are 12.5 bytes, so 13.
    EXPECT_EQ(pages[0]->get_byte_size(), 13u);
    // The pages are allocated by the call and belong to the owner of the list.
    for (PGMIO_LOGICAL_ADDR_DATA* p : pages) delete p;
    expect_internal_error("list != NULL", "pgm/pgmio/pgmio_devices",
                          [&] { PGM_CHAIN_ELEMENT::add_logical_addr_data_to_list(nullptr, "x", 0, 8); });
}

TEST_F(FamilyTraits, ListZeroIsNotBuiltWithoutImageOrForOtherDevices)
{
    PGM_CHAIN_ELEMENT none(nullptr);
    // True means that nothing failed, not that a list was built. Callers have to look at list 0
    // themselves, as the null check below does.
    EXPECT_TRUE(none.generate_bv_list(true));
    PGM_CHAIN_ELEMENT plain(device_of_family(47));
    plain.set_bitfield(new PGMIO_BITFIELD("Programmer", 64, 0, 0));
    EXPECT_TRUE(plain.generate_bv_list(true));
    EXPECT_EQ(plain.get_bv_list(0), nullptr);
    EXPECT_TRUE(m_messages.messages().empty()) << m_messages.dump();
    // An image without a device is an internal error, while the element above with neither of them
    // returns quietly. The image is therefore tested before the device.
    PGM_CHAIN_ELEMENT no_device(nullptr);
    no_device.set_bitfield(new PGMIO_BITFIELD("Programmer", 64, 0, 0));
    expect_internal_error("m_device != NULL", "pgm/pgmio/pgmio_devices", [&] { no_device.generate_bv_list(true); });
}

TEST_F(FamilyTraits, ListZeroOfAGeneratorFlowDeviceComesFromTheGenerator)
{
    const DIZ_IVOICE* fbgen = find_device([](const DIZ_IVOICE* d) { return d->get_fbgen_flow(); });
    ASSERT_NE(fbgen, nullptr);
    PGM_CHAIN_ELEMENT e(fbgen);
    e.set_bitfield(new PGMIO_BITFIELD("Programmer", 64, 0, 0));
    EXPECT_TRUE(e.generate_bv_list(true));
    // Counts errors only, so information or warnings from the generator do not fail the test.
    EXPECT_EQ(m_messages.count(MSG_KIND::ERROR), 0u) << m_messages.dump();
    ASSERT_NE(e.get_bv_list(0), nullptr);
    EXPECT_FALSE(e.get_bv_list(0)->empty());
}

// ---------------------------------------------------------------------------
// Partial reconfiguration.

TEST_F(FamilyTraits, LoadCountFromTheFirstCoreFrameIsCached)
{
    PGM_CHAIN_ELEMENT e(device_of_family(64));
    ASSERT_TRUE(e.is_advanced_family());
    // This zero is not cached: the same element finds 128 once it has a list.
    EXPECT_EQ(e.get_pr_load_count(), 0u);  // no list 0
    e.init_bv_list(0);
    // The count is the bit size of the first core frame divided by 32. The leading vector would
    // give 96 / 32 = 3 and the second core frame 64 / 32 = 2, so 4096 / 32 = 128 shows that the
    // right one was used.
    e.get_bv_list(0)->push_back(vector_of(96));
    e.get_bv_list(0)->push_back(vector_of(4096, PGMIO_CORE_FRAME));
    e.get_bv_list(0)->push_back(vector_of(64, PGMIO_CORE_FRAME));
    EXPECT_EQ(e.get_pr_load_count(), 128u);
    // With the list gone, the value can only come from the cache. An element whose list 0 is
    // replaced later keeps its old count.
    e.clear_bv_list(0, true);
    EXPECT_EQ(e.get_pr_load_count(), 128u);

    PGM_CHAIN_ELEMENT odd(device_of_family(64));
    odd.init_bv_list(0);
    // 100 leaves a remainder of 4 when divided by 32, and a partial word is refused instead of
    // being rounded.
    odd.get_bv_list(0)->push_back(vector_of(100, PGMIO_CORE_FRAME));
    expect_internal_error("(bit_size % CONTROL_BLOCK_DATA_WIDTH_32) == 0", "pgm/pgmio/pgmio_devices",
                          [&] { odd.get_pr_load_count(); });
    PGM_CHAIN_ELEMENT no_frame(device_of_family(64));
    // An existing list without a core frame is an internal error, unlike a missing list, which
    // gives zero.
    no_frame.init_bv_list(0);
    expect_internal_error("found", "pgm/pgmio/pgmio_devices", [&] { no_frame.get_pr_load_count(); });

    PGM_CHAIN_ELEMENT not_advanced(device_of_family(47));
    not_advanced.init_bv_list(0);
    // The same frame would count as 128 in an advanced family, so the zero comes from the family
    // test.
    not_advanced.get_bv_list(0)->push_back(vector_of(4096, PGMIO_CORE_FRAME));
    EXPECT_EQ(not_advanced.get_pr_load_count(), 0u);
}

TEST_F(FamilyTraits, WriteAndReadCounts)
{
    PGM_CHAIN_ELEMENT e(device_of_family(47));
    EXPECT_EQ(e.get_pr_write_count(), 0u);  // not an advanced family
    // Zero is ignored by the setters, so a count that is already known cannot be reset through
    // them. The read count below follows the same rule.
    e.set_pr_write_count(9);
    e.set_pr_write_count(0);
    EXPECT_EQ(e.get_pr_write_count(), 9u);
    e.set_pr_read_count(7);
    e.set_pr_read_count(0);
    EXPECT_EQ(e.get_pr_read_count(), 7u);
    PGM_CHAIN_ELEMENT none(nullptr);
    EXPECT_EQ(none.get_pr_write_count(), 0u);
    EXPECT_EQ(none.get_pr_load_count(), 0u);
}

TEST_F(FamilyTraits, PartialReconfigurationElement)
{
    PGM_CHAIN_ELEMENT e(nullptr);
    auto* first = new PGM_CHAIN_ELEMENT(nullptr);
    // The element takes ownership, so the test never deletes what it passes in.
    e.set_pr_element(first);
    e.set_pr_element(first);  // the element it holds: kept, not destroyed
    EXPECT_EQ(e.get_pr_element(), first);
    first->set_position(4);                            // still alive (ASan would see a use after free)
    e.set_pr_element(new PGM_CHAIN_ELEMENT(nullptr));  // the old one goes
    EXPECT_NE(e.get_pr_element(), nullptr);
    e.delete_pr_element();
    EXPECT_EQ(e.get_pr_element(), nullptr);
    // Null is not a way to clear the element; delete_pr_element is.
    expect_internal_error("element", "pgm/pgmio/pgmio_chain_element", [&] { e.set_pr_element(nullptr); });
}

TEST_F(FamilyTraits, EncryptionFromKeysOrKeyFile)
{
    PGM_CHAIN_ELEMENT e(nullptr);
    EXPECT_FALSE(e.encrypt_bitstream());
    // A key file path is enough for encryption to be reported. No file of that name is created
    // here.
    e.set_bek_path(FIO_PATH("design.bek"));
    EXPECT_TRUE(e.encrypt_bitstream());
    PGM_CHAIN_ELEMENT keyed(nullptr);
    ASSERT_TRUE(keyed.init_key(PGM_AES_KEY_2));
    EXPECT_TRUE(keyed.encrypt_bitstream());
    PGM_CHAIN_ELEMENT confirm_only(nullptr);
    // A confirmation key only repeats another key, so it does not switch encryption on by itself.
    ASSERT_TRUE(confirm_only.init_key(PGM_AES_KEY_1_CONFIRM));
    EXPECT_FALSE(confirm_only.encrypt_bitstream());
}

// ---------------------------------------------------------------------------
// Flash names and the programming-file output.

TEST_F(FamilyTraits, CfiNameConversions)
{
    EXPECT_EQ(PGM_CHAIN_ELEMENT::convert_cfi_name_to_nand("CFI_512MB"), "NAND_512MB");
    EXPECT_EQ(PGM_CHAIN_ELEMENT::convert_cfi_name_to_nand("CFI_2GB"), "NAND_2GB");
    // The two conversions differ in the unit: the NAND form keeps the capital B, the QSPI form
    // ends in a small b. Names that do not start with CFI come back unchanged from both, as the
    // last two lines show.
    EXPECT_EQ(PGM_CHAIN_ELEMENT::convert_cfi_name_to_qspi("CFI_256MB"), "QSPI_256Mb");
    EXPECT_EQ(PGM_CHAIN_ELEMENT::convert_cfi_name_to_qspi("CFI_1GB"), "QSPI_1Gb");
    EXPECT_EQ(PGM_CHAIN_ELEMENT::convert_cfi_name_to_nand("QSPI_512MB"), "QSPI_512MB");
    EXPECT_EQ(PGM_CHAIN_ELEMENT::convert_cfi_name_to_qspi("QSPI_512MB"), "QSPI_512MB");
}

TEST_F(FamilyTraits, DeviceNameWrittenIntoTheFile)
{
    struct CASE {
        const char* name;
        bool clamp, secondary, npfl, sfl_image;
        const char* expected;
    };
    // The first row meets the conditions for the NAND name, and the next four break one each and
    // fall back to CFI. The unit becomes "Mb" in these rows either way, while a name outside the
    // CFI scheme is written as it is.
    const CASE cases[] = {
        {"CFI_512MB", false, true, true, false, "NAND_512Mb"},
        {"CFI_512MB", true, true, true, false, "CFI_512Mb"},    // with clamp data
        {"CFI_512MB", false, false, true, false, "CFI_512Mb"},  // the element's own device
        {"CFI_512MB", false, true, false, false, "CFI_512Mb"},  // no NAND loader
        {"CFI_512MB", false, true, true, true, "CFI_512Mb"},    // an SFL image
        {"KRDQ128", false, true, true, false, "KRDQ128"},
    };
    for (const CASE& c : cases)
        EXPECT_EQ(pgmio_pof_device_name(c.name, c.clamp, c.secondary, c.npfl, c.sfl_image), c.expected) << c.name;
}

TEST_F(FamilyTraits, SecondaryDeviceOfTheImage)
{
    PGM_CHAIN_ELEMENT e(device_of_family(47));
    EXPECT_EQ(e.get_sec_device(0), nullptr);
    auto* image = new PGMIO_BITFIELD("Programmer", 64, 0, 0);
    e.set_bitfield(image);
    // An image alone still has no flash device; the name comes from its secondary image.
    EXPECT_EQ(e.get_sec_device(0), nullptr);
    auto* sec = new PGMIO_SEC_BITFIELD(8, false);
    sec->set_device_name("CFI_512MB");
    image->set_sec_bitfield(sec);
    ASSERT_NE(e.get_sec_device(3), nullptr);  // one flash device: the index is ignored
    EXPECT_EQ(e.get_sec_device(3)->get_name(), "CFI_512MB");
    // The name is looked up again on each call, so changing it takes effect at once, and a name
    // the device list lacks gives null.
    sec->set_device_name("NO_SUCH_FLASH");
    EXPECT_EQ(e.get_sec_device(0), nullptr);
}

TEST_F(FamilyTraits, WritingGoesThroughThePacketWriter)
{
    PGM_TEST::TempDir dir;
    const DIZ_IVOICE* device = device_of_family(47);
    PGM_CHAIN_ELEMENT e(device);
    e.set_path(FIO_PATH(dir.file("design.pof")));
    // The missing image must be tried first, because the element keeps the image it is given
    // below.
    expect_internal_error("m_bitfield != NULL", "pgm/pgmio/pgmio_devices",
                          [&] { e.write_pof(false, FIO_PATH(), false); });

    auto* image = new PGMIO_BITFIELD("Programmer", 8192, false, 0, false, 8192);  // the device's flash and user flash
    e.set_bitfield(image);
    // The clamp entries are rebuilt from the register before writing.
    PGM_JTAG_BSR* bsr = e.get_jtag_bsr();
    ASSERT_NE(bsr, nullptr);
    // The default setting becomes the first clamp entry, and the one cell set differently becomes
    // the second.
    bsr->set_default_bsr_setting('S');
    bsr->set_user_name(1, "led");
    bsr->set_bsr_setting(1, '1');
    // Deliberately out of date: it has a default of Z and an entry for a pin X. Neither may
    // survive the write, which replaces the entries and does not append to them.
    std::string old = "Z;X,y,1,1";
    image->set_clamp_vector(&old);
    // The path argument is empty, so the output goes to the element's own path, design.pof, whose
    // existence is checked below.
    EXPECT_TRUE(e.write_pof(true, FIO_PATH(), false)) << m_messages.dump();
    // Taken as a copy, so the checks look at the entries as they stood after this write.
    const std::vector<std::string> clamp = *image->get_clamp_vector();
    ASSERT_EQ(clamp.size(), 2u);
    EXPECT_EQ(clamp[0], "S");
    EXPECT_EQ(clamp[1],
              PGMIO_BITFIELD::format_clamp_tag_string(bsr->get_pin_name(1), "led", '1', !bsr->get_is_editable(1)));
    EXPECT_EQ(m_messages.count(MSG_KIND::ERROR), 0u) << m_messages.dump();
    EXPECT_TRUE(std::filesystem::exists(dir.file("design.pof")));

    // An SFL image is written as an indirect configuration file, which this
    // device has no tag list for.
    auto* sec = new PGMIO_SEC_BITFIELD(8, false);
    // The SFL flag on the secondary image is what changes the output format, although the path
    // passed in still ends in .pof.
    sec->set_sfl(true);
    image->set_sec_bitfield(sec);
    m_messages.clear();
    EXPECT_FALSE(e.write_pof(false, FIO_PATH(dir.file("other.pof")), false));
    ASSERT_EQ(m_messages.count(MSG_KIND::ERROR), 1u);
    EXPECT_EQ(m_messages.messages().back().id_name, "EPGMIO_UNSUPPORTED_DEVICE");
    EXPECT_FALSE(std::filesystem::exists(dir.file("other.jic")));

    // A flash device that the device list lacks is refused with a message.
    sec->set_device_name("NO_SUCH_FLASH");
    // Cleared again so that the count of one refers to this refusal and not to the previous one,
    // which has the same message id.
    m_messages.clear();
    EXPECT_FALSE(e.write_pof(false, FIO_PATH(), true));
    ASSERT_EQ(m_messages.count(MSG_KIND::ERROR), 1u);
    EXPECT_EQ(m_messages.messages().back().id_name, "EPGMIO_UNSUPPORTED_DEVICE");
}

}  // namespace
