/*
 * Turns a platform name into a PlatformStyle and recolours icons and images for it. instantiate
 * looks the name up in a fixed table, and the constructor derives two colours from the
 * application's palette. The SingleColor methods recolour if the style asks for it, while the
 * TextColor methods do so in every style; both go through the helpers that repaint an image pixel
 * by pixel.
 */
#include <qt/platformstyle.h>

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QPalette>

#include <array>

namespace {

struct PlatformStyleDef {
    const char* platformId;
    bool imagesOnButtons;
    bool colorizeIcons;
    bool useExtraSpacing;
};

// Values follow the field order of PlatformStyleDef: "macosx" has no images on buttons, but
// coloured icons and extra spacing.
constexpr std::array<PlatformStyleDef, 3> platform_styles{{
    {"macosx", false, true, true},
    {"windows", true, false, false},
    {"other", true, true, false},
}};

//! Sizes at which icons are rendered when recoloured.
constexpr std::array<int, 4> ICON_SIZES{16, 24, 32, 64};

//! Every pixel takes `colorbase`'s colour and keeps its own opacity.
void MakeSingleColorImage(QImage& img, const QColor& colorbase)
{
    // This format stores a full colour with its own alpha in each pixel, so the qRgba values below
    // can be written directly; an indexed image would take them as palette indexes.
    img = img.convertToFormat(QImage::Format_ARGB32);
    for (int x = img.width(); x--;) {
        for (int y = img.height(); y--;) {
            const QRgb rgb = img.pixel(x, y);
            img.setPixel(x, y, qRgba(colorbase.red(), colorbase.green(), colorbase.blue(), qAlpha(rgb)));
        }
    }
}

QIcon ColorizeIcon(const QIcon& ico, const QColor& colorbase)
{
    QIcon new_ico;
    QList<QSize> sizes = ico.availableSizes();
    // An icon that lists no sizes of its own is rendered at each of ICON_SIZES instead.
    if (sizes.isEmpty()) {
        for (const int s : ICON_SIZES) sizes.append(QSize(s, s));
    }
    for (const QSize& sz : sizes) {
        QImage img(ico.pixmap(sz).toImage());
        if (img.isNull()) continue;
        MakeSingleColorImage(img, colorbase);
        new_ico.addPixmap(QPixmap::fromImage(img));
    }
    return new_ico;
}

QImage ColorizeImage(const QString& filename, const QColor& colorbase)
{
    QImage img(filename);
    // An image that failed to load is returned null, not recoloured.
    if (!img.isNull()) MakeSingleColorImage(img, colorbase);
    return img;
}

QIcon ColorizeIcon(const QString& filename, const QColor& colorbase)
{
    return QIcon(QPixmap::fromImage(ColorizeImage(filename, colorbase)));
}

} // namespace

PlatformStyle::PlatformStyle(const QString& _name, bool _imagesOnButtons, bool _colorizeIcons, bool _useExtraSpacing)
    : name(_name),
      imagesOnButtons(_imagesOnButtons),
      colorizeIcons(_colorizeIcons),
      useExtraSpacing(_useExtraSpacing),
      singlecolor(0, 0, 0),
      textColor(0, 0, 0)
{
    // The single colour is the highlight colour, darkened or lightened
    // towards the text so that it stands out on the window background.
    const QColor colorHighlightBg(QApplication::palette().color(QPalette::Highlight));
    const QColor colorHighlightFg(QApplication::palette().color(QPalette::HighlightedText));
    const QColor colorText(QApplication::palette().color(QPalette::WindowText));
    const int colorTextLightness = colorText.lightness();
    QColor colorbase;
    // Takes whichever of the two palette colours is closer in lightness to the window text. With
    // text at 0, highlight at 100 and highlighted text at 255, the distances are 100 and 255, so
    // the highlight wins; a tie goes to the highlighted text. The palette is read once, so an
    // existing style keeps its colours if the palette changes later.
    if (abs(colorHighlightBg.lightness() - colorTextLightness) < abs(colorHighlightFg.lightness() - colorTextLightness)) {
        colorbase = colorHighlightBg;
    } else {
        colorbase = colorHighlightFg;
    }
    singlecolor = colorbase;
    textColor = QColor(QApplication::palette().color(QPalette::WindowText));
}

QImage PlatformStyle::SingleColorImage(const QString& filename) const
{
    if (!colorizeIcons) return QImage(filename);
    return ColorizeImage(filename, SingleColor());
}

QIcon PlatformStyle::SingleColorIcon(const QString& filename) const
{
    if (!colorizeIcons) return QIcon(filename);
    return ColorizeIcon(filename, SingleColor());
}

QIcon PlatformStyle::SingleColorIcon(const QIcon& icon) const
{
    if (!colorizeIcons) return icon;
    return ColorizeIcon(icon, SingleColor());
}

QIcon PlatformStyle::TextColorIcon(const QString& filename) const
{
    // Does not look at colorizeIcons, unlike SingleColorIcon.
    return ColorizeIcon(filename, TextColor());
}

QIcon PlatformStyle::TextColorIcon(const QIcon& icon) const
{
    return ColorizeIcon(icon, TextColor());
}

const PlatformStyle* PlatformStyle::instantiate(const QString& platformId)
{
    for (const PlatformStyleDef& def : platform_styles) {
        // The match is exact and case-sensitive.
        if (platformId == QLatin1String(def.platformId)) {
            return new PlatformStyle(platformId, def.imagesOnButtons, def.colorizeIcons, def.useExtraSpacing);
        }
    }
    return nullptr;
}
