// Writes a table model as comma-separated text: a line of column titles,
// then one line per row in the model's order, every value in double quotes
// with inner double quotes doubled.
#ifndef QRV_QT_CSVMODELWRITER_H
#define QRV_QT_CSVMODELWRITER_H

#include <QList>
#include <QObject>

QT_BEGIN_NAMESPACE
class QAbstractItemModel;
QT_END_NAMESPACE

class CSVModelWriter : public QObject
{
    Q_OBJECT

public:
    explicit CSVModelWriter(const QString& filename, QObject* parent = nullptr);

    void setModel(const QAbstractItemModel* model);
    void addColumn(const QString& title, int column, int role = Qt::EditRole);

    //! Writes the file; false when it cannot be opened or fully written.
    bool write();

private:
    QString filename;
    const QAbstractItemModel* model;

    struct Column {
        QString title;
        int column;
        int role;
    };
    QList<Column> columns;
};

#endif // QRV_QT_CSVMODELWRITER_H
