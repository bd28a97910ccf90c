#!/usr/bin/env python3
"""Draws the program's status pictures and icons as 16-colour XPM images in resources/pictures/.

Run it again after changing a drawing; the images are committed, so the build never needs it.
"""
import os

PALETTE = {
    ' ': 'None', '.': '#000000', 'w': '#FFFFFF', 'g': '#C0C0C0', 'd': '#808080',
    's': '#F0C8A0', 'b': '#B07850', 'y': '#FFFF00', 'n': '#000080', 'c': '#008080',
    'r': '#C00000', 'G': '#008000', 'B': '#0000FF', 'o': '#FF8000', 'k': '#404040', 'l': '#A0E0FF',
}


class Canvas:
    def __init__(self, width, height, background='g'):
        self.w, self.h = width, height
        self.px = [[background] * width for _ in range(height)]

    def put(self, x, y, c):
        if 0 <= x < self.w and 0 <= y < self.h:
            self.px[y][x] = c

    def rect(self, x0, y0, x1, y1, c):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                self.put(x, y, c)

    def frame(self, x0, y0, x1, y1, c):
        for x in range(x0, x1 + 1):
            self.put(x, y0, c)
            self.put(x, y1, c)
        for y in range(y0, y1 + 1):
            self.put(x0, y, c)
            self.put(x1, y, c)

    def ellipse(self, cx, cy, rx, ry, fill, edge):
        for y in range(self.h):
            for x in range(self.w):
                d = ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2
                if d <= 1.0:
                    self.put(x, y, fill)
                if 0.82 <= d <= 1.0:
                    self.put(x, y, edge)

    def polygon(self, points, c):
        for y in range(self.h):
            xs = []
            for i in range(len(points)):
                (x0, y0), (x1, y1) = points[i], points[(i + 1) % len(points)]
                if (y0 <= y < y1) or (y1 <= y < y0):
                    xs.append(x0 + (y - y0) * (x1 - x0) / (y1 - y0))
            xs.sort()
            for a, b in zip(xs[::2], xs[1::2]):
                for x in range(int(round(a)), int(round(b)) + 1):
                    self.put(x, y, c)

    def flipped(self):
        out = Canvas(self.w, self.h)
        out.px = [row[:] for row in reversed(self.px)]
        return out

    def xpm(self, name):
        used = sorted({c for row in self.px for c in row})
        lines = ['/* XPM */', f'static const char* const {name}[] = {{',
                 f'"{self.w} {self.h} {len(used)} 1",']
        lines += [f'"{c} c {PALETTE[c]}",' for c in used]
        lines += [f'"{"".join(row)}",' for row in self.px]
        lines[-1] = lines[-1].rstrip(',')
        lines.append('};')
        return '\n'.join(lines) + '\n'


def thumb_up():
    c = Canvas(50, 50)
    # Cuff of the sleeve, then the fist with four folded fingers, then the raised thumb.
    c.rect(8, 24, 15, 46, 'B')
    c.frame(8, 24, 15, 46, '.')
    c.rect(16, 22, 40, 46, 's')
    c.frame(16, 22, 40, 46, '.')
    for y in (28, 34, 40):
        c.rect(24, y, 40, y, 'b')
    c.rect(18, 6, 25, 22, 's')
    c.frame(18, 6, 25, 23, '.')
    c.rect(19, 7, 21, 9, 'w')
    return c


def computer(flashing):
    c = Canvas(50, 45)
    c.rect(6, 2, 43, 31, 'g')
    c.frame(6, 2, 43, 31, '.')
    c.rect(9, 5, 40, 27, 'n' if not flashing else 'k')
    c.frame(9, 5, 40, 27, 'd')
    c.rect(20, 32, 29, 35, 'd')
    c.rect(4, 36, 45, 43, 'g')
    c.frame(4, 36, 45, 43, '.')
    c.rect(30, 39, 42, 40, 'k')
    c.put(8, 40, 'G')
    if flashing:
        c.polygon([(28, 6), (16, 18), (23, 18), (18, 27), (33, 13), (25, 13), (31, 6)], 'y')
    return c


def tray_icon(size):
    c = Canvas(size, size, ' ')
    s = size / 16.0
    r = lambda v: int(round(v * s))
    c.ellipse(r(7.5), r(7.5), r(7.5) + 0.5, r(7.5) + 0.5, 'c', '.')
    # A globe's meridian and equator with a small server box in front of it.
    c.rect(r(7.5), r(1), r(7.5), r(14), 'l')
    c.rect(r(1), r(7.5), r(14), r(7.5), 'l')
    c.rect(r(9), r(8), r(15), r(15), 'g')
    c.frame(r(9), r(8), r(15), r(15), '.')
    c.rect(r(10), r(10), r(14), r(10), 'G')
    c.rect(r(10), r(12), r(14), r(12), 'k')
    return c


def main():
    here = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'resources', 'pictures')
    os.makedirs(here, exist_ok=True)
    pictures = {
        'bitmap_135': thumb_up().flipped(),
        'bitmap_136': thumb_up(),
        'bitmap_137': computer(False),
        'bitmap_138': computer(True),
        'icon_106': tray_icon(16),
        'icon_141': tray_icon(32),
    }
    for name, canvas in pictures.items():
        with open(os.path.join(here, name + '.xpm'), 'w') as f:
            f.write(canvas.xpm(name + '_xpm'))


if __name__ == '__main__':
    main()
