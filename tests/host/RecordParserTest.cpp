// The record parser splits records without a quote itself and leaves the
// rest to libcsv: on any text, in any pieces, it must give what libcsv alone
// gives (the same cells, the same failure at the same line). Either way a
// record longer than the limit fails at the line it starts on.
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

#include "host/csv/CsvRecordParser.h"
#include "host/platform/Cells.h"
#include "host/platform/RowBuffer.h"

namespace {

struct Parsed {
    QStringList names;
    std::vector<QString> cells; // every cell of every row, in order
    QString error;
    qint64 line = 0;
};

Parsed parse(const std::string& text, char delimiter, bool splitQuoteFree, size_t piece) {
    CsvRecordParser parser(QStringLiteral("t.csv"));
    parser.setDelimiter(delimiter);
    parser.setSplitQuoteFree(splitQuoteFree);
    parser.expectHeader({});
    RowBuffer buffer(0);
    std::vector<const unsigned char*> fields;
    parser.setOutput(&buffer, &fields);
    Parsed p;
    for (size_t at = 0; at < text.size(); at += piece)
        if (!parser.parse(text.data() + at, std::min(piece, text.size() - at))) break;
    if (!parser.failed()) parser.finish();
    p.names = parser.names();
    for (const unsigned char* cell : fields) p.cells.push_back(cellKind(cell) == CellKind::Missing ? QStringLiteral("<missing>") : cellText(cell));
    p.error = parser.error();
    p.line = parser.line();
    return p;
}

TEST(RecordParser, SplittingQuoteFreeRecordsGivesWhatLibcsvGives) {
    std::mt19937 rng(3);
    // Plain bytes, delimiters, line ends, quotes, blanks, a two-byte UTF-8
    // character and a byte that is not UTF-8.
    const std::vector<std::string> alphabet = {"a", "b", ",", ";", "\n", "\r", "\r\n", "\"", "\"\"", " ", "\xC3\xA9", "\xFF"};
    for (int round = 0; round < 3000; ++round) {
        std::string text = round % 3 ? "x,y\n" : "";
        const size_t tokens = rng() % (round % 4 ? 40 : 300);
        for (size_t i = 0; i < tokens; ++i) {
            // Mostly plain records, quotes now and then.
            const size_t k = rng() % alphabet.size();
            if ((k == 7 || k == 8) && rng() % 3) continue;
            text += alphabet[k];
        }
        const char delimiter = round % 2 ? ',' : ';';
        const Parsed reference = parse(text, delimiter, false, text.size() + 1);
        for (size_t piece : {text.size() + 1, size_t(1), size_t(3), size_t(37)}) {
            const Parsed split = parse(text, delimiter, true, piece);
            ASSERT_EQ(split.names, reference.names) << text;
            ASSERT_EQ(split.cells, reference.cells) << text;
            ASSERT_EQ(split.error, reference.error) << text;
            ASSERT_EQ(split.line, reference.line) << text;
        }
    }
}

// Records of exactly the limit (line end apart) are read, one byte more is
// refused, however the bytes come and whoever splits the record.
TEST(RecordParser, ARecordLongerThanTheLimitFailsWhereItStarts) {
    const std::string head = "a,b\n1,2\n";
    struct Case {
        std::string record; // of kMaxRecordBytes bytes
        bool quoted;
    };
    const size_t n = kMaxRecordBytes;
    for (const Case& c : {Case{"x," + std::string(n - 2, 'y'), false}, Case{"x,\"" + std::string(n - 4, 'y') + "\"", true}}) {
        for (size_t extra : {size_t(0), size_t(1)}) {
            std::string text = head + c.record;
            text.insert(text.size() - (c.quoted ? 1 : 0), extra, 'z');
            text += "\n3,4\n";
            for (size_t piece : {size_t(64 * 1024), text.size()}) {
                SCOPED_TRACE(std::to_string(c.quoted) + " " + std::to_string(extra) + " " + std::to_string(piece));
                const Parsed p = parse(text, ',', true, piece);
                EXPECT_EQ(p.error, extra ? QStringLiteral("t.csv: line 3: a record longer than 64 MiB") : QString());
                EXPECT_EQ(p.cells.size(), extra ? 2u : 6u);
            }
        }
    }
}

} // namespace
