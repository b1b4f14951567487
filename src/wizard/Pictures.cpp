/*
 * Draws the wizard's pictures, the app icon, the refresh glyph and the progress animation frames
 * with QPainter on transparent pixmaps. Each file-local helper draws one object (card, flash
 * drive, folder, document, badge) at a position and size it is given. The public functions combine
 * them, deriving every measure from s, the shorter side of the canvas, around its centre, so a
 * picture scales with its canvas and stays square on a non-square one. Drawing order decides
 * overlap: a folder's back is drawn, then the papers, then its front. Helpers leave their pen and
 * brush set; only the ones that rotate or translate save and restore the painter.
 */
#include "wizard/Pictures.h"

#include "wizard/WizardStyle.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace qrt {

namespace {

// Fixed colours for the card contacts, the folder panels and the paper's text lines; every other
// colour here is either written inline or taken from the wizard style.
const QColor kGold(0xd9, 0xb2, 0x4c);
const QColor kGoldDark(0xa8, 0x84, 0x2c);
const QColor kFolderBack(0xe9, 0xa8, 0x3a);
const QColor kFolderFront(0xf6, 0xc8, 0x63);
const QColor kPaperLine(0xb8, 0xc4, 0xd0);

// Filling with transparent is needed because a new QPixmap's contents are undefined; this way only
// what is drawn shows over the page.
QPixmap NewCanvas(QSize aSize) {
    QPixmap pixmap(aSize);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

// Every painter in this file is set up through this before anything is drawn, so curved and
// rotated outlines come out smooth.
void PrepPainter(QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
}

// A soft disc behind the objects of a picture, so the pictures of all pages share one look.
void DrawBackdrop(QPainter& p, QPointF aCenter, qreal aRadius) {
    // The gradient runs from the accent tint at the centre to a pale tint at 75% of the radius and
    // then to full transparency at the rim. With no pen, this gives the disc no hard edge.
    QRadialGradient g(aCenter, aRadius);
    g.setColorAt(0, style::AccentLight);
    g.setColorAt(0.75, QColor(0xe9, 0xf1, 0xfa));
    g.setColorAt(1, QColor(0xe9, 0xf1, 0xfa, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawEllipse(aCenter, aRadius, aRadius);
}

// A memory card: a body with its top-right corner cut off, gold contacts and a label.
void DrawMemoryCard(QPainter& p, const QRectF& r, const QColor& aBody) {
    // The cut corner is a diagonal of 24% of the width on each leg. The other three corners are
    // rounded over 3 px. Example: the animation's 54 px wide card gets a 12.96 px cut.
    const qreal cut = r.width() * 0.24;
    QPainterPath body;
    body.moveTo(r.left(), r.top() + 3);
    body.quadTo(r.left(), r.top(), r.left() + 3, r.top());
    body.lineTo(r.right() - cut, r.top());
    body.lineTo(r.right(), r.top() + cut);
    body.lineTo(r.right(), r.bottom() - 3);
    body.quadTo(r.right(), r.bottom(), r.right() - 3, r.bottom());
    body.lineTo(r.left() + 3, r.bottom());
    body.quadTo(r.left(), r.bottom(), r.left(), r.bottom() - 3);
    body.closeSubpath();

    // The fill runs diagonally from a lighter body colour at the top left to the plain body colour
    // at the bottom right. The outline is a darker shade of the same colour.
    QLinearGradient g(r.topLeft(), r.bottomRight());
    g.setColorAt(0, aBody.lighter(135));
    g.setColorAt(1, aBody);
    p.setPen(QPen(aBody.darker(160), 1.2));
    p.setBrush(g);
    p.drawPath(body);

    // Contacts along the top edge, left of the cut corner.
    const int contacts = 5;
    // The five contact slots share the width left after the cut and 14% margins (8% on the left).
    // Each contact takes 62% of its slot. Example, 54 px card: (54 − 12.96 − 7.56) / 5 = 6.70 px
    // slots with 4.15 px contacts. The last contact ends near x 35.3, clear of the cut, which
    // starts at 41.0.
    const qreal cw = (r.width() - cut - r.width() * 0.14) / contacts;
    for (int i = 0; i < contacts; ++i) {
        QRectF c(r.left() + r.width() * 0.08 + i * cw, r.top() + r.height() * 0.05, cw * 0.62,
                 r.height() * 0.17);
        p.setPen(QPen(kGoldDark, 0.8));
        p.setBrush(kGold);
        p.drawRoundedRect(c, 1, 1);
    }

    // Label with a small photo mark: the card holds someone's pictures.
    QRectF label(r.left() + r.width() * 0.12, r.top() + r.height() * 0.40, r.width() * 0.76,
                 r.height() * 0.46);
    // The label is translucent white. Its text takes 42% of the label's height, but never less
    // than 6 px. Example: a 16 px app icon gives a label 5.9 px high, so 0.42 × 5.9 = 2.5, and the
    // floor of 6 px applies.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 225));
    p.drawRoundedRect(label, 2.5, 2.5);
    QFont f(style::FontFamily);
    f.setBold(true);
    f.setPixelSize(std::max(6, static_cast<int>(label.height() * 0.42)));
    p.setFont(f);
    p.setPen(aBody.darker(130));
    p.drawText(label, Qt::AlignCenter, "SD");
}

// A USB flash drive lying along aAngle degrees, centred on aCenter.
void DrawFlashDrive(QPainter& p, QPointF aCenter, qreal aLength, qreal aAngle) {
    // save and restore enclose the translate and rotate, and also the pen and brush set below, so
    // the caller's painter state is unchanged afterwards. Coordinates are local: the drive lies
    // along the x axis, centred on the origin. The plug starts 1 px inside the body's right end so
    // no gap shows. Example, aLength 100: w 34, body from x −50 to 20, plug from 19 to 49 and 24.5
    // high.
    p.save();
    p.translate(aCenter);
    p.rotate(aAngle);
    const qreal w = aLength * 0.34;
    const qreal bodyLen = aLength * 0.70;
    const qreal plugLen = aLength - bodyLen;
    QRectF body(-aLength / 2, -w / 2, bodyLen, w);
    QRectF plug(body.right() - 1, -w * 0.36, plugLen, w * 0.72);

    // The plug is drawn before the body so that the body's rounded end covers the overlapping
    // pixel. Its metal shading runs top to bottom. Two square holes of 16% of w sit at 25% and 60%
    // of the plug's length, both above the centre line.
    QLinearGradient metal(plug.topLeft(), plug.bottomLeft());
    metal.setColorAt(0, QColor(0xf2, 0xf4, 0xf6));
    metal.setColorAt(0.5, QColor(0xc5, 0xcb, 0xd2));
    metal.setColorAt(1, QColor(0x9a, 0xa3, 0xad));
    p.setPen(QPen(QColor(0x6d, 0x77, 0x82), 1));
    p.setBrush(metal);
    p.drawRect(plug);
    p.setBrush(QColor(0x5a, 0x64, 0x6f));
    p.setPen(Qt::NoPen);
    const qreal hole = w * 0.16;
    p.drawRect(QRectF(plug.left() + plugLen * 0.25, -w * 0.18, hole, hole));
    p.drawRect(QRectF(plug.left() + plugLen * 0.60, -w * 0.18, hole, hole));

    QLinearGradient g(body.topLeft(), body.bottomLeft());
    g.setColorAt(0, style::Accent.lighter(140));
    g.setColorAt(1, style::Accent.darker(115));
    p.setPen(QPen(style::Navy, 1.2));
    p.setBrush(g);
    p.drawRoundedRect(body, w * 0.28, w * 0.28);
    // Key-ring eye and a highlight.
    p.setBrush(Qt::white);
    // The key-ring eye keeps the navy outline pen set for the body. The highlight is a translucent
    // round-capped stroke along the upper quarter of the body.
    p.drawEllipse(QPointF(body.left() + w * 0.32, 0), w * 0.11, w * 0.11);
    p.setPen(QPen(QColor(255, 255, 255, 110), w * 0.08, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(body.left() + w * 0.7, -w * 0.26), QPointF(body.right() - w * 0.4, -w * 0.26));
    p.restore();
}

// A warning triangle with an exclamation mark.
void DrawWarningBadge(QPainter& p, QPointF aCenter, qreal aSize) {
    // The triangle is 0.88 times as high as it is wide and is centred vertically on aCenter. The
    // exclamation stem runs from 0.13h above centre to 0.17h below it. The dot drawn at 0.34h
    // becomes round because the pen is 0.1 aSize wide with a round cap.
    const qreal h = aSize * 0.88;
    QPainterPath tri;
    tri.moveTo(aCenter.x(), aCenter.y() - h / 2);
    tri.lineTo(aCenter.x() + aSize / 2, aCenter.y() + h / 2);
    tri.lineTo(aCenter.x() - aSize / 2, aCenter.y() + h / 2);
    tri.closeSubpath();
    QPen edge(style::Warning.darker(115), aSize * 0.07);
    edge.setJoinStyle(Qt::RoundJoin);
    p.setPen(edge);
    QLinearGradient g(QPointF(aCenter.x(), aCenter.y() - h / 2), QPointF(aCenter.x(), aCenter.y() + h / 2));
    g.setColorAt(0, QColor(0xf7, 0xb5, 0x4a));
    g.setColorAt(1, style::Warning);
    p.setBrush(g);
    p.drawPath(tri);
    p.setPen(QPen(Qt::white, aSize * 0.1, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(aCenter.x(), aCenter.y() - h * 0.13), QPointF(aCenter.x(), aCenter.y() + h * 0.17));
    p.drawPoint(QPointF(aCenter.x(), aCenter.y() + h * 0.34));
}

// A magnifying glass whose lens is centred on aCenter.
void DrawMagnifier(QPainter& p, QPointF aCenter, qreal aRadius) {
    // d is aRadius × cos 45°, which puts the handle on the down-right diagonal. It runs from 1.05
    // radius to 2.2 radii from the centre, starting just outside the rim. The handle is drawn
    // before the lens so the rim covers its end.
    const qreal d = aRadius * 0.7071;
    p.setPen(QPen(style::Navy, aRadius * 0.34, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(aCenter.x() + d * 1.05, aCenter.y() + d * 1.05),
               QPointF(aCenter.x() + d * 2.2, aCenter.y() + d * 2.2));
    QRadialGradient lens(aCenter - QPointF(aRadius * 0.3, aRadius * 0.3), aRadius * 1.2);
    lens.setColorAt(0, QColor(255, 255, 255, 170));
    lens.setColorAt(1, QColor(0xbf, 0xdc, 0xf5, 120));
    p.setBrush(lens);
    p.setPen(QPen(style::Navy, aRadius * 0.16));
    p.drawEllipse(aCenter, aRadius, aRadius);
    p.setPen(QPen(QColor(255, 255, 255, 200), aRadius * 0.1, Qt::SolidLine, Qt::RoundCap));
    // Qt arc angles are in sixteenths of a degree, counter-clockwise from three o'clock. This 70°
    // highlight, from 100° to 170°, therefore sits on the upper left of the lens.
    p.drawArc(QRectF(aCenter.x() - aRadius * 0.7, aCenter.y() - aRadius * 0.7, aRadius * 1.4, aRadius * 1.4),
              100 * 16, 70 * 16);
}

// A document: a sheet with a folded corner showing either text lines or a small photo.
void DrawDocument(QPainter& p, const QRectF& r, bool aPhoto) {
    // The fold is 30% of the width. The sheet's outline skips the top-right corner, and the ear
    // triangle is then drawn over that gap in grey with the same outline pen.
    const qreal fold = r.width() * 0.3;
    QPainterPath sheet;
    sheet.moveTo(r.topLeft());
    sheet.lineTo(r.right() - fold, r.top());
    sheet.lineTo(r.right(), r.top() + fold);
    sheet.lineTo(r.bottomRight());
    sheet.lineTo(r.bottomLeft());
    sheet.closeSubpath();
    p.setPen(QPen(QColor(0x8a, 0x98, 0xa8), 1));
    p.setBrush(Qt::white);
    p.drawPath(sheet);
    QPainterPath ear;
    ear.moveTo(r.right() - fold, r.top());
    ear.lineTo(r.right() - fold, r.top() + fold);
    ear.lineTo(r.right(), r.top() + fold);
    ear.closeSubpath();
    p.setBrush(QColor(0xdd, 0xe4, 0xeb));
    p.drawPath(ear);

    // The photo variant is a sky rectangle, a sun in its upper right and a hill polygon with three
    // peaks between the bottom corners.
    if (aPhoto) {
        QRectF pic(r.left() + r.width() * 0.14, r.top() + r.height() * 0.38, r.width() * 0.72,
                   r.height() * 0.48);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x9f, 0xd0, 0xf2));
        p.drawRect(pic);
        p.setBrush(QColor(0xff, 0xd2, 0x4d));
        p.drawEllipse(QPointF(pic.right() - pic.width() * 0.25, pic.top() + pic.height() * 0.3),
                      pic.height() * 0.14, pic.height() * 0.14);
        QPainterPath hill;
        hill.moveTo(pic.bottomLeft());
        hill.lineTo(pic.left() + pic.width() * 0.38, pic.top() + pic.height() * 0.35);
        hill.lineTo(pic.left() + pic.width() * 0.62, pic.top() + pic.height() * 0.7);
        hill.lineTo(pic.left() + pic.width() * 0.78, pic.top() + pic.height() * 0.5);
        hill.lineTo(pic.bottomRight());
        hill.closeSubpath();
        p.setBrush(style::Success);
        p.drawPath(hill);
    } else {
        // The text variant has four lines starting at 42% of the height, 14% apart. The last line
        // stops 40% from the right edge instead of 16%. The pen is at least 1 px wide, so small
        // sheets still show lines; for example, a 24 px tall sheet gets a 1.2 px pen.
        p.setPen(QPen(kPaperLine, std::max<qreal>(1, r.height() * 0.05), Qt::SolidLine, Qt::RoundCap));
        for (int i = 0; i < 4; ++i) {
            qreal y = r.top() + r.height() * (0.42 + i * 0.14);
            qreal right = r.right() - r.width() * (i == 3 ? 0.4 : 0.16);
            p.drawLine(QPointF(r.left() + r.width() * 0.16, y), QPointF(right, y));
        }
    }
}

// A folder seen from the front; aOpen tilts the front panel so papers can stick out.
void DrawFolderBack(QPainter& p, const QRectF& r) {
    // The tab spans 38% of the width and is 12% of the height. Its right side slopes at 45°,
    // because it moves across and down by the same tabH. The body's top edge lies at tabH, and the
    // top corners are rounded over 3 px.
    QPainterPath back;
    const qreal tabW = r.width() * 0.38, tabH = r.height() * 0.12;
    back.moveTo(r.left(), r.top() + tabH);
    back.lineTo(r.left(), r.top() + 3);
    back.quadTo(r.left(), r.top(), r.left() + 3, r.top());
    back.lineTo(r.left() + tabW - tabH, r.top());
    back.lineTo(r.left() + tabW, r.top() + tabH);
    back.lineTo(r.right() - 3, r.top() + tabH);
    back.quadTo(r.right(), r.top() + tabH, r.right(), r.top() + tabH + 3);
    back.lineTo(r.right(), r.bottom());
    back.lineTo(r.left(), r.bottom());
    back.closeSubpath();
    p.setPen(QPen(kFolderBack.darker(140), 1.2));
    p.setBrush(kFolderBack);
    p.drawPath(back);
}

// The front panel's top edge lies 32% down. It starts 6% in from the left and reaches 4% past the
// right edge, so the panel looks tilted forward. The gradient uses x 0 at both ends, since only
// the vertical position matters.
void DrawFolderFront(QPainter& p, const QRectF& r) {
    const qreal top = r.top() + r.height() * 0.32;
    QPainterPath front;
    front.moveTo(r.left() + r.width() * 0.06, top);
    front.lineTo(r.right() + r.width() * 0.04, top);
    front.lineTo(r.right(), r.bottom());
    front.lineTo(r.left(), r.bottom());
    front.closeSubpath();
    QLinearGradient g(QPointF(0, top), QPointF(0, r.bottom()));
    g.setColorAt(0, kFolderFront.lighter(108));
    g.setColorAt(1, kFolderFront.darker(106));
    p.setPen(QPen(kFolderBack.darker(140), 1.2));
    p.setBrush(g);
    p.drawPath(front);
}

// The highlight of the radial fill is moved up and to the left. The brush is cleared before the
// tick is drawn, because an open path drawn with a brush would also be filled.
void DrawCheckBadge(QPainter& p, QPointF aCenter, qreal aRadius) {
    QRadialGradient g(aCenter - QPointF(aRadius * 0.3, aRadius * 0.3), aRadius * 1.3);
    g.setColorAt(0, style::Success.lighter(130));
    g.setColorAt(1, style::Success.darker(110));
    p.setPen(QPen(Qt::white, aRadius * 0.14));
    p.setBrush(g);
    p.drawEllipse(aCenter, aRadius, aRadius);
    QPen tick(Qt::white, aRadius * 0.26, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(tick);
    p.setBrush(Qt::NoBrush);
    QPainterPath path;
    path.moveTo(aCenter.x() - aRadius * 0.45, aCenter.y() + aRadius * 0.02);
    path.lineTo(aCenter.x() - aRadius * 0.1, aCenter.y() + aRadius * 0.36);
    path.lineTo(aCenter.x() + aRadius * 0.48, aCenter.y() - aRadius * 0.34);
    p.drawPath(path);
}

// A lifebuoy: red and white ring.
void DrawLifebuoy(QPainter& p, QPointF aCenter, qreal aRadius) {
    // The ring is stroked along a circle of radius mid, so its outer edge reaches aRadius. A grey
    // stroke 2.5 px wider goes underneath as the outline. Then eight 45° arcs, starting at 22°,
    // alternate red and white. Example, aRadius 14: the ring is 5.88 px thick on a circle of
    // radius 11.06.
    const qreal ring = aRadius * 0.42;
    const qreal mid = aRadius - ring / 2;
    QRectF box(aCenter.x() - mid, aCenter.y() - mid, 2 * mid, 2 * mid);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(0x8a, 0x98, 0xa8), ring + 2.5, Qt::SolidLine, Qt::FlatCap));
    p.drawEllipse(box);
    for (int i = 0; i < 8; ++i) {
        QColor color = i % 2 == 0 ? QColor(0xd9, 0x3b, 0x3b) : QColor(Qt::white);
        p.setPen(QPen(color, ring, Qt::SolidLine, Qt::FlatCap));
        p.drawArc(box, (i * 45 + 22) * 16, 45 * 16);
    }
}

} // namespace

// The card is drawn in its own translated and rotated frame around a rectangle centred on the
// origin, so it turns about its own centre. The order of the card, then the drive, then the badge
// decides which of them covers the others. Example, a 200×160 canvas: s is 160 and the centre is
// (100, 80).
QPixmap IntroPicture(QSize aSize) {
    QPixmap pixmap = NewCanvas(aSize);
    QPainter p(&pixmap);
    PrepPainter(p);
    const qreal w = aSize.width(), h = aSize.height();
    const qreal s = std::min(w, h);
    const QPointF c(w / 2, h / 2);
    DrawBackdrop(p, c, s * 0.5);
    // The card stands behind, the flash drive lies in front pointing up and right; the warning
    // sign sits above them, clear of both.
    p.save();
    p.translate(c.x() - s * 0.13, c.y() - s * 0.02);
    p.rotate(-12);
    DrawMemoryCard(p, QRectF(-s * 0.14, -s * 0.19, s * 0.28, s * 0.37), QColor(0x2b, 0x4c, 0x7e));
    p.restore();
    DrawFlashDrive(p, QPointF(c.x() + s * 0.06, c.y() + s * 0.17), s * 0.56, -32);
    DrawWarningBadge(p, QPointF(c.x() + s * 0.19, c.y() - s * 0.2), s * 0.3);
    return pixmap;
}

// The drive is drawn first, the unrotated card over it and the magnifier last, on top of both.
QPixmap DrivePicture(QSize aSize) {
    QPixmap pixmap = NewCanvas(aSize);
    QPainter p(&pixmap);
    PrepPainter(p);
    const qreal w = aSize.width(), h = aSize.height();
    const qreal s = std::min(w, h);
    const QPointF c(w / 2, h / 2);
    DrawBackdrop(p, c, s * 0.5);
    DrawFlashDrive(p, QPointF(c.x() - s * 0.12, c.y() + s * 0.16), s * 0.5, -18);
    DrawMemoryCard(p, QRectF(c.x() - s * 0.28, c.y() - s * 0.3, s * 0.28, s * 0.36),
                   QColor(0x2b, 0x4c, 0x7e));
    DrawMagnifier(p, QPointF(c.x() + s * 0.08, c.y() - s * 0.06), s * 0.17);
    return pixmap;
}

// On success, two documents tilted −10° and +8° are placed near the top of the folder. The front,
// drawn after them, hides their lower parts so they seem to stand inside. On failure, no documents
// are drawn. The badge sits on the folder's lower right corner: a check of radius 0.13s or a
// lifebuoy of 0.14s.
QPixmap FinishPicture(QSize aSize, bool aSuccess) {
    QPixmap pixmap = NewCanvas(aSize);
    QPainter p(&pixmap);
    PrepPainter(p);
    const qreal w = aSize.width(), h = aSize.height();
    const qreal s = std::min(w, h);
    const QPointF c(w / 2, h / 2);
    DrawBackdrop(p, c, s * 0.5);
    QRectF folder(c.x() - s * 0.32, c.y() - s * 0.2, s * 0.62, s * 0.46);
    DrawFolderBack(p, folder);
    if (aSuccess) {
        p.save();
        p.translate(folder.left() + folder.width() * 0.28, folder.top() + folder.height() * 0.18);
        p.rotate(-10);
        DrawDocument(p, QRectF(-s * 0.1, -s * 0.08, s * 0.2, s * 0.26), true);
        p.restore();
        p.save();
        p.translate(folder.left() + folder.width() * 0.62, folder.top() + folder.height() * 0.16);
        p.rotate(8);
        DrawDocument(p, QRectF(-s * 0.09, -s * 0.08, s * 0.18, s * 0.24), false);
        p.restore();
    }
    DrawFolderFront(p, folder);
    if (aSuccess)
        DrawCheckBadge(p, QPointF(folder.right() - s * 0.02, folder.bottom() - s * 0.04), s * 0.13);
    else
        DrawLifebuoy(p, QPointF(folder.right() - s * 0.02, folder.bottom() - s * 0.04), s * 0.14);
    return pixmap;
}

// This folder sits lower than the finish page's folder, with one photo document centred in it. The
// arrow's tip is 0.17s above the centre. The shaft stops 0.06s short of the tip, so it ends within
// the filled head, which is 0.1s tall and 0.2s wide.
QPixmap SaveFolderPicture(QSize aSize) {
    QPixmap pixmap = NewCanvas(aSize);
    QPainter p(&pixmap);
    PrepPainter(p);
    const qreal w = aSize.width(), h = aSize.height();
    const qreal s = std::min(w, h);
    const QPointF c(w / 2, h / 2);
    DrawBackdrop(p, c, s * 0.5);
    QRectF folder(c.x() - s * 0.3, c.y() - s * 0.04, s * 0.6, s * 0.42);
    DrawFolderBack(p, folder);
    p.save();
    p.translate(folder.center().x(), folder.top() + folder.height() * 0.05);
    DrawDocument(p, QRectF(-s * 0.09, -s * 0.1, s * 0.18, s * 0.24), true);
    p.restore();
    DrawFolderFront(p, folder);
    // A downward arrow above the folder: the files go in here.
    const QPointF top(c.x(), c.y() - s * 0.42), tip(c.x(), c.y() - s * 0.17);
    p.setPen(QPen(style::Accent, s * 0.07, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(top, tip - QPointF(0, s * 0.06));
    QPainterPath head;
    head.moveTo(tip);
    head.lineTo(tip + QPointF(-s * 0.1, -s * 0.1));
    head.lineTo(tip + QPointF(s * 0.1, -s * 0.1));
    head.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(style::Accent);
    p.drawPath(head);
    return pixmap;
}

// The three sizes go into one QIcon, which picks the closest one for each use. p.end() finishes
// painting before the pixmap is handed to the icon. The arc is 280° long, starting at 60°, and
// leaves a gap for the head. Example, size 16: r is 5.12 and the tip lies at (10.56, 3.57); sin is
// subtracted because y grows downward.
QIcon RefreshGlyph() {
    QIcon icon;
    for (int size : {16, 24, 32}) {
        QPixmap pixmap = NewCanvas(QSize(size, size));
        QPainter p(&pixmap);
        PrepPainter(p);
        const qreal r = size * 0.32;
        const QPointF c(size / 2.0, size / 2.0);
        QPen pen(style::Accent, size * 0.13, Qt::SolidLine, Qt::RoundCap);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawArc(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r), 60 * 16, 280 * 16);
        // Arrow head at the arc's start (60 degrees), pointing along the turn.
        const qreal a = 60 * M_PI / 180;
        QPointF tip(c.x() + r * std::cos(a), c.y() - r * std::sin(a));
        QPainterPath head;
        head.moveTo(tip + QPointF(size * 0.22, -size * 0.02));
        head.lineTo(tip + QPointF(-size * 0.02, -size * 0.2));
        head.lineTo(tip + QPointF(-size * 0.03, size * 0.14));
        head.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(style::Accent);
        p.drawPath(head);
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

// The card is 0.6s × 0.8s, centred on (0.44s, 0.47s) and turned −8°. The badge has a radius of
// 0.2s and its centre is at (0.73s, 0.75s), over the card's lower right corner.
QPixmap AppIconPicture(int aSide) {
    QPixmap pixmap = NewCanvas(QSize(aSide, aSide));
    QPainter p(&pixmap);
    PrepPainter(p);
    const qreal s = aSide;
    // The card fills most of the square, slightly turned; the badge overlaps its lower right corner.
    p.save();
    p.translate(s * 0.44, s * 0.47);
    p.rotate(-8);
    DrawMemoryCard(p, QRectF(-s * 0.3, -s * 0.4, s * 0.6, s * 0.8), QColor(0x2b, 0x4c, 0x7e));
    p.restore();
    DrawCheckBadge(p, QPointF(s * 0.73, s * 0.75), s * 0.2);
    return pixmap;
}

// All coordinates are fixed pixels for the 575×100 frame. The files follow a quadratic Bézier from
// beside the card to the folder, with its control point above the frame. At t 0.5 the curve
// reaches y = 0.25·58 − 0.5·18 + 0.25·56 = 19.5, still inside the frame. phase advances in steps
// of 1/15 and never reaches 1, so the last frame leads back into the first.
QList<QPixmap> WorkingAnimation::Frames() {
    QList<QPixmap> frames;
    const QPointF from(112, 58), control(288, -18), to(462, 56);
    auto arc = [&](qreal t) {
        const qreal u = 1 - t;
        return u * u * from + 2 * u * t * control + t * t * to;
    };
    const QRectF card(46, 18, 54, 70);
    const QRectF folder(470, 26, 78, 58);

    for (int frame = 0; frame < FrameCount; ++frame) {
        const qreal phase = static_cast<qreal>(frame) / FrameCount;
        QPixmap pixmap = NewCanvas(FrameSize);
        QPainter p(&pixmap);
        PrepPainter(p);

        // The path the files take, as a dotted trail.
        p.setPen(Qt::NoPen);
        for (int i = 1; i < 40; ++i) {
            const qreal t = i / 40.0;
            // There are 39 dots, at t = i/40. A dot is bright when (t − phase) mod 1/3 is below
            // 0.06, which gives three bright bands that move with phase. Adding 1 keeps fmod's
            // argument positive. Example: with phase 0.2 and t 0.225, 1.025 mod 1/3 is 0.025, so
            // the dot is bright.
            const bool bright = std::fmod(t - phase + 1.0, 1.0 / 3) < 0.06;
            p.setBrush(bright ? style::Accent : style::AccentLight);
            p.drawEllipse(arc(t), 2.2, 2.2);
        }

        // The card, with a scan line sweeping down and back.
        DrawMemoryCard(p, card, QColor(0x2b, 0x4c, 0x7e));
        // sweep eases from 0 at phase 0 to 1 at phase 0.5 and back to 0. The line's centre
        // therefore moves between 6 px below the card's top and 6 px above its bottom (y 24 to
        // 82). The 12 px band is 6 px wider than the card on each side and is opaque only at its
        // middle.
        const qreal sweep = 0.5 - 0.5 * std::cos(2 * M_PI * phase);
        const qreal y = card.top() + 6 + sweep * (card.height() - 12);
        QLinearGradient beam(QPointF(0, y - 6), QPointF(0, y + 6));
        beam.setColorAt(0, QColor(0x6d, 0xe0, 0x7a, 0));
        beam.setColorAt(0.5, QColor(0x6d, 0xe0, 0x7a, 200));
        beam.setColorAt(1, QColor(0x6d, 0xe0, 0x7a, 0));
        p.fillRect(QRectF(card.left() - 6, y - 6, card.width() + 12, 12), beam);

        // The folder receives the files between its back and its front.
        DrawFolderBack(p, folder);
        // Three documents travel a third of the arc apart and wrap around with fmod. Each grows
        // from 18 px at the ends to 26 px at the top and turns from −20° to +20°. It fades in over
        // the first 8% of the arc and out over the last 8%. Because they are drawn between the
        // folder's back and front, they slip behind the front at the end.
        for (int k = 0; k < 3; ++k) {
            const qreal t = std::fmod(phase + k / 3.0, 1.0);
            const QPointF at = arc(t);
            const qreal size = 18 + 8 * std::sin(M_PI * t); // larger at the top of the arc
            p.save();
            p.setOpacity(t < 0.08 ? t / 0.08 : (t > 0.92 ? (1 - t) / 0.08 : 1.0));
            p.translate(at);
            p.rotate(-20 + 40 * t);
            DrawDocument(p, QRectF(-size * 0.4, -size / 2, size * 0.8, size), k % 2 == 0);
            p.restore();
        }
        DrawFolderFront(p, folder);
        p.end();
        frames.append(pixmap);
    }
    return frames;
}

} // namespace qrt
