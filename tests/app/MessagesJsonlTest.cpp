// pelorium run --messages jsonl: each message on standard error is one JSON
// object of a fixed schema, whose texts are the lines the run prints
// without it, in the same order; the output and the exit status stay.
#include <QJsonDocument>
#include <QJsonObject>

#include "Pelorium.h"

namespace {

// The args are run twice, as they stand and with --messages jsonl appended. The two runs are
// compared with each other, so a case needs no expected text.
struct Case {
    const char* label;
    QStringList args;
    QByteArray input;
    QStringList env;
};

// The extra text goes inside the start tag straight after fileNameKey's value, so it has to begin
// with a space.
QByteArray action(bool encrypt, const QByteArray& columns, const QByteArray& extra = "") {
    return "<Encrypt version='2.51' jobIsToEncrypt='" + QByteArray(encrypt ? "1" : "0") +
           "' fileNameKey='k.pelorium_key'" + extra + ">" + columns + "</Encrypt>\n";
}

// Writes the same keys, actions and table into whichever Pelorium it is given, so a table
// encrypted in one directory can be decrypted in another. The encrypted table e.csv is not among
// them: it takes a run of enc.xml first.
void writeFiles(const Pelorium& p) {
    p.writeKey();
    p.write("other.pelorium_key", QByteArray::fromHex("0123456789ABCDEF"));
    p.write("enc.xml", action(true, "<column name='name'/>"));
    p.write("dec.xml", action(false, "<column name='name'/>"));
    p.write("wrong.xml", "<Encrypt version='2.51' jobIsToEncrypt='0' fileNameKey='other.pelorium_key'>"
                         "<column name='name'/></Encrypt>\n");
    // 'Name' differs from the table's 'name' in case alone and 'nope' is like neither column, so
    // one run has both kinds of missing column to tell of.
    p.write("missing.xml", action(true, "<column name='Name'/><column name='nope'/>"));
    p.write("env.xml", "<Encrypt version='2.51' stringKey='${PELORIUM_UNSET_FOR_TEST}'><column name='name'/>"
                       "</Encrypt>\n");
    // 200 rows are well past the 50 warnings after which a run stops reporting rows, so a wrong
    // key also brings the closing message about the cap.
    QByteArray table = "id,name\n";
    for (int i = 0; i < 200; ++i) table += QByteArray::number(i) + ",n" + QByteArray::number(i) + "\n";
    p.write("t.csv", table);
}

// Each line's object: its keys and their types; the texts, as lines.
QByteArray checkedTexts(const QByteArray& err, QList<QJsonObject>* objects) {
    QByteArray texts;
    for (const QByteArray& line : lines(err)) {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << line.constData();
        // A line that does not parse gives an empty object, so the checks below fail for it as
        // well instead of crashing.
        const QJsonObject o = doc.object();
        // QJsonObject::keys() is sorted, hence the alphabetical list. The comparison is exact: a
        // missing key fails, and so does an additional one.
        EXPECT_EQ(o.keys(), (QStringList{"column", "file", "kind", "level", "row", "stage", "text"})) << line.constData();
        EXPECT_TRUE(o.value("kind").isString() && !o.value("kind").toString().isEmpty());
        EXPECT_TRUE(QStringList({"error", "warning", "note"}).contains(o.value("level").toString()));
        EXPECT_TRUE(o.value("row").isNull() || o.value("row").toDouble() >= 0);
        for (const char* key : {"column", "file", "stage"}) EXPECT_TRUE(o.value(key).isNull() || o.value(key).isString());
        objects->append(o);
        // The line end is put back after each text so that the result can be compared byte for
        // byte with the standard error of a text run.
        texts += o.value("text").toString().toUtf8() + "\n";
    }
    return texts;
}

TEST(MessagesJsonl, EveryMessageIsAnObjectWhoseTextsAreTheTextRunsLines) {
    // Encrypted once, in a directory of its own, and then written as e.csv for each case; the
    // fixed key files make it fit there.
    const QByteArray encrypted = [] {
        Pelorium p;
        writeFiles(p);
        return p.run({"run", "enc.xml", "t.csv"}).out;
    }();
    const Case cases[] = {
        {"wrong key", {"run", "wrong.xml", "e.csv", "--threads", "1"}, {}, {}},
        {"wrong key, threads", {"run", "wrong.xml", "e.csv", "--threads", "4"}, {}, {}},
        {"strict", {"run", "wrong.xml", "e.csv", "--strict"}, {}, {}},
        {"missing columns", {"run", "missing.xml", "t.csv"}, {}, {}},
        {"not base64, from standard input", {"run", "dec.xml"}, "id,name\n1,plain\n", {}},
        {"flow", {"run", "enc.xml", "t.csv", "--then", "wrong.xml", "--then", "enc.xml"}, {}, {}},
        {"unset variable", {"run", "env.xml", "t.csv"}, {}, {}},
        {"no table", {"run", "enc.xml", "absent.csv"}, {}, {}},
        {"damaged table", {"run", "enc.xml", "-o", "out.csv"}, "id,name\n1,\"open\n", {}},
        {"usage", {"run", "enc.xml", "t.csv", "--threads", "0"}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Pelorium p;
        writeFiles(p);
        p.write("e.csv", encrypted);
        // Both runs share one directory and get the same input and environment, so the message
        // format is the one thing that differs between them.
        const Result text = p.run(c.args, c.input, c.env);
        const Result json = p.run(QStringList(c.args) << "--messages" << "jsonl", c.input, c.env);
        EXPECT_EQ(json.exitCode, text.exitCode);
        EXPECT_EQ(json.out, text.out);
        // Without this a case that prints nothing would pass by comparing empty with empty.
        ASSERT_FALSE(text.err.isEmpty());
        QList<QJsonObject> objects;
        EXPECT_EQ(checkedTexts(json.err, &objects), text.err);
    }
}

// What pelorium-dask reads: the kind, and the row, column, file and stage
// a message names.
TEST(MessagesJsonl, RecordsNameWhatTheMessagesAreAbout) {
    Pelorium p;
    writeFiles(p);
    p.write("e.csv", p.run({"run", "enc.xml", "t.csv"}).out);
    QList<QJsonObject> o;
    // Two stages that each have something to tell: enc.xml encrypts a column that is encrypted
    // already, then wrong.xml decrypts the result under another key. The stage value tells the two
    // apart.
    checkedTexts(p.run({"run", "enc.xml", "e.csv", "--then", "wrong.xml", "--messages", "jsonl"}).err, &o);
    // Fatal, because the fixed indexes below would otherwise reach past the end of a shorter list.
    ASSERT_GE(o.size(), 4);
    EXPECT_EQ(o[0].value("kind").toString(), "looks-encrypted");
    EXPECT_EQ(o[0].value("level").toString(), "warning");
    EXPECT_EQ(o[0].value("column").toString(), "name");
    EXPECT_EQ(o[0].value("stage").toString(), "enc.xml");
    EXPECT_EQ(o[1].value("kind").toString(), "key-hint");
    EXPECT_EQ(o[1].value("stage").toString(), "wrong.xml");
    EXPECT_EQ(o[2].value("kind").toString(), "invalid-characters");
    EXPECT_EQ(o[2].value("level").toString(), "warning");
    EXPECT_EQ(o[2].value("stage").toString(), "wrong.xml");
    // toInt(-1) gives -1 for a value that is not a number, so a null row fails here.
    EXPECT_GE(o[2].value("row").toInt(-1), 0);
    int capped = 0;
    for (const QJsonObject& m : o) capped += m.value("kind").toString() == "warnings-capped" ? 1 : 0;
    EXPECT_EQ(capped, 1);

    // checkedTexts appends, so the objects of the run before have to go first.
    o.clear();
    checkedTexts(p.run({"run", "dec.xml", "--messages", "jsonl"}, "id,name\n1,plain\n").err, &o);
    // The action's error, the line that says where, and the question whether the column is
    // encrypted, which is asked because the very first value fails.
    ASSERT_EQ(o.size(), 3);
    EXPECT_EQ(o[0].value("kind").toString(), "not-base64");
    EXPECT_EQ(o[0].value("column").toString(), "name");
    EXPECT_EQ(o[1].value("kind").toString(), "not-base64-line");
    EXPECT_EQ(o[1].value("file").toString(), "standard input");
    EXPECT_EQ(o[1].value("row").toInt(), 0);

    o.clear();
    checkedTexts(p.run({"run", "enc.xml", "-o", "-", "--messages", "jsonl"}, "id,name\n1,\"open\n").err, &o);
    ASSERT_EQ(o.size(), 1);
    EXPECT_EQ(o[0].value("kind").toString(), "failure");
    EXPECT_EQ(o[0].value("file").toString(), "standard input");

    // The refusal of an unknown format comes as plain text, with the exit status 2 of a
    // command-line mistake.
    const Result bad = p.run({"run", "enc.xml", "t.csv", "--messages", "xml"});
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_TRUE(bad.err.startsWith("pelorium run: --messages 'xml': text or jsonl\n")) << bad.err.constData();
    EXPECT_EQ(p.run({"run", "enc.xml", "t.csv", "--messages", "jsonl", "--progress"}).exitCode, 2);
}

} // namespace
