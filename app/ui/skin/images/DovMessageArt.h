// The look of the server message window: its panel and shape, and its three caption buttons
// with their hot spots, placed by the window's skin sections.
#pragma once
#include "DovSkinArt.h"

#include <QImage>
#include <QString>

#include <map>

class CDovMessageArt {
public:
    explicit CDovMessageArt(const CDovSkinLayout& layout);
    // Adds every image of the server message window by resource id.
    void AddAll(std::map<int, QImage>& images) const;

private:
    QImage Panel() const;
    QImage Shape() const;
    QImage CaptionButton(const QString& section, bool pressed) const;
    QImage CaptionHotSpot(const QString& section) const;

    const CDovSkinLayout& m_layout;
};
