// Compressed tables for the tests, made by zlib and libzstd themselves.
#pragma once

#include <QByteArray>
#include <gtest/gtest.h>
#include <zlib.h>
#include <zstd.h>

inline QByteArray gzip(const QByteArray& bytes) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
    QByteArray out(static_cast<int>(deflateBound(&z, static_cast<uLong>(bytes.size()))), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.constData()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(static_cast<int>(z.total_out));
    deflateEnd(&z);
    return out;
}

// With the checksum the zstd tool writes, so that any damage shows.
inline QByteArray zstd(const QByteArray& bytes) {
    ZSTD_CCtx* context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
    QByteArray out(static_cast<int>(ZSTD_compressBound(static_cast<size_t>(bytes.size()))), '\0');
    const size_t n = ZSTD_compress2(context, out.data(), static_cast<size_t>(out.size()), bytes.constData(),
                                    static_cast<size_t>(bytes.size()));
    ZSTD_freeCCtx(context);
    EXPECT_FALSE(ZSTD_isError(n));
    out.resize(static_cast<int>(n));
    return out;
}

// What zlib decodes of a gzip stream until it ends or fails (*rc: inflate's
// last result, *left: the stored bytes it did not take).
inline QByteArray gunzipUntilFault(const QByteArray& bytes, int* rc = nullptr, size_t* left = nullptr) {
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
    QByteArray out;
    char buffer[65536];
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.constData()));
    z.avail_in = static_cast<uInt>(bytes.size());
    int result = Z_OK;
    while (result == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        result = inflate(&z, Z_NO_FLUSH);
        out.append(buffer, static_cast<int>(sizeof buffer - z.avail_out));
    }
    if (rc) *rc = result;
    if (left) *left = z.avail_in;
    inflateEnd(&z);
    return out;
}
