// The in-memory page of a configuration device: one bit-vector list per
// data line.
#include <set>

#include "pgmio_f2p_export.h"
#include "pgmio_support.h"

namespace {
constexpr const char* SOURCE_LOGICAL_PAGE = "pgm/pgmio/pgmio_logical_page";
}

PGMIO_LOGICAL_PAGE::~PGMIO_LOGICAL_PAGE()
{
    // A vector may sit on two lines after list surgery; delete it once.
    std::set<PGMIO_BIT_VECTOR*> deleted;
    for (PGMIO_BV_LIST& line : m_lines)
        for (PGMIO_BIT_VECTOR* bv : line)
            if (bv != nullptr && deleted.insert(bv).second) delete bv;
}

PGMIO_BV_LIST PGMIO_LOGICAL_PAGE::get_bv_list(uint32_t i) const
{
    PGMIO_CHECK(SOURCE_LOGICAL_PAGE, i < m_lines.size(), "line < n_lines");
    return m_lines[i];
}

void PGMIO_LOGICAL_PAGE::set_bv_list(const PGMIO_BV_LIST& list, uint32_t i)
{
    PGMIO_CHECK(SOURCE_LOGICAL_PAGE, i < m_lines.size(), "line < n_lines");
    m_lines[i] = list;
}
