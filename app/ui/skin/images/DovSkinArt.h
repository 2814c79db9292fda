// The look of the skin: draws every image resource of the main window (background, shape,
// button looks and their masks, hot-spot masks, LEDs, knobs, icon) from the skin sections'
// rectangles, so layout and pictures cannot drift apart.
#pragma once
#include <QColor>
#include <QImage>
#include <QMap>
#include <QPainterPath>
#include <QRect>
#include <QString>

#include <map>

// The skin sections as read from the configuration: section -> key -> value (names lower case).
class CDovSkinLayout {
public:
    void Set(const QString& section, const QString& key, const QString& value) {
        m_values[section][key] = value;
    }
    QString Text(const QString& section, const QString& key) const {
        return m_values.value(section.toLower()).value(key.toLower());
    }
    int Int(const QString& section, const QString& key, int fallback) const;
    QRect Rect(const QString& section) const;

private:
    QMap<QString, QMap<QString, QString>> m_values;
};

class CDovSkinArt {
public:
    explicit CDovSkinArt(const CDovSkinLayout& layout);
    // Every image by resource id: 24-bit looks as RGB32, masks and hot spots as 1-bit images.
    std::map<int, QImage> RenderAll();

private:
    enum class Look { Up, Pressed, On, OnPressed, Alt, AltPressed };
    QImage Background();
    QImage Shape() const;
    QImage AlternativeBackground() const;
    QImage Icon() const;
    QImage PictureFrame() const;
    QImage ButtonLook(const QString& section, Look look, bool opaque);
    QImage ButtonMask(const QString& section) const;
    QImage HotSpot(const QString& section) const;
    QImage LED(int index) const;
    QImage Thumb(const QRect& rect);
    QImage Triangle(const QRect& rect, bool pointsRight);
    void DrawButton(class QPainter& painter, const QString& section, const QRectF& box, Look look);
    void DrawLabel(QPainter& painter, const QString& section, const QRectF& box, const QColor& ink);
    void DrawBody(QPainter& painter) const;
    void AddButtons(std::map<int, QImage>& images);
    void AddMeters(std::map<int, QImage>& images);

    const CDovSkinLayout& m_layout;
    QImage m_body; // the background without the buttons, for opaque looks to sit on
};
