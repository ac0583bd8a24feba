// The action's batch path against its row function: the same rows through
// both, the batch path's chunks transformed on threads of their own and
// committed in order, must give the same cells, the same log and the same
// run state.
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "action/actionEncrypt.h"
#include "codec/aes_siv/aes_siv.h"
#include "codec/des/des.h"
#include "host/platform/BatchTransform.h"
#include "host/platform/Cells.h"
#include "host/platform/GlobalParameters.h"
#include "host/platform/MainUI.h"
#include "host/platform/RowBuffer.h"
#include "host/platform/RowPins.h"
#include "host/platform/XMLNode.h"
#include "tests/LogLines.h"

namespace {

using Value = std::optional<QString>; // nullopt: a missing value
using Table = std::vector<std::vector<Value>>;

const QByteArray kKey = QByteArray::fromHex("133457799BBCDFF1");
const QByteArray kSivKey = QByteArray::fromHex(
    "7f7e7d7c7b7a79787776757473727170404142434445464748494a4b4c4d4e4f"
    "00112233445566778899aabbccddeeff0123456789abcdeffedcba9876543210");

struct Outcome {
    QStringList header;
    std::vector<QStringList> rows; // the text of every cell ("<missing>" for none)
    std::vector<std::pair<int, QString>> log;
    int status = 0;
    bool warning = false, error = false;
};

QString text(const unsigned char* cell) {
    return cellKind(cell) == CellKind::Missing ? QStringLiteral("<missing>") : cellText(cell);
}

// One action with its key folder; configure sets its parameters.
struct Setting {
    QStringList columns;
    bool encrypt = true, prefix = false, length = false;
    qint64 firstRow = 0;
    bool siv = false, columnContext = false; // AES-SIV under kSivKey
};

class Harness {
public:
    Harness() : params(dir.path()), cells(0) {
        QFile f(dir.filePath(QStringLiteral("k.pelorium_key")));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(kKey);
        QFile siv(dir.filePath(QStringLiteral("siv.pelorium_key")));
        EXPECT_TRUE(siv.open(QIODevice::WriteOnly));
        siv.write(kSivKey);
    }

    std::unique_ptr<actionEncrypt> newAction(const Setting& s, Outcome& outcome) {
        auto a = std::make_unique<actionEncrypt>(XMLNode::emptyNode(), &params);
        a->fileNameKey = QStringLiteral("k.pelorium_key");
        a->columnNames = s.columns;
        a->jobIsToEncrypt = s.encrypt;
        a->extractPrefix = s.prefix;
        a->extractLength = s.length;
        a->setFirstRowNumber(s.firstRow);
        if (s.siv) {
            a->fileNameKey = QStringLiteral("siv.pelorium_key");
            a->cipher = QStringLiteral("aes-siv");
            if (s.columnContext) a->sivContext = QStringLiteral("column");
        }
        logs.push_back(std::make_unique<LogLines>(
            [&outcome](int level, const QString& t, const MainUI::LogRecord*) { outcome.log.emplace_back(level, t); }));
        a->setLog(logs.back().get());
        return a;
    }

    OneRow layoutRow(const QStringList& names) {
        OneRow row;
        row.setNumberOfColumns(names.size());
        for (int i = 0; i < names.size(); ++i) {
            row.setColName(i, names[i]);
            row.setMetaType(i, MetaInfo(MetaTypeString, -1));
        }
        return row;
    }

    // The table's cells, row after row.
    std::vector<const unsigned char*> cellsOf(const Table& table) {
        std::vector<const unsigned char*> all;
        for (const auto& values : table)
            for (const Value& v : values) all.push_back(v ? stringCell(cells, *v) : missingCell);
        return all;
    }

    Outcome viaRowFunction(const QStringList& names, const Table& table, const Setting& s) {
        Outcome o;
        auto action = newAction(s, o);
        RowQueue input, pin1, output;
        for (const auto& values : table) {
            OneRow row = layoutRow(names);
            for (int i = 0; i < names.size(); ++i) {
                const Value& v = values[static_cast<size_t>(i)];
                row.setCell(i, v ? stringCell(cells, *v) : missingCell);
            }
            input.putRow(row);
        }
        action->connectInputPin(0, &input);
        action->connectInputPin(1, &pin1);
        action->connectOutputPin(0, &output);
        action->init();
        action->installRowFunction();
        while (!action->processNextRow()) {
        }
        for (const OneRow& row : output.rows()) {
            o.header = row.columnNames();
            QStringList texts;
            for (int i = 0; i < row.numberOfColumns(); ++i) texts << text(row.cell(i));
            o.rows.push_back(texts);
        }
        finish(*action, o);
        return o;
    }

    // Chunks of the given sizes (the last one repeated), each transformed on
    // a thread of its own, three at a time, then committed in order.
    Outcome viaBatch(const QStringList& names, const Table& table, const Setting& s, const std::vector<size_t>& sizes) {
        Outcome o;
        auto action = newAction(s, o);
        RowQueue pin1;
        action->connectInputPin(1, &pin1);
        action->init();
        std::unique_ptr<BatchTransform> batch = action->newBatchTransform();
        EXPECT_TRUE(batch);
        const std::vector<const unsigned char*> in = cellsOf(table);
        const size_t width = static_cast<size_t>(names.size());
        OneRow first = layoutRow(names), out;
        std::copy(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(width), first.getAllColForWrite());
        if (!table.empty() && !batch->setUp(&first, &out)) {
            const size_t outWidth = static_cast<size_t>(out.numberOfColumns());
            struct Piece {
                size_t from, rows, done = 0;
                std::unique_ptr<BatchWorker> worker;
                std::vector<const unsigned char*> cells;
                std::vector<RowEvent> events;
            };
            std::vector<Piece> pieces;
            for (size_t from = 0, k = 0; from < table.size(); ++k) {
                const size_t n = std::min(sizes[std::min(k, sizes.size() - 1)], table.size() - from);
                pieces.push_back(Piece{from, n, 0, batch->newWorker(), std::vector<const unsigned char*>(n * outWidth), {}});
                from += n;
            }
            for (size_t k = 0; k < pieces.size(); k += 3) {
                std::vector<std::thread> threads;
                for (size_t j = k; j < std::min(k + 3, pieces.size()); ++j)
                    threads.emplace_back([&, j] {
                        Piece& p = pieces[j];
                        p.done = p.worker->transform(in.data() + p.from * width, p.rows, p.cells.data(), 0, p.events);
                    });
                for (std::thread& t : threads) t.join();
            }
            for (Piece& p : pieces) {
                bool stop = false;
                const size_t rowsOut = batch->commit(p.events.data(), p.events.size(), p.done, &stop);
                for (size_t r = 0; r < rowsOut; ++r) {
                    o.header = out.columnNames(); // as the rows going out have it
                    QStringList texts;
                    for (size_t i = 0; i < outWidth; ++i) texts << text(p.cells[r * outWidth + i]);
                    o.rows.push_back(texts);
                }
                if (stop) break;
            }
        }
        finish(*action, o);
        return o;
    }

    void finish(actionEncrypt& action, Outcome& o) {
        action.close();
        action.setLog(nullptr);
        o.status = params.runStatus();
        o.warning = action.hasWarning();
        o.error = action.hasError();
        params.setRunStatus(0);
    }

    QTemporaryDir dir;
    GlobalParameters params;
    std::vector<std::unique_ptr<LogLines>> logs; // one for each action made
    RowBuffer cells;
};

// The Base64 text of the DES encryption of raw bytes under kKey, zero padded.
QString encryptedBytes(QByteArray bytes) {
    while (bytes.size() % 8) bytes.append('\0');
    DesKeySchedule ks;
    desSetKey(ks, reinterpret_cast<const uint8_t*>(kKey.constData()), kDesEncrypt);
    desEcb(reinterpret_cast<uint8_t*>(bytes.data()), static_cast<size_t>(bytes.size() / 8), ks);
    return QString::fromLatin1(bytes.toBase64());
}

// The Base64 text of V || C of raw bytes under kSivKey, bound to column when
// it is given.
QString sivEncrypted(const QByteArray& bytes, const QString& column = QString()) {
    const QByteArray name = column.toUtf8();
    const SivBytes ad{reinterpret_cast<const uint8_t*>(name.constData()), static_cast<size_t>(name.size())};
    AesSiv siv;
    EXPECT_TRUE(siv.setKey(reinterpret_cast<const uint8_t*>(kSivKey.constData()), 64, column.isNull() ? nullptr : &ad,
                           column.isNull() ? 0 : 1));
    QByteArray out(bytes.size() + 16, '\0');
    EXPECT_TRUE(siv.encrypt(reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<size_t>(bytes.size()),
                            reinterpret_cast<uint8_t*>(out.data())));
    return QString::fromLatin1(out.toBase64());
}

struct BatchCase {
    const char* label;
    QStringList names;
    std::function<Table()> table;
    Setting setting;
};
void PrintTo(const BatchCase& c, std::ostream* os) { *os << c.label; }

class BatchPath : public ::testing::TestWithParam<BatchCase> {};

TEST_P(BatchPath, SameRowsLogAndStateAsTheRowFunction) {
    const BatchCase& t = GetParam();
    Harness h;
    const Table table = t.table();
    const Outcome rows = h.viaRowFunction(t.names, table, t.setting);
    for (const std::vector<size_t>& sizes : std::vector<std::vector<size_t>>{{1}, {1, 7, 64}, {1000}}) {
        const Outcome batch = h.viaBatch(t.names, table, t.setting, sizes);
        EXPECT_EQ(batch.header, rows.header);
        EXPECT_EQ(batch.rows, rows.rows) << "chunks of " << sizes.back();
        EXPECT_EQ(batch.log, rows.log) << "chunks of " << sizes.back();
        EXPECT_EQ(batch.status, rows.status);
        EXPECT_EQ(batch.warning, rows.warning);
        EXPECT_EQ(batch.error, rows.error);
    }
}

Table mixed(int n) {
    static const char* const texts[] = {"abc", "Zoë", "田中 美咲", "😀", "a\nb", "12345678", "123456789"};
    Table t;
    for (int i = 0; i < n; ++i) {
        const Value v = i % 5 == 3 ? Value() : i % 7 == 2 ? Value(QString()) : Value(QString::fromUtf8(texts[i % 7]) + QString::number(i));
        t.push_back({QString::number(i), v, Value(QStringLiteral("kept"))});
    }
    return t;
}

// Values that decrypt to bytes that are not UTF-8 on some rows, a stop at row
// `stopAt` (none when negative).
Table decryptable(int n, int everyBad, int stopAt) {
    const QString good = encryptedBytes("fine"), bad = encryptedBytes(QByteArray("\xA9\xFF", 2));
    Table t;
    for (int i = 0; i < n; ++i)
        t.push_back({QString::number(i), i == stopAt ? QStringLiteral("no!base64") : i % everyBad == 1 ? bad : good,
                     i % 3 ? Value(bad) : Value()});
    return t;
}

// AES-SIV values of columns v and w: some decrypt to bytes that are not
// UTF-8; on row stopAt, v is changed (when vChanged) and w is not Base64
// (when wBroken); with the context, row movedAt holds w's value in v.
Table sivDecryptable(int n, int everyBad, int stopAt, bool vChanged, bool wBroken, bool context = false,
                     int movedAt = -1) {
    const QString v = context ? QStringLiteral("v") : QString(), w = context ? QStringLiteral("w") : QString();
    Table t;
    for (int i = 0; i < n; ++i) {
        const QByteArray clear = i % everyBad == 1 ? QByteArray("\xA9\xFF", 2) : "fine " + QByteArray::number(i);
        QString a = sivEncrypted(clear, v), b = sivEncrypted(clear, w);
        if (i == stopAt && vChanged) a[5] = a[5] == QLatin1Char('x') ? QLatin1Char('y') : QLatin1Char('x');
        if (i == stopAt && wBroken) b = QStringLiteral("no!base64");
        if (i == movedAt) a = b;
        t.push_back({QString::number(i), i % 4 == 2 ? Value() : Value(a), Value(b)});
    }
    return t;
}

INSTANTIATE_TEST_SUITE_P(
    Action, BatchPath,
    ::testing::Values(
        BatchCase{"encrypt_with_prefix_and_length", {"id", "name", "note"}, [] { return mixed(300); },
                  Setting{{"name", "note"}, true, true, true, 0}},
        BatchCase{"decrypt_warnings_past_the_cap", {"id", "v", "w"}, [] { return decryptable(400, 3, -1); },
                  Setting{{"v"}, false, false, false, 0}},
        BatchCase{"decrypt_stops_after_warnings", {"id", "v", "w"}, [] { return decryptable(400, 9, 300); },
                  Setting{{"v", "w"}, false, false, false, 0}},
        BatchCase{"decrypt_stops_on_the_first_row", {"id", "v", "w"}, [] { return decryptable(20, 9, 0); },
                  Setting{{"v"}, false, false, false, 0}},
        BatchCase{"row_numbers_of_a_part", {"id", "v", "w"}, [] { return decryptable(200, 2, 150); },
                  Setting{{"v"}, false, false, false, 5000000000}},
        BatchCase{"set_up_fails", {"id", "v", "w"}, [] { return decryptable(20, 2, -1); },
                  Setting{{"v", "nope"}, false, false, false, 0}},
        BatchCase{"siv_encrypt_with_prefix_and_length", {"id", "name", "note"}, [] { return mixed(300); },
                  Setting{{"name", "note"}, true, true, true, 0, true}},
        BatchCase{"siv_encrypt_bound_to_columns", {"id", "name", "note"}, [] { return mixed(300); },
                  Setting{{"name", "note", "name"}, true, true, false, 0, true, true}},
        BatchCase{"siv_decrypt_warnings_past_the_cap", {"id", "v", "w"},
                  [] { return sivDecryptable(400, 3, -1, false, false); },
                  Setting{{"v", "w"}, false, false, false, 0, true}},
        BatchCase{"siv_decrypt_stops_on_a_changed_value", {"id", "v", "w"},
                  [] { return sivDecryptable(400, 9, 300, true, false); },
                  Setting{{"v", "w"}, false, false, false, 7, true}},
        BatchCase{"siv_decrypt_stops_on_a_value_that_is_not_base64", {"id", "v", "w"},
                  [] { return sivDecryptable(400, 9, 250, false, true); },
                  Setting{{"v", "w"}, false, false, false, 0, true}},
        BatchCase{"siv_decrypt_changed_value_comes_before_the_broken_one", {"id", "v", "w"},
                  [] { return sivDecryptable(400, 9, 250, true, true); },
                  Setting{{"v", "w"}, false, false, false, 0, true}},
        BatchCase{"siv_decrypt_a_value_moved_between_columns", {"id", "v", "w"},
                  [] { return sivDecryptable(300, 9, -1, false, false, true, 123); },
                  Setting{{"v", "w"}, false, false, false, 0, true, true}}),
    [](const ::testing::TestParamInfo<BatchCase>& info) { return std::string(info.param.label); });

} // namespace
