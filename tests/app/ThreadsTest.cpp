// pelorium run on one thread and on seven: the same exit status, the same
// bytes on standard output and standard error, the same output file, for
// tables cut into many chunks, with errors early, late and in the last chunk,
// warnings past the cap, and the odd shapes a table can have.
#include <QRegularExpression>
#include <functional>
#include <vector>

#include "Pelorium.h"

namespace {

QByteArray action(bool encrypt, const QStringList& columns, const QByteArray& extra = "") {
    QByteArray xml = "<Encrypt version='2.51' jobIsToEncrypt='" + QByteArray(encrypt ? "1" : "0") +
                     "' fileNameKey='k.pelorium_key' " + extra + ">\n";
    for (const QString& c : columns) xml += "  <column name='" + c.toUtf8() + "'/>\n";
    return xml + "</Encrypt>\n";
}

const QByteArray kEncrypt = action(true, {"name"}, "extractPrefix='1' extractLength='1'");
const QByteArray kDecrypt = action(false, {"name"});

// Row i of a table of id, name and note: mixed scripts, quotes, delimiters
// and line breaks (LF and CR LF) inside quotes, empty and missing values, in
// the column the action reads and in the one it does not.
QByteArray row(int i) {
    static const char* const names[] = {"Zoë %1",        "Дмитрий %1",     "田中 美咲 %1", "\"a, \"\"b\"\" %1\"",
                                        "\"line\nbreak %1\"", "\"cr\r\nlf %1\"", "x%1",          "😀 %1"};
    static const char* const notes[] = {"plain", "\"with, comma\"", "\"two\nlines\"", "\"\"", "", "Ωmega", "\"say \"\"hi\"\"\""};
    const QByteArray name = i % 13 == 5   ? QByteArray()
                            : i % 17 == 3 ? QByteArray("\"\"")
                                          : QString::fromUtf8(names[i % 8]).arg(i).toUtf8();
    return QByteArray::number(i) + "," + name + "," + notes[i % 7] + "\n";
}

QByteArray table(int rows, int from = 0) {
    QByteArray t = "id,name,note\n";
    for (int i = from; i < from + rows; ++i) t += row(i);
    return t;
}

// Spans several chunks on seven threads (the first chunks are small).
constexpr int kRows = 30000;

struct ThreadsCase {
    const char* label;
    std::function<QByteArray()> actionXml;
    std::function<QByteArray(const Pelorium&)> input; // may write more files
    QStringList options;
    // The input cut right before the record that stops the run: what comes
    // out of a run that stops is what this gives. Empty: not checked.
    std::function<QByteArray(const Pelorium&)> before;
};
void PrintTo(const ThreadsCase& c, std::ostream* os) { *os << c.label; }

class RunThreads : public ::testing::TestWithParam<ThreadsCase> {};

void expectSame(const Result& one, const Result& seven, const char* what) {
    EXPECT_EQ(one.exitCode, seven.exitCode) << what;
    EXPECT_TRUE(one.err == seven.err) << what << "\none thread:\n"
                                      << one.err.left(2000).toStdString() << "\nseven:\n"
                                      << seven.err.left(2000).toStdString();
    EXPECT_TRUE(one.out == seven.out) << what << ": standard output differs (" << one.out.size() << " and "
                                      << seven.out.size() << " bytes)";
}

TEST_P(RunThreads, SameBytesLogAndStatus) {
    const ThreadsCase& t = GetParam();
    Pelorium p;
    p.writeKey();
    p.write("other.pelorium_key", "\x01\x02\x03\x04\x05\x06\x07\x08");
    p.write("a.xml", t.actionXml());
    p.write("in.csv", t.input(p));
    const QStringList base = QStringList{"run", "a.xml", "in.csv"} << t.options;

    const Result one = p.run(QStringList(base) << "--threads" << "1");
    const Result seven = p.run(QStringList(base) << "--threads" << "7");
    expectSame(one, seven, "standard output");

    p.write("out1.csv", "old content\n");
    p.write("out7.csv", "old content\n");
    const Result fileOne = p.run(QStringList(base) << "--threads" << "1" << "-o" << "out1.csv");
    const Result fileSeven = p.run(QStringList(base) << "--threads" << "7" << "-o" << "out7.csv");
    EXPECT_EQ(fileOne.exitCode, one.exitCode);
    expectSame(fileOne, fileSeven, "-o");
    EXPECT_TRUE(p.read("out1.csv") == p.read("out7.csv"));
    // Nothing of a run that stopped; the table of one that did not.
    EXPECT_TRUE(p.read("out7.csv") == (seven.exitCode == 0 ? seven.out : QByteArray("old content\n")));
    for (const QString& f : p.files()) EXPECT_FALSE(f.startsWith(QLatin1String("out7.csv."))) << f.toStdString();

    if (t.before) {
        ASSERT_NE(seven.exitCode, 0);
        p.write("before.csv", t.before(p));
        const Result whole = p.run(QStringList{"run", "a.xml", "before.csv"} << t.options << "--threads" << "1");
        ASSERT_EQ(whole.exitCode, 0) << whole.err.toStdString();
        EXPECT_TRUE(seven.out == whole.out) << "not exactly the rows before the one that stopped the run";
    }
}

// table(at), then a bad record, then more rows.
QByteArray withRow(int at, const QByteArray& bad, int after) {
    return table(at) + bad + table(after, at).mid(13);
}

// The encrypted form of table(rows) under a key, made by a run of one thread.
QByteArray encrypted(const Pelorium& p, int rows, const char* keyFile) {
    p.write("plain.csv", table(rows));
    p.write("enc-any.xml", QByteArray("<Encrypt version='2.51' fileNameKey='") + keyFile + "'><column name='name'/></Encrypt>");
    const Result r = p.run({"run", "enc-any.xml", "plain.csv", "--threads", "1"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return r.out;
}

// Rows of the demo key's encryption with some rows under another key, spread
// over the chunks: their warnings carry row numbers from every chunk.
QByteArray mixedKeys(const Pelorium& p) {
    const QList<QByteArray> good = lines(encrypted(p, 200, "k.pelorium_key"));
    const QList<QByteArray> bad = lines(encrypted(p, 200, "other.pelorium_key"));
    QByteArray t = good[0] + "\n";
    for (int i = 0; i < kRows; ++i) {
        const QByteArray& line = (i % 457 == 11 ? bad : good)[1 + i % 199];
        // Encrypted rows hold no line breaks; an id of their own keeps them apart.
        t += QByteArray::number(i) + line.mid(line.indexOf(',')) + "\n";
    }
    return t;
}

QByteArray columnNames(const Pelorium& p) {
    p.write("names.csv", "name\nnote\n");
    return table(kRows);
}

QByteArray strayQuoteThenQuotedRows() {
    // After the stray quote the scanner sees quotes paired the wrong way and
    // no record end for megabytes; the reader stops at the quote itself.
    QByteArray t = table(100);
    t += "100,ab\"c,x\n";
    const QByteArray quoted = ",\"q\",\"n\"\n";
    while (t.size() < 10 * 1024 * 1024) t += QByteArray::number(t.size()) + quoted;
    return t;
}

QByteArray hugeField() {
    QByteArray t = table(2000);
    t += "2000,\"" + QByteArray(9 * 1024 * 1024, 'h') + "\nend\",x\n";
    return t + table(2000, 2001).mid(13);
}

// AES-SIV over name and note, each bound to its column, under
// siv.pelorium_key (the key bytes 00 01 .. 3F, written by sivKey).
QByteArray sivAction(bool encrypt, const QByteArray& keyFile = "siv.pelorium_key") {
    QByteArray xml = action(encrypt, {"name", "note"},
                            encrypt ? "cipher='aes-siv' sivContext='column' extractPrefix='1' extractLength='1'"
                                    : "cipher='aes-siv' sivContext='column'");
    return xml.replace("k.pelorium_key", keyFile);
}

void sivKey(const Pelorium& p) {
    QByteArray key(64, '\0');
    for (int i = 0; i < 64; ++i) key[i] = static_cast<char>(i);
    p.write("siv.pelorium_key", key);
    p.write("siv-other.pelorium_key", key.left(32));
}

// table(rows) under AES-SIV with the key file, made by a run of one thread.
QByteArray sivEncrypted(const Pelorium& p, int rows, const QByteArray& keyFile = "siv.pelorium_key") {
    sivKey(p);
    p.write("plain.csv", table(rows));
    p.write("enc-siv.xml", sivAction(true, keyFile).replace(" extractPrefix='1' extractLength='1'", ""));
    const Result r = p.run({"run", "enc-siv.xml", "plain.csv", "--threads", "1"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return r.out;
}

// The AES-SIV table with row `at`'s name changed by one character.
QByteArray sivChangedAt(const Pelorium& p, int at) {
    QByteArray t = sivEncrypted(p, kRows);
    const int line = t.indexOf("\n" + QByteArray::number(at) + ",") + 1;
    const int value = t.indexOf(',', line) + 3;
    t[value] = t[value] == 'A' ? 'B' : 'A';
    return t;
}

// text put into row `at`'s name of an encrypted table, four characters in.
QByteArray putInto(QByteArray t, int at, const QByteArray& text) {
    const int line = t.indexOf("\n" + QByteArray::number(at) + ",") + 1;
    return t.insert(t.indexOf(',', line) + 5, text);
}

// The rows of an encrypted table before row `at`.
QByteArray rowsBefore(const QByteArray& t, int at) {
    return t.left(t.indexOf("\n" + QByteArray::number(at) + ",") + 1);
}

INSTANTIATE_TEST_SUITE_P(
    App, RunThreads,
    ::testing::Values(
        ThreadsCase{"encrypt_mixed_table", [] { return kEncrypt; }, [](const Pelorium&) { return table(kRows); }, {}, {}},
        ThreadsCase{"decrypt_back", [] { return kDecrypt; },
                    [](const Pelorium& p) { return encrypted(p, kRows, "k.pelorium_key"); }, {}, {}},
        ThreadsCase{"wrong_key_warns_fifty_times_then_once", [] { return kDecrypt; },
                    [](const Pelorium& p) { return encrypted(p, kRows, "other.pelorium_key"); }, {}, {}},
        ThreadsCase{"warnings_from_every_chunk", [] { return kDecrypt; }, mixedKeys, {}, {}},
        // Values that come as UTF-8 on seven threads: a prefix that cuts a
        // character beyond U+FFFF in two, none at all, and Base64 text that
        // holds the output delimiter.
        ThreadsCase{"prefix_of_one_unit_and_base64_holding_the_delimiter",
                    [] { return action(true, {"name", "note"}, "extractPrefix='1' extractLength='1' prefixLength='1'"); },
                    [](const Pelorium&) { return table(kRows); }, {"--output-delimiter", "/"}, {}},
        ThreadsCase{"prefix_of_no_unit", [] { return action(true, {"name"}, "extractPrefix='1' prefixLength='0'"); },
                    [](const Pelorium&) { return table(kRows); }, {"--output-delimiter", "+"}, {}},
        ThreadsCase{"two_columns_and_names_file", [] { return action(true, {"id"}, "extractLength='1'"); },
                    columnNames, {"--names", "names.csv"}, {}},
        ThreadsCase{"field_count_early", [] { return kEncrypt; },
                    [](const Pelorium&) { return withRow(3, "only one\n", kRows); }, {},
                    [](const Pelorium&) { return table(3); }},
        ThreadsCase{"field_count_late", [] { return kEncrypt; },
                    [](const Pelorium&) { return withRow(21000, "1,2,3,4\n", 5000); }, {},
                    [](const Pelorium&) { return table(21000); }},
        ThreadsCase{"invalid_utf8_unread_column_in_last_chunk", [] { return kEncrypt; },
                    [](const Pelorium&) { return withRow(kRows, "1,x,\xC3\x28\n", 0); }, {},
                    [](const Pelorium&) { return table(kRows); }},
        ThreadsCase{"invalid_utf8_read_column", [] { return kEncrypt; },
                    [](const Pelorium&) { return withRow(17000, "1,\xED\xA0\x80,x\n", 100); }, {},
                    [](const Pelorium&) { return table(17000); }},
        ThreadsCase{"unterminated_quote_at_the_end", [] { return kEncrypt; },
                    [](const Pelorium&) { return table(kRows) + "1,\"open,x\n2,b,c\n"; }, {},
                    [](const Pelorium&) { return table(kRows); }},
        ThreadsCase{"text_after_closing_quote", [] { return kEncrypt; },
                    [](const Pelorium&) { return withRow(12000, "1,\"x\"y,z\n", 3000); }, {},
                    [](const Pelorium&) { return table(12000); }},
        ThreadsCase{"stray_quote_then_megabytes_without_a_record_end", [] { return kEncrypt; },
                    [](const Pelorium&) { return strayQuoteThenQuotedRows(); }, {},
                    [](const Pelorium&) { return table(100); }},
        ThreadsCase{"field_longer_than_the_probe", [] { return kEncrypt; }, [](const Pelorium&) { return hugeField(); },
                    {}, {}},
        ThreadsCase{"not_base64_first_row", [] { return kDecrypt; },
                    [](const Pelorium&) { return QByteArray("id,name,note\n1,XB!p,x\n2,XBOp1fsopLY=,y\n"); }, {}, {}},
        ThreadsCase{"not_base64_late", [] { return kDecrypt; },
                    [](const Pelorium& p) {
                        QByteArray t = encrypted(p, kRows, "k.pelorium_key");
                        const int at = t.indexOf("\n25000,");
                        return t.left(at + 1) + "25000,X!,x\n" + t.mid(at + 1);
                    },
                    {},
                    [](const Pelorium& p) {
                        const QByteArray t = encrypted(p, kRows, "k.pelorium_key");
                        return t.left(t.indexOf("\n25000,") + 1);
                    }},
        ThreadsCase{"not_base64_last_row", [] { return kDecrypt; },
                    [](const Pelorium& p) { return encrypted(p, kRows, "k.pelorium_key") + "x,!!,y\n"; }, {},
                    [](const Pelorium& p) { return encrypted(p, kRows, "k.pelorium_key"); }},
        ThreadsCase{"column_not_found_with_hint", [] { return action(true, {"nope"}); },
                    [](const Pelorium&) { return table(kRows); }, {}, {}},
        ThreadsCase{"key_missing", [] { return action(true, {"name"}).replace("k.pelorium_key", "gone.pelorium_key"); },
                    [](const Pelorium&) { return table(kRows); }, {}, {}},
        ThreadsCase{"header_only", [] { return kEncrypt; }, [](const Pelorium&) { return QByteArray("id,name,note\n"); },
                    {}, {}},
        ThreadsCase{"header_and_blank_lines_only", [] { return action(true, {"nope"}); },
                    [](const Pelorium&) { return QByteArray("id,name,note\r\n\r\n\n\r"); }, {}, {}},
        ThreadsCase{"one_row", [] { return kEncrypt; },
                    [](const Pelorium&) { return QByteArray("id,name,note\n1,abc,x"); }, {}, {}},
        ThreadsCase{"one_column_blank_lines_are_missing_values", [] { return action(true, {"v"}, "extractLength='1'"); },
                    [](const Pelorium&) {
                        QByteArray t = "v\r\n";
                        for (int i = 0; i < kRows; ++i) t += i % 3 ? "value " + QByteArray::number(i) + (i % 2 ? "\r\n" : "\r") : "\n";
                        return t;
                    },
                    {}, {}},
        ThreadsCase{"delimiters", [] { return kEncrypt; },
                    [](const Pelorium&) { return table(kRows).replace(',', ';'); }, {"-d", ";", "--output-delimiter", "|"},
                    {}},
        ThreadsCase{"part_of_a_table_with_an_error", [] { return kDecrypt; },
                    [](const Pelorium& p) {
                        const QByteArray t = encrypted(p, kRows, "other.pelorium_key");
                        return t.mid(t.indexOf('\n') + 1) + "1,2\n";
                    },
                    {"--header-line", "id,name,note", "--first-row", "1000000", "--no-header-output"}, {}},
        ThreadsCase{"siv_encrypt_mixed_table", [] { return sivAction(true); },
                    [](const Pelorium& p) {
                        sivKey(p);
                        return table(kRows);
                    },
                    {}, {}},
        ThreadsCase{"siv_decrypt_back", [] { return sivAction(false); },
                    [](const Pelorium& p) { return sivEncrypted(p, kRows); }, {}, {}},
        ThreadsCase{"siv_wrong_key_stops_at_the_first_value", [] { return sivAction(false); },
                    [](const Pelorium& p) { return sivEncrypted(p, kRows, "siv-other.pelorium_key"); }, {}, {}},
        ThreadsCase{"siv_changed_value_late", [] { return sivAction(false); },
                    [](const Pelorium& p) { return sivChangedAt(p, 25000); }, {},
                    [](const Pelorium& p) {
                        const QByteArray t = sivEncrypted(p, kRows);
                        return t.left(t.indexOf("\n25000,") + 1);
                    }},
        // Base64 that comes as UTF-8 on seven threads: a blank DES reads past,
        // a character beyond ASCII that stops either cipher, a blank that
        // AES-SIV's canonical text refuses.
        ThreadsCase{"des_values_with_a_blank_and_a_character_beyond_ascii", [] { return kDecrypt; },
                    [](const Pelorium& p) {
                        return putInto(putInto(encrypted(p, kRows, "k.pelorium_key"), 20000, " "), 25000, "\xC3\xA9");
                    },
                    {},
                    [](const Pelorium& p) {
                        return rowsBefore(putInto(encrypted(p, kRows, "k.pelorium_key"), 20000, " "), 25000);
                    }},
        ThreadsCase{"siv_value_with_a_blank_late", [] { return sivAction(false); },
                    [](const Pelorium& p) { return putInto(sivEncrypted(p, kRows), 25000, " "); }, {},
                    [](const Pelorium& p) { return rowsBefore(sivEncrypted(p, kRows), 25000); }},
        ThreadsCase{"siv_value_with_a_character_beyond_ascii_late", [] { return sivAction(false); },
                    [](const Pelorium& p) { return putInto(sivEncrypted(p, kRows), 25000, "\xE6\x97\xA5"); }, {},
                    [](const Pelorium& p) { return rowsBefore(sivEncrypted(p, kRows), 25000); }},
        ThreadsCase{"siv_part_of_a_table_with_a_changed_value", [] { return sivAction(false); },
                    [](const Pelorium& p) {
                        const QByteArray t = sivChangedAt(p, 20000);
                        return t.mid(t.indexOf('\n') + 1);
                    },
                    {"--header-line", "id,name,note", "--first-row", "1000000", "--no-header-output"},
                    {}},
        ThreadsCase{"typed_column_bad_late", [] { return kEncrypt; },
                    [](const Pelorium&) {
                        return table(kRows) + "seven,x,y\n";
                    },
                    {"--type", "id=int"},
                    [](const Pelorium&) { return table(kRows); }}),
    [](const ::testing::TestParamInfo<ThreadsCase>& info) { return std::string(info.param.label); });

} // namespace
