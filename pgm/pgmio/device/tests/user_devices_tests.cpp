/*
 * Exercises devices that users add to the shared device index beside the maker's own. They arrive
 * by three routes: records of a text file named in a setting, direct calls that add, edit or
 * remove a device, and definitions held by the JTAG server. The index is process-wide and built on
 * first use, so a test that changes the setting must call delete_index before it reads the list
 * again. Device pointers taken from the list do not outlive that call. The last tests cover
 * configuration devices, which are created without entering the index.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "jtag_link.h"
#include "pgm_test_support.h"
#include "pgmio_device_export.h"
#include "pgm_jtag_server_helpers.h"
#include "pgm_progio_fixtures.h"
#include "sys_registry.h"

namespace {

// Posted by both add_user_device and define_user_device when the name is taken, although the first
// then returns false and the second true.
constexpr unsigned k_duplicate_device = 210055;
constexpr unsigned k_define_device_error = 210071;

using PGM_TEST::SERVER_DEF;
using PGM_TEST::server_devices;

// Puts a definition straight into the server, past the index, to set up what was there beforehand.
// The mask is in the server's sense, the complement of the index's: set bits are ignored, so
// 0x0000000F here reads back from the index as 0xFFFFFFF0.
PJI_ERROR server_define(uint32_t idcode, uint32_t mask, uint32_t ir, const char* name)
{
    const PJI_DEVICE d{idcode, mask, ir, 0, name};
    return pji_define_device(nullptr, 0, &d);
}

// Compares the stored name exactly, whereas lookup_device also finds MYFPGA when asked for myfpga.
// It reads the list through get_device_list, so a call after delete_index rebuilds the index. The
// result is null if no device matches and dangles once the index is deleted.
const DIZ_IVOICE* find(const std::string& name)
{
    for (const DIZ_IVOICE* d : DIZ_IVOICE_INDEX::get_device_list())
        if (d->get_name() == name) return d;
    return nullptr;
}

// Adds the comparison's 0 or 1 for each device, which reveals a name listed twice; find stops at
// the first match and would hide it.
size_t count_named(const std::string& name)
{
    size_t n = 0;
    for (const DIZ_IVOICE* d : DIZ_IVOICE_INDEX::get_device_list()) n += d->get_name() == name;
    return n;
}

// Gives code and mask pairs in the order the description holds them, with the mask in the index's
// sense (set bits are compared). A null device or one without a description gives an empty list,
// so a comparison fails instead of crashing.
std::vector<std::pair<unsigned, unsigned>> idcodes_of(const DIZ_IVOICE* d)
{
    std::vector<std::pair<unsigned, unsigned>> out;
    if (d && d->jtag_info())
        for (unsigned i = 0; i < d->jtag_info()->n_idcodes(); ++i)
            out.emplace_back(d->jtag_info()->idcode(i).idcode(), d->jtag_info()->idcode(i).mask());
    return out;
}

// States what user devices have in common whichever way they came in: no pins, no record files and
// generic types throughout. A null device ends this helper but not the test that called it, which
// runs on.
void expect_generic(const DIZ_IVOICE* d)
{
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->get_die_type(), DEV_DEVICE_GENERIC);
    EXPECT_EQ(d->get_family_type(), DEV_FAMILY_GENERIC);
    EXPECT_EQ(d->get_user_family_type(), DEV_FAMILY_GENERIC);
    EXPECT_EQ(d->get_pkg_type(), DEV_PKG_ANY);
    EXPECT_EQ(d->get_n_pins(), 0u);
    EXPECT_EQ(d->get_pcf(), "");
    EXPECT_EQ(d->get_family_pcf(), "");
    EXPECT_FALSE(d->is_pembry_provided());
    EXPECT_NE(d->get_info(), nullptr);
}

// Adds nothing to the base fixture; the tests use its m_dir for files, m_messages for captured
// messages and m_store for the server's registry.
class UserDevices : public PGM_TEST::ServerAndIndexTest {};

// ---------------------------------------------------------------------------
// The user-defined device file

TEST_F(UserDevices, FileRecordsBecomeGenericDevices)
{
    // A record is a name, the instruction register length, a flag that reads back as allow_none,
    // the number of IDCODEs and then that many code and mask pairs. Hex numbers may lack the 0x,
    // and line breaks count as plain space: SPLIT runs over three lines.
    const std::string path = m_dir.write("user_devices.txt",
                                         "myfpga 10 1 2 0x0AB12001 0FFFFFFF 0AB13001 FFFFFFFF\n"
                                         "Bridge 4 0 0\n"
                                         "  SPLIT 6\n 1 1\n 0x0CC01001 0xFFFFFFFF\n\n\n\n");
    PGM_TEST::SettingOverride file("user_defined_device_file", path);
    // Counts the devices with no user file set. The inner override ends with the lambda, so the
    // path set above is in force again for the rebuild that follows.
    const size_t maker_devices = [] {
        PGM_TEST::SettingOverride none("user_defined_device_file", "");
        DIZ_IVOICE_INDEX::delete_index();
        return DIZ_IVOICE_INDEX::get_device_list().size();
    }();
    // Drops the index just built without the file; otherwise the next call would return that same
    // list and the records would not be read.
    DIZ_IVOICE_INDEX::delete_index();

    const auto& list = DIZ_IVOICE_INDEX::get_device_list();
    ASSERT_EQ(list.size(), maker_devices + 3) << m_messages.dump();
    EXPECT_EQ(list[maker_devices]->get_name(), "MYFPGA");  // after the maker's devices, upper case
    // Records keep the order of the file: MYFPGA at maker_devices, BRIDGE one after it and SPLIT
    // two after it.
    EXPECT_EQ(list[maker_devices + 2]->get_name(), "SPLIT");

    const DIZ_IVOICE* fpga = find("MYFPGA");
    expect_generic(fpga);
    ASSERT_NE(fpga->jtag_info(), nullptr);
    EXPECT_EQ(fpga->ir_length(), 10u);
    EXPECT_TRUE(fpga->jtag_info()->allow_none());
    EXPECT_EQ(idcodes_of(fpga),
              (std::vector<std::pair<unsigned, unsigned>>{{0x0AB12001, 0x0FFFFFFF}, {0x0AB13001, 0xFFFFFFFF}}));
    const DIZ_IVOICE* bridge = find("BRIDGE");
    expect_generic(bridge);
    EXPECT_EQ(bridge->jtag_info(), nullptr);  // no IDCODE, no description
    EXPECT_EQ(find("SPLIT")->ir_length(), 6u);

    // The devices are found by name and IDCODE like the maker's.
    EXPECT_EQ(DIZ_IVOICE_INDEX::lookup_device(std::string("myfpga"), nullptr), fpga);
    // The first mask is 0x0FFFFFFF, and 0x1AB12001 & 0x0FFFFFFF gives 0x0AB12001, the first code
    // of MYFPGA.
    EXPECT_EQ(DIZ_IVOICE_INDEX::lookup_device(0x1AB12001), fpga);  // bit 28 is not compared
    EXPECT_EQ(m_messages.messages().size(), 0u) << m_messages.dump();
}

// Three kinds of failure with different outcomes: an absent file is passed over silently, a path
// that is not a regular file gives one error and no devices, and a bad record gives one error but
// keeps the records before it.
TEST_F(UserDevices, MissingOrMalformedFile)
{
    const size_t maker_devices = DIZ_IVOICE_INDEX::get_device_list().size();
    {
        PGM_TEST::SettingOverride file("user_defined_device_file", m_dir.file("absent.txt"));
        DIZ_IVOICE_INDEX::delete_index();
        EXPECT_EQ(DIZ_IVOICE_INDEX::get_device_list().size(), maker_devices);
        EXPECT_EQ(m_messages.messages().size(), 0u);
    }
    // A folder or a FIFO is refused with why (a FIFO is not opened: the
    // open waited for a writer); nothing is added.
    const std::pair<std::string, const char*> unreadable[] = {{m_dir.path(), "is a folder, not a regular file"},
                                                              {m_dir.file("fifo.txt"), "is a FIFO, not a regular file"}};
    for (const auto& [unread, why] : unreadable) {
        // The error count below is per round, so the message of the round before has to go.
        m_messages.clear();
        PGM_TEST::SettingOverride file("user_defined_device_file", unread);
        auto build = [] {
            DIZ_IVOICE_INDEX::delete_index();
            (void)DIZ_IVOICE_INDEX::get_device_list();
        };
        // The FIFO is fed a well-formed record, so a build that did read it would show up as one
        // device more than maker_devices.
        if (unread == m_dir.path())
            build();
        else
            PGM_TEST::run_beside_fed_fifo(unread, "FIFODEV 4 1 0\n", build);
        // The list is already built here, so asking for it again does not try the path a second
        // time and the error count stays at one.
        EXPECT_EQ(DIZ_IVOICE_INDEX::get_device_list().size(), maker_devices) << unread;
        ASSERT_EQ(m_messages.count(MSG_KIND::ERROR), 1u) << m_messages.dump();
        EXPECT_NE(m_messages.messages()[0].text.find(unread + "' " + why), std::string::npos) << m_messages.dump();
    }
    m_messages.clear();
    // The bad record sits between two good ones: 0xZZ is not a hex number, GOOD shows what happens
    // to records before it and LATER to those after it.
    const std::string path = m_dir.write("bad.txt", "GOOD 4 1 0\nBAD 4 1 1 0xZZ 0xFFFFFFFF\nLATER 4 1 0\n");
    PGM_TEST::SettingOverride file("user_defined_device_file", path);
    DIZ_IVOICE_INDEX::delete_index();
    EXPECT_EQ(DIZ_IVOICE_INDEX::get_device_list().size(), maker_devices + 1);
    EXPECT_NE(find("GOOD"), nullptr);
    // Reading ends at the bad record instead of skipping it, so LATER is lost although its own
    // line is well formed.
    EXPECT_EQ(find("LATER"), nullptr);
    ASSERT_EQ(m_messages.count(MSG_KIND::ERROR), 1u) << m_messages.dump();
    EXPECT_NE(m_messages.messages()[0].text.find("'BAD'"), std::string::npos) << m_messages.dump();
    EXPECT_NE(m_messages.messages()[0].text.find(path), std::string::npos) << m_messages.dump();
}

// ---------------------------------------------------------------------------
// Adding, editing and removing

TEST_F(UserDevices, AddUserDeviceRefusesDuplicates)
{
    auto info = std::make_unique<PGM_JTAG_INFO>(8u, 0x0DE01001u, 0xFFFFFFFFu, 0u, 0u, 0u);
    ASSERT_TRUE(DIZ_IVOICE_INDEX::add_user_device("MyPart", info.get()));
    // The index owns the description once the call has returned true. Until then the unique_ptr
    // keeps it, so a failed ASSERT does not leak it.
    info.release();
    const DIZ_IVOICE* added = find("MyPart");  // the case is kept
    expect_generic(added);
    EXPECT_EQ(server_devices().size(), 0u);  // nothing defined in the server

    // check_for_duplicate_name compares the upper-cased name exactly.
    EXPECT_FALSE(DIZ_IVOICE_INDEX::check_for_duplicate_name("MyPart"));
    // Here unl36 becomes UNL36, which is listed. MyPart became MYPART above, which differs from
    // the mixed-case name as stored, so it was not reported.
    EXPECT_TRUE(DIZ_IVOICE_INDEX::check_for_duplicate_name("unl36"));

    // A refused description stays with the caller, so this one object can be offered twice below
    // and is still freed by its unique_ptr.
    auto other = std::make_unique<PGM_JTAG_INFO>(8u, 0x0DE02001u, 0xFFFFFFFFu, 0u, 0u, 0u);
    EXPECT_FALSE(DIZ_IVOICE_INDEX::add_user_device("unl36", other.get()));
    ASSERT_EQ(m_messages.messages().size(), 1u);
    EXPECT_EQ(m_messages.messages()[0].id, k_duplicate_device);
    EXPECT_EQ(m_messages.messages()[0].text, "Device name unl36 already exists");

    m_messages.clear();
    auto multiple = std::make_unique<PGM_JTAG_INFO>(8u, 0x0DE03001u, 0xFFFFFFFFu, 0u, 0u, 0u);
    ASSERT_TRUE(DIZ_IVOICE_INDEX::add_user_device("MULTIPLE", multiple.release()));
    EXPECT_FALSE(DIZ_IVOICE_INDEX::add_user_device("MULTIPLE", other.get()));
    EXPECT_EQ(m_messages.messages().size(), 0u);  // silently
    EXPECT_EQ(count_named("MULTIPLE"), 1u);
}

// A user device may be added without a JTAG description: it answers the
// bypass code of an empty instruction register instead of reading through
// the missing description.
TEST_F(UserDevices, DeviceWithoutDescriptionAnswersTheEmptyBypassCode)
{
    ASSERT_TRUE(DIZ_IVOICE_INDEX::add_user_device("NoDescription", nullptr));
    const DIZ_IVOICE* added = find("NoDescription");
    expect_generic(added);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->jtag_info(), nullptr);
    EXPECT_EQ(added->ir_length(), 0u);
    // A description with a register of zero bits supplies the expected answer. The comparison with
    // a plain 0 in the loop also catches the case where both sides change together.
    const PGM_JTAG_INFO empty_register(0u, false, 0u, 0u, 0u);
    for (PGM_INSTR_NAME name : {PGM_INSTR_BYPASS, PGM_INSTR_IDCODE, PGM_INSTR_SAMPLE, PGM_INSTR_LAST}) {
        EXPECT_EQ(added->instr(name).n_bits(), empty_register.instr(name).n_bits()) << name;
        EXPECT_EQ(added->instr(name).n_bits(), 0u) << name;
    }
    DIZ_IVOICE_INDEX::remove_user_device(added);
}

// A holder released after the index (a program's framework at exit) removes a
// device the index already took with it: nothing to do, nothing rebuilt.
TEST_F(UserDevices, RemovalAfterTheIndexIsGoneDoesNothing)
{
    ASSERT_TRUE(DIZ_IVOICE_INDEX::add_user_device("LATE", nullptr));
    const DIZ_IVOICE* added = find("LATE");
    ASSERT_NE(added, nullptr);
    DIZ_IVOICE_INDEX::delete_index();
    // On a live index the removal checks the device's family, which reads the device. The absent
    // index must therefore be noticed before that check.
    DIZ_IVOICE_INDEX::remove_user_device(added);  // dangling: must not be read
    EXPECT_EQ(find("LATE"), nullptr);              // the next use rebuilds from the parts file
    EXPECT_NE(find("UNL36"), nullptr);
}

// Follows positions from the end of the list. ONE, TWO, THREE becomes TWO, THREE, UNO after the
// edit and THREE, UNO after the removal. The size n is taken once, so after the removal the last
// device is at n - 2.
TEST_F(UserDevices, EditAndRemove)
{
    for (const char* name : {"ONE", "TWO", "THREE"}) {
        auto info = std::make_unique<PGM_JTAG_INFO>(4u, 0x0F001001u, 0xFFFFFFFFu, 0u, 0u, 0u);
        ASSERT_TRUE(DIZ_IVOICE_INDEX::add_user_device(name, info.release()));
    }
    // Held by reference, so the edit and the removal below show through it without fetching the
    // list again.
    const auto& list = DIZ_IVOICE_INDEX::get_device_list();
    const size_t n = list.size();

    // An edit leaves the size as it was but not the position, so code that remembers a device by
    // its index in the list must look it up again.
    DIZ_IVOICE_INDEX::edit_user_device(find("ONE"), "UNO", new PGM_JTAG_INFO(7u, 0x0F00A001u, 0xFFFFFFFFu, 0u, 0u, 0u));
    ASSERT_EQ(list.size(), n);
    EXPECT_EQ(find("ONE"), nullptr);
    EXPECT_EQ(list[n - 3]->get_name(), "TWO");
    EXPECT_EQ(list[n - 1]->get_name(), "UNO");  // moved to the end
    EXPECT_EQ(list[n - 1]->ir_length(), 7u);

    DIZ_IVOICE_INDEX::remove_user_device(find("TWO"));
    ASSERT_EQ(list.size(), n - 1);
    EXPECT_EQ(list[n - 3]->get_name(), "THREE");
    EXPECT_EQ(list[n - 2]->get_name(), "UNO");

    // Maker's devices are not user devices.
    try {
        DIZ_IVOICE_INDEX::remove_user_device(find("UNL36"));
        FAIL() << "no internal error";
    } catch (const PGM_TEST::InternalError& e) {
        // The condition is the text of the checked expression, so rewording that check in the
        // index code means changing this string too.
        EXPECT_EQ(e.condition, "device->get_family_type() == DEV_FAMILY_GENERIC");
    }
    EXPECT_EQ(list.size(), n - 1);
}

// ---------------------------------------------------------------------------
// Definitions in the JTAG server

TEST_F(UserDevices, DefineUserDeviceDefinesEachIdcode)
{
    const unsigned ids[] = {0x0BE01001, 0x0BE02001};
    const unsigned masks[] = {0xFFFFFFFF, 0x0FFFFFFF};
    // One device in the index but one server entry per IDCODE, with each mask inverted: 0xFFFFFFFF
    // is stored as 0x00000000 and 0x0FFFFFFF as 0xF0000000. The name is upper-cased here, unlike
    // in add_user_device.
    ASSERT_TRUE(DIZ_IVOICE_INDEX::define_user_device("boardchip", 6, 2, ids, masks)) << m_messages.dump();
    EXPECT_EQ(server_devices(), (std::vector<SERVER_DEF>{{0x0BE01001, 0x00000000, 6, "BOARDCHIP"},
                                                         {0x0BE02001, 0xF0000000, 6, "BOARDCHIP"}}));
    const DIZ_IVOICE* d = find("BOARDCHIP");
    expect_generic(d);
    EXPECT_EQ(d->ir_length(), 6u);
    EXPECT_EQ(idcodes_of(d),
              (std::vector<std::pair<unsigned, unsigned>>{{0x0BE01001, 0xFFFFFFFF}, {0x0BE02001, 0x0FFFFFFF}}));
    EXPECT_EQ(DIZ_IVOICE_INDEX::get_device_list().back(), d);
    // The server's list, fetched after the definition, does not add it again.
    DIZ_IVOICE_INDEX::get_user_device_list();
    EXPECT_EQ(count_named("BOARDCHIP"), 1u);

    // A name that is already a device: a prompt, true, nothing defined.
    const unsigned other[] = {0x0BE03001};
    // A true result therefore does not mean the given IDCODE was defined: 0x0BE03001 reaches
    // neither the server nor the index.
    EXPECT_TRUE(DIZ_IVOICE_INDEX::define_user_device("BoardChip", 6, 1, other, masks));
    EXPECT_TRUE(m_messages.has_id(k_duplicate_device));
    EXPECT_EQ(server_devices().size(), 2u);
    EXPECT_EQ(count_named("BOARDCHIP"), 1u);
}

// A definition with several IDCODEs takes effect completely or not at all. When the server refuses
// one, those the call itself made are withdrawn, while entries that were there before stay.
TEST_F(UserDevices, RefusedDefinitionLeavesServerAsBefore)
{
    // A definition already in the server, and a stray entry that leaves the
    // server one free entry number: the first new definition succeeds, the
    // next one is refused (PJI_STATE_UNAVAILABLE).
    ASSERT_EQ(server_define(0x0CA01001, 0, 9, "KEEPER"), PJI_NO_ERROR);
    REG_KEY stray;
    ASSERT_EQ(REG_KEY::create(m_store, std::string(PJI_SERVER_REGISTRY_KEY) + "\\UserDevices\\Device-FFFFFFFE",
                              REG_ACCESS_WRITE, stray),
              REG_STATUS::OK);
    const std::vector<SERVER_DEF> before = server_devices();
    // The stray key holds no values and is not listed as a definition, though it does occupy an
    // entry number.
    ASSERT_EQ(before.size(), 1u);

    const unsigned ids[] = {0x0CA01001, 0x0CA02001, 0x0CA03001};
    const unsigned masks[] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    // The first IDCODE takes the last free number and the second is refused, so the first must be
    // undone for the server to match the earlier list. KEEPER has the same IDCODE under another
    // name and must survive that.
    EXPECT_FALSE(DIZ_IVOICE_INDEX::define_user_device("KEEPER2", 9, 3, ids, masks));
    ASSERT_TRUE(m_messages.has_id(k_define_device_error)) << m_messages.dump();
    EXPECT_EQ(m_messages.messages().back().text,
              "Can't add user-defined device to JTAG server -- internal error code " +
                  std::to_string(PJI_STATE_UNAVAILABLE) + " occurred");
    EXPECT_EQ(server_devices(), before);
    EXPECT_EQ(find("KEEPER2"), nullptr);

    // The same with the first IDCODE already defined under this name: that
    // definition predates the call and stays.
    m_messages.clear();
    // This needs the one free number, so it also shows that undoing KEEPER2 gave the number back.
    ASSERT_EQ(server_define(0x0CA01001, 0, 9, "KEEPER3"), PJI_NO_ERROR);
    const std::vector<SERVER_DEF> before3 = server_devices();
    EXPECT_FALSE(DIZ_IVOICE_INDEX::define_user_device("KEEPER3", 9, 3, ids, masks));
    EXPECT_EQ(server_devices(), before3);
    EXPECT_EQ(find("KEEPER3"), nullptr);

    // An instruction register the server does not take fails at once.
    m_messages.clear();
    EXPECT_FALSE(DIZ_IVOICE_INDEX::define_user_device("WIDE", 300, 1, ids, masks));
    EXPECT_EQ(m_messages.messages().back().text,
              "Can't add user-defined device to JTAG server -- internal error code " +
                  std::to_string(PJI_INVALID_PARAMETER) + " occurred");
}

// Three definitions under two names give two devices. The SRV_A entries are joined by name even
// though SRV_B was defined between them.
TEST_F(UserDevices, ServerDevicesAreFetchedOnceAndMerged)
{
    ASSERT_EQ(server_define(0x0AA01001, 0x0000000F, 5, "SRV_A"), PJI_NO_ERROR);
    ASSERT_EQ(server_define(0x0AA02001, 0, 7, "SRV_B"), PJI_NO_ERROR);
    ASSERT_EQ(server_define(0x0AA03001, 0, 5, "SRV_A"), PJI_NO_ERROR);
    // Building the index does not itself ask the server, so this count is without the three
    // definitions above.
    const size_t n = DIZ_IVOICE_INDEX::get_device_list().size();

    DIZ_IVOICE_INDEX::get_user_device_list();
    ASSERT_EQ(DIZ_IVOICE_INDEX::get_device_list().size(), n + 2);
    const DIZ_IVOICE* a = find("SRV_A");
    expect_generic(a);
    EXPECT_EQ(a->ir_length(), 5u);
    EXPECT_EQ(idcodes_of(a),
              (std::vector<std::pair<unsigned, unsigned>>{{0x0AA01001, 0xFFFFFFF0}, {0x0AA03001, 0xFFFFFFFF}}));
    EXPECT_EQ(find("SRV_B")->ir_length(), 7u);

    // Once per index: later definitions are not fetched again.
    ASSERT_EQ(server_define(0x0AA04001, 0, 5, "SRV_C"), PJI_NO_ERROR);
    DIZ_IVOICE_INDEX::get_user_device_list();
    EXPECT_EQ(DIZ_IVOICE_INDEX::get_device_list().size(), n + 2);
    EXPECT_EQ(find("SRV_C"), nullptr);
}

// Fetching from a server without definitions is harmless and leaves the list at its size.
TEST_F(UserDevices, EmptyServerAddsNothing)
{
    const size_t n = DIZ_IVOICE_INDEX::get_device_list().size();
    DIZ_IVOICE_INDEX::get_user_device_list();
    EXPECT_EQ(DIZ_IVOICE_INDEX::get_device_list().size(), n);
}

// ---------------------------------------------------------------------------
// Configuration devices

TEST_F(UserDevices, NewConfigurationDevice)
{
    // The caller owns the new device, since it does not go into the index; the lookup by name
    // below finds nothing.
    std::unique_ptr<DIZ_IVOICE> cfg(DIZ_IVOICE_INDEX::create_new_cfg_device("CFGTEST", DEV_FAMILY_ASC));
    ASSERT_NE(cfg, nullptr);
    EXPECT_EQ(cfg->get_family_type(), DEV_FAMILY_ASC);
    EXPECT_EQ(cfg->get_user_family_type(), DEV_FAMILY_ASC);
    EXPECT_EQ(cfg->get_die_type(), DEV_DEVICE_GENERIC);
    ASSERT_NE(cfg->jtag_info(), nullptr);
    // Unlike a user device added with a null description, this one has a description, with an
    // instruction register of zero bits.
    EXPECT_EQ(cfg->ir_length(), 0u);
    EXPECT_FALSE(cfg->jtag_info()->allow_none());
    EXPECT_EQ(DIZ_IVOICE_INDEX::lookup_device(std::string("CFGTEST"), nullptr), nullptr);

    try {
        DIZ_IVOICE_INDEX::create_new_cfg_device("X", DEV_FAMILY_GENERIC);
        FAIL() << "no internal error";
    } catch (const PGM_TEST::InternalError& e) {
        // The condition lists the accepted families, so one of them is searched for instead of
        // comparing the whole text.
        EXPECT_NE(e.condition.find("DEV_FAMILY_ORVIX_CFI"), std::string::npos) << e.condition;
    }
    EXPECT_THROW(DIZ_IVOICE_INDEX::create_new_cfg_device("", DEV_FAMILY_SDMMC), PGM_TEST::InternalError);
}

TEST_F(UserDevices, SerialConfigurationDeviceMustBeOfTheAscFamily)
{
    const DIZ_IVOICE* krdq = DIZ_IVOICE_INDEX::lookup_device(std::string("KRDQ64"), nullptr);
    ASSERT_NE(krdq, nullptr);
    EXPECT_TRUE(DIZ_IVOICE_INDEX::enable_asc_device(krdq, true, true));
    // The family is checked whatever the two flags say: both are false here and the call still
    // fails.
    EXPECT_THROW(DIZ_IVOICE_INDEX::enable_asc_device(find("UNL36"), false, false), PGM_TEST::InternalError);
}

}  // namespace
