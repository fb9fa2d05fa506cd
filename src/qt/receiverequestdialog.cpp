/*
 * Shows a payment request in a window of its own, with read-only text fields that grow in height
 * rather than in width. The model is set first and the request second: setInfo then builds the
 * URI, hands it to the QR code and the link, and hides the rows that have nothing to show. A
 * change of display unit formats the amount again. The copy buttons work from the kept request,
 * not from the shown text.
 */
#include <qt/receiverequestdialog.h>
#include "ui_receiverequestdialog.h"

#include <qt/guiutil.h>
#include <qt/guiutil_uri.h>
#include <qt/optionsmodel.h>
#include <qt/qrimagewidget.h>
#include <qt/valtrinunits.h>
#include <qt/walletmodel.h>

#include <QTextDocument>

#include <algorithm>
#include <cmath>
#include <memory>

WrappingTextView::WrappingTextView(QWidget* parent) : QTextEdit(parent)
{
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    setFocusPolicy(Qt::ClickFocus);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // Drawn on the window's background, as a label is.
    viewport()->setAutoFillBackground(false);
    document()->setDocumentMargin(0);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // New text can need another height, so the layout is told to ask for the size hints again.
    connect(document(), &QTextDocument::contentsChanged, this, &QWidget::updateGeometry);
}

int WrappingTextView::heightForWidth(int width) const
{
    const QMargins margins = contentsMargins();
    // The wrapping is tried on a copy, because setting a width on the shown document would change
    // its layout on screen.
    std::unique_ptr<QTextDocument> layout(document()->clone());
    // Kept at 1 or more, since a negative text width turns wrapping off and would give the height
    // of unbroken lines.
    layout->setTextWidth(std::max(1, width - margins.left() - margins.right()));
    return static_cast<int>(std::ceil(layout->size().height())) + margins.top() + margins.bottom();
}

QSize WrappingTextView::sizeHint() const
{
    const QMargins margins = contentsMargins();
    // The text's width on one line, not as it is wrapped now.
    std::unique_ptr<QTextDocument> line(document()->clone());
    line->setTextWidth(-1);
    const int natural = static_cast<int>(std::ceil(line->idealWidth()));
    // Caps the wish at 80 average characters. With characters 7 pixels wide, a natural width of
    // 900 becomes 560 and one of 300 stays 300, before margins.
    const int width = std::min(natural, fontMetrics().averageCharWidth() * 80) + margins.left() + margins.right();
    return {width, heightForWidth(width)};
}

QSize WrappingTextView::minimumSizeHint() const
{
    const int width = fontMetrics().averageCharWidth() * 10;
    return {width, heightForWidth(width)};
}

ReceiveRequestDialog::ReceiveRequestDialog(QWidget* parent) : QDialog(parent), ui(new Ui::ReceiveRequestDialog)
{
    ui->setupUi(this);
    GUIUtil::handleCloseWindowShortcut(this);
}

ReceiveRequestDialog::~ReceiveRequestDialog()
{
    delete ui;
}

void ReceiveRequestDialog::setModel(WalletModel* _model)
{
    this->model = _model;
    if (_model) {
        connect(_model->getOptionsModel(), &OptionsModel::displayUnitChanged, this,
                &ReceiveRequestDialog::updateDisplayUnit);
    }
}

void ReceiveRequestDialog::setInfo(const SendCoinsRecipient& _info)
{
    this->info = _info;
    setWindowTitle(tr("Request payment to %1").arg(info.label.isEmpty() ? info.address : info.label));
    const QString uri = GUIUtil::formatValtrinURI(info);

    // Without an image there is nothing to save, so the button is connected only on success.
    if (ui->qr_code->setQR(uri, info.address)) {
        connect(ui->btnSaveAs, &QPushButton::clicked, ui->qr_code, &QRImageWidget::saveImage);
    } else {
        ui->btnSaveAs->setEnabled(false);
    }

    // The link target is escaped as well: a quote in it would otherwise end
    // the attribute and let the rest of the URI be read as markup.
    ui->uri_content->setHtml(QStringLiteral("<a href=\"") + GUIUtil::HtmlEscape(uri) + QStringLiteral("\">") +
                             GUIUtil::HtmlEscape(uri) + QStringLiteral("</a>"));
    ui->address_content->setText(info.address);

    // An amount of zero means that none was requested.
    if (!info.amount) {
        ui->amount_tag->hide();
        ui->amount_content->hide();
    }
    updateDisplayUnit();

    if (!info.label.isEmpty()) {
        // A payer's texts wrap wherever a line is full, words without a
        // blank too: the dialog keeps its width.
        ui->label_content->setPlainText(info.label);
    } else {
        ui->label_tag->hide();
        ui->label_content->hide();
    }

    if (!info.message.isEmpty()) {
        ui->message_content->setPlainText(info.message);
    } else {
        ui->message_tag->hide();
        ui->message_content->hide();
    }

    if (!model->getWalletName().isEmpty()) {
        ui->wallet_content->setPlainText(model->getWalletName());
    } else {
        ui->wallet_tag->hide();
        ui->wallet_content->hide();
    }
}

void ReceiveRequestDialog::updateDisplayUnit()
{
    if (!model) return;
    ui->amount_content->setText(
        ValtrinUnits::formatWithUnit(model->getOptionsModel()->getDisplayUnit(), info.amount));
}

void ReceiveRequestDialog::on_btnCopyURI_clicked()
{
    // Built anew from the request, because the field holds the URI as escaped HTML.
    GUIUtil::setClipboard(GUIUtil::formatValtrinURI(info));
}

void ReceiveRequestDialog::on_btnCopyAddress_clicked()
{
    GUIUtil::setClipboard(info.address);
}
