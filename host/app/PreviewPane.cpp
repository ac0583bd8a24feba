#include "PreviewPane.h"

#include <QButtonGroup>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QRadioButton>
#include <QTableView>
#include <QVBoxLayout>

#include "ActionSnapshot.h"
#include "MessageList.h"
#include "contract/RunMessages.h"

namespace {

constexpr int kRowRole = Qt::UserRole + 1;

} // namespace

PreviewPane::PreviewPane(ActionItem* action, int threads, QWidget* parent)
    : QWidget(parent), m_action(action), m_runner(new PreviewRunner(threads)) {
    setObjectName(QStringLiteral("previewPane"));
    m_model = new PreviewModel(this);

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("previewStatus"));
    // A long name must not widen the window.
    m_status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* bar = new QHBoxLayout;
    bar->addWidget(m_status, 1);
    bar->addLayout(viewButtons());

    m_banner = new QLabel(this);
    m_banner->setObjectName(QStringLiteral("previewBanner"));
    m_banner->setWordWrap(true);
    m_banner->setMargin(6);
    m_banner->setTextFormat(Qt::PlainText);
    m_banner->hide();

    m_grid = new QTableView(this);
    m_grid->setObjectName(QStringLiteral("previewGrid"));
    m_grid->setModel(m_model);
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->setAlternatingRowColors(false);
    m_grid->verticalHeader()->setDefaultSectionSize(m_grid->fontMetrics().height() + 6);
    m_grid->horizontalHeader()->setDefaultSectionSize(120);
    m_grid->horizontalHeader()->setMaximumSectionSize(260);

    m_messages = new QListWidget(this);
    m_messages->setObjectName(QStringLiteral("previewMessages"));
    m_messages->setMaximumHeight(m_messages->fontMetrics().height() * 5 + 8);
    m_messages->hide();
    connect(m_messages, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        const QVariant row = item->data(kRowRole);
        if (row.isValid()) selectRow(row.toLongLong());
    });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 4, 6, 6);
    layout->addLayout(bar);
    layout->addWidget(m_banner);
    layout->addWidget(m_grid, 1);
    layout->addWidget(m_messages);

    m_pause.setSingleShot(true);
    m_pause.setInterval(kPauseMs);
    connect(&m_pause, &QTimer::timeout, this, &PreviewPane::refresh);
    connect(m_runner.get(), &PreviewRunner::finished, this, &PreviewPane::showResult);
    showStatus();
}

PreviewPane::~PreviewPane() = default;

QLayout* PreviewPane::viewButtons() {
    m_views = new QButtonGroup(this);
    auto* row = new QHBoxLayout;
    const struct {
        const char* name;
        QString text;
        PreviewModel::View view;
    } views[] = {{"rbPreviewInput", tr("Input"), PreviewModel::View::Input},
                 {"rbPreviewOutput", tr("Output"), PreviewModel::View::Output},
                 {"rbPreviewBoth", tr("Side by side"), PreviewModel::View::SideBySide}};
    for (const auto& v : views) {
        auto* button = new QRadioButton(v.text, this);
        button->setObjectName(QLatin1String(v.name));
        button->setChecked(v.view == m_model->view());
        m_views->addButton(button, static_cast<int>(v.view));
        row->addWidget(button);
    }
    connect(m_views, &QButtonGroup::idClicked, this, [this](int id) { setView(static_cast<PreviewModel::View>(id)); });
    return row;
}

void PreviewPane::setTable(const TableChoice& table) {
    m_runner->setTable(table);
    m_requestedCopy.reset();
    refresh();
}

void PreviewPane::parametersChanged() {
    if (!hasTable()) return;
    m_pause.start();
    showStatus();
}

void PreviewPane::refresh() {
    m_pause.stop();
    if (!hasTable()) return;
    std::shared_ptr<ActionSnapshot> copy = ActionSnapshot::of(m_action);
    if (copy && m_requestedCopy && copy->sameRunAs(*m_requestedCopy)) {
        showStatus();
        return;
    }
    m_requestedCopy = copy;
    m_requested = m_runner->run(copy);
    showStatus();
}

void PreviewPane::setView(PreviewModel::View view) {
    m_model->setView(view);
    m_grid->resizeColumnsToContents();
    if (QAbstractButton* b = m_views->button(static_cast<int>(view))) b->setChecked(true);
}

void PreviewPane::showResult(std::shared_ptr<const PreviewResult> result) {
    // An answer that a newer request has replaced is not shown.
    if (result->serial < m_requested) return;
    m_shown = result;
    if (!result->tableError.isEmpty()) {
        m_model->clear();
        m_messages->clear();
        m_messages->hide();
        showBanner(result->tableError, true);
    } else if (result->output) {
        const PreviewOutput& out = *result->output;
        m_model->setPreview(result->output, result->action ? result->action->columns() : QStringList());
        m_grid->resizeColumnsToContents();
        // The hints stand in the banner.
        fillMessageList(m_messages, out.messages, QStringList(), kRowRole);
        QStringList lines;
        bool error = out.result.end != RunResult::Done;
        if (out.result.end == RunResult::ActionError) {
            for (const PreviewMessage& m : out.messages)
                if (m.level == contract::kLevelError) lines << messageLine(m.text);
        } else if (error) {
            lines << out.result.error;
        }
        for (const QString& hint : out.hostLines) lines << hintLine(hint);
        showBanner(lines.join(QLatin1Char('\n')), error);
    } else {
        m_model->clear();
        showBanner(tr("The plug-in could not copy the action for the preview"), true);
    }
    showStatus();
    emit updated();
}

void PreviewPane::showBanner(const QString& text, bool error) {
    m_banner->setText(text);
    m_banner->setProperty("error", error);
    m_banner->setStyleSheet(error ? QStringLiteral("background:#fbd5d5; color:#5c0000; border:1px solid #d77;")
                                  : QStringLiteral("background:#fff1c2; color:#4d3800; border:1px solid #d9b44a;"));
    m_banner->setVisible(!text.isEmpty());
}

void PreviewPane::showStatus() {
    if (!hasTable()) {
        m_status->setText(tr("No table: File > Open table... shows what the action does to one"));
        return;
    }
    const QString name = QFileInfo(table().path).fileName();
    QString text;
    const int rows = m_model->rowCount();
    if (m_shown && m_shown->tableError.isEmpty() && m_shown->output)
        text = m_shown->complete ? tr("%1: the whole table, %n row(s)", nullptr, rows).arg(name)
                                 : tr("%1: the first %n row(s)", nullptr, rows).arg(name);
    else
        text = name;
    if (busy()) text += tr(" (updating...)");
    m_status->setText(text);
}

void PreviewPane::selectRow(qint64 row) {
    const int r = m_model->gridRow(row);
    if (r < 0 || r >= m_model->rowCount()) return;
    m_grid->selectRow(r);
    m_grid->scrollTo(m_model->index(r, 0));
}
