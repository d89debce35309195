// The fuse model's binding to a device and its ownership of its fuse
// database and bank arrays.
#include "pgmio_device_export.h"
#include "pgmio_security_export.h"
#include "pgmio_support.h"
#include "prog_assistant_fuse.h"

// Binds the fuse model to a device by building the fuse database of its family and one bank entry
// for each bank listed there, with no arrays yet. Arrays later attached to a bank belong to this
// object and are freed on rebinding and on destruction.
PGMIO_FUSE::PGMIO_FUSE() = default;

PGMIO_FUSE::~PGMIO_FUSE()
{
    release_banks();
}

void PGMIO_FUSE::init(const DIZ_IVOICE* device)
{
    if (device == nullptr) return;
    // A device of the same family changes nothing: the banks, their arrays and the parameters
    // survive.
    if (m_device != nullptr && m_device->get_family_pcf() == device->get_family_pcf()) return;
    m_device = device;
    m_fuse_db = std::make_unique<FUSE_DB_ASSISTANT>(device->get_family_pcf(), std::string());
    release_banks();
    m_parameters.clear();
    if (const std::vector<FUSE_BANK_INFO>* banks = m_fuse_db->get_fuse_bank_info_vec())
        for (const FUSE_BANK_INFO& bank : *banks)
            m_banks.emplace_back(bank.bank, bank.start_row, bank.row_count, nullptr, nullptr, nullptr);
}

void PGMIO_FUSE::release_banks()
{
    for (PGMIO_FUSE_BANK_INFO& bank : m_banks) {
        delete[] bank.get_bv();
        delete[] bank.get_write_mask();
        delete[] bank.get_read_mask();
        bank.set_bv(nullptr);
        bank.set_write_mask(nullptr);
        bank.set_read_mask(nullptr);
    }
    m_banks.clear();
}
