// The host's hints of a decrypting run against a model of it, on random
// tables: the wrong key's hint ("N of the first M rows with a value ...") and
// "is this column encrypted?" count the rows before the one that stops the
// run, whatever the thread count and wherever the chunks are cut. They used
// to leave out the rows of the stopping chunk. PELORIUM_HINT_SEED picks other
// cases.
#include <QRegularExpression>
#include <random>

#include "Pelorium.h"

namespace {

enum class Kind { Missing, Clear, Invalid, NotBase64 };

struct Case {
    std::vector<Kind> rows;
    bool strict = false;
};

// Values that decrypt under k.pelorium_key to text (Clear) and to invalid
// characters (Invalid: encrypted under another key, those that warn).
struct Pools {
    std::vector<QByteArray> clear, invalid;
};

std::vector<QByteArray> column(const QByteArray& csv) {
    QList<QByteArray> l = lines(csv);
    std::vector<QByteArray> values;
    for (int i = 1; i < l.size(); ++i) values.push_back(l[i].mid(l[i].indexOf(',') + 1));
    return values;
}

Pools makePools(const Pelorium& p) {
    QByteArray table = "id,v\n";
    for (int i = 0; i < 40; ++i) table += QByteArray::number(i) + ",value " + QByteArray::number(i) + "\n";
    p.write("clear.csv", table);
    Pools pools;
    Result r = p.run({"run", "enc.xml", "clear.csv", "-o", "k.csv"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    pools.clear = column(p.read("k.csv"));
    r = p.run({"run", "other.xml", "clear.csv", "-o", "other.csv"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    const std::vector<QByteArray> other = column(p.read("other.csv"));
    r = p.run({"run", "dec.xml", "other.csv", "--threads", "1"});
    const QRegularExpression warned(QStringLiteral("on row (\\d+)\\."));
    for (auto m = warned.globalMatch(QString::fromUtf8(r.err)); m.hasNext();)
        pools.invalid.push_back(other[static_cast<size_t>(m.next().captured(1).toInt())]);
    EXPECT_GE(pools.invalid.size(), 20u);
    return pools;
}

QByteArray tableOf(const Case& c, const Pools& pools, std::mt19937& random) {
    QByteArray t = "id,v\n";
    for (size_t i = 0; i < c.rows.size(); ++i) {
        t += QByteArray::number(static_cast<qulonglong>(i)) + ',';
        switch (c.rows[i]) {
        case Kind::Missing: break;
        case Kind::Clear: t += pools.clear[random() % pools.clear.size()]; break;
        case Kind::Invalid: t += pools.invalid[random() % pools.invalid.size()]; break;
        case Kind::NotBase64: t += "not Base64!"; break;
        }
        t += '\n';
    }
    return t;
}

// What the run says, as the host's lines are meant to be: the stopping row
// is the first that is not Base64 (or, strict, the first that warns); the
// counts are those of the rows before it.
QByteArray modelOf(const Case& c) {
    size_t stop = c.rows.size();
    for (size_t i = 0; i < c.rows.size() && stop == c.rows.size(); ++i)
        if (c.rows[i] == Kind::NotBase64 || (c.strict && c.rows[i] == Kind::Invalid)) stop = i;
    QByteArray lines;
    int values = 0, warned = 0, warnings = 0;
    for (size_t i = 0; i < std::min(stop + (c.strict ? 1 : 0), c.rows.size()); ++i) {
        if (c.rows[i] == Kind::Invalid && warnings < 50) {
            lines += "Warning: invalid character after decryption on row " + QByteArray::number(qulonglong(i)) + ".\n";
            if (++warnings == 50) lines += "Warning: additional decryption error won't be reported.\n";
        }
        if (i < stop && (c.rows[i] == Kind::Clear || c.rows[i] == Kind::Invalid) && values < 50) {
            ++values;
            warned += c.rows[i] == Kind::Invalid ? 1 : 0;
        }
    }
    if (warned > 0 && 2 * warned >= values)
        lines.prepend("pelorium run: " + QByteArray::number(warned) + " of the first " + QByteArray::number(values) +
                      " rows with a value gave invalid characters: the key is probably not the one the table was "
                      "encrypted with\n");
    if (stop == c.rows.size()) return lines;
    const QByteArray row = QByteArray::number(qulonglong(stop));
    if (c.rows[stop] == Kind::Invalid)
        return lines + "pelorium run: --strict: the run stops at row " + row +
               ", whose value decrypted to invalid characters\n";
    lines += "ERROR: error decoding base64.\npelorium run: t.csv: line " + QByteArray::number(qulonglong(stop + 2)) +
             ": row " + row + ", column 'v': the value is not Base64 text\n";
    if (values == 0) lines += "pelorium run: is this column encrypted? the action decrypts\n";
    return lines;
}

// Tables that cross chunks (some thousands of rows, values sparse or dense)
// and short ones, a wrong key or the right one, a stop early or late.
Case randomCase(std::mt19937& random) {
    std::uniform_real_distribution<double> unit;
    Case c;
    const size_t rows = random() % 3 == 0 ? 1 + random() % 120 : 1 + random() % 30000;
    const double valueShare = unit(random) < 0.3 ? 0.002 + 0.02 * unit(random) : unit(random);
    const double invalidShare = unit(random) < 0.5 ? 0.3 + 0.7 * unit(random) : 0.2 * unit(random);
    c.strict = random() % 4 == 0;
    for (size_t i = 0; i < rows; ++i) {
        Kind k = Kind::Missing;
        if (unit(random) < valueShare) k = unit(random) < invalidShare ? Kind::Invalid : Kind::Clear;
        c.rows.push_back(k);
    }
    if (random() % 3 != 0) {
        // Among the first rows, or anywhere.
        const size_t at = random() % 2 ? random() % std::min<size_t>(rows, 200) : random() % rows;
        c.rows[at] = Kind::NotBase64;
    }
    return c;
}

TEST(HintCounts, AreThoseOfTheRowsBeforeTheStoppingRow) {
    Pelorium p;
    p.writeKey();
    p.write("other.pelorium_key", QByteArray::fromHex("0E329232EA6D0D73"));
    p.write("enc.xml", "<Encrypt version='2.51' fileNameKey='k.pelorium_key'><column name='v'/></Encrypt>");
    p.write("other.xml", "<Encrypt version='2.51' fileNameKey='other.pelorium_key'><column name='v'/></Encrypt>");
    p.write("dec.xml", "<Encrypt version='2.51' jobIsToEncrypt='0' fileNameKey='k.pelorium_key'><column name='v'/>"
                       "</Encrypt>");
    const Pools pools = makePools(p);
    ASSERT_FALSE(pools.invalid.empty());
    const unsigned seed = qEnvironmentVariableIsSet("PELORIUM_HINT_SEED")
                              ? static_cast<unsigned>(qEnvironmentVariableIntValue("PELORIUM_HINT_SEED"))
                              : 29u;
    std::mt19937 random(seed);
    int failed = 0;
    for (int n = 0; n < 120 && failed < 3; ++n) {
        const Case c = randomCase(random);
        p.write("t.csv", tableOf(c, pools, random));
        const QByteArray expected = modelOf(c);
        for (const char* threads : {"1", "3", "8"}) {
            SCOPED_TRACE("seed " + std::to_string(seed) + ", case " + std::to_string(n) + ", " +
                         std::to_string(c.rows.size()) + " rows, threads " + threads + (c.strict ? ", strict" : ""));
            QStringList args{"run", "dec.xml", "t.csv", "-o", "out.csv", "--threads", threads};
            if (c.strict) args << "--strict";
            const Result r = p.run(args);
            EXPECT_EQ(r.err.toStdString(), expected.toStdString());
            EXPECT_EQ(r.exitCode, expected.contains("ERROR") || expected.contains("--strict") ? 1 : 0);
            if (r.err != expected) ++failed;
        }
    }
}

} // namespace
