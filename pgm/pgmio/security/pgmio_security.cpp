// The fuse model's ownership of its bank arrays.
#include "pgmio_security_export.h"

PGMIO_FUSE::~PGMIO_FUSE()
{
    release_banks();
}

void PGMIO_FUSE::init(const DIZ_IVOICE* device)
{
    release_banks();
    m_parameters.clear();
    m_device = device;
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
