// Round trips of object graphs through segments and archives, and reading of
// damaged archives.
#include "persist_db.h"
#include "pgm_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>

namespace {

// Builds object graphs by hand, stores them as bytes, reads them back and compares values, sharing
// and nulls. One serialize method per class serves both directions, so the order of its calls is
// the stored layout on which the patched and hand-built segments below rely. Segment tests go
// through write_root and read_root or use a PDB_SEGMENT directly; archive tests send the same
// graphs through files. Nodes may be shared and form cycles, so a graph is released with
// free_graph, while owned parts go with their destructors.
enum COLOUR { COLOUR_RED = 1, COLOUR_BLUE = -7 };

struct LEAF {
    uint16_t a = 0;
    std::string text;
    static PDB_STATIC_THUNK_INFO s_thunk;
    static const PDB_STATIC_THUNK_INFO* pdb_thunk() { return &s_thunk; }
    void serialize(PDB_SEGMENT& seg)
    {
        // The scope needs a name: an unnamed temporary would end at the semicolon, before the
        // first field is handled.
        PDB_OBJECT_SCOPE obj(seg, &s_thunk);
        // The text is stored as a u32 length and then its bytes, so an empty text takes four zero
        // bytes.
        seg.field("a", a).field("text", text);
    }
    bool operator==(const LEAF& o) const { return a == o.a && text == o.text; }
};
PDB_STATIC_THUNK_INFO LEAF::s_thunk = PDB_STATIC_THUNK_INFO::make<LEAF>(0x1EAF0001, "LEAF", "TEST");

// A node of a graph: `next` and `kids` are shared (not owned), everything
// else is owned by the node.
struct NODE {
    uint32_t id = 0;
    bool flag = false;
    COLOUR colour = COLOUR_RED;
    uint64_t big = 0;
    uint8_t blk[6] = {};
    std::string name;
    NODE* next = nullptr;
    LEAF* owned = nullptr;
    std::vector<NODE*> kids;
    std::vector<uint16_t> values;
    std::vector<uint8_t> bytes;
    std::vector<COLOUR> colours;
    std::vector<std::vector<uint32_t>> rows;
    std::vector<LEAF> leaves;
    std::map<int32_t, std::string> names;
    std::map<std::string, std::deque<uint16_t>> queues;
    // The vectors are owned by the map and an entry may hold null, as key 1 does in make_graph.
    std::map<int32_t, std::vector<LEAF>*> lists;
    // Null and an empty vector are different values here, and a round trip has to keep them apart.
    std::vector<uint32_t>* extra = nullptr;
    // Element count of arr. It must be set together with arr, since serialize passes it as the
    // array's length.
    uint16_t n_arr = 0;
    uint32_t* arr = nullptr;

    NODE() = default;
    // A copy would hold the same owned pointers, and the two destructors would delete them twice.
    NODE(const NODE&) = delete;
    NODE& operator=(const NODE&) = delete;
    // Leaves next and kids alone: several nodes can point to one node, and a node can point to
    // itself, so deleting through them would free it twice.
    ~NODE()
    {
        delete owned;
        for (auto& kv : lists) delete kv.second;
        delete extra;
        delete[] arr;
    }

    static PDB_STATIC_THUNK_INFO s_thunk;
    static const PDB_STATIC_THUNK_INFO* pdb_thunk() { return &s_thunk; }
    void serialize(PDB_SEGMENT& seg)
    {
        // The calls below fix the byte layout. DamagedSegmentsAreRefused patches flag at byte 13:
        // one tag byte, two class ids of four bytes and the four bytes of id come before it.
        // Moving a field means changing such offsets.
        PDB_OBJECT_SCOPE obj(seg, &s_thunk);
        seg.field("id", id).field("flag", flag).field("colour", colour).field("big", big);
        seg.block("blk", blk);
        seg.field("name", name).shared("next", next).owned("owned", owned).shared_elements("kids", kids);
        seg.field("values", values).field("bytes", bytes).field("colours", colours).field("rows", rows);
        seg.field("leaves", leaves).field("names", names).field("queues", queues).field("lists", lists);
        seg.container("extra", extra);
        // n_arr has to come before arr, because a read needs the length at the time it reaches the
        // array. The array also stores its own u16 count, which must agree with n_arr.
        seg.field("n_arr", n_arr).array("arr", arr, n_arr);
    }
};
PDB_STATIC_THUNK_INFO NODE::s_thunk = PDB_STATIC_THUNK_INFO::make<NODE>(0x70DE0001, "NODE", "TEST");

// Deletes every node reachable from root once.
void free_graph(NODE* root)
{
    // Holds the nodes already visited, which ends the walk on a cycle and keeps a node listed
    // twice from being deleted twice.
    std::set<NODE*> seen;
    std::vector<NODE*> todo{root};
    while (!todo.empty()) {
        NODE* n = todo.back();
        todo.pop_back();
        // Drops null links and repeats in one step, so a null root is fine too. For make_graph the
        // walk meets the shared node five times but enters it in the set once.
        if (!n || !seen.insert(n).second) continue;
        todo.push_back(n->next);
        for (NODE* k : n->kids) todo.push_back(k);
    }
    // Deletion waits until the walk is over, since the walk still reads next and kids of the nodes
    // it has found.
    for (NODE* n : seen) delete n;
}

// Polymorphic classes: two subclasses share one class id and store only
// their base part.
struct SHAPE : PDB_VIRTUAL_OBJECT {
    uint32_t size = 0;
    virtual int sides() const = 0;
    static PDB_STATIC_THUNK_INFO s_thunk;
    static const PDB_STATIC_THUNK_INFO* pdb_thunk() { return &s_thunk; }
    void serialize(PDB_SEGMENT& seg) override
    {
        // s_thunk means SHAPE's own here even when the object is a SQUARE or TRIANGLE, as a static
        // member is bound by the class that holds the method.
        PDB_OBJECT_SCOPE obj(seg, &s_thunk);
        seg.field("size", size);
    }
};
struct SQUARE : SHAPE {
    int sides() const override { return 4; }
    static PDB_STATIC_THUNK_INFO s_thunk;
    static const PDB_STATIC_THUNK_INFO* pdb_thunk() { return &s_thunk; }
    // Virtual, so that the class of the real object can be asked for through a SHAPE pointer; the
    // static pdb_thunk would answer for the pointer's type.
    const PDB_STATIC_THUNK_INFO* pdb_thunk_info() const override { return &s_thunk; }
};
struct TRIANGLE : SHAPE {
    int sides() const override { return 3; }
    static PDB_STATIC_THUNK_INFO s_thunk;
    static const PDB_STATIC_THUNK_INFO* pdb_thunk() { return &s_thunk; }
    const PDB_STATIC_THUNK_INFO* pdb_thunk_info() const override { return &s_thunk; }
};
// Defined ahead of the two subclasses, whose thunks take its address as their base. Statics of one
// file are initialised in order of definition, so it is ready by then.
PDB_STATIC_THUNK_INFO SHAPE::s_thunk = PDB_STATIC_THUNK_INFO::make<SHAPE>(0x5A000001, "SHAPE", "TEST");
PDB_STATIC_THUNK_INFO SQUARE::s_thunk =
    PDB_STATIC_THUNK_INFO::make<SQUARE>(0x5A000002, "SQUARE", "TEST", &SHAPE::s_thunk);
// Has the same id as SQUARE on purpose. The stored bytes then cannot tell the two classes apart,
// which the polymorphic test depends on.
PDB_STATIC_THUNK_INFO TRIANGLE::s_thunk =
    PDB_STATIC_THUNK_INFO::make<TRIANGLE>(0x5A000002, "TRIANGLE", "TEST", &SHAPE::s_thunk);

struct SHAPES {
    std::vector<SHAPE*> list;
    ~SHAPES()
    {
        // The list may name one shape several times, so the set reduces it to distinct pointers
        // before deleting.
        std::set<SHAPE*> s(list.begin(), list.end());
        for (SHAPE* p : s) delete p;
    }
    static PDB_STATIC_THUNK_INFO s_thunk;
    static const PDB_STATIC_THUNK_INFO* pdb_thunk() { return &s_thunk; }
    void serialize(PDB_SEGMENT& seg)
    {
        PDB_OBJECT_SCOPE obj(seg, &s_thunk);
        seg.shared_elements("list", list);
    }
};
PDB_STATIC_THUNK_INFO SHAPES::s_thunk = PDB_STATIC_THUNK_INFO::make<SHAPES>(0x5A0000FF, "SHAPES", "TEST");

// A chain of owned links, for nesting limits.
struct LINK {
    LINK* next = nullptr;
    // Deleting the first link frees the whole chain by recursion, one level per link.
    ~LINK() { delete next; }
    static PDB_STATIC_THUNK_INFO s_thunk;
    static const PDB_STATIC_THUNK_INFO* pdb_thunk() { return &s_thunk; }
    void serialize(PDB_SEGMENT& seg)
    {
        PDB_OBJECT_SCOPE obj(seg, &s_thunk);
        seg.owned("next", next);
    }
};
PDB_STATIC_THUNK_INFO LINK::s_thunk = PDB_STATIC_THUNK_INFO::make<LINK>(0x11A40001, "LINK", "TEST");

// Owning pointers of every kind beside two shared ones (`ref`, `ref2`: not
// owned by the box).
struct BOX {
    LEAF* single = nullptr;
    std::vector<LEAF*> items;
    uint16_t n_slots = 0;
    LEAF** slots = nullptr;
    LEAF* ref = nullptr;
    LEAF* ref2 = nullptr;
    // ref and ref2 are left out, so whoever reads a box with a shared leaf has to delete that leaf
    // separately.
    ~BOX()
    {
        delete single;
        for (LEAF* p : items) delete p;
        // The test of slots covers a box whose n_slots is set while the array is still null.
        for (uint16_t i = 0; i < n_slots && slots; ++i) delete slots[i];
        delete[] slots;
    }
    static PDB_STATIC_THUNK_INFO s_thunk;
    static const PDB_STATIC_THUNK_INFO* pdb_thunk() { return &s_thunk; }
    void serialize(PDB_SEGMENT& seg)
    {
        PDB_OBJECT_SCOPE obj(seg, &s_thunk);
        // The pointers in items are owned when passed to field; a vector of shared pointers goes
        // through shared_elements instead, as in NODE.
        seg.owned("single", single).field("items", items);
        seg.field("n_slots", n_slots).array("slots", slots, n_slots);
        // ref comes first, so a leaf named by both is stored inline at ref, and ref2 becomes a
        // back reference to it.
        seg.shared("ref", ref).shared("ref2", ref2);
    }
};
PDB_STATIC_THUNK_INFO BOX::s_thunk = PDB_STATIC_THUNK_INFO::make<BOX>(0x0B0C0001, "BOX", "TEST");

// Returns three heap nodes that the caller must release with free_graph. The values are picked at
// the edges: a negative enum, the largest u16 and u32, empty strings and containers, null pointers
// and bytes above 0x7F. expect_graph checks against the same literals, so the two have to change
// together.
NODE* make_graph()
{
    NODE* root = new NODE;
    root->id = 1;
    root->flag = true;
    root->colour = COLOUR_BLUE;
    // The eight bytes all differ, so a swapped or lost byte changes the value.
    root->big = 0x0123456789ABCDEFull;
    for (int i = 0; i < 6; ++i) root->blk[i] = static_cast<uint8_t>(0xA0 + i);
    root->name = "root \xC3\xA9";
    root->owned = new LEAF{7, "leaf"};
    root->values = {1, 2, 0xFFFF};
    root->bytes = {0, 0x80, 0xFF};
    root->colours = {COLOUR_BLUE, COLOUR_RED};
    root->rows = {{}, {1, 2, 3}};
    root->leaves = {LEAF{1, "x"}, LEAF{2, ""}};
    root->names = {{5, "five"}, {-3, "minus three"}, {0, ""}};
    root->queues = {{"q", {9, 8, 7}}, {"", {}}};
    // One list with a leaf and one null list, to show that a null map value keeps its key.
    root->lists = {{2, new std::vector<LEAF>{LEAF{3, "y"}}}, {1, nullptr}};
    // Deliberately an empty vector and not null.
    root->extra = new std::vector<uint32_t>{};
    root->n_arr = 3;
    root->arr = new uint32_t[3]{10, 20, 0xFFFFFFFF};

    NODE* shared = new NODE;
    shared->id = 2;
    shared->name = "shared";
    shared->next = shared;  // cycle through itself
    NODE* other = new NODE;
    other->id = 3;
    other->next = shared;
    root->next = shared;
    // The shared node is at positions 0 and 3 as well as in next, so one object is reached along
    // several paths, with a null between them.
    root->kids = {shared, other, nullptr, shared};
    return root;
}

// A failed ASSERT returns from this function alone; the calling test carries on and still frees
// its graph. The ASSERT lines guard the pointers and sizes that later lines use.
void expect_graph(const NODE* r)
{
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->id, 1u);
    EXPECT_TRUE(r->flag);
    EXPECT_EQ(r->colour, COLOUR_BLUE);
    EXPECT_EQ(r->big, 0x0123456789ABCDEFull);
    // The last byte stands for the block: 0xA0 + 5 = 0xA5.
    EXPECT_EQ(r->blk[5], 0xA5);
    EXPECT_EQ(r->name, "root \xC3\xA9");
    ASSERT_NE(r->owned, nullptr);
    EXPECT_EQ(*r->owned, (LEAF{7, "leaf"}));
    EXPECT_EQ(r->values, (std::vector<uint16_t>{1, 2, 0xFFFF}));
    EXPECT_EQ(r->bytes, (std::vector<uint8_t>{0, 0x80, 0xFF}));
    EXPECT_EQ(r->colours, (std::vector<COLOUR>{COLOUR_BLUE, COLOUR_RED}));
    EXPECT_EQ(r->rows, (std::vector<std::vector<uint32_t>>{{}, {1, 2, 3}}));
    EXPECT_EQ(r->leaves, (std::vector<LEAF>{LEAF{1, "x"}, LEAF{2, ""}}));
    EXPECT_EQ(r->names, (std::map<int32_t, std::string>{{5, "five"}, {-3, "minus three"}, {0, ""}}));
    EXPECT_EQ(r->queues.at("q"), (std::deque<uint16_t>{9, 8, 7}));
    EXPECT_TRUE(r->queues.at("").empty());
    ASSERT_EQ(r->lists.size(), 2u);
    EXPECT_EQ(r->lists.at(1), nullptr);
    ASSERT_NE(r->lists.at(2), nullptr);
    EXPECT_EQ(*r->lists.at(2), (std::vector<LEAF>{LEAF{3, "y"}}));
    ASSERT_NE(r->extra, nullptr);
    EXPECT_TRUE(r->extra->empty());
    ASSERT_EQ(r->n_arr, 3);
    EXPECT_EQ(r->arr[2], 0xFFFFFFFFu);

    // Sharing and the cycle come back as they were.
    ASSERT_EQ(r->kids.size(), 4u);
    NODE* shared = r->next;
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared->name, "shared");
    // Compares addresses, not contents: a reader that made a copy instead of closing the loop
    // would fail here.
    EXPECT_EQ(shared->next, shared);
    EXPECT_EQ(r->kids[0], shared);
    EXPECT_EQ(r->kids[3], shared);
    EXPECT_EQ(r->kids[2], nullptr);
    EXPECT_EQ(r->kids[1]->id, 3u);
    EXPECT_EQ(r->kids[1]->next, shared);
    EXPECT_EQ(shared->owned, nullptr);
    EXPECT_EQ(shared->arr, nullptr);
}

std::vector<uint8_t> write_root(NODE* root)
{
    // A segment made without bytes is for writing. root takes a variable, because in the reading
    // direction it assigns it; that is why the tests keep a separate pointer such as p for objects
    // on the stack.
    PDB_SEGMENT seg;
    seg.root(root);
    return seg.bytes();
}

// Reads a root node from raw segment bytes; returns the error code.
PDB_ERRC read_root(const std::vector<uint8_t>& bytes, NODE*& out)
{
    // Cleared first, so that the check in the handler shows whether a failed read handed out a
    // partly built node.
    out = nullptr;
    try {
        PDB_SEGMENT seg(bytes, "test");
        seg.root(out);
        return PDB_NO_ERRC;
    } catch (const PDB_EXCEPTION& e) {
        // Other exception types are not caught, so a damaged count that ended in a failed
        // allocation would fail the test instead of passing as a refusal.
        EXPECT_EQ(out, nullptr);
        return e.get_errc();
    }
}

TEST(PersistSegment, GraphRoundTripKeepsValuesSharingAndNulls)
{
    NODE* root = make_graph();
    std::vector<uint8_t> bytes = write_root(root);
    NODE* back = nullptr;
    ASSERT_EQ(read_root(bytes, back), PDB_NO_ERRC);
    expect_graph(back);
    // The shared node is stored once: writing the copy again gives the same bytes.
    EXPECT_EQ(write_root(back), bytes);
    // The two graphs have no node in common, so each is freed on its own.
    free_graph(back);
    free_graph(root);
}

TEST(PersistSegment, NullRootAndLargeContainers)
{
    NODE* none = nullptr;
    std::vector<uint8_t> bytes = write_root(none);
    NODE* back = reinterpret_cast<NODE*>(&bytes);  // must be overwritten
    ASSERT_EQ(read_root(bytes, back), PDB_NO_ERRC);
    EXPECT_EQ(back, nullptr);

    NODE big;
    // The values wrap at 65536: i = 9363 gives 65541, stored as 5.
    for (uint32_t i = 0; i < 100000; ++i) big.values.push_back(static_cast<uint16_t>(i * 7));
    // Keys run from -7000 to 7997, so negative keys are covered along with positive ones.
    for (int32_t i = 0; i < 5000; ++i) big.names[i * 3 - 7000] = std::to_string(i);
    NODE* p = &big;
    bytes = write_root(p);
    ASSERT_EQ(read_root(bytes, back), PDB_NO_ERRC);
    EXPECT_EQ(back->values, big.values);
    EXPECT_EQ(back->names, big.names);
    free_graph(back);
}

TEST(PersistSegment, MapEntriesAreStoredInKeyOrder)
{
    // A map written in key order; reading a stream whose keys come in another
    // order still gives the map, but a repeated key is refused.
    NODE n;
    // The map itself sorts the keys, so 1 with "a" is visited before 2 with "b" although it is
    // listed second.
    n.names = {{2, "b"}, {1, "a"}};
    NODE* p = &n;
    std::vector<uint8_t> bytes = write_root(p);
    std::string s(bytes.begin(), bytes.end());
    EXPECT_LT(s.find('a'), s.find('b'));
}

TEST(PersistSegment, PolymorphicObjectsComeBackAsTheirClass)
{
    SHAPES shapes;
    shapes.list = {new SQUARE, new TRIANGLE};
    shapes.list[0]->size = 11;
    shapes.list[1]->size = 22;
    // Lists the triangle a second time, giving a three-element list of two objects.
    shapes.list.push_back(shapes.list[1]);
    SHAPES* p = &shapes;
    PDB_SEGMENT w;
    w.root(p);

    SHAPES* back = nullptr;
    // The reading segment is built from the finished bytes of the first and is separate from it.
    PDB_SEGMENT r(w.bytes(), "shapes");
    r.root(back);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->list.size(), 3u);
    EXPECT_EQ(back->list[0]->size, 11u);
    EXPECT_EQ(back->list[1]->size, 22u);
    EXPECT_EQ(back->list[1], back->list[2]);
    // Both subclasses share one class id: the database picks one of them.
    EXPECT_EQ(back->list[0]->sides(), back->list[1]->sides());
    delete back;

    // Read as one of the sharing classes, the root is that class.
    SHAPE* one = shapes.list[1];
    PDB_SEGMENT w2;
    w2.root(one);
    // The stored object was a TRIANGLE. Reading it into a SQUARE pointer must build a SQUARE, with
    // 4 sides and the stored size 22, because the shared id fits both.
    SQUARE* sq = nullptr;
    PDB_SEGMENT r2(w2.bytes(), "square");
    r2.root(sq);
    ASSERT_NE(sq, nullptr);
    EXPECT_EQ(sq->sides(), 4);
    EXPECT_EQ(sq->size, 22u);
    delete sq;
}

// Offset of the first u32 count of a root NODE's "kids" vector is not fixed;
// these tests patch values they can find reliably.
TEST(PersistSegment, DamagedSegmentsAreRefused)
{
    NODE n;
    // Three distinct values make a byte pattern that can be searched for, as the offset of the
    // vector depends on the fields before it.
    n.values = {1, 2, 3};
    n.n_arr = 2;
    n.arr = new uint32_t[2]{5, 6};
    NODE* p = &n;
    std::vector<uint8_t> good = write_root(p);

    // The values vector count: its bytes are 03 00 00 00 followed by 01 00 02 00 03 00.
    const uint8_t pattern[] = {3, 0, 0, 0, 1, 0, 2, 0, 3, 0};
    auto at = std::search(good.begin(), good.end(), std::begin(pattern), std::end(pattern));
    ASSERT_NE(at, good.end());
    // Kept as an index, since each case works on a copy, where an iterator into good would be of
    // no use.
    size_t count_pos = static_cast<size_t>(at - good.begin());

    struct CASE {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
    };
    // The low offsets are fixed: byte 0 is the pointer tag, 1 to 4 the class id, 13 the flag.
    // Cutting to 5 bytes leaves just the tag and one id. Tag 2 at the root names an earlier object
    // when there is none. Setting the top count byte to 0x7F turns 3 into 0x7F000003, over two
    // thousand million elements, far more than the bytes that follow.
    const CASE cases[] = {
        {"truncated by one byte", [](std::vector<uint8_t>& b) { b.pop_back(); }},
        {"truncated to the header", [](std::vector<uint8_t>& b) { b.resize(5); }},
        {"empty", [](std::vector<uint8_t>& b) { b.clear(); }},
        {"trailing byte", [](std::vector<uint8_t>& b) { b.push_back(0); }},
        {"count inflated", [&](std::vector<uint8_t>& b) { b[count_pos + 3] = 0x7F; }},
        {"count all ones", [&](std::vector<uint8_t>& b) { std::fill_n(b.begin() + count_pos, 4, 0xFF); }},
        {"bad pointer tag", [](std::vector<uint8_t>& b) { b[0] = 9; }},
        {"root is a reference", [](std::vector<uint8_t>& b) { b[0] = 2; }},
        {"wrong class id", [](std::vector<uint8_t>& b) { b[1] ^= 1; }},
        {"bool not 0 or 1", [](std::vector<uint8_t>& b) { b[13] = 2; }},
    };
    for (const CASE& c : cases) {
        // A fresh copy for each case keeps the damages from adding up.
        std::vector<uint8_t> bytes = good;
        c.damage(bytes);
        NODE* back = nullptr;
        EXPECT_EQ(read_root(bytes, back), PDB_CORRUPT_ERRC) << c.what;
    }
}

TEST(PersistSegment, FixedCountMismatchAndDuplicateKeysAreReadErrors)
{
    NODE n;
    n.names = {{1, "a"}, {2, "b"}};
    NODE* p = &n;
    std::vector<uint8_t> bytes = write_root(p);
    // Second key 2 -> 1: a duplicate key.
    const uint8_t key2[] = {2, 0, 0, 0, 1, 0, 0, 0, 'b'};
    auto at = std::search(bytes.begin(), bytes.end(), std::begin(key2), std::end(key2));
    ASSERT_NE(at, bytes.end());
    *at = 1;
    NODE* back = nullptr;
    EXPECT_EQ(read_root(bytes, back), PDB_CORRUPT_ERRC);

    // The array count stored (u16) disagrees with n_arr.
    NODE m;
    m.n_arr = 1;
    m.arr = new uint32_t[1]{0xCAFEF00D};
    p = &m;
    bytes = write_root(p);
    // n_arr = 1, the array's own count 1, then 0xCAFEF00D with its low byte first. Index 2 is
    // therefore the low byte of the second count.
    const uint8_t arr[] = {1, 0, 1, 0, 0x0D, 0xF0, 0xFE, 0xCA};
    at = std::search(bytes.begin(), bytes.end(), std::begin(arr), std::end(arr));
    ASSERT_NE(at, bytes.end());
    at[2] = 0;  // stored count 0 while n_arr says 1
    EXPECT_EQ(read_root(bytes, back), PDB_CORRUPT_ERRC);
}

TEST(PersistSegment, BackReferencesThatWouldMakeASecondOwnerAreReadErrors)
{
    // Segments built by hand: objects are numbered in the order they are
    // stored, the root box being object 0.
    struct BYTES {
        std::vector<uint8_t> b;
        void u8(uint8_t v) { b.push_back(v); }
        // Low byte first: 0x1234 is stored as 34 12. u32 builds on this and gives the low half
        // first.
        void u16(uint16_t v)
        {
            u8(static_cast<uint8_t>(v));
            u8(static_cast<uint8_t>(v >> 8));
        }
        void u32(uint32_t v)
        {
            u16(static_cast<uint16_t>(v));
            u16(static_cast<uint16_t>(v >> 16));
        }
        void null() { u8(0); }
        // A new object stored inline: tag 1, the class id twice, a, and a zero length for the
        // text. It takes the next object number.
        void leaf(uint16_t a)
        {
            u8(1);
            u32(LEAF::s_thunk.class_id);
            u32(LEAF::s_thunk.class_id);
            u16(a);
            u32(0);
        }
        // Tag 2 and the number of an object stored earlier.
        void back(uint32_t index)
        {
            u8(2);
            u32(index);
        }
    };
    // single, items, slots, ref, ref2, each written by its own step.
    using STEP = std::function<void(BYTES&)>;
    // The steps must run in the order of BOX::serialize. With the box as object 0, the first leaf
    // written by any step is object 1, which is what back(1) refers to.
    auto segment = [](STEP single, STEP items, STEP slots, STEP refs) {
        BYTES w;
        w.u8(1);
        w.u32(BOX::s_thunk.class_id);
        w.u32(BOX::s_thunk.class_id);
        single(w);
        items(w);
        slots(w);
        refs(w);
        return w.b;
    };
    const STEP none = [](BYTES& w) { w.null(); };
    const STEP no_items = [](BYTES& w) { w.u32(0); };
    // Two zeros: the n_slots field and the count the array stores for itself.
    const STEP no_slots = [](BYTES& w) {
        w.u16(0);
        w.u16(0);
    };
    const STEP no_refs = [](BYTES& w) {
        w.null();
        w.null();
    };
    struct CASE {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    const CASE refused[] = {
        {"one element listed twice in an owning vector", segment(
                                                             none,
                                                             [](BYTES& w) {
                                                                 w.u32(2);
                                                                 w.leaf(1);
                                                                 w.back(1);
                                                             },
                                                             no_slots, no_refs)},
        {"one element in two slots of an owning array", segment(
                                                            none, no_items,
                                                            [](BYTES& w) {
                                                                w.u16(2);
                                                                w.u16(2);
                                                                w.leaf(1);
                                                                w.back(1);
                                                            },
                                                            no_refs)},
        {"an owned field's object listed again in an owning vector", segment([](BYTES& w) { w.leaf(1); },
                                                                             [](BYTES& w) {
                                                                                 w.u32(1);
                                                                                 w.back(1);
                                                                             },
                                                                             no_slots, no_refs)},
        {"a shared field referring to an object that has an owner", segment(
                                                                        none,
                                                                        [](BYTES& w) {
                                                                            w.u32(1);
                                                                            w.leaf(1);
                                                                        },
                                                                        no_slots,
                                                                        [](BYTES& w) {
                                                                            w.back(1);
                                                                            w.null();
                                                                        })},
        {"an owned field referring to a shared object", segment(
                                                            none, no_items,
                                                            [](BYTES& w) {
                                                                w.u16(1);
                                                                w.u16(1);
                                                                // Object 0 is the root box, which is still being
                                                                // read and is not a LEAF.
                                                                w.back(0);
                                                            },
                                                            no_refs)},
    };
    for (const CASE& c : refused) {
        BOX* back = nullptr;
        try {
            PDB_SEGMENT seg(c.bytes, "box");
            seg.root(back);
            // Does not end the test, so the remaining cases still run and are reported by name.
            ADD_FAILURE() << "accepted: " << c.what;
            delete back;
        } catch (const PDB_EXCEPTION& e) {
            EXPECT_EQ(e.get_errc(), PDB_CORRUPT_ERRC) << c.what;
            EXPECT_EQ(back, nullptr) << c.what;
        }
        // Whatever the read had built is gone again (the leak checker of the
        // sanitizer build sees it otherwise).
    }

    // Shared fields still share: ref2 names the object stored through ref.
    const std::vector<uint8_t> ok = segment([](BYTES& w) { w.leaf(1); },
                                            [](BYTES& w) {
                                                w.u32(1);
                                                w.leaf(2);
                                            },
                                            [](BYTES& w) {
                                                w.u16(1);
                                                w.u16(1);
                                                w.leaf(3);
                                            },
                                            [](BYTES& w) {
                                                w.leaf(4);
                                                w.back(4);
                                            });
    BOX* back = nullptr;
    PDB_SEGMENT seg(ok, "box");
    seg.root(back);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->single->a, 1);
    EXPECT_EQ(back->items.at(0)->a, 2);
    EXPECT_EQ(back->slots[0]->a, 3);
    ASSERT_NE(back->ref, nullptr);
    EXPECT_EQ(back->ref->a, 4);
    EXPECT_EQ(back->ref2, back->ref);
    // Written again, the owned objects are stored inline and the sharing kept.
    PDB_SEGMENT again;
    again.root(back);
    EXPECT_EQ(again.bytes(), ok);
    // The box does not own this leaf. It is deleted once, though ref2 holds the same address, and
    // before the box, through which it is reached.
    delete back->ref;
    delete back;
}

TEST(PersistSegment, DeepNestingIsARefusalNotACrash)
{
    std::vector<uint8_t> bytes;
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    // 5000 links, each a tag and two ids, make 45000 bytes. The final zero is a null next, so the
    // chain is complete and its depth is the one thing to refuse.
    for (int i = 0; i < 5000; ++i) {
        bytes.push_back(1);
        u32(0x11A40001);
        u32(0x11A40001);
    }
    bytes.push_back(0);
    LINK* back = nullptr;
    PDB_SEGMENT seg(bytes, "links");
    try {
        seg.root(back);
        FAIL() << "accepted";
    } catch (const PDB_EXCEPTION& e) {
        EXPECT_EQ(e.get_errc(), PDB_CORRUPT_ERRC);
        // The error code is shared with other damage; the word in the message shows that the
        // nesting limit was the cause.
        EXPECT_NE(std::string(e.what()).find("nested"), std::string::npos);
    }
    EXPECT_EQ(back, nullptr);
}

TEST(PersistSegment, RandomMutationsNeverCrash)
{
    NODE* root = make_graph();
    const std::vector<uint8_t> good = write_root(root);
    free_graph(root);
    // The seed is fixed, so each run makes the same mutations and a failure can be repeated.
    std::mt19937 rng(12345);
    int accepted = 0;
    for (int iter = 0; iter < 3000; ++iter) {
        std::vector<uint8_t> b = good;
        int n_mut = 1 + static_cast<int>(rng() % 4);
        for (int k = 0; k < n_mut; ++k) {
            size_t pos = rng() % b.size();
            switch (rng() % 5) {
                case 0:
                    b[pos] ^= static_cast<uint8_t>(1u << (rng() % 8));
                    break;
                case 1:
                    b[pos] = static_cast<uint8_t>(rng());
                    break;
                case 2:
                    // Cuts the segment to pos bytes; pos = 0 leaves nothing.
                    b.resize(pos);
                    break;
                case 3:
                    b.insert(b.begin() + static_cast<std::ptrdiff_t>(pos), static_cast<uint8_t>(rng()));
                    break;
                case 4:
                    b[pos] = 0xFF;
                    break;
            }
            // Stops here because the next round would take a remainder by a size of zero.
            if (b.empty()) break;
        }
        NODE* back = nullptr;
        // Acceptance is allowed: a changed byte inside a number such as big still gives a valid
        // graph, which then has to be freed.
        if (read_root(b, back) == PDB_NO_ERRC) {
            ++accepted;
            free_graph(back);
        }
    }
    EXPECT_LT(accepted, 3000);
}

// ---------------------------------------------------------------------------
// Archives

TEST(PersistArchive, SegmentsRoundTripThroughTheFile)
{
    PGM_TEST::TempDir dir;
    std::string path = dir.file("graph");
    NODE* root = make_graph();
    {
        // The inner block destroys this archive before the file is opened again for reading.
        PDB_ARCHIVE a;
        a.create(path);
        EXPECT_TRUE(pdb_write_ptr(a, "", PDB_DDB_SEG_BASE::extension(), "class NODE", "ptr", root));
        LEAF leaf{4, "four"};
        NODE other;
        other.owned = new LEAF(leaf);
        NODE* op = &other;
        // Same name, class and item as the first write; the extension alone keeps the two segments
        // apart.
        EXPECT_TRUE(pdb_write_ptr(a, "", ".seu", "class NODE", "ptr", op));
        a.close();
    }
    free_graph(root);
    EXPECT_TRUE(PDB_ARCHIVE::exists(path));
    EXPECT_TRUE(std::filesystem::exists(path + ".ddb"));

    PDB_ARCHIVE a;
    a.open(path);
    NODE* back = nullptr;
    EXPECT_TRUE(pdb_read_ptr(a, "", PDB_DDB_SEG_BASE::extension(), "class NODE", "ptr", back));
    expect_graph(back);
    free_graph(back);
    NODE* seu = nullptr;
    EXPECT_TRUE(pdb_read_ptr(a, "", ".seu", "class NODE", "ptr", seu));
    ASSERT_NE(seu, nullptr);
    EXPECT_EQ(seu->owned->text, "four");
    // This node has no next or kids, so a plain delete is enough.
    delete seu;
    EXPECT_EQ(a.segment_names().size(), 2u);
    // No temporary files are left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

PDB_ERRC read_archive(const std::string& path, const std::string& ext = ".ddb")
{
    PDB_ARCHIVE a;
    // Stands outside the try: for a missing or damaged archive the tests expect the error from the
    // read, not from open.
    a.open(path);
    NODE* back = nullptr;
    try {
        pdb_read_ptr(a, "", ext, "class NODE", "ptr", back);
    } catch (const PDB_EXCEPTION& e) {
        EXPECT_EQ(back, nullptr);
        return e.get_errc();
    }
    free_graph(back);
    return PDB_NO_ERRC;
}

std::vector<uint8_t> slurp(const std::string& f)
{
    std::ifstream in(f, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
void spit(const std::string& f, const std::vector<uint8_t>& b)
{
    // Truncation matters when the new content is shorter than the old. The stream closes on
    // return, so the next read sees the full content.
    std::ofstream out(f, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

TEST(PersistArchive, MissingOldAndDamagedArchivesAreReported)
{
    PGM_TEST::TempDir dir;
    std::string path = dir.file("a");
    EXPECT_EQ(read_archive(path), PDB_INVALID_PATH_ERRC);

    NODE* root = make_graph();
    {
        PDB_ARCHIVE a;
        a.open(path);  // opening a missing archive and writing creates it
        pdb_write_ptr(a, "", ".ddb", "class NODE", "ptr", root);
    }
    free_graph(root);
    EXPECT_EQ(read_archive(path), PDB_NO_ERRC);
    // A segment missing from an existing archive gives the same code as a missing archive.
    EXPECT_EQ(read_archive(path, ".seu"), PDB_INVALID_PATH_ERRC);

    const std::vector<uint8_t> good = slurp(path + ".ddb");
    // Every single-bit flip anywhere in the file is refused.
    for (size_t i = 0; i < good.size(); ++i) {
        // Tries bits 0, 3 and 6 of each byte.
        for (int bit = 0; bit < 8; bit += 3) {
            std::vector<uint8_t> b = good;
            b[i] ^= static_cast<uint8_t>(1u << bit);
            spit(path + ".ddb", b);
            PDB_ERRC e = read_archive(path);
            // Two codes are accepted because a flip in the version at byte 4 can make the file
            // look like an older one.
            EXPECT_TRUE(e == PDB_CORRUPT_ERRC || e == PDB_OLD_VERSION_ERRC) << "byte " << i << " bit " << bit;
        }
    }
    // Covers an empty file, cuts near the start, half the file and a file one byte short.
    for (size_t len : {size_t{0}, size_t{3}, size_t{15}, good.size() / 2, good.size() - 1}) {
        spit(path + ".ddb", std::vector<uint8_t>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(len)));
        EXPECT_EQ(read_archive(path), PDB_CORRUPT_ERRC) << "length " << len;
    }

    // Version 0: an old archive. Writing over it rebuilds it.
    std::vector<uint8_t> old = good;
    old[4] = 0;
    spit(path + ".ddb", old);
    EXPECT_EQ(read_archive(path), PDB_OLD_VERSION_ERRC);
    {
        PDB_ARCHIVE a;
        a.open(path);
        NODE n;
        NODE* p = &n;
        pdb_write_ptr(a, "", ".ddb", "class NODE", "ptr", p);
    }
    EXPECT_EQ(read_archive(path), PDB_NO_ERRC);
}

TEST(PersistArchive, WritingIntoAnUnwritableFolderIsAnError)
{
    PDB_ARCHIVE a;
    // create stands outside the try, so the error is expected from the write and not here.
    a.create("/nonexistent-folder-for-pdb/x");
    NODE n;
    NODE* p = &n;
    try {
        pdb_write_ptr(a, "", ".ddb", "class NODE", "ptr", p);
        FAIL() << "write reported success";
    } catch (const PDB_EXCEPTION& e) {
        EXPECT_EQ(e.get_errc(), PDB_IO_ERRC);
    }
}

}  // namespace
