// seuarchive: builds a device's sensitivity definition from the text form of
// its sensitivity scheme and its programming records, and stores it in the
// ".seu" segment of "<device database folder>/programmer/<name>.ddb".
//
//   seuarchive <scheme.txt> <records.txt> <device database folder>
//
// Scheme text: one statement per line, '#' starts a comment, numbers are
// decimal; rectangles are "<start row> <start col> <end row> <end col>",
// bounds inclusive.
//
//   family <code>                      device family (the header size)
//   cram <rows> <cols>                 CRAM geometry
//   never <rect>                       never sensitive (coverage image only)
//   always <rect>                      sensitive for every region
//   skip <start col> <end col>         columns that are no ASD frames
//   block_definition <name> <rows> <cols>
//   rect <rect> [<link>...]            a rectangle of the last block definition;
//                                      links are indices of its other rectangles
//   block <name> <row> <col>           places a block definition at an origin
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core_messages.h"
#include "pcfgen_text.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_side_files_export.h"

namespace {

struct SCHEME_TEXT {
    int family = 0;
    PGMIO_SENSITIVITY_SCHEME* scheme = nullptr;  // handed to the definition
};

bool read_numbers(std::istringstream& in, std::vector<long>& out, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        long v = 0;
        if (!(in >> v) || v < 0) return false;
        out.push_back(v);
    }
    return true;
}

PGMIO_SENSITIVITY_RECT rect_of(const std::vector<long>& v)
{
    return PGMIO_SENSITIVITY_RECT(int32_t(v[0]), int32_t(v[1]), int32_t(v[2]), int32_t(v[3]));
}

bool parse_scheme(const std::string& path, SCHEME_TEXT& text, std::string& error)
{
    std::ifstream in(path);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    PGMIO_SENSITIVITY_SCHEME& s = *text.scheme;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const std::size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);
        std::string keyword;
        if (!(words >> keyword)) continue;
        std::vector<long> v;
        bool ok = true;
        std::string name;
        if (keyword == "family") {
            ok = read_numbers(words, v, 1);
            if (ok) text.family = int(v[0]);
        } else if (keyword == "cram") {
            ok = read_numbers(words, v, 2) && v[0] > 0 && v[1] > 0;
            if (ok) {
                s.m_rows = uint32_t(v[0]);
                s.m_cols = uint32_t(v[1]);
            }
        } else if (keyword == "never" || keyword == "always") {
            ok = read_numbers(words, v, 4);
            if (ok) (keyword == "never" ? s.m_never_rects : s.m_always_rects).push_back(rect_of(v));
        } else if (keyword == "skip") {
            ok = read_numbers(words, v, 2);
            if (ok) s.m_skip_columns.emplace_back(0, int32_t(v[0]), 0, int32_t(v[1]));
        } else if (keyword == "block_definition") {
            ok = bool(words >> name) && read_numbers(words, v, 2);
            if (ok) s.m_block_definitions.emplace_back(name, uint32_t(v[0]), uint32_t(v[1]));
        } else if (keyword == "rect") {
            ok = !s.m_block_definitions.empty() && read_numbers(words, v, 4);
            if (ok) {
                PGMIO_SENSITIVITY_RECT rect = rect_of(v);
                long link = 0;
                while (words >> link) rect.add_link(uint32_t(link));
                s.m_block_definitions.back().m_rects.push_back(rect);
            }
        } else if (keyword == "block") {
            ok = bool(words >> name) && read_numbers(words, v, 2);
            const PGMIO_SENSITIVITY_BLOCK_DEFINITION* def = ok ? s.get_block_definition(name) : nullptr;
            ok = ok && def != nullptr;
            if (ok)
                s.m_blocks.emplace_back(name, uint32_t(v[0]), uint32_t(v[1]), uint32_t(v[0]) + def->m_size_row - 1,
                                        uint32_t(v[1]) + def->m_size_col - 1);
        } else {
            ok = false;
        }
        if (!ok) {
            error = path + ":" + std::to_string(number) + ": bad statement \"" + line + "\"";
            return false;
        }
    }
    if (s.m_rows == 0 || text.family == 0) {
        error = path + ": \"cram\" and \"family\" are required";
        return false;
    }
    return true;
}

int run(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: seuarchive <scheme.txt> <records.txt> <device database folder>\n");
        return 2;
    }
    SCHEME_TEXT text;
    auto* scheme = new PGMIO_SENSITIVITY_SCHEME();
    PGMIO_SENSITIVITY_DEFINITION_PCF definition(scheme);
    text.scheme = scheme;
    std::string error;
    if (!parse_scheme(argv[1], text, error)) {
        std::fprintf(stderr, "seuarchive: %s\n", error.c_str());
        return 1;
    }
    std::vector<PCFGEN_RECORD> records;
    if (!PCFGEN_TEXT::parse_file(argv[2], records, error)) {
        std::fprintf(stderr, "seuarchive: %s\n", error.c_str());
        return 1;
    }
    std::vector<PGMIO_PCF_FILE_INFO*> infos;
    for (PCFGEN_RECORD& record : records) infos.push_back(record.info);
    const std::string name = std::filesystem::path(argv[1]).stem().string();
    std::printf("Sensitivity definition of %s\n", name.c_str());
    definition.create_sensitivity_definition(infos, text.family);
    for (PCFGEN_RECORD& record : records) delete record.info;
    std::string reason;
    if (!definition.validate(reason)) {
        std::fprintf(stderr, "seuarchive: the definition of %s is not usable: %s\n", name.c_str(), reason.c_str());
        return 1;
    }
    const std::filesystem::path folder = std::filesystem::path(argv[3]) / "programmer";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    try {
        PDB_ARCHIVE archive;
        archive.create((folder / name).string());
        PGMIO_SENSITIVITY_DEFINITION_PCF* root = &definition;
        pdb_write_ptr(archive, ".seu", PDB_DDB_SEG_BASE::extension(), "class PGMIO_SENSITIVITY_DEFINITION_PCF", "ptr",
                      root, 0, 7, 0, "PGMIO");
        archive.close();
    } catch (const PDB_EXCEPTION& e) {
        std::fprintf(stderr, "seuarchive: %s\n", e.what());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    msg_set_stack_size(0);
    return msg_exe_main(argc, argv, run);
}
