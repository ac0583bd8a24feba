// A table with a second column of a name the action encrypts: the run stops
// before its first row (exit status 1, the columns named), nothing written,
// whatever the thread count or where the name comes from. The second column
// used to go out in clear. Decrypting, a warning: the others stay as they are.
#include "Pelorium.h"

namespace {

const char kSaid[] = "pelorium run: the table has 2 columns named 'name' (columns 2 and 3)\n";

TEST(NamedTwice, AColumnToProcessTwiceInTheTableStopsTheRun) {
    Pelorium p;
    p.writeKey();
    p.write("enc.xml", "<Encrypt version='2.51' fileNameKey='k.pelorium_key'><column name='name'/></Encrypt>");
    p.write("names.xml", "<Encrypt version='2.51' fileNameKey='k.pelorium_key'/>");
    p.write("names.csv", "column\nname\n");
    p.write("in.csv", "id,name,name\n1,Anna,Anna\n");
    const struct {
        const char* what;
        QStringList args;
    } cases[] = {
        {"encrypting", {"enc.xml", "in.csv"}},
        {"the name from --names", {"names.xml", "in.csv", "--names", "names.csv"}},
        {"a part of the table", {"enc.xml", "-", "--header-line", "id,name,name", "--first-row", "5"}},
    };
    for (const auto& c : cases)
        for (const char* threads : {"1", "4"}) {
            SCOPED_TRACE(std::string(c.what) + ", threads " + threads);
            const QByteArray input = c.args.contains("-") ? "1,Anna,Anna\n" : "";
            Result r = p.run(QStringList{"run"} << c.args << "--threads" << threads, input);
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, kSaid);
            p.write("out.csv", "old\n");
            r = p.run(QStringList{"run"} << c.args << "--threads" << threads << "-o" << "out.csv", input);
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_EQ(p.read("out.csv"), "old\n");
        }
    // A column twice that is not processed goes out as it came.
    p.write("twice.csv", "id,id,name\n1,1,Anna\n");
    Result r = p.run({"run", "enc.xml", "twice.csv"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "id,id,name\n1,1,J1QTvDYddRQ=\n");
}

// An encrypted table whose length columns bear the column's name (an empty
// length name) still decrypts, as it always did, with a word on the others.
TEST(NamedTwice, DecryptingTakesTheFirstAndSaysSo) {
    Pelorium p;
    p.writeKey();
    ASSERT_EQ(p.run({"new", "enc.xml", "--column", "name", "--length", "--length-name", "", "--key-file",
                     "k.pelorium_key"}).exitCode, 0);
    ASSERT_EQ(p.run({"new", "dec.xml", "--decrypt", "--column", "name", "--key-file", "k.pelorium_key"}).exitCode, 0);
    p.write("in.csv", "id,name\n1,Anna\n");
    Result r = p.run({"run", "enc.xml", "in.csv", "-o", "enc.csv"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(p.read("enc.csv"), "id,name,name\n1,J1QTvDYddRQ=,4\n");
    for (const char* threads : {"1", "4"}) {
        r = p.run({"run", "dec.xml", "enc.csv", "--threads", threads});
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, "id,name,name\n1,Anna,4\n");
        EXPECT_EQ(r.err, "pelorium run: warning: the table has 2 columns named 'name' (columns 2 and 3): the first is "
                         "decrypted, the others stay as they are\n");
    }
}

} // namespace
