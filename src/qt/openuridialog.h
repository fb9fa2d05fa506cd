// OpenURIDialog: the user types or pastes a payment URI. OK closes the
// dialog only for a URI that parses; otherwise the field is marked invalid.
#ifndef QRV_QT_OPENURIDIALOG_H_
#define QRV_QT_OPENURIDIALOG_H_

#include <QDialog>

namespace Ui {
class OpenURIDialog;
}

class OpenURIDialog : public QDialog
{
    Q_OBJECT

public:
    explicit OpenURIDialog(QWidget* parent);
    ~OpenURIDialog() override;

    //! The text entered.
    QString getURI();

protected Q_SLOTS:
    void accept() override;

private:
    Ui::OpenURIDialog* ui;
};

#endif // QRV_QT_OPENURIDIALOG_H_
