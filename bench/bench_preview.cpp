// The edit window's preview and Run on table on a large table, against the
// targets: a preview of a 1 GB table (and of a 1 GB gzip table) shown within
// 0.3 s of opening it; a parameter change shown within 0.1 s after the pause;
// the window with its preview under 150 MB; Run on table at most 1.1x the
// time of `pelorium run` on the same table. PELORIUM_BENCH_PREVIEW_MB sets the
// table's size (default 1024).
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "host/base/OutputFile.h"
#include "host/run/ActionFile.h"
#include "host/window/EditWindow.h"
#include "host/window/PreviewPane.h"
#include "host/window/RunDialog.h"

namespace {

double seconds(const QElapsedTimer& t) {
    return static_cast<double>(t.nsecsElapsed()) / 1e9;
}

bool waitUntil(const std::function<bool()>& done, int ms = 600000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 1);
    }
    return true;
}

// A table of about `bytes` bytes: id, name, email, city. A path ending in
// ".gz" is compressed as `pelorium run` writes one.
bool writeTable(const std::string& path, uint64_t bytes) {
    OutputFile out;
    std::string error;
    if (!out.open(path, &error)) return false;
    std::string block = "id,name,email,city\n";
    static const char* const cities[] = {"London", "Paris", "Zürich", "Kraków", "Lisboa", "Oslo"};
    uint64_t written = 0;
    for (uint64_t i = 0; written < bytes; ++i) {
        block += std::to_string(i) + ",Person " + std::to_string(i * 7919 % 100003) + ",p" + std::to_string(i) +
                 "@example.org," + cities[i % 6] + "\n";
        if (block.size() > (1 << 20)) {
            if (!out.sink().write(block.data(), block.size())) return false;
            written += block.size();
            block.clear();
        }
    }
    if (!out.sink().write(block.data(), block.size())) return false;
    return out.commit(&error);
}

long memoryKb(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field)) return line.mid(static_cast<int>(strlen(field))).trimmed().split(' ').first().toLong();
    return -1;
}

void report(const char* what, double value, double target, const char* unit) {
    std::printf("%-44s %9.3f %s  (target %.3f %s: %s)\n", what, value, unit, target, unit,
                value <= target ? "met" : "MISSED");
}

bool sameBytes(const QString& a, const QString& b) {
    QFile fa(a), fb(b);
    if (!fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly) || fa.size() != fb.size()) return false;
    while (!fa.atEnd())
        if (fa.read(1 << 20) != fb.read(1 << 20)) return false;
    return true;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const uint64_t mb = qEnvironmentVariableIsSet("PELORIUM_BENCH_PREVIEW_MB")
                            ? qEnvironmentVariable("PELORIUM_BENCH_PREVIEW_MB").toULongLong()
                            : 1024;
    QTemporaryDir dir;
    if (!dir.isValid()) return 1;
    const QString plain = dir.filePath(QStringLiteral("table.csv")), gzip = dir.filePath(QStringLiteral("table.csv.gz"));
    std::printf("writing a %llu MB table and its gzip copy...\n", static_cast<unsigned long long>(mb));
    std::fflush(stdout);
    if (!writeTable(plain.toStdString(), mb << 20) || !writeTable(gzip.toStdString(), mb << 20)) return 1;
    QFile key(dir.filePath(QStringLiteral("k.pelorium_key")));
    key.open(QIODevice::WriteOnly);
    key.write("\x13\x34\x57\x79\x9b\xbc\xdf\xf1", 8);
    key.close();
    const QString actionPath = dir.filePath(QStringLiteral("action.xml"));
    QFile action(actionPath);
    action.open(QIODevice::WriteOnly);
    action.write("<Encrypt version='2.51' jobIsToEncrypt='1' fileNameKey='k.pelorium_key' extractPrefix='1' "
                 "extractLength='1'>\n  <column name='name'/>\n  <column name='email'/>\n</Encrypt>\n");
    action.close();

    LoadedAction loaded;
    QString error;
    if (!loadActionFile(actionPath, QStringLiteral(PELORIUM_DEFAULT_PLUGIN), loaded, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    EditWindow window(loaded.action, actionPath);
    window.show();
    PreviewPane* pane = window.preview();

    // Opening: from the call to the grid filled.
    for (const QString& path : {plain, gzip}) {
        TableChoice table;
        table.path = path;
        const std::shared_ptr<const PreviewResult> before = pane->shown();
        QElapsedTimer t;
        t.start();
        if (!window.openTable(table, &error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        waitUntil([&] { return pane->shown() != before && !pane->busy(); });
        const QString what = QStringLiteral("preview of the %1 MB %2 table shown").arg(mb).arg(
            path == gzip ? QStringLiteral("gzip") : QStringLiteral("plain"));
        report(qPrintable(what), seconds(t), 0.3, "s");
        if (pane->model()->rowCount() != 200) std::printf("  (the grid holds %d rows)\n", pane->model()->rowCount());
    }

    // A parameter change: from the end of the pause to the grid updated.
    QLineEdit* prefix = window.findChild<QLineEdit*>(QStringLiteral("lePrefixName"));
    std::vector<double> updates;
    for (int i = 0; i < 21 && prefix; ++i) {
        prefix->setText(QStringLiteral("P%1_").arg(i));
        const std::shared_ptr<const PreviewResult> before = pane->shown();
        QElapsedTimer t;
        t.start();
        pane->refresh(); // what the pause's end calls
        waitUntil([&] { return pane->shown() != before && !pane->busy(); });
        updates.push_back(seconds(t));
    }
    report("a parameter change shown after the pause (median)", median(updates), 0.1, "s");
    report("  the slowest of 21", *std::max_element(updates.begin(), updates.end()), 0.1, "s");
    report("memory of the window with its preview (RSS)", static_cast<double>(memoryKb("VmRSS:")) / 1024, 150, "MB");

    // Run on table against pelorium run, on the plain table, best of three,
    // with the action as its file holds it.
    if (prefix) prefix->setText(QStringLiteral("Prefix_"));
    TableChoice table;
    table.path = plain;
    window.openTable(table, &error);
    RunDialog* dialog = window.runDialog();
    const QString fromWindow = dir.filePath(QStringLiteral("window.csv")), fromRun = dir.filePath(QStringLiteral("run.csv"));
    dialog->setOutput(fromWindow);
    std::vector<double> windowTimes, runTimes;
    auto runFromWindow = [&] {
        QElapsedTimer t;
        t.start();
        dialog->start();
        waitUntil([&] { return dialog->summary() != nullptr; });
        windowTimes.push_back(seconds(t));
        return dialog->summary()->end == TableRunSummary::Done;
    };
    auto runCommand = [&] {
        QProcess run;
        QElapsedTimer t;
        t.start();
        run.start(QStringLiteral(PELORIUM_PROGRAM),
                  {QStringLiteral("run"), actionPath, plain, QStringLiteral("-o"), fromRun, QStringLiteral("--no-progress")});
        run.waitForFinished(-1);
        runTimes.push_back(seconds(t));
        return run.exitCode() == 0;
    };
    // Three rounds, each side first in turn: what one writes, the page cache
    // writes back while the other runs.
    for (int i = 0; i < 3; ++i) {
        const bool ok = i % 2 == 0 ? runFromWindow() && runCommand() : runCommand() && runFromWindow();
        if (!ok) {
            std::fprintf(stderr, "a run failed\n");
            return 1;
        }
        std::printf("  round %d: Run on table %.2f s, pelorium run %.2f s\n", i + 1, windowTimes.back(), runTimes.back());
    }
    const double w = *std::min_element(windowTimes.begin(), windowTimes.end());
    const double r = *std::min_element(runTimes.begin(), runTimes.end());
    std::printf("Run on table %.2f s, pelorium run %.2f s, the same bytes: %s\n", w, r,
                sameBytes(fromWindow, fromRun) ? "yes" : "NO");
    report("Run on table / pelorium run", w / r, 1.1, "x");
    return 0;
}
