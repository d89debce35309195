// pcfgen: turns the text form of a device's programming records into a
// programming-record file.
//
//   pcfgen <records.txt> <output.pcf>
#include <cstdio>
#include <string>
#include <vector>

#include "pcfgen_text.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: pcfgen <records.txt> <output.pcf>\n");
        return 2;
    }
    std::vector<PCFGEN_RECORD> records;
    std::string error;
    bool ok = PCFGEN_TEXT::parse_file(argv[1], records, error) && PCFGEN_WRITER::write_file(records, argv[2], error);
    PCFGEN_TEXT::release(records);
    if (!ok) {
        std::fprintf(stderr, "pcfgen: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
