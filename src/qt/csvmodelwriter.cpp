/*
 * Exports a table model to a text file. The caller sets the model, names the wanted columns with
 * addColumn() in output order and then calls write(), which sends titles and cells through the
 * same quoting helper. The model is kept as a plain pointer, so it must still exist when write()
 * runs.
 */
#include <qt/csvmodelwriter.h>

#include <QAbstractItemModel>
#include <QFile>
#include <QTextStream>

namespace {

//! One value in double quotes, inner double quotes doubled.
void WriteValue(QTextStream& f, const QString& value)
{
    QString escaped = value;
    // Example: say "hi" is written as "say ""hi""".
    escaped.replace(QLatin1Char('"'), QLatin1String("\"\""));
    f << QLatin1Char('"') << escaped << QLatin1Char('"');
}

void WriteSeparator(QTextStream& f)
{
    f << QLatin1Char(',');
}

void WriteNewline(QTextStream& f)
{
    f << QLatin1Char('\n');
}

} // namespace

CSVModelWriter::CSVModelWriter(const QString& _filename, QObject* parent)
    : QObject(parent), filename(_filename), model(nullptr)
{
}

void CSVModelWriter::setModel(const QAbstractItemModel* _model)
{
    this->model = _model;
}

void CSVModelWriter::addColumn(const QString& title, int column, int role)
{
    columns.append(Column{title, column, role});
}

bool CSVModelWriter::write()
{
    QFile file(filename);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    QTextStream out(&file);
    out.setCodec("UTF-8");

    const int numColumns = columns.size();

    // A line of column titles.
    for (int i = 0; i < numColumns; ++i) {
        if (i != 0) WriteSeparator(out);
        WriteValue(out, columns[i].title);
    }
    WriteNewline(out);

    // One line per row, in the model's order.
    const int numRows = model ? model->rowCount() : 0;
    // Without a model there are no rows, and the file holds just the titles.
    for (int j = 0; j < numRows; ++j) {
        for (int i = 0; i < numColumns; ++i) {
            if (i != 0) WriteSeparator(out);
            const QVariant data = model->index(j, columns[i].column).data(columns[i].role);
            WriteValue(out, data.toString());
        }
        WriteNewline(out);
    }

    // Text waits in two buffers. The stream is flushed before its status is read, and the file's
    // error is read after close(), which writes out the rest.
    out.flush();
    if (out.status() != QTextStream::Ok) return false;
    file.close();
    return file.error() == QFileDevice::NoError;
}
