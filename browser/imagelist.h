#pragma once

#include <QColor>
#include <QIcon>
#include <QList>
#include <QPixmap>
#include <QString>

namespace tavrin {

// An image list: pictures of one size addressed by 1-based index or by key, with one colour
// that is drawn as transparent (the mask colour).
class ImageList
{
public:
    ImageList(QSize imageSize, QColor maskColor);

    // Adds a picture drawn on the mask colour; its pixels of that colour become transparent.
    // large, when given, is the same picture drawn at twice the resolution, for screens that
    // scale by 2.
    void add(const QPixmap &picture, const QString &key = QString(),
             const QPixmap &large = QPixmap());

    int count() const { return int(m_images.size()); }
    QSize imageSize() const { return m_size; }
    QColor maskColor() const { return m_maskColor; }
    // 1-based, as the toolbar refers to its images; a null pixmap outside 1..count.
    QPixmap image(int index) const;
    QPixmap image(const QString &key) const;
    QString key(int index) const;
    // The picture as an icon, with its large form where there is one.
    QIcon icon(int index) const;

    // The browser's toolbar images, drawn at run time, 16 x 16 on &H00C0C0C0&:
    // 1 "Browse", 2 "Browse2", 3 "Copy", 4 "Edit", 5 "Edit2", 6 "Delete", 7 "Exit",
    // 8 "Refresh", 9 (no key: the About button's question mark).
    static ImageList toolImages();

private:
    QSize m_size;
    QColor m_maskColor;
    QList<QPixmap> m_images;
    QList<QIcon> m_icons;
    QStringList m_keys;
};

// The program's 32 x 32 window icon (a framed landscape), drawn at run time.
QPixmap windowIconPixmap();

} // namespace tavrin
