#include "TerminalGlyphs.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cstdint>

namespace {

enum Weight : int
{
    None = 0,
    Light = 1,
    Heavy = 2,
    Double = 3,
};

// U+2500-257F: the weight of the line from the cell's centre to its left, right, top and bottom edge.
// Dashed lines, arcs and diagonals take their lines from here and are drawn their own way.
constexpr const char* kBoxLines[128] = {
    "1100", "2200", "0011", "0022", "1100", "2200", "0011", "0022", // ─ ━ │ ┃ ┄ ┅ ┆ ┇
    "1100", "2200", "0011", "0022", "0101", "0201", "0102", "0202", // ┈ ┉ ┊ ┋ ┌ ┍ ┎ ┏
    "1001", "2001", "1002", "2002", "0110", "0210", "0120", "0220", // ┐ ┑ ┒ ┓ └ ┕ ┖ ┗
    "1010", "2010", "1020", "2020", "0111", "0211", "0121", "0112", // ┘ ┙ ┚ ┛ ├ ┝ ┞ ┟
    "0122", "0221", "0212", "0222", "1011", "2011", "1021", "1012", // ┠ ┡ ┢ ┣ ┤ ┥ ┦ ┧
    "1022", "2021", "2012", "2022", "1101", "2101", "1201", "2201", // ┨ ┩ ┪ ┫ ┬ ┭ ┮ ┯
    "1102", "2102", "1202", "2202", "1110", "2110", "1210", "2210", // ┰ ┱ ┲ ┳ ┴ ┵ ┶ ┷
    "1120", "2120", "1220", "2220", "1111", "2111", "1211", "2211", // ┸ ┹ ┺ ┻ ┼ ┽ ┾ ┿
    "1121", "1112", "1122", "2121", "1221", "2112", "1212", "2221", // ╀ ╁ ╂ ╃ ╄ ╅ ╆ ╇
    "2212", "2122", "1222", "2222", "1100", "2200", "0011", "0022", // ╈ ╉ ╊ ╋ ╌ ╍ ╎ ╏
    "3300", "0033", "0301", "0103", "0303", "3001", "1003", "3003", // ═ ║ ╒ ╓ ╔ ╕ ╖ ╗
    "0310", "0130", "0330", "3010", "1030", "3030", "0311", "0133", // ╘ ╙ ╚ ╛ ╜ ╝ ╞ ╟
    "0333", "3011", "1033", "3033", "3301", "1103", "3303", "3310", // ╠ ╡ ╢ ╣ ╤ ╥ ╦ ╧
    "1130", "3330", "3311", "1133", "3333", "0101", "1001", "1010", // ╨ ╩ ╪ ╫ ╬ ╭ ╮ ╯
    "0110", "0000", "0000", "0000", "1000", "0010", "0100", "0001", // ╰ ╱ ╲ ╳ ╴ ╵ ╶ ╷
    "2000", "0020", "0200", "0002", "1200", "0012", "2100", "0021", // ╸ ╹ ╺ ╻ ╼ ╽ ╾ ╿
};

// Dashes of a dashed line (0: a solid line).
int dashCount(char32_t c)
{
    if (c >= 0x2504 && c <= 0x2507)
        return 3;
    if (c >= 0x2508 && c <= 0x250B)
        return 4;
    if (c >= 0x254C && c <= 0x254F)
        return 2;
    return 0;
}

// Block elements U+2580-2590 and U+2594-2595: the rectangle filled, in eighths of the cell
// (left, top, right, bottom).
struct Eighths
{
    int x0, y0, x1, y1;
};
constexpr Eighths kBlocks[] = {
    {0, 0, 8, 4}, {0, 7, 8, 8}, {0, 6, 8, 8}, {0, 5, 8, 8}, {0, 4, 8, 8}, {0, 3, 8, 8}, // ▀ ▁ ▂ ▃ ▄ ▅
    {0, 2, 8, 8}, {0, 1, 8, 8}, {0, 0, 8, 8}, {0, 0, 7, 8}, {0, 0, 6, 8}, {0, 0, 5, 8}, // ▆ ▇ █ ▉ ▊ ▋
    {0, 0, 4, 8}, {0, 0, 3, 8}, {0, 0, 2, 8}, {0, 0, 1, 8}, {4, 0, 8, 8},               // ▌ ▍ ▎ ▏ ▐
};

// Quadrants U+2596-259F as bits: 1 upper left, 2 upper right, 4 lower left, 8 lower right.
constexpr uint8_t kQuadrants[] = {4, 8, 1, 1 | 4 | 8, 1 | 8, 1 | 2 | 4, 1 | 2 | 8, 2, 2 | 4, 2 | 4 | 8};

class Cell
{
public:
    Cell(QPainter& painter, const QRect& rect, const QColor& colour)
        : p(painter), colour(colour), left(rect.left()), top(rect.top()), width(rect.width()),
          height(rect.height()), right(left + width), bottom(top + height),
          light(std::max(1, int(std::min(width, height) / 8))), heavy(light * 2 + 1), gap(light + 1)
    {
    }

    void fill(int x0, int y0, int x1, int y1) const
    {
        if (x1 > x0 && y1 > y0)
            p.fillRect(QRect(x0, y0, x1 - x0, y1 - y0), colour);
    }
    int thickness(int weight) const { return weight == Heavy ? heavy : light; }
    // Where a stroke of this thickness starts when centred across the cell.
    int across(int thickness) const { return left + (width - thickness) / 2; }
    int down(int thickness) const { return top + (height - thickness) / 2; }
    int x(int eighths) const { return left + (width * eighths + 4) / 8; }
    int y(int eighths) const { return top + (height * eighths + 4) / 8; }

    void lines(int l, int r, int u, int d) const;
    void dashes(int l, int u, int count) const;
    void arc(int l, int u) const;
    void diagonals(bool rising, bool falling) const;
    void block(char32_t c) const;
    void powerline(char32_t c) const;

    QPainter& p;
    QColor colour;
    int left, top, width, height, right, bottom;
    int light, heavy, gap;
};

// Lines from the centre to the edges. Lines reach over the strokes they meet, so corners are square and
// neighbouring cells join without a seam. A double line is two light strokes; where two double lines
// meet, each stroke turns into the stroke of the other line that it meets first.
void Cell::lines(int l, int r, int u, int d) const
{
    const bool hDouble = l == Double || r == Double;
    const bool vDouble = u == Double || d == Double;
    const int xa = across(light) - gap, xb = across(light) + gap; // the strokes of a vertical double line
    const int ya = down(light) - gap, yb = down(light) + gap;     // of a horizontal one
    // The thickest single stroke across each way, where there is one.
    const int hSingle = std::max(l == Double ? None : l, r == Double ? None : r);
    const int vSingle = std::max(u == Double ? None : u, d == Double ? None : d);
    const int th = thickness(hSingle), hy = down(th);
    const int tv = thickness(vSingle), vx = across(tv);
    const bool hThrough = l == Double && r == Double;
    const bool vThrough = u == Double && d == Double;

    // Where each arm ends at the centre: [from, to) along its own direction.
    if (l == Double || r == Double) {
        for (const int side : {0, 1}) {
            const int weight = side == 0 ? l : r;
            if (weight != Double)
                continue;
            int topEnd = 0, bottomEnd = 0; // for the left arm: x where it stops; for the right one, starts
            if (vDouble) {
                topEnd = side == 0 ? (u ? xa + light : xb + light) : (u ? xb : xa);
                bottomEnd = side == 0 ? (d ? xa + light : xb + light) : (d ? xb : xa);
            } else if (vSingle) {
                topEnd = bottomEnd = side == 0 ? vx + tv : vx;
            } else {
                topEnd = bottomEnd = side == 0 ? xb + light : xa;
            }
            if (side == 0) {
                fill(left, ya, topEnd, ya + light);
                fill(left, yb, bottomEnd, yb + light);
            } else {
                fill(topEnd, ya, right, ya + light);
                fill(bottomEnd, yb, right, yb + light);
            }
        }
    }
    if (u == Double || d == Double) {
        for (const int side : {0, 1}) {
            const int weight = side == 0 ? u : d;
            if (weight != Double)
                continue;
            int leftEnd = 0, rightEnd = 0;
            if (hDouble) {
                leftEnd = side == 0 ? (l ? ya + light : yb + light) : (l ? yb : ya);
                rightEnd = side == 0 ? (r ? ya + light : yb + light) : (r ? yb : ya);
            } else if (hSingle) {
                leftEnd = rightEnd = side == 0 ? hy + th : hy;
            } else {
                leftEnd = rightEnd = side == 0 ? yb + light : ya;
            }
            if (side == 0) {
                fill(xa, top, xa + light, leftEnd);
                fill(xb, top, xb + light, rightEnd);
            } else {
                fill(xa, leftEnd, xa + light, bottom);
                fill(xb, rightEnd, xb + light, bottom);
            }
        }
    }

    // Single (light or heavy) arms. One that meets a double line stops at its near stroke where the
    // double line goes straight through, and at its far stroke where the double line turns.
    if (l && l != Double) {
        const int t = thickness(l);
        const int end = vDouble ? (vThrough ? xa + light : xb + light) : vSingle ? vx + tv : across(t) + t;
        fill(left, down(t), end, down(t) + t);
    }
    if (r && r != Double) {
        const int t = thickness(r);
        const int start = vDouble ? (vThrough ? xb : xa) : vSingle ? vx : across(t);
        fill(start, down(t), right, down(t) + t);
    }
    if (u && u != Double) {
        const int t = thickness(u);
        const int end = hDouble ? (hThrough ? ya + light : yb + light) : hSingle ? hy + th : down(t) + t;
        fill(across(t), top, across(t) + t, end);
    }
    if (d && d != Double) {
        const int t = thickness(d);
        const int start = hDouble ? (hThrough ? yb : ya) : hSingle ? hy : down(t);
        fill(across(t), start, across(t) + t, bottom);
    }
}

// A dashed straight line: `count` dashes, each centred in its share of the cell, so the pattern keeps its
// pace from cell to cell.
void Cell::dashes(int l, int u, int count) const
{
    const bool horizontal = l != None;
    const int t = thickness(horizontal ? l : u);
    const int length = horizontal ? width : height;
    const int space = std::max(1, length / (count * 3));
    for (int i = 0; i < count; ++i) {
        const int from = length * i / count + space / 2;
        const int to = length * (i + 1) / count - (space - space / 2);
        if (horizontal)
            fill(left + from, down(t), left + to, down(t) + t);
        else
            fill(across(t), top + from, across(t) + t, top + to);
    }
}

// A rounded corner: a quarter circle from the middle of one edge to the middle of the other.
void Cell::arc(int l, int u) const
{
    const qreal cx = across(light) + light / 2.0;
    const qreal cy = down(light) + light / 2.0;
    const qreal sx = l ? -1 : 1; // towards the horizontal edge
    const qreal sy = u ? -1 : 1; // towards the vertical edge
    const qreal radius = std::min(width, height) / 2.0;
    const qreal k = 0.5523 * radius; // cubic control distance for a quarter circle
    QPainterPath path;
    path.moveTo(cx, sy > 0 ? bottom : top);
    path.lineTo(cx, cy + sy * radius);
    path.cubicTo(cx, cy + sy * (radius - k), cx + sx * (radius - k), cy, cx + sx * radius, cy);
    path.lineTo(sx > 0 ? right : left, cy);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(colour, light, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
    p.restore();
}

void Cell::diagonals(bool rising, bool falling) const
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(colour, light, Qt::SolidLine, Qt::FlatCap));
    if (rising)
        p.drawLine(QPointF(left, bottom), QPointF(right, top));
    if (falling)
        p.drawLine(QPointF(left, top), QPointF(right, bottom));
    p.restore();
}

void Cell::block(char32_t c) const
{
    if (c <= 0x2590 || c == 0x2594 || c == 0x2595) {
        const Eighths e = c == 0x2594   ? Eighths{0, 0, 8, 1}
                          : c == 0x2595 ? Eighths{7, 0, 8, 8}
                                        : kBlocks[c - 0x2580];
        fill(x(e.x0), y(e.y0), x(e.x1), y(e.y1));
    } else if (c >= 0x2591 && c <= 0x2593) {
        // Shades: the colour at a quarter, half or three quarters over the background.
        QColor shade = colour;
        shade.setAlphaF(colour.alphaF() * (c - 0x2590) / 4.0);
        p.fillRect(QRect(left, top, width, height), shade);
    } else {
        const uint8_t bits = kQuadrants[c - 0x2596];
        const int mx = x(4), my = y(4);
        if (bits & 1)
            fill(left, top, mx, my);
        if (bits & 2)
            fill(mx, top, right, my);
        if (bits & 4)
            fill(left, my, mx, bottom);
        if (bits & 8)
            fill(mx, my, right, bottom);
    }
}

// Powerline separators: solid and thin triangles (U+E0B0-E0B3) and half discs (U+E0B4-E0B7), pointing
// right for the even ones below E0B2/E0B6 and left after.
void Cell::powerline(char32_t c) const
{
    const bool solid = (c & 1) == 0;
    const bool pointsRight = c == 0xE0B0 || c == 0xE0B1 || c == 0xE0B4 || c == 0xE0B5;
    const qreal mid = top + height / 2.0;
    const qreal base = pointsRight ? left : right;
    const qreal tip = pointsRight ? right : left;
    QPainterPath path;
    if (c <= 0xE0B3) {
        path.moveTo(base, top);
        path.lineTo(tip, mid);
        path.lineTo(base, bottom);
    } else {
        path.moveTo(base, top);
        path.arcTo(QRectF(base - width, top, 2.0 * width, height), 90, pointsRight ? -180 : 180);
    }
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    if (solid) {
        path.closeSubpath();
        p.fillPath(path, colour);
    } else {
        p.setPen(QPen(colour, light, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
    }
    p.restore();
}

} // namespace

namespace TerminalGlyphs {

bool drawnByCode(char32_t c)
{
    return (c >= 0x2500 && c <= 0x259F) || (c >= 0xE0B0 && c <= 0xE0B7);
}

void draw(QPainter& painter, char32_t c, const QRect& rect, const QColor& colour)
{
    const Cell cell(painter, rect, colour);
    if (c >= 0x2580 && c <= 0x259F) {
        cell.block(c);
        return;
    }
    if (c >= 0xE0B0) {
        cell.powerline(c);
        return;
    }
    const char* arms = kBoxLines[c - 0x2500];
    const int l = arms[0] - '0', r = arms[1] - '0', u = arms[2] - '0', d = arms[3] - '0';
    if (const int count = dashCount(c))
        cell.dashes(l, u, count);
    else if (c >= 0x256D && c <= 0x2570)
        cell.arc(l, u);
    else if (c >= 0x2571 && c <= 0x2573)
        cell.diagonals(c != 0x2572, c != 0x2571);
    else
        cell.lines(l, r, u, d);
}

} // namespace TerminalGlyphs
