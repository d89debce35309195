// The debug tag of an SRAM object file for callers outside the library.
#include <cstring>
#include <memory>

#include "core_fileio.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_debug_data_export.h"
#include "pgmio_device_file_reader_export.h"
#include "pgmio_support.h"

namespace {

constexpr const char* SOURCE_DEBUG_DATA_EXPORT = "pgm/pgmio/pgmio_debug_data_export";

}  // namespace

extern "C" bool pgmio_export_sld_data(const FIO_PATH& path, uint32_t* sld_data_size, std::string* sld_data_ptr)
{
    PGMIO_CHECK(SOURCE_DEBUG_DATA_EXPORT, sld_data_size != NULL);
    PGMIO_CHECK(SOURCE_DEBUG_DATA_EXPORT, sld_data_ptr != NULL);
    if (pgmio_lower(std::string(".").append(path.extension())) !=
        FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_SOF_EXT))
        return false;

    PGMIO_BITFIELD* read = nullptr;
    const DIZ_IVOICE* device = nullptr;
    int64_t file_time = 0;
    const bool ok = PGMIO_DEVICE_FILE_READER::read_file(path, &file_time, &read, &device, path);
    const std::unique_ptr<PGMIO_BITFIELD> image(read);
    if (!ok || !image) return ok;
    const uint32_t size = image->get_sld_tag_size();
    *sld_data_size = size;
    if (size != 0) {
        const char* tag = image->get_sld_tag_ptr();
        sld_data_ptr->clear();
        // The tag is read as zero-terminated text, but never past its size.
        if (tag != nullptr) sld_data_ptr->assign(tag, strnlen(tag, size));
    }
    return ok;
}
