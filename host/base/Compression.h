// Compressed tables: gzip (zlib) and zstd (libzstd), streamed both ways with
// buffers of a fixed size. A stream that does not decode, or ends before its
// end, is an error of the source (damaged(), "damaged compressed data: ...").
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "host/base/ByteStream.h"

enum class Compression { None, Gzip, Zstd };

// What the first bytes of a stream are (4 are enough; fewer at its end): the
// one table of magic bytes that every reader of tables goes by.
Compression compressionOfBytes(const unsigned char* head, size_t size);
// "gzip", "zstd"; "" for None.
const char* compressionName(Compression kind);
// What an output's name asks for: "*.gz" gzip, "*.zst" zstd.
Compression compressionOfName(const std::string& path);

// The decompressed bytes of stored, which starts with the stream's magic.
// Several gzip members or zstd frames one after the other make one stream.
std::unique_ptr<ByteSource> decompressingSource(Compression kind, std::unique_ptr<ByteSource> stored);

// Compresses what it is given into stored (which stays the caller's) at a
// fast level; finish() ends the stream and finishes stored.
std::unique_ptr<ByteSink> compressingSink(Compression kind, ByteSink* stored);
