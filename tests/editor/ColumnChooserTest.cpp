// The host's column chooser, driven through MainUI::selectColumn.
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QtTest/QTest>

#include "Support.h"
#include "host/platform/ColumnChooserDialog.h"
#include "host/platform/MainUI.h"
#include "host/platform/PeloriumGraph.h"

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

TEST(ColumnChooser, WithoutColumnsTypedNamesAreTheChoice) {
    PeloriumGraph empty;
    empty.inputDescription = QStringLiteral("empty.csv");
    const struct {
        const char* what;
        PeloriumGraph* graph;
        const char* said;
    } table[] = {{"no graph", nullptr, "--input TABLE.csv"}, {"no columns", &empty, "empty.csv"}};
    for (const auto& t : table) {
        SCOPED_TRACE(t.what);
        bool confirmed = false;
        QString note;
        Listed before, after;
        bool addEnabledWhenEmpty = true, stillOpenAfterReturn = false;
        const QStringList result = choose(t.graph, names({"a"}), &confirmed, [&](QDialog* d) {
            note = d->findChild<QLabel*>(QStringLiteral("labelNote"))->text();
            before = listed(d);
            auto* name = d->findChild<QLineEdit*>(QStringLiteral("leColumnName"));
            auto* add = d->findChild<QPushButton*>(QStringLiteral("pbAddColumn"));
            addEnabledWhenEmpty = add->isEnabled();
            QTest::keyClicks(name, QStringLiteral("e-mail"));
            add->click();
            // Return adds the name and leaves the dialog open.
            QTest::keyClicks(name, QStringLiteral("city"));
            QTest::keyClick(name, Qt::Key_Return);
            stillOpenAfterReturn = d->isVisible();
            // A name already listed is not listed twice.
            QTest::keyClicks(name, QStringLiteral("a"));
            add->click();
            after = listed(d);
            EXPECT_TRUE(name->text().isEmpty());
            d->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Ok)->click();
        });
        EXPECT_TRUE(note.contains(QLatin1String(t.said))) << note.toStdString();
        // Nothing to be missing from: the current choice is listed as it is.
        EXPECT_EQ(before.texts, names({"a"}));
        EXPECT_EQ(before.checked, names({"a"}));
        EXPECT_FALSE(addEnabledWhenEmpty);
        EXPECT_TRUE(stillOpenAfterReturn);
        EXPECT_EQ(after.texts, names({"a", "e-mail", "city"}));
        EXPECT_TRUE(confirmed);
        EXPECT_EQ(result, names({"a", "e-mail", "city"}));
    }
}

TEST(ColumnChooser, TypedNamesBesideATable) {
    PeloriumGraph graph;
    graph.inputColumns = names({"id", "name"});
    bool confirmed = false;
    Listed seen;
    const QStringList result = choose(&graph, names({"id"}), &confirmed, [&](QDialog* d) {
        auto* name = d->findChild<QLineEdit*>(QStringLiteral("leColumnName"));
        auto* add = d->findChild<QPushButton*>(QStringLiteral("pbAddColumn"));
        // A column of the table is checked where it stands; another name
        // joins the list, marked as missing from the table.
        QTest::keyClicks(name, QStringLiteral("name"));
        add->click();
        QTest::keyClicks(name, QStringLiteral("extra"));
        add->click();
        seen = listed(d);
        d->accept();
    });
    EXPECT_EQ(seen.texts, names({"id", "name", "extra (missing)"}));
    EXPECT_EQ(seen.checked, names({"id", "name", "extra (missing)"}));
    EXPECT_TRUE(confirmed);
    EXPECT_EQ(result, names({"id", "name", "extra"}));
}

} // namespace
