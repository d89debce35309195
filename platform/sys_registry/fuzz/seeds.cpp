// Seeds of the registry target: store files written by the store itself.
#include "pgm_fuzz_support.h"
#include "sys_registry.h"


// Exits with 2 when no seed folder is given and 1 when the first key cannot be created.
int main(int argc, char** argv)
{
    std::string root;
    if (!PGM_FUZZ::seeds_root(argc, argv, root)) return 2;
    const std::string path = PGM_FUZZ::temp_dir() + "/seed_registry.txt";
    std::shared_ptr<REG_STORE> store = REG_STORE::open_file(path);
    REG_KEY key;
    if (REG_KEY::create(store, "Software\\Brenmor\\Flash\\Part 1", REG_ACCESS_READ | REG_ACCESS_WRITE, key) !=
        REG_STATUS::OK)
        return 1;
    // Quotes, a tab and backslashes make the stored text exercise escaping.
    key.set_string("name", "user part \"one\"\twith\\escapes");
    key.set_dword("size", 0x00800000);
    // With the string and the number above and the bytes below, the seed holds all four value
    // types.
    key.set_value("qword", REG_VALUE::make_qword(0x123456789ABCDEFull));
    key.set_value("bytes", REG_VALUE::make_binary({0, 1, 0xFE, 0xFF}));
    REG_KEY other;
    REG_KEY::create(store, "Software\\Brenmor\\JTAG Server\\Devices\\D1", REG_ACCESS_READ | REG_ACCESS_WRITE, other);
    other.set_string("IR length", "10");
    // The store writes each change to its file at once, so the file is complete here while the
    // store is still open.
    PGM_FUZZ::write_seed(root, "registry_fuzz", "store.txt", PGM_FUZZ::read_file(path));
    return 0;
}
