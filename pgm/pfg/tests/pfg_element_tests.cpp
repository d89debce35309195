/*
 * Checks the element classes of the setup tree: their kinds, names and defaults, the writes they
 * take or refuse, and the typed child lists that they keep beside the general child list. The
 * typed lists are read generically: lists_of expands pgm_common_xml_pfg.def into one cast per
 * class, and expect_lists_follow_children compares the result with get_childs. Expected kinds and
 * defaults are written out as literals, so a change in the table shows up as a failure here.
 * Elements come from make, whose result owns the element, or from add, whose raw pointer stays
 * with the parent. The tests share no state.
 */
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "pfg_test_trees.h"
#include "pgm_common_xml_pfg.h"
#include "pgm_test_support.h"

namespace {

using namespace PFG_TEST;

// Goes to expect_internal_error with the condition text of each expected error.
const char* const SOURCE = "pgm/pfg/pgm_common_xml_pfg";

// The per-kind lists of an element, read through its class.
std::vector<std::pair<PGM_COMMON_XML_ENUM, std::vector<PGM_COMMON_XML_ELEMENT*>>> lists_of(PGM_COMMON_XML_ELEMENT* e)
{
    // The pairs come out in the order of the child rows in the table, not in the order in which
    // children were added. Tests below index the result, as in lists[5], so reordering rows in the
    // table breaks them.
    std::vector<std::pair<PGM_COMMON_XML_ENUM, std::vector<PGM_COMMON_XML_ELEMENT*>>> out;
// For each class in the table this opens an if block, the child rows fill it and PFG_END closes
// it. A block runs when the cast succeeds, so t->list names a member that e really has. The cast
// to void keeps t from being reported as unused in classes without child rows.
#define PFG_ELEMENT(cls)                                        \
    if (auto* t = dynamic_cast<PGM_COMMON_XML_PFG_##cls*>(e)) { \
        (void)t;
// Copies the typed list into a vector of base pointers, so that lists of different child classes
// share one type and can be compared by pointer with what get_childs returns.
#define PFG_CHILD(cls, list, child_cls, rule) \
    out.push_back({PGM_XML_ENUM_##child_cls, {t->list.begin(), t->list.end()}});
// Attribute and text rows add nothing to the lists, but the table uses these macros, so they must
// exist and expand to nothing.
#define PFG_ATTR(cls, member, vtype, use, def, allowed)
#define PFG_TEXT(cls)
#define PFG_END(cls) }
#include "pgm_common_xml_pfg.def"
    return out;
}

// Every per-kind list equals the element's children of that kind in document order.
void expect_lists_follow_children(PGM_COMMON_XML_ELEMENT* e, const std::string& where)
{
    // Compares pointers and their order, so a child that is missing from its list, listed twice or
    // out of place fails. The true argument asks for direct children.
    for (const auto& [kind, list] : lists_of(e))
        EXPECT_EQ(e->get_childs(kind, true), list) << where << ": list of " << PGM_COMMON_XML_ENUM_NAMES[kind];
}

// The kinds are plain numbers rather than enum constants, so inserting a constant that shifts the
// others is caught. The numbers matter outside the code too, since callers pass enum values as
// decimal text.
TEST(PfgElements, KindsNamesAndTextsOfThe23Classes)
{
    // The text flag says whether the element carries text of its own: raw_file does, for its file
    // name, while its container raw_files does not.
    const struct {
        uint32_t kind;
        const char* name;
        bool text;
    } golden[] = {
        {480, "pfg", false},
        {309, "settings", false},
        {460, "raw_files", false},
        {461, "raw_file", true},
        {462, "assignments", false},
        {463, "assignment", false},
        {464, "raw_file_id", true},
        {465, "bitstream_id", true},
        {466, "bitstreams", false},
        {236, "bitstream", false},
        {467, "path", true},
        {468, "flash_devices", false},
        {469, "flash_loader", true},
        {470, "flash_device", false},
        {471, "partition", false},
        {472, "mbr", false},
        {473, "output_files", false},
        {474, "output_file", false},
        {475, "provision_options", false},
        {476, "secondary_file", false},
        {477, "file_options", false},
        {478, "ccert_options", false},
        {479, "flash_device_id", true},
    };
    // Without equal sizes, a class added to the table but not to golden would go unchecked.
    ASSERT_EQ(std::size(golden), element_rows().size());
    for (const auto& g : golden) {
        const auto e = make(static_cast<PGM_COMMON_XML_ENUM>(g.kind));
        ASSERT_NE(nullptr, e) << g.name;
        EXPECT_EQ(g.kind, e->get_type());
        EXPECT_EQ(g.kind, e->get_sub_class_type());
        EXPECT_EQ(g.name, e->get_name());
        EXPECT_EQ(g.text, e->has_text()) << g.name;
        EXPECT_TRUE(e->get_childs().empty());
        for (const auto& [kind, list] : lists_of(e.get())) EXPECT_TRUE(list.empty());
        for (const PGM_COMMON_XML_ATTRIBUTE& a : e->get_attributes()) {
            // Empty means that no value was written, not that the member is zero: voltage of
            // file_options starts at 434 and still counts as empty here.
            EXPECT_TRUE(e->is_attribute_empty(a.name)) << g.name << " " << a.name;
            // Every id is required except that of the certificate options.
            if (a.name == "id") {
                EXPECT_EQ(g.kind == 478 ? PGM_XML_EXIST_OPTIONAL : PGM_XML_EXIST_REQUIRED, a.exist) << g.name;
            }
        }
    }
    // An enum value need not have an element class. For such a kind, and for the invalid marker,
    // make gives null instead of raising an error.
    EXPECT_EQ(nullptr, make(PGM_XML_ENUM_SECTOR));
    EXPECT_EQ(nullptr, make(PGM_XML_ENUM__INVALID__));
}

// Checks defaults in two ways. Chosen members are compared with literals, which catches a changed
// default in the table. Then every attribute is compared with its own default text, which catches
// a member that disagrees with the table.
TEST(PfgElements, AttributesStartAtTheirDefaults)
{
    // The typed pointers below point into the elements owned by fo, p, of and the others, so these
    // owners must live until the last check.
    auto fo = make(PGM_XML_ENUM_FILE_OPTIONS);
    const auto* file_options = dynamic_cast<PGM_COMMON_XML_PFG_FILE_OPTIONS*>(fo.get());
    auto p = make(PGM_XML_ENUM_PATH);
    const auto* path = dynamic_cast<PGM_COMMON_XML_PFG_PATH*>(p.get());
    auto of = make(PGM_XML_ENUM_OUTPUT_FILE);
    const auto* output_file = dynamic_cast<PGM_COMMON_XML_PFG_OUTPUT_FILE*>(of.get());
    auto sf = make(PGM_XML_ENUM_SECONDARY_FILE);
    const auto* secondary_file = dynamic_cast<PGM_COMMON_XML_PFG_SECONDARY_FILE*>(sf.get());
    auto st = make(PGM_XML_ENUM_SETTINGS);
    const auto* settings = dynamic_cast<PGM_COMMON_XML_PFG_SETTINGS*>(st.get());
    auto rf = make(PGM_XML_ENUM_RAW_FILE);
    const auto* raw_file = dynamic_cast<PGM_COMMON_XML_PFG_RAW_FILE*>(rf.get());
    auto rfi = make(PGM_XML_ENUM_RAW_FILE_ID);
    auto bi = make(PGM_XML_ENUM_BITSTREAM_ID);
    auto cc = make(PGM_XML_ENUM_CCERT_OPTIONS);
    const auto* ccert = dynamic_cast<PGM_COMMON_XML_PFG_CCERT_OPTIONS*>(cc.get());
    auto fd = make(PGM_XML_ENUM_FLASH_DEVICE);
    const auto* flash_device = dynamic_cast<PGM_COMMON_XML_PFG_FLASH_DEVICE*>(fd.get());
    auto root = make(PGM_XML_ENUM_PFG);
    ASSERT_TRUE(file_options && path && output_file && secondary_file && settings && raw_file && ccert && flash_device);

    // Booleans, numbers and enums are all widened to uint64_t so that one table can hold them.
    // Enum defaults therefore appear as the number of their constant.
    const struct {
        const char* what;
        uint64_t actual;
        uint64_t expected;
    } numbers[] = {
        {"file_options use_relative", file_options->use_relative, 1},
        {"file_options voltage", file_options->voltage, 434},
        {"file_options operation", file_options->operation, 436},
        {"file_options direction", file_options->direction, 429},
        {"file_options bitswap", file_options->bitswap, 0},
        {"path signing", path->signing, 155},
        {"path security_opt_secure", path->security_opt_secure, 110},
        {"path security_opt_no_jtag", path->security_opt_no_jtag, 108},
        {"path rsu_version", path->rsu_version, 0},
        {"path compression", path->compression, 0},
        {"output_file type", output_file->type, 397},
        {"output_file subtype", output_file->subtype, 439},
        {"secondary_file type", secondary_file->type, 409},
        {"settings mode", settings->mode, 0},
        {"raw_file type", raw_file->type, 0},
        {"raw_file_id addr_mode", dynamic_cast<PGM_COMMON_XML_PFG_RAW_FILE_ID*>(rfi.get())->addr_mode, 97},
        {"bitstream_id section", dynamic_cast<PGM_COMMON_XML_PFG_BITSTREAM_ID*>(bi.get())->section, 427},
        {"ccert_options ccert_type", ccert->ccert_type, 439},
        {"ccert_options pr_slot", ccert->pr_slot, 2},
        {"flash_device force_ssmclk_to_use_ismclk", flash_device->force_ssmclk_to_use_ismclk, 1},
        {"flash_device disable_test", flash_device->disable_test, 1},
        {"flash_device enable_user_ios_weak_pullup", flash_device->enable_user_ios_weak_pullup, 1},
        {"flash_device enable_test", flash_device->enable_test, 0},
        {"pfg version", dynamic_cast<PGM_COMMON_XML_PFG_PFG*>(root.get())->version, 0},
    };
    for (const auto& n : numbers) EXPECT_EQ(n.expected, n.actual) << n.what;
    // String members cannot go into the number table. An address such as s_addr is held as text,
    // so its default is the string "0".
    EXPECT_EQ("6MHz", file_options->frequency);
    EXPECT_EQ("0", file_options->s_addr);
    EXPECT_EQ("", path->key_file1);
    EXPECT_EQ("", path->text);
    EXPECT_TRUE(st->is_attribute_empty("mode"));

    // Every attribute of every class: its member holds what its default text says.
    for (const ELEMENT_ROW& row : element_rows()) {
        const auto e = make(row.kind);
        for (const PGM_COMMON_XML_ATTRIBUTE& a : e->get_attributes()) {
            const std::string where = e->get_name() + " " + a.name;
            // The attribute's ptr is an untyped pointer to the member, and type decides how it is
            // read. The cast has to match the declared type of the member, or the read is
            // undefined.
            switch (a.type) {
                case PGM_XML_TYPE_BOOL:
                    // A default text other than "true", an empty one included, expects false.
                    EXPECT_EQ(a.default_value == "true", *static_cast<bool*>(a.ptr)) << where;
                    break;
                case PGM_XML_TYPE_DWORD:
                    // The default has to be written in plain decimal: to_string gives "2" for
                    // pr_slot, so "0x2" in the table would fail.
                    EXPECT_EQ(std::to_string(*static_cast<uint32_t*>(a.ptr)), a.default_value) << where;
                    break;
                case PGM_XML_TYPE_ENUM:
                    // The member's value is an index into the name table, and the name found there
                    // must be spelled exactly like the default text.
                    EXPECT_EQ(PGM_COMMON_XML_ENUM_NAMES[*static_cast<PGM_COMMON_XML_ENUM*>(a.ptr)], a.default_value)
                        << where;
                    break;
                default:
                    EXPECT_EQ(*static_cast<std::string*>(a.ptr), a.default_value) << where;
            }
        }
    }
}

// A write that is taken changes the member and ends the attribute's empty state; one that is
// refused must leave both alone.
TEST(PfgElements, SettersChangeMemberAndValueText)
{
    auto e = make(PGM_XML_ENUM_FILE_OPTIONS);
    auto* fo = dynamic_cast<PGM_COMMON_XML_PFG_FILE_OPTIONS*>(e.get());
    // use_relative starts as true, so writing 0 shows a change. The attribute then counts as given
    // although its member is false.
    EXPECT_TRUE(e->write_attribute_value("use_relative", 0));
    EXPECT_FALSE(fo->use_relative);
    EXPECT_FALSE(e->is_attribute_empty("use_relative"));
    EXPECT_TRUE(e->write_attribute_enum("voltage", PGM_XML_ENUM_1_8V));
    EXPECT_EQ(PGM_XML_ENUM_1_8V, fo->voltage);
    // For an enum attribute the string setter takes the constant's name and stores the constant;
    // for frequency, a string attribute, it stores the text as it is.
    EXPECT_TRUE(e->write_attribute_string("operation", "PB"));
    EXPECT_EQ(PGM_XML_ENUM_PB, fo->operation);
    EXPECT_TRUE(e->write_attribute_string("frequency", "10MHz"));
    EXPECT_EQ("10MHz", fo->frequency);
    // Refused: values outside the attribute's list or type, unknown names.
    EXPECT_FALSE(e->write_attribute_enum("voltage", PGM_XML_ENUM_RBF));
    EXPECT_FALSE(e->write_attribute_string("direction", "SIDEWAYS"));
    // A boolean refuses 2 instead of reading it as true.
    EXPECT_FALSE(e->write_attribute_value("bitswap", 2));
    EXPECT_FALSE(e->write_attribute_string("colour", "red"));
    // frequency is held as a string, so an enum write does not fit its type.
    EXPECT_FALSE(e->write_attribute_enum("frequency", PGM_XML_ENUM_UP));
    EXPECT_FALSE(e->write_string("file_options holds no text"));
    // voltage keeps the last value it took, and direction keeps its default and still counts as
    // empty.
    EXPECT_EQ(PGM_XML_ENUM_1_8V, fo->voltage);
    EXPECT_EQ(PGM_XML_ENUM_UP, fo->direction);
    EXPECT_TRUE(e->is_attribute_empty("direction"));

    auto p = make(PGM_XML_ENUM_PATH);
    EXPECT_TRUE(p->write_string("design.sof"));
    EXPECT_EQ("design.sof", dynamic_cast<PGM_COMMON_XML_PFG_PATH*>(p.get())->text);
    // write_attribute_value also serves enum attributes. The argument is the number of the
    // constant, not the digit in its name.
    EXPECT_TRUE(p->write_attribute_value("security_opt_secure", PGM_XML_ENUM_3));
    EXPECT_FALSE(p->write_attribute_string("security_opt_secure", "1"));
}

// Two misuses raise an internal error instead of returning false: adding a child of a kind that
// the parent has no list for, and taking a child out of a typed list that is empty.
TEST(PfgElements, RefusalsAndEmptyRemovalsAreInternalErrors)
{
    // The message gives the kinds in upper case, whereas get_name gives them in lower case.
    const struct {
        PGM_COMMON_XML_ENUM parent, child;
        const char* condition;
    } refusals[] = {
        {PGM_XML_ENUM_PATH, PGM_XML_ENUM_RAW_FILE, "Element \"PATH\" does not support child element \"RAW_FILE\""},
        {PGM_XML_ENUM_PFG, PGM_XML_ENUM_PARTITION, "Element \"PFG\" does not support child element \"PARTITION\""},
        {PGM_XML_ENUM_SETTINGS, PGM_XML_ENUM_PATH, "Element \"SETTINGS\" does not support child element \"PATH\""},
        {PGM_XML_ENUM_ASSIGNMENT, PGM_XML_ENUM_PARTITION,
         "Element \"ASSIGNMENT\" does not support child element \"PARTITION\""},
        {PGM_XML_ENUM_ASSIGNMENTS, PGM_XML_ENUM_PATH,
         "Element \"ASSIGNMENTS\" does not support child element \"PATH\""},
    };
    for (const auto& r : refusals) {
        const auto parent = make(r.parent);
        PGM_TEST::expect_internal_error(
            r.condition, SOURCE, [&] { parent->add_child(pgm_common_xml_pfg_create(r.child), nullptr); }, "PFG_COMMON");
    }
    // Each parent here does support the child's kind, so the error comes from the empty list, and
    // the condition names that list. The child was never added.
    const struct {
        PGM_COMMON_XML_ENUM parent, child;
        const char* condition;
    } removals[] = {
        {PGM_XML_ENUM_ASSIGNMENT, PGM_XML_ENUM_BITSTREAM_ID, "bitstream_id.size()"},
        {PGM_XML_ENUM_FLASH_DEVICE, PGM_XML_ENUM_PARTITION, "partition.size()"},
        {PGM_XML_ENUM_OUTPUT_FILE, PGM_XML_ENUM_FILE_OPTIONS, "file_options.size()"},
        {PGM_XML_ENUM_PFG, PGM_XML_ENUM_SETTINGS, "settings.size()"},
        {PGM_XML_ENUM_PFG, PGM_XML_ENUM_OUTPUT_FILES, "output_files.size()"},
    };
    for (const auto& r : removals) {
        const auto parent = make(r.parent);
        const auto child = make(r.child);
        PGM_TEST::expect_internal_error(
            r.condition, SOURCE, [&] { parent->group_child(child.get(), true, true); }, "PFG_COMMON");
    }
}

// In group_child the second argument removes instead of inserting, and the third chooses the back
// of the list over the front. It changes the typed lists alone: the general child list and the
// ownership stay as they were, so p0 and s0 below remain owned by the test.
TEST(PfgElements, GroupChildSortsEachKindIntoItsList)
{
    // A path grouped at the front comes first; removing it takes it out again.
    auto b = make(PGM_XML_ENUM_BITSTREAM);
    auto* bitstream = dynamic_cast<PGM_COMMON_XML_PFG_BITSTREAM*>(b.get());
    PGM_COMMON_XML_ELEMENT* p1 = add(b.get(), PGM_XML_ENUM_PATH);
    const auto p0 = make(PGM_XML_ENUM_PATH);
    b->group_child(p0.get(), false, false);
    ASSERT_EQ(2u, bitstream->path.size());
    EXPECT_EQ(p0.get(), bitstream->path[0]);
    b->group_child(p0.get(), true, false);
    ASSERT_EQ(1u, bitstream->path.size());
    EXPECT_EQ(p1, bitstream->path[0]);

    // The root puts a settings child grouped at the front before the one it holds.
    auto r = make(PGM_XML_ENUM_PFG);
    auto* root = dynamic_cast<PGM_COMMON_XML_PFG_PFG*>(r.get());
    PGM_COMMON_XML_ELEMENT* s1 = add(r.get(), PGM_XML_ENUM_SETTINGS);
    const auto s0 = make(PGM_XML_ENUM_SETTINGS);
    r->group_child(s0.get(), false, false);
    ASSERT_EQ(2u, root->settings.size());
    EXPECT_EQ(s0.get(), root->settings[0]);
    EXPECT_EQ(s1, root->settings[1]);
    // Removal finds the child by itself: with true as third argument it takes s0 from the front,
    // just as false did for the path above.
    r->group_child(s0.get(), true, true);
    EXPECT_EQ(std::vector<PGM_COMMON_XML_PFG_SETTINGS*>{dynamic_cast<PGM_COMMON_XML_PFG_SETTINGS*>(s1)},
              root->settings);

    // An output file takes its six kinds, each into its own list, in table order.
    auto o = make(PGM_XML_ENUM_OUTPUT_FILE);
    auto* output_file = dynamic_cast<PGM_COMMON_XML_PFG_OUTPUT_FILE*>(o.get());
    // Seven children of six kinds; secondary_file comes twice, so that one list has to hold more
    // than one.
    const PGM_COMMON_XML_ENUM kinds[] = {PGM_XML_ENUM_BITSTREAM_ID,   PGM_XML_ENUM_FLASH_DEVICE_ID,
                                         PGM_XML_ENUM_CCERT_OPTIONS,  PGM_XML_ENUM_FILE_OPTIONS,
                                         PGM_XML_ENUM_SECONDARY_FILE, PGM_XML_ENUM_PROVISION_OPTIONS,
                                         PGM_XML_ENUM_SECONDARY_FILE};
    for (PGM_COMMON_XML_ENUM k : kinds) add(o.get(), k);
    ASSERT_EQ(1u, output_file->bitstream_id.size());
    EXPECT_EQ(o->get_childs()[0], output_file->bitstream_id[0]);
    const auto lists = lists_of(o.get());
    ASSERT_EQ(6u, lists.size());
    // bitstream_id was added first but its list is the last of the six, because lists_of follows
    // the table.
    EXPECT_EQ(PGM_XML_ENUM_BITSTREAM_ID, lists[5].first);
    EXPECT_EQ(2u, output_file->secondary_file.size());
    // Empties the typed lists and leaves the seven children in place. Grouping them again at the
    // back, in child order, restores the lists in document order.
    o->clear_child_groups();
    for (const auto& [kind, list] : lists_of(o.get())) EXPECT_TRUE(list.empty());
    EXPECT_EQ(7u, o->get_childs().size());
    for (PGM_COMMON_XML_ELEMENT* c : o->get_childs()) o->group_child(c, false, true);
    expect_lists_follow_children(o.get(), "regrouped output_file");

    // An assignment: raw_file_id first list, bitstream_id second.
    auto a = make(PGM_XML_ENUM_ASSIGNMENT);
    add(a.get(), PGM_XML_ENUM_RAW_FILE_ID);
    add(a.get(), PGM_XML_ENUM_BITSTREAM_ID);
    add(a.get(), PGM_XML_ENUM_RAW_FILE_ID);
    // The two raw_file_id children share a list although a bitstream_id was added between them.
    const auto alists = lists_of(a.get());
    ASSERT_EQ(2u, alists.size());
    EXPECT_EQ(2u, alists[0].second.size());
    EXPECT_EQ(1u, alists[1].second.size());
}

// Makes 300 random edits on each of four parent kinds and compares all typed lists with the
// children after each edit.
TEST(PfgElements, ListsFollowTheChildrenThroughRandomEdits)
{
    // The fixed seed gives the same edits on each run, so a failing step can be reproduced.
    std::mt19937 random(20261213);
    for (PGM_COMMON_XML_ENUM parent_kind :
         {PGM_XML_ENUM_OUTPUT_FILE, PGM_XML_ENUM_FLASH_DEVICE, PGM_XML_ENUM_ASSIGNMENT, PGM_XML_ENUM_PFG}) {
        // Takes the child kinds that the table allows for this parent, since any other kind would
        // raise an internal error in add_child.
        std::vector<PGM_COMMON_XML_ENUM> kinds;
        for (const ELEMENT_ROW& row : element_rows())
            if (row.kind == parent_kind)
                for (const CHILD_ROW& c : row.children) kinds.push_back(c.kind);
        auto parent = make(parent_kind);
        for (int step = 0; step < 300; ++step) {
            // This is a copy, taken anew at each step, because the edit below changes the parent's
            // own list.
            const auto children = parent->get_childs();
            // Operations 0 and 1 add, 2 deletes and 3 detaches. An empty parent has nothing to
            // pick, so it gets operation 0, which does not use some; this also avoids a modulo by
            // zero.
            const unsigned op = children.empty() ? 0 : random() % 4;
            PGM_COMMON_XML_ELEMENT* some = children.empty() ? nullptr : children[random() % children.size()];
            if (op == 0 || op == 1) {
                // At the end, or before some child (front, middle or back).
                PGM_COMMON_XML_ELEMENT* child = pgm_common_xml_pfg_create(kinds[random() % kinds.size()]);
                ASSERT_TRUE(parent->add_child(child, op == 0 ? nullptr : some));
            } else if (op == 2) {
                // With true the child is not handed back, so some must not be used after this
                // call.
                EXPECT_EQ(nullptr, parent->remove_child(some, true));
            } else {
                // With false the child comes back detached, with no parent, and the caller has to
                // own it; the unique_ptr frees it.
                std::unique_ptr<PGM_COMMON_XML_ELEMENT> taken(parent->remove_child(some, false));
                EXPECT_EQ(some, taken.get());
                EXPECT_EQ(nullptr, taken->get_parent());
            }
            expect_lists_follow_children(parent.get(), parent->get_name() + " step " + std::to_string(step));
            // Once a list is wrong, later steps would mostly repeat the same failure, so the test
            // stops at the first bad step, which the message names.
            if (HasFailure()) return;
        }
    }
    // A child of another parent, or none, is neither added nor removed.
    auto a = make(PGM_XML_ENUM_ASSIGNMENT);
    auto b = make(PGM_XML_ENUM_ASSIGNMENT);
    PGM_COMMON_XML_ELEMENT* c = add(a.get(), PGM_XML_ENUM_RAW_FILE_ID);
    // c belongs to a, so b returns null or false without an internal error, and c stays where it
    // is. A null child is refused in the same way.
    EXPECT_EQ(nullptr, b->remove_child(c, true));
    EXPECT_FALSE(b->add_child(c, nullptr));
    EXPECT_FALSE(b->add_child(nullptr, nullptr));
    EXPECT_EQ(a.get(), c->get_parent());
}

}  // namespace
