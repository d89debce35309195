// breg: records its arguments in $BRENMOR_BREG_LOG (appended, one per line).
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    const char* log = std::getenv("BRENMOR_BREG_LOG");
    if (log == nullptr || *log == '\0') return 0;
    std::FILE* f = std::fopen(log, "a");
    if (f == nullptr) return 1;
    for (int i = 1; i < argc; ++i) std::fprintf(f, "%s\n", argv[i]);
    return std::fclose(f) == 0 ? 0 : 1;
}
