// The unified engine's element preparation for the STAPL writer.
#include "pgmio_jtag_uni_engine.h"

#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_jtag_info_export.h"
#include "pgmio_support.h"
#include "prog_algorithms.h"

PGMIO_JTAG_UNI_ENGINE::PGMIO_JTAG_UNI_ENGINE(std::string output_path) : m_output_path(std::move(output_path)) {}

PGMIO_JTAG_UNI_ENGINE::~PGMIO_JTAG_UNI_ENGINE() = default;

PGMALGO_ELEMENT* PGMIO_JTAG_UNI_ENGINE::create_pgmalgo_element(const PGM_CHAIN_ELEMENT* element,
                                                               std::uint32_t /*operation_mask*/, bool /*bypass*/)
{
    if (element == nullptr || element->get_device() == nullptr) return nullptr;
    const DIZ_IVOICE* device = element->get_device();
    const PGM_JTAG_INFO* jtag = device->jtag_info();
    const std::uint32_t idcode = jtag != nullptr && jtag->n_idcodes() > 0 ? jtag->idcode(0).idcode() : 0;
    m_elements.push_back(std::make_unique<PGMALGO_ELEMENT>(std::uint32_t(m_elements.size()), device->get_name(), idcode,
                                                           device->ir_length()));
    return m_elements.back().get();
}

bool PGMIO_JTAG_UNI_ENGINE::jam2_setup(std::ostream& /*out*/, std::uint32_t /*conversion_mode*/, bool /*compress*/)
{
    return true;
}
