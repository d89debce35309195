// Conversion setup file reader: the entry of the reader (in the XML reader
// module, sax/pgmio_cof_sax.cpp, which reads both forms of the file), and
// the order of the rankings for the flash mapping.
#include <iterator>
#include <string>
#include <utility>

#include "core_xml.h"
#include "pgmio_ccf_export.h"
#include "pgmio_msg.h"
#include "pgmio_support.h"
#include "sax/pgmio_cof_sax.h"

bool PGMIO_CCF::read_cof(FIO_PATH path, PGMIO_CCF* job, bool* nand, bool mark_cvp)
{
    std::string reason;
    const auto read = reinterpret_cast<PGMIO_READ_COF>(xml_reader_entry("pgmio_xml_read_cof", &reason));
    if (read == nullptr) {
        pgmio_post(pgmio_msg_xml_init_error(reason));
        return false;
    }
    return read(std::move(path), job, nand, mark_cvp);
}

void PGMIO_CCF::reverse_rankings()
{
    if (m_bcpf_flow) return;
    m_bcpf_flow = true;
    m_rankings.reverse();
    // Each entry is visited once: a kind-0 entry moves to the front, a
    // kind-3 or kind-4 entry to the back (which ends the walk).
    const size_t n = m_rankings.size();
    RANK_LIST::iterator it = m_rankings.begin();
    for (size_t visited = 0; visited < n && it != m_rankings.end(); ++visited) {
        RANK_LIST::iterator next = std::next(it);
        if (it->kind == PGMIO_COF_BOOT_BLOCK) {
            if (it != m_rankings.begin()) m_rankings.splice(m_rankings.begin(), m_rankings, it);
        } else if (it->kind == PGMIO_COF_BOTTOM_BOOT || it->kind == PGMIO_COF_HEX_DATA) {
            if (next != m_rankings.end()) {
                m_rankings.splice(m_rankings.end(), m_rankings, it);
                break;
            }
        }
        it = next;
    }
}
