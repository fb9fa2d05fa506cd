// The look of the program on a platform: whether buttons carry icons,
// whether icons are recoloured to one colour, and extra spacing.
#ifndef QRV_QT_PLATFORMSTYLE_H
#define QRV_QT_PLATFORMSTYLE_H

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

class PlatformStyle
{
public:
    //! A new style for "macosx", "windows" or "other"; null for any other
    //! name. The caller owns it.
    static const PlatformStyle* instantiate(const QString& platformId);

    const QString& getName() const { return name; }

    bool getImagesOnButtons() const { return imagesOnButtons; }
    bool getUseExtraSpacing() const { return useExtraSpacing; }

    //! The text colour of the application's palette.
    QColor TextColor() const { return textColor; }
    //! The colour of single-colour icons.
    QColor SingleColor() const { return singlecolor; }

    //! The image at `filename`, recoloured to the single colour when the
    //! style colours icons.
    QImage SingleColorImage(const QString& filename) const;
    //! The icon at `filename` (or `icon`), recoloured to the single colour
    //! when the style colours icons, else unchanged.
    QIcon SingleColorIcon(const QString& filename) const;
    QIcon SingleColorIcon(const QIcon& icon) const;
    //! The icon recoloured to the text colour.
    QIcon TextColorIcon(const QString& filename) const;
    QIcon TextColorIcon(const QIcon& icon) const;

private:
    PlatformStyle(const QString& name, bool imagesOnButtons, bool colorizeIcons, bool useExtraSpacing);

    QString name;
    bool imagesOnButtons;
    bool colorizeIcons;
    bool useExtraSpacing;
    QColor singlecolor;
    QColor textColor;
};

#endif // QRV_QT_PLATFORMSTYLE_H
