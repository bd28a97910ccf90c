// The resources' pictures and icons on Windows, from the same pixel tables (XPM) as the other
// backends: bitmaps scaled smoothly to the window's DPI, icons made at the size each place wants.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ui/win32/win32_parts.h"

#include "../../../resources/pictures/bitmap_135.xpm"
#include "../../../resources/pictures/bitmap_136.xpm"
#include "../../../resources/pictures/bitmap_137.xpm"
#include "../../../resources/pictures/bitmap_138.xpm"
#include "../../../resources/pictures/icon_106.xpm"
#include "../../../resources/pictures/icon_141.xpm"

namespace win32_backend {

namespace {

// Turns the compiled-in XPM tables into ARGB pixels, and those into icon handles and pictures
// painted on a window. pixels_of parses a number once and keeps the result; icon and
// paint_pictures both start from it. icon resamples to a square of the asked size and keeps one
// handle per number and size, while paint_pictures hands the full-size pixels to GDI to stretch.
// An unknown number or unreadable header ends as an empty argb, which both treat as nothing to
// draw.
struct Pixels {
    int width = 0, height = 0;
    std::vector<uint32_t> argb;  // top row first; alpha 0 where the picture is transparent
};

const char* const* xpm_of(int number) {
    switch (number) {
    case 135: return bitmap_135_xpm;
    case 136: return bitmap_136_xpm;
    case 137: return bitmap_137_xpm;
    case 138: return bitmap_138_xpm;
    case 106: return icon_106_xpm;
    case 141: return icon_141_xpm;
    default: return nullptr;
    }
}

// The strings come in a fixed order: header, one line per colour, then the rows. With a header of
// "32 32 5 1" the colours are strings 1 to 5 and row y is string 6 + y.
Pixels parse_xpm(const char* const* xpm) {
    Pixels pixels;
    int colours = 0, per_pixel = 0;
    // A fresh {} is returned because sscanf may have filled the width before failing. The
    // per_pixel test also keeps the search start below from wrapping under zero.
    if (std::sscanf(xpm[0], "%d %d %d %d", &pixels.width, &pixels.height, &colours, &per_pixel) != 4 ||
        per_pixel < 1)
        return {};
    std::map<std::string, uint32_t> table;
    for (int i = 1; i <= colours; ++i) {
        std::string line = xpm[i];
        std::string key = line.substr(0, static_cast<size_t>(per_pixel));
        // Starting at the key's last character keeps a two-character key such as " c" from being
        // taken for the colour marker.
        size_t c = line.find(" c ", static_cast<size_t>(per_pixel) - 1);
        std::string value = c == std::string::npos ? "None" : line.substr(c + 3);
        // "#FF8000" becomes 0xFFFF8000, opaque; a value without # becomes 0, transparent.
        table[key] = value[0] == '#' ? 0xFF000000u | static_cast<uint32_t>(std::strtoul(value.c_str() + 1, nullptr, 16)) : 0;
    }
    pixels.argb.resize(static_cast<size_t>(pixels.width) * static_cast<size_t>(pixels.height));
    for (int y = 0; y < pixels.height; ++y) {
        const char* row = xpm[1 + colours + y];
        for (int x = 0; x < pixels.width; ++x)
            pixels.argb[static_cast<size_t>(y * pixels.width + x)] =
                table[std::string(row + x * per_pixel, static_cast<size_t>(per_pixel))];
    }
    return pixels;
}

// The reference stays good across later calls, since a std::map does not move its entries as it
// grows.
const Pixels& pixels_of(int number) {
    static std::map<int, Pixels> parsed;
    auto it = parsed.find(number);
    if (it != parsed.end()) return it->second;
    const char* const* xpm = xpm_of(number);
    return parsed[number] = xpm ? parse_xpm(xpm) : Pixels{};
}

// Area-averaged scaling, colour weighted by coverage, so that small icons stay smooth.
std::vector<uint32_t> scaled(const Pixels& from, int size) {
    std::vector<uint32_t> out(static_cast<size_t>(size) * static_cast<size_t>(size));
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            // The source columns this pixel covers. From 32 to 16, x = 3 takes columns 6 and 7.
            // Enlarging 16 to 32, x = 2 gives 1 to 1, and the max widens that to one column, so a
            // box is not empty.
            int x0 = x * from.width / size, x1 = std::max(x0 + 1, (x + 1) * from.width / size);
            int y0 = y * from.height / size, y1 = std::max(y0 + 1, (y + 1) * from.height / size);
            double a = 0, r = 0, g = 0, b = 0;
            int n = 0;
            for (int sy = y0; sy < y1; ++sy)
                for (int sx = x0; sx < x1; ++sx, ++n) {
                    uint32_t p = from.argb[static_cast<size_t>(sy * from.width + sx)];
                    double alpha = (p >> 24) / 255.0;
                    a += alpha;
                    r += alpha * ((p >> 16) & 0xFF);
                    g += alpha * ((p >> 8) & 0xFF);
                    b += alpha * (p & 0xFF);
                }
            uint32_t value = 0;
            // Alpha averages over the whole box, colour only over what is covered. One opaque red
            // pixel among three transparent ones gives alpha 64 but still red 255, so edges do not
            // darken. With no coverage the value stays 0 and nothing is divided by zero.
            if (a > 0)
                value = (static_cast<uint32_t>(a / n * 255 + 0.5) << 24) | (static_cast<uint32_t>(r / a + 0.5) << 16) |
                        (static_cast<uint32_t>(g / a + 0.5) << 8) | static_cast<uint32_t>(b / a + 0.5);
            out[static_cast<size_t>(y * size + x)] = value;
        }
    return out;
}

BITMAPINFO top_down_info(int width, int height) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    // A negative height means top row first, the order of Pixels::argb; a positive one would turn
    // the picture upside down.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    return info;
}

}  // namespace

// The handle belongs to the cache and is given out again for the same number and size, so callers
// must not destroy it.
HICON icon(int number, int size) {
    static std::map<std::pair<int, int>, HICON> made;
    auto key = std::make_pair(number, size);
    if (auto it = made.find(key); it != made.end()) return it->second;
    const Pixels& pixels = pixels_of(number);
    if (pixels.argb.empty() || size <= 0) return nullptr;
    std::vector<uint32_t> image = scaled(pixels, size);
    BITMAPINFO info = top_down_info(size, size);
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HBITMAP colour = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ReleaseDC(nullptr, screen);
    if (!colour) return nullptr;
    std::memcpy(bits, image.data(), image.size() * sizeof image[0]);
    // The alpha channel says what shows; the mask only has to be there.
    std::vector<BYTE> mask_bits(static_cast<size_t>((size + 15) / 16 * 2 * size), 0);
    // CreateBitmap wants rows padded to 16 bits: at size 20 a row takes 4 bytes, 80 in all.
    HBITMAP mask = CreateBitmap(size, size, 1, 1, mask_bits.data());
    ICONINFO parts{TRUE, 0, 0, mask, colour};
    HICON result = CreateIconIndirect(&parts);
    // CreateIconIndirect copies both bitmaps, so these are still ours to delete.
    DeleteObject(mask);
    DeleteObject(colour);
    return made[key] = result;
}

// Each picture at its place's top-left corner, framed by a one-pixel line just outside it, at the
// window's scale.
void paint_pictures(Window* window, HDC dc) {
    Win32Window* n = native(window);
    int dpi = dpi_of(n->hwnd);
    COLORREF face = GetSysColor(COLOR_BTNFACE);
    // A COLORREF keeps red in its low byte, the pixels keep blue there: RGB(212, 208, 200) becomes
    // 0xFFD4D0C8.
    uint32_t background = 0xFF000000u | (GetRValue(face) << 16) | (GetGValue(face) << 8) | GetBValue(face);
    for (const auto& [place, bitmap] : n->pictures) {
        HWND spot = GetDlgItem(n->hwnd, place);
        const Pixels& pixels = pixels_of(bitmap);
        if (!spot || pixels.argb.empty()) continue;
        RECT r;
        GetWindowRect(spot, &r);
        MapWindowPoints(nullptr, n->hwnd, reinterpret_cast<POINT*>(&r), 2);
        // A copy, since the cached pixels must keep their transparency for later paints and icons.
        std::vector<uint32_t> image = pixels.argb;
        // SRCCOPY ignores alpha, so transparent pixels are given the dialog's face colour first.
        for (uint32_t& p : image)
            if ((p >> 24) == 0) p = background;
        // 96 DPI is full size: 100 pixels become 150 at 144 DPI.
        int width = pixels.width * dpi / 96, height = pixels.height * dpi / 96;
        BITMAPINFO info = top_down_info(pixels.width, pixels.height);
        SetStretchBltMode(dc, HALFTONE);
        // GDI asks for the brush origin to be set again after choosing HALFTONE.
        SetBrushOrgEx(dc, 0, 0, nullptr);
        StretchDIBits(dc, r.left, r.top, width, height, 0, 0, pixels.width, pixels.height, image.data(), &info,
                      DIB_RGB_COLORS, SRCCOPY);
        HGDIOBJ pen = SelectObject(dc, GetStockObject(BLACK_PEN));
        HGDIOBJ brush = SelectObject(dc, GetStockObject(NULL_BRUSH));
        // Rectangle leaves out its right and bottom edges: for a picture over columns 10 to 159,
        // the call gets 9 and 161 and draws at 9 and 160.
        Rectangle(dc, r.left - 1, r.top - 1, r.left + width + 1, r.top + height + 1);
        SelectObject(dc, pen);
        SelectObject(dc, brush);
    }
}

}  // namespace win32_backend
