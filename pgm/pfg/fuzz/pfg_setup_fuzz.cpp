// The generator setup reader: the input checked against the shipped schema
// and read as a setup file; a tree that is read must write, read back and
// write again to the same text.
#include <cstdlib>
#include <memory>

#include "pgm_common_xml_pfg.h"
#include "pgm_fuzz_support.h"
#include "prog_common.h"

namespace {

std::unique_ptr<PGM_COMMON_XML_ELEMENT> read(const std::string& path)
{
    std::string error, warning, info;
    return std::unique_ptr<PGM_COMMON_XML_ELEMENT>(
        PGM_COMMON_XML::parse_xml(PGM_COMMON_XML_FILE_PFG, path, "", false, error, warning, info));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PGM_FUZZ::init();
    const std::string path = PGM_FUZZ::write_input(data, size, "input.pfg");
    std::string error, warning;
    (void)PGM_COMMON_XML::check_xsd(path, PGM_COMMON::pgm_get_common_programmer() + "xsd/pfg.xsd", error, warning);
    const auto root = read(path);
    if (!root) return 0;
    std::string text;
    if (!PGM_COMMON_XML::write_xml_element(root.get(), text, "")) return 0;
    const std::string again_path =
        PGM_FUZZ::write_input(reinterpret_cast<const uint8_t*>(text.data()), text.size(), "again.pfg");
    const auto again = read(again_path);
    if (!again) std::abort();  // the writer made a file the reader refuses
    std::string text2;
    if (!PGM_COMMON_XML::write_xml_element(again.get(), text2, "") || text2 != text) std::abort();
    return 0;
}
