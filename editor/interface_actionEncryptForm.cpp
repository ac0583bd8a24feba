/*
 * Builds the parameter panel's widgets in code: a tab widget with two pages, each a scroll area
 * around grids and boxes. setupUi() creates the tree and names the objects, then has
 * retranslateUi() put in the texts, and connects signals last, by object name. Titles and labels
 * are therefore missing while the tree is built. The values set here are only starting values; the
 * panel's constructor loads the action's own after setupUi() returns.
 */
#include "interface_actionEncryptForm.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace {

// The size hint is the least width and spare width is taken up, while the height stays at the
// hint. The height-for-width flag is copied from the widget because setSizePolicy() replaces the
// whole policy.
QSizePolicy growingFixedHeight(QWidget* w) {
    QSizePolicy policy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
    policy.setHorizontalStretch(0);
    policy.setVerticalStretch(0);
    policy.setHeightForWidth(w->sizePolicy().hasHeightForWidth());
    return policy;
}

// The context is the panel class's name, so these texts share one translation context with the
// panel's own tr() calls. Without a translation the English source text comes back.
QString tr(const char* text) {
    return QCoreApplication::translate("interface_actionEncrypt", text, nullptr);
}

} // namespace

// Call it once per panel, before the members are used. The objects end up owned by the panel
// through Qt's parent tree, so nothing here is deleted by hand.
void Ui_interface_actionEncrypt::setupUi(QWidget* panel) {
    // A name the caller has already given the panel is kept.
    if (panel->objectName().isEmpty()) panel->setObjectName(QStringLiteral("interface_actionEncrypt"));
    // The size is only a start: the next line fixes a least width of 350 but none for the height,
    // as the pages can scroll vertically.
    panel->resize(350, 237);
    panel->setMinimumSize(QSize(350, 0));

    verticalLayout_2 = new QVBoxLayout(panel);
    verticalLayout_2->setSpacing(6);
    verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
    verticalLayout_2->setContentsMargins(0, 0, 0, 0);
    tabWidget = new QTabWidget(panel);
    tabWidget->setObjectName(QStringLiteral("tabWidget"));

    // Page 0: direction, columns, key.
    tab = new QWidget();
    // The page has no parent until addTab() hands it to the tab widget.
    tab->setObjectName(QStringLiteral("tab"));
    verticalLayout_4 = new QVBoxLayout(tab);
    verticalLayout_4->setSpacing(6);
    verticalLayout_4->setObjectName(QStringLiteral("verticalLayout_4"));
    verticalLayout_4->setContentsMargins(0, 0, 0, 0);
    widget = new QWidget(tab);
    widget->setObjectName(QStringLiteral("widget"));
    gridLayout = new QGridLayout(widget);
    gridLayout->setSpacing(6);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    gridLayout->setContentsMargins(0, 0, 0, 0);
    verticalLayout_4->addWidget(widget);

    scrollArea_2 = new QScrollArea(tab);
    scrollArea_2->setObjectName(QStringLiteral("scrollArea_2"));
    scrollArea_2->setFrameShape(QFrame::NoFrame);
    // The contents follow the viewport's width, so only a vertical bar is offered. Contents that
    // cannot shrink to that width are cut off, which is why the long labels wrap.
    scrollArea_2->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollArea_2->setWidgetResizable(true);
    scrollAreaWidgetContents_2 = new QWidget();
    scrollAreaWidgetContents_2->setObjectName(QStringLiteral("scrollAreaWidgetContents_2"));
    // Only a starting size: with setWidgetResizable(true) the scroll area resizes the contents
    // itself.
    scrollAreaWidgetContents_2->setGeometry(QRect(0, 0, 344, 205));
    gridLayout_5 = new QGridLayout(scrollAreaWidgetContents_2);
    gridLayout_5->setSpacing(6);
    gridLayout_5->setObjectName(QStringLiteral("gridLayout_5"));
    // This must follow setSpacing(), which sets both directions: columns stay 6 apart and rows
    // come down to 3. In the other order the rows would be 6 apart again.
    gridLayout_5->setVerticalSpacing(3);
    // A margin of -1 leaves that side to the widget style; here only the top and bottom are fixed.
    gridLayout_5->setContentsMargins(-1, 3, -1, 0);
    rbEncrypt = new QRadioButton(scrollAreaWidgetContents_2);
    rbEncrypt->setObjectName(QStringLiteral("rbEncrypt"));
    rbEncrypt->setChecked(true);
    gridLayout_5->addWidget(rbEncrypt, 0, 0, 1, 1);
    rbDecrypt = new QRadioButton(scrollAreaWidgetContents_2);
    rbDecrypt->setObjectName(QStringLiteral("rbDecrypt"));
    // The numbers are row, column, row span and column span. This button covers columns 1 and 2,
    // and the spacer in column 3 takes the spare width.
    gridLayout_5->addWidget(rbDecrypt, 0, 1, 1, 2);
    horizontalSpacer = new QSpacerItem(250, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    gridLayout_5->addItem(horizontalSpacer, 0, 3, 1, 1);
    label_2 = new QLabel(scrollAreaWidgetContents_2);
    label_2->setObjectName(QStringLiteral("label_2"));
    gridLayout_5->addWidget(label_2, 1, 0, 1, 2);

    groupBoxKey = new QGroupBox(scrollAreaWidgetContents_2);
    groupBoxKey->setObjectName(QStringLiteral("groupBoxKey"));
    gridLayout_2 = new QGridLayout(groupBoxKey);
    gridLayout_2->setSpacing(6);
    gridLayout_2->setObjectName(QStringLiteral("gridLayout_2"));
    gridLayout_2->setVerticalSpacing(3);
    gridLayout_2->setContentsMargins(-1, 5, -1, 3);
    // Qt's default Tab order follows creation, not grid position, so moving these blocks changes
    // the order in which the keyboard reaches the controls.
    pbBrowse = new QPushButton(groupBoxKey);
    pbBrowse->setObjectName(QStringLiteral("pbBrowse"));
    pbBrowse->setMinimumSize(QSize(50, 0));
    // The group's rows are 0 for the create button, 1 for the storage choice, 2 for the key file
    // and 3 for the key string. The panel shows either row 2 or row 3, and the hidden one takes no
    // height.
    gridLayout_2->addWidget(pbBrowse, 2, 2, 1, 1);
    horizontalLayout_2 = new QHBoxLayout();
    horizontalLayout_2->setSpacing(6);
    horizontalLayout_2->setObjectName(QStringLiteral("horizontalLayout_2"));
    labelKey = new QLabel(groupBoxKey);
    labelKey->setObjectName(QStringLiteral("labelKey"));
    horizontalLayout_2->addWidget(labelKey);
    leKey = new QLineEdit(groupBoxKey);
    leKey->setObjectName(QStringLiteral("leKey"));
    horizontalLayout_2->addWidget(leKey);
    gridLayout_2->addLayout(horizontalLayout_2, 3, 0, 1, 3);
    pbCreateKey = new QPushButton(groupBoxKey);
    pbCreateKey->setObjectName(QStringLiteral("pbCreateKey"));
    gridLayout_2->addWidget(pbCreateKey, 0, 0, 1, 3);
    labelFile = new QLabel(groupBoxKey);
    labelFile->setObjectName(QStringLiteral("labelFile"));
    gridLayout_2->addWidget(labelFile, 2, 0, 1, 1);
    leFilenameKey = new QLineEdit(groupBoxKey);
    leFilenameKey->setObjectName(QStringLiteral("leFilenameKey"));
    leFilenameKey->setSizePolicy(growingFixedHeight(leFilenameKey));
    gridLayout_2->addWidget(leFilenameKey, 2, 1, 1, 1);
    horizontalLayout = new QHBoxLayout();
    horizontalLayout->setSpacing(6);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    label_6 = new QLabel(groupBoxKey);
    label_6->setObjectName(QStringLiteral("label_6"));
    horizontalLayout->addWidget(label_6);
    // Radio buttons with the same parent exclude each other. Having the group box as parent keeps
    // this pair apart from Encrypt and Decrypt, whose parent is the scroll contents.
    rbFile = new QRadioButton(groupBoxKey);
    rbFile->setObjectName(QStringLiteral("rbFile"));
    horizontalLayout->addWidget(rbFile);
    rbString = new QRadioButton(groupBoxKey);
    rbString->setObjectName(QStringLiteral("rbString"));
    horizontalLayout->addWidget(rbString);
    horizontalSpacer_2 = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    horizontalLayout->addItem(horizontalSpacer_2);
    gridLayout_2->addLayout(horizontalLayout, 1, 0, 1, 3);
    gridLayout_5->addWidget(groupBoxKey, 2, 0, 1, 4);

    // Takes up the spare height, so that the rows above stay together at the top.
    verticalSpacer = new QSpacerItem(20, 25, QSizePolicy::Minimum, QSizePolicy::Expanding);
    gridLayout_5->addItem(verticalSpacer, 3, 0, 1, 1);
    pbColumnList = new QPushButton(scrollAreaWidgetContents_2);
    pbColumnList->setObjectName(QStringLiteral("pbColumnList"));
    pbColumnList->setSizePolicy(growingFixedHeight(pbColumnList));
    pbColumnList->setFlat(false);
    // Shares row 1 with its label: the label has columns 0 and 1, the button 2 and 3.
    gridLayout_5->addWidget(pbColumnList, 1, 2, 1, 2);
    // The contents already have their layout here, as QScrollArea requires: a layout added after
    // setWidget() would leave them invisible.
    scrollArea_2->setWidget(scrollAreaWidgetContents_2);
    verticalLayout_4->addWidget(scrollArea_2);
    // The title is empty until retranslateUi() finds the page by its pointer.
    tabWidget->addTab(tab, QString());

    // Page 1: prefix and length columns, the Base64 option.
    tab_2 = new QWidget();
    // The panel disables this page while the job is decryption.
    tab_2->setObjectName(QStringLiteral("tab_2"));
    verticalLayout_3 = new QVBoxLayout(tab_2);
    verticalLayout_3->setSpacing(6);
    verticalLayout_3->setObjectName(QStringLiteral("verticalLayout_3"));
    verticalLayout_3->setContentsMargins(0, 0, 0, 0);
    scrollArea = new QScrollArea(tab_2);
    scrollArea->setObjectName(QStringLiteral("scrollArea"));
    scrollArea->setFrameShape(QFrame::NoFrame);
    scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollArea->setWidgetResizable(true);
    scrollAreaWidgetContents = new QWidget();
    scrollAreaWidgetContents->setObjectName(QStringLiteral("scrollAreaWidgetContents"));
    scrollAreaWidgetContents->setGeometry(QRect(0, 0, 342, 174));
    verticalLayout = new QVBoxLayout(scrollAreaWidgetContents);
    verticalLayout->setSpacing(3);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setContentsMargins(-1, 3, -1, 0);

    groupBox_2 = new QGroupBox(scrollAreaWidgetContents);
    groupBox_2->setObjectName(QStringLiteral("groupBox_2"));
    gridLayout_3 = new QGridLayout(groupBox_2);
    gridLayout_3->setSpacing(6);
    gridLayout_3->setObjectName(QStringLiteral("gridLayout_3"));
    gridLayout_3->setVerticalSpacing(3);
    gridLayout_3->setContentsMargins(-1, 3, -1, 3);
    cbExtractPrefix = new QCheckBox(groupBox_2);
    cbExtractPrefix->setObjectName(QStringLiteral("cbExtractPrefix"));
    gridLayout_3->addWidget(cbExtractPrefix, 0, 0, 1, 2);
    label_3 = new QLabel(groupBox_2);
    label_3->setObjectName(QStringLiteral("label_3"));
    gridLayout_3->addWidget(label_3, 1, 0, 1, 1);
    sbPrefixLength = new QSpinBox(groupBox_2);
    sbPrefixLength->setObjectName(QStringLiteral("sbPrefixLength"));
    // The spin box clamps to this range. A stored length of 0 shows as 1, and the panel's
    // commitEdits() then writes the 1 into the action.
    sbPrefixLength->setMinimum(1);
    sbPrefixLength->setMaximum(999999999);
    gridLayout_3->addWidget(sbPrefixLength, 1, 1, 1, 1);
    horizontalSpacer_3 = new QSpacerItem(180, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    gridLayout_3->addItem(horizontalSpacer_3, 1, 2, 1, 2);
    label_5 = new QLabel(groupBox_2);
    label_5->setObjectName(QStringLiteral("label_5"));
    // The label spans columns 0 to 2 and the name field begins in column 3.
    gridLayout_3->addWidget(label_5, 2, 0, 1, 3);
    lePrefixName = new QLineEdit(groupBox_2);
    lePrefixName->setObjectName(QStringLiteral("lePrefixName"));
    gridLayout_3->addWidget(lePrefixName, 2, 3, 1, 1);
    verticalLayout->addWidget(groupBox_2);

    groupBox_3 = new QGroupBox(scrollAreaWidgetContents);
    groupBox_3->setObjectName(QStringLiteral("groupBox_3"));
    gridLayout_4 = new QGridLayout(groupBox_3);
    gridLayout_4->setSpacing(6);
    gridLayout_4->setObjectName(QStringLiteral("gridLayout_4"));
    gridLayout_4->setVerticalSpacing(3);
    gridLayout_4->setContentsMargins(-1, 3, -1, 3);
    cbExtractLength = new QCheckBox(groupBox_3);
    cbExtractLength->setObjectName(QStringLiteral("cbExtractLength"));
    gridLayout_4->addWidget(cbExtractLength, 0, 0, 1, 2);
    label_4 = new QLabel(groupBox_3);
    label_4->setObjectName(QStringLiteral("label_4"));
    gridLayout_4->addWidget(label_4, 1, 0, 1, 1);
    leLengthName = new QLineEdit(groupBox_3);
    leLengthName->setObjectName(QStringLiteral("leLengthName"));
    gridLayout_4->addWidget(leLengthName, 1, 1, 1, 1);
    verticalLayout->addWidget(groupBox_3);

    // Placed outside both groups, straight in the page's layout. The panel rewrites its label when
    // the direction changes.
    cbBase64 = new QCheckBox(scrollAreaWidgetContents);
    cbBase64->setObjectName(QStringLiteral("cbBase64"));
    verticalLayout->addWidget(cbBase64);
    verticalSpacer_2 = new QSpacerItem(20, 13, QSizePolicy::Minimum, QSizePolicy::Expanding);
    verticalLayout->addItem(verticalSpacer_2);
    scrollArea->setWidget(scrollAreaWidgetContents);
    verticalLayout_3->addWidget(scrollArea);
    tabWidget->addTab(tab_2, QString());
    verticalLayout_2->addWidget(tabWidget);

    // At the panel's minimum width the three long labels and the tab titles do
    // not fit on one line with common desktop fonts: wrap the labels, and let
    // the tab titles shrink instead of scrolling out of view.
    label_6->setWordWrap(true);
    label_5->setWordWrap(true);
    label_4->setWordWrap(true);
    tabWidget->setUsesScrollButtons(false);
    tabWidget->setElideMode(Qt::ElideRight);

    // Needs the widgets and both tabs in place, since it uses their pointers. Running before the
    // connections, its default names set off no textChanged handler.
    retranslateUi(panel);

    tabWidget->setCurrentIndex(0);

    // Links slots named on_<object>_<signal> to the panel's children, such as on_rbFile_clicked to
    // rbFile. Renaming an object without its slot still compiles but loses the link, and an object
    // not yet under the panel would not be found.
    QMetaObject::connectSlotsByName(panel);
}

// Suited to a fresh panel only. It also resets field contents, so a later call would replace the
// column prefixes with "Prefix_" and "Length_", and the connected handlers would store those in
// the action.
void Ui_interface_actionEncrypt::retranslateUi(QWidget* panel) {
    // The panel enables the key group only in user mode 1; this tip tells other users why its
    // controls are grey.
    const QString expertOnly = tr("Switch to Expert-User-Mode to change this parameter.");
    panel->setWindowTitle(tr("interface_actionEncrypt"));
    rbEncrypt->setText(tr("Encrypt"));
    rbDecrypt->setText(tr("Decrypt"));
    label_2->setText(tr("Columns to process:"));
    groupBoxKey->setTitle(tr("Encryption Key"));
    pbBrowse->setToolTip(expertOnly);
    pbBrowse->setText(tr("Browse"));
    labelKey->setText(tr("Key:"));
    pbCreateKey->setToolTip(expertOnly);
    pbCreateKey->setText(tr("Create new key"));
    labelFile->setToolTip(expertOnly);
    labelFile->setText(tr("Filename:"));
    leFilenameKey->setToolTip(expertOnly);
    label_6->setText(tr("Encryption Key is stored: "));
    rbFile->setText(tr("in a file:"));
    rbString->setText(tr("in a string:"));
    // Left empty because the panel shows the chosen columns as the button's text.
    pbColumnList->setText(QString());
    tabWidget->setTabText(tabWidget->indexOf(tab), tr("General Parameters"));
    groupBox_2->setTitle(tr("Prefixes"));
    cbExtractPrefix->setText(tr("Extract Original Prefixes"));
    label_3->setText(tr("Prefixes Length:"));
    label_5->setText(tr("Column Names (containing the prefixes) start with:"));
    // This is the field's default content, not a caption; the action's own name replaces it on
    // loading.
    lePrefixName->setText(tr("Prefix_"));
    groupBox_3->setTitle(tr("Lengths"));
    cbExtractLength->setText(tr("Extract Original Lengths"));
    label_4->setText(tr("Column Names (containing the lengths) start with:"));
    leLengthName->setText(tr("Length_"));
    cbBase64->setText(tr("encrypt to base64"));
    tabWidget->setTabText(tabWidget->indexOf(tab_2), tr("Extra Parameters"));
}
