// A constant table of N elements built when it is first read, so that a
// program's start-up builds no table it never reads (the build function holds
// the elements in a function-local static: built once, thread-safely,
// destroyed at exit). Read it like the array it stands for: t[i], t.size(),
// a range for loop, t.data() for the first element's address.
#pragma once

#include <cstddef>
#include <string>

template <class T, std::size_t N>
class PGM_LAZY_TABLE {
public:
    using BUILD = const T* (*)();

    constexpr explicit PGM_LAZY_TABLE(BUILD build) : m_build(build) {}

    const T& operator[](std::size_t i) const { return m_build()[i]; }
    const T* data() const { return m_build(); }
    const T* begin() const { return m_build(); }
    const T* end() const { return m_build() + N; }
    static constexpr std::size_t size() { return N; }

private:
    BUILD m_build;
};

// Element i names enumeration value i.
template <std::size_t N>
using PGM_NAME_TABLE = PGM_LAZY_TABLE<std::string, N>;
