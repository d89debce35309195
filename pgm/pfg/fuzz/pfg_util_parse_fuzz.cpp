// The generator's setup-file loader: schema check, element tree and the
// adjustments of older files. A file it accepts must save and load again to
// the same saved text.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "core_settings.h"
#include "pfg_util.h"
#include "pgm_fuzz_support.h"

namespace {

std::unique_ptr<PGM_COMMON_XML_PFG_PFG> load(const std::string& path)
{
    PGM_COMMON_XML_PFG_PFG* root = nullptr;
    PFG_UTIL::parse(&root, path);
    return std::unique_ptr<PGM_COMMON_XML_PFG_PFG>(root);
}

// The saved text; false when the writer refuses a text (as the element
// layer's own target allows).
bool saved(PGM_COMMON_XML_PFG_PFG* root, const std::string& name, std::string& text)
{
    const std::string path = PGM_FUZZ::temp_dir() + "/" + name;
    if (!PFG_UTIL::save(root, path)) return false;
    const PGM_FUZZ::Bytes bytes = PGM_FUZZ::read_file(path);
    text.assign(bytes.begin(), bytes.end());
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PGM_FUZZ::init();
    cfg_set_value("PFG_ALWAYS_ALLOW_SAVE_FILE", "1");
    const std::string path = PGM_FUZZ::write_input(data, size, "input.pfg");
    const auto root = load(path);
    if (!root) return 0;
    std::string first, second;
    if (!saved(root.get(), "first.pfg", first)) return 0;
    const auto again =
        load(PGM_FUZZ::write_input(reinterpret_cast<const uint8_t*>(first.data()), first.size(), "again.pfg"));
    // A saved setup loads again and saves to the same text.
    if (!again || !saved(again.get(), "second.pfg", second) || second != first) std::abort();
    return 0;
}
