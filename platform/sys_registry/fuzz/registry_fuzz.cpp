// The registry store file (registry.txt): read as a store, then every key
// and value walked.
#include "pgm_fuzz_support.h"
#include "sys_registry.h"

#include <functional>
#include <string>
#include <vector>

// Broken input may make any call fail; a status is used only to decide whether to go on, and the
// run always returns 0.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PGM_FUZZ::init();
    const std::string path = PGM_FUZZ::write_input(data, size, "registry.txt");
    std::shared_ptr<REG_STORE> store = REG_STORE::open_file(path);
    REG_KEY root;
    if (REG_KEY::open(store, "", REG_ACCESS_READ, root) != REG_STATUS::OK) return 0;
    // A std::function, because the lambda has to call itself by name.
    std::function<void(const REG_KEY&, int)> walk = [&](const REG_KEY& key, int depth) {
        std::vector<std::string> names;
        if (key.get_value_names(names) == REG_STATUS::OK) {
            // Each value is read raw and through both typed getters, whatever its type.
            for (const std::string& n : names) {
                REG_VALUE v;
                (void)key.get_value(n, v);
                (void)key.get_string(n);
                (void)key.get_dword(n);
            }
        }
        // Checked after the values are read, so keys at depth 65 still have theirs read but are
        // not descended into.
        if (depth > 64) return;
        std::string sub;
        // At most 1000 subkeys are followed per key, which bounds the work on wide stores.
        for (size_t i = 0; key.enum_subkey(i, sub) == REG_STATUS::OK && i < 1000; ++i) {
            REG_KEY child;
            if (key.open_subkey(sub, REG_ACCESS_READ, child) == REG_STATUS::OK) walk(child, depth + 1);
        }
    };
    walk(root, 0);
    return 0;
}
