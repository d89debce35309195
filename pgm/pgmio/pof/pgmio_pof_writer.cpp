// Writing packet-container files.
#include "pgmio_pofio_export.h"

#include <memory>

#include "core_messages.h"
#include "pgmio_msg.h"

bool PGMIO_POFIO::write_pof(const FIO_PATH& path, PGMIO_BITFIELD* /*image*/, const std::string& /*device_name*/,
                            PGMIO_SENSITIVITY_MAP* /*sensitivity_map*/, PGMIO_PR_MASK* /*pr_mask*/,
                            PGMIO_REGION_MASK* /*region_mask*/, std::vector<std::string>* /*lines*/,
                            uint32_t /*compression_ratio*/, bool /*secondary*/, bool /*compress*/,
                            uint32_t /*asc_mode_info*/)
{
    // The packet writer comes with the programming-object-file writers;
    // until then no file is written and the caller is told so.
    FIO_PATH output = path;
    output.extension(m_extension);
    std::unique_ptr<MSG_E> msg(pgmio_msg_file_io_error(output.fullpath()));
    if (msg) msg->post();
    return false;
}
