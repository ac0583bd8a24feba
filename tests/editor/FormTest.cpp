// The panel's form: every object where it belongs, with its settings and texts.
#include <QBoxLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMetaMethod>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QStyle>
#include <QTabWidget>

#include "Support.h"
#include "editor/interface_actionEncrypt.h"
#include "editor/interface_actionEncryptForm.h"

namespace {

// Builds the panel for an action made from an empty text, without a window around it, so that the
// tests look at the form as the panel has set it up.
class FormTest : public ::testing::Test {
protected:
    void SetUp() override {
        action = actionFrom(QString());
        panel = panelFor(action.get());
        ASSERT_NE(panel, nullptr);
    }
    std::unique_ptr<actionEncrypt> action;
    // Declared after the action, so it is destroyed first: the panel was given a plain pointer to
    // the action.
    std::unique_ptr<UpdateClassWidget> panel;
};

// Where a widget or a nested layout sits in the layout that holds it: the
// row and column span in a grid, the index (row) in a box.
struct Placement {
    const char* object;
    const char* className;
    // This differs from the holder for widgets in a nested row: label_6 is held by
    // horizontalLayout but is a child of groupBoxKey, since only widgets can be parents of
    // widgets. The row itself, horizontalLayout, has gridLayout_2 as both parent and holder.
    const char* parent;  // the parent object (a widget, or for nested layouts a layout)
    const char* layout;  // the layout that holds it
    int row, column, rowSpan, columnSpan;  // column -1: a box layout, row is the index
};

// Spacers are missing here because they are no QObjects and have no name to find them by; a later
// test looks them up by position. In pbColumnList's row, 1, 2, 1, 2 means row 1, starting at
// column 2, one row high and two columns wide.
const Placement kPlacements[] = {
    {"tabWidget", "QTabWidget", "interface_actionEncrypt", "verticalLayout_2", 0, -1, 0, 0},
    {"widget", "QWidget", "tab", "verticalLayout_4", 0, -1, 0, 0},
    {"scrollArea_2", "QScrollArea", "tab", "verticalLayout_4", 1, -1, 0, 0},
    {"rbEncrypt", "QRadioButton", "scrollAreaWidgetContents_2", "gridLayout_5", 0, 0, 1, 1},
    {"rbDecrypt", "QRadioButton", "scrollAreaWidgetContents_2", "gridLayout_5", 0, 1, 1, 2},
    {"label_2", "QLabel", "scrollAreaWidgetContents_2", "gridLayout_5", 1, 0, 1, 2},
    {"pbColumnList", "QPushButton", "scrollAreaWidgetContents_2", "gridLayout_5", 1, 2, 1, 2},
    {"groupBoxKey", "QGroupBox", "scrollAreaWidgetContents_2", "gridLayout_5", 2, 0, 1, 4},
    {"pbCreateKey", "QPushButton", "groupBoxKey", "gridLayout_2", 0, 0, 1, 3},
    {"horizontalLayout", "QHBoxLayout", "gridLayout_2", "gridLayout_2", 1, 0, 1, 3},
    {"labelFile", "QLabel", "groupBoxKey", "gridLayout_2", 2, 0, 1, 1},
    {"leFilenameKey", "QLineEdit", "groupBoxKey", "gridLayout_2", 2, 1, 1, 1},
    {"pbBrowse", "QPushButton", "groupBoxKey", "gridLayout_2", 2, 2, 1, 1},
    {"horizontalLayout_2", "QHBoxLayout", "gridLayout_2", "gridLayout_2", 3, 0, 1, 3},
    {"horizontalLayout_3", "QHBoxLayout", "gridLayout_2", "gridLayout_2", 4, 0, 1, 3},
    {"label_6", "QLabel", "groupBoxKey", "horizontalLayout", 0, -1, 0, 0},
    {"rbFile", "QRadioButton", "groupBoxKey", "horizontalLayout", 1, -1, 0, 0},
    {"rbString", "QRadioButton", "groupBoxKey", "horizontalLayout", 2, -1, 0, 0},
    {"labelKey", "QLabel", "groupBoxKey", "horizontalLayout_2", 0, -1, 0, 0},
    {"leKey", "QLineEdit", "groupBoxKey", "horizontalLayout_2", 1, -1, 0, 0},
    {"labelCipher", "QLabel", "groupBoxKey", "horizontalLayout_3", 0, -1, 0, 0},
    {"cbCipher", "QComboBox", "groupBoxKey", "horizontalLayout_3", 1, -1, 0, 0},
    {"cbSivContext", "QCheckBox", "groupBoxKey", "horizontalLayout_3", 2, -1, 0, 0},
    {"scrollArea", "QScrollArea", "tab_2", "verticalLayout_3", 0, -1, 0, 0},
    {"groupBox_2", "QGroupBox", "scrollAreaWidgetContents", "verticalLayout", 0, -1, 0, 0},
    {"groupBox_3", "QGroupBox", "scrollAreaWidgetContents", "verticalLayout", 1, -1, 0, 0},
    {"cbBase64", "QCheckBox", "scrollAreaWidgetContents", "verticalLayout", 2, -1, 0, 0},
    {"cbExtractPrefix", "QCheckBox", "groupBox_2", "gridLayout_3", 0, 0, 1, 2},
    {"label_3", "QLabel", "groupBox_2", "gridLayout_3", 1, 0, 1, 1},
    {"sbPrefixLength", "QSpinBox", "groupBox_2", "gridLayout_3", 1, 1, 1, 1},
    {"label_5", "QLabel", "groupBox_2", "gridLayout_3", 2, 0, 1, 3},
    {"lePrefixName", "QLineEdit", "groupBox_2", "gridLayout_3", 2, 3, 1, 1},
    {"cbExtractLength", "QCheckBox", "groupBox_3", "gridLayout_4", 0, 0, 1, 2},
    {"label_4", "QLabel", "groupBox_3", "gridLayout_4", 1, 0, 1, 1},
    {"leLengthName", "QLineEdit", "groupBox_3", "gridLayout_4", 1, 1, 1, 1},
};

// Index of the item holding object (a widget or a layout) in layout.
int indexIn(QLayout* layout, QObject* object) {
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        // An item holds a widget, a layout or a spacer, and the other calls return null. As object
        // is not null, a spacer never matches, though it still takes up an index.
        if (item->widget() == object || item->layout() == object) return i;
    }
    return -1;
}

TEST_F(FormTest, EveryObjectSitsInItsLayoutCell) {
    for (const Placement& p : kPlacements) {
        SCOPED_TRACE(p.object);
        // Searches for a QObject and not a QWidget, because the table names layouts too.
        QObject* object = panel->findChild<QObject*>(QLatin1String(p.object));
        ASSERT_NE(object, nullptr);
        // Compares the exact class; a cast would also accept a class derived from it.
        EXPECT_STREQ(object->metaObject()->className(), p.className);
        ASSERT_NE(object->parent(), nullptr);
        EXPECT_EQ(object->parent()->objectName(), QLatin1String(p.parent));
        auto* layout = named<QLayout>(panel.get(), p.layout);
        ASSERT_NE(layout, nullptr);
        const int index = indexIn(layout, object);
        ASSERT_GE(index, 0);
        if (p.column < 0) {
            // A box layout keeps its items in display order, so the index is the position:
            // cbSivContext is at 2, behind the label and the combo box.
            EXPECT_EQ(index, p.row);
        } else {
            auto* grid = qobject_cast<QGridLayout*>(layout);
            ASSERT_NE(grid, nullptr);
            int row, column, rowSpan, columnSpan;
            // The index in a grid tells only the order in which items were added, so the cell has
            // to be asked for.
            grid->getItemPosition(index, &row, &column, &rowSpan, &columnSpan);
            EXPECT_EQ(row, p.row);
            EXPECT_EQ(column, p.column);
            EXPECT_EQ(rowSpan, p.rowSpan);
            EXPECT_EQ(columnSpan, p.columnSpan);
        }
        // No alignment means that the item fills its cell; any flag would shrink it to its
        // preferred size in that direction.
        EXPECT_EQ(layout->itemAt(index)->alignment(), Qt::Alignment());
    }
}

TEST_F(FormTest, LayoutsAreInstalledWhereTheyBelongAndHoldNothingElse) {
    const struct {
        const char* layout;
        const char* className;
        const char* installedOn;  // null: nested
        // Counts spacers and nested layouts as well as widgets. gridLayout_5 has 7: five widgets
        // from the placement table and two spacers. An item added to a layout has to be counted
        // here too.
        int items;
    } layouts[] = {
        {"verticalLayout_2", "QVBoxLayout", "interface_actionEncrypt", 1},
        {"verticalLayout_4", "QVBoxLayout", "tab", 2},
        {"gridLayout", "QGridLayout", "widget", 0},
        {"gridLayout_5", "QGridLayout", "scrollAreaWidgetContents_2", 7},
        // The key group's rows, and the cipher's row after them.
        {"gridLayout_2", "QGridLayout", "groupBoxKey", 7},
        {"horizontalLayout_2", "QHBoxLayout", nullptr, 2},
        {"horizontalLayout_3", "QHBoxLayout", nullptr, 4},
        {"horizontalLayout", "QHBoxLayout", nullptr, 4},
        {"verticalLayout_3", "QVBoxLayout", "tab_2", 1},
        {"verticalLayout", "QVBoxLayout", "scrollAreaWidgetContents", 4},
        {"gridLayout_3", "QGridLayout", "groupBox_2", 6},
        {"gridLayout_4", "QGridLayout", "groupBox_3", 3},
    };
    for (const auto& l : layouts) {
        SCOPED_TRACE(l.layout);
        auto* layout = named<QLayout>(panel.get(), l.layout);
        ASSERT_NE(layout, nullptr);
        EXPECT_STREQ(layout->metaObject()->className(), l.className);
        EXPECT_EQ(layout->count(), l.items);
        if (l.installedOn) {
            ASSERT_NE(layout->parentWidget(), nullptr);
            EXPECT_EQ(layout->parentWidget()->objectName(), QLatin1String(l.installedOn));
            // parentWidget() also finds a widget for a nested layout, by going up through the
            // outer ones. Only this comparison shows that the layout is the widget's own.
            EXPECT_EQ(layout->parentWidget()->layout(), layout);
        } else {
            // A nested layout is the child of another layout, not of the widget whose area it
            // divides.
            EXPECT_TRUE(qobject_cast<QLayout*>(layout->parent()) != nullptr);
        }
    }
}

TEST_F(FormTest, SpacersHaveTheirSizesAndPolicies) {
    const struct {
        const char* layout;
        int row, column;  // column -1: box index
        int width, height;
        QSizePolicy::Policy horizontal, vertical;
        // Used for grids only; the rows for box layouts leave them at 0. The spacer at row 1,
        // column 2 of gridLayout_3 spans two columns, 2 and 3.
        int rowSpan, columnSpan;
    } spacers[] = {
        {"gridLayout_5", 0, 3, 250, 20, QSizePolicy::Expanding, QSizePolicy::Minimum, 1, 1},
        {"gridLayout_5", 3, 0, 20, 25, QSizePolicy::Minimum, QSizePolicy::Expanding, 1, 1},
        {"horizontalLayout", 3, -1, 40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum, 0, 0},
        {"gridLayout_3", 1, 2, 180, 20, QSizePolicy::Expanding, QSizePolicy::Minimum, 1, 2},
        {"verticalLayout", 3, -1, 20, 13, QSizePolicy::Minimum, QSizePolicy::Expanding, 0, 0},
    };
    for (const auto& s : spacers) {
        SCOPED_TRACE(std::string(s.layout) + " " + std::to_string(s.row));
        auto* layout = named<QLayout>(panel.get(), s.layout);
        ASSERT_NE(layout, nullptr);
        QSpacerItem* spacer = nullptr;
        if (s.column < 0) {
            spacer = layout->itemAt(s.row)->spacerItem();
        } else {
            // The cast is unchecked and relies on the table: a column of 0 or more is given only
            // for grid layouts.
            auto* grid = static_cast<QGridLayout*>(layout);
            QLayoutItem* item = grid->itemAtPosition(s.row, s.column);
            // An empty cell gives null, which has to stop the test before the item is used.
            ASSERT_NE(item, nullptr);
            spacer = item->spacerItem();
            // The grid tells spans by index, while the item was found by its cell, so the loop
            // searches for its index. If it were not found, the spans would stay 0 and fail
            // against the expected values.
            int row = -1, column = -1, rowSpan = 0, columnSpan = 0;
            for (int i = 0; i < grid->count(); ++i)
                if (grid->itemAt(i) == item) grid->getItemPosition(i, &row, &column, &rowSpan, &columnSpan);
            EXPECT_EQ(rowSpan, s.rowSpan);
            EXPECT_EQ(columnSpan, s.columnSpan);
        }
        ASSERT_NE(spacer, nullptr);
        // A spacer's size hint is the width and height it was created with, whatever size the
        // layout gives it later.
        EXPECT_EQ(spacer->sizeHint(), QSize(s.width, s.height));
        EXPECT_EQ(spacer->sizePolicy().horizontalPolicy(), s.horizontal);
        EXPECT_EQ(spacer->sizePolicy().verticalPolicy(), s.vertical);
    }
}

TEST_F(FormTest, SpacingsAndMargins) {
    // No real margin in the table is negative, so -1 can mark the sides where the form sets none.
    const int D = -1;  // the style's own margin
    const struct {
        const char* layout;
        // Only a grid has two spacings. gridLayout_5 expects 6 between columns and 3 between rows;
        // gridLayout has -1 and so expects 6 for both.
        int spacing, verticalSpacing;  // verticalSpacing -1: same as spacing
        int left, top, right, bottom;
    } table[] = {
        {"verticalLayout_2", 6, -1, 0, 0, 0, 0},     {"verticalLayout_4", 6, -1, 0, 0, 0, 0},
        {"gridLayout", 6, -1, 0, 0, 0, 0},           {"gridLayout_5", 6, 3, D, 3, D, 0},
        {"gridLayout_2", 6, 3, D, 5, D, 3},          {"horizontalLayout_2", 6, -1, 0, 0, 0, 0},
        {"horizontalLayout_3", 6, -1, 0, 0, 0, 0},
        {"horizontalLayout", 6, -1, 0, 0, 0, 0},     {"verticalLayout_3", 6, -1, 0, 0, 0, 0},
        {"verticalLayout", 3, -1, D, 3, D, 0},       {"gridLayout_3", 6, 3, D, 3, D, 3},
        {"gridLayout_4", 6, 3, D, 3, D, 3},
    };
    for (const auto& t : table) {
        SCOPED_TRACE(t.layout);
        auto* layout = named<QLayout>(panel.get(), t.layout);
        ASSERT_NE(layout, nullptr);
        if (auto* grid = qobject_cast<QGridLayout*>(layout)) {
            EXPECT_EQ(grid->horizontalSpacing(), t.spacing);
            EXPECT_EQ(grid->verticalSpacing(), t.verticalSpacing < 0 ? t.spacing : t.verticalSpacing);
        } else {
            EXPECT_EQ(layout->spacing(), t.spacing);
        }
        // For a nested layout this is the widget of the outermost one, so horizontalLayout gives
        // groupBoxKey.
        QWidget* owner = layout->parentWidget();
        // The style is asked at run time because its margins differ between platforms. The owner
        // is passed along, since a style may answer differently for different widgets.
        const int styleLeft = owner->style()->pixelMetric(QStyle::PM_LayoutLeftMargin, nullptr, owner);
        const int styleRight = owner->style()->pixelMetric(QStyle::PM_LayoutRightMargin, nullptr, owner);
        int left, top, right, bottom;
        // Qt reports a margin that was never set as the style's value, which is why the sides
        // marked D can be compared with the metrics above.
        layout->getContentsMargins(&left, &top, &right, &bottom);
        EXPECT_EQ(left, t.left == D ? styleLeft : t.left);
        // Top and bottom are compared directly, as no row leaves them to the style.
        EXPECT_EQ(top, t.top);
        EXPECT_EQ(right, t.right == D ? styleRight : t.right);
        EXPECT_EQ(bottom, t.bottom);
    }
}

// The order of the children is that in which they were created or given their parent, and for
// widgets it also sets the default tab order and the stacking. It need not follow the layout:
// groupBoxKey comes before pbColumnList although it sits a row lower, and horizontalLayout_2 comes
// before horizontalLayout.
TEST_F(FormTest, ContainersHoldTheirChildrenInCreationOrder) {
    const struct {
        const char* container;
        QStringList children;
    } table[] = {
        {"tab", {"verticalLayout_4", "widget", "scrollArea_2"}},
        {"scrollAreaWidgetContents_2", {"gridLayout_5", "rbEncrypt", "rbDecrypt", "label_2", "groupBoxKey", "pbColumnList"}},
        {"groupBoxKey",
         {"gridLayout_2", "pbBrowse", "labelKey", "leKey", "pbCreateKey", "labelFile", "leFilenameKey", "label_6",
          "rbFile", "rbString", "labelCipher", "cbCipher", "cbSivContext"}},
        {"gridLayout_2", {"horizontalLayout_2", "horizontalLayout", "horizontalLayout_3"}},
        {"scrollAreaWidgetContents", {"verticalLayout", "groupBox_2", "groupBox_3", "cbBase64"}},
        {"groupBox_2", {"gridLayout_3", "cbExtractPrefix", "label_3", "sbPrefixLength", "label_5", "lePrefixName"}},
        {"groupBox_3", {"gridLayout_4", "cbExtractLength", "label_4", "leLengthName"}},
    };
    for (const auto& t : table) {
        SCOPED_TRACE(t.container);
        QObject* container = panel->findChild<QObject*>(QLatin1String(t.container));
        ASSERT_NE(container, nullptr);
        QStringList names;
        // Leaves out children without a name and those whose names start with qt_, which Qt
        // creates for its own use inside some widgets and which may vary between its versions.
        for (QObject* child : container->children())
            if (!child->objectName().isEmpty() && !child->objectName().startsWith(QLatin1String("qt_")))
                names.append(child->objectName());
        EXPECT_EQ(names, t.children);
    }
}

TEST_F(FormTest, PagesAndScrollAreas) {
    EXPECT_EQ(panel->objectName(), QLatin1String("interface_actionEncrypt"));
    // A minimum height of 0 sets no limit, so only the width is fixed from below.
    EXPECT_EQ(panel->minimumSize(), QSize(350, 0));
    EXPECT_EQ(panel->size(), QSize(350, 237));
    auto* tabs = named<QTabWidget>(panel.get(), "tabWidget");
    ASSERT_EQ(tabs->count(), 2);
    EXPECT_EQ(tabs->widget(0)->objectName(), QLatin1String("tab"));
    EXPECT_EQ(tabs->widget(1)->objectName(), QLatin1String("tab_2"));
    EXPECT_EQ(tabs->currentIndex(), 0);
    const struct {
        const char* area;
        const char* contents;
    } areas[] = {{"scrollArea_2", "scrollAreaWidgetContents_2"}, {"scrollArea", "scrollAreaWidgetContents"}};
    for (const auto& a : areas) {
        SCOPED_TRACE(a.area);
        auto* area = named<QScrollArea>(panel.get(), a.area);
        EXPECT_EQ(area->frameShape(), QFrame::NoFrame);
        EXPECT_EQ(area->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        // The contents follow the width of the area. With the horizontal bar switched off,
        // anything wider would be cut off with no way to reach it, so this goes together with the
        // minimum width above.
        EXPECT_TRUE(area->widgetResizable());
        ASSERT_NE(area->widget(), nullptr);
        EXPECT_EQ(area->widget()->objectName(), QLatin1String(a.contents));
    }
}

TEST_F(FormTest, WidgetSettings) {
    for (const char* name : {"pbColumnList", "leFilenameKey"}) {
        SCOPED_TRACE(name);
        const QSizePolicy policy = named<QWidget>(panel.get(), name)->sizePolicy();
        // MinimumExpanding takes the size hint as the least width and claims any room left over,
        // so these two widgets grow with the panel while their height stays fixed.
        EXPECT_EQ(policy.horizontalPolicy(), QSizePolicy::MinimumExpanding);
        EXPECT_EQ(policy.verticalPolicy(), QSizePolicy::Fixed);
        EXPECT_EQ(policy.horizontalStretch(), 0);
        EXPECT_EQ(policy.verticalStretch(), 0);
    }
    EXPECT_FALSE(named<QPushButton>(panel.get(), "pbColumnList")->isFlat());
    EXPECT_EQ(named<QPushButton>(panel.get(), "pbBrowse")->minimumSize(), QSize(50, 0));
    auto* spin = named<QSpinBox>(panel.get(), "sbPrefixLength");
    // A prefix length of 0 cannot be entered.
    EXPECT_EQ(spin->minimum(), 1);
    // Nine digits, which still fit in the int that a spin box holds.
    EXPECT_EQ(spin->maximum(), 999999999);
}

TEST_F(FormTest, TextsAndToolTips) {
    const QString expert = QStringLiteral("Switch to Expert-User-Mode to change this parameter.");
    const struct {
        const char* object;
        const char* text;
    } texts[] = {
        {"rbEncrypt", "Encrypt"},
        {"rbDecrypt", "Decrypt"},
        {"label_2", "Columns to process:"},
        {"pbBrowse", "Browse"},
        {"labelKey", "Key:"},
        {"pbCreateKey", "Create new key"},
        {"labelFile", "Filename:"},
        {"label_6", "Encryption Key is stored: "},
        {"rbFile", "in a file:"},
        {"rbString", "in a string:"},
        {"pbColumnList", ""},
        {"cbExtractPrefix", "Extract Original Prefixes"},
        {"label_3", "Prefixes Length:"},
        {"label_5", "Column Names (containing the prefixes) start with:"},
        {"lePrefixName", "Prefix_"},
        {"cbExtractLength", "Extract Original Lengths"},
        {"label_4", "Column Names (containing the lengths) start with:"},
        {"leLengthName", "Length_"},
        {"cbBase64", "encrypt to base64"},
        {"labelCipher", "Cipher:"},
        {"cbSivContext", "per column"},
    };
    for (const auto& t : texts) {
        SCOPED_TRACE(t.object);
        QObject* object = panel->findChild<QObject*>(QLatin1String(t.object));
        ASSERT_NE(object, nullptr);
        // Reads the text as a property, so that labels, buttons and line edits can share one table
        // without casts.
        EXPECT_EQ(object->property("text").toString(), QString::fromUtf8(t.text));
    }
    EXPECT_EQ(panel->windowTitle(), QLatin1String("interface_actionEncrypt"));
    // Group boxes call their caption "title" and tabs keep theirs in the tab widget, so neither
    // fits in the table above.
    EXPECT_EQ(named<QGroupBox>(panel.get(), "groupBoxKey")->title(), QLatin1String("Encryption Key"));
    EXPECT_EQ(named<QGroupBox>(panel.get(), "groupBox_2")->title(), QLatin1String("Prefixes"));
    EXPECT_EQ(named<QGroupBox>(panel.get(), "groupBox_3")->title(), QLatin1String("Lengths"));
    auto* tabs = named<QTabWidget>(panel.get(), "tabWidget");
    EXPECT_EQ(tabs->tabText(0), QLatin1String("General Parameters"));
    EXPECT_EQ(tabs->tabText(1), QLatin1String("Extra Parameters"));

    // The hint about expert mode belongs to these four only; the other widgets of the key group
    // listed below must show none.
    for (const char* name : {"pbBrowse", "pbCreateKey", "labelFile", "leFilenameKey"})
        EXPECT_EQ(named<QWidget>(panel.get(), name)->toolTip(), expert) << name;
    for (const char* name : {"labelKey", "leKey", "label_6", "rbFile", "rbString"})
        EXPECT_TRUE(named<QWidget>(panel.get(), name)->toolTip().isEmpty()) << name;
}

TEST(FormSetUp, KeepsAGivenNameAndStartsFromTheFormDefaults) {
    QWidget host;
    // The name is set before setupUi, which may give the host the form's name only if it has none
    // yet.
    host.setObjectName(QStringLiteral("custom"));
    // The bare form, with no panel and no action behind it, so the values below come from the form
    // itself and not from loading.
    Ui_interface_actionEncrypt ui;
    ui.setupUi(&host);
    EXPECT_EQ(host.objectName(), QLatin1String("custom"));
    EXPECT_TRUE(ui.rbEncrypt->isChecked());
    // Neither storage button is checked yet: rbFile or rbString is chosen only when an action is
    // loaded. The list's type is written out because radio buttons and check boxes have different
    // pointer types, from which none could be deduced.
    for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{ui.rbDecrypt, ui.rbFile, ui.rbString,
                                                                        ui.cbExtractPrefix, ui.cbExtractLength,
                                                                        ui.cbBase64})
        EXPECT_FALSE(b->isChecked()) << b->objectName().toStdString();
    // A spin box starts at 0; raising its minimum to 1 moves the value up with it.
    EXPECT_EQ(ui.sbPrefixLength->value(), 1);
    EXPECT_EQ(ui.tabWidget->currentIndex(), 0);
}

TEST(PanelMetaObject, FifteenHandlersOnQWidget) {
    const QMetaObject& meta = interface_actionEncrypt::staticMetaObject;
    EXPECT_STREQ(meta.className(), "interface_actionEncrypt");
    // Each class has a single static meta object, so comparing addresses is enough to show that
    // QWidget is the direct base.
    EXPECT_EQ(meta.superClass(), &QWidget::staticMetaObject);
    // In order of declaration, which gives the slots their indexes. The names follow the
    // on_object_signal pattern by which Qt connects slots automatically, so renaming a widget or a
    // slot would break that match. The signatures are in Qt's normalized form, where a const
    // QString& is written as QString.
    const char* handlers[] = {
        "on_rbEncrypt_clicked()",      "on_rbDecrypt_clicked()",
        "on_pbBrowse_clicked()",       "on_pbCreateKey_clicked()",
        "on_pbColumnList_clicked()",   "on_cbBase64_clicked(bool)",
        "on_leFilenameKey_textChanged(QString)", "on_rbFile_clicked()",
        "on_rbString_clicked()",       "on_cbExtractPrefix_clicked(bool)",
        "on_cbExtractLength_clicked(bool)", "on_sbPrefixLength_valueChanged(int)",
        "on_lePrefixName_textChanged(QString)", "on_leKey_textChanged(QString)",
        "on_leLengthName_textChanged(QString)",
    };
    // methodCount() includes the inherited methods and methodOffset() is the number of those, so
    // the difference is what the class adds. Signals would count as well, so 15 slots leave no
    // room for one. It is fatal because the loop below reads exactly 15 entries.
    ASSERT_EQ(meta.methodCount() - meta.methodOffset(), 15);
    for (int i = 0; i < 15; ++i) {
        const QMetaMethod m = meta.method(meta.methodOffset() + i);
        EXPECT_EQ(m.methodSignature(), QByteArray(handlers[i]));
        EXPECT_EQ(m.access(), QMetaMethod::Private);
        EXPECT_EQ(m.methodType(), QMetaMethod::Slot);
    }
}

} // namespace
