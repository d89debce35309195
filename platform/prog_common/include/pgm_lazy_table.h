// A constant table of N elements built when it is first read, so that a
// program's start-up builds no table it never reads. The build function holds
// the rows in a function-local static array (built once, thread-safely,
// destroyed at exit) and returns that array, whose length must be N: a table
// that declares more elements than its rows hold does not compile. Read it
// like the array it stands for: t[i], t.size(), a range for loop, t.data()
// for the first element's address.
#pragma once

#include <cstddef>
#include <string>
#include <type_traits>

template <class T, std::size_t N>
class PGM_LAZY_TABLE {
public:
    // rows: a captureless lambda such as
    //   []() -> const auto& { static const T rows[N] = {...}; return rows; }
    template <class ROWS>
        requires std::is_same_v<std::invoke_result_t<ROWS>, const T (&)[N]>
    constexpr explicit PGM_LAZY_TABLE(ROWS) : m_build(&first_row<ROWS>)
    {
    }

    const T& operator[](std::size_t i) const { return m_build()[i]; }
    const T* data() const { return m_build(); }
    const T* begin() const { return m_build(); }
    const T* end() const { return m_build() + N; }
    static constexpr std::size_t size() { return N; }

private:
    template <class ROWS>
    static const T* first_row()
    {
        return ROWS{}();
    }

    const T* (*m_build)();
};

// Element i names enumeration value i.
template <std::size_t N>
using PGM_NAME_TABLE = PGM_LAZY_TABLE<std::string, N>;
