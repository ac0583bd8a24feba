// The Encrypt action: replaces chosen text columns with the Base64 text of
// their DES-ECB encryption, or decrypts them back.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

#include "ActionItem.h"
#include "RowBuffer.h"
#include "XMLNode.h"
#include "codec/des.h"

class actionEncrypt : public ActionItem {
public:
    actionEncrypt(XMLNode node, GlobalParameters* parameters);

    const char* typeName() override;
    UpdateClassWidget* createEditor(QWidget* parent) override;
    QPixmap* icon(double size) override;
    QString description() override;
    void showHelp() override;
    QStringList categories() override;
    QStringList keywords() override;
    QStringList classIds() override;
    void save(XMLOutputStream& stream, QString text) override;
    char init() override;
    char close() override;
    void installRowFunction() override;
    ~actionEncrypt() override;
    ActionItem* newFromXML(XMLNode node, GlobalParameters* parameters) override;

    // The row function: one input row per call (see processRow.cpp).
    static bool processRow(ActionItem* action);

    // Parameters, edited in place by the panel and the key dialog.
    int keyStorage;                // 0: key file fileNameKey; otherwise: stringKey
    QStringList columnNames;       // columns to process, in the user's order
    std::vector<int> selectedColumns; // run state: resolved column indices
    RowBuffer outputBuffer;        // cells of the current output row
    RowBuffer scratchBuffer;       // bytes of the value being transformed
    bool jobIsToEncrypt;
    bool toFromBase64;             // shown by the panel; runs always use Base64
    bool extractPrefix;
    bool extractLength;
    QString fileNameKey;
    QString colNameForPrefix;
    QString colNameForLength;
    QString stringKey;
    uint64_t rowCounter = 0;       // run state: rows produced so far
    // The row number messages show: rowCounter counted from the host's
    // first row number.
    qint64 rowNumber() const { return firstRowNumber() + static_cast<qint64>(rowCounter); }
    int warningCount = 0;          // run state: invalid-character warnings written
    int prefixLength;
    DesKeySchedule keySchedule;    // run state: built on the first row

    // The escaping tool that every save shares (defined with the library's
    // statics, so that it outlives every other one).
    static ToXMLStringTool xmlTool;

private:
    bool setUpRun(OneRow* in, OneRow* out);
    bool fail(const QString& message, bool setErrorFlag = true);
    bool encryptRow(const OneRow* in, const unsigned char** cells, int c, int p, int prefixLength);
};
