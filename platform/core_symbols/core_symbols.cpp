// Symbol table behind BSYM: one process-wide list of entries, indexed by
// handle - 1, and a lookup map from (namespace, name) to handle.
#include "core_symbols.h"

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace {

struct ENTRY {
    std::string name;
    uint32_t name_space;  // 0 for a namespace
    bool is_namespace;
};

struct TABLE {
    std::mutex lock;
    std::deque<ENTRY> entries;                                    // a deque keeps the names where they are
    std::map<std::pair<uint32_t, std::string>, uint32_t> lookup;  // namespaces under key 0
};

// Never destroyed: symbols are used from other modules' exit handlers too.
TABLE& table()
{
    static TABLE* t = new TABLE;
    return *t;
}

uint32_t intern(uint32_t name_space, bool is_namespace, const char* name)
{
    TABLE& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    if (!is_namespace) {
        if (name_space == 0 || name_space > t.entries.size() || !t.entries[name_space - 1].is_namespace) return 0;
    }
    auto key = std::make_pair(name_space, std::string(name));
    auto it = t.lookup.find(key);
    if (it != t.lookup.end()) return it->second;
    t.entries.push_back(ENTRY{key.second, name_space, is_namespace});
    uint32_t handle = static_cast<uint32_t>(t.entries.size());
    t.lookup.emplace(std::move(key), handle);
    return handle;
}

const ENTRY* find(uint32_t handle)
{
    TABLE& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    if (handle == 0 || handle > t.entries.size()) return nullptr;
    return &t.entries[handle - 1];  // entries never move or change
}

}  // namespace

BSYM BSYM::use_namespace(const char* name)
{
    if (!name) return BSYM();
    return BSYM(intern(0, true, name));
}

BSYM BSYM::use(BSYM name_space, const char* name)
{
    if (!name) return BSYM();
    return BSYM(intern(name_space.m_handle, false, name));
}

const char* BSYM::cname() const
{
    const ENTRY* e = find(m_handle);
    return e ? e->name.c_str() : "";
}

BSYM BSYM::get_namespace() const
{
    const ENTRY* e = find(m_handle);
    return e ? BSYM(e->name_space) : BSYM();
}

bool BSYM::is_namespace() const
{
    const ENTRY* e = find(m_handle);
    return e && e->is_namespace;
}
