// The windows' settings in the user's registry store.
#include "ui_settings.h"

#include "sys_registry.h"

std::string cfgq_subkey_path(unsigned subkey)
{
    return std::string(CFGQ_REGISTRY_KEY) + "\\" + std::to_string(subkey);
}

std::uint32_t cfgq_read_ulong(unsigned subkey, const std::string& name)
{
    auto store = REG_STORE::user_store();
    if (!store) return 0;
    REG_KEY key;
    if (REG_KEY::open(store, cfgq_subkey_path(subkey), REG_ACCESS_READ, key) != REG_STATUS::OK) return 0;
    if (auto v = key.get_dword(name)) return *v;
    // A text that holds a whole number is taken too.
    if (auto text = key.get_string(name)) {
        try {
            std::size_t used = 0;
            // Base 0 goes by the prefix: "0x1E" gives 30, "010" gives 8.
            const unsigned long n = std::stoul(*text, &used, 0);
            // Trailing text is refused: "12ab" uses 2 of its 4 characters. The range test matters
            // where unsigned long has 64 bits. A text without a number makes stoul throw and ends
            // as 0.
            if (used == text->size() && n <= 0xFFFFFFFFul) return static_cast<std::uint32_t>(n);
        } catch (...) {}
    }
    return 0;
}

bool cfgq_write_ulong(unsigned subkey, const std::string& name, std::uint32_t value)
{
    auto store = REG_STORE::user_store();
    if (!store) return false;
    REG_KEY key;
    // create also opens an existing key, so the first write makes the sub-key and later ones reuse
    // it.
    if (REG_KEY::create(store, cfgq_subkey_path(subkey), REG_ACCESS_WRITE, key) != REG_STATUS::OK) return false;
    return key.set_dword(name, value) == REG_STATUS::OK;
}
