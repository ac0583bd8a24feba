// Cuts the text after the header into chunks at record ends (RecordScanner),
// reading as it goes; serial, in the order of the text.
#pragma once

#include <QString>
#include <memory>
#include <string>
#include <vector>

#include "host/base/ByteStream.h"
#include "host/csv/CsvRecordParser.h"
#include "host/csv/RecordScanner.h"
#include "host/engine/Chunk.h"

class ChunkSource {
public:
    // bytes: read already, before the rest of source; they start on line
    // `line` at a record's start.
    ChunkSource(const std::string& bytes, ByteSource& source, qint64 line, const QString& displayName, char delimiter);
    ChunkSource(const ChunkSource&) = delete;
    ChunkSource& operator=(const ChunkSource&) = delete;

    // Fills chunk with the next records, at least `target` bytes of them
    // (target 0: one record) unless the text ends first. False when there
    // is nothing left.
    bool next(Chunk& chunk, size_t target);
    bool done() const { return m_done; }

private:
    bool start(Chunk& chunk);
    bool cut(ByteBuffer& buf, size_t target, size_t* scanned);
    bool cutShort(const ByteBuffer& buf, size_t target, size_t scanned, size_t* probed);
    bool readMore(Chunk& chunk, size_t target);

    ByteSource& m_source;
    QString m_display;
    char m_delimiter;
    std::vector<char> m_carry; // read past the last cut
    RecordScanner m_scanner;
    qint64 m_startLine;
    uint64_t m_linesAtCut = 0;
    bool m_eof = false;
    bool m_done = false;
    // A record longer than any chunk should be may also be a stray quote,
    // after which the scanner finds no record end; the bytes so far are
    // parsed once on the side to tell.
    std::unique_ptr<CsvSyntaxCheck> m_probe;
};
