// The pixels of a tile picture as a list view draws it, for tests that compare
// pictures of the Printers page's image lists.
#pragma once

#include <windows.h>

#include <commctrl.h>

#include <cstdint>
#include <vector>

namespace orva::test {

// A 48-pixel tile picture drawn on white: BGR (alpha cleared), top row first.
inline std::vector<uint32_t> TilePixels(HIMAGELIST images, int index) {
    HDC dc = CreateCompatibleDC(nullptr);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = 48;
    info.bmiHeader.biHeight = -48;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(dc, bitmap);
    PatBlt(dc, 0, 0, 48, 48, WHITENESS);
    ImageList_Draw(images, index, dc, 0, 0, ILD_NORMAL);
    GdiFlush();
    std::vector<uint32_t> out(static_cast<uint32_t*>(bits), static_cast<uint32_t*>(bits) + 48 * 48);
    for (uint32_t& pixel : out)
        pixel &= 0xFFFFFF;
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    return out;
}

} // namespace orva::test
