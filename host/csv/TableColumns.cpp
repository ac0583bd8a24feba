/*
 * Opens the table, has CsvReader parse its header and hands out the column names, or one error
 * text from whichever step failed.
 */
#include "host/csv/TableColumns.h"

#include <QFile>
#include <memory>
#include <string>

#include "host/base/FileStreams.h"
#include "host/csv/CsvReader.h"

bool readTableColumns(const QString& path, char delimiter, QStringList* columns, QString* error) {
    // Emptied first, so a failure leaves no names from an earlier call.
    columns->clear();
    std::string reason;
    std::unique_ptr<ByteSource> source = openInput(QFile::encodeName(path).toStdString(), &reason);
    if (!source) {
        *error = QStringLiteral("%1: cannot open: %2").arg(path, QString::fromLocal8Bit(reason.c_str()));
        return false;
    }
    CsvReaderOptions options;
    options.delimiter = delimiter;
    // Only the header: the rows are never read.
    CsvReader reader;
    // The source is moved into the reader and must not be used after this.
    if (!reader.openHeader(std::move(source), path, options)) {
        *error = reader.error();
        return false;
    }
    *columns = reader.columnNames();
    return true;
}
