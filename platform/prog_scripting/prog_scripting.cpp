// The in-process reference integrity manifest and the bitstream bridge (see
// prog_scripting.h).
#include "prog_scripting.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "core_fileio_input.h"
#include "core_general.h"
#include "core_threads.h"

namespace {

// SHA-384: the SHA-512 compression with its own initial values, cut to 48
// bytes.
constexpr std::array<uint64_t, 80> K = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc, 0x3956c25bf348b538,
    0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118, 0xd807aa98a3030242, 0x12835b0145706fbe,
    0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2, 0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235,
    0xc19bf174cf692694, 0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5, 0x983e5152ee66dfab,
    0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4, 0xc6e00bf33da88fc2, 0xd5a79147930aa725,
    0x06ca6351e003826f, 0x142929670a0e6e70, 0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed,
    0x53380d139d95b3df, 0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30, 0xd192e819d6ef5218,
    0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8, 0x19a4c116b8d2d0c8, 0x1e376c085141ab53,
    0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8, 0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373,
    0x682e6ff3d6b2b8a3, 0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b, 0xca273eceea26619c,
    0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178, 0x06f067aa72176fba, 0x0a637dc5a2c898a6,
    0x113f9804bef90dae, 0x1b710b35131c471b, 0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc,
    0x431d67c49c100d4c, 0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817};

// Needs n from 1 to 63, since a shift by 64 is undefined. The callers here pass constants from 1
// to 61.
uint64_t rotr(uint64_t x, int n)
{
    return (x >> n) | (x << (64 - n));
}

// Folds one 128-byte block into the eight-word state h, which carries the hash from block to
// block. The caller must hand blocks in message order and guarantee 128 readable bytes at block.
void compress(std::array<uint64_t, 8>& h, const uint8_t* block)
{
    uint64_t w[80];
    for (int i = 0; i < 16; ++i) {
        w[i] = 0;
        // Builds each word with its first byte highest, whatever the byte order of the host: bytes
        // 01 02 03 04 05 06 07 08 become 0x0102030405060708.
        for (int j = 0; j < 8; ++j) w[i] = (w[i] << 8) | block[i * 8 + j];
    }
    for (int i = 16; i < 80; ++i) {
        const uint64_t s0 = rotr(w[i - 15], 1) ^ rotr(w[i - 15], 8) ^ (w[i - 15] >> 7);
        const uint64_t s1 = rotr(w[i - 2], 19) ^ rotr(w[i - 2], 61) ^ (w[i - 2] >> 6);
        // The sums here and in the rounds rely on unsigned 64-bit wrap-around, which the algorithm
        // prescribes.
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    // The eighth working variable is called k because h already names the state array.
    uint64_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
    for (int i = 0; i < 80; ++i) {
        // (e & f) ^ (~e & g) takes the bit of f where e has a 1 and the bit of g where it has a 0.
        // The three-way term in t2 gives the majority bit of a, b and c.
        const uint64_t t1 = k + (rotr(e, 14) ^ rotr(e, 18) ^ rotr(e, 41)) + ((e & f) ^ (~e & g)) + K[i] + w[i];
        const uint64_t t2 = (rotr(a, 28) ^ rotr(a, 34) ^ rotr(a, 39)) + ((a & b) ^ (a & c) ^ (b & c));
        // The variables move down one place, last one first, so each value is read before it is
        // overwritten. Both t1 and t2 must be ready by now because they use the old values.
        k = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // Adding to the old state, not replacing it, chains this block to the ones before it.
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += k;
}

void set_error(std::string* error, const std::string& text)
{
    if (error != nullptr) *error = text;
}

}  // namespace

// Hashes the whole blocks straight from the input, then a padded copy of what is left over. With
// size 0 data is not read at all: the digest comes from one padding block.
std::string PGM_PYTHON_MGR::sha384_hex(const uint8_t* data, size_t size)
{
    std::array<uint64_t, 8> h = {0xcbbb9d5dc1059ed8, 0x629a292a367cd507, 0x9159015a3070dd17, 0x152fecd8f70e5939,
                                 0x67332667ffc00b31, 0x8eb44a8768581511, 0xdb0c2e0d64f98fa7, 0x47b5481dbefa4fa4};
    size_t done = 0;
    // Comparing size - done, and not done + 128, keeps the test free of overflow, as done never
    // exceeds size.
    for (; size - done >= 128; done += 128) compress(h, data + done);
    // Room for two blocks, zeroed so that the gap between the 0x80 marker and the length needs no
    // filling.
    uint8_t tail[256] = {};
    const size_t rest = size - done;
    for (size_t i = 0; i < rest; ++i) tail[i] = data[done + i];
    tail[rest] = 0x80;
    // The marker takes 1 byte and the length field 16. With 111 bytes left, 111 + 1 + 16 = 128
    // fits one block; with 112 the sum is 129 and a second block is needed.
    const size_t n_tail = rest < 112 ? 128 : 256;
    const uint64_t bits = static_cast<uint64_t>(size) * 8;
    // The bit count goes in with its lowest byte last: 1000 bytes are 8000 bits, 0x1F40, so the
    // tail ends in 1F 40. Only the low 8 bytes of the 16-byte field are written, which is enough
    // for sizes below 2^61 bytes.
    for (int j = 0; j < 8; ++j) tail[n_tail - 1 - j] = static_cast<uint8_t>(bits >> (8 * j));
    for (size_t off = 0; off < n_tail; off += 128) compress(h, tail + off);
    static const char digits[] = "0123456789abcdef";
    std::string text;
    // Only six of the eight state words go out: 6 * 8 = 48 bytes, or 96 digits, highest byte of
    // each word first.
    for (int i = 0; i < 6; ++i)
        for (int j = 7; j >= 0; --j) {
            const uint8_t byte = static_cast<uint8_t>(h[i] >> (8 * j));
            text += digits[byte >> 4];
            text += digits[byte & 15];
        }
    return text;
}

// Composes the whole text in memory before it touches the disk, so an input that cannot be read
// leaves an existing output file as it was.
bool PGM_PYTHON_MGR::generate_rim(const std::vector<std::string>& inputs, const std::string& family,
                                  uint32_t allow_device_state, const std::string& output, std::string* error)
{
    if (inputs.empty()) {
        set_error(error, "no input file");
        return false;
    }
    std::string text = "# reference integrity manifest\nformat: 1\nfamily: " + family +
                       "\nallow_device_state: " + std::to_string(allow_device_state) + "\n";
    for (const std::string& input : inputs) {
        std::ifstream in(input, std::ios::binary);
        if (!in) {
            set_error(error, "cannot read '" + input + "'");
            return false;
        }
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad()) {
            set_error(error, "cannot read '" + input + "'");
            return false;
        }
        // Only the part after the last slash is listed, so "/work/a.sof" appears as "a.sof".
        // Inputs of the same name from different folders each keep their own line.
        const size_t slash = input.find_last_of('/');
        text += "input: " + sha384_hex(bytes.data(), bytes.size()) + " " +
                (slash == std::string::npos ? input : input.substr(slash + 1)) + "\n";
    }
    // Being in the same folder as the output keeps the rename within one file system. The process
    // id keeps two processes writing the same output from sharing a temporary file.
    const std::string temporary = output + ".tmp" + std::to_string(::getpid());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        // Closing before the test forces out buffered bytes, so a full disk shows up here and not
        // after the rename.
        out.close();
        if (!out) {
            std::remove(temporary.c_str());
            set_error(error, "cannot write '" + output + "'");
            return false;
        }
    }
    // The rename replaces an existing output in one step, so a reader sees the old manifest or the
    // new one, not half of one.
    if (std::rename(temporary.c_str(), output.c_str()) != 0) {
        std::remove(temporary.c_str());
        set_error(error, "cannot write '" + output + "'");
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// The bitstream bridge
// ---------------------------------------------------------------------------
namespace {

// A folder only the owner can enter, removed with its files.
class SCRIPT_FOLDER {
public:
    SCRIPT_FOLDER()
    {
        std::string pattern = gen_get_temp_path() + "/pgm_script_XXXXXX";
        // mkdtemp writes the chosen name over the X characters, so it needs a writable,
        // null-terminated copy.
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        // On failure m_path stays empty. That is the only sign of it, so users of the class must
        // test path() first.
        if (mkdtemp(buffer.data()) != nullptr) m_path = buffer.data();
        fio_track_temp_folder(m_path);  // removed by a stop signal too
    }
    ~SCRIPT_FOLDER()
    {
        // The folder is ours alone: whatever the script left in it goes too.
        std::error_code ec;
        if (m_path.empty()) return;
        // The error_code form reports a failed removal through ec, where the other form would
        // throw out of a destructor.
        std::filesystem::remove_all(m_path, ec);
        fio_forget_temp_folder(m_path);
    }
    // A copy would name the same folder, and the first of the two to be destroyed would remove it
    // under the other.
    SCRIPT_FOLDER(const SCRIPT_FOLDER&) = delete;
    SCRIPT_FOLDER& operator=(const SCRIPT_FOLDER&) = delete;
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

}  // namespace

uint8_t* PGM_PYTHON_MGR::modify_bitstream(const uint8_t* data, uint64_t size, uint64_t& out_size,
                                          const std::string& script, const std::string& function,
                                          const std::vector<std::string>& args, std::vector<std::string>* output)
{
    // Set first so that each early return below leaves a size of 0 beside the null pointer.
    out_size = 0;
    auto tell = [output](const std::string& line) {
        if (output != nullptr) output->push_back(line);
    };
    // A relative path would depend on the working folder.
    if (script.empty() || (script.find('/') != std::string::npos && script[0] != '/')) {
        tell("script path is not absolute: " + script);
        return nullptr;
    }
    // Lives until the function returns, so its destructor clears input, output and log on every
    // path out. Whatever the caller needs must be in memory by then.
    SCRIPT_FOLDER folder;
    if (folder.path().empty()) {
        tell("cannot make a temporary folder");
        return nullptr;
    }
    const std::string input = folder.path() + "/input.rbf";
    const std::string result = folder.path() + "/output.rbf";
    const std::string log = folder.path() + "/output.txt";
    {
        std::ofstream in(input, std::ios::binary | std::ios::trunc);
        in.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        // The flush brings a write error to light before the script can start on a truncated
        // input.
        if (!in.flush()) {
            tell("cannot write " + input);
            return nullptr;
        }
    }
    // For script "s", function "f" and args {"x"} the vector is s, f, x, input path, output path.
    // Each entry stays one argument, even with blanks in it.
    std::vector<std::string> argv = {script, function};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(input);
    argv.push_back(result);
    std::string error;
    const int status = thr_run_program(argv, &error, log);
    {
        // The log is read before the status is looked at, so the lines of a failed script reach
        // the caller too, ahead of any start error.
        std::ifstream lines(log);
        for (std::string line; std::getline(lines, line);) tell(line);
    }
    if (status != 0) {
        if (!error.empty()) tell(error);
        return nullptr;
    }
    std::ifstream out(result, std::ios::binary);
    // An exit code of 0 is not enough: without an output file the run counts as failed.
    if (!out) return nullptr;
    std::vector<char> bytes((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>());
    // An empty output file is still a success: the caller gets a non-null buffer to delete and an
    // out_size of 0.
    auto* buffer = new uint8_t[bytes.empty() ? 1 : bytes.size()];
    std::copy(bytes.begin(), bytes.end(), buffer);
    out_size = bytes.size();
    return buffer;
}
