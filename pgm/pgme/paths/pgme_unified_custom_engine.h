// The engine elements behind a custom object of the algorithm engine: one
// element per chain element (JTAG identity only), for callers that need a
// live engine object for one device outside an engage run.
#pragma once

#include <vector>

#include "jtag_link.h"
#include "pgmio_chain_element_export.h"
#include "prog_algorithms.h"

class PGME_UNIFIED_CUSTOM_ALGORITHM {
public:
    PGME_UNIFIED_CUSTOM_ALGORITHM(PJI_CHAIN* chain_id, std::vector<PGM_CHAIN_ELEMENT*>* device_chain);
    ~PGME_UNIFIED_CUSTOM_ALGORITHM();
    PGME_UNIFIED_CUSTOM_ALGORITHM(const PGME_UNIFIED_CUSTOM_ALGORITHM&) = delete;
    PGME_UNIFIED_CUSTOM_ALGORITHM& operator=(const PGME_UNIFIED_CUSTOM_ALGORITHM&) = delete;

    bool create_algo_elements();
    void release_algo_elements();

    PJI_CHAIN* get_chain_id() const { return m_chain_id; }
    PGMALGO_ELEMENT_LIST* get_elements() { return &m_elements; }

private:
    PJI_CHAIN* m_chain_id;                            // not owned
    std::vector<PGM_CHAIN_ELEMENT*>* m_device_chain;  // not owned
    PGMALGO_ELEMENT_LIST m_elements;                  // owned
};
