// Interned symbols in named namespaces.
//
// A BSYM is a small handle (32 bits) of an interned name. Namespaces are made
// with use_namespace and symbols inside them with use; asking again for the
// same name gives the same handle. Names live for the whole process. Handle 0
// is the null symbol (cname() gives ""). Thread-safe.
#pragma once

#include <cstdint>

class BSYM {
public:
    BSYM() = default;

    // The namespace of that name, created on first use. A null name gives
    // the null symbol.
    static BSYM use_namespace(const char* name);
    // The symbol of that name in the namespace, created on first use. A null
    // name, or a handle that is no namespace, gives the null symbol.
    static BSYM use(BSYM name_space, const char* name);

    // The symbol's name; stays valid for the process.
    const char* cname() const;
    // The namespace a symbol lives in (null for a namespace or the null symbol).
    BSYM get_namespace() const;
    bool is_namespace() const;
    bool is_null() const { return m_handle == 0; }
    uint32_t handle() const { return m_handle; }

    friend bool operator==(BSYM a, BSYM b) { return a.m_handle == b.m_handle; }
    friend bool operator!=(BSYM a, BSYM b) { return a.m_handle != b.m_handle; }

private:
    explicit BSYM(uint32_t handle) : m_handle(handle) {}
    uint32_t m_handle = 0;
};

static_assert(sizeof(BSYM) == 4, "a symbol is one 32-bit handle");
