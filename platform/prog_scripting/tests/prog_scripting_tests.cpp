// The in-process reference integrity manifest: digests against an
// independent SHA-384 (python3 hashlib), the manifest text, failures.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "pgm_test_support.h"
#include "prog_scripting.h"

namespace {

std::string python_sha384(const std::string& file)
{
    const std::string command =
        "python3 -c 'import hashlib,sys; print(hashlib.sha384(open(sys.argv[1],\"rb\")"
        ".read()).hexdigest())' '" +
        file + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return "";
    char line[256] = {};
    const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
    ::pclose(pipe);
    std::string text = got ? line : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

std::string read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(ProgScripting, Sha384AgreesWithHashlibAcrossBlockEdges)
{
    PGM_TEST::TempDir dir;
    for (size_t n : {0, 1, 111, 112, 127, 128, 129, 255, 256, 1000}) {
        std::string bytes(n, '\0');
        for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(i * 7 + 3);
        const std::string file = dir.write("d" + std::to_string(n), bytes);
        EXPECT_EQ(python_sha384(file),
                  PGM_PYTHON_MGR::sha384_hex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()))
            << n;
    }
}

TEST(ProgScripting, ManifestListsInputsInOrder)
{
    PGM_TEST::TempDir dir;
    const std::string a = dir.write("a.sof", "first"), b = dir.write("b.sof", "second");
    const std::string out = dir.path() + "/m.rim";
    std::string error;
    ASSERT_TRUE(PGM_PYTHON_MGR::generate_rim({b, a}, "DUNMOR", 3, out, &error)) << error;
    EXPECT_EQ("# reference integrity manifest\nformat: 1\nfamily: DUNMOR\nallow_device_state: 3\ninput: " +
                  python_sha384(b) + " b.sof\ninput: " + python_sha384(a) + " a.sof\n",
              read(out));
}

TEST(ProgScripting, FailuresWriteNothing)
{
    PGM_TEST::TempDir dir;
    const std::string out = dir.path() + "/m.rim";
    std::string error;
    EXPECT_FALSE(PGM_PYTHON_MGR::generate_rim({}, "", 0, out, &error));
    EXPECT_EQ("no input file", error);
    EXPECT_FALSE(PGM_PYTHON_MGR::generate_rim({dir.path() + "/missing.sof"}, "", 0, out, &error));
    EXPECT_NE(std::string::npos, error.find("missing.sof"));
    EXPECT_FALSE(PGM_PYTHON_MGR::generate_rim({dir.write("a.sof", "x")}, "", 0, dir.path() + "/no/dir/m.rim", &error));
    std::ifstream probe(out);
    EXPECT_FALSE(probe.good());
}

}  // namespace
