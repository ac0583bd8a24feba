/*
 * Takes a table run from file names to a finished output file, as free functions that a caller
 * strings together. outputRefusal() is meant to come before the files are opened. openTable() then
 * gives the input to the engine and finds the byte-order mark that startOutput() repeats once
 * openOutput() has opened the output. After the engine's run, outcomeOf() turns its result into an
 * Outcome, and commitOutput() puts the output in place. Failures to open, write or commit come
 * back as an Outcome naming the file.
 */
#include "host/run/RunFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstring>
#include <algorithm>
#include <memory>
#include <sched.h>
#include <sys/stat.h>

#include "contract/KeyMaterial.h"
#include "host/base/FileStreams.h"
#include "host/base/OutputFile.h"
#include "host/base/OutputPlace.h"
#include "host/csv/FirstLine.h"
#include "host/engine/RunEngine.h"
#include "host/engine/RunObserver.h"
#include "host/platform/ActionItem.h"
#include "host/run/ActionFile.h"

namespace {

const char kByteOrderMark[] = "\xEF\xBB\xBF";

// A new output gets the input's permission bits (less the umask), as cp
// gives them: a table readable by its owner only stays so.
mode_t newOutputBits(const RunFiles& files) {
    // The mask below drops the file type and the set-id and sticky bits: a mode of 0100640 gives
    // 0640.
    struct stat inputStat {};
    if (!RunFiles::isStdin(files.input) && ::stat(encodedPath(files.input).c_str(), &inputStat) == 0 &&
        S_ISREG(inputStat.st_mode))
        return inputStat.st_mode & 0777;
    // Standard input, a pipe, a device or a failed stat gives no bits to copy, so the usual 0666
    // is asked for.
    return 0666;
}

QString delimiterName(char delimiter) {
    return delimiter == '\t' ? QStringLiteral("tab") : QStringLiteral("'%1'").arg(QLatin1Char(delimiter));
}

} // namespace

int usableCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The call fails when the kernel's CPU mask does not fit cpu_set_t; the count is then 1, so a
    // caller gets at least one thread.
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return std::max(1, CPU_COUNT(&set));
}

std::string encodedPath(const QString& path) {
    // encodeName gives the bytes Qt itself would use for the file, so stat() and the file layer
    // look at the same name as QFileInfo does.
    return QFile::encodeName(path).toStdString();
}

QString reasonText(const std::string& reason) {
    return QString::fromLocal8Bit(reason.c_str());
}

QString outputRefusal(const RunFiles& files, const QString& keyFile) {
    // Standard output has no folder to test, but it still goes through the overwrite tests below.
    if (!files.toStdout()) {
        const QFileInfo out(files.output);
        if (!out.absoluteDir().exists())
            return QStringLiteral("%1: the folder %2 does not exist").arg(files.output, out.absolutePath());
        if (out.isDir()) return QStringLiteral("%1: is a folder").arg(files.output);
    }
    const std::string output = encodedPath(files.output);
    // A name that is not used, such as that of a names file in a run without one, is empty and
    // skipped.
    for (const QString& in : {files.input, files.names, files.action})
        if (!in.isEmpty() && outputWritesInto(output, encodedPath(in)))
            return QStringLiteral("%1: the output would overwrite an input").arg(files.outputName());
    if (!keyFile.isEmpty() && outputWritesInto(output, encodedPath(keyFile)))
        return QStringLiteral("%1: the output would overwrite the action's key file").arg(files.outputName());
    return QString();
}

Outcome openTable(const RunFiles& files, char delimiter, RunEngine& engine, bool* byteOrderMark, bool* crlf) {
    std::string reason;
    std::unique_ptr<ByteSource> source =
        openInput(RunFiles::isStdin(files.input) ? "-" : encodedPath(files.input), &reason);
    if (!source)
        return Outcome::failure(QStringLiteral("%1: cannot open: %2").arg(shownPath(files.input), reasonText(reason)),
                                shownPath(files.input));
    *byteOrderMark = source->hadByteOrderMark();
    auto watched = std::make_unique<FirstLineSource>(std::move(source));
    // The engine takes the source over, but first goes on referring to it, and both the success
    // and the failure path below read it. The engine must therefore keep the source alive after
    // openInput(), even when that fails.
    FirstLineSource& first = *watched;
    QString error;
    if (engine.openInput(std::move(watched), RunFiles::displayName(files.input), &error)) {
        // The read ahead is done when the caller passed crlf and the header was read; on a failure
        // *crlf keeps its value.
        if (crlf) {
            first.readFirstRecord();
            *crlf = first.crlf();
        }
        return Outcome::success();
    }
    // A header that does not parse, with quotes, may be one read with the
    // wrong delimiter: what a header of one field would be told.
    const QString line = QString::fromUtf8(first.firstLine().data(), static_cast<int>(first.firstLine().size()));
    const DelimiterGuess* guess = guessDelimiter(line);
    // The hint needs a header without the given delimiter. With ',' given and ';' guessed, the
    // header a;b gets the hint, while a;b,c does not, because it holds a comma.
    if (guess && guess->c != delimiter && !line.contains(QLatin1Char(delimiter)))
        error += QStringLiteral("\npelorium run: the header line holds %1 and no %2; if %1 separates the columns, run "
                                "with %3")
                     .arg(QLatin1String(guess->name), delimiterName(delimiter), QLatin1String(guess->option));
    return Outcome::failure(error, RunFiles::displayName(files.input));
}

contract::Record keyWarningLine(const QString& what) {
    return contract::hostLine("key-warning", contract::kLevelWarning, QStringLiteral("pelorium run: warning: ") + what);
}

Outcome runKeyOutcome(const LoadedAction& loaded, std::vector<contract::Record>* warnings) {
    const KeyVerdict verdict = prepareRunKey(loaded.action, loaded.values, *loaded.parameters);
    // Warnings are passed on even when the verdict is a refusal.
    for (const QString& w : verdict.warnings) warnings->push_back(keyWarningLine(w));
    return verdict.refusal.isEmpty() ? Outcome::success() : Outcome::refused(verdict.refusal);
}

bool processesNoColumn(const contract::Parameters& p, const QStringList& more) {
    return p.columnNames.isEmpty() && more.isEmpty();
}

std::vector<contract::Record> runWarnings(const contract::Parameters& p, const QStringList& more) {
    std::vector<contract::Record> lines;
    if (processesNoColumn(p, more))
        lines.push_back(contract::hostLine(
            "no-column", contract::kLevelWarning,
            QStringLiteral("pelorium run: warning: no column is %1: the output holds the input's values unchanged")
                .arg(p.jobIsToEncrypt ? QStringLiteral("encrypted") : QStringLiteral("decrypted"))));
    return lines;
}

RunWatch watchOf(ActionItem* action, const contract::Parameters& p, const QStringList& more, bool strict) {
    RunWatch watch;
    watch.columns = p.columnNames + more;
    watch.encrypting = p.jobIsToEncrypt;
    watch.prefixName = p.colNameForPrefix;
    watch.lengthName = p.colNameForLength;
    watch.strict = strict;
    // The address is kept, not a copy, so what cipherTraits() refers to must outlive the watch.
    watch.cipher = &p.cipherTraits();
    // The key must have been handed to the action before this call; without one the two key fields
    // keep their defaults.
    if (const auto& key = action->runKey()) {
        watch.keyFileBytes = key->bytes.size();
        watch.keyFileReason = key->reason;
    }
    return watch;
}

Outcome openOutput(const RunFiles& files, OutputFile* output) {
    std::string reason;
    if (!output->open(files.toStdout() ? "-" : encodedPath(files.output), newOutputBits(files), &reason))
        return Outcome::failure(QStringLiteral("%1: %2").arg(files.outputName(), reasonText(reason)), files.outputName());
    if (files.writeBack) output->startWriteBack();
    return Outcome::success();
}

Outcome startOutput(const RunFiles& files, bool byteOrderMark, bool headerOutput, OutputFile* output) {
    // The tests run from left to right, so the mark is written when the input had one and this
    // output starts with the header. strlen gives its 3 bytes, without the closing zero that
    // sizeof would add.
    if (!byteOrderMark || !headerOutput || output->sink().write(kByteOrderMark, std::strlen(kByteOrderMark)))
        return Outcome::success();
    return Outcome::failure(
        QStringLiteral("%1: cannot write: %2").arg(files.outputName(), reasonText(output->sink().error())),
        files.outputName());
}

// For an output error, result.error gets the file name and "cannot write" put before it; for an
// input error it is passed on unchanged. An action error gives an Outcome without text.
Outcome outcomeOf(const RunResult& result, const RunFiles& files) {
    switch (result.end) {
    case RunResult::Interrupted: return Outcome::interrupted();
    case RunResult::OutputError:
        return Outcome::failure(QStringLiteral("%1: cannot write: %2").arg(files.outputName(), result.error),
                                files.outputName());
    case RunResult::InputError: return Outcome::failure(result.error, RunFiles::displayName(files.input));
    case RunResult::ActionError: return Outcome::actionStopped();
    case RunResult::Done: break;
    }
    return Outcome::success();
}

Outcome commitOutput(const RunFiles& files, OutputFile* output) {
    std::string reason;
    if (!output->commit(&reason))
        return Outcome::failure(QStringLiteral("%1: %2").arg(files.outputName(), reasonText(reason)), files.outputName());
    return Outcome::success();
}
