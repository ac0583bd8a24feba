// The edit window over an action and a table, as the preview's and the
// window's tests open it, and what they look at: the grid, the banner, the
// messages, `pelorium run` on the same files.
#pragma once

#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextDocument>
#include <functional>

#include "Support.h"
#include "host/platform/GlobalParameters.h"
#include "host/platform/MainUI.h"
#include "host/run/ActionFile.h"
#include "host/window/EditWindow.h"
#include "host/window/PreviewPane.h"
#include "host/window/RunDialog.h"

// Texts in failures as texts.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

constexpr int kWaitMs = 30000;

inline bool waitUntil(const std::function<bool()>& done) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > kWaitMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

// `pelorium run ACTION INPUT -o OUTPUT`: its exit status.
inline int pelRun(const QString& action, const QString& input, const QString& output, QString* err = nullptr) {
    QProcess p;
    p.start(QStringLiteral(PELORIUM_PROGRAM),
            {QStringLiteral("run"), action, input, QStringLiteral("-o"), output, QStringLiteral("--no-progress")});
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    if (err) *err = QString::fromUtf8(p.readAllStandardError());
    return p.exitCode();
}

// A tool tip as a person reads it, every character as it stands.
inline QString plainTip(const QModelIndex& index) {
    QTextDocument tip;
    tip.setHtml(index.data(Qt::ToolTipRole).toString());
    QString text = tip.toRawText();
    for (const QChar lineEnd : {QChar(QChar::LineSeparator), QChar(QChar::ParagraphSeparator)})
        text.replace(lineEnd, QLatin1Char('\n'));
    return text;
}

// A folder's names, hidden ones too.
inline QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// A table with missing values, empty texts, quotes and a line break.
inline QByteArray customers(int rows) {
    QByteArray t = "id,name,email\n";
    for (int i = 0; i < rows; ++i) {
        QByteArray name = "Name " + QByteArray::number(i);
        if (i % 7 == 3) name = "";          // missing
        if (i % 7 == 5) name = "\"\"";      // empty text
        if (i % 11 == 4) name = "\"Li, \"\"the\"\"\nsecond\"";
        t += QByteArray::number(i) + "," + name + "," + (i % 5 == 2 ? "" : "m" + QByteArray::number(i) + "@x.org") + "\n";
    }
    return t;
}

class WindowFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        writeAll(path("k.pelorium_key"), QByteArray("\x13\x34\x57\x79\x9b\xbc\xdf\xf1", 8));
        writeAll(path("other.pelorium_key"), QByteArray("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
        parameters.setBaseFolder(dir.path());
    }
    void TearDown() override {
        window.reset();
        action.reset();
        MainUI::setUserMode(1);
    }
    QString path(const char* name) const { return dir.filePath(QLatin1String(name)); }

    // The window over the action, with table open; its action file saved.
    void open(const QString& attributes, const QStringList& columns, const QByteArray& table, quint64 rows = 200) {
        QString content;
        for (const QString& c : columns) content += QStringLiteral("<column name='%1'/>").arg(c);
        action = actionFrom(attributes, &parameters, content);
        window.reset(new EditWindow(action.get(), path("action.xml")));
        window->setErrorReporter([this](QWidget*, const QString& m) { errors << m; });
        window->show();
        ASSERT_TRUE(window->save());
        writeAll(path("t.csv"), table);
        TableChoice choice;
        choice.path = path("t.csv");
        choice.rows = rows;
        QString error;
        ASSERT_TRUE(window->openTable(choice, &error)) << error.toStdString();
        waitForPreview();
    }
    void waitForPreview() {
        PreviewPane* pane = window->preview();
        ASSERT_TRUE(waitUntil([pane] { return !pane->busy() && pane->shown(); })) << "no preview";
    }
    PreviewModel* model() { return window->preview()->model(); }
    QStringList headers() {
        QStringList names;
        for (int c = 0; c < model()->columnCount(); ++c)
            names << model()->headerData(c, Qt::Horizontal).toString();
        return names;
    }
    // The grid, cell by cell: the text, or "<missing>".
    std::vector<std::vector<QString>> grid() {
        std::vector<std::vector<QString>> cells;
        for (int r = 0; r < model()->rowCount(); ++r) {
            cells.emplace_back();
            for (int c = 0; c < model()->columnCount(); ++c) {
                const QModelIndex i = model()->index(r, c);
                cells.back().push_back(i.data(PreviewModel::MissingRole).toBool() ? QStringLiteral("<missing>")
                                                                                  : i.data().toString());
            }
        }
        return cells;
    }
    // The first rows of a CSV file as grid() gives them.
    static std::vector<std::vector<QString>> cellsOf(const QByteArray& csv, size_t rows, QStringList* columns) {
        PreviewTable table;
        QString error;
        EXPECT_TRUE(readPreviewTable(csv.toStdString(), ',', QStringLiteral("t"), &table, &error))
            << error.toStdString();
        *columns = table.columns;
        std::vector<std::vector<QString>> cells;
        for (size_t r = 0; r < std::min(rows, table.rows.size()); ++r) {
            cells.emplace_back();
            for (const PreviewCell& c : table.rows[r]) cells.back().push_back(c.missing ? QStringLiteral("<missing>") : c.text);
        }
        return cells;
    }
    QString banner() { return window->preview()->banner()->isVisible() ? window->preview()->banner()->text() : QString(); }
    QStringList messageTexts() {
        QStringList texts;
        QListWidget* list = window->preview()->messages();
        for (int i = 0; i < list->count(); ++i) texts << list->item(i)->text();
        return texts;
    }

    QTemporaryDir dir;
    GlobalParameters parameters;
    std::unique_ptr<actionEncrypt> action;
    std::unique_ptr<EditWindow> window;
    QStringList errors;
};

// An action that encrypts with k.pelorium_key and adds both extra columns.
const QString kEncrypt = QStringLiteral("jobIsToEncrypt='1' fileNameKey='k.pelorium_key' extractPrefix='1' extractLength='1'");
