// The generator program's option files: every line collected into option
// groups, then a setup built from the groups with a sample input and output
// as a command line would (the value checks must keep every refusal a
// message, never an internal error).
#include <memory>

#include "pfg_cmd.h"
#include "pgm_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PGM_FUZZ::init();
    const std::string path = PGM_FUZZ::write_input(data, size, "options.txt");
    PFG_CMD_FRAMEWORK::reset_instance();
    PFG_CMD_FRAMEWORK& f = *PFG_CMD_FRAMEWORK::instance();
    if (!f.parse_option_file(FIO_PATH(path))) return 0;
    f.m_convert = true;
    f.m_input_file = PGM_FUZZ::write_input(reinterpret_cast<const uint8_t*>("x"), 1, "in.pof");
    f.m_output_file = PGM_FUZZ::temp_dir() + "/out.rbf";
    f.m_pfg = std::make_unique<PGM_COMMON_XML_PFG_PFG>(PGM_XML_ENUM_PFG);
    (void)(f.set_option(PFG_CMD_OPT_SETTINGS) && f.set_input_file() && f.set_output_files() &&
           f.check_option_check_list());
    f.m_pfg.reset();
    return 0;
}
