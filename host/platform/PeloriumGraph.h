// What the editor knows of the graph being edited: the columns of the table
// that feeds the edited action.
#pragma once

#include <QString>
#include <QStringList>

class PeloriumGraph {
public:
    QStringList inputColumns;
    // Where the columns come from, shown by the column chooser ("orders.csv").
    QString inputDescription;
};

// Metadata of an output pin; the column chooser takes it but needs none here.
class PinOutMetaData;
