// The in-process reference integrity manifest: digests against an
// independent SHA-384 (python3 hashlib), the manifest text, failures.
#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "pgm_test_support.h"
#include "prog_scripting.h"

namespace {

// The SHA-384 of each file by python3's hashlib, one interpreter for all
// (starting one per file is most of this program's run time).
std::vector<std::string> python_sha384(const std::vector<std::string>& files)
{
    // The line break after the import is needed because Python does not allow a for statement
    // after a semicolon. Inside the shell's single quotes it reaches Python unchanged.
    std::string command = "python3 -c 'import hashlib,sys\nfor f in sys.argv[1:]: "
                          "print(hashlib.sha384(open(f,\"rb\").read()).hexdigest())'";
    // The single quotes keep blanks in a path together but would end at a quote character, so the
    // paths must hold none.
    for (const std::string& file : files) command += " '" + file + "'";
    std::vector<std::string> digests;
    FILE* pipe = ::popen(command.c_str(), "r");
    // A missing python3 does not show here, because the shell itself still starts. It shows as too
    // few digests, which is why callers check the count first.
    if (pipe == nullptr) return digests;
    char line[256] = {};
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string text = line;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        digests.push_back(text);
    }
    ::pclose(pipe);
    return digests;
}

std::string read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The sizes sit on both sides of each change in the padding: 111 bytes still fit one block with
// marker and length, 112 do not, and 127 to 129 and 255 to 256 cross block ends. 1000 is seven
// blocks and 104 bytes over.
TEST(ProgScripting, Sha384AgreesWithHashlibAcrossBlockEdges)
{
    PGM_TEST::TempDir dir;
    const std::vector<size_t> sizes = {0, 1, 111, 112, 127, 128, 129, 255, 256, 1000};
    std::vector<std::string> files, ours;
    for (size_t n : sizes) {
        std::string bytes(n, '\0');
        // The conversion to char keeps the low 8 bits, so i = 37 gives 262 and is stored as 6. The
        // varied bytes would expose a wrong byte order or a skipped block.
        for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(i * 7 + 3);
        std::string name = "d";
        name += std::to_string(n);
        files.push_back(dir.write(name, bytes));
        ours.push_back(PGM_PYTHON_MGR::sha384_hex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    }
    const std::vector<std::string> theirs = python_sha384(files);
    // Must stop the test on a mismatch, as the loop below indexes theirs by the positions in
    // sizes.
    ASSERT_EQ(theirs.size(), sizes.size());
    for (size_t i = 0; i < sizes.size(); ++i) EXPECT_EQ(theirs[i], ours[i]) << sizes[i];
}

TEST(ProgScripting, ManifestListsInputsInOrder)
{
    PGM_TEST::TempDir dir;
    const std::string a = dir.write("a.sof", "first"), b = dir.write("b.sof", "second");
    const std::string out = dir.path() + "/m.rim";
    std::string error;
    // b goes before a so that a manifest sorted by name would fail the comparison.
    ASSERT_TRUE(PGM_PYTHON_MGR::generate_rim({b, a}, "DUNMOR", 3, out, &error)) << error;
    const std::vector<std::string> digests = python_sha384({b, a});
    ASSERT_EQ(digests.size(), 2u);
    EXPECT_EQ("# reference integrity manifest\nformat: 1\nfamily: DUNMOR\nallow_device_state: 3\ninput: " +
                  digests[0] + " b.sof\ninput: " + digests[1] + " a.sof\n",
              read(out));
}

// Covers three ways to fail: no input, an unreadable input, and a readable input whose output
// folder does not exist.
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
    // The first two calls named this path, so it must still be absent. The third wrote towards
    // another one.
    std::ifstream probe(out);
    EXPECT_FALSE(probe.good());
}

// Certificate signing: the key chain verifies under both tool names and
// no other; keys that do not fit or need a pass phrase are refused (no
// prompt on the terminal).
TEST(ProgScripting, CertificateSigningAndKeyChain)
{
    PGM_TEST::TempDir dir;
    if (!PGM_TEST::make_signing_keys(dir, "root") || !PGM_TEST::make_signing_keys(dir, "other"))
        GTEST_SKIP() << "the openssl program is needed";
    // The smallest useful case: a 16-byte header, whose second word repeats the size 32, and 16
    // zero bytes. The words are written lowest byte first, as the signing code reads them.
    std::vector<uint8_t> cert(32, 0);
    const uint32_t header[4] = {0x25D04E7F, 32, 0, 8};
    for (int w = 0; w < 4; ++w)
        for (int b = 0; b < 4; ++b) cert[w * 4 + b] = uint8_t(header[w] >> (8 * b));
    uint32_t n = 0;
    std::string error;
    // The result comes from new[], hence the array form of unique_ptr, which releases it with
    // delete[].
    std::unique_ptr<uint8_t[]> good(
        PGM_PYTHON_MGR::sign_compact_ccert(n, cert.data(), 32, dir.file("root.bky"), dir.file("root.pem"), &error));
    ASSERT_NE(good, nullptr) << error;
    EXPECT_EQ(n % 8, 0u);
    // The unsigned certificate must come back as the unchanged start of the signed one, its size
    // word still 32.
    EXPECT_TRUE(std::equal(cert.begin(), cert.end(), good.get()));
    for (const char* tool : {"dunmor_sign.py", "korvath10_sign.py"})
        EXPECT_TRUE(PGM_PYTHON_MGR::verify_compact_cert_keychain(tool, good.get(), n, &error)) << tool << error;
    EXPECT_FALSE(PGM_PYTHON_MGR::verify_compact_cert_keychain("other.py", good.get(), n));
    // Signing an already signed certificate, a foreign key, an encrypted key.
    uint32_t m = 0;
    // Refused because the size word says 32 while n also counts the key chain.
    EXPECT_EQ(PGM_PYTHON_MGR::sign_compact_ccert(m, good.get(), n, dir.file("root.bky"), dir.file("root.pem")),
              nullptr);
    // The key is valid in itself, but the digest of its public half is not the hash that root.bky
    // holds.
    EXPECT_EQ(
        PGM_PYTHON_MGR::sign_compact_ccert(m, cert.data(), 32, dir.file("root.bky"), dir.file("other.pem"), &error),
        nullptr);
    EXPECT_EQ(error, "The signing key does not belong to the root key file.");
    const std::string locked = dir.file("locked.pem");
    // Makes an encrypted copy of the root key that was accepted above, so the pass phrase is the
    // one thing that can cause the refusal.
    ASSERT_EQ(std::system(("openssl pkey -in '" + dir.file("root.pem") + "' -aes256 -passout pass:secret -out '" +
                           locked + "' 2>/dev/null < /dev/null")
                              .c_str()),
              0);
    EXPECT_EQ(PGM_PYTHON_MGR::sign_compact_ccert(m, cert.data(), 32, dir.file("root.bky"), locked, &error), nullptr);
    EXPECT_EQ(error, "The signing key file holds no readable private key.");
    // Each refused call sets the size to 0, so no stale length is left beside the null pointer.
    EXPECT_EQ(m, 0u);
}

}  // namespace
