// CDovRectangle operations.
#include "DovRectangle.h"

namespace {
// Sums of a coordinate and an extent wrap like the 32-bit arithmetic of the drawing code
// instead of overflowing.
int32_t WrapAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
} // namespace

void CDovRectangle::Grow(int32_t dx, int32_t dy) {
    m_width = WrapAdd(m_width, dx);
    m_height = WrapAdd(m_height, dy);
}

void CDovRectangle::Offset(int32_t dx, int32_t dy) {
    m_x = WrapAdd(m_x, dx);
    m_y = WrapAdd(m_y, dy);
}

bool CDovRectangle::Contains(int32_t px, int32_t py) const {
    int64_t right = static_cast<int64_t>(m_x) + m_width;
    int64_t bottom = static_cast<int64_t>(m_y) + m_height;
    return m_x <= px && px < right && m_y <= py && py < bottom;
}

void CDovRectangle::ToRECT(RECT* rect) const {
    if (rect == nullptr) return;
    rect->left = m_x;
    rect->top = m_y;
    rect->right = WrapAdd(m_x, m_width);
    rect->bottom = WrapAdd(m_y, m_height);
}
