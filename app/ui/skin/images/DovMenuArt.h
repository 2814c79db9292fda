// The look of the menu display: draws its frame, outline, caption and command buttons, row
// icons and scroll pictures from the menu display's skin sections.
#pragma once
#include "DovSkinArt.h"

#include <QImage>
#include <QString>

#include <map>

class CDovMenuArt {
public:
    explicit CDovMenuArt(const CDovSkinLayout& layout);
    // Adds every image of the menu display by resource id.
    void AddAll(std::map<int, QImage>& images) const;

private:
    QImage Frame(bool alternative) const;
    QImage Shape() const;
    QImage CaptionButton(const QString& section, bool pressed) const;
    QImage CaptionHotSpot(const QString& section) const;
    QImage CommandButton(const QString& section, const QString& glyph) const;
    QImage Icon(int number, bool selected) const;
    // 0 up arrow, 1 down arrow, 2 track piece.
    QImage Scroll(int which) const;

    const CDovSkinLayout& m_layout;
};
