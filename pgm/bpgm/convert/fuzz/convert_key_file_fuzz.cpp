// brenmor_convert's key files as whole files: the lines named by the key ids
// go to the key slots of an element of a device that takes keys. The first
// byte picks the device and whether the second key comes from the same
// file; the rest is the key file.
#include "bcpg_cmd.h"
#include "pgm_fuzz_support.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_options_export.h"

#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PGM_FUZZ::init();
    if (size < 1) return 0;
    static const char* const devices[] = {"TMB52", "MRV14", "ORB140", "SKL94"};
    const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device(devices[data[0] % 4]);
    if (device == nullptr) return 0;
    const std::string path = PGM_FUZZ::write_input(data + 1, size - 1, "keys.key");
    PGMIO_FILE_OPTIONS options;
    PGMIO_CCF ccf(FIO_PATH("out.rbf"), std::string(), &options, 1, 1, false, 10.0, 1.0, false, true);
    BCPG_FRAMEWORK framework;
    framework.m_input_type = (data[0] & 4) ? BCPG_CMD_COF_IN_FILE_TYPE : BCPG_CMD_SOF_IN_FILE_TYPE;
    framework.m_use_blk_file = (data[0] & 8) != 0;
    framework.m_key_file1 = FIO_PATH(path);
    if (data[0] & 16) framework.m_key_file2 = FIO_PATH(path);
    framework.m_key_id1 = "keyone";
    framework.m_key_id2 = (data[0] & 32) ? "key2" : "";
    auto element = std::make_unique<PGM_CHAIN_ELEMENT>(device);
    (void)framework.apply_key_files(element.get(), &ccf);
    // Every line also on its own, as the key programming file's writer takes it.
    size_t start = 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    for (int lines = 0; start <= text.size() && lines < 64; ++lines) {
        const size_t end = std::min(text.find('\n', start), text.size());
        (void)BCPG_FRAMEWORK::apply_key_line(text.substr(start, end - start), PGM_AES_KEY_2, element.get());
        start = end + 1;
    }
    return 0;
}
