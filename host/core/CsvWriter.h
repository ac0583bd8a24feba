// An output pin that writes CSV: the header on the first row, then one line
// per row. RFC 4180 quoting, UTF-8; a missing value is written as nothing and
// an empty text as "". Integer cells in decimal, double cells in the shortest
// form that reads back to the same value.
#pragma once

#include <QString>
#include <QStringList>
#include <string>

#include "RowPins.h"

class QIODevice;

class CsvWriter : public RowSink {
public:
    // Writes to device, which stays the caller's.
    explicit CsvWriter(QIODevice* device);
    ~CsvWriter() override;

    void putRow(const OneRow& row) override;
    // The header line alone, for a table without rows; once per table.
    void putHeader(const QStringList& names);

    // Writes what is buffered; false (with error()) when the device refused.
    bool flush();
    bool failed() const { return m_failed; }
    QString error() const { return m_error; }
    quint64 rows() const { return m_rows; }

private:
    void field(const unsigned char* cell);
    void text(const QString& s);

    QIODevice* m_device;
    std::string m_buffer;
    bool m_headerDone = false;
    bool m_failed = false;
    QString m_error;
    quint64 m_rows = 0;
};
