// The chain description readers: a chain description file, a JCF or a KCF
// file, or a user parts file (the first byte picks which; the rest is the
// file). A refused file leaves no element; the user devices a read defines
// are removed again, so that every input starts from the shipped index.
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "jtag_link.h"
#include "pgm_fuzz_support.h"
#include "pgmio_cdf_export.h"
#include "pgmio_device_export.h"

namespace {

std::set<std::string> user_device_names()
{
    std::set<std::string> names;
    for (const DIZ_IVOICE* d : DIZ_IVOICE_INDEX::get_device_list())
        if (d != nullptr && !d->is_pembry_provided()) names.insert(d->get_name());
    return names;
}

// Undefines and removes the user devices that are not in `before`.
void remove_new_user_devices(const std::set<std::string>& before)
{
    for (const std::string& name : user_device_names()) {
        if (before.count(name) != 0) continue;
        const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device(name);
        if (device == nullptr) continue;
        const PGM_JTAG_INFO* info = device->jtag_info();
        for (unsigned i = 0; info != nullptr && i < info->n_idcodes(); ++i) {
            const PGM_IDCODE id = info->idcode(i);
            const PJI_DEVICE definition{id.idcode(), ~id.mask(), info->ir_length(), 0, device->get_name().c_str()};
            pji_undefine_device(&definition);
        }
        DIZ_IVOICE_INDEX::remove_user_device(device);
    }
}

PGM_UPDATE_DEVICE_CODE answer_by_name(const std::string* name, const std::string*, const std::string*)
{
    // Every answer is taken: the name's length picks one.
    return PGM_UPDATE_DEVICE_CODE(name != nullptr ? name->size() % 3 : 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PGM_FUZZ::init();
    if (size < 1) return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    // A file named by the input is loaded: keep to files of the scratch folders.
    for (const char* special : {"/dev", "/proc", "/sys"})
        if (text.find(special) != std::string::npos) return 0;
    static const char* const kinds[] = {"cdf", "jcf", "kcf", "parts"};
    const unsigned kind = data[0] % 4;
    const std::string path = PGM_FUZZ::write_input(data + 1, size - 1, std::string("chain.") + kinds[kind == 3 ? 0 : kind]);
    const std::set<std::string> before = user_device_names();
    if (kind == 3) {
        PGMIO_CDF::read_usr_parts(FIO_PATH(path));
    } else {
        PGM_PROGRAMMING_MODE mode = PGM_PROGRAMMING_MODE_JTAG;
        std::vector<PGM_CHAIN_ELEMENT*> chain;
        const bool ok = PGMIO_CDF::read(FIO_PATH(path), mode, chain, (data[0] & 4) ? answer_by_name : nullptr,
                                        (data[0] & 8) != 0);
        if (!ok && !chain.empty()) std::abort();  // a refused file leaves no element
        for (PGM_CHAIN_ELEMENT* e : chain) delete e;
        if (kind == 0) {
            char* summary = PGMIO_CDF::get_cdf_jtag_info_str(FIO_PATH(path));
            PGMIO_CDF::free_cdf_jtag_info_str(&summary);
        }
    }
    remove_new_user_devices(before);
    return 0;
}
