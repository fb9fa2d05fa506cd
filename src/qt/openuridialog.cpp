/*
 * Checks the typed payment URI when OK is pressed and closes only if it parses, so an accepted
 * dialog holds text that parseValtrinURI() took.
 */
#include <qt/openuridialog.h>
#include "ui_openuridialog.h"

#include <qt/guiutil.h>
#include <qt/guiutil_uri.h>
#include <qt/sendcoinsrecipient.h>

OpenURIDialog::OpenURIDialog(QWidget* parent) : QDialog(parent), ui(new Ui::OpenURIDialog)
{
    ui->setupUi(this);
    ui->uriEdit->setPlaceholderText(GUIUtil::URI_SCHEME + QStringLiteral(":"));
    GUIUtil::handleCloseWindowShortcut(this);
}

OpenURIDialog::~OpenURIDialog() { delete ui; }

QString OpenURIDialog::getURI() { return ui->uriEdit->text(); }

void OpenURIDialog::accept()
{
    // Needed only for the call; the parsed recipient is dropped.
    SendCoinsRecipient rcp;
    if (GUIUtil::parseValtrinURI(getURI(), &rcp)) {
        QDialog::accept();
    } else {
        ui->uriEdit->setValid(false);
    }
}
