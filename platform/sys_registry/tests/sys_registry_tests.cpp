/*
 * Checks the registry store through its public calls: a test makes a REG_STORE, takes REG_KEY
 * handles from it and compares the statuses and values that come back. Tests on the RegistryStores
 * fixture run once in memory and once on a file, while the later ones look at what lies outside
 * the handles: the file's text, mode and inode, and the choice of the user store. A second
 * REG_STORE object on the same path plays the part of another process. The user-store test changes
 * state shared by the whole process, so it clears that state before and after use.
 */
#include "sys_registry.h"

#include "pgm_test_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <dirent.h>
#include <fstream>

namespace {

// Either right alone makes calls of the other kind fail with ACCESS_DENIED, so handles that both
// write and read back need the two together.
const unsigned RW = REG_ACCESS_READ | REG_ACCESS_WRITE;

// Names come in the order readdir gives, which is unspecified, so callers test each name by
// itself. A folder that cannot be opened gives an empty list.
std::vector<std::string> files_in(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(dir)) {
            // Copied at once, because the next readdir may overwrite the entry.
            std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        ::closedir(dir);
    }
    return names;
}

// Both kinds of store must behave alike.
class RegistryStores : public ::testing::TestWithParam<bool> {
protected:
    std::shared_ptr<REG_STORE> make_store()
    {
        return GetParam() ? REG_STORE::open_file(m_dir.file("sub/registry.txt")) : REG_STORE::create_in_memory();
    }
    // googletest builds a new fixture for each test and parameter, so no run sees a registry file
    // left by another.
    PGM_TEST::TempDir m_dir;
};

TEST_P(RegistryStores, TypedValuesRoundTripAndWrongTypeReadsAsAbsent)
{
    auto store = make_store();
    // Tab, newline and backslash would break a text format of lines and tabs unless escaped. The
    // space after \xA9 matters to the compiler too: in "\xA9end" the e would count as a further
    // hex digit.
    const std::string awkward = "tab\there\nnew line \\ back\\slash \x01 \xC3\xA9 end";
    const std::vector<std::uint8_t> bytes = {0x00, 0xFF, 0x10, 0x0A};
    {
        REG_KEY key;
        ASSERT_EQ(REG_KEY::create(store, "Software\\Maker\\Tool", REG_ACCESS_WRITE, key), REG_STATUS::OK);
        EXPECT_EQ(key.set_string("Text", awkward), REG_STATUS::OK);
        // The empty name is an ordinary value name here and sorts before the others in the list
        // checked below.
        EXPECT_EQ(key.set_string("", "default"), REG_STATUS::OK);
        EXPECT_EQ(key.set_dword("Count", 0xFFFFFFFFu), REG_STATUS::OK);
        EXPECT_EQ(key.set_value("Big", REG_VALUE::make_qword(0x123456789ABCDEF0ull)), REG_STATUS::OK);
        EXPECT_EQ(key.set_value("Raw", REG_VALUE::make_binary(bytes)), REG_STATUS::OK);
    }
    // A file store is read back through a fresh object, as another run would.
    auto reread = GetParam() ? REG_STORE::open_file(store->file_path()) : store;
    REG_KEY key;
    // Opened in another letter case than it was created with, as is "text" below: key and value
    // names both ignore case.
    ASSERT_EQ(REG_KEY::open(reread, "software\\MAKER\\tool", REG_ACCESS_READ, key), REG_STATUS::OK);
    EXPECT_EQ(key.get_string("text"), awkward);
    EXPECT_EQ(key.get_string(""), "default");
    EXPECT_EQ(key.get_dword("Count"), 0xFFFFFFFFu);
    REG_VALUE v;
    ASSERT_EQ(key.get_value("Big", v), REG_STATUS::OK);
    EXPECT_EQ(v, REG_VALUE::make_qword(0x123456789ABCDEF0ull));
    ASSERT_EQ(key.get_value("Raw", v), REG_STATUS::OK);
    EXPECT_EQ(v.bytes, bytes);

    // A value of another type is absent for the typed readers.
    EXPECT_FALSE(key.get_string("Count").has_value());
    EXPECT_FALSE(key.get_dword("Text").has_value());
    EXPECT_FALSE(key.get_string("Missing").has_value());
    // The untyped reader tells why nothing came back, where the typed readers give only an empty
    // optional.
    EXPECT_EQ(key.get_value("Missing", v), REG_STATUS::NOT_FOUND);

    std::vector<std::string> names;
    ASSERT_EQ(key.get_value_names(names), REG_STATUS::OK);
    // The names come back sorted, not in the order they were set (Text, the empty name, Count,
    // Big, Raw).
    EXPECT_EQ(names, (std::vector<std::string>{"", "Big", "Count", "Raw", "Text"}));
}

// Rights belong to the handle, not to the key: the same key can be open for reading through one
// handle and for writing through another.
TEST_P(RegistryStores, HandlesGrantOnlyTheRightsTheyWereOpenedWith)
{
    auto store = make_store();
    REG_KEY setup;
    ASSERT_EQ(REG_KEY::create(store, "A\\B", RW, setup), REG_STATUS::OK);
    ASSERT_EQ(setup.set_string("V", "x"), REG_STATUS::OK);

    REG_KEY reader, writer, other, closed;
    ASSERT_EQ(REG_KEY::open(store, "A", REG_ACCESS_READ, reader), REG_STATUS::OK);
    EXPECT_EQ(reader.set_string("V", "y"), REG_STATUS::ACCESS_DENIED);
    // V was set in A\B, not in A, yet the answer is ACCESS_DENIED and not NOT_FOUND: the right is
    // checked before the value is looked up.
    EXPECT_EQ(reader.delete_value("V"), REG_STATUS::ACCESS_DENIED);
    EXPECT_EQ(reader.delete_subkey("B"), REG_STATUS::ACCESS_DENIED);
    EXPECT_EQ(reader.create_subkey("C", RW, other), REG_STATUS::ACCESS_DENIED);
    EXPECT_FALSE(other.is_open());
    std::string name;
    EXPECT_EQ(reader.enum_subkey(0, name), REG_STATUS::OK);
    EXPECT_EQ(name, "B");

    ASSERT_EQ(REG_KEY::open(store, "A\\B", REG_ACCESS_WRITE, writer), REG_STATUS::OK);
    REG_VALUE v;
    // The right to write does not include the right to read.
    EXPECT_EQ(writer.get_value("V", v), REG_STATUS::ACCESS_DENIED);
    EXPECT_EQ(writer.enum_subkey(0, name), REG_STATUS::ACCESS_DENIED);
    EXPECT_EQ(writer.set_string("V", "y"), REG_STATUS::OK);

    // A handle that was never opened answers like one without rights.
    EXPECT_EQ(closed.get_value("V", v), REG_STATUS::ACCESS_DENIED);
    EXPECT_EQ(closed.set_string("V", "z"), REG_STATUS::ACCESS_DENIED);
    EXPECT_EQ(REG_KEY::open(store, "A", 0, other), REG_STATUS::ACCESS_DENIED);
    EXPECT_EQ(REG_KEY::open(nullptr, "A", REG_ACCESS_READ, other), REG_STATUS::ACCESS_DENIED);
    // The older handle sees what writer stored, so it does not answer from a copy taken when it
    // was opened.
    EXPECT_EQ(setup.get_string("V"), "y");
}

TEST_P(RegistryStores, KeysEnumerateInOrderAndDeleteOnlyWithoutSubkeys)
{
    auto store = make_store();
    REG_KEY root, key;
    ASSERT_EQ(REG_KEY::create(store, "Root", RW, root), REG_STATUS::OK);
    // "Gamma\Inner" also creates Gamma on the way, which gives the test a key with a sub-key.
    for (const char* n : {"beta", "Alpha", "Gamma\\Inner"})
        ASSERT_EQ(root.create_subkey(n, REG_ACCESS_WRITE, key), REG_STATUS::OK) << n;
    // Keys are case-insensitive: creating "ALPHA" opens "Alpha".
    ASSERT_EQ(root.create_subkey("ALPHA", RW, key), REG_STATUS::OK);
    // The spelling of the first creation is kept.
    EXPECT_EQ(key.path(), "Root\\Alpha");
    ASSERT_EQ(key.set_string("V", "1"), REG_STATUS::OK);

    std::vector<std::string> names;
    std::string name;
    for (std::size_t i = 0; root.enum_subkey(i, name) == REG_STATUS::OK; ++i) names.push_back(name);
    // The order ignores case: by plain byte values "Gamma" would come before "beta".
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "beta", "Gamma"}));
    EXPECT_EQ(root.enum_subkey(3, name), REG_STATUS::NO_MORE_ITEMS);

    EXPECT_EQ(root.delete_subkey("Gamma"), REG_STATUS::HAS_SUBKEYS);
    EXPECT_EQ(root.delete_subkey("Missing"), REG_STATUS::NOT_FOUND);
    EXPECT_EQ(root.delete_subkey("alpha"), REG_STATUS::OK);
    EXPECT_EQ(key.get_string("V"), std::nullopt);  // gone with its key
    // Writing through a handle whose key was deleted fails and does not bring the key back.
    EXPECT_EQ(key.set_string("V", "2"), REG_STATUS::NOT_FOUND);
    EXPECT_EQ(root.create_subkey("Alpha", RW, key), REG_STATUS::OK);
    EXPECT_EQ(key.get_string("V"), std::nullopt);  // a new key starts empty
    EXPECT_EQ(REG_KEY::open(store, "Root\\Nowhere", REG_ACCESS_READ, key), REG_STATUS::NOT_FOUND);
}

TEST_P(RegistryStores, MalformedNamesAreRefused)
{
    auto store = make_store();
    REG_KEY key;
    // Empty parts in the middle, at the front and at the end, a name one character over the
    // accepted 255, and a control character.
    for (const std::string& bad :
         {std::string("A\\\\B"), std::string("\\A"), std::string("A\\"), std::string(256, 'k'), std::string("A\x01")}) {
        EXPECT_EQ(REG_KEY::create(store, bad, REG_ACCESS_WRITE, key), REG_STATUS::INVALID_NAME) << bad;
    }
    ASSERT_EQ(REG_KEY::create(store, std::string(255, 'k'), RW, key), REG_STATUS::OK);
    // A single name is wanted here, not a path. No key "a" exists either, so the name is checked
    // before the lookup.
    EXPECT_EQ(key.delete_subkey("a\\b"), REG_STATUS::INVALID_NAME);
    // The length 3 is passed because a plain literal would end at the zero byte and give the valid
    // name "a".
    EXPECT_EQ(key.set_string(std::string("a\0b", 3), "x"), REG_STATUS::INVALID_NAME);
    // A value that is too large is reported with the same status as a bad name.
    EXPECT_EQ(key.set_string("big", std::string(REG_MAX_VALUE_SIZE + 1, 'x')), REG_STATUS::INVALID_NAME);
}

// The lambda names the runs, for example Kinds/RegistryStores.MalformedNamesAreRefused/Memory.
INSTANTIATE_TEST_SUITE_P(Kinds, RegistryStores, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "File" : "Memory"; });

TEST(RegistryFileStore, SharesChangesBetweenObjectsAndLeavesNoTemporaries)
{
    PGM_TEST::TempDir dir;
    const std::string path = dir.file("registry.txt");
    auto first = REG_STORE::open_file(path);
    auto second = REG_STORE::open_file(path);  // as another process would
    REG_KEY a, b;
    ASSERT_EQ(REG_KEY::create(first, "K", RW, a), REG_STATUS::OK);
    ASSERT_EQ(a.set_dword("N", 1), REG_STATUS::OK);
    ASSERT_EQ(REG_KEY::open(second, "K", RW, b), REG_STATUS::OK);
    EXPECT_EQ(b.get_dword("N"), 1u);
    ASSERT_EQ(b.set_dword("M", 2), REG_STATUS::OK);
    // The first object picks up a change made through the second without being reopened.
    EXPECT_EQ(a.get_dword("M"), 2u);
    ASSERT_EQ(a.set_dword("N", 3), REG_STATUS::OK);  // keeps M written by the other
    EXPECT_EQ(b.get_dword("M"), 2u);
    EXPECT_EQ(b.get_dword("N"), 3u);

    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file-type bits; 0600 lets only the owner read and write.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    for (const std::string& n : files_in(dir.path())) EXPECT_TRUE(n == "registry.txt" || n == "registry.txt.lock") << n;
}

// A batch writes the file once, at its end: meanwhile the file is the one
// from before; afterwards it holds every change of the batch.
TEST(RegistryFileStore, BatchWritesTheFileOnce)
{
    PGM_TEST::TempDir dir;
    const std::string path = dir.file("registry.txt");
    auto store = REG_STORE::open_file(path);
    REG_KEY key;
    ASSERT_EQ(REG_KEY::create(store, "Devices", RW, key), REG_STATUS::OK);
    ASSERT_EQ(key.set_dword("Before", 1), REG_STATUS::OK);
    struct stat before;
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    const REG_STATUS status = store->write_batch([&] {
        for (int i = 0; i < 50; ++i) {
            REG_KEY entry;
            // Failure leaves by a returned status, since googletest's ASSERT macros work only in
            // functions that return void.
            if (key.create_subkey("D" + std::to_string(i), RW, entry) != REG_STATUS::OK ||
                entry.set_dword("Idcode", static_cast<std::uint32_t>(i)) != REG_STATUS::OK)
                return REG_STATUS::STORE_ERROR;
            EXPECT_EQ(entry.get_dword("Idcode"), static_cast<std::uint32_t>(i));  // seen inside the batch
        }
        struct stat during;
        EXPECT_EQ(::stat(path.c_str(), &during), 0);
        // Replacing a file by renaming another over it changes the inode, so an equal number shows
        // the old file is still in place.
        EXPECT_EQ(during.st_ino, before.st_ino);  // not written yet
        return REG_STATUS::OK;
    });
    ASSERT_EQ(status, REG_STATUS::OK);
    auto other = REG_STORE::open_file(path);  // as another process reads it
    REG_KEY seen;
    // D49 is the last of the 50 keys, numbered from 0.
    ASSERT_EQ(REG_KEY::open(other, "Devices\\D49", REG_ACCESS_READ, seen), REG_STATUS::OK);
    EXPECT_EQ(seen.get_dword("Idcode"), 49u);
    for (const std::string& n : files_in(dir.path())) EXPECT_TRUE(n == "registry.txt" || n == "registry.txt.lock") << n;
}

TEST(RegistryFileStore, UnreadableFileIsReportedAndNeverOverwritten)
{
    PGM_TEST::TempDir dir;
    // Each text breaks one rule: the first lacks the header line, and 4294967296 is one more than
    // a dword holds.
    const std::string bad[] = {
        "not a store\n",
        "# brenmor registry store, version 1\nK\tA\nV\tN\tdword\t4294967296\n",  // number too big
        "# brenmor registry store, version 1\nK\tA\nV\tN\tsz\tbad\\q\n",         // bad escape
        "# brenmor registry store, version 1\nV\tN\tsz\tno key\n",               // value before any key
        "# brenmor registry store, version 1\nK\tA",                             // cut short
    };
    for (const std::string& content : bad) {
        const std::string path = dir.write("registry.txt", content);
        auto store = REG_STORE::open_file(path);
        REG_KEY key;
        EXPECT_EQ(REG_KEY::open(store, "A", REG_ACCESS_READ, key), REG_STATUS::STORE_ERROR) << content;
        EXPECT_EQ(REG_KEY::create(store, "B", REG_ACCESS_WRITE, key), REG_STATUS::STORE_ERROR) << content;
        // Even the refused create must leave the bytes as they were, so that a damaged file can
        // still be repaired by hand.
        EXPECT_EQ(PGM_TEST::read_file(path), content);
    }
    // Once repaired the file is read again.
    const std::string path = dir.write("registry.txt", "# brenmor registry store, version 1\nK\tA\nV\tN\tdword\t7\n");
    auto store = REG_STORE::open_file(path);
    REG_KEY key;
    ASSERT_EQ(REG_KEY::open(store, "A", REG_ACCESS_READ, key), REG_STATUS::OK);
    EXPECT_EQ(key.get_dword("N"), 7u);
}

TEST(RegistryUserStore, LivesInTheConfigurationFolderUnlessReplaced)
{
    PGM_TEST::TempDir dir;
    PGM_TEST::EnvOverride env("BRENMOR_CONFIG_DIR", dir.file("cfg"));
    // Comes after the variable is set: any store installed earlier is dropped, and the next
    // user_store() call uses the new folder.
    REG_STORE::set_user_store(nullptr);
    auto store = REG_STORE::user_store();
    ASSERT_TRUE(store);
    EXPECT_EQ(store->file_path(), dir.file("cfg") + "/registry.txt");
    REG_KEY key;
    ASSERT_EQ(REG_KEY::create(store, "K", REG_ACCESS_WRITE, key), REG_STATUS::OK);
    // Creating a key is enough to write the file, even with no value set.
    EXPECT_FALSE(PGM_TEST::read_file(dir.file("cfg/registry.txt")).empty());

    auto memory = REG_STORE::create_in_memory();
    REG_STORE::set_user_store(memory);
    EXPECT_EQ(REG_STORE::user_store(), memory);
    REG_STORE::set_user_store(nullptr);
    EXPECT_EQ(REG_STORE::user_store()->file_path(), dir.file("cfg") + "/registry.txt");
}

}  // namespace
