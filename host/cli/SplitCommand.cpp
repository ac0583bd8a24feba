// pelorium split: where a CSV file can be cut into parts that a cluster runs
// one by one with "pelorium run --header-line ... --first-row ...".
#include <QFile>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/base/ByteStream.h"
#include "host/cli/CommandLine.h"
#include "host/cli/Commands.h"
#include "host/cli/TableOptions.h"
#include "host/csv/TableCutter.h"

namespace {

const char kAbout[] =
    "Prints the byte offsets where the table IN.csv can be cut into parts that are\n"
    "run alone: record ends only (a quoted field may hold line breaks), found by a\n"
    "scan of the bytes, without parsing them into cells. A part ends at the first\n"
    "record end at or after each multiple of the part size past the header, so\n"
    "parts hold whole records and a record longer than a part makes fewer parts.";
const char kEpilog[] =
    "Output: one line per cut, \"OFFSET<TAB>ROWS<TAB>LINES\", each as soon as it is\n"
    "found: OFFSET the bytes of the file before the cut, ROWS the data rows before\n"
    "it (the part's 'pelorium run --first-row'), LINES the physical lines ended\n"
    "before it (the part's --first-line is LINES + 1). The first line is the\n"
    "header's end (ROWS 0; a byte-order mark belongs to the header), the last the\n"
    "file's size with every row. The parts are the byte ranges between consecutive\n"
    "lines; the first line and the last are there even when they are equal.\n"
    "\n"
    "BYTES is a whole number with an optional unit: kB, MB, GB, TB (powers of\n"
    "1000) or KiB, MiB, GiB, TiB (powers of 1024), e.g. 64MB.\n"
    "A compressed file (gzip, zstd) or standard input cannot be cut.\n"
    "\n"
    "Exit status: 0 success, 2 a usage error or a file that cannot be cut.";

// "64MB", "1GiB", "4096": false for anything else or zero.
bool parseBytes(const QString& text, uint64_t* bytes) {
    int digits = 0;
    while (digits < text.size() && text[digits].isDigit() && text[digits].unicode() < 0x80) ++digits;
    if (digits == 0 || digits > 15) return false;
    const QString unit = text.mid(digits).toLower();
    static const struct {
        const char* name;
        uint64_t factor;
    } units[] = {
        {"", 1},           {"b", 1},
        {"k", 1000},       {"kb", 1000},           {"m", 1000000},           {"mb", 1000000},
        {"g", 1000000000}, {"gb", 1000000000},     {"t", 1000000000000},     {"tb", 1000000000000},
        {"ki", 1ull << 10}, {"kib", 1ull << 10},   {"mi", 1ull << 20},       {"mib", 1ull << 20},
        {"gi", 1ull << 30}, {"gib", 1ull << 30},   {"ti", 1ull << 40},       {"tib", 1ull << 40},
    };
    for (const auto& u : units) {
        if (unit != QLatin1String(u.name)) continue;
        const uint64_t n = text.left(digits).toULongLong();
        if (n == 0 || n > UINT64_MAX / u.factor) return false;
        *bytes = n * u.factor;
        return true;
    }
    return false;
}

// The options, in the order the help lists them.
struct SplitLine {
    QString parts, size, pluginPath; // the plug-in only tells --version its action
    bool haveParts = false, haveSize = false;
    DelimiterOptions delimiter;
    CommandLine cl{"split", "IN.csv --parts N [OPTION]...\nIN.csv --size BYTES [OPTION]...", kAbout, kEpilog};
    SplitLine() {
        cl.option("--parts", &parts, "N", "cut into N parts of about equal size", &haveParts);
        cl.option("--size", &size, "BYTES", "cut into parts of about BYTES each", &haveSize);
        delimiter.declare(cl, "the byte between fields: ',' (default), ';', 'tab', ...;\nwith one column, blank lines are rows");
        cl.pluginOption(&pluginPath);
    }
};

// The cut the options ask for, checked in the order their errors are told.
Outcome readPlan(const SplitLine& line, CutPlan* plan, char* delimiter) {
    if (line.cl.operands().size() != 1) return Outcome::usageError(QStringLiteral("expected IN.csv"));
    if (line.haveParts == line.haveSize) return Outcome::usageError(QStringLiteral("give either --parts N or --size BYTES"));
    if (line.haveParts) {
        bool ok = false;
        plan->parts = line.parts.toULongLong(&ok);
        if (!ok || plan->parts == 0 || plan->parts > 1000000000)
            return Outcome::usageError(
                QStringLiteral("--parts '%1': expected a whole number from 1 to 1000000000").arg(line.parts));
    } else if (!parseBytes(line.size, &plan->partSize)) {
        return Outcome::usageError(
            QStringLiteral("--size '%1': expected a number of bytes, such as 1048576 or 64MB").arg(line.size));
    }
    const Outcome read = line.delimiter.read(delimiter);
    if (read.ok() && line.cl.operands()[0] == QLatin1String("-"))
        return Outcome::usageError(QStringLiteral("standard input cannot be cut: the offsets need a file"));
    return read;
}

// The table, opened for a scan: a regular file, nothing else.
Outcome openTable(const QString& input, int* fd) {
    // Not blocking: the open of a FIFO would wait for a writer.
    *fd = ::open(QFile::encodeName(input).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (*fd < 0)
        return Outcome::failure(
            QStringLiteral("%1: cannot open: %2").arg(input, QString::fromLocal8Bit(systemReason(errno).c_str())));
    struct stat st {};
    if (::fstat(*fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(*fd);
        return Outcome::failure(S_ISDIR(st.st_mode)
                                    ? QStringLiteral("%1: is a folder").arg(input)
                                    : QStringLiteral("%1: not a regular file: a pipe or a device cannot be cut").arg(input));
    }
    ::fcntl(*fd, F_SETFL, ::fcntl(*fd, F_GETFL) & ~O_NONBLOCK);
    return Outcome::success();
}

Outcome endOfCut(const CutResult& result, const QString& input) {
    switch (result.end) {
    case CutEnd::Done:
    case CutEnd::Stopped: return Outcome::success();
    case CutEnd::NoHeader: return Outcome::failure(QStringLiteral("%1: no header line").arg(input));
    case CutEnd::OpenHeader:
        return Outcome::failure(QStringLiteral("%1: a quoted field of the header does not end").arg(input));
    case CutEnd::LongHeader:
        return Outcome::failure(QStringLiteral("%1: the header line is longer than %2 MiB: is this a CSV table?")
                                    .arg(input)
                                    .arg(kMaxHeaderBytes >> 20));
    case CutEnd::Compressed:
        return Outcome::failure(QStringLiteral("%1: the table is %2-compressed and cannot be cut: offsets in "
                                               "compressed bytes mean nothing; decompress it first")
                                    .arg(input, QString::fromLatin1(result.format)));
    case CutEnd::ReadError:
        return Outcome::failure(
            QStringLiteral("%1: cannot read: %2").arg(input, QString::fromLocal8Bit(result.error.c_str())));
    case CutEnd::Changed: return Outcome::failure(QStringLiteral("%1: the file changed while it was read").arg(input));
    }
    return Outcome::success();
}

// Each cut as soon as it is found: a reader can start on the first parts
// while the scan goes on.
Outcome cut(const QString& input, const CutPlan& plan, char delimiter) {
    int fd = -1;
    const Outcome opened = openTable(input, &fd);
    if (!opened.ok()) return opened;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    bool writeFailed = false;
    const CutResult result = cutTable(fd, plan, delimiter, [&writeFailed](const TableCut& cut) {
        writeFailed = std::printf("%llu\t%llu\t%llu\n", static_cast<unsigned long long>(cut.offset),
                                  static_cast<unsigned long long>(cut.rows), static_cast<unsigned long long>(cut.lines)) < 0;
        return !writeFailed;
    });
    ::close(fd);
    const Outcome end = endOfCut(result, input);
    if (!end.ok()) return end;
    if (writeFailed || std::fflush(stdout) != 0 || std::ferror(stdout))
        return Outcome::failure(QStringLiteral("cannot write to standard output"));
    return Outcome::success();
}

} // namespace

CommandSyntax splitSyntax() {
    return SplitLine().cl.syntax(QStringLiteral("split"), QString());
}

int splitCommand(const Arguments& args) {
    SplitLine line;
    if (const std::optional<Outcome> end = line.cl.parse(args)) return finish("split", *end);
    CutPlan plan;
    char delimiter = ',';
    const Outcome read = readPlan(line, &plan, &delimiter);
    return finish("split", read.ok() ? cut(line.cl.operands()[0], plan, delimiter) : read);
}
