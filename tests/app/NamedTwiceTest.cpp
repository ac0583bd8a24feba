// A table with a second column of a name the action processes: the run stops
// before its first row (exit status 1, the columns named), nothing written,
// whatever the thread count, the job, or where the name comes from. The
// second column used to go out in clear.
#include "Pelorium.h"

namespace {

const char kSaid[] = "pelorium run: the table has 2 columns named 'name' (columns 2 and 3)\n";

TEST(NamedTwice, AColumnToProcessTwiceInTheTableStopsTheRun) {
    Pelorium p;
    p.writeKey();
    p.write("enc.xml", "<Encrypt version='2.51' fileNameKey='k.pelorium_key'><column name='name'/></Encrypt>");
    p.write("dec.xml", "<Encrypt version='2.51' jobIsToEncrypt='0' fileNameKey='k.pelorium_key'><column name='name'/>"
                       "</Encrypt>");
    p.write("names.xml", "<Encrypt version='2.51' fileNameKey='k.pelorium_key'/>");
    p.write("names.csv", "column\nname\n");
    p.write("in.csv", "id,name,name\n1,Anna,Anna\n");
    const struct {
        const char* what;
        QStringList args;
    } cases[] = {
        {"encrypting", {"enc.xml", "in.csv"}},
        {"decrypting", {"dec.xml", "in.csv"}},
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
    const Result r = p.run({"run", "enc.xml", "twice.csv"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "id,id,name\n1,1,J1QTvDYddRQ=\n");
}

} // namespace
