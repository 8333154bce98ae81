#ifndef VELKA_TEST_CSCREENIMAGE_H
#define VELKA_TEST_CSCREENIMAGE_H

#include <cstdint>
#include <string>
#include <vector>

namespace velkatest
{

// What the X server of DISPLAY shows in a rectangle of its screen, read
// straight from the server (a toolkit's screen context may keep an old
// picture), as 8-bit RGB rows.
class CScreenImage
{
public:
    // The rectangle is clipped to the screen; width or height below 1
    // means the whole screen. empty() when nothing could be read.
    static CScreenImage grab(int x = 0, int y = 0, int width = 0, int height = 0);

    bool empty() const { return m_width <= 0 || m_height <= 0; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    const std::uint8_t* pixel(int x, int y) const
    {
        return &m_rgb[(static_cast<size_t>(y) * m_width + x) * 3];
    }
    const std::vector<std::uint8_t>& rgb() const { return m_rgb; }

    // Writes the picture as a binary PPM file (read by most image tools).
    bool savePpm(const std::string& path) const;

private:
    int m_width = 0;
    int m_height = 0;
    std::vector<std::uint8_t> m_rgb;
};

} // namespace velkatest

#endif
