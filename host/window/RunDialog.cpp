#include "host/window/RunDialog.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "contract/RunMessages.h"
#include "host/engine/Progress.h"
#include "host/run/ActionSnapshot.h"
#include "host/window/MessageList.h"

namespace {

constexpr int kTickMs = 100;
constexpr int kBarSteps = 1000;

QString chooseSaveFile(QWidget* parent, const QString& caption, const QString& start) {
    return QFileDialog::getSaveFileName(parent, caption, start, RunDialog::tr("CSV tables (*.csv *.csv.gz *.csv.zst);;All files (*)"));
}

bool ask(QWidget* parent, const QString& title, const QString& question) {
    return QMessageBox::question(parent, title, question, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
}

bool askToReplace(QWidget* parent, const QString& path) {
    return QMessageBox::question(parent, RunDialog::tr("Replace the file?"),
                                 RunDialog::tr("%1 exists. Replace it with the output?").arg(path),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

QString seconds(double s) {
    return s < 10 ? QString::number(s, 'f', 2) : QString::number(s, 'f', 1);
}

} // namespace

RunDialog::RunDialog(std::function<std::shared_ptr<ActionSnapshot>()> makeAction, const QString& actionFile,
                     const TableChoice& table, int threads, QWidget* parent)
    : QDialog(parent), m_makeAction(std::move(makeAction)), m_actionFile(actionFile), m_threads(threads),
      m_choose(chooseSaveFile), m_confirmReplace(askToReplace) {
    setObjectName(QStringLiteral("RunDialog"));
    setWindowTitle(tr("Run on table"));
    setModal(false);

    auto* form = new QFormLayout;
    form->addRow(tr("Output:"), outputRow());
    m_strict = new QCheckBox(tr("Stop at the first value that decrypts to invalid characters (--strict)"), this);
    m_strict->setObjectName(QStringLiteral("cbStrict"));
    m_strict->setToolTip(tr("As pelorium run --strict: the run stops there and writes nothing; without it such "
                            "values are warnings"));
    form->addRow(QString(), m_strict);

    m_bar = new QProgressBar(this);
    m_bar->setObjectName(QStringLiteral("progressBar"));
    m_bar->setRange(0, kBarSteps);
    m_bar->setValue(0);
    m_progress = new QLabel(this);
    m_progress->setObjectName(QStringLiteral("progressText"));
    m_progress->hide();
    m_result = new QLabel(this);
    m_result->setObjectName(QStringLiteral("runSummary"));
    m_result->setWordWrap(true);
    m_result->setTextFormat(Qt::PlainText);
    m_result->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_messages = new QListWidget(this);
    m_messages->setObjectName(QStringLiteral("runMessages"));
    m_messages->hide();

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(m_bar);
    layout->addWidget(m_progress);
    layout->addWidget(m_result);
    layout->addWidget(m_messages, 1);
    layout->addLayout(buttonRow());
    resize(520, sizeHint().height());

    m_tick.setInterval(kTickMs);
    connect(&m_tick, &QTimer::timeout, this, &RunDialog::showProgress);
    setTable(table);
}

RunDialog::~RunDialog() = default;

QLayout* RunDialog::outputRow() {
    m_output = new QLineEdit(this);
    m_output->setObjectName(QStringLiteral("leOutput"));
    connect(m_output, &QLineEdit::textEdited, this, [this] {
        m_outputChosen = true;
        m_replaceConfirmed.clear();
    });
    m_browse = new QPushButton(tr("Browse..."), this);
    m_browse->setObjectName(QStringLiteral("pbBrowseOutput"));
    connect(m_browse, &QPushButton::clicked, this, &RunDialog::browse);
    auto* row = new QHBoxLayout;
    row->addWidget(m_output, 1);
    row->addWidget(m_browse);
    return row;
}

QLayout* RunDialog::buttonRow() {
    m_start = new QPushButton(tr("Run"), this);
    m_start->setObjectName(QStringLiteral("pbRun"));
    m_start->setDefault(true);
    connect(m_start, &QPushButton::clicked, this, [this] { start(); });
    // Cancel while a run goes, Close otherwise.
    m_cancel = new QPushButton(tr("Close"), this);
    m_cancel->setObjectName(QStringLiteral("pbCancelRun"));
    connect(m_cancel, &QPushButton::clicked, this, [this] { running() ? cancel() : hide(); });
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(m_start);
    row->addWidget(m_cancel);
    return row;
}

QString RunDialog::defaultOutput(const QString& input, bool encrypting) {
    const QFileInfo in(input);
    QString name = in.fileName(), compression;
    for (const char* suffix : {".gz", ".zst"})
        if (name.endsWith(QLatin1String(suffix)) && name.size() > static_cast<int>(strlen(suffix))) {
            compression = QLatin1String(suffix);
            name.chop(compression.size());
        }
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QString base = dot > 0 ? name.left(dot) : name;
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    const QString mark = encrypting ? QStringLiteral(".encrypted") : QStringLiteral(".decrypted");
    return in.absoluteDir().filePath(base + mark + extension + compression);
}

void RunDialog::setTable(const TableChoice& table) {
    m_table = table;
    if (m_outputChosen) return;
    std::shared_ptr<ActionSnapshot> action = m_makeAction();
    m_output->setText(defaultOutput(table.path, !action || action->encrypting()));
}

void RunDialog::setOutput(const QString& path) {
    m_output->setText(path);
    m_outputChosen = true;
    m_replaceConfirmed = path;
}

QString RunDialog::output() const {
    return m_output->text();
}

void RunDialog::browse() {
    const QString chosen = m_choose(this, tr("Write the output to"), output());
    if (!chosen.isEmpty()) setOutput(chosen);
}

bool RunDialog::start() {
    if (running()) {
        setResult(tr("A run goes on: wait for its end or cancel it before another"));
        return false;
    }
    std::shared_ptr<ActionSnapshot> action = m_makeAction();
    if (!action) {
        setResult(tr("The plug-in could not copy the action for the run"));
        return false;
    }
    if (output().isEmpty()) {
        setResult(tr("Choose where the output goes"));
        return false;
    }
    std::unique_ptr<TableRun> run = newRun(action);
    // What would refuse the run is said before anything is asked.
    const Outcome check = run->check();
    if (!check.ok()) {
        TableRunSummary refused;
        refused.end = TableRunSummary::Failed;
        refused.error = check.message();
        ended(refused);
        return true;
    }
    if (!confirm(*action)) return false;
    m_summary.reset();
    m_run = std::move(run);
    connect(m_run.get(), &TableRun::finished, this, &RunDialog::ended);
    setResult(tr("Running..."));
    m_messages->clear();
    m_messages->hide();
    m_bar->setRange(0, kBarSteps);
    m_bar->setValue(0);
    m_progress->clear();
    m_progress->show();
    setRunning(true);
    m_run->start();
    emit started();
    return true;
}

std::unique_ptr<TableRun> RunDialog::newRun(std::shared_ptr<ActionSnapshot> action) {
    RunFiles files;
    files.action = m_actionFile;
    files.input = m_table.path;
    files.output = output();
    RunSettings settings;
    settings.delimiter = settings.outputDelimiter = m_table.delimiter;
    settings.types = m_table.types;
    settings.threads = m_threads;
    settings.watch.strict = m_strict->isChecked();
    return std::make_unique<TableRun>(std::move(action), files, settings);
}

bool RunDialog::confirm(const ActionSnapshot& action) {
    const QString name = QFileInfo(output()).fileName();
    if (processesNoColumn(action.values(), QStringList()) &&
        !ask(this, tr("No column chosen"),
             tr("No column is %1: %2 would hold the values of %3 unchanged. Write it all the same?")
                 .arg(action.encrypting() ? tr("encrypted") : tr("decrypted"), name,
                      QFileInfo(m_table.path).fileName())))
        return false;
    if (QFileInfo::exists(output()) && output() != m_replaceConfirmed) {
        if (!m_confirmReplace(this, output())) return false;
        m_replaceConfirmed = output();
    }
    return true;
}

void RunDialog::cancel() {
    if (m_run) m_run->cancel();
}

void RunDialog::setRunning(bool running) {
    m_start->setEnabled(!running);
    m_output->setEnabled(!running);
    m_browse->setEnabled(!running);
    m_strict->setEnabled(!running);
    m_cancel->setText(running ? tr("Cancel") : tr("Close"));
    if (running)
        m_tick.start();
    else
        m_tick.stop();
}

QString RunDialog::progressText() const {
    return m_progress->text();
}

QString RunDialog::resultText() const {
    return m_result->text();
}

void RunDialog::showProgress() {
    if (!m_run) return;
    const double f = m_run->fraction();
    if (f >= 0) {
        m_bar->setRange(0, kBarSteps);
        m_bar->setValue(static_cast<int>(f * kBarSteps));
    } else {
        m_bar->setRange(0, 0); // a pipe: the size is not known
    }
    const QString text = m_run->progressText();
    if (!text.isEmpty()) m_progress->setText(text);
    emit progressed();
}

void RunDialog::ended(const TableRunSummary& summary) {
    setRunning(false);
    m_summary = std::make_unique<TableRunSummary>(summary);
    // Over is over: no busy bar, no time left, no count the summary outdates.
    m_bar->setRange(0, kBarSteps);
    m_bar->setValue(summary.end == TableRunSummary::Done ? kBarSteps : 0);
    m_progress->clear();
    m_progress->hide();
    fillMessageList(m_messages, summary.messages, summary.hints, Qt::UserRole + 1);
    setResult(resultOf(summary));
    emit finished(summary);
}

QString RunDialog::resultOf(const TableRunSummary& summary) const {
    const QString rows = QString::fromStdString(groupedNumber(summary.rows));
    const QString took = seconds(summary.seconds);
    const QString name = QFileInfo(output()).fileName();
    switch (summary.end) {
    case TableRunSummary::Done:
        return tr("Done: %1 rows written to %2, %n warning(s), %3 s", nullptr, summary.warnings).arg(rows, name, took);
    case TableRunSummary::ActionStopped:
        return tr("The action stopped the run after %1 rows: nothing written, %2 is as it was").arg(rows, name);
    case TableRunSummary::Cancelled:
        return tr("Cancelled after %1 s: nothing written, %2 is as it was").arg(took, name);
    case TableRunSummary::Failed: break;
    }
    return summary.error;
}

void RunDialog::setResult(const QString& text) {
    m_result->setText(text);
    // A long text wraps: the dialog grows to show it whole, and the list.
    layout()->activate();
    const int needed = heightForWidth(width());
    if (needed > height()) resize(width(), needed);
}

bool RunDialog::askToCancel() {
    return ask(this, tr("Cancel the run?"),
               tr("The run on %1 goes on. Cancel it? Nothing is written then, and %2 stays as it was.")
                   .arg(QFileInfo(m_table.path).fileName(), QFileInfo(output()).fileName()));
}

void RunDialog::closeEvent(QCloseEvent* event) {
    // A run does not go on unseen behind a dialog that went: asked first.
    if (running()) {
        event->ignore();
        if (askToCancel()) cancel();
        return;
    }
    event->accept();
}

void RunDialog::reject() {
    // Esc.
    if (running()) {
        if (askToCancel()) cancel();
        return;
    }
    hide();
}
