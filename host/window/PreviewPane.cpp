/*
 * Ties the edited action, the background runner and the grid together. A parameter change starts a
 * pause; when it ends, refresh takes a snapshot of the action and hands it to the runner, whose
 * answer comes back to showResult and fills the model, the banner and the message list. Serial
 * numbers decide whether an answer is still wanted, and the last snapshot requested decides
 * whether a new run is needed. The status line is computed afresh from this state, so it is
 * rewritten after each step that changes it.
 */
#include "host/window/PreviewPane.h"

#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QFileInfo>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QRadioButton>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>

#include "contract/RunMessages.h"
#include "host/run/ActionFile.h"
#include "host/run/ActionSnapshot.h"
#include "host/window/MessageList.h"

namespace {

constexpr int kRowRole = Qt::UserRole + 1;
// Wide enough for a few columns of encrypted values.
constexpr int kPreferredWidth = 900;

// An action made without a key yet (a new one): its run stops at once, which
// says nothing the user does not know.
bool namesNoKey(const ActionSnapshot* action) {
    // Without an action the answer is false, so the ordinary banner is used.
    return action && action->namesNoKey();
}

} // namespace

PreviewPane::PreviewPane(ActionItem* action, int threads, QWidget* parent)
    : QWidget(parent), m_action(action), m_runner(new PreviewRunner(threads)) {
    setObjectName(QStringLiteral("previewPane"));
    // Made before the grid and the view buttons: newGrid attaches it, and viewButtons asks it for
    // the current view.
    m_model = new PreviewModel(this);

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("previewStatus"));
    // A long name must not widen the window: it wraps.
    m_status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_status->setWordWrap(true);
    auto* bar = new QHBoxLayout;
    bar->addWidget(m_status, 1);
    bar->addLayout(viewButtons());

    m_banner = new QLabel(this);
    m_banner->setObjectName(QStringLiteral("previewBanner"));
    m_banner->setWordWrap(true);
    m_banner->setMargin(6);
    // Messages may hold text that looks like markup; plain text shows it as it stands.
    m_banner->setTextFormat(Qt::PlainText);
    m_banner->hide();

    m_grid = newGrid();

    m_messages = new QListWidget(this);
    m_messages->setObjectName(QStringLiteral("previewMessages"));
    m_messages->setMaximumHeight(m_messages->fontMetrics().height() * 5 + 8);
    m_messages->hide();
    connect(m_messages, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        const QVariant row = item->data(kRowRole);
        // An item without a row number has nothing to select, so a click on it does nothing.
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

// m_runner is the last member declared and so the first destroyed; its destructor waits for the
// job in hand while the other members still exist.
PreviewPane::~PreviewPane() = default;

QTableView* PreviewPane::newGrid() {
    auto* grid = new QTableView(this);
    grid->setObjectName(QStringLiteral("previewGrid"));
    grid->setModel(m_model);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setAlternatingRowColors(false);
    // A value is cut at the cell's edge only: wrapped, it would show its
    // first line, which ends at a '/' of the Base64 text.
    grid->setWordWrap(false);
    grid->setTextElideMode(Qt::ElideRight);
    // Tab goes on to the next control; the arrow keys move between cells.
    grid->setTabKeyNavigation(false);
    grid->verticalHeader()->setDefaultSectionSize(grid->fontMetrics().height() + 6);
    grid->horizontalHeader()->setDefaultSectionSize(120);
    grid->horizontalHeader()->setMaximumSectionSize(260);
    // The view's own copy takes just the current cell, as displayed; the filter catches the key
    // before the view does and copies the selection.
    grid->installEventFilter(this);
    return grid;
}

QSize PreviewPane::sizeHint() const {
    // Room for the first rows, and for a banner of two lines above them
    // when there is none yet: a grid of one row and a half says little.
    const QHeaderView* rowHeader = m_grid->verticalHeader();
    const int rows = std::max(rowHeader->defaultSectionSize(), rowHeader->minimumSectionSize()) * kShownRows +
                     m_grid->horizontalHeader()->sizeHint().height() + 2 * m_grid->frameWidth() +
                     m_grid->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_grid);
    // Only a hidden banner needs room added, as the layout already counts a visible one.
    const int banner = m_banner->isHidden() ? 2 * m_banner->fontMetrics().lineSpacing() + 2 * m_banner->margin() +
                                                  layout()->spacing()
                                            : 0;
    QSize hint = QWidget::sizeHint();
    // Swaps the grid's general height for the computed one. With a hint of 300, a grid hint of
    // 192, rows of 260 and a banner of 46, the height is 300 - 192 + 260 + 46 = 414.
    hint.setHeight(hint.height() - m_grid->sizeHint().height() + rows + banner);
    hint.setWidth(std::max(hint.width(), kPreferredWidth));
    return hint;
}

QSize PreviewPane::missingSize() const {
    const QHeaderView* rowHeader = m_grid->verticalHeader();
    const int rowHeight = std::max(rowHeader->defaultSectionSize(), rowHeader->minimumSectionSize());
    // Each side is cut off at 0, so spare room in one direction is not reported as negative.
    // Columns 1100 wide in a viewport of 900 lack 200.
    return QSize(std::max(0, m_grid->horizontalHeader()->length() - m_grid->viewport()->width()),
                 std::max(0, rowHeight * kShownRows - m_grid->viewport()->height()));
}

bool PreviewPane::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_grid && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
        copySelection();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void PreviewPane::copySelection() {
    QModelIndexList cells = m_grid->selectionModel()->selectedIndexes();
    // With nothing selected, the current cell is copied.
    if (cells.isEmpty() && m_grid->currentIndex().isValid()) cells << m_grid->currentIndex();
    if (cells.isEmpty()) return;
    // Model indexes sort by row, then column, which the separators below rely on: the selection
    // may come in another order.
    std::sort(cells.begin(), cells.end());
    QString text;
    for (int i = 0; i < cells.size(); ++i) {
        // A new row starts a line, otherwise a tab goes between. Columns left out of the selection
        // leave no gap: columns 0 and 2 of a row are one tab apart.
        if (i > 0) text += cells[i].row() == cells[i - 1].row() ? QLatin1Char('\t') : QLatin1Char('\n');
        // The value itself: a missing one is nothing, not the word shown.
        if (!cells[i].data(PreviewModel::MissingRole).toBool()) text += cells[i].data().toString();
    }
    QApplication::clipboard()->setText(text);
}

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
        // The button's id is the View value itself, which lets the click handler cast it back and
        // setView find the button.
        m_views->addButton(button, static_cast<int>(v.view));
        row->addWidget(button);
    }
    connect(m_views, &QButtonGroup::idClicked, this, [this](int id) { setView(static_cast<PreviewModel::View>(id)); });
    return row;
}

void PreviewPane::setTable(const TableChoice& table) {
    m_runner->setTable(table);
    // Forgets the last snapshot, or refresh would see an unchanged action and not ask for a run on
    // the new table.
    m_requestedCopy.reset();
    refresh();
}

void PreviewPane::parametersChanged() {
    if (!hasTable()) return;
    // Starting a running timer begins its interval again, so changes 100 ms apart lead to one run,
    // 250 ms after the last.
    m_pause.start();
    showStatus();
}

void PreviewPane::refresh() {
    // A direct call also ends a waiting pause, which would otherwise refresh a second time and
    // keep busy() true.
    m_pause.stop();
    if (!hasTable()) return;
    std::shared_ptr<ActionSnapshot> copy = ActionSnapshot::of(m_action);
    // A change that was undone, or that does not affect the run, needs no new one; the status is
    // still rewritten to drop its "updating" note. A null copy skips this test and goes to the
    // runner, whose answer then has no output.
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
    // Keeps the buttons right when the view is set from code. setChecked does not emit idClicked,
    // so this does not call back here.
    if (QAbstractButton* b = m_views->button(static_cast<int>(view))) b->setChecked(true);
}

void PreviewPane::showResult(std::shared_ptr<const PreviewResult> result) {
    // An answer that a newer request has replaced is not shown.
    if (result->serial < m_requested) return;
    m_shown = result;
    // Both flags describe the shown result. They are cleared here because only showOutput sets
    // them, and the error branches do not reach it.
    m_stopped = false;
    m_noKey = false;
    // Tested first, because a table error also leaves the output null and would otherwise be taken
    // for a failed copy.
    if (!result->tableError.isEmpty()) {
        m_model->clear();
        m_messages->clear();
        m_messages->hide();
        showBanner(result->tableError, true);
    } else if (result->output) {
        showOutput(*result);
    } else {
        m_model->clear();
        showBanner(tr("The plug-in could not copy the action for the preview"), true);
    }
    showStatus();
    emit updated();
}

void PreviewPane::showOutput(const PreviewResult& result) {
    const PreviewOutput& out = *result.output;
    // The model comes first: writtenRows below counts the rows of this preview.
    m_model->setPreview(result.output, result.action ? result.action->columns() : QStringList());
    m_grid->resizeColumnsToContents();
    const bool stopped = out.result.end != RunResult::Done;
    // Not an error yet: a run would say so (Run on table does).
    m_noKey = stopped && m_model->writtenRows() == 0 && namesNoKey(result.action.get());
    if (m_noKey) {
        m_messages->clear();
        m_messages->hide();
        showBanner(tr("Choose or create a key: Browse names a key file, Create new key makes one. Until then the "
                      "grid shows the table as it comes in."),
                   false);
        return;
    }
    // The hints stand in the banner.
    fillMessageList(m_messages, out.messages, {}, kRowRole);
    QStringList lines;
    // An action's own error is told by its messages at error level; another kind of stop has its
    // text in the result.
    if (out.result.end == RunResult::ActionError) {
        for (const PreviewMessage& m : out.messages)
            if (m.level == contract::kLevelError) lines << messageLine(m.text);
    } else if (stopped) {
        lines << out.result.error;
    }
    m_stopped = stopped;
    for (const contract::Record& hint : out.hostLines) lines << contract::shownText(hint);
    // A finished run without hints gives an empty text, which hides the banner.
    showBanner(lines.join(QLatin1Char('\n')), stopped);
}

void PreviewPane::showBanner(const QString& text, bool error) {
    m_banner->setText(text);
    m_banner->setProperty("error", error);
    m_banner->setStyleSheet(error ? QStringLiteral("background:#fbd5d5; color:#5c0000; border:1px solid #d77;")
                                  : QStringLiteral("background:#fff1c2; color:#4d3800; border:1px solid #d9b44a;"));
    m_banner->setVisible(!text.isEmpty());
}

void PreviewPane::showStatus() {
    QString text = hasTable() ? shownText() : tr("No table: File > Open table... shows what the action does to one");
    if (hasTable() && busy()) text += tr(" (updating...)");
    m_status->setText(text);
}

// The cases go from the least shown to the most, and the order matters: a preview without a key
// has m_stopped false and would otherwise pass for a finished one.
QString PreviewPane::shownText() const {
    const QString name = QFileInfo(table().path).fileName();
    const int rows = m_model->rowCount();
    // The name alone: the banner says what is wrong.
    if (!m_shown || !m_shown->tableError.isEmpty() || !m_shown->output) return name;
    if (m_noKey) return tr("%1: %n row(s) as they come in, until the action has a key", nullptr, rows).arg(name);
    // Why it stopped stands in the banner under it.
    const int written = m_model->writtenRows();
    if (m_stopped && written == 0) return tr("%1: the preview stopped before the first row, as a run would").arg(name);
    if (m_stopped) return tr("%1: the preview stopped after %n row(s), as a run would", nullptr, written).arg(name);
    return m_shown->complete ? tr("%1: the whole table, %n row(s)", nullptr, rows).arg(name)
                             : tr("%1: the first %n row(s)", nullptr, rows).arg(name);
}

void PreviewPane::selectRow(qint64 row) {
    const int r = m_model->gridRow(row);
    // A message may name a row the grid does not show. If the run stops at row 3 after writing
    // rows 0 to 2, the output view has 3 rows and a click on that message selects nothing.
    if (r < 0 || r >= m_model->rowCount()) return;
    m_grid->selectRow(r);
    m_grid->scrollTo(m_model->index(r, 0));
}
