// The file-information report of one file kind on arbitrary bytes: a report
// or a refusal with a message, never a crash, and no reader left open.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include "pgm_fuzz_support.h"
#include "pgmtcl_export.h"
#include "prog_bitassembler.h"

inline int pgmtcl_fuzz_file_info(const uint8_t* data, size_t size, const char* file_name)
{
    PGM_FUZZ::init();
    const std::string path = PGM_FUZZ::write_input(data, size, file_name);
    std::unique_ptr<PGMTCL_FILE_PARSER> parser(PGMTCL_MGR::get_manager()->get_file_parser(FIO_PATH(path), nullptr));
    if (parser == nullptr) std::abort();
    std::string text;
    parser->get_file_info(text);
    if (BITASM_MGR::open_reader_count() != 0) std::abort();
    return 0;
}
