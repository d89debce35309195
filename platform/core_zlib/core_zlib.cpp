// Whole-buffer compression and decompression over zlib.
#include "core_zlib.h"

#include <zlib.h>

#include <climits>

namespace {

// Z_NEED_DICT counts as bad data because no caller here can supply a preset dictionary. Codes not
// listed, such as Z_STREAM_ERROR, become ZLIB_ARG_ERROR.
int map_error(int z)
{
    switch (z) {
        case Z_OK:
        case Z_STREAM_END:
            return ZLIB_OK;
        case Z_BUF_ERROR:
            return ZLIB_BUF_ERROR;
        case Z_MEM_ERROR:
            return ZLIB_MEM_ERROR;
        case Z_DATA_ERROR:
        case Z_NEED_DICT:
            return ZLIB_DATA_ERROR;
        default:
            return ZLIB_ARG_ERROR;
    }
}

// Hands zlib the next window of input and output: zlib counts in 32-bit
// lengths, the callers' buffers may be larger.
void refill(z_stream& zs, unsigned long& in_left, unsigned long& out_left)
{
    // in_left and out_left count the bytes not yet handed to zlib. The pointers need no change,
    // since zlib advances them itself and the windows follow each other in one buffer. With
    // 5,000,000,000 bytes left, the first window takes 4,294,967,295 and the next one the
    // remaining 705,032,705.
    if (zs.avail_in == 0) {
        zs.avail_in = in_left > UINT_MAX ? UINT_MAX : static_cast<uInt>(in_left);
        in_left -= zs.avail_in;
    }
    if (zs.avail_out == 0) {
        zs.avail_out = out_left > UINT_MAX ? UINT_MAX : static_cast<uInt>(out_left);
        out_left -= zs.avail_out;
    }
}

// Runs deflate/inflate over buffers that may exceed zlib's 32-bit counts.
int compress_impl(unsigned char* dest, unsigned long* dest_len, const unsigned char* src, unsigned long src_len,
                  int level)
{
    // A null pointer is accepted only together with a length of zero. Level -1 is zlib's default.
    if (!dest_len || (!dest && *dest_len > 0) || (!src && src_len > 0) || level < -1 || level > 9)
        return ZLIB_ARG_ERROR;
    z_stream zs{};
    if (deflateInit(&zs, level) != Z_OK) return ZLIB_MEM_ERROR;
    unsigned long in_left = src_len;
    unsigned long out_left = *dest_len;
    zs.next_in = const_cast<unsigned char*>(src);
    zs.next_out = dest;
    int z = Z_OK;
    do {
        refill(zs, in_left, out_left);
        // Once in_left is zero the last window is already in zlib's hands, so Z_FINISH asks for
        // the end of the stream. Asking earlier would end it before the remaining windows were
        // read.
        z = deflate(&zs, in_left == 0 ? Z_FINISH : Z_NO_FLUSH);
    } while (z == Z_OK && (zs.avail_out > 0 || out_left > 0));
    *dest_len = zs.total_out;
    deflateEnd(&zs);
    if (z == Z_STREAM_END) return ZLIB_OK;
    // Z_OK at this point means that the loop stopped because the output was full before the stream
    // ended.
    return z == Z_OK ? ZLIB_BUF_ERROR : map_error(z);
}

int uncompress_impl(unsigned char* dest, unsigned long* dest_len, const unsigned char* src, unsigned long src_len)
{
    if (!dest_len || (!dest && *dest_len > 0) || (!src && src_len > 0)) return ZLIB_ARG_ERROR;
    z_stream zs{};
    // 15 is the largest window size, which takes any stream, and adding 32 makes zlib detect the
    // header kind.
    if (inflateInit2(&zs, 15 + 32) != Z_OK)  // zlib or gzip header
        return ZLIB_MEM_ERROR;
    unsigned long in_left = src_len;
    unsigned long out_left = *dest_len;
    zs.next_in = const_cast<unsigned char*>(src);
    zs.next_out = dest;
    int z = Z_OK;
    for (;;) {
        refill(zs, in_left, out_left);
        z = inflate(&zs, Z_NO_FLUSH);
        if (z == Z_STREAM_END) break;
        if (z == Z_BUF_ERROR) {
            // No progress possible: input used up (truncated data) or no room.
            z = (zs.avail_in == 0 && in_left == 0) ? Z_DATA_ERROR : Z_BUF_ERROR;
            break;
        }
        // Damaged data or a stream that asks for a dictionary leaves here and is translated by
        // map_error.
        if (z != Z_OK) break;
        if (zs.avail_out == 0 && out_left == 0) {
            // Output full: fine only when the stream ends exactly here.
            unsigned char probe;
            zs.next_out = &probe;
            zs.avail_out = 1;
            // The last data byte may have filled dest before the stream's trailer was read. With a
            // stream of 5000 bytes and room for 5000, this call reaches the end and leaves the
            // probe byte unused, which is success. With room for 4999 the probe byte is taken, so
            // dest was too small.
            int z2 = inflate(&zs, Z_NO_FLUSH);
            z = (z2 == Z_STREAM_END && zs.avail_out == 1) ? Z_STREAM_END : Z_BUF_ERROR;
            break;
        }
    }
    *dest_len = zs.total_out;
    inflateEnd(&zs);
    return map_error(z);
}

}  // namespace

int zlib_compress(void* dest, unsigned long* dest_len, const void* src, unsigned long src_len, int level)
{
    return compress_impl(static_cast<unsigned char*>(dest), dest_len, static_cast<const unsigned char*>(src), src_len,
                         level);
}

int zlib_compress(void* dest, unsigned int* dest_len, const void* src, unsigned int src_len, int level)
{
    // Checked here because *dest_len is read before compress_impl gets to test the pointer.
    if (!dest_len) return ZLIB_ARG_ERROR;
    // The length goes through a local of the wider type. On success it is at most the capacity
    // passed in, so narrowing it back loses nothing.
    unsigned long len = *dest_len;
    int rc = zlib_compress(dest, &len, src, static_cast<unsigned long>(src_len), level);
    *dest_len = static_cast<unsigned int>(len);
    return rc;
}

int zlib_uncompress(void* dest, unsigned long* dest_len, const void* src, unsigned long src_len)
{
    return uncompress_impl(static_cast<unsigned char*>(dest), dest_len, static_cast<const unsigned char*>(src),
                           src_len);
}

int zlib_uncompress(void* dest, unsigned int* dest_len, const void* src, unsigned int src_len)
{
    if (!dest_len) return ZLIB_ARG_ERROR;
    unsigned long len = *dest_len;
    int rc = zlib_uncompress(dest, &len, src, static_cast<unsigned long>(src_len));
    *dest_len = static_cast<unsigned int>(len);
    return rc;
}

// For 1,000,000 bytes this is 1,000,000 + 244 + 61 + 0 + 13 + 5 = 1,000,323. For an empty input it
// is 18, so the buffer made from it is never empty.
unsigned long zlib_compress_bound(unsigned long src_len)
{
    // compressBound plus room for the block headers of inputs over 4 GiB.
    return src_len + (src_len >> 12) + (src_len >> 14) + (src_len >> 25) + 13 + 5 * (src_len / UINT_MAX + 1);
}

int zlib_compress_vector(const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out, int level)
{
    // Sized for the worst case first and cut to the real length afterwards. On failure out is left
    // empty.
    out.resize(zlib_compress_bound(in.size()));
    unsigned long len = out.size();
    int rc = zlib_compress(out.data(), &len, in.data(), in.size(), level);
    out.resize(rc == ZLIB_OK ? len : 0);
    return rc;
}

int zlib_uncompress_vector(const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out, std::size_t max_out)
{
    out.clear();
    // No bytes at all cannot be a stream: even an empty text compresses to a header and a
    // checksum.
    if (in.empty()) return ZLIB_DATA_ERROR;
    z_stream zs{};
    if (inflateInit2(&zs, 15 + 32) != Z_OK) return ZLIB_MEM_ERROR;
    std::size_t in_pos = 0;
    int z = Z_OK;
    // The size of the output is not known in advance, so it is inflated piece by piece and
    // appended.
    unsigned char chunk[65536];
    while (z == Z_OK) {
        if (zs.avail_in == 0) {
            std::size_t n = in.size() - in_pos;
            if (n > UINT_MAX) n = UINT_MAX;
            zs.next_in = const_cast<unsigned char*>(in.data() + in_pos);
            zs.avail_in = static_cast<uInt>(n);
            in_pos += n;
        }
        zs.next_out = chunk;
        zs.avail_out = sizeof chunk;
        z = inflate(&zs, Z_NO_FLUSH);
        std::size_t produced = sizeof chunk - zs.avail_out;
        // Tested before the append, so out does not grow past max_out, not even for a moment.
        // Exactly max_out bytes are still accepted.
        if (out.size() + produced > max_out) {
            z = Z_BUF_ERROR;
            break;
        }
        out.insert(out.end(), chunk, chunk + produced);
        // No progress, nothing left in zlib's window and nothing left in the vector: the stream
        // wanted more than there is.
        if (z == Z_BUF_ERROR && zs.avail_in == 0 && in_pos == in.size()) {
            z = Z_DATA_ERROR;  // truncated input
            break;
        }
        if (z == Z_BUF_ERROR) z = Z_OK;
    }
    inflateEnd(&zs);
    // The caller gets the whole output or none; pieces already appended are dropped on failure.
    if (z != Z_STREAM_END) out.clear();
    return map_error(z);
}
