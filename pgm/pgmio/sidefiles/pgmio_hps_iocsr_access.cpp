// The default HPS I/O configuration access: the chain element cannot write
// such a file in this build yet, so the device is reported as unsupported.
#include "pgmio_hps_iocsr_access.h"

#include <memory>

#include "core_messages.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_msg.h"

namespace {

bool refuse(const PGM_CHAIN_ELEMENT& element, bool post)
{
    if (!post) return false;
    const DIZ_IVOICE* device = element.get_device();
    std::unique_ptr<MSG_E> msg(pgmio_msg_unsupported_device(device ? device->get_name() : std::string()));
    if (msg) msg->post();
    return false;
}

PGMIO_HPS_IOCSR_ACCESS s_default_access;
PGMIO_HPS_IOCSR_ACCESS* s_access = nullptr;

}  // namespace

bool PGMIO_HPS_IOCSR_ACCESS::support_hps_iocsr(PGM_CHAIN_ELEMENT& element, bool post, bool* hps_first,
                                               bool /*require_hps_first*/)
{
    if (hps_first != nullptr) *hps_first = false;
    return refuse(element, post);
}

bool PGMIO_HPS_IOCSR_ACCESS::write_hps_iocsr_file(PGM_CHAIN_ELEMENT& element, const std::string& /*path*/)
{
    return refuse(element, true);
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
