// The widgets of the Encrypt panel, built the way uic builds a form: one
// member per object in creation order, set up once by the panel.
#pragma once

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSpacerItem>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QWidget>

class Ui_interface_actionEncrypt {
public:
    QVBoxLayout* verticalLayout_2;
    QTabWidget* tabWidget;
    QWidget* tab;
    QVBoxLayout* verticalLayout_4;
    QWidget* widget;
    QGridLayout* gridLayout;
    QScrollArea* scrollArea_2;
    QWidget* scrollAreaWidgetContents_2;
    QGridLayout* gridLayout_5;
    QRadioButton* rbEncrypt;
    QRadioButton* rbDecrypt;
    QSpacerItem* horizontalSpacer;
    QLabel* label_2;
    QGroupBox* groupBoxKey;
    QGridLayout* gridLayout_2;
    QPushButton* pbBrowse;
    QHBoxLayout* horizontalLayout_2;
    QLabel* labelKey;
    QLineEdit* leKey;
    QPushButton* pbCreateKey;
    QLabel* labelFile;
    QLineEdit* leFilenameKey;
    QHBoxLayout* horizontalLayout;
    QLabel* label_6;
    QRadioButton* rbFile;
    QRadioButton* rbString;
    QSpacerItem* horizontalSpacer_2;
    QSpacerItem* verticalSpacer;
    QPushButton* pbColumnList;
    QWidget* tab_2;
    QVBoxLayout* verticalLayout_3;
    QScrollArea* scrollArea;
    QWidget* scrollAreaWidgetContents;
    QVBoxLayout* verticalLayout;
    QGroupBox* groupBox_2;
    QGridLayout* gridLayout_3;
    QCheckBox* cbExtractPrefix;
    QLabel* label_3;
    QSpinBox* sbPrefixLength;
    QSpacerItem* horizontalSpacer_3;
    QLabel* label_5;
    QLineEdit* lePrefixName;
    QGroupBox* groupBox_3;
    QGridLayout* gridLayout_4;
    QCheckBox* cbExtractLength;
    QLabel* label_4;
    QLineEdit* leLengthName;
    QCheckBox* cbBase64;
    QSpacerItem* verticalSpacer_2;

    // Builds the form on panel, sets its texts and binds the panel's
    // on_<object>_<signal> slots by name.
    void setupUi(QWidget* panel);
    void retranslateUi(QWidget* panel);
};
