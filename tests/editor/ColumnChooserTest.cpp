// The host's column chooser, driven through MainUI::selectColumn.
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include "ColumnChooserDialog.h"
#include "MainUI.h"
#include "PeloriumGraph.h"
#include "Support.h"

namespace {

QStringList names(std::initializer_list<const char*> list) {
    QStringList out;
    for (const char* n : list) out.append(QString::fromUtf8(n));
    return out;
}

struct Listed {
    QStringList texts;
    QStringList checked;
};

Listed listed(QWidget* dialog) {
    Listed out;
    auto* list = dialog->findChild<QListWidget*>(QStringLiteral("columnList"));
    for (int i = 0; i < list->count(); ++i) {
        out.texts.append(list->item(i)->text());
        if (list->item(i)->checkState() == Qt::Checked) out.checked.append(list->item(i)->text());
    }
    return out;
}

QStringList choose(PeloriumGraph* graph, const QStringList& current, bool* confirmed,
                   std::function<void(QDialog*)> act) {
    whenModal([act](QWidget* modal) { act(static_cast<QDialog*>(modal)); });
    return MainUI::selectColumn(nullptr, graph, current, 0, nullptr, confirmed, nullptr);
}

TEST(ColumnChooser, CurrentChoiceFirstThenTheRestOfTheTable) {
    PeloriumGraph graph;
    graph.inputColumns = names({"id", "name", "mail", "city"});
    Listed seen;
    bool confirmed = false;
    const QStringList result = choose(&graph, names({"mail", "gone", "id"}), &confirmed, [&](QDialog* d) {
        seen = listed(d);
        d->accept();
    });
    EXPECT_EQ(seen.texts, names({"mail", "gone (missing)", "id", "name", "city"}));
    EXPECT_EQ(seen.checked, names({"mail", "gone (missing)", "id"}));
    // A name the table lacks is kept unless the user unchecks it.
    EXPECT_TRUE(confirmed);
    EXPECT_EQ(result, names({"mail", "gone", "id"}));
}

TEST(ColumnChooser, ReorderAndCheck) {
    PeloriumGraph graph;
    graph.inputColumns = names({"id", "name", "mail"});
    bool confirmed = false;
    const QStringList result = choose(&graph, names({"name", "gone"}), &confirmed, [](QDialog* d) {
        auto* list = d->findChild<QListWidget*>(QStringLiteral("columnList"));
        auto* up = d->findChild<QPushButton*>(QStringLiteral("pbMoveUp"));
        auto* down = d->findChild<QPushButton*>(QStringLiteral("pbMoveDown"));
        // Rows: name, gone, id, mail.
        list->item(3)->setCheckState(Qt::Checked);
        list->setCurrentRow(3);
        EXPECT_FALSE(down->isEnabled());
        up->click();
        up->click();
        up->click();
        EXPECT_FALSE(up->isEnabled());
        list->item(2)->setCheckState(Qt::Unchecked);  // "gone", now third
        list->setCurrentRow(1);                        // "name"
        down->click();
        d->accept();
    });
    EXPECT_TRUE(confirmed);
    EXPECT_EQ(result, names({"mail", "name"}));
}

TEST(ColumnChooser, CancelLeavesTheChoiceUnconfirmed) {
    PeloriumGraph graph;
    graph.inputColumns = names({"id"});
    bool confirmed = true;
    const QStringList result = choose(&graph, names({"x"}), &confirmed, [](QDialog* d) {
        d->findChild<QListWidget*>(QStringLiteral("columnList"))->item(1)->setCheckState(Qt::Checked);
        d->reject();
    });
    EXPECT_FALSE(confirmed);
    EXPECT_EQ(result, names({"x"}));
}

TEST(ColumnChooser, WithoutColumnsItSaysWhyAndOffersOnlyCancel) {
    PeloriumGraph empty;
    empty.inputDescription = QStringLiteral("empty.csv");
    for (PeloriumGraph* graph : {static_cast<PeloriumGraph*>(nullptr), &empty}) {
        SCOPED_TRACE(graph ? "no columns" : "no graph");
        bool confirmed = true;
        QString note;
        bool okEnabled = true, listVisible = true;
        choose(graph, names({"a"}), &confirmed, [&](QDialog* d) {
            note = d->findChild<QLabel*>(QStringLiteral("labelNote"))->text();
            auto* box = d->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
            okEnabled = box->button(QDialogButtonBox::Ok)->isEnabled();
            listVisible = d->findChild<QListWidget*>(QStringLiteral("columnList"))->isVisible();
            d->reject();
        });
        EXPECT_FALSE(note.isEmpty());
        if (graph) {
            EXPECT_TRUE(note.contains(QLatin1String("empty.csv")));
        }
        EXPECT_FALSE(okEnabled);
        EXPECT_FALSE(listVisible);
        EXPECT_FALSE(confirmed);
    }
}

} // namespace
