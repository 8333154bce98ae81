/*
 * Inflates in a single zlib call, so the output has to fit the capacity given in *outLength, which
 * is overwritten only when the stream ends properly.
 */
#include "CardModule/AutoUncompress.h"

#include <zlib.h>

#include <climits>

int auto_uncompress(unsigned char* out, size_t* outLength, const unsigned char* in, size_t inLength)
{
    // The stream counts bytes in uInt, so a larger size would be cut by the casts below.
    if (inLength > UINT_MAX || *outLength > UINT_MAX)
    {
        return Z_BUF_ERROR;
    }
    z_stream stream{};
    // 15 window bits, plus 32: zlib tells a zlib from a gzip header itself.
    int rc = inflateInit2(&stream, 47);
    if (rc != Z_OK)
    {
        return rc;
    }
    stream.next_in = const_cast<unsigned char*>(in);
    stream.avail_in = static_cast<uInt>(inLength);
    stream.next_out = out;
    stream.avail_out = static_cast<uInt>(*outLength);
    rc = inflate(&stream, Z_FINISH);
    if (rc == Z_STREAM_END)
    {
        *outLength = stream.total_out;
        return inflateEnd(&stream);
    }
    // Z_BUF_ERROR with all input used is reported as Z_DATA_ERROR, as for a truncated stream; with
    // input left over it stays Z_BUF_ERROR.
    const bool cutShort = rc == Z_BUF_ERROR && stream.avail_in == 0;
    inflateEnd(&stream);
    if (rc == Z_NEED_DICT || cutShort)
    {
        return Z_DATA_ERROR;
    }
    return rc;
}
