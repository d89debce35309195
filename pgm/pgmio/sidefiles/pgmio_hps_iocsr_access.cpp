// The default HPS I/O configuration access: the chain element's own
// support check and file writer.
#include "pgmio_hps_iocsr_access.h"

#include "pgmio_chain_element_export.h"

namespace {

// Routes HPS I/O configuration requests through one replaceable object: callers fetch the current
// access, and its base methods forward to the chain element. The installed pointer is not owned
// here, so it must outlive its use.
PGMIO_HPS_IOCSR_ACCESS s_default_access;
PGMIO_HPS_IOCSR_ACCESS* s_access = nullptr;

}  // namespace

bool PGMIO_HPS_IOCSR_ACCESS::support_hps_iocsr(PGM_CHAIN_ELEMENT& element, bool post, bool* hps_first,
                                               bool require_hps_first)
{
    return element.support_hps_iocsr(post, hps_first, require_hps_first);
}

bool PGMIO_HPS_IOCSR_ACCESS::write_hps_iocsr_file(PGM_CHAIN_ELEMENT& element, const std::string& path)
{
    // The path has to be set first, because the element's writer takes no path argument.
    element.set_hps_iocsr_file(path);
    return element.write_hps_iocsr_file();
}

PGMIO_HPS_IOCSR_ACCESS& pgmio_hps_iocsr_access()
{
    return s_access ? *s_access : s_default_access;
}

PGMIO_HPS_IOCSR_ACCESS* pgmio_set_hps_iocsr_access(PGMIO_HPS_IOCSR_ACCESS* access)
{
    PGMIO_HPS_IOCSR_ACCESS* previous = s_access;
    s_access = access;
    return previous;
}
