// staplc: compiles a STAPL file into a byte-code file and prints the report.
//   staplc [-c] <input.jam> [<output.jbc>]
// -c stores Boolean arrays compressed. Without an output name the result is
// checked and not written. Exit status: 0 compiled (a CRC warning may be
// printed), 1 failed, 2 usage.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "prog_bytecode.h"

int main(int argc, char** argv)
{
    bool compress = false;
    std::vector<const char*> files;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-c") == 0)
            compress = true;
        else
            files.push_back(argv[i]);
    }
    if (files.empty() || files.size() > 2) {
        std::fprintf(stderr, "usage: %s [-c] <input.jam> [<output.jbc>]\n", argv[0]);
        return 2;
    }
    std::string report;
    int rc;
    std::size_t bytes = 0;
    if (files.size() == 2) {
        rc = jbc2_compile(files[0], files[1], 0, compress ? 1 : 0, 0, &report);
    } else {
        std::ifstream in(files[0], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "%s: cannot open the file\n", files[0]);
            return 1;
        }
        std::ostringstream text;
        text << in.rdbuf();
        std::vector<std::uint8_t> image;
        rc = jbc2_compile_text(text.str(), files[0], compress, &image, &report);
        bytes = image.size();
    }
    if (!report.empty()) std::printf("%s\n", report.c_str());
    if (rc != 0) return 1;
    if (files.size() == 2)
        std::printf("%s: compiled into %s\n", files[0], files[1]);
    else
        std::printf("%s: compiled, %zu bytes of byte code\n", files[0], bytes);
    return 0;
}
